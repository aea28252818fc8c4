#include "common/services/okx/okx_service.h"

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/http_service.h"
#include "common/services/exchange_rest_call.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace okx;

QString OkxReply::message() const
{
    if (body && (body->contains("msg") || body->contains("message"))) {
        const QString m = resolveApiError(*body);
        if (!m.isEmpty())
            return m;
    }
    return error.isEmpty() ? lookUpText(QStringLiteral("okx_api_error")) : error;
}

const bj::array& OkxReply::data() const
{
    static const bj::array empty;
    if (!body)
        return empty;
    const auto* d = field(*body, "data");
    return d && d->is_array() ? d->get_array() : empty;
}

OkxService::OkxService()
    : MarketSocketService({kMarketWsKey, kFuturesMarketWsKey, kKlineWsKey, kFuturesKlineWsKey})
{
}
OkxService::~OkxService() = default;

OkxService& OkxService::to()
{
    return find<OkxService>();
}

void OkxService::onClose()
{
    closeMarketSockets();
}

QString OkxService::restBase()
{
    return exchange_kit::restBaseOf(kRestBaseKey, kPlatform);
}

QCoro::Task<OkxReply> OkxService::send(bool post, QString url, QByteArray body, QList<QPair<QString, QString>> headers,
                                       QStringList secrets, QString label)
{
    ExchangeRestAnswer answer = co_await callExchangeRest(post, std::move(url), std::move(body), std::move(headers), secrets,
                                                          lookUpText(QStringLiteral("okx_api_error")));
    OkxReply out;
    static_cast<ExchangeRestAnswer&>(out) = std::move(answer);
    if (!out.ok())
        qDebug().noquote() << "[OKX][rest] " + label + " status=" + QString::number(out.status)
                                  + " code=" + (out.body ? code(*out.body) : QStringLiteral("-"))
                                  + " error=" + scrub(out.message(), secrets);
    co_return out;
}

namespace {

QList<QPair<QString, QString>> signedHeaders(const QString& apiKey, const QString& passphrase, const QString& signature,
                                             const QString& timestamp)
{
    return {{QStringLiteral("OK-ACCESS-KEY"), apiKey},
            {QStringLiteral("OK-ACCESS-SIGN"), signature},
            {QStringLiteral("OK-ACCESS-TIMESTAMP"), timestamp},
            {QStringLiteral("OK-ACCESS-PASSPHRASE"), passphrase},
            {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

OkxReply skippedReply()
{
    OkxReply skipped;
    skipped.skipped = true;
    skipped.error = lookUpText(QStringLiteral("account_exception"));
    return skipped;
}

QString sign(const QByteArray& timestamp, const char* method, const QByteArray& path, const QByteArray& body,
             const QString& secret)
{
    char sig[44];
    signRequestUtf8(timestamp, method, path, body, secret.toUtf8(), sig);
    return QString::fromLatin1(sig, 44);
}

} // namespace

QCoro::Task<OkxReply> OkxService::signedGet(QString apiKey, QString apiPassphrase, QString apiSecret, QString path,
                                            QueryParams query)
{
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty() || apiPassphrase.trimmed().isEmpty())
        co_return skippedReply();
    const QString base = restBase();
    const QString queryText = buildSortedQueryString(query);
    const QString requestPath = path + (queryText.isEmpty() ? QString() : u'?' + queryText);
    const QString timestamp = formatTimestamp(Clock::instance().epochMs());
    const QString signature = sign(timestamp.toLatin1(), "GET", requestPath.toUtf8(), QByteArray(), apiSecret);
    const QStringList secrets{apiKey, apiSecret, apiPassphrase, signature};
    co_return co_await send(false, base + requestPath, QByteArray(),
                            signedHeaders(apiKey, apiPassphrase, signature, timestamp), secrets,
                            QStringLiteral("GET ") + path);
}

QCoro::Task<OkxReply> OkxService::signedPost(QString apiKey, QString apiPassphrase, QString apiSecret, Json body,
                                             QString path, std::optional<qint64> expTimeMs)
{
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty() || apiPassphrase.trimmed().isEmpty())
        co_return skippedReply();
    const QString base = restBase();
    // One encoding for what is signed and what is sent.
    const QByteArray bodyText = writeJsonBytes(body);
    const QString timestamp = formatTimestamp(Clock::instance().epochMs());
    const QString signature = sign(timestamp.toLatin1(), "POST", path.toUtf8(), bodyText, apiSecret);
    const QStringList secrets{apiKey, apiSecret, apiPassphrase, signature};
    QList<QPair<QString, QString>> headers = signedHeaders(apiKey, apiPassphrase, signature, timestamp);
    if (expTimeMs)
        headers.append({QStringLiteral("expTime"), QString::number(*expTimeMs)});
    co_return co_await send(true, base + path, bodyText, std::move(headers), secrets, QStringLiteral("POST ") + path);
}

QCoro::Task<OkxReply> OkxService::publicGet(QString path, QueryParams query)
{
    const QString base = restBase();
    const QString queryText = buildSortedQueryString(query);
    const QString url = base + path + (queryText.isEmpty() ? QString() : u'?' + queryText);
    co_return co_await send(false, url, QByteArray(), QList<QPair<QString, QString>>(), QStringList(),
                            QStringLiteral("GET ") + path);
}

} // namespace morvi
