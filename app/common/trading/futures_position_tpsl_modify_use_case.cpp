/*
 * Changes the take-profit and stop-loss of an open futures position. fromPositionInput turns the
 * typed texts into an intent, and execute checks it and plans in a PositionEdit which legs to
 * cancel and place. It then takes the row's lock, marks the new prices as pending and hands the
 * edit to the run function for the exchange. The run functions only read the edit, so it has to be
 * complete before they start, and they report failure by throwing. execute turns that into a
 * message, clears the pending marks and schedules an order refresh.
 */
#include <cmath>

#include <QDebug>

#include "common/services/order/order_row_rules.h"
#include "common/trading/futures_open_order_modify_support.h"
#include "common/trading/futures_trade_protection_support.h"
#include "common/trading/private/table_use_case_support.h"
#include "common/trading/table_order_use_cases.h"
#include "common/trading/trading_order_operations.h"
#include "global/clock.h"

namespace morvi {

namespace R = OrderRowRules;
using namespace table_use_case;
using Protection = FuturesTradeProtectionSupport;

namespace {

// Prices closer than this count as equal, so rounding noise from parsing the text does not trigger
// an edit.
constexpr double kTolerance = 1e-8;

// Missing and null read as 0, but a non-finite value is passed through, which is why execute tests
// the quantity with isfinite.
double number(const JsonObject& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    return v && !v->is_null() ? R::toDouble(*v) : 0;
}

// Expects an upper-case name. Exchanges listed here are planned by what changed, the rest by which
// prices were entered.
bool knownExchange(const QString& upper)
{
    return upper == QLatin1String("OKX") || upper == QLatin1String("HTX") || upper == QLatin1String("BINANCE")
        || upper == QLatin1String("BITGET") || upper == QLatin1String("BYBIT");
}

// Holds the whole plan for one edit. "Changed" and "clear" describe what the user did, "cancel"
// and "place" what follows from it, and a target of 0 stands for a cleared leg. It lives in the
// frame of execute, which awaits each run function, so their references to it stay valid.
struct PositionEdit
{
    JsonObject row;
    QString accountKey;
    QString symbol;
    QString side;
    QString positionSide;
    QString platform;
    QString exchange;
    double qty = 0;
    double newTp = 0;
    double newSl = 0;
    bool tpChanged = false;
    bool slChanged = false;
    bool clearTp = false;
    bool clearSl = false;
    bool cancelTp = false;
    bool cancelSl = false;
    bool placeTp = false;
    bool placeSl = false;
    double targetTp = 0;
    double targetSl = 0;
    QString groupId;
    OrderSide closeSide = OrderSide::sell;
    std::optional<double> referencePrice;
    std::optional<QString> category;
};

// Both legs are reduce-only orders for the full position quantity and share one order type;
// algoOrderType and the trigger price tell them apart.
OrderRequest protectiveOrder(const PositionEdit& e, bool tp)
{
    OrderRequest r;
    r.platform = R::text(e.row, "platform");
    r.symbol = e.symbol;
    r.marketType = OrderMarketType::futures;
    r.side = e.closeSide;
    r.type = OrderTypeKind::marketStopLoss;
    r.quantity = e.qty;
    r.quantityUnit = OrderQuantityUnit::base;
    r.referencePrice = e.referencePrice;
    r.triggerPrice = tp ? e.newTp : e.newSl;
    r.reduceOnly = true;
    r.extra["algoOrderType"] = tp ? "TAKE_PROFIT_MARKET" : "STOP_MARKET";
    // The suffix keeps the two legs of a group distinct and is what isPositionLeg looks for: group
    // "qv_otsl_1000" gives "qv_otsl_1000_tp" and "qv_otsl_1000_sl".
    r.extra["clientAlgoId"] = (e.groupId + QLatin1String(tp ? "_tp" : "_sl")).toStdString();
    if (e.exchange == QLatin1String("OKX"))
        r.extra["okxQuantityInContract"] = true;
    if (e.exchange == QLatin1String("HTX")) {
        r.extra["htxQuantityInContract"] = true;
        r.extra["htxOrderKind"] = "TPSL";
    }
    if (!e.positionSide.trimmed().isEmpty())
        r.extra["positionSide"] = e.positionSide.toStdString();
    return r;
}

// Places one protective order; empty when it stands, else the failure of that leg.
QCoro::Task<QString> submitProtective(const PositionEdit& e, bool tp)
{
    const OrderRequest request = protectiveOrder(e, tp);
    const OrderResult r = co_await TradingOrderOperations::current().submitOrderByAccountKey(e.accountKey, request);
    if (r.success)
        co_return QString();
    co_return legFailure(r, tp, tp ? "take_profit_order_failed" : "stop_loss_order_failed");
}

// Each leg is placed on its own: a refused or unanswered TP never leaves the SL unplaced.
QCoro::Task<void> placeLegs(const PositionEdit& e, bool placeTp, bool placeSl)
{
    // Failures are gathered and thrown together after both attempts, so one message can name both
    // legs.
    QStringList problems;
    if (placeTp)
        if (const QString p = co_await submitProtective(e, true); !p.isEmpty())
            problems << p;
    if (placeSl)
        if (const QString p = co_await submitProtective(e, false); !p.isEmpty())
            problems << p;
    if (!problems.isEmpty())
        throw TradingUseCaseError(problems.join(QStringLiteral("；")));
}

// Cancelling here is best effort: an error is logged and the update still runs, and the result of
// that update alone decides success.
QCoro::Task<void> runBybit(const PositionEdit& e)
{
    TradingOrderOperations& ops = TradingOrderOperations::current();
    if (e.cancelTp || e.cancelSl) {
        try {
            co_await Protection::cancelPositionTpSlOrdersGeneric(e.accountKey, e.cancelSl, e.cancelTp, e.platform,
                                                                 e.positionSide, e.side, e.symbol, false);
        } catch (const std::exception& error) {
            qDebug().noquote() << "[FuturesPositionTpSl][bybit-cancel-ignored] error=" << error.what();
        }
    }
    // An unchanged leg is passed as nullopt and a cleared one as 0, and the two must stay
    // distinct. Clearing only the TP gives tp = 0 and sl = nullopt.
    const std::optional<double> sl = e.slChanged ? std::optional(e.targetSl) : std::nullopt;
    const std::optional<double> tp = e.tpChanged ? std::optional(e.targetTp) : std::nullopt;
    const OrderResult r = co_await ops.updateFuturesPositionTpSlByAccountKey(e.accountKey, e.row, e.positionSide, sl,
                                                                             e.symbol, tp, e.category);
    if (!r.success)
        throw TradingUseCaseError(messageOr(r, "modify_take_profit_stop_loss_failed"));
}

// Sends one request per changed leg, TP first, and does not use the cancel and place flags. If the
// SL fails, the TP request has already gone through.
QCoro::Task<void> runBitget(const PositionEdit& e)
{
    TradingOrderOperations& ops = TradingOrderOperations::current();
    for (const bool tp : {true, false}) {
        if (!(tp ? e.tpChanged : e.slChanged))
            continue;
        OrderResult r;
        if (tp ? e.clearTp : e.clearSl)
            r = co_await ops.clearTpSlPrice(true, true, tp, e.row);
        else
            r = co_await ops.modifyTpSlPrice(true, true, tp, e.row, tp ? e.newTp : e.newSl);
        // A failed TP stops before the SL.
        if (!r.success)
            throw TradingUseCaseError(legFailure(r, tp, "modify_take_profit_stop_loss_failed"));
    }
}

// Tries to amend the existing order of each changed leg, and falls back to cancel and place only
// when that was not possible.
QCoro::Task<void> runOkx(const PositionEdit& e)
{
    for (const bool tp : {true, false}) {
        if (!(tp ? e.tpChanged : e.slChanged))
            continue;
        const QString algoId = R::trimmed(e.row, tp ? "tpAlgoId" : "slAlgoId");
        const QString clientAlgoId = R::trimmed(e.row, tp ? "tpClientAlgoId" : "slClientAlgoId");
        const double target = tp ? e.targetTp : e.targetSl;
        const bool amended = co_await Protection::amendOkxPositionTpSlOrderIfPossible(
            e.accountKey, algoId, clientAlgoId, tp, e.positionSide, e.side, target, e.symbol);
        // An amended leg must skip the rest, or a second order would be placed for it.
        if (amended)
            continue;
        const bool cancel = tp ? e.cancelTp : e.cancelSl;
        const bool clearing = tp ? e.clearTp : e.clearSl;
        // The two flags run SL first, then TP, as in the other cancel calls, so this one covers
        // only the current leg.
        if (cancel)
            co_await Protection::cancelPositionTpSlOrdersGeneric(e.accountKey, !tp, tp, e.platform, e.positionSide,
                                                                 e.side, e.symbol, clearing);
        // A failed TP throws before the SL has its turn. The old SL order has not been cancelled
        // at that point, because each leg is cancelled in its own pass.
        if (tp ? e.placeTp : e.placeSl)
            if (const QString p = co_await submitProtective(e, tp); !p.isEmpty())
                throw TradingUseCaseError(p);
    }
}

// Serves Binance, HTX and the exchanges not listed in knownExchange. An error thrown by the cancel
// ends the run before anything new is placed.
QCoro::Task<void> runCancelThenPlace(const PositionEdit& e, bool binance)
{
    if (e.cancelTp || e.cancelSl) {
        if (binance)
            co_await Protection::cancelBinancePositionTpSlOrders(
                e.accountKey, e.cancelSl, e.cancelTp, e.positionSide, e.side, R::trimmed(e.row, "slAlgoId"),
                R::trimmed(e.row, "slClientAlgoId"), true, e.symbol, R::trimmed(e.row, "tpAlgoId"),
                R::trimmed(e.row, "tpClientAlgoId"));
        else
            co_await Protection::cancelPositionTpSlOrdersGeneric(e.accountKey, e.cancelSl, e.cancelTp, e.platform,
                                                                 e.positionSide, e.side, e.symbol, false);
    }
    co_await placeLegs(e, e.placeTp, e.placeSl);
}

} // namespace

FuturesPositionTpSlModifyIntent FuturesPositionTpSlModifyIntent::fromPositionInput(
    const std::function<double(const QString&)>& parse, const JsonObject& row, const QString& slText,
    const QString& tpText)
{
    FuturesPositionTpSlModifyIntent intent;
    intent.row = row;
    // Without a parser both prices stay 0. A result that is not positive and finite leaves the leg
    // unset, which is not the same as clearing it.
    const double tp = parse ? parse(tpText) : 0;
    const double sl = parse ? parse(slText) : 0;
    if (tp > 0 && std::isfinite(tp))
        intent.tp = tp;
    if (sl > 0 && std::isfinite(sl))
        intent.sl = sl;
    // Clearing needs an emptied field and a price in the row to remove: a row with tp = 100 and
    // blank text sets clearTp, while blank text on a row without a TP means no edit.
    intent.clearTp = tpText.trimmed().isEmpty() && number(row, "tp") > 0;
    intent.clearSl = slText.trimmed().isEmpty() && number(row, "sl") > 0;
    return intent;
}

QCoro::Task<bool> FuturesPositionTpSlModifyUseCase::execute(FuturesPositionTpSlModifyIntent intent,
                                                            FuturesPositionTpSlModifyCallbacks callbacks) const
{
    // Captures callbacks by reference, so it must be awaited while execute is still running, as
    // each use below does.
    auto refuse = [&callbacks](QString message) -> QCoro::Task<bool> {
        if (callbacks.showError)
            co_await callbacks.showError(std::move(message));
        co_return false;
    };
    PositionEdit e;
    e.row = intent.row;
    e.accountKey = R::text(e.row, "accountKey");
    e.symbol = R::text(e.row, "symbol");
    e.side = R::text(e.row, "side");
    e.positionSide = R::text(e.row, "positionSide");
    e.platform = R::trimmed(e.row, "platform");
    e.exchange = e.platform.toUpper();
    e.qty = number(e.row, "qty");
    // A quantity that is not a number is no quantity.
    if (e.accountKey.isEmpty() || e.symbol.isEmpty() || !(e.qty > 0) || !std::isfinite(e.qty))
        co_return co_await refuse(tr("missing_account_symbol_quantity_cannot_set_tp_sl"));
    e.newTp = intent.tp.value_or(0);
    e.newSl = intent.sl.value_or(0);
    // A price left out of the intent is 0 here and passes; only negative and non-finite ones are
    // refused.
    if (!std::isfinite(e.newTp) || !std::isfinite(e.newSl) || e.newTp < 0 || e.newSl < 0)
        co_return co_await refuse(tr("invalid_price_or_quantity"));
    e.clearTp = intent.clearTp;
    e.clearSl = intent.clearSl;
    // With tp = 100 in the row, 101 is a change and 100.000000001 is not. A leg neither entered
    // nor cleared never counts as changed.
    e.tpChanged = intent.clearTp || (intent.tp && std::abs(e.newTp - number(e.row, "tp")) > kTolerance);
    e.slChanged = intent.clearSl || (intent.sl && std::abs(e.newSl - number(e.row, "sl")) > kTolerance);
    const bool known = knownExchange(e.exchange);
    // Nothing to change counts as success, and returns before the lock, the pending marks and any
    // request.
    if (known && !e.tpChanged && !e.slChanged)
        co_return true;
    if (known) {
        // A changed leg is cancelled and, unless it was cleared, placed anew; an unchanged leg is
        // left alone.
        e.cancelTp = e.tpChanged;
        e.cancelSl = e.slChanged;
        e.placeTp = e.tpChanged && !e.clearTp;
        e.placeSl = e.slChanged && !e.clearSl;
    } else {
        // For other exchanges the plan goes by value: a leg is cancelled only when cleared, and an
        // entered price is placed even if it equals the one in the row.
        e.cancelTp = e.clearTp;
        e.cancelSl = e.clearSl;
        e.placeTp = e.newTp > 0;
        e.placeSl = e.newSl > 0;
    }
    // Reached only by exchanges outside the list, since on a listed one a changed leg has already
    // set its cancel flag.
    if (!e.cancelTp && !e.cancelSl && !e.placeTp && !e.placeSl)
        co_return co_await refuse(tr("please_enter_tp_or_sl"));
    e.targetTp = e.clearTp ? 0 : e.newTp;
    e.targetSl = e.clearSl ? 0 : e.newSl;
    // A new group for the new orders: a client id the exchange has seen is never sent again (a lost answer
    // is looked up by it, and would find the cancelled order).
    e.groupId = QStringLiteral("qv_otsl_") + QString::number(Clock::instance().epochMs());
    // The protective orders close the position, so they take the opposite side: BUY closes with a
    // sell, and any other value closes with a buy.
    e.closeSide = e.side.toUpper() == QLatin1String("BUY") ? OrderSide::sell : OrderSide::buy;
    const double current = number(e.row, "currentPrice");
    // Prefers the current price over the opening one. If neither is positive, the reference stays
    // empty instead of being sent as 0.
    const double reference = current > 0 ? current : number(e.row, "openAvgPrice");
    if (reference > 0)
        e.referencePrice = reference;
    if (const Json* c = R::firstPresent(e.row, {"productType", "mode"}))
        e.category = JsonRead::asStr(*c);

    // Binance: a new leg that would fire at once is refused before the old one is cancelled.
    if (e.exchange == QLatin1String("BINANCE")) {
        // Checks against a freshly obtained price, not the reference taken from the row. When
        // there is none, the check is skipped and the edit goes on.
        const std::optional<double> fresh = TradingOrderOperations::current().freshReferencePrice(e.symbol);
        for (const bool tp : {true, false}) {
            if (!(tp ? e.placeTp : e.placeSl) || !fresh)
                continue;
            if (const std::optional<QString> refusal = FuturesOpenOrderModifySupport::validateBinanceProtectiveTrigger(
                    QLatin1String(tp ? "TAKE_PROFIT_MARKET" : "STOP_MARKET"), tp, e.closeSide, *fresh,
                    tp ? e.newTp : e.newSl))
                co_return co_await refuse(*refusal);
        }
    }
    // Taken after the checks, so a refused edit never holds it. The object lives until execute
    // ends and so covers each await below.
    SharedLock lock(e.row);
    if (!lock.taken())
        co_return co_await refuse(tr("trade_line_order_busy"));

    // Marked only once the lock is held and before any request goes out. An unchanged leg is
    // passed as nullopt.
    if (callbacks.setPendingTpSl) {
        const std::optional<double> tp = e.tpChanged ? std::optional(e.targetTp) : std::nullopt;
        const std::optional<double> sl = e.slChanged ? std::optional(e.targetSl) : std::nullopt;
        callbacks.setPendingTpSl(e.row, tp, sl);
    }
    TradingOrderOperations& ops = TradingOrderOperations::current();
    ops.showProgressMask();
    // Collects the message for use after the try block, because C++ does not allow co_await inside
    // a catch handler.
    QString failure;
    try {
        if (e.exchange == QLatin1String("BYBIT"))
            co_await runBybit(e);
        else if (e.exchange == QLatin1String("BITGET"))
            co_await runBitget(e);
        else if (e.exchange == QLatin1String("OKX"))
            co_await runOkx(e);
        else
            co_await runCancelThenPlace(e, e.exchange == QLatin1String("BINANCE"));
        // Reached only when the run function did not throw, so a failed edit is not registered.
        // Bybit, HTX and unlisted exchanges are left out.
        if (e.exchange == QLatin1String("BINANCE") || e.exchange == QLatin1String("BITGET")
            || e.exchange == QLatin1String("OKX")) {
            const std::optional<double> sl = e.slChanged ? std::optional(e.targetSl) : std::nullopt;
            const std::optional<double> tp = e.tpChanged ? std::optional(e.targetTp) : std::nullopt;
            ops.registerPendingFuturesPositionTpSlProtection(e.accountKey, e.row, sl, tp);
        }
    } catch (const TradingUseCaseError& error) {
        failure = failureText(error.message());
    } catch (const std::exception& error) {
        failure = QString::fromStdString(error.what());
    }
    if (failure.isEmpty()) {
        ops.playOpenPosition();
        ops.hideProgressMask();
        co_return true;
    }
    // Takes back the pending marks of just the legs this edit had changed.
    if (callbacks.clearPendingTpSl)
        callbacks.clearPendingTpSl(e.row, e.tpChanged, e.slChanged);
    ops.playError();
    // The mask comes off before the awaited error message, so it does not stay up while the
    // message is shown.
    ops.hideProgressMask();
    // A failure can come halfway, for example with the old order cancelled and the new one
    // refused, so the open orders have to be loaded again.
    ops.scheduleFuturesOpenOrdersRefresh(e.accountKey);
    if (callbacks.showError)
        co_await callbacks.showError(failure);
    co_return false;
}

} // namespace morvi
