#pragma once

#include <optional>
#include <vector>

#include <QList>
#include <QString>

#include "common/services/htx/htx_rest.h"
#include "global/json.h"

namespace morvi::htx {

// The order type ("BUY-LIMIT", "BUY-STOP-LIMIT"; from the side and the price when none is given),
// the side, and the status ("PARTIAL_FILLED", "NEW" when none) of a raw spot order.
QString resolveSpotOrderType(const bj::object& raw);
QString resolveSpotOrderSide(const bj::object& raw, const QString& type);
QString resolveSpotOrderStatus(const bj::object& raw);
bool isActiveSpotStatus(const QString& status);
QString spotStatusLabel(const QString& status);
// 1 for a conditional order that is a take-profit or stop-loss, else 2.
int spotHistoryTypeTab(const bj::object& raw);
// The first value whose trimmed text is neither empty nor "null".
QString firstNonEmptyText(const bj::object& o, std::initializer_list<const char*> keys);
// An account row of one raw spot order: `historyTypeTab` 0 normal, 1 TP/SL, 2 trigger; `isAlgo` for a
// conditional order; `preferCreateTime` for history rows (their creation time, not their last update).
std::optional<Json> mapSpotOrderRow(const bj::object& raw, int historyTypeTab = 0, bool isAlgo = false,
                                    bool preferCreateTime = false);
// An account row of one raw match result.
std::optional<Json> mapSpotTradeRow(const bj::object& raw);
// One row per order ("orderId", else "clientOrderId", else symbol, side and time), the newer kept in
// the first one's place; rows naming none are dropped.
QList<Json> dedupeSpotOrders(const QList<Json>& rows);
// One row per trade id (else order id, symbol and time), the later kept in the first one's place.
QList<Json> dedupeSpotTrades(const QList<Json>& rows);

// Pushes of the spot private socket ("orders#<sym>", "trade.clearing#<sym>#1"):
// the items of one event (its "data", "tick" or "detail" list or map, else the event itself when it
// names an order).
std::vector<bj::object> spotWsItems(const bj::object& event);
// The socket status ("SUBMITTED", "PARTIAL_FILLED", "FILLED", ...); "" when the item has none.
QString spotWsStatus(const bj::object& item);
bool isActiveSpotWsStatus(const QString& status);
// The account rows of an order item and of the fill it reports (a quantity of 0 when none).
Json mapSpotOrderFromWs(const bj::object& item);
Json mapSpotTradeFromWs(const bj::object& item);

} // namespace morvi::htx
