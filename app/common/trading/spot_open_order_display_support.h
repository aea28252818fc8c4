#pragma once

#include <QString>
#include <QtGlobal>

#include "global/json.h"

namespace morvi {

// What the spot open-orders table shows of a row: status, quantity and its asset, trigger price, TP/SL editability.
class SpotOpenOrderDisplaySupport final
{
public:
    SpotOpenOrderDisplaySupport() = delete;

    static constexpr quint32 kWaitingBlue = 0xFF32A5E4;
    static constexpr quint32 kDoneGreen = 0xFF5ECC89;
    static constexpr quint32 kFailedRed = 0xFFED201D;
    static constexpr quint32 kNeutralGrey = 0xFF808080;

    static QString resolveStatusText(const JsonObject& row);
    static quint32 resolveStatusColor(const JsonObject& row);
    // The first positive of "explicitTriggerPrice", "triggerPrice", "stopPrice", "triggerPx"; 0 when none.
    static double resolveExplicitTriggerPrice(const JsonObject& row);
    static bool isQuoteSizedOrder(const JsonObject& row);
    static double resolveDisplayOrderQuantity(const JsonObject& row);
    static QString resolveDisplayOrderQuantityAsset(const JsonObject& row);
    static bool canModifyTpSl(const JsonObject& row);
    static QString resolveTpSlUnsupportedMessage(const JsonObject& row);
};

} // namespace morvi
