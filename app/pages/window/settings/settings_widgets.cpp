/*
 * Small building blocks for the settings pages: a guard for tasks nobody awaits, the colour
 * swatch, and the image thumbnail with its loader. The thumbnail hands a path and a pixel size to
 * a worker thread, which runs BackgroundImageFiles::loadScaled, and takes the result back through
 * a future watcher. A generation counter decides whether that result is still wanted.
 */
#include "pages/window/settings/settings_widgets.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "common/i18n/translation.h"
#include "global/error_handlers.h"

namespace morvi {

void runGuarded(QCoro::Task<void> task)
{
    // The task is a parameter, not a capture: parameters live in the coroutine frame, while
    // captures would die with the temporary lambda at the first suspension.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            reportUnhandledError(describeException(std::current_exception()), false);
        }
    }(std::move(task));
}

void paintNoEntryIcon(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double d = std::min(box.width(), box.height());
    const QRectF circle(box.center() - QPointF(d / 2, d / 2), QSizeF(d, d));
    // The stroke grows with the sign but never gets thinner than 1.2: a 12 px sign gives 1.2, a 30
    // px one 3.
    QPen pen(color, std::max(1.2, d / 10));
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Inset by half the stroke so that its outer edge stays inside the box.
    const QRectF inner = circle.adjusted(pen.widthF() / 2, pen.widthF() / 2, -pen.widthF() / 2, -pen.widthF() / 2);
    p.drawEllipse(inner);
    // 0.7071 is about cos 45°, which puts both ends of the slash on the circle. For a 12 px box
    // the inner width is 10.8 and k about 3.8.
    const double k = inner.width() / 2 * 0.7071;
    p.drawLine(inner.center() + QPointF(-k, -k), inner.center() + QPointF(k, k));
    p.restore();
}

// ---- colour swatch ----

ColorSwatchTrigger::ColorSwatchTrigger(const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
{
    setFixedSize(26, 26);
}

void ColorSwatchTrigger::setColor(const QColor& color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void ColorSwatchTrigger::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xFF3E3E3E), 1));
    p.setBrush(QColor(0xFF2A2A2A));
    // The half-pixel inset centres the 1 px outline on whole pixels.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    const QRectF swatch(QPointF(4, 4), QSizeF(18, 18));
    if (m_color.alpha() == 0) {
        p.setPen(QPen(QColor(0xFF141414), 1));
        p.setBrush(QColor(0xFF222222));
        p.drawRoundedRect(swatch.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        paintNoEntryIcon(p, swatch.adjusted(3, 3, -3, -3), QColor(0xFF9A9A9A));
        return;
    }
    if (m_color.alpha() < 255) {
        // A checkerboard under a see-through colour.
        const QRectF inner = swatch.adjusted(1, 1, -1, -1);
        p.save();
        p.setClipRect(inner);
        constexpr int kCell = 4;
        // The inner area is 16 x 16, so 4 px cells make a 4 x 4 board. It must be drawn before the
        // colour, which is blended over it.
        for (int y = 0; y * kCell < inner.height(); ++y)
            for (int x = 0; x * kCell < inner.width(); ++x)
                p.fillRect(QRectF(inner.left() + x * kCell, inner.top() + y * kCell, kCell, kCell),
                           ((x + y) % 2) ? QColor(0xFF9A9A9A) : QColor(0xFFDADADA));
        p.restore();
    }
    p.setPen(QPen(QColor(255, 255, 255, 46), 1));
    p.setBrush(m_color);
    p.drawRoundedRect(swatch.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
}

// ---- files ----

QImage BackgroundImageFiles::loadScaled(const QString& path, QSize box)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return {};
    QImageReader reader(path);
    // Applies the orientation stored in the file, but reader.size() still reports the size before
    // that turn.
    reader.setAutoTransform(true);
    const QSize source = reader.size();
    if (source.isValid() && !source.isEmpty()) {
        // Decode straight at the shown size where the format can.
        reader.setScaledSize(source.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Needed when a turn swaps the sides: 4000 x 3000 in a 100 x 50 box decodes as 66 x 50, turns
    // into 50 x 66 and is reduced here to 37 x 50. It also covers formats that gave no size
    // beforehand.
    if (image.width() > box.width() || image.height() > box.height())
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// ---- thumbnail ----

ImageThumbnail::ImageThumbnail(QSize size, bool noEntryWhenEmpty, QWidget* parent)
    : QWidget(parent)
    , m_noEntryWhenEmpty(noEntryWhenEmpty)
{
    setFixedSize(size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ImageThumbnail::setPath(const QString& path)
{
    // The same path is skipped while it loads or once it is shown; after a failed load, setting it
    // again retries.
    const QString trimmed = path.trimmed();
    if (trimmed == m_path && (m_loading || !m_image.isNull()))
        return;
    m_path = trimmed;
    m_image = QImage();
    // If B is set while A still loads, A's result carries an older number and is dropped. An empty
    // path also raises the number, so a late image cannot reappear.
    const quint64 generation = ++m_generation;
    update();
    if (m_path.isEmpty()) {
        m_loading = false;
        return;
    }
    m_loading = true;
    const qreal dpr = devicePixelRatioF();
    // Device pixels: a 100 x 60 widget at ratio 1.5 asks for 150 x 90.
    const QSize box = (QSizeF(size()) * dpr).toSize();
    const QString source = m_path;
    auto* watcher = new QFutureWatcher<QImage>(this);
    // Connected before setFuture so that a quick finish is not missed. The watcher is a child of
    // this widget, and the handler runs in the widget's thread.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, dpr, generation] {
        watcher->deleteLater();
        if (m_generation != generation)
            return;
        QImage image = watcher->result();
        image.setDevicePixelRatio(dpr);
        m_image = std::move(image);
        m_loading = false;
        update();
        // Also emitted when the file could not be read; hasImage() tells the two cases apart.
        emit imageLoaded();
    });
    watcher->setFuture(QtConcurrent::run([source, box] { return BackgroundImageFiles::loadScaled(source, box); }));
}

void ImageThumbnail::setImageOpacity(double opacity)
{
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    update();
}

void ImageThumbnail::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_path.isEmpty()) {
        if (m_noEntryWhenEmpty)
            paintNoEntryIcon(p, QRectF(rect()).adjusted(width() * 0.3, height() * 0.3, -width() * 0.3, -height() * 0.3),
                             QColor(0xFF808080));
        return;
    }
    if (m_image.isNull())
        return;
    // Back to logical units for centring: 150 x 90 pixels at ratio 1.5 cover 100 x 60.
    const QSizeF shown = QSizeF(m_image.size()) / m_image.devicePixelRatio();
    const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    p.setOpacity(m_opacity);
    p.drawImage(target, m_image);
}

} // namespace morvi
