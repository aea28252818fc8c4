#pragma once

#include <memory>
#include <optional>

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "blueprint_core/models/graph.h"
#include "global/rx.h"

namespace morvi {

class BlueprintController;

// The canvas viewport: zoom, the pan offset (live while a pan runs, committed after it), the viewport size and
// the centring of a document when it becomes active, with the conversions between view and canvas points.
class BlueprintCanvasViewport final
{
public:
    explicit BlueprintCanvasViewport(BlueprintController& editor);
    BlueprintCanvasViewport(const BlueprintCanvasViewport&) = delete;
    BlueprintCanvasViewport& operator=(const BlueprintCanvasViewport&) = delete;

    // The canvas offset as a pan moves it, ahead of the committed one in the editor's state.
    Rx<QPointF> liveCanvasOffset;

    void zoomIn();
    void zoomOut();
    void resetZoom();
    void setCanvasZoom(double zoom);
    void zoomCanvasAt(QPointF viewPoint, double zoom);
    void panCanvas(QPointF delta);
    QPointF commitCanvasPanOffset();
    void setCanvasOffset(QPointF offset);
    void updateCanvasViewportSize(QSizeF size);
    QPointF resolveCurrentCanvasCenter() const;
    std::optional<QRectF> resolveBlueprintContentBounds(const BlueprintDocument& document);
    QPointF resolveBlueprintContentCenter(const BlueprintDocument& document);
    QPointF viewToCanvas(QPointF view) const;
    QPointF canvasToView(QPointF canvas) const;
    // The zoom and offset a document gets when it becomes active (centred on it once the view has a size).
    void resetCanvasViewportForBlueprint(const std::optional<QString>& id);

    // Drops a pending pan when the editor closes.
    void resetPendingPan()
    {
        m_pendingCanvasPanDelta = {};
        m_canvasPanFlushScheduled = false;
    }

private:
    bool centerCanvasOnDocument(const BlueprintDocument& document);
    void flushPendingCanvasPanOffset();

    BlueprintController& m_editor;
    QPointF m_pendingCanvasPanDelta;
    bool m_canvasPanFlushScheduled = false;
    std::optional<QString> m_pendingCenterBlueprintId;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace morvi
