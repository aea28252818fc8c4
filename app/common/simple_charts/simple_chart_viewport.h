#pragma once

#include <optional>
#include <span>

#include <QList>
#include <QRgb>
#include <QString>

namespace morvi {

// Input records of the light charts: plain values, built by a panel for one frame.

struct SimpleCandle
{
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    std::optional<qint64> timestamp;  // open time, epoch ms

    // A candle with a non-finite price is not drawn and does not count for the range.
    bool isFinite() const;
    bool operator==(const SimpleCandle&) const = default;
};

struct SimplePriceZone
{
    double lower = 0;
    double upper = 0;
    QRgb fillColor = 0;
    QRgb lineColor = 0;
    QString label;
    bool operator==(const SimplePriceZone&) const = default;
};

struct SimpleChartMarker
{
    int index = 0;  // in the chart's full candle list
    double price = 0;
    QRgb color = 0;
    bool pointsDown = false;
    bool operator==(const SimpleChartMarker&) const = default;
};

struct SimpleLineSeries
{
    QList<double> values;  // a non-finite value leaves a gap
    QRgb color = 0xFFFFFFFF;
    double strokeWidth = 1.4;
    QString label;
    bool operator==(const SimpleLineSeries&) const = default;
};

struct SimplePlotBand
{
    double start = 0;  // fractions of the whole series
    double end = 0;
    double top = 0.0;  // fractions of the plot height from its top
    double bottom = 1.0;
    QRgb color = 0;
    bool operator==(const SimplePlotBand&) const = default;
};

// Vertical value range: max maps to the plot's top edge, min to its bottom edge.
struct SimpleChartRange
{
    double min = 0;
    double max = 0;

    // Contains both bounds with (high - low) * paddingRatio of room on each side, and at least
    // one ten-thousandth of the larger magnitude (never less than 1e-12), so the span is never 0.
    // A non-finite bound is ignored; with none finite the range is -1e-12 .. 1e-12.
    static SimpleChartRange fromBounds(double a, double b, double paddingRatio);
    // The range over the finite values; nullopt when there is none.
    static std::optional<SimpleChartRange> ofFinite(std::span<const double> values);

    double span() const { return max - min; }
    // y of a value in a plot from top to bottom; the middle when the span is not positive.
    double toY(double value, double top, double bottom) const;
    // The value at y (inverse of toY); the middle value when the plot has no height.
    double valueAt(double y, double top, double bottom) const;
    bool operator==(const SimpleChartRange&) const = default;
};

// Inclusive index range of the points in view; end < start selects nothing.
struct SimpleChartVisibleRange
{
    int start = 0;
    int end = -1;
    bool isEmpty() const { return end < start; }
    int count() const { return isEmpty() ? 0 : end - start + 1; }
    bool operator==(const SimpleChartVisibleRange&) const = default;
};

// The part of the data in view, as fractions of its extent: 0 <= start < end <= 1.
struct SimpleChartViewport
{
    double start = 0.0;
    double end = 1.0;

    static SimpleChartViewport full() { return {0.0, 1.0}; }

    SimpleChartVisibleRange rangeFor(int count) const;
    // Zooms about anchor (fraction of the plot width): the new span is the old one times factor,
    // leaving at least minVisiblePoints of count in view.
    SimpleChartViewport zoom(int count, double anchor, double factor, int minVisiblePoints = 8) const;
    // Moves the view by delta (fraction of the whole data; positive is towards newer points).
    SimpleChartViewport pan(double delta) const;

    bool operator==(const SimpleChartViewport&) const = default;
};

} // namespace morvi
