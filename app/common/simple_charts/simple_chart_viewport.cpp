/*
 * Turns values into vertical positions and fractions of the data into indices. SimpleChartRange
 * gives the value axis, with toY and valueAt as inverses, and SimpleChartViewport gives the part
 * of the data in view. Zooming and panning return a new viewport and change nothing in place;
 * rangeFor then turns it into the points to show.
 */
#include "common/simple_charts/simple_chart_viewport.h"

#include <algorithm>
#include <cmath>

namespace morvi {

bool SimpleCandle::isFinite() const
{
    return std::isfinite(open) && std::isfinite(high) && std::isfinite(low) && std::isfinite(close);
}

SimpleChartRange SimpleChartRange::fromBounds(double a, double b, double paddingRatio)
{
    if (!std::isfinite(a))
        a = b;
    if (!std::isfinite(b))
        b = a;
    // Still non-finite here means that both bounds were, since each has already tried the other.
    if (!std::isfinite(a))
        a = b = 0.0;
    if (!std::isfinite(paddingRatio) || paddingRatio < 0)
        paddingRatio = 0;
    const double low = std::min(a, b);
    const double high = std::max(a, b);
    const double minimumPad = std::max(std::max(std::abs(low), std::abs(high)) * 0.0001, 1e-12);
    // Bounds 100 and 110 with ratio 0.1 give a pad of 1, so 99 to 111; equal bounds of 100 fall
    // back to the minimum, 0.01.
    const double pad = std::max((high - low) * paddingRatio, minimumPad);
    return {low - pad, high + pad};
}

std::optional<SimpleChartRange> SimpleChartRange::ofFinite(std::span<const double> values)
{
    std::optional<SimpleChartRange> out;
    for (double v : values) {
        if (!std::isfinite(v))
            continue;
        if (!out)
            out = SimpleChartRange{v, v};
        else {
            out->min = std::min(out->min, v);
            out->max = std::max(out->max, v);
        }
    }
    return out;
}

double SimpleChartRange::toY(double value, double top, double bottom) const
{
    const double s = span();
    // Written as !(s > 0) so that a NaN span is caught too.
    if (!(s > 0) || !std::isfinite(s))
        return (top + bottom) / 2;
    return bottom - (value - min) / s * (bottom - top);
}

double SimpleChartRange::valueAt(double y, double top, double bottom) const
{
    const double h = bottom - top;
    if (!(h > 0))
        return (min + max) / 2;
    return max - (y - top) / h * span();
}

SimpleChartVisibleRange SimpleChartViewport::rangeFor(int count) const
{
    if (count < 1)
        return {0, -1};
    if (count == 1)
        return {0, 0};
    const double last = count - 1;
    // Rounds outwards to include points partly in view: with 101 points, 0.255 to 0.503 gives 25
    // to 51.
    const int s = std::clamp(int(std::floor(start * last)), 0, count - 1);
    const int e = std::clamp(int(std::ceil(end * last)), s, count - 1);
    return {s, e};
}

SimpleChartViewport SimpleChartViewport::zoom(int count, double anchor, double factor, int minVisiblePoints) const
{
    if (count <= 1)
        return full();
    if (!std::isfinite(factor) || factor <= 0)
        return *this;
    if (!std::isfinite(anchor))
        anchor = 0.5;
    const int minPoints = std::clamp(minVisiblePoints, 2, count);
    const double span = std::clamp(factor * (end - start), double(minPoints - 1) / double(count - 1), 1.0);
    const double a = std::clamp(anchor, 0.0, 1.0);
    const double position = start + (end - start) * a;
    // Keeps the data under the anchor in place unless an edge stops it: the full view at anchor
    // 0.25 and factor 0.5 becomes 0.125 to 0.625, with 0.25 still a quarter across.
    const double newStart = std::clamp(position - a * span, 0.0, std::max(0.0, 1.0 - span));
    return {newStart, newStart + span};
}

SimpleChartViewport SimpleChartViewport::pan(double delta) const
{
    if (start <= 0.000001 && end >= 0.999999)
        return *this;
    if (delta == 0 || !std::isfinite(delta))
        return *this;
    const double span = end - start;
    // The span is kept at the edges: 0.6 to 0.9 moved by 0.3 stops at 0.7 to 1.0.
    const double newStart = std::clamp(start + delta, 0.0, 1.0 - span);
    return {newStart, newStart + span};
}

} // namespace morvi
