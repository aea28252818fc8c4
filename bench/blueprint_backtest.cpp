// Backtest throughput of the blueprint runtime engine: a 20-node strategy over one-minute bars with
// fees on, the time per bar at the start and at the end of the run (it must stay flat), the same
// with traces on, the strategy on indicators (EMA 21 and 55, RSI 14, ATR 14, Bollinger 20) with the
// app's indicator registry, and a paper pass of the largest built-in template without data fetch.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include <QCoreApplication>
#include <QCoro/QCoroTask>

#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/runtime_engine/blueprint_backtest_runner.h"
#include "blueprint_core/services/runtime_engine/runtime_engine.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"

using namespace morvi;

namespace {

// Start time of bar 0 in milliseconds. It is an exact multiple of 60000 (28333333 minutes), so
// every bar time kT0 + i * 60000 falls on a whole minute.
constexpr qint64 kT0 = 1699999980000;

// Builds the 20-node graph. Its signal is the close crossing the constant 100: upwards while no
// long position is held it enters, downwards it closes. seeded() moves the price around 100, so
// the run keeps producing both.
BlueprintDocument strategy()
{
    BlueprintNodeList n;
    BlueprintConnectionList c;
    // The parse result is used without a check, so params has to be a literal holding a valid JSON
    // object; the default is an empty one.
    auto node = [&](const char* id, const char* schema, const char* params = "{}") {
        n.emplace_back(id, schema, BlueprintOffset{}, QString(), parseJson(params)->get_object());
    };
    auto data = [&](const char* from, const char* fp, const char* to, const char* tp) {
        // The number is the length of the list before the insertion and is shared with the events:
        // 19 data connections take d0 to d18, and the first event becomes e19.
        c.emplace_back(QStringLiteral("d%1").arg(c.size()), from, fp, to, tp, BlueprintFlowKind::data);
    };
    auto event = [&](const char* from, const char* fp, const char* to, const char* tp) {
        c.emplace_back(QStringLiteral("e%1").arg(c.size()), from, fp, to, tp, BlueprintFlowKind::event);
    };
    node("bar", "event.on_bar_close", R"({"timeframe":"1m"})");
    node("sel", "market.symbol_selector");
    node("k", "market.get_ohlcv", R"({"limit":200})");
    node("pos", "market.position_state");
    node("fast", "math.expression", R"({"expression":"a * 1.0","variableCount":1})");
    // Reads the close but cancels it, so the value is 100 on every bar; together with fast, which
    // passes the close through, it turns the crossings into crossings of a fixed level.
    node("slow", "math.expression", R"({"expression":"a * 0 + 100","variableCount":1})");
    node("cmp", "logic.compare", R"({"operator":">","rightConst":"100"})");
    node("xo", "logic.cross_over");
    node("xu", "logic.cross_under");
    // a is the upward crossing and b the position quantity, so the result is true just on a
    // crossing bar while the quantity is zero or negative. With 0.5 held, a crossing gives false
    // and no second entry follows.
    node("flat", "bool.expression", R"({"expression":"a and b <= 0","variableCount":2})");
    node("eUp", "logic.edge_trigger");
    node("eDown", "logic.edge_trigger");
    node("entry", "strategy.entry", R"({"qtyMode":"percent","qty":10})");
    node("close", "strategy.close");
    node("val", "risk.order_validation", R"({"minQty":0.0001})");
    node("st", "risk.stop_take_rule", R"({"stopLossPct":1,"takeProfitPct":2})");
    node("rate", "risk.max_order_rate", R"({"maxPerMinute":10})");
    node("var", "state.var_set", R"({"key":"last"})");
    node("count", "state.counter");
    node("ifelse", "logic.if_else");
    data("sel", "symbol", "k", "symbol");
    data("sel", "symbol", "pos", "symbol");
    data("k", "close", "fast", "a");
    data("k", "close", "slow", "a");
    data("fast", "value", "xo", "a");
    data("slow", "value", "xo", "b");
    data("fast", "value", "xu", "a");
    data("slow", "value", "xu", "b");
    data("fast", "value", "cmp", "left");
    data("xo", "result", "flat", "a");
    data("pos", "qty", "flat", "b");
    data("flat", "result", "eUp", "condition");
    data("xu", "result", "eDown", "condition");
    data("cmp", "result", "ifelse", "condition");
    data("fast", "value", "var", "value");
    // Three rules feed the same input of the entry, so that port has to accept several
    // connections. The close below takes only the order validation.
    data("val", "intent", "entry", "riskInputs");
    data("st", "intent", "entry", "riskInputs");
    data("rate", "intent", "entry", "riskInputs");
    data("val", "intent", "close", "riskInputs");
    // The entry side passes through the branch, which fires trueOut when the close is above 100.
    // The closing side hangs directly on the bar event: on a downward crossing the compare is
    // false, and behind the branch the close would never be reached.
    event("bar", "out", "ifelse", "eventIn");
    event("ifelse", "trueOut", "eUp", "eventIn");
    event("bar", "out", "eDown", "eventIn");
    event("bar", "out", "count", "eventIn");
    event("eUp", "eventOut", "entry", "eventIn");
    event("eDown", "eventOut", "close", "eventIn");
    // Symbol and interval match what seeded() writes into the state; change them in both places.
    return BlueprintDocument("bench", "bench", "1.0.0", 1, std::move(n), std::move(c),
                             parseJson(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})")->get_object());
}

// The same strategy on indicators: the two expressions, the compare and the bool expression give way
// to EMA 21 and 55 (crossing for entries), Bollinger 20 (EMA 21 under its middle closes), RSI 14 and
// ATR 14 (kept in the var). Entries are taken while flat, as the bool expression did.
BlueprintDocument indicatorStrategy()
{
    // Same helpers as in strategy(), with connection numbers again running through data and events
    // together.
    BlueprintNodeList n;
    BlueprintConnectionList c;
    auto node = [&](const char* id, const char* schema, const char* params = "{}") {
        n.emplace_back(id, schema, BlueprintOffset{}, QString(), parseJson(params)->get_object());
    };
    auto data = [&](const char* from, const char* fp, const char* to, const char* tp) {
        c.emplace_back(QStringLiteral("d%1").arg(c.size()), from, fp, to, tp, BlueprintFlowKind::data);
    };
    auto event = [&](const char* from, const char* fp, const char* to, const char* tp) {
        c.emplace_back(QStringLiteral("e%1").arg(c.size()), from, fp, to, tp, BlueprintFlowKind::event);
    };
    node("bar", "event.on_bar_close", R"({"timeframe":"1m"})");
    node("sel", "market.symbol_selector");
    // 200 bars per read are well above the longest period used, 55.
    node("k", "market.get_ohlcv", R"({"limit":200})");
    node("pos", "market.position_state");
    node("ema21", "indicator.ema", R"({"period":21})");
    node("ema55", "indicator.ema", R"({"period":55})");
    node("rsi", "indicator.rsi", R"({"period":14})");
    node("atr", "indicator.atr", R"({"period":14})");
    node("bb", "indicator.bb", R"({"period":20})");
    node("xo", "logic.cross_over");
    node("xu", "logic.cross_under");
    node("eUp", "logic.edge_trigger");
    node("eDown", "logic.edge_trigger");
    node("entry", "strategy.entry", R"({"qtyMode":"percent","qty":10})");
    node("close", "strategy.close");
    node("val", "risk.order_validation", R"({"minQty":0.0001})");
    node("st", "risk.stop_take_rule", R"({"stopLossPct":1,"takeProfitPct":2})");
    node("rate", "risk.max_order_rate", R"({"maxPerMinute":10})");
    node("var", "state.var_set", R"({"key":"last"})");
    node("count", "state.counter");
    node("ifelse", "logic.if_else");
    data("sel", "symbol", "k", "symbol");
    data("sel", "symbol", "pos", "symbol");
    // All five indicators read the same close output on their series input, the ATR included.
    for (const char* to : {"ema21", "ema55", "rsi", "atr", "bb"})
        data("k", "close", to, "series");
    data("ema21", "value", "xo", "a");
    data("ema55", "value", "xo", "b");
    data("ema21", "value", "xu", "a");
    data("bb", "middle", "xu", "b");
    data("xo", "result", "eUp", "condition");
    data("xu", "result", "eDown", "condition");
    // Being flat is now tested by the branch, ahead of the event that reaches eUp, so the crossing
    // itself can go straight to the edge trigger's condition.
    data("pos", "isFlat", "ifelse", "condition");
    data("atr", "value", "var", "value");
    data("val", "intent", "entry", "riskInputs");
    data("st", "intent", "entry", "riskInputs");
    data("rate", "intent", "entry", "riskInputs");
    data("val", "intent", "close", "riskInputs");
    event("bar", "out", "ifelse", "eventIn");
    event("ifelse", "trueOut", "eUp", "eventIn");
    event("bar", "out", "eDown", "eventIn");
    event("bar", "out", "count", "eventIn");
    event("eUp", "eventOut", "entry", "eventIn");
    event("eDown", "eventOut", "close", "eventIn");
    return BlueprintDocument("bench-indicators", "bench-indicators", "1.0.0", 1, std::move(n), std::move(c),
                             parseJson(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})")->get_object());
}

// The indicator strategy with the indicators that keep values of their own in the state map: a rising SAR enters
// while flat, the stochastic under its %D closes; the stochastic RSI, supertrend and OBV are read by a compare.
BlueprintDocument keepingStrategy()
{
    // The lists are copied out of the base and extended, so a change to indicatorStrategy() also
    // changes this graph. The base stays intact, and its metadata is reused at the end.
    BlueprintDocument base = indicatorStrategy();
    BlueprintNodeList n = base.nodes();
    BlueprintConnectionList c = base.connections();
    auto node = [&](const char* id, const char* schema, const char* params = "{}") {
        n.emplace_back(id, schema, BlueprintOffset{}, QString(), parseJson(params)->get_object());
    };
    auto data = [&](const char* from, const char* fp, const char* to, const char* tp) {
        c.emplace_back(QStringLiteral("k%1").arg(c.size()), from, fp, to, tp, BlueprintFlowKind::data);
    };
    node("stoch", "indicator.stoch");
    node("srsi", "indicator.stoch_rsi");
    node("sar", "indicator.parabolic_sar");
    node("super", "indicator.supertrend");
    node("obv", "indicator.obv");
    node("rising", "logic.compare", R"({"operator":">","rightConst":"0"})");
    // Has no rightConst because its right side comes from a connection, the supertrend's trend.
    node("agree", "logic.compare", R"({"operator":">"})");
    node("volume", "logic.compare", R"({"operator":">","rightConst":"0"})");
    for (const char* to : {"stoch", "srsi", "sar", "super", "obv"})
        data("k", "close", to, "series");
    data("sar", "trend", "rising", "left");
    // An extra condition on the entry's own when input; the path of events from the bar to the
    // entry stays as the base has it.
    data("rising", "result", "entry", "when");
    data("srsi", "k", "agree", "left");
    data("super", "trend", "agree", "right");
    data("obv", "value", "volume", "left");
    // The closing cross reads the stochastic instead of EMA 21 under the Bollinger middle.
    std::erase_if(c, [](const BlueprintConnection& x) { return x.toNodeId() == u"xu"; });
    // The removal went by target node, so only the two inputs of xu are gone. Its result still
    // leads to eDown, and these two connections give it new values to compare.
    data("stoch", "k", "xu", "a");
    data("stoch", "d", "xu", "b");
    return BlueprintDocument("bench-keeping", "bench-keeping", "1.0.0", 1, std::move(n), std::move(c), base.metadata());
}

// Compiles a document into an immutable object that runs can share. A strategy that fails to
// compile ends the whole program, since no figure could be taken from it.
std::shared_ptr<const CompiledBlueprint> compile(const BlueprintDocument& doc)
{
    const auto r = BlueprintCompilerService().compile(doc);
    if (!r.compiled)
        qFatal("bench strategy does not compile");
    return std::make_shared<const CompiledBlueprint>(*r.compiled);
}

// The first call compiles all three strategies, whichever is asked for, and later calls hand out
// the same objects. keeping takes precedence over indicators, but callers pass both as true
// because options() looks only at indicators.
std::shared_ptr<const CompiledBlueprint> compiled(bool indicators = false, bool keeping = false)
{
    static const auto plain = compile(strategy());
    static const auto onIndicators = compile(indicatorStrategy());
    static const auto onKeeping = compile(keepingStrategy());
    return keeping ? onKeeping : indicators ? onIndicators : plain;
}

// The registry is attached only on request, so the plain strategy runs on the default options.
// Each call makes a new registry, and services do not share one through here.
BlueprintRuntimeService::Options options(bool indicators)
{
    BlueprintRuntimeService::Options o;
    if (indicators)
        o.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    return o;
}

// Makes a fixed price series, the same on every run, and puts it in a state ready for a backtest.
// The slow wave repeats about every 628 bars and the fast one about every 9, and the close stays
// between 94.7 and 105.3, crossing 100 again and again.
BlueprintRuntimeState seeded(int bars)
{
    BlueprintBacktestCandles k;
    for (auto* s : {&k.open, &k.high, &k.low, &k.close, &k.volume})
        s->reserve(std::size_t(bars));
    k.time.reserve(std::size_t(bars));
    double price = 100;
    for (int i = 0; i < bars; ++i) {
        // For i = 0 this is 100. For i = 1 it is 100 + 0.050 + 0.193, about 100.243; that bar
        // opens at the previous close of 100, with its high near 100.344 and its low at 99.9.
        const double next = 100 + 5 * std::sin(i * 0.01) + 0.3 * std::sin(i * 0.7);
        k.open.push_back(price);
        // Taking the larger of open and close first, and the smaller for the low, keeps both
        // inside the bar's range for rising and falling bars alike.
        k.high.push_back(std::max(price, next) * 1.001);
        k.low.push_back(std::min(price, next) * 0.999);
        k.close.push_back(next);
        k.volume.push_back(1.0);
        k.time.push_back(kT0 + qint64(i) * 60000);
        price = next;
    }
    BlueprintRuntimeState s;
    // The candles are moved into the state, so k must not be read after this.
    setBacktestCandles(s, QStringLiteral("BTCUSDT"), std::move(k));
    // The interval has to agree with the 60000 ms step between the bar times above.
    s.set("backtest.interval", "1m");
    s.set("backtest.primarySymbol", "BTCUSDT");
    s.set("backtest.initialCapital", 10000.0);
    s.set("backtest.enabled", true);
    return s;
}

// Runs every bar through the engine, handing the state returned by one pass to the next, and times
// the first and the last tenth apart. A cost that grows with the history shows up as a gap between
// the two figures.
void runBars(benchmark::State& bench, bool trace, bool indicators = false, bool keeping = false)
{
    const int bars = int(bench.range(0));
    const auto c = compiled(indicators, keeping);
    double firstUs = 0, lastUs = 0;
    qint64 fills = 0;
    for (auto _ : bench) {
        // Building the service and the candles is kept out of the timing; only the loop over the
        // bars counts.
        bench.PauseTiming();
        BlueprintRuntimeService service(options(indicators));
        BlueprintRuntimeState state = seeded(bars);
        bench.ResumeTiming();
        // At least 1, because it divides the segment times below and fewer than 10 bars would
        // otherwise give 0.
        const int tenth = std::max(1, bars / 10);
        auto segmentStart = std::chrono::steady_clock::now();
        for (int i = 0; i < bars; ++i) {
            // The pass takes no bar number as an argument; it travels in the state, so it has to
            // be written before each call.
            state.set("backtest.index", std::int64_t(i));
            auto r = service.executeBacktestPass(c, trace, state, kT0 + qint64(i) * 60000);
            // Despite the name this adds up order intents, which is also how the counter is
            // labelled.
            fills += qint64(r.orderIntents.size());
            state = std::move(r.nextRuntimeState);
            // With 2000 bars a tenth is 200: the clock is read after bar 199, restarted after bar
            // 1799 and read again after bar 1999, so both figures are means over 200 bars.
            if (i + 1 == tenth || i + 1 == bars) {
                const auto now = std::chrono::steady_clock::now();
                const double us = std::chrono::duration<double, std::micro>(now - segmentStart).count() / tenth;
                (i + 1 == tenth ? firstUs : lastUs) = us;
            }
            if (i + 1 == bars - tenth)
                segmentStart = std::chrono::steady_clock::now();
        }
    }
    bench.SetItemsProcessed(bench.iterations() * bars);
    bench.counters["us_per_bar_first_tenth"] = firstUs;
    bench.counters["us_per_bar_last_tenth"] = lastUs;
    // The intents are summed over all iterations and so are divided by them, whereas the two
    // segment times are those of the last iteration.
    bench.counters["intents"] = double(fills) / double(bench.iterations());
}

// The engine alone, one executeBacktestPass per bar.
void BM_BacktestBars(benchmark::State& bench)
{
    runBars(bench, false);
}
// One iteration is already a whole backtest, so the count is fixed at one instead of being left to
// the library.
BENCHMARK(BM_BacktestBars)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The backtest runner: every bar after the first through the prepared typed pass, the first through
// the engine. Only the first bar and the first and the last tenth are timed apart (a clock read per
// bar would cost a tenth of a typed bar).
void runRunner(benchmark::State& bench, bool indicators, bool keeping = false)
{
    // The counterpart of runBars() for the runner, which keeps the state itself: step() gets the
    // bar number and the time, and nothing is handed back in.
    const int bars = int(bench.range(0));
    const auto c = compiled(indicators, keeping);
    double firstUs = 0, lastUs = 0, firstBarMs = 0;
    qint64 fills = 0, fast = 0, trading = 0;
    // Built once and const, so each iteration starts its runner from the same candles.
    const BlueprintRuntimeState seed = seeded(bars);
    for (auto _ : bench) {
        bench.PauseTiming();
        BlueprintRuntimeService service(options(indicators));
        BlueprintBacktestRunner runner(service, c, seed);
        bench.ResumeTiming();
        const int tenth = std::max(1, bars / 10);
        auto segmentStart = std::chrono::steady_clock::now();
        for (int i = 0; i < bars; ++i) {
            const auto r = runner.step(i, kT0 + qint64(i) * 60000);
            fills += qint64(r.orderIntents.size());
            if (i == 0) {
                // segmentStart is not reset here, so the first bar is also part of the first
                // tenth. With 20000 bars a first bar of 1 ms adds 0.5 us to each of the 2000 bars
                // averaged there; compare the two tenths with that in mind.
                firstBarMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - segmentStart).count();
                // Asked after the first step, because that bar goes through the engine in either
                // case. Leaving the loop leads to the error below, which reports the runner's
                // reason.
                if (!runner.fastPathActive())
                    break;  // every bar through the engine: not what this measures
            }
            if (i + 1 == tenth || i + 1 == bars) {
                const auto now = std::chrono::steady_clock::now();
                const double us = std::chrono::duration<double, std::micro>(now - segmentStart).count() / tenth;
                (i + 1 == tenth ? firstUs : lastUs) = us;
            }
            if (i + 1 == bars - tenth)
                segmentStart = std::chrono::steady_clock::now();
        }
        // Read once per runner and summed, since each iteration has a runner of its own.
        fast += runner.fastBars();
        trading += runner.typedTradingBars();
        // Checked again after the loop, so a fast path that is no longer active at the end also
        // turns the result into an error rather than a misleading time.
        if (!runner.fastPathActive())
            bench.SkipWithError(runner.fastPathRefusal().toStdString().c_str());
    }
    bench.SetItemsProcessed(bench.iterations() * bars);
    bench.counters["us_per_bar_first_tenth"] = firstUs;
    bench.counters["us_per_bar_last_tenth"] = lastUs;
    bench.counters["intents"] = double(fills) / double(bench.iterations());
    // When every bar after the first is typed, 20000 bars give 19999 here; a lower figure means
    // more bars went to the engine.
    bench.counters["typed_bars"] = double(fast) / double(bench.iterations());
    bench.counters["typed_trading_bars"] = double(trading) / double(bench.iterations());
    bench.counters["ms_first_bar"] = firstBarMs;
}

void BM_BacktestRunnerBars(benchmark::State& bench)
{
    runRunner(bench, false);
}
// The second size is a hundred times the first, which makes a cost per bar that depends on the
// length of the run easy to see.
BENCHMARK(BM_BacktestRunnerBars)->Arg(20000)->Arg(2000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BacktestRunnerIndicatorBars(benchmark::State& bench)
{
    runRunner(bench, true);
}
// The same sizes as the plain strategy above, so the two can be compared line by line.
BENCHMARK(BM_BacktestRunnerIndicatorBars)->Arg(20000)->Arg(2000000)->Unit(benchmark::kMillisecond)->Iterations(1);

// With the indicators keeping values in the state map, through the runner and through the engine alone.
void BM_BacktestRunnerKeepingIndicatorBars(benchmark::State& bench)
{
    // The first flag attaches the indicator registry, the second selects the strategy; the second
    // alone would run indicator nodes without the registry.
    runRunner(bench, true, true);
}
BENCHMARK(BM_BacktestRunnerKeepingIndicatorBars)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BacktestKeepingIndicatorBars(benchmark::State& bench)
{
    runBars(bench, false, true, true);
}
// 2000 bars as in BM_BacktestIndicatorBars, so the two engine figures show what the added nodes
// cost.
BENCHMARK(BM_BacktestKeepingIndicatorBars)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Where a runner's time goes: each bar timed and put to the engine, typed bars without trading or
// typed bars that trade.
void BM_BacktestRunnerBarKinds(benchmark::State& bench)
{
    const int bars = int(bench.range(0));
    // The second argument chooses the strategy: 0 is the plain one, anything else the one on
    // indicators.
    const bool indicators = bench.range(1) != 0;
    const auto c = compiled(indicators);
    qint64 fast = 0, engine = 0, trading = 0;
    double engineUs = 0, typedUs = 0, tradingUs = 0;
    const BlueprintRuntimeState seed = seeded(bars);
    for (auto _ : bench) {
        bench.PauseTiming();
        BlueprintRuntimeService service(options(indicators));
        BlueprintBacktestRunner runner(service, c, seed);
        bench.ResumeTiming();
        for (int i = 0; i < bars; ++i) {
            // The kind of a bar is known only afterwards, from which of the runner's counters
            // moved, so both are noted before the step and outside the timed stretch.
            const qint64 engineBefore = runner.engineBars();
            const qint64 tradingBefore = runner.typedTradingBars();
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(runner.step(i, kT0 + qint64(i) * 60000));
            // The time is added to exactly one of three sums. The engine counter is looked at
            // first, then the trading one, and a bar that moved neither is a typed bar without
            // trading.
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            (runner.engineBars() != engineBefore              ? engineUs
             : runner.typedTradingBars() != tradingBefore ? tradingUs
                                                          : typedUs) += us;
        }
        fast += runner.fastBars();
        engine += runner.engineBars();
        trading += runner.typedTradingBars();
    }
    bench.SetItemsProcessed(bench.iterations() * bars);
    // Trading bars are counted among the fast ones, so they are subtracted: 1000 fast bars with 10
    // trading leave a divisor of 990. A kind that did not occur reports 0 instead of dividing by
    // zero.
    bench.counters["us_per_typed_bar"] = fast > trading ? typedUs / double(fast - trading) : 0.0;
    bench.counters["us_per_typed_trading_bar"] = trading > 0 ? tradingUs / double(trading) : 0.0;
    bench.counters["us_per_engine_bar"] = engine > 0 ? engineUs / double(engine) : 0.0;
}
// Read the counters here rather than the total time, which also holds two clock reads for every
// bar.
BENCHMARK(BM_BacktestRunnerBarKinds)
    ->Args({200000, 0})
    ->Args({200000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_BacktestBarsWithTraces(benchmark::State& bench)
{
    runBars(bench, true);
}
// Same strategy and sizes as BM_BacktestBars, so the difference between the two is the price of
// the traces.
BENCHMARK(BM_BacktestBarsWithTraces)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The indicator strategy through the engine alone.
void BM_BacktestIndicatorBars(benchmark::State& bench)
{
    runBars(bench, false, true);
}
// The plain strategy is also run at 2000 bars through the engine, which gives the figure to
// compare with.
BENCHMARK(BM_BacktestIndicatorBars)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A paper pass of the largest built-in template; the default gateway fetches nothing.
void BM_PaperPassLargestTemplate(benchmark::State& bench)
{
    std::optional<BlueprintDocument> largest;
    for (const QString& id : BlueprintTemplateLibrary::builtInIds()) {
        auto doc = BlueprintTemplateLibrary::buildTemplate(id, 0);
        // An id that yields no document is passed over, and among templates of equal size the
        // first one stays, since only a larger one replaces it.
        if (doc && (!largest || doc->nodes().size() > largest->nodes().size()))
            largest = doc;
    }
    const auto r = BlueprintCompilerService().compile(*largest);
    // Unlike compile() above, a failure here marks just this benchmark and lets the others run.
    if (!r.compiled) {
        bench.SkipWithError("largest template does not compile");
        return;
    }
    const auto c = std::make_shared<const CompiledBlueprint>(*r.compiled);
    BlueprintRuntimeService service;
    BlueprintRuntimeState state;
    qint64 now = kT0;
    for (auto _ : bench) {
        // Blocks until the coroutine has finished, running an event loop meanwhile, so passes
        // never overlap and each timing covers a whole pass.
        auto result = QCoro::waitFor(service.executeOnce(c, false, QStringLiteral("paper"), state, now));
        // The next pass continues from this state, so the passes form one running session and not
        // repeated first passes.
        state = std::move(result.nextRuntimeState);
        // The engine's time moves on by one second per pass whatever the real duration: 60 passes
        // cover one minute.
        now += 1000;
    }
    // Shows how large the chosen template is, since a change to the built-in set can change both
    // the choice and the time.
    bench.counters["nodes"] = double(largest->nodes().size());
}
BENCHMARK(BM_PaperPassLargestTemplate)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // waitFor() in the paper benchmark runs an event loop, which needs the application object to
    // exist first.
    QCoreApplication app(argc, argv);
    // Done once before the benchmarks, so the registration is not counted in one of them.
    Translation::ensureRegistered();
    // Takes the library's own options out of the arguments before the benchmarks are selected and
    // run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
