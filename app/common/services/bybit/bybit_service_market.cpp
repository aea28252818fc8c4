/*
 * Turns chart and price requests into Bybit v5 topics and public REST queries, and Bybit's answers
 * into the program's candles, depth books and ticker rows. Symbols pass one filter before they
 * enter a topic, a kline query or a depth query, and a refused symbol becomes an empty string that
 * the later steps test for. Kline, trade and depth messages start in a neutral method/params/id
 * form and are converted on sending, while ticker subscriptions are built directly in Bybit's
 * op/args form and sent in batches. Ticker symbols come from the configured catalogue first and
 * from REST when it lists none. On failure, klines throw, depth gives a null pointer and tickers
 * give no rows.
 */
#include <algorithm>
#include <stdexcept>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/bybit/bybit_service.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/candle_rows.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/market_data/depth_book_model.h"
#include "common/services/web_socket_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bybit;

namespace {

// Symbols as they may go into a topic: letters, digits and a few separators.
QString topicSymbol(const QString& symbol)
{
    const QString s = symbol.trimmed().toUpper();
    // Empty is the one refusal signal here: " btcusdt " becomes "BTCUSDT", while a symbol with a
    // disallowed character becomes "". Callers must test for it before building a topic or query.
    return exchange_kit::hasOnlySymbolCharacters(s) ? s : QString();
}

// Builds a message such as {"method":"SUBSCRIBE","params":["publicTrade.BTCUSDT"],"id":"7"}. The
// id is left out when none is given, as for depth.
Json neutral(const char* method, const QString& topic, const std::optional<QString>& id)
{
    // A refused symbol or interval arrives here as an empty topic and ends as an empty object, so
    // no message with a blank parameter is built.
    if (topic.isEmpty())
        return JsonObject();
    bj::object o;
    o["method"] = method;
    bj::array params;
    params.emplace_back(jsonText(topic));
    o["params"] = std::move(params);
    if (id)
        o["id"] = jsonText(*id);
    return Json(std::move(o));
}

QString klineTopic(const QString& interval, const QString& symbol)
{
    const QString s = topicSymbol(symbol);
    const auto code = resolveInterval(interval);
    // Both parts must be valid. With a resolved code of "5" and the symbol "btcusdt" the topic is
    // "kline.5.BTCUSDT".
    if (s.isEmpty() || !code)
        return {};
    return QStringLiteral("kline.") + *code + u'.' + s;
}

QString tradeTopic(const QString& symbol)
{
    const QString s = topicSymbol(symbol);
    return s.isEmpty() ? QString() : QStringLiteral("publicTrade.") + s;
}

} // namespace

// Sockets ----------------------------------------------------------------------------------------

QString BybitService::resolveFuturesPublicWsKey(bool kline) const
{
    // Stays false, which selects the USDT keys, when no config service is registered.
    bool allCoin = false;
    if (auto* config = tryFind<ConfigService>()) {
        const auto& symbols = config->futuresChartSymbols().value();
        // The emptiness test is needed because all_of is true for an empty list, which would pick
        // the coin socket with no symbols configured. A single symbol in another mode is enough to
        // keep the USDT socket.
        allCoin = !symbols.isEmpty() && std::all_of(symbols.begin(), symbols.end(), [](const QMap<QString, QString>& m) {
            return m.value(QStringLiteral("mode")).trimmed().toUpper() == QLatin1String("COIN");
        });
    }
    if (kline)
        return allCoin ? QStringLiteral("futures_kline_coin_ws") : QStringLiteral("futures_kline_usdt_ws");
    return allCoin ? QStringLiteral("futures_coin_ws") : QStringLiteral("futures_usdt_ws");
}

QString BybitService::marketSocketUrl(Socket socket) const
{
    // The futures addresses depend on the configured chart symbols, so they are worked out anew on
    // each call. The other sockets keep the base class's address.
    if (socket == Socket::FuturesMarket || socket == Socket::FuturesKline)
        return TradePlatform::getTradePlatformUrl(resolveFuturesPublicWsKey(socket == Socket::FuturesKline));
    return MarketSocketService::marketSocketUrl(socket);
}

SocketConnectedCallback BybitService::tickerSubscription(bool futures)
{
    // The callback resolves the symbols when it runs, not when it is made, so a later run uses the
    // catalogue as it is then. It holds a plain pointer to this service, which must outlive it.
    if (futures)
        return [this]() -> QCoro::Task<void> { co_await subscribeFuturesTickers(); };
    return [this]() -> QCoro::Task<void> { co_await subscribeSpotTickers(); };
}

QCoro::Task<void> BybitService::sendKlinePayload(bool futures, Json payload)
{
    co_await sendOn(socketKey(futures ? Socket::FuturesKline : Socket::Kline), normalizeWsPayload(payload));
}

// Topics -----------------------------------------------------------------------------------------

Json BybitService::klineSubscription(bool subscribe, const QString& interval, const QString& requestId,
                                     const QString& symbol)
{
    return neutral(subscribe ? "SUBSCRIBE" : "UNSUBSCRIBE", klineTopic(interval, symbol), requestId);
}

Json BybitService::tradeSubscription(bool subscribe, const QString& requestId, const QString& symbol)
{
    return neutral(subscribe ? "SUBSCRIBE" : "UNSUBSCRIBE", tradeTopic(symbol), requestId);
}

// The order book goes out through the kline senders, chosen by an exact match on "Futures"; any
// other mode goes the spot way. The contract type plays no part, and a refused symbol sends
// nothing.
QCoro::Task<void> BybitService::sendDepth(bool subscribe, QString, QString symbol, QString mode)
{
    const QString s = topicSymbol(symbol);
    if (s.isEmpty())
        co_return;
    const Json msg = neutral(subscribe ? "SUBSCRIBE" : "UNSUBSCRIBE", QStringLiteral("orderbook.50.") + s, std::nullopt);
    if (mode == QLatin1String("Futures"))
        co_await sendFuturesKline(msg);
    else
        co_await sendKline(msg);
}

QCoro::Task<void> BybitService::sendTopicBatches(QString wsKey, QStringList topics)
{
    // The socket key decides the batch size: 25 topics on the spot market socket go out as 10, 10
    // and 5 with two pauses of 80 ms, while on another socket they fit in one message.
    const int size = wsKey == QLatin1String(kMarketWsKey) ? kSpotTickerBatch : kTickerBatch;
    const QList<QStringList> batches = topicBatches(topics, size);
    for (qsizetype i = 0; i < batches.size(); ++i) {
        // The pause falls only between batches, so the first leaves at once and none follows the
        // last.
        if (i > 0)
            co_await sleepFor(kTickerBatchGapMs);
        bj::object msg;
        msg["op"] = "subscribe";
        bj::array args;
        for (const QString& t : batches[i])
            args.emplace_back(jsonText(t));
        msg["args"] = std::move(args);
        // Already in Bybit's own form, so it skips the conversion that sendKlinePayload applies.
        co_await sendOn(wsKey, Json(std::move(msg)));
    }
}

namespace {

void addSymbols(QStringList& out, const QList<Json>& rows)
{
    for (const Json& row : rows) {
        const QString s = JsonRead::str(row, "symbol").trimmed().toUpper();
        // Appends to what is already there, so a symbol found in two categories is listed once, at
        // its first position.
        if (!s.isEmpty() && !out.contains(s))
            out << s;
    }
}

} // namespace

QCoro::Task<QStringList> BybitService::resolveSpotSymbols()
{
    if (auto* config = tryFind<ConfigService>()) {
        const QStringList listed = catalogueSymbols(config->spotSymbolCatalog().items(), QStringLiteral("SPOT"));
        if (!listed.isEmpty())
            co_return listed;
    }
    QStringList out;
    // A failed request yields no rows, so the result is then an empty list and not an error.
    const BybitTickers spot = co_await fetchTickerList(QStringLiteral("spot"));
    addSymbols(out, spot.rows);
    co_return out;
}

QCoro::Task<QStringList> BybitService::resolveFuturesSymbols()
{
    if (auto* config = tryFind<ConfigService>()) {
        const QStringList listed = catalogueSymbols(config->futuresSymbolCatalog().items(), QStringLiteral("FUTURES"));
        if (!listed.isEmpty())
            co_return listed;
    }
    QStringList out;
    const BybitTickers linear = co_await fetchTickerList(QStringLiteral("linear"));
    addSymbols(out, linear.rows);
    // Asked after the linear list and independent of its outcome: if one category fails, the
    // symbols of the other are still returned.
    const BybitTickers inverse = co_await fetchTickerList(QStringLiteral("inverse"));
    addSymbols(out, inverse.rows);
    co_return out;
}

QCoro::Task<void> BybitService::subscribeSpotTickers()
{
    QStringList topics;
    // Symbols from either source are filtered again here, so a malformed one is dropped alone and
    // does not enter a batch with good ones.
    for (const QString& s : co_await resolveSpotSymbols())
        if (const QString t = topicSymbol(s); !t.isEmpty())
            topics << QStringLiteral("tickers.") + t;
    co_await sendTopicBatches(QString::fromLatin1(kMarketWsKey), topics);
}

QCoro::Task<void> BybitService::subscribeFuturesTickers()
{
    QStringList topics;
    for (const QString& s : co_await resolveFuturesSymbols())
        if (const QString t = topicSymbol(s); !t.isEmpty())
            topics << QStringLiteral("tickers.") + t;
    co_await sendTopicBatches(QString::fromLatin1(kFuturesMarketWsKey), topics);
}

// REST market data -------------------------------------------------------------------------------

QCoro::Task<QList<qix::KLineEntity>> BybitService::fetchKline(QString symbol, QString interval, int limit,
                                                              QString contractType, QString mode, KlineRange range)
{
    const QString s = topicSymbol(symbol);
    const auto code = resolveInterval(interval);
    // An interval Bybit does not have is refused, never fetched as another one.
    if (s.isEmpty() || !code)
        throw std::invalid_argument(("Bybit klines: unknown symbol or interval " + interval).toStdString());
    QueryParams query;
    query[QStringLiteral("category")] = resolveKlineCategory(contractType, s, mode);
    query[QStringLiteral("symbol")] = s;
    query[QStringLiteral("interval")] = *code;
    // Zero or a negative limit means 200 candles.
    query[QStringLiteral("limit")] = limit > 0 ? QString::number(limit) : QStringLiteral("200");
    exchange_kit::addKlineRange(query, range, "start", "end");
    const BybitReply r = co_await publicGet(QStringLiteral("/v5/market/kline"), query);
    // Covers a missing answer, an HTTP status other than 200 and a non-zero Bybit return code.
    // Throwing keeps a failure distinct from a range without candles.
    if (!r.ok()) {
        qDebug().noquote() << "Bybit fetch kline error: " + r.message();
        throw std::runtime_error(("Bybit klines: " + r.message()).toStdString());
    }
    const auto* list = field(r.result(), "list");
    // An accepted answer without a list array counts as no candles, not as an error.
    co_return list && list->is_array() ? exchange_kit::candlesOf(list->get_array(), mapKlineRow)
                                       : QList<qix::KLineEntity>();
}

QCoro::Task<std::shared_ptr<DepthBookModel>> BybitService::getDepth(QString contractType, QString symbol, QString mode)
{
    const QString s = topicSymbol(symbol);
    if (s.isEmpty())
        co_return std::shared_ptr<DepthBookModel>();
    QueryParams query;
    query[QStringLiteral("category")] = resolveKlineCategory(contractType, s, mode);
    query[QStringLiteral("symbol")] = s;
    query[QStringLiteral("limit")] = QStringLiteral("100");
    const BybitReply r = co_await publicGet(QStringLiteral("/v5/market/orderbook"), query);
    // Points into the reply's body, so the reply must stay alive until the book is built. The body
    // is tested first because it is absent when no answer could be read.
    const auto* result = r.body ? field(*r.body, "result") : nullptr;
    if (!r.ok() || !result || !result->is_object()) {
        qDebug().noquote() << "Bybit depth error: " + r.message();
        co_return std::shared_ptr<DepthBookModel>();
    }
    const bj::object& res = result->get_object();
    // The book receives the symbol as the caller wrote it, not the trimmed upper-case form used in
    // the query.
    co_return exchange_kit::depthBookOf(symbol, field(res, "b"), field(res, "a"), "u", field(res, "u"), "Bybit");
}

QCoro::Task<BybitTickers> BybitService::fetchTickerList(QString category)
{
    BybitTickers out;
    QueryParams query;
    query[QStringLiteral("category")] = category;
    const BybitReply r = co_await publicGet(QStringLiteral("/v5/market/tickers"), query);
    if (!r.ok()) {
        qDebug().noquote() << "Bybit fetch tickers error(" + category + "): " + r.message();
        // Leaves with ok still false, which is how a caller tells a failed request from a category
        // without tickers.
        co_return out;
    }
    out.ok = true;
    // Entries that are not objects, or that normalizeTicker gives no row for, are skipped one by
    // one, so a bad entry does not cost the rest of the list.
    if (const auto* list = field(r.result(), "list"); list && list->is_array())
        for (const bj::value& e : list->get_array())
            if (const auto* o = e.if_object())
                if (auto row = normalizeTicker(*o, category))
                    out.rows.append(*row);
    co_return out;
}

QCoro::Task<QList<Json>> BybitService::getMarketPrice()
{
    if (exchange_kit::currentMarketMode() == QLatin1String("Spot"))
        co_return (co_await fetchTickerList(QStringLiteral("spot"))).rows;
    // Any mode other than "Spot" gets linear rows followed by inverse ones. The ok flags are not
    // passed on, so a failed category just adds no rows.
    QList<Json> rows = (co_await fetchTickerList(QStringLiteral("linear"))).rows;
    rows += (co_await fetchTickerList(QStringLiteral("inverse"))).rows;
    co_return rows;
}

QString BybitService::buildContractTag(const QString&)
{
    // The symbol is ignored: every contract gets the same translated label, looked up at each
    // call.
    return lookUpText(QStringLiteral("perpetual_contract_label"));
}

std::optional<QString> BybitService::getContractTagText(const QString& symbol)
{
    return buildContractTag(symbol);
}

} // namespace morvi
