/*
 * Provides time, timers and after-frame callbacks through one replaceable clock, either the real
 * one built on QTimer or a manual one that moves only when told. Clock::instance picks the
 * installed clock or falls back to the system clock. Each schedule call creates a TimerState
 * shared by the handle and the pending timer, so cancelling through any copy of the handle is seen
 * by both. The manual clock keeps its timers in a plain vector and fires them from advance.
 */
#include "global/clock.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>

namespace morvi {

// cancelled is set by the handle and finished by the clock when a one-shot fires; isActive needs
// both to be false. A periodic timer never sets finished.
struct TimerState
{
    bool cancelled = false;
    bool finished = false;
    QPointer<QTimer> timer;  // system clock only
};

void TimerHandle::cancel()
{
    if (!m_state || m_state->cancelled)
        return;
    m_state->cancelled = true;
    if (m_state->timer) {
        m_state->timer->stop();
        m_state->timer->deleteLater();
    }
}

bool TimerHandle::isActive() const
{
    return m_state && !m_state->cancelled && !m_state->finished;
}

Clock::~Clock() = default;

namespace {
Clock* g_installed = nullptr;

SystemClock& systemClock()
{
    static SystemClock clock;
    return clock;
}

// Starts counting on first use, which the SystemClock constructor forces, so nowMs is measured
// from that construction.
QElapsedTimer& monotonic()
{
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t;
}
} // namespace

Clock& Clock::instance()
{
    return g_installed ? *g_installed : systemClock();
}

void Clock::setInstance(Clock* clock)
{
    g_installed = clock;
}

SystemClock::SystemClock()
{
    monotonic();
}

qint64 SystemClock::nowMs() const
{
    return monotonic().elapsed();
}

qint64 SystemClock::epochMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

qint64 SystemClock::epochUs() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TimerHandle SystemClock::schedule(qint64 delayMs, qint64 periodMs, QObject* context, std::function<void()> fn)
{
    auto state = std::make_shared<TimerState>();
    auto* timer = new QTimer(context);
    timer->setTimerType(Qt::PreciseTimer);
    state->timer = timer;
    const bool repeat = periodMs > 0;
    // Single-shot even for periodic timers, since the first delay may differ from the period; the
    // timeout handler re-arms it with periodMs.
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, state, repeat, periodMs, fn = std::move(fn)]() {
        if (state->cancelled)
            return;
        // Re-arming or finishing comes before fn, so a callback that cancels its own handle stops
        // the next round, and isActive is already false inside a one-shot callback.
        if (repeat) {
            timer->start(int(std::clamp<qint64>(periodMs, 0, INT_MAX)));
        } else {
            state->finished = true;
            timer->deleteLater();
        }
        fn();
    });
    // QTimer takes an int here, so negative delays become 0 and delays above INT_MAX ms, about
    // 24.8 days, are cut to that.
    timer->start(int(std::clamp<qint64>(delayMs, 0, INT_MAX)));
    return TimerHandle(state);
}

void SystemClock::afterFrame(std::function<void()> fn)
{
    if (m_frameDrawn) {
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(fn));
        return;
    }
    m_frameCallbacks.push_back(std::move(fn));
}

void SystemClock::frameDrawn()
{
    // Raised before the callbacks run, so an afterFrame call made from one of them goes to the
    // event loop instead of the drained list.
    m_frameDrawn = true;
    auto callbacks = std::move(m_frameCallbacks);
    m_frameCallbacks.clear();
    for (auto& f : callbacks)
        f();
}

quint32 SystemClock::randomU32()
{
    return QRandomGenerator::global()->generate();
}

ManualClock::ManualClock(qint64 epochMs, quint32 seed)
    : m_epochBase(epochMs)
    , m_rng(seed)
{
}

// Uninstalls itself so that instance() does not return a dangling pointer.
ManualClock::~ManualClock()
{
    if (g_installed == this)
        g_installed = nullptr;
}

TimerHandle ManualClock::schedule(qint64 delayMs, qint64 periodMs, QObject* context, std::function<void()> fn)
{
    auto state = std::make_shared<TimerState>();
    Entry e;
    e.state = state;
    e.due = m_now + std::max<qint64>(0, delayMs);
    e.period = std::max<qint64>(0, periodMs);
    e.seq = m_seq++;
    e.context = context;
    // Recorded apart because a null QPointer alone cannot tell a timer without a context from one
    // whose context was destroyed.
    e.hasContext = context != nullptr;
    e.fn = std::move(fn);
    m_entries.push_back(std::move(e));
    return TimerHandle(state);
}

void ManualClock::afterFrame(std::function<void()> fn)
{
    m_frame.push_back(std::move(fn));
}

// Jumps from one due time to the next. With a 100 ms periodic timer set at 0, advance(250) fires
// at 100 and 200, then leaves the time at 250 and the timer due at 300. Timers added by a callback
// also fire if due by the target.
void ManualClock::advance(qint64 ms)
{
    const qint64 target = m_now + std::max<qint64>(0, ms);
    for (;;) {
        std::erase_if(m_entries, [](const Entry& e) {
            return e.state->cancelled || (e.hasContext && !e.context);
        });
        auto it = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        });
        if (it == m_entries.end() || it->due > target)
            break;
        m_now = it->due;
        // Function and state are copied out because fn may schedule timers, and growing the vector
        // invalidates the iterator. The entry is updated or erased before the call for the same
        // reason.
        std::function<void()> fn = it->fn;
        auto state = it->state;
        if (it->period > 0) {
            it->due += it->period;
            // A fresh number puts the repeat behind timers already waiting for the same due time.
            it->seq = m_seq++;
        } else {
            state->finished = true;
            m_entries.erase(it);
        }
        fn();
    }
    m_now = target;
}

void ManualClock::runFrame()
{
    // Callbacks queued while these run wait for the next runFrame.
    auto callbacks = std::move(m_frame);
    m_frame.clear();
    for (auto& f : callbacks)
        f();
}

std::size_t ManualClock::pendingTimers() const
{
    return std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) {
        return !e.state->cancelled && !(e.hasContext && !e.context);
    });
}

} // namespace morvi
