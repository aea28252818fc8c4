#include <algorithm>

#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>
#include <QUrl>


#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/binance/binance_service.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/candle_rows.h"
#include "common/services/market_data/candle_rule.h"
#include "common/services/market_data/depth_book_model.h"
#include "common/services/http_service.h"
#include "common/services/web_socket_service.h"
#include "global/service_registry.h"

namespace morvi {

using namespace binance;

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
    static const QRegularExpression re(QStringLiteral("^[0-9]{1,3}[smhdwM]$"));
    return re.match(interval).hasMatch();
}

Json subscription(const char* method, const QString& stream, const QString& id)
{
    bj::object o;
    o["method"] = method;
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

QString errorText(const std::exception& e)
{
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

QCoro::Task<void> BinanceService::sendDepth(bool subscribe, QString, QString symbol, QString marketMode)
{
    if (!isValidSymbol(symbol))
        co_return;
    // The kline socket's own id sequence, shared with its subscriptions and pings.
    const QString key = QString::fromLatin1(marketMode == QLatin1String("Spot") ? kKlineWsKey : kFuturesKlineWsKey);
    auto* sockets = tryFind<WebSocketService>();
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
    if (range.startTime)
        options.query.append({QStringLiteral("startTime"), QString::number(*range.startTime)});
    if (range.endTime)
        options.query.append({QStringLiteral("endTime"), QString::number(*range.endTime)});
    try {
        const HttpServiceResponse r = co_await HttpService::to().get(url, options);
        if (r.statusCode == 0)
            throw std::runtime_error(r.error.value_or(QStringLiteral("no answer")).toStdString());
        const auto data = parse(r.body.toUtf8());
        if (!data || !data->is_array())
            throw std::runtime_error("the answer is not a list of candles");
        // A bad row drops only itself: a missing or unreadable value is never read as 0.
        int unreadable = 0;
        const auto& rows = data->get_array();
        out.candles.reserve(qsizetype(std::min<std::size_t>(rows.size(), std::size_t(limit))));
        for (const bj::value& e : rows) {
            // A row without a volume traded none; a volume that is there must be readable.
            const auto candle = exchange_kit::candleOfArrayRow(e, integerTime, exchange_kit::CandleVolume::Optional);
            if (!candle) {
                ++unreadable;
                MarketDropLog::note("rest", CandleFault::NotFinite, symbol + u' ' + interval);
                continue;
            }
            out.candles.append(*candle);
        }
        const auto cleaned = CandleRule::cleanHistory(out.candles, platform(), interval,
                                                      CandleRule::serverNowMs(platform(), futures), limit,
                                                      range.startTime && !range.endTime, "rest");
        if (out.candles.isEmpty() && !rows.empty())
            throw std::runtime_error("no readable candle in the answer");
        if (unreadable + cleaned.dropped > 0)
            qDebug().noquote() << QStringLiteral("[Binance][klines] symbol=%1 interval=%2 kept=%3 dropped=%4")
                                      .arg(symbol, interval)
                                      .arg(out.candles.size())
                                      .arg(unreadable + cleaned.dropped);
        out.ok = true;
    } catch (const std::exception& e) {
        out.candles.clear();
        out.reason = errorText(e);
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
    if (!isValidSymbol(symbol)) {
        qDebug().noquote() << "Binance depth error: invalid symbol";
        co_return std::shared_ptr<DepthBookModel>();
    }
    QString url;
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
            co_return std::make_shared<DepthBookModel>(book->bestLevels(kDepthLimit));
        }
    } catch (const std::exception& e) {
        error = errorText(e);
    }
    qDebug().noquote() << "Binance depth error: " + redactUrlQueries(error);
    co_return std::shared_ptr<DepthBookModel>();
}

QCoro::Task<QList<Json>> BinanceService::getMarketPrice()
{
    auto* config = tryFind<ConfigService>();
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
        if (data && data->is_array()) {
            for (const bj::value& e : data->get_array())
                out.append(toAppJson(e));
        } else {
            qDebug().noquote() << "Binance spot ticker error: the answer is not a list";
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Binance spot ticker error: " + errorText(e);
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
            if (symbol.isEmpty() || symbol.contains(u'_'))
                continue;
            const char* mode = symbol.endsWith(QLatin1String("USDT"))   ? "USDT"
                               : symbol.endsWith(QLatin1String("USDC")) ? "USDC"
                                                                        : nullptr;
            if (!mode)
                continue;
            bj::object row = *o;
            const QByteArray s = symbol.toUtf8();
            row["symbol"] = bj::string_view(s.constData(), std::size_t(s.size()));
            row["mode"] = mode;
            out.append(toAppJson(row));
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Binance futures ticker error: " + errorText(e);
    }
    co_return out;
}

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
    const int year = 2000 + last.left(2).toInt();
    const int month = last.mid(2, 2).toInt();
    const QDate today = QDateTime::fromMSecsSinceEpoch(Clock::instance().epochMs()).date();
    const int quarter = (month - 1) / 3 + 1;
    const int currentQuarter = (today.month() - 1) / 3 + 1;
    const int distance = (year - today.year()) * 4 + quarter - currentQuarter;
    const QString label = distance == 0   ? lookUpText(QStringLiteral("current_quarter_contract_label"))
                          : distance == 1 ? lookUpText(QStringLiteral("next_quarter_contract_label"))
                                          : lookUpText(QStringLiteral("delivery_label"));
    return label + last.mid(2);
}

std::optional<QString> BinanceService::getContractTagText(const QString& symbol)
{
    return buildContractTag(symbol);
}

} // namespace morvi
