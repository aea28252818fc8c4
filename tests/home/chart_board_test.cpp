/*
 * Drives the real chart board, its panels, headers and navigation bar through a controller built
 * for each test, and checks the chart models, the board's animation state and, in places, the
 * painted pixels. A test adds models to the controller's list, shows the board, acts on the
 * controller, the board or a widget, then calls settle() so that posted events and zero-delay
 * timers run before it looks. Time on the board stands still until a test advances the manual
 * clock, while widget animations that run on real time need the event loop to turn. The models
 * hold position and size, so expectations are mostly read from them and not from the widgets.
 */
#include <gtest/gtest.h>

#include "common/components/chart_space_key_guard.h"

#include <QElapsedTimer>

#include <cmath>

#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QDir>
#include <QTest>

#include "common/trading/chart_window_model.h"
#include "common/widgets/button_widget.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "indicators/indicator_factory.h"
#include "pages/home/chart_board/chart_board_links.h"
#include "pages/home/chart_board/chart_panel.h"
#include "pages/home/chart_board/chart_widget.h"
#include "pages/home/chart_board/chart_window_board.h"
#include "pages/home/home_controller.h"

using namespace morvi;

namespace {

// A controller outside the registry (no default charts) and a shown board of a fixed size, on a
// manual clock.
class ChartBoardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manual clock goes in before the controller is built, so whatever the controller
        // schedules from its constructor on already lands on it.
        Clock::setInstance(&clock);
        ServiceRegistry::instance().reset();
        controller = std::make_unique<HomeController>();
    }
    void TearDown() override
    {
        // The board holds a bare pointer to the controller, so it goes first. The models are
        // disposed while the list still names them, and the real clock comes back last, when
        // nothing built on the manual one is left.
        board.reset();
        for (const auto& m : controller->chartWindows)
            m->dispose();
        controller->chartWindows.clear();
        controller.reset();
        ServiceRegistry::instance().reset();
        Clock::setInstance(nullptr);
    }

    ChartWindowModelPtr addChart(const QString& base, QPointF pos = {40, 40}, QSizeF size = {560, 360})
    {
        // The new chart goes to the end of the list and is not made active. TearDown disposes what
        // is still in the list, so a test that takes a model out has to dispose it itself.
        auto m = std::make_shared<ChartWindowModel>(ChartWindowModelArgs{
            .symbol = base + QStringLiteral("USDT"),
            .prefix = base,
            .suffix = QStringLiteral("USDT"),
            .marketType = QStringLiteral("Futures"),
            .mode = QStringLiteral("USDT"),
            .interval = QStringLiteral("15m"),
            .position = pos,
            .size = size,
        });
        controller->chartWindows.add(m);
        return m;
    }

    void showBoard(QSize size = {1000, 600})
    {
        // The position and size given to addChart may not survive this call: the first layout
        // arranges the charts in a grid unless a chart is maximised.
        board = std::make_unique<ChartWindowBoard>(controller.get());
        board->resize(size);
        board->show();
        settle();
    }

    void settle()
    {
        // Posted events go first because they may schedule zero-delay timers. The second advance
        // gives a turn to timers that the callbacks of the first one set.
        QCoreApplication::sendPostedEvents();
        clock.advance0();
        clock.advance0();
    }

    // Reads the model, which already holds the target place while a panel may still be animating
    // towards it.
    static QRectF rectOf(const ChartWindowModelPtr& m) { return {m->position().value(), m->size().value()}; }

    // Declared first and so destroyed last, after the board and the controller that may have
    // timers on it.
    ManualClock clock;
    std::unique_ptr<HomeController> controller;
    std::unique_ptr<ChartWindowBoard> board;
};

TEST_F(ChartBoardTest, FirstLayoutArrangesAndSmallResizesKeepThePanels)
{
    auto a = addChart(QStringLiteral("BTC"));
    auto b = addChart(QStringLiteral("ETH"));
    auto c = addChart(QStringLiteral("SOL"));
    showBoard();
    EXPECT_EQ(rectOf(a), QRectF(8, 8, 488, 584));
    EXPECT_EQ(rectOf(b), QRectF(504, 8, 488, 288));
    EXPECT_EQ(rectOf(c), QRectF(504, 304, 488, 288));
    EXPECT_EQ(board->panelFor(a->id())->geometry(), QRect(8, 8, 488, 584));

    // 8 % wider than the arranged 1000, so the panels stay as they are.
    board->resize(1080, 600);
    settle();
    EXPECT_EQ(rectOf(a), QRectF(8, 8, 488, 584));
    // Only 3.7 % wider than 1080 but 12 % wider than 1000: the board compares with the size it
    // last arranged for, not with the last size it had. Small steps therefore add up to a new
    // arrangement, with columns of (1120 - 24) / 2 = 548.
    board->resize(1120, 600);
    settle();
    EXPECT_NEAR(a->size().value().width(), (1120 - 24) / 2.0, 1e-9);
}

TEST_F(ChartBoardTest, AModelReplacedUnderTheSameIdGetsAPanelOfItsOwn)
{
    // An interval change swaps the model but keeps the id; the old model's controllers are disposed.
    auto a = addChart(QStringLiteral("BTC"));
    showBoard();
    // A guarded pointer turns null when the old panel is deleted, so a new panel that happens to
    // get the same address can't pass for the old one below.
    QPointer<ChartPanel> before = board->panelFor(a->id());
    ASSERT_NE(before, nullptr);
    const QPoint place = before->geometry().topLeft();
    auto replacement = std::make_shared<ChartWindowModel>(ChartWindowModelArgs{
        .symbol = QStringLiteral("BTCUSDT"),
        .prefix = QStringLiteral("BTC"),
        .suffix = QStringLiteral("USDT"),
        .marketType = QStringLiteral("Futures"),
        .mode = QStringLiteral("USDT"),
        .interval = QStringLiteral("1h"),
        .position = a->position().value(),
        .size = a->size().value(),
        .windowId = a->id(),
    });
    // The swap and the dispose both come before settle(), so work the board has posted meets an
    // old model that is already disposed.
    controller->chartWindows.update([&](std::vector<ChartWindowModelPtr>& items) { items[0] = replacement; });
    a->dispose();
    settle();
    ChartPanel* after = board->panelFor(a->id());
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->model(), replacement);
    EXPECT_EQ(after->geometry().topLeft(), place);
    board->grab();  // paints with the live controllers only
}

TEST_F(ChartBoardTest, DraggingMovesOnePanelAndStopsAutoArrange)
{
    auto a = addChart(QStringLiteral("BTC"));
    auto b = addChart(QStringLiteral("ETH"));
    showBoard();
    const QRectF bBefore = rectOf(b);
    // The size is set by hand, but the position is still the (8, 8) of the first layout, from
    // which the moves below are counted.
    a->size().set({400, 300});
    // Starting a drag is enough to switch auto arrange off, make the chart active and put its
    // panel on top; no movement is needed.
    board->startDrag(a, {100, 100});
    EXPECT_FALSE(board->autoArrangeEnabled());
    EXPECT_EQ(controller->activeChartWindowKey.value(), a->id());
    EXPECT_EQ(board->panelsInPaintOrder().back(), board->panelFor(a->id()));
    // The pointer moved by (30, 50) since the start of the drag, so the panel goes from (8, 8) to
    // (38, 58).
    board->updateDrag(a, {130, 150});
    EXPECT_EQ(a->position().value(), QPointF(38, 58));
    // Far off to the left and below: it goes there too, the board clips it.
    board->updateDrag(a, {-4000, 4000});
    // Counted from the start of the drag again and not from the previous update: -4000 - 100 and
    // 4000 - 100 are added to the place the panel had then.
    EXPECT_EQ(a->position().value(), QPointF(8 - 4100, 8 + 3900));
    board->updateDrag(b, {0, 0});  // not the dragged chart
    EXPECT_EQ(rectOf(b), bBefore);
    board->endDrag(a);
    EXPECT_FALSE(board->draggingWindowId().has_value());

    // Once dragged, a board resize scales instead of re-arranging.
    a->position().set({300, 100});
    a->size().set({600, 400});
    // Half the board in both directions halves the place and the width. The height would be 200
    // and is raised to the minimum of 220.
    board->resize(500, 300);
    settle();
    EXPECT_EQ(rectOf(a), QRectF(150, 50, 300, 220));
}

TEST_F(ChartBoardTest, ResizeFromTheLeftKeepsTheRightEdge)
{
    auto a = addChart(QStringLiteral("BTC"));
    showBoard();
    a->position().set({100, 50});
    a->size().set({400, 300});
    // The right edge lies at 100 + 400 = 500. Moving the pointer 200 to the right asks for a width
    // of 200, the minimum makes it 280, and the left edge ends at 500 - 280 = 220.
    board->startResize(a, {100, 100}, chart_board::ResizeHandle::left);
    // The cursor belongs to the resize while it runs, wherever the pointer is, and falls back to
    // the arrow when it ends.
    EXPECT_EQ(board->panelCursor(), Qt::SizeHorCursor);
    board->updateResize(a, {300, 100});
    EXPECT_EQ(rectOf(a), QRectF(220, 50, 280, 300));
    board->endResize(a);
    EXPECT_FALSE(board->resizingWindowId().has_value());
    EXPECT_EQ(board->panelCursor(), Qt::ArrowCursor);
}

TEST_F(ChartBoardTest, MaximiseAndRestoreGiveTheFormerPlaceBack)
{
    auto a = addChart(QStringLiteral("BTC"));
    auto b = addChart(QStringLiteral("ETH"));
    showBoard();
    // A drag without movement, just to switch auto arrange off, so that the place set by hand next
    // is not arranged away.
    board->startDrag(a, {0, 0});
    board->endDrag(a);
    a->position().set({100, 80});
    a->size().set({560, 360});
    controller->setActiveChartWindowKey(a->id());
    controller->toggleChartMaximized();
    settle();
    EXPECT_TRUE(a->isMaximized().value());
    EXPECT_EQ(rectOf(a), QRectF(1, 0, 998, 600));
    EXPECT_TRUE(board->panelFor(a->id())->header()->isHidden());

    // Dragging or resizing the maximised chart does nothing.
    board->startDrag(a, {0, 0});
    board->updateDrag(a, {50, 50});
    board->startResize(a, {0, 0}, chart_board::ResizeHandle::right);
    board->updateResize(a, {50, 50});
    EXPECT_EQ(rectOf(a), QRectF(1, 0, 998, 600));
    // Ending a resize that never began has to be harmless, since startResize was ignored for the
    // maximised chart.
    board->endResize(a);

    // A board resize re-fits the maximised chart and keeps the cached place.
    board->resize(900, 500);
    settle();
    // The maximised rectangle follows the new board, 900 - 2 wide, without touching the cached
    // one.
    EXPECT_EQ(rectOf(a), QRectF(1, 0, 898, 500));

    // Switching the active chart moves the maximised space.
    controller->setActiveChartWindowKey(b->id());
    settle();
    EXPECT_FALSE(a->isMaximized().value());
    EXPECT_TRUE(b->isMaximized().value());
    // The cached place comes back as it was, not scaled, although the board shrank from 1000 by
    // 600 to 900 by 500 in between.
    EXPECT_EQ(rectOf(a), QRectF(100, 80, 560, 360));

    // The toggle acts on the active chart, now b. Its cache entry has to go with the maximised
    // state, or a later restore could bring back an outdated place.
    controller->toggleChartMaximized();
    settle();
    EXPECT_FALSE(b->isMaximized().value());
    EXPECT_FALSE(board->hasRestoreCache(b->id()));
}

TEST_F(ChartBoardTest, ClosingTheMaximisedChartLeavesNoStaleState)
{
    auto a = addChart(QStringLiteral("BTC"));
    auto b = addChart(QStringLiteral("ETH"));
    showBoard();
    controller->setActiveChartWindowKey(b->id());
    controller->toggleChartMaximized();
    settle();
    // The entry has to exist here, otherwise its absence after the removal would prove nothing.
    ASSERT_TRUE(board->hasRestoreCache(b->id()));

    // The maximised chart goes; the one that becomes active takes the space.
    controller->chartWindows.removeWhere([&](const ChartWindowModelPtr& m) { return m == b; });
    // The key moves to a chart that is still in the list, so the maximised state passes on to it.
    // The next step leaves the key on a removed chart instead.
    controller->setActiveChartWindowKey(a->id());
    settle();
    EXPECT_FALSE(board->hasRestoreCache(b->id()));
    EXPECT_EQ(board->panelFor(b->id()), nullptr);
    EXPECT_TRUE(a->isMaximized().value());

    // A maximised chart replaced by another while the key still names it leaves no maximised flag.
    auto d = addChart(QStringLiteral("DOGE"));
    controller->chartWindows.removeWhere([&](const ChartWindowModelPtr& m) { return m == a; });
    settle();
    // With d still there but the key naming the removed a, the board has no chart to give the
    // space to and clears the controller's flag.
    EXPECT_FALSE(controller->isChartMaximized.value());
    EXPECT_FALSE(board->hasRestoreCache(a->id()));
    // Puts a back behind d and maximises it again, to get to a list with a maximised chart as its
    // single entry.
    controller->chartWindows.add(a);
    controller->setActiveChartWindowKey(a->id());
    controller->toggleChartMaximized();
    settle();
    ASSERT_TRUE(a->isMaximized().value());
    controller->chartWindows.removeWhere([&](const ChartWindowModelPtr& m) { return m == d; });
    // Out of the list, d is no longer reached by TearDown.
    d->dispose();

    // The last chart goes: the board stays maximised, so the next chart opened fills it at once.
    controller->chartWindows.clear();
    // An empty list keeps the maximised state, unlike the case above where another chart remained
    // but was not active.
    settle();
    EXPECT_TRUE(controller->isChartMaximized.value());
    auto c = addChart(QStringLiteral("SOL"));
    controller->setActiveChartWindowKey(c->id());
    settle();
    EXPECT_TRUE(c->isMaximized().value());
    // Both left the list earlier, so they are disposed here; c is still in it and is left to
    // TearDown.
    b->dispose();
    a->dispose();
}

TEST_F(ChartBoardTest, ArrangeRequestRestoresTheMaximisedChartThenAnimates)
{
    auto a = addChart(QStringLiteral("BTC"), {300, 200}, {300, 250});
    auto b = addChart(QStringLiteral("ETH"), {40, 40}, {300, 250});
    showBoard();
    // Switches auto arrange off, so the grid seen below can come from the request alone.
    board->startDrag(a, {0, 0});
    board->endDrag(a);
    controller->setActiveChartWindowKey(a->id());
    controller->toggleChartMaximized();
    settle();
    // The restore happens inside this call, before any timer runs. The arrangement itself waits
    // for the zero-delay advance that follows.
    controller->requestArrangeWindows();
    EXPECT_FALSE(controller->isChartMaximized.value());
    EXPECT_FALSE(a->isMaximized().value());
    clock.advance0();
    EXPECT_EQ(board->arrangingIds(), (QSet<QString>{a->id(), b->id()}));
    // The model gets its final place when the animation starts; arrangingIds tells that the panels
    // are still on their way.
    EXPECT_EQ(rectOf(a), QRectF(8, 8, 488, 584));
    // Taken while the animation runs: the fits are due at its end, one for each of the two charts.
    const int fits = board->autoFitRuns();
    clock.advance(ChartWindowBoard::kArrangeMs);
    clock.advance0();
    EXPECT_TRUE(board->arrangingIds().isEmpty());
    EXPECT_EQ(board->autoFitRuns(), fits + 2);
}

TEST_F(ChartBoardTest, MinimiseAnimatesIntoTheDockAndRestoreComesBack)
{
    auto a = addChart(QStringLiteral("BTC"));
    auto b = addChart(QStringLiteral("ETH"));
    showBoard();
    // The test plays the controller's part. The flag and the key are set before the request id
    // goes up, because the new id is what makes the board look at them.
    a->isMinimizedRx().set(true);
    controller->minimizedChartWindowKey.set(a->id());
    controller->minimizeRequestId.set(controller->minimizeRequestId.value() + 1);
    EXPECT_TRUE(board->minimizingIds().contains(a->id()));
    // A chart on its way into the dock still counts as visible. It drops out when the animation
    // time has passed, and its panel is hidden then.
    EXPECT_EQ(board->filterVisibleWindows().size(), 2u);
    clock.advance(ChartWindowBoard::kDockMs);
    EXPECT_FALSE(board->minimizingIds().contains(a->id()));
    EXPECT_EQ(board->filterVisibleWindows().size(), 1u);
    EXPECT_TRUE(board->panelFor(a->id())->isHidden());

    a->isMinimizedRx().set(false);
    controller->restoredChartWindowKey.set(a->id());
    controller->restoreRequestId.set(controller->restoreRequestId.value() + 1);
    // Restoring takes two steps: the panel is first placed at the dock, and after a zero-delay
    // turn it starts to move. Without the first step there would be no place to animate from.
    EXPECT_TRUE(board->restoreDockedIds().contains(a->id()));
    clock.advance0();
    EXPECT_FALSE(board->restoreDockedIds().contains(a->id()));
    EXPECT_TRUE(board->restoringIds().contains(a->id()));
    clock.advance(ChartWindowBoard::kDockMs);
    EXPECT_FALSE(board->restoringIds().contains(a->id()));
    EXPECT_TRUE(board->panelFor(a->id())->isVisible());
    (void)b;
}

TEST_F(ChartBoardTest, DockAnimationsRunTheirWholeTimeAndLeaveNoGap)
{
    auto a = addChart(QStringLiteral("BTC"));
    addChart(QStringLiteral("ETH"));
    showBoard();
    ChartPanel* panel = board->panelFor(a->id());
    // Looked up by name on each call, as the ghost may be gone after any turn of the event loop. A
    // ghost that exists but is hidden counts as none.
    auto ghost = [&]() -> QWidget* {
        QWidget* g = board->window()->findChild<QWidget*>(QStringLiteral("chart_board_dock_ghost"));
        return g && g->isVisible() ? g : nullptr;
    };
    // Minimise: the ghost flies over the window (the dock is outside the board) for the whole animation.
    a->isMinimizedRx().set(true);
    controller->minimizedChartWindowKey.set(a->id());
    controller->minimizeRequestId.set(controller->minimizeRequestId.value() + 1);
    ASSERT_TRUE(ghost());
    EXPECT_EQ(ghost()->parentWidget(), board->window());
    // Measured in real time with the manual clock standing still, so the ghost's life is that of
    // its own animation and not of the board's timer.
    QElapsedTimer flight;
    flight.start();
    QRect last;
    while (ghost() && flight.elapsed() < 5000) {
        // Keeps the last geometry seen before the ghost goes, to check that it ended inside the
        // window.
        last = ghost()->geometry();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // The 20 ms make up for the watch starting slightly after the animation did.
    EXPECT_GE(flight.elapsed(), ChartWindowBoard::kDockMs - 20) << "the ghost lives as long as the animation";
    EXPECT_TRUE(board->window()->rect().intersects(last));
    // The board's own timer runs on the manual clock and needs this advance to finish the
    // minimising.
    clock.advance(ChartWindowBoard::kDockMs);
    ASSERT_TRUE(panel->isHidden());

    // Restore: the panel shows in the frame the ghost ends, without waiting for any later timer.
    a->isMinimizedRx().set(false);
    controller->restoredChartWindowKey.set(a->id());
    controller->restoreRequestId.set(controller->restoreRequestId.value() + 1);
    // The last advance in this test. If the panel's showing hung on a board timer, the loop below
    // would run into its limit of 5000 ms.
    clock.advance0();
    ASSERT_TRUE(ghost());
    bool gap = false;
    QElapsedTimer wait;
    wait.start();
    while (!panel->isVisible() && wait.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        // Checked after each turn of the event loop and remembered, so one turn with neither of
        // the two visible is enough to fail.
        gap = gap || (!ghost() && !panel->isVisible());
    }
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(gap) << "neither ghost nor panel on screen";
    EXPECT_FALSE(board->restoringIds().contains(a->id()));
}

TEST_F(ChartBoardTest, ActiveWindowResolutionAndPaintOrder)
{
    EXPECT_EQ(ChartWidget::resolveActiveWindow(*controller), nullptr);
    auto a = addChart(QStringLiteral("BTC"));
    auto b = addChart(QStringLiteral("ETH"));
    auto c = addChart(QStringLiteral("SOL"));
    // Without a key the last chart in the list is taken, and a key that names no chart gives the
    // same result further down.
    EXPECT_EQ(ChartWidget::resolveActiveWindow(*controller), c);
    controller->setActiveChartWindowKey(b->id());
    EXPECT_EQ(ChartWidget::resolveActiveWindow(*controller), b);
    controller->setActiveChartWindowKey(QStringLiteral("nobody"));
    EXPECT_EQ(ChartWidget::resolveActiveWindow(*controller), c);

    const std::vector<ChartWindowModelPtr> list{a, b, c};
    // The active chart moves to the end and is painted on top; the others keep their order. A key
    // that is missing, unknown or already last changes nothing.
    EXPECT_EQ(ChartWindowBoard::reorderWindows(list, a->id()), (std::vector<ChartWindowModelPtr>{b, c, a}));
    EXPECT_EQ(ChartWindowBoard::reorderWindows(list, c->id()), list);
    EXPECT_EQ(ChartWindowBoard::reorderWindows(list, std::nullopt), list);
    EXPECT_EQ(ChartWindowBoard::reorderWindows(list, QStringLiteral("x")), list);
}

TEST_F(ChartBoardTest, PanelTextsAndBody)
{
    struct Case
    {
        const char* interval;
        const char* label;
    };
    // Upper and lower case matter here: 1M is a month and gives MN1, while 15m counts minutes.
    // Spaces around the text are dropped, and a unit without a name of its own is just put in
    // upper case.
    const Case cases[] = {{"15m", "M15"}, {"1h", "H1"}, {"1d", "D1"}, {"1w", "W1"},
                          {"1M", "MN1"}, {" 30m ", "M30"}, {"", ""}, {"1s", "1S"}};
    for (const Case& c : cases)
        EXPECT_EQ(chartIntervalLabel(QString::fromLatin1(c.interval)), QString::fromLatin1(c.label)) << c.interval;

    auto a = addChart(QStringLiteral("BTC"));
    EXPECT_EQ(chartPanelTitle(*a), QStringLiteral("BTCUSDT"));
    // Has no suffix, so the title must come out as the plain symbol without one.
    auto bare = std::make_shared<ChartWindowModel>(ChartWindowModelArgs{
        .symbol = QStringLiteral("ETHBTC"), .prefix = QStringLiteral("ETH"), .marketType = QStringLiteral("Spot"),
        .interval = QStringLiteral("1h")});
    EXPECT_EQ(chartPanelTitle(*bare), QStringLiteral("ETHBTC"));
    bare->dispose();

    // Quick prices fall back to the last close while the last price is unknown.
    qix::KLineEntity candle;
    candle.timestamp = 1'700'000'000'000;
    candle.open = candle.high = candle.low = 100;
    candle.close = 101.5;
    a->klines().set(qix::KLineList{candle});
    // No last price was set on this model, so the close of the only candle stands in, for both the
    // buy and the sell price.
    EXPECT_DOUBLE_EQ(chartReferencePrice(*a), 101.5);
    showBoard();
    ChartPanel* panel = board->panelFor(a->id());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->bodyState(), QStringLiteral("chart"));
    const qix::QixChartWidgetParams p = panel->buildChartParams();
    EXPECT_EQ(p.quickBuyPrice, 101.5);
    EXPECT_EQ(p.quickSellPrice, 101.5);
    EXPECT_TRUE(p.isFutures);
    EXPECT_FALSE(p.showSymbolInfo);

    // A live candle's resync brings the new candle and keeps the chart's handlers working.
    auto* chart = panel->findChild<qix::QixChartWidget*>(QStringLiteral("chart_panel_chart"));
    ASSERT_NE(chart, nullptr);
    // The chart lies in a space-key guard: space pressed over it goes nowhere else.
    EXPECT_TRUE(qobject_cast<ChartSpaceKeyGuard*>(chart->parentWidget()));
    candle.close = 102.25;
    // A whole new list with the same timestamp: the chart must still hold one candle afterwards,
    // with the new close.
    a->klines().set(qix::KLineList{candle});
    settle();
    QCoreApplication::processEvents();
    ASSERT_EQ(chart->params().data.size(), 1);
    EXPECT_EQ(chart->params().data.last().close, 102.25);
    // A reference into the chart's own parameters, read after the resync, so a resync that dropped
    // the handlers would show here.
    const qix::QixChartWidgetParams& live = chart->params();
    for (bool set : {bool(live.onLoadMore), bool(live.onIndicatorRemoved), bool(live.onCrosshairActionSelected),
             bool(live.onTradeLineTap), bool(live.onTradeLineChanged), bool(live.onTradeLineChangeEnd),
             bool(live.onTradeLineRemoveRequested), bool(live.onPriceAlertLineChanged),
             bool(live.onPriceAlertLineChangeEnd), bool(live.onPriceAlertLineRemoveRequested),
             bool(live.onQuickBuyTap), bool(live.onQuickSellTap)})
        EXPECT_TRUE(set);
    ASSERT_TRUE(live.onQuickAmountChanged);
    // Calls the handler as the chart would; the amount has to arrive in the panel's model.
    live.onQuickAmountChanged(0.75);
    EXPECT_DOUBLE_EQ(a->quickTradeAmount().value(), 0.75);
    a->isLoadingRx().set(true);
    // The state follows the flag at once, and loading wins although the model has candles.
    EXPECT_EQ(panel->bodyState(), QStringLiteral("loading"));
    // A blueprint can be dropped on the body whatever it shows.
    for (const char* body : {"chart_panel_loading", "chart_panel_empty", "chart_panel_chart"}) {
        // All three bodies exist in the panel at the same time, whichever one is showing, so each
        // is checked for drops without switching the state.
        auto* w = panel->findChild<QWidget*>(QString::fromLatin1(body));
        ASSERT_NE(w, nullptr) << body;
        EXPECT_TRUE(w->acceptDrops()) << body;
    }
}

} // namespace

namespace {

qix::KLineList wave(int count, double base)
{
    // The candles come from sines of the index, so each run gives the same picture. The close
    // stays within 2.6 % of the base, each candle opens at the close before it, and the first one
    // opens and closes at the base: for 60000 it reaches from 59880 to 60120.
    qix::KLineList out;
    double prev = base;
    for (int i = 0; i < count; ++i) {
        const double close = base * (1 + 0.02 * std::sin(i * 0.07) + 0.006 * std::sin(i * 0.9));
        qix::KLineEntity k;
        k.open = prev;
        k.high = std::max(prev, close) * 1.002;
        k.low = std::min(prev, close) * 0.998;
        k.close = close;
        k.volume = 1000 + 800 * std::fabs(std::sin(i * 0.3));
        // Steps of 900,000 ms are 15 minutes, matching the interval addChart sets.
        k.timestamp = 1'700'000'000'000LL + i * 900'000LL;
        out.push_back(k);
        prev = close;
    }
    return out;
}

// The chart area with four charts, one maximised, and the navigation bar, rendered for looking at.
TEST_F(ChartBoardTest, ChartAreaRendersForLooking)
{
    const std::pair<const char*, double> bases[] = {{"BTC", 87000}, {"ETH", 2950}, {"SOL", 124}, {"XRP", 1.87}};
    for (const auto& [base, price] : bases) {
        auto m = addChart(QString::fromLatin1(base));
        m->klines().set(wave(300, price));
        m->lastPriceRx().set(m->klines().value().back().close);
    }
    // One chart still loading, one without candles.
    controller->chartWindows[3]->isLoadingRx().set(true);
    addChart(QStringLiteral("ADA"));
    // The chart area brings its own board, so the fixture's board stays unset in this test.
    ChartWidget area(controller.get());
    area.resize(1300, 760);
    area.show();
    settle();
    QCoreApplication::processEvents();
    settle();
    QCoreApplication::processEvents();
    const QString dir = qEnvironmentVariable("MORVI_TEST_OUTPUT", QStringLiteral(MORVI_TEST_BUILD_DIR "/test-output"));
    QDir().mkpath(dir);
    EXPECT_TRUE(area.grab().save(dir + QStringLiteral("/chart_board_grid.png")));
    // Four charts from the table and ADA make five tabs.
    EXPECT_EQ(area.navBar()->tabRects().size(), 5);
    EXPECT_EQ(area.board()->panelFor(controller->chartWindows[3]->id())->bodyState(), QStringLiteral("loading"));
    EXPECT_EQ(area.board()->panelFor(controller->chartWindows[4]->id())->bodyState(), QStringLiteral("empty"));

    controller->setActiveChartWindowKey(controller->chartWindows[1]->id());
    controller->toggleChartMaximized();
    settle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(area.toolBarRight()->isVisible());
    EXPECT_TRUE(area.grab().save(dir + QStringLiteral("/chart_board_maximised.png")));

    // The restore button follows the active chart's minimised flag.
    const auto restoreTip = [&] {
        for (auto* b : area.toolBarRight()->findChildren<ButtonWidget*>(QStringLiteral("chart_tool_bar_right_1")))
            if (b->isVisibleTo(area.toolBarRight()))
                return b->options().tooltip;
        return QString();
    };
    EXPECT_EQ(restoreTip(), QStringLiteral("maximize_restore_window"));
    controller->chartWindows[1]->isMinimizedRx().set(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(restoreTip(), QStringLiteral("restore_window"));
}

} // namespace

namespace {

TEST_F(ChartBoardTest, NavigationTabsActivateRestoreReorderAndScroll)
{
    auto a = addChart(QStringLiteral("BTC"));
    auto b = addChart(QStringLiteral("ETH"));
    auto c = addChart(QStringLiteral("SOL"));
    auto d = addChart(QStringLiteral("XRP"));
    // The bar works on the controller alone; no board is shown in this test.
    ChartNavBar nav(controller.get());
    nav.resize(900, ChartNavBar::kHeight);
    nav.show();
    QCoreApplication::processEvents();
    QList<QRectF> rects = nav.tabRects();
    ASSERT_EQ(rects.size(), 4);

    QTest::mouseClick(&nav, Qt::LeftButton, {}, rects[1].center().toPoint());
    EXPECT_EQ(controller->activeChartWindowKey.value(), b->id());

    // A minimised chart's tab is wider (restore icon) and a click restores it.
    const double before = nav.tabRects()[2].width();
    c->isMinimizedRx().set(true);
    EXPECT_GT(nav.tabRects()[2].width(), before);
    // The rectangles are read again because the wider tab shifted them.
    QTest::mouseClick(&nav, Qt::LeftButton, {}, nav.tabRects()[2].center().toPoint());
    EXPECT_FALSE(c->isMinimizedRx().value());
    EXPECT_EQ(controller->activeChartWindowKey.value(), c->id());

    // Dragging the first tab behind the last moves its chart to the end of the list.
    rects = nav.tabRects();
    const QPoint start = rects[0].center().toPoint();
    const QPoint end(int(rects[3].right()) + 10, start.y());
    QTest::mousePress(&nav, Qt::LeftButton, {}, start);
    // Built by hand so that it carries the held left button, which marks the move as part of a
    // drag. The target lies 10 pixels behind the last tab.
    QMouseEvent move(QEvent::MouseMove, QPointF(end), nav.mapToGlobal(QPointF(end)), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(&nav, &move);
    QTest::mouseRelease(&nav, Qt::LeftButton, {}, end);
    EXPECT_EQ(controller->chartWindows.items(), (std::vector<ChartWindowModelPtr>{b, c, d, a}));

    // Scrolling is clamped to the list's extent.
    nav.resize(200, ChartNavBar::kHeight);
    const double maxOffset = nav.maxScrollOffset();
    // The list must overflow the 200 pixels by more than a step, or the clamping at the ends could
    // not be told from an ordinary scroll.
    ASSERT_GT(maxOffset, ChartNavBar::kScrollStep);
    // With 40 left to the end, a full step would overshoot and has to stop at the end exactly.
    controller->chartNavScrollController->offset.set(maxOffset - 40);
    nav.scrollBy(ChartNavBar::kScrollStep, false);
    EXPECT_DOUBLE_EQ(controller->chartNavScrollController->offset.value(), maxOffset);
    controller->chartNavScrollController->offset.set(100);
    // From 100 a step back is held at 0 and does not go negative.
    nav.scrollBy(-ChartNavBar::kScrollStep, false);
    EXPECT_DOUBLE_EQ(controller->chartNavScrollController->offset.value(), 0);

    // Only the arrows scroll the list: a wheel over it leaves the offset alone.
    controller->chartNavScrollController->offset.set(60);
    QWheelEvent wheel(QPointF(50, 15), nav.mapToGlobal(QPointF(50, 15)), {}, QPoint(0, -120), Qt::NoButton, {},
        Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&nav, &wheel);
    EXPECT_DOUBLE_EQ(controller->chartNavScrollController->offset.value(), 60);
}

TEST_F(ChartBoardTest, HeaderButtonsAndDoubleClickReachTheController)
{
    auto a = addChart(QStringLiteral("BTC"));
    auto b = addChart(QStringLiteral("ETH"));
    showBoard();
    ChartPanelHeader* header = board->panelFor(a->id())->header();
    EXPECT_EQ(header->titleText(), QStringLiteral("BTCUSDT"));
    EXPECT_EQ(header->intervalText(), QStringLiteral("M15"));
    // The point lies on the title side of the header, away from its buttons. The chart was not
    // active before, so the double click has to activate it first and then maximise it.
    QTest::mouseDClick(header, Qt::LeftButton, {}, QPoint(40, 16));
    settle();
    EXPECT_EQ(controller->activeChartWindowKey.value(), a->id());
    EXPECT_TRUE(controller->isChartMaximized.value());
    EXPECT_TRUE(a->isMaximized().value());
    // Back to the normal board, so that the minimising below starts from an ordinary panel.
    controller->toggleChartMaximized();
    settle();

    // Minimise: the controller flags the chart and the board docks it.
    QTest::mouseClick(static_cast<QWidget*>(board->panelFor(b->id())->header()->button(0)), Qt::LeftButton);
    EXPECT_TRUE(b->isMinimizedRx().value());
    EXPECT_TRUE(board->minimizingIds().contains(b->id()));
    clock.advance(ChartWindowBoard::kDockMs);
    EXPECT_TRUE(board->panelFor(b->id())->isHidden());
}

} // namespace

namespace {

TEST_F(ChartBoardTest, ClosingTheMaximisedChartFromItsControllerMaximisesTheNextActive)
{
    auto a = addChart(QStringLiteral("BTC"));
    auto b = addChart(QStringLiteral("ETH"));
    showBoard();
    controller->setActiveChartWindowKey(b->id());
    controller->toggleChartMaximized();
    settle();
    ASSERT_TRUE(b->isMaximized().value());
    // The chart to close is described by its symbol, market and interval and not by its id, so
    // each field is copied from the model.
    OpenChartWindowArgs args;
    args.symbol = b->symbol();
    args.prefix = b->prefix();
    args.suffix = b->suffix();
    args.interval = b->interval();
    args.mode = b->mode();
    args.type = b->marketType();
    // The controller removes b and chooses the next active chart itself. The maximised state must
    // pass on to a without the test setting the key.
    controller->closeChartWindow(args);
    settle();
    ASSERT_EQ(controller->chartWindows.size(), 1u);
    EXPECT_EQ(board->panelFor(b->id()), nullptr);
    EXPECT_FALSE(board->hasRestoreCache(b->id()));
    EXPECT_TRUE(controller->isChartMaximized.value());
    EXPECT_TRUE(a->isMaximized().value());
}

} // namespace

namespace {

TEST_F(ChartBoardTest, NewWindowClosesTheBoardChartOnlyWhenTheWindowOpened)
{
    auto a = addChart(QStringLiteral("BTC"));
    auto b = addChart(QStringLiteral("ETH"));
    showBoard();
    using Open = std::function<QCoro::Task<std::optional<QString>>(ChartWindowModelPtr)>;
    struct Case
    {
        const char* name;
        Open open;
        std::size_t chartsLeft;
        int arranges;   // arrange requests: none, the board chart is only closed
    };
    // The order matters: the first two cases must leave b on the board for the next one, and the
    // last takes it away. An empty string still means that the window opened; only a missing value
    // or an exception means that it did not.
    const Case cases[] = {
        {"refused", [](ChartWindowModelPtr) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, 2, 0},
        {"failed", [](ChartWindowModelPtr) -> QCoro::Task<std::optional<QString>> {
             // The co_return below is never reached, but it makes the lambda a coroutine. Without
             // it the exception would leave the call itself instead of coming out where the task
             // is awaited.
             throw std::runtime_error("no window manager");
             co_return QString();
         },
         2, 0},
        {"opened", [](ChartWindowModelPtr) -> QCoro::Task<std::optional<QString>> { co_return QString(); }, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChartBoardLinks::instance().openStandaloneWindow = c.open;
        const int before = controller->arrangeRequestId.value();
        // Looked up in each case, which also proves that the failed attempts before left the panel
        // in place.
        ChartPanel* panel = board->panelFor(b->id());
        ASSERT_NE(panel, nullptr);
        QTest::mouseClick(static_cast<QWidget*>(panel->header()->button(2)), Qt::LeftButton);
        settle();
        EXPECT_EQ(controller->chartWindows.size(), c.chartsLeft);
        EXPECT_EQ(controller->arrangeRequestId.value() - before, c.arranges);
    }
    // The links are shared by the whole process, so the hook is taken out again before other tests
    // run.
    ChartBoardLinks::instance().openStandaloneWindow = {};
    EXPECT_EQ(controller->chartWindows.items(), std::vector<ChartWindowModelPtr>{a});
}

} // namespace

namespace {

// Counts the paint events a widget receives.
struct PaintCounter : QObject
{
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        // The event goes on to the widget, so counting does not change what is painted.
        return false;
    }
};

// The picture the window of `w` has on the screen.
QImage onScreen(QWidget& w)
{
    // Takes what is really on the screen, not a new rendering as grab() does, so areas that were
    // not repainted show up. Dropping the alpha channel lets both pictures be compared.
    return w.window()->screen()->grabWindow(w.window()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// A board chart paints what lies under its transparent background itself (the body, the frame's bottom border and
// its shadow over the board): the board looks as it does when the panel and the board paint that, and a live
// candle's strip repaints nothing under or over the chart (the resize bands on its edges included) and leaves the
// screen as a fresh paint.
TEST_F(ChartBoardTest, ABoardChartPaintsWhatLiesUnderItAsThePanelDoes)
{
    auto m = addChart(QStringLiteral("BTC"), {8, 8}, {478, 223});
    // Prices at a cent, as an exchange sends them: a price with a double's full digits would widen the shared
    // decimals on the first strip and turn it into a whole paint.
    const auto cents = [](double v) { return std::round(v * 100) / 100; };
    qix::KLineList candles = wave(300, 60000);
    // High and low need the rounding too, as wave() multiplies them by 1.002 and 0.998.
    for (qix::KLineEntity& k : candles)
        for (double* v : {&k.open, &k.high, &k.low, &k.close})
            *v = cents(*v);
    m->klines().set(candles);
    m->lastPriceRx().set(m->klines().value().back().close);
    for (const bool maximised : {false, true}) {
        SCOPED_TRACE(maximised ? "maximised" : "on the board");
        // Builds a new board for each round, while the model and its changed candle carry over
        // from the first round to the second.
        showBoard({980, 470});
        if (maximised) {
            controller->setActiveChartWindowKey(m->id());
            controller->toggleChartMaximized();
        }
        // One round may queue work for the next, so several are run to get the first full paints
        // out of the way before counting begins.
        for (int i = 0; i < 3; ++i) {
            settle();
            QCoreApplication::processEvents();
        }
        ChartPanel* panel = board->panelFor(m->id());
        ASSERT_TRUE(panel && panel->chart());
        qix::QixChartWidget* chart = panel->chart();
        if (!maximised) { // the chart reaches into the frame's bottom border and shadow
            ASSERT_GT(chart->mapTo(panel, QPoint(0, chart->height())).y(), panel->height() - 3);
        }

        PaintCounter panelPaints, bandPaints;
        panel->installEventFilter(&panelPaints);
        const QList<QWidget*> bands = panel->findChildren<QWidget*>(QStringLiteral("chart_panel_resize_band"));
        // A maximised chart may have no bands; the loops below then do nothing and the band count
        // stays 0.
        if (!maximised) {
            ASSERT_FALSE(bands.isEmpty());
        }
        for (QWidget* band : bands)
            band->installEventFilter(&bandPaints);
        // Both counters keep running over the chart's life, so what counts is the difference from
        // here on.
        const int strips = chart->partialMainLayerPaints();
        const int ticks = chart->klineCountdownTick();
        // Changes the model's last candle in place, which notifies nobody, so the calls after it
        // have to announce the change. A close of 60000 becomes 60060, and the high is raised with
        // it so that the candle still contains its close.
        qix::KLineEntity& live = m->candles().last();
        live.close = cents(live.close * 1.001);
        live.high = std::max(live.high, live.close);
        m->notifyCandlesChanged();
        m->setLastPrice(live.close);
        m->requestDataRefresh(true);
        for (int i = 0; i < 3; ++i) {
            settle();
            QCoreApplication::processEvents();
        }
        // The filters come off before the grab below, which paints every widget and would spoil
        // the counts.
        panel->removeEventFilter(&panelPaints);
        for (QWidget* band : bands)
            band->removeEventFilter(&bandPaints);
        // The countdown's tick on a second that passes meanwhile repaints a strip of its own.
        EXPECT_GE(chart->partialMainLayerPaints(), strips + 1);
        // Without a tick in between exactly one strip is allowed, with one tick up to two. A whole
        // paint instead of a strip would miss the lower bound.
        EXPECT_LE(chart->partialMainLayerPaints(), strips + 1 + (chart->klineCountdownTick() - ticks));
        EXPECT_EQ(panelPaints.paints, 0);
        EXPECT_EQ(bandPaints.paints, 0) << "the resize bands over the chart's edges draw nothing";
        const QImage own = board->grab().toImage();
        // The screen holds the old picture plus the strip, the grab a complete fresh paint. A
        // difference means that the strip left something outdated behind.
        EXPECT_EQ(onScreen(*board), own.convertToFormat(QImage::Format_RGB32));

        // Without its backdrop the chart leaves its background transparent, so the panel and the
        // board show through. The picture must be the same as with the chart painting that part.
        chart->setBackdrop({});
        EXPECT_EQ(board->grab().toImage(), own) << "the backdrop is what the panel and the board paint";
        // The board goes before the next round, which needs a fresh panel with its backdrop in
        // place.
        board.reset();
    }
}

} // namespace

namespace {

// A new live quick price reaches the chart's pads without a new layout of the chart; a new candle still lays it out.
TEST_F(ChartBoardTest, ALiveQuickPriceReachesOnlyThePads)
{
    auto m = addChart(QStringLiteral("BTC"), {8, 8}, {478, 223});
    m->klines().set(wave(300, 60000));
    // The pads exist only while quick trading is shown, and the assertion below needs them.
    m->showQuickTrade().set(true);
    showBoard({980, 470});
    const auto turn = [this] {
        for (int i = 0; i < 3; ++i) {
            settle();
            QCoreApplication::processEvents();
        }
    };
    turn();
    qix::QixChartWidget* chart = board->panelFor(m->id())->chart();
    ASSERT_TRUE(chart && chart->quickTradePanel());
    // Kept for comparison: a new layout gives the chart another mapper, so an unchanged one shows
    // that none took place.
    const auto layout = chart->mapper();
    m->liveQuickBuyPrice().set(60001.5);
    m->liveQuickSellPrice().set(59999.5);
    turn();
    EXPECT_EQ(chart->params().quickBuyPrice, 60001.5);
    EXPECT_EQ(chart->params().quickSellPrice, 59999.5);
    // The prices have arrived in the parameters while the layout is still the first one.
    EXPECT_EQ(chart->mapper(), layout) << "no new layout";

    m->candles().last().close += 10;
    m->notifyCandlesChanged();
    // Changed together with the candle, to check that a new layout does not bring back the older
    // quick price.
    m->liveQuickBuyPrice().set(60002.5);
    turn();
    EXPECT_NE(chart->mapper(), layout);
    EXPECT_EQ(chart->params().quickBuyPrice, 60002.5);
}

} // namespace
