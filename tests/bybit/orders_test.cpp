/*
 * Checks that orders, cancels and amendments reach Bybit in the right form and at most once,
 * whatever happens to the connection. Requests go from the order service, or straight from an
 * adapter, over the trade socket to a fake exchange with a ledger; REST takes over only in certain
 * cases, so the tests count both paths. Faults and refusals are queued before the call they should
 * hit. Tests with missing replies install a manual clock first and advance it in small steps while
 * the event loop runs. The ledger, the recorded frames and the returned result are then compared
 * with each other.
 */
#include "bybit_fixture.h"

#include "common/services/bybit/bybit_futures_orders.h"
#include "common/services/database_service.h"
#include "common/services/order_service.h"
#include "support/fake_backend.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

using namespace morvi;
using namespace morvi::test;
using namespace morvi::bybit;

namespace {

// Adds an order service, a futures adapter and an account to the fixture. Tests use the service
// when the look-up after an unanswered write matters, and the adapter when only its own answer
// does.
class BybitOrders : public BybitFixture
{
protected:
    // The base set-up has to come first, since the rest builds on it. The registry takes over the
    // order service, so the test keeps a plain pointer to it.
    void SetUp() override
    {
        BybitFixture::SetUp();
        orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        // Shared with the order service, so a direct call to the adapter sees the same remembered
        // state, such as leverage already set, as an order sent through the service.
        adapter = std::make_shared<BybitFuturesAdapter>();
        orders->registerAdapter(adapter, OrderMarketType::futures);
        account.platform = "ByBit";
        account.apiKey = key();
        account.apiSecret = secret();
        // The key under which the order service files this account's positions and open orders;
        // the event tests read them back with it.
        account.accountKey = "id:7";
    }
    // The defaults give an order on the grid that every test can vary. The client id is always
    // passed in, because the tests trace an order through the ledger by it.
    OrderRequest limitBuy(const QString& clientId, double qty = 0.01, double price = 40000)
    {
        OrderRequest r;
        r.platform = "ByBit";
        r.symbol = "BTCUSDT";
        r.marketType = OrderMarketType::futures;
        r.side = OrderSide::buy;
        r.type = OrderTypeKind::limit;
        r.quantity = qty;
        r.price = price;
        r.clientOrderId = clientId;
        // With the grid in the request itself, the quantity and price rules can be tested without
        // a catalogue: 0.0129 becomes 0.012 on a step of 0.001 and 40000.17 becomes 40000.1 on a
        // tick of 0.1. Tests of the other grid sources clear these extras.
        r.extra["qtyStep"] = 0.001;
        r.extra["minQty"] = 0.001;
        r.extra["tickSize"] = 0.1;
        return r;
    }
    // Runs a submission that waits on the manual clock, advancing it until the result is in.
    OrderResult submitAdvancing(OrderRequest request, qint64 stepMs = 250, int steps = 400)
    {
        // The result slot is shared with the coroutine, because the loop below may give up while
        // the submission is still waiting; a local variable would then be written after its end.
        auto result = std::make_shared<std::optional<OrderResult>>();
        [](OrderService* s, OrderAccount a, OrderRequest r, std::shared_ptr<std::optional<OrderResult>> out) -> QCoro::Task<void> {
            *out = co_await s->submitOrder(a, r);
        }(orders, account, request, result);
        // The short spin lets real socket traffic finish before the clock moves, otherwise a reply
        // on its way would look like a timeout. 400 steps of 250 ms cover 100 s of manual time,
        // enough for the reply wait and the look-up window.
        for (int i = 0; i < steps && !*result; ++i) {
            spinUntil([&] { return result->has_value(); }, 20);
            if (!*result)
                manualClock().advance(stepMs);
        }
        EXPECT_TRUE(result->has_value());
        // An expectation does not stop the helper, so a default result is returned when none came
        // and the caller's own checks fail in turn.
        return result->value_or(OrderResult{});
    }
    // The adapter alone (no order service look-up afterwards), advancing the manual clock.
    OrderResult adapterSubmitAdvancing(OrderRequest request)
    {
        auto result = std::make_shared<std::optional<OrderResult>>();
        [](std::shared_ptr<BybitFuturesAdapter> a, OrderAccount acc, OrderRequest r,
           std::shared_ptr<std::optional<OrderResult>> out) -> QCoro::Task<void> {
            *out = co_await a->submitOrder(acc, r);
        }(adapter, account, request, result);
        // Same stepping as above: spin first, then move the clock, and stop as soon as the slot is
        // filled so that no time passes after the answer.
        for (int i = 0; i < 400 && !*result; ++i) {
            spinUntil([&] { return result->has_value(); }, 20);
            if (!*result)
                manualClock().advance(250);
        }
        EXPECT_TRUE(result->has_value());
        return result->value_or(OrderResult{});
    }
    // Counts orders created over REST. Together with the submission count it shows that an order
    // which went on the socket was not repeated on the other path.
    int restCreates() const { return int(fake.requestsTo("/v5/order/create").size()); }

    // Borrowed: the registry owns the service.
    OrderService* orders = nullptr;
    std::shared_ptr<BybitFuturesAdapter> adapter;
    OrderAccount account;
};

} // namespace

TEST(BybitOrderRules, GridAndDecimals)
{
    struct Grid
    {
        double value, step, floor, ceil;
    };
    // The ratio of a value to its step is often not exact in binary: 0.3 / 0.1 comes out slightly
    // below 3, and a bare floor would lose a step and give 0.2. A value already on the grid has to
    // stay where it is in both directions, while 0.35 goes to 0.3 or 0.4.
    const Grid grids[] = {
        {0.3, 0.1, 0.3, 0.3},       {0.35, 0.1, 0.3, 0.4},   {1.0049, 0.001, 1.004, 1.005},
        {0.0000003, 0.0000001, 0.0000003, 0.0000003},      {12, 5, 10, 15},
        // A billion steps in: the cut goes down and the ceiling up.
        {100.123456789, 1e-8, 100.12345678, 100.12345679},
    };
    for (const Grid& g : grids) {
        EXPECT_DOUBLE_EQ(floorToStep(g.value, g.step), g.floor) << g.value << " / " << g.step;
        EXPECT_DOUBLE_EQ(ceilToStep(g.value, g.step), g.ceil) << g.value << " / " << g.step;
    }
    // Quantities and prices are sent as text, so there must be no exponent, no trailing zeros and
    // no bare decimal point.
    EXPECT_EQ(plainDecimal(1e-7), "0.0000001");
    EXPECT_EQ(plainDecimal(43250.1), "43250.1");
    EXPECT_EQ(plainDecimal(100), "100");

    BybitSymbolMeta meta;
    meta.qtyStep = 0.001;
    meta.minQty = 0.002;
    meta.tickSize = 0.5;
    // Floor for openings, ceiling for reduce-only; below the minimum an opening becomes 0, a reduce-only the minimum.
    EXPECT_DOUBLE_EQ(quantise(meta, "linear", 0.0129, false, 0, false, 101.7, std::nullopt).quantity, 0.012);
    EXPECT_DOUBLE_EQ(quantise(meta, "linear", 0.0121, false, 0, true, std::nullopt, std::nullopt).quantity, 0.013);
    // 0.0015 floors to 0.001, which is under the minimum of 0.002, so the opening becomes 0. The
    // same size with reduce-only is raised to 0.002 in the next line, so that a small rest of a
    // position can still be closed.
    EXPECT_EQ(quantise(meta, "linear", 0.0015, false, 0, false, std::nullopt, std::nullopt).quantity, 0);
    EXPECT_DOUBLE_EQ(quantise(meta, "linear", 0.0015, false, 0, true, std::nullopt, std::nullopt).quantity, 0.002);
    // Prices go down to the tick: 101.7 on a tick of 0.5 is 101.5.
    EXPECT_DOUBLE_EQ(*quantise(meta, "linear", 1, false, 0, false, 101.7, 99.9).price, 101.5);
    // Without a grid: cut to 4 decimals, a value that has no more keeps it.
    const Quantised bare = quantise({}, "linear", 0.0029, false, 0, false, 100.0011, std::nullopt);
    // A number with four decimals may be stored slightly below its written value, and a plain cut
    // would then drop its last digit. 0.0029 must survive, while 1.23456 does lose its fifth
    // decimal and becomes 1.2345.
    EXPECT_DOUBLE_EQ(bare.quantity, 0.0029);
    EXPECT_DOUBLE_EQ(*bare.price, 100.0011);
    EXPECT_DOUBLE_EQ(quantise({}, "linear", 1.23456, false, 0, false, std::nullopt, std::nullopt).quantity, 1.2345);
    EXPECT_DOUBLE_EQ(*quantiseSpot({}, 1, 100.0028, std::nullopt).price, 100.0028);
    // Inverse contracts: a base quantity becomes contracts at the reference price.
    BybitSymbolMeta inverse;
    inverse.qtyStep = 1;
    inverse.contractValue = 1;
    // 0.01 of the base coin at 40000 is worth 400, and with a contract value of 1 that makes 400
    // contracts, already on the step of 1.
    EXPECT_EQ(quantise(inverse, "inverse", 0.01, false, 40000, false, std::nullopt, std::nullopt).quantity, 400);

    const JsonObject extra = parse(QByteArray(R"({"symbolMeta":{"extra":{"lotSizeFilter":{"qtyStep":"0.001","minOrderQty":"0.001"},"priceFilter":{"tickSize":"0.10"}}}})"))
                                 ->get_object();
    // The filters are nested under symbolMeta and extra and hold their numbers as text; the reader
    // has to find them there and convert them.
    const BybitSymbolMeta fromRow = symbolMetaFromExtra(extra);
    EXPECT_EQ(fromRow.qtyStep, 0.001);
    EXPECT_EQ(fromRow.minQty, 0.001);
    EXPECT_EQ(fromRow.tickSize, 0.1);
    // When no tick is given, the number of price places makes one: 3 places give 0.001.
    EXPECT_EQ(symbolMetaFromExtra(parse(QByteArray(R"({"symbolMeta":{"price_place":"3"}})"))->get_object()).tickSize, 0.001);

    // The direction is taken from the words of the refusal, whatever their letter case: 1 for
    // rising and 2 for falling. A text that names neither gives nothing, so the caller has no
    // ground for a retry.
    EXPECT_EQ(expectedTriggerDirection("expect Rising, trigger_price:100 <= current:101"), 1);
    EXPECT_EQ(expectedTriggerDirection("Expect falling"), 2);
    EXPECT_EQ(expectedTriggerDirection("insufficient balance"), std::nullopt);

    // A reply is matched by its "reqId", else its "id".
    const BybitFuturesAdapter adapter;
    struct Reply
    {
        const char* json;
        std::optional<QString> id;
    };
    // With both ids present reqId wins. An object without either, or a reply that is an array,
    // belongs to no request and gives nothing.
    const Reply replies[] = {{R"({"reqId":"a","op":"order.create"})", QStringLiteral("a")},
                             {R"({"id":"b","op":"order.create"})", QStringLiteral("b")},
                             {R"({"reqId":"a","id":"b"})", QStringLiteral("a")},
                             {R"({"op":"order.create"})", std::nullopt},
                             {R"(["a"])", std::nullopt}};
    for (const Reply& r : replies)
        EXPECT_EQ(adapter.extractResponseId(*parse(QByteArray(r.json))), r.id) << r.json;
}

// Follows one order through its life: placed on the socket, found in the open-order list,
// cancelled with the row from that list, and cancelled once more.
TEST_F(BybitOrders, LimitOrderIsPlacedFoundOpenAndCancelled)
{
    const OrderResult placed = await(orders->submitOrder(account, limitBuy("cid-1", 0.0129, 40000.17)));
    ASSERT_TRUE(placed.success) << placed.message.value_or("").toStdString();
    const auto* o = fake.orderByLinkId("cid-1");
    ASSERT_TRUE(o);
    // The result names the request; the exchange's id stays in the reply.
    EXPECT_TRUE(placed.requestId.value_or("").startsWith("ByBit-"));
    EXPECT_EQ(JsonRead::str(JsonRead::field(*placed.raw, "data"), "orderId"), o->orderId);
    // The reply also records the size that was sent: 0.0129 was asked for and 0.012 went out,
    // counted in the base coin.
    EXPECT_DOUBLE_EQ(JsonRead::num(*placed.raw, "normalizedQuantity"), 0.012);
    EXPECT_EQ(JsonRead::str(*placed.raw, "normalizedQuantityUnit"), "base");
    EXPECT_DOUBLE_EQ(o->qty, 0.012);
    EXPECT_DOUBLE_EQ(o->price, 40000.1);
    // One submission in the ledger and no REST create together mean that the order took the socket
    // and nothing else.
    EXPECT_EQ(fake.submissionsOf("cid-1"), 1);
    EXPECT_EQ(restCreates(), 0);
    // The socket logged in with a signature the fake checked, under the account's own key.
    ASSERT_FALSE(fake.privateConnections().isEmpty());
    EXPECT_EQ(fake.privateConnections()[0]->path, "/v5/trade");
    // The key of the trade socket contains the API key, so each API key has its own connection and
    // login.
    EXPECT_TRUE(WebSocketService::to().isConnected("order_ws_ByBit_" + key()));
    const QByteArray sent = fake.framesReceivedOn("/v5/trade").last();
    EXPECT_TRUE(sent.contains(R"("qty":"0.012")")) << sent.constData();
    EXPECT_TRUE(sent.contains(R"("orderLinkId":"cid-1")"));

    const QList<Json> open = await(service().fetchFuturesOpenOrders(key(), "", secret()));
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(JsonRead::str(open[0], "clientOrderId"), "cid-1");
    // The listed row is handed over as it is. The list must therefore keep the field names by
    // which the cancel finds symbol, category and ids.
    const JsonObject cancelled = await(adapter->cancelOrderByContext(account, open[0].get_object(), &service()));
    EXPECT_TRUE(cancelled.at("success").as_bool()) << writeJson(Json(cancelled));
    EXPECT_EQ(fake.orderByLinkId("cid-1")->status, "Cancelled");
    EXPECT_TRUE(fake.liveOrders(key()).isEmpty());

    // Cancelling it again: the exchange's refusal, with its own text.
    const JsonObject again = await(adapter->cancelOrderByContext(account, open[0].get_object(), &service()));
    EXPECT_FALSE(again.at("success").as_bool());
    EXPECT_EQ(JsonRead::str(Json(again), "message"), "order not exists or too late to cancel");
}

// Each request here fails a check before sending. The test ends by looking at both paths, since a
// correct message alone would not prove that nothing went out.
TEST_F(BybitOrders, RefusedBeforeAnythingIsSent)
{
    OrderRequest spot = limitBuy("r-1");
    spot.marketType = OrderMarketType::spot;
    OrderResult r = await(adapter->submitOrder(account, spot));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message.value_or(""), "Bybit adapter only supports futures requests");
    // 0.0004 is less than one step of 0.001, so it floors to 0 and is refused with the precision
    // text.
    r = await(adapter->submitOrder(account, limitBuy("r-2", 0.0004)));
    EXPECT_EQ(r.message.value_or(""), lookUpText("quantity_precision_invalid_adjust_quantity"));
    OrderRequest noPrice = limitBuy("r-3");
    noPrice.price.reset();
    r = await(adapter->submitOrder(account, noPrice));
    // A missing price is found while the order body is being built, and the text comes back with
    // the "Exception: " prefix, unlike the plain refusals above. The missing trigger price below
    // takes the same way.
    EXPECT_EQ(r.message.value_or(""), "Exception: " + lookUpText("bybit_limit_missing_price"));
    OrderRequest noTrigger = limitBuy("r-4");
    noTrigger.type = OrderTypeKind::marketStopLoss;
    r = await(adapter->submitOrder(account, noTrigger));
    EXPECT_EQ(r.message.value_or(""), "Exception: " + lookUpText("bybit_tpsl_missing_trigger_price"));
    // No frame at all on the trade socket, not even a login: the checks come before a connection
    // is opened.
    EXPECT_TRUE(fake.framesReceivedOn("/v5/trade").isEmpty());
    EXPECT_EQ(restCreates(), 0);
}

// A missing reply does not tell whether the order exists, and sending it again could place it
// twice. So the order is looked up by its client id, and the submission count has to stay at 1 in
// every case.
TEST_F(BybitOrders, AWriteWithAnUnknownOutcomeIsLookedUpNeverResent)
{
    // Installed before the first order, so that the reply timeout and the look-up pauses run on
    // manual time.
    manualClock();
    // Acted on, then the connection dropped before the reply: found by its orderLinkId.
    fake.queueTradeFault(FakeBybit::TradeFault::closeAfterAck);
    OrderResult r = submitAdvancing(limitBuy("u-1"));
    // The look-up finds the order in the ledger, and that counts as success although no reply was
    // ever read.
    EXPECT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(fake.submissionsOf("u-1"), 1);
    // The reply never comes (slower than 8 s): looked up, found.
    fake.queueTradeFault(FakeBybit::TradeFault::holdReply);
    r = submitAdvancing(limitBuy("u-2"));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(fake.submissionsOf("u-2"), 1);
    // Dropped before the exchange acted: not found for the whole window, shown as unknown, sent once.
    fake.queueTradeFault(FakeBybit::TradeFault::closeBeforeAck);
    r = submitAdvancing(limitBuy("u-3"));
    EXPECT_FALSE(r.success);
    // Unknown is a result of its own, not a refusal: a caller who took it for "not placed" might
    // order again.
    EXPECT_EQ(r.delivery, OrderDelivery::unknown);
    EXPECT_EQ(r.requestId.value_or(""), OrderReason::outcomeUnknown);
    EXPECT_EQ(fake.submissionsOf("u-3"), 1);
    EXPECT_FALSE(fake.orderByLinkId("u-3"));
    // Asking again with the same id sends nothing either.
    r = submitAdvancing(limitBuy("u-3"));
    // The id is still unresolved, so a repeat does not count as a new order; the submission count
    // in the next line stays at 1.
    EXPECT_FALSE(r.success);
    EXPECT_EQ(fake.submissionsOf("u-3"), 1);
    EXPECT_EQ(restCreates(), 0);
    // The adapter's own answer to a reply that never came: unknown, in the current language.
    fake.queueTradeFault(FakeBybit::TradeFault::holdReply);
    r = adapterSubmitAdvancing(limitBuy("u-4"));
    EXPECT_FALSE(r.success);
    // The fake did take the order, but nobody looks it up when the adapter is called alone, so the
    // adapter may only say that it does not know.
    EXPECT_EQ(r.delivery, OrderDelivery::unknown);
    EXPECT_EQ(r.message.value_or(""), lookUpText("order_response_timeout_8s"));
    EXPECT_EQ(fake.submissionsOf("u-4"), 1);
    EXPECT_EQ(restCreates(), 0);
}

// Falling back to REST is allowed only when no order frame can have been written. A refused login
// meets that condition; a refused order does not, because the exchange has then given its verdict.
TEST_F(BybitOrders, RestOnlyWhenTheSocketProvablySentNothing)
{
    // A refused login (on connecting, and again when the order asks) writes no order to the socket:
    // REST carries it, once.
    fake.queueAuthFault(FakeBybit::AuthFault::refuse);
    // Two refusals are queued because the login is tried twice, on connecting and again for the
    // order. With only one, the second try would succeed and the order would stay on the socket.
    fake.queueAuthFault(FakeBybit::AuthFault::refuse);
    OrderResult r = await(orders->submitOrder(account, limitBuy("rest-1")));
    EXPECT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(restCreates(), 1);
    EXPECT_EQ(fake.submissionsOf("rest-1"), 1);
    // The exchange's own refusal is final: no REST.
    fake.addOrder([&] {
        FakeBybit::LedgerOrder o;
        o.apiKey = key();
        o.orderLinkId = "dup";
        return o;
    }());
    // The ledger already holds an order with this orderLinkId, so the fake refuses the new one as
    // a duplicate.
    r = await(orders->submitOrder(account, limitBuy("dup")));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message.value_or(""), "OrderLinkedID is duplicate");
    // Still the single REST create of the first order: the duplicate was not tried on the other
    // path.
    EXPECT_EQ(restCreates(), 1);
}

// Two orders at once on a new trade socket share one login, sent with its own request id.
TEST_F(BybitOrders, OrdersAtOnceShareOneTradeSocketLogin)
{
    auto first = std::make_shared<std::optional<OrderResult>>();
    auto second = std::make_shared<std::optional<OrderResult>>();
    // The lambda captures nothing and gets all it needs as parameters, which the coroutine copies
    // into its own frame and keeps while it is paused.
    auto run = [](std::shared_ptr<BybitFuturesAdapter> a, OrderAccount acc, OrderRequest r,
                  std::shared_ptr<std::optional<OrderResult>> out) -> QCoro::Task<void> { *out = co_await a->submitOrder(acc, r); };
    // Both submissions start before the event loop turns again, so both find a socket that is not
    // logged in yet. The second has to wait for the login of the first instead of sending its own.
    run(adapter, account, limitBuy("once-1"), first);
    run(adapter, account, limitBuy("once-2"), second);
    ASSERT_TRUE(spinUntil([&] { return first->has_value() && second->has_value(); }));
    EXPECT_TRUE((*first)->success);
    EXPECT_TRUE((*second)->success);
    QList<QByteArray> logins;
    // Login frames are counted on the trade path only, since other private sockets log in on their
    // own.
    for (const QByteArray& f : fake.framesReceivedOn("/v5/trade"))
        if (f.contains(R"("op":"auth")"))
            logins << f;
    ASSERT_EQ(logins.size(), 1);
    EXPECT_TRUE(logins[0].startsWith(R"({"reqId":"auth_)")) << logins[0].constData();
}

// A refusal that names the expected trigger direction is a definite answer: no order exists, so
// one more attempt under the same orderLinkId cannot place two.
TEST_F(BybitOrders, StopDirectionRefusalIsRetriedOnceWithTheNamedDirection)
{
    OrderRequest stop = limitBuy("stop-1");
    stop.type = OrderTypeKind::marketStopLoss;
    stop.price.reset();
    // The trigger lies below the reference price, which points to a falling trigger. The scripted
    // refusal asks for rising, so a final direction of 1 can only come from the refusal's text.
    stop.triggerPrice = 39000;
    stop.referencePrice = 40000;
    fake.queueTradeFault(FakeBybit::TradeFault::expectRising);
    OrderResult r = await(orders->submitOrder(account, stop));
    EXPECT_TRUE(r.success) << r.message.value_or("").toStdString();
    // Two submissions are right here: the refused one and its single retry.
    EXPECT_EQ(fake.submissionsOf("stop-1"), 2);
    ASSERT_TRUE(fake.orderByLinkId("stop-1"));
    EXPECT_EQ(fake.orderByLinkId("stop-1")->triggerDirection, 1);
    // A second refusal is not retried again.
    OrderRequest other = stop.copyWith({.clientOrderId = QStringLiteral("stop-2")});
    // Two refusals are queued, one for the first attempt and one for the retry. The second also
    // names a direction, which must not start a third attempt.
    fake.queueTradeFault(FakeBybit::TradeFault::expectRising);
    fake.queueTradeFault(FakeBybit::TradeFault::expectFalling);
    r = await(orders->submitOrder(account, other));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(fake.submissionsOf("stop-2"), 2);
}

// A cancel differs from an order: repeating it under the same ids does no harm, so an unanswered
// one may go again over REST.
TEST_F(BybitOrders, CancelOutcomes)
{
    manualClock();
    const OrderResult placed = await(orders->submitOrder(account, limitBuy("c-1")));
    ASSERT_TRUE(placed.success);
    // The row has no order id, so the client id is what identifies the order on both paths.
    JsonObject row;
    row["symbol"] = "BTCUSDT";
    row["clientOrderId"] = "c-1";
    row["productType"] = "LINEAR";
    // The cancel's reply never comes: the cancel goes again over REST with the same ids, and its answer is
    // the result (here the socket's cancel had already ended the order).
    fake.queueTradeFault(FakeBybit::TradeFault::holdReply);
    const auto restBefore = fake.requestsTo("/v5/order/cancel").size();
    auto result = std::make_shared<std::optional<JsonObject>>();
    [](BybitFuturesAdapter* a, OrderAccount acc, JsonObject r, BybitService* s, std::shared_ptr<std::optional<JsonObject>> out) -> QCoro::Task<void> {
        *out = co_await a->cancelOrderByContext(acc, r, s);
    }(adapter.get(), account, row, &service(), result);
    // 200 steps of 100 ms give 20 s of manual time, enough for the socket's reply wait and the
    // REST request after it.
    for (int i = 0; i < 200 && !*result; ++i) {
        spinUntil([&] { return result->has_value(); }, 20);
        if (!*result)
            manualClock().advance(100);
    }
    ASSERT_TRUE(result->has_value());
    // Both cancels reached the exchange: the one whose reply was held back and the one over REST.
    EXPECT_EQ(fake.cancelRequests(), 2);
    const auto rest = fake.requestsTo("/v5/order/cancel");
    ASSERT_EQ(rest.size(), restBefore + 1);
    EXPECT_TRUE(rest.last().body.contains("\"orderLinkId\":\"c-1\"")) << rest.last().body.toStdString();
    EXPECT_EQ(fake.orderByLinkId("c-1")->status, "Cancelled");
    // The REST answer says that the order is no longer there, and that answer is passed on. The
    // result therefore reads as failed although the ledger shows the order cancelled by the first
    // attempt.
    EXPECT_FALSE((*result)->at("success").as_bool());

    // A filled order is not cancelled: the refusal's own text, no REST after it.
    const OrderResult filledOrder = await(orders->submitOrder(account, limitBuy("c-2")));
    ASSERT_TRUE(filledOrder.success);
    // The ledger is changed directly and no event is sent, so the app still believes the order is
    // open when it asks for the cancel.
    for (auto& o : fake.orders)
        if (o.orderLinkId == "c-2")
            o.status = "Filled";
    row["clientOrderId"] = "c-2";
    const auto restBeforeFilled = fake.requestsTo("/v5/order/cancel").size();
    JsonObject filled = await(adapter->cancelOrderByContext(account, row, &service()));
    EXPECT_FALSE(filled.at("success").as_bool());
    EXPECT_EQ(JsonRead::str(Json(filled), "message"), "order not exists or too late to cancel");
    // A refusal is an answer, so there is no reason for a second attempt over REST.
    EXPECT_EQ(fake.requestsTo("/v5/order/cancel").size(), restBeforeFilled);
}

// Seeded runs of orders and cancels under random trade-socket faults: whatever the faults, no
// orderLinkId reaches the exchange twice, every live order is listed once, and nothing the app
// believes placed is missing from the exchange.
TEST_F(BybitOrders, SeededFaultRunsKeepTheMoneyRule)
{
    manualClock();
    // The order of this array matters: the cancels further down pick from index 1 on and so leave
    // out closeBeforeAck.
    const FakeBybit::TradeFault faults[] = {FakeBybit::TradeFault::closeBeforeAck, FakeBybit::TradeFault::closeAfterAck,
                                            FakeBybit::TradeFault::holdReply};
    // With fixed seeds each run draws the same sequence, so a failure can be repeated; the seed is
    // part of every client id and of the list comparison's message.
    for (quint32 seed : {7u, 42u, 20261227u}) {
        QRandomGenerator rng(seed);
        QStringList placed;
        for (int i = 0; i < 12; ++i) {
            const QString cid = QStringLiteral("s%1-%2").arg(seed).arg(i);
            // About one order in three meets a trade fault and, drawn separately, about one in
            // five a refused login, so the two can also fall together.
            if (rng.bounded(3) == 0)
                fake.queueTradeFault(faults[rng.bounded(3)]);
            if (rng.bounded(5) == 0)
                fake.queueAuthFault(FakeBybit::AuthFault::refuse);
            // Sizes run from 0.001 to 0.005, all on the step. The clock moves 1000 ms at a time to
            // get through the look-up window in fewer turns.
            const OrderResult r = submitAdvancing(limitBuy(cid, 0.001 * (1 + rng.bounded(5)), 30000 + i), 1000);
            if (r.success)
                placed << cid;
            // Success means the exchange holds it; an unknown outcome may or may not.
            if (r.success) {
                EXPECT_TRUE(fake.orderByLinkId(cid)) << cid.toStdString();
            }
            // A failure that is not unknown is a firm statement that no order exists, so the
            // ledger must not hold one.
            if (!r.success && r.delivery != OrderDelivery::unknown) {
                EXPECT_FALSE(fake.orderByLinkId(cid)) << cid.toStdString();
            }
        }
        // Checked twice on purpose: first for every order in the ledger, then for every id that
        // was used, which also covers orders the exchange never took in.
        for (const FakeBybit::LedgerOrder& o : fake.orders)
            EXPECT_LE(fake.submissionsOf(o.orderLinkId), 1) << o.orderLinkId.toStdString();
        for (int i = 0; i < 12; ++i)
            EXPECT_LE(fake.submissionsOf(QStringLiteral("s%1-%2").arg(seed).arg(i)), 1);
        // The open-order list shows every live order of the exchange exactly once.
        const QList<Json> open = await(service().fetchFuturesOpenOrders(key(), "", secret()));
        QStringList listed;
        for (const Json& row : open)
            listed << JsonRead::str(row, "clientOrderId");
        QStringList live;
        for (const auto& o : fake.liveOrders(key()))
            live << o.orderLinkId;
        // Sorted lists are compared, not sets, so an order listed twice fails the check just as a
        // missing one does.
        listed.sort();
        live.sort();
        EXPECT_EQ(listed, live) << "seed " << seed;
        // Cancel everything under faults too: each order ends cancelled, or is reported unknown.
        for (const Json& row : open) {
            // Faults that act before or after the reply would differ for orders; here only those
            // are drawn in which the exchange carries out the request.
            if (rng.bounded(3) == 0)
                fake.queueTradeFault(faults[1 + rng.bounded(2)]);
            auto result = std::make_shared<std::optional<JsonObject>>();
            [](BybitFuturesAdapter* a, OrderAccount acc, JsonObject r, BybitService* s,
               std::shared_ptr<std::optional<JsonObject>> out) -> QCoro::Task<void> {
                *out = co_await a->cancelOrderByContext(acc, r, s);
            }(adapter.get(), account, row.get_object(), &service(), result);
            for (int i = 0; i < 400 && !*result; ++i) {
                spinUntil([&] { return result->has_value(); }, 20);
                if (!*result)
                    manualClock().advance(100);
            }
            ASSERT_TRUE(result->has_value());
            const bool ok = (*result)->at("success").as_bool();
            const auto* o = fake.orderByLinkId(JsonRead::str(row, "clientOrderId"));
            // Every row came from the exchange's list, so the ledger must know its client id;
            // without this check the next step would read through a null pointer.
            ASSERT_TRUE(o);
            // Reported cancelled only when the exchange holds it cancelled.
            if (ok) {
                EXPECT_EQ(o->status, "Cancelled");
            }
        }
    }
}

// An order must not go out under a leverage other than the one asked for, so the setting comes
// first and its refusal stops the order.
TEST_F(BybitOrders, LeverageIsSetBeforeTheOrderAndNotModifiedCountsAsDone)
{
    OrderRequest r = limitBuy("lev-1");
    r.extra["lever"] = 10;
    ASSERT_TRUE(await(orders->submitOrder(account, r)).success);
    // One request sets both sides: the same leverage is sent as text for buying and for selling.
    ASSERT_EQ(fake.requestsTo("/v5/position/set-leverage").size(), 1);
    EXPECT_EQ(fake.requestsTo("/v5/position/set-leverage")[0].body,
              R"({"category":"linear","symbol":"BTCUSDT","buyLeverage":"10","sellLeverage":"10"})");
    // Known: not asked again. A fresh adapter meets "leverage not modified" and goes on.
    ASSERT_TRUE(await(orders->submitOrder(account, r.copyWith({.clientOrderId = QStringLiteral("lev-2")}))).success);
    EXPECT_EQ(fake.requestsTo("/v5/position/set-leverage").size(), 1);
    // What is already set is remembered by each adapter, so a new one asks again. The fake answers
    // that nothing was modified, which has to count as done, and the total becomes 2.
    BybitFuturesAdapter fresh;
    EXPECT_TRUE(await(fresh.submitOrder(account, r.copyWith({.clientOrderId = QStringLiteral("lev-3")}))).success);
    EXPECT_EQ(fake.requestsTo("/v5/position/set-leverage").size(), 2);
    // No usable leverage, or a reduce-only order: no call, the order goes on.
    int n = 0;
    // Zero, a word and null are no usable leverage. Each is passed over without a request, and the
    // order still succeeds.
    for (const Json& none : {Json(0), Json("abc"), Json(nullptr)}) {
        OrderRequest b = r.copyWith({.clientOrderId = QStringLiteral("lev-none%1").arg(++n)});
        b.extra["lever"] = none;
        EXPECT_TRUE(await(adapter->submitOrder(account, b)).success);
    }
    OrderRequest close = r.copyWith({.clientOrderId = QStringLiteral("lev-close")});
    // A reduce-only order closes a position that already has its leverage, so the 50 given here
    // must not reach the exchange.
    close.reduceOnly = true;
    close.side = OrderSide::sell;
    close.extra["lever"] = 50;
    EXPECT_TRUE(await(adapter->submitOrder(account, close)).success);
    EXPECT_EQ(fake.requestsTo("/v5/position/set-leverage").size(), 2);
    // A text leverage is read as an integer.
    OrderRequest text = r.copyWith({.clientOrderId = QStringLiteral("lev-text")});
    text.extra["lever"] = "20";
    EXPECT_TRUE(await(adapter->submitOrder(account, text)).success);
    // The adapter remembers 10 for this symbol, so a new value of 20 causes one more request, the
    // third.
    ASSERT_EQ(fake.requestsTo("/v5/position/set-leverage").size(), 3);
    EXPECT_TRUE(fake.requestsTo("/v5/position/set-leverage").last().body.contains(R"("buyLeverage":"20")"));
    // One the exchange refuses sends no order.
    fake.failWithCode("/v5/position/set-leverage", 110013, "cannot set leverage which is higher than the risk limit");
    OrderRequest refused = r.copyWith({.clientOrderId = QStringLiteral("lev-4")});
    refused.extra["lever"] = 30;
    const OrderResult res = await(adapter->submitOrder(account, refused));
    EXPECT_FALSE(res.success);
    EXPECT_EQ(res.message.value_or(""), "cannot set leverage which is higher than the risk limit");
    // The exchange's reply is kept in raw, so the caller can read the code as well as the text.
    ASSERT_TRUE(res.raw.has_value());
    EXPECT_EQ(JsonRead::asInt(JsonRead::field(*res.raw, "retCode")), 110013);
    // Zero submissions: the refusal came before the order was built into a frame.
    EXPECT_EQ(fake.submissionsOf("lev-4"), 0);
}

// Spot and futures use separate adapters but share one trade socket per API key. A spot market buy
// that was typed as a quote amount must also be sent as that amount.
TEST_F(BybitOrders, SpotOrdersGoOnTheSpotTradeSocket)
{
    auto spotAdapter = std::make_shared<BybitSpotAdapter>();
    orders->registerAdapter(spotAdapter, OrderMarketType::spot);
    OrderRequest buy;
    buy.platform = "ByBit";
    buy.symbol = "ETHUSDT";
    buy.marketType = OrderMarketType::spot;
    buy.side = OrderSide::buy;
    buy.type = OrderTypeKind::market;
    // As the order service hands it over: converted to base, the quote amount in the extras.
    buy.quantity = 0.010925;
    // The converted size is already cut: 0.010925 * 2300 is 25.1275, less than the 25.129 that was
    // typed in. The quote amount from the extras is sent instead, so the difference is not lost.
    buy.referencePrice = 2300;
    buy.clientOrderId = "spot-1";
    buy.extra["normalizedFromQuote"] = true;
    buy.extra["normalizedOriginalQuantity"] = 25.129;
    JsonObject row;
    row["platform"] = "ByBit";
    row["type"] = "SPOT";
    row["symbol"] = "ETHUSDT";
    // The catalogue keeps the exchange's filters as JSON text inside a string, so the adapter has
    // to parse it a second time.
    row["extra"] = R"({"lotSizeFilter":{"basePrecision":"0.0001","minOrderQty":"0.0001","minOrderAmt":"5"},"priceFilter":{"tickSize":"0.01"}})";
    config().spotSymbolCatalog().assignAll({Json(row)});
    const OrderResult r = await(spotAdapter->submitOrder(account, buy));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_TRUE(r.requestId.value_or("").startsWith("bybits"));
    const QByteArray sent = fake.framesReceivedOn("/v5/trade").last();
    EXPECT_TRUE(sent.contains(R"("category":"spot")")) << sent.constData();
    EXPECT_TRUE(sent.contains(R"("marketUnit":"quoteCoin")"));
    EXPECT_TRUE(sent.contains(R"("qty":"25.129")")) << sent.constData();
    // A spot market order has neither a time in force nor a position index; the next check covers
    // the second field.
    EXPECT_FALSE(sent.contains("timeInForce"));
    EXPECT_FALSE(sent.contains("positionIdx"));
    const OrderLookupResult found = await(spotAdapter->lookupOrderByClientId(account, OrderMarketType::spot, "ETHUSDT", "spot-1"));
    EXPECT_EQ(found.state, OrderLookupResult::State::found);
    // One trade socket per API key: the futures adapter's order goes on the socket the spot order opened.
    const QString shared = "order_ws_ByBit_" + key();
    EXPECT_TRUE(WebSocketService::to().isConnected(shared));
    EXPECT_EQ(await(adapter->warmupConnection(account, OrderMarketType::futures)).value_or(""), shared);
    EXPECT_EQ(await(spotAdapter->warmupConnection(account, OrderMarketType::spot)).value_or(""), shared);
    // Only connections on the trade path are counted, because the fake also lists other private
    // sockets.
    auto tradeSockets = [this] {
        return std::count_if(fake.privateConnections().begin(), fake.privateConnections().end(),
                             [](const auto& c) { return c->path == "/v5/trade"; });
    };
    const auto socketsBefore = tradeSockets();
    ASSERT_TRUE(await(adapter->submitOrder(account, limitBuy("fut-1"))).success);
    // The futures order went out without a new trade connection, and its single submission shows
    // that it arrived.
    EXPECT_EQ(tradeSockets(), socketsBefore);
    EXPECT_EQ(fake.submissionsOf("fut-1"), 1);

    // Below the minimum amount, or a futures request: refused with nothing sent.
    OrderRequest small = buy.copyWith({.clientOrderId = QStringLiteral("spot-2")});
    // 4 in quote currency is under the minimum of 5, and the amount typed in is what counts, not
    // the converted base size.
    small.extra["normalizedOriginalQuantity"] = 4;
    const OrderResult tooSmall = await(spotAdapter->submitOrder(account, small));
    EXPECT_FALSE(tooSmall.success);
    EXPECT_TRUE(tooSmall.message.value_or("").startsWith("Notional is below the minimum order amount 5"));
    OrderRequest futures = limitBuy("spot-3");
    const OrderResult wrongMarket = await(spotAdapter->submitOrder(account, futures));
    EXPECT_EQ(wrongMarket.message.value_or(""), "Bybit adapter only supports spot requests");
    EXPECT_EQ(fake.submissionsOf("spot-2") + fake.submissionsOf("spot-3"), 0);
}

namespace {

// The order.create frames the fake received, as (reqId, orderFilter, triggerDirection).
QStringList createsSent(const FakeBybit& fake)
{
    QStringList out;
    // Reads the frames in the order of arrival, so the resulting list shows the sequence of
    // attempts.
    for (const QByteArray& f : fake.framesReceivedOn("/v5/trade")) {
        const auto v = parse(f);
        // Logins and cancels travel on the same socket and are passed over.
        if (!v || !v->is_object() || text(v->get_object(), "op") != "order.create")
            continue;
        const bj::object& a = v->get_object().at("args").get_array()[0].get_object();
        const QString reqId = text(v->get_object(), "reqId");
        // A retry is recognised by the tail of its request id: an id ending in _retry2 yields
        // "retry2", and one without such a tail is the first attempt.
        const qsizetype retry = reqId.indexOf(QLatin1String("_retry"));
        // A missing direction is written as "-", so that "not sent" can be told apart from a value
        // in the comparison.
        out << (retry >= 0 ? reqId.mid(retry + 1) : QStringLiteral("first")) + u' ' + text(a, "orderFilter") + u' '
                + (a.contains("triggerDirection") ? text(a, "triggerDirection") : QStringLiteral("-"));
    }
    return out;
}

} // namespace

// A refused conditional order is tried again in other forms: first with the other order filter,
// then both filters again with a trigger direction. This goes on only while the refusal concerns
// the form of the request, and the first acceptance ends it.
TEST_F(BybitOrders, RefusedSpotConditionalOrdersClimbTheRetryLadder)
{
    auto spot = std::make_shared<BybitSpotAdapter>();
    OrderRequest stop;
    stop.platform = "ByBit";
    stop.symbol = "ETHUSDT";
    stop.marketType = OrderMarketType::spot;
    stop.side = OrderSide::buy;
    stop.type = OrderTypeKind::marketStopLoss;
    stop.quantity = 0.5;
    // The trigger lies above the reference price, so the direction worked out from the prices is
    // 1; only a refusal that names the other one can make it 2.
    stop.triggerPrice = 105;
    stop.referencePrice = 100;
    struct Case
    {
        const char* name;
        // The refusals are used up one per attempt; when they run out, the fake accepts the next
        // attempt.
        std::vector<std::pair<int, QString>> refusals;
        bool success;
        QStringList sent;  // request-id tail, filter, direction
    };
    // Three refusals over parameters lead to the fourth form, which is taken. A refusal over the
    // trigger price allows the next form, while one over the balance or with an unknown text ends
    // at once. In the falling case the named direction is remembered, skips the second attempt,
    // which carries none, and appears as 2 in the third.
    const Case cases[] = {
        {"params refusals until the last form", {{10001, "params error: x"}, {10001, "params error: x"}, {10001, "params error: x"}}, true,
         {"first StopOrder -", "retry1 tpslOrder -", "retry2 StopOrder 1", "retry3 tpslOrder 1"}},
        {"second form taken", {{170010, "Order trigger price invalid"}}, true, {"first StopOrder -", "retry1 tpslOrder -"}},
        {"balance is no form", {{170131, "Insufficient balance."}}, false, {"first StopOrder -"}},
        {"falling named", {{10001, "expect falling"}, {10001, "other params error"}}, true,
         {"first StopOrder -", "retry1 tpslOrder -", "retry2 StopOrder 2"}},
        {"code without a known word", {{170999, "rejected"}}, false, {"first StopOrder -"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fake keeps its frames across cases, so only what comes after this point belongs to
        // the current one.
        const QStringList before = createsSent(fake);
        for (const auto& [code, msg] : c.refusals)
            fake.queueTradeRefusal(code, msg);
        const QString cid = QStringLiteral("ladder-%1").arg(++n);
        const OrderResult r = await(spot->submitOrder(account, stop.copyWith({.clientOrderId = cid})));
        EXPECT_EQ(r.success, c.success) << r.message.value_or("").toStdString();
        // mid() cuts off the frames of earlier cases; the rest must match in number, order and
        // form.
        EXPECT_EQ(createsSent(fake).mid(before.size()), c.sent);
        // One orderLinkId for every attempt, held at most once by the exchange.
        EXPECT_EQ(fake.orderByLinkId(cid) != nullptr, c.success);
    }
}

// The ladder may climb only on a refusal. After silence the order may exist, and another form of
// it could place a second one.
TEST_F(BybitOrders, AnUnansweredSpotConditionalOrderIsNeverSentAgain)
{
    manualClock();
    auto spot = std::make_shared<BybitSpotAdapter>();
    OrderRequest stop;
    stop.platform = "ByBit";
    stop.symbol = "ETHUSDT";
    stop.marketType = OrderMarketType::spot;
    stop.side = OrderSide::sell;
    stop.type = OrderTypeKind::marketStopLoss;
    stop.quantity = 0.5;
    stop.triggerPrice = 95;
    stop.referencePrice = 100;
    stop.clientOrderId = "held-1";
    // The fake takes the order but never answers, so the adapter runs into its reply timeout.
    fake.queueTradeFault(FakeBybit::TradeFault::holdReply);
    auto result = std::make_shared<std::optional<OrderResult>>();
    [](BybitSpotAdapter* a, OrderAccount acc, OrderRequest r, std::shared_ptr<std::optional<OrderResult>> out) -> QCoro::Task<void> {
        *out = co_await a->submitOrder(acc, r);
    }(spot.get(), account, stop, result);
    // The same stepping as in the helpers, written out because they are tied to the futures
    // adapter and the order service; 200 steps of 250 ms cover 50 s.
    for (int i = 0; i < 200 && !*result; ++i) {
        spinUntil([&] { return result->has_value(); }, 10);
        if (!*result)
            manualClock().advance(250);
    }
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE((*result)->success);
    EXPECT_EQ((*result)->delivery, OrderDelivery::unknown);
    // One submission means that neither the other filter nor a direction was tried, and the REST
    // check after it closes the remaining path.
    EXPECT_EQ(fake.submissionsOf("held-1"), 1);
    EXPECT_TRUE(fake.requestsTo("/v5/order/create").isEmpty());
}

TEST_F(BybitOrders, SpotAmendSendsPricesOnTheTick)
{
    // Three rows for three sources of the tick: a filter inside the extra text, a number of price
    // places, and none at all.
    config().spotSymbolCatalog().assignAll({*parseJson(R"({"platform":"ByBit","symbol":"ETHUSDT","extra":"{\"priceFilter\":{\"tickSize\":\"0.01\"}}"})"),
                                            *parseJson(R"({"platform":"ByBit","symbol":"SOLUSDT","price_place":2})"),
                                            *parseJson(R"({"platform":"ByBit","symbol":"XRPUSDT"})")});
    FakeBybit::LedgerOrder o;
    o.apiKey = key();
    o.category = "spot";
    o.symbol = "ETHUSDT";
    o.orderLinkId = "am-1";
    o.price = 2000;
    o.qty = 1;
    const QString id = fake.addOrder(o);
    JsonObject row;
    row["symbol"] = "ETHUSDT";
    row["orderId"] = jsonText(id);
    row["clientOrderId"] = "am-1";
    // These fields test what the amendment takes over from the row: the stop's trigger source "1"
    // is not a known one and is left out, and the limit price 90.129 is cut to 90.12 like any
    // other price.
    row["tpTriggerBy"] = "Mark";
    row["slTriggerBy"] = "1";
    row["slLimitPrice"] = "90.129";
    // Price on the tick (0.3 stays 0.3 on a 0.1 grid, 123.456 is 123.45 on 0.01); a take-profit of 0 clears it.
    JsonObject r = await(service().amendSpotOrderByMap(key(), secret(), row, 123.456, 95.0, 0.0, std::nullopt));
    ASSERT_TRUE(r.at("success").as_bool()) << writeJson(Json(r));
    // The values really sent are returned as well, so a caller can show 123.45 and not the 123.456
    // it asked for.
    EXPECT_EQ(num(field(r, "__effectivePrice")), 123.45);
    EXPECT_EQ(num(field(r, "__effectiveTakeProfitPrice")), 0);
    ASSERT_EQ(fake.amendsReceived.size(), 1);
    // The whole body is compared. It names the order by its order id alone, and neither trigger
    // source appears: the take-profit is being cleared and the stop's source is unknown.
    EXPECT_EQ(fake.amendsReceived[0],
              QByteArray(R"({"category":"spot","symbol":"ETHUSDT","orderId":")") + id.toUtf8()
                  + R"(","price":"123.45","takeProfit":"0","stopLoss":"95","slLimitPrice":"90.12"})");
    EXPECT_EQ(fake.orderByLinkId("am-1")->price, 123.45);
    // By orderLinkId without an order id; a tick from price_place; a trigger-by text it knows.
    row.erase("orderId");
    row["symbol"] = "SOLUSDT";
    row["triggerBy"] = "lastprice";
    fake.failWithCode("/v5/order/amend", 10001, "params error: price");
    // Without a price or take-profit, only the stop and the trigger price are to be changed; the
    // refusal's text has to come back as it is.
    r = await(service().amendSpotOrderByMap(key(), secret(), row, std::nullopt, std::nullopt, 101.239, 100.3));
    EXPECT_FALSE(r.at("success").as_bool());
    EXPECT_EQ(text(r, "message"), "params error: price");
    EXPECT_EQ(fake.amendsReceived.size(), 1);  // the scripted refusal answered before the route
    // A 200 the app cannot read names no verdict: the amend may have been applied, so it is unknown.
    for (const QByteArray& body : {QByteArray(), QByteArrayLiteral("<html>502</html>"), QByteArrayLiteral(R"({"result":{}})")}) {
        SCOPED_TRACE(body.toStdString());
        fake.failWithStatus("/v5/order/amend", 200, body);
        r = await(service().amendSpotOrderByMap(key(), secret(), row, std::nullopt, std::nullopt, 101.239, 100.3));
        EXPECT_FALSE(r.at("success").as_bool());
        // An empty body, a page that is no JSON and a reply without a code are treated alike:
        // status 200 alone does not prove that the change was made or refused.
        EXPECT_EQ(text(r, "__delivery"), "unknown");
    }
    // Refused with nothing sent: no symbol, no id, no price.
    const auto refused = [&](JsonObject bad, std::optional<double> price, const QString& message) {
        const JsonObject res = await(service().amendSpotOrderByMap(key(), secret(), bad, price, std::nullopt, std::nullopt, std::nullopt));
        EXPECT_FALSE(res.at("success").as_bool());
        EXPECT_EQ(text(res, "message"), message);
    };
    // A symbol of blanks counts as missing, just like an absent one.
    JsonObject noSymbol = row;
    noSymbol["symbol"] = " ";
    refused(noSymbol, 1.0, lookUpText("missing_trading_pair"));
    JsonObject noId = row;
    noId.erase("clientOrderId");
    refused(noId, 1.0, lookUpText("missing_order_identifier"));
    // The row is complete here, but none of the four prices is given, so there is nothing to
    // change.
    refused(row, std::nullopt, lookUpText("modify_order_failed"));
    EXPECT_EQ(fake.amendsReceived.size(), 1);
    // No known tick (a row without one, or no row): cut to 4 decimals, never rounded to 1.
    JsonObject noTick = row;
    for (const char* symbol : {"XRPUSDT", "DOGEUSDT"}) {
        noTick["symbol"] = symbol;
        (void)await(service().amendSpotOrderByMap(key(), secret(), noTick, 1.23456, std::nullopt, std::nullopt, std::nullopt));
        // Checked before last() is called, which needs a list that is not empty.
        ASSERT_FALSE(fake.amendsReceived.isEmpty());
        EXPECT_TRUE(fake.amendsReceived.last().contains(R"("price":"1.2345")")) << fake.amendsReceived.last().toStdString();
    }
    // The text is trimmed and mapped to the exchange's name; one that is not known gives an empty
    // text, by which the field is left out of the body.
    EXPECT_EQ(BybitService::resolveSpotTriggerByForAmend(" Mark "), "MarkPrice");
    EXPECT_EQ(BybitService::resolveSpotTriggerByForAmend("1"), "");
}

namespace {

// Adds the account's private socket and the means to delay or hide the end of an order. A strict
// cancel may report success only after something other than the accepted request has confirmed it.
class BybitStrictCancel : public BybitOrders
{
protected:
    // The account's private socket, its frames handed to the service as the account sessions do.
    void connectPrivate()
    {
        // The order of these steps counts: the socket is connected, then logged in, and only then
        // are its frames passed to the service. Waiting for four topics at the end makes sure that
        // no order event is missed by the test that follows.
        const QString wsKey = service().buildUserWsKey(account.accountKey, true);
        await(WebSocketService::to().connect(wsKey, BybitService::resolveUserWsUrl(true)));
        await(service().initUserWs(key(), "", secret(), true, wsKey));
        ASSERT_TRUE(service().isUserWsAuthed(wsKey));
        QObject::connect(WebSocketService::to().stream(wsKey), &WebSocketMessageStream::received, &service(),
                         [this](const QByteArray& d, bool isText) { service().handleUserWsEvent(account.accountKey, d, isText, true); });
        ASSERT_TRUE(spinUntil([&] { return !fake.privateConnections().isEmpty() && fake.privateConnections()[0]->topics.size() == 4; }));
    }
    // The strict flag makes the cancel wait for a confirmation; tests that want the plain
    // behaviour erase it from the row again.
    JsonObject strictRow(const QString& cid)
    {
        JsonObject row;
        row["symbol"] = "BTCUSDT";
        row["clientOrderId"] = jsonText(cid);
        row["productType"] = "LINEAR";
        row["strictCancelVerify"] = true;
        return row;
    }
    // Runs a cancel on the manual clock; `between` runs before every step.
    JsonObject cancelAdvancing(JsonObject row, const std::function<void()>& between = {}, qint64 stepMs = 100)
    {
        auto result = std::make_shared<std::optional<JsonObject>>();
        [](BybitFuturesAdapter* a, OrderAccount acc, JsonObject r, BybitService* s,
           std::shared_ptr<std::optional<JsonObject>> out) -> QCoro::Task<void> {
            *out = co_await a->cancelOrderByContext(acc, r, s);
        }(adapter.get(), account, row, &service(), result);
        // `between` runs after the network has been served and before the clock moves, so a change
        // it makes to the ledger is in place before the next timed look-up starts. 400 steps of
        // 100 ms give 40 s.
        for (int i = 0; i < 400 && !*result; ++i) {
            spinUntil([&] { return result->has_value(); }, 10);
            if (between)
                between();
            if (!*result)
                manualClock().advance(stepMs);
        }
        EXPECT_TRUE(result->has_value());
        return result->value_or(JsonObject());
    }
    // Puts an order back to "New" once the fake accepted a cancel (an exchange slow to act on it).
    std::function<void()> stayLive(const QString& cid)
    {
        // The count is taken when the hook is made, so earlier cancels do not set it off; only one
        // accepted after this point puts the order back.
        const int cancels = fake.cancelRequests();
        // Id and count are captured by value, because the returned function is used after this
        // method has ended.
        return [this, cid, cancels] {
            if (fake.cancelRequests() > cancels)
                for (auto& o : fake.orders)
                    if (o.orderLinkId == cid)
                        o.status = "New";
        };
    }
};

} // namespace

// Four cases in turn: confirmed by an event, confirmed by a look-up, not confirmed at all, and not
// asked to be confirmed.
TEST_F(BybitStrictCancel, ConfirmedByThePrivateSocketThenByLookUps)
{
    manualClock();
    connectPrivate();
    // The private socket reports the cancel: confirmed there, no look-up.
    fake.pushOrderEvents = true;
    ASSERT_TRUE(await(orders->submitOrder(account, limitBuy("sc-1"))).success);
    // Placing orders may cause look-ups of its own, so the count starts after the order was
    // placed.
    const int lookupsBefore = int(fake.requestsTo("/v5/order/realtime").size());
    JsonObject r = cancelAdvancing(strictRow("sc-1"));
    EXPECT_TRUE(r.at("success").as_bool()) << writeJson(Json(r));
    EXPECT_EQ(text(r, "verifiedBy"), "user_ws");
    EXPECT_EQ(int(fake.requestsTo("/v5/order/realtime").size()), lookupsBefore);

    // Silent socket: after 1.2 s the look-ups; a stale first answer still shows it live, the next one ended.
    fake.pushOrderEvents = false;
    // With events switched off the ledger changes silently, and the wait for the private socket
    // has to run out first.
    ASSERT_TRUE(await(orders->submitOrder(account, limitBuy("sc-2"))).success);
    fake.answerStale("/v5/order/realtime");
    const qint64 started = manualClock().nowMs();
    r = cancelAdvancing(strictRow("sc-2"));
    EXPECT_TRUE(r.at("success").as_bool()) << writeJson(Json(r));
    EXPECT_EQ(text(r, "verifiedBy"), "rest_query");
    // The elapsed time proves both waits: the one for the private socket and the gap between the
    // stale look-up and the one that showed the end.
    EXPECT_GE(manualClock().nowMs() - started, BybitOrderAdapter::kCancelUserWsWaitMs + BybitOrderAdapter::kCancelLookupGapMs);

    // Accepted but still live on every look-up: not reported cancelled.
    ASSERT_TRUE(await(orders->submitOrder(account, limitBuy("sc-3"))).success);
    const int before = int(fake.requestsTo("/v5/order/realtime").size());
    r = cancelAdvancing(strictRow("sc-3"), stayLive("sc-3"));
    EXPECT_FALSE(r.at("success").as_bool());
    EXPECT_EQ(text(r, "message"), lookUpTextWithParams("cancel_pending_confirmation_retry_later", {{"platform", "Bybit"}}));
    // The look-ups stop after a fixed number, so an order that stays live ends in a "pending"
    // answer and not in an endless wait.
    EXPECT_EQ(int(fake.requestsTo("/v5/order/realtime").size()) - before, BybitOrderAdapter::kCancelLookups);

    // Without a strict flag the accepted cancel returns at once, with the ids of the reply.
    ASSERT_TRUE(await(orders->submitOrder(account, limitBuy("sc-4"))).success);
    JsonObject plain = strictRow("sc-4");
    plain.erase("strictCancelVerify");
    r = cancelAdvancing(plain);
    EXPECT_TRUE(r.at("success").as_bool());
    EXPECT_EQ(text(r, "orderLinkId"), "sc-4");
    // Without verification there must be no field claiming one.
    EXPECT_FALSE(r.contains("verifiedBy"));
}

// When the cancel goes over REST the service does the confirming, with its own number of attempts
// and its own pause.
TEST_F(BybitStrictCancel, TheRestPathLooksEightTimesAndAFailedLookUpIsNoCancel)
{
    manualClock();
    ASSERT_TRUE(await(orders->submitOrder(account, limitBuy("rc-1"))).success);
    // A refused login (on reconnecting, and again for the cancel): nothing went on the socket, REST
    // carries the cancel and the service confirms it.
    fake.queueAuthFault(FakeBybit::AuthFault::refuse);
    fake.queueAuthFault(FakeBybit::AuthFault::refuse);
    // The order before left a logged-in trade socket. Closing it forces a new login, which then
    // meets the two queued refusals.
    await(WebSocketService::to().close("order_ws_ByBit_" + key()));
    const int before = int(fake.requestsTo("/v5/order/realtime").size());
    // Exactly as many stale answers as there are attempts, so each look-up still shows the order
    // live.
    fake.answerStale("/v5/order/realtime", BybitService::kCancelVerifyAttempts);
    const qint64 started = manualClock().nowMs();
    JsonObject r = cancelAdvancing(strictRow("rc-1"), {}, 50);
    // There is a pause between attempts but none after the last, hence one pause fewer than
    // attempts.
    EXPECT_GE(manualClock().nowMs() - started, (BybitService::kCancelVerifyAttempts - 1) * BybitService::kCancelVerifyPauseMs);
    EXPECT_FALSE(r.at("success").as_bool());
    EXPECT_EQ(fake.requestsTo("/v5/order/cancel").size(), 1u);
    EXPECT_EQ(int(fake.requestsTo("/v5/order/realtime").size()) - before, BybitService::kCancelVerifyAttempts);

    // Look-ups that fail say nothing: the service's strict cancel is not confirmed.
    ASSERT_TRUE(await(orders->submitOrder(account, limitBuy("rc-2"))).success);
    // 40 failures on each route are more than the look-ups should need, so none of them gets
    // through to the ledger by chance.
    for (int i = 0; i < 40; ++i)
        fake.failWithStatus("/v5/order/realtime", 503);
    for (int i = 0; i < 40; ++i)
        fake.failWithStatus("/v5/order/history", 503);
    auto result = std::make_shared<std::optional<JsonObject>>();
    // Calls the service directly, with the client id and no order id, and with the strict flag as
    // the last argument.
    [](BybitService* s, QString k, QString sec, std::shared_ptr<std::optional<JsonObject>> out) -> QCoro::Task<void> {
        *out = co_await s->cancelFuturesOrder(k, sec, "BTCUSDT", "", "rc-2", "USDT", true);
    }(&service(), key(), secret(), result);
    for (int i = 0; i < 400 && !*result; ++i) {
        spinUntil([&] { return result->has_value(); }, 10);
        if (!*result)
            manualClock().advance(250);
    }
    ASSERT_TRUE(result->has_value());
    EXPECT_FALSE((*result)->at("success").as_bool());
    // The exchange did cancel the order, but with every look-up failed the app cannot know that
    // and must not claim it.
    EXPECT_EQ(fake.orderByLinkId("rc-2")->status, "Cancelled");
}

// Seeded runs of orders, fills, closes and cancels whose private events come twice, out of order or
// followed by stale copies: once settled, the app holds the exchange's positions and each live order once.
TEST_F(BybitStrictCancel, SeededEventFaultsSettleToTheExchangesState)
{
    manualClock();
    connectPrivate();
    fake.pushOrderEvents = true;
    // An event may come twice, change places with another, or be followed by an older copy. None
    // of this may bring back an ended order or count a fill twice.
    const FakeBybit::EventFault faults[] = {FakeBybit::EventFault::duplicate, FakeBybit::EventFault::reorder,
                                            FakeBybit::EventFault::stale};
    // Puts the app's view into one text: symbol, side and size of each position, then the sorted
    // client ids of the open orders. Six decimals hide rounding noise in the sizes.
    auto appState = [&] {
        QStringList out;
        for (const OrderRow& r : orders->futuresPositions().accountRows(account.accountKey))
            if (num(field(r, "qty")) > 0)
                out << text(r, "symbol") + u' ' + text(r, "side") + u' ' + QString::number(num(field(r, "qty")), 'f', 6);
        QStringList open;
        for (const OrderRow& r : orders->futuresOpenOrders().accountRows(account.accountKey))
            open << text(r, "clientOrderId");
        open.sort();
        return out.join(u',') + u'/' + open.join(u',');
    };
    // The same text made from the ledger. The side is upper-cased and positions of size 0 are left
    // out, so that both texts agree when the states do.
    auto exchangeState = [&] {
        QStringList out;
        for (const auto& p : fake.positions)
            if (p.apiKey == key() && p.size > 0)
                out << p.symbol + u' ' + p.side.toUpper() + u' ' + QString::number(p.size, 'f', 6);
        QStringList open;
        for (const auto& o : fake.liveOrders(key()))
            open << o.orderLinkId;
        open.sort();
        return out.join(u',') + u'/' + open.join(u',');
    };
    for (quint32 seed : {5u, 77u, 314u, 2718u, 20261228u}) {
        QRandomGenerator rng(seed);
        for (int step = 0; step < 30; ++step) {
            if (rng.bounded(2) == 0)
                fake.queueEventFault(faults[rng.bounded(3)]);
            // A copy of the live orders, so the one chosen below stays valid while the ledger
            // changes under the cancel.
            const QList<FakeBybit::LedgerOrder> live = fake.liveOrders(key());
            // 0 to 4 modulo 4 gives 0 twice, so placing is twice as likely as filling, closing or
            // cancelling, and the run keeps enough orders to work on.
            const int action = rng.bounded(5) % 4;
            const QString cid = QStringLiteral("ev%1-%2").arg(seed).arg(step);
            if (action == 0 || live.isEmpty()) {
                OrderRequest r = limitBuy(cid, 0.001 * (1 + rng.bounded(4)), 40000);
                if (rng.bounded(2) == 0)
                    r.side = OrderSide::sell;
                ASSERT_TRUE(submitAdvancing(r).success);
            } else if (action == 1) {
                const auto& o = live[int(rng.bounded(quint32(live.size())))];
                fake.fillOrder(o.orderLinkId, rng.bounded(2) == 0 ? 0.001 : 0);
            } else if (action == 2) {
                // Close part of the position with a reduce-only market order.
                for (const auto& p : fake.positions) {
                    if (p.apiKey != key() || !(p.size > 0))
                        continue;
                    // Closes about half, cut to the step of 0.001: a size of 0.005 gives
                    // floor(2.5) / 1000 = 0.002. The lower bound of 0.001 keeps a very small
                    // position from producing an order of 0.
                    OrderRequest r = limitBuy(cid, std::max(0.001, std::floor(p.size * 500) / 1000), 0);
                    r.type = OrderTypeKind::market;
                    r.price.reset();
                    r.reduceOnly = true;
                    // Closing takes the opposite side; together with reduce-only the order can
                    // only make the position smaller.
                    r.side = p.side == "Buy" ? OrderSide::sell : OrderSide::buy;
                    ASSERT_TRUE(submitAdvancing(r).success);
                }
            } else {
                const auto& o = live[int(rng.bounded(quint32(live.size())))];
                JsonObject row = strictRow(o.orderLinkId);
                // The plain cancel is enough here, since the comparison at the end checks the
                // order's state anyway.
                row.erase("strictCancelVerify");
                EXPECT_TRUE(cancelAdvancing(row).at("success").as_bool());
            }
        }
        // Delivers events that are still held back; without them the two views could differ for
        // good and the wait below would fail.
        fake.flushEvents();
        ASSERT_TRUE(spinUntil([&] { return appState() == exchangeState(); }, 3000))
            << "seed " << seed << "\n app: " << appState().toStdString() << "\n exchange: " << exchangeState().toStdString();
        // Let the fallback refresh series end before the next seed (they ask the order service only).
        for (int i = 0; i < 20; ++i)
            manualClock().advance(100);
    }
    // Over all seeds no client id may have been submitted more than once, event faults or not.
    for (const auto& o : fake.orders)
        EXPECT_LE(fake.submissionsOf(o.orderLinkId), 1) << o.orderLinkId.toStdString();
}

// A spot cancel has to name the order filter of a conditional order, because such orders are kept
// apart by it. The filter is worked out from the row, and a plain order must go without one.
TEST_F(BybitOrders, SpotConditionalCancelsNameTheirOrderFilter)
{
    auto spot = std::make_shared<BybitSpotAdapter>();
    struct Case
    {
        const char* row;
        const char* filter;  // nullptr: none sent
    };
    // An explicit filter in the row is used as it is. Otherwise a plan type or a label that names
    // a take-profit gives tpslOrder, and any other plan row gives StopOrder. Without a plan or
    // algo flag the field is left out.
    const Case cases[] = {
        {R"({"symbol":"ETHUSDT","orderId":"s-1","planType":"TAKE_PROFIT","isPlan":true})", "tpslOrder"},
        {R"({"symbol":"ETHUSDT","orderId":"s-2","isPlan":true})", "StopOrder"},
        {R"({"symbol":"ETHUSDT","orderId":"s-3","isAlgo":true,"orderFilter":"tpslOrder"})", "tpslOrder"},
        {R"({"symbol":"ETHUSDT","orderId":"s-4"})", nullptr},
        // A TP/SL leg is known by its filter, plan type or label; its own flag alone says nothing.
        {R"({"symbol":"ETHUSDT","orderId":"s-5","isPlan":true,"isTpSl":true})", "StopOrder"},
        {R"({"symbol":"ETHUSDT","orderId":"s-6","isPlan":true,"typeLabel":"止盈"})", "tpslOrder"},
        {R"({"symbol":"ETHUSDT","orderId":"s-7","isPlan":true,"typeLabel":"计划市价"})", "StopOrder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        (void)await(spot->cancelOrderByContext(account, parse(QByteArray(c.row))->get_object(), &service()));
        // The fake does not know these orders, so the result of the cancel is ignored and only the
        // frame that went out is examined.
        const QByteArray sent = fake.framesReceivedOn("/v5/trade").last();
        ASSERT_TRUE(sent.contains(R"("op":"order.cancel")")) << sent.constData();
        EXPECT_TRUE(sent.contains(R"("category":"spot")"));
        if (c.filter)
            EXPECT_TRUE(sent.contains(QByteArray(R"("orderFilter":")") + c.filter + '"')) << sent.constData();
        else
            EXPECT_FALSE(sent.contains("orderFilter")) << sent.constData();
    }
    // Another service than Bybit's: refused before anything is sent.
    const int frames = int(fake.framesReceivedOn("/v5/trade").size());
    // Passing no service stands for a wrong one: the adapter cannot go on and answers with a
    // mismatch text.
    const JsonObject wrong = await(spot->cancelOrderByContext(account, parse(QByteArray(cases[0].row))->get_object(), nullptr));
    EXPECT_FALSE(wrong.at("success").as_bool());
    EXPECT_EQ(text(wrong, "message"), lookUpTextWithParams("platform_service_type_mismatch", {{"platform", "Bybit"}}));
    EXPECT_EQ(int(fake.framesReceivedOn("/v5/trade").size()), frames);
}

// A futures cancel names the category of its row and sends one id: the order id when it has one.
TEST_F(BybitOrders, FuturesCancelsNameTheirCategoryAndOneId)
{
    struct Case
    {
        const char* row;
        const char* sent;
        const char* notSent;
    };
    // The category comes from the product type or the category text, with COIN-FUTURES read as
    // inverse, and is linear when the row names neither. In the first row both ids are present and
    // only the order id may go out.
    const Case cases[] = {
        {R"({"symbol":"BTCUSD","orderId":"f-1","clientOrderId":"c-1","productType":"INVERSE"})",
         R"("category":"inverse","symbol":"BTCUSD","orderId":"f-1")", "orderLinkId"},
        {R"({"symbol":"BTCUSD","orderId":"f-2","category":"COIN-FUTURES"})", R"("category":"inverse")", nullptr},
        {R"({"symbol":"BTC-30JUN27-60000-C","orderId":"f-3","productType":"option"})", R"("category":"option")", nullptr},
        {R"({"symbol":"btcusdt","clientOrderId":"c-4"})", R"("category":"linear","symbol":"BTCUSDT","orderLinkId":"c-4")",
         "orderId"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        (void)await(adapter->cancelOrderByContext(account, parse(QByteArray(c.row))->get_object(), &service()));
        const QByteArray sent = fake.framesReceivedOn("/v5/trade").last();
        ASSERT_TRUE(sent.contains(R"("op":"order.cancel")")) << sent.constData();
        EXPECT_TRUE(sent.contains(c.sent)) << sent.constData();
        if (c.notSent) {
            // The name is searched with its quotes, so that it matches a whole field name only.
            EXPECT_FALSE(sent.contains(QByteArray("\"") + c.notSent + '"')) << sent.constData();
        }
    }
}

// A spot conditional order is listed only under its order filter: a write without an answer is
// looked up there, so the order the exchange took is found and one it never took is settled as not
// placed, and nothing is placed twice.
TEST_F(BybitOrders, SpotConditionalOrdersAreLookedUpUnderTheirOrderFilter)
{
    manualClock();
    // Makes the fake list a conditional spot order under its own filter only, so a look-up without
    // the filter would miss an order that exists.
    fake.classicSpotFilters = true;
    orders->registerAdapter(std::make_shared<BybitSpotAdapter>(), OrderMarketType::spot);
    using F = FakeBybit::TradeFault;
    // What the caller is told, kept apart from whether the exchange holds the order: the two
    // differ when a connection drops.
    enum class Shown { placed, refused, unknown };
    struct Case
    {
        const char* name;
        const char* filter;
        std::optional<F> fault;
        bool refuse;
        bool placed;
        Shown shown;
    };
    std::vector<Case> cases;
    // Five outcomes for each of the two filters, ten cases in all. Only a drop before the exchange
    // acted stays unknown; a drop or silence after it is settled by the look-up as placed.
    for (const char* filter : {"StopOrder", "tpslOrder"}) {
        cases.push_back({"answered", filter, std::nullopt, false, true, Shown::placed});
        cases.push_back({"refused", filter, std::nullopt, true, false, Shown::refused});
        cases.push_back({"dropped before", filter, F::closeBeforeAck, false, false, Shown::unknown});
        cases.push_back({"dropped after placing", filter, F::closeAfterAck, false, true, Shown::placed});
        cases.push_back({"answer slower than the wait", filter, F::holdReply, false, true, Shown::placed});
    }
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.filter);
        const QString cid = QStringLiteral("spot-cond-%1").arg(++n);
        OrderRequest stop;
        stop.platform = "ByBit";
        stop.symbol = "ETHUSDT";
        stop.marketType = OrderMarketType::spot;
        stop.side = OrderSide::sell;
        stop.type = OrderTypeKind::marketStopLoss;
        stop.quantity = 0.5;
        stop.triggerPrice = 90 + n;
        stop.referencePrice = 100;
        stop.clientOrderId = cid;
        // Fixes the filter for this order, so each one is tested and not just the default.
        stop.extra["bybitSpotOrderFilter"] = c.filter;
        if (c.fault)
            fake.queueTradeFault(*c.fault);
        if (c.refuse)
            fake.queueTradeRefusal(170131, QStringLiteral("Insufficient balance."));
        // Goes through the order service, because the look-up after a missing answer is its part
        // of the work.
        const OrderResult r = submitAdvancing(stop);
        EXPECT_EQ(fake.orderByLinkId(cid) != nullptr, c.placed);
        EXPECT_LE(fake.submissionsOf(cid), 1);
        // An id stays in this list while its outcome is open. Placed orders must have left it, and
        // for the unknown ones it shows that the question has not been dropped.
        const bool pending = orders->pendingOutcomeClientIds().contains(cid);
        if (c.shown == Shown::placed) {
            EXPECT_TRUE(r.success) << r.message.value_or("").toStdString();
            EXPECT_FALSE(pending);
        } else if (c.shown == Shown::refused) {
            EXPECT_FALSE(r.success);
            // A refusal for lack of balance is a definite answer and must not be mixed up with a
            // missing one.
            EXPECT_NE(r.delivery, OrderDelivery::unknown);
        } else {
            EXPECT_EQ(r.requestId, QStringLiteral("order-outcome-unknown"));
            EXPECT_TRUE(pending);
        }
    }
}

namespace {

// The part common to all spot requests below. Price, trigger and extras are left empty, so a field
// in an expected body comes from the case itself.
OrderRequest spotRequest(OrderTypeKind type, OrderSide side, double qty)
{
    OrderRequest r;
    r.platform = "ByBit";
    r.symbol = "BTCUSDT";
    r.marketType = OrderMarketType::spot;
    r.side = side;
    r.type = type;
    r.quantity = qty;
    return r;
}

} // namespace

// The spot order.create arguments of each kind, field by field.
TEST(BybitSpotOrderBody, EachKindCarriesItsFields)
{
    // The refusal texts checked at the end are looked up by key, so the translations have to be
    // registered first.
    Translation::ensureRegistered();
    struct Case
    {
        const char* name;
        OrderRequest request;
        const char* body;
    };
    // Blanks around the time in force and the client id must go. The TP/SL prices are accepted as
    // text or number, and a leg without an order type of its own becomes Market.
    OrderRequest limit = spotRequest(OrderTypeKind::limit, OrderSide::buy, 2);
    limit.price = 100;
    limit.timeInForce = " PostOnly ";
    limit.clientOrderId = " qv_1_main ";
    limit.extra["tp_trigger_price"] = "120";
    limit.extra["sl_trigger_price"] = 90.5;
    limit.extra["sl_order_type"] = "Limit";
    // A converted market buy is sent with the quote amount: 50 with marketUnit quoteCoin, not the
    // base size of 0.001. The time in force is dropped for a market order.
    OrderRequest quoteBuy = spotRequest(OrderTypeKind::market, OrderSide::buy, 0.001);
    quoteBuy.extra["normalizedFromQuote"] = true;
    quoteBuy.extra["normalizedOriginalQuantity"] = 50;
    quoteBuy.extra["tp_trigger_price"] = 70000;
    quoteBuy.timeInForce = "GTC";
    // The same request with the flag off: the original quantity is then ignored and 0.001 goes out
    // in the base coin.
    OrderRequest notConverted = quoteBuy;
    notConverted.extra["normalizedFromQuote"] = false;
    // A sell is always given in the base coin, even when the flag and the quote amount are still
    // in its extras.
    OrderRequest quoteSell = quoteBuy;
    quoteSell.side = OrderSide::sell;
    quoteSell.extra.erase("tp_trigger_price");
    // The filter is recognised in any letter case and written in the exchange's spelling, and a
    // direction given as text becomes a number. The attached take-profit does not appear in the
    // body of a conditional order.
    OrderRequest stop = spotRequest(OrderTypeKind::marketStopLoss, OrderSide::sell, 0.5);
    stop.triggerPrice = 95;
    stop.extra["tp_trigger_price"] = 120;
    stop.extra["bybitSpotOrderFilter"] = "TPSLORDER";
    stop.extra["bybitTriggerDirection"] = "2";
    // "Order" is not a filter for conditional orders, so StopOrder is used, and 3 is no trigger
    // direction, so the field is left out. As a limit order it keeps its time in force.
    OrderRequest stopLimit = spotRequest(OrderTypeKind::limitStopLoss, OrderSide::buy, 0.5);
    stopLimit.triggerPrice = 105;
    stopLimit.price = 106;
    stopLimit.timeInForce = "GTC";
    stopLimit.extra["bybitSpotOrderFilter"] = "Order";
    stopLimit.extra["bybitTriggerDirection"] = 3;
    const Case cases[] = {
        {"limit with TP/SL", limit,
         R"({"category":"spot","symbol":"BTCUSDT","side":"Buy","orderType":"Limit","qty":"2","price":"100","takeProfit":"120","tpOrderType":"Market","stopLoss":"90.5","slOrderType":"Limit","timeInForce":"PostOnly","orderLinkId":"qv_1_main"})"},
        {"quote buy", quoteBuy,
         R"({"category":"spot","symbol":"BTCUSDT","side":"Buy","orderType":"Market","qty":"50","marketUnit":"quoteCoin","takeProfit":"70000","tpOrderType":"Market"})"},
        {"not converted", notConverted,
         R"({"category":"spot","symbol":"BTCUSDT","side":"Buy","orderType":"Market","qty":"0.001","marketUnit":"baseCoin","takeProfit":"70000","tpOrderType":"Market"})"},
        {"sell", quoteSell,
         R"({"category":"spot","symbol":"BTCUSDT","side":"Sell","orderType":"Market","qty":"0.001","marketUnit":"baseCoin"})"},
        {"market stop", stop,
         R"({"category":"spot","symbol":"BTCUSDT","side":"Sell","orderType":"Market","qty":"0.5","marketUnit":"baseCoin","orderFilter":"tpslOrder","triggerPrice":"95","triggerDirection":2})"},
        {"limit stop", stopLimit,
         R"({"category":"spot","symbol":"BTCUSDT","side":"Buy","orderType":"Limit","qty":"0.5","price":"106","orderFilter":"StopOrder","triggerPrice":"105","timeInForce":"GTC"})"},
    };
    // The bodies are compared as text, which also fixes the order of the fields.
    for (const Case& c : cases)
        EXPECT_EQ(QString::fromUtf8(writeJsonBytes(Json(BybitOrderAdapter::buildOrderBody(c.request)))),
                  QString::fromLatin1(c.body))
            << c.name;
    // Refusals name the exchange's code and text; an empty one is the spot order failure.
    BybitSpotAdapter spot;
    EXPECT_EQ(spot.extractMessage(Json(JsonObject{{"retCode", 10001}, {"retMsg", " bad "}})),
              lookUpTextWithParams("platform_error_with_code_message",
                                   {{"platform", "Bybit"}, {"code", "10001 "}, {"message", " bad"}}));
    EXPECT_EQ(spot.extractMessage(Json(JsonObject())), lookUpText("bybit_spot_order_failed"));
}

// Spot grids come from the catalogue row; futures grids from the request, else the catalogue.
TEST(BybitSymbolMeta, CatalogueRowsGiveTheGrid)
{
    // The filters stand as JSON text in the row, as they do in the catalogue; the step is read
    // from basePrecision because no qtyStep is given.
    JsonObject row;
    row["extra"] = R"({"lotSizeFilter":{"basePrecision":"0.0001","minOrderQty":"0.0001","minOrderAmt":"5"},"priceFilter":{"tickSize":"0.01"}})";
    BybitSymbolMeta m = spotSymbolMetaFromRow(row);
    EXPECT_DOUBLE_EQ(m.qtyStep, 0.0001);
    EXPECT_DOUBLE_EQ(m.minQty, 0.0001);
    EXPECT_DOUBLE_EQ(m.minOrderValue, 5);
    EXPECT_DOUBLE_EQ(m.tickSize, 0.01);
    // An unreadable first candidate ends the search; the places give a tick.
    row["extra"] = R"({"lotSizeFilter":{"qtyStep":"x","basePrecision":"0.01"}})";
    row["price_place"] = 3;
    m = spotSymbolMetaFromRow(row);
    EXPECT_DOUBLE_EQ(m.qtyStep, 0);
    EXPECT_DOUBLE_EQ(m.tickSize, 0.001);
    // Spot quantities keep a size below one step; prices without a tick lose digits past the fourth.
    const Quantised q = quantiseSpot(BybitSymbolMeta{0.001, 0, 0, 0}, 0.0004, 99.876543, std::nullopt);
    // 0.0004 is less than one step of 0.001 and is passed on unchanged, where a futures opening
    // would become 0.
    EXPECT_DOUBLE_EQ(q.quantity, 0.0004);
    EXPECT_DOUBLE_EQ(*q.price, 99.8765);
    // From one step upwards the quantity is cut as usual: 1.23456 becomes 1.234.
    EXPECT_DOUBLE_EQ(quantiseSpot(BybitSymbolMeta{0.001, 0, 0.01, 0}, 1.23456, 100.129, std::nullopt).quantity, 1.234);
    // Futures: the contract's filters and its value.
    JsonObject futuresRow;
    // Here extra is an object and not a text; the reader accepts both. The contract size becomes
    // the contract value.
    futuresRow["extra"] = JsonObject{{"lotSizeFilter", JsonObject{{"qtyStep", "0.001"}, {"minOrderQty", "0.002"}}},
                                     {"priceFilter", JsonObject{{"tickSize", "0.5"}}},
                                     {"contractSize", 100}};
    m = symbolMetaFromRow(futuresRow);
    EXPECT_DOUBLE_EQ(m.qtyStep, 0.001);
    EXPECT_DOUBLE_EQ(m.minQty, 0.002);
    EXPECT_DOUBLE_EQ(m.tickSize, 0.5);
    EXPECT_DOUBLE_EQ(m.contractValue, 100);
}

// A percent-sized strategy order below the minimum is raised to it when the capital allows.
TEST(BybitFuturesQuantity, StrategyPercentOrdersArePromotedToTheMinimumWhenAffordable)
{
    OrderRequest r;
    r.platform = "ByBit";
    r.symbol = "BTCUSDT";
    r.marketType = OrderMarketType::futures;
    r.side = OrderSide::buy;
    r.type = OrderTypeKind::market;
    // Half the minimum: 0.0005 at 60000 is worth 30, and the minimum of 0.001 is worth 60. The
    // capital and the risk limit below are measured against that 60.
    r.quantity = 0.0005;
    r.referencePrice = 60000;
    // The source is written with blanks and mixed case to show that it is still recognised as a
    // strategy.
    r.extra["source"] = " Blueprint ";
    r.extra["qtyMode"] = "percent";
    r.extra["submitQuantityUnit"] = "quote";
    r.extra["availableCapital"] = 100;
    const BybitSymbolMeta meta{0.001, 0.001, 0.1, 0};
    struct Case
    {
        const char* name;
        double capital;
        double maxValue;
        // With 100 available the 60 fits and the order is raised to 0.001. With 50 it does not,
        // and with a limit of 40 the raised order would be too large, so both end at 0.
        double want;
    } cases[] = {{"affordable", 100, 0, 0.001}, {"short of capital", 50, 0, 0}, {"above the risk limit", 100, 40, 0}};
    for (const Case& c : cases) {
        OrderRequest x = r;
        x.extra["availableCapital"] = c.capital;
        // A limit of 0 in the table means that the field is left out, not that nothing may be
        // spent.
        if (c.maxValue > 0)
            x.extra["riskMaxOrderValue"] = c.maxValue;
        const OrderRequest sent = BybitOrderAdapter::applyFuturesMeta(meta, x);
        EXPECT_DOUBLE_EQ(sent.quantity, c.want) << c.name;
        // The raise is marked in the extras, so it can be seen later that the size is not the one
        // first worked out; an order that was not raised must not carry the mark.
        EXPECT_EQ(JsonRead::boolean(Json(sent.extra), "bybitPromotedToMinQty"), c.want > 0) << c.name;
        if (c.want > 0) {
            EXPECT_DOUBLE_EQ(JsonRead::num(Json(sent.extra), "bybitAdjustedNotional"), 60) << c.name;
        }
    }
    // Not from a strategy: 0, refused; reduce-only: the minimum.
    OrderRequest plain = r;
    // Only the source is removed; the percent mode and the capital stay, which shows that those
    // alone do not allow a raise.
    plain.extra.erase("source");
    EXPECT_DOUBLE_EQ(BybitOrderAdapter::applyFuturesMeta(meta, plain).quantity, 0);
    plain.reduceOnly = true;
    EXPECT_DOUBLE_EQ(BybitOrderAdapter::applyFuturesMeta(meta, plain).quantity, 0.001);
}

// Spot orders take their symbol's catalogue grid and meet its minimum order value.
TEST_F(BybitOrders, SpotOrdersAreOnTheCatalogueGridAndMeetTheMinimumValue)
{
    auto spotAdapter = std::make_shared<BybitSpotAdapter>();
    JsonObject row;
    row["platform"] = "ByBit";
    row["type"] = "SPOT";
    row["symbol"] = "BTCUSDT";
    // On a step of 0.00000001 the quantity 0.00012345 is already on the grid and must come out
    // unchanged and without an exponent, while the price 60000.129 is cut to 60000.12.
    row["extra"] = R"({"lotSizeFilter":{"basePrecision":"0.00000001","minOrderQty":"0.000011","minOrderAmt":"5"},"priceFilter":{"tickSize":"0.01"}})";
    config().spotSymbolCatalog().assignAll({Json(row)});
    OrderRequest buy = spotRequest(OrderTypeKind::limit, OrderSide::buy, 0.00012345);
    buy.price = 60000.129;
    buy.clientOrderId = "grid-1";
    ASSERT_TRUE(await(spotAdapter->submitOrder(account, buy)).success);
    const QByteArray sent = fake.framesReceivedOn("/v5/trade").last();
    EXPECT_TRUE(sent.contains(R"("qty":"0.00012345")")) << sent.constData();
    EXPECT_TRUE(sent.contains(R"("price":"60000.12")")) << sent.constData();
    // A limit of value 1 against a minimum of 5: refused, nothing sent.
    OrderRequest small = spotRequest(OrderTypeKind::limit, OrderSide::buy, 0.001);
    // 0.001 at 1000 is worth 1. Quantity and price are both on the grid, so only the minimum value
    // can refuse this order.
    small.price = 1000;
    small.clientOrderId = "grid-2";
    const OrderResult refused = await(spotAdapter->submitOrder(account, small));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message.value_or(""), lookUpTextWithParams("order_value_below_min_current_value",
                                                                 {{"min", "5"}, {"current", "1"}}));
    EXPECT_EQ(fake.submissionsOf("grid-2"), 0);
}

// A contract the catalogue does not describe is put on the grid the service backend gives for it.
TEST_F(BybitOrders, AContractMissingFromTheCatalogueTakesTheBackendsGrid)
{
    test::FakeBackend backend;
    backend.exchangeInfo[QStringLiteral("ByBit")] =
        R"({"code":0,"data":{"spot":[],"futures":[{"symbol":"SOLUSDT","mode":"USDT","extra":{"lotSizeFilter":{"qtyStep":"0.1","minOrderQty":"0.1"},"priceFilter":{"tickSize":"0.01"}}}]}})";
    ASSERT_TRUE(backend.listen());
    qputenv("MORVI_BACKEND_URL", (backend.baseUrl() + "/api").toUtf8());
    OrderRequest r = limitBuy("sol-1", 1.27, 150.129);
    r.symbol = "SOLUSDT";
    // Removes the grid that limitBuy puts into the request; otherwise it would be used and nothing
    // else asked.
    r.extra = JsonObject();
    const OrderResult placed = await(adapter->submitOrder(account, r));
    // Taken back before the assertions, because a failing one leaves the test at once and the
    // variable would stay set for the tests after it.
    qunsetenv("MORVI_BACKEND_URL");
    ASSERT_TRUE(placed.success) << placed.message.value_or("").toStdString();
    const auto* o = fake.orderByLinkId("sol-1");
    ASSERT_TRUE(o);
    // On the step of 0.1 the size 1.27 becomes 1.2, and on the tick of 0.01 the price 150.129
    // becomes 150.12; both prove that the fetched grid was used.
    EXPECT_DOUBLE_EQ(o->qty, 1.2);
    EXPECT_DOUBLE_EQ(o->price, 150.12);
    EXPECT_EQ(backend.requestsTo(QStringLiteral("/api/exchangeInfo")).size(), 1);
    // Kept: the next order of that contract asks no more.
    ASSERT_TRUE(await(adapter->submitOrder(account, r.copyWith({.clientOrderId = QStringLiteral("sol-2")}))).success);
    EXPECT_EQ(backend.requestsTo(QStringLiteral("/api/exchangeInfo")).size(), 1);
}

// The in-memory catalogue holds the active exchange's rows only; a contract it lacks is found in the
// symbols table (the row of the wanted mode, not the first one) before the backend is asked.
TEST_F(BybitOrders, AContractOnlyInTheSymbolsTableTakesItsGrid)
{
    // Temporary folders keep the database of this test apart from real data and are deleted when
    // the test ends. The variables must be set before the database is opened.
    QTemporaryDir program, appData;
    qputenv("MORVI_PROGRAM_DIR", program.path().toUtf8());
    qputenv("APPDATA", appData.path().toUtf8());
    auto& db = ServiceRegistry::instance().put(std::make_unique<DatabaseService>());
    await(db.init());
    // The first row inserted has the wrong mode and a step and tick of 1. Taking it by mistake
    // would give a size of 1 and a price of 150, which the checks below would notice. The platform
    // is also spelled differently in the two rows.
    const QString insert = QStringLiteral("INSERT INTO symbols (platform, type, mode, symbol, extra) VALUES (?, ?, ?, ?, ?)");
    (void)await(db.execute(insert, {"Bybit", "Futures", "USDC-PERP", "SOLUSDT",
                                    R"({"lotSizeFilter":{"qtyStep":"1","minOrderQty":"1"},"priceFilter":{"tickSize":"1"}})"}));
    (void)await(db.execute(insert, {"ByBit", "Futures", "USDT", "SOLUSDT",
                                    R"({"lotSizeFilter":{"qtyStep":"0.1","minOrderQty":"0.1"},"priceFilter":{"tickSize":"0.01"}})"}));
    test::FakeBackend backend;
    // The backend runs only to show that it is not needed: it would record any request for
    // contract data.
    ASSERT_TRUE(backend.listen());
    qputenv("MORVI_BACKEND_URL", (backend.baseUrl() + "/api").toUtf8());
    OrderRequest r = limitBuy("tbl-1", 1.27, 150.129);
    r.symbol = "SOLUSDT";
    r.extra = JsonObject();
    const OrderResult placed = await(adapter->submitOrder(account, r));
    qunsetenv("MORVI_BACKEND_URL");
    qunsetenv("APPDATA");
    qunsetenv("MORVI_PROGRAM_DIR");
    ASSERT_TRUE(placed.success) << placed.message.value_or("").toStdString();
    const auto* o = fake.orderByLinkId("tbl-1");
    ASSERT_TRUE(o);
    EXPECT_DOUBLE_EQ(o->qty, 1.2);
    EXPECT_DOUBLE_EQ(o->price, 150.12);
    // The table had the contract, so the search ended there and the backend was never asked.
    EXPECT_TRUE(backend.requestsTo(QStringLiteral("/api/exchangeInfo")).isEmpty());
}
