#include "order_rows_service_fixture.h"

#include <functional>

#include <QCoro/QCoroTask>

namespace morvi::order_test {
namespace {

using namespace OrderRowRules;

class OrderCancelTest : public OrderServiceRowsTest
{
protected:
    void SetUp() override
    {
        OrderServiceRowsTest::SetUp();
        futures = std::make_shared<ScriptedCancelAdapter>(QStringLiteral("Binance"));
        spot = std::make_shared<ScriptedCancelAdapter>(QStringLiteral("Binance"));
        bybit = std::make_shared<ScriptedCancelAdapter>(QStringLiteral("ByBit"));
        svc->registerAdapter(futures, OrderMarketType::futures);
        svc->registerAdapter(spot, OrderMarketType::spot);
        svc->registerAdapter(bybit, OrderMarketType::futures);
    }

    // The resting limit order of the cases without a verdict: exchange id "1", client id "c1".
    Row limitOrderC1()
    {
        return row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1","clientOrderId":"c1","type":"LIMIT"})");
    }

    void putGroup(const QString& key, const QString& platform)
    {
        const std::string p = platform.toStdString();
        svc->lists().replaceByAccount(
            svc->mutableFuturesOpenOrders(), key,
            {row(key, R"({"platform":")" + p + R"(","symbol":"BTCUSDT","orderId":"qv_otsl_1_tp","clientAlgoId":"qv_otsl_1_tp","algoId":"a1","type":"TAKE_PROFIT_MARKET","reduceOnly":true,"takeProfitPrice":70000})"),
             row(key, R"({"platform":")" + p + R"(","symbol":"BTCUSDT","orderId":"qv_otsl_1_main","clientOrderId":"qv_otsl_1_main","type":"LIMIT","price":65000})"),
             row(key, R"({"platform":")" + p + R"(","symbol":"BTCUSDT","orderId":"qv_otsl_1_sl","clientAlgoId":"qv_otsl_1_sl","algoId":"a2","type":"STOP_MARKET","reduceOnly":true,"stopLossPrice":60000})")});
    }

    OrderResult cancelFutures(const QString& key, const std::string& orderId)
    {
        OrderRow target;
        for (const auto& r : svc->mutableFuturesOpenOrders())
            if (S(text(r, "orderId")) == orderId)
                target = r;
        return QCoro::waitFor(svc->cancelFuturesOrderByAccountKey(key, target));
    }

    std::shared_ptr<ScriptedCancelAdapter> futures, spot, bybit;
};

TEST_F(OrderCancelTest, GroupCancelsTheEntryBeforeItsLegs)
{
    putGroup(A, "Binance");
    const OrderResult r = cancelFutures(A, "qv_otsl_1_tp");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(S(r.requestId.value_or("")), "qv_otsl_1");
    EXPECT_EQ(futures->cancelled, (QStringList{"qv_otsl_1_main", "qv_otsl_1_tp", "qv_otsl_1_sl"}));
    EXPECT_TRUE(svc->futuresOpenOrders().isEmpty());
    EXPECT_EQ(S(QString::fromStdString(writeJson(*r.raw))), R"({"success":true,"canceled":3,"total":3})");
}

// The stored list carries no keys: a cancel is signed with the credentials loaded for its account.
TEST_F(OrderCancelTest, CancelsAreSignedWithTheAccountsLoadedCredentials)
{
    records[0]["apiKey"] = "";
    records[0]["apiSecret"] = "";
    svc->setAccountSource({[this] {
                               QList<Json> out;
                               for (const auto& r : records)
                                   out.push_back(r);
                               return out;
                           },
                           [] { return std::optional<Json>(); },
                           [](Json record) -> QCoro::Task<std::optional<Json>> {
                               record.as_object()["apiKey"] = "loaded-key";
                               record.as_object()["apiSecret"] = "loaded-secret";
                               co_return record;
                           }});
    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, {row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"5"})")});
    svc->lists().replaceByAccount(svc->mutableSpotOpenOrders(), A, {row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"6"})")});
    EXPECT_TRUE(cancelFutures(A, "5").success);
    EXPECT_TRUE(QCoro::waitFor(svc->cancelSpotOrderByAccountKey(A, svc->spotOpenOrders()[0])).success);
    EXPECT_EQ(futures->cancelledWithKeys, QStringList{"loaded-key/loaded-secret"});
    EXPECT_EQ(spot->cancelledWithKeys, QStringList{"loaded-key/loaded-secret"});
}

TEST_F(OrderCancelTest, EntryThatCannotBeCancelledKeepsItsLegs)
{
    putGroup(A, "Binance");
    futures->replies["qv_otsl_1_main"] = JsonObject{{"success", false}, {"message", "order is filling"}};
    const OrderResult r = cancelFutures(A, "qv_otsl_1_main");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(S(r.requestId.value_or("")), "cancel-group-failed");
    EXPECT_EQ(futures->cancelled, QStringList{"qv_otsl_1_main"});
    EXPECT_EQ(svc->futuresOpenOrders().size(), 3u);
    EXPECT_TRUE(r.message->contains("order is filling")) << S(*r.message);
    EXPECT_TRUE(r.message->contains("0/3"));
}

TEST_F(OrderCancelTest, LegAlreadyGoneCountsAsCancelled)
{
    putGroup(A, "Binance");
    futures->replies["qv_otsl_1_sl"] = JsonObject{{"success", false}, {"message", "unknown order"}};
    // The exchange removed the stop-loss leg on its own.
    OrderRow sl;
    for (const auto& r : svc->mutableFuturesOpenOrders())
        if (S(text(r, "orderId")) == "qv_otsl_1_sl")
            sl = r;
    OrderRow group = svc->futuresOpenOrders()[0];
    svc->lists().removeOrderByAccount(svc->mutableFuturesOpenOrders(), A, sl);
    group["groupedOrders"] = JsonArray{Json(sl)};
    const OrderResult r = QCoro::waitFor(svc->cancelFuturesOrderByAccountKey(A, group));
    EXPECT_TRUE(r.success) << S(r.message.value_or(""));
    EXPECT_EQ(futures->cancelled.size(), 3);
}

TEST_F(OrderCancelTest, SingleCancelNeedsAPositiveConfirmation)
{
    struct Case
    {
        const char* name;
        JsonObject reply;
        bool success;
        const char* requestId;
    };
    const std::vector<Case> cases = {
        {"success text 0", JsonObject{{"success", "0"}, {"message", "busy"}}, false, "cancel-failed"},
        {"success False", JsonObject{{"success", " False "}}, false, "cancel-failed"},
        {"empty reply", JsonObject{}, false, "cancel-failed"},
        {"id without success", JsonObject{{"orderId", "1"}}, false, "cancel-failed"},
        {"confirmed", JsonObject{{"success", true}, {"orderId", "1"}}, true, "1"},
    };
    for (const auto& c : cases) {
        svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, {row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1","type":"LIMIT"})")});
        futures->replies["1"] = c.reply;
        const OrderResult r = cancelFutures(A, "1");
        EXPECT_EQ(r.success, c.success) << c.name;
        EXPECT_EQ(S(r.requestId.value_or("")), c.requestId) << c.name;
        EXPECT_EQ(svc->futuresOpenOrders().size(), c.success ? 0u : 1u) << c.name;
        clock.advance(13000);
    }
}

TEST_F(OrderCancelTest, OtherExchangesCancelOnlyTheRow)
{
    putGroup(B, "ByBit");
    const OrderResult r = cancelFutures(B, "qv_otsl_1_main");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(bybit->cancelled, QStringList{"qv_otsl_1_main"});
    EXPECT_EQ(svc->futuresOpenOrders().size(), 2u);
}

TEST_F(OrderCancelTest, UnknownAccountAndMissingAdapter)
{
    const OrderResult missing = QCoro::waitFor(svc->cancelFuturesOrderByAccountKey("nobody", row("nobody", R"({"orderId":"1"})")));
    EXPECT_EQ(S(missing.requestId.value_or("")), "account-not-found");
    const OrderResult noAdapter =
        QCoro::waitFor(svc->cancelSpotOrderByAccountKey(H, row(H, R"({"platform":"HTX","symbol":"BTCUSDT","orderId":"1"})")));
    EXPECT_FALSE(noAdapter.success);
    EXPECT_EQ(S(noAdapter.requestId.value_or("")), "cancel-spot-failed");
}

TEST_F(OrderCancelTest, SpotGroupPartlyFailedGivesTheFirstFailure)
{
    svc->lists().replaceByAccount(svc->mutableSpotOpenOrders(), A,
                          {row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"m","clientOrderId":"qv_spot_tpsl_7_main","type":"LIMIT"})"),
                           row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"t","clientOrderId":"qv_spot_tpsl_7_tp","type":"LIMIT"})"),
                           row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"s","clientOrderId":"qv_spot_tpsl_7_sl","type":"STOP_LOSS_LIMIT"})")});
    spot->replies["s"] = JsonObject{{"success", false}, {"message", "rejected"}};
    OrderRow leg;
    for (const auto& r : svc->mutableSpotOpenOrders())
        if (S(text(r, "orderId")) == "t")
            leg = r;
    leg["suppressSpotSnapshotRefresh"] = true;
    const OrderResult r = QCoro::waitFor(svc->cancelSpotOrderByAccountKey(A, leg));
    EXPECT_EQ(spot->cancelled.first(), "m");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(S(r.requestId.value_or("")), "cancel-spot-group-partial");
    EXPECT_TRUE(r.message->contains("2/3")) << S(*r.message);
    EXPECT_TRUE(r.message->contains("rejected"));
    EXPECT_EQ(ids(svc->spotOpenOrders()), std::vector<std::string>{"s"});
}

OrderLookupResult lookedUpAs(const char* status)
{
    OrderLookupResult r;
    r.state = OrderLookupResult::State::found;
    r.order = JsonObject{{"orderId", "1"}, {"status", status}};
    return r;
}

// A cancel answered without a verdict: the order's state, looked up by its client id, settles it;
// until then the row reads as unknown and the result is no failure.
TEST_F(OrderCancelTest, CancelWithoutAVerdictIsSettledByTheOrdersState)
{
    struct Case
    {
        const char* name;
        JsonObject reply;
        std::optional<OrderLookupResult> lookup;
        bool success;
        OrderDelivery delivery;
        const char* requestId;
        bool rowKept;
    };
    const JsonObject timedOut{{"success", false}, {"message", "timed out"}, {"__delivery", "unknown"}};
    const JsonObject dropped{{"success", false}, {"outcomeUnknown", true}};
    OrderLookupResult missing;
    missing.state = OrderLookupResult::State::notFound;
    const std::vector<Case> cases = {
        {"cancelled", timedOut, lookedUpAs("CANCELED"), true, OrderDelivery::answered, "1", false},
        {"filled", dropped, lookedUpAs("FILLED"), false, OrderDelivery::answered, "cancel-failed", true},
        {"live", timedOut, lookedUpAs("NEW"), false, OrderDelivery::unknown, "order-outcome-unknown", true},
        {"plan not yet triggered", timedOut, lookedUpAs("not_trigger"), false, OrderDelivery::unknown,
         "order-outcome-unknown", true},
        {"partly filled, rest cancelled", dropped, lookedUpAs("partial-canceled"), true, OrderDelivery::answered, "1", false},
        {"not found", dropped, missing, false, OrderDelivery::unknown, "order-outcome-unknown", true},
        {"no look-up", timedOut, std::nullopt, false, OrderDelivery::unknown, "order-outcome-unknown", true},
    };
    for (const auto& c : cases) {
        svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, {limitOrderC1()});
        futures->replies["1"] = c.reply;
        futures->lookups.clear();
        if (c.lookup)
            futures->lookups["c1"] = *c.lookup;
        const OrderResult r = cancelFutures(A, "1");
        EXPECT_EQ(r.success, c.success) << c.name;
        EXPECT_EQ(r.delivery, c.delivery) << c.name;
        EXPECT_EQ(S(r.requestId.value_or("")), c.requestId) << c.name;
        ASSERT_EQ(svc->futuresOpenOrders().size(), c.rowKept ? 1u : 0u) << c.name;
        if (c.rowKept) {
            EXPECT_EQ(isTrue(svc->futuresOpenOrders()[0], "__cancelOutcomeUnknown"), c.delivery == OrderDelivery::unknown)
                << c.name;
        }
        clock.advance(13000);
    }
}

TEST_F(OrderCancelTest, UnknownCancelIsNotSentAgainUntilTheOrderIsSeenLive)
{
    svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, {limitOrderC1()});
    futures->replies["1"] = JsonObject{{"success", false}, {"__delivery", "unknown"}};
    EXPECT_EQ(cancelFutures(A, "1").delivery, OrderDelivery::unknown);
    // Asked again while nothing says what became of it (no look-up, or a state that says neither):
    // looked up, nothing sent.
    const OrderResult again = cancelFutures(A, "1");
    EXPECT_EQ(again.delivery, OrderDelivery::unknown);
    futures->lookups["c1"] = lookedUpAs("7");
    EXPECT_EQ(cancelFutures(A, "1").delivery, OrderDelivery::unknown);
    EXPECT_EQ(futures->cancelled, QStringList{"1"});
    // A refresh that leaves the row marked looks it up once more; still unknown, it stays as it is.
    QCoro::waitFor(svc->cancels().settleUnknownCancels(A, true));
    ASSERT_EQ(svc->futuresOpenOrders().size(), 1u);
    EXPECT_TRUE(isTrue(svc->futuresOpenOrders()[0], "__cancelOutcomeUnknown"));
    // Seen live: this cancel is sent, and confirmed.
    futures->lookups["c1"] = lookedUpAs("NEW");
    futures->replies["1"] = JsonObject{{"success", true}, {"orderId", "1"}};
    EXPECT_TRUE(cancelFutures(A, "1").success);
    EXPECT_EQ(futures->cancelled, (QStringList{"1", "1"}));
    EXPECT_TRUE(svc->futuresOpenOrders().isEmpty());
}

TEST_F(OrderCancelTest, ALaterLookUpSettlesAMarkedRowWithoutSendingAgain)
{
    struct Case
    {
        const char* status;
        bool rowKept;
    };
    for (const Case& c : {Case{"CANCELED", false}, Case{"NEW", true}}) {
        svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, {limitOrderC1()});
        futures->lookups.clear();
        futures->cancelled.clear();
        futures->replies["1"] = JsonObject{{"success", false}, {"__delivery", "unknown"}};
        ASSERT_EQ(cancelFutures(A, "1").delivery, OrderDelivery::unknown) << c.status;
        futures->lookups["c1"] = lookedUpAs(c.status);
        QCoro::waitFor(svc->cancels().settleUnknownCancels(A, true));
        ASSERT_EQ(svc->futuresOpenOrders().size(), c.rowKept ? 1u : 0u) << c.status;
        if (c.rowKept) {
            EXPECT_FALSE(isTrue(svc->futuresOpenOrders()[0], "__cancelOutcomeUnknown")) << "live: open again";
        }
        EXPECT_EQ(futures->cancelled, QStringList{"1"}) << c.status;
        clock.advance(13000);
    }
}

TEST_F(OrderCancelTest, TheExchangesRowEndsTheUnknownMark)
{
    const Row held = limitOrderC1();
    // The order as the exchange holds it, from a socket update or a snapshot merged over fresher socket rows.
    const std::vector<std::pair<const char*, std::function<void(const Row&)>>> writers = {
        {"socket update", [&](const Row& r) { svc->lists().upsertOrderByAccount(svc->mutableSpotOpenOrders(), A, r); }},
        {"snapshot merge", [&](const Row& r) { svc->lists().mergeRecentWsOpenOrdersByAccount(svc->mutableSpotOpenOrders(), A, {r}); }},
    };
    for (const auto& [name, write] : writers) {
        svc->lists().replaceByAccount(svc->mutableSpotOpenOrders(), A, {held});
        spot->replies["1"] = JsonObject{{"success", false}, {"__delivery", "unknown"}};
        OrderRow target = svc->spotOpenOrders()[0];
        target["suppressSpotSnapshotRefresh"] = true;
        const OrderResult r = QCoro::waitFor(svc->cancelSpotOrderByAccountKey(A, target));
        EXPECT_EQ(r.delivery, OrderDelivery::unknown) << name;
        EXPECT_EQ(S(r.requestId.value_or("")), "order-outcome-unknown") << name;
        ASSERT_EQ(svc->spotOpenOrders().size(), 1u) << name;
        EXPECT_TRUE(isTrue(svc->spotOpenOrders()[0], "__cancelOutcomeUnknown")) << name;
        Row update = held;
        update["status"] = "NEW";
        write(update);
        ASSERT_EQ(svc->spotOpenOrders().size(), 1u) << name;
        EXPECT_FALSE(isTrue(svc->spotOpenOrders()[0], "__cancelOutcomeUnknown")) << name;
        clock.advance(13000);
    }
}

TEST_F(OrderCancelTest, EntryWhoseCancelIsUnknownKeepsItsLegs)
{
    putGroup(A, "Binance");
    futures->replies["qv_otsl_1_main"] = JsonObject{{"success", false}, {"__delivery", "unknown"}};
    const OrderResult r = cancelFutures(A, "qv_otsl_1_main");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.delivery, OrderDelivery::unknown);
    EXPECT_EQ(S(r.requestId.value_or("")), "order-outcome-unknown");
    EXPECT_EQ(futures->cancelled, QStringList{"qv_otsl_1_main"});
    EXPECT_EQ(svc->futuresOpenOrders().size(), 3u);
}

} // namespace
} // namespace morvi::order_test
