// The symbol catalogue of ConfigService: backend sync, the symbols table and look-ups.
#include <map>
#include <set>

#include <QDebug>
#include <QRegularExpression>

#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/http_service.h"
#include "common/services/market_list_loader.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// Keeps the symbol catalogue in two forms, the futures and spot lists in memory and the symbols
// table, and answers look-ups from the lists. syncSymbolsFromServer fetches the active exchange's
// rows, brings them to one shape, puts them in memory and then writes them to the table group by
// group; bootstrapSymbolCatalogFromDatabase goes the other way, from table to memory. Both end by
// rebuilding the navigation list, which is read from the table. Rows from either source share the
// same snake_case field names, which the look-ups and the conversion to table records rely on.
QString upperTrim(const QString& s)
{
    return s.trimmed().toUpper();
}

// Keeps A-Z and 0-9 and drops the rest, lower-case letters included, so the input has to be
// upper-cased first: "BTC-USDT" gives "BTCUSDT", "btc-usdt" gives nothing.
QString compact(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            out.append(c);
    return out;
}


// The snake_case name wins when both are there. The result refers into row, or to a static null,
// so row must outlive it.
const Json& rawField(const Json& row, const char* snake, const char* camel)
{
    static const Json null;
    if (const Json* v = JsonRead::find(row, snake))
        return *v;
    if (const Json* v = JsonRead::find(row, camel))
        return *v;
    return null;
}

// Gives an integer or null. A fraction is cut off (2.9 becomes 2), text must be a whole number ("
// 4 " becomes 4, "4.5" becomes null), and any other type is null.
Json readPricePlace(const Json& v)
{
    if (v.is_int64() || v.is_uint64())
        return v;
    if (v.is_double())
        return Json(qint64(v.get_double()));
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = fromJsonString(v.get_string()).trimmed().toLongLong(&ok);
        return ok ? Json(n) : Json();
    }
    return Json();
}

// Yields a double or null, never an integer: toCompanion takes a limit over only when it is stored
// as a double.
Json readLimit(const Json& v)
{
    const std::optional<double> d = JsonRead::asNumOpt(v);
    return d ? Json(*d) : Json();
}

// Reduces the different spellings of a mode to one key: "USDT-FUTURES" and "usdt" both give
// "USDT". A mode with none of the three words keeps its letters and digits, and a blank one gives
// an empty key, which the look-up takes as no preference.
QString normalizeModeLookupKey(const QString& mode)
{
    const QString m = upperTrim(mode);
    if (m.isEmpty())
        return {};
    const QString stripped = compact(m);
    if (stripped.contains(QLatin1String("USDT")))
        return QStringLiteral("USDT");
    if (stripped.contains(QLatin1String("USDC")))
        return QStringLiteral("USDC");
    if (stripped.contains(QLatin1String("COIN")))
        return QStringLiteral("COIN");
    return stripped;
}

// Normalising the platform puts different spellings of a known exchange in one group: "BYBIT",
// "Futures", "usdt" gives "ByBit|Futures|USDT".
QString groupKey(const QString& platform, const QString& type, const QString& mode)
{
    return ConfigService::normalizePlatformName(platform) + u'|' + type.trimmed() + u'|' + upperTrim(mode);
}

struct SyncGroup
{
    QString platform;
    QString type;
    QString mode;
    // Symbols in order of first appearance; the map beside it sorts by symbol and would lose that
    // order.
    std::vector<QString> order;
    std::map<QString, SymbolsCompanion> records;
};

// Expects a row in catalogue shape. The text columns are stored even when empty, whereas a number
// of another type than expected becomes an unset column.
SymbolsCompanion toCompanion(const Json& row, const QString& platform, const QString& type, const QString& mode,
                             const QString& symbol)
{
    SymbolsCompanion c;
    c.platform = platform;
    c.type = type;
    c.mode = mode;
    c.symbol = symbol;
    c.prefix = std::optional<QString>(upperTrim(JsonRead::str(row, "prefix")));
    c.suffix = std::optional<QString>(upperTrim(JsonRead::str(row, "suffix")));
    c.baseAsset = std::optional<QString>(upperTrim(JsonRead::str(row, "base_asset")));
    c.quoteAsset = std::optional<QString>(upperTrim(JsonRead::str(row, "quote_asset")));
    const Json& pp = JsonRead::field(row, "price_place");
    c.pricePlace = pp.is_int64() ? std::optional<qint64>(pp.get_int64()) : std::optional<qint64>();
    auto limit = [&](const char* key) {
        const Json& v = JsonRead::field(row, key);
        return v.is_double() ? std::optional<double>(v.get_double()) : std::optional<double>();
    };
    c.minTrade = limit("min_trade");
    c.maxTrade = limit("max_trade");
    c.minLever = limit("min_lever");
    c.maxLever = limit("max_lever");
    c.extra = ConfigService::encodeExtraText(JsonRead::field(row, "extra"));
    return c;
}

Json rowFromDb(const DbRow& r)
{
    auto text = [&](const char* k) { return Json(r.value(QLatin1String(k)).toString().toStdString()); };
    auto nullableDouble = [&](const char* k) {
        const QVariant v = r.value(QLatin1String(k));
        return v.isNull() ? Json() : Json(v.toDouble());
    };
    JsonObject row;
    row["id"] = r.value(QStringLiteral("id")).toLongLong();
    row["platform"] = text("platform");
    row["type"] = text("type");
    row["mode"] = text("mode");
    row["symbol"] = text("symbol");
    row["prefix"] = text("prefix");
    row["suffix"] = text("suffix");
    row["base_asset"] = text("base_asset");
    row["quote_asset"] = text("quote_asset");
    const QVariant pp = r.value(QStringLiteral("price_place"));
    row["price_place"] = pp.isNull() ? Json() : Json(pp.toLongLong());
    row["min_trade"] = nullableDouble("min_trade");
    row["max_trade"] = nullableDouble("max_trade");
    row["min_lever"] = nullableDouble("min_lever");
    row["max_lever"] = nullableDouble("max_lever");
    const QVariant extra = r.value(QStringLiteral("extra"));
    // A stored text always comes back as an object, {} if it holds anything else; NULL stays null.
    row["extra"] = extra.isNull() ? Json() : ConfigService::parseSymbolExtra(Json(extra.toString().toStdString()));
    return row;
}

// Makes up to three attempts, with waits of 300 ms and 600 ms between them. Whatever goes wrong is
// logged and answered with nullopt, so the caller has no request errors to handle.
QCoro::Task<std::optional<HttpServiceResponse>> requestExchangeInfoWithRetry(QString platform)
{
    const QString url = HttpService::backendBaseUrl() + QStringLiteral("/exchangeInfo");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Kept beyond the catch block because C++ does not allow co_await inside a handler, and
        // the retry has to wait.
        std::optional<HttpRequestError> failure;
        try {
            HttpRequestOptions options;
            options.query = {{QStringLiteral("platform"), platform}};
            options.shape = HttpDataShape::object;
            co_return co_await HttpService::to().get(url, options);
        } catch (const HttpRequestError& e) {
            failure = e;
        } catch (const std::exception& e) {
            qDebug().noquote() << "syncSymbolsFromServer skipped: " + QString::fromUtf8(e.what());
            co_return std::nullopt;
        }
        // Without a response the status is -1, which matches no HTTP code, so the kind of failure
        // decides alone.
        const int status = failure->response ? failure->response->statusCode : -1;
        using K = HttpRequestError::Kind;
        // Repeats what may pass by itself: rate limiting, gateway trouble, a lost connection or a
        // time-out. Other answers, such as 404 or 500, end the request at once.
        const bool retriable = status == 429 || status == 502 || status == 503 || status == 504
            || failure->kind == K::connectionFailed || failure->kind == K::connectTimeout
            || failure->kind == K::receiveTimeout || failure->kind == K::sendTimeout;
        if (retriable && attempt < 3) {
            co_await sleepFor(300 * attempt);
            continue;
        }
        qDebug().noquote() << QStringLiteral("syncSymbolsFromServer skipped: http=%1, attempt=%2, reason=%3")
                                  .arg(status)
                                  .arg(attempt)
                                  .arg(HttpRequestError::kindName(failure->kind));
        co_return std::nullopt;
    }
    co_return std::nullopt;
}

struct SyncGroups
{
    // Group keys in order of first appearance, futures before spot, which is also the order in
    // which they are written.
    std::vector<QString> order;
    std::map<QString, SyncGroup> groups;
};

// Rows by (platform, type, mode); a later row with the same symbol replaces the earlier one.
SyncGroups buildSyncGroups(const std::vector<Json>& futures, const std::vector<Json>& spot)
{
    SyncGroups out;
    auto addRows = [&](const std::vector<Json>& rows, bool isFutures) {
        for (const Json& row : rows) {
            const QString platform = JsonRead::str(row, "platform").trimmed();
            const QString symbol = upperTrim(JsonRead::str(row, "symbol"));
            if (platform.isEmpty() || symbol.isEmpty())
                continue;
            // The list a row arrived in decides its type here, not the row's own type field.
            const QString type = isFutures ? QStringLiteral("Futures") : QStringLiteral("Spot");
            // Spot rows get an empty mode, so all spot rows of an exchange form one group, while
            // futures rows are split by mode.
            const QString mode = isFutures ? upperTrim(JsonRead::str(row, "mode")) : QString();
            const QString key = groupKey(platform, type, mode);
            auto [it, inserted] = out.groups.try_emplace(key);
            if (inserted) {
                out.order.push_back(key);
                it->second.platform = platform;
                it->second.type = type;
                it->second.mode = mode;
            }
            SyncGroup& g = it->second;
            // A repeated symbol keeps its first position but takes the later data: BTCUSDT,
            // ETHUSDT, BTCUSDT gives two records, BTCUSDT first with the values of the third row.
            if (!g.records.count(symbol))
                g.order.push_back(symbol);
            g.records[symbol] = toCompanion(row, platform, type, mode, symbol);
        }
    };
    addRows(futures, true);
    addRows(spot, false);
    return out;
}

// Works in two passes: first each received group replaces its stored counterpart, then stored
// groups of the requested exchange that the answer no longer has are emptied. The arguments are
// taken by value because the coroutine uses them across suspensions.
QCoro::Task<void> syncSymbolsToDatabase(std::vector<Json> futures, std::vector<Json> spot, QString requested)
{
    SyncGroups built = buildSyncGroups(futures, spot);
    std::vector<QString>& groupOrder = built.order;
    std::map<QString, SyncGroup>& groups = built.groups;
    // Leaves before the clean-up pass, so an answer without usable rows cannot empty the table.
    if (groups.empty())
        co_return;
    auto& db = DatabaseService::to();
    for (const QString& key : groupOrder) {
        const SyncGroup& g = groups[key];
        QList<SymbolsCompanion> rows;
        for (const QString& sym : g.order)
            rows.append(g.records.at(sym));
        co_await db.replaceSymbols(rows, g.platform, g.type, g.mode);
    }
    const QString storedSql = QStringLiteral("SELECT DISTINCT platform, type, mode FROM symbols WHERE type IN (?, ?)");
    const QVariantList storedBinds{QStringLiteral("Futures"), QStringLiteral("Spot")};
    const DbResult stored = co_await db.execute(storedSql, storedBinds);
    // execute() reports a failure in its result. Thrown from here, it ends in the log of
    // syncSymbolsFromServer and the clean-up pass is skipped.
    if (!stored.ok())
        throw DatabaseError(stored.errorKind, stored.error);
    // Only the requested exchange's rows are replaced; spellings that differ only in case are one exchange.
    const QString requestedKey = ConfigService::normalizePlatformName(requested).toUpper();
    for (const DbRow& r : stored.rows) {
        const QString platform = r.value(QStringLiteral("platform")).toString();
        const QString type = r.value(QStringLiteral("type")).toString();
        const QString mode = r.value(QStringLiteral("mode")).toString();
        if (ConfigService::normalizePlatformName(platform).toUpper() != requestedKey)
            continue;
        // The key ignores spelling, so the exact fields are compared as well. Rows stored as
        // "BYBIT" find the group written as "ByBit" but differ from it in spelling, and are
        // cleared so that the exchange is not kept twice.
        auto incoming = groups.find(groupKey(platform, type, mode));
        if (incoming != groups.end() && incoming->second.platform == platform && incoming->second.type == type
            && incoming->second.mode == mode)
            continue;
        const QList<SymbolsCompanion> none;
        co_await db.replaceSymbols(none, platform, type, mode);
    }
}

} // namespace

// Gives known exchanges one fixed spelling, whatever the case of the input. Other code compares
// these spellings exactly, getSymbolNavList for one, so they must change together. An unknown name
// is trimmed and keeps its case.
QString ConfigService::normalizePlatformName(const QString& name)
{
    const QString u = upperTrim(name);
    if (u == QLatin1String("BINANCE"))
        return QStringLiteral("Binance");
    if (u == QLatin1String("BYBIT"))
        return QStringLiteral("ByBit");
    if (u == QLatin1String("OKX"))
        return QStringLiteral("OKX");
    if (u == QLatin1String("BITGET"))
        return QStringLiteral("Bitget");
    if (u == QLatin1String("HTX"))
        return QStringLiteral("HTX");
    return name.trimmed();
}

// Null and blank text become nullopt. Text is stored as it is, without JSON quotes around it, so
// that parseSymbolExtra can parse it again; any other value is serialised.
std::optional<QString> ConfigService::encodeExtraText(const Json& extra)
{
    if (extra.is_null())
        return std::nullopt;
    if (extra.is_string()) {
        const QString t = fromJsonString(extra.get_string()).trimmed();
        return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
    }
    const QString t = QString::fromUtf8(writeJsonBytes(extra)).trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

// Answers with an object in every case, so callers can read fields without checking the type:
// blank text, invalid JSON and JSON of another kind, such as "[1]", all give {}.
Json ConfigService::parseSymbolExtra(const Json& extra)
{
    if (extra.is_object())
        return extra;
    if (extra.is_string()) {
        const QString t = fromJsonString(extra.get_string()).trimmed();
        if (t.isEmpty())
            return JsonObject();
        const auto parsed = parseJson(t.toUtf8());
        if (parsed && parsed->is_object())
            return *parsed;
    }
    return JsonObject();
}

std::vector<Json> ConfigService::normalizeSymbolRows(const Json& list, const QString& defaultType)
{
    std::vector<Json> out;
    if (!list.is_array())
        return out;
    for (const Json& item : list.get_array()) {
        if (!item.is_object())
            continue;
        const QString platform = normalizePlatformName(JsonRead::str(item, "platform"));
        const QString symbol = upperTrim(JsonRead::str(item, "symbol"));
        const QString typeText = JsonRead::has(item, "type") ? JsonRead::str(item, "type").trimmed().toLower() : defaultType.toLower();
        // The type is found by substring, so "usdt-futures" counts as Futures. Text that names
        // neither kind falls back to the caller's default.
        QString type = defaultType;
        if (typeText.contains(QLatin1String("future")))
            type = QStringLiteral("Futures");
        else if (typeText.contains(QLatin1String("spot")))
            type = QStringLiteral("Spot");
        if (platform.isEmpty() || symbol.isEmpty())
            continue;
        const QString prefix = upperTrim(JsonRead::str(item, "prefix"));
        const QString suffix = upperTrim(JsonRead::str(item, "suffix"));
        QString base = JsonRead::asStr(rawField(item, "base_asset", "baseAsset"));
        // The prefix stands in when the field is absent under both names; a field that is there
        // but empty stays empty. The quote asset and the suffix work the same way.
        if (!JsonRead::has(item, "base_asset") && !JsonRead::has(item, "baseAsset"))
            base = prefix;
        QString quote = JsonRead::asStr(rawField(item, "quote_asset", "quoteAsset"));
        if (!JsonRead::has(item, "quote_asset") && !JsonRead::has(item, "quoteAsset"))
            quote = suffix;
        JsonObject row;
        row["id"] = JsonRead::field(item, "id");
        row["platform"] = platform.toStdString();
        row["type"] = type.toStdString();
        row["mode"] = upperTrim(JsonRead::str(item, "mode")).toStdString();
        row["symbol"] = symbol.toStdString();
        row["prefix"] = prefix.toStdString();
        row["suffix"] = suffix.toStdString();
        row["base_asset"] = upperTrim(base).toStdString();
        row["quote_asset"] = upperTrim(quote).toStdString();
        row["price_place"] = readPricePlace(rawField(item, "price_place", "pricePlace"));
        row["min_trade"] = readLimit(rawField(item, "min_trade", "minTrade"));
        row["max_trade"] = readLimit(rawField(item, "max_trade", "maxTrade"));
        row["min_lever"] = readLimit(rawField(item, "min_lever", "minLever"));
        row["max_lever"] = readLimit(rawField(item, "max_lever", "maxLever"));
        // JSON sent as text is unpacked, and text that does not parse is kept trimmed. In these
        // rows extra can therefore be something other than an object, unlike in rows loaded from
        // the table.
        Json extra = JsonRead::field(item, "extra");
        if (extra.is_string()) {
            const QString t = fromJsonString(extra.get_string());
            if (!t.trimmed().isEmpty()) {
                const auto parsed = parseJson(t.toUtf8());
                extra = parsed ? *parsed : Json(t.trimmed().toStdString());
            }
        }
        row["extra"] = extra;
        if (const Json* v = JsonRead::find(item, "created_at"))
            row["created_at"] = *v;
        if (const Json* v = JsonRead::find(item, "updated_at"))
            row["updated_at"] = *v;
        out.push_back(std::move(row));
    }
    return out;
}

QCoro::Task<void> ConfigService::syncSymbolsFromServer()
{
    try {
        // Read once and kept for the whole run: the account may change during the request, and the
        // answer must be checked against the exchange that was asked for.
        const QString platform = resolveActiveExchangePlatform();
        const std::optional<HttpServiceResponse> response = co_await requestExchangeInfoWithRetry(platform);
        if (response && response->statusCode == 200 && response->data && response->data->is_object()) {
            const Json& body = *response->data;
            const std::optional<qint64> code = JsonRead::asIntOpt(JsonRead::field(body, "code"));
            const Json& data = JsonRead::field(body, "data");
            // A group that is present but no list makes the whole answer malformed.
            auto malformedGroup = [&data](const char* key) {
                // A missing or null group is accepted and later read as an empty list, so an
                // answer with futures alone is valid.
                const Json& group = JsonRead::field(data, key);
                return !group.is_null() && !group.is_array();
            };
            if (code && *code == 0 && data.is_object() && (malformedGroup("futures") || malformedGroup("spot"))) {
                qDebug().noquote() << "syncSymbolsFromServer skipped: malformed catalogue, a group is not a list";
            } else if (code && *code == 0 && data.is_object()) {
                std::vector<Json> futures = normalizeSymbolRows(JsonRead::field(data, "futures"), QStringLiteral("Futures"));
                std::vector<Json> spot = normalizeSymbolRows(JsonRead::field(data, "spot"), QStringLiteral("Spot"));
                // An answer for another exchange is not this exchange's catalogue.
                auto foreign = [&](const Json& r) {
                    // The case is ignored because normalizeSymbolRows may have changed the
                    // spelling of the row's platform.
                    return JsonRead::str(r, "platform").compare(platform, Qt::CaseInsensitive) != 0;
                };
                // A single row of another exchange rejects the whole answer; memory and table then
                // stay as they were.
                const bool mismatched = std::any_of(futures.begin(), futures.end(), foreign)
                    || std::any_of(spot.begin(), spot.end(), foreign);
                if (mismatched) {
                    qDebug().noquote() << "syncSymbolsFromServer skipped: rows for another exchange than " + platform;
                } else if (futures.empty() && spot.empty()) {
                    qDebug().noquote() << "syncSymbolsFromServer skipped: empty catalogue for " + platform;
                } else {
                    // Memory comes first, so look-ups see the new catalogue even if writing the
                    // table fails. If one of the two groups is empty, its list is emptied too, and
                    // the exchange's stored groups of that type are cleared.
                    futuresSymbolCatalog().assignAll(futures);
                    spotSymbolCatalog().assignAll(spot);
                    co_await syncSymbolsToDatabase(futures, spot, platform);
                }
            }
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "syncSymbolsFromServer skipped: " + QString::fromUtf8(e.what());
    }
    // Also runs after a rejected or failed sync, so the navigation list still follows the current
    // exchange and the rows already stored.
    co_await refreshSymbolsFromDatabase();
}

// Loads the rows of all exchanges, whereas a sync leaves just the active one in memory.
QCoro::Task<void> ConfigService::bootstrapSymbolCatalogFromDatabase()
{
    try {
        // The order counts: findSymbolCatalogItem prefers the earlier of several matching rows.
        const QString sql = QStringLiteral("SELECT * FROM symbols WHERE type IN (?, ?) ORDER BY id");
        const QVariantList binds{QStringLiteral("Futures"), QStringLiteral("Spot")};
        const DbResult r = co_await DatabaseService::to().execute(sql, binds);
        if (!r.ok())
            throw DatabaseError(r.errorKind, r.error);
        std::vector<Json> futures;
        std::vector<Json> spot;
        for (const DbRow& row : r.rows) {
            Json j = rowFromDb(row);
            (JsonRead::str(j, "type") == QLatin1String("Futures") ? futures : spot).push_back(std::move(j));
        }
        // Assigned after both lists are complete, so a failed query leaves the catalogue in memory
        // unchanged.
        futuresSymbolCatalog().assignAll(std::move(futures));
        spotSymbolCatalog().assignAll(std::move(spot));
    } catch (const std::exception& e) {
        qDebug().noquote() << "[ConfigService][symbols][load-failed] " + QString::fromUtf8(e.what());
    }
    co_await refreshSymbolsFromDatabase();
}

QCoro::Task<void> ConfigService::refreshSymbolsFromDatabase()
{
    co_await getSymbolNavList();
    if (auto* list = tryFind<MarketListLoader>())
        co_await list->getSymbolListData();
}

// Futures takes the platform entry's fixed list, Spot builds its list from the suffixes in the
// table, and any other mode gets an empty list. For spot there are two fallbacks: the suffixes the
// list loader knows, then the platform entry's own list.
QCoro::Task<void> ConfigService::getSymbolNavList()
{
    auto* self = tryFind<ConfigService>();
    if (!self)
        co_return;
    const QString platform = normalizePlatformName(self->resolveActiveExchangePlatform());
    const QString mode = self->marketMode().value();
    // SQL compares these names exactly, so the other spellings under which rows may be stored are
    // listed as well.
    QStringList aliases{platform};
    if (platform == QLatin1String("ByBit"))
        aliases = {QStringLiteral("ByBit"), QStringLiteral("Bybit"), QStringLiteral("BYBIT")};
    // Trims the parts and drops empty ones: "USDT, USDC,,BTC" gives USDT, USDC and BTC.
    auto splitList = [](const QString& text) {
        QStringList out;
        for (const QString& part : text.split(u','))
            if (!part.trimmed().isEmpty())
                out.append(part.trimmed());
        return out;
    };
    QStringList spotNav, futuresNav;
    for (const Json& e : TradePlatform::entries()) {
        if (JsonRead::str(e, "name") == platform) {
            spotNav = splitList(JsonRead::str(e, "spot_nav"));
            futuresNav = splitList(JsonRead::str(e, "futures_nav"));
        }
    }
    if (mode == QLatin1String("Futures")) {
        self->symbolNavList().set(futuresNav);
        co_return;
    }
    if (mode != QLatin1String("Spot")) {
        self->symbolNavList().set({});
        co_return;
    }
    // A set, so repeated suffixes collapse and those without a configured place come out in
    // alphabetical order.
    std::set<QString> suffixes;
    try {
        QString placeholders;
        QVariantList binds;
        for (const QString& a : aliases) {
            placeholders += placeholders.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
            binds.append(a);
        }
        // Binds follow the placeholders: the aliases first, the type last. Three aliases make "?,
        // ?, ?" and four values.
        binds.append(mode);
        const QString sql = QStringLiteral("SELECT suffix FROM symbols WHERE platform IN (%1) AND type = ? "
                                           "AND mode IN ('', 'Spot', 'SPOT') AND suffix IS NOT NULL")
                                .arg(placeholders);
        const DbResult r = co_await DatabaseService::to().execute(sql, binds);
        for (const DbRow& row : r.rows) {
            const QString s = row.value(QStringLiteral("suffix")).toString().trimmed();
            if (!s.isEmpty())
                suffixes.insert(s);
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "[ConfigService][symbols][nav-failed] " + QString::fromUtf8(e.what());
    }
    if (suffixes.empty()) {
        if (auto* list = tryFind<MarketListLoader>())
            for (const QString& s : list->currentSuffixes())
                if (!upperTrim(s).isEmpty())
                    suffixes.insert(upperTrim(s));
    }
    if (suffixes.empty()) {
        self->symbolNavList().set(spotNav);
        co_return;
    }
    // Configured suffixes that are in use come first, in their configured order; erasing them
    // leaves the rest for the end. With USDT, USDC, BTC configured and BTC, EUR, USDT found, the
    // result is USDT, BTC, EUR.
    QStringList ordered;
    for (const QString& item : spotNav)
        if (suffixes.erase(item))
            ordered.append(item);
    for (const QString& rest : suffixes)
        ordered.append(rest);
    self->symbolNavList().set(ordered);
}

// Lists the spellings under which a symbol may be known, without repeats: "btc-usdt-swap" gives
// BTCUSDTSWAP, BTC-USDT-SWAP, BTCUSDT and BTC-USDT. A blank symbol gives an empty list.
QStringList ConfigService::buildSymbolLookupCandidates(const QString& symbol)
{
    QString text = upperTrim(symbol);
    QStringList out;
    if (text.isEmpty())
        return out;
    auto add = [&](const QString& s) {
        if (!s.trimmed().isEmpty() && !out.contains(s))
            out.append(s);
    };
    add(compact(text));
    add(text);
    if (text.endsWith(QLatin1String("-SWAP"))) {
        text.chop(5);
        add(compact(text));
        add(text);
    }
    // Catches the ending without a hyphen: "BTCUSDTSWAP" also gives BTCUSDT.
    if (text.endsWith(QLatin1String("SWAP"))) {
        text.chop(4);
        add(compact(text));
        add(text);
    }
    return out;
}

Json ConfigService::findSymbolCatalogItem(bool futures, const QString& exchange, const QString& symbol,
                                          const QString& mode) const
{
    const QString exchangeKey = upperTrim(exchange);
    if (exchangeKey.isEmpty())
        return Json();
    const QStringList query = buildSymbolLookupCandidates(symbol);
    if (query.isEmpty())
        return Json();
    const QString modeKey = normalizeModeLookupKey(mode);
    const RxList<Json>& catalog = futures ? m_futuresSymbolCatalog : m_spotSymbolCatalog;
    const Json* first = nullptr;
    for (const Json& row : catalog) {
        if (upperTrim(JsonRead::str(row, "platform")) != exchangeKey)
            continue;
        // One shared spelling is enough, so a query for "BTC-USDT-SWAP" finds a row stored as
        // "BTCUSDT".
        const QStringList own = buildSymbolLookupCandidates(JsonRead::str(row, "symbol"));
        if (std::none_of(own.begin(), own.end(), [&](const QString& c) { return query.contains(c); }))
            continue;
        if (modeKey.isEmpty())
            return row;
        // Remembered in case no row fits the mode: the first row with the right symbol is then the
        // answer, rather than none.
        if (!first)
            first = &row;
        const QString rowMode = normalizeModeLookupKey(JsonRead::str(row, "mode"));
        // Either key may contain the other. A row without a mode fits any requested one, because
        // every string contains the empty string.
        if (rowMode == modeKey || rowMode.contains(modeKey) || modeKey.contains(rowMode))
            return row;
    }
    return first ? *first : Json();
}

// Looks at the futures list alone, so an exchange with just spot rows answers false.
bool ConfigService::hasSymbolCatalogForPlatform(const QString& exchange) const
{
    const QString key = upperTrim(exchange);
    if (key.isEmpty())
        return false;
    return std::any_of(m_futuresSymbolCatalog.begin(), m_futuresSymbolCatalog.end(),
                       [&](const Json& row) { return upperTrim(JsonRead::str(row, "platform")) == key; });
}

} // namespace morvi
