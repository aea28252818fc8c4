/*
 * Builds the inputs of a replay test: a repeatable candle seed, the matching timeline, a compiled
 * template and an engine factory; templateRequest joins the first three into a request. swingSeed
 * and quarterTimeline step through time by the same formula, so a request needs the same n for
 * both. The factories give either ReplayBands, whose values follow from the closes alone, or the
 * app's registry. waitUntil turns the caller's event loop until a condition holds, so results that
 * arrive as events can get through while a test waits.
 */
#pragma once

#include <cmath>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "blueprint_app/services/backtest_isolate/blueprint_backtest_isolate_service.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/templates.h"
#include "global/json.h"

namespace morvi::test {

// Time of bar 0 in milliseconds; bar i stands at kReplayT0 + i * 900000, so bar 4 is one hour
// later.
constexpr qint64 kReplayT0 = 1699999980000;
constexpr qint64 kQuarterMs = 15 * 60000;

// Bollinger bands of the last `period` closes: the one indicator the grid template reads. With gapEvery, the upper
// band is missing after a close whose cents are a multiple of it (the charts drawn from it are taken off for that
// bar).
class ReplayBands final : public BlueprintRuntimeIndicatorRegistry
{
public:
    explicit ReplayBands(bool fail = false, int gapEvery = 0)
        : m_fail(fail)
        , m_gapEvery(gapEvery)
    {
    }
    std::optional<JsonObject> evaluateNode(const JsonObject& inputs, const QString&, const JsonObject& params,
                                           BlueprintRuntimeState&, const QString& schemaId) override
    {
        if (schemaId != u"indicator.bb")
            return std::nullopt;
        // Thrown only for the band node, so a failing engine needs a blueprint that reads bands.
        if (m_fail)
            throw std::runtime_error("bands exploded");
        std::vector<double> closes;
        // A missing series, or one that is no array, leaves closes empty and ends in the zero
        // bands below.
        if (const Json* s = inputs.if_contains("series"); s && s->is_array())
            for (const Json& v : s->get_array())
                closes.push_back(v.to_number<double>());
        const std::size_t period = std::size_t(JsonRead::integer(Json(params), "period", 20));
        // Early bars have fewer closes than the period and use what there is. The n == 0 return
        // also guards the divisions and closes.back() further down.
        const std::size_t n = std::min(period, closes.size());
        if (n == 0)
            return JsonObject{{"upper", 0.0}, {"middle", 0.0}, {"lower", 0.0}};
        // Variance divides by n, not n - 1: closes 98, 100, 102 give mean 100, variance 2.667, sd
        // 1.633 and bands at 103.27 and 96.73.
        double mean = 0, var = 0;
        for (std::size_t i = closes.size() - n; i < closes.size(); ++i)
            mean += closes[i] / double(n);
        for (std::size_t i = closes.size() - n; i < closes.size(); ++i)
            var += (closes[i] - mean) * (closes[i] - mean) / double(n);
        const double sd = std::sqrt(var);
        // Zero switches gaps off and is tested first, before the modulo. Rounding gives whole
        // cents: with 23, a close of 100.05 is 10005 = 23 * 435 and loses its upper band, while
        // 100.00 leaves 18 and keeps it. The key stays, with a null value.
        if (m_gapEvery > 0 && std::llround(closes.back() * 100) % m_gapEvery == 0)
            return JsonObject{{"upper", nullptr}, {"middle", mean}, {"lower", mean - 2 * sd}};
        return JsonObject{{"upper", mean + 2 * sd}, {"middle", mean}, {"lower", mean - 2 * sd}};
    }

private:
    bool m_fail;
    int m_gapEvery;
};

inline BlueprintReplayEngineFactory bandsEngine(bool fail = false, int gapEvery = 0)
{
    // Captured by value, as the factory outlives this call. Each call makes a new registry and
    // chart, so two engines share neither.
    return [fail, gapEvery] {
        BlueprintRuntimeService::Options o;
        o.indicators = std::make_shared<ReplayBands>(fail, gapEvery);
        o.chart = std::make_shared<BlueprintChartOutputs>();
        return o;
    };
}

// The app's own engine: its indicators and chart.
inline BlueprintReplayEngineFactory appEngine()
{
    return [] {
        BlueprintRuntimeService::Options o;
        o.indicators = std::make_shared<BlueprintIndicatorRegistry>();
        o.chart = std::make_shared<BlueprintChartOutputs>();
        return o;
    };
}

inline CompiledBlueprint compiledTemplate(const char* id)
{
    // The id must name a template of the library, as the document is dereferenced at once.
    const auto doc = BlueprintTemplateLibrary::buildTemplate(QString::fromLatin1(id), kReplayT0);
    const auto r = BlueprintCompilerService().compile(*doc);
    if (!r.compiled)
        throw std::runtime_error("template does not compile");
    return *r.compiled;
}

// n quarter-hour bars swinging around 100, so that the grid buys low and sells high.
inline JsonObject swingSeed(int n, std::function<double(int)> closeAt = {})
{
    JsonArray o, h, l, c, v, t;
    double prev = 100;
    for (int i = 0; i < n; ++i) {
        // Bar 0 closes at 100.00, bar 1 at 100 + 1.484 + 1.487 = 102.97 after rounding to cents. A
        // value from closeAt is taken unrounded.
        const double close = closeAt ? closeAt(i)
                                     : std::round((100 + 6 * std::sin(i / 4.0) + 1.5 * std::sin(i * 1.7)) * 100) / 100;
        // Each bar opens at the previous close: bar 1 has open 100, high 103.37, low 99.6.
        o.emplace_back(prev);
        h.emplace_back(std::max(prev, close) + 0.4);
        l.emplace_back(std::min(prev, close) - 0.4);
        c.emplace_back(close);
        v.emplace_back(10.0);
        t.emplace_back(kReplayT0 + qint64(i) * kQuarterMs);
        prev = close;
    }
    return JsonObject{{"backtest.open.BTCUSDT", o},    {"backtest.high.BTCUSDT", h},  {"backtest.low.BTCUSDT", l},
                      {"backtest.close.BTCUSDT", c},   {"backtest.series.BTCUSDT", c}, {"backtest.volume.BTCUSDT", v},
                      {"backtest.time.BTCUSDT", t},    {"backtest.interval", "15m"},  {"backtest.primarySymbol", "BTCUSDT"},
                      {"backtest.initialCapital", 10000.0}, {"backtest.leverage", 1.0}, {"backtest.enabled", true}};
}

inline std::vector<qint64> quarterTimeline(int n)
{
    std::vector<qint64> t;
    for (int i = 0; i < n; ++i)
        t.push_back(kReplayT0 + qint64(i) * kQuarterMs);
    return t;
}

// A shipped template over n bars of the swing seed, sending its progress every chunk bars.
inline BlueprintBacktestReplayRequest templateRequest(const char* id, int n, qint64 chunk)
{
    BlueprintBacktestReplayRequest r;
    r.compiled = compiledTemplate(id);
    r.runtimeSeed = swingSeed(n);
    r.timeline = quarterTimeline(n);
    r.replayBars = n;
    r.progressChunkBars = chunk;
    r.emitProgress = true;
    return r;
}

// A bounded wait on a condition while the event loop runs.
template <class F>
bool waitUntil(F condition, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that came true in the last slice still
    // counts.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace morvi::test
