#include "common/market_intelligence/models/market_insight_input.h"

#include "common/market_intelligence/models/insight_map_read.h"
#include "global/clock.h"

namespace morvi {

using namespace insight_read;

namespace {

template <class T>
JsonArray listOf(const std::vector<T>& items)
{
    JsonArray a;
    a.reserve(items.size());
    for (const T& i : items)
        a.emplace_back(i.toMap());
    return a;
}

Json str(const QString& s)
{
    return Json(toStd(s));
}

} // namespace

JsonObject MarketInsightCandle::toMap() const
{
    return JsonObject{{"open", open}, {"high", high}, {"low", low}, {"close", close}, {"volume", volume},
                      {"timestamp", std::int64_t(timestamp)}};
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

JsonObject MarketInsightTrade::toMap() const
{
    return JsonObject{{"price", price}, {"quantity", quantity}, {"timestamp", std::int64_t(timestamp)},
                      {"isBuyerMaker", isBuyerMaker}};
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

JsonObject MarketInsightDepthLevel::toMap() const
{
    return JsonObject{{"price", price}, {"quantity", quantity}};
}

MarketInsightDepthLevel MarketInsightDepthLevel::fromMap(const JsonObject& m)
{
    return {asDouble(at(m, "price")), asDouble(at(m, "quantity"))};
}

JsonObject MarketInsightDerivativePoint::toMap() const
{
    return JsonObject{{"timestamp", std::int64_t(timestamp)}, {"openInterest", openInterest},
                      {"fundingRate", fundingRate}, {"hasFundingRateData", hasFundingRateData},
                      {"fundingTimestamp", std::int64_t(fundingTimestamp)}};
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

JsonObject MarketInsightConfig::toMap() const
{
    return JsonObject{{"atrPeriod", atrPeriod},
                      {"adxPeriod", adxPeriod},
                      {"fastEmaPeriod", fastEmaPeriod},
                      {"slowEmaPeriod", slowEmaPeriod},
                      {"pivotWindow", pivotWindow},
                      {"volumeProfileBins", volumeProfileBins},
                      {"valueAreaRatio", valueAreaRatio},
                      {"maxSeriesPoints", maxSeriesPoints},
                      {"derivativeComparisonPoints", derivativeComparisonPoints},
                      {"minimumOiChangePercent", minimumOiChangePercent},
                      {"minimumDerivativePriceChangePercent", minimumDerivativePriceChangePercent}};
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

JsonObject MarketInsightRequest::toMap() const
{
    JsonObject m;
    m.reserve(10);
    m["symbol"] = str(symbol);
    m["timeframe"] = str(timeframe);
    m["marketMode"] = str(nameOf(marketMode));
    m["candles"] = listOf(candles);
    m["trades"] = listOf(trades);
    m["bids"] = listOf(bids);
    m["asks"] = listOf(asks);
    m["derivatives"] = listOf(derivatives);
    m["config"] = config.toMap();
    m["requestedAt"] = std::int64_t(effectiveTimestamp());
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
