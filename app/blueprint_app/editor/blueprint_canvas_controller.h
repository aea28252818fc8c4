/*
 * Gives the canvas view one object to call, handing editing, selection, dragging and tab work
 * straight to the editor's controller. Its own logic is confined to node picking, schema drops and
 * quick runs, which are defined out of line. For a run, the interval is turned into a date rule,
 * the rule into a time range, and the range goes into the launch arguments with the symbol and
 * account settings. The document and selection are not kept here, so the editor's controller stays
 * their single source.
 */
#pragma once

#include <QDateTime>

#include "blueprint_app/editor/blueprint_controller.h"
#include "global/service_registry.h"

namespace morvi {

// The canvas view's controller: two launch flags of its own, everything else forwarded to the editor's
// controller looked up anew at every call.
class BlueprintCanvasController final : public Controller
{
    Q_OBJECT
public:
    // openQuick raises this before its first wait and lowers it once the window call has returned,
    // failed or been skipped. It marks the launch, not the replay that follows.
    Rx<bool> isQuickBacktestLaunching{false};
    Rx<bool> isQuickDebugLaunching{false};

    // Returns a mutable reference from a const method, which lets the const queries below call the
    // editor. The controller must already be registered when a forwarder runs.
    BlueprintController& root() const { return find<BlueprintController>(); }

    std::vector<BlueprintDocument> openedBlueprints() const { return root().openedBlueprints(); }
    std::optional<BlueprintDocument> activeBlueprint() const { return root().activeBlueprint(); }
    void openBlueprintTab(const QString& id) { root().openBlueprintTab(id); }
    // Not a coroutine itself: it moves the id on and returns the editor's own task, so the caller
    // awaits that task directly.
    QCoro::Task<void> closeBlueprintTab(QString id) { return root().closeBlueprintTab(std::move(id)); }
    QCoro::Task<void> closeAllBlueprintTabs() { return root().closeAllBlueprintTabs(); }
    QCoro::Task<void> closeRightBlueprintTabs(QString id) { return root().closeRightBlueprintTabs(std::move(id)); }
    QCoro::Task<void> closeOtherBlueprintTabs(QString id) { return root().closeOtherBlueprintTabs(std::move(id)); }
    void zoomIn() { root().zoomIn(); }
    void zoomOut() { root().zoomOut(); }
    void resetZoom() { root().resetZoom(); }
    void zoomCanvasAt(QPointF at, double zoom) { root().zoomCanvasAt(at, zoom); }
    void panCanvas(QPointF delta) { root().panCanvas(delta); }
    QPointF commitCanvasPanOffset() { return root().commitCanvasPanOffset(); }
    void updateViewportSize(QSizeF size) { root().updateCanvasViewportSize(size); }
    void focusConnection(const QString& id) { root().focusConnection(id); }
    void removeConnection(const QString& id) { root().removeConnection(id); }
    void removeConnectionsByNode(const QString& id) { root().removeConnectionsByNode(id); }
    // Has no id parameter and hands on nullopt, so no particular connection can be chosen through
    // it.
    void selectConnection() { root().selectConnection(std::nullopt); }
    // The editor's method for output ports is named startConnectionFromPort, without the word
    // output; the input variant below goes to a different method.
    void startConnectionFromOutput(const QString& node, const QString& key) { root().startConnectionFromPort(node, key); }
    void startConnectionFromInput(const QString& node, const QString& key) { root().startConnectionFromInputPort(node, key); }
    void updatePendingConnectionPreview(QPointF p) { root().updatePendingConnectionPreview(p); }
    void completeConnectionToInput(const QString& node, const QString& key) { root().completeConnectionToInput(node, key); }
    void completeConnectionFromOutput(const QString& node, const QString& key) { root().completeConnectionFromOutput(node, key); }
    void cancelPendingConnection() { root().cancelPendingConnection(); }
    bool canConnectToOutput(const QString& node, const QString& key) { return root().canConnectToOutput(node, key); }
    bool canConnectToInput(const QString& node, const QString& key) { return root().canConnectToInput(node, key); }
    void startRewireConnection(const QString& id, BlueprintConnectionEndpoint e) { root().startRewireConnection(id, e); }
    void updateRewireConnectionPreview(QPointF p) { root().updateRewireConnectionPreview(p); }
    void completeRewireToInput(const QString& node, const QString& key) { root().completeRewireToInput(node, key); }
    void completeRewireToOutput(const QString& node, const QString& key) { root().completeRewireToOutput(node, key); }
    void cancelRewireConnection() { root().cancelRewireConnection(); }
    bool canReconnectToInput(const QString& node, const QString& key) { return root().canReconnectToInput(node, key); }
    void startCanvasSelection(QPointF p) { root().startCanvasSelection(p); }
    void updateCanvasSelection(QPointF p) { root().updateCanvasSelection(p); }
    void finishCanvasSelection() { root().finishCanvasSelection(); }
    void clearCanvasSelection() { root().clearCanvasSelection(); }
    void selectNode(const std::optional<QString>& id);
    // Raises the picked signal for any non-blank id without looking at the selection, so it also
    // fires when the toggle deselects the node.
    void toggleNodeSelection(const QString& id);
    void removeSelectedNodes() { root().removeSelectedNodes(); }
    void removeCurrentSelection() { root().removeCurrentSelection(); }
    bool copySelectedNodes() { return root().copySelectedNodes(); }
    bool cutSelectedNodes() { return root().cutSelectedNodes(); }
    bool pasteClipboardNodes() { return root().pasteClipboardNodes(); }
    void undoGraphEdit() { root().undoGraphEdit(); }
    void redoGraphEdit() { root().redoGraphEdit(); }
    void addNodeFromDropSchema(const QString& schemaId, QPointF position);
    // Leaving out sourceGroupId passes nullopt, meaning the drag names no source board.
    void startNodeDrag(const QStringList& ids, const std::optional<QString>& sourceGroupId = {})
    {
        root().startNodeDrag(ids, sourceGroupId);
    }
    void updateNodeDragOffset(QPointF delta) { root().updateNodeDragOffset(delta); }
    void commitNodeDrag() { root().commitNodeDrag(); }
    void cancelNodeDrag() { root().cancelNodeDrag(); }
    bool isNodeDragging() const { return root().isNodeDragging(); }
    void toggleCanvasGroupCreateMode() { root().toggleCanvasGroupCreateMode(); }
    void startCanvasGroupCreateDrag(QPointF p) { root().startCanvasGroupCreateDrag(p); }
    void updateCanvasGroupCreateDrag(QPointF p) { root().updateCanvasGroupCreateDrag(p); }
    bool finishCanvasGroupCreateDrag() { return root().finishCanvasGroupCreateDrag(); }
    void clearCanvasGroupCreateDragPreview() { root().clearCanvasGroupCreateDragPreview(); }
    // Takes a set of sources but at most one drop target; nullopt as the target is passed on
    // unchanged.
    void commitNodeDragToCanvasGroup(const QSet<QString>& sources, const std::optional<QString>& drop)
    {
        root().commitNodeDragToCanvasGroup(sources, drop);
    }
    bool updateNodeParamValue(const QString& key, const QString& nodeId, const Json& value)
    {
        return root().updateNodeParamValue(key, nodeId, value);
    }

    // Quick runs of the active document through the execution half; nothing happens until it is registered.
    QCoro::Task<void> openQuickBacktestWindow();
    QCoro::Task<void> openQuickDebugWindow();
    // Also reached from toggleToolbarBacktest while a debug replay is running, so it is not
    // limited to backtests.
    QCoro::Task<void> stopQuickBacktestWindow();
    void resumeQuickBacktestWindow();
    // The toolbar's backtest and debug buttons.
    QCoro::Task<void> toggleToolbarBacktest();
    // Does nothing while a debug launch is pending or either replay is running; unlike the
    // backtest button, it never stops a run.
    QCoro::Task<void> openToolbarDebugWindow();

    struct QuickReplayDateRule
    {
        // Months come first here, while shiftDateByRule takes days first, so pass the fields by
        // name. In a braced value, {0, 3} means three days and {3, 0} three months. The defaults
        // equal the fallback for an unknown interval.
        int months = 1;
        int days = 0;
    };
    static QuickReplayDateRule resolveIntervalDateRule(const QString& interval);
    // Moves by months first and then by days, with negative values going back. The time of day is
    // discarded: the result is local midnight, so a range starting there includes its whole first
    // day. For "1m" on 10 May the start is 7 May 00:00, which makes four calendar days up to the
    // end of 10 May.
    static QDateTime shiftDateByRule(const QDateTime& date, int days, int months);
    // (start, end) in epoch milliseconds, ending today 23:59:59.999 local time.
    static std::pair<qint64, qint64> resolveLaunchTimeRange(const QString& interval, const QDate& today = QDate::currentDate());
    // Trims and upper-cases the chart symbol, so " ethusdt " becomes "ETHUSDT". Without hooks, or
    // with a blank symbol, the result is BTCUSDT, so it is never empty.
    QString resolveLaunchSymbol(const QString& documentId) const;

private:
    // Shared body of both quick launches; debug selects the flag to guard with and the window to
    // open, while the compile check and the arguments are the same.
    QCoro::Task<void> openQuick(bool debug);
};

} // namespace morvi
