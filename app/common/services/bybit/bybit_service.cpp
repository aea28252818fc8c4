#include "common/services/bybit/bybit_service.h"

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/http_service.h"
#include "common/services/exchange_rest_call.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace bybit;

QString BybitReply::message() const
{
    if (body && (body->contains("retMsg") || body->contains("msg")))
        return resolveApiError(*body);
    return error.isEmpty() ? lookUpText(QStringLiteral("bybit_api_error")) : error;
}

const bj::object& BybitReply::result() const
{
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
    ExchangeRestAnswer answer = co_await callExchangeRest(post, std::move(url), std::move(body), std::move(headers), secrets,
                                                          lookUpText(QStringLiteral("bybit_api_error")));
    BybitReply out;
    static_cast<ExchangeRestAnswer&>(out) = std::move(answer);
    if (!out.ok())
        qDebug().noquote() << "[Bybit][rest] " + label + " status=" + QString::number(out.status)
                                  + " code=" + (out.code() ? QString::number(*out.code()) : QStringLiteral("-"))
                                  + " error=" + scrub(out.message(), secrets);
    co_return out;
}

namespace {

QList<QPair<QString, QString>> signedHeaders(const QString& apiKey, const QString& timestamp, const QString& signature)
{
    return {{QStringLiteral("X-BAPI-API-KEY"), apiKey},
            {QStringLiteral("X-BAPI-TIMESTAMP"), timestamp},
            {QStringLiteral("X-BAPI-RECV-WINDOW"), QString::fromLatin1(kRecvWindow)},
            {QStringLiteral("X-BAPI-SIGN"), signature},
            {QStringLiteral("X-BAPI-SIGN-TYPE"), QString::fromLatin1(kSignType)},
            {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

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
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        co_return missingKeysReply();
    const QString base = restBase();
    const QString queryText = buildSortedQueryString(query);
    const QString timestamp = QString::number(Clock::instance().epochMs());
    const QString signature = signRequest(apiKey, queryText, apiSecret, timestamp);
    const QString url = base + path + (queryText.isEmpty() ? QString() : u'?' + queryText);
    QStringList secrets;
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

QCoro::Task<BybitReply> BybitService::publicGet(QString path, QueryParams query)
{
    const QString base = restBase();
    const QString queryText = buildSortedQueryString(query);
    const QString url = base + path + (queryText.isEmpty() ? QString() : u'?' + queryText);
    co_return co_await send(false, url, QByteArray(), QList<QPair<QString, QString>>(), QStringList(),
                            QStringLiteral("GET ") + path);
}

} // namespace morvi
