#include <gtest/gtest.h>

#include <QRandomGenerator>

#include "bitget/bitget_fixture.h"
#include "common/services/bitget/bitget_orders.h"
#include "common/services/bitget/bitget_rest.h"
#include "common/services/http_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/services/web_socket_service.h"
#include "common/trading/trading_order_operations.h"

using namespace morvi;
using namespace morvi::bitget;
using namespace morvi::test;

namespace {

OrderRequest futuresLimit(double qty = 0.012, double price = 43000.57)
{
    OrderRequest r;
    r.platform = QStringLiteral("Bitget");
    r.symbol = QStringLiteral("BTCUSDT");
    r.marketType = OrderMarketType::futures;
    r.side = OrderSide::buy;
    r.type = OrderTypeKind::limit;
    r.quantity = qty;
    r.price = price;
    r.mode = QStringLiteral("USDT");
    r.extra["symbolMeta"] =
        JsonObject{{"extra", JsonObject{{"sizeMultiplier", 0.001}, {"minTradeNum", 0.001}, {"priceStep", 0.1}}}};
    return r;
}

OrderRequest spotLimit(double qty = 0.5, double price = 2300.5)
{
    OrderRequest r = futuresLimit(qty, price);
    r.symbol = QStringLiteral("ETHUSDT");
    r.marketType = OrderMarketType::spot;
    r.mode.reset();
    return r;
}

QString bodyText(const BitgetRestOrder& o)
{
    return o.path + u' ' + QString::fromUtf8(writeJsonBytes(Json(o.body)));
}

} // namespace

TEST(BitgetOrderBodies, RequestsBecomeTheirEndpointAndBody)
{
    const BitgetSymbolMeta meta = symbolMetaFromExtra(futuresLimit().extra);
    OrderRequest limit = futuresLimit();
    limit.clientOrderId = QStringLiteral("c1");
    EXPECT_EQ(bodyText(BitgetOrderAdapter::buildFuturesOrder(limit, meta, QStringLiteral("one_way_mode"))),
              QStringLiteral(R"(/api/v3/trade/place-order {"symbol":"BTCUSDT","category":"USDT-FUTURES","qty":"0.012","side":"buy","orderType":"limit","timeInForce":"gtc","marginMode":"crossed","price":"43000.5","reduceOnly":"no","clientOid":"c1"})"));
    // Hedge mode names the position side instead of reduce-only.
    EXPECT_EQ(bodyText(BitgetOrderAdapter::buildFuturesOrder(limit, meta, QStringLiteral("hedge_mode"))),
              QStringLiteral(R"(/api/v3/trade/place-order {"symbol":"BTCUSDT","category":"USDT-FUTURES","qty":"0.012","side":"buy","orderType":"limit","timeInForce":"gtc","marginMode":"crossed","posSide":"long","price":"43000.5","clientOid":"c1"})"));
    // A reduce-only market order is a normal order; only a close-all goes to close-positions.
    OrderRequest close = futuresLimit();
    close.type = OrderTypeKind::market;
    close.side = OrderSide::sell;
    close.reduceOnly = true;
    close.price.reset();
    EXPECT_EQ(BitgetOrderAdapter::buildFuturesOrder(close, meta, QStringLiteral("one_way_mode")).path,
              QStringLiteral("/api/v3/trade/place-order"));
    close.extra["closeAll"] = true;
    EXPECT_EQ(bodyText(BitgetOrderAdapter::buildFuturesOrder(close, meta, QStringLiteral("one_way_mode"))),
              QStringLiteral(R"(/api/v3/trade/close-positions {"symbol":"BTCUSDT","category":"USDT-FUTURES","posSide":"long"})"));
    // A whole-position stop from its kind; the trigger on the price grid.
    OrderRequest stop = close;
    stop.extra.erase("closeAll");
    stop.type = OrderTypeKind::marketStopLoss;
    stop.triggerPrice = 41000.06;
    stop.extra["algoOrderType"] = "STOP_MARKET";
    EXPECT_EQ(bodyText(BitgetOrderAdapter::buildFuturesOrder(stop, meta, QStringLiteral("one_way_mode"))),
              QStringLiteral(R"(/api/v3/trade/place-strategy-order {"category":"USDT-FUTURES","symbol":"BTCUSDT","type":"tpsl","tpslMode":"full","side":"sell","posSide":"long","reduceOnly":"yes","stopLoss":"41000","slTriggerBy":"market","slOrderType":"market"})"));
    // Without a kind the reference price tells the leg: above it a sell takes profit.
    stop.extra.erase("algoOrderType");
    stop.referencePrice = 40000;
    EXPECT_TRUE(bodyText(BitgetOrderAdapter::buildFuturesOrder(stop, meta, QStringLiteral("one_way_mode"))).contains("\"takeProfit\":\"41000\""));
    // Preset TP/SL of an opening limit order.
    OrderRequest preset = limit;
    preset.extra["tp_trigger_price"] = 45000;
    preset.extra["sl_trigger_price"] = "41000";
    const QString p = bodyText(BitgetOrderAdapter::buildFuturesOrder(preset, meta, QStringLiteral("one_way_mode")));
    EXPECT_TRUE(p.contains(R"("tpslMode":"partial","takeProfit":"45000","tpTriggerBy":"market","tpOrderType":"market","stopLoss":"41000")")) << p.toStdString();
    // Spot.
    OrderRequest spot = spotLimit(0.12345678, 2300.55);
    spot.extra["symbolMeta"].as_object()["extra"].as_object()["volumePlace"] = 4;
    spot.clientOrderId = QStringLiteral("s1");
    EXPECT_EQ(bodyText(BitgetOrderAdapter::buildSpotOrder(spot, symbolMetaFromExtra(spot.extra, false))),
              QStringLiteral(R"(/api/v3/trade/place-order {"category":"SPOT","symbol":"ETHUSDT","side":"buy","orderType":"limit","qty":"0.123","timeInForce":"gtc","price":"2300.5","clientOid":"s1"})"));
    // A market buy converted from a quote amount spends that amount; a sell sends its base size.
    OrderRequest market = spotLimit(0.043478, 0);
    market.type = OrderTypeKind::market;
    market.price.reset();
    market.extra["normalizedFromQuote"] = true;
    market.extra["normalizedOriginalQuantity"] = 100.123456789;
    market.extra["symbolMeta"].as_object()["extra"].as_object()["quotePrecision"] = 2;
    const BitgetSymbolMeta marketMeta = symbolMetaFromExtra(market.extra, false);
    EXPECT_TRUE(bodyText(BitgetOrderAdapter::buildSpotOrder(market, marketMeta)).contains(R"("qty":"100.12")"));
    market.side = OrderSide::sell;
    EXPECT_TRUE(bodyText(BitgetOrderAdapter::buildSpotOrder(market, marketMeta)).contains(R"("qty":"0.043")"));
}

// A spot plan order, a plan order's modified TP/SL and a plain order's preset TP/SL fire on the price
// source the request chose.
TEST(BitgetOrderBodies, PlansFireOnTheChosenPriceSource)
{
    for (const char* source : {"", "mark", "last"}) {
        SCOPED_TRACE(source);
        const QString want = QString::fromLatin1(source) == QLatin1String("mark") ? QStringLiteral("mark") : QStringLiteral("market");
        OrderRequest plan = spotLimit(0.5, 2300.5);
        plan.type = OrderTypeKind::limitStopLoss;
        plan.triggerPrice = 2310;
        if (*source)
            plan.extra["triggerPriceType"] = source;
        const BitgetSymbolMeta meta = symbolMetaFromExtra(plan.extra);
        EXPECT_TRUE(bodyText(BitgetOrderAdapter::buildSpotOrder(plan, meta)).contains("\"triggerBy\":\"" + want + "\""));
        const Json modify(BitgetOrderAdapter::buildPlanModifyBody(QStringLiteral("1"), {}, meta, 0.5, 2310.0,
                                                                  QString::fromLatin1(source), true, 2300.0, 2400.0, 2200.0));
        EXPECT_EQ(JsonRead::str(modify, "triggerBy"), want);
        EXPECT_EQ(JsonRead::str(modify, "tpTriggerBy"), want);
        EXPECT_EQ(JsonRead::str(modify, "slTriggerBy"), want);
        // A plain futures order's preset TP/SL fire on the last price unless a leg names its own source.
        BitgetOrderChange preset{QStringLiteral("BTCUSDT"), QStringLiteral("USDT-FUTURES"), QStringLiteral("2"), {},
                                 std::nullopt, std::nullopt, 45000.0, 41000.0, meta, QString::fromLatin1(source)};
        const Json plain(BitgetOrderAdapter::buildModifyOrderBody(preset));
        EXPECT_EQ(JsonRead::str(plain, "tpTriggerBy"), want);
        EXPECT_EQ(JsonRead::str(plain, "slTriggerBy"), "market");
    }
}

// Each TP/SL leg keeps the price source the trader chose for it: a take profit on the mark price and a
// stop loss on the last price stay so, whichever leg is changed.
TEST(BitgetOrderBodies, EachTpSlLegKeepsItsOwnPriceSource)
{
    const BitgetSymbolMeta none;
    const Json plan(BitgetOrderAdapter::buildPlanModifyBody(QStringLiteral("1"), {}, none, 1, 2310.0, QStringLiteral("fill_price"),
                                                            false, std::nullopt, 2400.0, 2200.0, QStringLiteral("mark"),
                                                            QStringLiteral("market")));
    EXPECT_EQ(JsonRead::str(plan, "triggerBy"), "market");
    EXPECT_EQ(JsonRead::str(plan, "tpTriggerBy"), "mark");
    EXPECT_EQ(JsonRead::str(plan, "slTriggerBy"), "market");

    BitgetOrderChange preset{QStringLiteral("BTCUSDT"), QStringLiteral("USDT-FUTURES"), QStringLiteral("2"), {},
                             std::nullopt, std::nullopt, 45000.0, 41000.0, none, QStringLiteral("mark")};
    preset.stopLossTriggerType = QStringLiteral("market");
    const Json plain(BitgetOrderAdapter::buildModifyOrderBody(preset));
    EXPECT_EQ(JsonRead::str(plain, "tpTriggerBy"), "mark");
    EXPECT_EQ(JsonRead::str(plain, "slTriggerBy"), "market");

    // The stop loss moves on the last price; the kept take profit stays on the mark price.
    const Json moved(BitgetOrderAdapter::buildTpSlModifyBody(QStringLiteral("9"), {}, none, false, 95, 0, std::nullopt,
                                                             QStringLiteral("fill_price"), 110, 0, QStringLiteral("mark")));
    EXPECT_EQ(JsonRead::str(moved, "slTriggerBy"), "market");
    EXPECT_EQ(JsonRead::str(moved, "tpTriggerBy"), "mark");
    // Without a source of its own the kept leg goes on the changed leg's.
    const Json plainKept(BitgetOrderAdapter::buildTpSlModifyBody(QStringLiteral("9"), {}, none, false, 95, 0, std::nullopt,
                                                                 QStringLiteral("mark_price"), 110, 0));
    EXPECT_EQ(JsonRead::str(plainKept, "tpTriggerBy"), "mark");
}

// A spot limit order with a trigger price, or marked to trigger at its limit, is a plan order.
TEST(BitgetOrderBodies, SpotLimitOrdersWithATriggerArePlanOrders)
{
    OrderRequest limit = spotLimit(0.5, 2300.5);
    const BitgetSymbolMeta meta = symbolMetaFromExtra(limit.extra);
    EXPECT_EQ(BitgetOrderAdapter::buildSpotOrder(limit, meta).path, QStringLiteral("/api/v3/trade/place-order"));
    OrderRequest triggered = limit;
    triggered.triggerPrice = 2290;
    const BitgetRestOrder plan = BitgetOrderAdapter::buildSpotOrder(triggered, meta);
    EXPECT_EQ(plan.path, QStringLiteral("/api/v3/trade/place-strategy-order"));
    EXPECT_EQ(JsonRead::str(Json(plan.body), "triggerPrice"), "2290");
    EXPECT_EQ(JsonRead::str(Json(plan.body), "triggerOrderPrice"), "2300.5");
    // Marked to trigger, it needs its trigger price (the limit-plan retry sets it to the limit price).
    OrderRequest flagged = limit;
    flagged.extra["spotLimitAsTrigger"] = true;
    EXPECT_THROW(BitgetOrderAdapter::buildSpotOrder(flagged, meta), std::invalid_argument);
    flagged.triggerPrice = 2300.5;
    const BitgetRestOrder atLimit = BitgetOrderAdapter::buildSpotOrder(flagged, meta);
    EXPECT_EQ(atLimit.path, QStringLiteral("/api/v3/trade/place-strategy-order"));
    EXPECT_EQ(JsonRead::str(Json(atLimit.body), "triggerPrice"), "2300.5");
}

TEST(BitgetOrderBodies, RequestsThatCannotBeSentAreRefused)
{
    const BitgetSymbolMeta meta = symbolMetaFromExtra(futuresLimit().extra);
    BitgetSymbolMeta spotMeta2;
    spotMeta2.sizeStep = 0.001;
    spotMeta2.priceStep = 0.01;
    spotMeta2.priceScale = 2;
    auto refusal = [&](OrderRequest r) {
        try {
            if (r.isFutures())
                (void)BitgetOrderAdapter::buildFuturesOrder(r, meta, QStringLiteral("one_way_mode"));
            else
                (void)BitgetOrderAdapter::buildSpotOrder(r, spotMeta2);
        } catch (const std::invalid_argument& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    OrderRequest noPrice = futuresLimit();
    noPrice.price.reset();
    OrderRequest plan = futuresLimit();
    plan.type = OrderTypeKind::marketStopLoss;
    plan.price.reset();
    OrderRequest limitPlan = futuresLimit();
    limitPlan.type = OrderTypeKind::limitStopLoss;
    limitPlan.triggerPrice = 41000;
    limitPlan.price.reset();
    OrderRequest tpsl = plan;
    tpsl.reduceOnly = true;
    tpsl.triggerPrice = 41000;
    OrderRequest spotNoPrice = spotLimit();
    spotNoPrice.price.reset();
    OrderRequest spotTinyPrice = spotLimit(0.5, 0.001);
    OrderRequest spotPlan = spotLimit();
    spotPlan.type = OrderTypeKind::marketStopLoss;
    OrderRequest spotTinyTrigger = spotPlan;
    spotTinyTrigger.triggerPrice = 0.004;
    OrderRequest spotLimitPlan = spotLimit();
    spotLimitPlan.type = OrderTypeKind::limitStopLoss;
    spotLimitPlan.triggerPrice = 2300;
    spotLimitPlan.price.reset();
    OrderRequest spotLimitPlanTiny = spotLimitPlan;
    spotLimitPlanTiny.price = 0.001;
    struct Case
    {
        const char* name;
        OrderRequest request;
        const char* key;  // "" when it is sent
    };
    const Case cases[] = {
        {"futures size cut to 0", futuresLimit(0.0004), "bitget_futures_quantity_invalid"},
        {"futures limit without a price", noPrice, "bitget_futures_limit_missing_price"},
        {"plan without a trigger", plan, "bitget_futures_tpsl_missing_trigger_price"},
        {"limit plan without a price", limitPlan, "bitget_futures_limit_tpsl_missing_price"},
        // Neither a kind nor a reference price: the stop-loss leg.
        {"TP/SL without its leg", tpsl, ""},
        {"spot size cut to 0", spotLimit(0.0001), "bitget_spot_quantity_invalid"},
        {"spot limit without a price", spotNoPrice, "bitget_spot_limit_missing_price"},
        {"spot price cut to 0", spotTinyPrice, "bitget_spot_limit_price_precision_invalid"},
        {"spot plan without a trigger", spotPlan, "bitget_spot_tpsl_missing_trigger_price"},
        {"spot trigger cut to 0", spotTinyTrigger, "bitget_spot_trigger_price_precision_invalid"},
        {"spot limit plan without a price", spotLimitPlan, "bitget_spot_limit_tpsl_missing_price"},
        {"spot limit plan price cut to 0", spotLimitPlanTiny, "bitget_spot_limit_tpsl_price_precision_invalid"},
        {"futures limit", futuresLimit(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.request), *c.key ? lookUpText(QString::fromLatin1(c.key)) : QString()) << c.name;
    const BitgetRestOrder leg = BitgetOrderAdapter::buildFuturesOrder(tpsl, {}, QStringLiteral("one_way_mode"));
    EXPECT_TRUE(leg.body.contains("stopLoss"));
    EXPECT_FALSE(leg.body.contains("takeProfit"));
    // A refusal that names its scale; the spot ladder.
    EXPECT_EQ(checkScaleOf(QStringLiteral("Parameter qty error, checkScale=2")), 2);
    EXPECT_FALSE(checkScaleOf(QStringLiteral("qty error")));
    BitgetSymbolMeta spotMeta;
    spotMeta.sizeScale = 4;
    spotMeta.quoteScale = 2;
    EXPECT_EQ(spotScaleLadder(3, spotMeta), (QList<int>{3, 4, 2, 8, 6, 1, 0}));
    EXPECT_EQ(spotScaleLadder(std::nullopt, {}).size(), 7);
}

TEST(BitgetOrderBodies, SocketPayloadsRenameTheirFieldsAndCarryTheBrokerCodeOnPlacement)
{
    JsonObject body = *parseJson(R"({"category":"USDT-FUTURES","symbol":"BTCUSDT","tpslMode":"partial","takeProfit":"45000","tpTriggerBy":"mark","stopLoss":"41000","reduceOnly":"Yes"})")->if_object();
    setChannelApiCode(QString());
    EXPECT_EQ(writeJson(buildPlaceOrderPayload(body, QStringLiteral("USDT-FUTURES"), QStringLiteral("r1"))),
              R"({"op":"trade","id":"r1","category":"usdt-futures","topic":"place-order","args":[{"symbol":"BTCUSDT","tpTriggerBy":"mark","reduceOnly":"YES","takeprofit":"45000","stoploss":"41000"}]})");
    EXPECT_TRUE(body.contains("takeProfit"));  // the caller's body is left as it was
    setChannelApiCode(QStringLiteral("brk"));
    EXPECT_EQ(JsonRead::str(buildPlaceOrderPayload(body, QStringLiteral("SPOT"), QStringLiteral("r2")), "apiCode"), QStringLiteral("brk"));
    EXPECT_FALSE(JsonRead::has(buildCancelOrderPayload(JsonObject{{"orderId", "1"}}, QStringLiteral("SPOT"), QStringLiteral("r3")), "apiCode"));
    setChannelApiCode(QString());
    const auto ack = normalizeTradeAck(parse(QByteArray(R"({"id":"r1","code":"0","args":[{"orderId":"9","clientOid":"c"}]})"))->get_object());
    EXPECT_EQ(text(field(ack, "data")->get_object(), "orderId"), QStringLiteral("9"));
    EXPECT_TRUE(isTradeSuccess(parse(QByteArray(R"({"msg":"SUCCESS"})"))->get_object()));
    EXPECT_FALSE(isTradeSuccess(parse(QByteArray(R"({"code":"40808","msg":"success"})"))->get_object()));
    EXPECT_EQ(tradeErrorMessage(parse(QByteArray(R"({"code":"40808","data":[{"sMsg":"checkScale=2"}]})"))->get_object()),
              QStringLiteral("Bitget error: 40808 checkScale=2"));
    EXPECT_EQ(tradeErrorMessage(bj::object()), QStringLiteral("Bitget error:"));
    EXPECT_EQ(tradeResponseId(*parse(QByteArray(R"({"reqId":"x"})"))), QStringLiteral("x"));
}

namespace {

class BitgetOrders : public BitgetFixture
{
protected:
    void SetUp() override
    {
        BitgetFixture::SetUp();
        orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        orders->registerAdapter(futures, OrderMarketType::futures);
        orders->registerAdapter(spot, OrderMarketType::spot);
    }
    // Runs a submission through the order service on the manual clock until its result is in.
    OrderResult submit(OrderRequest request)
    {
        auto result = std::make_shared<std::optional<OrderResult>>();
        [](OrderService* s, OrderAccount a, OrderRequest r, std::shared_ptr<std::optional<OrderResult>> out) -> QCoro::Task<void> {
            *out = co_await s->submitOrder(a, r);
        }(orders, account(), request, result);
        const bool done = runUntil([&] { return result->has_value(); }, 1000, 200);
        EXPECT_TRUE(done) << LogCapture::lines().mid(std::max<qsizetype>(0, LogCapture::lines().size() - 15)).join(u'\n').toStdString();
        return result->value_or(OrderResult{});
    }
    JsonObject cancel(OrderMarketType market, JsonObject row)
    {
        auto& adapter = market == OrderMarketType::futures ? static_cast<BitgetOrderAdapter&>(*futures)
                                                           : static_cast<BitgetOrderAdapter&>(*spot);
        auto out = start(adapter.cancelOrderByContext(account(), std::move(row), &service()));
        EXPECT_TRUE(runUntil([&] { return out->done; }));
        return out->value.value_or(JsonObject());
    }
    int placements() const { return fake.placementsReceived(); }
    bool noClientOidPlacedTwice() const
    {
        for (const auto& [id, o] : fake.ordersByClientOid())
            if (o.placements != 1)
                return false;
        return true;
    }

    OrderService* orders = nullptr;
    std::shared_ptr<BitgetFuturesAdapter> futures = std::make_shared<BitgetFuturesAdapter>();
    std::shared_ptr<BitgetSpotAdapter> spot = std::make_shared<BitgetSpotAdapter>();
};

} // namespace

TEST_F(BitgetOrders, WithoutALoggedInSocketOrdersGoByRestWithTheirClientOid)
{
    manualClock();
    OrderRequest r = futuresLimit();
    r.clientOrderId = QStringLiteral("restc1");
    const OrderResult ok = submit(r);
    ASSERT_TRUE(ok.success) << ok.message.value_or(QString()).toStdString();
    ASSERT_EQ(fake.ordersByClientOid().count(QStringLiteral("restc1")), 1u);
    const FakeBitget::Order& placed = fake.ordersByClientOid().at(QStringLiteral("restc1"));
    EXPECT_EQ(placed.via, QStringLiteral("rest"));
    EXPECT_EQ(placed.qty, QStringLiteral("0.012"));
    EXPECT_EQ(placed.price, QStringLiteral("43000.5"));
    // The result names the request; the exchange's id is in the reply.
    EXPECT_TRUE(ok.requestId.value_or(QString()).startsWith(QStringLiteral("Bitget-")));
    EXPECT_EQ(JsonRead::str(JsonRead::field(*ok.raw, "data"), "orderId"), placed.orderId);
    // A spot limit the exchange took shows at once, under its clientOid.
    OrderRequest resting = spotLimit();
    resting.clientOrderId = QStringLiteral("spotc1");
    ASSERT_TRUE(submit(resting).success);
    bool shown = false;
    for (const OrderRow& row : orders->spotOpenOrders().accountRows(account().accountKey))
        shown = shown || JsonRead::str(Json(row), "clientOrderId") == QLatin1String("spotc1");
    EXPECT_TRUE(shown);
    // Refused before anything is sent: the wrong market, a missing passphrase, a NaN size.
    const int before = placements();
    OrderRequest spotToFutures = spotLimit();
    auto wrong = start(futures->submitOrder(account(), spotToFutures));
    ASSERT_TRUE(runUntil([&] { return wrong->done; }));
    EXPECT_FALSE(wrong->value->success);
    EXPECT_EQ(wrong->value->delivery, OrderDelivery::notSent);
    OrderAccount noPass = account();
    noPass.apiPassphrase.clear();
    auto missing = start(futures->submitOrder(noPass, futuresLimit()));
    ASSERT_TRUE(runUntil([&] { return missing->done; }));
    EXPECT_EQ(missing->value->message, lookUpText(QStringLiteral("missing_api_passphrase_for_order")));
    // A strategy order's change without one names which change it was, and sends nothing.
    for (const bool plan : {true, false}) {
        auto change = start(futures->modifyStrategyOrder(noPass, JsonObject{{"orderId", "9"}}, plan));
        ASSERT_TRUE(runUntil([&] { return change->done; }));
        EXPECT_EQ(change->value->message, lookUpText(plan ? QStringLiteral("bitget_modify_plan_passphrase_missing")
                                                          : QStringLiteral("bitget_modify_tpsl_order_passphrase_missing")));
        EXPECT_EQ(change->value->delivery, OrderDelivery::notSent);
    }
    EXPECT_TRUE(fake.requestsTo("/api/v3/trade/modify-strategy-order").isEmpty());
    auto nan = start(futures->submitOrder(account(), futuresLimit(std::nan(""))));
    ASSERT_TRUE(runUntil([&] { return nan->done; }));
    EXPECT_FALSE(nan->value->success);
    EXPECT_EQ(placements(), before);
}

TEST_F(BitgetOrders, OverTheSocketAnOrderIsPlacedFoundOpenAndCancelled)
{
    manualClock();
    ASSERT_TRUE(startSession(true));
    OrderRequest r = futuresLimit();
    r.clientOrderId = QStringLiteral("wsc1");
    const OrderResult ok = submit(r);
    ASSERT_TRUE(ok.success) << ok.message.value_or(QString()).toStdString();
    const FakeBitget::Order placed = fake.ordersByClientOid().at(QStringLiteral("wsc1"));
    EXPECT_EQ(placed.via, QStringLiteral("ws"));
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).isEmpty());
    // The open orders hold it once, from the REST snapshot and the socket event alike.
    auto open = start(service().fetchFuturesOpenOrders(key(), passphrase(), secret()));
    ASSERT_TRUE(runUntil([&] { return open->done; }));
    ASSERT_EQ(open->value->size(), 1);
    EXPECT_EQ(JsonRead::str(open->value->front(), "clientOrderId"), QStringLiteral("wsc1"));
    ASSERT_TRUE(runUntil([&] { return orders->futuresOpenOrders().accountRows(accountKey()).size() == 1; }));
    // Cancelled over the socket; the ledger agrees.
    const JsonObject cancelled = cancel(OrderMarketType::futures, open->value->front().as_object());
    EXPECT_TRUE(JsonRead::boolean(Json(cancelled), "success")) << writeJson(Json(cancelled));
    EXPECT_EQ(fake.ordersByClientOid().at(QStringLiteral("wsc1")).status, QStringLiteral("cancelled"));
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/v3/trade/cancel-order")).isEmpty());
    ASSERT_TRUE(runUntil([&] { return orders->futuresOpenOrders().accountRows(accountKey()).empty(); }));
}

TEST_F(BitgetOrders, AnOrderWithoutAVerdictIsLookedUpByClientOidAndNeverSentAgain)
{
    manualClock();
    ASSERT_TRUE(startSession(true));
    // Placed, but the answer never comes: the look-up finds it.
    fake.queueTradeFault(FakeBitget::TradeFault::silent);
    OrderRequest r = futuresLimit();
    r.clientOrderId = QStringLiteral("slow1");
    const OrderResult found = submit(r);
    EXPECT_TRUE(found.success) << found.message.value_or(QString()).toStdString();
    EXPECT_EQ(fake.ordersByClientOid().at(QStringLiteral("slow1")).placements, 1);
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).isEmpty());
    EXPECT_FALSE(fake.requestsTo(QStringLiteral("/api/v3/trade/order-info")).isEmpty());
    // The socket closes before the order was taken: not found, said so, and not sent again by REST.
    ASSERT_TRUE(runUntil([&] { return AccountUserWsService::to().isUserWsReady(accountKey()); }));
    fake.queueTradeFault(FakeBitget::TradeFault::closeBeforeAck);
    r.clientOrderId = QStringLiteral("lost1");
    const int before = placements();
    const OrderResult lost = submit(r);
    EXPECT_FALSE(lost.success);
    EXPECT_EQ(fake.ordersByClientOid().count(QStringLiteral("lost1")), 0u);
    EXPECT_EQ(placements(), before);
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).isEmpty());
    // REST without an answer (status 0) is unknown too: looked up, never repeated.
    OrderAccount restOnly = account();
    restOnly.accountKey = QStringLiteral("id:99");  // no session: REST carries it
    fake.closeWithoutAnswer(QStringLiteral("/api/v3/trade/place-order"));
    auto unanswered = start(futures->submitOrder(restOnly, futuresLimit()));
    ASSERT_TRUE(runUntil([&] { return unanswered->done; }));
    EXPECT_EQ(unanswered->value->delivery, OrderDelivery::unknown);
    EXPECT_EQ(unanswered->value->message,
              lookUpTextWithParams(QStringLiteral("platform_rest_request_failed_check_network"),
                                   {{QStringLiteral("platform"), QStringLiteral("Bitget")}}));
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).size(), 1);
    // A REST answer that does not come in time: the time-out is said, the outcome stays unknown.
    HttpService::to().setTimeouts(2000, 300);
    fake.goSilent(QStringLiteral("/api/v3/trade/place-order"));
    auto slow = start(futures->submitOrder(restOnly, futuresLimit()));
    ASSERT_TRUE(runUntil([&] { return slow->done; }));
    HttpService::to().setTimeouts(15000, 30000);
    EXPECT_EQ(slow->value->delivery, OrderDelivery::unknown);
    EXPECT_EQ(slow->value->message, lookUpText(QStringLiteral("order_response_timeout_8s")));
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).size(), 2);
}

TEST_F(BitgetOrders, RefusalsWithACorrectionAreRetriedWithinTheirLimits)
{
    manualClock();
    fake.accountOf(key()).holdMode = QStringLiteral("hedge_mode");
    // Futures: checkScale once.
    fake.refuseNextPlacement(QStringLiteral("40808"), QStringLiteral("Parameter verification exception size checkScale=2"));
    OrderRequest r = futuresLimit(0.0129);
    r.clientOrderId = QStringLiteral("scale1");
    const OrderResult scaled = submit(r);
    ASSERT_TRUE(scaled.success) << scaled.message.value_or(QString()).toStdString();
    EXPECT_EQ(fake.ordersByClientOid().at(QStringLiteral("scale1")).qty, QStringLiteral("0.01"));
    // 40774 to a hedge-mode body: once more in the one-way form, reduceOnly and no posSide.
    fake.refuseNextPlacement(QStringLiteral("40774"), QStringLiteral("The order type for unilateral position must also be the unilateral position type."));
    r.clientOrderId = QStringLiteral("mode1");
    r.quantity = 0.012;
    const int modeBefore = int(fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).size());
    ASSERT_TRUE(submit(r).success);
    const auto sent = fake.requestsTo(QStringLiteral("/api/v3/trade/place-order"));
    ASSERT_EQ(sent.size(), modeBefore + 2);
    EXPECT_TRUE(sent[sent.size() - 2].body.contains("\"posSide\":\"long\""));
    EXPECT_FALSE(sent[sent.size() - 2].body.contains("\"reduceOnly\""));
    EXPECT_TRUE(sent.last().body.contains("\"reduceOnly\":\"no\""));
    EXPECT_FALSE(sent.last().body.contains("\"posSide\""));
    // A refusal without a correction is the exchange's text, once.
    fake.refuseNextPlacement(QStringLiteral("43012"), QStringLiteral("Insufficient balance"));
    r.clientOrderId = QStringLiteral("poor1");
    const OrderResult poor = submit(r);
    EXPECT_FALSE(poor.success);
    EXPECT_TRUE(poor.message.value_or(QString()).contains(QStringLiteral("43012")));
    // Spot: the precision ladder, at most ten scales.
    for (int i = 0; i < 12; ++i)
        fake.refuseNextPlacement(QStringLiteral("40808"), QStringLiteral("Parameter verification exception checkScale=9"));
    OrderRequest s = spotLimit(1.123456789);
    s.extra.erase("symbolMeta");
    s.clientOrderId = QStringLiteral("ladder1");
    const int before = placements();
    const OrderResult ladder = submit(s);
    EXPECT_FALSE(ladder.success);
    EXPECT_LE(placements() - before, BitgetOrderAdapter::kMaxSpotRestRequests);
    EXPECT_GE(placements() - before, 5);
    const auto spotSent = fake.requestsTo(QStringLiteral("/api/v3/trade/place-order"));
    EXPECT_TRUE(spotSent.last().body.contains("\"qty\":\"1\"")) << spotSent.last().body.toStdString();
    // A 40808 that names no precision is no size error: once.
    fake.clearPlacementRefusals();
    fake.refuseNextPlacement(QStringLiteral("40808"), QStringLiteral("Parameter error"));
    s.clientOrderId = QStringLiteral("plain40808");
    const int plainBefore = placements();
    EXPECT_FALSE(submit(s).success);
    EXPECT_EQ(placements() - plainBefore, 1);
    // A limit price too far from the market: one more request, as a limit plan at that price.
    fake.refuseNextPlacement(QStringLiteral("41118"), QStringLiteral("The price cannot be higher than 105%"));
    OrderRequest far = spotLimit(0.5, 2500);
    far.clientOrderId = QStringLiteral("far1");
    const OrderResult planned = submit(far);
    ASSERT_TRUE(planned.success) << planned.message.value_or(QString()).toStdString();
    const FakeBitget::Order& plan = fake.ordersByClientOid().at(QStringLiteral("far1"));
    EXPECT_TRUE(plan.strategy);
    EXPECT_EQ(plan.triggerPrice, QStringLiteral("2500"));
    const QByteArray planBody = fake.requestsTo(QStringLiteral("/api/v3/trade/place-strategy-order")).last().body;
    EXPECT_TRUE(planBody.contains("\"triggerOrderType\":\"limit\"")) << planBody.toStdString();
    EXPECT_TRUE(planBody.contains("\"triggerBy\":\"market\""));
}

TEST_F(BitgetOrders, CancelsTakeTheirOwnEndpointAndFailuresAreSaid)
{
    manualClock();
    // A plan row goes to cancel-strategy-order.
    OrderRequest plan = futuresLimit();
    plan.type = OrderTypeKind::marketStopLoss;
    plan.triggerPrice = 45000;
    plan.price.reset();
    plan.clientOrderId = QStringLiteral("plan1");
    ASSERT_TRUE(submit(plan).success);
    auto open = start(service().fetchFuturesOpenOrders(key(), passphrase(), secret()));
    ASSERT_TRUE(runUntil([&] { return open->done; }));
    ASSERT_EQ(open->value->size(), 1);
    EXPECT_TRUE(JsonRead::boolean(open->value->front(), "isPlan"));
    EXPECT_TRUE(JsonRead::boolean(Json(cancel(OrderMarketType::futures, open->value->front().as_object())), "success"));
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/trade/cancel-strategy-order")).size(), 1);
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/v3/trade/cancel-order")).isEmpty());
    // No id: nothing is sent; futures answer an empty map, spot the missing identifier.
    EXPECT_TRUE(cancel(OrderMarketType::futures, JsonObject{{"symbol", "BTCUSDT"}}).empty());
    const JsonObject none = cancel(OrderMarketType::spot, JsonObject{{"symbol", "ETHUSDT"}});
    EXPECT_FALSE(JsonRead::boolean(Json(none), "success", true));
    EXPECT_EQ(JsonRead::str(Json(none), "message"), lookUpText(QStringLiteral("missing_order_identifier")));
    // An HTTP error on cancel is a failure result, not a success.
    fake.failWithStatus(QStringLiteral("/api/v3/trade/cancel-order"), 400, bitgetEnvelope("40034", "Parameter error"));
    const JsonObject refused = cancel(OrderMarketType::futures, JsonObject{{"symbol", "BTCUSDT"}, {"orderId", "1"}});
    EXPECT_FALSE(JsonRead::boolean(Json(refused), "success", true));
    EXPECT_TRUE(JsonRead::str(Json(refused), "message").contains(QStringLiteral("40034")));
    // A success envelope that lists the order among its failures is a failure with that entry's text.
    struct Answer
    {
        const char* data;
        bool success;
        const char* message;
    } answers[] = {
        {R"({"orderId":"1","failureList":[{"orderId":"1","errorCode":"40768","errorMsg":"Order does not exist"}]})", false,
         "40768 Order does not exist"},
        {R"([{"orderId":"1","code":"00000"},{"orderId":"2","success":false}])", false, "Bitget 撤单失败"},
        {R"({"orderId":"1","failureList":[]})", true, ""},
        {R"([{"orderId":"1","code":"00000"}])", true, ""},
    };
    for (const Answer& a : answers) {
        fake.failWithStatus(QStringLiteral("/api/v3/trade/cancel-order"), 200, bitgetEnvelope("00000", "success", a.data));
        const JsonObject r = cancel(OrderMarketType::futures, JsonObject{{"symbol", "BTCUSDT"}, {"orderId", "1"}});
        EXPECT_EQ(JsonRead::boolean(Json(r), "success", !a.success), a.success) << a.data;
        EXPECT_EQ(JsonRead::str(Json(r), "message"), QString::fromUtf8(a.message)) << a.data;
    }
    // A contract is named by its category and one id, the exchange's id first.
    const auto restCancels = fake.requestsTo(QStringLiteral("/api/v3/trade/cancel-order"));
    ASSERT_FALSE(restCancels.isEmpty());
    EXPECT_EQ(restCancels.last().body, QByteArray(R"({"category":"USDT-FUTURES","orderId":"1"})"));
}

// Answers that are no JSON object: a refusal status is a refusal with the body's text, a 2xx a failed
// cancel with its own text.
TEST_F(BitgetOrders, AnswersWithoutJsonAreSaidAsTheyCame)
{
    manualClock();
    fake.failWithStatus(QStringLiteral("/api/v3/trade/place-order"), 403, QByteArray("Forbidden"));
    OrderRequest s = spotLimit();
    s.clientOrderId = QStringLiteral("nojson1");
    const int before = placements();
    const OrderResult refused = submit(s);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.delivery, OrderDelivery::answered);
    EXPECT_EQ(refused.message.value_or(QString()), QStringLiteral("Forbidden"));
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).size(), 1);
    EXPECT_LE(placements() - before, 1);
    fake.failWithStatus(QStringLiteral("/api/v3/trade/cancel-order"), 200, QByteArray("<html>busy</html>"));
    const JsonObject cancelled = cancel(OrderMarketType::spot, JsonObject{{"symbol", "ETHUSDT"}, {"orderId", "1"}});
    EXPECT_FALSE(JsonRead::boolean(Json(cancelled), "success", true));
    EXPECT_EQ(JsonRead::str(Json(cancelled), "message"),
              lookUpTextWithParams(QStringLiteral("platform_cancel_failed"), {{QStringLiteral("platform"), QStringLiteral("Bitget")}}));
}

// A list that fails before it was ever read gives no rows, the others give theirs; the query fails only
// when none of its lists answered.
TEST_F(BitgetOrders, AListFailingBeforeItsFirstReadLeavesTheOthersShown)
{
    FakeBitget::Order o;
    o.apiKey = key();
    o.category = QStringLiteral("USDT-FUTURES");
    o.symbol = QStringLiteral("BTCUSDT");
    o.side = QStringLiteral("buy");
    o.orderType = QStringLiteral("limit");
    o.qty = QStringLiteral("0.01");
    o.price = QStringLiteral("41000");
    const QString limit = fake.seedOrder(o);
    fake.failWithStatus(QStringLiteral("/api/v3/trade/unfilled-strategy-orders"), 500);
    const QList<Json> open = await(service().fetchFuturesOpenOrders(key(), passphrase(), secret()));
    ASSERT_EQ(open.size(), 1);
    EXPECT_EQ(JsonRead::str(open.front(), "clientOrderId"), limit);
    fake.failWithCode(QStringLiteral("/api/v3/position/current-position"), QStringLiteral("40001"), QStringLiteral("bad"));
    EXPECT_NO_THROW(await(service().fetchFuturesPositions(key(), passphrase(), secret())));
    fake.account(key())->positions =
        R"([{"category":"USDT-FUTURES","symbol":"BTCUSDT","posSide":"long","total":"0.5","avgPrice":"42000","markPrice":"43000","unrealisedPnl":"500","margin":"2100","leverage":"10"}])";
    const QList<Json> positions = await(service().fetchFuturesPositions(key(), passphrase(), secret()));
    ASSERT_EQ(positions.size(), 1);
    EXPECT_EQ(JsonRead::str(positions.front(), "positionSide"), QStringLiteral("LONG"));
    EXPECT_EQ(JsonRead::num(positions.front(), "qty"), 0.5);
    EXPECT_TRUE(await(service().fetchSpotOpenOrders(key(), passphrase(), secret())).isEmpty());
}

// Closed positions that name no leverage take the account's setting for their symbol: one settings
// read per product type, and a failed read leaves the rows with leverage 0.
TEST_F(BitgetOrders, PositionHistoryWithoutALeverageTakesTheAccountsSetting)
{
    fake.account(key())->positionHistory = R"([
        {"category":"USDT-FUTURES","symbol":"BTCUSDT","holdSide":"long","marginMode":"crossed","openAvgPrice":"40000","closeTotalPos":"0.1","netProfit":"40","uTime":"1700000600000"},
        {"category":"USDT-FUTURES","symbol":"BTCUSDT","holdSide":"short","marginMode":"isolated","openAvgPrice":"40000","closeTotalPos":"0.1","netProfit":"-8","uTime":"1700000700000"},
        {"category":"USDT-FUTURES","symbol":"ETHUSDT","holdSide":"long","marginMode":"crossed","openAvgPrice":"2000","closeTotalPos":"1","leverage":"3","netProfit":"1"}])";
    fake.account(key())->symbolConfigList =
        R"([{"category":"USDT-FUTURES","symbol":"BTCUSDT","crossedMarginLeverage":"20","isolatedLongLever":"5","isolatedShortLever":"4"}])";
    auto leverages = [&] {
        QStringList out;
        for (const Json& r : await(service().fetchFuturesPositionHistory(key(), passphrase(), secret())))
            out << JsonRead::str(r, "symbol") + u' ' + JsonRead::str(r, "positionSide") + u' '
                    + QString::number(JsonRead::num(r, "leverage")) + u' ' + QString::number(JsonRead::num(r, "margin"));
        return out;
    };
    EXPECT_EQ(leverages(), (QStringList{"BTCUSDT LONG 20 200", "BTCUSDT SHORT 4 1000", "ETHUSDT LONG 3 666.667"}));
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/account/settings")).size(), 1);
    fake.failWithStatus(QStringLiteral("/api/v3/account/settings"), 500);
    EXPECT_EQ(leverages(), (QStringList{"BTCUSDT LONG 0 0", "BTCUSDT SHORT 0 0", "ETHUSDT LONG 3 666.667"}));
}

// Seeded runs of faults on the private socket and on REST: whatever happens, no clientOid is placed
// twice, every live order is shown once and the positions are the fake's.
TEST_F(BitgetOrders, SeededFaultRunsSettleWithoutDuplicates)
{
    manualClock();
    ASSERT_TRUE(startSession(true));
    QRandomGenerator rng(3401);
    const FakeBitget::TradeFault faults[] = {FakeBitget::TradeFault::silent, FakeBitget::TradeFault::closeBeforeAck,
                                             FakeBitget::TradeFault::closeAfterAck,
                                             FakeBitget::TradeFault::duplicateEvents,
                                             FakeBitget::TradeFault::reorderEvents};
    for (int i = 0; i < 12; ++i) {
        const int pick = int(rng.bounded(7u));
        if (pick < 5)
            fake.queueTradeFault(faults[pick]);
        OrderRequest r = futuresLimit(0.001 * double(1 + rng.bounded(9u)), 40000 + double(rng.bounded(100u)));
        r.clientOrderId = QStringLiteral("run%1").arg(i);
        (void)submit(r);
        runUntil([&] { return AccountUserWsService::to().isUserWsReady(accountKey()); });
    }
    EXPECT_TRUE(noClientOidPlacedTwice());
    // The lists read from the exchange show every live order once.
    orders->wsReplaceByAccount(orders->mutableFuturesOpenOrders(), accountKey(), {});
    auto open = start(service().fetchFuturesOpenOrders(key(), passphrase(), secret()));
    ASSERT_TRUE(runUntil([&] { return open->done; }));
    QSet<QString> ids;
    for (const Json& row : *open->value)
        ids.insert(JsonRead::str(row, "clientOrderId"));
    EXPECT_EQ(ids.size(), open->value->size());
    EXPECT_EQ(int(ids.size()), int(fake.liveOrders(key()).size()));
    // Socket events of the same orders, duplicated, leave one row each.
    for (const FakeBitget::Order& o : fake.liveOrders(key())) {
        fake.pushPrivate(key(), QStringLiteral("order"), '[' + QStringLiteral(R"({"category":"USDT-FUTURES","symbol":"%1","orderId":"%2","clientOid":"%3","side":"buy","orderType":"limit","qty":"%4","price":"%5","orderStatus":"live"})")
                                                                  .arg(o.symbol, o.orderId, o.clientOid, o.qty, o.price)
                                                                  .toUtf8() + ']');
        fake.pushPrivate(key(), QStringLiteral("order"), '[' + QStringLiteral(R"({"category":"USDT-FUTURES","symbol":"%1","orderId":"%2","clientOid":"%3","side":"buy","orderType":"limit","qty":"%4","price":"%5","orderStatus":"live"})")
                                                                  .arg(o.symbol, o.orderId, o.clientOid, o.qty, o.price)
                                                                  .toUtf8() + ']');
    }
    // Rows of orders the exchange holds, once each; a write that is still unknown is shown as such,
    // and only for a clientOid the exchange does not hold.
    auto shown = [&] {
        QStringList live;
        for (const OrderRow& row : orders->futuresOpenOrders().accountRows(accountKey())) {
            const QString id = JsonRead::str(Json(row), "clientOrderId");
            if (JsonRead::str(Json(row), "status") == QLatin1String("UNKNOWN"))
                EXPECT_EQ(fake.ordersByClientOid().count(id), 0u) << id.toStdString();
            else
                live << id;
        }
        live.sort();
        return live;
    };
    QStringList expected(ids.values());
    expected.sort();
    ASSERT_TRUE(runUntil([&] { return shown() == expected; })) << shown().join(u' ').toStdString();
    pumpFor(50);
    EXPECT_EQ(shown(), expected);
    // Positions are the fake's, replaced whole by each position frame.
    fake.pushPrivate(key(), QStringLiteral("position"),
                     R"([{"category":"USDT-FUTURES","symbol":"BTCUSDT","posSide":"long","total":"0.02","avgPrice":"40000"}])");
    ASSERT_TRUE(runUntil([&] { return orders->futuresPositions().accountRows(accountKey()).size() == 1; }));
    // An empty frame right after a full one is taken as transient by the order service; later it holds.
    manualClock().advance(OrderService::kRestAfterSocketWindowMs + 1);
    EXPECT_TRUE(runUntil([&] {
        fake.pushPrivate(key(), QStringLiteral("position"), "[]");
        return orders->futuresPositions().accountRows(accountKey()).empty();
    }, 100, 50));
}

namespace {

// The order service reads the Bitget account by its key, as the chart's trade lines reach it.
namespace R = OrderRowRules;

class BitgetTradeLines : public BitgetOrders
{
protected:
    void SetUp() override
    {
        BitgetOrders::SetUp();
        TradePlatformRouter::bindService<BitgetService>(QStringLiteral("Bitget"));
        record = Json(JsonObject{{"id", 7}, {"platform", "Bitget"}, {"status", 1}, {"apiKey", kBitgetKey},
                                 {"apiSecret", kBitgetSecret}, {"apiPassphrase", kBitgetPassphrase}});
        key7 = AccountKeyUtils::resolve(record);
        orders->setAccountSource({.records = [this] { return QList<Json>{record}; },
                                  .currentLoggedIn = [this]() -> std::optional<Json> { return record; },
                                  .withCredentials = [](Json r) -> QCoro::Task<std::optional<Json>> { co_return r; }});
        manualClock();
    }
    void TearDown() override
    {
        TradePlatformRouter::unbindService(QStringLiteral("Bitget"));
        BitgetOrders::TearDown();
    }
    // The manual clock moves in small steps, so a loopback request slowed by a busy machine is answered
    // long before a time-out of its own could pass.
    template <class T>
    T run(QCoro::Task<T>&& task)
    {
        auto out = start(std::move(task));
        EXPECT_TRUE(runUntil([&] { return out->done; }, 20, 10000));
        return out->value.value_or(T{});
    }
    // For changes that wait on nothing but the fake's answers: the manual clock stands still, so no window of
    // the order service (pending overrides, cues) passes however slow the machine is.
    template <class T>
    T runNow(QCoro::Task<T>&& task)
    {
        auto out = start(std::move(task));
        EXPECT_TRUE(spinUntil([&] { return out->done; }, 20000));
        return out->value.value_or(T{});
    }
    // A live order in the ledger and the row the account's list shows for it.
    OrderRow seed(FakeBitget::Order o, JsonObject extra = {}, const char* symbol = "BTCUSDT")
    {
        // A refresh still running after an earlier change read the lists before this order: it would drop the
        // row written here when it lands.
        EXPECT_TRUE(spinUntil([&] { return !orders->refresh().isFuturesOpenOrdersRefreshRunning(key7); }, 20000));
        o.apiKey = key();
        o.category = QStringLiteral("USDT-FUTURES");
        o.symbol = QString::fromLatin1(symbol);
        const QString cid = fake.seedOrder(o);
        const FakeBitget::Order& held = fake.ordersByClientOid().at(cid);
        OrderRow row{{"platform", "Bitget"}, {"symbol", symbol}, {"productType", "USDT-FUTURES"},
                     {"side", o.side.toUpper().toStdString()}, {"type", o.orderType.toUpper().toStdString()},
                     {"qty", o.qty.toDouble()}, {"price", o.price.toDouble()}};
        R::setText(row, "accountKey", key7);
        R::setText(row, "orderId", held.orderId);
        R::setText(row, "clientOrderId", cid);
        for (const auto& kv : extra)
            row[kv.key()] = kv.value();
        orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), key7, row);
        return row;
    }
    const FakeBitget::Order& held(const OrderRow& row) const
    {
        return fake.ordersByClientOid().at(JsonRead::str(Json(row), "clientOrderId"));
    }
    // The account signed in on its private socket of that market.
    bool userSocketReady(bool futures) const
    {
        return AccountUserWsService::to().isUserWsReady(accountKey())
            && WebSocketService::to().isConnected(key7 + (futures ? QStringLiteral("_bitget_futures_user")
                                                                  : QStringLiteral("_bitget_spot_user")));
    }
    // The modify-order frames the private socket received after the first `from`.
    QList<QByteArray> modifyFramesAfter(qsizetype from) const
    {
        QList<QByteArray> out;
        for (const QByteArray& frame : fake.privateFramesReceived().mid(from))
            if (frame.contains("modify-order"))
                out << frame;
        return out;
    }
    Json record;
    QString key7;
};

FakeBitget::Order limitOrder(const char* price)
{
    FakeBitget::Order o;
    o.side = QStringLiteral("buy");
    o.orderType = QStringLiteral("limit");
    o.qty = QStringLiteral("0.01");
    o.price = QString::fromLatin1(price);
    return o;
}

// A Bitget spot limit order at 2300 for 0.5 ETH (0.2 of it filled) with a preset TP 2400 and SL 2200.
FakeBitget::Order spotBuyWithTpSl()
{
    FakeBitget::Order o = limitOrder("2300");
    o.category = QStringLiteral("SPOT");
    o.symbol = QStringLiteral("ETHUSDT");
    o.qty = QStringLiteral("0.5");
    o.takeProfit = QStringLiteral("2400");
    o.stopLoss = QStringLiteral("2200");
    return o;
}

// A socket frame that names a TP or SL leg.
bool namesTpSl(const QByteArray& frame)
{
    return frame.toLower().contains("takeprofit") || frame.toLower().contains("stoploss");
}

} // namespace

// A dragged limit line modifies that order in place: on the logged-in socket when there is one, else
// over REST, its preset TP/SL kept. A change sent on the socket without a reply fails with the socket's
// time-out and is not sent again; a refusal is the answer and the row goes back to the exchange's price.
TEST_F(BitgetTradeLines, ALimitLineModifiesItsOrderInPlace)
{
    using F = FakeBitget::TradeFault;
    struct Case
    {
        const char* name;
        bool session;
        std::optional<F> fault;
        bool gone;  // the order is no longer live at the exchange
        bool success;
        const char* held;
        int rest;  // modify-order REST requests
    };
    const Case cases[] = {
        {"over REST without a socket", false, std::nullopt, false, true, "42000.5", 1},
        {"refused over REST", false, std::nullopt, true, false, "41000", 1},
        {"on the socket", true, std::nullopt, false, true, "42000.5", 0},
        {"taken, the answer never comes", true, F::silent, false, false, "42000.5", 0},
        {"the socket drops before it is taken", true, F::closeBeforeAck, false, false, "41000", 0},
    };
    bool started = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.session && !started) {
            ASSERT_TRUE(startSession(true));
            started = true;
        }
        if (started) {
            ASSERT_TRUE(runUntil([&] { return AccountUserWsService::to().isUserWsReady(accountKey()); }));
        }
        const OrderRow row = seed(limitOrder("41000"));
        if (c.gone)
            fake.fill(JsonRead::str(Json(row), "clientOrderId"));
        if (c.fault)
            fake.queueTradeFault(*c.fault);
        const auto restBefore = fake.requestsTo("/api/v3/trade/modify-order").size();
        const int placed = placements();
        const OrderResult r = run(orders->modifyLimitOrderPriceByAccountKeyImpl(key7, true, row, 42000.5));
        EXPECT_EQ(r.success, c.success) << r.message.value_or("").toStdString();
        // No reply in time: the time-out; a stream error: its own text.
        if (c.fault) {
            EXPECT_EQ(r.delivery, OrderDelivery::unknown);
            EXPECT_EQ(r.message.value_or("") == "Bitget trade WS response timeout", c.fault == F::silent);
        }
        EXPECT_EQ(held(row).price, c.held);
        EXPECT_EQ(int(fake.requestsTo("/api/v3/trade/modify-order").size() - restBefore), c.rest);
        EXPECT_EQ(placements(), placed);
        EXPECT_LE(held(row).modifies, 1);
        // Where the list shows an answered order, it shows the price the exchange holds.
        for (const OrderRow& listed : orders->futuresOpenOrders().accountRows(key7)) {
            if (!c.fault && JsonRead::str(Json(listed), "clientOrderId") == JsonRead::str(Json(row), "clientOrderId")) {
                EXPECT_DOUBLE_EQ(JsonRead::num(Json(listed), "price"), c.success ? 42000.5 : 41000);
            }
        }
    }
    // Its preset TP/SL are not named (an amend in place keeps them): the change still goes on the socket.
    const OrderRow withTp = seed(limitOrder("41000"), JsonObject{{"takeProfitPrice", 45000}, {"stopLossPrice", 39000}});
    ASSERT_TRUE(runUntil([&] { return userSocketReady(true); }));
    const auto framesBefore = fake.privateFramesReceived().size();
    const auto restBefore = fake.requestsTo("/api/v3/trade/modify-order").size();
    ASSERT_TRUE(run(orders->modifyLimitOrderPriceByAccountKeyImpl(key7, true, withTp, 41500)).success);
    EXPECT_EQ(held(withTp).price, "41500");
    EXPECT_EQ(fake.requestsTo("/api/v3/trade/modify-order").size(), restBefore);
    const QList<QByteArray> modifyFrames = modifyFramesAfter(framesBefore);
    EXPECT_EQ(modifyFrames.size(), 1);
    for (const QByteArray& frame : modifyFrames)
        EXPECT_FALSE(namesTpSl(frame)) << frame.constData();
    // A spot limit order moves the same way; a spot plan order is no limit line.
    FakeBitget::Order spotOrder = limitOrder("2300");
    spotOrder.apiKey = key();
    spotOrder.category = QStringLiteral("SPOT");
    spotOrder.symbol = QStringLiteral("ETHUSDT");
    spotOrder.qty = QStringLiteral("0.5");
    const QString spotCid = fake.seedOrder(spotOrder);
    OrderRow spotRow{{"platform", "Bitget"}, {"symbol", "ETHUSDT"}, {"side", "BUY"}, {"type", "LIMIT"},
                     {"qty", 0.5}, {"price", 2300.0}};
    R::setText(spotRow, "accountKey", key7);
    R::setText(spotRow, "orderId", fake.ordersByClientOid().at(spotCid).orderId);
    R::setText(spotRow, "clientOrderId", spotCid);
    ASSERT_TRUE(run(orders->modifyLimitOrderPriceByAccountKeyImpl(key7, false, spotRow, 2290.5)).success);
    EXPECT_EQ(fake.ordersByClientOid().at(spotCid).price, "2290.5");
    EXPECT_EQ(fake.ordersByClientOid().at(spotCid).qty, "0.5");
    // The spot body: price and size, then the order.
    const QByteArray spotBody = fake.requestsTo("/api/v3/trade/modify-order").last().body;
    EXPECT_TRUE(spotBody.startsWith(R"({"symbol":"ETHUSDT","category":"SPOT","price":"2290.5","qty":"0.5","autoCancel":"no","orderId":)"))
        << spotBody.constData();
    // A drag that lands back on the order's price grid point sends nothing.
    OrderRow onGrid = spotRow;
    onGrid["price"] = "2290.55";
    const auto spotSent = fake.requestsTo("/api/v3/trade/modify-order").size();
    EXPECT_EQ(run(orders->modifyLimitOrderPriceByAccountKeyImpl(key7, false, onGrid, 2290.5500001)).requestId.value_or(""),
              "bitget-spot-price-unchanged-after-quantize");
    EXPECT_EQ(fake.requestsTo("/api/v3/trade/modify-order").size(), spotSent);
    BitgetOrderChange tpsl{QStringLiteral("ethusdt"), QStringLiteral("SPOT"), QStringLiteral("1"), {}, 2300.0, 0.5, 0.0, 2200.0, {}};
    EXPECT_EQ(QByteArray::fromStdString(bj::serialize(BitgetOrderAdapter::buildModifyOrderBody(tpsl))),
              R"({"symbol":"ETHUSDT","category":"SPOT","price":"2300","qty":"0.5","autoCancel":"no","orderId":"1","takeProfit":"0","stopLoss":"2200","slOrderType":"market"})");
    // A leg with an execute price is a limit leg.
    BitgetOrderChange limitLegs = tpsl;
    limitLegs.takeProfit = 2500.0;
    limitLegs.takeProfitExecute = 2490.0;
    limitLegs.stopLossExecute = 0.0;
    EXPECT_EQ(QByteArray::fromStdString(bj::serialize(BitgetOrderAdapter::buildModifyOrderBody(limitLegs))),
              R"({"symbol":"ETHUSDT","category":"SPOT","price":"2300","qty":"0.5","autoCancel":"no","orderId":"1","takeProfit":"2500","tpLimitPrice":"2490","tpOrderType":"limit","stopLoss":"2200","slOrderType":"market"})");
    // Without its product type a futures row is refused before anything is sent.
    OrderRow bare = withTp;
    bare.erase("productType");
    const auto sent = fake.requestsTo("/api/v3/trade/modify-order").size();
    const OrderResult refused = run(orders->modifyLimitOrderPriceByAccountKeyImpl(key7, true, bare, 41600));
    EXPECT_EQ(refused.requestId.value_or(""), "bitget-product-type-missing");
    EXPECT_EQ(fake.requestsTo("/api/v3/trade/modify-order").size(), sent);
    // A change's answer is taken by its code alone: "00000" or "0", whatever the message says.
    const struct
    {
        const char* reply;
        bool success;
    } answers[] = {{R"({"code":"40808","msg":"success"})", false}, {R"({"code":"0","msg":"ok","data":{}})", true}};
    for (const auto& a : answers) {
        SCOPED_TRACE(a.reply);
        fake.failWithStatus(QStringLiteral("/api/v3/trade/modify-order"), 200, QByteArray(a.reply));
        EXPECT_EQ(run(orders->modifyLimitOrderPriceByAccountKeyImpl(key7, false, spotRow, 2280.5)).success, a.success);
    }
}

// A spot limit order with a preset TP/SL moves on the logged-in spot socket with its price and size alone,
// the TP/SL staying on the order; a change that may have left is never sent again over REST. Without a
// socket the REST body also names the TP/SL the order carries.
TEST_F(BitgetTradeLines, ASpotLimitLineWithTpSlMovesOnTheSocket)
{
    const QString path = QStringLiteral("/api/v3/trade/modify-order");
    auto seedSpot = [this] {
        FakeBitget::Order o = spotBuyWithTpSl();
        o.apiKey = key();
        const QString cid = fake.seedOrder(o);
        OrderRow row{{"platform", "Bitget"}, {"symbol", "ETHUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"qty", 0.5},
                     {"price", 2300.0}, {"takeProfitPrice", 2400.0}, {"stopLossPrice", 2200.0}};
        R::setText(row, "accountKey", key7);
        R::setText(row, "orderId", fake.ordersByClientOid().at(cid).orderId);
        R::setText(row, "clientOrderId", cid);
        return row;
    };
    const OrderRow byRest = seedSpot();
    ASSERT_TRUE(runNow(orders->modifyLimitOrderPriceByAccountKeyImpl(key7, false, byRest, 2290.5)).success);
    EXPECT_EQ(held(byRest).price, "2290.5");
    const QByteArray body = fake.requestsTo(path).last().body;
    EXPECT_TRUE(body.contains(R"("takeProfit":"2400")") && body.contains(R"("stopLoss":"2200")")) << body.constData();

    using F = FakeBitget::TradeFault;
    struct Case
    {
        const char* name;
        std::optional<F> fault;
        bool success;
        const char* held;
    };
    const Case cases[] = {
        {"answered on the socket", std::nullopt, true, "2290.5"},
        {"taken, the answer never comes", F::silent, false, "2290.5"},
        {"the socket drops before it is taken", F::closeBeforeAck, false, "2300"},
    };
    ASSERT_TRUE(startSession(false));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(runUntil([&] { return userSocketReady(false); }));
        const OrderRow row = seedSpot();
        orders->wsUpsertOrderByAccount(orders->mutableSpotOpenOrders(), key7, row);
        if (c.fault)
            fake.queueTradeFault(*c.fault);
        const auto framesBefore = fake.privateFramesReceived().size();
        const auto restBefore = fake.requestsTo(path).size();
        const OrderResult r = run(orders->modifyLimitOrderPriceByAccountKeyImpl(key7, false, row, 2290.5));
        EXPECT_EQ(r.success, c.success) << r.message.value_or("").toStdString();
        if (!c.success) {
            EXPECT_EQ(r.delivery, OrderDelivery::unknown);
            EXPECT_EQ(r.message.value_or("") == "Bitget trade WS response timeout", c.fault == F::silent);
        }
        EXPECT_EQ(held(row).price, c.held);
        EXPECT_EQ(held(row).takeProfit, "2400");
        EXPECT_EQ(held(row).stopLoss, "2200");
        EXPECT_LE(held(row).modifies, 1);
        EXPECT_EQ(fake.requestsTo(path).size(), restBefore);
        const QList<QByteArray> modifyFrames = modifyFramesAfter(framesBefore);
        EXPECT_EQ(modifyFrames.size(), 1);
        for (const QByteArray& frame : modifyFrames) {
            EXPECT_TRUE(frame.contains(R"("args":[{"symbol":"ETHUSDT","orderId":")")) << frame.constData();
            EXPECT_TRUE(frame.contains(R"("price":"2290.5")")) << frame.constData();
            EXPECT_FALSE(namesTpSl(frame)) << frame.constData();
        }
    }
}

// A plan order's line moves its trigger; a position's TP/SL line moves that leg of its TP/SL order in
// place, the other leg kept. Removing a leg sends it as 0, removing the last one cancels the order,
// and a position without a TP/SL order of that leg gets a new one.
TEST_F(BitgetTradeLines, PlanAndTpSlOrdersChangeByStrategyModify)
{
    FakeBitget::Order plan = limitOrder("");
    plan.orderType = QStringLiteral("market");
    plan.strategy = true;
    plan.strategyType = QStringLiteral("trigger");
    plan.triggerPrice = QStringLiteral("40000");
    const OrderRow planRow = seed(plan, JsonObject{{"planType", "normal_plan"}, {"isPlan", true}, {"type", "MARKET"},
                                                   {"triggerPrice", 40000}, {"stopPrice", 40000}});
    OrderResult r = runNow(orders->modifyLimitOrderPriceByAccountKeyImpl(key7, true, planRow, 39500));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(held(planRow).triggerPrice, "39500");
    EXPECT_EQ(fake.requestsTo("/api/v3/trade/modify-strategy-order").size(), 1);
    // Taken, then the answer lost: the network text, and nothing is sent again.
    fake.dropAfterApplying(QStringLiteral("/api/v3/trade/modify-strategy-order"));
    r = runNow(orders->modifyLimitOrderPriceByAccountKeyImpl(key7, true, planRow, 39400));
    ASSERT_FALSE(r.success);
    EXPECT_EQ(r.delivery, OrderDelivery::unknown);
    EXPECT_EQ(r.message.value_or(""), "Bitget REST request failed, please check the network or try again later");
    EXPECT_EQ(held(planRow).triggerPrice, "39400");
    EXPECT_EQ(fake.requestsTo("/api/v3/trade/modify-strategy-order").size(), 2);

    FakeBitget::Order tpsl = limitOrder("");
    tpsl.side = QStringLiteral("sell");
    tpsl.orderType = QStringLiteral("market");
    tpsl.qty = QStringLiteral("0");
    tpsl.strategy = true;
    tpsl.strategyType = QStringLiteral("tpsl");
    tpsl.stopLoss = QStringLiteral("40000");
    // As the exchange lists it too: a refresh after a change reads these records back.
    tpsl.planType = QStringLiteral("loss_plan");
    tpsl.posSide = QStringLiteral("long");
    tpsl.reduceOnly = true;
    OrderRow position{{"platform", "Bitget"}, {"symbol", "BTCUSDT"}, {"side", "BUY"}, {"positionSide", "LONG"},
                      {"qty", 0.01}, {"productType", "USDT-FUTURES"}, {"takeProfitPrice", 0}, {"stopLossPrice", 40000}};
    R::setText(position, "accountKey", key7);
    // A TP/SL order holding only the leg that goes is cancelled.
    const OrderRow slOnly = seed(tpsl, JsonObject{{"planType", "loss_plan"}, {"isPlan", true}, {"reduceOnly", true},
                                                  {"positionSide", "LONG"}, {"stopLossPrice", 40000}});
    r = runNow(orders->clearTpSlPriceByAccountKeyImpl(key7, true, true, false, position));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(held(slOnly).status, "cancelled");
    EXPECT_EQ(held(slOnly).modifies, 0);

    // Another symbol's position with a TP/SL order of both legs.
    position["symbol"] = "ETHUSDT";
    tpsl.takeProfit = QStringLiteral("46000");
    tpsl.planType = QStringLiteral("profit_loss");
    const OrderRow tpslRow = seed(tpsl, JsonObject{{"strategyType", "tpsl"}, {"planType", "profit_loss"}, {"isPlan", true}, {"reduceOnly", true},
                                                   {"positionSide", "LONG"}, {"takeProfitPrice", 46000},
                                                   {"stopLossPrice", 40000}}, "ETHUSDT");
    position["takeProfitPrice"] = 46000;
    r = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, true, true, true, position, 47000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(held(tpslRow).takeProfit, "47000");
    EXPECT_EQ(held(tpslRow).stopLoss, "40000");
    r = runNow(orders->clearTpSlPriceByAccountKeyImpl(key7, true, true, true, position));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(held(tpslRow).takeProfit, "");
    EXPECT_EQ(held(tpslRow).stopLoss, "40000");
    EXPECT_EQ(held(tpslRow).status, "live");
    // A position without an SL order: a new one closes all of it at the line's price.
    position["symbol"] = "SOLUSDT";
    position["stopLossPrice"] = 0;
    const int before = placements();
    r = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, true, true, false, position, 39000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(placements(), before + 1);
    const QByteArray body = fake.requestsTo("/api/v3/trade/place-strategy-order").last().body;
    EXPECT_TRUE(body.contains(R"("stopLoss":"39000")") && body.contains(R"("reduceOnly":"yes")")) << body.constData();
}

namespace {

// A long position's TP/SL strategy order, as Bitget lists it and as its row shows it.
FakeBitget::Order protectiveOrder(const char* takeProfit, const char* stopLoss)
{
    FakeBitget::Order o = limitOrder("");
    o.side = QStringLiteral("sell");
    o.orderType = QStringLiteral("market");
    o.qty = QStringLiteral("0");
    o.strategy = true;
    o.strategyType = QStringLiteral("tpsl");
    o.planType = QStringLiteral("profit_plan");
    o.posSide = QStringLiteral("long");
    o.reduceOnly = true;
    o.takeProfit = QString::fromLatin1(takeProfit);
    o.stopLoss = QString::fromLatin1(stopLoss);
    return o;
}

JsonObject protectiveRowFields(double takeProfit, double stopLoss)
{
    return JsonObject{{"strategyType", "tpsl"}, {"planType", "profit_plan"}, {"isPlan", true}, {"reduceOnly", true},
                      {"positionSide", "LONG"}, {"type", "MARKET"}, {"qty", 0}, {"price", 0},
                      {"takeProfitPrice", takeProfit}, {"stopLossPrice", stopLoss}};
}

} // namespace

// A position's TP/SL order that names no position side of its own (a closing buy reads as a short's) is
// still that of a long position when the account holds only that side in the symbol; with both sides
// held it belongs to neither, and the line places a new order instead.
TEST_F(BitgetTradeLines, AnUnsidedTpSlOrderBelongsToTheOnlyPositionSideHeld)
{
    FakeBitget::Order o = protectiveOrder("", "40000");
    o.side = QStringLiteral("buy");
    o.planType = QStringLiteral("loss_plan");
    o.posSide.clear();
    JsonObject fields = protectiveRowFields(0, 40000);
    fields.erase("positionSide");
    fields["planType"] = "loss_plan";
    const OrderRow sl = seed(o, fields);
    auto position = [this](const char* side, const char* positionSide, double qty) {
        OrderRow p{{"platform", "Bitget"}, {"symbol", "BTCUSDT"}, {"side", side}, {"positionSide", positionSide},
                   {"qty", qty}, {"productType", "USDT-FUTURES"}, {"stopLossPrice", 40000}};
        R::setText(p, "accountKey", key7);
        return p;
    };
    const OrderRow longPosition = position("BUY", "LONG", 0.01);
    orders->lists().replaceByAccount(orders->mutableFuturesPositions(), key7, {longPosition});
    const int placed = placements();
    OrderResult r = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, true, true, false, longPosition, 39500));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(held(sl).stopLoss, "39500");
    EXPECT_EQ(placements(), placed);

    orders->lists().replaceByAccount(orders->mutableFuturesPositions(), key7,
                                     {longPosition, position("SELL", "SHORT", -0.02)});
    r = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, true, true, false, longPosition, 39000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(held(sl).stopLoss, "39500");
    EXPECT_EQ(placements(), placed + 1);
}

// A futures open order's TP or SL line. An order's row is checked before anything is sent, then both
// legs go to the open-order editor, the dragged one marked as changed; a TP/SL order moves its own leg
// in place, and one refused there is cancelled and placed again (never after a change without an
// answer). Removing a leg the order does not carry sends nothing; removing the last leg of a TP/SL
// order cancels it, removing one of two changes it in place.
TEST_F(BitgetTradeLines, OpenOrderTpSlLinesCheckTheRowBeforeTheExchange)
{
    const QString modify = QStringLiteral("/api/v3/trade/modify-order");
    const QString strategy = QStringLiteral("/api/v3/trade/modify-strategy-order");
    auto sent = [&] { return fake.requestsTo(modify).size() + fake.requestsTo(strategy).size(); };
    struct Refusal
    {
        const char* name;
        JsonObject fields;
        const char* reason;
    };
    const Refusal refusals[] = {
        {"a limit order without a price", {{"price", 0}, {"qty", 1}}, "bitget-open-order-tpsl-price-missing"},
        {"no quantity", {{"price", 41000}, {"qty", 0}}, "bitget-open-order-tpsl-qty-invalid"},
        {"a plan order without a trigger",
         {{"planType", "normal_plan"}, {"type", "MARKET"}, {"price", 0}, {"qty", 0.01}, {"takeProfitPrice", 0}},
         "bitget-open-order-tpsl-trigger-missing"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        OrderRow row{{"platform", "Bitget"}, {"symbol", "BTCUSDT"}, {"productType", "USDT-FUTURES"}, {"side", "BUY"},
                     {"type", "LIMIT"}, {"orderId", "1"}, {"clientOrderId", "c1"}, {"takeProfitPrice", 45000}};
        R::setText(row, "accountKey", key7);
        for (const auto& kv : c.fields)
            row[kv.key()] = kv.value();
        const auto before = sent();
        const OrderResult r = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, true, false, true, row, 46000));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.requestId.value_or(""), c.reason);
        EXPECT_EQ(sent(), before);
    }

    // A limit order with TP 45000 and SL 39000, its TP dragged to 46000: the SL goes along as it is.
    FakeBitget::Order withLegs = limitOrder("41000");
    withLegs.takeProfit = QStringLiteral("45000");
    withLegs.stopLoss = QStringLiteral("39000");
    const OrderRow limit = seed(withLegs, JsonObject{{"takeProfitPrice", 45000}, {"stopLossPrice", 39000}});
    OrderResult r = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, true, false, true, limit, 46000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    const QByteArray body = fake.requestsTo(modify).last().body;
    EXPECT_TRUE(body.contains(R"("takeProfit":"46000")") && body.contains(R"("stopLoss":"39000")")) << body.constData();
    EXPECT_EQ(held(limit).takeProfit, "46000");
    EXPECT_EQ(held(limit).stopLoss, "39000");
    // Its SL line removed where it has none: no call at all.
    OrderRow tpOnly = limit;
    tpOnly["stopLossPrice"] = 0;
    auto before = sent();
    r = runNow(orders->clearTpSlPriceByAccountKeyImpl(key7, true, false, false, tpOnly));
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.requestId.value_or(""), "bitget-open-order-tpsl-clear-noop");
    EXPECT_EQ(sent(), before);

    // A market plan order needs no limit price, only its trigger: the plan order carries the new TP.
    FakeBitget::Order plan = limitOrder("");
    plan.orderType = QStringLiteral("market");
    plan.strategy = true;
    plan.strategyType = QStringLiteral("trigger");
    plan.triggerPrice = QStringLiteral("40000");
    const OrderRow planRow = seed(plan, JsonObject{{"planType", "normal_plan"}, {"isPlan", true}, {"type", "MARKET"},
                                                   {"price", 0}, {"triggerPrice", 40000}});
    r = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, true, false, true, planRow, 44000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(held(planRow).takeProfit, "44000");
    EXPECT_EQ(held(planRow).triggerPrice, "40000");

    // A TP/SL order of one leg loses it: cancelled, never changed.
    const OrderRow single = seed(protectiveOrder("46000", ""), protectiveRowFields(46000, 0));
    r = runNow(orders->clearTpSlPriceByAccountKeyImpl(key7, true, false, true, single));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(held(single).status, "cancelled");
    EXPECT_EQ(held(single).modifies, 0);
    // One of two legs: changed in place, never cancelled.
    const OrderRow pair = seed(protectiveOrder("46000", "40000"), protectiveRowFields(46000, 40000));
    r = runNow(orders->clearTpSlPriceByAccountKeyImpl(key7, true, false, true, pair));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(held(pair).status, "live");
    EXPECT_EQ(held(pair).takeProfit, "");
    EXPECT_EQ(held(pair).stopLoss, "40000");

    // Dragged: in place when Bitget takes it.
    const OrderRow moved = seed(protectiveOrder("46000", ""), protectiveRowFields(46000, 0));
    int placed = placements();
    r = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, true, false, true, moved, 47000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(held(moved).takeProfit, "47000");
    EXPECT_EQ(held(moved).status, "live");
    EXPECT_EQ(placements(), placed);
    // Without an answer the change goes on to a replacement, which here has no size to place: the
    // order stays, nothing is cancelled or placed.
    fake.closeWithoutAnswer(strategy);
    r = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, true, false, true, moved, 47500));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.requestId.value_or(""), "bitget-tpsl-qty-invalid");
    EXPECT_EQ(held(moved).status, "live");
    EXPECT_EQ(placements(), placed);
    // Refused in place, and no position to size a replacement by: the order stays.
    fake.failWithCode(strategy, QStringLiteral("40034"), QStringLiteral("Parameter verification exception"));
    r = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, true, false, true, moved, 48000));
    EXPECT_EQ(r.requestId.value_or(""), "bitget-tpsl-qty-invalid");
    EXPECT_EQ(held(moved).status, "live");
    // With its position listed: cancelled, and a new TP order of the position placed at the line's price.
    OrderRow position{{"platform", "Bitget"}, {"symbol", "BTCUSDT"}, {"side", "BUY"}, {"positionSide", "LONG"},
                      {"qty", 0.01}, {"productType", "USDT-FUTURES"}};
    R::setText(position, "accountKey", key7);
    orders->lists().replaceByAccount(orders->mutableFuturesPositions(), key7, {position});
    fake.failWithCode(strategy, QStringLiteral("40034"), QStringLiteral("Parameter verification exception"));
    r = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, true, false, true, moved, 48000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(held(moved).status, "cancelled");
    EXPECT_EQ(placements(), placed + 1);
    const QByteArray placedBody = fake.requestsTo("/api/v3/trade/place-strategy-order").last().body;
    EXPECT_TRUE(placedBody.contains(R"("takeProfit":"48000")") && placedBody.contains(R"("side":"sell")"))
        << placedBody.constData();
}

// A spot limit order's TP or SL line changes its preset TP/SL in place, the other leg sent as it is;
// without an answer nothing is sent again. A leg on the wrong side of the order price, or a drag
// that lands where the leg already is, sends nothing; removing a leg sends it as 0.
TEST_F(BitgetTradeLines, SpotTpSlLinesChangeThePresetInPlace)
{
    const QString path = QStringLiteral("/api/v3/trade/modify-order");
    struct Case
    {
        const char* name;
        std::function<void(const QString& cid)> fault;
        bool success;
        bool unknown;
        const char* heldTp;
        int modifies;
    };
    const Case cases[] = {
        {"answered", nullptr, true, false, "2450.5", 1},
        {"refused: filled meanwhile", [this](const QString& cid) { fake.fill(cid); }, false, false, "2400", 0},
        {"dropped before it was taken", [this, path](const QString&) { fake.closeWithoutAnswer(path); }, false, true,
         "2400", 0},
        {"taken, then dropped: the network text", [this, path](const QString&) { fake.dropAfterApplying(path); },
         false, true, "2450.5", 1},
    };
    auto seedSpot = [this](FakeBitget::Order o, JsonObject extra = {}) {
        o.apiKey = key();
        const QString cid = fake.seedOrder(o);
        OrderRow row{{"platform", "Bitget"}, {"symbol", "ETHUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"qty", 0.5},
                     {"executedQty", 0.2}, {"price", 2300.0}, {"takeProfitPrice", o.takeProfit.toDouble()},
                     {"stopLossPrice", o.stopLoss.toDouble()}, {"timeInForce", "GTC"}};
        R::setText(row, "accountKey", key7);
        R::setText(row, "orderId", fake.ordersByClientOid().at(cid).orderId);
        R::setText(row, "clientOrderId", cid);
        for (const auto& kv : extra)
            row[kv.key()] = kv.value();
        orders->wsUpsertOrderByAccount(orders->mutableSpotOpenOrders(), key7, row);
        return row;
    };
    auto listedTp = [this](const OrderRow& row) -> std::optional<double> {
        for (const OrderRow& r : orders->spotOpenOrders().accountRows(key7))
            if (JsonRead::str(Json(r), "clientOrderId") == JsonRead::str(Json(row), "clientOrderId"))
                return JsonRead::num(Json(r), "takeProfitPrice");
        return std::nullopt;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrderRow row = seedSpot(spotBuyWithTpSl());
        const QString cid = JsonRead::str(Json(row), "clientOrderId");
        if (c.fault)
            c.fault(cid);
        const auto sent = fake.requestsTo(path).size();
        const int placed = placements();
        const OrderResult r = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, false, false, true, row, 2450.5));
        EXPECT_EQ(r.success, c.success) << r.message.value_or("").toStdString();
        EXPECT_EQ(r.delivery == OrderDelivery::unknown, c.unknown);
        EXPECT_EQ(fake.requestsTo(path).size(), sent + 1);
        EXPECT_EQ(placements(), placed);
        EXPECT_EQ(held(row).takeProfit, c.heldTp);
        EXPECT_EQ(held(row).stopLoss, "2200");
        EXPECT_EQ(held(row).modifies, c.modifies);
        if (c.success) {
            EXPECT_EQ(listedTp(row), 2450.5);
            const QByteArray body = fake.requestsTo(path).last().body;
            EXPECT_TRUE(body.contains(R"("category":"SPOT")") && body.contains(R"("stopLoss":"2200")")) << body.constData();
            // The order's own price and size go with its TP/SL.
            EXPECT_TRUE(body.startsWith(R"({"symbol":"ETHUSDT","category":"SPOT","price":")") && body.contains(R"(","qty":")"))
                << body.constData();
        } else if (!c.unknown) {
            EXPECT_EQ(listedTp(row), 2400);
        }
    }

    const OrderRow row = seedSpot(spotBuyWithTpSl());
    const auto sent = fake.requestsTo(path).size();
    // A buy's take profit at or under its price, a stop loss above it: refused, naming the price.
    const OrderResult under = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, false, false, true, row, 2250));
    EXPECT_EQ(under.requestId.value_or(""), "bitget-spot-open-order-tp-direction-invalid");
    EXPECT_TRUE(under.message.value_or("").contains("2,300.0000")) << under.message.value_or("").toStdString();
    EXPECT_EQ(runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, false, false, false, row, 2300)).requestId.value_or(""),
              "bitget-spot-open-order-sl-direction-invalid");
    // Where the leg already is.
    const OrderResult same = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, false, false, true, row, 2400.000000001));
    EXPECT_TRUE(same.success);
    EXPECT_EQ(same.requestId.value_or(""), "bitget-spot-open-order-tpsl-noop");
    EXPECT_EQ(fake.requestsTo(path).size(), sent);
    // Removing the SL sends it as 0; the TP stays. An order without an SL has nothing to remove.
    ASSERT_TRUE(runNow(orders->clearTpSlPriceByAccountKeyImpl(key7, false, false, false, row)).success);
    EXPECT_EQ(held(row).stopLoss, "");
    EXPECT_EQ(held(row).takeProfit, "2400");
    OrderRow noSl = row;
    noSl["stopLossPrice"] = 0;
    EXPECT_EQ(runNow(orders->clearTpSlPriceByAccountKeyImpl(key7, false, false, false, noSl)).requestId.value_or(""),
              "bitget-spot-open-order-tpsl-clear-noop");
    EXPECT_EQ(fake.requestsTo(path).size(), sent + 1);
    // A plan order's TP/SL is not changed: refused, unless the line landed where the leg already is.
    OrderRow plan = row;
    plan["planType"] = "normal_plan";
    plan["isPlan"] = true;
    plan["triggerPrice"] = 2350.0;
    struct PlanCase
    {
        bool isTakeProfit;
        double price;
        const char* reason;
    };
    for (const PlanCase& c : {PlanCase{true, 2500, "bitget-spot-trigger-main-tpsl-unsupported"},
                              PlanCase{false, 2150, "bitget-spot-trigger-main-tpsl-unsupported"},
                              PlanCase{true, 2400.000000001, "bitget-spot-open-order-tpsl-noop"}}) {
        const OrderResult r = runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, false, false, c.isTakeProfit, plan, c.price));
        EXPECT_EQ(r.requestId.value_or(""), c.reason) << c.price;
        EXPECT_EQ(r.success, c.reason == std::string("bitget-spot-open-order-tpsl-noop")) << c.price;
    }
    EXPECT_EQ(fake.requestsTo(path).size(), sent + 1);
    EXPECT_TRUE(fake.requestsTo("/api/v3/trade/modify-strategy-order").isEmpty());
    EXPECT_TRUE(fake.requestsTo("/api/v3/trade/cancel-strategy-order").isEmpty());
    EXPECT_EQ(placements(), 0);

    // A moved TP keeps the stop loss's execute price; the row keeps it too.
    OrderRow limitSl = seedSpot(spotBuyWithTpSl());
    limitSl["executeStopLossPrice"] = "2190";
    ASSERT_TRUE(runNow(orders->modifyTpSlPriceByAccountKeyImpl(key7, false, false, true, limitSl, 2460)).success);
    const QByteArray body = fake.requestsTo(path).last().body;
    EXPECT_TRUE(body.contains(R"("stopLoss":"2200","slLimitPrice":"2190","slOrderType":"limit")")) << body.constData();
    EXPECT_TRUE(body.contains(R"("takeProfit":"2460","tpOrderType":"market")")) << body.constData();
    bool kept = false;
    for (const OrderRow& r : orders->spotOpenOrders())
        if (JsonRead::str(Json(r), "clientOrderId") == JsonRead::str(Json(limitSl), "clientOrderId"))
            kept = JsonRead::num(Json(r), "executeStopLossPrice") == 2190;
    EXPECT_TRUE(kept);
}

// A spot order that cannot change in place is cancelled, then placed again once with what is left of
// it and the new TP/SL. Nothing is placed unless the cancel is confirmed; a placement without an
// answer is looked up by its clientOid, never sent again.
TEST_F(BitgetTradeLines, OtherSpotOrdersArePlacedAgainWithTheirTpSl)
{
    const QString place = QStringLiteral("/api/v3/trade/place-order");
    const QString cancelPath = QStringLiteral("/api/v3/trade/cancel-strategy-order");
    struct Case
    {
        const char* name;
        std::function<void(const QString& cid)> fault;
        bool success;
        bool oldLive;
        int newPlaced;
        bool unknown;
    };
    const Case cases[] = {
        {"answered", nullptr, true, false, 1, false},
        {"cancel refused: filled meanwhile", [this](const QString& cid) { fake.fill(cid); }, false, false, 0, false},
        // No answer: the cancel failed ("Bitget 撤单失败"), so nothing is placed.
        {"cancel dropped before it was taken", [this, cancelPath](const QString&) { fake.closeWithoutAnswer(cancelPath); },
         false, true, 0, false},
        {"placement refused", [this](const QString&) { fake.refuseNextPlacement("43012", "Insufficient balance"); }, false,
         false, 0, false},
        {"placement dropped before it was taken", [this, place](const QString&) { fake.closeWithoutAnswer(place); }, false,
         false, 0, true},
        {"placement taken, then dropped", [this, place](const QString&) { fake.dropAfterApplying(place); }, true, false, 1,
         false},
    };
    auto replaced = [this](const QString& oldCid) {
        QList<FakeBitget::Order> out;
        for (const auto& [id, o] : fake.ordersByClientOid())
            if (id != oldCid && id.startsWith(QLatin1String("qv_spot_tpsl_drag_")) && o.status == u"live")
                out << o;
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const FakeBitget::Order& o : fake.liveOrders(key()))
            fake.fill(o.clientOid);
        // A plan order without a trigger of its own: it cannot change in place.
        FakeBitget::Order o = spotBuyWithTpSl();
        o.apiKey = key();
        o.strategy = true;
        o.strategyType = QStringLiteral("trigger");
        const QString cid = fake.seedOrder(o);
        OrderRow row{{"platform", "Bitget"}, {"symbol", "ETHUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"qty", 0.5},
                     {"executedQty", 0.2}, {"price", 2300.0}, {"takeProfitPrice", 2400.0}, {"stopLossPrice", 2200.0},
                     {"timeInForce", "GTC"}, {"isPlan", true}};
        R::setText(row, "accountKey", key7);
        R::setText(row, "orderId", fake.ordersByClientOid().at(cid).orderId);
        R::setText(row, "clientOrderId", cid);
        orders->wsUpsertOrderByAccount(orders->mutableSpotOpenOrders(), key7, row);
        if (c.fault)
            c.fault(cid);
        const OrderResult r = run(orders->modifyTpSlPriceByAccountKeyImpl(key7, false, false, true, row, 2450.5));
        EXPECT_EQ(r.success, c.success) << r.message.value_or("").toStdString();
        EXPECT_EQ(fake.ordersByClientOid().at(cid).status == u"live", c.oldLive);
        EXPECT_EQ(r.delivery == OrderDelivery::unknown, c.unknown) << r.message.value_or("").toStdString();
        const QList<FakeBitget::Order> fresh = replaced(cid);
        ASSERT_EQ(fresh.size(), c.newPlaced);
        EXPECT_TRUE(noClientOidPlacedTwice());
        if (c.newPlaced == 1) {
            EXPECT_TRUE(fresh[0].clientOid.endsWith(QLatin1String("_tp")));
            EXPECT_EQ(fresh[0].side, "buy");
            EXPECT_EQ(fresh[0].price, "2300");
            EXPECT_EQ(fresh[0].qty, "0.3");
            EXPECT_EQ(fresh[0].takeProfit, "2450.5");
            EXPECT_EQ(fresh[0].stopLoss, "2200");
        }
        if (!c.success && !c.oldLive && !c.unknown && c.name == std::string("placement refused")) {
            EXPECT_TRUE(r.message.value_or("").contains("Insufficient balance")) << r.message.value_or("").toStdString();
        }
    }
}

// A spot plan order's trigger line cancels the order, then places one new plan order with a client id of its
// own at the dropped trigger, its limit price (or none for a market plan), size, side and TP/SL kept. Nothing
// is placed unless the cancel is answered; a refused placement says the old order is gone; a placement
// without an answer is looked up among the open plan orders by its clientOid and never sent again.
TEST_F(BitgetTradeLines, SpotPlanTriggerLinesCancelThenPlace)
{
    const QString cancelPath = QStringLiteral("/api/v3/trade/cancel-strategy-order");
    const QString place = QStringLiteral("/api/v3/trade/place-strategy-order");
    struct Case
    {
        const char* name;
        bool market;
        std::function<void(const QString& cid)> fault;
        bool success;
        bool unknown;
        bool oldLive;
        int newPlaced;
        int placeRequests;
    };
    const Case cases[] = {
        {"moved", false, nullptr, true, false, false, 1, 1},
        {"market plan moved", true, nullptr, true, false, false, 1, 1},
        {"cancel refused: triggered meanwhile", false, [this](const QString& cid) { fake.fill(cid); }, false, false,
         false, 0, 0},
        // A cancel without an answer is a failed cancel: nothing is placed, whether or not it was taken.
        {"cancel dropped before it was taken", false,
         [this, cancelPath](const QString&) { fake.closeWithoutAnswer(cancelPath); }, false, false, true, 0, 0},
        {"cancel taken, then dropped", false, [this, cancelPath](const QString&) { fake.dropAfterApplying(cancelPath); },
         false, false, false, 0, 0},
        {"placement refused", false,
         [this](const QString&) { fake.refuseNextPlacement("43012", "Insufficient balance"); }, false, false, false, 0, 1},
        {"placement taken, then dropped", false, [this, place](const QString&) { fake.dropAfterApplying(place); }, true,
         false, false, 1, 1},
        {"placement dropped before it was taken", false,
         [this, place](const QString&) { fake.closeWithoutAnswer(place); }, false, true, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const FakeBitget::Order& o : fake.liveOrders(key()))
            fake.fill(o.clientOid);
        // A buy plan: triggers at 2350, then buys 0.5 ETH at 2300 (or at market), with TP 2450 and SL 2200.
        FakeBitget::Order o = spotBuyWithTpSl();
        o.apiKey = key();
        o.strategy = true;
        o.strategyType = QStringLiteral("trigger");
        o.triggerPrice = QStringLiteral("2350");
        o.takeProfit = QStringLiteral("2450");
        if (c.market) {
            o.orderType = QStringLiteral("market");
            o.price.clear();
        }
        const QString cid = fake.seedOrder(o);
        OrderRow row{{"platform", "Bitget"}, {"symbol", "ETHUSDT"}, {"side", "BUY"},
                     {"type", c.market ? "MARKET" : "LIMIT"}, {"qty", 0.5}, {"price", c.market ? 0.0 : 2300.0},
                     {"triggerPrice", 2350.0}, {"stopPrice", 2350.0}, {"planType", "normal_plan"}, {"isPlan", true},
                     {"isAlgo", true}, {"takeProfitPrice", 2450.0}, {"stopLossPrice", 2200.0}};
        R::setText(row, "accountKey", key7);
        R::setText(row, "orderId", fake.ordersByClientOid().at(cid).orderId);
        R::setText(row, "clientOrderId", cid);
        orders->wsUpsertOrderByAccount(orders->mutableSpotOpenOrders(), key7, row);
        if (c.fault)
            c.fault(cid);
        const auto cancels = fake.requestsTo(cancelPath).size();
        const auto placed = fake.requestsTo(place).size();
        const OrderResult r = run(orders->modifyLimitOrderPriceByAccountKeyImpl(key7, false, row, 2360.5));
        EXPECT_EQ(r.success, c.success) << r.message.value_or("").toStdString();
        EXPECT_EQ(r.delivery == OrderDelivery::unknown, c.unknown) << r.message.value_or("").toStdString();
        EXPECT_EQ(fake.requestsTo(cancelPath).size(), cancels + 1);
        EXPECT_EQ(fake.requestsTo(place).size(), placed + c.placeRequests);
        EXPECT_TRUE(fake.requestsTo("/api/v3/trade/modify-strategy-order").isEmpty());
        EXPECT_TRUE(noClientOidPlacedTwice());
        EXPECT_EQ(fake.ordersByClientOid().at(cid).status == u"live", c.oldLive);
        QList<FakeBitget::Order> fresh;
        for (const auto& [id, n] : fake.ordersByClientOid())
            if (id != cid && n.status == u"live")
                fresh << n;
        ASSERT_EQ(fresh.size(), c.newPlaced);
        if (c.newPlaced == 1) {
            EXPECT_TRUE(fresh[0].strategy);
            EXPECT_EQ(fresh[0].strategyType, "trigger");
            EXPECT_EQ(fresh[0].triggerPrice, "2360.5");
            EXPECT_EQ(fresh[0].orderType, c.market ? "market" : "limit");
            EXPECT_EQ(fresh[0].price, c.market ? "" : "2300");
            EXPECT_EQ(fresh[0].qty, "0.5");
            EXPECT_EQ(fresh[0].side, "buy");
            EXPECT_EQ(fresh[0].takeProfit, "2450");
            EXPECT_EQ(fresh[0].stopLoss, "2200");
        }
        if (c.placeRequests == 1 && !c.success && !c.unknown) {
            // The placement's refusal as the exchange gave it.
            EXPECT_TRUE(r.message.value_or("").contains("Insufficient balance")) << r.message.value_or("").toStdString();
        }
    }
    // A plan row without a trigger of its own is refused before anything is sent.
    const auto cancels = fake.requestsTo(cancelPath).size();
    OrderRow noTrigger{{"platform", "Bitget"}, {"symbol", "ETHUSDT"}, {"side", "BUY"}, {"type", "LIMIT"},
                       {"qty", 0.5}, {"price", 2300.0}, {"isPlan", true}, {"orderId", "1"}};
    R::setText(noTrigger, "accountKey", key7);
    EXPECT_EQ(runNow(orders->modifyLimitOrderPriceByAccountKeyImpl(key7, false, noTrigger, 2360)).requestId.value_or(""),
              "type-not-supported");
    EXPECT_EQ(fake.requestsTo(cancelPath).size(), cancels);
}

// The futures open-orders table changes both legs of an order's TP/SL in one request; a removed leg is sent
// as 0 and an unchanged one as the order holds it.
TEST_F(BitgetTradeLines, TheOpenOrdersTableChangesAFuturesOrdersTpSl)
{
    struct Case
    {
        const char* name;
        bool slChanged;
        bool tpChanged;
        double sl;
        double tp;
        const char* heldSl;
        const char* heldTp;
    };
    const Case cases[] = {
        {"both legs", true, true, 38000, 46000, "38000", "46000"},
        {"stop loss removed", true, false, 0, 45000, "", "45000"},
        {"take profit only", false, true, 39000, 47000, "39000", "47000"},
    };
    OrderServiceTradingOrderOperations ops;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBitget::Order o = limitOrder("41000");
        o.takeProfit = QStringLiteral("45000");
        o.stopLoss = QStringLiteral("39000");
        const OrderRow row = seed(o, JsonObject{{"takeProfitPrice", 45000}, {"stopLossPrice", 39000}});
        const auto sent = fake.requestsTo("/api/v3/trade/modify-order").size();
        const OrderResult r = runNow(ops.updateBitgetOpenOrderTpSlByAccountKey(key7, row, QStringLiteral("BTCUSDT"),
                                                                               c.slChanged, c.tpChanged, c.sl, c.tp));
        ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
        EXPECT_EQ(fake.requestsTo("/api/v3/trade/modify-order").size(), sent + 1);
        EXPECT_EQ(held(row).stopLoss, c.heldSl);
        EXPECT_EQ(held(row).takeProfit, c.heldTp);
        EXPECT_EQ(held(row).price, "41000");
    }
}

// Plan, TP/SL and spot plan orders are strategy records the order look-up does not know: a write
// without a verdict is looked up among the strategy orders, so one the exchange took is the order
// and one it never took is settled as not placed only when every list answered without it.
TEST_F(BitgetOrders, ConditionalOrdersWithoutAVerdictAreLookedUpAmongTheStrategyOrders)
{
    manualClock();
    // A silent placement is given up after 3 s of waiting, not the default 30 s.
    ServiceRegistry::instance().find<HttpService>().setTimeouts(3000, 3000);
    const QString place = QStringLiteral("/api/v3/trade/place-strategy-order");
    enum class Kind { plan, tpsl, spotPlan };
    enum class Shown { placed, refused, unknown };
    struct Case
    {
        const char* name;
        Kind kind;
        std::function<void()> fault;
        int placed;
        Shown shown;
    };
    auto requestOf = [](Kind kind, const QString& cid, double trigger) {
        OrderRequest r = kind == Kind::spotPlan ? spotLimit(0.5, trigger + 1) : futuresLimit();
        r.clientOrderId = cid;
        r.triggerPrice = trigger;
        r.type = kind == Kind::spotPlan ? OrderTypeKind::limitStopLoss : OrderTypeKind::marketStopLoss;
        if (kind == Kind::tpsl) {
            r.side = OrderSide::sell;
            r.reduceOnly = true;
            r.extra["algoOrderType"] = "STOP_MARKET";
        }
        return r;
    };
    std::vector<Case> cases;
    for (const Kind kind : {Kind::plan, Kind::tpsl, Kind::spotPlan}) {
        cases.push_back({"answered", kind, [] {}, 1, Shown::placed});
        cases.push_back({"refused", kind, [this] { fake.refuseNextPlacement("40762", "The order amount exceeds the balance"); }, 0,
                         Shown::refused});
        cases.push_back({"dropped before it was taken", kind, [this, place] { fake.closeWithoutAnswer(place); }, 0, Shown::unknown});
        cases.push_back({"dropped after it was taken", kind, [this, place] { fake.dropAfterApplying(place); }, 1, Shown::placed});
        cases.push_back({"never answered", kind, [this, place] { fake.goSilent(place); }, 0, Shown::unknown});
    }
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        SCOPED_TRACE(std::string(c.name) + " kind " + std::to_string(int(c.kind)));
        const QString cid = QStringLiteral("cond%1").arg(n);
        c.fault();
        // The clock moves only in small steps: a silent write waits on its real receive time-out.
        auto out = start(orders->submitOrder(account(), requestOf(c.kind, cid, 40000 + n)));
        ASSERT_TRUE(runUntil([&] { return out->done; }, 500, 3000));
        const OrderResult r = out->value.value_or(OrderResult{});
        EXPECT_EQ(int(fake.ordersByClientOid().count(cid)), c.placed);
        EXPECT_TRUE(noClientOidPlacedTwice());
        const bool pending = orders->pendingOutcomeClientIds().contains(cid);
        switch (c.shown) {
        case Shown::placed:
            EXPECT_TRUE(r.success) << r.message.value_or(QString()).toStdString();
            EXPECT_FALSE(pending);
            break;
        case Shown::refused:
            EXPECT_FALSE(r.success);
            EXPECT_NE(r.delivery, OrderDelivery::unknown);
            EXPECT_FALSE(pending);
            break;
        case Shown::unknown:
            EXPECT_EQ(r.requestId, QStringLiteral("order-outcome-unknown"));
            EXPECT_TRUE(pending);
            break;
        }
    }
    // A look-up answered with something that is no record is no verdict.
    fake.failWithStatus(QStringLiteral("/api/v3/trade/order-info"), 200, R"({"code":"00000","msg":"success","data":"?"})");
    auto garbled = start(futures->lookupOrderByClientId(account(), OrderMarketType::futures, "BTCUSDT", "nothing"));
    ASSERT_TRUE(runUntil([&] { return garbled->done; }));
    EXPECT_EQ(garbled->value->state, OrderLookupResult::State::failed);
}

// A row known only by its algo id has no id to cancel by: nothing is sent, the answer is empty.
TEST_F(BitgetOrders, ARowWithOnlyAnAlgoIdSendsNothing)
{
    JsonObject row{{"symbol", "BTCUSDT"}, {"productType", "USDT-FUTURES"}, {"algoId", "123"}};
    EXPECT_TRUE(cancel(OrderMarketType::futures, row).empty());
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/v3/trade/cancel-strategy-order")).isEmpty());
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/v3/trade/cancel-order")).isEmpty());
}

// A failed list keeps the rows of its last read that the account still holds; the other lists are read
// afresh and the failure is kept with the exchange's code until the list reads again.
TEST_F(BitgetTradeLines, AFailedListKeepsItsRowsAndTheOthersAreReadAfresh)
{
    const OrderAccount acct{QStringLiteral("Bitget"), key(), secret(), passphrase(), key7};
    auto refresh = [&] {
        auto task = [](OrderService* s, OrderAccount a) -> QCoro::Task<bool> {
            co_await s->refreshOrdersForAccount(a, false, true);
            co_return true;
        }(orders, acct);
        return runNow(std::move(task));
    };
    auto shown = [&] {
        QStringList out;
        for (const OrderRow& row : orders->futuresOpenOrders().accountRows(key7))
            out << JsonRead::str(Json(row), "clientOrderId");
        out.sort();
        return out;
    };
    auto positions = [&] {
        QStringList out;
        for (const OrderRow& row : orders->futuresPositions().accountRows(key7))
            out << JsonRead::str(Json(row), "symbol") + u' ' + QString::number(JsonRead::num(Json(row), "qty"));
        out.sort();
        return out;
    };
    auto failures = [&] { return service().listFailures().value().values().join(u';'); };
    auto refreshFailure = [&] { return orders->refreshFailures().value().values().join(u';'); };
    auto order = [&](bool plan, const char* price) {
        FakeBitget::Order o;
        o.apiKey = key();
        o.category = QStringLiteral("USDT-FUTURES");
        o.symbol = QStringLiteral("BTCUSDT");
        o.side = QStringLiteral("buy");
        o.orderType = QStringLiteral("limit");
        o.qty = QStringLiteral("0.01");
        o.price = QString::fromLatin1(price);
        if (plan) {
            o.strategy = true;
            o.strategyType = QStringLiteral("trigger");
            o.triggerPrice = o.price;
        }
        return fake.seedOrder(o);
    };
    const QString limit = order(false, "41000");
    const QString plan = order(true, "45000");
    auto positionsOf = [](const char* btcQty, const char* coinQty) {
        return QByteArray(R"([{"category":"USDT-FUTURES","symbol":"BTCUSDT","posSide":"long","total":")") + btcQty
            + R"(","avgPrice":"42000","markPrice":"43000"},{"category":"COIN-FUTURES","symbol":"BTCUSD","posSide":"short","total":")"
            + coinQty + R"(","avgPrice":"42000","markPrice":"43000"}])";
    };
    fake.account(key())->positions = positionsOf("0.5", "1");

    // The strategy list fails on its first read: the lists that answered are taken, and so are the positions.
    fake.failWithStatus(QStringLiteral("/api/v3/trade/unfilled-strategy-orders"), 500);
    refresh();
    EXPECT_EQ(shown(), QStringList{limit});
    EXPECT_EQ(positions(), (QStringList{"BTCUSD 1", "BTCUSDT 0.5"}));
    EXPECT_FALSE(orders->refreshFailures().value().isEmpty());
    EXPECT_TRUE(failures().contains(QStringLiteral("HTTP 500"))) << failures().toStdString();

    refresh();
    QStringList both{limit, plan};
    both.sort();
    EXPECT_EQ(shown(), both);
    EXPECT_EQ(failures(), QString());
    EXPECT_EQ(refreshFailure(), QString());

    // A new order and a failing strategy list: the new order shows, the plan order stays.
    const QString second = order(false, "40500");
    fake.failWithCode(QStringLiteral("/api/v3/trade/unfilled-strategy-orders"), QStringLiteral("40725"),
                      QStringLiteral("service return an error"), 400);
    refresh();
    QStringList three{limit, plan, second};
    three.sort();
    EXPECT_EQ(shown(), three);
    EXPECT_TRUE(failures().contains(QStringLiteral("40725 service return an error"))) << failures().toStdString();
    EXPECT_TRUE(failures().contains(QStringLiteral("USDT-FUTURES/trigger"))) << failures().toStdString();
    // The account's refresh says so, with the list's reason, though its other lists were read.
    EXPECT_TRUE(refreshFailure().contains(QStringLiteral("40725"))) << refreshFailure().toStdString();
    EXPECT_TRUE(refreshFailure().contains(QStringLiteral("USDT-FUTURES/trigger"))) << refreshFailure().toStdString();

    // The plan order left the account (as a socket event removes it): a failing list does not bring it back.
    manualClock().advance(10 * 60 * 1000);
    for (const OrderRow& row : orders->futuresOpenOrders().accountRows(key7))
        if (JsonRead::str(Json(row), "clientOrderId") == plan) {
            const OrderRow gone = row;
            orders->wsRemoveOrderByAccount(orders->mutableFuturesOpenOrders(), key7, gone);
            break;
        }
    manualClock().advance(10 * 60 * 1000);
    fake.failWithStatus(QStringLiteral("/api/v3/trade/unfilled-strategy-orders"), 502);
    refresh();
    QStringList two{limit, second};
    two.sort();
    EXPECT_EQ(shown(), two);

    // The USDT positions fail: the BTCUSDT position stays as held, the coin-margined one is read afresh.
    fake.account(key())->positions = positionsOf("0.7", "2");
    fake.failWithCode(QStringLiteral("/api/v3/position/current-position"), QStringLiteral("40001"),
                      QStringLiteral("busy"));
    refresh();
    EXPECT_EQ(positions(), (QStringList{"BTCUSD 2", "BTCUSDT 0.5"}));
    EXPECT_TRUE(failures().contains(QStringLiteral("fetch positions(USDT-FUTURES)"))) << failures().toStdString();
    EXPECT_TRUE(failures().contains(QStringLiteral("40001 busy"))) << failures().toStdString();
    EXPECT_TRUE(refreshFailure().contains(QStringLiteral("fetch positions(USDT-FUTURES)"))) << refreshFailure().toStdString();
    refresh();
    EXPECT_EQ(positions(), (QStringList{"BTCUSD 2", "BTCUSDT 0.7"}));
    EXPECT_EQ(failures(), QString());
    EXPECT_EQ(refreshFailure(), QString());
}

// A wrong final push removes an open order and the next REST read lists it again: later pushes merge into
// the restored row as long as they do not move it back.
TEST_F(BitgetTradeLines, PushesAfterARestoreMergeIntoTheRestoredRow)
{
    const OrderAccount acct{QStringLiteral("Bitget"), key(), secret(), passphrase(), key7};
    auto refresh = [&] {
        auto task = [](OrderService* s, OrderAccount a) -> QCoro::Task<bool> {
            co_await s->refreshOrdersForAccount(a, false, true);
            co_return true;
        }(orders, acct);
        return runNow(std::move(task));
    };
    FakeBitget::Order o;
    o.apiKey = key();
    o.category = QStringLiteral("USDT-FUTURES");
    o.symbol = QStringLiteral("BTCUSDT");
    o.side = QStringLiteral("buy");
    o.orderType = QStringLiteral("limit");
    o.qty = QStringLiteral("1");
    o.price = QStringLiteral("100");
    o.stopLoss = QStringLiteral("90");
    const QString id = fake.ordersByClientOid().at(fake.seedOrder(o)).orderId;
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();
    auto push = [&](const char* status, const char* filled, qint64 at, const char* price = "100") {
        const QByteArray frame =
            QStringLiteral(R"({"action":"snapshot","arg":{"instType":"UTA","topic":"order"},"data":[{"category":"USDT-FUTURES",)"
                           R"("symbol":"BTCUSDT","orderId":"%1","side":"buy","orderType":"limit","price":"%2","qty":"1",)"
                           R"("cumExecQty":"%3","orderStatus":"%4","createdTime":"%5","updatedTime":"%6"}]})")
                .arg(id, QString::fromLatin1(price), QString::fromLatin1(filled), QString::fromLatin1(status))
                .arg(t0)
                .arg(t0 + at)
                .toUtf8();
        BitgetService::applyUserEvent(*orders, key7, parse(frame).value(), true);
    };
    auto open = [&] {
        QStringList out;
        for (const OrderRow& r : orders->futuresOpenOrders().accountRows(key7))
            out << JsonRead::str(Json(r), "orderId") + u' ' + JsonRead::str(Json(r), "status") + u' '
                    + QString::number(JsonRead::num(Json(r), "executedQty")) + u' '
                    + QString::number(JsonRead::num(Json(r), "price")) + u' '
                    + QString::number(JsonRead::num(Json(r), "stopLossPrice"));
        return out;
    };
    refresh();
    ASSERT_EQ(open(), QStringList{id + " LIVE 0 100 90"});
    push("partially_filled", "0.2", 1000);
    // The wrong final push, stamped later than the pushes still to come.
    push("cancelled", "0.2", 9000);
    ASSERT_TRUE(open().isEmpty());
    manualClock().advance(OrderService::kRestAfterSocketWindowMs + 2001);
    refresh();
    ASSERT_EQ(open(), QStringList{id + " LIVE 0 100 90"});

    struct Step
    {
        const char* status;
        const char* filled;
        qint64 at;
        const char* price;
        QStringList shown;
    } steps[] = {
        // Taken, though the guard has the order as ended; the stop-loss only the REST row gave stays.
        {"partially_filled", "0.6", 5000, "100", {id + " PARTIALLY_FILLED 0.6 100 90"}},
        // A smaller executed quantity, or a push older than the last one taken, changes nothing.
        {"partially_filled", "0.4", 6000, "100", {id + " PARTIALLY_FILLED 0.6 100 90"}},
        {"partially_filled", "0.6", 4000, "101", {id + " PARTIALLY_FILLED 0.6 100 90"}},
        {"partially_filled", "0.7", 7000, "100", {id + " PARTIALLY_FILLED 0.7 100 90"}},
        // The real end, and nothing after it.
        {"filled", "1", 8000, "100", {}},
        {"live", "1", 10000, "100", {}},
    };
    for (const Step& s : steps) {
        push(s.status, s.filled, s.at, s.price);
        EXPECT_EQ(open(), s.shown) << s.status << ' ' << s.filled << ' ' << s.at;
    }
    bool filled = false;
    for (const OrderRow& r : orders->futuresOrderHistory().accountRows(key7))
        filled = filled || (JsonRead::str(Json(r), "orderId") == id && JsonRead::str(Json(r), "status") == u"FILLED");
    EXPECT_TRUE(filled);
}

// The strategy-order lists are read page by page: an order past the first hundred is found, and "not
// found" is said only once every page has been read.
TEST_F(BitgetOrders, AStrategyOrderBeyondTheFirstPageIsFound)
{
    auto seedPlan = [this](const QString& cid) {
        FakeBitget::Order o;
        o.apiKey = key();
        o.category = QStringLiteral("USDT-FUTURES");
        o.symbol = QStringLiteral("BTCUSDT");
        o.side = QStringLiteral("buy");
        o.orderType = QStringLiteral("market");
        o.qty = QStringLiteral("0.01");
        o.strategy = true;
        o.strategyType = QStringLiteral("trigger");
        o.triggerPrice = QStringLiteral("41000");
        o.clientOid = cid;
        fake.seedOrder(o);
    };
    seedPlan(QStringLiteral("deep1"));
    for (int i = 0; i < 150; ++i)
        seedPlan(QStringLiteral("newer%1").arg(i));
    const QString list = QStringLiteral("/api/v3/trade/unfilled-strategy-orders");
    for (const auto& [cid, found] : {std::pair{"deep1", true}, std::pair{"absent1", false}}) {
        SCOPED_TRACE(cid);
        OrderRequest r = futuresLimit();
        r.type = OrderTypeKind::marketStopLoss;
        r.triggerPrice = 41000;
        r.clientOrderId = QString::fromLatin1(cid);
        const auto asked = fake.requestsTo(list).size();
        auto lookup = start(futures->lookupOrderOf(account(), r));
        ASSERT_TRUE(runUntil([&] { return lookup->done; }));
        EXPECT_EQ(lookup->value->state, found ? OrderLookupResult::State::found : OrderLookupResult::State::notFound);
        EXPECT_GE(fake.requestsTo(list).size(), asked + 2) << "read past its first page";
    }
}

// An accepted futures order shows at once: a conditional order as an open-order row, a market opening
// order as a position (unless the exchange already shows one of that side).
TEST_F(BitgetOrders, AcceptedFuturesOrdersShowTheirOwnRowsAtOnce)
{
    manualClock();
    const QString key = account().accountKey.trimmed();
    OrderRequest stop = futuresLimit(0.0123);
    stop.type = OrderTypeKind::marketStopLoss;
    stop.price.reset();
    stop.side = OrderSide::sell;
    stop.reduceOnly = true;
    stop.triggerPrice = 45000.17;
    stop.extra["algoOrderType"] = "TAKE_PROFIT_MARKET";
    stop.clientOrderId = QStringLiteral("tp1");
    ASSERT_TRUE(submit(stop).success);
    const OrderRows open = orders->lists().currentAccountOrders(orders->futuresOpenOrders(), key);
    ASSERT_EQ(open.size(), 1u);
    const Json row(open.front());
    EXPECT_EQ(JsonRead::str(row, "clientOrderId"), QStringLiteral("tp1"));
    EXPECT_EQ(JsonRead::str(row, "planType"), QStringLiteral("profit_plan"));
    EXPECT_EQ(JsonRead::str(row, "typeLabel"), lookUpText(QStringLiteral("profit_plan_market_label")));
    EXPECT_TRUE(JsonRead::boolean(row, "isPlan"));
    EXPECT_TRUE(JsonRead::boolean(row, "__localOptimisticSubmit"));
    EXPECT_EQ(JsonRead::str(row, "avgPrice"), QStringLiteral("--"));
    EXPECT_DOUBLE_EQ(JsonRead::num(row, "triggerPrice"), 45000.1);
    EXPECT_DOUBLE_EQ(JsonRead::num(row, "qty"), 0.012);
    EXPECT_EQ(JsonRead::str(row, "platform"), QStringLiteral("Bitget"));
    // A market opening order: a local position of its side, at the reference price.
    OrderRequest buy = futuresLimit(0.0129);
    buy.type = OrderTypeKind::market;
    buy.price.reset();
    buy.referencePrice = 43000.57;
    buy.clientOrderId = QStringLiteral("open1");
    ASSERT_TRUE(submit(buy).success);
    OrderRows positions = orders->lists().currentAccountOrders(orders->futuresPositions(), key);
    ASSERT_EQ(positions.size(), 1u);
    const Json position(positions.front());
    EXPECT_EQ(JsonRead::str(position, "positionSide"), QStringLiteral("LONG"));
    EXPECT_EQ(JsonRead::str(position, "side"), QStringLiteral("BUY"));
    EXPECT_DOUBLE_EQ(JsonRead::num(position, "qty"), 0.012);
    EXPECT_DOUBLE_EQ(JsonRead::num(position, "openAvgPrice"), 43000.5);
    EXPECT_EQ(JsonRead::str(position, "marginType"), QStringLiteral("CROSS"));
    // Another buy while that row shows: the row stands, no second one.
    buy.clientOrderId = QStringLiteral("open2");
    ASSERT_TRUE(submit(buy).success);
    positions = orders->lists().currentAccountOrders(orders->futuresPositions(), key);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(positions.front()), "qty"), 0.012);
    // A limit opening order writes neither row.
    OrderRequest limit = futuresLimit();
    limit.side = OrderSide::sell;
    limit.clientOrderId = QStringLiteral("lim1");
    ASSERT_TRUE(submit(limit).success);
    EXPECT_EQ(orders->lists().currentAccountOrders(orders->futuresPositions(), key).size(), 1u);
    EXPECT_EQ(orders->lists().currentAccountOrders(orders->futuresOpenOrders(), key).size(), 1u);
}

TEST(BitgetOrderBodies, MarginCoinAndOptimisticLabelsFollowTheRequest)
{
    OrderRequest r = futuresLimit();
    r.symbol = QStringLiteral("BTCUSD");
    r.mode = QStringLiteral("COIN");
    EXPECT_EQ(BitgetOrderAdapter::marginCoinOf(r), QStringLiteral("BTC"));
    r.mode = QStringLiteral("USDC");
    EXPECT_EQ(BitgetOrderAdapter::marginCoinOf(r), QStringLiteral("USDC"));
    r = futuresLimit();
    EXPECT_EQ(BitgetOrderAdapter::marginCoinOf(r), QStringLiteral("USDT"));
    // An opening conditional order is a plan of the "TP/SL" label whatever its kind.
    r.type = OrderTypeKind::limitStopLoss;
    r.triggerPrice = 42000;
    r.extra["algoOrderType"] = "TAKE_PROFIT";
    const JsonObject row = BitgetOrderAdapter::buildOptimisticFuturesOpenOrder(r, symbolMetaFromExtra(r.extra), "9", "c", 5);
    EXPECT_EQ(JsonRead::str(Json(row), "planType"), QStringLiteral("normal_plan"));
    EXPECT_EQ(JsonRead::str(Json(row), "typeLabel"), lookUpText(QStringLiteral("tpsl_label")));
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(row), "avgPrice"), 43000.5);
    EXPECT_EQ(JsonRead::str(Json(row), "timeInForce"), QStringLiteral("GTC"));
}

// The hold mode: an unreadable setting gives the hedge form for this order and is asked again; a
// refusal with an error status is reported without a retry.
TEST_F(BitgetOrders, AnUnknownHoldModeIsHedgeAndAskedAgain)
{
    manualClock();
    fake.failWithCode(QStringLiteral("/api/v3/account/settings"), QStringLiteral("40001"), QStringLiteral("busy"));
    OrderRequest r = futuresLimit();
    r.clientOrderId = QStringLiteral("hm1");
    ASSERT_TRUE(submit(r).success);
    auto placed = fake.requestsTo(QStringLiteral("/api/v3/trade/place-order"));
    EXPECT_TRUE(placed.last().body.contains("\"posSide\":\"long\"")) << placed.last().body.toStdString();
    const auto settingsAsked = fake.requestsTo(QStringLiteral("/api/v3/account/settings")).size();
    r.clientOrderId = QStringLiteral("hm2");
    ASSERT_TRUE(submit(r).success);
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/account/settings")).size(), settingsAsked + 1);
    placed = fake.requestsTo(QStringLiteral("/api/v3/trade/place-order"));
    EXPECT_TRUE(placed.last().body.contains("\"reduceOnly\":\"no\""));
    // Now known and kept: not asked again.
    r.clientOrderId = QStringLiteral("hm3");
    ASSERT_TRUE(submit(r).success);
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/api/v3/account/settings")).size(), settingsAsked + 1);
    // 40774 with a 400 status: one POST, the exchange's text and body.
    fake.failWithStatus(QStringLiteral("/api/v3/trade/place-order"), 400, bitgetEnvelope("40774", "unilateral position"));
    r.clientOrderId = QStringLiteral("hm4");
    const int before = int(fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).size());
    const OrderResult refused = submit(r);
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.message.value_or(QString()).contains(QStringLiteral("40774")));
    EXPECT_EQ(JsonRead::str(*refused.raw, "code"), QStringLiteral("40774"));
    EXPECT_EQ(int(fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).size()), before + 1);
}

// Spot bodies: the chosen time in force, the symbol's catalogue grid, preset TP/SL on any normal order.
TEST_F(BitgetOrders, SpotOrdersTakeTheirSymbolsGridAndTimeInForce)
{
    manualClock();
    JsonObject row;
    row["platform"] = "Bitget";
    row["type"] = "SPOT";
    row["symbol"] = "ETHUSDT";
    row["price_place"] = 2;
    row["extra"] = R"({"quantityPrecision":4,"minTradeNum":"0.0001"})";
    config().spotSymbolCatalog().assignAll({Json(row)});
    struct Case
    {
        const char* tif;
        const char* sent;
    } cases[] = {{"IOC", "ioc"}, {"FOK", "fok"}, {"POST_ONLY", "post_only"}, {"GTX", "gtc"}, {"", "gtc"}};
    int n = 0;
    for (const Case& c : cases) {
        OrderRequest r = spotLimit(0.123456, 2300.555);
        r.extra = JsonObject();
        if (*c.tif)
            r.timeInForce = QString::fromLatin1(c.tif);
        r.clientOrderId = QStringLiteral("tif%1").arg(++n);
        ASSERT_TRUE(submit(r).success) << c.tif;
        const QByteArray body = fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).last().body;
        EXPECT_TRUE(body.contains("\"timeInForce\":\"" + QByteArray(c.sent) + "\"")) << body.toStdString();
        EXPECT_TRUE(body.contains(R"("qty":"0.1234")")) << body.toStdString();
        EXPECT_TRUE(body.contains(R"("price":"2300.55")")) << body.toStdString();
    }
    // A market order carries its preset TP/SL too, and no time in force.
    OrderRequest market = spotLimit(0.5, 0);
    market.extra = JsonObject();
    market.type = OrderTypeKind::market;
    market.price.reset();
    market.extra["tp_trigger_price"] = 2500.129;
    market.extra["sl_trigger_price"] = "2100";
    market.clientOrderId = QStringLiteral("mkt1");
    ASSERT_TRUE(submit(market).success);
    const QByteArray body = fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).last().body;
    EXPECT_TRUE(body.contains(R"("takeProfit":"2500.12","tpOrderType":"market","stopLoss":"2100","slOrderType":"market")"))
        << body.toStdString();
    EXPECT_FALSE(body.contains("timeInForce"));
    // A quote amount is cut to the quote scale (the price's decimals here).
    OrderRequest spend = market;
    spend.extra = JsonObject{{"normalizedFromQuote", true}, {"normalizedOriginalQuantity", 25.12345}};
    spend.clientOrderId = QStringLiteral("spend1");
    ASSERT_TRUE(submit(spend).success);
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).last().body.contains(R"("qty":"25.12")"));
}

// Futures bodies take their contract's catalogue grid, read once per category and symbol: sizes cut to
// the larger of the size scale and the step's decimals, prices on the price scale (not priceEndStep).
TEST_F(BitgetOrders, FuturesOrdersTakeTheirContractsGridOnce)
{
    manualClock();
    JsonObject row;
    row["platform"] = "Bitget";
    row["symbol"] = "SOLUSDT";
    row["mode"] = "USDT-FUTURES";
    row["extra"] = R"({"volumePlace":2,"sizeMultiplier":"0.001","priceEndStep":"1","pricePlace":"1"})";
    config().futuresSymbolCatalog().assignAll({Json(row)});
    OrderRequest r = futuresLimit(0.21234, 143.57);
    r.symbol = QStringLiteral("SOLUSDT");
    r.extra = JsonObject();
    r.clientOrderId = QStringLiteral("grid1");
    ASSERT_TRUE(submit(r).success);
    QByteArray body = fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).last().body;
    EXPECT_TRUE(body.contains(R"("qty":"0.212")")) << body.toStdString();
    EXPECT_TRUE(body.contains(R"("price":"143.5")")) << body.toStdString();
    // The catalogue changes; the kept grid stays.
    row["extra"] = R"({"volumePlace":1,"sizeMultiplier":"0.1","pricePlace":"0"})";
    config().futuresSymbolCatalog().assignAll({Json(row)});
    r.clientOrderId = QStringLiteral("grid2");
    ASSERT_TRUE(submit(r).success);
    body = fake.requestsTo(QStringLiteral("/api/v3/trade/place-order")).last().body;
    EXPECT_TRUE(body.contains(R"("qty":"0.212")")) << body.toStdString();
    EXPECT_TRUE(body.contains(R"("price":"143.5")")) << body.toStdString();
}

// A limit order placed again as a limit plan shows as that plan.
TEST_F(BitgetOrders, ALimitPlacedAsAPlanShowsAsAPlan)
{
    manualClock();
    fake.refuseNextPlacement(QStringLiteral("41118"), QStringLiteral("The price cannot be higher than 105%"));
    OrderRequest far = spotLimit(0.5, 2500);
    far.clientOrderId = QStringLiteral("far2");
    ASSERT_TRUE(submit(far).success);
    bool shownAsPlan = false;
    for (const OrderRow& row : orders->spotOpenOrders().accountRows(account().accountKey))
        if (JsonRead::str(Json(row), "clientOrderId") == QLatin1String("far2"))
            shownAsPlan = JsonRead::boolean(Json(row), "isPlan")
                && JsonRead::str(Json(row), "typeLabel") == lookUpText(QStringLiteral("limit_conditional_order_label"))
                && JsonRead::str(Json(row), "planType") == QLatin1String("amount");
    EXPECT_TRUE(shownAsPlan);
}

// A whole close carries no clientOid: when it goes unanswered the position tells whether it went through.
TEST_F(BitgetOrders, AnUnansweredCloseIsSettledByThePosition)
{
    manualClock();
    OrderRequest close = futuresLimit();
    close.type = OrderTypeKind::market;
    close.price.reset();
    close.side = OrderSide::sell;
    close.reduceOnly = true;
    close.extra["closeAll"] = true;
    struct Case
    {
        const char* name;
        const char* positions;
        bool closed;
    } cases[] = {
        {"gone", "[]", true},
        {"still open", R"([{"category":"USDT-FUTURES","symbol":"BTCUSDT","posSide":"long","total":"0.5","avgPrice":"42000"}])", false},
        {"only the other side", R"([{"category":"USDT-FUTURES","symbol":"BTCUSDT","posSide":"short","total":"0.5","avgPrice":"42000"}])", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        fake.account(key())->positions = c.positions;
        fake.closeWithoutAnswer(QStringLiteral("/api/v3/trade/close-positions"));
        close.clientOrderId = QStringLiteral("close%1").arg(++n);
        const int before = int(fake.requestsTo(QStringLiteral("/api/v3/trade/close-positions")).size());
        const OrderResult r = submit(close);
        EXPECT_EQ(r.success, c.closed) << c.name << " " << r.message.value_or(QString()).toStdString();
        // Never sent again.
        EXPECT_EQ(int(fake.requestsTo(QStringLiteral("/api/v3/trade/close-positions")).size()), before + 1) << c.name;
    }
}

// Without a logged-in socket a cancel goes by REST: strategy rows to the strategy cancel with their id
// alone, every other row to cancel-order with its category.
TEST_F(BitgetOrders, RestCancelsGoToTheEndpointOfTheirRow)
{
    manualClock();
    struct Case
    {
        OrderMarketType market;
        const char* row;
        const char* path;
        const char* body;
    } cases[] = {
        {OrderMarketType::futures, R"({"symbol":"BTCUSDC","orderId":"1","clientOrderId":"c1"})", "/api/v3/trade/cancel-order",
         R"({"category":"USDC-FUTURES","orderId":"1"})"},
        {OrderMarketType::futures, R"({"symbol":"BTCUSDT","orderId":"2","isPlan":true,"productType":"USDT-FUTURES"})",
         "/api/v3/trade/cancel-strategy-order", R"({"orderId":"2"})"},
        {OrderMarketType::futures, R"({"symbol":"BTCUSDT","orderId":"3","planType":"profit_plan"})", "/api/v3/trade/cancel-order",
         R"({"category":"USDT-FUTURES","orderId":"3"})"},
        {OrderMarketType::futures, R"({"symbol":"BTCUSD","orderId":"4"})", "/api/v3/trade/cancel-order",
         R"({"category":"COIN-FUTURES","orderId":"4"})"},
        {OrderMarketType::spot, R"({"symbol":"ETHUSDT","orderId":"6","triggerPrice":10})", "/api/v3/trade/cancel-strategy-order",
         R"({"orderId":"6"})"},
        {OrderMarketType::spot, R"({"symbol":"ETHUSDT","clientOrderId":"abc"})", "/api/v3/trade/cancel-order",
         R"({"category":"SPOT","clientOid":"abc"})"},
        // Not a number for the socket test, a trigger of 1200 for the REST one.
        {OrderMarketType::spot, R"({"symbol":"ETHUSDT","orderId":"8","stopPrice":"1,200"})", "/api/v3/trade/cancel-strategy-order",
         R"({"orderId":"8"})"},
    };
    for (const Case& c : cases) {
        (void)cancel(c.market, parse(QByteArray(c.row))->get_object());
        const auto sent = fake.requestsTo(QString::fromLatin1(c.path));
        ASSERT_FALSE(sent.isEmpty()) << c.row;
        EXPECT_EQ(sent.last().body, QByteArray(c.body)) << c.row;
    }
    // Another exchange's service: refused with the mismatch text.
    auto wrong = start(futures->cancelOrderByContext(account(), JsonObject{{"orderId", "1"}}, nullptr));
    ASSERT_TRUE(runUntil([&] { return wrong->done; }));
    EXPECT_EQ(JsonRead::str(Json(*wrong->value), "message"),
              lookUpTextWithParams(QStringLiteral("platform_service_type_mismatch"), {{QStringLiteral("platform"), QStringLiteral("Bitget")}}));
}

// The spot open orders are one list: a strategy row of an order already listed takes its place.
TEST_F(BitgetOrders, SpotOpenOrderListsMergeByOrderIdentity)
{
    manualClock();
    fake.failWithStatus(QStringLiteral("/api/v3/trade/unfilled-orders"), 200,
                        bitgetEnvelope("00000", "success",
                                       R"({"list":[{"orderId":"7","symbol":"ETHUSDT","side":"buy","orderType":"limit","price":"2000","qty":"1","status":"live"},)"
                                       R"({"clientOid":"c9","symbol":"ETHUSDT","side":"buy","orderType":"limit","price":"2001","qty":"1","status":"live"},)"
                                       R"({"clientOid":"c9","symbol":"ETHUSDT","side":"buy","orderType":"limit","price":"2002","qty":"1","status":"live"}]})"));
    fake.failWithStatus(QStringLiteral("/api/v3/trade/unfilled-strategy-orders"), 200,
                        bitgetEnvelope("00000", "success",
                                       R"({"list":[{"orderId":"7","symbol":"ETHUSDT","side":"buy","orderType":"limit","price":"2000","triggerPrice":"1990","qty":"1","status":"live"}]})"));
    auto open = start(service().fetchSpotOpenOrders(key(), passphrase(), secret()));
    ASSERT_TRUE(runUntil([&] { return open->done; }));
    ASSERT_EQ(open->value->size(), 2);
    const Json first = open->value->at(0);
    EXPECT_EQ(JsonRead::str(first, "orderId"), QStringLiteral("7"));
    EXPECT_TRUE(JsonRead::boolean(first, "isPlan")) << "the trigger row's content";
    EXPECT_EQ(JsonRead::str(open->value->at(1), "clientOrderId"), QStringLiteral("c9"));
    EXPECT_DOUBLE_EQ(JsonRead::num(open->value->at(1), "price"), 2002) << "the later row of that client id";
}
