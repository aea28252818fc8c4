#pragma once

#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

#include "global/json.h"

namespace morvi {

class TradePlatformService;

// Whole-position take-profit and stop-loss of Bybit futures (the trading-stop endpoint).
namespace BybitPositionTpSl {

// 1 for a long (or buy) side, 2 for a short (or sell) side, else 0 (one-way).
int positionIdx(const QString& positionSide);
// "LONG", "SHORT" or empty, from positionSide else side.
QString positionDirection(const JsonObject& position);
// The first of markPrice, lastPrice, currentPrice, openAvgPrice, entryPrice above 0.
double basePrice(const JsonObject& position);
// A translated refusal when a price lies on the wrong side of the current price; none when acceptable.
std::optional<QString> validate(const JsonObject& position, std::optional<double> tp, std::optional<double> sl);
// A Bybit direction refusal of the trading-stop endpoint as a readable text; empty for any other message.
QString translateTradingStopError(const QString& message);
// The body of /v5/position/trading-stop; a price of 0 or less clears that side, an absent one is not sent.
JsonObject tradingStopBody(const QString& category, const QString& symbol, const QString& positionSide,
                           std::optional<double> tp, std::optional<double> sl);
// The exchange's name in the trading-stop refusals.
QString shownPlatform();
// The order service's call: the account record's key and secret, the position's category and side.
QCoro::Task<JsonObject> setTradingStop(Json record, std::optional<QString> category, QString positionSide,
                                       TradePlatformService* exchange, std::optional<double> sl, QString symbol,
                                       std::optional<double> tp);

} // namespace BybitPositionTpSl

} // namespace morvi
