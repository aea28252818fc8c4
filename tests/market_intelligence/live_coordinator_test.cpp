/*
 * Drives MarketInsightLiveCoordinator by hand: a scripted data source supplies the answers, a
 * manual clock moves the delays, and the checks look at the emitted updates and at the requests
 * handed to the analysis function. The fixture answers analyses itself, so with no gate set a bind
 * reaches its ready update inside the call, while a live payload shows up in a request only after
 * the clock has moved 600 ms. Gates hold a fetch or an analysis open so that a test can act in
 * between. Outside the fixture, one test checks the request builder and one sends unsound data
 * through the real worker.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>

#include "common/market_intelligence/adapters/existing_market_data_adapter.h"
#include "common/market_intelligence/live/market_insight_live_coordinator.h"
#include "common/market_intelligence/worker/market_insight_isolate_client.h"
#include "market_intelligence/insight_fixtures.h"
#include "support/async_wait.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

using Status = MarketInsightLiveStatus;

// A data source whose answers the test sets, optionally held until released.
class ScriptedSource final : public MarketInsightLiveDataSource
{
public:
    // The answers are read after the gate opens, not when the fetch starts, so a change made while
    // a fetch is held still shows in its result.
    QList<qix::KLineEntity> history;
    std::vector<AggTradePayload> recent;
    std::vector<MarketInsightDerivativePoint> derivatives;
    // A null gate lets the fetch answer at once; a set gate suspends it until the test calls
    // complete().
    std::shared_ptr<AsyncCompleter> historyGate;
    std::shared_ptr<AsyncCompleter> tradesGate;
    std::shared_ptr<AsyncCompleter> derivativesGate;
    // Counters go up before the gate or the throw, so they count calls started, including those
    // that fail or never return.
    int subscribes = 0, unsubscribes = 0, historyCalls = 0, tradeCalls = 0, derivativeCalls = 0;
    int lastHistoryLimit = 0, lastTradeLimit = 0, lastDerivativeLimit = 0;
    bool failSubscribe = false;

    // As a coroutine it keeps the exception in its task, so "subscribe refused" comes out where
    // the coordinator awaits it, not at the call.
    QCoro::Task<void> subscribe(QString, QString) override
    {
        ++subscribes;
        if (failSubscribe)
            throw std::runtime_error("subscribe refused");
        co_return;
    }
    // Fails on each call: the coordinator has to get through a rebind and a dispose although
    // unsubscribing throws.
    QCoro::Task<void> unsubscribe(QString, QString) override
    {
        ++unsubscribes;
        throw std::runtime_error("ignored");
        // Not reached, but its presence makes this function a coroutine, so the throw above is
        // stored in the returned task.
        co_return;
    }
    QCoro::Task<QList<qix::KLineEntity>> fetchHistory(std::optional<QString>, int limit, MarketInsightMarketMode, QString,
                                                     QString) override
    {
        ++historyCalls;
        lastHistoryLimit = limit;
        // The local pointer lives in the coroutine frame and keeps the completer alive while
        // suspended, even if the test replaces or clears the member meanwhile.
        if (auto g = historyGate)
            co_await g->wait();
        // A copy: co_return of a member name would move it out.
        co_return QList<qix::KLineEntity>(history);
    }
    QCoro::Task<std::vector<AggTradePayload>> fetchRecentTrades(std::optional<QString>, int limit, MarketInsightMarketMode,
                                                                QString) override
    {
        ++tradeCalls;
        lastTradeLimit = limit;
        if (auto g = tradesGate)
            co_await g->wait();
        co_return std::vector<AggTradePayload>(recent);
    }
    QCoro::Task<std::vector<MarketInsightDerivativePoint>> fetchDerivatives(std::optional<QString>, int limit,
                                                                           MarketInsightMarketMode, QString, QString) override
    {
        ++derivativeCalls;
        lastDerivativeLimit = limit;
        if (auto g = derivativesGate)
            co_await g->wait();
        co_return std::vector<MarketInsightDerivativePoint>(derivatives);
    }
};

// Builds n rising bars, kBarMs apart and oldest first: klines(3) closes at 100.5, 101.5 and 102.5.
// klines(1, t)[0] is the short way to get a single bar at time t.
QList<qix::KLineEntity> klines(int n, qint64 start = kStart)
{
    QList<qix::KLineEntity> out;
    for (int i = 0; i < n; ++i)
        out.append({100.0 + i, 101.0 + i, 99.0 + i, 100.5 + i, 10, start + i * kBarMs});
    return out;
}

// Price 100 and quantity 1 are plain valid values that a test overwrites when it needs others.
// Without an id or a mode the payload simply carries none.
AggTradePayload trade(const char* symbol, qint64 time, std::optional<qint64> id = {}, ContractMode mode = std::nullopt)
{
    AggTradePayload t;
    t.symbol = QString::fromLatin1(symbol);
    t.mode = mode;
    t.price = 100;
    t.quantity = 1;
    t.tradeTime = time;
    t.tradeId = id;
    return t;
}

// Runs a coordinator over the scripted source with analyze() in place of the worker. Both
// callbacks capture the fixture, which outlives the coordinator because TearDown destroys that
// first.
class LiveCoordinator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manual clock goes in before the coordinator exists and is taken out only after the
        // coordinator is gone, so no delay of it runs on another clock.
        Clock::setInstance(&clock);
        source.history = klines(60);
        source.recent = {trade("BTCUSDT", kStart, 1), trade("BTCUSDT", kStart + 1, 2)};
        // Two points, the number that derivativeCount() and the second request are checked
        // against.
        source.derivatives = {{kStart, 100, 0.0001, true, kStart}, {kStart + kBarMs, 101, 0.0001, true, kStart}};
        coordinator = std::make_unique<MarketInsightLiveCoordinator>(
            [this](MarketInsightRequest r) { return analyze(std::move(r)); }, &source);
        QObject::connect(coordinator.get(), &MarketInsightLiveCoordinator::update,
                         [this](const MarketInsightLiveUpdate& u) { updates.push_back(u); });
    }
    void TearDown() override
    {
        coordinator.reset();
        Clock::setInstance(nullptr);
    }

    // Stands in for the engines. The order matters: record the request, wait at the gate, then
    // fail or answer. So requests.size() counts analyses started, even while one is held.
    QCoro::Task<MarketInsightSnapshot> analyze(MarketInsightRequest r)
    {
        requests.push_back(r);
        if (auto g = analysisGate)
            co_await g->wait();
        if (failNext) {
            // Cleared before the throw, so exactly one analysis fails and the next one answers
            // normally.
            failNext = false;
            throw MarketInsightError(QStringLiteral("市场洞察后台线程已意外退出"));
        }
        MarketInsightSnapshot s;
        s.symbol = r.symbol;
        s.timeframe = r.timeframe;
        s.marketMode = r.marketMode;
        // Numbers the snapshots by the requests seen so far, which gives successive analyses
        // different values as long as they do not overlap.
        s.generatedAt = qint64(requests.size());
        MarketInsightModuleResult o = MarketInsightModuleResult::ready(MarketInsightModule::overview, "x", 50, 1);
        o.labels.set("state", "ranging");
        // One bias is used up per analysis, in order. With the queue empty the marketBias label is
        // left out altogether.
        if (!biases.empty()) {
            o.labels.set("marketBias", biases.front());
            biases.pop_front();
        }
        s.modules.emplace_back(MarketInsightModule::overview, o);
        co_return s;
    }

    MarketInsightLiveQuery futures(const char* tf = "15m") const
    {
        return {QStringLiteral("BTCUSDT"), QString::fromLatin1(tf), MarketInsightMarketMode::futures, QStringLiteral("USDT")};
    }
    // The started task is dropped, as the tests judge a binding by its updates. A bind held by a
    // gate is still pending when this returns.
    void bind(const MarketInsightLiveQuery& q, bool force = false) { (void)startVoid(coordinator->bind(q, force)); }
    std::vector<Status> statuses() const
    {
        std::vector<Status> out;
        for (const auto& u : updates)
            out.push_back(u.status);
        return out;
    }
    // Only for an update that has a snapshot: the optional is dereferenced unchecked. The overview
    // module is there because analyze() puts it into its snapshots.
    QString shownBias(std::size_t i) const
    {
        return updates[i].snapshot->module(MarketInsightModule::overview)->labels.value("marketBias");
    }

    // Members are destroyed in reverse order, so the clock and the source, which the coordinator
    // points to, are declared before it.
    ManualClock clock;
    ScriptedSource source;
    std::unique_ptr<MarketInsightLiveCoordinator> coordinator;
    std::vector<MarketInsightLiveUpdate> updates;
    std::vector<MarketInsightRequest> requests;
    std::deque<QString> biases;
    // While set, analyze() waits here after recording its request. Clear the member before
    // completing the gate if the next analysis is to run freely.
    std::shared_ptr<AsyncCompleter> analysisGate;
    bool failNext = false;
};

TEST_F(LiveCoordinator, BindLoadsAnalysesThenTakesTheDerivatives)
{
    bind(futures());
    EXPECT_EQ(statuses(), (std::vector<Status>{Status::loading, Status::ready}));
    EXPECT_EQ(source.lastHistoryLimit, 300);
    EXPECT_EQ(source.lastTradeLimit, 1000);
    EXPECT_EQ(source.lastDerivativeLimit, 300);
    // The futures data has already been fetched by now, yet it must not have caused a second
    // analysis before the 600 ms delay is over.
    ASSERT_EQ(requests.size(), 2u - 1);
    EXPECT_TRUE(requests[0].derivatives.empty());  // the first analysis runs without futures data
    EXPECT_EQ(requests[0].trades.size(), 2u);
    EXPECT_EQ(requests[0].candles.size(), 60u);
    EXPECT_EQ(requests[0].symbol, QStringLiteral("BTCUSDT"));
    // 599 ms and then 1 ms pin the delay exactly: nothing just before 600 ms, the analysis at 600
    // ms.
    clock.advance(599);
    EXPECT_EQ(requests.size(), 1u);
    clock.advance(1);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].derivatives.size(), 2u);

    // The same query again: nothing; with force: loading and everything again.
    updates.clear();
    // The query key is unchanged and force is false, so not even a loading update may appear and
    // the history is not fetched again.
    bind(futures());
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(source.historyCalls, 1);
    (void)startVoid(coordinator->refresh());
    EXPECT_EQ(statuses(), (std::vector<Status>{Status::loading, Status::ready}));
    EXPECT_EQ(source.historyCalls, 2);

    // Every 15 s new futures data, then an analysis 600 ms later; an empty answer keeps the points.
    const std::size_t before = requests.size();
    clock.advance(600);  // the refresh's own derivatives
    const int calls = source.derivativeCalls;
    clock.advance(15000);
    EXPECT_EQ(source.derivativeCalls, calls + 1);
    clock.advance(600);
    EXPECT_GT(requests.size(), before);
    source.derivatives.clear();
    const std::size_t after = requests.size();
    // Long enough for one more 15 s fetch and the 600 ms in which an analysis would follow. The
    // answer is empty, so no analysis comes and the two earlier points stay.
    clock.advance(15000 + 600);
    EXPECT_EQ(requests.size(), after);
    EXPECT_EQ(coordinator->derivativeCount(), 2);
}

TEST_F(LiveCoordinator, SpotFetchesNoFuturesDataAndTakesTheHubsTradesWhateverTheirMode)
{
    // The dashed symbol has to match the payloads below, which spell it BTCUSDT and BTC/USDT.
    bind({QStringLiteral("BTC-USDT"), QStringLiteral("15m"), MarketInsightMarketMode::spot, std::nullopt});
    EXPECT_EQ(source.derivativeCalls, 0);
    // A minute would hold four of the 15 s futures fetches; for spot there is none, hence also no
    // second analysis.
    clock.advance(60000);
    EXPECT_EQ(source.derivativeCalls, 0);
    EXPECT_EQ(requests.size(), 1u);
    // The hub carries the active market's streams: a trade of the symbol is taken whatever mode it names.
    emit source.aggTrade(trade("BTCUSDT", kStart + 5, 10, QStringLiteral("USDT")));
    clock.advance(600);
    ASSERT_EQ(requests.size(), 2u);
    emit source.aggTrade(trade("BTC/USDT", kStart + 6, 11));
    clock.advance(600);
    ASSERT_EQ(requests.size(), 3u);
    // Two seeded trades plus the two live ones, the first naming the USDT mode and the second no
    // mode at all.
    EXPECT_EQ(requests[2].trades.size(), 4u);
    EXPECT_EQ(requests[2].marketMode, MarketInsightMarketMode::spot);
}

TEST_F(LiveCoordinator, OneAnalysisPerDelayAndOneFollowUp)
{
    // Binding futures leaves an analysis pending for the fetched derivatives; the next line runs
    // it, so that base counts only settled work.
    bind(futures());
    clock.advance(600);  // derivatives' analysis
    const std::size_t base = requests.size();
    // Changes every 100 ms do not push the analysis back.
    for (int i = 0; i < 5; ++i) {
        // The trades arrive at 0, 100, 200, 300 and 400 ms and the loop ends at 500 ms. If each
        // one restarted the delay, the analysis would come at 1000 ms instead of 600 ms.
        emit source.aggTrade(trade("BTCUSDT", kStart + 100 + i, 100 + i, QStringLiteral("USDT")));
        clock.advance(100);
    }
    EXPECT_EQ(requests.size(), base);
    clock.advance(100);  // 600 ms after the first change, once
    EXPECT_EQ(requests.size(), base + 1);
    // Two seeded trades and the five from the loop, all in one request.
    EXPECT_EQ(requests.back().trades.size(), 7u);
    // During an analysis any number of changes give one follow-up.
    analysisGate = std::make_shared<AsyncCompleter>();
    emit source.aggTrade(trade("BTCUSDT", kStart + 200, 200, QStringLiteral("USDT")));
    clock.advance(600);
    ASSERT_EQ(requests.size(), base + 2);
    EXPECT_TRUE(coordinator->isAnalysisInFlight());
    for (int i = 0; i < 4; ++i)
        emit source.depth(DepthPayload{QStringLiteral("BTCUSDT"), QStringLiteral("USDT"), i, {{99, 1}}, {{101, 2}}});
    // However long the analysis is held, the depth changes only mark that a follow-up is due; no
    // second analysis starts beside it.
    clock.advance(5000);
    EXPECT_EQ(requests.size(), base + 2);
    // The member is cleared first, so that the follow-up finds no gate. The local copy still opens
    // the one the running analysis waits on.
    auto gate = analysisGate;
    analysisGate.reset();
    gate->complete();
    EXPECT_FALSE(coordinator->isAnalysisInFlight());
    // The follow-up's 600 ms count from the end of the held analysis, not from the depth changes,
    // which are over 5 s old by now.
    clock.advance(599);
    EXPECT_EQ(requests.size(), base + 2);
    clock.advance(1);
    ASSERT_EQ(requests.size(), base + 3);
    EXPECT_EQ(requests.back().bids.size(), 1u);
    // Four changes during the analysis were worth one follow-up, so nothing more comes after it.
    clock.advance(5000);
    EXPECT_EQ(requests.size(), base + 3);
}

// The first bias is shown at once; a different one replaces it only when three analyses in a row
// agree. In the first case the shorts at positions 2, 3 and 4 make the switch at position 4. In
// the second the long at position 4 breaks the run, and the last short starts a new one at one.
TEST_F(LiveCoordinator, BiasChangesAfterThreeAgreeingAnalyses)
{
    struct Case
    {
        std::vector<const char*> raw;
        std::vector<const char*> shown;
    };
    for (const Case& c : {Case{{"long", "short", "short", "short", "short"}, {"long", "long", "long", "short", "short"}},
                          Case{{"long", "short", "short", "long", "short"}, {"long", "long", "long", "long", "long"}}}) {
        biases.clear();
        for (const char* b : c.raw)
            biases.push_back(QString::fromLatin1(b));
        // The second case binds the same query, so it needs force, and it must show long at once:
        // the bias kept from the first case may not carry over. Spot is used because a futures
        // binding would run an extra analysis for the derivatives and use up a bias.
        updates.clear();
        (void)startVoid(coordinator->bind({QStringLiteral("BTCUSDT"), QStringLiteral("15m"), MarketInsightMarketMode::spot, {}}, true));
        // Starts at 1 because the bind has already run the first analysis and taken the first
        // bias.
        for (int i = 1; i < int(c.raw.size()); ++i) {
            // Bar 59 is the last of the 60 seeded ones, so this only restates the newest bar,
            // which is enough to trigger an analysis.
            emit source.klinePayload(KlinePayload(QStringLiteral("BTCUSDT"), QStringLiteral("15m"), klines(1, kStart + 59 * kBarMs)[0]));
            clock.advance(600);
        }
        std::vector<QString> shown;
        for (std::size_t i = 0; i < updates.size(); ++i)
            if (updates[i].status == Status::ready)
                shown.push_back(shownBias(i));
        std::vector<QString> expected;
        for (const char* b : c.shown)
            expected.push_back(QString::fromLatin1(b));
        EXPECT_EQ(shown, expected);
    }
}

TEST_F(LiveCoordinator, LivePayloadsByKeyIntervalAndIdentity)
{
    // One bar over the cap of 300: bars 0 to 300 come in, bar 0 goes, and bar 300 is the newest.
    source.history = klines(301);
    bind(futures("1m"));
    EXPECT_EQ(coordinator->candleCount(), 300);  // the oldest dropped
    clock.advance(600);
    const std::size_t base = requests.size();
    // Another interval, and a month against a minute, are ignored; the dashed symbol matches.
    emit source.klinePayload(KlinePayload(QStringLiteral("BTCUSDT"), QStringLiteral("5m"), klines(1, kStart + 400 * kBarMs)[0]));
    // Minute and month differ only in case here, so comparing intervals without regard to case
    // would let this bar in.
    emit source.klinePayload(KlinePayload(QStringLiteral("BTCUSDT"), QStringLiteral("1M"), klines(1, kStart + 400 * kBarMs)[0]));
    clock.advance(600);
    EXPECT_EQ(requests.size(), base);
    // The newest bar's new state replaces it.
    qix::KLineEntity newer = klines(1, kStart + 300 * kBarMs)[0];
    newer.close = 555;
    // Lowercased to 1m, the bound interval. Its time equals that of bar 300, so the count stays at
    // 300 and only the close changes to 555.
    emit source.klinePayload(KlinePayload(QStringLiteral("BTC-USDT"), QStringLiteral("1M").toLower(), newer));
    clock.advance(600);
    ASSERT_EQ(requests.size(), base + 1);
    EXPECT_EQ(coordinator->candleCount(), 300);
    EXPECT_EQ(requests.back().candles.back().close, 555);
    // A seeded trade again does not grow the buffer; another symbol is ignored.
    emit source.aggTrade(trade("BTCUSDT", kStart, 1, QStringLiteral("USDT")));
    emit source.aggTrade(trade("BTCUSDC", kStart + 9, 99, QStringLiteral("USDT")));
    EXPECT_EQ(coordinator->tradeCount(), 2);
    // The key keeps 1M and 1m apart, yet writes 1H as 1h below. That line also shows separators
    // and the swap suffix removed, spot as the default mode and an empty last part when none is
    // given.
    EXPECT_NE((MarketInsightLiveQuery{"BTCUSDT", "1M"}.key()), (MarketInsightLiveQuery{"BTCUSDT", "1m"}.key()));
    EXPECT_EQ(MarketInsightLiveQuery({"btc-usdt-swap", "1H"}).key(), QStringLiteral("spot|BTCUSDT|1h|"));
}

TEST_F(LiveCoordinator, FailuresBecomeErrorUpdates)
{
    // An empty history answer is an error of its own, but the recent trades have been asked for
    // once all the same.
    source.history.clear();
    bind(futures());
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[1].status, Status::error);
    EXPECT_EQ(updates[1].message, QStringLiteral("未获取到可分析的K线数据"));
    EXPECT_EQ(source.tradeCalls, 1);
    // Two periods of 15 s pass without a single analysis.
    clock.advance(30000);
    EXPECT_TRUE(requests.empty());  // no refresh was started
    // Live candles still collect and trigger the first analysis.
    emit source.klinePayload(KlinePayload(QStringLiteral("BTCUSDT"), QStringLiteral("15m"), klines(1)[0]));
    clock.advance(600);
    EXPECT_EQ(requests.size(), 1u);

    source.history = klines(60);
    source.failSubscribe = true;
    updates.clear();
    // Needs force, since the query is still the one bound above.
    bind(futures(), true);
    ASSERT_EQ(updates.size(), 2u);
    // The text of the thrown exception becomes the message of the error update unchanged.
    EXPECT_EQ(updates[1].message, QStringLiteral("subscribe refused"));
    source.failSubscribe = false;

    updates.clear();
    bind(futures(), true);
    // Set only after the bind, whose own first analysis would otherwise take the failure. The
    // trade and the new derivatives share one delay, so a single analysis runs and its error is
    // the last update.
    failNext = true;
    emit source.aggTrade(trade("BTCUSDT", kStart + 7, 7, QStringLiteral("USDT")));
    clock.advance(600);
    ASSERT_EQ(updates.back().status, Status::error);
    EXPECT_EQ(updates.back().message, QStringLiteral("市场洞察后台线程已意外退出"));
    ASSERT_TRUE(updates.back().snapshot.has_value());  // the last ready one, kept on screen

    // Recent trades that never come: after 5 s the binding starts without them.
    source.tradesGate = std::make_shared<AsyncCompleter>();
    updates.clear();
    bind(futures(), true);
    EXPECT_EQ(statuses(), std::vector<Status>{Status::loading});
    // The trades gate is still closed; only the 5 s limit lets the binding go on to its analysis.
    clock.advance(5000);
    EXPECT_EQ(statuses(), (std::vector<Status>{Status::loading, Status::ready}));
    // Also shows that trades of the previous binding are not carried over, although the query is
    // the same.
    EXPECT_TRUE(requests.back().trades.empty());
    // Lets the suspended fetch finish before the fixture is torn down.
    source.tradesGate->complete();
}

TEST_F(LiveCoordinator, OlderBindingsNeverEmit)
{
    bind(futures());
    clock.advance(600);
    // An analysis of the old query in flight while another query is bound.
    analysisGate = std::make_shared<AsyncCompleter>();
    emit source.aggTrade(trade("BTCUSDT", kStart + 9, 9, QStringLiteral("USDT")));
    clock.advance(600);
    ASSERT_TRUE(coordinator->isAnalysisInFlight());
    const std::size_t asked = requests.size();
    updates.clear();
    bind({QStringLiteral("ETHUSDT"), QStringLiteral("1h"), MarketInsightMarketMode::futures, QStringLiteral("USDT")});
    // The new binding has its data by now, but only one analysis runs at a time, whichever binding
    // it belongs to.
    EXPECT_EQ(requests.size(), asked);  // waits for the old one
    auto gate = analysisGate;
    analysisGate.reset();
    gate->complete();
    EXPECT_EQ(statuses(), std::vector<Status>{Status::loading});  // the old snapshot is dropped
    clock.advance(600);
    // Exactly one more: the candles and the derivatives of the new binding go into the same
    // request.
    ASSERT_EQ(requests.size(), asked + 1);
    EXPECT_EQ(requests.back().symbol, QStringLiteral("ETHUSDT"));
    EXPECT_EQ(statuses(), (std::vector<Status>{Status::loading, Status::ready}));

    // Dispose during a history fetch: nothing afterwards.
    source.historyGate = std::make_shared<AsyncCompleter>();
    updates.clear();
    bind(futures(), true);
    (void)startVoid(coordinator->dispose());
    // Resumes a fetch whose coordinator is already disposed. Its result must go nowhere, so the
    // loading update from the bind stays the only one.
    source.historyGate->complete();
    clock.advance(60000);
    EXPECT_EQ(statuses(), std::vector<Status>{Status::loading});
    EXPECT_TRUE(coordinator->isDisposed());
    // The source's unsubscribe throws, and the dispose has completed regardless.
    EXPECT_GE(source.unsubscribes, 1);
}

// Five candles go in, out of order, one with a repeated time and one with a NaN close. Four come
// out in ascending order, as only the NaN one is dropped.
TEST(ExistingMarketDataAdapter, BuildsTheRequestInKeyForm)
{
    QList<qix::KLineEntity> candles = klines(3);
    std::reverse(candles.begin(), candles.end());
    candles.append(klines(1)[0]);  // equal timestamps are all kept
    qix::KLineEntity bad = klines(1)[0];
    bad.close = std::nan("");
    candles.append(bad);
    // Two of the three spellings reduce to ETHUSDT and ETHUSDC is left out. Times 5 and 3 come
    // back as 3, 5.
    const std::vector<AggTradePayload> trades{trade("ETH-USDT-SWAP", 5), trade("ETHUSDC", 4), trade("eth_usdt", 3)};
    const std::vector<MarketInsightDerivativePoint> points{{2, 1, 0, false, 0}, {1, 1, 0, false, 0}};
    const MarketInsightRequest r = ExistingMarketDataAdapter::buildRequest(
        candles, std::nullopt, points, MarketInsightMarketMode::futures, QStringLiteral(" eth-usdt "), QStringLiteral("15m"), trades);
    EXPECT_EQ(r.symbol, QStringLiteral("ETHUSDT"));
    ASSERT_EQ(r.candles.size(), 4u);
    EXPECT_TRUE(std::is_sorted(r.candles.begin(), r.candles.end(), [](auto& a, auto& b) { return a.timestamp < b.timestamp; }));
    ASSERT_EQ(r.trades.size(), 2u);
    EXPECT_EQ(r.trades[0].timestamp, 3);
    // The second argument was std::nullopt, which leaves the book sides empty.
    EXPECT_TRUE(r.bids.empty());
    EXPECT_EQ(r.derivatives, points);  // passed through unsorted
    EXPECT_EQ(r.config, MarketInsightConfig{});
    EXPECT_FALSE(r.requestedAt.has_value());
}

} // namespace
} // namespace morvi::test

namespace morvi::test {
namespace {

// Every number a snapshot carries is one the engines could compute.
void expectOnlyFiniteNumbers(const MarketInsightSnapshot& s, const std::string& where)
{
    // Uses EXPECT throughout, so one run lists all the bad values, with the case, module and key
    // in the message.
    for (const auto& [module, r] : s.modules) {
        const std::string name = where + " " + nameOf(module).toStdString();
        EXPECT_TRUE(std::isfinite(r.confidence)) << name;
        for (const auto& [key, value] : r.metrics)
            EXPECT_TRUE(std::isfinite(value)) << name << " " << key.toStdString();
        for (const auto& [key, values] : r.series)
            for (double v : values)
                EXPECT_TRUE(std::isfinite(v)) << name << " " << key.toStdString();
        for (const MarketInsightPriceZone& z : r.zones)
            EXPECT_TRUE(std::isfinite(z.lower) && std::isfinite(z.upper) && std::isfinite(z.strength)) << name;
    }
    for (const MarketInsightSignal& sig : s.signals_)
        EXPECT_TRUE(std::isfinite(sig.score)) << where << " " << sig.type.toStdString();
}

// Hostile market data through the live coordinator and the real analysis worker: no crash, no number the
// engines could not compute, and what the coordinator keeps stays within its caps.
TEST(LiveCoordinatorHostileStreams, UnsoundDataNeverReachesASnapshotAsANumber)
{
    // The clock covers only the coordinator's delays. The worker answers in its own time, so its
    // results are awaited with spinUntil.
    ManualClock clock;
    Clock::setInstance(&clock);
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    auto good = [] { return klines(120); };
    // 200 trades one second apart with ids 1 to 200, enough for the cases to overwrite the first
    // few by index.
    auto goodTrades = [] {
        std::vector<AggTradePayload> out;
        for (int i = 0; i < 200; ++i)
            out.push_back(trade("BTCUSDT", kStart + i * 1000, i + 1));
        return out;
    };
    // An empty function means there is nothing to change at that stage; it is tested before it is
    // called.
    struct Case
    {
        const char* name;
        std::function<void(ScriptedSource&)> history;  // what the source answers
        std::function<void(ScriptedSource&)> live;     // what the streams push after the first analysis
    };
    const Case cases[] = {
        {"NaN and infinite candle prices",
         [&](ScriptedSource& s) {
             s.history[5].close = nan;
             s.history[9].high = inf;
         },
         {}},
        {"zero and negative candle prices and volumes",
         [](ScriptedSource& s) {
             s.history[0].low = 0;
             s.history[1].open = -3;
             s.history[2].volume = -10;
         },
         {}},
        {"zero-length candles at one time",
         [](ScriptedSource& s) {
             // Flat bars at a single time with no volume: price range, time span and total volume
             // are all zero, so a division by one of them would give NaN or infinity.
             for (qix::KLineEntity& k : s.history) {
                 k.open = k.high = k.low = k.close = 100;
                 k.volume = 0;
                 k.timestamp = kStart;
             }
         },
         {}},
        {"hostile trades",
         [&](ScriptedSource& s) {
             s.recent[0].price = nan;
             s.recent[1].quantity = inf;
             s.recent[2].price = 0;
             s.recent[3].price = -1;
             s.recent[4].quantity = -2;
         },
         {}},
        {"out-of-order and repeated trades",
         [](ScriptedSource& s) {
             std::reverse(s.recent.begin(), s.recent.end());
             // A separate copy is required, because insert may not be given iterators into the
             // vector it is growing. The result is 400 trades, newest first, with each id twice.
             const std::vector<AggTradePayload> again = s.recent;
             s.recent.insert(s.recent.end(), again.begin(), again.end());
         },
         {}},
        {"a million trades",
         [](ScriptedSource& s) {
             s.recent.clear();
             s.recent.reserve(1'000'000);
             for (int i = 0; i < 1'000'000; ++i)
                 s.recent.push_back(trade("BTCUSDT", kStart + i, i + 1));
         },
         {}},
        {"hostile live payloads", {},
         [&](ScriptedSource& s) {
             // Bar 120 follows the last seeded bar, 119, so it would be appended instead of
             // replacing a bar.
             emit s.klinePayload(KlinePayload(QStringLiteral("BTCUSDT"), QStringLiteral("15m"),
                                              {nan, inf, -1, 0, nan, kStart + 120 * kBarMs}));
             AggTradePayload t = trade("BTCUSDT", kStart + 500'000, 9999);
             t.price = inf;
             emit s.aggTrade(t);
             // The price goes back to a valid value so that the NaN quantity is tested alone. The
             // new id keeps the payload from counting as a repeat.
             t.price = 100;
             t.quantity = nan;
             t.tradeId = 10000;
             emit s.aggTrade(t);
             DepthPayload d;
             d.symbol = QStringLiteral("BTCUSDT");
             d.isSnapshot = true;
             d.bids = {{nan, 1}, {99, -5}, {inf, inf}};
             d.asks = {{101, nan}, {-1, 2}, {0, 0}};
             emit s.depth(d);
         }},
    };
    // Shared by all cases and declared before the loop, because each coordinator's analysis
    // function refers to it.
    MarketInsightIsolateClient client;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource source;
        source.history = good();
        source.recent = goodTrades();
        // The derivatives are unsound in every case: a NaN and an infinity in the first point, a
        // negative value in the second.
        source.derivatives = {{kStart, nan, inf, true, kStart}, {kStart + kBarMs, -5, 0.0001, true, kStart}};
        if (c.history)
            c.history(source);
        std::size_t largestTrades = 0;
        std::size_t largestCandles = 0;
        MarketInsightLiveCoordinator coordinator(
            [&](MarketInsightRequest r) {
                // The sizes are read before the request is moved to the worker, and so show what
                // the coordinator really hands over.
                largestTrades = std::max(largestTrades, r.trades.size());
                largestCandles = std::max(largestCandles, r.candles.size());
                return client.analyze(std::move(r));
            },
            &source);
        std::vector<MarketInsightLiveUpdate> updates;
        QObject::connect(&coordinator, &MarketInsightLiveCoordinator::update,
                         [&](const MarketInsightLiveUpdate& u) { updates.push_back(u); });
        // Takes the number of updates seen so far and waits for a later one that is not loading.
        // That number has to be read before the clock is moved, or the awaited update might
        // already be counted.
        auto settled = [&](std::size_t after) {
            return spinUntil([&] { return updates.size() > after && updates.back().status != Status::loading; }, 20000);
        };
        const auto bound = startVoid(coordinator.bind({QStringLiteral("BTCUSDT"), QStringLiteral("15m"),
                                                       MarketInsightMarketMode::futures, QStringLiteral("USDT")}));
        ASSERT_TRUE(spinUntil([&] { return bound->done; }, 20000));
        ASSERT_TRUE(settled(0));
        // The derivatives taken after the first analysis, then whatever the streams push.
        std::size_t seen = updates.size();
        clock.advance(600);
        ASSERT_TRUE(settled(seen));
        if (c.live) {
            seen = updates.size();
            c.live(source);
            clock.advance(600);
            ASSERT_TRUE(settled(seen));
        }
        for (const MarketInsightLiveUpdate& u : updates) {
            // Bad input has to be left out, not turned into a failed analysis, so an error update
            // fails the case too.
            EXPECT_NE(u.status, Status::error) << u.message.value_or(QString()).toStdString();
            if (u.snapshot)
                expectOnlyFiniteNumbers(*u.snapshot, c.name);
        }
        // The case with a million trades is the one that puts this cap to the test.
        EXPECT_LE(largestTrades, std::size_t(MarketInsightLiveCoordinator::kMaxTrades));
        EXPECT_LE(largestCandles, std::size_t(MarketInsightLiveCoordinator::kMaxCandles));
        EXPECT_LE(coordinator.candleCount(), MarketInsightLiveCoordinator::kMaxCandles);
        // Finished inside the loop body, while the source, the counters and the updates that the
        // coordinator's callbacks use still exist.
        await(coordinator.dispose());
    }
    await(client.dispose());
    Clock::setInstance(nullptr);
}

} // namespace
} // namespace morvi::test
