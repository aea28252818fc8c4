#pragma once

#include <QString>

namespace qix {

// Number texts of the chart: "en_US" decimal form with "," grouping and "." as the point.
class MathUtils
{
public:
    // Fraction digits left after writing the value with 10 decimals and dropping trailing zeros.
    static int decimalPlacesForValue(double value);
    // Exactly `decimals` fraction digits, grouped integer part, "-" for negatives.
    static QString groupedDecimal(int decimals, double value);
    // At least minDecimals, and as many as the value needs (up to 10).
    static QString formatPrice(int minDecimals, double value);
    // Two decimals, no grouping, no percent sign.
    static QString formatPercent(double value);
};

} // namespace qix
