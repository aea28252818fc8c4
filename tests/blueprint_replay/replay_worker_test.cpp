// The replay service and its worker thread: requests, chunks, pause and resume, cancel, failures, and the proofs
// that the progress stream rebuilds the worker's scene and that a replay trades as the engine does bar by bar.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QRegularExpression>

#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"
#include "blueprint_replay/replay_test_support.h"
#include "common/i18n/translation.h"

using namespace morvi;
using namespace morvi::test;

namespace {

// A blueprint that only listens to bars: passes that change nothing.
CompiledBlueprint idleBlueprint()
{
    // One event node and no connections: nothing runs behind the event, which leaves the messages
    // and the control flow as the things to observe. Symbol and interval match those of swingSeed.
    BlueprintNodeList n;
    n.emplace_back("bar", "event.on_bar_close", BlueprintOffset{}, QString(), parseJson(R"({"timeframe":"15m"})")->get_object());
    const BlueprintDocument doc("idle", "idle", "1.0.0", 1, std::move(n), BlueprintConnectionList{},
                                parseJson(R"({"symbol":"BTCUSDT","interval":"15m","marketType":"futures"})")->get_object());
    const auto r = BlueprintCompilerService().compile(doc);
    if (!r.compiled)
        throw std::runtime_error("idle blueprint does not compile");
    return *r.compiled;
}

// Seed and timeline both span exactly `bars`. Start index, chunk size, frame delay and replay
// control keep the request's defaults, and tests overwrite the ones they are about.
BlueprintBacktestReplayRequest idleRequest(int bars)
{
    BlueprintBacktestReplayRequest r;
    r.compiled = idleBlueprint();
    r.runtimeSeed = swingSeed(bars);
    r.timeline = quarterTimeline(bars);
    r.replayBars = bars;
    r.emitProgress = true;
    return r;
}

// Shared by the coroutine and the test, so it survives whichever of them ends first. A finished
// replay has either a response or an error, never both.
struct Outcome
{
    // Stays empty when the replay fails, so look at `error` before dereferencing it.
    std::optional<BlueprintBacktestReplayResponse> response;
    std::exception_ptr error;
    std::vector<BlueprintBacktestReplayProgress> progress;
    // Set last, after the response or the error is in place; a wait on it can then read both.
    bool done = false;
};

// Starts the replay and records what comes back; the caller waits on `done`.
std::shared_ptr<Outcome> start(BlueprintBacktestIsolateService& service, BlueprintBacktestReplayRequest request)
{
    // The coroutine lambda captures nothing and takes all it needs as parameters. Parameters are
    // kept in the coroutine frame, while captures would die with the temporary lambda at the end
    // of the statement. The service is passed by reference and must outlive the replay.
    auto out = std::make_shared<Outcome>();
    [](BlueprintBacktestIsolateService& s, BlueprintBacktestReplayRequest r, std::shared_ptr<Outcome> o) -> QCoro::Task<void> {
        try {
            // A named local lives in the coroutine frame, so the callback still exists while the
            // replay is suspended at co_await.
            BlueprintBacktestIsolateService::ProgressCallback onProgress = [o](const BlueprintBacktestReplayProgress& p) {
                o->progress.push_back(p);
            };
            BlueprintBacktestReplayResponse response = co_await s.runReplay(std::move(r), onProgress);
            o->response = std::move(response);
        } catch (...) {
            // The task object is dropped by the caller, so a failure has to be stored here to be
            // seen by the test.
            o->error = std::current_exception();
        }
        o->done = true;
    }(service, std::move(request), out);
    // A QCoro task starts running at once, up to its first suspension. A request refused before
    // that point has `done` set already when this returns.
    return out;
}

std::shared_ptr<Outcome> run(BlueprintBacktestIsolateService& service, BlueprintBacktestReplayRequest request)
{
    // The check below is an EXPECT because gtest's ASSERT macros return without a value and do not
    // fit a function that returns one. After a timeout the outcome comes back with `done` still
    // false.
    auto out = start(service, std::move(request));
    EXPECT_TRUE(waitUntil([&] { return out->done; }));
    return out;
}

// An exception_ptr can only be read by rethrowing it. A null pointer gives an empty string, which
// lets the assertions stream this text without checking first.
QString errorText(const std::exception_ptr& e)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return QString::fromUtf8(x.what());
    }
    return {};
}

// Lets the catch clause do the type match, so an exception derived from E counts as well. A null
// pointer and an exception of another type both give false.
template <class E>
bool holds(const std::exception_ptr& e)
{
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const E&) {
        return true;
    } catch (...) {
    }
    return false;
}

// The counts are running totals in order of arrival, not chunk sizes: twelve bars in chunks of
// five read 5, 10, 12.
std::vector<qint64> processed(const Outcome& o)
{
    std::vector<qint64> out;
    for (const auto& p : o.progress)
        out.push_back(p.processedBars);
    return out;
}

} // namespace

// Registers the translations before each test, since some tests compare error and trace texts with
// what lookUpText returns.
class ReplayWorker : public ::testing::Test
{
protected:
    void SetUp() override { Translation::ensureRegistered(); }
};

TEST_F(ReplayWorker, RequestsReadTheirFieldsAndRefuseWronglyTypedValues)
{
    // Absent fields take defaults, a string in place of the boolean reads as false, and the
    // fractional start index is cut down to 2, not rounded to 3.
    const BlueprintBacktestReplayRequest defaults = BlueprintBacktestReplayRequest::fromJson(
        JsonObject{{"compiled", idleBlueprint().toJson()}, {"emitProgress", "true"}, {"startIndex", 2.9}});
    EXPECT_EQ(defaults.startIndex, 2);
    EXPECT_EQ(defaults.progressChunkBars, 1);
    EXPECT_FALSE(defaults.emitProgress) << "only the boolean true counts";
    // Collected into a vector, not a set, so the comparison fixes the order of the keys as well as
    // their names.
    std::vector<std::string> keys;
    for (const auto& kv : defaults.toJson())
        keys.emplace_back(kv.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"compiled", "runtimeSeed", "timeline", "startIndex", "replayBars",
                                              "emitProgress", "progressChunkBars", "progressFrameDelayMs",
                                              "enableDebugTrace", "enableReplayControl"}));

    // A valid request; each case below spoils a single field of it, so the refusal can only come
    // from that field.
    const JsonObject good = idleRequest(3).toJson();
    // Numbers written as strings are refused, even though 2.9 was accepted above. The timeline
    // appears twice: once with a bad element inside a proper array, once as no array at all.
    const std::vector<std::pair<const char*, Json>> bad{
        {"startIndex", "1"},           {"replayBars", true},          {"progressChunkBars", JsonArray{}},
        {"progressFrameDelayMs", "0"}, {"timeline", JsonArray{1, "2"}}, {"timeline", "1,2"},
        {"runtimeSeed", JsonArray{}},  {"compiled", JsonObject{{"graphs", "none"}}},
    };
    // One service takes all the cases, so a refusal that left it busy would show in the isRunning
    // check.
    BlueprintBacktestIsolateService service;
    for (const auto& [key, value] : bad) {
        SCOPED_TRACE(key);
        JsonObject request = good;
        request[key] = value;
        // The same request is tried twice: parsed directly here, then handed to the service as
        // JSON below, which must give the same error type.
        EXPECT_THROW(BlueprintBacktestReplayRequest::fromJson(request), BlueprintBacktestRequestError);
        std::exception_ptr error;
        // No event loop runs between this call and the checks after it. They hold only because the
        // task starts eagerly and the refusal comes before its first suspension; that also keeps
        // the reference to `error` valid.
        [](BlueprintBacktestIsolateService& s, JsonObject r, std::exception_ptr& e) -> QCoro::Task<void> {
            try {
                BlueprintBacktestIsolateService::ProgressCallback none;
                co_await s.runReplay(std::move(r), none);
            } catch (...) {
                e = std::current_exception();
            }
        }(service, request, error);
        EXPECT_TRUE(holds<BlueprintBacktestRequestError>(error));
        EXPECT_FALSE(service.isRunning());
        EXPECT_EQ(service.liveWorkerCount(), 0) << "refused before a worker starts";
    }

    // Minus one is a well-typed integer, so it gets past the field checks and ends in a different
    // error type from the cases above.
    BlueprintBacktestReplayRequest negative = idleRequest(3);
    negative.startIndex = -1;
    // The worker fails on it, and says so as a worker error.
    const auto refused = run(service, negative);
    EXPECT_TRUE(holds<BlueprintBacktestStateError>(refused->error));
    EXPECT_FALSE(service.isRunning());
}

// Runs the idle blueprint with different spans and chunk sizes and compares the running totals,
// the announced total and the last bar index with worked-out values.
TEST_F(ReplayWorker, ProgressComesInChunksWithinTheTimeline)
{
    struct Case
    {
        const char* name;
        int timeline;
        qint64 startIndex, replayBars, chunk, delay;
        std::vector<qint64> processed;
        // The bars that can really be replayed: the smaller of replayBars and what the timeline
        // has left after startIndex.
        qint64 totalBars;
        qint64 lastIndex;  // "backtest.index" of the final state; -1 when no pass ran
    };
    // Second case: of 100 bars asked for, 50 - 10 = 40 remain, so chunks of twenty report 20 and
    // 40, counted from the start index and not from bar 0. The last pass stands at timeline index
    // 10 + 40 - 1 = 49. In the first case the two bars left over after 5 and 10 form a short last
    // chunk.
    const std::vector<Case> cases{
        {"chunks of five over twelve bars", 12, 0, 12, 5, 0, {5, 10, 12}, 12, 11},
        {"bars beyond the timeline are not replayed", 50, 10, 100, 20, 0, {20, 40}, 40, 49},
        {"a chunk of zero is one bar, a negative delay none", 3, 0, 3, 0, -5, {1, 2, 3}, 3, 2},
        {"no bars to replay", 5, 0, 0, 1, 0, {}, 0, -1},
        {"a start at the end of the timeline", 5, 5, 3, 1, 0, {}, 0, -1},
    };
    BlueprintBacktestIsolateService service;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlueprintBacktestReplayRequest r = idleRequest(c.timeline);
        r.startIndex = c.startIndex;
        r.replayBars = c.replayBars;
        r.progressChunkBars = c.chunk;
        r.progressFrameDelayMs = c.delay;
        const auto out = run(service, r);
        ASSERT_FALSE(out->error) << errorText(out->error).toStdString();
        EXPECT_EQ(processed(*out), c.processed);
        // The total is the same in every message, including the first, so a progress display can
        // rely on it from the start.
        for (const auto& p : out->progress)
            EXPECT_EQ(p.totalBars, c.totalBars);
        // The candles came with the seed and the replay does not change them, so the delta leaves
        // them out. The same key would be found in a full state.
        const JsonObject& final = out->response->finalRuntimeState;
        EXPECT_FALSE(final.contains("backtest.close.BTCUSDT")) << "with progress on, the final state is a delta";
        // This index is a position in the timeline, unlike the processed count, which starts from
        // zero at startIndex. With no pass run the key is still there, holding null.
        if (c.lastIndex >= 0)
            EXPECT_EQ(final.at("backtest.index"), c.lastIndex);
        else
            EXPECT_TRUE(final.at("backtest.index").is_null());
    }
}

// A worker faster than its receiver waits for it: work the receiver queues while it handles a message runs before
// more than a couple of further messages, as timers and painting do in the app.
TEST_F(ReplayWorker, AReceiverSlowerThanTheWorkerRunsItsOwnQueuedWorkBetweenMessages)
{
    // One message per bar gives 200 messages, enough for an unchecked worker to run far ahead of
    // the receiver.
    BlueprintBacktestReplayRequest r = idleRequest(200);
    r.progressChunkBars = 1;
    auto out = std::make_shared<Outcome>();
    // The counters are shared pointers because the queued lambdas hold them and may run after the
    // coroutine has finished.
    auto handled = std::make_shared<int>(0);
    auto mostAhead = std::make_shared<int>(0);
    BlueprintBacktestIsolateService service;
    // Spelled out instead of using start(), whose callback only records; parameters are passed for
    // the same lifetime reason as there.
    [](BlueprintBacktestIsolateService& s, BlueprintBacktestReplayRequest req, std::shared_ptr<Outcome> o,
       std::shared_ptr<int> handled, std::shared_ptr<int> mostAhead) -> QCoro::Task<void> {
        try {
            BlueprintBacktestIsolateService::ProgressCallback onProgress = [o, handled,
                                                                            mostAhead](const BlueprintBacktestReplayProgress& p) {
                o->progress.push_back(p);
                // `at` is this message's ordinal. When the queued lambda runs, *handled - at is
                // the number of messages handled in between: queued at message 7 and run when nine
                // are handled, it gives 2.
                const int at = ++*handled;
                // The queued connection posts the lambda to the event loop even though it is
                // already on that thread. A direct call would run at once and always measure zero.
                QMetaObject::invokeMethod(
                    qApp, [handled, mostAhead, at] { *mostAhead = std::max(*mostAhead, *handled - at); },
                    Qt::QueuedConnection);
                // Only the first message is held up. During these 300 ms the worker can go on, so
                // messages would pile up ahead of the posted lambda if it did not wait for its
                // receiver.
                if (at == 1)  // a receiver slower than the worker
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
            };
            o->response = co_await s.runReplay(std::move(req), onProgress);
        } catch (...) {
            o->error = std::current_exception();
        }
        o->done = true;
    }(service, r, out, handled, mostAhead);
    ASSERT_TRUE(waitUntil([&] { return out->done; }, 60000));
    ASSERT_FALSE(out->error) << errorText(out->error).toStdString();
    // Waiting must not be bought by merging or skipping: each of the 200 bars still has its own
    // message.
    EXPECT_EQ(out->progress.size(), 200u) << "no message is dropped";
    EXPECT_EQ(out->progress.back().processedBars, 200);
    // Three leaves room for a few messages already on their way when the lambda is posted; with no
    // limit on the worker the figure could grow towards 199.
    EXPECT_LE(*mostAhead, 3) << "progress messages handled before the receiver's own queued work";
}

// Checks that a replay cut short still reports the bars it did, although its chunk is not full.
TEST_F(ReplayWorker, ALiquidationEndsTheReplayAfterItsProgress)
{
    // One long futures unit at 100 on a capital of 10: the third close (80) wipes the margin out.
    BlueprintBacktestReplayRequest r = idleRequest(100);
    // Bars 0 and 1 close at 100 and bar 2 at 80. The long unit then stands at a loss of 20 against
    // a capital of 10.
    r.runtimeSeed = swingSeed(100, [](int i) { return i == 2 ? 80.0 : 100.0; });
    r.runtimeSeed["backtest.initialCapital"] = 10.0;
    r.runtimeSeed["position.BTCUSDT.qty"] = 1.0;
    r.runtimeSeed["position.BTCUSDT.avgPrice"] = 100.0;
    // A regular message would first be due after 50 bars. The single total of 3 expected below is
    // therefore the unfinished chunk, sent because the replay ended.
    r.progressChunkBars = 50;
    BlueprintBacktestIsolateService service;
    const auto out = run(service, r);
    ASSERT_FALSE(out->error) << errorText(out->error).toStdString();
    EXPECT_EQ(processed(*out), std::vector<qint64>{3});
    EXPECT_EQ(out->response->finalRuntimeState.at("stats.liquidated"), true);
    // Index 2 is the third bar: the 97 bars after the liquidation are not run.
    EXPECT_EQ(out->response->finalRuntimeState.at("backtest.index"), 2);
}

// Follows one service through a running replay, a refused second one, a cancel and a new start.
TEST_F(ReplayWorker, ASecondReplayIsRefusedAndCancelFailsTheCallerAtOnceAndStopsTheWorker)
{
    BlueprintBacktestIsolateService service;
    BlueprintBacktestReplayRequest r = idleRequest(10);
    r.progressFrameDelayMs = 600000;  // the worker waits after its first progress until it is stopped
    const auto first = start(service, r);
    // Waiting for the first progress makes sure the worker is inside its long frame delay, so the
    // cancel has to interrupt that delay.
    ASSERT_TRUE(waitUntil([&] { return !first->progress.empty(); }));

    // Refused while the first replay holds the service; the error goes to the second caller alone,
    // with its text taken from the translations.
    const auto second = run(service, idleRequest(2));
    EXPECT_TRUE(holds<BlueprintBacktestStateError>(second->error));
    EXPECT_EQ(errorText(second->error), lookUpText("blueprint_backtest_already_running"));
    EXPECT_FALSE(first->done) << "the running replay is not disturbed";

    // The event loop is not turned between the cancel and the next checks, so the waiting
    // coroutine must be resumed from within cancelReplay itself.
    service.cancelReplay();
    EXPECT_TRUE(first->done) << "the caller fails at once";
    EXPECT_TRUE(holds<BlueprintBacktestCancelledException>(first->error));
    EXPECT_EQ(errorText(first->error), "BlueprintBacktestCancelledException");
    // The caller is released before the thread is gone, so the worker count reaches zero only
    // later and needs the event loop to be waited on.
    EXPECT_TRUE(waitUntil([&] { return service.liveWorkerCount() == 0; })) << "the worker stops before its next bar";
    // Still the one message from before the cancel: nothing arrives late at a caller that has
    // already failed.
    EXPECT_EQ(first->progress.size(), 1u);

    service.cancelReplay();  // nothing running: nothing happens
    // Two bars are enough to show that neither the refusal nor the cancel left the service marked
    // as running.
    const auto after = run(service, idleRequest(2));
    EXPECT_FALSE(after->error) << "the service is free again";
}

TEST_F(ReplayWorker, APauseBeforeTheControlLineOpensHoldsTheWorkerUntilResumed)
{
    BlueprintBacktestIsolateService service;
    BlueprintBacktestReplayRequest r = idleRequest(6);
    // Switches on the control line that pause and resume travel over.
    r.enableReplayControl = true;
    r.progressFrameDelayMs = 600000;  // a pause ends the frame delay; without one the worker would wait here
    const auto out = start(service, r);
    // start() returns at the first suspension and no event has been handled since. The request to
    // pause must therefore be remembered and delivered once the worker is ready for it.
    service.pauseReplay();  // the worker has not announced its control line yet
    // A repeated pause must not add up, as a single resume has to release the worker further down.
    service.pauseReplay();
    ASSERT_TRUE(waitUntil([&] { return service.isWorkerPaused(); }));
    // Depending on timing the pause lands before the first bar or during the delay after it, so
    // zero messages and one are both right.
    EXPECT_LE(out->progress.size(), 1u) << "paused before its next bar";
    // Remembered because the count at the pause may be zero or one; only growth beyond it proves
    // that the worker went on.
    const std::size_t seen = out->progress.size();

    service.resumeReplay();
    ASSERT_TRUE(waitUntil([&] { return out->progress.size() > seen; })) << "it goes on after the resume";
    // The long frame delay applies again after the next message, so the replay is cancelled here
    // instead of being run to its end.
    service.cancelReplay();
    EXPECT_TRUE(holds<BlueprintBacktestCancelledException>(out->error));
    EXPECT_TRUE(waitUntil([&] { return service.liveWorkerCount() == 0; }));
}

TEST_F(ReplayWorker, APassThatFailsEndsTheReplayWithItsError)
{
    // Every band evaluation of this engine throws std::runtime_error, and the grid template reads
    // the bands.
    BlueprintBacktestIsolateService service(bandsEngine(true));
    BlueprintBacktestReplayRequest r;
    r.compiled = compiledTemplate("tpl_demo_grid_trading");
    r.runtimeSeed = swingSeed(30);
    r.timeline = quarterTimeline(30);
    r.replayBars = 30;
    const auto out = run(service, r);
    // The error reaches the caller as the service's own type, not as the runtime_error thrown in
    // the pass; the original text is kept inside its message.
    EXPECT_TRUE(holds<BlueprintBacktestStateError>(out->error));
    EXPECT_TRUE(errorText(out->error).contains("bands exploded")) << errorText(out->error).toStdString();
    // A failed replay has to free the service just as a finished or cancelled one does.
    EXPECT_FALSE(service.isRunning());
}

// The proofs: the progress stream rebuilds the worker's final scene exactly, and the replay's orders are those of
// the engine run bar by bar over the same candles.
TEST_F(ReplayWorker, TheProgressStreamRebuildsTheFinalSceneAndTheOrdersMatchABarByBarRun)
{
    // Three runs are compared per case: one with progress, one without, and the engine driven by
    // hand. The scene is compared between the first two, the orders among all three.
    struct Case
    {
        const char* label;
        // See ReplayBands. A node or layer taken off and drawn again stands last in its list: the receiver follows.
        int gapEvery;
    };
    const Case cases[] = {
        {"steady bands", 0},
        // The upper line and the fill drawn from it are taken off and drawn again, the lines after it moving up.
        {"the upper band missing now and then", 23},
    };
    // 240 bars in chunks of seven make 34 full chunks and a last one of two bars, so the short
    // chunk at the end is covered too.
    constexpr int kBars = 240;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BlueprintBacktestReplayRequest r;
        r.compiled = compiledTemplate("tpl_demo_grid_trading");
        r.runtimeSeed = swingSeed(kBars);
        r.timeline = quarterTimeline(kBars);
        r.replayBars = kBars;
        r.progressChunkBars = 7;
        r.emitProgress = true;
        BlueprintBacktestIsolateService service(bandsEngine(false, c.gapEvery));
        const auto streamed = run(service, r);
        ASSERT_FALSE(streamed->error) << errorText(streamed->error).toStdString();

        // The receiver starts from the same seed as the worker, because the deltas tell only what
        // changed from there.
        replay_progress::ReplayProgressReceiver receiver(r.runtimeSeed);
        std::vector<BlueprintRuntimeOrderIntent> streamedIntents;
        // True until a message has carried the whole scene. The first message must contain it,
        // which turns this false; from then on a message that contains it again fails the check,
        // since changes should come as patches.
        bool first = true;
        for (const auto& p : streamed->progress) {
            EXPECT_EQ(p.runtimeStateDelta.contains("chart.visual.scene"), first) << "the scene travels whole only once";
            first = first && !p.runtimeStateDelta.contains("chart.visual.scene");
            // Each delta builds on the one before, so they must be applied in order of arrival,
            // none left out.
            receiver.apply(p.runtimeStateDelta);
            // With progress on, the bar results are read from the messages and not from the final
            // response.
            for (const auto& result : p.results)
                streamedIntents.insert(streamedIntents.end(), result.orderIntents.begin(), result.orderIntents.end());
        }
        // The final state of a run with progress is itself a delta and closes the sequence;
        // without it the receiver may lack the last changes.
        receiver.apply(streamed->response->finalRuntimeState);

        // The same request without progress answers with the full final state, which serves as the
        // reference for the rebuilt one.
        BlueprintBacktestReplayRequest whole = r;
        whole.emitProgress = false;
        const auto plain = run(service, whole);
        ASSERT_FALSE(plain->error);
        const JsonObject& workerState = plain->response->finalRuntimeState;
        ASSERT_TRUE(workerState.contains("chart.visual.scene"));
        const Json& received = receiver.state().at("chart.visual.scene");
        const Json& sent = workerState.at("chart.visual.scene");
        EXPECT_TRUE(received == sent) << "the receiver's scene differs from the worker's";
        // Besides the scene, the running statistics must arrive through the deltas with exactly
        // the same values.
        for (const char* key : {"stats.equity", "stats.equityPeak", "stats.maxDrawdownPct", "stats.realizedPnl"})
            EXPECT_EQ(receiver.state().at(key), workerState.at(key)) << key;

        // The engine alone, bar by bar, over the same candles.
        BlueprintRuntimeService engine(bandsEngine(false, c.gapEvery)());
        // The engine takes the compiled blueprint as a shared constant, so one object serves all
        // 240 passes.
        const auto compiled = std::make_shared<const CompiledBlueprint>(r.compiled);
        BlueprintRuntimeState state = BlueprintRuntimeState::fromJson(r.runtimeSeed);
        std::vector<BlueprintRuntimeOrderIntent> engineIntents;
        for (int i = 0; i < kBars; ++i) {
            // The pass finds its bar through this key, so it has to be set before each call; a
            // stale index would run the previous candle again.
            state.set("backtest.index", std::int64_t(i));
            // The state is moved in and the next one moved out, so positions and indicator memory
            // carry from bar to bar. Between the two moves `state` must not be read.
            auto pass = engine.executeBacktestPass(compiled, false, std::move(state), r.timeline[std::size_t(i)]);
            engineIntents.insert(engineIntents.end(), pass.orderIntents.begin(), pass.orderIntents.end());
            state = std::move(pass.nextRuntimeState);
        }
        std::vector<BlueprintRuntimeOrderIntent> plainIntents;
        // Without progress there are no messages, and the bar results are collected from the
        // response instead.
        for (const auto& result : plain->response->results)
            plainIntents.insert(plainIntents.end(), result.orderIntents.begin(), result.orderIntents.end());
        // Guards the comparison below, which would also hold for runs without orders. At least two
        // are needed, so that following up on an earlier trade is covered.
        ASSERT_GE(engineIntents.size(), 2u) << "the fixture should trade";
        // Checked with ASSERT because the loop below indexes all three lists with one counter.
        ASSERT_EQ(streamedIntents.size(), engineIntents.size());
        ASSERT_EQ(plainIntents.size(), engineIntents.size());
        for (std::size_t i = 0; i < engineIntents.size(); ++i) {
            SCOPED_TRACE(i);
            for (const auto* replayed : {&streamedIntents[i], &plainIntents[i]}) {
                // Even the ids must agree, so they may depend on the blueprint and the bar but not
                // on the run or on the thread.
                EXPECT_EQ(replayed->intentId, engineIntents[i].intentId);
                EXPECT_EQ(replayed->side, engineIntents[i].side);
                EXPECT_EQ(replayed->status, engineIntents[i].status);
                EXPECT_DOUBLE_EQ(replayed->qty, engineIntents[i].qty);
                EXPECT_DOUBLE_EQ(replayed->fillPrice, engineIntents[i].fillPrice);
                EXPECT_DOUBLE_EQ(replayed->realizedPnl, engineIntents[i].realizedPnl);
            }
        }
    }
}

TEST_F(ReplayWorker, TheWorkersTextsAreInTheCallersLanguage)
{
    // The bar event drives a persistent write, a node that leaves a translated text in its trace.
    // A blueprint without such a node would have no message to compare.
    BlueprintNodeList n;
    n.emplace_back("bar", "event.on_bar_close", BlueprintOffset{}, QString(), parseJson(R"({"timeframe":"15m"})")->get_object());
    n.emplace_back("keep", "state.persistent_set", BlueprintOffset{}, QString(), parseJson(R"({"key":"k"})")->get_object());
    BlueprintConnectionList c;
    // Without this event edge the write would not be triggered.
    c.emplace_back("e0", "bar", "out", "keep", "eventIn", BlueprintFlowKind::event);
    const BlueprintDocument doc("texts", "texts", "1.0.0", 1, std::move(n), std::move(c),
                                parseJson(R"({"symbol":"BTCUSDT","interval":"15m","marketType":"futures"})")->get_object());
    const auto compiled = BlueprintCompilerService().compile(doc);
    ASSERT_TRUE(compiled.compiled);
    BlueprintBacktestReplayRequest r = idleRequest(2);
    r.compiled = *compiled.compiled;
    r.emitProgress = false;
    // The text is read from the node traces, hence the debug switch; they are then taken from the
    // response, as progress is off.
    r.enableDebugTrace = true;

    // Kept as an optional, so that having had no explicit locale can be restored as well.
    const std::optional<AppLocale> before = TranslationHost::current().locale();
    TranslationHost::current().setLocale(AppLocale{QStringLiteral("zh"), QStringLiteral("CN")});
    // Looked up on the test's thread under the new locale; the worker has to reach the same text
    // from its own thread.
    const QString expected = lookUpText("blueprint_runtime_persistent_write_success");
    BlueprintBacktestIsolateService service;
    const auto out = run(service, r);
    // Restored before the first ASSERT after the run, since a failing ASSERT leaves the test and
    // would otherwise pass this locale on to later tests.
    TranslationHost::current().setLocale(before);
    ASSERT_FALSE(out->error) << errorText(out->error).toStdString();
    // Shows that a translation was found. If the lookup merely gave the key back, both sides could
    // agree without any language being involved.
    ASSERT_NE(expected, "blueprint_runtime_persistent_write_success");
    QStringList messages;
    for (const auto& result : out->response->results)
        for (const auto& trace : result.nodeTraces)
            if (const Json* m = trace.outputs.if_contains("_message"))
                messages << JsonRead::asStr(*m);
    EXPECT_TRUE(messages.contains(expected)) << messages.join('|').toStdString();
}

// The worker replays through the runner's typed pass where the graph allows it; every message it sends (progress
// deltas with their scene patches, retained results) and its final answer are those of the engine's full pass on
// every bar, and the messages written as text (as the service sends them) are the text of those maps. Cases: the
// shipped templates on the app's indicators and chart (typed), with progress and without, one
// with traces on (the debug replay: full pass), one with a start index inside the timeline, one on a spot market and
// one whose seed reverses the orders in a word of another case.
TEST_F(ReplayWorker, TheTypedPassSendsWhatTheFullPassSends)
{
    // Each case is replayed three times: typed pass, full pass, and typed pass with its messages
    // written directly as text.
    struct Case
    {
        const char* label;
        const char* tpl;
        bool progress;
        bool trace;
        int start;
        bool wholeVolumes = false;  // a candle list of integers stays as it is
        const char* market = nullptr;   // the blueprint's market type
        const char* seedKey = nullptr;  // a text written into the seed
        const char* seedText = nullptr;
    };
    const Case cases[] = {
        {"grid, progress", "tpl_demo_grid_trading", true, false, 0},
        {"grid, final state only", "tpl_demo_grid_trading", false, false, 0},
        {"martingale, progress", "tpl_demo_martingale", true, false, 0},
        {"trend, progress", "tpl_simple_trend_trading", true, false, 0},
        {"range oscillation, progress", "tpl_range_oscillation_trading", true, false, 0},
        {"breakout, progress", "tpl_breakout_trading", true, false, 0},
        {"grid, debug traces", "tpl_demo_grid_trading", true, true, 0},
        {"grid, from bar 100", "tpl_demo_grid_trading", true, false, 100},
        {"grid, whole-number volumes", "tpl_demo_grid_trading", true, false, 0, true},
        {"grid, spot market", "tpl_demo_grid_trading", true, false, 0, false, "spot"},
        {"trend, reversed orders", "tpl_simple_trend_trading", true, false, 0, false, nullptr, "risk.orderDirectionMode",
         "REVERSE"},
    };
    constexpr int kBars = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BlueprintBacktestReplayRequest r;
        r.compiled = compiledTemplate(c.tpl);
        // The market type is changed in the compiled form, through JSON and back. It stands in two
        // places there, and both are set so that they cannot contradict each other.
        if (c.market) {
            JsonObject compiled = r.compiled.toJson();
            JsonObject& metadata = compiled["document"].as_object()["metadata"].as_object();
            metadata["marketType"] = c.market;
            metadata["execution"].as_object()["marketType"] = c.market;
            r.compiled = *CompiledBlueprint::fromJson(compiled);
        }
        r.runtimeSeed = swingSeed(kBars);
        // Volumes become the integers 10, 11, 12, 10 and so on, in place of the seed's 10.0. A
        // pass that turned them into floating point would write different text.
        if (c.wholeVolumes) {
            JsonArray volumes;
            for (int i = 0; i < kBars; ++i)
                volumes.emplace_back(std::int64_t(10 + i % 3));
            r.runtimeSeed["backtest.volume.BTCUSDT"] = std::move(volumes);
        }
        if (c.seedKey)
            r.runtimeSeed[c.seedKey] = c.seedText;
        r.timeline = quarterTimeline(kBars);
        r.startIndex = c.start;
        // Starting at bar 100 leaves 400 bars, so the span still ends exactly at the end of the
        // timeline.
        r.replayBars = kBars - c.start;
        r.progressChunkBars = 9;
        r.emitProgress = c.progress;
        r.enableDebugTrace = c.trace;
        // Calls the worker function directly on this thread, without the service, so the messages
        // are seen exactly as sent. Each run has its own control object and its own engine from
        // the factory.
        auto replay = [&](bool typed, std::vector<std::string>& messages, bool asText = false) {
            BlueprintReplayControl control;
            const auto response =
                asText ? runBacktestReplayWorkerAsText(
                             r.toJson(), control, [&](std::string m) { messages.push_back(std::move(m)); }, appEngine(),
                             typed)
                       : runBacktestReplayWorker(
                             r.toJson(), control,
                             [&](JsonObject m) { messages.push_back(writeJson(Json(std::move(m)))); }, appEngine(), typed);
            // An absent response becomes an empty string, which keeps the comparison simple; the
            // later search for fills fails if nothing was produced at all.
            return response ? writeJson(Json(*response)) : std::string();
        };
        std::vector<std::string> typedMessages, fullMessages, textMessages;
        std::string typed = replay(true, typedMessages);
        std::string full = replay(false, fullMessages);
        std::string text = replay(true, textMessages, true);
        // Node traces carry the time each evaluation took.
        static const QRegularExpression elapsed(QStringLiteral("\"elapsedUs\":[0-9]+"));
        // Key and digits are cut out together. What remains is no longer valid JSON, which does no
        // harm because from here on it is compared only as text.
        for (std::string* answer : {&typed, &full, &text})
            *answer = QString::fromStdString(*answer).replace(elapsed, QString()).toStdString();
        for (auto* list : {&typedMessages, &fullMessages, &textMessages})
            for (std::string& text : *list)
                text = QString::fromStdString(text).replace(elapsed, QString()).toStdString();
        // The sizes must agree before the loop indexes both lists, so this is an ASSERT.
        ASSERT_EQ(typedMessages.size(), fullMessages.size());
        // Compares inside ASSERT_TRUE, so a failure names the message number instead of printing
        // two very long strings.
        for (std::size_t i = 0; i < fullMessages.size(); ++i)
            ASSERT_TRUE(typedMessages[i] == fullMessages[i]) << "message " << i << " differs";
        EXPECT_TRUE(typed == full) << "the final answer differs";
        // The messages written as text are those the maps give.
        ASSERT_EQ(textMessages.size(), typedMessages.size());
        for (std::size_t i = 0; i < typedMessages.size(); ++i)
            ASSERT_TRUE(textMessages[i] == typedMessages[i]) << "text message " << i << " differs";
        EXPECT_TRUE(text == typed) << "the final answer differs when sent as text";
        // Fills may show up in the final answer or, with progress on, in the messages, so both are
        // searched. Without a trade the equality above would say little about orders.
        bool filled = full.find("FILLED") != std::string::npos;
        for (const std::string& m : fullMessages)
            filled = filled || m.find("FILLED") != std::string::npos;
        EXPECT_TRUE(filled) << "the replay should trade";
        if (c.progress) {
            // Integer division gives the full chunks: 500 / 9 = 55, or 400 / 9 = 44 when starting
            // at bar 100. A short last chunk may add one more.
            EXPECT_GE(fullMessages.size(), std::size_t(kBars - c.start) / 9);
        }
    }
}

// A message with its fractional numbers kept to 12 significant digits: the last bits of a float differ between
// builds of other optimisation (an indicator's 14.603341121971917 reads 14.60334112197192 at -O1), the rest not.
static std::string withBuildStableNumbers(const std::string& message)
{
    // Text that does not parse is returned as it came, so it still enters the digest.
    std::optional<Json> parsed = parseJson(message);
    if (!parsed)
        return message;
    // A lambda cannot name itself, so it receives itself as its first argument in order to descend
    // into arrays and objects.
    const auto round = [](auto& self, Json& v) -> void {
        // Only floating-point values are touched; integers such as bar times and counts keep every
        // digit.
        if (v.is_double()) {
            char text[32];
            // 14.603341121971917 and 14.60334112197192 both become 14.603341122. The longest
            // output, with sign, point and exponent, stays well below 32 characters.
            std::snprintf(text, sizeof text, "%.12g", v.get_double());
            // Read back into a double so that writeJson formats it like any other number.
            v = std::strtod(text, nullptr);
        } else if (v.is_array()) {
            for (Json& e : v.get_array())
                self(self, e);
        } else if (v.is_object()) {
            for (auto& kv : v.get_object())
                self(self, kv.value());
        }
    };
    round(round, *parsed);
    return writeJson(*parsed);
}

// The messages a replay of each shipped template sends, and its final answer, are those the worker sent before its
// memory was trimmed: digests of every message and the answer, written as text and as maps, over a run long enough
// to fill the chart's order-plot layer and to grow every plot past its first chunks.
// A long replay sets the heads of its long marker lists aside once they were sent: the receiver still rebuilds the
// scene the worker draws, also where a marker drawn bars back stacks over marks at a bar whose items were set aside.
TEST_F(ReplayWorker, MarkerListsSetAsideStillRebuildTheWorkersScene)
{
    const auto doc = BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_range_oscillation_trading"), kReplayT0);
    struct Case
    {
        const char* label;
        // Drawn besides: a mark above every bar and one above the bar 300 back (which has the items set aside
        // written back), or every bar coloured.
        bool olderMarks;
    };
    const Case cases[] = {{"a label and a colour at every bar", false}, {"and marks stacked above bars 300 back", true}};
    constexpr int kBars = 1500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Copies of the template's lists, extended below and then used to build a new document.
        BlueprintNodeList nodes = doc->nodes();
        BlueprintConnectionList connections = doc->connections();
        {
            // A snapshot of the template's own edges. The lookup below searches this one, because
            // `connections` grows inside the loop and its new edges must not be found.
            const BlueprintConnectionList into = connections;
            // Both lists have the same type, which the conditional expression in the loop header
            // requires. The number is the bar offset of the shape: 0 marks the current bar, -300
            // the one 300 bars back. The colour node ignores it.
            const auto marks = {std::pair{"n_every_bar_mark", 0}, std::pair{"n_older_mark", -300}};
            const auto colour = {std::pair{"n_every_bar_colour", 0}};
            for (const auto& [id, offset] : c.olderMarks ? marks : colour) {
                const QString node = QString::fromLatin1(id);
                if (node == u"n_every_bar_colour")
                    nodes.emplace_back(node, QStringLiteral("chart.bar_color"), BlueprintOffset{}, QString(),
                                       JsonObject{{"colorMode", "single"}, {"bodyColor", "#FF16A34A"},
                                                  {"wickColor", "#FF16A34A"}, {"borderColor", "#FF16A34A"}});
                else
                    nodes.emplace_back(node, QStringLiteral("chart.shapes"), BlueprintOffset{}, QString(),
                                       JsonObject{{"location", "abovebar"}, {"shape", "circle"}, {"offset", offset}});
                // Every bar's event, into the port the template's own bar colour takes it at.
                const auto edge = [&](const char* to) {
                    // Takes the first event edge into the given node and dereferences it
                    // unchecked, so the template must contain such an edge for both names used
                    // below.
                    return *std::find_if(into.begin(), into.end(), [&](const BlueprintConnection& k) {
                        return k.toNodeId() == QLatin1String(to) && k.flowKind() == BlueprintFlowKind::event;
                    });
                };
                // One edge supplies the source, the event that fires into the symbol node; the
                // other supplies only the name of the port that receives events.
                const BlueprintConnection bar = edge("n_range_symbol"), port = edge("n_range_long_bar_color");
                // Adding the new node's name to the old edge id keeps the ids distinct when two
                // nodes hang on the same event.
                connections.emplace_back(bar.id() + u'_' + node, bar.fromNodeId(), bar.fromPortKey(), node,
                                         port.toPortKey(), BlueprintFlowKind::event);
            }
        }
        const BlueprintDocument changed(doc->id(), doc->name(), doc->version(), doc->updatedAtMs(), std::move(nodes),
                                        std::move(connections), doc->metadata());
        const auto compiled = BlueprintCompilerService().compile(changed);
        ASSERT_TRUE(compiled.compiled);

        BlueprintBacktestReplayRequest r;
        r.compiled = *compiled.compiled;
        r.runtimeSeed = swingSeed(kBars);
        r.runtimeSeed["backtest.initialCapital"] = 1.0e8;
        r.timeline = quarterTimeline(kBars);
        r.replayBars = kBars;
        // Messages far enough apart for hundreds of labels to be set aside between them.
        r.progressChunkBars = 400;
        r.emitProgress = true;
        BlueprintBacktestIsolateService service(appEngine());
        const auto streamed = run(service, r);
        ASSERT_FALSE(streamed->error) << errorText(streamed->error).toStdString();
        replay_progress::ReplayProgressReceiver receiver(r.runtimeSeed);
        for (const auto& p : streamed->progress)
            receiver.apply(p.runtimeStateDelta);
        receiver.apply(streamed->response->finalRuntimeState);

        // The run without progress draws the same scene and returns it whole, with nothing to be
        // rebuilt.
        BlueprintBacktestReplayRequest whole = r;
        whole.emitProgress = false;
        const auto plain = run(service, whole);
        ASSERT_FALSE(plain->error);
        const Json& sent = plain->response->finalRuntimeState.at("chart.visual.scene");
        const Json& received = receiver.state().at("chart.visual.scene");
        // Compared as text, so the order of keys and the written form of numbers must agree as
        // well.
        EXPECT_TRUE(writeJson(received) == writeJson(sent)) << "the receiver's scene differs from the worker's";
        // The fixture draws long lists.
        std::size_t longLists = 0;
        // Counts the lists with more than 1500 - 400 = 1100 entries, to show that the fixture
        // really draws lists this long. Colours are kept under "points", labels and marks under
        // "items".
        for (const Json& l : sent.at("layers").get_array())
            for (const Json& n : l.at("nodes").get_array())
                if (const std::string_view id = n.at("id").get_string();
                    id == "n_range_mean_text" || id == "n_every_bar_mark" || id == "n_older_mark" || id == "n_every_bar_colour")
                    longLists += n.at(id == "n_every_bar_colour" ? "points" : "items").get_array().size() > kBars - 400;
        // Three with marks: the template's own label and both added shapes. The older mark has
        // 1200 bars whose target lies inside the timeline, still above 1100. Otherwise two: the
        // label and the colour.
        EXPECT_EQ(longLists, c.olderMarks ? 3u : 2u);
    }
}

// Pins the complete output by digest. A change in the content, the number or the order of the
// messages makes this fail, even if the typed and full passes still agree with each other.
TEST_F(ReplayWorker, TheShippedTemplatesSendTheMessagesTheyAlwaysSent)
{
    struct Case
    {
        const char* tpl;
        // Part of what the digest covers: the same template at 40 and at 7 splits its messages
        // differently and so has two digests.
        int chunk;
        const char* digest;
    };
    const Case cases[] = {
        {"tpl_demo_grid_trading", 40, "f5ca0a32e28add95de9c6c5083ab58671d80cc76fbd9263c52ae921ef313b613"},
        {"tpl_simple_trend_trading", 40, "97ea8a1ec9c7637294a89aff5d99b93fed78f06652ce262991ecb1f70886a76d"},
        {"tpl_breakout_trading", 40, "56235d090d0290c8225008138bbb39afcbee0bf1b4fcf3122fb658005e1f4ffe"},
        {"tpl_demo_martingale", 40, "a835d572f1319867083d3c5dededc6ff693aa86268b68fe7e1303c88eb7d5b28"},
        {"tpl_range_oscillation_trading", 40, "2ba63829531c5edece9063b59b18f5314f95b83bce50711f8fb9e46495542fde"},
        {"tpl_breakout_trading", 7, "3a2af5faa5766540844d938bd6c8a2081b85018e2823440e770ba19ea4173a25"},
    };
    constexpr int kBars = 3000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tpl);
        BlueprintBacktestReplayRequest r;
        r.compiled = compiledTemplate(c.tpl);
        // A slow third wave is added to the usual swing. It peaks at +8 around bar 1414 and is
        // back near zero around bar 2827, so prices drift instead of repeating the same range for
        // 3000 bars.
        r.runtimeSeed = swingSeed(kBars, [](int i) {
            const double x = double(i);
            return std::round((100 + 6 * std::sin(x / 4.0) + 1.5 * std::sin(x * 1.7) + 8 * std::sin(x / 900)) * 100) / 100;
        });
        r.runtimeSeed["backtest.initialCapital"] = 1.0e8;
        r.timeline = quarterTimeline(kBars);
        r.replayBars = kBars;
        r.progressChunkBars = c.chunk;
        r.emitProgress = true;
        // Both forms are held against the same digest, so text and maps must match each other as
        // well as the pinned value.
        for (const bool asText : {true, false}) {
            SCOPED_TRACE(asText ? "as text" : "as maps");
            QCryptographicHash hash(QCryptographicHash::Sha256);
            std::size_t messages = 0;
            const auto add = [&](const std::string& message) {
                // Numbers are shortened before hashing; a difference in the last bit would
                // otherwise change the whole digest.
                const std::string m = withBuildStableNumbers(message);
                hash.addData(QByteArrayView(m.data(), qsizetype(m.size())));
                // The newline marks where a message ends. Without it, "ab" then "c" would hash
                // like "a" then "bc", and a shifted boundary would go unnoticed.
                hash.addData(QByteArrayView("\n", 1));
                ++messages;
            };
            BlueprintReplayControl control;
            const auto response =
                asText ? runBacktestReplayWorkerAsText(r.toJson(), control, [&](std::string m) { add(m); }, appEngine())
                       : runBacktestReplayWorker(r.toJson(), control,
                                                 [&](JsonObject m) { add(writeJson(Json(std::move(m)))); }, appEngine());
            ASSERT_TRUE(response);
            // The final answer is hashed last and counted too, in the same way as a message.
            add(writeJson(Json(*response)));
            // With chunks of 40 there are 75 messages and the answer, 76 against 75; with chunks
            // of 7 there are 428 full chunks, one of four bars and the answer, 430 against 428.
            EXPECT_GT(messages, std::size_t(kBars / c.chunk));
            EXPECT_EQ(hash.result().toHex().toStdString(), c.digest);
        }
    }
}
