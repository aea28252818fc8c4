/*
 * Checks analyzeOpenInterest and two of its helpers on small hand-made series. Each test passes
 * open-interest values with their times, then price values with their times, and reads the
 * returned JSON object through the short readers below. The two series have times of their own, so
 * a test can starve one while the other stays complete. The cases go from too little data, through
 * the change thresholds, to the combined states and the comparison window.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "blueprint_core/market/open_interest_analyzer.h"

using namespace morvi;

namespace {

QString state(const JsonObject& r)
{
    return QString::fromUtf8(r.at("state").as_string().c_str());
}

bool flag(const JsonObject& r, const char* k)
{
    return r.at(k).as_bool();
}

double number(const JsonObject& r, const char* k)
{
    return r.at(k).to_number<double>();
}

// Evenly spaced times: times(3) gives 1000, 2000, 3000. The start stays above 0 because the
// analyzer drops points whose time is not positive.
std::vector<qint64> times(std::size_t n, qint64 start = 1000, qint64 step = 1000)
{
    std::vector<qint64> t;
    for (std::size_t i = 0; i < n; ++i)
        t.push_back(start + qint64(i) * step);
    return t;
}

} // namespace

TEST(OpenInterestAnalyzer, TooLittleDataGivesTheEmptyResult)
{
    const JsonObject none = analyzeOpenInterest({}, {}, {}, {});
    EXPECT_EQ(none.size(), 13u);
    EXPECT_EQ(state(none), QStringLiteral("unavailable"));
    EXPECT_FALSE(flag(none, "ready"));
    EXPECT_TRUE(none.at("series").as_array().empty());

    // One usable point still fills openInterest and the series, but there is no second point to
    // compare it with, so ready stays false.
    const JsonObject one = analyzeOpenInterest({250}, {5}, {1, 2}, {1, 2});
    EXPECT_EQ(number(one, "openInterest"), 250);
    EXPECT_EQ(one.at("series").as_array().size(), 1u);
    EXPECT_FALSE(flag(one, "ready"));

    // Zero, negative and non-finite values and non-positive times are dropped; a repeated time keeps the later value.
    const JsonObject cleaned = analyzeOpenInterest({100, 0, -5, NAN, 7, 110, 120}, {1, 2, 3, 4, 0, 4, 4}, {}, {});
    const JsonArray& s = cleaned.at("series").as_array();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].to_number<double>(), 100);
    EXPECT_EQ(s[1].to_number<double>(), 120);
    // Price points after the window's start: changes filled, still unavailable.
    EXPECT_EQ(state(cleaned), QStringLiteral("unavailable"));
    // Only 100 at time 1 and 120 at time 4 survive the cleaning, and (120 - 100) / 100 is 20 %.
    EXPECT_DOUBLE_EQ(number(cleaned, "changePercent"), 20);
    EXPECT_TRUE(flag(cleaned, "oiIncreasing"));
}

TEST(OpenInterestAnalyzer, ThresholdsFloorAndNoise)
{
    using open_interest_detail::adaptiveChangeThreshold;
    struct Case
    {
        std::vector<double> values;
        double minimum;
        double expected;
    };
    // Twelve values whose absolute step changes have the median 1 %: 1 x 1.4826 x sqrt(11).
    std::vector<double> twelve{100};
    for (int i = 1; i < 12; ++i)
        twelve.push_back(twelve.back() * (i % 2 ? 1.01 : 0.99));
    // Two or three values are too few for a noise estimate and give back the minimum; a minimum of
    // 0 or NAN becomes 1e-9. For twelve, 1.4826 x 3.3166 is about 4.917, which beats a minimum of
    // 0.15 and loses to 9.
    const Case cases[] = {
        {{100, 101}, 0.15, 0.15},
        {{100, 101, 102}, 0, 1e-9},
        {{100, 101, 102}, NAN, 1e-9},
        {twelve, 0.15, 1.4826 * std::sqrt(11.0)},
        {twelve, 9, 9},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(adaptiveChangeThreshold(c.values, c.minimum), c.expected, 1e-9) << c.values.size() << " " << c.minimum;
    EXPECT_EQ(open_interest_detail::safePercentChange(0, 5), 0);
    // The absolute value of the base divides: (-25 + 50) / 50 is +50 %, so a rise from a negative
    // base stays positive.
    EXPECT_EQ(open_interest_detail::safePercentChange(-50, -25), 50);
}

TEST(OpenInterestAnalyzer, StatesFromThePriceAndOpenInterestMoves)
{
    struct Case
    {
        std::vector<double> oi;
        std::vector<double> price;
        const char* state;
    };
    // A price going from 50 to 51 moves 2 %, while 50 to 50.04 is only 0.08 %.
    const Case cases[] = {
        {{100, 100.15}, {50, 51}, "priceUpOiUp"},           // exactly the 0.15 % floor counts
        {{100, 100.14}, {50, 51}, "neutral"},               // just below it does not
        {{100, 99}, {50, 51}, "priceUpOiDown"},
        {{100, 102}, {50, 49}, "priceDownOiUp"},
        {{100, 98}, {50, 49}, "priceDownOiDown"},
        {{100, 102}, {50, 50.04}, "neutral"},               // price inside its threshold
        {{100, 100}, {50, 50}, "neutral"},                  // a flat window never moves
    };
    for (const Case& c : cases) {
        const JsonObject r = analyzeOpenInterest(c.oi, times(c.oi.size()), c.price, times(c.price.size()));
        EXPECT_EQ(state(r), QString::fromLatin1(c.state)) << c.oi[1] << " " << c.price[1];
        EXPECT_TRUE(flag(r, "ready"));
        const bool neutral = QLatin1String(c.state) == QLatin1String("neutral");
        // Neutral must leave all four flags off; another state needs at least one of them on.
        EXPECT_EQ(flag(r, "priceUpOiUp") || flag(r, "priceUpOiDown") || flag(r, "priceDownOiUp") || flag(r, "priceDownOiDown"),
                  !neutral);
    }
    // A single price point inside the window: unavailable, open-interest figures kept.
    const JsonObject single = analyzeOpenInterest({100, 110}, {1000, 2000}, {50}, {1500});
    EXPECT_EQ(state(single), QStringLiteral("unavailable"));
    EXPECT_DOUBLE_EQ(number(single, "change"), 10);
}

TEST(OpenInterestAnalyzer, ComparisonPointsAreClampedAndPickTheWindow)
{
    // 200 points rising by 1 each: with 1 the window is the last 2 points, with 500 the last 160.
    std::vector<double> oi;
    for (int i = 0; i < 200; ++i)
        oi.push_back(100 + i);
    const auto t = times(oi.size());
    const JsonObject two = analyzeOpenInterest(oi, t, {}, {}, 1);
    EXPECT_DOUBLE_EQ(number(two, "change"), 1);
    const JsonObject wide = analyzeOpenInterest(oi, t, {}, {}, 500);
    // The last 160 points run from 140 to 299, hence 159.
    EXPECT_DOUBLE_EQ(number(wide, "change"), 159);
    // The window limits the comparison only; the returned series keeps its full length.
    EXPECT_EQ(two.at("series").as_array().size(), 200u);
}
