/*
 * Checks the rules behind the market list: the texts of a row, which rows a tab or search selects,
 * how they are ordered, and how the item model passes a new list on to its views. Rows come from
 * marketRow, and symbolsOf reduces a result to its symbols so that content and order are compared
 * at once. The state object keeps tab, search, favourites and sort between calls, so within a test
 * the later checks depend on the values set before them.
 */
#include <limits>

#include <gtest/gtest.h>

#include "home/market_list_fixture.h"
#include "pages/home/market_list/market_list_rules.h"
#include "pages/home/market_list/market_rows_model.h"

using namespace morvi;
using namespace morvi::test;
using Field = MarketPriceListState::SortField;
using Order = MarketPriceListState::SortOrder;

namespace {

QStringList symbolsOf(const std::vector<SymbolModel>& rows)
{
    QStringList out;
    for (const SymbolModel& r : rows)
        out << r.symbol;
    return out;
}

} // namespace

TEST(MarketListText, LatestPriceKeepsItsOwnDecimals)
{
    // At least two decimals are shown, so 0.1 becomes 0.10, and further ones are kept as they are.
    // 0.0000001 counts as an exponent form and gets eight decimals, 0.00000010, but at 1.5e-12
    // eight decimals would all be zeros, so the significant digits are written out.
    const struct
    {
        double price;
        const char* text;
    } cases[] = {
        {0.1, "0.10"},          {100.0, "100.00"},       {250.5, "250.50"},   {0.001234, "0.001234"},
        {0.0000001, "0.00000010"}, {2.5, "2.50"},        {0.12345, "0.12345"}, {-3.5, "-3.50"},
        {65000.12, "65000.12"}, {0.000001, "0.000001"},
        // An exponent form gets eight decimals; a price those would show as 0 keeps its significant digits.
        {1.2345e-7, "0.00000012"}, {1.5e-12, "0.0000000000015"}, {3.2e-9, "0.0000000032"},
        // Beyond twenty decimals the shortest form itself is shown, never "0".
        {4e-23, "4e-23"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MarketRowText::formatLatestPrice(c.price), QString::fromLatin1(c.text)) << c.price;
}

TEST(MarketListText, PlainNumberNeverHidesATinyValue)
{
    // Six decimals are the normal limit, which cuts 0.000123456 to 0.000123. 1.2346e-8 would then
    // read as 0, so it is given four significant digits instead, 0.00000001235.
    const struct
    {
        double value;
        const char* text;
    } cases[] = {
        {650.5, "650.5"}, {0.000123456, "0.000123"}, {12, "12"}, {0, "0"}, {-1.25, "-1.25"},
        {1.2346e-8, "0.00000001235"}, {-2e-9, "-0.000000002"}, {123456789.5, "123456789.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MarketRowText::formatPlainNumber(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST(MarketListText, RowTexts)
{
    // Prefix and suffix are trimmed and put in upper case for the pair text. The volume is
    // shortened by thousands: 1234567 to 1.23M and, further down, 1500 to 1.5K, while 999 stays.
    const SymbolModel btc = marketRow("BTCUSDT", "btc ", "usdt", 65000.5, 1.5, 1234567);
    EXPECT_EQ(MarketPriceListState::buildPairText(btc), "BTCUSDT");
    EXPECT_EQ(MarketPriceListState::buildVolumeText(btc), "1.23M");
    EXPECT_EQ(MarketPriceListState::buildMarketSubtitleText(" Perpetual ", btc), "Perpetual 1.23M");
    EXPECT_EQ(MarketPriceListState::buildChangeText(btc), "+1.5%");
    EXPECT_EQ(MarketPriceListState::valueColor(btc), QColor::fromRgba(MarketRowText::kUpColor));

    const SymbolModel down = marketRow("ETHBTC", "ETH", "BTC", 0.05, -3.14159, 1500);
    EXPECT_EQ(MarketPriceListState::buildPairText(down), "ETHBTC");
    EXPECT_EQ(MarketPriceListState::buildChangeText(down), "-3.142%");
    EXPECT_EQ(MarketPriceListState::buildVolumeText(down), "1.5K");
    EXPECT_EQ(MarketPriceListState::valueColor(down), QColor::fromRgba(MarketRowText::kDownColor));

    const SymbolModel flat = marketRow("OP", "OP", "", 2.0, 0.0, 999);
    EXPECT_EQ(MarketPriceListState::buildPairText(flat), "OP");
    EXPECT_EQ(MarketPriceListState::buildChangeText(flat), "+0%");
    EXPECT_EQ(MarketPriceListState::buildVolumeText(flat), "999");

    // Missing numbers show "--" in white; the subtitle keeps the contract tag.
    const SymbolModel bare = marketRow(" eth-swap ", std::nullopt, std::nullopt, std::nullopt, 2.0);
    EXPECT_EQ(MarketPriceListState::buildPairText(bare), "ETH");
    EXPECT_EQ(MarketPriceListState::buildPriceText(bare), "--");
    // The row has a change of 2.0, but without a price it is not shown either.
    EXPECT_EQ(MarketPriceListState::buildChangeText(bare), "--");
    EXPECT_EQ(MarketPriceListState::buildMarketSubtitleText("Perpetual", bare), "Perpetual --");
    EXPECT_EQ(MarketPriceListState::valueColor(bare), QColor(Qt::white));
    EXPECT_EQ(MarketPriceListState::buildPairText(marketRow("  ", std::nullopt, std::nullopt, 1, 1)), "--");

    // Figures far outside any market read as missing too, like non-finite ones.
    const SymbolModel huge = marketRow("BTCUSDT", "BTC", "USDT", 1e308, 1e300, 1e308);
    EXPECT_EQ(MarketPriceListState::buildVolumeText(huge), "--");
    EXPECT_EQ(MarketPriceListState::buildPriceText(huge), "--");
    EXPECT_EQ(MarketPriceListState::buildChangeText(huge), "--");
    EXPECT_EQ(MarketPriceListState::buildVolumeText(marketRow("X", "X", "USDT", 1, 1, std::numeric_limits<double>::infinity())), "--");
}

TEST(MarketListText, SymbolKey)
{
    // A symbol that is present wins over prefix and suffix; they are joined only when it is empty.
    EXPECT_EQ(MarketRowText::resolveSymbolKey(marketRow(" btcusdt ", "X", "Y", 1, 1)), "BTCUSDT");
    EXPECT_EQ(MarketRowText::resolveSymbolKey(marketRow("", " eth ", "btc ", 1, 1)), "ETHBTC");
    EXPECT_EQ(MarketRowText::resolveSymbolKey(marketRow("", std::nullopt, std::nullopt, 1, 1)), "");
}

TEST(MarketListState, TabList)
{
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << QStringLiteral("C%1").arg(i);
    // The list stops at nine tabs and the watchlist tab takes the first place, so eight of the
    // twelve are left: C0 to C7. A label already in the input is not added again.
    const QStringList tabs = MarketPriceListState::currentNavList(twelve);
    ASSERT_EQ(tabs.size(), 9);
    EXPECT_EQ(tabs.first(), "watchlist_label");
    EXPECT_EQ(tabs.last(), "C7");
    EXPECT_EQ(MarketPriceListState::currentNavList({"USDT", "watchlist_label"}), QStringList({"USDT", "watchlist_label"}));
    EXPECT_EQ(MarketPriceListState::currentNavList({}), QStringList({"watchlist_label"}));

    MarketPriceListState s;
    // The argument is the number of tabs. The stored index 1 is clamped for the answer only, so it
    // applies again as soon as there are enough tabs.
    EXPECT_EQ(s.resolveActivePairIndex(0), 0);
    EXPECT_EQ(s.resolveActivePairIndex(1), 0);
    EXPECT_EQ(s.resolveActivePairIndex(3), 1);
    EXPECT_EQ(s.activePairIndex, 1);
}

TEST(MarketListState, RowsOfTabsAndSearch)
{
    const std::vector<SymbolModel> spot = {
        marketRow("BTCUSDT", "BTC", "USDT", 3, 1, 30), marketRow("ETHBTC", "ETH", "BTC", 2, 1, 20),
        marketRow("SOLUSDT", "SOL", "USDT", 1, 1, 10), marketRow("WBTCETH", "WBTC", "ETH", 4, 1, 40),
    };
    MarketPriceListState s;
    // The default sort would reorder the rows by price, so it is off and the results keep the
    // order of the input. Index 0 is the watchlist tab, so index 1 stands for the first quote tab.
    s.sortOrder = Order::none;
    // Spot: the suffix equals the tab.
    EXPECT_EQ(symbolsOf(s.currentDataList(spot, {"USDT", "BTC"}, "Spot")), QStringList({"BTCUSDT", "SOLUSDT"}));
    s.activePairIndex = 2;
    EXPECT_EQ(symbolsOf(s.currentDataList(spot, {"USDT", "BTC"}, "Spot")), QStringList({"ETHBTC"}));
    // An index past the end is used clamped.
    s.activePairIndex = 7;
    EXPECT_EQ(symbolsOf(s.currentDataList(spot, {"USDT", "BTC"}, "Spot")), QStringList({"ETHBTC"}));
    // A lower-case search looks at symbol, prefix and suffix of every row, whatever the tab.
    s.searchText = "btc";
    // The index is still 7 here and plays no part. SOLUSDT is the only row without btc in one of
    // its three fields.
    EXPECT_EQ(symbolsOf(s.currentDataList(spot, {"USDT", "BTC"}, "Spot")),
              QStringList({"BTCUSDT", "ETHBTC", "WBTCETH"}));
    s.searchText.clear();
    // Watchlist tab: favourites only; the lone watchlist tab lists every row.
    s.activePairIndex = 0;
    s.favoriteSymbols = {"SOLUSDT"};
    EXPECT_EQ(symbolsOf(s.currentDataList(spot, {"USDT"}, "Spot")), QStringList({"SOLUSDT"}));
    // With no quote tabs the watchlist is the only tab, and all four rows come back though just
    // one is a favourite.
    EXPECT_EQ(symbolsOf(s.currentDataList(spot, {}, "Spot")).size(), 4);

    // Futures: the tab without "-M" equals the row's mode.
    const std::vector<SymbolModel> futures = {
        marketRow("BTCUSDT", "BTC", "USDT", 1, 1, 1, "USDT"), marketRow("BTCUSD_PERP", "BTC", "USD", 1, 1, 1, "COIN"),
        marketRow("ETHUSDC", "ETH", "USDC", 1, 1, 1, std::nullopt),
    };
    s.activePairIndex = 1;
    // ETHUSDC has no mode and so shows up in neither tab; unlike on Spot, its suffix is not looked
    // at.
    EXPECT_EQ(symbolsOf(s.currentDataList(futures, {"USDT-M", "COIN-M"}, "Futures")), QStringList({"BTCUSDT"}));
    s.activePairIndex = 2;
    EXPECT_EQ(symbolsOf(s.currentDataList(futures, {"USDT-M", "COIN-M"}, "Futures")), QStringList({"BTCUSD_PERP"}));
}

TEST(MarketListState, SortingAndToggles)
{
    MarketPriceListState s;
    // Header cycle from the initial price descending.
    const Order expected[] = {Order::none, Order::asc, Order::desc};
    // The cycle runs from descending to none, ascending and descending again. A click on another
    // field starts at ascending.
    for (Order o : expected) {
        s.toggleSort(Field::price);
        EXPECT_EQ(s.sortOrder, o);
    }
    s.toggleSort(Field::pair);
    EXPECT_EQ(s.sortField, Field::pair);
    EXPECT_EQ(s.sortOrder, Order::asc);

    // Menu toggle: a new field starts ascending, then flips, never off.
    s.toggleSortFromContextMenu(Field::volume);
    EXPECT_EQ(s.sortOrder, Order::asc);
    s.toggleSortFromContextMenu(Field::volume);
    EXPECT_EQ(s.sortOrder, Order::desc);
    s.toggleSortFromContextMenu(Field::volume);
    EXPECT_EQ(s.sortOrder, Order::asc);
    s.sortOrder = Order::none;
    s.toggleSortFromContextMenu(Field::volume);
    EXPECT_EQ(s.sortOrder, Order::asc);

    // Shortcut text of the sort entries.
    s.sortField = Field::price;
    s.sortOrder = Order::desc;
    EXPECT_EQ(s.sortShortcut(Field::price, QStringLiteral("Ctrl+Alt+P")), "Ctrl+Alt+P ↓");
    EXPECT_EQ(s.sortShortcut(Field::price, std::nullopt), "↓");
    EXPECT_EQ(s.sortShortcut(Field::change, QStringLiteral("Ctrl+Alt+R")), "Ctrl+Alt+R");
    s.sortOrder = Order::none;
    EXPECT_EQ(s.sortShortcut(Field::price, QStringLiteral("Ctrl+Alt+P")), "Ctrl+Alt+P");
    EXPECT_FALSE(s.isSortActive(Field::price));

    // Futures by price: perpetuals first in both directions; a missing price counts as 0.
    std::vector<SymbolModel> rows = {
        marketRow("BTCUSDT_260327", "BTC", "USDT", 90, 0), marketRow("ETHUSDT", "ETH", "USDT", 3, 0),
        marketRow("BTCUSD_PERP", "BTC", "USD", 80, 0), marketRow("XUSDT", "X", "USDT", std::nullopt, 0),
    };
    s.sortField = Field::price;
    for (Order o : {Order::asc, Order::desc}) {
        s.sortOrder = o;
        // Sorts a copy so that both directions start from the same input. Ascending gives XUSDT
        // (0), ETHUSDT (3), BTCUSD_PERP (80); descending turns these three round, which puts XUSDT
        // at index 2. BTCUSDT_260327 stays last even with the highest price, 90.
        std::vector<SymbolModel> copy = rows;
        s.sortData(copy, "Futures");
        EXPECT_EQ(copy.back().symbol, "BTCUSDT_260327");
        EXPECT_EQ(o == Order::asc ? copy.front().symbol : copy[2].symbol, "XUSDT");
    }
    // Spot by pair: character codes of prefix + suffix.
    s.sortField = Field::pair;
    s.sortOrder = Order::asc;
    // Spot has no perpetual group. BTCUSD sorts before BTCUSDT because it is the same text cut
    // short.
    s.sortData(rows, "Spot");
    EXPECT_EQ(symbolsOf(rows), QStringList({"BTCUSD_PERP", "BTCUSDT_260327", "ETHUSDT", "XUSDT"}));
    // Unsorted keeps the market list order.
    s.sortOrder = Order::none;
    std::vector<SymbolModel> same = rows;
    // Reversed first, so that the input is out of order and a sort by mistake would show.
    std::reverse(same.begin(), same.end());
    const QStringList before = symbolsOf(same);
    s.sortData(same, "Spot");
    EXPECT_EQ(symbolsOf(same), before);
}

TEST(MarketListState, PerpetualTest)
{
    // No underscore part, or PERP in either case, means perpetual; a date part means dated, and an
    // empty symbol is not perpetual.
    const struct
    {
        const char* symbol;
        bool perpetual;
    } cases[] = {{"BTCUSDT", true}, {"BTCUSD_PERP", true}, {"btcusd_perp", true}, {"BTCUSD_260327", false}, {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(MarketPriceListState::isPerpetualSymbol(marketRow(c.symbol, {}, {}, 1, 1)), c.perpetual) << c.symbol;
}

TEST(MarketRowsModel, PriceOnlyChangesUpdateCellsNotTheWholeList)
{
    MarketRowsModel model;
    std::vector<SymbolModel> rows = {marketRow("A", "A", "USDT", 1, 1), marketRow("B", "B", "USDT", 2, 1),
                                     marketRow("C", "C", "USDT", 3, 1)};
    EXPECT_EQ(model.setRows(rows), MarketRowsModel::UpdateKind::reset);
    int resets = 0;
    int layouts = 0;
    std::vector<std::pair<int, int>> changed;
    // Connected after the first setRows, so the counters leave out the initial reset and the final
    // count of 1 belongs to the removed row alone.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&] { ++layouts; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex& b) { changed.emplace_back(a.row(), b.row()); });

    EXPECT_EQ(model.setRows(rows), MarketRowsModel::UpdateKind::unchanged);
    rows[1].latestPrice = 2.5;
    EXPECT_EQ(model.setRows(rows), MarketRowsModel::UpdateKind::cells);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], std::make_pair(1, 1));

    // A new order of the same rows moves them; persistent indexes follow their row.
    QPersistentModelIndex cIndex(model.index(2));
    std::reverse(rows.begin(), rows.end());
    EXPECT_EQ(model.setRows(rows), MarketRowsModel::UpdateKind::layout);
    // C was at row 2 and is now first. Views hold selection and current row as persistent indexes,
    // so they would point at another symbol if these were not moved along.
    EXPECT_EQ(cIndex.row(), 0);
    EXPECT_EQ(model.rowAt(0)->symbol, "C");

    rows.pop_back();
    EXPECT_EQ(model.setRows(rows), MarketRowsModel::UpdateKind::reset);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(layouts, 1);
    EXPECT_EQ(model.rowCount(), 2);
}
