/*
 * Feeds raw Binance user-stream frames into the service and checks the order, trade and position
 * rows that the order service then holds. Most tests take that whole path: a JSON text is built,
 * handed to handleUserWsEvent, and read back through the OrderService registered during set-up.
 * One test skips both services and calls the row-mapping functions directly on parsed objects. The
 * last group also binds the service to the trade router and seeds a fake exchange, so that list
 * reads and pushes can be interleaved for the same order. Within a test the rows persist from
 * frame to frame, so the order of the frames is part of what is checked.
 */
#include "support/binance_fixture.h"

#include "common/services/market/trade_platform_router.h"
#include "common/services/order_service.h"

using namespace morvi;
using namespace morvi::test;
using namespace morvi::binance;

namespace {

class BinanceUserEvents : public BinanceFixture
{
protected:
    void SetUp() override
    {
        // The base set-up runs first. The registry then takes over the unique_ptr, so the pointer
        // kept here does not own the service.
        BinanceFixture::SetUp();
        orders = &ServiceRegistry::instance().put(std::make_unique<OrderService>());
    }
    void feed(bool futures, const QByteArray& frame) { service().handleUserWsEvent(kAccount, frame, true, futures); }
    // Copies out the rows whose accountKey is kAccount, so rows filed under another key would not
    // count towards the sizes the tests compare.
    QList<OrderRow> rowsOf(const OrderRowList& list) const
    {
        QList<OrderRow> out;
        for (const OrderRow& r : list)
            if (text(r, "accountKey") == kAccount)
                out.append(r);
        return out;
    }
    // The order id 77, the quantity 0.5 and the executed amount 0 are fixed, so two calls that
    // differ only in status describe two states of one order.
    static QByteArray orderUpdate(const char* status, const char* cid = "c-1")
    {
        return QStringLiteral(R"({"e":"ORDER_TRADE_UPDATE","E":1700000000000,"T":1700000000000,"o":{"s":"BTCUSDT","c":"%1",)"
                              R"("S":"BUY","o":"LIMIT","f":"GTC","q":"0.5","p":"100","sp":"0","X":"%2","i":77,"z":"0","ps":"BOTH","R":false}})")
            .arg(QString::fromLatin1(cid), QString::fromLatin1(status))
            .toUtf8();
    }

    const QString kAccount = QStringLiteral("acc-1");
    OrderService* orders = nullptr;
};

} // namespace

TEST_F(BinanceUserEvents, FuturesOrderUpdatesMoveRowsBetweenOpenAndHistory)
{
    feed(true, orderUpdate("NEW"));
    feed(true, orderUpdate("NEW"));  // a duplicated event changes nothing
    // Two identical frames must leave one row. The assert also guards the front() call that
    // follows.
    ASSERT_EQ(rowsOf(orders->futuresOpenOrders()).size(), 1);
    const OrderRow row = rowsOf(orders->futuresOpenOrders()).front();
    EXPECT_EQ(text(row, "platform"), QStringLiteral("Binance"));
    // The expected label is looked up by key instead of being spelled out, so the check does not
    // depend on the wording of the text.
    EXPECT_EQ(text(row, "statusLabel"), lookUpText(QStringLiteral("new_label")));
    // A missing or unreadable quantity turns into 0 and fails the comparison with 0.5.
    EXPECT_DOUBLE_EQ(toDouble(row.at("qty")).value_or(0), 0.5);

    // This frame still carries z as 0 against a quantity of 0.5, so it is the status, not the
    // executed amount, that moves the row to the history.
    feed(true, orderUpdate("FILLED"));
    EXPECT_TRUE(rowsOf(orders->futuresOpenOrders()).isEmpty());
    EXPECT_EQ(rowsOf(orders->futuresOrderHistory()).size(), 1);
    // Frames that are no event, and spot events on the futures stream, are ignored.
    feed(true, "not json");
    // The open list is empty by now, so a row wrongly made from this spot order would show up in
    // the next check.
    feed(true, R"({"e":"executionReport","s":"BTCUSDT","X":"NEW","i":1})");
    EXPECT_TRUE(rowsOf(orders->futuresOpenOrders()).isEmpty());
}

TEST_F(BinanceUserEvents, PositionsFromAccountUpdates)
{
    // The clock is put under manual control before any frame arrives, which lets the end of the
    // test step over the confirmation window without waiting.
    manualClock();
    struct Case
    {
        const char* name;
        // JSON array placed in the frame as "P". The first "s" in it also tells positionsOf which
        // symbol to look for.
        const char* entries;
        int rows;
        const char* side;
        // Size without its sign: a "pa" of -2 is expected as quantity 2 with side SELL.
        double qty;
    };
    // With "ps" set to BOTH only the sign of "pa" can give the side: 1.5 becomes BUY and -1
    // becomes SELL. Each case uses its own symbol because the rows of earlier cases stay in the
    // service.
    const Case cases[] = {
        {"hedge short", R"([{"s":"BTCUSDT","pa":"-2","ep":"100","up":"0","mt":"cross","iw":"0","ps":"SHORT"}])", 1, "SELL", 2},
        {"one-way long", R"([{"s":"ETHUSDT","pa":"1.5","ep":"2000","up":"3","mt":"isolated","iw":"150","ps":"BOTH"}])", 1, "BUY", 1.5},
        {"one-way short closed by a zero report",
         R"([{"s":"SOLUSDT","pa":"-1","ep":"20","up":"0","mt":"cross","iw":"0","ps":"BOTH"}])", 1, "SELL", 1},
    };
    auto positionsOf = [&](const char* entries) {
        // Takes the text after the first "s":" up to the next quote, so [{"s":"BTCUSDT","pa":...
        // yields BTCUSDT. The "ps" key does not match, since the separator starts with a quote
        // right before the s. A bare fragment such as "s":"SOLUSDT" works as well.
        const QString symbol = QString::fromLatin1(entries).section(QStringLiteral("\"s\":\""), 1).section(u'"', 0, 0);
        QList<OrderRow> out;
        for (const OrderRow& r : rowsOf(orders->futuresPositions()))
            if (text(r, "symbol") == symbol)
                out.append(r);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray frame = QStringLiteral(R"({"e":"ACCOUNT_UPDATE","E":1700000000000,"T":1700000000000,"a":{"m":"ORDER","B":[],"P":%1}})")
                                     .arg(QString::fromLatin1(c.entries))
                                     .toUtf8();
        feed(true, frame);
        const auto rows = positionsOf(c.entries);
        // Must stay an assert: the lines below call front(), which is not allowed on an empty
        // list.
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_EQ(text(rows.front(), "side"), QString::fromLatin1(c.side));
        EXPECT_DOUBLE_EQ(toDouble(rows.front().at("qty")).value_or(0), c.qty);
        // None of the entries carries a leverage, so a positive value has to come from a fallback.
        EXPECT_GT(toDouble(rows.front().at("leverage")).value_or(0), 0) << "no position without leverage";
    }
    // A zero report without a position side ends the one-way short held for the symbol: no ghost row
    // (once the window in which a fresh socket position outweighs a zero report has passed).
    manualClock().advance(OrderService::kSocketConfirmedPositionWindowMs + 1);
    // A "pa" of 0 has no sign and BOTH names no direction, so the held SELL row has to be found
    // without knowing its side.
    feed(true, R"({"e":"ACCOUNT_UPDATE","E":1700000001000,"a":{"P":[{"s":"SOLUSDT","pa":"0","ep":"0","ps":"BOTH"}]}})");
    EXPECT_TRUE(positionsOf(R"("s":"SOLUSDT")").isEmpty());
    // An account update speaks only for the symbols it lists. ETHUSDT is absent from the last
    // frame and must survive it.
    EXPECT_EQ(positionsOf(R"("s":"ETHUSDT")").size(), 1);
}

TEST_F(BinanceUserEvents, SpotExecutionReports)
{
    // %3 appears twice, so the last fill and the running total are always equal here. Side and
    // type are in lower case on purpose of the check below, which expects BUY.
    const char* report = R"({"e":"executionReport","E":1700000000000,"s":"BTCUSDT","c":"s-1","S":"buy","o":"limit","f":"GTC",)"
                         R"("q":"0.5","p":"100","P":"0","x":"%1","X":"%2","i":9,"l":"%3","z":"%3","L":"100","n":"0","N":"USDT","T":1700000000000,"t":%4})";
    auto frame = [&](const char* x, const char* status, const char* last, int trade) {
        // The three-string call fills %1 to %3 in one pass, which leaves %4 as the lowest marker
        // for the trade number.
        return QString::fromLatin1(report).arg(QString::fromLatin1(x), QString::fromLatin1(status), QString::fromLatin1(last)).arg(trade).toUtf8();
    };
    feed(false, frame("NEW", "NEW", "0", -1));
    ASSERT_EQ(rowsOf(orders->spotOpenOrders()).size(), 1);
    EXPECT_EQ(text(rowsOf(orders->spotOpenOrders()).front(), "side"), QStringLiteral("BUY"));
    feed(false, frame("TRADE", "PARTIALLY_FILLED", "0", 5));
    EXPECT_TRUE(rowsOf(orders->spotTradeHistory()).isEmpty()) << "a trade report with no fill writes no trade";
    // The fill of 0.5 equals the whole quantity. The order leaves the open list, and the single
    // trade row must come from this report, as the previous one had a fill of 0.
    feed(false, frame("TRADE", "FILLED", "0.5", 6));
    EXPECT_TRUE(rowsOf(orders->spotOpenOrders()).isEmpty());
    EXPECT_EQ(rowsOf(orders->spotOrderHistory()).size(), 1);
    EXPECT_EQ(rowsOf(orders->spotTradeHistory()).size(), 1);
}

TEST(BinanceUserEventRows, ProtectivePricesAndPositionFallbacks)
{
    // Returns the object by value, so it outlives the parsed temporary. The result of parse is
    // dereferenced unchecked, so pass only valid JSON objects.
    auto obj = [](const char* t) { return parse(QByteArray(t))->as_object(); };
    struct Case
    {
        const char* what;
        const char* order;
        bool algo;
        double tp, sl;
    };
    // Protective prices appear only on orders that reduce or close a position. The first case
    // falls back from a zero "sp" to "p" and gives 25; the third is an entry order, so both prices
    // stay 0 despite its "sp" of 90. The algo case takes "tp" 120 over "p" 119.
    const Case cases[] = {
        {"reduce-only take profit without stop price", R"({"s":"BTCUSDT","o":"TAKE_PROFIT_MARKET","R":true,"sp":"0","p":"25"})", false, 25, 0},
        {"close-position stop", R"({"s":"BTCUSDT","o":"STOP_MARKET","cp":"true","sp":"90","p":"0"})", false, 0, 90},
        {"plain stop entry", R"({"s":"BTCUSDT","o":"STOP","R":false,"sp":"90","p":"91"})", false, 0, 0},
        {"algo take profit by trigger", R"({"s":"BTCUSDT","o":"TAKE_PROFIT","R":true,"tp":"120","p":"119"})", true, 120, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bj::object row = c.algo ? mapFuturesAlgoFromWs(obj(c.order)) : mapFuturesOrderFromWs(obj(c.order));
        EXPECT_DOUBLE_EQ(num0(row, "takeProfitPrice"), c.tp);
        EXPECT_DOUBLE_EQ(num0(row, "stopLossPrice"), c.sl);
    }
    // The numeric "aid" becomes the text 55, and the empty "caid" gives way to "c".
    const bj::object algo = mapFuturesAlgoFromWs(obj(R"({"aid":55,"caid":"","c":"cid-1","X":"TRIGGERED"})"));
    EXPECT_EQ(text(algo, "orderId"), QStringLiteral("55"));
    EXPECT_EQ(text(algo, "clientOrderId"), QStringLiteral("cid-1"));
    EXPECT_TRUE(algo.at("isAlgo").as_bool());

    // Leverage from the isolated wallet, else the existing margin, else 1; position side trimmed.
    const bj::object entry = obj(R"({"s":"BTCUSDT","pa":"2","ep":"100","mp":"0","iw":"0","up":"10","ps":" LONG "})");
    // A stored leverage of 0 is not usable, so the margin decides. With "mp" at 0 the value of the
    // position is 2 x 100 = 200, and 200 / 40 gives leverage 5. The profit of 10 on a margin of 40
    // gives a ratio of 25, in percent.
    const bj::object withMargin = obj(R"({"leverage":0,"margin":"40"})");
    const bj::object fromMargin = mapFuturesPositionFromWs(entry, &withMargin, 1700000000000);
    EXPECT_DOUBLE_EQ(num0(fromMargin, "leverage"), 5);
    EXPECT_DOUBLE_EQ(num0(fromMargin, "margin"), 40);
    EXPECT_DOUBLE_EQ(num0(fromMargin, "pnlRatio"), 25);
    EXPECT_EQ(text(fromMargin, "positionSide"), QStringLiteral("LONG"));
    // With no earlier row there is neither leverage nor margin to fall back on: leverage becomes
    // 1, the margin is the full 200, and the open time is the time passed in.
    const bj::object bare = mapFuturesPositionFromWs(entry, nullptr, 1700000000000);
    EXPECT_DOUBLE_EQ(num0(bare, "leverage"), 1);
    EXPECT_DOUBLE_EQ(num0(bare, "margin"), 200);
    EXPECT_EQ(parseTimeToInt(field(bare, "openTime")), 1700000000000);
}

// Every order event is applied as it arrives: its status decides between the open orders and the history.
TEST_F(BinanceUserEvents, EveryOrderEventIsAppliedAsItArrives)
{
    // The first arg call fills both %1 markers, so "E" and "T" carry the same time; the status and
    // executed amount then take %2 and %3.
    auto event = [](const char* status, const char* z, qint64 e) {
        return QStringLiteral(R"({"e":"ORDER_TRADE_UPDATE","E":%1,"T":%1,"o":{"s":"BTCUSDT","c":"c-9","S":"BUY",)"
                              R"("o":"LIMIT","f":"GTC","q":"0.1","p":"100","X":"%2","i":1001,"z":"%3","ps":"BOTH"}})")
            .arg(e)
            .arg(QString::fromLatin1(status), QString::fromLatin1(z))
            .toUtf8();
    };
    auto executed = [this] {
        const QList<OrderRow> open = rowsOf(orders->futuresOpenOrders());
        // A missing quantity reads as -1, which keeps it apart from the empty string that means
        // there is no single open row.
        return open.size() == 1 ? QString::number(toDouble(open.front().at("executedQty")).value_or(-1)) : QString();
    };
    struct Case
    {
        const char* name;
        QByteArray frame;
        const char* shown;  // executed quantity of the open row; empty: not open
    };
    // All five frames concern order 1001 and run in sequence. The second is 1000 ms older than the
    // first yet lowers the shown amount from 0.06 to 0.03, so neither event time nor the larger
    // fill wins.
    const Case cases[] = {
        {"partial fill", event("PARTIALLY_FILLED", "0.06", 1700000002000), "0.06"},
        {"an older event", event("PARTIALLY_FILLED", "0.03", 1700000001000), "0.03"},
        {"pending replace stays open", event("PENDING_REPLACE", "0.03", 1700000003000), "0.03"},
        {"filled", event("FILLED", "0.1", 1700000005000), ""},
        // Handed on to the open orders, which keep an order that ended closed.
        {"a late NEW", event("NEW", "0", 1700000000000), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed(true, c.frame);
        EXPECT_EQ(executed(), QString::fromLatin1(c.shown));
    }
    // The late NEW after the fill must neither reopen the order nor add a second history row.
    EXPECT_EQ(rowsOf(orders->futuresOrderHistory()).size(), 1);

    // A malformed account update ends with an error and changes nothing.
    const int positions = int(rowsOf(orders->futuresPositions()).size());
    // "P" is a string here and "a" is an array in the next frame. Both errors must reach the
    // caller of handleUserWsEvent.
    EXPECT_THROW(feed(true, QByteArray(R"({"e":"ACCOUNT_UPDATE","E":1,"a":{"P":"x"}})")), std::exception);
    EXPECT_THROW(feed(true, QByteArray(R"({"e":"ACCOUNT_UPDATE","E":1,"a":[]})")), std::exception);
    EXPECT_EQ(int(rowsOf(orders->futuresPositions()).size()), positions);
}

namespace {

// The order service reads the account's lists from the fake, as a refresh does.
class BinanceRestoredOrders : public BinanceUserEvents
{
protected:
    void SetUp() override
    {
        // Has to come first, because it creates the order service that setAccountSource is called
        // on below.
        BinanceUserEvents::SetUp();
        manualClock();
        account.platform = QStringLiteral("Binance");
        account.apiKey = QString::fromLatin1(kKey);
        account.apiSecret = QString::fromLatin1(kSecret);
        // Differs from kAccount, so feed and rowsOf do not fit this account; the test passes this
        // key itself and reads through shown.
        account.accountKey = QStringLiteral("Binance:id:1");
        const Json record(JsonObject{{"id", 1}, {"platform", "Binance"}, {"name", "a"}, {"status", 1}});
        // The lambda holds its own copy of the record, so it stays valid after SetUp returns.
        orders->setAccountSource({.records = [record] { return QList<Json>{record}; }, .currentLoggedIn = {}, .withCredentials = {}});
        TradePlatformRouter::bindService(QStringLiteral("Binance"), [this] { return &service(); });
    }
    void TearDown() override
    {
        // The bound lambda captures this fixture, so the binding is removed before the base class
        // tears down and the fixture is destroyed.
        TradePlatformRouter::unbindService(QStringLiteral("Binance"));
        BinanceUserEvents::TearDown();
    }
    void refresh()
    {
        OrderRefreshOptions options;
        options.bypassGlobalLimiter = true;
        options.skipPositions = true;
        auto run = startVoid(orders->refreshOrdersForAccount(account, false, true, options));
        // Spins until the started refresh reports done, or fails at the limit. A failed assert
        // here leaves only this method; the calling test goes on to its own checks.
        ASSERT_TRUE(spinUntil([&] { return run->done; }, 10000));
    }
    // The executed quantity of the account's open order, empty when it is not open.
    QString shown(qint64 id) const
    {
        for (const OrderRow& r : orders->futuresOpenOrders().accountRows(account.accountKey))
            if (text(r, "orderId") == QString::number(id))
                return QString::number(toDouble(r.at("executedQty")).value_or(-1));
        return {};
    }
    OrderAccount account;
};

} // namespace

// A wrong final push removes an open order and the next list read brings it back; the pushes after the
// read apply as they come.
TEST_F(BinanceRestoredOrders, PushesAfterAReadRestoresAnOrderApplyAsTheyCome)
{
    struct Push
    {
        const char* status;
        const char* executed;
        qint64 afterReadMs;  // event time after the listed row's update time (negative: before it)
    };
    struct Case
    {
        const char* name;
        std::vector<Push> pushes;
        const char* shown;  // executed quantity of the open row; empty: not open
    };
    // Each push after the read is applied as it arrives.
    const Case cases[] = {
        {"a later partial fill applies", {{"PARTIALLY_FILLED", "0.04", 5000}}, "0.04"},
        {"a fill older than the read applies too", {{"PARTIALLY_FILLED", "0.03", -1000}}, "0.03"},
        {"the last push holds", {{"PARTIALLY_FILLED", "0.05", 5000}, {"PARTIALLY_FILLED", "0.03", 6000}}, "0.03"},
        {"a cancel then a new", {{"CANCELED", "0.02", 5000}, {"NEW", "0.02", 7000}}, ""},
        {"a later fill ends it", {{"FILLED", "0.1", 5000}}, ""},
    };
    // Gives each case its own client order id, r-1 to r-5, so an order closed in one case cannot
    // affect the next.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBinance::LedgerOrder o;
        o.futures = true;
        o.apiKey = account.apiKey;
        o.symbol = QStringLiteral("BTCUSDT");
        o.side = QStringLiteral("BUY");
        o.type = QStringLiteral("LIMIT");
        o.positionSide = QStringLiteral("BOTH");
        o.clientOrderId = QStringLiteral("r-%1").arg(++n);
        o.price = 100;
        o.qty = 0.1;
        o.executedQty = 0.02;
        o.status = QStringLiteral("PARTIALLY_FILLED");
        const qint64 id = fake.seedOrder(o);
        // Pushes are timed against the update time the fake recorded, so an offset of -1000 really
        // is older than the listed row.
        const qint64 listedAt = fake.orderByClientId(o.clientOrderId)->updateTime;
        // Each arg call fills the lowest markers still left: the time, then client id and status,
        // then the order id, then the executed amount.
        auto push = [&](const char* status, const char* executed, qint64 at) {
            const QByteArray frame =
                QStringLiteral(R"({"e":"ORDER_TRADE_UPDATE","E":%1,"T":%1,"o":{"s":"BTCUSDT","c":"%2","S":"BUY",)"
                               R"("o":"LIMIT","f":"GTC","q":"0.1","p":"100","X":"%3","i":%4,"z":"%5","ps":"BOTH"}})")
                    .arg(listedAt + at)
                    .arg(o.clientOrderId, QString::fromLatin1(status))
                    .arg(id)
                    .arg(QString::fromLatin1(executed))
                    .toUtf8();
            service().handleUserWsEvent(account.accountKey, frame, true, true);
        };
        refresh();
        ASSERT_EQ(shown(id), "0.02");
        // The wrong final push, later than the row the exchange still lists.
        push("CANCELED", "0.02", 3000);
        // Only the push said CANCELED. The fake's ledger is untouched and still lists the order,
        // which is what lets the second read restore it.
        ASSERT_EQ(shown(id), QString());
        // Moves the clock 100 ms past the recent-close window, so the read below no longer meets a
        // fresh close.
        manualClock().advance(OrderService::kRecentCloseWindowMs + 100);
        refresh();
        ASSERT_EQ(shown(id), "0.02") << "the list read brings the order back";
        // In the case with CANCELED and then NEW, the cancel ends the restored order again and the
        // NEW 2000 ms later does not reopen it, so nothing is shown.
        for (const Push& p : c.pushes)
            push(p.status, p.executed, p.afterReadMs);
        EXPECT_EQ(shown(id), QString::fromLatin1(c.shown));
        // Ends the order in the fake too, whatever the pushes did, and then steps past the window
        // that follows socket events, so the next case starts its first read clear of this one.
        fake.endOrder(o.clientOrderId, QStringLiteral("CANCELED"));
        manualClock().advance(OrderService::kRestAfterSocketWindowMs + 100);
    }
}
