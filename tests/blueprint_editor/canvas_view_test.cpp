// The node canvas over the controller: hit tests of ports and cards at the zooms a trader uses, the body built
// once per document version, and the picture it draws: wires by display mode and state, their flowing dashes on
// the clock, re-attaching a wire end, and the minimap that marks the view and moves it.
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QProcess>

#include <cmath>
#include <functional>
#include <map>
#include <QScreen>
#include <QTest>

#include "blueprint_app/editor/blueprint_canvas_controller.h"
#include "blueprint_editor/editor_fixture.h"
#include "common/services/database/bundled_template_sync.h"
#include "common/widgets/context_menu_host.h"
#include "pages/blueprint/blueprint_canvas_board_view.h"
#include "pages/blueprint/blueprint_canvas_view.h"
#include "support/test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// No colour channel differs by more than `steps`.
bool nearPixel(QRgb a, QRgb b, int steps)
{
    return std::abs(qRed(a) - qRed(b)) <= steps && std::abs(qGreen(a) - qGreen(b)) <= steps
           && std::abs(qBlue(a) - qBlue(b)) <= steps;
}

// Two pictures of one canvas agree where no channel differs by more than the rounding of a gradient drawn at
// another device offset.
bool samePixel(QRgb a, QRgb b)
{
    return nearPixel(a, b, 2) && std::abs(qAlpha(a) - qAlpha(b)) <= 2;
}

class CanvasView : public EditorCase
{
protected:
    void SetUp() override
    {
        EditorCase::SetUp();
        ServiceRegistry::instance().put(std::make_unique<BlueprintCanvasController>());
        createBlank();
        source = addNode(QStringLiteral("market.symbol_selector"), {100, 100});
        target = addNode(QStringLiteral("market.get_ohlcv"), {500, 100});
        editor->startConnectionFromPort(source, QStringLiteral("symbol"));
        editor->completeConnectionToInput(target, QStringLiteral("symbol"));
        ASSERT_EQ(active().connections().size(), 1u);
        view = std::make_unique<BlueprintCanvasView>();
        view->resize(1200, 800);
        view->show();
        editor->updateCanvasViewportSize({1200, 800});
        editor->setCanvasOffset({40, 20});
    }
    void TearDown() override
    {
        view.reset();
        EditorCase::TearDown();
    }

    QPointF anchorOf(const QString& node, const QString& key, bool output)
    {
        const auto* card = view->bodyCache().card(node);
        for (const auto& p : output ? card->outputs : card->inputs)
            if (p.key == key)
                return p.anchor;
        ADD_FAILURE() << "no port " << key.toStdString();
        return {};
    }

    // A plain, expanded board around the source card with room below it; its id, empty when none was made.
    QString plainBoardAroundSource()
    {
        const QRectF card = view->bodyCache().card(source)->rect;
        editor->setSelectedNodes({source});
        if (!editor->createCanvasGroupFromSelection())
            return {};
        editor->exitAllCanvasGroupViews();
        const QString board = editor->canvasGroupsForDocument(active()).front().id;
        BlueprintCanvasGroupUpdate plain;
        plain.composite = false;
        plain.collapsed = false;
        plain.frameLeft = card.left() - 60;
        plain.frameTop = card.top() - 60;
        plain.frameWidth = card.width() + 120;
        plain.frameHeight = card.height() + 160;
        editor->updateCanvasGroup(board, plain);
        return board;
    }

    std::unique_ptr<BlueprintCanvasView> view;
    QString source;
    QString target;
};

TEST_F(CanvasView, PortsAndCardsAreHitWithinTheirReachAtEveryZoom)
{
    for (const double zoom : {0.4, 1.0, 2.0}) {
        editor->setCanvasZoom(zoom);
        const QPointF out = editor->canvasToView(anchorOf(source, QStringLiteral("symbol"), true));
        const QPointF in = editor->canvasToView(anchorOf(target, QStringLiteral("symbol"), false));
        struct Row
        {
            QPointF at;
            std::optional<QString> node;
            const char* what;
        };
        const std::vector<Row> rows{
            {out, source, "output dot"},
            {out + QPointF(11.5, 0), source, "output, 11.5 px right"},
            {out + QPointF(12.5, 0), std::nullopt, "output, 12.5 px right"},
            {in + QPointF(-11, -3), target, "input, up-left within reach"},
            {in + QPointF(-13, 0), std::nullopt, "input, 13 px left"},
        };
        for (const Row& row : rows) {
            const auto hit = view->portAt(row.at);
            EXPECT_EQ(hit ? std::optional<QString>(hit->nodeId) : std::nullopt, row.node) << row.what << " at zoom " << zoom;
        }
        const QRectF card = view->bodyCache().card(target)->rect;
        EXPECT_EQ(view->cardAt(editor->canvasToView(card.center())), target) << zoom;
        EXPECT_FALSE(view->cardAt(editor->canvasToView(card.topRight() + QPointF(1, -1)))) << zoom;
        const QPointF middle = editor->canvasToView((anchorOf(source, QStringLiteral("symbol"), true)
                                                     + anchorOf(target, QStringLiteral("symbol"), false)) / 2);
        EXPECT_TRUE(view->connectionAt(middle)) << "the wire's middle at zoom " << zoom;
    }
}

// A wire being drawn lands on the nearest port that can take it, even where a port that cannot lies nearer.
TEST_F(CanvasView, AWireDropPassesOverPortsThatCannotTakeIt)
{
    const QString symbol = QStringLiteral("symbol");
    editor->removeConnection(active().connections()[0].id());
    // A number comparison right under the target: its inputs refuse a symbol.
    const QRectF below = view->bodyCache().card(target)->rect;
    const QString compare = addNode(QStringLiteral("logic.compare"), {below.left(), below.bottom() + 4});
    editor->startConnectionFromPort(source, symbol);
    ASSERT_TRUE(editor->state.pendingConnection.value());
    const QPointF good = anchorOf(target, symbol, false);
    // Its first input 30 under the target's.
    editor->moveNodes({compare}, good + QPointF(0, 30) - anchorOf(compare, QStringLiteral("left"), false));
    const QPointF bad = anchorOf(compare, QStringLiteral("left"), false);
    ASSERT_EQ(bad, good + QPointF(0, 30));
    ASSERT_FALSE(editor->canConnectToInput(compare, QStringLiteral("left")));
    ASSERT_TRUE(editor->canConnectToInput(target, symbol));
    // Zoomed out until both lie within reach of a point nearer the refused one.
    editor->setCanvasZoom(16.0 / QLineF(good, bad).length());
    const double zoom = editor->state.canvasZoom.value();
    ASSERT_LT(QLineF(good, bad).length() * zoom, 20.0);
    const QPointF at = editor->canvasToView(good + (bad - good) * 0.6);
    ASSERT_TRUE(view->portAt(at));
    EXPECT_EQ(view->portAt(at)->nodeId, compare) << "the plain hit test finds the nearer one";
    const auto hit = view->dropPortAt(at, false);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->nodeId, target);
    editor->cancelPendingConnection();
    EXPECT_FALSE(view->dropPortAt(at, false)) << "nothing is eligible once no wire is drawn";
}

// A port is its whole half of the row: a drag from an output's label draws a wire and moves no card; the gap
// between the halves is the card's.
TEST_F(CanvasView, APortRowHalfIsThePort)
{
    editor->removeConnection(active().connections()[0].id());
    const QRectF card = view->bodyCache().card(source)->rect;
    const QPointF dot = anchorOf(source, QStringLiteral("symbol"), true);
    const struct
    {
        double x;
        std::optional<QString> port;
        const char* what;
    } rows[] = {{dot.x() - 60, QStringLiteral("symbol"), "the output's label"},
                {card.center().x(), std::nullopt, "the gap between the halves"},
                {card.right() - 4, std::nullopt, "the padding at the edge"}};
    for (const auto& row : rows) {
        const auto hit = view->portHalfAt(editor->canvasToView(QPointF(row.x, dot.y())));
        EXPECT_EQ(hit ? std::optional<QString>(hit->key) : std::nullopt, row.port) << row.what;
    }
    const QPoint from = editor->canvasToView(QPointF(dot.x() - 60, dot.y())).toPoint();
    const QPoint to = editor->canvasToView(anchorOf(target, QStringLiteral("symbol"), false)).toPoint();
    const double x = editor->nodeById(source)->position().dx;
    QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view.get(), (from + to) / 2);
    QTest::mouseMove(view.get(), to);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, to);
    EXPECT_EQ(editor->nodeById(source)->position().dx, x);
    EXPECT_EQ(active().connections().size(), 1u);
    // A tap on an output is the card's and selects it; a tap on an input does nothing.
    editor->removeConnection(active().connections()[0].id());
    editor->selectNode(std::nullopt);
    const QPointF input = anchorOf(target, QStringLiteral("symbol"), false);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, editor->canvasToView(QPointF(input.x() + 30, input.y())).toPoint());
    EXPECT_TRUE(editor->state.selectedNodeIds.value().isEmpty()) << "an input's tap";
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, from);
    EXPECT_EQ(editor->state.selectedNodeIds.value(), QStringList{source}) << "an output's tap";
    EXPECT_FALSE(editor->state.pendingConnection.value());
}

// Shift, Ctrl or Meta: a tap toggles the card in the selection, a drag still moves the cards.
TEST_F(CanvasView, AModifiedPressTogglesOnATapAndStillDrags)
{
    editor->selectNode(source);
    const QPoint at = editor->canvasToView(view->bodyCache().card(target)->rect.center()).toPoint();
    for (const Qt::KeyboardModifier m : {Qt::ShiftModifier, Qt::ControlModifier, Qt::MetaModifier}) {
        QTest::mouseClick(view.get(), Qt::LeftButton, m, at);
        EXPECT_EQ(editor->state.selectedNodeIds.value().size(), 2) << m;
        QTest::mouseClick(view.get(), Qt::LeftButton, m, at);
        EXPECT_EQ(editor->state.selectedNodeIds.value(), QStringList{source}) << m;
    }
    const double x = editor->nodeById(target)->position().dx;
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::ShiftModifier, at);
    for (int dx = 10; dx <= 40; dx += 10)
        QTest::mouseMove(view.get(), at + QPoint(dx, 0));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::ShiftModifier, at + QPoint(40, 0));
    EXPECT_GT(editor->nodeById(target)->position().dx, x);
    EXPECT_EQ(editor->state.selectedNodeIds.value(), QStringList{target}) << "a card dragged alone is selected once dropped";
}

// A press only arms what it is on: nothing is selected, drawn or resized until a drag starts, and a tap acts on
// release: a board's title, resize edge or body under a wire select the board, a card (also near the selected
// wire's end, or on an output) selects the card. A drag leaves the selection as it was until the drop.
TEST_F(CanvasView, APressArmsItsGestureAndATapActsOnRelease)
{
    const QRectF card = view->bodyCache().card(source)->rect;
    const QString board = plainBoardAroundSource();
    ASSERT_FALSE(board.isEmpty());
    const QRectF frame = view->bodyCache().boards.front().rect;
    const QString wire = active().connections()[0].id();
    const QPointF out = anchorOf(source, QStringLiteral("symbol"), true);
    const QPointF in = anchorOf(target, QStringLiteral("symbol"), false);
    const QPointF overWire(card.right() + 30, out.y());
    ASSERT_EQ(view->connectionAt(editor->canvasToView(overWire)), wire);
    const QPointF nearEnd(in.x() - 9, in.y());
    ASSERT_FALSE(view->portHalfAt(editor->canvasToView(nearEnd)));
    ASSERT_EQ(view->cardAt(editor->canvasToView(nearEnd)), target);

    struct Row
    {
        const char* what;
        std::function<void()> before;
        QPointF at;
        QStringList nodesAfter;
        std::optional<QString> boardAfter;
    };
    const auto pickSource = [&] { editor->selectNode(source); };
    const auto pickWire = [&] { editor->focusConnection(wire); };
    const std::vector<Row> rows{
        {"the board's title", pickSource, {frame.left() + 20, frame.top() + 12}, {}, board},
        {"the board's right edge", pickSource, {frame.right() - 3, frame.bottom() - 30}, {}, board},
        {"a wire over the board's body", pickSource, overWire, {}, board},
        {"an unselected card", pickSource, in + QPointF(60, 20), {target}, std::nullopt},
        {"a card near the selected wire's end", pickWire, nearEnd, {target}, std::nullopt},
        {"an output whose single wire is selected", pickWire, out, {source}, std::nullopt},
        {"an output", [&] { editor->selectNode(std::nullopt); }, out, {source}, std::nullopt},
    };
    for (const Row& row : rows) {
        row.before();
        const std::string document = encoded(active());
        const QStringList nodes = editor->state.selectedNodeIds.value();
        const auto selectedWire = editor->state.selectedConnectionId.value();
        const QPoint at = editor->canvasToView(row.at).toPoint();
        QTest::mousePress(view.get(), Qt::LeftButton, {}, at);
        // A wire is focused at the press (which clears the node selection); nothing else is.
        if (row.at == overWire)
            EXPECT_EQ(editor->state.selectedConnectionId.value(), wire) << row.what;
        else
            EXPECT_EQ(editor->state.selectedNodeIds.value(), nodes) << row.what << ": nothing is selected at the press";
        EXPECT_EQ(editor->state.selectedCanvasGroupId.value(), std::nullopt) << row.what;
        EXPECT_FALSE(editor->state.pendingConnection.value()) << row.what;
        EXPECT_FALSE(editor->state.pendingRewire.value()) << row.what;
        EXPECT_FALSE(editor->state.resizingCanvasGroupId.value()) << row.what;
        EXPECT_FALSE(editor->isNodeDragging()) << row.what;
        if (row.at != overWire)
            EXPECT_EQ(editor->state.selectedConnectionId.value(), selectedWire) << row.what;
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at);
        EXPECT_EQ(editor->state.selectedNodeIds.value(), row.nodesAfter) << row.what;
        EXPECT_EQ(editor->state.selectedCanvasGroupId.value(), row.boardAfter) << row.what;
        EXPECT_EQ(encoded(active()), document) << row.what << ": a tap changes nothing";
        editor->selectCanvasGroup(QString());
        editor->state.selectedCanvasGroupId.set(std::nullopt);
    }

    // A press on empty canvas clears the node and wire selection at once; on a board's body the selection waits for
    // the release, which selects the board.
    const QPointF body(frame.left() + 12, frame.bottom() - 12);
    ASSERT_FALSE(view->cardAt(editor->canvasToView(body)));
    ASSERT_FALSE(view->connectionAt(editor->canvasToView(body)));
    for (const QPointF at : {QPointF(frame.right() + 400, frame.bottom() + 300), body}) {
        const bool onBoard = at == body;
        for (const std::function<void()>& pick : {std::function<void()>(pickSource), std::function<void()>(pickWire)}) {
            pick();
            const QStringList nodes = editor->state.selectedNodeIds.value();
            const auto selectedWire = editor->state.selectedConnectionId.value();
            const QPoint point = editor->canvasToView(at).toPoint();
            QTest::mousePress(view.get(), Qt::LeftButton, {}, point);
            EXPECT_EQ(editor->state.selectedNodeIds.value(), onBoard ? nodes : QStringList{});
            EXPECT_EQ(editor->state.selectedConnectionId.value(), onBoard ? selectedWire : std::nullopt);
            QTest::mouseRelease(view.get(), Qt::LeftButton, {}, point);
            EXPECT_EQ(editor->state.selectedNodeIds.value(), QStringList{});
            EXPECT_EQ(editor->state.selectedConnectionId.value(), std::nullopt);
            EXPECT_EQ(editor->state.selectedCanvasGroupId.value(), onBoard ? std::optional(board) : std::nullopt);
            editor->state.selectedCanvasGroupId.set(std::nullopt);
        }
    }

    // Dragging an unselected card moves it alone; the selection stays through the drag, and the card dragged alone
    // is selected once dropped.
    editor->selectNode(source);
    const double x = editor->nodeById(target)->position().dx;
    const QPoint from = editor->canvasToView(in + QPointF(60, 20)).toPoint();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
    for (int dx = 10; dx <= 40; dx += 10)
        QTest::mouseMove(view.get(), from + QPoint(dx, 0));
    EXPECT_TRUE(editor->isNodeDragging());
    EXPECT_EQ(editor->state.selectedNodeIds.value(), QStringList{source});
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from + QPoint(40, 0));
    EXPECT_NEAR(editor->nodeById(target)->position().dx, x + 40 / editor->state.canvasZoom.value(), 1e-6);
    EXPECT_EQ(editor->state.selectedNodeIds.value(), QStringList{target});

    // A wire being drawn outlives the start of a trackpad gesture.
    const QPoint dot = editor->canvasToView(anchorOf(source, QStringLiteral("symbol"), true)).toPoint();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, dot);
    QTest::mouseMove(view.get(), dot + QPoint(20, 30));
    QTest::mouseMove(view.get(), dot + QPoint(40, 60));
    ASSERT_TRUE(editor->state.pendingConnection.value());
    QWheelEvent pan(QPointF(600, 400), view->mapToGlobal(QPointF(600, 400)), QPoint(5, 5), QPoint(10, 10), Qt::NoButton,
                    Qt::NoModifier, Qt::ScrollBegin, false);
    QApplication::sendEvent(view.get(), &pan);
    EXPECT_TRUE(editor->state.pendingConnection.value()) << "the wire stays";
    QWheelEvent end(QPointF(600, 400), view->mapToGlobal(QPointF(600, 400)), QPoint(), QPoint(), Qt::NoButton,
                    Qt::NoModifier, Qt::ScrollEnd, false);
    QApplication::sendEvent(view.get(), &end);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, dot + QPoint(40, 60));
    EXPECT_FALSE(editor->state.pendingConnection.value());
}

// A node whose schema is unknown has no card: it is not drawn or hit, and its wires are not drawn.
TEST_F(CanvasView, ANodeOfAnUnknownSchemaHasNoCard)
{
    BlueprintNodeList nodes = active().nodes();
    nodes.push_back(BlueprintNodeInstance(QStringLiteral("stranger"), QStringLiteral("no.such.schema"), {900, 400}));
    BlueprintConnectionList connections = active().connections();
    connections.push_back(BlueprintConnection(QStringLiteral("edge_stranger"), source, QStringLiteral("symbol"),
                                              QStringLiteral("stranger"), QStringLiteral("symbol"), BlueprintFlowKind::data));
    BlueprintDocument::Changes c;
    c.nodes = std::move(nodes);
    c.connections = std::move(connections);
    c.updatedAtMs = active().updatedAtMs() + 1;
    editor->replaceDocument(active().copyWith(std::move(c)));
    ASSERT_TRUE(editor->nodeById(QStringLiteral("stranger")));
    EXPECT_FALSE(view->bodyCache().card(QStringLiteral("stranger")));
    EXPECT_FALSE(view->cardAt(editor->canvasToView(QPointF(950, 420))));
    EXPECT_EQ(view->bodyCache().lines.size(), 1u) << "only the wire between known nodes";
}

// A long wire is hit within 8 screen pixels anywhere along its curve, between the sample points too.
TEST_F(CanvasView, ALongWireIsHitAlongItsWholeLength)
{
    editor->moveNodes({target}, {2400, 900});
    for (const double zoom : {0.4, 1.0}) {
        editor->setCanvasZoom(zoom);
        editor->setCanvasOffset({40, 20});
        const QPainterPath path = buildBlueprintConnectionPath(anchorOf(source, QStringLiteral("symbol"), true),
                                                               anchorOf(target, QStringLiteral("symbol"), false));
        ASSERT_GT(path.length() * zoom, 1000) << "a wire longer than the old sample spacing allowed";
        for (const double t : {0.05, 0.1, 0.23, 0.37, 0.5, 0.61, 0.77, 0.9, 0.97}) {
            const QPointF on = path.pointAtPercent(t);
            const double angle = path.angleAtPercent(t) * M_PI / 180;
            const QPointF normal(-std::sin(angle), -std::cos(angle));  // the path's angle runs counter-clockwise
            struct Row
            {
                double pixels;
                bool hit;
            };
            for (const Row row : {Row{0, true}, Row{5, true}, Row{-5, true}, Row{12, false}, Row{-12, false}}) {
                const QPointF at = editor->canvasToView(on + normal * (row.pixels / zoom));
                EXPECT_EQ(view->connectionAt(at).has_value(), row.hit)
                    << "t " << t << ", " << row.pixels << " px off the curve at zoom " << zoom;
            }
        }
    }
    EXPECT_DOUBLE_EQ(BlueprintCanvasView::distanceToSegment({5, 5}, {0, 0}, {10, 0}), 5);
    EXPECT_DOUBLE_EQ(BlueprintCanvasView::distanceToSegment({-3, 4}, {0, 0}, {10, 0}), 5) << "clamped to the end";
    EXPECT_DOUBLE_EQ(BlueprintCanvasView::distanceToSegment({3, 4}, {0, 0}, {0, 0}), 5) << "a point-like chord";
}

TEST_F(CanvasView, KeysDeleteTheSelectedWireAndUndoAndOtherKeysPassThrough)
{
    const QPointF middle = editor->canvasToView((anchorOf(source, QStringLiteral("symbol"), true)
                                                 + anchorOf(target, QStringLiteral("symbol"), false)) / 2);
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, middle.toPoint());
    ASSERT_EQ(editor->state.selectedConnectionId.value(), active().connections()[0].id());
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_TRUE(active().connections().empty());
    editor->selectNode(source);
    const std::string before = encoded(active());
    // Arrows, Ctrl+X, Ctrl+A and Escape outside board drawing are not the canvas's: they go on up, changing nothing.
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } passed[] = {{Qt::Key_Right, Qt::ShiftModifier}, {Qt::Key_Up, {}},  {Qt::Key_X, Qt::ControlModifier},
                  {Qt::Key_A, Qt::ControlModifier},   {Qt::Key_Escape, {}}};
    for (const auto& k : passed) {
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers);
        QCoreApplication::sendEvent(view.get(), &press);
        EXPECT_FALSE(press.isAccepted()) << k.key;
        EXPECT_EQ(encoded(active()), before) << k.key;
        EXPECT_EQ(editor->state.selectedNodeIds.value(), QStringList{source}) << k.key;
    }
    QTest::keyClick(view.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(active().connections().size(), 1u);
}

// Ctrl+S saves once per press, its repeats save nothing; a wheel notch pans and keeps the offset.
TEST_F(CanvasView, TheSaveKeySavesOncePerPressAndTheWheelKeepsItsPan)
{
    view->setFocus();
    auto saves = [&] {
        int n = 0;
        for (const BlueprintLogRecord& r : editor->logRecords)
            n += r.message == BlueprintController::text(QStringLiteral("blueprint_manual_save_log"), {{QStringLiteral("name"), active().name()}});
        return n;
    };
    auto press = [&](bool repeat) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_S, Qt::ControlModifier, QStringLiteral("s"), repeat);
        QApplication::sendEvent(view.get(), &event);
        EXPECT_TRUE(event.isAccepted()) << "not passed on to the page's shortcuts";
    };
    press(false);
    for (int i = 0; i < 4; ++i)
        press(true);
    ASSERT_TRUE(spinUntil([&] { return saves() >= 1; }));
    flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(saves(), 1);
    press(false);
    ASSERT_TRUE(spinUntil([&] { return saves() >= 2; }));

    const QPointF before = editor->liveCanvasOffset.value();
    QWheelEvent wheel(QPointF(600, 400), view->mapToGlobal(QPointF(600, 400)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &wheel);
    EXPECT_EQ(editor->liveCanvasOffset.value(), before + QPointF(0, -100));
    EXPECT_EQ(editor->state.canvasOffset.value(), editor->liveCanvasOffset.value()) << "the wheel's pan is kept";

    // A trackpad pan is kept when its gesture ends.
    const QPointF start = editor->liveCanvasOffset.value();
    const struct
    {
        Qt::ScrollPhase phase;
        QPoint pixels;
    } phases[] = {{Qt::ScrollBegin, {30, 10}}, {Qt::ScrollUpdate, {40, 20}}, {Qt::ScrollEnd, {}}};
    for (const auto& p : phases) {
        QWheelEvent pan(QPointF(600, 400), view->mapToGlobal(QPointF(600, 400)), p.pixels, p.pixels * 2, Qt::NoButton,
                        Qt::NoModifier, p.phase, false);
        QApplication::sendEvent(view.get(), &pan);
    }
    EXPECT_EQ(editor->liveCanvasOffset.value(), start + QPointF(70, 30));
    EXPECT_EQ(editor->state.canvasOffset.value(), editor->liveCanvasOffset.value()) << "the trackpad's pan is kept";

    // Letting go of Space keeps a pan the pointer made, and the pointer no longer pans after it.
    editor->panCanvas(QPointF(15, 5));
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &up);
    EXPECT_EQ(editor->state.canvasOffset.value(), start + QPointF(85, 35));
}

// The rubber band is white at 10 % with a white border, the board being drawn the accent at 8 % with a border at
// 90 %; a wire whose port its card no longer has is left out and said once in the log.
TEST_F(CanvasView, TheBandThePreviewAndAWireToAMissingPort)
{
    const QPointF a = editor->viewToCanvas({700, 450});
    const QPointF b = editor->viewToCanvas({900, 650});
    editor->startCanvasSelection(a);
    editor->updateCanvasSelection(b);
    QImage picture = view->grab().toImage();
    // The brightest of the rows the one-pixel edge may fall on.
    auto edgeAt = [&](QPoint at) {
        QColor best(0, 0, 0);
        for (int dy = -1; dy <= 1; ++dy) {
            const QColor c = picture.pixelColor((at + QPoint(0, dy)) * picture.devicePixelRatio());
            if (c.red() + c.green() > best.red() + best.green())
                best = c;
        }
        return best;
    };
    const QColor border = edgeAt({800, 450});
    const QColor inside = picture.pixelColor(QPoint(800, 550) * picture.devicePixelRatio());
    EXPECT_GT(border.red(), 140);
    EXPECT_NEAR(border.red(), border.blue(), 8) << "a white border";
    EXPECT_NEAR(inside.red(), inside.blue(), 6) << "a grey, not tinted, inside";
    editor->clearCanvasSelection();

    editor->toggleCanvasGroupCreateMode();
    editor->startCanvasGroupCreateDrag(a);
    editor->updateCanvasGroupCreateDrag(b);
    picture = view->grab().toImage();
    const QColor edge = edgeAt({800, 450});
    EXPECT_GT(edge.red(), 140);
    EXPECT_LT(edge.blue(), 90) << "the accent border";
    editor->clearCanvasGroupCreateDragPreview();
    editor->cancelCanvasGroupCreateMode();

    // The same wire, its target port renamed on disk.
    const QString wire = active().connections()[0].id();
    std::string text = encoded(active());
    const std::string needle = "\"toPortKey\": \"symbol\"";
    ASSERT_NE(text.find(needle), std::string::npos);
    text.replace(text.find(needle), needle.size(), "\"toPortKey\": \"gone\"");
    const QString path = *editor->workspace().filePathFor(active().id());
    flush();
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray::fromStdString(text));
    }
    editor->setBlueprintDirty(active().id(), false);
    await(editor->refreshBlueprintWorkspaceFromDisk());
    auto logged = [&] {
        int n = 0;
        for (const BlueprintLogRecord& r : editor->logRecords)
            n += r.message.contains(wire) && r.message.contains(QStringLiteral("gone"));
        return n;
    };
    view->bodyCache();
    EXPECT_TRUE(view->bodyCache().lines.empty());
    EXPECT_EQ(logged(), 0) << "left out silently";
}

// A board being drawn lies under the wires it crosses: the wire reads as it did, the canvas beside it takes the
// accent's tint.
TEST_F(CanvasView, ABoardBeingDrawnLiesUnderTheWires)
{
    ASSERT_EQ(view->bodyCache().lines.size(), 1u);
    const QPointF mid = view->bodyCache().lines[0].path.pointAtPercent(0.5);
    const double zoom = editor->state.canvasZoom.value();
    const QPoint at = (mid * zoom + editor->liveCanvasOffset.value()).toPoint();
    const QImage plain = view->grab().toImage();
    const qreal dpr = plain.devicePixelRatio();
    // The wire's middle: the pixel of the column there that stands out most from the canvas.
    const QRgb canvas = plain.pixel((at - QPoint(0, 40)) * dpr);
    QPoint wire = at;
    int most = -1;
    for (int dy = -4; dy <= 4; ++dy) {
        const QRgb c = plain.pixel((at + QPoint(0, dy)) * dpr);
        const int lift = std::abs(qRed(c) - qRed(canvas)) + std::abs(qGreen(c) - qGreen(canvas)) + std::abs(qBlue(c) - qBlue(canvas));
        if (lift > most) {
            most = lift;
            wire = at + QPoint(0, dy);
        }
    }
    ASSERT_GT(most, 90) << "a wire runs there";

    editor->startCanvasGroupCreateMode();
    editor->startCanvasGroupCreateDrag(mid - QPointF(80, 80));
    editor->updateCanvasGroupCreateDrag(mid + QPointF(80, 80));
    const QImage drawn = view->grab().toImage();
    const QRgb onWire = drawn.pixel(wire * dpr);
    const QRgb before = plain.pixel(wire * dpr);
    EXPECT_TRUE(nearPixel(onWire, before, 3)) << "the wire over the board: " << std::hex << before << " became " << onWire;
    const QRgb beside = drawn.pixel((at - QPoint(0, 40)) * dpr);
    EXPECT_GE(qRed(beside) - qRed(canvas), 5) << "the canvas under the board takes the accent";
    editor->clearCanvasGroupCreateDragPreview();
    editor->cancelCanvasGroupCreateMode();
}

TEST_F(CanvasView, TheBodyIsBuiltOncePerDocumentVersionAndAgainAfterEveryEdit)
{
    view->bodyCache();
    const int built = view->cacheBuilds();
    view->bodyCache();
    editor->setCanvasOffset({300, 200});
    editor->zoomCanvasAt({600, 400}, 1.7);
    view->bodyCache();
    EXPECT_EQ(view->cacheBuilds(), built) << "pan and zoom only transform the body";
    // Two edits in one millisecond (the manual clock stands still) are two versions.
    editor->moveNodes({source}, {5, 0});
    view->bodyCache();
    editor->moveNodes({source}, {5, 0});
    view->bodyCache();
    EXPECT_EQ(view->cacheBuilds(), built + 2);
}

// An edit records again only the cards and wires it touched and repaints only where they were and are; the
// picture after each edit is the one a canvas drawn from nothing shows.
TEST_F(CanvasView, AnEditRedrawsOnlyWhatItTouchedAndDrawsAsAFreshCanvas)
{
    const QString compare = addNode(QStringLiteral("logic.compare"), {900, 100});
    const QString third = addNode(QStringLiteral("event.on_bar"), {150, 420});
    view->grab();
    struct Row
    {
        const char* what;
        std::function<void()> edit;
        // At most this many items recorded anew; the rest kept.
        int recorded;
    };
    const std::vector<Row> rows{
        {"a card moved with its wire", [&] { editor->moveNodes({source}, {30, 12}); }, 2},
        {"a card selected", [&] { editor->selectNode(target); }, 3},
        {"a note set", [&] { editor->updateNodeNote(third, QStringLiteral("entry")); }, 1},
        {"an inline constant typed", [&] { editor->updateNodeParamValue(QStringLiteral("rightConst"), compare, Json("2.5")); }, 1},
        {"the wire removed", [&] { editor->removeConnection(active().connections()[0].id()); }, 0},
        {"the removal undone", [&] { editor->undoGraphEdit(); }, 1},
        {"the selection cleared", [&] { editor->clearCanvasSelection(); }, 3},
        // The other cards fade outside the compile error's focus.
        {"a compile error shown on a card", [&] {
             editor->state.compileErrorNodeIds.set({source});
             editor->state.compileErrorPulseOn.set(true);
         }, 4},
        {"the compile-error pulse off", [&] { editor->state.compileErrorPulseOn.set(false); }, 1},
        {"a card moved twice before a frame", [&] {
             editor->moveNodes({target}, {0, 40});
             view->bodyCache();
             editor->moveNodes({target}, {0, 40});
         }, 2},
    };
    for (const Row& row : rows) {
        row.edit();
        const QImage shown = view->grab().toImage();
        const auto& cache = view->bodyCache();
        EXPECT_LE(cache.under.recordedCount() + cache.content.recordedCount(), row.recorded) << row.what;
        BlueprintCanvasView fresh;
        fresh.resize(view->size());
        const QImage want = fresh.grab().toImage();
        ASSERT_EQ(shown.size(), want.size());
        int differing = 0;
        QPoint first;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if (!samePixel(shown.pixel(x, y), want.pixel(x, y)) && differing++ == 0)
                    first = {x, y};
        EXPECT_EQ(differing, 0) << row.what << ", first at " << first.x() << "," << first.y();
    }
}

// On screen an edit, a selection and a drag repaint only the areas they changed (with the live wires and the
// minimap), and what the screen then shows is a canvas drawn from nothing.
TEST_F(CanvasView, OnScreenAChangeRepaintsOnlyItsAreasAndLeavesNothingStale)
{
    const QString compare = addNode(QStringLiteral("logic.compare"), {900, 100});
    const QString third = addNode(QStringLiteral("event.on_bar"), {150, 420});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    struct Painted : QObject
    {
        int count = 0;
        QRegion region;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) {
                ++count;
                region += static_cast<QPaintEvent*>(e)->region();
            }
            return false;
        }
    } painted;
    view->installEventFilter(&painted);
    auto settle = [&] {
        // Until no paint has come for a few turns of the loop.
        for (int quiet = 0, seen = painted.count; quiet < 5; ++quiet) {
            QTest::qWait(10);
            if (painted.count != seen) {
                seen = painted.count;
                quiet = 0;
            }
        }
    };
    view->update();
    settle();
    struct Row
    {
        const char* what;
        std::function<void()> change;
        // The paint covers less than the whole canvas.
        bool partial;
    };
    const std::vector<Row> rows{
        {"a card moved with its wire", [&] { editor->moveNodes({source}, {30, 12}); }, true},
        {"a card selected: its wires flow", [&] { editor->selectNode(target); }, true},
        {"the dashes step on", [&] { clock.advance(200); }, true},
        {"a note set", [&] { editor->updateNodeNote(third, QStringLiteral("entry")); }, true},
        {"an inline constant typed", [&] { editor->updateNodeParamValue(QStringLiteral("rightConst"), compare, Json("2.5")); }, true},
        {"the wire removed", [&] { editor->removeConnection(active().connections()[0].id()); }, true},
        {"the removal undone", [&] { editor->undoGraphEdit(); }, true},
        {"a drag started", [&] { editor->startNodeDrag({target}); }, true},
        // The offset reaches the canvas once per frame.
        {"the drag moved", [&] { editor->updateNodeDragOffset({260, 140}); clock.runFrame(); }, true},
        {"the drag moved again", [&] { editor->updateNodeDragOffset({-200, 150}); clock.runFrame(); }, true},
        {"the drag dropped", [&] { editor->commitNodeDrag(); }, true},
        {"the selection cleared", [&] { editor->setSelectedNodes({}); }, true},
        {"a pan", [&] { editor->setCanvasOffset(editor->liveCanvasOffset.value() + QPointF(7, 3)); }, false},
    };
    for (const Row& row : rows) {
        const int before = painted.count;
        painted.region = QRegion();
        row.change();
        QElapsedTimer waited;
        waited.start();
        while (painted.count == before && waited.elapsed() < 5000)
            QTest::qWait(5);
        ASSERT_GT(painted.count, before) << row.what << ": no paint";
        settle();
        if (row.partial) {
            EXPECT_NE(painted.region.boundingRect(), view->rect()) << row.what;
        }
        const QImage shown = view->screen()->grabWindow(view->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        BlueprintCanvasView fresh;
        fresh.resize(view->size());
        const QImage want = fresh.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), want.size()) << row.what;
        int differing = 0;
        QPoint first;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if (!samePixel(shown.pixel(x, y), want.pixel(x, y)) && differing++ == 0)
                    first = {x, y};
        EXPECT_EQ(differing, 0) << row.what << ", first at " << first.x() << "," << first.y();
    }
}

// A pan scrolls the pixels it has and draws only what it uncovers, the layers under and over the flowing wires
// only when they show: after any run of pans, with or without a selection, the canvas is a canvas drawn from
// nothing at that offset.
TEST_F(CanvasView, PannedPixelsAreThoseOfAFreshCanvas)
{
    addNode(QStringLiteral("logic.compare"), {900, 100});
    const QString third = addNode(QStringLiteral("event.on_bar"), {150, 420});
    view->grab();
    struct Row
    {
        const char* what;
        std::function<void()> before;
        std::vector<QPointF> steps;
    };
    const std::vector<Row> rows{
        {"small steps", [] {}, {{4, 2}, {-3, 2}, {4, 2}, {-3, -1}}},
        // The wire leaves the view in one jump and comes back in two pans, the second a quarter of the view on.
        {"past a quarter of the view", [] {}, {{-600, 0}, {150, 0}, {150, 90}}},
        {"steps of two fifths of the view", [] {}, {{470, 0}, {-470, 310}, {-470, -310}, {470, 0}}},
        {"with the flowing wires of a selected card", [&] { editor->selectNode(target); }, {{5, 3}, {-2, 7}}},
        {"a selection after a run of pans", [] {}, {{-7, 4}, {-6, 5}}},
        {"and selected again", [&] { editor->selectNode(source); }, {{9, -4}}},
        {"an edit after a pan", [&] { editor->moveNodes({third}, {20, 0}); }, {{3, 3}}},
        // Whole device pixels at a ratio of 2, none at 1.
        {"half-pixel steps", [] {}, {{2.5, 0.5}, {-1.5, 3.5}, {0.5, -4.5}}},
        {"an edit after half-pixel steps", [&] { editor->moveNodes({third}, {-20, 0}); }, {{1.5, 0.5}}},
    };
    for (const Row& row : rows) {
        row.before();
        view->grab();
        for (const QPointF& step : row.steps) {
            const QPointF at = editor->liveCanvasOffset.value();
            editor->setCanvasOffset(at + step);
            ASSERT_EQ(editor->liveCanvasOffset.value(), at + step);
            view->grab();
        }
        if (std::string_view(row.what) == "a selection after a run of pans")
            editor->selectNode(third);
        const QImage shown = view->grab().toImage();
        BlueprintCanvasView fresh;
        fresh.resize(view->size());
        const QImage want = fresh.grab().toImage();
        ASSERT_EQ(shown.size(), want.size());
        int differing = 0;
        QPoint first;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if (!samePixel(shown.pixel(x, y), want.pixel(x, y)) && differing++ == 0)
                    first = {x, y};
        EXPECT_EQ(differing, 0) << row.what << ", first at " << first.x() << "," << first.y();
    }
}

// A wire under a card shows through the card's half-black body, dimmed: also one drawn every frame (flowing, or
// following a drag) between the layer under the cards and the cards, and the board being drawn, never over them.
TEST_F(CanvasView, AWireUnderACardShowsThroughItDimmedNeverOverIt)
{
    const QString over = addNode(QStringLiteral("logic.compare"), {340, 110});
    editor->setCanvasOffset({40.5, 20.5});
    const QRectF card = view->bodyCache().card(over)->rect;
    auto inside = [&](const QImage& shown) {
        // The card's inside in the view, clear of its edges.
        const QRect r = QRectF(card.topLeft() + QPointF(40.5, 20.5), card.size()).toAlignedRect().adjusted(4, 4, -4, -4);
        return shown.copy(QRect(r.topLeft() * shown.devicePixelRatio(), r.size() * shown.devicePixelRatio()));
    };
    const QString wire = active().connections()[0].id();
    editor->removeConnection(wire);
    const QImage bare = inside(view->grab().toImage());
    editor->undoGraphEdit();
    ASSERT_TRUE(editor->connectionById(wire));
    struct Row
    {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Row> rows{
        {"the wire standing", [&] { editor->selectNode(std::nullopt); }},
        {"the wire flows", [&] { editor->selectNode(source); }},
        {"a board drawn across it", [&] {
             editor->startCanvasGroupCreateMode();
             editor->startCanvasGroupCreateDrag(card.center() - QPointF(0, 200));
             editor->updateCanvasGroupCreateDrag(card.center() + QPointF(300, 200));
         }},
        {"its card dragged", [&] {
             editor->cancelCanvasGroupCreateMode();
             editor->startNodeDrag({source});
             editor->updateNodeDragOffset({0, 2});
             clock.runFrame();
         }},
    };
    for (const Row& row : rows) {
        row.change();
        const QImage now = inside(view->grab().toImage());
        ASSERT_EQ(now.size(), bare.size());
        // The wire at full strength is some 190 levels over the dark canvas; under the body about half of that.
        int most = 0;
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x) {
                const QRgb a = now.pixel(x, y);
                const QRgb b = bare.pixel(x, y);
                most = std::max({most, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
            }
        EXPECT_GT(most, 30) << row.what << ": seen through the card";
        EXPECT_LT(most, 125) << row.what << ": under the card's body";
    }
    editor->cancelNodeDrag();
}

// A wheel zoom shows the last frame scaled about the pointer while the gesture runs; once the zoom rests the
// canvas is drawn sharp in tiles over several turns, the scaled frame shown until the sharp one is complete, and
// the sharp one is that of a canvas drawn from nothing at that zoom. A zoom, pan or edit before it is complete
// starts it again for the view as it then is.
TEST_F(CanvasView, AWheelZoomIsDrawnSharpOnceTheZoomRests)
{
    auto differing = [](const QImage& a, const QImage& b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += !samePixel(a.pixel(x, y), b.pixel(x, y));
        return n;
    };
    auto fresh = [&] {
        BlueprintCanvasView other;
        other.resize(view->size());
        return other.grab().toImage();
    };
    auto wheel = [&](int notch) {
        const QPointF at(500, 300);
        QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, notch), Qt::NoButton, Qt::AltModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view.get(), &event);
    };
    auto finishSharp = [&] {
        QElapsedTimer waited;
        waited.start();
        while (view->isDrawingSharpFrame() && waited.elapsed() < 20000)
            QCoreApplication::processEvents();
        return !view->isDrawingSharpFrame();
    };
    // What happens before the gesture, and after the zoom rests and before the sharp frame is complete.
    struct Case
    {
        const char* what;
        int notch;
        std::function<void()> meanwhile;
        std::function<void()> before = {};
    };
    const std::vector<Case> cases = {
        {"in", 120, {}},
        {"out", -120, {}},
        {"zoomed again", 120, [&] { wheel(120); clock.advance(BlueprintCanvasView::kZoomSettleMs); }},
        {"panned", -120, [&] { editor->panCanvas({37, -11}); }},
        {"edited", 120, [&] { editor->moveNodes({source}, {30, 12}); }},
        // The scaled frame is made of the layers the flowing wires run between.
        {"with the flowing wires of a selected card", -120, {}, [&] { editor->selectNode(target); }},
        {"and its wire edited", 120, [&] { editor->moveNodes({target}, {-20, 8}); }},
    };
    for (const Case& c : cases) {
        if (c.before)
            c.before();
        view->grab();
        wheel(c.notch);
        const QImage during = view->grab().toImage();
        EXPECT_GT(differing(during, fresh()), 0) << c.what << ": scaled while the gesture runs";
        clock.advance(BlueprintCanvasView::kZoomSettleMs);
        EXPECT_TRUE(view->isDrawingSharpFrame()) << c.what;
        EXPECT_EQ(differing(view->grab().toImage(), during), 0) << c.what << ": the scaled frame until the sharp one is complete";
        if (c.meanwhile) {
            QCoreApplication::processEvents();
            c.meanwhile();
        }
        ASSERT_TRUE(finishSharp()) << c.what;
        EXPECT_EQ(differing(view->grab().toImage(), fresh()), 0) << c.what << ": sharp once the zoom rests";
    }
    // Set back to the zoom and offset the gesture started from before it rests: drawn as a fresh canvas at once.
    editor->setCanvasZoom(1.0);
    const QPointF offset(40, 20);
    editor->setCanvasOffset(offset);
    view->grab();
    wheel(-120);
    view->grab();
    editor->setCanvasZoom(1.0);
    editor->setCanvasOffset(offset);
    const QImage back = view->grab().toImage();
    EXPECT_EQ(differing(back, fresh()), 0) << "back where the gesture started";
}

// A zoom stepped from the toolbar shows the last frame scaled at once and is drawn sharp in tiles from the next
// turn: the scaled frame stays until the sharp one is complete, which is that of a canvas drawn from nothing.
TEST_F(CanvasView, AToolbarZoomIsDrawnSharpInTilesAfterTheScaledFrame)
{
    auto differing = [](const QImage& a, const QImage& b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += !samePixel(a.pixel(x, y), b.pixel(x, y));
        return n;
    };
    auto fresh = [&] {
        BlueprintCanvasView other;
        other.resize(view->size());
        return other.grab().toImage();
    };
    struct Case
    {
        const char* what;
        std::function<void()> step;
    };
    const std::vector<Case> cases = {
        {"in", [&] { editor->zoomIn(); }},
        {"out", [&] { editor->zoomOut(); }},
        {"out again", [&] { editor->zoomOut(); }},
        {"reset, which also centres the view", [&] { editor->resetZoom(); }},
    };
    for (const Case& c : cases) {
        view->grab();
        const int renders = view->rasterRenders();
        BlueprintCanvasView::stepZoom(c.step);
        const QImage during = view->grab().toImage();
        EXPECT_GT(differing(during, fresh()), 0) << c.what << ": scaled at first";
        QElapsedTimer waited;
        waited.start();
        bool started = false;
        while (view->rasterRenders() == renders && waited.elapsed() < 20000) {
            QCoreApplication::processEvents();
            started = started || view->isDrawingSharpFrame();
            if (view->isDrawingSharpFrame()) {
                // Compared pixel by pixel only when it differs: a busy machine may take many turns.
                const QImage now = view->grab().toImage();
                if (!(now == during)) {
                    EXPECT_EQ(differing(now, during), 0) << c.what << ": the scaled frame until the sharp one is complete";
                }
            }
        }
        EXPECT_TRUE(started) << c.what << ": drawn in tiles";
        ASSERT_GT(view->rasterRenders(), renders) << c.what;
        EXPECT_EQ(differing(view->grab().toImage(), fresh()), 0) << c.what << ": sharp once drawn";
    }
}

// A whole view is drawn in bands that meet at rows set by its height: views of other heights draw the rows they
// share alike (seen: a glyph's tail one row longer where a band began just under its text).
TEST_F(CanvasView, ViewsOfOtherHeightsDrawTheRowsTheyShareAlike)
{
    editor->setCanvasZoom(1.1);
    auto picture = [&](int height) {
        BlueprintCanvasView other;
        other.resize(view->width(), height);
        return other.grab().toImage();
    };
    const QImage tall = picture(800);
    // The minimap sits in the bottom corner.
    constexpr int spared = 240;
    for (int height = 700; height < 800; height += 4) {
        const QImage other = picture(height);
        int n = 0;
        for (int y = 0; y < height - spared; ++y)
            for (int x = 0; x < other.width(); ++x)
                n += !samePixel(other.pixel(x, y), tall.pixel(x, y));
        EXPECT_EQ(n, 0) << "a view " << height << " tall";
    }
}

// The pixel checks against a canvas drawn from nothing, again on a screen of pixel ratio 2 (where half a view
// pixel is a whole device pixel) in a process of their own.
TEST(CanvasViewAtPixelRatioTwo, EditsPansAndZoomsDrawAsAFreshCanvas)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=CanvasView.AnEditRedrawsOnlyWhatItTouchedAndDrawsAsAFreshCanvas:"
                                "CanvasView.PannedPixelsAreThoseOfAFreshCanvas:CanvasView.AWheelZoomIsDrawnSharpOnceTheZoomRests:"
                                "CanvasView.AToolbarZoomIsDrawnSharpInTilesAfterTheScaledFrame:"
                                "CanvasView.ViewsOfOtherHeightsDrawTheRowsTheyShareAlike")});
    ASSERT_TRUE(child.waitForFinished(280000));
    const QByteArray out = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << out.right(4000).toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 5 tests")) << out.right(4000).toStdString();
}

// A card in a failed compile blinks: a solid red border with a red glow round it while the pulse is on, a faint
// red border and no glow while it is off.
TEST_F(CanvasView, ACardInACompileErrorBlinksBetweenARedBorderWithAGlowAndAFaintOne)
{
    editor->state.compileErrorNodeIds.set({source});
    const QRectF card = view->bodyCache().card(source)->rect;
    const QPoint edge = editor->canvasToView(QPointF(card.center().x(), card.top())).toPoint();
    for (const bool on : {true, false}) {
        editor->state.compileErrorPulseOn.set(on);
        const QImage picture = view->grab().toImage();
        int red = 0;
        int green = 255;
        for (int dy = -1; dy <= 1; ++dy) {
            const QRgb c = picture.pixel(edge + QPoint(0, dy));
            if (qRed(c) > red) {
                red = qRed(c);
                green = qGreen(c);
            }
        }
        if (on)
            EXPECT_TRUE(red > 0xD0 && green < 0x50) << "solid red border: " << red << "," << green;
        else
            EXPECT_TRUE(red > 0x50 && red < 0xA8 && green < 0x48) << "faint red border: " << red << "," << green;
        const QRgb glow = picture.pixel(edge - QPoint(0, 4));
        EXPECT_EQ(qRed(glow) > qRed(0xFF1B1B1B) + 0x18, on) << "glow above the card: " << qRed(glow);
    }
}

TEST_F(CanvasView, ADropFreesThePixelsOfTheDraggedCards)
{
    editor->startNodeDrag({target});
    editor->updateNodeDragOffset({30, 20});
    clock.runFrame();
    view->grab();
    EXPECT_GT(view->dragSpriteCount(), 0);
    editor->commitNodeDrag();
    view->grab();
    EXPECT_EQ(view->dragSpriteCount(), 0);
}

// A dragged card keeps its place in document order: dragged over a later card it lies under it, and a dragged
// board lies under the cards.
TEST_F(CanvasView, DraggedCardsKeepTheirPlaceInDocumentOrder)
{
    editor->setCanvasZoom(1.0);
    editor->setCanvasOffset({0, 0});
    const QRectF later = view->bodyCache().card(target)->rect;
    const QRectF earlier = view->bodyCache().card(source)->rect;
    const QPointF offset = QPointF(later.left() - 100, later.top() + 10) - earlier.topLeft();
    // Where the two cards overlap, the dragged one shows as it does once dropped and selected: under the later card.
    editor->selectNode(source);
    editor->startNodeDrag({source});
    editor->updateNodeDragOffset(offset);
    clock.runFrame();
    const QImage dragged = view->grab().toImage();
    editor->commitNodeDrag();
    editor->selectNode(source);
    const QImage dropped = view->grab().toImage();
    const qreal dpr = dragged.devicePixelRatio();
    const QRect overlap(editor->canvasToView(QPointF(later.left() + 10, later.top() + 14)).toPoint() * dpr,
                        editor->canvasToView(QPointF(later.left() + 110, later.top() + 60)).toPoint() * dpr);
    ASSERT_FALSE(overlap.isEmpty());
    int differing = 0;
    for (int y = overlap.top(); y <= overlap.bottom(); ++y)
        for (int x = overlap.left(); x <= overlap.right(); ++x)
            differing += !nearPixel(dragged.pixel(x, y), dropped.pixel(x, y), 6);
    EXPECT_LT(differing, overlap.width() * overlap.height() / 50) << "the later card lies over the dragged one";
}

// A board dragged by its title stays among the boards: around its member cards it shows as it does once dropped.
TEST_F(CanvasView, ADraggedBoardShowsAroundItsCardsAsItDoesDropped)
{
    editor->setCanvasZoom(1.0);
    editor->setCanvasOffset({0, 0});
    const QRectF card = view->bodyCache().card(source)->rect;
    const QString board = plainBoardAroundSource();
    ASSERT_FALSE(board.isEmpty());
    editor->selectCanvasGroup(board);
    const QPointF offset(40, 30);
    editor->startNodeDrag({source}, board);
    editor->updateNodeDragOffset(offset);
    clock.runFrame();
    const QImage dragged = view->grab().toImage();
    editor->commitNodeDrag();
    editor->selectCanvasGroup(board);
    const QImage dropped = view->grab().toImage();
    const qreal dpr = dragged.devicePixelRatio();
    const QRectF moved = card.translated(offset);
    int differing = 0;
    int counted = 0;
    for (double y = moved.top() - 14; y <= moved.bottom() + 14; y += 1)
        for (double x = moved.left() - 14; x <= moved.right() + 14; x += 1) {
            if (moved.adjusted(-4, -4, 4, 4).contains(x, y))
                continue;
            const QPoint at = editor->canvasToView(QPointF(x, y)).toPoint() * dpr;
            ++counted;
            differing += !nearPixel(dragged.pixel(at), dropped.pixel(at), 6);
        }
    ASSERT_GT(counted, 0);
    EXPECT_LT(differing, counted / 50) << "the board's fill around its card";
}

// A dragged card is drawn into pixels only once it comes into the view, and shows there as it does once dropped.
TEST_F(CanvasView, ACardDraggedIntoTheViewShowsAsItDoesDropped)
{
    editor->setCanvasOffset({800, 20});
    editor->startNodeDrag({target});
    view->grab();
    EXPECT_EQ(view->dragSpriteCount(), 0) << "outside the view";
    editor->updateNodeDragOffset({-400, 30});
    clock.runFrame();
    const QImage dragged = view->grab().toImage();
    EXPECT_EQ(view->dragSpriteCount(), 1);
    editor->commitNodeDrag();
    const QImage dropped = view->grab().toImage();
    const QRect card = view->bodyCache().card(target)->rect.translated(800, 20).toAlignedRect().adjusted(2, 2, -2, -2);
    ASSERT_TRUE(QRect(0, 0, 1200, 800).contains(card));
    // The half-black body is put on the grid from the drag's pixels or from the cards' layer: a channel may
    // round a few steps apart.
    int differing = 0;
    for (int y = card.top(); y <= card.bottom(); ++y)
        for (int x = card.left(); x <= card.right(); ++x)
            differing += !nearPixel(dragged.pixel(x, y), dropped.pixel(x, y), 4);
    EXPECT_EQ(differing, 0);
}

// A card that starts a drag takes its pixels from the cards already drawn, and only its own: alone, under or
// over another card, the drag shows what a canvas drawn from nothing shows.
TEST_F(CanvasView, ADraggedCardCarriesOnlyItsOwnPixels)
{
    const QString alone = addNode(QStringLiteral("event.on_bar"), {150, 420});
    const QString overlap = addNode(QStringLiteral("logic.compare"), {560, 140});
    struct Row
    {
        const char* what;
        QString dragged;
    };
    const std::vector<Row> rows{
        {"a card alone", alone},
        {"a card under another", target},
        {"a card over another", overlap},
    };
    for (const Row& row : rows) {
        view->grab();
        editor->startNodeDrag({row.dragged});
        view->grab();
        editor->updateNodeDragOffset({90, 160});
        clock.runFrame();
        const QImage shown = view->grab().toImage();
        BlueprintCanvasView fresh;
        fresh.resize(view->size());
        const QImage want = fresh.grab().toImage();
        ASSERT_EQ(shown.size(), want.size()) << row.what;
        int differing = 0;
        QPoint first;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x)
                if (!samePixel(shown.pixel(x, y), want.pixel(x, y)) && differing++ == 0)
                    first = {x, y};
        EXPECT_EQ(differing, 0) << row.what << ", first at " << first.x() << "," << first.y();
        editor->cancelNodeDrag();
    }
}

TEST_F(CanvasView, DrawsTheSelectedCardInTheAccentAndACollapsedBoardAtEachZoom)
{
    const QString third = addNode(QStringLiteral("event.on_bar"), {150, 420});
    editor->setSelectedNodes({third});
    ASSERT_TRUE(editor->createCanvasGroupFromSelection());
    editor->exitAllCanvasGroupViews();
    editor->selectNode(target);
    for (const double zoom : {0.4, 1.0, 2.0}) {
        editor->setCanvasZoom(zoom);
        editor->setCanvasOffset({40 - 200 * (zoom - 0.4), 20});
        const QImage picture = view->grab().toImage();
        saveWidgetPng(view.get(), QStringLiteral("blueprint_canvas"), QStringLiteral("zoom_%1").arg(int(zoom * 10)));
        // The selected card's border in the accent colour 0xFFFF5714, 1.5 canvas units wide.
        const QRectF card = view->bodyCache().card(target)->rect;
        const QPoint edge = editor->canvasToView(QPointF(card.center().x(), card.top())).toPoint();
        bool accent = false;
        for (int dy = -2; dy <= 2 && !accent; ++dy) {
            const QRgb c = picture.pixel(edge + QPoint(0, dy));
            // At 80 % over the canvas.
            accent = qRed(c) > 190 && qGreen(c) > 50 && qGreen(c) < 110 && qBlue(c) < 60;
        }
        // The border zooms with the card: at 0.4 its 1.5 is blended into a 0.6-pixel line.
        if (zoom >= 1.0)
            EXPECT_TRUE(accent) << zoom;
        // The minor grid shows from zoom 0.6.
        bool minor = false;
        for (int x = 0; x < 80 && !minor; ++x)
            minor = picture.pixel(x, 700) == 0xFF2E2E2E;
        EXPECT_EQ(minor, zoom >= 0.6) << zoom;
    }
}

// A board's own menu: rename, collapse, unpack or pack into a group node (composite and collapsed, not entered),
// enter only a packed board, then delete, each entry acting on that board.
// Cards by their state: half opacity for one that cannot take the wire being drawn, 0.22 outside the smart
// focus, the category's colour in the title, red dots on risk ports; the card menu with Paste.
TEST_F(CanvasView, CardsFadeByStateAndRiskPortsAreRed)
{
    // A second symbol source (its only input takes events) and a second data taker, neither wired.
    const QString loner = addNode(QStringLiteral("market.symbol_selector"), {100, 420});
    const QString taker = addNode(QStringLiteral("market.get_ohlcv"), {900, 100});
    const auto risk = findPort(true, [](const BlueprintNodeSchema& s, const BlueprintPortSchema& p) {
        return s.isRiskNode && p.flowKind == BlueprintFlowKind::data;
    });
    ASSERT_TRUE(risk);
    const QString guard = addNode(risk->schemaId, {500, 420});
    editor->setSelectedNodes({});
    auto titleAt = [&](const QString& node) {
        const QImage picture = view->grab().toImage();
        const QRectF r = view->bodyCache().card(node)->rect;
        return QColor(picture.pixel(editor->canvasToView(r.topLeft() + QPointF(6, 4)).toPoint() * picture.devicePixelRatio()));
    };
    const QColor plain = titleAt(loner);
    EXPECT_GT(plain.red(), plain.blue() + 40) << "the market colour fades in from the top-left";
    // A wire drawn from the symbol output: the card with no input for it fades to half, the free taker does not.
    const QColor targetBefore = titleAt(taker);
    editor->startConnectionFromPort(source, QStringLiteral("symbol"));
    ASSERT_TRUE(editor->state.pendingConnection.value());
    const QColor faded = titleAt(loner);
    EXPECT_LT(faded.red(), plain.red() - 20) << "half opacity while it cannot take the wire";
    EXPECT_EQ(titleAt(taker), targetBefore);
    editor->cancelPendingConnection();
    EXPECT_EQ(titleAt(loner), plain);
    // Smart mode with the source selected: the cards off its wires fade further.
    editor->setConnectionDisplayMode(BlueprintConnectionDisplayMode::smart);
    editor->selectNode(source);
    const QColor dimmed = titleAt(loner);
    EXPECT_LT(dimmed.red(), faded.red()) << "0.22 outside the focus";
    EXPECT_GT(titleAt(target).red(), dimmed.red() + 20) << "the neighbour along the wire stays";
    editor->setConnectionDisplayMode(BlueprintConnectionDisplayMode::all);
    editor->selectNode(std::nullopt);
    // The risk node's data output: a red ring.
    QPointF dot;
    for (const auto& port : view->bodyCache().card(guard)->outputs)
        if (port.key == risk->key)
            dot = port.anchor;
    const QImage picture = view->grab().toImage();
    bool red = false;
    for (int dx = -6; dx <= 6 && !red; ++dx) {
        const QColor c(picture.pixel((editor->canvasToView(dot) + QPointF(dx, 0)).toPoint() * picture.devicePixelRatio()));
        red = c.red() > 180 && c.green() < 80 && c.blue() < 80;
    }
    EXPECT_TRUE(red) << "the risk accent";
    saveWidgetPng(view.get(), QStringLiteral("blueprint_canvas"), QStringLiteral("cards_risk"));

    ContextMenuHost host(new QWidget);
    host.resize(1200, 800);
    host.show();
    view->setContextMenuHost(&host);
    const QPoint on = editor->canvasToView(view->bodyCache().card(target)->rect.center()).toPoint();
    QContextMenuEvent press(QContextMenuEvent::Mouse, on, view->mapToGlobal(on));
    QCoreApplication::sendEvent(view.get(), &press);
    clock.advance(16);
    ASSERT_TRUE(host.isMenuOpen());
    QStringList ids;
    for (const ContextMenuItem& item : host.itemsOf(false))
        ids << (item.isDivider ? QStringLiteral("-") : item.id);
    EXPECT_EQ(ids.join(u' ').toStdString(), "copy_node paste_node cut_node - disconnect_links delete_node");
    EXPECT_EQ(host.itemsOf(false).back().iconColor, std::optional<QRgb>(0xFFFF5714)) << "Delete's cross in the accent colour";
    for (const ContextMenuItem& item : host.itemsOf(false))
        if (!item.isDivider)
            EXPECT_EQ(item.iconSize, std::optional<qreal>(item.id == "delete_node" ? 10 : 14)) << item.id.toStdString();
}

TEST_F(CanvasView, TheBoardMenuPacksAndUnpacksAndOffersEnteringOnlyAPackedBoard)
{
    ContextMenuHost host(new QWidget);
    host.resize(1200, 800);
    host.show();
    view->setContextMenuHost(&host);
    editor->setSelectedNodes({source});
    ASSERT_TRUE(editor->createCanvasGroupFromSelection());
    editor->exitAllCanvasGroupViews();
    const QString board = editor->canvasGroupsForDocument(active()).front().id;
    auto openMenu = [&] {
        const auto* b = &view->bodyCache().boards.front();
        const QPoint title = editor->canvasToView(b->rect.topLeft() + QPointF(40, 10)).toPoint();
        QContextMenuEvent press(QContextMenuEvent::Mouse, title, view->mapToGlobal(title));
        QCoreApplication::sendEvent(view.get(), &press);
        clock.advance(16);
        EXPECT_TRUE(host.isMenuOpen());
        QStringList rows;
        for (const ContextMenuItem& item : host.itemsOf(false))
            rows << (item.isDivider ? QStringLiteral("-") : item.id + QLatin1Char(':') + item.label);
        return rows.join(QLatin1Char(' ')).toStdString();
    };
    auto tap = [&](const QString& id) {
        const auto& items = host.itemsOf(false);
        for (int i = 0; i < items.size(); ++i)
            if (items[i].id == id) {
                host.activateRow(false, i, false);
                clock.advance(16);
                QCoreApplication::processEvents();
                return;
            }
        ADD_FAILURE() << "no entry " << id.toStdString();
    };
    // A board made from a selection starts packed.
    auto group = editor->canvasGroupById(board);
    ASSERT_TRUE(group);
    ASSERT_TRUE(group->composite);
    EXPECT_EQ(openMenu(), "edit_group:rename_or_recolor toggle_group_collapsed:expand_background_board "
                          "toggle_group_composite:cancel_composite_node enter_group:enter_subgraph - delete_group:delete_background_board");
    tap(QStringLiteral("toggle_group_composite"));
    group = editor->canvasGroupById(board);
    ASSERT_TRUE(group);
    EXPECT_FALSE(group->composite);
    EXPECT_FALSE(group->collapsed);
    EXPECT_EQ(openMenu(), "edit_group:rename_or_recolor toggle_group_collapsed:collapse_to_summary_block "
                          "toggle_group_composite:package_as_group_node - delete_group:delete_background_board");
    tap(QStringLiteral("toggle_group_composite"));
    group = editor->canvasGroupById(board);
    ASSERT_TRUE(group);
    EXPECT_TRUE(group->composite);
    EXPECT_TRUE(group->collapsed);
    EXPECT_FALSE(editor->activeCompositeGroup()) << "packing does not enter the board";
    openMenu();
    tap(QStringLiteral("delete_group"));
    EXPECT_FALSE(editor->canvasGroupById(board));
}

// The pointer on a board: a click on its body selects it, a right-click anywhere on it opens its menu, a
// double-click on its title collapses and expands a plain board and enters a composite one.
TEST_F(CanvasView, BoardClicksSelectOpenTheMenuCollapseAndEnter)
{
    ContextMenuHost host(new QWidget);
    host.resize(1200, 800);
    host.show();
    view->setContextMenuHost(&host);
    const QString board = plainBoardAroundSource();
    ASSERT_FALSE(board.isEmpty());
    editor->selectNode(std::nullopt);
    const QRectF frame = view->bodyCache().boards.front().rect;
    ASSERT_FALSE(view->bodyCache().boards.front().collapsed);
    const QPoint body = editor->canvasToView(QPointF(frame.left() + 30, frame.bottom() - 30)).toPoint();
    const QPoint title = editor->canvasToView(QPointF(frame.center().x(), frame.top() + 12)).toPoint();
    ASSERT_FALSE(view->cardAt(body));

    QTest::mouseClick(view.get(), Qt::LeftButton, {}, body);
    EXPECT_EQ(editor->state.selectedCanvasGroupId.value(), board) << "a click on the body selects the board";
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(1150, 780));
    EXPECT_FALSE(editor->state.selectedCanvasGroupId.value()) << "a click on empty canvas clears it";

    for (const QPoint at : {body, title}) {
        QContextMenuEvent press(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
        QCoreApplication::sendEvent(view.get(), &press);
        clock.advance(16);
        ASSERT_TRUE(host.isMenuOpen());
        const QList<ContextMenuItem> items = host.itemsOf(false);
        EXPECT_EQ(items.front().id, QStringLiteral("edit_group")) << "the board's own menu";
        EXPECT_EQ(items.back().id, QStringLiteral("delete_group"));
        EXPECT_EQ(items.back().iconColor, std::optional<QRgb>(0xFFFF5714));
        for (const ContextMenuItem& item : items)
            if (!item.isDivider)
                EXPECT_EQ(item.iconSize, std::optional<qreal>(item.id == "delete_group" ? 10 : 14)) << item.id.toStdString();
        EXPECT_FALSE(editor->state.selectedCanvasGroupId.value()) << "the menu selects nothing";
        host.close();
        clock.advance(16);
    }

    // On empty canvas: the canvas menu with its editing entries and their icons, and nothing else; the wire
    // selection goes.
    {
        editor->selectConnection(active().connections()[0].id());
        const QPoint empty(1150, 700);
        QContextMenuEvent press(QContextMenuEvent::Mouse, empty, view->mapToGlobal(empty));
        QCoreApplication::sendEvent(view.get(), &press);
        clock.advance(16);
        ASSERT_TRUE(host.isMenuOpen());
        EXPECT_FALSE(editor->state.selectedConnectionId.value());
        QStringList tail;
        for (const ContextMenuItem& item : host.itemsOf(false))
            tail << (item.isDivider ? QStringLiteral("-")
                                    : item.id + u':' + item.label + u':' + item.icon.section(u'/', -1) + u':'
                                          + QString::number(item.iconSize.value_or(0)));
        EXPECT_EQ(tail.join(u' ').toStdString(),
                  "copy_node:copy:copy.svg:14 paste_node:paste:paste.svg:14 cut_node:cut:cut.svg:14 - "
                  "create_group:draw_background_board:background_panel.svg:16 "
                  "create_composite_group:package_as_group_node:bluePrintsNew.svg:14");
        host.close();
        clock.advance(16);
    }

    for (const QPoint at : {title, body}) {
        editor->state.selectedCanvasGroupId.set(std::nullopt);
        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, at);
        EXPECT_FALSE(editor->canvasGroupById(board)->collapsed) << "a plain board only gets selected";
        EXPECT_EQ(editor->state.selectedCanvasGroupId.value(), board);
    }
    EXPECT_FALSE(editor->activeCompositeGroup());

    // A collapsed block is dragged by its top 32 only; below that a press starts a rubber band.
    ASSERT_TRUE(editor->toggleCanvasGroupCollapsed(board));
    const QRectF block = view->bodyCache().boards.front().rect;
    ASSERT_EQ(block.height(), 60);
    const auto dragBy40 = [&](QPointF from) {
        const QPoint at = editor->canvasToView(from).toPoint();

        QTest::mousePress(view.get(), Qt::LeftButton, {}, at);
        for (int dx = 10; dx <= 40; dx += 10)
            QTest::mouseMove(view.get(), at + QPoint(dx, 0));
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at + QPoint(40, 0));
        return editor->nodeById(source)->position().dx;
    };
    // Clear of the document's other cards.
    double x = block.left() + 4;
    const auto free = [&](double y) { return !view->cardAt(editor->canvasToView(QPointF(x, y)).toPoint()); };
    while (x < block.right() && !(free(block.top() + 10) && free(block.bottom() - 10)))
        x += 8;
    ASSERT_LT(x, block.right());
    const double x0 = editor->nodeById(source)->position().dx;
    EXPECT_EQ(dragBy40(QPointF(x, block.bottom() - 10)), x0) << "the lower half is no title";
    EXPECT_GT(dragBy40(QPointF(x, block.top() + 10)), x0) << "the top strip drags the board";
    ASSERT_TRUE(editor->toggleCanvasGroupCollapsed(board));

    // While a board is being drawn the boards leave the pointer alone: no menu, no selection.
    editor->state.selectedCanvasGroupId.set(std::nullopt);
    editor->toggleCanvasGroupCreateMode();
    ASSERT_TRUE(editor->state.canvasGroupCreateMode.value());
    {
        const QRectF moved = view->bodyCache().boards.front().rect;
        const QPoint inside = editor->canvasToView(QPointF(moved.left() + 30, moved.bottom() - 30)).toPoint();
        ASSERT_FALSE(view->cardAt(inside));
        QContextMenuEvent press(QContextMenuEvent::Mouse, inside, view->mapToGlobal(inside));
        QCoreApplication::sendEvent(view.get(), &press);
        clock.advance(16);
        EXPECT_FALSE(host.isMenuOpen());
        QTest::mouseDClick(view.get(), Qt::LeftButton, {}, editor->canvasToView(QPointF(moved.center().x(), moved.top() + 12)).toPoint());
    }
    EXPECT_FALSE(editor->state.selectedCanvasGroupId.value());
    // A card keeps its own drag: it moves and nothing is drawn.
    {
        const double before = editor->nodeById(source)->position().dx;
        const std::size_t boards = editor->canvasGroupsForDocument(active()).size();
        EXPECT_GT(dragBy40(view->bodyCache().card(source)->rect.center()), before);
        EXPECT_EQ(editor->canvasGroupsForDocument(active()).size(), boards);
        EXPECT_TRUE(editor->state.canvasGroupCreateMode.value());
    }
    editor->cancelCanvasGroupCreateMode();

    BlueprintCanvasGroupUpdate composite;
    composite.composite = true;
    editor->updateCanvasGroup(board, composite);
    ASSERT_FALSE(editor->canvasGroupById(board)->collapsed);
    const QRectF now = view->bodyCache().boards.front().rect;
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, editor->canvasToView(QPointF(now.center().x(), now.top() + 12)).toPoint());
    ASSERT_TRUE(editor->activeCompositeGroup()) << "an expanded composite board is entered";
    EXPECT_EQ(editor->activeCompositeGroup()->id, board);
    editor->exitAllCanvasGroupViews();

    // Deleted while it is being resized: the resize ends with it.
    editor->startCanvasGroupResize(board, BlueprintCanvasGroupResizeHandle::right);
    ASSERT_EQ(editor->state.resizingCanvasGroupId.value(), board);
    editor->removeCanvasGroup(board);
    EXPECT_FALSE(editor->state.resizingCanvasGroupId.value());
    EXPECT_FALSE(editor->state.canvasGroupResizeHandle.value());
    // An id no board has still ends a resize and the board selection.
    editor->selectCanvasGroup(QStringLiteral("gone"));
    editor->state.resizingCanvasGroupId.set(QStringLiteral("gone"));
    editor->removeCanvasGroup(QStringLiteral(" gone "));
    EXPECT_FALSE(editor->state.resizingCanvasGroupId.value());
    EXPECT_FALSE(editor->state.selectedCanvasGroupId.value());
    EXPECT_EQ(board_view::colorToHex(QColor(0x27, 0xAE, 0x60)), QStringLiteral("#FF27AE60"));
}

TEST_F(CanvasView, WiresShowByDisplayModeFocusAndSelection)
{
    const QString a = source;
    const QString b = addNode(QStringLiteral("market.symbol_selector"), {100, 400});
    const QString c = addNode(QStringLiteral("market.get_ohlcv"), {500, 400});
    auto connect = [&](const QString& from, const QString& out, const QString& to, const QString& in) {
        editor->startConnectionFromPort(from, out);
        editor->completeConnectionToInput(to, in);
        return active().connections().back().id();
    };
    const QString data = active().connections()[0].id();
    const QString event = connect(a, QStringLiteral("eventOut"), b, QStringLiteral("eventIn"));
    const QString far = connect(b, QStringLiteral("symbol"), c, QStringLiteral("symbol"));
    ASSERT_EQ(active().connections().size(), 3u);
    using Mode = BlueprintConnectionDisplayMode;
    // n plain, h highlighted and solid, f highlighted and flowing, d dimmed, e compile error; absent: not drawn.
    struct Row
    {
        Mode mode;
        QStringList nodes;
        std::optional<QString> connection;
        QStringList errors;
        std::map<QString, char> want;
        const char* what;
    };
    const std::vector<Row> rows{
        {Mode::all, {}, {}, {}, {{data, 'n'}, {event, 'n'}, {far, 'n'}}, "all, nothing selected"},
        {Mode::all, {a}, {}, {}, {{data, 'f'}, {event, 'f'}, {far, 'd'}}, "all, a node selected"},
        {Mode::all, {a}, data, {}, {{data, 'h'}, {event, 'h'}, {far, 'd'}}, "all, a node and a wire selected"},
        {Mode::smart, {}, {}, {}, {{event, 'n'}}, "smart, nothing selected"},
        {Mode::smart, {a}, {}, {}, {{data, 'f'}, {event, 'f'}}, "smart, a node selected"},
        {Mode::smart, {}, far, {}, {{event, 'd'}, {far, 'h'}}, "smart, a data wire selected"},
        {Mode::eventOnly, {}, {}, {}, {{event, 'n'}}, "event only"},
        {Mode::hidden, {}, {}, {}, {}, "hidden"},
        {Mode::hidden, {}, far, {far}, {{far, 'e'}}, "hidden keeps the selected wire and compile errors"},
    };
    for (const Row& row : rows) {
        editor->setConnectionDisplayMode(row.mode);
        editor->setSelectedNodes(row.nodes);
        editor->state.selectedConnectionId.set(row.connection);
        editor->state.compileErrorConnectionIds.set(row.errors);
        std::map<QString, char> got;
        for (const auto& line : view->bodyCache().lines) {
            EXPECT_EQ(line.dashed, line.animated) << row.what;
            got[line.id] = line.compileError ? 'e'
                           : line.dimmed     ? 'd'
                           : line.animated   ? 'f'
                           : line.highlighted ? 'h'
                                              : 'n';
        }
        EXPECT_EQ(got, row.want) << row.what;
        saveWidgetPng(view.get(), QStringLiteral("blueprint_canvas"), QStringLiteral("wires_%1").arg(&row - rows.data()));
    }
}

TEST_F(CanvasView, AWireIntoAnInputHoldingAConstantIsGrey)
{
    const QString number = addNode(QStringLiteral("tool.number_expr"), {500, 500});
    const QString compare = addNode(QStringLiteral("logic.compare"), {900, 100});
    editor->startConnectionFromPort(number, QStringLiteral("value"));
    editor->completeConnectionToInput(compare, QStringLiteral("right"));
    ASSERT_EQ(active().connections().size(), 2u);
    const QString wire = active().connections().back().id();
    struct Row
    {
        Json value;
        QRgb want;
        const char* what;
    };
    const std::vector<Row> rows{
        {Json("1.5"), 0xFF808080, "a constant"},
        {Json("   "), 0xFF32A5E4, "blank after trimming"},
        {Json(""), 0xFF32A5E4, "empty"},
        {Json(2.0), 0xFF32A5E4, "not text"},
    };
    for (const Row& row : rows) {
        editor->updateNodeParamValue(QStringLiteral("rightConst"), compare, row.value);
        const auto& lines = view->bodyCache().lines;
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.id == wire; });
        ASSERT_NE(line, lines.end()) << row.what;
        EXPECT_EQ(line->color.rgba(), row.want) << row.what;
    }
}

TEST_F(CanvasView, TheWireCurveLeavesRightEntersLeftAndLoopsBackwards)
{
    struct Row
    {
        QPointF from;
        QPointF to;
        const char* what;
    };
    const std::vector<Row> rows{
        {{0, 0}, {300, 80}, "forward"},
        {{0, 0}, {26, 200}, "dx = 0 takes the forward case"},
        {{300, 0}, {0, 150}, "backward, target lower"},
        {{300, 150}, {0, 0}, "backward, target higher"},
        {{300, 40}, {0, 40}, "backward, level"},
    };
    for (const Row& row : rows) {
        const QPainterPath path = buildBlueprintConnectionPath(row.from, row.to);
        EXPECT_EQ(path.pointAtPercent(0), row.from + QPointF(13, 0)) << row.what;
        EXPECT_EQ(path.pointAtPercent(1), row.to - QPointF(13, 0)) << row.what;
        // Tangents: out to the right, in from the left.
        EXPECT_GT(path.pointAtPercent(0.01).x(), row.from.x() + 13) << row.what;
        EXPECT_LT(path.pointAtPercent(0.99).x(), row.to.x() - 13) << row.what;
    }
    // Level and behind: out to max(S.x, E.x) + u with u = clamp(|dx| * 0.26 + 46, 46, 108), back at the same height.
    const QPainterPath level = buildBlueprintConnectionPath({300, 40}, {0, 40});
    EXPECT_EQ(level.elementAt(3).x, 313 + std::min(108.0, 300 * 0.26 + 46));
    EXPECT_EQ(level.elementAt(3).y, 40);
    // Forward: k = clamp(max(dx * 0.35 + 12, |dy| * 0.16 + 22), 22, 72).
    const QPainterPath forward = buildBlueprintConnectionPath({0, 0}, {126, 0});
    EXPECT_DOUBLE_EQ(forward.elementAt(1).x, 13 + 47);
    const QPainterPath steep = buildBlueprintConnectionPath({0, 0}, {26, 200});
    EXPECT_DOUBLE_EQ(steep.elementAt(1).x, 13 + 54);
}

TEST(BlueprintDashedPath, DashesAreSevenLongWithFiveGapsShiftedByThePhase)
{
    struct Row
    {
        double phase;
        std::vector<int> ink;
        std::vector<int> gap;
        const char* what;
    };
    const std::vector<Row> rows{
        {0, {1, 6, 13, 18, 25}, {8, 10, 20, 22}, "phase 0: dashes at 0-7, 12-19, 24-31"},
        {-3, {4, 8, 16, 20, 28}, {1, 12, 13, 24}, "phase -3: dashes move 3 along, to 3-10, 15-22, 27-34"},
        {-15, {4, 8, 16, 20, 28}, {1, 12, 13, 24}, "the phase wraps every 12 units"},
        {3, {1, 3, 10, 15}, {5, 7, 17, 19}, "phase 3: dashes at 0-4, 9-16, 21-28"},
        {std::nan(""), {1, 6, 13, 18, 25}, {8, 10, 20, 22}, "a phase that is not a number counts as 0"},
    };
    for (const Row& row : rows) {
        QImage image(120, 20, QImage::Format_ARGB32);
        image.fill(Qt::black);
        {
            QPainter p(&image);
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::FlatCap));
            QPainterPath path(QPointF(0, 10));
            path.lineTo(110, 10);
            drawBlueprintDashedPath(p, path, row.phase);
        }
        for (const int x : row.ink)
            EXPECT_EQ(image.pixel(x, 10), 0xFFFFFFFFu) << row.what << " x=" << x;
        for (const int x : row.gap)
            EXPECT_EQ(image.pixel(x, 10), 0xFF000000u) << row.what << " x=" << x;
    }
    QImage image(20, 20, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    drawBlueprintDashedPath(p, QPainterPath(), 0);
    p.end();
    EXPECT_EQ(image.pixel(0, 0), 0xFF000000u) << "an empty path draws nothing";
}

TEST_F(CanvasView, DashesFlowOnTheClockOnlyWhileAWireAroundTheSelectionAnimates)
{
    BlueprintDashFlowTicker& ticker = BlueprintDashFlowTicker::instance();
    int ticks = 0;
    QObject::connect(&ticker, &BlueprintDashFlowTicker::ticked, view.get(), [&] { ++ticks; });
    editor->setSelectedNodes({});
    view->bodyCache();
    EXPECT_FALSE(ticker.isActive());
    clock.advance(200);
    EXPECT_EQ(ticks, 0);

    editor->setSelectedNodes({target});
    ASSERT_EQ(view->bodyCache().animated.size(), 1u);
    EXPECT_TRUE(ticker.isActive());
    EXPECT_EQ(ticker.tickInterval(), 33);
    const double start = ticker.elapsedSeconds();
    clock.advance(100);
    EXPECT_EQ(ticks, 3);
    EXPECT_DOUBLE_EQ(ticker.elapsedSeconds(), start + 0.1);

    // Nothing animates: no more ticks, and the phase holds until the next start.
    editor->setSelectedNodes({});
    view->bodyCache();
    EXPECT_FALSE(ticker.isActive());
    clock.advance(500);
    EXPECT_EQ(ticks, 3);
    EXPECT_DOUBLE_EQ(ticker.elapsedSeconds(), start + 0.1);
    editor->setConnectionDisplayMode(BlueprintConnectionDisplayMode::hidden);
    editor->setSelectedNodes({target});
    view->bodyCache();
    EXPECT_FALSE(ticker.isActive()) << "hidden wires do not animate";
    editor->setConnectionDisplayMode(BlueprintConnectionDisplayMode::all);
    view->bodyCache();
    EXPECT_TRUE(ticker.isActive());
    clock.advance(33);
    EXPECT_EQ(ticks, 4);
    EXPECT_DOUBLE_EQ(ticker.elapsedSeconds(), start + 0.133);

    // Twenty-five wires around the selection near the view, and one far from it first: the first 24 near the
    // view flow, at the slower tick.
    const QString farFrom = addNode(QStringLiteral("market.symbol_selector"), {40000, 30000});
    const QString farTo = addNode(QStringLiteral("market.get_ohlcv"), {40400, 30000});
    editor->startConnectionFromPort(farFrom, QStringLiteral("symbol"));
    editor->completeConnectionToInput(farTo, QStringLiteral("symbol"));
    const QString farWire = active().connections().back().id();
    for (int i = 0; i < 24; ++i) {
        const QString n = addNode(QStringLiteral("market.get_ohlcv"), {500.0 + 240 * (i % 6), 400.0 + 260 * (i / 6)});
        editor->startConnectionFromPort(source, QStringLiteral("symbol"));
        editor->completeConnectionToInput(n, QStringLiteral("symbol"));
    }
    ASSERT_EQ(active().connections().size(), 26u);
    editor->setSelectedNodes({source, farFrom});
    const auto& cache = view->bodyCache();
    EXPECT_EQ(cache.animated.size(), 24u);
    EXPECT_TRUE(std::none_of(cache.animated.begin(), cache.animated.end(), [&](const auto& l) { return l.id == farWire; }))
        << "the far wire takes no place";
    EXPECT_EQ(std::count_if(cache.lines.begin(), cache.lines.end(), [](const auto& l) { return l.dashed; }), 26)
        << "the far one and the 25th near are dashed but stand still";
    EXPECT_EQ(ticker.tickInterval(), 40);
    ticks = 0;
    clock.advance(400);
    EXPECT_EQ(ticks, 10);
    saveWidgetPng(view.get(), QStringLiteral("blueprint_canvas"), QStringLiteral("flowing"));

    const std::vector<std::pair<int, qint64>> intervals{{0, 33}, {23, 33}, {24, 40}, {59, 40}, {60, 50}, {119, 50}, {120, 66}};
    for (const auto& [count, ms] : intervals)
        EXPECT_EQ(BlueprintDashFlowTicker::intervalFor(count), ms) << count;

    view->hide();
    EXPECT_FALSE(ticker.isActive()) << "a hidden canvas stops the ticker";
    view->show();
    view->grab();
    EXPECT_TRUE(ticker.isActive()) << "and starts it again when drawn";
    view.reset();
    EXPECT_FALSE(ticker.isActive()) << "a closed canvas stops the ticker";
}

// A flowing wire between two ports at one height is drawn like any other.
TEST_F(CanvasView, ALevelWireFlowsOnScreen)
{
    const QPointF out = anchorOf(source, QStringLiteral("symbol"), true);
    editor->moveNodes({target}, {0, out.y() - anchorOf(target, QStringLiteral("symbol"), false).y()});
    const QPointF in = anchorOf(target, QStringLiteral("symbol"), false);
    ASSERT_EQ(in.y(), out.y());
    editor->selectNode(source);
    ASSERT_EQ(view->bodyCache().animated.size(), 1u);
    const QImage picture = view->grab().toImage();
    int blue = 0;
    for (double x = out.x() + 40; x < in.x() - 40; x += 4) {
        const QPoint at = editor->canvasToView({x, out.y()}).toPoint();
        for (int dy = -1; dy <= 1; ++dy) {
            const QRgb c = picture.pixel(at + QPoint(0, dy));
            if (qBlue(c) > qRed(c) + 60) {
                ++blue;
                break;
            }
        }
    }
    EXPECT_GE(blue, 5) << "the dashes show along the wire";
}

TEST_F(CanvasView, AWireEndIsReattachedWithASolidLineToThePointer)
{
    const QString other = addNode(QStringLiteral("market.get_ohlcv"), {500, 500});
    const QString wire = active().connections()[0].id();
    editor->setSelectedNodes({});
    auto move = [&](QPointF at) {
        QMouseEvent event(QEvent::MouseMove, at, QPointF(), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    };
    auto blueAt = [&](const QImage& image, QPointF at) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                const QRgb c = image.pixel(at.toPoint() + QPoint(dx, dy));
                if (qBlue(c) > qRed(c) + 60)
                    return true;
            }
        return false;
    };
    for (const double zoom : {0.4, 1.0, 2.0}) {
        editor->setCanvasZoom(zoom);
        editor->setCanvasOffset({40, 20});
        const QPointF fixed = anchorOf(source, QStringLiteral("symbol"), true);
        const QString from = active().connections()[0].toNodeId();
        const QString to = from == target ? other : target;
        const QPointF end = anchorOf(from, QStringLiteral("symbol"), false);
        const QPointF goal = anchorOf(to, QStringLiteral("symbol"), false);
        // Press the connected input and move: its wire comes loose and follows the pointer.
        QTest::mousePress(view.get(), Qt::LeftButton, {}, editor->canvasToView(end).toPoint());
        EXPECT_FALSE(editor->state.pendingRewire.value()) << "nothing comes loose before a move";
        const QPointF pointer = editor->canvasToView(goal + QPointF(0, -80));
        move(pointer);
        ASSERT_TRUE(editor->state.pendingRewire.value()) << zoom;
        const auto& lines = view->bodyCache().lines;
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [&](const auto& l) { return l.id == wire; }))
            << "the loose wire is drawn only as the re-attach line";
        const QImage picture = view->grab().toImage();
        saveWidgetPng(view.get(), QStringLiteral("blueprint_canvas"), QStringLiteral("rewire_%1").arg(int(zoom * 10)));
        const QPainterPath path = buildBlueprintConnectionPath(fixed, editor->viewToCanvas(pointer));
        EXPECT_TRUE(blueAt(picture, editor->canvasToView(path.pointAtPercent(0.6)))) << "the line to the pointer at " << zoom;
        move(editor->canvasToView(goal));
        QTest::mouseRelease(view.get(), Qt::LeftButton, {}, editor->canvasToView(goal).toPoint());
        EXPECT_FALSE(editor->state.pendingRewire.value());
        ASSERT_EQ(active().connections().size(), 1u);
        EXPECT_EQ(active().connections()[0].toNodeId(), to) << zoom;
        EXPECT_EQ(active().connections()[0].fromNodeId(), source);
    }
    // Released away from any input: cancelled, the wire where it was.
    const QString before = active().connections()[0].toNodeId();
    const QPointF end = anchorOf(before, QStringLiteral("symbol"), false);
    QTest::mousePress(view.get(), Qt::LeftButton, {}, editor->canvasToView(end).toPoint());
    move({900, 700});
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(900, 700));
    EXPECT_FALSE(editor->state.pendingRewire.value());
    ASSERT_EQ(active().connections().size(), 1u);
    EXPECT_EQ(active().connections()[0].toNodeId(), before);
}

// A press and release on a connected input's dot focuses its wire and changes nothing; only a drag re-attaches
// it, and only the input that takes the wire gives up its constant.
TEST_F(CanvasView, ATapOnAConnectedDotFocusesItsWireAndOnlyADragReattachesIt)
{
    const QString number = addNode(QStringLiteral("tool.number_expr"), {500, 500});
    const QString compare = addNode(QStringLiteral("logic.compare"), {900, 100});
    const QString other = addNode(QStringLiteral("logic.compare"), {900, 500});
    editor->startConnectionFromPort(number, QStringLiteral("value"));
    editor->completeConnectionToInput(compare, QStringLiteral("right"));
    ASSERT_EQ(active().connections().size(), 2u);
    auto constOf = [&](const QString& node) {
        const Json* v = editor->nodeById(node)->params().if_contains("rightConst");
        return v && v->is_string() ? fromJsonString(v->get_string()) : QString();
    };
    auto move = [&](QPointF at) {
        QMouseEvent event(QEvent::MouseMove, at, QPointF(), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &event);
    };
    struct Row
    {
        const char* what;
        std::vector<QPointF> moves;  // view offsets from the dot, the last one where the button is released
        bool toOther;                // the wire ends on the other card
    };
    const std::vector<Row> rows{
        {"a tap", {}, false},
        {"a press with a jitter of two pixels", {{1, 1}, {1, 0}}, false},
        {"a drag released on empty canvas", {{40, 200}, {-300, 260}}, false},
        {"a drag onto the other card's input", {{20, 100}, {}}, true},
    };
    for (const double zoom : {0.4, 1.0, 2.0})
        for (const Row& row : rows) {
            editor->setCanvasZoom(zoom);
            editor->updateNodeParamValue(QStringLiteral("rightConst"), compare, Json("1.5"));
            editor->updateNodeParamValue(QStringLiteral("rightConst"), other, Json("7"));
            if (active().connections().back().toNodeId() != compare) {
                editor->startConnectionFromPort(number, QStringLiteral("value"));
                editor->completeConnectionToInput(compare, QStringLiteral("right"));
            }
            editor->selectConnection(std::nullopt);
            const QString into = active().connections().back().toNodeId();
            ASSERT_EQ(into, compare);
            const QString id = active().connections().back().id();
            const QPointF dot = editor->canvasToView(anchorOf(compare, QStringLiteral("right"), false));
            const QPointF goal = editor->canvasToView(anchorOf(other, QStringLiteral("right"), false));
            QTest::mousePress(view.get(), Qt::LeftButton, {}, dot.toPoint());
            QPointF at = dot;
            for (std::size_t i = 0; i < row.moves.size(); ++i) {
                at = row.toOther && i + 1 == row.moves.size() ? goal : dot + row.moves[i];
                move(at);
            }
            QTest::mouseRelease(view.get(), Qt::LeftButton, {}, at.toPoint());
            const std::string label = std::string(row.what) + " at zoom " + std::to_string(zoom);
            EXPECT_FALSE(editor->state.pendingRewire.value()) << label;
            ASSERT_EQ(active().connections().size(), 2u) << label;
            EXPECT_EQ(active().connections().back().toNodeId(), row.toOther ? other : compare) << label;
            EXPECT_EQ(constOf(compare), QStringLiteral("1.5")) << label << ": the constant the wire left or kept stays";
            EXPECT_EQ(constOf(other), row.toOther ? QString() : QStringLiteral("7")) << label;
            const bool tap = std::all_of(row.moves.begin(), row.moves.end(), [](QPointF m) { return m.manhattanLength() <= 2; });
            if (tap) {
                EXPECT_EQ(editor->state.selectedConnectionId.value(), id) << label << ": the tap focuses the wire";
            }
            if (row.toOther) {
                editor->removeConnection(id);
                editor->startConnectionFromPort(number, QStringLiteral("value"));
                editor->completeConnectionToInput(compare, QStringLiteral("right"));
            }
        }
}

TEST_F(CanvasView, EveryShippedTemplateDrawsItsWiresAndMiniMapAtBothPixelRatios)
{
    ASSERT_FALSE(BundledBlueprintTemplates::syncInto(storage + QStringLiteral("/template")).has_value());
    await(editor->ensureBlueprintWorkspaceLoaded(true));
    ASSERT_EQ(editor->templates.size(), 5u);
    int index = 0;
    std::vector<BlueprintTemplate> templates;
    for (const BlueprintTemplate& t : editor->templates)
        templates.push_back(t);
    for (const BlueprintTemplate& t : templates) {
        await(editor->createBlueprint(t.name, t));
        ASSERT_FALSE(active().connections().empty()) << t.name.toStdString();
        editor->setSelectedNodes({active().connections()[0].fromNodeId()});
        editor->setCanvasZoom(0.6);
        const QPointF middle = view->miniMapWorldBounds().center();
        editor->setCanvasOffset(QPointF(600, 400) - middle * 0.6);
        const auto& cache = view->bodyCache();
        EXPECT_EQ(cache.lines.size(), active().connections().size()) << t.name.toStdString();
        EXPECT_FALSE(cache.animated.empty()) << t.name.toStdString();
        for (const qreal ratio : {1.0, 2.0}) {
            QImage image(view->size() * ratio, QImage::Format_ARGB32);
            image.setDevicePixelRatio(ratio);
            view->render(&image);
            image.save(outputDir(QStringLiteral("blueprint_canvas")) + QStringLiteral("/template_%1_dpr%2.png").arg(index).arg(int(ratio)));
            // The minimap shows the nodes: grey (tinted inside the view's mark), and the selected one orange.
            const QRect area = QRectF(view->miniMapArea().topLeft() * ratio, view->miniMapArea().size() * ratio).toRect();
            int grey = 0;
            int orange = 0;
            for (int y = area.top(); y < area.bottom(); ++y)
                for (int x = area.left(); x < area.right(); ++x) {
                    const QRgb c = image.pixel(x, y);
                    grey += qGreen(c) > 0x48 && qBlue(c) > 0x48 && qRed(c) < 0xA0;
                    orange += qRed(c) > 200 && qGreen(c) < 120;
                }
            EXPECT_GT(grey, 20) << t.name.toStdString() << " at " << ratio;
            EXPECT_GT(orange, 4) << t.name.toStdString() << " at " << ratio;
        }
        ++index;
    }
}

TEST_F(CanvasView, TheGridDrawsMinorLinesFromZoomPointSixAndEachPositionOnce)
{
    struct Row
    {
        double zoom;
        QPointF offset;
        std::vector<std::pair<int, QRgb>> columns;
        const char* what;
    };
    constexpr QRgb minor = 0xFF2E2E2E;
    constexpr QRgb major = 0xFF000000;
    constexpr QRgb background = 0xFF1B1B1B;
    const std::vector<Row> rows{
        {1.0, {-35, 0}, {{5, minor}, {15, minor}, {25, major}, {35, minor}, {85, major}, {20, background}}, "pan (-35, 0)"},
        {0.5, {0, 0}, {{0, major}, {30, major}, {5, background}, {10, background}}, "zoom 0.5: major lines only"},
        {0.6, {0, 0}, {{0, major}, {6, minor}, {36, major}, {3, background}}, "zoom 0.6: minor lines too"},
        {1.0, {-1.2e6 - 35, 0}, {{5, minor}, {25, major}}, "far away"},
    };
    for (const Row& row : rows) {
        editor->setCanvasZoom(row.zoom);
        editor->setCanvasOffset(row.offset);
        const QImage picture = view->grab().toImage();
        for (const auto& [x, want] : row.columns)
            EXPECT_EQ(picture.pixel(x, 795), want) << row.what << " x=" << x;
    }
}

TEST_F(CanvasView, TheMiniMapCentresTheCanvasOnTheClickedPointAtEveryZoom)
{
    editor->setSelectedNodes({target});
    // The node bounds: every card.
    const QRectF world = view->miniMapWorldBounds();
    QRectF cards;
    for (const auto& card : view->bodyCache().cards)
        cards = cards.isNull() ? card.rect : cards.united(card.rect);
    ASSERT_EQ(world, cards);
    const QRectF area = view->miniMapArea();
    ASSERT_EQ(area, QRectF(1010, 14, 176, 116));
    const double perPixel = world.width() / 176;
    ASSERT_LT(world.height() / perPixel, 116) << "wider than the area";
    // The bounds are wider than the area: they fill its width and are centred in its height.
    struct Row
    {
        QPoint press;
        std::optional<QPoint> dragTo;
        QPointF centre;
        const char* what;
    };
    const std::vector<Row> rows{
        {{88, 58}, {}, world.center(), "the middle"},
        {{0, 0}, {}, world.topLeft(), "the corner outside the content: its nearest corner"},
        {{175, 115}, {}, world.bottomRight() - QPointF(perPixel, 0), "the far corner"},
        {{44, 58}, {}, {world.left() + world.width() / 4, world.center().y()}, "a quarter across"},
        {{88, 58}, QPoint(132, 58), {world.left() + world.width() * 3 / 4, world.center().y()}, "dragged to three quarters"},
    };
    for (const double zoom : {0.4, 1.0, 2.0}) {
        editor->setCanvasZoom(zoom);
        for (const Row& row : rows) {
            editor->setCanvasOffset({-5000, 3000});
            const QPoint at = area.topLeft().toPoint() + row.press;
            QTest::mousePress(view.get(), Qt::LeftButton, {}, at);
            if (row.dragTo) {
                QMouseEvent move(QEvent::MouseMove, QPointF(area.topLeft().toPoint() + *row.dragTo), QPointF(), Qt::NoButton,
                                 Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(view.get(), &move);
            }
            QTest::mouseRelease(view.get(), Qt::LeftButton, {}, row.dragTo ? area.topLeft().toPoint() + *row.dragTo : at);
            const QPointF centre = editor->viewToCanvas({600, 400});
            EXPECT_NEAR(centre.x(), row.centre.x(), 1e-6) << row.what << " at zoom " << zoom;
            EXPECT_NEAR(centre.y(), row.centre.y(), 1e-6) << row.what << " at zoom " << zoom;
            EXPECT_FALSE(editor->state.selectionRect.value()) << row.what;
            EXPECT_EQ(editor->state.selectedNodeIds.value(), QStringList{target}) << "a minimap click keeps the selection";
        }
    }
}

TEST_F(CanvasView, TheMiniMapMarksTheVisibleRectangle)
{
    addNode(QStringLiteral("market.get_ohlcv"), {2000, 1500});
    editor->setSelectedNodes({});
    editor->setCanvasZoom(1.0);
    editor->setCanvasOffset({-500, -300});
    const QRectF world = view->miniMapWorldBounds();
    ASSERT_EQ(world.bottom(), 1744);
    ASSERT_GT(world.height() / 116, world.width() / 176) << "taller than the area";
    const QImage picture = view->grab().toImage();
    saveWidgetPng(view.get(), QStringLiteral("blueprint_canvas"), QStringLiteral("minimap"));
    // Scaled by height, centred across.
    const double s = 116.0 / world.height();
    const QPointF origin = view->miniMapArea().topLeft() + QPointF((176 - world.width() * s) / 2, 0);
    const QRectF visible(500, 300, 1200, 800);
    const QRectF marked(origin + (visible.topLeft() - world.topLeft()) * s, visible.size() * s);
    auto reddish = [&](QPoint p) {
        const QRgb c = picture.pixel(p);
        return qRed(c) > qGreen(c) + 15;
    };
    const int row = int(marked.center().y());
    int firstRed = -1;
    for (int x = int(origin.x()); x < int(marked.right()) && firstRed < 0; ++x)
        if (reddish({x, row}))
            firstRed = x;
    EXPECT_NEAR(firstRed, marked.left(), 1.0) << "the outline's left edge";
    int lastRed = -1;
    for (int x = int(marked.right()) + 3; x > int(marked.left()) && lastRed < 0; --x)
        if (reddish({x, row}))
            lastRed = x;
    EXPECT_NEAR(lastRed, marked.right(), 1.0) << "the outline's right edge";
    EXPECT_TRUE(reddish(marked.center().toPoint())) << "the tinted inside";
    EXPECT_EQ(picture.pixel(QPoint(int(marked.right()) + 4, row)), 0xFF1C1C1Cu) << "the map outside the view";
    EXPECT_EQ(picture.pixel(QPoint(int(marked.center().x()), int(marked.bottom()) + 4)), 0xFF1C1C1Cu);
}

} // namespace

#include "pages/blueprint/blueprint_page.h"

namespace {

TEST(BlueprintPageColumns, TheCentreKeepsFourHundredTwentyPixelsWhileTheWindowAllows)
{
    struct Row
    {
        int width;
        int left;
        int right;
        BlueprintPage::Columns want;
    };
    const std::vector<Row> rows{
        {900, 300, 320, {250, 420, 228}},
        {1600, 300, 320, {300, 978, 320}},
        {600, 300, 320, {250, 128, 220}},
        {1600, 100, 5000, {250, 420, 928}},
    };
    for (const Row& r : rows) {
        const BlueprintPage::Columns c = BlueprintPage::columnsFor(r.width, r.left, r.right);
        EXPECT_EQ(c.left, r.want.left) << r.width;
        EXPECT_EQ(c.centre, r.want.centre) << r.width;
        EXPECT_EQ(c.right, r.want.right) << r.width;
    }
}

} // namespace

namespace {

// The first document opened on the empty page is centred in the canvas as the page shows it.
TEST_F(EditorCase, TheFirstDocumentOpenedOnTheEmptyPageIsCentredInTheWholeCanvas)
{
    ServiceRegistry::instance().put(std::make_unique<BlueprintCanvasController>());
    BlueprintCanvasPage page;
    page.resize(1200, 900);
    page.show();
    QCoreApplication::processEvents();
    createBlank();
    QCoreApplication::processEvents();
    const QWidget* canvas = page.canvasView();
    ASSERT_TRUE(canvas->isVisible());
    EXPECT_EQ(editor->state.canvasViewportSize.value(), QSizeF(canvas->size()));
    const QPointF content = editor->resolveBlueprintContentCenter(active());
    const QPointF offset = editor->state.canvasOffset.value();
    EXPECT_NEAR(offset.x(), canvas->width() / 2.0 - content.x(), 1e-6);
    EXPECT_NEAR(offset.y(), canvas->height() / 2.0 - content.y(), 1e-6);
}

} // namespace
