/*
 * Declares the painter that turns scene nodes into drawing for one frame, working from a set of
 * inputs handed over at construction: candles, visible range, rectangles and value bounds. Drawing
 * enters through paintLayer, while the private painters take one node type each. The resolve
 * methods lead from a node's pane target to a rectangle and value bounds, which the coordinate
 * helpers take as arguments. Static helpers have no access to the stored inputs.
 */
#pragma once

#include <optional>

#include <QList>
#include <QPainter>
#include <QRectF>

#include "core/qix_bounds.h"
#include "visuals/qix_visual_scene.h"

namespace qix {

// Forward declarations are enough because the inputs hold these types by pointer only.
class ChartCoordinateMapper;
class QixChartController;
class QixVisualController;

struct QixVisualRendererInputs
{
    // The three pointers are borrowed: copying the inputs copies addresses, and no destructor here
    // deletes the objects, so they must stay alive as long as the renderer uses them.
    QixVisualController* visualController = nullptr;
    const QixChartController* controller = nullptr;
    const ChartCoordinateMapper* mapper = nullptr;
    KLineList candles;
    qint64 visibleStart = 0;
    qint64 visibleEnd = 0;
    QixBounds mainBounds;
    QRectF mainRect;
    QList<QRectF> paneRects;
    // An empty entry keeps its place in the list, so a pane without bounds does not shift the ones
    // after it.
    QList<std::optional<QixBounds>> paneBounds;
    std::optional<QRectF> volumeRect;
    // Empty is distinct from a maximum of 0.
    std::optional<double> volumeMax;
};

// Paints a chart's visual scene, one render layer at a time, within one frame.
class QixVisualRenderer
{
public:
    explicit QixVisualRenderer(QixVisualRendererInputs inputs);

    void paintLayer(QPainter& canvas, QixVisualRenderLayer layer);

    // Geometry, exposed for tests.
    std::optional<QRectF> resolveRect(const QixVisualPaneTarget& pane) const;
    // The result can be empty, whereas valueToY takes plain bounds, so test it before passing it
    // on.
    std::optional<QixBounds> resolveBounds(const QixVisualPaneTarget& pane) const;
    std::optional<QixBounds> resolveEffectiveBounds(const QixVisualPaneTarget& pane, bool useAuxiliary) const;
    static double valueToY(const QRectF& rect, const QixBounds& bounds, double value);
    // Takes a fraction, so a point between two bars can be expressed; slotLeft and slotRight take
    // whole indices.
    double indexCenterX(double index) const;
    static double halfExtent(QixVisualTextShape shape, double size);
    double textShapeSize(const QixVisualTextShapeItem& item) const;
    // Gets the candle width as an argument, so a size can be worked out without building a
    // renderer.
    static double textShapeSize(const QixVisualTextShapeItem& item, double candleWidth);
    double textShapeCenterX(qint64 bar, const QixVisualTextShapeItem& item, double size) const;
    double textShapeCenterY(const QixBounds& bounds, qint64 bar, const QixVisualTextShapeItem& item,
        const QRectF& rect, double scaleRatio, double valueY, double size) const;
    static int inlineTextDirection(const QixVisualTextShapeItem& item);
    // Dashes of a stroke line within `clip`, as (from, to) pairs; the pattern keeps its phase from `from`.
    static QList<QLineF> strokeDashes(QPointF from, QPointF to, QixVisualStrokeStyle style, const QRectF& clip);

    static const QStringList& iconNames();

private:
    // Takes the base type; the typed painters below cover text shape, plot, fill, level, line, box
    // and background nodes, and none of them takes a table or bar color node.
    void paintNode(QPainter& canvas, const QixVisualNode& node);
    void paintTextShapeNode(QPainter& canvas, const QRectF& rect, const QixVisualTextShapeNode& node);
    void paintShape(QPainter& canvas, const QixVisualTextShapeItem& item, QPointF centre, double size, int direction);
    void paintPlotNode(QPainter& canvas, const QRectF& rect, const QixVisualPlotNode& node);
    void paintFillNode(QPainter& canvas, const QRectF& rect, const QixVisualFillNode& node);
    void paintLevelNode(QPainter& canvas, const QRectF& rect, const QixVisualLevelNode& node);
    void paintLineNode(QPainter& canvas, const QRectF& rect, const QixVisualLineNode& node);
    void paintBoxNode(QPainter& canvas, const QRectF& rect, const QixVisualBoxNode& node);
    void paintBackgroundNode(QPainter& canvas, const QRectF& rect, const QixVisualBackgroundNode& node);
    void drawStrokeLine(QPainter& canvas, QPointF a, QPointF b, QColor color, QixVisualStrokeStyle style, double width,
        const QRectF& clip);
    void drawStrokeRect(QPainter& canvas, const QRectF& r, QColor color, QixVisualStrokeStyle style, double width,
        const QRectF& clip);
    void paintLabel(QPainter& canvas, QPointF position, QColor background, QColor textColor, const QString& text);
    double slotLeft(qint64 index) const;
    double slotRight(qint64 index) const;
    bool outsideVisible(qint64 a, qint64 b) const;

    QixVisualRendererInputs m_in;
};

} // namespace qix
