#pragma once

#include <QString>

#include "global/json.h"

namespace morvi {

// What the futures positions and orders tables show of rows whose fields differ per exchange.
class FuturesOrderDisplaySupport final
{
public:
    FuturesOrderDisplaySupport() = delete;

    // Percent. A row may state the unit of its ratio ("pnlRatioUnit": "percent" or "fraction").
    static double resolvePositionHistoryPnlRatio(const JsonObject& row);
    static JsonObject normalizeHistoryOrderDisplayRow(const JsonObject& row);
    static QString resolveHistoryStatusText(const JsonObject& row, const QString& statusText);
    static bool isMarketTpSlConditionalOrder(const JsonObject& row);
    static bool isTpSlCombinedConditionalOrder(const JsonObject& row);
    static bool shouldDisableConditionalInlineTpSlEdit(const JsonObject& row);
};

} // namespace morvi
