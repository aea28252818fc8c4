/*
 * Turns loosely typed node parameters and inputs into bounded numbers, text and series, and keeps
 * an indicator's own series in the runtime state between evaluations. A missing key reads as a
 * shared null, which the readers turn into their fallback. Series readers look for numbers handed
 * over in place first and parse JSON only when there are none under that key. The state methods
 * are const but write through the runtimeState reference, so their changes outlast the context.
 * repeatsBar builds on barKey to tell a new bar from one evaluated before.
 */
#include "blueprint_core/services/indicators/blueprint_indicator_context.h"

#include <algorithm>
#include <cmath>

namespace morvi {

using namespace indicator_utils;

namespace {

// A static object, so the references that param and input return for a missing key stay valid
// after the call.
const Json& nullValue()
{
    static const Json v;
    return v;
}

// Null, lists and objects give empty text. Doubles are written with 17 significant digits, enough
// to read the same value back.
QString textOf(const Json& v)
{
    if (v.is_string())
        return fromJsonString(v.get_string());
    if (v.is_int64())
        return QString::number(v.get_int64());
    if (v.is_uint64())
        return QString::number(v.get_uint64());
    if (v.is_double())
        return QString::number(v.get_double(), 'g', 17);
    if (v.is_bool())
        return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

// Looks only at the last entry; if that is not a number there is no time, and earlier entries are
// not tried.
std::optional<std::int64_t> lastTimeOf(const Json* map)
{
    if (!map || !map->is_object())
        return std::nullopt;
    const Json* t = map->get_object().if_contains("time");
    if (!t || !t->is_array() || t->get_array().empty())
        return std::nullopt;
    const Json& last = t->get_array().back();
    if (!last.is_number())
        return std::nullopt;
    return parseInt(last, 0);
}

} // namespace

const Json& BlueprintIndicatorContext::param(std::string_view key) const
{
    const Json* v = params.if_contains(key);
    return v ? *v : nullValue();
}

const Json& BlueprintIndicatorContext::input(std::string_view key) const
{
    const Json* v = inputs.if_contains(key);
    return v ? *v : nullValue();
}

double BlueprintIndicatorContext::doubleParam(std::string_view key, double fallback, double lower, double upper) const
{
    double v = parseDouble(param(key), fallback);
    if (v < lower)
        v = lower;
    if (v > upper)
        v = upper;
    return v;
}

int BlueprintIndicatorContext::intParam(std::string_view key, int fallback, int lower, int upper) const
{
    // Bounds are applied in 64 bits before the cast, so 5000000000 with an upper bound of 300
    // becomes 300 and does not wrap. The fallback is bounded as well.
    std::int64_t v = parseInt(param(key), fallback);
    if (v < lower)
        v = lower;
    if (v > upper)
        v = upper;
    return int(v);
}

bool BlueprintIndicatorContext::boolParam(std::string_view key) const
{
    const Json& v = param(key);
    if (v.is_bool())
        return v.get_bool();
    if (v.is_number())
        return v.to_number<double>() != 0;
    if (v.is_string()) {
        const QString t = fromJsonString(v.get_string()).trimmed().toLower();
        // Only these two words switch the value off, after trimming and lowering: " False " is
        // false, while "no" and empty text are true.
        return !(t == u"false" || t == u"0");
    }
    return true;
}

QString BlueprintIndicatorContext::textParam(std::string_view key, const QString& fallback) const
{
    const Json& v = param(key);
    if (v.is_null())
        return fallback;
    const QString t = textOf(v).trimmed();
    // Blank text and values without a text form count as not given.
    return t.isEmpty() ? fallback : t;
}

namespace {

// Returns a pointer into the caller's span, and the first match if a key occurs twice.
const IndicatorSeriesView* typedAt(std::span<const IndicatorSeriesView> typed, std::string_view key)
{
    for (const IndicatorSeriesView& v : typed)
        if (v.key == key)
            return &v;
    return nullptr;
}

// What parseSeries makes of the list of these numbers.
Series seriesOf(const IndicatorSeriesView& v, const Series& fallback)
{
    return v.size == 0 ? fallback : Series(v.data, v.data + v.size);
}

} // namespace

Series BlueprintIndicatorContext::seriesInput(const Series& fallback) const
{
    // An entry with no numbers still counts as found: it gives the fallback, and the JSON input is
    // not looked at.
    if (const IndicatorSeriesView* t = typedAt(typedSeries, "series"))
        return seriesOf(*t, fallback);
    return parseSeries(input("series"), fallback, "close");
}

// The result points into the typed numbers, the fallback or scratch. Whichever it is must outlive
// the span, and scratch must not be changed while the span is in use.
std::span<const double> BlueprintIndicatorContext::seriesInputView(std::span<const double> fallback, Series& scratch) const
{
    if (const IndicatorSeriesView* t = typedAt(typedSeries, "series"))
        return t->size == 0 ? fallback : std::span<const double>(t->data, t->size);
    // parseSeries gives its fallback where it reads no value.
    scratch = parseSeries(input("series"), {}, "close");
    return scratch.empty() ? fallback : std::span<const double>(scratch);
}

Series BlueprintIndicatorContext::ohlcInput(const char* name, const Series& fallback) const
{
    if (const IndicatorSeriesView* t = typedAt(typedSeries, name))
        return seriesOf(*t, fallback);
    const Json& own = input(name);
    // Only null moves on to "series". A list under its own name that holds nothing readable gives
    // the fallback instead.
    if (!own.is_null())
        return parseSeries(own, fallback, name);
    if (const IndicatorSeriesView* t = typedAt(typedSeries, "series"))
        return seriesOf(*t, fallback);
    return parseSeries(input("series"), fallback, name);
}

// Follows the same order of sources as ohlcInput: typed name, JSON name, typed "series", JSON
// "series". A change to one has to be made in the other, or the two would read different data.
std::span<const double> BlueprintIndicatorContext::ohlcInputView(const char* name, std::span<const double> fallback,
                                                                 Series& scratch) const
{
    const auto typed = [&](const IndicatorSeriesView& t) {
        return t.size == 0 ? fallback : std::span<const double>(t.data, t.size);
    };
    // parseSeries gives its fallback where it reads no value.
    const auto parsed = [&](const Json& v) {
        scratch = parseSeries(v, {}, name);
        return scratch.empty() ? fallback : std::span<const double>(scratch);
    };
    if (const IndicatorSeriesView* t = typedAt(typedSeries, name))
        return typed(*t);
    if (const Json& own = input(name); !own.is_null())
        return parsed(own);
    if (const IndicatorSeriesView* t = typedAt(typedSeries, "series"))
        return typed(*t);
    return parsed(input("series"));
}

Series BlueprintIndicatorContext::stateSeries(const QString& key) const
{
    return readStateSeries(runtimeState, key);
}

Series BlueprintIndicatorContext::appendStateValue(const QString& key, double value, bool replaceLast) const
{
    Series s = stateSeries(key);
    // On an empty list there is nothing to replace, so the value is appended even with
    // replaceLast.
    if (replaceLast && !s.empty())
        s.back() = value;
    else
        s.push_back(value);
    // Drops from the front, so the oldest values go first.
    if (s.size() > kStateSeriesCap)
        s.erase(s.begin(), s.end() - std::ptrdiff_t(kStateSeriesCap));
    // Kept as a typed list: it reads and writes out as the JSON list of its doubles.
    runtimeState.setSeries(key, std::make_shared<const BlueprintRuntimeSeries>(std::make_shared<const Series>(s)));
    return s;
}

std::optional<std::int64_t> BlueprintIndicatorContext::barKey() const
{
    // The inputs' own time goes first, as it describes the very data being evaluated; the runtime
    // state is asked only when they carry none.
    if (const auto t = lastTimeOf(inputs.if_contains("series")))
        return t;
    if (const Json* index = runtimeState.find(QStringLiteral("backtest.index")); index && index->is_number())
        return parseInt(*index, 0);
    // Brings the symbol to the form used in the candle key: "abc-usdt-swap" becomes "ABCUSDT". The
    // interval is only trimmed and keeps its case.
    QString symbol = textOf(runtimeState.value(QStringLiteral("context.symbol"))).trimmed().toUpper().remove(u'-');
    if (symbol.endsWith(u"SWAP"))
        symbol.chop(4);
    const QString interval = textOf(runtimeState.value(QStringLiteral("context.interval"))).trimmed();
    if (symbol.isEmpty() || interval.isEmpty())
        return std::nullopt;
    return lastTimeOf(runtimeState.find(QStringLiteral("market.ohlcv.") + symbol + u'.' + interval));
}

// Call it once per evaluation with a key no other indicator uses: the first call records the bar,
// so a second one for the same bar and key returns true.
bool BlueprintIndicatorContext::repeatsBar(const QString& key) const
{
    const std::optional<std::int64_t> bar = barKey();
    if (!bar) {
        // Without a known bar the stored one is forgotten, so a later evaluation is not compared
        // with an outdated bar.
        runtimeState.remove(key);
        return false;
    }
    const Json* stored = runtimeState.find(key);
    const bool same = stored && stored->is_int64() && stored->get_int64() == *bar;
    if (!same)
        runtimeState.set(key, *bar);
    return same;
}

} // namespace morvi
