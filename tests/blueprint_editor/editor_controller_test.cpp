// The editor's controller against the documents it produces: edits, refusals, undo and redo, the viewport, tabs
// and boards.
#include <cmath>

#include <boost/json/parse.hpp>

#include "blueprint_app/editor/blueprint_canvas_controller.h"
#include "blueprint_core/models/json_text.h"
#include "blueprint_editor/editor_fixture.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// A data output and a data input of two schemas that the rule accepts.
struct DataPair
{
    // The schema ids and port keys of both ends are what the tests feed to addNode,
    // startConnectionFromPort and completeConnectionToInput, so a pair is enough to build a wire
    // without naming a node type.
    CatalogPort out;
    CatalogPort in;
};

// Picks the ports from the catalog in two dependent searches: the output first, then an input of a
// different schema. If there is no output, the second predicate rejects every port and the result
// is nullopt, so callers assert it before use.
std::optional<DataPair> numberPair()
{
    auto out = findPort(true, [](const BlueprintNodeSchema&, const BlueprintPortSchema& p) {
        return p.flowKind == BlueprintFlowKind::data && p.valueType == BlueprintValueType::number;
    });
    // The input must not be multi, because one of the steps draws the same wire twice and expects
    // the second to be refused as occupied. A multi input would break that expectation.
    auto in = findPort(false, [&](const BlueprintNodeSchema& s, const BlueprintPortSchema& p) {
        return out && s.id != out->schemaId && p.flowKind == BlueprintFlowKind::data && p.valueType == BlueprintValueType::number
               && !p.multi;
    });
    if (!out || !in)
        return std::nullopt;
    return DataPair{*out, *in};
}

using EditorController = EditorCase;

// Runs a table of edits in order, where later steps build on the nodes, selection and boards that
// earlier ones leave behind. Nine of the eleven steps change the document and two are refusals.
// The encoded text after each change is kept, then walked backwards with undo and forwards with
// redo, so a step that restores a document only roughly fails on the byte comparison.
TEST_F(EditorController, EveryEditIsOneStepAndUndoRedoGiveTheDocumentsBackByteForByte)
{
    const auto pair = numberPair();
    ASSERT_TRUE(pair);
    createBlank();
    const std::string start = encoded(active());
    std::vector<std::string> after;
    // Both ids are empty until the first two steps fill them. The lambdas capture them by
    // reference, so the later steps see the ids assigned at run time; a capture by value would
    // freeze the empty strings.
    QString a, b;
    struct Step
    {
        const char* name;
        std::function<bool()> run;
        bool changes;
    };
    const std::vector<Step> steps{
        {"add the source", [&] { a = addNode(pair->out.schemaId, {400, 100}); return !a.isEmpty(); }, true},
        {"add the target", [&] { b = addNode(pair->in.schemaId, {800, 100}); return !b.isEmpty(); }, true},
        {"connect them",
         [&] {
             editor->startConnectionFromPort(a, pair->out.key);
             clock.addMicros(++micros);
             editor->completeConnectionToInput(b, pair->in.key);
             return active().connections().size() == 1;
         },
         true},
        {"refuse the same wire again (input occupied)",
         [&] {
             editor->startConnectionFromPort(a, pair->out.key);
             editor->completeConnectionToInput(b, pair->in.key);
             const bool refused = lastLogIs(QStringLiteral("WARN"), QStringLiteral("blueprint_connection_failed_input_occupied_log"));
             editor->cancelPendingConnection();
             return refused;
         },
         false},
        {"refuse a node into its own input",
         [&] {
             editor->startConnectionFromPort(b, active().nodes().back().id() == b ? pair->out.key : pair->out.key);
             editor->cancelPendingConnection();
             editor->startConnectionFromPort(a, pair->out.key);
             editor->completeConnectionToInput(a, pair->in.key);
             editor->cancelPendingConnection();
             return active().connections().size() == 1;
         },
         false},
        {"move both", [&] { editor->setSelectedNodes({a, b}); editor->moveNodes({a, b}, {30, -20}); return true; }, true},
        {"copy and paste both with their wire",
         [&] { return editor->copySelectedNodes() && editor->pasteClipboardNodes() && active().connections().size() == 2; },
         true},
        {"drag the pasted pair",
         [&] {
             // The drag takes whatever is selected, which after the paste step is the pasted pair.
             // Two offset updates and one frame come before the commit, and the loop below still
             // expects the undo depth to grow by just one for the whole gesture.
             editor->startNodeDrag(editor->state.selectedNodeIds.value());
             editor->updateNodeDragOffset({5, 5});
             editor->updateNodeDragOffset({15, 5});
             clock.runFrame();
             editor->commitNodeDrag();
             return true;
         },
         true},
        {"group the pasted pair into a board",
         [&] { return editor->createCanvasGroupFromSelection() && editor->canvasGroupsForDocument(active()).size() == 1; }, true},
        {"collapse the board",
         [&] { return editor->toggleCanvasGroupCollapsed(editor->canvasGroupsForDocument(active())[0].id); }, true},
        {"delete the first node and its wire",
         [&] { editor->exitAllCanvasGroupViews(); editor->selectNode(a); editor->removeCurrentSelection(); return !editor->nodeById(a); },
         true},
    };
    // The text and the depth are read before the step runs, so each step is judged against its own
    // start. A step that returns false ends the test, since the following ones rely on its nodes.
    // A refusal must leave both text and depth alone and adds nothing to the list, which keeps one
    // entry per undo step.
    for (const Step& step : steps) {
        const std::string before = encoded(active());
        const int depth = editor->history().undoDepth.value();
        ASSERT_TRUE(step.run()) << step.name;
        EXPECT_EQ(encoded(active()) != before, step.changes) << step.name;
        EXPECT_EQ(editor->history().undoDepth.value(), depth + (step.changes ? 1 : 0)) << step.name;
        if (step.changes)
            after.push_back(encoded(active()));
    }
    const std::string last = encoded(active());
    // The index is unsigned, so it is tested and lowered in the condition and the body runs from 8
    // down to 0. Each pass compares first and undoes afterwards: entry 8 is the document after the
    // deletion, and the undo following entry 0 has to land on the starting document.
    for (std::size_t i = after.size(); i-- > 0;) {
        EXPECT_EQ(encoded(active()), after[i]);
        editor->undoGraphEdit();
    }
    EXPECT_EQ(encoded(active()), start);
    // Here the order is the other way round, redo first and compare second, because the loop
    // begins at the starting document, which is not in the list.
    for (const std::string& expected : after) {
        editor->redoGraphEdit();
        EXPECT_EQ(encoded(active()), expected);
    }
    EXPECT_EQ(encoded(active()), last);
    // The flush has to come before the file is read. By now the document has gone through all
    // undos and redos, so the comparison also covers that the file does not keep one of the states
    // in between.
    flush();
    EXPECT_EQ(fileOf(active().id()).toStdString(), last) << "the file holds the last document";
}

TEST_F(EditorController, LimitsRefuseTheWholeEditWithAWarnLineAndChangeNothing)
{
    ScriptedEditorUi& ui = installUi();
    createBlank();
    const BlueprintNodeSchema* schema = schemaOf(QStringLiteral("event.on_bar"));
    ASSERT_TRUE(schema);
    // The blank document already holds one node, so the loop goes by the size of the document and
    // not by a count of additions.
    while (active().nodes().size() < 290)
        addNode(schema->id, {double(active().nodes().size() * 10), 0});
    // Eleven nodes in the clipboard do not fit into 290.
    QStringList eleven;
    // The numbers sit on both sides of the limit of 300: 290 + 11 = 301 is one too many, while 290
    // + 10 = 300 fits exactly. The refused paste must not be cut down to the ten nodes that would
    // still fit.
    for (std::size_t i = 0; i < 11; ++i)
        eleven << active().nodes()[i].id();
    editor->setSelectedNodes(eleven);
    ASSERT_TRUE(editor->copySelectedNodes());
    std::string before = encoded(active());
    EXPECT_FALSE(editor->pasteClipboardNodes());
    EXPECT_TRUE(lastLogIs(QStringLiteral("WARN"), QStringLiteral("blueprint_paste_failed_node_limit_log")));
    EXPECT_TRUE(ui.alerts.isEmpty()) << "a refusal is a log line only";
    EXPECT_EQ(encoded(active()), before);
    // The clipboard still holds eleven nodes after the refusal, so the smaller selection has to be
    // copied again before the second paste.
    editor->setSelectedNodes(eleven.mid(0, 10));
    ASSERT_TRUE(editor->copySelectedNodes());
    EXPECT_TRUE(editor->pasteClipboardNodes());
    EXPECT_EQ(active().nodes().size(), 300u);
    before = encoded(active());
    const int depth = editor->history().undoDepth.value();
    // At exactly 300 a single added node is refused too. The depth is compared as well as the
    // text, since an empty undo step would not show in the document.
    editor->addNodeFromSchema(*schema, {0, 0});
    EXPECT_TRUE(lastLogIs(QStringLiteral("WARN"), QStringLiteral("blueprint_node_limit_reached")));
    EXPECT_TRUE(ui.alerts.isEmpty()) << "a refusal is a log line only";
    EXPECT_EQ(encoded(active()), before);
    EXPECT_EQ(editor->history().undoDepth.value(), depth);
}

TEST_F(EditorController, HistoryKeepsTwoHundredStepsAndActivationClearsIt)
{
    createBlank();
    const QString node = active().nodes()[0].id();
    // Each call is a step of its own, even though the same node moves by the same amount every
    // time; moves are not merged. That gives 230 steps for a history of 200.
    for (int i = 0; i < 230; ++i)
        editor->moveNodes({node}, {1, 0});
    EXPECT_EQ(editor->history().undoDepth.value(), 200);
    int undone = 0;
    while (editor->history().undoDepth.value() > 0) {
        editor->undoGraphEdit();
        ++undone;
    }
    EXPECT_EQ(undone, 200);
    // The 30 oldest steps are the ones dropped. The node starts at x = 80 and ends at 310; taking
    // back 200 moves of 1 leaves it at 110, and the first 30 moves can no longer be undone.
    EXPECT_DOUBLE_EQ(active().nodes()[0].position().dx, 80 + 30);
    const QString first = active().id();
    createBlank();
    editor->moveNodes({active().nodes()[0].id()}, {1, 0});
    // At this point the second document has one undo step and the first was left fully undone.
    // Returning to the first tab must show neither: the history belongs to the current activation
    // and is not kept for each document.
    editor->openBlueprintTab(first);
    EXPECT_EQ(editor->history().undoDepth.value(), 0);
    EXPECT_EQ(editor->history().redoDepth.value(), 0);
}

TEST_F(EditorController, ConnectionRuleFollowsTheCompilersTypeRelation)
{
    createBlank();
    using V = BlueprintValueType;
    // Each row is the type of the output, the type of the input and whether the wire is taken. The
    // relation has a direction: an integer output may feed a number input but not the reverse, and
    // a plot reference fits a visual reference but not the reverse. The any type is accepted on
    // either side.
    const std::vector<std::tuple<V, V, bool>> table{
        {V::integer, V::number, true},  {V::number, V::integer, false},       {V::number, V::number, true},
        {V::price, V::number, true},    {V::chartPlotRef, V::chartVisualRef, true}, {V::chartVisualRef, V::chartPlotRef, false},
        {V::any, V::integer, true},     {V::integer, V::any, true},           {V::boolType, V::number, false},
    };
    int checked = 0;
    for (const auto& [from, to, accepted] : table) {
        EXPECT_EQ(BlueprintCompilerService::valueTypesCompatible(from, to), accepted);
        // The ports are looked up in the catalog for the exact types of the row, on two different
        // schemas, so that the value types decide the outcome and not a wire within one node type.
        const auto out = findPort(true, [&](const BlueprintNodeSchema&, const BlueprintPortSchema& p) {
            return p.flowKind == BlueprintFlowKind::data && p.valueType == from;
        });
        const auto in = findPort(false, [&](const BlueprintNodeSchema& s, const BlueprintPortSchema& p) {
            return out && s.id != out->schemaId && p.flowKind == BlueprintFlowKind::data && p.valueType == to;
        });
        // A row whose types have no matching ports in the catalog is checked against the
        // compiler's relation only. The count at the end demands at least three rows that also
        // went through the editor, so the loop cannot pass by skipping them all.
        if (!out || !in)
            continue;
        ++checked;
        // Every row gets two new nodes. Reusing nodes could leave an input occupied by an earlier
        // row's wire, and the refusal would then have a different cause from the one checked.
        const QString a = addNode(out->schemaId, {0, 0});
        const QString b = addNode(in->schemaId, {400, 0});
        editor->startConnectionFromPort(a, out->key);
        const std::size_t before = active().connections().size();
        EXPECT_EQ(editor->canConnectToInput(b, in->key), accepted) << out->schemaId.toStdString() << " -> " << in->schemaId.toStdString();
        editor->completeConnectionToInput(b, in->key);
        EXPECT_EQ(active().connections().size(), before + (accepted ? 1 : 0));
        if (!accepted) {
            EXPECT_TRUE(lastLogIs(QStringLiteral("WARN"), QStringLiteral("blueprint_connection_failed_value_type_mismatch_log"),
                                  {{QStringLiteral("fromType"), BlueprintValueTypeLabel::label(from)},
                                   {QStringLiteral("toType"), BlueprintValueTypeLabel::label(to)}}));
        }
        // Ends the drawing before the next row begins its own, because a refused wire does not
        // have to end the pending one.
        editor->cancelPendingConnection();
    }
    EXPECT_GE(checked, 3);
}

TEST_F(EditorController, AnInlineConstantGivesWayOnlyToAnAcceptedWire)
{
    const BlueprintNodeSchema* compare = schemaOf(QStringLiteral("logic.compare"));
    ASSERT_TRUE(compare && compare->inputByKey(QStringLiteral("right")));
    const BlueprintPortSchema& right = *compare->inputByKey(QStringLiteral("right"));
    // Finds an output that the right input of the compare node takes: the flow kinds must be
    // equal, and for data the value types must be compatible too. For other flow kinds no value
    // type is asked for.
    const auto out = findPort(true, [&](const BlueprintNodeSchema& s, const BlueprintPortSchema& p) {
        return s.id != compare->id && p.flowKind == right.flowKind
               && (right.flowKind != BlueprintFlowKind::data || BlueprintCompilerService::valueTypesCompatible(p.valueType, right.valueType));
    });
    ASSERT_TRUE(out);
    createBlank();
    const QString target = addNode(compare->id, {400, 0});
    const QString source = addNode(out->schemaId, {0, 0});
    ASSERT_TRUE(editor->updateNodeParamValue(QStringLiteral("rightConst"), target, Json("42")));
    // Fill the document up to 800 wires.
    BlueprintDocument d = active();
    BlueprintConnectionList wires;
    // Dangling ends are dropped on replacement; build real targets instead.
    BlueprintNodeList nodes = d.nodes();
    wires = d.connections();
    // Adds one new compare node per wire and connects the source to its left input until there are
    // 800 wires. The target's right input stays free, so the refusal that follows can only come
    // from the limit. This goes through replaceDocument, which accepts far more nodes than the 300
    // that adding and pasting allow.
    for (int i = 0; wires.size() < 800; ++i) {
        const QString id = QStringLiteral("t%1").arg(i);
        nodes.emplace_back(id, compare->id, BlueprintOffset{0, double(i)});
        wires.emplace_back(QStringLiteral("w%1").arg(i), source, out->key, id, QStringLiteral("left"), right.flowKind);
    }
    BlueprintDocument::Changes c;
    c.connections = wires;
    c.nodes = nodes;
    editor->replaceDocument(d.copyWith(std::move(c)));
    ASSERT_EQ(active().connections().size(), 800u);
    // At 800 wires the next one is refused, and the constant 42 on the target must survive.
    // Clearing it before the wire is accepted would leave the input with neither a wire nor a
    // value.
    editor->startConnectionFromPort(source, out->key);
    editor->completeConnectionToInput(target, QStringLiteral("right"));
    EXPECT_TRUE(lastLogIs(QStringLiteral("WARN"), QStringLiteral("blueprint_connection_limit_reached_log"), {{QStringLiteral("max"), QStringLiteral("800")}}));
    EXPECT_EQ(blueprintTextForm(editor->nodeById(target)->params().at("rightConst")), QStringLiteral("42"));
    EXPECT_TRUE(editor->state.pendingConnection.value()) << "the drawing stays pending";
    // Below the limit the wire is taken and the constant cleared as a second step.
    editor->cancelPendingConnection();
    BlueprintDocument::Changes fewer;
    BlueprintConnectionList less = active().connections();
    // Taking away one filler wire leaves 799, so exactly one more fits and the same connection now
    // succeeds.
    less.pop_back();
    fewer.connections = less;
    editor->replaceDocument(active().copyWith(std::move(fewer)));
    // Read after the replacement, so that the difference of two counts only the wire and the
    // cleared constant.
    const int depth = editor->history().undoDepth.value();
    editor->startConnectionFromPort(source, out->key);
    editor->completeConnectionToInput(target, QStringLiteral("right"));
    EXPECT_EQ(active().connections().size(), 800u);
    EXPECT_TRUE(editor->nodeById(target)->params().at("rightConst").is_null());
    EXPECT_EQ(editor->history().undoDepth.value(), depth + 2);
    // One undo takes back the later of the two steps. The constant is 42 again while the new wire
    // stays, which is why the count is still 800; a second undo would be needed to remove the
    // wire.
    editor->undoGraphEdit();
    EXPECT_EQ(blueprintTextForm(editor->nodeById(target)->params().at("rightConst")), QStringLiteral("42"));
    EXPECT_EQ(active().connections().size(), 800u);
    // A wire end dropped back on the input it already reaches still clears that input's constant.
    editor->redoGraphEdit();
    // The redo cleared the constant again, so it is set to a new value here. Without it the check
    // after the rewire would pass even if the rewire did nothing.
    ASSERT_TRUE(editor->updateNodeParamValue(QStringLiteral("rightConst"), target, Json("7")));
    QString wireId;
    for (const auto& w : active().connections())
        if (w.toNodeId() == target && w.toPortKey() == QStringLiteral("right"))
            wireId = w.id();
    ASSERT_FALSE(wireId.isEmpty());
    // The wire's end is picked up and dropped on the port it came from. No connection changes, yet
    // the constant has to be cleared and the wire ends up selected.
    editor->startRewireConnection(wireId, BlueprintConnectionEndpoint::to);
    editor->completeRewireToInput(target, QStringLiteral("right"));
    EXPECT_TRUE(editor->nodeById(target)->params().at("rightConst").is_null());
    EXPECT_EQ(editor->state.selectedConnectionId.value(), wireId);
}

TEST_F(EditorController, ZoomAtAPointKeepsThatCanvasPointUnderIt)
{
    createBlank();
    editor->updateCanvasViewportSize({1200, 800});
    editor->setCanvasOffset({37.5, -12.25});
    // Each row is a view point and a requested zoom. The rows run on from one another, so the
    // offset left by one is the start of the next. The requests 5.0 and 0.01 lie outside the range
    // of 0.4 to 2.0.
    const std::vector<std::pair<QPointF, double>> steps{
        {{100, 100}, 1.7}, {{600, 400}, 0.4}, {{0, 0}, 2.0}, {{1199, 799}, 0.55}, {{333, 21}, 5.0}, {{10, 700}, 0.01}};
    for (const auto& [view, zoom] : steps) {
        // The canvas point must be taken before the zoom and mapped back after it. For the clamped
        // rows this holds only if the offset is worked out from the zoom actually set: using 5.0
        // for the offset while the zoom stops at 2.0 would shift the point.
        const QPointF canvas = editor->viewToCanvas(view);
        editor->zoomCanvasAt(view, zoom);
        EXPECT_GE(editor->state.canvasZoom.value(), 0.4);
        EXPECT_LE(editor->state.canvasZoom.value(), 2.0);
        const QPointF back = editor->canvasToView(canvas);
        EXPECT_NEAR(back.x(), view.x(), 1e-6);
        EXPECT_NEAR(back.y(), view.y(), 1e-6);
    }
    // From 1.95 one step lands on 2.0 exactly instead of going past it, and at the limit a further
    // step changes nothing. The lower end is checked at 0.4 in the same way.
    editor->setCanvasZoom(1.95);
    editor->zoomIn();
    EXPECT_DOUBLE_EQ(editor->state.canvasZoom.value(), 2.0);
    editor->zoomIn();
    EXPECT_DOUBLE_EQ(editor->state.canvasZoom.value(), 2.0);
    editor->setCanvasZoom(0.4);
    editor->zoomOut();
    EXPECT_DOUBLE_EQ(editor->state.canvasZoom.value(), 0.4);
}

TEST_F(EditorController, PanMovesTheLiveOffsetOncePerFrameAndCommitTakesThePendingMove)
{
    createBlank();
    editor->setCanvasOffset({});
    int notified = 0;
    QObject context;
    editor->liveCanvasOffset.listen(&context, [&](const QPointF&) { ++notified; });
    // The three moves are summed until the next frame: x is 3 + 7 + 0 = 10 and y is 4 + 6 + 0 =
    // 10. Listeners hear nothing before the frame and then get one notification with the sum. The
    // stored offset in the state stays at zero until the commit.
    editor->panCanvas({3, 4});
    editor->panCanvas({7, 6});
    editor->panCanvas({0, 0});
    EXPECT_EQ(notified, 0);
    clock.runFrame();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(editor->liveCanvasOffset.value(), QPointF(10, 10));
    EXPECT_EQ(editor->state.canvasOffset.value(), QPointF(0, 0));
    // No frame runs after this move, so it is still pending. The commit has to add it to the live
    // offset, 10 + 1 = 11 on each axis; otherwise the last movement before the release would be
    // lost.
    editor->panCanvas({1, 1});
    EXPECT_EQ(editor->commitCanvasPanOffset(), QPointF(11, 11));
    EXPECT_EQ(editor->state.canvasOffset.value(), QPointF(11, 11));
}

TEST_F(EditorController, ActivationCentresTheDocumentOnceTheCanvasHasASize)
{
    createBlank();
    const BlueprintDocument d = active();
    const QPointF c = editor->resolveBlueprintContentCenter(d);
    EXPECT_EQ(editor->resolveCurrentCanvasCenter(), QPointF(120, 120)) << "no size yet";
    // The document was activated before the canvas had a size, so the centring can happen only
    // now. The middle of the content then lies at half the viewport, 500 and 300.
    editor->updateCanvasViewportSize({1000, 600});
    EXPECT_NEAR(editor->canvasToView(c).x(), 500, 1e-9);
    EXPECT_NEAR(editor->canvasToView(c).y(), 300, 1e-9);
}

TEST_F(EditorController, ClosingTabsActivatesTheNeighbourAndAsksOnlyForDirtyDocuments)
{
    ScriptedEditorUi& ui = installUi();
    const QString a = createBlank().id();
    const QString b = createBlank().id();
    const QString c = createBlank().id();
    // Writes out the three new documents first, so that none of them counts as dirty when the
    // first tab is closed.
    flush();
    editor->openBlueprintTab(b);
    // The tabs are a, b, c with b active. Closing b moves on to c, the tab to its right; further
    // down, closing c, which has nothing to its right, falls back to a.
    await(editor->closeBlueprintTab(b));
    EXPECT_EQ(editor->state.activeBlueprintId.value(), c);
    EXPECT_EQ(ui.confirmCount, 0) << "saved documents close without asking";
    editor->moveNodes({active().nodes()[0].id()}, {5, 5});
    ASSERT_TRUE(editor->isBlueprintDirty(c));
    ui.confirmAnswer = false;
    // Two tabs are open but only c has an unsaved move, and the user is asked once. The refusal
    // keeps the clean tab open as well, so closing all tabs is done as a whole or not at all.
    await(editor->closeAllBlueprintTabs());
    EXPECT_EQ(ui.confirmCount, 1);
    EXPECT_EQ(editor->state.openedBlueprintIds.size(), 2u) << "a refusal closes nothing";
    ui.confirmAnswer = true;
    await(editor->closeBlueprintTab(c));
    EXPECT_EQ(editor->state.activeBlueprintId.value(), a);
    // With the last tab gone there is no active document, and zoom and offset return to 1.0 and
    // the origin instead of keeping the view of the closed document.
    await(editor->closeBlueprintTab(a));
    EXPECT_FALSE(editor->state.activeBlueprintId.value());
    EXPECT_DOUBLE_EQ(editor->state.canvasZoom.value(), 1.0);
    EXPECT_EQ(editor->liveCanvasOffset.value(), QPointF());
}

TEST_F(EditorController, BoardsMoveWithTheirNodesAndEnterAndLeaveAsScopes)
{
    createBlank();
    const QString a = active().nodes()[0].id();
    const QString b = addNode(QStringLiteral("event.on_bar"), {600, 400});
    editor->setSelectedNodes({a, b});
    // Creating the board also enters it: the new board is composite and collapsed, and its id
    // becomes the scope at once. The node added next therefore lands inside the board without any
    // further call.
    ASSERT_TRUE(editor->createCanvasGroupFromSelection());
    const BlueprintCanvasGroup group = editor->canvasGroupsForDocument(active())[0];
    EXPECT_TRUE(group.composite && group.collapsed);
    EXPECT_EQ(editor->state.compositeScopeGroupIds.value(), QStringList{group.id});
    EXPECT_EQ(editor->currentCompositeScopeNodeIds(), QSet<QString>({a, b}));
    // A node added inside the scope joins the board in the same step.
    const int depth = editor->history().undoDepth.value();
    const QString c = addNode(QStringLiteral("event.on_bar"), {700, 500});
    EXPECT_EQ(editor->history().undoDepth.value(), depth + 1);
    EXPECT_TRUE(editor->canvasGroupById(group.id)->nodeIds.contains(c));
    editor->exitCanvasGroupView();
    EXPECT_TRUE(lastLogIs(QStringLiteral("INFO"), QStringLiteral("blueprint_returned_main_execution_graph_log")));
    const QRectF frame = *editor->canvasGroupById(group.id)->frameRect();
    // Passing the board's id makes the drag carry the frame along with its members. No frame is
    // run before the commit, so the commit must apply the latest offset itself: b goes from 600 to
    // 700. Frame and nodes form one step, and a single undo brings both back.
    editor->startNodeDrag({a, b, c}, group.id);
    editor->updateNodeDragOffset({100, 50});
    editor->commitNodeDrag();
    const BlueprintCanvasGroup moved = *editor->canvasGroupById(group.id);
    EXPECT_EQ(*moved.frameRect(), frame.translated(100, 50));
    EXPECT_DOUBLE_EQ(editor->nodeById(b)->position().dx, 700);
    editor->undoGraphEdit();
    EXPECT_EQ(*editor->canvasGroupById(group.id)->frameRect(), frame);
    EXPECT_DOUBLE_EQ(editor->nodeById(b)->position().dx, 600);
    // A deleted node leaves its board.
    editor->selectNode(c);
    editor->removeSelectedNodes();
    EXPECT_FALSE(editor->canvasGroupById(group.id)->nodeIds.contains(c));

    // A board that is no longer composite (an undo took the flag back) leaves the scope at its next update.
    BlueprintCanvasGroupUpdate plain;
    plain.composite = false;
    ASSERT_TRUE(editor->updateCanvasGroup(group.id, plain));
    // The scope is set directly on the state so that it names a board whose composite flag is
    // already off. The update that follows carries a title only, so the scope has to be decided by
    // the board's own flag and not by the fields in the update.
    editor->state.compositeScopeGroupIds.set({group.id});
    BlueprintCanvasGroupUpdate renamed;
    renamed.title = QStringLiteral("renamed");
    ASSERT_TRUE(editor->updateCanvasGroup(group.id, renamed));
    EXPECT_TRUE(editor->state.compositeScopeGroupIds.value().isEmpty());
}

TEST_F(EditorController, BoardsResizeNoSmallerThanEightyAndTakeOrLoseDroppedNodes)
{
    createBlank();
    const QString a = active().nodes()[0].id();  // at (80, 120)
    const QString b = addNode(QStringLiteral("event.on_bar"), {900, 900});
    // The rectangle spans 40 to 440 across and 60 to 360 down. It takes in a at (80, 120) and
    // leaves out b at (900, 900).
    ASSERT_TRUE(editor->createCanvasGroupFromRect(QRectF(40, 60, 400, 300)));
    const QString board = editor->canvasGroupsForDocument(active())[0].id;
    EXPECT_EQ(editor->canvasGroupById(board)->nodeIds, QStringList{a});
    // A cancelled resize tells the canvas and the property panel, as a start does.
    editor->startCanvasGroupResize(board, BlueprintCanvasGroupResizeHandle::right);
    QStringList told;
    const auto listening = QObject::connect(editor, &Controller::updated, [&](const QString& id) { told << id; });
    editor->cancelCanvasGroupResize();
    // The lambda writes into a local list and is tied to no receiver, so it is disconnected right
    // after the one call of interest; the resize below would otherwise add its own entries.
    QObject::disconnect(listening);
    EXPECT_FALSE(editor->state.resizingCanvasGroupId.value());
    EXPECT_EQ(told, (QStringList{QStringLiteral("canvas"), QStringLiteral("property")}));
    editor->startCanvasGroupResize(board, BlueprintCanvasGroupResizeHandle::bottomRight);
    // The offset would turn the 400 by 300 board inside out. Each side stops at 80 instead, and
    // since the bottom right handle is held, the top left corner stays at (40, 60).
    editor->updateCanvasGroupResize({-1000, -1000});
    editor->commitCanvasGroupResize();
    EXPECT_EQ(*editor->canvasGroupById(board)->frameRect(), QRectF(40, 60, 80, 80));
    // Dropping b onto the board makes it a member in the same step as its move; dragging a out of it leaves it.
    const int depth = editor->history().undoDepth.value();
    editor->startNodeDrag({b});
    // Takes b from (900, 900) to (50, 70), inside the board that now spans 40 to 120 and 60 to
    // 140.
    editor->updateNodeDragOffset({-850, -830});
    editor->commitNodeDragToCanvasGroup({}, board);
    EXPECT_EQ(editor->history().undoDepth.value(), depth + 1);
    EXPECT_TRUE(editor->canvasGroupById(board)->nodeIds.contains(b));
    editor->startNodeDrag({a});
    editor->updateNodeDragOffset({600, 0});
    // The first argument lists the boards the nodes leave and the second names the one they join,
    // so the earlier drop had an empty list and a target, and this one has the reverse. One undo
    // is enough to make a a member again.
    editor->commitNodeDragToCanvasGroup({board}, std::nullopt);
    EXPECT_FALSE(editor->canvasGroupById(board)->nodeIds.contains(a));
    editor->undoGraphEdit();
    EXPECT_TRUE(editor->canvasGroupById(board)->nodeIds.contains(a));
}

TEST_F(EditorController, RubberBandSelectsOverlappingCardsAndAClickKeepsTheSelection)
{
    createBlank();
    const QString a = active().nodes()[0].id();  // at (80, 120)
    const QString b = addNode(QStringLiteral("event.on_bar"), {600, 120});
    editor->selectNode(b);
    editor->startCanvasSelection({10, 10});
    // A band of one unit each way counts as a click and leaves b selected. The next band is a real
    // one that hits no card, and that one does empty the selection.
    editor->updateCanvasSelection({11, 11});
    editor->finishCanvasSelection();
    EXPECT_EQ(editor->state.selectedNodeIds.value(), QStringList{b});
    editor->startCanvasSelection({0, 0});
    editor->updateCanvasSelection({80, 500});  // touches a's left edge only
    editor->finishCanvasSelection();
    EXPECT_TRUE(editor->state.selectedNodeIds.value().isEmpty());
    editor->startCanvasSelection({0, 0});
    // Reaches 20 units into the card across and 10 down. Overlap is enough; the card need not lie
    // wholly inside the band.
    editor->updateCanvasSelection({100, 130});
    editor->finishCanvasSelection();
    EXPECT_EQ(editor->state.selectedNodeIds.value(), QStringList{a});
    // The band measures a card 54 + 22 per port row high, whatever its note says.
    ASSERT_TRUE(editor->updateNodeNote(a, QStringLiteral("a note")));
    const auto schema = editor->schemaByNodeId(a);
    // The row count is the larger of inputs and outputs, because the two sides share rows. With
    // one input and two outputs the height would be 54 + 44 = 98, and the card at y = 120 would
    // end at 218.
    const double height = 54 + 22.0 * (schema ? double(std::max(schema->inputs.size(), schema->outputs.size())) : 0.0);
    const struct
    {
        double top;
        bool selected;
    } bands[] = {{120 + height - 1, true}, {120 + height, false}};
    // The first band begins one unit above the card's lower edge and must select it; the second
    // begins on the edge and must not. If the note added to the measured height, the second band
    // would hit the card too.
    for (const auto& band : bands) {
        // Clears the selection, so that a card left selected by the previous band cannot pass for
        // a hit.
        editor->selectNode(std::nullopt);
        editor->startCanvasSelection({0, band.top});
        editor->updateCanvasSelection({100, band.top + 40});
        editor->finishCanvasSelection();
        EXPECT_EQ(editor->state.selectedNodeIds.value().contains(a), band.selected) << band.top;
    }
    // A card folded into a collapsed board is not on the canvas, so the band does not take it.
    BlueprintDocument::Changes c;
    // Works on a copy of the current metadata and replaces just the board list, so the other
    // entries stay as they were. The board holds a alone, and after the collapse a band over both
    // cards finds only b.
    JsonObject metadata = active().metadata();
    metadata["canvasGroups"] =
        boost::json::parse(QStringLiteral(R"([{"id":"g","title":"t","color":"#27AE60","nodeIds":["%1"]}])").arg(a).toStdString());
    c.metadata = metadata;
    editor->replaceDocument(active().copyWith(std::move(c)));
    ASSERT_TRUE(editor->toggleCanvasGroupCollapsed(QStringLiteral("g")));
    editor->startCanvasSelection({-1000, -1000});
    editor->updateCanvasSelection({2000, 2000});
    editor->finishCanvasSelection();
    EXPECT_EQ(editor->state.selectedNodeIds.value(), QStringList{b});
}

TEST_F(EditorController, ExpressionVariablesAndTableItemsStayWithinTheirLimits)
{
    createBlank();
    const QString expr = addNode(QStringLiteral("math.expression"), {0, 0});
    ASSERT_FALSE(expr.isEmpty());
    ASSERT_TRUE(editor->updateNodeParamValue(QStringLiteral("__variableKeys"), expr, JsonArray{"a", "c"}));
    // With a and c present the new variable is named d; the free name b is not filled in.
    ASSERT_TRUE(editor->addMathExpressionVariable(expr));
    EXPECT_EQ(BlueprintNodeCatalog::resolveDynamicExpressionVariableKeys(editor->nodeById(expr)->params(), QStringLiteral("math.expression")),
              QStringList({QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("d")}));
    // Adds until the editor refuses, which must happen at 32 variables. The table below is filled
    // the same way and stops at 12 items.
    while (editor->addMathExpressionVariable(expr)) {
    }
    EXPECT_EQ(BlueprintNodeCatalog::resolveDynamicExpressionVariableKeys(editor->nodeById(expr)->params(), QStringLiteral("math.expression")).size(), 32);
    // The key is matched without regard to case, so A removes a. For the table, blanks around the
    // key are ignored too, and removing value2 also takes its label2 parameter away.
    EXPECT_TRUE(editor->removeMathExpressionVariable(QStringLiteral("A"), expr));
    const QString table = addNode(QStringLiteral("chart.tables"), {0, 300});
    ASSERT_FALSE(table.isEmpty());
    while (editor->addChartTableItem(table)) {
    }
    EXPECT_EQ(BlueprintNodeCatalog::resolveChartTableItemKeys(editor->nodeById(table)->params()).size(), 12);
    EXPECT_TRUE(editor->removeChartTableItem(QStringLiteral(" Value2 "), table));
    EXPECT_FALSE(editor->nodeById(table)->params().contains("label2"));
}

TEST_F(EditorController, MetadataNormalisesToOneShapeAndAgainToTheSame)
{
    struct Row
    {
        JsonObject in;
        const char* key;
        Json want;
    };
    // Each row gives the metadata put in, the key looked at and the value expected there. Live in
    // either spelling becomes paper while backtest is kept. An explicit mode of COIN wins even for
    // a spot market. Numbers are pulled into range, 500 down to 125 and the text 5 up to 10, and
    // empty metadata receives the defaults.
    const std::vector<Row> rows{
        {{{"runtimeMode", "Live"}}, "runtimeMode", "paper"},
        {{{"runtimeMode", " live"}}, "runtimeMode", "paper"},
        {{{"runtimeMode", "backtest"}}, "runtimeMode", "backtest"},
        {{{"marketScope", "Contract"}}, "projectMarketScope", "futures"},
        {{{"marketType", "future"}}, "contractMode", "USDT"},
        {{{"marketType", "spot"}, {"mode", "COIN"}}, "contractMode", "COIN"},
        {{{"leverage", 500}}, "leverage", 125.0},
        {{{"initialCapital", "5"}}, "initialCapital", 10.0},
        {{}, "packageType", "source"},
        {{}, "sourceAvailable", true},
    };
    for (const Row& row : rows) {
        const JsonObject out = editor->normalizeMetadata(row.in);
        EXPECT_EQ(out.at(row.key), row.want) << row.key << " of " << writeJson(Json(row.in));
        EXPECT_EQ(out.at("mode"), out.at("contractMode"));
        // Feeding the result back in must give the same object, so metadata that has already been
        // normalised can go through again without drifting.
        EXPECT_EQ(editor->normalizeMetadata(out), out) << "normalising twice changes nothing";
    }
    const JsonObject dropped = editor->normalizeMetadata({{"permissions", JsonArray{}}, {"margin", 3}});
    EXPECT_FALSE(dropped.contains("permissions"));
    EXPECT_FALSE(dropped.contains("margin"));
}

TEST_F(EditorController, ProjectParametersFollowTheNodeInOneUndoStep)
{
    createBlank();
    const QString node = active().nodes()[0].id();
    const auto schema = editor->schemaByNodeId(node);
    ASSERT_TRUE(schema && !schema->params.empty());
    const BlueprintParamSchema param = schema->params[0];
    ASSERT_TRUE(editor->setProjectParameterExposed(node, param.key, true));
    // Exposing the same parameter twice reports false and adds no second entry, so the list still
    // has one element.
    EXPECT_FALSE(editor->setProjectParameterExposed(node, param.key, true));
    ASSERT_EQ(editor->activeProjectParameters().size(), 1u);
    // The new value has to differ from the current one, because the check after the undo compares
    // against it. A select parameter takes its last option so that the value is a valid choice.
    const Json value = param.type == BlueprintParamType::select && !param.options.isEmpty()
                           ? Json(boost::json::string(param.options.last().toStdString()))
                           : Json("5m");
    const int depth = editor->history().undoDepth.value();
    // The edit writes to the node and to the exposed project parameter, yet counts as one step.
    // Were they two, the single undo below would leave node and parameter with different values.
    ASSERT_TRUE(editor->updateNodeParamValue(param.key, node, value));
    EXPECT_EQ(editor->history().undoDepth.value(), depth + 1);
    EXPECT_EQ(editor->activeProjectParameters()[0].value, value);
    editor->undoGraphEdit();
    EXPECT_NE(editor->activeProjectParameters()[0].value, value);
    // Applying the parameters gives a document whose node carries the value of the project
    // parameter; the active document is only read here.
    const BlueprintDocument compiled = editor->applyProjectParameterValuesToDocument(active());
    EXPECT_EQ(compiled.nodes()[0].params().at(std::string_view(param.key.toStdString())),
              editor->activeProjectParameters()[0].value);
}

TEST_F(EditorController, CanvasControllerForwardsToTheRegisteredEditor)
{
    // The registry takes ownership and hands back a reference. The canvas controller is given no
    // editor here: its calls reach the one under test through the registration.
    auto& canvas = ServiceRegistry::instance().put(std::make_unique<BlueprintCanvasController>());
    createBlank();
    canvas.addNodeFromDropSchema(QStringLiteral("event.on_bar"), {300, 300});
    EXPECT_EQ(active().nodes().size(), 2u);
    // An unknown schema id is ignored, and the undo that follows takes back the first drop, from
    // two nodes to one.
    canvas.addNodeFromDropSchema(QStringLiteral("no.such.schema"), {300, 300});
    EXPECT_EQ(active().nodes().size(), 2u);
    canvas.undoGraphEdit();
    EXPECT_EQ(active().nodes().size(), 1u);
    // Without an execution half the quick launch does nothing.
    await(canvas.toggleToolbarBacktest());
    EXPECT_FALSE(canvas.isQuickBacktestLaunching.value());
}

// An execution half that records the windows a quick launch opens.
struct RecordingExecution final : BlueprintExecutionHooks
{
    // Filled by openBacktestWindow alone. The other members report that nothing is running and
    // that the compile passed, so a launch can get as far as opening the window.
    std::vector<BlueprintQuickLaunchArgs> backtests;
    bool isBacktestReplayRunning() const override { return false; }
    bool isBacktestReplayPaused() const override { return false; }
    bool isDebugReplayRunning() const override { return false; }
    QCoro::Task<bool> validateBacktestLaunchCompile() override { co_return true; }
    // The symbol comes with blanks around it and in lower case, whereas the recorded launch must
    // carry ETHUSDT, so the launch has to trim it and raise its case.
    QString backtestChartSymbolFor(const QString&) override { return QStringLiteral(" ethusdt "); }
    QCoro::Task<void> openBacktestWindow(BlueprintQuickLaunchArgs args) override
    {
        backtests.push_back(std::move(args));
        co_return;
    }
    QCoro::Task<void> openDebugWindow(BlueprintQuickLaunchArgs) override { co_return; }
    QCoro::Task<void> stopToolbarExecution() override { co_return; }
    void resumeBacktestReplayRuntime() override {}
};

// A quick launch takes the run settings the way every run reads them: from the execution block too, within their
// ranges, and the last run's symbol in upper case.
TEST_F(EditorController, AQuickLaunchReadsTheRunSettingsAsEveryRunDoes)
{
    auto& canvas = ServiceRegistry::instance().put(std::make_unique<BlueprintCanvasController>());
    // The type is spelled out so that the object is registered under the interface and not under
    // its own class. The reference returned has the interface type as well, hence the cast further
    // down to reach the recorded launches.
    auto& execution = ServiceRegistry::instance().put<BlueprintExecutionHooks>(std::make_unique<RecordingExecution>());
    createBlank();
    BlueprintDocument::Changes c;
    JsonObject metadata = active().metadata();
    // Removes the settings from the top level, so that the values found in the launch can come
    // only from the execution block set below.
    for (const char* key : {"interval", "marketType", "contractMode", "leverage", "initialCapital"})
        metadata.erase(key);
    metadata["execution"] = boost::json::parse(
        R"({"interval":"1h","marketType":"futures","contractMode":"USDT","leverage":500,"initialCapital":2500})");
    c.metadata = metadata;
    editor->replaceDocument(active().copyWith(std::move(c)));
    await(canvas.toggleToolbarBacktest());
    auto& recorded = static_cast<RecordingExecution&>(execution).backtests;
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].interval, QStringLiteral("1h"));
    EXPECT_EQ(recorded[0].marketType, editor->executionMarketTypeForDocument(active()));
    EXPECT_EQ(recorded[0].marketType, QStringLiteral("futures"));
    // The block asks for 500 and the launch gets the upper limit of 125, while the capital of 2500
    // lies within its range and passes unchanged.
    EXPECT_EQ(recorded[0].leverage, 125);
    EXPECT_EQ(recorded[0].initialCapital, 2500);
    EXPECT_EQ(recorded[0].symbol, QStringLiteral("ETHUSDT"));
    EXPECT_FALSE(canvas.isQuickBacktestLaunching.value());
}

TEST(QuickLaunchRange, IntervalsMapToTheirDateRules)
{
    using C = BlueprintCanvasController;
    // Each row is the interval, today and the expected first day. 15m and 1w go back one month, 1h
    // six months, 4h a year and 1m three days. Where the target month is shorter, its last day is
    // taken: 31 March gives 28 February, or 29 in the leap year 2024. The 1m row crosses the turn
    // of the year.
    const std::vector<std::tuple<QString, QDate, QDate>> rows{
        {QStringLiteral("15m"), QDate(2025, 3, 31), QDate(2025, 2, 28)},
        {QStringLiteral("15m"), QDate(2024, 3, 31), QDate(2024, 2, 29)},
        {QStringLiteral("1h"), QDate(2025, 8, 31), QDate(2025, 2, 28)},
        {QStringLiteral("4h"), QDate(2024, 2, 29), QDate(2023, 2, 28)},
        {QStringLiteral("1m"), QDate(2025, 1, 2), QDate(2024, 12, 30)},
        {QStringLiteral("1w"), QDate(2025, 5, 15), QDate(2025, 4, 15)},
    };
    for (const auto& [interval, today, start] : rows) {
        // Both ends are milliseconds since the epoch, read back here in local time. The range
        // covers whole days, from midnight of the first day to the last millisecond of today.
        const auto [s, e] = C::resolveLaunchTimeRange(interval, today);
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(s).date(), start) << interval.toStdString();
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(s).time(), QTime(0, 0));
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(e), QDateTime(today, QTime(23, 59, 59, 999)));
    }
}

} // namespace

TEST_F(EditorController, ABoardDrawnAroundItsMembersResizesByItsPaddingsAndACollapsedOneNotAtAll)
{
    createBlank();
    const QString a = active().nodes()[0].id();
    // Paddings so negative that the members give no frame: the board is resized by its paddings.
    BlueprintDocument::Changes c;
    JsonObject metadata = active().metadata();
    metadata["canvasGroups"] = boost::json::parse(
        QStringLiteral(R"([{"id":"g","title":"t","color":"#27AE60","nodeIds":["%1"],"paddingLeft":-400}])").arg(a).toStdString());
    c.metadata = metadata;
    editor->replaceDocument(active().copyWith(std::move(c)));
    ASSERT_TRUE(editor->canvasGroupById(QStringLiteral("g")));
    // Confirms the starting condition: without a frame from the members, the resize has only the
    // paddings to work on.
    ASSERT_FALSE(editor->canvasGroupById(QStringLiteral("g"))->frameRect());
    const std::string before = active().encode();
    editor->startCanvasGroupResize(QStringLiteral("g"), BlueprintCanvasGroupResizeHandle::topLeft);
    EXPECT_EQ(editor->state.canvasGroupResizePreview.value().value(QStringLiteral("left")), -400);
    // Pulling the left edge out by 10 adds to its padding: -400 + 10 = -390, which is raised to
    // the minimum of 8. Pulling the top edge down by 5 takes from its padding, 42 - 5 = 37.
    editor->updateCanvasGroupResize({-10, 5});
    EXPECT_EQ(active().encode(), before);  // only the preview moves until the commit
    EXPECT_EQ(editor->state.canvasGroupResizePreview.value().value(QStringLiteral("left")), 8);
    EXPECT_EQ(editor->state.canvasGroupResizePreview.value().value(QStringLiteral("top")), 37);
    editor->commitCanvasGroupResize();
    const auto resized = editor->canvasGroupById(QStringLiteral("g"));
    EXPECT_EQ(resized->paddingLeft, 8);
    EXPECT_EQ(resized->paddingTop, 37);
    // The top left handle leaves the right padding alone. With the left padding back at 8, the
    // members give the board a frame again.
    EXPECT_EQ(resized->paddingRight, 20);
    EXPECT_TRUE(resized->frameRect());
    EXPECT_FALSE(editor->state.resizingCanvasGroupId.value());
    editor->undoGraphEdit();
    EXPECT_EQ(active().encode(), before);

    ASSERT_TRUE(editor->toggleCanvasGroupCollapsed(QStringLiteral("g")));
    // For a collapsed board the start itself is refused: no board is marked as being resized, so
    // there is nothing to cancel.
    editor->startCanvasGroupResize(QStringLiteral("g"), BlueprintCanvasGroupResizeHandle::right);
    EXPECT_FALSE(editor->state.resizingCanvasGroupId.value());
}
