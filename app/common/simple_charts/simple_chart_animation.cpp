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
    scheduleNextFrame();
}

void SimpleChartAnimation::scheduleNextFrame()
{
    // The frames fall on one grid of the clock, so glides running together share their frames (and repaints);
    // frames that would draw the frame shown again are passed over, and the last comes at the end.
    const qint64 frameMs = 1000 / m_frameRate;
    const qint64 now = Clock::instance().nowMs();
    const qint64 end = m_startMs + m_durationMs;
    const double drawn = value();
    // The next grid frame after now, and at least half a frame after the start (whose frame is drawn at once).
    const qint64 firstAfterStart = (2 * m_startMs + 3 * frameMs - 1) / (2 * frameMs);
    qint64 at = std::max(now / frameMs + 1, firstAfterStart) * frameMs;
    // A frame less than half a frame before the end gives way to the end.
    const auto beforeEnd = [&](qint64 t) { return 2 * t <= 2 * end - frameMs; };
    while (beforeEnd(at) && m_frameTest && !m_frameTest(drawn, double(at - m_startMs) / double(m_durationMs)))
        at += frameMs;
    if (!beforeEnd(at))
        at = end;
    const qint64 delay = std::max<qint64>(0, at - now);
    if (dynamic_cast<SystemClock*>(&Clock::instance())) {
        m_frameTimer.start(int(std::min(delay, m_durationMs)));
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
    // A frame after which nothing the glide draws is new shows its end.
    const double t = value();
    if (t >= 1.0 || (m_frameTest && !m_frameTest(t, 1.0)))
        setValue(1.0);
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
