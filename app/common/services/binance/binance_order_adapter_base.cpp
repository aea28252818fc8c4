/*
 * Signs and sends Binance order requests over the trading socket or REST and decides what each
 * answer proves about the order. A socket placement runs from placeBySocket into signedWsCall,
 * which stamps, signs, sends and classifies the reply, while restWrite does the matching job for
 * REST posts and deletes. Results carry a delivery or unknown mark beside success, because a lost
 * or ambiguous answer must not be read as a refusal. Lookups go through queryOrderState, and
 * settleCancelByState uses them to turn an unclear cancel into a final verdict. Socket calls that
 * pass the same baseKey use the same cached clock of BinanceTimeSync, so the synchronisation must
 * come before the timestamp is read.
 */
#include "common/services/binance/binance_order_adapter_base.h"

#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/binance/binance_time_sync.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace binance;

QString BinanceOrderAdapterBase::wsUrlMissingText(const QString& market)
{
    const TextParams params{{QStringLiteral("marketType"), market}};
    return lookUpTextWithParams(QStringLiteral("binance_order_ws_url_missing"), params);
}

QString BinanceOrderAdapterBase::replyTimeoutText()
{
    // The 8 is a literal for the message only; changing it here does not change how long a reply
    // is awaited.
    const TextParams seconds{{QStringLiteral("seconds"), QStringLiteral("8")}};
    return lookUpTextWithParams(QStringLiteral("order_response_timeout_seconds"), seconds);
}

QString BinanceOrderAdapterBase::modifyTimeoutText()
{
    return lookUpText(QStringLiteral("binance_order_reply_timeout"));
}

QString BinanceOrderAdapterBase::cancelTimeoutText()
{
    return lookUpText(QStringLiteral("binance_cancel_reply_timeout"));
}

// Builds a failure for a request turned down before anything went out. The notSent mark tells the
// caller that no order can exist from it, so use this only ahead of the send.
OrderResult BinanceOrderAdapterBase::refused(const QString& message, const QString& requestId)
{
    return OrderResult::fail(message, QStringLiteral("Binance"), requestId).withDelivery(OrderDelivery::notSent);
}

// Takes the first key that yields a finite number. A null, unparsable, NaN or infinite value does
// not end the search: with a null under the first key and 0.5 under the second, the result is 0.5.
std::optional<double> BinanceOrderAdapterBase::extraNumber(const JsonObject& extra,
                                                           std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = extra.if_contains(k); v && !v->is_null())
            if (const auto d = parseDouble(v); d && std::isfinite(*d))
                return d;
    return std::nullopt;
}

// Gives the id as text, the form in which signedWsCall passes its requestId; a message without an
// id, or with a null one, yields nothing.
std::optional<QString> BinanceOrderAdapterBase::extractResponseId(const Json& message) const
{
    const Json* id = JsonRead::find(message, "id");
    if (!id || id->is_null())
        return std::nullopt;
    return text(id);
}

// An integer status of 200 settles it alone, even when the reply has no result. Without it a
// non-null result and no non-null error are needed, so {"result":{}} passes and
// {"status":400,"error":{}} does not. Because a bare 200 passes, placeBySocket still checks for an
// order id afterwards.
bool BinanceOrderAdapterBase::isSuccess(const Json& reply) const
{
    const auto* o = reply.if_object();
    if (!o)
        return false;
    if (const Json* s = JsonRead::find(reply, "status"); s && (s->is_int64() || s->is_uint64()) && JsonRead::asInt(*s) == 200)
        return true;
    const bool hasError = o->contains("error") && !o->at("error").is_null();
    const bool hasResult = o->contains("result") && !o->at("result").is_null();
    return !hasError && hasResult;
}

// Prefers the text inside the error object, then one at the top level, and leaves the rest to the
// base class. Within each level "msg" wins over "message".
QString BinanceOrderAdapterBase::extractMessage(const std::optional<Json>& reply) const
{
    if (reply && reply->is_object()) {
        const Json& error = JsonRead::field(*reply, "error");
        if (error.is_object()) {
            for (auto k : {"msg", "message"})
                if (const Json* m = JsonRead::find(error, k); m && !m->is_null())
                    return text(m);
        }
        for (auto k : {"msg", "message"})
            if (const Json* m = JsonRead::find(*reply, k); m && !m->is_null())
                return text(m);
    }
    return OrderWsAdapterBase::extractMessage(reply);
}

// The match is case-sensitive against lower-case phrases, so the text has to be lower-cased before
// it is passed in.
bool BinanceOrderAdapterBase::isWsMethodUnsupported(const QString& t)
{
    for (const char* w : {"unknown method", "unsupported", "not supported", "invalid request", "invalid message",
                          "unknown variant"})
        if (t.contains(QLatin1String(w)))
            return true;
    return false;
}

// Joins the time in milliseconds with a random part padded to six hex digits, so ids made in the
// same millisecond still differ in all but rare cases. At 1700000000000 with a random part of 255
// the id is mv_1700000000000_0000ff.
QString BinanceOrderAdapterBase::generateClientOrderId()
{
    Clock& clock = Clock::instance();
    return QStringLiteral("mv_") + QString::number(clock.epochMs()) + u'_'
        + QString::number(clock.randomU32() % 0xFFFFFFu, 16).rightJustified(6, u'0');
}

// Not percent-encoded, unlike the REST query: the socket API signs the values as they stand.
QString BinanceOrderAdapterBase::sortedQuery(const QMap<QString, QString>& params)
{
    // QMap iterates in key order, which gives the sorted text the signature needs. Blank values
    // are left out, and signedWsCall has to skip the same ones when it fills the message, or the
    // signed text would differ from what is sent.
    QStringList parts;
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        if (!it.value().trimmed().isEmpty())
            parts << it.key() + u'=' + it.value();
    return parts.join(u'&');
}

// Sends one signed request and reports both its result and how far it got. With repeatOnTimestamp,
// a request refused for its timestamp is sent once more with a new time; without it, the refusal
// is returned. Timeouts and other failures are never repeated here, since the exchange may already
// have acted.
QCoro::Task<BinanceOrderAdapterBase::WsCall> BinanceOrderAdapterBase::signedWsCall(
    OrderAccount account, QString connectionKey, QString url, QString method, QMap<QString, QString> params,
    QString baseKey, QString requestId, QString timeoutText, QString logTag, bool repeatOnTimestamp)
{
    WsCall out;
    const QString symbol = params.value(QStringLiteral("symbol"));
    const QString name = platform();
    // At most two passes: both continue statements need attempt 1, so the second pass ends in a
    // return.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        co_await BinanceTimeSync::ensureSynchronized(baseKey, attempt == 2);
        // Each pass starts from a fresh copy, so the repeat gets its own timestamp and signature,
        // and params stays free of the key for the log.
        QMap<QString, QString> p = params;
        p[QStringLiteral("apiKey")] = account.apiKey;
        p[QStringLiteral("timestamp")] = QString::number(BinanceTimeSync::currentTimestampMsCached(baseKey));
        p[QStringLiteral("recvWindow")] = QString::fromLatin1(kRecvWindow);
        const QString signature = signQuery(sortedQuery(p), account.apiSecret);
        JsonObject wire;
        for (auto it = p.cbegin(); it != p.cend(); ++it) {
            if (it.value().trimmed().isEmpty())
                continue;
            // These two travel as JSON numbers and the rest as strings; their digits are the same
            // as in the signed text.
            if (it.key() == QLatin1String("timestamp") || it.key() == QLatin1String("recvWindow"))
                wire[it.key().toStdString()] = it.value().toLongLong();
            else
                wire[it.key().toStdString()] = it.value().toStdString();
        }
        // Added after signing, as the signature cannot be part of the text it covers.
        wire["signature"] = signature.toStdString();
        JsonObject message{{"id", requestId.toStdString()}, {"method", method.toStdString()}, {"params", wire}};
        // Logs the caller's params rather than the signed copy, which keeps the API key and
        // signature added above out of the log.
        QStringList shown;
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            shown << it.key() + u'=' + it.value();
        qDebug().noquote() << logTag + "[send][" + connectionKey + "] requestId=" + requestId + " params=" + shown.join(u'&');
        WsExchange ex = co_await sendAndAwaitReply(connectionKey, url, Json(std::move(message)), requestId);
        out.delivery = ex.delivery;
        // The reply is dereferenced only here, so an answered exchange must carry one.
        if (ex.delivery == OrderDelivery::answered) {
            const Json& reply = *ex.reply;
            qDebug().noquote() << logTag + "[resp][" + connectionKey + "] requestId=" + requestId
                                      + " resp=" + scrub(fromStd(writeJson(reply)), {account.apiKey, signature});
            if (isSuccess(reply)) {
                out.result = OrderResult::ok(name, reply, requestId);
                co_return out;
            }
            const Json& error = JsonRead::field(reply, "error");
            if (BinanceTimeSync::isTimestampError(error)) {
                // Recorded even when no repeat follows, as with a placement.
                BinanceTimeSync::recordTimestampError(baseKey, error);
                if (attempt == 1 && repeatOnTimestamp) {
                    qDebug().noquote() << logTag + "[retry-sync-time] requestId=" + requestId + " symbol=" + symbol
                                              + " resp=" + scrub(fromStd(writeJson(reply)), {account.apiKey, signature});
                    continue;
                }
            }
            out.result = OrderResult::fail(extractMessage(reply), name, requestId, reply);
            // A 5xx, -1007 or a reply that neither refuses nor confirms says nothing about the order.
            if (isUnknownReply(reply))
                out.delivery = OrderDelivery::unknown;
            co_return out;
        }
        // Silence does not show whether the exchange acted, so the result is marked unknown and
        // the request is not sent again.
        if (ex.timedOut) {
            qDebug().noquote() << logTag + "[timeout] requestId=" + requestId;
            out.timedOut = true;
            out.result = OrderResult::fail(timeoutText, name, requestId).withDelivery(OrderDelivery::unknown);
            co_return out;
        }
        QString text = ex.error;
        // A missing stream, an empty error text or a request that was not sent counts as a
        // transport failure. An error text with any other delivery leaves the flag unset, because
        // the request may have gone out.
        if (ex.streamMissing) {
            text = lookUpText(QStringLiteral("binance_order_ws_stream_missing"));
            out.transportFailed = true;
        } else if (text.isEmpty()) {
            text = lookUpText(QStringLiteral("websocket_connection_failed"));
            out.transportFailed = true;
        } else if (ex.delivery == OrderDelivery::notSent) {
            out.transportFailed = true;
        }
        // A timestamp refusal can also arrive as plain error text instead of a reply. It is
        // wrapped in a JSON string because the time sync helpers take JSON; the explicit length
        // keeps the UTF-8 bytes whole.
        if (attempt == 1 && repeatOnTimestamp && !ex.error.isEmpty()) {
            const QByteArray t = ex.error.toUtf8();
            const Json errorText = bj::string(t.constData(), std::size_t(t.size()));
            if (BinanceTimeSync::isTimestampError(errorText)) {
                BinanceTimeSync::recordTimestampError(baseKey, errorText);
                qDebug().noquote() << logTag + "[retry-sync-time] requestId=" + requestId + " symbol=" + symbol
                                          + " error=" + ex.error;
                continue;
            }
        }
        qDebug().noquote() << logTag + "[error] requestId=" + requestId + " error=" + text;
        out.result = OrderResult::fail(text, name, requestId).withDelivery(ex.delivery);
        co_return out;
    }
    co_return out;
}

// Places an order over the socket with a single send and returns a result whose delivery tells the
// caller whether the order may exist.
QCoro::Task<OrderResult> BinanceOrderAdapterBase::placeBySocket(OrderAccount account, OrderMarketType marketType,
                                                                QString connectionKey, QMap<QString, QString> params,
                                                                QString baseKey, QString requestId, QString logTag)
{
    // signedWsCall sets the key itself; leaving it in would put it into the logged params.
    params.remove(QStringLiteral("apiKey"));
    const QString url = resolveWsUrl(marketType).trimmed();
    WsCall call;
    if (url.isEmpty()) {
        const bool futures = marketType == OrderMarketType::futures;
        call.result = refused(wsUrlMissingText(futures ? QStringLiteral("futures") : QStringLiteral("spot")), requestId);
    } else {
        // A placement refused for its timestamp is returned as it is: an order is never sent twice.
        call = co_await signedWsCall(account, connectionKey, url, QStringLiteral("order.place"), params, baseKey,
                                     requestId, replyTimeoutText(), logTag, false);
    }
    OrderResult result = call.result;
    // The call's delivery replaces the one in the result: after an ambiguous reply signedWsCall
    // sets only its own to unknown, and without this copy the result would not show it.
    result.delivery = call.delivery;
    if (result.success) {
        // A success without any order id does not prove a placement. For example {"status":200}
        // passes isSuccess but has no result object, so success stays true while delivery becomes
        // unknown.
        const Json& placed = JsonRead::field(*result.raw, "result");
        if (!placed.is_object() || !bodyHasOrderId(placed.as_object()))
            result.delivery = OrderDelivery::unknown;
    }
    co_return result;
}

// Runs a signed POST or DELETE and separates "answered" from "unknown". A status of 400 without a
// special code is answered and known, 503 is answered but unknown, and 0 is unanswered and
// unknown.
QCoro::Task<BinanceOrderAdapterBase::RestWrite> BinanceOrderAdapterBase::restWrite(bool post, OrderAccount account,
                                                                                   QString baseKey, QString path,
                                                                                   SignedParams params)
{
    RestWrite out;
    BinanceService* service = tryFind<BinanceService>();
    // Without a registered service nothing is sent, and only the error text is filled in.
    if (!service) {
        out.error = lookUpText(QStringLiteral("binance_api_request_failed"));
        co_return out;
    }
    // One co_await per branch: GCC evaluates every co_await of a conditional expression.
    BinanceSignedMap r;
    if (post)
        r = co_await service->signedPostMap(account.apiKey, account.apiSecret, baseKey, path, params);
    else
        r = co_await service->signedDeleteMap(account.apiKey, account.apiSecret, baseKey, path, params);
    out.status = r.status.value_or(0);
    out.body = r.map;
    out.error = r.error;
    out.plainError = r.errorBodyText;
    // Status 0, a 5xx or -1007: the request may have reached the exchange without a verdict.
    out.answered = out.status > 0;
    out.unknown = isUnknownAnswer(out.status, text(out.body, "code"));
    co_return out;
}

// Uses the exchange's code and message when at least one is there, trimming the gap an empty one
// may leave at the ends; otherwise the HTTP status is all there is to show.
QString BinanceOrderAdapterBase::restErrorText(const bj::object& body, int status)
{
    QString msg = text(body, "msg");
    if (msg.isEmpty())
        msg = text(body, "message");
    const QString code = text(body, "code");
    if (!msg.isEmpty() || !code.isEmpty())
        return lookUpTextWithParams(QStringLiteral("binance_error_with_code_message"),
                                    {{QStringLiteral("code"), code}, {QStringLiteral("msg"), msg}})
            .trimmed();
    return lookUpTextWithParams(QStringLiteral("binance_order_submit_failed_http"),
                                {{QStringLiteral("statusCode"), QString::number(status)}});
}

QString BinanceOrderAdapterBase::restFailureText(const RestWrite& w)
{
    return w.plainError.isEmpty() ? restErrorText(w.body, w.status) : w.plainError;
}

// One non-empty id of the three kinds is enough: a plain order, an algo order or an order list.
bool BinanceOrderAdapterBase::bodyHasOrderId(const bj::object& body)
{
    for (auto k : {"orderId", "algoId", "orderListId"})
        if (!text(body, k).isEmpty())
            return true;
    return false;
}

// Decides whether a REST answer leaves the order's fate open. The codes count whatever the HTTP
// status, so 200 with -1007 is unknown, while 400 with -2011 is a clear refusal.
bool BinanceOrderAdapterBase::isUnknownAnswer(int httpStatus, const QString& code)
{
    const QString c = code.trimmed();
    return httpStatus <= 0 || httpStatus >= 500 || c == QLatin1String("-1007") || c == QLatin1String("-1006");
}

// The socket counterpart of isUnknownAnswer. A missing or non-numeric status becomes 0, which is
// not unknown by itself here: {"id":"x"} is unknown for lack of both error and result, but the
// same reply with an ordinary error object is a refusal.
bool BinanceOrderAdapterBase::isUnknownReply(const Json& reply)
{
    if (!reply.is_object())
        return true;
    const Json& error = JsonRead::field(reply, "error");
    const Json* status = JsonRead::find(reply, "status");
    const int s = status ? int(JsonRead::asNumOpt(*status).value_or(0)) : 0;
    const QString code = error.is_object() ? JsonRead::str(error, "code") : QString();
    if (s >= 500 || code.trimmed() == QLatin1String("-1007") || code.trimmed() == QLatin1String("-1006"))
        return true;
    // A reply that neither refuses nor confirms.
    return error.is_null() && JsonRead::field(reply, "result").is_null() && s != 200;
}

QCoro::Task<OrderLookupResult> BinanceOrderAdapterBase::lookupByClientId(OrderAccount account, QString baseKey,
                                                                         QString path, QString symbol,
                                                                         QString clientOrderId)
{
    co_return co_await queryOrderState(std::move(account), std::move(baseKey), std::move(path), std::move(symbol),
                                       QString(), std::move(clientOrderId), false);
}

// Looks up one order, by exchange id when that is usable and otherwise by client id. Only the
// codes for a missing order give notFound.
QCoro::Task<OrderLookupResult> BinanceOrderAdapterBase::queryOrderState(OrderAccount account, QString baseKey,
                                                                        QString path, QString symbol, QString orderId,
                                                                        QString clientOrderId, bool algo)
{
    OrderLookupResult out;
    // Starting from failed makes every early return mean "could not tell", which callers must not
    // confuse with an order that does not exist.
    out.state = OrderLookupResult::State::failed;
    BinanceService* service = tryFind<BinanceService>();
    orderId = orderId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    const bool byId = !orderId.isEmpty() && isValidClientId(orderId);
    // An algo order is queried by its id alone, so the symbol is neither checked nor sent for it.
    if (!service || (!algo && !isValidSymbol(symbol)) || (!byId && !isValidClientId(clientOrderId)))
        co_return out;
    SignedParams q;
    if (!algo)
        q[QStringLiteral("symbol")] = symbol;
    if (byId)
        q[algo ? QStringLiteral("algoId") : QStringLiteral("orderId")] = orderId;
    else
        q[algo ? QStringLiteral("clientAlgoId") : QStringLiteral("origClientOrderId")] = clientOrderId;
    BinanceSignedMap r = co_await service->signedGetMapQuery(account.apiKey, account.apiSecret, baseKey, path, q);
    const QString code = text(r.map, "code");
    // An id in the body is not enough: the code must also be absent, 0 or 200, so an error body
    // that echoes an id is not taken for an order.
    if (r.replied && bodyHasOrderId(r.map) && (code.isEmpty() || code == QLatin1String("0") || code == QLatin1String("200"))) {
        out.state = OrderLookupResult::State::found;
        out.order = r.map;
    } else if (code == QLatin1String("-2013") || code == QLatin1String("-2011")) {
        out.state = OrderLookupResult::State::notFound;
    } else {
        out.message = r.error;
    }
    co_return out;
}

// Reads the internal "__delivery" mark, which settleCancelByState strips from the maps it builds
// for its callers.
bool BinanceOrderAdapterBase::isCancelOutcomeUnknown(const JsonObject& m)
{
    const auto* delivery = m.if_contains("__delivery");
    return delivery && delivery->is_string() && delivery->get_string() == "unknown";
}

bool BinanceOrderAdapterBase::isUnknownOrderRefusal(const JsonObject& m)
{
    return text(m, "code") == QLatin1String("-2011");
}

// Settles a cancel that was not confirmed by asking for the order's state. It makes at most two
// lookups and one further cancel. For example, an unknown cancel with the order still NEW is
// repeated; if that returns -2011 and the second lookup shows CANCELED, the result is a success.
QCoro::Task<JsonObject> BinanceOrderAdapterBase::settleCancelByState(OrderAccount account, QString baseKey,
                                                                     QString queryPath, QString symbol,
                                                                     QString orderId, QString clientOrderId, bool algo,
                                                                     JsonObject first,
                                                                     std::function<QCoro::Task<JsonObject>()> cancelAgain)
{
    JsonObject last = std::move(first);
    for (int round = 0; round < 2; ++round) {
        const bool unknown = isCancelOutcomeUnknown(last);
        OrderLookupResult state =
            co_await queryOrderState(account, baseKey, queryPath, symbol, orderId, clientOrderId, algo);
        // An algo order reports its state in algoStatus; an empty one falls back to status. Upper
        // case makes the comparisons below independent of spelling.
        const QString status = (algo ? text(state.order, "algoStatus") : QString()).isEmpty()
            ? text(state.order, "status").toUpper()
            : text(state.order, "algoStatus").toUpper();
        qDebug().noquote() << "[Binance][cancel][settle] symbol=" + symbol + " orderId=" + orderId + " clientOrderId="
                                  + clientOrderId + " round=" + QString::number(round) + " lookup="
                                  + QString::number(int(state.state)) + " status=" + status;
        JsonObject out = last;
        eraseKey(out, "__delivery");
        if (state.state == OrderLookupResult::State::found) {
            // The order's current fields overwrite those of the cancel reply with the same name.
            for (const auto& kv : state.order)
                out[kv.key()] = kv.value();
            // An expired order is no longer live, which is all the cancel wanted. The refusal's
            // code and msg go, so that a success does not carry an error.
            if (status == QLatin1String("CANCELED") || status == QLatin1String("EXPIRED")) {
                eraseKey(out, "code");
                eraseKey(out, "msg");
                out["success"] = true;
                out["message"] = "";
                co_return out;
            }
            // The order ran or triggered before the cancel took hold; "filled" lets the caller
            // tell this from a cancel that merely failed.
            if (status == QLatin1String("FILLED") || status == QLatin1String("TRIGGERED")
                || status == QLatin1String("FINISHED")) {
                out["success"] = false;
                out["filled"] = true;
                out["message"] = lookUpText(QStringLiteral("order_cancel_outcome_filled")).toStdString();
                co_return out;
            }
            // Still live: only a cancel whose outcome was unknown may be followed by one more.
            if (round == 0 && unknown && cancelAgain) {
                last = co_await cancelAgain();
                if (const auto* ok = last.if_contains("success"); ok && ok->is_bool() && ok->get_bool())
                    co_return last;
                // A clear refusal ends it, except -2011: the first cancel may have worked after
                // all, so the next round looks at the order again.
                if (!isCancelOutcomeUnknown(last) && !isUnknownOrderRefusal(last))
                    co_return last;
                continue;
            }
            out["success"] = false;
            out["message"] = lookUpText(QStringLiteral("order_cancel_not_confirmed")).toStdString();
            co_return out;
        }
        out["success"] = false;
        // The cancel was clearly refused and the order is not there, so the refusal's own message
        // is kept when it has one. After an unknown cancel, or when the lookup itself failed, the
        // outcome is reported as unknown instead.
        if (state.state == OrderLookupResult::State::notFound && !unknown) {
            if (!out.contains("message"))
                out["message"] = lookUpText(QStringLiteral("order_cancel_not_confirmed")).toStdString();
            co_return out;
        }
        out["message"] = lookUpTextWithParams(QStringLiteral("order_cancel_outcome_unknown"),
                                              {{QStringLiteral("platform"), QStringLiteral("Binance")}})
                             .toStdString();
        out["outcomeUnknown"] = true;
        co_return out;
    }
    eraseKey(last, "__delivery");
    co_return last;
}

} // namespace morvi
