// Confirmed swing highs and lows and the market structure replayed over all bars: higher and
// lower swings, breaks of structure and changes of character. Stateless; flags are the last bar's.
#include <algorithm>
#include <optional>

#include "blueprint_core/services/indicators/indicator_evaluators.h"

namespace morvi {

using namespace indicator_utils;

namespace {

// A peak must be strictly above the length bars before it but may tie with the bars after it, so
// of two neighbouring equal highs just the first counts: in 1, 3, 3, 2 with length 1, index 1
// passes and index 2 fails. The caller keeps index - length and index + length inside the series.
bool isConfirmedSwingHigh(const Series& highs, std::size_t index, std::size_t length)
{
    // The negated comparisons make a NaN on either side reject the candidate.
    for (std::size_t j = 1; j <= length; ++j)
        if (!(highs[index] > highs[index - j]) || !(highs[index] >= highs[index + j]))
            return false;
    return true;
}

bool isConfirmedSwingLow(const Series& lows, std::size_t index, std::size_t length)
{
    for (std::size_t j = 1; j <= length; ++j)
        if (!(lows[index] < lows[index - j]) || !(lows[index] <= lows[index + j]))
            return false;
    return true;
}

// Walks the bars in order with swings, trend and broken marks carried along. A swing is learnt
// length bars after its peak, so no bar uses prices later than its own.
JsonObject replayMarketStructure(const Series& closes, bool confirmByClose, const Series& highs, const Series& lows,
                                 const Series& opens, std::size_t barCount, std::size_t swingLength)
{
    const std::size_t L = swingLength;
    std::optional<std::size_t> highIndex, lowIndex, brokenHigh, brokenLow;
    double swingHigh = 0, swingLow = 0;
    int trend = 0;
    bool higherHigh = false, lowerHigh = false, higherLow = false, lowerLow = false;
    bool bullishBos = false, bearishBos = false, bullishChoch = false, bearishChoch = false;
    for (std::size_t i = 0; i < barCount; ++i) {
        higherHigh = lowerHigh = higherLow = lowerLow = false;
        // With L = 3 the first candidate is p = 3 at i = 6, which has three bars on each side; any
        // earlier i would make index - j wrap below zero.
        if (i >= 2 * L) {
            const std::size_t p = i - L;
            if (isConfirmedSwingHigh(highs, p, L)) {
                // The first swing high counts as higher, and one equal to the previous swing as
                // lower.
                higherHigh = !highIndex || highs[p] > swingHigh;
                lowerHigh = !higherHigh;
                swingHigh = highs[p];
                highIndex = p;
            }
            if (isConfirmedSwingLow(lows, p, L)) {
                higherLow = !lowIndex || lows[p] > swingLow;
                lowerLow = !higherLow;
                swingLow = lows[p];
                lowIndex = p;
            }
        }
        // A swing can be broken once: brokenHigh remembers its index until a newer swing replaces
        // highIndex.
        bool bull = highIndex && highIndex != brokenHigh && (confirmByClose ? closes[i] : highs[i]) > swingHigh;
        bool bear = lowIndex && lowIndex != brokenLow && (confirmByClose ? closes[i] : lows[i]) < swingLow;
        // A wide bar can pierce both levels. Its body picks the side, a flat body counts as
        // bullish, and the losing side is not marked broken, so it can still break later.
        if (bull && bear) {
            if (closes[i] >= opens[i])
                bear = false;
            else
                bull = false;
        }
        bullishBos = bearishBos = bullishChoch = bearishChoch = false;
        if (bull) {
            // Reads the trend before it is overwritten. From trend 0 the first break is a break of
            // structure, not a change of character.
            bullishChoch = trend == -1;
            bullishBos = !bullishChoch;
            brokenHigh = highIndex;
            trend = 1;
        } else if (bear) {
            bearishChoch = trend == 1;
            bearishBos = !bearishChoch;
            brokenLow = lowIndex;
            trend = -1;
        }
    }
    JsonObject o;
    o.emplace("trend", trend);
    o.emplace("swingHigh", swingHigh);
    o.emplace("swingLow", swingLow);
    o.emplace("higherHigh", higherHigh);
    o.emplace("higherLow", higherLow);
    o.emplace("lowerHigh", lowerHigh);
    o.emplace("lowerLow", lowerLow);
    o.emplace("bullishBos", bullishBos);
    o.emplace("bearishBos", bearishBos);
    o.emplace("bullishChoch", bullishChoch);
    o.emplace("bearishChoch", bearishChoch);
    return o;
}

} // namespace

JsonObject evaluatePriceActionStructureIndicator(const BlueprintIndicatorContext& c)
{
    const Series closes = c.ohlcInput("close", {});
    const Series opens = c.ohlcInput("open", closes);
    const Series highs = c.ohlcInput("high", closes);
    const Series lows = c.ohlcInput("low", closes);
    // The shortest series sets the bar count, so one index is valid in all four.
    const std::size_t n = std::min({closes.size(), opens.size(), highs.size(), lows.size()});
    return replayMarketStructure(closes, c.boolParam("confirmByClose"), highs, lows, opens, n,
                                 std::size_t(c.intParam("swingLength", 3, 1, 50)));
}

} // namespace morvi
