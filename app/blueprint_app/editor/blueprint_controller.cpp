/*
 * Builds the editor's parts, ties the views' observable members to them, and handles start, close,
 * log and alerts itself. Construction order matters, since later parts take references to earlier
 * ones, and the destructor takes them down explicitly. Starting launches the workspace and trade
 * mount loads without waiting for them. Alerts go to the registered UI hooks when there is a
 * navigation context and otherwise end up in the log.
 */
#include "blueprint_app/editor/blueprint_controller.h"

#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "common/i18n/translation.h"
#include "global/service_registry.h"

namespace morvi {

using blueprint_editor::lit;

// ---- construction and lifecycle ----------------------------------------------------------------------------

BlueprintController::BlueprintController(BlueprintLiveRuntimeManager* liveRuntimeManager,
                                         BlueprintTradeMountService* tradeMountService, QString storageFolderOverride)
    : m_run(std::make_unique<BlueprintRunSession>(*this, liveRuntimeManager, tradeMountService,
                                                  !storageFolderOverride.isEmpty()))
    , m_panels(std::make_unique<BlueprintPanelsState>(*this, *m_run))
    , m_graph(std::make_unique<BlueprintGraphEditor>(*this, *m_panels))
    , m_boards(std::make_unique<BlueprintCanvasBoards>(*this, *m_graph))
    , m_viewport(std::make_unique<BlueprintCanvasViewport>(*this))
    , m_docs(std::make_unique<BlueprintDocuments>(*this, *m_run, *m_graph, std::move(storageFolderOverride)))
    , liveCanvasOffset(m_viewport->liveCanvasOffset)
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

// Left to the language, members would be destroyed in reverse order of declaration, and the parts,
// declared first, would outlive the state and the log. Hence the explicit resets.
BlueprintController::~BlueprintController()
{
    // The parts go before the state and the log they write to: first the run session, so a replay its end
    // stops still finds the documents, state and log it reports to, then the others in the reverse of their making.
    m_run.reset();
    m_docs.reset();
    m_viewport.reset();
    m_boards.reset();
    m_graph.reset();
    m_panels.reset();
}

void BlueprintController::onInit()
{
    (void)ensureBlueprintWorkspaceLoaded();
    // The pointer is passed as an argument, not captured: a coroutine keeps its parameters in its
    // frame, while captures live in the lambda object, which is gone at the end of this statement.
    // The load runs on unawaited.
    if (auto* mounts = m_run->tradeMountService())
        [](BlueprintTradeMountService* mounts) -> QCoro::Task<void> { co_await mounts->load(); }(mounts);
}

void BlueprintController::onClose()
{
    // Forgets the queued pan, so a frame callback still to come finds its flag cleared and leaves
    // the offset alone.
    m_viewport->resetPendingPan();
    m_graph->resetPendingDrag();
    m_docs->cancelWorkspaceInitRetry();
    clearCompileErrorConnectionPulse();
}

BlueprintEditorUiHooks* BlueprintController::uiHooks() const
{
    // Null when no hooks are registered, which is the normal headless case; callers have to test
    // the result.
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
        // Newest first, so trimming at the end drops the oldest record: the 501st entry pushes out
        // the first one written.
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
    // A registered hook is not enough, as a dialog also needs a navigation context to appear in.
    // Without one the message is logged, so it is not lost.
    if (hooks && hooks->hasNavigationContext()) {
        hooks->showAlert(message, BlueprintAlertType(type));
        return;
    }
    const auto t = BlueprintAlertType(type);
    // Types other than error and warning are logged as INFO. The original message travels as a
    // parameter inside the translated log text.
    appendLogKey(t == BlueprintAlertType::error     ? lit("ERROR")
                 : t == BlueprintAlertType::warning ? lit("WARN")
                                                    : lit("INFO"),
                 lit("blueprint_dialog_not_shown_context_unavailable_log"), {{lit("message"), message}});
}

} // namespace morvi
