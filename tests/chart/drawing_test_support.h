#pragma once

#include <cmath>

#include "chart_render.h"
#include "drawing/tools/tool_geometry.h"

namespace qix::test {

// A laid-out chart for the drawings: 90 bars of 8 px from bar 0, prices scaled by `scale`.
struct DrawingRig
{
    ChartRig rig;

    explicit DrawingRig(double scale = 1, int bars = 90)
    {
        rig.candles = makeCandles(bars);
        for (auto& c : rig.candles) {
            c.open *= scale;
            c.high *= scale;
            c.low *= scale;
            c.close *= scale;
        }
        rig.layout();
    }

    drawing::MapperPtr mapper() const { return rig.mapper; }
    // The chart's handle search tolerance: 5 % of the visible span.
    double priceTolerance() const
    {
        const auto b = rig.mapper->getVisiblePriceBounds();
        return b.max - b.min == 0 ? 0.1 : std::abs(b.max - b.min) * 0.05;
    }
    QPointF screen(double index, double price) const { return rig.mapper->dataToScreen(index, price); }
    // The data point under a screen position.
    drawing::DataPoint at(QPointF p) const
    {
        const QPointF d = rig.mapper->localToData(p);
        return {d.x(), d.y()};
    }
    double priceAtY(double y) const { return rig.mapper->screenYToPrice(y); }
    double midPrice() const
    {
        const auto b = rig.mapper->getVisiblePriceBounds();
        return (b.max + b.min) / 2;
    }
};

} // namespace qix::test
