/*
 * Feeds OKX user channel frames to the service's handler and checks the open order, history, trade
 * and position rows that OrderService then holds for one account. Most tests build a frame from a
 * template, pass it to feed() and read the rows straight afterwards. Two others place orders
 * through the futures adapter on the fake exchange and forward the pushes it sends back over the
 * trade socket. One covers the spot snapshot queries instead. The contract values set in SetUp
 * underlie the conversions between contracts and base units.
 */
#include "okx_fixture.h"

#include "common/services/okx/okx_order_adapter.h"
#include "common/services/okx/okx_spot_rows.h"
#include "common/services/order_service.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::okx;

namespace {

class OkxUserEvents : public OkxFixture
{
protected:
    // The base fixture is set up before anything is added to it. A new OrderService is registered
    // for each test, so no rows or refusal counts carry over. The contract values turn contracts
    // into coins: 5 BTC contracts are 5 × 0.01 = 0.05 BTC.
    void SetUp() override
    {
        OkxFixture::SetUp();
        orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
        okx::rememberContractValue(QStringLiteral("BTC-USDT-SWAP"), 0.01);
        okx::rememberContractValue(QStringLiteral("ETH-USDT-SWAP"), 0.1);
    }
    // The futures flag says which socket the frame came from, not what it holds: a spot order can
    // arrive with it set. Tests read the rows right after this call, so they rely on the frame
    // being applied before it returns.
    void feed(bool futures, const QByteArray& frame) { service().handleUserWsEvent(kAccount, frame, true, futures); }
    // Returns copies, so a list taken before a push does not change with it. The rows keep the
    // order of the list; tests that compare several rows sort them first.
    QList<OrderRow> rowsOf(const OrderRowList& list) const
    {
        QList<OrderRow> out;
        for (const OrderRow& r : list.accountRows(kAccount))
            out.append(r);
        return out;
    }
    // Ids and times are the same for each call, so repeated calls describe one order in different
    // states. The text in extra goes straight after the uTime value and must therefore start with
    // a comma, or the frame is not valid JSON. The instId follows instType, BTC-USDT-SWAP for
    // "SWAP" and BTC-USDT otherwise.
    static QByteArray orderFrame(const char* state, const char* instType = "SWAP", const char* channel = "orders",
                                 const char* extra = "")
    {
        const bool swap = QByteArray(instType) == "SWAP";
        return QStringLiteral(R"({"arg":{"channel":"%1","instType":"ANY","uid":"77"},"data":[{"instType":"%2","instId":"%3","ordId":"7001","clOrdId":"c7001",)"
                              R"("side":"buy","ordType":"limit","px":"40000","sz":"5","accFillSz":"0","state":"%4","posSide":"net","tdMode":"cross",)"
                              R"("cTime":"1700000000000","uTime":"1700000000001"%5}]})")
            .arg(QString::fromLatin1(channel), QString::fromLatin1(instType),
                 swap ? QStringLiteral("BTC-USDT-SWAP") : QStringLiteral("BTC-USDT"), QString::fromLatin1(state),
                 QString::fromLatin1(extra))
            .toUtf8();
    }
    // Takes the positions as comma-separated objects without the enclosing brackets. The text is
    // copied into the frame, so a temporary's constData() need only live for the call.
    static QByteArray positionFrame(const char* items)
    {
        return QByteArray(R"({"arg":{"channel":"positions","instType":"SWAP","uid":"77"},"data":[)") + items + "]}";
    }
    // The size is given in contracts as text and may be negative for a short. Both times are
    // fixed, so two pushes of one position differ only in size and a changed size must be applied
    // even with an equal uTime.
    static QByteArray position(const char* posSide, const char* pos, const char* instId = "BTC-USDT-SWAP")
    {
        return QStringLiteral(R"({"instType":"SWAP","instId":"%1","posSide":"%2","pos":"%3","avgPx":"40000","markPx":"40100","upl":"1","lever":"10","mgnMode":"cross","cTime":"1700000000000","uTime":"1700000000000"})")
            .arg(QString::fromLatin1(instId), QString::fromLatin1(posSide), QString::fromLatin1(pos))
            .toUtf8();
    }

    const QString kAccount = QStringLiteral("acc-okx");
    // Not owned: the registry holds the service, and SetUp points this at the new one before each
    // test body runs.
    OrderService* orders = nullptr;
};

} // namespace

TEST_F(OkxUserEvents, SwapOrderPushesMoveRowsBetweenOpenAndHistory)
{
    feed(true, orderFrame("live"));
    feed(true, orderFrame("live"));  // a duplicated push changes nothing
    ASSERT_EQ(rowsOf(orders->futuresOpenOrders()).size(), 1);
    EXPECT_EQ(JsonRead::str(Json(rowsOf(orders->futuresOpenOrders()).front()), "platform"), "OKX");
    EXPECT_EQ(JsonRead::str(Json(rowsOf(orders->futuresOpenOrders()).front()), "clientOrderId"), "c7001");
    feed(true, orderFrame("partially_filled"));
    EXPECT_EQ(rowsOf(orders->futuresOpenOrders()).size(), 1);
    // This frame has the same uTime as the live one before it. An equal time must not count as
    // stale, or the order would stay open for good.
    feed(true, orderFrame("filled"));
    EXPECT_TRUE(rowsOf(orders->futuresOpenOrders()).isEmpty());
    ASSERT_EQ(rowsOf(orders->futuresOrderHistory()).size(), 1);
    // Acknowledgements and other channels change nothing.
    feed(true, R"({"event":"subscribe","arg":{"channel":"orders","instType":"SWAP"}})");
    feed(true, R"({"arg":{"channel":"account"},"data":[{"details":[]}]})");
    // Input that cannot be parsed must be dropped quietly; an exception leaving the handler would
    // fail the test here.
    feed(true, "not json");
    EXPECT_TRUE(rowsOf(orders->futuresOpenOrders()).isEmpty());
    // An algo push on the business socket is an algo row.
    feed(true, QByteArray(R"({"arg":{"channel":"orders-algo","instType":"ANY"},"data":[{"instType":"SWAP","instId":"BTC-USDT-SWAP","algoId":"9001","algoClOrdId":"a9001","side":"sell","ordType":"conditional","sz":"2","slTriggerPx":"39000","state":"live","cTime":"1700000000000"}]})"));
    ASSERT_EQ(rowsOf(orders->futuresOpenOrders()).size(), 1);
    EXPECT_TRUE(JsonRead::boolean(Json(rowsOf(orders->futuresOpenOrders()).front()), "isAlgo"));
}

TEST_F(OkxUserEvents, PositionPushesMergeAndCloseBySide)
{
    // The manual clock is taken before the first push, so that the advances below count from it
    // and the test need not wait.
    manualClock();
    // Rows are told apart by instrument and side, so a BTC long and a BTC short are held at the
    // same time. With the ETH net position that makes three.
    feed(true, positionFrame(position("long", "3") + "," + position("short", "-2") + "," + position("net", "1", "ETH-USDT-SWAP")));
    ASSERT_EQ(rowsOf(orders->futuresPositions()).size(), 3);
    // A change of one position keeps the others.
    feed(true, positionFrame(position("long", "4")));
    ASSERT_EQ(rowsOf(orders->futuresPositions()).size(), 3);
    // A subscription acknowledgement has no data: nothing changes.
    feed(true, R"({"event":"subscribe","arg":{"channel":"positions","instType":"SWAP"}})");
    EXPECT_EQ(rowsOf(orders->futuresPositions()).size(), 3);
    // A zero long closes the long and keeps the short (once the last non-empty push is 5 s old).
    manualClock().advance(6000);
    feed(true, positionFrame(position("long", "0").constData()));
    QStringList sides;
    for (const OrderRow& r : rowsOf(orders->futuresPositions()))
        sides << JsonRead::str(Json(r), "symbol") + "/" + JsonRead::str(Json(r), "positionSide");
    // The BTC short and the ETH position remain.
    EXPECT_EQ(sides.size(), 2) << sides.join(' ').toStdString();
    EXPECT_FALSE(sides.join(' ').contains("BTC-USDT-SWAP/LONG")) << sides.join(' ').toStdString();
    // posData of balance_and_position updates a position too.
    manualClock().advance(6000);
    // A net size of 0 has no sign to tell long from short, yet it must find the row that the net
    // size of 1 opened. Of the two rows left, one goes.
    feed(true, R"({"arg":{"channel":"balance_and_position"},"data":[{"balData":[],"posData":[{"instType":"SWAP","instId":"ETH-USDT-SWAP","posSide":"net","pos":"0","avgPx":"2000"}]}]})");
    EXPECT_EQ(rowsOf(orders->futuresPositions()).size(), 1);
}

TEST_F(OkxUserEvents, SpotPushesKeepOrderingOpenAndAddFills)
{
    // The state "ordering" must be taken as open; handled as an ended or unknown state, the order
    // would vanish from the list before it fills.
    feed(false, orderFrame("ordering", "SPOT"));
    ASSERT_EQ(rowsOf(orders->spotOpenOrders()).size(), 1);
    // One push does three things: it takes the order out of the open list, puts it into the
    // history and records the fill as a trade. The quote amount comes from the fill, 0.5 × 100 =
    // 50, and not from the order's own size and price of 5 and 40000.
    feed(false, orderFrame("filled", "SPOT", "orders", R"(,"fillSz":"0.5","fillPx":"100","tradeId":"t1","fee":"-0.01","feeCcy":"USDT","fillTime":"1700000000002")"));
    EXPECT_TRUE(rowsOf(orders->spotOpenOrders()).isEmpty());
    EXPECT_EQ(rowsOf(orders->spotOrderHistory()).size(), 1);
    ASSERT_EQ(rowsOf(orders->spotTradeHistory()).size(), 1);
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(rowsOf(orders->spotTradeHistory()).front()), "quoteQty"), 50);
    // A spot order on the swap socket goes to the spot lists.
    feed(true, orderFrame("live", "SPOT").replace("7001", "7002"));
    EXPECT_EQ(rowsOf(orders->spotOpenOrders()).size(), 1);
    EXPECT_TRUE(rowsOf(orders->futuresOpenOrders()).isEmpty());
}

TEST_F(OkxUserEvents, SpotQueriesListOpenOrdersAndHistoryAndFailTogether)
{
    FakeOkx::Account* a = fake.account(key());
    // The second record is a swap order and must not be among the spot rows: the two rows expected
    // below are order 1 and the algo order 3.
    a->ordersPending = R"([{"instType":"SPOT","instId":"BTC-USDT","ordId":"1","clOrdId":"s1","side":"buy","ordType":"limit","px":"50000","sz":"0.002","state":"live","uTime":"1700000000000"},
                          {"instType":"SWAP","instId":"BTC-USDT-SWAP","ordId":"2","side":"buy","ordType":"limit","px":"1","sz":"1","state":"live"}])";
    a->algoPending["conditional"] = R"([{"instType":"SPOT","instId":"BTC-USDT","algoId":"3","algoClOrdId":"s3","side":"sell","ordType":"conditional","sz":"0.002","slTriggerPx":"45000","state":"live"}])";
    a->algoHistory["trigger|effective"] = R"([{"instType":"SPOT","instId":"BTC-USDT","algoId":"4","side":"buy","ordType":"trigger","sz":"1","triggerPx":"100","state":"effective"}])";
    a->ordersHistory = R"([{"instType":"SPOT","instId":"BTC-USDT","ordId":"5","side":"sell","ordType":"market","sz":"0.1","state":"filled","cTime":"1700000000000"}])";
    const QList<Json> open = await(service().fetchSpotOpenOrders(key(), passphrase(), secret()));
    ASSERT_EQ(open.size(), 2);
    EXPECT_EQ(JsonRead::str(open[0], "clientOrderId"), "s1");
    // The order's quote amount is price times size, 50000 × 0.002 = 100.
    EXPECT_DOUBLE_EQ(JsonRead::num(open[0], "quoteQty"), 100);
    EXPECT_EQ(JsonRead::str(open[0], "typeLabel"), lookUpText("limit_label"));
    EXPECT_TRUE(JsonRead::boolean(open[1], "isAlgo"));
    for (const auto& r : fake.requestsTo("/api/v5/trade/orders-pending"))
        EXPECT_EQ(r.query.queryItemValue("instType"), "SPOT");
    const QList<Json> history = await(service().fetchSpotOrderHistory(key(), passphrase(), secret()));
    QStringList ids;
    for (const Json& r : history)
        ids << JsonRead::str(r, "orderId");
    EXPECT_EQ(ids.join(','), "5") << "an effective algo order is active: it never reaches the history";
    EXPECT_EQ(fake.requestsTo("/api/v5/trade/orders-algo-history").size(), 9);
    // One failing list fails the snapshot: never an empty account.
    fake.failWithStatus("/api/v5/trade/orders-algo-pending", 500);
    EXPECT_THROW(await(service().fetchSpotOpenOrders(key(), passphrase(), secret())), std::exception);
}

TEST_F(OkxUserEvents, AnOrderPlacedOnTheFakeComesBackAsAnOpenRow)
{
    auto adapter = std::make_shared<OkxFuturesAdapter>();
    orders->registerAdapter(adapter, OrderMarketType::futures);
    // The secret comes before the passphrase here, whereas the fetch calls above take the
    // passphrase first.
    OrderAccount account{"OKX", key(), secret(), passphrase(), kAccount};
    // The trade socket is opened and logged in ahead, as the account's session does.
    ASSERT_TRUE(await(adapter->warmupConnection(account, OrderMarketType::futures)));
    OrderRequest r;
    r.platform = "OKX";
    r.symbol = "BTCUSDT";
    r.marketType = OrderMarketType::futures;
    r.type = OrderTypeKind::limit;
    // Requests give the size in coins and rows give it in contracts. With 0.01 BTC to a contract,
    // 0.03 becomes the quantity of 3 checked at the end.
    r.quantity = 0.03;
    r.price = 39000;
    r.clientOrderId = "ev1";
    // The orders channel's push arrives on the trade socket; handed to the handler here.
    QByteArray pushed;
    ASSERT_TRUE(await(adapter->submitOrder(account, r)).success);
    auto* stream = WebSocketService::to().stream(OrderWsAdapterBase::connectionKey("OKX", OrderMarketType::futures, kAccount));
    ASSERT_TRUE(stream);
    // The listener is connected before the fake changes the order's state, so that push cannot be
    // missed. The closing quote in the search text keeps "orders-algo" frames out, and other
    // traffic on the socket is ignored.
    QObject::connect(stream, &WebSocketMessageStream::received, [&](const QByteArray& data, bool) {
        if (data.contains("\"channel\":\"orders\""))
            pushed = data;
    });
    fake.setOrderState("ev1", "live");
    // The push arrives through the event loop, so the loop has to run until the listener has
    // stored it.
    ASSERT_TRUE(spinUntil([&] { return !pushed.isEmpty(); }, 5000));
    feed(true, pushed);
    ASSERT_EQ(rowsOf(orders->futuresOpenOrders()).size(), 1);
    EXPECT_EQ(JsonRead::str(Json(rowsOf(orders->futuresOpenOrders()).front()), "clientOrderId"), "ev1");
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(rowsOf(orders->futuresOpenOrders()).front()), "qty"), 3);
}

// Order pushes that arrive twice, or an older state after a newer one: every order the exchange
// holds live shows once in the open orders, and an ended order never comes back there.
TEST_F(OkxUserEvents, DuplicatedAndReorderedPushesLeaveTheExchangesRows)
{
    auto adapter = std::make_shared<OkxFuturesAdapter>();
    orders->registerAdapter(adapter, OrderMarketType::futures);
    OrderAccount account{"OKX", key(), secret(), passphrase(), kAccount};
    // The trade socket is opened and logged in ahead, as the account's session does.
    ASSERT_TRUE(await(adapter->warmupConnection(account, OrderMarketType::futures)));
    for (const FakeOkx::PushFault fault : {FakeOkx::PushFault::duplicate, FakeOkx::PushFault::reorder}) {
        SCOPED_TRACE(int(fault));
        // Both lists are emptied for each fault, because the final check compares whole lists and
        // rows of the first pass would break the second.
        orders->mutableFuturesOpenOrders().assignAll({});
        orders->mutableFuturesOrderHistory().assignAll({});
        fake.pushFault = fault;
        // The tag gives each pass its own client ids, d0 to d3 and then r0 to r3. With the same
        // ids the second pass would meet orders that the first had already ended.
        const QString tag = fault == FakeOkx::PushFault::duplicate ? QStringLiteral("d") : QStringLiteral("r");
        QStringList ids;
        QMetaObject::Connection forwarding;
        for (int i = 0; i < 4; ++i) {
            OrderRequest r;
            r.platform = "OKX";
            r.symbol = "BTCUSDT";
            r.marketType = OrderMarketType::futures;
            r.type = OrderTypeKind::limit;
            r.quantity = 0.01 * (i + 1);
            r.price = 39000 + i;
            r.clientOrderId = tag + QString::number(i);
            ASSERT_TRUE(await(adapter->submitOrder(account, r)).success);
            ids << r.clientOrderId.value();
            // A default-constructed Connection converts to false, so the forwarding is set up once
            // in a pass, after the first order. Connecting for each order would hand every push to
            // the handler several times and add duplicates the fault did not cause.
            if (!forwarding) {
                // The orders channel arrives on the trade socket; every push goes to the handler.
                auto* stream = WebSocketService::to().stream(
                    OrderWsAdapterBase::connectionKey("OKX", OrderMarketType::futures, kAccount));
                ASSERT_TRUE(stream);
                forwarding = QObject::connect(stream, &WebSocketMessageStream::received, [this](const QByteArray& data, bool) {
                    if (data.contains("\"channel\":\"orders\""))
                        feed(true, data);
                });
            }
        }
        // One fills, one is cancelled, right after a push of them live: reordered, the live push of
        // each arrives after its end.
        fake.setOrderState(ids[1], "live");
        fake.setOrderState(ids[1], "filled");
        fake.setOrderState(ids[2], "live");
        fake.setOrderState(ids[2], "canceled");
        fake.setOrderState(ids[0], "live");
        fake.setOrderState(ids[3], "live");
        // Sorting makes the comparison independent of the order in which pushes arrive. The
        // expected lists are already sorted, since their ids are taken in rising order.
        auto clientIds = [](const QList<OrderRow>& rows) {
            QStringList out;
            for (const OrderRow& r : rows)
                out << JsonRead::str(Json(r), "clientOrderId");
            out.sort();
            return out;
        };
        const QStringList live{ids[0], ids[3]};
        const QStringList ended{ids[1], ids[2]};
        // Whole lists are compared, so a row shown twice fails as surely as a missing one or an
        // ended order that came back. On a timeout both lists are printed.
        ASSERT_TRUE(spinUntil([&] {
            return clientIds(rowsOf(orders->futuresOpenOrders())) == live
                && clientIds(rowsOf(orders->futuresOrderHistory())) == ended;
        })) << clientIds(rowsOf(orders->futuresOpenOrders())).join(u' ').toStdString() << " / "
            << clientIds(rowsOf(orders->futuresOrderHistory())).join(u' ').toStdString();
        // The next pass connects again. Were this connection left in place, each of its pushes
        // would be fed twice.
        QObject::disconnect(forwarding);
        fake.pushFault = FakeOkx::PushFault::none;
    }
}

TEST_F(OkxUserEvents, WrongAndStaleOrderPushesChangeNoRow)
{
    // The parameters are ordered for the callers and the placeholders for the JSON, so the arg()
    // list has to match %1 to %5: id, price, filled size, state, time. The client id stays c1
    // throughout.
    auto push = [](const char* state, const char* id, const char* filled, const char* uTime, const char* px = "40000") {
        return QStringLiteral(R"({"arg":{"channel":"orders","instType":"ANY"},"data":[{"instType":"SWAP","instId":"BTC-USDT-SWAP",)"
                              R"("ordId":"%1","clOrdId":"c1","side":"buy","ordType":"limit","px":"%2","sz":"5","accFillSz":"%3",)"
                              R"("state":"%4","posSide":"net","tdMode":"cross","cTime":"1700000000000","uTime":"%5"}]})")
            .arg(QString::fromLatin1(id), QString::fromLatin1(px), QString::fromLatin1(filled),
                 QString::fromLatin1(state), QString::fromLatin1(uTime))
            .toUtf8();
    };
    // Each open order becomes its id and filled size, such as "8001 2", so one comparison shows
    // both a stray row and a changed fill.
    auto open = [this] {
        QStringList out;
        for (const OrderRow& r : rowsOf(orders->futuresOpenOrders()))
            out << JsonRead::str(Json(r), "orderId") + u' ' + QString::number(JsonRead::num(Json(r), "executedQty"));
        return out;
    };
    feed(true, push("partially_filled", "8001", "2", "1700000000002"));
    ASSERT_EQ(open(), QStringList{"8001 2"});
    // The held row has 2 filled at time ...002. The first three pushes are newer but have an
    // unknown state, a malformed id or a price that is no number. The fourth is older. The fifth
    // is newer, yet its filled size drops from 2 to 1, which cannot happen to a real order, so the
    // time alone does not decide.
    for (const QByteArray& wrong : {push("weird", "8001", "3", "1700000000003"), push("canceled", "8001x", "2", "1700000000003"),
                                    push("live", "8001", "3", "1700000000003", "nan"),
                                    push("partially_filled", "8001", "1", "1700000000001"),
                                    push("partially_filled", "8001", "1", "1700000000004")})
        feed(true, wrong);
    EXPECT_EQ(open(), QStringList{"8001 2"});
    // Five pushes left the row alone but only three count as refused, which matches the three with
    // a bad field. The two that merely go backwards are ignored without being counted.
    EXPECT_EQ(orders->wsOrderEvents().refusedCount(), 3);
    feed(true, push("canceled", "8001", "2", "1700000000005"));
    // An end is final: this live push has a later time than the cancel, ...009 against ...005, and
    // still must not reopen the order.
    feed(true, push("live", "8001", "2", "1700000000009"));
    EXPECT_TRUE(open().isEmpty());
}

TEST_F(OkxUserEvents, PositionPushesMergeByKeyAndCarryBaseUnits)
{
    okx::rememberContractValue(QStringLiteral("BTC-USDT-SWAP"), 0.01);
    // Each position becomes symbol, side, contracts and base quantity in one string, sorted so
    // that row order does not matter.
    auto held = [this] {
        QStringList out;
        for (const OrderRow& r : rowsOf(orders->futuresPositions()))
            out << JsonRead::str(Json(r), "symbol") + u' ' + JsonRead::str(Json(r), "positionSide") + u' '
                    + QString::number(JsonRead::num(Json(r), "qty")) + u' '
                    + QString::number(JsonRead::num(Json(r), "baseQty"));
        out.sort();
        return out;
    };
    feed(true, positionFrame((position("long", "5") + "," + position("short", "2")).constData()));
    // The base quantity is contracts times contract value: 5 × 0.01 = 0.05 and 2 × 0.01 = 0.02.
    ASSERT_EQ(held(), (QStringList{"BTC-USDT-SWAP LONG 5 0.05", "BTC-USDT-SWAP SHORT 2 0.02"}));
    // A push naming only the long leaves the short; the notional is of the base quantity.
    feed(true, positionFrame(position("long", "6").constData()));
    EXPECT_EQ(held(), (QStringList{"BTC-USDT-SWAP LONG 6 0.06", "BTC-USDT-SWAP SHORT 2 0.02"}));
    for (const OrderRow& r : rowsOf(orders->futuresPositions())) {
        if (JsonRead::str(Json(r), "positionSide") == "LONG") {
            // 0.06 × 40100 is 2406. Multiplying the 6 contracts by the mark price would give
            // 240600, a hundred times too much.
            EXPECT_NEAR(JsonRead::num(Json(r), "notional"), 0.06 * 40100, 1e-6);
        }
    }
}

// A push naming a contract whose value the catalogue does not hold is applied at once: its row counts
// contracts, no figure is made up from them, and nothing is asked of the exchange.
TEST_F(OkxUserEvents, PushesOfAnUnknownContractApplyAtOnceInContracts)
{
    // Both the symbol catalogue and the remembered values are cleared, since SetUp has already
    // stored values for two contracts. The assertion below confirms that a lookup no longer finds
    // one of them.
    config().futuresSymbolCatalog().clear();
    okx::forgetContractValues();
    ASSERT_FALSE(okx::knownContractValue(QStringLiteral("BTC-USDT-SWAP")));
    // Listed nowhere: the row counts contracts and its size and profit are not made up from them.
    feed(true, positionFrame(position("short", "3", "XYZ-USDT-SWAP").constData()));
    // Returns a copy of the row, or nothing when the push made none, so a missing row fails the
    // assertion that follows before anything dereferences it.
    auto xyz = [this]() -> std::optional<OrderRow> {
        for (const OrderRow& r : rowsOf(orders->futuresPositions()))
            if (JsonRead::str(Json(r), "symbol") == "XYZ-USDT-SWAP")
                return r;
        return std::nullopt;
    };
    ASSERT_TRUE(xyz().has_value());
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(*xyz()), "qty"), 3);
    EXPECT_EQ(JsonRead::str(Json(*xyz()), "qtyUnit"), "contract");
    // The key must be absent altogether. A notional of 3 × 40100 would treat contracts as coins.
    EXPECT_FALSE(xyz()->contains("notional"));
    OrderRow priced = *xyz();
    // A price tick must not fill the gap either. Counting contracts as coins, a short of 3 from
    // 40000 to 50000 would show a loss of 30000 in place of the 1 that the push reported. The
    // price is applied to a copy, so the stored row is untouched.
    orders->applyPriceToPosition(priced, 50000);
    EXPECT_FALSE(priced.contains("notional"));
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(priced), "unrealizedPnl"), 1) << "the exchange's own figure stays";
    EXPECT_TRUE(fake.rest.requestsTo(QStringLiteral("/api/v5/public/instruments")).isEmpty());
}
