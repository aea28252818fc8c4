// TP/SL of HTX swap orders and positions: sent with the order, listed, cancelled, and read every
// 3 s while a position is held.
#include "htx_fixture.h"

#include "common/services/htx/htx_order_adapters.h"
#include "common/services/htx/htx_swap_orders.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "support/fake_venue_support.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::htx;

namespace {

constexpr const char* kAccountKey = "HTX:id:1";

OrderRequest limitRequest(double price, const QString& clientId)
{
    OrderRequest r;
    r.platform = QStringLiteral("HTX");
    r.symbol = QStringLiteral("BTCUSDT");
    r.marketType = OrderMarketType::futures;
    r.side = OrderSide::buy;
    r.type = OrderTypeKind::limit;
    r.quantity = 0.002;
    r.price = price;
    r.clientOrderId = clientId;
    return r;
}

// A standalone take-profit or stop-loss order closing a long.
OrderRequest tpSlRequest(const char* leg, double trigger)
{
    OrderRequest r = limitRequest(0, {});
    r.type = OrderTypeKind::marketStopLoss;
    r.price.reset();
    r.side = OrderSide::sell;
    r.reduceOnly = true;
    r.triggerPrice = trigger;
    r.referencePrice = 43000;
    r.extra["htxOrderKind"] = "TPSL";
    r.extra["tpsl_order_type"] = leg;
    return r;
}

class HtxTpSl : public HtxFixture
{
protected:
    OrderAccount account() const
    {
        OrderAccount a;
        a.platform = QStringLiteral("HTX");
        a.apiKey = key();
        a.apiSecret = secret();
        a.accountKey = QString::fromLatin1(kAccountKey);
        return a;
    }
    OrderResult submit(const OrderRequest& r) { return await(service().submitFuturesOrder(account(), r)); }
    QList<Json> openOrders() { return await(service().fetchFuturesOpenOrders(key(), {}, secret())); }
    int requests(const char* path) const { return int(fake.requestsTo(QString::fromLatin1(path)).size()); }
    // An order service whose one stored account is this fake's.
    OrderService& orders()
    {
        if (!m_orders) {
            m_orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
            m_orders->setAccountSource({.records = [this] { return m_records; },
                                        .currentLoggedIn = {},
                                        .withCredentials = {}});
            m_records = {Json(JsonObject{{"id", 1},
                                         {"platform", "HTX"},
                                         {"name", "main"},
                                         {"apiKey", key().toStdString()},
                                         {"apiSecret", secret().toStdString()}})};
        }
        return *m_orders;
    }
    QList<OrderRow> rowsOf(const OrderRowList& list)
    {
        QList<OrderRow> out;
        for (const OrderRow& r : list.accountRows(QString::fromLatin1(kAccountKey)))
            out << r;
        return out;
    }
    QList<OrderRow> tpSlRows()
    {
        QList<OrderRow> out;
        for (const OrderRow& r : rowsOf(orders().futuresOpenOrders()))
            if (isTpSlOpenOrderRow(r))
                out << r;
        return out;
    }

    QList<Json> m_records;

private:
    OrderService* m_orders = nullptr;
};

} // namespace

TEST(HtxTpSlRules, TpSlRowsAndTheirLegs)
{
    const auto raw = parseJsonBytes(R"({"contract_code":"BTC-USDT","margin_mode":"cross","volume":2,"tpsl_order_type":"sl","direction":"buy","order_id":71,"order_id_str":"71","trigger_type":"ge","trigger_price":45000,"order_price":0,"order_price_type":"optimal_5","status":2,"created_at":1,"source_order_id":"70"})");
    const auto row = mapSwapTpSlOpenRow(raw->get_object(), ContractMeta{0.001, 0.1});
    ASSERT_TRUE(row);
    const JsonObject& o = row->as_object();
    // Buying closes a short; the trigger is the stop-loss of that short.
    EXPECT_EQ(OrderRowRules::text(o, "positionSide"), "SHORT");
    EXPECT_TRUE(OrderRowRules::isTrue(o, "reduceOnly"));
    EXPECT_TRUE(OrderRowRules::isTrue(o, "isTpSl"));
    EXPECT_EQ(OrderRowRules::num(o, "stopLossPrice"), 45000);
    EXPECT_EQ(OrderRowRules::num(o, "takeProfitPrice"), 0);
    EXPECT_EQ(OrderRowRules::text(o, "relatedOrderId"), "70");
    EXPECT_EQ(tpSlRowSide(o), "sl");

    struct Case
    {
        const char* name;
        const char* row;
        bool tpsl;
    };
    const Case cases[] = {
        {"another exchange's TP/SL row", R"({"platform":"BINANCE","isTpSl":true})", false},
        {"TP/SL sub type in lower case", R"({"platform":"HTX","algoSubType":" tpsl "})", true},
        {"limit order carrying a TP", R"({"platform":"HTX","takeProfitPrice":45000,"isAlgo":false,"reduceOnly":false})", false},
        {"reduce-only plan order with a SL", R"({"stopLossPrice":41000,"isPlan":true,"reduceOnly":true})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isTpSlOpenOrderRow(parseJsonBytes(c.row)->get_object()), c.tpsl);
    }
}

// A limit order's TP/SL goes to HTX with it; the open list names it only through the relation
// query, which is asked again after 60 s when found and after 10 s when empty.
TEST_F(HtxTpSl, AttachedTpSlGoesWithTheOrderAndComesBackFromTheRelationQuery)
{
    ManualClock& clock = manualClock();
    OrderRequest r = limitRequest(43000, QStringLiteral("5001"));
    r.extra["tp_trigger_price"] = "0";
    r.extra["tpTriggerPx"] = 45000.04;
    r.extra["sl_trigger_price"] = 41000;
    ASSERT_TRUE(submit(r).success);
    ASSERT_TRUE(submit(limitRequest(42000, QStringLiteral("5002"))).success);
    const FakeHtx::Order withTpSl = fake.ledger()[0];
    EXPECT_EQ(withTpSl.attachedTp, 45000.0) << "the first positive key, on the tick";
    EXPECT_EQ(withTpSl.attachedSl, 41000.0);
    EXPECT_EQ(fake.ledger()[1].attachedTp, 0.0);

    auto pricesOf = [](const QList<Json>& rows, const QString& id) {
        for (const Json& row : rows)
            if (JsonRead::str(row, "orderId") == id)
                return std::pair{JsonRead::num(row, "takeProfitPrice"), JsonRead::num(row, "stopLossPrice")};
        return std::pair{-1.0, -1.0};
    };
    const char* relation = "/linear-swap-api/v1/swap_cross_relation_tpsl_order";
    QList<Json> open = openOrders();
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(pricesOf(open, withTpSl.orderId), (std::pair{45000.0, 41000.0}));
    EXPECT_EQ(pricesOf(open, fake.ledger()[1].orderId), (std::pair{0.0, 0.0}));
    ASSERT_EQ(requests(relation), 1) << "an order without TP/SL is never asked about";
    const auto asked = parseJsonBytes(fake.requestsTo(QString::fromLatin1(relation)).last().body);
    EXPECT_TRUE(asked->at("order_id").is_int64()) << "an all-digit id goes as a number";
    EXPECT_EQ(asked->at("contract_code").as_string(), "BTC-USDT");

    clock.advance(59000);
    EXPECT_EQ(pricesOf(openOrders(), withTpSl.orderId), (std::pair{45000.0, 41000.0}));
    EXPECT_EQ(requests(relation), 1) << "found: kept for 60 s";
    clock.advance(1000);
    // Stale now; this time the answer lists nothing, which is kept for 10 s.
    fake.rest.enqueue(QString::fromLatin1(relation), FakeHttpServer::Reply::json(R"({"status":"ok","data":{"tpsl_order_info":[]}})"));
    EXPECT_EQ(pricesOf(openOrders(), withTpSl.orderId), (std::pair{0.0, 0.0}));
    EXPECT_EQ(requests(relation), 2);
    clock.advance(9000);
    openOrders();
    EXPECT_EQ(requests(relation), 2);
    clock.advance(1000);
    EXPECT_EQ(pricesOf(openOrders(), withTpSl.orderId), (std::pair{45000.0, 41000.0}));
    EXPECT_EQ(requests(relation), 3);
}

// Normal, trigger and TP/SL orders, each order once: the cross lists, and after the cross trigger and
// TP/SL lists their isolated-margin ones (never the isolated normal list). A cross list that fails
// fails the whole snapshot; an isolated one that fails adds nothing. A TP/SL order is cancelled on its
// own path.
TEST_F(HtxTpSl, OpenListsJoinTheCrossListsOnceEach)
{
    ASSERT_TRUE(submit(tpSlRequest("tp", 45000)).success);
    const FakeHtx::Order tp = fake.ledger().last();
    ASSERT_EQ(tp.tpslLeg, "tp");
    fake.isolatedTpSlOpen << QStringLiteral(R"({"contract_code":"ETH-USDT","margin_mode":"isolated","volume":1,"tpsl_order_type":"sl","direction":"sell","order_id":77,"order_id_str":"77","trigger_price":2100,"order_price_type":"optimal_5","status":2,"created_at":5})").toUtf8();
    // Listed by both TP/SL lists: kept once, as the cross list gave it.
    fake.isolatedTpSlOpen << QStringLiteral(R"({"contract_code":"BTC-USDT","margin_mode":"isolated","volume":1,"tpsl_order_type":"tp","direction":"sell","order_id":%1,"order_id_str":"%1","trigger_price":99999,"order_price_type":"optimal_5","status":2,"created_at":5})").arg(tp.orderId).toUtf8();
    fake.isolatedTriggerOpen << QStringLiteral(R"({"contract_code":"ETH-USDT","margin_mode":"isolated","trigger_type":"le","volume":2,"order_type":1,"direction":"sell","offset":"close","lever_rate":5,"order_id":78,"order_id_str":"78","order_price":0,"trigger_price":2000,"created_at":6,"order_price_type":"optimal_20","status":1})").toUtf8();

    QList<Json> open = openOrders();
    ASSERT_EQ(open.size(), 3);
    const Json& cross = open[0];
    EXPECT_EQ(JsonRead::str(cross, "orderId"), "78") << "trigger lists before the TP/SL lists";
    EXPECT_EQ(JsonRead::str(open[1], "orderId"), tp.orderId);
    EXPECT_EQ(JsonRead::num(open[1], "takeProfitPrice"), 45000) << "the cross list's copy";
    EXPECT_EQ(JsonRead::str(open[2], "orderId"), "77");
    EXPECT_TRUE(isTpSlOpenOrderRow(open[2].as_object()));
    EXPECT_EQ(JsonRead::str(open[2], "marginType"), "CROSS");
    EXPECT_EQ(parseJsonBytes(fake.requestsTo("/linear-swap-api/v1/swap_tpsl_openorders").last().body)->at("trade_type").as_int64(), 0);
    EXPECT_EQ(requests("/linear-swap-api/v1/swap_openorders"), 0);
    fake.isolatedTpSlOpen.clear();
    fake.isolatedTriggerOpen.clear();
    fake.failWithStatus(QStringLiteral("/linear-swap-api/v1/swap_trigger_openorders"), 502);
    fake.failWithStatus(QStringLiteral("/linear-swap-api/v1/swap_tpsl_openorders"), 502);
    open = openOrders();
    ASSERT_EQ(open.size(), 1) << "failed isolated lists add nothing and fail nothing";
    const Json& tpRow = open[0];
    EXPECT_EQ(JsonRead::str(tpRow, "orderId"), tp.orderId);
    EXPECT_EQ(JsonRead::num(tpRow, "takeProfitPrice"), 45000);
    EXPECT_EQ(JsonRead::str(tpRow, "positionSide"), "LONG");
    EXPECT_EQ(JsonRead::str(tpRow, "marginType"), "CROSS");
    EXPECT_TRUE(isTpSlOpenOrderRow(tpRow.as_object()));
    EXPECT_EQ(parseJsonBytes(fake.requestsTo("/linear-swap-api/v1/swap_cross_tpsl_openorders").last().body)->at("trade_type").as_int64(), 0);

    fake.failWithStatus(QStringLiteral("/linear-swap-api/v1/swap_cross_tpsl_openorders"), 502);
    EXPECT_ANY_THROW(openOrders());

    const JsonObject cancelled = await(service().cancelFuturesOrder(account(), tpRow.as_object()));
    EXPECT_TRUE(JsonRead::boolean(Json(cancelled), "success")) << JsonRead::str(Json(cancelled), "message").toStdString();
    EXPECT_EQ(fake.order(tp.orderId)->status, 7);
    // Over the trade socket with the TP/SL operation; REST is not needed.
    EXPECT_TRUE(fake.framesReceivedOn("/linear-swap-trade").last().contains(R"("op":"cancel_cross_tpsl_order")"));
    EXPECT_EQ(requests("/linear-swap-api/v1/swap_cross_tpsl_cancel"), 0);
    EXPECT_EQ(requests("/linear-swap-api/v1/swap_cross_trigger_cancel"), 0);
    EXPECT_EQ(requests("/linear-swap-api/v1/swap_cross_cancel"), 0);
}

// While the account holds a position its TP/SL orders are read every 3 s into the open orders and
// the position's TP/SL; a failed read keeps them; no position clears them and ends the reads.
TEST_F(HtxTpSl, PositionsKeepTheirTpSlReadEveryThreeSeconds)
{
    ManualClock& clock = manualClock();
    OrderService& svc = orders();
    const QString accountKey = QString::fromLatin1(kAccountKey);
    const char* tpslList = "/linear-swap-api/v1/swap_cross_tpsl_openorders";
    fake.positions[key() + QStringLiteral("|BTC-USDT|buy")] = 3;
    ASSERT_TRUE(submit(tpSlRequest("tp", 45000)).success);
    const QString tpId = fake.ledger().last().orderId;
    // What the order service shows: the position and a normal order of the account.
    const auto raw = parseJsonBytes(R"({"contract_code":"BTC-USDT","volume":3,"direction":"buy","cost_open":43000,"last_price":43000})");
    OrderRows positions{mapSwapPositionRow(raw->get_object(), true, ContractMeta{0.001, 0.1}).as_object()};
    const QString htx = QStringLiteral("HTX");
    svc.lists().replaceByAccount(svc.mutableFuturesPositions(), accountKey, svc.lists().decorateOrders(positions, accountKey, {}, htx));
    OrderRow normal{{"symbol", "BTC-USDT"}, {"orderId", "1"}, {"side", "BUY"}, {"type", "LIMIT"}, {"price", 40000}};
    svc.lists().replaceByAccount(svc.mutableFuturesOpenOrders(), accountKey, svc.lists().decorateOrders({normal}, accountKey, {}, htx));
    EXPECT_FALSE(service().isTpSlPolling(accountKey));
    ASSERT_EQ(await(service().fetchFuturesPositions(key(), {}, secret())).size(), 1);
    ASSERT_TRUE(service().isTpSlPolling(accountKey));

    auto positionTp = [&] { return OrderRowRules::num(rowsOf(svc.futuresPositions()).value(0), "takeProfitPrice"); };
    // A tick still reading when the clock moves on would make the next one skip: each is let end first.
    auto tickEnded = [&] { return spinUntil([&] { return !service().isTpSlPollTickRunning(accountKey); }); };
    ASSERT_TRUE(spinUntil([&] { return tpSlRows().size() == 1; })) << "the first read runs at once";
    ASSERT_TRUE(tickEnded());
    EXPECT_EQ(OrderRowRules::text(tpSlRows()[0], "orderId"), tpId);
    EXPECT_EQ(positionTp(), 45000);
    EXPECT_EQ(rowsOf(svc.futuresOpenOrders()).size(), 2) << "the normal order stays";

    // The exchange ends the TP and holds a new SL: the next tick shows exactly that.
    fake.order(tpId)->status = 7;
    ASSERT_TRUE(submit(tpSlRequest("sl", 41000)).success);
    ASSERT_TRUE(tickEnded());
    const int before = requests(tpslList);
    clock.advance(2999);
    EXPECT_FALSE(spinUntil([&] { return requests(tpslList) > before; }, 100));
    clock.advance(1);
    ASSERT_TRUE(spinUntil([&] { return tpSlRows().size() == 1 && OrderRowRules::num(tpSlRows()[0], "stopLossPrice") == 41000; }));
    ASSERT_TRUE(tickEnded());
    EXPECT_EQ(positionTp(), 0);
    EXPECT_EQ(OrderRowRules::num(rowsOf(svc.futuresPositions()).value(0), "stopLossPrice"), 41000);

    // A failed read keeps the rows and the polling. A tick with a USDT position asks twice: its
    // upsert pull, then the read that replaces the TP/SL rows.
    fake.failWithStatus(QString::fromLatin1(tpslList), 502);
    fake.failWithStatus(QString::fromLatin1(tpslList), 502);
    const int failing = requests(tpslList);
    clock.advance(3000);
    ASSERT_TRUE(spinUntil([&] { return requests(tpslList) >= failing + 2; })) << LogCapture::lines().join(u'\n').right(2500).toStdString();
    ASSERT_TRUE(tickEnded());
    EXPECT_EQ(tpSlRows().size(), 1);
    EXPECT_TRUE(service().isTpSlPolling(accountKey));

    // Asked to poll again while polling: no second timer, no extra read.
    const int polled = requests(tpslList);
    service().syncTpSlPollingByHasPosition(accountKey, true);
    EXPECT_FALSE(spinUntil([&] { return requests(tpslList) > polled; }, 100));

    // No position: the TP/SL rows go (the normal order stays) and the reads end.
    fake.positions.clear();
    EXPECT_TRUE(await(service().fetchFuturesPositions(key(), {}, secret())).isEmpty());
    EXPECT_FALSE(service().isTpSlPolling(accountKey));
    EXPECT_TRUE(tpSlRows().isEmpty());
    EXPECT_EQ(rowsOf(svc.futuresOpenOrders()).size(), 1);
    const int ended = requests(tpslList);
    clock.advance(6000);
    EXPECT_FALSE(spinUntil([&] { return requests(tpslList) > ended; }, 100));
}

// An account that can no longer be found ends its polling and leaves its rows as they are.
TEST_F(HtxTpSl, PollingEndsForAnAccountThatIsGone)
{
    ManualClock& clock = manualClock();
    OrderService& svc = orders();
    const QString accountKey = QString::fromLatin1(kAccountKey);
    const char* tpslList = "/linear-swap-api/v1/swap_cross_tpsl_openorders";
    ASSERT_TRUE(submit(tpSlRequest("tp", 45000)).success);
    service().syncTpSlPollingByHasPosition(accountKey, true);
    ASSERT_TRUE(spinUntil([&] { return tpSlRows().size() == 1; }));
    m_records.clear();
    const int before = requests(tpslList);
    clock.advance(3000);
    ASSERT_TRUE(spinUntil([&] { return !service().isTpSlPolling(accountKey); }));
    EXPECT_EQ(requests(tpslList), before);
    EXPECT_EQ(tpSlRows().size(), 1);
    Q_UNUSED(svc);
}

// HTX sends positions without an open time: a position this app opened shows its opening order's
// creation time; an order adding to it later leaves that time alone.
TEST_F(HtxTpSl, APositionOpenedHereShowsItsOpeningOrdersTime)
{
    ManualClock& clock = manualClock();
    OrderService& svc = orders();
    HtxFuturesAdapter adapter;
    const QString accountKey = QString::fromLatin1(kAccountKey);
    OrderRequest open = limitRequest(0, QStringLiteral("7001"));
    open.type = OrderTypeKind::market;
    open.price.reset();
    ASSERT_TRUE(await(adapter.submitOrder(account(), open)).success);
    const qint64 openedAt = fake.ledger().last().createdAt;
    auto positionsNow = [&] { return await(service().fetchFuturesPositions(key(), {}, secret())); };
    ASSERT_TRUE(spinUntil([&] {
        const QList<Json> rows = positionsNow();
        return rows.size() == 1 && JsonRead::integer(rows[0], "openTime") == openedAt;
    }));
    OrderRows shown;
    for (const Json& j : positionsNow())
        shown.push_back(j.as_object());
    svc.lists().replaceByAccount(svc.mutableFuturesPositions(), accountKey, svc.lists().decorateOrders(shown, accountKey, {}, QStringLiteral("HTX")));

    clock.advance(60000);
    OrderRequest more = open;
    more.clientOrderId = QStringLiteral("7002");
    ASSERT_TRUE(await(adapter.submitOrder(account(), more)).success);
    const int infos = int(fake.requestsTo("/linear-swap-api/v1/swap_cross_order_info").size());
    EXPECT_FALSE(spinUntil([&] { return int(fake.requestsTo("/linear-swap-api/v1/swap_cross_order_info").size()) > infos; }, 100));
    const QList<Json> after = positionsNow();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(JsonRead::num(after[0], "qty"), 4);
    EXPECT_EQ(JsonRead::integer(after[0], "openTime"), openedAt);
}

// What an accepted order shows at once and reads after: an opening market order adds its position
// while none of that side is held; an order with a TP/SL reads the TP/SL orders unless told not to;
// a trigger order reads the trigger lists, where it is found.
TEST_F(HtxTpSl, AcceptedOrdersShowTheirRowsAtOnceAndReadTheirLists)
{
    OrderService& svc = orders();
    HtxFuturesAdapter adapter;
    orders().updatePositionPrice(QStringLiteral("BTC-USDT"), 43000);
    auto positions = [&] { return rowsOf(svc.futuresPositions()); };

    OrderRequest open = limitRequest(0, QStringLiteral("7101"));
    open.type = OrderTypeKind::market;
    open.price.reset();
    open.referencePrice = 43000;
    ASSERT_TRUE(await(adapter.submitOrder(account(), open)).success);
    ASSERT_EQ(positions().size(), 1) << "shown before the submission returns";
    const OrderRow shown = positions().front();
    EXPECT_EQ(OrderRowRules::text(shown, "symbol"), "BTC-USDT");
    EXPECT_EQ(OrderRowRules::text(shown, "positionSide"), "LONG");
    EXPECT_EQ(OrderRowRules::num(shown, "qty"), 2);
    EXPECT_EQ(OrderRowRules::text(shown, "qtyUnit"), "contract");
    EXPECT_EQ(OrderRowRules::num(shown, "openAvgPrice"), 43000);
    EXPECT_EQ(OrderRowRules::text(shown, "mode"), "USDT-M");
    // Held now: a second opening order and a closing one add none.
    OrderRequest more = open;
    more.clientOrderId = QStringLiteral("7102");
    ASSERT_TRUE(await(adapter.submitOrder(account(), more)).success);
    OrderRequest close = open;
    close.clientOrderId = QStringLiteral("7103");
    close.side = OrderSide::sell;
    close.reduceOnly = true;
    ASSERT_TRUE(await(adapter.submitOrder(account(), close)).success);
    EXPECT_EQ(positions().size(), 1);

    // The TP/SL read of a follow-up asks for the cross list with {"trade_type":0} alone (the open-order
    // refresh pages through it).
    auto tpSlReads = [&] {
        int n = 0;
        for (const auto& r : fake.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_cross_tpsl_openorders")))
            n += r.body.contains("page_index") ? 0 : 1;
        return n;
    };
    auto placeWithTp = [&](const QString& clientId, bool suppress) {
        OrderRequest limit = limitRequest(42000, clientId);
        limit.extra["tpTriggerPrice"] = 45000;
        if (suppress)
            limit.extra["htxSuppressOpenOrderTpSlRows"] = true;
        EXPECT_TRUE(await(adapter.submitOrder(account(), limit)).success);
        const QString id = fake.ledger().last().orderId;
        // Listed with the TP it was placed with, kept against snapshots.
        EXPECT_TRUE(spinUntil([&] {
            for (const OrderRow& r : rowsOf(svc.futuresOpenOrders()))
                if (OrderRowRules::text(r, "orderId") == id)
                    return OrderRowRules::num(r, "takeProfitPrice") == 45000;
            return false;
        }));
    };
    const int before = tpSlReads();
    placeWithTp(QStringLiteral("7104"), false);
    EXPECT_TRUE(spinUntil([&] { return tpSlReads() == before + 1; }));
    // Suppressed: its follow-ups end without the read; the next order's read is then the second.
    placeWithTp(QStringLiteral("7105"), true);
    placeWithTp(QStringLiteral("7107"), false);
    EXPECT_TRUE(spinUntil([&] { return tpSlReads() >= before + 2; }));
    EXPECT_EQ(tpSlReads(), before + 2);

    OrderRequest trigger = limitRequest(0, QStringLiteral("7106"));
    trigger.type = OrderTypeKind::marketStopLoss;
    trigger.price.reset();
    trigger.triggerPrice = 44000;
    trigger.referencePrice = 43000;
    trigger.extra["htxOrderKind"] = "TRIGGER";
    const int triggerReads = requests("/linear-swap-api/v1/swap_cross_trigger_openorders");
    const int isolatedReads = requests("/linear-swap-api/v1/swap_trigger_openorders");
    ASSERT_TRUE(await(adapter.submitOrder(account(), trigger)).success);
    const QString triggerId = fake.ledger().last().orderId;
    ASSERT_TRUE(spinUntil([&] { return requests("/linear-swap-api/v1/swap_cross_trigger_openorders") > triggerReads; }));
    // The isolated-margin trigger list is read after the cross one.
    ASSERT_TRUE(spinUntil([&] { return requests("/linear-swap-api/v1/swap_trigger_openorders") > isolatedReads; }));
    ASSERT_TRUE(spinUntil([&] {
        for (const OrderRow& r : rowsOf(svc.futuresOpenOrders()))
            if (OrderRowRules::text(r, "orderId") == triggerId)
                return OrderRowRules::text(r, "algoSubType") == u"TRIGGER" && !OrderRowRules::isTrue(r, "__localOptimisticSubmit");
        return false;
    }));
}
