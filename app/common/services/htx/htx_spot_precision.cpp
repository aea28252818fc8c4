// Precision of HTX spot symbols from the symbol catalogue, and the quantisation of order numbers.
#include "common/services/htx/htx_spot_precision.h"

#include <algorithm>
#include <cmath>

#include <QRegularExpression>

#include "common/services/config_service.h"
#include "common/services/htx/htx_rest.h"

namespace morvi::htx {

namespace {

// A value read as a number: numbers as they are, other values as their trimmed text parsed.
std::optional<double> numberOf(const bj::value* v)
{
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_number())
        return v->to_number<double>();
    // Booleans and containers are refused here, so they never reach the text parsing below.
    if (v->is_bool() || v->is_object() || v->is_array())
        return std::nullopt;
    bool ok = false;
    const double d = text(v).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// The order of the list is the order of preference. Zero, negative and unreadable entries are
// passed over, so a later key can still supply the step.
std::optional<double> firstPositiveDouble(std::initializer_list<const bj::value*> values)
{
    for (const bj::value* v : values)
        if (const auto d = numberOf(v); d && *d > 0)
            return d;
    return std::nullopt;
}

// Works like firstPositiveDouble, but 0 is a valid answer because it means whole units. A negative
// entry is skipped, and 18 comes back as 12, the most decimals used in this code.
std::optional<int> firstNonNegativeInt(std::initializer_list<const bj::value*> values)
{
    for (const bj::value* v : values) {
        if (!v || v->is_null())
            continue;
        std::optional<qint64> n;
        if (v->is_int64())
            n = v->get_int64();
        else if (v->is_uint64())
            n = qint64(v->get_uint64());
        else if (v->is_double())
            n = qint64(std::trunc(v->get_double()));
        else if (v->is_string()) {
            // Text must be a plain integer: "8" gives 8, while "8.0" fails to parse and the next
            // key is tried. A JSON double 8.0 is truncated to 8 above.
            bool ok = false;
            const qint64 parsed = text(v).trimmed().toLongLong(&ok);
            if (ok)
                n = parsed;
        }
        if (n && *n >= 0)
            return int(std::min<qint64>(*n, 12));
    }
    return std::nullopt;
}

// An empty object stands in for a missing filter, so the look-ups in it need no check of their
// own.
bj::object stringMap(const bj::value* v)
{
    return v && v->is_object() ? v->get_object() : bj::object();
}

// The nearest whole number when x lies within rounding noise of it, else x rounded down.
double floorOnGrid(double x)
{
    // Division and scaling can land just under a whole number: 0.29 * 100 is 28.999999999999996,
    // which a bare floor would cut to 28. The tolerance grows with x, so this gives 29, while 28.9
    // still gives 28.
    const double nearest = std::round(x);
    return std::abs(x - nearest) <= std::max(1.0, std::abs(x)) * 1e-13 ? nearest : std::floor(x);
}

// Fills the missing half of a pair: precision 4 gives step 0.0001, step 0.25 gives precision 2. If
// both are set they stay as read, even when they disagree; if both are missing they stay missing.
void completePair(std::optional<double>& step, std::optional<int>& precision)
{
    if (!step && precision)
        step = 1.0 / std::pow(10.0, *precision);
    else if (step && !precision)
        precision = decimalsFromStep(*step);
}

} // namespace

int decimalsFromStep(double step)
{
    // The 'f' format avoids exponents such as "1e-08", which have no decimals to count. Step 10
    // becomes "10.000000000000", then "10", and gives 0: the pattern takes the point and the zeros
    // after it, not the zero before it.
    QString t = QString::number(step, 'f', 12);
    static const QRegularExpression trailing(QStringLiteral("\\.?0+$"));
    if (t.contains(u'.'))
        t.remove(trailing);
    const qsizetype point = t.indexOf(u'.');
    return point < 0 ? 0 : int(t.size() - point - 1);
}

double truncateToScale(int decimals, double value)
{
    if (decimals < 0)
        return value;
    decimals = std::min(decimals, 12);
    const double scale = std::pow(10.0, decimals);
    // Works on the magnitude so that rounding down moves toward zero: -1.239 at 2 decimals gives
    // -1.23, not -1.24.
    const double x = std::abs(value) * scale;
    const double cut = floorOnGrid(x) / scale;
    return QString::number(value < 0 ? -cut : cut, 'f', decimals).toDouble();
}

double quantizeSpotNumber(std::optional<int> precision, std::optional<double> step, double value)
{
    // Written as a negated test so that NaN is returned here too.
    if (!(value > 0))
        return value;
    if (step && *step > 0) {
        const int d = decimalsFromStep(*step);
        // With step 0.25 the value 1.37 is 5.48 steps, cut to 5, giving 1.25. With step 0.1 the
        // value 0.3 divides to just under 3, which floorOnGrid restores to 3.
        const double steps = floorOnGrid(value / *step);
        // The product carries binary noise, as 3 * 0.1 gives 0.30000000000000004; passing through
        // text with the step's decimals yields 0.3.
        return QString::number(steps * *step, 'f', std::min(d, 12)).toDouble();
    }
    return truncateToScale(precision ? std::min(*precision, 12) : 8, value);
}

QString formatSpotNumber(std::optional<int> precision, std::optional<double> step, double value, int fallbackScale)
{
    // Only the number of decimals is taken from the step here. With step 0.25 the value 1.37 is
    // written "1.37", so a value that must lie on the grid goes through quantizeSpotNumber first.
    int decimals = step && *step > 0 ? decimalsFromStep(*step) : precision ? std::min(*precision, 12) : fallbackScale;
    decimals = std::clamp(decimals, 0, 12);
    QString t = QString::number(truncateToScale(decimals, value), 'f', decimals);
    if (t.contains(u'.')) {
        // Zeros are chopped only behind a decimal point; otherwise "100" would shrink to "1".
        while (t.endsWith(u'0'))
            t.chop(1);
        if (t.endsWith(u'.'))
            t.chop(1);
    }
    return t;
}

SpotSymbolMeta spotSymbolMetaFromCatalogueRow(const Json& row)
{
    SpotSymbolMeta m;
    if (!row.is_object())
        return m;
    const bj::object& r = row.get_object();
    // An "extra" that does not give an object counts as empty, so "price_place" of the row itself
    // can still set the price precision.
    const Json extraJson = ConfigService::parseSymbolExtra(JsonRead::field(row, "extra"));
    const bj::object extra = extraJson.is_object() ? extraJson.get_object() : bj::object();
    const bj::object lot = stringMap(field(extra, "LOT_SIZE"));
    const bj::object marketLot = stringMap(field(extra, "MARKET_LOT_SIZE"));
    const bj::object priceFilter = stringMap(field(extra, "PRICE_FILTER"));
    auto e = [&](const char* k) { return field(extra, k); };
    m.amountStep = firstPositiveDouble({e("amount_step"), e("amountStep"), e("qtyStep"), e("lotStepSize"),
                                        field(lot, "stepSize"), field(lot, "qtyStep")});
    m.amountPrecision = firstNonNegativeInt({e("amount-precision"), e("amount_precision"), e("amountPrecision"),
                                             e("qtyPrecision"), e("quantityPrecision"), e("basePrecision")});
    m.valueStep = firstPositiveDouble({e("value_step"), e("valueStep"), e("quoteStep"), field(marketLot, "stepSize"),
                                       field(marketLot, "qtyStep")});
    m.valuePrecision = firstNonNegativeInt({e("value-precision"), e("value_precision"), e("valuePrecision"),
                                            e("quotePrecision"), e("quoteAssetPrecision")});
    m.priceStep = firstPositiveDouble({e("price_tick"), e("priceTick"), e("tickSize"), e("tickSz"), field(priceFilter, "tickSize")});
    m.pricePrecision = firstNonNegativeInt({field(r, "price_place"), e("price-precision"), e("price_precision"),
                                            e("pricePrecision"), e("priceScale")});
    // Pairs are completed after the reading, so a derived value fills a gap only when none of the
    // listed keys supplied one.
    completePair(m.amountStep, m.amountPrecision);
    completePair(m.valueStep, m.valuePrecision);
    completePair(m.priceStep, m.pricePrecision);
    return m;
}

} // namespace morvi::htx
