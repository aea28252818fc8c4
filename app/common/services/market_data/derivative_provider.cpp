/*
 * Fetches open-interest history and funding rates from Binance futures and joins them into one
 * series, with a point per open-interest row. Each body is read leniently into rows sorted by
 * time, and joinRows then gives every point the funding rate in force at its time. The
 * exchange-aware provider decides on each fetch whether Binance applies and hands over to the
 * Binance one; unsupported markets and errors both end as an empty list.
 */
#include "common/services/market_data/derivative_provider.h"

#include <algorithm>
#include <cmath>

namespace morvi {

namespace {

struct OpenInterestRow
{
    qint64 time = 0;
    double value = 0;
};

struct FundingRow
{
    qint64 time = 0;
    double rate = 0;
};

// Missing, non-finite or unreadable input becomes 0, which the row readers treat as no timestamp
// and drop. Text must be a whole integer, so "12.5" also gives 0, while a JSON double is
// truncated.
qint64 lenientInt(const Json* v)
{
    if (!v)
        return 0;
    if (v->is_int64())
        return v->get_int64();
    if (v->is_uint64())
        return qint64(v->get_uint64());
    if (v->is_double())
        return std::isfinite(v->get_double()) ? qint64(v->get_double()) : 0;
    bool ok = false;
    const qint64 n = JsonRead::asStr(*v).trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

double lenientReal(const Json* v)
{
    if (!v)
        return 0;
    if (v->is_number())
        return v->to_number<double>();
    bool ok = false;
    const double d = JsonRead::asStr(*v).trimmed().toDouble(&ok);
    return ok ? d : 0;
}

std::vector<OpenInterestRow> binanceOpenInterestRows(const Json& body)
{
    std::vector<OpenInterestRow> rows;
    if (!body.is_array())
        return rows;
    for (const Json& e : body.get_array()) {
        if (!e.is_object())
            continue;
        const JsonObject& o = e.get_object();
        const qint64 t = lenientInt(o.if_contains("timestamp"));
        // The value in money is read only when the contract figure is absent.
        const Json* v = o.if_contains("sumOpenInterest");
        if (!v)
            v = o.if_contains("sumOpenInterestValue");
        // A contract figure that is present but unreadable becomes 0 and drops the row; the money
        // value does not step in for it.
        const double value = lenientReal(v);
        if (t >= 1 && std::isfinite(value) && value > 0)
            rows.push_back({t, value});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    return rows;
}

std::vector<FundingRow> binanceFundingRows(const Json& body)
{
    std::vector<FundingRow> rows;
    if (!body.is_array())
        return rows;
    for (const Json& e : body.get_array()) {
        if (!e.is_object())
            continue;
        const JsonObject& o = e.get_object();
        const qint64 t = lenientInt(o.if_contains("fundingTime"));
        const double rate = lenientReal(o.if_contains("fundingRate"));
        // Unlike open interest, a rate may be zero or negative, so only its being finite is
        // checked.
        if (t >= 1 && std::isfinite(rate))
            rows.push_back({t, rate});
    }
    // joinRows stops at the first funding row later than the point, which is right only when the
    // rows ascend by time.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    return rows;
}

std::vector<MarketInsightDerivativePoint> joinRows(const std::vector<OpenInterestRow>& oi,
                                                   const std::vector<FundingRow>& funding)
{
    std::vector<MarketInsightDerivativePoint> out;
    // A single row makes no series, so fewer than two yield nothing.
    if (oi.size() < 2)
        return out;
    out.reserve(oi.size());
    for (const OpenInterestRow& r : oi) {
        MarketInsightDerivativePoint p;
        p.timestamp = r.time;
        p.openInterest = r.value;
        const FundingRow* inForce = nullptr;
        for (const FundingRow& f : funding) {
            // A rate holds from its own time until the next one. With funding at 100 and 200, a
            // point at 150 takes the rate of 100, one at 200 takes that of 200, and one at 90 gets
            // none and leaves hasFundingRateData alone.
            if (f.time > r.time)
                break;
            inForce = &f;
        }
        if (inForce) {
            p.fundingRate = inForce->rate;
            p.hasFundingRateData = true;
            p.fundingTimestamp = inForce->time;
        }
        out.push_back(p);
    }
    return out;
}

QString trimSlashes(QString url)
{
    // The request paths begin with a slash, so a trailing one here would be doubled.
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}

} // namespace

QString MarketInsightDerivativeProvider::symbolKey(const QString& symbol)
{
    QString s = symbol.trimmed().toUpper();
    // The suffix has to go before the dashes do, or it would no longer match: "btc-usdt-swap"
    // becomes "BTC-USDT" and then "BTCUSDT".
    if (s.endsWith(QLatin1String("-SWAP")))
        s.chop(5);
    s.remove(u'-');
    s.remove(u'/');
    s.remove(u'_');
    return s;
}

BinanceMarketInsightDerivativeProvider::BinanceMarketInsightDerivativeProvider(QString baseUrl, JsonGet get)
    : m_baseUrl(trimSlashes(std::move(baseUrl)))
    , m_get(std::move(get))
{
}

QString BinanceMarketInsightDerivativeProvider::periodOf(const QString& timeframe)
{
    const QString t = timeframe.trimmed().toLower();
    if (t == u"1m" || t == u"3m" || t == u"5m")
        return QStringLiteral("5m");
    static const QStringList same{QStringLiteral("15m"), QStringLiteral("30m"), QStringLiteral("1h"),
                                  QStringLiteral("2h"),  QStringLiteral("4h"),  QStringLiteral("6h"),
                                  QStringLiteral("12h"), QStringLiteral("1d")};
    // Other timeframes, such as 8h or 1w, fall back to 15m, so the points can be spaced
    // differently from the chart's candles.
    return same.contains(t) ? t : QStringLiteral("15m");
}

QCoro::Task<std::vector<MarketInsightDerivativePoint>> BinanceMarketInsightDerivativeProvider::fetch(
    std::optional<QString>, int limit, MarketInsightMarketMode, QString symbol, QString timeframe)
{
    const QString key = symbolKey(symbol);
    if (m_baseUrl.isEmpty() || key.isEmpty() || !m_get)
        co_return {};
    // The floor of 2 matches the two rows joinRows needs; a limit of 0 asks for 2 and one of 1000
    // for 500.
    const QString n = QString::number(std::clamp(limit, 2, 500));
    // Both requests go out together; either failing fails the fetch.
    auto oiTask = m_get(m_baseUrl + QStringLiteral("/futures/data/openInterestHist"),
                        {{QStringLiteral("symbol"), key}, {QStringLiteral("period"), periodOf(timeframe)},
                         {QStringLiteral("limit"), n}});
    auto fundingTask = m_get(m_baseUrl + QStringLiteral("/fapi/v1/fundingRate"),
                             {{QStringLiteral("symbol"), key}, {QStringLiteral("limit"), n}});
    const std::optional<Json> oiBody = co_await std::move(oiTask);
    const std::optional<Json> fundingBody = co_await std::move(fundingTask);
    // An absent body becomes JSON null, which reads as no rows: without open interest the result
    // is empty, without funding the points simply carry no rate.
    co_return joinRows(binanceOpenInterestRows(oiBody.value_or(Json())), binanceFundingRows(fundingBody.value_or(Json())));
}

// The exchange name and base URL are kept as functions and called on every fetch, so a change of
// exchange takes effect with the next one.
ExistingMarketInsightDerivativeProvider::ExistingMarketInsightDerivativeProvider(std::function<QString()> exchangeName,
                                                                               BaseUrlOf baseUrl, JsonGet get)
    : m_exchangeName(std::move(exchangeName))
    , m_baseUrl(std::move(baseUrl))
    , m_get(std::move(get))
{
}

QCoro::Task<std::vector<MarketInsightDerivativePoint>> ExistingMarketInsightDerivativeProvider::fetch(
    std::optional<QString> contractMode, int limit, MarketInsightMarketMode marketMode, QString symbol,
    QString timeframe)
{
    if (marketMode != MarketInsightMarketMode::futures)
        co_return {};
    try {
        const QString exchange = m_exchangeName ? m_exchangeName().trimmed().toUpper() : QString();
        const QString contract = contractMode.value_or(QString()).trimmed().toUpper();
        // Bybit, OKX, Bitget and HTX have no provider yet.
        if (exchange != u"BINANCE" || contract.contains(u"COIN"))
            co_return {};
        const QString base = m_baseUrl ? m_baseUrl(QStringLiteral("Binance"), QStringLiteral("futures_usdt_http")) : QString();
        BinanceMarketInsightDerivativeProvider provider(base, m_get);
        // Awaiting here keeps the local provider alive until its fetch is done and lets the catch
        // below see what that fetch throws. An empty base URL makes it return no points.
        co_return co_await provider.fetch(contractMode, limit, marketMode, symbol, timeframe);
    } catch (...) {
        co_return {};
    }
}

} // namespace morvi
