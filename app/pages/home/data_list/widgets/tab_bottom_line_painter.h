#pragma once

#include <QPainter>
#include <QRectF>

namespace morvi {

// The line under the home tab bar, open under the active tab.
class TabBottomLinePainter
{
public:
    static constexpr QRgb kLineColor = 0xFF303030;
    // The filled parts of a line `box` wide: before and after the active tab (clamped to the box).
    static QList<QRectF> segments(const QRectF& box, double activeLeft, double activeWidth);
    static void paint(QPainter& p, const QRectF& box, double activeLeft, double activeWidth);
};

} // namespace morvi
