#include "blueprint_app/editor/blueprint_controller.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "blueprint_core/services/bundled_template_sync.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_core/models/version.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/services/database/data_folder.h"
#include "global/async_completer.h"
#include "global/service_registry.h"

namespace morvi {

using blueprint_editor::jstr;
using blueprint_editor::lit;


// ---- construction and lifecycle ----------------------------------------------------------------------------

BlueprintController::BlueprintController(BlueprintLiveRuntimeManager* liveRuntimeManager,
                                         BlueprintTradeMountService* tradeMountService, QString storageFolderOverride)
    : m_run(std::make_unique<BlueprintRunSession>(*this, liveRuntimeManager, tradeMountService,
                                                  !storageFolderOverride.isEmpty()))
    , m_panels(std::make_unique<BlueprintPanelsState>(*this, *m_run))
    , m_graph(std::make_unique<BlueprintGraphEditor>(*this, *m_panels))
    , m_boards(std::make_unique<BlueprintCanvasBoards>(*this, *m_graph))
    , m_docs(std::make_unique<BlueprintDocuments>(*this, *m_run, *m_graph, std::move(storageFolderOverride)))
    , nodeDragOffsetNotifier(m_graph->nodeDragOffsetNotifier)
    , draggingCanvasGroupIdNotifier(m_graph->draggingCanvasGroupIdNotifier)
    , nodeDragPreviewIdsNotifier(m_graph->nodeDragPreviewIdsNotifier)
    , templates(m_docs->templates)
    , dirtyRevision(m_docs->dirtyRevision)
    , documentRevision(m_docs->documentRevision)
    , isBacktestRunning(m_run->isBacktestRunning)
    , isBacktestPaused(m_run->isBacktestPaused)
    , isDebugReplayRunning(m_run->isDebugReplayRunning)
    , backtestStatusText(m_run->backtestStatusText)
    , debugReplayStatusText(m_run->debugReplayStatusText)
    , backtestOrderRecords(m_run->backtestOrderRecords)
    , backtestSummary(m_run->backtestSummary)
    , backtestRuntimeStateRevision(m_run->backtestRuntimeStateRevision)
    , backtestRuntimeStateBlueprintId(m_run->backtestRuntimeStateBlueprintId)
    , isCompiling(m_run->isCompiling)
{
}

BlueprintController::~BlueprintController()
{
    *m_alive = false;
}

void BlueprintController::onInit()
{
    (void)ensureBlueprintWorkspaceLoaded();
    if (auto* mounts = m_run->tradeMountService())
        [](BlueprintTradeMountService* mounts) -> QCoro::Task<void> { co_await mounts->load(); }(mounts);
}

void BlueprintController::onClose()
{
    m_pendingCanvasPanDelta = {};
    m_graph->resetPendingDrag();
    m_canvasPanFlushScheduled = false;
    m_docs->cancelWorkspaceInitRetry();
    clearCompileErrorConnectionPulse();
}

BlueprintEditorUiHooks* BlueprintController::uiHooks() const
{
    return ServiceRegistry::instance().isRegistered<BlueprintEditorUiHooks>()
               ? ServiceRegistry::instance().tryFind<BlueprintEditorUiHooks>()
               : nullptr;
}

QString BlueprintController::text(const QString& key, const QList<QPair<QString, QString>>& params)
{
    return params.isEmpty() ? lookUpText(key) : lookUpTextWithParams(key, params);
}

void BlueprintController::appendLog(const QString& level, const QString& message)
{
    logRecords.update([&](std::vector<BlueprintLogRecord>& records) {
        records.insert(records.begin(), BlueprintLogRecord{Clock::instance().epochMs(), level, message});
        if (records.size() > std::size_t(kMaxLogRecords))
            records.resize(std::size_t(kMaxLogRecords));
    });
}

void BlueprintController::appendLogKey(const QString& level, const QString& key,
                                       const QList<QPair<QString, QString>>& params)
{
    appendLog(level, text(key, params));
}

void BlueprintController::showAlertSafely(const QString& message, int type)
{
    auto* hooks = uiHooks();
    if (hooks && hooks->hasNavigationContext()) {
        hooks->showAlert(message, BlueprintAlertType(type));
        return;
    }
    const auto t = BlueprintAlertType(type);
    appendLogKey(t == BlueprintAlertType::error     ? lit("ERROR")
                 : t == BlueprintAlertType::warning ? lit("WARN")
                                                    : lit("INFO"),
                 lit("blueprint_dialog_not_shown_context_unavailable_log"), {{lit("message"), message}});
}


// ---- viewport ---------------------------------------------------------------------------------------------------

void BlueprintController::zoomIn()
{
    setCanvasZoom(state.canvasZoom.value() + 0.1);
}

void BlueprintController::zoomOut()
{
    setCanvasZoom(state.canvasZoom.value() - 0.1);
}

void BlueprintController::setCanvasZoom(double zoom)
{
    commitCanvasPanOffset();
    // Steps of 0.1 land on tenths, not on their sums' rounding.
    const double stepped = std::round(std::clamp(zoom, kMinZoom, kMaxZoom) * 1e6) / 1e6;
    state.canvasZoom.set(stepped);
}

void BlueprintController::resetZoom()
{
    setCanvasZoom(1.0);
    if (const auto active = activeBlueprint(); active && centerCanvasOnDocument(*active))
        return;
    setCanvasOffset({});
}

void BlueprintController::zoomCanvasAt(QPointF anchor, double zoom)
{
    commitCanvasPanOffset();
    const double old = state.canvasZoom.value();
    const double next = std::clamp(zoom, kMinZoom, kMaxZoom);
    if (std::abs(next - old) <= 0.0001 || !std::isfinite(next))
        return;
    const QPointF o = liveCanvasOffset.value();
    const QPointF offset = anchor - (anchor - o) / old * next;
    state.canvasZoom.set(next);
    liveCanvasOffset.set(offset);
    state.canvasOffset.set(offset);
}

void BlueprintController::panCanvas(QPointF delta)
{
    if (delta.isNull() || !std::isfinite(delta.x()) || !std::isfinite(delta.y()))
        return;
    m_pendingCanvasPanDelta += delta;
    if (m_canvasPanFlushScheduled)
        return;
    m_canvasPanFlushScheduled = true;
    Clock::instance().afterFrame([this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.expired() || !m_canvasPanFlushScheduled)
            return;
        m_canvasPanFlushScheduled = false;
        flushPendingCanvasPanOffset();
    });
}

void BlueprintController::flushPendingCanvasPanOffset()
{
    if (m_pendingCanvasPanDelta.isNull())
        return;
    liveCanvasOffset.set(liveCanvasOffset.value() + m_pendingCanvasPanDelta);
    m_pendingCanvasPanDelta = {};
}

QPointF BlueprintController::commitCanvasPanOffset()
{
    flushPendingCanvasPanOffset();
    if (state.canvasOffset.value() != liveCanvasOffset.value())
        state.canvasOffset.set(liveCanvasOffset.value());
    return liveCanvasOffset.value();
}

void BlueprintController::setCanvasOffset(QPointF offset)
{
    m_pendingCanvasPanDelta = {};
    liveCanvasOffset.set(offset);
    state.canvasOffset.set(offset);
}

void BlueprintController::resetCanvasViewportForBlueprint(const std::optional<QString>& id)
{
    m_pendingCenterBlueprintId.reset();
    m_pendingCanvasPanDelta = {};
    state.canvasZoom.set(1.0);
    if (id) {
        if (const auto document = blueprintById(*id)) {
            if (!centerCanvasOnDocument(*document))
                m_pendingCenterBlueprintId = *id;
            return;
        }
    }
    setCanvasOffset({});
}

bool BlueprintController::centerCanvasOnDocument(const BlueprintDocument& document)
{
    const QSizeF size = state.canvasViewportSize.value();
    const double zoom = state.canvasZoom.value();
    if (size.width() <= 0 || size.height() <= 0 || zoom <= 0)
        return false;
    const QPointF c = resolveBlueprintContentCenter(document);
    setCanvasOffset({size.width() / 2 - c.x() * zoom, size.height() / 2 - c.y() * zoom});
    return true;
}

void BlueprintController::updateCanvasViewportSize(QSizeF size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return;
    state.canvasViewportSize.set(size);
    if (!m_pendingCenterBlueprintId)
        return;
    if (m_pendingCenterBlueprintId == state.activeBlueprintId.value()) {
        const auto document = blueprintById(*m_pendingCenterBlueprintId);
        if (!document)
            return;
        if (centerCanvasOnDocument(*document))
            m_pendingCenterBlueprintId.reset();
        return;
    }
    m_pendingCenterBlueprintId.reset();
}

std::optional<QRectF> BlueprintController::resolveBlueprintContentBounds(const BlueprintDocument& document)
{
    std::optional<QRectF> bounds;
    auto unite = [&](const QRectF& r) { bounds = bounds ? bounds->united(r) : r; };
    for (const BlueprintNodeInstance& n : document.nodes())
        unite(resolveCanvasNodeRect(n));
    for (const BlueprintCanvasGroup& g : canvasGroupsForDocument(document))
        if (g.frameLeft && g.frameTop && g.frameWidth && g.frameHeight && *g.frameWidth > 0 && *g.frameHeight > 0)
            unite(QRectF(*g.frameLeft, *g.frameTop, *g.frameWidth, *g.frameHeight));
    return bounds;
}

QPointF BlueprintController::resolveBlueprintContentCenter(const BlueprintDocument& document)
{
    const auto bounds = resolveBlueprintContentBounds(document);
    if (!bounds)
        return {};
    const QPointF c = bounds->center();
    return std::isfinite(c.x()) && std::isfinite(c.y()) ? c : QPointF();
}

QPointF BlueprintController::resolveCurrentCanvasCenter() const
{
    const QSizeF size = state.canvasViewportSize.value();
    const double zoom = state.canvasZoom.value();
    if (size.width() <= 0 || size.height() <= 0 || zoom <= 0)
        return {120, 120};
    const QPointF o = liveCanvasOffset.value();
    return {(size.width() / 2 - o.x()) / zoom, (size.height() / 2 - o.y()) / zoom};
}

QPointF BlueprintController::viewToCanvas(QPointF view) const
{
    return (view - liveCanvasOffset.value()) / state.canvasZoom.value();
}

QPointF BlueprintController::canvasToView(QPointF canvas) const
{
    return canvas * state.canvasZoom.value() + liveCanvasOffset.value();
}

} // namespace morvi
