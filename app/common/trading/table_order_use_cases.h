#pragma once

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "common/services/order/order_types.h"
#include "common/trading/trade_line_types.h"
#include "global/json.h"

namespace morvi {

struct FuturesPositionCloseIntent
{
    JsonObject row;
    bool closeAll = false;
    std::optional<double> quantityOverride;
    bool fromPartialAction = false;
};

enum class OpenOrderCancelKind { futures, spot };

struct OpenOrderCancelIntent
{
    JsonObject row;
    OpenOrderCancelKind kind = OpenOrderCancelKind::futures;
};

// What a table hands over: its in-progress marks and its error alert (title, message).
struct TableOrderCallbacks
{
    std::function<bool(const JsonObject& row)> isBusy;
    std::function<void(const JsonObject& row, bool busy, bool partial)> setBusy;
    std::function<QCoro::Task<void>(QString title, QString message)> showError;
    // An outcome that is not known yet (no failure); showError when unset.
    std::function<QCoro::Task<void>(QString title, QString message)> showWarning;
};

// Closes a futures position, wholly or in part, with a reduce-only market order.
class FuturesPositionCloseUseCase final
{
public:
    QCoro::Task<bool> execute(FuturesPositionCloseIntent intent, TableOrderCallbacks callbacks) const;
    // Whether the close quantity is in contracts; nullopt for a unit the row states that is not known.
    static std::optional<bool> quantityInContracts(const JsonObject& row, double closeQuantity);
};

// Cancels one open order, spot or futures.
class OpenOrderCancelUseCase final
{
public:
    QCoro::Task<bool> execute(OpenOrderCancelIntent intent, TableOrderCallbacks callbacks) const;
};

// --- Futures open-order edit (price, TP, SL) ----------------------------------------------------

struct FuturesOpenOrderModifyIntent
{
    JsonObject row;
    std::optional<double> price;
    std::optional<double> tp;
    std::optional<double> sl;
    bool clearTp = false;
    bool clearSl = false;
};

// The table's side of an open-order edit: its sub-tab rule, its pending row and its error alert.
struct FuturesOpenOrderModifyCallbacks
{
    // 0 market/limit, 1 TP/SL, 2 conditional.
    std::function<int(const JsonObject& row)> resolveOrderType;
    std::function<void(const JsonObject& row, double price, double qty, double takeProfitPrice, double stopLossPrice,
                       bool tpChanged, bool slChanged, bool allowSameIdentityApply)>
        setPendingModify;
    std::function<void(const JsonObject& row)> clearPendingModify;
    std::function<void(const JsonObject& row, const JsonObject& nextRow)> updatePendingModifyIdentity;
    std::function<bool()> isHostClosed;
    // Completes when the alert is closed; the title is absent for refusals.
    std::function<QCoro::Task<void>(QString message, std::optional<QString> title)> showError;
};

// Carries one edit of the futures open-orders table to the exchange: in place where the exchange can,
// else the order is cancelled and placed again.
class FuturesOpenOrderModifyUseCase final
{
public:
    static constexpr qint64 kDelayedClearMs = 1200;
    QCoro::Task<bool> execute(FuturesOpenOrderModifyIntent intent, FuturesOpenOrderModifyCallbacks callbacks) const;
};

// --- Futures position TP/SL ---------------------------------------------------------------------

struct FuturesPositionTpSlModifyIntent
{
    JsonObject row;
    std::optional<double> tp;
    std::optional<double> sl;
    bool clearTp = false;
    bool clearSl = false;

    // A blank input over an existing price removes that side; 0, negative or unparsable leaves it.
    static FuturesPositionTpSlModifyIntent fromPositionInput(const std::function<double(const QString&)>& parse,
                                                             const JsonObject& row, const QString& slText,
                                                             const QString& tpText);
};

struct FuturesPositionTpSlModifyCallbacks
{
    std::function<void(const JsonObject& row, bool clearTp, bool clearSl)> clearPendingTpSl;
    // An absent price is left alone; 0 means that side is being removed.
    std::function<void(const JsonObject& row, std::optional<double> tp, std::optional<double> sl)> setPendingTpSl;
    std::function<QCoro::Task<void>(QString message)> showError;
};

// Sets, moves or removes the TP and SL of an open futures position.
class FuturesPositionTpSlModifyUseCase final
{
public:
    QCoro::Task<bool> execute(FuturesPositionTpSlModifyIntent intent, FuturesPositionTpSlModifyCallbacks callbacks) const;
};

// --- Spot open-order TP/SL ----------------------------------------------------------------------

struct SpotOpenOrderTpSlModifyIntent
{
    JsonObject row;
    std::optional<double> tp;
    std::optional<double> sl;
    bool clearTp = false;
    bool clearSl = false;

    // As the position form, against the order's "takeProfitPrice" and "stopLossPrice".
    static SpotOpenOrderTpSlModifyIntent fromOrderInput(const std::function<double(const QString&)>& parse,
                                                        const JsonObject& row, const QString& slText,
                                                        const QString& tpText);
};

// Unset row rules fall back to SpotOpenOrderDisplaySupport and the remaining-quantity and order-kind rules below.
struct SpotOpenOrderTpSlModifyCallbacks
{
    std::function<bool(const JsonObject& row)> canModifyTpSl;
    std::function<QString(const JsonObject& row)> resolveUnsupportedMessage;
    std::function<std::optional<OrderAccount>(const QString& accountKey)> resolveAccount;
    std::function<double(const JsonObject& row)> resolveExplicitTrigger;
    std::function<double(const JsonObject& row)> resolveRemainingQty;
    std::function<OrderTypeKind(const JsonObject& row)> resolveOrderTypeKind;
    std::function<void(const JsonObject& row, std::optional<double> tp, std::optional<double> sl)> setPendingTpSl;
    std::function<void(const JsonObject& row, bool clearTp, bool clearSl)> clearPendingTpSl;
    std::function<void(const TradeLineEntity& row, std::optional<double> takeProfitPrice,
                       std::optional<double> stopLossPrice)>
        syncTradeLineOverrides;
    // Not awaited.
    std::function<void(QString message)> showError;
};

// Sets, moves or removes the TP/SL attached to a resting spot order.
class SpotOpenOrderTpSlModifyUseCase final
{
public:
    QCoro::Task<bool> execute(SpotOpenOrderTpSlModifyIntent intent, SpotOpenOrderTpSlModifyCallbacks callbacks) const;

    // Quantity less executed (else filled) quantity when above 1e-8, else the quantity when above 0, else 0.
    static double resolveRemainingQty(const JsonObject& row);
    // With an explicit trigger: limitStopLoss when priced, else marketStopLoss; without: limit or market.
    static OrderTypeKind resolveOrderTypeKindForModify(const JsonObject& row);
};

} // namespace morvi
