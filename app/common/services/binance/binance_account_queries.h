#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

#include "global/json.h"

namespace morvi::binance {

namespace bj = boost::json;

// Outcome of one account query: `ok` false means the rows are not the account's state (a request
// failed) and callers keep what they have; `rows` may still hold what was read.
struct BinanceRowsResult
{
    bool ok = true;
    QList<Json> rows;
    QString reason;
};

// Label texts in the current language.
QString resolveOrderStatusLabel(const QString& status);
QString resolveFuturesOrderTypeLabel(const QString& type);
QString resolveSpotOrderTypeLabel(const QString& type);

// Upper-case letters and digits only, ending in "USDT" (BTCUSDT_250627 and btcusdt fail).
bool isValidBinanceUsdtFuturesSymbol(const QString& symbol);

// Rows of the futures REST replies.
bj::object mapFuturesPosition(const bj::object& e);
bj::object mapFuturesLimitOrder(const bj::object& e);
bj::object mapFuturesAlgoOpenOrder(const bj::object& e);
bj::object mapFuturesLimitHistoryOrder(const bj::object& e);
// The group shared by the legs of one order and its TP/SL; empty without one.
QString resolveFuturesGroupKey(const bj::object& row);
// Adds "groupKey" to each row that has one.
QList<Json> mergeFuturesOpenOrders(const QList<bj::object>& regular, const QList<bj::object>& algo);

// Closed positions replayed from trade rows, newest close first.
QList<Json> buildFuturesPositionHistoryFromTrades(QList<bj::object> trades);
double resolvePositionDelta(const QString& positionSide, const QString& side, double qty);
QString resolveMarginType(const bj::value* v);

// Spot rows.
bj::object mapSpotOrder(const bj::object& e);
bj::object mapSpotTrade(const bj::object& e);
bj::object mapSpotOpenOrderList(const bj::object& list);  // empty when it has no legs
QList<bj::object> mergeSpotOrderListsIntoOpenOrders(QList<bj::object> open, const QList<bj::object>& lists);
QString resolveSpotOrderListGroupKey(const bj::object& row);
QList<bj::object> collapseSpotGroupedOpenOrders(const QList<bj::object>& rows);

// Rows of the user-data events.
bj::object mapFuturesOrderFromWs(const bj::object& order);
bj::object mapFuturesAlgoFromWs(const bj::object& algo);
bj::object mapFuturesPositionFromWs(const bj::object& entry, const bj::object* existing, qint64 updateTime);

// History symbols: spot chart symbols (first 20 distinct non-blank), futures chart symbols (valid, in the
// catalogue when it has rows, at most 20).
QStringList resolveSpotHistorySymbols(const QStringList& chartSymbols);
QStringList resolveFuturesHistorySymbols(const QList<QMap<QString, QString>>& chartSymbols,
                                         const QList<Json>& catalogue);

} // namespace morvi::binance
