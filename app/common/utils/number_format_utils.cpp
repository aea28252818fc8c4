/*
 * Turns doubles into display text. The fixed-point formatters go through toFixed, which prints
 * with std::to_chars and corrects exact ties; formatThousands then works on the digits as text to
 * trim zeros, add commas and put the sign in front, and the compact and tick-size forms build on
 * it. For a fraction, the plain form keeps the digits it is given and only expands exponents and
 * drops trailing zeros. Nothing here keeps state between calls.
 */
#include "common/utils/number_format_utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <QLocale>

#include "global/json.h"

namespace morvi {

namespace {

// Exact decimal expansion needs at most 1074 fraction digits and 309 integer digits.
constexpr int kExactDigits = 1100;

// The 330 extra characters hold the 309 integer digits of the largest double, a sign and the
// point, so to_chars has room at any precision passed here.
std::string fixedChars(double v, int precision)
{
    std::string buf(static_cast<std::size_t>(precision) + 330, '\0');
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, precision);
    buf.resize(static_cast<std::size_t>(res.ptr - buf.data()));
    return buf;
}

// Adds one unit in the last place of a digit string that may contain one '.'.
std::string incrementLastDigit(std::string s)
{
    int i = static_cast<int>(s.size()) - 1;
    while (i >= 0) {
        if (s[i] == '.') {
            --i;
            continue;
        }
        // A 9 becomes 0 and the carry moves left, across the point if need be: "1.99" gives
        // "2.00".
        if (s[i] == '9') {
            s[i] = '0';
            --i;
            continue;
        }
        ++s[i];
        return s;
    }
    // Reached when every digit was a 9 and the carry ran off the front: "9.9" has become "0.0" and
    // now gives "10.0".
    return "1" + s;
}

// Expects bare digits without a sign, since a "-" would be counted as a digit; formatThousands
// passes the magnitude and adds the sign later.
QString addGrouping(const QString& integerPart)
{
    if (integerPart.size() < 4)
        return integerPart;
    QString out;
    out.reserve(integerPart.size() + integerPart.size() / 3);
    const int n = integerPart.size();
    for (int i = 0; i < n; ++i) {
        // A comma goes where the digits still to come are a multiple of three: in "1234567" before
        // index 1 and index 4, giving "1,234,567".
        if (i > 0 && (n - i) % 3 == 0)
            out += u',';
        out += integerPart[i];
    }
    return out;
}

// Only for text that has a point; without one, "100" would shrink to "1". The caller checks this
// first.
QString stripTrailingZerosAndPoint(QString text)
{
    // "0+$" then "\.$"
    int end = text.size();
    while (end > 0 && text[end - 1] == u'0')
        --end;
    text.truncate(end);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

// Here v decides which form applies, while textForm supplies the digits of a fraction, so they are
// not rounded through the double again.
QString formatPlainNumber(double v, const QString& textForm)
{
    if (!std::isfinite(v))
        return textForm;
    if (v == std::trunc(v)) {
        // The bound keeps the cast inside the qint64 range; larger whole values are printed digit
        // by digit from the double.
        if (std::fabs(v) < 9.2e18)
            return QString::number(static_cast<qint64>(v));
        return QString::fromStdString(fixedChars(v, 0));
    }
    QString text = textForm;
    if (text.contains(u'e') || text.contains(u'E')) {
        // Sixteen decimals bound the expansion: 1.5e-7 becomes "0.0000001500000000" and is
        // stripped to "0.00000015", while anything below 5e-17 in magnitude has only zeros left.
        const std::string fixed = NumberFormatUtils::toFixed(std::fabs(v), 16);
        text = (v < 0 ? QStringLiteral("-") : QString()) + QString::fromStdString(fixed);
    }
    if (!text.contains(u'.'))
        return text;
    return stripTrailingZerosAndPoint(text);
}

} // namespace

std::string NumberFormatUtils::toFixed(double magnitude, int decimals)
{
    decimals = std::clamp(decimals, 0, 20);
    // A candidate tie shows as a final '5' when printed with one more digit.
    const std::string longer = fixedChars(magnitude, decimals + 1);
    // A last digit of 5 may itself come from rounding, so the full expansion decides. 0.125 at 2
    // decimals is an exact tie and goes up to "0.13"; 1.005 is stored slightly below its text, so
    // it is no tie and gives "1.00".
    if (!longer.empty() && longer.back() == '5') {
        const std::string exact = fixedChars(magnitude, kExactDigits);
        const std::size_t point = exact.find('.');
        const std::size_t tieDigit = point + static_cast<std::size_t>(decimals) + 1;
        const bool exactTie = std::all_of(exact.begin() + static_cast<std::ptrdiff_t>(tieDigit) + 1, exact.end(),
                                          [](char c) { return c == '0'; });
        if (exactTie) {
            std::string truncated = longer.substr(0, longer.size() - 1);
            // At 0 decimals cutting the 5 leaves a bare point: 2.5 goes from "2.5" to "2." to "2",
            // and is then raised to "3".
            if (decimals == 0 && !truncated.empty() && truncated.back() == '.')
                truncated.pop_back();
            return incrementLastDigit(truncated);
        }
    }
    return fixedChars(magnitude, decimals);
}

QString NumberFormatUtils::formatThousands(double value, int decimals, const QString& suffix,
                                           bool trimTrailingZeros, bool useGrouping)
{
    if (!std::isfinite(value))
        return {};
    decimals = std::clamp(decimals, 0, 20);
    const double magnitude = std::fabs(value);
    QString text = QString::fromStdString(toFixed(magnitude, decimals));
    if (trimTrailingZeros && decimals > 0) {
        const int point = text.indexOf(u'.');
        if (point >= 0) {
            int end = text.size();
            while (end > point + 1 && text[end - 1] == u'0')
                --end;
            // With no fraction digit left the point goes too: "2.000" becomes "2", while "1.500"
            // stops at "1.5".
            if (end == point + 1)
                end = point;
            text.truncate(end);
        }
    }
    const int point = text.indexOf(u'.');
    QString integerPart = point >= 0 ? text.left(point) : text;
    const QString fraction = point >= 0 ? text.mid(point + 1) : QString();
    if (useGrouping)
        integerPart = addGrouping(integerPart);
    QString body = integerPart;
    if (!fraction.isEmpty())
        body += u'.' + fraction;
    // The sign is the given value's, taken before rounding: -0.0001 with 3 decimals shows -0.
    const bool negative = value < 0;
    return (negative ? QStringLiteral("-") : QString()) + body + suffix;
}

QString NumberFormatUtils::formatPlain(double value)
{
    const QString textForm = QString::fromStdString(formatJsNumber(value)).trimmed();
    if (textForm.isEmpty())
        return {};
    return formatPlainNumber(value, textForm);
}

// The number is parsed only to classify it; its digits come from the text, so "0.10" gives "0.1"
// and a word such as "abc" comes back as it is.
QString NumberFormatUtils::formatPlain(const QString& value)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return {};
    bool ok = false;
    const double parsed = text.toDouble(&ok);
    if (!ok)
        return text;
    return formatPlainNumber(parsed, text);
}

bool NumberFormatUtils::isFigure(double value)
{
    return std::isfinite(value) && std::fabs(value) <= kMaxFigure;
}

// A missing value counts as 0. The unit is chosen from the magnitude while the signed value is
// divided, so -1234567 gives "-1.23M".
QString NumberFormatUtils::formatCompact(std::optional<double> value, int smallDigits)
{
    const double v = value.value_or(0.0);
    const double m = std::fabs(v);
    // Past 1e21 a number has no plain digit text left to group.
    if (!std::isfinite(v) || m >= 1e21)
        return {};
    if (m >= 1'000'000'000.0)
        return formatThousands(v / 1'000'000'000.0, 2, QStringLiteral("B"));
    if (m >= 1'000'000.0)
        return formatThousands(v / 1'000'000.0, 2, QStringLiteral("M"));
    if (m >= 1'000.0)
        return formatThousands(v / 1'000.0, 2, QStringLiteral("K"));
    return formatThousands(v, smallDigits);
}

// Works on the shortest text as fraction digits minus exponent: 2.5e-07 has 1 fraction digit and
// exponent -7, hence 8 decimals.
std::optional<int> NumberFormatUtils::decimalsOfStep(double step)
{
    if (!std::isfinite(step) || !(step > 0))
        return std::nullopt;
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, step);
    const std::string_view text(buf, std::size_t(res.ptr - buf));
    int exponent = 0;
    std::string_view mantissa = text;
    if (const auto e = text.find_first_of("eE"); e != std::string_view::npos) {
        mantissa = text.substr(0, e);
        // std::from_chars accepts "-" but not a leading "+", so the plus is skipped by hand.
        std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    }
    int fraction = 0;
    if (const auto dot = mantissa.find('.'); dot != std::string_view::npos)
        fraction = int(mantissa.size() - dot - 1);
    // A positive exponent can push the difference below zero, as 1e+20 does with 0 - 20; the clamp
    // makes that 0 decimals.
    return std::clamp(fraction - exponent, 0, 16);
}

QString NumberFormatUtils::formatAtDecimals(double value, std::optional<int> decimals)
{
    if (!std::isfinite(value))
        return {};
    // Known decimals keep their trailing zeros, so 1.5 at 3 gives "1.500"; unknown ones are
    // trimmed, so 1.5 gives "1.5".
    QString text = decimals ? formatThousands(value, std::clamp(*decimals, 0, 16), {}, false, false)
                            : formatThousands(value, std::fabs(value) >= 1000 ? 2 : 8, {}, true, false);
    // A field value that rounds to zero carries no sign.
    if (text.startsWith(u'-') && std::all_of(text.begin() + 1, text.end(), [](QChar c) { return c == u'0' || c == u'.'; }))
        text.remove(0, 1);
    return text;
}

QString NumberFormatUtils::shortestDecimal(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    const double a = std::abs(value);
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        // "1.5e-07" -> "1.5e-7", "1e+21" stays.
        const QString s = QString::number(value, 'e', QLocale::FloatingPointShortest);
        const qsizetype e = s.indexOf(u'e');
        // Reading the exponent as an integer drops its zero padding, and the sign is written back
        // by hand.
        const int exponent = s.mid(e + 1).toInt();
        return s.left(e) + (exponent < 0 ? QStringLiteral("e-") : QStringLiteral("e+")) + QString::number(std::abs(exponent));
    }
    QString s = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!s.contains(u'.'))
        s += QStringLiteral(".0");
    return s;
}

} // namespace morvi
