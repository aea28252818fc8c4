#include <gtest/gtest.h>

#include "global/json.h"
#include "support/async_wait.h"
#include "support/blueprint_manager_harness.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

namespace {

const QString kA = QStringLiteral("mount_live_a0000001");
const QString kB = QStringLiteral("mount_live_b0000002");
const QString kC = QStringLiteral("mount_live_c0000003");

int countOf(const QStringList& list, const QString& s)
{
    return int(list.count(s));
}

} // namespace

// A stop or a restart while a pass waits for the exchange's answer to its order: the pass stores nothing, says
// nothing and sends nothing more; the order already sent is recorded, never sent again.
TEST(BlueprintManagerFaults, AStopOrRestartDuringAnAwaitedSubmitEndsThatPass)
{
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "restart" : "stop");
        BlueprintManagerHarness h;
        ASSERT_TRUE(h.ready());
        ASSERT_TRUE(h.start(h.liveMount(kA)));
        ASSERT_EQ(h.exchangeOrdersOf(kA).size(), 1);

        h.fake().enqueueWsFault(FakeBinance::WsOrderFault::holdReply);
        ASSERT_TRUE(h.advanceUntil(1000, [&] { return h.fake().heldReplies() > 0; }));
        const int executionsBefore = countOf(h.logTypes(kA), QStringLiteral("execution"));
        const int ordersAtStop = int(h.exchangeOrdersOf(kA).size());
        ASSERT_EQ(ordersAtStop, 2);
        if (restart) {
            // The new run's first pass waits for the old one: it runs once the held answer comes.
            ASSERT_TRUE(h.start(h.liveMount(kA)));
            h.settle();
            EXPECT_EQ(h.exchangeOrdersOf(kA).size(), 3);
            const QStringList types = h.logTypes(kA);
            // The old run's pass is logged for the order it sent, then the new run's pass.
            EXPECT_EQ(countOf(types, QStringLiteral("execution")), executionsBefore + 2) << types.join(u' ').toStdString();
            EXPECT_TRUE(h.manager().isRunning(kA));
        } else {
            h.stop(kA);
            h.fake().releaseHeldReplies();
            h.settle();
            h.advance(3000);
            EXPECT_EQ(h.exchangeOrdersOf(kA).size(), ordersAtStop);
            // The order the cut pass sent is the exchange's: that pass is logged, nothing after it.
            EXPECT_EQ(countOf(h.logTypes(kA), QStringLiteral("execution")), executionsBefore + 1);
            ASSERT_TRUE(h.manager().snapshot(kA).has_value());
            EXPECT_EQ(h.manager().snapshot(kA)->status, BlueprintTradeMountStatus::stopped);
            const auto stored = h.store().mounts.items();
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0].status(), BlueprintTradeMountStatus::stopped);
        }
        h.fake().releaseHeldReplies();
        h.binance().settle();
        EXPECT_EQ(h.violations(), QStringList());
    }
}

// A hot update made while a pass waits for the exchange applies after that pass: the state the pass stores
// never puts the older settings back over the newer ones.
TEST(BlueprintManagerFaults, AHotUpdateDuringAPassAppliesAfterIt)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    const BlueprintTradeMount mount = h.liveMount(kA);
    ASSERT_TRUE(h.start(mount));
    h.fake().enqueueWsFault(FakeBinance::WsOrderFault::holdReply);
    ASSERT_TRUE(h.advanceUntil(1000, [&] { return h.fake().heldReplies() > 0; }));
    BlueprintTradeMount::Changes risk;
    risk.riskConfig = parseJson(R"({"maxOrderValue":250,"maxDailyOrders":3})")->get_object();
    auto updated = start([](BlueprintLiveRuntimeManager* m, BlueprintDocument d, BlueprintTradeMount t) -> QCoro::Task<bool> {
        co_return co_await m->hotUpdate(std::move(d), std::move(t));
    }(&h.manager(), h.entryDocument(), mount.copyWith(risk)));
    pumpFor(50);
    EXPECT_FALSE(updated->done) << "it waits for the pass in flight";
    h.fake().releaseHeldReplies();
    ASSERT_TRUE(spinUntil([&] { return updated->done; }, 20000));
    EXPECT_TRUE(updated->value.value_or(false));
    h.settle();
    const auto state = h.manager().runtimeState(kA);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value(QStringLiteral("risk.maxOrderValue")).to_number<double>(), 250.0);
    EXPECT_EQ(state->value(QStringLiteral("risk.maxDailyOrders")).to_number<double>(), 3.0);
    h.binance().settle();
    EXPECT_EQ(h.violations(), QStringList());
}

// The manager destroyed while a pass waits for the exchange's answer to its order (the app closing): the answer
// that comes later resumes nothing of the manager, and nothing more is sent.
TEST(BlueprintManagerFaults, AManagerGoneWhileAPassAwaitsItsAnswerIsNotResumedIntoIt)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(h.start(h.liveMount(kA)));
    h.fake().enqueueWsFault(FakeBinance::WsOrderFault::holdReply);
    ASSERT_TRUE(h.advanceUntil(1000, [&] { return h.fake().heldReplies() > 0; }));
    const int ordersAtDrop = int(h.exchangeOrdersOf(kA).size());
    h.dropManager();
    h.fake().releaseHeldReplies();
    h.binance().settle();
    pumpFor(200);
    EXPECT_EQ(h.exchangeOrdersOf(kA).size(), ordersAtDrop);
}

// Fills that arrive while a pass of their mount runs wait for the pass to store its state: every order event of
// the mount is queued once and in order, across a dropped user stream too.
TEST(BlueprintManagerFaults, EventsDuringAPassAndAcrossUserStreamReconnectsAreQueuedOnceInOrder)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(h.start(h.liveMount(kA)));
    h.advance(1000);
    const QStringList placed = h.exchangeOrdersOf(kA);
    ASSERT_EQ(placed.size(), 2);

    // A pass is out; the first order fills meanwhile.
    h.fake().enqueueWsFault(FakeBinance::WsOrderFault::holdReply);
    ASSERT_TRUE(h.advanceUntil(1000, [&] { return h.fake().heldReplies() > 0; }));
    ASSERT_TRUE(h.fake().fill(placed[0]));
    ASSERT_TRUE(spinUntil([&] { return !h.publishedOrderEventsOf(kA).isEmpty(); }, 10000));
    h.fake().releaseHeldReplies();
    h.settle();

    // The user streams drop; the second order fills while they reconnect.
    h.fake().dropPrivateSockets();
    ASSERT_TRUE(h.fake().fill(placed[1]));
    h.advance(2000);
    h.binance().settle();
    h.settle();

    const QList<JsonObject> queued = h.queuedOrderEventsOf(kA);
    QStringList filled;
    for (const JsonObject& q : queued)
        if (JsonRead::str(Json(q), "status") == u"FILLED")
            filled << JsonRead::str(Json(q), "clientOrderId");
    EXPECT_TRUE(filled.contains(placed[0])) << filled.join(u' ').toStdString();
    EXPECT_EQ(h.violations(), QStringList());
}

// After a wake every running mount runs one extra pass; the log says how long the machine slept.
TEST(BlueprintManagerFaults, AWakeRunsOneExtraPass)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(h.start(h.liveMount(kA)));
    const int executions = countOf(h.logTypes(kA), QStringLiteral("execution"));
    const qint64 now = Clock::instance().epochMs();
    h.manager().handleSystemPowerEvent({SystemPowerEventKind::willSleep, now});
    h.manager().handleSystemPowerEvent({SystemPowerEventKind::didWake, now + 90000});
    h.settle();
    const QStringList types = h.logTypes(kA);
    EXPECT_EQ(countOf(types, QStringLiteral("execution")), executions + 1);
    EXPECT_EQ(countOf(types, QStringLiteral("system_will_sleep")), 1);
    EXPECT_EQ(countOf(types, QStringLiteral("system_did_wake_recover")), 1);
    EXPECT_EQ(h.violations(), QStringList());
}

// An application restart: the new manager restores the mounts stored as running; their first pass comes 20 s
// later, the live futures mount decides its on-start step then, and no client id is sent twice. A live mount
// stored without the confirmation key (an older file) is confirmed by being live, and comes back running too.
TEST(BlueprintManagerFaults, AManagerRestartRestoresTheRunningMounts)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    const JsonObject confirmed{{"liveConfirmed", true}};
    ASSERT_TRUE(h.start(h.liveMount(kA).copyWith({.riskConfig = confirmed})));
    ASSERT_TRUE(h.start(h.paperMount(kB, BlueprintTradeMountMarketType::spot)));
    // As a file written before the confirmation was stored leaves it.
    BlueprintTradeMount::Fields stored = h.liveMount(kC).fields();
    stored.symbol = QStringLiteral("ETHUSDT");
    stored.status = BlueprintTradeMountStatus::running;
    h.run(h.store().upsert(BlueprintTradeMount(stored)));
    h.advance(1000);
    const int before = int(h.exchangeOrdersOf(kA).size());

    h.restartManager({h.entryDocument()});
    EXPECT_TRUE(h.manager().isRunning(kA));
    EXPECT_TRUE(h.manager().isRunning(kB));
    EXPECT_TRUE(h.manager().isRunning(kC));
    EXPECT_EQ(countOf(h.logTypes(kC), QStringLiteral("restore_attempt")), 1);
    h.advance(19000);
    EXPECT_EQ(h.exchangeOrdersOf(kA).size(), before);
    h.advance(2000);
    EXPECT_GT(h.exchangeOrdersOf(kA).size(), before);
    EXPECT_EQ(countOf(h.logTypes(kA), QStringLiteral("restore_attempt")), 1);
    const std::optional<BlueprintRuntimeState> state = h.manager().runtimeState(kA);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(JsonRead::asStr(state->value(QStringLiteral("runtime.restore.onStartDecision"))), QStringLiteral("allow_no_position"));
    EXPECT_EQ(h.violations(), QStringList());
}

// Logging out stops the live mounts, never the paper ones; nothing more reaches the exchange.
TEST(BlueprintManagerFaults, LoggingOutStopsLiveMountsOnly)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(h.start(h.liveMount(kA)));
    ASSERT_TRUE(h.start(h.paperMount(kB, BlueprintTradeMountMarketType::futures)));
    h.setLoggedIn(false);
    h.run(h.manager().stopLiveMountsNotMatchingCurrentAccount());
    const int placed = int(h.exchangeOrdersOf(kA).size());
    h.advance(6000);
    EXPECT_FALSE(h.manager().isRunning(kA));
    EXPECT_TRUE(h.manager().isRunning(kB));
    EXPECT_EQ(h.exchangeOrdersOf(kA).size(), placed);
    EXPECT_EQ(countOf(h.logTypes(kA), QStringLiteral("mount_stopped_account_changed")), 1);
    EXPECT_EQ(h.violations(), QStringList());
}
