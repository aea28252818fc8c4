/*
 * Declares the event data a chart passes in and the handler that keeps the state of one gesture
 * between calls. The owner supplies controllers and callbacks once, then refreshes the data,
 * style, size and mapper through update. Until a mapper has arrived, presses and drags change
 * neither drawings nor viewport.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QPointF>
#include <QPointer>
#include <QSizeF>

#include "core/kline_entity.h"
#include "core/qix_chart_style.h"
#include "drawing/drawing_controller.h"
#include "drawing/drawing_tools.h"

namespace qix {

class ChartCoordinateMapper;
class QixChartController;

// Asks the owner for older candles; the owner calls `done` when the request has finished, whatever its outcome.
using QixLoadMoreCallback = std::function<void(std::function<void()> done)>;

struct ChartPointerEvent
{
    QPointF localPosition;
    QPointF position; // global
    Qt::MouseButtons buttons = Qt::LeftButton;
    bool isMouse = true;
};

struct ChartScaleStartDetails
{
    QPointF localFocalPoint;
    QPointF focalPoint; // global
};

struct ChartScaleUpdateDetails
{
    QPointF localFocalPoint;
    QPointF focalPoint; // global
    // Passed on as a single pan step, so it must be the movement since the previous update, not
    // since the start.
    QPointF focalPointDelta;
    // Exactly 1 means a plain drag and pans; any other value zooms.
    double scale = 1;
};

// Turns the pointer events of one chart into pans, zooms, crosshair moves, drawing work and load-more requests.
class ChartInteractionHandler
{
public:
    // The controllers are not owned. Each callback may be left empty, as it is tested before use.
    struct Inputs
    {
        QixChartController* controller = nullptr;
        DrawingController* drawingController = nullptr;
        QixChartStylePtr style;
        KLineList data;
        bool crosshairFollows = true;
        bool snapToCandle = true;
        // Gives the candle width at the start of a zoom, which the gesture's scale is multiplied
        // by.
        std::function<double()> scaleStartCandleWidth;
        std::function<void(EditableTextObject&)> beginTextEdit;
        std::function<void()> onViewportInteraction;
        QixLoadMoreCallback onLoadMore;
    };

    explicit ChartInteractionHandler(Inputs inputs);
    ~ChartInteractionHandler();

    void update(QSizeF constraints, KLineList data, bool crosshairFollows, bool snapToCandle,
        std::shared_ptr<const ChartCoordinateMapper> mapper, QixChartStylePtr style);

    void onPointerDown(const ChartPointerEvent& event);
    void onHover(const ChartPointerEvent& event);
    void onExit();
    void onScaleStart(const ChartScaleStartDetails& details);
    void onScaleUpdate(const ChartScaleUpdateDetails& details);
    void onScaleEnd();
    bool onDoubleTapDown(QPointF localPosition);

    bool isCreating() const { return m_creating; }
    bool isMoving() const { return m_moving; }
    bool isDraggingHandle() const { return m_handleDragging; }
    bool isLoading() const { return m_loading; }
    int lastRequestedLength() const { return m_lastRequestedLength; }
    DrawingObjectPtr creatingObject() const { return m_creatingObject; }

private:
    struct Hit
    {
        DrawingObjectPtr object;
        // 99 stands for the body of the drawing; other values are handle numbers to pass to
        // updateHandle.
        int number = 99;
    };
    void syncDrawingMappers();
    std::optional<Hit> hitHandleAt(QPointF p) const;
    void onTapDownForLine(QPointF p);
    void finishTempLine(QPointF p, double minIndexDelta, bool force = false);
    void handleSelectAt(QPointF p);
    QPointF localToData(QPointF p) const;
    void updateCrosshair(QPointF p);
    bool isOutsideChart(QPointF p) const;
    void maybeLoadMore();
    void styleNew(DrawingObject& object, const BaseTool* tool) const;
    void notifyDrawings();
    void interacted();
    bool isStrokeTool(const BaseTool* tool) const;
    double priceTolerance() const;

    // Must stay declared before m_controller and m_drawings, which are initialised from it.
    Inputs m_in;
    // Becomes null when the controller is destroyed, so it is tested before use; the raw pointer
    // in m_in would dangle.
    QPointer<QixChartController> m_controller;
    QPointer<DrawingController> m_drawings;
    std::shared_ptr<const ChartCoordinateMapper> m_mapper;
    QSizeF m_size;
    // Also held by the drawing controller while it is being drawn. It is set and cleared together
    // with m_creating.
    DrawingObjectPtr m_creatingObject;
    bool m_creating = false;
    DrawingObjectPtr m_movedObject;
    bool m_moving = false;
    // The start of a move in index and price, paired with m_moveStartPosition, which is in global
    // pixels and must be compared only with global points.
    QPointF m_moveStartData;
    QPointF m_moveStartPosition;
    DrawingObjectPtr m_handleObject;
    bool m_handleDragging = false;
    int m_handleNumber = -1;
    // The drag began on a locked drawing: it does nothing until it ends.
    bool m_dragOnLocked = false;
    bool m_loading = false;
    // The candle count of the last request, or -1 when a new request is allowed at any count.
    int m_lastRequestedLength = -1;
    bool m_suppressScaleStart = false;
    std::optional<QPointF> m_lastCrosshairPoint;
    // Meaningful only while m_lastCrosshairPoint is set; the two are reset together.
    int m_lastCrosshairIndex = -1;
    // Callbacks must capture this weakly; a shared copy would outlive the handler.
    std::shared_ptr<bool> m_alive;
};

} // namespace qix
