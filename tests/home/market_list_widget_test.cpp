#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include "common/i18n/translation.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/widgets/loading_indicators.h"
#include "home/market_list_fixture.h"
#include "pages/home/market_list/market_price_widget.h"
#include "pages/home/market_list/market_row_list_view.h"
#include "pages/home/market_list/market_rows_model.h"
#include "support/test_support.h"
#include "windowing/widgets/app_shortcut_host.h"

using namespace morvi;
using namespace morvi::test;
using Field = MarketPriceListState::SortField;
using Order = MarketPriceListState::SortOrder;

namespace {

class MarketListWidgetTest : public MarketViewFixture
{
protected:
    void SetUp() override
    {
        MarketViewFixture::SetUp();
        config->marketMode().set("Spot");
        stream->setMarketData({
            marketRow("BTCUSDT", "BTC", "USDT", 65000.5, 1.5, 5e9),
            marketRow("ETHBTC", "ETH", "BTC", 0.0523, -0.4, 2e6),
            marketRow("SOLUSDT", "SOL", "USDT", 150.25, -2.0, 3e8),
            marketRow("PEPEUSDT", "PEPE", "USDT", 0.0000001, 4.0, 1e7),
        });
    }
    // A shown list whose start-up load has finished, with the given tabs.
    std::unique_ptr<MarketPriceWidget> makeWidget(QStringList tabs = {"USDT", "BTC"})
    {
        auto w = std::make_unique<MarketPriceWidget>();
        w->resize(300, 600);
        w->show();
        spinUntil([&] { return !w->isLoading(); });
        config->symbolNavList().set(tabs);
        settle();
        return w;
    }
    static QStringList shown(const MarketPriceWidget& w)
    {
        QStringList out;
        for (const SymbolModel& r : w.rowsModel()->rows())
            out << r.symbol;
        return out;
    }
};

} // namespace

TEST_F(MarketListWidgetTest, ShowsTheActiveTabSortedByPriceAndFollowsTickers)
{
    auto w = makeWidget();
    EXPECT_EQ(w->tabBar()->tabs(), QStringList({"watchlist_label", "USDT", "BTC"}));
    EXPECT_EQ(w->tabBar()->activeIndex(), 1);
    EXPECT_EQ(shown(*w), QStringList({"BTCUSDT", "SOLUSDT", "PEPEUSDT"}));

    // A ticker that only moves prices updates cells in place.
    QSignalSpy resets(w->rowsModel(), &QAbstractItemModel::modelReset);
    QSignalSpy cells(w->rowsModel(), &QAbstractItemModel::dataChanged);
    std::vector<SymbolTickerPayload> tick(1);
    tick[0].symbol = "SOLUSDT";
    tick[0].lastPrice = 151.0;
    stream->upsertMarketTickers(tick);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(cells.count(), 1);
    EXPECT_EQ(w->rowsModel()->rowAt(1)->latestPrice, 151.0);

    w->selectTab(2);
    EXPECT_EQ(shown(*w), QStringList({"ETHBTC"}));
    w->setSearchText("  usdt ");
    EXPECT_EQ(shown(*w).size(), 3);
    w->setSearchText("");
    w->toggleSort(Field::price);  // desc -> none: the market list's order
    EXPECT_EQ(w->state().sortOrder, Order::none);
}

TEST_F(MarketListWidgetTest, StarTogglesTheFavouriteOfTheCurrentModeOnly)
{
    auto w = makeWidget();
    const SymbolModel sol = *w->rowsModel()->rowAt(1);
    await(w->toggleFavorite(sol));
    EXPECT_EQ(storedFavorites("Spot"), QStringList({"SOLUSDT"}));
    EXPECT_TRUE(storedFavorites("Futures").isEmpty());
    w->selectTab(0);
    EXPECT_EQ(shown(*w), QStringList({"SOLUSDT"}));

    // A Futures switch loads the Futures favourites and resets the tab to 1.
    config->marketMode().set("Futures");
    settle();
    spinUntil([&] { return w->state().favoriteSymbols.empty(); });  // the favourites load runs on the database worker
    EXPECT_EQ(w->state().activePairIndex, 1);
    EXPECT_TRUE(w->state().favoriteSymbols.empty());
    config->marketMode().set("Spot");
    spinUntil([&] { return !w->state().favoriteSymbols.empty(); });
    EXPECT_TRUE(w->state().isFavorite(sol));

    // Second tap removes it; the watchlist drops the row at once.
    w->selectTab(0);
    await(w->toggleFavorite(sol));
    EXPECT_TRUE(storedFavorites("Spot").isEmpty());
    EXPECT_TRUE(shown(*w).isEmpty());
}

TEST_F(MarketListWidgetTest, APressOnTheStarSelectsTheRowAndTogglesItsFavourite)
{
    auto w = makeWidget();
    w->resize(320, 600);
    w->show();
    settle();
    MarketRowListView* list = w->listView();
    const QRect rowRect = list->visualRect(w->rowsModel()->index(1));
    std::optional<QPoint> star;
    for (int x = rowRect.left(); x <= rowRect.right() && !star; ++x)
        if (list->hitsStar(rowRect, QPoint(x, rowRect.center().y())))
            star = QPoint(x + 2, rowRect.center().y());
    ASSERT_TRUE(star);
    const SymbolModel row = *w->rowsModel()->rowAt(1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, *star);
    EXPECT_EQ(w->state().selectedSymbolKey, row.symbol);
    spinUntil([&] { return !storedFavorites("Spot").isEmpty(); });
    EXPECT_EQ(storedFavorites("Spot"), QStringList({row.symbol}));
}

TEST_F(MarketListWidgetTest, RowMenuEntriesAndTheirShortcuts)
{
    auto w = makeWidget();
    w->selectRow(0);
    EXPECT_EQ(w->state().selectedSymbolKey, "BTCUSDT");
    const SymbolModel btc = *w->rowsModel()->rowAt(0);
    QList<ContextMenuItem> items = w->buildRowMenu(btc);
    QStringList ids;
    for (const ContextMenuItem& i : items)
        ids << i.id;
    EXPECT_EQ(ids, QStringList({"chartWindow", "depth", "marketInsights", "favorite", "", "sort_price", "sort_change",
                                "sort_volume"}));
    EXPECT_TRUE(items[4].isDivider);
    EXPECT_EQ(items[3].label, "add_to_favorites");
    EXPECT_EQ(items[3].leading, "assets/svg/star.svg");
    EXPECT_FALSE(items[0].shortcut.isEmpty());
    // Price descending: the price entry is checked with its binding and "↓".
    EXPECT_TRUE(items[5].checked);
    EXPECT_TRUE(items[5].shortcut.endsWith(QStringLiteral(" ↓"))) << items[5].shortcut.toStdString();
    EXPECT_FALSE(items[6].checked);
    EXPECT_FALSE(items[6].shortcut.contains(QStringLiteral("↓")));

    // Choosing turnover while sorting by price ascending sorts by volume ascending, then flips.
    w->toggleSort(Field::price);
    w->toggleSort(Field::price);
    ASSERT_EQ(w->state().sortOrder, Order::asc);
    items = w->buildRowMenu(btc);
    items[7].onTap();
    EXPECT_EQ(w->state().sortField, Field::volume);
    EXPECT_EQ(w->state().sortOrder, Order::asc);
    w->buildRowMenu(btc)[7].onTap();
    EXPECT_EQ(w->state().sortOrder, Order::desc);

    // The favourite entry adds, and then reads "remove".
    w->buildRowMenu(btc)[3].onTap();
    spinUntil([&] { return w->state().isFavorite(btc); });
    items = w->buildRowMenu(btc);
    EXPECT_EQ(items[3].label, "remove_from_favorites");
    EXPECT_EQ(items[3].leading, "assets/svg/star_active.svg");
}

TEST_F(MarketListWidgetTest, KeyboardCommandsActOnTheLastSelectedRow)
{
    auto w = makeWidget();
    EXPECT_FALSE(MarketPriceShortcutBridge::canExecute("market_price.chart.open"));
    std::vector<OpenChartWindowArgs> opened;
    auto& reg = ServiceRegistry::instance();
    auto& bridge = reg.put(std::make_unique<HomePresentationBridgeService>());
    HomeChartPresentation presentation;
    presentation.openChartWindow = [&](const OpenChartWindowArgs& a) { opened.push_back(a); };
    bridge.registerChartPresentation(presentation);
    std::vector<QStringList> depth;
    MarketRowWindowOpeners::instance().showDepth = [&](QWidget*, QString mode, QString symbol,
                                                       QString type) -> QCoro::Task<void> {
        depth.push_back({mode, symbol, type});
        co_return;
    };

    w->selectRow(1);
    ASSERT_TRUE(runCommand("market_price.chart.open"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].symbol, "SOLUSDT");
    EXPECT_EQ(opened[0].prefix, "SOL");
    EXPECT_EQ(opened[0].suffix, "USDT");
    EXPECT_EQ(opened[0].type, "Spot");
    EXPECT_EQ(opened[0].tag, "");
    EXPECT_EQ(opened[0].interval, "15m");

    // A double click opens the chart of that row; the keyboard follows the new selection.
    w->openChartForRow(0);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1].symbol, "BTCUSDT");
    w->selectRow(2);
    ASSERT_TRUE(runCommand("market_price.depth.open"));
    settle();
    ASSERT_EQ(depth.size(), 1u);
    EXPECT_EQ(depth[0], QStringList({"", "PEPEUSDT", "Spot"}));

    ASSERT_TRUE(runCommand("market_price.favorite.toggle"));
    spinUntil([&] { return !storedFavorites("Spot").isEmpty(); });
    EXPECT_EQ(storedFavorites("Spot"), QStringList({"PEPEUSDT"}));
    ASSERT_TRUE(runCommand("market_price.sort.change"));
    EXPECT_EQ(w->state().sortField, Field::change);
    EXPECT_EQ(w->state().sortOrder, Order::asc);

    // The host's key map runs the command through the command service.
    ASSERT_TRUE(w->shortcutHost()->isActive());
    EXPECT_TRUE(w->shortcutHost()->handleKeyPress(Qt::Key_R, Qt::ControlModifier | Qt::AltModifier));
    settle();
    EXPECT_EQ(w->state().sortOrder, Order::desc);

    // In Futures the type follows the mode.
    config->marketMode().set("Futures");
    w->selectRow(0);
    settle();
    stream->setMarketData({marketRow("BTCUSDT", "BTC", "USDT", 1, 1, 1, "USDT")});
    config->symbolNavList().set({"USDT"});
    w->selectRow(0);
    ASSERT_TRUE(runCommand("market_price.chart.open"));
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[2].type, "Futures");
    EXPECT_EQ(opened[2].mode, "USDT");
}

TEST_F(MarketListWidgetTest, CommandsGoAwayWithTheList)
{
    auto w = makeWidget();
    w->selectRow(0);
    ASSERT_TRUE(MarketPriceShortcutBridge::canExecute("market_price.favorite.toggle"));
    w.reset();
    for (const char* id : {"market_price.chart.open", "market_price.favorite.toggle", "market_price.sort.price"})
        EXPECT_FALSE(MarketPriceShortcutBridge::canExecute(QString::fromLatin1(id))) << id;

    // A list that goes after another view took the commands leaves that view's commands alone.
    auto first = makeWidget();
    auto second = makeWidget();
    first->selectRow(0);
    second->selectRow(1);
    first.reset();
    EXPECT_TRUE(MarketPriceShortcutBridge::canExecute("market_price.sort.price"));
    EXPECT_EQ(MarketPriceTarget::currentOwner(), second.get());
}

TEST_F(MarketListWidgetTest, KeyboardCommandClosesTheOpenMenuFirst)
{
    auto w = makeWidget();
    w->activateWindow();
    const QPoint at = w->listView()->viewport()->mapToGlobal(QPoint(50, 10));
    w->openRowMenu(0, at);
    spinUntil([&] { return w->menuHost()->isMenuOpen(); }, 2000);
    ASSERT_TRUE(w->menuHost()->isMenuOpen());
    ASSERT_TRUE(runCommand("market_price.sort.price"));
    EXPECT_FALSE(w->menuHost()->isMenuOpen());
    EXPECT_EQ(w->state().sortOrder, Order::asc);
}

QStringList& loadedLines()
{
    static QStringList lines;
    return lines;
}

TEST(MarketListLoading, AFailedLoadLeavesTheLoadingBarShown)
{
    // Without the settings service the market list reload fails: the steps after it are skipped and the loading
    // bar stays.
    auto& reg = ServiceRegistry::instance();
    reg.reset();
    reg.put(std::make_unique<StreamService>());
    loadedLines().clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (m.contains(QLatin1String("[MarketPriceWidget][loaded]")))
            loadedLines() << m;
    });
    auto w = std::make_unique<MarketPriceWidget>();
    w->show();
    ASSERT_TRUE(w->isLoading());
    spinUntil([&] { return !loadedLines().isEmpty(); }, 3000);
    qInstallMessageHandler(previous);
    ASSERT_EQ(loadedLines().size(), 1);
    EXPECT_TRUE(loadedLines().front().contains(QLatin1String("ok=false")));
    EXPECT_TRUE(w->isLoading());
    reg.reset();
}

TEST_F(MarketListWidgetTest, RendersRowsAndTabs)
{
    auto w = makeWidget();
    w->selectRow(1);
    settle();
    const QImage image = w->grab().toImage();
    ASSERT_FALSE(image.isNull());
    image.save(outputDir("market_list") + "/market_list.png");
    // The selected row carries the accent highlight.
    const QRect rowRect = w->listView()->visualRect(w->rowsModel()->index(1));
    const QPoint inRow = w->listView()->viewport()->mapTo(w.get(), QPoint(rowRect.left() + 3, rowRect.center().y()));
    const QColor c = image.pixelColor(inRow * image.devicePixelRatio());
    EXPECT_GT(c.red(), c.blue());
}

TEST_F(MarketListWidgetTest, HeaderLabelsShareOneLineInTheirColumns)
{
    // "Trading pair | Volume" stays on one line in the left column (a narrow list cuts "Volume" rather than putting
    // it on a second line); "Latest price" and "24h change" sit in their own columns.
    auto w = makeWidget();
    const std::optional<AppLocale> before = TranslationHost::current().locale();
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    for (int width : {260, 420}) {
        SCOPED_TRACE(width);
        w->resize(width, 600);
        settle();
        const QStringList labels = w->headerLabels();
        ASSERT_EQ(labels.size(), 4);
        EXPECT_EQ(labels[0], "Trading pair");
        EXPECT_EQ(labels[1] == "Volume", width == 420) << labels.join(" / ").toStdString();
        if (width == 420) {
            EXPECT_EQ(labels[2], "Latest price");
            EXPECT_EQ(labels[3], "24h change");
        }
        w->header()->grab().save(outputDir("market_list") + QStringLiteral("/header_%1.png").arg(width));
    }
    TranslationHost::current().setLocale(before);
}

TEST_F(MarketListWidgetTest, ManyTabsScrollWithArrowsAndTheUnderlineFollows)
{
    QStringList many;
    for (int i = 0; i < 8; ++i)
        many << QStringLiteral("QUOTE%1").arg(i);
    auto w = makeWidget(many);
    MarketPairTabBar* bar = w->tabBar();
    ASSERT_EQ(bar->tabs().size(), 9);
    ASSERT_GT(bar->maxScrollOffset(), 0);
    EXPECT_FALSE(bar->canScrollLeft());
    EXPECT_TRUE(bar->canScrollRight());
    // The underline moves (animated) under the first category.
    EXPECT_TRUE(spinUntil([&] { return std::abs(bar->underlineLeft() - bar->tabRect(1).left()) <= 0.5; }, 1000));
    const qreal before = bar->underlineLeft();

    bar->scrollPairs(80, false);
    EXPECT_NEAR(bar->scrollOffset(), std::min<qreal>(80, bar->maxScrollOffset()), 1e-6);
    EXPECT_NEAR(bar->underlineLeft(), bar->tabRect(1).left(), 0.5);
    EXPECT_LT(bar->underlineLeft(), before);
    bar->scrollPairs(10000, false);
    EXPECT_NEAR(bar->scrollOffset(), bar->maxScrollOffset(), 1e-6);
    EXPECT_TRUE(bar->canScrollLeft());
    EXPECT_FALSE(bar->canScrollRight());

    // A tab tapped at the end of the row becomes the active one and carries the underline.
    w->selectTab(8);
    spinUntil([&] { return std::abs(bar->underlineLeft() - bar->tabRect(8).left()) <= 0.5; }, 1000);
    EXPECT_EQ(bar->activeIndex(), 8);
    EXPECT_NEAR(bar->underlineWidth(), bar->tabRect(8).width(), 0.5);
}
