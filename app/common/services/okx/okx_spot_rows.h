#pragma once

#include <QString>

#include "common/services/okx/okx_rest.h"
#include "global/json.h"

namespace morvi::okx {

// The type label of a spot order: TP/SL, conditional, stop, take-profit, limit or market.
QString resolveSpotOrderTypeLabel(const QString& type, const bj::value* attachAlgoOrds, bool isPlan, double price,
                                  double stopLossTrigger, double takeProfitTrigger);
// One fill of fills-history as a spot trade row.
Json mapSpotTrade(const bj::object& record);

} // namespace morvi::okx
