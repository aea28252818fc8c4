// HTX swap orders: submission, look-up by client id, cancellation.
#include "common/services/htx/htx_swap_trading.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include <QCryptographicHash>
#include <QDebug>
#include <QUrl>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/htx/htx_account_queries.h"
#include "common/services/htx/htx_contract_meta.h"
#include "common/services/htx/htx_service.h"
#include "common/services/htx/htx_spot_trade.h"
#include "common/services/htx/htx_trade_socket.h"
#include "common/services/order_config_service.h"
#include "common/services/order_service.h"
#include "common/services/web_socket_service.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace htx;

namespace {

using exchange_kit::jsonText;

QString htxName()
{
    return QString::fromLatin1(kPlatform);
}

// Marks the failure as notSent, a claim that nothing reached the exchange. It fits only the checks
// that run before the first send; a failure after that point needs another delivery state, or the
// order could wrongly be taken as free to place again.
OrderResult refused(const QString& text, const QString& requestId)
{
    return OrderResult::fail(text, htxName(), requestId).withDelivery(OrderDelivery::notSent);
}

QString newRequestId()
{
    // Never the same id twice, even within one microsecond: an answer is matched to its order by it.
    static qint64 last = std::numeric_limits<qint64>::min();
    // Takes the larger of the clock and last + 1, so ids keep rising when the clock stands still
    // or steps back: with last = 1000 and a clock of 1000 or 990, us becomes 1001. Starting from
    // the minimum value leaves room for the + 1.
    const qint64 us = std::max(Clock::instance().epochUs(), last + 1);
    last = us;
    // Rounds down for negative times too, where plain division would round towards zero: us = -1
    // gives ms = -1, and rest becomes 999999 after the correction below.
    const qint64 ms = us >= 0 ? us / 1000 : (us - 999) / 1000;
    // The rest is the microseconds within the second, not within the millisecond, so the two parts
    // of the id overlap: us = 1700000000123456 gives htx-1700000000123-123456. Together they still
    // determine us completely.
    qint64 rest = us % 1'000'000;
    if (rest < 0)
        rest += 1'000'000;
    return QStringLiteral("htx-") + QString::number(ms) + u'-' + QString::number(rest);
}

// Read anew on each call, so a changed setting applies to the next order. Without a registered
// OrderConfigService the value 10 stands in.
int defaultLeverage()
{
    if (auto* orders = tryFind<OrderConfigService>())
        return int(orders->lever().value());
    return 10;
}

// Copies the exchange's reply and adds what was really submitted, since the contract count may
// differ from the quantity the user asked for. A reply that is not an object is kept whole under
// "raw", so the added fields have an object to live in.
Json withVolume(const bj::value& reply, const VolumeCheck& volume, const ContractMeta& meta)
{
    bj::object out = reply.is_object() ? reply.get_object() : bj::object{{"raw", reply}};
    out["htxSubmittedVolume"] = volume.volume;
    out["htxRawVolume"] = volume.rawVolume;
    if (volume.promotedToMinVolume)
        out["htxPromotedToMinVolume"] = true;
    // Turns contracts back into a base amount: 5 contracts of size 0.001 give 0.005. Without a
    // positive contract size no amount can be derived, so both fields are left out instead of
    // showing 0.
    if (meta.contractSize > 0) {
        out["normalizedQuantity"] = double(volume.volume) * meta.contractSize;
        out["normalizedQuantityUnit"] = "base";
    }
    return Json(std::move(out));
}

// The basic form of a cancel result. "success" has to be a JSON boolean, because resultSucceeded
// accepts no other type.
JsonObject cancelMap(bool success, const QString& message)
{
    JsonObject m;
    m["success"] = success;
    m["message"] = jsonText(message);
    return m;
}

// An id as the socket sends it: the number when the text is an integer, else the text.
bj::value idValue(const QString& id)
{
    // The conversion fails on overflow as well as on letters: "123" goes out as the number 123,
    // while a run of digits beyond the qint64 range stays text and keeps every digit.
    bool ok = false;
    const qint64 n = id.toLongLong(&ok);
    return ok ? bj::value(n) : bj::value(jsonText(id));
}

// Replies may carry a code as a number or as text, so 1071, 1071.0 and " 1071 " all give 1071. An
// empty result means that no readable code was given, which callers must keep apart from code 0.
std::optional<qint64> parseIntOrNull(const bj::value* v)
{
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_int64())
        return v->get_int64();
    if (v->is_uint64())
        return qint64(v->get_uint64());
    if (v->is_double())
        return qint64(std::trunc(v->get_double()));
    bool ok = false;
    const qint64 n = text(v).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// The error entries of a cancel reply ("data"."errors"/"error", else a non-map "data"; then the
// top level's), plus the reply's own code when it is neither 0 nor 200.
QList<bj::object> cancelErrorEntries(const bj::object& reply)
{
    QList<bj::object> out;
    // Flattens nested arrays by calling itself, which is why it is held in a std::function and
    // captured by reference. Bare text becomes an entry with just "err_msg", so entryMessage can
    // read it like an entry the exchange sent as an object. Null and blank text add nothing.
    std::function<void(const bj::value*)> collect = [&](const bj::value* v) {
        if (!v || v->is_null())
            return;
        if (v->is_array()) {
            for (const bj::value& e : v->get_array())
                collect(&e);
            return;
        }
        if (const auto* o = v->if_object()) {
            out.append(*o);
            return;
        }
        if (const QString t = text(v).trimmed(); !t.isEmpty())
            out.append(bj::object{{"err_msg", jsonText(t)}});
    };
    // The order of collection matters: parseCancelResult shows the message of the first entry, so
    // the more specific entries inside "data" come before the top-level ones.
    const bj::value* d = field(reply, "data");
    if (d && d->is_object()) {
        collect(field(d->get_object(), "errors"));
        collect(field(d->get_object(), "error"));
    } else {
        collect(d);
    }
    collect(field(reply, "errors"));
    collect(field(reply, "error"));
    // Codes 0 and 200 are taken as "no error", so a reply with code 200 and no error lists yields
    // an empty result. The reply's own code is appended last, so it supplies the shown message
    // only when no list held an entry.
    if (const auto code = parseIntOrNull(firstPresent(reply, {"err_code", "err-code", "code"})); code && *code != 0 && *code != 200) {
        const bj::value* m = firstPresent(reply, {"err_msg", "err-msg", "message", "msg"});
        out.append(bj::object{{"err_code", *code}, {"err_msg", jsonText(m ? text(m) : QString())}});
    }
    return out;
}

// An entry without a readable code gives an empty optional, which compares unequal to any number,
// so cancelFailureMatches needs no separate test for it.
std::optional<qint64> entryCode(const bj::object& e)
{
    return parseIntOrNull(firstPresent(e, {"err_code", "err-code", "code", "error_code"}));
}

QString entryMessage(const bj::object& e)
{
    const bj::value* m = firstPresent(e, {"err_msg", "err-msg", "message", "msg", "error_message"});
    return m ? text(m).trimmed() : QString();
}

// Reads the code as text instead of through entryCode, so a code that is not a number still
// appears in the message. The four outcomes cover message and code, message alone, code alone, and
// neither.
QString cancelErrorMessage(const bj::object& e)
{
    const bj::value* c = firstPresent(e, {"err_code", "err-code", "code", "error_code"});
    const QString code = c ? text(c).trimmed() : QString();
    const QString message = entryMessage(e);
    if (!message.isEmpty() && !code.isEmpty())
        return lookUpTextWithParams(QStringLiteral("htx_cancel_failed_with_message_code"),
                                    {{QStringLiteral("message"), message}, {QStringLiteral("code"), code}});
    if (!message.isEmpty())
        return lookUpTextWithParams(QStringLiteral("htx_cancel_failed_with_message"), {{QStringLiteral("message"), message}});
    if (!code.isEmpty())
        return lookUpTextWithParams(QStringLiteral("htx_cancel_failed_with_code"), {{QStringLiteral("code"), code}});
    return lookUpText(QStringLiteral("htx_cancel_failed"));
}

// Strict about the type: a missing "success", or text such as "true", counts as failure. An empty
// object, as cancelFuturesOrderByRest returns for unusable input, is therefore a failure as well.
bool resultSucceeded(const JsonObject& result)
{
    const auto* v = field(result, "success");
    return v && v->is_bool() && v->get_bool();
}

// Looks for a kind of failure in three places: the words in the result's message, the code's
// digits in that message, and the error entries of the raw reply. The words must be given in lower
// case, because the text is lowered before the comparison. With entryWords the words are searched
// in the entries' messages too; without it an entry counts by its code alone.
bool cancelFailureMatches(const JsonObject& result, std::initializer_list<const char*> words, qint64 code, bool entryWords)
{
    if (resultSucceeded(result))
        return false;
    const QString message = text(result, "message").trimmed().toLower();
    for (const char* w : words)
        if (message.contains(QString::fromUtf8(w)))
            return true;
    // cancelErrorMessage can put the code into the message, so the digits are looked for there
    // before the raw reply is opened.
    if (message.contains(QString::number(code)))
        return true;
    // Without a raw object the message alone has decided, so a result built by cancelMap with no
    // "raw" can match by its words or digits but not by an entry.
    const auto* raw = field(result, "raw");
    if (!raw || !raw->is_object())
        return false;
    for (const bj::object& e : cancelErrorEntries(raw->get_object())) {
        if (entryCode(e) == code)
            return true;
        if (!entryWords)
            continue;
        const QString m = entryMessage(e).toLower();
        for (const char* w : words)
            if (m.contains(QString::fromUtf8(w)))
                return true;
    }
    return false;
}

// For the REST cancel this is a reason to try the next path, not yet a final answer, since the
// order may be known under another kind of cancel.
bool isOrderNotExistFailure(const JsonObject& result)
{
    return cancelFailureMatches(result, {"order does not exist", "订单不存在"}, 1061, false);
}

// Handled like a missing order: the REST cancel moves on to the next path and lets the open orders
// decide at the end. Here the words are accepted in the error entries too, so an entry with a
// matching text but another code still counts.
bool isRepeatedCancellationFailure(const JsonObject& result)
{
    return cancelFailureMatches(result, {"repeated cancellation", "has been canceled", "already canceled", "已撤销", "重复撤单"},
                                1071, true);
}

// A cancel success with the cancelled order's id ("algoId" too for trigger orders).
JsonObject cancelSuccess(const QString& id, bool trigger)
{
    JsonObject m;
    m["success"] = true;
    // An empty id gives a bare success without id fields, so a reader must not expect "orderId" to
    // be present.
    if (!id.isEmpty()) {
        m["orderId"] = jsonText(id);
        if (trigger)
            m["algoId"] = jsonText(id);
    }
    return m;
}

// An accepted REST cancel reply read against the ids asked for.
JsonObject parseCancelResult(const QString& clientOrderId, const bj::object& reply, bool trigger, const QString& orderId)
{
    // The order id comes first, so it is the one reported when the reply names both. Equal ids are
    // kept once and blank ones dropped; an empty list means that the caller named no order.
    QStringList requested;
    for (const QString& id : {orderId.trimmed(), clientOrderId.trimmed()})
        if (!id.isEmpty() && !requested.contains(id))
            requested << id;
    const QStringList successes = cancelSuccessIds(reply);
    const QList<bj::object> errors = cancelErrorEntries(reply);
    QString matched;
    for (const QString& id : requested)
        if (successes.contains(id)) {
            matched = id;
            break;
        }
    JsonObject out;
    // The order of these cases sets the verdict. An asked id among the successes wins even if the
    // reply also lists errors. Next, any error makes it a failure. A reply with neither is a
    // success, as the exchange accepted the request. Example: asked for 11, successes [12] and no
    // errors end in the last case, since an accepted cancel of some other order proves nothing
    // about 11.
    if (!matched.isEmpty() || (requested.isEmpty() && !successes.isEmpty())) {
        out = cancelSuccess(matched.isEmpty() ? successes.front() : matched, trigger);
    } else if (!errors.isEmpty()) {
        out = cancelMap(false, cancelErrorMessage(errors.front()));
    } else if (successes.isEmpty() || requested.isEmpty()) {
        out = cancelSuccess(requested.isEmpty() ? QString() : requested.front(), trigger);
    } else {
        out = cancelMap(false, lookUpText(QStringLiteral("htx_cancel_response_miss_target_order")));
    }
    // Kept for success and failure alike. cancelFailureMatches reads the error entries again from
    // here, and they can hold codes that the translated message leaves out.
    out["raw"] = reply;
    return out;
}

// The socket cannot serve cancels for now.
bool shouldFastFallbackWsCancel(const bj::value& reply)
{
    // The text is lowered first, so the phrases have to be written in lower case. A match makes
    // cancelFuturesOrderByWs pause socket cancels for the whole API key, so a phrase that concerns
    // a single order does not belong in this list.
    if (!reply.is_object())
        return false;
    const QString m = orderWsMessage(reply).toLower();
    return !m.isEmpty()
        && (m.contains(QLatin1String("invalid.op/ch")) || m.contains(QLatin1String("temporarily unavailable"))
            || m.contains(QLatin1String("single-asset collateral mode")));
}

} // namespace

// Prepares what submitFuturesOrder will need, the order socket and the contract's meta, so that
// the first order waits less. A symbol that resolves to no contract just ends the preparation.
QCoro::Task<void> HtxSwapTrading::preloadFuturesOrderContext(OrderAccount account, QString symbol)
{
    co_await m_trade.warmupFuturesOrderWs(account);
    symbol = symbol.trimmed().toUpper();
    const bool usdt = isUsdtSymbol(symbol);
    const QString code = resolveContractCode(symbol, usdt);
    if (code.isEmpty())
        co_return;
    // A failure here is only logged, because submitFuturesOrder asks for the meta again and judges
    // for itself whether it can go on without it.
    try {
        co_await m_meta.resolveContractMeta(code, usdt);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[HTX][preload][futures-order-context] " + QString::fromUtf8(e.what());
    }
}

// Submission ------------------------------------------------------------------------------------

QCoro::Task<OrderResult> HtxSwapTrading::submitFuturesOrder(OrderAccount account, OrderRequest request)
{
    // All checks come before the first send, so each refusal can report notSent. After that the
    // order goes over the socket, and REST takes over only if the socket was not ready, the
    // message did not go out, or the op itself was rejected. Any doubt about whether the order
    // arrived ends the method, because a second send could open the position twice.
    const QString requestId = newRequestId();
    const QString apiKey = account.apiKey.trimmed();
    const QString apiSecret = account.apiSecret.trimmed();
    if (apiKey.isEmpty() || apiSecret.isEmpty())
        co_return refused(lookUpText(QStringLiteral("htx_api_key_secret_required")), requestId);
    // Everything that does not end in USD counts as linear: BTCUSDT and a bare BTC take the linear
    // route. BTCUSD takes the coin route unless isUsdtSymbol claims it.
    // lookupFuturesOrderByClientId and cancelTargetOf apply the same rule and have to stay in
    // step, or an order would be looked for on the wrong side.
    const bool usdt = isUsdtSymbol(request.symbol) || !request.symbol.toUpper().endsWith(QLatin1String("USD"));
    const QString code = resolveContractCode(request.symbol, usdt);
    if (code.isEmpty() || !isValidTopicSymbol(code))
        co_return refused(lookUpText(QStringLiteral("htx_contract_code_resolve_failed")), requestId);
    std::optional<ContractMeta> meta;
    // A failed meta look-up is not fatal by itself: the empty optional is passed to
    // checkOrderVolume, which decides. The uses of *meta further down rely on volume.valid being
    // false when there is no meta.
    try {
        meta = co_await m_meta.resolveContractMeta(code, usdt);
    } catch (const std::exception&) {
    }
    const VolumeCheck volume = checkOrderVolume(meta, request);
    if (!volume.valid)
        co_return refused(volume.message, requestId);
    if (volume.adjusted)
        qDebug().noquote() << "HTX 合约张数已按整数张数校验：raw=" + QString::number(volume.rawVolume, 'g', 12)
                                  + " -> volume=" + QString::number(volume.volume);
    // Covers both stop kinds. tpsl can be true only when trigger is, so the choices below test
    // tpsl first and trigger second.
    const bool trigger = request.type == OrderTypeKind::marketStopLoss || request.type == OrderTypeKind::limitStopLoss;
    const bool tpsl = trigger && isTpSlOrderRequest(request);
    std::optional<QString> triggerType;
    std::optional<QString> leg;
    if (trigger) {
        // Written as !(x > 0) instead of x <= 0, so that NaN is refused too. A missing price
        // becomes 0 and fails as well. The normalised price is tested, since a positive price that
        // normalises to 0 would be just as unusable.
        if (!(normalizePrice(meta, request.triggerPrice.value_or(0)) > 0))
            co_return refused(lookUpText(QStringLiteral("tp_sl_order_missing_valid_trigger_price")), requestId);
        if (request.type == OrderTypeKind::limitStopLoss && !(normalizePrice(meta, request.price.value_or(0)) > 0))
            co_return refused(lookUpText(QStringLiteral("limit_tp_sl_order_missing_valid_price")), requestId);
        // One of the two is looked up, depending on tpsl, so both being empty means that no
        // direction could be told. Past the check below, *leg holds a value for TP/SL orders and
        // *triggerType for the other trigger orders, and the building of the fields depends on it.
        if (tpsl)
            leg = resolveTpSlOrderSide(request);
        else
            triggerType = resolveTriggerType(request);
        if (!triggerType && !leg)
            co_return refused(lookUpText(QStringLiteral("htx_futures_trigger_missing_valid_trigger_direction")), requestId);
    } else if (request.type == OrderTypeKind::limit && !(normalizePrice(meta, request.price.value_or(0)) > 0)) {
        co_return refused(lookUpText(QStringLiteral("limit_order_missing_valid_price")), requestId);
    }
    // One client id for the whole order: the socket, REST and the look-up all carry it.
    const QString clientId = normalizeClientOrderId(request.clientOrderId.value_or(QString()));
    const int leverage = resolveLeverage(request, defaultLeverage());
    // tpSlOrderFields is not handed the normalised client id, unlike the other two builders.
    // lookupFuturesConditionalOrder therefore goes by the order's shape and time and compares no
    // client id.
    const JsonObject fields = tpsl    ? tpSlOrderFields(request, code, *meta, volume.volume, *leg)
                              : trigger ? triggerOrderFields(request, code, *meta, volume.volume, leverage, *triggerType, clientId)
                                        : normalOrderFields(request, code, *meta, volume.volume, clientId, leverage);

    if (trigger) {
        // Noted before anything is sent. lookupFuturesConditionalOrder uses the start of a later
        // write with the same shape as its upper time limit; a start noted after the answer could
        // lie later than the order's own creation and leave that order inside an earlier write's
        // window.
        const QString shape = conditionalShapeKey(code, resolveDirection(request.side), volume.volume,
                                                  normalizePrice(meta, request.triggerPrice.value_or(0)),
                                                  leg.value_or(QString()), tpsl);
        QList<qint64>& starts = m_conditionalWriteStarts[shape];
        starts.append(Clock::instance().epochMs());
        // Keeps the newest 20 starts for each shape, dropping from the front where the oldest are.
        // After a 21st write the first one no longer limits a search.
        while (starts.size() > 20)
            starts.removeFirst();
    }
    const QString url = HtxTradeSocket::resolveFuturesOrderWsUrl();
    const QString key = HtxTradeSocket::buildOrderWsKey(account);
    bool socketReady = false;
    try {
        // An empty URL skips the connection attempt altogether. That, a false result and an
        // exception all leave socketReady false, which skips the loop below and sends the order by
        // REST. The credentials are passed to scrub because the exception text goes to the log.
        socketReady = !url.isEmpty() && co_await m_trade.ensureTradeWs(apiKey, apiSecret, key, url);
    } catch (const std::exception& e) {
        qDebug().noquote() << "HTX futures WS order error: " + scrub(QString::fromUtf8(e.what()), {apiKey, apiSecret});
    }
    // The later op is a substitute, tried only after the exchange has called the earlier one
    // invalid. A normal order has a single op and goes on to REST in that case.
    const QStringList ops = tpsl      ? QStringList{QStringLiteral("create_cross_tpsl_order"), QStringLiteral("create_tpsl_order")}
                            : trigger ? QStringList{QStringLiteral("create_cross_trigger_order"), QStringLiteral("create_trigger_order")}
                                      : QStringList{QStringLiteral("create_cross_order")};
    for (qsizetype i = 0; socketReady && i < ops.size(); ++i) {
        // A substitute op gets its own id, such as requestId_1, so a late answer to the first
        // message cannot be taken for the answer to the second.
        const QString cid = i == 0 ? requestId : requestId + u'_' + QString::number(i);
        bj::object message;
        message["op"] = jsonText(ops[i]);
        message["cid"] = jsonText(cid);
        message["data"] = fields;
        const HtxTradeSocket::TradeExchange ex = co_await m_trade.tradeRequest(key, Json(std::move(message)), cid, ops[i]);
        if (ex.delivery == OrderDelivery::answered) {
            if (isOrderWsSuccess(*ex.reply))
                co_return OrderResult::ok(htxName(), withVolume(*ex.reply, volume, *meta), requestId);
            // An answer that neither confirms nor refuses does not prove that the order was
            // rejected. It is reported as unknown delivery, and the method ends here, because
            // going on to REST could place the order a second time.
            if (!answerNamesRefusal(*ex.reply)) {
                qDebug().noquote() << "HTX futures WS order answer without a verdict: clientOrderId=" + clientId;
                co_return OrderResult::fail(lookUpText(QStringLiteral("htx_ws_order_ack_timeout")), htxName(), requestId,
                                            Json(*ex.reply))
                    .withDelivery(OrderDelivery::unknown);
            }
            // A refusal that concerns the order is final and is shown with the exchange's own
            // message. Only a rejected op moves on: the exchange then did not act on the message,
            // so sending the same fields again creates no duplicate.
            if (!isInvalidWsOp(*ex.reply))
                co_return OrderResult::fail(orderWsMessage(*ex.reply), htxName(), requestId, Json(*ex.reply));
            qDebug().noquote() << "[HTX][WS][order] op fallback: " + ops[i] + " -> "
                                      + (i + 1 < ops.size() ? ops[i + 1] : QStringLiteral("rest")) + " symbol=" + request.symbol;
            continue;
        }
        if (ex.delivery == OrderDelivery::unknown) {
            // Written without an answer: never sent again; the order service looks it up by client id.
            qDebug().noquote() << "HTX futures WS order timeout: clientOrderId=" + clientId;
            co_return OrderResult::fail(lookUpText(QStringLiteral("htx_ws_order_ack_timeout")), htxName(), requestId)
                .withDelivery(OrderDelivery::unknown);
        }
        // The outcome left over is the one in which the message was not written, so REST may carry
        // the order without risk of a duplicate. The loop ends because a further op would have to
        // use the same socket.
        qDebug().noquote() << "[HTX][WS][submit][fallback-rest] kind="
                                  + QString::fromLatin1(tpsl ? "tpsl" : trigger ? "trigger" : "normal")
                                  + " symbol=" + request.symbol + " message=" + ex.error;
        break;
    }
    // The same fields go out again, so a client id set in them is the one the socket message
    // carried. A later look-up by that id works whichever route took the order.
    co_return co_await submitFuturesByRest(account, trigger, fields, requestId, volume, tpsl);
}

// Sends the order once and sorts the outcome into three: accepted, refused, or unknown. Refused
// covers a body that names a refusal and any 4xx status; whatever remains is unknown and must be
// looked up, not repeated.
QCoro::Task<OrderResult> HtxSwapTrading::submitFuturesByRest(OrderAccount account, bool trigger, JsonObject body,
                                                         QString requestId, VolumeCheck volume, bool tpsl)
{
    // The side is derived again from the contract code, as no flag is passed in: BTC-USDT,
    // BTC-USDC and a code without a hyphen are linear, BTC-USD is coin-margined.
    const bool usdt = text(body, "contract_code").endsWith(QLatin1String("-USDT"))
        || text(body, "contract_code").endsWith(QLatin1String("-USDC")) || !text(body, "contract_code").contains(u'-');
    // tpsl is tested before trigger because submitFuturesOrder sets both for a TP/SL order; the
    // other way round, it would be sent to the trigger path.
    const QString path = (usdt ? QStringLiteral("/linear-swap-api/v1") : QStringLiteral("/swap-api/v1"))
        + (tpsl      ? QStringLiteral("/swap_cross_tpsl_order")
           : trigger ? QStringLiteral("/swap_cross_trigger_order")
                     : QStringLiteral("/swap_cross_order"));
    const QString failedKey = trigger ? QStringLiteral("htx_trigger_order_request_failed_http") : QStringLiteral("htx_order_request_failed_http");
    qDebug().noquote() << "HTX order request: " + QString::fromStdString(bj::serialize(body));
    const QString base = HtxService::restBase(usdt ? kSwapRestKey : kCoinRestKey);
    const QString clientId = text(body, "client_order_id");
    // Serves only to express the accepted volume as a base amount in the result, so an empty
    // optional does not hold back the order.
    const auto meta = co_await m_meta.resolveContractMeta(text(body, "contract_code"), usdt);
    const HtxReply r = co_await m_service.signedPost(account.apiKey, account.apiSecret, base, Json(body), path);
    if (r.answered()) {
        if (isOkResponse(*r.body))
            co_return OrderResult::ok(htxName(), withVolume(*r.body, volume, meta.value_or(ContractMeta{})),
                                      extractOrderId(*r.body).value_or(requestId));
        // Comes before the status check, so that a refusal sent with an HTTP error status shows
        // the exchange's own reason instead of a bare status number.
        if (namesRefusal(*r.body))
            co_return OrderResult::fail(resolveApiError(*r.body), htxName(), requestId, Json(*r.body));
    }
    // A 4xx counts as a definite rejection even if its body names no reason: 403 fails plainly
    // here, while 502 passes on to the unknown result below.
    if (r.status >= 400 && r.status < 500) {
        qDebug().noquote() << QString::fromLatin1(trigger ? "HTX submit trigger order error: " : "HTX submit order error: ")
                                  + r.error;
        co_return OrderResult::fail(lookUpTextWithParams(failedKey, {{QStringLiteral("statusCode"), QString::number(r.status)}}),
                                    htxName(), requestId, r.body ? std::optional<Json>(Json(*r.body)) : std::nullopt);
    }
    // No answer, a server error, or a 200 naming no verdict: the order may be live; never sent again.
    co_return OrderResult::fail(lookUpTextWithParams(failedKey, {{QStringLiteral("statusCode"), QString::number(r.status)}}),
                                htxName(), requestId, r.body ? std::optional<Json>(Json(*r.body)) : std::nullopt)
        .withDelivery(OrderDelivery::unknown);
}

QCoro::Task<OrderLookupResult> HtxSwapTrading::lookupFuturesOrderByClientId(OrderAccount account, QString symbol,
                                                                        QString clientOrderId)
{
    OrderLookupResult out;
    // Starts as failed, which here means "no verdict", so each early exit leaves open whether the
    // order exists. notFound is a statement about the exchange and has to rest on its answer.
    out.state = OrderLookupResult::State::failed;
    const bool usdt = isUsdtSymbol(symbol) || !symbol.toUpper().endsWith(QLatin1String("USD"));
    const QString code = resolveContractCode(symbol, usdt);
    // The id has to pass through the same normalisation as at submission; otherwise the look-up
    // would ask for a different id than the one the order was sent with.
    const QString clientId = normalizeClientOrderId(clientOrderId);
    if (code.isEmpty() || clientId.isEmpty()) {
        out.message = lookUpText(QStringLiteral("missing_order_identifier"));
        co_return out;
    }
    OrderLookupResult one = co_await readSwapOrderByClientId(account, code, usdt, clientId);
    // Puts the caller's own id back, since the exchange's row holds the normalised one and the
    // caller could not match that to its order.
    if (one.state == OrderLookupResult::State::found)
        one.order["clientOrderId"] = jsonText(clientOrderId.trimmed());
    co_return one;
}

QCoro::Task<OrderLookupResult> HtxSwapTrading::readSwapOrderByClientId(OrderAccount account, QString contractCode, bool usdt,
                                                                   QString clientId)
{
    OrderLookupResult out;
    out.state = OrderLookupResult::State::failed;
    bj::object body;
    body["contract_code"] = jsonText(contractCode);
    // Sent as a number, while the rows are compared as text further down. This needs a clientId
    // made of digits within the qint64 range, because toLongLong gives 0 for anything else.
    body["client_order_id"] = clientId.toLongLong();
    // The path chosen before the await: a conditional of strings inside an awaited call is destroyed twice by GCC.
    const QString infoPath = (usdt ? QStringLiteral("/linear-swap-api/v1") : QStringLiteral("/swap-api/v1"))
        + QStringLiteral("/swap_cross_order_info");
    const HtxReply r = co_await m_service.signedPost(account.apiKey, account.apiSecret, HtxService::restBase(usdt ? kSwapRestKey : kCoinRestKey),
                                           Json(std::move(body)), infoPath);
    // No answer says nothing about the order, so the state stays failed and only the message is
    // filled in.
    if (!r.answered()) {
        out.message = r.message();
        co_return out;
    }
    if (!isOkResponse(*r.body)) {
        // 1071 (no such order by that client id) is "not found"; anything else is unknown.
        const auto* c = field(*r.body, "err_code");
        if (c && (toInt(c) == 1071 || toInt(c) == 1061))
            out.state = OrderLookupResult::State::notFound;
        out.message = resolveApiError(*r.body);
        co_return out;
    }
    const auto* data = field(*r.body, "data");
    if (!data || !data->is_array()) {
        // An answer without its list is no verdict.
        out.message = resolveApiError(*r.body);
        co_return out;
    }
    // From here on the exchange has delivered its list, so the starting assumption changes from
    // "no verdict" to "not found", and a matching row changes it to found.
    out.state = OrderLookupResult::State::notFound;
    const auto meta = co_await m_meta.resolveContractMeta(contractCode, usdt);
    for (const bj::value& e : data->get_array()) {
        const auto* o = e.if_object();
        // The rows are checked against the id again, so that a row of some other order in the
        // answer is not mistaken for this one.
        if (!o || text(*o, "client_order_id") != clientId)
            continue;
        if (auto row = mapSwapOrderRow(*o, meta)) {
            out.state = OrderLookupResult::State::found;
            out.order = row->as_object();
            co_return out;
        }
    }
    co_return out;
}

// Has three kinds of result: empty when the history could not be read, 0 when the order is not
// among the returned rows, and otherwise the status from its row. Callers must not treat the first
// two as proof of how the order ended.
QCoro::Task<std::optional<int>> HtxSwapTrading::endedConditionalStatus(OrderAccount account, QString contractCode,
                                                                 QString orderId, bool tpsl)
{
    // Tests for the suffix with its hyphen: BTC-USD matches and is coin-margined, while BTC-USDT
    // does not end that way and counts as linear.
    const bool usdt = !contractCode.endsWith(QLatin1String("-USD"));
    const qint64 now = Clock::instance().epochMs();
    bj::object body;
    body["contract_code"] = jsonText(contractCode);
    if (!tpsl)
        body["trade_type"] = 0;
    body["status"] = "0";
    body["create_date"] = 90;
    // The window is 90 days, matching create_date. The multiplication has to be done in qint64,
    // since 90 × 86,400,000 = 7,776,000,000 ms does not fit into 32 bits.
    body["start_time"] = now - qint64(90) * 86'400'000;
    body["end_time"] = now;
    const QString path = (usdt ? QStringLiteral("/linear-swap-api/v1/") : QStringLiteral("/swap-api/v1/"))
        + QStringLiteral("swap_cross_")
        + (tpsl ? QStringLiteral("tpsl_hisorders") : QStringLiteral("trigger_hisorders"));
    const HtxReply r = co_await m_service.signedPost(account.apiKey, account.apiSecret, HtxService::restBase(usdt ? kSwapRestKey : kCoinRestKey),
                                           Json(std::move(body)), path);
    const auto* data = r.ok() ? field(*r.body, "data") : nullptr;
    // The list is taken from "orders" if present, else from the name that belongs to the kind of
    // order. A reply with neither is no answer about the order and ends in an empty result.
    const bj::value* list = data && data->is_object()
        ? (field(data->get_object(), "orders") ? field(data->get_object(), "orders")
                                               : field(data->get_object(), tpsl ? "tpsl_orders" : "trigger_orders"))
        : nullptr;
    if (!list || !list->is_array())
        co_return std::nullopt;
    // Either form of the id may match, so a row that carries the id only as a number is found too.
    for (const bj::value& e : list->get_array())
        if (const auto* o = e.if_object(); o && (text(*o, "order_id_str") == orderId || text(*o, "order_id") == orderId))
            co_return int(toInt(field(*o, "status")));
    co_return 0;
}

// Builds the key under which submission notes its start times and the look-up finds them, so both
// must pass the same normalised values. Example: contract BTC-USDT, buy, 3 contracts, trigger
// 65000.5, leg sl and tpsl give "BTC-USDT|buy|3|65000.5|sl|tpsl". Fifteen significant digits hide
// rounding noise in the last bits of the price.
QString HtxSwapTrading::conditionalShapeKey(const QString& contractCode, const QString& direction, qint64 volume,
                                       double trigger, const QString& leg, bool tpsl)
{
    return contractCode.toUpper() + u'|' + direction.toLower() + u'|' + QString::number(volume) + u'|'
        + QString::number(trigger, 'g', 15) + u'|' + leg.toLower() + (tpsl ? QStringLiteral("|tpsl") : QStringLiteral("|trigger"));
}

// Identifies the order by its shape and time of creation: contract, direction, volume, trigger
// price and, for TP/SL, the leg. Exactly one fitting order is a find. Several leave the result
// open, and none counts as notFound only if both lists were read far enough.
QCoro::Task<OrderLookupResult> HtxSwapTrading::lookupFuturesConditionalOrder(OrderAccount account, OrderRequest request)
{
    OrderLookupResult out;
    out.state = OrderLookupResult::State::failed;
    const bool usdt = isUsdtSymbol(request.symbol) || !request.symbol.toUpper().endsWith(QLatin1String("USD"));
    const QString code = resolveContractCode(request.symbol, usdt);
    if (code.isEmpty()) {
        out.message = lookUpText(QStringLiteral("missing_order_identifier"));
        co_return out;
    }
    std::optional<ContractMeta> meta;
    try {
        meta = co_await m_meta.resolveContractMeta(code, usdt);
    } catch (const std::exception&) {
    }
    // The meta is needed to compute volume and trigger price as submission did. Without it a
    // comparison with the exchange's rows could miss the order, so the state stays failed.
    if (!meta)
        co_return out;
    const bool tpsl = isTpSlOrderRequest(request);
    const qint64 volume = checkOrderVolume(meta, request).volume;
    const double trigger = normalizePrice(meta, request.triggerPrice.value_or(0));
    const QString direction = resolveDirection(request.side);
    const QString leg = tpsl ? resolveTpSlOrderSide(request).value_or(QString()) : QString();
    const qint64 writeStart = qint64(JsonRead::num(Json(request.extra), "outcomeSinceMs"));
    // The slack lets in an order whose creation time on the exchange lies a little before the
    // local start of the write: a writeStart of 100000 admits orders created from 95000 on.
    const qint64 since = writeStart - 5000;
    // An order of the same shape written after this one is that write's: it bounds the search.
    qint64 until = std::numeric_limits<qint64>::max();
    // Uses find, so that a look-up adds no empty entry to the map. Of the starts later than
    // writeStart the earliest is the limit: with starts 1000, 5000 and 9000 and a writeStart of
    // 1000, until becomes 5000. Without a later start the search has no upper limit.
    if (const auto w = m_conditionalWriteStarts.find(conditionalShapeKey(code, direction, volume, trigger, leg, tpsl));
        w != m_conditionalWriteStarts.end())
        for (const qint64 t : w->second)
            if (t > writeStart)
                until = std::min(until, t);
    const qint64 now = Clock::instance().epochMs();
    const QString prefix = usdt ? QStringLiteral("/linear-swap-api/v1/") : QStringLiteral("/swap-api/v1/");
    const QString kind = tpsl ? QStringLiteral("tpsl") : QStringLiteral("trigger");
    constexpr int kPageSize = 50;
    // Together with the page size this caps each list at 2000 rows. If page 40 is reached with
    // more pages to come and no row older than since, the absence of the order is not proven and
    // allAnswered is cleared.
    constexpr int kMaxPages = 40;
    bool allAnswered = true;
    QList<bj::object> candidates;
    // Open orders are read first, then ended ones, because the order may already have fired or
    // been cancelled. The reading goes on after a match, so that a second fitting order is
    // noticed.
    for (const bool ended : {false, true}) {
        const QString margin = QStringLiteral("swap_cross_");
        // The contract's list, page by page (newest first) until the write's time is passed.
        for (int page = 1; page <= kMaxPages; ++page) {
            bj::object body;
            body["contract_code"] = jsonText(code);
            body["trade_type"] = 0;
            body["page_index"] = page;
            body["page_size"] = kPageSize;
            if (ended) {
                if (tpsl)
                    body.erase("trade_type");
                body["status"] = "0";
                body["create_date"] = 90;
                // Raised to 0 at least, because since is negative when writeStart is below 5000.
                body["start_time"] = std::max<qint64>(0, since);
                body["end_time"] = now;
            }
            const QString path = prefix + margin + kind + (ended ? QStringLiteral("_hisorders") : QStringLiteral("_openorders"));
            const HtxReply r = co_await m_service.signedPost(account.apiKey, account.apiSecret,
                                                   HtxService::restBase(usdt ? kSwapRestKey : kCoinRestKey), Json(std::move(body)), path);
            const auto* data = r.ok() ? field(*r.body, "data") : nullptr;
            const bj::value* list = data && data->is_object()
                ? (field(data->get_object(), "orders") ? field(data->get_object(), "orders")
                                                       : field(data->get_object(), tpsl ? "tpsl_orders" : "trigger_orders"))
                : nullptr;
            if (!list || !list->is_array()) {
                // No answer, a refusal or an answer without its list: no verdict.
                allAnswered = false;
                // An answered request gives the exchange's error text, an unanswered one the
                // transport's. The break ends only the current list; the other one is still read.
                out.message = r.answered() ? resolveApiError(*r.body) : r.message();
                break;
            }
            bool older = false;
            for (const bj::value& e : list->get_array()) {
                const auto* o = e.if_object();
                if (!o)
                    continue;
                const qint64 created = toInt(field(*o, "created_at"));
                // Noted before the filters, so an order of any shape from before since shows that
                // the later pages hold nothing of interest. This depends on the list being sorted
                // newest first.
                older = older || created < since;
                // The time window includes since and excludes until. The direction from the
                // request is not lowered here, so resolveDirection has to return lower case.
                // Prices are compared with a tiny tolerance, because two decimals parsed and
                // rounded in different ways may differ in the last bits.
                if (text(*o, "contract_code").toUpper() != code.toUpper() || text(*o, "direction").toLower() != direction
                    || toInt(field(*o, "volume")) != volume || std::abs(toDouble(field(*o, "trigger_price")) - trigger) > 1e-9
                    || created < since || created >= until)
                    continue;
                // When the leg of the request could not be resolved it does not filter, and orders
                // of either leg stay candidates.
                if (tpsl && !leg.isEmpty() && text(*o, "tpsl_order_type").toLower() != leg.toLower())
                    continue;
                // Copied because the list lives inside r, which is gone once this page is done.
                // "ended" records which of the two lists the order came from.
                bj::object found = *o;
                found["ended"] = ended;
                candidates.append(std::move(found));
            }
            const qint64 totalPages = toInt(field(data->get_object(), "total_page"));
            // Three reasons to stop with the list read far enough: a row older than the window, an
            // empty page, or the last page. None of them clears allAnswered.
            if (older || list->get_array().empty() || page >= totalPages)
                break;
            if (page == kMaxPages)
                allAnswered = false;  // not read to its end
        }
    }
    if (candidates.size() == 1) {
        // The exchange's own record, with where it was found.
        out.state = OrderLookupResult::State::found;
        out.order = candidates.front();
        out.order["clientOrderId"] = jsonText(request.clientOrderId.value_or(QString()).trimmed());
        qDebug().noquote() << "[HTX][lookup][conditional] found kind=" + kind + " code=" + code
                                  + " ended=" + (out.order.at("ended").as_bool() ? "true" : "false")
                                  + " orderId=" + text(out.order, "order_id_str");
        co_return out;
    }
    if (candidates.size() > 1) {
        // More than one order fits: which is this write's cannot be told; it stays unknown.
        qDebug().noquote() << "[HTX][lookup][conditional] ambiguous kind=" + kind + " code=" + code
                                  + " candidates=" + QString::number(candidates.size());
        co_return out;
    }
    // Reached with no candidate. Absence may be claimed only if neither list failed or was cut
    // short; otherwise the order could be in the part that was not read.
    if (allAnswered)
        out.state = OrderLookupResult::State::notFound;
    co_return out;
}

// Cancellation ----------------------------------------------------------------------------------

QCoro::Task<std::optional<bool>> HtxSwapTrading::isFuturesOrderOpen(OrderAccount account, QString contractCode, QString orderId,
                                                                 int* status)
{
    // The result is empty when the exchange gave no usable list, false when the order is missing
    // or no longer live, and true when it is live. status stays 0 unless the row is found, so a
    // caller can tell a missing order from an ended one.
    if (status)
        *status = 0;
    const bool usdt = !contractCode.endsWith(QLatin1String("-USD"));
    bj::object body;
    body["contract_code"] = jsonText(contractCode);
    body["order_id"] = jsonText(orderId);
    // The path chosen before the await: a conditional of strings inside an awaited call is destroyed twice by GCC.
    const QString infoPath = (usdt ? QStringLiteral("/linear-swap-api/v1") : QStringLiteral("/swap-api/v1"))
        + QStringLiteral("/swap_cross_order_info");
    const HtxReply r = co_await m_service.signedPost(account.apiKey, account.apiSecret, HtxService::restBase(usdt ? kSwapRestKey : kCoinRestKey),
                                           Json(std::move(body)), infoPath);
    if (!r.ok())
        co_return std::nullopt;
    const auto* data = field(*r.body, "data");
    if (!data || !data->is_array())
        co_return std::nullopt;
    for (const bj::value& e : data->get_array())
        if (const auto* o = e.if_object(); o && text(*o, "order_id_str") == orderId) {
            const int code = int(toInt(field(*o, "status")));
            if (status)
                *status = code;
            co_return isLiveSwapStatus(code);
        }
    co_return false;
}

namespace {

// A flag given as text or as a number counts as false, so a row is classed as a trigger or TP/SL
// order only by real booleans.
bool strictTrue(const JsonObject& row, const char* key)
{
    const auto* v = field(row, key);
    return v && v->is_bool() && v->get_bool();
}

// Both cancel routes read the row through this function, so the socket and REST work with the same
// ids, contract code and order kind. Ids are trimmed here, which lets the callers test for a
// missing id with isEmpty.
HtxSwapTrading::CancelTarget cancelTargetOf(const JsonObject& row)
{
    HtxSwapTrading::CancelTarget t;
    t.symbol = text(row, "symbol").trimmed();
    t.orderId = text(row, "orderId").trimmed();
    t.clientOrderId = text(row, "clientOrderId").trimmed();
    t.algoSubType = text(row, "algoSubType");
    t.trigger = strictTrue(row, "isAlgo") || strictTrue(row, "isPlan");
    // Set independently of trigger: a row with the sub-type "tpsl" in any letter case is TP/SL
    // even if neither isAlgo nor isPlan is true.
    t.tpsl = t.algoSubType.trimmed().toUpper() == QLatin1String("TPSL") || strictTrue(row, "isTpSl");
    t.usdt = isUsdtSymbol(t.symbol) || !t.symbol.toUpper().endsWith(QLatin1String("USD"));
    t.contractCode = resolveContractCode(t.symbol, t.usdt);
    return t;
}

QString classifyLine(const HtxSwapTrading::CancelTarget& t)
{
    return QStringLiteral("symbol=") + t.symbol + QStringLiteral(" orderId=") + t.orderId + QStringLiteral(" clientOrderId=")
        + t.clientOrderId + QStringLiteral(" isTrigger=") + (t.trigger ? "true" : "false") + QStringLiteral(" isTpSlOrder=")
        + (t.tpsl ? "true" : "false") + QStringLiteral(" algoSubType=") + t.algoSubType + QStringLiteral(" isUsdt=")
        + (t.usdt ? "true" : "false");
}

} // namespace

// Returns all three endpoints with the one that fits the order's class in front.
// cancelFuturesOrderByRest moves to the next when the order is unknown there or already cancelled,
// so an order that its row classes wrongly can still be reached. trigger is tested first: without
// it the normal path leads, whatever tpsl says.
QStringList HtxSwapTrading::buildCancelPaths(bool tpsl, bool trigger, bool usdt)
{
    const QString prefix = usdt ? QStringLiteral("/linear-swap-api/v1") : QStringLiteral("/swap-api/v1");
    const QString margin = QStringLiteral("/swap_cross_");
    const QString normal = prefix + margin + QStringLiteral("cancel");
    const QString triggerPath = prefix + margin + QStringLiteral("trigger_cancel");
    const QString tpslPath = prefix + margin + QStringLiteral("tpsl_cancel");
    if (!trigger)
        return {normal, triggerPath, tpslPath};
    if (!tpsl)
        return {triggerPath, tpslPath, normal};
    return {tpslPath, triggerPath, normal};
}

// Gives a single op, as the socket route does not try alternatives; an order of another kind is
// left to the REST paths. tpsl decides before trigger.
QString HtxSwapTrading::cancelWsOp(bool tpsl, bool trigger)
{
    if (tpsl)
        return QStringLiteral("cancel_cross_tpsl_order");
    if (trigger)
        return QStringLiteral("cancel_cross_trigger_order");
    return QStringLiteral("cancel_cross_order");
}

JsonObject HtxSwapTrading::buildCancelWsPayload(const QString& clientOrderId, const QString& contractCode, const QString& op,
                                                const QString& orderId, const QString& requestId)
{
    JsonObject data;
    data["contract_code"] = jsonText(contractCode);
    // Sends one id and prefers the order id. With both blank the message would name just the
    // contract, which cancelFuturesOrderByWs prevents by returning early.
    if (!orderId.trimmed().isEmpty())
        data["order_id"] = idValue(orderId.trimmed());
    else if (!clientOrderId.trimmed().isEmpty())
        data["client_order_id"] = idValue(clientOrderId.trimmed());
    JsonObject message;
    message["op"] = jsonText(op);
    message["cid"] = jsonText(requestId);
    message["data"] = std::move(data);
    return message;
}

// Any socket failure leads on to REST, even a cancel that was sent but not answered. Unlike a
// submission, a cancel can be repeated without opening anything; if the first one did take effect,
// the REST route recognises the "already cancelled" answer.
QCoro::Task<JsonObject> HtxSwapTrading::cancelFuturesOrder(OrderAccount account, JsonObject row)
{
    const JsonObject viaSocket = co_await cancelFuturesOrderByWs(account, row);
    if (resultSucceeded(viaSocket))
        co_return viaSocket;
    qDebug().noquote() << "[HTX][WS][cancel][fallback-rest] symbol=" + text(row, "symbol") + " orderId=" + text(row, "orderId")
                              + " clientOrderId=" + text(row, "clientOrderId")
                              + " message=" + text(viaSocket, "message").trimmed();
    co_return co_await cancelFuturesOrderByRest(account, row);
}

QCoro::Task<JsonObject> HtxSwapTrading::cancelFuturesOrderByWs(OrderAccount account, JsonObject row)
{
    const QString apiKey = account.apiKey.trimmed();
    const QString apiSecret = account.apiSecret.trimmed();
    const HtxSwapTrading::CancelTarget t = cancelTargetOf(row);
    qDebug().noquote() << "[HTX][WS][cancel][classify] " + classifyLine(t);
    if (apiKey.isEmpty() || apiSecret.isEmpty() || t.symbol.isEmpty()) {
        qDebug().noquote() << QStringLiteral("[HTX][WS][cancel][invalid-input] hasApiKey=") + (apiKey.isEmpty() ? "false" : "true")
                                  + " hasApiSecret=" + (apiSecret.isEmpty() ? "false" : "true") + " symbol=" + t.symbol;
        co_return cancelMap(false, lookUpText(QStringLiteral("htx_cancel_missing_api_credentials_symbol")));
    }
    if (t.orderId.isEmpty() && t.clientOrderId.isEmpty()) {
        qDebug().noquote() << "[HTX][WS][cancel][missing-order-id] symbol=" + t.symbol;
        co_return cancelMap(false, lookUpText(QStringLiteral("missing_order_identifier")));
    }
    const qint64 now = Clock::instance().epochMs();
    // Checks with count before indexing, so that reading adds no entry for keys that were never
    // paused. The value 0 means no pause, as the current time is past it.
    const qint64 until = m_orderWsCancelUnavailableUntil.count(apiKey) ? m_orderWsCancelUnavailableUntil[apiKey] : 0;
    // Fails at once without touching the socket, and cancelFuturesOrder goes straight on to REST.
    // Once the time has passed, the next cancel tries the socket again.
    if (now < until) {
        qDebug().noquote() << "[HTX][WS][cancel][cooldown] symbol=" + t.symbol + " orderId=" + t.orderId
                                  + " unavailableUntil=" + QString::number(until) + " now=" + QString::number(now);
        co_return cancelMap(false, lookUpText(QStringLiteral("htx_ws_cancel_unavailable_fallback_rest")));
    }
    if (t.contractCode.isEmpty())
        co_return cancelMap(false, lookUpText(QStringLiteral("htx_contract_code_resolve_failed")));
    const QString url = HtxTradeSocket::resolveFuturesOrderWsUrl();
    if (url.isEmpty())
        co_return cancelMap(false, lookUpText(QStringLiteral("htx_futures_order_ws_url_not_configured")));
    // Built from trimmed values, so that stray blanks in the account do not change the socket's
    // key. The same key then has to go to ensureTradeWs and tradeRequest, or the cancel would look
    // for a socket other than the one just prepared.
    OrderAccount socketAccount;
    socketAccount.platform = htxName();
    socketAccount.apiKey = apiKey;
    socketAccount.apiSecret = apiSecret;
    socketAccount.apiPassphrase = account.apiPassphrase.trimmed();
    socketAccount.accountKey = account.accountKey.trimmed();
    const QString key = HtxTradeSocket::buildOrderWsKey(socketAccount);
    bool ready = false;
    // An exception is treated like a false result: the socket is not ready and REST takes over.
    try {
        ready = co_await m_trade.ensureTradeWs(apiKey, apiSecret, key, url);
    } catch (const std::exception&) {
    }
    if (!ready)
        co_return cancelMap(false, lookUpText(QStringLiteral("htx_futures_cancel_ws_auth_failed")));
    const QString op = cancelWsOp(t.tpsl, t.trigger);
    qDebug().noquote() << "[HTX][WS][cancel][ready] symbol=" + t.symbol + " contractCode=" + t.contractCode + " orderId="
                              + t.orderId + " clientOrderId=" + t.clientOrderId + " ops=" + op;
    // A fresh id for each cancel, by which the answer is matched to it. A successful result
    // carries it as "requestId".
    const QString cid = newRequestId();
    const JsonObject message = buildCancelWsPayload(t.clientOrderId, t.contractCode, op, t.orderId, cid);
    qDebug().noquote() << "[HTX][WS][cancel][send] requestId=" + cid + " op=" + op
                              + " payload=" + QString::fromStdString(bj::serialize(message));
    const HtxTradeSocket::TradeExchange ex = co_await m_trade.tradeRequest(key, Json(message), cid, op);
    // A cancel that was not sent and one left without an answer are treated alike, since the REST
    // route may repeat either.
    if (ex.delivery != OrderDelivery::answered || !ex.reply) {
        qDebug().noquote() << "HTX cancel order ws error: " + ex.error;
        co_return cancelMap(false, lookUpTextWithParams(QStringLiteral("htx_ws_cancel_failed"), {{QStringLiteral("error"), ex.error}}));
    }
    const bool success = isOrderWsSuccess(*ex.reply);
    qDebug().noquote() << "[HTX][WS][cancel][response] requestId=" + cid + " op=" + op + " success=" + (success ? "true" : "false")
                              + " response=" + QString::fromStdString(bj::serialize(*ex.reply));
    if (success) {
        // An accepted answer may still name the order among its errors (1061, 1071): read it as REST's.
        JsonObject out = ex.reply->is_object() ? parseCancelResult(t.clientOrderId, ex.reply->get_object(), t.trigger, t.orderId)
                                               : cancelSuccess(t.orderId.isEmpty() ? t.clientOrderId : t.orderId, t.trigger);
        // parseCancelResult sets "raw" itself, cancelSuccess does not; setting it here covers
        // both.
        out["raw"] = *ex.reply;
        if (resultSucceeded(out)) {
            out["requestId"] = jsonText(cid);
            co_return out;
        }
        co_return out;
    }
    // The pause belongs to the API key, so it affects all later cancels of that account, not just
    // this order. It counts from now, which was read before the socket work, so the time spent
    // waiting for the answer is part of it.
    if (shouldFastFallbackWsCancel(*ex.reply))
        m_orderWsCancelUnavailableUntil[apiKey] = now + HtxService::kCancelWsCooldownMs;
    JsonObject out = cancelMap(false, orderWsMessage(*ex.reply));
    out["raw"] = *ex.reply;
    co_return out;
}

QCoro::Task<JsonObject> HtxSwapTrading::cancelFuturesOrderByRest(OrderAccount account, JsonObject row)
{
    const QString apiKey = account.apiKey.trimmed();
    const QString apiSecret = account.apiSecret.trimmed();
    const HtxSwapTrading::CancelTarget t = cancelTargetOf(row);
    qDebug().noquote() << "[HTX][REST][cancel][classify] " + classifyLine(t);
    if (apiKey.isEmpty() || apiSecret.isEmpty() || t.symbol.isEmpty()) {
        qDebug().noquote() << QStringLiteral("[HTX][REST][cancel][invalid-input] hasApiKey=") + (apiKey.isEmpty() ? "false" : "true")
                                  + " hasApiSecret=" + (apiSecret.isEmpty() ? "false" : "true") + " symbol=" + t.symbol;
        // An empty object has no "success" and thus reads as a failure, but it brings no message
        // either, unlike the socket route's answer to the same input.
        co_return JsonObject();
    }
    if (t.orderId.isEmpty() && t.clientOrderId.isEmpty()) {
        qDebug().noquote() << "[HTX][REST][cancel][missing-order-id] symbol=" + t.symbol;
        co_return JsonObject();
    }
    const QString base = HtxService::restBase(t.usdt ? kSwapRestKey : kCoinRestKey);
    QStringList paths;
    for (const QString& path : buildCancelPaths(t.tpsl, t.trigger, t.usdt))
        if (!path.trimmed().isEmpty() && !paths.contains(path))
            paths << path;
    bj::object body;
    body["contract_code"] = jsonText(t.contractCode);
    // One id only, the order id first, as in the socket message; here it is sent as text and not
    // as a number.
    if (!t.orderId.isEmpty())
        body["order_id"] = jsonText(text(row, "orderId"));
    else
        body["client_order_id"] = jsonText(text(row, "clientOrderId"));
    const QString bodyText = QString::fromStdString(bj::serialize(body));
    qDebug().noquote() << "[HTX][REST][cancel][ready] symbol=" + t.symbol + " paths=" + paths.join(u',') + " body=" + bodyText;
    if (paths.isEmpty())
        co_return cancelMap(false, lookUpText(QStringLiteral("htx_cancel_failed")));
    // Holds the latest "does not exist" or "already cancelled" answer. It becomes the result if
    // the order turns out to be open after all, and supplies "raw" if it does not.
    JsonObject last;
    for (const QString& path : paths) {
        qDebug().noquote() << "[HTX][REST][cancel][send] path=" + path + " body=" + bodyText;
        const HtxReply r = co_await m_service.signedPost(apiKey, apiSecret, base, Json(body), path);
        const bool mapData = r.body.has_value();
        qDebug().noquote() << "[HTX][REST][cancel][response] path=" + path + " statusCode=" + QString::number(r.status)
                                  + " data=" + (mapData ? QString::fromStdString(bj::serialize(*r.body)) : QString());
        // An HTTP failure ends the whole attempt, because it does not tell whether this path suits
        // the order. The remaining paths are for orders that the exchange says it does not know
        // here.
        if (r.status >= 300) {
            qDebug().noquote() << "HTX cancel order error: " + r.error;
            co_return cancelMap(false, lookUpTextWithParams(QStringLiteral("htx_cancel_request_exception"),
                                                            {{QStringLiteral("error"), r.error}}));
        }
        // Catches statuses below 300 other than 200, and a 200 without a body. Past this point
        // *r.body can be read.
        if (r.status != 200 || !mapData)
            co_return cancelMap(false, lookUpTextWithParams(QStringLiteral("htx_cancel_request_failed_http"),
                                                            {{QStringLiteral("statusCode"), QString::number(r.status)}}));
        JsonObject result;
        if (isOkResponse(*r.body)) {
            result = parseCancelResult(t.clientOrderId, *r.body, t.trigger, t.orderId);
        } else {
            result = cancelMap(false, resolveApiError(*r.body));
            // Has to be set before the two checks below, which search the raw entries for 1061 and
            // 1071 when the message does not show them.
            result["raw"] = *r.body;
        }
        if (resultSucceeded(result))
            co_return result;
        // Any other refusal is final and goes back to the caller. Only the two "gone" answers go
        // on to the next path, as a cancel for one kind of order may not know an order of another
        // kind.
        if (!isOrderNotExistFailure(result) && !isRepeatedCancellationFailure(result))
            co_return result;
        last = std::move(result);
    }
    // Every path said gone or already cancelled: the open orders tell whether it is still live. Known
    // by its client id alone it cannot be told apart there (conditional orders are listed without
    // it): unknown to the exchange by that id is no cancel.
    if (t.orderId.isEmpty() || co_await isCancelTargetStillOpen(apiKey, apiSecret, t.clientOrderId, t.orderId, t.symbol))
        co_return last;
    // Gone from the open orders: a filled or fired order was not cancelled, and is not said to be.
    if (!t.orderId.isEmpty()) {
        // The two kinds need different sources: a conditional order's end is read from its history
        // list, a normal order's from the order info.
        if (t.trigger || t.tpsl) {
            const std::optional<int> ended = co_await endedConditionalStatus(account, t.contractCode, t.orderId, t.tpsl);
            // An unreadable history gives an empty optional and a missing row gives 0; neither
            // matches, and both go on to the result below. "triggered" lets the caller tell a
            // fired order from an ordinary failed cancel.
            if (ended && (*ended == 3 || *ended == 4)) {
                JsonObject fired = cancelMap(false, lookUpText(QStringLiteral("order_cancel_outcome_triggered")));
                fired["triggered"] = true;
                co_return fired;
            }
        } else {
            int status = 0;
            const auto open = co_await isFuturesOrderOpen(account, t.contractCode, t.orderId, &status);
            // Needs an answer, an order that is not live, and the status that stands for filled.
            // status alone would not do, since it stays 0 both for a failed read and for a missing
            // row.
            if (open && !*open && status == 6)
                co_return cancelMap(false, lookUpText(QStringLiteral("order_cancel_outcome_filled")));
        }
    }
    JsonObject out = cancelSuccess(t.orderId.isEmpty() ? t.clientOrderId : t.orderId, t.trigger);
    // The message tells the user that the success is inferred from the order's absence and was not
    // confirmed by the exchange.
    out["message"] = jsonText(lookUpText(QStringLiteral("order_no_longer_exists_treat_cancel_success")));
    if (const auto* raw = field(last, "raw"))
        out["raw"] = *raw;
    co_return out;
}

// Tells whether one of the order's ids still appears among the open orders. In doubt it answers
// true, so that the caller returns the exchange's refusal instead of a success.
QCoro::Task<bool> HtxSwapTrading::isCancelTargetStillOpen(QString apiKey, QString apiSecret, QString clientOrderId,
                                                          QString orderId, QString symbol)
{
    QStringList requested;
    for (const QString& id : {orderId.trimmed(), clientOrderId.trimmed()})
        if (!id.isEmpty())
            requested << id;
    if (requested.isEmpty())
        co_return false;
    const QString target = symbol.trimmed().toUpper();
    try {
        const QList<Json> open = co_await m_queries.fetchFuturesOpenOrders(apiKey, QString(), apiSecret);
        for (const Json& o : open) {
            const QString rowSymbol = JsonRead::str(o, "symbol").toUpper();
            // Hyphens are ignored, so BTC-USDT and BTCUSDT are the same symbol. The comparison
            // works on copies because QString::remove changes the string in place. A row without a
            // symbol is not skipped; its ids are compared all the same.
            if (!target.isEmpty() && !rowSymbol.isEmpty() && rowSymbol != target
                && QString(rowSymbol).remove(u'-') != QString(target).remove(u'-'))
                continue;
            // Several fields are compared because an order's id may be listed under "algoId", the
            // field cancelSuccess also fills for trigger orders. Blank fields are passed over.
            for (const char* k : {"orderId", "clientOrderId", "algoId", "clientAlgoId"})
                if (const QString id = JsonRead::str(o, k).trimmed(); !id.isEmpty() && requested.contains(id))
                    co_return true;
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "[HTX][cancel][verify-open-orders] " + QString::fromUtf8(e.what());
        // The list could not be fetched, so nothing shows that the order is gone. Answering false
        // here would turn a connection problem into a reported cancel.
        co_return true;
    }
    co_return false;
}

} // namespace morvi
