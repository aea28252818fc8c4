/*
 * Talks to Bybit's v5 REST interface and sockets and feeds a private account's events into the
 * order service's lists. REST calls pass through signedGet, signedPost or publicGet into send,
 * whose BybitReply the callers test. A private socket must log in through initUserWs before its
 * topics are subscribed; handleUserWsEvent then passes its frames to the order, position and
 * execution handlers. Fills are shown at once as optimistic positions, until a position frame or a
 * scheduled refresh replaces them. Members of the service remember login state, applied order
 * events and the time of the last position write.
 */
#include "common/services/bybit/bybit_service.h"

#include <QDebug>
#include <QPointer>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/account/key_check_reason.h"
#include "common/services/bybit/bybit_account_rows.h"
#include "common/services/bybit/bybit_futures_orders.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/candle_rows.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/exchange_rest_call.h"
#include "common/services/http_service.h"
#include "common/services/market_data/depth_book_model.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/restored_order_pushes.h"
#include "common/services/order_service.h"
#include "common/services/web_socket_service.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bybit;

QString BybitReply::message() const
{
    // A message field in the body outranks the transport error, so the exchange's own wording is
    // shown when there is one. The generic text is left for a reply that has neither.
    if (body && (body->contains("retMsg") || body->contains("msg")))
        return resolveApiError(*body);
    return error.isEmpty() ? lookUpText(QStringLiteral("bybit_api_error")) : error;
}

const bj::object& BybitReply::result() const
{
    // The shared empty object lets callers read fields without a null test. In the other case the
    // reference points into this reply, so the reply must outlive it.
    static const bj::object empty;
    if (!body)
        return empty;
    const auto* r = field(*body, "result");
    return r && r->is_object() ? r->get_object() : empty;
}

BybitService::BybitService()
    : MarketSocketService({kMarketWsKey, kFuturesMarketWsKey, kKlineWsKey, kFuturesKlineWsKey})
{
}
BybitService::~BybitService() = default;

BybitService& BybitService::to()
{
    return find<BybitService>();
}

void BybitService::onClose()
{
    closeMarketSockets();
}

QString BybitService::restBase()
{
    return exchange_kit::restBaseOf(kRestBaseKey, kPlatform);
}

QCoro::Task<BybitReply> BybitService::send(bool post, QString url, QByteArray body,
                                           QList<QPair<QString, QString>> headers, QStringList secrets, QString label)
{
    // The parameters are taken by value because the coroutine is suspended during the call, when
    // the caller's temporaries may be gone. The secrets are passed on without a move, as the log
    // line below still needs them.
    ExchangeRestAnswer answer = co_await callExchangeRest(post, std::move(url), std::move(body), std::move(headers), secrets,
                                                          lookUpText(QStringLiteral("bybit_api_error")));
    BybitReply out;
    // The answer is moved into the base part of the reply, so that the reply's own readers, such
    // as message, work on it.
    static_cast<ExchangeRestAnswer&>(out) = std::move(answer);
    // Only failures are logged. The message text comes from outside, so it goes through scrub
    // together with the key, secret and signature of the call.
    if (!out.ok())
        qDebug().noquote() << "[Bybit][rest] " + label + " status=" + QString::number(out.status)
                                  + " code=" + (out.code() ? QString::number(*out.code()) : QStringLiteral("-"))
                                  + " error=" + scrub(out.message(), secrets);
    co_return out;
}

namespace {

// The timestamp must be the very text that was signed, and the window the same kRecvWindow that
// the signature covers. If either differs, Bybit computes another signature and refuses the call.
QList<QPair<QString, QString>> signedHeaders(const QString& apiKey, const QString& timestamp, const QString& signature)
{
    return {{QStringLiteral("X-BAPI-API-KEY"), apiKey},
            {QStringLiteral("X-BAPI-TIMESTAMP"), timestamp},
            {QStringLiteral("X-BAPI-RECV-WINDOW"), QString::fromLatin1(kRecvWindow)},
            {QStringLiteral("X-BAPI-SIGN"), signature},
            {QStringLiteral("X-BAPI-SIGN-TYPE"), QString::fromLatin1(kSignType)},
            {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

// The body is signed as the bytes that will be sent, without a detour through QString.
QString signBody(const QString& apiKey, const QByteArray& body, const QString& apiSecret, const QString& timestamp)
{
    char hex[64];
    signRequestUtf8(apiKey.toUtf8(), body, apiSecret.toUtf8(), timestamp.toUtf8(), hex);
    return QString::fromLatin1(hex, 64);
}

// A signed call without a key or a secret: nothing is sent.
BybitReply missingKeysReply()
{
    BybitReply skipped;
    skipped.skipped = true;
    skipped.error = lookUpText(QStringLiteral("account_exception"));
    return skipped;
}

} // namespace

QCoro::Task<BybitReply> BybitService::signedGet(QString apiKey, QString apiSecret, QString path, QueryParams query)
{
    // Trimming comes before the test, so a key made of blanks counts as missing and nothing is
    // sent.
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        co_return missingKeysReply();
    const QString base = restBase();
    // One text serves for the signature and for the URL; building it twice in different ways would
    // break the signature. An empty query is signed as an empty payload and adds no question mark
    // to the URL.
    const QString queryText = sortedQueryText(query);
    // Read just before signing, because the exchange accepts the request only within the 5000 ms
    // window around this time.
    const QString timestamp = QString::number(Clock::instance().epochMs());
    const QString signature = signRequest(apiKey, queryText, apiSecret, timestamp);
    const QString url = base + path + (queryText.isEmpty() ? QString() : u'?' + queryText);
    QStringList secrets;
    // The signature is listed next to the key and the secret, so that send can scrub all three
    // from its log line.
    secrets << apiKey << apiSecret << signature;
    co_return co_await send(false, url, QByteArray(), signedHeaders(apiKey, timestamp, signature), secrets,
                            QStringLiteral("GET ") + path);
}

QCoro::Task<BybitReply> BybitService::signedPost(QString apiKey, QString apiSecret, bj::object body, QString path)
{
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        co_return missingKeysReply();
    const QString base = restBase();
    // One encoding for what is signed and what is sent.
    const QByteArray bodyText = writeJsonBytes(Json(std::move(body)));
    const QString timestamp = QString::number(Clock::instance().epochMs());
    const QString signature = signBody(apiKey, bodyText, apiSecret, timestamp);
    QStringList secrets;
    secrets << apiKey << apiSecret << signature;
    co_return co_await send(true, base + path, bodyText, signedHeaders(apiKey, timestamp, signature), secrets,
                            QStringLiteral("POST ") + path);
}

QCoro::Task<JsonObject> BybitService::setFuturesLeverage(QString apiKey, QString apiSecret, QString symbol, double leverage,
                                                        QString category)
{
    JsonObject out;
    symbol = symbol.trimmed().toUpper();
    if (symbol.isEmpty()) {
        out["success"] = false;
        out["message"] = jsonText(lookUpText(QStringLiteral("missing_trading_pair")));
        co_return out;
    }
    // Written as "not greater than 0" so that NaN is refused too. Infinity passes that part and is
    // caught by the second test.
    if (!(leverage > 0) || !std::isfinite(leverage)) {
        out["success"] = false;
        out["message"] = jsonText(lookUpText(QStringLiteral("invalid_leverage")));
        co_return out;
    }
    const QString c = category.toLower();
    // The first match wins, with inverse and coin ahead of the others. An empty or unknown
    // category ends up as linear.
    const QString resolved = c.contains(QLatin1String("inverse")) || c.contains(QLatin1String("coin")) ? QStringLiteral("inverse")
                             : c.contains(QLatin1String("spot"))                                        ? QStringLiteral("spot")
                             : c.contains(QLatin1String("option"))                                      ? QStringLiteral("option")
                                                                                                        : QStringLiteral("linear");
    // A whole leverage is sent without a decimal point: 10.0 becomes "10", while 12.5 stays
    // "12.5".
    const QString text = leverage == std::round(leverage) ? QString::number(qint64(leverage)) : QString::number(leverage, 'g', 15);
    bj::object body;
    body["category"] = jsonText(resolved);
    body["symbol"] = jsonText(symbol);
    body["buyLeverage"] = jsonText(text);
    body["sellLeverage"] = jsonText(text);
    const BybitReply r = co_await signedPost(apiKey, apiSecret, std::move(body), QStringLiteral("/v5/position/set-leverage"));
    // Without a 200 and a body there is no verdict to read. A skipped call keeps its own message
    // about the account; all other cases get the general request failure.
    if (r.status != 200 || !r.body) {
        out["success"] = false;
        out["message"] = jsonText(r.skipped && !r.error.isEmpty() ? r.error : lookUpText(QStringLiteral("http_request_failed")));
        co_return out;
    }
    if (retCode(*r.body) == 0) {
        out["success"] = true;
        co_return out;
    }
    const QString message = exchangeMessage(*r.body);
    // Points into the reply's body, which lives until the coroutine ends. The value is later
    // copied as it came, so a code sent as text stays text for the caller.
    const Json* code = r.body->if_contains("retCode");
    // "Leverage not modified": it already is what was asked.
    const QString lower = message.toLower();
    if (lower.contains(QLatin1String("not modified")) || lower.contains(QLatin1String("same leverage"))) {
        out["success"] = true;
        out["message"] = jsonText(message);
        // Success stays true, and this flag lets the caller tell an unchanged leverage from one
        // that was really set.
        out["noop"] = true;
        out["retCode"] = code ? *code : Json(nullptr);
        co_return out;
    }
    out["success"] = false;
    out["message"] = jsonText(message.isEmpty() ? lookUpTextWithParams(QStringLiteral("platform_set_leverage_failed"),
                                                                       {{QStringLiteral("platform"), QStringLiteral("Bybit")}})
                                                : message);
    out["retCode"] = code ? *code : Json(nullptr);
    co_return out;
}

QCoro::Task<BybitReply> BybitService::publicGet(QString path, QueryParams query)
{
    // Market data needs no login, so the request has neither headers for a key nor secrets to
    // scrub.
    const QString base = restBase();
    const QString queryText = sortedQueryText(query);
    const QString url = base + path + (queryText.isEmpty() ? QString() : u'?' + queryText);
    co_return co_await send(false, url, QByteArray(), QList<QPair<QString, QString>>(), QStringList(),
                            QStringLiteral("GET ") + path);
}

namespace {

// Symbols as they may go into a topic: letters, digits and a few separators.
QString topicSymbol(const QString& symbol)
{
    const QString s = symbol.trimmed().toUpper();
    // Callers take the empty result as nothing to send, so a symbol with other characters goes
    // into neither a topic nor a query of theirs.
    return exchange_kit::hasOnlySymbolCharacters(s) ? s : QString();
}

Json neutral(const char* method, const QString& topic, const std::optional<QString>& id)
{
    // An empty topic, which stands for a refused symbol or interval, gives an empty object and not
    // a subscription to nothing. Otherwise the neutral method, params and id form is built, which
    // normalizeWsPayload later turns into Bybit's op, args and req_id.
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
    // Example: "1h" and "btcusdt" give "kline.60.BTCUSDT". An interval without a Bybit code gives
    // an empty topic.
    const QString s = topicSymbol(symbol);
    const auto code = resolveInterval(interval);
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
    // The coin-margined socket is chosen only when the chart list has entries and all of them are
    // in COIN mode. One USDT chart, an empty list or an absent config service selects the USDT
    // socket. The emptiness test is needed because all_of is true for an empty range.
    bool allCoin = false;
    if (auto* config = tryFind<ConfigService>()) {
        const auto& symbols = config->futuresChartSymbols().value();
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
    // The key is resolved anew on each call, so a changed chart list shows in the next address
    // asked for. The spot sockets keep the address of the base class.
    if (socket == Socket::FuturesMarket || socket == Socket::FuturesKline)
        return TradePlatform::getTradePlatformUrl(resolveFuturesPublicWsKey(socket == Socket::FuturesKline));
    return MarketSocketService::marketSocketUrl(socket);
}

SocketConnectedCallback BybitService::tickerSubscription(bool futures)
{
    // The callback holds a plain pointer to the service, so it must not run after the service has
    // been destroyed.
    if (futures)
        return [this]() -> QCoro::Task<void> { co_await subscribeFuturesTickers(); };
    return [this]() -> QCoro::Task<void> { co_await subscribeSpotTickers(); };
}

QCoro::Task<void> BybitService::sendKlinePayload(bool futures, Json payload)
{
    // Payloads arrive in the neutral form and are translated here, at the last step before
    // sending.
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

QCoro::Task<void> BybitService::sendDepth(bool subscribe, QString, QString symbol, QString mode)
{
    const QString s = topicSymbol(symbol);
    if (s.isEmpty())
        co_return;
    // The topic asks for the book of 50 levels. It goes out through the kline sender of the mode,
    // so depth shares that connection; any mode other than Futures is treated as spot.
    const Json msg = neutral(subscribe ? "SUBSCRIBE" : "UNSUBSCRIBE", QStringLiteral("orderbook.50.") + s, std::nullopt);
    if (mode == QLatin1String("Futures"))
        co_await sendFuturesKline(msg);
    else
        co_await sendKline(msg);
}

QCoro::Task<void> BybitService::sendTopicBatches(QString wsKey, QStringList topics)
{
    // The spot socket has a batch size of its own. With a size of 10, for instance, 25 topics
    // leave as 10, 10 and 5; an empty list sends nothing.
    const int size = wsKey == QLatin1String(kMarketWsKey) ? kSpotTickerBatch : kTickerBatch;
    const QList<QStringList> batches = topicBatches(topics, size);
    for (qsizetype i = 0; i < batches.size(); ++i) {
        // The pause lies between batches and not before the first, so a single batch leaves at
        // once.
        if (i > 0)
            co_await sleepFor(kTickerBatchGapMs);
        bj::object msg;
        // Written in Bybit's own form already, so the message goes to sendOn without
        // normalizeWsPayload.
        msg["op"] = "subscribe";
        bj::array args;
        for (const QString& t : batches[i])
            args.emplace_back(jsonText(t));
        msg["args"] = std::move(args);
        co_await sendOn(wsKey, Json(std::move(msg)));
    }
}

namespace {

void addSymbols(QStringList& out, const QList<Json>& rows)
{
    // First-seen order is kept across calls on the same list: the linear symbols stay ahead of the
    // inverse ones, and a symbol found in both is listed once.
    for (const Json& row : rows) {
        const QString s = JsonRead::str(row, "symbol").trimmed().toUpper();
        if (!s.isEmpty() && !out.contains(s))
            out << s;
    }
}

} // namespace

QCoro::Task<QStringList> BybitService::resolveSpotSymbols()
{
    // The catalogue held locally is preferred, and the exchange is asked only when it is absent or
    // has no Bybit spot rows. A failed request leaves the list empty, and then no ticker topic is
    // subscribed.
    if (auto* config = tryFind<ConfigService>()) {
        const QStringList listed = catalogueSymbols(config->spotSymbolCatalog().items(), QStringLiteral("SPOT"));
        if (!listed.isEmpty())
            co_return listed;
    }
    QStringList out;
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
    // The tickers endpoint is asked for one category at a time, so this fallback takes two
    // requests. If one of them fails, the symbols of the other are still returned.
    QStringList out;
    const BybitTickers linear = co_await fetchTickerList(QStringLiteral("linear"));
    addSymbols(out, linear.rows);
    const BybitTickers inverse = co_await fetchTickerList(QStringLiteral("inverse"));
    addSymbols(out, inverse.rows);
    co_return out;
}

QCoro::Task<void> BybitService::subscribeSpotTickers()
{
    QStringList topics;
    // A symbol that topicSymbol refuses is dropped on its own; the remaining ones are still
    // subscribed.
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
    // A limit of 0 or less falls back to 200 rows.
    query[QStringLiteral("limit")] = limit > 0 ? QString::number(limit) : QStringLiteral("200");
    exchange_kit::addKlineRange(query, range, "start", "end");
    const BybitReply r = co_await publicGet(QStringLiteral("/v5/market/kline"), query);
    // A failed request throws, while an accepted reply without a list gives an empty result. The
    // caller can thus tell a failure from a symbol that has no candles.
    if (!r.ok()) {
        qDebug().noquote() << "Bybit fetch kline error: " + r.message();
        throw std::runtime_error(("Bybit klines: " + r.message()).toStdString());
    }
    const auto* list = field(r.result(), "list");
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
    // Read from the body directly, because BybitReply::result would replace a missing result by an
    // empty object, and an empty book would then pass for a real one.
    const auto* result = r.body ? field(*r.body, "result") : nullptr;
    // A failure is answered with a null pointer and a log line; unlike fetchKline, nothing is
    // thrown here, so the caller has to test the pointer.
    if (!r.ok() || !result || !result->is_object()) {
        qDebug().noquote() << "Bybit depth error: " + r.message();
        co_return std::shared_ptr<DepthBookModel>();
    }
    const bj::object& res = result->get_object();
    // The book is built with the caller's spelling of the symbol, not with the upper-cased one
    // that was requested.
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
        co_return out;
    }
    // Set only after an accepted reply. The rows are empty after a failure and for an empty market
    // alike, so this flag is what tells the two apart.
    out.ok = true;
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
    // Outside Spot mode the two futures categories are fetched one after the other and joined. A
    // category that fails adds no rows and shows only in the log, so the result may cover just one
    // of them.
    QList<Json> rows = (co_await fetchTickerList(QStringLiteral("linear"))).rows;
    rows += (co_await fetchTickerList(QStringLiteral("inverse"))).rows;
    co_return rows;
}

QString BybitService::buildContractTag(const QString&)
{
    return lookUpText(QStringLiteral("perpetual_contract_label"));
}

std::optional<QString> BybitService::getContractTagText(const QString& symbol)
{
    return buildContractTag(symbol);
}

// Keys, balances and the private socket of a Bybit account.
namespace {

using exchange_kit::keyCheckFailure;

Json permissionFailure(const QString& message)
{
    return exchange_kit::permissionCheckResult(1, message, false, false);
}

const QueryParams& unifiedAccount()
{
    static const QueryParams p{{QStringLiteral("accountType"), QStringLiteral("UNIFIED")}};
    return p;
}

Json subscribeMessage(const QString& topic)
{
    bj::object msg;
    msg["op"] = "subscribe";
    bj::array args;
    args.emplace_back(jsonText(topic));
    msg["args"] = std::move(args);
    return Json(std::move(msg));
}

bj::array authArgs(const QStringList& parts)
{
    bj::array out;
    for (const QString& p : parts)
        out.emplace_back(jsonText(p));
    return out;
}

} // namespace

// Keys and balances ------------------------------------------------------------------------------

QCoro::Task<Json> BybitService::verifyApiKey(QString apiKey, QString apiSecret, QString)
{
    BybitReply r;
    try {
        r = co_await signedGet(apiKey, apiSecret, QStringLiteral("/v5/user/query-api"), unifiedAccount());
    } catch (const std::exception& e) {
        // The exception text is scrubbed before it is logged, as it may quote parts of the
        // request.
        qDebug().noquote() << "Bybit verifyApiKey error: " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
        co_return keyCheckFailure(lookUpText(QStringLiteral("verify_failed")));
    }
    if (r.ok()) {
        co_return exchange_kit::keyCheckSuccess(*r.body);
    }
    // A 200 with a body is the exchange's own refusal, so its wording is shown. Any other outcome,
    // such as a transport failure, gets the general verification text.
    if (r.status == 200 && r.body)
        co_return keyCheckFailure(resolveApiError(*r.body));
    co_return keyCheckFailure(lookUpText(QStringLiteral("verify_failed")));
}

// The secret is the third argument here but the second in verifyApiKey. All of them are plain
// strings, so a mix-up compiles and shows only as a refused key.
QCoro::Task<Json> BybitService::verifyApiPermissions(QString apiKey, QString, QString apiSecret)
{
    BybitReply r;
    try {
        r = co_await signedGet(apiKey, apiSecret, QStringLiteral("/v5/user/query-api"), unifiedAccount());
    } catch (const std::exception& e) {
        qDebug().noquote() << "Bybit verifyApiPermissions error: " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
        co_return permissionFailure(lookUpText(QStringLiteral("verify_failed")));
    }
    // An accepted request does not yet mean a usable key: permissionResult still returns status 1
    // when the spot or the futures trading right is missing.
    if (r.ok())
        co_return permissionResult(*r.body);
    if (r.status == 200 && r.body)
        co_return permissionFailure(resolveApiError(*r.body));
    co_return permissionFailure(lookUpText(QStringLiteral("verify_failed")));
}

QCoro::Task<QList<Json>> BybitService::fetchUserBalanceList(QString apiKey, QString, QString apiSecret, bool)
{
    const BybitReply r =
        co_await signedGet(apiKey, apiSecret, QStringLiteral("/v5/account/wallet-balance"), unifiedAccount());
    // A successful call yields at least one row, if only USDT with 0, so an empty list from this
    // method means that the balance could not be read.
    if (!r.ok()) {
        qDebug().noquote() << "Bybit fetch balance error: " + r.message();
        co_return {};
    }
    co_return walletBalanceRows(*r.body);
}

std::optional<QList<Json>> BybitService::parseUserBalanceList(const QByteArray& frame, bool isText)
{
    return parseWalletFrame(decodeWsPayload(frame, isText));
}

QCoro::Task<void> BybitService::requestUserBalance(QString, QString, QString, bool, QString wsKey)
{
    // Private topics need a login first. A request that comes too early can be dropped, because
    // initUserWs subscribes to the wallet itself once the login is accepted.
    if (!isUserWsAuthed(wsKey))
        co_return;
    co_await sendOn(wsKey, subscribeMessage(QStringLiteral("wallet")));
}

// The private socket -----------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> BybitService::createUserListenKey(QString, bool)
{
    // No listen key at Bybit: any text lets the session go on.
    co_return QString::number(Clock::instance().epochMs());
}

QCoro::Task<void> BybitService::keepAliveUserListenKey(QString, bool, QString)
{
    // Nothing has to be renewed, since createUserListenKey hands out a mere time stamp.
    co_return;
}

QString BybitService::resolveUserWsUrl(bool isFutures)
{
    const QString key = isFutures ? QStringLiteral("futures_user_ws") : QStringLiteral("spot_user_ws");
    // The catalogue can name separate addresses for spot and futures. When it has none, both kinds
    // use the one built-in private stream.
    return exchange_kit::catalogueValueOr(key, kPlatform, kPrivateStreamUrl);
}

QString BybitService::buildUserWsUrl(bool isFutures, const QString&)
{
    return resolveUserWsUrl(isFutures);
}

QString BybitService::buildUserWsKey(const QString& accountKey, bool isFutures)
{
    // The suffix keeps the spot and futures sockets of one account apart, and with them their
    // entries in the login map.
    return accountKey + (isFutures ? QStringLiteral("_bybit_futures_user") : QStringLiteral("_bybit_spot_user"));
}

bool BybitService::isUserWsAuthed(const QString& wsKey) const
{
    // An unknown socket counts as not logged in, and looking it up adds no entry to the map.
    auto it = m_userWsAuthed.find(wsKey);
    return it != m_userWsAuthed.end() && it->second;
}

QCoro::Task<std::optional<bj::object>> BybitService::sendAuthAndWait(QObject* context, QString wsKey, Json message,
                                                                     QString requestId)
{
    auto* stream = WebSocketService::to().stream(wsKey);
    // Without a stream nothing is sent; the caller sees the same empty result as after a timeout.
    if (!stream)
        co_return std::nullopt;
    // Both are shared pointers because the message listener, the end handler and the timer hold on
    // to them. Whichever of the three fires first lets the coroutine go on.
    auto done = std::make_shared<AsyncCompleter>();
    auto reply = std::make_shared<std::optional<bj::object>>();
    // Resumed from the event loop, never from inside the socket's own signal.
    auto finish = [context, done] {
        QMetaObject::invokeMethod(context, [done] { done->complete(); }, Qt::QueuedConnection);
    };
    // Listening before the message leaves, so a fast reply is not missed.
    const auto listener = connect(stream, &WebSocketMessageStream::received, context,
                                  [reply, finish, requestId](const QByteArray& data, bool isText) {
                                      // The first matching reply is final; later frames do not
                                      // overwrite it.
                                      if (*reply)
                                          return;
                                      const bj::value v = decodeWsPayload(data, isText);
                                      const auto* o = v.if_object();
                                      if (!o || text(*o, "op") != QLatin1String("auth"))
                                          return;
                                      // When an id was sent, a reply that names a different one
                                      // belongs to another request and is passed over. A reply
                                      // without any id is accepted.
                                      if (!requestId.isEmpty()) {
                                          const auto* id = o->if_contains("reqId");
                                          if (!id)
                                              id = o->if_contains("id");
                                          const QString replyId = id && !id->is_null() ? text(id) : QString();
                                          if (!replyId.isEmpty() && replyId != requestId)
                                              return;
                                      }
                                      *reply = *o;
                                      finish();
                                  });
    const auto ended = connect(stream, &WebSocketMessageStream::ended, context, finish);
    // Bounds the wait, so that a socket that stays open but silent does not hold the login
    // forever. The timer is kept in a local variable so that it lasts for the whole wait.
    ScopedTimer timer = Clock::singleShot(kAuthWaitMs, context, finish);
    co_await sendOn(wsKey, message);
    // Ends on a reply, on the end of the stream or on the timeout. Only the first of these fills
    // the reply, so an empty one stands for either of the others.
    co_await done->wait();
    // The stream goes on living after the login, so both connections are taken down; otherwise
    // each later frame would still run the listener.
    disconnect(listener);
    disconnect(ended);
    if (!*reply)
        qDebug().noquote() << QStringLiteral("[Bybit] WS 鉴权等待超时/异常: no auth reply within %1 ms").arg(kAuthWaitMs);
    co_return *reply;
}

QCoro::Task<void> BybitService::subscribePrivateTopics(bool isFutures, QString wsKey)
{
    // These topics are the ones handleUserWsEvent has branches for. Each goes out as its own
    // message, and position is added only for a futures socket.
    QStringList topics{QStringLiteral("wallet"), QStringLiteral("order")};
    if (isFutures)
        topics << QStringLiteral("position");
    topics << QStringLiteral("execution");
    for (const QString& t : topics)
        co_await sendOn(wsKey, subscribeMessage(t));
}

QCoro::Task<bool> BybitService::authenticateSocket(QString wsKey, QString apiKey, QString apiSecret)
{
    // The expiry lies 10 seconds ahead of the local clock: at 1000000 ms it is 1010000. The same
    // text is signed and sent, so it is made once.
    const QString expiry = QString::number(Clock::instance().epochMs() + kWsAuthExpiryMs);
    bj::object first;
    first["op"] = "auth";
    first["args"] = authArgs({apiKey, expiry, signWsAuth(expiry, apiSecret)});
    std::optional<bj::object> reply;
    try {
        reply = co_await sendAuthAndWait(this, wsKey, Json(std::move(first)));
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Bybit] WS 发送鉴权请求失败: " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
        co_return false;
    }
    // Only a complaint about the parameters leads to the second form. Any other refusal, or no
    // reply at all, goes straight to the failure below, as a different argument layout would not
    // change it.
    if (!isWsAuthSuccess(reply ? &*reply : nullptr) && isWsAuthParamsError(reply ? &*reply : nullptr)) {
        // The second form, once: timestamp, window and the REST signature over the key alone.
        const QString ts = QString::number(Clock::instance().epochMs());
        bj::object second;
        second["op"] = "auth";
        second["args"] = authArgs({apiKey, ts, QString::fromLatin1(kRecvWindow), signRequest(apiKey, {}, apiSecret, ts)});
        try {
            reply = co_await sendAuthAndWait(this, wsKey, Json(std::move(second)));
        } catch (const std::exception& e) {
            qDebug().noquote() << "[Bybit] WS 发送鉴权重试请求失败: " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
            co_return false;
        }
    }
    if (isWsAuthSuccess(reply ? &*reply : nullptr))
        co_return true;
    // The refusal is logged as a whole, with the key and secret scrubbed; a missing reply is
    // logged as an empty text.
    const QString shown = reply ? scrub(QString::fromUtf8(writeJsonBytes(Json(*reply))), {apiKey, apiSecret}) : QString();
    qDebug().noquote() << "[Bybit] WS 鉴权失败: " + shown;
    co_return false;
}

QCoro::Task<void> BybitService::initUserWs(QString apiKey, QString, QString apiSecret, bool isFutures, QString wsKey)
{
    // Cleared first, because a reconnect uses the same key again: a true left from the previous
    // connection would let requestUserBalance send before the new login is through.
    m_userWsAuthed[wsKey] = false;
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        throw std::runtime_error("Bybit private socket: no credentials");
    // A refused login fails the connection: the session reconnects.
    const bool accepted = co_await authenticateSocket(wsKey, apiKey, apiSecret);
    if (!accepted)
        throw std::runtime_error("Bybit private socket login refused");
    // Raised only after the login was accepted. The subscriptions come last, since the exchange
    // serves private topics to logged-in sockets only.
    m_userWsAuthed[wsKey] = true;
    co_await subscribePrivateTopics(isFutures, wsKey);
}

QCoro::Task<bool> BybitService::loginHandle(Json account)
{
    const QString apiKey = JsonRead::str(account, "apiKey").trimmed();
    const QString apiSecret = JsonRead::str(account, "apiSecret").trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        co_return false;
    const bool isFutures = exchange_kit::isFuturesMarketMode();
    const QString platform = JsonRead::str(account, "platform", QString::fromLatin1(kPlatform)).trimmed();
    // One login socket per account, named by the account.
    const QString name = JsonRead::str(account, "name").trimmed();
    // Platform "ByBit" and name "Main" give "ByBit::Main". Without a name the first six characters
    // of the key take its place, and a blank platform leaves just the default platform name.
    QString accountKey = platform.isEmpty() ? QString::fromLatin1(kPlatform) : platform + QStringLiteral("::")
                                                                                  + (name.isEmpty() ? apiKey.left(6) : name);
    const QString url = resolveUserWsUrl(isFutures);
    if (url.isEmpty())
        co_return false;
    // The "_login" part keeps this trial socket apart from the account's working one, so closing
    // it at the end cannot cut a running session.
    const QString wsKey = buildUserWsKey(accountKey + QStringLiteral("_login"), isFutures);
    bool ok = false;
    try {
        co_await WebSocketService::to().connect(wsKey, url);
        // The connect call may come back without an open socket, so the state is checked
        // explicitly. Throwing here leads to the same log line and clean-up as a refused login.
        if (!WebSocketService::to().isConnected(wsKey))
            throw std::runtime_error("private socket did not open");
        co_await initUserWs(apiKey, {}, apiSecret, isFutures, wsKey);
        ok = true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Bybit loginHandle error: " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
    }
    // The check leaves no socket behind; the account's session opens its own.
    closeSocket(wsKey);
    // The flag goes together with the socket, or isUserWsAuthed would go on reporting a login for
    // a key that has no connection. Both steps stand after the try block, so they run on success
    // and on failure.
    m_userWsAuthed.erase(wsKey);
    co_return ok;
}

// Account queries of a Bybit account: futures orders and positions per category, spot orders and trades.
namespace {

// Seven days of 86,400,000 ms each.
constexpr qint64 kSevenDaysMs = 604'800'000;
// Upper bound for the loop in readPages. When the twentieth full page still names a cursor,
// reading stops there; with 50 rows a page that is 1000 rows for one query.
constexpr int kMaxPages = 20;

// One leg of a futures sweep. The settle coin divides the linear category in two, and readPages
// passes the leg on to the mapper, so that a row can be given its category.
struct SweepQuery
{
    QString category;
    QString settleCoin;  // empty for inverse
};

// Linear USDT, linear USDC, inverse.
QList<SweepQuery> futuresQueries()
{
    return {{QStringLiteral("linear"), QStringLiteral("USDT")},
            {QStringLiteral("linear"), QStringLiteral("USDC")},
            {QStringLiteral("inverse"), QString()}};
}

using RowMapper = std::function<void(const bj::object& item, const SweepQuery& q, QList<Json>& rows)>;

QString nextCursor(const BybitReply& r)
{
    return text(r.result(), "nextPageCursor");
}

} // namespace

// One query's pages: a full page is followed by its cursor. Throws when any page failed, so a
// failure never reads as fewer rows.
static QCoro::Task<void> readPages(BybitService& svc, QString apiKey, QString apiSecret, QString path, QueryParams query,
                                   int pageSize, SweepQuery q, RowMapper map, QList<Json>* rows, QString label)
{
    for (int page = 0; page < kMaxPages; ++page) {
        const BybitReply r = co_await svc.signedGet(apiKey, apiSecret, path, query);
        if (!r.ok()) {
            qDebug().noquote() << "Bybit fetch " + label + " error: " + r.message();
            throw std::runtime_error(("Bybit " + label + ": " + r.message()).toStdString());
        }
        // get_object in the loop does not check the kind of the value, so this relies on
        // extractList returning objects only.
        const bj::array list = extractList(*r.body);
        for (const bj::value& item : list)
            map(item.get_object(), q, *rows);
        const QString cursor = nextCursor(r);
        // There are three ways to finish. A page size of 0, as the history calls pass it, means
        // one page only; a page shorter than asked for is the last one, such as 37 rows out of 50;
        // and without a cursor there is nothing to follow.
        if (pageSize <= 0 || int(list.size()) < pageSize || cursor.isEmpty())
            co_return;
        // The parameters are this coroutine's own copy, so the cursor does not leak into the
        // caller's next query. It replaces the cursor of the page before, while the filters stay
        // the same.
        query[QStringLiteral("cursor")] = cursor;
    }
}

namespace {

QCoro::Task<QList<Json>> sweepFutures(BybitService& svc, QString apiKey, QString apiSecret, QString path,
                                      QueryParams extra, int pageSize, RowMapper map, QString label)
{
    QList<Json> rows;
    // The legs run one after the other, and an exception from any of them ends the sweep. The
    // caller therefore gets the rows of all three legs or none at all, and cannot mistake a
    // partial answer for closed orders.
    for (const SweepQuery& q : futuresQueries()) {
        QueryParams query = extra;
        query[QStringLiteral("category")] = q.category;
        // The inverse leg has no settle coin, and the parameter is then left out altogether.
        if (!q.settleCoin.isEmpty())
            query[QStringLiteral("settleCoin")] = q.settleCoin;
        // The row list lives in this coroutine's frame, which stays suspended while readPages
        // writes through the pointer.
        co_await readPages(svc, apiKey, apiSecret, path, query, pageSize, q, map, &rows, label);
    }
    co_return rows;
}

QueryParams lastSevenDays(int limit)
{
    // The clock is read once, so start and end are exactly seven days apart.
    const qint64 now = Clock::instance().epochMs();
    QueryParams p;
    p[QStringLiteral("startTime")] = QString::number(now - kSevenDaysMs);
    p[QStringLiteral("endTime")] = QString::number(now);
    p[QStringLiteral("limit")] = QString::number(limit);
    return p;
}

QueryParams limitOnly(int limit)
{
    QueryParams p;
    p[QStringLiteral("limit")] = QString::number(limit);
    return p;
}

} // namespace

QCoro::Task<QList<Json>> BybitService::fetchFuturesOpenOrders(QString apiKey, QString, QString apiSecret)
{
    RowMapper map = [](const bj::object& item, const SweepQuery& q, QList<Json>& rows) {
        bj::object row = mapFuturesOrder(item, q.category, false);
        // An order without a status is kept as open and not hidden. The spot version leaves this
        // case to isActiveSpotStatus.
        const QString status = text(row, "status");
        if (status.isEmpty() || isActiveOrderStatus(status))
            rows.append(Json(std::move(row)));
    };
    co_return co_await sweepFutures(*this, apiKey, apiSecret, QStringLiteral("/v5/order/realtime"), limitOnly(50), 50,
                                    map, QStringLiteral("open orders"));
}

QCoro::Task<QList<Json>> BybitService::fetchFuturesOrderHistory(QString apiKey, QString, QString apiSecret)
{
    RowMapper map = [](const bj::object& item, const SweepQuery& q, QList<Json>& rows) {
        rows.append(Json(mapFuturesOrder(item, q.category, true)));
    };
    // The page size of 0 stops each leg after its first page, so with a limit of 50 the three legs
    // bring at most 150 orders of the last seven days.
    co_return co_await sweepFutures(*this, apiKey, apiSecret, QStringLiteral("/v5/order/history"), lastSevenDays(50), 0,
                                    map, QStringLiteral("order history"));
}

QCoro::Task<QList<Json>> BybitService::fetchFuturesPositions(QString apiKey, QString, QString apiSecret)
{
    RowMapper map = [](const bj::object& item, const SweepQuery& q, QList<Json>& rows) {
        bj::object row = mapFuturesPosition(item, q.category);
        // A row of quantity 0 holds no position and is left out. Only zero is tested, so a
        // negative quantity would be kept.
        if (num(field(row, "qty")) != 0)
            rows.append(Json(std::move(row)));
    };
    co_return co_await sweepFutures(*this, apiKey, apiSecret, QStringLiteral("/v5/position/list"), limitOnly(200), 200,
                                    map, QStringLiteral("positions"));
}

QCoro::Task<QList<Json>> BybitService::fetchFuturesPositionHistory(QString apiKey, QString, QString apiSecret)
{
    RowMapper map = [](const bj::object& item, const SweepQuery& q, QList<Json>& rows) {
        // The settle coin is passed on along with the category, so the mapper also learns which of
        // the two linear legs a row came from; for inverse it is empty.
        rows.append(Json(mapFuturesPositionHistory(item, q.category, q.settleCoin)));
    };
    co_return co_await sweepFutures(*this, apiKey, apiSecret, QStringLiteral("/v5/position/closed-pnl"),
                                    lastSevenDays(50), 0, map, QStringLiteral("position history"));
}

QCoro::Task<QList<Json>> BybitService::fetchSpotOpenOrders(QString apiKey, QString, QString apiSecret)
{
    QueryParams query = limitOnly(100);
    query[QStringLiteral("openOnly")] = QStringLiteral("0");
    query[QStringLiteral("category")] = QStringLiteral("spot");
    RowMapper map = [](const bj::object& item, const SweepQuery&, QList<Json>& rows) {
        bj::object row = mapSpotOrder(item);
        if (isActiveSpotStatus(text(row, "status")))
            rows.append(Json(std::move(row)));
    };
    QList<Json> rows;
    // Spot needs no sweep: one query covers it, and the leg given to the mapper carries only the
    // category. A full page of 100 is followed by its cursor, so that long lists are read on.
    co_await readPages(*this, apiKey, apiSecret, QStringLiteral("/v5/order/realtime"), query, 100,
                       {QStringLiteral("spot"), {}}, map, &rows, QStringLiteral("spot open orders"));
    co_return rows;
}

QCoro::Task<QList<Json>> BybitService::fetchSpotOrderHistory(QString apiKey, QString, QString apiSecret)
{
    // With a page size of 0 below, these 100 rows are also the most that is returned. Unlike the
    // futures history, no time range is sent.
    QueryParams query = limitOnly(100);
    query[QStringLiteral("category")] = QStringLiteral("spot");
    RowMapper map = [](const bj::object& item, const SweepQuery&, QList<Json>& rows) {
        rows.append(Json(mapSpotOrder(item)));
    };
    QList<Json> rows;
    co_await readPages(*this, apiKey, apiSecret, QStringLiteral("/v5/order/history"), query, 0,
                       {QStringLiteral("spot"), {}}, map, &rows, QStringLiteral("spot order history"));
    co_return rows;
}

QCoro::Task<QList<Json>> BybitService::fetchSpotTradeHistory(QString apiKey, QString, QString apiSecret)
{
    QueryParams query = limitOnly(100);
    query[QStringLiteral("category")] = QStringLiteral("spot");
    RowMapper map = [](const bj::object& item, const SweepQuery&, QList<Json>& rows) {
        rows.append(Json(mapSpotTrade(item)));
    };
    QList<Json> rows;
    co_await readPages(*this, apiKey, apiSecret, QStringLiteral("/v5/execution/list"), query, 0,
                       {QStringLiteral("spot"), {}}, map, &rows, QStringLiteral("spot trade history"));
    co_return rows;
}

// One futures order of an account: found by id among the live orders and the history, cancelled over
// REST and, when asked, confirmed ended by look-ups.
namespace {

// "inverse" for inverse or coin-margined texts, "spot", "option", else "linear".
QString cancelCategory(const QString& category)
{
    const QString c = category.trimmed().toLower();
    if (c.contains(QLatin1String("inverse")) || c.contains(QLatin1String("coin")))
        return QStringLiteral("inverse");
    if (c.contains(QLatin1String("spot")))
        return QStringLiteral("spot");
    if (c.contains(QLatin1String("option")))
        return QStringLiteral("option");
    return QStringLiteral("linear");
}

} // namespace

bool BybitService::isOrderTerminal(const QString& status)
{
    // Works by exclusion: any text that is not in the live list counts as ended, including a
    // status name unknown here. An empty status says nothing and gives false. Capitals are
    // compared, so "PartiallyFilled" is found as "PARTIALLYFILLED".
    const QString s = status.trimmed().toUpper();
    if (s.isEmpty())
        return false;
    for (const char* live : {"NEW", "PARTIALLYFILLED", "PARTIALLY_FILLED", "UNTRIGGERED", "TRIGGERED", "ACTIVE"})
        if (s == QLatin1String(live))
            return false;
    return true;
}

QCoro::Task<BybitOrderDetail> BybitService::fetchFuturesOrderDetail(QString apiKey, QString apiSecret, QString symbol,
                                                                     QString orderId, QString clientOrderId,
                                                                     QString category)
{
    BybitOrderDetail out;
    symbol = symbol.trimmed().toUpper();
    orderId = orderId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    // Without a symbol or any id there is nothing to ask; the detail goes back with its state as
    // constructed.
    if (symbol.isEmpty() || (orderId.isEmpty() && clientOrderId.isEmpty()))
        co_return out;
    // No conditional temporaries in a coroutine (GCC 12 may destroy them twice).
    QStringList categories;
    // An unknown category means that linear and inverse are both searched; a given one is narrowed
    // to a single category by cancelCategory.
    if (category.trimmed().isEmpty())
        categories << QStringLiteral("linear") << QStringLiteral("inverse");
    else
        categories << cancelCategory(category);
    bool failed = false;
    for (const QString& cat : categories) {
        // For a category other than linear the list holds one empty entry, so the loop below still
        // runs once, without a settleCoin parameter.
        QStringList settles;
        if (cat == QLatin1String("linear"))
            settles << QStringLiteral("USDT") << QStringLiteral("USDC");
        else
            settles << QString();
        for (const QString& settle : settles) {
            QueryParams query;
            query[QStringLiteral("category")] = cat;
            if (!settle.isEmpty())
                query[QStringLiteral("settleCoin")] = settle;
            query[QStringLiteral("symbol")] = symbol;
            query[QStringLiteral("limit")] = QStringLiteral("50");
            // The exchange's id outranks the client's: when both are given, only orderId is sent,
            // and only orderId is compared with the rows that come back.
            if (!orderId.isEmpty())
                query[QStringLiteral("orderId")] = orderId;
            else
                query[QStringLiteral("orderLinkId")] = clientOrderId;
            // Live orders are asked first and the history second, as an order that has just ended
            // moves from one to the other. With no category given and no match, that makes six
            // requests: linear USDT, linear USDC and inverse, on two paths each.
            for (const char* path : {"/v5/order/realtime", "/v5/order/history"}) {
                const BybitReply r = co_await signedGet(apiKey, apiSecret, QString::fromLatin1(path), query);
                if (!r.ok()) {
                    // A question that was not answered says nothing of the order.
                    qDebug().noquote() << "[Bybit][Futures][order-detail] " + QString::fromLatin1(path) + " failed: " + r.message();
                    // The search goes on, because another path may still find the order. The
                    // failure is remembered for the verdict at the end.
                    failed = true;
                    continue;
                }
                for (const bj::value& item : extractList(*r.body)) {
                    const bj::object& o = item.get_object();
                    // Each row is checked against the id again, so an answer wider than the filter
                    // cannot pass off another order as the wanted one.
                    if ((!orderId.isEmpty() && text(o, "orderId").trimmed() == orderId)
                        || (orderId.isEmpty() && text(o, "orderLinkId").trimmed() == clientOrderId)) {
                        out.state = BybitOrderDetail::State::found;
                        out.order = o;
                        co_return out;
                    }
                }
            }
        }
    }
    // notFound is given only when every request was answered. verifyFuturesOrderCanceled takes it
    // as proof that the order is over, so a single failed request must not end up there.
    out.state = failed ? BybitOrderDetail::State::failed : BybitOrderDetail::State::notFound;
    co_return out;
}

QCoro::Task<BybitCancelCheck> BybitService::verifyFuturesOrderCanceled(QString apiKey, QString apiSecret,
                                                                         QString category, QString clientOrderId,
                                                                         qint64 pauseMs, int attempts, QString orderId,
                                                                         QString symbol, bool byFinalState)
{
    orderId = orderId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    if (orderId.isEmpty() && clientOrderId.isEmpty())
        co_return BybitCancelCheck::unknown;
    // Holds the verdict of the latest look-up and is returned when none of them shows the order
    // ended. With 0 attempts it stays unknown.
    BybitCancelCheck last = BybitCancelCheck::unknown;
    for (int i = 0; i < attempts; ++i) {
        if (i > 0)
            co_await sleepFor(pauseMs);
        QString byClient;
        if (orderId.isEmpty())
            byClient = clientOrderId;
        const BybitOrderDetail d = co_await fetchFuturesOrderDetail(apiKey, apiSecret, symbol, orderId, byClient, category);
        // Absent from the live orders and from the history alike counts as ended, and no further
        // attempt is made.
        if (d.state == BybitOrderDetail::State::notFound)
            co_return BybitCancelCheck::ended;
        // A failed look-up replaces an earlier live verdict: if the first attempt says live and
        // the last one fails, the result is unknown.
        if (d.state == BybitOrderDetail::State::failed) {
            last = BybitCancelCheck::unknown;
            continue;
        }
        // byFinalState picks the rule applied to this text: isOrderTerminal, which takes any
        // status outside its live list as ended, or the opposite of isActiveOrderStatus. Under
        // both an empty status proves nothing, and the loop goes on.
        const auto* st = d.order.if_contains("orderStatus");
        const QString status = text(st ? st : d.order.if_contains("status"));
        // A partly filled order still trades: it is live under both rules.
        if (byFinalState ? isOrderTerminal(status) : !status.trimmed().isEmpty() && !isActiveOrderStatus(status))
            co_return BybitCancelCheck::ended;
        last = BybitCancelCheck::live;
    }
    co_return last;
}

QCoro::Task<JsonObject> BybitService::cancelFuturesOrder(QString apiKey, QString apiSecret, QString symbol,
                                                         QString orderId, QString clientOrderId, QString category,
                                                         bool strictVerify)
{
    JsonObject out;
    // Failure is the starting point, so each early return below has to add only its reason.
    out["success"] = false;
    symbol = symbol.trimmed().toUpper();
    orderId = orderId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    if (symbol.isEmpty() || (orderId.isEmpty() && clientOrderId.isEmpty())) {
        out["message"] = jsonText(lookUpTextWithParams(QStringLiteral("cancel_missing_required_params"),
                                                       {{QStringLiteral("platform"), QStringLiteral("Bybit")}}));
        co_return out;
    }
    const QString cat = cancelCategory(category);
    bj::object body;
    body["category"] = jsonText(cat);
    body["symbol"] = jsonText(symbol);
    if (!orderId.isEmpty())
        body["orderId"] = jsonText(orderId);
    else
        body["orderLinkId"] = jsonText(clientOrderId);
    const BybitReply r = co_await signedPost(apiKey, apiSecret, body, QStringLiteral("/v5/order/cancel"));
    // Tested before the status, because a call that never left must not be reported as one whose
    // delivery is unknown.
    if (r.skipped) {
        out["message"] = jsonText(r.error);
        co_return out;
    }
    // Sent without a verdict: the cancel may or may not have been applied.
    if (r.status == 0 || r.status >= 500 || !r.body) {
        out["message"] = jsonText(r.message());
        out["__delivery"] = "unknown";
        co_return out;
    }
    // From here on the exchange has answered: there is a body and a status below 500. A refusal is
    // therefore a definite one and carries no delivery mark.
    if (const auto code = r.code())
        out["retCode"] = *code;
    if (!r.ok()) {
        out["message"] = jsonText(r.message());
        co_return out;
    }
    const auto* result = r.body->if_contains("result");
    out["result"] = result && result->is_object() ? result->get_object() : bj::object();
    if (strictVerify) {
        // An accepted cancel is a promise and not yet the end of the order, so strict mode looks
        // the order up until it has ended. When the attempts run out, success stays false and the
        // message speaks of a pending confirmation, with the exchange's result kept under "raw".
        const BybitCancelCheck check = co_await verifyFuturesOrderCanceled(
            apiKey, apiSecret, cat, clientOrderId, kCancelVerifyPauseMs, kCancelVerifyAttempts, orderId, symbol);
        if (check != BybitCancelCheck::ended) {
            out["message"] = jsonText(lookUpTextWithParams(QStringLiteral("cancel_pending_confirmation_retry_later"),
                                                           {{QStringLiteral("platform"), QStringLiteral("Bybit")}}));
            out["raw"] = out["result"];
            co_return out;
        }
        out["verifiedBy"] = "rest_query";
    }
    out["success"] = true;
    co_return out;
}

// Amending a Bybit spot open order in place: new limit or trigger price, attached take-profit and
// stop-loss, each floored to the symbol's tick.
namespace {

JsonObject amendFailure(const QString& message)
{
    JsonObject o;
    o["success"] = false;
    o["message"] = jsonText(message);
    return o;
}

const Json* firstPresent(const JsonObject& row, std::initializer_list<std::string_view> keys)
{
    // A key that holds null is passed over like an absent one. The pointer reaches into the row
    // and is valid only as long as the row is unchanged.
    for (auto k : keys)
        if (const auto* v = row.if_contains(k); v && !v->is_null())
            return v;
    return nullptr;
}

// The first of the keys present and not null, as text.
QString firstText(const JsonObject& row, std::initializer_list<std::string_view> keys)
{
    const Json* v = firstPresent(row, keys);
    return v ? text(v) : QString();
}

} // namespace

QString BybitService::resolveSpotTriggerByForAmend(const QString& value)
{
    // Short names and Bybit's own are both understood in any case: "latest" and "LastPrice" give
    // "LastPrice". For an unknown text the result is empty, and the caller then leaves the field
    // out of the request.
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("last") || v == QLatin1String("latest") || v == QLatin1String("lastprice"))
        return QStringLiteral("LastPrice");
    if (v == QLatin1String("mark") || v == QLatin1String("markprice"))
        return QStringLiteral("MarkPrice");
    if (v == QLatin1String("index") || v == QLatin1String("indexprice"))
        return QStringLiteral("IndexPrice");
    return {};
}

double BybitService::resolveSpotTickSize(const QString& symbol) const
{
    // A result of 0 stands for an unknown tick, on which amendSpotOrderByMap falls back to its own
    // step.
    auto* config = tryFind<ConfigService>();
    if (!config)
        return 0;
    const Json item = config->findSymbolCatalogItem(false, QString::fromLatin1(kPlatform), symbol.trimmed().toUpper());
    if (!item.is_object())
        return 0;
    JsonObject row = item.get_object();
    // The extra field goes through the config service's parser first. Whatever does not come out
    // as an object is replaced by an empty one, so that symbolMetaFromExtra has the same shape to
    // read each time.
    if (const auto* extra = row.if_contains("extra")) {
        const Json parsed = ConfigService::parseSymbolExtra(*extra);
        row["extra"] = parsed.is_object() ? parsed : Json(JsonObject());
    }
    JsonObject wrapper;
    wrapper["symbolMeta"] = std::move(row);
    return symbolMetaFromExtra(wrapper).tickSize;
}

QCoro::Task<JsonObject> BybitService::amendSpotOrderByMap(QString apiKey, QString apiSecret, JsonObject row,
                                                          std::optional<double> price, std::optional<double> stopLoss,
                                                          std::optional<double> takeProfit,
                                                          std::optional<double> triggerPrice)
{
    const QString symbol = firstText(row, {"symbol"}).trimmed();
    const QString orderId = firstText(row, {"orderId"}).trimmed();
    const QString clientOrderId = firstText(row, {"clientOrderId"}).trimmed();
    if (symbol.isEmpty())
        co_return amendFailure(lookUpText(QStringLiteral("missing_trading_pair")));
    if (orderId.isEmpty() && clientOrderId.isEmpty())
        co_return amendFailure(lookUpText(QStringLiteral("missing_order_identifier")));
    // At least one value has to be given. An explicit 0 counts as given, since for the take-profit
    // and stop-loss it has a meaning of its own; an empty optional means leave alone.
    if (!price && !stopLoss && !takeProfit && !triggerPrice)
        co_return amendFailure(lookUpText(QStringLiteral("modify_order_failed")));
    // Down to the symbol's tick; without one, cut to 4 decimals.
    const double tick = resolveSpotTickSize(symbol);
    // With a tick of 0.01 a price of 1.239 becomes 1.23; without a tick 1.23456 becomes 1.2345.
    // Zero and negative values pass through unchanged.
    auto onTick = [tick](double p) { return p > 0 ? floorToStep(p, tick > 0 ? tick : 0.0001) : p; };

    bj::object body;
    body["category"] = "spot";
    body["symbol"] = jsonText(symbol);
    if (!orderId.isEmpty())
        body["orderId"] = jsonText(orderId);
    else
        body["orderLinkId"] = jsonText(clientOrderId);
    // Collects the prices as they are sent, after flooring. They join the reply only on success,
    // so the caller can show what was requested from the exchange and not what was typed in.
    JsonObject effective;
    // For the limit and the trigger price a value of 0 or less is not sent at all; only the two
    // attached prices further down treat 0 as a command.
    if (price && *price > 0) {
        const double p = onTick(*price);
        body["price"] = jsonText(plainDecimal(p));
        effective["__effectivePrice"] = p;
    }
    if (triggerPrice && *triggerPrice > 0) {
        const double p = onTick(*triggerPrice);
        body["triggerPrice"] = jsonText(plainDecimal(p));
        effective["__effectiveTriggerPrice"] = p;
        // The trigger source is no argument of this call: it is carried over from the order's row,
        // under either of two names, and left out when it is not understood.
        const QString by = resolveSpotTriggerByForAmend(firstText(row, {"triggerBy", "triggerPriceType"}));
        if (!by.isEmpty())
            body["triggerBy"] = jsonText(by);
    }
    // A take-profit or stop-loss of 0 clears it.
    auto attach = [&](std::optional<double> value, const char* key, const char* byKey, const char* limitKey,
                      std::initializer_list<std::string_view> byFields, std::initializer_list<std::string_view> limitFields,
                      const char* effectiveKey) {
        // An empty optional sends nothing for this side, so the order keeps the price it has.
        if (!value)
            return;
        const double p = *value > 0 ? onTick(*value) : 0;
        body[key] = jsonText(plainDecimal(p));
        effective[effectiveKey] = p;
        // A cleared side needs neither a trigger source nor a limit price, so only the 0 itself is
        // sent.
        if (!(p > 0))
            return;
        // The leg's own trigger source is looked for first; the order's general triggerBy, last in
        // the list, stands in for it.
        const QString by = resolveSpotTriggerByForAmend(firstText(row, byFields));
        if (!by.isEmpty())
            body[byKey] = jsonText(by);
        // The leg's limit price comes from the order's row as well. It is sent again, on the tick,
        // only when it is above 0.
        const double limit = num(firstPresent(row, limitFields));
        if (limit > 0)
            body[limitKey] = jsonText(plainDecimal(onTick(limit)));
    };
    attach(takeProfit, "takeProfit", "tpTriggerBy", "tpLimitPrice", {"tpTriggerBy", "tpTriggerPriceType", "triggerBy"},
           {"tpLimitPrice", "tpOrdPx"}, "__effectiveTakeProfitPrice");
    attach(stopLoss, "stopLoss", "slTriggerBy", "slLimitPrice", {"slTriggerBy", "slTriggerPriceType", "triggerBy"},
           {"slLimitPrice", "slOrdPx"}, "__effectiveStopLossPrice");

    qDebug().noquote() << "[Bybit][Spot][REST][order.amend][send] body=" + QString::fromStdString(bj::serialize(body));
    const BybitReply r = co_await signedPost(apiKey, apiSecret, body, QStringLiteral("/v5/order/amend"));
    // A 200 without a retCode names no verdict: handled as no answer below.
    if (r.status == 200 && r.body && r.code()) {
        qDebug().noquote() << "[Bybit][Spot][REST][order.amend][resp] data=" + QString::fromStdString(bj::serialize(*r.body));
        // The whole reply is copied and only added to, so the caller can still read the exchange's
        // retCode and result next to the success flag.
        JsonObject out = *r.body;
        if (r.ok()) {
            out["success"] = true;
            for (const auto& kv : effective)
                out[kv.key()] = kv.value();
        } else {
            out["success"] = false;
            out["message"] = jsonText(resolveApiError(*r.body));
        }
        co_return out;
    }
    QString message = lookUpText(QStringLiteral("modify_order_failed"));
    // A skipped call was never sent, so its own reason replaces the general failure text.
    if (r.skipped && !r.error.isEmpty())
        message = r.error;
    JsonObject out = amendFailure(message);
    // Sent without a verdict: the amend may have been applied; the next refresh shows which.
    if (!r.skipped && (r.status == 0 || r.status >= 500 || r.status == 200))
        out["__delivery"] = "unknown";
    co_return out;
}

// Private-socket events of a Bybit account turned into the order service's rows.
namespace {

// Quantities and trigger prices closer together than this count as equal. That absorbs the
// rounding of decimals held as double, such as 0.1 + 0.2 against 0.3.
constexpr double kTolerance = 1e-8;

// The event items of a frame (maps only), read in place.
std::vector<const bj::object*> items(const bj::object& frame)
{
    const auto* data = field(frame, "data");
    // The pointers reach into the frame, so the decoded message must outlive this list.
    // handleUserWsEvent keeps it for the whole call.
    std::vector<const bj::object*> out;
    if (data && data->is_array()) {
        for (const bj::value& e : data->get_array())
            if (e.is_object())
                out.push_back(&e.get_object());
    } else if (data && data->is_object()) {
        out.push_back(&data->get_object());
    }
    return out;
}

QString categoryOf(const bj::object& item, const QString& topic)
{
    const QString c = text(item, "category").toLower();
    if (!c.isEmpty())
        return c;
    // Without a category the topic decides: "position.inverse" gives inverse and plain "position"
    // gives linear.
    return topic.toLower().contains(QLatin1String("inverse")) ? QStringLiteral("inverse") : QStringLiteral("linear");
}

QString positionKey(const OrderRow& row)
{
    // Gives for example "BTCUSDT|LONG". The side is left out on purpose of the key, so a one-way
    // row marked BOTH keeps its key when it turns from buy to sell.
    return text(row, "symbol").toUpper() + u'|' + text(row, "positionSide").toUpper();
}

bool isPlanLike(const OrderRow& row)
{
    // Any one of three signs is enough: the isPlan flag, a trigger price above 0, or a type with
    // STOP in it. triggerPrice is read only when stopPrice is absent or null.
    const auto* isPlan = field(row, "isPlan");
    const auto* stop = field(row, "stopPrice");
    const double trigger = num(stop && !stop->is_null() ? stop : field(row, "triggerPrice"));
    return (isPlan && isPlan->is_bool() && isPlan->get_bool()) || trigger > 0
        || text(row, "type").toUpper().contains(QLatin1String("STOP"));
}

// The row with the account's fields, as the order service decorates rows (without copying it).
OrderRow decorated(bj::object row, const QString& accountKey, const QString& label, const QString& platform)
{
    OrderRowRules::setAccountFields(row, accountKey, label, platform);
    return row;
}

OrderRows rowsOf(const OrderRowList& list, const QString& accountKey)
{
    // Returns copies, so the caller can change them and write them back while the list itself
    // stays untouched until then.
    OrderRows out;
    for (const OrderRow& r : list.accountRows(accountKey))
        out.push_back(r);
    return out;
}

void startDetached(QCoro::Task<void>&& task)
{
    // The task is passed as a parameter and not captured: a coroutine's parameters live in its own
    // frame, while captures would die with the temporary lambda. Exceptions have to end here,
    // because nobody awaits the result.
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            qDebug().noquote() << "[Bybit][WS][position][fallback] failed: " + QString::fromUtf8(e.what());
        }
    }(std::move(task));
}

} // namespace

namespace {

// The loose match of an ended order: same symbol, side, quantity, trigger and kind. A row that
// carries another order's id is never taken.
class FallbackMatch
{
public:
    // Everything the match needs is copied out and normalised once. The object does not refer back
    // to the ended row, and takes can then run over many rows without reading it again.
    explicit FallbackMatch(const OrderRow& ended)
        : m_orderId(text(ended, "orderId"))
        , m_clientId(text(ended, "clientOrderId"))
        , m_symbol(text(ended, "symbol").toUpper())
        , m_side(text(ended, "side").toUpper())
        , m_qty(num(field(ended, "qty")))
        , m_trigger(num(field(ended, "stopPrice")))
        , m_plan(isPlanLike(ended))
    {
    }

    bool takes(const OrderRow& row) const
    {
        const QString rowId = text(row, "orderId");
        const QString rowClient = text(row, "clientOrderId");
        // One equal id settles the matter, whatever the other fields say.
        if ((!m_orderId.isEmpty() && rowId == m_orderId) || (!m_clientId.isEmpty() && rowClient == m_clientId))
            return true;
        // Ids rule a row out only when both sides have one and they differ. An id missing on
        // either side rules nothing out, and the fields below decide.
        const bool otherId = (!rowId.isEmpty() && !m_orderId.isEmpty() && rowId != m_orderId)
            || (!rowClient.isEmpty() && !m_clientId.isEmpty() && rowClient != m_clientId);
        if (otherId)
            return false;
        const double rowTrigger = num(field(row, "stopPrice"));
        // Quantities are compared within kTolerance, and triggers only when either side has one.
        // The plan flag must agree as well, so an ended limit order does not take away a stop
        // order of the same size.
        return text(row, "symbol").toUpper() == m_symbol && text(row, "side").toUpper() == m_side
            && std::abs(num(field(row, "qty")) - m_qty) <= kTolerance
            && (!(m_trigger > 0 || rowTrigger > 0) || std::abs(m_trigger - rowTrigger) <= kTolerance)
            && isPlanLike(row) == m_plan;
    }

    // Whether the match takes any row of the account. Only rows with the ended order's id, or
    // without one, can be taken: those are looked up instead of scanning every row.
    bool takesAny(const OrderRowList& list, const QString& accountKey) const
    {
        auto any = [this](const std::vector<const OrderRow*>& rows) {
            return std::any_of(rows.begin(), rows.end(), [this](const OrderRow* r) { return takes(*r); });
        };
        // Rows without an order id are looked at too, because they can be taken on their fields
        // alone. The client-id look-up is for a row whose order id differs but whose client id is
        // the same: takes accepts that before it tests for foreign ids.
        if (!m_orderId.isEmpty())
            return any(list.rowsWithIdText(accountKey, m_orderId)) || any(list.rowsWithIdText(accountKey, QString()))
                || (!m_clientId.isEmpty() && any(list.rowsWithClientText(accountKey, m_clientId)));
        if (!m_clientId.isEmpty())
            return any(list.rowsWithClientText(accountKey, m_clientId))
                || any(list.rowsWithClientText(accountKey, QString()));
        // An ended order with neither id can match any row on its fields, so all of them are
        // scanned.
        const auto rows = list.accountRows(accountKey);
        return std::any_of(rows.begin(), rows.end(), [this](const OrderRow& r) { return takes(r); });
    }

private:
    QString m_orderId;
    QString m_clientId;
    QString m_symbol;
    QString m_side;
    double m_qty;
    double m_trigger;
    bool m_plan;
};

// The account's rows the loose match of `ended` leaves; the list is rewritten only when it takes any.
void removeOpenOrdersByFallback(OrderService& orders, OrderRowList& list, const QString& accountKey, const OrderRow& ended)
{
    const FallbackMatch match(ended);
    if (!match.takesAny(list, accountKey))
        return;
    OrderRows kept;
    for (const OrderRow& r : list.accountRows(accountKey))
        if (!match.takes(r))
            kept.push_back(r);
    // The rows given here take the place of all the account's rows, which is why every row the
    // match leaves has been collected first.
    orders.wsReplaceByAccount(list, accountKey, std::move(kept));
}

} // namespace

// Rows of the account that an ended order leaves behind by a loose match.
OrderRows BybitService::removeOpenOrderByFallback(const OrderRows& rows, const OrderRow& ended)
{
    // The same rule on a plain list: the rows are walked one by one without index look-ups, and
    // the input stays as it is.
    const FallbackMatch match(ended);
    OrderRows kept;
    for (const OrderRow& row : rows)
        if (!match.takes(row))
            kept.push_back(row);
    return kept;
}

void BybitService::handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures)
{
    auto* orders = tryFind<OrderService>();
    if (!orders || accountKey.trimmed().isEmpty())
        return;
    const bj::value decoded = decodeWsPayload(frame, isText);
    const auto* msg = decoded.if_object();
    if (!msg)
        return;
    // Frames without a topic, such as the reply to a login, end here.
    const QString topic = text(*msg, "topic");
    if (topic.isEmpty())
        return;
    const QString lower = topic.toLower();
    // This branch is for the spot socket. On a futures socket the same topic reaches
    // handleExecutionEvent, which writes no trade row and at most starts a refresh.
    if (!isFutures && (lower.startsWith(QLatin1String("execution")) || lower.contains(QLatin1String("execution.")))) {
        // Spot fills: one trade row per execution (items of another category belong to the futures socket).
        const QString label = orders->wsResolveAccountLabel(accountKey);
        for (const bj::object* item : items(*msg)) {
            const QString category = text(*item, "category").toLower();
            if (!category.isEmpty() && category != QLatin1String("spot"))
                continue;
            // An execution of no quantity filled nothing.
            const bj::value* qty = field(*item, "execQty");
            if (!(num(qty && !qty->is_null() ? qty : field(*item, "execSize")) > 0))
                continue;
            bj::object trade = mapSpotTradeFromWs(*item);
            orders->wsUpsertOrderByAccount(orders->mutableSpotTradeHistory(), accountKey,
                                           decorated(std::move(trade), accountKey, label, QString::fromLatin1(kPlatform)));
        }
        return;
    }
    if (topic.startsWith(QLatin1String("order")))
        handleOrderEvent(*orders, accountKey, *msg, isFutures);
    else if (isFutures && topic.startsWith(QLatin1String("position")))
        handlePositionEvent(*orders, accountKey, *msg, topic);
    else if (isFutures && topic.startsWith(QLatin1String("execution")))
        handleExecutionEvent(accountKey, *msg);
    else if (isFutures && topic == QLatin1String("wallet")) {
        // The balance was read before this handler; the margin ratios follow it.
        OrderRows rows = rowsOf(orders->futuresPositions(), accountKey);
        // Without positions there is no ratio to work out, and the list is not written for
        // nothing.
        if (rows.empty())
            return;
        for (OrderRow& r : rows)
            orders->applyEquityMarginRatio(r, accountKey);
        orders->wsReplaceByAccount(orders->mutableFuturesPositions(), accountKey, std::move(rows));
    }
}

void BybitService::handleOrderEvent(OrderService& orders, const QString& accountKey, const bj::object& msg,
                                    bool isFutures)
{
    const std::vector<const bj::object*> list = items(msg);
    if (list.empty())
        return;
    const QString label = orders.wsResolveAccountLabel(accountKey);
    const QString platform = QString::fromLatin1(kPlatform);
    // Both flags are gathered over the whole frame, so the steps after the loop run once, however
    // many orders it brought.
    bool futuresTouched = false;
    bool needFallback = false;
    for (const bj::object* each : list) {
        const bj::object& item = *each;
        const QString category = text(item, "category").toLower();
        // The spot socket's items of another category are the futures socket's to apply.
        if (!isFutures && !category.isEmpty() && category != QLatin1String("spot"))
            continue;
        // Spot orders go to the spot lists, whichever socket brought them.
        const bool spotItem = category == QLatin1String("spot") || (!isFutures && category.isEmpty());
        // A futures item without a category is taken as linear. spotItem was settled just before,
        // so this default does not turn a spot order into a futures one.
        const QString cat = category.isEmpty() ? QStringLiteral("linear") : category;
        OrderRow row = spotItem ? decorated(mapSpotOrderFromWs(item), accountKey, label, platform)
                                : decorated(mapFuturesOrder(item, cat, false), accountKey, label, platform);
        // A repeated or out-of-date event of an order changes nothing.
        if (!acceptOrderEvent(orders, accountKey, item, spotItem ? orders.spotOpenOrders() : orders.futuresOpenOrders(), row))
            continue;
        if (spotItem) {
            if (isActiveSpotStatus(text(row, "status"))) {
                orders.wsUpsertOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, std::move(row));
            } else {
                // The ended order is removed by identity first and then by the loose match, which
                // also catches an open row that was stored without the id. The history comes last,
                // because writing it moves the row away.
                orders.wsRemoveOrderByAccount(orders.mutableSpotOpenOrders(), accountKey, row);
                removeOpenOrdersByFallback(orders, orders.mutableSpotOpenOrders(), accountKey, row);
                orders.wsUpsertOrderByAccount(orders.mutableSpotOrderHistory(), accountKey, std::move(row));
            }
            continue;
        }
        futuresTouched = true;
        // The position follows the fill at once; the exchange's own position event replaces it.
        const bool closed = applyOptimisticClosePosition(orders, accountKey, item);
        // Tried only when the event closed nothing, so a closing fill is not used to build a new
        // position. buildOptimisticPosition then decides whether the order yields a position at
        // all.
        if (!closed)
            upsertOptimisticPosition(orders, accountKey, cat, item);
        const QString status = text(row, "status");
        // A close that was applied above has already changed the list, so only the other statuses
        // that affect a position ask for the fallback refresh.
        if (isPositionAffectingOrderStatus(status) && !closed)
            needFallback = true;
        if (isActiveOrderStatus(status)) {
            orders.wsUpsertOrderByAccount(orders.mutableFuturesOpenOrders(), accountKey, std::move(row));
            continue;
        }
        // The same order of steps as for spot: both removals read the row, so they must come
        // before the move into the history.
        orders.wsRemoveOrderByAccount(orders.mutableFuturesOpenOrders(), accountKey, row);
        removeOpenOrdersByFallback(orders, orders.mutableFuturesOpenOrders(), accountKey, row);
        orders.wsUpsertOrderByAccount(orders.mutableFuturesOrderHistory(), accountKey, std::move(row));
        orders.refresh().wsScheduleFuturesSnapshotRefresh(accountKey, true);
    }
    if (!futuresTouched)
        return;
    // Runs after the loop, so it sees the open-order list with the whole frame applied.
    orders.wsSyncPositionsTpSl(accountKey, true);
    orders.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
    if (needFallback)
        schedulePositionFallbackRefresh(accountKey);
}

bool BybitService::acceptOrderEvent(OrderService& orders, const QString& accountKey, const bj::object& item,
                                    const OrderRowList& open, const OrderRow& row)
{
    // The second list is the ended part of the first. PartiallyFilledCanceled is in it and
    // PartiallyFilled is not: the one is over, the other can still fill.
    static const QStringList statuses{"New", "PartiallyFilled", "Untriggered", "Rejected", "PartiallyFilledCanceled",
                                      "Filled", "Cancelled", "Triggered", "Deactivated", "Active", "Created"};
    static const QStringList terminal{"Rejected", "PartiallyFilledCanceled", "Filled", "Cancelled", "Deactivated"};
    // An event has to pass two filters. The guard is given its form, status and numbers along with
    // the open list; after that, the service's own memory of applied events drops repeats and
    // older ones.
    WsOrderEventGuard::Event check;
    check.accountKey = accountKey;
    // The scope is told by the address of the list. The caller must therefore pass the order
    // service's own list by reference; a copy would be read as contract.
    check.scope = &open == &orders.spotOpenOrders() ? QStringLiteral("spot") : QStringLiteral("contract");
    check.orderId = WsOrderEventGuard::idText(field(item, "orderId"));
    // Bybit's ids: digits for spot, a UUID for contracts.
    static const QRegularExpression idForm(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    check.idWellFormed = idForm.match(check.orderId).hasMatch();
    check.status = text(item, field(item, "orderStatus") ? "orderStatus" : "status").trimmed();
    check.statusKnown = statuses.contains(check.status, Qt::CaseInsensitive);
    check.terminal = terminal.contains(check.status, Qt::CaseInsensitive);
    check.numbersFinite = WsOrderEventGuard::finiteNumbers(
        item, {"price", "qty", "cumExecQty", "cumExecValue", "avgPrice", "triggerPrice", "takeProfit", "stopLoss",
               "tpLimitPrice", "slLimitPrice", "leavesQty", "cumExecFee"});
    check.eventTimeMs = integer(field(item, "updatedTime"));
    check.executedQty = num(field(item, "cumExecQty"));
    // The guard comes before the memory below, so an event it refuses is not remembered and cannot
    // make a later one look like a repeat.
    if (!RestoredOrderPushes::of(orders).admit(orders, check, QString::fromLatin1(kPlatform), open, row))
        return false;
    QString id = text(item, "orderId");
    if (id.isEmpty())
        id = text(item, "orderLinkId");
    // Without any id there is nothing to remember the event by, so it is let through each time.
    if (id.isEmpty())
        return true;
    const QString key = accountKey + u'|' + id;
    SeenOrderEvent next;
    next.updatedAt = integer(field(item, "updatedTime"));
    next.status = text(item, field(item, "orderStatus") ? "orderStatus" : "status").toUpper();
    next.executed = num(field(item, "cumExecQty"));
    next.ended = !isActiveOrderStatus(next.status);
    const auto it = m_seenOrderEvents.find(key);
    if (it != m_seenOrderEvents.end()) {
        const SeenOrderEvent& seen = it.value();
        // Times count only when both events carry one. Otherwise status and filled quantity alone
        // decide.
        const bool older = next.updatedAt > 0 && seen.updatedAt > 0 && next.updatedAt < seen.updatedAt;
        // All three must agree for a repeat: an event with the same time and status but a larger
        // filled quantity is still news.
        const bool same = next.updatedAt == seen.updatedAt && next.status == seen.status && next.executed == seen.executed;
        // An ended order the account lists open again was restored by a REST read: the guard has judged
        // the push against the restored row.
        const bool restored = seen.ended && open.findSameOrder(accountKey, row).has_value();
        // An ended order never comes back to life; an event older than the one applied is stale.
        if (same || (!restored && (older || (seen.ended && !next.ended) || next.executed < seen.executed))) {
            qDebug().noquote() << "[Bybit][WS][order][skip] accountKey=" + accountKey + " orderId=" + id
                                      + " status=" + next.status + (older || (seen.ended && !next.ended) ? " reason=stale" : " reason=repeat");
            return false;
        }
        // Only the remembered state changes. The key keeps its place in the queue, so forgetting
        // goes by the first sighting and not by the last use.
        it.value() = next;
        return true;
    }
    m_seenOrderEvents.insert(key, next);
    m_seenOrderEventOrder.push_back(key);
    // Map and queue are trimmed together, which bounds the memory. A key is queued only when it is
    // inserted into the map, so it does not stand in the queue twice.
    while (qsizetype(m_seenOrderEventOrder.size()) > kSeenOrderEventCap) {
        m_seenOrderEvents.remove(m_seenOrderEventOrder.front());
        m_seenOrderEventOrder.pop_front();
    }
    return true;
}

bool BybitService::applyOptimisticClosePosition(OrderService& orders, const QString& accountKey, const bj::object& raw)
{
    if (accountKey.isEmpty())
        return false;
    const QString status = text(raw, field(raw, "orderStatus") ? "orderStatus" : "status").trimmed().toUpper();
    // Only a completely filled closing order is applied. A partly filled one is left to the
    // position frame or the fallback refresh.
    if (status != QLatin1String("FILLED") || !isClosingOrder(raw))
        return false;
    const QString symbol = text(raw, "symbol").trimmed().toUpper();
    // The executed quantity is what left the position; the ordered quantity stands in only when
    // the former is absent or null.
    const auto* cum = field(raw, "cumExecQty");
    const double filled = std::abs(num(cum && !cum->is_null() ? cum : field(raw, "qty")));
    if (symbol.isEmpty() || !(filled > 0))
        return false;
    const QString side = text(raw, "side").trimmed().toUpper();
    // The index is 1 for the long leg and 2 for the short leg of hedge mode. With any other value
    // the order's side decides, and a side that is neither sell nor buy ends the attempt below.
    const qint64 idx = integer(field(raw, "positionIdx"));
    // The position a closing order works on: LONG for a sell, SHORT for a buy (or as the index says).
    const QString target = idx == 1 ? QStringLiteral("LONG")
                           : idx == 2 ? QStringLiteral("SHORT")
                           : side == QLatin1String("SELL") ? QStringLiteral("LONG")
                           : side == QLatin1String("BUY")  ? QStringLiteral("SHORT")
                                                           : QString();
    // Positions are keyed by the side that opened them, so a LONG position is looked up as bought,
    // and a SHORT one as sold.
    const QString keySide = target == QLatin1String("LONG") ? QStringLiteral("BUY")
                            : target == QLatin1String("SHORT") ? QStringLiteral("SELL")
                                                              : QString();
    if (keySide.isEmpty())
        return false;
    // The position is found on the list; only the rows written back are copied.
    const auto held = orders.futuresPositions().accountRows(accountKey);
    const QString wanted = symbol + u'|' + keySide;
    auto symbolOf = [](const OrderRow& r) { return text(r, "symbol").trimmed().toUpper(); };
    auto at = std::find_if(held.begin(), held.end(), [&](const OrderRow& r) {
        return symbolOf(r) == symbol && resolvePositionKey(text(r, "positionSide"), text(r, "side"), symbol) == wanted;
    });
    if (at == held.end()) {
        // No row of that side: the one row of the symbol, if there is exactly one.
        if (std::count_if(held.begin(), held.end(), [&](const OrderRow& r) { return symbolOf(r) == symbol; }) != 1)
            return false;
        at = std::find_if(held.begin(), held.end(), [&](const OrderRow& r) { return symbolOf(r) == symbol; });
    }
    // A position frame written at or after the fill already holds it (the frames came out of order).
    const qint64 filledAt = integer(field(raw, "updatedTime"));
    // Taking the fill off again would count it twice: a position the frame already brought from 5
    // down to 3 would show 1. A fill without a time skips this test.
    if (filledAt > 0 && integer(field(*at, "time")) >= filledAt)
        return false;
    const double current = std::abs(num(field(*at, "qty")));
    // A fill larger than the listed quantity leaves 0 and not a negative rest.
    const double remaining = std::max(0.0, current - filled);
    std::optional<OrderRow> next;
    if (current > 0 && remaining > kTolerance) {
        // Example: 5 held and 2 filled leave 3, a ratio of 0.6, so a margin of 50 becomes 30. A
        // rest within kTolerance counts as closed, and next then stays empty.
        const double ratio = remaining / current;
        next = *at;
        (*next)["qty"] = remaining;
        for (const char* k : {"notional", "margin", "marginBalance", "maintMargin", "initialMargin", "unrealizedPnl"})
            if (const double v = num(field(*next, k)); v > 0)
                (*next)[k] = v * ratio;
    }
    // The write at the end replaces all rows of the account, so the untouched ones must be carried
    // along. The reduced row keeps its place, and a closed one is simply not added.
    OrderRows rows;
    rows.reserve(held.size());
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it != at)
            rows.push_back(*it);
        else if (next)
            rows.push_back(std::move(*next));
    }
    // Closed whole: marked so, or the order service would keep the row as a transient empty write.
    if (!next)
        orders.markRecentFuturesPositionClose(accountKey, text(*at, "positionSide"), text(*at, "side"), symbol);
    writeOptimisticPositions(orders, accountKey, std::move(rows));
    return true;
}

void BybitService::upsertOptimisticPosition(OrderService& orders, const QString& accountKey, const QString& category,
                                            const bj::object& raw)
{
    if (accountKey.isEmpty())
        return;
    // A live position is never overwritten: looked up on the list before any row is built or copied.
    const QString rawSide = text(raw, "side").toUpper();
    const QString rawSymbol = text(raw, "symbol");
    const QString rawKey = resolvePositionKey(resolvePositionSide(integer(field(raw, "positionIdx")), rawSide), rawSide, rawSymbol);
    // Index 0 is one-way mode; an absent index reads as 0 too.
    const bool rawOneWay = integer(field(raw, "positionIdx")) == 0;
    for (const OrderRow& r : orders.futuresPositions().accountRows(accountKey)) {
        if (!(num(field(r, "qty")) > 0))
            continue;
        if (resolvePositionKey(text(r, "positionSide"), text(r, "side"), text(r, "symbol")) == rawKey)
            return;
        // One-way mode holds one position per symbol: a fill against a live opposite row is no new position.
        if (rawOneWay && text(r, "symbol").toUpper() == rawSymbol.toUpper()
            && text(r, "positionSide").toUpper() == QLatin1String("BOTH"))
            return;
    }
    // None means that this order gives no position to show, and the list stays as it is.
    std::optional<OrderRow> row = buildOptimisticPosition(raw, category);
    if (!row)
        return;
    const QString symbol = text(*row, "symbol");
    const QString key = resolvePositionKey(text(*row, "positionSide"), text(*row, "side"), symbol);
    // The rows written back: copies of the others, the row of that key left out for the built one.
    const auto held = orders.futuresPositions().accountRows(accountKey);
    OrderRows rows;
    rows.reserve(held.size() + 1);
    // Slot of a row with the same key. It can only be one without a positive quantity, because a
    // live one has ended the method above. An empty row holds the place until the built one is
    // ready, so the order of the list does not change.
    std::optional<std::size_t> at;
    for (const OrderRow& r : held) {
        if (!at && resolvePositionKey(text(r, "positionSide"), text(r, "side"), text(r, "symbol")) == key) {
            at = rows.size();
            rows.emplace_back();
            continue;
        }
        rows.push_back(r);
    }
    // Lifted before the write, since the mark of an earlier close could hide the position that has
    // just been opened again.
    orders.clearRecentFuturesPositionClose(accountKey, text(*row, "positionSide"), text(*row, "side"), symbol);
    orders.ensurePositionKlineSubscribed(QString::fromLatin1(kPlatform), symbol);
    // The last candle close is preferred. Without one, the first of the order's three price fields
    // that is present and not null is taken, even when it is 0; in that case no price is applied.
    double reference = orders.lastKlineClose(symbol).value_or(0);
    if (!(reference > 0)) {
        for (const char* k : {"lastPriceOnCreated", "avgPrice", "price"})
            if (const auto* v = field(raw, k); v && !v->is_null()) {
                reference = num(v);
                break;
            }
    }
    if (reference > 0)
        orders.applyPriceToPosition(*row, reference);
    orders.applyEquityMarginRatio(*row, accountKey);
    if (at)
        rows[*at] = std::move(*row);
    else
        rows.push_back(std::move(*row));
    writeOptimisticPositions(orders, accountKey, std::move(rows));
}

void BybitService::writeOptimisticPositions(OrderService& orders, const QString& accountKey, OrderRows rows)
{
    // The same time stamp that handlePositionEvent sets. A running fallback series reads it and
    // stops once it is not older than the start of the series.
    m_lastPositionWsAtMs[accountKey] = Clock::instance().epochMs();
    orders.wsMarkPositionUpdated(accountKey);
    const QString label = orders.wsResolveAccountLabel(accountKey);
    const QString platform = QString::fromLatin1(kPlatform);
    // The rows are this call's own: decorated in place.
    for (OrderRow& r : rows)
        r = decorated(std::move(r), accountKey, label, platform);
    orders.wsReplaceByAccount(orders.mutableFuturesPositions(), accountKey, std::move(rows));
}

void BybitService::handlePositionEvent(OrderService& orders, const QString& accountKey, const bj::object& msg,
                                       const QString& topic)
{
    // Stamped before the items are looked at, so even a frame without any shows that the position
    // topic is alive and ends a running fallback series.
    m_lastPositionWsAtMs[accountKey] = Clock::instance().epochMs();
    orders.wsMarkPositionUpdated(accountKey);
    const std::vector<const bj::object*> list = items(msg);
    if (list.empty())
        return;
    // A frame is a delta: rows it does not name stay.
    std::vector<std::pair<QString, OrderRow>> byKey;
    // The rows stay in a vector, searched from the front, so that the list keeps its order after
    // the merge.
    auto find = [&byKey](const QString& k) {
        return std::find_if(byKey.begin(), byKey.end(), [&k](const auto& p) { return p.first == k; });
    };
    QSet<QString> existingPositive;
    for (const OrderRow& r : rowsOf(orders.futuresPositions(), accountKey)) {
        if (num(field(r, "qty")) > 0)
            existingPositive.insert(text(r, "symbol").toUpper());
        byKey.emplace_back(positionKey(r), r);
    }
    // The test for zero placeholders needs the live symbols of the whole frame. That is why the
    // frame is mapped completely here and applied only in the loop after this one.
    QSet<QString> batchPositive;
    std::vector<OrderRow> batch;
    for (const bj::object* item : list) {
        OrderRow row = mapFuturesPosition(*item, categoryOf(*item, topic));
        if (num(field(row, "qty")) > 0) {
            batchPositive.insert(text(row, "symbol").toUpper());
            // The exchange holds it live: no earlier close of that position hides it.
            orders.clearRecentFuturesPositionClose(accountKey, text(row, "positionSide"), text(row, "side"), text(row, "symbol"));
        }
        batch.push_back(std::move(row));
    }
    for (OrderRow& row : batch) {
        const QString key = positionKey(row);
        auto it = find(key);
        if (num(field(row, "qty")) > 0) {
            // A position not yet on the list is taken over as the frame gives it; there is nothing
            // stored to merge.
            if (it == byKey.end()) {
                byKey.emplace_back(key, row);
                continue;
            }
            // The frame's fields are laid over the stored row, so fields that the frame does not
            // carry survive.
            OrderRow merged = it->second;
            for (const auto& kv : row)
                merged[kv.key()] = kv.value();
            // A price that is not above 0 in the frame does not erase the stored one: with 70000
            // stored and 0 in the frame, 70000 stays.
            for (const char* k : {"takeProfitPrice", "stopLossPrice"})
                if (!(num(field(row, k)) > 0))
                    merged[k] = num(field(it->second, k));
            // A frame without times keeps the stored ones.
            const qint64 storedOpen = integer(field(it->second, "openTime"));
            const qint64 storedTime = integer(field(it->second, "time"));
            // Each time falls back to its own stored value first and to the other one after that:
            // a stored openTime of 0 with a time of 500 gives 500 for both.
            if (integer(field(row, "openTime")) < 1)
                merged["openTime"] = storedOpen > 0 ? storedOpen : storedTime;
            if (integer(field(row, "time")) < 1)
                merged["time"] = storedTime > 0 ? storedTime : storedOpen;
            // Assigned only now, because the lines above still read the old values through the
            // iterator.
            it->second = std::move(merged);
            continue;
        }
        const QString symbol = text(row, "symbol").toUpper();
        const QString ps = text(row, "positionSide").toUpper();
        // From here on the frame's row has no positive quantity, so it reports a closed position
        // or an empty slot. BOTH or a blank position side stands for one-way mode.
        const bool oneWay = ps == QLatin1String("BOTH") || ps.isEmpty();
        if (!symbol.isEmpty() && oneWay && text(row, "side").isEmpty()
            && (batchPositive.contains(symbol) || existingPositive.contains(symbol))) {
            // A zero placeholder of a one-way position that still has a live row.
            qDebug().noquote() << "[Bybit][WS][position][skip-zero-placeholder] accountKey=" + accountKey
                                      + " symbol=" + symbol + " hasPositiveInBatch=" + QString::number(batchPositive.contains(symbol))
                                      + " hasExistingPositive=" + QString::number(existingPositive.contains(symbol));
            // The live row is known only from the list, not from this frame, so it may be out of
            // date. A quick refresh asks whether the position is still held.
            if (existingPositive.contains(symbol) && !batchPositive.contains(symbol))
                orders.refresh().wsScheduleFuturesPositionFastRefresh(accountKey, true);
            continue;
        }
        // In one-way mode a zero clears every row of the symbol; in hedge mode it clears only its
        // own side, so a LONG at 0 leaves the SHORT standing. Erasing invalidates the iterator
        // found above, which must not be used after this point.
        std::erase_if(byKey, [&](const auto& p) {
            return text(p.second, "symbol").toUpper() == symbol
                && (oneWay || text(p.second, "positionSide").toUpper() == ps);
        });
    }
    OrderRows rows;
    for (auto& [k, r] : byKey) {
        const QString symbol = text(r, "symbol");
        if (!symbol.isEmpty()) {
            orders.ensurePositionKlineSubscribed(QString::fromLatin1(kPlatform), symbol);
            // The row is priced again from the last candle close when there is one above 0, and
            // only then is its margin ratio worked out.
            if (const auto close = orders.lastKlineClose(symbol); close && *close > 0)
                orders.applyPriceToPosition(r, *close);
            orders.applyEquityMarginRatio(r, accountKey);
        }
        rows.push_back(std::move(r));
    }
    const QString label = orders.wsResolveAccountLabel(accountKey);
    // All rows of the account are replaced, which is why the ones the frame did not name were
    // carried through byKey.
    orders.wsReplaceByAccount(orders.mutableFuturesPositions(), accountKey,
                              orders.wsDecorateOrders(rows, accountKey, label, QString::fromLatin1(kPlatform)));
    orders.wsSyncPositionsTpSl(accountKey, true);
}

void BybitService::handleExecutionEvent(const QString& accountKey, const bj::object& msg)
{
    for (const bj::object* item : items(msg)) {
        // An execution that closed nothing has opened or enlarged a position. One such item is
        // enough, as the refresh covers the whole account; a frame with closing executions only
        // starts nothing here.
        if (!(num(field(*item, "closedSize")) > 0)) {
            schedulePositionFallbackRefresh(accountKey);
            return;
        }
    }
}

void BybitService::schedulePositionFallbackRefresh(const QString& accountKey)
{
    // Membership in the set allows one running series per account; further calls are dropped while
    // it lasts, so a burst of fills does not multiply the refreshes.
    if (accountKey.isEmpty() || m_positionFallbackAccounts.contains(accountKey))
        return;
    m_positionFallbackAccounts.insert(accountKey);
    const qint64 startedAt = Clock::instance().epochMs();
    // The series runs on after this call returns and may outlast the service. The guarded pointer
    // turns null when the service is destroyed.
    QPointer<BybitService> guard(this);
    // The lambda captures nothing: pointer, key and start time are copied into the coroutine's
    // frame, since the lambda object is gone when this statement ends.
    startDetached([](QPointer<BybitService> self, QString key, qint64 start) -> QCoro::Task<void> {
        // The account leaves the set however the series ends; a service gone meanwhile is not touched.
        struct Leave
        {
            QPointer<BybitService> self;
            QString key;
            ~Leave()
            {
                if (self)
                    self->m_positionFallbackAccounts.remove(key);
            }
        } leave{self, key};
        // Each round waits first and then looks: if no position write came in since the start, it
        // asks for a fast refresh. When the socket stays quiet, that makes one refresh for each
        // delay in the table.
        for (qint64 delay : kPositionFallbackDelaysMs) {
            co_await sleepFor(delay);
            // The pointer is tested first and right after the wait, because the service can
            // disappear while this coroutine is suspended. An account without any recorded write
            // reads as 0, so the series goes on.
            if (!self || self->m_lastPositionWsAtMs.value(key, 0) >= start)
                break;
            if (auto* orders = tryFind<OrderService>())
                orders->refresh().wsScheduleFuturesPositionFastRefresh(key, false);
        }
    }(guard, accountKey, startedAt));
}

} // namespace morvi
