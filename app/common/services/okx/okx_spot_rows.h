#pragma once

#include <QString>

#include "common/services/okx/okx_rest.h"
#include "global/json.h"

namespace morvi::okx {

// The type label of a spot order: TP/SL, conditional, stop, take-profit, limit or market.
QString resolveSpotOrderTypeLabel(const QString& type, const bj::value* attachAlgoOrds, bool isPlan, double price,
                                  double stopLossTrigger, double takeProfitTrigger);
// The group key of a spot order record: the letters and digits of its algo client id, else its client
// id, else (algo orders only) an attached TP/SL's client id; the last 32 of them, empty without any.
QString resolveSpotAlgoGroupKey(const bj::object& record, bool algo);
// A spot order record (REST list or socket push) as a spot order row. historyTypeTab: 0 ordinary,
// 1 TP/SL, 2 trigger or trailing; below 0 for none.
Json mapSpotOrder(const bj::object& record, bool algo, int historyTypeTab = -1, bool preferCreateTime = false);
// Partly filled, filled, canceled, failed, rejected, else new ("LIVE" and "EFFECTIVE" read as new).
QString resolveSpotStatusLabel(const QString& status);
bool isActiveSpotOrderStatus(const QString& status);
// "algo:<algoId>", else "ord:<orderId>", else "cl:<clientOrderId>"; empty without ids.
QString spotOrderUniqueKey(const Json& row);
// One fill of fills-history as a spot trade row.
Json mapSpotTrade(const bj::object& record);
// The fixed type label of a spot socket row.
QString resolveSpotSocketTypeLabel(const QString& type, bool algo);
// A spot socket push as an order row, and its fill as a trade row (the socket's own key set).
Json mapSpotOrderFromWs(const bj::object& entry, bool algo);
Json mapSpotTradeFromWs(const bj::object& entry, bool algo);

} // namespace morvi::okx
