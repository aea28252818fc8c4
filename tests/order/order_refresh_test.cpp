/*
 * Checks when a refresh may run and when its answer may replace the rows an account already has.
 * Scripted exchanges answer each list with the rows a test sets, and a gate holds an answer back
 * so that the test can act while the query is under way. Such a test sets the gate, starts the
 * refresh, settles, acts, completes the gate and then waits for the run to end. The clock is moved
 * by hand, because socket writes, removals and refreshes are ordered by time.
 */
#include "order/order_service_core_fixture.h"

using namespace morvi;
using namespace morvi::test;

namespace {

class RefreshFixture : public OrderServiceFixture
{
protected:
    ScriptedOrderExchange& binance() { return exchange(QStringLiteral("Binance")); }
    // The gate belongs to the list, not to one query, and a second call replaces the first gate.
    // Callers therefore keep the returned pointer to complete it and reset the list's gate when
    // later queries should pass freely.
    std::shared_ptr<AsyncCompleter> hold(ScriptedOrderExchange& ex, const QString& list)
    {
        auto gate = std::make_shared<AsyncCompleter>();
        ex.lists[list].gate = gate;
        return gate;
    }
    static Json position(const char* symbol, double qty)
    {
        return JsonObject{{"symbol", symbol}, {"side", "BUY"}, {"positionSide", "LONG"}, {"qty", qty}};
    }
    static Json order(const char* id)
    {
        return JsonObject{{"orderId", id}, {"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"price", 10}};
    }
    // Lets a test name only the options it changes; the others keep their defaults.
    static OrderRefreshOptions opts(std::function<void(OrderRefreshOptions&)> f)
    {
        OrderRefreshOptions o;
        f(o);
        return o;
    }
};

} // namespace

TEST_F(RefreshFixture, AtMostThreeRefreshesRunAtOnceFirstInFirstOut)
{
    std::vector<QString> keys;
    for (int i = 1; i <= 10; ++i)
        keys.push_back(addAccount(QStringLiteral("Binance"), i));
    auto gate = hold(binance(), QStringLiteral("spotOpen"));
    std::vector<std::shared_ptr<StartedVoid>> runs;
    for (const QString& k : keys)
        runs.push_back(startVoid(service->refreshOrdersForAccount(accountOf(k), false, false)));
    settle();
    EXPECT_EQ(binance().running, 3);
    // Release one at a time: the next queued account starts, in call order.
    std::vector<QString> order;
    for (int round = 0; round < 10; ++round) {
        gate->complete();
        // The fresh gate is in place before settle, so a query made while the queued refreshes
        // move up is held in its turn. Ten rounds are enough for ten accounts even if each round
        // lets just one through.
        gate = hold(binance(), QStringLiteral("spotOpen"));
        settle();
    }
    gate->complete();
    binance().lists[QStringLiteral("spotOpen")].gate.reset();
    ASSERT_TRUE(spinUntil([&] { return std::all_of(runs.begin(), runs.end(), [](auto& r) { return r->done; }); }));
    // This is the peak over the whole run; the earlier check saw only the first moment, when three
    // of ten were held.
    EXPECT_EQ(binance().maxRunning, 3);
    std::vector<QString> expected;
    for (int i = 1; i <= 10; ++i)
        expected.push_back(QStringLiteral("spotOpen@key") + QString::number(i));
    // Entries read list@key, from spotOpen@key1 to spotOpen@key10. Equality proves the order and
    // also that each account was asked exactly once.
    EXPECT_EQ(binance().callOrder, expected);
}

TEST_F(RefreshFixture, CallsDuringARunAreOwedOneMergedFollowUp)
{
    const QString key = addAccount(QStringLiteral("Binance"), 1);
    auto gate = hold(binance(), QStringLiteral("positions"));
    // The first flag asks for history and the second selects futures over spot. This run queries
    // positions alone and hangs on the gate.
    auto first = startVoid(service->refreshOrdersForAccount(accountOf(key), false, true,
                                                            opts([](auto& o) { o.skipOpenOrders = true; })));
    settle();
    ASSERT_EQ(binance().lists[QStringLiteral("positions")].calls, 1);
    // Two calls arrive during the run and are merged: a list is skipped only if both skip it, and
    // history is fetched if either wants it. Positions are skipped by both, so their count stays 1
    // from the first run. Open orders are skipped by the second call but not by the third, so they
    // are fetched once. Both callers wait for that shared follow-up.
    auto second = startVoid(service->refreshOrdersForAccount(
        accountOf(key), false, true, opts([](auto& o) { o.skipOpenOrders = true; o.skipPositions = true; })));
    auto third = startVoid(service->refreshOrdersForAccount(accountOf(key), true, true,
                                                            opts([](auto& o) { o.skipPositions = true; })));
    // Spot of the same account has its own key and runs beside it.
    auto spot = startVoid(service->refreshOrdersForAccount(accountOf(key), false, false));
    settle();
    EXPECT_TRUE(spot->done);
    EXPECT_FALSE(second->done);
    gate->complete();
    binance().lists[QStringLiteral("positions")].gate.reset();
    ASSERT_TRUE(spinUntil([&] { return first->done && second->done && third->done; }));
    // One follow-up: positions skipped by both, open orders fetched (not skipped by all), history from the third.
    EXPECT_EQ(binance().lists[QStringLiteral("positions")].calls, 1);
    EXPECT_EQ(binance().lists[QStringLiteral("futuresOpen")].calls, 1);
    EXPECT_EQ(binance().lists[QStringLiteral("futuresHistory")].calls, 1);
}

TEST_F(RefreshFixture, AccountsThatAreNotUsableAreNeverRefreshed)
{
    // Three accounts that must not reach the exchange: one with a stored error text, one switched
    // off by the 0, and one that was not added to the service at all. An empty callOrder shows
    // that no query went out for any of them.
    const QString flagged = addAccount(QStringLiteral("Binance"), 1, 1, QStringLiteral("Invalid API-key"));
    const QString disabled = addAccount(QStringLiteral("Binance"), 2, 0);
    await(service->refreshOrdersForAccount(accountOf(flagged), true, true));
    await(service->refreshOrdersForAccount(accountOf(disabled), true, false));
    OrderAccount unknown{QStringLiteral("Binance"), QStringLiteral("nokey"), {}, {}, {}};
    await(service->refreshOrdersForAccount(unknown, false, false));
    EXPECT_TRUE(binance().callOrder.empty());
    // The task key is the upper-cased platform, the key and S for spot, which keeps spot apart
    // from futures of the same account.
    EXPECT_EQ(OrderService::resolveRefreshTaskKey(unknown, false), QStringLiteral("BINANCE::nokey|S"));
}

TEST_F(RefreshFixture, AFailedQueryKeepsTheRowsAndSaysSo)
{
    const QString key = addAccount(QStringLiteral("Binance"), 1);
    binance().lists[QStringLiteral("positions")].rows = {position("BTCUSDT", 1)};
    binance().lists[QStringLiteral("futuresOpen")].rows = {order("1")};
    binance().lists[QStringLiteral("futuresHistory")].rows = {JsonObject{{"orderId", "h1"}, {"status", "FILLED"}}};
    await(service->refreshOrdersForAccount(accountOf(key), true, true));
    ASSERT_EQ(service->futuresPositions().size(), 1u);
    ASSERT_EQ(service->futuresOpenOrders().size(), 1u);
    ASSERT_EQ(service->futuresOrderHistory().size(), 1u);
    EXPECT_TRUE(service->refreshFailures().value().isEmpty());

    // Both allowEmpty options are set in the run below, so an empty answer would be free to clear
    // the lists. A failed query must not pass for an empty answer: the rows stay, and the failure
    // is noted under the account key with |F for futures.
    for (const char* list : {"positions", "futuresOpen", "futuresHistory", "positionHistory"})
        binance().lists[QString::fromLatin1(list)].fail = true;
    await(service->refreshOrdersForAccount(accountOf(key), true, true,
                                           opts([](auto& o) { o.allowEmptyOpenOrders = true; o.allowEmptyPositions = true; })));
    EXPECT_EQ(service->futuresPositions().size(), 1u);
    EXPECT_EQ(service->futuresOpenOrders().size(), 1u);
    EXPECT_EQ(service->futuresOrderHistory().size(), 1u);
    const QString failure = service->refreshFailures().value().value(key + QStringLiteral("|F"));
    EXPECT_FALSE(failure.isEmpty());
    EXPECT_FALSE(failure.contains(QStringLiteral("signature"))) << failure.toStdString();

    for (auto& [name, s] : binance().lists)
        s.fail = false;
    binance().lists[QStringLiteral("futuresOpen")].rows = {};
    // The query now succeeds with no rows, so the open order goes. This run asks for no history,
    // and its success still removes the failure entry left by the run that did.
    await(service->refreshOrdersForAccount(accountOf(key), false, true,
                                           opts([](auto& o) { o.allowEmptyOpenOrders = true; })));
    EXPECT_EQ(service->futuresOpenOrders().size(), 0u);
    EXPECT_TRUE(service->refreshFailures().value().isEmpty());
}

TEST_F(RefreshFixture, AnExchangeWithoutAServiceNeverClearsTheAccount)
{
    const QString key = addAccount(QStringLiteral("Bitget"), 1);
    TradePlatformRouter::unbindService(QStringLiteral("Bitget"));
    // The row is put into the list directly, since without a bound service no refresh could bring
    // it. The run must end as a failure, not as an empty answer, or allowEmptyOpenOrders would let
    // it clear the row.
    service->mutableFuturesOpenOrders().assignAll({row({{"accountKey", Json(toStd(key))}, {"orderId", "5"}})});
    await(service->refreshOrdersForAccount(accountOf(key), true, true,
                                           opts([](auto& o) { o.allowEmptyOpenOrders = true; })));
    EXPECT_EQ(service->futuresOpenOrders().size(), 1u);
    EXPECT_FALSE(service->refreshFailures().value().isEmpty());
}

TEST_F(RefreshFixture, SocketPositionsNewerThanTheRefreshAreNotOverwritten)
{
    const QString key = addAccount(QStringLiteral("Binance"), 1);
    binance().lists[QStringLiteral("positions")].rows = {position("BTCUSDT", 1)};
    auto gate = hold(binance(), QStringLiteral("positions"));
    auto run = startVoid(service->refreshOrdersForAccount(accountOf(key), false, true,
                                                          opts([](auto& o) { o.skipOpenOrders = true; })));
    settle();
    // Moves time past the start of the held query, so the socket write counts as newer. The answer
    // still brings quantity 1 when the gate opens, and the socket's 2 has to survive it.
    clock.advance(10);
    service->wsReplaceByAccount(service->mutableFuturesPositions(), key,
                                {row({{"accountKey", Json(toStd(key))}, {"symbol", "BTCUSDT"}, {"side", "BUY"},
                                      {"positionSide", "LONG"}, {"qty", 2.0}})});
    gate->complete();
    binance().lists[QStringLiteral("positions")].gate.reset();
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    ASSERT_EQ(service->futuresPositions().size(), 1u);
    EXPECT_DOUBLE_EQ(JsonRead::num(service->futuresPositions()[0], "qty"), 2.0);
}

// An order the socket lists while a refresh's query is under way is newer than the answer: even an empty
// answer the refresh may trust does not drop it, and what the answer lists is added.
TEST_F(RefreshFixture, SocketOrdersNewerThanTheRefreshAreKept)
{
    struct Case
    {
        const char* name;
        bool futures;
        bool answerListsAnother;
    };
    const Case cases[] = {
        {"futures, empty answer", true, false},
        {"futures, answer with an older order", true, true},
        {"spot, empty answer", false, false},
        {"spot, answer with an older order", false, true},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new account for each case, so rows and socket times of one case do not affect the
        // next.
        const QString key = addAccount(QStringLiteral("Binance"), ++id);
        const QString list = c.futures ? QStringLiteral("futuresOpen") : QStringLiteral("spotOpen");
        OrderRowList& rows = c.futures ? service->mutableFuturesOpenOrders() : service->mutableSpotOpenOrders();
        binance().lists[list].rows = c.answerListsAnother ? QList<Json>{order("7")} : QList<Json>{};
        auto gate = hold(binance(), list);
        auto run = startVoid(service->refreshOrdersForAccount(accountOf(key), false, c.futures, opts([](auto& o) {
                                                                  o.skipPositions = true;
                                                                  o.allowEmptyOpenOrders = true;
                                                              })));
        settle();
        clock.advance(10);
        service->wsUpsertOrderByAccount(rows, key,
                                        row({{"accountKey", Json(toStd(key))}, {"platform", "Binance"}, {"orderId", "8"},
                                             {"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}}));
        gate->complete();
        binance().lists[list].gate.reset();
        ASSERT_TRUE(spinUntil([&] { return run->done; }));
        QStringList ids;
        for (const OrderRow& r : service->lists().currentAccountOrders(rows, key))
            ids << JsonRead::str(r, "orderId");
        ids.sort();
        EXPECT_EQ(ids, c.answerListsAnother ? QStringList({QStringLiteral("7"), QStringLiteral("8")})
                                            : QStringList({QStringLiteral("8")}));

        // The next refresh starts after that change: its answer is the exchange's word again.
        binance().lists[list].rows = {};
        // The clock is not advanced by the test between the socket write and this refresh;
        // starting after the write is enough for an empty answer to drop order 8, and order 7
        // where it was added.
        await(service->refreshOrdersForAccount(accountOf(key), false, c.futures, opts([](auto& o) {
                                                   o.skipPositions = true;
                                                   o.allowEmptyOpenOrders = true;
                                               })));
        EXPECT_FALSE(service->lists().hasAccountItems(rows, key));
    }
}

TEST_F(RefreshFixture, ScheduledRefreshesAskedForDuringARunGetOneFollowUp)
{
    const QString key = addAccount(QStringLiteral("Binance"), 1);
    auto gate = hold(binance(), QStringLiteral("futuresOpen"));
    // The first request starts a run that hangs on the gate. The other four fall into that run and
    // are owed a single follow-up between them, so five requests make two queries.
    for (int i = 0; i < 5; ++i)
        service->refresh().wsScheduleFuturesOpenOrdersRefresh(key);
    settle();
    EXPECT_EQ(binance().lists[QStringLiteral("futuresOpen")].calls, 1);
    gate->complete();
    binance().lists[QStringLiteral("futuresOpen")].gate.reset();
    ASSERT_TRUE(spinUntil([&] { return binance().lists[QStringLiteral("futuresOpen")].calls == 2; }));
    // Reaching 2 does not show that the runs have stopped; settling once more gives a surplus
    // third run the chance to appear before the count is checked.
    settle();
    EXPECT_EQ(binance().lists[QStringLiteral("futuresOpen")].calls, 2);

    auto positionsGate = hold(binance(), QStringLiteral("positions"));
    service->refresh().wsScheduleFuturesPositionFastRefresh(key);
    service->refresh().wsScheduleFuturesPositionFastRefresh(key);
    service->refresh().wsScheduleFuturesPositionFastRefresh(key);
    settle();
    EXPECT_EQ(binance().lists[QStringLiteral("positions")].calls, 1);
    positionsGate->complete();
    binance().lists[QStringLiteral("positions")].gate.reset();
    ASSERT_TRUE(spinUntil([&] { return binance().lists[QStringLiteral("positions")].calls == 2; }));
    settle();
    EXPECT_EQ(binance().lists[QStringLiteral("positions")].calls, 2);

    // An unknown account leaves nothing behind.
    service->refresh().wsScheduleFuturesOpenOrdersRefresh(QStringLiteral("id:404"));
    service->refresh().wsScheduleFuturesSnapshotRefresh(QStringLiteral("id:404"));
    settle();
    EXPECT_EQ(binance().lists[QStringLiteral("futuresOpen")].calls, 2);
}

TEST_F(RefreshFixture, EmptyOpenOrderSnapshotsClearOnlyWhereTheExchangeIsTrusted)
{
    struct Case
    {
        const char* platform;
        bool futures;
        qint64 sinceSocketWriteMs;  // < 0: no socket write
        bool allowEmpty;
        bool cleared;
    };
    // Whether an empty answer clears depends on exchange, market and the age of the last socket
    // write. OKX futures are cleared 15000 ms after a write but not after 5000 ms, and OKX spot is
    // also kept at 5000 ms. Binance futures need allowEmpty, while Binance spot without a socket
    // write is cleared without it. Bitget spot without a socket write is kept.
    const Case cases[] = {
        {"OKX", true, 15000, false, true},    {"OKX", true, 5000, false, false},
        {"Binance", true, -1, false, false},  {"Binance", true, -1, true, true},
        {"Bitget", false, -1, false, false},  {"Binance", false, -1, false, true},
        {"OKX", false, 5000, false, false},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + (c.futures ? " futures " : " spot ") + std::to_string(c.sinceSocketWriteMs));
        const QString platform = QString::fromLatin1(c.platform);
        const QString key = addAccount(platform, ++id);
        OrderRowList& list = c.futures ? service->mutableFuturesOpenOrders() : service->mutableSpotOpenOrders();
        const OrderRow held = row({{"accountKey", Json(toStd(key))}, {"platform", Json(toStd(platform))},
                                   {"orderId", "1"}, {"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}});
        // The row enters by one of two ways because only the socket call counts as a socket write.
        // replaceByAccount puts the same row in place without one, which is what the -1 cases
        // need.
        if (c.sinceSocketWriteMs >= 0) {
            service->wsUpsertOrderByAccount(list, key, held);
            clock.advance(c.sinceSocketWriteMs);
        } else {
            service->lists().replaceByAccount(list, key, {held});
        }
        // Without a held row the last check would read an account that was empty from the start as
        // cleared.
        ASSERT_TRUE(service->lists().hasAccountItems(list, key));
        exchange(platform).lists[c.futures ? QStringLiteral("futuresOpen") : QStringLiteral("spotOpen")].rows = {};
        await(service->refreshOrdersForAccount(accountOf(key), false, c.futures,
                                               opts([&c](auto& o) {
                                                   o.skipPositions = true;
                                                   o.allowEmptyOpenOrders = c.allowEmpty;
                                               })));
        EXPECT_EQ(!service->lists().hasAccountItems(list, key), c.cleared);
    }
}

// A first empty answer keeps the row and only a second one straight after it clears the list. The
// sequence is order, empty, order, empty, empty, and the row goes at the last step.
TEST_F(RefreshFixture, BybitSpotNeedsTwoEmptySnapshotsInARow)
{
    const QString key = addAccount(QStringLiteral("ByBit"), 1);
    ScriptedOrderExchange& bybit = exchange(QStringLiteral("ByBit"));
    auto refresh = [&] { await(service->refreshOrdersForAccount(accountOf(key), false, false)); };
    bybit.lists[QStringLiteral("spotOpen")].rows = {order("1")};
    refresh();
    ASSERT_TRUE(service->lists().hasAccountItems(service->spotOpenOrders(), key));
    bybit.lists[QStringLiteral("spotOpen")].rows = {};
    refresh();
    EXPECT_TRUE(service->lists().hasAccountItems(service->spotOpenOrders(), key));
    bybit.lists[QStringLiteral("spotOpen")].rows = {order("1")};
    refresh();
    bybit.lists[QStringLiteral("spotOpen")].rows = {};
    refresh();
    // This is the second empty answer in total but the first since the order was listed again; if
    // the count were not restarted by that answer, the row would be gone here.
    EXPECT_TRUE(service->lists().hasAccountItems(service->spotOpenOrders(), key));
    refresh();
    EXPECT_FALSE(service->lists().hasAccountItems(service->spotOpenOrders(), key));
}

// The socket removed an order that a lagging list read still shows: the row stays out for the
// removal window, and only a read after it brings the row back.
TEST_F(RefreshFixture, AListReadKeepsARemovedOrderOutForTheRemovalWindow)
{
    for (const bool futures : {true, false}) {
        SCOPED_TRACE(futures ? "futures" : "spot");
        // Separate accounts for the two markets, so the futures removal plays no part in the spot
        // round.
        const QString key = addAccount(QStringLiteral("Binance"), futures ? 31 : 32);
        const QString list = futures ? QStringLiteral("futuresOpen") : QStringLiteral("spotOpen");
        OrderRowList& rows = futures ? service->mutableFuturesOpenOrders() : service->mutableSpotOpenOrders();
        const OrderRow held = row({{"accountKey", Json(toStd(key))}, {"platform", "Binance"}, {"orderId", "9"},
                                   {"symbol", "BTCUSDT"}, {"side", "BUY"}, {"type", "LIMIT"}, {"price", 10}});
        auto refresh = [&] {
            binance().lists[list].rows = {order("9")};  // each answer hands its rows over
            await(service->refreshOrdersForAccount(accountOf(key), false, futures, opts([](auto& o) {
                                                       o.skipPositions = true;
                                                   })));
            return service->lists().currentAccountOrders(rows, key).size();
        };
        ASSERT_EQ(refresh(), 1u);
        // From here the exchange's list still shows order 9 while the socket has dropped it, so
        // each refresh below has to choose between the two.
        service->wsRemoveOrderByAccount(rows, key, held);
        ASSERT_EQ(service->lists().currentAccountOrders(rows, key).size(), 0u);
        clock.advance(100);
        EXPECT_EQ(refresh(), 0u) << "right after the removal";
        // Together with the 100 ms before, this lands exactly kRecentCloseWindowMs after the
        // removal. The bound is inclusive: the row is still out at that moment and returns 1 ms
        // later. It also shows that a refresh which held the row back does not start the window
        // anew.
        clock.advance(OrderService::kRecentCloseWindowMs - 100);
        EXPECT_EQ(refresh(), 0u) << "at the end of the window";
        clock.advance(1);
        EXPECT_EQ(refresh(), 1u) << "after the window the exchange's list holds";
    }
}
