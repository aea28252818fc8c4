#pragma once

#include "common/market_intelligence/models/market_insight_input.h"
#include "common/market_intelligence/models/market_insight_result.h"

namespace morvi {

// One analysis module. Engines hold no state; one instance serves every analysis.
class MarketInsightEngine
{
public:
    virtual ~MarketInsightEngine() = default;
    virtual MarketInsightModule module() const = 0;
    // `results` holds what the engines before this one produced in the same analysis.
    virtual MarketInsightModuleResult analyze(const MarketInsightRequest& request,
                                              const MarketInsightModuleResults& results) const = 0;
};

class MarketRegimeEngine final : public MarketInsightEngine
{
public:
    MarketInsightModule module() const override { return MarketInsightModule::marketRegime; }
    MarketInsightModuleResult analyze(const MarketInsightRequest& request,
                                      const MarketInsightModuleResults& results) const override;
    // Per-bar regime of every candle.
    static std::vector<MarketRegime> buildRegimeSeries(const std::vector<double>& emaFast,
                                                       const std::vector<double>& emaSlow,
                                                       const std::vector<double>& atr, const std::vector<double>& adx);
};

class LiquidityEngine final : public MarketInsightEngine
{
public:
    MarketInsightModule module() const override { return MarketInsightModule::liquidity; }
    MarketInsightModuleResult analyze(const MarketInsightRequest& request,
                                      const MarketInsightModuleResults& results) const override;
};

class OrderFlowEngine final : public MarketInsightEngine
{
public:
    MarketInsightModule module() const override { return MarketInsightModule::orderFlow; }
    MarketInsightModuleResult analyze(const MarketInsightRequest& request,
                                      const MarketInsightModuleResults& results) const override;
};

class VolumeProfileEngine final : public MarketInsightEngine
{
public:
    MarketInsightModule module() const override { return MarketInsightModule::volumeProfile; }
    MarketInsightModuleResult analyze(const MarketInsightRequest& request,
                                      const MarketInsightModuleResults& results) const override;
    // Bar length with m, h, d, w in either case, an upper-case M being a month of 30 days; 900000 otherwise.
    static qint64 timeframeMilliseconds(const QString& timeframe);
};

class DerivativesEngine final : public MarketInsightEngine
{
public:
    MarketInsightModule module() const override { return MarketInsightModule::derivatives; }
    MarketInsightModuleResult analyze(const MarketInsightRequest& request,
                                      const MarketInsightModuleResults& results) const override;
    // Percent threshold above the series' own step noise, at least `minimum`.
    static double adaptiveChangeThreshold(const std::vector<double>& values, double minimum);
};

class OverviewEngine final : public MarketInsightEngine
{
public:
    MarketInsightModule module() const override { return MarketInsightModule::overview; }
    MarketInsightModuleResult analyze(const MarketInsightRequest& request,
                                      const MarketInsightModuleResults& results) const override;
};

// Candles with finite positive prices, high not below low, and a finite volume that is not negative.
bool candlesAreSound(const std::vector<MarketInsightCandle>& candles);
bool tradesAreSound(const std::vector<MarketInsightTrade>& trades);
// The message of an engine whose input was there but not usable (non-finite, zero or negative values).
inline QString unusableDataMessage() { return QStringLiteral("行情数据异常，无法计算"); }

} // namespace morvi
