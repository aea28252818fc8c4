#pragma once

#include <QString>

#include "global/json.h"

namespace morvi {

// The position and account figures of one symbol at the bar a backtest has reached.
struct BlueprintBacktestRuntimeSnapshot
{
    qint64 timeMs = 0;
    double price = 0;
    double positionQty = 0;
    QString positionSide = QStringLiteral("FLAT");
    double avgPrice = 0;
    qint64 openTimeMs = 0;
    double balance = 0;
    double realizedPnl = 0;
    double unrealizedPnl = 0;
    double positionUnrealizedPnl = 0;
    double netPnl = 0;
    double totalFees = 0;

    bool hasPosition() const;
    static const BlueprintBacktestRuntimeSnapshot& empty();
    bool operator==(const BlueprintBacktestRuntimeSnapshot&) const = default;
};

namespace BacktestRuntimeFigures {

double equityBase(const JsonObject& state);
bool isSpot(const JsonObject& state);
double positionUnrealizedPnl(const JsonObject& state, const QString& symbolUpper, double price);
// The bar is "backtest.index" (the last bar when absent), clamped to the series.
BlueprintBacktestRuntimeSnapshot buildSnapshot(const JsonObject& state, const QString& symbol);

// Lenient readers of state values.
qint64 toInt(const Json& v, qint64 fallback = 0);
double toDouble(const Json& v, double fallback = 0);
const Json& field(const JsonObject& state, std::string_view key);

} // namespace BacktestRuntimeFigures

} // namespace morvi
