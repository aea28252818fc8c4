/*
 * Gathers helpers for symbols, decimal rounding, interval names, error bodies and timestamps.
 * Their shared state is the set of hooks, which supply zone, date format, data source and platform
 * catalogue, and an index of symbol suffixes built from the market list. Neither has a lock here,
 * so setting them must not overlap with use on another thread. The overloads for different input
 * types convert their value and pass it on to a common implementation.
 */
#include "common/utils/general_utils.h"

#include <cmath>

#include <QHash>
#include <QStringDecoder>

#include "common/utils/app_time_format_utils.h"
#include "common/utils/number_format_utils.h"

namespace morvi {

MarketListSource::~MarketListSource() = default;

namespace {

// Being local to the function, the store is constructed at the first call, even one made while
// other statics are still being initialised.
GeneralUtilsHooks& hookStore()
{
    static GeneralUtilsHooks h;
    return h;
}

// symbol -> suffix of its first market-list row, rebuilt per source revision.
struct SymbolSuffixIndex
{
    // Not owned. Null means that no source is set and lookups find nothing.
    const MarketListSource* source = nullptr;
    quint64 revision = 0;
    // Needed beside revision: a source whose first revision is 0 would otherwise look indexed
    // already.
    bool built = false;
    QHash<QString, QString> suffixBySymbol;

    // The returned pointer leads into the hash, so it is good only until the next rebuild or
    // change of source.
    const QString* find(const QString& symbol)
    {
        if (!source)
            return nullptr;
        // Read before the rows are walked: if the revision moves on during the walk, the older
        // number is stored and the next lookup rebuilds.
        const quint64 rev = source->marketListRevision();
        if (!built || rev != revision) {
            suffixBySymbol.clear();
            source->forEachMarketRow([this](const QString& s, const QString& suffix) {
                if (!suffixBySymbol.contains(s))
                    suffixBySymbol.insert(s, suffix);
            });
            revision = rev;
            built = true;
        }
        const auto it = suffixBySymbol.constFind(symbol);
        return it == suffixBySymbol.constEnd() ? nullptr : &it.value();
    }
};

SymbolSuffixIndex& symbolIndex()
{
    // Never destroyed: services that outlive the statics (the registry is torn down at exit) still
    // unregister their source here.
    static SymbolSuffixIndex* idx = new SymbolSuffixIndex;
    return *idx;
}

// Strings that are unreadable or not finite count as 0, as do null, booleans, arrays and objects.
// Real numbers pass unchanged.
double toDouble(const Json& value)
{
    if (value.is_number()) {
        const double d = value.to_number<double>();
        return d;
    }
    if (value.is_string()) {
        const std::optional<double> d = numberFromText(view(value.get_string()));
        return d && std::isfinite(*d) ? *d : 0.0;
    }
    return 0.0;
}

// Text that does not parse, and the text "null", come back as a JSON string, so the result always
// holds a value.
std::optional<Json> decodeStringBody(const QString& text)
{
    std::optional<Json> parsed = parseJson(text.toUtf8());
    if (!parsed || parsed->is_null())
        return Json(text.toStdString());
    return parsed;
}

} // namespace

void GeneralUtils::setHooks(GeneralUtilsHooks hooks)
{
    hookStore() = std::move(hooks);
}

const GeneralUtilsHooks& GeneralUtils::hooks()
{
    return hookStore();
}

void GeneralUtils::setMarketListSource(const MarketListSource* source)
{
    SymbolSuffixIndex& idx = symbolIndex();
    // The index is dropped along with the pointer, because a new source may report the same
    // revision number as the old one. A source must be replaced or set to null here before it is
    // destroyed.
    idx.source = source;
    idx.built = false;
    idx.suffixBySymbol.clear();
}

QString GeneralUtils::normalizeSymbolPair(const std::optional<QString>& symbol)
{
    if (!symbol || symbol->isEmpty())
        return {};
    // The ending is cut while its dash is still there to identify it: "btc-usdt-swap" becomes
    // "BTC-USDT" and then "BTCUSDT".
    QString s = symbol->toUpper().trimmed();
    if (s.endsWith(QLatin1String("-SWAP"), Qt::CaseInsensitive))
        s.chop(5);
    s.remove(u'-');
    return s;
}

bool GeneralUtils::resolveIsPerpetual(const std::optional<QString>& symbol)
{
    // A missing symbol has no underscore and so counts as perpetual.
    return !symbol.value_or(QString()).contains(u'_');
}

double GeneralUtils::formatDecimal(double value, std::optional<int> digits, bool round,
                                   const std::optional<QString>& symbol)
{
    // Explicit digits win over the symbol. Without them the suffix USDT gives 4 places and
    // everything else 8.
    int d = 8;
    if (digits) {
        d = *digits;
    } else if (symbol && !symbol->isEmpty()) {
        const QString* suffix = symbolIndex().find(*symbol);
        if (suffix && *suffix == QLatin1String("USDT"))
            d = 4;
    }
    if (!std::isfinite(value))
        return value;
    // Up to 18 digits the power of ten is built in integers, where 10^18 still fits in 64 bits.
    // Negative or larger counts go through std::pow.
    const double factor = (d >= 0 && d <= 18) ? static_cast<double>([](int n) {
        std::int64_t p = 1;
        for (int i = 0; i < n; ++i)
            p *= 10;
        return p;
    }(d))
                                              : std::pow(10.0, d);
    const double product = value * factor;
    // The rounding is integer rounding; outside the 64-bit range there is nothing to round.
    if (!std::isfinite(product) || std::fabs(product) >= 9.2e18 || factor == 0.0)
        return value;
    // floor moves toward negative infinity, not toward zero: with 2 digits 1.239 gives 1.23, but
    // -1.239 gives -1.24. std::round takes halves away from zero.
    const double rounded = round ? std::round(product) : std::floor(product);
    // Adding 0.0 turns a negative zero into plain zero; -0.001 rounded to 2 digits would otherwise
    // keep its sign.
    return rounded / factor + 0.0;
}

QString GeneralUtils::formatDecimalText(const Json& value, std::optional<int> digits, bool padZero, bool round,
                                        const std::optional<QString>& symbol)
{
    const double v = toDouble(value);
    const int d = digits.value_or(4);
    const double rounded = formatDecimal(v, d, round, symbol);
    return NumberFormatUtils::formatThousands(rounded, d, {}, !padZero);
}

QString GeneralUtils::formatDecimalText(double value, std::optional<int> digits, bool padZero, bool round)
{
    return formatDecimalText(Json(value), digits, padZero, round);
}

QString GeneralUtils::formatDecimalText(const QString& value, std::optional<int> digits, bool padZero, bool round)
{
    return formatDecimalText(Json(value.toStdString()), digits, padZero, round);
}

QString GeneralUtils::formatNumber(double value)
{
    return NumberFormatUtils::formatThousands(value, 3);
}

QString GeneralUtils::getIntervalName(const QString& interval)
{
    const GeneralUtilsHooks& h = hooks();
    const QString active = h.defaultDataSource ? h.defaultDataSource() : QStringLiteral("Binance");
    // Without a catalogue hook the array is empty, so the interval text itself is returned.
    const Json catalogue = h.platformCatalogue ? h.platformCatalogue() : JsonArray();
    return getIntervalName(interval, catalogue, active);
}

QString GeneralUtils::getIntervalName(const QString& interval, const Json& catalogue, const QString& activeSource)
{
    if (!catalogue.is_array())
        return interval;
    const std::string active = activeSource.toStdString();
    for (const Json& entry : catalogue.get_array()) {
        if (!entry.is_object())
            continue;
        const Json* name = JsonRead::find(entry, "name");
        // The name must match exactly, and only the first matching entry is used. If its list is
        // missing or lacks the interval, the interval is returned and later entries are not tried.
        if (!name || !name->is_string() || view(name->get_string()) != active)
            continue;
        const Json* list = JsonRead::find(entry, "interval");
        if (!list || !list->is_array())
            return interval;
        for (const Json& item : list->get_array()) {
            if (!item.is_object())
                continue;
            const Json* v = JsonRead::find(item, "value");
            if (!v || v->is_null())
                continue;
            const QString valueText = JsonRead::asStr(*v);
            if (valueText != interval)
                continue;
            const Json* n = JsonRead::find(item, "name");
            if (n && !n->is_null())
                return JsonRead::asStr(*n);
            // An item without a name is shown by its value.
            return valueText;
        }
        return interval;
    }
    return interval;
}

std::optional<Json> GeneralUtils::decodeErrorBody(const std::optional<QByteArray>& body)
{
    if (!body)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*body);
    // Invalid UTF-8 gives an empty JSON string, which callers can tell from nullopt, the result
    // for no body at all.
    if (decoder.hasError())
        return Json(std::string());
    return decodeStringBody(text);
}

std::optional<Json> GeneralUtils::decodeErrorBody(const QString& body)
{
    return decodeStringBody(body);
}

std::optional<Json> GeneralUtils::decodeErrorBody(const Json& body)
{
    if (body.is_null())
        return std::nullopt;
    // A string may itself hold JSON, so it is parsed one level further: the string {"code":1}
    // comes back as an object.
    if (body.is_string())
        return decodeStringBody(fromJsonString(body.get_string()));
    return body;
}

QString GeneralUtils::formatTimestamp(const Json& value, const QString& format)
{
    qint64 v = 0;
    if (value.is_null()) {
        return {};
    } else if ((value.is_int64() || value.is_uint64())) {
        // Unsigned values above the signed maximum are capped, as a plain cast would make them
        // negative.
        v = value.is_uint64() ? static_cast<qint64>(std::min<std::uint64_t>(value.get_uint64(), INT64_MAX))
                              : value.get_int64();
    } else if (value.is_double()) {
        const double d = value.to_number<double>();
        // Casting a double outside the qint64 range is undefined, so such values stop here; 9.2e18
        // lies just below the limit of about 9.22e18.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return {};
        v = static_cast<qint64>(std::trunc(d));
    } else if (value.is_string()) {
        bool ok = false;
        v = fromJsonString(value.get_string()).trimmed().toLongLong(&ok);
        // Zero makes the overload below return empty text, so an unreadable string shows nothing.
        if (!ok)
            v = 0;
    } else {
        return {};
    }
    return formatTimestamp(v, format);
}

QString GeneralUtils::formatTimestamp(qint64 value, const QString& format)
{
    // Zero and negative values stand for no timestamp.
    if (value <= 0)
        return {};
    qint64 ms = value;
    // Ten digits are taken as seconds: 1700000000 becomes 1700000000000. That length covers
    // seconds from 2001 to 2286; other lengths are used as milliseconds.
    if (QString::number(value).size() == 10)
        ms = value * 1000;
    const GeneralUtilsHooks& h = hooks();
    // The two defaults repeat fallbackTimeZoneId and AppTimeFormatUtils::defaultId, so they need
    // to change together with them.
    const QString zoneId = h.timeZoneId ? h.timeZoneId() : QStringLiteral("Asia/Shanghai");
    const QString formatId = h.timeFormatId ? h.timeFormatId() : QStringLiteral("yyyy_mm_dd");
    return AppTimeFormatUtils::formatTimestamp(ms, format, formatId, zoneId);
}

} // namespace morvi
