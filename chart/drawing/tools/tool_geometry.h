#pragma once

#include <memory>
#include <initializer_list>
#include <optional>

#include <QColor>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QStaticText>
#include <QString>
#include <QTransform>

#include "drawing/drawing_object.h"

class QPainter;

namespace qix {

class ChartCoordinateMapper;

namespace drawing {

using MapperPtr = std::shared_ptr<const ChartCoordinateMapper>;

struct DataPoint
{
    double index = 0;
    double price = 0;
    bool operator==(const DataPoint&) const = default;
};

// Pixel reach of a line body and of the handle discs.
inline constexpr double kLineHitPx = 8;
inline constexpr double kHandleRadius = 4;
// Handles are searched within this many bars of the pointer whatever the caller passes.
inline constexpr double kHandleIndexTolerance = 3;

QColor withOpacity(QRgb color, double opacity);

// The mapper's data-to-pixel conversion read once, for tests that convert many points.
struct ScreenTransform
{
    double x0 = 0;
    double candleWidth = 8;
    double top = 0;
    double max = 1;
    double span = 1;
    double height = 0;
    static ScreenTransform of(const ChartCoordinateMapper& mapper);
    QPointF map(double index, double price) const
    {
        return {x0 + index * candleWidth, top + (max - price) / span * height};
    }
    QPointF map(DataPoint p) const { return map(p.index, p.price); }
    // The same mapping as a matrix, for many points at once.
    QTransform matrix() const { return QTransform(candleWidth, 0, 0, -height / span, x0, top + max / span * height); }
};

double distance(QPointF a, QPointF b);
// Distance from p to the segment a-b; a zero-length segment measures to a.
double distanceToSegment(QPointF p, QPointF a, QPointF b);

// Translucent fills without antialiasing, cut to what the canvas shows first, so a shape reaching far off the
// chart stays cheap.
void fillVisiblePolygon(QPainter& canvas, const QPolygonF& polygon, const QColor& color);
void fillVisibleRect(QPainter& canvas, QRectF rect, const QColor& color);
// An antialiased fill of the polygons' union (or odd-even area), cut into bands of pixel rows or columns that the
// raster engine blends on the painting thread; the pixels are those of one fill.
void fillAntialiased(QPainter& canvas, const QList<QPolygonF>& polygons, const QColor& color,
    Qt::FillRule rule = Qt::WindingFill);

// Dashes of `dash` px every `period` px from a; the last one is cut at b. Nothing below 0.001 px.
void drawDashedLine(QPainter& canvas, QPointF a, QPointF b, double dash, double period);
// A line in the canvas's pen. Qt strokes a round cap on a pen wider than a pixel through its general path
// stroker, some twenty times slower; for a solid opaque pen the same pixels come from a flat line and two discs.
// A translucent pen wider than a pixel is filled as its outline in bands (see fillAntialiased).
void strokeLine(QPainter& canvas, QPointF a, QPointF b, bool capA = true, bool capB = true);
// A polyline in the canvas's pen; a solid opaque pen wider than a pixel with round caps and joins is drawn as flat
// segments and a disc at every point, for the same reason.
void strokePolyline(QPainter& canvas, const QPolygonF& points);
// The part of a-b that the canvas shows, drawn as one line.
void drawVisibleLine(QPainter& canvas, QPointF a, QPointF b);
// Solid, dashed (5 every 10) or dotted (1 every 5).
void drawStyledSegment(QPainter& canvas, QPointF a, QPointF b, LineStyle style);
// A white disc with a ring in `color`.
void paintHandle(QPainter& canvas, QPointF centre, QRgb color, double ringWidth = 1);

// A handle within 3 bars and the price tolerance of the pointer, in data units.
bool handleHit(DataPoint pointer, DataPoint handle, double priceTolerance);
// Start (0) or end (1), the nearer in data units when both are hit, the start on a tie (so coincident points
// answer the start).
std::optional<int> nearerHandle(DataPoint pointer, DataPoint start, DataPoint end, double priceTolerance);

// A data point on screen through the mapper, else through the painter's mapping, else the origin.
QPointF toScreen(const MapperPtr& mapper, DataPoint point, const DrawingPointMapping* fallback = nullptr);

// Whether the pointer lies on the data segment a-b, in data units: the projection (bars and prices mixed as they
// stand, clamped to the segment) within `indexReach` bars and priceFactor x |price span| + priceFloor. With a
// mapper that price reach is at least the price of 8 px, so a flat line stays hittable at any price scale. A
// segment reduced to one point is hit within 0.8 bar and `pointPriceFloor` of it.
bool onDataSegment(const MapperPtr& mapper, DataPoint pointer, DataPoint a, DataPoint b, double indexReach,
    double priceFactor, double priceFloor, double pointPriceFloor);

// The data-space segment test of the Fibonacci drawings: the pointer's projection on a-b (bars and prices
// mixed as they stand, clamped to the segment) within 0.8 bar and priceFactor x |price span| + priceFloor.
// A segment with no extent is never hit.
bool onFibSegment(DataPoint pointer, DataPoint a, DataPoint b, double priceFactor, double priceFloor);

// What of the canvas can show: its device, or its clip where one is set, in canvas coordinates, grown by 16 px.
QRectF visibleArea(const QPainter& canvas);

// Culls for mayShow, in canvas pixels: whether the screen box of the data points, grown by `reachPx`, meets the
// area (true without a mapper), and whether a ray from `origin` along `direction` (both ways for a whole line)
// passes within `reachPx` of it.
bool boxMeets(const MapperPtr& mapper, const QRectF& area, std::initializer_list<DataPoint> points, double reachPx);
bool rayMeets(const QRectF& area, QPointF origin, QPointF direction, double reachPx, bool bothWays = false);

// Cheap culls on bar indexes alone, for drawings of limited width: whether every given bar lies more than
// `marginPx` left or right of what the canvas shows, and whether the pointer's bar is more than `reachPx`
// from all of them. Without a mapper nothing is culled.
bool offCanvasHorizontally(const QPainter& canvas, const MapperPtr& mapper, std::initializer_list<double> indexes,
    double marginPx);
bool farFromBars(const MapperPtr& mapper, double index, std::initializer_list<double> indexes, double reachPx);

// A label laid out and measured once per text and pixel size (ChartText's font): width and line height.
struct LabelText
{
    QStaticText text;
    QSizeF size;
};
const LabelText& labelText(const QString& text, double pixelSize);
// Draws the label with its top-left corner at `topLeft`, unless it lies wholly outside what the canvas shows.
void drawLabelText(QPainter& canvas, QPointF topLeft, const QString& text, const QColor& color, double pixelSize);

// The price in grouped decimals with the chart's price precision (2 without a mapper).
QString formatLevelPrice(const MapperPtr& mapper, double price);

} // namespace drawing
} // namespace qix
