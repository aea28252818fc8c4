#include "common/widgets/quantity_slider.h"

#include <algorithm>
#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace morvi {

namespace {

const QColor kActive = QColor::fromRgba(0xFFFF5714);
const QColor kInactive = QColor::fromRgba(0xFF4B4C4E);
const QColor kLabel = QColor::fromRgba(0xFF808080);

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
    setMinimumHeight(44);
}

void QuantitySliderBar::setValue(double value)
{
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void QuantitySliderBar::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
}

std::optional<int> QuantitySliderBar::percentAt(double x, double width)
{
    if (!std::isfinite(width) || width < 1)
        return std::nullopt;
    const double track = std::max(1.0, width - 2 * kThumbInset);
    const double pos = std::clamp(x - kThumbInset, 0.0, track);
    return int(std::round(pos / track * 100));
}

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
    return QString::number(int(std::round(v))) + (m_options.suffix.isEmpty() ? QStringLiteral("%") : m_options.suffix);
}

QString QuantitySliderBar::tickLabel(int tick) const
{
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
    if (onStart)
        onStart();
    report(event->position().x());
}

void QuantitySliderBar::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressed)
        report(event->position().x());
}

void QuantitySliderBar::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    m_pressed = false;
    if (onEnd)
        onEnd();
}

void QuantitySliderBar::enterEvent(QEnterEvent*)
{
    m_hovering = true;
    update();
}

void QuantitySliderBar::leaveEvent(QEvent*)
{
    m_hovering = false;
    update();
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
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double v = std::clamp(m_value, 0.0, 100.0);
    // The bubble sits above the band inside this widget: the band starts below it.
    const double top = 14;
    const double band = std::max(1.0, h - top - 18);
    const double cy = top + band / 2;
    const double left = std::min(w / 2, kThumbInset);
    const double right = std::max(left, w - left);
    const double track = std::max(0.0, right - left);
    auto xOf = [&](double pct) { return left + pct / 100 * track; };
    QPainterPath bg;
    bg.addRoundedRect(QRectF(left, cy - 1.5, right - left, 3), 1.5, 1.5);
    p.fillPath(bg, kInactive);
    QPainterPath fill;
    fill.addRoundedRect(QRectF(left, cy - 1.5, xOf(v) - left, 3), 1.5, 1.5);
    p.fillPath(fill, kActive);
    for (int t : m_options.ticks)
        drawDiamond(p, QPointF(xOf(t), cy), 3, 2, v >= t ? kActive : kInactive);
    drawDiamond(p, QPointF(xOf(v), cy), 4.5, 0, kActive);
    const QList<int> scale = m_options.ticks.isEmpty() ? QList<int>{0, 25, 50, 75, 100} : m_options.ticks;
    QFont font = p.font();
    font.setPixelSize(9);
    p.setFont(font);
    const double bottom = top + band;
    for (int i = 0; i < scale.size(); ++i) {
        const int t = scale[i];
        p.setPen(QPen(v >= t ? kActive : kInactive, 1));
        p.drawLine(QPointF(xOf(t), bottom - 6), QPointF(xOf(t), bottom));
        const QString label = tickLabel(t);
        const double lw = p.fontMetrics().horizontalAdvance(label);
        p.setPen(v >= t ? kActive : kLabel);
        p.drawText(QPointF(std::clamp(xOf(t) - lw / 2, 0.0, std::max(0.0, w - lw)), bottom + 2 + p.fontMetrics().ascent()), label);
        if (i + 1 < scale.size()) {
            const int next = scale[i + 1];
            for (int j = 1; j <= 4; ++j) {
                const double minor = t + j * (next - t) / 5.0;
                p.setPen(QPen(v >= minor ? kActive : kInactive, 1));
                p.drawLine(QPointF(xOf(minor), bottom - 6), QPointF(xOf(minor), bottom - 3));
            }
        }
    }
    if (bubbleVisible()) {
        QFont bf = font;
        bf.setPixelSize(10);
        p.setFont(bf);
        const QString text = bubbleText();
        const double tw = p.fontMetrics().horizontalAdvance(text) + 12;
        const double th = p.fontMetrics().height() + 2;
        // From the left edge at 0 % to the right edge at 100 %, 13 px above the band's box.
        const double x = (w - tw) * v / 100;
        const double y = top - 13;
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(x, y, tw, th), 2, 2);
        QColor c = kActive;
        c.setAlphaF(0.85);
        p.fillPath(bubble, c);
        p.setPen(Qt::white);
        p.drawText(QRectF(x, y, tw, th), Qt::AlignCenter, text);
    }
}

} // namespace morvi
