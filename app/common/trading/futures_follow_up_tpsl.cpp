/*
 * Holds back an order's follow-up legs until a look-up finds the main order, then submits them one
 * by one. The coroutine first waits while the service lists the main order's client id as pending,
 * then asks for the order itself, retrying failed look-ups. If the order is not found, no leg is
 * sent and a notice goes out; refused legs are gathered into one closing notice. The order service
 * may go away at any suspension, so it is checked again after each one.
 */
#include "common/trading/futures_follow_up_tpsl.h"

#include <QDebug>
#include <QPointer>

#include "common/i18n/translation.h"
#include "common/services/notification/app_notification_service.h"
#include "common/services/order_service.h"
#include "common/utils/number_format_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi::FuturesFollowUpTpSl {

namespace {

TextParams orderParams(const OrderRequest& main)
{
    return {{QStringLiteral("side"), orderSideWire(main.side)},
            {QStringLiteral("quantity"), NumberFormatUtils::formatPlain(main.quantity)},
            {QStringLiteral("symbol"), main.symbol},
            {QStringLiteral("platform"), main.platform}};
}

// A notice that stays until the trader dismisses it.
void tellUntilDismissed(const QString& accountKey, const OrderRequest& main, const QString& bodyKey,
                        const TextParams& params)
{
    // Without a registered notification service the notice is dropped silently, and the caller
    // carries on.
    auto* notices = tryFind<AppNotificationService>();
    if (!notices)
        return;
    AppNotificationRequest r;
    r.type = AppNotificationType::system;
    r.level = AppNotificationLevel::error;
    r.title = lookUpText(QStringLiteral("take_profit_loss_setting_failed"));
    r.body = lookUpTextWithParams(bodyKey, params);
    r.source = QStringLiteral("order");
    r.symbol = main.symbol;
    r.accountKey = accountKey;
    r.metadata = JsonObject{{"untilDismissed", true}, {"clientOrderId", main.clientOrderId.value_or(QString()).toStdString()}};
    // The keys and parameters go along with the rendered text, so both must be built from the same
    // bodyKey and params.
    attachNotificationTextKeys(r.textKeys, QStringLiteral("take_profit_loss_setting_failed"), bodyKey, params);
    notices->notify(std::move(r));
}

} // namespace

QCoro::Task<void> placeOnceLive(OrderService& service, QString accountKey, OrderRequest main, qint64 writeStartedAtMs,
                                std::vector<OrderRequest> legs)
{
    // The reference could dangle once the coroutine suspends; the QPointer turns null when the
    // service is destroyed. The other arguments are taken by value and live in the coroutine
    // frame.
    QPointer<OrderService> orders(&service);
    const QString clientId = main.clientOrderId.value_or(QString()).trimmed();
    qDebug().noquote() << "[CreateOrder][follow-up-tpsl][wait] accountKey=" + accountKey + " symbol=" + main.symbol
                              + " clientOrderId=" + clientId + " legs=" + QString::number(legs.size());
    // The store's look-ups settle the outcome; meanwhile nothing is sent.
    while (orders && !clientId.isEmpty() && orders->pendingOutcomeClientIds().contains(clientId))
        co_await sleepFor(kWatchMs);
    if (!orders)
        co_return;
    // Settled: live, or not placed. One look-up of its own tells which (a failed one is tried again).
    OrderRequest probe = main;
    // Set on a copy, so main stays as submitted for the notices below.
    probe.extra["outcomeSinceMs"] = writeStartedAtMs;
    OrderLookupResult found;
    for (int i = 0; i < kLookupTries; ++i) {
        found = co_await orders->lookupOrderByAccountKey(accountKey, probe);
        if (!orders)
            co_return;
        if (found.state != OrderLookupResult::State::failed)
            break;
        // The pause grows with each failed try: one, two, then three times kWatchMs.
        co_await sleepFor(kWatchMs * (i + 1));
        if (!orders)
            co_return;
    }
    qDebug().noquote() << "[CreateOrder][follow-up-tpsl][settled] clientOrderId=" + clientId
                              + " lookup=" + QString::number(int(found.state));
    // A look-up that still fails after the last try ends here too, so legs are sent only on a
    // positive find.
    if (found.state != OrderLookupResult::State::found) {
        tellUntilDismissed(accountKey, main, QStringLiteral("follow_up_tpsl_main_not_found"), orderParams(main));
        co_return;
    }
    QStringList refused;
    // A refused leg does not stop the ones after it.
    for (const OrderRequest& leg : legs) {
        const OrderResult r = co_await orders->submitOrderByAccountKey(accountKey, leg);
        if (!orders)
            co_return;
        // A leg without a verdict shows as its own pending row, looked up by its client id.
        if (r.success || r.delivery == OrderDelivery::unknown)
            continue;
        const QString why = r.message.value_or(QString()).trimmed();
        refused << (why.isEmpty() ? lookUpText(QStringLiteral("manual_place_order")) : why);
    }
    if (!refused.isEmpty()) {
        TextParams params = orderParams(main);
        // Two refusals "A" and "B" read "A; B" in a single notice.
        params.push_back({QStringLiteral("message"), refused.join(QStringLiteral("; "))});
        tellUntilDismissed(accountKey, main, QStringLiteral("follow_up_tpsl_legs_not_applied"), params);
    }
}

} // namespace morvi::FuturesFollowUpTpSl
