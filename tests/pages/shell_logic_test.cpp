/*
 * Checks the shell logic that can be tested without a window: choosing a tab by index or by route,
 * the route history, the placement of popups, and the figures and texts of the footer. The
 * controller tests run on ShellFixture with a MainController in the registry, and count its "nav"
 * updates and the marketplace refreshes. The remaining tests call static functions or small
 * objects directly, often from a table of inputs and expected results with values on both sides of
 * a limit. Some tables run against one object that keeps state, so the order of their rows
 * matters.
 */
#include <gtest/gtest.h>

#include "common/routers/route_pages.h"
#include "pages/main/footer_summary.h"
#include "pages/main/main_controller.h"
#include "pages/main/my_app.h"
#include "pages/main/shell_geometry.h"
#include "pages_test_support.h"

using namespace morvi;
using morvi::test::ShellFixture;

namespace {

class MainControllerTest : public ShellFixture
{
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // Registered rather than held by the fixture, because MyApp::routingCallback takes no
        // controller and has to find it in the registry.
        controller = &ServiceRegistry::instance().put<MainController>(std::make_unique<MainController>());
        // No settle() follows here. A new controller signals "nav" once when events run, so
        // navUpdates stays 0 until a test changes the tab or lets events through.
        QObject::connect(controller, &Controller::updated, [this](const QString& id) {
            if (id == QLatin1String("nav"))
                ++navUpdates;
        });
        // This answer decides whether entering the market tab calls the refresh hook below; a test
        // swaps it for false to see the refresh left out.
        MainShellLinks::instance().extensionControllerRegistered = [] { return true; };
        MainShellLinks::instance().refreshExtensionsOnEnter = [this] { ++marketRefreshes; };
    }
    MainController* controller = nullptr;
    int navUpdates = 0;
    int marketRefreshes = 0;
};

} // namespace

// Valid indexes run from 0 to 5, so -1 and 6 are the nearest values outside. 0 is the tab already
// active, which makes the third call a change to nothing: no update is signalled. Index 2 is not
// the market tab, so the refresh count stays 0.
TEST_F(MainControllerTest, SetActiveNavIndexIgnoresOutOfRangeAndSameIndex)
{
    controller->setActiveNavIndex(-1);
    controller->setActiveNavIndex(6);
    controller->setActiveNavIndex(0);
    EXPECT_EQ(controller->activeNavIndex(), 0);
    EXPECT_EQ(navUpdates, 0);
    controller->setActiveNavIndex(2);
    EXPECT_EQ(controller->activeNavIndex(), 2);
    EXPECT_EQ(navUpdates, 1);
    EXPECT_EQ(marketRefreshes, 0);
}

// The second call with 4 changes nothing and so does not count as entering. Going to 0 and back to
// 4 does enter the tab again, but the count stays 1 because the hook now reports that no extension
// controller is registered.
TEST_F(MainControllerTest, EnteringTheMarketTabRefreshesTheMarketplaceOnce)
{
    controller->setActiveNavIndex(4);
    controller->setActiveNavIndex(4);
    EXPECT_EQ(marketRefreshes, 1);
    MainShellLinks::instance().extensionControllerRegistered = [] { return false; };
    controller->setActiveNavIndex(0);
    controller->setActiveNavIndex(4);
    EXPECT_EQ(marketRefreshes, 1);
}

TEST_F(MainControllerTest, RoutesSelectTheirTabs)
{
    struct Case
    {
        const char* route;
        int expected;
    };
    // The rows run in order on one controller. The 1 expected for "/unknown" is the index that
    // "/marketIntelligence" selected just before it, so moving either row means working out that
    // value again. An unknown route is still stored as the last synced one.
    const Case cases[] = {
        {"/market", 4}, {"/", 0}, {"/analysis", 5}, {"/marketIntelligence", 1},
        {"/unknown", 1}, {"/marketTrade", 2}, {"/bluePrint", 3}, {"/home", 0},
    };
    for (const Case& c : cases) {
        controller->syncActiveIndexFromRoute(QString::fromLatin1(c.route));
        EXPECT_EQ(controller->activeNavIndex(), c.expected) << c.route;
        EXPECT_EQ(controller->lastSyncedRoute(), QString::fromLatin1(c.route));
    }
}

// A route is compared with the last synced route, not with the active tab. "/market" selects 4,
// the direct call moves to 1, and the repeated "/market" is dropped, so a tab chosen by hand is
// not undone by the same route being reported again.
TEST_F(MainControllerTest, TheSameRouteTwiceIsIgnoredEvenAfterATabChange)
{
    controller->syncActiveIndexFromRoute(QStringLiteral("/market"));
    controller->setActiveNavIndex(1);
    controller->syncActiveIndexFromRoute(QStringLiteral("/market"));
    EXPECT_EQ(controller->activeNavIndex(), 1);
}

TEST_F(MainControllerTest, OnReadySignalsNavOnce)
{
    // From here on the fixture's controller pointer must not be used. The listener is attached to
    // the new instance before settle(), so its ready update cannot be missed.
    ServiceRegistry::instance().remove<MainController>();
    auto& fresh = ServiceRegistry::instance().put<MainController>(std::make_unique<MainController>());
    int updates = 0;
    // The comparison adds 1 for "nav" and 0 for other ids.
    QObject::connect(&fresh, &Controller::updated, [&](const QString& id) { updates += id == QLatin1String("nav"); });
    settle();
    EXPECT_EQ(updates, 1);
}

TEST_F(MainControllerTest, RoutingCallbackSkipsDialogsAndNeverCreatesTheController)
{
    // Four cases that must leave the tab at 0: one flag set, the other flag set, an empty name,
    // and no route. The same "/market" with both flags clear then selects 4, which shows that the
    // flags held it back and not the name.
    MyApp::routingCallback(RouteInfo{QStringLiteral("/market"), true, false});
    MyApp::routingCallback(RouteInfo{QStringLiteral("/market"), false, true});
    MyApp::routingCallback(RouteInfo{QString(), false, false});
    MyApp::routingCallback(std::nullopt);
    EXPECT_EQ(controller->activeNavIndex(), 0);
    MyApp::routingCallback(RouteInfo{QStringLiteral("/market"), false, false});
    EXPECT_EQ(controller->activeNavIndex(), 4);

    ServiceRegistry::instance().remove<MainController>();
    // Only a factory is registered now. A lookup that creates on demand would run it, and
    // isRegistered() would then be true, so the callback has to look for an existing controller
    // without building one.
    ServiceRegistry::instance().lazyPut<MainController>([] { return std::make_unique<MainController>(); });
    MyApp::routingCallback(RouteInfo{QStringLiteral("/home"), false, false});
    EXPECT_FALSE(ServiceRegistry::instance().isRegistered<MainController>());
}

TEST(RouteObserversTest, KeepsTheHistoryOfRouteNames)
{
    QStringList history;
    // The observer writes into the list it is given, so the list has to outlive it.
    RouteObservers observer(&history);
    observer.didPush({QStringLiteral("/home")});
    observer.didPush({QString()});
    observer.didPush({QStringLiteral("/market")});
    observer.didPush({QStringLiteral("/home")});
    EXPECT_EQ(history, (QStringList{"/home", "/market", "/home"}));
    // Names can repeat, and a pop takes out the first equal one: from /home, /market, /home the
    // leading /home goes, not the last.
    observer.didPop({QStringLiteral("/home")});
    EXPECT_EQ(history, (QStringList{"/market", "/home"}));
    observer.didReplace({QStringLiteral("/home")}, {QStringLiteral("/analysis")});
    EXPECT_EQ(history, (QStringList{"/market", "/analysis"}));
    // An old name that is not in the history still lets the new one be added at the end; an empty
    // new name leaves the history as it is.
    observer.didReplace({QStringLiteral("/gone")}, {QStringLiteral("/bluePrint")});
    observer.didReplace({QStringLiteral("/market")}, {QString()});
    EXPECT_EQ(history, (QStringList{"/market", "/analysis", "/bluePrint"}));
    observer.didRemove({QStringLiteral("/market")});
    EXPECT_EQ(history, (QStringList{"/analysis", "/bluePrint"}));
    EXPECT_EQ(RoutePages::list().size(), 7);
    EXPECT_EQ(RoutePages::initialRoute(), QStringLiteral("/home"));
}

TEST(ShellGeometryTest, MessagePanelPlacement)
{
    struct Case
    {
        QSizeF window;
        QRectF anchor;
        bool below;
        QRectF rect;
    };
    // The panel's right edge follows the anchor's: 1000 + 28 - 350 = 678. Below the anchor the top
    // is 7 + 28 + 6 = 41, and 8 stays free at the window edge, so a height of 549 leaves 549 - 41
    // - 8 = 500, of which the panel takes its full 360. In the last row the room above is 314 - 6
    // - 8 = 300, and that becomes the height.
    const Case cases[] = {
        // 300 wide: 284 wide, left edge held at 8.
        {{300, 800}, {200, 7, 28, 28}, true, {8, 41, 284, 360}},
        // room below 100, none above: below, 220 high.
        {{1330, 149}, {1000, 7, 28, 28}, true, {678, 8, 350, 220}},
        // room below 500.
        {{1330, 549}, {1000, 7, 28, 28}, true, {678, 41, 350, 360}},
        // room below 250, room above 300: above.
        {{1330, 620}, {1000, 314, 28, 28}, false, {678, 8, 350, 300}},
    };
    for (const Case& c : cases) {
        const DropdownPlacement p = ShellGeometry::messagePanelPlacement(c.window, c.anchor);
        EXPECT_EQ(p.below, c.below);
        EXPECT_EQ(p.rect, c.rect) << p.rect.x() << "," << p.rect.y() << " " << p.rect.width() << "x" << p.rect.height();
    }
    // Below 236 high the top edge is 8 whatever the anchor.
    EXPECT_EQ(ShellGeometry::messagePanelPlacement({1330, 200}, {1000, 7, 28, 28}).rect.top(), 8);
}

// The menu is centred on its button: 1100 + 21 - 140 = 981. A window 200 wide leaves 200 - 16 =
// 184 for the menu, and the left edge is then held at 8.
TEST(ShellGeometryTest, UserMenuPlacement)
{
    double width = 0;
    QPointF origin = ShellGeometry::userMenuOrigin({200, 600}, {150, 7, 42, 28}, &width);
    EXPECT_EQ(width, 184);
    EXPECT_EQ(origin, QPointF(8, 41));
    origin = ShellGeometry::userMenuOrigin({1330, 748}, {1100, 7, 42, 28}, &width);
    EXPECT_EQ(width, 280);
    EXPECT_EQ(origin, QPointF(981, 41));
}

TEST(ShellGeometryTest, StableContentSizeKeepsTheLastLayoutWhileMinimised)
{
    // Each dimension is judged by itself: infinite, NaN and negative values become 0, while the
    // valid 600 is kept.
    EXPECT_EQ(ShellGeometry::resolveRawContentSize(qInf(), -3), QSizeF(0, 0));
    EXPECT_EQ(ShellGeometry::resolveRawContentSize(qQNaN(), 600), QSizeF(0, 600));

    StableContentSize stable;
    EXPECT_EQ(stable.resolve({0, 0}), QSizeF(0, 0));  // nothing known yet
    // The zero size was not remembered, so the next size has nothing to be measured against, and
    // even 100 x 50 is accepted.
    EXPECT_FALSE(stable.lastGood());
    EXPECT_EQ(stable.resolve({100, 50}), QSizeF(100, 50));  // first size is taken as it is
    EXPECT_EQ(stable.resolve({1330, 748}), QSizeF(1330, 748));
    struct Case
    {
        QSizeF raw;
        QSizeF expected;
    };
    // Each accepted size becomes the reference for the next row. After 600 x 300 the 45 % limits
    // are 270 and 135, so 400 x 500 passes; the two refused rows before it leave 1330 x 748 as the
    // reference.
    const Case cases[] = {
        {{0, 0}, {1330, 748}},       // minimised
        {{160, 28}, {1330, 748}},    // tiny
        {{600, 300}, {600, 300}},    // small but not transient (>= 480 x 220)
        {{400, 500}, {400, 500}},    // not below 45 % of 600 x 300
    };
    for (const Case& c : cases)
        EXPECT_EQ(stable.resolve(c.raw), c.expected) << c.raw.width() << "x" << c.raw.height();
    EXPECT_EQ(stable.lastGood(), QSizeF(400, 500));
}

TEST(FooterSummaryTest, LatencyLevels)
{
    struct Case
    {
        std::optional<qint64> ms;
        const char* icon;
        const char* text;
        QRgb color;
    };
    // The limits 500, 1000 and 3000 belong to the slower level. The icon changes at each of them,
    // the colour only at 1000 and 3000.
    const Case cases[] = {
        {std::nullopt, "signal_0", "--", 0xFF808080}, {499, "signal_4", "499ms", 0xFF5ECC89},
        {500, "signal_3", "500ms", 0xFF5ECC89},       {999, "signal_3", "999ms", 0xFF5ECC89},
        {1000, "signal_2", "1000ms", 0xFFFF5714},     {2999, "signal_2", "2999ms", 0xFFFF5714},
        {3000, "signal_1", "3000ms", 0xFFED201D},
    };
    for (const Case& c : cases) {
        const LatencyLevel level = FooterSummary::latencyLevel(c.ms);
        EXPECT_EQ(level.icon, QStringLiteral("assets/svg/%1.svg").arg(QLatin1String(c.icon)));
        EXPECT_EQ(level.text, QLatin1String(c.text));
        EXPECT_EQ(level.color, c.color);
    }
}

TEST(FooterSummaryTest, BalanceRows)
{
    // Rows may name the asset by "asset", "symbol" or "currency" and the value by "amount",
    // "balance" or "total", as number or text. Names are trimmed and put in capitals, so "BTC" and
    // "btc" add up to 0.3. The zero ETH row and the unreadable XRP amount drop out.
    const Json balances = *parseJson(R"([{"asset":"BTC","amount":0.1},{"asset":" usdc ","amount":"5"},
        {"symbol":"ETH","balance":0},{"currency":"btc","total":"0.2"},{"asset":"XRP","amount":"bad"}])");
    const std::vector<BalanceRow> all = FooterSummary::resolveAllBalances(balances);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], (BalanceRow{"USDC", 5}));
    EXPECT_EQ(all[1].asset, QStringLiteral("BTC"));
    // 0.1 + 0.2 is not exactly 0.3 in binary floating point, hence the tolerance.
    EXPECT_NEAR(all[1].amount, 0.3, 1e-12);
    // Futures: only the preferred stable asset present.
    const std::vector<BalanceRow> preferred = FooterSummary::resolvePreferredBalances(balances);
    ASSERT_EQ(preferred.size(), 1u);
    EXPECT_EQ(preferred[0].asset, QStringLiteral("USDC"));
    EXPECT_EQ(FooterSummary::futuresBalanceText(balances), QStringLiteral("5.0000 USDC"));
    // USDT at 0 still counts and comes first.
    const Json both = *parseJson(R"([{"asset":"USDC","amount":2},{"asset":"USDT","amount":0}])");
    EXPECT_EQ(FooterSummary::futuresBalanceText(both), QStringLiteral("0.0000 USDT / 2.0000 USDC"));
    // No stable asset: the first row; a bare number; nothing at all.
    EXPECT_EQ(FooterSummary::futuresBalanceText(*parseJson(R"([{"asset":"BTC","amount":1.5}])")),
              QStringLiteral("1.5000 BTC"));
    EXPECT_EQ(FooterSummary::futuresBalanceText(Json(12.5)), QStringLiteral("12.5000"));
    EXPECT_EQ(FooterSummary::futuresBalanceText(Json()), QStringLiteral("0.0000"));
    EXPECT_TRUE(FooterSummary::resolveAllBalances(Json()).empty());
    // Without a stable asset the first row as it came, not the largest; a negative row is left out, not summed.
    EXPECT_EQ(FooterSummary::futuresBalanceText(*parseJson(R"([{"asset":"BTC","amount":1},{"asset":"ETH","amount":5}])")),
              QStringLiteral("1.0000 BTC"));
    const std::vector<BalanceRow> kept =
        FooterSummary::resolveAllBalances(*parseJson(R"([{"asset":"USDT","amount":5},{"asset":"usdt","amount":-2}])"));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], (BalanceRow{"USDT", 5}));
}

TEST(FooterSummaryTest, FuturesFiguresAndColours)
{
    const std::vector<Json> rows{
        *parseJson(R"({"unrealizedPnl":"-12.5","notional":-2500,"margin":250})"),
        *parseJson(R"({"unrealizedPnl":2.5,"notional":"1000","margin":"100"})"),
    };
    // Profit and loss keeps its sign, -12.5 + 2.5 = -10, while the position size adds absolute
    // values, 2500 + 1000 = 3500. Numbers given as text count like numbers.
    const FuturesFigures f = FooterSummary::sumFuturesPositions(rows);
    EXPECT_DOUBLE_EQ(f.unrealizedPnl, -10);
    EXPECT_DOUBLE_EQ(f.positionSize, 3500);
    EXPECT_DOUBLE_EQ(f.margin, 350);
    EXPECT_EQ(FooterSummary::pnlColor(0), 0xFFFFFFFFu);
    EXPECT_EQ(FooterSummary::pnlColor(1), 0xFF5ECC89u);
    EXPECT_EQ(FooterSummary::pnlColor(-1), 0xFFED201Du);
    // The key joins the shown figures and the locale, so a change in one of them gives a different
    // key.
    EXPECT_EQ(FooterSummary::futuresContentKey("5.0000 USDC", f, "en-US"),
              QStringLiteral("futures|5.0000 USDC|-10|3500|350|en-US"));
    EXPECT_EQ(FooterSummary::spotContentKey({{"USDC", 5}, {"BTC", 0.1}}, "en-US"),
              QStringLiteral("spot|USDC:5|BTC:0.1|en-US"));
}

TEST(FooterSummaryTest, CurrentAccountAndTimeZoneLabel)
{
    const std::vector<Json> accounts{*parseJson(R"({"name":"a","isDefault":0})"),
                                     *parseJson(R"({"name":"b","isDefault":true})"),
                                     *parseJson(R"({"name":"c","isDefault":1})")};
    // The flag may be a boolean or a number. "a" has 0 and is passed over; "b" and "c" both
    // qualify and the first wins. An account given explicitly goes before the list, even when it
    // is not in it.
    EXPECT_EQ(FooterSummary::resolveCurrentAccount(std::nullopt, accounts)->at("name"), "b");
    EXPECT_EQ(FooterSummary::resolveCurrentAccount(*parseJson(R"({"name":"x"})"), accounts)->at("name"), "x");
    EXPECT_FALSE(FooterSummary::resolveCurrentAccount(std::nullopt, {}));
    // An unknown zone id comes back unchanged, a known one gets its offset in front.
    EXPECT_EQ(FooterSummary::resolveTimeZoneLabel(QStringLiteral("Mars/Olympus")), QStringLiteral("Mars/Olympus"));
    EXPECT_EQ(FooterSummary::resolveTimeZoneLabel(QStringLiteral("UTC")), QStringLiteral("(UTC+0) UTC"));
    EXPECT_TRUE(FooterSummary::isFuturesMode(QStringLiteral(" futures ")));
    EXPECT_FALSE(FooterSummary::isFuturesMode(QStringLiteral("Spot")));
}
