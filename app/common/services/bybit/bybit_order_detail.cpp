// One futures order of an account: found by id among the live orders and the history, cancelled over
// REST and, when asked, confirmed ended by look-ups.
#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/bybit/bybit_account_rows.h"
#include "common/services/bybit/bybit_service.h"
#include "global/clock.h"

namespace morvi {

using namespace bybit;

namespace {

// "inverse" for inverse or coin-margined texts, "spot", "option", else "linear".
QString cancelCategory(const QString& category)
{
    // The order of the tests decides a text that names several kinds, so a text holding both
    // "coin" and "spot" gives "inverse". " COIN-M " becomes "coin-m" and gives "inverse", while
    // "USDT" and a blank text match nothing and give "linear".
    const QString c = category.trimmed().toLower();
    if (c.contains(QLatin1String("inverse")) || c.contains(QLatin1String("coin")))
        return QStringLiteral("inverse");
    if (c.contains(QLatin1String("spot")))
        return QStringLiteral("spot");
    if (c.contains(QLatin1String("option")))
        return QStringLiteral("option");
    return QStringLiteral("linear");
}

} // namespace

// Lists the live states and takes every other non-empty status as ended, so Filled and Cancelled
// count alike, and a new live state must be added to the list or its orders pass for ended. An
// empty status tells nothing and is not final.
bool BybitService::isOrderTerminal(const QString& status)
{
    const QString s = status.trimmed().toUpper();
    if (s.isEmpty())
        return false;
    // The whole word is compared, not a prefix: "PartiallyFilledCanceled" must not match
    // "PARTIALLYFILLED", as that order no longer trades.
    for (const char* live : {"NEW", "PARTIALLYFILLED", "PARTIALLY_FILLED", "UNTRIGGERED", "TRIGGERED", "ACTIVE"})
        if (s == QLatin1String(live))
            return false;
    return true;
}

// Asks list after list, one request at a time, and stops at the first order that carries the
// wanted id. The result keeps three outcomes apart: found with the order's row, notFound when
// every list answered without it, and failed when at least one did not answer. A missing symbol,
// or both ids blank, returns before any request.
QCoro::Task<BybitOrderDetail> BybitService::fetchFuturesOrderDetail(QString apiKey, QString apiSecret, QString symbol,
                                                                     QString orderId, QString clientOrderId,
                                                                     QString category)
{
    BybitOrderDetail out;
    symbol = symbol.trimmed().toUpper();
    orderId = orderId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    if (symbol.isEmpty() || (orderId.isEmpty() && clientOrderId.isEmpty()))
        co_return out;
    // No conditional temporaries in a coroutine (GCC 12 may destroy them twice).
    QStringList categories;
    // A blank category searches both contract kinds: linear under USDT and USDC plus inverse, each
    // in two lists, makes up to six requests. A given "linear" makes up to four and "inverse" up
    // to two.
    if (category.trimmed().isEmpty())
        categories << QStringLiteral("linear") << QStringLiteral("inverse");
    else
        categories << cancelCategory(category);
    bool failed = false;
    for (const QString& cat : categories) {
        QStringList settles;
        // Linear contracts are asked once per settle coin. The empty entry for other categories
        // still runs the loop below once, with settleCoin left out of the query.
        if (cat == QLatin1String("linear"))
            settles << QStringLiteral("USDT") << QStringLiteral("USDC");
        else
            settles << QString();
        for (const QString& settle : settles) {
            QueryParams query;
            query[QStringLiteral("category")] = cat;
            if (!settle.isEmpty())
                query[QStringLiteral("settleCoin")] = settle;
            query[QStringLiteral("symbol")] = symbol;
            query[QStringLiteral("limit")] = QStringLiteral("50");
            // The order id wins when both ids are given; the client id is then neither sent nor
            // compared.
            if (!orderId.isEmpty())
                query[QStringLiteral("orderId")] = orderId;
            else
                query[QStringLiteral("orderLinkId")] = clientOrderId;
            // Live orders come before the history, so an order that is still open is found with
            // the first request for its category and coin.
            for (const char* path : {"/v5/order/realtime", "/v5/order/history"}) {
                const BybitReply r = co_await signedGet(apiKey, apiSecret, QString::fromLatin1(path), query);
                if (!r.ok()) {
                    // A question that was not answered says nothing of the order.
                    qDebug().noquote() << "[Bybit][Futures][order-detail] " + QString::fromLatin1(path) + " failed: " + r.message();
                    // One failure is remembered over all lists: if five of six answer empty and
                    // one fails, the outcome is failed, not notFound. The search still goes on,
                    // since a later list may hold the order.
                    failed = true;
                    continue;
                }
                for (const bj::value& item : extractList(*r.body)) {
                    const bj::object& o = item.get_object();
                    // The rows are matched against the id again, so a reply that lists other
                    // orders of the symbol cannot be taken for this one.
                    if ((!orderId.isEmpty() && text(o, "orderId").trimmed() == orderId)
                        || (orderId.isEmpty() && text(o, "orderLinkId").trimmed() == clientOrderId)) {
                        out.state = BybitOrderDetail::State::found;
                        out.order = o;
                        co_return out;
                    }
                }
            }
        }
    }
    // The difference matters to verifyFuturesOrderCanceled, which reads notFound as proof that the
    // order ended. Reporting a failed request as notFound would confirm a cancel nobody has seen.
    out.state = failed ? BybitOrderDetail::State::failed : BybitOrderDetail::State::notFound;
    co_return out;
}

// Repeats the look-up until the order is seen ended or the attempts run out. When they do, the
// last attempt decides: live followed by a failed look-up gives unknown. Without an id, or with no
// attempts, the answer is unknown too.
QCoro::Task<BybitCancelCheck> BybitService::verifyFuturesOrderCanceled(QString apiKey, QString apiSecret,
                                                                         QString category, QString clientOrderId,
                                                                         qint64 pauseMs, int attempts, QString orderId,
                                                                         QString symbol)
{
    orderId = orderId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    if (orderId.isEmpty() && clientOrderId.isEmpty())
        co_return BybitCancelCheck::unknown;
    BybitCancelCheck last = BybitCancelCheck::unknown;
    for (int i = 0; i < attempts; ++i) {
        // The first look-up runs at once and the pause falls only between attempts: 4 attempts
        // with 200 ms make 600 ms of waiting, plus the requests themselves.
        if (i > 0)
            co_await sleepFor(pauseMs);
        QString byClient;
        if (orderId.isEmpty())
            byClient = clientOrderId;
        const BybitOrderDetail d = co_await fetchFuturesOrderDetail(apiKey, apiSecret, symbol, orderId, byClient, category);
        // Absent from the live orders and from the history alike, with every request answered, the
        // order counts as ended.
        if (d.state == BybitOrderDetail::State::notFound)
            co_return BybitCancelCheck::ended;
        if (d.state == BybitOrderDetail::State::failed) {
            last = BybitCancelCheck::unknown;
            continue;
        }
        const auto* st = d.order.if_contains("orderStatus");
        const QString status = text(st ? st : d.order.if_contains("status"));
        // A partly filled order still trades; only a final state counts.
        if (isOrderTerminal(status))
            co_return BybitCancelCheck::ended;
        last = BybitCancelCheck::live;
    }
    co_return last;
}

// Sends one cancel request and never repeats it. With strictVerify the exchange's acceptance is
// not enough: success also needs a look-up that shows the order ended.
QCoro::Task<JsonObject> BybitService::cancelFuturesOrder(QString apiKey, QString apiSecret, QString symbol,
                                                         QString orderId, QString clientOrderId, QString category,
                                                         bool strictVerify)
{
    JsonObject out;
    // Failure is the starting value, so each early return below reports it; only the last step
    // sets success to true.
    out["success"] = false;
    symbol = symbol.trimmed().toUpper();
    orderId = orderId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    if (symbol.isEmpty() || (orderId.isEmpty() && clientOrderId.isEmpty())) {
        out["message"] = jsonText(lookUpTextWithParams(QStringLiteral("cancel_missing_required_params"),
                                                       {{QStringLiteral("platform"), QStringLiteral("Bybit")}}));
        co_return out;
    }
    // A blank category becomes "linear" here, unlike in the look-up, which would search inverse
    // contracts as well. The strict check receives this settled value and so stays in the category
    // the cancel was sent to.
    const QString cat = cancelCategory(category);
    bj::object body;
    body["category"] = jsonText(cat);
    body["symbol"] = jsonText(symbol);
    if (!orderId.isEmpty())
        body["orderId"] = jsonText(orderId);
    else
        body["orderLinkId"] = jsonText(clientOrderId);
    const BybitReply r = co_await signedPost(apiKey, apiSecret, body, QStringLiteral("/v5/order/cancel"));
    // Tested before the status, because a skipped reply with status 0 would otherwise be marked as
    // an unknown delivery.
    if (r.skipped) {
        out["message"] = jsonText(r.error);
        co_return out;
    }
    // Sent without a verdict: the cancel may or may not have been applied.
    if (r.status == 0 || r.status >= 500 || !r.body) {
        out["message"] = jsonText(r.message());
        out["__delivery"] = "unknown";
        co_return out;
    }
    // Stored before the verdict is judged, so a refusal carries the exchange's code as well as its
    // text.
    if (const auto code = r.code())
        out["retCode"] = *code;
    if (!r.ok()) {
        out["message"] = jsonText(r.message());
        co_return out;
    }
    const auto* result = r.body->if_contains("result");
    out["result"] = result && result->is_object() ? result->get_object() : bj::object();
    // Both live and unknown fail the check. The caller then gets success false with a message to
    // retry later, although the exchange accepted the cancel.
    if (strictVerify) {
        const BybitCancelCheck check = co_await verifyFuturesOrderCanceled(
            apiKey, apiSecret, cat, clientOrderId, kCancelVerifyPauseMs, kCancelVerifyAttempts, orderId, symbol);
        if (check != BybitCancelCheck::ended) {
            out["message"] = jsonText(lookUpTextWithParams(QStringLiteral("cancel_pending_confirmation_retry_later"),
                                                           {{QStringLiteral("platform"), QStringLiteral("Bybit")}}));
            out["raw"] = out["result"];
            co_return out;
        }
        out["verifiedBy"] = "rest_query";
    }
    out["success"] = true;
    co_return out;
}

} // namespace morvi
