#pragma once

// Pure rules over futures open-order rows of the five exchanges: the sub-tab of a row, the keys that
// name one order across refreshes, pending edits and cancels, and the display values of the tables.

#include <QSet>
#include <QString>
#include <QStringList>

#include "common/trading/home_tables/home_row_values.h"

namespace morvi::home_tables {

// Sub-tabs of the futures open orders and order history: their text keys, in order.
enum FuturesOrderTab : int { marketLimitTab = 0, tpSlTab = 1, conditionalTab = 2 };
const QStringList& futuresOrderTypeTabs();

// Upper-cased texts of the current language that the rules compare type labels with.
struct OpenOrderKeywords
{
    QString conditional;      // "conditional_keyword"
    QString plan;             // "plan_keyword"
    QString trigger;          // "trigger_keyword"
    QString takeProfitLabel;  // "take_profit_label"
    QString stopLossLabel;    // "stop_loss_label"
    static OpenOrderKeywords current();
};

// ---- classification ----
int resolveFuturesOpenOrderType(const Row& row);
int resolveFuturesOpenOrderType(const Row& row, const OpenOrderKeywords& keywords);
bool isSecondaryAlgoOrderType(const std::string& type);
bool isGroupedWithPrimaryOrder(const Row& row);
bool isConditionalOrderLike(const Row& row, const OpenOrderKeywords& keywords);
bool isTpSlOrderLike(const Row& row, const OpenOrderKeywords& keywords);
double extractOrderTakeProfitPrice(const Row& row);
double extractOrderStopLossPrice(const Row& row);

// First positive of the row's take-profit (stop-loss) fields, else of its attached algo orders; 0 when none.
double resolveTakeProfitPrice(const Row& row);
double resolveStopLossPrice(const Row& row);

// ---- keys ----
struct IdentityFieldTokens
{
    QString orderId;        // "orderId", or else "ordId"
    QString clientOrderId;  // "clientOrderId", or else "clOrdId"
    QString orderLinkId;
    QString algoId;
    QString clientAlgoId;   // "clientAlgoId", or else "algoClOrdId"
};
IdentityFieldTokens resolveIdentityFieldTokens(const Row& row);
QSet<QString> resolveIdentityTokens(const Row& row);
bool isSameOpenOrderIdentityForDisplay(const Row& a, const Row& b);
QString resolveLogicalKey(const Row& row);
QString resolveDisplayKey(const Row& row);
QString buildFuturesCancelKey(const Row& row);
QSet<QString> resolveCancelKeyAliases(const Row& row);

// ---- display values ----
bool isMarketTpSlConditionalOrder(const Row& row);
// The same, also for a Binance or Bybit stop order that opens a position (no TP/SL, but executed at market).
bool isMarketTriggerConditionalOrder(const Row& row);
bool shouldDisableConditionalInlineTpSlEdit(const Row& row);  // HTX rows
double resolveOpenOrderTriggerPrice(const Row& row);
// Quantity in the quote currency; nullopt under strictQuote when no price gives it.
std::optional<double> resolveOpenOrderQuoteQty(const Row& row, bool isExecuted, bool strictQuote);
QString resolveOpenOrderQuoteAsset(const Row& row);
QString buildOpenOrderQuoteQtyText(const Row& row, bool isExecuted = false, bool strictQuote = false);
QString resolveUnifiedConditionalOrderTypeLabel(const Row& row);  // a text key
QString resolveUnifiedTpSlStatusLabel(const Row& row);            // a text key

// Ids a pending edit shows until the exchange reports the order again.
inline constexpr std::string_view kPendingIdPrefix = "pending_modify_";

// The table row: a fixed key set built from an assembled row. A pending row keeps the pending marks and
// its order's real ids, so a cancel or a second edit acts on that order.
Row buildFuturesOpenOrderTableRow(const Row& source);

} // namespace morvi::home_tables
