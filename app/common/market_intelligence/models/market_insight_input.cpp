#include "common/market_intelligence/models/market_insight_input.h"

#include "common/market_intelligence/models/insight_map_read.h"
#include "global/clock.h"

namespace morvi {

using namespace insight_read;

namespace {

template <class T>
JsonArray listOf(const std::vector<T>& items, const boost::json::storage_ptr& sp)
{
    JsonArray a(sp);
    a.reserve(items.size());
    for (const T& i : items)
        a.emplace_back(i.toMap(sp));
    return a;
}

Json str(const QString& s, const boost::json::storage_ptr& sp)
{
    const QByteArray utf8 = s.toUtf8();
    return Json(boost::json::string_view(utf8.constData(), std::size_t(utf8.size())), sp);
}

} // namespace

JsonObject MarketInsightCandle::toMap(boost::json::storage_ptr sp) const
{
    JsonObject m(6, sp);
    m.emplace("open", open);
    m.emplace("high", high);
    m.emplace("low", low);
    m.emplace("close", close);
    m.emplace("volume", volume);
    m.emplace("timestamp", std::int64_t(timestamp));
    return m;
}

MarketInsightCandle MarketInsightCandle::fromMap(const JsonObject& m)
{
    MarketInsightCandle c;
    c.open = asDouble(at(m, "open"));
    c.high = asDouble(at(m, "high"));
    c.low = asDouble(at(m, "low"));
    c.close = asDouble(at(m, "close"));
    c.volume = asDouble(at(m, "volume"));
    c.timestamp = asInt(at(m, "timestamp"));
    return c;
}

JsonObject MarketInsightTrade::toMap(boost::json::storage_ptr sp) const
{
    JsonObject m(4, sp);
    m.emplace("price", price);
    m.emplace("quantity", quantity);
    m.emplace("timestamp", std::int64_t(timestamp));
    m.emplace("isBuyerMaker", isBuyerMaker);
    return m;
}

MarketInsightTrade MarketInsightTrade::fromMap(const JsonObject& m)
{
    MarketInsightTrade t;
    t.price = asDouble(at(m, "price"));
    t.quantity = asDouble(at(m, "quantity"));
    t.timestamp = asInt(at(m, "timestamp"));
    const Json* b = at(m, "isBuyerMaker");
    t.isBuyerMaker = b && b->is_bool() && b->get_bool();
    return t;
}

JsonObject MarketInsightDepthLevel::toMap(boost::json::storage_ptr sp) const
{
    JsonObject m(2, sp);
    m.emplace("price", price);
    m.emplace("quantity", quantity);
    return m;
}

MarketInsightDepthLevel MarketInsightDepthLevel::fromMap(const JsonObject& m)
{
    return {asDouble(at(m, "price")), asDouble(at(m, "quantity"))};
}

JsonObject MarketInsightDerivativePoint::toMap(boost::json::storage_ptr sp) const
{
    JsonObject m(5, sp);
    m.emplace("timestamp", std::int64_t(timestamp));
    m.emplace("openInterest", openInterest);
    m.emplace("fundingRate", fundingRate);
    m.emplace("hasFundingRateData", hasFundingRateData);
    m.emplace("fundingTimestamp", std::int64_t(fundingTimestamp));
    return m;
}

MarketInsightDerivativePoint MarketInsightDerivativePoint::fromMap(const JsonObject& m)
{
    MarketInsightDerivativePoint p;
    p.timestamp = asInt(at(m, "timestamp"));
    p.openInterest = asDouble(at(m, "openInterest"));
    p.fundingRate = asDouble(at(m, "fundingRate"));
    const Json* b = at(m, "hasFundingRateData");
    p.hasFundingRateData = !b || (b->is_bool() && b->get_bool());
    p.fundingTimestamp = asInt(at(m, "fundingTimestamp"));
    return p;
}

JsonObject MarketInsightConfig::toMap(boost::json::storage_ptr sp) const
{
    JsonObject m(11, sp);
    m.emplace("atrPeriod", atrPeriod);
    m.emplace("adxPeriod", adxPeriod);
    m.emplace("fastEmaPeriod", fastEmaPeriod);
    m.emplace("slowEmaPeriod", slowEmaPeriod);
    m.emplace("pivotWindow", pivotWindow);
    m.emplace("volumeProfileBins", volumeProfileBins);
    m.emplace("valueAreaRatio", valueAreaRatio);
    m.emplace("maxSeriesPoints", maxSeriesPoints);
    m.emplace("derivativeComparisonPoints", derivativeComparisonPoints);
    m.emplace("minimumOiChangePercent", minimumOiChangePercent);
    m.emplace("minimumDerivativePriceChangePercent", minimumDerivativePriceChangePercent);
    return m;
}

MarketInsightConfig MarketInsightConfig::fromMap(const Json& v)
{
    MarketInsightConfig c;
    const JsonObject* m = mapOrThrow(&v, "config");
    if (!m)
        return c;
    auto i = [m](const char* key, int def) {
        const std::int64_t n = asInt(at(*m, key), def);
        return n < INT32_MIN || n > INT32_MAX ? def : int(n);
    };
    c.atrPeriod = i("atrPeriod", c.atrPeriod);
    c.adxPeriod = i("adxPeriod", c.adxPeriod);
    c.fastEmaPeriod = i("fastEmaPeriod", c.fastEmaPeriod);
    c.slowEmaPeriod = i("slowEmaPeriod", c.slowEmaPeriod);
    c.pivotWindow = i("pivotWindow", c.pivotWindow);
    c.volumeProfileBins = i("volumeProfileBins", c.volumeProfileBins);
    c.valueAreaRatio = asDouble(at(*m, "valueAreaRatio"), c.valueAreaRatio);
    c.maxSeriesPoints = i("maxSeriesPoints", c.maxSeriesPoints);
    c.derivativeComparisonPoints = i("derivativeComparisonPoints", c.derivativeComparisonPoints);
    c.minimumOiChangePercent = asDouble(at(*m, "minimumOiChangePercent"), c.minimumOiChangePercent);
    c.minimumDerivativePriceChangePercent =
        asDouble(at(*m, "minimumDerivativePriceChangePercent"), c.minimumDerivativePriceChangePercent);
    return c;
}

qint64 MarketInsightRequest::effectiveTimestamp() const
{
    if (requestedAt)
        return *requestedAt;
    if (!candles.empty())
        return candles.back().timestamp;
    return Clock::instance().epochMs();
}

QString MarketInsightRequest::cacheKey() const
{
    return nameOf(marketMode) + u'|' + symbol + u'|' + timeframe;
}

JsonObject MarketInsightRequest::toMap(boost::json::storage_ptr sp) const
{
    JsonObject m(10, sp);
    m.emplace("symbol", str(symbol, sp));
    m.emplace("timeframe", str(timeframe, sp));
    m.emplace("marketMode", str(nameOf(marketMode), sp));
    m.emplace("candles", listOf(candles, sp));
    m.emplace("trades", listOf(trades, sp));
    m.emplace("bids", listOf(bids, sp));
    m.emplace("asks", listOf(asks, sp));
    m.emplace("derivatives", listOf(derivatives, sp));
    m.emplace("config", config.toMap(sp));
    m.emplace("requestedAt", std::int64_t(effectiveTimestamp()));
    return m;
}

MarketInsightRequest MarketInsightRequest::fromMap(const JsonObject& m)
{
    MarketInsightRequest r;
    r.symbol = text(at(m, "symbol"));
    r.timeframe = text(at(m, "timeframe"));
    r.marketMode = marketModeFromName(text(at(m, "marketMode")));
    r.candles = mapList<MarketInsightCandle>(at(m, "candles"));
    r.trades = mapList<MarketInsightTrade>(at(m, "trades"));
    r.bids = mapList<MarketInsightDepthLevel>(at(m, "bids"));
    r.asks = mapList<MarketInsightDepthLevel>(at(m, "asks"));
    r.derivatives = mapList<MarketInsightDerivativePoint>(at(m, "derivatives"));
    const Json* config = at(m, "config");
    r.config = config ? MarketInsightConfig::fromMap(*config) : MarketInsightConfig{};
    r.requestedAt = asInt(at(m, "requestedAt"));
    return r;
}

} // namespace morvi
