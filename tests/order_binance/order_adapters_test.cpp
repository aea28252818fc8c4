/*
 * Drives the Binance futures and spot order adapters, and the order service above them, against a
 * fake exchange, then compares the returned result with what the exchange received and holds. A
 * case usually scripts a fault into the fake, submits or cancels, and checks the result, the
 * request counts and the order ledger. Calls through the service include the look-up of an
 * uncertain outcome, while calls straight to an adapter show the adapter's own verdict. Fixture
 * tests share one account, one pair of adapters and one fake, so cases use fresh client ids and
 * clear recorded requests where they count them. Tests that must cross a wait switch to a manual
 * clock, moved only while the awaited work is idle. Precision, row building and the cancel
 * fallback rule are tested as plain function calls without the fixture.
 */
#include "support/binance_fixture.h"

#include "common/services/binance/binance_futures_orders.h"
#include "common/services/binance/binance_spot_orders.h"
#include "common/i18n/translation.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/order_service.h"
#include "common/trading/home_tables/futures_open_order_rules.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::binance;

namespace {

// The account in the fixture and the direct service calls use this same pair, so the log check in
// the first test searches for the exact texts that were used in signing.
const QString kKeyText = QString::fromLatin1(kKey);
const QString kSecretText = QString::fromLatin1(kSecret);
using Fault = FakeBinance::WsOrderFault;

// The order service refers to the two adapter members without owning them, so its work on them has
// to end before the fixture object is destroyed. The service itself belongs to the registry, and
// the fixture only borrows a pointer to it.
class BinanceOrders : public BinanceFixture
{
protected:
    // The base set-up runs first, then the registry takes ownership of a new service and hands
    // back a reference. The stored pointer therefore stops being valid when the registry is reset,
    // which is why the teardown test nulls it right after the reset.
    void SetUp() override
    {
        BinanceFixture::SetUp();
        orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        account.platform = QStringLiteral("Binance");
        account.apiKey = kKeyText;
        account.apiSecret = kSecretText;
        // The key spells out the platform and id of the record below, and the two have to stay in
        // step: the last test cancels with only this key and a row, without passing the account
        // itself.
        account.accountKey = QStringLiteral("Binance:id:1");
        const Json record(JsonObject{{"id", 1}, {"platform", "Binance"}, {"name", "a"}, {"status", 1}});
        // The lambda keeps its own copy of the record, because the service can ask for the
        // accounts long after SetUp has returned and the local is gone.
        orders->setAccountSource({.records = [record] { return QList<Json>{record}; }, .currentLoggedIn = {}, .withCredentials = {}});
        // Submissions through the service use these adapter instances.
        orders->registerAdapter(std::shared_ptr<OrderPlatformAdapter>(&futures, [](OrderPlatformAdapter*) {}),
                                OrderMarketType::futures);
        // As with the futures adapter above, the deleter does nothing. The adapter is a fixture
        // member, and an ordinary shared_ptr would try to delete an object that never came from
        // new when its last reference goes.
        orders->registerAdapter(std::shared_ptr<OrderPlatformAdapter>(&spot, [](OrderPlatformAdapter*) {}),
                                OrderMarketType::spot);
    }

    // Builds a valid limit buy, by default 0.5 at 100, which tests then copy and alter one field
    // at a time. Inside this method the parameter `futures` hides the adapter member of the same
    // name, so the adapter can't be used here without `this->`.
    OrderRequest limit(bool futures, const QString& cid, double price = 100, double qty = 0.5) const
    {
        OrderRequest r;
        r.platform = QStringLiteral("Binance");
        r.symbol = QStringLiteral("BTCUSDT");
        r.marketType = futures ? OrderMarketType::futures : OrderMarketType::spot;
        r.side = OrderSide::buy;
        r.type = OrderTypeKind::limit;
        r.quantity = qty;
        r.price = price;
        r.clientOrderId = cid;
        return r;
    }

    // Counts only POST, because the look-ups of an uncertain outcome are GET requests on the same
    // path. Counting every request there would make a look-up appear as a second submission.
    int restPosts(const QString& path) const
    {
        int n = 0;
        for (const auto& r : fake.requestsTo(path))
            n += r.method == "POST";
        return n;
    }

    // Runs a submission; one that waits for a reply that does not come crosses the 8 s wait on the
    // manual clock.
    OrderResult run(QCoro::Task<OrderResult> task)
    {
        // The loop below is bounded: at most 400 rounds of 500 ms, so a submission gets up to 200
        // s of manual time before it is declared stuck. The clock moves only in rounds where the
        // task made no end within the spin, so quick replies cost no simulated time.
        auto s = start(std::move(task));
        // Time passes only while the submission waits on it (the 8 s wait, the look-up back-off).
        for (int i = 0; i < 400 && !s->done; ++i)
            if (!spinUntil([&] { return s->done; }, 30))
                manualClock().advance(500);
        // An ASSERT can't be used in a function that returns a value, so a submission that never
        // ends is recorded as a failure here and the method still returns a default result. An
        // exception from the task is rethrown first, so that it isn't mistaken for such an empty
        // result.
        EXPECT_TRUE(s->done);
        if (s->error)
            std::rethrow_exception(s->error);
        return s->value.value_or(OrderResult());
    }

    OrderService* orders = nullptr;
    OrderAccount account;
    // Called directly, an adapter returns an uncertain write as `OrderDelivery::unknown` and stops
    // there. Called through the service, the same answer is followed by look-ups under the client
    // id, so the two routes expect different results for the same fault.
    BinanceFuturesAdapter futures;
    BinanceSpotAdapter spot;
};

// One row of the socket fault table, run for both markets. `success` is what the caller is told,
// while `placed` is whether the exchange holds a live order afterwards. `unknown` tells the two
// failing rows apart: a connection closed before the acknowledgement leaves the outcome open, a
// refusal by the exchange settles it.
struct SocketFaultCase
{
    const char* name;
    std::optional<Fault> fault;
    bool success;
    bool placed;
    // Expected order POSTs over REST. It is 1 only where the socket says it doesn't know the
    // method, since then the order was not acted on and may go out by the other route; a lost or
    // late answer gives no such assurance.
    int restPosts;
    bool unknown;  // ends as "outcome unknown"
};

// Once any byte of the order left, it is looked up, never sent again (no REST, no second id).
const SocketFaultCase kSocketFaults[] = {
    {"plain", std::nullopt, true, true, 0, false},
    {"closed before the acknowledgement (not acted on)", Fault::closeBeforeAck, false, false, 0, true},
    {"closed after the acknowledgement", Fault::closeAfterAck, true, true, 0, false},
    {"reply slower than 8 s", Fault::holdReply, true, true, 0, false},
    {"answer after 10 s, placed late", Fault::lateAnswerPlacedLate, true, true, 0, false},
    {"503 with -1007, order live", Fault::serverErrorLive, true, true, 0, false},
    {"reply for another id first", Fault::otherIdFirst, true, true, 0, false},
    {"reply without a verdict", Fault::replyWithoutSuccess, true, true, 0, false},
    {"method unknown to the socket", Fault::unsupportedMethod, true, true, 1, false},
    {"refused by the exchange", Fault::rejectWithCode, false, false, 0, false},
};

} // namespace

// Runs the ten rows of the table for futures and again for spot through the service. After each
// row the result, the order held by the exchange and the REST posts must agree with the table, and
// at the end the whole ledger and the captured log are checked.
TEST_F(BinanceOrders, SubmissionUnderSocketFaultsNeverSendsAClientIdTwice)
{
    // Taken before the first submission starts to wait, because run() moves time through this
    // clock.
    manualClock();
    for (const bool isFutures : {true, false}) {
        int n = 0;
        for (const SocketFaultCase& c : kSocketFaults) {
            SCOPED_TRACE(std::string(isFutures ? "futures: " : "spot: ") + c.name);
            // Requests are cleared for each row so that the REST count below covers this
            // submission alone.
            fake.rest.clearRequests();
            if (c.fault)
                fake.enqueueWsFault(*c.fault);
            // The market flag is part of the id, since `n` starts again for spot: the third row is
            // case1_3 for futures and case0_3 for spot. With a shared id, the ledger and
            // submission counts of one case would include the other's order.
            const QString cid = QStringLiteral("case%1_%2").arg(isFutures).arg(++n);
            const OrderRequest request = limit(isFutures, cid);
            OrderResult r = run(orders->submitOrder(account, request));
            EXPECT_EQ(r.success, c.success) << r.message.value_or(QString()).toStdString();
            EXPECT_EQ(r.requestId == QLatin1String(OrderReason::outcomeUnknown), c.unknown);
            const auto* held = fake.orderByClientId(cid);
            // A null pointer means the exchange never held the id. An order that is held but no
            // longer live counts as not placed too.
            EXPECT_EQ(held != nullptr && held->live(), c.placed);
            // At most one, not exactly one, because the row closed before the acknowledgement
            // leaves no order at the exchange. The ledger loop after the cases is stricter: every
            // order found there must have been submitted exactly once.
            EXPECT_LE(fake.submissionsOf(cid), 1);
            const QString orderPath = isFutures ? QStringLiteral("/fapi/v1/order") : QStringLiteral("/api/v3/order");
            EXPECT_EQ(restPosts(orderPath), c.restPosts);
            // A reply held back for this row is let go before the next one starts; otherwise it
            // would still be waiting in the fake while another order is being tested.
            fake.releaseHeldReplies();
        }
    }
    // Every order on the exchange carries a client id; none went out twice.
    for (const auto& o : fake.ledger()) {
        EXPECT_FALSE(o.clientOrderId.isEmpty());
        EXPECT_EQ(fake.submissionsOf(o.clientOrderId), 1) << o.clientOrderId.toStdString();
    }
    // No key, secret or signature reached a log line.
    for (const QString& line : LogCapture::lines()) {
        EXPECT_FALSE(line.contains(kKeyText)) << line.toStdString();
        EXPECT_FALSE(line.contains(kSecretText)) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("signature="))) << line.toStdString();
    }
}

// The app ends while an order's answer is awaited: the services are torn down in reverse order, the order
// service before the sockets, whose close ends the wait. The submission stays parked instead of running on in
// the service already gone (under the sanitizers that was a use after free).
TEST_F(BinanceOrders, ASubmissionAwaitingItsAnswerAtTeardownStaysParked)
{
    fake.enqueueWsFault(Fault::holdReply);
    auto s = start(orders->submitOrder(account, limit(true, QStringLiteral("teardown-1"))));
    // The teardown has to happen after the exchange received the order and while its reply is
    // held. Resetting earlier could end the submission before it was sent, and the test would then
    // say nothing about a parked wait.
    ASSERT_TRUE(spinUntil([&] { return fake.heldReplies() > 0; }));
    ServiceRegistry::instance().reset();
    orders = nullptr;
    // The late reply is released only once the service is gone, and the event loop is then pumped
    // to give a wrongly resumed submission the chance to run. 200 ms is far below the 8 s reply
    // wait, so a timeout can't be what ends it.
    fake.releaseHeldReplies();
    pumpFor(200);
    EXPECT_FALSE(s->done);
    EXPECT_EQ(fake.submissionsOf(QStringLiteral("teardown-1")), 1);
}

// Follows one order through its uncertain state: the submission with its look-ups, the pending row
// and a repeated submission, then two refreshes, of which only the later one settles it. A second
// part checks that uncertain REST writes are found by the same kind of look-up.
TEST_F(BinanceOrders, AnUnknownOutcomeIsLookedUpForItsWindowShownAndNeverSentAgain)
{
    auto& clock = manualClock();
    TradePlatformRouter::bindService(QStringLiteral("Binance"), [this] { return &service(); });
    const QString orderPath = QStringLiteral("/fapi/v1/order");
    // Look-ups are told from submissions by their method, as both use the order path.
    auto lookups = [&] {
        int n = 0;
        for (const auto& r : fake.requestsTo(orderPath))
            n += r.method == "GET";
        return n;
    };
    // The socket drops before the exchange acts; the look-ups themselves fail twice on the way.
    fake.enqueueWsFault(Fault::closeBeforeAck);
    fake.failWithStatus(orderPath, 503);
    fake.failWithStatus(orderPath, 503);
    const QString cid = QStringLiteral("unknown-1");
    const qint64 startedAt = clock.nowMs();
    const OrderResult r = run(orders->submitOrder(account, limit(true, cid, 100, 0.5)));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.requestId, QLatin1String(OrderReason::outcomeUnknown));
    EXPECT_EQ(r.delivery, OrderDelivery::unknown);
    // The message has to let the trader find the order at the exchange by hand, so side, quantity,
    // symbol and client id must all be in it.
    for (const char* part : {"BUY", "0.5", "BTCUSDT", "unknown-1"})
        EXPECT_TRUE(r.message.value_or(QString()).contains(QLatin1String(part))) << part;
    // Both bounds are read from the manual clock, so they hold whatever the speed of the machine.
    // The 10 s on top of the window leave room for the 500 ms steps of run() and for waiting
    // outside the look-ups.
    EXPECT_GE(clock.nowMs() - startedAt, OrderService::kOutcomeLookupWindowMs);
    EXPECT_LT(clock.nowMs() - startedAt, OrderService::kOutcomeLookupWindowMs + 10'000) << "the window is bounded";
    // The count includes the two look-ups answered with 503, which must not settle the order. The
    // lower bound shows that the service keeps asking, the upper one that the pauses between
    // look-ups keep it from polling at a fixed short interval.
    EXPECT_GE(lookups(), 5) << "looked up again and again, with back-off";
    EXPECT_LE(lookups(), 15);
    EXPECT_EQ(restPosts(orderPath), 0);
    // Zero, because the socket closed before the exchange acted. Together with the zero REST posts
    // this shows that the service did not try the other route after the order had left on the
    // socket.
    EXPECT_EQ(fake.submissionsOf(cid), 0);

    // The service shows the order as "outcome unknown", past the window for the trader to check at the
    // exchange, and sends nothing for it again.
    auto pendingRows = [&] {
        // A row counts only if it carries both the client id and the "outcome unknown" label,
        // since a row with the same id and another status would be a settled order. Counting
        // instead of searching also exposes a duplicate row.
        int n = 0;
        for (const OrderRow& row : orders->futuresOpenOrders().accountRows(account.accountKey))
            n += JsonRead::str(Json(row), "clientOrderId") == cid
                && JsonRead::str(Json(row), "statusLabel")
                    == lookUpText(QStringLiteral("order_outcome_unknown_check_exchange_label"));
        return n;
    };
    EXPECT_EQ(pendingRows(), 1);
    EXPECT_EQ(orders->pendingOutcomeClientIds(), QStringList{cid});
    // The repeated submission must be answered from the pending entry: the same reason comes back,
    // and neither a further socket frame nor a REST post goes out. The frame count is taken just
    // before it, because earlier traffic used the same socket.
    const int framesBefore = int(fake.framesReceivedOn(QStringLiteral("/ws-fapi/v1")).size());
    const OrderResult again = run(orders->submitOrder(account, limit(true, cid, 100, 0.5)));
    EXPECT_EQ(again.requestId, QLatin1String(OrderReason::outcomeUnknown));
    EXPECT_EQ(fake.framesReceivedOn(QStringLiteral("/ws-fapi/v1")).size(), framesBefore);
    EXPECT_EQ(restPosts(orderPath), 0);

    // A refresh while the write's recvWindow may still let it in keeps it unknown; the first one after
    // it settles it: the exchange never held it.
    auto early = startVoid(orders->refreshOrdersForAccount(account, false, true, {}));
    ASSERT_TRUE(spinUntil([&] { return early->done; }, 10000));
    EXPECT_EQ(orders->pendingOutcomeClientIds(), QStringList{cid});
    EXPECT_EQ(pendingRows(), 1);
    clock.advance(10'000);
    auto refresh = startVoid(orders->refreshOrdersForAccount(account, false, true, {}));
    ASSERT_TRUE(spinUntil([&] { return refresh->done; }, 10000));
    EXPECT_TRUE(orders->pendingOutcomeClientIds().isEmpty());
    EXPECT_EQ(pendingRows(), 0);

    // Over REST (conditional orders): a dropped write whose order appears 2 s later, and a 503
    // with -1007 while the order is live, are both found, not declared failed.
    using RF = FakeBinance::RestWriteFault;
    int n = 0;
    for (const RF fault : {RF::dropPlacedLater, RF::serverErrorLive}) {
        SCOPED_TRACE(int(fault));
        // A stop order of this type goes to the algo endpoint over REST, so the fault is queued
        // for that path and not for the socket.
        fake.enqueueRestWriteFault(QStringLiteral("/fapi/v1/algoOrder"), fault);
        OrderRequest stop = limit(true, QStringLiteral("rest-stop-%1").arg(++n));
        stop.type = OrderTypeKind::marketStopLoss;
        stop.side = OrderSide::sell;
        stop.triggerPrice = 90;
        stop.reduceOnly = true;
        stop.extra["closePosition"] = true;
        const OrderResult placed = run(orders->submitOrder(account, stop));
        EXPECT_TRUE(placed.success) << placed.message.value_or(QString()).toStdString();
        // One submission although its answer was lost or was a server error: success came from
        // finding the order under its client id, not from sending it again.
        EXPECT_EQ(fake.submissionsOf(*stop.clientOrderId), 1);
        ASSERT_TRUE(fake.orderByClientId(*stop.clientOrderId));
        EXPECT_TRUE(fake.orderByClientId(*stop.clientOrderId)->live());
    }
    TradePlatformRouter::unbindService(QStringLiteral("Binance"));
}

// Each case places its own order, brings on one fault and cancels through the adapter. The number
// of cancel requests that reached the exchange shows which route was taken, and the returned
// success shows whose answer decided.
TEST_F(BinanceOrders, CancelsFallBackToRestOnSocketFailures)
{
    manualClock();
    // `success` describes the answer, not the state of the order. Afterwards the order is gone in
    // each of the five cases, yet three report failure, because the request that decided the
    // result found the order already cancelled.
    struct Case
    {
        const char* name;
        // The client id is passed in because one case has to cancel that very order at the
        // exchange; the others only script the fake and ignore it.
        std::function<void(const QString&)> fault;
        bool success;
        int cancels;  // cancel requests the exchange received
    };
    const Case cases[] = {
        // No answer within 8 s: cancelled again over REST, whose refusal of the gone order is the result.
        {"late socket answer", [&](const QString&) { fake.enqueueWsFault(Fault::holdReply); }, false, 2},
        // Acted on, then the socket dropped: the same.
        {"dropped after acting", [&](const QString&) { fake.enqueueWsFault(Fault::closeAfterAck); }, false, 2},
        // Already cancelled at the exchange: its -2011 is the result, nothing goes over REST.
        {"unknown order, already cancelled", [&](const QString& cid) { fake.cancelOnExchange(cid); }, false, 1},
        // Dropped before the exchange acted: one REST cancel follows.
        {"dropped before acting", [&](const QString&) { fake.enqueueWsFault(Fault::closeBeforeAck); }, true, 1},
        // A 2xx without the cancelled order while it stays live: looked at, then cancelled once more.
        {"reply without a verdict", [&](const QString&) { fake.cancelWithoutSuccessMark = true; }, true, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cid = QStringLiteral("cx-%1").arg(++n);
        ASSERT_TRUE(run(orders->submitOrder(account, limit(true, cid))).success);
        const auto* held = fake.orderByClientId(cid);
        ASSERT_TRUE(held);
        const JsonObject row{{"symbol", "BTCUSDT"}, {"orderId", std::to_string(held->orderId)}, {"clientOrderId", toStd(cid)}};
        fake.rest.clearRequests();
        // The fault is set after the order has been placed. A scripted socket fault hits the next
        // order request, so set any earlier it would strike the submission instead of the cancel.
        c.fault(cid);
        auto s = start(futures.cancelOrderByContext(account, row, &service()));
        // run() accepts only tasks that give an OrderResult, so its stepping is repeated here for
        // the JSON result. 100 rounds of 500 ms allow 50 s of manual time, well beyond the 8 s
        // reply wait and the REST cancel that follows it.
        for (int i = 0; i < 100 && !s->done; ++i)
            if (!spinUntil([&] { return s->done; }, 30))
                manualClock().advance(500);
        ASSERT_TRUE(s->done);
        fake.releaseHeldReplies();
        const JsonObject out = *s->value;
        EXPECT_EQ(out.at("success").as_bool(), c.success) << text(out, "message").toStdString();
        EXPECT_FALSE(fake.orderByClientId(cid)->live());
        // Only requests that reached the exchange count. A held reply gives 2, the socket cancel
        // and its REST repeat, while a socket dropped before acting gives 1, the REST cancel
        // alone.
        EXPECT_EQ(fake.cancelsOf(cid), c.cancels);
    }
    // A filled order: the exchange's refusal is the result.
    ASSERT_TRUE(run(orders->submitOrder(account, limit(true, QStringLiteral("cx-fill")))).success);
    const auto* held = fake.orderByClientId(QStringLiteral("cx-fill"));
    // The row built below still describes an order that is no longer open, so the cancel is
    // refused. The refusal's text from the socket is passed on as it is, without the "Binance
    // error" prefix that the REST cancels further down carry.
    fake.fill(QStringLiteral("cx-fill"));
    const JsonObject row{{"symbol", "BTCUSDT"}, {"orderId", std::to_string(held->orderId)}, {"clientOrderId", "cx-fill"}};
    const JsonObject out = await(futures.cancelOrderByContext(account, row, &service()));
    EXPECT_FALSE(out.at("success").as_bool());
    EXPECT_EQ(text(out, "message"), QStringLiteral("Unknown order sent."));
}

TEST_F(BinanceOrders, EachEndpointGetsOnlyTheParametersItDefines)
{
    // A plain order carries its attached take-profit and stop-loss prices; the extras keys stay out.
    OrderRequest r = limit(true, QStringLiteral("params-1"));
    // One price is given as a number and the other as text, and both must come out as plain text.
    r.extra["tp_trigger_price"] = 120;
    r.extra["sl_trigger_price"] = "80";
    // The lambda returns the object by value. The field belongs to `payload`, which is destroyed
    // when the lambda ends, so a reference to it would be left dangling.
    const bj::object params = [&] {
        const Json payload = futures.buildOrderPayload(account, r, QStringLiteral("req-1"));
        return JsonRead::field(payload, "params").as_object();
    }();
    EXPECT_EQ(text(params, "takeProfit"), QStringLiteral("120"));
    EXPECT_EQ(text(params, "stopLoss"), QStringLiteral("80"));
    for (const char* k : {"tp_trigger_price", "sl_trigger_price"})
        EXPECT_FALSE(params.contains(k)) << k;
    EXPECT_TRUE(params.contains("price"));

    // The trailing activation price is copied as it is named.
    OrderRequest stop = limit(true, QStringLiteral("params-2"));
    stop.type = OrderTypeKind::marketStopLoss;
    stop.side = OrderSide::sell;
    stop.triggerPrice = 90;
    stop.reduceOnly = true;
    stop.extra["activationPrice"] = "95.5";
    ASSERT_TRUE(await(futures.submitOrder(account, stop)).success);
    const auto sent = fake.requestsTo(QStringLiteral("/fapi/v1/algoOrder")).back().query;
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("activationPrice")), QStringLiteral("95.5"));
    EXPECT_FALSE(sent.hasQueryItem(QStringLiteral("takeProfit")));
    // Without an algo id in the extras, the stop's own client id takes the `clientAlgoId` place,
    // and `newClientOrderId` stays out. The leg below names an algo id, and only then do both
    // parameters go out.
    EXPECT_FALSE(sent.hasQueryItem(QStringLiteral("newClientOrderId")));

    // A TP/SL leg with a client algo id of its own keeps the order's client id beside it.
    OrderRequest leg = stop;
    leg.clientOrderId = QStringLiteral("params-3");
    leg.extra.erase("activationPrice");
    leg.extra["clientAlgoId"] = "params-3-sl";
    ASSERT_TRUE(await(futures.submitOrder(account, leg)).success);
    const auto legSent = fake.requestsTo(QStringLiteral("/fapi/v1/algoOrder")).back().query;
    EXPECT_EQ(legSent.queryItemValue(QStringLiteral("clientAlgoId")), QStringLiteral("params-3-sl"));
    EXPECT_EQ(legSent.queryItemValue(QStringLiteral("newClientOrderId")), QStringLiteral("params-3"));

    // Precision given with the request, as a catalogue row or as its filter map, beats the catalogue.
    for (const bool rowShape : {true, false}) {
        SCOPED_TRACE(rowShape ? "row shape" : "filter map");
        const Json filters(JsonObject{{"LOT_SIZE", JsonObject{{"stepSize", "0.01"}}},
                                      {"PRICE_FILTER", JsonObject{{"tickSize", "0.5"}}}});
        // With a step of 0.01 the quantity 0.1234 is cut to 0.12, and with a tick of 0.5 the price
        // 100.74 becomes 100.5. The same filters are given once under `extra` of a symbol row and
        // once as the bare map, and both shapes must lead to the same numbers.
        OrderRequest meta = limit(true, QStringLiteral("params-4"), 100.74, 0.1234);
        meta.extra["symbolMeta"] = rowShape ? Json(JsonObject{{"symbol", "BTCUSDT"}, {"extra", filters}}) : filters;
        // A new adapter for each shape, so that nothing the shared member may have kept from
        // earlier orders can decide the precision.
        BinanceFuturesAdapter fresh;
        const Json payload = fresh.buildOrderPayload(account, meta, QStringLiteral("req-4"));
        const Json& p = JsonRead::field(payload, "params");
        EXPECT_EQ(JsonRead::str(p, "quantity"), QStringLiteral("0.12"));
        EXPECT_EQ(JsonRead::str(p, "price"), QStringLiteral("100.5"));
    }
}

TEST_F(BinanceOrders, RestAnswersThatAreNoConfirmation)
{
    // Conditional futures orders go to the algo endpoint over REST only.
    OrderRequest stop = limit(true, QStringLiteral("stop-1"));
    stop.type = OrderTypeKind::marketStopLoss;
    stop.side = OrderSide::sell;
    stop.triggerPrice = 90;
    stop.reduceOnly = true;
    stop.extra["closePosition"] = true;
    OrderResult r = await(futures.submitOrder(account, stop));
    ASSERT_TRUE(r.success) << r.message.value_or(QString()).toStdString();
    const auto sent = fake.requestsTo(QStringLiteral("/fapi/v1/algoOrder")).back().query;
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("algoType")), QStringLiteral("CONDITIONAL"));
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("triggerPrice")), QStringLiteral("90"));
    EXPECT_EQ(sent.queryItemValue(QStringLiteral("clientAlgoId")), QStringLiteral("stop-1"));
    // The request still holds a quantity of 0.5, but `closePosition` closes the whole position and
    // the endpoint doesn't take the two together, so the quantity must be left out.
    EXPECT_FALSE(sent.hasQueryItem(QStringLiteral("quantity")));

    // Success and delivery are judged separately. A failure that was `answered` is final, while a
    // failure with delivery `unknown` may hide a placed order and must not be shown as refused.
    struct Case
    {
        const char* name;
        std::function<void()> fault;
        bool success;
        OrderDelivery delivery;
        QString message;  // empty: any text
    };
    const QString algo = QStringLiteral("/fapi/v1/algoOrder");
    // Answers without a verdict leave the outcome unknown (to be looked up); a refusal is answered.
    // A 2xx is judged by its body: empty or without a code is placed, any code but 0 is refused.
    const Case cases[] = {
        {"empty 2xx", [&] { fake.answerEmpty(algo); }, true, OrderDelivery::answered},
        {"2xx with code 200", [&] { fake.rest.enqueue(algo, FakeHttpServer::Reply::json(R"({"code":"200","msg":"success"})")); },
         false, OrderDelivery::answered, QStringLiteral("Binance error: 200 success")},
        {"5xx", [&] { fake.failWithStatus(algo, 503, R"({"code":-1001,"msg":"Internal error"})"); }, false, OrderDelivery::unknown},
        {"-1007", [&] { fake.failWithCode(algo, -1007, QStringLiteral("Timeout waiting for response from backend server."), 408); }, false, OrderDelivery::unknown},
        {"dropped connection", [&] { fake.dropAfterRead(algo); }, false, OrderDelivery::unknown},
        {"4xx", [&] { fake.failWithCode(algo, -2021, QStringLiteral("Order would immediately trigger.")); }, false, OrderDelivery::answered},
        // An error body that is no map is the message itself.
        {"4xx with a text body", [&] { fake.enqueueRestWriteFault(algo, FakeBinance::RestWriteFault::refusePlainText); },
         false, OrderDelivery::answered, QStringLiteral("Request blocked by the gateway")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fault();
        OrderRequest s = stop;
        s.clientOrderId = QStringLiteral("stop-x%1").arg(++n);
        // The adapter is called directly, so an unknown delivery comes back as it is, with no
        // look-up to turn it into a success or a refusal.
        r = await(futures.submitOrder(account, s));
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.delivery, c.delivery);
        // The message is tied to the outcome both ways: a success has none, and a failure must say
        // something even where the table doesn't fix the text.
        EXPECT_EQ(r.message.value_or(QString()).isEmpty(), c.success);
        if (!c.message.isEmpty())
            EXPECT_EQ(r.message.value_or(QString()), c.message);
    }

    // A leverage answer that is not JSON is a failure.
    fake.answerNonJson(QStringLiteral("/fapi/v1/leverage"));
    const bj::object lev = await(service().setFuturesLeverage(kKeyText, kSecretText, QStringLiteral("BTCUSDT"), 10));
    EXPECT_FALSE(lev.at("success").as_bool());
}

TEST_F(BinanceOrders, BadInputIsRefusedBeforeAnythingIsSent)
{
    // Refusals read in the language of the moment.
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
    const TextParams binance{{QStringLiteral("platform"), QStringLiteral("Binance")}};
    struct Case
    {
        const char* name;
        std::function<void(OrderRequest&)> edit;
        QString text;  // empty: any refusal
    };
    // The expected texts are looked up while this table is built, so the locale has to be set
    // before it. In the first row, `&side=SELL` inside the symbol would add a parameter of its own
    // if it reached a query string; it must be refused as a missing pair.
    const Case cases[] = {
        {"symbol with a query", [](OrderRequest& r) { r.symbol = QStringLiteral("BTCUSDT&side=SELL"); },
         lookUpText(QStringLiteral("missing_trading_pair"))},
        {"client id with a separator", [](OrderRequest& r) { r.clientOrderId = QStringLiteral("a&b=c"); }, {}},
        {"quantity not a number", [](OrderRequest& r) { r.quantity = std::nan(""); },
         lookUpText(QStringLiteral("order_quantity_below_minimum_precision"))},
        {"quantity below the step", [](OrderRequest& r) { r.quantity = 0.00001; }, {}},
        {"spot request to the futures adapter", [](OrderRequest& r) { r.marketType = OrderMarketType::spot; },
         lookUpText(QStringLiteral("binance_futures_adapter_spot_request"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rest.clearRequests();
        OrderRequest r = limit(true, QStringLiteral("bad-1"));
        // Exactly one field of a valid request is spoiled, so the refusal can only come from that
        // field.
        c.edit(r);
        const OrderResult out = await(futures.submitOrder(account, r));
        EXPECT_FALSE(out.success);
        EXPECT_EQ(out.delivery, OrderDelivery::notSent);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(out.message.value_or(QString()), c.text);
        }
        // The ledger is not emptied between cases, so one order slipping through would fail this
        // check for its own case and for those after it.
        EXPECT_TRUE(fake.ledger().isEmpty());
    }
    // Spot order lists and cancels without what they need.
    struct ListCase
    {
        const char* type;
        std::optional<double> tp;
        const char* key;
    };
    // An OTOCO needs both a take-profit and a stop-loss, and here it has only the first. An OTO
    // needs at least one of them and gets none. Each lack has its own message.
    for (const ListCase& c : {ListCase{"OTOCO", 110.0, "binance_otoco_needs_both_legs"},
                              ListCase{"OTO", std::nullopt, "binance_oto_needs_a_leg"}}) {
        SCOPED_TRACE(c.type);
        OrderRequest r = limit(false, QStringLiteral("bad-list"));
        r.extra["binanceSpotOrderListType"] = c.type;
        if (c.tp)
            r.extra["tp_trigger_price"] = *c.tp;
        const OrderResult out = await(spot.submitOrder(account, r));
        EXPECT_EQ(out.message.value_or(QString()), lookUpText(QString::fromLatin1(c.key)));
    }
    // The message names the first thing that is missing: the symbol is asked for first, and the
    // order id only once a symbol is there.
    for (const auto& [symbol, key] : {std::pair{"", "binance_cancel_missing_symbol"}, std::pair{"BTCUSDT", "binance_cancel_missing_order_id"}}) {
        const OrderResult out = await(futures.cancelFuturesOrder(account, QString::fromLatin1(symbol), {}, {}, {}, {}));
        EXPECT_FALSE(out.success);
        EXPECT_EQ(out.message.value_or(QString()), lookUpText(QString::fromLatin1(key))) << symbol;
    }
    // Without a service the adapter reports that at once, ahead of the empty row it was also
    // given.
    EXPECT_EQ(text(await(futures.cancelOrderByContext(account, {}, nullptr)), "message"),
              lookUpText(QStringLiteral("binance_service_type_mismatch")));
    EXPECT_TRUE(fake.ledger().isEmpty());
}

TEST_F(BinanceOrders, CancelsNeedThePositiveConfirmation)
{
    ASSERT_TRUE(await(futures.submitOrder(account, limit(true, QStringLiteral("c-1")))).success);
    const auto* held = fake.orderByClientId(QStringLiteral("c-1"));
    ASSERT_TRUE(held);
    JsonObject row{{"symbol", "BTCUSDT"}, {"orderId", std::to_string(held->orderId)}, {"clientOrderId", "c-1"}};

    // An empty reply over REST (the socket is told the method is unknown) cancels nothing.
    fake.enqueueWsFault(Fault::unsupportedMethod);
    // The mark affects a single cancel: the same call further down succeeds without resetting it.
    // The socket's refusal of the method comes first, so here it is the REST cancel that gets the
    // empty reply, and no further attempt follows it.
    fake.cancelWithoutSuccessMark = true;
    JsonObject out = await(futures.cancelOrderByContext(account, row, &service()));
    EXPECT_FALSE(out.at("success").as_bool());
    EXPECT_TRUE(fake.orderByClientId(QStringLiteral("c-1"))->live());

    out = await(futures.cancelOrderByContext(account, row, &service()));
    EXPECT_TRUE(out.at("success").as_bool());
    EXPECT_FALSE(fake.orderByClientId(QStringLiteral("c-1"))->live());

    // Spot: an unknown order is a failure with the exchange's text; an empty 2xx no success.
    ASSERT_TRUE(await(spot.submitOrder(account, limit(false, QStringLiteral("s-1")))).success);
    const QString sid = QString::number(fake.orderByClientId(QStringLiteral("s-1"))->orderId);
    // One empty answer is scripted, so the first cancel below fails and the identical second one
    // reaches the order and succeeds. Only the exchange naming the cancelled order counts as
    // confirmation.
    fake.answerEmpty(QStringLiteral("/api/v3/order"));
    out = await(service().cancelSpotOrder(kKeyText, kSecretText, {}, sid, QStringLiteral("btcusdt")));
    EXPECT_FALSE(out.at("success").as_bool());
    out = await(service().cancelSpotOrder(kKeyText, kSecretText, {}, sid, QStringLiteral("btcusdt")));
    EXPECT_TRUE(out.at("success").as_bool());
    // From here the fake answers the cancel of an order that is already gone with -2011, and the
    // REST path puts the code in front of the exchange's text.
    fake.strictOrders = true;
    out = await(service().cancelSpotOrder(kKeyText, kSecretText, {}, sid, QStringLiteral("BTCUSDT")));
    EXPECT_FALSE(out.at("success").as_bool());
    EXPECT_EQ(text(out, "message"), QStringLiteral("Binance error: -2011 Unknown order sent."));
    // No numeric list id and no list client id: nothing is sent.
    fake.rest.clearRequests();
    // Binance gives -1 as the list id of an order that belongs to no list, so it must not pass as
    // an identifier.
    out = await(service().cancelSpotOrderList(kKeyText, kSecretText, {}, QStringLiteral("-1"), QStringLiteral("BTCUSDT")));
    EXPECT_EQ(text(out, "message"), lookUpText(QStringLiteral("missing_order_identifier")));
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/v3/orderList")).isEmpty());
}

// A list cancel without an answer, or refused, is a failure with its text; only an answer that does not
// show the list done leaves its outcome to the list's state.
TEST_F(BinanceOrders, AListCancelWithoutAnAnswerIsAFailure)
{
    struct Case
    {
        const char* name;
        std::function<void()> arrange;
        QString message;
    };
    const QString path = QStringLiteral("/api/v3/orderList");
    // Without an answer there is no text from the exchange to repeat, so the general "cancel
    // failed" message is expected. The two answered cases carry the exchange's own code and text
    // instead.
    const QString failed = lookUpTextWithParams(QStringLiteral("platform_cancel_failed"),
                                                {{QStringLiteral("platform"), QStringLiteral("Binance")}});
    const std::vector<Case> cases{
        {"no answer", [&] { fake.dropAfterRead(path); }, failed},
        {"execution status unknown", [&] { fake.failWithCode(path, -1007, QStringLiteral("Timeout"), 408); },
         QStringLiteral("Binance error: -1007 Timeout")},
        {"refused", [&] { fake.failWithCode(path, -2011, QStringLiteral("Unknown order sent.")); },
         QStringLiteral("Binance error: -2011 Unknown order sent.")},
    };
    for (const Case& c : cases) {
        c.arrange();
        const bj::object out = await(service().cancelSpotOrderList(kKeyText, kSecretText, {}, QStringLiteral("12345"),
                                                                   QStringLiteral("BTCUSDT")));
        EXPECT_FALSE(out.at("success").as_bool()) << c.name;
        EXPECT_EQ(text(out, "message"), c.message) << c.name;
        // These failures are final, so the result must not carry the delivery mark that would
        // leave the outcome open to its caller.
        EXPECT_FALSE(out.contains("__delivery")) << c.name;
    }
}

// The type of a leg follows from its price against the working price and from the side, not from
// the field it was given in. For a buy at 100, a leg above 100 takes profit and one below stops
// the loss; for a sell it is the other way round.
TEST_F(BinanceOrders, OrderListsTypeTheirLegsByPrice)
{
    struct Case
    {
        const char* name;
        const char* type;
        OrderSide side;
        std::optional<double> tp;
        std::optional<double> sl;
        bool sent;
        const char* above;  // OTOCO "pendingAboveType" or OTO "pendingType"
    };
    // Example: a buy at 100 with a "take-profit" of 95 and a stop-loss of 90 has both legs below
    // the working price. The upper leg, 95, is therefore sent as STOP_LOSS. An OTO has room for
    // one leg, so of 110 and 90 it sends the take-profit.
    const Case cases[] = {
        {"OTOCO buy", "OTOCO", OrderSide::buy, 110, 90, true, "TAKE_PROFIT"},
        {"OTOCO sell", "OTOCO", OrderSide::sell, 90, 110, true, "STOP_LOSS"},
        {"OTO stop-loss only", "OTO", OrderSide::buy, std::nullopt, 90, true, "STOP_LOSS"},
        {"OTO with both prices sends the take-profit", "OTO", OrderSide::buy, 110, 90, true, "TAKE_PROFIT"},
        {"OTOCO without a stop-loss", "OTOCO", OrderSide::buy, 110, std::nullopt, false, ""},
        {"take-profit below a buy is a stop-loss", "OTOCO", OrderSide::buy, 95, 90, true, "STOP_LOSS"},
        {"stop-loss above a sell", "OTO", OrderSide::sell, std::nullopt, 105, true, "STOP_LOSS"},
        {"stop-loss below a sell is a take-profit", "OTO", OrderSide::sell, std::nullopt, 95, true, "TAKE_PROFIT"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.rest.clearRequests();
        OrderRequest r = limit(false, QStringLiteral("grp%1").arg(++n));
        r.side = c.side;
        r.extra["binanceSpotOrderListType"] = c.type;
        if (c.tp)
            r.extra["tp_trigger_price"] = *c.tp;
        if (c.sl)
            r.extra["sl_trigger_price"] = *c.sl;
        const OrderResult out = await(spot.submitOrder(account, r));
        const QString path = QStringLiteral("/api/v3/orderList/") + QString::fromLatin1(c.type).toLower();
        const auto sent = fake.requestsTo(path);
        EXPECT_EQ(out.success, c.sent) << out.message.value_or(QString()).toStdString();
        // This has to be an ASSERT, because `sent.front()` below is undefined on an empty list.
        // The unsent case expects zero requests, which shows that the refusal came before any
        // traffic.
        ASSERT_EQ(sent.size(), c.sent ? 1 : 0);
        if (!c.sent)
            continue;
        const QUrlQuery& q = sent.front().query;
        const QString key = QString::fromLatin1(c.type) == QLatin1String("OTO") ? QStringLiteral("pendingType")
                                                                                : QStringLiteral("pendingAboveType");
        EXPECT_EQ(q.queryItemValue(key), QString::fromLatin1(c.above));
        // The request's client id serves as the group id of the list, and the working order gets
        // it with `_main` added: grp1 becomes grp1_main.
        EXPECT_EQ(q.queryItemValue(QStringLiteral("workingClientOrderId")), QStringLiteral("grp%1_main").arg(n));
    }
    // A list the exchange refuses (a leg that would trigger at once) leaves nothing behind.
    const int before = int(fake.ledger().size());
    // The exchange takes a list as a whole or not at all. One leg that would trigger at once must
    // also keep the working order off the ledger, hence the comparison with the size taken before.
    fake.rejectNextPendingLeg = true;
    OrderRequest r = limit(false, QStringLiteral("grp-rejected"));
    r.extra["binanceSpotOrderListType"] = "OTOCO";
    r.extra["tp_trigger_price"] = 110;
    r.extra["sl_trigger_price"] = 90;
    const OrderResult out = await(spot.submitOrder(account, r));
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.message.value_or(QString()), QStringLiteral("Binance error: -2010 Order would immediately trigger."));
    EXPECT_EQ(int(fake.ledger().size()), before);
}

TEST_F(BinanceOrders, CancelReplaceReturnsTheExchangesMessage)
{
    ASSERT_TRUE(await(spot.submitOrder(account, limit(false, QStringLiteral("cr-1")))).success);
    const QString id = QString::number(fake.orderByClientId(QStringLiteral("cr-1"))->orderId);
    // Only the placing half of the replacement fails, so the exchange answers with a partial
    // failure. This must come back as a failure with its text, even though the request did not
    // fail as a whole.
    fake.failNextReplaceNewOrder = true;
    OrderResult r = await(spot.cancelReplaceSpotLimitOrderByWs(account, QStringLiteral("cr-1"), id, OrderSide::buy,
                                                               QStringLiteral("BTCUSDT"), 101, 0.5, {}));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message.value_or(QString()), QStringLiteral("Order cancel-replace partially failed."));
    // The new order keeps the old client id, suffix and all, and names the old order by its id only.
    ASSERT_TRUE(await(spot.submitOrder(account, limit(false, QStringLiteral("cr2_main")))).success);
    const QString id2 = QString::number(fake.orderByClientId(QStringLiteral("cr2_main"))->orderId);
    r = await(spot.cancelReplaceSpotLimitOrderByWs(account, QStringLiteral("cr2_main"), id2, OrderSide::buy,
                                                   QStringLiteral("BTCUSDT"), 101, 0.5, {}));
    ASSERT_TRUE(r.success) << r.message.value_or(QString()).toStdString();
    // The raw frame is searched as text, so the checks below also fix the JSON form: the old
    // order's id goes out as a quoted string.
    const QByteArray sent = fake.framesReceivedOn(QStringLiteral("/ws-api/v3")).back();
    EXPECT_TRUE(sent.contains("\"newClientOrderId\":\"cr2_main\"")) << sent.toStdString();
    EXPECT_TRUE(sent.contains("\"cancelOrderId\":\"" + id2.toUtf8() + "\""));
    EXPECT_FALSE(sent.contains("cancelOrigClientOrderId"));
    // The cancelled order and its replacement share one client id, so the look-up has to lead to
    // the live one.
    ASSERT_NE(fake.orderByClientId(QStringLiteral("cr2_main")), nullptr);
    EXPECT_TRUE(fake.orderByClientId(QStringLiteral("cr2_main"))->live());
    // A price that quantises to nothing is refused before any connection.
    r = await(spot.cancelReplaceSpotLimitOrderByWs(account, QStringLiteral("cr-1"), id, OrderSide::buy,
                                                   QStringLiteral("BTCUSDT"), 0, 0.5, {}));
    EXPECT_EQ(r.message.value_or(QString()), lookUpText(QStringLiteral("binance_modify_params_invalid")));
}

// Checks the decision alone, without a connection. Trouble with the connection or a server error
// leads to a repeat over REST; an answer that refuses the cancel, or a cancel lacking its symbol,
// does not, because a second request would change nothing.
TEST(BinanceCancelFallback, SocketFailuresGoOverRestRefusalsDoNot)
{
    struct Case
    {
        const char* name;
        const char* message;
        const char* raw;  // reply, or null
        bool timedOut;
        bool fallback;
    };
    // Where there is neither a reply nor the timeout flag, the message text decides, so these
    // Chinese texts must stay in step with the wording used where they are produced. With a reply,
    // its status counts, as a number or as text: 503 and "502" fall back, 400 doesn't.
    const Case cases[] = {
        {"timeout text", "撤单响应超时（8s）", nullptr, false, true},
        {"timed out in any language", "x", nullptr, true, true},
        {"no socket address", "未配置订单 WS 地址（futures）", nullptr, false, true},
        {"no message stream", "订单 WS 未建立消息流", nullptr, false, true},
        {"connection refused", "connection refused", nullptr, false, true},
        {"empty message", "", nullptr, false, true},
        {"server error status", "Internal error", R"({"status":503,"error":{"code":-1001,"msg":"Internal error"}})", false, true},
        {"server error status as text", "Internal error", R"({"status":"502"})", false, true},
        {"unknown order", "Unknown order sent.", R"({"status":400,"error":{"code":-2011,"msg":"Unknown order sent."}})", false, false},
        {"missing symbol", "撤单缺少 symbol", nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderResult r = OrderResult::fail(QString::fromUtf8(c.message), QStringLiteral("Binance"), QStringLiteral("rid"));
        if (c.raw)
            r.raw = parseJson(std::string_view(c.raw));
        EXPECT_EQ(shouldFallbackBinanceFuturesCancel(r, c.timedOut, false), c.fallback);
    }
    // A successful cancel is not repeated, even with the timeout flag set.
    EXPECT_FALSE(shouldFallbackBinanceFuturesCancel(OrderResult::ok(QStringLiteral("Binance"), Json(JsonObject{}), QStringLiteral("rid")), true, true));
}

TEST(BinancePrecision, StepsNumbersAndClientIds)
{
    struct Case
    {
        double value;
        double step;
        double floor;
        double ceil;
    };
    // 0.12345 in steps of 0.001 is 123.45 steps, so it goes down to 0.123 and up to 0.124. An
    // exact multiple such as 1.001 must stay in place both ways, though its quotient can come out
    // slightly under the whole number. A negative value gives 0 in both directions.
    const Case cases[] = {
        {0.12345, 0.001, 0.123, 0.124}, {0.3, 0.1, 0.3, 0.3}, {0.25, 0.1, 0.2, 0.3},
        {100, 1, 100, 100},            {25000, 10, 25000, 25000}, {0.05005, 0.001, 0.05, 0.051},
        // exact multiples whose binary form lies just below the multiple keep their value
        {1.001, 0.001, 1.001, 1.001},  {65536.4, 0.1, 65536.4, 65536.4}, {0.57, 0.001, 0.57, 0.57},
        {1024.11, 0.01, 1024.11, 1024.11}, {1.003, 0.001, 1.003, 1.003}, {0.00029, 0.00001, 0.00029, 0.00029},
        {-0.5, 0.1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(floorToStep(c.value, c.step), c.floor) << c.value << " / " << c.step;
        EXPECT_DOUBLE_EQ(ceilToStep(c.value, c.step), c.ceil) << c.value << " / " << c.step;
    }
    // Every exact multiple keeps its value, on quantity steps and price ticks alike.
    int lost = 0;
    // Each quantity goes through text, which gives the double nearest to the decimal, as when it
    // is read from input; the bare product `i * 0.001` can differ in its last bit. Misses are
    // summed, so a broken rule gives one failure and not thousands.
    for (int i = 1; i <= 10000; ++i) {
        const double q = QString::number(i * 0.001, 'f', 3).toDouble();
        lost += floorToStep(q, 0.001) != q;
    }
    // Prices from 60000.0 to 70000.0 in ticks of 0.1. At this size the rounding error of the
    // quotient is larger than for the small quantities above, so a tolerance that suits those
    // could still lose a tick here.
    for (int i = 600000; i <= 700000; ++i) {
        const double p = QString::number(i / 10.0, 'f', 1).toDouble();
        lost += floorToStep(p, 0.1) != p || ceilToStep(p, 0.1) != p;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_DOUBLE_EQ(truncateDecimals(1.234567, 4), 1.2345);
    EXPECT_DOUBLE_EQ(truncateDecimals(1.2345, 4), 1.2345);
    // In binary, 4.35 * 100 comes out just under 435, so plain truncation would give 4.34.
    EXPECT_DOUBLE_EQ(truncateDecimals(4.35, 2), 4.35);

    // Limits take the first source that reads as a number, even when it is no limit (zero).
    const SymbolMeta limits = spotMetaFromRow(Json(JsonObject{
        {"min_qty", 0.5}, {"max_qty", 90}, {"min_notional", 10},
        {"extra", JsonObject{{"LOT_SIZE", JsonObject{{"stepSize", "0.001"}, {"minQty", "0.00000000"}, {"maxQty", "n/a"}}},
                             {"MARKET_LOT_SIZE", JsonObject{{"stepSize", "0.00000000"}, {"maxQty", "70"}}},
                             {"NOTIONAL", JsonObject{{"minNotional", ""}}},
                             {"MIN_NOTIONAL", JsonObject{{"minNotional", "5.00000000"}}}}}}));
    EXPECT_FALSE(limits.minQty);
    EXPECT_EQ(limits.maxQty.value_or(0), 70);
    EXPECT_EQ(limits.minNotional.value_or(0), 5);
    // Steps differ from limits: a market step of zero can't be used for rounding, so the ordinary
    // lot step of 0.001 takes its place.
    EXPECT_EQ(limits.marketStepSize.value_or(0), 0.001);
    const std::pair<double, const char*> numbers[] = {{0.001, "0.001"}, {5, "5"}, {100, "100"}, {0, "0"}, {12.3400, "12.34"}};
    for (const auto& [v, t] : numbers)
        EXPECT_EQ(formatNumber(v), QString::fromLatin1(t));
    // A value that is no number gives an empty text, so "nan" can't end up in a request.
    EXPECT_TRUE(formatNumber(std::nan("")).isEmpty());

    // Characters that are not allowed in a client id are dropped. If nothing is left, the id is
    // built from the second argument, here bsd7.
    EXPECT_EQ(normalizeSpotClientOrderId(QStringLiteral("a b!c"), 7), QStringLiteral("abc"));
    EXPECT_EQ(normalizeSpotClientOrderId(QStringLiteral("!!"), 7), QStringLiteral("bsd7"));
    // An id of 40 characters is cut to the 36 that Binance allows: the first 27, an underscore and
    // 8 more. A group id stops at 31, which leaves exactly the five places for a suffix such as
    // `_main`.
    const QString forty(40, u'x');
    const QString shortened = normalizeSpotClientOrderId(forty, 7);
    EXPECT_EQ(shortened.size(), 36);
    EXPECT_TRUE(shortened.startsWith(QString(27, u'x') + u'_'));
    const QString group = normalizeSpotOrderListGroupId(forty, 7);
    EXPECT_EQ(group.size(), 31);
    // Two long ids that differ only in their last character must stay different after shortening.
    // Cutting off the end alone would make them equal, and two orders would then share one client
    // id.
    EXPECT_NE(normalizeSpotClientOrderId(forty + u'a', 7), normalizeSpotClientOrderId(forty + u'b', 7));

    // A market buy given in quote goes out as quoteOrderQty; a limit with a trigger as a stop-limit.
    BinanceSpotAdapter adapter;
    OrderAccount account;
    OrderRequest buy;
    buy.symbol = QStringLiteral("BTCUSDT");
    buy.type = OrderTypeKind::market;
    buy.quantity = 0.01;
    buy.extra = JsonObject{{"normalizedFromQuote", true}, {"normalizedOriginalQuantity", 100}};
    const auto p = adapter.buildOrderParams(account, buy);
    EXPECT_EQ(p.value(QStringLiteral("quoteOrderQty")), QStringLiteral("100"));
    EXPECT_FALSE(p.contains(QStringLiteral("quantity")));
    // Without the original amount it is the quantity at the reference price, else at the conversion's price.
    OrderRequest byPrice = buy;
    // The amount is rebuilt as quantity times price. A reference price of 0 doesn't count as a
    // price, so the conversion's 50 is used: 2 * 50 = 100.
    byPrice.quantity = 2;
    byPrice.referencePrice = 0;
    byPrice.extra = JsonObject{{"normalizedFromQuote", true}, {"normalizedReferencePrice", 50}};
    EXPECT_EQ(adapter.buildOrderParams(account, byPrice).value(QStringLiteral("quoteOrderQty")), QStringLiteral("100"));
    OrderRequest trig = buy;
    trig.type = OrderTypeKind::limit;
    trig.price = 100;
    trig.triggerPrice = 95;
    trig.referencePrice = 100;
    trig.extra = {};
    // The type depends on where the trigger lies against the reference price of 100. The request
    // leaves the side at its default, and the results are those of a buy: a trigger of 95 below
    // the reference takes profit, one of 105 above it is a stop.
    EXPECT_EQ(BinanceSpotAdapter::resolveSpotOrderType(trig), QStringLiteral("TAKE_PROFIT_LIMIT"));
    trig.triggerPrice = 105;
    EXPECT_EQ(BinanceSpotAdapter::resolveSpotOrderType(trig), QStringLiteral("STOP_LOSS_LIMIT"));

    // Notional repair: 0.001 at 100 with a minimum of 5 becomes 0.051 once.
    SymbolMeta meta;
    meta.lotStepSize = 0.001;
    meta.minNotional = 5;
    QMap<QString, QString> params{{"type", "LIMIT"}, {"quantity", "0.001"}, {"price", "100"}};
    // 0.001 * 100 is only 0.1 in value. A quantity of 0.05 would meet the minimum of 5 exactly;
    // the expected 0.051 lies one step above it.
    ASSERT_TRUE(BinanceSpotAdapter::repairNotionalForRetry(meta, params, trig));
    EXPECT_EQ(params.value(QStringLiteral("quantity")), QStringLiteral("0.051"));
    QMap<QString, QString> quote{{"quoteOrderQty", "12.345"}};
    QStringList seen;
    // Each call drops one decimal by cutting, not rounding, so the amount spent can't grow. The
    // loop ends because the function returns false once no decimals are left, after 12.
    while (BinanceSpotAdapter::tightenQuoteOrderQtyPrecision(quote))
        seen << quote.value(QStringLiteral("quoteOrderQty"));
    EXPECT_EQ(seen, (QStringList{"12.34", "12.3", "12"}));
}

TEST(BinanceOptimisticRows, ListSingleAndStopRows)
{
    auto reply = [](const char* t) { return *parse(QByteArray(t)); };
    OrderRequest list;
    list.symbol = QStringLiteral("BTCUSDT");
    list.type = OrderTypeKind::limit;
    list.quantity = 0.5;
    list.price = 100;
    list.clientOrderId = QStringLiteral("G_main");
    list.extra = JsonObject{{"binanceSpotOrderListType", "OTOCO"}, {"tp_trigger_price", 110}, {"sl_trigger_price", 90}};
    // The main order's report stands second in the reply, so an order id of 1 shows that the row
    // isn't simply built from the first report. The group key comes from the list's client id, the
    // count of 3 covers the main order and both legs, and the account key loses its surrounding
    // spaces.
    const JsonObject grouped = BinanceSpotAdapter::buildOptimisticOpenOrder(
        QStringLiteral(" acc "), list,
        reply(R"({"orderListId":12345,"listClientOrderId":"G_list","orders":[{"orderId":1},{"orderId":2},{"orderId":3}],
                  "orderReports":[{"orderId":2,"clientOrderId":"G_tp","type":"TAKE_PROFIT"},
                                  {"orderId":1,"clientOrderId":"G_main","type":"LIMIT"},
                                  {"orderId":3,"clientOrderId":"G_sl","type":"STOP_LOSS"}]})"));
    EXPECT_EQ(text(grouped, "accountKey"), QStringLiteral("acc"));
    EXPECT_EQ(text(grouped, "orderId"), QStringLiteral("1"));
    EXPECT_EQ(text(grouped, "groupKey"), QStringLiteral("binance:spot:list:G_list"));
    EXPECT_EQ(grouped.at("groupedOrderCount").to_number<int>(), 3);
    EXPECT_TRUE(grouped.at("isGrouped").as_bool());
    EXPECT_EQ(text(grouped, "typeLabel"), lookUpText(QStringLiteral("limit_label")));

    OrderRequest single = list;
    single.clientOrderId = QStringLiteral("c1");
    single.extra = {};
    const JsonObject plain =
        BinanceSpotAdapter::buildOptimisticOpenOrder(QStringLiteral("acc"), single, reply(R"({"result":{"orderId":7,"clientOrderId":"c1","orderListId":-1}})"));
    // A list id of -1 means the order belongs to no list, so the list fields must be absent and
    // not filled with -1. The client id then serves as group key. This reply also wraps the order
    // in `result`, unlike the list reply above.
    EXPECT_EQ(text(plain, "groupKey"), QStringLiteral("c1"));
    for (const char* absent : {"orderListId", "listClientOrderId", "isGrouped", "groupedOrders"})
        EXPECT_FALSE(plain.contains(absent)) << absent;

    OrderRequest stop = single;
    stop.type = OrderTypeKind::marketStopLoss;
    stop.triggerPrice = 90;
    stop.referencePrice = 100;
    stop.side = OrderSide::sell;
    const JsonObject planned = BinanceSpotAdapter::buildOptimisticOpenOrder(QStringLiteral("acc"), stop, reply(R"({"orderId":8})"));
    // A sell with its trigger at 90, below the reference of 100, is a stop-loss. The request still
    // carries the limit price of 100 copied from the single order, but a market stop has no limit
    // price, so the row shows 0 and keeps 90 as its stop price.
    EXPECT_EQ(text(planned, "type"), QStringLiteral("STOP_LOSS"));
    EXPECT_DOUBLE_EQ(num0(planned, "price"), 0);
    EXPECT_DOUBLE_EQ(num0(planned, "stopPrice"), 90);
    EXPECT_TRUE(planned.at("isAlgo").as_bool());
    EXPECT_EQ(text(planned, "statusLabel"), lookUpText(QStringLiteral("waiting_trigger_label")));
}

TEST_F(BinanceOrders, ModificationAndTimestampRepeat)
{
    ASSERT_TRUE(await(futures.submitOrder(account, limit(true, QStringLiteral("m-1")))).success);
    const QString id = QString::number(fake.orderByClientId(QStringLiteral("m-1"))->orderId);
    OrderResult r = await(futures.modifyFuturesLimitOrderByWs(account, QStringLiteral(" btcusdt "), id, QStringLiteral("m-1"),
                                                              QStringLiteral("long"), OrderSide::buy, 101.5, 0.6));
    ASSERT_TRUE(r.success) << r.message.value_or(QString()).toStdString();
    EXPECT_DOUBLE_EQ(fake.orderByClientId(QStringLiteral("m-1"))->price, 101.5);
    const QByteArray sent = fake.framesReceivedOn(QStringLiteral("/ws-fapi/v1")).back();
    // Both ids are passed in, but only the exchange's order id is sent. The symbol is given in
    // lower case with spaces and the position side as "long", and the modification must still find
    // its order.
    EXPECT_TRUE(sent.contains("\"orderId\":\"" + id.toUtf8() + "\""));
    EXPECT_FALSE(sent.contains("origClientOrderId"));
    EXPECT_TRUE(sent.contains("\"positionSide\":\"LONG\""));

    r = await(futures.modifyFuturesLimitOrderByWs(account, QStringLiteral("BTCUSDT"), id, {}, {}, OrderSide::buy, 0, 0.6));
    EXPECT_EQ(r.message.value_or(QString()), lookUpText(QStringLiteral("binance_modify_params_invalid")));

    // The exchange's clock runs ahead: the first reply rejects the timestamp, the repeat after a
    // forced synchronisation carries the same id and is accepted.
    const int before = int(fake.framesReceivedOn(QStringLiteral("/ws-fapi/v1")).size());
    fake.setServerOffsetMs(-120000);
    r = await(futures.modifyFuturesLimitOrderByWs(account, QStringLiteral("BTCUSDT"), id, {}, {}, OrderSide::buy, 102, 0.6));
    EXPECT_TRUE(r.success) << r.message.value_or(QString()).toStdString();
    const auto frames = fake.framesReceivedOn(QStringLiteral("/ws-fapi/v1"));
    // Exactly two frames: the rejected request and one repeat. More would mean that the repeat
    // goes on, and differing ids would mean that a new request was built instead of the first one
    // being sent again.
    ASSERT_EQ(int(frames.size()), before + 2);
    auto idOf = [](const QByteArray& f) { return bj::parse(std::string_view(f.constData(), std::size_t(f.size()))).at("id"); };
    EXPECT_EQ(idOf(frames[before]), idOf(frames[before + 1]));
}

TEST_F(BinanceOrders, SpotQuotePrecisionRepairOverRest)
{
    // A market buy of 12.345 quote: the socket refuses its precision, REST tightens it step by step,
    // then switches to the base quantity.
    fake.wsFaultCode = -1111;
    fake.wsFaultMsg = QStringLiteral("Parameter 'quoteOrderQty' has too much precision.");
    fake.enqueueWsFault(Fault::rejectWithCode);
    const QString path = QStringLiteral("/api/v3/order");
    // Four refusals use up the quote amounts 12.345, 12.34, 12.3 and 12. The fifth request then
    // carries the base quantity, 0.12345 cut to 0.1234, and is accepted.
    for (int i = 0; i < 4; ++i)
        fake.failWithCode(path, -1111, QStringLiteral("Parameter 'quoteOrderQty' has too much precision."));
    OrderRequest buy = limit(false, QStringLiteral("q-1"));
    buy.type = OrderTypeKind::market;
    buy.price.reset();
    buy.quantity = 0.12345;
    buy.referencePrice = 100;
    buy.extra = JsonObject{{"normalizedFromQuote", true}, {"normalizedOriginalQuantity", 12.345}};
    const OrderResult r = await(spot.submitOrder(account, buy));
    ASSERT_TRUE(r.success) << r.message.value_or(QString()).toStdString();
    QStringList sent;
    for (const auto& req : fake.requestsTo(path)) {
        const QString quote = req.query.queryItemValue(QStringLiteral("quoteOrderQty"));
        sent << (quote.isEmpty() ? QStringLiteral("qty=") + req.query.queryItemValue(QStringLiteral("quantity")) : quote);
    }
    EXPECT_EQ(sent, (QStringList{"12.345", "12.34", "12.3", "12", "qty=0.1234"}));
    // The refused attempts all carried this client id too, but they left no order behind, so the
    // exchange counts a single submission.
    EXPECT_EQ(fake.submissionsOf(QStringLiteral("q-1")), 1);
}

// The row shown for an unknown outcome, cancelled from the open-orders table: the cancel goes by the
// client id and the look-up says what happened, never a bare refusal of the exchange.
TEST_F(BinanceOrders, ARowOfAnUnknownOutcomeIsCancelledThroughItsClientId)
{
    auto& clock = manualClock();
    TradePlatformRouter::bindService(QStringLiteral("Binance"), [this] { return &service(); });
    const QString orderPath = QStringLiteral("/fapi/v1/order");
    // Gives the row in the form the open-orders table builds it, so the cancel below gets what a
    // user's click would pass on, not the service's own row. An empty result means that no row
    // with this client id is shown any more.
    auto tableRow = [&](const QString& cid) -> std::optional<JsonObject> {
        for (const OrderRow& row : orders->futuresOpenOrders().accountRows(account.accountKey))
            if (JsonRead::str(Json(row), "clientOrderId") == cid)
                return home_tables::buildFuturesOpenOrderTableRow(row);
        return std::nullopt;
    };
    // Both cases start from the same uncertain row but hide different truths: one order was never
    // placed, the other is live while its look-ups fail. The cancel has to find out which it is.
    struct Case
    {
        const char* name;
        Fault fault;
        int failedLookups;  // look-ups answered 503 while the window lasts
        bool success;
        const char* message;
        bool liveAfter;
    };
    const Case cases[] = {
        {"never placed", Fault::closeBeforeAck, 0, false, "order_pending_cancel_not_placed", false},
        {"placed, its look-ups failing", Fault::closeAfterAck, 40, true, nullptr, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cid = QStringLiteral("pending-cancel-%1").arg(++n);
        fake.enqueueWsFault(c.fault);
        // 40 failures are more than the look-ups of one window use up, so the submission can't
        // find its live order before it gives up.
        for (int i = 0; i < c.failedLookups; ++i)
            fake.failWithStatus(orderPath, 503);
        const OrderResult placed = run(orders->submitOrder(account, limit(true, cid, 100, 0.5)));
        EXPECT_EQ(placed.requestId, QLatin1String(OrderReason::outcomeUnknown));
        // The unused 503 answers are removed here; otherwise the look-up made by the cancel would
        // meet them too and could not learn what happened.
        fake.rest.clearScripted(orderPath);
        const auto row = tableRow(cid);
        ASSERT_TRUE(row);
        EXPECT_EQ(JsonRead::str(Json(*row), "typeLabel"), lookUpText("order_outcome_unknown_check_exchange_label"));
        // Past the write's recvWindow: a look-up that misses it proves it was not placed.
        clock.advance(10'000);
        fake.rest.clearRequests();
        // Only the account key and the table row are passed, and the row has no confirmed order to
        // refer to. For the order that was never placed the answer must say so in words, while the
        // live one is really cancelled.
        const OrderResult cancelled = run(orders->cancelFuturesOrderByAccountKey(account.accountKey, *row));
        EXPECT_EQ(cancelled.success, c.success) << cancelled.message.value_or("").toStdString();
        if (c.message) {
            EXPECT_EQ(cancelled.message.value_or(QString()),
                      lookUpTextWithParams(QString::fromLatin1(c.message),
                                           {{QStringLiteral("clientOrderId"), cid}, {QStringLiteral("platform"), "Binance"}}));
        }
        const auto* held = fake.orderByClientId(cid);
        // No live order may remain in either case, whether because none was placed or because the
        // cancel reached it.
        EXPECT_EQ(held && held->live(), c.liveAfter);
        EXPECT_FALSE(tableRow(cid)) << "the unknown row is gone once the outcome is known";
        EXPECT_FALSE(orders->pendingOutcomeClientIds().contains(cid));
        // Shows that neither the look-ups nor the cancel sent the order again: none reached the
        // exchange in the first case, and one in the second.
        EXPECT_EQ(fake.submissionsOf(cid), c.fault == Fault::closeBeforeAck ? 0 : 1);
    }
}
