#pragma once

#include <vector>

#include "common/market_intelligence/models/market_insight_input.h"

namespace morvi {

// 0..100; a value that is not a number gives 0.
double clampScore(double x);
double average(const std::vector<double>& values);
// (below + 0.5 * equal) / count; 0 for an empty list.
double percentileRank(const std::vector<double>& values, double x);
double percentileRank(const double* begin, const double* end, double x);
std::vector<int> downsampleIndices(int count, int maxPoints);
std::vector<double> downsample(const std::vector<double>& values, int maxPoints);
std::vector<double> trueRangeSeries(const std::vector<MarketInsightCandle>& candles);
std::vector<double> emaSeries(const std::vector<double>& values, int period);
std::vector<double> atrSeries(const std::vector<MarketInsightCandle>& candles, int period);
std::vector<double> adxSeries(const std::vector<MarketInsightCandle>& candles, int period);

} // namespace morvi
