/*
 * Drives the service's list logic through the life of take-profit and stop-loss legs that wait for
 * their main order to fill. A test registers a group, feeds in main-order, position or algo
 * updates, lets queued work run, and then reads what the scripted adapter was asked to submit and
 * how many entries still wait. Entries leave the waiting list by being attached, cancelled or
 * expired. Time comes from the fixture's clock, so retries and expiry happen only when a test
 * advances it. The last test covers a separate memory that hides HTX child orders for a short
 * time.
 */
#include "order_rows_service_fixture.h"

#include <QCoreApplication>

namespace morvi::order_test {
namespace {

using namespace OrderRowRules;

class PendingTpSlTest : public OrderServiceRowsTest
{
protected:
    void SetUp() override
    {
        OrderServiceRowsTest::SetUp();
        adapter = std::make_shared<ScriptedCancelAdapter>(QStringLiteral("Binance"));
        svc->registerAdapter(adapter, OrderMarketType::futures);
    }
    // Main order's client id is the group plus "_main". Since fill() carries the fixed id
    // "qv_otsl_9_main", it matches only the default group; a test using another group needs its
    // own update object.
    void registerGroup(std::optional<double> tp, std::optional<double> sl, const QString& group = QStringLiteral("qv_otsl_9"))
    {
        svc->lists().registerPendingBinanceFuturesTriggeredTpSl(A, "BTCUSDT", OrderSide::buy, group, group + "_main", "", tp, sl, "");
    }
    // Runs several passes because one step can queue the next: the answer to the TP submit is what
    // releases the SL submit. The clock is not moved here, so a delayed retry stays waiting.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Keys follow Binance's order update: X is the status, z the cumulative filled quantity and c
    // the client order id that ties the update to a registered group.
    JsonObject fill(const char* status, double z)
    {
        return JsonObject{{"i", 1}, {"c", "qv_otsl_9_main"}, {"X", status}, {"z", z}, {"s", "BTCUSDT"}, {"S", "BUY"}, {"ap", "65000"}};
    }
    std::shared_ptr<ScriptedCancelAdapter> adapter;
};

TEST_F(PendingTpSlTest, RegistrationNeedsAPriceAndReplacesTheSameGroup)
{
    // A zero price counts as no price, so this call has neither leg and must add no entry.
    registerGroup(std::nullopt, 0.0);
    EXPECT_EQ(OrderRowsTestAccess::pendingCount(*svc, A), 0u);
    registerGroup(70000.0, 60000.0);
    registerGroup(71000.0, 60000.0);
    ASSERT_EQ(OrderRowsTestAccess::pendingCount(*svc, A), 1u);
    EXPECT_EQ(svc->lists().pendingBinanceTriggeredTpSl(A).front()->tp, 71000.0);
}

TEST_F(PendingTpSlTest, FillPlacesBothClosePositionLegsOnce)
{
    registerGroup(70000.0, 60000.0);
    // NEW with nothing filled leaves the group waiting; only the later FILLED update submits the
    // legs.
    svc->lists().wsHandleBinanceFuturesPendingTpSlMainOrderUpdate(A, fill("NEW", 0));
    EXPECT_TRUE(adapter->submitted.empty());
    svc->lists().wsHandleBinanceFuturesPendingTpSlMainOrderUpdate(A, fill("FILLED", 0.5));
    settle();
    ASSERT_EQ(adapter->submittedClientAlgoIds(), (QStringList{"qv_otsl_9_tp", "qv_otsl_9_sl"}));
    EXPECT_EQ(JsonRead::str(Json(adapter->submitted[0].extra), "algoOrderType"), "TAKE_PROFIT_MARKET");
    EXPECT_EQ(JsonRead::str(Json(adapter->submitted[1].extra), "algoOrderType"), "STOP_MARKET");
    // The main order is a buy, so its closing legs sell, and their quantity is the 0.5 reported as
    // filled in z.
    EXPECT_EQ(adapter->submitted[0].side, OrderSide::sell);
    EXPECT_EQ(adapter->submitted[0].quantity, 0.5);
    EXPECT_EQ(OrderRowsTestAccess::pendingCount(*svc, A), 0u);
}

TEST_F(PendingTpSlTest, TheSlLegWaitsForTheTpLegsAnswer)
{
    registerGroup(70000.0, 60000.0);
    adapter->holdSubmits = std::make_shared<AsyncCompleter>();
    svc->lists().wsHandleBinanceFuturesPendingTpSlMainOrderUpdate(A, fill("FILLED", 0.5));
    settle();
    EXPECT_EQ(adapter->submittedClientAlgoIds(), QStringList{"qv_otsl_9_tp"});
    // Nulling the adapter's field before completing the gate means the SL submit that follows
    // finds no hold. The local pointer keeps the completer alive so it can still be completed.
    const std::shared_ptr<AsyncCompleter> gate = std::exchange(adapter->holdSubmits, nullptr);
    gate->complete();
    settle();
    EXPECT_EQ(adapter->submittedClientAlgoIds(), (QStringList{"qv_otsl_9_tp", "qv_otsl_9_sl"}));
    EXPECT_EQ(OrderRowsTestAccess::pendingCount(*svc, A), 0u);
}

TEST_F(PendingTpSlTest, PositionGrowthAttachesTheFirstConfirmedElseTheFirstEntry)
{
    const Row grown = row(A, R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","qty":1})");
    // Both rows are identical on purpose. Growth depends on the previous position passed as the
    // last argument: same against same is 1 - 1 = 0, while no previous row makes the whole
    // quantity of 1 count as growth.
    const Row same = row(A, R"({"platform":"Binance","symbol":"BTCUSDT","positionSide":"LONG","qty":1})");
    // A position that did not grow starts nothing.
    registerGroup(70000.0, 60000.0, "qv_otsl_1");
    svc->lists().wsHandleBinanceFuturesTriggeredTpSlPositionDelta(A, same, same);
    settle();
    EXPECT_TRUE(adapter->submitted.empty());
    // No fill seen: the first waiting entry takes the growth.
    svc->lists().wsHandleBinanceFuturesTriggeredTpSlPositionDelta(A, grown, std::nullopt);
    settle();
    EXPECT_EQ(adapter->submittedClientAlgoIds(), (QStringList{"qv_otsl_1_tp", "qv_otsl_1_sl"}));
    EXPECT_EQ(OrderRowsTestAccess::pendingCount(*svc, A), 0u);
    // With a confirmed entry behind an unconfirmed one, the confirmed one goes first.
    adapter->submitted.clear();
    registerGroup(70000.0, 60000.0, "qv_otsl_2");
    registerGroup(70000.0, 60000.0, "qv_otsl_9");
    // back() is qv_otsl_9, registered second, so plain list order would have picked qv_otsl_2.
    svc->lists().pendingBinanceTriggeredTpSl(A).back()->fillConfirmed = true;
    svc->lists().wsHandleBinanceFuturesTriggeredTpSlPositionDelta(A, grown, std::nullopt);
    settle();
    EXPECT_EQ(adapter->submittedClientAlgoIds(), (QStringList{"qv_otsl_9_tp", "qv_otsl_9_sl"}));
    // One growth uses up one entry; the unconfirmed qv_otsl_2 is still waiting.
    ASSERT_EQ(OrderRowsTestAccess::pendingCount(*svc, A), 1u);
    // A cancelled main order drops the entry.
    svc->lists().wsHandleBinanceFuturesPendingTpSlMainOrderUpdate(
        A, JsonObject{{"i", 2}, {"c", "qv_otsl_2_main"}, {"X", "CANCELED"}, {"s", "BTCUSDT"}});
    EXPECT_EQ(OrderRowsTestAccess::pendingCount(*svc, A), 0u);
}

TEST_F(PendingTpSlTest, RejectedLegIsRetriedAloneThenLeftIdle)
{
    registerGroup(70000.0, 60000.0);
    // Three failures cover the first try and both retries. The retries come 1000 ms after the
    // first try and 2000 ms after the second, and refused submits are recorded by the adapter too.
    adapter->failSubmits["qv_otsl_9_sl"] = 3;
    svc->lists().wsHandleBinanceFuturesPendingTpSlMainOrderUpdate(A, fill("FILLED", 0.5));
    settle();
    EXPECT_EQ(adapter->submittedClientAlgoIds(), (QStringList{"qv_otsl_9_tp", "qv_otsl_9_sl"}));
    clock.advance(1000);
    settle();
    EXPECT_EQ(adapter->submittedClientAlgoIds().count("qv_otsl_9_tp"), 1);
    EXPECT_EQ(adapter->submittedClientAlgoIds().count("qv_otsl_9_sl"), 2);
    clock.advance(2000);
    settle();
    EXPECT_EQ(adapter->submittedClientAlgoIds().count("qv_otsl_9_sl"), 3);
    clock.advance(10000);
    settle();
    // One TP plus three SL tries makes 4. Another 10000 ms adds none, and the entry stays in the
    // list with attaching cleared instead of being dropped.
    EXPECT_EQ(adapter->submitted.size(), 4u);
    ASSERT_EQ(OrderRowsTestAccess::pendingCount(*svc, A), 1u);
    EXPECT_FALSE(svc->lists().pendingBinanceTriggeredTpSl(A).front()->attaching);
}

TEST_F(PendingTpSlTest, EntriesExpireAfterOneDay)
{
    registerGroup(70000.0, std::nullopt);
    // 86400000 ms is exactly 24 hours, and an entry of that age is still kept; one more
    // millisecond removes it. The algo update names an unrelated id, so it gives the service a
    // chance to prune without touching this group.
    clock.advance(86400000);
    svc->lists().wsHandleBinanceFuturesTriggeredTpSlAlgoUpdate(A, JsonObject{{"caid", "other"}});
    EXPECT_EQ(OrderRowsTestAccess::pendingCount(*svc, A), 1u);
    clock.advance(1);
    svc->lists().wsHandleBinanceFuturesTriggeredTpSlAlgoUpdate(A, JsonObject{{"caid", "other"}});
    EXPECT_EQ(OrderRowsTestAccess::pendingCount(*svc, A), 0u);
}

TEST_F(PendingTpSlTest, MainOrderTpSlHiddenWhileWaiting)
{
    registerGroup(70000.0, 60000.0);
    // Order 1 has the waiting group's main client id, so its own TP and SL prices are removed.
    // Order 2 is a separate TP order outside the group and must keep its price.
    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A,
                          {row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1","clientOrderId":"qv_otsl_9_main","takeProfitPrice":70000,"stopLossPrice":60000})"),
                           row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"2","clientAlgoId":"x_tp","type":"TAKE_PROFIT_MARKET","reduceOnly":true,"takeProfitPrice":70000})")});
    for (const auto& r : svc->mutableFuturesOpenOrders()) {
        if (S(text(r, "orderId")) == "1")
            EXPECT_FALSE(present(r, "takeProfitPrice"));
        else
            EXPECT_EQ(num(r, "takeProfitPrice"), 70000.0);
    }
}

TEST_F(PendingTpSlTest, HtxChildAtTheNewPriceStaysOutForTwelveSeconds)
{
    const Row parent = row(H, R"({"platform":"HTX","symbol":"BTC-USDT","orderId":"p1","side":"BUY","qty":2})");
    struct Case
    {
        const char* name;
        std::string child;
        // Milliseconds between remembering the price and asking about the child. The window
        // includes its end: 12000 still suppresses, 12001 does not.
        qint64 afterMs;
        bool suppressed;
    };
    const std::vector<Case> cases = {
        {"same parent", R"({"platform":"HTX","symbol":"BTC-USDT","side":"BUY","isTpSl":true,"tpslOrderType":"sl","stopLossPrice":60000,"qty":2,"parentOrderId":"p1"})", 12000, true},
        {"no related ids", R"({"platform":"HTX","symbol":"BTC-USDT","side":"BUY","isTpSl":true,"tpslOrderType":"sl","stopLossPrice":60000,"qty":2})", 0, true},
        {"other parent", R"({"platform":"HTX","symbol":"BTC-USDT","side":"BUY","isTpSl":true,"tpslOrderType":"sl","stopLossPrice":60000,"parentOrderId":"p9"})", 0, false},
        {"after the window", R"({"platform":"HTX","symbol":"BTC-USDT","side":"BUY","isTpSl":true,"tpslOrderType":"sl","stopLossPrice":60000})", 12001, false},
        {"both kinds", R"({"platform":"HTX","symbol":"BTC-USDT","side":"BUY","isTpSl":true,"tpslOrderType":"take_profit_stop","stopLossPrice":60000})", 0, false},
        {"other price", R"({"platform":"HTX","symbol":"BTC-USDT","side":"BUY","isTpSl":true,"tpslOrderType":"sl","stopLossPrice":61000})", 0, false},
    };
    for (const auto& c : cases) {
        // Remembering again for each case opens a new window at the current clock, so time
        // advanced by earlier cases does not use it up.
        svc->lists().rememberRecentHtxOpenOrderTpSlChildSuppress(H, false, parent, "", 60000);
        clock.advance(c.afterMs);
        EXPECT_EQ(svc->lists().shouldSuppressRecentHtxOpenOrderTpSlChild(H, row(H, c.child), svc->futuresOpenOrders()), c.suppressed)
            << c.name;
        // The same child under account B must pass even where it is suppressed for H, because the
        // row's own account has to match.
        EXPECT_FALSE(svc->lists().shouldSuppressRecentHtxOpenOrderTpSlChild(H, row(B, c.child), svc->futuresOpenOrders())) << c.name;
    }
}

} // namespace
} // namespace morvi::order_test
