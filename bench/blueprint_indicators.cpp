// The strategy indicator library: each of the 36 evaluators at its defaults on a 1,500-value series
// (time per evaluation), each evaluated per bar as a backtest does (the visible window of the
// default candle limit, 200 bars, state carried from bar to bar; bars per second), the same bars
// through each indicator's stepper (steps per second), and the per-bar steps of the series math the
// single-series evaluators are built from (values per second; ADX's windows per second). The channel and band
// evaluators also run as the typed backtest runs them: on a window of the 260 closes ending at each bar, read in
// place (bars per second).
#include <cmath>
#include <string>

#include <benchmark/benchmark.h>

#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/indicators/indicator_evaluators.h"
#include "blueprint_core/services/indicators/indicator_stepper.h"
#include "blueprint_core/services/indicators/indicator_utils.h"

using namespace morvi;
namespace iu = morvi::indicator_utils;

namespace {

constexpr std::size_t kValues = 1500;
constexpr std::size_t kWindow = 200;

struct Candles
{
    iu::Series open, high, low, close, volume;
};

const Candles& candles()
{
    static const Candles c = [] {
        Candles c;
        double prev = 100;
        for (std::size_t i = 0; i < kValues; ++i) {
            const double close = 100 + 6 * std::sin(double(i) / 9.0) + 1.5 * std::sin(double(i) * 1.7);
            c.open.push_back(prev);
            c.high.push_back(std::max(prev, close) + 0.3 + 0.2 * std::sin(double(i)));
            c.low.push_back(std::min(prev, close) - 0.3 - 0.2 * std::cos(double(i)));
            c.close.push_back(close);
            c.volume.push_back(100 + 50 * std::sin(double(i) / 3.0));
            prev = close;
        }
        return c;
    }();
    return c;
}

bool readsCandles(const QString& id)
{
    for (const char* c : {"indicator.atr_median", "indicator.bar_quality", "indicator.candle_streak", "indicator.adx",
                          "indicator.chop", "indicator.price_action_structure"})
        if (id == QLatin1String(c))
            return true;
    return false;
}

// The inputs as the engine gives them: the closes (volumes for the volume node) on "series", or for
// the candle readers the candle map on "series" and each list on its own port.
JsonObject inputsFor(const QString& id, std::size_t from, std::size_t to)
{
    const Candles& c = candles();
    auto slice = [&](const iu::Series& s) {
        JsonArray a;
        a.reserve(to - from);
        for (std::size_t i = from; i < to; ++i)
            a.emplace_back(s[i]);
        return a;
    };
    if (id == u"indicator.volume")
        return JsonObject{{"series", slice(c.volume)}};
    if (!readsCandles(id))
        return JsonObject{{"series", slice(c.close)}};
    JsonObject map{{"open", slice(c.open)}, {"high", slice(c.high)}, {"low", slice(c.low)}, {"close", slice(c.close)},
                   {"volume", slice(c.volume)}};
    JsonObject in = map;
    in.emplace("series", std::move(map));
    return in;
}

void BM_Evaluator(benchmark::State& st, QString id)
{
    BlueprintIndicatorRegistry registry;
    const JsonObject inputs = inputsFor(id, 0, kValues);
    const JsonObject params;
    BlueprintRuntimeState state;
    for (auto _ : st)
        benchmark::DoNotOptimize(registry.evaluateNode(inputs, QStringLiteral("n1"), params, state, id));
}

void BM_BacktestBar(benchmark::State& st, QString id)
{
    BlueprintIndicatorRegistry registry;
    std::vector<JsonObject> bars;
    for (std::size_t end = kWindow; end <= kValues; ++end)
        bars.push_back(inputsFor(id, end - kWindow, end));
    const JsonObject params;
    BlueprintRuntimeState state;
    std::size_t bar = 0;
    for (auto _ : st) {
        if (bar == bars.size()) {
            bar = 0;
            state = BlueprintRuntimeState();
        }
        state.set(QStringLiteral("backtest.index"), std::int64_t(bar));
        benchmark::DoNotOptimize(registry.evaluateNode(bars[bar], QStringLiteral("n1"), params, state, id));
        ++bar;
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()));
}

// The stepper over the candles, round and round (the window of 200 sliding all the while).
void BM_Step(benchmark::State& st, QString id)
{
    const Candles& c = candles();
    std::vector<IndicatorBar> bars(kValues);
    for (std::size_t i = 0; i < kValues; ++i)
        bars[i] = id == u"indicator.volume" ? IndicatorBar::ofValue(c.volume[i])
                  : readsCandles(id)        ? IndicatorBar{c.open[i], c.high[i], c.low[i], c.close[i], c.volume[i]}
                                            : IndicatorBar::ofValue(c.close[i]);
    const auto stepper = BlueprintIndicatorStepper::create(id, JsonObject(), kWindow);
    std::size_t i = 0;
    for (auto _ : st) {
        stepper->step(bars[i]);
        benchmark::DoNotOptimize(stepper->values()[0]);
        if (++i == kValues)
            i = 0;
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()));
    st.counters["incremental"] = stepper->incremental();
}

// One pass over the 1,500 closes, one value per bar: items per second are bars per second.
template<typename Step>
void stepAll(benchmark::State& st, Step step)
{
    const iu::Series& x = candles().close;
    for (auto _ : st) {
        double acc = 0;
        for (std::size_t n = 1; n <= x.size(); ++n)
            acc += step(x.data(), n);
        benchmark::DoNotOptimize(acc);
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(x.size()));
}

void BM_SeriesStep_sma20(benchmark::State& st) { stepAll(st, [](const double* x, std::size_t n) { return iu::smaOf(x, n, 20); }); }
void BM_SeriesStep_rsi14(benchmark::State& st) { stepAll(st, [](const double* x, std::size_t n) { return iu::rsiOf(x, n, 14); }); }
void BM_SeriesStep_atr14(benchmark::State& st) { stepAll(st, [](const double* x, std::size_t n) { return iu::atrOf(x, n, 14); }); }
void BM_SeriesStep_stddev20(benchmark::State& st) { stepAll(st, [](const double* x, std::size_t n) { return iu::stddevOf(x, n, 20); }); }
void BM_SeriesStep_vwap20(benchmark::State& st) { stepAll(st, [](const double* x, std::size_t n) { return iu::vwapApproxOf(x, n, 20); }); }
void BM_SeriesStep_highestLowest20(benchmark::State& st)
{
    stepAll(st, [](const double* x, std::size_t n) { return iu::highestOf(x, n, 20) - iu::lowestOf(x, n, 20); });
}
void BM_SeriesStep_ema21(benchmark::State& st)
{
    const double a = iu::emaAlpha(21);
    double e = 0;
    stepAll(st, [&](const double* x, std::size_t n) { return e = n == 1 ? x[0] : iu::emaStep(e, x[n - 1], a); });
}
void BM_SeriesStep_macd(benchmark::State& st)
{
    const double af = iu::emaAlpha(12), as = iu::emaAlpha(26), ag = iu::emaAlpha(9);
    double f = 0, s = 0, g = 0;
    stepAll(st, [&](const double* x, std::size_t n) {
        const double v = x[n - 1];
        f = n == 1 ? v : iu::emaStep(f, v, af);
        s = n == 1 ? v : iu::emaStep(s, v, as);
        const double m = f - s;
        g = n == 1 ? m : iu::emaStep(g, m, ag);
        return m - g;
    });
}
// ADX over the window of 200 candles ending at each bar, as the evaluator works it out: items per second are
// windows per second.
void BM_SeriesStep_adx14(benchmark::State& st)
{
    const Candles& c = candles();
    std::vector<iu::Series> close, high, low;
    for (std::size_t end = kWindow; end <= kValues; end += 50) {
        close.emplace_back(c.close.begin() + std::ptrdiff_t(end - kWindow), c.close.begin() + std::ptrdiff_t(end));
        high.emplace_back(c.high.begin() + std::ptrdiff_t(end - kWindow), c.high.begin() + std::ptrdiff_t(end));
        low.emplace_back(c.low.begin() + std::ptrdiff_t(end - kWindow), c.low.begin() + std::ptrdiff_t(end));
    }
    std::size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(iu::adx(close[i], high[i], low[i], 14));
        if (++i == close.size())
            i = 0;
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()));
}
// Whole series built at once, reported per value.
template<typename Build>
void perValue(benchmark::State& st, Build build)
{
    const iu::Series& x = candles().close;
    for (auto _ : st)
        benchmark::DoNotOptimize(build(x));
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(x.size()));
}
void BM_SeriesStep_kama(benchmark::State& st) { perValue(st, [](const iu::Series& x) { return iu::kamaSeries(x, 10, 2, 30); }); }
void BM_SeriesStep_bollinger20(benchmark::State& st)
{
    stepAll(st, [](const double* x, std::size_t n) {
        double mean = 0;
        const double sd = iu::stddevOf(x, n, 20, &mean);
        return mean + 2 * sd;
    });
}

// The window of kWindowBars closes ending at each bar from the kWindowBars-th on, handed over as numbers.
constexpr std::size_t kWindowBars = 260;

void BM_WindowBar_donchian(benchmark::State& st)
{
    const iu::Series& x = candles().close;
    const auto evaluator = BlueprintIndicatorRegistry::find(QStringLiteral("indicator.donchian"));
    const JsonObject params{{"period", 20}}, inputs;
    BlueprintRuntimeState state;
    std::size_t end = kWindowBars;
    for (auto _ : st) {
        const IndicatorSeriesView typed{"series", x.data() + (end - kWindowBars), kWindowBars};
        const BlueprintIndicatorContext c{QStringLiteral("n1"), params, inputs, state, {&typed, 1}};
        benchmark::DoNotOptimize(evaluator(c));
        if (++end > x.size())
            end = kWindowBars;
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()));
}

// Written over the last bar's map, the full periods' mean and deviation taken from tails worked out once.
void BM_WindowBar_bollinger(benchmark::State& st)
{
    const iu::Series& x = candles().close;
    constexpr std::int64_t period = 20;
    iu::Series mean(x.size()), deviation(x.size());
    for (std::size_t b = period - 1; b < x.size(); ++b)
        deviation[b] = iu::stddevOf(x.data() + (b + 1 - period), period, period, &mean[b]);
    JsonObject out;
    std::size_t end = kWindowBars;
    for (auto _ : st) {
        const std::size_t start = end - kWindowBars;
        bollingerOutputsInto(out, x.data() + start, kWindowBars, period, mean.data() + start, deviation.data() + start);
        benchmark::DoNotOptimize(out);
        if (++end > x.size())
            end = kWindowBars;
    }
    st.SetItemsProcessed(std::int64_t(st.iterations()));
}

const bool registered = [] {
    for (const auto& [id, evaluator] : BlueprintIndicatorRegistry::evaluators()) {
        const std::string name = id.mid(int(std::strlen("indicator."))).toStdString();
        benchmark::RegisterBenchmark(("BM_Evaluator/" + name).c_str(), BM_Evaluator, id)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_BacktestBar/" + name).c_str(), BM_BacktestBar, id)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_Step/" + name).c_str(), BM_Step, id);
    }
    return true;
}();

} // namespace

BENCHMARK(BM_SeriesStep_sma20);
BENCHMARK(BM_SeriesStep_ema21);
BENCHMARK(BM_SeriesStep_rsi14);
BENCHMARK(BM_SeriesStep_atr14);
BENCHMARK(BM_SeriesStep_stddev20);
BENCHMARK(BM_SeriesStep_vwap20);
BENCHMARK(BM_SeriesStep_highestLowest20);
BENCHMARK(BM_SeriesStep_macd);
BENCHMARK(BM_SeriesStep_kama);
BENCHMARK(BM_SeriesStep_bollinger20);
BENCHMARK(BM_SeriesStep_adx14);
BENCHMARK(BM_WindowBar_donchian);
BENCHMARK(BM_WindowBar_bollinger);

BENCHMARK_MAIN();
