/*
 * Connects the program to Bitget through REST calls and sockets, and turns the answers into
 * candles, books, tickers and account rows. REST requests end in send; account requests first pass
 * signedSend, which signs them and repeats one refused for its timestamp. Ticker subscriptions are
 * spread over shard sockets whose messages flow into one stream per market. Account queries
 * remember the rows of each list they read and fall back on them when a later read fails. On a
 * private socket the login must succeed before the subscription is sent; its frames then reach
 * OrderService through handleUserWsEvent.
 */
#include "common/services/bitget/bitget_service.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include <QCryptographicHash>
#include <QDebug>
#include <QHash>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/account/key_check_reason.h"
#include "common/services/bitget/bitget_account_rows.h"
#include "common/services/bitget/bitget_time_sync.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/candle_rows.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/exchange_rest_call.h"
#include "common/services/http_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market_data/depth_book_model.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/restored_order_pushes.h"
#include "common/services/order_service.h"
#include "common/services/web_socket_service.h"
#include "common/utils/general_utils.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bitget;

// Picks the most telling text there is: the exchange's own error once the body has a code or
// message field, else the transport's error, else a general text. A JSON body without those fields
// says nothing about the failure and is passed over.
QString BitgetReply::message() const
{
    if (body && (body->contains("code") || body->contains("msg") || body->contains("message")))
        return resolveApiError(*body);
    return error.isEmpty() ? lookUpText(QStringLiteral("bitget_api_request_failed")) : error;
}

// The pointer leads into body, so it must not outlive this reply. Without a body it is null.
const bj::value* BitgetReply::data() const
{
    return body ? field(*body, "data") : nullptr;
}

// The two merged streams are made once here and stay the same objects while the shards behind them
// come and go, so a listener attached early keeps receiving after a rebuild.
BitgetService::BitgetService()
    : MarketSocketService({kMarketWsKey, kFuturesMarketWsKey, kKlineWsKey, kFuturesKlineWsKey})
    , m_spotMarket(new WebSocketMessageStream(this))
    , m_futuresMarket(new WebSocketMessageStream(this))
{
}

BitgetService::~BitgetService() = default;

BitgetService& BitgetService::to()
{
    return find<BitgetService>();
}

// Ticker sockets go through closeShards because their forwarding connections have to be undone as
// well; the two kline sockets have no such bookkeeping here.
void BitgetService::onClose()
{
    closeShards(false);
    closeShards(true);
    for (const char* key : {kKlineWsKey, kFuturesKlineWsKey})
        closeSocket(QString::fromLatin1(key));
}

QString BitgetService::restBase()
{
    return exchange_kit::restBaseOf(kRestBaseKey, kPlatform);
}

// The common end of public and signed requests. Arguments are taken by value because the coroutine
// suspends and must own them until the answer is there. A failed answer is logged and returned,
// not thrown, so callers have to look at ok().
QCoro::Task<BitgetReply> BitgetService::send(bool post, QString url, QByteArray body,
                                             QList<QPair<QString, QString>> headers, QStringList secrets, QString label,
                                             int deadlineMs)
{
    ExchangeRestAnswer answer = co_await callExchangeRest(post, std::move(url), std::move(body), std::move(headers), secrets,
                                                          lookUpText(QStringLiteral("bitget_api_request_failed")),
                                                          deadlineMs);
    BitgetReply out;
    // Moves the transport's answer into the base part of the reply; what BitgetReply adds keeps
    // its default.
    static_cast<ExchangeRestAnswer&>(out) = std::move(answer);
    // The error text may echo parts of the request, so it is scrubbed of the caller's secrets
    // before it reaches the log. A reply without a JSON body is logged with the code "-".
    if (!out.ok())
        qDebug().noquote() << "[Bitget][rest] " + label + " status=" + QString::number(out.status)
                                  + " code=" + (out.body ? text(*out.body, "code") : QStringLiteral("-"))
                                  + " error=" + scrub(out.message(), secrets);
    co_return out;
}

namespace {

// Stands for a request that was not sent because credentials are missing. Callers see a failed
// reply with a text of its own and can tell it from an exchange refusal by the skipped flag.
BitgetReply skippedReply()
{
    BitgetReply skipped;
    skipped.skipped = true;
    skipped.error = lookUpText(QStringLiteral("account_exception"));
    return skipped;
}

// A write is sent again only for a JSON refusal: any other answer carries no verdict.
bool timestampRefused(const BitgetReply& r, bool post)
{
    // A JSON body decides alone. Without one, a GET is judged by the raw answer text, or by the
    // transport's error when that text is empty.
    if (r.body)
        return isTimestampError(bj::value(*r.body));
    return !post && isTimestampErrorText(r.text.isEmpty() ? r.error : r.text);
}

} // namespace

// Signs and sends one account request, at most twice. The request path must already contain the
// query and the body must be the final bytes, because both go into the signature and onto the wire
// unchanged.
QCoro::Task<BitgetReply> BitgetService::signedSend(bool post, QString apiKey, QString apiPassphrase, QString apiSecret,
                                                   QString requestPath, QByteArray body, bool defaultBase,
                                                   int deadlineMs)
{
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    // With a blank key, secret or passphrase nothing is signed and no request leaves; the caller
    // gets the skipped reply.
    if (apiKey.isEmpty() || apiSecret.isEmpty() || apiPassphrase.trimmed().isEmpty())
        co_return skippedReply();
    QString base;
    try {
        // The lookup of the base address may throw. With defaultBase set the exception is
        // swallowed, base stays empty and the built-in address below is used; otherwise the caller
        // gets the exception.
        base = restBase();
    } catch (...) {
        if (!defaultBase)
            throw;
    }
    // An address that was found but is empty is replaced as well, whatever defaultBase says.
    if (base.isEmpty())
        base = QString::fromLatin1(kDefaultRestBase);
    // The query is cut off for the log: "/api/x?limit=100" is shown as "GET /api/x".
    const QString label = (post ? QStringLiteral("POST ") : QStringLiteral("GET ")) + requestPath.section(u'?', 0, 0);
    const QByteArray secret = apiSecret.toUtf8();
    const QByteArray path = requestPath.toUtf8();
    BitgetReply r;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The second attempt passes true and so asks for a refreshed clock. Timestamp and
        // signature are made inside the loop because the signature covers the timestamp; reusing
        // the first one would repeat the refusal.
        const qint64 ts = co_await BitgetTimeSync::currentTimestampMs(base, attempt > 0);
        const QByteArray timestamp = QByteArray::number(ts);
        char sig[44];
        signRequestUtf8(timestamp, post ? "POST" : "GET", path, body, secret, sig);
        // The length is given explicitly: all 44 bytes belong to the signature, which leaves no
        // room for a terminating zero.
        const QString signature = QString::fromLatin1(sig, 44);
        // The signature is treated as a secret too, so it is scrubbed from logged errors along
        // with the credentials.
        const QStringList secrets{apiKey, apiSecret, apiPassphrase, signature};
        r = co_await send(post, base + requestPath, body,
                          signedHeaders(apiKey, apiPassphrase, signature, QString::fromLatin1(timestamp),
                                        channelApiCode()),
                          secrets, label, deadlineMs);
        // 40008: refused for its timestamp, so nothing was done; once more with a fresh clock.
        if (attempt > 0 || !timestampRefused(r, post))
            break;
        // Affects the log wording only: it tells a refusal inside a 2xx answer from one with an
        // error status.
        const bool answered = r.status >= 200 && r.status < 300;
        qDebug().noquote() << "[Bitget][time-sync] " + label + (answered ? " response" : "")
                                  + " timestamp expired, force refresh and retry";
    }
    // A second timestamp refusal is returned like any other failed reply; there is no third try.
    co_return r;
}

QCoro::Task<BitgetReply> BitgetService::signedGet(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                  QString path, QueryParams query)
{
    // The query is joined to the path before signing, so the signature covers the parameters too.
    co_return co_await signedSend(false, apiKey, apiPassphrase, apiSecret, buildRequestPath(path, query), QByteArray());
}

QCoro::Task<BitgetReply> BitgetService::signedPost(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                   JsonObject body, QString path, bool defaultBase, int deadlineMs)
{
    // One encoding for what is signed and what is sent; an empty body is "{}".
    const QByteArray bodyText = writeJsonBytes(Json(body));
    if (defaultBase && path.contains(QLatin1String("strategy-order")))
        qDebug().noquote() << "[Bitget][strategy-tpsl][signed-request] path=" + path + " json=" + QString::fromUtf8(bodyText);
    // Parameters of a POST travel in the body, hence the empty query in the signed path.
    co_return co_await signedSend(true, apiKey, apiPassphrase, apiSecret, buildRequestPath(path, {}), bodyText,
                                  defaultBase, deadlineMs);
}

// Builds the URL from a list of pairs, for requests whose parameters must keep a given order.
// Names and values are appended as they are, without percent encoding, so they have to be fit for
// a URL already. The pairs symbol=BTCUSDT and limit=200 become "?symbol=BTCUSDT&limit=200".
QCoro::Task<BitgetReply> BitgetService::publicGetInOrder(QString path, QList<QPair<QString, QString>> query)
{
    // A path given without its leading slash gets one, so the base address and the path do not run
    // together.
    QString url = restBase() + (path.startsWith(u'/') ? path : u'/' + path);
    for (qsizetype i = 0; i < query.size(); ++i)
        url += (i == 0 ? u'?' : u'&') + query[i].first + u'=' + query[i].second;
    co_return co_await send(false, url, QByteArray(), QList<QPair<QString, QString>>(), QStringList(),
                            QStringLiteral("GET ") + path);
}

QCoro::Task<BitgetReply> BitgetService::publicGet(QString path, QueryParams query)
{
    // Unlike signedSend there is no built-in address to fall back on: an exception from restBase
    // reaches the caller.
    const QString url = restBase() + buildRequestPath(path, query);
    co_return co_await send(false, url, QByteArray(), QList<QPair<QString, QString>>(), QStringList(),
                            QStringLiteral("GET ") + path);
}

} // namespace morvi

// Public market data of Bitget: candles, book, tickers, the ticker shards and the kline sockets.
namespace morvi {

using namespace bitget;

namespace {

using exchange_kit::jsonText;

// Trimming and upper-casing come before the pair is normalised, so " btcusdt" and "BTCUSDT" give
// the same symbol.
QString normalSymbol(const QString& symbol)
{
    return GeneralUtils::normalizeSymbolPair(symbol.trimmed().toUpper());
}

// The program's current market mode decides, not the symbol: one symbol gives "spot" or its
// futures product type in lower case, depending on the mode at the moment of the call.
QString wsInstType(const QString& symbol)
{
    if (exchange_kit::currentMarketMode() == QLatin1String("Futures"))
        return resolveProductType({}, normalSymbol(symbol)).toLower();
    return QStringLiteral("spot");
}

// Uses the method/params/id form, not the op/args form that the ticker shards and the depth
// request send. Payloads of the kline sockets pass normalizeWsPayload in sendKlinePayload before
// they leave.
Json neutralMessage(bool subscribe, const QString& requestId, bj::object arg)
{
    bj::object msg;
    msg["method"] = subscribe ? "SUBSCRIBE" : "UNSUBSCRIBE";
    msg["params"] = bj::array{std::move(arg)};
    msg["id"] = jsonText(requestId);
    return Json(std::move(msg));
}

// An unusable symbol or an interval without a Bitget counterpart gives an empty object instead of
// a message, so a caller has to expect one with nothing to send.
Json candleMessage(bool subscribe, const QString& interval, const QString& requestId, const QString& symbol)
{
    const QString s = normalSymbol(symbol);
    const auto granularity = resolveGranularity(interval);
    if (!exchange_kit::isMarketSymbol(s) || !granularity)
        return JsonObject();
    bj::object arg;
    arg["instType"] = jsonText(wsInstType(s));
    arg["topic"] = "kline";
    arg["symbol"] = jsonText(s);
    arg["interval"] = jsonText(*granularity);
    return neutralMessage(subscribe, requestId, std::move(arg));
}

Json tradeMessage(bool subscribe, const QString& requestId, const QString& symbol)
{
    const QString s = normalSymbol(symbol);
    // As with candles, an unusable symbol is answered with an empty object.
    if (!exchange_kit::isMarketSymbol(s))
        return JsonObject();
    bj::object arg;
    arg["instType"] = jsonText(wsInstType(s));
    arg["topic"] = "publicTrade";
    arg["symbol"] = jsonText(s);
    return neutralMessage(subscribe, requestId, std::move(arg));
}

// One entry of a subscription's argument list. buildShards packs many of these into one message
// per socket.
Json tickerArg(const QString& instType, const QString& symbol)
{
    bj::object a;
    a["instType"] = jsonText(instType);
    a["topic"] = "ticker";
    a["symbol"] = jsonText(symbol);
    return Json(std::move(a));
}

// The exact text "Spot" selects the spot category; a different mode, an empty one included, is
// treated as futures and resolved from contract type and symbol.
QString categoryOf(const QString& contractType, const QString& symbol, const QString& mode)
{
    return mode == QLatin1String("Spot") ? QStringLiteral("SPOT") : resolveProductType(contractType, symbol);
}

} // namespace

// Sockets ----------------------------------------------------------------------------------------

void BitgetService::closeShards(bool futures)
{
    QStringList& keys = futures ? m_futuresShards : m_spotShards;
    const QStringList copy = keys;
    // The member list is emptied before the sockets are closed, and the loop works on a copy, so a
    // rebuild starts from an empty list.
    keys.clear();
    const QString base = QString::fromLatin1(futures ? kFuturesMarketWsKey : kMarketWsKey);
    QStringList all = copy;
    // The base key is closed even when it is not in the list, which covers a socket opened under
    // the plain market key.
    if (!all.contains(base))
        all << base;
    for (const QString& key : all) {
        // Forwarding is cut before the socket closes, so nothing the old shard still delivers gets
        // into the merged stream.
        if (auto it = m_shardListeners.find(key); it != m_shardListeners.end()) {
            disconnect(it->second);
            m_shardListeners.erase(it);
        }
        closeSocket(key);
    }
}

// Replaces the ticker sockets of one market. The arguments are cut into groups of kTickerShardSize
// with one socket per group; were the size 50, then 120 arguments would need three sockets with
// 50, 50 and 20 of them.
QCoro::Task<void> BitgetService::buildShards(bool futures, QList<Json> args, QString url)
{
    if (args.isEmpty())
        co_return;  // the shards there are stay
    // Comes after the test for an empty list: when no symbols could be found, the running shards
    // keep delivering prices instead of being closed without a replacement.
    closeShards(futures);
    const QString base = QString::fromLatin1(futures ? kFuturesMarketWsKey : kMarketWsKey);
    WebSocketMessageStream* merged = futures ? m_futuresMarket : m_spotMarket;
    const QList<QList<Json>> parts = chunks(args, kTickerShardSize);
    for (int i = 0; i < int(parts.size()); ++i) {
        const QString key = shardKey(base, i);
        (futures ? m_futuresShards : m_spotShards).append(key);
        // The subscription is written in Bitget's own op/args form and kept in the connect
        // callback, so it belongs to this shard for the lifetime of its socket.
        bj::object sub;
        sub["op"] = "subscribe";
        bj::array list;
        for (const Json& a : parts[i])
            list.push_back(a);
        sub["args"] = std::move(list);
        const Json message(std::move(sub));
        WsConnectOptions options;
        options.appPingMessage = QStringLiteral("ping");
        options.appPongMessage = QStringLiteral("pong");
        // Every (re)connection subscribes this shard's own arguments again.
        options.onConnected = [this, key, message]() -> QCoro::Task<void> { co_await sendOn(key, message); };
        // Started, not awaited: every shard connects at once.
        auto task = [](QString k, QString u, WsConnectOptions o, bool fut) -> QCoro::Task<void> {
            // The lambda takes its values as parameters, not captures. The lambda object is gone
            // after this statement, while the coroutine frame keeps its own copies of the
            // parameters.
            try {
                co_await WebSocketService::to().connect(k, u, o);
            } catch (const std::exception& e) {
                // Nobody awaits this task, so a failed connect has to be dealt with here. The
                // other shards are not affected by it.
                qDebug().noquote() << QStringLiteral("Bitget %1 market shard connect failed(")
                                              .arg(fut ? QStringLiteral("futures") : QStringLiteral("spot"))
                                          + k + "): " + QString::fromUtf8(e.what());
            }
        }(key, url, options, futures);
        // A QCoro task starts running when it is created and goes on when its handle is dropped,
        // so leaving the handle unused does not cancel the connection.
        Q_UNUSED(task);
        // The connect call above has run up to its first suspension by now. If no stream is
        // registered under the key at this point, the shard gets no forwarding.
        if (auto* stream = WebSocketService::to().stream(key)) {
            // Stored by key so that closeShards can undo it; without that, a rebuilt shard could
            // end up with two connections and deliver its messages twice.
            m_shardListeners[key] = connect(stream, &WebSocketMessageStream::received, merged,
                                            [merged](const QByteArray& data, bool isText) {
                                                emit merged->received(data, isText);
                                            });
        }
    }
}

// Collects the spot symbols to subscribe to, from the symbol catalogue first. Symbols are made
// unique, since a repeated one would ask for the same ticker twice.
QCoro::Task<QList<Json>> BitgetService::resolveSpotTickerArgs()
{
    QStringList symbols;
    if (auto* config = tryFind<ConfigService>()) {
        for (const Json& row : config->spotSymbolCatalog().items()) {
            // The type is compared in upper case, while the platform has to be spelled exactly
            // like kPlatform.
            if (JsonRead::str(row, "platform").trimmed() != QLatin1String(kPlatform)
                || JsonRead::str(row, "type").trimmed().toUpper() != QLatin1String("SPOT"))
                continue;
            const QString s = JsonRead::str(row, "symbol").trimmed().toUpper();
            if (exchange_kit::isMarketSymbol(s) && !symbols.contains(s))
                symbols << s;
        }
    }
    // Without catalogue rows: the symbols of the market list.
    if (symbols.isEmpty())
        if (auto* markets = tryFind<StreamService>())
            for (const SymbolModel& row : markets->marketData().items())
                if (const QString s = row.symbol.trimmed().toUpper();
                    exchange_kit::isMarketSymbol(s) && !symbols.contains(s))
                    symbols << s;
    QList<Json> args;
    for (const QString& s : symbols)
        args.append(tickerArg(QStringLiteral("spot"), s));
    co_return args;
}

// Like the spot version, but each symbol also needs its product type, which a futures ticker
// subscription names. When the catalogue yields nothing, the symbols are taken from the REST
// tickers.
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
            // A symbol whose product type cannot be resolved is left out, as its subscription
            // would carry an empty instType.
            if (exchange_kit::isMarketSymbol(s) && !type.isEmpty())
                args.append(tickerArg(type.toLower(), s));
        }
    }
    // One usable catalogue row is enough to skip the REST requests below.
    if (!args.isEmpty())
        co_return args;
    QStringList seen;
    for (const QString& type : futuresProductTypes()) {
        // A product type whose request failed is passed over, and the others still contribute
        // their symbols.
        const auto rows = co_await fetchTickers(type);
        if (!rows)
            continue;
        for (const Json& row : *rows) {
            const QString s = JsonRead::str(row, "symbol").trimmed().toUpper();
            const QString t = resolveProductType(JsonRead::str(row, "mode"), s);
            // Keyed by type and symbol together, such as "USDT-FUTURES::BTCUSDT", so one symbol
            // name under two product types is subscribed for both.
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
    // Completion means the shards have been started, not that they are open: buildShards does not
    // wait for their connections.
    co_await buildShards(false, co_await resolveSpotTickerArgs(), url);
}

QCoro::Task<void> BitgetService::connectFuturesWs()
{
    const QString url = TradePlatform::getTradePlatformUrl(QStringLiteral("futures_coin_ws"));
    co_await buildShards(true, co_await resolveFuturesTickerArgs(), url);
}

// Differs from the ticker shards in forwardAppPongToStream: for the kline sockets the option to
// pass the pong text on to the stream is switched on.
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

// Translates the payload with normalizeWsPayload just before sending, so callers can pass the
// neutral message built by klineSubscription or tradeSubscription.
QCoro::Task<void> BitgetService::sendKlinePayload(bool futures, Json payload)
{
    co_await sendOn(socketKey(futures ? Socket::FuturesKline : Socket::Kline), normalizeWsPayload(payload));
}

QCoro::Task<void> BitgetService::closeSpotWs()
{
    // Nothing is awaited here; by the time the caller holds the task, the shards have been told to
    // close.
    closeShards(false);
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

// Subscribes to the order book or leaves it. An unusable symbol is dropped silently, with no
// message and no exception.
QCoro::Task<void> BitgetService::sendDepth(bool subscribe, QString contractType, QString symbol, QString mode)
{
    const QString s = normalSymbol(symbol);
    if (!exchange_kit::isMarketSymbol(s))
        co_return;
    // The mode argument decides here, unlike for candles and trades, which read the program's
    // current market mode.
    const bool futures = mode == QLatin1String("Futures");
    bj::object arg;
    arg["instType"] = jsonText(futures ? resolveProductType(contractType, s).toLower() : QStringLiteral("spot"));
    arg["topic"] = "books";
    arg["symbol"] = jsonText(s);
    // Already in the op/args form, unlike the candle and trade messages.
    bj::object msg;
    msg["op"] = subscribe ? "subscribe" : "unsubscribe";
    msg["args"] = bj::array{std::move(arg)};
    // The book travels over the kline socket of its market; the shard sockets are subscribed to
    // tickers only.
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
    // Names the interval to request and a factor. They differ from the plain request when the
    // wanted interval has to be put together from shorter candles, which is done further down.
    const auto source = resolveCandleSource(interval);
    // An interval Bitget does not have is refused, never fetched as another one.
    if (!source || !exchange_kit::isMarketSymbol(s))
        throw std::invalid_argument(("Bitget klines: unknown symbol or interval " + interval).toStdString());
    // A limit below 1 means 200 candles. This number cuts the finished list, while
    // candleRequestLimit works out separately how many source candles to ask for.
    const int wanted = limit < 1 ? 200 : limit;
    // The query in its order: symbol, limit, category, interval, type, then the range.
    QueryParams range_;
    // The range is first written to a map and then copied by name, because the map alone would not
    // give the parameters the order wanted here.
    exchange_kit::addKlineRange(range_, range, "startTime", "endTime");
    QList<QPair<QString, QString>> query{
        {QStringLiteral("symbol"), s},
        {QStringLiteral("limit"), QString::number(candleRequestLimit(limit, source->factor))},
        {QStringLiteral("category"), categoryOf(contractType, s, mode)},
        {QStringLiteral("interval"), source->interval},
        {QStringLiteral("type"), QStringLiteral("market")}};
    // An end of the range that was not set is missing from the map and is left out of the query.
    for (const char* k : {"startTime", "endTime"})
        if (const auto it = range_.constFind(QLatin1String(k)); it != range_.constEnd())
            query.append({QLatin1String(k), *it});
    // An exception from a missing base address is not caught here and goes to the caller, as do
    // the two thrown below.
    const BitgetReply r = co_await publicGetInOrder(QStringLiteral("/api/v3/market/candles"), query);
    if (!r.ok()) {
        qDebug().noquote() << "Bitget fetch kline error: " + r.message();
        // A failure is never an empty chart: the caller retries.
        throw std::runtime_error(("Bitget klines: " + r.message()).toStdString());
    }
    QList<qix::KLineEntity> out;
    // A successful answer whose data is no array yields an empty list, in contrast to a failed
    // request, which throws.
    if (const auto* d = r.data(); d && d->is_array())
        out = exchange_kit::candlesOf(d->get_array(), mapCandleRow);
    // Aggregation comes before the cut below, so the limit counts candles of the wanted interval
    // and not the shorter ones they were made from.
    if (source->interval != interval)
        out = aggregateCandles(out, interval);
    // Keeps the end of the list: of 205 candles with 200 wanted, mid(5) drops the first five.
    if (out.size() > wanted)
        out = out.mid(out.size() - wanted);
    co_return out;
}

// Reads a book of up to 100 levels. A null pointer means there is no book, be it for an unusable
// symbol, a failed request or data of another shape; the caller has to test for it.
QCoro::Task<std::shared_ptr<DepthBookModel>> BitgetService::getDepth(QString contractType, QString symbol, QString mode)
{
    const QString s = normalSymbol(symbol);
    if (!exchange_kit::isMarketSymbol(s))
        co_return std::shared_ptr<DepthBookModel>();
    QueryParams query;
    query[QStringLiteral("symbol")] = s;
    query[QStringLiteral("category")] = categoryOf(contractType, s, mode);
    query[QStringLiteral("limit")] = QStringLiteral("100");
    // A failure, a missing REST base included, gives no book.
    BitgetReply r;
    try {
        r = co_await publicGet(QStringLiteral("/api/v3/market/orderbook"), query);
    } catch (const std::exception& e) {
        qDebug().noquote() << "Bitget depth error: " + QString::fromUtf8(e.what());
        co_return std::shared_ptr<DepthBookModel>();
    }
    const auto* d = r.data();
    // Tests in this order, so a refused request and a successful one without an object both end as
    // no book.
    if (!r.ok() || !d || !d->is_object())
        co_return std::shared_ptr<DepthBookModel>();
    const bj::object& data = d->get_object();
    // Looks for a side under its short name, then its long one. A side found under neither becomes
    // an empty array, so a one-sided book is still returned.
    auto sideOf = [&data](const char* a, const char* b) {
        const auto* v = field(data, a);
        if (!v || !v->is_array())
            v = field(data, b);
        return v && v->is_array() ? *v : bj::value(bj::array());
    };
    // Both sides are held in locals because depthBookOf is given their addresses.
    const bj::value bids = sideOf("b", "bids");
    const bj::value asks = sideOf("a", "asks");
    co_return exchange_kit::depthBookOf(symbol, &bids, &asks, "ts", field(data, "ts"), "Bitget");
}

// Tells two outcomes apart: nullopt is a request that did not succeed, an empty list is an answer
// without usable rows. resolveFuturesTickerArgs and getMarketPrice skip the former.
QCoro::Task<std::optional<QList<Json>>> BitgetService::fetchTickers(QString category)
{
    QueryParams query;
    query[QStringLiteral("category")] = category;
    const BitgetReply r = co_await publicGet(QStringLiteral("/api/v3/market/tickers"), query);
    // A category other than the exact text "SPOT" is handled as a futures product type and is
    // passed on to the row mapping.
    const bool futures = category != QLatin1String("SPOT");
    if (!r.ok()) {
        // No answer, or an error status: a failed request. A refusal in a 200 answer is just no rows.
        if (r.status == 0 || r.status < 200 || r.status > 299)
            qDebug().noquote() << (futures ? "Bitget fetch futures tickers error(" + category + "): "
                                           : QStringLiteral("Bitget fetch spot tickers error: "))
                    + r.message();
        co_return std::nullopt;
    }
    // Elements that are no objects, and those normalizeTicker gives no row for, are dropped one by
    // one without failing the list.
    QList<Json> out;
    if (const auto* d = r.data(); d && d->is_array())
        for (const bj::value& e : d->get_array())
            if (const auto* o = e.if_object())
                if (auto row = normalizeTicker(*o, futures, futures ? category : QString()))
                    out.append(*row);
    co_return out;
}

QCoro::Task<QList<Json>> BitgetService::getMarketPrice()
{
    (void)restBase();  // a missing catalogue value reaches the caller
    // A failed spot request is turned into an empty list here; the caller cannot tell it from a
    // market without tickers.
    if (exchange_kit::currentMarketMode() == QLatin1String("Spot"))
        co_return (co_await fetchTickers(QStringLiteral("SPOT"))).value_or(QList<Json>());
    QList<Json> out;
    // Product types are asked for one after the other. One that fails is missing from the result,
    // while the rows of the others are returned.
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

std::optional<QString> BitgetService::getContractTagText(const QString& symbol)
{
    return buildContractTag(symbol);
}

} // namespace morvi

// Account queries of a Bitget account and its private-socket events in the order service's rows.
namespace morvi {

using namespace bitget;

namespace {

namespace R = OrderRowRules;

// These texts serve twice: as the type parameter of a strategy list and, through withStrategy, as
// the strategyType written into its rows.
constexpr const char* kStrategyTypes[] = {"trigger", "tpsl"};

// The query shared by the order and trade lists. The type parameter is added for strategy lists
// only; normal lists pass no type.
QueryParams listQuery(const QString& category, const char* type = nullptr)
{
    QueryParams q;
    q[QStringLiteral("category")] = category;
    q[QStringLiteral("limit")] = QStringLiteral("100");
    if (type)
        q[QStringLiteral("type")] = QString::fromLatin1(type);
    return q;
}

// Adds the time window that ends at the given moment. With a window of seven days, 604800000 ms,
// an end of 1000000000 gives a start of 395200000. The end is passed in so that several lists can
// share it.
QueryParams historyQuery(const QString& category, const char* type, qint64 end)
{
    QueryParams q = listQuery(category, type);
    q[QStringLiteral("startTime")] = QString::number(end - BitgetService::kHistoryWindowMs);
    q[QStringLiteral("endTime")] = QString::number(end);
    return q;
}

// Names one list of one key: the key's digest, the path, the product type and the order kind.
QString keyDigest(const QString& apiKey)
{
    // The first 12 hex digits of the key's SHA-256 digest stand in for the key, so the maps of
    // remembered rows and failures do not contain the key itself. Trimming makes a padded key and
    // a plain one name the same entries.
    return QString::fromLatin1(
        QCryptographicHash::hash(apiKey.trimmed().toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
}

// startTime and endTime are left out on purpose of the name: a history window moves with each
// call, and with its times in the key the rows of an earlier read could not be found again.
QString listKeyOf(const QString& apiKey, const QString& path, const QueryParams& query)
{
    return keyDigest(apiKey) + u'|' + path + u'|' + query.value(QStringLiteral("category")) + u'|'
        + query.value(QStringLiteral("type"));
}

// One entry per key and kind of query, not per list: it covers the failures of all lists that one
// query reads.
QString keptFailuresKey(const QString& apiKey, TradePlatformService::AccountQuery query)
{
    return keyDigest(apiKey) + u'|' + QString::number(int(query));
}

// The row with the account's fields, as the order service decorates rows (without copying it).
OrderRow decoratedRow(OrderRow row, const QString& accountKey, const QString& label, const QString& platform)
{
    OrderRowRules::setAccountFields(row, accountKey, label, platform);
    return row;
}

// Works on a copy, as the list's own value is const. The row must hold an object; get_object does
// not check that.
bj::object withStrategy(const bj::value& row, const char* type)
{
    bj::object copy = row.get_object();
    copy["strategyType"] = type;
    return copy;
}

// A row whose order id is already listed fills in that row's empty values; any other is appended.
void appendMergedById(QList<Json>& rows, bj::object row)
{
    const QString id = text(row, "orderId").trimmed();
    if (!id.isEmpty())
        for (Json& held : rows) {
            bj::object& h = held.as_object();
            if (text(h, "orderId").trimmed() != id)
                continue;
            for (const auto& kv : row) {
                const bj::value* was = h.if_contains(kv.key());
                const bool empty = !was || was->is_null() || (was->is_string() && was->get_string().empty())
                    || (was->is_number() && num(was) == 0) || (was->is_bool() && !was->get_bool());
                if (empty)
                    h[kv.key()] = kv.value();
            }
            return;
        }
    rows.append(Json(std::move(row)));
}

// An open order's identity: its order id, else its client order id, else what it shows.
QString openOrderMergeKey(const bj::object& row)
{
    // The prefixes keep the three kinds of identity apart: an order id 5 gives "oid:5" and a
    // client id 5 gives "coid:5", so they are not taken for the same order.
    if (const QString id = text(row, "orderId"); !id.isEmpty())
        return QStringLiteral("oid:") + id;
    if (const QString id = text(row, "clientOrderId"); !id.isEmpty())
        return QStringLiteral("coid:") + id;
    return QStringLiteral("fallback:") + text(row, "symbol").toUpper() + u'|' + text(row, "side").toUpper() + u'|'
        + text(row, "type").toUpper() + u'|' + text(row, "planType") + u'|' + text(row, "time");
}

// A row of an order already listed takes that row's place; any other is appended.
void putOpenOrder(QList<Json>& rows, bj::object row)
{
    // The row is replaced whole, not merged field by field, and keeps its place in the list. When
    // several lists name one order, the list read in last wins.
    const QString key = openOrderMergeKey(row);
    for (Json& held : rows)
        if (openOrderMergeKey(held.as_object()) == key) {
            held = Json(std::move(row));
            return;
        }
    rows.append(Json(std::move(row)));
}

// The order of the names is their rank. A null value counts as missing and the search goes on, but
// an empty text counts as found and ends it.
const bj::value* firstOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = o.if_contains(k); v && !v->is_null())
            return v;
    return nullptr;
}

// A frame's topic in the unified account's names: "topic" else "channel", the classic plural names too.
QString userTopic(const bj::object& arg)
{
    // Both the unified and the classic names end up as one set, so the event code compares against
    // the singular names only. A topic not listed passes through in lower case.
    const QString t = text(firstOf(arg, {"topic", "channel"})).trimmed().toLower();
    if (t == QLatin1String("positions"))
        return QStringLiteral("position");
    if (t == QLatin1String("orders"))
        return QStringLiteral("order");
    if (t == QLatin1String("fills"))
        return QStringLiteral("fill");
    if (t == QLatin1String("orders-algo"))
        return QStringLiteral("strategy-order");
    return t;
}

// An order item as the order guard reads it: Bitget ids are digits, its statuses a fixed set.
WsOrderEventGuard::Event orderEventOf(const QString& accountKey, const bj::object& item, bool plan,
                                      const QString& category)
{
    // Compared with the status in lower case, so entries have to be lower case as well. Several
    // spellings of one state are listed side by side.
    static const QStringList statuses{"live", "new", "init", "partially_filled", "partial_fill", "partial-fill",
                                      "filled", "full_fill", "full-fill", "cancelled", "canceled", "cancel",
                                      "rejected", "expire", "expired", "not_trigger", "untriggered", "triggered",
                                      "executed", "executing", "fail_trigger", "fail_execute", "failed",
                                      "not-trigger", "to_trigger", "wait_trigger", "waiting_trigger", "part_filled",
                                      "pending", "submitting"};
    // Each entry here is also in the list above. A new final status has to be added to both, or it
    // would be marked terminal and unknown at once.
    static const QStringList terminal{"filled", "full_fill", "full-fill", "cancelled", "canceled", "cancel",
                                      "rejected", "expire", "expired", "executed", "fail_trigger", "fail_execute",
                                      "failed"};
    WsOrderEventGuard::Event e;
    e.accountKey = accountKey;
    // Plan orders get a scope of their own, such as "plan-futures" beside "futures", so a plan
    // order and a normal order with equal ids are told apart.
    e.scope = (plan ? QStringLiteral("plan-") : QString()) + (category == QLatin1String("SPOT") ? "spot" : "futures");
    e.orderId = WsOrderEventGuard::idText(firstOf(item, {"orderId", "id"}));
    e.idWellFormed = WsOrderEventGuard::digitsOnly(e.orderId);
    e.status = text(firstOf(item, {"orderStatus", "status", "state", "planStatus"})).trimmed().toLower();
    e.statusKnown = statuses.contains(e.status);
    e.terminal = terminal.contains(e.status);
    e.numbersFinite = WsOrderEventGuard::finiteNumbers(
        item, {"price", "qty", "size", "amount", "cumExecQty", "filledQty", "baseVolume", "avgPrice", "priceAvg",
               "triggerPrice", "takeProfit", "stopLoss", "cumExecValue", "quoteVolume", "fee", "leverage"});
    // The item's update time is taken under the first of three names that is present, matching the
    // differing field names of the unified and classic channels.
    e.eventTimeMs = integer(firstOf(item, {"updatedTime", "uTime", "updateTime"}));
    e.executedQty = num(firstOf(item, {"cumExecQty", "filledQty", "baseVolume"}));
    return e;
}

// What an order event says was filled: its executed quantity, else its whole quantity once a fill is reported.
double filledQuantityOf(const OrderRow& order)
{
    // The executed quantity wins when it is positive. With none given, a FILLED order with qty -2
    // counts as 2, and a NEW one as 0, which the callers take as nothing filled.
    const double executed = R::num(order, "executedQty");
    if (executed > 0)
        return executed;
    const QString status = R::upperTrimmed(order, "status");
    return status.contains(QLatin1String("FILLED")) || status.contains(QLatin1String("PARTIALLY"))
            || status.contains(QLatin1String("PART_FILLED"))
        ? std::abs(R::num(order, "qty"))
        : 0;
}

// The account's futures positions, replaced by `rows` as the socket's rows are written.
void replacePositions(OrderService& orders, const QString& accountKey, const OrderRows& rows)
{
    // The account's whole position list is exchanged. A caller must pass the positions it did not
    // touch as well, or they vanish.
    orders.wsReplaceByAccount(orders.mutableFuturesPositions(), accountKey,
                              orders.wsDecorateOrders(rows, accountKey, orders.wsResolveAccountLabel(accountKey),
                                                      QString::fromLatin1(kPlatform)));
}

// A reduce-only, close-position or closing-side order event.
bool closesPosition(const OrderRow& order)
{
    // The close path requires this and the open path refuses it, so one order event can take at
    // most one of the two.
    return R::isTrue(order, "reduceOnly") || R::isTrue(order, "closePosition")
        || R::upperTrimmed(order, "tradeSide") == QLatin1String("CLOSE");
}

// A fill of an opening futures order shows its position at once, until the exchange's own position
// frame or read replaces it. Later events of the same order carry its whole executed quantity, so the
// larger quantity is kept, never a sum.
bool upsertOptimisticPosition(OrderService& orders, const QString& accountKey, const OrderRow& order)
{
    if (closesPosition(order))
        return false;
    const double filled = filledQuantityOf(order);
    const QString symbol = R::trimmed(order, "symbol").toUpper();
    // Written as a negated comparison so that a quantity that is not a number is turned away too.
    if (!(filled > 0) || symbol.isEmpty())
        return false;
    // A one-way "net" side names no direction: the order's side decides.
    QString side = normalizePositionSide(R::text(order, "positionSide"));
    // holdSide is tried when positionSide names no direction.
    if (side != QLatin1String("LONG") && side != QLatin1String("SHORT"))
        side = normalizePositionSide(R::text(order, "holdSide"));
    if (side != QLatin1String("LONG") && side != QLatin1String("SHORT")) {
        // Last resort for an opening order: BUY opens a LONG, SELL opens a SHORT. The closing path
        // reads the same sides the other way round.
        const QString s = R::upperTrimmed(order, "side");
        side = s == QLatin1String("BUY") ? QStringLiteral("LONG") : s == QLatin1String("SELL") ? QStringLiteral("SHORT") : QString();
    }
    if (side.isEmpty())
        return false;
    const QString key = positionKey(symbol, side, R::text(order, "side"));
    // Copies the account's positions because replacePositions writes the full list; the first row
    // with the same key is remembered as the one to update.
    OrderRows rows;
    int target = -1;
    for (const OrderRow& r : orders.futuresPositions().accountRows(accountKey)) {
        if (target < 0 && positionKey(R::text(r, "symbol"), R::text(r, "positionSide"), R::text(r, "side")) == key)
            target = int(rows.size());
        rows.push_back(r);
    }
    // Starts from the held row where there is one, so fields the order does not mention survive.
    OrderRow row = target >= 0 ? rows[std::size_t(target)] : OrderRow();
    double price = 0;
    // The first positive price counts: the average fill, then the order price, then the current
    // price. A market order may carry no order price, hence the ranking and the last candle close
    // as a fallback.
    for (std::string_view k : {"avgPrice", "price", "currentPrice"})
        if (const double p = R::num(order, k); p > 0) {
            price = p;
            break;
        }
    if (!(price > 0))
        price = orders.lastKlineClose(symbol).value_or(0);
    row["symbol"] = toStd(symbol);
    row["productType"] = toStd(R::trimmed(order, "productType"));
    // Derived from the position's direction, so the row's side and positionSide cannot contradict
    // each other.
    row["side"] = side == QLatin1String("LONG") ? "BUY" : "SELL";
    row["positionSide"] = toStd(side);
    // With 2 held, an event reporting 1 filled leaves 2 and one reporting 3 raises it to 3.
    row["qty"] = std::max(std::abs(R::num(row, "qty")), filled);
    // Without a usable price the entry price the row already has is left alone, instead of being
    // overwritten with 0.
    if (price > 0)
        row["openAvgPrice"] = price;
    if (!(R::num(row, "currentPrice") > 0) && price > 0)
        row["currentPrice"] = price;
    // Only positive prices are taken over: an order without a take profit or stop loss does not
    // clear the position's.
    for (std::string_view k : {"takeProfitPrice", "stopLossPrice"})
        if (const double p = R::num(order, k); p > 0)
            row[k] = p;
    QString marginType = R::text(order, "marginType");
    if (marginType.isEmpty())
        marginType = R::text(row, "marginType");
    row["marginType"] = toStd(marginType.trimmed().toUpper());
    // The order's leverage, else the one the position has.
    if (const double leverage = R::num(order, "leverage"); leverage > 0 || !row.contains("leverage"))
        row["leverage"] = leverage;
    // Once the order or the held row says perpetual, the flag stays set.
    row["isPerpetual"] = R::isTrue(order, "isPerpetual") || R::isTrue(row, "isPerpetual");
    // The order's own times; the row's where the order has none.
    auto timeOf = [](const OrderRow& o, std::string_view first, std::string_view second) -> qint64 {
        // A time below 1 counts as missing, and the second field is read instead.
        if (const qint64 t = integer(field(o, first)); t >= 1)
            return t;
        return integer(field(o, second));
    };
    const qint64 eventOpen = timeOf(order, "openTime", "time");
    const qint64 eventTime = timeOf(order, "time", "openTime");
    const qint64 rowOpen = timeOf(row, "openTime", "time");
    const qint64 rowTime = timeOf(row, "time", "openTime");
    // Times of the event go first, then those of the held row; the floor of 0 keeps a negative
    // value out.
    row["openTime"] = eventOpen >= 1 ? eventOpen : std::max<qint64>(rowOpen, 0);
    row["time"] = eventTime >= 1 ? eventTime : std::max<qint64>(rowTime, 0);
    // Marks the row as provisional, with the local time at which it was made, so that it can be
    // told from a position the exchange reported.
    row["__optimisticPosition"] = true;
    row["__optimisticPositionAt"] = Clock::instance().epochMs();
    const QString platform = QString::fromLatin1(kPlatform);
    // Opened again: a close just before it no longer holds the row back.
    orders.clearRecentFuturesPositionClose(accountKey, R::text(row, "positionSide"), R::text(row, "side"), symbol);
    // The subscription is requested before the last close is read; when no close is known yet, the
    // row keeps the price set above.
    orders.ensurePositionKlineSubscribed(platform, symbol);
    if (const auto close = orders.lastKlineClose(symbol); close && *close > 0)
        orders.applyPriceToPosition(row, *close);
    // Follows the price update, so the ratio is worked out from the row's refreshed values.
    orders.applyEquityMarginRatio(row, accountKey);
    if (target >= 0)
        rows[std::size_t(target)] = std::move(row);
    else
        rows.push_back(std::move(row));
    // The local row has been moved from, so the log below reads its values from the list.
    const OrderRow& written = target >= 0 ? rows[std::size_t(target)] : rows.back();
    replacePositions(orders, accountKey, rows);
    qDebug().noquote() << "[Bitget][WS][position][optimistic-order-upsert] accountKey=" + accountKey + " symbol=" + symbol
                              + " side=" + side + " qty=" + QString::number(R::num(written, "qty")) + " avg="
                              + QString::number(R::num(written, "openAvgPrice"))
                              + " tp=" + QString::number(R::num(written, "takeProfitPrice"))
                              + " sl=" + QString::number(R::num(written, "stopLossPrice"));
    return true;
}

// An open spot row of this account whose price the user just moved (marked __localOptimisticAmend), for
// a finished-order event: by order id, client id, else by what it shows.
bool hasOptimisticAmendRow(const OrderService& orders, const QString& accountKey, const OrderRow& event)
{
    // The raw symbol is preferred and the shown one used when it is empty. Both the event and the
    // candidates go through this, so they are compared in the same form.
    const auto symbolOf = [](const OrderRow& r) {
        const QString raw = R::trimmed(r, "rawSymbol");
        return (raw.isEmpty() ? R::trimmed(r, "symbol") : raw).toUpper();
    };
    const auto firstNum = [](const OrderRow& r, std::initializer_list<std::string_view> keys) {
        return num(firstOf(r, keys));
    };
    const QString orderId = R::trimmed(event, "orderId");
    const QString clientId = R::trimmed(event, "clientOrderId");
    const QString symbol = symbolOf(event);
    const QString side = R::upperTrimmed(event, "side");
    const QString type = R::upperTrimmed(event, "type");
    const double price = firstNum(event, {"price", "orderPrice", "executePrice"});
    const double qty = R::num(event, "qty");
    for (const OrderRow& c : orders.spotOpenOrders().rows()) {
        // Rows of other accounts or platforms, and rows without the local amend mark, are no
        // candidates.
        if (R::trimmed(c, "accountKey") != accountKey.trimmed() || R::upperTrimmed(c, "platform") != QLatin1String("BITGET")
            || !R::isTrue(c, "__localOptimisticAmend"))
            continue;
        // Ids are tested first and suffice alone; an amended row may show another price than the
        // event.
        if (!orderId.isEmpty() && orderId == R::trimmed(c, "orderId"))
            return true;
        if (!clientId.isEmpty() && clientId == R::trimmed(c, "clientOrderId"))
            return true;
        // Past this point the ids did not match, so the symbol must be known and equal before
        // looks are compared.
        if (symbol.isEmpty() || symbol != symbolOf(c))
            continue;
        const QString cSide = R::upperTrimmed(c, "side");
        const QString cType = R::upperTrimmed(c, "type");
        const double cPrice = firstNum(c, {"price", "orderPrice", "px"});
        const double cQty = R::num(c, "qty");
        // A value missing on either side does not speak against a match: an event with neither
        // price nor quantity matches on symbol, side and type. Where both sides have a number,
        // they may differ by 1e-8, which absorbs rounding.
        if ((side.isEmpty() || cSide.isEmpty() || side == cSide) && (type.isEmpty() || cType.isEmpty() || type == cType)
            && (!(price > 0) || !(cPrice > 0) || std::abs(price - cPrice) <= 1e-8)
            && (!(qty > 0) || !(cQty > 0) || std::abs(qty - cQty) <= 1e-8))
            return true;
    }
    return false;
}

// A fill of a closing futures order shrinks (or removes) its position at once, until the exchange's
// own position frame replaces it. The order's whole executed quantity comes off the position as held.
bool applyOptimisticClose(OrderService& orders, const QString& accountKey, const OrderRow& order)
{
    if (!closesPosition(order))
        return false;
    // Worked out by the same rule as for opening orders; a closing order with nothing filled yet
    // leaves the position as it is.
    const double filled = filledQuantityOf(order);
    const QString symbol = R::trimmed(order, "symbol").toUpper();
    if (!(filled > 0) || symbol.isEmpty())
        return false;
    // When the order has a positionSide field, that field is read even if it is empty; holdSide is
    // read when the field is absent.
    QString side = normalizePositionSide(order.contains("positionSide") ? R::text(order, "positionSide")
                                                                        : R::text(order, "holdSide"));
    if (side.isEmpty()) {
        // A closing order trades against its position: SELL reduces a LONG and BUY reduces a
        // SHORT.
        const QString s = R::upperTrimmed(order, "side");
        side = s == QLatin1String("SELL") ? QStringLiteral("LONG") : s == QLatin1String("BUY") ? QStringLiteral("SHORT") : QString();
    }
    if (side.isEmpty())
        return false;
    OrderRows rows;
    for (const OrderRow& r : orders.futuresPositions().accountRows(accountKey))
        rows.push_back(r);
    const QString key = positionKey(symbol, side, QString());
    int target = -1;
    for (int i = 0; i < int(rows.size()) && target < 0; ++i)
        if (positionKey(R::text(rows[std::size_t(i)], "symbol"), R::text(rows[std::size_t(i)], "positionSide"),
                        R::text(rows[std::size_t(i)], "side"))
            == key)
            target = i;
    // No position has this key. If the account holds exactly one position in the symbol, that one
    // is meant; with a long and a short held side by side the target would be a guess, so nothing
    // is changed.
    if (target < 0) {
        int same = 0;
        for (int i = 0; i < int(rows.size()); ++i)
            if (R::trimmed(rows[std::size_t(i)], "symbol").toUpper() == symbol) {
                ++same;
                target = i;
            }
        if (same != 1)
            return false;
    }
    OrderRow& row = rows[std::size_t(target)];
    const double before = std::abs(R::num(row, "qty"));
    // Never below zero, even when more was filled than the row shows as held.
    const double remaining = std::max(0.0, before - filled);
    double after = 0;
    // A remainder of up to 1e-8 is treated as rounding left over from the subtraction, and the
    // position counts as closed.
    if (before > 0 && remaining > 1e-8) {
        // With 5 held and 2 filled, 3 remain and the ratio is 0.6, so a notional of 100 becomes
        // 60. Fields that grow with size are scaled, while prices and leverage stay.
        const double ratio = remaining / before;
        row["qty"] = remaining;
        for (std::string_view k : {"notional", "margin", "marginBalance", "maintMargin", "initialMargin", "unrealizedPnl"})
            if (const auto* v = row.if_contains(k); v && !v->is_null())
                if (const double x = R::num(row, k); x != 0)
                    row[k] = x * ratio;
        after = remaining;
    } else {
        // Closed whole: marked so, or the order service would keep the row as a transient empty write.
        orders.markRecentFuturesPositionClose(accountKey, R::text(row, "positionSide"), R::text(row, "side"), symbol);
        // Erasing comes last because row refers into rows, and the mark above still reads its
        // sides.
        rows.erase(rows.begin() + target);
    }
    // Told before the rows are written, as applyPositionFrame also does before it replaces the
    // positions.
    orders.wsMarkPositionUpdated(accountKey);
    replacePositions(orders, accountKey, rows);
    qDebug().noquote() << "[Bitget][WS][position][optimistic-close] accountKey=" + accountKey + " symbol=" + symbol
                              + " targetPositionSide=" + side + " filledQty=" + QString::number(filled)
                              + " beforeQty=" + QString::number(before) + " after=" + QString::number(after);
    return true;
}

// A futures position frame merged into the account's positions by position key.
void applyPositionFrame(OrderService& orders, const QString& accountKey, const bj::object& msg, const bj::object& arg,
                        const bj::array& items)
{
    // The first non-null of three field names counts, compared in lower case. Of the possible
    // values, "snapshot" is the one that changes what happens below.
    QString action;
    for (std::string_view k : {"action", "eventType", "event"})
        if (const auto* v = field(msg, k); v && !v->is_null()) {
            action = text(v).toLower();
            break;
        }
    QString frameType;
    for (std::string_view k : {"category", "instType", "productType"})
        if (const auto* v = field(arg, k); v && !v->is_null()) {
            frameType = text(v).trimmed().toUpper();
            break;
        }
    // "UTA" stands for the whole unified account, so it names no product type; the items' own
    // categories decide then.
    const bool unified = frameType == QLatin1String("UTA");
    if (unified)
        frameType.clear();
    // Holds pointers into the frame's items, which must stay alive until the merge below is done.
    std::vector<const bj::object*> kept;
    for (const bj::value& v : items) {
        const auto* item = v.if_object();
        if (!item)
            continue;
        const QString category = text(*item, "category").trimmed().toUpper();
        const QString type = category.isEmpty() ? frameType : category;
        // An item without a known type is kept, because the caller routes position frames here for
        // futures sessions only. One that names a type without "FUTURES" is dropped.
        if (type.isEmpty() || type.contains(QLatin1String("FUTURES")))
            kept.push_back(item);
    }
    const bool snapshot = action == QLatin1String("snapshot");
    // An empty frame has a meaning only as a snapshot of known extent: an empty USDT-FUTURES
    // snapshot says that no such position is open. Other frames without futures items leave the
    // positions untouched.
    if (kept.empty() && !(snapshot && (unified || !frameType.isEmpty())))
        return;
    // Tells to which product type a held row belongs. A row without the field is judged by its
    // symbol, so BTCUSDT gives USDT-FUTURES; an ending not listed gives an empty text, which
    // matches no frame type.
    const auto productTypeOf = [](const bj::object& row) {
        const QString type = text(row, "productType").trimmed().toUpper();
        if (!type.isEmpty())
            return type;
        const QString symbol = text(row, "symbol").toUpper();
        return symbol.endsWith(QLatin1String("USDT"))   ? QStringLiteral("USDT-FUTURES")
               : symbol.endsWith(QLatin1String("USDC")) ? QStringLiteral("USDC-FUTURES")
                                                        : QString();
    };
    orders.wsMarkPositionUpdated(accountKey);
    // The account's positions by key, in their order: a frame changes the positions it names and no other,
    // unless it is a full snapshot of its product type (or of the whole unified account).
    QStringList order;
    QHash<QString, bj::object> byKey;
    for (const OrderRow& row : orders.futuresPositions().accountRows(accountKey)) {
        // Rows skipped here are gone unless the frame names them again. A snapshot of one product
        // type drops the held rows of that type; one of the unified account drops the held rows
        // when it has no items, and is merged over them otherwise.
        if (snapshot && (unified ? kept.empty() : (!frameType.isEmpty() && productTypeOf(row) == frameType)))
            continue;
        const QString key = positionKey(text(row, "symbol"), text(row, "positionSide"), text(row, "side"));
        if (!byKey.contains(key))
            order << key;
        byKey.insert(key, row);
    }
    for (const bj::object* item : kept) {
        QString type = text(*item, "category").trimmed().toUpper();
        // An item's own category goes first, then the frame's type, then what the symbol suggests.
        if (type.isEmpty())
            type = frameType.isEmpty() ? resolveProductType({}, text(*item, "symbol")) : frameType;
        // Finds the held position by the item's raw names, before mapping, because the mapping
        // needs the held row to fill in what the frame leaves out.
        const QString lookup = positionKey(text(firstOf(*item, {"symbol", "instId"})),
                                           text(firstOf(*item, {"holdSide", "posSide"})), QString());
        const auto held = byKey.constFind(lookup);
        // The held row is read through the iterator before the map is changed below; inserting or
        // removing first could invalidate it.
        const bj::object row = mergeFuturesPosition(*item, held == byKey.cend() ? nullptr : &*held, type);
        // Built from the merged row and may differ from the lookup key, for instance when the side
        // was completed from the held row.
        const QString own = positionKey(text(row, "symbol"), text(row, "positionSide"), text(row, "side"));
        const auto* qty = field(row, "qty");
        // An explicit quantity of 0 closes the position. A missing or null quantity does not, so a
        // partial update keeps the row.
        if (qty && !qty->is_null() && num(qty) == 0) {
            // Removed under both keys, so a position held under the raw one does not linger. The
            // key stays in the order list and is skipped when the rows are collected.
            byKey.remove(own);
            if (!lookup.isEmpty() && lookup != own)
                byKey.remove(lookup);
            continue;
        }
        // New positions go to the end, while known ones keep their place in the list.
        if (!byKey.contains(own))
            order << own;
        byKey.insert(own, row);
    }
    const QString platform = QString::fromLatin1(kPlatform);
    OrderRows rows;
    for (const QString& key : order) {
        auto it = byKey.find(key);
        if (it == byKey.end())
            continue;
        OrderRow row = std::move(*it);
        // Taken out on the first visit: a key can stand twice in the order list when one frame
        // closes and reopens a position, and the second visit then finds nothing.
        byKey.erase(it);
        const QString symbol = text(row, "symbol");
        if (!symbol.isEmpty()) {
            // Same sequence as for an optimistic position: subscribe, apply the last close, then
            // work out the margin ratio from the updated values.
            orders.ensurePositionKlineSubscribed(platform, symbol);
            if (const auto close = orders.lastKlineClose(symbol); close && *close > 0)
                orders.applyPriceToPosition(row, *close);
            orders.applyEquityMarginRatio(row, accountKey);
        }
        rows.push_back(std::move(row));
    }
    replacePositions(orders, accountKey, rows);
}

} // namespace

// Reads one list and sets either rows or a failure text in its result. A refused request does not
// throw, which lets a query of several lists go on with the others. It also keeps the shared
// record of failing lists up to date.
QCoro::Task<BitgetService::ListRead> BitgetService::readList(QString apiKey, QString apiPassphrase,
                                                             QString apiSecret, QString path, QueryParams query,
                                                             QString what)
{
    const QString listKey = listKeyOf(apiKey, path, query);
    ListRead out;
    const BitgetReply r = co_await signedGet(apiKey, apiPassphrase, apiSecret, path, query);
    if (r.ok()) {
        // Spot answers are unpacked by a function of their own; the category in the query tells
        // which one applies.
        const bool spot = query.value(QStringLiteral("category")) == QLatin1String("SPOT");
        if (const auto list = spot ? extractSpotList(*r.body) : extractList(*r.body)) {
            QList<Json> rows;
            for (const bj::value& e : *list)
                rows.append(e);
            out.rows = std::move(rows);
        } else {
            // A successful answer without a list counts as a failure, so the remembered rows are
            // shown instead of an empty list.
            out.failure = what + QStringLiteral(": data is not a list");
            qDebug().noquote() << QStringLiteral("Bitget ") + out.failure;
        }
    } else {
        // The exchange's code when it answered, else the HTTP status, else the transport's text.
        QString reason = r.code();
        if (reason.isEmpty() && r.status != 0)
            reason = QStringLiteral("HTTP ") + QString::number(r.status);
        // The code is put in front of the message unless the message contains it already, so it
        // does not appear twice. An empty code is contained in any message and adds nothing.
        const QString message = r.message();
        out.failure = what + QStringLiteral(": ")
            + (message.contains(reason) ? message : reason + (message.isEmpty() ? QString() : u' ' + message));
        // An error envelope, else the failed request ("fetch open orders(P)" as "fetch open orders error(P)").
        if (r.body && !isOkResponse(*r.body))
            qDebug().noquote() << QStringLiteral("Bitget api error: ") + resolveApiError(*r.body);
        else
            qDebug().noquote() << QStringLiteral("Bitget ") + QString(what).replace(u'(', QStringLiteral(" error("))
                    + QStringLiteral(": ")
                    + (r.status != 0 ? QStringLiteral("HTTP ") + QString::number(r.status) + u' ' + message : message);
    }
    // Works on a copy and writes it back only when this list's state changed. A list that fails
    // twice with the same text, or succeeds twice, sets nothing the second time.
    QHash<QString, QString> failures = m_listFailures.value();
    const bool changed = out.rows ? failures.remove(listKey) > 0 : failures.value(listKey) != out.failure;
    if (!out.rows)
        failures.insert(listKey, out.failure);
    if (changed)
        m_listFailures.set(std::move(failures));
    co_return out;
}

// Called at the end of a query that could show something; an empty list of failures clears the
// entry. A query that throws before this point leaves the earlier entry standing.
void BitgetService::noteKeptFailures(const QString& apiKey, AccountQuery query, QStringList failures)
{
    const QString key = keptFailuresKey(apiKey, query);
    if (failures.isEmpty())
        m_keptFailures.remove(key);
    else
        m_keptFailures.insert(key, std::move(failures));
}

// Gives the failures of the last completed query. An empty result means that its lists were read,
// or that no query has completed yet.
QStringList BitgetService::keptListFailures(const QString& apiKey, AccountQuery query) const
{
    return m_keptFailures.value(keptFailuresKey(apiKey, query));
}

// Takes rows in their mapped form, which is why rowsOrKept returns them later without mapping them
// again.
void BitgetService::rememberList(const QString& listKey, const QList<Json>& rows)
{
    m_lastListRows.insert(listKey, rows);
}

// The rows to show for a list whose read failed. Nullopt means it was never read successfully,
// which differs from an empty list that was read and had no rows.
std::optional<QList<Json>> BitgetService::previousRows(const QString& listKey, ListKind kind) const
{
    const auto it = m_lastListRows.constFind(listKey);
    if (it == m_lastListRows.constEnd())
        return std::nullopt;
    const auto* orders = tryFind<OrderService>();
    // History does not change after the fact, so it is returned as remembered; without an order
    // service there is nothing to compare with either.
    if (kind == ListKind::history || !orders)
        return *it;
    // A row closed since the last read (by a socket event) is not brought back; a row still held is
    // taken as it is held now.
    const OrderRowList& list = kind == ListKind::openOrders       ? orders->futuresOpenOrders()
                               : kind == ListKind::spotOpenOrders ? orders->spotOpenOrders()
                                                                  : orders->futuresPositions();
    // Orders are known by their id. Positions have none, so product type, symbol and side together
    // serve as one.
    auto identity = [kind](const bj::object& row) -> QString {
        if (kind != ListKind::positions)
            return text(row, "orderId").trimmed();
        return text(row, "productType").trimmed().toUpper() + u'|'
            + positionKey(text(row, "symbol"), text(row, "positionSide"), text(row, "side"));
    };
    const QString platform = QString::fromLatin1(kPlatform);
    // The lists hold pointers into current, which is why that copy is kept in a variable until the
    // result is complete.
    QHash<QString, QList<const bj::object*>> held;
    const OrderRows current = list.rows();
    // Rows of every Bitget account are gathered, as the list key does not tell which account the
    // rows belong to.
    for (const OrderRow& row : current)
        if (text(row, "platform").compare(platform, Qt::CaseInsensitive) == 0)
            held[identity(row)].append(&row);
    QList<Json> out;
    for (const Json& row : *it) {
        // An empty identity, or the bare "|" of a position without type and key, cannot be looked
        // up and is dropped, as is a row no longer held.
        const QString id = identity(row.get_object());
        const auto h = held.constFind(id);
        if (id.isEmpty() || id == QLatin1String("|") || h == held.constEnd())
            continue;
        // One account holding it: its current form; several (the same position in two accounts):
        // the last read's.
        out.append(h->size() == 1 ? Json(*h->front()) : row);
    }
    return out;
}

namespace {

// Rows of one list, or those it keeps when its read failed; none when a failed list was never read.
// `answered` counts the lists that gave rows (read now or kept).
template <class Map>
QList<Json> rowsOrKept(const std::optional<QList<Json>>& read, const std::optional<QList<Json>>& kept, int& answered,
                       Map map)
{
    // Fresh rows go through the mapping, which may also filter them by appending nothing.
    // Remembered rows below have been through it already.
    if (read) {
        ++answered;
        QList<Json> rows;
        for (const Json& e : *read)
            map(e, rows);
        return rows;
    }
    // Neither read nor remembered: the list adds no rows and is not counted as answered.
    if (!kept)
        return {};
    ++answered;
    return *kept;
}

// A query of several lists fails only when none of them answered: the others' rows are shown.
void failWhenNoneAnswered(int answered, const QStringList& failures)
{
    // With three failed lists of which one has remembered rows, answered is 1 and the query
    // succeeds; with 0 the first failure is thrown as the reason.
    if (answered == 0 && !failures.isEmpty())
        throw std::runtime_error("Bitget " + failures.first().toStdString());
}

} // namespace

QCoro::Task<QList<Json>> BitgetService::fetchFuturesOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QList<Json> rows;
    QStringList kept;
    int answered = 0;
    // Captures by reference and is awaited on the spot, so the locals outlive each run. Starting
    // several without awaiting them would have them share answered and rows while suspended.
    auto readOne = [&](const QString& type, const char* strategy) -> QCoro::Task<void> {
        const QString path = strategy ? QStringLiteral("/api/v3/trade/unfilled-strategy-orders")
                                      : QStringLiteral("/api/v3/trade/unfilled-orders");
        const QueryParams query = listQuery(type, strategy);
        const QString listKey = listKeyOf(apiKey, path, query);
        const QString what = strategy ? QStringLiteral("fetch strategy orders(%1/%2)").arg(type, QLatin1String(strategy))
                                      : QStringLiteral("fetch open orders(%1)").arg(type);
        const ListRead read = co_await readList(apiKey, apiPassphrase, apiSecret, path, query, what);
        // previousRows is evaluated after the read has finished, so orders closed by a socket
        // event in the meantime are left out already.
        const QList<Json> mine = rowsOrKept(read.rows, previousRows(listKey, ListKind::openOrders), answered,
                                            [&](const Json& e, QList<Json>& out) {
                                                if (!strategy) {
                                                    out.append(mapFuturesOrder(e.get_object(), false, type));
                                                    return;
                                                }
                                                // The answer's rows do not name the strategy list
                                                // they came from here, so it is written into a copy
                                                // before mapping.
                                                const bj::object raw = withStrategy(e, strategy);
                                                bj::object row = mapFuturesOrder(raw, true, type);
                                                if (const auto line = attachedStrategyPayloadLine(row, raw, QStringLiteral("rest-current")))
                                                    qDebug().noquote() << *line;
                                                out.append(std::move(row));
                                            });
        // Only a fresh read is remembered. A failed one leaves the earlier rows in place for the
        // next failure and notes the reason.
        if (read.rows)
            rememberList(listKey, mine);
        else
            kept << read.failure;
        rows.append(mine);
    };
    // Normal orders of the product types come first, then the strategy orders, one request at a
    // time: three requests per product type.
    for (const QString& type : futuresProductTypes())
        co_await readOne(type, nullptr);
    for (const QString& type : futuresProductTypes())
        for (const char* strategy : kStrategyTypes)
            co_await readOne(type, strategy);
    // Must come before the failures are noted, as the list of them is moved away in the next line.
    failWhenNoneAnswered(answered, kept);
    noteKeptFailures(apiKey, AccountQuery::futuresOpenOrders, std::move(kept));
    co_return rows;
}

QCoro::Task<QList<Json>> BitgetService::fetchFuturesOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QList<Json> rows;
    QStringList kept;
    int answered = 0;
    // One seven-day window for every list of the call.
    const qint64 end = Clock::instance().epochMs();
    auto readOne = [&](const QString& type, const char* strategy) -> QCoro::Task<void> {
        const QString path = strategy ? QStringLiteral("/api/v3/trade/history-strategy-orders")
                                      : QStringLiteral("/api/v3/trade/history-orders");
        // The end time is shared, so rows of different product types cover the same span even when
        // the requests take long.
        const QueryParams query = historyQuery(type, strategy, end);
        const QString listKey = listKeyOf(apiKey, path, query);
        const QString what = strategy
            ? QStringLiteral("fetch strategy history(%1/%2)").arg(type, QLatin1String(strategy))
            : QStringLiteral("fetch order history(%1)").arg(type);
        const ListRead read = co_await readList(apiKey, apiPassphrase, apiSecret, path, query, what);
        // Orders still new are open orders, not history.
        const QList<Json> mine = rowsOrKept(read.rows, previousRows(listKey, ListKind::history), answered,
                                            [&](const Json& e, QList<Json>& out) {
                                                bj::object row = strategy
                                                    ? mapFuturesOrder(withStrategy(e, strategy), true, type)
                                                    : mapFuturesOrder(e.get_object(), false, type);
                                                // The status is tested after mapping, so both normal
                                                // and strategy rows are filtered by the program's
                                                // own status text.
                                                if (text(row, "status").toUpper() != QLatin1String("NEW"))
                                                    out.append(std::move(row));
                                            });
        if (read.rows)
            rememberList(listKey, mine);
        else
            kept << read.failure;
        rows.append(mine);
    };
    for (const QString& type : futuresProductTypes())
        co_await readOne(type, nullptr);
    for (const QString& type : futuresProductTypes())
        for (const char* strategy : kStrategyTypes)
            co_await readOne(type, strategy);
    failWhenNoneAnswered(answered, kept);
    noteKeptFailures(apiKey, AccountQuery::futuresOrderHistory, std::move(kept));
    co_return rows;
}

QCoro::Task<QList<Json>> BitgetService::fetchFuturesPositions(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    QList<Json> rows;
    QStringList kept;
    int answered = 0;
    // One list per product type, without a limit or a time window, since the request asks for what
    // is open now.
    for (const QString& type : futuresProductTypes()) {
        QueryParams q;
        q[QStringLiteral("category")] = type;
        const QString path = QStringLiteral("/api/v3/position/current-position");
        const QString listKey = listKeyOf(apiKey, path, q);
        const QString what = QStringLiteral("fetch positions(%1)").arg(type);
        const ListRead read = co_await readList(apiKey, apiPassphrase, apiSecret, path, q, what);
        const QList<Json> mine = rowsOrKept(read.rows, previousRows(listKey, ListKind::positions), answered,
                                            [&](const Json& e, QList<Json>& out) {
                                                bj::object row = mapFuturesPosition(e.get_object(), type);
                                                // Rows with a quantity of 0 are no open positions
                                                // and are not shown or remembered.
                                                if (num(field(row, "qty")) != 0)
                                                    out.append(std::move(row));
                                            });
        if (read.rows)
            rememberList(listKey, mine);
        else
            kept << read.failure;
        rows.append(mine);
    }
    failWhenNoneAnswered(answered, kept);
    noteKeptFailures(apiKey, AccountQuery::futuresPositions, std::move(kept));
    co_return rows;
}

QCoro::Task<QList<Json>> BitgetService::fetchFuturesPositionHistory(QString apiKey, QString apiPassphrase,
                                                                    QString apiSecret)
{
    QList<Json> rows;
    QStringList kept;
    int answered = 0;
    // Rows without a leverage or a return take the account's configured leverage, one settings
    // read per product type and symbol (the read failing leaves their leverage 0).
    QHash<QString, std::optional<bj::object>> settings;
    // Has three states: outer empty, settings not asked for yet; inner empty, asked for without
    // success; both set, settings at hand. One request therefore serves the whole call.
    std::optional<std::optional<bj::object>> settingsData;
    const qint64 end = Clock::instance().epochMs();
    for (const QString& type : futuresProductTypes()) {
        const QString path = QStringLiteral("/api/v3/position/history-position");
        const QueryParams query = historyQuery(type, nullptr, end);
        const QString listKey = listKeyOf(apiKey, path, query);
        const QString what = QStringLiteral("fetch position history(%1)").arg(type);
        const ListRead read = co_await readList(apiKey, apiPassphrase, apiSecret, path, query, what);
        // With no fresh rows there is nothing to map, hence the empty mapping function; the call
        // merely picks up the remembered rows and counts them.
        if (!read.rows) {
            rows.append(rowsOrKept(read.rows, previousRows(listKey, ListKind::history), answered,
                                   [](const Json&, QList<Json>&) {}));
            kept << read.failure;
            continue;
        }
        QList<Json> mine;
        for (const Json& e : *read.rows) {
            const bj::object& raw = e.get_object();
            // Rows that bring what they need are mapped directly and cause no settings request.
            if (!historyNeedsAccountLeverage(raw, type)) {
                mine.append(mapFuturesPositionHistory(raw, type));
                continue;
            }
            // Mapped once without a leverage to learn symbol, margin coin and side, which are
            // needed to look the leverage up.
            const bj::object plain = mapFuturesPositionHistory(raw, type);
            const QString symbol = text(plain, "symbol").trimmed().toUpper();
            // Type, symbol and margin coin together name one leverage setting, so many closed
            // positions of one contract are resolved once.
            const QString cacheKey = type + u'|' + symbol + u'|' + text(plain, "marginCoin");
            if (!settings.contains(cacheKey)) {
                if (!settingsData) {
                    // Set before the request is made: if it fails, the state already says asked,
                    // and the following rows do not send it again.
                    settingsData.emplace();
                    try {
                        const BitgetReply r = co_await signedGet(apiKey, apiPassphrase, apiSecret,
                                                                 QStringLiteral("/api/v3/account/settings"), {});
                        if (r.ok())
                            if (const auto* d = field(*r.body, "data"); d && d->is_object())
                                *settingsData = d->get_object();
                    } catch (const std::exception& err) {
                        qDebug().noquote() << "Bitget fetch account leverage error(" + symbol
                                                  + "): " + QString::fromUtf8(err.what());
                    }
                }
                // An absent setting is stored as well, so the same contract is not searched a
                // second time.
                settings.insert(cacheKey, *settingsData ? accountLeverageConfig(**settingsData, type, symbol)
                                                        : std::nullopt);
            }
            const std::optional<bj::object>& config = settings.value(cacheKey);
            // Side and margin type choose among the leverages of one contract; 0 stands for
            // unknown.
            const double leverage = config ? pickAccountLeverage(*config, text(plain, "positionSide"),
                                                                 text(plain, "marginType"))
                                           : 0;
            // The raw row is mapped again because the leverage takes part in the mapping. Without
            // one, the first result is used as it is.
            mine.append(leverage > 0 ? mapFuturesPositionHistory(raw, type, leverage) : plain);
        }
        ++answered;
        rememberList(listKey, mine);
        rows.append(mine);
    }
    failWhenNoneAnswered(answered, kept);
    noteKeptFailures(apiKey, AccountQuery::futuresPositionHistory, std::move(kept));
    co_return rows;
}

QCoro::Task<QList<Json>> BitgetService::fetchSpotOpenOrders(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    // Returns the inner task directly. The strings are moved into its by-value parameters, so the
    // running coroutine owns them.
    return fetchSpotOrderLists(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret), false);
}

QCoro::Task<QList<Json>> BitgetService::fetchSpotOrderHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    return fetchSpotOrderLists(std::move(apiKey), std::move(apiPassphrase), std::move(apiSecret), true);
}

// Reads the three spot lists for open orders or for history. Unlike the futures queries it starts
// the requests together and collects them afterwards, so the waiting time is about that of the
// slowest.
QCoro::Task<QList<Json>> BitgetService::fetchSpotOrderLists(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                           bool history)
{
    QList<Json> rows;
    QStringList kept;
    int answered = 0;
    // Normal, trigger and TP/SL strategy orders, asked for at the same time; a strategy order already
    // listed is one row.
    struct Slot
    {
        // Null for the list of normal orders, else the strategy kind.
        const char* strategy;
        QString listKey;
    };
    QList<Slot> parts;
    std::vector<QCoro::Task<ListRead>> reads;
    // The cast gives the null entry the same type as the other two, which the initializer list
    // needs.
    for (const char* strategy : {static_cast<const char*>(nullptr), kStrategyTypes[0], kStrategyTypes[1]}) {
        const QString path = history ? (strategy ? QStringLiteral("/api/v3/trade/history-strategy-orders")
                                                 : QStringLiteral("/api/v3/trade/history-orders"))
                                     : (strategy ? QStringLiteral("/api/v3/trade/unfilled-strategy-orders")
                                                 : QStringLiteral("/api/v3/trade/unfilled-orders"));
        // Spot history is asked for without a time window, in contrast to futures history.
        const QueryParams query = listQuery(QStringLiteral("SPOT"), strategy);
        const QString what = strategy ? (history ? QStringLiteral("fetch spot plan history(%1)")
                                                 : QStringLiteral("fetch spot plan orders(%1)"))
                                            .arg(QLatin1String(strategy))
                                      : (history ? QStringLiteral("fetch spot order history")
                                                 : QStringLiteral("fetch spot open orders"));
        parts.append({strategy, listKeyOf(apiKey, path, query)});
        // QCoro tasks run from the moment they are created, so storing the task here has already
        // sent its request.
        reads.push_back(readList(apiKey, apiPassphrase, apiSecret, path, query, what));
    }
    // Every read is awaited before a failure of one goes on.
    QList<ListRead> done;
    std::exception_ptr failure;
    for (auto& read : reads) {
        try {
            // Awaited in the order they were started, so a result's index equals that of its entry
            // in parts.
            done.append(co_await std::move(read));
        } catch (...) {
            // The first exception is the one reported; later ones are dropped, but their reads are
            // still awaited.
            if (!failure)
                failure = std::current_exception();
            // An empty result fills the place, so the indexes of done and parts stay in step.
            done.append(ListRead{});
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const Slot& slot = parts[i];
        const ListRead& read = done[i];
        const QList<Json> mine = rowsOrKept(read.rows, previousRows(slot.listKey, history ? ListKind::history : ListKind::spotOpenOrders), answered,
                                            [&](const Json& e, QList<Json>& out) {
                                                out.append(slot.strategy ? mapSpotOrder(withStrategy(e, slot.strategy), true)
                                                                         : mapSpotOrder(e.get_object(), false));
                                            });
        if (read.rows)
            rememberList(slot.listKey, mine);
        else
            kept << read.failure;
        for (const Json& row : mine) {
            // History rows are appended as they come. Open orders go through putOpenOrder, so an
            // order in both the normal and a strategy list is shown once, in the form of the later
            // list.
            if (history)
                rows.append(row);
            else
                putOpenOrder(rows, row.get_object());
        }
    }
    failWhenNoneAnswered(answered, kept);
    noteKeptFailures(apiKey, history ? AccountQuery::spotOrderHistory : AccountQuery::spotOpenOrders, std::move(kept));
    co_return rows;
}

QCoro::Task<QList<Json>> BitgetService::fetchSpotTradeHistory(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    const QString path = QStringLiteral("/api/v3/trade/fills");
    const QueryParams query = listQuery(QStringLiteral("SPOT"));
    const QString listKey = listKeyOf(apiKey, path, query);
    const QString what = QStringLiteral("fetch spot trades");
    const ListRead read = co_await readList(apiKey, apiPassphrase, apiSecret, path, query, what);
    // Only one list is involved, so this ends as 0 or 1: a failed read throws unless remembered
    // trades can be shown in its place.
    int answered = 0;
    const QList<Json> rows = rowsOrKept(read.rows, previousRows(listKey, ListKind::history), answered,
                                        [](const Json& e, QList<Json>& out) { out.append(mapSpotTrade(e.get_object())); });
    if (read.rows)
        rememberList(listKey, rows);
    failWhenNoneAnswered(answered, read.rows ? QStringList() : QStringList{read.failure});
    // A failure covered by remembered rows is still noted, so the caller can learn that the trades
    // are not fresh.
    noteKeptFailures(apiKey, AccountQuery::spotTradeHistory, read.rows ? QStringList() : QStringList{read.failure});
    co_return rows;
}

// Private-socket events ----------------------------------------------------------------------------

void BitgetService::handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures)
{
    // The raw frame, at most once a second per account and market.
    const QString market = isFutures ? QStringLiteral("futures") : QStringLiteral("spot");
    const qint64 now = Clock::instance().nowMs();
    // A new key starts at 0, which lets the first frame of an account and market through to the
    // log at once.
    qint64& last = m_rawFrameLoggedAt[market + u'|' + accountKey];
    if (last == 0 || now - last >= kRawFrameLogGapMs) {
        last = now;
        qDebug().noquote() << "[Bitget][user-ws][" + market + "][" + accountKey + "] raw=" + QString::fromUtf8(frame.left(2000));
    }
    auto* orders = tryFind<OrderService>();
    // Without an order service or an account to write to, the frame has no effect beyond the log
    // above.
    if (!orders || accountKey.trimmed().isEmpty())
        return;
    applyUserEvent(*orders, accountKey, decodeWsPayload(frame, isText), isFutures);
}

// Routes one decoded frame by its topic to order, position and trade lists. Items carry their own
// market, so one frame can change spot and futures lists alike.
void BitgetService::applyUserEvent(OrderService& orders, const QString& accountKey, const bj::value& frame,
                                   bool isFutures)
{
    const auto* msg = frame.if_object();
    if (!msg)
        return;
    const auto* arg = field(*msg, "arg");
    const auto* data = field(*msg, "data");
    if (data && data->is_object()) {
        // One item sent as a map stands for a list of one.
        bj::object wrapped = *msg;
        // The wrapped frame has an array, so the call below goes down this path once and does not
        // recurse further.
        wrapped["data"] = bj::array{*data};
        applyUserEvent(orders, accountKey, bj::value(std::move(wrapped)), isFutures);
        return;
    }
    // Frames without an arg object, such as plain answers, name no topic and are ignored.
    if (!arg || !arg->is_object())
        return;
    // Anything else than a list or a map holds no items (a snapshot of nothing).
    static const bj::value noItems = bj::array();
    // Points to the static empty list, so the code below can rely on an array; an empty position
    // snapshot is still passed on this way.
    if (!data || !data->is_array())
        data = &noItems;
    const QString topic = userTopic(arg->get_object());
    const QString label = orders.wsResolveAccountLabel(accountKey);
    const QString platform = QString::fromLatin1(kPlatform);
    // The frame's product type stands in for an item's missing category; the unified account's "UTA" names none.
    QString frameType = text(firstOf(arg->get_object(), {"category", "instType", "productType"})).trimmed().toUpper();
    if (frameType == QLatin1String("UTA"))
        frameType.clear();
    const auto categoryOf = [&frameType](const bj::object& item) {
        const QString c = text(item, "category").trimmed().toUpper();
        return c.isEmpty() ? frameType : c;
    };
    // Each item goes to the lists of its own market, whichever session brought it; an item naming none
    // belongs to the session's market.
    const auto isSpotItem = [isFutures](const QString& category) {
        return category.isEmpty() ? !isFutures : !category.contains(QLatin1String("FUTURES"));
    };
    if (topic == QLatin1String("order") || topic == QLatin1String("strategy-order")) {
        const bool plan = topic == QLatin1String("strategy-order");
        bool futuresTouched = false;
        bool positionsChanged = false;
        for (const bj::value& v : data->get_array()) {
            const auto* item = v.if_object();
            if (!item)
                continue;
            const QString category = categoryOf(*item);
            const bool spotItem = isSpotItem(category);
            // A row without a product type could not be cancelled: the symbol tells it.
            const QString type = spotItem || !category.isEmpty() ? category
                                                                 : resolveProductType({}, text(*item, "symbol"));
            // The row is mapped before the guard is asked, because the guard gets the finished row
            // along with the event.
            const OrderRow row = spotItem
                ? decoratedRow(mapSpotOrderFromWs(*item, plan), accountKey, label, platform)
                : decoratedRow(mapFuturesOrder(*item, plan, type), accountKey, label, platform);
            // An event that is not admitted changes no list, position or trade.
            if (!RestoredOrderPushes::of(orders).admit(orders, orderEventOf(accountKey, *item, plan, category), platform,
                                                       spotItem ? orders.spotOpenOrders() : orders.futuresOpenOrders(), row))
                continue;
            if (spotItem) {
                // An active order is written to the open list. A finished one leaves it and goes
                // to the history.
                if (isActiveSpotOrderStatus(text(row, "status"))) {
                    orders.wsUpsertOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, row);
                } else {
                    // A price the user just moved stays shown until the exchange's own row replaces it.
                    if (!hasOptimisticAmendRow(orders, accountKey, row))
                        orders.wsRemoveOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, row);
                    // Written to the history even when the open row was left standing for a local
                    // amend, so the finished order is not lost.
                    orders.wsUpsertOrderByAccount(orders.mutableSpotOrderHistory(), accountKey, row);
                }
                // An order item that carries its last fill is a trade as well.
                if (num(firstOf(*item, {"fillQuantity", "fillSize", "lastFillQty", "baseVolume"})) > 0)
                    orders.wsUpsertOrderByAccount(orders.mutableSpotTradeHistory(), accountKey,
                                                  decoratedRow(mapSpotTradeFromWs(*item), accountKey, label, platform));
                continue;
            }
            futuresTouched = true;
            if (plan)
                if (const auto line = attachedStrategyPayloadLine(row, *item, QStringLiteral("ws-orders-algo")))
                    qDebug().noquote() << *line;
            // The operator stops after a successful close, and the two functions exclude each
            // other through closesPosition, so one event moves a position at most once.
            if (applyOptimisticClose(orders, accountKey, row) || upsertOptimisticPosition(orders, accountKey, row))
                positionsChanged = true;
            if (isActiveFuturesOrderStatus(text(row, "status"))) {
                orders.wsUpsertOrderByAccount(orders.mutableFuturesOpenOrders(), accountKey, row);
            } else {
                // Taken out of the open orders before it enters the history; the scheduled refresh
                // then brings in what the exchange itself reports.
                orders.wsRemoveOrderByAccount(orders.mutableFuturesOpenOrders(), accountKey, row);
                orders.wsUpsertOrderByAccount(orders.mutableFuturesOrderHistory(), accountKey, row);
                orders.refresh().wsScheduleFuturesSnapshotRefresh(accountKey, true);
            }
        }
        // Done once after the loop, when the open orders of the whole frame are in place, so
        // positions take their prices from the final state. The flag says whether a position was
        // changed here.
        if (futuresTouched)
            orders.wsSyncPositionsTpSl(accountKey, positionsChanged);
        return;
    }
    // Position frames count on the futures session only; on a spot session they fall through and
    // have no effect.
    if (topic == QLatin1String("position") && isFutures) {
        applyPositionFrame(orders, accountKey, *msg, arg->get_object(), data->get_array());
        return;
    }
    if (topic == QLatin1String("fill")) {
        // Futures fills change nothing here: the position and order frames carry them.
        for (const bj::value& v : data->get_array())
            if (const auto* item = v.if_object(); item && isSpotItem(categoryOf(*item)))
                orders.wsUpsertOrderByAccount(orders.mutableSpotTradeHistory(), accountKey,
                                              decoratedRow(mapSpotTradeFromWs(*item), accountKey, label, platform));
    }
}

} // namespace morvi

// Keys, account mode, balances and the private socket of a Bitget account.
namespace morvi {

using namespace bitget;

namespace {

using exchange_kit::keyCheckFailure;

Json permissionFailure(const QString& message)
{
    return exchange_kit::permissionCheckResult(1, message, false, false);
}

// The text of an account request that did not succeed. An error status (or a time-out) is the HTTP
// client's failure: its JSON body's error, else its body's text, else its own text. Otherwise a JSON
// body's error, else "verify_failed".
QString replyError(const BitgetReply& r)
{
    if (r.status >= 300 || r.timedOut) {
        if (r.body)
            return resolveApiError(*r.body);
        if (const QString body = r.text.trimmed(); !body.isEmpty())
            return body;
        if (!r.error.trimmed().isEmpty())
            return r.error;
    } else if (r.body) {
        return resolveApiError(*r.body);
    }
    return lookUpText(QStringLiteral("verify_failed"));
}

} // namespace

// Account mode -------------------------------------------------------------------------------------

QCoro::Task<Json> BitgetService::detectAccountMode(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    // The unified account request comes first. When it succeeds the account counts as unified;
    // otherwise the classic request below is tried, and if both fail the mode is "unknown" with
    // status 1.
    const BitgetReply info = co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v3/account/info"), {});
    if (info.status != 0 && info.body && isOkResponse(*info.body)) {
        // The settings only refine the mode's name. If they cannot be read, "unified" stands,
        // since the first request has already proved the kind of account.
        QString mode = QStringLiteral("unified");
        const BitgetReply settings =
            co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v3/account/settings"), {});
        if (settings.ok())
            if (const auto* d = settings.data(); d && d->is_object())
                if (const QString m = text(d->get_object(), "accountMode").trimmed().toLower(); !m.isEmpty())
                    mode = m;
        bj::object out;
        out["status"] = 0;
        out["mode"] = jsonText(mode);
        out["isUnified"] = true;
        // Holds the whole reply, code included, and not just its data field. verifyApiPermissions
        // depends on that: it tests the code again and unpacks data itself.
        out["data"] = *info.body;
        co_return Json(std::move(out));
    }
    const BitgetReply classic =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v2/spot/account/info"), {});
    if (classic.status != 0 && classic.body && isOkResponse(*classic.body)) {
        bj::object out;
        out["status"] = 0;
        out["mode"] = "classic";
        out["isUnified"] = false;
        out["data"] = *classic.body;
        co_return Json(std::move(out));
    }
    bj::object out;
    out["status"] = 1;
    out["mode"] = "unknown";
    out["isUnified"] = false;
    // The message comes from the classic request; the reason the unified one failed is not passed
    // on.
    out["message"] = jsonText(replyError(classic));
    co_return Json(std::move(out));
}

QCoro::Task<Json> BitgetService::getUnifiedAccountUpgradeStatus(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    const BitgetReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v2/spot/account/upgrade-status"), {});
    bj::object out;
    // A failed query gives status 1, while an answer without a status text gives status 0;
    // upgradeStatus is "unknown" in both, so a caller has to read status to tell them apart.
    if (r.status == 0 || !r.body || !isOkResponse(*r.body)) {
        out["status"] = 1;
        out["upgradeStatus"] = "unknown";
        out["message"] = jsonText(replyError(r));
        co_return Json(std::move(out));
    }
    const auto* d = r.data();
    // Missing or odd data becomes an empty object, so the texts read from it are simply empty.
    const bj::object data = d && d->is_object() ? d->get_object() : bj::object();
    const QString status = text(data, "status").trimmed().toLower();
    out["status"] = 0;
    out["upgradeStatus"] = jsonText(status.isEmpty() ? QStringLiteral("unknown") : status);
    out["reason"] = jsonText(text(data, "reason").trimmed());
    out["data"] = *r.body;
    co_return Json(std::move(out));
}

QCoro::Task<Json> BitgetService::requestUnifiedAccountUpgrade(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    // The request has no parameters; the empty object is sent and signed as "{}".
    const BitgetReply r =
        co_await signedPost(apiKey, apiPassphrase, apiSecret, JsonObject(), QStringLiteral("/api/v2/spot/account/upgrade"));
    if (r.status != 0 && r.body && isOkResponse(*r.body)) {
        bj::object out;
        out["status"] = 0;
        out["data"] = *r.body;
        co_return Json(std::move(out));
    }
    co_return keyCheckFailure(replyError(r));
}

QCoro::Task<std::optional<JsonObject>> BitgetService::fetchUnifiedAccountSettings(QString apiKey, QString apiPassphrase,
                                                                                  QString apiSecret, QString* error)
{
    const BitgetReply r =
        co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v3/account/settings"), {});
    if (r.status != 0 && r.body && isOkResponse(*r.body)) {
        const auto* d = r.data();
        // An answer without a data object gives empty settings, which is a success; nullopt is
        // kept for failure.
        co_return d && d->is_object() ? JsonObject(d->get_object()) : JsonObject();
    }
    // The error pointer is optional. It is written on failure only, so after a success it holds
    // what the caller put there.
    if (error)
        *error = r.status != 0 && r.body ? resolveApiError(*r.body) : lookUpText(QStringLiteral("verify_failed"));
    co_return std::nullopt;
}

QCoro::Task<BitgetHoldModeAnswer> BitgetService::fetchHoldMode(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    BitgetHoldModeAnswer out;
    const std::optional<JsonObject> settings = co_await fetchUnifiedAccountSettings(apiKey, apiPassphrase, apiSecret, &out.error);
    // On failure holdMode stays empty and error has the reason. After a success holdMode can still
    // be empty, when the settings do not name one.
    if (settings)
        out.holdMode = text(*settings, "holdMode").trimmed().toLower();
    co_return out;
}

// Keys and balances ------------------------------------------------------------------------------

QCoro::Task<Json> BitgetService::verifyApiKey(QString apiKey, QString apiSecret, QString apiPassphrase)
{
    // The parameters come as key, secret, passphrase, while the sibling methods take the
    // passphrase second. All are strings, so a mix-up would compile.
    if (apiPassphrase.trimmed().isEmpty())
        co_return keyCheckFailure(lookUpText(QStringLiteral("missing_api_passphrase")));
    const Json mode = co_await detectAccountMode(apiKey, apiPassphrase, apiSecret);
    // A missing status is read as 1, so an incomplete result counts as a failure. The result
    // already has status and message and is handed on as it is.
    if (JsonRead::integer(mode, "status", 1) != 0)
        co_return mode;
    if (!JsonRead::boolean(mode, "isUnified")) {
        // The key works, but a classic account is refused. accountMode is added so the caller can
        // tell this case from a wrong key.
        Json out = keyCheckFailure(lookUpText(QStringLiteral("bitget_classic_account_upgrade_required")));
        out.as_object()["accountMode"] = "classic";
        co_return out;
    }
    bj::object out;
    out["status"] = 0;
    out["message"] = "";
    out["accountMode"] = JsonRead::field(mode, "mode");
    out["data"] = JsonRead::field(mode, "data");
    co_return Json(std::move(out));
}

QCoro::Task<Json> BitgetService::verifyApiPermissions(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    if (apiPassphrase.trimmed().isEmpty())
        co_return permissionFailure(lookUpText(QStringLiteral("missing_api_passphrase")));
    const Json mode = co_await detectAccountMode(apiKey, apiPassphrase, apiSecret);
    if (JsonRead::integer(mode, "status", 1) != 0) {
        // The detection's own message is preferred, with a general text when it is empty, so the
        // user does not get a blank failure.
        const QString m = JsonRead::str(mode, "message");
        co_return permissionFailure(m.isEmpty() ? lookUpText(QStringLiteral("verify_failed")) : m);
    }
    if (!JsonRead::boolean(mode, "isUnified"))
        co_return permissionFailure(lookUpText(QStringLiteral("bitget_classic_account_upgrade_required")));
    // Refers into mode, which lives until the function ends.
    const Json& info = JsonRead::field(mode, "data");
    if (!info.is_object())
        co_return permissionFailure(lookUpText(QStringLiteral("permission_check_invalid_result")));
    if (!isOkResponse(info.get_object()))
        co_return permissionFailure(resolveApiError(info.get_object()));
    const auto* d = field(info.get_object(), "data");
    // A reply without a data object is judged as one without permissions listed, not treated as a
    // separate error.
    co_return resolveUtaPermissionInfo(d && d->is_object() ? d->get_object() : bj::object(),
                                       lookUpText(QStringLiteral("bitget_uta_trading_permission_required")));
}

QCoro::Task<QList<Json>> BitgetService::fetchUserBalanceList(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                             bool)
{
    // Two attempts at most, the second only after status 429, the HTTP code for too many requests,
    // and a pause.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const BitgetReply r =
            co_await signedGet(apiKey, apiPassphrase, apiSecret, QStringLiteral("/api/v3/account/assets"), {});
        if (r.status == 429 && attempt == 0) {
            co_await sleepFor(kBalanceRetryWaitMs);
            continue;
        }
        // Stricter than elsewhere: it takes exactly HTTP 200 and the code "00000". A failure is
        // logged and gives an empty list, which the caller cannot tell from an account without
        // balances.
        if (r.status != 200 || !r.body || text(*r.body, "code") != QLatin1String("00000")) {
            qDebug().noquote() << "Bitget fetch balance error: " + r.message();
            co_return {};
        }
        co_return balanceReplyRows(*r.body);
    }
    co_return {};
}

std::optional<QList<Json>> BitgetService::parseUserBalanceList(const QByteArray& frame, bool isText)
{
    return parseBalanceFrame(decodeWsPayload(frame, isText));
}

QCoro::Task<void> BitgetService::requestUserBalance(QString, QString, QString, bool, QString wsKey)
{
    // Sends a subscription instead of a request, so the balances arrive later as frames for
    // parseUserBalanceList. The credentials go unused; the socket has to be logged in already.
    co_await sendOn(wsKey, buildBalanceSubscribe());
}

// The private socket -------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> BitgetService::createUserListenKey(QString, bool)
{
    // No listen key at Bitget: any text lets the session go on.
    co_return QString::number(Clock::instance().epochMs());
}

// Nothing to extend, because the text from createUserListenKey is not known to the exchange.
QCoro::Task<void> BitgetService::keepAliveUserListenKey(QString, bool, QString)
{
    co_return;
}

QString BitgetService::resolveUserWsUrl()
{
    // The configured address goes first, with the built-in one as a fallback.
    return exchange_kit::catalogueValueOr(QStringLiteral("spot_user_ws"), kPlatform, kPrivateWsUrl);
}

QString BitgetService::buildUserWsUrl(bool, const QString&)
{
    // Spot and futures sessions use the same address, and the listen key does not go into it.
    return resolveUserWsUrl();
}

QString BitgetService::buildUserWsKey(const QString& accountKey, bool isFutures)
{
    // The market is part of the key, so an account can have two sockets to the one address: "acc1"
    // gives "acc1_bitget_spot_user" and "acc1_bitget_futures_user".
    return accountKey + (isFutures ? QStringLiteral("_bitget_futures_user") : QStringLiteral("_bitget_spot_user"));
}

// Logs in on an open socket and returns once the exchange has confirmed; a refusal, a broken
// socket or silence ends in an exception. The socket must have been connected under wsKey
// beforehand.
QCoro::Task<void> BitgetService::loginWs(QString apiKey, QString apiPassphrase, QString apiSecret, QString wsKey)
{
    // Taken from the synchronised clock, because the login is signed with the time just like a
    // REST request.
    const qint64 ts = co_await BitgetTimeSync::currentTimestampMs(restBase());
    auto* stream = WebSocketService::to().stream(wsKey);
    if (!stream)
        throw std::runtime_error("Bitget private WS stream is not available");
    // Shared ownership, as the signal handlers and the queued call may still refer to these after
    // this coroutine has moved on.
    auto done = std::make_shared<AsyncCompleter>();
    auto event = std::make_shared<std::optional<bj::value>>();
    auto error = std::make_shared<QString>();
    // Resumed from the event loop, never from inside the socket's own signal.
    auto finish = [this, done] { QMetaObject::invokeMethod(this, [done] { done->complete(); }, Qt::QueuedConnection); };
    // Listening before the message leaves, so a fast answer is not missed.
    const auto listener = connect(stream, &WebSocketMessageStream::received, this,
                                  [event, error, finish](const QByteArray& data, bool isText) {
                                      // The first outcome stands; what arrives after it is
                                      // ignored.
                                      if (*event || !error->isEmpty())
                                          return;
                                      bj::value v = decodeWsPayload(data, isText);
                                      // Other frames that come in during the wait are not the
                                      // answer and do not end it.
                                      if (!isWsLoginEvent(v))
                                          return;
                                      *event = std::move(v);
                                      finish();
                                  });
    const auto failed = connect(stream, &WebSocketMessageStream::failed, this, [event, error, finish](const QString& e) {
        if (*event || !error->isEmpty())
            return;
        *error = e.isEmpty() ? QStringLiteral("Bitget private WS error") : e;
        finish();
    });
    // A socket that ends gives neither an answer nor an error text, so it is reported below with
    // the timeout's message.
    const auto ended = connect(stream, &WebSocketMessageStream::ended, this, finish);
    // Ends the wait when no answer comes, without setting an error; the missing event is what
    // shows the timeout afterwards.
    ScopedTimer timer = Clock::singleShot(kWsLoginWaitMs, this, finish);
    std::exception_ptr sendFailure;
    try {
        co_await sendOn(wsKey, buildWsLoginMessage(apiKey, apiPassphrase, apiSecret, QString::number(ts)));
        co_await done->wait();
    } catch (...) {
        // Held back so the three connections are cut first. Otherwise a failed login would leave
        // its handlers on the stream, and each new try would add more.
        sendFailure = std::current_exception();
    }
    disconnect(listener);
    disconnect(failed);
    disconnect(ended);
    if (sendFailure)
        std::rethrow_exception(sendFailure);
    // Error texts can repeat parts of the login message, so the credentials are scrubbed before
    // they enter an exception.
    const QStringList secrets{apiKey, apiSecret, apiPassphrase};
    // Checked in this order: a socket error, no answer at all, then an answer that refuses the
    // login. The event is read only after the test that it exists.
    if (!error->isEmpty())
        throw std::runtime_error(scrub(*error, secrets).toStdString());
    if (!*event)
        throw std::runtime_error("Bitget private WS login timed out");
    if (!isWsLoginSuccess(**event))
        throw std::runtime_error(scrub(wsLoginFailure(**event), secrets).toStdString());
}

QCoro::Task<void> BitgetService::initUserWs(QString apiKey, QString apiPassphrase, QString apiSecret, bool isFutures,
                                            QString wsKey)
{
    // A failed login throws, so the subscription below is not sent on a socket that is not logged
    // in.
    co_await loginWs(apiKey, apiPassphrase, apiSecret, wsKey);
    co_await sendOn(wsKey, buildPrivateSubscribe(isFutures));
    qDebug().noquote() << "[Bitget][UserWS][subscribe] isFutures=" + QString::fromLatin1(isFutures ? "true" : "false");
}

// Tries an account's keys on a socket made for the purpose and reports whether login and
// subscription went through. Failures inside the socket part are logged and come back as false.
QCoro::Task<bool> BitgetService::loginHandle(Json account)
{
    const QString apiKey = JsonRead::str(account, "apiKey").trimmed();
    const QString apiSecret = JsonRead::str(account, "apiSecret").trimmed();
    const QString apiPassphrase = JsonRead::str(account, "apiPassphrase").trimmed();
    // Incomplete credentials end the check before a request or a socket is started.
    if (apiKey.isEmpty() || apiSecret.isEmpty() || apiPassphrase.isEmpty())
        co_return false;
    const bool isFutures = exchange_kit::isFuturesMarketMode();
    (void)co_await fetchUserBalanceList(apiKey, apiPassphrase, apiSecret, isFutures);
    // An account without a platform field takes the Bitget name; one with a blank field gets it
    // when the account key is built below.
    const QString platform = JsonRead::str(account, "platform", QString::fromLatin1(kPlatform)).trimmed();
    // A check socket of its own per key, never an account's live socket nor one shared by all checks;
    // the key's digest, not the key, names it.
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(apiKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    const QString accountKey = (platform.isEmpty() ? QString::fromLatin1(kPlatform) : platform) + QStringLiteral("::")
        + QString::fromLatin1(kPlatform) + QStringLiteral("_check_") + tag;
    const auto listenKey = co_await createUserListenKey(apiKey, isFutures);
    const QString url = resolveUserWsUrl();
    if (!listenKey || listenKey->isEmpty() || url.isEmpty())
        co_return false;
    const QString wsKey = buildUserWsKey(accountKey, isFutures);
    bool ok = false;
    try {
        WsConnectOptions options;
        options.appPingMessage = QStringLiteral("ping");
        options.appPongMessage = QStringLiteral("pong");
        // A ping every 30 seconds, with 40 seconds allowed for the pong.
        options.appPingIntervalMs = 30'000;
        options.appPongTimeoutMs = 40'000;
        co_await WebSocketService::to().connect(wsKey, url, options);
        // The end of connect is not taken as proof of an open socket, so the state is asked for
        // before the login is sent.
        if (!WebSocketService::to().isConnected(wsKey))
            throw std::runtime_error("private socket did not open");
        co_await initUserWs(apiKey, apiPassphrase, apiSecret, isFutures, wsKey);
        // Reached after the login was confirmed and the subscription sent; an exception before it
        // leaves the result false.
        ok = true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Bitget loginHandle error: "
                                  + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret, apiPassphrase});
    }
    // The check socket is the check's own: closed whatever the outcome.
    closeSocket(wsKey);
    co_return ok;
}

// Hands the call to the service, looked up at the moment of use, so the forwarder itself keeps no
// reference to it. The credentials come in the same order as there, passphrase before secret.
QCoro::Task<Json> BitgetAccountModeForwarder::detectAccountMode(QString apiKey, QString apiPassphrase, QString apiSecret)
{
    co_return co_await BitgetService::to().detectAccountMode(apiKey, apiPassphrase, apiSecret);
}

QCoro::Task<Json> BitgetAccountModeForwarder::requestUnifiedAccountUpgrade(QString apiKey, QString apiPassphrase,
                                                                          QString apiSecret)
{
    co_return co_await BitgetService::to().requestUnifiedAccountUpgrade(apiKey, apiPassphrase, apiSecret);
}

QCoro::Task<Json> BitgetAccountModeForwarder::getUnifiedAccountUpgradeStatus(QString apiKey, QString apiPassphrase,
                                                                            QString apiSecret)
{
    co_return co_await BitgetService::to().getUnifiedAccountUpgradeStatus(apiKey, apiPassphrase, apiSecret);
}

} // namespace morvi
