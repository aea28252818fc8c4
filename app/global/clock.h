#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include <QObject>
#include <QPointer>

namespace morvi {

struct TimerState;

// Handle to a scheduled callback. Copies share the timer; destruction does not cancel.
class TimerHandle
{
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<TimerState> s)
        : m_state(std::move(s))
    {
    }
    void cancel();
    bool isActive() const;

private:
    std::shared_ptr<TimerState> m_state;
};

// Cancels its timer when it goes out of scope or is reassigned.
class ScopedTimer
{
public:
    ScopedTimer() = default;
    ScopedTimer(TimerHandle h)
        : m_handle(std::move(h))
    {
    }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
    ScopedTimer& operator=(TimerHandle h)
    {
        m_handle.cancel();
        m_handle = std::move(h);
        return *this;
    }
    ~ScopedTimer() { m_handle.cancel(); }
    void cancel() { m_handle.cancel(); }
    bool isActive() const { return m_handle.isActive(); }

private:
    TimerHandle m_handle;
};

// The one source of time, timers, frame callbacks and randomness.
// Production uses the system clock and QTimer; tests install a ManualClock.
class Clock
{
public:
    virtual ~Clock();

    virtual qint64 nowMs() const = 0;  // monotonic
    virtual qint64 epochMs() const = 0;
    virtual qint64 epochUs() const = 0;
    // periodMs == 0: one shot. The callback is skipped once `context` (when given) is destroyed.
    virtual TimerHandle schedule(qint64 delayMs, qint64 periodMs, QObject* context, std::function<void()> fn) = 0;
    // Runs fn after the next frame has been drawn.
    virtual void afterFrame(std::function<void()> fn) = 0;
    virtual quint32 randomU32() = 0;
    double randomUnit() { return randomU32() / 4294967296.0; }

    static Clock& instance();
    // Installs a clock (tests); nullptr restores the system clock. Not owned.
    static void setInstance(Clock* clock);

    static TimerHandle singleShot(qint64 delayMs, QObject* context, std::function<void()> fn)
    {
        return instance().schedule(delayMs, 0, context, std::move(fn));
    }
    static TimerHandle periodic(qint64 periodMs, QObject* context, std::function<void()> fn)
    {
        return instance().schedule(periodMs, periodMs, context, std::move(fn));
    }
};

class SystemClock final : public Clock
{
public:
    SystemClock();
    qint64 nowMs() const override;
    qint64 epochMs() const override;
    qint64 epochUs() const override;
    TimerHandle schedule(qint64 delayMs, qint64 periodMs, QObject* context, std::function<void()> fn) override;
    void afterFrame(std::function<void()> fn) override;
    quint32 randomU32() override;

    // Called by the main window once its first frame is shown. Later afterFrame() callbacks run
    // at the next turn of the event loop, when the window draws again.
    void frameDrawn();

private:
    std::vector<std::function<void()>> m_frameCallbacks;
    bool m_frameDrawn = false;
};

// Deterministic clock for tests: time moves only through advance().
class ManualClock final : public Clock
{
public:
    explicit ManualClock(qint64 epochMs = 1'700'000'000'000, quint32 seed = 42);
    ~ManualClock() override;

    qint64 nowMs() const override { return m_now; }
    qint64 epochMs() const override { return m_epochBase + m_now; }
    qint64 epochUs() const override { return (m_epochBase + m_now) * 1000 + m_extraUs; }
    TimerHandle schedule(qint64 delayMs, qint64 periodMs, QObject* context, std::function<void()> fn) override;
    void afterFrame(std::function<void()> fn) override;
    quint32 randomU32() override { return m_rng(); }

    // Moves time forward, firing due timers in due order (ties in scheduling order).
    void advance(qint64 ms);
    // Fires the timers due now without moving time.
    void advance0() { advance(0); }
    void setEpochMs(qint64 epochMs) { m_epochBase = epochMs - m_now; }
    void addMicros(qint64 us) { m_extraUs = us; }
    // Runs the queued after-frame callbacks.
    void runFrame();
    std::size_t pendingTimers() const;

private:
    struct Entry
    {
        std::shared_ptr<TimerState> state;
        qint64 due = 0;
        qint64 period = 0;
        quint64 seq = 0;
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void()> fn;
    };
    qint64 m_now = 0;
    qint64 m_epochBase;
    qint64 m_extraUs = 0;
    quint64 m_seq = 0;
    std::vector<Entry> m_entries;
    std::vector<std::function<void()>> m_frame;
    std::mt19937 m_rng;
};

// co_await sleepFor(ms): resumes after ms on the installed clock.
struct SleepAwaiter
{
    qint64 ms;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const
    {
        Clock::instance().schedule(ms, 0, nullptr, [h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

inline SleepAwaiter sleepFor(qint64 ms)
{
    return SleepAwaiter{ms};
}

} // namespace morvi
