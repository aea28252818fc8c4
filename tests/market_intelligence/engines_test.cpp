/*
 * Feeds small synthetic requests to each insight engine and to the orchestrator, and compares
 * status, message, labels, metrics and series with values worked out by hand. Tests of the
 * data-driven engines go through run(), which normalizes the request first. The overview engine is
 * given hand-built module results instead, because it aggregates what other modules found. The
 * last test drives the orchestrator itself: module order, sorting of input, a throwing engine and
 * cancellation. Messages are compared as exact text, so a change of wording has to be made here as
 * well.
 */
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "common/market_intelligence/engines/market_insight_engine.h"
#include "common/market_intelligence/engines/market_insight_orchestrator.h"
#include "market_intelligence/insight_fixtures.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

using Status = MarketInsightModuleStatus;

// Calling normalize() here gives an engine its input in the form the orchestrator prepares. The
// other modules' results default to an empty map, since the engines tested through this helper are
// run on their own.
MarketInsightModuleResult run(const MarketInsightEngine& e, const MarketInsightRequest& r,
                              const MarketInsightModuleResults& so = {})
{
    return e.analyze(MarketInsightOrchestrator::normalize(r), so);
}

TEST(MarketRegimeEngine, MinimumFlatTrendsAndSpikes)
{
    const MarketRegimeEngine e;
    // 49 and 50 bars lie on the two sides of the default minimum. Below it the summary is the name
    // of the status rather than a market state.
    MarketInsightModuleResult r = run(e, request(flatCandles(49)));
    EXPECT_EQ(r.status, Status::insufficientData);
    EXPECT_EQ(r.message, QStringLiteral("Market Regime 至少需要 50 根K线"));
    EXPECT_EQ(r.summary, QStringLiteral("insufficientData"));

    // Bars without any movement are still a valid answer: ADX and confidence are 0, the state is
    // ranging, and it has lasted for all 50 bars.
    r = run(e, request(flatCandles(50)));
    ASSERT_EQ(r.status, Status::ready);
    EXPECT_EQ(r.summary, QStringLiteral("ranging"));
    EXPECT_EQ(r.confidence, 0);
    EXPECT_EQ(r.metrics.value("adx"), 0);
    EXPECT_EQ(r.metrics.value("durationBars"), 50);
    EXPECT_EQ(r.labels.value("trendStrength"), QStringLiteral("weak"));
    EXPECT_EQ(r.labels.value("volatilityState"), QStringLiteral("normal"));

    // A slow EMA of 20 lowers the minimum to 30, never below.
    MarketInsightRequest low = request(flatCandles(29));
    low.config.slowEmaPeriod = 20;
    EXPECT_EQ(run(e, low).message, QStringLiteral("Market Regime 至少需要 30 根K线"));
    low.candles = flatCandles(30);
    EXPECT_EQ(run(e, low).status, Status::ready);

    struct Case
    {
        const char* name;
        std::vector<MarketInsightCandle> candles;
        const char* state;
    };
    std::vector<MarketInsightCandle> spike = trendCandles(80, 1);
    // The last bar normally runs from 178 to 179.5. Raising its high to 209.5 makes its range 31.5
    // against 1.5 for the others, so high volatility begins on that bar and durationBars is 1.
    spike.back().high += 30;  // the widest bar of its window
    for (const Case& c : {Case{"up", trendCandles(80, 1), "trendingUp"}, Case{"down", trendCandles(80, -1, 200), "trendingDown"},
                          Case{"spike", spike, "highVolatility"}}) {
        // The falling series starts at 200 and ends at a close of 121, so its prices stay positive
        // and pass the price checks.
        const MarketInsightModuleResult t = run(e, request(c.candles));
        ASSERT_EQ(t.status, Status::ready) << c.name;
        EXPECT_EQ(t.labels.value("state"), QString::fromLatin1(c.state)) << c.name;
        const auto& regime = t.series.value("regime");
        EXPECT_EQ(regime.size(), t.series.value("price").size()) << c.name;
        // The regime series holds numbers: 0 for trendingUp, 1 for trendingDown and 3 for
        // highVolatility. The state is wrapped in std::string because comparing two const char*
        // would compare addresses, not text.
        EXPECT_EQ(regime.back(), double(c.state == std::string("trendingUp") ? 0 : c.state == std::string("trendingDown") ? 1 : 3));
        if (c.state == std::string("highVolatility"))
            EXPECT_EQ(t.metrics.value("durationBars"), 1);
        else {
            EXPECT_GE(t.metrics.value("adx"), 40) << c.name;
            EXPECT_EQ(t.labels.value("trendStrength"), QStringLiteral("veryStrong"));
            EXPECT_GT(t.confidence, 60) << c.name;
        }
    }
    // More bars than series points: thinned to 160, first and last bar kept.
    const MarketInsightModuleResult many = run(e, request(trendCandles(300, 0.1)));
    EXPECT_EQ(many.series.value("timestamp").size(), 160u);
    EXPECT_EQ(many.series.value("timestamp").back(), double(kStart + 299 * kBarMs));

    // Bad prices never reach the arithmetic.
    std::vector<MarketInsightCandle> bad = trendCandles(60, 1);
    // Sixty bars are above the minimum of 50, so the refusal comes from the one bad close and not
    // from the bar count.
    bad[10].close = std::nan("");
    EXPECT_EQ(run(e, request(bad)).status, Status::insufficientData);
    bad[10].close = -1;
    EXPECT_EQ(run(e, request(bad)).status, Status::insufficientData);
}

// A bad value must yield the unusable-data message and not the one asking for more data. Each row
// spoils one field of a request that its engine has just accepted, which ties the refusal to that
// field.
TEST(MarketInsightEngines, UnsoundInputIsReportedAsUnusableNotAsTooFew)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    const MarketRegimeEngine regime;
    const LiquidityEngine liquidity;
    const OrderFlowEngine orderFlow;
    const VolumeProfileEngine volumeProfile;
    const DerivativesEngine derivatives;
    struct Case
    {
        const char* name;
        const MarketInsightEngine* engine;
        // Edits the request in place. The lambdas that capture nan and inf do so by reference,
        // which holds because those locals outlive the table.
        std::function<void(MarketInsightRequest&)> spoil;
    };
    const Case cases[] = {
        {"regime: NaN close", &regime, [&](auto& r) { r.candles[10].close = nan; }},
        {"regime: zero low", &regime, [](auto& r) { r.candles[3].low = 0; }},
        {"liquidity: infinite volume", &liquidity, [&](auto& r) { r.candles[5].volume = inf; }},
        {"liquidity: negative high", &liquidity, [](auto& r) { r.candles[7].high = -5; }},
        {"order flow: NaN price", &orderFlow, [&](auto& r) { r.trades[4].price = nan; }},
        {"order flow: negative quantity", &orderFlow, [](auto& r) { r.trades[9].quantity = -1; }},
        {"volume profile: zero trade price", &volumeProfile, [](auto& r) { r.trades[2].price = 0; }},
        {"volume profile: infinite candle", &volumeProfile, [&](auto& r) {
             // Without trades the candles are the only source left for the profile, so the spoiled
             // candle has to be looked at.
             r.trades.clear();
             r.candles[1].open = inf;
         }},
        {"volume profile: huge finite candle volume", &volumeProfile, [](auto& r) {
             r.trades.clear();
             // 1e308 is finite and passes a plain isfinite check, yet doubling it already exceeds
             // the largest double, about 1.8e308. Such values have to be refused before sums or
             // products turn infinite.
             r.candles[1].volume = 1e308;
         }},
        {"volume profile: huge finite trade quantity", &volumeProfile, [](auto& r) { r.trades[3].quantity = 1e308; }},
        {"order flow: huge finite price", &orderFlow, [](auto& r) { r.trades[4].price = 1e308; }},
        {"derivatives: NaN open interest", &derivatives, [&](auto& r) { r.derivatives[0].openInterest = nan; }},
        {"derivatives: huge finite open interest", &derivatives, [](auto& r) { r.derivatives[1].openInterest = 1e308; }},
        {"derivatives: negative candle volume", &derivatives, [](auto& r) { r.candles[0].volume = -1; }},
    };
    for (const Case& c : cases) {
        // The request is rebuilt for each row, so damage done by one case cannot reach the next.
        MarketInsightRequest r = request(trendCandles(80, 1));
        r.trades = trades(100, 100, 0.1, false);
        // Two points are the fewest the derivatives engine accepts. Open interest goes from 100 to
        // 103 over 40 bars.
        r.derivatives = {{kStart, 100, 0.0006, true, kStart}, {kStart + 40 * kBarMs, 103, 0.0006, true, kStart}};
        // This is the control: if the untouched request were already refused, the check after
        // spoil() would prove nothing.
        ASSERT_EQ(run(*c.engine, r).status, Status::ready) << c.name;
        c.spoil(r);
        const MarketInsightModuleResult result = run(*c.engine, r);
        EXPECT_EQ(result.status, Status::insufficientData) << c.name;
        EXPECT_EQ(result.message, unusableDataMessage()) << c.name;
    }
}

// Unlike order flow and volume profile, this engine stays ready with quantities of 1e308. A plain
// sum would reach infinity, and infinity divided by infinity is NaN, so the ratios must be formed
// without overflowing.
TEST(LiquidityEngine, HugeFiniteQuantitiesKeepTheImbalancesFinite)
{
    const LiquidityEngine e;
    MarketInsightRequest r = request(trendCandles(80, 1));
    r.trades = trades(100, 100, 0.1, false);
    for (auto& t : r.trades)
        t.quantity = 1e308;
    r.bids = {{99, 1e308}, {98, 1e308}};
    r.asks = {{101, 1e308}};
    const MarketInsightModuleResult result = run(e, r);
    ASSERT_EQ(result.status, Status::ready);
    // NaN is the default for a missing key, so an absent metric fails the check just as a
    // non-finite one does.
    for (const char* key : {"tradeImbalance", "depthImbalance"})
        EXPECT_TRUE(std::isfinite(result.metrics.value(QString::fromLatin1(key), std::nan("")))) << key;
    // Bids hold two units of 1e308 and asks one: (2 - 1) / 3 is a third, or 33.3 percent.
    EXPECT_NEAR(result.metrics.value(QStringLiteral("depthImbalance")), 100.0 / 3, 1e-9);
}

TEST(LiquidityEngine, MinimumSweepsReclaimsImbalancesAndZones)
{
    const LiquidityEngine e;
    EXPECT_EQ(run(e, request(flatCandles(29))).message, QStringLiteral("流动性分析至少需要 30 根K线"));
    MarketInsightRequest wide = request(flatCandles(35));
    // A pivot window of 6 raises the minimum to 36 bars: 35 are refused and 36 accepted. The
    // message text stays the same.
    wide.config.pivotWindow = 6;
    EXPECT_EQ(run(e, wide).message, QStringLiteral("流动性分析至少需要 30 根K线"));
    wide.candles = flatCandles(36);
    EXPECT_EQ(run(e, wide).status, Status::ready);

    // A flat market has no sweep but still reports both liquidity zones, each starting from a
    // strength of 50. Confidence rests at 35, and without trades or order book levels both
    // imbalances are 0 instead of being left out.
    MarketInsightModuleResult r = run(e, request(flatCandles(40)));
    ASSERT_EQ(r.status, Status::ready);
    EXPECT_EQ(r.summary, QStringLiteral("none"));
    EXPECT_EQ(r.confidence, 35);
    EXPECT_EQ(r.labels.value("reclaimed"), QStringLiteral("false"));
    EXPECT_EQ(r.metrics.value("sweepStrength"), 0);
    EXPECT_EQ(r.metrics.value("tradeImbalance"), 0);
    EXPECT_EQ(r.metrics.value("depthImbalance"), 0);
    ASSERT_EQ(r.zones.size(), 2u);
    EXPECT_EQ(r.zones[0].kind, QStringLiteral("buySideLiquidity"));
    EXPECT_EQ(r.zones[0].strength, 50);
    EXPECT_EQ(r.zones[1].kind, QStringLiteral("sellSideLiquidity"));
    EXPECT_EQ(r.series.value("candleClose").size(), 40u);

    // A bar that pierces the flat highs (and, less, the lows) and closes back below: a buy-side sweep reclaimed at once.
    MarketInsightRequest sweep = request(flatCandles(40));
    sweep.candles.push_back({100, 101, 99.5, 99.5, 10, kStart + 40 * kBarMs});
    sweep.trades = trades(10, 100, 0, false);  // aggressive buys
    // Bids total 3 and asks 5 + 1 = 6, so the depth imbalance is (3 - 6) / 9, about -33 percent.
    // The ask at 110 counts towards that total and the average size, but is too far from 100 to
    // belong to the zone.
    sweep.bids = {{99.9, 3}};
    sweep.asks = {{100, 5}, {110, 1}};
    r = run(e, sweep);
    EXPECT_EQ(r.summary, QStringLiteral("buySide"));
    EXPECT_EQ(r.metrics.value("sweepPrice"), 100);
    EXPECT_EQ(r.labels.value("reclaimed"), QStringLiteral("true"));
    // The last bar both pierces the high and closes back below it, so sweep and reclaim are each
    // zero bars old.
    EXPECT_EQ(r.metrics.value("barsSinceSweep"), 0);
    EXPECT_EQ(r.metrics.value("barsSinceReclaim"), 0);
    EXPECT_EQ(r.metrics.value("sweepStrength"), 100);
    EXPECT_EQ(r.confidence, r.metrics.value("sweepStrength"));
    EXPECT_EQ(r.metrics.value("tradeImbalance"), 100);
    EXPECT_EQ(r.metrics.value("depthImbalance"), (3.0 - 6.0) / 9.0 * 100);
    // Asks average 3, the largest near the swing high 5: 50 + 50/3.
    EXPECT_NEAR(r.zones[0].strength, 50 + 50.0 / 3, 1e-9);
    EXPECT_LT(r.zones[0].lower, 100);
    EXPECT_GT(r.zones[0].upper, 100);

    // A high exactly at the tolerance is no sweep.
    MarketInsightRequest edge = request(flatCandles(40));
    edge.candles.push_back({100, 100, 100, 100, 10, kStart + 40 * kBarMs});
    EXPECT_EQ(run(e, edge).summary, QStringLiteral("none"));
}

TEST(OrderFlowEngine, DeltaDivergenceAndGroups)
{
    const OrderFlowEngine e;
    // Order flow needs no candles. One trade is too few, two are enough.
    MarketInsightRequest r = request({});
    r.trades = trades(1, 100, 0, false);
    EXPECT_EQ(run(e, r).message, QStringLiteral("订单流分析需要逐笔成交数据"));
    r.trades = trades(2, 100, 0, false);
    EXPECT_EQ(run(e, r).status, Status::ready);

    r.trades = trades(6000, 100, 0, false);
    MarketInsightModuleResult m = run(e, r);
    // Trades are put into groups to limit the length of the series. At 38 per group, 6000 trades
    // make 157 full groups and one of 34, so 158 points. All are buys of quantity 1, hence a first
    // delta of 38.
    EXPECT_EQ(m.series.value("delta").size(), 158u);
    EXPECT_EQ(m.series.value("delta").front(), 38);
    EXPECT_EQ(m.metrics.value("orderFlowIntensity"), 100);
    EXPECT_EQ(m.labels.value("deltaState"), QStringLiteral("positive"));
    EXPECT_EQ(m.confidence, 100);

    // Equal buying and selling at one price.
    r.trades.clear();
    // Odd entries are seller-driven, giving five buys and five sells of the same size. They cancel
    // out to a delta of 0, and confidence falls to 35, not to 0.
    for (int i = 0; i < 10; ++i)
        r.trades.push_back({100, 1, kStart + i, i % 2 == 1});
    m = run(e, r);
    EXPECT_EQ(m.metrics.value("cumulativeDelta"), 0);
    EXPECT_EQ(m.metrics.value("orderFlowIntensity"), 0);
    EXPECT_EQ(m.confidence, 35);

    // Price up while every taker sells.
    r.trades = trades(20, 100, 1, true);
    m = run(e, r);
    EXPECT_EQ(m.labels.value("divergence"), QStringLiteral("bearish"));
    EXPECT_EQ(m.summary, QStringLiteral("bearishDivergence"));
    EXPECT_GE(m.confidence, 55);
    r.trades = trades(20, 100, -1, false);
    EXPECT_EQ(run(e, r).summary, QStringLiteral("bullishDivergence"));

    // Three groups weigh 1, 2, 3.
    r.trades = {{100, 1, 1, false}, {100, 2, 2, false}, {100, 3, 3, true}};
    // Each trade forms its own group, with deltas 1, 2 and -3. The weighted mean is (1 × 1 + 2 × 2
    // - 3 × 3) / 6, about -0.67, so the newest group counts most.
    EXPECT_DOUBLE_EQ(run(e, r).metrics.value("delta"), (1 + 4 - 9) / 6.0);

    r.trades = {{100, std::nan(""), 1, false}, {100, 1, 2, false}};
    EXPECT_EQ(run(e, r).status, Status::insufficientData);
}

TEST(VolumeProfileEngine, SourcesBinsAndValueArea)
{
    const VolumeProfileEngine e;
    // The counts of the two sources are not added: 19 candles and 19 trades are refused although
    // they make 38 points. Either source reaching 20 is enough.
    MarketInsightRequest r = request(trendCandles(19, 1));
    r.trades = trades(19, 100, 0.5, false);
    EXPECT_EQ(run(e, r).message, QStringLiteral("成交量分布至少需要 20 个数据点"));
    r.trades = trades(20, 100, 0.5, false);
    EXPECT_EQ(run(e, r).status, Status::ready);
    r.trades.clear();
    r.candles = trendCandles(20, 1);
    MarketInsightModuleResult m = run(e, r);
    EXPECT_EQ(m.status, Status::ready);
    EXPECT_EQ(m.confidence, 65);
    EXPECT_EQ(m.series.value("profilePrices").size(), 48u);

    r.candles = trendCandles(30, 1);
    r.trades = trades(5, 100, 1, false);
    EXPECT_EQ(run(e, r).confidence, 90);

    // The candles still climb here, but with 30 trades present the trades set the price range. All
    // of them are at 100, so there is no range to divide into bins.
    r.trades = trades(30, 100, 0, false);
    EXPECT_EQ(run(e, r).message, QStringLiteral("价格区间不足，无法计算成交量分布"));
    r.trades.clear();
    r.candles = flatCandles(30);
    EXPECT_EQ(run(e, r).message, QStringLiteral("价格区间不足，无法计算成交量分布"));

    r.candles = trendCandles(30, 1);
    // The bin count is held between 12 and 160: a setting of 5 gives 12, 500 gives 160, and 48 is
    // used as it is.
    for (const auto& [bins, expected] : std::vector<std::pair<int, std::size_t>>{{5, 12}, {500, 160}, {48, 48}}) {
        r.config.volumeProfileBins = bins;
        EXPECT_EQ(run(e, r).series.value("profileVolumes").size(), expected) << bins;
    }
    r.config.volumeProfileBins = 48;
    // A ratio of 0 shrinks the value area to the fullest bin alone. A ratio of 2, which asks for
    // more volume than there is, ends at the first and last bins.
    r.config.valueAreaRatio = 0;
    m = run(e, r);
    EXPECT_EQ(m.metrics.value("valueAreaLow"), m.metrics.value("pocPrice"));
    EXPECT_EQ(m.metrics.value("valueAreaHigh"), m.metrics.value("pocPrice"));
    r.config.valueAreaRatio = 2;
    m = run(e, r);
    const auto prices = m.series.value("profilePrices");
    EXPECT_EQ(m.metrics.value("valueAreaLow"), prices.front());
    EXPECT_EQ(m.metrics.value("valueAreaHigh"), prices.back());
    EXPECT_EQ(m.labels.value("priceLocation"), QStringLiteral("insideValueArea"));

    // From candles, a bar's volume is spread evenly over the bins it spans: 12 bins of 1 from 12 to 24.
    r.trades.clear();
    r.candles.clear();
    for (int i = 0; i < 20; ++i)
        r.candles.push_back({13, 24, 12, 20, 12, kStart + i * kBarMs});
    // Twenty bars have put 20 into every bin. This one covers 15.5 to 18.5 and touches the bins
    // starting at 15, 16, 17 and 18, so its volume of 4 adds 1 to each, making 21. The
    // half-covered end bins get a full share.
    r.candles.push_back({16, 18.5, 15.5, 17, 4, kStart + 20 * kBarMs});
    r.config.volumeProfileBins = 12;
    r.config.valueAreaRatio = 0.7;
    m = run(e, r);
    const std::vector<double> volumes = m.series.value("profileVolumes");
    ASSERT_EQ(volumes.size(), 12u);
    for (int k = 0; k < 12; ++k)
        EXPECT_DOUBLE_EQ(volumes[std::size_t(k)], 20 + (k >= 3 && k <= 6 ? 1 : 0)) << k;
    EXPECT_EQ(m.metrics.value("pocPrice"), 15.5);  // the lowest of the fullest bins, at its centre
    // Restores the bin count for the steps below, which share this request.
    r.config.volumeProfileBins = 48;

    // 25 trades in the last four bars and 1000 older ones: the profile uses the 25 (all at 200..224).
    r.candles.clear();
    // The older trades come one per second from kStart and end about 1000 seconds later. The
    // recent ones begin 100 bars after kStart, far beyond a window of four 15-minute bars. Had the
    // old ones been used, the lowest bin would lie near 50.
    r.trades = trades(1000, 50, 0.01, false, 1, kStart);
    auto recent = trades(25, 200, 1, false, 1, kStart + 100 * kBarMs);
    r.trades.insert(r.trades.end(), recent.begin(), recent.end());
    m = run(e, r);
    EXPECT_GE(m.series.value("profilePrices").front(), 200);
    EXPECT_EQ(VolumeProfileEngine::timeframeMilliseconds("4h"), 4 * 3600000);
    EXPECT_EQ(VolumeProfileEngine::timeframeMilliseconds("1m"), 60000);
    EXPECT_EQ(VolumeProfileEngine::timeframeMilliseconds("1M"), 30LL * 86400000);  // a month, not a minute
    EXPECT_EQ(VolumeProfileEngine::timeframeMilliseconds("1D"), 86400000);
    // An unknown timeframe falls back to 15 minutes.
    EXPECT_EQ(VolumeProfileEngine::timeframeMilliseconds("x"), 900000);
}

TEST(DerivativesEngine, PositioningFundingAndThresholds)
{
    const DerivativesEngine e;
    MarketInsightRequest r = request({}, MarketInsightMarketMode::spot);
    // Two points would be enough for futures, so the refusal below is due to spot mode alone.
    r.derivatives = {{1, 100, 0, true, 1}, {2, 101, 0, true, 2}};
    EXPECT_EQ(run(e, r).status, Status::unsupported);
    EXPECT_EQ(run(e, r).message, QStringLiteral("现货模式不支持衍生品分析"));
    r.marketMode = MarketInsightMarketMode::futures;
    r.derivatives.resize(1);
    EXPECT_EQ(run(e, r).message, QStringLiteral("当前数据源暂无足够的 OI 与资金费率数据"));

    struct Case
    {
        double oiEnd, priceEnd;
        const char* state;
    };
    // The four cases pair rising or falling open interest with rising or falling price. Moves of 2
    // percent in open interest are well over the 0.15 threshold.
    for (const Case& c : {Case{102, 101, "newLongs"}, Case{102, 99, "newShorts"}, Case{98, 101, "shortCovering"},
                          Case{98, 99, "longUnwinding"}}) {
        r.candles = {{100, 100, 100, 100, 1, 1000}, {100, 100, 100, 100, 1, 2000}, {c.priceEnd, c.priceEnd, c.priceEnd, c.priceEnd, 1, 3000}};
        r.derivatives = {{1000, 100, 0, false, 0}, {2000, 100, 0, false, 0}, {3000, c.oiEnd, 0, false, 0}};
        const MarketInsightModuleResult m = run(e, r);
        EXPECT_EQ(m.summary, QString::fromLatin1(c.state));
        EXPECT_EQ(m.metrics.value("openInterestChangeThresholdPercent"), 0.15);
        EXPECT_GE(m.confidence, 65);
        EXPECT_LE(m.confidence, 95);
        EXPECT_EQ(m.labels.value("fundingState"), QStringLiteral("notAvailable"));
        // A funding rate that is not available is left out of metrics and series, so it cannot be
        // mistaken for a rate of 0.
        EXPECT_FALSE(m.metrics.contains("fundingRate"));
        EXPECT_TRUE(m.series.value("fundingRate").empty());
    }
    // Open interest still ends at 98 from the last case, but without candles there is no price
    // direction to pair it with, so the state is neutral.
    r.candles.clear();
    EXPECT_EQ(run(e, r).summary, QStringLiteral("neutral"));
    // A percentage change from 0 would divide by zero; the engine reports 0 instead.
    r.derivatives[0].openInterest = 0;
    r.candles = {{100, 100, 100, 100, 1, 1000}, {101, 101, 101, 101, 1, 3000}};
    EXPECT_EQ(run(e, r).metrics.value("openInterestChangePercent"), 0);

    for (const auto& [rate, state] : std::vector<std::pair<double, const char*>>{
             {0.0001, "normal"}, {0.0002, "positive"}, {-0.0002, "negative"}, {0.0006, "longCrowded"}, {-0.0006, "shortCrowded"}}) {
        // The first point always has the normal rate 0.0001, so the expected state can only come
        // from the latest one.
        r.derivatives = {{1000, 100, 0.0001, true, 1000}, {2000, 100, rate, true, 2000}};
        const MarketInsightModuleResult m = run(e, r);
        EXPECT_EQ(m.labels.value("fundingState"), QString::fromLatin1(state)) << rate;
        EXPECT_EQ(m.metrics.value("fundingRate"), rate);
        EXPECT_EQ(m.series.value("fundingRate").size(), 2u);
    }
    // Three values give just two steps, and the result is the floor of 0.15. One more value gives
    // three steps and a threshold of about 2.57.
    EXPECT_EQ(DerivativesEngine::adaptiveChangeThreshold({100, 101, 102}, 0.15), 0.15);
    // Steps 1%, 1%, 1%: median 1 × 1.4826 × √3.
    EXPECT_NEAR(DerivativesEngine::adaptiveChangeThreshold({100, 101, 102.01, 103.0301}, 0.15), 1.4826 * std::sqrt(3.0), 1e-9);
}

// Builds a ready result with the given labels and metrics, so an overview test can choose what the
// other modules reported without running them.
MarketInsightModuleResult readyWith(MarketInsightModule m, double confidence, InsightLabels labels, InsightMetrics metrics = {})
{
    MarketInsightModuleResult r = MarketInsightModuleResult::ready(m, "x", confidence, 1);
    r.labels = std::move(labels);
    r.metrics = std::move(metrics);
    return r;
}

TEST(OverviewEngine, BiasVoteAndAbsentLabels)
{
    const OverviewEngine e;
    const MarketInsightRequest req = request({});
    // Neither an insufficient nor an unsupported module counts as a result, so the overview has
    // nothing to aggregate.
    MarketInsightModuleResults none{{MarketInsightModule::marketRegime, MarketInsightModuleResult::insufficient(MarketInsightModule::marketRegime, "a", 1)},
                                    {MarketInsightModule::derivatives, MarketInsightModuleResult::unsupported(1)}};
    EXPECT_EQ(e.analyze(req, none).message, QStringLiteral("暂无可聚合的市场洞察结果"));

    // One ready module is enough, and its confidence passes through unchanged. Labels owned by the
    // absent modules get fixed defaults, while their metrics are simply missing.
    MarketInsightModuleResults onlyProfile{{MarketInsightModule::volumeProfile, readyWith(MarketInsightModule::volumeProfile, 65, {})}};
    MarketInsightModuleResult o = e.analyze(req, onlyProfile);
    EXPECT_EQ(o.confidence, 65);
    EXPECT_EQ(o.labels, (InsightLabels{{"state", "unknown"}, {"volatilityState", "unknown"}, {"trendStrength", "unknown"},
                                       {"sweepType", "none"}, {"fundingState", "notAvailable"}, {"marketBias", "neutral"}}));
    EXPECT_TRUE(o.metrics.empty());

    struct Case
    {
        const char* state;
        InsightLabels flow;
        const char* oiState;
        const char* bias;
    };
    // A bearish divergence and new shorts together offset an uptrend. Positive delta with short
    // covering gives long without a trend, and a downtrend alone gives short.
    for (const Case& c : {Case{"trendingUp", {{"divergence", "bearish"}}, "newShorts", "neutral"},
                          Case{"ranging", {{"divergence", "none"}, {"deltaState", "positive"}}, "shortCovering", "long"},
                          Case{"trendingDown", {{"deltaState", "neutral"}}, nullptr, "short"}}) {
        MarketInsightModuleResults rs{
            {MarketInsightModule::marketRegime, readyWith(MarketInsightModule::marketRegime, 60, {{"state", c.state}}, {{"adx", 30}})},
            {MarketInsightModule::orderFlow, readyWith(MarketInsightModule::orderFlow, 40, c.flow)},
            {MarketInsightModule::derivatives,
             c.oiState ? readyWith(MarketInsightModule::derivatives, 80, {{"openInterestState", c.oiState}}, {{"openInterest", 5}})
                       : MarketInsightModuleResult::unsupported(1)}};
        // A null oiState selects the unsupported result, so the null pointer is never made into a
        // label.
        o = e.analyze(req, rs);
        EXPECT_EQ(o.labels.value("marketBias"), QString::fromLatin1(c.bias)) << c.state;
        EXPECT_EQ(o.summary, QString::fromLatin1(c.state));
        EXPECT_EQ(o.metrics.value("adx"), 30);
        EXPECT_EQ(o.metrics.contains("openInterest"), c.oiState != nullptr);
    }
    // A failed regime gives state unknown and its confidence is not averaged in.
    MarketInsightModuleResults failed{{MarketInsightModule::marketRegime, MarketInsightModuleResult::failed(MarketInsightModule::marketRegime, "boom", 1)},
                                      {MarketInsightModule::orderFlow, readyWith(MarketInsightModule::orderFlow, 40, {})}};
    o = e.analyze(req, failed);
    EXPECT_EQ(o.labels.value("state"), QStringLiteral("unknown"));
    EXPECT_EQ(o.confidence, 40);
}

// Stands in for the order flow module, so its failure is filed under that module's name.
class ThrowingEngine final : public MarketInsightEngine
{
public:
    MarketInsightModule module() const override { return MarketInsightModule::orderFlow; }
    MarketInsightModuleResult analyze(const MarketInsightRequest&, const MarketInsightModuleResults&) const override
    {
        throw std::runtime_error("engine exploded");
    }
};

TEST(MarketInsightOrchestrator, OrderFailuresAndSorting)
{
    const MarketInsightOrchestrator o;
    MarketInsightRequest empty = request({}, MarketInsightMarketMode::spot);
    // With no data to take a time from, the snapshot carries the request's own time. Further down
    // requestedAt is left unset and the time of the newest candle is used.
    empty.requestedAt = 42;
    const MarketInsightSnapshot s = o.analyze(empty);
    EXPECT_EQ(s.generatedAt, 42);
    ASSERT_EQ(s.modules.size(), 6u);
    // Modules must come in this order, with the overview last because it reads the results of the
    // others.
    const std::vector<MarketInsightModule> order{MarketInsightModule::marketRegime, MarketInsightModule::liquidity,
                                                 MarketInsightModule::orderFlow, MarketInsightModule::volumeProfile,
                                                 MarketInsightModule::derivatives, MarketInsightModule::overview};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(s.modules[i].first, order[i]);
        EXPECT_EQ(s.modules[i].second.status,
                  order[i] == MarketInsightModule::derivatives ? Status::unsupported : Status::insufficientData);
    }
    EXPECT_TRUE(s.signals_.empty());

    MarketInsightRequest sorted = request(trendCandles(80, 1));
    sorted.trades = trades(50, 100, 0.1, false);
    sorted.derivatives = {{kStart, 100, 0.0006, true, kStart}, {kStart + 40 * kBarMs, 103, 0.0006, true, kStart}};
    MarketInsightRequest shuffled = sorted;
    // The reversed copy holds the same data, so equal snapshots show that the order of the input
    // does not affect the outcome.
    std::reverse(shuffled.candles.begin(), shuffled.candles.end());
    std::reverse(shuffled.trades.begin(), shuffled.trades.end());
    std::reverse(shuffled.derivatives.begin(), shuffled.derivatives.end());
    const MarketInsightSnapshot a = o.analyze(sorted);
    EXPECT_EQ(a, o.analyze(shuffled));
    EXPECT_EQ(a.generatedAt, kStart + 79 * kBarMs);
    EXPECT_FALSE(a.signals_.empty());

    const MarketInsightOrchestrator withThrow({std::make_shared<MarketRegimeEngine>(), std::make_shared<ThrowingEngine>(),
                                               std::make_shared<OverviewEngine>()});
    // The exception becomes a failed result with its text as message, and the run continues: the
    // overview is still ready thanks to the regime result.
    const MarketInsightSnapshot f = withThrow.analyze(sorted);
    const MarketInsightModuleResult* flow = f.module(MarketInsightModule::orderFlow);
    ASSERT_TRUE(flow);
    EXPECT_EQ(flow->status, Status::failed);
    EXPECT_EQ(flow->summary, QStringLiteral("failed"));
    EXPECT_EQ(flow->message, QStringLiteral("engine exploded"));
    EXPECT_EQ(f.module(MarketInsightModule::overview)->status, Status::ready);

    std::atomic<bool> cancel{true};
    // The flag is set before the call. Cancellation leaves analyze() as an exception, unlike an
    // engine's own error, which is turned into a failed result.
    EXPECT_THROW(o.analyze(sorted, &cancel), MarketInsightCancelled);
}

} // namespace
} // namespace morvi::test
