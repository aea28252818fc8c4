#pragma once

#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_row_list.h"
#include "common/services/order/order_types.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "global/json.h"

namespace morvi {

class OrderService;

// Whether an order's quantity counts contracts (its extra says so).
bool isOrderQuantityInContracts(const OrderRequest& request);
// The value of one contract in the base coin: the row's, else the order's symbol catalogue row's; 0 when
// neither tells.
double contractValueOf(const OrderRow& row, const OrderRequest& request);
// An opening order's quantity in the units of the position row it adds to; a new row takes the order's
// units (marked, with the contract value when known). None when contracts and coins cannot be converted.
std::optional<double> openedQuantityInRowUnits(OrderRow& row, bool found, const OrderRequest& request, double quantity);

// One TP or SL line released (or a table edit of one leg), checked by the trade-line rules.
struct TradeLineTpSlChange
{
    Json account;  // the stored record with its credentials
    QString accountKey;
    bool isFutures = false;
    bool isPosition = false;
    bool isTakeProfit = false;
    OrderRow row;
    QString symbol;
    double newPrice = 0;  // 0 when the leg is cleared
};

// An exchange's own way of changing orders from trade lines. The trade-line rules check a change,
// then hand it to the exchange registered for its platform; none from a call means the exchange has
// no such change (the rules refuse it, or, for a limit line, cancel and place the order again).
class TradeLineExchange
{
public:
    virtual ~TradeLineExchange() = default;

    // Upper-case platform key, as OrderService::normalizePlatformKey gives it.
    virtual QString platformKey() const = 0;

    virtual QCoro::Task<std::optional<OrderResult>> modifyTpSl(TradeLineTpSlChange change) = 0;
    virtual QCoro::Task<std::optional<OrderResult>> clearTpSl(TradeLineTpSlChange change) = 0;
    // A released limit or trigger line: the exchange's amend; none for the rules' cancel and re-submit.
    virtual QCoro::Task<std::optional<OrderResult>> modifyLimit(TradeLineLimitModifyContext context) = 0;

    // --- what the rules read of the exchange's orders before a limit or trigger line moves ---
    // Marks the exchange's own kind of trigger order on the context; true when the order waits for a trigger.
    virtual bool markTriggerOrder(TradeLineLimitModifyContext&) const { return false; }
    // Marks on the context that the line moves the trigger of the order (its kind now known).
    virtual void markTriggerMove(TradeLineLimitModifyContext&, bool /*conditional*/) const {}
    // An order that moves through its TP/SL line only, never placed anew.
    virtual bool movesOnlyByTpSlLine(const TradeLineLimitModifyContext&) const { return false; }
    // An order that, placed again as a plain limit order, would lose its trigger.
    virtual bool losesTriggerAsLimit(const TradeLineLimitModifyContext&) const { return false; }
    // What is left of the order, in the units a replacement is placed in.
    virtual double remainingQuantity(const TradeLineLimitModifyContext& c) const
    {
        return TradeLineModifyRules::remainingQuantity(c.order);
    }
    // Whether what an order has executed is counted in contracts.
    virtual bool fillsInContracts(const TradeLineLimitModifyContext&) const { return false; }
    // Whether the exchange's cancel answer carries the order's client id.
    virtual bool cancelAnswerCarriesClientId() const { return false; }

    // --- steps of the cancel and re-submit of a limit or trigger line ---
    // Marks on the row of the old order's cancel, set before it is sent.
    virtual void prepareResubmitCancel(const TradeLineLimitModifyContext&, OrderRow& /*cancelRow*/) {}
    // The cancel failed: a second try of the whole change, or none.
    virtual QCoro::Task<std::optional<OrderResult>> retryResubmitAfterCancelFailure(TradeLineLimitModifyContext,
                                                                                     OrderResult)
    {
        co_return std::nullopt;
    }
    // The cancel failed and nothing is placed.
    virtual void afterResubmitCancelFailed(const TradeLineLimitModifyContext&) {}
    // The replacement was placed (with `clientOrderId`, empty when it was given none).
    virtual void afterResubmitted(const TradeLineLimitModifyContext&, const JsonObject& /*extra*/,
                                  const QString& /*clientOrderId*/, const OrderResult& /*submit*/)
    {
    }
    // The old order is gone and the replacement was refused.
    virtual void afterResubmitRefused(const TradeLineLimitModifyContext&) {}

    // --- changes the tables and the position commands ask of the exchange (none: it has no such change) ---
    // A spot open order's TP/SL from the table (none or 0: no leg).
    virtual QCoro::Task<std::optional<OrderResult>> updateSpotOpenOrderTpSl(QString /*accountKey*/, OrderRow /*row*/,
                                                                            QString /*symbol*/,
                                                                            std::optional<double> /*stopLossPrice*/,
                                                                            std::optional<double> /*takeProfitPrice*/)
    {
        co_return std::nullopt;
    }
    // A futures open order's TP/SL from the table: a changed leg at its price (0 or less removes it).
    virtual QCoro::Task<std::optional<OrderResult>> updateFuturesOpenOrderTpSl(QString /*accountKey*/,
                                                                               OrderRow /*row*/, QString /*symbol*/,
                                                                               bool /*stopLossChanged*/,
                                                                               bool /*takeProfitChanged*/,
                                                                               double /*stopLossPrice*/,
                                                                               double /*takeProfitPrice*/)
    {
        co_return std::nullopt;
    }
    // One leg of a spot open order cleared by placing the order again with the other leg only.
    virtual QCoro::Task<std::optional<OrderResult>> clearSpotOpenOrderTpSlLeg(QString /*accountKey*/,
                                                                              bool /*clearTakeProfit*/,
                                                                              OrderRow /*row*/, QString /*symbol*/)
    {
        co_return std::nullopt;
    }
    // A futures trigger order whose TP/SL change places it again with them.
    virtual bool isFuturesTriggerOrder(const OrderRow&) const { return false; }
    virtual QCoro::Task<std::optional<OrderResult>> replaceFuturesTriggerOrderWithTpSl(
        Json /*account*/, QString /*accountKey*/, OrderRow /*row*/, std::optional<double> /*stopLossPrice*/,
        QString /*symbol*/, std::optional<double> /*takeProfitPrice*/)
    {
        co_return std::nullopt;
    }
    // A futures algo order's TP/SL amended in place, found by its id or client id.
    virtual QCoro::Task<std::optional<OrderResult>> amendFuturesAlgoOrderTpSl(
        QString /*accountKey*/, std::optional<QString> /*algoId*/, std::optional<QString> /*clientAlgoId*/,
        std::optional<double> /*stopLossPrice*/, QString /*symbol*/, std::optional<double> /*takeProfitPrice*/)
    {
        co_return std::nullopt;
    }
    // A futures open order's TP/SL amended (a trigger order is placed again with them).
    virtual QCoro::Task<std::optional<OrderResult>> amendFuturesOpenOrderTpSl(QString /*accountKey*/, OrderRow /*row*/,
                                                                              std::optional<double> /*stopLossPrice*/,
                                                                              QString /*symbol*/,
                                                                              std::optional<double> /*takeProfitPrice*/)
    {
        co_return std::nullopt;
    }
    // Options of a position close the exchange's adapter reads (after "closeAll" and "positionSide").
    virtual void addClosePositionOptions(JsonObject& /*options*/, bool /*closeAll*/, bool /*quantityInContracts*/) const {}
    // A whole position was closed and removed locally: what else of it the exchange's rows drop.
    virtual void afterPositionClosed(const QString& /*accountKey*/, const std::optional<QString>& /*positionSide*/,
                                     const QString& /*side*/, const QString& /*symbol*/)
    {
    }
    // Whether an opening order adds to the position locally before the exchange reports it (none where
    // the exchange's own events correct its positions).
    virtual bool estimatesOpenedPositions() const { return true; }
    // The position side of an opened position whose order names none; empty: by the order's side.
    virtual QString openedPositionSideDefault() const { return {}; }
    // What an opening order of `quantity` adds to the position row, in the row's units (a row found
    // or, when `found` is false, a new one it may mark); none when it cannot be told. By default a
    // row held in contracts and an order in the coin (or the other way round) meet at the contract value.
    virtual std::optional<double> openedQuantityOnRow(OrderRow& row, bool found, const OrderRequest& request,
                                                      double quantity) const
    {
        return openedQuantityInRowUnits(row, found, request, quantity);
    }
    // A trigger (plan) order that carries the TP/SL of the order it places.
    virtual bool isTriggerMainOrder(const OrderRow&) const { return false; }
};

// Registers the trade-line exchange of every supported platform (a new exchange adds one line).
void registerTradeLineExchanges(OrderService& service);

} // namespace morvi
