/*
 * Checks how the insight records are read from and written to JSON maps, and the numeric helpers
 * used on candles and scores. The record tests feed hand-written JSON to fromMap to pin the
 * fallbacks, then send full records through toMap and back and compare them with ==. Unknown or
 * mistyped single values fall back to a default, while some containers of the wrong type throw.
 * Most of the maths cases are small enough to work out by hand.
 */
#include <gtest/gtest.h>

#include "common/market_intelligence/engines/market_insight_math.h"
#include "common/market_intelligence/models/market_insight_result.h"
#include "market_intelligence/insight_fixtures.h"
#include "support/qstring_printer.h"

namespace morvi::test {
namespace {

// The text must be valid JSON with an object at its top level. The object is returned by value, so
// it outlives the temporary parse result.
JsonObject parsed(const char* text)
{
    return parseJson(text)->as_object();
}

TEST(MarketInsightRecords, RequestReadsLenientlyAndRoundTrips)
{
    const MarketInsightRequest empty = MarketInsightRequest::fromMap(JsonObject{});
    EXPECT_EQ(empty.symbol, QString());
    EXPECT_EQ(empty.marketMode, MarketInsightMarketMode::spot);
    EXPECT_EQ(empty.config, MarketInsightConfig{});
    // Without the key the reader fills in the effective time, which is 0 when there are no
    // candles.
    EXPECT_EQ(empty.requestedAt, 0);
    EXPECT_EQ(empty.effectiveTimestamp(), 0);

    const MarketInsightRequest r = MarketInsightRequest::fromMap(parsed(R"({
        "symbol":"BTCUSDT","timeframe":"15m","marketMode":"FUTURES",
        "candles":[{"open":"1","high":2,"low":0.5,"close":1.5,"volume":"10","timestamp":"60000"}, 5, "x"],
        "trades":[{"price":1,"quantity":2,"timestamp":3,"isBuyerMaker":"true"},{"price":1,"quantity":2,"timestamp":4,"isBuyerMaker":true}],
        "derivatives":[{"timestamp":1,"openInterest":5},{"timestamp":2,"openInterest":6,"hasFundingRateData":false}],
        "bids":"none",
        "config":{"atrPeriod":"14.5","adxPeriod":14.5,"valueAreaRatio":"0.7","slowEmaPeriod":"30"}})"));
    EXPECT_EQ(r.marketMode, MarketInsightMarketMode::futures);
    EXPECT_EQ(r.cacheKey(), QStringLiteral("futures|BTCUSDT|15m"));
    // The entries 5 and "x" are no objects and are skipped, while numbers written as text, such as
    // "60000", are read.
    ASSERT_EQ(r.candles.size(), 1u);
    EXPECT_EQ(r.candles[0], (MarketInsightCandle{1, 2, 0.5, 1.5, 10, 60000}));
    // Only a real boolean counts here: the text "true" reads as false.
    EXPECT_FALSE(r.trades[0].isBuyerMaker);
    EXPECT_TRUE(r.trades[1].isBuyerMaker);
    // A missing flag means the funding rate is present; only an explicit false turns it off.
    EXPECT_TRUE(r.derivatives[0].hasFundingRateData);
    EXPECT_FALSE(r.derivatives[1].hasFundingRateData);
    EXPECT_TRUE(r.bids.empty());
    EXPECT_EQ(r.config.atrPeriod, 14);  // the text 14.5 is no integer
    EXPECT_EQ(r.config.adxPeriod, 14);  // the number 14.5 is truncated
    EXPECT_EQ(r.config.slowEmaPeriod, 30);
    EXPECT_EQ(r.config.valueAreaRatio, 0.7);
    // A config of the wrong type throws, unlike bids above, where the text "none" just gives an
    // empty list.
    EXPECT_THROW(MarketInsightRequest::fromMap(parsed(R"({"config":[1]})")), std::runtime_error);

    // Writer then reader; an absent requestedAt comes back as the effective time.
    MarketInsightRequest w = request(flatCandles(3));
    w.trades = trades(2, 100, 1, true);
    w.bids = {{99, 1}};
    w.asks = {{101, 2}};
    w.derivatives = {{1, 2, 0.0001, true, 1}};
    MarketInsightRequest back = MarketInsightRequest::fromMap(w.toMap());
    // The request had no requestedAt, so the last candle's time was written in its place. It must
    // be reset before the comparison below, or the two records would differ in that field.
    EXPECT_EQ(back.requestedAt, w.candles.back().timestamp);
    back.requestedAt.reset();
    EXPECT_EQ(back, w);
    const JsonObject m = w.toMap();
    std::vector<std::string> keys;
    for (const auto& kv : m)
        keys.emplace_back(kv.key());
    // The order of the keys is checked too, not only their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "timeframe", "marketMode", "candles", "trades", "bids", "asks",
                                              "derivatives", "config", "requestedAt"}));
}

TEST(MarketInsightRecords, SnapshotRoundTripAndFallbacks)
{
    MarketInsightSnapshot s;
    s.symbol = QStringLiteral("ETHUSDT");
    s.timeframe = QStringLiteral("1h");
    s.marketMode = MarketInsightMarketMode::futures;
    s.generatedAt = 1234;
    MarketInsightModuleResult liq = MarketInsightModuleResult::ready(MarketInsightModule::liquidity, "buySide", 40, 1234);
    liq.metrics.set("close", 1.5);
    liq.labels.set("sweepType", "buySide");
    liq.series.set("timestamp", {1, 2});
    liq.zones.push_back({"buySideLiquidity", 1, 2, 55});
    s.modules.emplace_back(MarketInsightModule::liquidity, liq);
    s.modules.emplace_back(MarketInsightModule::derivatives, MarketInsightModuleResult::unsupported(1234));
    // The id starts with the same mode|symbol|timeframe text as the request's cacheKey().
    s.signals_.push_back({"futures|ETHUSDT|1h|liquiditySweep|0", "liquiditySweep", MarketInsightModule::liquidity,
                          MarketInsightSignalDirection::short_, MarketInsightSignalStrength::weak, 40, "buySide 流动性发生清扫",
                          0, 3});
    // Comparing whole snapshots means a field forgotten in either the writer or the reader shows
    // up here, provided it was given a value other than its default above.
    EXPECT_EQ(MarketInsightSnapshot::fromMap(s.toMap()), s);

    const MarketInsightModuleResult odd = MarketInsightModuleResult::fromMap(
        parsed(R"({"module":"nope","status":"READY","series":{"a":[1,"2",3.5]}})"));
    EXPECT_EQ(odd.module, MarketInsightModule::overview);
    // Status names are matched by exact case, so "READY" is unknown and reads as failed, whereas
    // the market mode above accepts "FUTURES".
    EXPECT_EQ(odd.status, MarketInsightModuleStatus::failed);
    // The text "2" is left out rather than converted, so later values move up one place.
    EXPECT_EQ(odd.series.value("a"), (std::vector<double>{1, 3.5}));
    const MarketInsightSignal sig = MarketInsightSignal::fromMap(parsed(R"({"direction":"up","strength":"huge"})"));
    EXPECT_EQ(sig.direction, MarketInsightSignalDirection::neutral);
    EXPECT_EQ(sig.strength, MarketInsightSignalStrength::weak);
    EXPECT_THROW(MarketInsightSnapshot::fromMap(parsed(R"({"modules":[1]})")), std::runtime_error);
    EXPECT_THROW(MarketInsightModuleResult::fromMap(parsed(R"({"metrics":"x"})")), std::runtime_error);
    EXPECT_EQ(MarketInsightModuleResult::unsupported(5).message, QStringLiteral("现货模式不支持衍生品分析"));
}

TEST(MarketInsightMath, RanksSamplesAndSeries)
{
    // The rank is a fraction from 0 to 1. Values outside the sample give the ends, and an empty
    // sample gives 0.
    EXPECT_DOUBLE_EQ(percentileRank({1, 5, 9}, 5), 0.5);
    EXPECT_DOUBLE_EQ(percentileRank({1, 5, 9}, 10), 1);
    EXPECT_DOUBLE_EQ(percentileRank({1, 5, 9}, 0), 0);
    EXPECT_DOUBLE_EQ(percentileRank({}, 3), 0);
    struct Case
    {
        int count, maxPoints;
        std::vector<int> expected;
    };
    // The first and last index are both kept: for 10 items and 4 points the step is 9 / 3 = 3. A
    // single point is the last index, and a maximum of 0 means no thinning.
    for (const Case& c : {Case{10, 4, {0, 3, 6, 9}}, Case{10, 1, {9}}, Case{10, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                          Case{10, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, Case{0, 5, {}}, Case{5, 3, {0, 2, 4}}})
        EXPECT_EQ(downsampleIndices(c.count, c.maxPoints), c.expected) << c.count << "/" << c.maxPoints;
    EXPECT_EQ(emaSeries({1, 2, 3}, 1), (std::vector<double>{1, 2, 3}));
    // Period 3 gives a factor of 2 / (3 + 1) = 0.5, seeded with the first value: 4 * 0.5 + 2 * 0.5
    // = 3, then 8 * 0.5 + 3 * 0.5 = 5.5.
    EXPECT_EQ(emaSeries({2, 4, 8}, 3), (std::vector<double>{2, 3, 5.5}));
    EXPECT_EQ(clampScore(-1), 0);
    EXPECT_EQ(clampScore(101), 100);
    // NaN fails every ordered comparison, so a plain clamp could let it through; it has to become
    // 0.
    EXPECT_EQ(clampScore(std::nan("")), 0);
    EXPECT_EQ(average({}), 0);

    // One bar: true range and ATR are its range; period 1 smooths like period 2 (factor 1/2 of 2*2-1=3 → 0.5).
    const std::vector<MarketInsightCandle> one{{10, 12, 9, 11, 1, 0}};
    EXPECT_EQ(trueRangeSeries(one), std::vector<double>{3});
    EXPECT_EQ(atrSeries(one, 14), std::vector<double>{3});
    // The second bar's true range is 16 - 11 = 5, and the previous close of 11 does not widen it.
    const std::vector<MarketInsightCandle> two{{10, 12, 9, 11, 1, 0}, {11, 16, 11, 15, 1, 1}};
    EXPECT_EQ(atrSeries(two, 1), (std::vector<double>{3, 4}));  // 5 * 0.5 + 3 * 0.5
    EXPECT_NEAR(atrSeries(two, 14)[1], 3 + 2.0 / 14, 1e-12);     // Wilder's 1/14

    // With period 14, 15 bars are one too few, and the result is zeros of full length rather than
    // an empty list.
    EXPECT_EQ(adxSeries(trendCandles(15, 1), 14), std::vector<double>(15, 0.0));
    const std::vector<double> adx = adxSeries(trendCandles(16, 1), 14);
    ASSERT_EQ(adx.size(), 16u);
    EXPECT_EQ(adx[0], 0);
    // The sixteenth bar is the first to get a value.
    EXPECT_GT(adx[15], 0);
}

} // namespace
} // namespace morvi::test
