#pragma once

#include <optional>
#include <vector>

#include <QString>

namespace morvi {

// Prices with enough decimals for small values.
class MarketInsightPriceFormatter final
{
public:
    MarketInsightPriceFormatter() = delete;

    // "--" for none or a value that is not finite.
    static QString format(std::optional<double> value, int basePrecision, bool trimTrailingZeros = true,
                          bool useGrouping = true);
    static int precisionForValue(int maximum, int basePrecision, double value);
    static int precisionForValues(const std::vector<double>& values, int basePrecision);
};

} // namespace morvi
