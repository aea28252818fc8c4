#include "common/services/binance/binance_service.h"

#include <algorithm>
#include <stdexcept>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/binance/binance_time_sync.h"
#include "common/services/http_service.h"
#include "global/service_registry.h"

namespace morvi {

using namespace binance;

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
    m_keepAlive.cancel();
    if (m_futuresUserSubscription)
        QObject::disconnect(m_futuresUserSubscription);
    closeSocket(QString::fromLatin1(kMarketWsKey));
    closeSocket(QString::fromLatin1(kFuturesMarketWsKey));
}

QCoro::Task<BinanceService::Attempt> BinanceService::signedRequest(Method method, QString apiKey, QString apiSecret,
                                                                   QString baseKey, QString path,
                                                                   SignedParams params, const char* retryTag)
{
    Attempt out;
    if (apiKey.isEmpty() || apiSecret.isEmpty()) {
        out.skipped = true;
        co_return out;
    }
    // A missing catalogue key is a configuration error for the caller.
    const QString host = TradePlatform::getPlatformValue(baseKey, QString::fromLatin1(kPlatform));
    out.secrets = {apiKey, apiSecret};
    bool retried = false;
    for (;;) {
        co_await BinanceTimeSync::ensureSynchronized(baseKey, retried);
        SignedParams p = params;
        p[QStringLiteral("timestamp")] = QString::number(BinanceTimeSync::currentTimestampMsCached(baseKey));
        p[QStringLiteral("recvWindow")] = QString::fromLatin1(kRecvWindow);
        const QString query = buildSortedQuery(p);
        const QString signature = signQuery(query, apiSecret);
        out.secrets << signature << query;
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
            out.otherError = scrub(QString::fromUtf8(e.what()), out.secrets);
            co_return out;
        }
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
    if (a.error && suppress400Log) {
        const QString joined = (a.error->message + u'\n' + a.error->details()).toLower();
        if (status == 400 || joined.contains(QLatin1String("status code of 400"))) {
            out.status = status.value_or(400);
            co_return out;
        }
    }
    if (status && suppressStatusLog.contains(*status))
        co_return out;
    qDebug().noquote() << "Binance signed GET error(path=" + path + "): " + out.error;
    co_return out;
}

QCoro::Task<bj::array> BinanceService::signedGetList(QString apiKey, QString apiSecret, QString baseKey, QString path,
                                                     SignedParams query, bool suppress400Log)
{
    QSet<int> quiet;
    BinanceSignedList r = co_await signedGetListResult(apiKey, apiSecret, baseKey, path, query, suppress400Log, quiet);
    co_return std::move(r.list);
}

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

QCoro::Task<bj::object> BinanceService::setFuturesLeverage(QString apiKey, QString apiSecret, QString symbol,
                                                           int leverage)
{
    symbol = symbol.trimmed().toUpper();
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
    // Only a JSON answer of the exchange without an error code confirms the change.
    if (r.replied && (code.isEmpty() || code == QLatin1String("0"))) {
        qDebug().noquote() << "[Binance][Futures][leverage][ready][mount] symbol=" + symbol
                                  + " leverage=" + QString::number(leverage) + " raw=" + toQString(r.map);
        out["success"] = true;
        out["symbol"] = jsonText(symbol);
        out["leverage"] = leverage;
        out["raw"] = r.map;
        co_return out;
    }
    out["success"] = false;
    out["message"] = jsonText(resolveApiError(r.map));
    out["raw"] = r.map;
    co_return out;
}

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
    co_return std::move(r.map);
}

namespace {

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
    if (!v || v->is_null())
        return {};
    if (!v->is_string())
        throw std::invalid_argument("Binance call: " + std::string(name) + " must be a text or absent");
    return fromJsonString(v->get_string());
}

} // namespace

QCoro::Task<bj::object> BinanceService::invokeByName(QString operation, JsonObject args)
{
    const QString apiKey = requiredText(args, "apiKey");
    const QString apiSecret = requiredText(args, "apiSecret");
    const QString symbol = requiredText(args, "symbol");
    if (operation == QLatin1String("setFuturesLeverage")) {
        const auto* leverage = args.if_contains("leverage");
        if (!leverage || !(leverage->is_int64() || leverage->is_uint64()))
            throw std::invalid_argument("Binance call: leverage must be an integer");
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

} // namespace morvi
