/*
 * Drives two order services through the same seeded random pushes, removals, snapshots and clock
 * steps, and checks after each step that their lists hold equal rows in equal order. The fixture's
 * service may write single rows in place; the second one, ref, holds a remembered amend price that
 * sends its open-order writes down the whole-account path, so it serves as the expected result.
 * ExchangeRows makes the rows, and its generator also decides what each step does, so a seed fixes
 * the whole run. Each row or snapshot is built once and handed to both services; building it twice
 * would draw different values. Indexed look-ups are compared with plain scans along the way, and a
 * count of row-level change signals proves that the in-place path really ran.
 */
#include <iostream>
#include <random>

#include "order_rows_service_fixture.h"

#include "common/services/bitget/bitget_account_rows.h"
#include "common/services/okx/okx_spot_rows.h"
#include "common/services/okx/okx_swap_orders.h"

namespace morvi::order_test {
namespace {

using namespace OrderRowRules;

// Rows as JSON text in list order, so comparing two dumps checks the fields and the positions
// together, and a failure prints readable rows.
std::vector<std::string> dump(const OrderRowList& list)
{
    std::vector<std::string> out;
    for (const Row& r : list)
        out.push_back(writeJson(Json(r)));
    return out;
}

// Selects the branch of ExchangeRows::make. The push test runs without binance; the REST merge
// test uses all four.
enum class Venue { okx, htx, bitget, binance };

// Raw exchange orders with few ids, client ids that sometimes name another order's id, group keys,
// rows without ids, optimistic amends and TP/SL keep marks, mapped to rows as each exchange's
// service maps its pushes: the rows that join, merge and move in the order lists.
class ExchangeRows
{
public:
    // Rows and step choices are drawn from the one m_rng, so adding, dropping or reordering a pick
    // shifts what follows for a given seed.
    ExchangeRows(Venue venue, bool spot, unsigned seed)
        : m_venue(venue)
        , m_spot(spot)
        , m_rng(seed)
    {
    }

    // Builds one row for the account. OKX and Bitget rows start as raw exchange JSON and pass
    // through the mappers; HTX and Binance rows are written directly in the mapped form.
    Row make(const QString& key, qint64 now)
    {
        // Only eight ids over a long run, so a new row often names an order that the list already
        // holds and gets merged, moved or removed.
        const int id = pick(8);
        const std::string sym = pick(4) ? "BTC" : "ETH";
        // One of three times: now, now - 1000 or now - 2000. Rows with equal times are common,
        // which puts the order among ties to the test.
        const std::int64_t time = now - 1000 * pick(3);
        const bool live = pick(3) != 0;
        Row row;
        switch (m_venue) {
        case Venue::okx: {
            JsonObject raw{{"instId", m_spot ? sym + "-USDT" : sym + "-USDT-SWAP"},
                           {"side", pick(2) ? "buy" : "sell"},
                           {"px", std::to_string(100 + pick(3))},
                           {"sz", std::to_string(1 + pick(2))},
                           {"state", live ? (pick(2) ? "live" : "partially_filled") : "filled"},
                           {"cTime", std::to_string(time)},
                           {"uTime", std::to_string(time)}};
            const bool algo = pick(4) == 0;
            // About one row in five carries no exchange id, and has to be matched by its client id
            // or its other fields.
            if (pick(5))
                raw[algo ? "algoId" : "ordId"] = std::to_string(id);
            // Client ids overlap between orders on purpose: id 2 with a draw of 1 and id 3 with a
            // draw of 0 both give "c3", and id 7 with a draw of 1 wraps to "c0". One in four is a
            // group key instead; id 5 gives "qv_otsl_g1_tp" or "qv_otsl_g1_sl".
            if (pick(3))
                raw[algo ? "algoClOrdId" : "clOrdId"] =
                    pick(4) ? "c" + std::to_string((id + pick(2)) % 4)
                            : "qv_otsl_g" + std::to_string(id % 2) + (pick(2) ? "_tp" : "_sl");
            raw["ordType"] = algo ? (pick(2) ? "conditional" : "trigger") : "limit";
            if (algo)
                raw["triggerPx"] = std::to_string(90 + pick(3));
            const Json mapped = m_spot ? okx::mapSpotOrder(raw, algo) : okx::mapFuturesOrder(raw, algo, algo);
            row = mapped.as_object();
            row["platform"] = "OKX";
            break;
        }
        case Venue::htx: {
            row["platform"] = "HTX";
            row["symbol"] = sym + "-USDT";
            // Rows without one of the ids match others by side, price, size and time.
            if (pick(3))
                row["orderId"] = std::to_string(id);
            // Falls in 500 to 503, so orders share client ids here too, yet none can equal an
            // order id, which stays in 0 to 7.
            if (pick(2))
                row["clientOrderId"] = std::to_string(500 + (id + pick(2)) % 4);
            row["side"] = pick(3) ? "BUY" : "SELL";
            row["type"] = "LIMIT";
            // Two prices, one size and mostly BUY: rows lacking ids then agree in these fields
            // often enough for the match without ids to happen.
            row["price"] = double(100 + pick(2));
            row["qty"] = 1.0;
            // "6" is the ended status that the push test looks for beside "FILLED"; a new ended
            // status here has to be added there as well.
            row["status"] = live ? "3" : "6";
            row["time"] = time;
            if (pick(6) == 0) {
                row["isAlgo"] = true;
                row["isPlan"] = true;
                row["stopPrice"] = double(90 + pick(2));
            }
            if (pick(12) == 0) {
                row["takeProfitPrice"] = 130.0;
                // Runs out 5000 after now. Push steps move the clock by at most 999, so the mark
                // outlives several steps unless the 10000 jump ends it at once.
                row["__localHtxPreserveTpUntil"] = now + 5000;
            }
            break;
        }
        case Venue::bitget: {
            JsonObject raw{{"symbol", sym + "USDT"},
                           {"side", pick(2) ? "buy" : "sell"},
                           {"orderType", "limit"},
                           {"price", std::to_string(100 + pick(3))},
                           {"qty", std::to_string(1 + pick(2))},
                           {"orderStatus", live ? "live" : "filled"},
                           {"createdTime", std::to_string(time)}};
            if (pick(5))
                raw["orderId"] = std::to_string(id);
            if (pick(3))
                raw["clientOid"] = "c" + std::to_string((id + pick(2)) % 4);
            row = m_spot ? bitget::mapSpotOrder(raw, false) : bitget::mapFuturesOrder(raw, false, "USDT-FUTURES");
            row["platform"] = "BITGET";
            // Futures rows only, about one in ten. The marks are local ones, so they go on the
            // mapped row and not into the raw order.
            if (!m_spot && pick(10) == 0) {
                row["__localOptimisticAmend"] = true;
                row["__localOptimisticAmendAt"] = now;
            }
            break;
        }
        case Venue::binance: {
            row["platform"] = "Binance";
            row["symbol"] = sym + "USDT";
            // Unlike the other venues, the order id is present on every row made here; the REST
            // test may still change it later.
            row["orderId"] = std::to_string(id);
            if (pick(3))
                row["clientOrderId"] = "c" + std::to_string((id + pick(2)) % 4);
            row["side"] = pick(2) ? "BUY" : "SELL";
            row["type"] = pick(5) ? "LIMIT" : "STOP_MARKET";
            row["price"] = double(100 + pick(3));
            row["qty"] = 1.0;
            row["executedQty"] = 0.0;
            row["status"] = live ? "NEW" : "FILLED";
            row["time"] = time;
            if (pick(8) == 0)
                row["reduceOnly"] = true;
            break;
        }
        }
        // Has to come after the switch: the OKX and Bitget branches assign the whole row from the
        // mapper, which would drop a key set earlier.
        setText(row, "accountKey", key);
        return row;
    }

    // Gives 0 to n - 1; n must not be 0. Used as a condition it is true n - 1 times in n, so
    // pick(4) ? a : b takes b about once in four.
    unsigned pick(unsigned n) { return m_rng() % n; }

private:
    Venue m_venue;
    bool m_spot;
    std::mt19937 m_rng;
};

// The list's indexed look-ups answer as comparing the row with every row of the account does.
void expectIndexedLookUpsAsScans(const OrderRowList& list, const QString& key, const Row& incoming)
{
    Rows rows;
    std::vector<OrderRowList::RowId> ids;
    // rows and ids are filled side by side, so position i in the scan stands for ids[i] in the
    // list.
    const auto range = list.accountRows(key);
    for (auto it = range.begin(); it != range.end(); ++it) {
        rows.push_back(*it);
        ids.push_back(it.id());
    }
    // The scan answers with a position and the list with a row id; ids translates between them.
    // When several rows match, both have to choose the same one.
    const std::optional<std::size_t> scanned = findSameOrder(rows, incoming);
    const std::optional<OrderRowList::RowId> found = list.findSameOrder(key, incoming);
    // A failure leaves this helper, which keeps the reads of *found and *scanned below from
    // touching an empty optional.
    ASSERT_EQ(found.has_value(), scanned.has_value());
    if (found) {
        EXPECT_EQ(*found, ids[*scanned]);
    }
    // Collected in list order and compared element by element, so the index must return its
    // matches in that order too, not merely the same set.
    std::vector<OrderRowList::RowId> all;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (isSameOrder(rows[i], incoming, false))
            all.push_back(ids[i]);
    EXPECT_EQ(list.findAllSameOrder(key, incoming), all);
}

// Seeded sequences of pushes (orders going live, changing, ending), snapshots and passing time on
// two accounts: the service that changes single rows in place leaves every list as the same
// service does when it replaces the account's rows for each push.
TEST_F(OrderServiceRowsTest, ExchangePushesInPlaceLeaveTheListsAsAWholeAccountRebuild)
{
    // A remembered amend price (of no order) makes the reference take the whole-account path for
    // every open-order write; it changes no row.
    OrderService ref;
    ref.setAccountSource({[this] {
                              QList<Json> out;
                              for (const auto& r : records)
                                  out.push_back(r);
                              return out;
                          },
                          [] { return std::optional<Json>(); }, {}});
    OrderRowsTestAccess::amendedPrice(ref)[QStringLiteral("reference:no-order")] = 1.0;

    const QString keys[] = {QStringLiteral("acct:1"), QStringLiteral("acct:2")};
    struct Case
    {
        Venue venue;
        bool spot;
        const char* name;
    };
    for (const Case c : {Case{Venue::okx, false, "OKX swap"}, Case{Venue::okx, true, "OKX spot"},
                         Case{Venue::htx, false, "HTX swap"}, Case{Venue::bitget, false, "Bitget futures"},
                         Case{Venue::bitget, true, "Bitget spot"}}) {
        OrderRowList& open = c.spot ? svc->mutableSpotOpenOrders() : svc->mutableFuturesOpenOrders();
        OrderRowList& refOpen = c.spot ? ref.mutableSpotOpenOrders() : ref.mutableFuturesOpenOrders();
        OrderRowList& history = c.spot ? svc->mutableSpotOrderHistory() : svc->mutableFuturesOrderHistory();
        OrderRowList& refHistory = c.spot ? ref.mutableSpotOrderHistory() : ref.mutableFuturesOrderHistory();
        int inPlace = 0;
        // Counts row-level changes of the fixture service's open list; whole-account changes add
        // 0. History writes and the reference are not counted.
        const auto counting = QObject::connect(open.changes(), &OrderRowListNotifier::rowsChanged,
                                               [&](const OrderRowChange& ch) { inPlace += ch.kind == OrderRowChange::Kind::rows; });
        for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            // Each seed starts from four empty lists, so a difference in one seed's rows cannot
            // carry over into the next.
            for (OrderRowList* l : {&open, &refOpen, &history, &refHistory})
                l->assignAll({});
            ExchangeRows gen(c.venue, c.spot, seed);
            for (int step = 0; step < 150; ++step) {
                const QString& key = keys[gen.pick(2)];
                // Of 20 values, 0 to 11 push an order, 12 to 14 remove through the service, 15 to
                // 17 remove through its lists directly, 18 replaces the account and 19 only moves
                // the clock.
                const unsigned op = gen.pick(20);
                if (op < 12) {
                    // A push: live rows are written, ended ones leave for the history.
                    const Row r = gen.make(key, now());
                    // Looked up before the write, so the index is read in the state that the
                    // previous step, of whatever kind, left behind.
                    expectIndexedLookUpsAsScans(open, key, r);
                    expectIndexedLookUpsAsScans(history, key, r);
                    const QString status = upperTrimmed(r, "status");
                    if (status != QLatin1String("FILLED") && status != QLatin1String("6")) {
                        svc->wsUpsertOrderByAccount(open, key, r);
                        ref.wsUpsertOrderByAccount(refOpen, key, r);
                    } else {
                        svc->wsRemoveOrderByAccount(open, key, r);
                        ref.wsRemoveOrderByAccount(refOpen, key, r);
                        svc->wsUpsertOrderByAccount(history, key, r);
                        ref.wsUpsertOrderByAccount(refHistory, key, r);
                    }
                } else if (op < 15) {
                    // A freshly drawn row, so the removal may hit one order, several that share
                    // its ids, or none; both services must agree in each case.
                    const Row r = gen.make(key, now());
                    svc->wsRemoveOrderByAccount(open, key, r);
                    ref.wsRemoveOrderByAccount(refOpen, key, r);
                } else if (op < 18) {
                    const Row r = gen.make(key, now());
                    svc->lists().removeOrderByAccount(open, key, r);
                    ref.lists().removeOrderByAccount(refOpen, key, r);
                } else if (op < 19) {
                    Rows snapshot;
                    // Zero to four rows; zero gives an empty snapshot, which clears the account.
                    for (unsigned n = gen.pick(5); n > 0; --n)
                        snapshot.push_back(gen.make(key, now()));
                    svc->lists().replaceByAccount(open, key, snapshot);
                    ref.lists().replaceByAccount(refOpen, key, snapshot);
                } else {
                    // Longer than the 5000 of the HTX mark, so such a mark set earlier is out of
                    // date after this step.
                    clock.advance(10000);
                }
                // Removal memories and optimistic windows run out as pushes go on.
                clock.advance(gen.pick(1000));
                // Stops at the first difference, since later steps would only repeat its effects.
                ASSERT_EQ(dump(open), dump(refOpen)) << "step " << step;
                ASSERT_EQ(dump(history), dump(refHistory)) << "step " << step;
            }
        }
        // The list belongs to the fixture and later cases use it again, while inPlace ends with
        // this pass; a connection left open would write to a dead variable.
        QObject::disconnect(counting);
        // The rows did change in place (not only through whole-account writes).
        EXPECT_GT(inPlace, 100) << c.name;
    }
}

// Writes a row's time where the list reads it from, as the row holds it (text or number).
void setRowTime(Row& row, qint64 time)
{
    // Changes the first of these keys that the row has and stops: with both "time" and "uTime",
    // only "time" moves. A row with none of them stays as it is.
    for (const char* key : {"openTime", "time", "uTime", "updateTime", "cTime", "createTime", "createdTime", "timestamp"})
        if (Json* v = row.if_contains(key)) {
            *v = v->is_string() ? Json(std::to_string(time)) : Json(std::int64_t(time));
            return;
        }
}

// Seeded REST snapshots over the rows the socket wrote: most rows repeat, some move on (status,
// fills, update time), some change what they are known by (client id, order id, symbol), their
// price or their time (several rows to one time at once), some are gone and new ones come. The merge that writes rows in place leaves the lists and
// their look-ups as the merge of the whole account does.
TEST_F(OrderServiceRowsTest, RestMergesInPlaceLeaveTheListsAsAFullMerge)
{
    // A remembered amend price (of no order) makes every merge of the reference a whole-account one.
    OrderService ref;
    ref.setAccountSource({[this] { return QList<Json>(records.begin(), records.end()); }, [] { return std::optional<Json>(); }, {}});
    OrderRowsTestAccess::amendedPrice(ref)[QStringLiteral("reference:no-order")] = 1.0;

    const QString key = QStringLiteral("acct:1");
    struct Case
    {
        Venue venue;
        bool spot;
        const char* name;
    };
    for (const Case c : {Case{Venue::binance, false, "Binance futures"}, Case{Venue::binance, true, "Binance spot"},
                         Case{Venue::okx, false, "OKX swap"}, Case{Venue::htx, false, "HTX swap"},
                         Case{Venue::bitget, false, "Bitget futures"}, Case{Venue::bitget, true, "Bitget spot"}}) {
        OrderRowList& open = c.spot ? svc->mutableSpotOpenOrders() : svc->mutableFuturesOpenOrders();
        OrderRowList& refOpen = c.spot ? ref.mutableSpotOpenOrders() : ref.mutableFuturesOpenOrders();
        int inPlace = 0;
        const auto counting = QObject::connect(open.changes(), &OrderRowListNotifier::rowsChanged,
                                               [&](const OrderRowChange& ch) { inPlace += ch.kind == OrderRowChange::Kind::rows; });
        for (unsigned seed : {11u, 12u, 13u, 14u}) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            for (OrderRowList* l : {&open, &refOpen})
                l->assignAll({});
            ExchangeRows gen(c.venue, c.spot, seed);
            for (int step = 0; step < 60; ++step) {
                if (gen.pick(3) == 0) {
                    const Row r = gen.make(key, now());
                    svc->wsUpsertOrderByAccount(open, key, r);
                    ref.wsUpsertOrderByAccount(refOpen, key, r);
                } else {
                    Rows snapshot;
                    // Drawn once per snapshot, so the rows that take case 11 land on the same
                    // time, for example now - 3000 for a draw of 3.
                    const qint64 movedTo = now() - 1000 * gen.pick(4);
                    // Reads the fixture service's rows for both merges; this is fair because the
                    // step before ended with equal lists. The copies are changed, and the list
                    // itself is not written until the loop is over.
                    for (const Row& held : open.accountRows(key)) {
                        Row r = held;
                        // Thirteen outcomes: 0 to 3 repeat the row as held, 4 to 11 change it, and
                        // 12 leaves it out.
                        switch (gen.pick(13)) {
                        case 0: case 1: case 2: case 3: break;
                        // Falls through so that a status change comes with a fill of 0, 0.25, 0.5
                        // or 0.75, while case 5 changes the fill alone.
                        case 4: r["status"] = gen.pick(2) ? "PARTIALLY_FILLED" : "NEW"; [[fallthrough]];
                        case 5: r["executedQty"] = 0.25 * gen.pick(4); break;
                        case 6: r["avgPrice"] = 100.5; r["updateTime"] = now() + gen.pick(3000); break;
                        case 7: r["clientOrderId"] = "c" + std::to_string(gen.pick(4)); break;
                        // Draws 0 to 9: 8 and 9 are ids that make never gives, while the others
                        // may collide with another held order.
                        case 8: r["orderId"] = std::to_string(gen.pick(10)); break;
                        case 9: setText(r, "symbol", text(r, "symbol").startsWith(u'B') ? QStringLiteral("ETHUSDT") : QStringLiteral("BTCUSDT")); break;
                        case 10: r["price"] = 100.0 + gen.pick(3); break;
                        case 11: setRowTime(r, movedTo); break;
                        // Continues the loop over the held rows, skipping the push_back below, so
                        // the snapshot lacks this order.
                        default: continue;
                        }
                        snapshot.push_back(std::move(r));
                    }
                    // Appended last whatever its time, and it may share ids with rows already in
                    // the snapshot.
                    if (gen.pick(4) == 0)
                        snapshot.push_back(gen.make(key, now()));
                    if (getenv("DBG") && std::string(c.name) == getenv("DBG") && seed == unsigned(atoi(getenv("SEED"))) && step == atoi(getenv("STEP"))) {
                        auto brief = [](const Row& o) { return (text(o, "symbol") + " " + text(o, "orderId") + " " + text(o, "clientOrderId") + " " + text(o, "side") + " p" + text(o, "price") + " q" + text(o, "qty") + " " + text(o, "status") + " t" + QString::number(resolveTimeValue(o)) + " u" + text(o, "updateTime") + (o.contains("__localOptimisticAmend") ? " AMEND" : "")).toStdString(); };
                        for (const Row& o : open.accountRows(key)) std::cerr << "held " << brief(o) << "\n";
                        for (const Row& o : snapshot) std::cerr << "snap " << brief(o) << "\n";
                        svc->lists().mergeRecentWsOpenOrdersByAccount(open, key, snapshot);
                        ref.lists().mergeRecentWsOpenOrdersByAccount(refOpen, key, snapshot);
                        for (const Row& o : open.accountRows(key)) std::cerr << "inpl " << brief(o) << "\n";
                        for (const Row& o : refOpen.accountRows(key)) std::cerr << "full " << brief(o) << "\n";
                    } else {
                    svc->lists().mergeRecentWsOpenOrdersByAccount(open, key, snapshot);
                    ref.lists().mergeRecentWsOpenOrdersByAccount(refOpen, key, snapshot);
                    }
                    // The rows the merge wrote in place are found as a scan finds them.
                    for (const Row& r : snapshot)
                        expectIndexedLookUpsAsScans(open, key, r);
                }
                clock.advance(gen.pick(1500));
                ASSERT_EQ(dump(open), dump(refOpen)) << "step " << step;
                // Rows whose ids changed join as new orders: the newest stay.
                if (open.accountSize(key) > 24) {
                    // Copied out before either list is assigned, because the source is one of
                    // them. One copy can serve both lists, as the dumps have just compared equal,
                    // and more than 24 rows guarantees the 12 taken.
                    const Rows newest(open.begin(), open.begin() + 12);
                    open.assignAll(newest);
                    refOpen.assignAll(newest);
                }
                // A fresh row, unlike the snapshot's, so look-ups that find nothing or match only
                // by client id are covered, also right after the cut above.
                expectIndexedLookUpsAsScans(open, key, gen.make(key, now()));
            }
        }
        QObject::disconnect(counting);
        EXPECT_GT(inPlace, 0) << c.name;
    }
}

} // namespace
} // namespace morvi::order_test
