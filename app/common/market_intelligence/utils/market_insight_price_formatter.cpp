/*
 * Chooses how many decimals a price needs and renders it as text. format() asks
 * precisionForValue() for the count and passes it to the number formatter, while
 * precisionForValues() finds one count that suits a whole list.
 */
#include "common/market_intelligence/utils/market_insight_price_formatter.h"

#include <algorithm>
#include <cmath>

#include "common/utils/number_format_utils.h"

namespace morvi {

int MarketInsightPriceFormatter::precisionForValue(int maximum, int basePrecision, double value)
{
    const int max = std::clamp(maximum, 0, 20);
    const int base = std::clamp(basePrecision, 0, max);
    const double magnitude = std::fabs(value);
    if (std::isfinite(value) && value != 0 && magnitude < 1) {
        // Position of the first non-zero decimal. With maximum 12 and base 2, 0.00123 gives
        // ceil(2.91) = 3, so digits = 2 + 4 = 6 and the text can hold 0.001230, four significant
        // digits.
        const int leading = int(std::ceil(-std::log(magnitude) / 2.302585092994046));
        const int significant = max == 0 ? 1 : std::clamp(4, 1, max);
        const int digits = std::max(leading - 1, 0) + significant;
        return std::min(std::max(digits, base), max);
    }
    return base;
}

int MarketInsightPriceFormatter::precisionForValues(const std::vector<double>& values, int basePrecision)
{
    int result = std::clamp(basePrecision, 0, 12);
    // Non-finite entries are skipped; an empty list yields the clamped base.
    for (double v : values)
        if (std::isfinite(v))
            result = std::max(result, precisionForValue(12, basePrecision, v));
    return result;
}

QString MarketInsightPriceFormatter::format(std::optional<double> value, int basePrecision, bool trimTrailingZeros,
                                            bool useGrouping)
{
    if (!value || !std::isfinite(*value))
        return QStringLiteral("--");
    return NumberFormatUtils::formatThousands(*value, precisionForValue(12, basePrecision, *value), QString(),
                                              trimTrailingZeros, useGrouping);
}

} // namespace morvi
