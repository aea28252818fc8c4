#pragma once

#include <QString>

#include "common/services/bitget/bitget_rest.h"
#include "global/json.h"

// Account rows of Bitget orders, positions and fills, in the keys all five exchanges share.
namespace morvi::bitget {

// The map rows of a futures list reply: "data" itself, else the first present of its "entrustedList",
// "orderList", "list" and "data" (none of them a list: no rows). None when "data" is neither a list nor a map.
std::optional<bj::array> extractList(const bj::object& reply);
// The same for a spot reply: the first of "list", "rows", "data", "orderList", "entrustedList", "fills"
// and "fillList" that holds a list.
std::optional<bj::array> extractSpotList(const bj::object& reply);

QString resolveOrderStatusLabel(const QString& status);
QString resolveFuturesOrderStatusLabel(const QString& status);
QString resolveOrderTypeLabel(const QString& orderType, bool isPlan, const QString& planType);
QString normalizePlanType(const QString& planType);

// A futures order row of a normal (isPlan false) or strategy row of one product type.
bj::object mapFuturesOrder(const bj::object& raw, bool isPlan, const QString& productType);
bj::object mapSpotOrder(const bj::object& raw, bool isPlan);
// The diagnostic line of the main leg of an order group placed with attached TP/SL (client id
// "qv_otsl_..._main"): what the exchange sent for its legs and what the row took; none for any other row.
std::optional<QString> attachedStrategyPayloadLine(const bj::object& mapped, const bj::object& raw, const QString& source);
// A spot order item of the private socket; `planTopic` for the strategy-order topic.
bj::object mapSpotOrderFromWs(const bj::object& raw, bool planTopic);
// Still working, for a futures order event: live, new, partially filled, untriggered, pending, submitting
// (also created and waiting for its trigger).
bool isActiveFuturesOrderStatus(const QString& status);
// Still working, for a spot order event: one of the exchange's waiting, triggered or partly filled statuses.
bool isActiveSpotOrderStatus(const QString& status);
bj::object mapFuturesPosition(const bj::object& raw, const QString& productType);
// A position frame's item over the position it updates: what the frame lacks (TP/SL, times, prices) stays.
bj::object mergeFuturesPosition(const bj::object& raw, const bj::object* previous, const QString& productType);
// "LONG" for long or buy, "SHORT" for short or sell, else the trimmed text upper-cased.
QString normalizePositionSide(const QString& side);
// SYMBOL|BUY for a long, SYMBOL|SELL for a short, else SYMBOL|<order side>.
QString positionKey(const QString& symbol, const QString& positionSide, const QString& side);
// A closed position. `accountLeverage` (from the account's settings) stands in for a leverage the row lacks.
bj::object mapFuturesPositionHistory(const bj::object& raw, const QString& productType, double accountLeverage = 0);
// The row gives neither a leverage nor a return, but a notional and a symbol: its leverage is the account's.
bool historyNeedsAccountLeverage(const bj::object& raw, const QString& productType);
// The symbol's entry of the account settings' "symbolConfigList" (else the product type's first), or none.
std::optional<bj::object> accountLeverageConfig(const bj::object& settingsData, const QString& productType,
                                                const QString& symbol);
// The configured leverage that fits the margin mode and side; 0 when none is set.
double pickAccountLeverage(const bj::object& config, const QString& positionSide, const QString& marginMode);
bj::object mapSpotTrade(const bj::object& raw);
// A trade of the private socket's fill frame (or an order item carrying its last fill).
bj::object mapSpotTradeFromWs(const bj::object& raw);
// The failure a successful cancel envelope reports in its data: the first entry of a map's failure
// list, or the first failing element of a list ("code message", else a plain failure text); none
// when every order was cancelled.
std::optional<QString> cancelFailureMessage(const bj::value* data);

} // namespace morvi::bitget
