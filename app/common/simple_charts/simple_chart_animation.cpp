#include "common/simple_charts/simple_chart_animation.h"

#include <algorithm>
#include <cmath>

namespace morvi {

SimpleChartAnimation::SimpleChartAnimation(QObject* context, std::function<void()> onTick)
    : m_context(context)
    , m_onTick(std::move(onTick))
{
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_frameTimer, &QTimer::timeout, [this] { tick(); });
}

void SimpleChartAnimation::start()
{
    m_timer.cancel();
    m_frameTimer.stop();
    m_startMs = Clock::instance().nowMs();
    m_value = 0.0;
    if (m_durationMs <= 0) {
        m_value = 1.0;
        m_running = false;
        if (m_onTick)
            m_onTick();
        return;
    }
    m_running = true;
    m_frames = std::max<qint64>(1, std::llround(double(m_durationMs) * m_frameRate / 1000.0));
    scheduleNextFrame();
}

qint64 SimpleChartAnimation::frameAt(qint64 k) const
{
    return (k * m_durationMs + m_frames - 1) / m_frames;
}

void SimpleChartAnimation::scheduleNextFrame()
{
    // The frames keep their times from the start; those that would draw the frame shown again are passed over.
    const qint64 elapsed = std::max<qint64>(0, Clock::instance().nowMs() - m_startMs);
    const double drawn = value();
    qint64 k = std::min(elapsed * m_frames / m_durationMs + 1, m_frames);
    while (k < m_frames && frameAt(k) <= elapsed)
        ++k;
    while (k < m_frames && m_frameTest && !m_frameTest(drawn, double(frameAt(k)) / double(m_durationMs)))
        ++k;
    const qint64 delay = std::max<qint64>(0, frameAt(k) - elapsed);
    if (dynamic_cast<SystemClock*>(&Clock::instance())) {
        m_frameTimer.start(int(std::clamp<qint64>(delay, 0, m_durationMs)));
        return;
    }
    m_timer = Clock::singleShot(delay, m_context, [this] { tick(); });
}

void SimpleChartAnimation::stop()
{
    if (m_running)
        m_value = value();
    m_running = false;
    m_timer.cancel();
    m_frameTimer.stop();
}

void SimpleChartAnimation::setValue(double v)
{
    m_timer.cancel();
    m_frameTimer.stop();
    m_running = false;
    m_value = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 1.0;
}

double SimpleChartAnimation::value() const
{
    if (!m_running)
        return m_value;
    const double t = double(Clock::instance().nowMs() - m_startMs) / double(m_durationMs);
    return std::clamp(t, 0.0, 1.0);
}

void SimpleChartAnimation::tick()
{
    if (value() >= 1.0) {
        m_running = false;
        m_value = 1.0;
        m_timer.cancel();
        m_frameTimer.stop();
    }
    if (m_onTick)
        m_onTick();
    if (m_running)
        scheduleNextFrame();
}

double easeOutCubic(double t)
{
    const double u = 1.0 - t;
    return 1.0 - u * u * u;
}

double easeInOutCubic(double t)
{
    if (t < 0.5)
        return 4.0 * t * t * t;
    const double u = -2.0 * t + 2.0;
    return 1.0 - u * u * u / 2.0;
}

} // namespace morvi
