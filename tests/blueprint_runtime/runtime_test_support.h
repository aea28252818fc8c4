#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "blueprint_core/graph_builder.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/runtime_engine/runtime_engine.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"
#include "common/i18n/translation.h"

namespace morvi::test {

namespace bpr = morvi::blueprint_runtime;

// English texts for every case; the engine looks its messages up in the current language.
class RuntimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        m_saved = TranslationHost::current().locale();
        TranslationHost::current().setLocale(AppLocale{"en", "US"});
    }
    void TearDown() override { TranslationHost::current().setLocale(m_saved); }

private:
    std::optional<AppLocale> m_saved;
};

inline QString text(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

inline std::shared_ptr<const CompiledBlueprint> compileOrFail(const BlueprintDocument& doc)
{
    const auto r = BlueprintCompilerService().compile(doc);
    if (!r.success || !r.compiled) {
        QString issues;
        for (const auto& i : r.issues)
            issues += i.message + u'\n';
        ADD_FAILURE() << "compile failed: " << issues.toStdString();
        return std::make_shared<CompiledBlueprint>();
    }
    return std::make_shared<CompiledBlueprint>(*r.compiled);
}

// A compiled form without the compiler's checks (for graphs the compiler would refuse): the engine
// then evaluates in document order.
inline std::shared_ptr<const CompiledBlueprint> uncompiled(const BlueprintDocument& doc)
{
    auto c = std::make_shared<CompiledBlueprint>();
    c->document = doc;
    c->entryGraphId = doc.entryGraphId();
    c->graphs.push_back({doc.entryGraphId(), doc.name(), BlueprintGraphKind::main, {}, {}});
    return c;
}

inline Json json(const char* text)
{
    return *parseJson(text);
}

struct Candle
{
    double open, high, low, close;
};

constexpr qint64 kT0 = 1699999980000;  // a minute boundary
constexpr qint64 kMinute = 60000;

inline BlueprintRuntimeState seedBacktest(const std::vector<Candle>& bars, const QString& symbol = QStringLiteral("BTCUSDT"))
{
    JsonArray o, h, l, c, v, t;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        o.emplace_back(bars[i].open);
        h.emplace_back(bars[i].high);
        l.emplace_back(bars[i].low);
        c.emplace_back(bars[i].close);
        v.emplace_back(1.0);
        t.emplace_back(kT0 + qint64(i) * kMinute);
    }
    BlueprintRuntimeState s;
    s.set("backtest.open." + symbol, o);
    s.set("backtest.high." + symbol, h);
    s.set("backtest.low." + symbol, l);
    s.set("backtest.close." + symbol, c);
    s.set("backtest.series." + symbol, c);
    s.set("backtest.volume." + symbol, v);
    s.set("backtest.time." + symbol, t);
    s.set("backtest.interval", "1m");
    s.set("backtest.primarySymbol", bpr::jstr(symbol));
    s.set("backtest.initialCapital", 10000.0);
    s.set("backtest.leverage", 1.0);
    s.set("backtest.enabled", true);
    return s;
}

// The same state with the candles handed over as typed lists.
inline BlueprintRuntimeState seedBacktestTyped(const std::vector<Candle>& bars, const QString& symbol = QStringLiteral("BTCUSDT"))
{
    BlueprintRuntimeState s = seedBacktest({}, symbol);
    BlueprintBacktestCandles k;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        k.open.push_back(bars[i].open);
        k.high.push_back(bars[i].high);
        k.low.push_back(bars[i].low);
        k.close.push_back(bars[i].close);
        k.volume.push_back(1.0);
        k.time.push_back(kT0 + qint64(i) * kMinute);
    }
    setBacktestCandles(s, symbol, std::move(k));
    return s;
}

// One pass per bar with the bar's open time as the pass time, as the backtest worker runs it.
inline std::vector<BlueprintRuntimeExecuteResult> runBacktest(BlueprintRuntimeService& service,
                                                              const std::shared_ptr<const CompiledBlueprint>& compiled,
                                                              BlueprintRuntimeState state, int bars)
{
    std::vector<BlueprintRuntimeExecuteResult> out;
    for (int i = 0; i < bars; ++i) {
        state.set("backtest.index", std::int64_t(i));
        auto r = service.executeBacktestPass(compiled, false, state, kT0 + qint64(i) * kMinute);
        state = r.nextRuntimeState;
        out.push_back(std::move(r));
    }
    return out;
}

// The strategy of the hand-computed backtest: a short entry sized as 10 % of the capital when the
// close falls below 101, a long entry of 1000 USDT when it rises above 120, a close of the long
// when it falls below 123 again, both entries guarded by order validation and a 2 % stop / 4 %
// target rule. Each condition passes through an edge trigger driven by the bar-close event.
inline GraphBuilder handStrategyGraph()
{
    GraphBuilder g;
    g.node("bar", "event.on_bar_close", R"({"timeframe":"1m"})")
        .node("sel", "market.symbol_selector")
        .node("k", "market.get_ohlcv", R"({"limit":20})")
        .node("px", "tool.cast_number")
        .node("pos", "market.position_state")
        .node("cA", "logic.compare", R"({"operator":"<","rightConst":"101"})")
        .node("cB", "logic.compare", R"({"operator":">","rightConst":"120"})")
        .node("xC", "bool.expression", R"({"expression":"a < 123 && b > 0","variableCount":2})")
        .node("eA", "logic.edge_trigger")
        .node("eB", "logic.edge_trigger")
        .node("eC", "logic.edge_trigger")
        .node("short", "strategy.entry", R"({"direction":"short","qtyMode":"percent","qty":10,"entryId":"Short"})")
        .node("long", "strategy.entry", R"({"direction":"long","qtyMode":"fixed","qty":1000,"entryId":"Long"})")
        .node("close", "strategy.close", R"({"entryId":"Long"})")
        .node("val", "risk.order_validation", R"({"minQty":0.001})")
        .node("st", "risk.stop_take_rule", R"({"stopLossPct":2,"takeProfitPct":4})");
    g.data("d1", "sel", "symbol", "k", "symbol")
        .data("d2", "sel", "symbol", "pos", "symbol")
        .data("d0", "k", "close", "px", "value")
        .data("d3", "px", "value", "cA", "left")
        .data("d4", "px", "value", "cB", "left")
        .data("d5", "k", "close", "xC", "a")
        .data("d6", "pos", "qty", "xC", "b")
        .data("d7", "cA", "result", "eA", "condition")
        .data("d8", "cB", "result", "eB", "condition")
        .data("d9", "xC", "result", "eC", "condition")
        .data("r1", "val", "intent", "short", "riskInputs")
        .data("r2", "st", "intent", "short", "riskInputs")
        .data("r3", "val", "intent", "long", "riskInputs")
        .data("r4", "st", "intent", "long", "riskInputs")
        .data("r5", "val", "intent", "close", "riskInputs");
    g.event("e1", "bar", "out", "eA", "eventIn")
        .event("e2", "bar", "out", "eB", "eventIn")
        .event("e3", "bar", "out", "eC", "eventIn")
        .event("e4", "eA", "eventOut", "short", "eventIn")
        .event("e5", "eB", "eventOut", "long", "eventIn")
        .event("e6", "eC", "eventOut", "close", "eventIn");
    g.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    return g;
}

// 40 one-minute candles: open = previous close and a 0.3 wick unless a bar is written out.
inline std::vector<Candle> handCandles()
{
    const double closes[40] = {110, 108, 105, 102, 100,   99.5, 100.8, 104, 108, 112, 116, 119, 125, 126.5,
                               128, 129, 124, 121, 118,   116,  125,   124.5, 122.5, 118, 115, 112, 110, 111,
                               113, 114, 115, 100.5, 99.8, 98,  95.2,  97,  99,  103, 110, 100.8};
    std::vector<Candle> bars;
    for (int i = 0; i < 40; ++i) {
        const double o = i == 0 ? closes[0] : closes[i - 1];
        bars.push_back({o, std::max(o, closes[i]) + 0.3, std::min(o, closes[i]) - 0.3, closes[i]});
    }
    auto set = [&](int i, double o, double h, double l) { bars[std::size_t(i)] = {o, h, l, closes[i]}; };
    set(5, 99, 99.8, 98.5);
    set(6, 99.5, 101.2, 99.2);
    set(13, 125.5, 127, 124);
    set(14, 126.5, 128.5, 125.8);
    set(15, 128, 131, 127.5);
    set(21, 124, 125.5, 123.2);
    set(22, 124.5, 124.8, 122.1);
    set(23, 122.2, 122.5, 117.7);
    set(32, 100.2, 100.9, 99.5);
    set(33, 99.8, 100.1, 97.6);
    set(34, 95.5, 96, 94.8);
    return bars;
}

struct ExpectedFill
{
    int bar;              // the pass (bar index) that settles the intent
    const char* source;   // producing node, or the runtime's protective exit
    const char* side;
    const char* status;
    double qty;
    double fillPrice;
    qint64 fillBar;       // bar whose open time stamps the fill
    double fee;           // qty x price x 2 bps
    double realizedPnl;   // gross - fee
};

// Capital 10000, leverage 1, taker fee 2 bps, no slippage in backtests.
//  bar 4  close 100 < 101: short 10 % of 10000 = 1000 / 100 = 10, fills at open[5] 99, fee 10*99*2e-4 = 0.198;
//         stop 99*1.02 = 100.98, target 99*0.96 = 95.04.
//  bar 6  high 101.2 >= 100.98: stop at max(100.98, open 99.5) = 100.98; gross (99-100.98)*10 = -19.8,
//         fee 0.20196, net -20.00196.                          trade 1: -0.198 - 20.00196 = -20.19996 (loss)
//  bar 12 close 125 > 120: long 1000 / 125 = 8 at open[13] 125.5, fee 0.2008; stop 122.99, target 130.52.
//  bar 15 high 131 >= 130.52: target at max(130.52, open 128); gross 5.02*8 = 40.16, fee 0.208832,
//         net 39.951168.                                        trade 2: -0.2008 + 39.951168 = 39.750368 (win)
//  bar 20 close 125 > 120 again: long 8 at open[21] 124, fee 0.1984; stop 121.52, target 128.96.
//  bar 22 close 122.5 < 123 while long: close 8 at open[23] 122.2; gross -1.8*8 = -14.4, fee 0.19552,
//         net -14.59552.                                        trade 3: -14.79392 (loss)
//         realised so far: -20.19996 + 39.750368 - 14.79392 = 4.756488
//  bar 31 close 100.5 < 101: short 10 % of 10004.756488 = 1000.4756488 / 100.5 = 9.954981580099505
//         at open[32] 100.2, fee 9.954981580099505*100.2*2e-4 = 0.19949783086519
//         stop 102.204, target 96.192.
//  bar 34 opens at 95.5, below the target: fills at the open; gross 4.7*q = 46.78841342646767,
//         fee q*95.5*2e-4 = 0.19014014817990, net 46.59827327828777.   trade 4: 46.39877544742258 (win)
//  bar 39 close 100.8 < 101 on the last bar: no later bar to fill at, the order stays unfilled.
inline const std::vector<ExpectedFill> kHandFills = {
    {4, "short", "SELL", "FILLED_MARKET", 10, 99, 5, 0.198, -0.198},
    {6, "runtime_protective_stop", "BUY", "FILLED_MARKET", 10, 100.98, 6, 0.20196, -20.00196},
    {12, "long", "BUY", "FILLED_MARKET", 8, 125.5, 13, 0.2008, -0.2008},
    {15, "runtime_profit_target", "SELL", "FILLED_MARKET", 8, 130.52, 15, 0.208832, 39.951168},
    {20, "long", "BUY", "FILLED_MARKET", 8, 124, 21, 0.1984, -0.1984},
    {22, "close", "SELL", "FILLED_MARKET", 8, 122.2, 23, 0.19552, -14.59552},
    {31, "short", "SELL", "FILLED_MARKET", 9.954981580099505, 100.2, 32, 0.19949783086519, -0.19949783086519},
    {34, "runtime_profit_target", "BUY", "FILLED_MARKET", 9.954981580099505, 95.5, 34, 0.19014014817990,
     46.59827327828777},
    {39, "short", "SELL", "UNFILLED", 0, 0, -1, 0, 0},
};

} // namespace morvi::test
