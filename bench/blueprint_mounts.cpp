// Running strategies: the memory a paper mount of the trend template keeps over 24 simulated hours through the
// live runtime manager on the manual clock (runtime state, scene and snapshot: flat after the first hour and under
// 8 MB), the time of one pass without fetch, the share of the UI loop twenty live mounts at one second take; what a
// backtest replay in the worker sends and costs the UI side to merge; and the mount window opened to its first
// painted frame (goal: under 100 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "blueprint_app/services/backtest_isolate/blueprint_backtest_isolate_service.h"
#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_app/services/live_runtime/blueprint_live_runtime_manager.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"
#include "common/services/database/bundled_template_sync.h"
#include "common/services/order_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_page.h"

using namespace morvi;

namespace {

// --- backtest replay --------------------------------------------------------------------------------------------

constexpr qint64 kReplayT0 = 1699999980000;
constexpr qint64 kReplayQuarter = 15 * 60000;
constexpr double kReplayMessageLimitBytes = 64 * 1024;
constexpr double kReplayMergeLimitMs = 1.0;

// CPU time of the calling thread, in milliseconds.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// Bollinger bands of the last 20 closes: the one indicator the grid template reads.
class ReplayBands final : public BlueprintRuntimeIndicatorRegistry
{
public:
    std::optional<JsonObject> evaluateNode(const JsonObject& inputs, const QString&, const JsonObject&,
                                           BlueprintRuntimeState&, const QString& schemaId) override
    {
        if (schemaId != u"indicator.bb")
            return std::nullopt;
        const Json* s = inputs.if_contains("series");
        if (!s || !s->is_array() || s->get_array().empty())
            return JsonObject{{"upper", 0.0}, {"middle", 0.0}, {"lower", 0.0}};
        const JsonArray& a = s->get_array();
        const std::size_t n = std::min<std::size_t>(20, a.size());
        double mean = 0, var = 0;
        for (std::size_t i = a.size() - n; i < a.size(); ++i)
            mean += a[i].to_number<double>() / double(n);
        for (std::size_t i = a.size() - n; i < a.size(); ++i)
            var += std::pow(a[i].to_number<double>() - mean, 2) / double(n);
        const double sd = std::sqrt(var);
        return JsonObject{{"upper", mean + 2 * sd}, {"middle", mean}, {"lower", mean - 2 * sd}};
    }
};

BlueprintBacktestReplayRequest gridReplayRequest(int bars, int chunk)
{
    JsonArray o, h, l, c, v, t;
    BlueprintBacktestReplayRequest r;
    double prev = 100;
    for (int i = 0; i < bars; ++i) {
        const double close = std::round((100 + 6 * std::sin(i / 4.0) + 1.5 * std::sin(i * 1.7)) * 100) / 100;
        o.emplace_back(prev);
        h.emplace_back(std::max(prev, close) + 0.4);
        l.emplace_back(std::min(prev, close) - 0.4);
        c.emplace_back(close);
        v.emplace_back(10.0);
        t.emplace_back(kReplayT0 + qint64(i) * kReplayQuarter);
        r.timeline.push_back(kReplayT0 + qint64(i) * kReplayQuarter);
        prev = close;
    }
    r.runtimeSeed = JsonObject{{"backtest.open.BTCUSDT", o},      {"backtest.high.BTCUSDT", h},
                               {"backtest.low.BTCUSDT", l},       {"backtest.close.BTCUSDT", c},
                               {"backtest.series.BTCUSDT", c},    {"backtest.volume.BTCUSDT", v},
                               {"backtest.time.BTCUSDT", t},      {"backtest.interval", "15m"},
                               {"backtest.primarySymbol", "BTCUSDT"}, {"backtest.initialCapital", 10000.0},
                               {"backtest.leverage", 1.0},        {"backtest.enabled", true}};
    const auto doc = BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_demo_grid_trading"), kReplayT0);
    const auto compiled = BlueprintCompilerService().compile(*doc);
    if (!compiled.compiled)
        qFatal("grid template does not compile");
    r.compiled = *compiled.compiled;
    r.replayBars = bars;
    r.emitProgress = true;
    r.progressChunkBars = chunk;
    return r;
}

std::unique_ptr<BlueprintBacktestIsolateService> gridReplayService()
{
    return std::make_unique<BlueprintBacktestIsolateService>([] {
        BlueprintRuntimeService::Options o;
        o.indicators = std::make_shared<ReplayBands>();
        o.chart = std::make_shared<BlueprintChartOutputs>();
        return o;
    });
}

// Runs the replay to its end on this thread's event loop, handing each progress to `onProgress`.
QString runGridReplay(BlueprintBacktestIsolateService& service, BlueprintBacktestReplayRequest request,
                      BlueprintBacktestIsolateService::ProgressCallback onProgress)
{
    QEventLoop loop;
    QString error;
    bool finished = false;
    [](BlueprintBacktestIsolateService& s, BlueprintBacktestReplayRequest r, BlueprintBacktestIsolateService::ProgressCallback cb,
       QEventLoop& l, bool& done, QString& failure) -> QCoro::Task<void> {
        try {
            BlueprintBacktestReplayResponse response = co_await s.runReplay(std::move(r), cb);
            (void)response;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        done = true;
        l.quit();
    }(service, std::move(request), std::move(onProgress), loop, finished, error);
    if (!finished)
        loop.exec();
    return error;
}

// The grid template replayed in the worker with progress on: the size of every progress message after the first
// full scene, and the time the UI side takes to merge one into its copy of the state while the worker runs on.
void BM_ReplayProgressMessages(benchmark::State& st)
{
    Translation::ensureRegistered();
    const int bars = int(st.range(0));
    const int chunk = int(st.range(1));
    double maxBytes = 0, firstBytes = 0, lastBytes = 0, maxMergeMs = 0, maxMergeCpuMs = 0, mergeMsSum = 0, messages = 0,
           seconds = 0, maxAt = 0, preempted = 0, blocked = 0, maxUnswitched = 0, maxReadMs = 0;
    for (auto _ : st) {
        const auto service = gridReplayService();
        BlueprintBacktestReplayRequest request = gridReplayRequest(bars, chunk);
        replay_progress::ReplayProgressReceiver receiver(request.runtimeSeed);
        QElapsedTimer wall;
        wall.start();
        BlueprintBacktestIsolateService::ProgressCallback onProgress = [&](BlueprintBacktestReplayProgress p) {
            const std::string text = writeJson(p.toJson());
            const double bytes = double(text.size());
            // What the UI side also does for every message: read it.
            const auto r0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(parseJson(text));
            maxReadMs = std::max(maxReadMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count());
            if (messages == 0)
                firstBytes = bytes;
            else
                maxBytes = std::max(maxBytes, bytes);
            lastBytes = bytes;
            ++messages;
            rusage u0{};
            getrusage(RUSAGE_THREAD, &u0);
            const auto t0 = std::chrono::steady_clock::now();
            const double cpu0 = threadCpuMs();
            receiver.apply(std::move(p.runtimeStateDelta), p.processedBars, p.totalBars);
            const double cpu = threadCpuMs() - cpu0;
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            rusage u1{};
            getrusage(RUSAGE_THREAD, &u1);
            if (u1.ru_nivcsw != u0.ru_nivcsw)
                ++preempted;
            if (u1.ru_nvcsw != u0.ru_nvcsw)
                ++blocked;
            if (u1.ru_nivcsw == u0.ru_nivcsw && u1.ru_nvcsw == u0.ru_nvcsw)
                maxUnswitched = std::max(maxUnswitched, ms);
            if (ms > maxMergeMs)
                maxAt = messages - 1;
            maxMergeMs = std::max(maxMergeMs, ms);
            maxMergeCpuMs = std::max(maxMergeCpuMs, cpu);
            mergeMsSum += ms;
        };
        const QString error = runGridReplay(*service, std::move(request), onProgress);
        seconds = double(wall.elapsed()) / 1000;
        if (!error.isEmpty())
            st.SkipWithError(error.toStdString().c_str());
    }
    st.counters["messages"] = messages;
    st.counters["first_message_bytes"] = firstBytes;
    st.counters["max_later_message_bytes"] = maxBytes;
    st.counters["last_message_bytes"] = lastBytes;
    st.counters["max_merge_ms"] = maxMergeMs;
    st.counters["max_merge_cpu_ms"] = maxMergeCpuMs;
    st.counters["max_merge_at"] = maxAt;
    st.counters["max_read_ms"] = maxReadMs;
    st.counters["merges_preempted"] = preempted;
    st.counters["merges_blocked"] = blocked;
    st.counters["max_merge_ms_unswitched"] = maxUnswitched;
    st.counters["mean_merge_ms"] = messages > 0 ? mergeMsSum / messages : 0;
    st.counters["bars_per_s"] = seconds > 0 ? double(bars) / seconds : 0;
    // The merge's own cost is its CPU time: the wall time also holds the merges the scheduler switched out
    // (counted above) on a loaded machine.
    st.counters["within_limits"] = maxBytes < kReplayMessageLimitBytes && maxMergeCpuMs < kReplayMergeLimitMs ? 1 : 0;
}
// One progress message merged on the UI side with no worker running beside it: the messages of a replay are
// recorded, then merged in order into a copy of the seed state, each timed.
void BM_ReplayProgressMerge(benchmark::State& st)
{
    Translation::ensureRegistered();
    const int bars = int(st.range(0));
    const auto service = gridReplayService();
    BlueprintBacktestReplayRequest request = gridReplayRequest(bars, 50);
    const JsonObject seed = request.runtimeSeed;
    std::vector<JsonObject> deltas;
    std::vector<std::pair<qint64, qint64>> progress;
    const QString error = runGridReplay(*service, std::move(request), [&](BlueprintBacktestReplayProgress p) {
        deltas.push_back(std::move(p.runtimeStateDelta));
        progress.emplace_back(p.processedBars, p.totalBars);
    });
    if (!error.isEmpty() || deltas.size() < 2) {
        st.SkipWithError("the replay failed");
        return;
    }
    double maxMs = 0, sumMs = 0, merged = 0;
    for (auto _ : st) {
        st.PauseTiming();
        replay_progress::ReplayProgressReceiver receiver(seed);
        std::vector<JsonObject> copies = deltas;
        st.ResumeTiming();
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            receiver.apply(std::move(copies[i]), progress[i].first, progress[i].second);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (i > 0) {
                maxMs = std::max(maxMs, ms);
                sumMs += ms;
                ++merged;
            }
        }
        benchmark::DoNotOptimize(receiver.state());
    }
    st.counters["messages"] = double(deltas.size());
    st.counters["mean_merge_ms"] = merged > 0 ? sumMs / merged : 0;
    st.counters["max_merge_ms"] = maxMs;
}
BENCHMARK(BM_ReplayProgressMerge)->Arg(4000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK(BM_ReplayProgressMessages)->Args({10000, 50})->Args({100000, 50})->Unit(benchmark::kSecond)->Iterations(1);

// The worker's replay loop on this thread, no pacing, progress every 50 bars, with the app's indicators: a shipped
// template over quarter-hour swings, with its chart scene or without a chart, through the runner's typed pass or the
// engine's full pass on every bar. The time per bar of the first and the last tenth are read at the progress
// messages.
void BM_ReplayWorker(benchmark::State& st)
{
    Translation::ensureRegistered();
    const int bars = int(st.range(0));
    static const char* const kTemplates[] = {"tpl_demo_grid_trading", "tpl_simple_trend_trading",
                                             "tpl_range_oscillation_trading", "tpl_demo_martingale",
                                             "tpl_breakout_trading"};
    const int shipped = int(st.range(1));
    const bool scene = st.range(2) != 0;
    const bool typed = st.range(3) != 0;
    BlueprintBacktestReplayRequest request = gridReplayRequest(bars, 50);
    if (shipped != 0) {
        const auto doc = BlueprintTemplateLibrary::buildTemplate(QLatin1String(kTemplates[shipped]), kReplayT0);
        request.compiled = *BlueprintCompilerService().compile(*doc).compiled;
    }
    const JsonObject payload = request.toJson();
    const BlueprintReplayEngineFactory engine = [scene] {
        BlueprintRuntimeService::Options o;
        o.indicators = std::make_shared<BlueprintIndicatorRegistry>();
        if (scene)
            o.chart = std::make_shared<BlueprintChartOutputs>();
        return o;
    };
    double firstUs = 0, lastUs = 0, messages = 0, replayed = 0;
    for (auto _ : st) {
        st.PauseTiming();
        JsonObject request = payload;  // the worker's own, as the service hands it over
        std::vector<std::pair<qint64, std::chrono::steady_clock::time_point>> reached;  // at each message
        reached.reserve(std::size_t(bars / 50 + 2));
        st.ResumeTiming();
        BlueprintReplayControl control;
        const auto t0 = std::chrono::steady_clock::now();
        reached.emplace_back(0, t0);
        std::shared_ptr<void> leftovers;  // freed after the answer, as the service does
        // Messages as text, as the service sends them; the bars done are read off the text's head.
        const auto response = runBacktestReplayWorkerAsText(
            std::move(request), control,
            [&](std::string m) {
                ++messages;
                static constexpr std::string_view head = "\"processedBars\":";
                qint64 processed = 0;
                if (const std::size_t at = m.find(head); at != std::string::npos)
                    std::from_chars(m.data() + at + head.size(), m.data() + m.size(), processed);
                reached.emplace_back(processed, std::chrono::steady_clock::now());
            },
            engine, typed, &leftovers);
        st.PauseTiming();
        // The tenths of the bars replayed (a liquidation ends the replay early), read at the messages nearest them.
        const qint64 done = reached.back().first;
        replayed += double(done);
        const auto at = [&](qint64 processed) {
            return *std::lower_bound(reached.begin(), reached.end(), processed,
                                     [](const auto& r, qint64 p) { return r.first < p; });
        };
        const auto us = [](const auto& from, const auto& to) {
            return to.first > from.first
                       ? std::chrono::duration<double, std::micro>(to.second - from.second).count() / double(to.first - from.first)
                       : 0.0;
        };
        firstUs = us(reached.front(), at(done / 10));
        lastUs = us(at(done - done / 10), reached.back());
        benchmark::DoNotOptimize(response);
        leftovers.reset();
        st.ResumeTiming();
    }
    st.counters["bars_per_s"] = benchmark::Counter(replayed, benchmark::Counter::kIsRate);
    st.counters["bars"] = replayed / double(st.iterations());
    st.counters["us_per_bar_first_tenth"] = firstUs;
    st.counters["us_per_bar_last_tenth"] = lastUs;
    st.counters["messages"] = messages / double(st.iterations());
}
// Args: bars, template (0 grid, 1 trend, 2 range, 3 martingale, 4 breakout), chart scene, typed pass.
BENCHMARK(BM_ReplayWorker)
    ->Args({100000, 0, 1, 1})
    ->Args({100000, 0, 0, 1})
    ->Args({100000, 1, 1, 1})
    ->Args({100000, 1, 0, 1})
    ->Args({100000, 2, 1, 1})
    ->Args({100000, 3, 1, 1})
    ->Args({100000, 4, 1, 1})
    ->Args({10000, 0, 1, 0})
    ->Args({10000, 1, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The floor beside the replay: a plain Python event loop over the same candles that only reads each bar (the
// loop's own time, the best of five; loading the candles is not counted).
void BM_ReplayPythonFloor(benchmark::State& st)
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        st.SkipWithError("python3 is not on the PATH");
        return;
    }
    const int bars = int(st.range(0));
    const BlueprintBacktestReplayRequest request = gridReplayRequest(bars, 50);
    JsonObject candles;
    for (const char* name : {"time", "open", "high", "low", "close", "volume"})
        candles[name] = request.runtimeSeed.at(std::string("backtest.") + name + ".BTCUSDT");
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("candles.json")));
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(QByteArray::fromStdString(writeJson(candles))) < 0) {
        st.SkipWithError("the candles could not be written");
        return;
    }
    file.close();
    double seconds = 0, counted = 0;
    for (auto _ : st) {
        QProcess run;
        run.start(python, {QStringLiteral(MORVI_BENCH_PYTHON_DIR "/candle_loop.py"), file.fileName()});
        const bool done = run.waitForFinished(300000) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
        const auto answer = done ? parseJson(run.readAllStandardOutput()) : std::nullopt;
        if (!answer || !answer->is_object() || !answer->as_object().contains("seconds")) {
            st.SkipWithError("the Python loop failed");
            return;
        }
        const double s = answer->as_object().at("seconds").to_number<double>();
        counted = answer->as_object().at("bars").to_number<double>();
        seconds += s;
        st.SetIterationTime(s);
    }
    st.counters["bars"] = counted;
    st.counters["bars_per_s"] = seconds > 0 ? counted * double(st.iterations()) / seconds : 0;
}
BENCHMARK(BM_ReplayPythonFloor)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

namespace live_mounts {

// CPU time of the calling thread (the UI loop here), in milliseconds.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

constexpr qint64 kT0 = 1'700'000'000'000;

// Candles of a slow sine around 30,000 for every symbol and interval asked, ending at the clock's time; the
// account holds nothing. Orders are never placed (the template sends none without its indicators).
class CandleGateway final : public BlueprintRuntimeGateway
{
public:
    QCoro::Task<BlueprintRuntimeMarketSnapshot> buildMarketSnapshot(BlueprintRuntimeGatewayContext context,
                                                                    BlueprintRuntimeDataRequests requests,
                                                                    QStringList symbols) override
    {
        BlueprintRuntimeMarketSnapshot snap;
        const qint64 now = Clock::instance().epochMs();
        for (const QString& symbol : symbols) {
            const QString s = symbol.toUpper();
            for (const auto& [interval, counts] : requests) {
                const qint64 step = intervalMs(interval);
                const qint64 last = now - now % step - step;
                for (const qint64 count : counts.empty() ? std::set<qint64>{200} : counts) {
                    const std::string key = BlueprintRuntimeMarketSnapshot::ohlcvKey(s, interval.toLower(), count).toStdString();
                    const QString cacheKey = QString::fromStdString(key) + u'|' + QString::number(last);
                    if (const auto hit = m_cache.constFind(cacheKey); hit != m_cache.cend()) {
                        snap.closeSeries.share(key, hit->closes);
                        snap.ohlcvPayloads.share(key, hit->payload);
                        if (interval == context.backtestInterval)
                            snap.lastPrices.insert(s, hit->closes->get_array().back().as_double());
                        continue;
                    }
                    JsonArray open, high, low, close, volume, time;
                    for (qint64 i = count - 1; i >= 0; --i) {
                        const qint64 t = last - i * step;
                        const double c = 30000 + 500 * std::sin(double(t / step) / 40.0);
                        open.emplace_back(c - 1);
                        high.emplace_back(c + 3);
                        low.emplace_back(c - 3);
                        close.emplace_back(c);
                        volume.emplace_back(10.0);
                        time.emplace_back(t);
                    }
                    if (interval == context.backtestInterval)
                        snap.lastPrices.insert(s, close.back().as_double());
                    Candles made;
                    made.closes = std::make_shared<const Json>(close);
                    made.payload = std::make_shared<const Json>(JsonObject{
                        {"open", open}, {"high", high}, {"low", low}, {"close", close}, {"volume", volume}, {"time", time}});
                    snap.closeSeries.share(key, made.closes);
                    snap.ohlcvPayloads.share(key, made.payload);
                    m_cache.insert(cacheKey, std::move(made));
                }
            }
        }
        co_return snap;
    }

private:
    // The candles of a bar are made once and shared, as the real gateway shares candles that did not change:
    // passes fetch nothing.
    struct Candles
    {
        std::shared_ptr<const Json> closes, payload;
    };
    QHash<QString, Candles> m_cache;
    static qint64 intervalMs(const QString& interval)
    {
        const QString t = interval.trimmed().toLower();
        const qint64 n = std::max<qint64>(1, t.left(t.size() - 1).toLongLong());
        switch (t.isEmpty() ? u'm' : t.back().unicode()) {
        case u's': return n * 1000;
        case u'h': return n * 3600000;
        case u'd': return n * 86400000;
        default: return n * 60000;
        }
    }
};

// A manager over a mount store and logs in a temporary folder, on a manual clock; one logged-in Binance account.
struct Rig
{
    QTemporaryDir dir;
    ManualClock clock{kT0};
    std::unique_ptr<BlueprintTradeMountService> store;
    std::unique_ptr<BlueprintLiveRuntimeManager> manager;
    BlueprintDocument trend;

    Rig()
    {
        Clock::setInstance(&clock);
        ServiceRegistry& reg = ServiceRegistry::instance();
        if (!reg.isRegistered<OrderService>()) {
            reg.put(std::make_unique<OrderService>());
            const Json account = *parseJson(R"({"platform":"Binance","id":1,"name":"main","status":1,"isDefault":true})");
            find<OrderService>().setAccountSource({.records = [account] { return QList<Json>{account}; },
                                                   .currentLoggedIn = [account] { return std::optional<Json>(account); },
                                                   .withCredentials = {}});
        }
        store = std::make_unique<BlueprintTradeMountService>(dir.path());
        BlueprintLiveRuntimeManager::Options options;
        options.logFolder = dir.path();
        options.gateway = std::make_shared<CandleGateway>();
        manager = std::make_unique<BlueprintLiveRuntimeManager>(store.get(), options);
        trend = *BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_simple_trend_trading"), kT0);
    }
    ~Rig()
    {
        manager.reset();
        store.reset();
        Clock::setInstance(nullptr);
    }

    BlueprintTradeMount mount(const QString& id, BlueprintTradeMountRuntimeMode mode) const
    {
        BlueprintTradeMount::Fields f;
        f.id = id;
        f.blueprintId = trend.id();
        f.symbol = QStringLiteral("BTCUSDT");
        f.runtimeMode = mode;
        f.marketType = BlueprintTradeMountMarketType::futures;
        if (mode == BlueprintTradeMountRuntimeMode::live) {
            f.accountKey = QStringLiteral("Binance:id:1");
            f.accountPlatform = QStringLiteral("Binance");
        }
        return BlueprintTradeMount(f);
    }

    // Lets the passes the clock started run to their end.
    void pump()
    {
        QCoreApplication::processEvents();
        QElapsedTimer wait;
        wait.start();
        while (!manager->isIdle() && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
    }

    bool start(const BlueprintTradeMount& m)
    {
        bool ok = false;
        bool done = false;
        auto task = [](BlueprintLiveRuntimeManager* mg, BlueprintDocument d, BlueprintTradeMount t, bool* out,
                       bool* finished) -> QCoro::Task<void> {
            *out = co_await mg->startMount(std::move(d), std::move(t));
            *finished = true;
        }(manager.get(), trend, m, &ok, &done);
        QElapsedTimer wait;
        wait.start();
        while (!done && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (!ok) {
            const auto snap = manager->snapshot(m.id());
            qWarning().noquote() << "[bench] start failed: done=" << done << (snap ? snap->lastError : QStringLiteral("no snapshot"));
        }
        return ok;
    }

    qint64 keptBytes(const QString& id) const
    {
        qint64 bytes = 0;
        if (const auto state = manager->runtimeState(id))
            bytes += qint64(writeJson(Json(state->toJson())).size());
        if (const auto snap = manager->snapshot(id))
            bytes += qint64(writeJson(Json(snap->chartVisualScene())).size());
        return bytes;
    }
};

// A paper mount of the trend template for 24 simulated hours at its cadence.
void BM_PaperMountMemoryOver24Hours(benchmark::State& state)
{
    for (auto _ : state) {
        Rig rig;
        const QString id = QStringLiteral("bench_paper_0001");
        if (!rig.start(rig.mount(id, BlueprintTradeMountRuntimeMode::paper))) {
            state.SkipWithError("the mount did not start");
            return;
        }
        const qint64 cadence = blueprint_live::executionCadenceMs(BlueprintTradeMountRuntimeMode::paper, QStringLiteral("15m"));
        qint64 afterFirstHour = 0;
        qint64 peak = 0;
        for (qint64 t = cadence; t <= 24 * 3600000LL; t += cadence) {
            rig.clock.advance(cadence);
            rig.pump();
            const qint64 kept = rig.keptBytes(id);
            peak = std::max(peak, kept);
            if (t == 3600000LL)
                afterFirstHour = kept;
        }
        const qint64 end = rig.keptBytes(id);
        state.counters["kept_bytes_1h"] = double(afterFirstHour);
        state.counters["kept_bytes_24h"] = double(end);
        state.counters["kept_bytes_peak"] = double(peak);
        state.counters["growth_after_1h_pct"] = afterFirstHour > 0 ? 100.0 * double(end - afterFirstHour) / double(afterFirstHour) : 0;
        state.counters["under_8mb"] = peak < 8 * 1024 * 1024 ? 1 : 0;
    }
}
BENCHMARK(BM_PaperMountMemoryOver24Hours)->Unit(benchmark::kMillisecond)->Iterations(1);

// Timed passes of one running mount: the manager's work around the engine, the engine and the log line, as UI-thread
// CPU per pass. Most passes of a bar draw what the one before drew; the first of a bar and a due scene save cost more.
// Beside the spread of all passes, the mean of each kind: the first pass of a new bar, the pass after it (which
// evaluates the chart nodes again on their own output) and the others.
void timedMountPasses(benchmark::State& state, const QString& id, BlueprintTradeMountRuntimeMode mode)
{
    Rig rig;
    if (!rig.start(rig.mount(id, mode))) {
        state.SkipWithError("the mount did not start");
        return;
    }
    const qint64 cadence = blueprint_live::executionCadenceMs(mode, QStringLiteral("15m"));
    const auto started = rig.manager->snapshot(id);
    const qint64 bar = blueprint_live::intervalToMilliseconds(started ? started->interval : QStringLiteral("15m"));
    double cpu = 0;
    std::vector<double> passes;
    passes.reserve(std::size_t(state.max_iterations));
    // The passes by their place in the bar: the first of a new bar, the one after it, and the others.
    double sums[3] = {0, 0, 0};
    int counts[3] = {0, 0, 0};
    int sinceNewBar = 2;
    for (auto _ : state) {
        const qint64 barBefore = rig.clock.epochMs() / bar;
        const double before = threadCpuMs();
        rig.clock.advance(cadence);
        rig.pump();
        const double took = threadCpuMs() - before;
        cpu += took;
        passes.push_back(took);
        state.SetIterationTime(took / 1000.0);
        sinceNewBar = rig.clock.epochMs() / bar != barBefore ? 0 : std::min(sinceNewBar + 1, 2);
        sums[sinceNewBar] += took;
        ++counts[sinceNewBar];
    }
    state.counters["ui_cpu_ms_per_pass"] = cpu / double(state.iterations());
    const char* kinds[3] = {"new_bar_ms", "after_new_bar_ms", "other_ms"};
    for (int k = 0; k < 3; ++k)
        state.counters[kinds[k]] = counts[k] > 0 ? sums[k] / counts[k] : 0;
    std::sort(passes.begin(), passes.end());
    if (!passes.empty()) {
        state.counters["median_ms"] = passes[passes.size() / 2];
        state.counters["p90_ms"] = passes[passes.size() * 9 / 10];
        state.counters["max_ms"] = passes.back();
    }
    state.counters["budget_ms"] = 2;
    if (const auto snap = rig.manager->snapshot(id))
        state.counters["scene_bytes"] = double(writeJson(Json(snap->chartVisualScene())).size());
}

// A running paper mount.
void BM_OnePassWithoutFetch(benchmark::State& state)
{
    timedMountPasses(state, QStringLiteral("bench_pass_0001"), BlueprintTradeMountRuntimeMode::paper);
}
BENCHMARK(BM_OnePassWithoutFetch)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

// A running live mount (its passes trace their nodes).
void BM_OneLivePassWithoutFetch(benchmark::State& state)
{
    timedMountPasses(state, QStringLiteral("bench_live_pass_0001"), BlueprintTradeMountRuntimeMode::live);
}
BENCHMARK(BM_OneLivePassWithoutFetch)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

// Twenty live mounts at one second for 60 simulated seconds: the UI loop's busy share is the real time their
// passes took over the simulated time.
void BM_TwentyLiveMountsUiBusy(benchmark::State& state)
{
    for (auto _ : state) {
        Rig rig;
        BlueprintDocument fast = rig.trend;
        BlueprintDocument::Changes c;
        JsonObject meta = fast.metadata();
        meta["interval"] = "1s";
        c.metadata = meta;
        rig.trend = fast.copyWith(c);
        for (int i = 0; i < 20; ++i)
            if (!rig.start(rig.mount(QStringLiteral("bench_live_%1").arg(i, 4, 10, QLatin1Char('0')),
                                     BlueprintTradeMountRuntimeMode::live))) {
                state.SkipWithError("a mount did not start");
                return;
            }
        const double before = threadCpuMs();
        for (int s = 0; s < 60; ++s) {
            rig.clock.advance(1000);
            rig.pump();
        }
        const double busyMs = threadCpuMs() - before;
        state.counters["ui_busy_pct"] = 100.0 * busyMs / 60000.0;
        state.counters["budget_pct"] = 10;
    }
}
BENCHMARK(BM_TwentyLiveMountsUiBusy)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace live_mounts


namespace mount_window {

std::optional<BlueprintDocument> gridTemplate()
{
    for (const QString& path : BundledBlueprintTemplates::assetPaths())
        if (path.contains(QStringLiteral("Grid"))) {
            const BlueprintDecodeResult decoded =
                BlueprintFileCodecService().decodeDocumentBytes(BundledBlueprintTemplates::assetBytes(path));
            if (decoded.ok())
                return *decoded.document;
        }
    return std::nullopt;
}

// The mount window of the grid template dropped on a BTCUSDT futures chart, from its page being built to its first
// painted frame at 450 x 550 (the Info tab), then its Parameters tab shown and painted. The first opening in the
// process (styles and fonts read for the first time) is reported apart.
void BM_OpenMountWindow(benchmark::State& state)
{
    Translation::ensureRegistered();
    ServiceRegistry& reg = ServiceRegistry::instance();
    const std::optional<BlueprintDocument> grid = gridTemplate();
    if (!grid) {
        state.SkipWithError("no grid template");
        return;
    }
    if (!reg.isRegistered<BlueprintWorkspaceService>())
        reg.put(std::make_unique<BlueprintWorkspaceService>());
    reg.find<BlueprintWorkspaceService>().replaceAll({*grid}, {});
    QTemporaryDir dir;
    BlueprintTradeMountService store(dir.path());
    QCoro::waitFor(store.load());
    LiveTradeMountOperations ops(&store, LiveTradeMountOperations::Runtime{},
                                 [](const QString&) { return std::optional<BlueprintDocument>(); });
    double firstMs = -1, tabMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        BlueprintTradeMountEditor::Inputs in;
        in.blueprintId = grid->id();
        in.symbol = QStringLiteral("BTCUSDT");
        in.marketType = QStringLiteral("futures");
        in.operations = &ops;
        auto* editor = new BlueprintTradeMountEditor(std::move(in));
        editor->resize(450, 550);
        editor->show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(editor->grab());
        const qint64 tab0 = timer.nsecsElapsed();
        if (firstMs < 0)
            firstMs = double(tab0) / 1e6;
        state.SetIterationTime(double(tab0) / 1e9);
        editor->setActiveTab(1);
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(editor->grab());
        tabMs += double(timer.nsecsElapsed() - tab0) / 1e6;
        delete editor;
        QCoreApplication::processEvents();
    }
    state.counters["first_open_ms"] = firstMs;
    state.counters["parameters_tab_ms"] = tabMs / double(state.iterations());
    state.counters["goal_ms"] = 100;
}
BENCHMARK(BM_OpenMountWindow)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace mount_window

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
