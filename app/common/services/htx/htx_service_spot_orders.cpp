// HTX spot orders over REST: placement with a client-order-id, look-up by it, cancellation.
#include <algorithm>
#include <cmath>

#include <QDebug>
#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "common/services/htx/htx_service.h"
#include "common/services/htx/htx_spot_rows.h"
#include "common/services/order_service.h"
#include "global/clock.h"
#include "global/service_registry.h"

#include <QPointer>

namespace morvi {

using namespace htx;

namespace {

// The size passed on is the count of UTF-8 bytes, not of characters, so text beyond ASCII such as
// "é" (one character, two bytes) reaches the JSON whole. The byte array has to be a named local
// because constData() points into it while the string is built.
bj::string jsonText(const QString& s)
{
    const QByteArray t = s.toUtf8();
    return bj::string(t.constData(), std::size_t(t.size()));
}

// Used for refusals made before the order is posted. The notSent mark tells the caller that no
// order can exist, so this must not be used once signedPost has run with the order.
OrderResult refusedSpot(const QString& text)
{
    return OrderResult::fail(text, QStringLiteral("HTX"), QStringLiteral("htx-spot")).withDelivery(OrderDelivery::notSent);
}

// Down to `decimals` places (0 to 12), written plainly; a value the grid turns into 0 gives "".
QString floorDecimal(double value, int decimals)
{
    // The clamp keeps the scale between 1 and 10^12, both exact in a double, whatever precision
    // the caller hands in.
    decimals = std::clamp(decimals, 0, 12);
    const double scale = std::pow(10.0, decimals);
    // A value on the grid is never floored below itself by binary rounding.
    const double x = value * scale;
    // Worked example: 0.29 at 2 decimals multiplies to 28.999999999999996, and a bare floor would
    // give 0.28. The nearest whole number, 29, lies within the tolerance, so the result is "0.29".
    // With 1.239 the product 123.9 is far from 124 and is floored to "1.23". The tolerance grows
    // with the size of x, because the rounding error of the product does too.
    const double nearest = std::round(x);
    const double steps = std::abs(x - nearest) <= std::max(1.0, std::abs(x)) * 1e-12 ? nearest : std::floor(x);
    // Written as a negated comparison so that NaN lands here as well as zero and negative values.
    // 0.004 at 2 decimals becomes 0 steps and gives "", which callers take as "no valid number".
    if (!(steps > 0))
        return {};
    // Fixed notation with every decimal kept, so 50 at 2 decimals reads "50.00" and a tiny amount
    // never turns into exponent form.
    return QString::number(steps / scale, 'f', decimals);
}

// The answer shape of each path of cancelSpotOrder: a flag and a text for the user, which is empty
// on success.
JsonObject cancelResult(bool success, const QString& message)
{
    JsonObject m;
    m["success"] = success;
    m["message"] = jsonText(message);
    return m;
}

} // namespace

// Gets the decimals of price, amount and quote value for one symbol, from the cache or from the
// exchange's symbol settings. The symbol is taken by value because the coroutine still needs it
// after the await. An empty result means the precision is unknown, and submitSpotOrder then
// refuses the order instead of guessing a grid.
QCoro::Task<std::optional<HtxService::SpotPrecision>> HtxService::resolveSpotPrecision(QString symbol)
{
    // Lower case serves twice: it is the cache key, and it must equal the exchange's own "sc" text
    // in the exact comparison below.
    symbol = symbol.trimmed().toLower();
    if (auto it = m_spotPrecisionCache.find(symbol); it != m_spotPrecisionCache.end())
        co_return it->second;
    Params params;
    params[QStringLiteral("symbols")] = symbol;
    const HtxReply r = co_await publicGet(restBase(kSpotRestKey) + QStringLiteral("/v1/settings/common/market-symbols"), params);
    // Failures are not cached, so the next order for the symbol asks the exchange again.
    if (!r.ok())
        co_return std::nullopt;
    const auto* data = field(*r.body, "data");
    if (!data || !data->is_array())
        co_return std::nullopt;
    // The request names one symbol, yet each entry is still checked, so the precision of another
    // pair is not stored under this key.
    for (const bj::value& e : data->get_array()) {
        const auto* o = e.if_object();
        if (!o || text(*o, "sc") != symbol)
            continue;
        SpotPrecision p;
        // Limited to 0 to 12, the same range floorDecimal works in.
        p.price = int(std::clamp<qint64>(toInt(field(*o, "pp")), 0, 12));
        p.amount = int(std::clamp<qint64>(toInt(field(*o, "ap")), 0, 12));
        p.value = int(std::clamp<qint64>(toInt(field(*o, "vp")), 0, 12));
        // Stored only after a matching entry was read in full. From then on this method answers
        // from the cache and does not ask again for that symbol.
        m_spotPrecisionCache[symbol] = p;
        co_return p;
    }
    co_return std::nullopt;
}

namespace {

// The amount scale a precision refusal names ("order amount precision error ... scale: 2"); none for
// other refusals.
std::optional<int> amountScaleFromError(const QString& message)
{
    // Lower-cased first, so that the three spellings below and the "scale" pattern match whatever
    // case the exchange uses.
    const QString m = message.trimmed().toLower();
    if (!m.contains(QLatin1String("order amount precision error")) && !m.contains(QLatin1String("orderamountprecisionerror"))
        && !m.contains(QLatin1String("order-orderamount-precision-error")))
        return std::nullopt;
    // Accepts "scale: 2", "scale=2" and a number behind a backtick, and captures the digits alone.
    // The pattern is static, so it is compiled once and reused by later refusals.
    static const QRegularExpression scale(QStringLiteral("scale\\s*[:=]\\s*`?(\\d+)"));
    const QRegularExpressionMatch hit = scale.match(m);
    if (!hit.hasMatch())
        return std::nullopt;
    // Capped at 12 like the other precisions, so a text naming "scale: 18" yields 12.
    return std::min(hit.captured(1).toInt(), 12);
}

} // namespace

// Checks and rounds everything before the order is posted, so each refusal up to that point is
// marked notSent. After the post the outcome depends on the answer: success, a refusal in the
// exchange's words, or an unknown delivery when the order might be live. Account and request are
// taken by value because they must outlive the awaits.
QCoro::Task<OrderResult> HtxService::submitSpotOrder(OrderAccount account, OrderRequest request)
{
    const QString apiKey = account.apiKey.trimmed();
    const QString apiSecret = account.apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        co_return refusedSpot(lookUpText(QStringLiteral("htx_api_key_secret_required")));
    // Stop-limit orders go over REST with their trigger and direction; a stop-market order has no
    // REST form at HTX spot.
    if (request.type == OrderTypeKind::marketStopLoss)
        co_return refusedSpot(lookUpText(QStringLiteral("htx_spot_normal_order_does_not_support_tpsl")));
    const bool conditional = request.type == OrderTypeKind::limitStopLoss;
    const QString symbol = spotWsSymbolOf(request.symbol).toLower();
    if (!isValidTopicSymbol(symbol))
        co_return refusedSpot(lookUpText(QStringLiteral("missing_order_identifier")));
    // Also refuses NaN, for which every comparison is false.
    if (!(request.quantity > 0))
        co_return refusedSpot(lookUpText(QStringLiteral("htx_spot_order_quantity_invalid")));
    const bool limit = request.type == OrderTypeKind::limit || conditional;
    const bool buy = request.side == OrderSide::buy;
    const auto precision = co_await resolveSpotPrecision(symbol);
    if (!precision)
        co_return refusedSpot(lookUpText(QStringLiteral("htx_spot_symbol_precision_fetch_failed")));
    QString amount;
    QString price;
    // The amount before rounding is kept for the retry further down, which may have to cut it to a
    // different scale.
    double rawAmount = request.quantity;
    QString stopPrice;
    QString op;
    if (conditional) {
        // A missing trigger price becomes 0, which floorDecimal turns into "", so missing and too
        // small a price end in the same refusal.
        stopPrice = floorDecimal(request.triggerPrice.value_or(0), precision->price);
        if (stopPrice.isEmpty())
            co_return refusedSpot(lookUpText(QStringLiteral("htx_spot_plan_missing_valid_trigger_price")));
        // The direction is worked out from the rounded trigger, the very value the exchange will
        // be given, not from the raw request.
        op = resolveSpotTriggerOperator(request, stopPrice.toDouble());
        if (op.isEmpty())
            co_return refusedSpot(lookUpText(QStringLiteral("htx_spot_conditional_missing_valid_trigger_direction")));
    }
    if (limit) {
        price = floorDecimal(request.price.value_or(0), precision->price);
        if (price.isEmpty())
            co_return refusedSpot(lookUpText(conditional ? QStringLiteral("htx_spot_limit_plan_missing_valid_price")
                                                         : QStringLiteral("htx_spot_limit_order_missing_valid_price")));
        amount = floorDecimal(request.quantity, precision->amount);
    } else if (buy) {
        // A market buy is sized by what it spends: the quote value.
        const bool fromQuote = JsonRead::boolean(Json(request.extra), "normalizedFromQuote");
        // Example without the quote flag: quantity 0.5 at a reference price of 100 spends 50, sent
        // as "50.00" at 2 value decimals. With the flag set, the quantity the user first gave is
        // already a quote amount and is taken as it stands. If neither a reference nor a price is
        // known the product is 0, and the order is refused below as an invalid amount.
        const double quote = fromQuote ? JsonRead::num(Json(request.extra), "normalizedOriginalQuantity")
                                       : request.quantity * request.referencePrice.value_or(request.price.value_or(0));
        amount = floorDecimal(quote, precision->value);
        rawAmount = quote;
    } else {
        amount = floorDecimal(request.quantity, precision->amount);
    }
    // The scale named in the message follows the same choice as the rounding above: the value
    // precision for a market buy, the amount precision otherwise.
    if (amount.isEmpty())
        co_return refusedSpot(lookUpTextWithParams(QStringLiteral("htx_spot_amount_invalid_after_scale"),
                                                   {{QStringLiteral("scale"), QString::number(limit || !buy ? precision->amount : precision->value)}}));
    // Fetched last of the preparations, so an order with bad numbers is refused without this extra
    // request.
    const std::optional<QString> accountId = co_await fetchSpotAccountId(apiKey, apiSecret);
    if (!accountId)
        co_return refusedSpot(lookUpText(QStringLiteral("htx_spot_account_id_fetch_failed")));
    bj::object body;
    body["account-id"] = jsonText(*accountId);
    body["symbol"] = jsonText(symbol);
    const bool fok = request.timeInForce && request.timeInForce->trimmed().toUpper() == QLatin1String("FOK");
    // The type joins side and kind, for example "buy-limit", "sell-market" or
    // "buy-stop-limit-fok". The fok choice is read in the conditional branch.
    body["type"] = jsonText(QString::fromLatin1(buy ? "buy-" : "sell-")
                            + (conditional ? (fok ? QStringLiteral("stop-limit-fok") : QStringLiteral("stop-limit"))
                                           : limit ? QStringLiteral("limit") : QStringLiteral("market")));
    if (conditional) {
        body["stop-price"] = jsonText(stopPrice);
        body["operator"] = jsonText(op);
    }
    body["amount"] = jsonText(amount);
    if (limit)
        body["price"] = jsonText(price);
    const QString clientId = request.clientOrderId.value_or(QString()).trimmed();
    // Left out when empty, so that no blank id is sent as if it were one.
    if (!clientId.isEmpty())
        body["client-order-id"] = jsonText(clientId);
    body["source"] = "spot-api";
    // Arguments named, not temporaries of the await expressions (GCC destroys those twice in coroutines).
    const QString spotBase = restBase(kSpotRestKey);
    const QString placePath = QStringLiteral("/v1/order/orders/place");
    // Json(body) copies the object, which leaves body intact for a second send with a new amount.
    HtxReply r = co_await signedPost(apiKey, apiSecret, spotBase, Json(body), placePath);
    // A refusal naming the amount's scale is tried once more with the amount cut to it (the refused
    // order placed nothing, so its client id is still free).
    if (r.answered() && !isOkResponse(*r.body))
        if (const std::optional<int> scale = amountScaleFromError(resolveApiError(*r.body))) {
            // Cut from the raw amount and not from the text already sent, so digits lost in the
            // first rounding are still there if the exchange allows more of them. With 1.2399
            // first sent as "1.239", a scale of 2 gives "1.23" and a scale of 4 gives "1.2399".
            const QString retried = floorDecimal(rawAmount, *scale);
            if (retried.isEmpty())
                co_return OrderResult::fail(lookUpTextWithParams(QStringLiteral("htx_spot_amount_invalid_after_scale"),
                                                                 {{QStringLiteral("scale"), QString::number(*scale)}}),
                                            QStringLiteral("HTX"), clientId, Json(*r.body));
            // The same amount again would only be refused again.
            if (retried.toDouble() != amount.toDouble()) {
                qDebug().noquote() << "[HTX][spot-order][retry-amount-scale] symbol=" + symbol + " scale="
                                          + QString::number(*scale) + " oldAmount=" + amount + " newAmount=" + retried;
                body["amount"] = jsonText(retried);
                Json retryBody(body);
                HtxReply again = co_await signedPost(apiKey, apiSecret, spotBase, std::move(retryBody), placePath);
                // The second answer takes the place of the first, so the checks below judge the
                // last order sent, and there is no third attempt.
                r = std::move(again);
            }
        }
    // No answer or a server error: the order may be live; never sent again.
    if (r.status == 0 || r.status >= 500)
        co_return OrderResult::fail(lookUpTextWithParams(QStringLiteral("htx_order_request_failed_http"),
                                                         {{QStringLiteral("statusCode"), QString::number(r.status)}}),
                                    QStringLiteral("HTX"), clientId)
            .withDelivery(OrderDelivery::unknown);
    if (!r.answered())
        co_return OrderResult::fail(r.message(), QStringLiteral("HTX"), clientId);
    if (!isOkResponse(*r.body))
        co_return OrderResult::fail(resolveApiError(*r.body), QStringLiteral("HTX"), clientId, Json(*r.body));
    OrderResult placed = OrderResult::ok(QStringLiteral("HTX"), Json(*r.body), text(field(*r.body, "data")));
    // Market orders get no local row. For a plain limit order stopPrice is empty and converts to
    // 0, which the follow-up reads as "not conditional".
    if (limit)
        startSpotSubmitFollowups(account, request, text(field(*r.body, "data")).trimmed(), clientId,
                                 price.toDouble(), stopPrice.toDouble(), op);
    co_return placed;
}

// Finds the side from which the price must reach the trigger. A direction given in the request's
// extra data wins. Otherwise the trigger is compared with a reference: the request's reference
// price, then the last candle close, then the order's own price. An empty result means that no
// direction could be told, and the caller must refuse the order.
QString HtxService::resolveSpotTriggerOperator(const OrderRequest& request, double trigger) const
{
    for (const char* k : {"htxOperator", "operator"}) {
        const QString op = JsonRead::str(Json(request.extra), k).trimmed().toLower();
        if (op == QLatin1String("gte") || op == QLatin1String("lte"))
            return op;
    }
    double reference = request.referencePrice.value_or(0);
    if (!(reference > 0))
        if (auto* orders = tryFind<OrderService>())
            reference = orders->lastKlineClose(request.symbol.trimmed().toUpper()).value_or(0);
    if (!(reference > 0))
        reference = request.price.value_or(0);
    if (!(trigger > 0) || !(reference > 0))
        return {};
    // With a reference of 100, a trigger of 105 gives "gte" and one of 95 gives "lte". A trigger
    // equal to the reference gives "gte", and the small tolerance keeps rounding noise from
    // turning that case round.
    return trigger >= reference - 1e-8 ? QStringLiteral("gte") : QStringLiteral("lte");
}

// Puts a local row into the open orders so that the new order is visible before the exchange
// reports it, then checks once whether that row was replaced. It needs an account key to file the
// row under, and at least one of the two ids, since without one the row could not be found again.
void HtxService::startSpotSubmitFollowups(const OrderAccount& account, const OrderRequest& request,
                                          const QString& orderId, const QString& clientId, double price,
                                          double trigger, const QString& op)
{
    auto* orders = tryFind<OrderService>();
    const QString key = account.accountKey.trimmed();
    if (!orders || key.isEmpty() || (orderId.isEmpty() && clientId.isEmpty()))
        return;
    // Shown at once; the exchange's own row (a push or a read) replaces it.
    const bool conditional = trigger > 0;
    const qint64 now = Clock::instance().epochMs();
    const QString symbol = request.symbol.trimmed().toUpper();
    OrderRow row;
    row["symbol"] = jsonText(symbol);
    row["rawSymbol"] = jsonText(symbol);
    row["side"] = request.side == OrderSide::buy ? "BUY" : "SELL";
    row["type"] = jsonText(request.side == OrderSide::buy ? QStringLiteral("BUY-LIMIT") : QStringLiteral("SELL-LIMIT"));
    row["typeLabel"] = jsonText(lookUpText(conditional ? QStringLiteral("conditional_limit_order_label") : QStringLiteral("limit_label")));
    row["price"] = price;
    // The requested quantity, not the rounded amount that was sent, so it can differ slightly
    // until the exchange's row arrives.
    row["qty"] = request.quantity > 0 ? request.quantity : 0.0;
    row["executedQty"] = 0.0;
    row["filledQty"] = 0.0;
    row["quoteExecutedQty"] = 0.0;
    row["quoteQty"] = price > 0 && request.quantity > 0 ? price * request.quantity : 0.0;
    row["triggerPrice"] = trigger;
    row["stopPrice"] = trigger;
    row["operator"] = jsonText(op);
    row["takeProfitPrice"] = 0.0;
    row["stopLossPrice"] = 0.0;
    // A conditional order waits as UNTRIGGERED, while a plain limit order starts as NEW. The flags
    // and labels in this row follow the same trigger > 0 test, so they agree with each other.
    row["status"] = conditional ? "UNTRIGGERED" : "NEW";
    row["statusLabel"] = jsonText(lookUpText(conditional ? QStringLiteral("waiting_trigger_label") : QStringLiteral("unfilled_label")));
    row["time"] = now;
    row["__localOptimisticSubmitAt"] = now;
    if (!orderId.isEmpty())
        row["orderId"] = jsonText(orderId);
    if (!clientId.isEmpty())
        row["clientOrderId"] = jsonText(clientId);
    row["isPlan"] = conditional;
    row["isAlgo"] = conditional;
    row["planType"] = conditional ? "TRIGGER" : "";
    // The mark by which the delayed check below tells this row from one the exchange supplied. A
    // row that replaces it must not carry the mark, or the check would ask for a refresh without
    // need.
    row["__localOptimisticSubmit"] = true;
    const QString label = orders->wsResolveAccountLabel(key);
    orders->wsUpsertOrderByAccount(orders->spotOpenOrders, key,
                                   orders->wsDecorateOrders({row}, key, label, QStringLiteral("HTX")).front());
    // One look 1200 ms later: a row still the local one asks the exchange's list again.
    const QPointer<HtxService> self(this);
    // The values are captured by copy because the caller's references are gone when the timer
    // fires. The order service is looked up anew inside, since it may have been shut down by then.
    Clock::singleShot(kSpotConvergeMs, this, [self, account, key, symbol, orderId, clientId] {
        auto* orders = tryFind<OrderService>();
        if (!self || !orders)
            return;
        bool pending = false;
        for (const OrderRow& r : orders->spotOpenOrders.accountRows(key)) {
            const Json* local = r.if_contains("__localOptimisticSubmit");
            // Either id is enough for a match. The empty checks matter: without them, a row
            // lacking an order id would match an order whose id is also unknown.
            const bool mine = (!orderId.isEmpty() && text(r, "orderId").trimmed() == orderId)
                || (!clientId.isEmpty() && text(r, "clientOrderId").trimmed() == clientId);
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

QCoro::Task<OrderLookupResult> HtxService::lookupSpotOrderByClientId(OrderAccount account, QString clientOrderId)
{
    OrderLookupResult out;
    // The state starts as failed, so each early return without a verdict reads as "could not tell"
    // and not as "no such order".
    out.state = OrderLookupResult::State::failed;
    Params params;
    params[QStringLiteral("clientOrderId")] = clientOrderId.trimmed();
    const HtxReply r = co_await signedGet(account.apiKey, account.apiSecret, params, QStringLiteral("/v1/order/orders/getClientOrder"));
    if (!r.answered()) {
        out.message = r.message();
        co_return out;
    }
    if (!isOkResponse(*r.body)) {
        // "base-record-invalid": no order of that client id.
        if (text(*r.body, "err-code") == QLatin1String("base-record-invalid"))
            out.state = OrderLookupResult::State::notFound;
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
    // Reached when the request was accepted but its data holds no order that could be mapped to a
    // row.
    out.state = OrderLookupResult::State::notFound;
    co_return out;
}

// Sends one cancel request over REST and turns the reply into a flag and a text. It is not
// repeated here when no answer comes.
QCoro::Task<JsonObject> HtxService::cancelSpotOrder(OrderAccount account, JsonObject row)
{
    // By the order id when the row has one, else by its client id (a row written before the
    // exchange's id was known).
    auto firstId = [&row](std::initializer_list<const char*> keys) {
        // The first usable key wins, in the order listed. The word "null" counts as missing, so a
        // row with orderId "null" and id "123" yields "123".
        for (const char* k : keys)
            if (const QString t = text(row, k).trimmed(); !t.isEmpty() && t.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0)
                return t;
        return QString();
    };
    const QString orderId = firstId({"orderId", "algoId", "id", "order-id", "algo-order-id"});
    const QString clientId = firstId({"clientOrderId", "clientAlgoId", "client-order-id", "client-algo-id", "clientOid", "client-oid"});
    if (orderId.isEmpty() && clientId.isEmpty())
        co_return cancelResult(false, lookUpText(QStringLiteral("missing_order_identifier")));
    // Stays an empty object when the order id is known, because that id travels in the path
    // instead.
    bj::object body;
    if (orderId.isEmpty())
        body["client-order-id"] = jsonText(clientId);
    // The path chosen before the await: a conditional of strings inside an awaited call is destroyed twice by GCC.
    const QString cancelPath = orderId.isEmpty() ? QStringLiteral("/v1/order/orders/submitCancelClientOrder")
                                                 : QStringLiteral("/v1/order/orders/") + orderId + QStringLiteral("/submitcancel");
    const HtxReply r = co_await signedPost(account.apiKey, account.apiSecret, restBase(kSpotRestKey), Json(std::move(body)),
                                           cancelPath);
    if (r.ok())
        co_return cancelResult(true, QString());
    if (r.answered())
        co_return cancelResult(false, resolveApiError(*r.body));
    // Without an answer the order may or may not be cancelled, so the text says that the outcome
    // is unknown instead of reporting a refusal.
    co_return cancelResult(false, lookUpTextWithParams(QStringLiteral("order_cancel_outcome_unknown"),
                                                       {{QStringLiteral("platform"), QStringLiteral("HTX")}}));
}

} // namespace morvi
