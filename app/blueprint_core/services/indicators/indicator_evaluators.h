#pragma once

#include "blueprint_core/services/indicators/blueprint_indicator_context.h"
#include "global/json.h"

// The evaluators of the indicator registry: context in, output map by output port key out.
namespace morvi {

// Moving averages and momentum oscillators (stateless, one series).
JsonObject evaluateSmaIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateEmaIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateKamaIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateVwapIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateMacdIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateRsiIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateCciIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateWilliamsRIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateMomentumIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateRocIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateSmoothedMomentumIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateAroonIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateWaveTrendIndicator(const BlueprintIndicatorContext& c);

// Stochastics, parabolic SAR, supertrend and OBV (they keep state in the runtime state).
JsonObject evaluateStochIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateStochRsiIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateParabolicSarIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateSupertrendIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateObvIndicator(const BlueprintIndicatorContext& c);

// Bands, channels, ranges and levels.
JsonObject evaluateBbIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateDonchianIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateKeltnerIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateHighestIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateLowestIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateFibonacciIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluatePivotPointsIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateIchimokuIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateAtrIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateChopIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateAdxIndicator(const BlueprintIndicatorContext& c);

// OHLC bar scoring and structure.
JsonObject evaluateBarQualityIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluatePriceActionStructureIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateCandleStreakIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateAtrMedianIndicator(const BlueprintIndicatorContext& c);

// Volume and money-flow proxies.
JsonObject evaluateVolumeIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateMfiIndicator(const BlueprintIndicatorContext& c);
JsonObject evaluateCmfIndicator(const BlueprintIndicatorContext& c);

// The evaluators' math over a series, shared with the per-bar steppers.
struct WaveTrendLast
{
    double wt1 = 0, wt2 = 0, previousWt1 = 0, previousWt2 = 0;
};
WaveTrendLast waveTrendOf(const indicator_utils::Series& x, int channel, int average, std::size_t maLength);
WaveTrendLast waveTrendOf(const double* x, std::size_t n, int channel, int average, std::size_t maLength);
// Bollinger's outputs over x[0, n). tailMean and tailDeviation, when given, hold for each i >= period - 1 the
// mean and deviation of the period values ending at x[i] as stddevOf gives them.
JsonObject bollingerOutputs(const double* x, std::size_t n, std::int64_t period, const double* tailMean,
                            const double* tailDeviation);
// The same written into out: a map of that shape keeps its lists.
void bollingerOutputsInto(JsonObject& out, const double* x, std::size_t n, std::int64_t period, const double* tailMean,
                          const double* tailDeviation);
// Bar quality of the last of the bars (open, high, low and close of one length; volume as given); not ready
// where the evaluator answers invalid. validOhlc, when given, says whether every bar's prices are sound.
struct BarQualityParams
{
    enum class Mode { either, trend, rejection };  // either: the better of the two
    Mode mode = Mode::either;
    std::size_t atrPeriod = 14, rangeLookback = 20, volumeLookback = 20;
    double threshold = 70, minTrendBody = 0.55, minWick = 0.55, dojiBody = 0.1, maxRangeAtr = 3;
    bool useVolume = false;
    static BarQualityParams of(const BlueprintIndicatorContext& c);
};
struct BarQuality
{
    bool ready = false;
    double qualityScore = 0, trendScore = 0, rejectionScore = 0;
    int direction = 0;
    double bodyRatio = 0, upperWickRatio = 0, lowerWickRatio = 0, closeLocation = 0, rangeAtr = 0, relativeVolume = 0,
           overlapRatio = 0;
    bool highQuality = false, bullishQuality = false, bearishQuality = false, trendBar = false, rejectionBar = false,
         indecision = false;
    const char* state = "invalid";
};
BarQuality barQualityOf(const indicator_utils::Series& open, const indicator_utils::Series& high,
                        const indicator_utils::Series& low, const indicator_utils::Series& close,
                        const indicator_utils::Series& volume, const BarQualityParams& params,
                        const bool* validOhlc = nullptr);
// The same from the last two bars and what the bars before give: the Wilder ATR of the bars (from the first, whose
// true range is its high-low), the median of the positive ranges of the rangeLookback bars before the last (0 when
// none is), and with useVolume the last volume and the mean of the finite non-negative volumes of the volumeLookback
// bars before it (0 when none is). The prices are taken as sound.
struct BarQualityBars
{
    double open = 0, high = 0, low = 0, close = 0, previousHigh = 0, previousLow = 0, previousClose = 0;
    double atr = 0, rangeMedian = 0, volume = 0, volumeMean = 0;
};
BarQuality barQualityOf(const BarQualityBars& bars, const BarQualityParams& params);

// line and trends per value; upper and lower the final bands.
void supertrendOf(const indicator_utils::Series& x, std::int64_t period, double multiplier,
                  indicator_utils::Series& line, indicator_utils::Series& trends, double& upper, double& lower);

} // namespace morvi
