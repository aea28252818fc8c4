/*
 * Draws a percentage bar whose fill moves in two legs, out past the target and back to it, while a
 * glow swells and fades. setValue() decides between a glide and a direct move; animateTo() sets
 * the three points of the glide (from, peak, target) and starts the controller. The controller
 * runs from 0 to 1 and requests a repaint as it goes, and both fillFraction() and paintEvent()
 * read its value, so position and glow stay in step. At rest the controller stands at 1 and the
 * fill is simply the target.
 */
#include "common/simple_charts/intelligence_animated_progress_bar.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "common/simple_charts/simple_chart_paint.h"

namespace morvi {

namespace {

constexpr double kOutShare = 0.78;

// Turns a percentage into a fraction: 42 gives 0.42, 130 gives 1. Non-finite input gives 0,
// matching the "0%" of percentText().
double targetProgress(double value)
{
    if (!std::isfinite(value))
        return 0.0;
    return std::clamp(value / 100.0, 0.0, 1.0);
}

} // namespace

IntelligenceAnimatedProgressBar::IntelligenceAnimatedProgressBar(QWidget* parent)
    : QWidget(parent)
    , m_controller(this, [this] { update(); })
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(std::ceil(m_barHeight)));
    m_controller.setFrameRate(kGlideFrameRate);
    // Starts at rest: with the value at 1, fillFraction() returns the target, 0 until a value is
    // set.
    m_controller.setValue(1.0);
}

void IntelligenceAnimatedProgressBar::setValue(double value)
{
    // NaN never equals itself, so two NaNs are compared separately; otherwise a repeated NaN would
    // not count as unchanged.
    if (m_value && (*m_value == value || (std::isnan(*m_value) && std::isnan(value))))
        return;
    // A first value of 0 shows "0%" just as no value does, so this flag is what gets its
    // description set.
    const bool first = !m_value;
    const QString before = percentText();
    m_value = value;
    if (first || percentText() != before) {
        setAccessibleDescription(percentText());
        animateTo(targetProgress(value));
        return;
    }
    // The shown percentage is the same: the fill moves to the value without a glide, repainted only when
    // its end moves by a pixel.
    const double target = targetProgress(value);
    // A running glide keeps its start and peak; its return leg simply ends at the new target.
    if (m_controller.isRunning()) {
        m_target = target;
        return;
    }
    // Read before the three points are overwritten, since fillFraction() depends on them.
    const int oldEnd = int(std::lround(std::clamp(fillFraction(), 0.0, 1.0) * width()));
    m_from = m_peak = m_target = target;
    if (int(std::lround(target * width())) != oldEnd)
        update();
}

void IntelligenceAnimatedProgressBar::setColor(QRgb color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void IntelligenceAnimatedProgressBar::setTrackColor(QRgb color)
{
    m_trackColor = color;
    update();
}

void IntelligenceAnimatedProgressBar::setBarHeight(double h)
{
    m_barHeight = h;
    setFixedHeight(int(std::ceil(h)));
    update();
}

void IntelligenceAnimatedProgressBar::setSemanticsLabel(const QString& label)
{
    if (accessibleName() != label)
        setAccessibleName(label);
}

QString IntelligenceAnimatedProgressBar::percentText() const
{
    const double v = m_value.value_or(0.0);
    if (!std::isfinite(v))
        return QStringLiteral("0%");
    return QString::number(std::llround(std::clamp(v, 0.0, 100.0))) + u'%';
}

QSize IntelligenceAnimatedProgressBar::sizeHint() const
{
    return QSize(120, int(std::ceil(m_barHeight)));
}

double IntelligenceAnimatedProgressBar::fillFraction() const
{
    const double t = m_controller.value();
    if (t >= 1.0)
        return m_target;
    // Each leg rescales its share of the time to 0..1: at 0.39 the first leg is half done (0.39 /
    // 0.78).
    if (t < kOutShare)
        return m_from + (m_peak - m_from) * easeOutCubic(t / kOutShare);
    return m_peak + (m_target - m_peak) * easeInOutCubic((t - kOutShare) / (1.0 - kOutShare));
}

void IntelligenceAnimatedProgressBar::animateTo(double target)
{
    // Taken before the controller is touched, so a glide that is interrupted goes on from where
    // the fill stands.
    const double current = std::clamp(fillFraction(), 0.0, 1.0);
    m_controller.stop();
    m_controller.setDurationMs(m_durationMs);
    const double delta = target - current;
    if (std::abs(delta) < 0.0001) {
        m_from = m_peak = m_target = target;
        m_controller.setValue(1.0);
        update();
        return;
    }
    const double direction = target >= current ? 1.0 : -1.0;
    // The overshoot grows with the distance within limits: a move of 0.2 gives 0.028, one of 0.5
    // would give 0.049 and is held at 0.045.
    const double overshoot = std::clamp(std::abs(delta) * 0.07 + 0.014, 0.014, 0.045);
    m_from = current;
    // Clamped, so a glide to 100% has no room to overshoot and just arrives.
    m_peak = std::clamp(target + direction * overshoot, 0.0, 1.0);
    m_target = target;
    m_controller.start();
    update();
}

void IntelligenceAnimatedProgressBar::paintEvent(QPaintEvent*)
{
    const double w = width();
    const double h = m_barHeight;
    if (w <= 0 || !(h > 0))
        return;
    // Zero at both ends of the glide and highest halfway, so the glow is at its faintest at rest.
    const double s = std::sin(m_controller.value() * std::numbers::pi);
    const QRectF bar(0, (height() - h) / 2, w, h);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (m_shapeRect != bar || m_shape.isEmpty()) {
        m_shape = QPainterPath();
        m_shape.addRoundedRect(bar, h / 2, h / 2);
        m_shapeRect = bar;
    }
    p.setClipPath(m_shape);
    p.fillRect(bar, QColor::fromRgba(m_trackColor));

    const double fillWidth = std::clamp(fillFraction(), 0.0, 1.0) * w;
    if (fillWidth > 0) {
        // The glow spills past the fill's end inside the bar.
        const double glow = 7;
        QLinearGradient halo(fillWidth, 0, fillWidth + glow, 0);
        halo.setColorAt(0, simple_chart::withOpacity(m_color, 0.25 + 0.35 * s));
        halo.setColorAt(1, simple_chart::withOpacity(m_color, 0));
        p.fillRect(QRectF(fillWidth, bar.top(), glow, h), halo);

        QLinearGradient fill(0, 0, fillWidth, 0);
        fill.setColorAt(0, simple_chart::withOpacity(m_color, 0.72));
        fill.setColorAt(1, QColor::fromRgba(m_color));
        p.fillRect(QRectF(0, bar.top(), fillWidth, h), fill);
        p.fillRect(QRectF(fillWidth - 10, bar.top(), 10, h), simple_chart::withOpacity(0xFFFFFFFF, 0.08 + 0.42 * s));
    }
}

} // namespace morvi
