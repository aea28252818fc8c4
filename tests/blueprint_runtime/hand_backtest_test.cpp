// The hand-computed backtest: every figure below was worked out by hand from the candles of
// handCandles() (runtime_test_support.h), with the fill rules written beside each row.

#include "blueprint_runtime/runtime_test_support.h"

namespace morvi::test {
namespace {

// The tolerance is relative above 1 and absolute below it: an expected 10051.155 may be off by
// about 1e-5, an expected 0.2040076 or 0 only by 1e-9. The bar just labels the message, so the end
// totals pass 39.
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

    // One cursor runs through the table across the bars, so intents have to come out in exactly
    // the order of its rows, also within a bar.
    std::size_t next = 0;
    for (int bar = 0; bar < int(results.size()); ++bar) {
        for (const auto& intent : results[std::size_t(bar)].orderIntents) {
            // Fatal, because the next line would otherwise read past the end of the table.
            ASSERT_LT(next, kHandFills.size()) << "unexpected intent of " << intent.sourceNodeId.toStdString() << " at bar " << bar;
            const ExpectedFill& e = kHandFills[next++];
            EXPECT_EQ(bar, e.bar);
            EXPECT_EQ(intent.sourceNodeId, QLatin1String(e.source)) << "bar " << bar;
            EXPECT_EQ(intent.side, QLatin1String(e.side)) << "bar " << bar;
            EXPECT_EQ(intent.status, QLatin1String(e.status)) << "bar " << bar;
            // A negative fillBar marks a row that does not fill; it has no price, quantity or time
            // to compare, only the reason and a zero fee.
            if (e.fillBar < 0) {
                EXPECT_EQ(intent.reason, text("blueprint_runtime_order_reason_no_execution_bar"));
                EXPECT_EQ(intent.fee, 0);
                continue;
            }
            expectNear(intent.qty, e.qty, "qty", bar);
            expectNear(intent.fillPrice, e.fillPrice, "fill price", bar);
            expectNear(intent.fee, e.fee, "fee", bar);
            expectNear(intent.realizedPnl, e.realizedPnl, "realised", bar);
            // Closes keep their time under another key than opens. Either way it is the start of
            // the bar that filled, which can be later than the bar that raised the intent.
            const bool close = intent.orderType == u"close_position";
            const qint64 stamp = bpr::toInt(bpr::field(intent.extra, close ? "closeTimeMs" : "openTimeMs"));
            EXPECT_EQ(stamp, kT0 + e.fillBar * kMinute) << "bar " << bar;
        }
    }
    // The loop alone would pass with too few intents; this catches rows that were not reached.
    EXPECT_EQ(next, kHandFills.size());

    const BlueprintRuntimeState& end = results.back().nextRuntimeState;
    double fees = 0;
    double realized = 0;
    for (const auto& e : kHandFills) {
        fees += e.fee;
        realized += e.realizedPnl;
    }
    expectNear(bpr::toDouble(end.value("stats.totalFees")), fees, "total fees", 39);
    expectNear(bpr::toDouble(end.value("stats.realizedPnl")), 51.155263447422605, "realised", 39);
    expectNear(realized, 51.155263447422605, "table sum", 39);
    // Realised profit already has the fees taken off, so with the position flat, equity is 10000
    // plus 51.155263 with no second deduction.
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
    // Summed over the whole run, so a repeat on a later bar would make it 2.
    for (const auto& r : results)
        for (const auto& d : r.diagnostics)
            ruleLines += d.message == text("blueprint_runtime_backtest_fill_rule") ? 1 : 0;
    EXPECT_EQ(ruleLines, 1);
    EXPECT_EQ(results.front().trigger, QStringLiteral("OnBarClose"));
}

} // namespace
} // namespace morvi::test
