/*
 * Writes live order records through the database service and checks how they are trimmed, merged,
 * ordered and limited when read back. Most tests start the service, vary a few fields of one
 * template record, save it, and compare the row returned by the JSON reader or the typed row
 * reader. Records with the same client order id under one mount are expected to end as a single
 * row, so loops that reuse an id clear the table between cases. The last test works on the log
 * table instead and checks that answers and rows follow the order in which statements were sent.
 */
#include "db_test_support.h"

namespace morvi::test {
namespace {

BlueprintLiveOrderRecord order(const QString& clientOrderId, qint64 timeMs)
{
    BlueprintLiveOrderRecord r;
    r.accountKey = "acc";
    r.clientOrderId = clientOrderId;
    // The same exchange id goes into every record unless a test replaces it, so two orders with
    // different client ids share it. The identity look-up test relies on this.
    r.exchangeOrderId = "ex-1";
    r.marketType = "futures";
    r.mountId = "mount-1";
    r.orderType = "limit";
    r.platform = "Binance";
    r.price = 100;
    r.quantity = 1;
    r.rawJson = "{}";
    // The blanks and lower case are input for the normalising test: " buy " has to come back as
    // "BUY" and " btcusdt " as "BTCUSDT".
    r.side = " buy ";
    r.status = "new";
    r.symbol = " btcusdt ";
    r.timeMs = timeMs;
    return r;
}

class LiveOrdersTest : public DbTestBase
{
protected:
    // Reads with a limit of 10 so that an unwanted second row shows as a wrong count instead of
    // being cut off. The count is checked with EXPECT because gtest's ASSERT macros need a
    // function returning void; the empty object keeps front() from being called on an empty
    // vector.
    Json only(const QString& mount = "mount-1")
    {
        const std::vector<Json> rows = await(service().getBlueprintLiveOrders(10, mount));
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? JsonObject() : rows.front();
    }
};

TEST_F(LiveOrdersTest, FirstRecordIsNormalised)
{
    DatabaseService& s = started();
    await(s.upsertBlueprintLiveOrder(order(" c1 ", 1000)));
    const Json row = only();
    EXPECT_EQ(row.at("clientOrderId"), "c1");
    EXPECT_EQ(row.at("symbol"), "BTCUSDT");
    EXPECT_EQ(row.at("side"), "BUY");
    // Unlike side and symbol, the order type is kept in the case it was sent in.
    EXPECT_EQ(row.at("orderType"), "limit");
    EXPECT_EQ(row.at("quantity"), 1.0);
    EXPECT_EQ(row.at("createdAtMs"), 1000);
    EXPECT_EQ(row.at("updatedAtMs"), 1000);
    // The template does not set this field; an unset text is read back as an empty string, not as
    // null.
    EXPECT_EQ(row.at("sourceNodeId"), "");
    // Pins the shape of the JSON row: a key added to or dropped from the reader fails here even if
    // the values above still match.
    EXPECT_EQ(row.as_object().size(), 20u);
}

TEST_F(LiveOrdersTest, LaterRecordsFillInWithoutErasing)
{
    // Each case changes the second record in one place and looks at one key. Empty text and a zero
    // quantity count as not given: 1 stored and 0 sent stays 1.0, while 0.5 is taken over. The two
    // "x" cases send a new status only to have a second record, whose time of 2000 must reach the
    // update time and not the creation time.
    const struct
    {
        const char* name;
        std::function<void(BlueprintLiveOrderRecord&)> second;
        const char* key;
        Json expected;
    } cases[] = {
        {"empty exchange id keeps the first", [](auto& r) { r.exchangeOrderId = ""; }, "exchangeOrderId", "ex-1"},
        {"new exchange id replaces", [](auto& r) { r.exchangeOrderId = "ex-2"; }, "exchangeOrderId", "ex-2"},
        {"zero quantity keeps", [](auto& r) { r.quantity = 0; }, "quantity", 1.0},
        {"half quantity replaces", [](auto& r) { r.quantity = 0.5; }, "quantity", 0.5},
        {"status moves on", [](auto& r) { r.status = "partially_filled"; }, "status", "partially_filled"},
        {"created time stays", [](auto& r) { r.status = "x"; }, "createdAtMs", 1000},
        {"updated time moves", [](auto& r) { r.status = "x"; }, "updatedAtMs", 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DatabaseService& s = started();
        await(s.upsertBlueprintLiveOrder(order("c1", 1000)));
        BlueprintLiveOrderRecord second = order("c1", 2000);
        c.second(second);
        await(s.upsertBlueprintLiveOrder(second));
        EXPECT_EQ(only().at(c.key), c.expected);
        // Every case uses client id c1. Without the delete, the next case's first record would be
        // merged into this row instead of creating a new one.
        await(s.execute("DELETE FROM blueprint_live_orders"));
    }
}

// A later non-empty type replaces the record's, except that a close stays a close under a plain market or limit type.
TEST_F(LiveOrdersTest, ALaterTypeReplacesTheStoredOneExceptOverAClose)
{
    // The check for a plain type ignores case, so "MARKET" and "Limit" both leave close_position
    // in place, but a type that is taken over keeps its spelling: "market" then "MARKET" gives
    // "MARKET". A stop_market is not a plain type and does replace the close.
    const struct
    {
        const char* first;
        const char* later;
        const char* expected;
    } cases[] = {{"close_position", "MARKET", "close_position"}, {"close_position", "limit", "close_position"},
                 {"close_position", "Limit", "close_position"}, {"close_position", "stop_market", "stop_market"},
                 {"close_position", "", "close_position"}, {"market", "MARKET", "MARKET"}, {"limit", "Limit", "Limit"},
                 {"market", "limit", "limit"}};
    DatabaseService& s = started();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.later);
        BlueprintLiveOrderRecord first = order("c1", 1000);
        first.orderType = c.first;
        await(s.upsertBlueprintLiveOrder(first));
        BlueprintLiveOrderRecord second = order("c1", 2000);
        second.orderType = c.later;
        await(s.upsertBlueprintLiveOrder(second));
        EXPECT_EQ(only().at("orderType"), c.expected);
        await(s.execute("DELETE FROM blueprint_live_orders"));
    }
}

// The REST answer is stored with the local time, order events with the exchange's time, which can be earlier: a
// later record's values always take over, and only a final status holds against a non-final one.
TEST_F(LiveOrdersTest, ALaterRecordTakesOverWhateverItsTimeAndAFinalStatusStays)
{
    DatabaseService& s = started();
    BlueprintLiveOrderRecord accepted = order("c1", 5000);
    accepted.status = "LIVE_ACCEPTED";
    accepted.rawJson = "{\"answer\":1}";
    await(s.upsertBlueprintLiveOrder(accepted));

    // Written second but stamped 2000 ms earlier than the accepted record. Its values must still
    // win, so the order of writing decides and not timeMs.
    BlueprintLiveOrderRecord fill = order("c1", 3000);
    fill.status = "FILLED";
    fill.price = 101;
    fill.rawJson = "{\"event\":1}";
    await(s.upsertBlueprintLiveOrder(fill));
    Json row = only();
    EXPECT_EQ(row.at("status"), "FILLED");
    EXPECT_EQ(row.at("rawJson"), "{\"event\":1}");
    EXPECT_EQ(row.at("price"), 101.0);
    EXPECT_EQ(row.at("updatedAtMs"), 3000) << "the update time is the last record's";
    // The creation time stays with the first record written, so this row has createdAtMs 5000
    // above updatedAtMs 3000. Readers can't assume that creation comes first.
    EXPECT_EQ(row.at("createdAtMs"), 5000);

    // The final status guards only its own column: the late "new" is dropped, while the reason and
    // time of the same record are stored.
    BlueprintLiveOrderRecord stale = order("c1", 6000);
    stale.status = "new";
    stale.reason = "stale";
    await(s.upsertBlueprintLiveOrder(stale));
    row = only();
    EXPECT_EQ(row.at("status"), "FILLED") << "a final status is never replaced by a non-final one";
    EXPECT_EQ(row.at("reason"), "stale");
    EXPECT_EQ(row.at("updatedAtMs"), 6000);
}

// The rows the order record pairs: each row's own columns, also where a text has the length of the row before it
// or is blank after one that is not, newest update first, and only those updated at or after the bound.
TEST_F(LiveOrdersTest, OrderRowsCarryEachRowsOwnColumns)
{
    DatabaseService& s = started();
    // All symbols have seven characters, and rows are read from d down to a, so c's blank side and
    // raw text come directly after d's filled ones. A reader that kept text from the previous row
    // would be caught here.
    const struct
    {
        const char* id;
        const char* symbol;
        const char* side;
        const char* mode;
        const char* raw;
        qint64 timeMs;
    } stored[] = {
        {"a", "BTCUSDT", "BUY", "live", R"({"a":1})", 1000},
        {"b", "ETHUSDT", "BUY", "paper", R"({"b":2})", 2000},
        {"c", "ETHUSDT", "", "live", "", 3000},
        {"d", "SOLUSDT", "SELL", "live", R"({"d":4})", 4000},
    };
    for (const auto& o : stored) {
        BlueprintLiveOrderRecord r = order(o.id, o.timeMs);
        r.exchangeOrderId = QString::fromLatin1(o.id);
        r.symbol = o.symbol;
        r.side = o.side;
        r.runtimeMode = o.mode;
        r.rawJson = o.raw;
        // Gives each row its own quantity above zero, 1 for a up to 4 for d, so that a value from
        // a neighbouring row is noticed.
        r.quantity = double(o.timeMs) / 1000;
        await(s.upsertBlueprintLiveOrder(r));
    }
    const std::vector<BlueprintLiveOrderRow> rows = await(s.getBlueprintLiveOrderRows(10, " mount-1 "));
    // Has to be fatal, because the loop indexes the stored array by the row count: with a fifth
    // row, 4 - 1 - 4 would wrap round to a huge unsigned index.
    ASSERT_EQ(rows.size(), std::size(stored));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows come newest first and the array is in rising time, so row 0 is compared with
        // stored[3], which is d, and row 3 with stored[0], which is a.
        const auto& o = stored[std::size(stored) - 1 - i];
        SCOPED_TRACE(o.id);
        const BlueprintLiveOrderRow& r = rows[i];
        EXPECT_GT(r.rowId, 0);
        EXPECT_EQ(r.exchangeOrderId, o.id);
        EXPECT_EQ(r.symbol, o.symbol);
        EXPECT_EQ(r.side, o.side);
        EXPECT_EQ(r.runtimeMode, o.mode);
        EXPECT_EQ(r.orderType, "limit");
        EXPECT_EQ(r.status, "new");
        EXPECT_EQ(r.rawJson, o.raw);
        EXPECT_EQ(r.quantity, double(o.timeMs) / 1000);
        EXPECT_EQ(r.price, 100);
        EXPECT_EQ(r.createdAtMs, o.timeMs);
        EXPECT_EQ(r.updatedAtMs, o.timeMs);
    }
    // The lower bound is inclusive: c was updated at exactly 3000 and belongs to the result.
    const std::vector<BlueprintLiveOrderRow> recent = await(s.getBlueprintLiveOrderRows(10, "mount-1", 3000));
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].exchangeOrderId, "d");
    EXPECT_EQ(recent[1].exchangeOrderId, "c");
    EXPECT_TRUE(await(s.getBlueprintLiveOrderRows(10, "other")).empty());
}

// The rows read a few at a time come in the order and number of the whole read, every one before the read ends.
TEST_F(LiveOrdersTest, OrderRowsHandedOverAsReadMatchTheWholeRead)
{
    DatabaseService& s = started();
    // The update times run from 1000 to 1259 without a repeat, so newest first gives one definite
    // order and the two reads can be compared row by row.
    for (int i = 0; i < 260; ++i)
        await(s.upsertBlueprintLiveOrder(order(QStringLiteral("c%1").arg(i), 1000 + i)));
    // The lowest qint64 stands for no lower bound, so only the limit cuts: 260 rows, or 250 of
    // them. From 1150 on, the times 1150 to 1259 leave 110 rows; 5000 lies after the last one and
    // leaves none.
    const struct
    {
        int limit;
        qint64 from;
        std::size_t rows;
    } reads[] = {{1000, std::numeric_limits<qint64>::min(), 260}, {250, std::numeric_limits<qint64>::min(), 250},
                 {1000, 1000 + 150, 110}, {1000, 5000, 0}};
    for (const auto& read : reads) {
        SCOPED_TRACE(read.limit);
        SCOPED_TRACE(read.from);
        const std::vector<BlueprintLiveOrderRow> whole = await(s.getBlueprintLiveOrderRows(read.limit, "mount-1", read.from));
        ASSERT_EQ(whole.size(), read.rows);
        std::vector<BlueprintLiveOrderRow> handed;
        int handOvers = 0;
        // An empty batch is a failure, so a read that matches nothing must not call this at all.
        std::function<void(std::vector<BlueprintLiveOrderRow>)> take = [&](std::vector<BlueprintLiveOrderRow> rows) {
            EXPECT_FALSE(rows.empty());
            ++handOvers;
            handed.insert(handed.end(), rows.begin(), rows.end());
        };
        // The callback refers to locals of this round, so the read must be awaited before they go
        // out of scope. The size check that follows also fails if a batch is still outstanding
        // when the read ends.
        await(s.readBlueprintLiveOrderRows(read.limit, "mount-1", read.from, std::move(take)));
        ASSERT_EQ(handed.size(), whole.size());
        // A large read is handed over more than once.
        if (whole.size() >= 250) {
            EXPECT_GT(handOvers, 1);
        }
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(handed[i].rowId, whole[i].rowId);
            EXPECT_EQ(handed[i].exchangeOrderId, whole[i].exchangeOrderId);
            EXPECT_EQ(handed[i].status, whole[i].status);
            EXPECT_EQ(handed[i].rawJson, whole[i].rawJson);
            EXPECT_EQ(handed[i].updatedAtMs, whole[i].updatedAtMs);
        }
    }
}

TEST_F(LiveOrdersTest, BlankIdsWriteNothingAndLimitsAreClamped)
{
    DatabaseService& s = started();
    BlueprintLiveOrderRecord blankMount = order("c0", 1);
    blankMount.mountId = "  ";
    await(s.upsertBlueprintLiveOrder(blankMount));
    await(s.upsertBlueprintLiveOrder(order(" ", 1)));
    // Selects without a mount filter, so a row stored under a blank mount would be seen too.
    EXPECT_TRUE(await(s.select("SELECT * FROM blueprint_live_orders")).isEmpty());

    // Inserted as plain SQL in one batch, with the update time equal to i, which makes c1004 the
    // newest. 1005 rows are just enough to show the upper limit of 1000 at work.
    QList<SqlStatement> many;
    for (int i = 0; i < 1005; ++i) {
        const QVariantList binds{QStringLiteral("c%1").arg(i), i};
        many.append({"INSERT INTO blueprint_live_orders (client_order_id, mount_id, account_key, platform, market_type, "
                     "symbol, created_at_ms, updated_at_ms) VALUES (?, 'm', 'a', 'p', 't', 'S', 0, ?)",
                     binds});
    }
    await(s.batch(many));
    // The limit is brought into the range 1 to 1000: 0 and -3 give one row, 5 stays 5, and 5000
    // gives 1000 of the 1005 rows.
    const struct
    {
        int limit;
        size_t expected;
    } cases[] = {{0, 1}, {-3, 1}, {5, 5}, {5000, 1000}};
    for (const auto& c : cases)
        EXPECT_EQ(await(s.getBlueprintLiveOrders(c.limit, " m ")).size(), c.expected) << c.limit;
    const std::vector<Json> newest = await(s.getBlueprintLiveOrders(2, "m"));
    EXPECT_EQ(newest[0].at("clientOrderId"), "c1004");
    EXPECT_TRUE(await(s.getBlueprintLiveOrders(10, " ")).empty());
}

TEST_F(LiveOrdersTest, IdentityLookUpByAnyId)
{
    DatabaseService& s = started();
    BlueprintLiveOrderRecord a = order("c1", 1000);
    a.requestId = "r1";
    await(s.upsertBlueprintLiveOrder(a));
    BlueprintLiveOrderRecord b = order("c2", 2000); // same exchange id, newer
    b.mountId = "mount-2";
    await(s.upsertBlueprintLiveOrder(b));

    // Both orders carry ex-1; the one updated at 2000 wins over the one at 1000. The id is trimmed
    // before it is compared.
    const std::optional<Json> byExchange = await(s.findBlueprintLiveOrderIdentity("", " ex-1 ", ""));
    ASSERT_TRUE(byExchange);
    EXPECT_EQ(*byExchange, (Json{{"clientOrderId", "c2"}, {"exchangeOrderId", "ex-1"}, {"requestId", ""},
                                 {"mountId", "mount-2"}}));
    EXPECT_EQ((*await(s.findBlueprintLiveOrderIdentity("", "", "r1"))).at("clientOrderId"), "c1");
    EXPECT_EQ((*await(s.findBlueprintLiveOrderIdentity("c1", "", ""))).at("mountId"), "mount-1");
    // Blank ids must not be used as search values: c2 is stored with an empty request id, so
    // matching on "" would find it.
    EXPECT_FALSE(await(s.findBlueprintLiveOrderIdentity(" ", "", "")));
    EXPECT_FALSE(await(s.findBlueprintLiveOrderIdentity("zz", "yy", "xx")));
}

TEST_F(LiveOrdersTest, WorkerRunsStatementsInTheOrderSent)
{
    DatabaseService& s = started();
    std::vector<int> answered;
    std::vector<QCoro::Task<void>> tasks;
    // Captures live in the lambda object and not in the coroutine frame, so the lambda has to stay
    // alive until the tasks have finished. The number is a parameter and is held by each frame
    // itself.
    auto one = [&](int i) -> QCoro::Task<void> {
        co_await s.insertLog(QStringLiteral("line %1").arg(i));
        answered.push_back(i);
    };
    // A QCoro task starts running when it is called, so the inserts are sent one after another
    // without waiting for an answer in between.
    for (int i = 0; i < 200; ++i)
        tasks.push_back(one(i));
    ASSERT_TRUE(spinUntil([&] { return answered.size() == 200; }));
    std::vector<int> expected(200);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(answered, expected);
    // The ids are given out as the inserts run, so this checks the order of execution, whereas the
    // list above checks the order of the answers.
    const QList<DbRow> rows = await(s.select("SELECT message FROM logs ORDER BY id"));
    ASSERT_EQ(rows.size(), 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(rows[i].value("message").toString(), QStringLiteral("line %1").arg(i));
}

} // namespace
} // namespace morvi::test
