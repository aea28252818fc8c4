/*
 * Checks how raw volume figures from three exchanges are turned into a volume and a quote volume.
 * The first test covers the filter for single values, the second runs a table of exchange rules
 * through one loop. An empty optional stands for a figure that is absent or unusable, both as
 * input and as expected result.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "common/services/market_data/market_payloads.h"

using namespace morvi;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const std::optional<double> kNull;

TEST(MarketVolumeNormalizer, ValidVolumeKeepsOnlyFiniteNonNegativeValues)
{
    // Zero is a real volume and must be kept. The EXPECT_FALSE lines below test for an empty
    // optional, which a held 0.0 would not satisfy.
    EXPECT_EQ(MarketVolumeNormalizer::validVolume(0.0), 0.0);
    EXPECT_EQ(MarketVolumeNormalizer::validVolume(12.5), 12.5);
    EXPECT_FALSE(MarketVolumeNormalizer::validVolume(-0.5));
    EXPECT_FALSE(MarketVolumeNormalizer::validVolume(kInf));
    EXPECT_FALSE(MarketVolumeNormalizer::validVolume(std::nan("")));
    EXPECT_FALSE(MarketVolumeNormalizer::validVolume(kNull));
}

// `got` is computed while the table is built; the two optionals after it are the expected values.
struct VolumeCase
{
    const char* name;
    NormalizedMarketVolume got;
    std::optional<double> volume;
    std::optional<double> quoteVolume;
};

TEST(MarketVolumeNormalizer, PerExchangeRules)
{
    // Estimated quotes are volume times last price: 10 × 2 = 20 for okx and 4 × 3 = 12 for htx. A
    // negative quote counts as missing and is estimated too, but without a last price the quote
    // stays empty.
    const VolumeCase cases[] = {
        {"bybit linear", MarketVolumeNormalizer::bybit(false, 200.0, 10.0), 10.0, 200.0},
        {"bybit inverse swaps the fields", MarketVolumeNormalizer::bybit(true, 200.0, 10.0), 200.0, 10.0},
        {"bybit inverse with infinite turnover", MarketVolumeNormalizer::bybit(true, kInf, 10.0), kNull, 10.0},
        {"okx spot", MarketVolumeNormalizer::okx(false, 2.0, 5.0, 10.0, 99.0), 5.0, 10.0},
        {"okx swap with quote", MarketVolumeNormalizer::okx(true, 2.0, 5.0, 10.0, 30.0), 10.0, 30.0},
        {"okx swap estimates quote", MarketVolumeNormalizer::okx(true, 2.0, 5.0, 10.0, kNull), 10.0, 20.0},
        {"okx swap without last", MarketVolumeNormalizer::okx(true, kNull, 5.0, 10.0, kNull), 10.0, kNull},
        {"okx swap negative quote estimates", MarketVolumeNormalizer::okx(true, 2.0, 5.0, 10.0, -1.0), 10.0, 20.0},
        {"htx swap with turnover", MarketVolumeNormalizer::htx(4.0, true, 3.0, 50.0, 7.0), 4.0, 50.0},
        {"htx swap estimates quote", MarketVolumeNormalizer::htx(4.0, true, 3.0, kNull, 7.0), 4.0, 12.0},
        {"htx spot takes vol", MarketVolumeNormalizer::htx(4.0, false, 3.0, 50.0, 7.0), 4.0, 7.0},
        {"htx spot never estimates", MarketVolumeNormalizer::htx(4.0, false, 3.0, 50.0, kNull), 4.0, kNull},
    };
    for (const VolumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.volume, c.volume);
        EXPECT_EQ(c.got.quoteVolume, c.quoteVolume);
    }
}

} // namespace
