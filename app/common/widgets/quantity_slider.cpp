/*
 * A painted slider that works in percent and talks to its owner through callbacks. A press or drag
 * is turned into a whole percent and handed to onChange, but the slider does not store it: the
 * owner has to call setValue for the thumb to move. The track, ticks and fitting labels are
 * painted here, while the value bubble and the labels that reach past the box are separate widgets
 * higher up in the window, because a widget cannot paint outside itself. syncBubble and syncLabels
 * create, place or hide these two whenever value, visibility or geometry changes.
 */
#include "common/widgets/quantity_slider.h"

#include <algorithm>
#include <cmath>

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace morvi {

namespace {

const QColor kActive = QColor::fromRgba(0xFFFF5714);
const QColor kInactive = QColor::fromRgba(0xFF4B4C4E);
const QColor kLabel = QColor::fromRgba(0xFF808080);

QFont bubbleFont(const QFont& base)
{
    QFont f = base;
    f.setPixelSize(10);
    return f;
}

// The value bubble: white text on the active colour, drawn over the window.
class SliderBubble final : public QWidget
{
public:
    explicit SliderBubble(QWidget* parent)
        : QWidget(parent)
    {
        // The bubble lies over other widgets, so it lets the pointer through to them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFont(bubbleFont(font()));
    }
    QString text;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(rect()), 2, 2);
        QColor c = kActive;
        c.setAlphaF(0.85);
        p.fillPath(bubble, c);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, text);
    }
};

// Fills a square turned by 45 degrees, so its corners reach further than `half`: with half 4.5 and
// radius 0, about 6.4 px from the centre. save() and restore() keep the turn from affecting later
// drawing.
void drawDiamond(QPainter& p, QPointF centre, double half, double radius, const QColor& colour)
{
    p.save();
    p.translate(centre);
    p.rotate(45);
    QPainterPath path;
    path.addRoundedRect(QRectF(-half, -half, 2 * half, 2 * half), radius, radius);
    p.fillPath(path, colour);
    p.restore();
}

} // namespace

// The scale labels that reach past the slider's box, drawn over the window so that each stays
// centred on its tick.
class SliderTickLabels final : public QWidget
{
public:
    SliderTickLabels(QuantitySliderBar* slider, QWidget* host)
        : QWidget(host)
        , m_slider(slider)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    // Where the slider's origin lies in this widget.
    QPoint origin;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // This widget belongs to the host, not to the slider, so the slider may be gone first.
        if (!m_slider)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moves to the slider's coordinates, so paintLabels computes the same positions in both
        // widgets.
        p.translate(origin);
        m_slider->paintLabels(p, true);
    }

private:
    QPointer<QuantitySliderBar> m_slider;
};

QuantitySliderBar::QuantitySliderBar(QWidget* parent)
    : QuantitySliderBar(Options(), parent)
{
}

QuantitySliderBar::QuantitySliderBar(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(kHeight);
}

QuantitySliderBar::~QuantitySliderBar()
{
    // Both are children of another widget and would stay behind without this. If that widget has
    // already deleted them, the QPointers are null and delete does nothing.
    delete m_bubble.data();
    delete m_labels.data();
}

// Stores the value as given; the code that draws or prints it clamps it to 0..100. It does not
// call onChange, so an owner can call it from there without a loop.
void QuantitySliderBar::setValue(double value)
{
    if (value == m_value)
        return;
    m_value = value;
    update();
    syncBubble();
    syncLabels();
}

void QuantitySliderBar::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
    syncBubble();
}

// The inset is taken off both ends, so 0 and 100 are reached where the thumb's centre stops, and
// positions beyond them are clamped. If the inset were 10, a width of 220 would give a track of
// 200, and x = 60 would be 50 / 200 = 25 percent. An unusable width gives no value, and report()
// then stays silent.
std::optional<int> QuantitySliderBar::percentAt(double x, double width)
{
    if (!std::isfinite(width) || width < 1)
        return std::nullopt;
    const double track = std::max(1.0, width - 2 * kThumbInset);
    const double pos = std::clamp(x - kThumbInset, 0.0, track);
    return int(std::round(pos / track * 100));
}

// Needs both ends of the display range. With a range of 50 to 200, 25 percent gives 50 + 0.25 *
// 150 = 87.5, rounded to 88.
std::optional<int> QuantitySliderBar::mappedValue(double percent) const
{
    if (!m_options.displayMin || !m_options.displayMax)
        return std::nullopt;
    const double v = *m_options.displayMin + percent / 100 * (*m_options.displayMax - *m_options.displayMin);
    return int(std::round(v));
}

QString QuantitySliderBar::bubbleText() const
{
    const double v = std::clamp(m_value, 0.0, 100.0);
    if (const std::optional<int> mapped = mappedValue(v))
        return QString::number(*mapped) + m_options.suffix;
    // The percent sign stands in only when there is neither a display range nor a suffix: 42.4
    // shows as 42%. A mapped value with an empty suffix is shown as a bare number.
    return QString::number(int(std::round(v))) + (m_options.suffix.isEmpty() ? QStringLiteral("%") : m_options.suffix);
}

QString QuantitySliderBar::tickLabel(int tick) const
{
    // Mapped labels need both the option and a full display range; otherwise the tick's percent is
    // printed.
    if (m_options.mapTickLabels)
        if (const std::optional<int> mapped = mappedValue(tick))
            return QString::number(*mapped);
    return QString::number(tick);
}

void QuantitySliderBar::report(double x)
{
    if (const std::optional<int> pct = percentAt(x, width()); pct && onChange)
        onChange(*pct);
}

void QuantitySliderBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    // onStart comes before the first onChange, so the owner can prepare for the gesture. The press
    // itself already reports a value.
    if (onStart)
        onStart();
    report(event->position().x());
}

void QuantitySliderBar::mouseMoveEvent(QMouseEvent* event)
{
    // Mouse tracking is on, so moves also arrive with no button held.
    if (m_pressed)
        report(event->position().x());
}

void QuantitySliderBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    // Cleared before the callback, so a slider hidden by onEnd does not report a cancel as well.
    // The release position is not reported; the last press or move counts.
    m_pressed = false;
    if (onEnd)
        onEnd();
}

void QuantitySliderBar::enterEvent(QEnterEvent*)
{
    m_hovering = true;
    update();
    syncBubble();
}

void QuantitySliderBar::leaveEvent(QEvent*)
{
    m_hovering = false;
    update();
    syncBubble();
}

// Ends a drag with onCancel in place of onEnd. Several of the triggering events can follow one
// another, and only the first finds the flag set.
void QuantitySliderBar::cancelPress()
{
    if (!m_pressed)
        return;
    m_pressed = false;
    if (onCancel)
        onCancel();
}

bool QuantitySliderBar::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Hide:
    case QEvent::WindowDeactivate:
    case QEvent::UngrabMouse:
        // The gesture ends without a release.
        cancelPress();
        syncBubble();
        syncLabels();
        break;
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ParentChange:
    case QEvent::FontChange:
        syncBubble();
        syncLabels();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// The result is in the slider's coordinates, or empty while the bubble is not shown. The text gets
// 6 px of room on each side. For a slider 200 wide and a bubble 40 wide, 25 percent puts the left
// edge at 160 * 0.25 = 40.
QRect QuantitySliderBar::bubbleGeometry() const
{
    if (!bubbleVisible())
        return {};
    const QFontMetrics fm(bubbleFont(font()));
    const int bw = fm.horizontalAdvance(bubbleText()) + 12;
    const int bh = fm.height() + 2;
    // From the left edge at 0 % to the right edge at 100 %; its top 13 px above the slider's box.
    const double v = std::clamp(m_value, 0.0, 100.0);
    return QRect(int(std::round((width() - bw) * v / 100)), -13, bw, bh);
}

void QuantitySliderBar::syncBubble()
{
    QWidget* host = window();
    // A slider that is itself the window has no host to put the bubble in.
    const bool shown = bubbleVisible() && isVisible() && host && host != this;
    if (!shown) {
        if (m_bubble)
            m_bubble->hide();
        return;
    }
    // After a move to another window the old bubble sits in the wrong host and is made again.
    if (!m_bubble || m_bubble->parentWidget() != host) {
        delete m_bubble.data();
        m_bubble = new SliderBubble(host);
    }
    auto* bubble = static_cast<SliderBubble*>(m_bubble.data());
    bubble->text = bubbleText();
    const QRect g = bubbleGeometry();
    bubble->setGeometry(QRect(mapTo(host, g.topLeft()), g.size()));
    // Raised only when it appears, so updates during a drag do not change the stacking again.
    if (!bubble->isVisible()) {
        bubble->raise();
        bubble->show();
    }
    bubble->update();
}

bool QuantitySliderBar::eventFilter(QObject* watched, QEvent* event)
{
    // An ancestor that moves (a scrolled page), resizes, shows or hides moves the labels with it.
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // The filter runs before the ancestor has handled the event; queuing lets syncLabels
        // measure afterwards.
        if (watched != m_labels)
            QMetaObject::invokeMethod(this, [this] { syncLabels(); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Maps a percent to x, the reverse of percentAt. On a box narrower than two insets, both ends fall
// on the middle and every percent gives the same x.
double QuantitySliderBar::xOf(double percent) const
{
    const double w = width();
    const double left = std::min(w / 2, kThumbInset);
    const double right = std::max(left, w - left);
    return left + percent / 100 * std::max(0.0, right - left);
}

namespace {

QFont labelFont(const QFont& base)
{
    QFont f = base;
    f.setPixelSize(9);
    return f;
}

QList<int> scaleOf(const QList<int>& ticks)
{
    return ticks.isEmpty() ? QList<int>{0, 25, 50, 75, 100} : ticks;
}

} // namespace

// Runs in two passes that share out the labels: false draws those that fit the box, true the
// others. A label 20 wide on a tick at x = 5 starts at -5 and so belongs to the second pass.
void QuantitySliderBar::paintLabels(QPainter& p, bool overhanging) const
{
    const double w = width();
    const double h = height();
    if (w < 1 || h < 1)
        return;
    const double v = std::clamp(m_value, 0.0, 100.0);
    // The lower 18 px are kept for the labels; the band above holds the track and tick lines.
    const double band = std::max(1.0, h - 18);
    p.setFont(labelFont(font()));
    const QFontMetricsF fm(p.font());
    for (int t : scaleOf(m_options.ticks)) {
        const QString label = tickLabel(t);
        const double lw = fm.horizontalAdvance(label);
        const double lx = xOf(t) - lw / 2;
        if ((lx < 0 || lx + lw > w) != overhanging)
            continue;
        p.setPen(v >= t ? kActive : kLabel);
        // drawText takes the baseline, so the ascent is added to set the top of the text 2 px
        // below the band.
        p.drawText(QPointF(lx, band + 2 + fm.ascent()), label);
    }
}

void QuantitySliderBar::syncLabels()
{
    // The labels live in the outermost widget below the window that holds the slider (a dialog's own layer
    // over the window, or the window's content): above everything of that layer, under a panel opened over it.
    QWidget* host = this;
    while (host->parentWidget() && !host->parentWidget()->isWindow())
        host = host->parentWidget();
    // A slider placed directly in the window has no layer in between, so the window itself is the
    // host.
    if (host == this)
        host = window();
    if (!isVisible() || !host || host == this || width() < 1 || height() < 1) {
        if (m_labels)
            m_labels->hide();
        return;
    }
    // How far the labels reach past either end of the box.
    const QFontMetricsF fm(labelFont(font()));
    double reach = 0;
    for (int t : scaleOf(m_options.ticks)) {
        const double lw = fm.horizontalAdvance(tickLabel(t));
        // Takes the larger overhang of the two ends; labels that fit give negative numbers and
        // leave 0. A label 20 wide on a tick at x = 4 reaches 10 - 4 = 6 px out, which makes the
        // margin 7.
        reach = std::max({reach, lw / 2 - xOf(t), xOf(t) + lw / 2 - width()});
    }
    const int margin = int(std::ceil(reach)) + 1;
    const QPoint at = mapTo(host, QPoint(0, 0));
    QRect area(at.x() - margin, at.y(), width() + 2 * margin, height());
    // Never past what a scrolled page around the slider shows.
    for (QWidget* a = parentWidget(); a && a != host; a = a->parentWidget()) {
        // A scroll area shows its page through its viewport, so the viewport's rectangle is the
        // limit. Nested scroll areas each cut the area further.
        if (auto* scroller = qobject_cast<QAbstractScrollArea*>(a->parentWidget()); scroller && scroller->viewport() == a)
            area &= QRect(a->mapTo(host, QPoint(0, 0)), a->size());
        // Done on each sync so that new ancestors are covered; Qt keeps a repeated filter only
        // once per object.
        a->installEventFilter(this);
    }
    if (reach <= 0 || area.isEmpty()) {
        if (m_labels)
            m_labels->hide();
        return;
    }
    if (!m_labels || m_labels->parentWidget() != host) {
        delete m_labels.data();
        // Raised once: a panel opened later over the window stays above it.
        m_labels = new SliderTickLabels(this, host);
        m_labels->raise();
    }
    auto* labels = static_cast<SliderTickLabels*>(m_labels.data());
    // Worked out from the clipped area, not from the margin. With the slider at x = 30 and margin
    // 7 the area starts at 23 and the origin is 7; if a viewport starts at 28, the origin is 2.
    labels->origin = at - area.topLeft();
    labels->setGeometry(area);
    labels->show();
    labels->update();
}

void QuantitySliderBar::keyPressEvent(QKeyEvent* event)
{
    QWidget::keyPressEvent(event);
}

void QuantitySliderBar::paintEvent(QPaintEvent*)
{
    const double w = width();
    const double h = height();
    if (w < 1 || h < 1)
        return;
    syncBubble();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double v = std::clamp(m_value, 0.0, 100.0);
    const double band = std::max(1.0, h - 18);
    const double cy = band / 2;
    const double left = std::min(w / 2, kThumbInset);
    const double right = std::max(left, w - left);
    const double track = std::max(0.0, right - left);
    auto xOf = [&](double pct) { return left + pct / 100 * track; };
    QPainterPath bg;
    bg.addRoundedRect(QRectF(left, cy - 1.5, right - left, 3), 1.5, 1.5);
    p.fillPath(bg, kInactive);
    QPainterPath fill;
    // Ends at the thumb's centre, so it has no width at value 0.
    fill.addRoundedRect(QRectF(left, cy - 1.5, xOf(v) - left, 3), 1.5, 1.5);
    p.fillPath(fill, kActive);
    // Uses the given ticks only: without any, the default scale below still draws lines and
    // labels, but no diamonds appear.
    for (int t : m_options.ticks)
        drawDiamond(p, QPointF(xOf(t), cy), 3, 2, v >= t ? kActive : kInactive);
    // Drawn after the tick diamonds, so the thumb covers one that it rests on.
    drawDiamond(p, QPointF(xOf(v), cy), 4.5, 0, kActive);
    const QList<int> scale = scaleOf(m_options.ticks);
    const double bottom = band;
    for (int i = 0; i < scale.size(); ++i) {
        const int t = scale[i];
        p.setPen(QPen(v >= t ? kActive : kInactive, 1));
        p.drawLine(QPointF(xOf(t), bottom - 6), QPointF(xOf(t), bottom));
        if (i + 1 < scale.size()) {
            const int next = scale[i + 1];
            // Four short lines split each gap into five parts: between 0 and 25 they stand at 5,
            // 10, 15 and 20. Each takes the active colour as soon as the value reaches it.
            for (int j = 1; j <= 4; ++j) {
                const double minor = t + j * (next - t) / 5.0;
                p.setPen(QPen(v >= minor ? kActive : kInactive, 1));
                p.drawLine(QPointF(xOf(minor), bottom - 6), QPointF(xOf(minor), bottom - 3));
            }
        }
    }
    // Each label centred on its tick; one reaching past the box is drawn by the overlay, or cut off
    // at the edge when the slider stands alone.
    paintLabels(p, false);
    if (!m_labels || !m_labels->isVisible())
        paintLabels(p, true);
}

} // namespace morvi
