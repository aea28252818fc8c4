/*
 * Gives the canvas its operations on a graph, with longer gestures split into separate calls: a
 * new wire, a rewire, a rectangle selection and a node drag each have a start, an update and an
 * ending call. While a gesture runs, its progress is kept as preview state, partly in the public
 * notifiers that views can listen to. Finished changes reach the document through the controller
 * reference, and the history and edit service held here back undo and redo. The clipboard and the
 * drag fields are private state shared by the calls of their group.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include "blueprint_app/editor/blueprint_state.h"
#include "blueprint_app/services/blueprint_graph_edit_service.h"
#include "blueprint_core/models/graph.h"
#include "blueprint_core/services/node_catalog.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

class BlueprintController;
class BlueprintPanelsState;

// Graph editing: nodes and their parameters, connections and rewiring, selection, the clipboard, node dragging,
// and every change of a graph as one step of its undo history. It reads and replaces documents through the
// editor it belongs to.
class BlueprintGraphEditor final
{
public:
    // The panels' state gives the metadata change that follows a node parameter's edit.
    BlueprintGraphEditor(BlueprintController& editor, BlueprintPanelsState& panels);
    // Copying is barred because a copy would share m_history, the notifiers in the hash and
    // m_alive with the original, so two objects would drive the same drag and undo state.
    BlueprintGraphEditor(const BlueprintGraphEditor&) = delete;
    BlueprintGraphEditor& operator=(const BlueprintGraphEditor&) = delete;

    // Drag state open to listeners. The group id and the preview ids also exist as plain members,
    // which draggingCanvasGroupId() and currentDraggingNodeIds() read, so a change has to reach
    // both sides or listeners and getters disagree.
    Rx<QPointF> nodeDragOffsetNotifier;
    Rx<std::optional<QString>> draggingCanvasGroupIdNotifier;
    Rx<QStringList> nodeDragPreviewIdsNotifier;

    // ---- nodes and parameters ----
    std::optional<BlueprintNodeInstance> nodeById(const QString& id) const;
    // The result is a pointer and has to be tested for null before use.
    BlueprintNodeCatalog::SchemaPtr schemaByNodeId(const QString& id) const;
    // Shares one read-only list, which stays alive as long as the caller holds the pointer.
    // filteredNodeSchemas() returns its own vector instead, so a caller may move items out of it.
    std::shared_ptr<const std::vector<BlueprintNodeSchema>> nodeSchemas();
    std::vector<BlueprintNodeSchema> filteredNodeSchemas();
    // The parameter key comes before the node id here, while updateNodeParamFromRaw takes the node
    // id first. Both are QString, so swapped arguments still compile.
    bool updateNodeParamValue(const QString& key, const QString& nodeId, const Json& value);
    bool updateNodeParamFromRaw(const QString& nodeId, const QString& raw, const BlueprintParamSchema& param);
    bool updateNodeNote(const QString& nodeId, const QString& note);
    bool addMathExpressionVariable(const QString& nodeId);
    // Key first, then node id, as in updateNodeParamValue; removeChartTableItem uses the same
    // order.
    bool removeMathExpressionVariable(const QString& key, const QString& nodeId);
    bool addChartTableItem(const QString& nodeId);
    bool removeChartTableItem(const QString& key, const QString& nodeId);
    static std::optional<QString> inlineConstParamKeyForInput(const QString& inputKey, const QString& schemaId);
    static bool hasUsableConstValue(const Json& value);

    // ---- connections ----
    bool canConnectToInput(const QString& nodeId, const QString& inputKey, bool showError = false);
    bool canConnectToOutput(const QString& nodeId, const QString& outputKey, bool showError = false);
    bool canReconnectToInput(const QString& nodeId, const QString& inputKey, bool showError = false);
    bool canReconnectToOutput(const QString& nodeId, const QString& outputKey, bool showError = false);
    // A wire can be pulled from either end: one started at an output is completed at an input, and
    // one started at an input is completed from an output.
    void startConnectionFromPort(const QString& nodeId, const QString& outputKey);
    void startConnectionFromInputPort(const QString& nodeId, const QString& inputKey);
    void updatePendingConnectionPreview(QPointF canvasPoint);
    void completeConnectionToInput(const QString& nodeId, const QString& inputKey);
    void completeConnectionFromOutput(const QString& nodeId, const QString& outputKey);
    void cancelPendingConnection();
    // The endpoint says which end of the existing wire is being moved; the matching completion is
    // completeRewireToInput or completeRewireToOutput.
    void startRewireConnection(const QString& connectionId, BlueprintConnectionEndpoint endpoint);
    void updateRewireConnectionPreview(QPointF canvasPoint);
    void completeRewireToInput(const QString& nodeId, const QString& inputKey);
    void completeRewireToOutput(const QString& nodeId, const QString& outputKey);
    void cancelRewireConnection();
    void removeConnection(const QString& connectionId);
    void removeConnectionsByNode(const QString& nodeId);
    std::optional<BlueprintConnection> connectionById(const QString& id) const;
    std::vector<BlueprintConnection> connectionsOfNode(const QString& nodeId) const;
    // The flow kind is part of the question, so wires of different kinds on one port are counted
    // apart.
    int inputConnectionCount(const QString& nodeId, const QString& inputKey, BlueprintFlowKind kind) const;
    int outputConnectionCount(const QString& nodeId, const QString& outputKey, BlueprintFlowKind kind) const;
    void focusConnection(const QString& id);
    void selectConnection(const std::optional<QString>& id);

    // ---- selection, clipboard, undo ----
    void selectNode(const std::optional<QString>& id);
    void toggleNodeSelection(const QString& id);
    void setSelectedNodes(const QStringList& ids);
    void selectNodesInRect(const QRectF& rect);
    void startCanvasSelection(QPointF point);
    void updateCanvasSelection(QPointF point);
    void finishCanvasSelection();
    void clearCanvasSelection();
    void addNodeFromSchema(const BlueprintNodeSchema& schema, QPointF position);
    bool copySelectedNodes();
    bool cutSelectedNodes();
    bool pasteClipboardNodes();
    void removeSelectedNodes();
    void removeCurrentSelection();
    void undoGraphEdit();
    void redoGraphEdit();
    bool executeGraphCommand(const BlueprintGraphEditCommand& command);
    // Puts an undo or redo step's document on the canvas; nothing when there was no step.
    void showHistorySnapshot(const std::optional<BlueprintDocument>& snapshot);
    // Dereferences m_history without a test, so the pointer has to be set by the constructor and
    // must stay set for the life of the editor.
    BlueprintGraphEditHistoryService& history() { return *m_history; }
    QRectF resolveCanvasNodeRect(const BlueprintNodeInstance& node) const;
    int clipboardNodeCount() const { return int(m_clipboard.nodes.size()); }

    // ---- dragging ----
    void startNodeDrag(const QStringList& ids, const std::optional<QString>& sourceGroupId = {});
    void updateNodeDragOffset(QPointF delta);
    QPointF syncDraggingNodeOffset();
    void commitNodeDrag();
    void cancelNodeDrag();
    void moveNodes(const QStringList& ids, QPointF offset);
    bool isNodeDragging() const;
    QStringList currentDraggingNodeIds() const { return m_nodeDragPreviewIds; }
    // The preview offset of one node card, created on first ask.
    Rx<QPointF>& nodeDragOffsetListenableFor(const QString& nodeId);
    std::optional<QString> draggingCanvasGroupId() const { return m_draggingCanvasGroupId; }
    void commitNodeDragToCanvasGroup(const QSet<QString>& sourceGroupIds, const std::optional<QString>& dropGroupId);

    // ---- for the boards ----
    void clearPendingConnectionState();
    void clearRewiringConnectionState();
    QStringList resolveClipboardTargetNodeIds(const BlueprintDocument& document) const;

    // Forgets the undo history (another document became active).
    void clearHistory() { m_graphEdit->clearHistory(); }
    // Drops the pending drag offsets and the per-card notifiers when the editor closes.
    void resetPendingDrag();

private:
    // Holds values instead of pointers into a document, so the clipboard outlives the removal of
    // its nodes by a cut and a switch to another document.
    struct ClipboardNode
    {
        QString id;
        QString schemaId;
        BlueprintOffset offset;
        QString note;
        JsonObject params;
    };
    // Both ends are named by node id, like ClipboardNode::id. A paste that gives the nodes new ids
    // has to translate both ends with the same mapping, or the wires would not join the pasted
    // nodes.
    struct ClipboardConnection
    {
        QString fromNodeId;
        QString fromPortKey;
        QString toNodeId;
        QString toPortKey;
        BlueprintFlowKind flowKind = BlueprintFlowKind::data;
    };
    struct Clipboard
    {
        std::vector<ClipboardNode> nodes;
        std::vector<ClipboardConnection> connections;
    };

    // graph
    bool canConnectBetweenPorts(BlueprintFlowKind kind, BlueprintValueType type, const QString& fromNodeId,
                                const QString& fromPortKey, bool showError, const QString& toNodeId,
                                const QString& toPortKey, const std::optional<QString>& ignoreConnectionId = {});
    // Takes the node id first and the input key second, unlike inlineConstParamKeyForInput, where
    // the input key leads.
    void clearInlineConstForInput(const QString& nodeId, const QString& inputKey);
    void finishNewConnection(const BlueprintConnection& connection);
    QPointF resolveDefaultPasteAnchor() const;
    // The views of a node's parameters after an edit of them.
    void refreshNodeViews();
    // One undoable step: the node's new parameters without the port, and the wires into that port gone.
    bool removeNodeItem(const BlueprintDocument& document, const QString& nodeId, const QString& port,
                        const JsonObject& params, const QString& label);
    void cleanupMathExpressionAfterParamChange(const QString& key, const QString& nodeId, const Json& value);
    void cleanupChartTableAfterParamChange(const QString& key, const QString& nodeId, const Json& value);

    // drag
    void flushPendingNodeDragOffset();
    void setNodeDragPreviewIds(const QStringList& ids);
    void setNodeDragPreviewOffset(const QStringList& ids, QPointF offset);
    void clearNodeDragPreviewOffsets(const std::optional<QStringList>& ids = {});
    void setDraggingCanvasGroupId(const std::optional<QString>& id);

    // The controller and the panels' state are held by reference and have to outlive this object.
    BlueprintController& m_editor;
    BlueprintPanelsState& m_panels;
    // Declared before m_graphEdit, so it is built first and destroyed last; keep this order if the
    // service is to use the history.
    std::shared_ptr<BlueprintGraphEditHistoryService> m_history;
    std::unique_ptr<BlueprintGraphEditService> m_graphEdit;
    // Movement waiting to be applied to the preview. Together with the flag below it lets several
    // pointer moves end in one flush.
    QPointF m_pendingNodeDragDelta;
    bool m_nodeDragFlushScheduled = false;
    QStringList m_nodeDragPreviewIds;
    std::optional<QString> m_draggingCanvasGroupId;
    // The notifiers sit behind shared pointers, so a reference from nodeDragOffsetListenableFor
    // stays valid when the hash grows and moves its entries. It ends when the entry is dropped and
    // nobody else holds the pointer.
    QHash<QString, std::shared_ptr<Rx<QPointF>>> m_nodeDragOffsetNotifiers;
    Clipboard m_clipboard;
    std::optional<QPointF> m_lastPasteAnchor;
    BlueprintNodeCatalog& m_catalog;
    // Lifetime token: a deferred callback that keeps a weak pointer to it can tell that the editor
    // is gone before it touches a member.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace morvi
