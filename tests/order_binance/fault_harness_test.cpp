#include <gtest/gtest.h>

#include "support/binance_order_harness.h"

using namespace morvi;
using namespace morvi::test;

namespace {

using F = FakeBinance::WsOrderFault;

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
    EXPECT_GT(h.orders().futuresPositions.size(), 0u);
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
