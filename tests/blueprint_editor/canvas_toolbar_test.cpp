// The canvas toolbar over the editor: the backtest and debug buttons by run state, the zoom level, the
// breadcrumb in and out of a composite board, where the save notice lands and how long it stays, the name the
// create dialog gives, and the page's toolbar commands.
#include <string_view>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTest>

#include "blueprint_app/editor/blueprint_canvas_controller.h"
#include "blueprint_editor/editor_fixture.h"
#include "common/shortcuts/shortcut_bridges.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/input_widget.h"
#include "pages/blueprint/blueprint_canvas_toolbar.h"
#include "pages/blueprint/blueprint_page.h"
#include "pages/blueprint/blueprint_canvas_view.h"
#include "support/test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Puts the toolbar alone into a window over a blank document. There is no canvas view, so what the
// tests see on the buttons comes from the editor and the canvas controller.
class CanvasToolbar : public EditorCase
{
protected:
    void SetUp() override
    {
        EditorCase::SetUp();
        ServiceRegistry::instance().put(std::make_unique<BlueprintCanvasController>());
        createBlank();
        host = std::make_unique<QWidget>();
        host->resize(1400, 900);
        // Owned by the host as its Qt parent, so it is never deleted here by hand.
        toolbar = new BlueprintCanvasToolbar(host.get());
        toolbar->setGeometry(0, 0, 1400, 36);
        host->show();
    }
    void TearDown() override
    {
        // The notice is reached through static functions and not through the fixture, so it is
        // ended here before the window it lies in is destroyed.
        BlueprintCanvasSaveNotice::hide();
        host.reset();
        EditorCase::TearDown();
    }
    BlueprintToolbarItem* item(const char* name) const { return toolbar->item(QString::fromLatin1(name)); }

    std::unique_ptr<QWidget> host;
    BlueprintCanvasToolbar* toolbar = nullptr;
};

// A toolbar too narrow for its controls shows a bar under the scrolling group, and the wheel brings the last
// controls (the zoom and the display modes) into view; a wide one shows them all and no bar.
TEST_F(CanvasToolbar, ANarrowToolbarScrollsToItsHiddenControlsAndShowsThatItCan)
{
    QScrollArea* group = toolbar->scrollGroup();
    for (const int width : {1400, 480}) {
        toolbar->setGeometry(0, 0, width, 36);
        QApplication::processEvents();
        const bool narrow = width < 1000;
        EXPECT_EQ(group->horizontalScrollBar()->isVisible(), narrow) << width;
        QWidget* last = item("connection_display_hidden");
        ASSERT_TRUE(last);
        // The whole control has to lie inside the visible part; one cut off at the edge does not
        // count.
        auto inView = [&](QWidget* w) {
            const QRect at(w->mapTo(group->viewport(), QPoint()), w->size());
            return group->viewport()->rect().contains(at);
        };
        EXPECT_EQ(inView(last), !narrow) << width;
        // Checked for the wide toolbar only; the narrow one may or may not show this control
        // before scrolling.
        EXPECT_TRUE(inView(item("zoom_out")) || narrow) << width;
        // Turns the wheel one notch at a time until the control shows, and gives up after 40. On
        // the wide toolbar the loop never runs.
        for (int turn = 0; turn < 40 && !inView(last); ++turn) {
            const QPointF at(20, 18);
            // The wheel moves vertically, by -120 for one notch down, and the group has to turn
            // that into a sideways scroll.
            QWheelEvent wheel(at, group->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(group->viewport(), &wheel);
        }
        EXPECT_TRUE(inView(last)) << width;
        // The bar leaves the controls their height.
        EXPECT_GE(group->viewport()->height(), item("zoom_out")->height()) << width;
    }
}

// At every width each command keeps its icon and its label, 20 apart: a narrow toolbar scrolls its group
// sideways and keeps the run buttons, sized to their content, at its right edge.
TEST_F(CanvasToolbar, ANarrowToolbarScrollsItsGroupAndKeepsEveryLabel)
{
    QScrollArea* group = toolbar->scrollGroup();
    // An icon alone is about as wide as it is high.
    auto iconAlone = [](BlueprintToolbarItem* it) { return it->sizeHint().width() < 2 * it->sizeHint().height(); };
    for (const int width : {420, 700, 1000, 1400}) {
        toolbar->setGeometry(0, 0, width, 36);
        QApplication::processEvents();
        for (const char* name : {"new", "open", "save", "background_board", "backtest", "debug"}) {
            BlueprintToolbarItem* it = item(name);
            EXPECT_FALSE(iconAlone(it)) << name << " at " << width;
            EXPECT_FALSE(it->tooltipText().isEmpty()) << name;
        }
        for (const char* name : {"breadcrumb_text", "mode_caption"})
            EXPECT_TRUE(item(name)->isVisible()) << name << " at " << width;
        // Both positions are taken inside the scrolled content, so the gap does not depend on how
        // far the group is scrolled.
        const int gap = item("open")->mapTo(group->widget(), QPoint()).x()
                        - (item("new")->mapTo(group->widget(), QPoint()).x() + item("new")->width());
        EXPECT_EQ(gap, 20) << width;
        const QWidget* execution = toolbar->executionGroup();
        EXPECT_EQ(execution->width(), execution->sizeHint().width()) << width;
        // The run buttons end 8 before the toolbar's right edge, at 1392 for a width of 1400,
        // however narrow the scrolling group gets.
        EXPECT_EQ(execution->mapTo(toolbar, QPoint()).x() + execution->width(), width - 8) << width;
        // An overflow is required only at 420 and 700; whether the content fits at 1000 is left
        // open.
        if (width <= 700)
            EXPECT_GT(group->widget()->width(), group->viewport()->width()) << width;
    }
}

TEST_F(CanvasToolbar, TheBacktestAndDebugButtonsFollowTheRunState)
{
    auto& canvas = find<BlueprintCanvasController>();
    struct Row
    {
        bool paused, launching, backtest, debugRun, debugLaunching;
        const char* label;
        const char* icon;
        const char* tooltip;
        bool debugTappable;
        const char* debugLabel;
    };
    // The debug button is blocked by a running backtest, a running replay and its own launch, but
    // not by a backtest that is still launching. In the paused row it stays blocked because the
    // backtest flag is still set.
    const Row rows[] = {
        {false, false, false, false, false, "start_backtest_action", "play.svg", "start_backtest_action", true, "debug_window_label"},
        {false, true, false, false, false, "backtest_running_action", "stop.svg", "stop_backtest_action", true, "debug_window_label"},
        {false, false, true, false, false, "backtest_running_action", "stop.svg", "stop_backtest_action", false, "debug_window_label"},
        // A debug replay counts as running for both buttons.
        {false, false, false, true, false, "backtest_running_action", "stop.svg", "stop_backtest_action", false, "debug_window_label"},
        // Paused wins over running.
        {true, false, true, false, false, "replay_paused_label", "play.svg", "play_label", false, "debug_window_label"},
        {false, false, false, false, true, "start_backtest_action", "play.svg", "start_backtest_action", false, "opening_label"},
    };
    for (const Row& r : rows) {
        // Each row writes all five flags, so nothing carries over from the row before. No events
        // are processed before the checks, so the buttons have to follow the flags at once.
        editor->isBacktestPaused = r.paused;
        canvas.isQuickBacktestLaunching = r.launching;
        editor->isBacktestRunning = r.backtest;
        editor->isDebugReplayRunning = r.debugRun;
        canvas.isQuickDebugLaunching = r.debugLaunching;
        const auto& spec = item("backtest")->spec();
        EXPECT_EQ(spec.labelKey, QLatin1String(r.label)) << r.label;
        EXPECT_EQ(spec.icon, QLatin1String(r.icon)) << r.label;
        EXPECT_EQ(spec.tooltipKey, QLatin1String(r.tooltip)) << r.label;
        // Tappable in every row, since the same button starts, stops and resumes depending on the
        // state.
        EXPECT_TRUE(item("backtest")->isTappable());
        EXPECT_EQ(item("debug")->isTappable(), r.debugTappable) << r.label;
        EXPECT_EQ(item("debug")->spec().labelKey, QLatin1String(r.debugLabel)) << r.label;
    }
}

TEST_F(CanvasToolbar, TheZoomLevelAndTheModesShowTheEditorsState)
{
    // The label shows whole percent: 1.234 becomes 123%.
    for (const auto& [zoom, text] : {std::pair{0.4, "40%"}, std::pair{1.0, "100%"}, std::pair{2.0, "200%"}, std::pair{1.234, "123%"}}) {
        editor->setCanvasZoom(zoom);
        EXPECT_EQ(item("zoom_reset")->labelText(), QLatin1String(text));
    }
    editor->setConnectionDisplayMode(BlueprintConnectionDisplayMode::eventOnly);
    // 0xFFFF5714 marks the active choice and 0xFFB2B2B2 an inactive one. Choosing one display mode
    // must leave the others inactive.
    EXPECT_EQ(item("connection_display_event_only")->spec().labelColor, 0xFFFF5714u);
    EXPECT_EQ(item("connection_display_all")->spec().labelColor, 0xFFB2B2B2u);
    // From here on the other direction is tested: a click on the toolbar has to change the
    // editor's state.
    QTest::mouseClick(item("connection_display_hidden"), Qt::LeftButton);
    EXPECT_EQ(editor->state.connectionDisplayMode.value(), BlueprintConnectionDisplayMode::hidden);
    EXPECT_EQ(item("background_board")->spec().labelColor, 0xFFB2B2B2u);
    QTest::mouseClick(item("background_board"), Qt::LeftButton);
    EXPECT_TRUE(editor->state.canvasGroupCreateMode.value());
    EXPECT_EQ(item("background_board")->spec().labelColor, 0xFFFF5714u);
}

TEST_F(CanvasToolbar, TheBreadcrumbLeadsOutOfACompositeBoard)
{
    EXPECT_EQ(item("breadcrumb_icon")->spec().icon, QLatin1String("home.svg"));
    EXPECT_EQ(item("breadcrumb_text")->spec().labelKey, QLatin1String("main_execution_graph"));
    EXPECT_FALSE(item("breadcrumb_icon")->spec().onTap);
    // 6 between the icon and the text at the top level, 8 + 6 inside a board.
    auto crumbGap = [&] {
        // Laid out again on each call, because the icon and the text change when a board is
        // entered and old positions would give a wrong gap.
        toolbar->setGeometry(0, 0, 1400, 36);
        QApplication::processEvents();
        return item("breadcrumb_text")->x() - (item("breadcrumb_icon")->x() + item("breadcrumb_icon")->width());
    };
    EXPECT_EQ(crumbGap(), 6);

    const QString a = addNode(QStringLiteral("market.symbol_selector"), {100, 100});
    const QString b = addNode(QStringLiteral("market.get_ohlcv"), {500, 100});
    // The board is made from the selection, and the new board is then the selected one, which is
    // where its id is read below.
    editor->setSelectedNodes({a, b});
    ASSERT_TRUE(editor->createCanvasGroupFromSelection());
    const QString group = editor->state.selectedCanvasGroupId.value().value_or(QString());
    ASSERT_FALSE(group.isEmpty());
    editor->enterCanvasGroup(group);
    ASSERT_TRUE(editor->activeCompositeGroup());

    EXPECT_EQ(item("breadcrumb_icon")->spec().icon, QLatin1String("sub_node.svg"));
    EXPECT_EQ(item("breadcrumb_text")->spec().labelKey, QLatin1String("composite_node_label"));
    // The icon had no tap action at the top level; inside a board it carries the exit command, and
    // the click below uses it.
    EXPECT_EQ(item("breadcrumb_icon")->spec().commandId, QLatin1String("blueprint.toolbar.group.exit"));
    EXPECT_EQ(crumbGap(), 14);
    QTest::mouseClick(item("breadcrumb_icon"), Qt::LeftButton);
    EXPECT_FALSE(editor->activeCompositeGroup());
    EXPECT_EQ(item("breadcrumb_icon")->spec().icon, QLatin1String("home.svg"));
}

TEST_F(CanvasToolbar, TheSaveNoticeSitsAtTheViewportCornerAndLastsTwoSecondsFromTheLastSave)
{
    struct Row
    {
        QPoint corner;
        int width;
        QSize overlay;
        QRect want;
    };
    // The notice sits 12 right of the corner and 8 below it, and takes 45% of the viewport's width
    // held between 180 and 320: 1000 gives 450 and so 320, 500 gives 225, 300 gives 135 and so
    // 180. The height is left at 0.
    const Row rows[] = {
        {{250, 80}, 1000, {1600, 1000}, {262, 88, 320, 0}},
        {{250, 80}, 500, {1600, 1000}, {262, 88, 225, 0}},
        {{250, 80}, 300, {1600, 1000}, {262, 88, 180, 0}},
        // Held inside the overlay.
        {{-40, -30}, 800, {1600, 1000}, {8, 8, 320, 0}},
        {{1595, 990}, 800, {1600, 1000}, {1588, 936, 320, 0}},
        {{10, 10}, 800, {20, 40}, {8, 8, 320, 0}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(BlueprintCanvasSaveNotice::placement(r.corner, r.width, r.overlay), r.want)
            << r.corner.x() << "," << r.corner.y() << " w " << r.width;

    auto* viewport = new QWidget(host.get());
    // The corner and width of the first row above, so the shown notice has to land at the same
    // (262, 88).
    viewport->setGeometry(250, 80, 1000, 700);
    viewport->show();
    BlueprintCanvasSaveNotice::show(viewport);
    ASSERT_TRUE(BlueprintCanvasSaveNotice::current());
    EXPECT_EQ(BlueprintCanvasSaveNotice::current()->geometry().topLeft(), QPoint(262, 88));
    // Clicks go through the notice to the canvas under it.
    EXPECT_TRUE(BlueprintCanvasSaveNotice::current()->testAttribute(Qt::WA_TransparentForMouseEvents));
    clock.advance(1500);
    BlueprintCanvasSaveNotice::show(viewport);
    QApplication::processEvents();
    int shown = 0;
    // Only visible notices are counted, so a replaced one that is hidden but not yet deleted does
    // no harm.
    for (QWidget* w : host->findChildren<QWidget*>(QStringLiteral("blueprint_canvas_save_notice")))
        shown += w->isVisible();
    EXPECT_EQ(shown, 1);
    // Now 3400 ms after the first save but only 1900 after the second. The next 200 make it 2100
    // and end the notice.
    clock.advance(1900);
    EXPECT_TRUE(BlueprintCanvasSaveNotice::current()) << "two seconds count from the second save";
    clock.advance(200);
    EXPECT_FALSE(BlueprintCanvasSaveNotice::current());

    // No mounted viewport: nothing shown.
    auto* hidden = new QWidget(host.get());
    BlueprintCanvasSaveNotice::show(hidden);
    EXPECT_FALSE(BlueprintCanvasSaveNotice::current());
}

// The create dialog proposes the default name, trims what was typed, takes a name another blueprint shows as it
// is, and gives a blank one the default name.
TEST_F(CanvasToolbar, TheCreateDialogTrimsTheNameAndABlankOneTakesTheDefault)
{
    struct Row
    {
        const char* typed;
        bool confirm;
        std::optional<QString> created;
    };
    // The rows build on each other in one editor: the second name differs from the first only in
    // case and must still be taken as typed.
    const Row rows[] = {
        {"  Grid BTC  ", true, QStringLiteral("Grid BTC")},
        {"grid btc", true, QStringLiteral("grid btc")},
        {"Never made", false, std::nullopt},
        {"   ", true, BlueprintController::text(QStringLiteral("new_blueprint_default_name"))},
    };
    for (const Row& r : rows) {
        // Taken anew for each row, because the documents of earlier rows stay.
        const auto before = editor->blueprints().size();
        showCreateBlueprintDialog(host.get(), QStringLiteral("creating_blueprint"));
        AppAlertDialog* dialog = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            QApplication::processEvents();
            const auto found = host->findChildren<AppAlertDialog*>();
            // The last one found is taken, as a dialog from an earlier row may still be among the
            // children.
            dialog = found.isEmpty() ? nullptr : found.back();
            return dialog != nullptr;
        }, 5000));
        auto* input = dialog->findChild<InputWidget*>();
        ASSERT_TRUE(input);
        EXPECT_EQ(input->text(), BlueprintController::text(QStringLiteral("new_blueprint_default_name")));
        input->setText(QString::fromUtf8(r.typed));
        auto* button = qobject_cast<ButtonWidget*>(r.confirm ? dialog->confirmButton() : dialog->cancelButton());
        ASSERT_TRUE(button);
        // Calls the button's action directly, so the test does not depend on where the dialog has
        // placed it.
        button->invokeTap();
        QApplication::processEvents();
        if (r.created) {
            ASSERT_TRUE(spinUntil([&] {
                QApplication::processEvents();
                // The test's clock moves only when told to, so it is advanced inside the wait;
                // otherwise steps timed by it would never come due.
                clock.advance(20);
                return editor->blueprints().size() == before + 1;
            }, 5000)) << r.typed;
            EXPECT_EQ(editor->blueprintDisplayName(*editor->activeBlueprint()), *r.created);
            // The loading step ends 16 ms after the document's file is written; until then another create is ignored.
            ASSERT_TRUE(spinUntil([&] {
                QApplication::processEvents();
                return editor->fileWriter().pendingCount() == 0;
            }, 20000));
            // Five turns of 20 ms make 100 ms, well past the 16 ms the loading step still needs,
            // so the next row's create is not ignored.
            for (int i = 0; i < 5; ++i) {
                QApplication::processEvents();
                clock.advance(20);
            }
        } else {
            // The same 100 ms after a cancel, so a document created by mistake would have time to
            // appear before the count is compared.
            for (int i = 0; i < 5; ++i) {
                QApplication::processEvents();
                clock.advance(20);
            }
            EXPECT_EQ(editor->blueprints().size(), before);
        }
    }
}

TEST_F(CanvasToolbar, ThePageHandsTheTenToolbarCommandsTheirHandlers)
{
    // Only the registration function is called, with the plain host window; no page is built. The
    // loop asks whether each command can run, and just three of them are really executed below.
    registerBlueprintToolbarShortcutHandlers(host.get());
    for (const char* id : {"blueprint.toolbar.new", "blueprint.toolbar.open", "blueprint.toolbar.save", "blueprint.toolbar.background_board.toggle",
                           "blueprint.toolbar.zoom_in", "blueprint.toolbar.zoom_reset", "blueprint.toolbar.zoom_out",
                           "blueprint.toolbar.backtest.toggle", "blueprint.toolbar.debug.open", "blueprint.toolbar.group.exit"})
        EXPECT_TRUE(BlueprintToolbarShortcutBridge::canExecute(QString::fromLatin1(id))) << id;
    // Only a growth is required here, so the test does not fix the size of a zoom step.
    const double zoom = editor->state.canvasZoom.value();
    await(BlueprintToolbarShortcutBridge::execute(QStringLiteral("blueprint.toolbar.zoom_in")));
    EXPECT_GT(editor->state.canvasZoom.value(), zoom);
    await(BlueprintToolbarShortcutBridge::execute(QStringLiteral("blueprint.toolbar.zoom_reset")));
    EXPECT_DOUBLE_EQ(editor->state.canvasZoom.value(), 1.0);
    await(BlueprintToolbarShortcutBridge::execute(QStringLiteral("blueprint.toolbar.background_board.toggle")));
    EXPECT_TRUE(editor->state.canvasGroupCreateMode.value());
}

// The tab strip moves its active look to a newly chosen tab over a short animation; a notice that leaves the
// active tab as it was (a save, an edit, the same tab chosen again) starts none.
TEST_F(CanvasToolbar, TheTabLookMovesOnlyWhenAnotherTabBecomesActive)
{
    const QString first = editor->state.activeBlueprintId.value().value_or(QString());
    // Created before the tab strip, so the strip starts with this tab active and at its full look,
    // with nothing to animate.
    const QString second = createBlank().id();
    ASSERT_EQ(editor->state.activeBlueprintId.value(), second);
    auto* tabs = new BlueprintEditorTabs(host.get());
    tabs->setGeometry(0, 40, 1400, BlueprintEditorTabs::kHeight);
    tabs->show();
    EXPECT_FALSE(tabs->lookAnimating());
    EXPECT_EQ(tabs->activeAmount(second), 1.0);

    editor->openBlueprintTab(first);
    EXPECT_TRUE(tabs->lookAnimating());
    // The wait turns the event loop without advancing the test's clock, so the animation has to
    // run on real time.
    QTRY_VERIFY_WITH_TIMEOUT(!tabs->lookAnimating(), 5000);
    EXPECT_EQ(tabs->activeAmount(first), 1.0);
    // The look moves completely: the tab that was left ends at 0, not at some amount in between.
    EXPECT_EQ(tabs->activeAmount(second), 0.0);

    editor->openBlueprintTab(first);
    addNode(QStringLiteral("market.symbol_selector"), {100, 100});
    // Makes sure that the edit really changed the document; otherwise the missing animation below
    // would prove nothing.
    ASSERT_TRUE(editor->isBlueprintDirty(first));
    EXPECT_FALSE(tabs->lookAnimating());
    EXPECT_EQ(tabs->activeAmount(first), 1.0);
}

} // namespace
