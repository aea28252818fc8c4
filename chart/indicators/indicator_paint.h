#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include "core/qix_bounds.h"
#include "indicators/indicator_math.h"

class QPainter;

namespace qix::indicators {

inline double barX(const QRectF& rect, double index, double scrollOffset, double candleWidth)
{
    return rect.left() + (index - scrollOffset) * candleWidth + candleWidth / 2;
}

// Outside one candle width beyond the rect.
inline bool outsideMargin(const QRectF& rect, double x, double candleWidth)
{
    return x < rect.left() - candleWidth || x > rect.right() + candleWidth;
}

// Maps values to heights; a flat range maps to the rect's centre (centreFlat) or divides by 1.
class ValueMapper
{
public:
    ValueMapper(const QRectF& rect, const QixBounds& bounds, bool centreFlat)
        : m_top(rect.top())
        , m_height(rect.height())
        , m_max(bounds.max)
    {
        const double span = bounds.max - bounds.min;
        m_flat = !std::isfinite(span) || span == 0 || std::fabs(span) < 1e-12;
        m_centre = m_flat && centreFlat;
        m_span = m_flat ? 1.0 : span;
    }
    double y(double v) const { return m_centre ? m_top + m_height / 2 : m_top + (m_max - v) * m_height / m_span; }
    bool usable() const { return std::isfinite(m_max) && std::isfinite(m_span); }

private:
    double m_top, m_height, m_max, m_span;
    bool m_flat = false;
    bool m_centre = false;
};

// A polyline whose pen can be lifted; points that are not finite lift it.
class PenPath
{
public:
    void add(double x, double y)
    {
        if (!std::isfinite(x) || !std::isfinite(y)) {
            lift();
            return;
        }
        if (m_down)
            m_path.lineTo(x, y);
        else
            m_path.moveTo(x, y);
        m_down = true;
        ++m_points;
    }
    void lift() { m_down = false; }
    bool penDown() const { return m_down; }
    int points() const { return m_points; }
    const QPainterPath& path() const { return m_path; }

private:
    QPainterPath m_path;
    bool m_down = false;
    int m_points = 0;
};

void strokePath(QPainter& canvas, const PenPath& path, const QColor& color, double width);

// Strokes lines one after another inside `clip` as strokePath() strokes each there, the painter set up once for all
// of them (its state is saved until the end).
class LineStrokes
{
public:
    LineStrokes(QPainter& canvas, const QRectF& clip);
    ~LineStrokes();
    LineStrokes(const LineStrokes&) = delete;
    LineStrokes& operator=(const LineStrokes&) = delete;
    void stroke(const PenPath& path, const QColor& color, double width);

private:
    QPainter& m_canvas;
    bool m_cull = false;
    QRegion m_clip;
};

// Badge value texts.
// At least `decimals` fraction digits and as many as the value has, grouped.
QString priceValue(double value, int decimals);
// The value cut to the fraction digits that `price` is written with, as the legends show it.
double roundedLike(double value, double price);
// roundedLike with the price of candle `index` (the value unchanged when the index is outside the candles).
std::optional<double> roundedAt(std::optional<double> value, const KLineList& candles, qsizetype index,
    PriceSource source = PriceSource::close);
QString plainValue(double value, int decimals);

} // namespace qix::indicators

namespace qix::indicators {

struct PaneLine
{
    const Series* series;
    QColor color;
};

// Draws pane lines by the shared rules: cached series read at start + j (whole) or j, a candle outside the
// horizontal margin lifts every pen, a missing value lifts its own pen, a flat range sits on the centre.
void drawPaneLines(QPainter& canvas, const QRectF& rect, size_t visibleCount, const QixBounds& bounds, int start,
    double candleWidth, double scrollOffset, bool whole, const QList<PaneLine>& lines, double width = 1.2);

// Largest and smallest present value of the series over [start, start + count), clamped to `length`.
std::optional<QixBounds> rangeOf(const QList<const Series*>& series, int start, int count, qsizetype length);

} // namespace qix::indicators
