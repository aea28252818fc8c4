/*
 * Turns the typed TP/SL texts of a spot open order into an intent and carries it out on the
 * exchange. The use case merges the intent with the row's current prices, stops early if nothing
 * changes, then takes one of three routes: one update call for OKX, Bybit and Binance, the same
 * call for a plain Bitget limit order, or cancel and place again for the other Bitget cases. Each
 * route holds the shared row lock while it waits for answers. Callbacks are optional; several have
 * a built-in rule as fallback.
 */
#include <cmath>

#include "common/services/order/order_row_rules.h"
#include "common/trading/futures_trade_protection_support.h"
#include "common/trading/private/table_use_case_support.h"
#include "common/trading/spot_open_order_display_support.h"
#include "common/trading/table_order_use_cases.h"
#include "common/trading/trading_order_operations.h"

namespace morvi {

namespace R = OrderRowRules;
using namespace table_use_case;

namespace {

// An absolute difference, used for quantities and prices alike: two prices no more than 1e-8 apart
// count as unchanged.
constexpr double kTolerance = 1e-8;

// Missing and null both read as 0, so 0 means "not set" throughout this use case.
double number(const JsonObject& row, std::string_view key)
{
    const Json* v = row.if_contains(key);
    return v && !v->is_null() ? R::toDouble(*v) : 0;
}

} // namespace

// Each side ends in one of three states: a new price, a clear, or untouched. With a TP of 70000 on
// the row, "72000" sets tp, an empty text sets clearTp, and a text parsed to 0 sets neither, so
// the old price stays. The SL text comes before the TP text; both are QString, so the compiler
// does not notice a swap.
SpotOpenOrderTpSlModifyIntent SpotOpenOrderTpSlModifyIntent::fromOrderInput(
    const std::function<double(const QString&)>& parse, const JsonObject& row, const QString& slText,
    const QString& tpText)
{
    SpotOpenOrderTpSlModifyIntent intent;
    intent.row = row;
    const double tp = parse ? parse(tpText) : 0;
    const double sl = parse ? parse(slText) : 0;
    if (tp > 0 && std::isfinite(tp))
        intent.tp = tp;
    if (sl > 0 && std::isfinite(sl))
        intent.sl = sl;
    // Clearing needs a price to clear: an empty field on an order without TP is no change.
    intent.clearTp = tpText.trimmed().isEmpty() && number(row, "takeProfitPrice") > 0;
    intent.clearSl = slText.trimmed().isEmpty() && number(row, "stopLossPrice") > 0;
    return intent;
}

double SpotOpenOrderTpSlModifyUseCase::resolveRemainingQty(const JsonObject& row)
{
    const double qty = number(row, "qty");
    // executedQty decides whenever it is present, filledQty only otherwise. A qty of 1 with 0.4
    // executed leaves 0.6.
    const double executed = R::present(row, "executedQty") ? number(row, "executedQty") : number(row, "filledQty");
    if (qty - executed > kTolerance)
        return qty - executed;
    return qty > 0 ? qty : 0;
}

// A trigger price selects the stop-loss kinds and a price selects limit over market: price 0 with
// trigger 60000 gives marketStopLoss, price 59900 with the same trigger gives limitStopLoss.
OrderTypeKind SpotOpenOrderTpSlModifyUseCase::resolveOrderTypeKindForModify(const JsonObject& row)
{
    const bool priced = number(row, "price") > 0;
    if (SpotOpenOrderDisplaySupport::resolveExplicitTriggerPrice(row) > 0)
        return priced ? OrderTypeKind::limitStopLoss : OrderTypeKind::marketStopLoss;
    return priced ? OrderTypeKind::limit : OrderTypeKind::market;
}

// True means the order has the wanted TP/SL, including the case where nothing had to be sent. Each
// false is preceded by a call to showError, so callers need not add their own alert.
QCoro::Task<bool> SpotOpenOrderTpSlModifyUseCase::execute(SpotOpenOrderTpSlModifyIntent intent,
                                                          SpotOpenOrderTpSlModifyCallbacks callbacks) const
{
    // The reference stays valid across each co_await because the intent is a by-value parameter
    // and lives in the coroutine frame.
    const JsonObject& row = intent.row;
    auto showError = [&callbacks](const QString& message) {
        if (callbacks.showError)
            callbacks.showError(message);
    };
    const auto canModify = callbacks.canModifyTpSl ? callbacks.canModifyTpSl : &SpotOpenOrderDisplaySupport::canModifyTpSl;
    const auto unsupported = callbacks.resolveUnsupportedMessage ? callbacks.resolveUnsupportedMessage
                                                                 : &SpotOpenOrderDisplaySupport::resolveTpSlUnsupportedMessage;
    const QString platform = R::trimmed(row, "platform");
    const QString exchange = platform.toUpper();
    const bool known = exchange == QLatin1String("BITGET") || exchange == QLatin1String("BYBIT")
        || exchange == QLatin1String("OKX") || exchange == QLatin1String("BINANCE");
    // The exchange list is checked apart from canModify, so a caller's own rule cannot open the
    // routes below to another platform.
    if (!known || !canModify(row)) {
        showError(unsupported(row));
        co_return false;
    }
    const QString accountKey = R::trimmed(row, "accountKey");
    const QString symbol = R::firstPresentText(row, {"rawSymbol", "symbol"}).trimmed().toUpper();
    const QString side = R::upperTrimmed(row, "side");
    const QString timeInForce = R::present(row, "timeInForce") ? R::trimmed(row, "timeInForce") : QStringLiteral("GTC");
    const double currentTp = number(row, "takeProfitPrice");
    const double currentSl = number(row, "stopLossPrice");
    // A clear beats a typed price, and a typed price beats the current one. With TP 70000 on the
    // row and only an SL of 58000 typed, newTp is 70000 and newSl is 58000; 0 means the side is to
    // be absent.
    const double newTp = intent.clearTp ? 0 : intent.tp.value_or(currentTp);
    const double newSl = intent.clearSl ? 0 : intent.sl.value_or(currentSl);
    if (!std::isfinite(newTp) || !std::isfinite(newSl) || newTp < 0 || newSl < 0) {
        showError(tr("invalid_price_or_quantity"));
        co_return false;
    }
    // Typing the current price again is no change, and a clear counts only if there was a price.
    const bool tpChanged = (intent.clearTp && currentTp > 0) || (intent.tp && std::abs(newTp - currentTp) > kTolerance);
    const bool slChanged = (intent.clearSl && currentSl > 0) || (intent.sl && std::abs(newSl - currentSl) > kTolerance);
    if (!tpChanged && !slChanged)
        co_return true;
    if (accountKey.isEmpty() || symbol.isEmpty() || (side != QLatin1String("BUY") && side != QLatin1String("SELL"))) {
        showError(tr("missing_account_symbol_or_side_cannot_modify_tpsl"));
        co_return false;
    }
    const std::optional<OrderAccount> account =
        callbacks.resolveAccount ? callbacks.resolveAccount(accountKey) : std::optional<OrderAccount>();
    // Only placing a new order uses the account object; the update and cancel calls go by
    // accountKey. A missing account still stops every route before anything is sent.
    if (!account) {
        showError(tr("account_not_found_cannot_modify_tpsl"));
        co_return false;
    }
    const double orderPrice = number(row, "price");
    const double explicitTrigger = callbacks.resolveExplicitTrigger
        ? callbacks.resolveExplicitTrigger(row)
        : SpotOpenOrderDisplaySupport::resolveExplicitTriggerPrice(row);
    const double remaining = callbacks.resolveRemainingQty ? callbacks.resolveRemainingQty(row) : resolveRemainingQty(row);
    // The negated comparison also refuses NaN.
    if (!(remaining > 0) || !std::isfinite(remaining)) {
        showError(tr("invalid_remaining_qty_cannot_modify_tpsl"));
        co_return false;
    }
    // Here nullopt means the side is untouched, while 0 means it is being cleared.
    const std::optional<double> pendingTp = tpChanged ? std::optional(newTp) : std::nullopt;
    const std::optional<double> pendingSl = slChanged ? std::optional(newSl) : std::nullopt;
    TradingOrderOperations& ops = TradingOrderOperations::current();

    if (exchange != QLatin1String("BITGET")) {
        // Taken before the first co_await and released by the destructor on every way out of this
        // block, exceptions included.
        table_use_case::SharedLock lock(row);
        if (!lock.taken()) {
            showError(tr("trade_line_order_busy"));
            co_return false;
        }
        const TradeLineEntity view{Json(row)};
        ops.showProgressMask();
        // The pending prices are set before the request. A failure takes back just the changed
        // sides; on success the same values go to syncTradeLineOverrides.
        if (callbacks.setPendingTpSl)
            callbacks.setPendingTpSl(row, pendingTp, pendingSl);
        // OKX takes only the changed sides; Binance and Bybit both (0 = none).
        const bool okx = exchange == QLatin1String("OKX");
        // If only the SL changes to 58000 beside a TP of 70000, OKX gets 58000 and nullopt, Bybit
        // gets 58000 and 70000.
        const std::optional<double> sentSl = okx ? pendingSl : std::optional(newSl);
        const std::optional<double> sentTp = okx ? pendingTp : std::optional(newTp);
        // SL goes before TP in this call, the reverse of the callbacks' order. Both have the same
        // type, so a swap would compile.
        const OrderResult r =
            co_await ops.updateSpotOpenOrderTpSlByAccountKey(platform, accountKey, row, symbol, sentSl, sentTp);
        if (r.success) {
            if (callbacks.syncTradeLineOverrides)
                callbacks.syncTradeLineOverrides(view, pendingTp, pendingSl);
            ops.playOpenPosition();
            ops.hideProgressMask();
            co_return true;
        }
        ops.playError();
        if (callbacks.clearPendingTpSl)
            callbacks.clearPendingTpSl(row, tpChanged, slChanged);
        ops.hideProgressMask();
        showError(table_use_case::failureText(messageOr(r, "modify_spot_open_order_tpsl_failed")));
        co_return false;
    }

    const OrderTypeKind kind =
        callbacks.resolveOrderTypeKind ? callbacks.resolveOrderTypeKind(row) : resolveOrderTypeKindForModify(row);
    // Clearing a side rules out the in-place update, even for a plain limit order; such an order
    // is cancelled and placed again without that side.
    const bool inPlace = kind == OrderTypeKind::limit && !(explicitTrigger > 0) && !R::isTrue(row, "isPlan")
        && !R::isTrue(row, "isAlgo") && !intent.clearTp && !intent.clearSl;
    OrderRequest replacement;
    // The new order is prepared and checked before the lock and the cancel, so a refusal here
    // leaves the original untouched.
    if (!inPlace) {
        // An order with neither a price nor a trigger is never placed again as a market order.
        if (!(orderPrice > 0) && !(explicitTrigger > 0)) {
            showError(tr("spot_order_without_price_cannot_rebuild"));
            co_return false;
        }
        replacement.platform = platform;
        replacement.symbol = symbol;
        replacement.marketType = OrderMarketType::spot;
        replacement.side = side == QLatin1String("BUY") ? OrderSide::buy : OrderSide::sell;
        replacement.type = kind;
        // Only the unfilled part is placed again: 0.6 for an order of 1 with 0.4 executed.
        replacement.quantity = remaining;
        replacement.quantityUnit = OrderQuantityUnit::base;
        if (orderPrice > 0)
            replacement.price = orderPrice;
        if (explicitTrigger > 0)
            replacement.triggerPrice = explicitTrigger;
        if (!timeInForce.isEmpty())
            replacement.timeInForce = timeInForce;
        // Both target prices are set, including an unchanged one, since the new order has to carry
        // it too. A cleared side is 0 and is left out.
        if (newTp > 0)
            replacement.extra["tp_trigger_price"] = newTp;
        if (newSl > 0)
            replacement.extra["sl_trigger_price"] = newSl;
    }
    table_use_case::SharedLock lock(row);
    if (!lock.taken()) {
        showError(tr("trade_line_order_busy"));
        co_return false;
    }
    ops.showProgressMask();
    QString failure;
    if (inPlace) {
        if (callbacks.setPendingTpSl)
            callbacks.setPendingTpSl(row, pendingTp, pendingSl);
        const OrderResult r = co_await ops.updateSpotOpenOrderTpSlByAccountKey(platform, accountKey, row, symbol,
                                                                               std::optional(newSl), std::optional(newTp));
        if (!r.success) {
            if (callbacks.clearPendingTpSl)
                callbacks.clearPendingTpSl(row, tpChanged, slChanged);
            failure = messageOr(r, "modify_spot_open_order_tpsl_failed");
        }
    } else {
        // Cancel comes first, and a failed cancel stops here, so that the original and its
        // replacement do not both stand for the same quantity.
        const OrderResult c = co_await ops.cancelSpotOrderByAccountKey(accountKey, row);
        if (!c.success) {
            failure = messageOr(c, "cancel_original_spot_order_failed");
        } else {
            const OrderResult placed = co_await ops.submitOrder(*account, replacement);
            if (!placed.success && table_use_case::outcomeUnknown(placed)) {
                // Without a verdict the new order may stand: it is looked up, never said to be missing.
                failure = tr("order_outcome_unknown_looking_up");
                ops.scheduleSpotOrdersRefresh(accountKey);
            } else if (!placed.success) {
                // The original is already cancelled at this point, so the spot orders are
                // refreshed even though no new order was placed.
                failure = messageOr(placed, "rebuild_spot_order_failed");
                ops.scheduleSpotOrdersRefresh(accountKey);
            }
        }
    }
    // An empty failure text is the success signal, so a failing branch above must set a text.
    if (failure.isEmpty()) {
        ops.playOpenPosition();
        ops.hideProgressMask();
        co_return true;
    }
    ops.playError();
    ops.hideProgressMask();
    showError(table_use_case::failureText(failure));
    co_return false;
}

} // namespace morvi
