#pragma once

#include <optional>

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

} // namespace morvi::htx
