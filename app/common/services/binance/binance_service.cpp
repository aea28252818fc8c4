/*
 * Connects the app to Binance: signed account and order calls, public market data, balances and
 * user-data events, all turned into the app's rows. Signed REST calls go through signedRequest,
 * whose Attempt becomes a map or list result before a caller sees it. The fetch methods ending in
 * Result report failure in ok and reason, and the interface queries at the end turn that into an
 * exception. Pushed frames enter through handleUserWsEvent, and handleOrderUserEvent writes them
 * to the order service's lists. A futures login must store the listen key before the keep-alive
 * timer starts, because the timer reads m_futuresListenKey.
 */
#include "common/services/binance/binance_service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <coroutine>
#include <map>
#include <memory>
#include <stdexcept>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/account/key_check_reason.h"
#include "common/services/binance/binance_account_queries.h"
#include "common/services/binance/binance_futures_orders.h"
#include "common/services/binance/binance_rest.h"
#include "common/services/binance/binance_time_sync.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/candle_rows.h"
#include "common/services/http_service.h"
#include "common/services/market_data/candle_rule.h"
#include "common/services/market_data/depth_book_model.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/services/web_socket_service.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace binance;

// What signedRequest hands back: one of skipped, response, error or otherError tells how the call
// ended. The secrets travel with it because the failure text is built later, in signedMapResult or
// signedGetListResult, and the key, the secret, the signatures and the signed queries have to be
// scrubbed from it there.
struct BinanceService::Attempt
{
    bool skipped = false;                     // no key or secret: nothing was sent
    std::optional<HttpServiceResponse> response;  // a 2xx answer, or status 0 after a transport failure
    std::optional<HttpRequestError> error;    // a status outside 2xx, a cancellation, ...
    QString otherError;                       // any other failure
    QStringList secrets;                      // texts never to appear in a log line or error text
};

namespace {

std::optional<bj::value> replyData(const HttpServiceResponse& r)
{
    // An empty body and a body that is not JSON both give nothing, so the callers handle them
    // alike, as an answer that confirms nothing.
    if (r.body.isEmpty())
        return std::nullopt;
    return parse(r.body.toUtf8());
}

} // namespace

BinanceService::BinanceService()
    : MarketSocketService({kMarketWsKey, kFuturesMarketWsKey, kKlineWsKey, kFuturesKlineWsKey})
{
}
BinanceService::~BinanceService() = default;

BinanceService& BinanceService::to()
{
    return find<BinanceService>();
}

void BinanceService::onClose()
{
    // The timer and the stream subscription are tied to this object, so they end before the
    // sockets are closed. Otherwise a tick could still start a keep-alive request during the
    // shutdown.
    m_keepAlive.cancel();
    if (m_futuresUserSubscription)
        QObject::disconnect(m_futuresUserSubscription);
    closeSocket(QString::fromLatin1(kMarketWsKey));
    closeSocket(QString::fromLatin1(kFuturesMarketWsKey));
}

// Stamps, signs and sends one call, and repeats it at most once, after a timestamp rejection. The
// texts are taken by value because the coroutine may still need them after the caller's own
// variables have changed. retryTag is a bare pointer, so it has to stay valid until the call ends;
// the callers pass string literals.
QCoro::Task<BinanceService::Attempt> BinanceService::signedRequest(Method method, QString apiKey, QString apiSecret,
                                                                   QString baseKey, QString path,
                                                                   SignedParams params, const char* retryTag)
{
    Attempt out;
    // Without a key or secret nothing is looked up or sent. The result builders turn skipped into
    // the "account_exception" text.
    if (apiKey.isEmpty() || apiSecret.isEmpty()) {
        out.skipped = true;
        co_return out;
    }
    // A missing catalogue key is a configuration error for the caller.
    const QString host = TradePlatform::getPlatformValue(baseKey, QString::fromLatin1(kPlatform));
    out.secrets = {apiKey, apiSecret};
    bool retried = false;
    for (;;) {
        // The flag is false on the first pass and true on the repeat, so the time sync can tell a
        // first call from one that was just rejected.
        co_await BinanceTimeSync::ensureSynchronized(baseKey, retried);
        // Each pass starts from the caller's parameters and gets a new timestamp, query and
        // signature. Sending the old query again would repeat the very timestamp that was refused.
        SignedParams p = params;
        p[QStringLiteral("timestamp")] = QString::number(BinanceTimeSync::currentTimestampMsCached(baseKey));
        p[QStringLiteral("recvWindow")] = QString::fromLatin1(kRecvWindow);
        const QString query = buildSortedQuery(p);
        const QString signature = signQuery(query, apiSecret);
        // Added on each pass, so after a repeat the list covers both signatures and both queries
        // and neither can show up in a log line.
        out.secrets << signature << query;
        // The signature covers the query, so it cannot be part of it and is appended last.
        // Changing the query after signing would make the signature wrong.
        const QString url = host + path + u'?' + query + QStringLiteral("&signature=") + signature;
        HttpRequestOptions options;
        options.headers = {{QString::fromLatin1(kApiKeyHeader), apiKey}};
        std::optional<HttpRequestError> failure;
        try {
            auto& http = HttpService::to();
            // One co_await per branch: GCC evaluates every co_await of a conditional expression.
            if (method == Method::get)
                out.response = co_await http.get(url, options);
            else if (method == Method::post)
                out.response = co_await http.post(url, nullptr, options);
            else
                out.response = co_await http.del(url, options);
            co_return out;
        } catch (const HttpRequestError& e) {
            failure = e;
        } catch (const std::exception& e) {
            // An error that is no HTTP error is repeated once too when its text names a timestamp rejection.
            const QByteArray what(e.what());
            const bj::value errorText = bj::string(what.constData(), std::size_t(what.size()));
            if (!retried && BinanceTimeSync::isTimestampError(errorText)) {
                BinanceTimeSync::recordTimestampError(baseKey, errorText);
                qDebug().noquote() << QString::fromLatin1(retryTag) + path + " baseKey=" + baseKey
                                          + " error=" + scrub(QString::fromUtf8(what), out.secrets);
                retried = true;
                continue;
            }
            out.otherError = scrub(QString::fromUtf8(e.what()), out.secrets);
            co_return out;
        }
        // Only a timestamp rejection is repeated, and only once. Other failures go straight back,
        // because after a broken connection an order may already have been taken and a blind
        // repeat could place it twice.
        if (!retried && BinanceTimeSync::isTimestampError(*failure)) {
            BinanceTimeSync::recordTimestampError(baseKey, *failure);
            const bj::value body = errorBody(*failure);
            const QString shown = body.is_null() ? failure->details() : toQString(body);
            qDebug().noquote() << QString::fromLatin1(retryTag) + path + " baseKey=" + baseKey
                                      + " error=" + scrub(shown, out.secrets);
            retried = true;
            continue;
        }
        out.error = std::move(failure);
        co_return out;
    }
}

namespace {

// The text of a failed attempt for logs and results.
QString failureText(const std::optional<HttpRequestError>& error, const QString& other, const QStringList& secrets)
{
    if (error)
        return scrub(error->details(), secrets);
    return scrub(other, secrets);
}

} // namespace

QCoro::Task<BinanceSignedMap> BinanceService::signedGetMap(QString apiKey, QString apiSecret, QString baseKey,
                                                           QString path)
{
    // No parameters of its own: the signed query then holds just the timestamp and recvWindow
    // added by signedRequest.
    SignedParams none;
    Attempt a = co_await signedRequest(Method::get, apiKey, apiSecret, baseKey, path, none,
                                       "[Binance][signed-get-map][retry-sync-time] path=");
    co_return signedMapResult(a, "Binance signed GET map error(path=" + path + "): ", false);
}

QCoro::Task<BinanceSignedMap> BinanceService::signedGetMapQuery(QString apiKey, QString apiSecret, QString baseKey,
                                                                QString path, SignedParams query)
{
    Attempt a = co_await signedRequest(Method::get, apiKey, apiSecret, baseKey, path, query,
                                       "[Binance][signed-get-map][retry-sync-time] path=");
    co_return signedMapResult(a, "Binance signed GET map error(path=" + path + "): ", false);
}

// Returns a JSON list together with the facts needed to judge it. An empty array from the exchange
// still sets replied, so "no rows" can be told from "no answer". A failure fills error, and also
// status when an HTTP status is known.
QCoro::Task<BinanceSignedList> BinanceService::signedGetListResult(QString apiKey, QString apiSecret, QString baseKey,
                                                                   QString path, SignedParams query,
                                                                   bool suppress400Log, QSet<int> suppressStatusLog)
{
    Attempt a = co_await signedRequest(Method::get, apiKey, apiSecret, baseKey, path, query,
                                       "[Binance][signed-get][retry-sync-time] path=");
    BinanceSignedList out;
    if (a.skipped) {
        out.error = lookUpText(QStringLiteral("account_exception"));
        co_return out;
    }
    if (a.response) {
        // Status 0 means that no HTTP answer arrived. The error text is kept, but status stays
        // unset so that no one takes 0 for a status of the exchange.
        if (a.response->statusCode == 0) {
            out.error = scrub(a.response->error.value_or(QString()), a.secrets);
        } else if (auto v = replyData(*a.response); v && v->is_array()) {
            out.list = v->get_array();
            out.replied = true;
        } else {
            out.error = lookUpText(QStringLiteral("binance_api_request_failed"));
        }
        co_return out;
    }
    out.error = failureText(a.error, a.otherError, a.secrets);
    const std::optional<int> status =
        a.error && a.error->response ? std::optional<int>(a.error->response->statusCode) : std::nullopt;
    out.status = status;
    // Quiet handling of 400: the error text is kept and only the log line is left out. Some errors
    // name the status just in their text; these get 400 as their status, because isHardFailure
    // compares that field with 400 to tell a refused symbol from a real failure.
    if (a.error && suppress400Log) {
        const QString joined = (a.error->message + u'\n' + a.error->details()).toLower();
        if (status == 400 || joined.contains(QLatin1String("status code of 400"))) {
            out.status = status.value_or(400);
            co_return out;
        }
    }
    // For the listed statuses only the log line is dropped. The caller still gets status and error
    // and can react, as the scan of conditional orders does for 429 and 418.
    if (status && suppressStatusLog.contains(*status))
        co_return out;
    qDebug().noquote() << "Binance signed GET error(path=" + path + "): " + out.error;
    co_return out;
}

QCoro::Task<bj::array> BinanceService::signedGetList(QString apiKey, QString apiSecret, QString baseKey, QString path,
                                                     SignedParams query, bool suppress400Log)
{
    QSet<int> quiet;
    // This short form passes on the rows alone, so an empty array may mean no rows or a failed
    // read. Callers that must know the difference use signedGetListResult.
    BinanceSignedList r = co_await signedGetListResult(apiKey, apiSecret, baseKey, path, query, suppress400Log, quiet);
    co_return std::move(r.list);
}

// Turns an Attempt into a map result for GET, POST and DELETE. messageWithoutBody asks for a
// "message" entry in the map when a failure brought no JSON object; without it the map stays
// empty, and callers that test for an empty map see that nothing came.
BinanceSignedMap BinanceService::signedMapResult(const Attempt& a, const QString& errorLog, bool messageWithoutBody)
{
    BinanceSignedMap out;
    if (a.skipped) {
        out.error = lookUpText(QStringLiteral("account_exception"));
        return out;
    }
    if (a.response) {
        out.status = a.response->statusCode;
        if (a.response->statusCode == 0) {
            out.error = scrub(a.response->error.value_or(QString()), a.secrets);
        } else if (auto v = replyData(*a.response); v && v->is_object()) {
            out.map = v->get_object();
            out.replied = true;
        } else {
            // A 2xx answer that is not a JSON object is no confirmation.
            out.error = lookUpText(QStringLiteral("binance_api_request_failed"));
        }
        return out;
    }
    out.error = failureText(a.error, a.otherError, a.secrets);
    qDebug().noquote() << errorLog + out.error;
    if (a.error && a.error->response)
        out.status = a.error->response->statusCode;
    const bj::value body = a.error ? errorBody(*a.error) : bj::value();
    // errorBodyText is filled for a failed reply whose body is no JSON object. A text body is
    // trimmed, another JSON value is written out, such as [1] as "[1]", and a blank or missing
    // body falls back to the error text.
    if (a.error && a.error->response && !body.is_object()) {
        const QString t = body.is_string() ? fromJsonString(body.get_string()).trimmed()
                                           : (body.is_null() ? QString() : fromStd(writeJson(body)));
        out.errorBodyText = t.isEmpty() ? out.error : scrub(t, a.secrets);
    }
    // The exchange's error object is put in the same map as a good answer, so that its code and
    // msg can be read. replied is not set on this path, so a caller must test it before taking the
    // map as a success.
    if (body.is_object()) {
        out.map = body.get_object();
    } else if (messageWithoutBody) {
        const QByteArray t = out.error.toUtf8();
        out.map["message"] = bj::string_view(t.constData(), std::size_t(t.size()));
    }
    return out;
}

QCoro::Task<BinanceSignedMap> BinanceService::signedPostMap(QString apiKey, QString apiSecret, QString baseKey,
                                                            QString path, SignedParams params)
{
    Attempt a = co_await signedRequest(Method::post, apiKey, apiSecret, baseKey, path, params,
                                       "[Binance][signed-post-map][retry-sync-time] path=");
    co_return signedMapResult(a, "Binance signed POST map error(path=" + path + "): ", true);
}

QCoro::Task<BinanceSignedMap> BinanceService::signedDeleteMap(QString apiKey, QString apiSecret, QString baseKey,
                                                              QString path, SignedParams params)
{
    Attempt a = co_await signedRequest(Method::del, apiKey, apiSecret, baseKey, path, params,
                                       "[Binance][signed-delete][retry-sync-time] path=");
    co_return signedMapResult(a, QStringLiteral("Binance signed DELETE error: "), false);
}

namespace {

bj::value jsonText(const QString& s)
{
    const QByteArray t = s.toUtf8();
    return bj::string(t.constData(), std::size_t(t.size()));
}

} // namespace

// Asks for a leverage on one symbol and reports the outcome as a map with "success" and either the
// setting or a "message". The exchange is not contacted when the symbol or a key is unusable.
QCoro::Task<bj::object> BinanceService::setFuturesLeverage(QString apiKey, QString apiSecret, QString symbol,
                                                           int leverage)
{
    symbol = symbol.trimmed().toUpper();
    // Values outside 1 to 125 are pulled to the nearer end: 200 asks for 125 and 0 asks for 1. The
    // result reports this clamped value, not the one passed in.
    leverage = std::clamp(leverage, 1, 125);
    bj::object out;
    if (symbol.isEmpty() || !isValidSymbol(symbol)) {
        out["success"] = false;
        out["message"] = jsonText(lookUpText(QStringLiteral("missing_trading_pair")));
        co_return out;
    }
    if (apiKey.trimmed().isEmpty() || apiSecret.trimmed().isEmpty()) {
        out["success"] = false;
        out["message"] = jsonText(lookUpText(QStringLiteral("account_exception")));
        co_return out;
    }
    qDebug().noquote() << "[Binance][Futures][leverage][set][mount] symbol=" + symbol
                              + " leverage=" + QString::number(leverage);
    SignedParams params{{QStringLiteral("symbol"), symbol}, {QStringLiteral("leverage"), QString::number(leverage)}};
    const QString baseKey = QString::fromLatin1(kFuturesUsdtHttp);
    const QString path = QStringLiteral("/fapi/v1/leverage");
    BinanceSignedMap r = co_await signedPostMap(apiKey, apiSecret, baseKey, path, params);
    const QString code = text(r.map, "code");
    // Only an answer of the exchange without an error code confirms the change.
    if (r.replied && !r.map.empty() && (code.isEmpty() || code == QLatin1String("0"))) {
        qDebug().noquote() << "[Binance][Futures][leverage][ready][mount] symbol=" + symbol
                                  + " leverage=" + QString::number(leverage) + " raw=" + toQString(r.map);
        out["success"] = true;
        out["symbol"] = jsonText(symbol);
        out["leverage"] = leverage;
        out["raw"] = r.map;
        co_return out;
    }
    // resolveApiError looks for "code" and "msg". When the failure had no JSON body, the map holds
    // only the "message" put in by signedMapResult, and the user sees the generic failure text.
    out["success"] = false;
    out["message"] = jsonText(resolveApiError(r.map));
    out["raw"] = r.map;
    co_return out;
}

// Cancels by order id, or by client id when no order id is given. With neither id, or with one
// outside its alphabet, it returns an empty map without sending a request, so an empty map does
// not show that the exchange was asked.
QCoro::Task<bj::object> BinanceService::cancelFuturesOrder(QString apiKey, QString apiSecret, QString symbol,
                                                           QString orderId, QString clientOrderId)
{
    orderId = orderId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    SignedParams params{{QStringLiteral("symbol"), symbol}};
    if (!orderId.isEmpty())
        params[QStringLiteral("orderId")] = orderId;
    else if (!clientOrderId.isEmpty())
        params[QStringLiteral("origClientOrderId")] = clientOrderId;
    else
        co_return bj::object();
    // Ids and symbols outside their alphabets never reach the URL.
    if (!isValidSymbol(symbol.trimmed()) || (!orderId.isEmpty() && !isValidClientId(orderId))
        || (orderId.isEmpty() && !isValidClientId(clientOrderId)))
        co_return bj::object();
    const QString baseKey = QString::fromLatin1(kFuturesUsdtHttp);
    const QString path = QStringLiteral("/fapi/v1/order");
    BinanceSignedMap r = co_await signedDeleteMap(apiKey, apiSecret, baseKey, path, params);
    // A refusal comes back through the same map, holding the exchange's error object, so the
    // caller has to look at the contents to tell a cancel from a refusal.
    co_return std::move(r.map);
}

namespace {

// A missing value and one of another type both throw. An empty text passes, and the called
// operation then answers it with its own failure result.
QString requiredText(const JsonObject& args, std::string_view name)
{
    const auto* v = args.if_contains(name);
    if (!v || !v->is_string())
        throw std::invalid_argument("Binance call: " + std::string(name) + " must be a text");
    return fromJsonString(v->get_string());
}

QString optionalText(const JsonObject& args, std::string_view name)
{
    const auto* v = args.if_contains(name);
    // Absent and null both read as an empty text. A number is refused and not converted, so an
    // order id has to be passed as text.
    if (!v || v->is_null())
        return {};
    if (!v->is_string())
        throw std::invalid_argument("Binance call: " + std::string(name) + " must be a text or absent");
    return fromJsonString(v->get_string());
}

} // namespace

// Runs one of the operations by its name with arguments from a JSON object. The key, secret and
// symbol are read before the name is looked at, so a call with a missing key reports the key even
// when its operation is unknown.
QCoro::Task<bj::object> BinanceService::invokeByName(QString operation, JsonObject args)
{
    const QString apiKey = requiredText(args, "apiKey");
    const QString apiSecret = requiredText(args, "apiSecret");
    const QString symbol = requiredText(args, "symbol");
    if (operation == QLatin1String("setFuturesLeverage")) {
        const auto* leverage = args.if_contains("leverage");
        if (!leverage || !(leverage->is_int64() || leverage->is_uint64()))
            throw std::invalid_argument("Binance call: leverage must be an integer");
        // An unsigned value is capped at 1000 before the conversion, as a huge one could otherwise
        // turn negative. The next line bounds both ends so that the result fits an int. 5000000000
        // becomes 1000 here and 125 in setFuturesLeverage.
        const qint64 raw = leverage->is_int64() ? leverage->get_int64() : qint64(std::min<quint64>(leverage->get_uint64(), 1000));
        const int value = int(std::clamp<qint64>(raw, -1000, 1000));
        co_return co_await setFuturesLeverage(apiKey, apiSecret, symbol, value);
    }
    if (operation == QLatin1String("cancelFuturesOrder")) {
        const QString orderId = optionalText(args, "orderId");
        const QString clientOrderId = optionalText(args, "clientOrderId");
        co_return co_await cancelFuturesOrder(apiKey, apiSecret, symbol, orderId, clientOrderId);
    }
    throw std::invalid_argument("Binance call: unknown operation " + operation.toStdString());
}

namespace {

QString platform()
{
    return QString::fromLatin1(kPlatform);
}

QString host(const char* key)
{
    return TradePlatform::getPlatformValue(QString::fromLatin1(key), platform());
}

bool isValidInterval(const QString& interval)
{
    // "15m" and "1M" pass, while "m" and "15min" do not. The text becomes part of a stream name
    // and a request, so nothing else is let through.
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,3}[smhdwM]$"));
    return re.match(interval).hasMatch();
}

Json subscription(const char* method, const QString& stream, const QString& id)
{
    bj::object o;
    o["method"] = method;
    // The JSON values copy the bytes they are given, so the local byte arrays may end with this
    // function.
    bj::array params;
    const QByteArray s = stream.toUtf8();
    params.emplace_back(bj::string_view(s.constData(), std::size_t(s.size())));
    o["params"] = std::move(params);
    const QByteArray i = id.toUtf8();
    o["id"] = bj::string_view(i.constData(), std::size_t(i.size()));
    return toAppJson(o);
}

// A candle's open time: a JSON integer only.
std::optional<qint64> integerTime(const bj::value& t)
{
    return t.is_int64() || t.is_uint64() ? toInt(&t) : std::nullopt;
}

QString marketErrorText(const std::exception& e)
{
    // An HTTP error offers more detail than its what() text, so it is looked for first. The query
    // part of any address in the text is redacted either way.
    if (const auto* h = dynamic_cast<const HttpRequestError*>(&e))
        return redactUrlQueries(h->details());
    return redactUrlQueries(QString::fromUtf8(e.what()));
}

} // namespace

// Sockets ----------------------------------------------------------------------------------------

QString BinanceService::marketSocketUrl(Socket socket) const
{
    return TradePlatform::getPlatformValue(catalogueKey(socket), platform());
}

// Subscription messages --------------------------------------------------------------------------

Json BinanceService::klineSubscription(bool subscribe, const QString& interval, const QString& requestId,
                                       const QString& symbol)
{
    // An invalid symbol or interval gives an empty object in place of a message. Otherwise BTCUSDT
    // with "15m" becomes the stream "btcusdt@kline_15m"; stream names use the lower-case symbol,
    // while REST calls are sent the symbol as given.
    if (!isValidSymbol(symbol) || !isValidInterval(interval))
        return JsonObject();
    const char* method = subscribe ? "SUBSCRIBE" : "UNSUBSCRIBE";
    return subscription(method, symbol.toLower() + QStringLiteral("@kline_") + interval, requestId);
}

Json BinanceService::tradeSubscription(bool subscribe, const QString& requestId, const QString& symbol)
{
    if (!isValidSymbol(symbol))
        return JsonObject();
    const char* method = subscribe ? "SUBSCRIBE" : "UNSUBSCRIBE";
    return subscription(method, symbol.toLower() + QStringLiteral("@aggTrade"), requestId);
}

// Starts or stops the depth stream of one symbol. Depth shares the kline socket of its market, and
// a mode other than "Spot" goes to the futures one. An invalid symbol sends nothing.
QCoro::Task<void> BinanceService::sendDepth(bool subscribe, QString, QString symbol, QString marketMode)
{
    if (!isValidSymbol(symbol))
        co_return;
    // The kline socket's own id sequence, shared with its subscriptions and pings.
    const QString key = QString::fromLatin1(marketMode == QLatin1String("Spot") ? kKlineWsKey : kFuturesKlineWsKey);
    auto* sockets = tryFind<WebSocketService>();
    // Without the socket service the object's own counter supplies the id. The counter moves on in
    // both cases, so its next value differs from the one used here.
    const QString id = sockets ? sockets->nextRequestId(key) : QString::number(m_requestId);
    ++m_requestId;
    const Json msg = subscription(subscribe ? "SUBSCRIBE" : "UNSUBSCRIBE", symbol.toLower() + QStringLiteral("@depth"), id);
    if (marketMode == QLatin1String("Spot"))
        co_await sendKline(msg);
    else
        co_await sendFuturesKline(msg);
}

// REST market data -------------------------------------------------------------------------------

QCoro::Task<BinanceService::KlineResult> BinanceService::fetchKlineResult(QString symbol, QString interval, int limit,
                                                                          QString, QString marketMode,
                                                                          KlineRange range)
{
    KlineResult out;
    const bool futures = marketMode == QLatin1String("Futures");
    // The cap depends on the market: a limit of 5000 becomes 1500 for futures and 1000 for spot,
    // and 0 becomes 1.
    limit = std::clamp(limit, 1, futures ? 1500 : 1000);
    if (!isValidSymbol(symbol) || !isValidInterval(interval)) {
        out.reason = QStringLiteral("invalid symbol or interval");
        qDebug().noquote() << "K线加载失败: " + out.reason;
        co_return out;
    }
    const QString url = futures ? host(kFuturesUsdtHttp) + QStringLiteral("/fapi/v1/klines")
                                : host(kSpotHttp) + QStringLiteral("/api/v3/klines");
    HttpRequestOptions options;
    options.query = {{QStringLiteral("symbol"), symbol},
                     {QStringLiteral("interval"), interval},
                     {QStringLiteral("limit"), QString::number(limit)}};
    // The two ends of the range are independent. One that is not set is left out of the query
    // instead of being sent as 0.
    if (range.startTime)
        options.query.append({QStringLiteral("startTime"), QString::number(*range.startTime)});
    if (range.endTime)
        options.query.append({QStringLiteral("endTime"), QString::number(*range.endTime)});
    try {
        const HttpServiceResponse r = co_await HttpService::to().get(url, options);
        // Thrown inside the try so that a transport failure ends in the same handler as a bad body
        // and gets the same log line and reason.
        if (r.statusCode == 0)
            throw std::runtime_error(r.error.value_or(QStringLiteral("no answer")).toStdString());
        const auto data = parse(r.body.toUtf8());
        if (!data || !data->is_array())
            throw std::runtime_error("the answer is not a list of candles");
        // Read by position; a row that is no list or whose open time is no integer fails the whole answer.
        const auto& rows = data->get_array();
        out.candles.reserve(qsizetype(rows.size()));
        for (const bj::value& e : rows) {
            const auto* row = e.if_array();
            if (!row)
                throw std::runtime_error("a candle is not a list");
            const auto openTime = row->empty() ? std::nullopt : integerTime(row->at(0));
            if (!openTime)
                throw std::runtime_error("a candle's open time is not an integer");
            // Columns 1 to 5 of a row become open, high, low, close and volume. The row [t, "10",
            // "12", "9", "11", "300"] gives v = {10, 12, 9, 11, 300}, and a row that ends early
            // leaves zeros.
            double v[5] = {0, 0, 0, 0, 0};
            // Absent or no number ("NaN" included) reads as 0.
            for (std::size_t i = 0; i < 5; ++i)
                if (i + 1 < row->size())
                    if (const auto d = parseDouble(&row->at(i + 1)); d && std::isfinite(*d))
                        v[i] = *d;
            out.candles.append(qix::KLineEntity{
                .open = v[0], .high = v[1], .low = v[2], .close = v[3], .volume = v[4], .timestamp = *openTime});
        }
        out.ok = true;
    } catch (const std::exception& e) {
        // Candles read before the bad row are dropped too, so a failed result does not carry part
        // of a list.
        out.candles.clear();
        out.reason = marketErrorText(e);
        qDebug().noquote() << "K线加载失败: " + out.reason;
    }
    co_return out;
}

QCoro::Task<QList<qix::KLineEntity>> BinanceService::fetchKline(QString symbol, QString interval, int limit,
                                                                QString contractType, QString marketMode,
                                                                KlineRange range)
{
    KlineResult r = co_await fetchKlineResult(symbol, interval, limit, contractType, marketMode, range);
    // A failure is not "no candles": callers retry or catch.
    if (!r.ok)
        throw std::runtime_error(("Binance klines: " + r.reason).toStdString());
    co_return std::move(r.candles);
}

QCoro::Task<std::shared_ptr<DepthBookModel>> BinanceService::getDepth(QString contractType, QString symbol,
                                                                      QString marketMode)
{
    // A failure at any point of this method ends in a null pointer and a log line. Unlike
    // fetchKline it does not throw for a failed request, so callers must check the pointer.
    if (!isValidSymbol(symbol)) {
        qDebug().noquote() << "Binance depth error: invalid symbol";
        co_return std::shared_ptr<DepthBookModel>();
    }
    QString url;
    // Spot is chosen by the market mode alone. For other modes the contract type decides: "USDT"
    // takes the USDT futures host, and anything else the coin futures host.
    if (marketMode == QLatin1String("Spot"))
        url = host(kSpotHttp) + QStringLiteral("/api/v3/depth");
    else if (contractType == QLatin1String("USDT"))
        url = host(kFuturesUsdtHttp) + QStringLiteral("/fapi/v1/depth");
    else
        url = host(kFuturesCoinHttp) + QStringLiteral("/dapi/v1/depth");
    HttpRequestOptions options;
    constexpr int kDepthLimit = 100;
    options.query = {{QStringLiteral("symbol"), symbol}, {QStringLiteral("limit"), QString::number(kDepthLimit)}};
    QString error;
    try {
        const HttpServiceResponse r = co_await HttpService::to().get(url, options);
        if (r.statusCode == 0) {
            error = r.error.value_or(QStringLiteral("no answer"));
        } else if (auto book = depthBookFromBinanceResponse(r.body.toUtf8(), symbol, &error)) {
            // The parsed book is cut to the best 100 levels before it is shared, the same number
            // that was asked for.
            co_return std::make_shared<DepthBookModel>(book->bestLevels(kDepthLimit));
        }
    } catch (const std::exception& e) {
        error = marketErrorText(e);
    }
    qDebug().noquote() << "Binance depth error: " + redactUrlQueries(error);
    co_return std::shared_ptr<DepthBookModel>();
}

QCoro::Task<QList<Json>> BinanceService::getMarketPrice()
{
    auto* config = tryFind<ConfigService>();
    // Without the config service the market mode is unknown, and the futures prices are read.
    if (config && config->marketMode().value() == QLatin1String("Spot"))
        co_return co_await getMarketPriceSpot();
    co_return co_await getMarketPriceFutures();
}

QCoro::Task<QList<Json>> BinanceService::getMarketPriceSpot()
{
    QList<Json> out;
    try {
        const QString url = host(kSpotHttp) + QStringLiteral("/api/v3/ticker/24hr");
        const HttpServiceResponse r = co_await HttpService::to().get(url);
        const auto data = parse(r.body.toUtf8());
        // Spot rows are passed on as received. A failure is logged and gives an empty list, so the
        // caller cannot tell it from a market without rows.
        if (data && data->is_array()) {
            for (const bj::value& e : data->get_array())
                out.append(toAppJson(e));
        } else {
            qDebug().noquote() << "Binance spot ticker error: the answer is not a list";
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Binance spot ticker error: " + marketErrorText(e);
    }
    co_return out;
}

QCoro::Task<QList<Json>> BinanceService::getMarketPriceFutures()
{
    co_return co_await getMarketPriceFuturesUsdt();
}

QCoro::Task<QList<Json>> BinanceService::getMarketPriceFuturesUsdt()
{
    QList<Json> out;
    try {
        const QString url = host(kFuturesUsdtHttp) + QStringLiteral("/fapi/v1/ticker/24hr");
        const HttpServiceResponse r = co_await HttpService::to().get(url);
        const auto data = parse(r.body.toUtf8());
        if (!data || !data->is_array()) {
            qDebug().noquote() << "Binance futures ticker error: the answer is not a list";
            co_return out;
        }
        for (const bj::value& e : data->get_array()) {
            const auto* o = e.if_object();
            if (!o)
                continue;
            const auto* sym = field(*o, "symbol");
            if (!sym || !sym->is_string())
                continue;
            const QString symbol = text(sym).toUpper();
            // An underscore marks a contract with a suffix, such as BTCUSDT_250627, and those are
            // left out. Of the rest only two endings count: BTCUSDT gets the mode "USDT" and
            // ETHUSDC "USDC", while ETHBTC is dropped.
            if (symbol.isEmpty() || symbol.contains(u'_'))
                continue;
            const char* mode = symbol.endsWith(QLatin1String("USDT"))   ? "USDT"
                               : symbol.endsWith(QLatin1String("USDC")) ? "USDC"
                                                                        : nullptr;
            if (!mode)
                continue;
            // A copy is changed, as the parsed reply is read-only here. The symbol is written back
            // in upper case, so the row agrees with the mode derived from it.
            bj::object row = *o;
            const QByteArray s = symbol.toUtf8();
            row["symbol"] = bj::string_view(s.constData(), std::size_t(s.size()));
            row["mode"] = mode;
            out.append(toAppJson(row));
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Binance futures ticker error: " + marketErrorText(e);
    }
    co_return out;
}

// Makes the short label of a contract from what follows the last underscore of its symbol. No
// suffix or "PERP" means perpetual, six digits are read as a date in the form yymmdd, and any
// other suffix is shown as it stands.
QString BinanceService::buildContractTag(const QString& symbol)
{
    const QStringList parts = symbol.split(u'_');
    const QString perp = lookUpText(QStringLiteral("perpetual_contract_label"));
    if (parts.size() < 2)
        return perp;
    const QString last = parts.last();
    if (last.toUpper() == QLatin1String("PERP"))
        return perp;
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    if (!sixDigits.match(last).hasMatch())
        return last;
    // For BTCUSDT_250627 the year is 2025 and the month 6, so the quarter is 2. The two-digit year
    // is taken to lie in this century.
    const int year = 2000 + last.left(2).toInt();
    const int month = last.mid(2, 2).toInt();
    const QDate today = QDateTime::fromMSecsSinceEpoch(Clock::instance().epochMs()).date();
    const int quarter = (month - 1) / 3 + 1;
    const int currentQuarter = (today.month() - 1) / 3 + 1;
    // Counts quarters across the turn of the year. A first-quarter date of 2026 seen from the
    // fourth quarter of 2025 gives 1 * 4 + 1 - 4 = 1, the next quarter. A past quarter gives a
    // negative number and falls to the plain delivery label.
    const int distance = (year - today.year()) * 4 + quarter - currentQuarter;
    const QString label = distance == 0   ? lookUpText(QStringLiteral("current_quarter_contract_label"))
                          : distance == 1 ? lookUpText(QStringLiteral("next_quarter_contract_label"))
                                          : lookUpText(QStringLiteral("delivery_label"));
    // The year is cut off, so 250627 shows as the label followed by "0627".
    return label + last.mid(2);
}

std::optional<QString> BinanceService::getContractTagText(const QString& symbol)
{
    return buildContractTag(symbol);
}

namespace {

// A catalogue value that may be absent; the built-in address then.
QString catalogueOr(const char* key, const char* fallback)
{
    try {
        return TradePlatform::getPlatformValue(QString::fromLatin1(key), platform());
    } catch (const std::exception&) {
        return QString::fromLatin1(fallback);
    }
}

Json balanceRow(const QString& asset, double amount)
{
    bj::object row;
    row["asset"] = asset.toStdString();
    row["amount"] = amount;
    return row;
}

// An amount field: absent counts as 0; present but not a finite number makes `bad` true.
double amountOf(const bj::value* v, bool& bad)
{
    if (!v || v->is_null())
        return 0.0;
    const auto d = finiteNumber(v);
    if (!d) {
        // The flag is raised here and not lowered anywhere in this function, so one flag can run
        // through a whole list and be tested once at the end.
        bad = true;
        return 0.0;
    }
    return *d;
}

const bj::value* firstOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    // The order of the keys is their priority. A null counts as missing, so a later spelling still
    // gets its turn.
    for (auto k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

bool isStableAsset(const QString& asset)
{
    return asset == QLatin1String("USDT") || asset == QLatin1String("USDC");
}

bool isValidListenKey(const QString& key)
{
    // The key becomes part of a socket address. Allowing just letters and digits means that a "/"
    // or "?" in it cannot change where the address points.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9]{1,128}$"));
    return re.match(key).hasMatch();
}

QString keyedErrorText(const std::exception& e, const QStringList& secrets)
{
    if (const auto* h = dynamic_cast<const HttpRequestError*>(&e))
        return scrub(h->details(), secrets);
    return scrub(QString::fromUtf8(e.what()), secrets);
}

// Resumes a waiting coroutine once: on release() or when the time is up. The resumption is queued,
// so the socket whose frame released the wait is never closed from inside its own signal.
struct OnceWait
{
    std::coroutine_handle<> handle;
    bool released = false;
    void release()
    {
        if (released)
            return;
        released = true;
        // The handle is taken out before the resumption is queued, so it cannot be resumed twice.
        // If release() comes before anyone waits, the handle is still empty; the flag alone is
        // set, and await_ready then lets the coroutine pass without stopping.
        if (auto h = std::exchange(handle, nullptr))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
};

// Suspends a coroutine until its OnceWait is released or timeoutMs has passed. The timer belongs
// to the caller and has to outlive the wait. The timer's callback holds a shared pointer, so the
// wait still exists if the time runs out late.
struct OnceWaitAwaiter
{
    std::shared_ptr<OnceWait> wait;
    qint64 timeoutMs;
    ScopedTimer* timer;
    bool await_ready() const noexcept { return wait->released; }
    void await_suspend(std::coroutine_handle<> h)
    {
        wait->handle = h;
        *timer = Clock::singleShot(timeoutMs, nullptr, [w = wait] { w->release(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

// Built-in endpoints ----------------------------------------------------------------------------

QString BinanceService::futuresPrivateStreamBase()
{
    return catalogueOr("futures_user_stream_ws", "wss://fstream.binance.com");
}

QString BinanceService::spotUserStreamBase()
{
    return catalogueOr("spot_user_stream_ws", "wss://stream.binance.com:9443");
}

QString BinanceService::futuresWsApiUrl()
{
    return catalogueOr("futures_ws_api", "wss://ws-fapi.binance.com/ws-fapi/v1");
}

QString BinanceService::spotWsApiUrl()
{
    return QStringLiteral("wss://ws-api.binance.com:443/ws-api/v3");
}

QString BinanceService::resolveWsApiUrl(bool isFutures) const
{
    // The futures address brings its own fallback, while for spot the fallback is chosen here when
    // the catalogue has no usable entry.
    if (isFutures)
        return futuresWsApiUrl();
    const QString spot = catalogueOr("spot_user_ws", "");
    return spot.isEmpty() ? spotWsApiUrl() : spot;
}

// Balances --------------------------------------------------------------------------------------

QCoro::Task<BinanceBalances> BinanceService::fetchUserBalances(QString apiKey, QString apiSecret, bool isFutures)
{
    // Reads the balances over REST. The result is either ok with rows, or not ok with a reason and
    // no rows. Exceptions of the request are caught and become a reason as well.
    BinanceBalances out;
    BinanceSignedMap r;
    try {
        const QString baseKey = QString::fromLatin1(isFutures ? kFuturesUsdtHttp : kSpotHttp);
        const QString path = isFutures ? QStringLiteral("/fapi/v2/account") : QStringLiteral("/api/v3/account");
        r = co_await signedGetMap(apiKey, apiSecret, baseKey, path);
    } catch (const std::exception& e) {
        out.reason = keyedErrorText(e, {apiKey, apiSecret});
        co_return out;
    }
    // The exchange's own error is tested first because it has a code and message for the user. The
    // next test catches the failures without one, such as a lost connection.
    if (r.isExchangeError()) {
        out.reason = resolveApiError(r.map);
        co_return out;
    }
    if (!r.replied) {
        out.reason = r.error.isEmpty() ? lookUpText(QStringLiteral("binance_api_request_failed")) : r.error;
        co_return out;
    }
    bool bad = false;
    if (isFutures) {
        const auto* assets = field(r.map, "assets");
        if (assets && assets->is_array()) {
            for (const bj::value& e : assets->get_array()) {
                const auto* o = e.if_object();
                if (!o)
                    continue;
                const QString asset = text(*o, "asset").toUpper();
                if (asset.isEmpty())
                    continue;
                const double amount = amountOf(field(*o, "walletBalance"), bad);
                // USDT and USDC stay in the futures list even at 0, so the margin assets remain
                // visible. Other assets need a positive amount.
                if (amount > 0 || isStableAsset(asset))
                    out.rows.append(balanceRow(asset, amount));
            }
        }
    } else {
        const auto* balances = field(r.map, "balances");
        if (balances && balances->is_array()) {
            for (const bj::value& e : balances->get_array()) {
                const auto* o = e.if_object();
                if (!o)
                    continue;
                const QString asset = text(*o, "asset").toUpper();
                if (asset.isEmpty())
                    continue;
                // Coins tied up in open orders still belong to the account: 1.5 free and 0.5
                // locked make 2.
                const double amount = amountOf(field(*o, "free"), bad) + amountOf(field(*o, "locked"), bad);
                if (amount > 0)
                    out.rows.append(balanceRow(asset, amount));
            }
        }
        // An emptied spot account is reported as one USDT row of 0. With no rows at all
        // updateBalanceListByWsKey would ignore the result, and the account would go on showing
        // its former balance.
        if (out.rows.isEmpty() && !bad)
            out.rows.append(balanceRow(QStringLiteral("USDT"), 0.0));
    }
    if (bad) {
        // A balance that is not a number is never shown or summed.
        out.rows.clear();
        out.reason = QStringLiteral("balance is not a number");
        qDebug().noquote() << "[Binance][balance][invalid] futures=" + QString::number(isFutures) + " reason=" + out.reason;
        co_return out;
    }
    out.ok = true;
    co_return out;
}

QCoro::Task<QList<Json>> BinanceService::fetchUserBalanceList(QString apiKey, QString, QString apiSecret,
                                                              bool isFutures)
{
    BinanceBalances r = co_await fetchUserBalances(apiKey, apiSecret, isFutures);
    // The reason is dropped here, so to the caller a failed read looks like an account without
    // balances.
    co_return r.ok ? r.rows : QList<Json>{};
}

std::optional<QList<Json>> BinanceService::parseUserBalanceList(const QByteArray& frame, bool isText)
{
    // Reads the balances out of a pushed frame. Nothing is returned for a frame of another kind,
    // for one without a balance list, or for one in which an amount is not a number.
    const auto event = userEventPayload(decodeWsPayload(frame, isText));
    if (!event)
        return std::nullopt;
    const QString type = text(*event, "e");
    const bj::value* list = nullptr;
    const char* walletKey = nullptr;
    if (type == QLatin1String("outboundAccountPosition")) {
        list = field(*event, "B");
    } else if (type == QLatin1String("ACCOUNT_UPDATE")) {
        if (const auto* a = field(*event, "a"); a && a->is_object())
            list = field(a->get_object(), "B");
        // walletKey also tells the two layouts apart further down. It stays null for the spot
        // event, where the amount is the sum of "f" and "l", and names the single wallet field of
        // the futures event.
        walletKey = "wb";
    }
    if (!list || !list->is_array())
        return std::nullopt;
    QList<Json> rows;
    bool bad = false;
    for (const bj::value& e : list->get_array()) {
        const auto* o = e.if_object();
        if (!o)
            continue;
        const QString asset = text(*o, "a").toUpper();
        if (asset.isEmpty())
            continue;
        const double amount = walletKey ? amountOf(field(*o, walletKey), bad)
                                        : amountOf(field(*o, "f"), bad) + amountOf(field(*o, "l"), bad);
        // Zero amounts are kept, unlike in the REST read: a pushed frame reports what changed, so
        // a 0 is the news that an asset has run out.
        rows.append(balanceRow(asset, amount));
    }
    if (bad) {
        qDebug().noquote() << "[Binance][balance][invalid] event=" + type + " reason=balance is not a number";
        return std::nullopt;
    }
    return rows;
}

// Reads the reply to a balance request made over a socket. The list may be the "result" itself or
// stand inside it under one of three names. Whatever cannot be read gives an empty list, which
// requestUserBalance takes as a sign to ask over REST.
QList<Json> BinanceService::parseWsApiBalance(const bj::value& reply)
{
    QList<Json> rows;
    const auto* o = reply.if_object();
    if (!o)
        return rows;
    const bj::value* candidates = nullptr;
    if (const auto* result = field(*o, "result")) {
        if (result->is_array())
            candidates = result;
        else if (const auto* m = result->if_object())
            candidates = firstOf(*m, {"balances", "assets", "B"});
    }
    if (!candidates || !candidates->is_array())
        return rows;
    bool bad = false;
    for (const bj::value& e : candidates->get_array()) {
        const auto* m = e.if_object();
        if (!m)
            continue;
        const QString asset = text(firstOf(*m, {"asset", "a", "coin", "currency"})).toUpper();
        if (asset.isEmpty())
            continue;
        const double free = amountOf(firstOf(*m, {"free", "f"}), bad);
        const double locked = amountOf(firstOf(*m, {"locked", "l"}), bad);
        const double wallet = amountOf(firstOf(*m, {"walletBalance", "wb", "balance"}), bad);
        // A wallet balance already includes the locked part, so it replaces the sum and is not
        // added to it. With wallet 120, free 100 and locked 20 the amount is 120; without a wallet
        // field it is 100 + 20.
        const double amount = wallet > 0 ? wallet : free + locked;
        if (amount > 0 || isStableAsset(asset))
            rows.append(balanceRow(asset, amount));
    }
    if (bad)
        return {};
    return rows;
}

QString BinanceService::accountKeyOf(const Json& row)
{
    return AccountKeyUtils::resolve(row);
}

QString BinanceService::accountKeyFromWsKey(const QString& wsKey)
{
    // The reverse of buildUserWsKey: "abc_spot_user" gives "abc". The suffixes in both places have
    // to match, or balances no longer find their account. A key without a known suffix is returned
    // as it is.
    for (const char* suffix : {"_spot_user", "_futures_user"})
        if (wsKey.endsWith(QLatin1String(suffix)))
            return wsKey.chopped(int(qstrlen(suffix)));
    return wsKey;
}

void BinanceService::updateBalanceListByWsKey(const QString& wsKey, const QList<Json>& balances)
{
    // An empty list is taken as "nothing known" and leaves the shown balance alone. The method
    // also does nothing until both row hooks are set.
    if (balances.isEmpty() || !m_accountRows.read || !m_accountRows.replace)
        return;
    const QString accountKey = accountKeyFromWsKey(wsKey);
    const QList<Json> rows = m_accountRows.read();
    for (int i = 0; i < rows.size(); ++i) {
        // A key written in the older "id:<id>" form names the same account.
        if (!rows[i].is_object() || !AccountKeyUtils::matchesAccount(rows[i], accountKey, platform()))
            continue;
        // The rows were read as a separate list, so a change to them would not reach the owner.
        // The row is copied, changed and handed back through replace under the same index. The
        // first matching account ends the search.
        JsonObject copy = rows[i].get_object();
        JsonArray list;
        for (const Json& b : balances)
            list.push_back(b);
        copy["balance"] = std::move(list);
        // The text goes together with the old list, so that it cannot stand beside a balance it
        // was not made from.
        eraseKey(copy, "balanceText");
        m_accountRows.replace(i, Json(std::move(copy)));
        return;
    }
}

// Refreshes an account's balance through a short-lived socket request and falls back to REST. The
// socket part sets updated when rows arrived. An exception, a timeout or a reply without rows
// leads to one REST read, and restRan keeps it from running twice.
QCoro::Task<void> BinanceService::requestUserBalance(QString apiKey, QString, QString apiSecret, bool isFutures,
                                                     QString wsKey)
{
    // The request has a socket key of its own, so closing it at the end does not touch the
    // account's user stream.
    const QString socketKey = wsKey + QStringLiteral("_wsapi_balance");
    bool updated = false;
    bool restRan = false;
    QMetaObject::Connection listener;
    auto wait = std::make_shared<OnceWait>();
    ScopedTimer timer;
    std::optional<QString> failure;
    try {
        const QString url = resolveWsApiUrl(isFutures);
        SocketConnectedCallback none;
        co_await connectSocket(socketKey, url, none);
        const QString requestId = QStringLiteral("balance_") + QString::number(Clock::instance().epochMs());
        const QString baseKey = QString::fromLatin1(isFutures ? kFuturesUsdtHttp : kSpotHttp);
        const qint64 ts = co_await BinanceTimeSync::currentTimestampMs(baseKey);
        // The API key is part of the signed text here, unlike in the REST calls, where it travels
        // in a header.
        SignedParams params{{QStringLiteral("apiKey"), apiKey},
                            {QStringLiteral("timestamp"), QString::number(ts)},
                            {QStringLiteral("recvWindow"), QString::fromLatin1(kRecvWindow)}};
        const QString signature = signQuery(buildSortedQuery(params), apiSecret);
        auto* stream = WebSocketService::to().stream(socketKey);
        if (!stream)
            throw std::runtime_error("balance socket not open");
        // Connected before the request is sent, so that even a very quick reply is heard. The
        // handler writes to updated by reference, a variable of this coroutine, which is why the
        // listener has to be disconnected before the method ends.
        listener = connect(stream, &WebSocketMessageStream::received, this,
                           [this, requestId, wsKey, wait, &updated](const QByteArray& data, bool isText) {
                               const bj::value v = decodeWsPayload(data, isText);
                               const auto* o = v.if_object();
                               // The socket may deliver other messages too; only the reply that
                               // repeats this request's id counts.
                               if (!o || text(*o, "id") != requestId)
                                   return;
                               const QList<Json> rows = parseWsApiBalance(v);
                               if (!rows.isEmpty()) {
                                   updateBalanceListByWsKey(wsKey, rows);
                                   updated = true;
                               }
                               // A reply without usable rows ends the wait as well. An error
                               // answer thus leads to the REST read at once instead of after the
                               // full waiting time.
                               wait->release();
                           });
        // These have to be the very values signed above. A timestamp taken anew at this point
        // would not match the signature.
        bj::object p;
        p["apiKey"] = jsonText(apiKey);
        p["timestamp"] = jsonText(QString::number(ts));
        p["recvWindow"] = kRecvWindow;
        p["signature"] = jsonText(signature);
        bj::object msg;
        msg["id"] = jsonText(requestId);
        msg["method"] = "v2/account.balance";
        msg["params"] = std::move(p);
        const Json message(std::move(msg));
        co_await sendOn(socketKey, message);
        OnceWaitAwaiter awaiter{wait, kWsApiBalanceWaitMs, &timer};
        co_await awaiter;
    } catch (const std::exception& e) {
        failure = keyedErrorText(e, {apiKey, apiSecret});
    }
    // The clean-up runs after success, timeout and exception alike. Marking the wait as released
    // makes a late timeout harmless, and the listener goes before the socket it listens to is
    // closed.
    wait->release();
    timer.cancel();
    if (listener)
        disconnect(listener);
    closeSocket(socketKey);
    if (failure) {
        qDebug().noquote() << "[Binance][balance][wsapi][fallback] key=" + wsKey + " error=" + *failure;
        BinanceBalances rest = co_await fetchUserBalances(apiKey, apiSecret, isFutures);
        restRan = true;
        if (rest.ok && !rest.rows.isEmpty()) {
            updateBalanceListByWsKey(wsKey, rest.rows);
            updated = true;
        }
    }
    // Reached when the socket part ran without an exception but brought no balance, because of a
    // timeout or a reply without rows. After an exception restRan is already true.
    if (!updated && !restRan) {
        BinanceBalances rest = co_await fetchUserBalances(apiKey, apiSecret, isFutures);
        if (rest.ok && !rest.rows.isEmpty())
            updateBalanceListByWsKey(wsKey, rest.rows);
    }
}

// Listen keys and user sockets ------------------------------------------------------------------

QCoro::Task<std::optional<QString>> BinanceService::createUserListenKey(QString apiKey, bool isFutures)
{
    const char* label = isFutures ? "futures" : "spot";
    try {
        const QString url = isFutures ? TradePlatform::getPlatformValue(QString::fromLatin1(kFuturesUsdtHttp), platform())
                                            + QStringLiteral("/fapi/v1/listenKey")
                                      : TradePlatform::getPlatformValue(QString::fromLatin1(kSpotHttp), platform())
                                            + QStringLiteral("/api/v3/userDataStream");
        // This call needs just the API key in its header. It has no timestamp or signature and
        // therefore does not go through signedRequest.
        HttpRequestOptions options;
        options.headers = {{QString::fromLatin1(kApiKeyHeader), apiKey}};
        const HttpServiceResponse r = co_await HttpService::to().post(url, nullptr, options);
        if (r.statusCode == 0)
            throw std::runtime_error(r.error.value_or(QStringLiteral("no answer")).toStdString());
        const auto data = parse(r.body.toUtf8());
        if (!data || !data->is_object())
            throw std::runtime_error("the answer is not JSON");
        const QString key = text(data->get_object(), "listenKey");
        // A missing key and one with unexpected characters both count as no key, since it is going
        // to be placed in a socket address.
        if (key.isEmpty() || !isValidListenKey(key))
            co_return std::nullopt;
        co_return key;
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Binance create %1 listenKey error: ").arg(QLatin1String(label))
                                  + keyedErrorText(e, {apiKey});
    }
    co_return std::nullopt;
}

// Repeats an action until it succeeds or there is no point in going on, and tells which by its
// result. The pause grows by 300 ms with each failure: 300, 600, 900 and so on. The 29 pauses
// before the 30th failure add up to 130.5 seconds.
QCoro::Task<bool> BinanceService::retryKeepAlive(std::function<QCoro::Task<void>()> action, QString label)
{
    for (int failures = 0;;) {
        int status = 0;
        QString error;
        try {
            co_await action();
            co_return true;
        } catch (const std::exception& e) {
            const auto* h = dynamic_cast<const HttpRequestError*>(&e);
            status = h && h->response ? h->response->statusCode : 0;
            error = keyedErrorText(e, {});
        }
        ++failures;
        // Statuses 400 and 410 end the attempts at once, because asking again does not change a
        // refusal of the key. An error without an HTTP reply has status 0 and is tried again.
        if (status == 400 || status == 410 || failures >= 30) {
            qDebug().noquote() << "Binance keepAlive " + label + " listenKey error: " + error;
            co_return false;
        }
        // The pause stands outside the handler because C++ does not allow co_await in a catch
        // block. That is also why the status and text are copied out of the exception first.
        co_await sleepFor(qint64(failures) * 300);
    }
}

QCoro::Task<bool> BinanceService::keepAliveOnce(QString apiKey, bool isFutures, QString listenKey)
{
    const QString url = isFutures ? TradePlatform::getPlatformValue(QString::fromLatin1(kFuturesUsdtHttp), platform())
                                        + QStringLiteral("/fapi/v1/listenKey")
                                  : TradePlatform::getPlatformValue(QString::fromLatin1(kSpotHttp), platform())
                                        + QStringLiteral("/api/v3/userDataStream");
    // A coroutine lambda reads its captures through the closure object, so that object has to live
    // as long as the running call. The copy held in the action parameter of retryKeepAlive takes
    // care of this. The captures are by value for the same reason.
    auto action = [url, apiKey, listenKey]() -> QCoro::Task<void> {
        HttpRequestOptions options;
        options.headers = {{QString::fromLatin1(kApiKeyHeader), apiKey}};
        options.query = {{QStringLiteral("listenKey"), listenKey}};
        const HttpServiceResponse r = co_await HttpService::to().put(url, options);
        // Without the throw a transport failure would look like a renewed key, and retryKeepAlive
        // would stop after it.
        if (r.statusCode == 0)
            throw std::runtime_error(r.error.value_or(QStringLiteral("no answer")).toStdString());
    };
    const QString label = QString::fromLatin1(isFutures ? "futures" : "spot");
    std::function<QCoro::Task<void>()> run = action;
    co_return co_await retryKeepAlive(run, label);
}

QCoro::Task<void> BinanceService::keepAliveUserListenKey(QString apiKey, bool isFutures, QString listenKey)
{
    // The timer starts this call without a caller that could catch anything, so exceptions end
    // here in a log line.
    try {
        co_await keepAliveOnce(apiKey, isFutures, listenKey);
    } catch (const std::exception& e) {
        qDebug().noquote() << "Binance keepAlive listenKey error: " + keyedErrorText(e, {apiKey, listenKey});
    }
}

QString BinanceService::buildUserWsUrl(bool isFutures, const QString& listenKey)
{
    // A key outside the allowed characters gives an empty address. The two markets also differ in
    // their path: the futures stream has "/private" in front of "/ws/".
    if (!isValidListenKey(listenKey))
        return {};
    return isFutures ? futuresPrivateStreamBase() + QStringLiteral("/private/ws/") + listenKey
                     : spotUserStreamBase() + QStringLiteral("/ws/") + listenKey;
}

QString BinanceService::buildUserWsKey(const QString& accountKey, bool isFutures)
{
    // The suffix keeps the spot and futures sockets of one account apart. accountKeyFromWsKey cuts
    // the same suffixes off again, so both have to change together.
    return accountKey + (isFutures ? QStringLiteral("_futures_user") : QStringLiteral("_spot_user"));
}

QCoro::Task<void> BinanceService::initUserWs(QString, QString, QString, bool, QString)
{
    // The listen key in the URL selects the stream; nothing to send.
    co_return;
}

void BinanceService::connectFuturesUserWs(const QString& listenKey)
{
    const QString key = QString::fromLatin1(kFuturesUserWsKey);
    WebSocketService::to().connectTo(key, QUrl(buildUserWsUrl(true, listenKey)));
    // A second login would otherwise leave the former connection in place beside the new one.
    if (m_futuresUserSubscription)
        disconnect(m_futuresUserSubscription);
    if (auto* stream = WebSocketService::to().stream(key))
        m_futuresUserSubscription = connect(stream, &WebSocketMessageStream::received, this, [](const QByteArray&, bool) {});
}

void BinanceService::startFuturesListenKeyKeepAlive(const QString& apiKey)
{
    // A running timer is ended first, even when there is no listen key, so no more than one timer
    // works for this object and an old API key is not used further.
    m_keepAlive.cancel();
    if (m_futuresListenKey.isEmpty())
        return;
    m_keepAlive = Clock::periodic(kListenKeyKeepAliveMs, this, [this, apiKey] {
        if (m_futuresListenKey.isEmpty())
            return;
        // The listen key is read at each tick, so after a new login the current key is renewed.
        // The API key, in contrast, is the one captured when the timer was started.
        QCoro::connect(keepAliveUserListenKey(apiKey, true, m_futuresListenKey), this, [] {});
    });
}

QCoro::Task<bool> BinanceService::loginHandle(Json account)
{
    // Prepares the futures user stream for an account. The result is false when the API key is
    // blank, no listen key could be had or an exception occurred. In another market mode, or
    // without the config service, it is true without any request, so true is no proof that the key
    // works.
    const QString apiKey = JsonRead::str(account, "apiKey").trimmed();
    const QString apiSecret = JsonRead::str(account, "apiSecret").trimmed();
    if (apiKey.isEmpty())
        co_return false;
    try {
        auto* config = tryFind<ConfigService>();
        if (!config || config->marketMode().value() != QLatin1String("Futures"))
            co_return true;
        const auto listenKey = co_await createUserListenKey(apiKey, true);
        if (!listenKey || listenKey->isEmpty())
            co_return false;
        // The order matters: startFuturesListenKeyKeepAlive returns at once while
        // m_futuresListenKey is empty, so the key has to be stored before it is called.
        m_futuresListenKey = *listenKey;
        connectFuturesUserWs(*listenKey);
        startFuturesListenKeyKeepAlive(apiKey);
        co_return true;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Binance loginHandle error: " + keyedErrorText(e, {apiKey, apiSecret, m_futuresListenKey});
    }
    co_return false;
}

// Checks a key by reading its restrictions and puts the verdict in "status": 0 accepts it, 1
// refuses it with a "message" for the user. Exceptions also end in a refusal, so the caller gets
// an object in each case.
QCoro::Task<Json> BinanceService::verifyApiKey(QString apiKey, QString apiSecret, QString)
{
    bj::object out;
    try {
        const QString baseKey = QString::fromLatin1(kSpotHttp);
        const QString path = QStringLiteral("/sapi/v1/account/apiRestrictions");
        BinanceSignedMap r = co_await signedGetMap(apiKey, apiSecret, baseKey, path);
        if (r.isExchangeError()) {
            out = r.map;
            out["status"] = 1;
            out["message"] = jsonText(resolveApiError(r.map));
        } else if (r.replied && !r.map.empty()) {
            out = r.map;
            // A working key is refused as well when its account uses portfolio margin. The reply
            // is copied into out before the verdict is written, so a "status" field of the
            // exchange cannot replace it.
            if (resolveBool(field(r.map, "enablePortfolioMarginTrading"))) {
                out["status"] = 1;
                out["message"] = jsonText(lookUpText(QStringLiteral("unsupported_unified_account")));
            } else {
                out["status"] = 0;
            }
        } else {
            out["status"] = 1;
            out["message"] = jsonText(lookUpText(QStringLiteral("verify_failed")));
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Binance apiRestrictions error: " + keyedErrorText(e, {apiKey, apiSecret});
        out = bj::object();
        out["status"] = 1;
        out["message"] = jsonText(lookUpText(QStringLiteral("verify_failed")));
    }
    co_return toAppJson(out);
}

QCoro::Task<Json> BinanceService::verifyApiPermissions(QString apiKey, QString apiSecret)
{
    const QString baseKey = QString::fromLatin1(kSpotHttp);
    const QString path = QStringLiteral("/sapi/v1/account/apiRestrictions");
    BinanceSignedMap r = co_await signedGetMap(apiKey, apiSecret, baseKey, path);
    bj::object out;
    if (r.isExchangeError()) {
        out["status"] = 1;
        out["message"] = jsonText(resolveApiError(r.map));
    } else {
        // On this path the map is passed on as received, with no verdict added, and it is empty
        // when no JSON object came. verifyApiKey is the method that judges the same reply.
        out = r.map;
    }
    co_return toAppJson(out);
}

QCoro::Task<Json> BinanceService::verifyApiPermissions(QString apiKey, QString, QString apiSecret)
{
    co_return co_await verifyApiPermissions(apiKey, apiSecret);
}

void BinanceService::handleUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures)
{
    // Balances of the frame are merged by the account's user-data session before it comes here.
    const auto event = userEventPayload(decodeWsPayload(frame, isText));
    // Rows are stamped with the one key form, whatever form the caller holds.
    if (event && !text(*event, "e").isEmpty())
        handleOrderUserEvent(AccountKeyUtils::canonical(accountKey, platform()), *event, isFutures);
}

// User-data events of a Binance account turned into account rows of the order service.
namespace {

bj::value jt(const QString& s)
{
    return bj::string(s.toStdString());
}

double asDouble(const bj::object& o, std::string_view key)
{
    const auto d = parseDouble(field(o, key));
    // Missing, unreadable and non-finite values all become 0. The comparisons and divisions in the
    // mappers therefore do not have to deal with NaN.
    return d && std::isfinite(*d) ? *d : 0;
}

QString textOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    return text(firstOf(o, keys));
}

double numberOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    // The first key that is present decides, even if its value is no number. With "tp" holding "x"
    // and "sp" holding 5 the result is 0, not 5.
    const bj::value* v = firstOf(o, keys);
    const auto d = v ? parseDouble(v) : std::nullopt;
    return d && std::isfinite(*d) ? *d : 0;
}

bj::value asReceived(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    // Keeps the JSON type of the field, so an order id that came as a number stays one. A missing
    // field gives null.
    const bj::value* v = firstOf(o, keys);
    return v ? *v : bj::value();
}

qint64 timeOf(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    // A time of 0 counts as missing, so the search goes on to the next key. With "T" at 0 and "E"
    // at 1700000000000 the answer is the latter.
    for (auto k : keys)
        if (const qint64 t = parseTimeToInt(field(o, k)); t != 0)
            return t;
    return 0;
}

bool protective(const bj::object& o)
{
    // Looks for the short names of pushed events and the long names of REST rows alike; one set
    // flag is enough.
    for (auto k : {"R", "cp", "reduceOnly", "closePosition"})
        if (resolveBool(field(o, k)))
            return true;
    return false;
}

// Shows the price of a closing order as a take profit or a stop loss. A reduce-only STOP_MARKET
// with stop price 90 gives stopLossPrice 90 and takeProfitPrice 0. Without a stop price the order
// price is used, and an order that does not close gets 0 in both fields.
void putTpSl(bj::object& row, const bj::object& o, const QString& type, double stop, double price)
{
    const bool prot = protective(o);
    const double v = stop > 0 ? stop : price;
    row["takeProfitPrice"] = (prot && type.contains(QLatin1String("TAKE_PROFIT"))) ? v : 0.0;
    row["stopLossPrice"] = (prot && type.startsWith(QLatin1String("STOP"))) ? v : 0.0;
}

// Makes the key under which a position is held while an event is merged. "LONG" for BTCUSDT gives
// "BTCUSDT|BUY". In one-way mode the position side is "BOTH", and the key takes the order side
// instead. Both modes thus share one form of key.
QString positionKey(const QString& positionSide, const QString& side, const QString& symbol)
{
    QString token = positionSide.trimmed().toUpper();
    if (token.isEmpty() || token == QLatin1String("BOTH") || token == QLatin1String("NET"))
        token = side.trimmed().toUpper();
    if (token == QLatin1String("LONG"))
        token = QStringLiteral("BUY");
    else if (token == QLatin1String("SHORT"))
        token = QStringLiteral("SELL");
    return symbol.toUpper() + u'|' + token;
}

bool activeFutures(const QString& status)
{
    // A status that is not listed, an unknown or empty one included, counts as ended and moves the
    // order from the open list to the history. A new status of a living order has to be added
    // here.
    static const QStringList active{"NEW", "PARTIALLY_FILLED", "PENDING_NEW", "PENDING_CANCEL", "PENDING_REPLACE"};
    return active.contains(status.toUpper());
}

bool activeSpot(const QString& status)
{
    static const QStringList active{"NEW", "PARTIALLY_FILLED", "PENDING_CANCEL", "PENDING_NEW"};
    return active.contains(status.toUpper());
}

// Wider than protective(): the mapped prices or the order type alone are enough, without a closing
// flag. It works on finished rows, so it reads the long field names.
bool tpSlLike(const OrderRow& row)
{
    if (resolveBool(field(row, "reduceOnly")) || resolveBool(field(row, "closePosition")))
        return true;
    if (asDouble(row, "takeProfitPrice") > 0 || asDouble(row, "stopLossPrice") > 0)
        return true;
    const QString type = text(row, "type").trimmed().toUpper();
    return type.contains(QLatin1String("TAKE_PROFIT")) || type.startsWith(QLatin1String("STOP"));
}

} // namespace

namespace binance {

// Maps the order part of a futures order event to an open-order row. Leverage and margin type are
// not read from the event; they are filled with 0 and an empty text so that the row has the same
// fields as other order rows.
bj::object mapFuturesOrderFromWs(const bj::object& o)
{
    const QString symbol = textOf(o, {"s"});
    const QString type = textOf(o, {"o"}).toUpper();
    const QString status = textOf(o, {"X"});
    const double price = asDouble(o, "p");
    const double stop = asDouble(o, "sp");
    bj::object r;
    r["symbol"] = jt(symbol);
    r["side"] = jt(textOf(o, {"S"}));
    r["type"] = jt(type);
    r["typeLabel"] = jt(resolveFuturesOrderTypeLabel(type));
    r["price"] = price;
    r["qty"] = asDouble(o, "q");
    r["baseQty"] = asDouble(o, "q");
    r["executedQty"] = asDouble(o, "z");
    r["filledQty"] = asDouble(o, "z");
    r["status"] = jt(status);
    r["statusLabel"] = jt(resolveOrderStatusLabel(status));
    r["timeInForce"] = jt(textOf(o, {"f"}));
    r["stopPrice"] = stop;
    // The closing flags are read from the event, not from the row, so it does not matter that the
    // row receives them further down.
    putTpSl(r, o, type, stop, price);
    r["time"] = timeOf(o, {"T", "E", "O"});
    r["orderId"] = asReceived(o, {"i"});
    r["clientOrderId"] = asReceived(o, {"c"});
    r["reduceOnly"] = asReceived(o, {"R"});
    r["closePosition"] = asReceived(o, {"cp"});
    r["positionSide"] = asReceived(o, {"ps"});
    r["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    r["leverage"] = 0;
    r["marginType"] = "";
    return r;
}

// Maps a conditional order from an event to the same row form as a normal order, and marks it with
// isAlgo. The field names come in a short and a long spelling; the lists put the preferred one
// first.
bj::object mapFuturesAlgoFromWs(const bj::object& o)
{
    const QString symbol = textOf(o, {"s"});
    const QString type = textOf(o, {"o", "type"}).toUpper();
    const QString status = textOf(o, {"X", "status"});
    const double price = numberOf(o, {"p", "price"});
    const double trigger = numberOf(o, {"tp", "sp", "triggerPrice"});
    bj::object r;
    r["symbol"] = jt(symbol);
    r["side"] = jt(textOf(o, {"S"}));
    r["type"] = jt(type);
    r["typeLabel"] = jt(resolveFuturesOrderTypeLabel(type));
    r["price"] = price;
    r["qty"] = numberOf(o, {"q", "quantity"});
    r["baseQty"] = numberOf(o, {"q", "quantity"});
    r["executedQty"] = numberOf(o, {"z", "executedQty"});
    r["filledQty"] = numberOf(o, {"z", "executedQty"});
    r["status"] = jt(status);
    r["statusLabel"] = jt(resolveOrderStatusLabel(status));
    r["timeInForce"] = jt(textOf(o, {"f", "timeInForce"}));
    r["workingType"] = asReceived(o, {"wt", "workingType"});
    r["priceProtect"] = asReceived(o, {"pP", "priceProtect"});
    r["stopPrice"] = trigger;
    putTpSl(r, o, type, trigger, price);
    r["time"] = timeOf(o, {"T", "E", "createTime", "updateTime"});
    const QString algoId = textOf(o, {"aid", "algoId", "i"});
    r["algoId"] = jt(algoId);
    // The algo id is stored as orderId too, and the client algo id as clientOrderId. Code that
    // finds or cancels rows by the usual ids can then handle these orders without a special case.
    r["orderId"] = algoId.isEmpty() ? asReceived(o, {"i", "algoId"}) : jt(algoId);
    const QString clientAlgoId = textOf(o, {"caid", "clientAlgoId", "c", "clientOrderId"});
    r["clientAlgoId"] = jt(clientAlgoId);
    r["clientOrderId"] = clientAlgoId.isEmpty() ? asReceived(o, {"c", "clientOrderId"}) : jt(clientAlgoId);
    r["strategySubId"] = asReceived(o, {"strategySubId", "sid"});
    r["firstDrivenId"] = asReceived(o, {"firstDrivenId", "fid"});
    r["secondDrivenId"] = asReceived(o, {"secondDrivenId", "sdid"});
    r["reduceOnly"] = asReceived(o, {"R", "reduceOnly"});
    r["closePosition"] = asReceived(o, {"cp", "closePosition"});
    r["positionSide"] = asReceived(o, {"ps", "positionSide"});
    r["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    r["leverage"] = 0;
    r["marginType"] = "";
    r["isAlgo"] = true;
    return r;
}

// Builds a full position row from a pushed entry and the row held before. The event has just a few
// of the fields; the others are derived from its numbers or taken from the held row. For a new
// position existing is null, and an empty map in its place makes each held value read as 0 or
// empty.
bj::object mapFuturesPositionFromWs(const bj::object& e, const bj::object* existing, qint64 updateTime)
{
    const bj::object none;
    const bj::object& ex = existing ? *existing : none;
    const QString symbol = textOf(e, {"s"});
    const double amount = asDouble(e, "pa");
    const double qty = std::abs(amount);
    const double mark = asDouble(e, "mp");
    const double entry = asDouble(e, "ep");
    // The size is unsigned, the side is kept separately. An amount of -2 at a mark price of 100
    // gives a quantity of 2 and a notional of 200. Without a mark price the entry price stands in.
    const double notional = qty * (mark > 0 ? mark : entry);
    const double iw = asDouble(e, "iw");
    double leverage = asDouble(ex, "leverage");
    // A leverage already known is kept. Otherwise it is worked out from the margin: a notional of
    // 200 on an isolated wallet of 20 gives 10. With nothing to go by it becomes 1, so the
    // division by leverage below cannot meet 0.
    if (leverage <= 0 && notional > 0) {
        if (iw > 0)
            leverage = notional / iw;
        else if (asDouble(ex, "margin") > 0)
            leverage = notional / asDouble(ex, "margin");
        else if (asDouble(ex, "initialMargin") > 0)
            leverage = notional / asDouble(ex, "initialMargin");
    }
    if (leverage <= 0)
        leverage = 1;
    // The isolated wallet is the margin itself. Failing that, notional over leverage gives it: 200
    // / 10 = 20. As leverage is positive by now, the held margins are used only when the notional
    // is 0.
    double margin = 0;
    if (iw > 0)
        margin = iw;
    else if (notional > 0 && leverage > 0)
        margin = notional / leverage;
    else if (asDouble(ex, "margin") > 0)
        margin = asDouble(ex, "margin");
    else
        margin = asDouble(ex, "initialMargin");
    const double maint = asDouble(e, "ma") > 0 ? asDouble(e, "ma") : asDouble(ex, "maintMargin");
    // A maintenance margin of 1 on a notional of 200 gives 0.005. A result of 0 or less says
    // nothing useful, so the held ratio takes its place.
    double ratio = notional != 0 ? maint / notional : asDouble(ex, "marginRatio");
    if (ratio <= 0)
        ratio = asDouble(ex, "marginRatio");
    const double up = asDouble(e, "up");
    // In percent of the margin: a profit of 5 on a margin of 20 gives 25. With no margin the held
    // value stays, which avoids a division by 0.
    double pnlRatio = margin != 0 ? up / std::abs(margin) * 100 : asDouble(ex, "pnlRatio");
    if (!std::isfinite(pnlRatio))
        pnlRatio = asDouble(ex, "pnlRatio");
    QString marginType = resolveMarginType(field(e, "mt"));
    if (marginType.isEmpty())
        marginType = text(ex, "marginType");
    QString marginLabel;
    if (marginType == QLatin1String("ISOLATED"))
        marginLabel = lookUpText(QStringLiteral("isolated_margin"));
    else if (marginType == QLatin1String("CROSS"))
        marginLabel = lookUpText(QStringLiteral("cross_margin"));
    // When neither the event nor the held row names a margin type, the held label is the last
    // thing left to show.
    if (marginType.isEmpty())
        marginLabel = text(ex, "marginTypeLabel");
    QString positionSide = textOf(e, {"ps"}).trimmed();
    if (positionSide.isEmpty())
        positionSide = text(ex, "positionSide");
    // The opening time has to survive updates, so the held times come first. The time of the event
    // is used just for a position that had none, which is the case when it has been opened by this
    // event.
    qint64 openTime = parseTimeToInt(field(ex, "openTime"));
    if (openTime == 0)
        openTime = parseTimeToInt(field(ex, "time"));
    if (openTime < 1 && updateTime > 0)
        openTime = updateTime;
    bj::object r;
    r["symbol"] = asReceived(e, {"s"});
    // An amount of 0 would read as SELL. The caller maps only entries with an amount other than 0,
    // so the case does not come up there.
    r["side"] = amount > 0 ? "BUY" : "SELL";
    r["positionSide"] = jt(positionSide);
    r["qty"] = qty;
    r["openAvgPrice"] = entry;
    r["closePrice"] = asDouble(ex, "closePrice");
    r["currentPrice"] = mark > 0 ? mark : asDouble(ex, "currentPrice");
    r["notional"] = notional;
    r["leverage"] = leverage;
    r["margin"] = margin;
    r["maintMargin"] = maint;
    r["marginRatio"] = ratio;
    r["pnlRatio"] = pnlRatio;
    r["marginType"] = jt(marginType);
    r["marginTypeLabel"] = jt(marginLabel);
    r["unrealizedPnl"] = up;
    r["isPerpetual"] = GeneralUtils::resolveIsPerpetual(symbol);
    const bj::value* tp = firstOf(e, {"tp", "takeProfit", "takeProfitPrice"});
    // A field that is present wins even when it is 0, which clears an old take profit. A field
    // that is missing leaves the held price in place. The stop loss follows the same rule.
    r["takeProfitPrice"] = tp ? parseDouble(tp).value_or(0) : asDouble(ex, "takeProfitPrice");
    const bj::value* sl = firstOf(e, {"sl", "stopLoss", "stopLossPrice"});
    r["stopLossPrice"] = sl ? parseDouble(sl).value_or(0) : asDouble(ex, "stopLossPrice");
    r["openTime"] = openTime;
    r["time"] = updateTime >= 1 ? updateTime : parseTimeToInt(field(ex, "openTime"));
    return r;
}

} // namespace binance

// Applies one user-data event to the order service's lists. The spot part handles execution
// reports and returns; the futures part handles account updates first and order events after that.
// Event types not named here are ignored, as are events without an account key or while no order
// service exists.
void BinanceService::handleOrderUserEvent(const QString& accountKey, const bj::object& ev, bool isFutures)
{
    auto* orders = tryFind<OrderService>();
    if (!orders || accountKey.trimmed().isEmpty())
        return;
    const QString type = text(ev, "e");
    const QString label = orders->wsResolveAccountLabel(accountKey);
    const QString platform = QStringLiteral("Binance");
    // wsDecorateOrders works on lists, so a single row is wrapped in one and the first row of the
    // result taken out again.
    auto decorate = [&](const bj::object& row) {
        return orders->wsDecorateOrders({row}, accountKey, label, platform).front();
    };
    if (!isFutures) {
        if (type != QLatin1String("executionReport"))
            return;
        const QString otype = text(ev, "o").toUpper();
        const QString status = text(ev, "X").toUpper();
        const double price = asDouble(ev, "p");
        const double qty = asDouble(ev, "q");
        const double stop = asDouble(ev, "P");
        bj::object r;
        r["symbol"] = asReceived(ev, {"s"});
        r["side"] = jt(text(ev, "S").toUpper());
        r["type"] = jt(otype);
        r["typeLabel"] = jt(resolveSpotOrderTypeLabel(otype));
        r["price"] = price;
        r["qty"] = qty;
        r["executedQty"] = asDouble(ev, "z");
        r["filledQty"] = asDouble(ev, "z");
        // An order placed by quote amount reports it in "Q". Otherwise it is worked out: a
        // quantity of 2 at 100 gives 200. A market order with neither stays at 0.
        r["quoteQty"] = asDouble(ev, "Q") > 0 ? asDouble(ev, "Q") : ((qty > 0 && price > 0) ? qty * price : 0.0);
        r["quoteExecutedQty"] = asDouble(ev, "Z");
        r["stopPrice"] = stop;
        r["triggerPrice"] = stop;
        // Spot orders have no closing flag, so the type alone decides, unlike in putTpSl. The take
        // profit is tested first and rules out the stop loss, so a row does not get both prices
        // from one type.
        const bool tp = otype.contains(QLatin1String("TAKE_PROFIT"));
        const bool sl = !tp && (otype.startsWith(QLatin1String("STOP")) || otype.contains(QLatin1String("STOP_LOSS")));
        r["takeProfitPrice"] = tp ? (stop > 0 ? stop : price) : 0.0;
        r["stopLossPrice"] = sl ? (stop > 0 ? stop : price) : 0.0;
        r["status"] = jt(status);
        r["statusLabel"] = jt(resolveOrderStatusLabel(status));
        r["time"] = timeOf(ev, {"T", "E", "O"});
        r["orderId"] = asReceived(ev, {"i"});
        r["clientOrderId"] = asReceived(ev, {"c"});
        r["isPlan"] = otype.contains(QLatin1String("STOP")) || otype.contains(QLatin1String("TAKE_PROFIT"));
        r["planType"] = jt(otype);
        const OrderRow row = decorate(r);
        // A living order is added or updated in the open list. An ended one leaves that list and
        // goes into the history, so after this step it is not in both.
        if (activeSpot(status)) {
            orders->wsUpsertOrderByAccount(orders->mutableSpotOpenOrders(), accountKey, row);
        } else {
            orders->wsRemoveOrderByAccount(orders->mutableSpotOpenOrders(), accountKey, row);
            orders->wsUpsertOrderByAccount(orders->mutableSpotOrderHistory(), accountKey, row);
        }
        // One report can stand for an order change and a fill at once, so a trade row is written
        // in addition to the order row. A report without a last filled quantity is no fill.
        if (text(ev, "x").toUpper() == QLatin1String("TRADE") && asDouble(ev, "l") > 0) {
            bj::object t;
            t["symbol"] = asReceived(ev, {"s"});
            t["side"] = jt(text(ev, "S").toUpper());
            t["type"] = jt(otype);
            t["typeLabel"] = jt(resolveSpotOrderTypeLabel(otype));
            t["price"] = asDouble(ev, "L") > 0 ? asDouble(ev, "L") : price;
            t["qty"] = asDouble(ev, "l");
            // The quote amount of this fill is worked out when it is not sent: 0.5 filled at 100
            // gives 50.
            t["quoteQty"] = asDouble(ev, "Y") > 0 ? asDouble(ev, "Y") : asDouble(ev, "l") * asDouble(ev, "L");
            t["fee"] = asDouble(ev, "n");
            t["feeAsset"] = asReceived(ev, {"N"});
            t["time"] = timeOf(ev, {"T", "E"});
            t["orderId"] = asReceived(ev, {"i"});
            t["tradeId"] = asReceived(ev, {"t"});
            orders->wsUpsertOrderByAccount(orders->mutableSpotTradeHistory(), accountKey, decorate(t));
        }
        return;
    }
    if (type == QLatin1String("ACCOUNT_UPDATE")) {
        const bj::value* a = field(ev, "a");
        if (!a)
            return;
        // A missing part just means there is nothing to do, but a part of the wrong type throws.
        // Reading it as empty would hide that the event was not understood.
        if (!a->is_object())
            throw std::runtime_error("ACCOUNT_UPDATE: \"a\" is not a map");
        const bj::value* list = field(a->get_object(), "P");
        if (!list)
            return;
        if (!list->is_array())
            throw std::runtime_error("ACCOUNT_UPDATE: \"P\" is not a list");
        const qint64 updateTime = timeOf(ev, {"T", "E", "updateTime", "uTime"});
        // The account's held positions are copied, changed in the copy and written back in one go
        // at the end. Positions the event does not mention thus stay as they are. The map sorts by
        // key, so order remembers the sequence in which the rows were held.
        std::map<QString, OrderRow> working;
        QStringList order;
        for (const OrderRow& row : orders->futuresPositions()) {
            if (text(row, "accountKey") != accountKey)
                continue;
            const QString key = positionKey(text(row, "positionSide"), text(row, "side"), text(row, "symbol"));
            if (!working.count(key))
                order << key;
            working[key] = row;
        }
        for (const auto& entryValue : list->get_array()) {
            if (!entryValue.is_object())
                continue;
            const bj::object& e = entryValue.get_object();
            const double amount = asDouble(e, "pa");
            const QString symbol = text(e, "s");
            const QString ps = text(e, "ps");
            // A long of BTCUSDT in one-way mode gives "BTCUSDT|BUY". When the event names LONG or
            // SHORT, that side wins over the sign of the amount.
            QString key = positionKey(ps, amount > 0 ? QStringLiteral("BUY") : QStringLiteral("SELL"), symbol);
            if (amount == 0) {
                // A one-way zero report carries no side: it ends whichever row the symbol holds.
                const QString token = ps.trimmed().toUpper();
                if (token.isEmpty() || token == QLatin1String("BOTH") || token == QLatin1String("NET")) {
                    for (const QString& side : {QStringLiteral("BUY"), QStringLiteral("SELL")}) {
                        const QString k = positionKey(ps, side, symbol);
                        if (working.count(k)) {
                            key = k;
                            break;
                        }
                    }
                }
            }
            auto held = working.find(key);
            const OrderRow* existing = held == working.end() ? nullptr : &held->second;
            if (amount != 0) {
                // existing points into the map, and the assignment below overwrites the row it
                // points to. The former row is copied first so that the TP/SL handling can compare
                // the old and the new state.
                std::optional<OrderRow> previous;
                if (existing)
                    previous = *existing;
                OrderRow row = mapFuturesPositionFromWs(e, existing, updateTime);
                // A position not held before goes to the end, which keeps the rows already shown
                // in their places.
                if (!order.contains(key))
                    order << key;
                working[key] = row;
                orders->lists().wsHandleBinanceFuturesTriggeredTpSlPositionDelta(accountKey, row, previous);
                continue;
            }
            // The app may hold a position it has just shown ahead of the exchange's confirmation.
            // When the order service says that such a row is to be kept, the zero report is passed
            // over and the row stays.
            if (orders->wsShouldPreserveRecentOptimisticFuturesPositionOnZero(accountKey, existing)) {
                qDebug().noquote() << "[Binance][WS][position][keep-optimistic-on-zero] accountKey=" + accountKey
                                          + " symbol=" + symbol + " positionSide=" + ps;
                continue;
            }
            const QString exPs = existing ? text(*existing, "positionSide") : QString();
            const QString exSide = existing ? text(*existing, "side") : QString();
            // The held row knows best which side was closed. Without one the report's position
            // side is used, and the side is taken from the key: the part after "|" in
            // "BTCUSDT|BUY" is "BUY".
            orders->markRecentFuturesPositionClose(accountKey, exPs.isEmpty() ? ps : exPs,
                                                   exSide.isEmpty() ? key.section(u'|', 1) : exSide, symbol);
            // The key stays in order; the loop that builds the final rows skips keys that are no
            // longer in the map.
            working.erase(key);
        }
        OrderRows rows;
        bool needsRefresh = false;
        for (const QString& key : order) {
            auto it = working.find(key);
            if (it == working.end())
                continue;
            OrderRow row = it->second;
            const QString symbol = text(row, "symbol");
            if (!symbol.isEmpty()) {
                orders->ensurePositionKlineSubscribed(platform, symbol);
                // The event may not carry a current price, so the last candle close is applied
                // when there is a positive one. The equity-based margin ratio is set after that,
                // on the updated row.
                if (const auto close = orders->lastKlineClose(symbol); close && *close > 0)
                    orders->applyPriceToPosition(row, *close);
                orders->applyEquityMarginRatio(row, accountKey);
            }
            // A new position has no held row to take such values from. If one of the three is
            // missing, not a number or not positive after the steps above, the row is still shown,
            // and a snapshot is asked for to fill the gap.
            for (auto k : {"closePrice", "leverage", "margin"}) {
                const auto d = parseDouble(field(row, k));
                if (!d || std::isnan(*d) || *d <= 0)
                    needsRefresh = true;
            }
            rows.push_back(std::move(row));
        }
        // Replaces the positions of this account in a single step. An empty list has to be written
        // as well, since that is how the last closed position disappears.
        orders->wsReplaceByAccount(orders->mutableFuturesPositions(), accountKey,
                                   orders->wsDecorateOrders(rows, accountKey, label, platform));
        if (needsRefresh)
            orders->refresh().wsScheduleFuturesSnapshotRefresh(accountKey);
        return;
    }
    const bool algo = type == QLatin1String("ALGO_UPDATE");
    if (!algo && type != QLatin1String("ORDER_TRADE_UPDATE"))
        return;
    const bj::value* o = field(ev, "o");
    if (!o || !o->is_object())
        return;
    qDebug().noquote() << "[WS][" + type + "] " + toQString(ev);
    // A copy, because the algo branch adds the event's times to it.
    bj::object body = o->get_object();
    OrderRow row;
    if (algo) {
        // The handler gets the order as the exchange sent it, before it is mapped and before the
        // event's times are added.
        orders->lists().wsHandleBinanceFuturesTriggeredTpSlAlgoUpdate(accountKey, body);
        // These times stand beside the order in the event, not inside it. mapFuturesAlgoFromWs
        // looks for them in the order, so they are copied in first.
        for (auto k : {"E", "T"})
            if (const bj::value* v = field(ev, k))
                body[k] = *v;
        row = decorate(mapFuturesAlgoFromWs(body));
    } else {
        orders->lists().wsHandleBinanceFuturesPendingTpSlMainOrderUpdate(accountKey, body);
        row = decorate(mapFuturesOrderFromWs(body));
    }
    // Done before the lists change. Whether the order could be applied to a position is needed
    // again below, to judge how a protective order ended.
    const bool applied = orders->wsApplyFuturesCloseOrderToPositions(accountKey, row, platform);
    const bool active = activeFutures(text(row, "status"));
    if (active) {
        orders->wsUpsertOrderByAccount(orders->mutableFuturesOpenOrders(), accountKey, row);
    } else {
        orders->wsRemoveOrderByAccount(orders->mutableFuturesOpenOrders(), accountKey, row);
        orders->wsUpsertOrderByAccount(orders->mutableFuturesOrderHistory(), accountKey, row);
        // An ended futures order may have changed positions and other orders, so a new snapshot of
        // the account is scheduled besides the changes made here.
        orders->refresh().wsScheduleFuturesSnapshotRefresh(accountKey);
    }
    // True when a TP/SL order ended without being applied to a position, for example a cancelled
    // stop. wsSyncPositionsTpSl then gets false, and true in the other cases.
    const bool protectiveEnded = !active && !applied && tpSlLike(row);
    orders->wsSyncPositionsTpSl(accountKey, !protectiveEnded);
}

// ---- the Binance service's spot cancels ----

namespace {

JsonObject cancelFailure(const QString& message)
{
    return JsonObject{{"success", false}, {"message", message.toStdString()}};
}

// Judges the answer to a spot cancel. There are four results: an empty answer is a plain failure,
// a code other than 0 is a refusal with the exchange's message, a reported cancel is a success,
// and the rest is left open with "__delivery" set to "unknown".
JsonObject judgeCancelReply(const BinanceSignedMap& r, bool list)
{
    const QString failed = lookUpTextWithParams(QStringLiteral("platform_cancel_failed"),
                                                {{QStringLiteral("platform"), QStringLiteral("Binance")}});
    if (r.map.empty())
        return cancelFailure(failed);
    JsonObject out = r.map;
    const QString code = text(r.map, "code");
    if (!code.isEmpty() && code != QLatin1String("0")) {
        QString msg = text(r.map, "msg");
        // The exchange puts its text in "msg", while "message" may come from other sources. The
        // general text is the last resort, so the user does not see a bare code.
        if (msg.isEmpty())
            msg = text(r.map, "message");
        if (msg.isEmpty())
            msg = failed;
        out["success"] = false;
        out["message"] = lookUpTextWithParams(QStringLiteral("platform_error_with_code_message"),
                                              {{QStringLiteral("platform"), QStringLiteral("Binance")},
                                               {QStringLiteral("code"), code + u' '},
                                               {QStringLiteral("message"), msg.trimmed()}})
                             .toStdString();
        return out;
    }
    // Only the exchange's report of a cancelled order (or list) confirms the cancel; an answer that
    // does not show it confirms nothing, and the order's state settles it.
    const QString status = text(r.map, "status").toUpper();
    const QString listStatus = text(r.map, "listStatusType").toUpper();
    const bool confirmed = list ? (listStatus == QLatin1String("ALL_DONE") || r.map.contains("orderReports"))
                                : (status == QLatin1String("CANCELED") || status == QLatin1String("EXPIRED"));
    // Both conditions are needed: the map can also be the body of a failed request, in which case
    // replied is not set and its contents confirm nothing.
    out["success"] = confirmed && r.replied;
    if (!(confirmed && r.replied)) {
        out["message"] = lookUpText(QStringLiteral("order_cancel_not_confirmed")).toStdString();
        out["__delivery"] = "unknown";
    }
    return out;
}

} // namespace

// Cancels one spot order by its order id, or by the client id when no order id is given. Inputs
// that cannot be used give a failure result without a request. If answer is set, it receives the
// raw result of the request for callers that want more than the verdict.
QCoro::Task<JsonObject> BinanceService::cancelSpotOrder(QString apiKey, QString apiSecret, QString clientOrderId,
                                                        QString orderId, QString symbol, BinanceSignedMap* answer)
{
    symbol = symbol.trimmed().toUpper();
    orderId = orderId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    if (symbol.isEmpty() || !isValidSymbol(symbol))
        co_return cancelFailure(lookUpText(QStringLiteral("missing_trading_pair")));
    SignedParams p{{QStringLiteral("symbol"), symbol}};
    // An order id that is present but malformed ends in the failure below. It is not replaced by
    // the client id, as the two might not name the same order.
    if (!orderId.isEmpty() && isValidClientId(orderId))
        p[QStringLiteral("orderId")] = orderId;
    else if (orderId.isEmpty() && !clientOrderId.isEmpty() && isValidClientId(clientOrderId))
        p[QStringLiteral("origClientOrderId")] = clientOrderId;
    else
        co_return cancelFailure(lookUpText(QStringLiteral("missing_order_identifier")));
    BinanceSignedMap r = co_await signedDeleteMap(apiKey, apiSecret, QString::fromLatin1(kSpotHttp),
                                                  QStringLiteral("/api/v3/order"), p);
    // Written only after a request was made. The early returns above leave the caller's object
    // untouched.
    if (answer)
        *answer = r;
    co_return judgeCancelReply(r, false);
}

QCoro::Task<JsonObject> BinanceService::cancelSpotOrderList(QString apiKey, QString apiSecret,
                                                            QString listClientOrderId, QString orderListId,
                                                            QString symbol)
{
    symbol = symbol.trimmed().toUpper();
    orderListId = orderListId.trimmed();
    listClientOrderId = listClientOrderId.trimmed();
    if (symbol.isEmpty() || !isValidSymbol(symbol))
        co_return cancelFailure(lookUpText(QStringLiteral("missing_trading_pair")));
    static const QRegularExpression digits(QStringLiteral("^\\d{1,20}$"));
    SignedParams p{{QStringLiteral("symbol"), symbol}};
    // Here an unusable list id does fall through to the client id. A row with "-1" as its list id
    // can therefore still be cancelled through listClientOrderId.
    if (digits.match(orderListId).hasMatch())
        p[QStringLiteral("orderListId")] = orderListId;
    else if (!listClientOrderId.isEmpty() && isValidClientId(listClientOrderId))
        p[QStringLiteral("listClientOrderId")] = listClientOrderId;
    else
        co_return cancelFailure(lookUpText(QStringLiteral("missing_order_identifier")));
    BinanceSignedMap r = co_await signedDeleteMap(apiKey, apiSecret, QString::fromLatin1(kSpotHttp),
                                                  QStringLiteral("/api/v3/orderList"), p);
    co_return judgeCancelReply(r, true);
}

// ---- the queries of the Binance service ----

namespace {

// Position history reads the trades of the last seven days (the longest window the exchange takes).

QList<bj::object> mapsOf(const bj::array& list)
{
    QList<bj::object> out;
    for (const auto& e : list)
        if (e.is_object())
            out.append(e.get_object());
    return out;
}

// A symbol whose request failed for another reason than the exchange not knowing it.
bool isHardFailure(const BinanceSignedList& r)
{
    // A read that failed without any HTTP status has an empty status. An empty status differs from
    // 400, so a lost connection counts as a hard failure.
    return !r.replied && r.status != 400;
}

// A result that stands or falls with one signed read.
BinanceRowsResult resultOf(const BinanceSignedList& r)
{
    BinanceRowsResult out;
    out.ok = r.replied;
    out.reason = r.error;
    return out;
}

// One failed read among several fails the whole result.
void keepHardFailure(BinanceRowsResult& out, const BinanceSignedList& r)
{
    // ok is only ever lowered here, so a later good read cannot hide an earlier failure. With
    // several failures the reason of the last one remains.
    if (isHardFailure(r)) {
        out.ok = false;
        out.reason = r.error;
    }
}

QStringList activeFuturesChartSymbols()
{
    if (auto* bridge = tryFind<HomePresentationBridgeService>())
        return bridge->futuresUsdtChartSymbolsSnapshot();
    return {};
}

QString resolveActiveFuturesChartSymbol()
{
    // The first valid symbol in the order of the charts wins; invalid ones are skipped.
    for (const QString& s : activeFuturesChartSymbols()) {
        const QString t = s.trimmed().toUpper();
        if (isValidBinanceUsdtFuturesSymbol(t))
            return t;
    }
    return {};
}

} // namespace

QCoro::Task<BinanceRowsResult> BinanceService::fetchFuturesPositionsResult(QString apiKey, QString apiSecret)
{
    const QString baseKey = QString::fromLatin1(kFuturesUsdtHttp);
    const QString path = QStringLiteral("/fapi/v3/positionRisk");
    BinanceSignedList r = co_await signedGetListResult(apiKey, apiSecret, baseKey, path);
    BinanceRowsResult out = resultOf(r);
    for (const bj::object& e : mapsOf(r.list)) {
        // The reply can list symbols without an open position; an amount of 0 marks them, and they
        // are no rows for the user.
        if (num0(e, "positionAmt") == 0)
            continue;
        out.rows.append(Json(mapFuturesPosition(e)));
    }
    co_return out;
}

QCoro::Task<BinanceRowsResult> BinanceService::fetchFuturesOpenOrdersResult(QString apiKey, QString apiSecret)
{
    const QString baseKey = QString::fromLatin1(kFuturesUsdtHttp);
    const QString path = QStringLiteral("/fapi/v1/openOrders");
    BinanceSignedList r = co_await signedGetListResult(apiKey, apiSecret, baseKey, path);
    BinanceRowsResult out = resultOf(r);
    // Without the normal orders the result has failed, and the conditional ones are not asked for.
    // A failure further down, in contrast, leaves ok as it is, so conditional orders may be
    // missing from a good result.
    if (!r.replied)
        co_return out;
    const QList<bj::object> regular = mapsOf(r.list);

    // The conditional orders, asked symbol by symbol: the symbols of the Binance rows the app holds,
    // of the reply just read and of the open futures charts.
    QStringList symbols;
    // Symbols are brought to one form and each is kept once, because every entry costs a request.
    auto collect = [&symbols](const QString& candidate) {
        const QString t = candidate.trimmed().toUpper();
        if (isValidBinanceUsdtFuturesSymbol(t) && !symbols.contains(t))
            symbols << t;
    };
    if (m_futuresOpenOrderRows) {
        for (const Json& row : m_futuresOpenOrderRows()) {
            if (JsonRead::str(row, "platform").trimmed().toUpper() != QLatin1String("BINANCE"))
                continue;
            const QString symbol = JsonRead::str(row, "symbol");
            collect(symbol.isEmpty() ? JsonRead::str(row, "rawSymbol") : symbol);
        }
    }
    for (const auto& e : regular)
        collect(rawText(e, "symbol"));
    for (const QString& s : activeFuturesChartSymbols())
        collect(s);
    QList<bj::object> algo;
    if (symbols.isEmpty()) {
        qDebug().noquote() << "[Binance][open-algo-orders][skip] reason=no-symbol";
    } else {
        qDebug().noquote() << "[Binance][open-algo-orders][query] symbols=" + symbols.join(u',');
        const QString algoPath = QStringLiteral("/fapi/v1/openAlgoOrders");
        // The general log line is switched off for these two statuses, because the loop writes a
        // line of its own for them.
        const QSet<int> quiet{418, 429};
        QSet<QString> seen;
        for (const QString& symbol : std::as_const(symbols)) {
            const SignedParams q{{QStringLiteral("symbol"), symbol}};
            BinanceSignedList a = co_await signedGetListResult(apiKey, apiSecret, baseKey, algoPath, q, true, quiet);
            const int status = a.status.value_or(0);
            // The exchange is limiting requests, so the scan stops; more requests could make it
            // worse. The orders found up to then are still used.
            if (status == 429 || status == 418) {
                qDebug().noquote() << "[Binance][open-algo-orders][rate-limited] status=" + QString::number(status)
                                          + " symbol=" + symbol + "; stop current scan";
                break;
            }
            // One refused symbol does not end the scan. A failure without a status gets past this
            // test, but its list is empty and adds nothing.
            if (status >= 400) {
                qDebug().noquote() << "[Binance][open-algo-orders][symbol-failed] status=" + QString::number(status)
                                          + " symbol=" + symbol;
                continue;
            }
            for (const auto& e : mapsOf(a.list)) {
                QString id;
                // The first id present names the order, and an order seen under the same id before
                // is skipped. The algo id comes first as it belongs to the conditional order
                // itself.
                for (auto k : {"algoId", "clientAlgoId", "orderId", "clientOrderId"})
                    if (present(e, k)) {
                        id = rawText(e, k).trimmed();
                        break;
                    }
                if (id.isEmpty())
                    id = symbol + u'|' + QString::number(quintptr(&e));
                if (seen.contains(id))
                    continue;
                seen.insert(id);
                algo.append(e);
            }
        }
        qDebug().noquote() << "[Binance][open-algo-orders][result] symbols=" + symbols.join(u',')
                                  + " rows=" + QString::number(algo.size());
    }
    QList<bj::object> regularRows;
    for (const auto& e : regular)
        regularRows.append(mapFuturesLimitOrder(e));
    QList<bj::object> algoRows;
    for (const auto& e : algo)
        algoRows.append(mapFuturesAlgoOpenOrder(e));
    out.rows = mergeFuturesOpenOrders(regularRows, algoRows);
    co_return out;
}

QCoro::Task<BinanceRowsResult> BinanceService::fetchFuturesOrderHistoryResult(QString apiKey, QString apiSecret)
{
    BinanceRowsResult out;
    const QString symbol = resolveActiveFuturesChartSymbol();
    // The history is asked for one symbol, that of the first valid futures chart. With no such
    // chart there is no request, and the result comes back without rows.
    if (symbol.isEmpty())
        co_return out;
    const QString baseKey = QString::fromLatin1(kFuturesUsdtHttp);
    const QString path = QStringLiteral("/fapi/v1/allOrders");
    SignedParams q{{QStringLiteral("symbol"), symbol}};
    BinanceSignedList r = co_await signedGetListResult(apiKey, apiSecret, baseKey, path, q, true);
    out = resultOf(r);
    for (const auto& e : mapsOf(r.list))
        out.rows.append(Json(mapFuturesLimitHistoryOrder(e)));
    co_return out;
}

// Rebuilds past positions from the account's trades. The trades do not bring leverage and margin
// type, so these are first gathered per symbol from other reads and then written onto each trade
// before buildFuturesPositionHistoryFromTrades puts the trades together.
QCoro::Task<BinanceRowsResult> BinanceService::fetchFuturesPositionHistoryResult(QString apiKey, QString apiSecret)
{
    BinanceRowsResult out;
    QStringList symbols;
    if (auto* config = tryFind<ConfigService>()) {
        QList<Json> catalogue;
        for (const Json& row : config->futuresSymbolCatalog())
            catalogue.append(row);
        symbols = resolveFuturesHistorySymbols(config->futuresChartSymbols().value(), catalogue);
    }
    if (symbols.isEmpty())
        co_return out;
    const QString baseKey = QString::fromLatin1(kFuturesUsdtHttp);
    std::map<QString, double> leverage;
    std::map<QString, QString> marginType;
    // Takes leverage and margin type from one row of whichever reply. Later calls overwrite
    // earlier ones, so a value of positionRisk replaces one of symbolConfig. Missing or unusable
    // values write nothing and so do not erase what is known.
    auto mergeMeta = [&](const bj::object& e) {
        const QString symbol = rawText(e, "symbol").trimmed().toUpper();
        if (symbol.isEmpty())
            return;
        if (const double lev = numFirst(e, {"leverage", "initialLeverage"}).value_or(0); lev > 0)
            leverage[symbol] = lev;
        QString mt = resolveMarginType([&]() -> const bj::value* {
            for (auto k : {"marginType", "mt", "marginTypeName"})
                if (const bj::value* v = present(e, k))
                    return v;
            return nullptr;
        }());
        // Without a named margin type the isolated flag decides: true or 1 means ISOLATED, false
        // or 0 means CROSS. Any other text leaves the type unknown.
        if (mt.isEmpty()) {
            const bj::value* isoValue = nullptr;
            for (auto k : {"isolated", "isIsolated"})
                if ((isoValue = present(e, k)))
                    break;
            const QString iso = text(isoValue).trimmed().toLower();
            if (iso == QLatin1String("true") || iso == QLatin1String("1"))
                mt = QStringLiteral("ISOLATED");
            else if (iso == QLatin1String("false") || iso == QLatin1String("0"))
                mt = QStringLiteral("CROSS");
        }
        if (!mt.isEmpty())
            marginType[symbol] = mt;
    };
    const QString configPath = QStringLiteral("/fapi/v1/symbolConfig");
    BinanceSignedList configs = co_await signedGetListResult(apiKey, apiSecret, baseKey, configPath);
    // These extra reads may fail without spoiling the result; the trades then just lack the
    // details. Only the reads of the trades decide about ok.
    if (!configs.error.isEmpty())
        qDebug().noquote() << "Binance fetch symbolConfig meta error: " + configs.error;
    for (const auto& e : mapsOf(configs.list))
        mergeMeta(e);
    const QString riskPath = QStringLiteral("/fapi/v3/positionRisk");
    BinanceSignedList risks = co_await signedGetListResult(apiKey, apiSecret, baseKey, riskPath);
    if (!risks.error.isEmpty())
        qDebug().noquote() << "Binance fetch positionRisk meta error: " + risks.error;
    for (const auto& e : mapsOf(risks.list))
        mergeMeta(e);
    // The larger account read is made only if one of the two tables is still completely empty, not
    // for single symbols that are missing.
    if (leverage.empty() || marginType.empty()) {
        const QString accountPath = QStringLiteral("/fapi/v2/account");
        BinanceSignedMap account = co_await signedGetMap(apiKey, apiSecret, baseKey, accountPath);
        const bj::value* positions = field(account.map, "positions");
        if (positions && positions->is_array()) {
            for (const auto& e : mapsOf(positions->get_array()))
                mergeMeta(e);
        } else if (positions) {
            qDebug().noquote() << "Binance fetch account meta error: positions is not a list";
        }
    }
    QList<bj::object> trades;
    const QString tradesPath = QStringLiteral("/fapi/v1/userTrades");
    for (const QString& symbol : symbols) {
        const SignedParams q{{QStringLiteral("symbol"), symbol}};
        BinanceSignedList r = co_await signedGetListResult(apiKey, apiSecret, baseKey, tradesPath, q, true);
        // A symbol the exchange refuses with 400 is passed over. Another failure marks the whole
        // result as failed, because a history with a gap would look complete.
        keepHardFailure(out, r);
        const QList<bj::object> symbolTrades = mapsOf(r.list);
        // Each trade is taken as a copy so that the two values can be written to it before it is
        // moved to the common list.
        for (bj::object t : symbolTrades) {
            const QString s = rawText(t, "symbol").trimmed().toUpper();
            if (auto it = leverage.find(s); it != leverage.end() && it->second > 0)
                t["leverage"] = it->second;
            if (auto it = marginType.find(s); it != marginType.end() && !it->second.isEmpty())
                t["marginType"] = bj::string(it->second.toStdString());
            trades.append(std::move(t));
        }
    }
    out.rows = buildFuturesPositionHistoryFromTrades(std::move(trades));
    co_return out;
}

QCoro::Task<BinanceRowsResult> BinanceService::fetchSpotOpenOrdersResult(QString apiKey, QString apiSecret)
{
    const QString baseKey = QString::fromLatin1(kSpotHttp);
    const QString path = QStringLiteral("/api/v3/openOrders");
    BinanceSignedList r = co_await signedGetListResult(apiKey, apiSecret, baseKey, path);
    BinanceRowsResult out = resultOf(r);
    if (!r.replied)
        co_return out;
    QList<bj::object> rows;
    for (const auto& e : mapsOf(r.list))
        rows.append(mapSpotOrder(e));
    const QString listPath = QStringLiteral("/api/v3/openOrderList");
    // The order lists are a second read that adds grouping. If it fails, its list is empty, the
    // single orders are still shown and the result stays good.
    BinanceSignedList lists = co_await signedGetListResult(apiKey, apiSecret, baseKey, listPath);
    // The list data has to be in the rows before the next step can draw the orders of a group
    // together.
    rows = mergeSpotOrderListsIntoOpenOrders(std::move(rows), mapsOf(lists.list));
    for (bj::object& row : collapseSpotGroupedOpenOrders(rows))
        out.rows.append(Json(std::move(row)));
    co_return out;
}

// Reads trades or orders for each charted spot symbol. The flag chooses the path here and the
// mapper below; the two belong together, since the replies have different fields.
QCoro::Task<BinanceRowsResult> BinanceService::fetchSpotHistoryResult(QString apiKey, QString apiSecret, bool trades)
{
    BinanceRowsResult out;
    QStringList symbols;
    if (auto* config = tryFind<ConfigService>())
        symbols = resolveSpotHistorySymbols(config->chartSymbols().value());
    const QString baseKey = QString::fromLatin1(kSpotHttp);
    const QString path = trades ? QStringLiteral("/api/v3/myTrades") : QStringLiteral("/api/v3/allOrders");
    for (const QString& symbol : symbols) {
        SignedParams q{{QStringLiteral("symbol"), symbol}};
        BinanceSignedList r = co_await signedGetListResult(apiKey, apiSecret, baseKey, path, q);
        // The rows of the other symbols are still collected after a failure, but ok is false by
        // then, and rowsOrThrow does not pass them on.
        keepHardFailure(out, r);
        for (const auto& e : mapsOf(r.list))
            out.rows.append(Json(trades ? mapSpotTrade(e) : mapSpotOrder(e)));
    }
    co_return out;
}

namespace {

// The interface's queries: a failed read throws so the caller keeps its rows and shows the failure.
QList<Json> rowsOrThrow(BinanceRowsResult r)
{
    // A failure without a reason gets the general text, so the exception has a message in each
    // case.
    if (!r.ok)
        throw std::runtime_error(r.reason.isEmpty() ? lookUpText(QStringLiteral("binance_api_request_failed")).toStdString()
                                                    : r.reason.toStdString());
    return std::move(r.rows);
}

} // namespace

QCoro::Task<QList<Json>> BinanceService::fetchSpotOpenOrders(QString apiKey, QString, QString apiSecret)
{
    // This and the six queries below share one pattern: the Result method does the read, and
    // rowsOrThrow turns a failure into an exception. The unnamed middle parameter of the interface
    // is not used for Binance.
    co_return rowsOrThrow(co_await fetchSpotOpenOrdersResult(apiKey, apiSecret));
}

QCoro::Task<QList<Json>> BinanceService::fetchSpotOrderHistory(QString apiKey, QString, QString apiSecret)
{
    co_return rowsOrThrow(co_await fetchSpotHistoryResult(apiKey, apiSecret, false));
}

QCoro::Task<QList<Json>> BinanceService::fetchSpotTradeHistory(QString apiKey, QString, QString apiSecret)
{
    co_return rowsOrThrow(co_await fetchSpotHistoryResult(apiKey, apiSecret, true));
}

QCoro::Task<QList<Json>> BinanceService::fetchFuturesOpenOrders(QString apiKey, QString, QString apiSecret)
{
    co_return rowsOrThrow(co_await fetchFuturesOpenOrdersResult(apiKey, apiSecret));
}

QCoro::Task<QList<Json>> BinanceService::fetchFuturesOrderHistory(QString apiKey, QString, QString apiSecret)
{
    co_return rowsOrThrow(co_await fetchFuturesOrderHistoryResult(apiKey, apiSecret));
}

QCoro::Task<QList<Json>> BinanceService::fetchFuturesPositions(QString apiKey, QString, QString apiSecret)
{
    co_return rowsOrThrow(co_await fetchFuturesPositionsResult(apiKey, apiSecret));
}

QCoro::Task<QList<Json>> BinanceService::fetchFuturesPositionHistory(QString apiKey, QString, QString apiSecret)
{
    co_return rowsOrThrow(co_await fetchFuturesPositionHistoryResult(apiKey, apiSecret));
}

} // namespace morvi
