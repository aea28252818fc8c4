#pragma once

#include <vector>

#include <QtGlobal>

#include "global/json.h"

namespace morvi {

// Compares how open interest and price moved over the last comparisonPoints open-interest points and
// names the combination; a move counts only above both the minimum percent and the window's own noise
// (median step change x 1.4826 x sqrt(n - 1)). Always returns the thirteen keys.
JsonObject analyzeOpenInterest(const std::vector<double>& openInterest, const std::vector<qint64>& openInterestTimes,
                               const std::vector<double>& prices, const std::vector<qint64>& priceTimes,
                               int comparisonPoints = 12, double minimumOiChangePercent = 0.15,
                               double minimumPriceChangePercent = 0.1);

namespace open_interest_detail {
// The larger of the minimum percent and the window's noise threshold, at least 1e-9.
double adaptiveChangeThreshold(const std::vector<double>& values, double minimumPercent);
double safePercentChange(double from, double to);
} // namespace open_interest_detail

} // namespace morvi
