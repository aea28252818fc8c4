#include "common/services/bitget/bitget_service.h"

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/bitget/bitget_time_sync.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/http_service.h"
#include "common/services/exchange_rest_call.h"
#include "common/services/web_socket_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bitget;

QString BitgetReply::message() const
{
    if (body && (body->contains("code") || body->contains("msg") || body->contains("message")))
        return resolveApiError(*body);
    return error.isEmpty() ? lookUpText(QStringLiteral("bitget_api_request_failed")) : error;
}

const bj::value* BitgetReply::data() const
{
    return body ? field(*body, "data") : nullptr;
}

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

QCoro::Task<BitgetReply> BitgetService::send(bool post, QString url, QByteArray body,
                                             QList<QPair<QString, QString>> headers, QStringList secrets, QString label)
{
    ExchangeRestAnswer answer = co_await callExchangeRest(post, std::move(url), std::move(body), std::move(headers), secrets,
                                                          lookUpText(QStringLiteral("bitget_api_request_failed")));
    BitgetReply out;
    static_cast<ExchangeRestAnswer&>(out) = std::move(answer);
    if (!out.ok())
        qDebug().noquote() << "[Bitget][rest] " + label + " status=" + QString::number(out.status)
                                  + " code=" + (out.body ? text(*out.body, "code") : QStringLiteral("-"))
                                  + " error=" + scrub(out.message(), secrets);
    co_return out;
}

namespace {

BitgetReply skippedReply()
{
    BitgetReply skipped;
    skipped.skipped = true;
    skipped.error = lookUpText(QStringLiteral("account_exception"));
    return skipped;
}

bool timestampRefused(const BitgetReply& r)
{
    if (r.body)
        return isTimestampError(bj::value(*r.body));
    return false;
}

} // namespace

QCoro::Task<BitgetReply> BitgetService::signedSend(bool post, QString apiKey, QString apiPassphrase, QString apiSecret,
                                                   QString requestPath, QByteArray body)
{
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty() || apiPassphrase.trimmed().isEmpty())
        co_return skippedReply();
    const QString base = restBase();
    const QString label = (post ? QStringLiteral("POST ") : QStringLiteral("GET ")) + requestPath.section(u'?', 0, 0);
    const QByteArray secret = apiSecret.toUtf8();
    const QByteArray path = requestPath.toUtf8();
    BitgetReply r;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const qint64 ts = co_await BitgetTimeSync::currentTimestampMs(base, attempt > 0);
        const QByteArray timestamp = QByteArray::number(ts);
        char sig[44];
        signRequestUtf8(timestamp, post ? "POST" : "GET", path, body, secret, sig);
        const QString signature = QString::fromLatin1(sig, 44);
        const QStringList secrets{apiKey, apiSecret, apiPassphrase, signature};
        r = co_await send(post, base + requestPath, body,
                          signedHeaders(apiKey, apiPassphrase, signature, QString::fromLatin1(timestamp),
                                        channelApiCode()),
                          secrets, label);
        // 40008: refused for its timestamp, so nothing was done; once more with a fresh clock.
        if (attempt > 0 || !timestampRefused(r))
            break;
        qDebug().noquote() << "[Bitget][time-sync] " + label + " response timestamp expired, force refresh and retry";
    }
    co_return r;
}

QCoro::Task<BitgetReply> BitgetService::signedGet(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                  QString path, QueryParams query)
{
    co_return co_await signedSend(false, apiKey, apiPassphrase, apiSecret, buildRequestPath(path, query), QByteArray());
}

QCoro::Task<BitgetReply> BitgetService::signedPost(QString apiKey, QString apiPassphrase, QString apiSecret,
                                                   JsonObject body, QString path)
{
    // One encoding for what is signed and what is sent; an empty body is "{}".
    const QByteArray bodyText = writeJsonBytes(Json(body));
    co_return co_await signedSend(true, apiKey, apiPassphrase, apiSecret, buildRequestPath(path, {}), bodyText);
}

QCoro::Task<BitgetReply> BitgetService::publicGet(QString path, QueryParams query)
{
    const QString url = restBase() + buildRequestPath(path, query);
    co_return co_await send(false, url, QByteArray(), QList<QPair<QString, QString>>(), QStringList(),
                            QStringLiteral("GET ") + path);
}

} // namespace morvi
