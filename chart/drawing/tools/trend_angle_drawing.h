#pragma once

#include "drawing/tools/point_drawing.h"

namespace qix::drawing {

// A trend line labelled with its angle on screen, measured at its first point.
class TrendAngleObject : public TwoPointDrawing
{
public:
    TrendAngleObject(double index, double price, MapperPtr mapper = nullptr);

    // Counter-clockwise from the rightward horizontal, in radians, for screen points a and b.
    static double screenAngle(QPointF a, QPointF b);
    static QString angleLabel(double theta);

    void paint(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    void paintSelection(QPainter& canvas, const DrawingPointMapping& toScreen) override;
    bool hitTest(double index, double price) const override;
    DrawingObjectPtr copyWith(double endIndex, double endPrice, double startIndex, double startPrice) const override;

protected:
    // The references, the arc and the label around the first point.
    double showReach() const override { return 120; }
};

} // namespace qix::drawing
