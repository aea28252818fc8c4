/*
 * Closes a futures position or cancels an open order from a table row through OrderService. Both
 * use cases keep the same order: check the row, ask the table whether it is busy, take the shared
 * lock, find the service, mark the row busy, await the answer, then mark it idle again. Success
 * publishes a notification; a refused request plays the error sound and shows the message. The
 * close first settles whether its quantity is in contracts, since that flag goes out with the
 * request.
 */
#include "common/trading/table_order_use_cases.h"

#include <cmath>
#include <exception>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/audio_service.h"
#include "common/services/notification/trading_notification_publisher.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/trading/futures_trade_protection_support.h"
#include "common/trading/private/table_use_case_support.h"
#include "common/trading/trade_line_interaction_coordinator.h"
#include "global/service_registry.h"

namespace morvi {

namespace R = OrderRowRules;
using table_use_case::SharedLock;

namespace {

QString tr(const char* key)
{
    return lookUpText(QString::fromLatin1(key));
}

void playError()
{
    if (auto* audio = tryFind<AudioService>())
        audio->playError();
}

// Title and message are taken by value so that they live in this coroutine's frame. The callbacks
// are only referenced, so the caller must keep them alive until the await ends, as both use cases
// do with their own parameter.
QCoro::Task<void> showError(const TableOrderCallbacks& c, QString title, QString message)
{
    if (c.showError)
        co_await c.showError(std::move(title), TradeLineInteractionCoordinator::displayError(message));
}

void mark(const TableOrderCallbacks& c, const JsonObject& row, bool busy, bool partial = false)
{
    if (c.setBusy)
        c.setBusy(row, busy, partial);
}

QString messageOr(const OrderResult& r)
{
    const QString m = r.message.value_or(QString()).trimmed();
    return m.isEmpty() ? tr("please_retry_later") : m;
}

} // namespace

// Returns nullopt when the unit cannot be told, and the close is then refused. An OKX row without
// a unit counts as contracts. An HTX row without unit or flag goes by size: 5 is read as
// contracts, 0.5 as base. A contract flag wins over a base unit. For other platforms the answer is
// false whatever the row says.
std::optional<bool> FuturesPositionCloseUseCase::quantityInContracts(const JsonObject& row, double closeQuantity)
{
    const QString platform = R::platformOf(row);
    const QString unit = R::trimmed(row, "qtyUnit").toLower();
    const bool contractFlag = R::isTrue(row, "quantityInContract") || R::isTrue(row, "htxQuantityInContract")
        || unit == QLatin1String("contract") || unit == QLatin1String("contracts") || unit == QLatin1String("cont");
    const bool baseUnit = unit == QLatin1String("base") || unit == QLatin1String("coin");
    if (platform == QLatin1String("OKX") || platform == QLatin1String("HTX")) {
        // The unit the row states decides; a unit that is neither is not guessed.
        if (!unit.isEmpty() && !contractFlag && !baseUnit)
            return std::nullopt;
        if (platform == QLatin1String("OKX"))
            return contractFlag || unit.isEmpty();
        return contractFlag || (unit.isEmpty() && closeQuantity >= 1);
    }
    return false;
}

QCoro::Task<bool> FuturesPositionCloseUseCase::execute(FuturesPositionCloseIntent intent,
                                                       TableOrderCallbacks callbacks) const
{
    const JsonObject& row = intent.row;
    const QString accountKey = R::text(row, "accountKey");
    const QString symbol = R::text(row, "symbol");
    // The sign is dropped, so a qty of -3 is a position of 3. The override is treated the same
    // way.
    const double position = std::abs(R::toDouble(row.contains("qty") ? row.at("qty") : Json()));
    const double quantity = intent.quantityOverride ? std::abs(*intent.quantityOverride) : position;
    const QString title = intent.closeAll ? tr("close_position_failed") : tr("partial_close_position_failed");
    if (accountKey.isEmpty() || symbol.isEmpty() || !std::isfinite(quantity) || !(quantity > 0)) {
        co_await showError(callbacks, title, tr("missing_account_symbol_quantity_cannot_close"));
        co_return false;
    }
    // The margin absorbs floating-point noise: 0.1 + 0.2 against a position of 0.3 passes, while
    // 0.31 is refused.
    if (quantity - position > 1e-8) {
        co_await showError(callbacks, title, tr("close_quantity_cannot_exceed_position"));
        co_return false;
    }
    // The unit is settled on the quantity to be closed, not on the whole position, which matters
    // for the HTX size rule.
    const std::optional<bool> inContracts = quantityInContracts(row, quantity);
    if (!inContracts) {
        co_await showError(callbacks, title, tr("close_quantity_unit_unknown"));
        co_return false;
    }
    // A row the table already marks busy is left without a message, unlike a row whose lock is
    // held elsewhere, which gets an alert.
    if (callbacks.isBusy && callbacks.isBusy(row))
        co_return false;
    // Held until the coroutine ends, so it also covers the TP/SL cleanup and the error alert
    // below. The destructor releases it on return and on an exception.
    SharedLock lock(row);
    if (!lock.taken()) {
        co_await showError(callbacks, title, tr("trade_line_order_busy"));
        co_return false;
    }
    auto* orders = tryFind<OrderService>();
    if (!orders) {
        co_await showError(callbacks, title, tr("please_retry_later"));
        co_return false;
    }
    // Set only after the last early refusal, so none of those returns leaves the row busy. From
    // here on each way out has to clear the mark itself.
    mark(callbacks, row, true, intent.fromPartialAction);
    const QString mode = R::firstPresentText(row, {"productType", "mode"}).trimmed();
    const QString positionSide = R::text(row, "positionSide");
    const QString side = R::text(row, "side");
    // Named, not conditional expressions inside the awaited call (GCC frees those twice in a coroutine).
    const std::optional<QString> sentMode = mode.isEmpty() ? std::nullopt : std::optional(mode);
    const std::optional<QString> sentPositionSide =
        positionSide.isEmpty() ? std::nullopt : std::optional(positionSide);
    const bool sentInContracts = *inContracts;
    OrderResult result;
    try {
        result = co_await orders->closeFuturesPositionByAccountKey(accountKey, intent.closeAll, sentMode,
                                                                   sentPositionSide, sentInContracts, quantity, side,
                                                                   symbol);
    } catch (...) {
        // The mark is cleared before the exception goes on to the caller, or the row would stay
        // busy.
        mark(callbacks, row, false);
        throw;
    }
    if (result.success) {
        // Only a full close on Binance removes the position's TP/SL orders here; after a partial
        // close they stay, since part of the position is still open.
        if (R::platformOf(row) == QLatin1String("BINANCE") && intent.closeAll) {
            try {
                co_await FuturesTradeProtectionSupport::cancelBinancePositionTpSlOrders(
                    accountKey, true, true, positionSide, side, R::trimmed(row, "slAlgoId"),
                    R::trimmed(row, "slClientAlgoId"), false, symbol, R::trimmed(row, "tpAlgoId"),
                    R::trimmed(row, "tpClientAlgoId"));
            } catch (const std::exception& e) {
                // The position is already closed by now, so a failed cleanup is logged and the
                // close still counts as a success.
                qDebug().noquote() << "[FuturesPositionClose][tpsl-cancel-error] error=" << e.what();
            }
        }
        PositionClosedFields fields;
        fields.accountKey = accountKey;
        fields.closeAll = intent.closeAll;
        fields.metadata = Json(JsonObject{{"entry", "futures_position_close"}});
        fields.platform = R::platformOf(row);
        fields.positionSide = positionSide;
        fields.side = side;
        // This is the requested quantity, not an amount reported back by the exchange.
        fields.quantity = quantity;
        fields.source = tr("close_order_label");
        fields.symbol = symbol;
        TradingNotificationPublisher::notifyPositionClosed(fields);
        mark(callbacks, row, false);
        co_return true;
    }
    playError();
    // The alert is awaited before the mark is cleared, so the row stays busy and locked until
    // showError has finished.
    co_await showError(callbacks, title, messageOr(result));
    mark(callbacks, row, false);
    co_return false;
}

// The account key is the only field checked here; the whole row goes to the service, which has to
// find the order from it. The result is true only if the service reports success, and a busy row
// gives false without an alert.
QCoro::Task<bool> OpenOrderCancelUseCase::execute(OpenOrderCancelIntent intent, TableOrderCallbacks callbacks) const
{
    const JsonObject& row = intent.row;
    const QString accountKey = R::trimmed(row, "accountKey");
    const QString title = tr("cancel_failed");
    if (accountKey.isEmpty()) {
        co_await showError(callbacks, title, tr("missing_account_info_cannot_cancel"));
        co_return false;
    }
    if (callbacks.isBusy && callbacks.isBusy(row))
        co_return false;
    SharedLock lock(row);
    if (!lock.taken()) {
        co_await showError(callbacks, title, tr("trade_line_order_busy"));
        co_return false;
    }
    auto* orders = tryFind<OrderService>();
    if (!orders) {
        co_await showError(callbacks, title, tr("please_retry_later"));
        co_return false;
    }
    // As with the close, the refusals come first, so only the paths after this line have to clear
    // the mark.
    mark(callbacks, row, true);
    OrderResult result;
    try {
        // Every kind other than spot takes the futures call, so a new kind would need its own
        // branch here.
        if (intent.kind == OpenOrderCancelKind::spot)
            result = co_await orders->cancelSpotOrderByAccountKey(accountKey, row);
        else
            result = co_await orders->cancelFuturesOrderByAccountKey(accountKey, row);
    } catch (...) {
        mark(callbacks, row, false);
        throw;
    }
    if (result.success) {
        // The notice gets the order row as it was when the cancel was requested.
        TradingNotificationPublisher::notifyOpenOrderCanceled(
            accountKey, Json(JsonObject{{"entry", "open_order_cancel_use_case"}}), Json(row), tr("cancel_order"));
        mark(callbacks, row, false);
        co_return true;
    }
    playError();
    // The row remains busy and locked while this alert is awaited, which holds off a second cancel
    // of the same order.
    co_await showError(callbacks, title, messageOr(result));
    mark(callbacks, row, false);
    co_return false;
}

} // namespace morvi
