/*
 * Tests the client that runs market analyses in a worker thread, and the service that publishes
 * their outcome by key. One test uses the real worker; the others plug in a ScriptedWorker, which
 * receives commands in its own thread and replies, fails or stays silent as told. Request ids tie
 * replies to waiting calls and count up from 1, so scripts choose their behaviour by id. Where
 * time limits matter a manual clock replaces the real one, and the waits pump the event loop until
 * a condition holds.
 */
#include <gtest/gtest.h>

#include <QThread>

#include "common/market_intelligence/services/market_intelligence_service.h"
#include "common/market_intelligence/worker/market_insight_isolate_client.h"
#include "market_intelligence/insight_fixtures.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

// The pointer must not be null, because rethrowing a null one is undefined. Callers check for an
// error first or know that one is due.
QString errorText(const std::exception_ptr& e)
{
    try {
        std::rethrow_exception(e);
    } catch (const MarketInsightError& m) {
        return m.text();
    } catch (const std::exception& x) {
        return QString::fromUtf8(x.what());
    }
}

// A scripted worker: sends ready (unless told not to) and answers every command through `answer`.
struct ScriptedWorker
{
    bool sendReady = true;
    // Runs in the worker thread for each command; the result port is given.
    std::function<void(const JsonObject&, const MarketInsightSendPort&)> answer;
    // Shared, because entry() copies the whole struct into the worker: the test reads the same
    // counter that the copy raises. Atomic, because the two sides are different threads.
    std::shared_ptr<std::atomic<int>> stops = std::make_shared<std::atomic<int>>(0);

    MarketInsightIsolateClient::Entry entry() const
    {
        // Copies the script, so the worker does not depend on the ScriptedWorker object staying
        // alive. Anything set after entry() is called has no effect.
        return [s = *this](MarketInsightWorkerStart start) -> std::unique_ptr<QObject> {
            auto port = std::make_unique<MarketInsightReceivePort>(QStringLiteral("market_insight_command"), nullptr);
            // A plain pointer is enough for the listener, as the port itself holds the listener.
            // Owning it from there would form a cycle.
            MarketInsightReceivePort* self = port.get();
            port->setListener([s, start, self](const MarketInsightMessage& m) {
                const JsonObject& body = m.body.get_object();
                // Handled before the script is asked, so even a worker that never answers can be
                // shut down. The port is closed first, then the thread's event loop is told to
                // end.
                if (body.at("type").as_string() == "stop") {
                    ++*s.stops;
                    self->close();
                    QThread::currentThread()->quit();
                    return;
                }
                if (s.answer)
                    s.answer(body, start.resultPort);
            });
            // The ready message carries the port on which the client sends its commands. Without
            // it the client has no way to reach the worker, which is how the "never ready" case is
            // staged. The listener is already set by now, so no command can arrive unheard.
            if (s.sendReady)
                start.resultPort.send(MarketInsightMessage{Json(JsonObject{{"type", "ready"}}),
                                                           std::make_shared<MarketInsightSendPort>(port->sendPort())});
            return port;
        };
    }
};

// Swaps in the manual clock for one scope. Declare it before the client, so that the client is
// destroyed first and never sees a clock that is gone.
class ClockGuard
{
public:
    ClockGuard() { Clock::setInstance(&clock); }
    ~ClockGuard() { Clock::setInstance(nullptr); }
    ManualClock clock;
};

MarketInsightRequest futuresRequest()
{
    MarketInsightRequest r = request(trendCandles(80, 1));
    r.trades = trades(100, 100, 0.1, false);
    // Two points 40 bars apart, rising from 100 to 103, so the derivatives module has a change to
    // work on.
    r.derivatives = {{kStart, 100, 0.0006, true, kStart}, {kStart + 40 * kBarMs, 103, 0.0006, true, kStart}};
    return r;
}

TEST(MarketInsightIsolateClient, RealWorkerSharesOneStartAndServesInOrder)
{
    MarketInsightIsolateClient client;
    EXPECT_FALSE(client.isReady());  // nothing runs before the first analysis
    EXPECT_EQ(client.spawnCount(), 0);
    // Both analyses begin before the event loop gets to run, so the second arrives while the
    // worker is still starting and has to join that start.
    auto a = start(client.analyze(futuresRequest()));
    MarketInsightRequest spot = futuresRequest();
    spot.marketMode = MarketInsightMarketMode::spot;
    auto b = start(client.analyze(spot));
    ASSERT_TRUE(spinUntil([&] { return a->done && b->done; }, 20000));
    // The text after << is evaluated only when the check fails, so errorText() never gets a null
    // pointer here.
    ASSERT_FALSE(a->error) << errorText(a->error).toStdString();
    ASSERT_FALSE(b->error);
    EXPECT_EQ(client.spawnCount(), 1);
    EXPECT_EQ(a->value->modules.size(), 6u);
    EXPECT_EQ(a->value->marketMode, MarketInsightMarketMode::futures);
    // The spot request carries the same derivatives data, so the result is unsupported because of
    // the market mode and not for lack of input.
    EXPECT_EQ(b->value->module(MarketInsightModule::derivatives)->status, MarketInsightModuleStatus::unsupported);
    EXPECT_FALSE(a->value->signals_.empty());
    // Two requests used ids 1 and 2.
    EXPECT_EQ(client.nextRequestId(), 3);
    await(client.dispose());
    // A later analysis starts a fresh worker.
    auto c = start(client.analyze(futuresRequest()));
    ASSERT_TRUE(spinUntil([&] { return c->done; }, 20000));
    EXPECT_FALSE(c->error);
    EXPECT_EQ(client.spawnCount(), 2);
}

TEST(MarketInsightIsolateClient, WorkerFailuresCarryTheirTexts)
{
    struct Case
    {
        const char* name;
        ScriptedWorker worker;
        qint64 advanceMs;  // on the manual clock once both requests are waiting
        QString expected;
    };
    ScriptedWorker silent;
    silent.sendReady = false;
    // Only the first worker's two requests fail; the third request, sent to the second worker, waits
    // for the dispose, so its text is the dispose's, not a race with a second failure.
    const auto firstWorker = [](const JsonObject& body) { return body.at("requestId").as_int64() < 3; };
    ScriptedWorker exits;
    exits.answer = [firstWorker](const JsonObject& body, const MarketInsightSendPort&) {
        // Exit code 0 is still a failure: the thread ended without having been told to stop.
        if (firstWorker(body))
            QThread::currentThread()->exit(0);
    };
    ScriptedWorker throws;
    throws.answer = [firstWorker](const JsonObject& body, const MarketInsightSendPort&) {
        if (firstWorker(body))
            throw std::runtime_error("boom");
    };
    for (const Case& c : {Case{"never ready", silent, 5000, market_insight_text::startTimedOut()},
                          Case{"exits", exits, 0, QStringLiteral("市场洞察后台线程已意外退出")},
                          Case{"uncaught", throws, 0, QStringLiteral("市场洞察后台线程异常：boom")}}) {
        ClockGuard guard;
        MarketInsightIsolateClient client(c.worker.entry());
        auto a = start(client.analyze(futuresRequest()));
        auto b = start(client.analyze(futuresRequest()));
        if (c.worker.sendReady) {
            // The first command may bring the worker down before two pending requests are ever
            // seen, so a finished first call ends the wait as well.
            ASSERT_TRUE(spinUntil([&] { return client.pendingCount() == 2 || a->done; }, 20000)) << c.name;
        } else {
            // No command is sent to a worker that never got ready, so there is no pending count to
            // wait for; a short pump lets the start get under way.
            pumpFor(50);
        }
        if (c.advanceMs > 0) {
            EXPECT_FALSE(a->done) << c.name;  // held until the time limit
        }
        // For the cases with 0 this moves nothing; only the start limit depends on the clock.
        guard.clock.advance(c.advanceMs);
        ASSERT_TRUE(spinUntil([&] { return a->done && b->done; }, 20000)) << c.name;
        ASSERT_TRUE(a->error && b->error) << c.name;
        EXPECT_EQ(errorText(a->error), c.expected) << c.name;
        // The failure belongs to the worker, so both waiting calls get the same text, including
        // the one whose command may never have been handled.
        EXPECT_EQ(errorText(b->error), c.expected) << c.name;
        if (c.worker.sendReady) {
            EXPECT_EQ(client.nextRequestId(), 3) << c.name;
        }
        // Once the worker is gone, the next analysis spawns a new one; ids keep counting.
        ASSERT_TRUE(spinUntil([&] { return !client.isReady(); }, 20000)) << c.name;
        auto next = start(client.analyze(futuresRequest()));
        if (c.worker.sendReady) {
            ASSERT_TRUE(spinUntil([&] { return client.pendingCount() == 1 || next->done; }, 20000)) << c.name;
        }
        EXPECT_EQ(client.spawnCount(), 2) << c.name;
        await(client.dispose());
        ASSERT_TRUE(spinUntil([&] { return next->done; }, 20000));
        if (c.worker.sendReady) {
            EXPECT_EQ(errorText(next->error), QStringLiteral("市场洞察后台线程已关闭")) << c.name;
            EXPECT_EQ(client.nextRequestId(), 4) << c.name;
        }
    }
}

// An analysis has no time limit: one the worker never answers waits, however long, until the client is disposed.
TEST(MarketInsightIsolateClient, AnUnansweredAnalysisWaitsUntilDispose)
{
    ClockGuard guard;
    ScriptedWorker silent;
    silent.answer = [](const JsonObject&, const MarketInsightSendPort&) {};
    MarketInsightIsolateClient client(silent.entry());
    auto a = start(client.analyze(futuresRequest()));
    ASSERT_TRUE(spinUntil([&] { return client.pendingCount() == 1; }, 20000));
    // Ten minutes is far beyond the 5000 ms allowed for starting, which must no longer count once
    // the worker is ready.
    guard.clock.advance(10 * 60 * 1000);
    // Gives a timer that fired by mistake the chance to deliver its effect before the checks.
    pumpFor(50);
    EXPECT_FALSE(a->done);
    EXPECT_TRUE(client.isReady());
    EXPECT_EQ(client.spawnCount(), 1);
    await(client.dispose());
    ASSERT_TRUE(spinUntil([&] { return a->done; }, 20000));
    EXPECT_EQ(errorText(a->error), QStringLiteral("市场洞察后台线程已关闭"));
}

TEST(MarketInsightIsolateClient, RepliesByIdDisposeAndMalformedSnapshots)
{
    ClockGuard guard;
    ScriptedWorker w;
    // Answers with the id as digits, the first without a snapshot, the second with a malformed one.
    w.answer = [](const JsonObject& body, const MarketInsightSendPort& results) {
        // The calls below run one after another, so the ids 1 to 4 match a, b, c and d.
        const std::int64_t id = body.at("requestId").as_int64();
        results.send(Json(JsonObject{{"type", "result"}, {"requestId", "999"}}));  // unknown id: ignored
        if (id == 1)
            results.send(Json(JsonObject{{"type", "result"}, {"requestId", std::to_string(id)}}));
        else if (id == 2)
            results.send(Json(JsonObject{{"type", "result"}, {"requestId", id}, {"snapshot", JsonObject{{"modules", JsonArray{1}}}}}));
        else if (id == 3)
            results.send(Json(JsonObject{{"type", "error"}, {"requestId", id}}));
    };
    MarketInsightIsolateClient client(w.entry());
    auto a = start(client.analyze(futuresRequest()));
    ASSERT_TRUE(spinUntil([&] { return a->done; }, 20000));
    ASSERT_FALSE(a->error);
    // A result without a snapshot counts as an empty analysis, not as an error.
    EXPECT_TRUE(a->value->modules.empty());
    auto b = start(client.analyze(futuresRequest()));
    ASSERT_TRUE(spinUntil([&] { return b->done; }, 20000));
    // The number 1 stands where a module entry is expected; the failed conversion must reach the
    // caller instead of leaving the call waiting.
    EXPECT_TRUE(errorText(b->error).contains(QStringLiteral("type error")));
    auto c = start(client.analyze(futuresRequest()));
    ASSERT_TRUE(spinUntil([&] { return c->done; }, 20000));
    // The error reply had no text of its own, so the general one is used.
    EXPECT_EQ(errorText(c->error), QStringLiteral("市场洞察分析失败"));
    auto d = start(client.analyze(futuresRequest()));  // never answered
    ASSERT_TRUE(spinUntil([&] { return client.pendingCount() == 1; }, 20000));
    await(client.dispose());
    // The stop command is counted in the worker thread, possibly after the call has already
    // failed, so both are waited for.
    ASSERT_TRUE(spinUntil([&] { return d->done && *w.stops == 1; }, 20000));
    EXPECT_EQ(errorText(d->error), QStringLiteral("市场洞察后台线程已关闭"));
}

TEST(MarketIntelligenceService, StateFollowsTheLatestCallOfAKey)
{
    ScriptedWorker w;
    w.answer = [](const JsonObject& body, const MarketInsightSendPort& results) {
        MarketInsightSnapshot s;
        s.symbol = QStringLiteral("BTCUSDT");
        // The request id is stored as the generation time, which lets the checks below tell which
        // request a snapshot answers.
        s.generatedAt = body.at("requestId").as_int64();
        if (s.generatedAt == 3) {
            results.send(Json(JsonObject{{"type", "error"}, {"requestId", s.generatedAt}, {"error", "bad"}}));
            return;
        }
        results.send(Json(JsonObject{{"type", "result"}, {"requestId", s.generatedAt}, {"snapshot", s.toMap()}}));
    };
    MarketIntelligenceService service(std::make_unique<MarketInsightIsolateClient>(w.entry()));
    const QString key = futuresRequest().cacheKey();
    // Both flags start at the opposite of what is expected, so a coroutine that never got past its
    // await would fail the test.
    bool loadingAfterFirst = false;
    bool latestAfterFirst = true;
    // The coroutine uses the lambda's captures after it resumes, so the lambda must be kept in a
    // variable until the call is done; a temporary would be destroyed too early.
    auto firstCall = [&]() -> QCoro::Task<qint64> {
        const MarketInsightSnapshot s = co_await service.analyze(futuresRequest());
        loadingAfterFirst = service.loadingKeys().value().contains(key);
        latestAfterFirst = service.latestSnapshots().value().contains(key);
        co_return s.generatedAt;
    };
    auto first = start(firstCall());
    auto second = start(service.analyze(futuresRequest()));
    EXPECT_TRUE(service.loadingKeys().value().contains(key));
    ASSERT_TRUE(spinUntil([&] { return first->done && second->done; }, 20000));
    EXPECT_EQ(*first->value, 1);  // the older call still gets its own snapshot
    // The first reply must neither clear the loading mark nor publish its snapshot, because a
    // newer call for the same key is still running.
    EXPECT_TRUE(loadingAfterFirst);
    EXPECT_FALSE(latestAfterFirst);
    EXPECT_EQ(service.latestSnapshots().value().value(key).generatedAt, 2);
    EXPECT_FALSE(service.loadingKeys().value().contains(key));
    auto third = start(service.analyze(futuresRequest()));
    ASSERT_TRUE(spinUntil([&] { return third->done; }, 20000));
    EXPECT_EQ(errorText(third->error), QStringLiteral("bad"));
    EXPECT_EQ(service.errors().value().value(key), QStringLiteral("bad"));
    // A failed call records its error but leaves the last good snapshot, number 2, in place.
    EXPECT_EQ(service.latestSnapshots().value().value(key).generatedAt, 2);
}

} // namespace
} // namespace morvi::test
