/*
 * Sends a strategy's live orders through the runtime gateway to a fake exchange and compares three
 * things: the result handed back, the record kept for the order and what the exchange received.
 * Tests take a context from the harness, run an operation through the fixture and use the client
 * order id recorded for an intent to find the order on either side. An outcome that stays unknown
 * is pending and holds back the mount's later orders of that symbol until the order service has
 * settled it. Where a test needs a lost answer or the request itself, it registers its own adapter
 * for futures.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "blueprint_app/services/runtime_gateway/blueprint_runtime_gateway_service.h"
#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/order_service.h"
#include "global/service_registry.h"
#include "support/fake_okx.h"
#include "support/blueprint_live_harness.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

namespace {

using R = BlueprintRuntimeLiveOrderResult;

// Holds the harness and the ids seen so far, and turns the gateway's coroutines into plain calls.
// Both members are new for each test, so records and ids do not carry over.
class GatewayOrdersTest : public ::testing::Test
{
protected:
    // The texts are registered first, since the tests compare reasons with looked-up texts. If the
    // harness is not ready, the fatal assertion here keeps the test body from running.
    void SetUp() override
    {
        Translation::ensureRegistered();
        ASSERT_TRUE(h.ready());
    }
    // Drives a gateway task to its end and hands back its result. The inner lambda captures
    // nothing and takes the task and the target as parameters: parameters are kept in the
    // coroutine's own frame, while captures would belong to the lambda object, which can be gone
    // before the coroutine is.
    R run(QCoro::Task<R> task)
    {
        std::optional<R> out;
        h.binance().run([](QCoro::Task<R> t, std::optional<R>* out) -> QCoro::Task<void> {
            *out = co_await std::move(t);
        }(std::move(task), &out));
        h.fake().releaseHeldReplies();
        return *out;
    }
    // Places a limit order at 20000 with the quantity in the base coin. With close set it becomes
    // an order that may only reduce a position. The intent id is the handle for everything a test
    // asks later about the order.
    R submit(const BlueprintRuntimeGatewayContext& c, const QString& intentId, const QString& symbol = QStringLiteral("BTCUSDT"),
             double quantity = 0.01, bool close = false, const QString& side = QStringLiteral("BUY"))
    {
        const R r = run(h.gateway().submitLiveOrder(c, JsonObject{{"source", "blueprint"}}, intentId,
                                                    QStringLiteral("place_limit"), QStringLiteral("base"), 20000, quantity,
                                                    close, side, symbol));
        (void)cid(intentId);  // noted before a later cancel writes its own intent id into the record
        return r;
    }
    // The status of the first record with this client order id; an empty text when there is none.
    QString recordStatus(const QString& clientOrderId)
    {
        for (const Json& row : h.records())
            if (row.at("clientOrderId").as_string() == toStd(clientOrderId))
                return QString::fromUtf8(row.at("status").as_string().c_str());
        return {};
    }
    // The client order id recorded for an intent (its time tag is the time of the call); empty when
    // nothing was recorded, which also means nothing was sent.
    QString cid(const QString& intentId)
    {
        // Ids already seen come first, because after a cancel the record no longer carries the
        // intent id the order was placed with. An id that was not found is not stored, so asking
        // before an order is recorded does not fix the answer to empty.
        if (const auto it = m_ids.constFind(intentId); it != m_ids.cend())
            return *it;
        for (const Json& row : h.records())
            if (row.at("intentId").as_string() == toStd(intentId)) {
                const QString id = QString::fromUtf8(row.at("clientOrderId").as_string().c_str());
                m_ids.insert(intentId, id);
                return id;
            }
        return {};
    }
    QHash<QString, QString> m_ids;
    // Lets the tests name a text by its key, so they do not depend on its wording.
    static QString tr(const char* key) { return lookUpText(QString::fromLatin1(key)); }

    BlueprintLiveHarness h;
};

} // namespace

// Auto trading off refuses every live operation before anything is sent or recorded.
TEST_F(GatewayOrdersTest, AutoTradingOffRefusesEveryOperation)
{
    const auto c = h.context();
    // Placed while trading is still on, so that the cancel below has a real order to refuse.
    const QString manual = h.placeManualOrder();
    // Counted after the manual order, so the comparison at the end sees what the refused calls
    // add, which has to be nothing.
    const auto ledger = h.fake().ledger().size();
    h.setAutoTrading(false);
    // One call for each kind of operation. They run in the order written while the array is being
    // filled.
    const R results[] = {
        submit(c, QStringLiteral("intent_a_1700000000000")),
        run(h.gateway().closeLivePosition("SELL", c, "intent_b_1700000000000", "BTCUSDT", 20000)),
        run(h.gateway().cancelLiveOrder({}, {}, manual, c, "intent_c_1700000000000", {}, "BTCUSDT")),
        run(h.gateway().cancelAllLiveOrders(c, "intent_d_1700000000000", "BTCUSDT")),
        run(h.gateway().updateLivePositionTpSl(c, {}, 100.0, "BTCUSDT", std::nullopt)),
    };
    for (const R& r : results) {
        EXPECT_FALSE(r.accepted);
        EXPECT_EQ(r.status, QStringLiteral("LIVE_REJECTED"));
        EXPECT_EQ(r.reason, tr("runtime_gateway_auto_trading_disabled"));
    }
    EXPECT_EQ(h.fake().ledger().size(), ledger);
    // Empty and not just unchanged: the manual order did not go through the gateway and has no
    // record here.
    EXPECT_TRUE(h.records().empty());
}

TEST_F(GatewayOrdersTest, ChecksThatSendNothing)
{
    auto c = h.context();
    // Holds the finished result, so every operation of the table has already run, in order, when
    // the first check starts.
    struct Case
    {
        R result;
        const char* status;
        QString reason;
    };
    BlueprintRuntimeGatewayContext noAccount = c;
    // An account key of spaces counts as no account.
    noAccount.accountKey = QStringLiteral("  ");
    BlueprintRuntimeGatewayContext spot = c;
    spot.marketType = QStringLiteral("spot");
    BlueprintRuntimeGatewayContext paper = c;
    paper.runtimeMode = QStringLiteral("paper");
    // LIVE_REJECTED means the request itself cannot be carried out: wrong mode, no account,
    // quantity 0, no order named, no price. LIVE_SKIPPED means it does not apply: no position to
    // close, or a spot market. A cancel identifier made of a space counts as absent, and so does a
    // price of 0.0.
    const Case cases[] = {
        {submit(paper, "intent_a_1"), "LIVE_REJECTED", tr("runtime_gateway_live_mode_only")},
        {run(h.gateway().closeLivePosition("SELL", paper, "intent_c_1", "BTCUSDT", 1)), "LIVE_REJECTED",
         tr("runtime_gateway_live_mode_only")},
        {run(h.gateway().cancelAllLiveOrders(paper, "intent_x_1", "BTCUSDT")), "LIVE_REJECTED",
         tr("runtime_gateway_live_mode_only")},
        {submit(noAccount, "intent_a_1"), "LIVE_REJECTED", tr("runtime_gateway_no_available_account_submit_live_order")},
        {submit(c, "intent_a_1", "BTCUSDT", 0), "LIVE_REJECTED", tr("runtime_gateway_order_quantity_must_be_greater_than_zero")},
        {submit(c, "intent_a_1", "BTCUSDT", 0.01, true, "SELL"), "LIVE_SKIPPED", "No open position to close."},
        {run(h.gateway().cancelLiveOrder(" ", "", "", c, "intent_b_1", "", "BTCUSDT")), "LIVE_REJECTED",
         tr("runtime_gateway_missing_cancel_order_identifier")},
        {run(h.gateway().closeLivePosition("SELL", spot, "intent_c_1", "BTCUSDT", 1)), "LIVE_SKIPPED",
         tr("runtime_gateway_close_position_only_supports_futures")},
        {run(h.gateway().closeLivePosition("SELL", c, "intent_c_1", "BTCUSDT", 1)), "LIVE_SKIPPED", "No open position to close."},
        {run(h.gateway().updateLivePositionTpSl(c, {}, std::nullopt, "BTCUSDT", 0.0)), "LIVE_REJECTED",
         tr("runtime_gateway_missing_tpsl_price")},
        {run(h.gateway().updateLivePositionTpSl(spot, {}, 1.0, "BTCUSDT", std::nullopt)), "LIVE_SKIPPED",
         tr("runtime_gateway_tpsl_only_supports_futures")},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.result.status, QString::fromLatin1(k.status)) << k.reason.toStdString();
        EXPECT_EQ(k.result.reason, k.reason);
        EXPECT_FALSE(k.result.accepted);
    }
    // Checked once for the whole table: none of the calls may have reached the exchange or left a
    // record.
    EXPECT_TRUE(h.fake().ledger().isEmpty());
    EXPECT_TRUE(h.records().empty());
}

// The record goes from pending to the answer; a refusal leaves no order at the exchange.
TEST_F(GatewayOrdersTest, SubmittedOrdersAreRecordedWithTheirAnswer)
{
    const auto c = h.context();
    const R ok = submit(c, QStringLiteral("intent_a_1700000000000"));
    EXPECT_TRUE(ok.accepted);
    EXPECT_EQ(ok.status, QStringLiteral("LIVE_ACCEPTED"));
    // Looked up by the id taken from the record, so this also shows that the exchange got the same
    // client id as was recorded.
    const auto* placed = h.fake().orderByClientId(cid("intent_a_1700000000000"));
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(recordStatus(placed->clientOrderId), QStringLiteral("LIVE_ACCEPTED"));
    // Looks through the rows for the number the exchange gave the order, which is recorded as
    // text. If it is not there, the failure message prints the rows.
    bool idRecorded = false;
    const std::vector<Json> rows = h.records();
    for (const Json& row : rows)
        idRecorded = idRecorded || row.at("exchangeOrderId").as_string() == std::to_string(placed->orderId);
    EXPECT_TRUE(idRecorded) << writeJson(Json(JsonArray(rows.begin(), rows.end())));

    // The fault is queued before the call and hits the next order sent.
    h.fake().enqueueWsFault(FakeBinance::WsOrderFault::rejectWithCode);
    const R refused = submit(c, QStringLiteral("intent_a_1700000060000"));
    EXPECT_EQ(refused.status, QStringLiteral("LIVE_REJECTED"));
    EXPECT_EQ(h.fake().orderByClientId(cid("intent_a_1700000060000")), nullptr);
    // A refused order keeps its record with the refusal, although the exchange holds nothing under
    // that id.
    EXPECT_EQ(recordStatus(cid("intent_a_1700000060000")), QStringLiteral("LIVE_REJECTED"));
}

// An unknown outcome is reported pending, its record stays pending, and the mount's next opening
// orders of that symbol wait until the order service settles it; other symbols go on.
TEST_F(GatewayOrdersTest, AnUnknownOutcomeHoldsTheMountsNextOpeningOrders)
{
    const auto c = h.context();
    // The connection closes before the order is answered, so the gateway cannot tell whether the
    // exchange has it.
    h.fake().enqueueWsFault(FakeBinance::WsOrderFault::closeBeforeAck);
    const R unknown = submit(c, QStringLiteral("intent_a_1700000000000"));
    EXPECT_EQ(unknown.status, QStringLiteral("LIVE_PENDING"));
    EXPECT_FALSE(unknown.accepted);
    EXPECT_EQ(recordStatus(cid("intent_a_1700000000000")), QStringLiteral("LIVE_PENDING"));

    // Same mount and symbol, one minute later in the intent id. It is skipped, and the reason
    // names the client id of the order it waits for.
    const R held = submit(c, QStringLiteral("intent_a_1700000060000"));
    EXPECT_EQ(held.status, QStringLiteral("LIVE_SKIPPED"));
    EXPECT_EQ(held.reason, lookUpTextWithParams(QStringLiteral("runtime_gateway_order_outcome_pending"),
                                                {{"symbol", "BTCUSDT"}, {"clientOrderId", cid("intent_a_1700000000000")}}));
    EXPECT_TRUE(cid("intent_a_1700000060000").isEmpty()) << "nothing recorded, nothing sent";
    // The wait goes by symbol: the same mount may open ETHUSDT in the meantime.
    EXPECT_TRUE(submit(c, QStringLiteral("intent_e_1700000060000"), QStringLiteral("ETHUSDT")).accepted);

    // Settled (here: the look-up finds nothing once its window has passed): the next one goes out.
    h.settle();
    EXPECT_TRUE(submit(c, QStringLiteral("intent_a_1700000120000")).accepted);
    // The lost order never got to the exchange, and settling looks it up without sending it again.
    EXPECT_EQ(h.fake().submissionsOf(cid("intent_a_1700000000000")), 0);
}

namespace {

// The Binance futures adapter, except that it throws once its order has been written.
class ThrowsAfterWriting final : public OrderPlatformAdapter
{
public:
    // Only a reference is kept, so the inner adapter has to outlive this one. The tests pass the
    // harness's own futures adapter.
    explicit ThrowsAfterWriting(OrderPlatformAdapter& inner) : m_inner(inner) {}
    QString platform() const override { return m_inner.platform(); }
    // The inner adapter finishes first, so the exchange has the order when the exception is
    // raised. As this is a coroutine, the exception is kept in the task and reaches whoever awaits
    // it.
    QCoro::Task<OrderResult> submitOrder(OrderAccount account, OrderRequest request) override
    {
        (void)co_await m_inner.submitOrder(account, request);
        throw std::runtime_error("socket vanished");
    }
    // Throws after the inner cancel has come back, not in its place: the order is cancelled at the
    // exchange while the caller sees a failure.
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount account, JsonObject row, TradePlatformService* service) override
    {
        const JsonObject reply = co_await m_inner.cancelOrderByContext(account, row, service);
        if (throwOnCancel)
            throw std::runtime_error("socket vanished");
        co_return reply;
    }
    // Goes to the inner adapter even when blind is set; that switch applies to lookupOrderOf.
    QCoro::Task<OrderLookupResult> lookupOrderByClientId(OrderAccount account, OrderMarketType marketType, QString symbol,
                                                         QString clientOrderId) override
    {
        co_return co_await m_inner.lookupOrderByClientId(account, marketType, symbol, clientOrderId);
    }
    // When blind, it returns an empty result and does not throw, which is how a look-up that found
    // nothing reads.
    QCoro::Task<OrderLookupResult> lookupOrderOf(OrderAccount account, OrderRequest request) override
    {
        if (blind)
            co_return OrderLookupResult{};  // no look-up sees the order
        co_return co_await m_inner.lookupOrderOf(account, request);
    }

    // Both switches are read at the time of each call, so a test that keeps its pointer can change
    // them after the adapter has been registered.
    bool blind = false;
    bool throwOnCancel = false;

private:
    OrderPlatformAdapter& m_inner;
};

} // namespace

// An exception after the order may have left is no rejection: the order is looked up at once; while
// no look-up sees it the record is pending (outcome unknown), the mount's next opening order of the
// symbol waits, and once the order service finds
// the order the next one goes out; nothing is sent twice.
TEST_F(GatewayOrdersTest, AnExceptionAfterTheWriteIsRecordedPendingNotRejected)
{
    const auto c = h.context();
    // The test keeps its own pointer beside the one it registers, because it changes blind between
    // two orders.
    auto throwing = std::make_shared<ThrowsAfterWriting>(h.binance().futures());
    // From here on the futures orders of the service go through the throwing adapter, until
    // another one is registered for that market.
    h.binance().orders().registerAdapter(throwing, OrderMarketType::futures);
    // Looked up at once: the exchange holds it, so it is accepted, and sent only once.
    const R found = submit(c, QStringLiteral("intent_a_1699999940000"));
    EXPECT_TRUE(found.accepted) << found.reason.toStdString();
    // The exception came after the write and the look-up found the order, so it must not be sent a
    // second time.
    EXPECT_EQ(h.fake().submissionsOf(cid(QStringLiteral("intent_a_1699999940000"))), 1);
    // No look-up sees it: pending, never rejected.
    throwing->blind = true;
    const R thrown = submit(c, QStringLiteral("intent_a_1700000000000"));
    EXPECT_EQ(thrown.status, QStringLiteral("LIVE_PENDING")) << thrown.reason.toStdString();
    EXPECT_FALSE(thrown.accepted);
    // Kept for the checks after settling, which have to follow this same order.
    const QString placed = cid(QStringLiteral("intent_a_1700000000000"));
    ASSERT_NE(h.fake().orderByClientId(placed), nullptr) << "the write had left";
    EXPECT_EQ(recordStatus(placed), QStringLiteral("LIVE_PENDING"));

    // The exchange does hold the earlier order, but the gateway does not know that yet and lets
    // this one wait.
    const R held = submit(c, QStringLiteral("intent_a_1700000060000"));
    EXPECT_EQ(held.status, QStringLiteral("LIVE_SKIPPED"));
    EXPECT_TRUE(cid(QStringLiteral("intent_a_1700000060000")).isEmpty()) << "nothing recorded, nothing sent";

    // The real adapter again; the order service settles the kept outcome (the exchange holds it).
    h.binance().orders().registerAdapter(
        std::shared_ptr<OrderPlatformAdapter>(&h.binance().futures(), [](OrderPlatformAdapter*) {}), OrderMarketType::futures);
    // The adapter belongs to the harness, so the pointer registered just above has a deleter that
    // does nothing. With blind out of the way, settling can find the order.
    h.settle();
    // Nothing is left open in the order service, which is what lets the next order go out.
    EXPECT_TRUE(h.binance().orders().pendingOutcomeClientIds().isEmpty());
    EXPECT_TRUE(submit(c, QStringLiteral("intent_a_1700000120000")).accepted);
    EXPECT_EQ(h.fake().submissionsOf(placed), 1) << "never sent again";
    EXPECT_NE(recordStatus(placed), QStringLiteral("LIVE_REJECTED"));
}

// A close that may have reached the exchange but got no verdict is pending, never rejected, and is not sent
// again; a cancel or cancel-all that threw once its request had left is rejected with its exception text (a
// second cancel cannot place an order).
TEST_F(GatewayOrdersTest, ACloseWithoutVerdictIsPendingACancelIsRejected)
{
    // Selects the call made for a case and the outcome expected from it.
    enum class Op { cancel, cancelAll, close };
    struct Case
    {
        Op op;
        const char* symbol;
        const char* intent;
    };
    const auto c = h.context();
    // The two cancels use different symbols, so the cancel-all finds just the one order of its
    // case. The close shares BTCUSDT with the first cancel and comes last, after that order is
    // gone.
    const Case cases[] = {{Op::cancel, "BTCUSDT", "intent_a_1700000000000"},
                          {Op::cancelAll, "ETHUSDT", "intent_e_1700000000000"},
                          {Op::close, "BTCUSDT", "intent_c_1700000000000"}};
    // The cancels need an order to act on. These are placed before the throwing adapter is
    // registered, since they have to be accepted normally.
    for (const Case& k : cases) {
        if (k.op != Op::close) {
            ASSERT_TRUE(submit(c, QString::fromLatin1(k.intent), QString::fromLatin1(k.symbol)).accepted);
        }
    }
    h.binance().settle();
    // The position is entered twice, at the fake exchange and in the order service's rows, so that
    // both sides agree on what is held.
    h.fake().setPosition({h.binance().account().apiKey, QStringLiteral("BTCUSDT"), QStringLiteral("BOTH"), 0.3, 30000, 20});
    h.binance().orders().mutableFuturesPositions().append(
        OrderRow{{"accountKey", toStd(c.accountKey)}, {"platform", "Binance"}, {"symbol", "BTCUSDT"}, {"qty", 0.3}});
    auto throwing = std::make_shared<ThrowsAfterWriting>(h.binance().futures());
    // With both switches set, a cancel fails after it was done, and a close can be neither
    // confirmed nor looked up.
    throwing->throwOnCancel = true;
    throwing->blind = true;
    h.binance().orders().registerAdapter(throwing, OrderMarketType::futures);

    for (const Case& k : cases) {
        SCOPED_TRACE(k.intent);
        const QString symbol = QString::fromLatin1(k.symbol);
        // Gives the order's id for the two cancels. For the close nothing is recorded yet and the
        // id is empty, so it is read again after the call.
        QString id = cid(QString::fromLatin1(k.intent));
        R r;
        switch (k.op) {
        case Op::cancel:
            // The order is named by its client id alone; the intent id is the cancel's own, not
            // the one the order was placed with.
            r = run(h.gateway().cancelLiveOrder({}, {}, id, c, "intent_x_1", {}, symbol));
            break;
        case Op::cancelAll:
            r = run(h.gateway().cancelAllLiveOrders(c, "intent_x_2", symbol));
            break;
        case Op::close:
            r = run(h.gateway().closeLivePosition("SELL", c, QString::fromLatin1(k.intent), symbol, 30000));
            id = cid(QString::fromLatin1(k.intent));
            break;
        }
        EXPECT_FALSE(r.accepted);
        if (k.op == Op::close) {
            EXPECT_EQ(r.status, QStringLiteral("LIVE_PENDING")) << r.reason.toStdString();
            EXPECT_EQ(recordStatus(id), QStringLiteral("LIVE_PENDING"));
        } else {
            EXPECT_EQ(r.status, QStringLiteral("LIVE_REJECTED")) << r.reason.toStdString();
            // A cancel records its failure; a cancel-all that threw leaves the order's row as it was.
            EXPECT_EQ(recordStatus(id), k.op == Op::cancel ? QStringLiteral("LIVE_REJECTED") : QStringLiteral("LIVE_ACCEPTED"));
        }
        if (k.op == Op::close) {
            EXPECT_EQ(h.fake().submissionsOf(id), 1) << "the close left once";
        } else {
            EXPECT_EQ(h.fake().cancelsOf(id), 1) << "the cancel left once";
            ASSERT_NE(h.fake().orderByClientId(id), nullptr);
            // LIVE_REJECTED tells of the answer the cancel got. At the exchange the order is still
            // known but no longer live.
            EXPECT_FALSE(h.fake().orderByClientId(id)->live()) << "the cancel was done";
        }
    }
}

// A cancel that reached the exchange but whose answer was lost is rejected with the failure it got; the next
// cancel of the order is sent like any other.
TEST_F(GatewayOrdersTest, ACancelWhoseAnswerIsLostIsRejected)
{
    const auto c = h.context();
    ASSERT_TRUE(submit(c, QStringLiteral("intent_a_1700000000000")).accepted);
    const QString id = cid(QStringLiteral("intent_a_1700000000000"));
    // Lets the accepted order settle before the fault is queued, so that the fault meets the
    // cancel.
    h.binance().settle();
    h.fake().enqueueWsFault(FakeBinance::WsOrderFault::closeAfterAck);
    // The cancel's REST fallback fails.
    for (int i = 0; i < 2; ++i)
        h.fake().failWithStatus(QStringLiteral("/fapi/v1/order"), 503);
    // Cancels the same order each time under a new intent id, as a later pass of the strategy
    // would.
    auto cancel = [&](const char* intent) {
        return run(h.gateway().cancelLiveOrder({}, {}, id, c, QString::fromLatin1(intent), {}, QStringLiteral("BTCUSDT")));
    };
    const R lost = cancel("intent_x_1");
    EXPECT_EQ(lost.status, QStringLiteral("LIVE_REJECTED")) << lost.reason.toStdString();
    EXPECT_FALSE(lost.accepted);
    // The failed cancel is written into the order's own record, in place of LIVE_ACCEPTED.
    EXPECT_EQ(recordStatus(id), QStringLiteral("LIVE_REJECTED"));
    EXPECT_EQ(h.fake().cancelsOf(id), 1);
    ASSERT_NE(h.fake().orderByClientId(id), nullptr);
    EXPECT_FALSE(h.fake().orderByClientId(id)->live()) << "the cancel was done";

    // The order was already cancelled, so the second cancel is not accepted either. What counts is
    // that it went out: unlike an order of unknown outcome, a failed cancel does not hold up the
    // next one.
    const R again = cancel("intent_x_2");
    EXPECT_FALSE(again.accepted) << again.reason.toStdString();
    EXPECT_EQ(h.fake().cancelsOf(id), 2) << "sent again";
}

// While a close of the mount and symbol has no verdict, the next pass's close waits (whether a whole-position
// close or a reduce-only order); nothing is sent again.
TEST_F(GatewayOrdersTest, AClosePendingHoldsTheNextClose)
{
    const auto c = h.context();
    // Held at the exchange and, through the rows appended next, in the order service as well.
    h.fake().setPosition({h.binance().account().apiKey, QStringLiteral("BTCUSDT"), QStringLiteral("BOTH"), 0.3, 30000, 20});
    h.binance().orders().mutableFuturesPositions().append(
        OrderRow{{"accountKey", toStd(c.accountKey)}, {"platform", "Binance"}, {"symbol", "BTCUSDT"}, {"qty", 0.3}});
    auto throwing = std::make_shared<ThrowsAfterWriting>(h.binance().futures());
    // Set before registering, so the very first close already ends without a verdict.
    throwing->blind = true;
    h.binance().orders().registerAdapter(throwing, OrderMarketType::futures);
    const R unknown = run(h.gateway().closeLivePosition("SELL", c, QStringLiteral("intent_c_1700000000000"),
                                                         QStringLiteral("BTCUSDT"), 30000));
    // Read right after the call; both the reason of the next close and the count at the end refer
    // to this id.
    const QString first = cid(QStringLiteral("intent_c_1700000000000"));
    ASSERT_EQ(unknown.status, QStringLiteral("LIVE_PENDING")) << unknown.reason.toStdString();

    const R close = run(h.gateway().closeLivePosition("SELL", c, QStringLiteral("intent_c_1700000060000"),
                                                       QStringLiteral("BTCUSDT"), 30000));
    EXPECT_EQ(close.status, QStringLiteral("LIVE_SKIPPED"));
    EXPECT_EQ(close.reason, lookUpTextWithParams(QStringLiteral("runtime_gateway_order_outcome_pending"),
                                                 {{"symbol", "BTCUSDT"}, {"clientOrderId", first}}));
    EXPECT_TRUE(cid(QStringLiteral("intent_c_1700000060000")).isEmpty()) << "nothing recorded, nothing sent";
    // The second way to close: a sell order of the full 0.3 that may only reduce the position. It
    // meets the same wait as a close of the whole position.
    const R reduce = submit(c, QStringLiteral("intent_c_1700000120000"), QStringLiteral("BTCUSDT"), 0.3, true,
                            QStringLiteral("SELL"));
    EXPECT_EQ(reduce.status, QStringLiteral("LIVE_SKIPPED"));
    EXPECT_TRUE(cid(QStringLiteral("intent_c_1700000120000")).isEmpty()) << "nothing recorded, nothing sent";
    // Neither of the two skipped calls caused the first close to be sent again.
    EXPECT_EQ(h.fake().submissionsOf(first), 1);
}

// Cancel-all cancels only what the mount placed; without a mount it cancels every open order of the symbol.
TEST_F(GatewayOrdersTest, CancelAllTouchesOnlyTheMountsOrders)
{
    auto c = h.context();
    // An order of the same account and symbol that no mount placed: the one a mount's cancel-all
    // must leave alone.
    const QString manual = h.placeManualOrder();
    ASSERT_TRUE(submit(c, QStringLiteral("intent_a_1700000000000")).accepted);
    ASSERT_TRUE(submit(c, QStringLiteral("intent_a_1700000060000")).accepted);
    h.binance().settle();

    const R all = run(h.gateway().cancelAllLiveOrders(c, "intent_x_2", "BTCUSDT"));
    EXPECT_EQ(all.status, QStringLiteral("LIVE_CANCELLED"));
    // Two orders belong to the mount; counting the manual one would give 3.
    EXPECT_EQ(all.raw.at("total").to_number<int>(), 2);
    EXPECT_TRUE(h.fake().orderByClientId(manual)->live());
    EXPECT_FALSE(h.fake().orderByClientId(cid("intent_a_1700000000000"))->live());
    EXPECT_EQ(recordStatus(cid("intent_a_1700000000000")), QStringLiteral("LIVE_CANCELLED"));

    h.binance().settle();
    const R none = run(h.gateway().cancelAllLiveOrders(c, "intent_x_3", "BTCUSDT"));
    // With nothing left to cancel the call is skipped but still accepted, since the state it asks
    // for is already reached. The skipped closes and opening orders of the other tests are not
    // accepted.
    EXPECT_EQ(none.status, QStringLiteral("LIVE_SKIPPED"));
    EXPECT_TRUE(none.accepted);

    BlueprintRuntimeGatewayContext noMount = c;
    // Without a mount id the orders cannot be narrowed to a mount, so the manual one is included
    // this time.
    noMount.mountId.clear();
    const R everyone = run(h.gateway().cancelAllLiveOrders(noMount, "intent_x_1", "BTCUSDT"));
    EXPECT_EQ(everyone.status, QStringLiteral("LIVE_CANCELLED")) << everyone.reason.toStdString();
    EXPECT_FALSE(h.fake().orderByClientId(manual)->live());
}

// A short held as a signed quantity without a side is closed by buying, and leaves the rows at once.
TEST_F(GatewayOrdersTest, CloseReadsTheSideFromASignedQuantity)
{
    const auto c = h.context();
    // Negative means short. The row appended next carries the same -0.3 and has neither side nor
    // positionSide, so the sign is all it offers to tell a short from a long.
    h.fake().setPosition({h.binance().account().apiKey, QStringLiteral("BTCUSDT"), QStringLiteral("BOTH"), -0.3, 30000, 20});
    h.binance().orders().mutableFuturesPositions().append(
        OrderRow{{"accountKey", toStd(c.accountKey)}, {"platform", "Binance"}, {"symbol", "BTCUSDT"}, {"qty", -0.3}});
    const R r = run(h.gateway().closeLivePosition("BUY", c, "intent_c_1700000000000", "BTCUSDT", 30000));
    EXPECT_TRUE(r.accepted) << r.reason.toStdString();
    const auto* o = h.fake().orderByClientId(cid("intent_c_1700000000000"));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->side, QStringLiteral("BUY"));
    // The order carries the size without its sign, and may only reduce.
    EXPECT_NEAR(o->qty, 0.3, 1e-12);
    EXPECT_TRUE(o->reduceOnly);
    EXPECT_EQ(recordStatus(o->clientOrderId), QStringLiteral("LIVE_ACCEPTED"));
    // Checked without settling in between: the row goes when the close is accepted, not when the
    // exchange next reports its positions.
    for (const OrderRow& row : h.binance().orders().futuresPositions())
        EXPECT_NE(row.at("symbol").as_string(), "BTCUSDT");
}

// With a long and a short leg held, TP/SL needs the side; without one it is refused.
TEST_F(GatewayOrdersTest, TpSlOnBothLegsNeedsTheSide)
{
    const auto c = h.context();
    // Adds one leg per direction for the same symbol, so the symbol alone no longer tells which
    // position is meant.
    for (const auto& [ps, side] : {std::pair{"LONG", "BUY"}, std::pair{"SHORT", "SELL"}})
        h.binance().orders().mutableFuturesPositions().append(OrderRow{{"accountKey", toStd(c.accountKey)}, {"platform", "Binance"},
                                                              {"symbol", "BTCUSDT"}, {"qty", 0.2}, {"positionSide", ps},
                                                              {"side", side}, {"openAvgPrice", 30000}});
    const R unclear = run(h.gateway().updateLivePositionTpSl(c, {}, 25000.0, "BTCUSDT", std::nullopt));
    EXPECT_EQ(unclear.status, QStringLiteral("LIVE_REJECTED"));
    EXPECT_EQ(unclear.reason, tr("runtime_gateway_tpsl_position_side_unclear"));
    // The same request with the leg named. The checks only rule out the two refusals that would
    // mean the leg was not found.
    const R named = run(h.gateway().updateLivePositionTpSl(c, QStringLiteral("LONG"), 25000.0, "BTCUSDT", std::nullopt));
    EXPECT_NE(named.reason, tr("runtime_gateway_tpsl_position_side_unclear"));
    EXPECT_NE(named.reason, QStringLiteral("No open position to close."));
}

namespace {

// Takes every futures order the order service hands to Binance, and accepts it.
class RecordingAdapter final : public OrderPlatformAdapter
{
public:
    // Copies in the order they arrive, so that a test can read them after the call has ended.
    std::vector<OrderRequest> requests;
    QString platform() const override { return QStringLiteral("Binance"); }
    // Answers at once with order 77, both in the raw reply and as the order id. Nothing goes to
    // the fake exchange, so these tests look at the request alone.
    QCoro::Task<OrderResult> submitOrder(OrderAccount, OrderRequest request) override
    {
        requests.push_back(request);
        co_return OrderResult::ok(QStringLiteral("Binance"), Json(JsonObject{{"orderId", 77}}), QStringLiteral("77"));
    }
    // Says yes to any cancel and keeps no note of it.
    QCoro::Task<JsonObject> cancelOrderByContext(OrderAccount, JsonObject, TradePlatformService*) override
    {
        co_return JsonObject{{"success", true}};
    }
};

} // namespace

// The request a strategy order becomes: its client id, kind, reduce-only flag and the extra entries
// the order service and the adapters read; a close of (almost) the whole position closes all of it.
TEST_F(GatewayOrdersTest, TheOrderRequestCarriesTheStrategysEntries)
{
    auto recorder = std::make_shared<RecordingAdapter>();
    h.binance().orders().registerAdapter(recorder, OrderMarketType::futures);
    auto c = h.context();
    // A fraction on purpose: it shows below how the whole-number entry and the exact one differ.
    c.leverage = 2.5;
    // The quantity of 100 is in the quote coin and the symbol is written in OKX's form for a swap;
    // the request is expected to carry BTCUSDT.
    const R opened = run(h.gateway().submitLiveOrder(c, JsonObject{{"source", "blueprint"}, {"label", "L"}},
                                                     "intent_a_1700000000000", "place_limit", "quote", 20000, 100, false,
                                                     "BUY", "BTC-USDT-SWAP"));
    ASSERT_TRUE(opened.accepted) << opened.reason.toStdString();
    ASSERT_EQ(recorder->requests.size(), 1u);
    // Points into the recorder's vector and is valid only until the next request is added, as that
    // may move the elements. The loop at the end therefore takes its request anew after each
    // order.
    const OrderRequest& r = recorder->requests[0];
    EXPECT_EQ(r.symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(r.type, OrderTypeKind::limit);
    EXPECT_EQ(r.price.value_or(0), 20000);
    EXPECT_EQ(r.clientOrderId.value_or(QString()), cid("intent_a_1700000000000"));
    // For an opening order the flag is left out altogether, not set to false.
    EXPECT_FALSE(r.reduceOnly.has_value());
    const JsonObject& e = r.extra;
    EXPECT_EQ(e.at("source").as_string(), "blueprint");
    EXPECT_EQ(e.at("label").as_string(), "L");
    EXPECT_EQ(e.at("intentId").as_string(), "intent_a_1700000000000");
    EXPECT_EQ(e.at("mountId").as_string(), BlueprintLiveHarness::kMountId);
    EXPECT_EQ(e.at("runtimeMode").as_string(), "live");
    // The context's platform is written in capitals, the account's in its own spelling; the two
    // entries are kept apart.
    EXPECT_EQ(e.at("contextPlatform").as_string(), "BINANCE");
    EXPECT_EQ(e.at("accountPlatform").as_string(), "Binance");
    EXPECT_EQ(e.at("dataSource").as_string(), "Binance");
    EXPECT_EQ(e.at("inputQuantityUnit").as_string(), "quote");
    // The whole-number lever is rounded, 2.5 to 3, while leverage keeps the value as it was set.
    EXPECT_EQ(e.at("lever").to_number<int>(), 3);
    EXPECT_EQ(e.at("leverage").to_number<double>(), 2.5);
    EXPECT_TRUE(e.at("skipFuturesQuantityValidation").as_bool());
    EXPECT_FALSE(e.contains("closeAll"));

    // Closing a long of 1: 0.999999995 is all of it, 0.99999998 is not.
    h.binance().orders().mutableFuturesPositions().append(OrderRow{{"accountKey", toStd(c.accountKey)}, {"platform", "Binance"},
                                                          {"symbol", "BTCUSDT"}, {"qty", 1.0}, {"side", "BUY"},
                                                          {"positionSide", "LONG"}});
    // The quantities fall short of 1 by 0.000000005 and by 0.00000002, so the tolerance for a
    // whole close lies between the two.
    for (const auto& [qty, all] : {std::pair{0.999999995, true}, std::pair{0.99999998, false}}) {
        const R closed = run(h.gateway().submitLiveOrder(c, {}, "intent_c_1700000000000", "place_market", "base", 20000, qty,
                                                         true, "SELL", "BTCUSDT"));
        ASSERT_TRUE(closed.accepted) << closed.reason.toStdString();
        const OrderRequest& k = recorder->requests.back();
        EXPECT_TRUE(k.isReduceOnly());
        // The entry is present or absent; a close of a part does not carry it as false.
        EXPECT_EQ(k.extra.contains("closeAll"), all) << qty;
        // The call names no leg: the LONG is that of the position held.
        EXPECT_EQ(k.extra.at("positionSide").as_string(), "LONG");
    }
}

// Before an OKX futures order the instrument is read from OKX's public instruments, unsigned; its
// contract value, lot and tick sizes win over the catalogue row's.
TEST_F(GatewayOrdersTest, OkxFuturesOrdersReadThePublicInstrument)
{
    test::FakeOkx okx;
    ASSERT_TRUE(okx.start());
    // Both fakes in one endpoints file.
    const QJsonObject binance = QJsonDocument::fromJson(h.fake().endpointsJson()).object();
    // OKX's entries come first and Binance's are put in after them, so for a key found in both the
    // Binance value stays.
    QJsonObject all = QJsonDocument::fromJson(okx.endpointsJson()).object();
    for (auto it = binance.begin(); it != binance.end(); ++it)
        all.insert(it.key(), it.value());
    // The directory is deleted with this object, so it has to live until the endpoints have been
    // loaded from the file.
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("endpoints.json")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(all).toJson());
    f.close();
    // Order matters: the file is closed, so its content is on disk, then the variable names it,
    // and then the platform table is loaded anew.
    qputenv("MORVI_ENDPOINTS_FILE", f.fileName().toUtf8());
    TradePlatform::reload();
    auto* config = tryFind<ConfigService>();
    ASSERT_NE(config, nullptr);
    // The contract value 10 differs on purpose from the 0.01 expected at the end, which shows
    // which source was used. The extra entry is JSON written as text inside the row.
    config->futuresSymbolCatalog().add(Json(JsonObject{{"platform", "OKX"}, {"type", "Futures"}, {"mode", "USDT"},
                                                       {"symbol", "BTCUSDT"}, {"prefix", ""}, {"extra", "{\"ctVal\":\"10\"}"}}));
    // The gateway's one account is now OKX number 9, the one that the key OKX:id:9 in the context
    // below refers to.
    h.gateway().setAccountSource([] { return QList<Json>{Json(JsonObject{{"id", 9}, {"platform", "OKX"}, {"status", 1}})}; });
    QStringList lines;
    // Qt takes a plain function pointer as message handler, so the lambda cannot capture the list.
    // A static pointer leads it there instead.
    static QStringList* sink = nullptr;
    sink = &lines;
    // Collects just the gateway's lines about preparing a live order. The handler that was set
    // before is kept, to be put back after the call.
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (sink && m.startsWith(QLatin1String("[BlueprintGateway][live-order][prepare]")))
            sink->append(m);
    });
    BlueprintRuntimeGatewayContext c = h.context();
    c.accountKey = QStringLiteral("OKX:id:9");
    c.platform = QStringLiteral("OKX");
    (void)submit(c, QStringLiteral("intent_o_1700000000000"), QStringLiteral("BTC-USDT-SWAP"));
    // Put back before the checks, and the pointer is cleared, so that no later message is written
    // into a list that ends with this test.
    qInstallMessageHandler(previous);
    sink = nullptr;
    const auto asked = okx.requestsTo(QStringLiteral("/api/v5/public/instruments"));
    // One request, no more and no fewer; the assertion also guards the element access that
    // follows.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].query.queryItemValue(QStringLiteral("instType")), QStringLiteral("SWAP"));
    EXPECT_EQ(asked[0].query.queryItemValue(QStringLiteral("instId")), QStringLiteral("BTC-USDT-SWAP"));
    // An empty key header shows that the public data was asked for without the account.
    EXPECT_TRUE(asked[0].header("OK-ACCESS-KEY").isEmpty());
    ASSERT_EQ(lines.size(), 1);
    // The contract value is 0.01 from the instrument, not the 10 of the catalogue row.
    EXPECT_TRUE(lines[0].contains(QLatin1String(" ctVal=0.01 ctValCcy=BTC lotSz=1 minSz=1 tickSz=0.1"))) << lines[0].toStdString();
}
