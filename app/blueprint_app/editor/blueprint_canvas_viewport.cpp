/*
 * Keeps the canvas transform, view = canvas * zoom + offset, through zooming, panning, resizing
 * and document switches. Pan deltas add up in m_pendingCanvasPanDelta and reach liveCanvasOffset
 * in one step after the frame. The editor's state gets the offset on a commit or when an offset is
 * set outright, so during a pan it lags behind the live one. A document that cannot be centred
 * because the view has no size yet is remembered by id and centred from a later size update.
 */
#include "blueprint_app/editor/blueprint_canvas_viewport.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <random>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_core/models/version.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/database/bundled_template_sync.h"
#include "common/services/database/data_folder.h"
#include "global/async_completer.h"
#include "global/service_registry.h"

namespace morvi {

using blueprint_editor::jstr;
using blueprint_editor::lit;

BlueprintCanvasViewport::BlueprintCanvasViewport(BlueprintController& editor)
    : m_editor(editor)
{
}

void BlueprintCanvasViewport::zoomIn()
{
    setCanvasZoom(m_editor.state.canvasZoom.value() + 0.1);
}

void BlueprintCanvasViewport::zoomOut()
{
    setCanvasZoom(m_editor.state.canvasZoom.value() - 0.1);
}

void BlueprintCanvasViewport::setCanvasZoom(double zoom)
{
    // Any queued pan goes in first, so the zoom changes on top of the offset the user has reached.
    // The offset itself stays as it is: the canvas scales about its own origin, not about the
    // middle of the view.
    commitCanvasPanOffset();
    // Steps of 0.1 land on tenths, not on their sums' rounding.
    const double stepped = std::round(std::clamp(zoom, BlueprintController::kMinZoom, BlueprintController::kMaxZoom) * 1e6) / 1e6;
    m_editor.state.canvasZoom.set(stepped);
}

void BlueprintCanvasViewport::resetZoom()
{
    // Set before centring, because centerCanvasOnDocument reads the zoom back from the state to
    // work out the offset.
    setCanvasZoom(1.0);
    if (const auto active = m_editor.activeBlueprint(); active && centerCanvasOnDocument(*active))
        return;
    setCanvasOffset({});
}

void BlueprintCanvasViewport::zoomCanvasAt(QPointF anchor, double zoom)
{
    commitCanvasPanOffset();
    const double old = m_editor.state.canvasZoom.value();
    const double next = std::clamp(zoom, BlueprintController::kMinZoom, BlueprintController::kMaxZoom);
    // A NaN passes through the clamp and fails the first comparison, so the finite check is what
    // stops it. An infinite zoom has already been clamped to a limit. The pan committed above
    // stays committed either way.
    if (std::abs(next - old) <= 0.0001 || !std::isfinite(next))
        return;
    const QPointF o = liveCanvasOffset.value();
    // Keeps the canvas point under the anchor in place. With anchor 100, offset 20 and zoom 1 to
    // 2, the point is (100 - 20) / 1 = 80 and the new offset is 100 - 80 * 2 = -60; 80 * 2 - 60
    // gives 100 again.
    const QPointF offset = anchor - (anchor - o) / old * next;
    m_editor.state.canvasZoom.set(next);
    liveCanvasOffset.set(offset);
    m_editor.state.canvasOffset.set(offset);
}

void BlueprintCanvasViewport::panCanvas(QPointF delta)
{
    if (delta.isNull() || !std::isfinite(delta.x()) || !std::isfinite(delta.y()))
        return;
    m_pendingCanvasPanDelta += delta;
    if (m_canvasPanFlushScheduled)
        return;
    m_canvasPanFlushScheduled = true;
    // The weak pointer covers a viewport destroyed before the frame ends, as the callback holds a
    // raw this. The cleared flag covers resetPendingPan, after which the callback has nothing to
    // do.
    Clock::instance().afterFrame([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.expired() || !m_canvasPanFlushScheduled)
            return;
        m_canvasPanFlushScheduled = false;
        flushPendingCanvasPanOffset();
    });
}

void BlueprintCanvasViewport::flushPendingCanvasPanOffset()
{
    if (m_pendingCanvasPanDelta.isNull())
        return;
    liveCanvasOffset.set(liveCanvasOffset.value() + m_pendingCanvasPanDelta);
    m_pendingCanvasPanDelta = {};
}

QPointF BlueprintCanvasViewport::commitCanvasPanOffset()
{
    flushPendingCanvasPanOffset();
    if (m_editor.state.canvasOffset.value() != liveCanvasOffset.value())
        m_editor.state.canvasOffset.set(liveCanvasOffset.value());
    return liveCanvasOffset.value();
}

void BlueprintCanvasViewport::setCanvasOffset(QPointF offset)
{
    // An absolute offset replaces whatever was queued; otherwise the next flush would shift it by
    // an old pan.
    m_pendingCanvasPanDelta = {};
    liveCanvasOffset.set(offset);
    m_editor.state.canvasOffset.set(offset);
}

void BlueprintCanvasViewport::resetCanvasViewportForBlueprint(const std::optional<QString>& id)
{
    m_pendingCenterBlueprintId.reset();
    m_pendingCanvasPanDelta = {};
    m_editor.state.canvasZoom.set(1.0);
    if (id) {
        if (const auto document = m_editor.blueprintById(*id)) {
            // The zoom is 1.0 here, so a failure means the view has no size. The offset is left
            // alone until updateCanvasViewportSize can centre the document.
            if (!centerCanvasOnDocument(*document))
                m_pendingCenterBlueprintId = *id;
            return;
        }
    }
    setCanvasOffset({});
}

bool BlueprintCanvasViewport::centerCanvasOnDocument(const BlueprintDocument& document)
{
    const QSizeF size = m_editor.state.canvasViewportSize.value();
    const double zoom = m_editor.state.canvasZoom.value();
    if (size.width() <= 0 || size.height() <= 0 || zoom <= 0)
        return false;
    const QPointF c = resolveBlueprintContentCenter(document);
    // Puts the content centre in the middle of the view: size 800 x 600, zoom 1 and centre (100,
    // 50) give the offset (300, 250).
    setCanvasOffset({size.width() / 2 - c.x() * zoom, size.height() / 2 - c.y() * zoom});
    return true;
}

void BlueprintCanvasViewport::updateCanvasViewportSize(QSizeF size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return;
    m_editor.state.canvasViewportSize.set(size);
    if (!m_pendingCenterBlueprintId)
        return;
    if (m_pendingCenterBlueprintId == m_editor.state.activeBlueprintId.value()) {
        const auto document = m_editor.blueprintById(*m_pendingCenterBlueprintId);
        if (!document)
            return;
        if (centerCanvasOnDocument(*document))
            m_pendingCenterBlueprintId.reset();
        return;
    }
    // Another document has become active since, so the waiting request is dropped rather than
    // moving the wrong canvas.
    m_pendingCenterBlueprintId.reset();
}

std::optional<QRectF> BlueprintCanvasViewport::resolveBlueprintContentBounds(const BlueprintDocument& document)
{
    std::optional<QRectF> bounds;
    auto unite = [&](const QRectF& r) { bounds = bounds ? bounds->united(r) : r; };
    for (const BlueprintNodeInstance& n : document.nodes())
        unite(m_editor.resolveCanvasNodeRect(n));
    // A group counts when its whole frame is known and has a positive size; a partly set frame
    // would stretch the bounds from a made-up corner.
    for (const BlueprintCanvasGroup& g : m_editor.canvasGroupsForDocument(document))
        if (g.frameLeft && g.frameTop && g.frameWidth && g.frameHeight && *g.frameWidth > 0 && *g.frameHeight > 0)
            unite(QRectF(*g.frameLeft, *g.frameTop, *g.frameWidth, *g.frameHeight));
    return bounds;
}

QPointF BlueprintCanvasViewport::resolveBlueprintContentCenter(const BlueprintDocument& document)
{
    const auto bounds = resolveBlueprintContentBounds(document);
    if (!bounds)
        return {};
    const QPointF c = bounds->center();
    return std::isfinite(c.x()) && std::isfinite(c.y()) ? c : QPointF();
}

QPointF BlueprintCanvasViewport::resolveCurrentCanvasCenter() const
{
    const QSizeF size = m_editor.state.canvasViewportSize.value();
    const double zoom = m_editor.state.canvasZoom.value();
    if (size.width() <= 0 || size.height() <= 0 || zoom <= 0)
        return {120, 120};
    const QPointF o = liveCanvasOffset.value();
    return {(size.width() / 2 - o.x()) / zoom, (size.height() / 2 - o.y()) / zoom};
}

QPointF BlueprintCanvasViewport::viewToCanvas(QPointF view) const
{
    return (view - liveCanvasOffset.value()) / m_editor.state.canvasZoom.value();
}

QPointF BlueprintCanvasViewport::canvasToView(QPointF canvas) const
{
    return canvas * m_editor.state.canvasZoom.value() + liveCanvasOffset.value();
}

} // namespace morvi
