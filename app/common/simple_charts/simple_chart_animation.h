#pragma once

#include <functional>

#include <QObject>

#include "global/clock.h"

namespace morvi {

// An animation controller running 0 -> 1 over a duration, read from the shared clock and ticking
// on its timers, so a manual clock drives it in tests.
class SimpleChartAnimation final
{
public:
    explicit SimpleChartAnimation(QObject* context, std::function<void()> onTick);

    void setDurationMs(qint64 ms) { m_durationMs = ms; }
    qint64 durationMs() const { return m_durationMs; }
    // Runs from 0 to 1 from now.
    void start();
    // Stops where it is.
    void stop();
    // Puts the controller at a value (0..1) without running.
    void setValue(double v);
    // The controller's value now.
    double value() const;
    bool isRunning() const { return m_running; }

private:
    void tick();

    QObject* m_context;
    std::function<void()> m_onTick;
    qint64 m_durationMs = 0;
    qint64 m_startMs = 0;
    double m_value = 1.0;
    bool m_running = false;
    ScopedTimer m_timer;
};

double easeOutCubic(double t);
double easeInOutCubic(double t);

} // namespace morvi
