// The hand-computed backtest: every figure below was worked out by hand from the candles of
// handCandles() (runtime_test_support.h), with the fill rules written beside each row.

#include "blueprint_runtime/runtime_test_support.h"

namespace morvi::test {
namespace {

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
const ExpectedFill kFills[] = {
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

void expectNear(double actual, double expected, const char* what, int bar)
{
    EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::abs(expected))) << what << " at bar " << bar;
}

class HandBacktestTest : public RuntimeTest
{
};

TEST_F(HandBacktestTest, FillsStopsTargetsAndFiguresMatchTheHandTable)
{
    const auto compiled = compileOrFail(handStrategyGraph().doc());
    BlueprintRuntimeService service;
    const auto bars = handCandles();
    const auto results = runBacktest(service, compiled, seedBacktest(bars), int(bars.size()));

    std::size_t next = 0;
    for (int bar = 0; bar < int(results.size()); ++bar) {
        for (const auto& intent : results[std::size_t(bar)].orderIntents) {
            ASSERT_LT(next, std::size(kFills)) << "unexpected intent of " << intent.sourceNodeId.toStdString() << " at bar " << bar;
            const ExpectedFill& e = kFills[next++];
            EXPECT_EQ(bar, e.bar);
            EXPECT_EQ(intent.sourceNodeId, QLatin1String(e.source)) << "bar " << bar;
            EXPECT_EQ(intent.side, QLatin1String(e.side)) << "bar " << bar;
            EXPECT_EQ(intent.status, QLatin1String(e.status)) << "bar " << bar;
            if (e.fillBar < 0) {
                EXPECT_EQ(intent.reason, text("blueprint_runtime_order_reason_no_execution_bar"));
                EXPECT_EQ(intent.fee, 0);
                continue;
            }
            expectNear(intent.qty, e.qty, "qty", bar);
            expectNear(intent.fillPrice, e.fillPrice, "fill price", bar);
            expectNear(intent.fee, e.fee, "fee", bar);
            expectNear(intent.realizedPnl, e.realizedPnl, "realised", bar);
            const bool close = intent.orderType == u"close_position";
            const qint64 stamp = bpr::toInt(bpr::field(intent.extra, close ? "closeTimeMs" : "openTimeMs"));
            EXPECT_EQ(stamp, kT0 + e.fillBar * kMinute) << "bar " << bar;
        }
    }
    EXPECT_EQ(next, std::size(kFills));

    const BlueprintRuntimeState& end = results.back().nextRuntimeState;
    double fees = 0;
    double realized = 0;
    for (const auto& e : kFills) {
        fees += e.fee;
        realized += e.realizedPnl;
    }
    expectNear(bpr::toDouble(end.value("stats.totalFees")), fees, "total fees", 39);
    expectNear(bpr::toDouble(end.value("stats.realizedPnl")), 51.155263447422605, "realised", 39);
    expectNear(realized, 51.155263447422605, "table sum", 39);
    expectNear(bpr::toDouble(end.value("stats.equity")), 10051.155263447423, "equity", 39);
    // Deepest point: after the second entry's fee, equity 10000 - 20.40076 under the peak 10000.
    expectNear(bpr::toDouble(end.value("stats.maxDrawdownPct")), 0.2040076, "drawdown", 39);
    EXPECT_EQ(bpr::toDouble(end.value("stats.winTrades")), 2);
    EXPECT_EQ(bpr::toDouble(end.value("stats.lossTrades")), 2);
    EXPECT_EQ(results.back().estimatedWinRate, 50);
    expectNear(results.back().estimatedDrawdown, 0.2040076, "result drawdown", 39);
    // The short of bar 31 closed flat; the unfilled order on the last bar opened nothing.
    EXPECT_EQ(bpr::toDouble(end.value("position.BTCUSDT.qty")), 0);
    EXPECT_EQ(bpr::toInt(end.value("risk.lastLossMs")), kT0 + 23 * kMinute);

    // The fill rule is stated once per run.
    int ruleLines = 0;
    for (const auto& r : results)
        for (const auto& d : r.diagnostics)
            ruleLines += d.message == text("blueprint_runtime_backtest_fill_rule") ? 1 : 0;
    EXPECT_EQ(ruleLines, 1);
    EXPECT_EQ(results.front().trigger, QStringLiteral("OnBarClose"));
}

} // namespace
} // namespace morvi::test
