/*
 * Feeds hand-written market rows and settings through the fixture's stream and config, then checks
 * what one MarketTradeController makes of them and what the list, grid and page show. The
 * controller holds the shared state: tab, search text, sort and view mode are set on it, and the
 * widgets follow. Much of this arrives through the event loop, so the widget tests settle, spin or
 * await between a change and its check. Steps within a test build on the tab, sort and rows left
 * by the steps before them, so their order matters.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "home/market_list_fixture.h"
#include "pages/home/market_list/market_price_widget.h"
#include "pages/home/market_list/market_rows_model.h"
#include "pages/market_trade/market_trade_controller.h"
#include "pages/market_trade/market_trade_page.h"
#include "pages/market_trade/market_trade_views.h"
#include "support/test_support.h"

using namespace morvi;
using namespace morvi::test;
using Field = MarketTradeSortField;
using Order = MarketTradeSortOrder;

namespace {

class QuoteBoardTest : public MarketViewFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first because config and stream are used right after it. The mode
        // is set before the controller exists, so its first load already runs for Spot.
        MarketViewFixture::SetUp();
        config->marketMode().set("Spot");
        controller = &ServiceRegistry::instance().put(std::make_unique<MarketTradeController>());
        // The controller's own first load (when it becomes ready) runs to its end first.
        settle();
        spinUntil([&] { return !controller->loading().value(); });
        // These rows go in after the first load has ended, so that load cannot replace them.
        // SOLUSDT and WBTCUSDT share the quote volume 3e8 to force a tie, and WBTCUSDT has neither
        // price nor change.
        stream->setMarketData({
            marketRow("BTCUSDT", "BTC", "USDT", 110, 10, 5e9),
            marketRow("ETHBTC", "ETH", "BTC", 0.05, -0.1234, 2e6),
            marketRow("SOLUSDT", "SOL", "USDT", 150.25, -2.0, 3e8),
            marketRow("WBTCUSDT", "WBTC", "USDT", std::nullopt, std::nullopt, 3e8),
        });
        // The padded and the blank entry are deliberate: the tabs must come out trimmed and
        // without the blank one.
        config->symbolNavList().set({"USDT", " BTC ", ""});
    }
    static QStringList symbolsOf(const std::vector<SymbolModel>& rows)
    {
        QStringList out;
        for (const SymbolModel& r : rows)
            out << r.symbol;
        return out;
    }
    // Not owned here: the registry takes the unique_ptr and hands back a reference.
    MarketTradeController* controller = nullptr;
};

} // namespace

TEST_F(QuoteBoardTest, TabsFilterAndDefaultOrder)
{
    // The watchlist tab is put in front of the configured ones, so configured tabs start at index
    // 1, which is also the default.
    EXPECT_EQ(controller->symbolNavTabs(), QStringList({"watchlist_label", "USDT", "BTC"}));
    EXPECT_EQ(controller->defaultSymbolNavIndex(), 1);
    controller->setActiveNavIndex(1);
    // Quote volume descending, then latest price descending (a missing number counts as 0).
    EXPECT_EQ(symbolsOf(controller->visibleMarketData()), QStringList({"BTCUSDT", "SOLUSDT", "WBTCUSDT"}));
    // An index past the end is clamped to the last tab: with three tabs, 9 becomes 2.
    controller->setActiveNavIndex(9);
    EXPECT_EQ(controller->activeNavIndex().value(), 2);
    EXPECT_EQ(symbolsOf(controller->visibleMarketData()), QStringList({"ETHBTC"}));
    controller->setSearchQuery("  btc ");
    EXPECT_EQ(controller->searchQuery().value(), "btc");
    // A search looks across tabs: the BTC tab is still active, yet USDT pairs match too. The order
    // remains quote volume descending, 5e9, 3e8, 2e6.
    EXPECT_EQ(symbolsOf(controller->visibleMarketData()), QStringList({"BTCUSDT", "WBTCUSDT", "ETHBTC"}));
    controller->setSearchQuery("");
    controller->setActiveNavIndex(0);
    EXPECT_TRUE(controller->visibleMarketData().empty());
    // With no configured tabs only the watchlist is left, so the default index falls back to 0.
    config->symbolNavList().set({});
    EXPECT_EQ(controller->defaultSymbolNavIndex(), 0);

    // Futures: the tab and the row's mode share one look-up key.
    config->marketMode().set("Futures");
    // "USDT", "usdt-m" and "LINEAR_USDT" all reduce to the key USDT. D is quoted in USDT but
    // carries no mode, so in Futures it belongs to neither tab; E lands under COIN. The volumes 3,
    // 2, 1 fix the order A, B, C.
    stream->setMarketData({marketRow("A", "A", "USDT", 1, 1, 3, "USDT"), marketRow("B", "B", "USDT", 1, 1, 2, "usdt-m"),
                           marketRow("C", "C", "USDT", 1, 1, 1, "LINEAR_USDT"), marketRow("D", "D", "USDT", 1, 1, 0),
                           marketRow("E", "E", "USD", 1, 1, 0, "COIN-M")});
    config->symbolNavList().set({"USDT", "COIN"});
    controller->setActiveNavIndex(1);
    EXPECT_EQ(symbolsOf(controller->visibleMarketData()), QStringList({"A", "B", "C"}));
    controller->setActiveNavIndex(2);
    EXPECT_EQ(symbolsOf(controller->visibleMarketData()), QStringList({"E"}));
}

TEST_F(QuoteBoardTest, SortCycles)
{
    controller->setActiveNavIndex(1);
    // Repeated header clicks on one field go ascending, descending, then unsorted, which brings
    // back the default order.
    const Order header[] = {Order::asc, Order::desc, Order::none};
    for (Order o : header) {
        controller->toggleSort(Field::price);
        EXPECT_EQ(controller->sortOrder().value(), o);
    }
    EXPECT_EQ(symbolsOf(controller->sortedVisibleMarketData()), symbolsOf(controller->visibleMarketData()));
    controller->toggleSort(Field::price);
    // The fourth click starts the cycle again at ascending. The missing WBTCUSDT price counts as 0
    // and so comes before 110 and 150.25.
    EXPECT_EQ(symbolsOf(controller->sortedVisibleMarketData()), QStringList({"WBTCUSDT", "BTCUSDT", "SOLUSDT"}));
    EXPECT_EQ(controller->sortShortcutText(Field::price), "↑");
    EXPECT_EQ(controller->sortShortcutText(Field::change), "");
    // Unlike the header, the menu only flips between ascending and descending and never passes
    // through unsorted.
    controller->toggleSortFromContextMenu(Field::price);
    EXPECT_EQ(controller->sortOrder().value(), Order::desc);
    controller->toggleSortFromContextMenu(Field::price);
    EXPECT_EQ(controller->sortOrder().value(), Order::asc);
    // Choosing another field moves the sort to it; the price field stops being active.
    controller->toggleSortFromContextMenu(Field::pair);
    EXPECT_EQ(symbolsOf(controller->sortedVisibleMarketData()), QStringList({"BTCUSDT", "SOLUSDT", "WBTCUSDT"}));
    EXPECT_TRUE(controller->isSortFieldActive(Field::pair));
    EXPECT_FALSE(controller->isSortFieldActive(Field::price));
}

TEST_F(QuoteBoardTest, DisplayTexts)
{
    // The amount is worked back from the current price and the percentage: 110 at +10% means an
    // earlier price of 110 / 1.10 = 100, so +10. At -100% the divisor is 0, so no amount can be
    // given and "--" stands in.
    const struct
    {
        SymbolModel row;
        const char *price, *change, *amount, *amountPercent;
    } cases[] = {
        {marketRow("X", "X", "USDT", 110, 10), "110", "+10%", "+10", "+10(10%)"},
        {marketRow("X", "X", "USDT", 650.5, -0.1234), "650.5", "-0.123%", "-0.803709", "-0.803709(-0.123%)"},
        {marketRow("X", "X", "USDT", 12, 0), "12", "+0%", "+0", "+0(0%)"},
        {marketRow("X", "X", "USDT", 5, -100), "5", "-100%", "--", "--"},
        {marketRow("X", "X", "USDT", std::nullopt, 1), "--", "+1%", "--", "--"},
        // A tiny price keeps its digits instead of showing "0".
        {marketRow("X", "X", "USDT", 0.0000001234, 2), "0.0000001234", "+2%", "+0.00000000242", "+0.00000000242(2%)"},
        // Far outside any market: missing, not hundreds of digits.
        {marketRow("X", "X", "USDT", 1e308, 2), "--", "+2%", "--", "--"},
        {marketRow("X", "X", "USDT", 10, 1e300), "10", "--", "--", "--"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MarketTradeController::buildPriceText(c.row), QString::fromUtf8(c.price));
        EXPECT_EQ(MarketTradeController::buildChangeText(c.row), QString::fromUtf8(c.change));
        EXPECT_EQ(MarketTradeController::buildChangeAmountText(c.row), QString::fromUtf8(c.amount));
        EXPECT_EQ(MarketTradeController::buildChangeAmountPercentText(c.row), QString::fromUtf8(c.amountPercent));
    }
    SymbolModel volumes = marketRow("X", "X", "USDT", 1, 1, 1234567);
    // A volume of 0 is shown as missing, not as "0".
    volumes.volume = 0;
    EXPECT_EQ(MarketTradeController::buildQuoteVolumeText(volumes), "1.23M");
    EXPECT_EQ(MarketTradeController::buildVolumeText(volumes), "--");
    EXPECT_EQ(MarketTradeController::buildHighPriceText(volumes), "--");
    // These values are finite, so a check for infinity or NaN alone would let them through; the
    // builders must also reject absurd magnitudes.
    volumes.quoteVolume = 1e308;
    volumes.volume = 1e300;
    volumes.highPrice = 1e200;
    EXPECT_EQ(MarketTradeController::buildQuoteVolumeText(volumes), "--");
    EXPECT_EQ(MarketTradeController::buildVolumeText(volumes), "--");
    EXPECT_EQ(MarketTradeController::buildHighPriceText(volumes), "--");
    EXPECT_EQ(MarketTradeController::buildSymbolPair(marketRow("eth-usdt-swap", "ETH", "USDT", 1, 1)), "ETHUSDT");
    // Without a symbol the pair is built from base and quote, in upper case.
    EXPECT_EQ(MarketTradeController::buildSymbolPair(marketRow("", "eth", "btc", 1, 1)), "ETHBTC");
    // The key ignores outer spaces, case and separators. Known margin names shrink to their coin
    // part, while an unknown one such as "x-y" just loses its separator.
    EXPECT_EQ(MarketTradeController::modeLookupKey(" linear_usdt "), "USDT");
    EXPECT_EQ(MarketTradeController::modeLookupKey("coin-m"), "COIN");
    EXPECT_EQ(MarketTradeController::modeLookupKey("x-y"), "XY");
}

TEST_F(QuoteBoardTest, GridLayoutAndCardColours)
{
    const struct
    {
        qreal width;
        // Both wide cases work out at 120 per column (600 / 120 = 5). Widths too small for one
        // column, even 0, still give 1.
        int columns;
    } widths[] = {{600, 5}, {1200, 10}, {100, 1}, {0, 1}};
    for (const auto& w : widths)
        EXPECT_EQ(market_trade::GridWidget::columnCount(w.width), w.columns) << w.width;

    const struct
    {
        std::optional<double> change;
        // No change is coloured as a rise. The limit 3 still belongs to the inner band on both
        // sides; only beyond it, as at 3.01 or -3.01, does the strongest colour apply.
        QRgb colour;
    } colours[] = {{0, 0xFF56B37B},    {0.5, 0xFF56B37B}, {1, 0xFF65B986},   {3, 0xFF45BB73},     {3.01, 0xFF319658},
                   {-0.5, 0xFFEA5351}, {-1, 0xFFDD3937},  {-3, 0xFFED201D},  {-3.01, 0xFFC60502}};
    for (const auto& c : colours)
        EXPECT_EQ(market_trade::GridWidget::resolveItemBackgroundColor(c.change).rgba(), c.colour) << *c.change;
    // Kept out of the table because the failure message there dereferences the optional. The
    // tolerance allows for the rounding of a stored alpha.
    const QColor none = market_trade::GridWidget::resolveItemBackgroundColor(std::nullopt);
    EXPECT_NEAR(none.alphaF(), 0.45, 0.01);
}

TEST_F(QuoteBoardTest, FavouritesPerModeAndInStepWithTheHomeList)
{
    controller->setActiveNavIndex(1);
    auto home = std::make_unique<MarketPriceWidget>();
    home->show();
    spinUntil([&] { return !home->isLoading(); });
    const SymbolModel sol = marketRow("SOLUSDT", "SOL", "USDT", 150.25, -2.0, 3e8);

    await(controller->toggleFavorite(sol));
    EXPECT_TRUE(controller->isFavorite(sol));
    // Stars are stored under the current market mode, so a Spot star leaves the Futures list
    // empty.
    EXPECT_EQ(storedFavorites("Spot"), QStringList({"SOLUSDT"}));
    EXPECT_TRUE(storedFavorites("Futures").isEmpty());
    // The home list reads the stars when it is made (and at a mode switch): a new one shows it.
    EXPECT_FALSE(home->state().isFavorite(sol));
    home = std::make_unique<MarketPriceWidget>();
    home->show();
    ASSERT_TRUE(spinUntil([&] { return home->state().isFavorite(sol); }, 2000));

    // A star set in the home list reaches the quote board.
    const SymbolModel btc = marketRow("BTCUSDT", "BTC", "USDT", 110, 10, 5e9);
    await(home->toggleFavorite(btc));
    ASSERT_TRUE(spinUntil([&] { return controller->isFavorite(btc); }, 2000));
    // This widget already knows the SOLUSDT star, as asserted above, so toggling removes it
    // instead of adding it.
    await(home->toggleFavorite(sol));
    ASSERT_TRUE(spinUntil([&] { return !controller->isFavorite(sol); }, 2000));

    // Switching the mode swaps in that mode's own stars; the wait lets the load it starts finish
    // before the check.
    config->marketMode().set("Futures");
    spinUntil([&] { return !controller->loading().value(); });
    EXPECT_FALSE(controller->isFavorite(btc));
}

TEST_F(QuoteBoardTest, RowsTakeTheShortcutsAndTheMenu)
{
    controller->setActiveNavIndex(1);
    std::vector<MarketChartOpenArgs> charts;
    // A lambda coroutine reads its captures from the closure, not from its own frame, so the
    // opener has to stay stored while its task runs.
    MarketRowWindowOpeners::instance().openChartWindow = [&](QWidget*, MarketChartOpenArgs a) -> QCoro::Task<void> {
        charts.push_back(a);
        co_return;
    };
    std::vector<QStringList> insights;
    MarketRowWindowOpeners::instance().openMarketInsights = [&](QWidget*, QString s, QString t) -> QCoro::Task<void> {
        insights.push_back({s, t});
        co_return;
    };
    // A blank default interval must fall back to "15m", which the chart and insights checks below
    // expect.
    config->defaultInterval().set("  ");
    market_trade::ListWidget list;
    list.resize(900, 400);
    list.show();
    settle();
    ASSERT_EQ(list.rowsModel()->rowCount(), 3);

    // A row without any key never becomes the target.
    EXPECT_FALSE(list.setMarketPriceShortcutTarget(marketRow("", std::nullopt, std::nullopt, 1, 1)));
    EXPECT_FALSE(MarketPriceShortcutBridge::canExecute("market_price.chart.open"));

    // Row 1 is SOLUSDT, second by quote volume on the USDT tab.
    const SymbolModel sol = *list.rowsModel()->rowAt(1);
    ASSERT_TRUE(list.setMarketPriceShortcutTarget(sol));
    // The row offers chart, insights and sort commands, but no favourite toggle, even with a valid
    // target.
    EXPECT_FALSE(MarketPriceShortcutBridge::canExecute("market_price.favorite.toggle"));
    ASSERT_TRUE(runCommand("market_price.chart.open"));
    // The opener runs as a coroutine, so the event loop gets a turn before its record is read.
    settle();
    ASSERT_EQ(charts.size(), 1u);
    EXPECT_EQ(charts[0].symbol, "SOLUSDT");
    EXPECT_EQ(charts[0].prefix, "SOL");
    EXPECT_EQ(charts[0].type, "Spot");
    EXPECT_EQ(charts[0].interval, "15m");
    ASSERT_TRUE(runCommand("market_price.market_insights.open"));
    settle();
    ASSERT_EQ(insights.size(), 1u);
    EXPECT_EQ(insights[0], QStringList({"SOLUSDT", "15m"}));
    // The volume command sorts by quote volume, not base volume. This first toggle gives
    // ascending, hence the check mark and "↑" on menu item 6 below.
    ASSERT_TRUE(runCommand("market_price.sort.volume"));
    EXPECT_EQ(controller->sortField().value(), Field::quoteVolume);

    const QList<ContextMenuItem> items = list.buildItemMenu(sol);
    QStringList ids;
    for (const ContextMenuItem& i : items)
        ids << i.id;
    EXPECT_EQ(ids, QStringList({"chart_window", "market_depth", "market_insights", "", "sort_price", "sort_change",
                                "sort_quote_volume"}));
    EXPECT_TRUE(items[6].checked);
    EXPECT_TRUE(items[6].shortcut.endsWith(QStringLiteral("↑")));

    // The watchlist without favourites shows only the empty state.
    controller->setActiveNavIndex(0);
    settle();
    EXPECT_TRUE(list.showsEmptyState());

    // A view that goes (the page switching to the other view) takes its commands with it.
    {
        market_trade::GridWidget grid;
        grid.show();
        // The watchlist tab is empty, so a tab with rows must be active before row 0 is
        // dereferenced.
        controller->setActiveNavIndex(1);
        settle();
        ASSERT_TRUE(grid.setMarketPriceShortcutTarget(*grid.rowsModel()->rowAt(0)));
        EXPECT_TRUE(MarketPriceShortcutBridge::canExecute("market_price.depth.open"));
    }
    // The outer list is still alive, but its earlier target does not come back when the grid goes.
    EXPECT_FALSE(MarketPriceShortcutBridge::canExecute("market_price.depth.open"));
}

TEST_F(QuoteBoardTest, PageSwitchesViewsAndRenders)
{
    MarketTradePage page;
    page.resize(1200, 700);
    page.show();
    // While a load runs the loading bar stands in for the rows.
    auto load = controller->loadMarketQuoteData();
    // The load runs up to its first suspension as soon as it is called, so the bar is visible
    // before anything awaits it.
    EXPECT_TRUE(page.showsLoading());
    await(std::move(load));
    EXPECT_FALSE(page.showsLoading());
    config->symbolNavList().set({"USDT", "BTC"});
    settle();
    ASSERT_NE(dynamic_cast<market_trade::GridWidget*>(page.currentView()), nullptr);
    page.grab().save(outputDir("quote_board") + "/quote_board_grid.png");
    controller->setViewMode(MarketTradeViewMode::list);
    settle();
    // The view is fetched again after the switch, since the page replaces the old widget; the
    // earlier pointer must not be reused.
    ASSERT_NE(dynamic_cast<market_trade::ListWidget*>(page.currentView()), nullptr);
    page.grab().save(outputDir("quote_board") + "/quote_board_list.png");
}
