#include "common/services/htx/htx_service.h"

#include <QDebug>
#include <QUrl>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/http_service.h"
#include "common/services/exchange_rest_call.h"
#include "common/services/web_socket_service.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

void htx::runDetached(QCoro::Task<void>&& task, const char* what)
{
    [](QCoro::Task<void> t, const char* name) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const std::exception& e) {
            qDebug().noquote() << QStringLiteral("[HTX] %1 failed: %2").arg(QLatin1String(name), QString::fromUtf8(e.what()));
        }
    }(std::move(task), what);
}

QString HtxReply::message() const
{
    if (body)
        return resolveApiError(*body);
    return error.isEmpty() ? lookUpText(QStringLiteral("htx_api_request_failed")) : error;
}

HtxService::HtxService()
    : MarketSocketService({kMarketWsKey, kFuturesMarketWsKey, kKlineWsKey, kFuturesKlineWsKey})
{
}
HtxService::~HtxService() = default;

HtxService& HtxService::to()
{
    return find<HtxService>();
}

void HtxService::onClose()
{
    closeMarketSockets();
    m_spotUserWsAuthWaiters.clear();
    m_spotUserWsAuthResults.clear();
    m_tpSlPollTimers.clear();
    m_tpSlPollInFlight.clear();
    m_tpSlPollAccounts.clear();
    m_relationTpSlCache.clear();
}

QString HtxService::restBase(const char* key)
{
    return exchange_kit::restBaseOf(key, kPlatform);
}

QCoro::Task<HtxReply> HtxService::send(bool post, QString url, QByteArray body, QStringList secrets, QString label)
{
    ExchangeRestAnswer answer = co_await callExchangeRest(post, std::move(url), std::move(body), {}, secrets,
                                                          lookUpText(QStringLiteral("htx_api_request_failed")));
    HtxReply out;
    static_cast<ExchangeRestAnswer&>(out) = std::move(answer);
    if (!out.ok())
        qDebug().noquote() << "[HTX][rest] " + label + " status=" + QString::number(out.status)
                                  + " error=" + scrub(out.message(), secrets);
    co_return out;
}

namespace {

HtxReply skippedReply()
{
    HtxReply skipped;
    skipped.skipped = true;
    skipped.error = QStringLiteral("HTX API key/secret required");
    return skipped;
}

QString withQuery(const QString& base, const QString& path, const QByteArray& query)
{
    return base + path + (query.isEmpty() ? QString() : u'?' + QString::fromLatin1(query));
}

} // namespace

QCoro::Task<HtxReply> HtxService::signedGet(QString apiKey, QString apiSecret, Params params, QString path)
{
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        co_return skippedReply();
    const QString base = restBase();
    QString signature;
    const QByteArray query = signedQuery(apiKey, formatTimestampUtc(Clock::instance().epochMs()), params, "GET",
                                         hostOf(base), path, apiSecret.toUtf8(), &signature);
    const QStringList secrets{apiKey, apiSecret, signature};
    const QString url = withQuery(base, path, query);
    const QString label = QStringLiteral("GET ") + path;
    co_return co_await send(false, url, QByteArray(), secrets, label);
}

QCoro::Task<HtxReply> HtxService::signedPost(QString apiKey, QString apiSecret, QString baseUrl, Json body, QString path)
{
    apiKey = apiKey.trimmed();
    apiSecret = apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        co_return skippedReply();
    while (baseUrl.endsWith(u'/'))
        baseUrl.chop(1);
    QString signature;
    const QByteArray query = signedQuery(apiKey, formatTimestampUtc(Clock::instance().epochMs()), Params(), "POST",
                                         hostOf(baseUrl), path, apiSecret.toUtf8(), &signature);
    const QByteArray bodyText = body.is_null() ? QByteArray("{}") : writeJsonBytes(body);
    const QStringList secrets{apiKey, apiSecret, signature};
    const QString url = withQuery(baseUrl, path, query);
    const QString label = QStringLiteral("POST ") + path;
    co_return co_await send(true, url, bodyText, secrets, label);
}

QCoro::Task<HtxReply> HtxService::publicGet(QString url, Params params)
{
    const QString full = withQuery(url, QString(), canonicalQuery(params));
    const QString label = QStringLiteral("GET ") + QUrl(url).path();
    co_return co_await send(false, full, QByteArray(), QStringList(), label);
}

} // namespace morvi
