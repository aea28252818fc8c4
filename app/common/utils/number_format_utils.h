#pragma once

#include <optional>
#include <string>

#include <QString>

namespace morvi {

// Grouped fixed-point, plain and compact number texts. Never throws.
class NumberFormatUtils final
{
public:
    NumberFormatUtils() = delete;

    // Fixed-point text with `decimals` (clamped to 0..20) digits, "," groups and
    // `suffix`. A value that rounds to zero never carries a "-". Non-finite gives "".
    static QString formatThousands(double value, int decimals, const QString& suffix = {},
                                   bool trimTrailingZeros = true, bool useGrouping = true);
    // Plain decimal text without exponent: 2.0 -> "2", 1.5e-7 -> "0.00000015".
    static QString formatPlain(double value);
    // Text form: a number text is normalised as above, anything else is returned trimmed.
    static QString formatPlain(const QString& value);
    // No market quotes a price or trades a volume near this: a larger magnitude is a damaged figure.
    static constexpr double kMaxFigure = 1e15;
    // Finite and at most kMaxFigure in magnitude: a figure a trader can be shown.
    static bool isFigure(double value);
    // "1.23K", "1.5M", "2B" (every magnitude of 1e9 and more in "B"); smaller magnitudes with smallDigits
    // decimals. Non-finite or 1e21 and more gives "".
    static QString formatCompact(std::optional<double> value, int smallDigits = 4);

    // Decimals a step or tick carries: 0.001 -> 3, 0.5 -> 1, 5 -> 0, 1e-8 -> 8; nullopt for a
    // step that is not a finite positive number. Read from the step's shortest text.
    static std::optional<int> decimalsOfStep(double step);
    // A price at the symbol's tick (or a quantity at its step): fixed `decimals` (0..16),
    // no grouping; without known decimals, 8 (2 from 1000 up) and trailing zeros dropped. Never the
    // binary residue of a double ("302.46065999999996" is written "302.46066").
    static QString formatAtDecimals(double value, std::optional<int> decimals);

    // Shortest text that reads back as the same number, always with a point ("65000.0", "0.0000123");
    // exponent form below one millionth or from 1e21 ("1.5e-7", "1e+21"). Non-finite gives "NaN",
    // "Infinity" or "-Infinity".
    static QString shortestDecimal(double value);

    // Fixed-point digits of a finite non-negative magnitude, rounded from its
    // exact binary value with exact ties rounded up (ECMAScript toFixed).
    static std::string toFixed(double magnitude, int decimals);
};

} // namespace morvi
