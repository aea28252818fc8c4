#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <QString>

#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"
#include "global/json.h"
#include "indicators/series_math.h"

// Conversions and series math shared by the strategy indicator evaluators. A series is a list of
// doubles, oldest first. Empty or short inputs give neutral values (0, 50, 100 or an empty list).
namespace morvi::indicator_utils {

using Series = std::vector<double>;

inline constexpr double kEpsilon = 1e-7;
// A state series keeps at most this many values, the oldest dropped first.
inline constexpr std::size_t kStateSeriesCap = 400;

Series defaultSeries();  // 100, 101, 102

// ---- conversions ----
double parseDouble(const Json& value, double fallback);
std::int64_t parseInt(const Json& value, std::int64_t fallback);
// A map is read through source (trimmed lower-cased, then as given), "close", "series", "closes".
Series parseSeries(const Json& value, const Series& fallback = defaultSeries(), std::string_view source = "close");
// The double series stored under key; a list of other values is converted and stored back.
Series readStateSeries(BlueprintRuntimeState& state, const QString& key);

// ---- series functions ----
double lastValue(const Series& x, double fallback = 0);
// {"value": last value or fallback, "series": x}
JsonObject indicatorSeriesValue(const Series& x, double fallback = 0);
Series tailWindow(const Series& x, std::int64_t period);
double highestValue(const Series& x, std::int64_t period);
double lowestValue(const Series& x, std::int64_t period);
double sma(const Series& x, std::int64_t period);
double ema(const Series& x, std::int64_t period);
Series emaSeries(const Series& x, std::int64_t period);
double rsi(const Series& x, std::int64_t period);
double atr(const Series& x, std::int64_t period);
double stddev(const Series& x, std::int64_t period);
double meanAbsoluteDeviation(const Series& x, double mean);
double vwapApprox(const Series& x, std::int64_t period);
Series kamaSeries(const Series& x, std::int64_t efficiencyPeriod, std::int64_t fastPeriod, std::int64_t slowPeriod);
double chop(const Series& close, const Series& high, const Series& low, std::int64_t period);
double adx(const Series& close, const Series& high, const Series& low, std::int64_t period);
// The same over the first m values of high and low and the closes [0, closeSize) (closeSize >= m; the close-only
// estimate of a short history reads them all).
double adxOf(const double* close, std::size_t closeSize, const double* high, const double* low, std::size_t m,
             std::int64_t period);
// adxOf of count windows of len bars, one a bar on: out[w] over the bars [w, w + len) (the lists hold
// len + count - 1 values).
void adxWindowsOf(const double* close, const double* high, const double* low, std::size_t len, std::size_t count,
                  std::int64_t period, double* out);
// The DX of ADX's Wilder sums of true range and directional moves: 100 |+DI - -DI| / (+DI + -DI), in which the
// true range cancels, but for the checks on it and on +DI + -DI.
inline double adxDx(double tr, double plus, double minus)
{
    const double sum = plus + minus;
    const double v = std::min(100 * std::abs(plus - minus) / sum, 100.0);
    return (tr > kEpsilon) & (100 * sum > kEpsilon * tr) ? v : 0;
}
// RSI of the gain and loss sums over k changes, from their means; 100 when nothing was lost.
inline double rsiOfSums(double gain, double loss, std::size_t k)
{
    if (loss <= kEpsilon)
        return 100;
    const double n = double(k);
    return 100 - 100 / ((gain / n) / (loss / n) + 1);
}
double adxApprox(const Series& x, std::int64_t period);
double safeDivide(double a, double b);

// Element i is the function of the first i + 1 values.
Series smaSeries(const Series& x, std::int64_t period);
Series rsiSeries(const Series& x, std::int64_t period);
Series atrSeries(const Series& x, std::int64_t period);
Series highestSeries(const Series& x, std::int64_t period);
Series lowestSeries(const Series& x, std::int64_t period);
Series rollingStddevSeries(const Series& x, std::int64_t period);
Series vwapApproxSeries(const Series& x, std::int64_t period);

// The same over the first n values of x, for callers that step bar by bar.
double smaOf(const double* x, std::size_t n, std::int64_t period);
double rsiOf(const double* x, std::size_t n, std::int64_t period);
double atrOf(const double* x, std::size_t n, std::int64_t period);
// The money flow index over a single series (the value stands in for the volume).
double mfiOf(const double* x, std::size_t n, std::size_t period);
double highestOf(const double* x, std::size_t n, std::int64_t period);
double lowestOf(const double* x, std::size_t n, std::int64_t period);
// mean, when given, receives the window's mean (the value smaOf gives).
double stddevOf(const double* x, std::size_t n, std::int64_t period, double* mean = nullptr);
double vwapApproxOf(const double* x, std::size_t n, std::int64_t period);
// stddevOf of count windows of len values, one a value on: deviation[w] and mean[w] over x[w, w + len).
void stddevWindowsOf(const double* x, std::size_t len, std::size_t count, double* mean, double* deviation);
double adxApproxOf(const double* x, std::size_t n, std::int64_t period);

using qix::series::emaAlpha;
using qix::series::emaStep;

JsonArray toJsonArray(const Series& x);

} // namespace morvi::indicator_utils
