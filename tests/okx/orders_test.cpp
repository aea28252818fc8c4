#include "okx_fixture.h"

#include <QRandomGenerator>

#include "common/services/market/trade_platform_router.h"
#include "common/services/okx/okx_order_adapter.h"
#include "common/services/order/order_positions.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_exchange.h"
#include "common/services/order_service.h"
#include "common/trading/table_order_use_cases.h"
#include "common/trading/trade_line_mutation_gateway.h"
#include "common/utils/account_key_utils.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::okx;

namespace {

JsonObject objectOf(const char* json)
{
    return parseJson(QByteArray(json))->get_object();
}

OrderRequest swapRequest(OrderTypeKind type, OrderSide side, double qty, std::optional<double> price = std::nullopt)
{
    OrderRequest r;
    r.platform = "OKX";
    r.symbol = "BTC-USDT-SWAP";
    r.marketType = OrderMarketType::futures;
    r.side = side;
    r.type = type;
    r.quantity = qty;
    r.price = price;
    return r;
}

class OkxOrders : public OkxFixture
{
protected:
    void SetUp() override
    {
        OkxFixture::SetUp();
        orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        futures = std::make_shared<OkxFuturesAdapter>();
        spot = std::make_shared<OkxSpotAdapter>();
        orders->registerAdapter(futures, OrderMarketType::futures);
        orders->registerAdapter(spot, OrderMarketType::spot);
        account.platform = "OKX";
        account.apiKey = key();
        account.apiSecret = secret();
        account.apiPassphrase = passphrase();
        account.accountKey = "id:9";
        // The account's swap trade socket, opened and logged in ahead of the first order as the app does.
        ASSERT_EQ(await(futures->warmupConnection(account, OrderMarketType::futures)).value_or(""),
                  "order_ws_OKX_futures_id:9");
    }
    // The swap trade socket of the account as its stored record names it ("OKX:id:9"), opened ahead.
    void warmUpRecordSocket()
    {
        OrderAccount byRecord = account;
        byRecord.accountKey = "OKX:id:9";
        ASSERT_TRUE(await(futures->warmupConnection(byRecord, OrderMarketType::futures)));
    }
    // A dropped trade socket is reopened by the connection manager and logs in again by itself.
    void awaitTradeSocketsBack()
    {
        for (const char* k : {"id:9", "OKX:id:9"}) {
            const QString key = OrderWsAdapterBase::connectionKey("OKX", OrderMarketType::futures, QString::fromLatin1(k));
            if (!WebSocketService::to().stream(key))
                continue;
            ASSERT_TRUE(spinUntil([&] { return WebSocketService::to().isConnected(key) && service().isWsLoggedIn(key); },
                                  15000))
                << key.toStdString();
        }
    }
    // The account's stored record, as the TP/SL operations take it.
    Json accountRecord() const
    {
        return Json(JsonObject{{"platform", "OKX"}, {"apiKey", key().toStdString()}, {"apiSecret", secret().toStdString()},
                               {"apiPassphrase", passphrase().toStdString()}, {"id", 9}});
    }
    // The swap trade socket goes away; nothing opens it again but a warm-up.
    void dropTradeSocket()
    {
        WebSocketService::to().disconnectFrom(OrderWsAdapterBase::connectionKey("OKX", OrderMarketType::futures, "id:9"));
    }
    // 0.05 BTC at 40000.17 on BTC-USDT-SWAP: 5 contracts at 40000.1.
    OrderRequest limitBuy(const QString& clientId, double qty = 0.05, double price = 40000.17)
    {
        OrderRequest r = swapRequest(OrderTypeKind::limit, OrderSide::buy, qty, price);
        r.symbol = "BTCUSDT";
        r.clientOrderId = clientId;
        return r;
    }
    OrderResult submitAdvancing(OrderRequest request, qint64 stepMs = 1000, int steps = 200)
    {
        auto result = std::make_shared<std::optional<OrderResult>>();
        [](OrderService* s, OrderAccount a, OrderRequest r, std::shared_ptr<std::optional<OrderResult>> out) -> QCoro::Task<void> {
            *out = co_await s->submitOrder(a, r);
        }(orders, account, request, result);
        for (int i = 0; i < steps && !*result; ++i) {
            spinUntil([&] { return result->has_value(); }, 20);
            if (!*result)
                manualClock().advance(stepMs);
        }
        EXPECT_TRUE(result->has_value());
        return result->value_or(OrderResult{});
    }
    int restPlacements(const char* path = "/api/v5/trade/order") const
    {
        int n = 0;
        for (const auto& r : fake.requestsTo(QString::fromLatin1(path)))
            n += r.method == "POST";
        return n;
    }
    int socketOps(const QString& op) const
    {
        int n = 0;
        for (const auto& [name, id] : fake.tradeOps())
            n += name == op;
        return n;
    }

    OrderService* orders = nullptr;
    std::shared_ptr<OkxFuturesAdapter> futures;
    std::shared_ptr<OkxSpotAdapter> spot;
    OrderAccount account;
};

} // namespace

TEST(OkxOrderRules, NumbersIdsAndInstruments)
{
    struct Step
    {
        double value, step;
        const char* text;
    };
    const Step steps[] = {
        {100.37, 0.1, "100.3"}, {2.5, 0.01, "2.5"},      {5, 1, "5"},           {12, 5, "10"},
        {12.7, 1, "12"},        {1.23456, 0.001, "1.234"}, {0.0004, 0.001, "0"}, {0.3, 0.1, "0.3"},
        {0.29, 0.01, "0.29"},   {0.00000012, 1e-8, "0.00000012"}, {7.5, 0, "7.5"},
        // A billion steps in: a cut still never rounds up.
        {100.123456789, 1e-8, "100.12345678"},
    };
    for (const Step& s : steps)
        EXPECT_EQ(formatByStep(s.value, s.step), s.text) << s.value << " / " << s.step;
    // 0.29 BTC at 0.01 a contract is 29 contracts, not 28.
    EXPECT_DOUBLE_EQ(floorToStep(0.29 / 0.01, 1), 29);
    EXPECT_EQ(plainNumber(0.0000001), "0.0000001");
    EXPECT_EQ(plainNumber(65000.0), "65000");
    EXPECT_EQ(plainNumber(0.0125), "0.0125");

    EXPECT_EQ(normalizeClientOrderId("qv-okx-17/1"), "qvokx171");
    EXPECT_EQ(normalizeClientOrderId(QString(40, u'a') + "BCDEFGH"), QString(25, u'a') + "BCDEFGH");
    EXPECT_EQ(normalizeClientOrderId("-_/."), "");

    const std::pair<const char*, bool> ids[] = {{"btcusdt", true}, {"BTC-USDT", true}, {"BTCUSDT", false},
                                                {"ETH-USD-SWAP", true}, {"BTC-USDT-SWAP", false}};
    const char* wanted[] = {"BTC-USDT-SWAP", "BTC-USDT-SWAP", "BTC-USDT", "ETH-USD-SWAP", "BTC-USDT-SWAP"};
    for (std::size_t i = 0; i < std::size(ids); ++i)
        EXPECT_EQ(resolveOrderInstId(ids[i].first, ids[i].second), wanted[i]) << ids[i].first;

    const std::pair<const char*, bool> replies[] = {
        {R"({"code":"0","data":[{"sCode":"0"}]})", true},
        {R"({"code":"0","data":[{"sCode":"51000"}]})", false},
        {R"({"code":"0"})", true},
        {R"({"code":"1","data":[{"sCode":"0"}]})", false},
        {R"({"event":"error"})", false},
    };
    for (const auto& [json, ok] : replies)
        EXPECT_EQ(isTradeReplySuccess(Json(objectOf(json))), ok) << json;
    EXPECT_EQ(tradeReplyMessage(Json(objectOf(R"({"code":"1","msg":"All operations failed","data":[{"sCode":"51008","sMsg":"Insufficient"}]})")), "x"),
              "Insufficient");
    EXPECT_EQ(tradeReplyMessage(Json(objectOf(R"({"code":"1","msg":"","message":"m","data":[{"sMsg":""}]})")), "x"), "m");

    OrderRequest sell = swapRequest(OrderTypeKind::market, OrderSide::sell, 1);
    sell.reduceOnly = true;
    EXPECT_EQ(resolvePosSide("long_short_mode", sell), "LONG");
    EXPECT_EQ(resolvePosSide("net_mode", sell), "");
    sell.extra["positionSide"] = "short";
    EXPECT_EQ(resolvePosSide("long_short_mode", sell), "SHORT");
    EXPECT_EQ(resolvePosSide("", sell), "SHORT");
}

TEST(OkxOrderRules, OrderObjects)
{
    OrderRequest limit = swapRequest(OrderTypeKind::limit, OrderSide::buy, 5, 100.5);
    JsonObject o = buildOrderObject(limit, "okx17");
    EXPECT_EQ(writeJson(Json(o)),
              R"({"instId":"BTC-USDT-SWAP","tdMode":"cross","side":"buy","ordType":"limit","sz":"5","px":"100.5","clOrdId":"qvokx17"})");
    limit.timeInForce = "IOC";
    EXPECT_EQ(JsonRead::str(Json(buildOrderObject(limit, "r")), "ordType"), "ioc");
    limit.timeInForce = "GTC";
    EXPECT_EQ(JsonRead::str(Json(buildOrderObject(limit, "r")), "ordType"), "limit");

    // A market order with both legs: one attached leg, market execution, its own client id.
    OrderRequest market = swapRequest(OrderTypeKind::market, OrderSide::buy, 1);
    market.clientOrderId = "c1";
    market.referencePrice = 100;
    market.extra["tp_trigger_price"] = 110;
    market.extra["sl_trigger_price"] = 90;
    o = buildOrderObject(market, "r");
    EXPECT_EQ(writeJson(o.at("attachAlgoOrds")),
              R"([{"tpTriggerPx":"110","tpOrdPx":"-1","tpTriggerPxType":"last","slTriggerPx":"90","slOrdPx":"-1","slTriggerPxType":"last","attachAlgoClOrdId":"c1att"}])");
    // A limit order's take-profit is a limit order without a trigger.
    OrderRequest limitTp = swapRequest(OrderTypeKind::limit, OrderSide::buy, 1, 100);
    limitTp.extra["tpTriggerPx"] = 120;
    o = buildOrderObject(limitTp, "r");
    const Json leg = o.at("attachAlgoOrds").get_array().front();
    EXPECT_EQ(JsonRead::str(leg, "tpOrdKind"), "limit");
    EXPECT_FALSE(JsonRead::has(leg, "tpTriggerPx"));

    // Reduce-only stops are TP/SL orders; a trigger kind is a trigger order; both carry an algoClOrdId.
    OrderRequest stop = swapRequest(OrderTypeKind::marketStopLoss, OrderSide::sell, 2);
    stop.triggerPrice = 120;
    stop.reduceOnly = true;
    stop.extra["algoOrderType"] = "TAKE_PROFIT_MARKET";
    o = buildOrderObject(stop, "okx5");
    EXPECT_EQ(JsonRead::str(Json(o), "ordType"), "conditional");
    EXPECT_EQ(JsonRead::str(Json(o), "tpTriggerPx"), "120");
    EXPECT_EQ(JsonRead::str(Json(o), "tpOrdPx"), "-1");
    EXPECT_EQ(JsonRead::str(Json(o), "algoClOrdId"), "qvokx5");
    stop.extra["okxOrderKind"] = "TRIGGER";
    o = buildOrderObject(stop, "okx5");
    EXPECT_EQ(JsonRead::str(Json(o), "ordType"), "trigger");
    EXPECT_EQ(JsonRead::str(Json(o), "triggerPx"), "120");
    EXPECT_EQ(JsonRead::str(Json(o), "orderPx"), "-1");
    OrderRequest limitStop = swapRequest(OrderTypeKind::limitStopLoss, OrderSide::sell, 2, 118);
    limitStop.triggerPrice = 119;
    limitStop.reduceOnly = true;
    limitStop.extra["algoOrderType"] = "STOP";
    o = buildOrderObject(limitStop, "r");
    EXPECT_EQ(JsonRead::str(Json(o), "px"), "118") << "a limit stop carries the price typed";
    EXPECT_EQ(JsonRead::str(Json(o), "slOrdPx"), "118");
    limitStop.extra["okxOrderKind"] = "TRIGGER";
    o = buildOrderObject(limitStop, "r");
    EXPECT_EQ(JsonRead::str(Json(o), "ordType"), "trigger");
    EXPECT_EQ(JsonRead::str(Json(o), "triggerPx"), "119");
    EXPECT_EQ(JsonRead::str(Json(o), "orderPx"), "118");
    EXPECT_EQ(JsonRead::str(Json(o), "px"), "118");

    OrderRequest side = swapRequest(OrderTypeKind::market, OrderSide::buy, 1);
    side.extra["positionSide"] = "long";
    EXPECT_EQ(JsonRead::str(Json(buildOrderObject(side, "r")), "posSide"), "long");
    side.extra["positionSide"] = " long";
    EXPECT_FALSE(buildOrderObject(side, "r").contains("posSide")) << "a side with blanks is no side";

    // A conditional order that names no take-profit is a stop-loss; swap TP/SL go as entered.
    OrderRequest noKind = stop;
    noKind.extra.erase("okxOrderKind");
    noKind.extra["algoOrderType"] = "";
    o = buildOrderObject(noKind, "r");
    EXPECT_EQ(JsonRead::str(Json(o), "slTriggerPx"), "120");
    EXPECT_FALSE(JsonRead::has(Json(o), "tpTriggerPx"));
    OrderRequest lowTp = market;
    lowTp.extra["tp_trigger_price"] = 95;
    o = buildOrderObject(lowTp, "r");
    EXPECT_EQ(JsonRead::str(o.at("attachAlgoOrds").get_array().front(), "tpTriggerPx"), "95");

    // Refused, never sent in a changed form.
    struct Bad
    {
        const char* name;
        OrderRequest request;
        const char* key;
    };
    OrderRequest noPrice = swapRequest(OrderTypeKind::limit, OrderSide::buy, 1);
    OrderRequest noTrigger = swapRequest(OrderTypeKind::marketStopLoss, OrderSide::sell, 1);
    OrderRequest spotOcoNoTrigger = noTrigger;
    spotOcoNoTrigger.symbol = "DOGE-USDT";
    spotOcoNoTrigger.marketType = OrderMarketType::spot;
    spotOcoNoTrigger.extra["okxOrderKind"] = "OCO";
    spotOcoNoTrigger.extra["tp_trigger_price"] = 90;
    spotOcoNoTrigger.extra["sl_trigger_price"] = 110;
    const Bad bad[] = {
        {"limit without price", noPrice, "limit_order_missing_valid_price"},
        {"stop without trigger", noTrigger, "tp_sl_order_missing_valid_trigger_price"},
        {"spot oco without trigger", spotOcoNoTrigger, "tp_sl_order_missing_valid_trigger_price"},
    };
    for (const Bad& b : bad) {
        try {
            (void)buildOrderObject(b.request, "r");
            ADD_FAILURE() << b.name;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), "Exception: " + lookUpText(b.key)) << b.name;
        }
    }
}

// Spot bodies as OKX takes them: the size unit of a market buy, TP/SL on the sides they protect.
TEST(OkxOrderRules, SpotOrderObjects)
{
    auto spotRequest = [](OrderTypeKind type, OrderSide side, double qty, std::optional<double> price = std::nullopt) {
        OrderRequest r = swapRequest(type, side, qty, price);
        r.symbol = "DOGE-USDT";
        r.marketType = OrderMarketType::spot;
        r.clientOrderId = "qv_abc-123_main";
        return r;
    };
    struct Case
    {
        const char* name;
        OrderRequest request;
        const char* body;
    };
    OrderRequest baseBuy = spotRequest(OrderTypeKind::market, OrderSide::buy, 100);
    OrderRequest quoteBuy = spotRequest(OrderTypeKind::market, OrderSide::buy, 500);
    quoteBuy.extra["normalizedFromQuote"] = true;
    quoteBuy.extra["normalizedOriginalQuantity"] = 50.123;
    quoteBuy.extra["okxFormattedSz"] = "500";
    OrderRequest typedQuote = quoteBuy;
    typedQuote.extra.erase("normalizedOriginalQuantity");
    typedQuote.extra["inputQuantity"] = 20;
    OrderRequest quoteWithTp = quoteBuy;
    quoteWithTp.extra["tp_trigger_price"] = 0.2;
    OrderRequest sell = spotRequest(OrderTypeKind::market, OrderSide::sell, 100);
    OrderRequest limitSwapped = spotRequest(OrderTypeKind::limit, OrderSide::buy, 1, 100);
    limitSwapped.extra["tp_trigger_price"] = 90;
    limitSwapped.extra["sl_trigger_price"] = 110;
    limitSwapped.timeInForce = " IOC ";
    OrderRequest sellOco = spotRequest(OrderTypeKind::marketStopLoss, OrderSide::sell, 1);
    sellOco.triggerPrice = 100;
    sellOco.extra["okxOrderKind"] = "oco";
    sellOco.extra["tp_trigger_price"] = 90;
    sellOco.extra["sl_trigger_price"] = 110;
    OrderRequest buyOco = sellOco;
    buyOco.side = OrderSide::buy;
    const Case cases[] = {
        {"base market buy", baseBuy,
         R"({"instId":"DOGE-USDT","tdMode":"cash","side":"buy","ordType":"market","sz":"100","tgtCcy":"base_ccy","clOrdId":"qvabc123main"})"},
        {"quote market buy", quoteBuy,
         R"({"instId":"DOGE-USDT","tdMode":"cash","side":"buy","ordType":"market","sz":"50.123","tgtCcy":"quote_ccy","clOrdId":"qvabc123main"})"},
        {"quote typed as input", typedQuote,
         R"({"instId":"DOGE-USDT","tdMode":"cash","side":"buy","ordType":"market","sz":"20","tgtCcy":"quote_ccy","clOrdId":"qvabc123main"})"},
        {"quote buy with a take-profit goes in base", quoteWithTp,
         R"({"instId":"DOGE-USDT","tdMode":"cash","side":"buy","ordType":"market","sz":"500","tgtCcy":"base_ccy","attachAlgoOrds":[{"tpTriggerPx":"0.2","tpOrdPx":"-1","tpOrdKind":"condition","tpTriggerPxType":"last","attachAlgoClOrdId":"qvabc123mainatt"}],"clOrdId":"qvabc123main"})"},
        {"market sell", sell,
         R"({"instId":"DOGE-USDT","tdMode":"cash","side":"sell","ordType":"market","sz":"100","clOrdId":"qvabc123main"})"},
        {"buy limit with swapped legs", limitSwapped,
         R"({"instId":"DOGE-USDT","tdMode":"cash","side":"buy","ordType":"ioc","sz":"1","px":"100","attachAlgoOrds":[{"tpTriggerPx":"110","tpOrdPx":"-1","tpOrdKind":"condition","tpTriggerPxType":"last","slTriggerPx":"90","slOrdPx":"-1","slTriggerPxType":"last","attachAlgoClOrdId":"qvabc123mainatt"}],"clOrdId":"qvabc123main"})"},
        {"sell oco", sellOco,
         R"({"instId":"DOGE-USDT","tdMode":"cash","side":"sell","ordType":"oco","sz":"1","tpTriggerPx":"110","tpOrdPx":"-1","tpTriggerPxType":"last","slTriggerPx":"90","slOrdPx":"-1","slTriggerPxType":"last","algoClOrdId":"qvabc123main"})"},
        {"buy oco", buyOco,
         R"({"instId":"DOGE-USDT","tdMode":"cash","side":"buy","ordType":"oco","sz":"1","tgtCcy":"base_ccy","tpTriggerPx":"90","tpOrdPx":"-1","tpTriggerPxType":"last","slTriggerPx":"110","slOrdPx":"-1","slTriggerPxType":"last","algoClOrdId":"qvabc123main"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(writeJson(Json(buildOrderObject(c.request, "okxs1"))), c.body) << c.name;

    // The algo write carries no instIdCode, no tgtCcy and nothing blank.
    OrderRequest trigger = spotRequest(OrderTypeKind::marketStopLoss, OrderSide::buy, 10);
    trigger.triggerPrice = 0.3;
    trigger.extra["okxInstIdCode"] = "2021";
    trigger.extra["ccy"] = " ";
    const JsonObject algo = spotAlgoRestBody(buildOrderObject(trigger, "okxs1"));
    EXPECT_EQ(writeJson(Json(algo)),
              R"({"instId":"DOGE-USDT","tdMode":"cash","side":"buy","ordType":"trigger","sz":"10","triggerPx":"0.3","orderPx":"-1","triggerPxType":"last","algoClOrdId":"qvabc123main"})");
}

// The local row of an accepted spot order: its ids from the reply, its legs as entered, its group.
TEST(OkxOrderRules, SpotOptimisticRows)
{
    OrderRequest limit = swapRequest(OrderTypeKind::limit, OrderSide::buy, 0.5, 100);
    limit.symbol = "DOGE-USDT";
    limit.marketType = OrderMarketType::spot;
    limit.clientOrderId = "group:qv_1";
    limit.extra["tp_trigger_price"] = 90;
    limit.extra["sl_trigger_price"] = 110;
    const Json reply(objectOf(R"({"code":"0","data":[{"ordId":"55","clOrdId":"qv1","sCode":"0"}]})"));
    JsonObject row = buildOkxSpotOptimisticOpenOrder(" id:9 ", limit, reply);
    EXPECT_EQ(JsonRead::str(Json(row), "accountKey"), "id:9");
    EXPECT_EQ(JsonRead::str(Json(row), "orderId"), "55");
    EXPECT_EQ(JsonRead::str(Json(row), "typeLabel"), lookUpText("limit_label"));
    EXPECT_EQ(JsonRead::str(Json(row), "statusLabel"), "新建");
    EXPECT_EQ(JsonRead::num(Json(row), "takeProfitPrice"), 90) << "as entered";
    EXPECT_EQ(JsonRead::num(Json(row), "stopLossPrice"), 110);
    EXPECT_EQ(JsonRead::num(Json(row), "tpOrdPx"), 100) << "limit-priced";
    EXPECT_EQ(JsonRead::num(Json(row), "slOrdPx"), 100);
    EXPECT_EQ(JsonRead::str(Json(row), "tpOrdKind"), "condition");
    EXPECT_EQ(JsonRead::str(Json(row), "tpTriggerPxType"), "last");
    EXPECT_EQ(JsonRead::num(Json(row), "quoteQty"), 50);
    EXPECT_EQ(JsonRead::str(Json(row), "groupKey"), "qv1");

    // A quote-sized market buy shows the amount entered; an algo order waits for its trigger.
    OrderRequest market = limit;
    market.type = OrderTypeKind::market;
    market.price.reset();
    market.quantityUnit = OrderQuantityUnit::quote;
    market.extra = objectOf(R"({"inputQuantity":"25","triggerPriceType":"mark"})");
    row = buildOkxSpotOptimisticOpenOrder("id:9", market, reply);
    EXPECT_EQ(JsonRead::num(Json(row), "quoteQty"), 25);
    EXPECT_EQ(JsonRead::num(Json(row), "tpOrdPx"), 0);
    EXPECT_EQ(JsonRead::str(Json(row), "tpTriggerPxType"), "mark");
    OrderRequest trigger = market;
    trigger.type = OrderTypeKind::marketStopLoss;
    trigger.triggerPrice = 0.3;
    trigger.extra["tp_trigger_price"] = 0.4;
    trigger.clientOrderId.reset();
    row = buildOkxSpotOptimisticOpenOrder("id:9", trigger, Json(objectOf(R"({"code":"0","data":[{"algoId":"77","algoClOrdId":"a1"}]})")));
    EXPECT_EQ(JsonRead::str(Json(row), "type"), "TRIGGER");
    EXPECT_EQ(JsonRead::str(Json(row), "typeLabel"), lookUpText("market_take_profit_stop_loss_label"));
    EXPECT_EQ(JsonRead::str(Json(row), "statusLabel"), lookUpText("waiting_trigger_label"));
    EXPECT_EQ(JsonRead::num(Json(row), "tpOrdPx"), -1);
    EXPECT_EQ(JsonRead::str(Json(row), "orderId"), "77");
    EXPECT_EQ(JsonRead::str(Json(row), "clientOrderId"), "a1");
    // No id anywhere: no row.
    OrderRequest bare = market;
    bare.clientOrderId.reset();
    EXPECT_TRUE(buildOkxSpotOptimisticOpenOrder("id:9", bare, Json(objectOf(R"({"code":"0","data":[]})"))).empty());
}

TEST_F(OkxOrders, SwapLimitIsPlacedOnTheTradeSocketFoundOpenAndCancelled)
{
    JsonObject extra;
    extra["lever"] = "12.7";
    OrderRequest request = limitBuy("cid1");
    request.extra = extra;
    const OrderResult placed = await(orders->submitOrder(account, request));
    ASSERT_TRUE(placed.success) << placed.message.value_or("").toStdString();
    const auto* o = fake.orderByClientId("cid1");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->via, "ws");
    EXPECT_EQ(o->instId, "BTC-USDT-SWAP");
    EXPECT_EQ(o->sz, "5");
    EXPECT_EQ(o->px, "40000.1");
    // The result names the submission, not the exchange's order; each stage leaves a trace line.
    EXPECT_TRUE(placed.requestId.value_or("").startsWith("okx"));
    for (const char* stage : {"submit_start", "submit_meta_ready", "set_leverage_done", "trade_ws_order_sent", "submit_ws_result"}) {
        const QString head = QStringLiteral("[OKX][WS][order-trace][%1] {requestId: %2").arg(QLatin1String(stage), *placed.requestId);
        const QStringList lines = LogCapture::lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(head); })) << stage;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("[OKX][WS][trade-recv][order_ws_OKX_futures_id:9] ")));
    EXPECT_NE(placed.requestId.value_or(""), o->ordId);
    EXPECT_EQ(restPlacements(), 0);
    // The trade socket logged in (signature checked by the fake) and asked for its orders.
    const QString wsKey = OrderWsAdapterBase::connectionKey("OKX", OrderMarketType::futures, "id:9");
    EXPECT_EQ(wsKey, "order_ws_OKX_futures_id:9");
    EXPECT_TRUE(WebSocketService::to().isConnected(wsKey));
    bool ordersChannel = false;
    for (const auto& c : fake.privateConnections())
        ordersChannel |= c->apiKey == key() && c->channels.count("orders");
    EXPECT_TRUE(ordersChannel);
    // Leverage 12 set once for the instrument.
    ASSERT_EQ(fake.leverageBodies.size(), 1);
    EXPECT_EQ(fake.leverageBodies[0], R"({"instId":"BTC-USDT-SWAP","mgnMode":"cross","lever":"12"})");
    request.clientOrderId = "cid2";
    ASSERT_TRUE(await(orders->submitOrder(account, request)).success);
    EXPECT_EQ(fake.leverageBodies.size(), 1);

    const QList<Json> open = await(service().fetchFuturesOpenOrders(key(), passphrase(), secret()));
    ASSERT_EQ(open.size(), 2);
    const Json& row = JsonRead::str(open[0], "clientOrderId") == "cid1" ? open[0] : open[1];
    EXPECT_EQ(JsonRead::str(row, "clientOrderId"), "cid1");
    const JsonObject cancelled = await(futures->cancelOrderByContext(account, row.get_object(), &service()));
    EXPECT_TRUE(cancelled.at("success").as_bool()) << writeJson(Json(cancelled));
    EXPECT_EQ(fake.orderByClientId("cid1")->state, "canceled");
    EXPECT_EQ(socketOps("cancel-order"), 1);
    EXPECT_EQ(restPlacements("/api/v5/trade/cancel-order"), 0);
    // Again: refused as gone, and its state says it was cancelled.
    const JsonObject again = await(futures->cancelOrderByContext(account, row.get_object(), &service()));
    EXPECT_TRUE(again.at("success").as_bool());
    // A filled order's failed cancel is never a success.
    fake.setOrderState("cid2", "filled");
    JsonObject filled = row.get_object();
    filled["clientOrderId"] = "cid2";
    filled["clOrdId"] = "cid2";
    filled["orderId"] = "";
    filled["ordId"] = "";
    const JsonObject refused = await(futures->cancelOrderByContext(account, filled, &service()));
    EXPECT_FALSE(refused.at("success").as_bool());
    EXPECT_EQ(JsonRead::str(Json(refused), "message"), lookUpText("order_cancel_outcome_filled"));
}

TEST_F(OkxOrders, RefusedBeforeAnythingIsSent)
{
    OrderRequest spotRequest = limitBuy("r1");
    spotRequest.marketType = OrderMarketType::spot;
    OrderResult r = await(futures->submitOrder(account, spotRequest));
    EXPECT_EQ(r.message.value_or(""), lookUpTextWithParams("platform_adapter_only_supports_futures_request", {{"platform", "OKX"}}));
    r = await(spot->submitOrder(account, limitBuy("r2")));
    EXPECT_EQ(r.message.value_or(""), lookUpTextWithParams("platform_adapter_only_supports_spot_request", {{"platform", "OKX"}}));
    // 0.004 BTC is 0.4 of a 0.01 BTC contract.
    r = await(futures->submitOrder(account, limitBuy("r3", 0.004)));
    EXPECT_EQ(r.message.value_or(""), "Quantity is too small, OKX minimum order is 1.0 contracts (about 0.01 BTC)");
    OrderAccount noKey = account;
    noKey.accountKey = "  ";
    r = await(futures->submitOrder(noKey, limitBuy("r4")));
    EXPECT_EQ(r.message.value_or(""), lookUpText("order_account_key_missing"));
    // A spot market buy of 3 USDT under a 5 USDT minimum (the catalogue's exchange filter).
    config().spotSymbolCatalog().assignAll({Json(objectOf(
        R"({"platform":"OKX","type":"Spot","symbol":"BTCUSDT","extra":"{\"lotSz\":\"0.00000001\",\"minSz\":\"0.00001\",\"tickSz\":\"0.1\",\"MIN_NOTIONAL\":{\"minNotional\":\"5\"}}"})"))});
    OrderRequest quoteBuy;
    quoteBuy.platform = "OKX";
    quoteBuy.symbol = "BTCUSDT";
    quoteBuy.type = OrderTypeKind::market;
    quoteBuy.quantity = 0.0001;
    quoteBuy.clientOrderId = "r5";
    quoteBuy.extra["normalizedFromQuote"] = true;
    quoteBuy.extra["normalizedOriginalQuantity"] = 3;
    r = await(spot->submitOrder(account, quoteBuy));
    EXPECT_EQ(r.message.value_or(""),
              lookUpTextWithParams("notional_below_min_current_value", {{"min", "5"}, {"current", "3"}}));
    EXPECT_TRUE(fake.ledger().empty());
    EXPECT_TRUE(fake.tradeOps().isEmpty());
    EXPECT_EQ(restPlacements(), 0);
    EXPECT_EQ(fake.submissionsOf("r3") + fake.submissionsOf("r5"), 0);
}

// An OCO order closes a position with both legs in one algo order; without both legs it is refused
// and nothing is sent.
TEST_F(OkxOrders, OcoOrdersCarryBothLegsOrAreRefused)
{
    auto oco = [](const QString& id, double tp, double sl) {
        OrderRequest r;
        r.platform = "OKX";
        r.symbol = "BTCUSDT";
        r.marketType = OrderMarketType::futures;
        r.type = OrderTypeKind::marketStopLoss;
        r.side = OrderSide::sell;
        r.quantity = 2;
        r.reduceOnly = true;
        r.referencePrice = 43000;
        r.clientOrderId = id;
        r.extra["okxOrderKind"] = "oco";
        r.extra["okxQuantityInContract"] = true;
        if (tp > 0)
            r.extra["tp_trigger_price"] = tp;
        if (sl > 0)
            r.extra["sl_trigger_price"] = sl;
        return r;
    };
    const OrderResult placed = await(orders->submitOrder(account, oco("oc1", 45000.07, 41000)));
    ASSERT_TRUE(placed.success) << placed.message.value_or("").toStdString();
    const auto* o = fake.orderByClientId("oc1");
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->algo);
    EXPECT_EQ(o->ordType, "oco");
    EXPECT_EQ(o->tpTriggerPx, "45000");
    EXPECT_EQ(o->slTriggerPx, "41000");

    struct Bad
    {
        OrderRequest request;
        QString text;
    };
    const Bad bad[] = {
        {oco("oc2", 45000, 0), "Exception: " + lookUpText("okx_oco_missing_tp_sl")},
        {oco("oc3", 0, 41000), "Exception: " + lookUpText("okx_oco_missing_tp_sl")},
    };
    for (const Bad& b : bad) {
        const OrderResult r = await(orders->submitOrder(account, b.request));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message.value_or(""), b.text);
        EXPECT_EQ(fake.submissionsOf(b.request.clientOrderId.value()), 0);
    }
}

TEST_F(OkxOrders, AWriteWithAnUnknownOutcomeIsLookedUpNeverResent)
{
    manualClock();
    struct Case
    {
        const char* id;
        FakeOkx::OrderFault fault;
        bool placed;
    };
    const Case cases[] = {
        {"u1", FakeOkx::OrderFault::closeAfterAck, true},
        {"u2", FakeOkx::OrderFault::holdReply, true},
        {"u3", FakeOkx::OrderFault::closeBeforeAck, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        fake.queueOrderFault(c.fault);
        const OrderResult r = submitAdvancing(limitBuy(c.id));
        EXPECT_EQ(r.success, c.placed) << r.message.value_or("").toStdString();
        EXPECT_EQ(fake.submissionsOf(c.id), c.placed ? 1 : 0);
        EXPECT_EQ(fake.orderByClientId(c.id) != nullptr, c.placed);
        if (c.fault == FakeOkx::OrderFault::holdReply) {
            // The trade socket's "orders" push of the order answers for the held reply.
            ASSERT_TRUE(r.raw.has_value());
            EXPECT_EQ(JsonRead::str(JsonRead::field(*r.raw, "arg"), "channel"), "orders");
        }
        if (!c.placed) {
            EXPECT_EQ(r.delivery, OrderDelivery::unknown);
            EXPECT_EQ(r.requestId.value_or(""), OrderReason::outcomeUnknown);
            // Asking again with the same id sends nothing either.
            const int before = socketOps("order");
            EXPECT_FALSE(submitAdvancing(limitBuy(c.id)).success);
            EXPECT_EQ(socketOps("order"), before);
        }
        fake.releaseHeldReplies();
    }
    EXPECT_EQ(restPlacements(), 0);
    EXPECT_FALSE(fake.requestsTo("/api/v5/trade/order").isEmpty()) << "looked up by clOrdId";
    for (const auto& q : fake.requestsTo("/api/v5/trade/order"))
        EXPECT_FALSE(q.query.queryItemValue("clOrdId").isEmpty());

    // The user socket already shows the order when neither its answer nor its push comes: that row confirms it.
    fake.pushFault = FakeOkx::PushFault::reorder;
    OrderRow shown;
    shown["accountKey"] = "id:9";
    shown["symbol"] = "BTC-USDT-SWAP";
    shown["clientOrderId"] = "u4";
    orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), "id:9", shown);
    const auto lookups = fake.requestsTo("/api/v5/trade/order").size();
    fake.queueOrderFault(FakeOkx::OrderFault::holdReply);
    const OrderResult confirmed = submitAdvancing(limitBuy("u4"));
    EXPECT_TRUE(confirmed.success) << confirmed.message.value_or("").toStdString();
    EXPECT_NE(confirmed.delivery, OrderDelivery::unknown);
    EXPECT_EQ(JsonRead::str(*confirmed.raw, "clientOrderId"), "u4");
    EXPECT_EQ(fake.requestsTo("/api/v5/trade/order").size(), lookups) << "no look-up needed";
    EXPECT_EQ(fake.submissionsOf("u4"), 1);
    fake.pushFault = FakeOkx::PushFault::none;
    fake.releaseHeldReplies();
}

TEST_F(OkxOrders, RepliesMatchOnlyTheirOwnIdAndRefusalsAreFinal)
{
    manualClock();
    struct Case
    {
        const char* id;
        FakeOkx::OrderFault fault;
        QString sCode;
        bool success;
    };
    const Case cases[] = {
        {"m1", FakeOkx::OrderFault::errorEventFirst, {}, true},
        {"m2", FakeOkx::OrderFault::otherIdFirst, {}, true},
        {"m3", FakeOkx::OrderFault::refuse, "51008", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        fake.queueOrderFault(c.fault, c.sCode, "Order failed. Insufficient balance.");
        const OrderResult r = submitAdvancing(limitBuy(c.id));
        EXPECT_EQ(r.success, c.success) << r.message.value_or("").toStdString();
        if (!c.success) {
            EXPECT_EQ(r.message.value_or(""), "Order failed. Insufficient balance.");
        }
    }
    // A duplicate clOrdId is the exchange's refusal too.
    const OrderResult dup = await(futures->submitOrder(account, limitBuy("m1")));
    EXPECT_FALSE(dup.success);
    EXPECT_TRUE(dup.message.value_or("").contains("Duplicated clOrdId"));
    EXPECT_EQ(restPlacements(), 0);
}

TEST_F(OkxOrders, RestOnlyWhenTheSocketProvablySentNothing)
{
    // A trade socket that is not up writes nothing: REST carries the order, once, signed as checked.
    dropTradeSocket();
    OrderResult r = await(orders->submitOrder(account, limitBuy("rest1")));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByClientId("rest1")->via, "rest");
    EXPECT_EQ(restPlacements(), 1);
    EXPECT_TRUE(fake.tradeOps().isEmpty());
}

// A TP/SL algo order the exchange takes over REST shows in the open orders at once; one it refuses
// shows nothing.
TEST_F(OkxOrders, ATpSlAlgoOrderTakenOverRestShowsAtOnce)
{
    auto takeProfit = [](const QString& id) {
        OrderRequest r;
        r.platform = "OKX";
        r.symbol = "BTCUSDT";
        r.marketType = OrderMarketType::futures;
        r.type = OrderTypeKind::marketStopLoss;
        r.side = OrderSide::sell;
        r.quantity = 2;
        r.reduceOnly = true;
        r.triggerPrice = 45000;
        r.clientOrderId = id;
        r.extra["okxOrderKind"] = "TPSL";
        r.extra["algoOrderType"] = "TAKE_PROFIT_MARKET";
        r.extra["okxQuantityInContract"] = true;
        return r;
    };
    auto shown = [&] {
        QStringList out;
        for (const OrderRow& row : orders->futuresOpenOrders().accountRows(account.accountKey))
            out << OrderRowRules::text(row, "clientOrderId") + u'@' + OrderRowRules::text(row, "takeProfitPrice");
        return out;
    };
    dropTradeSocket();
    const OrderResult r = await(orders->submitOrder(account, takeProfit("tpr1")));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    ASSERT_EQ(fake.orderByClientId("tpr1")->via, "rest");
    EXPECT_EQ(shown(), QStringList{"tpr1@45000"});
    const OrderRow& row = *orders->futuresOpenOrders().accountRows(account.accountKey).begin();
    EXPECT_EQ(OrderRowRules::text(row, "algoId"), fake.orderByClientId("tpr1")->ordId);
    EXPECT_TRUE(OrderRowRules::isTrue(row, "isTpSl"));

    fake.queueOrderFault(FakeOkx::OrderFault::refuse, "51000", "Parameter error");
    EXPECT_FALSE(await(orders->submitOrder(account, takeProfit("tpr2"))).success);
    EXPECT_EQ(shown(), QStringList{"tpr1@45000"});
}

// An accepted spot order shows in the spot open orders at once, at the price the exchange holds
// (its tick), not the one typed; the exchange's own row of it later is the same row.
TEST_F(OkxOrders, AnAcceptedSpotOrderShowsAtOnceAtTheExchangesPrice)
{
    OrderRequest buy;
    buy.platform = "OKX";
    buy.symbol = "BTCUSDT";
    buy.type = OrderTypeKind::limit;
    buy.quantity = 0.002;
    buy.price = 40000.17;
    buy.clientOrderId = "sp1";
    ASSERT_TRUE(await(orders->submitOrder(account, buy)).success);
    auto rows = [&] {
        QList<OrderRow> out;
        for (const OrderRow& r : orders->spotOpenOrders().accountRows(account.accountKey))
            out << r;
        return out;
    };
    ASSERT_EQ(rows().size(), 1);
    EXPECT_DOUBLE_EQ(OrderRowRules::num(rows()[0], "price"), 40000.1);
    EXPECT_EQ(OrderRowRules::text(rows()[0], "orderId"), fake.orderByClientId("sp1")->ordId);
    EXPECT_EQ(OrderRowRules::text(rows()[0], "clientOrderId"), "sp1");
    EXPECT_TRUE(OrderRowRules::isTrue(rows()[0], "__localOptimisticSubmit"));
    // The exchange's row of the order replaces the local one.
    const QList<Json> open = await(service().fetchSpotOpenOrders(key(), passphrase(), secret()));
    ASSERT_EQ(open.size(), 1);
    orders->wsUpsertOrderByAccount(orders->mutableSpotOpenOrders(), account.accountKey,
                                   orders->wsDecorateOrders({open[0].as_object()}, account.accountKey, "okx", "OKX").front());
    ASSERT_EQ(rows().size(), 1);
    EXPECT_FALSE(OrderRowRules::isTrue(rows()[0], "__localOptimisticSubmit"));
    EXPECT_DOUBLE_EQ(OrderRowRules::num(rows()[0], "price"), 40000.1);
}

TEST_F(OkxOrders, RestWithoutAnAnswerIsLookedUp)
{
    manualClock();
    // Spot goes over REST: the connection drops after the order was taken.
    OrderRequest buy;
    buy.platform = "OKX";
    buy.symbol = "BTCUSDT";
    buy.type = OrderTypeKind::limit;
    buy.quantity = 0.001234567891;
    buy.price = 40000.17;
    buy.clientOrderId = "s1";
    fake.queueOrderFault(FakeOkx::OrderFault::closeAfterAck);
    OrderResult r = submitAdvancing(buy);
    EXPECT_TRUE(r.success) << r.message.value_or("").toStdString();
    ASSERT_TRUE(fake.orderByClientId("s1"));
    EXPECT_EQ(fake.orderByClientId("s1")->sz, "0.00123456");
    EXPECT_EQ(fake.orderByClientId("s1")->px, "40000.1");
    EXPECT_EQ(fake.submissionsOf("s1"), 1);
    // A 503 without a verdict is unknown too: looked up, never posted again.
    buy.clientOrderId = "s2";
    fake.queueOrderFault(FakeOkx::OrderFault::serverError);
    r = submitAdvancing(buy);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(fake.submissionsOf("s2"), 1);
    EXPECT_EQ(restPlacements(), 2);
    // A market buy spends its quote amount: sized in USDT.
    OrderRequest quoteBuy = buy;
    quoteBuy.type = OrderTypeKind::market;
    quoteBuy.price.reset();
    quoteBuy.quantity = 25.555;
    quoteBuy.quantityUnit = OrderQuantityUnit::quote;
    quoteBuy.referencePrice = 40000;
    quoteBuy.clientOrderId = "s3";
    r = submitAdvancing(quoteBuy);
    EXPECT_TRUE(r.success) << r.message.value_or("").toStdString();
    const QByteArray body = fake.requestsTo("/api/v5/trade/order").last().body;
    EXPECT_TRUE(body.contains(R"("sz":"25.555")") && body.contains(R"("tgtCcy":"quote_ccy")")) << body.constData();
    // Entered in base units: that many BTC, on the size step.
    OrderRequest baseBuy = quoteBuy;
    baseBuy.quantity = 0.001234567891;
    baseBuy.quantityUnit = OrderQuantityUnit::base;
    baseBuy.clientOrderId = "s4";
    r = submitAdvancing(baseBuy);
    EXPECT_TRUE(r.success) << r.message.value_or("").toStdString();
    const QByteArray baseBody = fake.requestsTo("/api/v5/trade/order").last().body;
    EXPECT_TRUE(baseBody.contains(R"("sz":"0.00123456")") && baseBody.contains(R"("tgtCcy":"base_ccy")"))
        << baseBody.constData();
    EXPECT_TRUE(fake.tradeOps().isEmpty()) << "spot orders go over REST";
}

TEST_F(OkxOrders, StopOrdersCarryAnAlgoClientIdAndCancelAsAlgo)
{
    OrderRequest stop = swapRequest(OrderTypeKind::marketStopLoss, OrderSide::sell, 2);
    stop.triggerPrice = 39000.06;
    stop.reduceOnly = true;
    stop.clientOrderId = "tp1";
    stop.extra["okxQuantityInContract"] = true;
    stop.extra["algoOrderType"] = "STOP_MARKET";
    const OrderResult r = await(orders->submitOrder(account, stop));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(socketOps("order-algo"), 1);
    EXPECT_TRUE(fake.requestsTo("/api/v5/account/config").isEmpty()) << "a stop order does not wait for the position mode";
    const auto* o = fake.orderByClientId("tp1");
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->algo);
    EXPECT_EQ(o->ordType, "conditional");
    EXPECT_EQ(o->slTriggerPx, "39000");
    EXPECT_EQ(o->sz, "2");
    JsonObject row;
    row["symbol"] = "BTC-USDT-SWAP";
    row["isAlgo"] = true;
    row["algoId"] = boost::json::string(o->ordId.toStdString());
    row["clientAlgoId"] = "tp1";
    const JsonObject cancelled = await(futures->cancelOrderByContext(account, row, &service()));
    EXPECT_TRUE(cancelled.at("success").as_bool()) << writeJson(Json(cancelled));
    EXPECT_EQ(fake.orderByClientId("tp1")->state, "canceled");
    const auto cancels = fake.requestsTo("/api/v5/trade/cancel-algos");
    ASSERT_EQ(cancels.size(), 1);
    EXPECT_TRUE(cancels[0].body.startsWith("[{\"instId\":\"BTC-USDT-SWAP\",\"algoId\""));
}

TEST_F(OkxOrders, SeededFaultRunsSettleWithoutDuplicates)
{
    manualClock();
    const FakeOkx::OrderFault faults[] = {FakeOkx::OrderFault::closeAfterAck, FakeOkx::OrderFault::closeBeforeAck,
                                          FakeOkx::OrderFault::holdReply, FakeOkx::OrderFault::errorEventFirst,
                                          FakeOkx::OrderFault::otherIdFirst, FakeOkx::OrderFault::refuse};
    QRandomGenerator random(36);
    QStringList ids;
    QSet<QString> askedTwice;
    for (int i = 0; i < 10; ++i) {
        const QString id = QStringLiteral("seed%1").arg(i);
        ids << id;
        if (random.bounded(3) != 0)
            fake.queueOrderFault(faults[random.bounded(int(std::size(faults)))], "51008", "Insufficient balance");
        (void)submitAdvancing(limitBuy(id));
        // A second ask of the same id never places a second order.
        if (random.bounded(2) == 0) {
            askedTwice << id;
            (void)submitAdvancing(limitBuy(id));
        }
        fake.releaseHeldReplies();
    }
    int live = 0;
    for (const QString& id : ids) {
        // One write per ask at most: a write with an unknown outcome is never repeated.
        EXPECT_LE(fake.submissionsOf(id), askedTwice.contains(id) ? 2 : 1) << id.toStdString();
        int held = 0;
        for (const auto& o : fake.ledger())
            held += o.clOrdId == id;
        EXPECT_LE(held, 1) << id.toStdString();
        live += held;
    }
    EXPECT_EQ(restPlacements(), 0);
    // Every live order shows once in the open orders.
    const QList<Json> open = await(service().fetchFuturesOpenOrders(key(), passphrase(), secret()));
    EXPECT_EQ(open.size(), live);
    QSet<QString> seen;
    for (const Json& row : open)
        EXPECT_TRUE(!seen.contains(JsonRead::str(row, "clientOrderId")) && (seen.insert(JsonRead::str(row, "clientOrderId")), true));
}

// A swap position counts contracts: closing all of it sends those contracts, once, reduce-only, whether the
// row came from the exchange or was written at once for an order the window sized in the base coin.
class OkxCloseAll : public OkxOrders
{
protected:
    void SetUp() override
    {
        OkxOrders::SetUp();
        JsonObject record{{"id", 9}, {"platform", "OKX"}, {"name", "okx"}, {"status", 1}, {"apiKey", toStd(key())},
                          {"apiSecret", toStd(secret())}, {"apiPassphrase", toStd(passphrase())}};
        orders->setAccountSource({.records = [record] { return QList<Json>{Json(record)}; },
                                  .currentLoggedIn = {},
                                  .withCredentials = [](Json r) -> QCoro::Task<std::optional<Json>> { co_return r; }});
        account.accountKey = AccountKeyUtils::resolve(Json(record));
        TradePlatformRouter::bindService<OkxService>(QStringLiteral("OKX"));
    }
    void TearDown() override
    {
        TradePlatformRouter::unbindService(QStringLiteral("OKX"));
        OkxOrders::TearDown();
    }
    void closeAll()
    {
        ASSERT_EQ(orders->futuresPositions().size(), 1u);
        FuturesPositionCloseIntent close;
        close.row = orders->futuresPositions()[0];
        close.closeAll = true;
        QStringList errors;
        TableOrderCallbacks callbacks;
        callbacks.showError = [&errors](QString title, QString message) -> QCoro::Task<void> {
            errors << title + u'|' + message;
            co_return;
        };
        std::optional<bool> closed;
        [](FuturesPositionCloseIntent i, TableOrderCallbacks c, std::optional<bool>* out) -> QCoro::Task<void> {
            *out = co_await FuturesPositionCloseUseCase().execute(std::move(i), std::move(c));
        }(close, callbacks, &closed);
        ASSERT_TRUE(spinUntil([&] { return closed.has_value(); }, 10000));
        EXPECT_TRUE(*closed) << errors.join(u',').toStdString();
    }
    // The row the service writes at once for a filled opening order, as after the window's market buy.
    bool opening(const char* id, double qty)
    {
        OrderRequest r = swapRequest(OrderTypeKind::market, OrderSide::buy, qty);
        r.clientOrderId = QString::fromLatin1(id);
        r.referencePrice = 40000;
        return orders->upsertOptimisticFuturesPositionAfterOpeningOrderIfNeeded(account, r, 0);
    }
};

TEST_F(OkxCloseAll, APositionOpenedInTheBaseCoinClosesItsContracts)
{
    ASSERT_TRUE(opening("open1", 0.49));
    ASSERT_TRUE(spinUntil([&] { return orders->futuresPositions().size() == 1u; }));
    closeAll();
    ASSERT_EQ(fake.ledger().size(), 1u);
    EXPECT_EQ(fake.ledger().back().sz, "49");
    EXPECT_EQ(fake.ledger().back().side, "sell");
    EXPECT_EQ(fake.ledger().back().reduceOnly, "true");
}

TEST_F(OkxCloseAll, AListedPositionAddedToClosesAllItsContracts)
{
    fake.account(key())->positions =
        R"([{"instId":"BTC-USDT-SWAP","posSide":"net","pos":"49","avgPx":"40000","markPx":"40100","mgnMode":"cross","lever":"10","ccy":"USDT"}])";
    bool loaded = false;
    [](OrderService* s, OrderAccount a, bool* done) -> QCoro::Task<void> {
        co_await s->refresh().refreshFuturesPositionsOnlyFast(a, false);
        *done = true;
    }(orders, account, &loaded);
    ASSERT_TRUE(spinUntil([&] { return loaded; }));
    ASSERT_EQ(orders->futuresPositions().size(), 1u);
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(orders->futuresPositions()[0]), "qty"), 49);
    EXPECT_NEAR(JsonRead::num(Json(orders->futuresPositions()[0]), "baseQty"), 0.49, 1e-12);
    ASSERT_TRUE(opening("open2", 0.01));
    ASSERT_TRUE(spinUntil([&] { return JsonRead::num(Json(orders->futuresPositions()[0]), "qty") != 49; }));
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(orders->futuresPositions()[0]), "qty"), 50);
    EXPECT_NEAR(JsonRead::num(Json(orders->futuresPositions()[0]), "baseQty"), 0.5, 1e-12);
    closeAll();
    ASSERT_EQ(fake.ledger().size(), 1u);
    EXPECT_EQ(fake.ledger().back().sz, "50");
    EXPECT_EQ(fake.ledger().back().reduceOnly, "true");
}

TEST_F(OkxOrders, AmendsMoveThePriceAndBothTpSlLegs)
{
    ASSERT_TRUE(await(orders->submitOrder(account, limitBuy("am1", 0.05, 40000))).success);
    const auto* o = fake.orderByClientId("am1");
    ASSERT_TRUE(o);
    // A new swap price goes on the trade socket as it was given, not moved onto the tick.
    JsonObject moved = await(futures->amendOrderPrice(account, "BTC-USDT-SWAP", o->ordId, "", 39500.27));
    EXPECT_TRUE(moved.at("success").as_bool()) << writeJson(Json(moved));
    EXPECT_EQ(fake.orderByClientId("am1")->px, "39500.27");
    EXPECT_EQ(socketOps("amend-order"), 1);
    // An order without attached TP/SL gets one entry over REST: a limit take-profit and a market stop-loss.
    JsonObject row;
    row["symbol"] = "BTC-USDT-SWAP";
    row["orderId"] = boost::json::string(o->ordId.toStdString());
    row["clientOrderId"] = "am1";
    const Json record = accountRecord();
    const JsonObject tpsl = await(amendOpenOrderTpSl(record, row, 38000, "BTC-USDT-SWAP", 42000));
    EXPECT_TRUE(tpsl.at("success").as_bool()) << writeJson(Json(tpsl));
    ASSERT_EQ(fake.requestsTo("/api/v5/trade/amend-order").size(), 1);
    const QByteArray body = fake.requestsTo("/api/v5/trade/amend-order")[0].body;
    EXPECT_TRUE(body.contains(
        R"("attachAlgoOrds":[{"newTpOrdKind":"limit","newTpOrdPx":"42000","newTpTriggerPx":"","newSlTriggerPx":"38000","newSlOrdPx":"-1","newSlTriggerPxType":"last"}])"))
        << body.constData();
    EXPECT_EQ(fake.orderByClientId("am1")->tpOrdKind, "limit");
    EXPECT_EQ(fake.orderByClientId("am1")->tpOrdPx, "42000");
    EXPECT_EQ(fake.orderByClientId("am1")->slTriggerPx, "38000");

    // An algo order's triggers: both legs in one amend on the socket.
    warmUpRecordSocket();
    OrderRequest stop = swapRequest(OrderTypeKind::marketStopLoss, OrderSide::sell, 2);
    stop.triggerPrice = 39000;
    stop.reduceOnly = true;
    stop.clientOrderId = "am2";
    stop.extra["okxQuantityInContract"] = true;
    stop.extra["algoOrderType"] = "STOP_MARKET";
    ASSERT_TRUE(await(orders->submitOrder(account, stop)).success);
    const JsonObject algo = await(amendAlgoTpSl(record, std::nullopt, QStringLiteral("am2"), &service(), 38500,
                                                "BTC-USDT-SWAP", 45000));
    EXPECT_TRUE(algo.at("success").as_bool()) << writeJson(Json(algo));
    EXPECT_EQ(socketOps("amend-algos"), 1);
    EXPECT_EQ(fake.orderByClientId("am2")->slTriggerPx, "38500");
    EXPECT_EQ(fake.orderByClientId("am2")->tpTriggerPx, "45000");
    // A gone order's amend is the exchange's refusal.
    fake.setOrderState("am1", "canceled");
    moved = await(futures->amendLimitPrice(account, "BTC-USDT-SWAP", o->ordId, "", 39000));
    EXPECT_FALSE(moved.at("success").as_bool());
}

// An open order's attached TP/SL amend names the attached order the row holds. When OKX answers
// that it no longer exists (51527: a fill or an amend renewed it), the order is read for its current
// attached order and the amend names that one; if that is refused the same way, it goes once more
// naming none. Any other refusal is the answer.
TEST_F(OkxOrders, AttachedTpSlAmendFollowsTheOrdersCurrentAttachedOrder)
{
    struct Case
    {
        const char* name;
        bool renew;          // the attached order got a new id after the row was read
        bool refuseNamed;    // every named attached order is refused
        bool gone;           // the order itself is no longer live
        int amends;          // amend-order requests sent
        bool success;
    };
    const Case cases[] = {
        {"the row's own attached order", false, false, false, 1, true},
        {"renewed: the order's current one", true, false, false, 2, true},
        {"still refused: none named", true, true, false, 3, true},
        {"another refusal is the answer", false, false, true, 1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cid = QStringLiteral("at%1").arg(++n);
        OrderRequest buy = limitBuy(cid, 0.05, 40000);
        buy.extra["tp_trigger_price"] = 42000;
        ASSERT_TRUE(await(orders->submitOrder(account, buy)).success);
        const auto* o = fake.orderByClientId(cid);
        ASSERT_TRUE(o && !o->attachAlgoId.isEmpty());
        // The row as the open-order list shows it, read before any renewal.
        const QList<Json> open = await(service().fetchFuturesOpenOrders(key(), passphrase(), secret()));
        const auto rowIt = std::find_if(open.begin(), open.end(),
                                        [&](const Json& r) { return JsonRead::str(r, "clientOrderId") == cid; });
        ASSERT_NE(rowIt, open.end());
        const QString before = o->attachAlgoId;
        if (c.renew)
            fake.renewAttachedAlgoId(cid);
        fake.refuseNamedAttachedOrders = c.refuseNamed;
        if (c.gone)
            fake.setOrderState(cid, "canceled");
        const auto sent = fake.requestsTo("/api/v5/trade/amend-order").size();
        const Json record = accountRecord();
        const JsonObject r = await(amendOpenOrderTpSl(record, rowIt->as_object(), 38000, "BTC-USDT-SWAP", 43000));
        fake.refuseNamedAttachedOrders = false;
        EXPECT_EQ(JsonRead::asBool(JsonRead::field(Json(r), "success")), c.success) << writeJson(Json(r));
        const auto amends = fake.requestsTo("/api/v5/trade/amend-order").mid(int(sent));
        ASSERT_EQ(amends.size(), c.amends);
        EXPECT_TRUE(amends[0].body.contains(("\"attachAlgoId\":\"" + before + "\"").toUtf8())) << amends[0].body.constData();
        if (c.amends >= 2) {
            EXPECT_TRUE(amends[1].body.contains(("\"attachAlgoId\":\"" + o->attachAlgoId + "\"").toUtf8()))
                << amends[1].body.constData();
        }
        if (c.amends == 3) {
            EXPECT_FALSE(amends[2].body.contains("attachAlgoId") || amends[2].body.contains("attachAlgoClOrdId"))
                << amends[2].body.constData();
        }
        if (c.success) {
            // The limit take-profit stays a limit order; the stop-loss no entry held rides on its entry.
            EXPECT_EQ(o->tpOrdKind, "limit");
            EXPECT_EQ(o->tpOrdPx, "43000");
            EXPECT_EQ(o->slTriggerPx, "38000");
        }
    }
}

// The attached TP/SL amend as OKX takes it: a swap entry per changed leg, each keeping its kind, order
// price, trigger type and size; a spot order's entries folded into one; a spot algo amend sending the
// other leg again as held. The fake does not know these orders, so each body is sent once.
TEST_F(OkxOrders, AmendBodiesKeepWhatTheExchangeHolds)
{
    struct Case
    {
        const char* name;
        bool spot;
        const char* attach;  // the row's attachAlgoOrds
        std::optional<double> tp, sl;
        const char* body;
    };
    const Case cases[] = {
        {"conditional TP moved", false,
         R"([{"attachAlgoId":"a1","tpTriggerPx":"42000","tpOrdPx":"-1","tpTriggerPxType":"mark","slTriggerPx":"38000","slOrdPx":"-1"}])",
         43000, std::nullopt,
         R"({"instId":"BTC-USDT-SWAP","ordId":"9","attachAlgoOrds":[{"attachAlgoId":"a1","newTpOrdKind":"condition","newTpTriggerPx":"43000","newTpOrdPx":"-1","newTpTriggerPxType":"mark"}]})"},
        {"limit TP moved", false, R"([{"attachAlgoId":"a1","tpOrdKind":"limit","tpOrdPx":"42000","tickSz":"0.1"}])", 43000.05, std::nullopt,
         R"({"instId":"BTC-USDT-SWAP","ordId":"9","attachAlgoOrds":[{"attachAlgoId":"a1","newTpOrdKind":"limit","newTpOrdPx":"43000","newTpTriggerPx":""}]})"},
        {"the sized TP entry", false,
         R"([{"attachAlgoId":"a1","tpTriggerPx":"42000","tpOrdPx":"-1","slTriggerPx":"38000","slOrdPx":"-1"},{"attachAlgoId":"a2","tpTriggerPx":"44000","tpOrdPx":"44100","sz":"3"}])",
         43000, std::nullopt,
         R"({"instId":"BTC-USDT-SWAP","ordId":"9","attachAlgoOrds":[{"attachAlgoId":"a2","newTpOrdKind":"condition","newTpTriggerPx":"43000","newTpOrdPx":"44100","newTpTriggerPxType":"last","sz":"3"}]})"},
        {"SL moved names the SL entry", false,
         R"([{"attachAlgoId":"a1","tpTriggerPx":"42000","tpOrdPx":"-1"},{"attachAlgoId":"a2","slTriggerPx":"38000","slOrdPx":"-1","amendPxOnTriggerType":"1"}])",
         std::nullopt, 37000,
         R"({"instId":"BTC-USDT-SWAP","ordId":"9","attachAlgoOrds":[{"attachAlgoId":"a2","newSlTriggerPx":"37000","newSlOrdPx":"-1","newSlTriggerPxType":"last","amendPxOnTriggerType":"1"}]})"},
        {"TP cleared", false, R"([{"attachAlgoId":"a1","tpTriggerPx":"42000","tpOrdPx":"-1"}])", 0, std::nullopt,
         R"({"instId":"BTC-USDT-SWAP","ordId":"9","attachAlgoOrds":[{"attachAlgoId":"a1","newTpOrdPx":"0","newTpTriggerPx":"0"}]})"},
        {"spot entries folded", true,
         R"([{"attachAlgoClOrdId":"c1att","attachAlgoId":"a1","tpTriggerPx":"42000","tpOrdPx":"-1","tpTriggerPxType":"Latest"},{"attachAlgoId":"a2","slTriggerPx":"38000","slOrdPx":"37990.05"}])",
         43000, 37000,
         R"({"instId":"BTC-USDT","ordId":"9","attachAlgoOrds":[{"attachAlgoClOrdId":"c1att","newTpOrdKind":"condition","newTpTriggerPx":"43000","newTpOrdPx":"-1","newTpTriggerPxType":"last","newSlTriggerPx":"37000","newSlOrdPx":"37990","newSlTriggerPxType":"last"}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonObject row;
        row["attachAlgoOrds"] = *parseJson(QByteArray(c.attach));
        auto& adapter = c.spot ? static_cast<OkxOrderAdapter&>(*spot) : static_cast<OkxOrderAdapter&>(*futures);
        const auto sent = fake.requestsTo("/api/v5/trade/amend-order").size();
        const JsonObject r = await(adapter.amendAttachedTpSl(account, c.spot ? "BTCUSDT" : "BTC-USDT-SWAP", "9", "", row, c.tp, c.sl));
        EXPECT_FALSE(JsonRead::asBool(JsonRead::field(Json(r), "success")));
        const auto bodies = fake.requestsTo("/api/v5/trade/amend-order").mid(int(sent));
        ASSERT_EQ(bodies.size(), 1);
        EXPECT_EQ(QString::fromUtf8(bodies[0].body), QString::fromLatin1(c.body));
    }
    // A spot order without attached TP/SL has no context to keep: nothing is sent.
    const auto sent = fake.requestsTo("/api/v5/trade/amend-order").size();
    const JsonObject none = await(spot->amendAttachedTpSl(account, "BTCUSDT", "9", "", JsonObject(), 43000, std::nullopt));
    EXPECT_EQ(JsonRead::str(Json(none), "message"), lookUpText("okx_spot_order_missing_attach_tpsl_context"));
    EXPECT_EQ(fake.requestsTo("/api/v5/trade/amend-order").size(), sent);

    // A spot algo amend of the SL sends the TP again as the row holds it; REST only.
    JsonObject algoRow = objectOf(R"({"takeProfitPrice":45000,"tpOrdPx":"44990","tpTriggerPxType":"mark","slOrdPx":"-1"})");
    const JsonObject algo = await(spot->amendAlgo(account, "BTCUSDT", "77", "", std::nullopt, 39000, algoRow));
    EXPECT_FALSE(JsonRead::asBool(JsonRead::field(Json(algo), "success")));
    ASSERT_EQ(fake.requestsTo("/api/v5/trade/amend-algos").size(), 1);
    EXPECT_EQ(fake.requestsTo("/api/v5/trade/amend-algos")[0].body,
              R"({"instId":"BTC-USDT","algoId":"77","newTpTriggerPx":"45000","newTpOrdPx":"44990","newTpTriggerPxType":"mark","newSlTriggerPx":"39000","newSlOrdPx":"-1","newSlTriggerPxType":"last"})");
    EXPECT_EQ(socketOps("amend-algos"), 0);
    // With no leg given or known the amend is still sent; the exchange answers it.
    await(spot->amendAlgo(account, "BTCUSDT", "79", "", std::nullopt, std::nullopt, JsonObject()));
    ASSERT_EQ(fake.requestsTo("/api/v5/trade/amend-algos").size(), 2);
    EXPECT_EQ(fake.requestsTo("/api/v5/trade/amend-algos")[1].body, R"({"instId":"BTC-USDT","algoId":"79"})");

    // A swap algo amend without its trade socket goes over REST; "code" "0" with no entry confirms nothing.
    const Json record = accountRecord();
    fake.queueAmendFault(FakeOkx::OrderFault::emptyAnswer);
    const JsonObject swapAlgo = await(amendAlgoTpSl(record, QStringLiteral("78"), std::nullopt, &service(), std::nullopt,
                                                    " btc-usdt-swap", 46000));
    EXPECT_FALSE(JsonRead::asBool(JsonRead::field(Json(swapAlgo), "success")));
    EXPECT_EQ(JsonRead::str(Json(swapAlgo), "message"),
              lookUpTextWithParams("platform_modify_take_profit_stop_loss_empty_response", {{"platform", "OKX"}}));
    ASSERT_EQ(fake.requestsTo("/api/v5/trade/amend-algos").size(), 3);
    EXPECT_EQ(fake.requestsTo("/api/v5/trade/amend-algos")[2].body,
              R"({"instId":"BTC-USDT-SWAP","algoId":"78","newTpTriggerPx":"46000","newTpOrdPx":"-1","newTpTriggerPxType":"last"})");
}

TEST_F(OkxOrders, SpotCancelGoesOnTheSpotTradeSocket)
{
    OrderRequest buy;
    buy.platform = "OKX";
    buy.symbol = "ETHUSDT";
    buy.type = OrderTypeKind::limit;
    buy.quantity = 0.5;
    buy.price = 2000;
    buy.clientOrderId = "sc1";
    ASSERT_TRUE(await(orders->submitOrder(account, buy)).success);
    const QList<Json> open = await(service().fetchSpotOpenOrders(key(), passphrase(), secret()));
    ASSERT_EQ(open.size(), 1);
    const JsonObject cancelled = await(spot->cancelOrderByContext(account, open[0].get_object(), &service()));
    EXPECT_TRUE(cancelled.at("success").as_bool()) << writeJson(Json(cancelled));
    EXPECT_EQ(fake.orderByClientId("sc1")->state, "canceled");
    EXPECT_EQ(socketOps("cancel-order"), 1);
    EXPECT_TRUE(WebSocketService::to().isConnected(OrderWsAdapterBase::connectionKey("OKX", OrderMarketType::spot, "id:9")));
    // Neither id: sent with the instrument alone, and the exchange's refusal is the answer.
    JsonObject bare;
    bare["symbol"] = "ETH-USDT";
    const JsonObject refused = await(spot->cancelOrderByContext(account, bare, &service()));
    EXPECT_FALSE(refused.at("success").as_bool());
    EXPECT_EQ(socketOps("cancel-order"), 2);
    // A reply whose "data" is not a list cancels nothing.
    buy.clientOrderId = "sc2";
    ASSERT_TRUE(await(orders->submitOrder(account, buy)).success);
    const QList<Json> second = await(service().fetchSpotOpenOrders(key(), passphrase(), secret()));
    ASSERT_EQ(second.size(), 1);
    fake.queueCancelFault(FakeOkx::OrderFault::dataNotList);
    const JsonObject garbled = await(spot->cancelOrderByContext(account, second[0].get_object(), &service()));
    EXPECT_FALSE(garbled.at("success").as_bool());
    EXPECT_EQ(JsonRead::str(Json(garbled), "message"), lookUpText("okx_trade_ws_reply_data_not_list"));
    EXPECT_EQ(fake.orderByClientId("sc2")->state, "live");
}

// While only the account's spot trade socket is up, a swap cancel is not sent on it (the swap adapter did not
// log it in): REST cancels the order, and the swap socket is not reopened.
TEST_F(OkxOrders, ASwapCancelGoesOverRestWhileOnlyTheSpotTradeSocketIsUp)
{
    ASSERT_TRUE(await(orders->submitOrder(account, limitBuy("ps1"))).success);
    // The warm-up gives the socket's key.
    EXPECT_EQ(await(spot->warmupConnection(account, OrderMarketType::spot)).value_or(""), "order_ws_OKX_spot_id:9");
    const QString swapKey = OrderWsAdapterBase::connectionKey("OKX", OrderMarketType::futures, "id:9");
    const QString spotKey = OrderWsAdapterBase::connectionKey("OKX", OrderMarketType::spot, "id:9");
    ASSERT_TRUE(WebSocketService::to().isConnected(spotKey));
    WebSocketService::to().disconnectFrom(swapKey);
    const QList<Json> open = await(service().fetchFuturesOpenOrders(key(), passphrase(), secret()));
    ASSERT_EQ(open.size(), 1);
    const int logins = fake.loginsReceived();
    const JsonObject cancelled = await(futures->cancelOrderByContext(account, open[0].get_object(), &service()));
    EXPECT_TRUE(cancelled.at("success").as_bool()) << writeJson(Json(cancelled));
    EXPECT_EQ(fake.orderByClientId("ps1")->state, "canceled");
    EXPECT_EQ(socketOps("cancel-order"), 0);
    EXPECT_EQ(restPlacements("/api/v5/trade/cancel-order"), 1);
    EXPECT_FALSE(WebSocketService::to().isConnected(swapKey));
    EXPECT_EQ(fake.loginsReceived(), logins);
}

// A swap cancel the trade socket does not confirm (the socket drops, or the exchange refuses it there)
// goes over REST once the order is still there.
TEST_F(OkxOrders, ASwapCancelNotConfirmedOnTheSocketGoesOverRest)
{
    using F = FakeOkx::OrderFault;
    const F faults[] = {F::closeBeforeAck, F::refuse};
    int n = 0;
    for (const F fault : faults) {
        SCOPED_TRACE(int(fault));
        awaitTradeSocketsBack();
        const QString cid = QStringLiteral("scr%1").arg(++n);
        ASSERT_TRUE(await(orders->submitOrder(account, limitBuy(cid))).success);
        std::optional<Json> row;
        for (const Json& r : await(service().fetchFuturesOpenOrders(key(), passphrase(), secret())))
            if (JsonRead::str(r, "clientOrderId") == cid)
                row = r;
        ASSERT_TRUE(row);
        fake.queueCancelFault(fault, "51000", "Parameter error");
        const int socketCancels = socketOps("cancel-order");
        const int restCancels = restPlacements("/api/v5/trade/cancel-order");
        const JsonObject cancelled = await(futures->cancelOrderByContext(account, row->get_object(), &service()));
        EXPECT_TRUE(JsonRead::asBool(JsonRead::field(Json(cancelled), "success"))) << writeJson(Json(cancelled));
        EXPECT_EQ(fake.orderByClientId(cid)->state, "canceled");
        EXPECT_EQ(socketOps("cancel-order"), socketCancels + 1);
        EXPECT_EQ(restPlacements("/api/v5/trade/cancel-order"), restCancels + 1);
    }
}

// A spot row goes to the algo cancel when it looks like an algo order and has an algo id, or has only
// algo ids; a cancel is confirmed only by an entry whose sCode is "0".
TEST_F(OkxOrders, SpotCancelsTellAlgoOrdersByHowTheyLook)
{
    FakeOkx::LedgerOrder algo;
    algo.apiKey = key();
    algo.instId = "BTC-USDT";
    algo.instType = "SPOT";
    algo.algo = true;
    algo.clOrdId = "sa1";
    algo.side = "buy";
    algo.ordType = "trigger";
    algo.sz = "0.01";
    algo.triggerPx = "39000";
    const QString algoId = fake.seedOrder(algo);
    FakeOkx::LedgerOrder plain = algo;
    plain.algo = false;
    plain.clOrdId = "sp1";
    plain.ordType = "limit";
    plain.px = "30000";
    const QString ordId = fake.seedOrder(plain);
    auto rowOf = [&](std::initializer_list<std::pair<const char*, Json>> fields) {
        JsonObject row;
        row["symbol"] = "BTC-USDT";
        for (const auto& [k, v] : fields)
            row[k] = v;
        return row;
    };
    auto js = [](const QString& t) { return Json(boost::json::string(t.toStdString())); };
    struct Case
    {
        const char* name;
        JsonObject row;
        bool algo;
    };
    const Case cases[] = {
        {"ordId and algoId, isAlgo and TRIGGER", rowOf({{"ordId", js(ordId)}, {"algoId", js(algoId)}, {"isAlgo", true}, {"type", js("TRIGGER")}}), true},
        {"ordId and algoId only", rowOf({{"ordId", js(ordId)}, {"algoId", js(algoId)}}), false},
        {"isAlgo without algo ids", rowOf({{"isAlgo", true}, {"orderId", js(ordId)}}), false},
        {"orderId equal to algoId", rowOf({{"orderId", js(algoId)}, {"algoId", js(algoId)}, {"algoClOrdId", js("sa1")}}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto algoCancels = fake.requestsTo("/api/v5/trade/cancel-algos").size();
        const int socketCancels = socketOps("cancel-order");
        (void)await(spot->cancelOrderByContext(account, c.row, &service()));
        EXPECT_EQ(int(fake.requestsTo("/api/v5/trade/cancel-algos").size() - algoCancels), c.algo ? 1 : 0);
        EXPECT_EQ(socketOps("cancel-order") - socketCancels, c.algo ? 0 : 1);
        if (c.algo)
            EXPECT_EQ(QString::fromUtf8(fake.requestsTo("/api/v5/trade/cancel-algos").last().body),
                      QStringLiteral(R"([{"instId":"BTC-USDT","algoId":"%1"}])").arg(algoId));
    }
    // The first algo cancel took the order; the second found it gone and its state confirmed it.
    EXPECT_EQ(fake.orderByClientId("sa1")->state, "canceled");

    // "code" "0" without an entry confirms nothing.
    algo.clOrdId = "sa2";
    const QString second = fake.seedOrder(algo);
    fake.queueCancelFault(FakeOkx::OrderFault::emptyAnswer);
    const JsonObject empty = await(spot->cancelOrderByContext(account, rowOf({{"algoId", js(second)}, {"isAlgo", true}}), &service()));
    EXPECT_FALSE(JsonRead::asBool(JsonRead::field(Json(empty), "success"))) << writeJson(Json(empty));
    EXPECT_EQ(fake.orderByClientId("sa2")->state, "live");
}

TEST_F(OkxOrders, ThePositionModeIsReadOnceForCallersAtTheSameTime)
{
    auto first = std::make_shared<QString>();
    auto second = std::make_shared<QString>();
    [](OkxFuturesAdapter* a, OrderAccount acc, std::shared_ptr<QString> out) -> QCoro::Task<void> {
        *out = co_await a->positionMode(acc);
    }(futures.get(), account, first);
    [](OkxFuturesAdapter* a, OrderAccount acc, std::shared_ptr<QString> out) -> QCoro::Task<void> {
        *out = co_await a->positionMode(acc);
    }(futures.get(), account, second);
    ASSERT_TRUE(spinUntil([&] { return !first->isEmpty() && !second->isEmpty(); }));
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(fake.requestsTo("/api/v5/account/config").size(), 1);
    // Cached once read: no second request.
    EXPECT_EQ(await(futures->positionMode(account)), *first);
    EXPECT_EQ(fake.requestsTo("/api/v5/account/config").size(), 1);
}

// Order-context warm-ups asked together for one account, symbol, market and leverage share one run.
TEST_F(OkxOrders, OrderContextWarmUpsWithOneKeyShareARun)
{
    auto done = std::make_shared<int>(0);
    for (int i = 0; i < 2; ++i)
        [](OkxFuturesAdapter* a, OrderAccount acc, std::shared_ptr<int> out) -> QCoro::Task<void> {
            co_await a->preloadOrderContext(acc, 10.0, OrderMarketType::futures, QStringLiteral(" btcusdt "));
            ++*out;
        }(futures.get(), account, done);
    ASSERT_TRUE(spinUntil([&] { return *done == 2; }));
    auto count = [](const char* stage) {
        const QStringList lines = LogCapture::lines();
        return std::count_if(lines.begin(), lines.end(), [&](const QString& l) {
            return l.startsWith(QStringLiteral("[OKX][WS][order-trace][%1] {symbol: BTCUSDT").arg(QLatin1String(stage)));
        });
    };
    EXPECT_EQ(count("warmup_context_start"), 1);
    EXPECT_EQ(count("warmup_context_reuse"), 1);
    EXPECT_EQ(count("warmup_context_end"), 1);
    EXPECT_EQ(fake.requestsTo("/api/v5/account/config").size(), 1);
}

TEST_F(OkxOrders, AReconnectedTradeSocketLogsInAndSubscribesAgain)
{
    ASSERT_TRUE(await(orders->submitOrder(account, limitBuy("rc1"))).success);
    const int logins = fake.loginsReceived();
    const QString wsKey = OrderWsAdapterBase::connectionKey("OKX", OrderMarketType::futures, "id:9");
    fake.dropPrivateSockets();
    ASSERT_TRUE(spinUntil([&] { return !WebSocketService::to().isConnected(wsKey); }, 5000));
    // Reopened by the connection manager, the socket logs in and asks for its orders by itself.
    ASSERT_TRUE(spinUntil([&] { return WebSocketService::to().isConnected(wsKey) && service().isWsLoggedIn(wsKey); }, 10000));
    ASSERT_TRUE(await(orders->submitOrder(account, limitBuy("rc2"))).success);
    ASSERT_TRUE(fake.orderByClientId("rc2"));
    EXPECT_EQ(fake.orderByClientId("rc2")->via, "ws");
    EXPECT_EQ(fake.loginsReceived(), logins + 1);
    int subscribed = 0;
    for (const auto& c : fake.privateConnections())
        subscribed += c->apiKey == key() && c->channels.count("orders");
    EXPECT_EQ(subscribed, 1);
}

namespace {

// The order service reads the OKX account by its key, as the chart's trade lines reach it.
class OkxTradeLines : public OkxOrders
{
protected:
    void SetUp() override
    {
        OkxOrders::SetUp();
        record = accountRecord();
        record.as_object()["status"] = 1;
        orders->setAccountSource({.records = [this] { return QList<Json>{record}; },
                                  .currentLoggedIn = [this]() -> std::optional<Json> { return record; },
                                  .withCredentials = [](Json r) -> QCoro::Task<std::optional<Json>> { co_return r; }});
        TradePlatformRouter::bindService<OkxService>(QStringLiteral("OKX"));
        OrderService::PositionTpSlOps ops;
        ops.amendAlgo = okx::amendAlgoTpSl;
        ops.amendOpenOrder = okx::amendOpenOrderTpSl;
        orders->setPositionTpSlOps(ops);
        warmUpRecordSocket();
    }
    void TearDown() override
    {
        TradePlatformRouter::unbindService(QStringLiteral("OKX"));
        OkxOrders::TearDown();
    }
    // The open orders as the account's lists hold them after a refresh.
    void loadOpenOrders()
    {
        QList<Json> open = await(service().fetchFuturesOpenOrders(key(), passphrase(), secret()));
        OrderRows rows;
        for (Json& r : open) {
            r.as_object()["accountKey"] = "id:9";
            r.as_object()["platform"] = "OKX";
            rows.push_back(r.as_object());
        }
        orders->wsReplaceByAccount(orders->mutableFuturesOpenOrders(), "id:9", rows);
    }
    // The account's listed open order with that client id (a spot one when `spot`).
    std::optional<OrderRow> listed(const QString& clientId, bool spot = false) const
    {
        for (const OrderRow& r : (spot ? orders->spotOpenOrders() : orders->futuresOpenOrders()).accountRows("id:9"))
            if (JsonRead::str(Json(r), "clientOrderId") == clientId)
                return r;
        return std::nullopt;
    }
    Json record;
};

} // namespace

// A dragged swap limit line amends that order on the trade socket at the price dragged. The socket is
// the only channel: an amend without an answer fails with the socket's text, never a second amend or a
// REST one; a refusal is the answer and the order keeps its price.
TEST_F(OkxTradeLines, ALimitLineAmendsItsOrderAtThePriceDragged)
{
    using F = FakeOkx::OrderFault;
    struct Case
    {
        const char* name;
        std::optional<F> fault;
        bool success;
        const char* held;  // the ledger's price afterwards
    };
    const Case cases[] = {
        {"answered", std::nullopt, true, "41000.17"},
        {"taken, then the socket drops", F::closeAfterAck, false, "41000.17"},
        {"dropped before it was taken", F::closeBeforeAck, false, "40000.1"},
        {"refused", F::refuse, false, "40000.1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        awaitTradeSocketsBack();
        const QString cid = QStringLiteral("tl%1").arg(++n);
        ASSERT_TRUE(await(orders->submitOrder(account, limitBuy(cid))).success);
        loadOpenOrders();
        const std::optional<OrderRow> row = listed(cid);
        ASSERT_TRUE(row);
        if (c.fault)
            fake.queueAmendFault(*c.fault, "51000", "Parameter newPx error");
        const int amends = socketOps("amend-order");
        const OrderResult r = await(orders->modifyLimitOrderPriceByAccountKeyImpl("id:9", true, *row, 41000.17));
        EXPECT_EQ(r.success, c.success) << r.message.value_or("").toStdString();
        EXPECT_EQ(fake.orderByClientId(cid)->px, c.held);
        EXPECT_EQ(socketOps("amend-order"), amends + 1);
        EXPECT_EQ(restPlacements("/api/v5/trade/amend-order"), 0);
        EXPECT_EQ(fake.submissionsOf(cid), 1);
        if (c.success) {
            ASSERT_TRUE(listed(cid));
            EXPECT_DOUBLE_EQ(JsonRead::num(Json(*listed(cid)), "price"), 41000.17);
        } else {
            EXPECT_EQ(r.delivery == OrderDelivery::unknown, false);
            EXPECT_DOUBLE_EQ(JsonRead::num(Json(*listed(cid)), "price"), 40000.1);
        }
        if (c.fault == F::refuse) {
            EXPECT_EQ(r.message.value_or(""), "Parameter newPx error");
        }
    }
    // A spot limit order is amended the same way, on the spot trade socket.
    OrderRequest spotBuy;
    spotBuy.platform = "OKX";
    spotBuy.symbol = "BTCUSDT";
    spotBuy.type = OrderTypeKind::limit;
    spotBuy.quantity = 0.002;
    spotBuy.price = 40000;
    spotBuy.clientOrderId = "tlspot";
    ASSERT_TRUE(await(orders->submitOrder(account, spotBuy)).success);
    std::optional<OrderRow> spotRow = listed("tlspot", true);
    ASSERT_TRUE(spotRow);
    const int spotAmends = socketOps("amend-order");
    const OrderResult spotMoved = await(orders->modifyLimitOrderPriceByAccountKeyImpl("id:9", false, *spotRow, 39500.27));
    ASSERT_TRUE(spotMoved.success) << spotMoved.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByClientId("tlspot")->px, "39500.2");
    EXPECT_EQ(socketOps("amend-order"), spotAmends + 1);
    EXPECT_EQ(restPlacements("/api/v5/trade/amend-order"), 0);
    EXPECT_EQ(fake.submissionsOf("tlspot"), 1);
    // A refused spot amend: the order is cancelled and placed again at the new price.
    spotRow = listed("tlspot", true);
    ASSERT_TRUE(spotRow);
    fake.queueAmendFault(F::refuse, "51000", "Parameter newPx error");
    const OrderResult replaced = await(orders->modifyLimitOrderPriceByAccountKeyImpl("id:9", false, *spotRow, 39400.15));
    ASSERT_TRUE(replaced.success) << replaced.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByClientId("tlspot")->state, "canceled");
    int placedAgain = 0;
    for (const FakeOkx::LedgerOrder& o : fake.ledger())
        if (o.instType == "SPOT" && o.state == "live" && o.px.startsWith("39400"))
            ++placedAgain;
    EXPECT_EQ(placedAgain, 1);

    // An order that does not read as a limit order is no limit line: refused before anything is sent.
    OrderRow algo = *listed("tl1");
    algo["isAlgo"] = true;
    algo["type"] = "TRIGGER";
    algo.erase("typeLabel");
    const int amends = socketOps("amend-order");
    EXPECT_FALSE(await(orders->modifyLimitOrderPriceByAccountKeyImpl("id:9", true, algo, 41000)).success);
    EXPECT_EQ(socketOps("amend-order"), amends);
}

// A position's TP or SL line amends that leg of its algo order, the other leg kept. Removing a leg
// of an order that holds both sends it as 0; removing the only leg cancels the order.
TEST_F(OkxTradeLines, PositionTpSlLinesAmendOrCancelTheirAlgoOrder)
{
    auto closing = [](const QString& id, const char* kind, double tp, double sl) {
        OrderRequest r;
        r.platform = "OKX";
        r.symbol = "BTCUSDT";
        r.marketType = OrderMarketType::futures;
        r.type = OrderTypeKind::marketStopLoss;
        r.side = OrderSide::sell;
        r.quantity = 2;
        r.reduceOnly = true;
        r.referencePrice = 43000;
        r.clientOrderId = id;
        r.extra["okxQuantityInContract"] = true;
        if (QString::fromLatin1(kind) == "oco") {
            r.extra["okxOrderKind"] = kind;
            r.extra["tp_trigger_price"] = tp;
            r.extra["sl_trigger_price"] = sl;
        } else {
            r.triggerPrice = sl;
            r.extra["algoOrderType"] = "STOP_MARKET";
        }
        return r;
    };
    ASSERT_TRUE(await(orders->submitOrder(account, closing("po1", "oco", 45000, 41000))).success);
    loadOpenOrders();
    OrderRow position;
    position["platform"] = "OKX";
    position["accountKey"] = "id:9";
    position["symbol"] = "BTCUSDT";
    position["side"] = "BUY";
    position["positionSide"] = "LONG";
    position["qty"] = 2;
    position["takeProfitPrice"] = 45000;
    position["stopLossPrice"] = 41000;

    OrderResult r = await(orders->modifyTpSlPriceByAccountKeyImpl("id:9", true, true, true, position, 46000.04));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString() << " " << r.requestId.value_or("").toStdString() << " " << LogCapture::lines().join(u"\n").right(3000).toStdString();
    // The algo amend sends the trigger as given.
    EXPECT_EQ(fake.orderByClientId("po1")->tpTriggerPx, "46000.04");
    EXPECT_EQ(fake.orderByClientId("po1")->slTriggerPx, "41000");

    // An algo amend the socket left without an answer is sent once more over REST with the same values.
    using F = FakeOkx::OrderFault;
    struct Unanswered
    {
        const char* name;
        F fault;
        double sl;
    };
    const Unanswered unanswered[] = {
        {"taken, then the socket drops", F::closeAfterAck, 40500},
        {"dropped before it was taken", F::closeBeforeAck, 40600},
    };
    int restAmends = 0;
    for (const Unanswered& u : unanswered) {
        SCOPED_TRACE(u.name);
        awaitTradeSocketsBack();
        loadOpenOrders();
        position["stopLossPrice"] = fake.orderByClientId("po1")->slTriggerPx.toDouble();
        fake.queueAmendFault(u.fault);
        const int sent = socketOps("amend-algos");
        r = await(orders->modifyTpSlPriceByAccountKeyImpl("id:9", true, true, false, position, u.sl));
        EXPECT_TRUE(r.success) << r.message.value_or("").toStdString();
        EXPECT_EQ(fake.orderByClientId("po1")->slTriggerPx, QString::number(u.sl));
        EXPECT_EQ(socketOps("amend-algos"), sent + 1);
        EXPECT_EQ(restPlacements("/api/v5/trade/amend-algos"), ++restAmends);
    }
    loadOpenOrders();
    awaitTradeSocketsBack();
    position["stopLossPrice"] = 40600;
    r = await(orders->modifyTpSlPriceByAccountKeyImpl("id:9", true, true, false, position, 40500));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    loadOpenOrders();
    position["stopLossPrice"] = 40500;

    r = await(orders->clearTpSlPriceByAccountKeyImpl("id:9", true, true, true, position));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByClientId("po1")->tpTriggerPx, "");
    EXPECT_EQ(fake.orderByClientId("po1")->slTriggerPx, "40500");
    EXPECT_EQ(fake.orderByClientId("po1")->state, "live");

    // No order of the position's symbol, or none that carries the leg: refused, each saying which.
    loadOpenOrders();
    OrderRow other = position;
    other["symbol"] = "ETHUSDT";
    const int before = socketOps("amend-algos");
    EXPECT_EQ(await(orders->clearTpSlPriceByAccountKeyImpl("id:9", true, true, true, other)).requestId.value_or(""),
              "okx-position-tpsl-target-missing");
    EXPECT_EQ(await(orders->clearTpSlPriceByAccountKeyImpl("id:9", true, true, true, position)).requestId.value_or(""),
              "okx-position-tpsl-algo-missing");
    EXPECT_EQ(socketOps("amend-algos"), before);

    // The long's order is never the short's: refused, nothing sent.
    loadOpenOrders();
    OrderRow shortPosition = position;
    shortPosition["positionSide"] = "SHORT";
    shortPosition["side"] = "SELL";
    const int algos = socketOps("amend-algos");
    r = await(orders->modifyTpSlPriceByAccountKeyImpl("id:9", true, true, false, shortPosition, 44000));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(socketOps("amend-algos"), algos);
    EXPECT_EQ(fake.orderByClientId("po1")->slTriggerPx, "40500");

    // A stop-loss order on its own: clearing the SL cancels it.
    fake.setOrderState("po1", "canceled");
    ASSERT_TRUE(await(orders->submitOrder(account, closing("po2", "conditional", 0, 40000))).success);
    loadOpenOrders();
    position["takeProfitPrice"] = 0;
    position["stopLossPrice"] = 40000;
    r = await(orders->clearTpSlPriceByAccountKeyImpl("id:9", true, true, false, position));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByClientId("po2")->state, "canceled");
}

// A spot order's TP line amends the TP/SL attached to it over REST, naming its attached order; the SL
// stays. Removing the SL line from the chart removes that leg alone; the generic clear entry refuses a
// spot order and sends nothing.
TEST_F(OkxTradeLines, SpotOrderTpSlLinesAmendTheAttachedLegs)
{
    OrderRequest buy;
    buy.platform = "OKX";
    buy.symbol = "BTCUSDT";
    buy.type = OrderTypeKind::limit;
    buy.quantity = 0.002;
    buy.price = 40000;
    buy.clientOrderId = "sptp1";
    buy.extra["tp_trigger_price"] = 42000;
    buy.extra["sl_trigger_price"] = 38000;
    ASSERT_TRUE(await(orders->submitOrder(account, buy)).success);
    ASSERT_FALSE(fake.orderByClientId("sptp1")->attachAlgoId.isEmpty());
    const QList<Json> open = await(service().fetchSpotOpenOrders(key(), passphrase(), secret()));
    ASSERT_EQ(open.size(), 1);
    OrderRow row = open[0].as_object();
    row["accountKey"] = "id:9";
    row["platform"] = "OKX";

    OrderResult r = await(orders->modifyTpSlPriceByAccountKeyImpl("id:9", false, false, true, row, 43000.06));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByClientId("sptp1")->tpTriggerPx, "43000");
    EXPECT_EQ(fake.orderByClientId("sptp1")->slTriggerPx, "38000");
    EXPECT_DOUBLE_EQ(JsonRead::num(*r.raw, "__localNewPrice"), 40000);
    const QByteArray body = fake.requestsTo("/api/v5/trade/amend-order").last().body;
    // The leg that is not dragged goes along at its current price.
    EXPECT_TRUE(body.contains("\"attachAlgoId\"") && body.contains(R"("newSlTriggerPx":"38000")")) << body.constData();

    const auto amends = fake.requestsTo("/api/v5/trade/amend-order").size();
    r = await(orders->clearTpSlPriceByAccountKeyImpl("id:9", false, false, false, row));
    EXPECT_EQ(r.requestId.value_or(""), "trade-line-clear-tpsl-not-supported");
    EXPECT_EQ(fake.requestsTo("/api/v5/trade/amend-order").size(), amends);

    OrderServiceTradeLineMutationGateway gateway;
    r = await(gateway.clearSpotOpenOrderTpSl("id:9", false, TradeLineEntity(Json(row)), "BTCUSDT"));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByClientId("sptp1")->slTriggerPx, "");
    EXPECT_EQ(fake.orderByClientId("sptp1")->tpTriggerPx, "43000");
}

namespace {

using F = FakeOkx::OrderFault;

// Runs a change, stepping the manual clock only while nothing is answered (look-ups wait on it).
OrderResult runAdvancing(ManualClock& clock, std::function<QCoro::Task<OrderResult>()> change)
{
    auto result = std::make_shared<std::optional<OrderResult>>();
    [](std::function<QCoro::Task<OrderResult>()> f, std::shared_ptr<std::optional<OrderResult>> out) -> QCoro::Task<void> {
        *out = co_await f();
    }(std::move(change), result);
    for (int i = 0; i < 3000 && !*result; ++i) {
        spinUntil([&] { return result->has_value(); }, 20);
        if (!*result)
            clock.advance(200);
    }
    EXPECT_TRUE(result->has_value());
    return result->value_or(OrderResult{});
}

// What a re-placement may do to the exchange: every case ends with at most one live order of the two.
struct ReplaceCase
{
    const char* name;
    std::optional<F> cancelFault;
    std::optional<F> orderFault;
    bool success;
    bool oldLive;       // the old order still rests
    int newPlaced;      // new orders in the ledger
    bool unknown;       // the result says the outcome is not known
    const char* reason; // request id of a failure after the path's prefix ("" when not checked)
};

const ReplaceCase kReplaceCases[] = {
    {"answered", std::nullopt, std::nullopt, true, false, 1, false, ""},
    {"cancel refused", F::refuse, std::nullopt, false, true, 0, false, "cancel-failed"},
    // An unanswered cancel is a failed one: nothing new is placed, whatever became of the old order.
    {"cancel dropped before it was taken", F::closeBeforeAck, std::nullopt, false, true, 0, false, "cancel-failed"},
    {"cancel taken, then dropped", F::closeAfterAck, std::nullopt, false, false, 0, false, "cancel-failed"},
    {"new order refused", std::nullopt, F::refuse, false, false, 0, false, "submit-failed"},
    {"new order dropped before it was taken", std::nullopt, F::closeBeforeAck, false, false, 0, true, ""},
    {"new order taken, then dropped", std::nullopt, F::closeAfterAck, true, false, 1, false, ""},
};

} // namespace

// A TP or SL line of a trigger order places the order again: the old one is cancelled first, the
// new one carries the same trigger, side and size with the moved leg and the kept one. The new
// order is sent only after a confirmed cancel and at most once; an unknown outcome is looked up.
TEST_F(OkxTradeLines, TriggerOrderTpSlLinesPlaceTheOrderAgain)
{
    manualClock();
    auto trigger = [](const QString& id) {
        OrderRequest r;
        r.platform = "OKX";
        r.symbol = "BTCUSDT";
        r.marketType = OrderMarketType::futures;
        r.type = OrderTypeKind::marketStopLoss;
        r.side = OrderSide::buy;
        r.quantity = 2;
        r.triggerPrice = 42000;
        r.clientOrderId = id;
        r.extra["okxOrderKind"] = "TRIGGER";
        r.extra["okxQuantityInContract"] = true;
        r.extra["clientAlgoId"] = id.toStdString();
        r.extra["tp_trigger_price"] = 45000;
        r.extra["sl_trigger_price"] = 40000;
        return r;
    };
    auto newOrders = [this](const QString& oldId) {
        QList<const FakeOkx::LedgerOrder*> out;
        for (const auto& o : fake.ledger())
            if (o.algo && o.clOrdId != oldId && o.clOrdId.endsWith(QLatin1String("main")) && o.cTime >= 0)
                out << &o;
        return out;
    };
    int n = 0;
    for (const ReplaceCase& c : kReplaceCases) {
        SCOPED_TRACE(c.name);
        for (const auto& o : fake.ledger())
            if (o.state == u"live")
                fake.setOrderState(o.clOrdId, "canceled");
        const QString id = QStringLiteral("trg%1").arg(++n);
        ASSERT_TRUE(await(orders->submitOrder(account, trigger(id))).success);
        loadOpenOrders();
        std::optional<OrderRow> row;
        for (const OrderRow& r : orders->futuresOpenOrders().accountRows("id:9"))
            if (JsonRead::str(Json(r), "clientAlgoId") == id)
                row = r;
        ASSERT_TRUE(row);
        const qsizetype before = newOrders(id).size();
        if (c.cancelFault)
            fake.queueCancelFault(*c.cancelFault, "50001", "Service temporarily unavailable");
        if (c.orderFault)
            fake.queueOrderFault(*c.orderFault, "51000", "Parameter error");
        const OrderResult r = runAdvancing(manualClock(), [&] {
            return orders->modifyTpSlPriceByAccountKeyImpl("id:9", true, false, true, *row, 46000);
        });
        EXPECT_EQ(r.success, c.success) << r.message.value_or("").toStdString();
        EXPECT_EQ(fake.orderByClientId(id)->state == u"live", c.oldLive);
        const auto placed = newOrders(id);
        ASSERT_EQ(placed.size() - before, c.newPlaced);
        EXPECT_EQ(r.delivery == OrderDelivery::unknown, c.unknown) << r.message.value_or("").toStdString();
        if (*c.reason) {
            EXPECT_EQ(r.requestId.value_or(""), QStringLiteral("okx-futures-trigger-rebuild-") + c.reason);
        }
        if (c.newPlaced == 1) {
            const FakeOkx::LedgerOrder* o = placed.last();
            EXPECT_EQ(fake.submissionsOf(o->clOrdId), 1);
            EXPECT_EQ(o->ordType, "trigger");
            EXPECT_EQ(o->triggerPx, "42000");
            EXPECT_EQ(o->side, "buy");
            EXPECT_EQ(o->sz, "2");
            EXPECT_EQ(o->tdMode, "cross");
            EXPECT_EQ(o->tpTriggerPx, "46000");
            EXPECT_EQ(o->slTriggerPx, "40000");
        }
        if (c.success) {
            // The new order shows at once in place of the old one.
            bool shown = false;
            for (const OrderRow& listed : orders->futuresOpenOrders().accountRows("id:9")) {
                EXPECT_NE(JsonRead::str(Json(listed), "clientAlgoId"), id);
                shown = shown || (JsonRead::num(Json(listed), "takeProfitPrice") == 46000
                                  && JsonRead::num(Json(listed), "stopLossPrice") == 40000);
            }
            EXPECT_TRUE(shown);
        }
        if (!c.success && !c.oldLive && !c.unknown && !c.cancelFault) {
            // The new order's refusal as the exchange gave it.
            EXPECT_TRUE(r.requestId.value_or("").endsWith("-submit-failed")) << r.requestId.value_or("").toStdString();
            EXPECT_FALSE(r.message.value_or("").contains("cancelled the old order")) << r.message.value_or("").toStdString();
        }
    }

    // Refused while the order still rests: a TP below a buy's trigger, and a row without a trigger.
    const QString id = QStringLiteral("trgbad");
    ASSERT_TRUE(await(orders->submitOrder(account, trigger(id))).success);
    loadOpenOrders();
    std::optional<OrderRow> row;
    for (const OrderRow& r : orders->futuresOpenOrders().accountRows("id:9"))
        if (JsonRead::str(Json(r), "clientAlgoId") == id)
            row = r;
    ASSERT_TRUE(row);
    const int cancels = fake.cancelsReceived();
    EXPECT_FALSE(await(orders->modifyTpSlPriceByAccountKeyImpl("id:9", true, false, true, *row, 41000)).success);
    OrderRow noTrigger = *row;
    for (auto k : {"stopPrice", "triggerPrice", "triggerPx"})
        noTrigger[k] = 0;
    const OrderResult missing = await(orders->modifyTpSlPriceByAccountKeyImpl("id:9", true, false, true, noTrigger, 46000));
    EXPECT_EQ(missing.requestId.value_or(""), "okx-futures-trigger-rebuild-missing-context");
    EXPECT_EQ(fake.cancelsReceived(), cancels);
    EXPECT_EQ(fake.orderByClientId(id)->state, "live");

    // The table's update of both legs takes the same way; a leg of 0 is left off the new order.
    TradeLineExchange* okxLines = orders->tradeLineExchange(QStringLiteral("OKX"));
    ASSERT_NE(okxLines, nullptr);
    const std::optional<OrderResult> table =
        await(okxLines->amendFuturesOpenOrderTpSl("id:9", *row, 0.0, "BTCUSDT", 47000.0));
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->success) << table->message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByClientId(id)->state, "canceled");
    const FakeOkx::LedgerOrder& last = fake.ledger().back();
    EXPECT_EQ(last.tpTriggerPx, "47000");
    EXPECT_EQ(last.slTriggerPx, "");
}

// The trigger line of a swap trigger order is no limit line: refused, the order left as it is.
TEST_F(OkxTradeLines, ASwapTriggerLineIsRefused)
{
    manualClock();
    OrderRequest r;
    r.platform = "OKX";
    r.symbol = "BTCUSDT";
    r.marketType = OrderMarketType::futures;
    r.type = OrderTypeKind::marketStopLoss;
    r.side = OrderSide::buy;
    r.quantity = 2;
    r.triggerPrice = 42000;
    r.clientOrderId = QStringLiteral("trgline");
    r.extra["okxOrderKind"] = "TRIGGER";
    r.extra["okxQuantityInContract"] = true;
    r.extra["clientAlgoId"] = "trgline";
    ASSERT_TRUE(await(orders->submitOrder(account, r)).success);
    loadOpenOrders();
    std::optional<OrderRow> row;
    for (const OrderRow& listed : orders->futuresOpenOrders().accountRows("id:9"))
        if (JsonRead::str(Json(listed), "clientAlgoId") == QStringLiteral("trgline"))
            row = listed;
    ASSERT_TRUE(row);
    const auto before = fake.ledger().size();
    const OrderResult moved = runAdvancing(manualClock(), [&] {
        return orders->modifyLimitOrderPriceByAccountKeyImpl("id:9", true, *row, 42500);
    });
    EXPECT_FALSE(moved.success);
    EXPECT_EQ(moved.requestId.value_or(""), "type-not-supported");
    EXPECT_NE(fake.orderByClientId("trgline")->state, "canceled");
    EXPECT_EQ(fake.ledger().size(), before) << "nothing placed";
}

// A spot order without attached TP/SL is placed again with them, after its cancel; the same
// price and what is left of its size, once.
TEST_F(OkxTradeLines, APlainSpotOrderIsPlacedAgainWithItsTpSl)
{
    OrderRequest buy;
    buy.platform = "OKX";
    buy.symbol = "BTCUSDT";
    buy.type = OrderTypeKind::limit;
    buy.quantity = 0.002;
    buy.price = 40000;
    buy.clientOrderId = "spplain";
    ASSERT_TRUE(await(orders->submitOrder(account, buy)).success);
    const QList<Json> open = await(service().fetchSpotOpenOrders(key(), passphrase(), secret()));
    ASSERT_EQ(open.size(), 1);
    OrderRow row = open[0].as_object();
    row["accountKey"] = "id:9";
    row["platform"] = "OKX";
    const int cancels = fake.cancelsReceived();
    // A TP under a buy is refused before the order is touched.
    EXPECT_FALSE(await(orders->modifyTpSlPriceByAccountKeyImpl("id:9", false, false, true, row, 39000)).success);
    EXPECT_EQ(fake.cancelsReceived(), cancels);
    EXPECT_EQ(fake.orderByClientId("spplain")->state, "live");

    const OrderResult r = await(orders->modifyTpSlPriceByAccountKeyImpl("id:9", false, false, true, row, 42000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByClientId("spplain")->state, "canceled");
    const FakeOkx::LedgerOrder& placed = fake.ledger().back();
    EXPECT_NE(placed.clOrdId, "spplain");
    EXPECT_EQ(fake.submissionsOf(placed.clOrdId), 1);
    EXPECT_EQ(placed.instType, "SPOT");
    EXPECT_EQ(placed.ordType, "limit");
    EXPECT_EQ(placed.px, "40000");
    EXPECT_EQ(placed.sz, "0.002");
    EXPECT_EQ(placed.tpTriggerPx, "42000");
    EXPECT_EQ(placed.slTriggerPx, "");
    EXPECT_DOUBLE_EQ(JsonRead::num(*r.raw, "__localNewPrice"), 40000);

    // Placed again but refused: the result says the old order is gone and nothing replaced it.
    buy.clientOrderId = "spplain1";
    ASSERT_TRUE(await(orders->submitOrder(account, buy)).success);
    OrderRow next;
    for (const Json& o : await(service().fetchSpotOpenOrders(key(), passphrase(), secret())))
        if (JsonRead::str(o, "clientOrderId") == "spplain1")
            next = o.as_object();
    ASSERT_FALSE(next.empty());
    next["accountKey"] = "id:9";
    next["platform"] = "OKX";
    fake.queueOrderFault(F::refuse, "51008", "Order failed. Insufficient balance.");
    const OrderResult refused = await(orders->modifyTpSlPriceByAccountKeyImpl("id:9", false, false, false, next, 38000));
    EXPECT_FALSE(refused.success);
    EXPECT_TRUE(refused.message.value_or("").contains("51008") || refused.message.value_or("").contains("Insufficient"))
        << refused.message.value_or("").toStdString();
    EXPECT_EQ(refused.requestId.value_or(""), "okx-spot-open-order-tpsl-replace-submit-failed");
    EXPECT_EQ(fake.orderByClientId("spplain1")->state, "canceled");

    // The tables change both legs at once: one cancel, one new order carrying both.
    buy.clientOrderId = "spplain2";
    ASSERT_TRUE(await(orders->submitOrder(account, buy)).success);
    OrderRow plain;
    for (const Json& o : await(service().fetchSpotOpenOrders(key(), passphrase(), secret())))
        if (JsonRead::str(o, "clientOrderId") == "spplain2")
            plain = o.as_object();
    ASSERT_FALSE(plain.empty());
    plain["accountKey"] = "id:9";
    plain["platform"] = "OKX";
    const auto ledgerBefore = fake.ledger().size();
    const OrderResult both = await(orders->tradeLineExchange("OKX")->updateSpotOpenOrderTpSl("id:9", plain, "BTCUSDT", 39000.0, 41000.0)).value();
    ASSERT_TRUE(both.success) << both.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByClientId("spplain2")->state, "canceled");
    ASSERT_EQ(fake.ledger().size(), ledgerBefore + 1);
    EXPECT_EQ(fake.ledger().back().tpTriggerPx, "41000");
    EXPECT_EQ(fake.ledger().back().slTriggerPx, "39000");
}

// A spot algo order whose TP/SL amend is refused as not supported is placed again with the new leg,
// after its cancel; a refusal for another reason (even one naming both) changes nothing.
TEST_F(OkxTradeLines, ASpotAlgoOrderRefusingTheAmendIsPlacedAgain)
{
    OrderRequest tpOrder;
    tpOrder.platform = "OKX";
    tpOrder.symbol = "BTCUSDT";
    tpOrder.type = OrderTypeKind::marketStopLoss;
    tpOrder.side = OrderSide::sell;
    tpOrder.quantity = 0.002;
    tpOrder.triggerPrice = 45000;
    tpOrder.clientOrderId = "spalgo1";
    tpOrder.extra["okxOrderKind"] = "CONDITIONAL";
    tpOrder.extra["algoOrderType"] = "TAKE_PROFIT_MARKET";
    tpOrder.extra["clientAlgoId"] = "spalgo1";
    ASSERT_TRUE(await(orders->submitOrder(account, tpOrder)).success);
    auto rowOf = [this](const QString& cid) {
        OrderRow row;
        for (const Json& o : await(service().fetchSpotOpenOrders(key(), passphrase(), secret())))
            if (JsonRead::str(o, "clientAlgoId") == cid)
                row = o.as_object();
        row["accountKey"] = "id:9";
        row["platform"] = "OKX";
        return row;
    };
    OrderRow row = rowOf("spalgo1");
    ASSERT_EQ(JsonRead::num(Json(row), "takeProfitPrice"), 45000);
    const auto ledgerBefore = fake.ledger().size();

    fake.queueAmendFault(F::refuse, "51000", "Order failed. Insufficient balance, amending is not supported");
    OrderResult r = await(orders->modifyTpSlPriceByAccountKeyImpl("id:9", false, false, true, row, 46000));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.requestId.value_or(""), "okx-spot-open-order-tpsl-amend-failed");
    EXPECT_EQ(fake.orderByClientId("spalgo1")->state, "live");
    EXPECT_EQ(fake.ledger().size(), ledgerBefore);

    fake.queueAmendFault(F::refuse, "51000", "Amending this order is not supported");
    r = await(orders->modifyTpSlPriceByAccountKeyImpl("id:9", false, false, true, row, 46000));
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByClientId("spalgo1")->state, "canceled");
    ASSERT_EQ(fake.ledger().size(), ledgerBefore + 1);
    const FakeOkx::LedgerOrder& placed = fake.ledger().back();
    EXPECT_EQ(fake.submissionsOf(placed.clOrdId), 1);
    EXPECT_EQ(placed.ordType, "conditional");
    EXPECT_EQ(placed.side, "sell");
    EXPECT_EQ(placed.sz, "0.002");
    EXPECT_EQ(placed.tpTriggerPx, "46000");
    // The list holds the new order in place of the old one.
    int shown = 0;
    for (const OrderRow& listed : orders->spotOpenOrders().accountRows("id:9")) {
        EXPECT_NE(JsonRead::str(Json(listed), "clientAlgoId"), "spalgo1");
        shown += JsonRead::str(Json(listed), "clientAlgoId") == placed.clOrdId;
    }
    EXPECT_EQ(shown, 1);
}

// A spot open order's TP/SL change works on the newest listed row of the order (or of its group); a row
// with an algo identity is amended as an algo order, whether it also has an order id or only a client
// algo id, and after the amend one row of its group stays. A market TP/SL order's leg is never cleared;
// a change of nothing is refused before anything is sent.
TEST_F(OkxTradeLines, SpotOpenOrderTpSlChangesFollowTheLatestRow)
{
    OrderRequest tpOrder;
    tpOrder.platform = "OKX";
    tpOrder.symbol = "BTCUSDT";
    tpOrder.type = OrderTypeKind::marketStopLoss;
    tpOrder.side = OrderSide::sell;
    tpOrder.quantity = 0.002;
    tpOrder.triggerPrice = 45000;
    tpOrder.clientOrderId = "spalgo2";
    tpOrder.extra["okxOrderKind"] = "CONDITIONAL";
    tpOrder.extra["algoOrderType"] = "TAKE_PROFIT_MARKET";
    tpOrder.extra["clientAlgoId"] = "spalgo2";
    ASSERT_TRUE(await(orders->submitOrder(account, tpOrder)).success);
    OrderRow live;
    for (const Json& o : await(service().fetchSpotOpenOrders(key(), passphrase(), secret())))
        if (JsonRead::str(o, "clientAlgoId") == "spalgo2")
            live = o.as_object();
    ASSERT_FALSE(live.empty());
    live["accountKey"] = "id:9";
    live["platform"] = "OKX";
    live.erase("groupKey");
    TradeLineExchange* lines = orders->tradeLineExchange(QStringLiteral("OKX"));
    ASSERT_NE(lines, nullptr);
    const FakeOkx::LedgerOrder* held = fake.orderByClientId("spalgo2");
    ASSERT_NE(held, nullptr);
    auto listOnly = [this](OrderRows rows) {
        orders->lists().replaceByAccount(orders->mutableSpotOpenOrders(), "id:9", std::move(rows));
    };
    auto change = [&](const OrderRow& row, std::optional<double> tp) {
        return await(lines->updateSpotOpenOrderTpSl("id:9", row, "BTCUSDT", std::nullopt, tp)).value();
    };
    const int cancels = fake.cancelsReceived();

    // Nothing to change.
    listOnly({live});
    OrderResult r = change(live, std::nullopt);
    EXPECT_EQ(r.requestId.value_or(""), "amend-empty");
    // A market TP/SL order: its TP is moved, never cleared.
    OrderRow market = live;
    OrderRowRules::setText(market, "typeLabel", lookUpText(QStringLiteral("market_take_profit_stop_loss_label")));
    listOnly({market});
    r = change(market, 0.0);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.requestId.value_or(""), "okx-spot-market-open-order-tpsl-clear-not-allowed");
    EXPECT_EQ(held->tpTriggerPx, "45000");
    r = change(market, 46000.0);
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    // The amend's own request id.
    EXPECT_TRUE(r.requestId.value_or("").startsWith("okxs")) << r.requestId.value_or("").toStdString();
    EXPECT_EQ(held->tpTriggerPx, "46000");

    struct Case
    {
        const char* name;
        std::function<void(OrderRow&)> shape;
        double tp;
    };
    const Case cases[] = {
        {"only a client algo id", [](OrderRow& row) { row.erase("algoId"); }, 46500},
        {"an order id beside the algo id", [](OrderRow& row) { row["orderId"] = "900000123"; }, 47000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderRow row = live;
        c.shape(row);
        listOnly({row});
        r = change(row, c.tp);
        ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
        EXPECT_DOUBLE_EQ(QString(held->tpTriggerPx).toDouble(), c.tp);
        EXPECT_EQ(held->state, "live");
        EXPECT_EQ(fake.cancelsReceived(), cancels) << "amended, not placed again";
    }

    // The caller's row is stale (ids of an order that is gone); the list holds its group thrice.
    OrderRow newest = live;
    newest["groupKey"] = "grp1";
    for (auto k : {"openTime", "time", "updateTime"})
        newest[k] = 3000;
    OrderRow older = newest;
    older["algoId"] = "111";
    older["clientAlgoId"] = "old111";
    older["orderId"] = "111";
    older["clientOrderId"] = "old111";
    older["algoClOrdId"] = "old111";
    for (auto k : {"openTime", "time", "updateTime"})
        older[k] = 1000;
    OrderRow middle = older;
    middle["algoId"] = "222";
    middle["clientAlgoId"] = "old222";
    middle["orderId"] = "222";
    middle["clientOrderId"] = "old222";
    middle["algoClOrdId"] = "old222";
    for (auto k : {"openTime", "time", "updateTime"})
        middle[k] = 2000;
    // Three rows of one group, as a merge of two snapshots can leave them.
    orders->mutableSpotOpenOrders().replaceAccount("id:9", {older, newest, middle});
    OrderRow stale = older;
    stale["algoId"] = "gone";
    stale["clientAlgoId"] = "gone";
    stale["orderId"] = "gone";
    stale["clientOrderId"] = "gone";
    stale["algoClOrdId"] = "gone";
    r = change(stale, 48000.0);
    ASSERT_TRUE(r.success) << r.message.value_or("").toStdString();
    EXPECT_EQ(held->tpTriggerPx, "48000");
    QStringList left;
    for (const OrderRow& listed : orders->spotOpenOrders().accountRows("id:9"))
        left << JsonRead::str(Json(listed), "clientAlgoId");
    EXPECT_EQ(left, QStringList{QStringLiteral("spalgo2")});
}

namespace {

OrderRequest spotTriggerSell(const QString& id)
{
    OrderRequest r;
    r.platform = "OKX";
    r.symbol = "BTCUSDT";
    r.type = OrderTypeKind::marketStopLoss;
    r.side = OrderSide::sell;
    r.quantity = 0.002;
    r.triggerPrice = 45000;
    r.clientOrderId = id;
    r.extra["okxOrderKind"] = "TRIGGER";
    r.extra["clientAlgoId"] = id.toStdString();
    r.extra["tp_trigger_price"] = 44000;
    r.extra["sl_trigger_price"] = 46000;
    return r;
}

} // namespace

// The trigger line of a spot trigger order places the order again at the new trigger: the old one is
// cancelled first, the new one keeps its side, size and TP/SL and carries a client id of its own. Nothing
// is amended; the new order is sent only after a confirmed cancel and at most once, and an unknown
// outcome is looked up by that id.
TEST_F(OkxTradeLines, ASpotTriggerLinePlacesTheOrderAgainAtTheNewTrigger)
{
    manualClock();
    auto newOrders = [this](const QString& oldId) {
        QList<const FakeOkx::LedgerOrder*> out;
        for (const auto& o : fake.ledger())
            if (o.algo && o.instType == u"SPOT" && o.clOrdId != oldId && o.clOrdId.endsWith(QLatin1String("main")))
                out << &o;
        return out;
    };
    // The account's spot list as a refresh leaves it, and the row of one order in it.
    auto listedRow = [this](const QString& cid) {
        OrderRows rows;
        std::optional<OrderRow> row;
        for (Json& o : await(service().fetchSpotOpenOrders(key(), passphrase(), secret()))) {
            o.as_object()["accountKey"] = "id:9";
            o.as_object()["platform"] = "OKX";
            rows.push_back(o.as_object());
            if (JsonRead::str(o, "clientAlgoId") == cid)
                row = o.as_object();
        }
        orders->wsReplaceByAccount(orders->mutableSpotOpenOrders(), "id:9", rows);
        return row;
    };
    // Algo placements received, taken or not.
    auto algoWrites = [this] { return socketOps("order-algo") + restPlacements("/api/v5/trade/order-algo"); };
    int n = 0;
    for (const ReplaceCase& c : kReplaceCases) {
        SCOPED_TRACE(c.name);
        for (const auto& o : fake.ledger())
            if (o.state == u"live")
                fake.setOrderState(o.clOrdId, "canceled");
        const QString id = QStringLiteral("sptrg%1").arg(++n);
        ASSERT_TRUE(await(orders->submitOrder(account, spotTriggerSell(id))).success);
        const std::optional<OrderRow> row = listedRow(id);
        ASSERT_TRUE(row);
        const qsizetype before = newOrders(id).size();
        const int writes = algoWrites();
        if (c.cancelFault)
            fake.queueCancelFault(*c.cancelFault, "50001", "Service temporarily unavailable");
        if (c.orderFault)
            fake.queueOrderFault(*c.orderFault, "51000", "Parameter error");
        const OrderResult r = runAdvancing(manualClock(), [&] {
            return orders->modifyLimitOrderPriceByAccountKeyImpl("id:9", false, *row, 45500);
        });
        // The new order goes out once after a confirmed cancel, never after a cancel that failed.
        EXPECT_EQ(algoWrites() - writes, c.cancelFault ? 0 : 1);
        EXPECT_EQ(r.success, c.success) << r.message.value_or("").toStdString();
        EXPECT_EQ(fake.orderByClientId(id)->state == u"live", c.oldLive);
        const auto placed = newOrders(id);
        ASSERT_EQ(placed.size() - before, c.newPlaced);
        EXPECT_EQ(r.delivery == OrderDelivery::unknown, c.unknown) << r.message.value_or("").toStdString();
        if (*c.reason) {
            EXPECT_EQ(r.requestId.value_or(""), QStringLiteral("okx-spot-open-order-tpsl-rebuild-") + c.reason);
        }
        EXPECT_EQ(socketOps("amend-algos") + restPlacements("/api/v5/trade/amend-algos"), 0);
        if (c.newPlaced == 1) {
            const FakeOkx::LedgerOrder* o = placed.last();
            EXPECT_EQ(fake.submissionsOf(o->clOrdId), 1);
            EXPECT_EQ(o->ordType, "trigger");
            EXPECT_EQ(o->triggerPx, "45500");
            EXPECT_EQ(o->side, "sell");
            EXPECT_EQ(o->sz, "0.002");
            EXPECT_EQ(o->tpTriggerPx, "44000");
            EXPECT_EQ(o->slTriggerPx, "46000");
        }
        if (c.success && !c.orderFault) {
            ASSERT_TRUE(r.raw);
            EXPECT_DOUBLE_EQ(JsonRead::num(*r.raw, "__localNewPrice"), 45500);
            // The new order shows at once in place of the old one.
            int shown = 0;
            for (const OrderRow& listed : orders->spotOpenOrders().accountRows("id:9")) {
                EXPECT_NE(JsonRead::str(Json(listed), "clientAlgoId"), id);
                shown += JsonRead::num(Json(listed), "triggerPrice") == 45500;
            }
            EXPECT_EQ(shown, 1);
        }
        if (!c.success && !c.oldLive && !c.unknown && !c.cancelFault) {
            // The new order's refusal as the exchange gave it.
            EXPECT_TRUE(r.requestId.value_or("").endsWith("-submit-failed")) << r.requestId.value_or("").toStdString();
            EXPECT_FALSE(r.message.value_or("").contains("cancelled the old order")) << r.message.value_or("").toStdString();
        }
    }

    // Refused before anything is sent: no new trigger.
    const QString id = QStringLiteral("sptrgbad");
    ASSERT_TRUE(await(orders->submitOrder(account, spotTriggerSell(id))).success);
    const std::optional<OrderRow> row = listedRow(id);
    ASSERT_TRUE(row);
    const int cancels = fake.cancelsReceived();
    const OrderResult zero = await(replaceOkxSpotTriggerPrice(*orders, "id:9", *row, "BTCUSDT", 0));
    EXPECT_EQ(zero.requestId.value_or(""), "okx-spot-trigger-main-invalid-price");
    EXPECT_EQ(fake.cancelsReceived(), cancels);
    EXPECT_EQ(fake.orderByClientId(id)->state, "live");

    // An OCO pair has no trigger of its own to move.
    OrderRow oco = *row;
    oco["planType"] = "oco";
    oco.erase("attachAlgoOrds");
    for (auto k : {"clientAlgoId", "algoClOrdId", "clientOrderId", "clOrdId", "groupKey"})
        oco.erase(k);
    for (auto k : {"algoId", "orderId", "ordId"})
        oco[k] = "999";
    const OrderResult ocoMoved = await(orders->modifyLimitOrderPriceByAccountKeyImpl("id:9", false, oco, 45500));
    EXPECT_EQ(ocoMoved.requestId.value_or(""), "type-not-supported");
    EXPECT_EQ(fake.cancelsReceived(), cancels);

    // Its TP line amends that leg in place: the trigger, the SL and the order stay.
    const qsizetype ledger = fake.ledger().size();
    const OrderResult tpMoved = await(orders->modifyTpSlPriceByAccountKeyImpl("id:9", false, false, true, *row, 44200));
    ASSERT_TRUE(tpMoved.success) << tpMoved.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByClientId(id)->state, "live");
    EXPECT_EQ(fake.orderByClientId(id)->tpTriggerPx, "44200");
    EXPECT_EQ(fake.orderByClientId(id)->slTriggerPx, "46000");
    EXPECT_EQ(fake.orderByClientId(id)->triggerPx, "45000");
    EXPECT_EQ(fake.ledger().size(), ledger);
    EXPECT_EQ(fake.cancelsReceived(), cancels);

    // A one-sided conditional order triggers at its leg: the drag moves that leg.
    OrderRequest tpOrder = spotTriggerSell(QStringLiteral("spcond1"));
    tpOrder.extra = JsonObject{};
    tpOrder.extra["okxOrderKind"] = "CONDITIONAL";
    tpOrder.extra["algoOrderType"] = "TAKE_PROFIT_MARKET";
    tpOrder.extra["clientAlgoId"] = "spcond1";
    ASSERT_TRUE(await(orders->submitOrder(account, tpOrder)).success);
    const std::optional<OrderRow> conditional = listedRow(QStringLiteral("spcond1"));
    ASSERT_TRUE(conditional);
    const OrderResult moved = runAdvancing(manualClock(), [&] {
        return orders->modifyLimitOrderPriceByAccountKeyImpl("id:9", false, *conditional, 45800);
    });
    ASSERT_TRUE(moved.success) << moved.message.value_or("").toStdString();
    EXPECT_EQ(fake.orderByClientId("spcond1")->state, "canceled");
    const FakeOkx::LedgerOrder& last = fake.ledger().back();
    EXPECT_EQ(last.ordType, "conditional");
    EXPECT_EQ(last.tpTriggerPx, "45800");
    EXPECT_EQ(fake.submissionsOf(last.clOrdId), 1);
}
