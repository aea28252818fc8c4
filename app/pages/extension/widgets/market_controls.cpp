/*
 * Formats marketplace values as text and draws the small controls that show them. The MarketPaint
 * functions draw into a given painter, and the thumbnail, star and pill widgets call them from
 * paintEvent(). Pictures come from a shared cache that returns an empty pixmap at first, loads in
 * the background and emits changed, on which the thumbnails repaint. Pill rows and chip flows wrap
 * their items themselves, so measuring, painting and hit testing have to agree on the same widths
 * and gaps.
 */
#include "pages/extension/widgets/market_controls.h"

#include <cmath>

#include <QBuffer>
#include <QImageReader>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QVariantAnimation>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>

#include "common/i18n/translation.h"
#include "common/services/http_service.h"

namespace morvi {

using namespace market_ui;

namespace {

// False as well when no locale is set.
bool isChinese()
{
    const auto& locale = TranslationHost::current().locale();
    return locale && locale->languageCode.toLower() == u"zh";
}

// One decimal below 10, none from there on: 2.5 gives "2.5" and 12.3 gives "12".
QString oneDecimalOrNone(double v)
{
    return v < 10 ? QString::number(v, 'f', 1) : QString::number(v, 'f', 0);
}

QFont fontOf(qreal size, int weight = 400)
{
    QFont f;
    f.setPixelSize(int(std::lround(size)));
    f.setWeight(QFont::Weight(weight));
    return f;
}

} // namespace

// Examples: 999 stays "999" and 1234 becomes "1.2k". From 10000 on, Chinese counts in units of ten
// thousand, so 25000 gives "2.5" plus the unit, where other languages show "25k".
QString formatExtensionInstalls(qint64 count)
{
    if (count < 1000)
        return QString::number(count);
    if (count < 10000)
        return QString::number(double(count) / 1000.0, 'f', 1) + u'k';
    if (isChinese())
        return oneDecimalOrNone(double(count) / 10000.0) + lookUpText(QStringLiteral("extension_wan_unit"));
    return oneDecimalOrNone(double(count) / 1000.0) + u'k';
}

QString formatExtensionDownloadText(qint64 count)
{
    return lookUpTextWithParams(QStringLiteral("extension_downloads"), {{QStringLiteral("count"), formatExtensionInstalls(count)}});
}

// Case and outer blanks are ignored; an unknown mode gives an empty string.
QString extensionModeLabel(const QString& mode)
{
    const QString m = mode.trimmed().toLower();
    if (m == u"blueprint")
        return lookUpText(QStringLiteral("extension_mode_blueprint"));
    if (m == u"script")
        return lookUpText(QStringLiteral("extension_mode_script"));
    return {};
}

// Matches parts of the type name, and the first hit wins: a type holding both "risk" and
// "blueprint" is red. A type without a known word is green.
QColor extensionAccentForType(const QString& type)
{
    const QString t = type.toLower();
    if (t.contains(u"risk"))
        return QColor::fromRgba(kRed);
    if (t.contains(u"signal") || t.contains(u"indicator"))
        return QColor::fromRgba(kBlue);
    if (t.contains(u"debug"))
        return QColor::fromRgba(0xFF00C2A8);
    if (t.contains(u"blueprint"))
        return QColor::fromRgba(kAccent);
    return QColor::fromRgba(kGreen);
}

// Full http and https addresses pass through unchanged. Other paths are put behind the scheme,
// host and port of the backend; a path within the backend address itself is not used.
QString resolveExtensionApiImageUrl(const QString& path)
{
    const QString p = path.trimmed();
    if (p.isEmpty())
        return {};
    if (p.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) || p.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return p;
    const QUrl base(HttpService::backendBaseUrl());
    QString origin = base.scheme() + QStringLiteral("://") + base.host();
    // QUrl::port() gives -1 when the address names no port, and then none is added.
    if (base.port() > 0)
        origin += u':' + QString::number(base.port());
    return origin + (p.startsWith(u'/') ? p : u'/' + p);
}

// ---- plain text ----

PlainTextLabel::PlainTextLabel(const QString& text, QRgb color, qreal size, int weight, QWidget* parent)
    : QLabel(parent)
{
    // Left to guess the format, QLabel would render text that looks like HTML as rich text.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(fontOf(size, weight));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
    setPalette(pal);
    // Comes last because it measures the text with the font set above.
    setFullText(text);
}

// Zero or less means no limit.
void PlainTextLabel::setMaxLines(int lines)
{
    m_maxLines = lines;
    // One line: laid out at its text's width, shrinking to an elided line when room is short.
    setWordWrap(lines != 1);
    relayout();
}

QSize PlainTextLabel::sizeHint() const
{
    // Measured from the full text, not the shown one. An elided label would otherwise ask for its
    // shortened width and not grow back when there is room.
    if (m_maxLines == 1) {
        const QMargins m = contentsMargins();
        return {fontMetrics().horizontalAdvance(QString(m_full).replace(u'\n', u' ')) + m.left() + m.right() + 2,
                fontMetrics().height() + m.top() + m.bottom()};
    }
    return QLabel::sizeHint();
}

QSize PlainTextLabel::minimumSizeHint() const
{
    // At most 40 wide, so a layout can squeeze the label and let it elide.
    if (m_maxLines == 1)
        return {std::min(40, QLabel::minimumSizeHint().width()), QLabel::minimumSizeHint().height()};
    return QLabel::minimumSizeHint();
}

void PlainTextLabel::setFullText(const QString& text)
{
    // The uncut text is kept so that each resize can cut it afresh; a wider label gets its words
    // back.
    m_full = text;
    relayout();
}

void PlainTextLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    relayout();
}

// Derives the shown text from m_full, the line limit and the width. setText() is called only on a
// real change, since it updates the geometry and could lead to another resize and back here.
void PlainTextLabel::relayout()
{
    if (m_maxLines == 1) {
        const QString flat = QString(m_full).replace(u'\n', u' ');
        const QString shown = width() > 0 && fontMetrics().horizontalAdvance(flat) > width()
                                  ? fontMetrics().elidedText(flat, Qt::ElideRight, width())
                                  : flat;
        if (text() != shown)
            setText(shown);
        return;
    }
    // With no limit, or before the label has a width, the whole text is shown.
    if (m_maxLines <= 0 || width() <= 0) {
        if (text() != m_full)
            setText(m_full);
        return;
    }
    // Lay the text out and cut after the last allowed line.
    QString flat = m_full;
    if (m_maxLines == 1)
        flat.replace(u'\n', u' ');
    QTextLayout layout(flat, font());
    layout.beginLayout();
    QString shown;
    int lines = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width());
        ++lines;
        if (lines == m_maxLines) {
            // The last allowed line takes all the remaining text, joined to one line and elided.
            // With a limit of 2, line one is copied as it was broken and everything after it
            // shares line two.
            const QString rest = flat.mid(line.textStart());
            shown += fontMetrics().elidedText(rest.simplified(), Qt::ElideRight, width());
            break;
        }
        shown += flat.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    if (text() != shown)
        setText(shown);
}

// ---- pictures ----

MarketThumbnailCache& MarketThumbnailCache::instance()
{
    // Created on first use and not deleted, so its pixmaps are not destroyed by static cleanup
    // after the application object is gone.
    static MarketThumbnailCache* cache = new MarketThumbnailCache;
    return *cache;
}

// Cheap enough to call from paint code: it returns at once and starts a download only for an
// address that is not stored, loading or failed. The empty result means "not yet" or "failed"; a
// failed address is not tried again.
QPixmap MarketThumbnailCache::pixmap(const QString& url)
{
    if (url.isEmpty() || m_failed.contains(url))
        return {};
    if (auto it = m_pixmaps.find(url); it != m_pixmaps.end())
        return *it;
    if (!m_loading.contains(url))
        start(url);
    return {};
}

void MarketThumbnailCache::start(const QString& url)
{
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    // An address of another scheme is recorded as failed straight away, so later paints do not
    // come back here.
    if (!address.isValid() || (scheme != u"http" && scheme != u"https")) {
        m_failed.insert(url);
        return;
    }
    if (!m_client)
        m_client = new QNetworkAccessManager(this);
    m_loading.insert(url);
    QNetworkReply* reply = m_client->get(QNetworkRequest(address));
    // As a child of the reply the timer goes away with it. On timeout abort() makes the reply
    // finish with an error, so the cleanup below runs in that case too.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    timer->start(m_timeoutMs);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // The total is -1 when the server names no length, so the received count is checked as
        // well. The abort is queued because it emits finished, which should not happen inside the
        // reply's own progress signal.
        if (received > kMaxBytes || total > kMaxBytes)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        reply->deleteLater();
        m_loading.remove(url);
        QPixmap pix;
        if (reply->error() == QNetworkReply::NoError) {
            QByteArray bytes = reply->readAll();
            // Checked again, as a reply can finish before the queued abort runs.
            if (bytes.size() <= kMaxBytes) {
                QBuffer buffer(&bytes);
                QImageReader reader(&buffer);
                // The size is read before the picture is decoded, so an oversized one is refused
                // without allocating its pixels. A picture whose size cannot be read this way
                // counts as failed.
                const QSize size = reader.size();
                if (size.isValid() && size.width() <= kMaxSide && size.height() <= kMaxSide) {
                    // Shrinks while decoding and keeps the proportions: 1000 by 500 becomes 512 by
                    // 256.
                    if (size.width() > 512 || size.height() > 512)
                        reader.setScaledSize(size.scaled(512, 512, Qt::KeepAspectRatio));
                    const QImage image = reader.read();
                    if (!image.isNull())
                        pix = QPixmap::fromImage(image);
                }
            }
        }
        // An empty pixmap stands for a failure at whichever step above. The outcome is stored
        // before changed is emitted, so a listener that asks again finds it.
        if (pix.isNull())
            m_failed.insert(url);
        else
            m_pixmaps.insert(url, pix);
        emit changed(url);
    });
}

namespace MarketPaint {

// Tints a monochrome use of the SVG: its shape is kept and its own colours are replaced. An asset
// that does not load draws nothing.
void icon(QPainter& p, const QRectF& box, const QString& asset, const QColor& color)
{
    QSvgRenderer renderer(QStringLiteral(":/icons/") + asset);
    if (!renderer.isValid())
        return;
    // Rendered at twice the box size, which keeps the edges sharp on dense screens.
    QImage image(box.size().toSize() * 2, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter ip(&image);
        renderer.render(&ip);
        // SourceIn keeps the alpha already drawn and takes the colour from the fill, so only the
        // icon's shape is coloured.
        ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
        ip.fillRect(image.rect(), color);
    }
    p.drawImage(box, image);
}

// Asking the cache for the pixmap also starts its download, so painting is what triggers loading.
// Until a picture is there, or when it failed, a gradient in the type's accent with an icon is
// drawn.
void thumbnail(QPainter& p, const QRectF& box, const MarketExtension& extension)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(box, 7, 7);
    const QString url = resolveExtensionApiImageUrl(extension.effectiveThumbnailUrl());
    const QPixmap pix = url.isEmpty() ? QPixmap() : MarketThumbnailCache::instance().pixmap(url);
    if (!pix.isNull()) {
        p.setClipPath(clip);
        // Expanding fills the box completely and the clip cuts the overhang. A 200 by 200 picture
        // in a 100 by 50 box is scaled to 100 by 100 and loses 25 at the top and bottom.
        const QSize scaled = pix.size().scaled(box.size().toSize(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(box.center().x() - scaled.width() / 2.0, box.center().y() - scaled.height() / 2.0,
                            scaled.width(), scaled.height());
        p.drawPixmap(target, pix, pix.rect());
        p.restore();
        return;
    }
    const QColor accent = extensionAccentForType(extension.type());
    QLinearGradient g(box.topLeft(), box.bottomRight());
    QColor start = accent;
    start.setAlphaF(0.30f);
    g.setColorAt(0, start);
    g.setColorAt(1, QColor::fromRgba(kLine));
    QColor border = accent;
    border.setAlphaF(0.34f);
    p.setPen(QPen(border, 1));
    p.setBrush(g);
    p.drawPath(clip);
    const qreal glyph = 20;
    icon(p, QRectF(box.center().x() - glyph / 2, box.center().y() - glyph / 2, glyph, glyph),
         QStringLiteral("extensions_index.svg"), Qt::white);
    p.restore();
}

QString ratingText(double score)
{
    if (!std::isfinite(score))
        return QStringLiteral("--");
    return QString::number(score, 'f', 1);
}

// A score of 3.7 gives three full stars, a half fourth since 3.7 >= 3.5, and an outlined fifth
// since 3.7 < 4.5. A score that is not finite is drawn as 0.
void stars(QPainter& p, const QPointF& topLeft, double score, qreal size)
{
    const double s = std::isfinite(score) ? std::clamp(score, 0.0, 5.0) : 0.0;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 1; k <= 5; ++k) {
        const QRectF box(topLeft.x() + (k - 1) * (size + 2), topLeft.y(), size, size);
        const bool full = s >= k;
        const bool half = !full && s >= k - 0.5;
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            const double r = (i % 2 == 0 ? 0.5 : 0.22) * size;
            const double a = -M_PI / 2 + i * M_PI / 5;
            star << QPointF(box.center().x() + r * std::cos(a), box.center().y() + r * std::sin(a));
        }
        const QColor gold = QColor::fromRgba(kGold);
        const QColor grey = QColor::fromRgba(kGrey);
        if (full) {
            p.setPen(Qt::NoPen);
            p.setBrush(gold);
            p.drawPolygon(star);
        } else {
            p.setPen(QPen(half ? gold : grey, 1));
            p.setBrush(Qt::NoBrush);
            p.drawPolygon(star);
            if (half) {
                // The inner save and restore confine the clip to this star; without them the next
                // stars would be cut away.
                p.save();
                p.setClipRect(QRectF(box.left(), box.top(), box.width() / 2, box.height()));
                p.setPen(Qt::NoPen);
                p.setBrush(gold);
                p.drawPolygon(star);
                p.restore();
            }
        }
    }
    p.restore();
}

// Returns the width used, so a caller can place the next item behind it.
qreal badge(QPainter& p, const QPointF& topLeft, const QString& label, const QColor& accent, const QColor& text,
            qreal height)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QFont f = fontOf(11, 500);
    p.setFont(f);
    // Text width plus 6 on either side, capped at 160; a longer label is elided to the room left
    // inside.
    const qreal w = std::min<qreal>(QFontMetricsF(f).horizontalAdvance(label) + 12, 160);
    const QRectF box(topLeft, QSizeF(w, height));
    QColor fill = accent;
    fill.setAlphaF(0.16f);
    QColor border = accent;
    border.setAlphaF(0.46f);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    // Insetting by half a pixel puts the 1 pixel border on pixel centres, so it is not cut at the
    // box edge.
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setPen(text);
    p.drawText(box.adjusted(6, 0, -6, 0), Qt::AlignCenter, QFontMetricsF(f).elidedText(label, Qt::ElideRight, w - 12));
    p.restore();
    return w;
}

// Separate from categoryPill() so that a row can be measured without drawing. The font has to be
// the one used there, or the text would be elided wrongly.
qreal categoryPillWidth(const QString& label)
{
    return std::min<qreal>(QFontMetricsF(fontOf(11)).horizontalAdvance(label) + 14, 180);
}

qreal categoryPill(QPainter& p, const QPointF& topLeft, const QString& label)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QFont f = fontOf(11);
    p.setFont(f);
    const qreal w = categoryPillWidth(label);
    const QRectF box(topLeft, QSizeF(w, 20));
    p.setPen(QPen(QColor::fromRgba(0xFF3B3B3B), 1));
    p.setBrush(QColor::fromRgba(kLine));
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setPen(QColor::fromRgba(0xFFCFCFCF));
    p.drawText(box.adjusted(7, 0, -7, 0), Qt::AlignCenter, QFontMetricsF(f).elidedText(label, Qt::ElideRight, w - 14));
    p.restore();
    return w;
}

// Measures the translated label, which is the text that marketTypePill() draws.
qreal marketTypePillWidth(const QString& marketType)
{
    return std::min<qreal>(QFontMetricsF(fontOf(11)).horizontalAdvance(localizedMarketExtensionMarketType(marketType)) + 12,
                           140);
}

qreal marketTypePill(QPainter& p, const QPointF& topLeft, const QString& marketType)
{
    QColor blue = QColor::fromRgba(kBlue);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QString label = localizedMarketExtensionMarketType(marketType);
    const QFont f = fontOf(11);
    p.setFont(f);
    const qreal w = marketTypePillWidth(marketType);
    const QRectF box(topLeft, QSizeF(w, 18));
    QColor fill = blue;
    fill.setAlphaF(0.12f);
    QColor border = blue;
    border.setAlphaF(0.5f);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, QFontMetricsF(f).elidedText(label, Qt::ElideRight, w - 12));
    p.restore();
    return w;
}

} // namespace MarketPaint

// ---- widgets ----

ExtensionThumbnail::ExtensionThumbnail(const MarketExtension& extension, int width, int height, QWidget* parent)
    : QWidget(parent)
    , m_extension(extension)
{
    setFixedSize(width, height);
    // Repaints on a change of whichever address, not just its own; the paint then asks the cache
    // for the right one.
    connect(&MarketThumbnailCache::instance(), &MarketThumbnailCache::changed, this, [this] { update(); });
}

void ExtensionThumbnail::setExtension(const MarketExtension& extension)
{
    m_extension = extension;
    update();
}

void ExtensionThumbnail::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    MarketPaint::thumbnail(p, QRectF(rect()), m_extension);
}

MarketRatingStars::MarketRatingStars(double score, qreal size, QWidget* parent)
    : QWidget(parent)
    , m_score(score)
    , m_size(size)
{
    // Each star takes its size plus a gap of 2, as in MarketPaint::stars(): a size of 14 gives 80
    // by 15.
    setFixedSize(int(5 * (size + 2)), int(size + 1));
}

void MarketRatingStars::setScore(double score)
{
    m_score = score;
    update();
}

void MarketRatingStars::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    MarketPaint::stars(p, QPointF(0, 0), m_score, m_size);
}

MarketPillRow::MarketPillRow(QWidget* parent)
    : QWidget(parent)
{
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask for heightForWidth() only when the size policy says so.
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void MarketPillRow::setPills(QList<Pill> pills)
{
    m_pills = std::move(pills);
    updateGeometry();
    update();
}

namespace {

// Repeats the fonts, paddings and caps of badge(), categoryPill() and marketTypePill(). A change
// to one of them has to be made here too, or rows wrap at widths that differ from the drawn pills.
qreal pillWidth(const MarketPillRow::Pill& pill)
{
    const QFont f = fontOf(11, pill.kind == 0 ? 500 : 400);
    const qreal pad = pill.kind == 1 ? 14 : 12;
    const qreal cap = pill.kind == 1 ? 180 : pill.kind == 2 ? 140 : 160;
    const QString label = pill.kind == 2 ? localizedMarketExtensionMarketType(pill.label) : pill.label;
    return std::min<qreal>(QFontMetricsF(f).horizontalAdvance(label) + pad, cap);
}

} // namespace

// Width on a single row, without the gap after the last pill: 50 and 60 give 50 + 8 + 60 + 1 =
// 119. The extra 1 keeps rounding from forcing a wrap.
int MarketPillRow::naturalWidth() const
{
    qreal w = 0;
    for (const Pill& pill : m_pills)
        w += pillWidth(pill) + 8;
    return int(std::ceil(std::max<qreal>(0, w - 8))) + 1;
}

int MarketPillRow::heightForWidth(int width) const
{
    if (m_pills.isEmpty())
        return 0;
    qreal x = 0;
    int rows = 1;
    for (const Pill& pill : m_pills) {
        const qreal w = pillWidth(pill);
        // The test for x > 0 leaves a pill wider than the row on a line of its own without an
        // empty row before it. Three pills of 80 in a width of 200 need two rows, as 176 + 80
        // exceeds 200, so the height is 2 * 20 + 6 = 46.
        if (x > 0 && x + w > width) {
            ++rows;
            x = 0;
        }
        x += w + 8;
    }
    return rows * 20 + (rows - 1) * 6;
}

QSize MarketPillRow::sizeHint() const
{
    // Before the first layout there is no real width, so 200 is assumed.
    return {200, heightForWidth(width() > 0 ? width() : 200)};
}

void MarketPillRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    qreal x = 0;
    qreal y = 0;
    for (const Pill& pill : m_pills) {
        const qreal w = pillWidth(pill);
        // Same wrap rule as heightForWidth(); the step of 26 is the row height of 20 plus the gap
        // of 6.
        if (x > 0 && x + w > width()) {
            x = 0;
            y += 26;
        }
        if (pill.kind == 1)
            MarketPaint::categoryPill(p, QPointF(x, y), pill.label);
        else if (pill.kind == 2)
            MarketPaint::marketTypePill(p, QPointF(x, y + 1), pill.label);
        else
            MarketPaint::badge(p, QPointF(x, y + 1), pill.label, pill.accent, pill.text);
        x += w + 8;
    }
}

MarketChipFlow::MarketChipFlow(QWidget* parent)
    : QWidget(parent)
    , m_selection(new QVariantAnimation(this))
{
    m_selection->setStartValue(0.0);
    m_selection->setEndValue(1.0);
    m_selection->setDuration(kSelectionMs);
    m_selection->setEasingCurve(QEasingCurve::InOutCubic);
    connect(m_selection, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setMouseTracking(true);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

// Labels are compared along with values, so a change of language rebuilds the chips even when the
// values stay the same.
void MarketChipFlow::setChips(const QStringList& values, const std::function<QString(const QString&)>& label,
                              const QString& selected, std::function<void(const QString&)> onTap)
{
    QStringList labels;
    for (const QString& v : values)
        labels << label(v);
    m_onTap = std::move(onTap);
    // The same chips with another selection: the looks move over to the new one.
    if (values == m_values && labels == m_labels) {
        setSelected(selected);
        return;
    }
    m_values = values;
    m_labels = labels;
    // A rebuilt list shows its selection at once.
    m_selection->stop();
    m_previous.clear();
    m_selected = selected;
    // Painting and hit testing read m_rects, and new chips need not cause a resize, so the places
    // are worked out here as well.
    m_rects = layoutChips(width());
    updateGeometry();
    update();
}

void MarketChipFlow::setSelected(const QString& value)
{
    if (m_selected == value)
        return;
    // Only one earlier selection is remembered. A change in mid-animation restarts it, and the
    // chip before last turns plain at once.
    m_previous = m_selected;
    m_selected = value;
    m_selection->stop();
    m_selection->start();
    update();
}

// Share of the selected look from 0 to 1. While the animation runs, the new chip gains what the
// previous one loses: at 0.25 they stand at 0.25 and 0.75.
double MarketChipFlow::selectionAmount(int index) const
{
    if (index < 0 || index >= m_values.size())
        return 0;
    const bool running = m_selection->state() == QAbstractAnimation::Running;
    const double t = running ? m_selection->currentValue().toDouble() : 1.0;
    if (m_values[index] == m_selected)
        return t;
    if (running && m_values[index] == m_previous)
        return 1.0 - t;
    return 0;
}

// With a width of 200, three chips of 90 land at x = 0 and 98, and the third wraps to y = 36, as
// 196 + 90 is too wide. A chip is never wider than the row, and the row counts as at least 60.
QList<QRectF> MarketChipFlow::layoutChips(int width) const
{
    QList<QRectF> rects;
    const QFont f = fontOf(12);
    qreal x = 0;
    qreal y = 0;
    const qreal maxW = std::max(60, width);
    for (const QString& label : m_labels) {
        const qreal w = std::min(std::ceil(QFontMetricsF(f).horizontalAdvance(label)) + 28, maxW);
        if (x > 0 && x + w > maxW) {
            x = 0;
            y += 28 + 8;
        }
        rects << QRectF(x, y, w, 28);
        x += w + 8;
    }
    return rects;
}

int MarketChipFlow::heightForWidth(int width) const
{
    const QList<QRectF> rects = layoutChips(width);
    // The last chip is on the lowest row, so its bottom gives the height: two rows end at 36 + 28,
    // plus 1, which is 65.
    return rects.isEmpty() ? 0 : int(rects.last().bottom()) + 1;
}

QSize MarketChipFlow::sizeHint() const
{
    return {240, heightForWidth(width() > 0 ? width() : 240)};
}

void MarketChipFlow::resizeEvent(QResizeEvent*)
{
    m_rects = layoutChips(width());
}

void MarketChipFlow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(fontOf(12));
    // Mixes alpha along with the colours, since the selected fill is translucent and the plain one
    // is not.
    auto mix = [](QColor a, QColor b, double t) {
        return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t), float(a.greenF() + (b.greenF() - a.greenF()) * t),
                                float(a.blueF() + (b.blueF() - a.blueF()) * t),
                                float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
    };
    QColor accentFill = QColor::fromRgba(kAccent);
    accentFill.setAlphaF(0.14f);
    for (int i = 0; i < m_rects.size() && i < m_values.size(); ++i) {
        const double t = selectionAmount(i);
        const QRectF r = m_rects[i].adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor plain = QColor::fromRgba(i == m_hover ? 0xFF3A3A3A : 0xFF2A2A2A);
        p.setPen(QPen(mix(QColor::fromRgba(0xFF3B3B3B), QColor::fromRgba(kAccent), t), 1));
        p.setBrush(mix(plain, accentFill, t));
        p.drawRoundedRect(r, 6, 6);
        p.setPen(mix(QColor::fromRgba(0xFFB2B2B2), Qt::white, t));
        p.drawText(r, Qt::AlignCenter, QFontMetricsF(p.font()).elidedText(m_labels[i], Qt::ElideRight, r.width() - 20));
    }
}

void MarketChipFlow::mousePressEvent(QMouseEvent* event)
{
    for (int i = 0; i < m_rects.size(); ++i)
        if (m_rects[i].contains(event->position()) && m_onTap) {
            // A copy: the tap may rebuild the chips, which replaces the handler.
            const auto tap = m_onTap;
            // The value is copied too, since a rebuild during the tap replaces m_values.
            tap(QString(m_values[i]));
            return;
        }
}

void MarketChipFlow::mouseMoveEvent(QMouseEvent* event)
{
    int hover = -1;
    for (int i = 0; i < m_rects.size(); ++i)
        if (m_rects[i].contains(event->position()))
            hover = i;
    setCursor(hover >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Repaints only when the hovered chip changes, not on each move.
    if (hover != m_hover) {
        m_hover = hover;
        update();
    }
}

void MarketChipFlow::leaveEvent(QEvent*)
{
    m_hover = -1;
    update();
}

VerticalDividerHandle::VerticalDividerHandle(std::function<void(qreal)> onDrag, QWidget* parent)
    : QWidget(parent)
    , m_onDrag(std::move(onDrag))
{
    setCursor(Qt::SplitHCursor);
}

void VerticalDividerHandle::mousePressEvent(QMouseEvent* event)
{
    // Global coordinates, because the handle itself moves during the drag and local ones would
    // shift with it.
    m_lastX = event->globalPosition().x();
}

// Mouse tracking is left off, so moves arrive while a button is held and m_lastX was set by the
// press. The callback gets steps, not totals: positions 100, 104, 103 report 4 and then -1.
void VerticalDividerHandle::mouseMoveEvent(QMouseEvent* event)
{
    const qreal x = event->globalPosition().x();
    if (m_onDrag && x != m_lastX)
        m_onDrag(x - m_lastX);
    m_lastX = x;
}

} // namespace morvi
