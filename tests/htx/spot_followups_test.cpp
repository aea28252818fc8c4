// HTX spot orders with the order service: stop-limit and stop-market orders with their trigger and direction, the
// local row an accepted order shows at once, and the one look 1200 ms later.
#include "htx_fixture.h"

#include "common/services/htx/htx_order_adapters.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Adds to the base fixture what an order needs to go through the order service as well as straight
// to the HTX service: the spot adapter, a source of account records and the platform binding.
class HtxSpotFollowups : public HtxFixture
{
protected:
    void SetUp() override
    {
        HtxFixture::SetUp();
        m_orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        m_orders->registerAdapter(std::make_shared<HtxSpotAdapter>(), OrderMarketType::spot);
        // The tests that move an order pass only the account key "HTX:id:1", without credentials.
        // This source supplies the matching record, with platform HTX, id 1, the key and the
        // secret. The lambda holds the fixture's pointer and reads the key and secret each time it
        // is called.
        m_orders->setAccountSource({.records = [this] {
                                        return QList<Json>{Json(JsonObject{{"id", 1}, {"platform", "HTX"}, {"name", "main"}, {"status", 1},
                                                                           {"apiKey", key().toStdString()},
                                                                           {"apiSecret", secret().toStdString()}})};
                                    },
                                    .currentLoggedIn = {},
                                    .withCredentials = {}});
        TradePlatformRouter::bindService<HtxService>(QStringLiteral("HTX"));
    }
    // The binding was made through a static call and is not held by the fixture, so it is taken
    // back here, before the base tears down its own part.
    void TearDown() override
    {
        TradePlatformRouter::unbindService(QStringLiteral("HTX"));
        HtxFixture::TearDown();
    }
    OrderAccount account() const
    {
        OrderAccount a;
        a.platform = QStringLiteral("HTX");
        a.apiKey = key();
        a.apiSecret = secret();
        // Has to agree with the id of the record in SetUp and with the key openRows reads by;
        // otherwise a placed order's row would not be found.
        a.accountKey = QStringLiteral("HTX:id:1");
        return a;
    }
    // Fills in what the orders here have in common. The trigger and reference prices stay unset,
    // so a stop order has to add them itself, and a market order passes no price.
    static OrderRequest spot(OrderTypeKind type, OrderSide side, double qty, std::optional<double> price, const char* id)
    {
        OrderRequest r;
        r.platform = QStringLiteral("HTX");
        r.symbol = QStringLiteral("BTCUSDT");
        r.marketType = OrderMarketType::spot;
        r.side = side;
        r.type = type;
        r.quantity = qty;
        r.price = price;
        r.clientOrderId = QString::fromLatin1(id);
        return r;
    }
    // Returns copies, so a row taken from here can still be used after the list has changed.
    QList<OrderRow> openRows()
    {
        QList<OrderRow> out;
        for (const OrderRow& r : m_orders->spotOpenOrders().accountRows(QStringLiteral("HTX:id:1")))
            out << r;
        return out;
    }
    OrderService* m_orders = nullptr;
};

} // namespace

TEST_F(HtxSpotFollowups, StopLimitOrdersCarryTheirTriggerAndDirection)
{
    struct Case
    {
        const char* name;
        OrderSide side;
        double trigger;
        const char* op;   // extra "operator", "" for none
        const char* tif;  // "" for none
        const char* wantType;
        const char* wantOp;
    };
    // The trigger against the reference of 43000 decides the direction, not the side: the sell at
    // 42000 gives "lte" and the sell at 43000 itself gives "gte". In the last case 43500 would
    // give "gte", but the extra "LTE" is taken instead, in lower case.
    const Case cases[] = {
        {"above the reference rises", OrderSide::buy, 43500.129, "", "", "buy-stop-limit", "gte"},
        {"at the reference counts as rising", OrderSide::sell, 43000, "", "fok", "sell-stop-limit-fok", "gte"},
        {"below the reference falls", OrderSide::sell, 42000, "", "", "sell-stop-limit", "lte"},
        {"the extra's direction wins", OrderSide::buy, 43500, "LTE", "", "buy-stop-limit", "lte"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own client order id, from 2001 on. The temporary behind constData()
        // lives until the call ends, and spot() copies the text.
        OrderRequest r = spot(OrderTypeKind::limitStopLoss, c.side, 0.01, 43100, QByteArray("200" + QByteArray::number(++n)).constData());
        r.triggerPrice = c.trigger;
        r.referencePrice = 43000;
        // An empty text leaves the key out of the extras, so the direction has to come from the
        // prices.
        if (*c.op)
            r.extra["operator"] = c.op;
        if (*c.tif)
            r.timeInForce = QString::fromLatin1(c.tif);
        const OrderResult placed = await(service().submitSpotOrder(account(), r));
        ASSERT_TRUE(placed.success) << placed.message.value_or("").toStdString();
        const FakeHtx::SpotOrder o = fake.spotLedger().last();
        EXPECT_EQ(o.type, c.wantType);
        EXPECT_EQ(o.op, c.wantOp);
        // The trigger is cut to two decimals, not rounded: 43500.129 is sent as 43500.12.
        EXPECT_EQ(o.stopPrice.toDouble(), std::floor(c.trigger * 100) / 100) << "on the price precision";
        EXPECT_EQ(o.price, "43100") << "written without trailing zeros";
    }
    // Refused before anything is sent.
    struct Refusal
    {
        const char* name;
        std::optional<double> trigger;
        std::optional<double> reference;
        std::optional<double> price;
        const char* key;
    };
    // Each case lacks something different. The second has neither a reference nor a limit price
    // and expects the message about the direction, so the direction is looked at before the limit
    // price.
    const Refusal refusals[] = {
        {"no trigger", std::nullopt, 43000, 43100, "htx_spot_plan_missing_valid_trigger_price"},
        {"no direction: nothing to compare with", 43000, std::nullopt, std::nullopt, "htx_spot_conditional_missing_valid_trigger_direction"},
        {"no limit price", 43000, 42000, std::nullopt, "htx_spot_limit_plan_missing_valid_price"},
    };
    // Taken after the accepted orders, so that the refusals can be shown to add nothing to the
    // ledger.
    const auto sent = fake.spotLedger().size();
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        OrderRequest r = spot(OrderTypeKind::limitStopLoss, OrderSide::buy, 0.01, c.price, "2999");
        r.triggerPrice = c.trigger;
        r.referencePrice = c.reference;
        const OrderResult out = await(service().submitSpotOrder(account(), r));
        EXPECT_FALSE(out.success);
        EXPECT_EQ(out.message, lookUpText(QString::fromLatin1(c.key)));
    }
    EXPECT_EQ(fake.spotLedger().size(), sent);
    EXPECT_EQ(fake.spotSocketCreates(), int(sent)) << "every order on the trade socket";
    EXPECT_TRUE(fake.requestsTo("/v1/order/orders/place").isEmpty());
}

// An accepted limit or stop-limit order shows at once; 1200 ms later, when the row is still the local
// one, the account's spot lists are read again, once. A market order shows nothing of its own.
TEST_F(HtxSpotFollowups, AcceptedOrdersShowAtOnceAndAreLookedForOnce)
{
    // Time moves only when the test advances this clock, so the 1200 ms can be hit exactly.
    ManualClock& clock = manualClock();
    OrderRequest stop = spot(OrderTypeKind::limitStopLoss, OrderSide::buy, 0.02, 43100, "1001");
    stop.triggerPrice = 43500;
    stop.referencePrice = 43000;
    ASSERT_TRUE(await(service().submitSpotOrder(account(), stop)).success);
    ASSERT_EQ(openRows().size(), 1);
    // Copied, not bound by reference, because the list openRows returns is gone after this line.
    const OrderRow row = openRows().first();
    EXPECT_EQ(OrderRowRules::text(row, "orderId"), fake.spotLedger().last().orderId);
    EXPECT_EQ(OrderRowRules::text(row, "clientOrderId"), "1001");
    EXPECT_EQ(OrderRowRules::text(row, "status"), "UNTRIGGERED");
    EXPECT_EQ(OrderRowRules::num(row, "triggerPrice"), 43500);
    // The row carries the direction the trader gave (none here), not the one sent from the market.
    EXPECT_EQ(OrderRowRules::text(row, "operator"), "");
    EXPECT_EQ(fake.spotLedger().last().op, "gte");
    EXPECT_TRUE(OrderRowRules::isTrue(row, "isPlan"));
    OrderRequest market = spot(OrderTypeKind::market, OrderSide::sell, 0.01, std::nullopt, "1002");
    ASSERT_TRUE(await(service().submitSpotOrder(account(), market)).success);
    EXPECT_EQ(openRows().size(), 1) << "a market order writes no row";

    const QString openList = QStringLiteral("/v1/order/openOrders");
    clock.advance(1199);
    // Expected to run into its limit: the wait lets a request that was sent too early arrive. It
    // is kept to 100 because the whole wait is spent whenever the test passes.
    EXPECT_FALSE(spinUntil([&] { return !fake.requestsTo(openList).isEmpty(); }, 100));
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return !fake.requestsTo(openList).isEmpty(); })) << "the local row asks for the list";
    // Counted after the first request has arrived; a later look would raise the number above this.
    const auto asked = fake.requestsTo(openList).size();
    clock.advance(5000);
    EXPECT_FALSE(spinUntil([&] { return fake.requestsTo(openList).size() > asked; }, 100)) << "one look only";
}

// A spot limit line moved on the chart: the order is cancelled and one new order rests at the new
// price for what was left of it.
TEST_F(HtxSpotFollowups, AMovedLimitLinePlacesTheOrderAgainAtTheNewPrice)
{
    ASSERT_TRUE(await(service().submitSpotOrder(account(), spot(OrderTypeKind::limit, OrderSide::buy, 0.03, 43000, "m1"))).success);
    const FakeHtx::SpotOrder old = fake.spotLedger().last();
    // Written by hand as a partly filled order. With 0.01 of 0.03 executed, 0.02 is left for the
    // new order. The order id is the one the ledger holds, so the cancel reaches the right entry.
    OrderRow row{{"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"price", 43000}, {"qty", 0.03},
                 {"executedQty", 0.01}, {"orderId", old.orderId.toStdString()}, {"clientOrderId", "m1"}};
    const OrderResult moved = await(m_orders->modifyLimitOrderPriceByAccountKeyImpl(QStringLiteral("HTX:id:1"), false, row, 42900.126));
    ASSERT_TRUE(moved.success) << moved.message.value_or("").toStdString();
    // A cancelled order stays in the ledger, so the old one is still first and the new one makes
    // two.
    EXPECT_EQ(fake.spotLedger().first().state, "canceled");
    ASSERT_EQ(fake.spotLedger().size(), 2);
    const FakeHtx::SpotOrder next = fake.spotLedger().last();
    EXPECT_EQ(next.type, "buy-limit");
    // 42900.126 is cut to the price precision; rounding would have given 42900.13.
    EXPECT_EQ(next.price, "42900.12");
    EXPECT_EQ(next.amount, "0.02") << "what was left of it";
}

// A stop-limit line dragged: the order is placed again as a stop-limit, its limit price kept and the
// dragged price as its new trigger, its direction (from the market) kept; never as a plain limit order.
TEST_F(HtxSpotFollowups, ADraggedStopLimitLineStaysAStopLimitAtTheNewTrigger)
{
    OrderRequest stop = spot(OrderTypeKind::limitStopLoss, OrderSide::buy, 0.01, 44000, "770001");
    stop.triggerPrice = 43900;
    stop.referencePrice = 43000;
    // Goes through the order service and its adapter, unlike the orders above that are submitted
    // straight to the HTX service.
    ASSERT_TRUE(await(m_orders->submitOrder(account(), stop)).success);
    ASSERT_EQ(fake.spotLedger().size(), 1);
    std::optional<OrderRow> row;
    // The row is looked up by client order id because the move below takes the row itself, as the
    // order service wrote it.
    for (const OrderRow& r : openRows())
        if (OrderRowRules::trimmed(r, "clientOrderId") == QStringLiteral("770001"))
            row = r;
    ASSERT_TRUE(row);
    // The row does not carry the direction that was worked out from the market, so the move needs
    // a current price to compare with. At 43000 the new trigger of 43800 is still above it, which
    // gives "gte" as for the first order.
    m_orders->updatePositionPrice(OrderRowRules::trimmed(*row, "symbol"), 43000);
    const OrderResult moved =
        await(m_orders->modifyLimitOrderPriceByAccountKeyImpl(QStringLiteral("HTX:id:1"), false, *row, 43800));
    ASSERT_TRUE(moved.success) << moved.message.value_or("").toStdString();
    ASSERT_EQ(fake.spotLedger().size(), 2) << "one new order";
    EXPECT_EQ(fake.spotLedger().first().state, "canceled");
    const FakeHtx::SpotOrder next = fake.spotLedger().last();
    EXPECT_EQ(next.type, "buy-stop-limit");
    EXPECT_EQ(next.stopPrice.toDouble(), 43800.0);
    EXPECT_EQ(next.price.toDouble(), 44000.0) << "the limit price stays";
    EXPECT_EQ(next.op, fake.spotLedger().first().op) << "the direction stays";
    // The order placed again has a client order id of its own, since "770001" has only six
    // characters.
    EXPECT_EQ(next.clientOrderId.size(), 18);
}
