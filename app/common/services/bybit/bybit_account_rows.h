#pragma once

#include <optional>

#include <QString>

#include "common/services/bybit/bybit_rest.h"
#include "global/json.h"

// Account rows of Bybit orders, positions and trades, in the keys all five exchanges share.
namespace morvi::bybit {

// "BOTH" for index 0 (or none), "LONG" 1, "SHORT" 2; otherwise by the side.
QString resolvePositionSide(qint64 positionIdx, const QString& side);
// "tp", "sl" or empty.
QString resolvePlanKind(const QString& positionSide, const QString& side, const QString& stopOrderType,
                        qint64 triggerDirection, double stopLossPrice, double takeProfitPrice);
QString resolveOrderStatusLabel(const QString& status);
QString resolveOrderTypeLabel(bool plan, const QString& orderType, const QString& kind);
// A futures order that can still trade: a partly filled order is still live.
bool isActiveOrderStatus(const QString& status);

bj::object mapFuturesOrder(const bj::object& raw, const QString& category, bool history);
bj::object mapFuturesPosition(const bj::object& raw, const QString& category);
bj::object mapFuturesPositionHistory(const bj::object& raw, const QString& category, const QString& querySettleCoin);

QString normalizeSpotStatus(const bj::value* v);
bool isActiveSpotStatus(const QString& status);
QString resolveSpotTypeLabel(const QString& orderFilter, const QString& orderType, const QString& stopOrderType);
bj::object mapSpotOrder(const bj::object& raw);
bj::object mapSpotTrade(const bj::object& raw);
// The rows of the spot socket's order and execution items.
bj::object mapSpotOrderFromWs(const bj::object& raw);
bj::object mapSpotTradeFromWs(const bj::object& raw);

// Key of a position row: SYMBOL|BUY for a long, SYMBOL|SELL for a short, in one-way and hedge mode.
QString resolvePositionKey(const QString& positionSide, const QString& side, const QString& symbol);
// FILLED, PARTIALLYFILLED, PARTIALLY_FILLED or TRIGGERED.
bool isPositionAffectingOrderStatus(const QString& status);
// Whether an order event closes (part of) a position: a filled reduce-only, close-on-trigger,
// take-profit or stop-loss order.
bool isClosingOrder(const bj::object& raw);
// The position row a filled or partly filled opening order makes; none for any other order.
std::optional<bj::object> buildOptimisticPosition(const bj::object& raw, const QString& category);

// The map elements of result.list (else result.data).
bj::array extractList(const bj::object& reply);

} // namespace morvi::bybit
