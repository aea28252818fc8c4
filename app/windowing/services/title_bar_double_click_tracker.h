#pragma once

#include <optional>

#include <QPointF>
#include <QtGlobal>

namespace morvi {

// Tells a double click on a title bar from two separate presses.
class TitleBarDoubleClickTracker
{
public:
    static constexpr qint64 kMaxIntervalMs = 420;
    static constexpr double kMaxDistance = 8;

    // primaryPressed: the primary button is among the pressed ones; ignore: the press
    // hit a button or another interactive part of the bar.
    bool isDoubleClick(bool primaryPressed, bool ignore, QPointF position);
    void reset();

private:
    std::optional<qint64> m_lastTimeMs;
    std::optional<QPointF> m_lastPosition;
};

} // namespace morvi
