#pragma once

#include <optional>
#include <set>

#include <QString>

#include "common/services/htx/htx_rest.h"

namespace morvi::htx {

// The spot trade socket ("/ws/trade"): requests {"cid", "ch", "params"}, replies carrying the cid.
inline constexpr const char* kSpotTradeWsPath = "/ws/trade";

// "htx-spot-<ms>-<microseconds of the second>", each one new (later than the one before).
QString spotTradeRequestId();
// Code ("code", else "err-code", else "err_code") 0 or 200; without a code, "status" "ok".
bool isSpotOrderWsSuccess(const bj::value& reply);
// The exchange's text (with " (code=N)" when it gives one), else the generic failure text.
QString spotOrderWsMessage(const bj::value& reply);
// Whether a frame answers the request `cid` of channel `ch`: a cid decides alone; a frame
// without one must be of that channel (when it names one) and carry a status, code or message.
bool isSpotOrderWsAck(const bj::value& frame, const QString& ch, const QString& cid);
bool hasSpotCid(const bj::value& frame);
// The order id of a create reply: "data" as text or number, or its "order-id"/"order_id"/"id".
std::optional<QString> spotOrderIdOf(const bj::value& reply);
// The ids of a cancel reply's "success" or "failed" (texts split at commas and spaces, lists, maps).
std::set<QString> spotCancelIds(const bj::value* v);
// The amount's scale of a refusal naming it ("order amount precision error ... scale: 2"), at most 12.
std::optional<int> spotAmountScaleFromError(const QString& message);

} // namespace morvi::htx
