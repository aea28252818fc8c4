// Public market data of Bitget: candles, book, tickers, the ticker shards and the kline sockets.
#include <algorithm>
#include <stdexcept>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/bitget/bitget_service.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/candle_rows.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/market_data/depth_book_model.h"
#include "common/services/web_socket_service.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bitget;

namespace {

using exchange_kit::jsonText;

// Brings a caller's symbol to the one form the rest of the code uses. The socket messages, the
// candle request and the book request all pass through here before isMarketSymbol is asked, so the
// text that is checked is the text that is sent.
QString normalSymbol(const QString& symbol)
{
    return GeneralUtils::normalizeSymbolPair(symbol.trimmed().toUpper());
}

// Takes the market from the application's current mode, not from the symbol, so the same symbol
// gives "spot" or a futures product type depending on that mode when the message is built. No
// contract type is known here, so the product type is resolved from the symbol alone. Socket
// arguments carry the type in lower case, while the REST category uses "SPOT" in upper case.
QString wsInstType(const QString& symbol)
{
    if (exchange_kit::currentMarketMode() == QLatin1String("Futures"))
        return resolveProductType({}, normalSymbol(symbol)).toLower();
    return QStringLiteral("spot");
}

// Wraps one channel argument in the neutral form; sendKlinePayload passes such a payload through
// normalizeWsPayload before it reaches the socket. "params" is an array even for a single
// argument.
Json neutralMessage(bool subscribe, const QString& requestId, bj::object arg)
{
    bj::object msg;
    msg["method"] = subscribe ? "SUBSCRIBE" : "UNSUBSCRIBE";
    msg["params"] = bj::array{std::move(arg)};
    msg["id"] = jsonText(requestId);
    return Json(std::move(msg));
}

// Both the symbol and the interval have to be valid, or an empty object comes back instead of a
// message. A caller must therefore check for emptiness before treating the result as a
// subscription.
Json candleMessage(bool subscribe, const QString& interval, const QString& requestId, const QString& symbol)
{
    const QString s = normalSymbol(symbol);
    const auto granularity = resolveGranularity(interval);
    if (!exchange_kit::isMarketSymbol(s) || !granularity)
        return JsonObject();
    bj::object arg;
    // The symbol passed on is already normalised; wsInstType normalises it once more because it
    // also accepts raw symbols.
    arg["instType"] = jsonText(wsInstType(s));
    arg["topic"] = "kline";
    arg["symbol"] = jsonText(s);
    arg["interval"] = jsonText(*granularity);
    return neutralMessage(subscribe, requestId, std::move(arg));
}

Json tradeMessage(bool subscribe, const QString& requestId, const QString& symbol)
{
    const QString s = normalSymbol(symbol);
    if (!exchange_kit::isMarketSymbol(s))
        return JsonObject();
    bj::object arg;
    arg["instType"] = jsonText(wsInstType(s));
    arg["topic"] = "publicTrade";
    arg["symbol"] = jsonText(s);
    return neutralMessage(subscribe, requestId, std::move(arg));
}

// Builds one entry of the "args" list that buildShards splits over its sockets. Nothing is checked
// here: the two resolvers pass the instType in lower case and only symbols that isMarketSymbol
// accepted.
Json tickerArg(const QString& instType, const QString& symbol)
{
    bj::object a;
    a["instType"] = jsonText(instType);
    a["topic"] = "ticker";
    a["symbol"] = jsonText(symbol);
    return Json(std::move(a));
}

// Chooses the REST category from the mode the caller passed, not from the application's current
// mode. Exactly "Spot" gives "SPOT"; every other text, an empty one included, is treated as
// futures and resolved from contract type and symbol.
QString categoryOf(const QString& contractType, const QString& symbol, const QString& mode)
{
    return mode == QLatin1String("Spot") ? QStringLiteral("SPOT") : resolveProductType(contractType, symbol);
}

} // namespace

// Sockets ----------------------------------------------------------------------------------------

void BitgetService::closeShards(bool futures)
{
    QStringList& keys = futures ? m_futuresShards : m_spotShards;
    // The member list is emptied before any socket is closed, so the loop works on a copy and the
    // shard getters already report no shards while the sockets go down.
    const QStringList copy = keys;
    keys.clear();
    const QString base = QString::fromLatin1(futures ? kFuturesMarketWsKey : kMarketWsKey);
    QStringList all = copy;
    // The base key is closed as well, even when it is not among the recorded shards.
    if (!all.contains(base))
        all << base;
    for (const QString& key : all) {
        // The listener goes before its socket, so nothing the socket still delivers while closing
        // reaches the merged stream. Erasing the entry leaves the key free for the next
        // buildShards.
        if (auto it = m_shardListeners.find(key); it != m_shardListeners.end()) {
            disconnect(it->second);
            m_shardListeners.erase(it);
        }
        closeSocket(key);
    }
}

// Replaces all shards of one market: the old ones are closed, the arguments are cut into parts,
// and each part gets a socket of its own whose frames are re-emitted on the market's single merged
// stream. It completes once the connects have been started, not once they have succeeded.
QCoro::Task<void> BitgetService::buildShards(bool futures, QList<Json> args, QString url)
{
    if (args.isEmpty())
        co_return;  // the shards there are stay
    closeShards(futures);
    const QString base = QString::fromLatin1(futures ? kFuturesMarketWsKey : kMarketWsKey);
    WebSocketMessageStream* merged = futures ? m_futuresMarket : m_spotMarket;
    // With 300 arguments to a shard, 650 arguments would become three sockets of 300, 300 and 50.
    const QList<QList<Json>> parts = chunks(args, kTickerShardSize);
    for (int i = 0; i < int(parts.size()); ++i) {
        // The key is recorded before the connect starts, so closeShards finds the shard even if it
        // never gets connected.
        const QString key = shardKey(base, i);
        (futures ? m_futuresShards : m_spotShards).append(key);
        bj::object sub;
        sub["op"] = "subscribe";
        bj::array list;
        for (const Json& a : parts[i])
            list.push_back(a);
        sub["args"] = std::move(list);
        // The finished message is captured by value in onConnected, because that callback runs
        // again on later reconnections, long after this loop's variables are gone.
        const Json message(std::move(sub));
        WsConnectOptions options;
        options.appPingMessage = QStringLiteral("ping");
        options.appPongMessage = QStringLiteral("pong");
        // Every (re)connection subscribes this shard's own arguments again.
        options.onConnected = [this, key, message]() -> QCoro::Task<void> { co_await sendOn(key, message); };
        // Started, not awaited: every shard connects at once.
        auto task = [](QString k, QString u, WsConnectOptions o, bool fut) -> QCoro::Task<void> {
            // Nobody awaits this task, so an exception would reach no caller. It is caught and
            // logged here, and the failure of one shard leaves the others connecting. The lambda
            // captures nothing and takes its values as parameters, which are copied into the
            // coroutine frame; captures would die with the temporary lambda at the end of the
            // statement.
            try {
                co_await WebSocketService::to().connect(k, u, o);
            } catch (const std::exception& e) {
                qDebug().noquote() << QStringLiteral("Bitget %1 market shard connect failed(")
                                              .arg(fut ? QStringLiteral("futures") : QStringLiteral("spot"))
                                          + k + "): " + QString::fromUtf8(e.what());
            }
        }(key, url, options, futures);
        // A QCoro task starts running when it is called, so the connect is already under way and
        // the handle is not needed.
        Q_UNUSED(task);
        // The stream is looked up after the connect was started, and a key without a stream gets
        // no listener. The merged stream is the connection's context object, so Qt drops the
        // connection if that stream is destroyed.
        if (auto* stream = WebSocketService::to().stream(key)) {
            m_shardListeners[key] = connect(stream, &WebSocketMessageStream::received, merged,
                                            [merged](const QByteArray& data, bool isText) {
                                                emit merged->received(data, isText);
                                            });
        }
    }
}

// Reads the symbols from the catalogue and asks the exchange only when that yields none, either
// because no ConfigService is registered or because no row matches. Duplicates are dropped and the
// first occurrence keeps its place, which also fixes which shard a symbol lands in. If the REST
// request fails too, the list is empty and buildShards leaves the existing sockets alone.
QCoro::Task<QList<Json>> BitgetService::resolveSpotTickerArgs()
{
    QStringList symbols;
    if (auto* config = tryFind<ConfigService>()) {
        for (const Json& row : config->spotSymbolCatalog().items()) {
            if (JsonRead::str(row, "platform").trimmed() != QLatin1String(kPlatform)
                || JsonRead::str(row, "type").trimmed().toUpper() != QLatin1String("SPOT"))
                continue;
            const QString s = JsonRead::str(row, "symbol").trimmed().toUpper();
            if (exchange_kit::isMarketSymbol(s) && !symbols.contains(s))
                symbols << s;
        }
    }
    if (symbols.isEmpty()) {
        if (const auto rows = co_await fetchTickers(QStringLiteral("SPOT")))
            for (const Json& row : *rows)
                if (const QString s = JsonRead::str(row, "symbol");
                    exchange_kit::isMarketSymbol(s) && !symbols.contains(s))
                    symbols << s;
    }
    QList<Json> args;
    for (const QString& s : symbols)
        args.append(tickerArg(QStringLiteral("spot"), s));
    co_return args;
}

// Works like the spot resolver, but each symbol also needs a product type, resolved from the row's
// "mode" and the symbol. Catalogue rows without one are skipped, since the argument could not name
// its instType.
QCoro::Task<QList<Json>> BitgetService::resolveFuturesTickerArgs()
{
    QList<Json> args;
    if (auto* config = tryFind<ConfigService>()) {
        for (const Json& row : config->futuresSymbolCatalog().items()) {
            if (JsonRead::str(row, "platform").trimmed() != QLatin1String(kPlatform)
                || JsonRead::str(row, "type").trimmed().toUpper() != QLatin1String("FUTURES"))
                continue;
            const QString s = JsonRead::str(row, "symbol").trimmed().toUpper();
            const QString type = resolveProductType(JsonRead::str(row, "mode"), s);
            if (exchange_kit::isMarketSymbol(s) && !type.isEmpty())
                args.append(tickerArg(type.toLower(), s));
        }
    }
    if (!args.isEmpty())
        co_return args;
    QStringList seen;
    for (const QString& type : futuresProductTypes()) {
        const auto rows = co_await fetchTickers(type);
        // A product type whose tickers could not be read is passed over, so the others still get
        // their subscriptions.
        if (!rows)
            continue;
        for (const Json& row : *rows) {
            const QString s = JsonRead::str(row, "symbol").trimmed().toUpper();
            const QString t = resolveProductType(JsonRead::str(row, "mode"), s);
            // Product type and symbol together form the duplicate key, so the same symbol under
            // two product types keeps both arguments.
            if (!exchange_kit::isMarketSymbol(s) || seen.contains(t + QStringLiteral("::") + s))
                continue;
            seen << t + QStringLiteral("::") + s;
            args.append(tickerArg(t.toLower(), s));
        }
    }
    co_return args;
}

QCoro::Task<void> BitgetService::connectMarketWs()
{
    const QString url = TradePlatform::getTradePlatformUrl(QStringLiteral("spot_ws"));
    co_await buildShards(false, co_await resolveSpotTickerArgs(), url);
}

// One socket address serves every futures product type; the instType in each argument tells them
// apart.
QCoro::Task<void> BitgetService::connectFuturesWs()
{
    const QString url = TradePlatform::getTradePlatformUrl(QStringLiteral("futures_coin_ws"));
    co_await buildShards(true, co_await resolveFuturesTickerArgs(), url);
}

WsConnectOptions BitgetService::klineSocketOptions() const
{
    WsConnectOptions options;
    options.appPingMessage = QStringLiteral("ping");
    options.appPongMessage = QStringLiteral("pong");
    options.forwardAppPongToStream = true;
    return options;
}

WebSocketMessageStream* BitgetService::marketStream()
{
    return m_spotMarket;
}

WebSocketMessageStream* BitgetService::futuresStream()
{
    return m_futuresMarket;
}

QCoro::Task<void> BitgetService::sendKlinePayload(bool futures, Json payload)
{
    co_await sendOn(socketKey(futures ? Socket::FuturesKline : Socket::Kline), normalizeWsPayload(payload));
}

QCoro::Task<void> BitgetService::closeSpotWs()
{
    closeShards(false);
    // Nothing is awaited here. This statement is what makes the body a coroutine, so the caller
    // receives a finished task.
    co_return;
}

QCoro::Task<void> BitgetService::closeFuturesWs()
{
    closeShards(true);
    co_return;
}

// Channel messages -------------------------------------------------------------------------------

Json BitgetService::klineSubscription(bool subscribe, const QString& interval, const QString& requestId,
                                      const QString& symbol)
{
    return candleMessage(subscribe, interval, requestId, symbol);
}

Json BitgetService::tradeSubscription(bool subscribe, const QString& requestId, const QString& symbol)
{
    return tradeMessage(subscribe, requestId, symbol);
}

// Builds the message directly in the {"op", "args"} form and sends it through the kline senders,
// so the book has no socket of its own. The market comes from the mode argument, unlike the kline
// and trade messages, which follow the current market mode. An invalid symbol sends nothing and
// reports nothing.
QCoro::Task<void> BitgetService::sendDepth(bool subscribe, QString contractType, QString symbol, QString mode)
{
    const QString s = normalSymbol(symbol);
    if (!exchange_kit::isMarketSymbol(s))
        co_return;
    const bool futures = mode == QLatin1String("Futures");
    bj::object arg;
    arg["instType"] = jsonText(futures ? resolveProductType(contractType, s).toLower() : QStringLiteral("spot"));
    arg["topic"] = "books";
    arg["symbol"] = jsonText(s);
    bj::object msg;
    msg["op"] = subscribe ? "subscribe" : "unsubscribe";
    msg["args"] = bj::array{std::move(arg)};
    if (futures)
        co_await sendFuturesKline(Json(std::move(msg)));
    else
        co_await sendKline(Json(std::move(msg)));
}

// REST market data -------------------------------------------------------------------------------

QCoro::Task<QList<qix::KLineEntity>> BitgetService::fetchKline(QString symbol, QString interval, int limit,
                                                               QString contractType, QString mode, KlineRange range)
{
    const QString s = normalSymbol(symbol);
    // The source may be a finer interval than the one asked for, with a factor saying how many of
    // its candles make up one; the request limit below is worked out from that factor.
    const auto source = resolveCandleSource(interval);
    // An interval Bitget does not have is refused, never fetched as another one.
    if (!source || !exchange_kit::isMarketSymbol(s))
        throw std::invalid_argument(("Bitget klines: unknown symbol or interval " + interval).toStdString());
    // Counts candles of the requested interval, not of the source. A limit of 0 or less means 200.
    const int wanted = limit < 1 ? 200 : limit;
    QueryParams query;
    query[QStringLiteral("symbol")] = s;
    query[QStringLiteral("limit")] = QString::number(candleRequestLimit(limit, source->factor));
    query[QStringLiteral("category")] = categoryOf(contractType, s, mode);
    query[QStringLiteral("interval")] = source->interval;
    query[QStringLiteral("type")] = QStringLiteral("market");
    exchange_kit::addKlineRange(query, range, "startTime", "endTime");
    const BitgetReply r = co_await publicGet(QStringLiteral("/api/v3/market/candles"), query);
    if (!r.ok()) {
        qDebug().noquote() << "Bitget fetch kline error: " + r.message();
        // A failure is never an empty chart: the caller retries.
        throw std::runtime_error(("Bitget klines: " + r.message()).toStdString());
    }
    QList<qix::KLineEntity> out;
    // A successful answer whose data is not an array gives an empty list; only a failed call
    // throws.
    if (const auto* d = r.data(); d && d->is_array())
        out = exchange_kit::candlesOf(d->get_array(), mapCandleRow);
    // Candles read at another interval are merged into the requested one before the cut below, so
    // the cut counts merged candles.
    if (source->interval != interval)
        out = aggregateCandles(out, interval);
    // Keeps the end of the list: with 205 candles and 200 wanted, the first 5 are dropped.
    if (out.size() > wanted)
        out = out.mid(out.size() - wanted);
    co_return out;
}

// Unlike fetchKline this never throws for a bad symbol or a failed answer; it returns a null
// pointer, which callers have to test for.
QCoro::Task<std::shared_ptr<DepthBookModel>> BitgetService::getDepth(QString contractType, QString symbol, QString mode)
{
    const QString s = normalSymbol(symbol);
    if (!exchange_kit::isMarketSymbol(s))
        co_return std::shared_ptr<DepthBookModel>();
    QueryParams query;
    query[QStringLiteral("symbol")] = s;
    query[QStringLiteral("category")] = categoryOf(contractType, s, mode);
    query[QStringLiteral("limit")] = QStringLiteral("100");
    const BitgetReply r = co_await publicGet(QStringLiteral("/api/v3/market/orderbook"), query);
    const auto* d = r.data();
    if (!r.ok() || !d || !d->is_object())
        co_return std::shared_ptr<DepthBookModel>();
    const bj::object& data = d->get_object();
    // Looks for a side under its short name first and under the long one when that is missing or
    // not an array. A side found under neither becomes an empty array, so a book with one side
    // still gets built.
    auto sideOf = [&data](const char* a, const char* b) {
        const auto* v = field(data, a);
        if (!v || !v->is_array())
            v = field(data, b);
        return v && v->is_array() ? *v : bj::value(bj::array());
    };
    const bj::value bids = sideOf("b", "bids");
    const bj::value asks = sideOf("a", "asks");
    // The book is given the symbol as the caller wrote it, not the normalised form used in the
    // request.
    co_return exchange_kit::depthBookOf(symbol, &bids, &asks, "ts", field(data, "ts"), "Bitget");
}

// Failure and "no tickers" stay distinct: a failed call gives nullopt, a successful one a list
// that may be empty. Entries that are not objects, or that normalizeTicker turns down, are left
// out without failing the rest.
QCoro::Task<std::optional<QList<Json>>> BitgetService::fetchTickers(QString category)
{
    QueryParams query;
    query[QStringLiteral("category")] = category;
    const BitgetReply r = co_await publicGet(QStringLiteral("/api/v3/market/tickers"), query);
    if (!r.ok()) {
        qDebug().noquote() << "Bitget fetch tickers error(" + category + "): " + r.message();
        co_return std::nullopt;
    }
    QList<Json> out;
    const bool futures = category != QLatin1String("SPOT");
    if (const auto* d = r.data(); d && d->is_array())
        for (const bj::value& e : d->get_array())
            if (const auto* o = e.if_object())
                if (auto row = normalizeTicker(*o, futures, futures ? category : QString()))
                    out.append(*row);
    co_return out;
}

// Follows the current market mode: "Spot" reads one list, anything else reads the futures product
// types one after another and joins them. A list that fails is simply absent, so the result can be
// partial or empty without an error.
QCoro::Task<QList<Json>> BitgetService::getMarketPrice()
{
    (void)restBase();  // a missing catalogue value reaches the caller
    if (exchange_kit::currentMarketMode() == QLatin1String("Spot"))
        co_return (co_await fetchTickers(QStringLiteral("SPOT"))).value_or(QList<Json>());
    QList<Json> out;
    for (const QString& type : futuresProductTypes())
        if (const auto rows = co_await fetchTickers(type))
            out += *rows;
    co_return out;
}

QString BitgetService::buildContractTag(const QString& symbol)
{
    return GeneralUtils::resolveIsPerpetual(symbol) ? lookUpText(QStringLiteral("perpetual"))
                                                    : lookUpText(QStringLiteral("delivery_label"));
}

// Always holds a value here; the optional comes from the overridden signature.
std::optional<QString> BitgetService::getContractTagText(const QString& symbol)
{
    return buildContractTag(symbol);
}

} // namespace morvi
