/*
 * Carries out price and TP/SL changes on OKX orders and positions, spot and swap: it amends in
 * place where the exchange takes that, and otherwise cancels the order and places a new one. The
 * entry calls at the end choose a path by market and by whether the row is a position; the path
 * then digs ids and prices out of a loose JSON row whose fields go by several spellings. A
 * replacement keeps a strict order: build the request, check it, cancel, and submit once the
 * cancel is confirmed. Amends and algo replacements then write the new values into the order lists
 * held by `svc`, ahead of the exchange's own lists. For a leg price, no value means "leave it" and
 * 0 means "clear it", a difference that has to survive the whole way down.
 */
#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/okx/okx_order_adapter.h"
#include "common/services/order/order_positions.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/services/okx/okx_trade_lines.h"
#include "common/services/okx/okx_row_rules.h"
#include "common/services/order_service.h"
#include "common/services/order/trade_line_log.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "common/models/trade_platform.h"

namespace morvi {

// Takes the stop loss first and hands it on last: the callee expects the take profit before the
// stop loss. Both are optional doubles, so a mix-up would compile and swap the legs.
QCoro::Task<std::optional<OrderResult>> OkxTradeLines::updateSpotOpenOrderTpSl(QString accountKey, OrderRow row,
                                                                             QString symbol,
                                                                             std::optional<double> stopLossPrice,
                                                                             std::optional<double> takeProfitPrice)
{
    co_return co_await updateOkxSpotOpenOrderTpSlByAccountKey(std::move(accountKey), std::move(row), std::move(symbol),
                                                              takeProfitPrice, stopLossPrice);
}

// The returned optional is filled on this path. An empty one has a meaning of its own in this
// class: modifyOkxTradeLineLimitOrder returns it to leave the change to the generic re-submit.
QCoro::Task<std::optional<OrderResult>> OkxTradeLines::replaceFuturesTriggerOrderWithTpSl(
    Json account, QString accountKey, OrderRow row, std::optional<double> stopLossPrice, QString symbol,
    std::optional<double> takeProfitPrice)
{
    co_return co_await replaceOkxFuturesTriggerOrderWithTpSlByAccountKey(std::move(account), std::move(accountKey),
                                                                         std::move(row), stopLossPrice,
                                                                         std::move(symbol), takeProfitPrice);
}

namespace R = OrderRowRules;
namespace TL = TradeLineModifyRules;

namespace {

using trade_line_log::n;

// The text's {platform} parameter gets the display name of the platform, not its key. Some callers
// pass the account's platform, others the fixed "OKX".
QString withPlatform(const char* key, const QString& platform)
{
    return lookUpTextWithParams(QString::fromLatin1(key), {{QStringLiteral("platform"), TradePlatform::displayName(platform)}});
}

// Strict reading: a missing "success", or one that is not a bool, counts as a failure, so {} and
// {"success": "true"} both give false. The attached branch of modifyOkxOpenOrderTpSlByAccountKey
// is more lenient and accepts a reply without the key.
bool replySuccess(const JsonObject& reply)
{
    const auto* s = reply.if_contains("success");
    return s && s->is_bool() && s->get_bool();
}

QString replyMessage(const JsonObject& reply)
{
    return R::trimmed(reply, "message");
}

// The reply's id under the first of the keys that holds one, else `fallback`.
QString replyId(const JsonObject& reply, R::Keys keys, const QString& fallback = {})
{
    // The key order is the order of preference. An id that is present but empty is passed over, so
    // {"requestId": "", "id": "7"} gives "7".
    for (auto k : keys)
        if (QString id = R::text(reply, k); !id.isEmpty())
            return id;
    return fallback;
}

// The row comes in by value, so the caller's row keeps its old price.
OrderRow withPrice(OrderRow row, double price)
{
    // Readers look the price up under different spellings. One left out here would keep the old
    // price and could be the one a reader finds first.
    for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
        row[k] = price;
    return row;
}

// A position's algo ids of one leg: the ids the exchange reported on the position.
std::pair<QString, QString> positionAlgoIds(const OrderRow& position, bool isTakeProfit)
{
    // The pair is the algo id, then the client algo id, with empty strings for missing ones. When
    // both are empty, modifyOkxPositionTpSlByAccountKey searches the open orders for the leg
    // instead.
    return {R::trimmed(position, isTakeProfit ? "tpAlgoId" : "slAlgoId"),
            R::trimmed(position, isTakeProfit ? "tpClientAlgoId" : "slClientAlgoId")};
}

// Works on order rows and position rows alike. Callers test the result with `> 0` to ask whether
// the row has that leg.
double legPrice(const OrderRow& row, bool isTakeProfit)
{
    return isTakeProfit ? R::resolveInlineTakeProfitPrice(row) : R::resolveInlineStopLossPrice(row);
}

// The ASCII test is needed beside isLetterOrNumber, which also accepts letters such as Chinese
// ones. "group-12_a" becomes "group12a", and a text of signs alone becomes empty.
QString lettersAndDigits(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (c.unicode() < 128 && c.isLetterOrNumber())
            out.append(c);
    return out;
}

// Checks the new order as the adapter would build it, before anything is cancelled: a leg on the
// wrong side is refused while the old order still rests.
std::optional<QString> okxRequestProblem(const OrderRequest& r)
{
    // The built object is dropped; the call is made for the std::invalid_argument it throws on a
    // request it cannot build. Other exceptions pass through to the caller, still ahead of the
    // cancel.
    try {
        (void)okx::buildOrderObject(r, QStringLiteral("check"));
    } catch (const std::invalid_argument& e) {
        return QString::fromUtf8(e.what());
    }
    // Asked after the build went through, so a malformed request is reported before a leg on the
    // wrong side. No value means the request may go on to the cancel.
    return okx::tpSlSideProblem(r);
}

// A refused replacement: the exchange's message, else the given text.
OrderResult submitFailed(const OrderResult& submit, const QString& platform, const char* reason, const char* fallbackKey)
{
    // Starting from a copy keeps the submit's raw reply and its delivery state, so a caller can
    // still tell a refusal from an outcome that is not known. The request id is overwritten with
    // the reason.
    OrderResult out = submit;
    out.success = false;
    out.platform = platform;
    out.requestId = QString::fromLatin1(reason);
    // A message of blanks counts as none. The exchange's own words win because they say why this
    // order was refused.
    if (submit.message.value_or(QString()).trimmed().isEmpty())
        out.message = withPlatform(fallbackKey, QStringLiteral("OKX"));
    return out;
}

// Unlike submitFailed this builds a fresh failure: of the cancel's result, the message and the raw
// reply are carried over, and the delivery state is worked out anew.
OrderResult cancelFailed(const OrderResult& cancel, const QString& platform, const char* reason)
{
    QString message = cancel.message.value_or(QString()).trimmed();
    if (message.isEmpty())
        message = withPlatform("platform_cancel_failed", QStringLiteral("OKX"));
    OrderResult out = OrderResult::fail(message, platform, QString::fromLatin1(reason), cancel.raw);
    // Unknown means the old order may be gone or may still rest; answered means the exchange gave
    // its verdict. A caller must not treat the first as a plain refusal, since a second try could
    // act on an order that no longer exists.
    return out.withDelivery(TL::isCancelOutcomeUnknown(cancel) ? OrderDelivery::unknown : OrderDelivery::answered);
}

// --- the kind of a re-placed OKX spot algo order ---

// "TRIGGER", "OCO" or "CONDITIONAL" from the row's type texts; "" when none tells.
QString originalSpotAlgoKind(const OrderRow& row)
{
    // planType is asked first, and the first key whose text names a known kind decides. A text
    // that names none, such as "LIMIT", does not end the search: planType "" with type "LIMIT" and
    // ordType "oco" gives "OCO".
    for (auto k : {"planType", "type", "ordType", "orderType", "algoOrderType"}) {
        const QString t = R::upperTrimmed(row, k);
        if (t.isEmpty())
            continue;
        // A trailing stop is counted as a trigger order here; optimisticSpotRawType later restores
        // its own type text for the local row.
        if (t.contains(QLatin1String("MOVE_ORDER_STOP")) || t.contains(QLatin1String("TRIGGER")) || t.contains(QLatin1String("PLAN")))
            return QStringLiteral("TRIGGER");
        if (t.contains(QLatin1String("OCO")))
            return QStringLiteral("OCO");
        if (t.contains(QLatin1String("CONDITIONAL")) || t.contains(QLatin1String("TPSL")))
            return QStringLiteral("CONDITIONAL");
    }
    return {};
}

// False for a missing key, for a value that is not an array and for an empty array, so callers can
// use it directly as "the row has attached orders".
bool nonEmptyList(const OrderRow& row, std::string_view key)
{
    const Json* v = R::get(row, key);
    return v && v->is_array() && !v->get_array().empty();
}

// A trigger order, or an order whose TP/SL were attached to it (client ids of those end in "att").
bool looksLikeTriggerMainOrigin(const OrderRow& row)
{
    // Either sign is enough. The attached list is asked as well because a row's type texts may
    // name no kind at all.
    if (originalSpotAlgoKind(row) == QLatin1String("TRIGGER") || nonEmptyList(row, "attachAlgoOrds"))
        return true;
    // The suffix is compared in lower case. It is the same one
    // buildOkxFuturesTriggerOptimisticOrder appends when it writes an attached id: "qv123main"
    // becomes "qv123mainatt".
    for (auto k : {"clientAlgoId", "algoClOrdId", "clientOrderId", "clOrdId", "groupKey"})
        if (R::trimmed(row, k).toLower().endsWith(QLatin1String("att")))
            return true;
    return false;
}

// Leaves planType out, unlike originalSpotAlgoKind: what is wanted is the order's own type text,
// such as "TAKE_PROFIT_MARKET", not the kind of plan it belongs to.
QString primarySpotRawType(const OrderRow& row)
{
    return R::firstNonEmptyTrimmed(row, {"type", "ordType", "orderType", "algoOrderType"}).toUpper();
}

// The origin is tested before the legs, because a trigger order may carry TP/SL and must still be
// placed again as a trigger order. For other rows the legs decide: tp 110 with sl 90 gives OCO, or
// CONDITIONAL if the row says so; tp 110 alone gives CONDITIONAL; no leg gives TRIGGER.
QString rebuildSpotAlgoKind(const OrderRow& row, double sl, double tp)
{
    if (looksLikeTriggerMainOrigin(row))
        return QStringLiteral("TRIGGER");
    if (tp > 0 && sl > 0)
        return originalSpotAlgoKind(row) == QLatin1String("CONDITIONAL") ? QStringLiteral("CONDITIONAL") : QStringLiteral("OCO");
    // Written as `!(x > 0)` so that a NaN price counts as no leg, as a 0 does.
    if (!(tp > 0) && !(sl > 0))
        return QStringLiteral("TRIGGER");
    return QStringLiteral("CONDITIONAL");
}

// Gives the type text shown on the local row, which may be finer than the kind sent. With kind
// CONDITIONAL a row of type "TAKE_PROFIT_MARKET" keeps that text, while one of type "OCO" that
// lost a leg becomes "CONDITIONAL".
QString optimisticSpotRawType(const QString& kind, const OrderRow& row)
{
    const QString primary = primarySpotRawType(row);
    if (kind == QLatin1String("TRIGGER"))
        return primary.contains(QLatin1String("MOVE_ORDER_STOP")) ? QStringLiteral("MOVE_ORDER_STOP") : QStringLiteral("TRIGGER");
    if (kind == QLatin1String("OCO"))
        return QStringLiteral("OCO");
    return primary.contains(QLatin1String("TAKE_PROFIT")) || primary.contains(QLatin1String("STOP")) ? primary
                                                                                                      : QStringLiteral("CONDITIONAL");
}

// The search is case-sensitive, so the caller lowers the text first and the fragments are written
// in lower case. They are read as UTF-8 because some of them are Chinese.
bool containsAnyOf(const QString& text, std::initializer_list<const char*> fragments)
{
    for (const char* f : fragments)
        if (text.contains(QString::fromUtf8(f)))
            return true;
    return false;
}

// Whether a refused algo amend is fixed by placing the order again.
bool shouldReplaceSpotAlgoAfterAmend(const JsonObject& reply, const OrderRow& row)
{
    // An empty reply is no verdict. Replacing on it would cancel and place again while the amend
    // might still have been taken.
    if (reply.empty() || replySuccess(reply))
        return false;
    const JsonObject raw = R::get(reply, "raw") && R::get(reply, "raw")->is_object() ? R::get(reply, "raw")->as_object()
                                                                                      : JsonObject();
    // OKX reports the verdict on a single order in the first entry of "data", apart from the code
    // and message of the whole request.
    JsonObject first;
    if (const Json* data = R::get(raw, "data"); data && data->is_array() && !data->get_array().empty()
                                                && data->get_array().front().is_object())
        first = data->get_array().front().get_object();
    // The message is taken from the most specific place that has one: the adapter's own text, then
    // the order's "sMsg", then the request's "msg". The tests below see just this one text, so
    // their result depends on that order.
    QString message = R::trimmed(reply, "message");
    if (message.isEmpty())
        message = R::trimmed(first, "sMsg");
    if (message.isEmpty())
        message = R::trimmed(raw, "msg");
    message = message.toLower();
    // Tested first: a new order needs the same funds, so a replacement could cancel the old order
    // and then be refused for the same reason, leaving nothing in place.
    if (containsAnyOf(message, {"insufficient", "balance is insufficient", "available margin", "borrowing", "余额不足",
                                "可用余额", "保证金"}))
        return false;
    // A refused price is normally refused again, so the answer is no. The exception is a trigger
    // order whose message names a leg together with the trigger or last price: "tp trigger price
    // should be higher than the last price" gives true for such a row, "price cannot be 0" gives
    // false.
    if (containsAnyOf(message, {"trigger price", "price should be", "price cannot be", "价格", "止盈", "止损"}))
        return looksLikeTriggerMainOrigin(row) && containsAnyOf(message, {"tp", "sl", "止盈", "止损"})
            && containsAnyOf(message, {"trigger price", "last price", "触发价", "最新价"});
    // The order is gone, so a replacement would bring back one that was already filled or
    // cancelled.
    if (containsAnyOf(message, {"does not exist", "not exist", "already canceled", "already filled", "订单不存在", "已撤销",
                                "已成交"}))
        return false;
    if (containsAnyOf(message, {"not support", "not supported", "unsupported", "不支持", "暂不支持"}))
        return true;
    // A refusal that matches no list leaves the order as it is. The log line carries both codes
    // and the message, which is what is needed to extend the lists.
    qDebug().noquote() << "[OKX][Spot][tp-sl][algo-amend][no-fallback] code=" + R::trimmed(raw, "code")
            + " sCode=" + R::trimmed(first, "sCode") + " message=" + message;
    return false;
}

// The order's lasting group: letters and digits of its group key or first id, at most the last 32.
QString spotAlgoLogicalGroupKey(const OrderRow& row)
{
    // The group key comes first because ids change with each replacement and the group must not.
    // The remaining candidates give a first group to a row that has none yet.
    const QString candidates[] = {R::trimmed(row, "groupKey"), R::firstNonEmptyTrimmed(row, {"clientAlgoId", "algoClOrdId"}),
                                  R::firstNonEmptyTrimmed(row, {"clientOrderId", "clOrdId"}), R::trimmed(row, "algoId"),
                                  R::firstNonEmptyTrimmed(row, {"orderId", "ordId"})};
    for (QString c : candidates) {
        // The prefix is cut off before the signs are removed; otherwise "group:ab-12" would become
        // "groupab12" instead of "ab12".
        if (c.startsWith(QLatin1String("group:")))
            c = c.mid(6).trimmed();
        c = lettersAndDigits(c);
        // The tail is kept rather than the head. Ids that share a long prefix still differ at the
        // end.
        if (c.size() > 32)
            c = c.right(32);
        // A candidate made of signs alone is empty by now, so the next one is tried instead of
        // returning a key that would match other rows without a group.
        if (!c.isEmpty())
            return c;
    }
    return {};
}

// The ids OKX gave a placed algo order: from the first "data" entry, else the reply itself; the client id
// falls back to the one sent.
struct PlacedAlgoIds
{
    // Empty when the reply names no algo id. The row builders then skip the id fields instead of
    // blanking them.
    QString algoId;
    QString clientAlgoId;
};

PlacedAlgoIds placedAlgoIds(const OrderResult& submit, const QString& sentClientAlgoId)
{
    // A missing or non-object raw reply is read as an empty object. The lookups below then find
    // nothing and the client id that was sent remains.
    const JsonObject raw = submit.raw && submit.raw->is_object() ? submit.raw->as_object() : JsonObject();
    JsonObject first;
    if (const Json* data = R::get(raw, "data"); data && data->is_array() && !data->get_array().empty()
                                                && data->get_array().front().is_object())
        first = data->get_array().front().get_object();
    PlacedAlgoIds ids{R::trimmed(first, "algoId"), R::trimmed(first, "algoClOrdId")};
    if (ids.algoId.isEmpty())
        ids.algoId = R::trimmed(raw, "algoId");
    // The emptiness test inside the loop makes the first hit stay: "algoClOrdId" of the reply,
    // then "clOrdId" of the data entry, then "clOrdId" of the reply. The data entry's own
    // "algoClOrdId" was taken above and beats all three.
    for (const auto& [from, key] : {std::pair{&raw, "algoClOrdId"}, {&first, "clOrdId"}, {&raw, "clOrdId"}})
        if (ids.clientAlgoId.isEmpty())
            ids.clientAlgoId = R::trimmed(*from, key);
    // The id that was sent still names the order when the reply echoes none, so the local row
    // keeps a handle for the next change.
    if (ids.clientAlgoId.isEmpty())
        ids.clientAlgoId = sentClientAlgoId;
    return ids;
}

} // namespace

// Decides between replacing and amending: a row that matches here has its TP/SL changed by placing
// the order again. The texts are compared in lower case and by part, so "TRIGGER" and
// "trigger_limit" both match.
bool OkxTradeLines::isOkxFuturesTriggerOrder(const OrderRow& row)
{
    const QString type = R::firstPresentText(row, {"type", "ordType"}).trimmed().toLower();
    return type.contains(QLatin1String("trigger")) || R::trimmed(row, "planType").toLower().contains(QLatin1String("trigger"));
}

// The id is a prefix, a rising millisecond count and "main". With a 13-digit time it has 19
// characters, or 23 with the longer prefix, below the cut at 32. It does not end in "att", so
// looksLikeTriggerMainOrigin does not take it for the id of an attached order.
QString OkxTradeLines::buildOkxFuturesRebuildClientAlgoId(const OrderRow& row)
{
    // Two re-placements within one millisecond still get ids of their own.
    static qint64 last = 0;
    // Example: with `last` at 1000, a call at 1000 yields 1001 and a further one in the same
    // millisecond 1002. The clock may also step back; the ids still go up.
    qint64 now = Clock::instance().epochMs();
    if (now <= last)
        now = last + 1;
    last = now;
    const QString old = R::firstNonEmptyTrimmed(row, {"clientAlgoId", "algoClOrdId", "clientOrderId", "clOrdId"});
    // A "qvotsl" id hands its prefix on, so the family an order's id belongs to survives any
    // number of replacements. Other ids, and a row without one, get "qv".
    const QString prefix = old.startsWith(QLatin1String("qvotsl")) ? QStringLiteral("qvotsl") : QStringLiteral("qv");
    QString id = lettersAndDigits(prefix + QString::number(now) + QStringLiteral("main"));
    // The cut keeps the end, where the time stands, so ids would still differ after it.
    if (id.size() > 32)
        id = id.right(32);
    return id;
}

// Makes the local row for a trigger order that was just placed again, until the exchange's list
// brings the real one. It starts as a copy of the old row, so whatever is not overwritten below,
// such as symbol, side and quantity, stays as it was.
OrderRow OkxTradeLines::buildOkxFuturesTriggerOptimisticOrder(const QString& accountKey, const QString& clientAlgoId,
                                                             OrderTypeKind type, const QString& platform,
                                                             const OrderRow& old, const OrderResult& submit,
                                                             double orderPrice, double sl, double tp, double trigger)
{
    const auto [algoId, cid] = placedAlgoIds(submit, clientAlgoId);
    const bool market = type == OrderTypeKind::marketStopLoss;
    const qint64 now = Clock::instance().epochMs();
    OrderRow row = old;
    R::setText(row, "accountKey", accountKey);
    R::setText(row, "platform", platform);
    // The algo id is stored as the order id too. hasNormalOrderIdentity relies on the two being
    // equal to see that this row is no ordinary order.
    if (!algoId.isEmpty()) {
        R::setText(row, "algoId", algoId);
        R::setText(row, "orderId", algoId);
    }
    if (!cid.isEmpty())
        for (auto k : {"clientAlgoId", "algoClOrdId", "clientOrderId"})
            R::setText(row, k, cid);
    // A market order shows 0 in the display fields and -1 in the order-price fields below, -1
    // being how OKX writes "at market". A limit order has its price in all five.
    for (auto k : {"price", "orderPrice", "px"})
        row[k] = market ? Json(0) : Json(orderPrice);
    for (auto k : {"orderPx", "ordPx"})
        row[k] = market ? Json(-1) : Json(orderPrice);
    for (auto k : {"stopPrice", "triggerPrice", "triggerPx"})
        row[k] = trigger;
    row["status"] = "LIVE";
    R::setText(row, "statusLabel", lookUpText(QStringLiteral("waiting_trigger_label")));
    row["isPlan"] = true;
    row["isAlgo"] = true;
    for (auto k : {"type", "ordType", "orderType"})
        row[k] = "TRIGGER";
    row["planType"] = "trigger";
    // A missing leg is written as 0 rather than left alone, because the copied row may still hold
    // the old order's price for it.
    for (auto k : {"takeProfitPrice", "tp", "tpTriggerPx"})
        row[k] = tp > 0 ? Json(tp) : Json(0);
    for (auto k : {"stopLossPrice", "sl", "slTriggerPx"})
        row[k] = sl > 0 ? Json(sl) : Json(0);
    row["tpOrdPx"] = tp > 0 ? -1 : 0;
    row["tpOrdKind"] = "condition";
    row["tpTriggerPxType"] = "last";
    row["slOrdPx"] = sl > 0 ? -1 : 0;
    row["slTriggerPxType"] = "last";
    JsonObject attached;
    // The suffix marks the id as that of an attached order; looksLikeTriggerMainOrigin recognizes
    // rows by it.
    if (!cid.isEmpty())
        R::setText(attached, "attachAlgoClOrdId", cid + QStringLiteral("att"));
    // A leg enters the attached entry only when it has a price, and then at market (-1). Example:
    // tp 110 and sl 0 give an entry with the tp fields and no sl field.
    if (tp > 0) {
        attached["tpOrdKind"] = "condition";
        attached["tpOrdPx"] = -1;
        attached["tpTriggerPx"] = tp;
        attached["tpTriggerPxType"] = "last";
    }
    if (sl > 0) {
        attached["slOrdPx"] = -1;
        attached["slTriggerPx"] = sl;
        attached["slTriggerPxType"] = "last";
    }
    JsonArray list;
    list.push_back(std::move(attached));
    row["attachAlgoOrds"] = std::move(list);
    row["time"] = now;
    row["updateTime"] = now;
    // Marks the row as a local guess rather than something the exchange reported.
    row["__localOptimisticAmend"] = true;
    return row;
}

// Moves the TP/SL of a swap trigger order by cancelling it and placing a copy with the new legs. A
// leg without a given value keeps the price the row shows, and a given 0 drops it. Everything that
// can be checked locally is checked before the cancel, because once the old order is gone a
// refused submit leaves nothing in its place.
QCoro::Task<OrderResult> OkxTradeLines::replaceOkxFuturesTriggerOrderWithTpSlByAccountKey(Json account, QString accountKey,
                                                                                          OrderRow row,
                                                                                          std::optional<double> slIn,
                                                                                          QString symbol,
                                                                                          std::optional<double> tpIn)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    const OrderTypeKind type = TL::resolveTypeKind(true, R::firstPresentText(row, {"type", "ordType"}), row);
    // The raw "triggerPx" is preferred and the resolver's answer is the fallback. Both tests are
    // written so that NaN counts as missing.
    double trigger = R::num(row, "triggerPx");
    if (!(trigger > 0))
        trigger = R::resolveTradeLineOpenOrderTriggerPriceForModify(row);
    const double orderPrice = R::resolveTradeLineOpenOrderPriceForModify(row);
    const double qty = R::present(row, "qty") ? R::num(row, "qty") : R::num(row, "sz");
    // Whatever is not SELL is read as a buy, a missing side included.
    const OrderSide side = R::upperTrimmed(row, "side") == QLatin1String("SELL") ? OrderSide::sell : OrderSide::buy;
    // Tests for presence, not for a value above 0. With a row at tp 110 and sl 90, a given sl of 0
    // yields tp 110 and sl 0, so the new order has no stop loss; with no sl given it would keep
    // 90.
    const double tp = tpIn ? *tpIn : R::resolveInlineTakeProfitPrice(row);
    const double sl = slIn ? *slIn : R::resolveInlineStopLossPrice(row);
    const double leverageRead = R::present(row, "leverage") ? R::num(row, "leverage") : R::num(row, "lever");
    // The fraction is cut off, so 10.7 becomes 10. A 0 stands for "not known" and is left out of
    // the request below.
    const int leverage = leverageRead > 0 ? int(std::trunc(leverageRead)) : 0;
    // Without a trigger or a quantity the order cannot be rebuilt. "notSent" tells the caller that
    // the old order was not touched.
    if (!(trigger > 0) || !(qty > 0))
        co_return OrderResult::fail(withPlatform("platform_conditional_order_missing_trigger_price_cannot_modify_tpsl", platform),
                                    platform, QStringLiteral("okx-futures-trigger-rebuild-missing-context"), Json(row))
            .withDelivery(OrderDelivery::notSent);
    // The id is made before the request because it serves three times: in the request, in the log
    // line and as the fallback id of the local row.
    const QString clientAlgoId = buildOkxFuturesRebuildClientAlgoId(row);

    OrderRequest r;
    r.platform = platform;
    r.symbol = symbol;
    r.marketType = OrderMarketType::futures;
    r.side = side;
    r.type = type;
    r.quantity = qty;
    r.quantityUnit = OrderQuantityUnit::base;
    // A market order goes out without a price. A limit order whose price could not be read is also
    // left without one, and the request check then has its say before the cancel.
    if (type == OrderTypeKind::limitStopLoss && orderPrice > 0)
        r.price = orderPrice;
    r.triggerPrice = trigger;
    r.reduceOnly = false;
    r.clientOrderId = clientAlgoId;
    r.mode = R::firstNonEmptyTrimmed(row, {"mode", "productType"});
    r.extra["okxOrderKind"] = "TRIGGER";
    r.extra["triggerPriceType"] = "last";
    // The row's quantity goes back as it was read and is to be taken as a count of contracts.
    // Without this flag the unit above would make it an amount of the base coin.
    r.extra["okxQuantityInContract"] = true;
    QString tdMode = R::firstNonEmptyTrimmed(row, {"tdMode", "marginMode"});
    // Cross is the fallback for a row that shows no margin mode.
    R::setText(r.extra, "tdMode", tdMode.isEmpty() ? QStringLiteral("cross") : tdMode);
    R::setText(r.extra, "positionSide", R::firstNonEmptyTrimmed(row, {"positionSide", "posSide"}));
    R::setText(r.extra, "clientAlgoId", clientAlgoId);
    if (leverage > 0)
        r.extra["leverage"] = leverage;
    // The tick goes along only when the row knows one; a 0 would be a false statement about the
    // price step.
    if (const double tick = R::present(row, "okxTickSz") ? R::num(row, "okxTickSz") : R::num(row, "tickSz"); tick > 0)
        r.extra["okxTickSz"] = tick;
    // A leg at 0 is left out altogether. That is how a cleared leg disappears: the new order is
    // simply placed without it.
    if (tp > 0)
        r.extra["tp_trigger_price"] = tp;
    if (sl > 0)
        r.extra["sl_trigger_price"] = sl;
    qDebug().noquote() << "[OKX][Futures][replace-trigger][start] accountKey=" + accountKey + " symbol=" + symbol
            + " orderType=" + orderEnumName(type) + " triggerPrice=" + n(trigger) + " orderPrice=" + n(orderPrice)
            + " quantity=" + n(qty) + " tp=" + n(tp) + " sl=" + n(sl) + " newClientAlgoId=" + clientAlgoId;
    if (const std::optional<QString> problem = okxRequestProblem(r))
        co_return OrderResult::fail(*problem, platform, QStringLiteral("okx-futures-trigger-rebuild-invalid"))
            .withDelivery(OrderDelivery::notSent);

    // The flag goes on a copy. The original row is the base of the optimistic row further down and
    // would carry the flag into the order list.
    OrderRow cancelRow = row;
    cancelRow["suppressTradeLineCancelOverride"] = true;
    const OrderResult cancel = co_await svc.cancelSingleFuturesOrderByAccountKey(account, accountKey, cancelRow, false);
    if (!cancel.success) {
        // Unknown or refused: the old order may still rest, so nothing new is placed.
        if (TL::isCancelOutcomeUnknown(cancel))
            svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey, true);
        co_return cancelFailed(cancel, platform, "okx-futures-trigger-rebuild-cancel-failed");
    }
    // Reached only after a confirmed cancel. Placing earlier could leave two orders resting that
    // open the same position twice.
    const OrderResult submit = co_await svc.submitOrderByAccountKey(accountKey, r);
    qDebug().noquote() << "[OKX][Futures][replace-trigger][submit] accountKey=" + accountKey + " success="
            + QString::fromLatin1(submit.success ? "true" : "false") + " message=" + submit.message.value_or(QString());
    // No optimistic row is written after a refusal: the order is not there and must not be shown.
    if (!submit.success)
        co_return submitFailed(submit, platform, "okx-futures-trigger-rebuild-submit-failed",
                               "platform_algo_order_submit_failed");
    const OrderRow next =
        buildOkxFuturesTriggerOptimisticOrder(accountKey, clientAlgoId, type, platform, row, submit, orderPrice, sl, tp, trigger);
    svc.lists().markOrderWrite(accountKey, svc.epochNowMs());
    svc.lists().clearRecentSuppressedOpenOrder(accountKey, next);
    svc.lists().upsertOrderByAccount(svc.mutableFuturesOpenOrders(), accountKey, next);
    // Runs after the upsert, so that the positions are synced with the new row in the list.
    svc.lists().syncPositionsTpSl(accountKey, true);
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
    co_return submit;
}

// The three outcomes mean different things to the caller. No value hands the change to the generic
// re-submit; a failure ends it; a success carries "__localNewPrice" where the price was amended.
// No value comes back for a spot order that is not a limit order and for a refused spot amend,
// while a refused swap amend is a failure.
QCoro::Task<std::optional<OrderResult>> OkxTradeLines::modifyOkxTradeLineLimitOrder(TradeLineLimitModifyContext c)
{
    const OrderMarketType market = c.isFutures ? OrderMarketType::futures : OrderMarketType::spot;
    // The shared pointer is held for the whole coroutine, so the adapter stays alive across the
    // awaits below.
    const std::shared_ptr<OkxOrderAdapter> adapter = okx::sharedOrderAdapter(market);
    // The flag is set by markTriggerOrder, which has to run on this context first. Without it a
    // spot trigger order would miss this branch and be treated by the tests below as any other
    // spot order.
    if (c.isOkxSpotTrigger) {
        // A spot trigger order is placed again at the new trigger; nothing is amended.
        const OrderResult r =
            co_await replaceOkxSpotTriggerMainOrderPriceByAccountKey(c.accountKey, c.order, c.symbol, c.nextTriggerPrice);
        qDebug().noquote() << "[TradeLine][modify][okx-spot-trigger-main] resp="
                + (r.raw ? QString::fromStdString(writeJson(*r.raw)) : r.message.value_or(QString()));
        co_return r;
    }
    // A spot order other than a limit order is placed again by the generic re-submit.
    if (!c.isFutures && !c.isLimitOrder)
        co_return std::nullopt;
    const OrderAccount account = svc.toOrderAccount(c.account, c.accountKey);
    const QString orderId = R::firstNonEmptyTrimmed(c.order, {"orderId", "ordId"});
    const QString clientOrderId = R::firstNonEmptyTrimmed(c.order, {"clientOrderId", "clOrdId"});
    JsonObject reply;
    // The attached entries need a call of their own; a swap order goes to the plain price amend
    // even when it has attached orders.
    if (!c.isFutures && nonEmptyList(c.order, "attachAlgoOrds")) {
        // The attached TP/SL go along with the new price, so that the order keeps them.
        const double tp = R::resolveInlineTakeProfitPrice(c.order);
        // A leg that reads 0 is handed over as no value, not as 0. In this class a given 0 means
        // "clear", which is not what moving the price should ask for.
        const double sl = R::resolveInlineStopLossPrice(c.order);
        reply = co_await adapter->amendAttachedTpSl(account, c.symbol, orderId, clientOrderId, c.order,
                                                    tp > 0 ? std::optional(tp) : std::nullopt,
                                                    sl > 0 ? std::optional(sl) : std::nullopt, c.newPrice);
    } else {
        reply = co_await adapter->amendOrderPrice(account, c.symbol, orderId, clientOrderId, c.newPrice);
    }
    qDebug().noquote() << "[TradeLine][modify][" + QString::fromLatin1(c.isFutures ? "okx-ws" : "okx-spot-ws")
            + "] resp=" + QString::fromStdString(writeJson(Json(reply)));
    const QString requestId = replyId(reply, {"requestId", "id"},
                                      c.isFutures ? QStringLiteral("okx-amend-order") : QStringLiteral("okx-spot-amend-order"));
    if (replySuccess(reply)) {
        // The exchange holds the price on its tick: the row, the cue and the protection keep that one.
        const double held = R::num(reply, "price");
        // Example: a line dropped at 100.123 with a reply that says 100.1 gives 100.1; a reply
        // without a price gives 100.123.
        const double applied = held > 0 ? held : c.newPrice;
        // The order is identified by the row as it was before the change, while the price stored
        // for it is the new one.
        svc.rememberRecentAmendedOpenOrderPrice(c.accountKey, c.order, applied);
        const qint64 now = svc.epochNowMs();
        svc.lists().markOrderWrite(c.accountKey, now);
        OrderRow row = withPrice(c.order, applied);
        R::setText(row, "accountKey", c.accountKey);
        row["__localOptimisticAmend"] = true;
        row["__localOptimisticAmendAt"] = now;
        row["updateTime"] = now;
        // The new row is cleared of a recent suppression before it goes in, the same order of
        // calls as after a replacement.
        svc.lists().clearRecentSuppressedOpenOrder(c.accountKey, row);
        svc.lists().upsertOrderByAccount(c.isFutures ? svc.mutableFuturesOpenOrders() : svc.mutableSpotOpenOrders(), c.accountKey, row);
        qDebug().noquote() << "[TradeLine][modify][" + QString::fromLatin1(c.isFutures ? "okx-ws-success" : "okx-spot-ws-success")
                + "] accountKey=" + c.accountKey + " symbol=" + c.symbol + " localPrice=" + n(applied)
                + " orderId=" + orderId + " clOrdId=" + clientOrderId;
        // Hands the price that was really applied to the caller, which otherwise knows only the
        // one it asked for.
        reply["__localNewPrice"] = applied;
        co_return OrderResult::ok(c.platform, Json(reply), requestId);
    }
    const QString resp = QString::fromStdString(writeJson(Json(reply)));
    if (!c.isFutures) {
        // A refused spot amend: the order is cancelled and placed again at the new price.
        qDebug().noquote() << "[OKX][Spot][WS][amend-limit][fallback] resp=" + resp;
        co_return std::nullopt;
    }
    qDebug().noquote() << "[OKX][WS][amend-limit][fallback] resp=" + resp;
    // Three places are tried for a text, so the user does not get an empty message: "message",
    // "msg", then the general one.
    QString message = replyMessage(reply);
    if (message.isEmpty())
        message = R::trimmed(reply, "msg");
    if (message.isEmpty())
        message = lookUpText(QStringLiteral("modify_failed"));
    co_return OrderResult::fail(message, c.platform, requestId, Json(reply));
}

// The shared algo amend of swaps, used for open orders and for position legs. Callers pass one id,
// the algo id if there is one and else the client id. It does not write the new prices into the
// local rows; that is left to the callers, who know which leg was really moved.
QCoro::Task<OrderResult> OkxTradeLines::amendOkxFuturesAlgoOrderByAccountKey(QString accountKey,
                                                                            std::optional<QString> algoId,
                                                                            std::optional<QString> clientAlgoId,
                                                                            std::optional<double> stopLossPrice,
                                                                            QString symbol,
                                                                            std::optional<double> takeProfitPrice)
{
    // The `||` on two optionals tests whether a value is present, not what it is. A leg given as 0
    // therefore counts as a change, and clearing gets through.
    auto starting = svc.positions().startTpSlChange(accountKey, stopLossPrice || takeProfitPrice, OrderReason::amendEmpty);
    const OrderPositions::TpSlChangeStart start = co_await std::move(starting);
    if (start.refusal)
        co_return *start.refusal;
    // The names refer into `start`, which lives in the coroutine's frame, so they stay valid
    // across the awaits below.
    const auto& [record, platform, refusal] = start;
    TradePlatformService& exchange = TradePlatformRouter::getService(platform);
    qDebug().noquote() << "[TradeLine][modify-tpsl][okx-amend-algo][request] accountKey=" + accountKey + " symbol="
                              + symbol + " algoId=" + algoId.value_or(QString()) + " clientAlgoId="
                              + clientAlgoId.value_or(QString())
                              + " takeProfitPrice=" + (takeProfitPrice ? QString::number(*takeProfitPrice) : QString())
                              + " stopLossPrice=" + (stopLossPrice ? QString::number(*stopLossPrice) : QString())
                              + " triggerPriceType=last";
    JsonObject reply;
    // The amend is a hook that may not be set. The reply then stays empty, and refusedTpSlChange
    // below is what judges it.
    if (svc.positionTpSlOps().amendAlgo)
        reply = co_await svc.positionTpSlOps().amendAlgo(*record, algoId, clientAlgoId, &exchange, stopLossPrice, symbol,
                                                        takeProfitPrice);
    qDebug().noquote() << "[TradeLine][modify-tpsl][okx-amend-algo][response] accountKey=" + accountKey + " symbol="
                              + symbol + " resp=" + fromStd(writeJson(Json(reply)));
    if (std::optional<OrderResult> refused =
            OrderPositions::refusedTpSlChange(reply, platform, QStringLiteral("OKX"), OrderReason::amendFailed))
        co_return *refused;
    svc.startRefreshAfterOrderAction(OrderService::toOrderAccount(*record, accountKey), true, true);
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
    // The result is known by the algo id of the reply, or by the client id when there is none.
    co_return OrderResult::ok(platform, Json(reply), replyId(reply, {"algoId", "algoClOrdId"}));
}

namespace {

// An identity read from the first of its keys that holds a value, trimmed.
QString idOf(const OrderRow& row, R::Keys keys)
{
    return R::firstPresentText(row, keys).trimmed();
}

bool hasAttachAlgoOrds(const OrderRow& row)
{
    return nonEmptyList(row, "attachAlgoOrds");
}

} // namespace

// An algo row often repeats its algo id as the order id, so an order id counts only when it
// differs. Order id "7" with algo id "7" says nothing and the client ids are asked the same way;
// order id "7" with no algo id, or with "8", gives true.
bool OkxFuturesTpSlModifyRouteResolver::hasNormalOrderIdentity(const OrderRow& row)
{
    const QString orderId = idOf(row, {"orderId", "ordId"});
    const QString algoId = idOf(row, {"algoId"});
    if (!orderId.isEmpty() && (algoId.isEmpty() || orderId != algoId))
        return true;
    const QString clientOrderId = idOf(row, {"clientOrderId", "clOrdId"});
    const QString clientAlgoId = idOf(row, {"clientAlgoId", "algoClOrdId"});
    return !clientOrderId.isEmpty() && (clientAlgoId.isEmpty() || clientOrderId != clientAlgoId);
}

// May be true together with hasNormalOrderIdentity, for a row that carries the ids of both kinds.
// shouldUseAlgoAmend settles such cases.
bool OkxFuturesTpSlModifyRouteResolver::hasAlgoIdentity(const OrderRow& row)
{
    return !idOf(row, {"algoId"}).isEmpty() || !idOf(row, {"clientAlgoId", "algoClOrdId"}).isEmpty();
}

// Empty when the order id just repeats the algo id: the order endpoint could not find an order by
// it. An empty result makes attachAmendTarget turn to the client id.
QString OkxFuturesTpSlModifyRouteResolver::resolveAttachAmendOrderId(const OrderRow& row)
{
    const QString id = idOf(row, {"orderId", "ordId"});
    const QString algoId = idOf(row, {"algoId"});
    return !algoId.isEmpty() && id == algoId ? QString() : id;
}

QString OkxFuturesTpSlModifyRouteResolver::resolveAttachAmendClientOrderId(const OrderRow& row)
{
    return R::firstNonEmptyTrimmed(row, {"clOrdId", "clientOrderId"});
}

// Needs both the attached list and an id for the order that holds it; one without the other is not
// enough for an attached amend.
bool OkxFuturesTpSlModifyRouteResolver::hasAttachAmendIdentity(const OrderRow& row)
{
    return hasAttachAlgoOrds(row)
        && (!resolveAttachAmendOrderId(row).isEmpty() || !resolveAttachAmendClientOrderId(row).isEmpty());
}

// Chooses the algo endpoint for a row. The signs are asked from the firmest to the weakest: ids,
// flags, type texts, and last the label shown to the user. The first that matches decides, and a
// row that shows none goes to the ordinary order path.
bool OkxFuturesTpSlModifyRouteResolver::shouldUseAlgoAmend(const OrderRow& row)
{
    // An ordinary order with attached TP/SL is ruled out here even when it also has an algo id,
    // because its legs are changed through the order itself.
    if (!hasAlgoIdentity(row) || (hasNormalOrderIdentity(row) && hasAttachAlgoOrds(row)))
        return false;
    if (R::isTrue(row, "isAlgo") || R::isTrue(row, "isPlan"))
        return true;
    QString type = R::trimmed(row, "type");
    if (type.isEmpty())
        type = R::trimmed(row, "ordType");
    // The words are sought within the text, so "conditional" and "conditional_limit" both match.
    // planType is looked at before type.
    for (const QString& t : {R::trimmed(row, "planType").toLower(), type.toLower()})
        for (const char* word : {"trigger", "conditional", "oco", "move_order_stop", "take_profit", "stop_loss"})
            if (t.contains(QLatin1String(word)))
                return true;
    // The label is compared with the words of the language in use, so it can only match when it
    // was written in that same language.
    const QString label = R::trimmed(row, "typeLabel").toLower();
    for (const char* key : {"trigger_keyword", "conditional_keyword", "take_profit_label", "stop_loss_label",
                            "market_take_profit_stop_loss_label", "limit_take_profit_stop_loss_label"}) {
        const QString word = lookUpText(QString::fromLatin1(key)).toLower();
        // The empty test is needed: contains() is true for an empty word, so a missing translation
        // would make every label match.
        if (!word.isEmpty() && label.contains(word))
            return true;
    }
    return false;
}

namespace {

const char* flag(bool b)
{
    return b ? "true" : "false";
}

// The row an attached TP/SL amend names: its order id, else its client id, as the route resolves them.
OrderRow attachAmendTarget(const OrderRow& row)
{
    using Route = OkxFuturesTpSlModifyRouteResolver;
    // The identity fields are erased before one is written back, so the target names the order in
    // one way only and holds no leftover algo id in the order fields. The attached list stays in
    // the copy, and isAlgo goes so that the copy does not pass for an algo order.
    OrderRow target = row;
    for (const char* k : {"orderId", "ordId", "clientOrderId", "clOrdId", "isAlgo"})
        eraseKey(target, k);
    // Reads from `row`, not from `target`, whose ids are already gone. Order id "7" with algo id
    // "7" and client id "c1" gives a target with clOrdId "c1" alone.
    if (const QString id = Route::resolveAttachAmendOrderId(row); !id.isEmpty())
        R::setText(target, "ordId", id);
    else if (const QString clientId = Route::resolveAttachAmendClientOrderId(row); !clientId.isEmpty())
        R::setText(target, "clOrdId", clientId);
    return target;
}

// A swap open order's ids and the way its TP/SL change goes, read once for the change and its log lines.
struct TpSlRoute
{
    // Takes copies of what the row says at this moment. A later change to the row does not show in
    // the route, which keeps the decision and the log lines in step.
    explicit TpSlRoute(const OrderRow& row)
        : orderId(idOf(row, {"orderId", "ordId"}))
        , clientOrderId(idOf(row, {"clientOrderId", "clOrdId"}))
        , algoId(idOf(row, {"algoId"}))
        , clientAlgoId(idOf(row, {"clientAlgoId", "algoClOrdId"}))
        , attachOrderId(OkxFuturesTpSlModifyRouteResolver::resolveAttachAmendOrderId(row))
        , attachClientOrderId(OkxFuturesTpSlModifyRouteResolver::resolveAttachAmendClientOrderId(row))
        , normal(OkxFuturesTpSlModifyRouteResolver::hasNormalOrderIdentity(row))
        , algo(OkxFuturesTpSlModifyRouteResolver::hasAlgoIdentity(row))
        , attached(hasAttachAlgoOrds(row))
        , attach(OkxFuturesTpSlModifyRouteResolver::hasAttachAmendIdentity(row))
        , useAlgo(OkxFuturesTpSlModifyRouteResolver::shouldUseAlgoAmend(row))
    {
    }
    // The algo order's id, else its client id when it has no id.
    std::optional<QString> byAlgoId() const { return algoId.isEmpty() ? std::nullopt : std::optional(algoId); }
    // Gives a value only when byAlgoId gives none, so an amend never names the order twice. Algo
    // id "5" with client id "c" yields "5" and nothing; an empty algo id yields nothing and "c".
    std::optional<QString> byClientAlgoId() const
    {
        return algoId.isEmpty() && !clientAlgoId.isEmpty() ? std::optional(clientAlgoId) : std::nullopt;
    }
    // " orderId=... shouldUseAlgoAmend=..." of the route's log lines.
    QString logText() const
    {
        return " orderId=" + orderId + " clientOrderId=" + clientOrderId + " algoId=" + algoId + " clientAlgoId="
            + clientAlgoId + " hasNormalIdentity=" + flag(normal) + " hasAlgoIdentity=" + flag(algo)
            + " hasAttachAlgoOrds=" + flag(attached) + " attachAmendOrderId=" + attachOrderId
            + " attachAmendClientOrderId=" + attachClientOrderId + " hasAttachAmendIdentity=" + flag(attach)
            + " shouldUseAlgoAmend=" + flag(useAlgo);
    }

    // attachOrderId differs from orderId in one case: it is empty when orderId merely repeats the
    // algo id.
    QString orderId, clientOrderId, algoId, clientAlgoId, attachOrderId, attachClientOrderId;
    // normal and algo tell which kinds of identity the row has and may both be true. attached says
    // that the attached list has entries; attach says that there is also an id to amend them by.
    // useAlgo is the final choice of shouldUseAlgoAmend.
    bool normal, algo, attached, attach, useAlgo;
};

// A taken TP/SL change of a swap open order: the cue of each leg given, the row and the positions at once,
// the open orders read again.
void showOpenOrderTpSlChange(OrderService& svc, const QString& accountKey, const OrderRow& row,
                             std::optional<double> stopLossPrice, std::optional<double> takeProfitPrice)
{
    // A leg without a value gets no cue and is not touched. A value of 0 is a real value here: it
    // records that the leg was cleared.
    if (takeProfitPrice)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, true, row, *takeProfitPrice);
    if (stopLossPrice)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, false, row, *stopLossPrice);
    svc.optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, row, stopLossPrice, takeProfitPrice);
    // Comes after the row was updated, because the positions' TP/SL are to follow the new prices.
    svc.lists().syncPositionsTpSl(accountKey, true);
    svc.refresh().wsScheduleFuturesOpenOrdersRefresh(accountKey);
}

} // namespace

// Changes one or both legs of a swap open order, and clears a leg when it is given as 0. The route
// decides among three ways: a trigger order is placed again, other algo orders are amended by algo
// id, and an ordinary order has its attached TP/SL amended. Whatever the last two answer ends in
// the same refusal check and the same local update.
QCoro::Task<OrderResult> OkxTradeLines::updateOkxOpenOrderTpSlByAccountKey(QString accountKey, OrderRow row,
                                                                          std::optional<double> stopLossPrice,
                                                                          QString symbol,
                                                                          std::optional<double> takeProfitPrice)
{
    auto starting = svc.positions().startTpSlChange(accountKey, stopLossPrice || takeProfitPrice, OrderReason::amendEmpty);
    const OrderPositions::TpSlChangeStart start = co_await std::move(starting);
    if (start.refusal)
        co_return *start.refusal;
    const auto& [record, platform, refusal] = start;
    TradePlatformService& exchange = TradePlatformRouter::getService(platform);
    const TpSlRoute route(row);
    auto price = [](std::optional<double> p) { return p ? QString::number(*p, 'g', 15) : QString(); };
    qDebug().noquote() << "[OKX][open-order-tpsl][route] accountKey=" + accountKey + " symbol=" + symbol + route.logText()
            + " tp=" + price(takeProfitPrice) + " sl=" + price(stopLossPrice);
    // There is no id to name the order by, so no request could reach it.
    if (!route.normal && !route.algo && !route.attach) {
        co_return OrderResult::fail(lookUpText(QStringLiteral("missing_order_identifier")), platform,
                                    QString::fromLatin1(OrderReason::okxOpenOrderTpSlMissingIdentity), Json(row));
    }
    JsonObject reply;
    if (OrderService::normalizePlatformKey(exchange.platformName()) != QLatin1String("OKX")) {
        // The mismatch is put into the form of an ordinary failed reply, so the refusal check
        // below reports it like one from the exchange.
        reply = JsonObject{{"success", false}, {"message", "OKX 服务类型不匹配"}};
    } else if (route.useAlgo || !route.normal) {
        // A trigger order's TP/SL ride on the order itself: it is placed again with them.
        if (isOkxFuturesTriggerOrder(row))
            co_return co_await replaceOkxFuturesTriggerOrderWithTpSlByAccountKey(*record, accountKey, row, stopLossPrice,
                                                                                 symbol, takeProfitPrice);
        qDebug().noquote() << "[OKX][open-order-tpsl][amend-algos][call]";
        // The leg not changed keeps the price the order shows.
        std::optional<double> tp = takeProfitPrice;
        // These copies may be filled up from the row. The given values stay as they were, because
        // the local update at the end needs to know which leg was really changed.
        std::optional<double> sl = stopLossPrice;
        // Example: a row at tp 110 and sl 90 with a new sl of 95 sends 110 and 95. A cleared leg
        // is given as 0, which is a value, so it is not filled up with the old price again.
        if (!tp && R::resolveInlineTakeProfitPrice(row) > 0)
            tp = R::resolveInlineTakeProfitPrice(row);
        if (!sl && R::resolveInlineStopLossPrice(row) > 0)
            sl = R::resolveInlineStopLossPrice(row);
        const std::optional<QString> byAlgoId = route.byAlgoId();
        const std::optional<QString> byClientAlgoId = route.byClientAlgoId();
        if (svc.positionTpSlOps().amendAlgo)
            reply = co_await svc.positionTpSlOps().amendAlgo(*record, byAlgoId, byClientAlgoId, &exchange, sl, symbol, tp);
    } else {
        qDebug().noquote() << "[OKX][open-order-tpsl][amend-order][call]";
        // Here the legs go out as given, without filling in the other one. The target names the
        // order by a single id.
        const OrderRow target = attachAmendTarget(row);
        // As with the algo hook, an unset one leaves the reply empty for the check below.
        if (svc.positionTpSlOps().amendOpenOrder)
            reply = co_await svc.positionTpSlOps().amendOpenOrder(*record, target, stopLossPrice, symbol, takeProfitPrice);
    }
    if (std::optional<OrderResult> refused =
            OrderPositions::refusedTpSlChange(reply, platform, QStringLiteral("OKX"), OrderReason::okxOpenOrderTpSlAmendFailed))
        co_return *refused;
    // Gets the given legs, not the filled-up ones, so no cue is set for a leg the user did not
    // move.
    showOpenOrderTpSlChange(svc, accountKey, row, stopLossPrice, takeProfitPrice);
    co_return OrderResult::ok(platform, Json(reply), replyId(reply, {"requestId", "orderId", "algoId"},
                                                             QString::fromLatin1(OrderReason::okxOpenOrderTpSlAmend)));
}

// Moves one leg of a swap open order to the price its chart line was dropped at. An ordinary order
// with attached TP/SL is handled first; of the rest, trigger orders are placed again and other
// algo orders are amended. The order of these tests matters, since a row may meet more than one of
// them.
QCoro::Task<OrderResult> OkxTradeLines::modifyOkxOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                          bool isTakeProfit, OrderRow row,
                                                                          QString symbol, double newPrice)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    const TpSlRoute route(row);
    const QString leg = flag(isTakeProfit);
    qDebug().noquote() << "[TradeLine][modify-tpsl][okx-open-order][branch] accountKey=" + accountKey + " symbol=" + symbol
            + " isTakeProfit=" + leg + " newPrice=" + n(newPrice) + " typeLabel=" + R::text(row, "typeLabel")
            + " planType=" + R::text(row, "planType") + route.logText()
            + " tp=" + R::firstPresentText(row, {"takeProfitPrice", "tp"}) + " sl="
            + R::firstPresentText(row, {"stopLossPrice", "sl"}) + " tpTriggerPx=" + R::text(row, "tpTriggerPx")
            + " tpOrdPx=" + R::text(row, "tpOrdPx") + " slTriggerPx=" + R::text(row, "slTriggerPx")
            + " slOrdPx=" + R::text(row, "slOrdPx");
    // One of the two receives the new price and the other stays empty, which means "not changed"
    // in the calls that follow.
    std::optional<double> tp;
    std::optional<double> sl;
    (isTakeProfit ? tp : sl) = newPrice;
    if (!route.useAlgo && route.normal && route.attached) {
        qDebug().noquote() << "[TradeLine][modify-tpsl][okx-open-order][branch-attach] accountKey=" + accountKey
                + " symbol=" + symbol + " orderId=" + route.attachOrderId + " clientOrderId=" + route.attachClientOrderId
                + " isTakeProfit=" + leg + " newPrice=" + n(newPrice);
        const OrderRow target = attachAmendTarget(row);
        TradePlatformService& exchange = TradePlatformRouter::getService(platform);
        JsonObject reply;
        // The service found for the platform must really be OKX's, since the target row is written
        // with OKX's field names.
        if (OrderService::normalizePlatformKey(exchange.platformName()) != QLatin1String("OKX"))
            reply = JsonObject{{"success", false}, {"message", "OKX 服务类型不匹配"}};
        else if (svc.positionTpSlOps().amendOpenOrder)
            reply = co_await svc.positionTpSlOps().amendOpenOrder(account, target, sl, symbol, tp);
        qDebug().noquote() << "[TradeLine][modify-tpsl][okx-attach] resp=" + fromStd(writeJson(Json(reply)));
        // More lenient than replySuccess: {"orderId": "7"} counts as taken, because only an empty
        // reply or an explicit false is a failure.
        const bool ok = !reply.empty()
            && !(reply.contains("success") && reply.at("success").is_bool() && !reply.at("success").get_bool());
        if (!ok) {
            QString message = R::text(reply, "message");
            if (message.isEmpty())
                message = lookUpText(QStringLiteral("take_profit_loss_setting_failed"));
            co_return OrderResult::fail(message, platform, QStringLiteral("okx-amend-attach-failed"), Json(reply));
        }
        showOpenOrderTpSlChange(svc, accountKey, row, sl, tp);
        co_return OrderResult::ok(platform, Json(reply),
                                  replyId(reply, {"requestId", "orderId"}, QStringLiteral("okx-amend-attach-order")));
    }
    // A trigger order's TP/SL ride on the order itself: moving them means placing the order again.
    if (isOkxFuturesTriggerOrder(row))
        co_return co_await replaceOkxFuturesTriggerOrderWithTpSlByAccountKey(account, accountKey, row, sl, symbol, tp);
    qDebug().noquote() << "[TradeLine][modify-tpsl][okx-open-order][branch-algo] accountKey=" + accountKey + " symbol="
            + symbol + " algoId=" + route.algoId + " clientAlgoId=" + route.clientAlgoId + " isTakeProfit=" + leg
            + " newPrice=" + n(newPrice);
    // The other leg keeps the price the order shows.
    const double kept = isTakeProfit ? R::resolveInlineStopLossPrice(row) : R::resolveInlineTakeProfitPrice(row);
    // Example: moving the tp to 115 on a row with sl 90 sends tp 115 and sl 90. If the row shows
    // no other leg, that leg stays empty and is not sent as 0.
    if (kept > 0)
        (isTakeProfit ? sl : tp) = kept;
    const std::optional<QString> byId = route.byAlgoId();
    const std::optional<QString> byClientId = route.byClientAlgoId();
    const OrderResult amend = co_await amendOkxFuturesAlgoOrderByAccountKey(accountKey, byId, byClientId, sl, symbol, tp);
    // The other leg was filled in for the request, so it has to be emptied again before the local
    // update; otherwise it would get a cue as if it had been moved.
    if (amend.success) {
        // Only the released leg is written locally.
        (isTakeProfit ? sl : tp) = std::nullopt;
        showOpenOrderTpSlChange(svc, accountKey, row, sl, tp);
    }
    co_return amend;
}

// Looks for the open order that holds one leg of a position. The candidates are narrowed in steps:
// same symbol, closing or algo order, right side, a price for the leg, an id to amend by. The
// result has either a row or a reason, and the reason tells at which step the search ran dry.
OkxTradeLines::PositionTpSlOrder OkxTradeLines::findOkxPositionTpSlOrder(const QString& accountKey, bool isTakeProfit,
                                                                        const OrderRow& position,
                                                                        const QString& symbol) const
{
    // Both symbols are brought to the exchange's instrument id before they are compared, because
    // rows and callers may spell a symbol differently.
    const QString symbolKey = okx::resolveOrderInstId(symbol, true);
    const QString sideKey = R::resolvePositionKeySide(R::trimmed(position, "positionSide"), R::trimmed(position, "side"));
    const double current = legPrice(position, isTakeProfit);
    bool anyCandidate = false;
    std::vector<OrderRow> priced;
    for (const OrderRow& r : svc.futuresOpenOrders().accountRows(accountKey)) {
        if (!R::isPlatform(r, "OKX") || okx::resolveOrderInstId(R::trimmed(r, "symbol"), true) != symbolKey)
            continue;
        // An order that neither closes nor is an algo order would be an entry, which holds no leg
        // of the position.
        if (!(R::isTrue(r, "reduceOnly") || R::isTrue(r, "closePosition") || R::isTrue(r, "isAlgo") || R::isTrue(r, "isPlan")))
            continue;
        anyCandidate = true;
        // Never the other side's order: a hedged short's TP/SL is not the long's.
        // A closing order protects the other side: a sell closes a long.
        QString side = R::resolvePositionKeySide(R::trimmed(r, "positionSide"), QString());
        // Used when the row names no position side. A reduce-only SELL is read as LONG and so fits
        // a long position; a BUY is read as SHORT and is passed over for it.
        if (side.isEmpty())
            side = R::upperTrimmed(r, "side") == QLatin1String("SELL")  ? QStringLiteral("LONG")
                   : R::upperTrimmed(r, "side") == QLatin1String("BUY") ? QStringLiteral("SHORT")
                                                                        : QString();
        // Rules a row out only when both sides are known and differ. An unknown side on either
        // part keeps the row in.
        if (!sideKey.isEmpty() && !side.isEmpty() && side != sideKey)
            continue;
        // A row with just the other leg is no match: the tp of a position cannot be moved on an
        // order that holds only its sl.
        if (legPrice(r, isTakeProfit) > 0)
            priced.push_back(r);
    }
    if (!anyCandidate)
        return {std::nullopt, "okx-position-tpsl-target-missing"};
    // Orders were there but none with a price for this leg on this side. The caller shows the same
    // text as for a missing target; the reason keeps the two apart.
    if (priced.empty())
        return {std::nullopt, "okx-position-tpsl-algo-missing"};
    std::vector<OrderRow> identified;
    for (const OrderRow& r : priced)
        if (!R::firstNonEmptyTrimmed(r, {"algoId", "clientAlgoId", "algoClOrdId"}).isEmpty())
            identified.push_back(r);
    // Without an algo id or a client id the amend could not name the order. This reason gets a
    // text of its own from the caller.
    if (identified.empty())
        return {std::nullopt, "okx-position-tpsl-identity-missing"};
    // Several: the one at the position's shown price of that leg, else the first.
    if (current > 0)
        for (const OrderRow& r : identified)
            if (R::isNearDouble(legPrice(r, isTakeProfit), current))
                return {r, nullptr};
    return {identified.front(), nullptr};
}

// Moves or clears one leg of a position. The ids come from the position itself or from a matching
// open order. A clear that would leave that order without legs cancels it; the rest is an amend,
// after which the position row and the order row are both updated.
QCoro::Task<OrderResult> OkxTradeLines::modifyOkxPositionTpSlByAccountKey(Json account, QString accountKey,
                                                                         bool isTakeProfit, OrderRow position,
                                                                         QString symbol, double newPrice)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    // Ids the exchange reported on the position itself beat a search, which has to go by side and
    // price.
    auto [algoId, clientAlgoId] = positionAlgoIds(position, isTakeProfit);
    std::optional<OrderRow> target;
    if (algoId.isEmpty() && clientAlgoId.isEmpty()) {
        const PositionTpSlOrder found = findOkxPositionTpSlOrder(accountKey, isTakeProfit, position, symbol);
        if (!found.row) {
            const QString reason = QString::fromLatin1(found.reason);
            const QString key = reason == QLatin1String("okx-position-tpsl-identity-missing")
                ? QStringLiteral("missing_order_identifier")
                : QStringLiteral("not_found_modifiable_tp_sl_order");
            // Nothing has been sent at this point, and the result says so.
            co_return OrderResult::fail(lookUpText(key), platform, reason).withDelivery(OrderDelivery::notSent);
        }
        // Filled only when the position carried no algo ids. The steps below test it to see
        // whether a full order row is at hand.
        target = found.row;
        algoId = R::trimmed(*target, "algoId");
        clientAlgoId = R::firstNonEmptyTrimmed(*target, {"clientAlgoId", "algoClOrdId"});
    }
    // True for 0, for a negative price and for NaN.
    const bool clear = !(newPrice > 0);
    // A clear of the only leg of an algo order removes the order; amending its one leg to 0 is refused.
    if (clear && target && !(legPrice(*target, !isTakeProfit) > 0)) {
        // The flags are set on a copy, so the row that was found stays free of them.
        OrderRow cancelRow = *target;
        cancelRow["suppressTradeLineCancelOverride"] = true;
        cancelRow["disableGroupedCancel"] = true;
        const OrderResult cancel = co_await svc.cancelFuturesOrderByAccountKey(accountKey, cancelRow);
        if (cancel.success) {
            // A cue of 0 stands for "leg removed". It is set after the cancel succeeded, so a
            // refused cancel leaves the leg on show.
            svc.lists().rememberPendingPositionTpSlCue(accountKey, isTakeProfit, position, 0);
            // The stop loss comes first in this call. Clearing a tp passes no value for the sl and
            // 0 for the tp; clearing an sl does the reverse.
            svc.optimisticallyUpdateFuturesPositionTpSl(accountKey, position, isTakeProfit ? std::nullopt : std::optional(0.0),
                                                    isTakeProfit ? std::optional(0.0) : std::nullopt);
            svc.lists().syncPositionsTpSl(accountKey, false);
        }
        co_return cancel;
    }
    std::optional<double> tp;
    std::optional<double> sl;
    (isTakeProfit ? tp : sl) = newPrice;
    // The other leg of an OCO order stays as the exchange holds it.
    const std::optional<QString> byId = algoId.isEmpty() ? std::nullopt : std::optional(algoId);
    // The client id is used only in the absence of an algo id, so the request names the order
    // once.
    const std::optional<QString> byClientId =
        algoId.isEmpty() && !clientAlgoId.isEmpty() ? std::optional(clientAlgoId) : std::nullopt;
    const OrderResult amend = co_await amendOkxFuturesAlgoOrderByAccountKey(accountKey, byId, byClientId, sl, symbol, tp);
    if (!amend.success)
        co_return amend;
    // The cue keeps the price as it was asked for, including a 0 when the leg was cleared.
    svc.lists().rememberPendingPositionTpSlCue(accountKey, isTakeProfit, position, newPrice);
    svc.optimisticallyUpdateFuturesPositionTpSl(accountKey, position, sl, tp);
    OrderRow orderRow = target ? *target : OrderRow{};
    // When the ids came from the position there is no order row, so a small one is made with the
    // two ids and the symbol, for the update below to find the listed order by.
    if (!target) {
        R::setText(orderRow, "algoId", algoId);
        R::setText(orderRow, "clientAlgoId", clientAlgoId);
        R::setText(orderRow, "symbol", symbol);
    }
    svc.optimisticallyUpdateFuturesOpenOrderTpSl(accountKey, orderRow, sl, tp);
    co_return amend;
}

// Moves one leg of a spot order by way of the two-leg update, with the other leg given as no value
// so that it keeps its price.
QCoro::Task<OrderResult> OkxTradeLines::modifyOkxSpotOpenOrderTpSlByAccountKey(Json account, QString accountKey,
                                                                              bool isTakeProfit, OrderRow row,
                                                                              QString symbol, double newPrice)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    std::optional<double> tp;
    std::optional<double> sl;
    (isTakeProfit ? tp : sl) = newPrice;
    // This call takes the take profit first, unlike the swap updates, which take the stop loss
    // first.
    const OrderResult r = co_await updateOkxSpotOpenOrderTpSlByAccountKey(accountKey, row, symbol, tp, sl);
    qDebug().noquote() << "[TradeLine][modify-tpsl][okx-spot-open-order][submit] success="
            + QString::fromLatin1(r.success ? "true" : "false") + " message=" + r.message.value_or(QString())
            + " requestId=" + r.requestId.value_or(QString());
    if (!r.success)
        co_return r;
    // The reply is copied so that a key can be added to it; one that is missing or no object
    // becomes an empty object.
    JsonObject raw = r.raw && r.raw->is_object() ? r.raw->as_object() : JsonObject();
    // The order itself keeps its price: the line of the order stays where it is.
    if (const double limit = R::resolveTradeLineOpenOrderPriceForModify(row); limit > 0)
        raw["__localNewPrice"] = limit;
    co_return OrderResult::ok(platform, Json(std::move(raw)), r.requestId);
}

// A row with a productType or a mode is taken for a swap row and ruled out. The kind is then read
// from the label shown to the user, so it is recognized only when the label is in the language in
// use.
bool isOkxSpotMarketTakeProfitStopLossOrder(const OrderRow& row)
{
    if (!R::isPlatform(row, "OKX") || !R::trimmed(row, "productType").isEmpty() || !R::trimmed(row, "mode").isEmpty())
        return false;
    const QString label = R::text(row, "typeLabel");
    return !label.isEmpty() && label.contains(lookUpText(QStringLiteral("market_take_profit_stop_loss_label")));
}

// Changes one or both legs of a spot order. It first finds the newest row of the same order, then
// picks one of three ways: amend the attached TP/SL, cancel and place again a plain order that has
// none, or amend an algo order with a replacement as the fallback for some refusals. The two
// replacements return on their own; the code after the branches serves the amends.
QCoro::Task<OrderResult> OkxTradeLines::updateOkxSpotOpenOrderTpSlByAccountKey(QString accountKey, OrderRow given,
                                                                              QString symbol,
                                                                              std::optional<double> takeProfitPrice,
                                                                              std::optional<double> stopLossPrice)
{
    const std::optional<Json> record = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!record)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), QString(),
                                    QString::fromLatin1(OrderReason::accountNotFound));
    const QString platform = JsonRead::str(*record, "platform").trimmed();
    // Tests for presence: a leg given as 0 is a wish to clear it and passes.
    if (!takeProfitPrice && !stopLossPrice)
        co_return OrderResult::fail(lookUpText(QStringLiteral("missing_take_profit_stop_loss_params")), platform,
                                    QString::fromLatin1(OrderReason::amendEmpty))
            .withDelivery(OrderDelivery::notSent);
    // A replacement gives an order new ids, so the row the caller holds may name one that no
    // longer exists. From here on ids and prices come from the row found, not from the one given.
    const OrderRow row = resolveLatestOkxSpotOpenOrder(accountKey, given, symbol);
    if (row != given) {
        QString group = R::text(row, "groupKey");
        if (group.isEmpty())
            group = R::text(given, "groupKey");
        qDebug().noquote() << "[OKX][Spot][tp-sl][resolve-latest] oldOrderId="
                + R::firstNonEmptyTrimmed(given, {"orderId", "ordId"}) + " oldAlgoId=" + R::trimmed(given, "algoId")
                + " newOrderId=" + R::firstNonEmptyTrimmed(row, {"orderId", "ordId"})
                + " newAlgoId=" + R::trimmed(row, "algoId") + " groupKey=" + group;
    }
    const QString orderId = R::firstNonEmptyTrimmed(row, {"orderId", "ordId"});
    const QString clientOrderId = R::firstNonEmptyTrimmed(row, {"clientOrderId", "clOrdId"});
    const QString algoId = R::trimmed(row, "algoId");
    const QString clientAlgoId = R::firstNonEmptyTrimmed(row, {"clientAlgoId", "algoClOrdId"});
    // The same rule as hasNormalOrderIdentity for swaps: an order id counts as an ordinary one
    // only if it does not repeat the algo id, and likewise for the client ids.
    const bool plainIdentity = (!orderId.isEmpty() && !(!algoId.isEmpty() && orderId == algoId))
        || (!clientOrderId.isEmpty() && !(!clientAlgoId.isEmpty() && clientOrderId == clientAlgoId));
    const bool algoIdentity = !algoId.isEmpty() || !clientAlgoId.isEmpty();
    const bool hasAttached = nonEmptyList(row, "attachAlgoOrds");
    const double currentTp = R::resolveInlineTakeProfitPrice(row);
    const double currentSl = R::resolveInlineStopLossPrice(row);
    // A given price of 0 or less clears the leg; none keeps the one the order holds.
    auto effective = [](std::optional<double> given, double current) -> std::optional<double> {
        // A given -1 becomes 0, which the calls below read as "clear". No value comes back only
        // when nothing was given and the order has no such leg.
        if (given)
            return std::max(*given, 0.0);
        return current > 0 ? std::optional(current) : std::nullopt;
    };
    const std::optional<double> tp = effective(takeProfitPrice, currentTp);
    const std::optional<double> sl = effective(stopLossPrice, currentSl);
    // Clearing a leg the order does not have is no clear: a given tp of 0 on a row without a tp
    // leaves this false.
    const bool clearsLeg = (takeProfitPrice && !(*takeProfitPrice > 0) && currentTp > 0)
        || (stopLossPrice && !(*stopLossPrice > 0) && currentSl > 0);
    // Refused before anything is sent, so the order keeps its legs.
    if ((R::isTrue(row, "isAlgo") || R::isTrue(row, "isPlan") || algoIdentity) && clearsLeg
        && isOkxSpotMarketTakeProfitStopLossOrder(row))
        co_return OrderResult::fail(lookUpText(QStringLiteral("okx_spot_market_tpsl_clear_not_supported")), platform,
                                    QStringLiteral("okx-spot-market-open-order-tpsl-clear-not-allowed"), Json(row))
            .withDelivery(OrderDelivery::notSent);
    if (!plainIdentity && !algoIdentity)
        co_return OrderResult::fail(lookUpText(QStringLiteral("okx_spot_open_order_missing_identifiers_modify_tpsl")),
                                    platform, QStringLiteral("okx-spot-open-order-tpsl-missing-identity"), Json(row))
            .withDelivery(OrderDelivery::notSent);
    const std::shared_ptr<OkxOrderAdapter> adapter = okx::sharedOrderAdapter(OrderMarketType::spot);
    const OrderAccount orderAccount = svc.toOrderAccount(*record, accountKey);
    JsonObject reply;
    // The branch order matters: a row with an attached list may also have algo ids, but its legs
    // belong to the ordinary order and are amended there.
    if (plainIdentity && hasAttached) {
        // The TP/SL attached to the order, on the attached entries the row holds.
        reply = co_await adapter->amendAttachedTpSl(orderAccount, symbol, orderId, clientOrderId, row, tp, sl);
    } else if (plainIdentity && !algoIdentity) {
        // A plain order has no attached entry to amend, so adding TP/SL means placing it again
        // with them.
        co_return co_await replaceOkxSpotPlainOpenOrderWithTpSlByAccountKey(*record, accountKey, row, symbol, tp, sl);
    } else {
        reply = co_await adapter->amendAlgo(orderAccount, symbol, algoId, clientAlgoId, tp, sl, row);
        // Refused for a reason that placing it again fixes (never after an amend without an answer).
        const bool replace = !reply.contains("__delivery") && shouldReplaceSpotAlgoAfterAmend(reply, row);
        qDebug().noquote() << "[OKX][Spot][tp-sl][algo-amend] accountKey=" + accountKey + " symbol=" + symbol
                + " algoId=" + algoId + " clientAlgoId=" + clientAlgoId + " success="
                + QString::fromLatin1(replySuccess(reply) ? "true" : "false") + " message=" + replyMessage(reply)
                + " fallbackToReplace=" + QString::fromLatin1(replace ? "true" : "false");
        // The legs handed over are the effective ones, so a leg that was not changed goes along at
        // its current price. No trigger is given, so the order keeps its own.
        if (replace)
            co_return co_await replaceOkxSpotAlgoOrderWithTpSlByAccountKey(*record, accountKey, row, symbol, tp, sl,
                                                                           std::nullopt);
        // An amend may leave older rows of the same group in the list; they go only once the amend
        // was taken.
        if (replySuccess(reply))
            collapseOkxSpotOpenOrdersByGroupAfterAmend(accountKey, row);
    }
    if (!replySuccess(reply)) {
        // Sent without a verdict: the order is read again, the change never sent a second time.
        if (reply.contains("__delivery")) {
            // Reading the orders again is the way to learn what became of the change. The local
            // rows are left alone until then.
            svc.startRefreshAfterOrderAction(orderAccount, false, false);
            co_return OrderResult::fail(withPlatform("order_modify_outcome_unknown", QStringLiteral("OKX")), platform,
                                        QString::fromLatin1(OrderReason::outcomeUnknown), Json(reply))
                .withDelivery(OrderDelivery::unknown);
        }
        // From here on the refusal is a definite answer, with the exchange's text if it gave one.
        QString message = replyMessage(reply);
        if (message.isEmpty())
            message = lookUpText(QStringLiteral("modify_take_profit_stop_loss_failed"));
        co_return OrderResult::fail(message, platform, QStringLiteral("okx-spot-open-order-tpsl-amend-failed"), Json(reply));
    }
    // A cue is set for a leg that was given, not for one that merely kept its price. The price is
    // raised to 0 in the same way as for the request.
    if (takeProfitPrice)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, true, row, std::max(*takeProfitPrice, 0.0));
    if (stopLossPrice)
        svc.lists().rememberPendingOrderTpSlCue(accountKey, false, row, std::max(*stopLossPrice, 0.0));
    svc.lists().markOrderWrite(accountKey, svc.epochNowMs());
    // The stop loss comes first here, while the amends above take the take profit first. Both are
    // the effective prices, so the leg that was not changed is written with the value it already
    // had.
    svc.optimisticallyUpdateSpotOpenOrderTpSl(accountKey, row, sl, tp);
    co_return OrderResult::ok(platform, Json(reply), replyId(reply, {"requestId", "orderId", "algoId"},
                                                             QStringLiteral("okx-spot-open-order-tpsl-amend")));
}

// Leaves one row per group in the local spot list, the newest. With three rows of a group at times
// 5, 9 and 7 the one at 9 stays. Rows of other groups and platforms are not touched.
void OkxTradeLines::collapseOkxSpotOpenOrdersByGroupAfterAmend(const QString& accountKey, const OrderRow& row)
{
    const QString group = svc.cancels().resolveOrderGroupKey(row);
    // Needed because rows without a group share the empty key: going on would treat them as one
    // group and drop all but one.
    if (group.isEmpty())
        return;
    // Works on a copy of the account's rows, since the list is replaced as a whole at the end.
    OrderRows rows;
    for (const OrderRow& r : svc.spotOpenOrders().accountRows(accountKey))
        rows.push_back(r);
    auto member = [&](const OrderRow& r) {
        return R::isPlatform(r, "OKX") && svc.cancels().resolveOrderGroupKey(r) == group;
    };
    const OrderRow* newest = nullptr;
    int members = 0;
    for (const OrderRow& r : rows)
        if (member(r)) {
            ++members;
            // With equal times the row that was met first stays.
            if (!newest || R::resolveTimeValue(r) > R::resolveTimeValue(*newest))
                newest = &r;
        }
    // With one member or none there is nothing to drop, and the list is not written.
    if (members < 2)
        return;
    // The row is copied because `newest` points into `rows`, where erase_if moves elements about
    // while it still asks which one to keep.
    const OrderRow kept = *newest;
    std::erase_if(rows, [&](const OrderRow& r) { return member(r) && r != kept; });
    svc.lists().replaceByAccount(svc.mutableSpotOpenOrders(), accountKey, std::move(rows));
}

// Finds the newest listed row that is the same order, by group key or by id. The group is what
// links an order to its replacement, whose ids are new.
OrderRow OkxTradeLines::resolveLatestOkxSpotOpenOrder(const QString& accountKey, const OrderRow& row,
                                                    const QString& symbol) const
{
    const QString symbolKey = GeneralUtils::normalizeSymbolPair(symbol);
    const QString groupKey = svc.cancels().resolveOrderGroupKey(row);
    std::optional<OrderRow> latest;
    for (const OrderRow& listed : svc.spotOpenOrders().accountRows(accountKey)) {
        if (!R::isPlatform(listed, "OKX"))
            continue;
        const QString listedSymbol = R::firstNonEmptyTrimmed(listed, {"symbol", "rawSymbol", "instId"});
        // A symbol that normalizes to nothing switches this filter off, so the match then rests on
        // group and ids.
        if (!symbolKey.isEmpty() && GeneralUtils::normalizeSymbolPair(listedSymbol) != symbolKey)
            continue;
        // The group is compared only when the row has one; two empty keys would otherwise make
        // strangers equal.
        if (!((!groupKey.isEmpty() && svc.cancels().resolveOrderGroupKey(listed) == groupKey) || OrderRowRules::isSameOkxOrderIdentity(listed, row)))
            continue;
        if (!latest || OrderRowRules::resolveTimeValue(listed) > OrderRowRules::resolveTimeValue(*latest))
            latest = listed;
    }
    // When the list holds no match, the row the caller gave is used as it is.
    return latest.value_or(row);
}

// Moves the trigger of a spot trigger order by placing the order again; its TP/SL go along at the
// prices the newest row shows.
QCoro::Task<OrderResult> OkxTradeLines::replaceOkxSpotTriggerMainOrderPriceByAccountKey(QString accountKey, OrderRow row,
                                                                                       QString symbol,
                                                                                       double newTriggerPrice)
{
    const std::optional<Json> account = co_await svc.resolveAccountRecordWithCredentials(accountKey);
    if (!account)
        co_return OrderResult::fail(lookUpText(QStringLiteral("account_not_found")), QString(),
                                    QString::fromLatin1(OrderReason::accountNotFound));
    const QString platform = JsonRead::str(*account, "platform").trimmed();
    // The first test catches 0, negative prices and NaN. An infinite price is above 0 and needs
    // the second.
    if (!(newTriggerPrice > 0) || !std::isfinite(newTriggerPrice))
        co_return OrderResult::fail(lookUpText(QStringLiteral("invalid_trigger_price")), platform,
                                    QStringLiteral("okx-spot-trigger-main-invalid-price"))
            .withDelivery(OrderDelivery::notSent);
    // The line on the chart may belong to a row from before a replacement, so the newest one is
    // looked up first.
    const OrderRow latest = resolveLatestOkxSpotOpenOrder(accountKey, row, symbol);
    const double tpNow = R::resolveInlineTakeProfitPrice(latest);
    const double slNow = R::resolveInlineStopLossPrice(latest);
    const std::optional<double> tp = tpNow > 0 ? std::optional(tpNow) : std::nullopt;
    const std::optional<double> sl = slNow > 0 ? std::optional(slNow) : std::nullopt;
    qDebug().noquote() << "[OKX][Spot][trigger-main][replace] accountKey=" + accountKey + " symbol=" + symbol
            + " algoId=" + R::trimmed(latest, "algoId") + " newTriggerPrice=" + n(newTriggerPrice)
            + " tp=" + n(tpNow) + " sl=" + n(slNow);
    const OrderResult r =
        co_await replaceOkxSpotAlgoOrderWithTpSlByAccountKey(*account, accountKey, latest, symbol, tp, sl, newTriggerPrice);
    if (!r.success)
        co_return r;
    JsonObject raw = r.raw && r.raw->is_object() ? r.raw->as_object() : JsonObject();
    // The line that was moved is that of the trigger, so the new trigger is what the caller gets
    // back as the new price.
    raw["__localNewPrice"] = newTriggerPrice;
    co_return OrderResult::ok(platform, Json(std::move(raw)), r.requestId);
}

// Cancels a spot order, then places its replacement r: nothing is placed unless the cancel is confirmed.
// Reasons read "okx-spot-open-order-tpsl-<stage>-…".
QCoro::Task<OrderResult> OkxTradeLines::cancelThenPlaceOkxSpotReplacement(Json account, QString accountKey, OrderRow row,
                                                                         OrderRequest r, QString stage,
                                                                         const char* submitFailedKey)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    // The stage is "replace" for a plain order and "rebuild" for an algo order. A refused cancel
    // of the latter ends in "okx-spot-open-order-tpsl-rebuild-cancel-failed".
    const QString reason = QStringLiteral("okx-spot-open-order-tpsl-") + stage;
    // The last point at which a refusal costs nothing: the old order still rests.
    if (const std::optional<QString> problem = okxRequestProblem(r))
        co_return OrderResult::fail(*problem, platform, reason + QStringLiteral("-invalid")).withDelivery(OrderDelivery::notSent);
    OrderRow cancelRow = row;
    // Both flags go on a copy, so the caller's row can serve as the base of the new local row.
    cancelRow["suppressSpotSnapshotRefresh"] = true;
    cancelRow["suppressTradeLineCancelOverride"] = true;
    const OrderResult cancel = co_await svc.cancelSpotOrderByAccountKey(accountKey, cancelRow);
    if (!cancel.success) {
        // When the outcome is not known, the exchange is asked again what rests. A plain refusal
        // needs no such reading, since the old order is still there.
        if (TL::isCancelOutcomeUnknown(cancel))
            svc.startRefreshAfterOrderAction(svc.toOrderAccount(account, accountKey), false, false);
        // The temporary bytes live until the call returns, and cancelFailed turns them into a
        // QString before that, so no pointer is left dangling.
        co_return cancelFailed(cancel, platform, (reason + QStringLiteral("-cancel-failed")).toLatin1().constData());
    }
    const OrderResult submit = co_await svc.submitOrderByAccountKey(accountKey, r);
    if (!submit.success) {
        // The old order is cancelled and the new one did not get in, so the lists are read again
        // to show what is really there.
        svc.startRefreshAfterOrderAction(svc.toOrderAccount(account, accountKey), false, false);
        co_return submitFailed(submit, platform, (reason + QStringLiteral("-submit-failed")).toLatin1().constData(),
                                       submitFailedKey);
    }
    co_return submit;
}

// Gives a plain spot limit order TP/SL by cancelling it and placing a limit order for the part
// that is still open, at the same price. Unlike the algo replacement, it writes no optimistic row
// itself.
QCoro::Task<OrderResult> OkxTradeLines::replaceOkxSpotPlainOpenOrderWithTpSlByAccountKey(Json account, QString accountKey,
                                                                                         OrderRow row, QString symbol,
                                                                                         std::optional<double> tp,
                                                                                         std::optional<double> sl)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    const double price = R::resolveTradeLineOpenOrderPriceForModify(row);
    double remaining = 0;
    // The exchange's own count of what is left is preferred. Without one above 0 it is worked out:
    // a quantity of 5 with 2 filled leaves 3. Placing the full quantity again would trade the
    // filled part twice.
    if (const Json* left = R::firstPresent(row, {"leavesQty", "remainQty", "remainingQty"}); left && R::toDouble(*left) > 0) {
        remaining = R::toDouble(*left);
    } else {
        const double qty = R::num(row, "qty");
        const double filled = R::present(row, "executedQty") ? R::num(row, "executedQty") : R::num(row, "filledQty");
        remaining = filled < qty ? qty - filled : qty;
    }
    // Both are needed to rebuild the order, and this is checked while it still rests.
    if (!(price > 0) || !(remaining > 0))
        co_return OrderResult::fail(withPlatform("platform_spot_order_price_or_qty_invalid_cannot_modify_tpsl", platform),
                                    platform, QStringLiteral("okx-spot-open-order-tpsl-replace-missing-context"), Json(row))
            .withDelivery(OrderDelivery::notSent);
    OrderRequest r;
    r.platform = platform;
    r.symbol = symbol;
    r.marketType = OrderMarketType::spot;
    r.side = R::upperTrimmed(row, "side") == QLatin1String("SELL") ? OrderSide::sell : OrderSide::buy;
    r.type = OrderTypeKind::limit;
    r.quantity = remaining;
    r.quantityUnit = OrderQuantityUnit::base;
    r.price = price;
    // The old order's time in force is carried over; without it the new order would fall back to
    // the request's own default.
    if (const QString tif = R::firstNonEmptyTrimmed(row, {"timeInForce", "force", "tif"}).toUpper(); !tif.isEmpty())
        r.timeInForce = tif;
    r.extra["triggerPriceType"] = "last";
    if (const double tick = R::present(row, "okxTickSz") ? R::num(row, "okxTickSz") : R::num(row, "tickSz"); tick > 0)
        r.extra["okxTickSz"] = tick;
    // A leg that is absent or 0 is left out, so the order is placed without it.
    if (tp && *tp > 0)
        r.extra["tp_trigger_price"] = *tp;
    if (sl && *sl > 0)
        r.extra["sl_trigger_price"] = *sl;
    qDebug().noquote() << "[OKX][Spot][replace-plain][start] accountKey=" + accountKey + " symbol=" + symbol
            + " price=" + n(price) + " qty=" + n(remaining) + " tp=" + (tp ? n(*tp) : QString())
            + " sl=" + (sl ? n(*sl) : QString());
    co_return co_await cancelThenPlaceOkxSpotReplacement(account, accountKey, row, r, QStringLiteral("replace"),
                                                         "platform_normal_order_submit_failed");
}

// Places a spot algo order again, with new legs, a new trigger or both. The hard part is what the
// row leaves open: the quantity may be in base or quote units, and the kind depends on the legs
// that remain. All of this is settled before the cancel. After the submit, the new row takes the
// place of the old one and of its group in the local list.
QCoro::Task<OrderResult> OkxTradeLines::replaceOkxSpotAlgoOrderWithTpSlByAccountKey(Json account, QString accountKey,
                                                                                        OrderRow row, QString symbol,
                                                                                        std::optional<double> tpIn,
                                                                                        std::optional<double> slIn,
                                                                                        std::optional<double> overrideTrigger)
{
    const QString platform = JsonRead::str(account, "platform").trimmed();
    const OrderTypeKind type = TL::resolveTypeKind(true, R::text(row, "type"), row);
    // A given trigger above 0 wins; otherwise the order keeps its own.
    double trigger = overrideTrigger && *overrideTrigger > 0 ? *overrideTrigger
                                                             : R::resolveTradeLineOpenOrderTriggerPriceForModify(row);
    const double orderPrice = R::resolveTradeLineOpenOrderPriceForModify(row);
    // The price used to convert between base and quote amounts: the limit price for a limit order,
    // else the trigger, near which a market order will fill, else the order price. A limit of 48
    // with a trigger of 50 gives 48; the same order at market gives 50.
    const double effective = type == OrderTypeKind::limitStopLoss && orderPrice > 0 ? orderPrice
                             : trigger > 0                                          ? trigger
                                                                                    : orderPrice;
    const OrderSide side = R::upperTrimmed(row, "side") == QLatin1String("SELL") ? OrderSide::sell : OrderSide::buy;
    // Either spelling of "counted in quote currency" is enough.
    const bool quoteUnits = R::trimmed(row, "quantityUnit").toLower() == QLatin1String("quote")
        || R::trimmed(row, "tgtCcy").toLower() == QLatin1String("quote_ccy");
    const double input = R::num(row, "inputQuantity");
    const double rawQty = R::num(row, "qty");
    const double quoteQty = R::num(row, "quoteQty");
    double baseQty = R::num(row, "baseQty");
    // The base quantity is taken from the row if it has one. Otherwise a row in quote units with
    // an input of 200 at an effective price of 50 gives 4; a row in base units gives its qty as it
    // is; and a quote quantity is divided in the same way as a last resort.
    if (!(baseQty > 0)) {
        if (quoteUnits && effective > 0)
            baseQty = (input > 0 ? input : rawQty) / effective;
        else if (rawQty > 0)
            baseQty = rawQty;
        else if (quoteQty > 0 && effective > 0)
            baseQty = quoteQty / effective;
        else
            baseQty = 0;
    }
    // A market buy is sized by the money to spend, other orders by the base amount. A buy without
    // an effective price cannot be converted and stays in base units.
    const bool quoteBuy = type == OrderTypeKind::marketStopLoss && side == OrderSide::buy && effective > 0;
    double sendQty = baseQty;
    // What was typed in comes first, then the quote quantity, and last the row's qty times the
    // price: 4 at 50 gives 200.
    if (quoteBuy)
        sendQty = input > 0 ? input : quoteQty > 0 ? quoteQty : (rawQty > 0 ? rawQty * effective : 0);
    qDebug().noquote() << "[OKX][Spot][replace-algo][qty] orderType=" + orderEnumName(type) + " tgtCcy="
            + R::trimmed(row, "tgtCcy") + " quantityUnit=" + R::trimmed(row, "quantityUnit") + " inputQuantity=" + n(input)
            + " rawQty=" + n(rawQty) + " quoteQty=" + n(quoteQty) + " baseQty=" + n(baseQty) + " effectivePrice="
            + n(effective) + " submitQty=" + n(sendQty) + " submitQuantityUnit=" + (quoteBuy ? "quote" : "base");
    // A quantity that could not be worked out has ended up as 0 and stops here, while the old
    // order still rests.
    if (!(sendQty > 0) || !(trigger > 0))
        co_return OrderResult::fail(withPlatform("platform_conditional_order_missing_trigger_price_cannot_modify_tpsl", platform),
                                    platform, QStringLiteral("okx-spot-open-order-tpsl-rebuild-missing-context"), Json(row))
            .withDelivery(OrderDelivery::notSent);
    // As with swaps, a given 0 clears the leg and no value keeps the one the row shows.
    double tp = tpIn ? *tpIn : R::resolveInlineTakeProfitPrice(row);
    double sl = slIn ? *slIn : R::resolveInlineStopLossPrice(row);
    const QString groupKey = spotAlgoLogicalGroupKey(row);
    // Decided with the new legs, not the old ones: an OCO pair that loses its tp is placed again
    // as CONDITIONAL with the sl alone.
    QString kind = rebuildSpotAlgoKind(row, sl, tp);
    // A conditional pair is placed as OCO: a conditional order carries one leg only.
    if (kind == QLatin1String("CONDITIONAL") && tp > 0 && sl > 0)
        kind = QStringLiteral("OCO");
    // Tells a moved trigger from a changed leg; the two mean different things for the kinds below.
    const bool moved = overrideTrigger && *overrideTrigger > 0;
    // An OCO pair has no trigger of its own to move: refused while it still rests.
    if (moved && kind == QLatin1String("OCO"))
        co_return OrderResult::fail(lookUpText(QStringLiteral("chart_trade_line_only_supports_limit_order_modify")),
                                    platform, QStringLiteral("type-not-supported"), Json(row))
            .withDelivery(OrderDelivery::notSent);
    // A one-sided conditional order triggers at its leg: the new TP or SL is its trigger, and a moved
    // trigger moves that leg.
    if (kind == QLatin1String("CONDITIONAL")) {
        // Example: a conditional order with tp 110 whose line is moved to 115 gets tp 115 and a
        // trigger of 115.
        if (moved)
            (tp > 0 ? tp : sl) = *overrideTrigger;
        // A conditional order has at least one leg here, since rebuildSpotAlgoKind calls a row
        // without legs TRIGGER. With tp 0 and sl 90 the trigger is 90.
        trigger = tp > 0 ? tp : sl;
    }
    // Worked out after the kind is final, so that a pair turned into OCO also shows as OCO.
    const QString rawType = optimisticSpotRawType(kind, row);

    OrderRequest r;
    r.platform = platform;
    r.symbol = symbol;
    r.marketType = OrderMarketType::spot;
    r.side = side;
    r.type = type;
    r.quantity = sendQty;
    r.quantityUnit = quoteBuy ? OrderQuantityUnit::quote : OrderQuantityUnit::base;
    // An order counted in quote units says nothing of its price, so the price used for the
    // conversion goes along.
    if (quoteBuy)
        r.referencePrice = effective;
    if (type == OrderTypeKind::limitStopLoss && orderPrice > 0)
        r.price = orderPrice;
    // An OCO write carries no trigger of its own, but a spot algo order is refused without one.
    r.triggerPrice = trigger;
    // A new client id of its own: an unknown outcome is looked up by it, and the old order's id names
    // a cancelled order.
    const QString clientAlgoId = buildOkxFuturesRebuildClientAlgoId(row);
    // The same id goes into the request and its extras, and placedAlgoIds falls back to it, so the
    // local row and the exchange know the order by one name.
    r.clientOrderId = clientAlgoId;
    R::setText(r.extra, "okxOrderKind", kind);
    r.extra["triggerPriceType"] = "last";
    R::setText(r.extra, "clientAlgoId", clientAlgoId);
    // The trigger alone does not say which side it protects, so the type has to name it.
    if (kind == QLatin1String("CONDITIONAL"))
        r.extra["algoOrderType"] = tp > 0 ? "TAKE_PROFIT_MARKET" : "STOP_MARKET";
    if (const double tick = R::present(row, "okxTickSz") ? R::num(row, "okxTickSz") : R::num(row, "tickSz"); tick > 0)
        r.extra["okxTickSz"] = tick;
    // The leg of a conditional order is already its trigger; giving it here as well would state it
    // twice.
    if (kind != QLatin1String("CONDITIONAL")) {
        if (tp > 0)
            r.extra["tp_trigger_price"] = tp;
        if (sl > 0)
            r.extra["sl_trigger_price"] = sl;
    }
    // Names the currency of the quantity, for market buys alone. It has to agree with quantityUnit
    // above, since the same number means coins in one case and money in the other.
    if (side == OrderSide::buy && type == OrderTypeKind::marketStopLoss)
        r.extra["tgtCcy"] = quoteBuy ? "quote_ccy" : "base_ccy";
    qDebug().noquote() << "[OKX][Spot][replace-algo][start] accountKey=" + accountKey + " symbol=" + symbol + " kind="
            + kind + " trigger=" + n(trigger) + " tp=" + n(tp) + " sl=" + n(sl) + " groupKey=" + groupKey;
    const OrderResult submit = co_await cancelThenPlaceOkxSpotReplacement(account, accountKey, row, r, QStringLiteral("rebuild"),
                                                                          "platform_algo_order_submit_failed");
    // On a failure the local list is left as it is here; the shared step has asked for a new
    // reading where one is needed.
    if (!submit.success)
        co_return submit;
    const auto [newAlgoId, newClientAlgoId] = placedAlgoIds(submit, clientAlgoId);
    const bool market = type == OrderTypeKind::marketStopLoss;
    const qint64 now = svc.epochNowMs();
    // A copy of the old row, so symbol, side and quantity carry over and only what changed is
    // written below.
    OrderRow next = row;
    R::setText(next, "accountKey", accountKey);
    R::setText(next, "platform", platform);
    // Keeps the group on the new row. Its ids are new, so the group is what lets
    // resolveLatestOkxSpotOpenOrder find it from an older row.
    if (!groupKey.isEmpty())
        R::setText(next, "groupKey", groupKey);
    // The algo id is stored as the order id too, the sign by which the row is told from an
    // ordinary order.
    if (!newAlgoId.isEmpty()) {
        R::setText(next, "algoId", newAlgoId);
        R::setText(next, "orderId", newAlgoId);
    }
    for (auto k : {"clientAlgoId", "algoClOrdId", "clientOrderId"})
        R::setText(next, k, newClientAlgoId);
    // A market order shows 0 in all five spellings, so the old price does not linger in one of
    // them.
    for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
        next[k] = market ? 0.0 : orderPrice;
    for (auto k : {"stopPrice", "triggerPrice"})
        next[k] = trigger;
    next["status"] = "LIVE";
    R::setText(next, "statusLabel", lookUpText(QStringLiteral("waiting_trigger_label")));
    next["isPlan"] = true;
    next["isAlgo"] = true;
    for (auto k : {"type", "ordType", "orderType"})
        R::setText(next, k, rawType);
    // Example: "OCO" is stored as "oco". originalSpotAlgoKind asks planType first, so the next
    // change starts from the kind settled here.
    R::setText(next, "planType", kind.toLower());
    // Missing legs are written as 0, over whatever the copied row had.
    for (auto k : {"takeProfitPrice", "tp", "tpTriggerPx"})
        next[k] = tp > 0 ? tp : 0.0;
    next["tpOrdPx"] = tp > 0 ? -1 : 0;
    next["tpOrdKind"] = "condition";
    next["tpTriggerPxType"] = "last";
    next["slTriggerPxType"] = "last";
    for (auto k : {"stopLossPrice", "sl", "slTriggerPx"})
        next[k] = sl > 0 ? sl : 0.0;
    next["slOrdPx"] = sl > 0 ? -1 : 0;
    // The new time makes this the newest row of its group, and the newest is what later lookups
    // pick.
    next["time"] = now;
    next["updateTime"] = now;
    next["__localOptimisticAmend"] = true;
    // The old order and any other row of its group go; the new one stands in their place.
    OrderRows kept;
    for (const OrderRow& listed : svc.spotOpenOrders().accountRows(accountKey)) {
        const bool okxRow = R::isPlatform(listed, "OKX");
        // Matched by identity and by group: the first drops a row without a group, the second
        // drops rows left from earlier replacements. Rows of other platforms stay.
        if (okxRow && (OrderRowRules::isSameOkxOrderIdentity(listed, row)
                       || (!groupKey.isEmpty() && svc.cancels().resolveOrderGroupKey(listed) == groupKey)))
            continue;
        kept.push_back(listed);
    }
    // The old rows go before the new one comes in. The new row shares their group, so a filter run
    // after the upsert would remove it too.
    svc.lists().replaceByAccount(svc.mutableSpotOpenOrders(), accountKey, std::move(kept));
    svc.lists().markOrderWrite(accountKey, now);
    svc.lists().clearRecentSuppressedOpenOrder(accountKey, next);
    svc.lists().upsertOrderByAccount(svc.mutableSpotOpenOrders(), accountKey, next);
    co_return submit;
}

// --- the trade-line rules' calls ---

QCoro::Task<std::optional<OrderResult>> OkxTradeLines::modifyTpSl(TradeLineTpSlChange c)
{
    // Spot is asked first and without a look at isPosition. Of the swap rows, positions and open
    // orders have paths of their own because a position has to find the order that holds its leg.
    if (!c.isFutures)
        co_return co_await modifyOkxSpotOpenOrderTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row,
                                                                  c.symbol, c.newPrice);
    if (c.isPosition)
        co_return co_await modifyOkxPositionTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row, c.symbol,
                                                             c.newPrice);
    co_return co_await modifyOkxOpenOrderTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row, c.symbol,
                                                          c.newPrice);
}

QCoro::Task<std::optional<OrderResult>> OkxTradeLines::clearTpSl(TradeLineTpSlChange c)
{
    // A position's leg goes by setting it to 0 (an order left without legs is cancelled). A spot order's leg
    // is cleared through its own TP/SL change, not here.
    if (c.isFutures && c.isPosition)
        co_return co_await modifyOkxPositionTpSlByAccountKey(c.account, c.accountKey, c.isTakeProfit, c.row, c.symbol,
                                                             0);
    // An open order's leg goes through the order's own TP/SL change: the cleared leg at 0, the other kept.
    if (c.isFutures) {
        // The value 0 and no value are different here: 0 clears the leg, no value keeps it. The
        // stop loss stands before the symbol and the take profit after it.
        const std::optional<double> cleared = 0.0;
        co_return co_await updateOkxOpenOrderTpSlByAccountKey(c.accountKey, c.row,
                                                              c.isTakeProfit ? std::nullopt : cleared, c.symbol,
                                                              c.isTakeProfit ? cleared : std::nullopt);
    }
    // No value means that nothing was done here, not that the clear succeeded.
    co_return std::nullopt;
}

QCoro::Task<std::optional<OrderResult>> OkxTradeLines::modifyLimit(TradeLineLimitModifyContext c)
{
    co_return co_await modifyOkxTradeLineLimitOrder(c);
}

// Writes its finding into the context, where modifyOkxTradeLineLimitOrder reads it, and returns
// the same. It has to run before modifyLimit.
bool OkxTradeLines::markTriggerOrder(TradeLineLimitModifyContext& c) const
{
    c.isOkxSpotTrigger = !c.isFutures && isOkxSpotTriggerMainOrder(c.order);
    return c.isOkxSpotTrigger;
}

void OkxTradeLines::addClosePositionOptions(JsonObject& options, bool, bool quantityInContracts) const
{
    // The key is left out rather than set to false when the quantity is not in contracts.
    if (quantityInContracts)
        options["okxQuantityInContract"] = true;
}

// A swap row counts contracts; the order's quantity is in the base coin unless it says otherwise.
std::optional<double> OkxTradeLines::openedQuantityOnRow(OrderRow& row, bool found, const OrderRequest& request,
                                                         double quantity) const
{
    // The flag in the request's extras is what tells the unit that was sent; an absent one means
    // the base coin.
    const bool sentInContracts = JsonRead::asBool(JsonRead::field(Json(request.extra), "okxQuantityInContract"));
    const QString held = OrderRowRules::trimmed(row, "qtyUnit").toLower();
    // A row that exists keeps its own unit and the new amount is converted to it. A new row simply
    // takes the unit of the request, so it needs no conversion.
    const bool rowInContracts = found ? held == QLatin1String("contract") : sentInContracts;
    double added = quantity;
    if (rowInContracts != sentInContracts) {
        // The base amount of one contract. With a value of 0.1, 3 contracts sent add 0.3 to a row
        // in base units, and 0.3 sent in base units adds 3 to a row in contracts.
        const double contractValue = OrderRowRules::num(row, "contractValue");
        // Without a contract value the amount cannot be converted, and adding it as it is would
        // mix two units. No value says so, and the row is unchanged.
        if (!(contractValue > 0))
            return std::nullopt;
        added = sentInContracts ? quantity * contractValue : quantity / contractValue;
    }
    // The unit is recorded on a new row, so that the next order added to it is converted against
    // the right one.
    if (!found)
        OrderRowRules::setText(row, "qtyUnit", sentInContracts ? QStringLiteral("contract") : QStringLiteral("base"));
    return added;
}

} // namespace morvi
