#pragma once

#include <algorithm>
#include <functional>

#include <QObject>
#include <QTimer>

#include "global/clock.h"

namespace morvi {

// An animation controller running 0 -> 1 over a duration, read from the shared clock and ticking
// on its timers, so a manual clock drives it in tests.
class SimpleChartAnimation final
{
public:
    explicit SimpleChartAnimation(QObject* context, std::function<void()> onTick);

    // Tells whether a frame at value `next` draws anything other than the frame drawn at `drawn`. With one set,
    // the controller wakes only for frames that draw something new, and at the end; a frame after which nothing
    // new comes shows the end at once.
    using FrameTest = std::function<bool(double drawn, double next)>;
    void setFrameTest(FrameTest test) { m_frameTest = std::move(test); }

    void setDurationMs(qint64 ms) { m_durationMs = ms; }
    // Frames a second while running (the display's 60 unless set); the last frame of a glide comes at its end.
    void setFrameRate(int perSecond) { m_frameRate = std::clamp(perSecond, 1, 1000); }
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
    void scheduleNextFrame();

    QObject* m_context;
    std::function<void()> m_onTick;
    FrameTest m_frameTest;
    qint64 m_durationMs = 0;
    int m_frameRate = 60;
    qint64 m_startMs = 0;
    double m_value = 1.0;
    bool m_running = false;
    ScopedTimer m_timer;
    // On the system clock the frames of a glide wake one timer, started again for each frame.
    QTimer m_frameTimer;
};

// Frames a second of the dashboard's small glides (bars a few pixels tall, rows of a profile): a third of the
// display's rate still reads as a glide, and every frame wakes the whole window.
inline constexpr int kGlideFrameRate = 20;

double easeOutCubic(double t);
double easeInOutCubic(double t);

} // namespace morvi
