/*
 * Maps differing exchange trade answers onto one list of AggTradePayload. fetch chooses by
 * exchange name a URL, a query, the JSON key names and a function that finds the row lists, then
 * sends a single GET. tradeFromMap turns each row into a trade or drops it, and sortAndDeduplicate
 * orders, thins and trims the result. A further exchange needs its own branch in fetch that fills
 * in those four, while the steps after the GET stay shared.
 */
#include "common/market_intelligence/providers/market_insight_trade_provider.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <QSet>

#include "common/market_intelligence/adapters/existing_market_data_adapter.h"
#include "common/market_intelligence/providers/provider_json.h"

namespace morvi {

using namespace provider_json;

namespace {

// Each list holds alternative names for one value, tried in order until one has non-empty text.
// fetch sets either makerKey or sideKey; makerKey would win if both were set.
struct RowKeys
{
    // The views don't own their text, so they must point at string literals or something else that
    // outlives the parsing.
    std::vector<std::string_view> id, price, quantity, time;
    const char* makerKey = nullptr;  // a buyer-is-maker flag
    const char* sideKey = nullptr;   // "sell" when the taker sold
};

// Reads numbers through their text, so a price sent as 1.5 or as "1.5" gives the same result. A
// row that is no object, or lacks a usable price, quantity or time, gives none and doesn't stop
// the other rows.
std::optional<AggTradePayload> tradeFromMap(const Json& row, const RowKeys& keys, const QString& symbol,
                                            const ContractMode& mode)
{
    if (!row.is_object())
        return std::nullopt;
    const JsonObject& o = row.get_object();
    auto textOf = [&o](const std::vector<std::string_view>& k) {
        const Json* v = firstPresent(o, k);
        return v ? insight_read::text(v).trimmed() : QString();
    };
    bool ok = false;
    double price = textOf(keys.price).toDouble(&ok);
    if (!ok)
        price = 0;
    double quantity = textOf(keys.quantity).toDouble(&ok);
    if (!ok)
        quantity = 0;
    qint64 time = textOf(keys.time).toLongLong(&ok);
    if (!ok)
        time = 0;
    if (!(std::isfinite(price) && price > 0 && std::isfinite(quantity) && quantity > 0 && time > 0))
        return std::nullopt;
    AggTradePayload t;
    // The caller's spelling of the symbol is kept, not the form sent to the exchange.
    t.symbol = symbol;
    t.mode = mode;
    t.price = price;
    t.quantity = quantity;
    t.tradeTime = time;
    // Both forms end in one flag: when the taker sold, the buyer was the maker. Lower-casing lets
    // "Sell" and "SELL" match, and any other side text reads as a taker buy.
    if (keys.makerKey) {
        const Json* m = o.if_contains(keys.makerKey);
        t.isBuyerMaker = m && ((m->is_bool() && m->get_bool()) || insight_read::text(m).toLower() == u"true");
    } else if (keys.sideKey) {
        t.isBuyerMaker = insight_read::text(o.if_contains(keys.sideKey)).toLower() == u"sell";
    }
    // An id that is no whole number, such as "12-ab", leaves tradeId unset; the trade is kept and
    // identityKey falls back to its contents.
    const qint64 id = textOf(keys.id).toLongLong(&ok);
    if (ok)
        t.tradeId = id;
    return t;
}

// Splits a joined key before its quote: "BTCUSDT" becomes "BTC-USDT" and "ETHBTC" becomes
// "ETH-BTC". The size test keeps a bare "BTC" from turning into "-BTC". With no known quote the
// caller's own separators are used, so "eth_eur" gives "ETH-EUR".
QString dashedSymbol(const QString& key, const QString& symbol)
{
    for (const char* q : {"USDT", "USDC", "USD", "BTC"}) {
        const QLatin1String quote(q);
        if (key.endsWith(quote) && key.size() > quote.size())
            return key.left(key.size() - quote.size()) + u'-' + quote;
    }
    QString s = symbol.trimmed().toUpper();
    s.replace(u'_', u'-');
    s.replace(u'/', u'-');
    return s;
}

// The paths appended in fetch start with "/", so a base that kept its own would give "//".
QString trimSlashes(QString url)
{
    url = url.trimmed();
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

} // namespace

// The "id:" prefix keeps exchange ids apart from keys built from contents. Seventeen digits are
// enough to tell any two doubles apart, so close prices don't merge. Without an id, two real
// trades with equal time, price, quantity and side count as one.
QString MarketInsightTradeProvider::identityKey(const AggTradePayload& t)
{
    if (t.tradeId)
        return QStringLiteral("id:") + QString::number(*t.tradeId);
    return QString::number(t.tradeTime) + u'|' + QString::number(t.price, 'g', 17) + u'|'
           + QString::number(t.quantity, 'g', 17) + u'|' + (t.isBuyerMaker ? QStringLiteral("true") : QStringLiteral("false"));
}

// Sorts indices instead of the payloads. The sort is stable, so trades with equal times keep their
// input order, and of several with one identity the first in that order survives.
std::vector<AggTradePayload> MarketInsightTradeProvider::sortAndDeduplicate(std::vector<AggTradePayload> trades, int limit)
{
    std::vector<std::size_t> order(trades.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&trades](std::size_t a, std::size_t b) { return trades[a].tradeTime < trades[b].tradeTime; });
    std::vector<AggTradePayload> out;
    out.reserve(trades.size());
    QSet<QString> seen;
    for (std::size_t i : order) {
        AggTradePayload& t = trades[i];
        // The key must be built before the trade is moved out below. Each index occurs once in
        // order, so no moved-from trade is read again.
        const QString key = identityKey(t);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out.push_back(std::move(t));
    }
    // Trimming comes after deduplication, so repeats don't use up the limit. The oldest trades
    // stand in front and go first: five trades with limit 3 lose the first two. A limit of 0 or
    // less still keeps one.
    const std::size_t cap = std::size_t(std::clamp(limit, 1, 6000));
    if (out.size() > cap)
        out.erase(out.begin(), out.end() - std::ptrdiff_t(cap));
    return out;
}

ExistingMarketInsightTradeProvider::ExistingMarketInsightTradeProvider(std::function<QString()> exchangeName,
                                                                       BaseUrlOf baseUrl, JsonGet get)
    : m_exchangeName(std::move(exchangeName))
    , m_baseUrl(std::move(baseUrl))
    , m_get(std::move(get))
{
}

// Parameters are taken by value because the coroutine may be suspended in the GET after the
// caller's own arguments are gone.
QCoro::Task<std::vector<AggTradePayload>> ExistingMarketInsightTradeProvider::fetch(std::optional<QString> contractMode,
                                                                                    int limit,
                                                                                    MarketInsightMarketMode marketMode,
                                                                                    QString symbol)
{
    try {
        if (!m_get || !m_baseUrl)
            co_return {};
        const QString exchange = m_exchangeName ? m_exchangeName().trimmed().toUpper() : QString();
        const QString key = ExistingMarketDataAdapter::normalizeSymbol(symbol);
        const bool futures = marketMode == MarketInsightMarketMode::futures;
        const QString contract = contractMode.value_or(QString()).toUpper();
        const bool coin = futures && contract.contains(u"COIN");
        // Spot trades carry no contract mode, even if the caller passed one.
        const ContractMode mode = futures ? contractMode : std::nullopt;
        // The catalogue is asked with its own spelling, "ByBit" for instance, while the
        // comparisons below use the upper-cased name.
        auto base = [this](const char* name, const char* catalogueKey) {
            return trimSlashes(m_baseUrl(QString::fromLatin1(name), QString::fromLatin1(catalogueKey)));
        };
        QString url;
        QList<QPair<QString, QString>> query;
        RowKeys keys;
        int count = 0;
        // Returns pointers into the decoded body, with null for a list that isn't there; the body
        // has to outlive their use.
        std::function<std::vector<const JsonArray*>(const Json&)> rowsOf;
        if (exchange == u"BINANCE") {
            // The count is what the exchange is asked for, clamped per branch: a limit of 5000
            // requests 1000 here. The final trim uses the unclamped limit.
            count = std::clamp(limit, 1, 1000);
            url = !futures ? base("Binance", "spot_http") + QStringLiteral("/api/v3/aggTrades")
                  : coin   ? base("Binance", "futures_coin_http") + QStringLiteral("/dapi/v1/aggTrades")
                           : base("Binance", "futures_usdt_http") + QStringLiteral("/fapi/v1/aggTrades");
            query = {{QStringLiteral("symbol"), key}, {QStringLiteral("limit"), QString::number(count)}};
            keys = {{"a", "id"}, {"p", "price"}, {"q", "qty"}, {"T", "time"}, "m", nullptr};
            rowsOf = [](const Json& b) { return std::vector<const JsonArray*>{b.is_array() ? &b.get_array() : nullptr}; };
        } else if (exchange == u"BYBIT") {
            // Spot requests are capped at 60 rows, futures at 1000. Both use the same base URL and
            // path, and the category in the query tells the markets apart.
            count = std::clamp(limit, 1, futures ? 1000 : 60);
            url = base("ByBit", "spot_http") + QStringLiteral("/v5/market/recent-trade");
            query = {{QStringLiteral("category"), !futures ? QStringLiteral("spot") : coin ? QStringLiteral("inverse") : QStringLiteral("linear")},
                     {QStringLiteral("symbol"), key}, {QStringLiteral("limit"), QString::number(count)}};
            keys = {{"execId"}, {"price"}, {"size"}, {"time"}, nullptr, "side"};
            rowsOf = [](const Json& b) { return std::vector<const JsonArray*>{listAt(b, {"result", "list"})}; };
        } else if (exchange == u"OKX") {
            count = std::clamp(limit, 1, 500);
            QString inst = dashedSymbol(key, symbol);
            // Futures "BTC-USDT" becomes "BTC-USDT-SWAP". The test avoids a doubled suffix when
            // the caller's symbol already had it.
            if (futures && !inst.endsWith(QStringLiteral("-SWAP")))
                inst += QStringLiteral("-SWAP");
            url = base("OKX", "spot_http") + QStringLiteral("/api/v5/market/trades");
            query = {{QStringLiteral("instId"), inst}, {QStringLiteral("limit"), QString::number(count)}};
            keys = {{"tradeId"}, {"px"}, {"sz"}, {"ts"}, nullptr, "side"};
            rowsOf = [](const Json& b) { return std::vector<const JsonArray*>{listAt(b, {"data"})}; };
        } else if (exchange == u"BITGET") {
            count = std::clamp(limit, 1, 100);
            // COIN is tested before USDC, and a futures request with neither in its mode, or with
            // no mode, goes to USDT-FUTURES.
            const QString category = !futures                   ? QStringLiteral("SPOT")
                                     : contract.contains(u"COIN") ? QStringLiteral("COIN-FUTURES")
                                     : contract.contains(u"USDC") ? QStringLiteral("USDC-FUTURES")
                                                                  : QStringLiteral("USDT-FUTURES");
            url = base("Bitget", "spot_http") + QStringLiteral("/api/v3/market/fills");
            query = {{QStringLiteral("category"), category}, {QStringLiteral("symbol"), key},
                     {QStringLiteral("limit"), QString::number(count)}};
            keys = {{"execId"}, {"price"}, {"size"}, {"ts"}, nullptr, "side"};
            rowsOf = [](const Json& b) { return std::vector<const JsonArray*>{listAt(b, {"data"})}; };
        } else if (exchange == u"HTX") {
            count = std::clamp(limit, 1, 2000);
            if (!futures) {
                url = base("HTX", "spot_http") + QStringLiteral("/market/history/trade");
                // Spot wants the joined key in lower case, "btcusdt", where the futures paths
                // below take the dashed "BTC-USDT".
                query = {{QStringLiteral("symbol"), key.toLower()}};
            } else {
                url = coin ? base("HTX", "futures_coin_http") + QStringLiteral("/swap-ex/market/history/trade")
                           : base("HTX", "futures_usdt_http") + QStringLiteral("/linear-swap-ex/market/history/trade");
                query = {{QStringLiteral("contract_code"), dashedSymbol(key, symbol)}};
            }
            query.append({QStringLiteral("size"), QString::number(count)});
            keys = {{"tradeId", "id"}, {"price"}, {"quantity", "amount"}, {"ts"}, nullptr, "direction"};
            // Trades are nested one level deeper here: "data" lists groups, and each group has its
            // own "data" list. One pointer per group is returned, and groups without such a list
            // are skipped.
            rowsOf = [](const Json& b) {
                std::vector<const JsonArray*> out;
                if (const JsonArray* groups = listAt(b, {"data"}))
                    for (const Json& g : *groups)
                        if (g.is_object())
                            if (const Json* d = g.get_object().if_contains("data"); d && d->is_array())
                                out.push_back(&d->get_array());
                return out;
            };
        } else {
            // An unknown or empty exchange name ends here, before any request is sent.
            co_return {};
        }
        const std::optional<Json> body = co_await m_get(url, query);
        if (!body)
            co_return {};
        std::vector<AggTradePayload> trades;
        for (const JsonArray* list : rowsOf(*body)) {
            if (!list)
                continue;
            for (const Json& row : *list)
                if (auto t = tradeFromMap(row, keys, symbol, mode))
                    trades.push_back(std::move(*t));
        }
        // An answer may hold more trades than the limit, for example when groups carry several
        // each, so the cut is made here on the whole set.
        co_return sortAndDeduplicate(std::move(trades), limit);
    } catch (...) {
        // A throwing base URL lookup or GET also ends as an empty list, so callers can't tell a
        // failure from a quiet market.
        co_return {};
    }
}

} // namespace morvi
