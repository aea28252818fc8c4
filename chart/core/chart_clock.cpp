/*
 * Hands out the current clock, either the installed one or a system clock built on first use, and
 * implements both kinds. The system clock passes its timers to QTimer, while the manual one keeps
 * them in a list and runs them only as advanceMicros moves its time.
 */
#include "core/chart_clock.h"

#include <algorithm>

#include <QDateTime>
#include <QTimer>

namespace qix {

ChartClock::~ChartClock() = default;

namespace {
ChartClock* g_installed = nullptr;
quint64 g_installs = 0;

SystemChartClock& systemClock()
{
    static SystemChartClock clock;
    return clock;
}
} // namespace

ChartClock& ChartClock::instance()
{
    return g_installed ? *g_installed : systemClock();
}

void ChartClock::setInstance(ChartClock* clock)
{
    g_installed = clock;
    ++g_installs;
}

quint64 ChartClock::installs()
{
    return g_installs;
}

qint64 SystemChartClock::epochMicros() const
{
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

void SystemChartClock::singleShot(qint64 delayMs, QObject* context, std::function<void()> fn)
{
    // Held to 0 through 86,400,000 ms, so the cast to int cannot overflow.
    const int ms = int(std::clamp<qint64>(delayMs, 0, 24LL * 3600 * 1000));
    if (context)
        QTimer::singleShot(ms, context, std::move(fn));
    else
        QTimer::singleShot(ms, std::move(fn));
}

ManualChartClock::ManualChartClock(qint64 epochMicros)
    : m_now(epochMicros)
{
}

void ManualChartClock::singleShot(qint64 delayMs, QObject* context, std::function<void()> fn)
{
    // hasContext is stored apart because a QPointer reads null once its object dies, just as for a
    // timer given no context.
    m_timers.push_back({m_now + std::max<qint64>(delayMs, 0) * 1000, m_seq++, context, context != nullptr, std::move(fn)});
}

void ManualChartClock::advanceMicros(qint64 us)
{
    const qint64 target = m_now + std::max<qint64>(us, 0);
    for (;;) {
        auto it = std::min_element(m_timers.begin(), m_timers.end(), [](const Timer& a, const Timer& b) {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        if (it == m_timers.end() || it->due > target)
            break;
        // Taken out before fn runs, since fn may add timers and so move the vector; the next
        // search finds those due by target too.
        Timer t = std::move(*it);
        m_timers.erase(it);
        // fn reads its due time as now, unless the clock already stood later.
        m_now = std::max(m_now, t.due);
        if (t.hasContext && !t.context)
            continue;
        t.fn();
    }
    m_now = target;
}

} // namespace qix
