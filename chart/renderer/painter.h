#pragma once

#include <functional>

#include <memory>
#include <optional>

#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QPointer>
#include <QRectF>
#include <QRegion>

#include "core/chart_coordinate_mapper.h"
#include "core/indicator_renderer.h"
#include "core/kline_entity.h"
#include "core/qix_chart_style.h"
#include "core/qix_trade_line.h"
#include "core/time_utils.h"

namespace qix {

class DrawingController;
class QixChartController;
class QixVisualController;

struct PainterAxisMemo;

// Inputs of one painter, fixed for its life.
struct PainterInputs
{
    QImage backgroundImage; // null: no picture
    QixChartController* controller = nullptr;
    KLineList candles;
    bool isCrosshairLayer = false;
    DrawingController* drawingController = nullptr;
    double height = 0;
    double width = 0;
    double currentPrice = 0;
    QList<IndicatorInstance> indicators;
    QString intervalLabel;
    std::shared_ptr<ChartCoordinateMapper> mapper;
    const QObject* repaint = nullptr;
    QixChartStylePtr style;
    bool canRemoveTradeLines = false;
    QList<QixTradeLine> tradeLines;
    QixVisualController* visualController = nullptr;
    std::optional<int> draggingTradeLineIndex;
    std::optional<QixTradeLine> draggingTradeLineOrigin;
    std::optional<double> draggingTradeLinePreviewPrice;
    bool drawMain = true;
    bool drawCrosshairLines = true;
    // Many drawings may be painted in row bands on several threads when the canvas is an image.
    bool paintDrawingsInBands = true;
    // Where the frame keeps the axis layouts it works out; with `reuseAxes`, the caller vouches that the candles
    // (all but the live one's values), the style and the viewport are those of the frame that kept them.
    PainterAxisMemo* axisMemo = nullptr;
    bool reuseAxes = false;
    // Told once the layers under the current-price line are drawn: the background, the grid and the price labels.
    std::function<void()> underDrawn;
    // Those layers are in the canvas already (copied from a frame of the same view): only the rest is drawn.
    bool underKept = false;
};

// One trade line to paint in a frame.
struct TradeLinePaintState
{
    QixTradeLine line;
    double opacityFactor = 1;
    bool isDragOrigin = false;
    bool isDragPreview = false;
};

// A price-axis label laid out for painting.
struct PriceAxisLabel
{
    double value = 0;
    QString text;
    QPointF topLeft;
};

struct PriceAxisLayout
{
    double width = 0;
    int decimals = 0;
    double step = 0;
    QList<PriceAxisLabel> labels;
};

// The price and time axis layouts of a frame, for the strips repainted after it: with the same prices in view and
// the same bars, they come out the same.
struct PainterAxisMemo
{
    struct Price
    {
        QRectF rect;
        QixBounds bounds;
        PriceAxisLayout layout;
    };
    struct Time
    {
        double width = 0;
        double height = 0;
        qint64 start = 0;
        double scrollOffset = 0;
        double candleWidth = 0;
        TimeAxisLayout layout;
    };
    std::optional<Price> price;
    std::optional<Time> time;
};

// A value-axis label of the volume or an indicator pane.
struct ValueAxisLabel
{
    QString text;
    double top = 0;
};

// What the main frame hands to the crosshair layer.
struct CrosshairSnapshot
{
    size_t dataSignature = 0;
    size_t tradeLineSignature = 0;
    double scrollOffset = 0;
    double candleWidth = 0;
    double priceAxisScale = 1;
    QRectF mainRect;
    QList<QRectF> paneRects;
    QList<std::optional<QixBounds>> paneBounds;
    QixBounds mainBounds;
    int axisDecimals = 2;
    double priceAxisWidth = 60;
    std::optional<QRectF> volumeRect;
    std::optional<double> volumeMax;
};

// Where the last frame put what a live update moves: the current-price label and the axis it sits on.
struct PainterReport
{
    std::optional<QRectF> currentPriceLabel; // plot coordinates
    double axisWidth = 0;
    int axisDecimals = 0;
};

// Paints one chart frame: background, scene layers, grid, axes, candles, indicators, trade lines, crosshair, drawings.
class Painter
{
public:
    explicit Painter(PainterInputs inputs);

    void paint(QPainter& canvas, QSizeF size);
    bool shouldRepaint(const Painter& old) const;
    const PainterInputs& inputs() const { return m_in; }
    const PainterReport& report() const { return m_report; }

    static void clearAxisDecimalsCache(const QixChartController* controller);
    // The snapshot stored by the last main frame of a chart, if any.
    static std::optional<CrosshairSnapshot> crosshairSnapshotFor(const QixChartController* controller);
    static int axisDecimalsCacheSize();
    static int dashPathCacheSize();
    static constexpr int kMaxAxisDecimalsEntries = 256;
    static constexpr int kMaxDashPaths = 2048;

    // Helpers, public so the geometry is testable without painting.
    static int getPriceDecimals(double price);
    static int resolvePriceDecimals(int minimum, double price, int maxDecimals = 12);
    int getStableAxisDecimals(int decimals) const;
    int resolveMainAxisDecimals(const QixBounds& bounds) const;
    static QString formatVolume(double value);
    static QString formatAxisPrice(int decimals, double price);
    static double niceStepFloor(double raw);
    static int decimalsForStep(double step);
    static QPainterPath buildDashPath(double length, double dash, double gap);
    static QPainterPath dashPathFor(double length, double dash, double gap);
    static std::optional<qint64> parseKlineIntervalMilliseconds(const QString& label);
    static std::optional<qint64> intervalUnitToMilliseconds(qint64 count, const QString& unit, bool unitFirst);
    static QString formatKlineCountdown(qint64 durationMs);
    std::optional<qint64> resolveKlineIntervalMilliseconds() const;
    std::optional<QString> resolveKlineCountdownText() const;
    QList<TradeLinePaintState> activeTradeLines() const;
    size_t tradeLineSignature() const;
    static size_t dataSignature(const KLineList& candles);
    static std::pair<double, double> tradeLineDashPattern(QixTradeLineStrokeStyle style);
    static QColor applyOpacity(QRgb color, double factor);
    // Price-axis labels of the main pane (measured, not painted).
    PriceAxisLayout layoutYAxisLabels(const QRectF& rect, const QixBounds& bounds) const;
    static QList<ValueAxisLabel> layoutValueAxis(const QRectF& rect, const QList<QString>& texts, const QList<double>& ratios,
        double labelHeight);
    // Grid line positions: horizontal ys and vertical xs.
    static std::pair<QList<double>, QList<double>> gridLines(double width, double chartHeight, double scrollOffset,
        double candleWidth);

    // Where the text of a highest or lowest price mark goes for a candle centred at x: always right of it.
    static QRectF priceMarkTextRect(const QRectF& main, double x, double top, QSizeF text);
    // The top of a price mark's text of height h for a price at row y: centred on it, inside the pane.
    static double priceMarkTextTop(const QRectF& main, double y, double h);

    static void drawDashedLine(QPainter& canvas, QPointF from, QPointF to, QPen pen, double dashLength = 4,
        double gapLength = 3);
    // Clips the painter to region and puts color (transparent too) in place of what lies in it.
    static void clipAndFill(QPainter& canvas, const QRegion& region, const QColor& color);

private:
    struct Frame;

    void paintFrame(QPainter& canvas, Frame& f);
    void drawChartBackgroundImage(QPainter& canvas, const QRectF& mainRect);
    void drawGrid(QPainter& canvas, const Frame& f);
    double drawYAxisLabels(QPainter& canvas, const QRectF& rect, const QixBounds& bounds, bool paint);
    void drawCurrentPriceLine(QPainter& canvas, const Frame& f, double axisWidth);
    void drawMainChart(QPainter& canvas, const Frame& f);
    void drawPlaceholder(QPainter& canvas, const QRectF& rect, const QString& message);
    bool draggingTradeLine() const;
    // `draggedOnly`: just the dragged line at its old and new price (the crosshair layer draws those).
    void drawTradeLines(QPainter& canvas, const Frame& f, bool draggedOnly = false);
    void drawVisiblePriceMarks(QPainter& canvas, const Frame& f);
    void drawSinglePriceMark(QPainter& canvas, const QRectF& rect, int decimals, const QixBounds& bounds, qint64 index,
        double price);
    void drawVolumeAxis(QPainter& canvas, const QRectF& rect, double maxVolume);
    void drawIndicatorAxis(QPainter& canvas, const QRectF& rect, const QixBounds& bounds, std::optional<int> decimals);
    void drawXAxis(QPainter& canvas, qint64 start);
    void drawCrosshairAndTooltip(QPainter& canvas, const Frame& f, double axisWidth, int axisDecimals,
        const QixBounds& mainBounds, std::optional<double> volumeMax, std::optional<QRectF> volumeRect);
    struct DrawingPass;
    std::unique_ptr<DrawingPass> startDrawings(QPainter& canvas, const Frame& f);
    void finishDrawings(QPainter& canvas, DrawingPass& pass);

    PainterInputs m_in;
    PainterReport m_report;
    QPen m_gridPaint;
    QPen m_candlePaint;
};

} // namespace qix
