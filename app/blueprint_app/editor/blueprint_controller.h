/*
 * Declares the controller that the editor's views and its own parts both talk to. Most calls are
 * inline forwards to one part, which does the work, while the observable state and the log live in
 * the controller itself. The parts hold a reference back to it and reach each other through it, as
 * when the viewport asks for node rectangles or the document of an id. Members that are references
 * are bound once, at construction, to values inside the parts. Long operations come back as QCoro
 * tasks from the part concerned.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "blueprint_app/editor/blueprint_execution_models.h"
#include "blueprint_app/editor/blueprint_canvas_viewport.h"
#include "blueprint_app/editor/blueprint_documents.h"
#include "blueprint_app/editor/blueprint_canvas_boards.h"
#include "blueprint_app/editor/blueprint_graph_editor.h"
#include "blueprint_app/editor/blueprint_panels_state.h"
#include "blueprint_app/editor/blueprint_run_session.h"
#include "blueprint_app/execution/backtest_data_preparation.h"
#include "blueprint_app/execution/backtest_kline_loader.h"
#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_app/services/backtest_isolate/blueprint_backtest_replay_models.h"
#include "blueprint_app/editor/blueprint_state.h"
#include "blueprint_app/services/blueprint_graph_edit_service.h"
#include "blueprint_app/services/blueprint_workspace_file_writer.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_core/models/graph.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/node_catalog.h"
#include "blueprint_core/services/templates.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

// Forward declarations are enough here because these classes appear in this header as pointers at
// most; code that calls into them needs their own headers.
class AsyncCompleter;
class BlueprintLiveRuntimeManager;
class BlueprintTradeMountService;
class BlueprintEditorUiHooks;

// The strategy editor's controller, the one door its views use: it holds the observable state and the log, and
// forwards to its parts: the documents with their files and tabs, graph editing with its undo history, the
// boards, the viewport, the side panels' state and the run session. Headless: dialogs, the loading mask and file
// pickers go through BlueprintEditorUiHooks when one is registered.
class BlueprintController final : public Controller
{
    Q_OBJECT
    // The parts, made first: the views' state members below refer into them.
    std::unique_ptr<BlueprintRunSession> m_run;
    // Declaration order is construction order, whatever order the initialiser list is written in.
    // The panels take a reference to *m_run, so m_run has to stand above this line.
    std::unique_ptr<BlueprintPanelsState> m_panels;
    // Takes *m_panels, so it has to stay below the panels; moved above them, it would dereference
    // a pointer not yet constructed.
    std::unique_ptr<BlueprintGraphEditor> m_graph;
    // Takes *m_graph and so follows it. Calls in the other direction go through the controller,
    // which reaches the boards when the call is made, not at construction.
    std::unique_ptr<BlueprintCanvasBoards> m_boards;
    // Needs the controller alone at construction, but has to come before the liveCanvasOffset
    // reference below, which is bound to a member of it.
    std::unique_ptr<BlueprintCanvasViewport> m_viewport;
    // Takes *m_run and *m_graph, and the storage folder is moved into it. m_run is told whether
    // that folder is empty, so it has to be built before the string is moved away.
    std::unique_ptr<BlueprintDocuments> m_docs;

public:
    static constexpr int kMaxNodes = 300;
    static constexpr int kMaxConnections = 800;
    // Both zoom setters of the viewport clamp to this. Staying above zero matters as much as the
    // look: viewToCanvas and zoomCanvasAt divide by the zoom.
    static constexpr double kMinZoom = 0.4;
    // Upper end of the same clamp: zooming in from 2.0 asks for 2.1 and gets 2.0 back.
    static constexpr double kMaxZoom = 2.0;
    // appendLog cuts the list back to this length after each insertion, so the log cannot grow
    // without bound over a long session.
    static constexpr int kMaxLogRecords = 500;
    // Positions beyond this are held to it before any layout loop.
    static constexpr double kCoordinateLimit = 1.0e6;
    // The editor log's level of a compile issue: ERROR, WARN, or INFO for an informational one.
    static QString compileIssueLogLevel(BlueprintIssueSeverity severity)
    {
        return BlueprintRunSession::compileIssueLogLevel(severity);
    }

    // Folders default to the data folder's "blueprint", "blueprint/template" and "blueprint/market"; a test
    // passes its own storage folder.
    BlueprintController(BlueprintLiveRuntimeManager* liveRuntimeManager, BlueprintTradeMountService* tradeMountService,
                        QString storageFolderOverride = {});
    ~BlueprintController() override;

    // Declared after the parts, so it does not exist yet while their constructors run. A part may
    // store the controller reference then, but must not read or write the state until construction
    // has finished.
    BlueprintState state;
    // An alias of the viewport's own value, not a copy: a view listening here hears the pan as the
    // viewport moves it. It runs ahead of state.canvasOffset until the pan is committed, so
    // drawing during a pan should follow this one.
    Rx<QPointF>& liveCanvasOffset;
    // This and the next two are bound to the graph part's drag values. As with the other
    // references, they must not be used once the controller is being destroyed, because the parts
    // behind them go first.
    Rx<QPointF>& nodeDragOffsetNotifier;
    Rx<std::optional<QString>>& draggingCanvasGroupIdNotifier;
    Rx<QStringList>& nodeDragPreviewIdsNotifier;
    // Owned here, unlike the references around it. Records are newest first, so index 0 is the
    // latest entry; appendLog keeps that order and the length limit, and a direct insertion would
    // bypass both.
    RxList<BlueprintLogRecord> logRecords;
    RxList<BlueprintTemplate>& templates;
    Rx<int>& dirtyRevision;
    // Moves on every replacement of a document: the canvas caches key on it.
    Rx<quint64>& documentRevision;

    // ---- lifecycle and workspace ----
    QCoro::Task<void> ensureBlueprintWorkspaceLoaded(bool forceReload = false)
    {
        // The controller starts this from onInit with forceReload false and does not wait for it.
        // A caller that needs the documents has to await the task itself.
        return m_docs->ensureBlueprintWorkspaceLoaded(forceReload);
    }
    // This wrapper is no coroutine: it hands on the task the documents part returns, so awaiting
    // it awaits the part's work directly.
    QCoro::Task<void> refreshBlueprintWorkspaceFromDisk() { return m_docs->refreshBlueprintWorkspaceFromDisk(); }
    // To be asked before relying on the documents, since opening the editor starts the workspace
    // load without waiting for its end.
    bool isWorkspaceInitialized() const { return m_docs->isWorkspaceInitialized(); }
    int workspaceInitRetryCount() const { return m_docs->workspaceInitRetryCount(); }
    int workspaceLoadAttempts() const { return m_docs->workspaceLoadAttempts(); }
    // A reference to the live list, which can be listened to, whereas marketBlueprints and
    // localBlueprints below return vectors that belong to the caller and do not follow later
    // changes.
    const RxList<BlueprintDocument>& blueprints() const { return m_docs->blueprints(); }
    // Returns an optional value, which can be empty, so test it before use, as the viewport does
    // before centring. The result is the caller's own object; a change to it is put back with
    // replaceDocument.
    std::optional<BlueprintDocument> blueprintById(const QString& id) const { return m_docs->blueprintById(id); }
    QString blueprintDisplayName(const BlueprintDocument& document) const
    {
        return m_docs->blueprintDisplayName(document);
    }
    std::vector<BlueprintDocument> marketBlueprints() const { return m_docs->marketBlueprints(); }
    std::vector<BlueprintDocument> localBlueprints() const { return m_docs->localBlueprints(); }
    bool isMarketBlueprint(const QString& id) const { return m_docs->isMarketBlueprint(id); }
    bool isLocalBlueprint(const QString& id) const { return m_docs->isLocalBlueprint(id); }
    BlueprintWorkspaceService& workspace() { return m_docs->workspace(); }
    QString storageFolder() { return m_docs->storageFolder(); }
    QString templateFolder() { return m_docs->templateFolder(); }
    QString marketFolder() { return m_docs->marketFolder(); }
    BlueprintWorkspaceFileWriter& fileWriter() { return m_docs->fileWriter(); }

    // ---- documents, dirty marks ----
    std::optional<BlueprintDocument> activeBlueprint() const { return m_docs->activeBlueprint(); }
    // The dirty mark is set by default. Code that puts in a document which should not count as an
    // unsaved edit has to pass false explicitly.
    void replaceDocument(const BlueprintDocument& document, bool markDirty = true)
    {
        m_docs->replaceDocument(document, markDirty);
    }
    // Puts an undo or redo step's document on the canvas; nothing when there was no step.
    void showHistorySnapshot(const std::optional<BlueprintDocument>& snapshot)
    {
        m_graph->showHistorySnapshot(snapshot);
    }
    // Takes an id rather than acting on the active document, so a background tab can be marked or
    // cleared without being selected first.
    void setBlueprintDirty(const QString& id, bool dirty) { m_docs->setBlueprintDirty(id, dirty); }
    bool isBlueprintDirty(const QString& id) const { return m_docs->isBlueprintDirty(id); }
    QStringList dirtyBlueprintIds() const { return m_docs->dirtyBlueprintIds(); }

    // ---- persistence, import, export, create ----
    QCoro::Task<bool> persistBlueprintDocument(BlueprintDocument document, bool forceLocalDirectory = false)
    {
        // The parameter of this wrapper ends when it returns the task, possibly before the work is
        // done. The part's coroutine therefore has to own its document, not refer to this one. The
        // same holds for the other task-returning forwards with parameters.
        return m_docs->persistBlueprintDocument(document, forceLocalDirectory);
    }
    // The id is taken by value, unlike in the plain calls, because the work can outlast the string
    // the caller passed in.
    QCoro::Task<bool> saveBlueprintToDisk(QString id) { return m_docs->saveBlueprintToDisk(id); }
    QCoro::Task<bool> saveActiveBlueprintToDisk() { return m_docs->saveActiveBlueprintToDisk(); }
    // Returns no task, unlike deleteBlueprintAndFiles next to it, so there is nothing here to
    // await or to report a failure through.
    void deleteBlueprint(const QString& id) { m_docs->deleteBlueprint(id); }
    QCoro::Task<void> deleteBlueprintAndFiles(QString id) { return m_docs->deleteBlueprintAndFiles(id); }
    // Reads the chosen file; false when cancelled or refused (the reason is logged and shown).
    QCoro::Task<bool> importBlueprint() { return m_docs->importBlueprint(); }
    QCoro::Task<bool> importBlueprintFromPath(QString path) { return m_docs->importBlueprintFromPath(path); }
    QCoro::Task<void> exportBlueprint(QString id) { return m_docs->exportBlueprint(id); }
    bool canExportBlueprint(const QString& id) const { return m_docs->canExportBlueprint(id); }
    QCoro::Task<std::optional<BlueprintDocument>> createBlueprint(QString name,
                                                                  std::optional<BlueprintTemplate> templ = {})
    {
        // An empty template optional means that none was chosen, and an empty result means that no
        // document came out of it; callers check the result before opening it.
        return m_docs->createBlueprint(name, templ);
    }
    QCoro::Task<void> createBlueprintWithLoading(QString name, std::optional<BlueprintTemplate> templ = {},
                                                 std::optional<QString> message = {})
    {
        return m_docs->createBlueprintWithLoading(name, templ, message);
    }
    void renameBlueprint(const QString& id, const QString& newName) { m_docs->renameBlueprint(id, newName); }
    // The outcome is an optional, so a caller has to allow for a reload that yields no document
    // instead of assuming the id can still be read.
    QCoro::Task<std::optional<BlueprintDocument>> reloadBlueprintDocumentFromDisk(QString id)
    {
        return m_docs->reloadBlueprintDocumentFromDisk(id);
    }
    QString generateBlueprintWorkspaceFileName() { return m_docs->generateBlueprintWorkspaceFileName(); }
    // An in-memory copy of a marketplace blueprint to backtest without installing it; replaces the earlier
    // preview of the same pid. Written to the market folder only when it is edited.
    QCoro::Task<BlueprintDocument> upsertMarketPreviewBlueprint(QString name, QString pid, QString version,
                                                                BlueprintDocument document)
    {
        return m_docs->upsertMarketPreviewBlueprint(name, pid, version, document);
    }
    // Static, along with the two helpers after it: the answer comes from the document or text
    // passed in, so it can be asked without a controller.
    static bool isMarketPreviewBlueprint(const BlueprintDocument& document)
    {
        return BlueprintDocuments::isMarketPreviewBlueprint(document);
    }
    static QString sanitizeMarketPreviewIdPart(const QString& text)
    {
        return BlueprintDocuments::sanitizeMarketPreviewIdPart(text);
    }
    static QString marketPreviewPidForDocument(const BlueprintDocument& document)
    {
        return BlueprintDocuments::marketPreviewPidForDocument(document);
    }

    // ---- tabs ----
    std::vector<BlueprintDocument> openedBlueprints() const { return m_docs->openedBlueprints(); }
    void openBlueprintTab(const QString& id) { m_docs->openBlueprintTab(id); }
    // The message is optional; leaving it out passes an empty optional on, and the documents part
    // decides what is shown.
    QCoro::Task<void> openBlueprintTabWithLoading(QString id, std::optional<QString> message = {})
    {
        return m_docs->openBlueprintTabWithLoading(id, message);
    }
    QCoro::Task<void> selectBlueprintWithLoading(QString id) { return m_docs->selectBlueprintWithLoading(id); }
    // Closing tabs is asynchronous, so code that depends on the tab being gone has to await the
    // task instead of reading the opened tabs straight after the call.
    QCoro::Task<void> closeBlueprintTab(QString id) { return m_docs->closeBlueprintTab(id); }
    QCoro::Task<void> closeAllBlueprintTabs() { return m_docs->closeAllBlueprintTabs(); }
    QCoro::Task<void> closeRightBlueprintTabs(QString id) { return m_docs->closeRightBlueprintTabs(id); }
    QCoro::Task<void> closeOtherBlueprintTabs(QString id) { return m_docs->closeOtherBlueprintTabs(id); }

    // ---- viewport ----
    void zoomIn() { m_viewport->zoomIn(); }
    // Steps down by 0.1 and stops at kMinZoom: from 0.45 the request is 0.35 and the result 0.4.
    void zoomOut() { m_viewport->zoomOut(); }
    // Returns to zoom 1.0 and centres the active document. With no active document, or no view
    // size yet, the offset goes to zero instead.
    void resetZoom() { m_viewport->resetZoom(); }
    // Leaves the offset alone, so the content appears to move relative to the middle of the view.
    // For a zoom that should hold a point still, such as the one under the cursor, use
    // zoomCanvasAt.
    void setCanvasZoom(double zoom) { m_viewport->setCanvasZoom(zoom); }
    // The anchor is in view coordinates, not canvas ones. A change of 0.0001 or less is ignored,
    // which also covers a request beyond a limit the zoom has already reached.
    void zoomCanvasAt(QPointF viewPoint, double zoom) { m_viewport->zoomCanvasAt(viewPoint, zoom); }
    // The delta is in view units and is added to the offset as it is, so a 10 pixel drag moves the
    // picture by 10 pixels at any zoom. Several calls within one frame become one change of the
    // live offset; zero and non-finite deltas are ignored.
    void panCanvas(QPointF delta) { m_viewport->panCanvas(delta); }
    // To be called when a pan ends: it applies what is still queued, brings state.canvasOffset
    // level with the live offset and returns the result. Until then, readers of the state see the
    // offset from before the pan.
    QPointF commitCanvasPanOffset() { return m_viewport->commitCanvasPanOffset(); }
    // Sets the live and the committed offset together and drops any queued pan, so the two agree
    // on return.
    void setCanvasOffset(QPointF offset) { m_viewport->setCanvasOffset(offset); }
    // A width or height of zero or less is ignored and the last usable size is kept. The first
    // usable size also centres a document that became active before the view was laid out.
    void updateCanvasViewportSize(QSizeF size) { m_viewport->updateCanvasViewportSize(size); }
    // Which wires the canvas draws; kept in memory only.
    void setConnectionDisplayMode(BlueprintConnectionDisplayMode mode) { state.connectionDisplayMode.set(mode); }
    // The canvas point now in the middle of the view. With size 800 x 600, offset (300, 250) and
    // zoom 2 it is ((400 - 300) / 2, (300 - 250) / 2) = (50, 25). Without a usable view size it
    // falls back to (120, 120).
    QPointF resolveCurrentCanvasCenter() const { return m_viewport->resolveCurrentCanvasCenter(); }
    std::optional<QRectF> resolveBlueprintContentBounds(const BlueprintDocument& document)
    {
        // Joins the rectangles of the nodes and of the fully framed groups. The result is empty
        // when the document has neither, which is different from a rectangle of zero size.
        return m_viewport->resolveBlueprintContentBounds(document);
    }
    QPointF resolveBlueprintContentCenter(const BlueprintDocument& document)
    {
        // Falls back to (0, 0) for a document without content or with bounds that are not finite,
        // so centring still produces a usable offset.
        return m_viewport->resolveBlueprintContentCenter(document);
    }
    // Uses the live offset, so hits stay right in the middle of a pan. With offset (20, 10) and
    // zoom 0.5, the view point (70, 60) is the canvas point (100, 100).
    QPointF viewToCanvas(QPointF view) const { return m_viewport->viewToCanvas(view); }
    // The inverse of viewToCanvas with the same live offset and zoom: canvas (100, 100) goes back
    // to view (70, 60). Convert both ways before the zoom or pan changes, or the points no longer
    // match.
    QPointF canvasToView(QPointF canvas) const { return m_viewport->canvasToView(canvas); }

    // ---- metadata and properties ----
    JsonObject normalizeMetadata(const JsonObject& metadata) const { return m_panels->normalizeMetadata(metadata); }
    static QString normalizeProjectMarketScope(const std::optional<QString>& value)
    {
        return BlueprintPanelsState::normalizeProjectMarketScope(value);
    }
    QString activeBlueprintName() const { return m_panels->activeBlueprintName(); }
    QString activeBlueprintVersion() const { return m_panels->activeBlueprintVersion(); }
    QString activeBlueprintAuthor() const { return m_panels->activeBlueprintAuthor(); }
    QString activeBlueprintDescription() const { return m_panels->activeBlueprintDescription(); }
    QString activeProjectMarketScope() const { return m_panels->activeProjectMarketScope(); }
    void renameActiveBlueprint(const QString& name) { m_panels->renameActiveBlueprint(name); }
    void setBlueprintVersionFromRaw(const QString& raw) { m_panels->setBlueprintVersionFromRaw(raw); }
    void setBlueprintAuthor(const QString& author) { m_panels->setBlueprintAuthor(author); }
    void setBlueprintDescription(const QString& description) { m_panels->setBlueprintDescription(description); }
    void setProjectMarketScope(const QString& scope) { m_panels->setProjectMarketScope(scope); }
    // The optional keeps a parsed 0 apart from no result, so test whether it holds a value rather
    // than comparing the number with zero.
    static std::optional<double> tryParseUserDouble(const QString& text)
    {
        return BlueprintPanelsState::tryParseUserDouble(text);
    }
    // The fallback defaults to 0, which cannot be told from a real 0. Pass another fallback where
    // that difference matters.
    static qint64 toInt(const Json& value, qint64 fallback = 0) { return BlueprintPanelsState::toInt(value, fallback); }

    // ---- project parameters ----
    std::vector<BlueprintProjectParameterOption> projectParameterOptions()
    {
        return m_panels->projectParameterOptions();
    }
    std::vector<BlueprintProjectParameterOption> activeProjectParameters()
    {
        return m_panels->activeProjectParameters();
    }
    std::vector<BlueprintProjectParameterOption> projectParametersForBlueprint(const QString& id)
    {
        return m_panels->projectParametersForBlueprint(id);
    }
    bool setProjectParameterExposed(const QString& nodeId, const QString& paramKey, bool exposed)
    {
        // The node id comes first and the parameter key second. Both are strings, so swapping them
        // compiles without a warning; some node calls below take them the other way round.
        return m_panels->setProjectParameterExposed(nodeId, paramKey, exposed);
    }
    bool updateProjectParameterPresentation(const QString& nodeId, const QString& paramKey, const QString& label,
                                            const QString& description)
    {
        return m_panels->updateProjectParameterPresentation(nodeId, paramKey, label, description);
    }
    bool updateProjectParameterValue(const QString& nodeId, const QString& paramKey, const Json& value)
    {
        // Takes a ready JSON value; text typed by the user goes through
        // updateProjectParameterValueFromRaw, which also gets the parameter's schema to interpret
        // it by.
        return m_panels->updateProjectParameterValue(nodeId, paramKey, value);
    }
    bool updateProjectParameterValueFromRaw(const QString& nodeId, const QString& raw,
                                            const BlueprintParamSchema& param)
    {
        return m_panels->updateProjectParameterValueFromRaw(nodeId, raw, param);
    }
    static Json parseParamRawValue(const BlueprintParamSchema& param, const QString& raw)
    {
        return BlueprintPanelsState::parseParamRawValue(param, raw);
    }
    BlueprintDocument applyProjectParameterValuesToDocument(const BlueprintDocument& document) const
    {
        // Const, and returns a document of its own, so the caller has to use the result; the
        // document passed in is not changed.
        return m_panels->applyProjectParameterValuesToDocument(document);
    }
    static JsonArray projectCustomParameterMapsFromMetadata(const JsonObject& metadata)
    {
        return BlueprintPanelsState::projectCustomParameterMapsFromMetadata(metadata);
    }
    static std::vector<BlueprintProjectParameterOption> projectParameterOptionsOf(const BlueprintDocument& document,
                                                                                  bool exposedOnly)
    {
        // Forwards to a function of another name, optionsForDocument. As a static it works on any
        // document, whether or not it is loaded in the workspace.
        return BlueprintPanelsState::optionsForDocument(document, exposedOnly);
    }

    // ---- nodes and parameters ----
    std::optional<BlueprintNodeInstance> nodeById(const QString& id) const { return m_graph->nodeById(id); }
    BlueprintNodeCatalog::SchemaPtr schemaByNodeId(const QString& id) const { return m_graph->schemaByNodeId(id); }
    // Hands out shared ownership of a read-only list, which stays valid for as long as the caller
    // holds the pointer. filteredNodeSchemas returns a vector by value instead, so it costs more
    // to call repeatedly.
    std::shared_ptr<const std::vector<BlueprintNodeSchema>> nodeSchemas() { return m_graph->nodeSchemas(); }
    std::vector<BlueprintNodeSchema> filteredNodeSchemas() { return m_graph->filteredNodeSchemas(); }
    bool updateNodeParamValue(const QString& key, const QString& nodeId, const Json& value)
    {
        // Here the key comes before the node id, the reverse of updateNodeParamFromRaw and of the
        // project parameter calls. Both are strings, so the compiler does not catch a swap.
        return m_graph->updateNodeParamValue(key, nodeId, value);
    }
    bool updateNodeParamFromRaw(const QString& nodeId, const QString& raw, const BlueprintParamSchema& param)
    {
        return m_graph->updateNodeParamFromRaw(nodeId, raw, param);
    }
    bool updateNodeNote(const QString& nodeId, const QString& note) { return m_graph->updateNodeNote(nodeId, note); }
    bool addMathExpressionVariable(const QString& nodeId) { return m_graph->addMathExpressionVariable(nodeId); }
    // Key first, then node id, as in updateNodeParamValue and removeChartTableItem. The matching
    // add call takes the node id alone.
    bool removeMathExpressionVariable(const QString& key, const QString& nodeId)
    {
        return m_graph->removeMathExpressionVariable(key, nodeId);
    }
    bool addChartTableItem(const QString& nodeId) { return m_graph->addChartTableItem(nodeId); }
    bool removeChartTableItem(const QString& key, const QString& nodeId)
    {
        return m_graph->removeChartTableItem(key, nodeId);
    }
    // The input key comes before the schema id, and the second argument is the id of a schema, not
    // of a node. An empty result means that there is no such parameter key for the input.
    static std::optional<QString> inlineConstParamKeyForInput(const QString& inputKey, const QString& schemaId)
    {
        return BlueprintGraphEditor::inlineConstParamKeyForInput(inputKey, schemaId);
    }
    static bool hasUsableConstValue(const Json& value) { return BlueprintGraphEditor::hasUsableConstValue(value); }

    // ---- connections ----
    bool canConnectToInput(const QString& nodeId, const QString& inputKey, bool showError = false)
    {
        // With showError left at false a caller can ask quietly, for instance while a wire hovers
        // over ports, and pass true when the user has really tried to connect.
        return m_graph->canConnectToInput(nodeId, inputKey, showError);
    }
    bool canConnectToOutput(const QString& nodeId, const QString& outputKey, bool showError = false)
    {
        return m_graph->canConnectToOutput(nodeId, outputKey, showError);
    }
    bool canReconnectToInput(const QString& nodeId, const QString& inputKey, bool showError = false)
    {
        // The reconnect checks are separate from the connect checks because the wire being moved
        // already exists; use them while a rewire is under way.
        return m_graph->canReconnectToInput(nodeId, inputKey, showError);
    }
    bool canReconnectToOutput(const QString& nodeId, const QString& outputKey, bool showError = false)
    {
        return m_graph->canReconnectToOutput(nodeId, outputKey, showError);
    }
    void startConnectionFromPort(const QString& nodeId, const QString& outputKey)
    {
        // A new wire is a sequence: start here or from an input port, update the preview as the
        // pointer moves, then complete or cancel. A wire started at an output is completed at an
        // input, and the other way round.
        m_graph->startConnectionFromPort(nodeId, outputKey);
    }
    void startConnectionFromInputPort(const QString& nodeId, const QString& inputKey)
    {
        m_graph->startConnectionFromInputPort(nodeId, inputKey);
    }
    // Expects canvas coordinates. A pointer position from the view has to go through viewToCanvas
    // first, or the preview drifts away from the pointer once the canvas is zoomed or panned.
    void updatePendingConnectionPreview(QPointF canvasPoint) { m_graph->updatePendingConnectionPreview(canvasPoint); }
    void completeConnectionToInput(const QString& nodeId, const QString& inputKey)
    {
        m_graph->completeConnectionToInput(nodeId, inputKey);
    }
    void completeConnectionFromOutput(const QString& nodeId, const QString& outputKey)
    {
        m_graph->completeConnectionFromOutput(nodeId, outputKey);
    }
    void cancelPendingConnection() { m_graph->cancelPendingConnection(); }
    // Starts moving one end of an existing wire, with its own update, complete and cancel calls.
    // Do not finish it with the calls for a new wire; the endpoint tells which end is being moved.
    void startRewireConnection(const QString& connectionId, BlueprintConnectionEndpoint endpoint)
    {
        m_graph->startRewireConnection(connectionId, endpoint);
    }
    void updateRewireConnectionPreview(QPointF canvasPoint) { m_graph->updateRewireConnectionPreview(canvasPoint); }
    void completeRewireToInput(const QString& nodeId, const QString& inputKey)
    {
        m_graph->completeRewireToInput(nodeId, inputKey);
    }
    void completeRewireToOutput(const QString& nodeId, const QString& outputKey)
    {
        m_graph->completeRewireToOutput(nodeId, outputKey);
    }
    void cancelRewireConnection() { m_graph->cancelRewireConnection(); }
    void removeConnection(const QString& connectionId) { m_graph->removeConnection(connectionId); }
    void removeConnectionsByNode(const QString& nodeId) { m_graph->removeConnectionsByNode(nodeId); }
    std::optional<BlueprintConnection> connectionById(const QString& id) const { return m_graph->connectionById(id); }
    std::vector<BlueprintConnection> connectionsOfNode(const QString& nodeId) const
    {
        return m_graph->connectionsOfNode(nodeId);
    }
    // Counts for one kind of flow at a time, so the kind has to be the one the port carries for
    // the number to mean anything.
    int inputConnectionCount(const QString& nodeId, const QString& inputKey, BlueprintFlowKind kind) const
    {
        return m_graph->inputConnectionCount(nodeId, inputKey, kind);
    }
    int outputConnectionCount(const QString& nodeId, const QString& outputKey, BlueprintFlowKind kind) const
    {
        return m_graph->outputConnectionCount(nodeId, outputKey, kind);
    }
    void focusConnection(const QString& id) { m_graph->focusConnection(id); }
    // Takes an optional, so an empty value can be passed to select no connection, whereas
    // focusConnection above needs an id.
    void selectConnection(const std::optional<QString>& id) { m_graph->selectConnection(id); }

    // ---- selection, clipboard, undo ----
    void selectNode(const std::optional<QString>& id) { m_graph->selectNode(id); }
    void toggleNodeSelection(const QString& id) { m_graph->toggleNodeSelection(id); }
    // Takes the whole list of ids, where toggleNodeSelection deals with a single one and
    // selectNode also accepts an empty value.
    void setSelectedNodes(const QStringList& ids) { m_graph->setSelectedNodes(ids); }
    void selectNodesInRect(const QRectF& rect) { m_graph->selectNodesInRect(rect); }
    // A rubber-band selection runs from start through updates to finish, or to clear when it is
    // given up. The points are single canvas positions, not offsets from the start.
    void startCanvasSelection(QPointF point) { m_graph->startCanvasSelection(point); }
    void updateCanvasSelection(QPointF point) { m_graph->updateCanvasSelection(point); }
    void finishCanvasSelection() { m_graph->finishCanvasSelection(); }
    void clearCanvasSelection() { m_graph->clearCanvasSelection(); }
    void addNodeFromSchema(const BlueprintNodeSchema& schema, QPointF position)
    {
        m_graph->addNodeFromSchema(schema, position);
    }
    bool copySelectedNodes() { return m_graph->copySelectedNodes(); }
    bool cutSelectedNodes() { return m_graph->cutSelectedNodes(); }
    // The bool on copy, cut and paste lets a key handler see whether anything was done, for
    // example with an empty selection or clipboard.
    bool pasteClipboardNodes() { return m_graph->pasteClipboardNodes(); }
    void removeSelectedNodes() { m_graph->removeSelectedNodes(); }
    void removeCurrentSelection() { m_graph->removeCurrentSelection(); }
    void undoGraphEdit() { m_graph->undoGraphEdit(); }
    void redoGraphEdit() { m_graph->redoGraphEdit(); }
    // Edits run as commands through the graph part, which also holds the undo history. A change
    // made with replaceDocument takes another path, through the documents part.
    bool executeGraphCommand(const BlueprintGraphEditCommand& command) { return m_graph->executeGraphCommand(command); }
    BlueprintGraphEditHistoryService& history() { return m_graph->history(); }
    // Also the measure of a node for the viewport: content bounds, and so centring, are built from
    // these rectangles.
    QRectF resolveCanvasNodeRect(const BlueprintNodeInstance& node) const
    {
        return m_graph->resolveCanvasNodeRect(node);
    }
    int clipboardNodeCount() const { return m_graph->clipboardNodeCount(); }

    // ---- dragging ----
    void startNodeDrag(const QStringList& ids, const std::optional<QString>& sourceGroupId = {})
    {
        // Opens a drag that ends in commitNodeDrag, commitNodeDragToCanvasGroup or cancelNodeDrag.
        // The source group is optional and is left empty when the nodes are not dragged by way of
        // a group.
        m_graph->startNodeDrag(ids, sourceGroupId);
    }
    void updateNodeDragOffset(QPointF delta) { m_graph->updateNodeDragOffset(delta); }
    // Returns the offset it has brought up to date, so use its result instead of the last delta
    // that was passed to updateNodeDragOffset.
    QPointF syncDraggingNodeOffset() { return m_graph->syncDraggingNodeOffset(); }
    void commitNodeDrag() { m_graph->commitNodeDrag(); }
    // Ends the drag without a commit. On closing, the controller calls resetPendingDrag of the
    // graph part instead.
    void cancelNodeDrag() { m_graph->cancelNodeDrag(); }
    void moveNodes(const QStringList& ids, QPointF offset) { m_graph->moveNodes(ids, offset); }
    bool isNodeDragging() const { return m_graph->isNodeDragging(); }
    QStringList currentDraggingNodeIds() const { return m_graph->currentDraggingNodeIds(); }
    // The preview offset of one node card, created on first ask.
    Rx<QPointF>& nodeDragOffsetListenableFor(const QString& nodeId)
    {
        // The returned reference points into the graph part, which owns the value. Listeners must
        // let go of it before the controller is destroyed.
        return m_graph->nodeDragOffsetListenableFor(nodeId);
    }
    std::optional<QString> draggingCanvasGroupId() const { return m_graph->draggingCanvasGroupId(); }

    // ---- boards ----
    std::vector<BlueprintCanvasGroup> canvasGroupsForDocument(const std::optional<BlueprintDocument>& document) const
    {
        return m_boards->canvasGroupsForDocument(document);
    }
    std::optional<BlueprintCanvasGroup> canvasGroupById(const QString& id,
                                                        const std::optional<BlueprintDocument>& document = {}) const
    {
        // The document defaults to empty, which leaves it to the boards part which one to look in.
        // Pass one to look in a particular document, such as a copy still being edited.
        return m_boards->canvasGroupById(id, document);
    }
    std::optional<BlueprintCanvasGroup> activeCompositeGroup() const { return m_boards->activeCompositeGroup(); }
    // Read straight from the state: an empty list of scope ids means the top level, and one or
    // more ids mean that a composite is open.
    bool isInsideCompositeView() const { return !state.compositeScopeGroupIds.value().isEmpty(); }
    QSet<QString> currentCompositeScopeNodeIds() const { return m_boards->currentCompositeScopeNodeIds(); }
    bool isGroupVisibleInCurrentScope(const BlueprintCanvasGroup& group) const
    {
        return m_boards->isGroupVisibleInCurrentScope(group);
    }
    void enterCanvasGroup(const QString& id) { m_boards->enterCanvasGroup(id); }
    // Leaves one level, while exitAllCanvasGroupViews leaves the nesting altogether; with two
    // scopes entered the two calls end in different places.
    void exitCanvasGroupView() { m_boards->exitCanvasGroupView(); }
    void exitAllCanvasGroupViews() { m_boards->exitAllCanvasGroupViews(); }
    bool encapsulateSelectionAsComposite() { return m_boards->encapsulateSelectionAsComposite(); }
    void toggleCanvasGroupCreateMode() { m_boards->toggleCanvasGroupCreateMode(); }
    void startCanvasGroupCreateMode() { m_boards->startCanvasGroupCreateMode(); }
    void cancelCanvasGroupCreateMode() { m_boards->cancelCanvasGroupCreateMode(); }
    // Drawing a board runs in order: create mode on, start drag, updates, then finish, whose bool
    // tells whether a board came of it. Start and update both take a canvas point, unlike
    // resizing, which takes a delta.
    void startCanvasGroupCreateDrag(QPointF point) { m_boards->startCanvasGroupCreateDrag(point); }
    void updateCanvasGroupCreateDrag(QPointF point) { m_boards->updateCanvasGroupCreateDrag(point); }
    bool finishCanvasGroupCreateDrag() { return m_boards->finishCanvasGroupCreateDrag(); }
    void clearCanvasGroupCreateDragPreview() { m_boards->clearCanvasGroupCreateDragPreview(); }
    bool createCanvasGroupFromRect(const QRectF& rect) { return m_boards->createCanvasGroupFromRect(rect); }
    bool createCanvasGroupFromSelection() { return m_boards->createCanvasGroupFromSelection(); }
    void selectCanvasGroup(const QString& id) { m_boards->selectCanvasGroup(id); }
    bool updateCanvasGroup(const QString& id, const BlueprintCanvasGroupUpdate& update)
    {
        return m_boards->updateCanvasGroup(id, update);
    }
    bool toggleCanvasGroupCollapsed(const QString& id) { return m_boards->toggleCanvasGroupCollapsed(id); }
    void removeCanvasGroup(const QString& id) { m_boards->removeCanvasGroup(id); }
    void startCanvasGroupResize(const QString& id, BlueprintCanvasGroupResizeHandle handle)
    {
        m_boards->startCanvasGroupResize(id, handle);
    }
    // The argument is a delta, not a pointer position. The sequence is start with a handle,
    // updates, then commit or cancel.
    void updateCanvasGroupResize(QPointF delta) { m_boards->updateCanvasGroupResize(delta); }
    void commitCanvasGroupResize() { m_boards->commitCanvasGroupResize(); }
    void cancelCanvasGroupResize() { m_boards->cancelCanvasGroupResize(); }
    void commitNodeDragToCanvasGroup(const QSet<QString>& sourceGroupIds, const std::optional<QString>& dropGroupId)
    {
        // Goes to the graph part although it concerns boards, because the drag it ends was started
        // there. An empty drop group means that the nodes were not dropped on a board.
        m_graph->commitNodeDragToCanvasGroup(sourceGroupIds, dropGroupId);
    }
    JsonObject buildMetadataWithCanvasGroups(const BlueprintDocument& document,
                                             const std::vector<BlueprintCanvasGroup>& groups) const
    {
        // Builds and returns metadata without touching the document, being const; the caller has
        // to write it back for the groups to take effect.
        return m_boards->buildMetadataWithCanvasGroups(document, groups);
    }

    // ---- side panels: selection, catalogue, visibility ----
    std::optional<BlueprintNodeInstance> selectedNode() const { return m_panels->selectedNode(); }
    BlueprintNodeCatalog::SchemaPtr selectedNodeSchema() const { return m_panels->selectedNodeSchema(); }
    QString nodeNoteOf(const QString& nodeId) const { return m_panels->nodeNoteOf(nodeId); }
    // A vector of pairs rather than a hash, so the categories come in a fixed order that the panel
    // can show as it is.
    std::vector<std::pair<BlueprintNodeCategory, std::vector<BlueprintNodeSchema>>> groupedNodeSchemas()
    {
        return m_panels->groupedNodeSchemas();
    }
    void setNodeSearchKeyword(const QString& text) { m_panels->setNodeSearchKeyword(text); }
    void setNodeCategoryFilter(const std::optional<BlueprintNodeCategory>& category)
    {
        // An empty optional stands for no category, which is how the filter is taken off again.
        m_panels->setNodeCategoryFilter(category);
    }
    QString activeBlueprintVisibility() const { return m_panels->activeBlueprintVisibility(); }
    static QString normalizeBlueprintVisibility(const std::optional<QString>& value)
    {
        return BlueprintPanelsState::normalizeBlueprintVisibility(value);
    }
    static QStringList blueprintVisibilityOptions() { return BlueprintPanelsState::blueprintVisibilityOptions(); }
    static QString blueprintVisibilityLabel(const QString& value)
    {
        return BlueprintPanelsState::blueprintVisibilityLabel(value);
    }
    void setBlueprintVisibility(const QString& value) { m_panels->setBlueprintVisibility(value); }
    static QStringList projectMarketScopes() { return BlueprintPanelsState::projectMarketScopes(); }
    static QString projectMarketScopeLabel(const QString& value)
    {
        return BlueprintPanelsState::projectMarketScopeLabel(value);
    }

    // ---- log, execution flags ----
    void appendLog(const QString& level, const QString& message);
    // With no parameters given, the key is looked up as plain text; with some, the lookup that
    // fills them in is used. The level is stored as passed, not translated.
    void appendLogKey(const QString& level, const QString& key, const QList<QPair<QString, QString>>& params = {});
    // Bound to the run session's own flags, so a view sees a change at once. The session sets
    // them; writing here would alter the flag without starting or stopping anything.
    Rx<bool>& isBacktestRunning;
    Rx<bool>& isBacktestPaused;
    Rx<bool>& isDebugReplayRunning;

    // ---- execution: replay runs and what they leave for the backtest and debug windows ----
    Rx<QString>& backtestStatusText;
    Rx<QString>& debugReplayStatusText;
    // The runtime state of each blueprint's last replay, under the id of the document it ran for.
    const QHash<QString, BlueprintRunState>& backtestRuntimeStates() const { return m_run->backtestRuntimeStates(); }
    BlueprintBacktestDebugFrameList backtestDebugFrames(const QString& blueprintId) const
    {
        return m_run->backtestDebugFrames(blueprintId);
    }
    RxList<BlueprintOrderRecord>& backtestOrderRecords;
    Rx<BlueprintBacktestSummary>& backtestSummary;
    Rx<int>& backtestRuntimeStateRevision;
    Rx<QString>& backtestRuntimeStateBlueprintId;
    quint64 replayRunGeneration() const { return m_run->replayRunGeneration(); }

    // Runs a blueprint over history: the one of the given id, or the active one when the id is blank; times below
    // 1 are not given, a blank symbol is the document's own. Fails with BlueprintReplayDataUnavailableException
    // when no data can be prepared.
    QCoro::Task<void> runBacktestReplay(qint64 startTimeMs, qint64 endTimeMs, QString symbol, bool debugReplay = false,
                                        bool debugTrace = false, QString blueprintId = QString())
    {
        // The two flags sit side by side, debugReplay before debugTrace, and both default to
        // false, so a swap goes unnoticed by the compiler. The times are in milliseconds.
        return m_run->runBacktestReplay(startTimeMs, endTimeMs, symbol, debugReplay, debugTrace, blueprintId);
    }
    QCoro::Task<void> stopToolbarExecution() { return m_run->stopToolbarExecution(); }
    QCoro::Task<void> stopDebugReplay() { return m_run->stopDebugReplay(); }
    // Returns no task, unlike the two stop calls above; those can be awaited by code that must not
    // go on before the stop is done.
    void stopRuntimeSession() { m_run->stopRuntimeSession(); }
    // Backtest and debug replay have separate pause and resume pairs. Use the pair that fits the
    // run in progress, as told by isBacktestRunning and isDebugReplayRunning.
    void pauseBacktestReplayRuntime() { m_run->pauseBacktestReplayRuntime(); }
    void resumeBacktestReplayRuntime() { m_run->resumeBacktestReplayRuntime(); }
    void pauseDebugReplayRuntime() { m_run->pauseDebugReplayRuntime(); }
    void resumeDebugReplayRuntime() { m_run->resumeDebugReplayRuntime(); }
    void resetBacktestSession() { m_run->resetBacktestSession(); }
    // Also called from onClose, so that the pulse does not go on after the editor has closed.
    void clearCompileErrorConnectionPulse() { m_run->clearCompileErrorConnectionPulse(); }

    // ---- execution settings, compile before run, trade mounts ----
    Rx<bool>& isCompiling;
    double executionLeverageForDocument(const std::optional<BlueprintDocument>& document) const
    {
        // The document may be empty in this family of getters, so a caller need not test for one
        // first. The activeExecution getters further down answer for the active document.
        return m_run->executionLeverageForDocument(document);
    }
    double executionInitialCapitalForDocument(const std::optional<BlueprintDocument>& document) const
    {
        return m_run->executionInitialCapitalForDocument(document);
    }
    QString executionContractModeForDocument(const std::optional<BlueprintDocument>& document) const
    {
        return m_run->executionContractModeForDocument(document);
    }
    QString executionMarketTypeForDocument(const std::optional<BlueprintDocument>& document) const
    {
        return m_run->executionMarketTypeForDocument(document);
    }
    QString executionIntervalForDocument(const std::optional<BlueprintDocument>& document) const
    {
        return m_run->executionIntervalForDocument(document);
    }
    BlueprintTradeMountOrderDirectionMode executionOrderDirectionModeForDocument(
        const std::optional<BlueprintDocument>& document) const
    {
        return m_run->executionOrderDirectionModeForDocument(document);
    }
    QString executionAccountKeyForDocument(const std::optional<BlueprintDocument>& document) const
    {
        return m_run->executionAccountKeyForDocument(document);
    }
    static double executionFeeBpsForDocument(const std::optional<BlueprintDocument>& document)
    {
        // The one static getter among its neighbours, so it can be asked for any document without
        // a run session.
        return BlueprintRunSession::executionFeeBpsForDocument(document);
    }
    double activeExecutionFeeBps() const { return m_run->activeExecutionFeeBps(); }
    // Percent, where the call above gives basis points; one percent is 100 basis points, so a fee
    // of 5 basis points is 0.05 percent. setExecutionFeePercentFromRaw expects percent.
    double activeExecutionFeePercent() const { return m_run->activeExecutionFeePercent(); }
    double activeExecutionLeverage() const { return m_run->activeExecutionLeverage(); }
    double activeExecutionInitialCapital() const { return m_run->activeExecutionInitialCapital(); }
    QString activeExecutionContractMode() const { return m_run->activeExecutionContractMode(); }
    QString activeExecutionMarketType() const { return m_run->activeExecutionMarketType(); }
    QString activeExecutionInterval() const { return m_run->activeExecutionInterval(); }
    // Each setter changes the document of the given id, or the active one when the id is blank.
    void setExecutionFeePercentFromRaw(const QString& raw, const QString& blueprintId = QString())
    {
        m_run->setExecutionFeePercentFromRaw(raw, blueprintId);
    }
    void setExecutionLeverageFromRaw(const QString& raw, const QString& blueprintId = QString())
    {
        m_run->setExecutionLeverageFromRaw(raw, blueprintId);
    }
    void setExecutionInitialCapitalFromRaw(const QString& raw, const QString& blueprintId = QString())
    {
        m_run->setExecutionInitialCapitalFromRaw(raw, blueprintId);
    }
    void setExecutionInterval(const QString& interval, const QString& blueprintId = QString())
    {
        m_run->setExecutionInterval(interval, blueprintId);
    }
    void setExecutionContractMode(const QString& mode, const QString& blueprintId = QString())
    {
        m_run->setExecutionContractMode(mode, blueprintId);
    }
    void setExecutionMarketType(const QString& type, const QString& blueprintId = QString())
    {
        m_run->setExecutionMarketType(type, blueprintId);
    }
    void setExecutionOrderDirectionMode(const QString& mode, const QString& blueprintId = QString())
    {
        m_run->setExecutionOrderDirectionMode(mode, blueprintId);
    }
    QStringList executionIntervals() const { return m_run->executionIntervals(); }
    static QStringList executionMarketTypes() { return BlueprintRunSession::executionMarketTypes(); }
    // The symbol a quick launch of the blueprint backtests: its first own symbol.
    QString backtestChartSymbolFor(const QString& blueprintId) const
    {
        return m_run->backtestChartSymbolFor(blueprintId);
    }

    // Returns the finished result, so the caller waits for the compile. compileForValidation below
    // is the awaitable route and can come back empty.
    BlueprintCompileResult compileDocumentForExecution(const BlueprintDocument& document)
    {
        return m_run->compileDocumentForExecution(document);
    }
    // The compile of a launch or mount check, stored as the last result and pulsed on the canvas; none when a
    // newer check overtook it.
    QCoro::Task<std::optional<BlueprintCompileResult>> compileForValidation(BlueprintDocument document)
    {
        // An empty result is not a failed compile: a newer check has taken over, and this caller
        // should leave the outcome to that one.
        return m_run->compileForValidation(document);
    }
    QCoro::Task<bool> validateBacktestLaunchCompile() { return m_run->validateBacktestLaunchCompile(); }
    QCoro::Task<bool> validateBacktestLaunchCompileFor(QString blueprintId)
    {
        return m_run->validateBacktestLaunchCompileFor(blueprintId);
    }
    QCoro::Task<bool> validateBlueprintTradeMountCompile(QString blueprintId)
    {
        return m_run->validateBlueprintTradeMountCompile(blueprintId);
    }
    static QString buildBacktestCompileFailureMessage(const BlueprintCompileResult& result)
    {
        return BlueprintRunSession::buildBacktestCompileFailureMessage(result);
    }
    // Name and stage are both strings and are passed in that order; the compiler does not notice a
    // swap.
    static QString buildStageCompileFailureMessage(const BlueprintCompileResult& result, const QString& name,
                                                   const QString& stage)
    {
        return BlueprintRunSession::buildStageCompileFailureMessage(result, name, stage);
    }
    static QString buildBlueprintGraphFingerprint(const BlueprintDocument& document)
    {
        return BlueprintRunSession::buildBlueprintGraphFingerprint(document);
    }
    bool isCompileErrorPulseRunning() const { return m_run->isCompileErrorPulseRunning(); }

    // The bool matters: awaiting the task means that the attempt is over, not that the mount is
    // running.
    QCoro::Task<bool> startTradeMount(QString mountId) { return m_run->startTradeMount(mountId); }
    QCoro::Task<void> stopTradeMount(QString mountId) { return m_run->stopTradeMount(mountId); }
    QCoro::Task<void> saveTradeMount(BlueprintTradeMount mount) { return m_run->saveTradeMount(mount); }
    QCoro::Task<bool> updateRunningTradeMount(BlueprintTradeMount mount)
    {
        return m_run->updateRunningTradeMount(mount);
    }
    // A plain query that can be asked at any time; the mount operations around it are tasks, so
    // ask again after awaiting one.
    bool isTradeMountRunning(const QString& mountId) const { return m_run->isTradeMountRunning(mountId); }
    QCoro::Task<void> reloadTradeMountBlueprint(QString mountId) { return m_run->reloadTradeMountBlueprint(mountId); }
    QCoro::Task<void> upgradeTradeMountBlueprintVersion(QString mountId)
    {
        return m_run->upgradeTradeMountBlueprintVersion(mountId);
    }
    QCoro::Task<void> deleteTradeMount(QString mountId) { return m_run->deleteTradeMount(mountId); }
    BlueprintTradeMount reconcileTradeMountWithDocument(const BlueprintDocument& document,
                                                        const BlueprintTradeMount& mount)
    {
        // The mount comes in as a const reference and the adjusted one is returned, so the result
        // has to be kept or saved; the argument stays as it was.
        return m_run->reconcileTradeMountWithDocument(document, mount);
    }

    // Replays run paced for the eye by default (progress every few bars with a short pause); unpaced they run
    // at the engine's own speed with no pause between progress messages.
    void setReplayPaced(bool paced) { m_run->setReplayPaced(paced); }
    bool isReplayPaced() const { return m_run->isReplayPaced(); }
    // Progress chunk (bars) and the pause after each progress message (ms) of a paced replay.
    static std::pair<qint64, qint64> replayPacingFor(qint64 bars, bool debugReplay, bool debugTrace)
    {
        return BlueprintRunSession::replayPacingFor(bars, debugReplay, debugTrace);
    }

    // Where the candles of backtests are kept; its folder and loaders are made at first use.
    BacktestKlineCache& backtestKlineCache() { return m_run->backtestKlineCache(); }
    // Tests point candle pages somewhere else than Binance (empty: Binance through the router).
    void setBacktestKlinePageFetcher(BacktestKlineLoader::PageFetcher fetcher)
    {
        m_run->setBacktestKlinePageFetcher(fetcher);
    }

    // Texts of the system, translated.
    static QString text(const QString& key, const QList<QPair<QString, QString>>& params = {});

    // ---- for the editor's parts ----
    void showAlertSafely(const QString& message, int type);
    // Null without registered hooks, so test it before use. showAlertSafely already does this and
    // falls back to the log.
    BlueprintEditorUiHooks* uiHooks() const;
    void resetCanvasViewportForBlueprint(const std::optional<QString>& id)
    {
        // Resets the zoom to 1.0 and drops a queued pan in any case. An empty or unknown id then
        // puts the offset at zero; a known one is centred now or when the view gets a size.
        m_viewport->resetCanvasViewportForBlueprint(id);
    }
    void updateActiveMetadata(const std::function<void(JsonObject&)>& mutate)
    {
        // The change is written as a function that edits the metadata object in place, so callers
        // touch their own keys and need not rebuild the rest.
        m_panels->updateActiveMetadata(mutate);
    }
    // Writes the mutated metadata into the document and tells the lists.
    void replaceMetadata(const BlueprintDocument& document, const std::function<void(JsonObject&)>& mutate)
    {
        m_panels->replaceMetadata(document, mutate);
    }

    BlueprintDocument sanitizeDocument(BlueprintDocument document) const { return m_docs->sanitizeDocument(document); }
    // boards
    BlueprintDocument normalizeDocumentCanvasGroups(const BlueprintDocument& document) const
    {
        return m_boards->normalizeDocumentCanvasGroups(document);
    }
    std::optional<QRectF> resolveCanvasGroupFrameRectByNodeIds(const BlueprintDocument& document,
                                                               const QStringList& nodeIds,
                                                               const BlueprintCanvasGroup& paddings) const
    {
        return m_boards->resolveCanvasGroupFrameRectByNodeIds(document, nodeIds, paddings);
    }
    // Takes a shared command and returns one to run in its place. Run the returned command, not
    // the one passed in, or the new nodes may miss the composite that is open.
    std::shared_ptr<const BlueprintGraphEditCommand> wrapNodeAddCommandForCurrentScope(
        std::shared_ptr<const BlueprintGraphEditCommand> command, const BlueprintDocument& document,
        const QStringList& newNodeIds) const
    {
        return m_boards->wrapNodeAddCommandForCurrentScope(command, document, newNodeIds);
    }
    std::vector<BlueprintCanvasGroup> shiftCanvasGroupFrame(QPointF offset, const BlueprintDocument& document,
                                                            const QString& groupId) const
    {
        // Returns the groups with the frame moved and changes nothing itself, being const; the
        // caller has to store them. The offset is the first argument here.
        return m_boards->shiftCanvasGroupFrame(offset, document, groupId);
    }
    BlueprintCanvasGroup newBoard(const BlueprintDocument& document) const { return m_boards->newBoard(document); }

signals:
    // Sent before another document (or none) becomes active: a view with a pending edit commits it to the
    // document it was typed for.
    void activeBlueprintAboutToChange();
    // Sent when the user picks a node on the canvas (select or toggle): the property panel comes to the front.
    void canvasNodePicked(const QString& nodeId);

protected:
    // Returns before the workspace is loaded, as the loads are started and not awaited. Views have
    // to cope with an empty workspace at first.
    void onInit() override;
    // Drops work still queued: the pending pan and drag, the retry of the workspace load and the
    // error pulse. The parts stay alive until the destructor.
    void onClose() override;
};

} // namespace morvi
