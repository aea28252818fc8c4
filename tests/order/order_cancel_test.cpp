/*
 * Cancels futures and spot orders through the order service and checks the outcome against
 * scripted adapters that record what they were sent. A test fills the open-order lists, sets
 * replies by order id where the adapter's default answer is not enough, runs the cancel coroutine
 * to its end, and then compares the result, the ids sent and the rows left. Service, adapters and
 * clock keep their state within a test. Looped cases therefore clear the recorded ids where they
 * check them, and step the clock past the twelve seconds in which a removed order is kept out of
 * its list.
 */
#include "order_rows_service_fixture.h"

#include <functional>

#include <QCoro/QCoroTask>

namespace morvi::order_test {
namespace {

using namespace OrderRowRules;

// Binance gets separate adapters for futures and spot, so a cancel routed to the wrong market
// shows up in the wrong cancelled list. No adapter is registered for HTX, which the
// missing-adapter test relies on.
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

    // Writes a three-row group for one account. The ids share the stem qv_otsl_1 and differ by the
    // suffix _tp, _main or _sl; the two exits carry algo ids, the entry a plain client id. The
    // entry sits in the middle on purpose of the checks: an expected sequence of tp, sl, main
    // cannot come from walking the list in stored order.
    void putGroup(const QString& key, const QString& platform)
    {
        const std::string p = platform.toStdString();
        svc->lists().replaceByAccount(
            svc->mutableFuturesOpenOrders(), key,
            {row(key, R"({"platform":")" + p + R"(","symbol":"BTCUSDT","orderId":"qv_otsl_1_tp","clientAlgoId":"qv_otsl_1_tp","algoId":"a1","type":"TAKE_PROFIT_MARKET","reduceOnly":true,"takeProfitPrice":70000})"),
             row(key, R"({"platform":")" + p + R"(","symbol":"BTCUSDT","orderId":"qv_otsl_1_main","clientOrderId":"qv_otsl_1_main","type":"LIMIT","price":65000})"),
             row(key, R"({"platform":")" + p + R"(","symbol":"BTCUSDT","orderId":"qv_otsl_1_sl","clientAlgoId":"qv_otsl_1_sl","algoId":"a2","type":"STOP_MARKET","reduceOnly":true,"stopLossPrice":60000})")});
    }

    // Looks the row up by order id and waits for the cancel to finish. With no match an empty row
    // is passed on, and with duplicates the last one wins, so callers need an id that is in the
    // list.
    OrderResult cancelFutures(const QString& key, const std::string& orderId)
    {
        OrderRow target;
        for (const auto& r : svc->mutableFuturesOpenOrders())
            if (S(text(r, "orderId")) == orderId)
                target = r;
        return QCoro::waitFor(svc->cancelFuturesOrderByAccountKey(key, target));
    }

    // The fixture shares these objects with the service, so a test can change replies and read the
    // recorded ids after registration.
    std::shared_ptr<ScriptedCancelAdapter> futures, spot, bybit;
};

// Naming one leg cancels the whole group, and the result reports the shared stem qv_otsl_1 instead
// of the id of a single order.
TEST_F(OrderCancelTest, GroupCancelsItsLegsBeforeTheEntry)
{
    putGroup(A, "Binance");
    const OrderResult r = cancelFutures(A, "qv_otsl_1_tp");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(S(r.requestId.value_or("")), "qv_otsl_1");
    EXPECT_EQ(futures->cancelled, (QStringList{"qv_otsl_1_tp", "qv_otsl_1_sl", "qv_otsl_1_main"}));
    EXPECT_TRUE(svc->futuresOpenOrders().isEmpty());
    EXPECT_EQ(S(QString::fromStdString(writeJson(*r.raw))), R"({"success":true,"canceled":3,"total":3})");
}

// The stored list carries no keys: a cancel is signed with the credentials loaded for its account.
TEST_F(OrderCancelTest, CancelsAreSignedWithTheAccountsLoadedCredentials)
{
    // With blank stored keys, the expected key pair can only come from the third callback below.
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
                               // The record is a by-value parameter, so it lives in the
                               // coroutine's own frame and the stored entries keep their blank
                               // keys.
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

// A failing entry does not undo or skip the legs: both are cancelled first, so the message counts
// 2/3 and only the entry's row stays. The group takes its delivery state from the failed reply:
// unknown when that reply carries the __delivery mark, answered otherwise.
TEST_F(OrderCancelTest, EveryMemberIsTriedWhenOneFails)
{
    struct Case
    {
        const char* name;
        JsonObject reply;
        const char* message;
        OrderDelivery delivery;
    };
    const std::vector<Case> cases = {
        {"refused", JsonObject{{"success", false}, {"message", "order is filling"}}, "order is filling", OrderDelivery::answered},
        {"no verdict", JsonObject{{"success", false}, {"message", "timed out"}, {"__delivery", "unknown"}}, "timed out",
         OrderDelivery::unknown},
    };
    for (const auto& c : cases) {
        putGroup(A, "Binance");
        // The adapter keeps adding to this list, so without the reset the second case would see
        // six ids instead of three.
        futures->cancelled.clear();
        futures->replies["qv_otsl_1_main"] = c.reply;
        const OrderResult r = cancelFutures(A, "qv_otsl_1_main");
        EXPECT_FALSE(r.success) << c.name;
        EXPECT_EQ(S(r.requestId.value_or("")), "cancel-group-failed") << c.name;
        EXPECT_EQ(r.delivery, c.delivery) << c.name;
        EXPECT_EQ(futures->cancelled, (QStringList{"qv_otsl_1_tp", "qv_otsl_1_sl", "qv_otsl_1_main"})) << c.name;
        EXPECT_EQ(ids(svc->futuresOpenOrders()), std::vector<std::string>{"qv_otsl_1_main"}) << c.name;
        EXPECT_TRUE(r.message->contains(c.message)) << S(*r.message);
        EXPECT_TRUE(r.message->contains("2/3")) << S(*r.message);
        // The two legs were removed in this pass. Unless the twelve-second window runs out, the
        // next putGroup would not get them back into the list.
        clock.advance(13000);
    }
}

// An "unknown order" reply for a leg is taken as done, because the order is no longer there to
// cancel. The group still succeeds, and the missing leg is still asked for, which gives three
// cancels.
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
    // The list no longer holds this leg, so the row handed to the cancel has to bring it along in
    // groupedOrders.
    group["groupedOrders"] = JsonArray{Json(sl)};
    const OrderResult r = QCoro::waitFor(svc->cancelFuturesOrderByAccountKey(A, group));
    EXPECT_TRUE(r.success) << S(r.message.value_or(""));
    EXPECT_EQ(futures->cancelled.size(), 3);
}

// Failure is the default: the text "0", the text " False " with its blanks, an empty reply and a
// reply with just an order id all count as not cancelled, and the row stays. A true success flag
// is what removes the row.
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

// The ids are the same as in the Binance group, yet on ByBit they do not tie the rows together:
// one cancel is sent and two of the three rows remain.
TEST_F(OrderCancelTest, OtherExchangesCancelOnlyTheRow)
{
    putGroup(B, "ByBit");
    const OrderResult r = cancelFutures(B, "qv_otsl_1_main");
    EXPECT_TRUE(r.success);
    EXPECT_EQ(bybit->cancelled, QStringList{"qv_otsl_1_main"});
    EXPECT_EQ(svc->futuresOpenOrders().size(), 2u);
}

// Both cases end in an ordinary result with its own request id. An unknown key stops at the
// account lookup, while account H is known but has no adapter for its platform.
TEST_F(OrderCancelTest, UnknownAccountAndMissingAdapter)
{
    const OrderResult missing = QCoro::waitFor(svc->cancelFuturesOrderByAccountKey("nobody", row("nobody", R"({"orderId":"1"})")));
    EXPECT_EQ(S(missing.requestId.value_or("")), "account-not-found");
    const OrderResult noAdapter =
        QCoro::waitFor(svc->cancelSpotOrderByAccountKey(H, row(H, R"({"platform":"HTX","symbol":"BTCUSDT","orderId":"1"})")));
    EXPECT_FALSE(noAdapter.success);
    EXPECT_EQ(S(noAdapter.requestId.value_or("")), "cancel-spot-failed");
}

// The order ids m, t and s say nothing about a group, so the link has to come from the client ids
// with their common stem qv_spot_tpsl_7.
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
    // Set on the copied row, so the flag travels with this cancel and the stored row stays without
    // it.
    leg["suppressSpotSnapshotRefresh"] = true;
    const OrderResult r = QCoro::waitFor(svc->cancelSpotOrderByAccountKey(A, leg));
    // Spot runs the other way round from futures: the entry goes first and the exits follow.
    EXPECT_EQ(spot->cancelled.first(), "m");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(S(r.requestId.value_or("")), "cancel-spot-group-partial");
    // Entry and take-profit go through and the stop-loss is rejected, which makes 2 of 3; the
    // first failing reply supplies the reason.
    EXPECT_TRUE(r.message->contains("2/3")) << S(*r.message);
    EXPECT_TRUE(r.message->contains("rejected"));
    EXPECT_EQ(ids(svc->spotOpenOrders()), std::vector<std::string>{"s"});
}

// A cancel answered without a verdict fails with the reply's message and keeps the row; the next
// cancel of the order is sent again (a second cancel cannot create an order).
TEST_F(OrderCancelTest, CancelWithoutAVerdictFailsWithItsMessageAndIsSentAgain)
{
    // A lost verdict arrives in two forms: __delivery set to unknown, or outcomeUnknown set to
    // true. The second reply has no message, so the localized platform text stands in, and the
    // expected value is looked up the same way to hold in any language.
    struct Case
    {
        const char* name;
        JsonObject reply;
        QString message;
    };
    const std::vector<Case> cases = {
        {"timed out", JsonObject{{"success", false}, {"message", "timed out"}, {"__delivery", "unknown"}}, "timed out"},
        {"answer lost", JsonObject{{"success", false}, {"outcomeUnknown", true}},
         lookUpTextWithParams("platform_cancel_failed", {{"platform", "Binance"}})},
    };
    for (const auto& c : cases) {
        // The same order goes into both lists, so one pass covers the futures and the spot path,
        // each with its own failure id.
        svc->lists().replaceByAccount(svc->mutableFuturesOpenOrders(), A, {limitOrderC1()});
        svc->lists().replaceByAccount(svc->mutableSpotOpenOrders(), A, {limitOrderC1()});
        futures->cancelled.clear();
        spot->cancelled.clear();
        futures->replies["1"] = c.reply;
        spot->replies["1"] = c.reply;
        const OrderResult r = cancelFutures(A, "1");
        EXPECT_FALSE(r.success) << c.name;
        EXPECT_EQ(r.delivery, OrderDelivery::unknown) << c.name;
        EXPECT_EQ(S(r.requestId.value_or("")), "cancel-failed") << c.name;
        EXPECT_EQ(S(r.message.value_or("")), S(c.message)) << c.name;
        EXPECT_EQ(svc->futuresOpenOrders().size(), 1u) << c.name;
        OrderRow target = svc->spotOpenOrders()[0];
        target["suppressSpotSnapshotRefresh"] = true;
        const OrderResult s = QCoro::waitFor(svc->cancelSpotOrderByAccountKey(A, target));
        EXPECT_EQ(s.delivery, OrderDelivery::unknown) << c.name;
        EXPECT_EQ(S(s.requestId.value_or("")), "cancel-spot-failed") << c.name;
        EXPECT_EQ(S(s.message.value_or("")), S(c.message)) << c.name;
        EXPECT_EQ(svc->spotOpenOrders().size(), 1u) << c.name;
        // Asked again: sent again, and confirmed.
        futures->replies["1"] = JsonObject{{"success", true}, {"orderId", "1"}};
        EXPECT_TRUE(cancelFutures(A, "1").success) << c.name;
        // The first "1" is the attempt without a verdict, the second is the repeat. An unknown
        // outcome therefore must not block a later cancel of the same order.
        EXPECT_EQ(futures->cancelled, (QStringList{"1", "1"})) << c.name;
        EXPECT_TRUE(futures->lookedUp.isEmpty()) << c.name;
        EXPECT_TRUE(svc->futuresOpenOrders().isEmpty()) << c.name;
        clock.advance(13000);
    }
}

} // namespace
} // namespace morvi::order_test
