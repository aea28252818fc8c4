/*
 * Turns the order intents of one blueprint run into app notifications.
 * publishBlueprintOrderNotifications walks the result and builds a request for each intent, and
 * the builder returns none for order types it does not announce and for closes that found no
 * position. The status text decides title, level and summary together, so a new status has to be
 * considered in all three. The functions hold no state of their own; texts come from the
 * translation lookup at the time of the call.
 */
#include "blueprint_app/services/blueprint_order_notifications.h"

#include <cmath>

#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "common/services/notification/app_notification_service.h"

namespace morvi {

namespace {
Json text(const QString& s)
{
    return Json(s.toStdString());
}
} // namespace

// Fixed notation with 2 decimals from 1000 up and 8 below, then without trailing zeros: 0.5 gives
// "0.5", 12 gives "12" and 1500.256 gives "1500.26". Zero, NaN and infinity all give "0".
QString blueprintCompactNumber(double value)
{
    if (value == 0 || !std::isfinite(value))
        return QStringLiteral("0");
    QString out = QString::number(value, 'f', std::fabs(value) >= 1000 ? 2 : 8);
    static const QRegularExpression trailing(QStringLiteral("\\.?0+$"));
    // The point is required because the pattern would otherwise eat the zeros of a whole number
    // and turn "100" into "1".
    if (out.contains(u'.'))
        out.remove(trailing);
    return out;
}

// All three must hold: a close order, a skipped status and a reason that says there was no
// position. A close skipped for another reason is still announced.
bool shouldSilenceBlueprintOrderNotification(const BlueprintRuntimeOrderIntent& intent)
{
    if (intent.orderType.trimmed().toLower() != QLatin1String("close_position"))
        return false;
    if (!intent.status.trimmed().toUpper().contains(QLatin1String("SKIPPED")))
        return false;
    const QString reason = intent.reason.trimmed();
    // The reason may arrive as the translation key, as the English sentence or already translated,
    // so each form is compared. The last one matches the language in use now.
    return reason == QLatin1String("runtime_gateway_no_position_to_close")
        || reason == QLatin1String("No open position to close.")
        || reason == lookUpText(QStringLiteral("runtime_gateway_no_position_to_close"));
}

std::optional<AppNotificationRequest> blueprintOrderNotificationRequest(const BlueprintTradeMount& mount,
                                                                        const BlueprintRuntimeOrderIntent& intent,
                                                                        qint64 timeMs,
                                                                        const BlueprintMountRuntimeBinding& binding)
{
    if (shouldSilenceBlueprintOrderNotification(intent))
        return std::nullopt;
    const QString type = intent.orderType.trimmed().toLower();
    // Only these two types and the close are announced; another order type yields no notification,
    // whatever its status.
    const bool open = type == QLatin1String("place_market") || type == QLatin1String("place_limit");
    const bool close = type == QLatin1String("close_position");
    if (!open && !close)
        return std::nullopt;
    const QString status = intent.status.trimmed().toUpper();
    // FILLED must stand at the start, so that a status such as "UNFILLED" does not pass for
    // success, while ACCEPTED may stand anywhere in the text.
    const bool accepted = status.startsWith(QLatin1String("FILLED")) || status.contains(QLatin1String("ACCEPTED"));
    // Sent without a verdict: it may stand on the exchange, so it is no failure.
    const bool unknown = status == QLatin1String("LIVE_PENDING");
    // Two by three outcomes give six keys, for example "blueprint_order_notification_open_success"
    // for a filled market order. Each combination needs its translation.
    const QString titleKey = QStringLiteral("blueprint_order_notification_%1_%2")
                                 .arg(open ? QStringLiteral("open") : QStringLiteral("close"),
                                      accepted  ? QStringLiteral("success")
                                      : unknown ? QStringLiteral("unknown")
                                                : QStringLiteral("failed"));
    // An intent without a symbol is shown under the mount's. The order map below keeps the
    // intent's own text, so there it can be blank while the notification has a symbol.
    const QString symbol = intent.symbol.trimmed().isEmpty() ? mount.symbol() : intent.symbol;
    const QString reasonKey = intent.reason.trimmed();
    const QString reason = reasonKey.isEmpty() ? QString() : lookUpText(reasonKey);
    // A fill price of 0 or less means there is none to show: with fill 0 and requested 101.5, the
    // message says 101.5.
    const double price = intent.fillPrice > 0 ? intent.fillPrice : intent.requestedPrice;
    const QString message = lookUpTextWithParams(QStringLiteral("blueprint_order_notification_message"),
                                                 {{QStringLiteral("symbol"), symbol},
                                                  {QStringLiteral("side"), intent.side},
                                                  {QStringLiteral("qty"), blueprintCompactNumber(intent.qty)},
                                                  {QStringLiteral("price"), blueprintCompactNumber(price)},
                                                  {QStringLiteral("status"), intent.status}});
    AppNotificationRequest r;
    r.type = close ? AppNotificationType::closePosition : AppNotificationType::openPosition;
    r.title = lookUpText(titleKey);
    // The reason goes on a second line, and only when there is one, so a plain fill keeps a single
    // line.
    r.body = reason.isEmpty() ? message
                              : message + u'\n'
            + lookUpTextWithParams(QStringLiteral("blueprint_order_notification_reason"), {{QStringLiteral("reason"), reason}});
    r.summary = symbol + QStringLiteral(" · ") + intent.side + QStringLiteral(" · ")
        + (accepted ? QStringLiteral("OK") : intent.status);
    // Tested in this order, so an accepted status wins over the rest. A skipped order has the
    // title for failure but is shown as a warning, since only what is left counts as an error.
    r.level = accepted                                  ? AppNotificationLevel::success
        : unknown || status.contains(QLatin1String("SKIPPED")) ? AppNotificationLevel::warning
                                                      : AppNotificationLevel::error;
    r.source = lookUpTextWithParams(QStringLiteral("blueprint_order_notification_source"),
                                    {{QStringLiteral("blueprint"), mount.blueprintName()}, {QStringLiteral("mount"), mount.id()}});
    r.symbol = symbol;
    r.accountKey = binding.accountKey;
    r.createdAtMs = timeMs;
    JsonObject order;
    // The intent's fields are stored untrimmed and unformatted, so that a reader of the metadata
    // gets the values themselves and not the shortened ones from the message.
    order["intentId"] = text(intent.intentId);
    order["sourceNodeId"] = text(intent.sourceNodeId);
    order["symbol"] = text(intent.symbol);
    order["side"] = text(intent.side);
    order["qty"] = intent.qty;
    order["requestedPrice"] = intent.requestedPrice;
    order["fillPrice"] = intent.fillPrice;
    order["orderType"] = text(intent.orderType);
    order["status"] = text(intent.status);
    order["reason"] = text(intent.reason);
    order["realizedPnl"] = intent.realizedPnl;
    order["fee"] = intent.fee;
    order["extra"] = intent.extra;
    JsonObject meta;
    meta["type"] = "blueprint_order";
    // Chosen by the same flag as r.type above; the two must name the same kind.
    meta["notificationType"] = close ? "closePosition" : "openPosition";
    meta["mountId"] = text(mount.id());
    meta["blueprintId"] = text(mount.blueprintId());
    meta["runtimeMode"] = text(blueprintTradeMountName(mount.runtimeMode()));
    meta["accountKey"] = text(binding.accountKey);
    meta["marketType"] = text(blueprintTradeMountName(binding.marketType));
    meta["symbol"] = text(symbol);
    meta["order"] = std::move(order);
    r.metadata = std::move(meta);
    // The title follows a language switch while the card is shown.
    attachNotificationTextKeys(r.textKeys, titleKey, {}, {}, {});
    return r;
}

// Sends one notification per intent, in the order of the run, all with the result's time. Intents
// for which the builder returns none are passed over and do not stop the rest.
void publishBlueprintOrderNotifications(const BlueprintTradeMount& mount, const BlueprintRuntimeExecuteResult& result,
                                        const BlueprintMountRuntimeBinding& binding)
{
    if (result.orderIntents.empty())
        return;
    for (const BlueprintRuntimeOrderIntent& intent : result.orderIntents)
        if (std::optional<AppNotificationRequest> r = blueprintOrderNotificationRequest(mount, intent, result.timeMs, binding))
            AppNotificationService::to().notify(*r);
}

} // namespace morvi
