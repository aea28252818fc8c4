// The backtest runner against the engine alone: bar by bar the same results, and the same state.

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <random>

#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/runtime_engine/blueprint_backtest_runner.h"
#include "blueprint_core/services/templates.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_runtime/runtime_test_support.h"

namespace morvi::test {
namespace {

class BacktestRunnerTest : public RuntimeTest
{
};

// 600 one-minute candles: a slow wave, a fast ripple and wicks, so crosses, stops and targets happen.
std::vector<Candle> waveCandles(int count = 600)
{
    std::vector<Candle> bars;
    double prev = 100;
    for (int i = 0; i < count; ++i) {
        const double close = 100 + 6 * std::sin(i / 23.0) + 1.5 * std::sin(i / 3.7) + 0.4 * std::sin(i * 1.3);
        const double wick = 0.25 + 0.2 * std::abs(std::sin(i * 0.61));
        bars.push_back({prev, std::max(prev, close) + wick, std::min(prev, close) - wick, close});
        prev = close;
    }
    return bars;
}

// The throughput benchmark's strategy: 20 nodes from the bar-close event to entries, closes and risk rules.
GraphBuilder benchStrategyGraph()
{
    GraphBuilder g;
    g.node("bar", "event.on_bar_close", R"({"timeframe":"1m"})")
        .node("sel", "market.symbol_selector")
        .node("k", "market.get_ohlcv", R"({"limit":200})")
        .node("pos", "market.position_state")
        .node("fast", "math.expression", R"({"expression":"a * 1.0","variableCount":1})")
        .node("slow", "math.expression", R"({"expression":"a * 0 + 100","variableCount":1})")
        .node("cmp", "logic.compare", R"({"operator":">","rightConst":"100"})")
        .node("xo", "logic.cross_over")
        .node("xu", "logic.cross_under")
        .node("flat", "bool.expression", R"({"expression":"a and b <= 0","variableCount":2})")
        .node("eUp", "logic.edge_trigger")
        .node("eDown", "logic.edge_trigger")
        .node("entry", "strategy.entry", R"({"qtyMode":"percent","qty":10})")
        .node("close", "strategy.close")
        .node("val", "risk.order_validation", R"({"minQty":0.0001})")
        .node("st", "risk.stop_take_rule", R"({"stopLossPct":1,"takeProfitPct":2})")
        .node("rate", "risk.max_order_rate", R"({"maxPerMinute":10})")
        .node("var", "state.var_set", R"({"key":"last"})")
        .node("count", "state.counter")
        .node("ifelse", "logic.if_else");
    g.data("sel", "symbol", "k", "symbol");
    g.data("sel", "symbol", "pos", "symbol");
    g.data("k", "close", "fast", "a");
    g.data("k", "close", "slow", "a");
    g.data("fast", "value", "xo", "a");
    g.data("slow", "value", "xo", "b");
    g.data("fast", "value", "xu", "a");
    g.data("slow", "value", "xu", "b");
    g.data("fast", "value", "cmp", "left");
    g.data("xo", "result", "flat", "a");
    g.data("pos", "qty", "flat", "b");
    g.data("flat", "result", "eUp", "condition");
    g.data("xu", "result", "eDown", "condition");
    g.data("cmp", "result", "ifelse", "condition");
    g.data("fast", "value", "var", "value");
    g.data("val", "intent", "entry", "riskInputs");
    g.data("st", "intent", "entry", "riskInputs");
    g.data("rate", "intent", "entry", "riskInputs");
    g.data("val", "intent", "close", "riskInputs");
    g.event("bar", "out", "ifelse", "eventIn");
    g.event("ifelse", "trueOut", "eUp", "eventIn");
    g.event("bar", "out", "eDown", "eventIn");
    g.event("bar", "out", "count", "eventIn");
    g.event("eUp", "eventOut", "entry", "eventIn");
    g.event("eDown", "eventOut", "close", "eventIn");
    g.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    return g;
}

// The benchmark's strategy on indicators: EMA 21 over EMA 55 enters while flat, EMA 21 under the
// Bollinger middle closes, ATR into the var, RSI evaluated with nothing reading it.
GraphBuilder indicatorStrategyGraph()
{
    GraphBuilder g;
    g.node("bar", "event.on_bar_close", R"({"timeframe":"1m"})")
        .node("sel", "market.symbol_selector")
        .node("k", "market.get_ohlcv", R"({"limit":200})")
        .node("pos", "market.position_state")
        .node("ema21", "indicator.ema", R"({"period":21})")
        .node("ema55", "indicator.ema", R"({"period":55})")
        .node("rsi", "indicator.rsi", R"({"period":14})")
        .node("atr", "indicator.atr", R"({"period":14})")
        .node("bb", "indicator.bb", R"({"period":20})")
        .node("xo", "logic.cross_over")
        .node("xu", "logic.cross_under")
        .node("eUp", "logic.edge_trigger")
        .node("eDown", "logic.edge_trigger")
        .node("entry", "strategy.entry", R"({"qtyMode":"percent","qty":10})")
        .node("close", "strategy.close")
        .node("val", "risk.order_validation", R"({"minQty":0.0001})")
        .node("st", "risk.stop_take_rule", R"({"stopLossPct":1,"takeProfitPct":2})")
        .node("rate", "risk.max_order_rate", R"({"maxPerMinute":10})")
        .node("var", "state.var_set", R"({"key":"last"})")
        .node("count", "state.counter")
        .node("ifelse", "logic.if_else");
    g.data("sel", "symbol", "k", "symbol");
    g.data("sel", "symbol", "pos", "symbol");
    for (const char* to : {"ema21", "ema55", "rsi", "atr", "bb"})
        g.data("k", "close", to, "series");
    g.data("ema21", "value", "xo", "a");
    g.data("ema55", "value", "xo", "b");
    g.data("ema21", "value", "xu", "a");
    g.data("bb", "middle", "xu", "b");
    g.data("xo", "result", "eUp", "condition");
    g.data("xu", "result", "eDown", "condition");
    g.data("pos", "isFlat", "ifelse", "condition");
    g.data("atr", "value", "var", "value");
    g.data("val", "intent", "entry", "riskInputs");
    g.data("st", "intent", "entry", "riskInputs");
    g.data("rate", "intent", "entry", "riskInputs");
    g.data("val", "intent", "close", "riskInputs");
    g.event("bar", "out", "ifelse", "eventIn");
    g.event("ifelse", "trueOut", "eUp", "eventIn");
    g.event("bar", "out", "eDown", "eventIn");
    g.event("bar", "out", "count", "eventIn");
    g.event("eUp", "eventOut", "entry", "eventIn");
    g.event("eDown", "eventOut", "close", "eventIn");
    g.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    return g;
}

// SMA, RSI, ATR and Bollinger over windows longer than their periods and an EMA over full windows, on
// four candle series, each value kept in the state; an SMA crossing the middle band trades.
GraphBuilder rollingTailsGraph()
{
    GraphBuilder g;
    g.node("bar", "event.on_bar_close")
        .node("sel", "market.symbol_selector")
        .node("k", "market.get_ohlcv", R"({"limit":40})")
        .node("sma", "indicator.sma", R"({"period":7})")
        .node("rsi", "indicator.rsi", R"({"period":14})")
        .node("atr", "indicator.atr", R"({"period":9})")
        .node("bb", "indicator.bb", R"({"period":20})")
        .node("ema", "indicator.ema", R"({"period":9})")
        .node("xo", "logic.cross_over")
        .node("xu", "logic.cross_under")
        .node("eUp", "logic.edge_trigger")
        .node("eDown", "logic.edge_trigger")
        .node("entry", "strategy.entry", R"({"qtyMode":"percent","qty":10})")
        .node("close", "strategy.close")
        .node("val", "risk.order_validation", R"({"minQty":0.0001})");
    g.data("sel", "symbol", "k", "symbol");
    g.data("k", "low", "sma", "series");
    g.data("k", "close", "rsi", "series");
    g.data("k", "high", "atr", "series");
    g.data("k", "open", "bb", "series");
    g.data("k", "close", "ema", "series");
    // Each value as a number into its own variable.
    const std::pair<const char*, const char*> kept[] = {
        {"sma", "value"}, {"rsi", "value"}, {"atr", "value"}, {"bb", "upper"}, {"bb", "middle"}, {"bb", "lower"}, {"ema", "value"}};
    for (const auto& [node, port] : kept) {
        const QString name = QStringLiteral("%1_%2").arg(node, port);
        g.node(QStringLiteral("n_") + name, "math.expression", R"({"expression":"a * 1","variableCount":1})")
            .node(QStringLiteral("v_") + name, "state.var_set", QStringLiteral(R"({"key":"%1"})").arg(name).toUtf8().constData());
        g.data(node, port, QStringLiteral("n_") + name, "a");
        g.data(QStringLiteral("n_") + name, "value", QStringLiteral("v_") + name, "value");
    }
    g.data("sma", "value", "xo", "a");
    g.data("bb", "middle", "xo", "b");
    g.data("sma", "value", "xu", "a");
    g.data("bb", "middle", "xu", "b");
    g.data("xo", "result", "eUp", "condition");
    g.data("xu", "result", "eDown", "condition");
    g.data("val", "intent", "entry", "riskInputs");
    g.data("val", "intent", "close", "riskInputs");
    g.event("f1", "bar", "out", "eUp", "eventIn").event("f2", "bar", "out", "eDown", "eventIn");
    g.event("f3", "eUp", "eventOut", "entry", "eventIn").event("f4", "eDown", "eventOut", "close", "eventIn");
    g.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    return g;
}

// Indicators on every kind of input and into every kind of reader: other candle series, a window
// shorter than the period, an indicator of an indicator, no series at all, bands into expressions,
// compares and selects, an indicator as a strategy node's condition.
GraphBuilder indicatorMixGraph(const char* limit)
{
    GraphBuilder g;
    g.node("bar", "event.on_bar_close")
        .node("sel", "market.symbol_selector")
        .node("k", "market.get_ohlcv", limit)
        .node("pos", "market.position_state")
        .node("emaHigh", "indicator.ema", R"({"period":55})")
        .node("emaMix", "indicator.ema", R"({"period":"9"})")
        .node("smaMix", "indicator.sma", R"({"period":7})")
        .node("bb", "indicator.bb", R"({"period":12})")
        .node("rsiVol", "indicator.rsi", R"({"period":5})")
        .node("emaOfRsi", "indicator.ema", R"({"period":4})")
        .node("atrNone", "indicator.atr")
        .node("smaNone", "indicator.sma", R"({"period":900})")
        .node("width", "math.expression", R"({"expression":"(a - b) / c + d * 0","variableCount":4})")
        .node("low", "logic.compare", R"({"operator":"<"})")
        .node("pick", "logic.select_value")
        .node("xo", "logic.cross_over")
        .node("xu", "logic.cross_under")
        .node("eUp", "logic.edge_trigger")
        .node("eDown", "logic.edge_trigger")
        .node("entry", "strategy.entry", R"({"qtyMode":"percent","qty":10})")
        .node("close", "strategy.close")
        .node("val", "risk.order_validation", R"({"minQty":0.0001})")
        .node("var", "state.var_set", R"({"key":"width"})");
    g.data("sel", "symbol", "k", "symbol");
    g.data("sel", "symbol", "pos", "symbol");
    g.data("k", "high", "emaHigh", "series");
    g.data("k", "hlc3", "emaMix", "series");
    g.data("k", "ohlc4", "smaMix", "series");
    g.data("k", "series", "bb", "series");
    g.data("k", "volume", "rsiVol", "series");
    g.data("rsiVol", "value", "emaOfRsi", "series");
    g.data("bb", "upper", "width", "a");
    g.data("bb", "lower", "width", "b");
    g.data("bb", "middle", "width", "c");
    g.data("smaNone", "value", "width", "d");
    g.data("width", "value", "var", "value");
    g.data("k", "close", "low", "left");
    g.data("bb", "lower", "low", "right");
    g.data("low", "result", "pick", "condition");
    g.data("smaMix", "value", "pick", "trueValue");
    g.data("emaMix", "value", "pick", "falseValue");
    g.data("pick", "result", "xo", "a");
    g.data("emaHigh", "value", "xo", "b");
    g.data("emaMix", "value", "xu", "a");
    g.data("atrNone", "value", "xu", "b");
    g.data("xo", "result", "eUp", "condition");
    g.data("xu", "result", "eDown", "condition");
    g.data("emaOfRsi", "value", "entry", "when");
    g.data("val", "intent", "entry", "riskInputs");
    g.data("val", "intent", "close", "riskInputs");
    g.event("f1", "bar", "out", "eUp", "eventIn").event("f2", "bar", "out", "eDown", "eventIn");
    g.event("f3", "eUp", "eventOut", "entry", "eventIn").event("f4", "eDown", "eventOut", "close", "eventIn");
    g.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    return g;
}

// A seeded graph of the node kinds a strategy is built from: market values into expressions,
// compares and crosses, their results into edge triggers, gates and entries, var and counter state.
// barParams: the bar event's (a timeframe longer than the candles' fires it on some bars only).
BlueprintDocument randomGraph(unsigned seed, const char* barParams = "{}")
{
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    GraphBuilder g;
    g.node("bar", "event.on_bar_close", barParams).node("sel", "market.symbol_selector");
    g.node("k", "market.get_ohlcv", QStringLiteral(R"({"limit":%1})").arg(20 + pick(60)).toUtf8().constData());
    g.node("pos", "market.position_state").node("count", "state.counter");
    g.data("s1", "sel", "symbol", "k", "symbol").data("s2", "sel", "symbol", "pos", "symbol");
    g.event("c0", "bar", "out", "count", "eventIn");
    struct Out
    {
        QString node, port;
    };
    std::vector<Out> numbers{{"k", "close"}, {"k", "high"}, {"k", "low"}, {"k", "hlc3"}, {"pos", "qty"},
                             {"pos", "unrealizedPnl"}, {"count", "value"}, {"k", "series"}};
    // A condition that turns often: the bar closed above its open.
    g.node("up", "logic.compare", R"({"operator":">"})");
    g.data("s3", "k", "close", "up", "left").data("s4", "k", "open", "up", "right");
    std::vector<Out> bools{{"pos", "isFlat"}, {"up", "result"}};
    int id = 0;
    auto next = [&](const char* prefix) { return QString::fromLatin1(prefix) + QString::number(id++); };
    const char* formulas[] = {"a - b", "a * 0.5 + b * 0.5", "a > b ? a : b", "(a + b) / 2 - a % 3",
                              "a / (b - b)", "-a + b * 2", "a >= b and not (b < 0)", "a != b || a == 100"};
    const char* ops[] = {">", "<", ">=", "<=", "=="};
    const int steps = 6 + pick(6);
    for (int s = 0; s < steps; ++s) {
        const Out x = numbers[std::size_t(pick(int(numbers.size())))];
        const Out y = numbers[std::size_t(pick(int(numbers.size())))];
        switch (pick(6)) {
        case 0: {
            const QString n = next("m");
            g.node(n, "math.expression",
                   QStringLiteral(R"({"expression":"%1","variableCount":2})").arg(formulas[pick(6)]).toUtf8().constData());
            g.data(next("d"), x.node, x.port, n, "a").data(next("d"), y.node, y.port, n, "b");
            numbers.push_back({n, "value"});
            break;
        }
        case 1: {
            const QString n = next("b");
            g.node(n, "bool.expression",
                   QStringLiteral(R"({"expression":"%1","variableCount":2})").arg(formulas[6 + pick(2)]).toUtf8().constData());
            g.data(next("d"), x.node, x.port, n, "a").data(next("d"), y.node, y.port, n, "b");
            bools.push_back({n, "result"});
            break;
        }
        case 2: {
            const QString n = next("c");
            g.node(n, "logic.compare", QStringLiteral(R"({"operator":"%1"})").arg(ops[pick(5)]).toUtf8().constData());
            g.data(next("d"), x.node, x.port, n, "left").data(next("d"), y.node, y.port, n, "right");
            bools.push_back({n, "result"});
            break;
        }
        case 3: {
            const QString n = next("x");
            g.node(n, pick(2) ? "logic.cross_over" : "logic.cross_under");
            g.data(next("d"), x.node, x.port, n, "a").data(next("d"), y.node, y.port, n, "b");
            bools.push_back({n, "result"});
            break;
        }
        case 4: {
            const QString n = next("v");
            g.node(n, "state.var_set", R"({"key":"shared"})");
            g.data(next("d"), x.node, x.port, n, "value");
            const QString r = next("g");
            g.node(r, "state.var_get", R"({"key":"shared"})");
            numbers.push_back({r, "value"});
            break;
        }
        default: {
            const QString n = next("t");
            g.node(n, pick(2) ? "tool.sub" : "tool.div");
            g.data(next("d"), x.node, x.port, n, "a").data(next("d"), y.node, y.port, n, "b");
            numbers.push_back({n, "value"});
            break;
        }
        }
    }
    g.node("val", "risk.order_validation", R"({"minQty":0.0001})")
        .node("st", "risk.stop_take_rule", R"({"stopLossPct":0.8,"takeProfitPct":1.2})")
        .node("rate", "risk.max_order_rate", R"({"maxPerMinute":1})")
        .node("size", "risk.max_position_size", R"({"maxPositionQty":8})")
        .node("cool", "risk.cooldown_after_loss", R"({"cooldownSec":600})")
        .node("daily", "risk.daily_consecutive_loss_cooldown", R"({"maxConsecutiveLosses":2,"cooldownSec":1800})");
    const char* risks[] = {"rate", "size", "cool", "daily"};
    // Order and strategy nodes with their params; a block takes two conditions, the rest an event.
    struct OrderKind
    {
        const char* schema;
        const char* params;
    };
    const OrderKind kinds[] = {
        {"strategy.entry", R"({"direction":"short","qtyMode":"fixed","qty":500})"},
        {"strategy.entry", R"({"qtyMode":"percent","qty":5})"},
        {"strategy.entry", R"({"qtyMode":"percent","qty":8,"stopLossPct":0.5,"takeProfitPct":0.9,"comment":"tp"})"},
        {"strategy.close", "{}"},
        {"strategy.close", R"({"qtyMode":"percent","qty":50})"},
        {"strategy.close_all", "{}"},
        {"order.place_market", R"({"side":"buy","qtyMode":"fixed","qty":300})"},
        {"order.place_market", R"({"side":"auto","qtyMode":"percent","qty":4})"},
        {"order.place_limit", R"({"side":"sell","qty":400,"priceOffsetPct":0.05})"},
        {"order.close_position", R"({"qtyMode":"quantity","qty":2})"},
        {"strategy.entry_block", R"({"qtyMode":"percent","qty":6})"},
        {"strategy.exit_block", "{}"},
    };
    const int orders = 2 + pick(3);
    for (int o = 0; o < orders; ++o) {
        const Out cond = bools[std::size_t(pick(int(bools.size())))];
        const QString edge = next("e");
        g.node(edge, "logic.edge_trigger");
        g.data(next("d"), cond.node, cond.port, edge, "condition");
        QString from = "bar", port = "out";
        if (pick(3) == 0) {
            const QString gate = next("gate");
            g.node(gate, pick(2) ? "logic.gate" : "logic.once_per_bar", R"({"cooldownSec":120})");
            g.event(next("f"), from, port, gate, "eventIn");
            from = gate;
            port = "eventOut";
        }
        g.event(next("f"), from, port, edge, "eventIn");
        const QString order = next("o");
        const OrderKind& kind = kinds[pick(int(std::size(kinds)))];
        g.node(order, kind.schema, kind.params);
        const QString schema = QString::fromLatin1(kind.schema);
        if (schema.endsWith(u"_block")) {
            const Out other = bools[std::size_t(pick(int(bools.size())))];
            g.data(next("d"), cond.node, cond.port, order, "longCondition");
            g.data(next("d"), other.node, other.port, order, "shortCondition");
        } else if (schema.startsWith(u"strategy.") && pick(3) == 0) {
            const Out when = bools[std::size_t(pick(int(bools.size())))];
            g.data(next("d"), when.node, when.port, order, "when");
        }
        if (schema == u"order.place_market" && pick(2) == 0)
            g.data(next("d"), cond.node, cond.port, order, "sideInput");
        if (!schema.contains(u"close") && !schema.contains(u"exit"))
            g.data(next("d"), "st", "intent", order, "riskInputs");
        if (pick(2) == 0)
            g.data(next("d"), risks[pick(4)], "intent", order, "riskInputs");
        g.data(next("d"), "val", "intent", order, "riskInputs");
        g.event(next("f"), edge, "eventOut", order, "eventIn");
        // A follow-up reached only when the order node fired.
        if (schema.startsWith(u"strategy.") && !schema.endsWith(u"_block") && pick(2) == 0) {
            const QString after = next("n");
            g.node(after, "state.counter");
            g.event(next("f"), order, "eventOut", after, "eventIn");
        }
    }
    if (seed % 4 == 0) {
        g.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"spot"})");
        return g.doc();
    }
    g.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    return g.doc();
}

struct RunOutcome
{
    qint64 fastBars = 0;
    qint64 tradingBars = 0;  // typed bars that traded
    qint64 intents = 0;
    QString refusal;
};

// What a caller writes into a state after bar i, between that bar and the next.
using BetweenBars = std::function<void(int, BlueprintRuntimeState&)>;

// Runs both ways over the candles; every result and, every stateEvery bars and at the end, the state agree.
// typedCandles: the runner is handed the candles as typed lists, the engine as JSON lists.
// betweenBars: written after each bar into the engine's state and the runner's state between bars alike; with
// betweenPrefixes the runner brings only the keys under them up to date for it.
RunOutcome expectSameRun(const std::shared_ptr<const CompiledBlueprint>& compiled, const std::vector<Candle>& bars,
                         const QString& label, BlueprintRuntimeService::Options options = {}, int stateEvery = 50,
                         bool typedCandles = false, const BetweenBars& betweenBars = {},
                         const QStringList& betweenPrefixes = {})
{
    BlueprintRuntimeService engine(options);
    BlueprintRuntimeService fast(options);
    BlueprintRuntimeState state = seedBacktest(bars);
    BlueprintBacktestRunner runner(fast, compiled, typedCandles ? seedBacktestTyped(bars) : state);
    qint64 intents = 0;
    for (int i = 0; i < int(bars.size()); ++i) {
        state.set("backtest.index", std::int64_t(i));
        const qint64 now = kT0 + qint64(i) * kMinute;
        BlueprintRuntimeExecuteResult expected = engine.executeBacktestPass(compiled, false, state, now);
        state = expected.nextRuntimeState;
        const BlueprintRuntimeExecuteResult got = runner.step(i, now);
        intents += i > 0 ? qint64(got.orderIntents.size()) : 0;  // the first bar always runs through the engine
        const std::string want = writeJson(expected.toJson(false));
        const std::string have = writeJson(got.toJson(false));
        if (want != have) {
            ADD_FAILURE() << label.toStdString() << " bar " << i << "\nengine: " << want << "\nrunner: " << have;
            break;
        }
        if ((i % stateEvery == stateEvery - 1 || i + 1 == int(bars.size())) && !(runner.state() == state)) {
            ADD_FAILURE() << label.toStdString() << " state differs at bar " << i << "\nengine: "
                          << writeJson(state.toJson()) << "\nrunner: " << writeJson(runner.state().toJson());
            break;
        }
        if (betweenBars) {
            betweenBars(i, state);
            betweenBars(i, betweenPrefixes.isEmpty() ? runner.stateBetweenBars() : runner.stateBetweenBars(betweenPrefixes));
        }
    }
    return {runner.fastBars(), runner.typedTradingBars(), intents, runner.fastPathRefusal()};
}

TEST_F(BacktestRunnerTest, SameResultsAndStateAsTheEngineBarByBar)
{
    // An indicator registry that evaluates none of the graph's nodes: the trading part still asks it first.
    class OtherIndicators : public BlueprintRuntimeIndicatorRegistry
    {
    public:
        std::optional<JsonObject> evaluateNode(const JsonObject&, const QString&, const JsonObject&,
                                               BlueprintRuntimeState&, const QString& schemaId) override
        {
            return handles(schemaId) ? std::optional<JsonObject>(JsonObject{{"value", 1.0}}) : std::nullopt;
        }
        bool handles(const QString& schemaId) const override { return schemaId == u"indicator.rsi"; }
    };
    BlueprintRuntimeService::Options otherIndicators;
    otherIndicators.indicators = std::make_shared<OtherIndicators>();
    struct Case
    {
        QString label;
        BlueprintDocument doc;
        std::vector<Candle> bars;
        BlueprintRuntimeService::Options options = {};
    };
    std::vector<Case> cases{{"hand strategy", handStrategyGraph().doc(), handCandles()},
                            {"benchmark strategy", benchStrategyGraph().doc(), waveCandles()},
                            {"registry for other nodes", handStrategyGraph().doc(), handCandles(), otherIndicators}};
    // An event loop: the walk is cut at its visit limit and warns, every bar.
    GraphBuilder loop = benchStrategyGraph();
    loop.node("again", "state.counter").event("loop1", "count", "eventOut", "again", "eventIn");
    loop.event("loop2", "again", "eventOut", "count", "eventIn");
    cases.push_back({"event loop", loop.doc(), waveCandles(120)});
    // Orders on every bar: the order queue passes its 500 entries.
    GraphBuilder busy;
    busy.node("bar", "event.on_bar_close")
        .node("buy", "order.place_market", R"({"side":"buy","qty":200})")
        .node("out", "strategy.close_all")
        .event("f1", "bar", "out", "buy", "eventIn")
        .event("f2", "bar", "out", "out", "eventIn")
        .metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    cases.push_back({"orders on every bar", busy.doc(), waveCandles(560)});
    // The bar event's output read by the data pass: there it gives it without the event.
    GraphBuilder read;
    read.node("bar", "event.on_bar_close")
        .node("buy", "order.place_market", R"({"side":"buy","qty":200})")
        .node("seen", "state.var_set", R"({"key":"seen"})")
        .event("r1", "bar", "out", "buy", "eventIn")
        .data("r2", "bar", "time", "seen", "value")
        .metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    cases.push_back({"bar event read as data", read.doc(), waveCandles(120)});
    for (unsigned seed = 1; seed <= 24; ++seed)
        cases.push_back({QStringLiteral("random graph %1").arg(seed), randomGraph(seed), waveCandles(300)});
    // The event flow on every fifth bar only: the bars between run the data pass alone.
    for (unsigned seed = 1; seed <= 6; ++seed)
        cases.push_back({QStringLiteral("random graph %1 on 5m bars").arg(seed), randomGraph(seed, R"({"timeframe":"5m"})"),
                         waveCandles(300)});
    qint64 trading = 0;
    for (const Case& c : cases) {
        const RunOutcome r = expectSameRun(uncompiled(c.doc), c.bars, c.label, c.options);
        EXPECT_TRUE(r.refusal.isEmpty()) << c.label.toStdString() << ": " << r.refusal.toStdString();
        // Only the first bar goes through the engine; bars that trade stay typed too.
        EXPECT_EQ(r.fastBars, qint64(c.bars.size()) - 1) << c.label.toStdString();
        if (r.intents > 0) {
            EXPECT_GT(r.tradingBars, 0) << c.label.toStdString();
        }
        trading += r.tradingBars;
    }
    EXPECT_GT(trading, 200);
}

// And/or chains whose left operands decide the result on some bars and not on others, beside fused compares,
// equality tests and ternaries: each result is stored every bar, so a wrong one shows in the state.
TEST_F(BacktestRunnerTest, LogicalChainsGiveTheEnginesValues)
{
    struct Case
    {
        const char* schema;
        const char* expression;
    };
    const Case cases[] = {
        {"bool.expression", "a > b and c > d or e"},
        {"bool.expression", "a and (b < c or d > 100) and not e"},
        {"bool.expression", "a < 100 or b > c and (d or e)"},
        {"bool.expression", "(a or b) and (c > 101 or d) and e"},
        {"bool.expression", "a != b and c or d == e"},
        {"bool.expression", "a and b ? c > 100 or d : e and a"},
        {"bool.expression", "c and a > b and not e and (d or a < 100) and b > 100"},
        {"bool.expression", "e or a < b or c or (d and b > 101) or a > 101"},
        {"math.expression", "(a > b and c > 100) * 2 + (d or e) - (a < 99 or b > 101)"},
        {"math.expression", "a > b and d ? a - b : (e or c < 100) * 3"},
    };
    GraphBuilder g;
    g.node("bar", "event.on_bar_close", R"({"timeframe":"1m"})")
        .node("sel", "market.symbol_selector")
        .node("k", "market.get_ohlcv", R"({"limit":50})")
        .node("pos", "market.position_state")
        .node("up", "logic.compare", R"({"operator":">"})")
        .node("entry", "strategy.entry", R"({"qtyMode":"percent","qty":10})")
        .node("out", "strategy.close")
        .node("eUp", "logic.edge_trigger")
        .node("eDown", "logic.edge_trigger");
    g.data("sel", "symbol", "k", "symbol").data("sel", "symbol", "pos", "symbol");
    g.data("k", "close", "up", "left").data("k", "open", "up", "right");
    g.data("up", "result", "eUp", "condition").data("k", "close", "eDown", "condition");
    g.event("bar", "out", "eUp", "eventIn").event("bar", "out", "eDown", "eventIn");
    g.event("eUp", "eventOut", "entry", "eventIn").event("eDown", "eventOut", "out", "eventIn");
    // a..e: close, open, a truth that turns often, the high and whether the position is flat.
    const std::pair<const char*, const char*> inputs[] = {
        {"k", "close"}, {"k", "open"}, {"up", "result"}, {"k", "high"}, {"pos", "isFlat"}};
    int at = 0;
    for (const Case& c : cases) {
        const QString n = QStringLiteral("x%1").arg(at);
        g.node(n, c.schema,
               QStringLiteral(R"({"expression":"%1","variableCount":5})").arg(c.expression).toUtf8().constData());
        for (int v = 0; v < 5; ++v)
            g.data(inputs[v].first, inputs[v].second, n, QString(QChar(u'a' + v)));
        g.node(n + QStringLiteral("_var"), "state.var_set", QStringLiteral(R"({"key":"%1"})").arg(n).toUtf8().constData());
        g.data(n, c.schema == std::string_view("bool.expression") ? "result" : "value", n + QStringLiteral("_var"), "value");
        ++at;
    }
    g.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    const RunOutcome r = expectSameRun(uncompiled(g.doc()), waveCandles(240), QStringLiteral("logical chains"), {}, 1);
    EXPECT_TRUE(r.refusal.isEmpty()) << r.refusal.toStdString();
    EXPECT_EQ(r.fastBars, 239);
}

// Cycles of flow connections (the compiler refuses them; the engine bounds them): the typed walk visits what the
// engine visits, the event kept along one cycle and dying out along the other, and stops at the same limit unsaid.
TEST_F(BacktestRunnerTest, AFlowCycleStopsAtTheEnginesVisitLimit)
{
    GraphBuilder g;
    g.node("bar", "event.on_bar_close", R"({"timeframe":"1m"})")
        .node("sel", "market.symbol_selector")
        .node("k", "market.get_ohlcv", R"({"limit":20})")
        .node("up", "logic.compare", R"({"operator":">"})")
        .node("once", "logic.once_per_bar")
        .node("branch", "logic.if_else")
        .node("hits", "state.counter")
        .node("ping", "state.counter")
        .node("pong", "state.counter");
    g.data("sel", "symbol", "k", "symbol").data("k", "close", "up", "left").data("k", "open", "up", "right");
    g.data("up", "result", "branch", "condition");
    g.event("bar", "out", "once", "eventIn").event("once", "eventOut", "branch", "eventIn");
    g.event("branch", "falseOut", "once", "eventIn").event("branch", "trueOut", "hits", "eventIn");
    g.event("bar", "out", "ping", "eventIn").event("ping", "eventOut", "pong", "eventIn");
    g.event("pong", "eventOut", "ping", "eventIn");
    g.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    const auto compiled = uncompiled(g.doc());
    const RunOutcome r = expectSameRun(compiled, waveCandles(120), QStringLiteral("flow cycles"), {}, 1);
    EXPECT_TRUE(r.refusal.isEmpty()) << r.refusal.toStdString();
    EXPECT_EQ(r.fastBars, 119);
    BlueprintRuntimeService engine;
    const auto pass = engine.executeBacktestPass(compiled, false, seedBacktest(waveCandles(120)), kT0);
    EXPECT_TRUE(std::none_of(pass.diagnostics.begin(), pass.diagnostics.end(),
                             [](const auto& d) { return d.level == u"WARN"; }));
}

// A caller that writes the state between bars (as the replay worker writes its statistics): the runner reads what
// it wrote, a value, a text, a removal or many keys at once, as the engine reads it on the next bar.
TEST_F(BacktestRunnerTest, WritesBetweenBarsAreReadOnTheNextBar)
{
    GraphBuilder g;
    g.node("bar", "event.on_bar_close", R"({"timeframe":"1m"})")
        .node("gate", "state.var_get", R"({"key":"gate"})")
        .node("cmp", "logic.compare", R"({"operator":">","rightConst":"0"})")
        .node("ifelse", "logic.if_else")
        .node("entry", "strategy.entry", R"({"qtyMode":"percent","qty":10})")
        .node("close", "strategy.close")
        .node("keep", "state.var_set", R"({"key":"seen"})");
    g.data("gate", "value", "cmp", "left");
    g.data("cmp", "result", "ifelse", "condition");
    g.data("gate", "value", "keep", "value");
    g.event("bar", "out", "ifelse", "eventIn");
    g.event("ifelse", "trueOut", "entry", "eventIn");
    g.event("ifelse", "falseOut", "close", "eventIn");
    g.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    const auto compiled = uncompiled(g.doc());
    const std::vector<Candle> bars = waveCandles(400);

    // What the caller writes after bar i, into both states.
    const auto write = [](int i, BlueprintRuntimeState& s) {
        static const QString gate = QStringLiteral("var.gate");
        if (i % 5 == 0)
            s.set(gate, double(i % 3) - 1);
        if (i % 11 == 0)
            s.remove(gate);
        if (i % 13 == 0)
            s.set(gate, "2");
        if (i % 37 == 0)  // more keys than the log holds
            for (int k = 0; k < 80; ++k)
                s.set(QStringLiteral("caller.%1").arg(k), k);
    };
    // Every bar's state compared: a write the runner missed shows in the next bar's "var.seen".
    const RunOutcome r = expectSameRun(compiled, bars, QStringLiteral("writes between bars"), {}, 1, false, write);
    EXPECT_EQ(r.fastBars, qint64(bars.size()) - 1) << r.refusal.toStdString();
    EXPECT_GT(r.intents, 10);
    const RunOutcome given = expectSameRun(compiled, bars, QStringLiteral("writes between bars under given keys"), {},
                                           50, false, write, {"var.gate", "caller."});
    EXPECT_EQ(given.intents, r.intents);

    // Given only the keys it writes, the caller leaves the runner's other values held between bars: a counter on a
    // graph that never trades counts on through the bars whose writes are too many to list.
    GraphBuilder counting;
    counting.node("bar", "event.on_bar_close", R"({"timeframe":"1m"})").node("count", "state.counter");
    counting.event("bar", "out", "count", "eventIn");
    counting.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    const auto many = [](int i, BlueprintRuntimeState& s) {
        if (i % 37 == 0)
            for (int k = 0; k < 80; ++k)
                s.set(QStringLiteral("caller.%1").arg(k), k);
    };
    const RunOutcome held = expectSameRun(uncompiled(counting.doc()), waveCandles(200),
                                          QStringLiteral("a value held between bars"), {}, 200, false, many, {"caller."});
    EXPECT_EQ(held.fastBars, 199) << held.refusal.toStdString();
}

// The keys the runner names as written on a bar hold every change of the state since the caller last had it between
// bars (a caller then reads again only what changed).
TEST_F(BacktestRunnerTest, KeysWrittenOnABarHoldEveryChange)
{
    BlueprintRuntimeService::Options registry;
    registry.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    BlueprintRuntimeService::Options drawn = registry;
    drawn.chart = std::make_shared<BlueprintChartOutputs>();
    const auto trend = BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_simple_trend_trading"), 0);
    ASSERT_TRUE(trend.has_value());
    struct Case
    {
        QString label;
        std::shared_ptr<const CompiledBlueprint> compiled;
        BlueprintRuntimeService::Options options;
        bool named = true;  // some bar names its keys (a bar that draws names none)
    };
    std::vector<Case> cases{{"trend template", compileOrFail(*trend), registry},
                            {"trend template drawn", compileOrFail(*trend), drawn, false},
                            {"hand strategy", uncompiled(handStrategyGraph().doc()), {}}};
    for (unsigned seed : {3u, 8u, 13u})
        cases.push_back({QStringLiteral("random graph %1").arg(seed), uncompiled(randomGraph(seed)), {}});
    // The replay worker's keys, and every key.
    const std::vector<QStringList> given{{"stats.", "position.", "backtest.", "context.marketType", chart_outputs::kSceneKey},
                                         {}};
    const auto valuesOf = [](const BlueprintRuntimeState& s) {
        std::map<std::string, std::string> values;
        for (const auto& kv : s.toJson())
            values.emplace(kv.key(), writeJson(kv.value()));
        return values;
    };
    const std::vector<Candle> bars = waveCandles(300);
    for (const Case& c : cases) {
        for (const QStringList& prefixes : given) {
            SCOPED_TRACE(c.label.toStdString() + (prefixes.isEmpty() ? ", every key" : ", the worker's keys"));
            BlueprintRuntimeService service(c.options);
            BlueprintBacktestRunner runner(service, c.compiled, seedBacktest(bars));
            std::map<std::string, std::string> before;
            int named = 0;
            for (int i = 0; i < int(bars.size()); ++i) {
                runner.step(i, kT0 + qint64(i) * kMinute);
                BlueprintRuntimeState& s =
                    prefixes.isEmpty() ? runner.stateBetweenBars() : runner.stateBetweenBars(prefixes);
                const std::map<std::string, std::string> now = valuesOf(s);
                if (const QStringList* written = runner.keysWrittenThisBar(); written && i > 0) {
                    ++named;
                    std::set<std::string> keys;
                    for (const auto& kv : before)
                        keys.insert(kv.first);
                    for (const auto& kv : now)
                        keys.insert(kv.first);
                    for (const std::string& key : keys) {
                        const auto was = before.find(key);
                        const auto is = now.find(key);
                        const bool changed = (was == before.end()) != (is == now.end())
                                             || (was != before.end() && was->second != is->second);
                        if (changed) {
                            EXPECT_TRUE(written->contains(QString::fromStdString(key))) << "bar " << i << ": " << key;
                        }
                    }
                }
                s.set("stats.equity", double(i % 7));  // as the replay's statistics write it
                before = valuesOf(s);
            }
            if (c.named) {
                EXPECT_GT(named, 0);
            }
        }
    }
}

// The bar index the runner writes on each bar reaches neither a copy of the state taken between bars nor a value the
// caller read out of it, and a caller's own write of the key is written over on the next bar.
TEST_F(BacktestRunnerTest, TheBarIndexIsWrittenOnlyIntoTheRunnersState)
{
    BlueprintRuntimeService::Options registry;
    registry.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    const auto trend = BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_simple_trend_trading"), 0);
    ASSERT_TRUE(trend.has_value());
    const QStringList prefixes{"stats.", "position.", "backtest.", "context.marketType"};
    const QString key = QStringLiteral("backtest.index");
    const auto indexIn = [](const Json& v) { return v.is_int64() ? v.get_int64() : std::int64_t(-2); };
    struct Case
    {
        const char* label;
        bool copyState;  // else the value is read out and the key written over
    };
    for (const Case c : {Case{"a copy of the state", true}, Case{"a value read out, the key written over", false}}) {
        SCOPED_TRACE(c.label);
        BlueprintRuntimeService service(registry);
        const std::vector<Candle> bars = waveCandles(120);
        BlueprintBacktestRunner runner(service, compileOrFail(*trend), seedBacktest(bars));
        std::vector<std::pair<int, BlueprintRuntimeState>> copies;
        std::vector<std::pair<int, std::shared_ptr<const Json>>> readOut;
        for (int i = 0; i < int(bars.size()); ++i) {
            runner.step(i, kT0 + qint64(i) * kMinute);
            BlueprintRuntimeState& s = runner.stateBetweenBars(prefixes);
            ASSERT_EQ(indexIn(s.value(key)), i);
            if (c.copyState) {
                copies.emplace_back(i, s);
            } else {
                readOut.emplace_back(i, s.shared(key));
                s.set(key, std::int64_t(-1));
            }
        }
        EXPECT_GT(runner.fastBars(), 100) << runner.fastPathRefusal().toStdString();
        for (const auto& [bar, copy] : copies)
            EXPECT_EQ(indexIn(copy.value(key)), bar);
        for (const auto& [bar, value] : readOut)
            EXPECT_EQ(indexIn(*value), bar);
    }
}

// The stateless indicators of the app's registry run in the typed pass with the registry's results.
TEST_F(BacktestRunnerTest, IndicatorNodesGiveTheRegistrysResults)
{
    BlueprintRuntimeService::Options registry;
    registry.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    struct Case
    {
        QString label;
        BlueprintDocument doc;
        int bars;
        int stateEvery = 50;
    };
    // 600 bars: the indicators over full windows are worked out in blocks, their tails one by one.
    const std::vector<Case> cases{
        {"indicator strategy", indicatorStrategyGraph().doc(), 600},
        {"indicator mix", indicatorMixGraph(R"({"limit":60})").doc(), 400},
        {"indicator mix, windows shorter than the EMA", indicatorMixGraph(R"({"limit":20})").doc(), 200},
        {"rolling tails, every value compared", rollingTailsGraph().doc(), 600, 1},
    };
    for (const Case& c : cases) {
        const RunOutcome r = expectSameRun(uncompiled(c.doc), waveCandles(c.bars), c.label, registry, c.stateEvery);
        EXPECT_TRUE(r.refusal.isEmpty()) << c.label.toStdString() << ": " << r.refusal.toStdString();
        EXPECT_EQ(r.fastBars, c.bars - 1) << c.label.toStdString();
        EXPECT_GT(r.intents, 0) << c.label.toStdString();
        EXPECT_GT(r.tradingBars, 0) << c.label.toStdString();
    }
}

TEST_F(BacktestRunnerTest, TypedCandlesRunAsTheirJsonLists)
{
    BlueprintRuntimeService::Options registry;
    registry.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    struct Case
    {
        QString label;
        BlueprintDocument doc;
        std::vector<Candle> bars;
        BlueprintRuntimeService::Options options = {};
    };
    const std::vector<Case> cases{
        {"benchmark strategy", benchStrategyGraph().doc(), waveCandles()},
        {"indicator strategy", indicatorStrategyGraph().doc(), waveCandles(), registry},
    };
    for (const Case& c : cases) {
        const RunOutcome r = expectSameRun(uncompiled(c.doc), c.bars, c.label, c.options, 50, true);
        EXPECT_TRUE(r.refusal.isEmpty()) << c.label.toStdString() << ": " << r.refusal.toStdString();
        EXPECT_GT(r.intents, 0) << c.label.toStdString();
    }
}

TEST_F(BacktestRunnerTest, ShippedTemplatesRunAsTheEngineRunsThem)
{
    for (const QString& id : BlueprintTemplateLibrary::builtInIds()) {
        const auto doc = BlueprintTemplateLibrary::buildTemplate(id, 0);
        ASSERT_TRUE(doc.has_value()) << id.toStdString();
        const RunOutcome r = expectSameRun(compileOrFail(*doc), waveCandles(300), id);
        // Without an indicator registry their indicators pass nothing on, so no bar trades.
        EXPECT_TRUE(r.refusal.isEmpty()) << id.toStdString() << ": " << r.refusal.toStdString();
        EXPECT_EQ(r.fastBars, 299) << id.toStdString();
    }
}

// With the app's indicator registry and the chart, the templates and a graph with every kind of chart node draw
// their scenes in the typed pass: results, the state and the scene in it the same as the engine's, bar by bar.
TEST_F(BacktestRunnerTest, ChartNodesDrawTheEnginesSceneInTheTypedPass)
{
    BlueprintRuntimeService::Options drawn;
    drawn.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    drawn.chart = std::make_shared<BlueprintChartOutputs>();
    GraphBuilder charts = benchStrategyGraph();
    charts.node("pFast", "chart.plots")
        .node("pSlow", "chart.plots", R"({"style":"histogram","color":"#FF112233"})")
        .node("band", "chart.fill")
        .node("h", "chart.hline")
        .node("lv", "chart.levels")
        .node("ln", "chart.line")
        .node("bx", "chart.box")
        .node("tb", "chart.tables")
        .node("tx", "chart.text", R"({"text":"now"})")
        .node("sh", "chart.shapes")
        .node("pc", "chart.plotchar")
        .node("bc", "chart.bar_color")
        .node("bg", "chart.background")
        .node("shBar", "chart.shapes", R"({"location":"belowbar"})")
        .node("txEdge", "chart.text")
        .node("pClose", "chart.plots");
    charts.data("pFast", "fast", "value", "pFast", "value").data("pSlow", "slow", "value", "pSlow", "value");
    // Candle windows read whole, as they grow to the Get OHLCV limit and then slide.
    charts.data("pClose", "k", "close", "pClose", "value").data("tbLow", "k", "low", "tb", "value1");
    charts.data("band1", "pFast", "plotRef", "band", "plot1").data("band2", "pSlow", "plotRef", "band", "plot2");
    charts.data("h", "slow", "value", "h", "price").data("lv", "fast", "value", "lv", "value");
    charts.data("ln1", "slow", "value", "ln", "startValue").data("ln2", "fast", "value", "ln", "endValue");
    charts.data("bx1", "fast", "value", "bx", "top").data("bx2", "slow", "value", "bx", "bottom");
    charts.data("tx", "fast", "value", "tx", "value");
    charts.data("sh1", "xo", "result", "sh", "series").data("sh2", "fast", "value", "sh", "value");
    charts.data("pc", "xu", "result", "pc", "series");
    // Read from the bar event and from an edge trigger: drawn again after the event flow.
    charts.data("shBar", "bar", "event", "shBar", "series").data("txEdge", "eUp", "eventOut", "txEdge", "value");
    struct Case
    {
        QString label;
        std::shared_ptr<const CompiledBlueprint> compiled;
        bool trades;  // the wave makes its strategy trade
        bool goesBack = false;  // its trading bars go back to the engine
    };
    // The registry's other indicators without state of their own, read by logic, orders and a table.
    GraphBuilder others = benchStrategyGraph();
    others.node("macd", "indicator.macd").node("adx", "indicator.adx").node("don", "indicator.donchian")
        .node("streak", "indicator.candle_streak").node("quality", "indicator.bar_quality")
        .node("pa", "indicator.price_action_structure").node("atrm", "indicator.atr_median")
        .node("trendy", "logic.compare", R"({"operator":">","rightConst":"15"})")
        .node("streaky", "logic.compare", R"({"operator":">=","rightConst":"2"})")
        .node("both", "logic.boolean_and").node("table", "chart.tables");
    others.data("m1", "k", "close", "macd", "series").data("a1", "k", "series", "adx", "series");
    for (const char* port : {"high", "low", "close"}) {
        others.data(QStringLiteral("a_%1").arg(port).toStdString().c_str(), "k", port, "adx", port);
        others.data(QStringLiteral("m_%1").arg(port).toStdString().c_str(), "k", port, "atrm", port);
    }
    for (const char* port : {"open", "high", "low", "close"}) {
        others.data(QStringLiteral("s_%1").arg(port).toStdString().c_str(), "k", port, "streak", port);
        others.data(QStringLiteral("q_%1").arg(port).toStdString().c_str(), "k", port, "quality", port);
        others.data(QStringLiteral("p_%1").arg(port).toStdString().c_str(), "k", port, "pa", port);
    }
    others.data("q_volume", "k", "volume", "quality", "volume").data("d1", "k", "close", "don", "series");
    others.data("t1", "adx", "value", "trendy", "left").data("t2", "streak", "bullStreak", "streaky", "left");
    others.data("b1", "trendy", "result", "both", "a").data("b2", "streaky", "result", "both", "b");
    // The entry waits for a trending streak; the cross of MACD and its signal closes.
    others.data("w1", "both", "result", "entry", "when");
    others.data("x1", "macd", "macd", "xu", "a").data("x2", "macd", "signal", "xu", "b");
    others.data("tb1", "don", "upper", "table", "value1").data("tb2", "quality", "qualityScore", "table", "value2");
    others.data("tb3", "pa", "trend", "table", "value3").data("tb4", "atrm", "median", "table", "value4");
    // The indicators keeping values of their own in the state map, on candle lists and on the candle bundle.
    GraphBuilder keeping = benchStrategyGraph();
    keeping.node("stoch", "indicator.stoch").node("srsi", "indicator.stoch_rsi", R"({"period":10})")
        .node("sar", "indicator.parabolic_sar").node("super", "indicator.supertrend").node("obv", "indicator.obv")
        .node("rising", "logic.compare", R"({"operator":">","rightConst":"0"})")
        .node("sarPlot", "chart.plots").node("table", "chart.tables");
    keeping.data("k1", "k", "close", "stoch", "series").data("k2", "k", "series", "srsi", "series");
    keeping.data("k3", "k", "close", "sar", "series").data("k4", "k", "series", "super", "series");
    keeping.data("k5", "k", "close", "obv", "series");
    keeping.data("r1", "sar", "trend", "rising", "left").data("w1", "rising", "result", "entry", "when");
    keeping.data("sp", "sar", "value", "sarPlot", "value");
    keeping.data("tb1", "stoch", "d", "table", "value1").data("tb2", "srsi", "k", "table", "value2");
    keeping.data("tb3", "obv", "value", "table", "value3").data("tb4", "super", "trend", "table", "value4");
    // The same with the entry reading a drawn plot: a bar reaching the orders goes back to the engine, which
    // evaluates those indicators again in the bar.
    GraphBuilder keepingBack = keeping;
    keepingBack.data("pl", "sarPlot", "plotRef", "entry", "plot");
    // The indicators of the typed pass read by plots, a fill between two of them, tables of both label layouts (one
    // of them reads the indicators' series), a box, a level, a line and a horizontal line.
    GraphBuilder drawnIndicators = indicatorStrategyGraph();
    drawnIndicators.node("pEma", "chart.plots").node("pUpper", "chart.plots").node("pRsi", "chart.plots")
        .node("between", "chart.fill")
        .node("left", "chart.tables", R"({"itemCount":4})")
        .node("top", "chart.tables", R"({"itemCount":2,"labelPosition":"top","columnCount":3})");
    drawnIndicators.data("di_v1", "ema21", "value", "pEma", "value").data("di_v2", "bb", "upper", "pUpper", "value");
    drawnIndicators.data("di_v3", "rsi", "value", "pRsi", "value");
    drawnIndicators.data("di_f1", "pEma", "plotRef", "between", "plot1").data("di_f2", "pUpper", "plotRef", "between", "plot2");
    drawnIndicators.data("di_l1", "ema55", "value", "left", "value1").data("di_l2", "atr", "value", "left", "value2");
    drawnIndicators.data("di_l3", "bb", "lower", "left", "value3").data("di_l4", "rsi", "value", "left", "value4");
    drawnIndicators.data("di_t1", "ema21", "value", "top", "value1").data("di_t2", "bb", "middle", "top", "value2");
    drawnIndicators.node("zone", "chart.box").node("level", "chart.levels").node("line", "chart.line")
        .node("price", "chart.hline");
    drawnIndicators.data("di_b1", "bb", "upper", "zone", "top").data("di_b2", "bb", "lower", "zone", "bottom");
    drawnIndicators.data("di_lv", "ema55", "value", "level", "value").data("di_hl", "rsi", "value", "price", "price");
    drawnIndicators.data("di_ln1", "ema21", "value", "line", "startValue").data("di_ln2", "atr", "value", "line", "endValue");
    drawnIndicators.event("di_e1", "bar", "out", "left", "eventIn").event("di_e2", "bar", "out", "top", "eventIn");
    std::vector<Case> cases{{"every chart node", uncompiled(charts.doc()), true},
                            {"indicators drawn", uncompiled(drawnIndicators.doc()), true},
                            {"the registry's other indicators", uncompiled(others.doc()), true},
                            {"indicators keeping values of their own", uncompiled(keeping.doc()), true},
                            {"indicators keeping values, bars going back", uncompiled(keepingBack.doc()), true, true}};
    for (const QString& id : BlueprintTemplateLibrary::builtInIds()) {
        const auto doc = BlueprintTemplateLibrary::buildTemplate(id, 0);
        ASSERT_TRUE(doc.has_value()) << id.toStdString();
        cases.push_back({id, compileOrFail(*doc), false});
    }
    qint64 intents = 0;
    for (const Case& c : cases) {
        const RunOutcome r = expectSameRun(c.compiled, waveCandles(400), c.label, drawn, 7);
        EXPECT_TRUE(r.refusal.isEmpty()) << c.label.toStdString() << ": " << r.refusal.toStdString();
        EXPECT_GT(r.fastBars, 300) << c.label.toStdString();
        if (c.goesBack) {
            EXPECT_LT(r.fastBars, 399) << c.label.toStdString();
            EXPECT_EQ(r.tradingBars, 0) << c.label.toStdString();
        }
        if (c.trades) {
            EXPECT_GT(r.intents, 0) << c.label.toStdString();
        }
        intents += r.intents;
    }
    EXPECT_GT(intents, 20);
}

// Graphs and services the typed form does not cover run every bar through the engine.
TEST_F(BacktestRunnerTest, FallsBackToTheEngineWhereTheTypedFormDoesNotReach)
{
    class Indicators : public BlueprintRuntimeIndicatorRegistry
    {
    public:
        std::optional<JsonObject> evaluateNode(const JsonObject&, const QString&, const JsonObject&,
                                               BlueprintRuntimeState&, const QString& schemaId) override
        {
            if (schemaId == u"logic.compare")
                return JsonObject{{"result", true}};
            return std::nullopt;
        }
    };
    GraphBuilder rounding = handStrategyGraph();
    rounding.node("round", "tool.round").data("dr", "k", "close", "round", "value");
    struct Case
    {
        const char* label;
        BlueprintDocument doc;
        BlueprintRuntimeService::Options options;
        const char* refusal;
    };
    BlueprintRuntimeService::Options withIndicators;
    withIndicators.indicators = std::make_shared<Indicators>();
    BlueprintRuntimeService::Options registry;
    registry.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    // A var keeping an indicator's series value, straight or through a select; an indicator the typed
    // pass does not work out.
    GraphBuilder kept = handStrategyGraph();
    kept.node("ema", "indicator.ema").node("keep", "state.var_set", R"({"key":"ema"})");
    kept.data("dk1", "k", "close", "ema", "series").data("dk2", "ema", "value", "keep", "value");
    GraphBuilder picked = handStrategyGraph();
    picked.node("bb", "indicator.bb").node("pick", "logic.select_value").node("keep", "state.var_set");
    picked.data("dp1", "k", "close", "bb", "series").data("dp2", "bb", "upper", "pick", "falseValue");
    picked.data("dp3", "pick", "result", "keep", "value");
    const std::vector<Case> cases{
        {"indicator registry", handStrategyGraph().doc(), withIndicators, "indicator registry"},
        {"uncovered node", rounding.doc(), {}, "tool.round"},
        {"indicator series kept", kept.doc(), registry, "stores an indicator's series"},
        {"indicator series kept through a select", picked.doc(), registry, "stores an indicator's series"},
    };
    for (const Case& c : cases) {
        const RunOutcome r = expectSameRun(uncompiled(c.doc), handCandles(), QString::fromLatin1(c.label), c.options);
        EXPECT_EQ(r.fastBars, 0) << c.label;
        EXPECT_TRUE(r.refusal.contains(QLatin1String(c.refusal))) << c.label << ": " << r.refusal.toStdString();
    }
    // Plot references into the order nodes: the plots' outputs follow from their params alone, so bars that trade
    // stay typed too (the intents carry the plots' templates), with and without a chart drawing them.
    GraphBuilder plotted = handStrategyGraph();
    plotted.node("inPlot", "chart.entry_plot").node("outPlot", "chart.exit_plot");
    plotted.data("p1", "inPlot", "plotRef", "long", "plot").data("p2", "outPlot", "plotRef", "close", "plot");
    BlueprintRuntimeService::Options drawn;
    drawn.chart = std::make_shared<BlueprintChartOutputs>();
    for (const auto& options : {BlueprintRuntimeService::Options{}, drawn}) {
        const RunOutcome r = expectSameRun(uncompiled(plotted.doc()), handCandles(), QStringLiteral("plots into orders"), options);
        EXPECT_TRUE(r.refusal.isEmpty()) << r.refusal.toStdString();
        EXPECT_EQ(r.fastBars, 39);
        EXPECT_GT(r.tradingBars, 0);
    }
    BlueprintRuntimeService service;
    BlueprintBacktestRunner traced(service, uncompiled(handStrategyGraph().doc()), seedBacktest(handCandles()), true);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(traced.step(i, kT0 + qint64(i) * kMinute).nodeTraces.empty());
    EXPECT_EQ(traced.fastBars(), 0);
}

} // namespace
} // namespace morvi::test
