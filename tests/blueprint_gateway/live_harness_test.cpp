#include <random>

#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "support/blueprint_live_harness.h"

using namespace morvi;
using namespace morvi::test;

namespace {

using F = FakeBinance::WsOrderFault;

std::string joined(const QStringList& lines)
{
    return lines.join(u'\n').toStdString();
}

int countStarting(const QStringList& lines, const char* status)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.startsWith(QLatin1String(status));
    return n;
}

} // namespace

// Faults the exchange answers, a dropped user stream and failing or stale snapshots around live
// passes, with auto trading switched off for a while: after settling, one exchange order per
// client id, nothing sent while auto trading was off, the records agree with the ledger, and the
// mount's cancel-all leaves the order placed by hand.
TEST(BlueprintLiveHarness, AnsweredFaultsKeepTheRecordsAndTheLedgerInAgreement)
{
    BlueprintLiveHarness h;
    ASSERT_TRUE(h.ready());
    QStringList log;
    const QString manual = h.placeManualOrder();
    log << h.pass(h.entryBlueprint());
    for (const F f : {F::otherIdFirst, F::rejectWithCode, F::replyWithoutSuccess, F::holdReply}) {
        h.fake().enqueueWsFault(f);
        log << QStringLiteral("fault %1").arg(int(f)) << h.pass(h.entryBlueprint());
        h.fake().clearWsFaults();
    }
    h.fake().dropPrivateSockets();
    log << QStringLiteral("user streams dropped") << h.pass(h.entryBlueprint());
    for (int kind : {1, 2, 3, 4}) {
        h.binance().snapshotFault(kind);
        log << QStringLiteral("snapshot fault %1").arg(kind) << h.pass(h.entryBlueprint());
    }
    h.setAutoTrading(false);
    log << QStringLiteral("auto trading off") << h.pass(h.entryBlueprint()) << h.pass(h.cancelAllBlueprint());
    h.setAutoTrading(true);
    h.settle();
    log << QStringLiteral("cancel all") << h.pass(h.cancelAllBlueprint());
    h.settle();
    const QStringList bad = h.violations();
    EXPECT_TRUE(bad.isEmpty()) << joined(bad) << "\n--- steps:\n" << joined(log);
    EXPECT_GT(countStarting(log, "LIVE_ACCEPTED"), 0) << joined(log);
    EXPECT_EQ(countStarting(log, "LIVE_REJECTED Auto trading"), 2) << joined(log);
    ASSERT_NE(h.fake().orderByClientId(manual), nullptr);
    EXPECT_TRUE(h.fake().orderByClientId(manual)->live());
    // The mount's own resting orders are gone.
    for (const auto& o : h.fake().liveOrders(true))
        EXPECT_FALSE(o.clientOrderId.startsWith(QLatin1String("mrb_"))) << o.clientOrderId.toStdString() << "\n" << joined(log);
}

// Writes whose outcome is unknown (the socket closing before or after the acknowledgement, a reply
// slower than 8 s, a 503 "execution status unknown"): the intent is reported pending, the mount's
// next opening order of the symbol waits and never reaches the exchange, nothing is sent twice.
TEST(BlueprintLiveHarness, UnknownOutcomesHoldTheNextOrderUntilSettled)
{
    BlueprintLiveHarness h;
    ASSERT_TRUE(h.ready());
    QStringList log;
    for (const F f : {F::closeBeforeAck, F::closeAfterAck, F::lateAnswerPlacedLate, F::serverErrorLive}) {
        h.fake().enqueueWsFault(f);
        log << QStringLiteral("fault %1").arg(int(f)) << h.pass(h.entryBlueprint()) << h.pass(h.entryBlueprint());
        h.fake().clearWsFaults();
        h.settle();
    }
    const QStringList bad = h.violations();
    EXPECT_TRUE(bad.isEmpty()) << joined(bad) << "\n--- steps:\n" << joined(log);
    EXPECT_GT(countStarting(log, "LIVE_PENDING"), 0) << joined(log);
    EXPECT_GT(countStarting(log, "LIVE_SKIPPED"), 0) << joined(log);
}

// Seeded sequences of passes, faults, fills, dropped streams and snapshot faults.
TEST(BlueprintLiveHarness, SeededFaultSequencesKeepTheInvariants)
{
    // A write that never arrived is looked up for a minute of clock time: the scripted case has it.
    const std::optional<F> faults[] = {std::nullopt,     std::nullopt,       F::closeAfterAck,
                                       F::holdReply,     F::otherIdFirst,    F::rejectWithCode,
                                       F::replyWithoutSuccess, F::serverErrorLive};
    for (const quint32 seed : {7u}) {
        BlueprintLiveHarness h;
        ASSERT_TRUE(h.ready());
        std::mt19937 rng(seed);
        QStringList log;
        h.placeManualOrder();
        for (int step = 0; step < 10; ++step) {
            switch (rng() % 6) {
            case 0:
            case 1:
            case 2:
                if (const auto f = faults[rng() % std::size(faults)])
                    h.fake().enqueueWsFault(*f);
                log << h.pass(h.entryBlueprint());
                h.fake().clearWsFaults();
                break;
            case 3: log << h.binance().fillOne(true, int(rng() % 8)); break;
            case 4:
                h.fake().dropPrivateSockets();
                log << QStringLiteral("user streams dropped");
                break;
            default: {
                const int kind = int(rng() % 5);
                h.binance().snapshotFault(kind);
                log << QStringLiteral("snapshot fault %1").arg(kind);
                break;
            }
            }
        }
        h.settle();
        log << h.pass(h.cancelAllBlueprint());
        h.settle();
        const QStringList bad = h.violations();
        EXPECT_TRUE(bad.isEmpty()) << "seed " << seed << "\n" << joined(bad) << "\n--- steps:\n" << joined(log);
    }
}
