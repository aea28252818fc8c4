// Chart lines of HTX swap orders and positions, through the order service's trade-line entry to
// the fake HTX: every change is a cancel and one new order, checked before anything is cancelled.
#include "htx_fixture.h"

#include "common/services/htx/htx_order_adapters.h"
#include "common/services/htx/htx_swap_orders.h"
#include "common/services/htx/htx_row_rules.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/services/order_service.h"
#include "common/services/market/trade_platform_router.h"
#include "support/fake_venue_support.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::htx;

namespace {

constexpr const char* kAccountKey = "HTX:id:1";

OrderRequest swapOrder(OrderTypeKind type, OrderSide side, double contracts)
{
    OrderRequest r;
    r.platform = QStringLiteral("HTX");
    r.symbol = QStringLiteral("BTCUSDT");
    r.marketType = OrderMarketType::futures;
    r.side = side;
    r.type = type;
    r.quantity = contracts;
    r.extra["htxQuantityInContract"] = true;
    return r;
}

OrderRequest tpSlOrder(const char* leg, double trigger, double contracts)
{
    OrderRequest r = swapOrder(OrderTypeKind::marketStopLoss, OrderSide::sell, contracts);
    r.reduceOnly = true;
    r.triggerPrice = trigger;
    r.referencePrice = 43000;
    r.extra["htxOrderKind"] = "TPSL";
    r.extra["tpsl_order_type"] = leg;
    return r;
}

class HtxTradeLines : public HtxFixture
{
protected:
    void SetUp() override
    {
        HtxFixture::SetUp();
        m_orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        m_orders->registerAdapter(std::make_shared<HtxFuturesAdapter>(), OrderMarketType::futures);
        m_orders->registerAdapter(std::make_shared<HtxSpotAdapter>(), OrderMarketType::spot);
        m_records = {Json(JsonObject{{"id", 1},
                                     {"platform", "HTX"},
                                     {"name", "main"},
                                     {"apiKey", key().toStdString()},
                                     {"apiSecret", secret().toStdString()}})};
        m_orders->setAccountSource({.records = [this] { return m_records; }, .currentLoggedIn = {}, .withCredentials = {}});
        TradePlatformRouter::bindService<HtxService>(QStringLiteral("HTX"));
    }
    void TearDown() override
    {
        TradePlatformRouter::unbindService(QStringLiteral("HTX"));
        HtxFixture::TearDown();
    }
    OrderService& orders() { return *m_orders; }
    QString accountKey() const { return QString::fromLatin1(kAccountKey); }
    OrderResult place(const OrderRequest& r) { return await(orders().submitOrderByAccountKey(accountKey(), r)); }
    // The service's lists as the exchange holds them now.
    void load()
    {
        const QString htx = QStringLiteral("HTX");
        OrderRows open;
        for (const Json& j : await(service().fetchFuturesOpenOrders(key(), {}, secret())))
            open.push_back(j.as_object());
        orders().lists().replaceByAccount(orders().mutableFuturesOpenOrders(), accountKey(), orders().lists().decorateOrders(open, accountKey(), {}, htx));
        OrderRows positions;
        for (const Json& j : await(service().fetchFuturesPositions(key(), {}, secret())))
            positions.push_back(j.as_object());
        orders().lists().replaceByAccount(orders().mutableFuturesPositions(), accountKey(), orders().lists().decorateOrders(positions, accountKey(), {}, htx));
        orders().lists().syncPositionsTpSl(accountKey());
    }
    std::optional<OrderRow> openRow(const QString& orderId)
    {
        for (const OrderRow& r : orders().futuresOpenOrders().accountRows(accountKey()))
            if (OrderRowRules::trimmed(r, "orderId") == orderId)
                return r;
        return std::nullopt;
    }
    OrderRow position()
    {
        for (const OrderRow& r : orders().futuresPositions().accountRows(accountKey()))
            return r;
        return {};
    }
    int cancelsOn(const char* path) const { return int(fake.requestsTo(QString::fromLatin1(path)).size()); }

    QList<Json> m_records;

private:
    OrderService* m_orders = nullptr;
};

} // namespace

TEST(HtxTradeLineRules, ContractsLeftAndTpSlRows)
{
    struct Case
    {
        const char* row;
        double contracts;
    };
    const Case cases[] = {
        {R"({"qty":3,"executedQty":1,"baseQty":0.003})", 2},  // contracts, never base units less contracts
        {R"({"qty":2})", 2},
        {R"({"qty":1,"executedQty":1})", 0},
        {R"({"qty":0.5})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(TradeLineModifyRules::htxRemainingContracts(parseJsonBytes(c.row)->get_object()), c.contracts);
    }
    // Both legs on a reduce-only row: an order carrying a TP/SL, not a TP/SL order.
    EXPECT_FALSE(htx::isTpSlOrderRow(
        parseJsonBytes(R"({"takeProfitPrice":120,"stopLossPrice":95,"reduceOnly":true})")->get_object()));
    EXPECT_TRUE(htx::isTpSlOrderRow(
        parseJsonBytes(R"({"takeProfitPrice":120,"stopLossPrice":0,"reduceOnly":true})")->get_object()));
}

// A limit line places the order again at the new price with its TP/SL; a trigger line moves the
// trigger and keeps its direction; a refused placement after the cancel is said plainly; a filled
// order is never placed again.
TEST_F(HtxTradeLines, LimitAndTriggerLinesPlaceTheOrderAgainAtTheNewPrice)
{
    OrderRequest limit = swapOrder(OrderTypeKind::limit, OrderSide::buy, 2);
    limit.price = 43000;
    limit.extra["tp_trigger_price"] = 45000;
    ASSERT_TRUE(place(limit).success);
    const QString oldId = fake.ledger().last().orderId;
    load();
    ASSERT_TRUE(openRow(oldId));
    EXPECT_EQ(OrderRowRules::num(*openRow(oldId), "takeProfitPrice"), 45000);

    OrderResult moved = await(orders().modifyLimitOrderPriceByAccountKeyImpl(accountKey(), true, *openRow(oldId), 42500.04));
    ASSERT_TRUE(moved.success) << moved.message.value_or("").toStdString();
    ASSERT_EQ(fake.ledger().size(), 2) << "one new order";
    EXPECT_EQ(fake.order(oldId)->status, 7);
    const FakeHtx::Order next = fake.ledger().last();
    EXPECT_EQ(next.price, 42500.0);
    EXPECT_EQ(next.volume, 2);
    EXPECT_EQ(next.priceType, "limit");
    EXPECT_EQ(next.attachedTp, 45000.0);
    EXPECT_FALSE(openRow(oldId));
    ASSERT_TRUE(openRow(next.orderId)) << "shown at once under its new id";
    // The local row's price until the exchange's row (on its tick) replaces it.
    EXPECT_NEAR(OrderRowRules::num(*openRow(next.orderId), "price"), 42500.04, 0.05);

    // A trigger order: the trigger moves, its direction (from the market) and reduce-only stay.
    orders().updatePositionPrice(QStringLiteral("BTC-USDT"), 43000);
    fake.positions[key() + QStringLiteral("|BTC-USDT|buy")] = 2;
    OrderRequest stop = swapOrder(OrderTypeKind::marketStopLoss, OrderSide::sell, 2);
    stop.reduceOnly = true;
    stop.triggerPrice = 41000;
    stop.referencePrice = 43000;
    stop.extra["htxOrderKind"] = "TRIGGER";
    ASSERT_TRUE(place(stop).success);
    const FakeHtx::Order trigger = fake.ledger().last();
    ASSERT_EQ(trigger.triggerType, "le");
    load();
    ASSERT_TRUE(openRow(trigger.orderId));
    moved = await(orders().modifyLimitOrderPriceByAccountKeyImpl(accountKey(), true, *openRow(trigger.orderId), 40500));
    ASSERT_TRUE(moved.success) << moved.message.value_or("").toStdString();
    EXPECT_EQ(fake.order(trigger.orderId)->status, 7);
    const FakeHtx::Order retriggered = fake.ledger().last();
    EXPECT_TRUE(retriggered.trigger);
    EXPECT_TRUE(retriggered.tpslLeg.isEmpty());
    EXPECT_EQ(retriggered.triggerPrice, 40500.0);
    EXPECT_EQ(retriggered.triggerType, "le");
    EXPECT_TRUE(retriggered.reduceOnly);
    EXPECT_EQ(retriggered.volume, 2);

    // Placement refused after the cancel: the old order is gone and the refusal is the answer.
    load();
    fake.queueTradeFault(FakeHtx::TradeFault::refuse);
    const int before = int(fake.ledger().size());
    const OrderResult lost = await(orders().modifyLimitOrderPriceByAccountKeyImpl(accountKey(), true, *openRow(next.orderId), 42000));
    EXPECT_FALSE(lost.success);
    EXPECT_NE(lost.requestId, "trade-line-replacement-failed");
    EXPECT_EQ(fake.order(next.orderId)->status, 7);
    EXPECT_EQ(int(fake.ledger().size()), before);

    // An order that filled meanwhile is not cancelled, so nothing is placed.
    OrderRequest again = swapOrder(OrderTypeKind::limit, OrderSide::buy, 1);
    again.price = 43100;
    ASSERT_TRUE(place(again).success);
    const QString filledId = fake.ledger().last().orderId;
    load();
    const OrderRow listed = *openRow(filledId);
    fake.order(filledId)->status = 6;
    const int placed = int(fake.ledger().size());
    const OrderResult refused = await(orders().modifyLimitOrderPriceByAccountKeyImpl(accountKey(), true, listed, 42900));
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.message == lookUpText("order_cancel_outcome_filled")
                || refused.message == lookUpText("trade_line_order_filled_not_replaced"))
        << refused.message.value_or("").toStdString();
    EXPECT_EQ(int(fake.ledger().size()), placed);
}

// A dragged trigger order keeps the direction it had (HTX's "ge" or "le"), wherever the market is.
TEST_F(HtxTradeLines, ADraggedTriggerKeepsItsDirection)
{
    fake.positions[key() + QStringLiteral("|BTC-USDT|buy")] = 2;
    OrderRequest stop = swapOrder(OrderTypeKind::marketStopLoss, OrderSide::sell, 2);
    stop.reduceOnly = true;
    stop.triggerPrice = 41000;
    stop.referencePrice = 43000;
    stop.extra["htxOrderKind"] = "TRIGGER";
    ASSERT_TRUE(place(stop).success);
    ASSERT_EQ(fake.ledger().last().triggerType, "le");
    struct Case
    {
        const char* name;
        double market;  // the price last heard (0: none)
        double dropped;
        const char* triggerType;  // of the new order
    };
    const std::vector<Case> cases{
        {"no market heard, moved toward it", 0, 42000, "le"},
        {"no market heard, moved further out", 0, 40500, "le"},
        {"dropped above the market", 43000, 44000, "le"},
        {"dropped back below it", 43000, 42000, "le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.market > 0)
            orders().updatePositionPrice(QStringLiteral("BTC-USDT"), c.market);
        load();
        const FakeHtx::Order held = fake.ledger().last();
        ASSERT_TRUE(openRow(held.orderId));
        const int before = int(fake.ledger().size());
        const OrderResult r = await(orders().modifyLimitOrderPriceByAccountKeyImpl(accountKey(), true, *openRow(held.orderId), c.dropped));
        ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
        EXPECT_EQ(fake.order(held.orderId)->status, 7);
        ASSERT_EQ(int(fake.ledger().size()), before + 1);
        EXPECT_EQ(fake.ledger().last().triggerPrice, c.dropped);
        EXPECT_EQ(fake.ledger().last().triggerType, QString::fromLatin1(c.triggerType));
    }
}

// A position's SL line cancels that SL order and places one new one at the dropped price, the TP
// untouched.
TEST_F(HtxTradeLines, PositionStopLossLineReplacesOnlyItsOrder)
{
    manualClock();
    fake.referencePrice = [](const QString&) { return 43000.0; };
    fake.positions[key() + QStringLiteral("|BTC-USDT|buy")] = 3;
    ASSERT_TRUE(place(tpSlOrder("tp", 45000, 3)).success);
    const QString tpId = fake.ledger().last().orderId;
    ASSERT_TRUE(place(tpSlOrder("sl", 41000, 3)).success);
    const QString slId = fake.ledger().last().orderId;
    load();
    ASSERT_EQ(OrderRowRules::num(position(), "stopLossPrice"), 41000);
    ASSERT_EQ(OrderRowRules::num(position(), "takeProfitPrice"), 45000);

    const int before = int(fake.ledger().size());
    const OrderResult out = await(orders().modifyTpSlPriceByAccountKeyImpl(accountKey(), true, true, false, position(), 40000));
    ASSERT_TRUE(out.success) << out.message.value_or("").toStdString();
    EXPECT_EQ(fake.order(slId)->status, 7);
    EXPECT_EQ(fake.order(tpId)->status, 2) << "the TP stays";
    ASSERT_EQ(int(fake.ledger().size()), before + 1);
    const FakeHtx::Order sl = fake.ledger().last();
    EXPECT_EQ(sl.tpslLeg, "sl");
    EXPECT_EQ(sl.triggerPrice, 40000.0);
    EXPECT_EQ(sl.volume, 3);
    EXPECT_EQ(sl.direction, "sell");
    EXPECT_EQ(OrderRowRules::num(position(), "stopLossPrice"), 40000);

    // Clearing the TP cancels its order only.
    load();
    const OrderResult cleared = await(orders().clearTpSlPriceByAccountKeyImpl(accountKey(), true, true, true, position()));
    ASSERT_TRUE(cleared.success) << cleared.message.value_or("").toStdString();
    EXPECT_EQ(fake.order(tpId)->status, 7);
    EXPECT_EQ(fake.order(sl.orderId)->status, 2);
    EXPECT_EQ(OrderRowRules::num(position(), "takeProfitPrice"), 0);
    // No TP order left: the position's TP cannot be found to clear or move.
    load();
    const OrderResult missing = await(orders().modifyTpSlPriceByAccountKeyImpl(accountKey(), true, true, true, position(), 46000));
    EXPECT_EQ(missing.requestId, "htx-position-tpsl-target-missing");
}

// An open order's TP line, without a TP/SL order of its own, places the order again with both
// legs: the moved one at its new price, the other as it was; clearing a leg leaves it off.
TEST_F(HtxTradeLines, OpenOrderTpSlLinePlacesTheOrderAgainWithBothLegs)
{
    OrderRequest limit = swapOrder(OrderTypeKind::limit, OrderSide::buy, 2);
    limit.price = 43000;
    limit.extra["tp_trigger_price"] = 45000;
    limit.extra["sl_trigger_price"] = 41000;
    ASSERT_TRUE(place(limit).success);
    const QString oldId = fake.ledger().last().orderId;
    load();
    ASSERT_TRUE(openRow(oldId));

    const OrderResult out = await(orders().modifyTpSlPriceByAccountKeyImpl(accountKey(), true, false, true, *openRow(oldId), 46000));
    ASSERT_TRUE(out.success) << out.message.value_or("").toStdString();
    EXPECT_EQ(fake.order(oldId)->status, 7);
    const FakeHtx::Order next = fake.ledger().last();
    EXPECT_EQ(next.price, 43000.0);
    EXPECT_EQ(next.volume, 2);
    EXPECT_EQ(next.attachedTp, 46000.0);
    EXPECT_EQ(next.attachedSl, 41000.0);
    ASSERT_TRUE(openRow(next.orderId));
    EXPECT_EQ(OrderRowRules::num(*openRow(next.orderId), "takeProfitPrice"), 46000);
    EXPECT_FALSE(openRow(oldId));

    const OrderResult cleared = await(orders().clearTpSlPriceByAccountKeyImpl(accountKey(), true, false, false, *openRow(next.orderId)));
    ASSERT_TRUE(cleared.success) << cleared.message.value_or("").toStdString();
    const FakeHtx::Order last = fake.ledger().last();
    EXPECT_EQ(fake.order(next.orderId)->status, 7);
    EXPECT_EQ(last.attachedTp, 46000.0);
    EXPECT_EQ(last.attachedSl, 0.0);
    // With its TP alone the order reads as a stop order, and is still placed again as a plain limit order.
    ASSERT_TRUE(openRow(last.orderId));
    const OrderResult moved = await(orders().modifyTpSlPriceByAccountKeyImpl(accountKey(), true, false, true, *openRow(last.orderId), 47000));
    ASSERT_TRUE(moved.success) << moved.message.value_or("").toStdString();
    const FakeHtx::Order plain = fake.ledger().last();
    EXPECT_FALSE(plain.trigger);
    EXPECT_TRUE(plain.tpslLeg.isEmpty());
    EXPECT_EQ(plain.price, 43000.0);
    EXPECT_EQ(plain.attachedTp, 47000.0);
    EXPECT_EQ(plain.attachedSl, 0.0);

    // A spot order's TP/SL line is refused, naming a trigger order's main order; nothing is sent.
    const auto sent = fake.ledger().size();
    struct SpotCase
    {
        JsonObject row;
        const char* reason;
    };
    const SpotCase spot[] = {
        {{{"platform", "HTX"}, {"symbol", "btcusdt"}, {"orderId", "7"}, {"triggerPrice", 42000}}, "htx-spot-trigger-main-tpsl-not-supported"},
        {{{"platform", "HTX"}, {"symbol", "btcusdt"}, {"orderId", "8"}, {"price", 42000}}, "spot-open-order-tpsl-not-supported"},
    };
    for (const SpotCase& c : spot) {
        const OrderResult r = await(orders().modifyTpSlPriceByAccountKeyImpl(accountKey(), false, false, true, c.row, 46000));
        EXPECT_EQ(r.requestId.value_or(""), c.reason);
        EXPECT_EQ(await(orders().clearTpSlPriceByAccountKeyImpl(accountKey(), false, false, true, c.row)).requestId.value_or(""),
                  "trade-line-clear-tpsl-not-supported");
    }
    EXPECT_EQ(fake.ledger().size(), sent);
}

// A trigger line dragged while the cancel gets no answer: the drag fails with the cancel's text and
// nothing is placed on top of the order, whatever became of it (cancelled or fired).
TEST_F(HtxTradeLines, ATriggerDragWhoseCancelGetsNoAnswerPlacesNothing)
{
    fake.positions[key() + QStringLiteral("|BTC-USDT|buy")] = 2;
    orders().updatePositionPrice(QStringLiteral("BTC-USDT"), 43000);
    const QString cancelPath = QStringLiteral("/linear-swap-api/v1/swap_cross_trigger_cancel");
    int n = 0;
    for (const int endedAs : {7, 4}) {
        SCOPED_TRACE(endedAs);
        OrderRequest stop = swapOrder(OrderTypeKind::marketStopLoss, OrderSide::sell, 2);
        stop.reduceOnly = true;
        stop.triggerPrice = 41000 - 10 * ++n;
        stop.referencePrice = 43000;
        stop.extra["htxOrderKind"] = "TRIGGER";
        ASSERT_TRUE(place(stop).success);
        const QString id = fake.ledger().last().orderId;
        load();
        const auto row = openRow(id);
        ASSERT_TRUE(row);
        fake.order(id)->status = endedAs;
        fake.failWithStatus(cancelPath, 502);
        const auto before = fake.ledger().size();
        const OrderResult moved = await(orders().modifyLimitOrderPriceByAccountKeyImpl(accountKey(), true, *row, 40000 - n));
        EXPECT_FALSE(moved.success);
        EXPECT_EQ(fake.ledger().size(), before);
        EXPECT_TRUE(moved.message.value_or(QString()).startsWith(
            lookUpTextWithParams("htx_cancel_request_exception", {{"error", ""}})))
            << moved.message.value_or("").toStdString();
    }
}

// A spot stop-limit order's trigger line moved outward: cancelled, placed again with its limit price at the
// new trigger under an 18-digit client id, and shown at once as waiting for its trigger.
TEST_F(HtxTradeLines, ASpotTriggerLineShowsTheReplacementAtOnce)
{
    FakeHtx::SpotOrder stop;
    stop.apiKey = key();
    stop.clientOrderId = QStringLiteral("88");
    stop.symbol = QStringLiteral("btcusdt");
    stop.type = QStringLiteral("buy-stop-limit");
    stop.amount = QStringLiteral("0.01");
    stop.price = QStringLiteral("45000");
    stop.stopPrice = QStringLiteral("44900");
    stop.op = QStringLiteral("gte");
    const QString oldId = fake.addSpotOrder(stop);
    OrderRow row{{"platform", "HTX"}, {"symbol", "btcusdt"}, {"side", "BUY"}, {"type", "BUY-LIMIT"}, {"qty", 0.01},
                 {"price", 45000}, {"triggerPrice", 44900}, {"stopPrice", 44900}, {"operator", "gte"},
                 {"isAlgo", true}, {"isPlan", true}};
    OrderRowRules::setText(row, "accountKey", accountKey());
    OrderRowRules::setText(row, "orderId", oldId);
    OrderRowRules::setText(row, "clientOrderId", QStringLiteral("88"));
    orders().lists().upsertOrderByAccount(orders().mutableSpotOpenOrders(), accountKey(), row);
    const auto before = fake.spotLedger().size();
    const OrderResult moved = await(orders().modifyLimitOrderPriceByAccountKeyImpl(accountKey(), false, row, 44950));
    ASSERT_TRUE(moved.success) << moved.message.value_or("").toStdString();
    ASSERT_EQ(fake.spotLedger().size(), before + 1);
    const FakeHtx::SpotOrder next = fake.spotLedger().last();
    EXPECT_EQ(next.price.toDouble(), 45000);
    EXPECT_EQ(next.stopPrice.toDouble(), 44950);
    EXPECT_EQ(next.clientOrderId.size(), 18) << next.clientOrderId.toStdString();
    std::optional<OrderRow> shown;
    for (const OrderRow& r : orders().spotOpenOrders().accountRows(accountKey()))
        if (OrderRowRules::trimmed(r, "clientOrderId") == next.clientOrderId)
            shown = r;
    ASSERT_TRUE(shown);
    EXPECT_EQ(OrderRowRules::text(*shown, "status"), "UNTRIGGERED");
    EXPECT_EQ(OrderRowRules::num(*shown, "triggerPrice"), 44950);
    EXPECT_EQ(OrderRowRules::num(*shown, "price"), 45000);
    EXPECT_TRUE(OrderRowRules::isTrue(*shown, "__localOptimisticAmend"));
    // The move is remembered: the exchange's row at the new trigger confirms it.
    EXPECT_TRUE(orders().lists().hasRecentPendingOpenOrderCue(accountKey(), row));
}
