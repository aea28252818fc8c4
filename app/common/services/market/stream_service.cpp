/*
 * Keeps the market list and fetches kline history. The list has two sources: getSymbolListData()
 * builds its rows from the database and carries over known prices, and upsertMarketTickers()
 * merges in the exchange's tickers. Both work out a complete new vector and hand it to
 * setMarketData(), and both find rows by an upper-case key and a normalised pair key.
 * getSymbolList() ties them together, loading the database rows first when the list is empty or
 * lacks symbol parts. History requests go through fetchKlineWithRetry(), which can turn to Binance
 * for spot.
 */
#include "common/services/market/stream_service.h"

#include <stdexcept>
#include <unordered_map>

#include <QDebug>

#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/trade_platform_service.h"
#include "common/services/market_data/candle_rule.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

QString upperKey(const QString& symbol)
{
    return symbol.trimmed().toUpper();
}

// The second lookup key. It lets a row be found when its symbol and the one asked for are spelled
// differently but normalise to the same pair.
QString pairKey(const QString& symbol)
{
    return GeneralUtils::normalizeSymbolPair(symbol.trimmed().toUpper()).toUpper();
}

// Null, empty and blank cells all give nullopt, so that value_or() can put a derived part in their
// place.
std::optional<QString> nonBlank(const QVariant& v)
{
    const QString t = v.toString().trimmed();
    if (t.isEmpty())
        return std::nullopt;
    return t;
}

// A missing value is written as JSON null, so toJson() has the same keys for every row.
template <class T>
Json optJson(const std::optional<T>& v)
{
    if (!v)
        return nullptr;
    if constexpr (std::is_same_v<T, QString>)
        return Json(toStd(*v));
    else
        return Json(*v);
}

// A missing field gives nullopt and not 0, which lets upsertMarketTickers() keep the earlier
// number.
std::optional<double> lenientNumber(const Json* v)
{
    if (!v)
        return std::nullopt;
    return JsonRead::asNumOpt(*v);
}

} // namespace

Json SymbolModel::toJson() const
{
    JsonObject o;
    o["symbol"] = toStd(symbol);
    o["prefix"] = optJson(prefix);
    o["suffix"] = optJson(suffix);
    o["mode"] = optJson(mode);
    o["contractLabel"] = optJson(contractLabel);
    o["isFavorite"] = isFavorite;
    o["priceChangePercent"] = optJson(priceChangePercent);
    o["highPrice"] = optJson(highPrice);
    o["lowPrice"] = optJson(lowPrice);
    o["volume"] = optJson(volume);
    o["quoteVolume"] = optJson(quoteVolume);
    o["latestPrice"] = optJson(latestPrice);
    return o;
}

StreamService::StreamService() = default;

StreamService::~StreamService()
{
    // GeneralUtils was given a pointer to this object, so it is taken back here too, in case
    // onClose() did not run.
    GeneralUtils::setMarketListSource(nullptr);
}

StreamService& StreamService::to()
{
    return find<StreamService>();
}

void StreamService::onInit()
{
    // The formatting helpers read the list's symbols and quote parts.
    GeneralUtils::setMarketListSource(this);
}

void StreamService::onClose()
{
    GeneralUtils::setMarketListSource(nullptr);
}

void StreamService::setMarketData(std::vector<SymbolModel> rows)
{
    // Raised before the rows are assigned, so whoever reacts to the new list already sees the new
    // revision.
    ++m_revision;
    m_marketData.assignAll(std::move(rows));
}

void StreamService::forEachMarketRow(const std::function<void(const QString&, const QString&)>& fn) const
{
    for (const SymbolModel& r : m_marketData)
        fn(r.symbol, r.suffix.value_or(QString()));
}

// Gives one entry per row that has a suffix, repeats included: three USDT rows give "USDT" three
// times.
QStringList StreamService::currentSuffixes() const
{
    QStringList out;
    for (const SymbolModel& r : m_marketData)
        if (r.suffix && !r.suffix->trimmed().isEmpty())
            out << r.suffix->trimmed();
    return out;
}

// Blank gives "Spot", "future" and "FUTURES" both give "Futures", and any other word is only
// recased, as "MARGIN" to "Margin".
QString StreamService::normalizeMarketMode(const QString& mode)
{
    const QString t = mode.trimmed();
    if (t.isEmpty())
        return QStringLiteral("Spot");
    const QString lower = t.toLower();
    if (lower == u"spot")
        return QStringLiteral("Spot");
    if (lower.startsWith(QLatin1String("future")))
        return QStringLiteral("Futures");
    return lower.left(1).toUpper() + lower.mid(1);
}

// Lists the spellings under which a platform's rows are looked up. "Binance" gives "BINANCE" and
// "Binance", "OKX" gives just itself, and blank stands for "BINANCE".
QStringList StreamService::buildPlatformAliases(const QString& platform)
{
    const QString trimmed = platform.trimmed();
    const QString normalized = trimmed.isEmpty() ? QStringLiteral("BINANCE") : trimmed.toUpper();
    if (normalized == u"BYBIT")
        return {QStringLiteral("BYBIT"), QStringLiteral("ByBit"), QStringLiteral("Bybit"), QStringLiteral("bybit")};
    QStringList out{normalized};
    if (!trimmed.isEmpty() && trimmed != normalized)
        out << trimmed;
    return out;
}

std::pair<QString, QString> StreamService::resolveSymbolParts(const SymbolModel* existing, const QString& symbol)
{
    // Parts already known win, but only as a pair: if one of them is missing or blank, both are
    // worked out from the symbol.
    if (existing && existing->prefix && existing->suffix && !existing->prefix->trimmed().isEmpty()
        && !existing->suffix->trimmed().isEmpty())
        return {existing->prefix->trimmed().toUpper(), existing->suffix->trimmed().toUpper()};
    const QString text = GeneralUtils::normalizeSymbolPair(symbol).trimmed().toUpper();
    if (text.isEmpty())
        return {};
    for (const char* quote : {"USDT", "USDC", "USD", "BTC", "ETH", "EUR", "BRL", "AUD", "AED"}) {
        const QLatin1String q(quote);
        // The length check keeps a symbol that is itself a quote from getting an empty prefix.
        // "BTCUSDT" splits into "BTC" and "USDT", while "USDT" alone goes on to the short case
        // below and becomes a prefix without suffix.
        if (text.endsWith(q) && text.size() > q.size())
            return {text.left(text.size() - q.size()), QString(q)};
    }
    if (text.size() <= 4)
        return {text, QString()};
    // With no listed quote at the end, the last four characters are taken as the suffix: "BTCDOGE"
    // gives "BTC" and "DOGE".
    return {text.left(text.size() - 4), text.right(4)};
}

QCoro::Task<void> StreamService::getSymbolListData()
{
    auto& config = find<ConfigService>();
    const QString platform = config.resolveActiveExchangePlatform();
    const QString mode = normalizeMarketMode(config.marketMode().value());
    const QStringList aliases = buildPlatformAliases(platform);
    QString placeholders;
    QVariantList binds;
    // Adds one "?" per alias, so two aliases give "?, ?". The binds must keep the order of the
    // statement: the platforms first, then the type.
    for (const QString& a : aliases) {
        placeholders += placeholders.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
        binds.append(a);
    }
    binds.append(mode);
    QString sql = QStringLiteral("SELECT symbol, prefix, suffix, mode FROM symbols WHERE platform IN (%1) AND type = ?")
                      .arg(placeholders);
    // Spot also takes rows whose mode is null or empty.
    if (mode == u"Spot")
        sql += QStringLiteral(" AND (mode IS NULL OR mode IN ('', 'Spot', 'SPOT'))");
    sql += QStringLiteral(" ORDER BY rowid");
    QList<DbRow> rows;
    if (auto* db = tryFind<DatabaseService>()) {
        const DbResult r = co_await db->execute(sql, binds);
        // A failed query is only logged; if it brought no rows it is handled like an empty answer
        // below.
        if (r.errorKind != DbErrorKind::None)
            qDebug().noquote() << "[StreamService][symbols][error] " + r.error;
        rows = r.rows;
    }
    if (rows.isEmpty()) {
        // An empty answer does not wipe a list that is already there; that list stays and counts
        // as ready. Only when there is nothing to show is ready set to false.
        if (m_marketData.isEmpty()) {
            setMarketData({});
            config.symbolListReady().set(false);
            co_return;
        }
        config.symbolListReady().set(true);
        co_return;
    }
    // The pointers refer to rows inside m_marketData and hold until setMarketData() replaces them.
    // There is no co_await in between, and adding one would let another call replace the rows
    // while they are in use.
    std::unordered_map<QString, const SymbolModel*> index;
    for (const SymbolModel& r : m_marketData) {
        if (r.symbol.isEmpty())
            continue;
        index[upperKey(r.symbol)] = &r;
        index[pairKey(r.symbol)] = &r;
    }
    std::vector<SymbolModel> next;
    next.reserve(std::size_t(rows.size()));
    for (const DbRow& row : rows) {
        const QString symbol = row.value(QStringLiteral("symbol")).toString();
        const QString trimmed = symbol.trimmed();
        const SymbolModel* existing = nullptr;
        if (!trimmed.isEmpty()) {
            auto it = index.find(upperKey(trimmed));
            if (it == index.end())
                it = index.find(pairKey(trimmed));
            if (it != index.end())
                existing = it->second;
        }
        SymbolModel m;
        m.symbol = symbol;
        m.mode = nonBlank(row.value(QStringLiteral("mode")));
        const auto [prefix, suffix] = resolveSymbolParts(existing, symbol);
        // What the database says about the parts comes before the known or derived ones.
        m.prefix = nonBlank(row.value(QStringLiteral("prefix"))).value_or(prefix);
        m.suffix = nonBlank(row.value(QStringLiteral("suffix"))).value_or(suffix);
        // Prices come from tickers and not from this query, so they are carried over; otherwise a
        // reload would blank them until the next ticker.
        if (existing) {
            m.priceChangePercent = existing->priceChangePercent;
            m.highPrice = existing->highPrice;
            m.lowPrice = existing->lowPrice;
            m.volume = existing->volume;
            m.quoteVolume = existing->quoteVolume;
            m.latestPrice = existing->latestPrice;
        }
        next.push_back(std::move(m));
    }
    // The list is replaced as a whole, so a row the query did not return is gone from it.
    setMarketData(std::move(next));
    config.symbolListReady().set(true);
}

void StreamService::upsertMarketTickers(const std::vector<SymbolTickerPayload>& tickers)
{
    if (tickers.empty())
        return;
    std::vector<SymbolModel> rows = m_marketData.items();
    std::unordered_map<QString, std::size_t> index;
    index.reserve(rows.size() * 2);
    // Stores positions and not pointers, because push_back() below may move the rows.
    auto enter = [&index](const SymbolModel& r, std::size_t i) {
        if (r.symbol.isEmpty())
            return;
        index[upperKey(r.symbol)] = i;
        const QString p = pairKey(r.symbol);
        if (!p.isEmpty())
            index[p] = i;
    };
    for (std::size_t i = 0; i < rows.size(); ++i)
        enter(rows[i], i);
    for (const SymbolTickerPayload& t : tickers) {
        const QString symbolKey = t.symbol.toUpper();
        const QString pair = symbolKey.isEmpty() ? QString() : pairKey(symbolKey);
        // The pair key is tried first and the plain upper-case symbol second, so a ticker spelled
        // differently updates its row instead of adding one.
        auto it = index.find(pair.isEmpty() ? symbolKey : pair);
        if (it == index.end())
            it = index.find(symbolKey);
        // Points into rows, so the new model is completed before the assignment or push_back()
        // below changes the vector.
        const SymbolModel* found = it == index.end() ? nullptr : &rows[it->second];
        SymbolModel m;
        m.symbol = found ? found->symbol : t.symbol;
        const auto [prefix, suffix] = resolveSymbolParts(found, m.symbol);
        m.prefix = prefix;
        m.suffix = suffix;
        // The mode of a known row wins over the ticker's. The numbers below go the other way: the
        // ticker's value wins and the old one fills a gap. With a row at price 100, a ticker that
        // has only volume 5 leaves the price at 100 and sets the volume.
        m.mode = found && found->mode ? found->mode : t.mode;
        m.priceChangePercent = t.priceChangePercent ? t.priceChangePercent : found ? found->priceChangePercent : std::nullopt;
        m.highPrice = t.highPrice ? t.highPrice : found ? found->highPrice : std::nullopt;
        m.lowPrice = t.lowPrice ? t.lowPrice : found ? found->lowPrice : std::nullopt;
        m.volume = t.volume ? t.volume : found ? found->volume : std::nullopt;
        m.quoteVolume = t.quoteVolume ? t.quoteVolume : found ? found->quoteVolume : std::nullopt;
        m.latestPrice = t.lastPrice ? t.lastPrice : found ? found->latestPrice : std::nullopt;
        if (it != index.end()) {
            rows[it->second] = std::move(m);
        } else {
            rows.push_back(std::move(m));
            // Indexing the new row at once lets a second ticker for the same symbol in this batch
            // update it rather than add it twice.
            enter(rows.back(), rows.size() - 1);
        }
    }
    // One notification for the whole batch, however many tickers it held.
    setMarketData(std::move(rows));
}

std::vector<SymbolTickerPayload> StreamService::mapMarketPriceToPayloads(const QList<Json>& rows)
{
    std::vector<SymbolTickerPayload> out;
    for (const Json& row : rows) {
        if (!row.is_object())
            continue;
        const Json* symbol = JsonRead::find(row, "symbol");
        // A row without a usable symbol could not be matched to anything and is left out.
        if (!symbol || !symbol->is_string() || symbol->get_string().empty())
            continue;
        SymbolTickerPayload p;
        p.symbol = fromJsonString(symbol->get_string());
        if (const Json* mode = JsonRead::find(row, "mode"); mode && mode->is_string())
            p.mode = fromJsonString(mode->get_string());
        p.priceChangePercent = lenientNumber(JsonRead::find(row, "priceChangePercent"));
        p.highPrice = lenientNumber(JsonRead::find(row, "highPrice"));
        p.lowPrice = lenientNumber(JsonRead::find(row, "lowPrice"));
        p.volume = lenientNumber(JsonRead::find(row, "volume"));
        p.quoteVolume = lenientNumber(JsonRead::find(row, "quoteVolume"));
        const Json* last = JsonRead::find(row, "lastPrice");
        // latestPrice is read only when lastPrice is absent; a lastPrice that is present but
        // unreadable does not fall back to it.
        p.lastPrice = lenientNumber(last ? last : JsonRead::find(row, "latestPrice"));
        // The same number rule as candles: a price no chart can place is no value.
        for (std::optional<double>* v : {&p.lastPrice, &p.highPrice, &p.lowPrice}) {
            // Only the failing field is emptied. The ticker still goes out, and the merge keeps
            // the row's earlier price for that field.
            if (*v && !CandleRule::isPrice(**v)) {
                MarketDropLog::note("ticker", CandleFault::OutOfRange, p.symbol);
                v->reset();
            }
        }
        if (p.volume && !CandleRule::isQuantity(*p.volume))
            p.volume.reset();
        if (p.quoteVolume && !CandleRule::isQuantity(*p.quoteVolume))
            p.quoteVolume.reset();
        out.push_back(std::move(p));
    }
    return out;
}

// Takes the prices first and touches the list only when some came. Each return gives true,
// including those for a missing service and an empty answer.
QCoro::Task<bool> StreamService::getSymbolList()
{
    TradePlatformService* service = nullptr;
    try {
        service = &TradePlatform::getTradePlatformService();
    } catch (const std::exception& e) {
        qDebug().noquote() << "[StreamService][tickers][error] " + QString::fromUtf8(e.what());
        co_return true;
    }
    const QList<Json> rows = co_await service->getMarketPrice();
    if (rows.isEmpty())
        co_return true;
    auto& config = find<ConfigService>();
    const bool spot = normalizeMarketMode(config.marketMode().value()) == u"Spot";
    // One row without a prefix or suffix is enough to have the whole list rebuilt from the
    // database before the tickers are merged.
    bool incomplete = m_marketData.isEmpty();
    for (const SymbolModel& r : m_marketData)
        incomplete = incomplete || !r.prefix || !r.suffix;
    if (incomplete) {
        co_await getSymbolListData();
        if (spot)
            ConfigService::getSymbolNavList();
    }
    const std::vector<SymbolTickerPayload> tickers = mapMarketPriceToPayloads(rows);
    if (!tickers.empty()) {
        upsertMarketTickers(tickers);
        if (spot)
            co_await ConfigService::getSymbolNavList();
    }
    config.symbolListReady().set(true);
    co_return true;
}

// Makes up to three attempts, waiting 350 ms after the first and 700 ms after the second. An
// answer without candles is retried like an error, but after the third attempt it is returned as
// an empty list and not thrown.
QCoro::Task<QList<KLineEntity>> StreamService::fetchWithRetry(TradePlatformService* service, QString symbol,
                                                              QString interval, int limit, QString contractType,
                                                              QString marketMode, std::optional<qint64> endTime,
                                                              bool throwOnFailure)
{
    const QString platform = service->platformName();
    QString lastError;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        try {
            TradePlatformService::KlineRange range{std::nullopt, endTime};
            QList<KLineEntity> list =
                co_await service->fetchKline(symbol, interval, limit, contractType, marketMode, range);
            // Whatever service answered, the chart takes only candles that pass the rule, in order (the
            // adapters cut their answers to the limit and check their grids).
            CandleRule::cleanHistory(list, platform, interval,
                                     CandleRule::serverNowMs(platform, normalizeMarketMode(marketMode) == u"Futures"),
                                     0, false, "history", CandleRule::GridCheck::Off);
            if (!list.isEmpty() || attempt == 3)
                co_return list;
        } catch (const std::exception& e) {
            lastError = QString::fromUtf8(e.what());
            qDebug().noquote() << QStringLiteral("[StreamService][kline][retry] attempt=%1 error=%2")
                                      .arg(attempt)
                                      .arg(lastError);
            if (attempt == 3)
                break;
        }
        // Reached after an empty answer as well as after an error. It stands outside the handler
        // because co_await is not allowed in a catch block.
        co_await sleepFor(attempt * 350);
    }
    // Only a third attempt that threw gets here. The caller receives a runtime_error with the last
    // message, whatever the original type was.
    if (throwOnFailure)
        throw std::runtime_error(lastError.toStdString());
    co_return QList<KLineEntity>{};
}

QCoro::Task<QList<KLineEntity>> StreamService::fetchKlineWithRetry(QString symbol, QString interval, int limit,
                                                                   QString contractType, QString marketMode,
                                                                   std::optional<qint64> endTime,
                                                                   bool throwOnFailure)
{
    TradePlatformService* service = nullptr;
    try {
        service = &TradePlatform::getTradePlatformService();
    } catch (const std::exception& e) {
        qDebug().noquote() << "[StreamService][kline][error] " + QString::fromUtf8(e.what());
        // Rethrows the router's own exception, with its type intact.
        if (throwOnFailure)
            throw;
        co_return QList<KLineEntity>{};
    }
    // An empty spot answer is asked of Binance too; a futures answer never is.
    TradePlatformService* binance = nullptr;
    if (marketMode == u"Spot" && TradePlatformRouter::isServiceAvailable(QStringLiteral("Binance"))) {
        binance = &TradePlatformRouter::getService(QStringLiteral("Binance"));
        // When Binance is already the active service, a second round would only repeat the same
        // requests.
        if (binance == service)
            binance = nullptr;
    }
    if (!binance)
        co_return co_await fetchWithRetry(service, symbol, interval, limit, contractType, marketMode, endTime,
                                          throwOnFailure);
    // The error is kept for later, since co_await cannot be used in the handler and Binance may
    // still have the candles.
    std::exception_ptr failure;
    QList<KLineEntity> first;
    try {
        first = co_await fetchWithRetry(service, symbol, interval, limit, contractType, marketMode, endTime,
                                        throwOnFailure);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!first.isEmpty())
        co_return first;
    // Binance is asked with throwOnFailure false, so its failure never hides the first one. If
    // both services fail, six requests have been made with 2100 ms of waiting between attempts.
    QList<KLineEntity> fallback =
        co_await fetchWithRetry(binance, symbol, interval, limit, contractType, marketMode, endTime, false);
    if (!fallback.isEmpty())
        co_return fallback;
    // With no candles from either side, the first service's error is reported if there was one,
    // and otherwise its empty list.
    if (failure)
        std::rethrow_exception(failure);
    co_return first;
}

QCoro::Task<void> StreamServiceLoader::getSymbolListData()
{
    co_await StreamService::to().getSymbolListData();
}

QCoro::Task<bool> StreamServiceLoader::getSymbolList()
{
    co_return co_await StreamService::to().getSymbolList();
}

// Uses tryFind(), so before the service is registered the answer is an empty list, whereas the two
// loaders above go through find().
QStringList StreamServiceLoader::currentSuffixes() const
{
    auto* s = tryFind<StreamService>();
    return s ? s->currentSuffixes() : QStringList();
}

} // namespace morvi
