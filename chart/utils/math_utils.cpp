/*
 * Turns doubles into display text through QString::number, with the fraction length found from the
 * value itself where a price needs more digits than asked.
 */
#include "utils/math_utils.h"

#include <algorithm>
#include <cmath>

namespace qix {

int MathUtils::decimalPlacesForValue(double value)
{
    if (!std::isfinite(value))
        return 0;
    // Ten fixed decimals hide binary noise: 0.1 + 0.2 is written 0.3000000000, which trims to one
    // place.
    const QString text = QString::number(value, 'f', 10);
    const int dot = text.indexOf('.');
    if (dot < 0)
        return 0;
    int end = text.size();
    while (end > dot + 1 && text.at(end - 1) == '0')
        --end;
    return end - dot - 1;
}

QString MathUtils::groupedDecimal(int decimals, double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-∞") : QStringLiteral("∞");
    decimals = std::clamp(decimals, 0, 20);
    const bool negative = std::signbit(value) && value != 0;
    QString digits = QString::number(std::fabs(value), 'f', decimals);
    const int dot = digits.indexOf('.');
    const int intLen = dot < 0 ? int(digits.size()) : dot;
    QString out;
    out.reserve(digits.size() + intLen / 3 + 1);
    if (negative)
        out += '-';
    // A comma goes where a multiple of three digits remains: for 1234567, before i = 1 and i = 4.
    for (int i = 0; i < intLen; ++i) {
        if (i > 0 && (intLen - i) % 3 == 0)
            out += ',';
        out += digits.at(i);
    }
    if (dot >= 0)
        out += QStringView(digits).mid(dot);
    return out;
}

QString MathUtils::formatPrice(int minDecimals, double value)
{
    // With a minimum of 2, 1.5 becomes 1.50 and 1.23456 keeps five places.
    return groupedDecimal(std::max(minDecimals, decimalPlacesForValue(value)), value);
}

QString MathUtils::formatPercent(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace qix
