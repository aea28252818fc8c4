#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "common/services/htx/htx_rest.h"
#include "global/json.h"

namespace morvi::htx {

// "submitted", "created" and "partial-filled" are live; "filled", "partial-canceled", "canceled" ended.
bool isLiveSpotState(const QString& state);
QString spotStateLabel(const QString& state);
// An account row of one raw spot order (type "buy-limit" and so on); none without an order id.
std::optional<Json> mapSpotOrderRow(const bj::object& raw);
// An account row of one raw match result; none without a trade id.
std::optional<Json> mapSpotTradeRow(const bj::object& raw);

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
