#include "bybit_fixture.h"

#include "common/services/bybit/bybit_futures_orders.h"
#include "common/services/bybit/bybit_position_tpsl.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/order_service.h"
#include "common/trading/trade_line_interaction_coordinator.h"
#include "common/trading/trade_line_mutation_gateway.h"
#include "common/utils/account_key_utils.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// Released chart lines of a stored Bybit account: the real order service with the Bybit adapters
// against the fake Bybit, on the manual clock; every result is checked against the fake's ledger.
class BybitTradeLine : public BybitFixture
{
protected:
    void SetUp() override
    {
        BybitFixture::SetUp();
        manualClock();
        const JsonObject record{{"id", 3},         {"platform", "ByBit"},          {"name", "main"}, {"status", 1},
                                {"apiKey", kBybitKey}, {"apiSecret", kBybitSecret}};
        m_records = {Json(record)};
        accountKey = AccountKeyUtils::resolve(Json(record));
        orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        orders->setAccountSource({.records = [this] { return m_records; },
                                  .currentLoggedIn = {},
                                  .withCredentials = [](Json r) -> QCoro::Task<std::optional<Json>> { co_return r; }});
        orders->registerAdapter(std::make_shared<BybitFuturesAdapter>(), OrderMarketType::futures);
        orders->registerAdapter(std::make_shared<BybitSpotAdapter>(), OrderMarketType::spot);
        orders->setPositionTpSlOps({.checkDirection = BybitPositionTpSl::validate,
                                    .setTradingStop = BybitPositionTpSl::setTradingStop,
                                    .tradingStopPlatform = BybitPositionTpSl::shownPlatform()});
        TradePlatformRouter::bindService<BybitService>(QStringLiteral("ByBit"));
        // The contracts' and the spot pairs' grids, as the catalogue holds them.
        const auto row = [](const char* mode, const char* filters) {
            return Json(JsonObject{{"platform", "ByBit"}, {"mode", mode}, {"symbol", "BTCUSDT"},
                                   {"extra", *parseJson(QByteArray(filters))}});
        };
        config().futuresSymbolCatalog().assignAll(
            {row("USDT", R"({"lotSizeFilter":{"qtyStep":"0.001","minOrderQty":"0.001"},"priceFilter":{"tickSize":"0.10"}})")});
        config().spotSymbolCatalog().assignAll(
            {row("", R"({"lotSizeFilter":{"basePrecision":"0.000001"},"priceFilter":{"tickSize":"0.01"}})")});
        account.platform = "ByBit";
        account.apiKey = key();
        account.apiSecret = secret();
        account.accountKey = accountKey;
    }
    void TearDown() override
    {
        TradePlatformRouter::unbindService(QStringLiteral("ByBit"));
        BybitFixture::TearDown();
    }

    // The exchange's own change of a spot open order's TP/SL, as the tables send it.
    QCoro::Task<OrderResult> spotOpenOrderTpSl(QString accountKey, OrderRow row, double stopLoss, double takeProfit)
    {
        std::optional<OrderResult> done = co_await orders->tradeLineExchange(QStringLiteral("BYBIT"))->updateSpotOpenOrderTpSl(
            std::move(accountKey), std::move(row), QStringLiteral("BTCUSDT"), stopLoss, takeProfit);
        co_return done ? std::move(*done) : OrderResult::fail(QStringLiteral("no such change"), QStringLiteral("Bybit"), std::nullopt);
    }

    // Runs a task that waits on the manual clock, advancing it until the result is in.
    OrderResult run(QCoro::Task<OrderResult> task, int maxTicks = 400)
    {
        auto result = std::make_shared<std::optional<OrderResult>>();
        [](QCoro::Task<OrderResult> t, std::shared_ptr<std::optional<OrderResult>> out) -> QCoro::Task<void> {
            *out = co_await std::move(t);
        }(std::move(task), result);
        for (int i = 0; i < maxTicks && !*result; ++i) {
            spinUntil([&] { return result->has_value(); }, 20);
            if (!*result)
                manualClock().advance(100);
        }
        EXPECT_TRUE(result->has_value());
        return result->value_or(OrderResult{});
    }

    // Lets the app's own work run, advancing the manual clock, until the condition holds (bounded).
    template <class Pred>
    bool settleUntil(Pred pred)
    {
        for (int i = 0; i < 100; ++i) {
            if (spinUntil(pred, 20))
                return true;
            manualClock().advance(100);
        }
        return pred();
    }

    // A resting order placed through the order service and read back as the app's row.
    JsonObject placed(OrderMarketType market, const QString& linkId, double price, double tp = 0, double sl = 0,
                      double trigger = 0, OrderSide side = OrderSide::buy)
    {
        OrderRequest r;
        r.platform = "ByBit";
        r.symbol = "BTCUSDT";
        r.marketType = market;
        r.side = side;
        r.type = trigger > 0 ? (price > 0 ? OrderTypeKind::limitStopLoss : OrderTypeKind::marketStopLoss)
                             : OrderTypeKind::limit;
        r.quantity = 0.01;
        if (price > 0)
            r.price = price;
        if (trigger > 0) {
            r.triggerPrice = trigger;
            r.referencePrice = price + 500;
        }
        r.clientOrderId = linkId;
        if (tp > 0)
            r.extra["tp_trigger_price"] = tp;
        if (sl > 0)
            r.extra["sl_trigger_price"] = sl;
        const OrderResult ok = run(orders->submitOrder(account, r));
        EXPECT_TRUE(ok.success) << ok.message.value_or("").toStdString();
        return rowOf(market, linkId);
    }
    JsonObject rowOf(OrderMarketType market, const QString& linkId)
    {
        const QList<Json> rows = market == OrderMarketType::futures
            ? await(service().fetchFuturesOpenOrders(key(), "", secret()))
            : await(service().fetchSpotOpenOrders(key(), "", secret()));
        for (const Json& row : rows)
            if (JsonRead::str(row, "clientOrderId") == linkId) {
                JsonObject out = row.get_object();
                out["platform"] = "ByBit";
                out["accountKey"] = accountKey.toStdString();
                return out;
            }
        ADD_FAILURE() << "no row of " << linkId.toStdString();
        return {};
    }
    // The link ids of the fake's live orders.
    QStringList liveLinkIds() const
    {
        QStringList out;
        for (const auto& o : fake.liveOrders(key()))
            out << o.orderLinkId;
        return out;
    }
    // The one live order of the fake besides the given ones.
    std::optional<FakeBybit::LedgerOrder> newLiveOrder(const QStringList& known) const
    {
        std::optional<FakeBybit::LedgerOrder> out;
        for (const auto& o : fake.liveOrders(key()))
            if (!known.contains(o.orderLinkId)) {
                EXPECT_FALSE(out) << "a second new order " << o.orderLinkId.toStdString();
                out = o;
            }
        return out;
    }
    int creates() const
    {
        int n = 0;
        for (const QByteArray& f : fake.framesReceivedOn("/v5/trade"))
            n += f.contains(R"("op":"order.create")");
        return n;
    }

    OrderService* orders = nullptr;
    OrderServiceTradeLineMutationGateway gateway;
    OrderAccount account;
    QString accountKey;

private:
    QList<Json> m_records;
};

} // namespace

TEST(BybitOrderBody, AttachedTakeProfitAndStopLossGoWithTheFuturesOrder)
{
    Translation::ensureRegistered();
    OrderRequest r;
    r.symbol = "BTCUSDT";
    r.marketType = OrderMarketType::futures;
    r.type = OrderTypeKind::limit;
    r.quantity = 0.01;
    r.price = 40000;
    r.extra["tp_trigger_price"] = 42000.5;
    r.extra["positionSide"] = "LONG";
    const JsonObject body = BybitOrderAdapter::buildOrderBody(r);
    EXPECT_EQ(JsonRead::str(Json(body), "tpslMode"), "Full");
    EXPECT_EQ(JsonRead::str(Json(body), "takeProfit"), "42000.5");
    EXPECT_EQ(JsonRead::str(Json(body), "tpTriggerBy"), "LastPrice");
    EXPECT_FALSE(body.contains("stopLoss"));
    EXPECT_EQ(body.at("positionIdx").as_int64(), 1);
    r.extra.erase("tp_trigger_price");
    EXPECT_FALSE(BybitOrderAdapter::buildOrderBody(r).contains("tpslMode"));
}

// The attached TP/SL and a conditional order's trigger fire on the mark price when the request chose "mark",
// else on the last price.
TEST(BybitOrderBody, TriggersFireOnTheChosenPriceSource)
{
    Translation::ensureRegistered();
    struct Case
    {
        const char* name;
        const char* source;  // the request's "triggerPriceType"; "" for none
        const char* want;
    };
    const Case cases[] = {{"none chosen", "", "LastPrice"}, {"mark", "mark", "MarkPrice"}, {"last", "last", "LastPrice"},
                          {"index", "index_price", "LastPrice"}, {"mark in capitals", "MARK", "MarkPrice"},
                          {"mark price", "mark_price", "LastPrice"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderRequest r;
        r.symbol = "BTCUSDT";
        r.marketType = OrderMarketType::futures;
        r.type = OrderTypeKind::limitStopLoss;
        r.quantity = 0.01;
        r.price = 40000;
        r.triggerPrice = 40100;
        r.referencePrice = 39000;
        r.extra["tp_trigger_price"] = 42000.5;
        r.extra["sl_trigger_price"] = 38000;
        if (*c.source)
            r.extra["triggerPriceType"] = c.source;
        const Json body(BybitOrderAdapter::buildOrderBody(r));
        for (const char* k : {"tpTriggerBy", "slTriggerBy", "triggerBy"})
            EXPECT_EQ(JsonRead::str(body, k), QString::fromLatin1(c.want)) << k;
    }
}

// A TP line of a futures limit order released at a new price: the order is cancelled with a
// confirmed end and placed again with the same price and quantity and the new TP beside the old SL;
// a TP dragged off the chart places it again with the SL only.
TEST_F(BybitTradeLine, FuturesOrderTpSlMovesByAConfirmedCancelAndOneNewOrder)
{
    const JsonObject row = placed(OrderMarketType::futures, "tl-1", 40000, 0, 38000);
    ASSERT_FALSE(row.empty());
    EXPECT_DOUBLE_EQ(fake.orderByLinkId("tl-1")->stopLoss, 38000);
    OrderResult r = run(orders->modifyTpSlPriceByAccountKeyImpl(accountKey, true, false, true, row, 42000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByLinkId("tl-1")->status, "Cancelled");
    std::optional<FakeBybit::LedgerOrder> next = newLiveOrder({});
    ASSERT_TRUE(next);
    EXPECT_DOUBLE_EQ(next->price, 40000);
    EXPECT_DOUBLE_EQ(next->qty, 0.01);
    EXPECT_EQ(next->side, "Buy");
    EXPECT_DOUBLE_EQ(next->takeProfit, 42000);
    EXPECT_DOUBLE_EQ(next->stopLoss, 38000);
    EXPECT_EQ(fake.submissionsOf(next->orderLinkId), 1);
    // The new order's row is listed at once with its TP.
    bool listed = false;
    for (const OrderRow& o : orders->futuresOpenOrders().accountRows(accountKey))
        if (JsonRead::str(Json(o), "orderId") == next->orderId)
            listed = JsonRead::asNum(JsonRead::field(Json(o), "takeProfitPrice"), 0) == 42000;
    EXPECT_TRUE(listed);

    const JsonObject again = rowOf(OrderMarketType::futures, next->orderLinkId);
    r = run(orders->clearTpSlPriceByAccountKeyImpl(accountKey, true, false, true, again));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    next = newLiveOrder({});
    ASSERT_TRUE(next);
    EXPECT_DOUBLE_EQ(next->takeProfit, 0);
    EXPECT_DOUBLE_EQ(next->stopLoss, 38000);
}

// Checks come before the cancel, and a cancel the exchange does not confirm places nothing new; a
// refused new order after a confirmed cancel says the old one is gone.
TEST_F(BybitTradeLine, FuturesOrderTpSlRefusalsAndFailedSteps)
{
    const JsonObject row = placed(OrderMarketType::futures, "tl-2", 40000, 0, 38000);
    ASSERT_FALSE(row.empty());
    struct Refusal
    {
        const char* name;
        std::function<void(JsonObject&)> change;
        const char* reason;
    };
    const Refusal refusals[] = {
        {"nothing left", [](JsonObject& o) { o["executedQty"] = 0.01; }, "bybit-open-order-tpsl-qty-invalid"},
        {"no price", [](JsonObject& o) { o["price"] = 0; }, "bybit-open-order-tpsl-price-missing"},
        {"conditional without trigger",
         [](JsonObject& o) {
             o["isPlan"] = true;
             o["type"] = "MARKET";
             o["triggerPrice"] = 0;
             o["stopPrice"] = 0;
             o["stopLossPrice"] = 0;
         },
         "bybit-open-order-tpsl-trigger-missing"},
    };
    const int cancelsBefore = fake.cancelRequests();
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        JsonObject bad = row;
        c.change(bad);
        const OrderResult r = run(orders->modifyTpSlPriceByAccountKeyImpl(accountKey, true, false, true, bad, 42000));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.requestId.value_or(""), QString::fromLatin1(c.reason));
    }
    EXPECT_EQ(fake.cancelRequests(), cancelsBefore);
    EXPECT_TRUE(fake.orderByLinkId("tl-2")->live());

    // The cancel is acted on by nobody: the socket drops it, REST answers 503; nothing new is placed.
    const int createsBefore = creates();
    const auto restCancelsBefore = fake.requestsTo("/v5/order/cancel").size();
    fake.queueTradeFault(FakeBybit::TradeFault::closeBeforeAck);
    fake.failWithStatus("/v5/order/cancel", 503);
    OrderResult r = run(orders->modifyTpSlPriceByAccountKeyImpl(accountKey, true, false, true, row, 42000));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(fake.requestsTo("/v5/order/cancel").size(), restCancelsBefore + 1);
    EXPECT_TRUE(fake.orderByLinkId("tl-2")->live());
    EXPECT_EQ(creates(), createsBefore);

    // Cancelled, then the new order refused: the exchange's refusal is the answer.
    fake.queueTradeRefusal(110007, "ab not enough for new order");
    r = run(orders->modifyTpSlPriceByAccountKeyImpl(accountKey, true, false, true, row, 42000));
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.requestId.value_or(""), "trade-line-replacement-failed");
    EXPECT_TRUE(r.message.value_or("").contains("ab not enough for new order")) << r.message.value_or("").toStdString();
    EXPECT_FALSE(fake.orderByLinkId("tl-2")->live());
    EXPECT_FALSE(newLiveOrder({}));
}

// A released limit line of a futures order: cancelled with a confirmed end and placed once at the new
// price with its TP/SL kept. A conditional order is refused rather than placed again without its trigger.
TEST_F(BybitTradeLine, FuturesLimitLineMovesTheOrderOnce)
{
    const JsonObject row = placed(OrderMarketType::futures, "tl-3", 40000, 43000, 38000);
    ASSERT_FALSE(row.empty());
    const int cancelsBefore = fake.cancelRequests();
    JsonObject conditional = row;
    conditional["isPlan"] = true;
    conditional["triggerPrice"] = 39500;
    OrderResult r = run(orders->modifyLimitOrderPriceByAccountKeyImpl(accountKey, true, conditional, 39900));
    EXPECT_EQ(r.requestId.value_or(""), "type-not-supported");
    EXPECT_EQ(fake.cancelRequests(), cancelsBefore);
    EXPECT_TRUE(fake.orderByLinkId("tl-3")->live());

    r = run(orders->modifyLimitOrderPriceByAccountKeyImpl(accountKey, true, row, 39850.37));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByLinkId("tl-3")->status, "Cancelled");
    const std::optional<FakeBybit::LedgerOrder> next = newLiveOrder({});
    ASSERT_TRUE(next);
    EXPECT_DOUBLE_EQ(next->price, 39850.3);
    EXPECT_DOUBLE_EQ(next->qty, 0.01);
    EXPECT_DOUBLE_EQ(next->takeProfit, 43000);
    EXPECT_DOUBLE_EQ(next->stopLoss, 38000);
    EXPECT_EQ(fake.submissionsOf(next->orderLinkId), 1);
}

// A position's TP line goes to the trading stop with the TP only; its SL dragged off clears the SL.
TEST_F(BybitTradeLine, PositionTpSlLinesGoToTheTradingStop)
{
    FakeBybit::LedgerPosition p;
    p.apiKey = key();
    p.size = 0.5;
    p.avgPrice = 40000;
    p.markPrice = 40100;
    p.stopLoss = 38000;
    fake.positions << p;
    const JsonObject row{{"platform", "ByBit"}, {"symbol", "BTCUSDT"},       {"positionSide", "BOTH"},
                         {"side", "BUY"},       {"productType", "LINEAR"},   {"markPrice", 40100},
                         {"stopLossPrice", 38000}, {"accountKey", accountKey.toStdString()}};
    OrderResult r = run(orders->modifyTpSlPriceByAccountKeyImpl(accountKey, true, true, true, row, 45000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_DOUBLE_EQ(fake.positions[0].takeProfit, 45000);
    EXPECT_DOUBLE_EQ(fake.positions[0].stopLoss, 38000);
    // On the wrong side of the position: refused before anything is sent.
    const int sent = int(fake.requestsTo("/v5/position/trading-stop").size());
    r = run(orders->modifyTpSlPriceByAccountKeyImpl(accountKey, true, true, true, row, 39000));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(int(fake.requestsTo("/v5/position/trading-stop").size()), sent);
    r = run(orders->clearTpSlPriceByAccountKeyImpl(accountKey, true, true, false, row));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_DOUBLE_EQ(fake.positions[0].stopLoss, 0);
    EXPECT_TRUE(fake.requestsTo("/v5/position/trading-stop").last().body.contains(R"("stopLoss":"0")"));
    // An empty answer (no symbol: nothing is sent) is refused in the trading-stop exchange's name.
    const int before = int(fake.requestsTo("/v5/position/trading-stop").size());
    r = run(orders->updateFuturesPositionTpSlByAccountKey(accountKey, row, "BOTH", std::nullopt, QString(), 46000.0));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message.value_or(""), "Bybit failed to modify take profit / stop loss");
    EXPECT_EQ(r.requestId.value_or(""), "tpsl-update-failed");
    EXPECT_EQ(int(fake.requestsTo("/v5/position/trading-stop").size()), before);
}

// Spot: a released price line amends the order in place (on the pair's tick), a TP line amends its
// TP keeping the SL; a failed amend changes nothing, one that may have arrived is never sent again.
TEST_F(BybitTradeLine, SpotLinesAmendInPlace)
{
    JsonObject row = placed(OrderMarketType::spot, "sp-1", 40000);
    ASSERT_FALSE(row.empty());
    const QString orderId = fake.orderByLinkId("sp-1")->orderId;
    orders->lists().upsertOrderByAccount(orders->mutableSpotOpenOrders(), accountKey, row);
    OrderResult r = run(orders->modifyLimitOrderPriceByAccountKeyImpl(accountKey, false, row, 39990.129));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_DOUBLE_EQ(fake.orderByLinkId("sp-1")->price, 39990.12);
    EXPECT_TRUE(fake.orderByLinkId("sp-1")->live());
    EXPECT_EQ(fake.cancelRequests(), 0);
    bool shown = false;
    for (const OrderRow& o : orders->spotOpenOrders().accountRows(accountKey))
        shown = shown || JsonRead::asNum(JsonRead::field(Json(o), "price"), 0) == 39990.12;
    EXPECT_TRUE(shown) << "the row shows the amended price at once";

    row["price"] = 39990.12;
    row["stopLossPrice"] = 37000;
    r = run(orders->modifyTpSlPriceByAccountKeyImpl(accountKey, false, false, true, row, 43000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_DOUBLE_EQ(fake.orderByLinkId("sp-1")->takeProfit, 43000);
    EXPECT_DOUBLE_EQ(fake.orderByLinkId("sp-1")->stopLoss, 37000);
    const QByteArray amend = fake.amendsReceived.last();
    EXPECT_TRUE(amend.contains(R"("takeProfit":"43000")")) << amend.constData();
    EXPECT_TRUE(amend.contains(R"("orderId":")" + orderId.toUtf8())) << amend.constData();

    // The tables' TP/SL editor: the TP cleared (sent as 0), the SL kept.
    row["takeProfitPrice"] = 43000;
    r = run(spotOpenOrderTpSl(accountKey, row, 37000, 0));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_TRUE(fake.amendsReceived.last().contains(R"("takeProfit":"0")")) << fake.amendsReceived.last().constData();
    EXPECT_DOUBLE_EQ(fake.orderByLinkId("sp-1")->takeProfit, 0);
    EXPECT_DOUBLE_EQ(fake.orderByLinkId("sp-1")->stopLoss, 37000);
    // The row reads 0 once the refreshes in flight have answered (an answer asked before the clear may land after it).
    const auto rowTp = [&] {
        for (const OrderRow& o : orders->spotOpenOrders().accountRows(accountKey))
            if (JsonRead::str(Json(o), "clientOrderId") == QLatin1String("sp-1"))
                return JsonRead::asNum(JsonRead::field(Json(o), "takeProfitPrice"), -1);
        return -1.0;
    };
    EXPECT_TRUE(settleUntil([&] { return rowTp() == 0; })) << rowTp();

    const qsizetype amends = fake.amendsReceived.size();
    // An order the exchange no longer holds: its refusal, nothing else sent.
    JsonObject gone = row;
    gone["orderId"] = "no-such-order";
    r = run(orders->modifyLimitOrderPriceByAccountKeyImpl(accountKey, false, gone, 39000));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.requestId.value_or(""), "bybit-spot-open-order-amend-failed");
    EXPECT_TRUE(r.message.value_or("").contains("order not exists")) << r.message.value_or("").toStdString();
    EXPECT_EQ(fake.amendsReceived.size(), amends + 1);
    EXPECT_EQ(fake.cancelRequests(), 0);
    EXPECT_DOUBLE_EQ(fake.orderByLinkId("sp-1")->price, 39990.12);
    // An amend whose connection drops after it was read: unknown, never sent again.
    const qsizetype asked = fake.requestsTo("/v5/order/amend").size();
    fake.dropAfterRead("/v5/order/amend");
    r = run(orders->modifyLimitOrderPriceByAccountKeyImpl(accountKey, false, row, 39500));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.delivery, OrderDelivery::unknown);
    EXPECT_EQ(fake.requestsTo("/v5/order/amend").size(), asked + 1);
    EXPECT_EQ(fake.cancelRequests(), 0);
}

// A spot order with separate TP and SL legs: checked first, then the group is cancelled as one and its
// main order and both legs placed once each under a new group id, the moved TP at its new price.
TEST_F(BybitTradeLine, SpotGroupWithLegsIsPlacedAgainWhole)
{
    const QString g = QStringLiteral("qv_spot_tpsl_e2e1");
    JsonObject main = placed(OrderMarketType::spot, g + "_main", 40000);
    const JsonObject tpLeg = placed(OrderMarketType::spot, g + "_tp", 0, 0, 0, 44000, OrderSide::sell);
    const JsonObject slLeg = placed(OrderMarketType::spot, g + "_sl", 0, 0, 0, 36000, OrderSide::sell);
    ASSERT_FALSE(main.empty() || tpLeg.empty() || slLeg.empty());
    for (const JsonObject& r : {main, tpLeg, slLeg})
        orders->lists().upsertOrderByAccount(orders->mutableSpotOpenOrders(), accountKey, r);
    const QStringList old{g + "_main", g + "_tp", g + "_sl"};

    // Nothing left of the main order: refused before anything is cancelled.
    JsonObject done = main;
    done["executedQty"] = 0.01;
    OrderResult r = run(orders->modifyTpSlPriceByAccountKeyImpl(accountKey, false, false, true, done, 45000));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.requestId.value_or(""), "bybit-spot-open-order-qty-invalid");
    EXPECT_EQ(fake.cancelRequests(), 0);
    EXPECT_TRUE(fake.amendsReceived.isEmpty());

    r = run(orders->modifyTpSlPriceByAccountKeyImpl(accountKey, false, false, true, main, 45000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    for (const QString& id : old)
        EXPECT_FALSE(fake.orderByLinkId(id)->live()) << id.toStdString();
    EXPECT_TRUE(fake.amendsReceived.isEmpty()) << "legs are never amended into place";
    QMap<QString, FakeBybit::LedgerOrder> next;
    for (const auto& o : fake.liveOrders(key()))
        next[o.orderLinkId.section('_', -1)] = o;
    ASSERT_EQ(next.size(), 3);
    const QString group = next["main"].orderLinkId.chopped(5);
    EXPECT_TRUE(group.startsWith("qv_spot_tpsl_"));
    EXPECT_NE(group, g);
    EXPECT_EQ(next["tp"].orderLinkId, group + "_tp");
    EXPECT_EQ(next["sl"].orderLinkId, group + "_sl");
    EXPECT_DOUBLE_EQ(next["main"].price, 40000);
    EXPECT_EQ(next["main"].side, "Buy");
    EXPECT_DOUBLE_EQ(next["tp"].triggerPrice, 45000);
    EXPECT_DOUBLE_EQ(next["sl"].triggerPrice, 36000);
    for (const QString& k : {QStringLiteral("main"), QStringLiteral("tp"), QStringLiteral("sl")}) {
        EXPECT_DOUBLE_EQ(next[k].qty, 0.01) << k.toStdString();
        EXPECT_EQ(fake.submissionsOf(next[k].orderLinkId), 1) << k.toStdString();
    }
    EXPECT_EQ(next["tp"].side, "Sell");
    // The new main order is listed, the old group's rows are gone.
    QStringList listed;
    for (const OrderRow& o : orders->spotOpenOrders().accountRows(accountKey))
        listed << JsonRead::str(Json(o), "clientOrderId");
    EXPECT_TRUE(listed.contains(group + "_main")) << listed.join(' ').toStdString();
    for (const QString& id : old)
        EXPECT_FALSE(listed.contains(id)) << id.toStdString();
}

// The group placed again with one leg refused or its answer lost: the other leg is still sent, and the
// trader is told the old group is cancelled, the new order rests, and for each leg whether it is live,
// refused (with the exchange's reason) or of unknown outcome (never worded as not placed).
TEST_F(BybitTradeLine, SpotGroupWithALegRefusedOrUnansweredSaysWhatRests)
{
    struct Case
    {
        const char* name;
        QString refuse, silent;  // link suffixes the fake refuses / never answers
        QStringList live;         // the new group's live orders after the change
        QString tpSays, slSays;   // the sentence each leg gets
    };
    const QString refused = QStringLiteral("trade_line_group_leg_refused");
    const QString live = QStringLiteral("trade_line_group_leg_live");
    const QString unknown = QStringLiteral("trade_line_group_leg_unknown");
    const std::vector<Case> cases{
        {"sl refused", "_sl", "", {"main", "tp"}, live, refused},
        {"tp refused", "_tp", "", {"main", "sl"}, refused, live},
        {"tp unanswered", "", "_tp", {"main", "sl"}, unknown, live},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString g = QStringLiteral("qv_spot_tpsl_e2e%1").arg(++n);
        const JsonObject main = placed(OrderMarketType::spot, g + "_main", 40000);
        const JsonObject tpLeg = placed(OrderMarketType::spot, g + "_tp", 0, 0, 0, 44000, OrderSide::sell);
        const JsonObject slLeg = placed(OrderMarketType::spot, g + "_sl", 0, 0, 0, 36000, OrderSide::sell);
        ASSERT_FALSE(main.empty() || tpLeg.empty() || slLeg.empty());
        for (const JsonObject& r : {main, tpLeg, slLeg})
            orders->lists().upsertOrderByAccount(orders->mutableSpotOpenOrders(), accountKey, r);
        QStringList before;
        for (const auto& o : fake.liveOrders(key()))
            before << o.orderLinkId;
        fake.refuseLinkSuffix = c.refuse;
        fake.silentLinkSuffix = c.silent;
        const OrderResult r =
            run(orders->modifyTpSlPriceByAccountKeyImpl(accountKey, false, false, true, main, 45000), 2000);
        fake.refuseLinkSuffix.clear();
        fake.silentLinkSuffix.clear();
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.delivery == OrderDelivery::unknown, !c.silent.isEmpty());
        const QString shown = r.message.value_or("");
        const auto sentence = [&](const QString& key, const char* leg) {
            return lookUpTextWithParams(key, {{"leg", lookUpText(leg)}, {"message", "@message"}})
                .section(QStringLiteral("@message"), 0, 0);
        };
        EXPECT_TRUE(shown.contains(sentence(c.tpSays, "take_profit_label"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(sentence(c.slSays, "stop_loss_label"))) << shown.toStdString();
        EXPECT_EQ(shown.contains(QStringLiteral("Insufficient balance")), !c.refuse.isEmpty()) << shown.toStdString();
        for (const QString& id : {g + "_main", g + "_tp", g + "_sl"})
            EXPECT_FALSE(fake.orderByLinkId(id)->live()) << id.toStdString();
        QStringList now;
        QString group;
        for (const auto& o : fake.liveOrders(key()))
            if (!before.contains(o.orderLinkId)) {
                now << o.orderLinkId.section('_', -1);
                group = o.orderLinkId.section('_', 0, -2);
            }
        now.sort();
        EXPECT_EQ(now, c.live);
        // Each leg went out once, the refused or unanswered one too.
        EXPECT_EQ(fake.submissionsOf(group + "_tp"), 1);
        EXPECT_EQ(fake.submissionsOf(group + "_sl"), 1);
        // The next case starts from an empty book.
        fake.orders.clear();
        orders->mutableSpotOpenOrders().replaceAccount(accountKey, {});
    }
}

// The remove button of a spot order's TP or SL line on the chart: that leg is cleared by an amend (sent
// as 0), the other leg stays and the order keeps resting; nothing is cancelled or placed.
TEST_F(BybitTradeLine, SpotTpOrSlLineRemovedFromTheChartClearsThatLegOnly)
{
    const struct
    {
        qix::QixTradeLineType kind;
        const char* cleared;
        double tpAfter;
        double slAfter;
    } cases[] = {
        {qix::QixTradeLineType::takeProfit, R"("takeProfit":"0")", 0, 37000},
        {qix::QixTradeLineType::stopLoss, R"("stopLoss":"0")", 43000, 0},
    };
    TradeLineMutationUseCase useCase(gateway);
    TradeLineInteractionCoordinator coordinator(&useCase);
    int n = 0;
    for (const auto& c : cases) {
        const QString id = QStringLiteral("sp-x%1").arg(++n);
        SCOPED_TRACE(id.toStdString());
        JsonObject row = placed(OrderMarketType::spot, id, 40000);
        ASSERT_FALSE(row.empty());
        ASSERT_TRUE(run(spotOpenOrderTpSl(accountKey, row, 37000, 43000)).success);
        orders->lists().replaceByAccount(orders->mutableSpotOpenOrders(), accountKey, {rowOf(OrderMarketType::spot, id)});
        const TradeLineInteractionContext context{QStringLiteral("BTCUSDT"), QStringLiteral("Spot"), std::nullopt,
                                                  QStringLiteral("home")};
        const QList<qix::QixTradeLine> lines = coordinator.buildLines(context.query());
        const auto line = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.kind == c.kind; });
        ASSERT_NE(line, lines.end());
        const int cancels = fake.cancelRequests();
        const int created = creates();
        const qsizetype amends = fake.amendsReceived.size();
        QStringList errors;
        TradeLineInteractionCallbacks callbacks;
        callbacks.showError = [&errors](QString t) -> QCoro::Task<void> {
            errors << t;
            co_return;
        };
        auto done = std::make_shared<bool>(false);
        [](QCoro::Task<void> t, std::shared_ptr<bool> d) -> QCoro::Task<void> {
            co_await std::move(t);
            *d = true;
        }(coordinator.removeTradeLine(context, lines, {int(line - lines.begin()), *line}, callbacks), done);
        ASSERT_TRUE(settleUntil([&] { return *done; }));
        EXPECT_TRUE(errors.isEmpty()) << errors.join(' ').toStdString();
        ASSERT_EQ(fake.amendsReceived.size(), amends + 1);
        EXPECT_TRUE(fake.amendsReceived.last().contains(c.cleared)) << fake.amendsReceived.last().constData();
        EXPECT_TRUE(fake.orderByLinkId(id)->live());
        EXPECT_DOUBLE_EQ(fake.orderByLinkId(id)->takeProfit, c.tpAfter);
        EXPECT_DOUBLE_EQ(fake.orderByLinkId(id)->stopLoss, c.slAfter);
        EXPECT_EQ(fake.cancelRequests(), cancels);
        EXPECT_EQ(creates(), created);
    }
}

// An order filled by `filledAfterRead` after its row was read: placed again with `newQty`, or not at all.
struct LeftAfterReadCase
{
    const char* name;
    double filledAfterRead;
    bool replaced;
    double newQty;
};

// A dragged limit order that filled in part after its row was read: once the cancel is confirmed the
// new order carries what the exchange says is left (original less executed), never the row's stale
// size; an order that filled whole is not placed again and the trader is told.
TEST_F(BybitTradeLine, AReplacementCarriesWhatTheExchangeSaysIsLeft)
{
    const LeftAfterReadCase cases[] = {
        {"untouched", 0, true, 0.01},
        {"filled in part", 0.004, true, 0.006},
        {"filled whole", 0.01, false, 0},
    };
    int n = 0;
    for (const LeftAfterReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString link = QStringLiteral("left-%1").arg(++n);
        const JsonObject row = placed(OrderMarketType::futures, link, 40000 - 10 * n);
        ASSERT_FALSE(row.empty());
        if (c.filledAfterRead > 0)
            fake.fillOrder(link, c.filledAfterRead, 40000 - 10 * n);
        const QStringList known = liveLinkIds();
        const int ordersBefore = int(fake.orders.size());
        const OrderResult r = run(orders->modifyLimitOrderPriceByAccountKeyImpl(accountKey, true, row, 39000 - 10 * n));
        EXPECT_EQ(r.success, c.replaced) << r.message.value_or("").toStdString();
        if (!c.replaced) {
            EXPECT_EQ(int(fake.orders.size()), ordersBefore) << "nothing placed";
            EXPECT_FALSE(r.message.value_or("").isEmpty());
            continue;
        }
        const auto next = newLiveOrder(known);
        ASSERT_TRUE(next);
        EXPECT_NEAR(next->qty, c.newQty, 1e-9);
    }
}

// A spot group placed again after its main order filled in part since the row was read carries only what
// is left; one filled whole is not placed again at all.
TEST_F(BybitTradeLine, ASpotGroupReplacementCarriesWhatIsLeftOfItsMainOrder)
{
    const LeftAfterReadCase cases[] = {
        {"filled in part", 0.004, true, 0.006},
        {"filled whole", 0.01, false, 0},
    };
    int n = 0;
    for (const LeftAfterReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString g = QStringLiteral("qv_spot_tpsl_left%1").arg(++n);
        const JsonObject main = placed(OrderMarketType::spot, g + "_main", 40000 - 10 * n);
        const JsonObject tpLeg = placed(OrderMarketType::spot, g + "_tp", 0, 0, 0, 44000, OrderSide::sell);
        ASSERT_FALSE(main.empty() || tpLeg.empty());
        for (const JsonObject& r : {main, tpLeg})
            orders->lists().upsertOrderByAccount(orders->mutableSpotOpenOrders(), accountKey, r);
        fake.fillOrder(g + "_main", c.filledAfterRead, 40000 - 10 * n);
        const int ordersBefore = int(fake.orders.size());
        const OrderResult r = run(orders->modifyTpSlPriceByAccountKeyImpl(accountKey, false, false, true, main, 45000));
        EXPECT_EQ(r.success, c.replaced) << r.message.value_or("").toStdString();
        if (!c.replaced) {
            EXPECT_EQ(int(fake.orders.size()), ordersBefore) << "nothing placed";
            continue;
        }
        EXPECT_FALSE(fake.orderByLinkId(g + "_tp")->live());
        int placedNow = 0;
        for (const auto& o : fake.liveOrders(key()))
            if (o.orderLinkId.startsWith(QLatin1String("qv_spot_tpsl_")) && !o.orderLinkId.startsWith(g)) {
                ++placedNow;
                EXPECT_NEAR(o.qty, c.newQty, 1e-9) << o.orderLinkId.toStdString();
            }
        EXPECT_EQ(placedNow, 2);
    }
}

// A futures limit order's TP line released after the order filled in part since its row was read: the order
// placed again carries only what is left, with the new TP.
TEST_F(BybitTradeLine, AFuturesTpSlReplacementCarriesWhatIsLeft)
{
    const JsonObject row = placed(OrderMarketType::futures, "tl-left", 40000, 0, 38000);
    ASSERT_FALSE(row.empty());
    fake.fillOrder("tl-left", 0.004, 40000);
    const QStringList known = liveLinkIds();
    const OrderResult r = run(orders->modifyTpSlPriceByAccountKeyImpl(accountKey, true, false, true, row, 42000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    const std::optional<FakeBybit::LedgerOrder> next = newLiveOrder(known);
    ASSERT_TRUE(next);
    EXPECT_NEAR(next->qty, 0.006, 1e-9);
    EXPECT_DOUBLE_EQ(next->takeProfit, 42000);
    EXPECT_DOUBLE_EQ(next->stopLoss, 38000);
}
