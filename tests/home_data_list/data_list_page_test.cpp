/*
 * Drives a HomeDataListPage inside a plain window, mostly through its controller, and compares
 * what the tab bar, log view, hosted tables, account cell and chart link then show. The page tests
 * wait for the controller to be ready before they switch tabs or look up a table, and wait again
 * for the widgets a switch brings. Services go into the shared registry and the market mode into
 * the fixture's config, so the order of these steps decides what the page finds. Two plain tests
 * cover static helpers that need no page.
 */
#include <QApplication>
#include <QClipboard>
#include <QLayout>
#include <QLabel>
#include <QTextEdit>

#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/log_service.h"
#include "common/widgets/context_menu_host.h"
#include "home_data_list/data_list_fixture.h"
#include "pages/home/data_list/data_list_grid.h"
#include "pages/home/data_list/futures_order_history_table.h"
#include "pages/home/data_list/futures_positions_table.h"
#include "pages/home/data_list/home_data_list_page.h"
#include "pages/home/data_list/widgets/tab_bottom_line_painter.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

TEST(DataListTabLine, OpenExactlyUnderTheActiveTab)
{
    const QRectF box(0, 33, 500, 1);
    // The line is what remains of the box on both sides of the tab. A tab at 16 with width 120
    // ends at 136 and leaves 0 to 16 and 136 to 500, which is 364 wide. A side with no room gives
    // no rectangle: 450 + 100 passes the right end, and -20 to 580 covers the whole box.
    for (const auto& [left, width, want] : std::vector<std::tuple<double, double, QList<QRectF>>>{
             {16, 120, {QRectF(0, 33, 16, 1), QRectF(136, 33, 364, 1)}},
             {0, 100, {QRectF(100, 33, 400, 1)}},
             {450, 100, {QRectF(0, 33, 450, 1)}},
             {-20, 600, {}}}) {
        EXPECT_EQ(TabBottomLinePainter::segments(box, left, width), want) << left << " " << width;
    }
}

using DataListPage = DataListFixture;

// The log tab lists the runtime log newest first; its menu copies what is shown and clears the whole log.
TEST_F(DataListPage, RuntimeLogTabAndItsMenu)
{
    // Registered before the page is built. The reference stays with the test, so entries added
    // through it are the ones the page lists.
    auto& logs = ServiceRegistry::instance().put(std::make_unique<LogService>());
    const auto add = [&](const char* message) {
        // Entries are appended, so the stored list is oldest first and the view has to show it in
        // reverse.
        logs.runtimeLogs.update([&](auto& list) {
            list.push_back(RuntimeLogEntry::fromLevel(QStringLiteral("INFO"), QString::fromLatin1(message),
                                                      QDateTime::fromMSecsSinceEpoch(clock.epochMs())));
        });
    };
    QWidget window;
    window.resize(900, 300);
    auto* page = new HomeDataListPage(&window);
    page->resize(window.size());
    window.show();
    // No account is logged in here: the log tab has to work without one.
    page->controller()->setAccountSource({.currentLoggedIn = [] { return std::optional<Json>(); }});
    ASSERT_TRUE(spinUntil([&] { return page->controller()->isReady(); }));
    page->controller()->switchMainTab(4);
    // The view is null until the tab has been built, so it must be waited for before anything
    // inside the page is looked up.
    ASSERT_TRUE(spinUntil([&] { return page->runtimeLogView() != nullptr; }));
    auto* empty = page->findChild<QLabel*>(QStringLiteral("runtime_log_empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), lookUpText(QStringLiteral("no_logs")));
    // Opens the menu, takes its items by value and closes it again. Call it anew after each change
    // of state: an item's onTap is set or left unset for the moment the menu was opened.
    const auto menuItems = [&] {
        page->showRuntimeLogContextMenu(page->mapToGlobal(QPoint(100, 100)));
        clock.advance(20);  // the menu opens once its window is active
        spinUntil([&] { return page->menuHost()->isMenuOpen(); }, 2000);
        QList<ContextMenuItem> items = page->menuHost()->itemsOf(false);
        page->menuHost()->close();
        return items;
    };
    QList<ContextMenuItem> items = menuItems();
    // Both entries stay in the menu when they have nothing to act on; an unset onTap is what turns
    // an entry off.
    ASSERT_EQ(items.size(), 2);
    EXPECT_FALSE(items[0].onTap);  // nothing shown to copy
    EXPECT_FALSE(items[1].onTap);  // nothing to clear

    add("first");
    add("second");
    ASSERT_TRUE(spinUntil([&] { return page->runtimeLogView()->toPlainText().contains(QStringLiteral("second")); }));
    const QString text = page->runtimeLogView()->toPlainText();
    // The lower index is the place nearer the top.
    EXPECT_LT(text.indexOf(QStringLiteral("second")), text.indexOf(QStringLiteral("first")));
    // A keyword that matches nothing: copy off, clear still on.
    page->controller()->searchKeyword.set(QStringLiteral("nothing"));
    items = menuItems();
    EXPECT_FALSE(items[0].onTap);
    ASSERT_TRUE(items[1].onTap);
    // With the filter gone both entries are shown again. The menu has to be reopened, since the
    // items fetched before carry no copy action.
    page->controller()->searchKeyword.set(QString());
    items = menuItems();
    ASSERT_TRUE(items[0].onTap);
    items[0].onTap();
    // Index 1 is the later entry. The copy follows the order on screen, joined by a newline with
    // none at the end.
    EXPECT_EQ(QApplication::clipboard()->text(),
              logs.runtimeLogs[1].displayText() + u'\n' + logs.runtimeLogs[0].displayText());
    items[1].onTap();
    EXPECT_TRUE(logs.runtimeLogs.isEmpty());
    // The window is the page's parent. Deleting the page first takes it off the window's child
    // list, so it is not deleted a second time, and it goes while the locals it may refer to still
    // exist.
    delete page;
}

// A tab's table comes from its folder; tabs without one show the empty state; the account cell shows "--".
TEST_F(DataListPage, TabsBuildTheirTablesAndEmptyStates)
{
    QWidget window;
    window.resize(900, 300);
    auto* page = new HomeDataListPage(&window);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return page->controller()->isReady(); }));
    // Tables are registered per market mode and tab index, not per page. The page already exists
    // here, so the factory must be looked up when the tab is shown.
    HomeDataListPage::registerTable(QStringLiteral("Spot"), 2, [](HomeDataListController&, HomeDataListPage&) {
        auto* w = new QLabel(QStringLiteral("trades"));
        w->setObjectName(QStringLiteral("hosted_table"));
        return w;
    });
    config->marketMode().set(QStringLiteral("Spot"));
    page->controller()->switchMainTab(2);
    ASSERT_TRUE(spinUntil([&] { return page->findChild<QLabel*>(QStringLiteral("hosted_table")) != nullptr; }));
    EXPECT_EQ(page->tabBar()->titles(),
              (QStringList{lookUpText(QStringLiteral("current_entrust_tab")), lookUpText(QStringLiteral("history_entrust_tab")),
                           lookUpText(QStringLiteral("history_trade_tab")), lookUpText(QStringLiteral("asset_tab")),
                           lookUpText(QStringLiteral("log_tab"))}));
    // Without a login every table is empty: the futures order history in each of its sub-tabs.
    page->controller()->resetForMarketMode(QStringLiteral("Futures"));
    config->marketMode().set(QStringLiteral("Futures"));
    page->controller()->switchMainTab(2);
    // The old table has to be gone before the search below, which then finds the one built for
    // futures.
    ASSERT_TRUE(spinUntil([&] { return page->findChild<QLabel*>(QStringLiteral("hosted_table")) == nullptr; }));
    auto* history = page->findChild<FuturesOrderHistoryTable*>();
    ASSERT_TRUE(history);
    // 7 plays a stored index out of range and must give the 12 columns of sub-tab 2.
    for (int tab : {0, 1, 2, 7}) {
        page->controller()->futuresOrderHistoryTypeTab.set(tab);
        // Called directly, so the checks need not wait for the page to react to the new sub-tab.
        history->rebuild();
        EXPECT_TRUE(history->grid()->emptyShown());
        // A stored sub-tab outside 0..2 shows the nearest.
        EXPECT_EQ(history->grid()->columns().size(), (std::vector<std::size_t>{11, 11, 12, 12})[std::size_t(tab == 7 ? 3 : tab)]);
    }
    // A narrow bar scales its tabs down to the room left of the search box.
    page->tabBar()->resize(900, HomeDataListTabBar::kHeight);
    EXPECT_EQ(page->tabBar()->scale(), 1);
    page->tabBar()->resize(300, HomeDataListTabBar::kHeight);
    EXPECT_LT(page->tabBar()->scale(), 1);
    const QList<QRect> tabs = page->tabBar()->tabRects();
    // 300 - 15 - 120 - 20 leaves 145 for the tabs, with one pixel allowed on top.
    EXPECT_LE(tabs.last().right(), 300 - 15 - 120 - 20 + 1);
    // QRect::bottom() is top + height - 1, so this value leaves the bar's last pixel row free
    // below the tabs.
    EXPECT_EQ(tabs.first().bottom(), HomeDataListTabBar::kHeight - 2);
    // The cell is built without a parent, so the caller owns it. An unknown platform with a blank
    // account name leaves only the dashes.
    std::unique_ptr<QWidget> cell(HomeDataListPage::buildAccountCell(JsonObject{{"platform", "NOPE"}, {"account", " "}}));
    const auto labels = cell->findChildren<DataListCellText*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("--"));
    EXPECT_EQ(cell->layout()->count(), 1);  // no logo, no space
    // A known platform whose logo is not among the icons shows the globe before the name.
    std::unique_ptr<QWidget> known(HomeDataListPage::buildAccountCell(JsonObject{{"platform", "Binance"}, {"account", "main"}}));
    EXPECT_EQ(known->layout()->count(), 2);
    // The whole name counts toward the cell's width (the column keeps it uncut where there is room).
    std::unique_ptr<QWidget> longer(
        HomeDataListPage::buildAccountCell(JsonObject{{"platform", "Binance"}, {"account", "main trading account"}}));
    // The size hint is compared because these cells are never shown. The longer name has 16 more
    // characters and must add over 40 pixels.
    EXPECT_GT(known->sizeHint().width(), 13 + 6 + 10);
    EXPECT_GT(longer->sizeHint().width(), known->sizeHint().width() + 40);
    delete page;
}

TEST(DataListPositionLinks, DepthWindowContractKind)
{
    // An explicit mode or product type wins over the symbol: "inverse" makes BTCUSDT a COIN
    // contract, and "usdc" makes BTCUSD a USDT one. With both empty the symbol decides, so
    // BTCUSD_PERP gives COIN and ETHUSDC gives USDT.
    for (const auto& [mode, product, symbol, want] : std::vector<std::tuple<const char*, const char*, const char*, const char*>>{
             {"USDT-FUTURES", "", "BTCUSDT", "USDT"}, {"", "", "BTCUSD_PERP", "COIN"}, {"", "COIN-FUTURES", "BTCUSDT", "COIN"},
             {"inverse", "", "BTCUSDT", "COIN"}, {"", "", "ETHUSDC", "USDT"}, {"", "usdc", "BTCUSD", "USDT"}}) {
        const JsonObject row{{"mode", mode}, {"productType", product}, {"symbol", symbol}};
        EXPECT_EQ(FuturesPositionsTable::resolveDepthMode(row), QString::fromLatin1(want)) << mode << product << symbol;
    }
    // At most eight decimals, without trailing zeros: 2 stays "2" and a third ends after eight
    // digits.
    EXPECT_EQ(FuturesPositionsTable::formatCloseQuantity(0.3 * 0.5), QStringLiteral("0.15"));
    EXPECT_EQ(FuturesPositionsTable::formatCloseQuantity(2), QStringLiteral("2"));
    EXPECT_EQ(FuturesPositionsTable::formatCloseQuantity(1.0 / 3), QStringLiteral("0.33333333"));
}

// "View chart" opens the symbol's chart through the home page's bridge with its base and quote; without the
// chart side it says the chart module is not there.
TEST_F(DataListPage, ViewChartGoesThroughTheHomeBridge)
{
    QWidget window;
    window.resize(900, 300);
    auto* page = new HomeDataListPage(&window);
    window.show();
    ASSERT_TRUE(spinUntil([&] { return page->controller()->isReady(); }));
    auto* table = page->findChild<FuturesPositionsTable*>();
    ASSERT_TRUE(table);
    // The padded lower-case symbol must reach the chart as ETHBTC, split into ETH and BTC.
    const JsonObject row{{"symbol", " ethbtc "}, {"mode", "USDT"}};
    table->openChartWindowByPositionRow(row);
    // Collects the text of each visible label in the window, so the message is found wherever in
    // it the alert is placed.
    const auto alertTexts = [&] {
        QStringList out;
        for (auto* l : window.findChildren<QLabel*>())
            if (l->isVisible())
                out << l->text();
        return out;
    };
    EXPECT_TRUE(spinUntil([&] { return alertTexts().contains(lookUpText(QStringLiteral("chart_module_not_initialized"))); }));
    auto& bridge = ServiceRegistry::instance().put(std::make_unique<HomePresentationBridgeService>());
    std::vector<OpenChartWindowArgs> opened;
    HomeChartPresentation chart;
    chart.openChartWindow = [&](const OpenChartWindowArgs& a) { opened.push_back(a); };
    bridge.registerChartPresentation(chart);
    table->openChartWindowByPositionRow(row);
    // Checked without waiting: the handler has to run within the call itself.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].symbol, QStringLiteral("ETHBTC"));
    EXPECT_EQ(opened[0].prefix, QStringLiteral("ETH"));
    EXPECT_EQ(opened[0].suffix, QStringLiteral("BTC"));
    // Type and interval are not in the row; the table supplies them, while the mode is the row's
    // own.
    EXPECT_EQ(opened[0].type, QStringLiteral("Futures"));
    EXPECT_EQ(opened[0].mode, QStringLiteral("USDT"));
    EXPECT_EQ(opened[0].interval, QStringLiteral("15m"));
    delete page;
}
