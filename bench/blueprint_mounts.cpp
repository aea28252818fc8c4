// Running trade mounts through the live runtime manager on the manual clock, with candles from a gateway that
// fetches nothing: the memory a paper mount of the trend template keeps over 24 simulated hours (runtime state,
// scene and snapshot, which must stay flat after the first hour and under 8 MB), the time of one pass, and the
// share of the UI loop twenty live mounts at one second take.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cmath>

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/live_runtime/blueprint_live_runtime_manager.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"
#include "common/services/order_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

using namespace morvi;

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
                        snap.closeSeries[key] = hit->at("close");
                        snap.ohlcvPayloads[key] = *hit;
                        if (interval == context.backtestInterval)
                            snap.lastPrices.insert(s, hit->at("close").get_array().back().as_double());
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
                    snap.closeSeries[key] = close;
                    snap.ohlcvPayloads[key] = JsonObject{{"open", open}, {"high", high}, {"low", low}, {"close", close},
                                                         {"volume", volume}, {"time", time}};
                    m_cache.insert(cacheKey, snap.ohlcvPayloads[key].get_object());
                    if (interval == context.backtestInterval)
                        snap.lastPrices.insert(s, close.back().as_double());
                }
            }
        }
        co_return snap;
    }

private:
    // The candles of a bar are made once: passes fetch nothing.
    QHash<QString, JsonObject> m_cache;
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
            bytes += qint64(writeJson(Json(snap->chartVisualScene)).size());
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

// One timed pass of a running paper mount: the manager's work around the engine, the engine and the log line.
void BM_OnePassWithoutFetch(benchmark::State& state)
{
    Rig rig;
    const QString id = QStringLiteral("bench_pass_0001");
    if (!rig.start(rig.mount(id, BlueprintTradeMountRuntimeMode::paper))) {
        state.SkipWithError("the mount did not start");
        return;
    }
    const qint64 cadence = blueprint_live::executionCadenceMs(BlueprintTradeMountRuntimeMode::paper, QStringLiteral("15m"));
    double cpu = 0;
    for (auto _ : state) {
        const double before = threadCpuMs();
        rig.clock.advance(cadence);
        rig.pump();
        const double took = threadCpuMs() - before;
        cpu += took;
        state.SetIterationTime(took / 1000.0);
    }
    state.counters["ui_cpu_ms_per_pass"] = cpu / double(state.iterations());
    state.counters["budget_ms"] = 2;
}
BENCHMARK(BM_OnePassWithoutFetch)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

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

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
