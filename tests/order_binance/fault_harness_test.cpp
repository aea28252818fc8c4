#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "support/async_wait.h"
#include "support/binance_order_harness.h"

using namespace morvi;
using namespace morvi::test;

namespace {

using F = FakeBinance::WsOrderFault;

std::string S(const QString& s)
{
    return s.toStdString();
}

std::string joined(const QStringList& lines)
{
    return lines.join(u'\n').toStdString();
}

} // namespace

TEST(BinanceFaultHarness, ScriptedFaultsSettleToTheExchangesState)
{
    BinanceOrderHarness h;
    ASSERT_TRUE(h.ready());
    QStringList log;
    for (const bool futures : {true, false}) {
        for (const std::optional<F> fault : {std::optional<F>(), std::optional<F>(F::closeBeforeAck),
                                             std::optional<F>(F::closeAfterAck), std::optional<F>(F::holdReply),
                                             std::optional<F>(F::otherIdFirst), std::optional<F>(F::replyWithoutSuccess)})
            log << h.placeLimit(futures, fault);
    }
    // Duplicated and reordered events, then lost removals.
    h.setEventFault(FakeBinance::EventFault::duplicate);
    log << h.fillOne(true, 0) << h.cancelOnExchange(false, 0);
    h.setEventFault(FakeBinance::EventFault::reorder);
    log << h.fillOne(true, 1) << h.cancelOnExchange(true, 0);
    h.setEventFault(FakeBinance::EventFault::loseRemovals);
    log << h.cancelOnExchange(false, 1) << h.fillOne(false, 0);
    // Cancels that are not confirmed, refused, or sent on a dropped socket.
    for (int fault : {1, 2, 3})
        log << h.cancelOne(true, 0, fault) << h.cancelOne(false, 0, fault);
    // A stop-loss under the position.
    log << h.protectPosition(0);
    // Orders left to compare.
    log << h.placeLimit(true, std::nullopt) << h.placeLimit(false, std::nullopt);
    // Snapshots that fail before the one that reads.
    h.snapshotFault(3);
    h.settle();
    for (const QString& line : log)
        EXPECT_FALSE(line.startsWith(QLatin1String("VIOLATION"))) << line.toStdString();
    const QStringList bad = h.violations();
    EXPECT_TRUE(bad.isEmpty()) << joined(bad) << "\n--- steps:\n" << joined(log);
    // The sequence leaves live orders and a position to compare.
    EXPECT_FALSE(h.fake().liveOrders(true).isEmpty());
    EXPECT_FALSE(h.fake().liveOrders(false).isEmpty());
    EXPECT_GT(h.orders().futuresPositions().size(), 0u);
}

// The faults that leave an order's outcome unknown: one exchange order per intent, each shown once
// under one account key, every unknown outcome resolved or shown as unknown, and no cancel reported
// done while the order is live.
TEST(BinanceFaultHarness, UnknownOutcomesEndAsTheExchangeHoldsThem)
{
    BinanceOrderHarness h;
    ASSERT_TRUE(h.ready());
    QStringList log;
    for (const bool futures : {true, false})
        for (int kind : {0, 1})
            log << h.placeUnknown(futures, kind);
    for (int kind : {2, 3})
        log << h.placeUnknown(true, kind);
    log << h.placeThreeThenDrop(true) << h.placeThreeThenDrop(false);
    // A cancel whose answer comes late ends as its REST repeat or its failure text says.
    QStringList cancels;
    cancels << h.cancelLateAnswer(true, 0) << h.cancelLateAnswer(false, 0);
    h.settle();
    QStringList bad = h.violations();
    for (const QString& line : log)
        if (line.startsWith(QLatin1String("VIOLATION")) || !line.contains(QLatin1String("ok")))
            bad << line;
    for (const QString& line : cancels)
        if (line.startsWith(QLatin1String("VIOLATION")))
            bad << line;
    EXPECT_TRUE(bad.isEmpty()) << joined(bad) << "\n--- steps:\n" << joined(log);
    EXPECT_TRUE(h.orders().pendingOutcomeClientIds().isEmpty());
}

TEST(BinanceFaultHarness, SeededRandomSequences)
{
    for (quint32 seed : {1u, 7u, 42u, 2024u}) {
        SCOPED_TRACE(seed);
        BinanceOrderHarness h;
        ASSERT_TRUE(h.ready());
        const QStringList log = h.runRandom(seed, 30);
        h.settle();
        QStringList bad = h.violations();
        for (const QString& line : log)
            if (line.startsWith(QLatin1String("VIOLATION")))
                bad << line;
        EXPECT_TRUE(bad.isEmpty()) << joined(bad) << "\n--- steps:\n" << joined(log);
    }
}

// A snapshot read that never gets an answer holds one of the three refresh slots: the other
// accounts' refreshes still run, the hung one fails at its deadline with its reason, its rows stay,
// the slot comes back, and the next refresh brings every account in line with the exchange.
TEST(BinanceFaultHarness, HungSnapshotReadHoldsOneSlotUntilItsDeadline)
{
    BinanceOrderHarness h;
    ASSERT_TRUE(h.ready());
    OrderService& orders = h.orders();
    std::vector<OrderAccount> accounts;
    for (int i = 0; i < 4; ++i)
        accounts.push_back(h.addAccount());
    OrderRefreshOptions openOnly;
    openOnly.skipPositions = true;
    auto refreshAll = [&] {
        std::vector<std::shared_ptr<StartedVoid>> runs;
        for (const OrderAccount& a : accounts)
            runs.push_back(startVoid(orders.refreshOrdersForAccount(a, false, true, openOnly)));
        return runs;
    };
    for (const OrderAccount& a : accounts)
        h.placeLimit(true, std::nullopt, &a);
    for (auto& run : refreshAll())
        ASSERT_TRUE(spinUntil([&] { return run->done; }, 5000));
    for (const OrderAccount& a : accounts)
        ASSERT_EQ(orders.futuresOpenOrders().accountSize(a.accountKey), 1u);

    // A second order each; the first account's next open-order read goes unanswered.
    for (const OrderAccount& a : accounts)
        h.placeLimit(true, std::nullopt, &a);
    const OrderRows heldBefore = orders.lists().currentAccountOrders(orders.futuresOpenOrders(), accounts[0].accountKey);
    h.fake().goSilent(QStringLiteral("/fapi/v1/openOrders"));
    const auto runs = refreshAll();
    ASSERT_TRUE(spinUntil([&] { return runs[1]->done && runs[2]->done && runs[3]->done; }, 5000))
        << "the queued fourth refresh ran in a free slot";
    EXPECT_FALSE(runs[0]->done);
    EXPECT_EQ(orders.runningRefreshes(), 1);
    for (std::size_t i = 1; i < accounts.size(); ++i)
        EXPECT_EQ(orders.futuresOpenOrders().accountSize(accounts[i].accountKey), 2u);

    const QString hungKey = OrderService::resolveRefreshTaskKey(accounts[0], true);
    h.clock().advance(OrderService::kRefreshFetchDeadlineMs - 1);
    spinUntil([] { return false; }, 20);
    EXPECT_FALSE(runs[0]->done);
    h.clock().advance(1);
    ASSERT_TRUE(spinUntil([&] { return runs[0]->done; }, 5000));
    EXPECT_EQ(orders.runningRefreshes(), 0);
    EXPECT_EQ(S(orders.refreshFailures().value().value(hungKey)), S(lookUpText(QStringLiteral("order_refresh_timed_out"))));
    EXPECT_EQ(orders.lists().currentAccountOrders(orders.futuresOpenOrders(), accounts[0].accountKey), heldBefore)
        << "the held rows stay";

    for (auto& run : refreshAll())
        ASSERT_TRUE(spinUntil([&] { return run->done; }, 5000));
    EXPECT_FALSE(orders.refreshFailures().value().contains(hungKey));
    for (const OrderAccount& a : accounts) {
        const QStringList bad = h.violations(a);
        EXPECT_TRUE(bad.isEmpty()) << joined(bad);
    }
}

// A look-up of an unknown outcome still running when the harness goes ends first: the order service
// is never destroyed under a waiting look-up (which would resume into freed memory).
TEST(BinanceFaultHarness, TeardownLetsAPendingLookUpEnd)
{
    std::shared_ptr<Started<OrderResult>> running;
    {
        BinanceOrderHarness h;
        ASSERT_TRUE(h.ready());
        h.fake().enqueueWsFault(FakeBinance::WsOrderFault::lateAnswerPlacedLate);
        OrderRequest r;
        r.platform = QStringLiteral("Binance");
        r.symbol = QStringLiteral("BTCUSDT");
        r.marketType = OrderMarketType::futures;
        r.side = OrderSide::buy;
        r.type = OrderTypeKind::limit;
        r.quantity = 0.01;
        r.price = 90;
        r.clientOrderId = QStringLiteral("teardown_1");
        running = start(h.orders().submitOrder(h.account(), r));
        for (int i = 0; i < 40 && h.orders().pendingOutcomeClientIds().isEmpty(); ++i) {
            h.clock().advance(500);
            spinUntil([] { return false; }, 10);
        }
        ASSERT_FALSE(h.orders().pendingOutcomeClientIds().isEmpty()) << "the look-up runs";
        ASSERT_FALSE(running->done);
    }
    EXPECT_TRUE(running->done);
}
