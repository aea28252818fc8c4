// HTX spot orders: placement and cancellation on the trade socket, look-up by client id.
#include "common/services/htx/htx_spot_orders.h"

#include <algorithm>
#include <cmath>

#include <QDebug>
#include <QRegularExpression>

#include <QPointer>

#include "common/i18n/translation.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/htx/htx_service.h"
#include "common/services/config_service.h"
#include "common/services/htx/htx_spot_precision.h"
#include "common/services/htx/htx_spot_rows.h"
#include "common/services/htx/htx_spot_trade.h"
#include "common/services/htx/htx_swap_orders.h"
#include "common/services/htx/htx_trade_socket.h"
#include "common/services/htx/htx_user_data.h"
#include "common/services/order_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

namespace {

using exchange_kit::cancelVerdict;
using exchange_kit::jsonText;

// What a cancel reply of the trade socket says of the order (by its order id or client id).
JsonObject cancelSpotReply(const bj::value& reply, const QString& orderId, const QString& clientId)
{
    // A reply that is a refusal as a whole is settled here. The lists read below matter only when
    // the request itself was accepted, because an accepted request can still name orders it failed
    // to cancel.
    if (!isSpotOrderWsSuccess(reply))
        return cancelVerdict(false, spotOrderWsMessage(reply));
    const auto* d = reply.is_object() ? field(reply.get_object(), "data") : nullptr;
    // The named empty object gives the reference below something to bind to when the reply has no
    // "data", and it lives as long as that reference. Both lists then read as missing.
    const bj::object empty;
    const bj::object& data = d && d->is_object() ? d->get_object() : empty;
    const std::set<QString> succeeded = spotCancelIds(field(data, "success"));
    const std::set<QString> failed = spotCancelIds(field(data, "failed"));
    // One id was sent, but the reply may name the order by either, so both are tried. An empty id
    // never matches, which keeps a blank entry in the reply from passing for this order.
    auto isTarget = [&](const QString& id) { return (!orderId.isEmpty() && id == orderId) || (!clientId.isEmpty() && id == clientId); };
    // The failed list is looked at before the succeeded one, so an order named in both is reported
    // as not cancelled.
    if (std::any_of(failed.begin(), failed.end(), isTarget)) {
        QString message = lookUpText(QStringLiteral("htx_spot_cancel_failed"));
        if (const auto* f = field(data, "failed"); f && f->is_array())
            for (const bj::value& e : f->get_array()) {
                const auto* o = e.if_object();
                if (!o)
                    continue;
                QString m;
                // The first of these spellings that holds text is kept, because the isEmpty test
                // skips the rest. The code below is read the same way.
                for (const char* k : {"err-msg", "err_msg", "message"})
                    if (m.isEmpty())
                        m = text(field(*o, k)).trimmed();
                QString c;
                for (const char* k : {"err-code", "err_code", "code"})
                    if (c.isEmpty())
                        c = text(field(*o, k)).trimmed();
                if (!m.isEmpty()) {
                    // With a code the text reads like "some message (code=123)", without one it is
                    // the bare message. If no entry has a message, the general text set above
                    // stays.
                    message = c.isEmpty() ? m : m + QStringLiteral(" (code=") + c + u')';
                    break;
                }
            }
        return cancelVerdict(false, message);
    }
    // A filled list that lacks this order is a failure: with success holding "11" and a target of
    // "12", the cancel is reported as not matched. An accepted reply that names no orders at all
    // passes on to the success below.
    if (!succeeded.empty() && std::none_of(succeeded.begin(), succeeded.end(), isTarget))
        return cancelVerdict(false, lookUpText(QStringLiteral("htx_spot_cancel_target_not_matched")));
    return cancelVerdict(true, QString());
}

} // namespace

// Finds the precisions and steps of a symbol in the local catalogue, without any network request.
// An empty result is not an error for submitSpotOrder, which then goes on with default values.
std::optional<SpotSymbolMeta> HtxSpotOrders::resolveSpotMeta(const QString& symbol)
{
    // Trimmed and upper-cased so that "btcusdt" and " BTCUSDT" share one cache entry.
    const QString key = symbol.trimmed().toUpper();
    if (key.isEmpty())
        return std::nullopt;
    if (auto it = m_spotSymbolMetaCache.find(key); it != m_spotSymbolMetaCache.end())
        return it->second;
    auto* config = tryFind<ConfigService>();
    // Neither a missing catalogue service nor a symbol that is not found is cached, so a catalogue
    // that is filled later is picked up by the next call.
    if (!config)
        return std::nullopt;
    // Tries the spellings in the order they are given, and the first one with a catalogue row
    // wins.
    for (const QString& candidate : ConfigService::buildSymbolLookupCandidates(symbol)) {
        const Json row = config->findSymbolCatalogItem(false, QStringLiteral("HTX"), candidate);
        if (!row.is_object())
            continue;
        const SpotSymbolMeta meta = spotSymbolMetaFromCatalogueRow(row);
        // From here on this method answers from the cache and does not read the catalogue row
        // again for this symbol.
        m_spotSymbolMetaCache[key] = meta;
        return meta;
    }
    return std::nullopt;
}

// Works in three stages: round and check the numbers, make sure the trade socket is ready, then
// send at most twice. The delivery mark of the result is what callers must rely on: notSent means
// that no order can exist, unknown means that one may be live and must be looked up before
// anything is sent again. The parameters are copies because they are used after the awaits.
QCoro::Task<OrderResult> HtxSpotOrders::submitSpotOrder(OrderAccount account, OrderRequest request)
{
    // Names the request towards the socket, stands in the result when no order id is known, and
    // supplies the client id of a conditional order that came without one.
    const QString requestId = spotTradeRequestId();
    // For refusals before anything is written to the socket, hence the notSent mark. It takes a
    // translation key, not a finished text.
    auto refused = [&requestId](const QString& key) {
        return OrderResult::fail(lookUpText(key), QStringLiteral("HTX"), requestId).withDelivery(OrderDelivery::notSent);
    };
    const QString apiKey = account.apiKey.trimmed();
    const QString apiSecret = account.apiSecret.trimmed();
    const bool stopMarket = request.type == OrderTypeKind::marketStopLoss;
    const bool conditional = stopMarket || request.type == OrderTypeKind::limitStopLoss;
    const QString symbol = request.symbol.trimmed().toLower();
    const bool limit = request.type == OrderTypeKind::limit || request.type == OrderTypeKind::limitStopLoss;
    const bool buy = request.side == OrderSide::buy;
    const std::optional<QString> accountId = co_await m_user.fetchSpotOrderAccountId(apiKey, apiSecret);
    if (!accountId || accountId->trimmed().isEmpty())
        co_return refused(QStringLiteral("htx_spot_account_id_fetch_failed"));
    // Without a catalogue row the numbers are cut to 8 decimals.
    const SpotSymbolMeta meta = resolveSpotMeta(request.symbol).value_or(SpotSymbolMeta{});
    // Gives the price on the symbol's grid, or "" when it is zero, negative or rounds away. The
    // trigger price and the limit price both pass through here, so they follow the same rule.
    auto priceText = [&meta](double v) {
        const double q = quantizeSpotNumber(meta.pricePrecision, meta.priceStep, v);
        return q > 0 ? formatSpotNumber(meta.pricePrecision, meta.priceStep, q) : QString();
    };
    // Every amount is in the base asset except a market buy's, which is the quote value it spends.
    const bool valueAmount = !limit && buy;
    auto amountText = [&meta, valueAmount](double v) {
        // Precision and step must come from the same pair. A market buy is measured in the quote
        // asset, so rounding it with the amount's grid would cut it at the wrong decimals.
        const auto precision = valueAmount ? meta.valuePrecision : meta.amountPrecision;
        const auto step = valueAmount ? meta.valueStep : meta.amountStep;
        const double q = quantizeSpotNumber(precision, step, v);
        return q > 0 ? formatSpotNumber(precision, step, q) : QString();
    };
    QString stopPrice;
    QString op;
    if (conditional) {
        stopPrice = priceText(request.triggerPrice.value_or(0));
        if (stopPrice.isEmpty())
            co_return refused(QStringLiteral("htx_spot_plan_missing_valid_trigger_price"));
        // Uses the trigger as rounded for the exchange, so the direction fits the price that is
        // really sent.
        op = resolveSpotTriggerOperator(request, stopPrice.toDouble());
        if (op.isEmpty())
            co_return refused(QStringLiteral("htx_spot_conditional_missing_valid_trigger_direction"));
    }
    double rawAmount = request.quantity;
    if (valueAmount) {
        const Json extra(request.extra);
        // Both values come from the request's extra data, and they matter when the user entered
        // the order as a sum to spend.
        const double original = JsonRead::num(extra, "normalizedOriginalQuantity");
        double reference = request.referencePrice.value_or(0);
        if (!(reference > 0))
            reference = JsonRead::num(extra, "normalizedReferencePrice");
        // Example: quantity 0.5 with a reference of 200 gives 100 to spend. If the order was
        // entered as a quote amount of 75, that 75 is used untouched, which avoids the error of
        // converting there and back. With neither at hand the result is 0, amountText returns ""
        // and the order is refused.
        rawAmount = JsonRead::boolean(extra, "normalizedFromQuote") && original > 0 ? original
            : reference > 0 && request.quantity > 0                                 ? request.quantity * reference
                                                                                    : 0.0;
    }
    QString amount = amountText(rawAmount);
    // The message depends on the order: a plain one names the quantity, a conditional market buy
    // names the order value, and any other conditional one names the plan's quantity.
    if (amount.isEmpty())
        co_return refused(!conditional ? QStringLiteral("htx_spot_order_quantity_invalid")
                          : valueAmount ? QStringLiteral("htx_spot_plan_order_value_invalid")
                                        : QStringLiteral("htx_spot_plan_quantity_invalid"));
    QString price;
    if (limit) {
        // A missing price counts as 0 and ends in the refusal below. Market and stop-market orders
        // skip this, and their price stays empty.
        price = priceText(request.price.value_or(0));
        if (price.isEmpty())
            co_return refused(conditional ? QStringLiteral("htx_spot_limit_plan_missing_valid_price")
                                          : QStringLiteral("htx_spot_limit_order_missing_valid_price"));
    }
    // One client id for the whole order (socket, REST and the look-up alike); a conditional order
    // always carries one.
    QString clientId = normalizeClientOrderId(request.clientOrderId.value_or(QString()));
    // The id is needed for a conditional order because lookups by client id are how it is found
    // again when no answer arrives. It passes through the same normalisation as an id given by the
    // caller.
    if (clientId.isEmpty() && conditional)
        clientId = normalizeClientOrderId(requestId);
    const bool fok = request.timeInForce && request.timeInForce->trimmed().toUpper() == QLatin1String("FOK");
    // Gives texts such as "buy-limit", "sell-stop-limit-fok" or "buy-market". A stop-market order
    // is sent as "market", and the stop price and operator added below are what make it
    // conditional.
    const QString type = QString::fromLatin1(buy ? "buy-" : "sell-")
        + (request.type == OrderTypeKind::limitStopLoss ? (fok ? QStringLiteral("stop-limit-fok") : QStringLiteral("stop-limit"))
           : limit                                      ? QStringLiteral("limit")
                                                        : QStringLiteral("market"));
    // Built once and used for both attempts. A retry changes "amount" alone, so the client id and
    // everything else stay the same.
    bj::object fields;
    fields["account-id"] = jsonText(*accountId);
    fields["symbol"] = jsonText(symbol);
    fields["type"] = jsonText(type);
    if (conditional) {
        fields["stop-price"] = jsonText(stopPrice);
        fields["operator"] = jsonText(op);
        fields["source"] = "spot-api";
        fields["client-order-id"] = jsonText(clientId);
        fields["amount"] = jsonText(amount);
        if (limit)
            fields["price"] = jsonText(price);
    } else {
        fields["amount"] = jsonText(amount);
        fields["source"] = "spot-api";
        if (limit)
            fields["price"] = jsonText(price);
        if (!clientId.isEmpty())
            fields["client-order-id"] = jsonText(clientId);
    }

    const QString url = HtxTradeSocket::resolveSpotOrderWsUrl();
    const QString key = HtxTradeSocket::buildOrderWsKey(account, false);
    // Remains false when the URL is missing, when the socket cannot be made ready, or when that
    // step throws. The loop below then does not run.
    bool ready = false;
    try {
        ready = !url.isEmpty() && co_await m_trade.ensureTradeWs(apiKey, apiSecret, key, url, true);
    } catch (const std::exception& e) {
        // The error text may quote parts of the login, so key and secret are scrubbed from it
        // before it is logged.
        qDebug().noquote() << QString::fromLatin1(conditional ? "HTX submit spot conditional order error: " : "HTX submit spot order error: ")
                                  + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
    }
    const QString stage = conditional ? QStringLiteral("trigger-create") : QStringLiteral("create");
    // The answer for the case that nothing could be sent. It is returned unchanged when ready is
    // false, and otherwise each path through the loop replaces it or returns a result of its own.
    OrderResult result = refused(url.isEmpty() ? QStringLiteral("htx_spot_trade_ws_url_not_configured")
                                               : QStringLiteral("htx_spot_trade_ws_auth_failed"));
    // Belongs to one attempt and is renewed for the second, unlike the client id, which belongs to
    // the order.
    QString cid = requestId;
    QString retryNote;
    const QString createChannel = QStringLiteral("create-order");
    // At most one more try, when the exchange refused the amount's scale (the refused order placed nothing).
    for (int attempt = 0; ready && attempt < 2; ++attempt) {
        bj::object message;
        message["cid"] = jsonText(cid);
        message["ch"] = "create-order";
        // A copy, so fields is still whole for the retry after the message has been moved into the
        // payload.
        message["params"] = fields;
        const QString params = QString::fromStdString(bj::serialize(fields));
        qDebug().noquote() << "[HTX][WS][spot-order][" + stage + (attempt ? QStringLiteral("][retry-amount-scale") : QString())
                                  + "][send] requestId=" + cid + " symbol=" + symbol
                                  + (attempt ? retryNote : conditional ? " operator=" + op : " type=" + type)
                                  + " params=" + params;
        Json payload(std::move(message));
        const HtxTradeSocket::TradeExchange ex = co_await m_trade.tradeRequest(key, std::move(payload), cid, createChannel, true);
        // Nothing was written, so the order cannot exist. There is no second try here either,
        // since the loop repeats for a refused amount scale and for nothing else.
        if (ex.delivery == OrderDelivery::notSent) {
            result = OrderResult::fail(ex.error, QStringLiteral("HTX"), cid).withDelivery(OrderDelivery::notSent);
            break;
        }
        if (ex.delivery == OrderDelivery::unknown) {
            // Written without an answer: never sent again; the order service looks it up by client id.
            qDebug().noquote() << QString::fromLatin1(conditional ? "HTX submit spot conditional order error: " : "HTX submit spot order error: ")
                                      + ex.error + " clientOrderId=" + clientId;
            co_return OrderResult::fail(ex.error, QStringLiteral("HTX"), cid).withDelivery(OrderDelivery::unknown);
        }
        const QString resp = QString::fromStdString(bj::serialize(*ex.reply));
        qDebug().noquote() << "[HTX][WS][spot-order][" + stage + (attempt ? QStringLiteral("][retry-amount-scale") : QString())
                                  + "][resp] requestId=" + cid + " resp=" + resp;
        if (isSpotOrderWsSuccess(*ex.reply)) {
            // The reply may confirm the order without naming its id. The result then carries the
            // request id instead, while the follow-up gets the empty order id and has to match by
            // client id.
            const QString orderId = spotOrderIdOf(*ex.reply).value_or(QString());
            result = OrderResult::ok(QStringLiteral("HTX"), Json(*ex.reply), orderId.isEmpty() ? cid : orderId);
            // A plain market order gets no local row. A stop-market order does, with price 0,
            // because it waits for its trigger.
            if (limit || conditional)
                startSpotSubmitFollowups(account, request, orderId, clientId, limit ? price.toDouble() : 0.0,
                                         stopPrice.toDouble());
            co_return result;
        }
        // The reply is neither a success nor a clear refusal, so the order might exist. Treating
        // this as a refusal could lead to a second order, so it is marked unknown and the loop is
        // left.
        if (!answerNamesRefusal(*ex.reply)) {
            qDebug().noquote() << "HTX spot order answer without a verdict: clientOrderId=" + clientId;
            co_return OrderResult::fail(lookUpText(QStringLiteral("htx_ws_order_ack_timeout")), QStringLiteral("HTX"), cid,
                                        Json(*ex.reply))
                .withDelivery(OrderDelivery::unknown);
        }
        result = OrderResult::fail(spotOrderWsMessage(*ex.reply), QStringLiteral("HTX"), cid, Json(*ex.reply));
        // A refusal of the second attempt is final, whatever it names.
        if (attempt > 0)
            break;
        const std::optional<int> scale = spotAmountScaleFromError(spotOrderWsMessage(*ex.reply));
        if (!scale)
            break;
        // Cut from the unrounded amount, not from the text that was refused. With a raw amount of
        // 0.12349 and a named scale of 2, the new text stands for 0.12. The step from the
        // catalogue is left out, because the exchange has just named the rule that counts.
        const double cut = quantizeSpotNumber(*scale, std::nullopt, rawAmount);
        const QString retried = cut > 0 ? formatSpotNumber(*scale, std::nullopt, cut, *scale) : QString();
        if (retried.isEmpty())
            co_return OrderResult::fail(lookUpTextWithParams(QStringLiteral("htx_spot_amount_invalid_after_scale"),
                                                             {{QStringLiteral("scale"), QString::number(*scale)}}),
                                        QStringLiteral("HTX"), spotTradeRequestId(), Json(*ex.reply));
        // The same amount again would only be refused again.
        if (retried == amount)
            break;
        retryNote = " scale=" + QString::number(*scale) + " oldAmount=" + amount + " newAmount=" + retried;
        // The amount is kept in step with the field, so that the text sent last is the one at
        // hand.
        fields["amount"] = jsonText(retried);
        amount = retried;
        // A fresh request id ties the second answer to the second message.
        cid = spotTradeRequestId();
    }
    co_return result;
}

// A direction given in the extra data is taken as it is, provided it reads "gte" or "lte"; other
// texts are passed over. Otherwise the trigger is measured against the first positive price of
// four: the live price, the request's reference price, the last candle close and, when all else is
// missing, the order's own price.
QString HtxSpotOrders::resolveSpotTriggerOperator(const OrderRequest& request, double trigger) const
{
    for (const char* k : {"htxOperator", "operator"}) {
        const QString op = JsonRead::str(Json(request.extra), k).trimmed().toLower();
        if (op == QLatin1String("gte") || op == QLatin1String("lte"))
            return op;
    }
    // The market when the order was made decides the direction; a limit price does not.
    double reference = 0;
    // The live price comes before the reference price and can change the outcome. With a trigger
    // of 99, a live price of 98 gives "gte", while a reference of 100 would have given "lte".
    if (const auto* live = request.extra.if_contains("liveReferencePrice"))
        reference = JsonRead::asNumOpt(*live).value_or(0);
    if (!(reference > 0))
        reference = request.referencePrice.value_or(0);
    if (!(reference > 0))
        if (auto* orders = tryFind<OrderService>())
            reference = orders->lastKlineClose(request.symbol.trimmed().toUpper()).value_or(0);
    if (!(reference > 0))
        reference = request.price.value_or(0);
    // Also catches NaN. The empty text makes submitSpotOrder refuse the order, since a wrong
    // direction could trigger it at once.
    if (!(trigger > 0) || !(reference > 0))
        return {};
    // A trigger equal to the reference counts as "gte". The tolerance of 1e-8 keeps that true when
    // the two differ by rounding noise alone.
    return trigger >= reference - 1e-8 ? QStringLiteral("gte") : QStringLiteral("lte");
}

// Files a provisional row under the account so that the user sees the order at once, and plans a
// single later check that it was replaced. Without an order service, an account key or any id it
// does nothing, because such a row could not be stored or matched later. The order itself is
// already placed, so leaving early here does not affect it.
void HtxSpotOrders::startSpotSubmitFollowups(const OrderAccount& account, const OrderRequest& request,
                                          const QString& orderId, const QString& clientId, double price,
                                          double trigger)
{
    auto* orders = tryFind<OrderService>();
    const QString key = account.accountKey.trimmed();
    if (!orders || key.isEmpty() || (orderId.isEmpty() && clientId.isEmpty()))
        return;
    // Shown at once; the exchange's own row (a push or a read) replaces it.
    const bool conditional = trigger > 0;
    const bool limit = request.type == OrderTypeKind::limit || request.type == OrderTypeKind::limitStopLoss;
    const bool buy = request.side == OrderSide::buy;
    const qint64 now = Clock::instance().epochMs();
    const QString symbol = request.symbol.trimmed().toUpper();
    OrderRow row;
    row["symbol"] = jsonText(symbol);
    row["rawSymbol"] = jsonText(symbol);
    row["side"] = request.side == OrderSide::buy ? "BUY" : "SELL";
    row["type"] = jsonText(QString::fromLatin1(buy ? "BUY-" : "SELL-") + (limit ? QStringLiteral("LIMIT") : QStringLiteral("MARKET")));
    row["typeLabel"] = jsonText(lookUpText(conditional ? (limit ? QStringLiteral("conditional_limit_order_label")
                                                                : QStringLiteral("conditional_market_order_label"))
                                                       : (limit ? QStringLiteral("limit_label") : QStringLiteral("market_label"))));
    row["price"] = price;
    // Shows the quantity as requested. For a market buy the exchange was sent a quote value
    // instead, so this is not the amount field of the message.
    row["qty"] = request.quantity > 0 ? request.quantity : 0.0;
    row["executedQty"] = 0.0;
    row["filledQty"] = 0.0;
    row["quoteExecutedQty"] = 0.0;
    // Stays 0 for a stop-market order, whose price is passed as 0.
    row["quoteQty"] = price > 0 && request.quantity > 0 ? price * request.quantity : 0.0;
    row["triggerPrice"] = trigger;
    row["stopPrice"] = trigger;
    // The direction the trader gave, not the one worked out from the market.
    QString givenOperator;
    // Keeps the first of the two keys that holds text. When the trader gave no direction the field
    // is left empty.
    for (const char* k : {"htxOperator", "operator"})
        if (givenOperator.isEmpty())
            givenOperator = JsonRead::str(Json(request.extra), k).trimmed().toLower();
    row["operator"] = jsonText(givenOperator);
    row["takeProfitPrice"] = 0.0;
    row["stopLossPrice"] = 0.0;
    row["status"] = conditional ? "UNTRIGGERED" : "NEW";
    row["statusLabel"] = jsonText(lookUpText(conditional ? QStringLiteral("waiting_trigger_label") : QStringLiteral("unfilled_label")));
    row["time"] = now;
    row["__localOptimisticSubmitAt"] = now;
    // An id that is not known is left out, not stored as blank text.
    if (!orderId.isEmpty())
        row["orderId"] = jsonText(orderId);
    if (!clientId.isEmpty())
        row["clientOrderId"] = jsonText(clientId);
    row["isPlan"] = conditional;
    row["isAlgo"] = conditional;
    row["planType"] = conditional ? "TRIGGER" : "";
    // Tells this row from the exchange's own. The delayed check looks for this mark being true, so
    // a row without it ends the matter.
    row["__localOptimisticSubmit"] = true;
    const QString label = orders->wsResolveAccountLabel(key);
    // One row goes in and the first one that comes out is stored, so the decoration has to return
    // at least one row.
    orders->wsUpsertOrderByAccount(orders->mutableSpotOpenOrders(), key,
                                   orders->wsDecorateOrders({row}, key, label, QStringLiteral("HTX")).front());
    qDebug().noquote() << "[HTX][Spot][open-order][optimistic-submit-upsert] accountKey=" + key + " symbol=" + symbol
                              + " orderId=" + orderId + " clientOrderId=" + clientId + " type=" + text(row, "typeLabel")
                              + " trigger=" + text(row, "triggerPrice");
    // One look 1200 ms later: a row still the local one asks the exchange's list again.
    const QPointer<HtxSpotOrders> self(this);
    // Everything the check needs is captured by copy, as the references passed in no longer exist
    // when it runs. The order service is fetched again inside instead of keeping the earlier
    // pointer, which could be stale by then.
    Clock::singleShot(HtxService::kSpotConvergeMs, this, [self, account, key, symbol, orderId, clientId] {
        auto* orders = tryFind<OrderService>();
        if (!self || !orders)
            return;
        bool pending = false;
        for (const OrderRow& r : orders->spotOpenOrders().accountRows(key)) {
            const Json* local = r.if_contains("__localOptimisticSubmit");
            // A match on either id will do, since the row may have been written with the client id
            // alone. An id that is empty is not compared, or two rows that both lack it would seem
            // to be the same order.
            const bool mine = (!orderId.isEmpty() && text(r, "orderId").trimmed() == orderId)
                || (!clientId.isEmpty() && text(r, "clientOrderId").trimmed() == clientId);
            // True if at least one matching row still carries the local mark. If the order is gone
            // from the list or was replaced by the exchange's row, it stays false and no request
            // is made.
            pending = pending || (mine && local && local->is_bool() && local->get_bool());
        }
        if (!pending)
            return;
        qDebug().noquote() << "[HTX][Spot][open-order][optimistic-submit-refresh] accountKey=" + key + " symbol=" + symbol
                                  + " orderId=" + orderId + " clientOrderId=" + clientId;
        OrderRefreshOptions options;
        options.bypassGlobalLimiter = true;
        htx::runDetached(orders->refreshOrdersForAccount(account, false, false, options), "spot-converge");
    });
}

QCoro::Task<OrderLookupResult> HtxSpotOrders::lookupSpotOrderByClientId(OrderAccount account, QString clientOrderId)
{
    OrderLookupResult out;
    // Assumes failure until the exchange says something definite. Callers may treat notFound as
    // proof that no such order exists, so it must not be set on a mere lack of an answer.
    out.state = OrderLookupResult::State::failed;
    Params params;
    // The id as it was sent (HTX takes 1 to 18 digits).
    params[QStringLiteral("clientOrderId")] = normalizeClientOrderId(clientOrderId);
    const HtxReply r = co_await m_service.signedGet(account.apiKey, account.apiSecret, params, QStringLiteral("/v1/order/orders/getClientOrder"));
    if (!r.answered()) {
        out.message = r.message();
        co_return out;
    }
    if (!isOkResponse(*r.body)) {
        // "base-record-invalid": no order of that client id.
        if (text(*r.body, "err-code") == QLatin1String("base-record-invalid"))
            out.state = OrderLookupResult::State::notFound;
        // The message is filled for both outcomes of a refusal, notFound as well as failed.
        out.message = resolveApiError(*r.body);
        co_return out;
    }
    const auto* data = field(*r.body, "data");
    if (const auto* o = data ? data->if_object() : nullptr)
        if (auto row = mapSpotOrderRow(*o)) {
            out.state = OrderLookupResult::State::found;
            out.order = row->as_object();
            co_return out;
        }
    out.state = OrderLookupResult::State::notFound;
    co_return out;
}

// Walks through the algo-order lists of one symbol, page by page, and compares client ids. It says
// notFound only after all four lists were read to their end; a page that cannot be read, or a list
// that is too long, leaves the state as failed.
QCoro::Task<OrderLookupResult> HtxSpotOrders::lookupSpotAlgoListed(OrderAccount account, QString symbol, QString clientOrderId)
{
    OrderLookupResult out;
    out.state = OrderLookupResult::State::failed;
    const QString clientId = normalizeClientOrderId(clientOrderId);
    const QString sym = htx::spotWsSymbolOf(symbol.trimmed()).toLower();
    // Without a client id there is nothing to compare, and a row with a blank id could match by
    // accident.
    if (clientId.isEmpty() || sym.isEmpty())
        co_return out;
    const std::optional<QString> accountId = co_await m_user.fetchSpotOrderAccountId(account.apiKey, account.apiSecret);
    if (!accountId)
        co_return out;
    // At 100 entries a page this allows up to 2000 orders for each status, and it bounds the loop
    // if the exchange keeps handing out new cursors.
    constexpr int kMaxPages = 20;
    // The open list, then each ended state's history.
    const QStringList statuses{QString(), QStringLiteral("canceled"), QStringLiteral("rejected"), QStringLiteral("triggered")};
    for (const QString& status : statuses) {
        // Created anew for each status, so the cursor of one list is not carried over into the
        // next.
        Params params;
        params[QStringLiteral("accountId")] = *accountId;
        params[QStringLiteral("symbol")] = sym;
        params[QStringLiteral("size")] = QStringLiteral("100");
        if (!status.isEmpty())
            params[QStringLiteral("orderStatus")] = status;
        const QString path = status.isEmpty() ? QStringLiteral("/v2/algo-orders/opening") : QStringLiteral("/v2/algo-orders/history");
        bool read = false;
        for (int page = 0; page < kMaxPages; ++page) {
            const HtxReply r = co_await m_service.signedGet(account.apiKey, account.apiSecret, params, path);
            // The exchange does not offer this path. That ends the whole search, as the lists read
            // so far cannot prove that the order is absent.
            if (r.status == 404 || r.status == 405) {
                out.state = OrderLookupResult::State::unsupported;
                co_return out;
            }
            const auto* data = r.ok() ? field(*r.body, "data") : nullptr;
            if (!data || !data->is_array()) {
                // No answer, a refusal or an answer without its list: no verdict.
                out.message = r.answered() ? resolveApiError(*r.body) : r.message();
                co_return out;
            }
            // Compared with the normalised id, the form in which submitSpotOrder sends it.
            for (const bj::value& e : data->get_array())
                if (const auto* o = e.if_object(); o && text(*o, "clientOrderId").trimmed() == clientId) {
                    out.state = OrderLookupResult::State::found;
                    out.order = *o;
                    co_return out;
                }
            const QString next = text(field(*r.body, "nextId")).trimmed();
            // An empty cursor marks the last page. A cursor equal to the one just used would fetch
            // the same page again, so it counts as the end too. On the first page no fromId is set
            // yet, and the comparison is with an empty text.
            if (next.isEmpty() || next == params.value(QStringLiteral("fromId"))) {
                read = true;
                break;
            }
            params[QStringLiteral("fromId")] = next;
        }
        if (!read)
            co_return out;  // not read to its end
    }
    out.state = OrderLookupResult::State::notFound;
    co_return out;
}

// Asks up to three sources in turn: the plain order by client id, the algo order by client id, and
// the algo lists of the symbol. The first hit is returned at once. notFound needs agreement: the
// plain look-up must have said so, and the algo side must not have failed.
QCoro::Task<OrderLookupResult> HtxSpotOrders::lookupSpotConditionalByClientId(OrderAccount account, QString clientOrderId,
                                                                           QString symbol)
{
    OrderLookupResult plain = co_await lookupSpotOrderByClientId(account, clientOrderId);
    if (plain.state == OrderLookupResult::State::found)
        co_return plain;
    // A conditional order not yet triggered may be held as an algo order.
    OrderLookupResult out;
    out.state = OrderLookupResult::State::failed;
    const QString clientId = normalizeClientOrderId(clientOrderId);
    Params params;
    params[QStringLiteral("clientOrderId")] = clientId;
    const HtxReply r = co_await m_service.signedGet(account.apiKey, account.apiSecret, params, QStringLiteral("/v2/algo-orders/specific"));
    // The verdict of the algo side alone. It is kept apart from out.state until the end, where it
    // is joined with the plain look-up's result.
    OrderLookupResult::State algo = OrderLookupResult::State::failed;
    if (r.status == 404 || r.status == 405) {
        algo = OrderLookupResult::State::unsupported;
    } else if (r.answered() && isOkResponse(*r.body)) {
        const auto* data = field(*r.body, "data");
        const auto* o = data ? data->if_object() : nullptr;
        // The returned id is checked against the one asked for, so an answer about another order
        // is not taken as a hit.
        if (o && text(*o, "clientOrderId").trimmed() == clientId) {
            out.state = OrderLookupResult::State::found;
            out.order = *o;
            co_return out;
        }
        // "data" null: none of that client id; anything else is no verdict.
        if (data && data->is_null())
            algo = OrderLookupResult::State::notFound;
    } else if (r.answered()) {
        const QString message = resolveApiError(*r.body);
        const QString lower = message.toLower();
        // This refusal is recognised by its wording, so a text that fits none of these phrases
        // leaves the verdict at failed.
        if (lower.contains(QLatin1String("not exist")) || lower.contains(QLatin1String("not found"))
            || lower.contains(QLatin1String("record-invalid")) || lower.contains(QLatin1String("record invalid")))
            algo = OrderLookupResult::State::notFound;
        out.message = message;
    } else {
        out.message = r.message();
    }
    // Not by its client id: the algo-order lists of its symbol, which also hold ended ones.
    if (!symbol.trimmed().isEmpty() && algo != OrderLookupResult::State::failed) {
        const OrderLookupResult listed = co_await lookupSpotAlgoListed(account, symbol, clientOrderId);
        if (listed.state == OrderLookupResult::State::found)
            co_return listed;
        // A list that could not be read takes back an earlier notFound, as the order might be
        // among the entries not seen.
        if (listed.state == OrderLookupResult::State::failed)
            algo = OrderLookupResult::State::failed;
        else if (listed.state == OrderLookupResult::State::notFound && algo == OrderLookupResult::State::unsupported)
            algo = OrderLookupResult::State::notFound;
    }
    // Example: the plain look-up says notFound, the direct algo path is unsupported and the lists
    // show no match, so the result is notFound. If the plain look-up had failed, the state would
    // stay failed however the algo side answered.
    if (plain.state == OrderLookupResult::State::notFound && algo != OrderLookupResult::State::failed)
        out.state = algo;
    co_return out;
}

// Cancels over the trade socket and waits for the reply, which cancelSpotReply then judges for
// this one order. When the socket is not ready nothing is sent, and a text naming the cause is
// returned.
QCoro::Task<JsonObject> HtxSpotOrders::cancelSpotOrder(OrderAccount account, JsonObject row)
{
    // By the order id when the row has one, else by its client id (a row written before the
    // exchange's id was known).
    auto firstId = [&row](std::initializer_list<const char*> keys) {
        // Takes the first key with usable text. The word "null" is skipped in any case, so an
        // orderId of "NULL" followed by an algoId of "77" gives "77".
        for (const char* k : keys)
            if (const QString t = text(row, k).trimmed(); !t.isEmpty() && t.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0)
                return t;
        return QString();
    };
    const QString orderId = firstId({"orderId", "algoId", "id", "order-id", "algo-order-id"});
    const QString clientId = firstId({"clientOrderId", "clientAlgoId", "client-order-id", "client-algo-id", "clientOid", "client-oid"});
    if (orderId.isEmpty() && clientId.isEmpty())
        co_return cancelVerdict(false, lookUpText(QStringLiteral("missing_order_identifier")));
    // For the log line only.
    const QString rawSymbol = text(row, "rawSymbol").trimmed();
    static const QRegularExpression notAlnum(QStringLiteral("[^A-Z0-9]"));
    // Drops whatever is not a letter or a digit, so "BTC/USDT" is logged as "btcusdt".
    // Upper-casing comes first because the pattern knows capitals alone.
    const QString symbol = (rawSymbol.isEmpty() ? text(row, "symbol") : rawSymbol).trimmed().toUpper().remove(notAlnum).toLower();
    const QString apiKey = account.apiKey.trimmed();
    const QString apiSecret = account.apiSecret.trimmed();
    const QString url = HtxTradeSocket::resolveSpotOrderWsUrl();
    const QString key = HtxTradeSocket::buildOrderWsKey(account, false);
    bool ready = false;
    try {
        // The empty checks stand before the await, so the socket is not opened for an account
        // without a key or secret.
        ready = !apiKey.isEmpty() && !apiSecret.isEmpty() && !url.isEmpty()
            && co_await m_trade.ensureTradeWs(apiKey, apiSecret, key, url, true);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[HTX][WS][spot-order][cancel] " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
    }
    if (ready) {
        // One id only: the order id, else the client id. There is no REST path.
        bj::array ids;
        ids.emplace_back(jsonText(orderId.isEmpty() ? clientId : orderId));
        bj::object params;
        // The field name has to fit the kind of id chosen just above: both lines test the same
        // condition, and changing one alone would send a client id as an order id or the reverse.
        params[orderId.isEmpty() ? "client-order-ids" : "order-ids"] = std::move(ids);
        const QString cid = spotTradeRequestId();
        const QString cancelChannel = QStringLiteral("cancel");
        qDebug().noquote() << "[HTX][WS][spot-order][cancel][send] requestId=" + cid + " symbol=" + symbol + " orderId=" + orderId
                                  + " clientOrderId=" + clientId + " params=" + QString::fromStdString(bj::serialize(params));
        bj::object message;
        message["cid"] = jsonText(cid);
        message["ch"] = "cancel";
        message["params"] = std::move(params);
        Json payload(std::move(message));
        const HtxTradeSocket::TradeExchange ex = co_await m_trade.tradeRequest(key, std::move(payload), cid, cancelChannel, true);
        if (ex.delivery == OrderDelivery::answered) {
            qDebug().noquote() << "[HTX][WS][spot-order][cancel][resp] requestId=" + cid
                                      + " resp=" + QString::fromStdString(bj::serialize(*ex.reply));
            JsonObject out = cancelSpotReply(*ex.reply, orderId, clientId);
            // The whole reply is handed on beside the verdict, for callers that need more than the
            // flag and the text.
            out["raw"] = *ex.reply;
            co_return out;
        }
        // No answer within the wait, or the stream failed: the cancel fails with that text.
        qDebug().noquote() << "[HTX][WS][spot-order][cancel] " + ex.error;
        // The request may already have been written when this point is reached, so a false result
        // here does not prove that the order is still open.
        co_return cancelVerdict(false, ex.error);
    }
    co_return cancelVerdict(false, lookUpText(url.isEmpty() ? QStringLiteral("htx_spot_trade_ws_url_not_configured")
                                                            : QStringLiteral("htx_spot_cancel_ws_auth_failed")));
}

} // namespace morvi
