/*
 * Reads a symbol's steps and limits from catalogue rows, moves quantities and prices onto those
 * steps, prints them as order texts and shapes client ids. The stepping works on decimal digits: a
 * double becomes its shortest text, the text a 128-bit integer count, and the result is read back
 * through text, so binary fractions do not shift an exact multiple. Futures and spot rows use the
 * same filter names but choose between their sources by different rules. Nothing here keeps state;
 * the time needed for ids is passed in by the caller.
 */
#include "common/services/binance/binance_order_precision.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include <QCryptographicHash>

#include "common/services/config_service.h"

namespace morvi::binance {

namespace {

// None for a field without a number and for one that is infinite or not above zero, which keeps
// the rule that SymbolMeta stores no zero step.
std::optional<double> positive(const Json& obj, std::string_view key)
{
    const auto d = JsonRead::asNumOpt(JsonRead::field(obj, key));
    if (!d || !std::isfinite(*d) || *d <= 0)
        return std::nullopt;
    return d;
}

std::optional<double> firstPositive(std::initializer_list<std::pair<const Json*, std::string_view>> sources)
{
    for (const auto& [obj, key] : sources)
        if (auto d = positive(*obj, key))
            return d;
    return std::nullopt;
}

// The first source that holds a value (parses: that reads as a number); a value not above
// zero counts as absent and does not pass to the next source.
std::optional<double> firstThat(bool mustParse, std::initializer_list<std::pair<const Json*, std::string_view>> sources)
{
    for (const auto& [obj, key] : sources) {
        const Json* v = JsonRead::find(*obj, key);
        if (!v || v->is_null())
            continue;
        const auto d = JsonRead::asNumOpt(*v);
        // Without mustParse an unreadable value reaches the check below and ends the search with
        // none, so later sources are not tried.
        if (!d && mustParse)
            continue;
        if (!d || !std::isfinite(*d) || *d <= 0)
            return std::nullopt;
        return d;
    }
    return std::nullopt;
}

// Either step stands in for the other when only one is known; with both absent both stay empty.
void crossFill(SymbolMeta& m)
{
    if (!m.marketStepSize)
        m.marketStepSize = m.lotStepSize;
    if (!m.lotStepSize)
        m.lotStepSize = m.marketStepSize;
}

// A filter that is absent or no object becomes an empty object, so the look-ups that follow simply
// find no key.
Json filter(const Json& extra, std::string_view name)
{
    const Json& f = JsonRead::field(extra, name);
    return f.is_object() ? f : Json(JsonObject());
}

} // namespace

SymbolMeta SymbolMeta::merged(const SymbolMeta& older, const SymbolMeta& newer)
{
    SymbolMeta m = older;
    auto take = [](std::optional<double>& a, const std::optional<double>& b) {
        if (b)
            a = b;
    };
    take(m.lotStepSize, newer.lotStepSize);
    take(m.marketStepSize, newer.marketStepSize);
    take(m.tickSize, newer.tickSize);
    take(m.minQty, newer.minQty);
    take(m.maxQty, newer.maxQty);
    take(m.minNotional, newer.minNotional);
    // A plain int has no absent state, so the newer value wins even when it is just the default 8.
    m.quotePrecision = newer.quotePrecision;
    return m;
}

// Fills the three steps only: quantity limits and minimum notional stay empty and quotePrecision
// keeps its default.
SymbolMeta futuresMetaFromRow(const Json& row)
{
    const Json extra = ConfigService::parseSymbolExtra(JsonRead::field(row, "extra"));
    const Json lot = filter(extra, "LOT_SIZE");
    const Json market = filter(extra, "MARKET_LOT_SIZE");
    const Json price = filter(extra, "PRICE_FILTER");
    SymbolMeta m;
    m.lotStepSize = firstPositive({{&lot, "stepSize"}, {&lot, "qtyStep"}, {&extra, "lotStepSize"}});
    m.marketStepSize = firstPositive({{&market, "stepSize"}, {&market, "qtyStep"}, {&extra, "marketStepSize"}});
    m.tickSize = firstPositive({{&price, "tickSize"}, {&price, "priceStep"}, {&extra, "tickSize"}, {&extra, "tickSz"}});
    crossFill(m);
    return m;
}

SymbolMeta spotMetaFromRow(const Json& row)
{
    const Json extra = ConfigService::parseSymbolExtra(JsonRead::field(row, "extra"));
    const Json lot = filter(extra, "LOT_SIZE");
    const Json market = filter(extra, "MARKET_LOT_SIZE");
    const Json price = filter(extra, "PRICE_FILTER");
    const Json notional = filter(extra, "NOTIONAL");
    const Json minNotional = filter(extra, "MIN_NOTIONAL");
    SymbolMeta m;
    m.lotStepSize = firstThat(false, {{&lot, "stepSize"}, {&lot, "qtyStep"}, {&extra, "lotStepSize"}});
    m.marketStepSize = firstThat(false, {{&market, "stepSize"}, {&market, "qtyStep"}, {&extra, "marketStepSize"}});
    m.tickSize = firstThat(false, {{&price, "tickSize"}, {&price, "priceStep"}, {&extra, "tickSize"}, {&extra, "tickSz"}});
    m.minQty = firstThat(true, {{&lot, "minQty"}, {&market, "minQty"}, {&row, "min_qty"}});
    m.maxQty = firstThat(true, {{&lot, "maxQty"}, {&market, "maxQty"}, {&row, "max_qty"}});
    m.minNotional = firstThat(true, {{&notional, "minNotional"}, {&minNotional, "minNotional"},
                                     {&minNotional, "notional"}, {&row, "min_notional"}, {&row, "min_trade"}});
    const auto pricePlace = JsonRead::asIntOpt(JsonRead::field(row, "price_place"));
    // A price_place of 2 stands in for a missing tick as 0.01. The bound of 12 matches the
    // decimals formatNumber prints; a tick of 1e-13 would print as 0.
    if (!m.tickSize && pricePlace && *pricePlace >= 0 && *pricePlace <= 12)
        m.tickSize = std::pow(10.0, -double(*pricePlace));
    crossFill(m);
    m.quotePrecision = 8;
    const std::pair<const Json*, std::string_view> precisionSources[] = {
        {&row, "price_place"}, {&extra, "quoteOrderQtyPrecision"}, {&extra, "quoteAssetPrecision"},
        {&extra, "quotePrecision"}, {&extra, "quoteCommissionPrecision"}};
    // The first source within 0 to 12 wins; one that is missing or out of range passes the choice
    // to the next, and 8 remains when none fits.
    for (const auto& [obj, key] : precisionSources) {
        const auto p = JsonRead::asIntOpt(JsonRead::field(*obj, key));
        if (p && *p >= 0 && *p <= 12) {
            m.quotePrecision = int(*p);
            break;
        }
    }
    return m;
}

namespace {

// Drops the zeros after the point, then a bare point.
QString stripTrailingZeros(QString t)
{
    // Without a point the zeros belong to the number: 100 must not become 1.
    if (t.contains(u'.')) {
        while (t.endsWith(u'0'))
            t.chop(1);
        if (t.endsWith(u'.'))
            t.chop(1);
    }
    return t;
}

enum class StepRounding { down, up };

// The shortest fixed-point text that reads back as value ("1.001", not 1.00099999999999988987).
std::string shortestFixed(double value)
{
    // Large enough for any finite double in fixed form: the largest has 309 digits, the smallest
    // 324 decimals.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string();
}

// The decimal value of text cut (towards zero) to `scale` digits after the point, as an integer
// count of 10^-scale; none when it would not fit.
std::optional<__int128> scaledDigits(const std::string& text, int scale)
{
    if (text.empty())
        return std::nullopt;
    size_t i = 0;
    const bool negative = text[0] == '-';
    if (negative)
        i = 1;
    __int128 n = 0;
    // -1 until the point is met, then the count of decimals taken.
    int after = -1;
    // n is at most 2^120 before each multiplication, so n * 10 + 9 still fits the type and the
    // check may come after it.
    constexpr __int128 limit = __int128(1) << 120;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            after = 0;
            continue;
        }
        if (c < '0' || c > '9')
            return std::nullopt;
        if (after >= 0) {
            if (after == scale)
                break;
            ++after;
        }
        n = n * 10 + (c - '0');
        if (n > limit)
            return std::nullopt;
    }
    // Fills up missing decimals: "1.5" at scale 3 arrives as 15 with one decimal taken and becomes
    // 1500.
    for (int k = std::max(after, 0); k < scale; ++k) {
        n *= 10;
        if (n > limit)
            return std::nullopt;
    }
    return negative ? -n : n;
}

// An integer count of 10^-scale read back as a double through its decimal text.
double fromScaled(__int128 n, int scale)
{
    const bool negative = n < 0;
    if (negative)
        n = -n;
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(n % 10)));
        n /= 10;
    } while (n > 0);
    if (scale > 0) {
        // Guarantees a digit before the point: 5 at scale 3 is padded to "0005" and then reads
        // "0.005".
        if (int(digits.size()) <= scale)
            digits.insert(0, size_t(scale + 1 - int(digits.size())), '0');
        digits.insert(digits.size() - size_t(scale), 1, '.');
    }
    if (negative)
        digits.insert(0, 1, '-');
    return std::strtod(digits.c_str(), nullptr);
}

// A multiple of step, worked out on the decimal texts of value and step so an exact multiple
// keeps its value: a value within 1e-8 steps of a multiple counts as on it, otherwise the
// multiple below or above. Negative results become 0.
double toStep(double value, double step, StepRounding how)
{
    // An unusable step, NaN included, leaves the value as it is instead of failing.
    if (!(step > 0) || !std::isfinite(value) || !std::isfinite(step))
        return value;
    const int d = decimalsFromStep(step);
    // Eight digits beyond the step's own make 1e-8 of a step a whole number of units: step 0.001
    // has scale 11, *s is 100000000 and the tolerance 1.
    const int scale = d + 8;
    const auto v = scaledDigits(shortestFixed(value), scale);
    const auto s = scaledDigits(formatNumber(step).toStdString(), scale);
    if (!v || !s || *s <= 0) {
        // Values too large for the integer form take this path in plain doubles, with the same
        // tolerance.
        const double r = value / step;
        double n = std::round(r);
        if (std::abs(r - n) > 1e-8)
            n = how == StepRounding::down ? std::floor(r) : std::ceil(r);
        return std::max(0.0, roundToDecimals(n * step, d));
    }
    if (*v <= 0)
        return 0;
    const __int128 tolerance = *s / 100000000; // 1e-8 of a step, in the same units
    __int128 n = *v / *s;
    const __int128 rem = *v % *s;
    // With step 0.1 the scale is 9: 0.299999999 lies one unit short of a multiple and counts as 3
    // steps even when rounding down, while 0.25 gives 2 steps down and 3 up.
    if (rem > tolerance && *s - rem <= tolerance)
        ++n;
    else if (rem > tolerance && how == StepRounding::up)
        ++n;
    // n steps of the step's own digits at d decimals
    return fromScaled(n * (*s / 100000000), d);
}

} // namespace

QString formatNumber(double value)
{
    if (!std::isfinite(value))
        return {};
    QString t = stripTrailingZeros(QString::number(value, 'f', 12));
    // A tiny negative such as -1e-13 can shrink to "-0" once rounded and stripped.
    if (t == QLatin1String("-0"))
        t = QStringLiteral("0");
    return t;
}

// Counts the digits left after trailing zeros are gone: 0.001 gives 3, 0.5 gives 1, 10 gives 0.
int decimalsFromStep(double step)
{
    const QString t = formatNumber(step);
    const int dot = int(t.lastIndexOf(u'.'));
    return dot < 0 ? 0 : int(t.size()) - dot - 1;
}

// Rounds to the step's number of decimals, not to a multiple: 1.27 with step 0.5 prints 1.3. Put
// the value on its step with floorToStep or ceilToStep first.
QString formatStepNumber(double value, std::optional<double> step)
{
    if (!std::isfinite(value))
        return {};
    if (!step || *step <= 0)
        return formatNumber(value);
    return stripTrailingZeros(QString::number(value, 'f', decimalsFromStep(*step)));
}

double truncateDecimals(double value, int decimals)
{
    if (!std::isfinite(value) || decimals < 0)
        return value;
    // cut on the decimal text, so 1.2345 to 4 decimals stays 1.2345
    if (const auto n = scaledDigits(shortestFixed(value), decimals))
        return fromScaled(*n, decimals);
    // Reached when the digits exceed the 2^120 limit, which takes values of about 1e36 or many
    // decimals.
    double p = 1;
    for (int i = 0; i < decimals; ++i)
        p *= 10;
    return std::trunc(value * p) / p;
}

// Rounds the exact binary value, while truncateDecimals cuts the shortest text: 1.005 to 2
// decimals gives 1, because the double lies just below 1.005.
double roundToDecimals(double value, int decimals)
{
    if (!std::isfinite(value) || decimals < 0)
        return value;
    return QString::number(value, 'f', decimals).toDouble();
}

// A value under one step becomes 0, such as 0.05 with step 0.1, so callers must be ready for an
// empty quantity.
double floorToStep(double value, double step)
{
    return toStep(value, step, StepRounding::down);
}

double ceilToStep(double value, double step)
{
    return toStep(value, step, StepRounding::up);
}

// Passes the same arguments to toStep as ceilToStep does, so a change of the tolerance there
// reaches both.
double ceilToStepSpot(double value, double step)
{
    return toStep(value, step, StepRounding::up);
}

namespace {

// Characters outside the accepted set are dropped, not replaced: "ab:12" becomes "ab12".
QString cleaned(const QString& id)
{
    QString out;
    out.reserve(id.size());
    for (QChar c : id) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_')
            out += c;
    }
    return out;
}

QString md5Head(const QString& s)
{
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex().left(8));
}

// head + 1 + 8 must equal max: 27 and 22 give 36 and 31. The tag covers the whole cleaned id, so
// long ids that differ only after the head still get different tags. The same id gives the same
// result on each call; only an id with nothing left after cleaning depends on nowMs.
QString shortened(const QString& id, qint64 nowMs, const char* emptyPrefix, int max, int head)
{
    const QString c = cleaned(id);
    if (c.isEmpty())
        return QString::fromLatin1(emptyPrefix) + QString::number(nowMs);
    if (c.size() <= max)
        return c;
    return c.left(head) + u'_' + md5Head(c);
}

} // namespace

QString normalizeSpotClientOrderId(const QString& id, qint64 nowMs)
{
    return shortened(id, nowMs, "bsd", 36, 27);
}

QString normalizeSpotOrderListGroupId(const QString& id, qint64 nowMs)
{
    return shortened(id, nowMs, "bsl", 31, 22);
}

} // namespace morvi::binance
