// Value readers, timeframes, series readers and the JSON-safe forms of the runtime engine.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <limits>
#include <type_traits>


#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"
#include "global/json_identity.h"

namespace morvi::blueprint_runtime {

// One shared null lets field return a reference even where nothing is stored. The static is built
// at the first call and is only read afterwards.
const Json& nullJson()
{
    static const Json n;
    return n;
}

// A missing key and a stored null look the same to the caller. The reference points into o, so it
// must not be kept once o is changed or destroyed.
const Json& field(const JsonObject& o, std::string_view key)
{
    const Json* v = o.if_contains(key);
    return v ? *v : nullJson();
}

Json jstr(const QString& s)
{
    // The bytes need a named local because the view over them is read while the Json string makes
    // its own copy.
    const QByteArray u = s.toUtf8();
    return Json(boost::json::string_view(u.constData(), std::size_t(u.size())));
}

// Null gives an empty text and a string gives its bare characters without quotes. Arrays and
// objects come back as written JSON.
QString textOf(const Json& v)
{
    switch (v.kind()) {
    case boost::json::kind::null: return {};
    case boost::json::kind::string: return fromJsonString(v.get_string());
    case boost::json::kind::bool_: return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    case boost::json::kind::int64: return QString::number(v.get_int64());
    case boost::json::kind::uint64: return QString::number(v.get_uint64());
    case boost::json::kind::double_: return QString::fromStdString(formatJsNumber(v.get_double()));
    default: return QString::fromStdString(writeJson(v));
    }
}

namespace {

bool isNumber(const Json& v)
{
    return v.is_int64() || v.is_uint64() || v.is_double();
}

// Call this only after isNumber, because whatever is neither double nor int64 is read as uint64.
// Whole numbers beyond 2^53 can lose their last digits in the double.
double numberOf(const Json& v)
{
    return v.is_double() ? v.get_double() : v.is_int64() ? double(v.get_int64()) : double(v.get_uint64());
}

// Reads an optional sign followed by decimal digits or 0x hex: " -12 " gives -12 and "-0x10" gives
// -16. Blank text, "1.5", "1e3" and a number too large for qint64 give nullopt, which toInt turns
// into its fallback.
std::optional<qint64> parseWholeNumber(QString t)
{
    t = t.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    bool neg = false;
    QStringView s(t);
    if (s.front() == u'-' || s.front() == u'+') {
        neg = s.front() == u'-';
        s = s.mid(1);
    }
    bool ok = false;
    qint64 v = 0;
    if (s.startsWith(u"0x") || s.startsWith(u"0X"))
        v = s.mid(2).toLongLong(&ok, 16);
    else {
        // isDigit is also true for digits of other scripts, so the limit of 127 is needed to keep
        // ASCII digits only.
        for (QChar c : s)
            if (!c.isDigit() || c.unicode() > 127)
                return std::nullopt;
        v = s.toLongLong(&ok, 10);
    }
    if (!ok)
        return std::nullopt;
    return neg ? -v : v;
}

} // namespace

// The text must be a number from end to end. The three special words are matched by exact case, so
// "NaN" is read while "nan" gives nullopt.
std::optional<double> parseDecimal(QStringView text)
{
    const QString t = text.trimmed().toString();
    if (t.isEmpty())
        return std::nullopt;
    if (t == u"NaN")
        return std::nan("");
    if (t == u"Infinity" || t == u"+Infinity")
        return HUGE_VAL;
    if (t == u"-Infinity")
        return -HUGE_VAL;
    const QByteArray b = t.toLatin1();
    const char* begin = b.constData();
    const char* end = begin + b.size();
    // std::from_chars takes no leading plus, so it is skipped here. A lone "+" leaves nothing to
    // read and is refused by the next check.
    if (*begin == '+')
        ++begin;
    if (begin == end)
        return std::nullopt;
    // std::from_chars would also accept words such as "inf" and "nan", so letters other than the
    // exponent mark are refused first. Characters outside Latin-1 have become "?" by now and are
    // refused too.
    for (const char* p = begin; p != end; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+'))
            return std::nullopt;
    }
    double d = 0;
    const auto r = std::from_chars(begin, end, d);
    // Both tests are needed: the error code catches a number out of range such as "1e999", the end
    // pointer a leftover tail as in "1.2.3".
    if (r.ec != std::errc() || r.ptr != end)
        return std::nullopt;
    return d;
}

// Doubles are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, but the text "2.9" gives the
// fallback since parseWholeNumber takes digits only. Null, arrays and objects give the fallback
// too.
qint64 toInt(const Json& v, qint64 fallback)
{
    switch (v.kind()) {
    case boost::json::kind::int64: return v.get_int64();
    case boost::json::kind::uint64: return qint64(v.get_uint64());
    case boost::json::kind::double_: {
        const double d = v.get_double();
        // The largest qint64 is about 9.223e18, and casting a double beyond it is undefined, so
        // the limit is set a little lower.
        if (!std::isfinite(d) || std::abs(d) >= 9.2e18)
            return fallback;
        return qint64(std::trunc(d));
    }
    case boost::json::kind::string: return parseWholeNumber(fromJsonString(v.get_string())).value_or(fallback);
    case boost::json::kind::bool_: return v.get_bool() ? 1 : 0;
    default: return fallback;
    }
}

// Reduces any value to one number, and a series to its latest element: {"close": [1, 2, 3]} gives
// 3. It and resolveIndexedNumericValue call each other for nested values.
double toDouble(const Json& v, double fallback)
{
    switch (v.kind()) {
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return numberOf(v);
    case boost::json::kind::string: return parseDecimal(fromJsonString(v.get_string())).value_or(fallback);
    case boost::json::kind::bool_: return v.get_bool() ? 1.0 : 0.0;
    case boost::json::kind::array: {
        const auto& a = v.get_array();
        if (a.empty())
            return fallback;
        return resolveIndexedNumericValue(v, qint64(a.size()) - 1, fallback);
    }
    case boost::json::kind::object: {
        const auto& o = v.get_object();
        // A "value" key decides the result even when it holds null, which gives the fallback; the
        // lists below are then not tried.
        if (const Json* x = o.if_contains("value"))
            return toDouble(*x, fallback);
        // The order of the names is the order of preference. An entry that is not an array is
        // passed over, and the next name is tried.
        for (const char* k : {"series", "close", "items"})
            if (const Json* x = o.if_contains(k); x && x->is_array())
                return toDouble(*x, fallback);
        return fallback;
    }
    default: return fallback;
    }
}

double resolveIndexedNumericValue(const Json& v, qint64 index, double fallback)
{
    if (v.is_null())
        return fallback;
    if (v.is_array()) {
        const auto& a = v.get_array();
        if (a.empty())
            return fallback;
        // An index outside the array is moved to the nearest end: in [10, 20, 30], index 7 reads
        // 30 and index -1 reads 10.
        const Json& e = a[std::size_t(std::clamp<qint64>(index, 0, qint64(a.size()) - 1))];
        if (isNumber(e))
            return numberOf(e);
        if (e.is_null())
            return fallback;
        // NaN serves as the mark for an unreadable element, so that the caller's fallback replaces
        // it in one place.
        const double d = toDouble(e, std::nan(""));
        return std::isnan(d) ? fallback : d;
    }
    if (v.is_object()) {
        const auto& o = v.get_object();
        if (const Json* x = o.if_contains("value"); x && !x->is_null())
            return toDouble(*x, fallback);
        if (const Json* s = o.if_contains("series"); s && s->is_array() && !s->get_array().empty())
            return resolveIndexedNumericValue(*s, index, fallback);
        return fallback;
    }
    return toDouble(v, fallback);
}

// Any number but zero is true, NaN included. Text counts only as true, 1, false or 0 in any case;
// "yes" or "2" gives the fallback.
bool toBool(const Json& v, bool fallback)
{
    if (v.is_bool())
        return v.get_bool();
    if (isNumber(v)) {
        const double d = numberOf(v);
        return d != 0 || std::isnan(d);
    }
    if (v.is_string()) {
        const QString t = fromJsonString(v.get_string()).trimmed().toLower();
        if (t == u"true" || t == u"1")
            return true;
        if (t == u"false" || t == u"0")
            return false;
    }
    return fallback;
}

// Reads the same forms as toBool, but gives nullopt for the rest, so the caller can tell an
// unreadable value from a real false.
std::optional<bool> toNullableBool(const Json& v)
{
    if (v.is_bool())
        return v.get_bool();
    if (isNumber(v)) {
        const double d = numberOf(v);
        return d != 0 || std::isnan(d);
    }
    if (v.is_string()) {
        const QString t = fromJsonString(v.get_string()).trimmed().toLower();
        if (t == u"true" || t == u"1")
            return true;
        if (t == u"false" || t == u"0")
            return false;
    }
    return std::nullopt;
}

// Gives the condition at one bar and has no fallback: null, an empty array and unreadable text are
// false. The index is passed down through objects and nested arrays.
bool resolveChartBooleanInputAtIndex(const Json& v, qint64 index)
{
    if (v.is_bool())
        return v.get_bool();
    if (isNumber(v))
        return numberOf(v) != 0 || std::isnan(numberOf(v));
    if (v.is_string()) {
        const QString t = fromJsonString(v.get_string()).trimmed().toLower();
        if (t == u"true" || t == u"1")
            return true;
        if (t == u"false" || t == u"0")
            return false;
        // Other numeric text follows the rule for numbers, so "2.5" is true and "0.0" is false.
        const auto d = parseDecimal(t);
        return d && (*d != 0 || std::isnan(*d));
    }
    if (v.is_object()) {
        const auto& o = v.get_object();
        if (const Json* x = o.if_contains("value"))
            return resolveChartBooleanInputAtIndex(*x, index);
        if (const Json* s = o.if_contains("series"); s && s->is_array())
            return resolveChartBooleanInputAtIndex(*s, index);
        return false;
    }
    if (v.is_array()) {
        const auto& a = v.get_array();
        if (a.empty())
            return false;
        return resolveChartBooleanInputAtIndex(a[std::size_t(std::clamp<qint64>(index, 0, qint64(a.size()) - 1))],
                                               index);
    }
    return false;
}

// Only text that is not blank counts here, so the number 5 is not usable, whereas
// hasUsableInputValue accepts it.
bool hasUsableConstValue(const Json& v)
{
    return v.is_string() && !fromJsonString(v.get_string()).trimmed().isEmpty();
}

// Only null and blank text are refused; false, 0 and an empty array count as given values.
bool hasUsableInputValue(const Json& v)
{
    if (v.is_null())
        return false;
    if (v.is_string())
        return !fromJsonString(v.get_string()).trimmed().isEmpty();
    return true;
}

// Brings the spellings of a symbol to one form: " btc-usdt-swap " becomes "BTCUSDTSWAP" and then
// "BTCUSDT". The dashes go first, so the ending is found with or without one.
QString normalizeSymbol(const QString& text)
{
    QString t = text.trimmed();
    if (t.isEmpty())
        return {};
    t = t.toUpper();
    t.remove(u'-');
    if (t.endsWith(u"SWAP"))
        t.chop(4);
    return t;
}

QString normalizeSymbolOf(const Json& v)
{
    return normalizeSymbol(textOf(v));
}

// For okx, "BTCUSDT" becomes "BTC-USDT-SWAP", and a symbol with another ending is returned as it
// is. That branch expects the upper-case form without dashes that normalizeSymbol gives.
QString mapSymbol(const QString& symbol, const QString& exchange)
{
    if (exchange.toLower() == u"okx") {
        if (symbol.endsWith(u"USDT"))
            return symbol.left(symbol.size() - 4) + QStringLiteral("-USDT-SWAP");
        return symbol;
    }
    QString s = symbol;
    s.remove(u'-');
    return s.toUpper();
}

// ---- timeframes ----

namespace {

// "<digits><blanks><letter>", the count without leading zeros; nullopt when the text has another form.
std::optional<std::pair<qint64, QChar>> splitTimeframe(QStringView t)
{
    qsizetype i = 0;
    qint64 count = 0;
    bool digits = false;
    while (i < t.size() && t[i].unicode() >= '0' && t[i].unicode() <= '9') {
        // Tested before the multiplication, so that ten times the count plus a digit up to 9 still
        // fits in qint64.
        if (count > (std::numeric_limits<qint64>::max() - 9) / 10)
            return std::nullopt;
        count = count * 10 + (t[i].unicode() - '0');
        digits = true;
        ++i;
    }
    if (!digits)
        return std::nullopt;
    while (i < t.size() && t[i].isSpace())
        ++i;
    // Exactly one character may remain. "15" has none left and "15min" has three, so both are
    // refused; this also keeps the read of t[i] in range.
    if (i != t.size() - 1)
        return std::nullopt;
    const QChar unit = t[i];
    const auto u = unit.unicode();
    if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')))
        return std::nullopt;
    return std::pair{count, unit};
}

} // namespace

// Gives the count and unit in one spelling: "05 H" becomes "5h". Text of another form or with an
// unknown unit becomes "1m".
QString normalizeEventTimeframe(const QString& text)
{
    const QString t = text.trimmed();
    const auto parts = splitTimeframe(t);
    if (!parts)
        return QStringLiteral("1m");
    QChar unit = parts->second;
    // Case matters for this letter alone: "1M" stays a month while "1m" is a minute.
    if (unit != u'M') {
        unit = unit.toLower();
        if (!QStringLiteral("smhdw").contains(unit))
            return QStringLiteral("1m");
    }
    QString out = QString::number(parts->first);
    out += unit;
    return out;
}

// Multiplies the count by the unit's length: "4h" gives 4 * 3600000 = 14400000. Unreadable text
// has become "1m" and gives 60000, while a count of zero gives 0.
qint64 intervalToMilliseconds(const QString& text)
{
    const QString t = normalizeEventTimeframe(text);
    const auto parts = splitTimeframe(t);
    if (!parts)
        return 60000;
    qint64 unit = 60000;
    switch (parts->second.unicode()) {
    case 's': unit = 1000; break;
    case 'm': unit = 60000; break;
    case 'h': unit = 3600000; break;
    case 'd': unit = 86400000; break;
    case 'w': unit = 604800000; break;
    // A month is taken as 30 days of 86400000 ms.
    case 'M': unit = 2592000000LL; break;
    default: return 60000;
    }
    qint64 ms = 0;
    // A count beyond any real interval reads like an unreadable one.
    if (__builtin_mul_overflow(parts->first, unit, &ms))
        return 60000;
    return ms;
}

// A request that is blank, "runtime" or "context" takes the base timeframe.
QString resolveOhlcvTimeframe(const QString& base, const Json& requested)
{
    const QString r = textOf(requested).trimmed().toLower();
    return normalizeEventTimeframe(!r.isEmpty() && r != u"runtime" && r != u"context" ? r : base);
}

QString resolveOpenInterestSourceTimeframe(const QString& timeframe)
{
    const QString t = timeframe.trimmed();
    // The month must be tested before lowercasing, which would make it "1m" and send it to "5m".
    if (t == u"1M")
        return QStringLiteral("1d");
    const QString l = t.toLower();
    if (l == u"1m" || l == u"3m")
        return QStringLiteral("5m");
    if (l == u"8h")
        return QStringLiteral("6h");
    if (l == u"3d" || l == u"1w")
        return QStringLiteral("1d");
    return l;
}

// ---- series readers ----

std::vector<double> readPayloadDoubleSeries(const Json& v)
{
    std::vector<double> out;
    if (!v.is_array())
        return out;
    out.reserve(v.get_array().size());
    for (const Json& e : v.get_array()) {
        // Unreadable elements are dropped, not kept as gaps, so positions can shift: [1, null,
        // "2"] gives 1, 2. Infinite values stay, unlike in readDoubleSeries.
        const double d = isNumber(e) ? numberOf(e) : toDouble(e, std::nan(""));
        if (!std::isnan(d))
            out.push_back(d);
    }
    return out;
}

// The fallback -1 marks unreadable elements, so they go out together with real negatives: [0, 5,
// -3, "x"] gives 0, 5.
std::vector<qint64> readPayloadIntSeries(const Json& v)
{
    std::vector<qint64> out;
    if (!v.is_array())
        return out;
    out.reserve(v.get_array().size());
    for (const Json& e : v.get_array()) {
        const qint64 i = toInt(e, -1);
        if (i >= 0)
            out.push_back(i);
    }
    return out;
}

std::vector<double> readDoubleSeries(const Json& v)
{
    std::vector<double> out;
    if (!v.is_array())
        return out;
    for (const Json& e : v.get_array()) {
        const double d = toDouble(e, std::nan(""));
        if (std::isfinite(d))
            out.push_back(d);
    }
    return out;
}

// Stricter than readPayloadIntSeries, since zero is dropped too: [0, 5, -3] gives 5.
std::vector<qint64> readIntSeries(const Json& v)
{
    std::vector<qint64> out;
    if (!v.is_array())
        return out;
    for (const Json& e : v.get_array()) {
        const qint64 i = toInt(e, -1);
        if (i > 0)
            out.push_back(i);
    }
    return out;
}

// The list made at its length and its numbers written in place, without a value moved in for each.
JsonArray toJsonArray(const std::vector<double>& v)
{
    JsonArray a;
    a.resize(v.size());
    Json* out = a.data();
    for (std::size_t i = 0; i < v.size(); ++i)
        out[i] = v[i];
    return a;
}

JsonArray toJsonArray(const std::vector<qint64>& v)
{
    JsonArray a;
    a.resize(v.size());
    Json* out = a.data();
    for (std::size_t i = 0; i < v.size(); ++i)
        out[i] = std::int64_t(v[i]);
    return a;
}

namespace {

// A cached conversion with the value it was made from. Holding the source keeps its address from
// being reused, so an equal pointer means the same value.
template <typename T>
struct TypedSeries
{
    std::shared_ptr<const Json> source;
    std::shared_ptr<const std::vector<T>> values;
};

// Tries the state's own typed column first, then the cached conversion, and converts the JSON list
// only when both fail. Callers share the vector, and a missing or non-array value gives an empty
// one.
template <typename T, typename Convert>
std::shared_ptr<const std::vector<T>> typedSeries(BlueprintRuntimeState& state, const QString& key, const char* tag,
                                                  Convert convert)
{
    if (const auto typed = state.series(key)) {
        const std::shared_ptr<const std::vector<T>>* own;
        if constexpr (std::is_same_v<T, double>)
            own = &typed->doubles();
        else
            own = &typed->ints();
        if (*own && typed->kept())
            return *own;
    }
    const auto src = state.shared(key);
    const QString cacheKey = QString::fromLatin1(tag) + key;
    // The cast is unchecked, so each tag must stay with one element type. The source is compared
    // by address and not by content.
    if (auto cached = std::static_pointer_cast<TypedSeries<T>>(state.object(cacheKey)); cached && cached->source == src)
        return cached->values;
    auto values = std::make_shared<std::vector<T>>();
    if (src && src->is_array()) {
        values->reserve(src->get_array().size());
        for (const Json& e : src->get_array())
            convert(e, *values);
    }
    auto entry = std::make_shared<TypedSeries<T>>();
    entry->source = src;
    entry->values = values;
    state.setObject(cacheKey, entry);
    return values;
}

} // namespace

DoubleSeries stateSeries(BlueprintRuntimeState& state, const QString& key)
{
    return typedSeries<double>(state, key, "#d:", [](const Json& e, std::vector<double>& out) {
        const double d = isNumber(e) ? numberOf(e) : toDouble(e, std::nan(""));
        if (!std::isnan(d))
            out.push_back(d);
    });
}

// Its own tag keeps these entries apart from those of stateSeries for the same key.
IntSeries stateIntSeries(BlueprintRuntimeState& state, const QString& key)
{
    return typedSeries<qint64>(state, key, "#i:", [](const Json& e, std::vector<qint64>& out) {
        const qint64 i = toInt(e, -1);
        if (i >= 0)
            out.push_back(i);
    });
}

// Copies the value with NaN and infinite numbers turned into null at every depth: [1.5, NaN]
// becomes [1.5, null].
Json jsonSafeValue(const Json& v)
{
    switch (v.kind()) {
    case boost::json::kind::double_: return std::isfinite(v.get_double()) ? v : Json();
    case boost::json::kind::array: {
        JsonArray a;
        a.reserve(v.get_array().size());
        for (const Json& e : v.get_array())
            a.push_back(jsonSafeValue(e));
        return a;
    }
    case boost::json::kind::object: {
        JsonObject o;
        o.reserve(v.get_object().size());
        for (const auto& kv : v.get_object())
            o.emplace(kv.key(), jsonSafeValue(kv.value()));
        return o;
    }
    default: return v;
    }
}

// Compares the written text of the cleaned copies, so NaN, an infinity and null all count as
// equal.
bool deepEquals(const Json& a, const Json& b)
{
    return writeJson(jsonSafeValue(a)) == writeJson(jsonSafeValue(b));
}

bool identicalJsonValue(const Json& a, const Json& b)
{
    return identicalJson(a, b);
}

bool identicalJsonValue(const JsonObject& x, const JsonObject& y)
{
    return identicalJson(x, y);
}

namespace {

// The texts of the keys this thread looked up, kept while its translation host holds the same locales and tables
// (the host is this thread's own).
struct TextCache
{
    std::optional<AppLocale> locale, fallback;
    std::vector<std::pair<QString, const LanguageTable*>> tables;
    // A deque leaves its elements in place as it grows, so the views used as map keys stay valid.
    std::deque<std::string> keys;  // the bytes the map's keys view
    std::unordered_map<std::string_view, std::optional<QString>> texts;
    quint64 language = 0;  // see textLanguage
};

// This thread's cache, made to follow its host's language.
TextCache& textCache()
{
    // The counter is shared by the threads, so no two caches get the same number. It starts at 0,
    // the mark of a cache not yet filled.
    static std::atomic<quint64> languages{0};
    thread_local TextCache cache;
    const TranslationHost& host = TranslationHost::current();
    // Tables are compared by name and address, so new content inside the same table object does
    // not empty the cache.
    if (cache.language == 0 || host.locale() != cache.locale || host.fallbackLocale() != cache.fallback
        || host.translations() != cache.tables) {
        cache.texts.clear();
        cache.keys.clear();
        cache.locale = host.locale();
        cache.fallback = host.fallbackLocale();
        cache.tables = host.translations();
        cache.language = ++languages;
    }
    return cache;
}

// A missing text is cached as nullopt, so it is searched for only once. The reference lasts until
// textCache next empties the map.
const std::optional<QString>& hostText(const char* key)
{
    TextCache& cache = textCache();
    const std::string_view k(key);
    if (const auto it = cache.texts.find(k); it != cache.texts.end())
        return it->second;
    // The map key must view the stored copy, because the caller's bytes may not live as long as
    // the cache.
    const std::string& held = cache.keys.emplace_back(k);
    return cache.texts.emplace(std::string_view(held), TranslationHost::current().find(QString::fromLatin1(key))).first->second;
}

} // namespace

// Changes whenever this thread's locales or tables change, so text built earlier can be known as
// stale. Numbers from different threads differ even for the same language.
quint64 textLanguage()
{
    return textCache().language;
}

QString tr(const char* key)
{
    const std::optional<QString>& text = hostText(key);
    return text ? *text : QString::fromLatin1(key);
}

QString trParams(const char* key, const TextParams& params)
{
    const std::optional<QString>& text = hostText(key);
    if (!text)
        return QString::fromLatin1(key);  // a missing key is shown as itself, unfilled
    return params.isEmpty() ? *text : fillTextParams(*text, params);
}

} // namespace morvi::blueprint_runtime
