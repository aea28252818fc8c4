#pragma once

// Pure rules of the trade-line modifications: what a released line means for an order row, which
// ids and prices a replacement keeps, and how an exchange's answer is read. No service state; time
// is passed in.

#include <optional>

#include <QSet>
#include <QString>

#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

// The record of one limit or trigger line drag; made once, copied for a retry.
struct TradeLineLimitModifyContext
{
    QString accountKey;
    Json account;
    JsonObject order;
    double newPrice = 0;
    bool isFutures = false;
    QString symbol;
    QString platform;
    QString platformKey;
    QString orderTypeText;
    double quantity = 0;
    OrderSide side = OrderSide::buy;
    QString timeInForce;
    QString productType;
    QString positionSide;
    OrderTypeKind typeKind = OrderTypeKind::limit;
    double triggerPrice = 0;
    double nextTriggerPrice = 0;
    double referencePrice = 0;
    bool isLimitOrder = false;
    bool isBinanceSpotTrigger = false;
    bool isBybitSpotTrigger = false;
    bool isOkxSpotTrigger = false;  // an OKX spot trigger order: the drag moves its trigger
    bool movesBinanceSpotTrigger = false;
    bool movesBitgetSpotTrigger = false;  // a Bitget spot plan order: the drag moves its trigger
    bool isHtxFuturesAlgo = false;  // an HTX swap trigger order (its "isAlgo" or "isPlan")
    bool isHtxSpotTrigger = false;     // an HTX spot order with its own trigger price
    bool movesHtxSpotTrigger = false;  // ... of a conditional kind: the drag moves its trigger
    bool movesOkxSpotTrigger = false;  // an OKX spot trigger order of a conditional kind
};

namespace TradeLineModifyRules {

using Row = JsonObject;

// --- open-order readers -----------------------------------------------------------
// "triggerPrice" when present (even 0), else "stopPrice".
double resolveSpotExplicitTriggerPrice(const Row& row);
// The row's own quantity less what has executed; 0 when nothing remains.
double remainingQuantity(const Row& row);
// Whether the order only reduces a position, however the exchange's row writes it (true, "true",
// "YES", 1).
bool isReduceOnlyOrder(const Row& row);
// limit for a plain order; limitStopLoss or marketStopLoss for a conditional one.
OrderTypeKind resolveTypeKind(bool conditional, const QString& typeText, const Row& row);
QString resolveBinanceSpotTriggerMainGroupKey(const Row& row);
// The extra options of a re-placed order.
JsonObject buildLimitOrderModifyExtra(bool isFutures, const Row& row, const QString& platform,
                                      const QString& positionSide);

// --- TP/SL vocabulary -----------------------------------------------------------------
bool isGenericTakeProfitOrder(const Row& row);
bool isGenericStopLossOrder(const Row& row);
bool hasOkxTpAttachForLocalUpdate(const Row& entry);
bool hasOkxSlAttachForLocalUpdate(const Row& entry);
// Zeroes the leg's prices in the attached entries.
void clearProtectedTpSlAttachFields(Row& row, bool isTakeProfit);

// --- Binance amend -----------------------------------------------------------------------
// Whether a failed amend may go on to cancel and re-submit: only when it provably was not sent or
// the exchange does not know the method. A rejection is final; an unknown outcome is looked up.
bool shouldFallbackToGenericLimitModify(const OrderResult& result);

// --- a cancel followed by a new order ----------------------------------------------------------
// A cancel that went out without a verdict: the old order may still be live, so nothing new is placed.
bool isCancelOutcomeUnknown(const OrderResult& cancel);
// After a cancel nothing is placed again when what is left of the order cannot be told (`left` none) or is
// nothing: the result says which. `shownPlatform` names the exchange in the text.
OrderResult notReplacedAfterCancel(const std::optional<double>& left, const QString& platform, const QString& shownPlatform);
// The result of a re-placed group whose new main order rests and whose legs (TP, then SL; absent: not asked)
// did not all go live: one sentence per leg, live, refused with its reason, or of unknown outcome (never
// worded as not placed). An unknown leg makes the whole result of unknown delivery.
OrderResult groupLegsReport(const QString& platform, const std::optional<OrderResult>& takeProfit,
                            const std::optional<OrderResult>& stopLoss);
// The amended order in a trading-socket reply (spot: its new order).
Row extractBinanceWsModifyResultRow(const std::optional<Json>& raw, bool isFutures);

// --- Binance futures protective orders -------------------------------------------------
Row extractBinanceTpSlSubmitResultRow(const std::optional<Json>& raw);
OrderSide resolveBinanceTpSlCloseSide(const std::optional<Row>& position, const Row& order);
QString resolveBinanceTpSlWorkingType(const Row& order);
// Equality counts as immediate; false when either price is not above 0.
bool wouldBinanceTpSlTriggerImmediately(OrderSide closeSide, bool isTakeProfit, double reference, double newPrice);
// The client id of a replacement protective order: always a new one.
QString resolveBinanceTpSlClientId(bool isTakeProfit, const std::optional<Row>& position, const Row& order,
                                   qint64 nowMs);
bool hasBinanceAlgoIdentity(const Row& order);

// --- Binance spot trigger identity ------------------------------------------------------
QSet<QString> resolveBinanceSpotTriggerServerIdentityTokens(const Row& row);
bool sharesAnyBinanceSpotTriggerServerIdentity(const Row& row, const Row& reference);
bool sharesAnyBinanceSpotTriggerIdentity(const Row& row, const Row& reference);
qint64 scoreBinanceSpotTriggerTradeLineWinner(const Row& row, const Row& reference);
// Rows of one slot are one order only when one of them has no server id of its own, or they share
// one: two different exchange orders never collapse into one line.
bool mayJoinBinanceSpotTriggerSlot(const Row& row, const QSet<QString>& tokens);

// --- Binance spot order lists --------------------------------------------------------------
QString resolveBinanceSpotOrderListBaseGroupId(const Row& row);
double firstPositiveBinanceSpotOrderListPrice(const Row& row);
double resolveBinanceSpotOrderListTakeProfitPrice(const std::vector<Row>& members, const Row& working,
                                                  bool workingFromMembers);
double resolveBinanceSpotOrderListStopLossPrice(const std::vector<Row>& members, const Row& working,
                                                bool workingFromMembers);

// --- HTX swap orders -----------------------------------------------------------------------
// Whole contracts left of an HTX swap row ("qty" less "executedQty", both contracts).
double htxRemainingContracts(const Row& row);
// The extras of a re-placed HTX swap order: contracts, and for a trigger order its kind and direction.
void addHtxResubmitExtra(JsonObject& extra, const TradeLineLimitModifyContext& context);

} // namespace TradeLineModifyRules
} // namespace morvi
