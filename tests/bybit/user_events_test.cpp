/*
 * Feeds hand-written Bybit user socket frames to the service and checks which rows the order
 * service then holds for one account. The fixture registers an OrderService beside the Bybit
 * service, so a frame goes in through feed() and its effect is read back through rowsOf(). Small
 * builders make the JSON, and the tests change only the fields they are about: status, ids, times,
 * sizes. Order matters inside a test, since ids and update times seen earlier decide whether a
 * later event is applied. The tests of the fallback refresh also depend on elapsed time, which is
 * stepped by hand or waited for.
 */
#include <algorithm>

#include "bybit_fixture.h"

#include "common/services/bybit/bybit_account_rows.h"
#include "common/services/order_service.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::bybit;

namespace {

// Fixture for tests that look at both ends: frames go into the Bybit service and rows come out of
// the order service. Every frame and every read uses the single account kAccount.
class BybitUserEvents : public BybitFixture
{
protected:
    void SetUp() override
    {
        BybitFixture::SetUp();
        // The registry takes ownership of the order service; orders is only a plain pointer into
        // it and must not be deleted or used once the service has left the registry.
        orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
    }
    // The true marks the frame as received as text; a frame received as bytes is passed with
    // false. futures tells which socket it came from, which is not always the market of the items
    // inside.
    void feed(bool futures, const QByteArray& frame) { service().handleUserWsEvent(kAccount, frame, true, futures); }
    // Returns copies of the rows of kAccount alone. A list read before a feed therefore does not
    // follow later changes and has to be read again.
    QList<OrderRow> rowsOf(const OrderRowList& list) const
    {
        QList<OrderRow> out;
        for (const OrderRow& r : list.accountRows(kAccount))
            out.append(r);
        return out;
    }
    // One limit order to buy 0.5 BTCUSDT. cumExecQty stays 0 and updatedTime stays the same for
    // every status, "Filled" included, so two frames of one order differ by status alone unless
    // the caller edits the bytes.
    static QByteArray orderFrame(const char* status, const char* link = "mdz-1", const char* category = "linear",
                                 const char* id = "o-1")
    {
        // The numbers of the placeholders, not their places in the text, pair them with the
        // arguments: %3 comes first in the JSON but takes the category, the third argument. One
        // arg() call fills all four in one pass, so a percent sign inside a value is not expanded
        // again.
        return QStringLiteral(R"({"topic":"order","creationTime":1700000000000,"data":[{"category":"%3","symbol":"BTCUSDT","orderId":"%4","orderLinkId":"%1",)"
                              R"("side":"Buy","orderType":"Limit","price":"40000","qty":"0.5","cumExecQty":"0","orderStatus":"%2","positionIdx":0,)"
                              R"("createdTime":"1700000000000","updatedTime":"1700000000000"}]})")
            .arg(QString::fromLatin1(link), QString::fromLatin1(status), QString::fromLatin1(category), QString::fromLatin1(id))
            .toUtf8();
    }
    // items is a comma separated run of JSON objects without brackets. An empty string is allowed
    // and gives a valid frame with an empty data array.
    static QByteArray positionFrame(const char* items)
    {
        return QByteArray(R"({"topic":"position","creationTime":1700000000000,"data":[)") + items + "]}";
    }

    const QString kAccount = QStringLiteral("acc-bybit");
    OrderService* orders = nullptr;
};

// For literals only: the text has to hold a JSON object, as nothing here handles another kind of
// value.
OrderRow row(const char* json)
{
    return parse(QByteArray(json)).value().get_object();
}

} // namespace

// All frames for "o-1" carry one and the same updatedTime, so a status that moves the order
// forward has to be accepted at an equal time, while an exact repeat must not add a second row.
TEST_F(BybitUserEvents, OrderEventsMoveRowsAndAPartlyFilledOrderStaysOpen)
{
    feed(true, orderFrame("New"));
    feed(true, orderFrame("New"));  // a duplicated event changes nothing
    ASSERT_EQ(rowsOf(orders->futuresOpenOrders()).size(), 1);
    EXPECT_EQ(text(rowsOf(orders->futuresOpenOrders()).front(), "platform"), "ByBit");
    feed(true, orderFrame("PartiallyFilled"));
    ASSERT_EQ(rowsOf(orders->futuresOpenOrders()).size(), 1);
    // Futures rows keep the status as one upper-case word, unlike spot rows, which have
    // "PARTIALLY_FILLED".
    EXPECT_EQ(text(rowsOf(orders->futuresOpenOrders()).front(), "status"), "PARTIALLYFILLED");
    EXPECT_TRUE(rowsOf(orders->futuresOrderHistory()).isEmpty());
    feed(true, orderFrame("Filled"));
    EXPECT_TRUE(rowsOf(orders->futuresOpenOrders()).isEmpty());
    ASSERT_EQ(rowsOf(orders->futuresOrderHistory()).size(), 1);
    // The fill closed no position, so the series that refreshes positions is expected to be
    // running.
    EXPECT_TRUE(service().isPositionFallbackRunning(kAccount));

    // Delivered as bytes, or as noise, nothing breaks.
    service().handleUserWsEvent(kAccount, orderFrame("New", "mdz-2", "linear", "o-2"), false, true);
    // "o-2" is a new id, so it opens a row of its own; "New" for "o-1" could not show this,
    // because that order has already ended.
    EXPECT_EQ(rowsOf(orders->futuresOpenOrders()).size(), 1);
    feed(true, "not json");
    feed(true, R"({"op":"subscribe","success":true})");
    EXPECT_EQ(rowsOf(orders->futuresOpenOrders()).size(), 1);
}

TEST_F(BybitUserEvents, SpotItemsOnTheFuturesSocketGoToSpotLists)
{
    // The category of the item picks the list, not the socket it arrived on: futures is true here,
    // yet the row has to land among the spot orders.
    feed(true, orderFrame("New", "spot-1", "spot", "s-1"));
    EXPECT_TRUE(rowsOf(orders->futuresOpenOrders()).isEmpty());
    ASSERT_EQ(rowsOf(orders->spotOpenOrders()).size(), 1);
    // The same order now comes through the spot socket and has to find the row made from the
    // futures socket, so the count stays 1.
    feed(false, orderFrame("PartiallyFilled", "spot-1", "spot", "s-1"));
    ASSERT_EQ(rowsOf(orders->spotOpenOrders()).size(), 1);
    EXPECT_EQ(text(rowsOf(orders->spotOpenOrders()).front(), "status"), "PARTIALLY_FILLED");
    feed(false, orderFrame("Cancelled", "spot-1", "spot", "s-1"));
    EXPECT_TRUE(rowsOf(orders->spotOpenOrders()).isEmpty());
    EXPECT_EQ(rowsOf(orders->spotOrderHistory()).size(), 1);
}

TEST(BybitFallbackRemoval, LooseMatchNeverTakesAnotherOrdersRow)
{
    // The order that ended. Rows are compared with it by id where they have one, and otherwise
    // loosely by symbol, side, quantity and stop price.
    const OrderRow ended = row(R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0,"orderId":"o-1","clientOrderId":"mdz-1"})");
    const OrderRows rows{
        row(R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0,"orderId":"o-1"})"),         // same id
        row(R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0})"),                          // loose, no ids
        row(R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0,"orderId":"o-9","clientOrderId":"mdz-9"})"),  // another order
        row(R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":101,"isPlan":true})"),         // a plan order
        row(R"({"symbol":"BTCUSDT","side":"SELL","qty":0.5,"stopPrice":0})"),
    };
    const OrderRows kept = BybitService::removeOpenOrderByFallback(rows, ended);
    // Five rows less two: the one with the same orderId and the one without ids go. The checks by
    // index below also need the kept rows to stay in their first order.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(text(kept[0], "orderId"), "o-9");
    EXPECT_EQ(num(field(kept[1], "stopPrice")), 101);
    EXPECT_EQ(text(kept[2], "side"), "SELL");
}

// An ended order's loose match reaches the account's rows without ids (blank ones too) and rows
// with its own ids, never another order's row; when it takes none the account is not rewritten.
TEST_F(BybitUserEvents, AnEndedOrderTakesOnlyItsLooseRows)
{
    // Adds what a stored row has beyond the exchange fields. The account key is the value of
    // kAccount, so the seeded rows belong to the account whose event is fed below.
    auto seeded = [](const char* json) {
        OrderRow r = row(json);
        r["platform"] = "ByBit";
        r["accountKey"] = "acc-bybit";
        return r;
    };
    struct Case
    {
        const char* name;
        const char* id;  // of the ended order, its client id "mdz-" + the same number
        std::vector<const char*> rows;
        // Must be listed in sorted order, because the rows found are sorted before the comparison.
        // A row without an order id ends in a bare bar.
        std::vector<QString> left;  // symbol|side|orderId of the rows kept
        // Whether the event is expected to cause a change of kind account, that is, a rewrite of
        // all the account's rows.
        bool rewritten;
    };
    // In the first case "o-1" takes the row without ids and the one whose id is blank, and leaves
    // "o-9" and the SELL row. In the second "mdz-2" takes a row that differs in symbol, side and
    // quantity, since its own client id is enough. In the third both rows look the same as the
    // order but bear foreign ids, one of them the number 7, which counts as an id just as text
    // does.
    const Case cases[] = {
        {"loose rows and another order's", "1",
         {R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0,"time":1})",
          R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0,"orderId":"o-9","clientOrderId":"mdz-9","time":2})",
          R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0,"orderId":"  ","time":3})",
          R"({"symbol":"BTCUSDT","side":"SELL","qty":0.5,"stopPrice":0,"time":4})"},
         {"BTCUSDT|BUY|o-9", "BTCUSDT|SELL|"},
         true},
        {"its client id on another symbol", "2",
         {R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0,"orderId":"o-9","time":1})",
          R"({"symbol":"ETHUSDT","side":"SELL","qty":2,"stopPrice":0,"clientOrderId":"mdz-2","time":2})"},
         {"BTCUSDT|BUY|o-9"},
         true},
        {"only other orders", "3",
         {R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0,"orderId":"o-8","time":1})",
          R"({"symbol":"BTCUSDT","side":"BUY","qty":0.5,"stopPrice":0,"orderId":7,"time":2})"},
         {"BTCUSDT|BUY|7", "BTCUSDT|BUY|o-8"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderRows rows;
        for (const char* json : c.rows)
            rows.push_back(seeded(json));
        // Seeding comes before the listener is connected, so this write is not taken for one
        // caused by the event.
        orders->wsReplaceByAccount(orders->mutableFuturesOpenOrders(), kAccount, rows);
        bool rewritten = false;
        // The flag is or-ed, so one account-wide change is enough to set it and a later change of
        // another kind does not clear it.
        const auto connection = QObject::connect(orders->futuresOpenOrders().changes(), &OrderRowListNotifier::rowsChanged,
                                                 [&](const OrderRowChange& ch) { rewritten |= ch.kind == OrderRowChange::Kind::account; });
        // Each case ends another order: a repeated event would be skipped.
        const QByteArray id = QByteArray("o-") + c.id;
        const QByteArray link = QByteArray("mdz-") + c.id;
        // The frame is a Buy of 0.5 BTCUSDT without a stop price, which is what the seeded BUY
        // rows with stopPrice 0 have to match loosely.
        feed(true, orderFrame("Filled", link.constData(), "linear", id.constData()));
        // The lambda holds rewritten by reference, and that variable ends with this pass of the
        // loop, so the connection must not outlive it.
        QObject::disconnect(connection);
        std::vector<QString> left;
        for (const OrderRow& r : rowsOf(orders->futuresOpenOrders()))
            left.push_back(text(r, "symbol") + u'|' + text(r, "side") + u'|' + text(r, "orderId"));
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(rewritten, c.rewritten);
    }
}

// A position frame names only what changed. A position missing from it is left alone, and a row
// goes only when an item of size 0 says clearly which one.
TEST_F(BybitUserEvents, PositionFramesAreDeltas)
{
    feed(true, positionFrame(R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","size":"0.5","avgPrice":"40000","positionIdx":0,"takeProfit":"45000","createdTime":"1700000000000"},)"
                             R"({"category":"linear","symbol":"ETHUSDT","side":"Sell","size":"2","avgPrice":"2000","positionIdx":0})"));
    ASSERT_EQ(rowsOf(orders->futuresPositions()).size(), 2);
    // One position named: the other stays.
    feed(true, positionFrame(R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","size":"0.7","avgPrice":"40100","positionIdx":0,"takeProfit":"0"})"));
    // Read again after the feed, because rowsOf() gives copies.
    QList<OrderRow> rows = rowsOf(orders->futuresPositions());
    ASSERT_EQ(rows.size(), 2);
    for (const OrderRow& r : rows)
        if (text(r, "symbol") == "BTCUSDT") {
            EXPECT_EQ(num(field(r, "qty")), 0.7);
            EXPECT_EQ(num(field(r, "openAvgPrice")), 40100);
            // A time the frame lacks is kept.
            EXPECT_EQ(integer(field(r, "openTime")), 1700000000000);
        }
    // A zero placeholder without a side for a symbol that is still held is skipped.
    feed(true, positionFrame(R"({"category":"linear","symbol":"ETHUSDT","side":"","size":"0","positionIdx":0})"));
    // With an empty side the item does not say which position ended, so the ETHUSDT short of size
    // 2 has to survive it.
    EXPECT_EQ(rowsOf(orders->futuresPositions()).size(), 2);
    EXPECT_TRUE(log.contains("[Bybit][WS][position][skip-zero-placeholder]"));
    // A closed one-way position with its side is removed.
    feed(true, positionFrame(R"({"category":"linear","symbol":"ETHUSDT","side":"Sell","size":"0","positionIdx":0})"));
    rows = rowsOf(orders->futuresPositions());
    // The same zero size, now with the side Sell, names the short and removes it, leaving BTCUSDT.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(text(rows[0], "symbol"), "BTCUSDT");
    // Hedge mode: the long side closing leaves the short side.
    feed(true, positionFrame(R"({"category":"linear","symbol":"SOLUSDT","side":"Buy","size":"3","positionIdx":1},)"
                             R"({"category":"linear","symbol":"SOLUSDT","side":"Sell","size":"4","positionIdx":2})"));
    feed(true, positionFrame(R"({"category":"linear","symbol":"SOLUSDT","side":"Buy","size":"0","positionIdx":1})"));
    // Counted because the check inside the loop would pass silently if no SOLUSDT row were left at
    // all.
    int sol = 0;
    for (const OrderRow& r : rowsOf(orders->futuresPositions()))
        if (text(r, "symbol") == "SOLUSDT") {
            ++sol;
            // positionIdx 1 is the long side and 2 the short side in hedge mode, so the row of
            // size 4 is the one that stays.
            EXPECT_EQ(text(r, "positionSide"), "SHORT");
        }
    EXPECT_EQ(sol, 1);
}

TEST_F(BybitUserEvents, FallbackRefreshStopsWhenAPositionFrameArrives)
{
    // The steps of the series lie 80, 260 and 800 ms apart, that is at 80, 340 and 1140 ms after
    // its start. The clock is moved by hand, so the test can stop just before or after a step.
    ManualClock& clock = manualClock();
    // An execution that closed nothing starts the series; a second one while it runs starts none.
    feed(true, R"({"topic":"execution","data":[{"symbol":"BTCUSDT","closedSize":"0.2"},{"symbol":"BTCUSDT","closedSize":"0"}]})");
    // One execution with closedSize 0 is enough to start the series, although another in the same
    // frame closed 0.2.
    EXPECT_TRUE(service().isPositionFallbackRunning(kAccount));
    feed(true, R"({"topic":"execution","data":[{"symbol":"BTCUSDT","closedSize":"0"}]})");
    clock.advance(80);
    EXPECT_TRUE(service().isPositionFallbackRunning(kAccount));
    // An empty position frame still stamps the account: the series ends at its next step.
    clock.advance(1);
    // The clock moved 1 ms past the step at 80, so the stamp of this frame is later than that
    // step.
    feed(true, positionFrame(""));
    // The clock goes from 81 to 341 ms, just past the step due at 340. That step finds the newer
    // stamp and ends the series, so the third refresh is not waited for.
    clock.advance(260);
    EXPECT_FALSE(service().isPositionFallbackRunning(kAccount));

    // Closing executions only start nothing.
    feed(true, R"({"topic":"execution","data":[{"symbol":"BTCUSDT","closedSize":"1"}]})");
    EXPECT_FALSE(service().isPositionFallbackRunning(kAccount));
    // Without a position frame all three refreshes run, then the series ends.
    feed(true, R"({"topic":"execution","data":[{"symbol":"BTCUSDT"}]})");
    // An execution without closedSize counts as one that closed nothing. At 340 ms two of the
    // three steps are done, so the series still runs.
    clock.advance(80 + 260);
    EXPECT_TRUE(service().isPositionFallbackRunning(kAccount));
    clock.advance(800);
    EXPECT_FALSE(service().isPositionFallbackRunning(kAccount));

    // A series still waiting when the service goes (the end of a run) touches nothing of it.
    feed(true, R"({"topic":"execution","data":[{"symbol":"BTCUSDT"}]})");
    ASSERT_TRUE(service().isPositionFallbackRunning(kAccount));
    // Removes the service while its first step is still pending. service() must not be called
    // after this in the test.
    ASSERT_TRUE(ServiceRegistry::instance().remove<BybitService>({}, true));
    // Passes all three due times, 1140 ms in all. There is no expectation to check: a step that
    // still reached into the removed service would show as a crash or a memory error.
    clock.advance(80 + 260 + 800);
}

namespace {

// Wraps ready-made items and, unlike orderFrame(), sets no creationTime, so the times can come
// only from the items.
QByteArray orderItems(const QString& items)
{
    return (QStringLiteral(R"({"topic":"order","data":[)") + items + "]}").toUtf8();
}

// A filled order event with the given fields over a common base.
QString filled(const QString& fields)
{
    // fields goes last on purpose: a caller may repeat a key of the base, such as orderStatus or
    // orderId, and the later value has to win when the frame is parsed. fields must not be empty
    // or end in a comma, as the base already ends in one.
    return QStringLiteral(R"({"category":"linear","symbol":"BTCUSDT","orderId":"c-1","orderLinkId":"mdz-c1","orderType":"Market",)"
                          R"("orderStatus":"Filled","createdTime":"1700000001000","updatedTime":"1700000001000",)")
        + fields + u'}';
}

} // namespace

// A filled order that closes has to change the position row by itself, without waiting for a
// position frame. Each case seeds positions, feeds one order, then compares the remaining rows and
// whether the fallback refresh started.
TEST_F(BybitUserEvents, FilledClosingOrdersShrinkOrRemoveTheirPosition)
{
    struct Case
    {
        const char* name;
        const char* positions;  // items of a position frame
        QString order;
        // symbol|side -> qty expected afterwards (absent: no row)
        std::map<std::string, double> after;
        bool closed;  // no fallback refresh needed
    };
    // Updated one second before the orders from filled(), so their fills count as newer than this
    // position. Value, margin and profit are given so that their scaling can be checked after the
    // loop.
    const char* oneWayLong = R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","size":"1.0","avgPrice":"40000","positionIdx":0,)"
                             R"("positionValue":"40000","positionIM":"4000","unrealisedPnl":"50","updatedTime":"1700000000000"})";
    // A long of 1 and a short of 2 on one symbol. The different sizes show which of the two an
    // order has shrunk.
    const char* hedge = R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","size":"1","avgPrice":"40000","positionIdx":1,"updatedTime":"1700000000000"},)"
                        R"({"category":"linear","symbol":"BTCUSDT","side":"Sell","size":"2","avgPrice":"41000","positionIdx":2,"updatedTime":"1700000000000"})";
    // In hedge mode positionIdx picks the row, not the side of the order: Buy 0.5 with index 2
    // takes the short from 2 to 1.5, and Buy 0.5 with index 1 takes the long from 1 to 0.5. A rest
    // of 1 - 0.999999999 = 0.000000001 counts as closed. A partly filled order reduces nothing,
    // even with 0.2 executed. In the last case the position has the same updatedTime as the order,
    // so the fill is taken as already contained and 0.6 is not reduced again.
    const Case cases[] = {
        {"reduce-only part", oneWayLong, filled(R"("side":"Sell","qty":"0.4","cumExecQty":"0.4","reduceOnly":true,"positionIdx":0)"),
         {{"BTCUSDT|BUY", 0.6}}, true},
        {"reduce-only whole", oneWayLong, filled(R"("side":"Sell","qty":"1","cumExecQty":"1","reduceOnly":true)"), {}, true},
        {"leaves dust", oneWayLong, filled(R"("side":"Sell","qty":"0.999999999","cumExecQty":"0.999999999","reduceOnly":true)"), {}, true},
        {"take-profit without reduce-only", oneWayLong,
         filled(R"("side":"Sell","qty":"0.5","cumExecQty":"0.5","reduceOnly":false,"stopOrderType":"TakeProfit")"), {{"BTCUSDT|BUY", 0.5}}, true},
        {"partly filled closes nothing", oneWayLong,
         filled(R"("side":"Sell","qty":"0.5","cumExecQty":"0.2","reduceOnly":true,"orderStatus":"PartiallyFilled")"), {{"BTCUSDT|BUY", 1.0}}, false},
        {"hedge short by index", hedge, filled(R"("side":"Buy","qty":"0.5","cumExecQty":"0.5","reduceOnly":true,"positionIdx":2)"),
         {{"BTCUSDT|BUY", 1.0}, {"BTCUSDT|SELL", 1.5}}, true},
        {"hedge without exact key", hedge, filled(R"("side":"Buy","qty":"0.5","cumExecQty":"0.5","closeOnTrigger":true,"positionIdx":1)"),
         {{"BTCUSDT|BUY", 0.5}, {"BTCUSDT|SELL", 2.0}}, true},
        // The position frame already carries the fill (it came first): the order changes nothing more.
        {"position frame first", R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","size":"0.6","avgPrice":"40000","positionIdx":0,"updatedTime":"1700000001000"})",
         filled(R"("side":"Sell","qty":"0.4","cumExecQty":"0.4","reduceOnly":true)"), {{"BTCUSDT|BUY", 0.6}}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Position frames are deltas, so rows of the case before would stay unless they were
        // cleared here.
        orders->mutableFuturesPositions().clear();
        feed(true, positionFrame(c.positions));
        // A series left over from the case before would make the check after the order
        // meaningless.
        ASSERT_FALSE(service().isPositionFallbackRunning(kAccount));
        // Gives each case an order id of its own, "case-1", "case-2" and so on. With one id for
        // all, the later fills would be taken for repeats of an order already ended and change
        // nothing.
        feed(true, orderItems(QString(c.order).replace(R"("c-1")", QStringLiteral(R"("case-%1")").arg(++n))));
        std::map<std::string, double> got;
        for (const OrderRow& r : rowsOf(orders->futuresPositions()))
            got[resolvePositionKey(text(r, "positionSide"), text(r, "side"), text(r, "symbol")).toStdString()] = num(field(r, "qty"));
        // The sizes must agree first: got[k] below inserts 0 for a missing key, so the loop alone
        // would not notice a surplus row.
        ASSERT_EQ(got.size(), c.after.size());
        for (const auto& [k, q] : c.after)
            EXPECT_NEAR(got[k], q, 1e-9) << k;
        EXPECT_EQ(service().isPositionFallbackRunning(kAccount), !c.closed);
        // Let a running fallback series end before the next case.
        ASSERT_TRUE(spinUntil([&] { return !service().isPositionFallbackRunning(kAccount); }, 3000));
    }
    // The amounts follow the remaining share; a loss is left as it is.
    orders->mutableFuturesPositions().clear();
    feed(true, positionFrame(oneWayLong));
    feed(true, orderItems(filled(R"("side":"Sell","qty":"0.4","cumExecQty":"0.4","reduceOnly":true,"orderId":"c-9","orderLinkId":"c9")")));
    const OrderRow left = rowsOf(orders->futuresPositions()).front();
    // 0.6 of the position remains after closing 0.4 of 1.0, so the margin becomes 4000 * 0.6 =
    // 2400 and the profit below 50 * 0.6 = 30.
    EXPECT_NEAR(num(field(left, "initialMargin")), 2400, 1e-6);
    EXPECT_NEAR(num(field(left, "unrealizedPnl")), 30, 1e-6);
}

TEST_F(BybitUserEvents, RepeatedAndLateOrderEventsChangeNothing)
{
    feed(true, positionFrame(R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","size":"1","avgPrice":"40000","positionIdx":0,"updatedTime":"1700000000000"})"));
    const QString close = filled(R"("side":"Sell","qty":"0.4","cumExecQty":"0.4","reduceOnly":true)");
    feed(true, orderItems(close));
    feed(true, orderItems(close));  // the same event again: closed once
    ASSERT_EQ(rowsOf(orders->futuresPositions()).size(), 1);
    // Applied twice, the close would leave 0.2 instead of 0.6.
    EXPECT_NEAR(num(field(rowsOf(orders->futuresPositions()).front(), "qty")), 0.6, 1e-9);

    // An order seen ended never comes back from an older "New".
    feed(true, orderFrame("New", "mdz-7", "linear", "o-7"));
    // Moves the cancel five seconds past the "New" event. The "New" fed again afterwards is then
    // older as well as behind in status.
    const QByteArray cancelled = QByteArray(orderFrame("Cancelled", "mdz-7", "linear", "o-7")).replace("\"updatedTime\":\"1700000000000\"", "\"updatedTime\":\"1700000005000\"");
    feed(true, cancelled);
    EXPECT_TRUE(rowsOf(orders->futuresOpenOrders()).isEmpty());
    feed(true, orderFrame("New", "mdz-7", "linear", "o-7"));
    EXPECT_TRUE(rowsOf(orders->futuresOpenOrders()).isEmpty());
    // The history also holds the filled order from the first half of the test, so only rows of
    // "o-7" are counted.
    int shown = 0;
    for (const OrderRow& r : rowsOf(orders->futuresOrderHistory()))
        if (text(r, "orderId") == "o-7") {
            ++shown;
            // Futures rows keep the spelling with two Ls, while spot rows have "CANCELED".
            EXPECT_EQ(text(r, "status"), "CANCELLED");
        }
    EXPECT_EQ(shown, 1);
}

TEST_F(BybitUserEvents, FilledOpeningOrdersAddAPositionOnlyWhereNoneLives)
{
    // BUY 2 at 100 with leverage 10: qty 2, notional 200, margin 20.
    feed(true, orderItems(filled(R"("side":"Buy","qty":"2","cumExecQty":"2","avgPrice":"100","leverage":"10","positionIdx":0)")));
    ASSERT_EQ(rowsOf(orders->futuresPositions()).size(), 1);
    OrderRow r = rowsOf(orders->futuresPositions()).front();
    // Index 0 is one-way mode, where the row's positionSide is BOTH and the direction is held in
    // side.
    EXPECT_EQ(text(r, "positionSide"), "BOTH");
    EXPECT_EQ(num(field(r, "qty")), 2);
    EXPECT_EQ(num(field(r, "openAvgPrice")), 100);
    EXPECT_NEAR(num(field(r, "notional")), 200, 1e-9);
    EXPECT_NEAR(num(field(r, "margin")), 20, 1e-9);
    EXPECT_EQ(integer(field(r, "openTime")), 1700000001000);
    EXPECT_EQ(text(r, "platform"), "ByBit");
    // A partial fill of another opening order of the same key: the live row stays as it is.
    feed(true, orderItems(filled(R"("orderId":"c-2","orderLinkId":"mdz-c2","side":"Buy","qty":"5","cumExecQty":"1","avgPrice":"90","orderStatus":"PartiallyFilled")")));
    ASSERT_EQ(rowsOf(orders->futuresPositions()).size(), 1);
    // Neither 3, the fill added, nor 1, the fill put in place of the row: an opening fill does not
    // touch a position that is already there.
    EXPECT_EQ(num(field(rowsOf(orders->futuresPositions()).front(), "qty")), 2);
    // Without an average price the fill price is the execution price, then the order price; no time gives 0.
    orders->mutableFuturesPositions().clear();
    // Written out in full because the base of filled() sets both times, and this item must have
    // none. It also lacks avgPrice and an execution price, so 2000 can come only from price.
    feed(true, orderItems(R"({"category":"linear","symbol":"ETHUSDT","orderId":"c-3","side":"Sell","qty":"1","cumExecQty":"1","price":"2000","orderStatus":"Filled","positionIdx":2})"));
    ASSERT_EQ(rowsOf(orders->futuresPositions()).size(), 1);
    r = rowsOf(orders->futuresPositions()).front();
    EXPECT_EQ(text(r, "positionSide"), "SHORT");
    EXPECT_EQ(num(field(r, "openAvgPrice")), 2000);
    // A missing time has to stay 0 and not be filled in with the current time.
    EXPECT_EQ(integer(field(r, "openTime")), 0);
    EXPECT_EQ(integer(field(r, "time")), 0);
}

// After every order event the position's TP/SL follows the closing orders: a position that stays as it
// is is not written again, one that takes a TP is, and a position closed meanwhile still leaves.
TEST_F(BybitUserEvents, OrderEventsRewriteThePositionOnlyWhenItsTpSlOrCloseChanges)
{
    feed(true, positionFrame(R"({"category":"linear","symbol":"BTCUSDT","side":"Buy","size":"0.5","avgPrice":"40000","positionIdx":0})"));
    ASSERT_EQ(rowsOf(orders->futuresPositions()).size(), 1);
    // The first sync writes the position in its synced form.
    feed(true, orderFrame("New", "mdz-0", "linear", "o-0"));
    int writes = 0;
    QObject context;
    // Listening starts only after the first sync, whose write is expected and must not be counted.
    // Any write to the positions list raises the count.
    orders->futuresPositions().listen(&context, [&writes](const OrderRowList&) { ++writes; });

    feed(true, orderFrame("New"));
    feed(true, orderFrame("Cancelled"));
    EXPECT_EQ(writes, 0) << "orders that carry no TP/SL leave the position unwritten";

    feed(true, R"({"topic":"order","data":[{"category":"linear","symbol":"BTCUSDT","orderId":"tp-1","orderLinkId":"mdz-tp",)"
               R"("side":"Sell","orderType":"Market","price":"0","qty":"0.5","cumExecQty":"0","orderStatus":"Untriggered",)"
               R"("triggerPrice":"45000","triggerDirection":1,"stopOrderType":"TakeProfit","reduceOnly":true,"positionIdx":0,)"
               R"("createdTime":"1700000001000","updatedTime":"1700000001000"}]})");
    ASSERT_EQ(rowsOf(orders->futuresPositions()).size(), 1);
    // The take-profit is read from triggerPrice; price is "0" in this order, as it is a market
    // order waiting for its trigger.
    EXPECT_EQ(num(field(rowsOf(orders->futuresPositions()).front(), "takeProfitPrice")), 45000);
    EXPECT_GT(writes, 0);

    // A close noted for the position: the next sync drops it although its rows are the same.
    orders->markRecentFuturesPositionClose(kAccount, QStringLiteral("BOTH"), QStringLiteral("BUY"), QStringLiteral("BTCUSDT"));
    // The order itself has nothing to do with the close. It is needed only because an order event
    // is what makes the positions sync again.
    feed(true, orderFrame("New", "mdz-3", "linear", "o-3"));
    EXPECT_TRUE(rowsOf(orders->futuresPositions()).isEmpty());
}

TEST_F(BybitUserEvents, WrongOrderEventsAreRefusedAndCounted)
{
    // A valid open order for the wrong events to aim at. If one of them got through, this row
    // would move or change.
    feed(true, orderFrame("New", "mdz-5", "linear", "5b1c7e2a-0d1f-4c55-9e11-2f3a4b5c6d7e"));
    ASSERT_EQ(rowsOf(orders->futuresOpenOrders()).size(), 1);
    // Four faults, one per frame: an unknown status, an order id with a space, an empty order id
    // and a price that is not a number. The client id is right in all of them, so it must not be
    // enough to let an event through.
    for (const QByteArray& wrong :
         {orderFrame("Weird", "mdz-5", "linear", "5b1c7e2a-0d1f-4c55-9e11-2f3a4b5c6d7e"),
          orderFrame("Cancelled", "mdz-5", "linear", "5b1c 7e2a"), orderFrame("Filled", "mdz-5", "linear", ""),
          orderFrame("Filled", "mdz-5", "linear", "5b1c7e2a-0d1f-4c55-9e11-2f3a4b5c6d7e").replace("\"40000\"", "\"NaN\"")})
        feed(true, wrong);
    EXPECT_EQ(rowsOf(orders->futuresOpenOrders()).size(), 1);
    EXPECT_TRUE(rowsOf(orders->futuresOrderHistory()).isEmpty());
    // One count per wrong frame; the valid "New" before them adds nothing.
    EXPECT_EQ(orders->wsOrderEvents().refusedCount(), 4);
}

TEST_F(BybitUserEvents, SpotExecutionsBecomeTradeRows)
{
    // The second item has the category linear and must be dropped even though the topic of the
    // frame is execution.spot.
    feed(false, R"({"topic":"execution.spot","creationTime":1700000000000,"data":[
        {"category":"spot","symbol":"BTCUSDT","orderId":"1500000000000000001","execId":"e1","side":"Buy","orderType":"Market",
         "execPrice":"50000","execQty":"0.002","execFee":"0.000002","feeCurrency":"BTC","execTime":"1700000000001"},
        {"category":"linear","symbol":"BTCUSDT","orderId":"x","execId":"e2","execPrice":"1","execQty":"1"}]})");
    const QList<OrderRow> trades = rowsOf(orders->spotTradeHistory());
    ASSERT_EQ(trades.size(), 1);
    // 50000 * 0.002 = 100: the frame has no quote amount, so it has to be computed.
    EXPECT_DOUBLE_EQ(JsonRead::num(Json(trades.front()), "quoteQty"), 100);
    EXPECT_EQ(JsonRead::str(Json(trades.front()), "feeAsset"), "BTC");
    EXPECT_EQ(JsonRead::str(Json(trades.front()), "tradeId"), "e1");
    // The row takes execTime, which lies 1 ms after the creationTime of the frame, so the two
    // cannot be mixed up.
    EXPECT_EQ(JsonRead::integer(Json(trades.front()), "time"), 1700000000001);
}

// A wrong final event removes an open order and a REST read lists it again: later events merge into the
// restored row as long as they do not move it back.
TEST_F(BybitUserEvents, EventsAfterARestoreMergeIntoTheRestoredRow)
{
    // at is in milliseconds after the creation of the order. The first arg() call fills %1 and %2
    // together, and the second puts the time into %3, the lowest placeholder left.
    auto event = [](const char* status, const char* filled, qint64 at) {
        return QStringLiteral(R"({"topic":"order","creationTime":1700000000000,"data":[{"category":"linear","symbol":"BTCUSDT","orderId":"o-7",)"
                              R"("orderLinkId":"mdz-7","side":"Buy","orderType":"Limit","price":"40000","qty":"1","cumExecQty":"%1",)"
                              R"("orderStatus":"%2","positionIdx":0,"createdTime":"1700000000000","updatedTime":"%3"}]})")
            .arg(QString::fromLatin1(filled), QString::fromLatin1(status))
            .arg(1700000000000 + at)
            .toUtf8();
    };
    // Shows each open row as status, executed quantity and stop loss, such as "NEW 0 39000", so
    // one comparison covers both what an event changed and what it had to keep.
    auto open = [&] {
        QStringList out;
        for (const OrderRow& r : rowsOf(orders->futuresOpenOrders()))
            out << text(r, "status") + u' ' + QString::number(num(field(r, "executedQty"))) + u' '
                    + QString::number(num(field(r, "stopLossPrice")));
        return out;
    };
    manualClock();
    feed(true, event("New", "0", 1000));
    feed(true, event("Cancelled", "0", 9000));
    ASSERT_TRUE(open().isEmpty());
    // The REST read that lists it again comes once the removal has settled.
    manualClock().advance(10 * 60 * 1000);
    // The stop loss of 39000 is only in this row and not in the events, so finding it later proves
    // that they were merged in and did not replace the row. Its updatedTime is at 2000, before the
    // cancel at 9000.
    const OrderRow rest = mapFuturesOrder(
        row(R"({"category":"linear","symbol":"BTCUSDT","orderId":"o-7","orderLinkId":"mdz-7","side":"Buy","orderType":"Limit",
            "price":"40000","qty":"1","cumExecQty":"0","orderStatus":"New","stopLoss":"39000","positionIdx":0,
            "createdTime":"1700000000000","updatedTime":"1700000002000"})"),
        QStringLiteral("linear"), false);
    // The mapped row has to be decorated with account and platform first. It is written through
    // lists(), as a read of the whole list and not as a socket event.
    orders->lists().replaceByAccount(orders->mutableFuturesOpenOrders(), kAccount,
                             orders->lists().decorateOrders({rest}, kAccount, QStringLiteral("acc"), QStringLiteral("ByBit")));
    ASSERT_EQ(open(), QStringList{"NEW 0 39000"});
    // At 3000 this is older than the cancel at 9000 but newer than the restored row at 2000, and
    // it is the restored row that has to count.
    feed(true, event("PartiallyFilled", "0.3", 3000));
    EXPECT_EQ(open(), QStringList{"PARTIALLYFILLED 0.3 39000"});
    // Later in time, but 0.2 executed is less than the 0.3 already known. An executed quantity
    // cannot shrink, so the row stays as it was.
    feed(true, event("PartiallyFilled", "0.2", 4000));
    EXPECT_EQ(open(), QStringList{"PARTIALLYFILLED 0.3 39000"});
    feed(true, event("Filled", "1", 5000));
    EXPECT_TRUE(open().isEmpty());
    // Even with the newest time of the restored order, a "New" must not reopen it once it has been
    // filled.
    feed(true, event("New", "0", 6000));
    EXPECT_TRUE(open().isEmpty());
}

// Items of the spot socket as Bybit publishes them: each lands in the list its status and topic give.
TEST_F(BybitUserEvents, SpotSocketItemsLandInTheirLists)
{
    struct Case
    {
        const char* name;
        const char* frame;
        // Rows expected in each list after the frame. At most one of them is 1, which lets the
        // test work out below where to look for the row.
        int open, history, trades, futuresOpen;
        const char* key;  // a field of the row landed, and its value as text
        const char* value;
    };
    // Amounts without a usable price or quantity of their own are derived: the trigger order has
    // price 0, so 2 * 50 = 100, and the execution without execQty gives 40 * 0.5 = 20 from
    // execSize. An execQty of "0" that is present wins over execSize "1", so no trade is added.
    // Items without a category count as spot on this socket. data may also be a single object
    // instead of an array, as in the trigger order case.
    const Case cases[] = {
        {"partly filled stays open", R"({"topic":"order.spot","data":[{"symbol":"BTCUSDT","orderId":"1700000000000000101","orderLinkId":"s1","side":"Buy","orderType":"Limit","price":"40000","qty":"0.01","cumExecQty":"0.004","orderStatus":"PartiallyFilled","ts":1700000000500}]})",
         1, 0, 0, 0, "status", "PARTIALLY_FILLED"},
        {"time falls back to ts", R"({"topic":"order.spot","data":[{"symbol":"BTCUSDT","orderId":"1700000000000000102","side":"Buy","orderType":"Limit","price":"40000","qty":"0.01","orderStatus":"New","ts":1700000000500}]})",
         1, 0, 0, 0, "time", "1700000000500"},
        {"trigger order priced from its trigger", R"({"topic":"order","data":{"category":"spot","symbol":"BTCUSDT","orderId":"1700000000000000103","side":"Sell","orderType":"Market","price":"0","qty":"2","triggerPrice":"50","stopOrderType":"TakeProfit","orderFilter":"tpslOrder","orderStatus":"Untriggered"}})",
         1, 0, 0, 0, "quoteQty", "100"},
        {"plan type as received", R"({"topic":"order","data":[{"category":"spot","symbol":"BTCUSDT","orderId":"1700000000000000104","side":"Sell","orderType":"Limit","price":"45000","qty":"1","triggerPrice":"44000","stopOrderType":"TakeProfit","orderStatus":"Triggered"}]})",
         1, 0, 0, 0, "planType", "TakeProfit"},
        {"cancelled goes to history", R"({"topic":"order","data":[{"symbol":"BTCUSDT","orderId":"1700000000000000105","side":"Buy","orderType":"Limit","price":"40000","qty":"1","orderStatus":"Cancelled","updatedTime":"1700000000000"}]})",
         0, 1, 0, 0, "status", "CANCELED"},
        {"another category is skipped", R"({"topic":"order","data":[{"category":"linear","symbol":"BTCUSDT","orderId":"5b1c7e2a-0d1f-4c55-9e11-2f3a4b5c6d7e","side":"Buy","orderType":"Limit","price":"40000","qty":"1","orderStatus":"New"}]})",
         0, 0, 0, 0, nullptr, nullptr},
        {"execution of no quantity adds nothing", R"({"topic":"execution.spot","data":[{"symbol":"BTCUSDT","orderId":"1700000000000000106","execId":"e0","execPrice":"40","execQty":"0","execSize":"1"}]})",
         0, 0, 0, 0, nullptr, nullptr},
        {"execution sized by execSize", R"({"topic":"execution","data":[{"symbol":"BTCUSDT","orderId":"1700000000000000107","execId":"e1","side":"Buy","execPrice":"40","execSize":"0.5","ts":1700000000900}]})",
         0, 0, 1, 0, "quoteQty", "20"},
        {"execution without order type", R"({"topic":"execution","data":[{"symbol":"BTCUSDT","orderId":"1700000000000000108","execId":"e2","execPrice":"40","execQty":"1","ts":1700000000900}]})",
         0, 0, 1, 0, "typeLabel", "--"},
        {"execution time falls back to ts", R"({"topic":"execution","data":[{"symbol":"BTCUSDT","orderId":"1700000000000000109","execId":"e3","execPrice":"40","execQty":"1","ts":1700000000900}]})",
         0, 0, 1, 0, "time", "1700000000900"},
        {"wallet changes no row", R"({"topic":"wallet","data":[{"coin":[{"coin":"USDT","walletBalance":"10"}]}]})",
         0, 0, 0, 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counts are absolute, so every list checked starts empty. The order ids differ
        // between the cases as well, so no event is dropped as a repeat of an earlier one.
        for (OrderRowList* list : {&orders->mutableSpotOpenOrders(), &orders->mutableSpotOrderHistory(), &orders->mutableSpotTradeHistory(), &orders->mutableFuturesOpenOrders()})
            list->clear();
        feed(false, QByteArray(c.frame));
        EXPECT_EQ(rowsOf(orders->spotOpenOrders()).size(), c.open);
        EXPECT_EQ(rowsOf(orders->spotOrderHistory()).size(), c.history);
        EXPECT_EQ(rowsOf(orders->spotTradeHistory()).size(), c.trades);
        EXPECT_EQ(rowsOf(orders->futuresOpenOrders()).size(), c.futuresOpen);
        // Cases without a key expect no row at all, so there is nothing to look into.
        if (!c.key)
            continue;
        const QList<OrderRow> landed = c.open ? rowsOf(orders->spotOpenOrders())
            : c.history                       ? rowsOf(orders->spotOrderHistory())
                                              : rowsOf(orders->spotTradeHistory());
        ASSERT_FALSE(landed.isEmpty());
        // v points into landed, which has to stay alive until the comparison is done.
        const bj::value* v = field(landed.front(), c.key);
        ASSERT_TRUE(v);
        // Sixteen digits are needed for the times: with the default of six, 1700000000500 would be
        // printed as 1.7e+12 and not match.
        EXPECT_EQ(v->is_string() ? text(v) : QString::number(num(v), 'g', 16), QString::fromLatin1(c.value));
    }
}
