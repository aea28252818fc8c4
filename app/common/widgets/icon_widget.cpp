/*
 * Draws a glyph, an SVG or a bitmap into a fixed box, and loads SVG bytes through a process-wide
 * cache shared by the widgets. An SVG widget asks the cache for its name, waits for the load's
 * finished signal, and on failure tries again after growing delays. Painting then renders the
 * bytes into a pixmap and reuses it until name, box, colour or pixel ratio changes. Bitmaps skip
 * the cache and are read from resources at paint time. The cache state has no lock, so its users
 * must share one thread.
 */
#include "common/widgets/icon_widget.h"

#include <algorithm>
#include <array>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>

#include "common/widgets/house_style.h"
#include "common/widgets/private/svg_asset_cache.h"

namespace morvi {

namespace {

// One delay per retry, so the array's length is also the retry limit: after a first failure the
// widget tries again up to five times, over 4320 ms of waiting in total.
constexpr std::array<int, 5> kRetryDelaysMs = {120, 300, 700, 1200, 2000};

// A name moves from pending to bytes when its read succeeds and is dropped from pending when it
// fails, so bytes holds only successful, non-empty reads.
struct CacheState
{
    QHash<QString, QByteArray> bytes;
    QHash<QString, std::shared_ptr<SvgAssetLoad>> pending;
    SvgAssetCache::Loader loader;
    int bundleLoads = 0;
};

CacheState& cacheState()
{
    static CacheState s;
    return s;
}

std::optional<QByteArray> defaultLoader(const QString& name)
{
    QFile f(SvgAssetCache::resourcePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

// Small separable box blur of an image's pixels (three passes approximate a Gaussian).
QImage blurred(const QImage& src, int radius)
{
    // The QRgb scan-line casts below need a 32-bit format. With a positive radius only alpha is
    // carried through and the colour becomes black, which suits a shadow.
    QImage img = src.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (radius <= 0)
        return img;
    const int w = img.width();
    const int h = img.height();
    QImage tmp(img.size(), img.format());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) {
            const QRgb* in = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            QRgb* out = reinterpret_cast<QRgb*>(tmp.scanLine(y));
            for (int x = 0; x < w; ++x) {
                int a = 0, n = 0;
                for (int k = -radius; k <= radius; ++k) {
                    // Clamping repeats the edge pixel, so the divisor stays 2 * radius + 1
                    // everywhere: at x = 0 with radius 2 the samples are 0, 0, 0, 1, 2.
                    const int xx = std::clamp(x + k, 0, w - 1);
                    a += qAlpha(in[xx]);
                    ++n;
                }
                out[x] = qRgba(0, 0, 0, a / n);
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) {
                int a = 0, n = 0;
                for (int k = -radius; k <= radius; ++k) {
                    const int yy = std::clamp(y + k, 0, h - 1);
                    a += qAlpha(reinterpret_cast<const QRgb*>(tmp.constScanLine(yy))[x]);
                    ++n;
                }
                reinterpret_cast<QRgb*>(img.scanLine(y))[x] = qRgba(0, 0, 0, a / n);
            }
        }
    }
    return img;
}

} // namespace

void SvgAssetLoad::finish(bool ok, QByteArray bytes, QString error)
{
    // The result must be stored before the signal goes out, because directly connected slots read
    // isFinished() and ok() at once.
    m_finished = true;
    m_ok = ok;
    m_bytes = std::move(bytes);
    m_error = std::move(error);
    emit finished();
}

QString SvgAssetCache::resourcePath(const QString& name)
{
    if (name.startsWith(u':'))
        return name;
    // Only the file name survives, so assets/svg/search.svg becomes :/icons/search.svg, and equal
    // file names in different folders lead to the same resource.
    return QStringLiteral(":/icons/") + QFileInfo(name).fileName();
}

void SvgAssetCache::setLoader(Loader loader)
{
    cacheState().loader = std::move(loader);
}

void SvgAssetCache::resetForTests()
{
    CacheState& s = cacheState();
    s.bytes.clear();
    s.pending.clear();
    s.bundleLoads = 0;
}

int SvgAssetCache::bundleLoads()
{
    return cacheState().bundleLoads;
}

std::shared_ptr<SvgAssetLoad> SvgAssetCache::loadBytes(const QString& name)
{
    CacheState& s = cacheState();
    if (const auto it = s.bytes.constFind(name); it != s.bytes.constEnd()) {
        // A cached name gets a load that is finished before the caller sees it, so its signal has
        // already gone by; callers must test isFinished() before connecting.
        auto done = std::make_shared<SvgAssetLoad>();
        done->finish(true, it.value(), {});
        return done;
    }
    if (const auto it = s.pending.constFind(name); it != s.pending.constEnd())
        return it.value();
    auto load = std::make_shared<SvgAssetLoad>();
    s.pending.insert(name, load);
    // The bundle read happens after the current event, so users in the same frame share it.
    Clock::singleShot(0, nullptr, [name, load] {
        CacheState& st = cacheState();
        ++st.bundleLoads;
        const std::optional<QByteArray> bytes = st.loader ? st.loader(name) : defaultLoader(name);
        // Removed before finish(), whose slots may ask for the same name again and must then get a
        // new load, not this one. A failure is not stored, so a retry reads the asset anew.
        st.pending.remove(name);
        if (!bytes) {
            load->finish(false, {}, QStringLiteral("Unable to load asset: ") + name);
        } else if (bytes->isEmpty()) {
            load->finish(false, {}, QStringLiteral("Asset is empty: ") + name);
        } else {
            QByteArray copy(bytes->constData(), bytes->size());
            st.bytes.insert(name, copy);
            load->finish(true, copy, {});
        }
    });
    return load;
}

QString toString(IconWidgetType type)
{
    switch (type) {
    case IconWidgetType::icon:
        return QStringLiteral("IconWidgetType.icon");
    case IconWidgetType::svg:
        return QStringLiteral("IconWidgetType.svg");
    case IconWidgetType::image:
        return QStringLiteral("IconWidgetType.image");
    }
    return {};
}

IconWidget::IconWidget(IconWidgetType type, Options options, QWidget* parent)
    : QWidget(parent)
    , m_type(type)
    , m_options(std::move(options))
{
    setAttribute(Qt::WA_TranslucentBackground);
    const QSizeF box = boxSize();
    setFixedSize(std::max(0, qRound(box.width())), std::max(0, qRound(box.height())));
}

IconWidget* IconWidget::glyph(QChar glyph, qreal size, std::optional<QColor> color, bool enableShadow, QWidget* parent)
{
    auto* w = new IconWidget(IconWidgetType::icon, Options{size, {}, {}, color, {}, enableShadow}, parent);
    w->m_glyph = glyph;
    return w;
}

IconWidget* IconWidget::svg(const QString& name, Options options, QWidget* parent)
{
    auto* w = new IconWidget(IconWidgetType::svg, std::move(options), parent);
    w->m_name = name;
    w->startLoad();
    return w;
}

IconWidget* IconWidget::image(const QString& name, Options options, QWidget* parent)
{
    auto* w = new IconWidget(IconWidgetType::image, std::move(options), parent);
    w->m_name = name;
    return w;
}

QSizeF IconWidget::boxSize() const
{
    return {m_options.width.value_or(m_options.size), m_options.height.value_or(m_options.size)};
}

QSize IconWidget::sizeHint() const
{
    return boxSize().toSize();
}

bool IconWidget::hasBytes() const
{
    return m_load && m_load->isFinished() && m_load->ok();
}

void IconWidget::setName(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    m_cacheKey.clear();
    if (m_type == IconWidgetType::svg) {
        // A retry still waiting from the old name would cut in on the new one, which also gets the
        // full number of attempts.
        m_retryTimer.cancel();
        m_retryAttempt = 0;
        startLoad();
    }
    update();
}

void IconWidget::setColor(std::optional<QColor> color)
{
    if (m_options.color == color)
        return;
    m_options.color = color;
    update();
}

void IconWidget::setIconSize(qreal size)
{
    m_options.size = size;
    const QSizeF box = boxSize();
    setFixedSize(qRound(box.width()), qRound(box.height()));
    update();
}

void IconWidget::startLoad()
{
    // Stops a late result of the previous load from reaching onLoadFinished() after m_load has
    // moved on.
    QObject::disconnect(m_loadConnection);
    m_drawFailed = false;
    m_load = SvgAssetCache::loadBytes(m_name);
    if (m_load->isFinished()) {
        onLoadFinished();
        return;
    }
    m_loadConnection = connect(m_load.get(), &SvgAssetLoad::finished, this, &IconWidget::onLoadFinished);
}

void IconWidget::onLoadFinished()
{
    if (m_load && m_load->isFinished() && !m_load->ok())
        scheduleRetry();
    m_cacheKey.clear();
    update();
}

void IconWidget::scheduleRetry()
{
    if (m_retryTimer.isActive() || m_retryAttempt >= static_cast<int>(kRetryDelaysMs.size()))
        return;
    const int delay = kRetryDelaysMs[static_cast<std::size_t>(m_retryAttempt)];
    ++m_retryAttempt;
    m_retryTimer = Clock::singleShot(delay, this, [this] {
        // Cancelled first so that isActive() cannot block scheduleRetry() if this attempt fails
        // too.
        m_retryTimer.cancel();
        startLoad();
    });
}

QRectF IconWidget::fitRect(const QSizeF& source, const QRectF& box, BoxFit fit)
{
    if (fit == BoxFit::fill || source.isEmpty())
        return box;
    QSizeF s = source;
    // A 10x20 source in a 24x24 box becomes 12x24 at x = 6 with contain, and 24x48 at y = -12 with
    // cover, where the overhang falls outside the box.
    s.scale(box.size(), fit == BoxFit::contain ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
    return QRectF(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2, s.width(), s.height());
}

// Needs a finished m_load; paintEvent() checks hasBytes() first. Works in device pixels, so a 24
// px box at ratio 1.5 gives a 36 px image, which is then tagged with the ratio to keep its logical
// size. Returns a null pixmap for bytes that are not valid SVG.
QPixmap IconWidget::renderSvg(const QSizeF& box, const std::optional<QColor>& color, qreal dpr) const
{
    QSvgRenderer renderer(m_load->bytes());
    if (!renderer.isValid())
        return {};
    QImage img((box * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF target = fitRect(renderer.defaultSize(), QRectF(QPointF(0, 0), box * dpr),
                                      m_options.fit.value_or(BoxFit::contain));
        renderer.render(&p, target);
        if (color) {
            // SourceIn keeps the drawn alpha and replaces the colour, so the whole drawing takes
            // one tint.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(img.rect(), *color);
        }
    }
    QPixmap pm = QPixmap::fromImage(img);
    pm.setDevicePixelRatio(dpr);
    return pm;
}

void IconWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF box = boxSize();
    const qreal dpr = devicePixelRatioF();
    if (m_type == IconWidgetType::icon) {
        if (m_options.enableShadow)
            house::paintBoxShadows(p, QRectF(QPointF(0, 0), box), 0, {{QColor(Qt::black), QPointF(0, 1), 3, 3}});
        p.setFont(house::font(m_options.size));
        p.setPen(m_options.color.value_or(house::argb(house::kMuted)));
        p.drawText(rect(), Qt::AlignCenter, QString(m_glyph));
        return;
    }
    if (m_type == IconWidgetType::image) {
        QImageReader reader(SvgAssetCache::resourcePath(m_name));
        QImage img = reader.read();
        if (img.isNull())
            return;  // empty placeholder box
        if (m_options.color) {
            QPainter ip(&img);
            ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
            ip.fillRect(img.rect(), *m_options.color);
        }
        p.drawImage(fitRect(img.size(), QRectF(QPointF(0, 0), box), m_options.fit.value_or(BoxFit::contain)), img);
        return;
    }
    if (!hasBytes())
        return;  // empty box while loading or after a failed load
    // For a 12x12 red icon at ratio 2 the key ends in |12x12|#ffff0000|2; without a colour that
    // part is empty.
    const QString key = QStringLiteral("%1|%2x%3|%4|%5")
                            .arg(m_name)
                            .arg(box.width())
                            .arg(box.height())
                            .arg(m_options.color ? m_options.color->name(QColor::HexArgb) : QString())
                            .arg(dpr);
    if (key != m_cacheKey) {
        m_cache = renderSvg(box, m_options.color, dpr);
        m_shadowCache = QImage();
        m_cacheKey = key;
    }
    // Broken SVG bytes leave a null pixmap under a matching key, so they are not parsed again at
    // each paint.
    if (m_cache.isNull())
        return;
    if (m_options.enableShadow) {
        if (m_shadowCache.isNull()) {
            const QPixmap shadowSrc = renderSvg(box, QColor(Qt::black), dpr);
            // The radius follows the pixel ratio: 3 / 1.7 rounds to 2 at ratio 1, and 6 / 1.7
            // rounds to 4 at ratio 2.
            m_shadowCache = blurred(shadowSrc.toImage(), qRound(3 * dpr / 1.7));
            m_shadowCache.setDevicePixelRatio(dpr);
        }
        p.drawImage(QPointF(0, 1), m_shadowCache);
    }
    p.drawPixmap(QPointF(0, 0), m_cache);
}

} // namespace morvi
