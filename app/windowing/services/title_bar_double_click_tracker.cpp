/*
 * Compares each accepted press with the stored time and position of the one before it; a press
 * that does not qualify clears both.
 */
#include "windowing/services/title_bar_double_click_tracker.h"

#include <QLineF>

#include "global/clock.h"

namespace morvi {

bool TitleBarDoubleClickTracker::isDoubleClick(bool primaryPressed, bool ignore, QPointF position)
{
    if (!primaryPressed || ignore) {
        reset();
        return false;
    }
    const qint64 now = Clock::instance().nowMs();
    const auto lastTime = m_lastTimeMs;
    const auto lastPos = m_lastPosition;
    m_lastTimeMs = now;
    m_lastPosition = position;
    if (lastTime && lastPos && now - *lastTime <= kMaxIntervalMs && QLineF(*lastPos, position).length() <= kMaxDistance) {
        // Forgetting the pair keeps a third press from matching the second: presses at 0, 200 and
        // 400 ms on one spot give false, true, false.
        reset();
        return true;
    }
    return false;
}

void TitleBarDoubleClickTracker::reset()
{
    m_lastTimeMs.reset();
    m_lastPosition.reset();
}

} // namespace morvi
