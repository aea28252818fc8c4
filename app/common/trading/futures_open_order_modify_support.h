#pragma once

#include <optional>

#include <QString>

#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

// Reads a futures open-order row as the five exchanges write it: TP, SL and trigger prices, order kind,
// algo type, reference price, the exchange row behind a table row, and the Binance protective-leg rules.
class FuturesOpenOrderModifySupport final
{
public:
    FuturesOpenOrderModifySupport() = delete;

    static double resolveTakeProfitPrice(const JsonObject& row);
    static double resolveStopLossPrice(const JsonObject& row);
    static double resolveTriggerPrice(const JsonObject& row);
    // The first positive of "stopPrice", "triggerPrice", "triggerPx", "conditionPrice".
    static double resolveExplicitTriggerPrice(const JsonObject& row);
    static bool isExplicitConditionalMainOrder(const JsonObject& row);
    // limit for a plain row, else limitStopLoss or marketStopLoss.
    static OrderTypeKind resolveOrderTypeKind(bool conditional, const QString& orderTypeText, const JsonObject& row);
    static QString resolveAlgoType(bool slWanted, bool tpWanted, bool binance, bool stopKind, const JsonObject& row);
    // Row "currentPrice", the market's recent close, the row's price, the fallback: the first above 0.
    static double resolveReferencePrice(const JsonObject& row, double fallback);
    static JsonObject resolveSourceRow(const JsonObject& row);
    static std::optional<JsonObject> findRawOpenOrderByIdentity(const JsonObject& query);
    static bool isBybitTargetOrderStillOpen(const QString& accountKey, const QString& symbol, const JsonObject& row);

    static OrderSide resolveBinanceTpSlCloseSide(const JsonObject& row);
    static QString resolveBinanceProtectiveAlgoType(const JsonObject* leg, const JsonObject& row, bool takeProfit);
    static QString resolveBinanceWorkingType(const JsonObject* leg, const JsonObject& row);
    static std::optional<bool> resolveBinancePriceProtect(const JsonObject* leg, const JsonObject& row);
    // The failure text when the trigger would fire at once; none when it is acceptable.
    static std::optional<QString> validateBinanceProtectiveTrigger(const QString& algoType, bool takeProfit,
                                                                   OrderSide closeSide, double referencePrice,
                                                                   double triggerPrice);

    static double toDouble(const Json* value);
    static QString normalizeBinanceProtectiveAlgoType(const Json* value);
    static void backfillRawFields(const JsonObject& raw, JsonObject& target);
};

} // namespace morvi
