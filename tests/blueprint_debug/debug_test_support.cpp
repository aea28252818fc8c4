/*
 * Builds a synthetic BTCUSDT candle series and replays a library template over it, one engine pass
 * per bar. The whole series enters the runtime state once; the replay then moves only the bar
 * index and hands the state each pass returns to the next one, so bars must run in order. What a
 * pass traced, ordered or reported is also copied into a debug frame.
 */
#include "debug_test_support.h"

#include <cmath>
#include <stdexcept>

#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"

namespace morvi::test {

JsonObject debugSeriesState(int n, bool ohlc)
{
    JsonArray o, h, l, c, t;
    double prev = 100;
    for (int i = 0; i < n; ++i) {
        // A pure function of i, so equal arguments give equal candles. Bar 0 closes at 100 and, as
        // prev starts at 100, gets high 100.4 and low 99.6.
        const double close = std::round((100 + 6 * std::sin(i / 4.0) + 1.5 * std::sin(i * 1.7)) * 100) / 100;
        o.emplace_back(prev);
        h.emplace_back(std::max(prev, close) + 0.4);
        l.emplace_back(std::min(prev, close) - 0.4);
        c.emplace_back(close);
        t.emplace_back(kDebugT0 + qint64(i) * kDebugBarMs);
        prev = close;
    }
    // The index starts on the last bar; runTracedTemplate overwrites it before its first pass.
    JsonObject s{{"backtest.close.BTCUSDT", c}, {"backtest.time.BTCUSDT", t}, {"backtest.primarySymbol", "BTCUSDT"},
                 {"backtest.interval", "15m"},  {"backtest.initialCapital", 10000.0}, {"backtest.leverage", 1.0},
                 {"backtest.enabled", true},    {"backtest.startIndex", 0}, {"backtest.index", n - 1}};
    if (ohlc) {
        s["backtest.open.BTCUSDT"] = o;
        s["backtest.high.BTCUSDT"] = h;
        s["backtest.low.BTCUSDT"] = l;
        s["backtest.series.BTCUSDT"] = c;
        JsonArray v;
        for (int i = 0; i < n; ++i)
            v.emplace_back(10.0);
        s["backtest.volume.BTCUSDT"] = v;
    }
    return s;
}

TracedReplay runTracedTemplate(const char* templateId, int bars, bool keepStates)
{
    const auto doc = BlueprintTemplateLibrary::buildTemplate(QString::fromLatin1(templateId), kDebugT0);
    if (!doc)
        throw std::runtime_error("no such template");
    const auto compiled = BlueprintCompilerService().compile(*doc);
    if (!compiled.compiled)
        throw std::runtime_error("template does not compile");
    const auto shared = std::make_shared<const CompiledBlueprint>(*compiled.compiled);
    BlueprintRuntimeService::Options options;
    options.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    options.chart = std::make_shared<BlueprintChartOutputs>();
    BlueprintRuntimeService engine(options);
    BlueprintRuntimeState state = BlueprintRuntimeState::fromJson(debugSeriesState(bars));
    TracedReplay out;
    for (int i = 0; i < bars; ++i) {
        state.set("backtest.index", std::int64_t(i));
        auto r = engine.executeBacktestPass(shared, true, std::move(state), kDebugT0 + qint64(i) * kDebugBarMs);
        state = std::move(r.nextRuntimeState);
        // The state travels on in the local variable, so the stored results do not each carry one.
        r.nextRuntimeState = BlueprintRuntimeState();
        if (keepStates)
            out.states.push_back(state.toJson());
        // The editor keeps a frame for every pass that traced, asked or said something.
        if (!r.nodeTraces.empty() || !r.orderIntents.empty() || !r.diagnostics.empty()) {
            BlueprintBacktestDebugFrame f;
            f.timeMs = r.timeMs > 0 ? r.timeMs : kDebugT0 + qint64(i) * kDebugBarMs;
            // Bar 0 is a valid index, so only a negative one falls back to the loop's; a time must
            // be above 0.
            f.barIndex = r.barIndex >= 0 ? r.barIndex : i;
            f.nodeTraces = r.nodeTraces;
            f.orderIntents = r.orderIntents;
            f.diagnostics = r.diagnostics;
            f.runtimeSnapshot = JsonObject{{"barIndex", i}, {"timeMs", f.timeMs}, {"primarySymbol", "BTCUSDT"}};
            out.frames.push_back(std::move(f));
        }
        // Moved last, because the frame above copies from r.
        out.results.push_back(std::move(r));
    }
    out.finalState = state.toJson();
    return out;
}

} // namespace morvi::test
