/*
 * Reads price and quantity decimals, asset names and contract size out of a symbol's catalogue
 * row, whose field names differ between exchanges, and formats numbers with the result. A lookup
 * by platform and symbol fetches the row from ConfigService and parses it afresh, while the chart
 * path keeps its tick decimals in a cache shared by all calls. Values that cannot be found stay
 * unset instead of getting a default.
 */
#include "common/services/symbol_precision.h"

#include <cmath>
#include <initializer_list>

#include <QHash>

#include "common/services/config_service.h"
#include "common/utils/number_format_utils.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// What a chart's tick decimals are looked up by; the catalogue's size stands for its version.
struct TickDecimalsKey
{
    QString platform;
    bool futures = false;
    QString symbol;
    QString mode;
    // A lookup made while the catalogue was still empty has 0 here, so its result is not reused
    // once rows arrive.
    qsizetype rows = 0;
    bool operator==(const TickDecimalsKey&) const = default;
};

// Has to hash only fields that operator== compares, or equal keys could land in different buckets
// and miss.
size_t qHash(const TickDecimalsKey& k, size_t seed = 0)
{
    return qHashMulti(seed, k.platform, k.futures, k.symbol, k.mode, k.rows);
}

// Zero, negative and non-finite numbers count as absent, which lets the callers go on to the next
// key.
std::optional<double> positiveNumber(const Json& v)
{
    const std::optional<double> n = JsonRead::asNumOpt(v);
    if (n && std::isfinite(*n) && *n > 0)
        return n;
    return std::nullopt;
}

// The row, its "extra" and the objects nested one level into "extra" (filters of some exchanges).
std::vector<const Json*> sources(const Json& row, const Json& extra)
{
    // "extra" comes first and so wins over the row. The pointers borrow from both arguments, which
    // must outlive the returned list.
    std::vector<const Json*> out{&extra, &row};
    if (extra.is_object())
        for (const auto& kv : extra.get_object())
            if (kv.value().is_object())
                out.push_back(&kv.value());
    return out;
}

std::optional<int> stepDecimals(const std::vector<const Json*>& from, std::initializer_list<const char*> keys)
{
    // Objects are the outer loop, so source order beats key order: a "priceStep" in "extra" is
    // taken before a "tickSize" in the row.
    for (const Json* o : from)
        for (const char* k : keys)
            if (const Json* v = JsonRead::find(*o, k))
                if (const auto step = positiveNumber(*v))
                    return NumberFormatUtils::decimalsOfStep(*step);
    return std::nullopt;
}

std::optional<int> places(const std::vector<const Json*>& from, std::initializer_list<const char*> keys)
{
    // Unlike a step, 0 is valid here and means whole numbers; 2.5, -1 or 17 is skipped and the
    // search goes on.
    for (const Json* o : from)
        for (const char* k : keys)
            if (const Json* v = JsonRead::find(*o, k))
                if (const auto n = JsonRead::asNumOpt(*v); n && std::isfinite(*n) && *n >= 0 && *n <= 16
                                                            && *n == std::floor(*n))
                    return int(*n);
    return std::nullopt;
}

} // namespace

SymbolPrecision SymbolPrecision::fromCatalogRow(const Json& row)
{
    SymbolPrecision p;
    if (!row.is_object())
        return p;
    const Json extra = ConfigService::parseSymbolExtra(JsonRead::field(row, "extra"));
    const std::vector<const Json*> from = sources(row, extra);
    p.priceDecimals = stepDecimals(from, {"tickSize", "tickSz", "priceTick", "tick_size", "price_tick", "priceStep"});
    // A decimal count is only the fallback: a tick size of 0 is refused as a step and leads here.
    if (!p.priceDecimals)
        p.priceDecimals = places(from, {"price_place", "pricePlace", "priceScale", "pricePrecision", "pricePlaces"});
    p.quantityDecimals = stepDecimals(from, {"stepSize", "qtyStep", "basePrecision", "sizeStep", "quantityStep", "lotSz"});
    if (!p.quantityDecimals)
        p.quantityDecimals =
            places(from, {"volumePlace", "volume_place", "quantityPrecision", "sizeScale", "qtyPrecision", "quantityScale"});
    p.baseAsset = JsonRead::str(row, "base_asset").trimmed().toUpper();
    if (p.baseAsset.isEmpty())
        p.baseAsset = JsonRead::str(row, "prefix").trimmed().toUpper();
    p.quoteAsset = JsonRead::str(row, "quote_asset").trimmed().toUpper();
    if (p.quoteAsset.isEmpty())
        p.quoteAsset = JsonRead::str(row, "suffix").trimmed().toUpper();
    for (const char* k : {"ctVal", "contract_size", "contractSize"}) {
        // The first key present ends the search even when its value is refused. With base asset
        // BTC, a "ctValCcy" of "USD" leaves the size unset; the comparison needs baseAsset
        // resolved above.
        if (const Json* v = JsonRead::find(extra, k)) {
            // OKX names the contract's currency; a contract worth quote money is no base amount.
            const QString ccy = JsonRead::str(extra, "ctValCcy").trimmed().toUpper();
            if (ccy.isEmpty() || ccy == p.baseAsset)
                p.contractSizeInBase = positiveNumber(*v);
            break;
        }
    }
    return p;
}

SymbolPrecision SymbolPrecision::lookUp(const QString& platform, bool futures, const QString& symbol, const QString& mode)
{
    auto* config = tryFind<ConfigService>();
    if (!config || symbol.trimmed().isEmpty())
        return {};
    return fromCatalogRow(config->findSymbolCatalogItem(futures, platform, symbol, mode));
}

std::optional<int> SymbolPrecision::chartTickDecimals(bool futures, const QString& symbol, const QString& mode)
{
    auto* config = tryFind<ConfigService>();
    if (!config || symbol.trimmed().isEmpty())
        return std::nullopt;
    const QString platform = config->resolveActiveExchangePlatform();
    const qsizetype rows = futures ? config->futuresSymbolCatalog().size() : config->spotSymbolCatalog().size();
    const TickDecimalsKey key{platform, futures, symbol, mode, rows};
    static QHash<TickDecimalsKey, std::optional<int>> cache;
    // An empty result is cached too, so a symbol without tick data is not parsed again on each
    // call.
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    // Checked before the insert, so the cache holds at most 257 entries and then starts over.
    if (cache.size() > 256)
        cache.clear();
    const std::optional<int> d = lookUp(platform, futures, symbol, mode).priceDecimals;
    cache.insert(key, d);
    return d;
}

QString SymbolPrecision::price(double value) const
{
    return NumberFormatUtils::formatAtDecimals(value, priceDecimals);
}

QString SymbolPrecision::quantity(double value) const
{
    return NumberFormatUtils::formatAtDecimals(value, quantityDecimals);
}

} // namespace morvi
