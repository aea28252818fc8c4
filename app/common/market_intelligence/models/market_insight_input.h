#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "common/market_intelligence/models/market_insight_types.h"
#include "global/json.h"

namespace morvi {

struct MarketInsightCandle
{
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 0;
    qint64 timestamp = 0;  // ms

    JsonObject toMap(boost::json::storage_ptr sp = {}) const;
    static MarketInsightCandle fromMap(const JsonObject& map);
    bool operator==(const MarketInsightCandle&) const = default;
};

struct MarketInsightTrade
{
    double price = 0;
    double quantity = 0;
    qint64 timestamp = 0;
    bool isBuyerMaker = false;  // the aggressor sold

    JsonObject toMap(boost::json::storage_ptr sp = {}) const;
    static MarketInsightTrade fromMap(const JsonObject& map);
    bool operator==(const MarketInsightTrade&) const = default;
};

struct MarketInsightDepthLevel
{
    double price = 0;
    double quantity = 0;

    JsonObject toMap(boost::json::storage_ptr sp = {}) const;
    static MarketInsightDepthLevel fromMap(const JsonObject& map);
    bool operator==(const MarketInsightDepthLevel&) const = default;
};

// One open-interest sample with the funding rate in force at its time.
struct MarketInsightDerivativePoint
{
    qint64 timestamp = 0;  // ms
    double openInterest = 0;
    double fundingRate = 0;  // fraction per funding interval
    bool hasFundingRateData = false;
    qint64 fundingTimestamp = 0;

    JsonObject toMap(boost::json::storage_ptr sp = {}) const;
    static MarketInsightDerivativePoint fromMap(const JsonObject& map);
    bool operator==(const MarketInsightDerivativePoint&) const = default;
};

struct MarketInsightConfig
{
    int atrPeriod = 14;
    int adxPeriod = 14;
    int fastEmaPeriod = 20;
    int slowEmaPeriod = 50;
    int pivotWindow = 2;
    int volumeProfileBins = 48;
    double valueAreaRatio = 0.7;
    int maxSeriesPoints = 160;
    int derivativeComparisonPoints = 12;
    double minimumOiChangePercent = 0.15;
    double minimumDerivativePriceChangePercent = 0.1;

    JsonObject toMap(boost::json::storage_ptr sp = {}) const;
    // A null value gives the defaults; a value that is no map throws.
    static MarketInsightConfig fromMap(const Json& map);
    bool operator==(const MarketInsightConfig&) const = default;
};

// The input of one analysis.
struct MarketInsightRequest
{
    QString symbol;  // market-insight symbol key
    QString timeframe;
    MarketInsightMarketMode marketMode = MarketInsightMarketMode::spot;
    std::vector<MarketInsightCandle> candles;
    std::vector<MarketInsightTrade> trades;
    std::vector<MarketInsightDepthLevel> bids;
    std::vector<MarketInsightDepthLevel> asks;
    std::vector<MarketInsightDerivativePoint> derivatives;
    MarketInsightConfig config;
    std::optional<qint64> requestedAt;

    // requestedAt, else the last candle's time, else now (epoch ms).
    qint64 effectiveTimestamp() const;
    // "futures|BTCUSDT|15m"
    QString cacheKey() const;

    // With a storage of its own (a monotonic resource) the whole map is built and dropped in a few blocks.
    JsonObject toMap(boost::json::storage_ptr sp = {}) const;
    // Throws std::runtime_error when "config" is present and no map.
    static MarketInsightRequest fromMap(const JsonObject& map);
    bool operator==(const MarketInsightRequest&) const = default;
};

} // namespace morvi
