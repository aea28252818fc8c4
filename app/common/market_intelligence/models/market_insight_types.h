#pragma once

#include <QString>

namespace morvi {

enum class MarketInsightMarketMode
{
    spot,
    futures,
};

enum class MarketInsightModule
{
    overview,
    marketRegime,
    liquidity,
    orderFlow,
    volumeProfile,
    derivatives,
};

enum class MarketInsightModuleStatus
{
    ready,
    insufficientData,
    unsupported,
    failed,
};

// Positions are fixed: the regime chart reads the series by them.
enum class MarketRegime
{
    trendingUp = 0,
    trendingDown = 1,
    ranging = 2,
    highVolatility = 3,
    compression = 4,
    unknown = 5,
};

enum class LiquiditySweepType
{
    none,
    buySide,
    sellSide,
};

enum class MarketInsightSignalDirection
{
    long_,
    short_,
    neutral,
};

enum class MarketInsightSignalStrength
{
    weak,
    medium,
    strong,
};

QString nameOf(MarketInsightMarketMode v);
QString nameOf(MarketInsightModule v);
QString nameOf(MarketInsightModuleStatus v);
QString nameOf(MarketRegime v);
QString nameOf(LiquiditySweepType v);
QString nameOf(MarketInsightSignalDirection v);
QString nameOf(MarketInsightSignalStrength v);

// "futures" in any case gives futures; anything else spot.
MarketInsightMarketMode marketModeFromName(const QString& name);
// Exact names; the fall-backs are overview, failed, neutral and weak.
MarketInsightModule moduleFromName(const QString& name);
MarketInsightModuleStatus moduleStatusFromName(const QString& name);
MarketInsightSignalDirection signalDirectionFromName(const QString& name);
MarketInsightSignalStrength signalStrengthFromName(const QString& name);

} // namespace morvi
