/*
 * Fetches open interest and funding rates from five futures exchanges and joins them into one
 * series of points. ExistingMarketInsightDerivativeProvider picks the exchange class for each
 * call; that class builds two requests, getBoth runs them, and a Points function parses the bodies
 * into rows sorted by time. Each open interest row then becomes a point with the funding rate in
 * force at its time. Bitget delivers a single current value, so its points are collected in a
 * cache across calls. Trouble on the way ends in fewer points or none, not in an exception for the
 * caller.
 */
#include "common/market_intelligence/providers/market_insight_derivative_provider.h"

#include <algorithm>
#include <cmath>

#include "common/market_intelligence/adapters/existing_market_data_adapter.h"
#include "common/market_intelligence/providers/provider_json.h"
#include "common/models/trade_platform.h"
#include "common/services/http_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace provider_json;

namespace {

using Query = QList<QPair<QString, QString>>;
using Points = std::vector<MarketInsightDerivativePoint>;

// The parsers below admit only rows with a time and a value above zero.
struct OpenInterestRow
{
    qint64 time = 0;
    double value = 0;
};

// The rate may be zero or negative, so unlike open interest it is checked only for being finite.
struct FundingRow
{
    qint64 time = 0;
    double rate = 0;
};

// The sort is stable, so rows with equal times keep the order of the response. For funding this
// decides the result: of two rows with the same time, fundingInForce picks the later one.
template <class Row>
void sortRows(std::vector<Row>& rows)
{
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.time < b.time; });
}

// Reads a list of objects into sorted rows. A null list gives no rows, and an entry that is no
// object or lacks a usable time or value is skipped, so one bad entry does not spoil the rest.
std::vector<OpenInterestRow> parseRows(const JsonArray* list, std::initializer_list<std::string_view> timeKeys,
                                       std::initializer_list<std::string_view> valueKeys)
{
    std::vector<OpenInterestRow> rows;
    if (!list)
        return rows;
    for (const Json& e : *list) {
        if (!e.is_object())
            continue;
        const JsonObject& o = e.get_object();
        const qint64 t = timeOf(o, timeKeys);
        double value = 0;
        // The keys are tried in order until one holds a finite value above zero. With the keys
        // openInterest and openInterestValue, an entry holding "0" and "5" yields 5.
        for (std::string_view k : valueKeys) {
            const double v = lenientReal(o.if_contains(k));
            if (std::isfinite(v) && v > 0) {
                value = v;
                break;
            }
        }
        if (t > 0 && value > 0)
            rows.push_back({t, value});
    }
    sortRows(rows);
    return rows;
}

// Here the first key that is present decides alone: if its value is not a finite number, the row
// is dropped and the next key is not tried. This differs from parseRows, which goes on to the next
// key.
std::vector<FundingRow> parseFundingRowsFromList(const JsonArray* list, std::initializer_list<std::string_view> rateKeys,
                                                 std::initializer_list<std::string_view> timeKeys)
{
    std::vector<FundingRow> rows;
    if (!list)
        return rows;
    for (const Json& e : *list) {
        if (!e.is_object())
            continue;
        const JsonObject& o = e.get_object();
        const qint64 t = timeOf(o, timeKeys);
        const Json* rate = firstPresent(o, std::vector<std::string_view>(rateKeys));
        if (t < 1 || !rate)
            continue;
        const double r = lenientReal(rate);
        if (std::isfinite(r))
            rows.push_back({t, r});
    }
    sortRows(rows);
    return rows;
}

// Finds the last row that is not later than the given time. The rows must be sorted ascending,
// because the scan stops at the first later one. With funding at 100 and 200, time 150 gives the
// row of 100, time 200 that of 200, and time 50 gives nullptr. The pointer refers into the given
// vector.
const FundingRow* fundingInForce(const std::vector<FundingRow>& funding, qint64 time)
{
    const FundingRow* inForce = nullptr;
    for (const FundingRow& f : funding) {
        if (f.time > time)
            break;
        inForce = &f;
    }
    return inForce;
}

MarketInsightDerivativePoint pointAt(qint64 time, double value, const std::vector<FundingRow>& funding)
{
    MarketInsightDerivativePoint p;
    p.timestamp = time;
    p.openInterest = value;
    // Without a rate in force, the funding fields keep their defaults and hasFundingRateData is
    // not set, so a missing rate can be told from a real rate of zero.
    if (const FundingRow* f = fundingInForce(funding, time)) {
        p.fundingRate = f->rate;
        p.hasFundingRateData = true;
        p.fundingTimestamp = f->time;
    }
    return p;
}

// Open interest sets the times of the series; funding rows add no points of their own. Fewer than
// two open interest rows give an empty series, while missing funding only leaves the rates out.
// Both inputs must already be sorted.
Points mergeDerivativeRows(const std::vector<OpenInterestRow>& oi, const std::vector<FundingRow>& funding)
{
    Points out;
    if (oi.size() < 2)
        return out;
    out.reserve(oi.size());
    for (const OpenInterestRow& r : oi)
        out.push_back(pointAt(r.time, r.value, funding));
    return out;
}

// Removes all trailing slashes, because the request paths begin with one. A text of slashes alone
// becomes empty and then counts as a missing base URL.
QString trimSlashes(QString url)
{
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

// Both series are asked for at once; each fails alone (a failed funding request leaves the open interest).
struct Bodies
{
    Json openInterest;
    Json funding;
};

// The URLs and queries are taken by value so that they live in the coroutine frame. The get
// function is only a reference, but both calls to it happen before the first suspension.
QCoro::Task<Bodies> getBoth(const MarketInsightDerivativeProvider::JsonGet& get, QString oiUrl, Query oiQuery,
                            QString fundingUrl, Query fundingQuery)
{
    // The optionals let each task be created inside its own try block and awaited later. An empty
    // one means that the call threw before it returned a task.
    std::optional<QCoro::Task<std::optional<Json>>> oiTask;
    std::optional<QCoro::Task<std::optional<Json>>> fundingTask;
    Bodies b;
    try {
        oiTask.emplace(get(std::move(oiUrl), std::move(oiQuery)));
    } catch (...) {
    }
    try {
        fundingTask.emplace(get(std::move(fundingUrl), std::move(fundingQuery)));
    } catch (...) {
    }
    // QCoro tasks start when they are created, so both requests are already running and awaiting
    // them in turn does not queue the second behind the first. A failure leaves a null Json, which
    // the parsers read as no rows.
    try {
        if (oiTask)
            b.openInterest = (co_await std::move(*oiTask)).value_or(Json());
    } catch (...) {
    }
    try {
        if (fundingTask)
            b.funding = (co_await std::move(*fundingTask)).value_or(Json());
    } catch (...) {
    }
    co_return b;
}

bool isCoin(const QString& contract)
{
    return contract.toUpper().contains(u"COIN");
}

// USDC is tested before COIN, so a mode containing both counts as USDC. A missing or unknown mode
// gives the USDT category.
QString bitgetCategory(const std::optional<QString>& contractMode)
{
    const QString c = contractMode.value_or(QString()).toUpper();
    if (c.contains(u"USDC"))
        return QStringLiteral("USDC-FUTURES");
    if (c.contains(u"COIN"))
        return QStringLiteral("COIN-FUTURES");
    return QStringLiteral("USDT-FUTURES");
}

// The contract mode decides the quote currency, not the symbol: BTCUSDT with a COIN mode becomes
// BTC-USD-SWAP, and BTCUSD without a mode becomes BTC-USDT-SWAP.
QString okxSwapInstId(const QString& key, const std::optional<QString>& contractMode)
{
    const QString c = contractMode.value_or(QString()).toUpper();
    const QString quote = c.contains(u"USDC") ? QStringLiteral("USDC") : c.contains(u"COIN") ? QStringLiteral("USD")
                                                                                           : QStringLiteral("USDT");
    QString base = key;
    // If the key ends in another known quote, that one is cut off instead. A key without a known
    // quote is used whole, so BTC gives BTC-USDT-SWAP.
    if (base.endsWith(quote))
        base.chop(quote.size());
    else
        for (const char* q : {"USDT", "USDC", "USD"})
            if (base.endsWith(QLatin1String(q))) {
                base.chop(int(qstrlen(q)));
                break;
            }
    return base + u'-' + quote + QStringLiteral("-SWAP");
}

// Puts a dash before the quote, so BTCUSDT becomes BTC-USDT. A key without a known quote is
// returned unchanged.
QString dashedContractCode(const QString& key)
{
    for (const char* q : {"USDT", "USDC", "USD"})
        if (key.endsWith(QLatin1String(q)))
            return key.left(key.size() - int(qstrlen(q))) + u'-' + QLatin1String(q);
    return key;
}

struct PeriodRow
{
    const char* timeframe;
    const char* period;
};

// Blanks and case are ignored in the time frame, so " 1H " finds the row for 1h. A time frame
// missing from the table gets the fall-back period.
QString periodFrom(const QString& timeframe, std::initializer_list<PeriodRow> table, const char* fallback)
{
    const QString t = timeframe.trimmed().toLower();
    for (const PeriodRow& row : table)
        if (t == QLatin1String(row.timeframe))
            return QString::fromLatin1(row.period);
    return QString::fromLatin1(fallback);
}

QString n(int v)
{
    return QString::number(v);
}

// Both bodies are arrays at the top level here. Any other kind, such as the null of a failed
// request, yields no rows.
Points binancePoints(const Bodies& b)
{
    std::vector<OpenInterestRow> oi;
    if (b.openInterest.is_array())
        for (const Json& e : b.openInterest.get_array()) {
            if (!e.is_object())
                continue;
            const JsonObject& o = e.get_object();
            const qint64 t = timeOf(o, {"timestamp"});
            // The value in money is read only when the contract figure is absent.
            const Json* v = o.if_contains("sumOpenInterest");
            if (!v)
                v = o.if_contains("sumOpenInterestValue");
            const double value = lenientReal(v);
            if (t > 0 && std::isfinite(value) && value > 0)
                oi.push_back({t, value});
        }
    sortRows(oi);
    std::vector<FundingRow> funding;
    if (b.funding.is_array())
        for (const Json& e : b.funding.get_array()) {
            if (!e.is_object())
                continue;
            const JsonObject& o = e.get_object();
            const qint64 t = timeOf(o, {"fundingTime"});
            const double rate = lenientReal(o.if_contains("fundingRate"));
            if (t >= 1 && std::isfinite(rate))
                funding.push_back({t, rate});
        }
    sortRows(funding);
    return mergeDerivativeRows(oi, funding);
}

Points bybitPoints(const Bodies& b)
{
    return mergeDerivativeRows(
        parseRows(listAt(b.openInterest, {"result", "list"}), {"timestamp"}, {"openInterest", "openInterestValue"}),
        parseFundingRowsFromList(listAt(b.funding, {"result", "list"}), {"fundingRate"}, {"fundingRateTimestamp"}));
}

// Open interest entries are arrays and not objects, with the time first and the value second;
// shorter entries are skipped. For funding, realizedRate is preferred to fundingRate.
Points okxPoints(const Bodies& b)
{
    std::vector<OpenInterestRow> oi;
    if (const JsonArray* list = listAt(b.openInterest, {"data"}))
        for (const Json& e : *list) {
            if (!e.is_array() || e.get_array().size() < 2)
                continue;
            const qint64 t = lenientInt(&e.get_array()[0]);
            const double v = lenientReal(&e.get_array()[1]);
            if (t > 0 && std::isfinite(v) && v > 0)
                oi.push_back({t, v});
        }
    sortRows(oi);
    return mergeDerivativeRows(
        oi, parseFundingRowsFromList(listAt(b.funding, {"data"}), {"realizedRate", "fundingRate"}, {"fundingTime"}));
}

// The path names are steps into nested objects: open interest lies in tick inside data, funding in
// a data list inside the outer data.
Points htxPoints(const Bodies& b)
{
    return mergeDerivativeRows(
        parseRows(listAt(b.openInterest, {"data", "tick"}), {"ts"}, {"value", "volume"}),
        parseFundingRowsFromList(listAt(b.funding, {"data", "data"}), {"realized_rate", "funding_rate"},
                                 {"funding_time", "settlement_time"}));
}

// Reads only the first list entry and returns at most one point. It does not use
// mergeDerivativeRows, which would reject a single row; the longer series grows in
// mergeBitgetSnapshots.
Points bitgetPoints(const Bodies& b)
{
    const JsonArray* list = listAt(b.openInterest, {"data", "list"});
    if (!list || list->empty() || !list->front().is_object())
        return {};
    const JsonObject& first = list->front().get_object();
    double value = 0;
    for (const char* k : {"openInterest", "size"}) {
        const double v = lenientReal(first.if_contains(k));
        if (std::isfinite(v) && v > 0) {
            value = v;
            break;
        }
    }
    if (!(value > 0))
        return {};
    // The time belongs to the whole reply and is found beside the list, not inside its entries.
    const Json* data = b.openInterest.is_object() ? b.openInterest.get_object().if_contains("data") : nullptr;
    qint64 t = data && data->is_object() ? lenientInt(data->get_object().if_contains("ts")) : 0;
    // Without a usable time in the reply, the present time stands in. The point needs one, both
    // for finding the funding rate and as its key in the cache.
    if (t < 1)
        t = Clock::instance().epochMs();
    return Points{pointAt(t, value,
                             parseFundingRowsFromList(listAt(b.funding, {"data", "resultList"}), {"fundingRate"},
                                                      {"fundingRateTimestamp"}))};
}

} // namespace

QString MarketInsightDerivativeProvider::symbolKey(const QString& symbol)
{
    return ExistingMarketDataAdapter::normalizeSymbol(symbol);
}

// The slashes are trimmed once here, so each fetch can append its path directly.
ExchangeMarketInsightDerivativeProvider::ExchangeMarketInsightDerivativeProvider(QString baseUrl, JsonGet get)
    : m_baseUrl(trimSlashes(std::move(baseUrl)))
    , m_get(std::move(get))
{
}

// Time frames below five minutes are raised to 5m. Those not listed, such as 1w, use 15m, while
// the other period tables fall back to five minutes.
QString BinanceMarketInsightDerivativeProvider::periodOf(const QString& timeframe)
{
    return periodFrom(timeframe,
                      {{"1m", "5m"}, {"3m", "5m"}, {"5m", "5m"}, {"15m", "15m"}, {"30m", "30m"}, {"1h", "1h"},
                       {"2h", "2h"}, {"4h", "4h"}, {"6h", "6h"}, {"12h", "12h"}, {"1d", "1d"}},
                      "15m");
}

// Time frames without a period of their own take the next shorter one in the table: 2h asks for
// 1h, and 6h and 12h ask for 4h.
QString BybitMarketInsightDerivativeProvider::periodOf(const QString& timeframe)
{
    return periodFrom(timeframe,
                      {{"1m", "5min"}, {"3m", "5min"}, {"5m", "5min"}, {"15m", "15min"}, {"30m", "30min"}, {"1h", "1h"},
                       {"2h", "1h"}, {"4h", "4h"}, {"6h", "4h"}, {"12h", "4h"}, {"1d", "1d"}},
                      "5min");
}

QString OkxMarketInsightDerivativeProvider::periodOf(const QString& timeframe)
{
    return periodFrom(timeframe,
                      {{"1m", "5m"}, {"3m", "5m"}, {"5m", "5m"}, {"15m", "15m"}, {"30m", "30m"}, {"1h", "1h"},
                       {"2h", "2h"}, {"4h", "4h"}, {"6h", "6h"}, {"12h", "12h"}, {"1d", "1d"}},
                      "5m");
}

// Same rounding as for Bybit, but with this exchange's spelling: 1h is "60min", 4h is "4hour" and
// 1d is "1day".
QString HtxMarketInsightDerivativeProvider::periodOf(const QString& timeframe)
{
    return periodFrom(timeframe,
                      {{"1m", "5min"}, {"3m", "5min"}, {"5m", "5min"}, {"15m", "15min"}, {"30m", "30min"},
                       {"1h", "60min"}, {"2h", "60min"}, {"4h", "4hour"}, {"6h", "4hour"}, {"12h", "4hour"},
                       {"1d", "1day"}},
                      "5min");
}

// Empty because the Bitget request carries no period; its fetch ignores the time frame too.
QString BitgetMarketInsightDerivativeProvider::periodOf(const QString&)
{
    return {};
}

// The contract mode is ignored here; the caller keeps COIN contracts away from this class. Without
// a base URL, symbol or get function, no request is made.
QCoro::Task<Points> BinanceMarketInsightDerivativeProvider::fetch(std::optional<QString>, int limit,
                                                                  MarketInsightMarketMode, QString symbol,
                                                                  QString timeframe)
{
    const QString key = symbolKey(symbol);
    if (m_baseUrl.isEmpty() || key.isEmpty() || !m_get)
        co_return {};
    // The lower bound is 2 because mergeDerivativeRows needs two rows. A limit of 1 asks for 2 and
    // a limit of 1000 for 500; the other exchanges use the same pattern with smaller caps.
    const QString count = n(std::clamp(limit, 2, 500));
    auto bodies = getBoth(
        m_get, m_baseUrl + QStringLiteral("/futures/data/openInterestHist"),
        {{QStringLiteral("symbol"), key}, {QStringLiteral("period"), periodOf(timeframe)}, {QStringLiteral("limit"), count}},
        m_baseUrl + QStringLiteral("/fapi/v1/fundingRate"), {{QStringLiteral("symbol"), key}, {QStringLiteral("limit"), count}});
    const Bodies b = co_await std::move(bodies);
    co_return binancePoints(b);
}

QCoro::Task<Points> BybitMarketInsightDerivativeProvider::fetch(std::optional<QString> contractMode, int limit,
                                                                MarketInsightMarketMode, QString symbol, QString timeframe)
{
    if (m_baseUrl.isEmpty() || !m_get)
        co_return {};
    const QString key = symbolKey(symbol);
    // The category selects the contract family for both requests, so the funding rates belong to
    // the same kind of contract as the open interest.
    const QString category = isCoin(contractMode.value_or(QString())) ? QStringLiteral("inverse") : QStringLiteral("linear");
    const QString count = n(std::clamp(limit, 2, 200));
    auto bodies = getBoth(
        m_get, m_baseUrl + QStringLiteral("/v5/market/open-interest"),
        {{QStringLiteral("category"), category}, {QStringLiteral("symbol"), key},
         {QStringLiteral("intervalTime"), periodOf(timeframe)}, {QStringLiteral("limit"), count}},
        m_baseUrl + QStringLiteral("/v5/market/funding/history"),
        {{QStringLiteral("category"), category}, {QStringLiteral("symbol"), key}, {QStringLiteral("limit"), count}});
    const Bodies b = co_await std::move(bodies);
    co_return bybitPoints(b);
}

QCoro::Task<Points> OkxMarketInsightDerivativeProvider::fetch(std::optional<QString> contractMode, int limit,
                                                              MarketInsightMarketMode, QString symbol, QString timeframe)
{
    if (m_baseUrl.isEmpty() || !m_get)
        co_return {};
    // Both requests use the same instrument id, built from the symbol and the contract mode.
    const QString inst = okxSwapInstId(symbolKey(symbol), contractMode);
    const QString count = n(std::clamp(limit, 2, 100));
    auto bodies = getBoth(
        m_get, m_baseUrl + QStringLiteral("/api/v5/rubik/stat/contracts/open-interest-history"),
        {{QStringLiteral("instId"), inst}, {QStringLiteral("period"), periodOf(timeframe)}, {QStringLiteral("limit"), count}},
        m_baseUrl + QStringLiteral("/api/v5/public/funding-rate-history"),
        {{QStringLiteral("instId"), inst}, {QStringLiteral("limit"), count}});
    const Bodies b = co_await std::move(bodies);
    co_return okxPoints(b);
}

QCoro::Task<Points> HtxMarketInsightDerivativeProvider::fetch(std::optional<QString> contractMode, int limit,
                                                              MarketInsightMarketMode, QString symbol, QString timeframe)
{
    // Coin contracts return no points, because both paths used below belong to the linear swap
    // interface.
    if (m_baseUrl.isEmpty() || !m_get || isCoin(contractMode.value_or(QString())))
        co_return {};
    const QString code = dashedContractCode(symbolKey(symbol));
    const QString count = n(std::clamp(limit, 2, 50));
    auto bodies = getBoth(
        m_get, m_baseUrl + QStringLiteral("/linear-swap-api/v1/swap_his_open_interest"),
        {{QStringLiteral("contract_code"), code}, {QStringLiteral("period"), periodOf(timeframe)},
         {QStringLiteral("amount_type"), QStringLiteral("1")}, {QStringLiteral("size"), count}},
        m_baseUrl + QStringLiteral("/linear-swap-api/v1/swap_historical_funding_rate"),
        {{QStringLiteral("contract_code"), code}, {QStringLiteral("page_index"), QStringLiteral("1")},
         {QStringLiteral("page_size"), count}});
    const Bodies b = co_await std::move(bodies);
    co_return htxPoints(b);
}

// The limit applies to the funding history only; open interest comes as one current value whatever
// the caller asks for.
QCoro::Task<Points> BitgetMarketInsightDerivativeProvider::fetch(std::optional<QString> contractMode, int limit,
                                                                 MarketInsightMarketMode, QString symbol, QString)
{
    if (m_baseUrl.isEmpty() || !m_get)
        co_return {};
    const QString key = symbolKey(symbol);
    const QString category = bitgetCategory(contractMode);
    auto bodies = getBoth(
        m_get, m_baseUrl + QStringLiteral("/api/v3/market/open-interest"),
        {{QStringLiteral("category"), category}, {QStringLiteral("symbol"), key}},
        m_baseUrl + QStringLiteral("/api/v3/market/history-fund-rate"),
        {{QStringLiteral("category"), category}, {QStringLiteral("symbol"), key},
         {QStringLiteral("limit"), n(std::clamp(limit, 2, 100))}});
    const Bodies b = co_await std::move(bodies);
    co_return bitgetPoints(b);
}

ExistingMarketInsightDerivativeProvider::ExistingMarketInsightDerivativeProvider(std::function<QString()> exchangeName,
                                                                               BaseUrlOf baseUrl, JsonGet get)
    : m_exchangeName(std::move(exchangeName))
    , m_baseUrl(std::move(baseUrl))
    , m_get(std::move(get))
{
}

// Chooses the provider anew on each call, so a changed exchange name takes effect with the next
// fetch. This object must outlive the returned task, because its members are used after the wait.
QCoro::Task<Points> ExistingMarketInsightDerivativeProvider::fetch(std::optional<QString> contractMode, int limit,
                                                                   MarketInsightMarketMode marketMode, QString symbol,
                                                                   QString timeframe)
{
    // The exchange classes ignore the market mode, so this check is what keeps spot requests from
    // reaching them.
    if (marketMode != MarketInsightMarketMode::futures)
        co_return {};
    try {
        const QString exchange = m_exchangeName ? m_exchangeName().trimmed().toUpper() : QString();
        const QString contract = contractMode.value_or(QString()).trimmed().toUpper();
        // Without a lookup function the base URL is empty, and the chosen provider then returns no
        // points.
        auto base = [this](const char* name, const char* key) {
            return m_baseUrl ? m_baseUrl(QString::fromLatin1(name), QString::fromLatin1(key)) : QString();
        };
        // Owned by the coroutine frame, so the provider stays alive while its fetch is awaited
        // below.
        std::unique_ptr<MarketInsightDerivativeProvider> provider;
        // A Binance COIN contract fails this test, matches none of the later names either, and so
        // ends in the empty result of the last branch.
        if (exchange == u"BINANCE" && !contract.contains(u"COIN"))
            provider = std::make_unique<BinanceMarketInsightDerivativeProvider>(base("Binance", "futures_usdt_http"), m_get);
        else if (exchange == u"BYBIT")
            provider = std::make_unique<BybitMarketInsightDerivativeProvider>(base("ByBit", "spot_http"), m_get);
        else if (exchange == u"OKX")
            provider = std::make_unique<OkxMarketInsightDerivativeProvider>(base("OKX", "spot_http"), m_get);
        else if (exchange == u"BITGET")
            provider = std::make_unique<BitgetMarketInsightDerivativeProvider>(base("Bitget", "spot_http"), m_get);
        else if (exchange == u"HTX")
            provider = std::make_unique<HtxMarketInsightDerivativeProvider>(base("HTX", "futures_usdt_http"), m_get);
        else
            co_return {};
        Points points = co_await provider->fetch(contractMode, limit, marketMode, symbol, timeframe);
        // An empty reply is returned as it is, without the cached points, so a failed fetch does
        // not show old data as a new result.
        if (exchange == u"BITGET" && !points.empty())
            co_return mergeBitgetSnapshots(points, symbol, contractMode, limit);
        co_return points;
    } catch (...) {
        co_return {};
    }
}

// Joins the new points with those kept from earlier calls and returns the newest ones. The key
// combines symbol and contract category, so different contracts do not mix their histories.
Points ExistingMarketInsightDerivativeProvider::mergeBitgetSnapshots(const Points& points, const QString& symbol,
                                                                     const std::optional<QString>& contractMode, int limit)
{
    const QString key = symbolKey(symbol) + u'|' + bitgetCategory(contractMode);
    Points& cached = m_bitgetCache[key];
    // The map sorts by time and holds one point per time. New points are written after the cached
    // ones, so they win: cached times 100 and 200 with a new 200 give two points, the second from
    // the new reply.
    std::map<qint64, MarketInsightDerivativePoint> byTime;
    for (const auto& p : cached)
        byTime[p.timestamp] = p;
    for (const auto& p : points)
        byTime[p.timestamp] = p;
    const std::size_t cap = std::size_t(std::clamp(limit, 2, 500));
    Points merged;
    for (const auto& [t, p] : byTime)
        merged.push_back(p);
    // Drops the oldest points. With a limit of 2, the times 100, 200 and 300 leave 200 and 300.
    // The shortened list is also what gets cached, so a call with a small limit shortens the
    // history for later calls.
    if (merged.size() > cap)
        merged.erase(merged.begin(), merged.end() - std::ptrdiff_t(cap));
    cached = merged;
    return merged;
}

ExistingMarketInsightDerivativeProvider::BaseUrlOf ExistingMarketInsightDerivativeProvider::catalogueBaseUrl()
{
    // The order of the arguments is reversed here: getPlatformValue takes the key first and the
    // exchange second.
    return [](const QString& exchange, const QString& key) { return TradePlatform::getPlatformValue(key, exchange); };
}

MarketInsightDerivativeProvider::JsonGet ExistingMarketInsightDerivativeProvider::httpServiceGet()
{
    // The lambda captures nothing and takes its parameters by value. Captures would belong to the
    // lambda object, which may be gone before the coroutine resumes, whereas parameters are kept
    // in the coroutine frame.
    return [](QString url, QList<QPair<QString, QString>> query) -> QCoro::Task<std::optional<Json>> {
        // Looked up on each request and not when the function is built, so the service may be
        // registered later. If it is absent, the request counts as failed.
        auto* http = ServiceRegistry::instance().tryFind<HttpService>();
        if (!http)
            co_return std::nullopt;
        HttpRequestOptions options;
        options.query = std::move(query);
        // An exception and an unsuccessful response both become nullopt, so the caller has a
        // single form of failure to handle.
        try {
            const HttpServiceResponse r = co_await http->get(std::move(url), std::move(options));
            if (!r.isSuccess())
                co_return std::nullopt;
            co_return r.data;
        } catch (...) {
            co_return std::nullopt;
        }
    };
}

} // namespace morvi
