/*
 * Turns the create-order window's inputs into an order request, sends it and reports the result.
 * submitFutures and submitSpot drive this: each has a prepare function check the inputs and build
 * a SubmitPlan, or show an alert and stop, before anything is sent. The reply is sorted into
 * unknown, refused or accepted. Take-profit and stop-loss prices travel inside the main order, are
 * registered with the order service, or follow as separate leg orders, by exchange and order type.
 * The window's submitting flag admits one submission at a time, and a QPointer tells whether the
 * window outlived a co_await.
 */
#include "pages/window/create_order/create_order_submission.h"

#include <cmath>
#include <vector>

#include <QDebug>
#include <QPointer>
#include <QStringList>

#include "common/i18n/translation.h"
#include "common/services/audio_service.h"
#include "common/services/config_service.h"
#include "common/services/notification/trading_notification_publisher.h"
#include "common/services/order_config_service.h"
#include "common/services/order_service.h"
#include "common/trading/futures_follow_up_tpsl.h"
#include "common/trading/futures_quantity_validation.h"
#include "common/widgets/input_widget.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/window/create_order/create_order_controller.h"
#include "pages/window/create_order/create_order_outcomes.h"

namespace morvi {

namespace {

QString text(const Json& obj, std::string_view key)
{
    return JsonRead::str(obj, key).trimmed();
}

// NaN and infinity are rejected along with zero and negatives, so a value that passes can be used
// as a price, a quantity or a divisor.
bool positive(double v)
{
    return std::isfinite(v) && v > 0;
}

QString txt(const QString& key)
{
    return lookUpText(key);
}

QString trp(const QString& key, const TextParams& params)
{
    return lookUpTextWithParams(key, params);
}

} // namespace

CreateOrderSubmission::CreateOrderSubmission(CreateOrderController& window, CreateOrderOutcomes& outcomes)
    : m_c(window)
    , m_outcomes(outcomes)
{
}

namespace {

// Releases the window's one-submission guard when a submission ends, however it ends.
struct SubmitGuard
{
    // A QPointer turns null when the window is destroyed, so the guard may outlive it inside a
    // suspended coroutine.
    QPointer<CreateOrderController> c;
    ~SubmitGuard()
    {
        // A closing window keeps its flag set, so a further click during the close still finds a
        // submission running and does nothing.
        if (c && !c->isClosingWindow())
            c->submitting.set(false);
    }
};

// The smallest order value a spot symbol row allows (its NOTIONAL or MIN_NOTIONAL filter, else the
// row's own minimum); none when it names none.
std::optional<double> spotMinNotionalOf(const JsonObject& row)
{
    const Json rowJson(row);
    // The exchange filters sit in the row's "extra" value and have to be parsed before they can be
    // searched. The candidates below are tried in order, the exchange's own filters ahead of the
    // row's columns.
    const Json filters = ConfigService::parseSymbolExtra(JsonRead::field(rowJson, "extra"));
    for (const Json* c : {JsonRead::find(JsonRead::field(filters, "NOTIONAL"), "minNotional"),
                          JsonRead::find(JsonRead::field(filters, "MIN_NOTIONAL"), "minNotional"),
                          JsonRead::find(JsonRead::field(filters, "MIN_NOTIONAL"), "notional"),
                          JsonRead::find(rowJson, "min_notional"),
                          JsonRead::find(rowJson, "min_trade") ? JsonRead::find(rowJson, "min_trade")
                                                               : JsonRead::find(rowJson, "minTrade")}) {
        // A missing or null candidate passes the search on to the next one, and so does text that
        // does not parse as a number.
        if (!c || c->is_null())
            continue;
        bool ok = c->is_number();
        const double d = ok ? JsonRead::asNumOpt(*c).value_or(0) : JsonRead::asStr(*c).trimmed().toDouble(&ok);
        // The first candidate that reads as a number settles the answer. With a NOTIONAL value of
        // "10" the result is 10 whatever the later ones hold, and a zero or negative value there
        // means no minimum.
        if (ok)
            return d > 0 ? std::optional<double>(d) : std::nullopt;
    }
    return std::nullopt;
}

// Stop kinds are the ones that need a trigger price and a conditional type, for both futures and
// spot.
bool isStopKind(OrderTypeKind k)
{
    return k == OrderTypeKind::marketStopLoss || k == OrderTypeKind::limitStopLoss;
}

// These kinds need a typed limit price. limitStopLoss belongs to this group and to the stop group,
// so it needs both prices.
bool isLimitLikeKind(OrderTypeKind k)
{
    return k == OrderTypeKind::limit || k == OrderTypeKind::limitStopLoss;
}

// The side and the trigger's position against the market decide the name. With the market at 100,
// a sell triggered at 110 is TAKE_PROFIT and at 90 is STOP; a buy is the mirror image, STOP at 110
// and TAKE_PROFIT at 90. A market stop adds _MARKET, so that sell at 90 becomes STOP_MARKET.
QString conditionalType(bool sell, double trigger, double current, OrderTypeKind kind)
{
    QString t;
    if (sell)
        t = trigger > current ? QStringLiteral("TAKE_PROFIT") : QStringLiteral("STOP");
    else
        t = trigger >= current ? QStringLiteral("STOP") : QStringLiteral("TAKE_PROFIT");
    if (kind == OrderTypeKind::marketStopLoss)
        t += QStringLiteral("_MARKET");
    return t;
}

// Builds the notification from the request alone. The order id is known only from the reply, so
// announceSubmitted fills it in afterwards, and optional texts that were not set become empty
// strings.
SubmittedOrderFields notificationFields(const OrderRequest& r)
{
    SubmittedOrderFields f;
    f.platform = r.platform;
    f.symbol = r.symbol;
    f.marketType = r.isFutures() ? SubmittedOrderFields::MarketType::futures : SubmittedOrderFields::MarketType::spot;
    f.side = r.side == OrderSide::buy ? SubmittedOrderFields::Side::buy : SubmittedOrderFields::Side::sell;
    f.orderType = orderEnumName(r.type);
    f.quantity = r.quantity;
    f.quantityUnit = r.quantityUnit == OrderQuantityUnit::quote ? SubmittedOrderFields::QuantityUnit::quote
                                                                : SubmittedOrderFields::QuantityUnit::base;
    f.clientOrderId = r.clientOrderId.value_or(QString());
    f.mode = r.mode.value_or(QString());
    f.extras = r.extra;
    return f;
}

// The first non-empty value of `keys` in a reply: its top level, then "result", then "data" (a map, or
// the first map of a list); else `fallback`.
QString extractFieldFromResultRaw(const std::optional<Json>& raw, std::initializer_list<std::string_view> keys,
                                  const QString& fallback = {})
{
    if (raw && raw->is_object()) {
        // The order of this list is the search priority: the keys are all tried on one level
        // before the next level is looked at. A reply whose top level has no id but whose data is
        // a list starting with {"ordId": "7"} yields "7".
        std::vector<Json> levels{*raw};
        if (const Json r = JsonRead::field(*raw, "result"); r.is_object())
            levels.push_back(r);
        const Json data = JsonRead::field(*raw, "data");
        if (data.is_object())
            levels.push_back(data);
        else if (data.is_array() && !data.as_array().empty() && data.as_array().front().is_object())
            levels.push_back(data.as_array().front());
        for (const Json& level : levels)
            for (std::string_view key : keys)
                if (const QString v = JsonRead::str(level, key).trimmed(); !v.isEmpty())
                    return v;
    }
    return fallback.trimmed();
}

// What identifies one placed order for its cancel on a rollback; empty when the reply names no id.
JsonObject buildRollbackOrderFromSubmit(bool leg, const OrderRequest& request, const OrderResult& result)
{
    // Client ids fall back to what the request carried, so an order whose reply was lost or holds
    // no ids can still be named. Exchange ids have no such fallback, since they exist only in a
    // reply.
    const Json requestExtra(request.extra);
    const QString orderId = extractFieldFromResultRaw(result.raw, {"orderId", "ordId"});
    const QString clientOrderId = extractFieldFromResultRaw(
        result.raw, {"clientOrderId", "clientOrdId"},
        request.clientOrderId.value_or(QString()).trimmed().isEmpty() ? JsonRead::str(requestExtra, "newClientOrderId")
                                                                       : *request.clientOrderId);
    const QString algoId = extractFieldFromResultRaw(result.raw, {"algoId"});
    const QString clientAlgoId =
        extractFieldFromResultRaw(result.raw, {"clientAlgoId", "algoClOrdId"}, JsonRead::str(requestExtra, "clientAlgoId"));
    // An empty object tells the caller there is nothing to cancel by, and the callers leave such a
    // row out of their rollback list.
    if (orderId.isEmpty() && clientOrderId.isEmpty() && algoId.isEmpty() && clientAlgoId.isEmpty())
        return {};
    JsonObject row;
    row["platform"] = toStd(request.platform);
    row["symbol"] = toStd(request.symbol);
    row["orderId"] = toStd(orderId);
    row["clientOrderId"] = toStd(clientOrderId);
    row["algoId"] = toStd(algoId);
    row["clientAlgoId"] = toStd(clientAlgoId);
    // Marks orders to be cancelled as conditional ones: TP/SL legs, orders with an algo id from
    // the reply or the request, and main orders of a stop kind. A plain limit main order without
    // algo ids gets false.
    row["isAlgo"] = leg || !algoId.isEmpty() || !clientAlgoId.isEmpty() || isStopKind(request.type);
    row["disableGroupedCancel"] = true;
    return row;
}

// Cancels the placed orders newest first; none when all went, else the text that asks for a look.
QCoro::Task<std::optional<QString>> rollbackSubmittedOrders(OrderService& orders, QString accountKey,
                                                            std::vector<JsonObject> placed)
{
    // The account key and the rows are taken by value because a coroutine keeps its value
    // parameters across suspension, while the service is held by reference and has to outlive the
    // run.
    if (placed.empty())
        co_return std::nullopt;
    QStringList failed;
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        // One cancel is awaited before the next is sent, which keeps the newest-first order. A
        // failed cancel is noted and the loop goes on, so the remaining orders still get their
        // attempt.
        const OrderResult r = co_await orders.cancels().cancelFuturesOrderByAccountKey(accountKey, *it);
        if (!r.success) {
            const QString m = r.message.value_or(QString()).trimmed();
            failed << (m.isEmpty() ? txt(QStringLiteral("unknown_error")) : m);
        }
    }
    if (failed.isEmpty())
        co_return std::nullopt;
    // The individual reasons go to the log, while the user gets one general text asking to check
    // the orders.
    qDebug().noquote() << QStringLiteral("[CreateOrder][futures][rollback] failed=") + failed.join(QStringLiteral("；"));
    co_return txt(QStringLiteral("auto_rollback_failed_check_orders"));
}

// Separates "the exchange said no" from "nobody knows". Either sign is enough: the delivery state,
// or the marker that can stand in requestId in place of an order id. Test it before treating a
// result as a plain failure, because an unknown result also has success set to false.
bool outcomeUnknown(const OrderResult& r)
{
    return !r.success && (r.delivery == OrderDelivery::unknown || r.requestId == QLatin1String(OrderReason::outcomeUnknown));
}

// What the TP/SL legs sent after their main order came to.
struct LegsOutcome
{
    // Refused and unknown legs are kept apart because standingMessage words them differently: a
    // refused leg does not exist, while an unknown one may be live.
    QStringList refused;  // "label: message" of each refused leg
    QStringList unknown;  // labels of the legs without an answer
    QString failure;      // set when a refused leg took the group back
};

// Sends the legs one after another, each on its own. With `placed` (the main order's rollback row
// first), a refused leg takes back everything placed, newest first, and ends the run; without it the
// other leg is still sent.
QCoro::Task<LegsOutcome> sendLegs(OrderService& orders, QString accountKey, std::vector<OrderRequest> legs,
                                  std::optional<std::vector<JsonObject>> placed)
{
    LegsOutcome out;
    for (const OrderRequest& leg : legs) {
        const OrderResult legResult = co_await orders.submitOrderByAccountKey(accountKey, leg);
        // The label is derived from the leg's own algoOrderType, so whoever builds a leg has to
        // set that key; anything not starting with TAKE_PROFIT is reported as a stop loss.
        const bool takeProfit = JsonRead::str(Json(leg.extra), "algoOrderType").startsWith(QLatin1String("TAKE_PROFIT"));
        const QString legLabel = txt(takeProfit ? QStringLiteral("take_profit_label") : QStringLiteral("stop_loss_label"));
        // An unanswered leg does not stop the run. It may be live, so it is reported as unknown
        // and, where rollback applies, recorded beside the accepted ones.
        if (legResult.success || outcomeUnknown(legResult)) {
            if (!legResult.success)
                out.unknown << legLabel;
            // An unknown leg is cancelled by its client id should the group be taken back.
            if (placed)
                if (JsonObject row = buildRollbackOrderFromSubmit(true, leg, legResult); !row.empty())
                    placed->push_back(std::move(row));
            continue;
        }
        QString legMessage = legResult.message.value_or(QString()).trimmed();
        // Suppose the main order and the TP leg were placed and the SL leg is refused: the list
        // holds main then TP, so TP is cancelled first and the main order second. The failure text
        // is the exchange's reason, followed by the rollback warning if a cancel failed.
        if (placed) {
            out.failure = legMessage.isEmpty() ? txt(QStringLiteral("please_retry_later")) : legMessage;
            if (const std::optional<QString> back = co_await rollbackSubmittedOrders(orders, accountKey, *placed))
                out.failure += QStringLiteral("；") + *back;
            // Ending here keeps later legs from being sent for a main order that has just been
            // taken back.
            co_return out;
        }
        // Without a rollback list the main order stays, so the fallback text points to placing the
        // leg by hand rather than to a retry.
        if (legMessage.isEmpty())
            legMessage = txt(QStringLiteral("manual_place_order"));
        out.refused << legLabel + QStringLiteral(": ") + legMessage;
    }
    co_return out;
}

// The notice of a main order that stands while some of its legs are not live; empty when all are.
QString standingMessage(const LegsOutcome& legs)
{
    // Both notices can apply at once, for example TP refused and SL unanswered, and then take one
    // line each.
    QStringList standing;
    if (!legs.refused.isEmpty())
        standing << trp(QStringLiteral("main_order_submitted_tp_sl_not_applied"),
                        {{QStringLiteral("message"), legs.refused.join(QStringLiteral("；"))}});
    if (!legs.unknown.isEmpty())
        standing << trp(QStringLiteral("main_order_submitted_tp_sl_unknown"),
                        {{QStringLiteral("legs"), legs.unknown.join(QStringLiteral(", "))}});
    return standing.join(u'\n');
}

} // namespace

// Runs the shared futures quantity check and turns its result into user text; an empty string
// means no objection. It is called before the send, and again after a refusal that looks like a
// quantity problem, so both places give the same wording.
QString CreateOrderSubmission::futuresQuantityMessage(OrderTypeKind kind, const QString& platform,
                                                                       OrderQuantityUnit unit,
                                                                       const std::optional<JsonObject>& meta,
                                                                       double quantity, double price) const
{
    const FuturesQuantityValidationResult r =
        validateFuturesOrderQuantity(kind, platform, m_c.prefix.value(), unit, m_c.suffix.value(),
                                     meta ? Json(*meta) : Json(), quantity, price);
    if (!r.errorKind)
        return {};
    // Numbers the validator left unset are shown as 0 instead of dereferencing an empty optional.
    auto n = [](std::optional<double> v) { return CreateOrderController::formatValue(v.value_or(0), 8); };
    switch (*r.errorKind) {
    case FuturesQuantityValidationErrorKind::quantityPrecisionInvalid:
        return txt(QStringLiteral("quantity_precision_invalid_adjust_quantity"));
    case FuturesQuantityValidationErrorKind::quantityBelowMinBase:
        return trp(QStringLiteral("quantity_below_min_order"),
                   {{QStringLiteral("value"), n(r.minBaseQuantity)}, {QStringLiteral("prefix"), m_c.prefix.value()}});
    case FuturesQuantityValidationErrorKind::contractSizeUnavailable:
        return txt(QStringLiteral("contract_face_value_fetch_failed"));
    case FuturesQuantityValidationErrorKind::cannotFormValidContracts:
        return txt(QStringLiteral("order_quantity_too_small_cannot_form_valid_contracts"));
    case FuturesQuantityValidationErrorKind::lessThanOneContractApprox:
        return trp(QStringLiteral("order_quantity_too_small_approx_less_than_one_contract"),
                   {{QStringLiteral("raw"), n(r.approxContracts)}});
    // The minimum is given both in contracts and in the asset, and the asset's name falls back to
    // the window's prefix when the validator returns none.
    case FuturesQuantityValidationErrorKind::okxMinContract:
        return trp(QStringLiteral("okx_futures_min_contract_quantity_hint"),
                   {{QStringLiteral("minContract"), n(r.minContracts)},
                    {QStringLiteral("minBase"), n(r.minContractsBase)},
                    {QStringLiteral("asset"), r.asset.trimmed().isEmpty() ? m_c.prefix.value() : r.asset}});
    }
    return {};
}

// Resolves who is trading and on which platform, with one alert for the first check that fails.
// Callers that get no value just return, since the user has already been told.
std::optional<CreateOrderSubmission::Login> CreateOrderSubmission::requireLogin(bool checkDisabled)
{
    const std::optional<QString> accountKey = m_c.resolveCurrentLoginAccountKey();
    if (!accountKey || accountKey->trimmed().isEmpty()) {
        m_outcomes.showAlert(txt(QStringLiteral("please_login_account")), false);
        return std::nullopt;
    }
    const std::optional<Json> account = m_c.resolveCurrentLoginAccount();
    if (!account) {
        m_outcomes.showAlert(txt(QStringLiteral("current_login_account_not_found_relogin")), false);
        return std::nullopt;
    }
    // Futures pass true here. Spot passes false and asks canSubmitSpotOrderReason for its own
    // refusal reason instead.
    if (checkDisabled) {
        if (const std::optional<QString> reason = m_c.resolveCurrentAccountDisableReason(); reason && !reason->isEmpty()) {
            m_outcomes.showAlert(*reason, false);
            return std::nullopt;
        }
    }
    const QString platform = text(*account, "platform");
    if (platform.isEmpty()) {
        m_outcomes.showAlert(txt(QStringLiteral("current_account_platform_empty_cannot_place_order")), false);
        return std::nullopt;
    }
    return Login{*accountKey, platform};
}

// Returns the trimmed symbol, which is what goes into the request, once an order type has been
// chosen as well.
std::optional<QString> CreateOrderSubmission::requireSymbolAndType()
{
    const QString sym = m_c.symbol.value().trimmed();
    if (sym.isEmpty()) {
        m_outcomes.showAlert(txt(QStringLiteral("symbol_empty_cannot_place_order")), false);
        return std::nullopt;
    }
    if (m_c.orderType.value().value_or(QString()).trimmed().isEmpty()) {
        m_outcomes.showAlert(txt(QStringLiteral("please_select_trade_type")), false);
        return std::nullopt;
    }
    return sym;
}

// Checks one typed price, with separate messages for a blank field and for text that is not a
// positive number. Callers pass trimmed text, so a field holding just spaces counts as blank.
std::optional<double> CreateOrderSubmission::requirePositive(const QString& typed, const QString& emptyMessage,
                                                             const QString& invalidMessage)
{
    if (typed.isEmpty()) {
        m_outcomes.showAlert(emptyMessage, false);
        return std::nullopt;
    }
    const std::optional<double> n = CreateOrderController::parseUserNumber(typed);
    if (!n || !positive(*n)) {
        m_outcomes.showAlert(invalidMessage, false);
        return std::nullopt;
    }
    return n;
}

// The window holds a quantity of its own beside the text field, and a positive held value wins.
// Held 0.25 gives 0.25 whatever the field shows; held 0 with "0.5" typed gives 0.5; held 0 with an
// empty field asks for input.
std::optional<double> CreateOrderSubmission::requireQuantity(const QString& emptyMessage, const QString& invalidMessage)
{
    const double held = m_c.quantityValue.value();
    const QString typed = m_c.quantityInput->text().trimmed();
    if (!positive(held) && typed.isEmpty()) {
        m_outcomes.showAlert(emptyMessage, false);
        return std::nullopt;
    }
    const double quantity = positive(held) ? held : CreateOrderController::parseUserNumber(typed).value_or(0);
    if (!positive(quantity)) {
        m_outcomes.showAlert(invalidMessage, false);
        return std::nullopt;
    }
    return quantity;
}

// Validates a trigger against the live price and returns its conditional type. The type depends on
// which side of the market the trigger lies, so it cannot be chosen without a current price.
std::optional<QString> CreateOrderSubmission::requireTriggerType(bool sell, OrderTypeKind kind, double trigger, double current)
{
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // prices.
    if (!(current > 0)) {
        m_outcomes.showAlert(txt(QStringLiteral("current_price_unavailable_validate_trigger")), false);
        return std::nullopt;
    }
    // The band is 0.01 percent of the market price on either side, bounds included. At a price of
    // 50000, triggers from 49995 to 50005 are refused, since a small move there would turn a take
    // profit into a stop.
    if (std::abs(trigger - current) <= current * 0.0001) {
        m_outcomes.showAlert(txt(QStringLiteral("trigger_price_too_close_current")), false);
        return std::nullopt;
    }
    return conditionalType(sell, trigger, current, kind);
}

// Publishes the accepted order. On success requestId is used as the order id, and a reply without
// one is announced with an empty id.
void CreateOrderSubmission::announceSubmitted(const QString& accountKey, const QString& entry, const OrderRequest& main,
                                              const OrderResult& result)
{
    JsonObject entryMeta;
    entryMeta["entry"] = entry.toStdString();
    SubmittedOrderFields submitted = notificationFields(main);
    submitted.orderId = result.requestId.value_or(QString());
    TradingNotificationPublisher::notifyOrderSubmitted(accountKey, Json(entryMeta), submitted,
                                                       txt(QStringLiteral("new_order")));
}

// Ends a submission whose main order is live but whose legs are not all in place. It closes the
// window instead of returning to the form, because submitting the form again would place a second
// main order.
QCoro::Task<void> CreateOrderSubmission::standWithoutLegs(QString message)
{
    QPointer<CreateOrderController> self(&m_c);
    m_outcomes.hideProgress();
    if (auto* audio = tryFind<AudioService>())
        audio->playError();
    co_await m_outcomes.showAlertAndWait(message, true, QStringLiteral("take_profit_loss_setting_failed"));
    // The window can be destroyed while the alert is open, so it is checked before a member is
    // used again.
    if (self)
        co_await m_outcomes.closeWindow();
}

// Gathers and checks the futures inputs and builds the complete main request without sending
// anything. Each check that fails has shown its alert by the time nothing is returned, and the
// cheap field checks come before those that need a market price or symbol data.
std::optional<CreateOrderSubmission::SubmitPlan> CreateOrderSubmission::prepareFutures(bool sell)
{
    const std::optional<Login> login = requireLogin(true);
    if (!login)
        return std::nullopt;
    const std::optional<QString> accountKey = login->accountKey;
    const QString platform = login->platform;
    const std::optional<QString> symbol = requireSymbolAndType();
    if (!symbol)
        return std::nullopt;
    const QString sym = *symbol;
    const std::optional<double> typedQuantity =
        requireQuantity(txt(QStringLiteral("please_enter_quantity")), txt(QStringLiteral("please_enter_valid_quantity")));
    if (!typedQuantity)
        return std::nullopt;
    const double quantity = *typedQuantity;
    const OrderTypeKind kind = CreateOrderController::resolveOrderTypeKind(m_c.orderType.value());
    std::optional<double> limitPrice;
    std::optional<double> triggerPrice;
    if (isLimitLikeKind(kind)) {
        limitPrice = requirePositive(m_c.priceInput->text().trimmed(), txt(QStringLiteral("please_enter_entrust_price")),
                                     txt(QStringLiteral("limit_order_requires_valid_entrust_price")));
        if (!limitPrice)
            return std::nullopt;
    }
    if (isStopKind(kind)) {
        triggerPrice = requirePositive(m_c.triggerPriceInput->text().trimmed(), txt(QStringLiteral("please_enter_trigger_price")),
                                       txt(QStringLiteral("tp_sl_order_requires_valid_trigger_price")));
        if (!triggerPrice)
            return std::nullopt;
    }
    const OrderSide side = sell ? OrderSide::sell : OrderSide::buy;
    const QString unitLabel = m_c.quantityUnitLabel();
    // The unit is recognised by its label: a label equal to the suffix means the quote currency,
    // anything else means base.
    const OrderQuantityUnit unit = unitLabel == m_c.suffix.value() ? OrderQuantityUnit::quote : OrderQuantityUnit::base;
    const double current = m_c.resolveEffectivePrice();
    // This price is used for the quantity check and as the reference price, not as the limit. A
    // stop order takes the market price when there is one: a limit stop at 95 with the market at
    // 100 is checked at 100, while a plain limit at 95 is checked at 95.
    double orderPrice = limitPrice.value_or(current);
    if (isStopKind(kind) && current > 0)
        orderPrice = current;
    // A quote amount of a market order is converted at the live price; a stale one prices nothing.
    if (unit == OrderQuantityUnit::quote && !limitPrice && !(current > 0)) {
        m_outcomes.showAlert(txt(QStringLiteral("current_price_unavailable_quote_amount_order")), false);
        return std::nullopt;
    }
    // Symbol data may be missing; the validator then gets a null Json, and the request carries no
    // symbolMeta.
    const std::optional<JsonObject> meta = m_c.resolveSymbolMetaForPlatform(platform, m_c.resolveSymbolPairForValidation());
    if (const QString msg = futuresQuantityMessage(kind, platform, unit, meta, quantity, orderPrice);
        !msg.isEmpty()) {
        m_outcomes.showAlert(msg, false);
        return std::nullopt;
    }
    QString algoOrderType;
    if (isStopKind(kind)) {
        // The trigger price is set at this point, because the same stop-kind test above returned
        // when it was blank or invalid.
        const std::optional<QString> type = requireTriggerType(sell, kind, *triggerPrice, current);
        if (!type)
            return std::nullopt;
        algoOrderType = *type;
    }
    // Blank TP and SL fields are allowed here even with the box ticked, and the order then goes
    // out without legs. A field with text in it has to hold a positive number.
    std::optional<double> tp, sl;
    if (m_c.tpSlEnabled.value()) {
        const QString tpText = m_c.takeProfitInput->text().trimmed();
        const QString slText = m_c.stopLossInput->text().trimmed();
        if (!tpText.isEmpty()) {
            tp = CreateOrderController::parseUserNumber(tpText);
            if (!tp || !positive(*tp)) {
                m_outcomes.showAlert(txt(QStringLiteral("invalid_take_profit_price")), false);
                return std::nullopt;
            }
        }
        if (!slText.isEmpty()) {
            sl = CreateOrderController::parseUserNumber(slText);
            if (!sl || !positive(*sl)) {
                m_outcomes.showAlert(txt(QStringLiteral("invalid_stop_loss_price")), false);
                return std::nullopt;
            }
        }
    }
    // True when at least one leg price was given; the routing below depends on this and not on the
    // tick box alone.
    const bool attached = m_c.tpSlEnabled.value() && ((tp && *tp > 0) || (sl && *sl > 0));
    const QString exchange = platform.toUpper();
    const bool isBinance = exchange == QLatin1String("BINANCE");
    const bool isHtx = exchange == QLatin1String("HTX");
    if (attached && isBinance) {
        // Refuse leg prices that would fire as soon as they are placed.
        if (!(current > 0)) {
            m_outcomes.showAlert(txt(QStringLiteral("current_price_unavailable_validate_trigger")), false);
            return std::nullopt;
        }
        // The closing direction is the opposite of the main order's: a sell opens a short, so its
        // legs are described as closing a short.
        auto refuse = [&](bool takeProfit) {
            m_outcomes.showAlert(trp(QStringLiteral("binance_trigger_would_immediately_execute"),
                          {{QStringLiteral("kind"),
                            txt(takeProfit ? QStringLiteral("take_profit_label") : QStringLiteral("stop_loss_label"))},
                           {QStringLiteral("referencePrice"), CreateOrderController::formatValue(current)},
                           {QStringLiteral("directionText"),
                            txt(sell ? QStringLiteral("binance_close_short_direction")
                                    : QStringLiteral("binance_close_long_direction"))},
                           {QStringLiteral("orderType"),
                            takeProfit ? QStringLiteral("TAKE_PROFIT_MARKET") : QStringLiteral("STOP_MARKET")}}),
                      false);
        };
        // Against the market: a leg placed now fires at once when the market has already passed it.
        if (tp && *tp > 0 && (sell ? current <= *tp : current >= *tp)) {
            refuse(true);
            return std::nullopt;
        }
        // The stop loss is the reverse of the take profit. With the market at 100, a buy accepts a
        // stop at 95 but is refused one at 100 or 101, and a sell accepts 105 but is refused 100
        // or 95.
        if (sl && *sl > 0 && (sell ? current >= *sl : current <= *sl)) {
            refuse(false);
            return std::nullopt;
        }
    }

    // The value crosses to submitFutures as an int in the plan and is cast back to an enum
    // declared there. Both lists have to keep the same names in the same order, or a plan would be
    // carried out the wrong way.
    enum class Handling { none, inlined, deferred, followUp };
    Handling handling = Handling::none;
    // Chooses how the leg prices reach the exchange. A Binance market order is deferred, other
    // Binance orders and HTX stop orders are followed by separate legs, and the rest carry the
    // prices in the main request. An HTX limit order, for instance, is inlined.
    if (attached) {
        if (isBinance && kind == OrderTypeKind::market)
            handling = Handling::deferred;
        else if (isBinance || (isHtx && isStopKind(kind)))
            handling = Handling::followUp;
        else
            handling = Handling::inlined;
    }
    // One time-based id ties the main order and its legs together by suffix: group qv_otsl_123
    // gives qv_otsl_123_main, qv_otsl_123_tp and qv_otsl_123_sl.
    QString groupId;
    if (m_c.tpSlEnabled.value())
        groupId = QStringLiteral("qv_otsl_") + QString::number(Clock::instance().epochMs());
    auto* config = tryFind<ConfigService>();
    auto* orderConfig = tryFind<OrderConfigService>();
    JsonObject extra;
    // The services are optional: without them the request falls back to the data source "Binance"
    // and a leverage of 10.
    extra["dataSource"] = toStd(config ? config->defaultDataSource().value() : QStringLiteral("Binance"));
    extra["orderTypeKey"] = toStd(m_c.orderType.value().value_or(QString()));
    extra["triggerPriceType"] = toStd(m_c.triggerPriceType.value());
    extra["lever"] = orderConfig ? orderConfig->lever().value() : 10;
    extra["inputQuantity"] = quantity;
    extra["inputQuantityUnit"] = toStd(unitLabel);
    if (isHtx && isStopKind(kind))
        extra["htxOrderKind"] = "TRIGGER";
    // A trigger's direction is set by the market, not by the order's limit price.
    if (isStopKind(kind) && current > 0)
        extra["liveReferencePrice"] = current;
    if (meta && !meta->empty())
        extra["symbolMeta"] = *meta;
    // The prices go into the main request only in this case. The other two routes register or send
    // the legs themselves, so they leave these keys out.
    if (handling == Handling::inlined) {
        if (tp && *tp > 0)
            extra["tp_trigger_price"] = *tp;
        if (sl && *sl > 0)
            extra["sl_trigger_price"] = *sl;
        if (exchange == QLatin1String("OKX") && isStopKind(kind))
            extra["okxOrderKind"] = "TRIGGER";
    }
    if (!algoOrderType.isEmpty())
        extra["algoOrderType"] = toStd(algoOrderType);
    OrderRequest main;
    main.platform = platform;
    main.symbol = sym;
    main.marketType = OrderMarketType::futures;
    main.side = side;
    main.type = kind;
    main.quantity = quantity;
    main.quantityUnit = unit;
    // Left unset when no price is known, so that a zero is not taken for a real reference. The
    // legs later copy whatever is set here.
    if (orderPrice > 0)
        main.referencePrice = orderPrice;
    main.price = limitPrice;
    main.triggerPrice = triggerPrice;
    main.timeInForce = m_c.timeInForce.value();
    // HTX is left without this id because the text prefix does not fit its digits-only ids;
    // submitFutures makes a numeric one when legs have to follow.
    if (!groupId.isEmpty() && !isHtx)
        main.clientOrderId = groupId + QStringLiteral("_main");
    main.mode = m_c.mode.value();
    main.extra = extra;
    // The first arg call fills %1 to %9 in a single pass, and the second fills the remaining %10.
    qDebug().noquote() << QStringLiteral("[CreateOrder][futures][submit] platform=%1 symbol=%2 side=%3 kind=%4 algo=%5 "
                                         "price=%6 trigger=%7 tpsl=%8 tp=%9 sl=%10")
                              .arg(platform, sym, orderSideWire(side), orderEnumName(kind), algoOrderType,
                                   CreateOrderController::formatValue(limitPrice), CreateOrderController::formatValue(triggerPrice),
                                   QString::number(int(handling)), CreateOrderController::formatValue(tp))
                              .arg(CreateOrderController::formatValue(sl));
    SubmitPlan plan;
    plan.accountKey = *accountKey;
    plan.platform = platform;
    plan.symbol = sym;
    plan.sell = sell;
    plan.kind = kind;
    plan.unit = unit;
    // The quantity stays as typed and is read together with the unit. A spot plan differs: it
    // stores the amount converted to base.
    plan.quantity = quantity;
    plan.orderPrice = orderPrice;
    plan.tp = tp;
    plan.sl = sl;
    plan.groupId = groupId;
    plan.handling = int(handling);
    plan.meta = meta;
    plan.main = main;
    plan.dataSource = extra["dataSource"];
    return plan;
}

// Runs one futures submission from the click to the closing of the window. Validation comes first
// and the progress display after it, so a rejected input leaves the form as it was.
QCoro::Task<void> CreateOrderSubmission::submitFutures(bool sell)
{
    if (m_c.submitting.value() || m_outcomes.isClosing())
        co_return;
    // There is no suspension between testing the flag and setting it, so a second click cannot
    // slip in between. From here on the guard releases the flag on every way out.
    m_c.submitting.set(true);
    SubmitGuard guard{&m_c};
    QPointer<CreateOrderController> self(&m_c);
    const std::optional<SubmitPlan> plan = prepareFutures(sell);
    if (!plan)
        co_return;
    m_outcomes.showProgress();
    enum class Handling { none, inlined, deferred, followUp };
    // Restores the route chosen by prepareFutures; the enum above must match the one declared
    // there.
    const Handling handling = Handling(plan->handling);
    const std::optional<QString> accountKey = plan->accountKey;
    const QString platform = plan->platform;
    const QString sym = plan->symbol;
    const OrderSide side = sell ? OrderSide::sell : OrderSide::buy;
    const OrderTypeKind kind = plan->kind;
    const OrderQuantityUnit unit = plan->unit;
    const double quantity = plan->quantity;
    const double orderPrice = plan->orderPrice;
    const std::optional<double> tp = plan->tp, sl = plan->sl;
    const QString groupId = plan->groupId;
    const std::optional<JsonObject> meta = plan->meta;
    // A copy that can be changed, because an HTX order with follow-up legs gets its client id
    // below: the clock in milliseconds followed by five random digits padded with zeros. A clock
    // of 123456 and a remainder of 42 give 12345600042.
    OrderRequest main = plan->main;
    // Legs sent after their main order wait on its client id when its outcome is unknown (digits: HTX takes no other).
    if (handling == Handling::followUp && !main.clientOrderId)
        main.clientOrderId = QString::number(Clock::instance().epochMs())
            + QStringLiteral("%1").arg(Clock::instance().randomU32() % 100000u, 5, 10, QLatin1Char('0'));
    JsonObject extra;
    extra["dataSource"] = plan->dataSource;
    auto* orders = tryFind<OrderService>();
    if (!orders) {
        m_outcomes.failAfterSend(txt(QStringLiteral("please_retry_later")));
        co_return;
    }
    // Registered before the send, since a market order can fill before its reply arrives. A
    // refusal removes the entry again under the same group and client ids, while an unknown
    // outcome leaves it in place because the order may be live.
    if (handling == Handling::deferred)
        orders->lists().registerPendingBinanceFuturesTriggeredTpSl(*accountKey, sym, side, groupId,
                                                           main.clientOrderId.value_or(QString()).trimmed(),
                                                           m_c.mode.value().value_or(QString()), tp, sl,
                                                           m_c.triggerPriceType.value());
    // Builds the TP leg and then the SL leg, skipping one without a price. It reads the mode and
    // trigger price type from the window, so it may be called only while the window is known to
    // exist; both calls below do so before their legs are sent.
    const auto followUpLegs = [&] {
        std::vector<OrderRequest> legs;
        for (int legIndex = 0; legIndex < 2; ++legIndex) {
            const bool takeProfit = legIndex == 0;
            const std::optional<double> price = takeProfit ? tp : sl;
            if (!price || !(*price > 0))
                continue;
            OrderRequest leg;
            leg.platform = platform;
            leg.symbol = sym;
            leg.marketType = OrderMarketType::futures;
            // A leg closes what the main order opens, so it takes the other side. A buy with TP
            // 110 and SL 95 gives two sell legs, TAKE_PROFIT_MARKET at 110 and STOP_MARKET at 95.
            leg.side = sell ? OrderSide::buy : OrderSide::sell;
            leg.type = OrderTypeKind::marketStopLoss;
            leg.quantity = quantity;
            leg.quantityUnit = unit;
            leg.referencePrice = main.referencePrice;
            leg.triggerPrice = *price;
            // Keeps a leg from opening a position in the other direction when there is nothing
            // left to close.
            leg.reduceOnly = true;
            leg.mode = m_c.mode.value();
            JsonObject legExtra;
            legExtra["dataSource"] = extra["dataSource"];
            legExtra["triggerPriceType"] = toStd(m_c.triggerPriceType.value());
            legExtra["algoOrderType"] = toStd(takeProfit ? QStringLiteral("TAKE_PROFIT_MARKET") : QStringLiteral("STOP_MARKET"));
            // An id of our own lets a rollback name this leg even when its reply never came.
            legExtra["clientAlgoId"] = toStd(groupId + (takeProfit ? QStringLiteral("_tp") : QStringLiteral("_sl")));
            if (meta && !meta->empty())
                legExtra["symbolMeta"] = *meta;
            leg.extra = legExtra;
            legs.push_back(std::move(leg));
        }
        return legs;
    };
    // Taken before the send, so it cannot be later than the moment the order reached the exchange.
    const qint64 writeStartedAt = Clock::instance().epochMs();
    const OrderResult result = co_await orders->submitOrderByAccountKey(*accountKey, main);
    // The window may have been closed while the reply was pending; from here on its fields and the
    // outcome display can be used only if it is still there.
    if (!self)
        co_return;
    // Has to come before the plain failure test, as an unknown outcome also has success false.
    // Treated as a refusal, it would return the user to the form and invite a second order.
    if (outcomeUnknown(result)) {
        // The order may stand: the service keeps looking it up; this window never sends it again.
        QString message = result.message.value_or(QString());
        if (handling == Handling::followUp) {
            // Its legs wait for it to be found live; they outlive this window.
            [](QCoro::Task<void> t) -> QCoro::Task<void> { co_await t; }(
                FuturesFollowUpTpSl::placeOnceLive(*orders, *accountKey, main, writeStartedAt, followUpLegs()));
            message = (message.trimmed().isEmpty() ? txt(QStringLiteral("order_outcome_unknown_label")) : message)
                + u' ' + txt(QStringLiteral("follow_up_tpsl_waiting"));
        }
        co_await m_outcomes.reportUnknownOutcome(message);
        co_return;
    }
    // From here the refusal is certain: nothing was placed, so the form may be used again.
    if (!result.success) {
        if (handling == Handling::deferred)
            orders->lists().dropPendingBinanceFuturesTriggeredTpSl(*accountKey, groupId.trimmed(),
                                                           main.clientOrderId.value_or(QString()).trimmed());
        QString message = result.message.value_or(QString()).trimmed();
        // An exchange's wording about an invalid quantity is replaced by our own check's more
        // exact text. When that check finds nothing wrong, the general precision message is shown.
        if (looksLikeFuturesQuantityInvalidMessage(message)) {
            message = futuresQuantityMessage(kind, platform, unit, meta, quantity, orderPrice);
            if (message.isEmpty())
                message = txt(QStringLiteral("quantity_precision_invalid_adjust_quantity"));
        }
        if (message.isEmpty())
            message = txt(QStringLiteral("please_retry_later"));
        m_outcomes.failAfterSend(message);
        co_return;
    }
    if (handling == Handling::followUp) {
        // At Binance a refused leg takes back what was placed; elsewhere the main order stands and the
        // other leg is still sent. Nothing here reads the window, which may be gone before the legs are answered.
        std::optional<std::vector<JsonObject>> placed;
        if (platform.toUpper() == QLatin1String("BINANCE")) {
            placed.emplace();
            if (JsonObject row = buildRollbackOrderFromSubmit(false, main, result); !row.empty())
                placed->push_back(std::move(row));
        }
        // The legs are built while the window still exists, then passed by value into the
        // coroutine together with the rollback list. An empty optional and an empty list differ
        // here: the first turns rollback off, the second merely has no row yet.
        const LegsOutcome legs = co_await sendLegs(*orders, *accountKey, followUpLegs(), std::move(placed));
        if (!self)
            co_return;
        // Set only in the rollback case. It is tested first because the group was taken back, so
        // this is a failed submission and not a main order standing without legs.
        if (!legs.failure.isEmpty()) {
            m_outcomes.failAfterSend(legs.failure);
            co_return;
        }
        // The main order stands: say which legs are not live, and never send it again from this window.
        if (const QString standing = standingMessage(legs); !standing.isEmpty()) {
            co_await standWithoutLegs(standing);
            co_return;
        }
    }
    if (handling == Handling::deferred)
        qDebug().noquote() << QStringLiteral("[CreateOrder][futures][attach-tpsl][defer-ready] clientOrderId=")
                                  + main.clientOrderId.value_or(QString());
    // Reached when the main order was accepted and no leg sent from here was refused or left
    // unanswered; the earlier exits return before anything is announced.
    announceSubmitted(*accountKey, QStringLiteral("create_order_futures"), main, result);
    co_await m_outcomes.closeWindow();
}

// The spot counterpart of prepareFutures. Besides the field checks it resolves percentage TP/SL
// values into prices, tests the symbol's limits itself and decides which exchange gets the legs in
// which form.
std::optional<CreateOrderSubmission::SubmitPlan> CreateOrderSubmission::prepareSpot(bool sell)
{
    const std::optional<Login> login = requireLogin(false);
    if (!login)
        return std::nullopt;
    const std::optional<QString> accountKey = login->accountKey;
    const QString platform = login->platform;
    const QString exchange = platform.toUpper();
    const OrderTypeKind kind = CreateOrderController::resolveOrderTypeKind(m_c.orderType.value());
    if (const QString reason = m_c.canSubmitSpotOrderReason(); !reason.isEmpty()) {
        m_outcomes.showAlert(reason, false);
        return std::nullopt;
    }
    const std::optional<QString> symbol = requireSymbolAndType();
    if (!symbol)
        return std::nullopt;
    const QString sym = *symbol;
    // The empty and invalid messages name the quantity field by the label the window gives it at
    // the moment.
    const QString fieldLabel = m_c.spotQuantityMainLabel();
    const std::optional<double> typedQuantity =
        requireQuantity(trp(QStringLiteral("field_cannot_be_empty"), {{QStringLiteral("field"), fieldLabel}}),
                        trp(QStringLiteral("please_enter_valid_field"), {{QStringLiteral("field"), fieldLabel}}));
    if (!typedQuantity)
        return std::nullopt;
    const double quantity = *typedQuantity;
    std::optional<double> limitPrice, triggerPrice;
    if (isLimitLikeKind(kind)) {
        limitPrice = requirePositive(m_c.priceInput->text().trimmed(),
                                     // Named by the field's title in each layout.
                                     trp(QStringLiteral("field_cannot_be_empty"),
                                         {{QStringLiteral("field"),
                                           txt(kind == OrderTypeKind::limit ? QStringLiteral("trigger_price_short")
                                                                            : QStringLiteral("entrust_price"))}}),
                                     txt(QStringLiteral("limit_order_requires_valid_entrust_price")));
        if (!limitPrice)
            return std::nullopt;
    }
    if (isStopKind(kind)) {
        triggerPrice = requirePositive(m_c.triggerPriceInput->text().trimmed(), txt(QStringLiteral("trigger_price_cannot_be_empty")),
                                       txt(QStringLiteral("tp_sl_order_requires_valid_trigger_price")));
        if (!triggerPrice)
            return std::nullopt;
    }
    const OrderSide side = sell ? OrderSide::sell : OrderSide::buy;
    const QString unitLabel = m_c.quantityUnitLabel();
    const OrderQuantityUnit unit = unitLabel == m_c.suffix.value() ? OrderQuantityUnit::quote : OrderQuantityUnit::base;
    const double current = m_c.resolveEffectivePrice();
    // Unlike the futures path, a limit stop keeps its limit price here, so amounts are converted
    // at the price the order would rest at.
    const double orderPrice = limitPrice.value_or(current);
    // Both sizes are worked out whichever one was typed: 100 quote at a price of 50 is 2 base with
    // a notional of 100, and 2 base at 50 gives the same pair. Without a price a base amount is
    // kept and its notional becomes 0, which skips the value limits below.
    const double baseQuantity = unit == OrderQuantityUnit::base ? quantity : (orderPrice > 0 ? quantity / orderPrice : 0);
    const double notional = unit == OrderQuantityUnit::quote ? quantity : (orderPrice > 0 ? baseQuantity * orderPrice : 0);
    if (unit == OrderQuantityUnit::quote && !(orderPrice > 0)) {
        m_outcomes.showAlert(txt(QStringLiteral("current_price_unavailable_quote_amount_order")), false);
        return std::nullopt;
    }
    // Only a ticked box sends TP/SL: texts left in hidden inputs are not orders.
    const bool tpSlActive = m_c.tpSlEnabled.value();
    std::optional<double> tp, sl;
    if (tpSlActive) {
        const QString tpText = m_c.takeProfitInput->text().trimmed();
        const QString slText = m_c.stopLossInput->text().trimmed();
        // Here a ticked box with both fields blank is refused, where the futures path would send
        // the order without legs.
        if (tpText.isEmpty() && slText.isEmpty()) {
            m_outcomes.showAlert(txt(QStringLiteral("please_enter_tp_or_sl_price")), false);
            return std::nullopt;
        }
        const bool tpPercent = !tpText.isEmpty() && m_c.spotProfitUnitLabel() == QLatin1String("PERCENT");
        const bool slPercent = !slText.isEmpty() && m_c.spotStopLossUnitLabel() == QLatin1String("PERCENT");
        // Percentages are taken of the current price.
        const double base = current;
        if ((tpPercent || slPercent) && !(base > 0)) {
            m_outcomes.showAlert(txt(QStringLiteral("current_price_unavailable_convert_tp_sl_percent")), false);
            return std::nullopt;
        }
        // Turns one field into a price. A plain number is used as it is; a percentage moves away
        // from the market in the leg's direction. With the market at 200 and 5 percent, a buy gets
        // TP 210 and SL 190, and a sell gets TP 190 and SL 210.
        auto resolve = [&](bool takeProfit, const QString& t, bool percent) -> std::optional<double> {
            const std::optional<double> n = CreateOrderController::parseUserNumber(t);
            if (!n || !positive(*n))
                return std::nullopt;
            if (!percent)
                return n;
            const double x = *n / 100;
            const double up = base * (1 + x), down = base * (1 - x);
            const double v = sell ? (takeProfit ? down : up) : (takeProfit ? up : down);
            // A downward move of 100 percent or more leaves no positive price and is reported as
            // invalid.
            return v > 0 ? std::optional<double>(v) : std::nullopt;
        };
        if (!tpText.isEmpty()) {
            tp = resolve(true, tpText, tpPercent);
            if (!tp) {
                m_outcomes.showAlert(txt(QStringLiteral("invalid_take_profit_price")), false);
                return std::nullopt;
            }
        }
        if (!slText.isEmpty()) {
            sl = resolve(false, slText, slPercent);
            if (!sl) {
                m_outcomes.showAlert(txt(QStringLiteral("invalid_stop_loss_price")), false);
                return std::nullopt;
            }
        }
        if (!(baseQuantity > 0)) {
            m_outcomes.showAlert(txt(QStringLiteral("unable_calculate_tp_sl_quantity")), false);
            return std::nullopt;
        }
        // At Binance each leg is an order of its own once it triggers: it must reach the symbol's
        // minimum order value before the main order is sent.
        if (platform.trimmed().compare(QLatin1String("Binance"), Qt::CaseInsensitive) == 0) {
            const std::optional<JsonObject> meta =
                m_c.resolveSpotSymbolMetaForPlatform(platform, m_c.resolveSymbolPairForValidation());
            if (const std::optional<double> minNotional = meta ? spotMinNotionalOf(*meta) : std::nullopt) {
                // Both legs go through the same test, each with its own message. A leg at 40 for
                // 0.2 base is worth 8 and is refused when the minimum is 10. A leg that was not
                // given counts as 0 and is skipped.
                for (const auto& [leg, key] : {std::pair{tp, "take_profit_triggered_order_value_below_min"},
                                               std::pair{sl, "stop_loss_triggered_order_value_below_min"}}) {
                    const double value = leg ? *leg * baseQuantity : 0;
                    if (value > 0 && value < *minNotional) {
                        m_outcomes.showAlert(trp(QLatin1String(key), {{QStringLiteral("notional"), CreateOrderController::formatMessageNumber(value)},
                                                           {QStringLiteral("min_notional"), CreateOrderController::formatMessageNumber(*minNotional)},
                                                           {QStringLiteral("suffix"), m_c.suffix.value()}}),
                                  false);
                        return std::nullopt;
                    }
                }
            }
        }
    }
    const std::optional<JsonObject> row = m_c.resolveSpotSymbolMetaForPlatform(platform, m_c.resolveSymbolPairForValidation());
    // Exchange bounds of the symbol row.
    if (row && !(kind == OrderTypeKind::market && side == OrderSide::buy && unit == OrderQuantityUnit::quote)) {
        // A market buy typed in the quote currency does not enter this block; other orders are
        // tested when symbol data was found.
        const Json filters = ConfigService::parseSymbolExtra(JsonRead::field(Json(*row), "extra"));
        const bool marketLike = kind == OrderTypeKind::market || kind == OrderTypeKind::marketStopLoss;
        // Orders that execute at market read the market lot filter first and the general one
        // second; limit orders read them the other way round.
        const Json primary = JsonRead::field(filters, marketLike ? std::string_view("MARKET_LOT_SIZE") : std::string_view("LOT_SIZE"));
        const Json secondary = JsonRead::field(filters, marketLike ? std::string_view("LOT_SIZE") : std::string_view("MARKET_LOT_SIZE"));
        // Takes the first candidate that reads as a number, whether stored as a number or as text.
        // A value of zero or less there means no bound, and the later candidates are not
        // consulted.
        auto first = [](std::initializer_list<const Json*> candidates) -> std::optional<double> {
            for (const Json* c : candidates) {
                if (!c || c->is_null())
                    continue;
                if (c->is_number())
                    return JsonRead::asNumOpt(*c).value_or(0) > 0 ? JsonRead::asNumOpt(*c) : std::nullopt;
                if (c->is_string()) {
                    bool ok = false;
                    const double d = JsonRead::asStr(*c).trimmed().toDouble(&ok);
                    if (ok)
                        return d > 0 ? std::optional<double>(d) : std::nullopt;
                }
            }
            return std::nullopt;
        };
        const Json rowJson(*row);
        const std::optional<double> minQty = first({JsonRead::find(primary, "minQty"), JsonRead::find(secondary, "minQty")});
        const std::optional<double> maxQty = first({JsonRead::find(primary, "maxQty"), JsonRead::find(secondary, "maxQty")});
        const std::optional<double> minNotional =
            first({JsonRead::find(JsonRead::field(filters, "NOTIONAL"), "minNotional"),
                   JsonRead::find(JsonRead::field(filters, "MIN_NOTIONAL"), "minNotional"),
                   JsonRead::find(JsonRead::field(filters, "MIN_NOTIONAL"), "notional"),
                   JsonRead::find(rowJson, "min_notional"),
                   JsonRead::find(rowJson, "min_trade") ? JsonRead::find(rowJson, "min_trade")
                                                        : JsonRead::find(rowJson, "minTrade")});
        const std::optional<double> maxNotional =
            first({JsonRead::find(JsonRead::field(filters, "NOTIONAL"), "maxNotional"),
                   JsonRead::find(rowJson, "max_notional"),
                   JsonRead::find(rowJson, "max_trade") ? JsonRead::find(rowJson, "max_trade")
                                                        : JsonRead::find(rowJson, "maxTrade")});
        auto refuse = [&](const char* key, double value, const QString& asset, const char* assetKey) {
            m_outcomes.showAlert(trp(QLatin1String(key), {{QStringLiteral("value"), CreateOrderController::formatMessageNumber(value)},
                                               {QLatin1String(assetKey), asset}}),
                      false);
        };
        // The bounds are inclusive: with a minimum of 0.01, an order for exactly 0.01 passes. A
        // bound the symbol data does not give is skipped.
        if (baseQuantity > 0 && minQty && baseQuantity < *minQty) {
            refuse("quantity_below_min_order", *minQty, m_c.prefix.value(), "prefix");
            return std::nullopt;
        }
        if (baseQuantity > 0 && maxQty && baseQuantity > *maxQty) {
            refuse("quantity_above_max_order", *maxQty, m_c.prefix.value(), "prefix");
            return std::nullopt;
        }
        // The notional is 0 when no price is known, and the value limits cannot be judged then.
        if (notional > 0 && minNotional && notional < *minNotional) {
            refuse("notional_below_min_order", *minNotional, m_c.suffix.value(), "suffix");
            return std::nullopt;
        }
        if (notional > 0 && maxNotional && notional > *maxNotional) {
            refuse("notional_above_max_order", *maxNotional, m_c.suffix.value(), "suffix");
            return std::nullopt;
        }
    }
    QString algoOrderType;
    if (isStopKind(kind)) {
        const std::optional<QString> type = requireTriggerType(sell, kind, *triggerPrice, current);
        if (!type)
            return std::nullopt;
        algoOrderType = *type;
    }
    // These flags choose the route for the legs. A Binance limit order becomes an order list,
    // other Binance orders get separate legs after the main one, and Bitget, OKX and Bybit take
    // the prices inside an order that is not a stop. The order list and the separate legs exclude
    // each other, so no leg is requested twice.
    const bool hasLeg = (tp && *tp > 0) || (sl && *sl > 0);
    const bool isBinance = exchange == QLatin1String("BINANCE");
    const bool orderList = isBinance && kind == OrderTypeKind::limit && tpSlActive && hasLeg;
    const bool followUps = isBinance && tpSlActive && hasLeg && !orderList;
    const bool attachedTpSl = (exchange == QLatin1String("BITGET") || exchange == QLatin1String("OKX")
                               || exchange == QLatin1String("BYBIT"))
        && tpSlActive && !isStopKind(kind) && hasLeg;
    // OKX stop orders carry the prices too. No test for a leg is needed, because a ticked box with
    // no usable price has already returned above.
    const bool okxStop = exchange == QLatin1String("OKX") && isStopKind(kind) && tpSlActive;
    // Stays empty unless Binance orders have to be tied together, and an empty group id leaves the
    // main order without a client id.
    QString groupId;
    if (orderList || followUps)
        groupId = QStringLiteral("qv_spot_tpsl_") + QString::number(Clock::instance().epochMs());

    auto* config = tryFind<ConfigService>();
    JsonObject extra;
    extra["dataSource"] = toStd(config ? config->defaultDataSource().value() : QStringLiteral("Binance"));
    extra["orderTypeKey"] = toStd(m_c.orderType.value().value_or(QString()));
    extra["triggerPriceType"] = toStd(m_c.triggerPriceType.value());
    extra["inputQuantity"] = quantity;
    extra["inputQuantityUnit"] = toStd(unitLabel);
    if (!algoOrderType.isEmpty())
        extra["algoOrderType"] = toStd(algoOrderType);
    // A trigger's direction is set by the market, not by the order's limit price.
    if (isStopKind(kind) && current > 0)
        extra["liveReferencePrice"] = current;
    // With both prices the list is OTOCO, where the main order triggers a TP and SL pair that
    // cancel each other; with one price it is OTO, a single order triggered by the main one.
    if (orderList) {
        extra["binanceSpotOrderListType"] = toStd((tp && *tp > 0 && sl && *sl > 0) ? QStringLiteral("OTOCO") : QStringLiteral("OTO"));
        extra["binanceSpotOrderListGroupId"] = toStd(groupId);
    }
    // Separate follow-up legs are left out on purpose, since they carry their prices in requests
    // of their own.
    if (orderList || attachedTpSl || okxStop) {
        if (tp && *tp > 0)
            extra["tp_trigger_price"] = *tp;
        if (sl && *sl > 0)
            extra["sl_trigger_price"] = *sl;
    }
    if (exchange == QLatin1String("OKX") && isStopKind(kind))
        extra["okxOrderKind"] = "TRIGGER";
    if (exchange == QLatin1String("BYBIT") && isStopKind(kind))
        extra["bybitSpotOrderFilter"] = "StopOrder";
    // Once their trigger is reached, the legs attached at Bybit are to execute at market.
    if (attachedTpSl && exchange == QLatin1String("BYBIT")) {
        extra["tp_order_type"] = "Market";
        extra["sl_order_type"] = "Market";
    }
    OrderRequest main;
    main.platform = platform;
    main.symbol = sym;
    main.marketType = OrderMarketType::spot;
    main.side = side;
    main.type = kind;
    // The main order keeps the amount and unit the user typed; the converted base amount is used
    // for the checks and the legs.
    main.quantity = quantity;
    main.quantityUnit = unit;
    if (orderPrice > 0)
        main.referencePrice = orderPrice;
    main.price = limitPrice;
    main.triggerPrice = triggerPrice;
    main.timeInForce = m_c.timeInForce.value();
    if (!groupId.isEmpty())
        main.clientOrderId = groupId + QStringLiteral("_main");
    main.extra = extra;
    qDebug().noquote() << QStringLiteral("[CreateOrder][spot][submit] platform=%1 symbol=%2 side=%3 kind=%4 orderList=%5 followUps=%6")
                              .arg(platform, sym, orderSideWire(side), orderEnumName(kind))
                              .arg(orderList)
                              .arg(followUps);
    SubmitPlan plan;
    plan.accountKey = *accountKey;
    plan.platform = platform;
    plan.symbol = sym;
    plan.sell = sell;
    plan.kind = kind;
    plan.unit = unit;
    // Stored in base units because the legs are sized from it: a main order of 100 quote at 50
    // gives legs of 2 base.
    plan.quantity = baseQuantity;
    plan.orderPrice = orderPrice;
    plan.tp = tp;
    plan.sl = sl;
    plan.groupId = groupId;
    // For spot this is a plain yes or no, 1 for separate legs, and not a value of the futures
    // Handling enum.
    plan.handling = followUps ? 1 : 0;
    plan.main = main;
    plan.dataSource = extra["dataSource"];
    return plan;
}

// Runs one spot submission with the same guard and the same order of steps as submitFutures, but a
// refused leg here does not take the main order back.
QCoro::Task<void> CreateOrderSubmission::submitSpot(bool sell)
{
    if (m_c.submitting.value() || m_outcomes.isClosing())
        co_return;
    m_c.submitting.set(true);
    SubmitGuard guard{&m_c};
    QPointer<CreateOrderController> self(&m_c);
    const std::optional<SubmitPlan> plan = prepareSpot(sell);
    if (!plan)
        co_return;
    m_outcomes.showProgress();
    const std::optional<QString> accountKey = plan->accountKey;
    const QString platform = plan->platform;
    const QString sym = plan->symbol;
    const bool followUps = plan->handling == 1;
    const double baseQuantity = plan->quantity;
    const double orderPrice = plan->orderPrice;
    const std::optional<double> tp = plan->tp, sl = plan->sl;
    const QString groupId = plan->groupId;
    const OrderRequest main = plan->main;
    // Copied before the first suspension so that building the legs later needs nothing from the
    // window.
    const QString triggerPriceType = m_c.triggerPriceType.value();
    JsonObject extra;
    extra["dataSource"] = plan->dataSource;
    auto* orders = tryFind<OrderService>();
    if (!orders) {
        m_outcomes.failAfterSend(txt(QStringLiteral("please_retry_later")));
        co_return;
    }
    const OrderResult result = co_await orders->submitOrderByAccountKey(*accountKey, main);
    if (!self)
        co_return;
    // Tested before the refusal for the same reason as in submitFutures: the order may be live, so
    // it must not be offered for sending again.
    if (outcomeUnknown(result)) {
        const QString message = result.message.value_or(QString());
        co_await m_outcomes.reportUnknownOutcome(message);
        co_return;
    }
    if (!result.success) {
        const QString message = result.message.value_or(QString()).trimmed();
        m_outcomes.failAfterSend(message.isEmpty() ? txt(QStringLiteral("please_retry_later")) : message);
        co_return;
    }
    if (followUps) {
        // TP then SL, each on its own: one refused or unanswered leg never holds back the other.
        std::vector<OrderRequest> legs;
        for (int legIndex = 0; legIndex < 2; ++legIndex) {
            const bool takeProfit = legIndex == 0;
            const std::optional<double> price = takeProfit ? tp : sl;
            if (!price || !(*price > 0))
                continue;
            OrderRequest leg;
            leg.platform = platform;
            leg.symbol = sym;
            leg.marketType = OrderMarketType::spot;
            leg.side = sell ? OrderSide::buy : OrderSide::sell;
            leg.type = OrderTypeKind::marketStopLoss;
            leg.quantity = baseQuantity;
            leg.quantityUnit = OrderQuantityUnit::base;
            if (orderPrice > 0)
                leg.referencePrice = orderPrice;
            leg.triggerPrice = *price;
            // The leg has the same id as its client order id and, below, as its clientAlgoId, so
            // it can be found under either name.
            leg.clientOrderId = groupId + (takeProfit ? QStringLiteral("_tp") : QStringLiteral("_sl"));
            JsonObject legExtra;
            legExtra["dataSource"] = extra["dataSource"];
            legExtra["triggerPriceType"] = toStd(triggerPriceType);
            legExtra["algoOrderType"] = toStd(takeProfit ? QStringLiteral("TAKE_PROFIT_MARKET") : QStringLiteral("STOP_MARKET"));
            legExtra["clientAlgoId"] = toStd(*leg.clientOrderId);
            leg.extra = legExtra;
            legs.push_back(std::move(leg));
        }
        // Passing no rollback list means a refused leg is only recorded. The failure text
        // therefore stays empty, and the standing notice is the one thing left to check.
        const LegsOutcome sent = co_await sendLegs(*orders, *accountKey, std::move(legs), std::nullopt);
        if (!self)
            co_return;
        // The main order stands at the exchange: say which legs are not live and close, so it is never sent twice.
        if (const QString standing = standingMessage(sent); !standing.isEmpty()) {
            co_await standWithoutLegs(standing);
            co_return;
        }
    }
    // As for futures, the announcement is made only when the main order was accepted and no
    // follow-up leg is missing or in doubt.
    announceSubmitted(*accountKey, QStringLiteral("create_order_spot"), main, result);
    co_await m_outcomes.closeWindow();
}

} // namespace morvi
