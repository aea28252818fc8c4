#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include <QSignalSpy>

#include "order_rows_service_fixture.h"

namespace morvi::order_test {
namespace {

using namespace OrderRowRules;

// The lists as a whole replacement of the account would leave them: the account's rows copied,
// the one row merged in or appended (or dropped), stably re-sorted after the other accounts' rows.
class WholeListModel
{
public:
    void upsert(const QString& key, Row incoming)
    {
        Rows current = take(key);
        if (const auto match = findSameOrder(current, incoming)) {
            Row merged = mergeOrderRowsPreferRich(current[*match], incoming);
            dropStaleLocalFlags(merged, incoming);
            current[*match] = std::move(merged);
        } else {
            current.push_back(std::move(incoming));
        }
        put(std::move(current));
    }
    void remove(const QString& key, const Row& row)
    {
        Rows current = take(key);
        std::erase_if(current, [&](const Row& r) { return isSameOrder(r, row, false); });
        put(std::move(current));
    }
    void replace(const QString& key, Rows rows)
    {
        take(key);
        put(std::move(rows));
    }
    const Rows& rows() const { return m_rows; }

private:
    Rows take(const QString& key)
    {
        Rows mine;
        Rows others;
        for (Row& r : m_rows)
            (accountKeyOf(r) == key ? mine : others).push_back(std::move(r));
        m_rows = std::move(others);
        return mine;
    }
    void put(Rows rows)
    {
        Rows next = std::move(m_rows);
        for (Row& r : sortByTimeDesc(std::move(rows)))
            next.push_back(std::move(r));
        m_rows = sortByTimeDesc(std::move(next));
    }
    Rows m_rows;
};

std::vector<std::string> dump(const Rows& rows)
{
    std::vector<std::string> out;
    for (const Row& r : rows)
        out.push_back(writeJson(Json(r)));
    return out;
}

std::vector<std::string> dump(const OrderRowList& list)
{
    return dump(Rows(list.begin(), list.end()));
}

// Seeded sequences of socket updates, removals and snapshots over two accounts, with few ids and
// times so that client-id matches, equal times and moved times all occur: the indexed lists end
// every step as the whole-list replacement does.
TEST_F(OrderServiceRowsTest, SingleRowChangesLeaveTheListsAsAWholeReplacement)
{
    for (OrderRowList* list : {&svc->mutableFuturesOpenOrders(), &svc->mutableSpotOpenOrders(), &svc->mutableFuturesOrderHistory()}) {
        for (unsigned seed : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(seed);
            list->assignAll({});
            WholeListModel model;
            std::mt19937 rng(seed);
            auto make = [&](const QString& key) {
                Row r;
                r["platform"] = key == A ? "Binance" : "ByBit";
                setText(r, "accountKey", key);
                r["symbol"] = rng() % 4 ? "BTCUSDT" : "ETHUSDT";
                const int id = int(rng() % 6);
                if (rng() % 5)
                    r["orderId"] = std::to_string(id);
                if (rng() % 3)
                    r["clientOrderId"] = "c" + std::to_string(id % 4);
                r["side"] = "BUY";
                r["type"] = "LIMIT";
                r["price"] = double(100 + rng() % 3);
                r["status"] = rng() % 2 ? "NEW" : "PARTIALLY_FILLED";
                r["time"] = std::int64_t(1'766'800'000'000 + 1000 * (rng() % 3));
                return r;
            };
            for (int step = 0; step < 120; ++step) {
                const QString key = rng() % 2 ? A : B;
                const unsigned op = rng() % 10;
                if (op < 6) {
                    const Row r = make(key);
                    svc->lists().upsertOrderByAccount(*list, key, r);
                    model.upsert(key, r);
                } else if (op < 9) {
                    const Row r = make(key);
                    svc->lists().removeOrderByAccount(*list, key, r);
                    model.remove(key, r);
                } else {
                    Rows snapshot;
                    for (unsigned n = rng() % 4; n > 0; --n)
                        snapshot.push_back(make(key));
                    svc->lists().replaceByAccount(*list, key, snapshot);
                    model.replace(key, sortByTimeDesc(snapshot));
                }
                ASSERT_EQ(dump(*list), dump(model.rows())) << "step " << step;
                ASSERT_EQ(list->size(), model.rows().size());
            }
        }
    }
}

// The rows the list keeps as the ones that may carry a position's TP/SL (closing orders and
// Bitget plan or algo orders) are those a scan of the account picks, after every kind of write.
TEST_F(OrderServiceRowsTest, RowsCarryingPositionTpSlFollowEveryWrite)
{
    OrderRowList& list = svc->mutableFuturesOpenOrders();
    auto scanned = [&](const QString& key) {
        std::vector<std::string> out;
        for (const Row& r : list.accountRows(key))
            if (isTrue(r, "reduceOnly") || isTrue(r, "closePosition") ||
                ((isTrue(r, "isPlan") || isTrue(r, "isAlgo")) && isPlatform(r, "BITGET")))
                out.push_back(writeJson(Json(r)));
        return out;
    };
    auto kept = [&](const QString& key) {
        std::vector<std::string> out;
        for (const Row* r : list.protectiveRows(key))
            out.push_back(writeJson(Json(*r)));
        return out;
    };
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        list.assignAll({});
        std::mt19937 rng(seed);
        auto make = [&](const QString& key) {
            Row r;
            r["platform"] = rng() % 2 ? "Binance" : "Bitget";
            setText(r, "accountKey", key);
            r["symbol"] = "BTCUSDT";
            r["orderId"] = std::to_string(rng() % 6);
            r["side"] = "SELL";
            r["type"] = "LIMIT";
            r["price"] = double(100 + rng() % 3);
            r["qty"] = 1.0;
            r["time"] = std::int64_t(1'766'800'000'000 + 1000 * (rng() % 3));
            for (const char* flag : {"reduceOnly", "closePosition", "isPlan", "isAlgo"})
                if (rng() % 4 == 0)
                    r[flag] = true;
            return r;
        };
        for (int step = 0; step < 150; ++step) {
            const QString key = rng() % 2 ? A : B;
            const unsigned op = rng() % 10;
            if (op < 5) {
                svc->lists().upsertOrderByAccount(list, key, make(key));
            } else if (op < 8) {
                svc->lists().removeOrderByAccount(list, key, make(key));
            } else if (op < 9) {
                Rows snapshot;
                for (unsigned n = rng() % 4; n > 0; --n)
                    snapshot.push_back(make(key));
                svc->lists().replaceByAccount(list, key, snapshot);
            } else {
                list.updateRows([](const Row& r) { return isTrue(r, "reduceOnly"); },
                                [](Row& r) { r["reduceOnly"] = false; });
            }
            // Read in turns, so the index is built at different points of the sequence.
            if (step % 3 == int(seed % 3)) {
                ASSERT_EQ(kept(A), scanned(A)) << "step " << step;
                ASSERT_EQ(kept(B), scanned(B)) << "step " << step;
                EXPECT_EQ(list.accountFacts(A).bitgetRows,
                          std::count_if(list.accountRows(A).begin(), list.accountRows(A).end(),
                                        [](const Row& r) { return isPlatform(r, "BITGET"); }));
            }
        }
    }
}

// A recent local row (a dragged TP/SL's replacement) leaves the account's other writes in place, and the
// exchange's row of that order takes its place.
TEST_F(OrderServiceRowsTest, ARecentLocalRowLeavesOtherWritesInPlace)
{
    const std::string local = R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"900","algoId":"900",)"
                              R"("clientOrderId":"qv_tpsl_drag_1_sl","type":"STOP_MARKET","side":"SELL","isAlgo":true,)"
                              R"("reduceOnly":true,"qty":0.01,"stopPrice":85,"__localOptimisticSubmit":true,)"
                              R"("__localOptimisticSubmitAt":)" + std::to_string(now()) + "}";
    struct Case
    {
        const char* name;
        bool upsert;  // else a removal
        std::string json;
        bool inPlace;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"another order's update", true,
         R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1","type":"LIMIT","side":"BUY","price":90,"qty":1,"status":"PARTIALLY_FILLED"})",
         true, {"1", "2", "900"}},
        {"a new order", true, R"({"platform":"Binance","symbol":"ETHUSDT","orderId":"3","type":"LIMIT","side":"BUY","price":9,"qty":1})",
         true, {"1", "2", "3", "900"}},
        {"the exchange's row of the local one", true,
         R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"900","algoId":"900","clientOrderId":"qv_tpsl_drag_1_sl","type":"STOP_MARKET","side":"SELL","isAlgo":true,"reduceOnly":true,"qty":0.01,"stopPrice":85})",
         true, {"1", "2", "900"}},
        {"another order's removal", false, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"2"})", true, {"1", "900"}},
    };
    OrderRowList& list = svc->mutableFuturesOpenOrders();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clock.advance(10);
        svc->lists().replaceByAccount(list, A, {row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1","type":"LIMIT","side":"BUY","price":90,"qty":1,"time":1})"),
                                        row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"2","type":"LIMIT","side":"SELL","price":110,"qty":1,"time":2})"),
                                        row(A, local)});
        std::vector<OrderRowChange> seen;
        const auto connection = QObject::connect(list.changes(), &OrderRowListNotifier::rowsChanged,
                                                 [&](const OrderRowChange& change) { seen.push_back(change); });
        const Row r = row(A, c.json);
        if (c.upsert)
            svc->lists().upsertOrderByAccount(list, A, r);
        else
            svc->lists().removeOrderByAccount(list, A, r);
        QObject::disconnect(connection);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind == OrderRowChange::Kind::rows, c.inPlace);
        // One row per order: the local one kept beside the others, or taken over by the exchange's row.
        std::vector<std::string> shown = ids(list, A);
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, c.ids);
        // The exchange's row of the local order carries no local flag once written.
        if (std::string_view(c.name) == "the exchange's row of the local one") {
            EXPECT_FALSE(isTrue(*std::find_if(list.begin(), list.end(), [](const Row& x) { return trimmed(x, "orderId") == "900"; }),
                                "__localOptimisticSubmit"));
        }
    }
}

TEST_F(OrderServiceRowsTest, ChangesNameTheRowsTheyTouched)
{
    OrderRowList& list = svc->mutableFuturesOpenOrders();
    svc->lists().replaceByAccount(list, A, {row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1"})")});
    svc->lists().replaceByAccount(list, B, {row(B, R"({"platform":"ByBit","symbol":"BTCUSDT","orderId":"9"})")});
    std::vector<OrderRowChange> seen;
    QObject::connect(list.changes(), &OrderRowListNotifier::rowsChanged, [&](const OrderRowChange& c) { seen.push_back(c); });
    QSignalSpy changed(list.notifier(), &RxNotifier::changed);

    svc->lists().upsertOrderByAccount(list, A, row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1","status":"PARTIALLY_FILLED"})"));
    svc->lists().upsertOrderByAccount(list, A, row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"2"})"));
    svc->lists().removeOrderByAccount(list, A, row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"1"})"));
    svc->lists().replaceByAccount(list, B, {});
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(changed.count(), 4);

    EXPECT_EQ(seen[0].kind, OrderRowChange::Kind::rows);
    EXPECT_EQ(S(seen[0].accountKey), S(A));
    ASSERT_EQ(seen[0].changed.size(), 1u);
    EXPECT_EQ(seen[1].changed.size(), 1u);
    EXPECT_NE(seen[0].changed[0], seen[1].changed[0]);
    EXPECT_EQ(seen[2].removed, seen[0].changed) << "the merged row keeps its id";
    EXPECT_EQ(list.row(seen[0].changed[0]), nullptr);
    ASSERT_NE(list.row(seen[1].changed[0]), nullptr);
    EXPECT_EQ(S(text(*list.row(seen[1].changed[0]), "orderId")), "2");
    EXPECT_EQ(seen[3].kind, OrderRowChange::Kind::account);
    EXPECT_EQ(S(seen[3].accountKey), S(B));
    EXPECT_EQ(ids(list), std::vector<std::string>{"2"});
}

// A removal memory written while the account holds the order (a cancel sent, not yet confirmed)
// drops it, and rows sharing one of its keys, at the next write of the account, as a whole
// replacement does.
TEST_F(OrderServiceRowsTest, RemovalMemoryReachesRowsSharingItsKeys)
{
    OrderRowList& list = svc->mutableFuturesOpenOrders();
    const std::string x = R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"7","clientOrderId":"c","side":"BUY","type":"LIMIT"})";
    const std::string y = R"({"platform":"Binance","symbol":"BTCUSDT","orderId":"8","clientOrderId":"c","side":"BUY","type":"LIMIT"})";
    svc->lists().replaceByAccount(list, A, {row(A, x), row(A, y)});
    svc->lists().rememberRecentLocalOpenOrderCancel(A, row(A, x));
    svc->wsUpsertOrderByAccount(list, A, row(A, R"({"platform":"Binance","symbol":"ETHUSDT","orderId":"20"})"));
    EXPECT_EQ(ids(list), std::vector<std::string>{"20"});
    // Once the memory is over, the rows stay.
    clock.advance(OrderService::kRecentCloseWindowMs + 1);
    svc->lists().replaceByAccount(list, A, {row(A, x), row(A, y)});
    svc->wsUpsertOrderByAccount(list, A, row(A, R"({"platform":"Binance","symbol":"ETHUSDT","orderId":"21"})"));
    EXPECT_EQ(ids(list, A).size(), 3u);
}

} // namespace
} // namespace morvi::order_test

namespace morvi::order_test {
namespace {

// Rows written with new times in one write stand as a stable sort of the account by the new times
// places them: rows coming to one time keep the order they stood in, before the rows that stay
// there when they were newer, after them when older.
TEST_F(OrderServiceRowsTest, RowsMovedInOneWriteStandAsAStableSort)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, qint64>> moves;  // order id, new time
    };
    // Held newest first: a and b at 50, c at 40, d and e at 30, f at 20.
    const std::vector<std::pair<std::string, qint64>> held = {{"a", 50}, {"b", 50}, {"c", 40},
                                                              {"d", 30}, {"e", 30}, {"f", 20}};
    for (const Case& c : {Case{"two newer rows down to a held time", {{"b", 40}, {"a", 40}}},
                          Case{"two older rows up to a held time", {{"e", 40}, {"d", 40}}},
                          Case{"newer and older rows to one held time", {{"f", 40}, {"a", 40}, {"e", 40}, {"b", 40}}},
                          Case{"rows to a time no row holds", {{"e", 45}, {"b", 45}, {"a", 45}}},
                          Case{"rows past each other", {{"a", 20}, {"f", 50}, {"b", 30}}}}) {
        SCOPED_TRACE(c.name);
        OrderRowList list;
        Rows rows;
        for (const auto& [id, time] : held)
            rows.push_back(row(A, R"({"platform":"Binance","symbol":"BTCUSDT","orderId":")" + id + R"(","time":)" +
                                      std::to_string(time) + "}"));
        list.assignAll(rows);
        std::vector<OrderRowList::RowWrite> writes;
        for (const auto& [id, time] : c.moves) {
            const auto range = list.accountRows(A);
            const auto it = std::find_if(range.begin(), range.end(), [&](const Row& r) { return text(r, "orderId") == QString::fromStdString(id); });
            ASSERT_NE(it, range.end());
            Row moved = *it;
            moved["time"] = time;
            for (Row& r : rows)
                if (text(r, "orderId") == QString::fromStdString(id))
                    r = moved;
            writes.push_back({it.id(), std::move(moved), false});
        }
        list.writeRows(std::move(writes));
        EXPECT_EQ(dump(list), dump(sortByTimeDesc(rows)));
    }
}

// What a merge lets go of is freed on the background pool, not on the thread that dropped it.
TEST(OrderRowRelease, DroppedRowsAreFreedOffTheCallingThread)
{
    struct Freed
    {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::thread::id on;
    } freed;
    struct Probe
    {
        Freed* f = nullptr;
        ~Probe()
        {
            std::lock_guard lock(f->m);
            f->done = true;
            f->on = std::this_thread::get_id();
            f->cv.notify_all();
        }
    };
    std::vector<std::shared_ptr<Probe>> dropped{std::make_shared<Probe>()};
    dropped.front()->f = &freed;
    std::weak_ptr<Probe> watch = dropped.front();
    releaseInBackground(std::move(dropped));
    std::unique_lock lock(freed.m);
    ASSERT_TRUE(freed.cv.wait_for(lock, std::chrono::seconds(30), [&] { return freed.done; }));
    EXPECT_TRUE(watch.expired());
    EXPECT_NE(freed.on, std::this_thread::get_id());
}

} // namespace
} // namespace morvi::order_test
