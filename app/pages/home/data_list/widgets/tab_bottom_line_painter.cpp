/*
 * Computes and fills the parts of a line left and right of the active tab.
 */
#include "pages/home/data_list/widgets/tab_bottom_line_painter.h"

#include <algorithm>

namespace morvi {

QList<QRectF> TabBottomLinePainter::segments(const QRectF& box, double activeLeft, double activeWidth)
{
    const double w = box.width();
    // Offsets count from the box's left edge. In a box 300 wide, a tab at -20 with width 80 clamps
    // to 0 and 60, leaving one piece from 60 to 300.
    const double left = std::clamp(activeLeft, 0.0, w);
    const double right = std::clamp(activeLeft + activeWidth, 0.0, w);
    QList<QRectF> out;
    if (left > 0)
        out.append(QRectF(box.left(), box.top(), left, box.height()));
    if (right < w)
        out.append(QRectF(box.left() + right, box.top(), w - right, box.height()));
    return out;
}

void TabBottomLinePainter::paint(QPainter& p, const QRectF& box, double activeLeft, double activeWidth)
{
    for (const QRectF& r : segments(box, activeLeft, activeWidth))
        p.fillRect(r, QColor::fromRgba(kLineColor));
}

} // namespace morvi
