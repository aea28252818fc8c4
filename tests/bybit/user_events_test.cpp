#include "bybit_fixture.h"

#include "common/services/order_service.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::bybit;

namespace {

class BybitUserEvents : public BybitFixture
{
protected:
    void SetUp() override
    {
        BybitFixture::SetUp();
        orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
    }
    void feed(bool futures, const QByteArray& frame) { service().handleUserWsEvent(kAccount, frame, true, futures); }
    QList<OrderRow> rowsOf(const OrderRowList& list) const
    {
        QList<OrderRow> out;
        for (const OrderRow& r : list.accountRows(kAccount))
            out.append(r);
        return out;
    }
    static QByteArray orderFrame(const char* status, const char* link = "mdz-1", const char* category = "linear",
                                 const char* id = "o-1")
    {
        return QStringLiteral(R"({"topic":"order","creationTime":1700000000000,"data":[{"category":"%3","symbol":"BTCUSDT","orderId":"%4","orderLinkId":"%1",)"
                              R"("side":"Buy","orderType":"Limit","price":"40000","qty":"0.5","cumExecQty":"0","orderStatus":"%2","positionIdx":0,)"
                              R"("createdTime":"1700000000000","updatedTime":"1700000000000"}]})")
            .arg(QString::fromLatin1(link), QString::fromLatin1(status), QString::fromLatin1(category), QString::fromLatin1(id))
            .toUtf8();
    }
    static QByteArray positionFrame(const char* items)
    {
        return QByteArray(R"({"topic":"position","creationTime":1700000000000,"data":[)") + items + "]}";
    }

    const QString kAccount = QStringLiteral("acc-bybit");
    OrderService* orders = nullptr;
};

OrderRow row(const char* json)
{
    return parse(QByteArray(json)).value().get_object();
}

} // namespace

TEST_F(BybitUserEvents, OrderEventsMoveRowsAndAPartlyFilledOrderStaysOpen)
{
    feed(true, orderFrame("New"));
    feed(true, orderFrame("New"));  // a duplicated event changes nothing
    ASSERT_EQ(rowsOf(orders->futuresOpenOrders).size(), 1);
    EXPECT_EQ(text(rowsOf(orders->futuresOpenOrders).front(), "platform"), "ByBit");
    feed(true, orderFrame("PartiallyFilled"));
    ASSERT_EQ(rowsOf(orders->futuresOpenOrders).size(), 1);
    EXPECT_EQ(text(rowsOf(orders->futuresOpenOrders).front(), "status"), "PARTIALLYFILLED");
    EXPECT_TRUE(rowsOf(orders->futuresOrderHistory).isEmpty());
    feed(true, orderFrame("Filled"));
    EXPECT_TRUE(rowsOf(orders->futuresOpenOrders).isEmpty());
    ASSERT_EQ(rowsOf(orders->futuresOrderHistory).size(), 1);
    EXPECT_TRUE(service().isPositionFallbackRunning(kAccount));

    // Delivered as bytes, or as noise, nothing breaks.
    service().handleUserWsEvent(kAccount, orderFrame("New", "mdz-2", "linear", "o-2"), false, true);
    EXPECT_EQ(rowsOf(orders->futuresOpenOrders).size(), 1);
    feed(true, "not json");
    feed(true, R"({"op":"subscribe","success":true})");
    EXPECT_EQ(rowsOf(orders->futuresOpenOrders).size(), 1);
}

TEST_F(BybitUserEvents, SpotItemsOnTheFuturesSocketGoToSpotLists)
{
    feed(true, orderFrame("New", "spot-1", "spot", "s-1"));
    EXPECT_TRUE(rowsOf(orders->futuresOpenOrders).isEmpty());
    ASSERT_EQ(rowsOf(orders->spotOpenOrders).size(), 1);
    feed(false, orderFrame("PartiallyFilled", "spot-1", "spot", "s-1"));
    ASSERT_EQ(rowsOf(orders->spotOpenOrders).size(), 1);
    EXPECT_EQ(text(rowsOf(orders->spotOpenOrders).front(), "status"), "PARTIALLY_FILLED");
    feed(false, orderFrame("Cancelled", "spot-1", "spot", "s-1"));
    EXPECT_TRUE(rowsOf(orders->spotOpenOrders).isEmpty());
    EXPECT_EQ(rowsOf(orders->spotOrderHistory).size(), 1);
}

TEST(BybitFallbackRemoval, LooseMatchNeverTakesAnotherOrdersRow)
{
    const OrderRow ended = row(R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0,"orderId":"o-1","clientOrderId":"mdz-1"})");
    const OrderRows rows{
        row(R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0,"orderId":"o-1"})"),         // same id
        row(R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0})"),                          // loose, no ids
        row(R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0,"orderId":"o-9","clientOrderId":"mdz-9"})"),  // another order
        row(R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":101,"isPlan":true})"),         // a plan order
        row(R"({"symbol":"BTCUSDT","side":"SELL","qty":0.5,"stopPrice":0})"),
    };
    const OrderRows kept = BybitService::removeOpenOrderByFallback(rows, ended);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(text(kept[0], "orderId"), "o-9");
    EXPECT_EQ(num(field(kept[1], "stopPrice")), 101);
    EXPECT_EQ(text(kept[2], "side"), "SELL");
}

TEST_F(BybitUserEvents, PositionFramesAreDeltas)
{
    feed(true, positionFrame(R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","size":"0.5","avgPrice":"40000","positionIdx":0,"takeProfit":"45000"},)"
                             R"({"category":"linear","symbol":"ETHUSDT","side":"Sell","size":"2","avgPrice":"2000","positionIdx":0})"));
    ASSERT_EQ(rowsOf(orders->futuresPositions).size(), 2);
    // One position named: the other stays.
    feed(true, positionFrame(R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","size":"0.7","avgPrice":"40100","positionIdx":0,"takeProfit":"0"})"));
    QList<OrderRow> rows = rowsOf(orders->futuresPositions);
    ASSERT_EQ(rows.size(), 2);
    for (const OrderRow& r : rows)
        if (text(r, "symbol") == "BTCUSDT") {
            EXPECT_EQ(num(field(r, "qty")), 0.7);
            EXPECT_EQ(num(field(r, "openAvgPrice")), 40100);
        }
    // A zero placeholder without a side for a symbol that is still held is skipped.
    feed(true, positionFrame(R"({"category":"linear","symbol":"ETHUSDT","side":"","size":"0","positionIdx":0})"));
    EXPECT_EQ(rowsOf(orders->futuresPositions).size(), 2);
    EXPECT_TRUE(log.contains("[Bybit][WS][position][skip-zero-placeholder]"));
    // A closed one-way position with its side is removed.
    feed(true, positionFrame(R"({"category":"linear","symbol":"ETHUSDT","side":"Sell","size":"0","positionIdx":0})"));
    rows = rowsOf(orders->futuresPositions);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(text(rows[0], "symbol"), "BTCUSDT");
    // Hedge mode: the long side closing leaves the short side.
    feed(true, positionFrame(R"({"category":"linear","symbol":"SOLUSDT","side":"Buy","size":"3","positionIdx":1},)"
                             R"({"category":"linear","symbol":"SOLUSDT","side":"Sell","size":"4","positionIdx":2})"));
    feed(true, positionFrame(R"({"category":"linear","symbol":"SOLUSDT","side":"Buy","size":"0","positionIdx":1})"));
    int sol = 0;
    for (const OrderRow& r : rowsOf(orders->futuresPositions))
        if (text(r, "symbol") == "SOLUSDT") {
            ++sol;
            EXPECT_EQ(text(r, "positionSide"), "SHORT");
        }
    EXPECT_EQ(sol, 1);
}

TEST_F(BybitUserEvents, FallbackRefreshStopsWhenAPositionFrameArrives)
{
    ManualClock& clock = manualClock();
    // An execution that closed nothing starts the series; a second one while it runs starts none.
    feed(true, R"({"topic":"execution","data":[{"symbol":"BTCUSDT","closedSize":"0.2"},{"symbol":"BTCUSDT","closedSize":"0"}]})");
    EXPECT_TRUE(service().isPositionFallbackRunning(kAccount));
    feed(true, R"({"topic":"execution","data":[{"symbol":"BTCUSDT","closedSize":"0"}]})");
    clock.advance(80);
    EXPECT_TRUE(service().isPositionFallbackRunning(kAccount));
    // An empty position frame still stamps the account: the series ends at its next step.
    clock.advance(1);
    feed(true, positionFrame(""));
    clock.advance(260);
    EXPECT_FALSE(service().isPositionFallbackRunning(kAccount));

    // Closing executions only start nothing.
    feed(true, R"({"topic":"execution","data":[{"symbol":"BTCUSDT","closedSize":"1"}]})");
    EXPECT_FALSE(service().isPositionFallbackRunning(kAccount));
    // Without a position frame all three refreshes run, then the series ends.
    feed(true, R"({"topic":"execution","data":[{"symbol":"BTCUSDT"}]})");
    clock.advance(80 + 260);
    EXPECT_TRUE(service().isPositionFallbackRunning(kAccount));
    clock.advance(800);
    EXPECT_FALSE(service().isPositionFallbackRunning(kAccount));
}
