// The chart outputs of the blueprint engine: a plot point appended, a marker stacked on a crowded
// bar, and the grid template's backtest with its chart nodes (bars per second, scene size).
#include <cmath>

#include <benchmark/benchmark.h>

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/runtime_engine/runtime_engine.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"

using namespace morvi;
namespace co = morvi::chart_outputs;

namespace {

constexpr qint64 kT0 = 1699999980000;
constexpr qint64 kQuarter = 15 * 60000;

BlueprintNodeInstance node(const char* id, const char* schema, const char* params = "{}")
{
    return BlueprintNodeInstance(QString::fromLatin1(id), QString::fromLatin1(schema), BlueprintOffset{0, 0}, QString(),
                                 parseJson(params)->get_object());
}

JsonObject connectedValue(const char* port, Json v)
{
    return JsonObject{{port, std::move(v)}, {"__connectedPorts", JsonArray{port}}};
}

// A replay of n quarter-hour bars swinging around 100.
BlueprintRuntimeState replay(int n)
{
    JsonArray o, h, l, c, v, t;
    double prev = 100;
    for (int i = 0; i < n; ++i) {
        const double close = std::round((100 + 6 * std::sin(i / 4.0) + 1.5 * std::sin(i * 1.7)) * 100) / 100;
        o.emplace_back(prev);
        h.emplace_back(std::max(prev, close) + 0.4);
        l.emplace_back(std::min(prev, close) - 0.4);
        c.emplace_back(close);
        v.emplace_back(10.0);
        t.emplace_back(kT0 + qint64(i) * kQuarter);
        prev = close;
    }
    BlueprintRuntimeState s;
    s.set("backtest.open.BTCUSDT", o);
    s.set("backtest.high.BTCUSDT", h);
    s.set("backtest.low.BTCUSDT", l);
    s.set("backtest.close.BTCUSDT", c);
    s.set("backtest.series.BTCUSDT", c);
    s.set("backtest.volume.BTCUSDT", v);
    s.set("backtest.time.BTCUSDT", t);
    s.set("backtest.interval", "15m");
    s.set("backtest.primarySymbol", "BTCUSDT");
    s.set("backtest.initialCapital", 10000.0);
    s.set("backtest.leverage", 1.0);
    s.set("backtest.enabled", true);
    return s;
}

// One plot point per new bar of a replay; the scene is started afresh every 50,000 points.
void BM_PlotPointAppend(benchmark::State& st)
{
    constexpr int kBars = 50000;
    const BlueprintRuntimeState seed = replay(kBars);
    const auto plot = node("p", "chart.plots", R"({"color":"#FF67E8F9"})");
    const JsonObject in = connectedValue("value", 101.5);
    BlueprintRuntimeState s = seed;
    int bar = 0;
    for (auto _ : st) {
        if (bar == kBars) {
            st.PauseTiming();
            s = seed;
            bar = 0;
            st.ResumeTiming();
        }
        s.set(QStringLiteral("backtest.index"), std::int64_t(bar));
        benchmark::DoNotOptimize(co::evaluateChartPlot(in, plot, kT0 + bar * kQuarter, s));
        ++bar;
    }
}
BENCHMARK(BM_PlotPointAppend);

// A text marker written on a bar that already holds 50 markers at its price.
void BM_MarkerStackedOnCrowdedBar(benchmark::State& st)
{
    BlueprintRuntimeState s = replay(100);
    s.set(QStringLiteral("backtest.index"), std::int64_t(99));
    const qint64 now = kT0 + 99 * kQuarter;
    const JsonObject in = connectedValue("value", 100.25);
    for (int i = 0; i < 50; ++i) {
        const std::string id = "m" + std::to_string(i);
        co::evaluateChartText(in, node(id.c_str(), "chart.text"), now, s);
    }
    const auto marker = node("x", "chart.text");
    for (auto _ : st)
        benchmark::DoNotOptimize(co::evaluateChartText(in, marker, now, s));
    st.counters["markers"] = double(
        s.value(QString::fromLatin1(co::kSceneKey)).at("layers").at(0).at("nodes").get_array().size());
}
BENCHMARK(BM_MarkerStackedOnCrowdedBar);

// Bollinger bands of the last 20 closes: the one indicator the grid template reads.
class Bands final : public BlueprintRuntimeIndicatorRegistry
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

// The grid template replayed bar by bar as the backtest path runs it, the state handed on from
// pass to pass. Each pass is handed a copy of its caller's state, so its first chart write copies
// the scene, and the fill pairs the two whole plots again: the cost of a pass grows with the bars
// drawn so far. The runs of 10,000 and 100,000 bars are opt-in: MORVI_BENCH_LONG=1.
void BM_GridTemplateBacktest(benchmark::State& st)
{
    Translation::ensureRegistered();
    const int bars = int(st.range(0));
    const auto doc = BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_demo_grid_trading"), kT0);
    const auto result = BlueprintCompilerService().compile(*doc);
    const auto compiled = std::make_shared<const CompiledBlueprint>(*result.compiled);
    const BlueprintRuntimeState seed = replay(bars);
    double sceneBytes = 0;
    double scenePoints = 0;
    for (auto _ : st) {
        BlueprintRuntimeService service({nullptr, nullptr, std::make_shared<Bands>(), std::make_shared<BlueprintChartOutputs>()});
        BlueprintRuntimeState state = seed;
        for (int i = 0; i < bars; ++i) {
            state.set(QStringLiteral("backtest.index"), std::int64_t(i));
            auto r = service.executeBacktestPass(compiled, false, state, kT0 + qint64(i) * kQuarter);
            state = std::move(r.nextRuntimeState);
        }
        st.PauseTiming();
        const Json& scene = state.value(QString::fromLatin1(co::kSceneKey));
        sceneBytes = double(writeJson(scene).size());
        scenePoints = 0;
        for (const Json& l : scene.at("layers").get_array())
            for (const Json& n : l.at("nodes").get_array())
                for (const char* k : {"points", "items", "levels", "boxes", "rows"})
                    if (const Json* list = n.get_object().if_contains(k); list && list->is_array())
                        scenePoints += double(list->get_array().size());
        st.ResumeTiming();
    }
    st.counters["bars_per_s"] = benchmark::Counter(double(bars) * double(st.iterations()), benchmark::Counter::kIsRate);
    st.counters["scene_bytes"] = sceneBytes;
    st.counters["scene_entries"] = scenePoints;
}
BENCHMARK(BM_GridTemplateBacktest)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("MORVI_BENCH_LONG"))
        benchmark::RegisterBenchmark("BM_GridTemplateBacktest", BM_GridTemplateBacktest)
            ->Arg(10000)
            ->Arg(100000)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
