// Volume against its average, and the money-flow indices MFI and CMF, which use the size of each
// close-to-close change plus one in place of volume. Stateless.
#include <algorithm>
#include <cmath>

#include "blueprint_core/services/indicators/indicator_evaluators.h"

namespace morvi {

using namespace indicator_utils;

namespace {

// Averages the half-open range from up to but not including to, and gives 0 for an empty range.
// The caller makes sure to does not exceed the size.
double meanOf(const Series& v, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += v[i];
    return to > from ? sum / double(to - from) : 0;
}

} // namespace

JsonObject evaluateVolumeIndicator(const BlueprintIndicatorContext& c)
{
    Series v = c.seriesInput({});
    // Unusable volumes become zero rather than being removed, so they still count as bars in the
    // averages.
    for (double& x : v)
        if (!std::isfinite(x) || x < 0)
            x = 0;
    const std::size_t P = std::size_t(c.intParam("period", 20, 2, 300));
    const double spikeMultiplier = c.doubleParam("spikeMultiplier", 2.0, 1, 20);
    const std::size_t Q = std::size_t(c.intParam("compressionPeriod", 3, 1, 50));
    const double threshold = c.doubleParam("compressionThreshold", 0.6, 0.05, 1);
    const std::size_t n = v.size();
    JsonObject o;
    if (n == 0) {
        o.emplace("value", 0.0);
        o.emplace("average", 0.0);
        o.emplace("relative", 0.0);
        o.emplace("spike", false);
        o.emplace("compression", false);
        return o;
    }
    const double value = v[n - 1];
    // The average covers the P bars before the last one, so a spike can't raise its own baseline.
    // With P = 20 and n = 21 it takes indexes 0 to 19 and compares index 20.
    const bool enough = n >= P + 1;
    const double average = enough ? meanOf(v, n - P - 1, n - 1) : 0;
    const double relative = average > 0 ? value / average : 0;
    bool compression = false;
    // The last Q bars are set against the P bars just before them, with no overlap. For P = 20, Q
    // = 3 and n = 23 these are indexes 20 to 22 and 0 to 19; a base of 100 and a threshold of 0.6
    // report compression at 60 or less.
    if (n >= P + Q) {
        const double recent = meanOf(v, n - Q, n);
        const double base = meanOf(v, n - Q - P, n - Q);
        compression = base > 0 && recent <= base * threshold;
    }
    o.emplace("value", value);
    o.emplace("average", average);
    o.emplace("relative", relative);
    o.emplace("spike", enough && average > 0 && relative >= spikeMultiplier);
    o.emplace("compression", compression);
    return o;
}

JsonObject evaluateMfiIndicator(const BlueprintIndicatorContext& c)
{
    const Series x = c.seriesInput();
    const std::size_t P = std::size_t(c.intParam("period", 14, 2, 300));
    const double value = mfiOf(x.data(), x.size(), P);
    JsonObject o;
    o.emplace("value", value);
    return o;
}

JsonObject evaluateCmfIndicator(const BlueprintIndicatorContext& c)
{
    // One extra value is taken because period changes need period + 1 values.
    const Series w = tailWindow(c.seriesInput(), std::int64_t(c.intParam("period", 20, 2, 300)) + 1);
    JsonObject o;
    if (w.size() < 2) {
        o.emplace("value", 0.0);
        return o;
    }
    const double H = highestValue(w, std::int64_t(w.size())), L = lowestValue(w, std::int64_t(w.size()));
    double weights = 0, products = 0;
    for (std::size_t i = 1; i < w.size(); ++i) {
        // The added 1 keeps the weight positive when the value does not move.
        const double weight = std::abs(w[i] - w[i - 1]) + 1;
        // Scores the position in the window's range from -1 at the low to 1 at the high: 18
        // between 10 and 20 gives (8 - 2) / 10 = 0.6. A flat window scores 0.
        const double multiplier =
            std::abs(H - L) > kEpsilon ? std::clamp(((w[i] - L) - (H - w[i])) / (H - L), -1.0, 1.0) : 0.0;
        weights += weight;
        products += multiplier * weight;
    }
    o.emplace("value", safeDivide(products, weights));
    return o;
}

} // namespace morvi
