#pragma once

#include <functional>
#include <vector>

#include <QObject>
#include <QPointer>

namespace qix {

// Time source of the chart library: wall-clock microseconds and one-shot callbacks.
// Production uses the system clock and QTimer; tests install a ManualChartClock.
class ChartClock
{
public:
    virtual ~ChartClock();

    virtual qint64 epochMicros() const = 0;
    qint64 epochMillis() const { return epochMicros() / 1000; }
    // Runs fn once after delayMs; skipped when context is destroyed first.
    virtual void singleShot(qint64 delayMs, QObject* context, std::function<void()> fn) = 0;

    static ChartClock& instance();
    // Installs a clock (not owned); nullptr restores the system clock.
    static void setInstance(ChartClock* clock);
    // Counts the installs: what waits for a timer of one clock can tell that another took its place.
    static quint64 installs();
};

class SystemChartClock final : public ChartClock
{
public:
    qint64 epochMicros() const override;
    void singleShot(qint64 delayMs, QObject* context, std::function<void()> fn) override;
};

// Deterministic clock: time moves only through advanceMs / advanceMicros.
class ManualChartClock final : public ChartClock
{
public:
    explicit ManualChartClock(qint64 epochMicros = 1'700'000'000'000'000LL);

    qint64 epochMicros() const override { return m_now; }
    void singleShot(qint64 delayMs, QObject* context, std::function<void()> fn) override;

    void setEpochMicros(qint64 us) { m_now = us; }
    void advanceMicros(qint64 us);
    void advanceMs(qint64 ms) { advanceMicros(ms * 1000); }
    int pendingCount() const { return int(m_timers.size()); }

private:
    struct Timer
    {
        qint64 due;
        quint64 seq;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> fn;
    };
    qint64 m_now;
    quint64 m_seq = 0;
    std::vector<Timer> m_timers;
};

} // namespace qix
