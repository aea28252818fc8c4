// HTX order writes over REST (the trade sockets refused) through the order service and the real
// adapters, each answered 200 with a body that names neither an order nor an error: the outcome is
// unknown, never "failed"; the look-up by client id (or in the kind's lists) settles it, and nothing is
// placed twice. Cancels answered the same way carry the unknown-outcome mark.
#include "htx_order_service_fixture.h"

#include <QTemporaryDir>

#include "support/refused_port.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class HtxAnswerOutcomes : public HtxOrderServiceFixture
{
protected:
    // The trade sockets point at a port that refuses: every write goes by REST.
    void prepareExchange() override
    {
        fake.tradeSocketsAt = QStringLiteral("ws://127.0.0.2:%1").arg(m_refused.port());
        ASSERT_TRUE(fake.installEndpoints(m_dir.filePath(QStringLiteral("endpoints.json"))));
        TradePlatform::reload();
    }
    int held() const { return int(fake.ledger().size() + fake.spotLedger().size()); }

private:
    RefusedPort m_refused;
    QTemporaryDir m_dir;
};

// The spot trade socket works; spot orders and cancels never go by REST.
class HtxSpotSocketOutcomes : public HtxOrderServiceFixture
{
};

struct Kind
{
    const char* name;
    const char* path;
    bool futures;
    std::function<void(OrderRequest&)> shape;
};

OrderRequest baseRequest(bool futures, const QString& clientId)
{
    OrderRequest r;
    r.platform = QStringLiteral("HTX");
    r.symbol = QStringLiteral("BTCUSDT");
    r.marketType = futures ? OrderMarketType::futures : OrderMarketType::spot;
    r.side = OrderSide::buy;
    r.type = OrderTypeKind::limit;
    r.quantity = futures ? 2 : 0.01;
    r.price = 42000;
    r.referencePrice = 43000;
    r.clientOrderId = clientId;
    if (futures)
        r.extra["htxQuantityInContract"] = true;
    return r;
}

} // namespace

TEST_F(HtxAnswerOutcomes, AnAnswerWithoutAVerdictIsAnUnknownOutcomeSettledByItsLookUp)
{
    const Kind kinds[] = {
        {"swap cross limit", "/linear-swap-api/v1/swap_cross_order", true, [](OrderRequest&) {}},
        {"swap cross trigger", "/linear-swap-api/v1/swap_cross_trigger_order", true,
         [](OrderRequest& r) {
             r.type = OrderTypeKind::marketStopLoss;
             r.price.reset();
             r.triggerPrice = 44000;
         }},
        {"swap cross tpsl", "/linear-swap-api/v1/swap_cross_tpsl_order", true,
         [](OrderRequest& r) {
             r.type = OrderTypeKind::marketStopLoss;
             r.side = OrderSide::sell;
             r.reduceOnly = true;
             r.price.reset();
             r.triggerPrice = 41000;
             r.extra["htxOrderKind"] = "TPSL";
             r.extra["tpsl_order_type"] = "sl";
         }},
    };
    const std::pair<const char*, QByteArray> answers[] = {
        {"empty 200", QByteArray()},
        {"HTML 200", QByteArrayLiteral("<html><body><h1>502 Bad Gateway</h1></body></html>")},
        {"200 without an id", QByteArrayLiteral(R"({"status":"ok","ts":1})")},
        {"200 without a verdict", QByteArrayLiteral(R"({"ts":1})")},
    };
    fake.positions[key() + QStringLiteral("|BTC-USDT|buy")] = 10;
    int n = 0;
    for (const Kind& k : kinds) {
        for (const auto& [answerName, body] : answers) {
            SCOPED_TRACE(std::string(k.name) + ", " + answerName);
            const QString clientId = QStringLiteral("4100000000000") + QString::number(++n);
            OrderRequest r = baseRequest(k.futures, clientId);
            k.shape(r);
            if (r.triggerPrice)
                r.triggerPrice = *r.triggerPrice + n;  // one shape per row
            const int before = held();
            const auto posts = fake.requestsTo(QString::fromLatin1(k.path)).size();
            fake.garbleNextAnswer(QString::fromLatin1(k.path), body);
            const OrderResult result = submitStepping(r);
            EXPECT_EQ(held() - before, 1) << "the exchange holds the order once";
            EXPECT_EQ(fake.requestsTo(QString::fromLatin1(k.path)).size(), posts + 1) << "never sent again";
            // The look-up found it: shown as placed, no row left as unknown, never "failed".
            EXPECT_TRUE(result.success) << result.message.value_or("").toStdString();
            EXPECT_FALSE(pendingRow(clientId, k.futures));
        }
    }
}

// A REST order refused by its HTTP status is a failure worded with that status, not an unknown
// outcome, and is not sent again.
TEST_F(HtxAnswerOutcomes, AnOrderRefusedByItsHttpStatusFailsWithThatStatus)
{
    struct Case
    {
        const char* name;
        const char* path;
        const char* key;
        bool trigger;
    };
    const Case cases[] = {
        {"normal", "/linear-swap-api/v1/swap_cross_order", "htx_order_request_failed_http", false},
        {"trigger", "/linear-swap-api/v1/swap_cross_trigger_order", "htx_trigger_order_request_failed_http", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderRequest r = baseRequest(true, QStringLiteral("4600000000000") + QString::number(++n));
        if (c.trigger) {
            r.type = OrderTypeKind::marketStopLoss;
            r.price.reset();
            r.triggerPrice = 44000;
        }
        fake.failWithStatus(QString::fromLatin1(c.path), 403, QByteArrayLiteral(R"({"status":"error","err_code":403,"err_msg":"forbidden"})"));
        const auto posts = fake.requestsTo(QString::fromLatin1(c.path)).size();
        const OrderResult result = submitStepping(r);
        EXPECT_FALSE(result.success);
        EXPECT_NE(result.delivery, OrderDelivery::unknown);
        EXPECT_EQ(result.message.value_or(""), lookUpTextWithParams(QString::fromLatin1(c.key), {{"statusCode", "403"}}));
        EXPECT_EQ(fake.requestsTo(QString::fromLatin1(c.path)).size(), posts + 1);
    }
}

TEST_F(HtxAnswerOutcomes, AWriteWhoseLookUpsFailStaysUnknownAndIsNeverSentAgain)
{
    // The answer is garbled and every look-up fails: the trader sees "outcome unknown" and a pending
    // row; the same order again sends nothing.
    const QString clientId = QStringLiteral("42000000000001");
    OrderRequest r = baseRequest(true, clientId);
    fake.garbleNextAnswer(QStringLiteral("/linear-swap-api/v1/swap_cross_order"), QByteArray());
    for (int i = 0; i < 60; ++i)
        fake.failWithStatus(QStringLiteral("/linear-swap-api/v1/swap_cross_order_info"), 502);
    const OrderResult result = submitStepping(r);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.requestId, QLatin1String(OrderReason::outcomeUnknown));
    EXPECT_EQ(result.delivery, OrderDelivery::unknown);
    EXPECT_TRUE(pendingRow(clientId, true));
    EXPECT_EQ(fake.submissionsOf(clientId), 1);
    fake.rest.clearScripted(QStringLiteral("/linear-swap-api/v1/swap_cross_order_info"));
    const OrderResult again = submitStepping(r);
    EXPECT_TRUE(again.success) << "the look-up answers now: it is the order";
    EXPECT_EQ(fake.submissionsOf(clientId), 1);
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_cross_order")).size(), 1);
}

// A swap cancel whose REST answer gives no verdict fails at once with its HTTP text: no other cancel
// path follows.
TEST_F(HtxAnswerOutcomes, ASwapCancelWithoutAVerdictFailsAtOnce)
{
    struct Case
    {
        const char* name;
        int status;  // 0: a garbled 200
        QString message;
    };
    const Case cases[] = {
        {"garbled 200", 0, lookUpTextWithParams("htx_cancel_request_failed_http", {{"statusCode", "200"}})},
        {"server error", 502, QString()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString clientId = QStringLiteral("4300000000000") + QString::number(++n);
        ASSERT_TRUE(submitStepping(baseRequest(true, clientId)).success);
        const QString orderId = fake.ledger().last().orderId;
        JsonObject row;
        row["symbol"] = "BTC-USDT";
        row["orderId"] = toStd(orderId);
        if (c.status == 0)
            fake.garbleNextAnswer(QStringLiteral("/linear-swap-api/v1/swap_cross_cancel"), QByteArrayLiteral("<html></html>"));
        else
            fake.failWithStatus(QStringLiteral("/linear-swap-api/v1/swap_cross_cancel"), c.status);
        const auto cancels = fake.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_cross_cancel")).size();
        const auto others = fake.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_cross_trigger_cancel")).size();
        const JsonObject reply = await(service().cancelFuturesOrder(account(), row));
        EXPECT_FALSE(JsonRead::boolean(Json(reply), "success"));
        const QString message = JsonRead::str(Json(reply), "message");
        if (c.status == 0)
            EXPECT_EQ(message, c.message);
        else
            EXPECT_TRUE(message.startsWith(lookUpTextWithParams("htx_cancel_request_exception", {{"error", ""}})))
                << message.toStdString();
        EXPECT_EQ(fake.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_cross_trigger_cancel")).size(), others);
        EXPECT_EQ(fake.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_cross_cancel")).size(), cancels + 1);
    }
}

// The row shown for an unknown trigger or TP/SL order, cancelled from the open orders: HTX cancels
// those only by the exchange's id, on their own path; the look-up finds the id and the cancel reaches
// that path, never the plain order cancel.
TEST_F(HtxAnswerOutcomes, ACancelOfAPendingConditionalRowReachesItsKindsCancel)
{
    struct Case
    {
        const char* name;
        bool tpsl;
        const char* placePath;
        const char* listPath;
        const char* cancelPath;
    };
    const Case cases[] = {
        {"trigger", false, "/linear-swap-api/v1/swap_cross_trigger_order", "/linear-swap-api/v1/swap_cross_trigger_openorders",
         "/linear-swap-api/v1/swap_cross_trigger_cancel"},
        {"tpsl", true, "/linear-swap-api/v1/swap_cross_tpsl_order", "/linear-swap-api/v1/swap_cross_tpsl_openorders",
         "/linear-swap-api/v1/swap_cross_tpsl_cancel"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString held = key() + QStringLiteral("|BTC-USDT|buy");
        fake.positions.clear();
        fake.positions[held] = 10;
        OrderRow position;
        position["symbol"] = "BTC-USDT";
        position["positionSide"] = "LONG";
        position["marginType"] = "CROSS";
        orders().lists().replaceByAccount(orders().mutableFuturesPositions(), accountKey(), {position});
        const QString clientId = QStringLiteral("4400000000000") + QString::number(++n);
        OrderRequest r = baseRequest(true, clientId);
        r.type = OrderTypeKind::marketStopLoss;
        r.side = OrderSide::sell;
        r.reduceOnly = true;
        r.price.reset();
        r.triggerPrice = 40000 + n;
        if (c.tpsl) {
            r.extra["htxOrderKind"] = "TPSL";
            r.extra["tpsl_order_type"] = "sl";
        }
        // Placed, its answer garbled and its open list unreadable for the whole look-up window.
        fake.garbleNextAnswer(QString::fromLatin1(c.placePath), QByteArray());
        for (int i = 0; i < 60; ++i)
            fake.failWithStatus(QString::fromLatin1(c.listPath), 502);
        ASSERT_EQ(submitStepping(r).requestId, QLatin1String(OrderReason::outcomeUnknown));
        fake.rest.clearScripted(QString::fromLatin1(c.listPath));
        const int placed = int(fake.ledger().size()) - 1;
        ASSERT_GE(placed, 0);
        std::optional<OrderRow> row;
        for (const OrderRow& listed : orders().futuresOpenOrders().accountRows(accountKey()))
            if (OrderRowRules::isTrue(listed, "__outcomeUnknown") && OrderRowRules::trimmed(listed, "clientOrderId") == clientId)
                row = listed;
        ASSERT_TRUE(row);
        const auto kindCancels = [&] {
            // The kind's cancel: its REST path, or (cross) its socket operation.
            qsizetype n = fake.requestsTo(QString::fromLatin1(c.cancelPath)).size();
            const QByteArray op = c.tpsl ? "\"cancel_cross_tpsl_order\"" : "\"cancel_cross_trigger_order\"";
            for (const QByteArray& f : fake.framesReceivedOn(QStringLiteral("/linear-swap-trade")))
                n += f.contains(op) ? 1 : 0;
            return n;
        };
        const auto before = kindCancels();
        auto cancel = start(orders().cancelFuturesOrderByAccountKey(accountKey(), *row));
        // However long the look-up takes, the cancel ends by reaching the kind's cancel.
        ASSERT_TRUE(waitUntilDone(*cancel));
        const OrderResult result = cancel->value.value_or(OrderResult());
        EXPECT_TRUE(result.success) << result.message.value_or("").toStdString();
        EXPECT_GE(kindCancels() - before, 1);
        EXPECT_EQ(fake.ledger()[placed].status, 7) << "cancelled at the exchange";
        EXPECT_FALSE(pendingRow(clientId, true));
        EXPECT_FALSE(orders().pendingOutcomeClientIds().contains(clientId));
    }
}

// A swap trigger whose write went unanswered is found by its attributes in its contract's lists, read
// page by page; it takes only an order created after its write and before the app's next write of the
// same shape, and two orders that both fit keep it unknown.
TEST_F(HtxAnswerOutcomes, ATriggerIsLookedUpPageByPageAndOnlyAnOrderOfItsOwnWriteSettlesIt)
{
    struct Case
    {
        const char* name;
        int othersOnItsContract;  // newer triggers of another shape: it lies on a later page
        bool sameShapeByTheApp;    // the app writes the same shape again, answered
        bool sameShapeElsewhere;   // an order of the same shape placed on the exchange's site
        bool settled;
    };
    const Case cases[] = {
        {"second contract, second page", 60, false, false, true},
        {"the same shape written again by the app", 0, true, false, true},
        {"two orders fit", 0, false, true, false},
    };
    const QString openList = QStringLiteral("/linear-swap-api/v1/swap_cross_trigger_openorders");
    const QString history = QStringLiteral("/linear-swap-api/v1/swap_cross_trigger_hisorders");
    auto refresh = [&] {
        OrderRefreshOptions options;
        options.bypassGlobalLimiter = true;
        auto run = startVoid(orders().refreshOrdersForAccount(account(), false, true, options));
        ASSERT_TRUE(spinUntil([&] { return run->done; }, 20000));
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString clientId = QStringLiteral("4500000000000") + QString::number(n);
        OrderRequest r = baseRequest(true, clientId);
        r.symbol = QStringLiteral("ETHUSDT");
        r.type = OrderTypeKind::marketStopLoss;
        r.price.reset();
        r.referencePrice = 2300;
        r.triggerPrice = 2400 + n;
        // On BTC-USDT too, so a list of every contract would be longer still.
        for (int i = 0; i < 25; ++i)
            fake.addTriggerOrder(key(), QStringLiteral("BTC-USDT"), QStringLiteral("buy"), 44000 + i, 2);
        fake.garbleNextAnswer(QStringLiteral("/linear-swap-api/v1/swap_cross_trigger_order"), QByteArray());
        for (int i = 0; i < 60; ++i) {
            fake.failWithStatus(openList, 502);
            fake.failWithStatus(history, 502);
        }
        ASSERT_EQ(submitStepping(r).requestId, QLatin1String(OrderReason::outcomeUnknown));
        fake.rest.clearScripted(openList);
        fake.rest.clearScripted(history);
        ASSERT_TRUE(pendingRow(clientId, true));
        for (int i = 0; i < c.othersOnItsContract; ++i)
            fake.addTriggerOrder(key(), QStringLiteral("ETH-USDT"), QStringLiteral("buy"), 2500 + i, 2);
        if (c.sameShapeByTheApp) {
            OrderRequest again = r;
            again.clientOrderId = clientId + QStringLiteral("9");
            ASSERT_TRUE(submitStepping(again).success);
        }
        if (c.sameShapeElsewhere)
            fake.addTriggerOrder(key(), QStringLiteral("ETH-USDT"), QStringLiteral("buy"), *r.triggerPrice, 2);
        const auto pagesAsked = fake.requestsTo(openList).size();
        manualClock().advance(1000);
        refresh();
        EXPECT_NE(pendingRow(clientId, true).has_value(), c.settled);
        EXPECT_NE(orders().pendingOutcomeClientIds().contains(clientId), c.settled);
        if (c.othersOnItsContract > 50) {
            int secondPages = 0;
            const auto asked = fake.requestsTo(openList);
            for (qsizetype i = qsizetype(pagesAsked); i < asked.size(); ++i)
                secondPages += asked[i].body.contains("\"contract_code\":\"ETH-USDT\"") && asked[i].body.contains("\"page_index\":2");
            EXPECT_GE(secondPages, 1) << "its contract's list read past the first page";
        }
        int placed = 0;
        for (const auto& o : fake.ledger())
            placed += o.via == u"rest" && o.contractCode == u"ETH-USDT" && o.triggerPrice == *r.triggerPrice ? 1 : 0;
        EXPECT_EQ(placed, c.sameShapeByTheApp ? 2 : 1) << "one order per write";
    }
}

// A spot stop order the client-order query does not know is looked up in its symbol's algo-order lists,
// page by page: found behind a full first page, it settles.
TEST_F(HtxSpotSocketOutcomes, ASpotStopOrderIsFoundInTheAlgoOrderListsPastTheirFirstPage)
{
    fake.spotStopsOnlyAsAlgo = true;
    fake.algoSpecificBlind = true;
    const QString opening = QStringLiteral("/v2/algo-orders/opening");
    const QString clientId = QStringLiteral("46000000000001");
    OrderRequest r = baseRequest(false, clientId);
    r.type = OrderTypeKind::limitStopLoss;
    r.price = 44100;
    r.triggerPrice = 44000;
    fake.queueSpotTradeFault(FakeHtx::SpotTradeFault::closeBeforeAck);
    for (int i = 0; i < 60; ++i)
        fake.failWithStatus(opening, 502);
    ASSERT_EQ(submitStepping(r).requestId, QLatin1String(OrderReason::outcomeUnknown));
    fake.rest.clearScripted(opening);
    ASSERT_TRUE(pendingRow(clientId, false));
    for (int i = 0; i < 120; ++i) {
        FakeHtx::SpotOrder other;
        other.apiKey = key();
        other.clientOrderId = QStringLiteral("elsewhere%1").arg(i);
        other.symbol = QStringLiteral("btcusdt");
        other.type = QStringLiteral("buy-stop-limit");
        other.amount = QStringLiteral("0.01");
        other.price = QStringLiteral("45000");
        other.stopPrice = QStringLiteral("44900");
        other.op = QStringLiteral("gte");
        fake.addSpotOrder(other);
    }
    const auto asked = fake.requestsTo(opening).size();
    OrderRefreshOptions options;
    options.bypassGlobalLimiter = true;
    auto run = startVoid(orders().refreshOrdersForAccount(account(), false, false, options));
    ASSERT_TRUE(spinUntil([&] { return run->done; }, 20000));
    EXPECT_FALSE(pendingRow(clientId, false)) << "found in the open algo orders";
    EXPECT_FALSE(orders().pendingOutcomeClientIds().contains(clientId));
    int secondPages = 0;
    const auto requests = fake.requestsTo(opening);
    for (qsizetype i = qsizetype(asked); i < requests.size(); ++i)
        secondPages += requests[i].query.hasQueryItem(QStringLiteral("fromId")) ? 1 : 0;
    EXPECT_GE(secondPages, 1) << "read past the first page";
    EXPECT_EQ(fake.spotSubmissionsOf(clientId), 1);
}

// A spot order or cancel whose trade socket cannot be reached is refused with that reason: nothing
// goes by REST and nothing is placed.
TEST_F(HtxAnswerOutcomes, SpotOrdersAndCancelsNeverGoByRest)
{
    for (const OrderTypeKind type : {OrderTypeKind::limit, OrderTypeKind::limitStopLoss}) {
        OrderRequest r = baseRequest(false, QStringLiteral("47000000000001"));
        r.type = type;
        r.triggerPrice = 44000;
        r.price = 44100;
        const OrderResult result = submitStepping(r);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.delivery, OrderDelivery::notSent);
        EXPECT_EQ(result.message.value_or(""), lookUpText("htx_spot_trade_ws_auth_failed"));
    }
    JsonObject row;
    row["symbol"] = "btcusdt";
    row["orderId"] = "123";
    const JsonObject cancel = await(service().cancelSpotOrder(account(), row));
    EXPECT_FALSE(JsonRead::boolean(Json(cancel), "success"));
    EXPECT_EQ(JsonRead::str(Json(cancel), "message"), lookUpText("htx_spot_cancel_ws_auth_failed"));
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/v1/order/orders/place")).isEmpty());
    EXPECT_TRUE(fake.requestsTo(QStringLiteral("/v1/order/orders/123/submitcancel")).isEmpty());
    EXPECT_TRUE(fake.spotLedger().isEmpty());
}

// A spot order written to the trade socket without an answer is an unknown outcome, settled by its
// look-up, and never written again.
TEST_F(HtxSpotSocketOutcomes, ASpotOrderWithoutAnAnswerIsSettledByItsLookUp)
{
    int n = 0;
    for (const OrderTypeKind type : {OrderTypeKind::limit, OrderTypeKind::limitStopLoss}) {
        SCOPED_TRACE(int(type));
        const QString clientId = QStringLiteral("4800000000000") + QString::number(++n);
        OrderRequest r = baseRequest(false, clientId);
        r.type = type;
        r.triggerPrice = 44000 + n;
        r.price = 44100;
        const auto before = fake.spotLedger().size();
        fake.queueSpotTradeFault(FakeHtx::SpotTradeFault::closeBeforeAck);
        const OrderResult result = submitStepping(r);
        EXPECT_EQ(fake.spotLedger().size(), before + 1) << "the exchange holds the order once";
        EXPECT_EQ(fake.spotSubmissionsOf(clientId), 1) << "never sent again";
        EXPECT_TRUE(result.success || result.requestId == QLatin1String(OrderReason::outcomeUnknown))
            << result.message.value_or("").toStdString();
        EXPECT_TRUE(fake.requestsTo(QStringLiteral("/v1/order/orders/place")).isEmpty());
    }
}
