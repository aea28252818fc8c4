// HTX spot orders on the trade socket: its replies, the orders it places on the symbol's precision,
// and what a write whose answer did not come turns into (a look-up by client id, never a second create).
#include "htx_fixture.h"

#include "common/services/htx/htx_order_adapters.h"
#include "common/services/htx/htx_spot_precision.h"
#include "common/services/htx/htx_spot_trade.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "support/fake_venue_support.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::htx;

namespace {

// Tests have two ways in. submit() calls the HTX service directly and returns the outcome of the
// socket write itself, while submitThroughOrderService() adds the order service, which looks up an
// order whose answer is missing. Both write to the same fake exchange, so its ledger and counters
// show what really left the client.
class HtxSpotTrade : public HtxFixture
{
protected:
    void SetUp() override
    {
        HtxFixture::SetUp();
        // The registry takes ownership here and m_orders keeps only a borrowed pointer, so it must
        // not be deleted or used once the registry has dropped the service.
        m_orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        m_orders->registerAdapter(std::make_shared<HtxSpotAdapter>(), OrderMarketType::spot);
        // The record's platform and id are the two parts that account() joins in its key,
        // "HTX:id:1", and its credentials are the fixture's. Change one and the other has to
        // follow, or the order service and the direct calls speak of different accounts.
        m_orders->setAccountSource({.records = [this] {
                                        return QList<Json>{Json(JsonObject{{"id", 1}, {"platform", "HTX"}, {"name", "main"}, {"status", 1},
                                                                           {"apiKey", key().toStdString()},
                                                                           {"apiSecret", secret().toStdString()}})};
                                    },
                                    .currentLoggedIn = {},
                                    .withCredentials = {}});
        TradePlatformRouter::bindService<HtxService>(QStringLiteral("HTX"));
    }
    void TearDown() override
    {
        // The binding made last in SetUp goes first, while everything the base fixture built still
        // stands.
        TradePlatformRouter::unbindService(QStringLiteral("HTX"));
        HtxFixture::TearDown();
    }
    OrderAccount account() const
    {
        OrderAccount a;
        a.platform = QStringLiteral("HTX");
        a.apiKey = key();
        a.apiSecret = secret();
        // Tests that need a socket not yet authenticated copy this account and change only this
        // key to "HTX:id:2". The credentials stay the same, so the key alone sets the two apart.
        a.accountKey = QStringLiteral("HTX:id:1");
        return a;
    }
    // The quantity is in base units for every order type. A market order passes an empty price,
    // and the caller then adds what its case needs: a reference price, a trigger or the extra
    // fields.
    static OrderRequest spot(OrderTypeKind type, OrderSide side, double qty, std::optional<double> price, const QString& id)
    {
        OrderRequest r;
        r.platform = QStringLiteral("HTX");
        r.symbol = QStringLiteral("BTCUSDT");
        r.marketType = OrderMarketType::spot;
        r.side = side;
        r.type = type;
        r.quantity = qty;
        r.price = price;
        r.clientOrderId = id;
        return r;
    }
    OrderResult submit(const OrderRequest& r) { return await(service().submitSpotOrder(account(), r)); }
    // Counts placements that went over REST. The tests expect 0 after failures as well as
    // successes, because an order sent a second time by another route could be filled twice.
    int restPlacements() const { return int(fake.requestsTo("/v1/order/orders/place").size()); }
    int lookups() const { return int(fake.requestsTo("/v1/order/orders/getClientOrder").size()); }
    // Runs an order-service submission on the manual clock, stepping it until the task ends.
    OrderResult submitThroughOrderService(ManualClock& clock, const OrderRequest& r)
    {
        auto s = start(m_orders->submitOrder(account(), r));
        // Time moves only while the task is unfinished, so an order that is answered at once ends
        // without using up any of its waits. The bound is 400 rounds of 500 ms, or 200 seconds on
        // the manual clock, after which a task that hangs fails the check below instead of
        // blocking the run.
        for (int i = 0; i < 400 && !s->done; ++i) {
            spinUntil([&] { return s->done; }, 20);
            if (!s->done)
                clock.advance(500);
        }
        EXPECT_TRUE(s->done);
        // A task that did not finish has no value; the default result lets the caller's own checks
        // fail with their messages instead of reading an empty optional.
        return s->value.value_or(OrderResult{});
    }
    OrderService* m_orders = nullptr;
};

std::optional<boost::json::value> frame(const char* json)
{
    return parseJsonBytes(QByteArray(json));
}

} // namespace

TEST(HtxSpotTradeRules, RepliesAcknowledgementsAndIds)
{
    // Each reply is judged twice and the two answers are independent: whether it belongs to
    // create-order request "c1", and whether it reports success. A refusal of our own request is
    // an acknowledgement without success, and another request's good reply is the reverse.
    struct Case
    {
        const char* reply;
        bool ack;  // for create-order request "c1"
        bool success;
    };
    // A cid or channel that is present has to match. With neither, an order id, a status or a code
    // is enough to count as an answer, but an empty data object is not. Success needs a code of
    // 200 or 0, or a status of ok after trimming and ignoring case; {"data":"123"} carries an id
    // but says neither, so it acknowledges without succeeding.
    const Case cases[] = {
        {R"({"cid":"c1","ch":"create-order","code":200,"data":{"order-id":"5"}})", true, true},
        {R"({"cid":"c2","ch":"create-order","code":200})", false, true},  // another request's reply
        {R"({"ch":"create-order","code":2003,"message":"x"})", true, false},
        {R"({"ch":"cancel","code":200})", false, true},
        {R"({"data":"123"})", true, false},
        {R"({"data":{"order-id":"5"}})", true, false},
        {R"({"data":{}})", false, false},
        {R"({"status":" OK "})", true, true},
        {R"({"code":"0"})", true, true},
        {R"({"err-code":0})", true, true},
        {R"({"code":500,"status":"ok"})", true, false},  // the code decides
        {R"({"status":"error"})", true, false},
        {R"({"action":"req","ch":"auth","code":200})", false, true},
    };
    for (const Case& c : cases) {
        const auto v = frame(c.reply);
        ASSERT_TRUE(v) << c.reply;
        EXPECT_EQ(isSpotOrderWsAck(*v, QStringLiteral("create-order"), QStringLiteral("c1")), c.ack) << c.reply;
        EXPECT_EQ(isSpotOrderWsSuccess(*v), c.success) << c.reply;
    }
    // The exchange's text is kept and its code appended. A code with no text falls back to the
    // general failure message, without the number.
    EXPECT_EQ(spotOrderWsMessage(*frame(R"({"message":"balance insufficient","code":2003})")), "balance insufficient (code=2003)");
    EXPECT_EQ(spotOrderWsMessage(*frame(R"({"err-msg":"bad"})")), "bad");
    EXPECT_EQ(spotOrderWsMessage(*frame(R"({"code":2003})")), lookUpText("htx_spot_trade_ws_request_failed"));
    // The id may come as a text, which is trimmed, as a number, or inside an object under either
    // spelling of the key. An empty object gives no id rather than an empty one.
    EXPECT_EQ(spotOrderIdOf(*frame(R"({"data":" 77 "})")), std::optional<QString>("77"));
    EXPECT_EQ(spotOrderIdOf(*frame(R"({"data":78})")), std::optional<QString>("78"));
    EXPECT_EQ(spotOrderIdOf(*frame(R"({"data":{"order_id":"79"}})")), std::optional<QString>("79"));
    EXPECT_EQ(spotOrderIdOf(*frame(R"({"data":{}})")), std::nullopt);
    // One reply may mix every form: a text split at commas and spaces, a plain number, and an
    // object whose values are a text or a list. The word "null" is dropped, and the set keeps an
    // id given twice only once.
    const auto ids = frame(R"([" 1, 2  3,null", 4, {"order-id":"5","client-order-id":["6"]}])");
    EXPECT_EQ(spotCancelIds(&*ids), (std::set<QString>{"1", "2", "3", "4", "5", "6"}));
    // The scale read here is what a refused amount is cut to before the second try. A scale of 40
    // is capped at 12 decimals, and an error that names no scale yields nothing, so there is
    // nothing to cut to.
    EXPECT_EQ(spotAmountScaleFromError("Order amount precision error, scale: `2`"), std::optional<int>(2));
    EXPECT_EQ(spotAmountScaleFromError("order-orderamount-precision-error scale=40"), std::optional<int>(12));
    EXPECT_EQ(spotAmountScaleFromError("order amount precision error"), std::nullopt);
    // Request ids are told apart even on a clock standing still.
    ManualClock clock;
    Clock::setInstance(&clock);
    const QString a = spotTradeRequestId();
    const QString b = spotTradeRequestId();
    // The clock instance points at a local variable, so it is cleared before that variable goes
    // out of scope and before any check runs.
    Clock::setInstance(nullptr);
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(QStringLiteral("htx-spot-"))) << a.toStdString();
}

TEST_F(HtxSpotTrade, OrdersOnTheSymbolsPrecisionOverTheSocket)
{
    // A limit on the grid: 0.29 at two decimals stays 0.29; the amount floored to six.
    OrderResult r = submit(spot(OrderTypeKind::limit, OrderSide::buy, 0.1234567, 43000.299, "101"));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    ASSERT_EQ(fake.spotLedger().size(), 1);
    EXPECT_EQ(fake.spotLedger()[0].via, "ws");
    // Numbers are cut, not rounded. Rounding would turn 43000.299 into 43000.3 and 0.1234567 into
    // 0.123457, making the buy dearer and larger than what was asked for.
    EXPECT_EQ(fake.spotLedger()[0].price, "43000.29");
    EXPECT_EQ(fake.spotLedger()[0].amount, "0.123456");
    EXPECT_EQ(fake.spotLedger()[0].type, "buy-limit");
    EXPECT_EQ(fake.spotLedger()[0].clientOrderId, "101");
    // After a success the request id is the exchange's order id. An order refused before sending
    // has none, and carries the locally made "htx-spot-" id instead, as the refusals further down
    // check.
    EXPECT_EQ(r.requestId, fake.spotLedger()[0].orderId);
    // A market buy spends the quote value; one normalised from the quote spends what was entered.
    OrderRequest buy = spot(OrderTypeKind::market, OrderSide::buy, 0.01, {}, "102");
    // The reference price turns the base quantity into the quote value: 0.01 x 43000 = 430.
    // Without it a market buy has no value to send and is refused, as the first refusal below
    // shows.
    buy.referencePrice = 43000;
    ASSERT_TRUE(submit(buy).success);
    EXPECT_EQ(fake.spotLedger()[1].amount, "430");
    buy.clientOrderId = "103";
    buy.extra["normalizedFromQuote"] = true;
    // Here the entered 120 goes out unchanged, although quantity and reference price are still
    // 0.01 and 43000 and would give 430. Multiplying again would spend an amount the user never
    // typed.
    buy.extra["normalizedOriginalQuantity"] = 120;
    ASSERT_TRUE(submit(buy).success);
    EXPECT_EQ(fake.spotLedger()[2].amount, "120");
    // A client id HTX would refuse is sent as 18 digits of its own, and looked up by them.
    ASSERT_TRUE(submit(spot(OrderTypeKind::limit, OrderSide::sell, 0.5, 44000, "web-7")).success);
    const QString sent = fake.spotLedger().last().clientOrderId;
    EXPECT_EQ(sent, normalizeClientOrderId("web-7"));
    EXPECT_EQ(sent.size(), 18);
    // The look-up is given the id as the caller knows it, "web-7", and still finds the order, so
    // it has to apply the same conversion as the submission. If the two drifted apart, a placed
    // order would be reported as not found.
    EXPECT_EQ(await(service().lookupSpotOrderByClientId(account(), "web-7")).state, OrderLookupResult::State::found);
    EXPECT_EQ(await(service().lookupSpotOrderByClientId(account(), "999")).state, OrderLookupResult::State::notFound);
    EXPECT_EQ(restPlacements(), 0);
    // Four orders so far, one create each: 101, 102, 103 and web-7. The same figure is checked
    // again after the refusals to show that none of them reached the socket.
    EXPECT_EQ(fake.spotSocketCreates(), 4);

    // Refused before anything is sent.
    struct Refusal
    {
        const char* name;
        OrderRequest request;
        const char* key;
    };
    OrderRequest noReference = spot(OrderTypeKind::market, OrderSide::buy, 2, {}, "110");
    // At six decimals 0.0000001 is cut to 0, which gets the same message as an amount that cannot
    // be valued.
    OrderRequest tiny = spot(OrderTypeKind::limit, OrderSide::buy, 0.0000001, 43000, "111");
    OrderRequest noPrice = spot(OrderTypeKind::limit, OrderSide::buy, 0.1, {}, "112");
    const Refusal refusals[] = {
        {"market buy without a price to value it", noReference, "htx_spot_order_quantity_invalid"},
        {"amount the precision turns into 0", tiny, "htx_spot_order_quantity_invalid"},
        {"limit without a price", noPrice, "htx_spot_limit_order_missing_valid_price"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        const OrderResult out = submit(c.request);
        EXPECT_FALSE(out.success);
        // notSent tells the caller that the order cannot exist at the exchange, so no look-up is
        // needed. It must not be confused with unknown, where the order may be there.
        EXPECT_EQ(out.delivery, OrderDelivery::notSent);
        EXPECT_EQ(out.message, lookUpText(QString::fromLatin1(c.key)));
        EXPECT_TRUE(out.requestId.value_or("").startsWith("htx-spot-"));
    }
    EXPECT_EQ(fake.spotSocketCreates(), 4);

    // A refusal naming the amount's scale: tried once more (a new request id) with the amount cut to
    // it; when the cut changes nothing, or the second try is refused too, the refusal is the answer.
    struct Scale
    {
        const char* id;
        double quantity;
        int refusals;
        int creates;
        const char* placed;  // amount the exchange took, "" for none
    };
    // The scale named is 2. 0.123456 is refused, cut to 0.12 and accepted on the second create.
    // 0.12 is unchanged by the cut, so there is one create and the refusal stands. In the last row
    // both creates are refused and no third follows.
    const Scale scales[] = {{"120", 0.123456, 1, 2, "0.12"}, {"121", 0.12, 1, 1, ""}, {"122", 0.123456, 2, 2, ""}};
    for (const Scale& c : scales) {
        SCOPED_TRACE(c.id);
        // No row queues more refusals than it makes creates, so each queue is used up within its
        // row. A fault left over would strike the next row's order.
        for (int i = 0; i < c.refusals; ++i)
            fake.queueSpotTradeFault(FakeHtx::SpotTradeFault::amountScale);
        const int before = fake.spotSocketCreates();
        r = submit(spot(OrderTypeKind::limit, OrderSide::buy, c.quantity, 43000, c.id));
        EXPECT_EQ(r.success, *c.placed != 0) << r.message.value_or("").toStdString();
        EXPECT_EQ(fake.spotSocketCreates() - before, c.creates);
        if (*c.placed) {
            EXPECT_EQ(fake.spotLedger().last().amount, c.placed);
            // Only the request id is new on the second try. The client id has to stay the one the
            // caller gave, since that is what a later look-up uses.
            EXPECT_EQ(fake.spotLedger().last().clientOrderId, c.id);
        } else {
            EXPECT_EQ(r.message, "order amount precision error, scale: `2` (code=2003)");
        }
    }
    EXPECT_EQ(restPlacements(), 0);
}

TEST_F(HtxSpotTrade, StopMarketOrdersGoOnTheSocketWithTheirTrigger)
{
    struct Case
    {
        const char* name;
        OrderSide side;
        double trigger;
        const char* wantType;
        const char* wantOp;
        const char* wantAmount;  // a buy spends the quote value
    };
    // Both triggers lie on the side of the 43000 reference that the price has yet to reach: 42000
    // is below, so the sell waits for "lte", and 43500 is above, so the buy waits for "gte". The
    // buy's amount is valued at the reference, 0.01 x 43000 = 430; at the trigger it would have
    // been 435.
    const Case cases[] = {
        {"sell falling to its trigger", OrderSide::sell, 42000, "sell-market", "lte", "0.01"},
        {"buy rising to its trigger", OrderSide::buy, 43500, "buy-market", "gte", "430"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderRequest r = spot(OrderTypeKind::marketStopLoss, c.side, 0.01, {}, QString::number(300 + ++n));
        r.triggerPrice = c.trigger;
        r.referencePrice = 43000;
        const OrderResult placed = submit(r);
        ASSERT_TRUE(placed.success) << placed.message.value_or("").toStdString();
        const FakeHtx::SpotOrder o = fake.spotLedger().last();
        EXPECT_EQ(o.via, "ws");
        EXPECT_EQ(o.type, c.wantType);
        EXPECT_EQ(o.op, c.wantOp);
        EXPECT_EQ(o.stopPrice, QString::number(c.trigger, 'f', 0));
        // A triggered market order has no limit price, so the field stays empty and the trigger
        // travels only as the stop price.
        EXPECT_TRUE(o.price.isEmpty());
        EXPECT_EQ(o.amount, c.wantAmount);
        // Shown at once as a waiting conditional market order.
        const OrderRow* row = nullptr;
        for (const OrderRow& listed : m_orders->spotOpenOrders().accountRows(QStringLiteral("HTX:id:1")))
            if (OrderRowRules::text(listed, "orderId") == o.orderId)
                row = &listed;
        ASSERT_TRUE(row);
        EXPECT_EQ(OrderRowRules::text(*row, "type"), QString::fromLatin1(c.wantType).toUpper());
        EXPECT_EQ(OrderRowRules::text(*row, "typeLabel"), lookUpText("conditional_market_order_label"));
        EXPECT_EQ(OrderRowRules::text(*row, "status"), "UNTRIGGERED");
    }
    // Without the socket nothing is sent: REST has no stop-market form. (Refused on connecting and
    // when asked again.)
    fake.queueAuthFault(FakeHtx::AuthFault::refuse);
    fake.queueAuthFault(FakeHtx::AuthFault::refuse);
    OrderAccount other = account();
    // The first account's socket is already authenticated by the orders above and would not meet
    // the queued refusals. A new key forces a new authentication.
    other.accountKey = QStringLiteral("HTX:id:2");
    OrderRequest r = spot(OrderTypeKind::marketStopLoss, OrderSide::sell, 0.01, {}, "309");
    r.triggerPrice = 42000;
    r.referencePrice = 43000;
    const OrderResult refused = await(service().submitSpotOrder(other, r));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.delivery, OrderDelivery::notSent);
    EXPECT_EQ(refused.message, lookUpText("htx_spot_trade_ws_auth_failed"));
    EXPECT_EQ(fake.spotSubmissionsOf("309"), 0);
    EXPECT_EQ(restPlacements(), 0);
}

// Through the order service: an answered write settles at once; one whose answer never came is
// looked up by its client id (found, or "outcome unknown" after the look-up window), never created
// again, neither on the socket nor over REST, also when the same order is submitted once more.
TEST_F(HtxSpotTrade, AWriteWithoutAnAnswerIsLookedUpNeverCreatedAgain)
{
    ManualClock& clock = manualClock();
    using F = FakeHtx::SpotTradeFault;
    struct Case
    {
        const char* name;
        // Empty means that the exchange answers normally. The other values say at which point the
        // exchange breaks the exchange of messages, which decides whether the order exists when
        // the answer is missing.
        std::optional<F> fault;
        bool success;
        int placed;
        bool lookedUp;
        const char* message;  // failures only
    };
    // The look-up column follows the missing answer, not the closed socket: closing after the
    // answer needs none. The last two rows look the same to the client, which has written an order
    // and heard nothing. Only the look-up separates them, finding the order in the first and
    // ending as unknown in the second.
    const Case cases[] = {
        {"answered", std::nullopt, true, 1, false, ""},
        {"refused", F::refuse, false, 0, false, "account balance insufficient (code=2003)"},
        {"closed after the answer", F::closeAfterAck, true, 1, false, ""},
        {"answered without cid while alone", F::noCid, true, 1, false, ""},
        {"closed after placing, before the answer", F::closeBeforeAck, true, 1, true, ""},
        {"closed before placing", F::dropUnplaced, false, 0, true, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number has 18 digits and reaches the ledger unchanged. Each row gets its own,
        // otherwise a look-up could find the order of an earlier row and report a success that is
        // not this one's.
        const QString clientId = QString::number(176758224500040000LL + ++n);
        if (c.fault)
            fake.queueSpotTradeFault(*c.fault);
        // The fake's counters run on across the rows, so each row compares with the values taken
        // just before its own order.
        const int creates = fake.spotSocketCreates();
        const int ledger = int(fake.spotLedger().size());
        const int lookedUp = lookups();
        const OrderRequest request = spot(OrderTypeKind::limit, OrderSide::buy, 0.01, 43000, clientId);
        const OrderResult r = submitThroughOrderService(clock, request);
        EXPECT_EQ(r.success, c.success) << r.message.value_or("").toStdString();
        EXPECT_EQ(fake.spotSocketCreates() - creates, 1);
        EXPECT_EQ(int(fake.spotLedger().size()) - ledger, c.placed);
        // Only whether a look-up took place is compared, not how many there were, because it may
        // be repeated within its window while the order is not found.
        EXPECT_EQ(lookups() > lookedUp, c.lookedUp);
        if (*c.message) {
            EXPECT_EQ(r.message, QString::fromLatin1(c.message));
        }
        if (!c.success && c.lookedUp) {
            EXPECT_EQ(r.delivery, OrderDelivery::unknown) << "said so, never a refusal";
            // Submitted again: the look-up answers, nothing is created.
            const OrderResult again = submitThroughOrderService(clock, request);
            EXPECT_FALSE(again.success);
            // The count still starts from before the first submission, so 1 covers both: the
            // repeat added no create.
            EXPECT_EQ(fake.spotSocketCreates() - creates, 1);
        }
        if (c.success && c.placed) {
            EXPECT_EQ(fake.spotLedger().last().clientOrderId, clientId);
        }
        // This holds for each row whatever the outcome, and it is the rule the whole table
        // protects: one client id reaches the exchange at most once.
        EXPECT_LE(fake.spotSubmissionsOf(clientId), 1);
    }
    EXPECT_EQ(restPlacements(), 0) << "never placed again over REST";
}

TEST_F(HtxSpotTrade, SlowReplyIsAnUnknownOutcomeAfterEightSeconds)
{
    ManualClock& clock = manualClock();
    // Authenticated first, so only the order's own wait runs on the clock.
    ASSERT_TRUE(await(service().warmupSpotOrderWs(account())));
    fake.queueSpotTradeFault(FakeHtx::SpotTradeFault::slow);
    auto s = start(service().submitSpotOrder(account(), spot(OrderTypeKind::limit, OrderSide::buy, 0.01, 43000, "401")));
    // The ledger entry shows that the order was written and the wait for its answer is running.
    // Advancing the clock earlier could use up time before that wait had started.
    ASSERT_TRUE(spinUntil([&] { return fake.spotLedger().size() == 1; }));
    clock.advance(7999);
    // Lets a timer that fires too early show itself: at 7999 ms the task must still be open, and
    // the single millisecond that follows ends it at exactly 8000.
    QCoreApplication::processEvents();
    EXPECT_FALSE(s->done);
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return s->done; }));
    ASSERT_TRUE(s->value);
    // The exchange holds this order, so calling the timeout a refusal or notSent would invite the
    // caller to place it again.
    EXPECT_EQ(s->value->delivery, OrderDelivery::unknown);
    EXPECT_EQ(s->value->message, lookUpText("htx_ws_order_ack_timeout"));
    // The late answer changes nothing; the order is found by its client id.
    fake.releaseSpotReplies();
    EXPECT_EQ(await(service().lookupSpotOrderByClientId(account(), "401")).state, OrderLookupResult::State::found);
    EXPECT_EQ(fake.spotSocketCreates(), 1);
    EXPECT_EQ(restPlacements(), 0);
}

// A reply without cid can only be told apart while its request is the only one waiting: with two
// waiting it answers neither, and the order it belongs to becomes an unknown outcome.
TEST_F(HtxSpotTrade, AReplyWithoutCidNeverAnswersAnotherRequest)
{
    ManualClock& clock = manualClock();
    ASSERT_TRUE(await(service().warmupSpotOrderWs(account())));
    fake.queueSpotTradeFault(FakeHtx::SpotTradeFault::slowNoCid);
    fake.queueSpotTradeFault(FakeHtx::SpotTradeFault::slow);
    auto first = start(service().submitSpotOrder(account(), spot(OrderTypeKind::limit, OrderSide::buy, 0.01, 43000, "501")));
    auto second = start(service().submitSpotOrder(account(), spot(OrderTypeKind::limit, OrderSide::sell, 0.02, 44000, "502")));
    // Both orders have to be at the exchange before a reply is released. Were only one waiting, a
    // reply without cid would rightly be taken as its answer, and the test would show nothing.
    ASSERT_TRUE(spinUntil([&] { return fake.spotLedger().size() == 2; }));
    // Both wait; the reply without cid comes first, then the other's own.
    fake.releaseSpotReplies();
    ASSERT_TRUE(spinUntil([&] { return first->done || second->done; }));
    // Which task ends first is not fixed, so the pair is sorted by state instead of assuming that
    // the first one started is the one left waiting.
    const auto& answered = first->done ? first : second;
    const auto& waiting = first->done ? second : first;
    ASSERT_TRUE(answered->value);
    EXPECT_TRUE(answered->value->success);
    EXPECT_EQ(answered->value->requestId, fake.spotLedger().last().orderId) << "the order of the reply with its cid";
    EXPECT_FALSE(waiting->done);
    // Runs out the wait of the order that nobody answered. It ends as unknown, and the two creates
    // counted below show that it was not sent again.
    clock.advance(HtxService::kTradeAckWaitMs);
    ASSERT_TRUE(spinUntil([&] { return waiting->done; }));
    EXPECT_EQ(waiting->value->delivery, OrderDelivery::unknown);
    EXPECT_EQ(fake.spotSocketCreates(), 2);
}

TEST_F(HtxSpotTrade, SocketAuthenticationPingsAndNoRestFallback)
{
    // One authentication (version 2.1, signed over the trade socket's own path) for concurrent warm-ups.
    const int auths = fake.authsReceived();
    // Both warm-ups start before either is awaited, so the second arrives while the first is still
    // authenticating. They must share that one attempt, and the order sent afterwards uses the
    // same authenticated socket.
    auto a = start(service().warmupSpotOrderWs(account()));
    auto b = start(service().warmupSpotOrderWs(account()));
    ASSERT_TRUE(spinUntil([&] { return a->done && b->done; }));
    EXPECT_EQ(a->value->value_or(""), HtxService::buildOrderWsKey(account(), false));
    EXPECT_EQ(fake.authsReceived() - auths, 1);
    EXPECT_TRUE(await(service().submitSpotOrder(account(), spot(OrderTypeKind::limit, OrderSide::buy, 0.01, 43000, "601"))).success);
    EXPECT_EQ(fake.authsReceived() - auths, 1);
    // The exchange's ping is answered in its own form.
    fake.pingPrivate(1767582245000);
    std::shared_ptr<FakeHtx::Connection> trade;
    // The ping goes to the private connections, and the one on the trade path has to be picked out
    // by its path before its pong and its last frame can be checked.
    for (const auto& c : fake.privateConnections())
        if (c->path == "/ws/trade")
            trade = c;
    ASSERT_TRUE(trade);
    ASSERT_TRUE(spinUntil([&] { return trade->pongs == 1; }));
    EXPECT_TRUE(trade->received.last().contains(R"("ts":1767582245000)")) << trade->received.last().toStdString();

    // A socket that cannot be authenticated has had nothing written: the order is refused with that
    // reason, and nothing goes over REST.
    fake.queueAuthFault(FakeHtx::AuthFault::refuse);
    fake.queueAuthFault(FakeHtx::AuthFault::refuse);
    OrderAccount other = account();
    other.accountKey = QStringLiteral("HTX:id:2");
    // Taken after order 601, so that its create is not counted and any increase would come from
    // the refused order.
    const int creates = fake.spotSocketCreates();
    const OrderResult r = await(service().submitSpotOrder(other, spot(OrderTypeKind::limit, OrderSide::buy, 0.01, 43000, "602")));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message.value_or(""), lookUpText("htx_spot_trade_ws_auth_failed"));
    EXPECT_EQ(fake.spotSubmissionsOf("602"), 0);
    EXPECT_EQ(fake.spotSocketCreates(), creates);
    EXPECT_EQ(restPlacements(), 0);
}

TEST_F(HtxSpotTrade, CancelsGoOnTheSocketByOneId)
{
    ASSERT_TRUE(submit(spot(OrderTypeKind::limit, OrderSide::buy, 0.01, 43000, "701")).success);
    ASSERT_TRUE(submit(spot(OrderTypeKind::limit, OrderSide::sell, 0.01, 44000, "702")).success);
    const QString firstId = fake.spotLedger()[0].orderId;
    // Counts only the cancel frames, because the same socket also carries the creates and whatever
    // else the client writes.
    auto cancelFrames = [&] {
        int n = 0;
        for (const QByteArray& f : fake.framesReceivedOn("/ws/trade"))
            n += f.contains(R"("ch":"cancel")");
        return n;
    };
    struct Case
    {
        const char* name;
        JsonObject row;
        bool success;
        QString message;
        const char* sentKey;  // the one id list sent, "" when nothing is sent
    };
    // The rows depend on their order. The first cancels by order id even though a client id is
    // present. The second treats the text "null" as no id and falls back to clientAlgoId. The
    // third repeats the first row's id and is refused because that order has already been
    // cancelled. The last has nothing to name the order by, so it fails locally.
    const Case cases[] = {
        {"by the order id, also when the row has a client id",
         JsonObject{{"orderId", firstId.toStdString()}, {"clientOrderId", "701"}}, true, "", "order-ids"},
        {"a row that knows only its client id", JsonObject{{"orderId", "null"}, {"clientAlgoId", "702"}}, true, "", "client-order-ids"},
        {"cancelled already: the exchange's refusal of that id",
         JsonObject{{"orderId", firstId.toStdString()}}, false, "the order state is error (code=order-orderstate-error)", "order-ids"},
        {"no id at all", JsonObject{{"orderId", "null"}}, false, lookUpText("missing_order_identifier"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = cancelFrames();
        const Json out(await(service().cancelSpotOrder(account(), c.row)));
        EXPECT_EQ(JsonRead::boolean(out, "success"), c.success);
        EXPECT_EQ(JsonRead::str(out, "message"), c.message);
        EXPECT_EQ(cancelFrames() - before, *c.sentKey ? 1 : 0);
        if (*c.sentKey) {
            EXPECT_TRUE(fake.framesReceivedOn("/ws/trade").last().contains(QByteArray("\"") + c.sentKey + "\":["));
        }
    }
    EXPECT_EQ(fake.spotLedger()[0].state, "canceled");
    EXPECT_EQ(fake.spotLedger()[1].state, "canceled");
    EXPECT_TRUE(fake.requestsTo("/v1/order/orders/submitCancelClientOrder").isEmpty());

    // A cancel written without an answer fails with that text at once: no look-up, never a success.
    ASSERT_TRUE(submit(spot(OrderTypeKind::limit, OrderSide::buy, 0.01, 42000, "703")).success);
    const QString third = fake.spotLedger().last().orderId;
    // Every REST request is counted, not just the look-up path, so a look-up or cancel by any REST
    // route would show as a difference.
    const auto looks = fake.rest.requests().size();
    // The exchange carries out the cancel and then drops the answer. The client cannot tell this
    // from a cancel that was lost, so it reports a failure with a text even though the order is
    // gone.
    fake.dropNextSpotCancelAfterCancelling = true;
    const Json unanswered(await(service().cancelSpotOrder(account(), JsonObject{{"orderId", third.toStdString()}, {"clientOrderId", "703"}})));
    EXPECT_FALSE(JsonRead::boolean(unanswered, "success"));
    EXPECT_FALSE(JsonRead::str(unanswered, "message").isEmpty());
    EXPECT_EQ(fake.rest.requests().size(), looks);
    EXPECT_TRUE(fake.requestsTo("/v1/order/orders/" + firstId + "/submitcancel").isEmpty());
}

// A spot symbol's precision from its catalogue row, and order numbers cut to it exactly in decimal.
TEST(HtxSpotPrecision, CatalogueRowsAndOrderNumbers)
{
    // Builds a catalogue row whose exchange-specific fields sit under "extra", while price_place
    // is set on the row itself only when given. This lets a case pit the two places against each
    // other.
    auto metaOf = [](JsonObject extra, std::optional<int> pricePlace = std::nullopt) {
        JsonObject row{{"platform", "HTX"}, {"symbol", "BTCUSDT"}, {"extra", std::move(extra)}};
        if (pricePlace)
            row["price_place"] = *pricePlace;
        return htx::spotSymbolMetaFromCatalogueRow(Json(row));
    };
    const htx::SpotSymbolMeta a = metaOf({{"amount-precision", 4}});
    EXPECT_EQ(a.amountPrecision, 4);
    // The step follows from the decimals, 4 giving 0.0001. The next check goes the other way: a
    // step size of "0.001" gives 3 decimals.
    EXPECT_DOUBLE_EQ(a.amountStep.value_or(0), 0.0001);
    EXPECT_EQ(metaOf({{"LOT_SIZE", JsonObject{{"stepSize", "0.001"}}}}).amountPrecision, 3);
    EXPECT_EQ(metaOf({{"pricePrecision", 5}}, 2).pricePrecision, 2) << "the row's own price places win";
    // Decimals are capped at 12, the same limit as for a scale read from an error text.
    EXPECT_EQ(metaOf({{"amountPrecision", 15}}).amountPrecision, 12);
    EXPECT_EQ(metaOf({{"valuePrecision", "6"}}).valuePrecision, 6);
    // A step of 0 cannot divide anything, so it counts as missing and the next name, qtyStep, is
    // read.
    EXPECT_DOUBLE_EQ(metaOf({{"amountStep", 0}, {"qtyStep", "0.5"}}).amountStep.value_or(0), 0.5);
    EXPECT_FALSE(metaOf({}).priceStep);

    EXPECT_EQ(htx::decimalsFromStep(0.25), 2);
    EXPECT_EQ(htx::decimalsFromStep(0.00025), 5);
    EXPECT_EQ(htx::decimalsFromStep(10), 0);
    struct Case
    {
        std::optional<int> precision;
        std::optional<double> step;
        double value;
        double quantised;
    };
    // Values are cut down to a multiple of the step or to the decimals: 0.74 on 0.25 holds two
    // whole steps, so 0.5. With neither given, eight decimals are kept, and -1 passes through. The
    // last two rows need decimal arithmetic: in binary 0.29 x 100 and 0.3 / 0.1 fall just short of
    // 29 and 3, and flooring them would give 0.28 and 0.2.
    const Case cases[] = {
        {std::nullopt, 0.001, 1.23456, 1.234},
        {std::nullopt, 0.25, 0.74, 0.5},
        {std::nullopt, 5.0, 7, 5},
        {2, std::nullopt, 1.23456, 1.23},
        {std::nullopt, std::nullopt, 1.123456789, 1.12345678},
        {std::nullopt, std::nullopt, -1, -1},
        // On the grid a value keeps its value.
        {2, std::nullopt, 0.29, 0.29},
        {std::nullopt, 0.1, 0.3, 0.3},
    };
    // Compared exactly, with no tolerance, so a result that is one binary digit off fails.
    for (const Case& c : cases)
        EXPECT_EQ(htx::quantizeSpotNumber(c.precision, c.step, c.value), c.quantised) << c.value;
    EXPECT_EQ(htx::formatSpotNumber(std::nullopt, 1.0, 100), "100");
    // The sum is 0.30000000000000004 in binary; eight decimals remove the tail. The precision is
    // an upper limit, not a width, so 12.34 at four decimals and 3.0 at two get no trailing zeros.
    EXPECT_EQ(htx::formatSpotNumber(std::nullopt, std::nullopt, 0.1 + 0.2), "0.3");
    EXPECT_EQ(htx::formatSpotNumber(4, std::nullopt, 12.34), "12.34");
    EXPECT_EQ(htx::formatSpotNumber(2, std::nullopt, 3.0), "3");
}
