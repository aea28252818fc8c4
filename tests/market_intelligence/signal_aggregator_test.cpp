/*
 * Checks how analysis module results turn into trade signals. Each case builds results with
 * ready(), passes them through aggregate() at one fixed time, and compares the direction, score,
 * times, reason text and order of the signals that come back. Labels, metrics and series are set
 * by hand, so no candles are needed to reach a rule. Bar length decides the trigger and expiry
 * times, and its parser has a test of its own.
 */
#include <gtest/gtest.h>

#include "common/market_intelligence/engines/market_insight_signal_aggregator.h"
#include "market_intelligence/insight_fixtures.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

using Direction = MarketInsightSignalDirection;
// Stamped on the results and also passed as the aggregator's current time, so every expected time
// below is a plain offset from it.
constexpr qint64 g = 1'700'000'000'000;

MarketInsightModuleResult ready(MarketInsightModule m, double confidence, InsightLabels labels, InsightMetrics metrics = {},
                                InsightSeries series = {})
{
    MarketInsightModuleResult r = MarketInsightModuleResult::ready(m, "x", confidence, g);
    r.labels = std::move(labels);
    r.metrics = std::move(metrics);
    r.series = std::move(series);
    return r;
}

// Only the timeframe is replaced in the fixture's request. Its other defaults show up in the
// expected id further down: futures and BTCUSDT.
std::vector<MarketInsightSignal> aggregate(MarketInsightModuleResults results, const char* timeframe = "15m")
{
    MarketInsightRequest r = request({});
    r.timeframe = QString::fromLatin1(timeframe);
    return MarketInsightSignalAggregator().aggregate(g, results, r);
}

TEST(MarketInsightSignalAggregator, BarLengths)
{
    struct Case
    {
        const char* tf;
        qint64 ms;
    };
    // Letter case matters for months and minutes: "1M" is 30 days and "1m" is 60000 ms, while "4H"
    // still reads as hours, so the text cannot simply be lower-cased first. Outer spaces are
    // ignored. A missing number, missing unit or extra letter falls back to 15 minutes, and a
    // count too large to multiply is held at 100 years of 365 days.
    for (const Case& c : {Case{"15m", 900000}, Case{"1M", 2592000000LL}, Case{"1m", 60000}, Case{"1w", 604800000},
                          Case{"4H", 14400000}, Case{" 1d ", 86400000}, Case{"abc", 900000}, Case{"15", 900000},
                          Case{"1mm", 900000}, Case{"99999999999999999M", 100LL * 365 * 86400000}})
        EXPECT_EQ(MarketInsightSignalAggregator::timeframeMillis(QString::fromLatin1(c.tf)), c.ms) << c.tf;
}

TEST(MarketInsightSignalAggregator, RulesReasonsAndOrder)
{
    // Regime trending up with confidence 60: long, expires three bars on.
    auto s = aggregate({{MarketInsightModule::marketRegime, ready(MarketInsightModule::marketRegime, 60, {{"state", "trendingUp"}})}});
    // ASSERT rather than EXPECT, because the lines after it index the vector and would read past
    // its end if it were empty.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].direction, Direction::long_);
    EXPECT_EQ(s[0].expiresAt, g + 45 * 60000);
    EXPECT_EQ(s[0].reason, QStringLiteral("Market Regime=trendingUp，ADX与均线结构同向"));
    // The last part of the id is the trigger time in whole minutes, here 1700000000000 / 60000 =
    // 28333333 with the rest cut off, so repeated analyses within one minute share an id.
    EXPECT_EQ(s[0].id, QStringLiteral("futures|BTCUSDT|15m|marketRegime|") + QString::number(g / 60000));
    EXPECT_EQ(s[0].strength, MarketInsightSignalStrength::medium);
    // High confidence does not help here: these states have no direction, so 90 still gives no
    // signal.
    for (const char* state : {"ranging", "compression"})
        EXPECT_TRUE(aggregate({{MarketInsightModule::marketRegime, ready(MarketInsightModule::marketRegime, 90, {{"state", state}})}}).empty());
    // The series differ in length on purpose. The latest values, 2 against 1.5, point long,
    // whereas comparing the first values, 1 against 1.5, would point short.
    const InsightSeries ema{{"emaFast", {1, 2}}, {"emaSlow", {1.5}}};
    EXPECT_TRUE(aggregate({{MarketInsightModule::marketRegime,
                            ready(MarketInsightModule::marketRegime, 90, {{"state", "highVolatility"}}, {{"adx", 21}}, ema)}})
                    .empty());
    // An adx of 22 is the lowest that lets a highVolatility regime signal; 21 just above gave
    // nothing.
    s = aggregate({{MarketInsightModule::marketRegime, ready(MarketInsightModule::marketRegime, 90, {{"state", "highVolatility"}}, {{"adx", 22}}, ema)}});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].direction, Direction::long_);

    // Sell-side sweep 2 bars ago, strength 40, reclaimed 1 bar ago.
    const qint64 T = 900000;
    s = aggregate({{MarketInsightModule::liquidity,
                    ready(MarketInsightModule::liquidity, 40, {{"sweepType", "sellSide"}, {"reclaimed", "true"}},
                          {{"sweepStrength", 40}, {"barsSinceSweep", 2}, {"barsSinceReclaim", 1}})}});
    // One sweep yields two signals once it is reclaimed. The reclaim comes first because its score
    // is higher, 48 against 40.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].type, QStringLiteral("structureReclaim"));
    EXPECT_EQ(s[0].score, 48);
    EXPECT_EQ(s[0].triggeredAt, g - T);
    EXPECT_EQ(s[0].reason, QStringLiteral("价格重新收回清扫结构，方向=long"));
    EXPECT_EQ(s[1].type, QStringLiteral("liquiditySweep"));
    EXPECT_EQ(s[1].score, 40);
    EXPECT_EQ(s[1].triggeredAt, g - 2 * T);
    // Expiry counts from the trigger, not from the analysis: two bars back plus a life of three
    // bars leaves one bar ahead.
    EXPECT_EQ(s[1].expiresAt, g + T);
    EXPECT_EQ(s[1].reason, QStringLiteral("sellSide 流动性发生清扫"));
    // A strength of 30 is too weak for either signal, even though the sweep is marked as
    // reclaimed; 35 in the next case is enough for both.
    EXPECT_TRUE(aggregate({{MarketInsightModule::liquidity,
                            ready(MarketInsightModule::liquidity, 30, {{"sweepType", "buySide"}, {"reclaimed", "true"}}, {{"sweepStrength", 30}})}})
                    .empty());
    // 1e12 bars of 900000 ms reach far before 1970, so the trigger time has to be clamped. The
    // missing barsSinceReclaim must be tolerated too.
    s = aggregate({{MarketInsightModule::liquidity,
                    ready(MarketInsightModule::liquidity, 35, {{"sweepType", "buySide"}, {"reclaimed", "true"}},
                          {{"sweepStrength", 35}, {"barsSinceSweep", 1e12}})}});
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].score, 45);
    EXPECT_EQ(s[0].direction, Direction::short_);
    EXPECT_EQ(s[1].triggeredAt, 0);  // never before the epoch

    // Open interest and funding.
    s = aggregate({{MarketInsightModule::derivatives,
                    ready(MarketInsightModule::derivatives, 70, {{"openInterestState", "longUnwinding"}, {"fundingState", "longCrowded"}},
                          {{"openInterestChangePercent", -1.234}, {"fundingRate", 0.0006}})}});
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].type, QStringLiteral("fundingCrowding"));
    // The score grows with the size of the funding rate: 0.0006 gives 80 here and -0.0008 gives 90
    // below. The direction goes against the crowded side, so crowded longs give a short.
    EXPECT_EQ(s[0].score, 80);
    EXPECT_EQ(s[0].direction, Direction::short_);
    EXPECT_EQ(s[0].strength, MarketInsightSignalStrength::strong);
    EXPECT_EQ(s[0].reason, QStringLiteral("资金费率 0.0600%，状态=longCrowded"));
    EXPECT_EQ(s[1].reason, QStringLiteral("OI 变化 -1.23%，状态=longUnwinding"));
    EXPECT_EQ(s[1].direction, Direction::short_);
    s = aggregate({{MarketInsightModule::derivatives,
                    ready(MarketInsightModule::derivatives, 70, {{"openInterestState", "newLongs"}, {"fundingState", "shortCrowded"}},
                          {{"openInterestChangePercent", 0.5}, {"fundingRate", -0.0008}})}});
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].score, 90);
    EXPECT_EQ(s[0].direction, Direction::long_);

    // Equal scores order by type; a module that is not ready gives nothing whatever its labels.
    MarketInsightModuleResult failed = ready(MarketInsightModule::orderFlow, 60, {{"divergence", "bearish"}});
    // Set after ready() has filled in the labels, so the status is the only thing that can hold
    // the signal back.
    failed.status = MarketInsightModuleStatus::failed;
    // The regime result is passed first but must come out second, which shows that the order comes
    // from the sort and not from the input.
    s = aggregate({{MarketInsightModule::marketRegime, ready(MarketInsightModule::marketRegime, 60, {{"state", "trendingDown"}})},
                   {MarketInsightModule::orderFlow, ready(MarketInsightModule::orderFlow, 60, {{"divergence", "bullish"}})}});
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].type, QStringLiteral("cvdDivergence"));
    EXPECT_EQ(s[0].reason, QStringLiteral("价格与 CVD 出现 bullish 背离"));
    EXPECT_EQ(s[1].type, QStringLiteral("marketRegime"));
    EXPECT_TRUE(aggregate({{MarketInsightModule::orderFlow, failed}}).empty());
}

} // namespace
} // namespace morvi::test
