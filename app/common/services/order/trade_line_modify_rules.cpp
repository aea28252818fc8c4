/*
 * Answers the questions that arise while a trade line is moved: what kind of order a row is, how
 * much of it is left, which rows belong together and what a reply means. The functions read order
 * rows and exchange replies through the row rules and the Json readers, and keep no state between
 * calls. Before a change they classify the row and build the extra fields of the request;
 * afterwards they pull the result row out of the reply, decide whether another route may be tried,
 * and word the failure when a cancelled order or a group leg was not placed. Texts shown to the
 * user come from the translation lookup.
 */
#include "common/services/order/trade_line_modify_rules.h"

#include <array>
#include <cmath>
#include <limits>

#include <QRegularExpression>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_exchange.h"
#include "common/services/order/order_row_rules.h"
#include "common/models/trade_platform.h"

namespace morvi::TradeLineModifyRules {

namespace R = OrderRowRules;

namespace {

// The comparison is case-sensitive and the words are lower case, so callers lower the text first.
bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (text.contains(QLatin1String(w)))
            return true;
    return false;
}

// Returns the same pointer or null, so a lookup that found nothing and a value of another type are
// handled by one check. The pointer stays owned by the Json it was found in.
const Json* mapOf(const Json* v)
{
    return v && v->is_object() ? v : nullptr;
}

} // namespace

// A triggerPrice that is present wins; stopPrice is read when it is absent.
double resolveSpotExplicitTriggerPrice(const Row& row)
{
    if (R::present(row, "triggerPrice"))
        return R::num(row, "triggerPrice");
    return R::num(row, "stopPrice");
}

// Original quantity less what was executed, never negative. An order of 0.5 with 0.2 filled gives
// 0.3; a missing or non-finite quantity gives 0, the same answer as a filled order, so a caller
// cannot tell the two apart.
double remainingQuantity(const Row& row)
{
    const double qty = R::firstPositive(row, {"baseQty", "qty", "origQty"});
    const double filled = R::firstPositive(row, {"executedQty", "filledQty"});
    if (!(qty > 0) || !std::isfinite(qty))
        return 0;
    const double left = filled > 0 ? qty - filled : qty;
    // Subtracting doubles can leave a tiny residue on a fully filled order; anything up to 1e-12
    // counts as nothing left, as does a negative result.
    return left > 1e-12 ? left : 0;
}

// The flag may arrive as a boolean, a number or text, so each form is read in its own way. Text
// other than true, yes or 1 counts as false, and so does a missing field.
bool isReduceOnlyOrder(const Row& row)
{
    const Json* v = R::firstPresent(row, {"reduceOnly", "reduce_only"});
    if (!v)
        return false;
    if (v->is_bool())
        return v->get_bool();
    if (v->is_number())
        return JsonRead::asNum(*v, 0) != 0;
    const QString t = JsonRead::asStr(*v).trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("yes") || t == QLatin1String("1");
}

// Decides between limit and market from the type text, the algo type and the translated label
// together. When they agree on one word that settles it: STOP_MARKET gives marketStopLoss. When
// both words or neither appear, a positive order price decides: STOP with a price of 100 gives
// limitStopLoss, and STOP without a price gives marketStopLoss.
OrderTypeKind resolveTypeKind(bool conditional, const QString& typeText, const Row& row)
{
    if (!conditional)
        return OrderTypeKind::limit;
    const QString t = typeText.trimmed().toUpper();
    const QString label = R::trimmed(row, "typeLabel");
    const QString algo = R::upperTrimmed(row, "algoOrderType");
    const QString marketWord = lookUpText(QStringLiteral("market_keyword"));
    const QString limitWord = lookUpText(QStringLiteral("limit_keyword"));
    // The empty check matters because every string contains the empty string: a blank translation
    // would otherwise make each label look like a market order, and likewise for limit below.
    const bool marketLike = t.contains(QLatin1String("MARKET")) || algo.contains(QLatin1String("MARKET"))
        || (!marketWord.isEmpty() && label.contains(marketWord));
    const bool limitLike = t.contains(QLatin1String("LIMIT")) || algo.contains(QLatin1String("LIMIT"))
        || (!limitWord.isEmpty() && label.contains(limitWord));
    if (limitLike && !marketLike)
        return OrderTypeKind::limitStopLoss;
    if (marketLike && !limitLike)
        return OrderTypeKind::marketStopLoss;
    if (const Json* v = R::firstPresent(row, {"price", "orderPrice", "orderPx", "ordPx", "px"}); v && R::toDouble(*v) > 0)
        return OrderTypeKind::limitStopLoss;
    return t.contains(QLatin1String("LIMIT")) ? OrderTypeKind::limitStopLoss : OrderTypeKind::marketStopLoss;
}

// The row's own group key comes first, then the client and exchange ids in the listed order, so a
// row without a group key still gets a key as long as it carries one of them.
QString resolveBinanceSpotTriggerMainGroupKey(const Row& row)
{
    const QString g = R::trimmed(row, "groupKey");
    if (!g.isEmpty())
        return g;
    return R::firstNonEmptyTrimmed(row, {"clientAlgoId", "algoClOrdId", "clOrdId", "clientOrderId", "algoId", "ordId",
                                         "orderId"});
}

// Collects what a modify request carries besides price and quantity. The position side is added
// for futures alone; the rest is left to the platform's row exchange, and a platform without one
// gets no further fields.
JsonObject buildLimitOrderModifyExtra(bool isFutures, const Row& row, const QString& platform,
                                      const QString& positionSide)
{
    JsonObject out;
    const QString p = platform.trimmed().toUpper();
    const double tp = R::resolveInlineTakeProfitPrice(row);
    const double sl = R::resolveInlineStopLossPrice(row);
    // The exchange receives this as a callback and decides whether the attached TP/SL prices go
    // into the request. It captures locals by reference, so it must not be kept beyond the call.
    const auto attached = [&] {
        if (tp > 0)
            out["tp_trigger_price"] = tp;
        if (sl > 0)
            out["sl_trigger_price"] = sl;
    };
    if (isFutures && !positionSide.trimmed().isEmpty())
        R::setText(out, "positionSide", positionSide.trimmed());
    if (const OrderRowExchange* exchange = orderRowExchange(p))
        exchange->addLimitModifyExtra(isFutures, row, out, attached);
    return out;
}

// A row with a take-profit price and no stop-loss price is a take-profit order whatever its type
// says. With both prices or neither, the type text decides, and algoOrderType is preferred to type
// when present.
bool isGenericTakeProfitOrder(const Row& row)
{
    const double tp = R::resolveInlineTakeProfitPrice(row);
    const double sl = R::resolveInlineStopLossPrice(row);
    if (tp > 0 && !(sl > 0))
        return true;
    const QString type = (R::present(row, "algoOrderType") ? R::text(row, "algoOrderType") : R::text(row, "type")).trimmed().toUpper();
    return type.contains(QLatin1String("TAKE_PROFIT"));
}

// The mirror of the take-profit test; here the fallback matches any type containing STOP, such as
// STOP_MARKET or STOP_LOSS_LIMIT.
bool isGenericStopLossOrder(const Row& row)
{
    const double tp = R::resolveInlineTakeProfitPrice(row);
    const double sl = R::resolveInlineStopLossPrice(row);
    if (sl > 0 && !(tp > 0))
        return true;
    const QString type = (R::present(row, "algoOrderType") ? R::text(row, "algoOrderType") : R::text(row, "type")).trimmed().toUpper();
    return type.contains(QLatin1String("STOP"));
}

// OKX writes -1 as the order price of a leg executed at market. That value fails the
// greater-than-zero tests, so it is compared as text.
bool hasOkxTpAttachForLocalUpdate(const Row& e)
{
    return !R::trimmed(e, "tpOrdKind").isEmpty() || R::num(e, "tpTriggerPx") > 0 || R::num(e, "tpOrdPx") > 0
        || R::trimmed(e, "tpOrdPx") == QLatin1String("-1");
}

bool hasOkxSlAttachForLocalUpdate(const Row& e)
{
    return R::num(e, "slTriggerPx") > 0 || R::num(e, "slOrdPx") > 0 || R::trimmed(e, "slOrdPx") == QLatin1String("-1")
        || !R::trimmed(e, "amendPxOnTriggerType").isEmpty();
}

// Zeroes one leg in every attached entry and leaves the other leg alone. Clearing the take profit
// of an entry with tpTriggerPx 110 and slTriggerPx 90 sets the take-profit keys to 0 and keeps 90.
// A row without attached entries is not touched.
void clearProtectedTpSlAttachFields(Row& row, bool isTakeProfit)
{
    const Json* v = R::get(row, "attachAlgoOrds");
    if (!v || !v->is_array() || v->get_array().empty())
        return;
    JsonArray out;
    for (const Json& e : v->get_array()) {
        // Entries that are not objects are carried over unchanged, so the array keeps its length
        // and order.
        if (!e.is_object()) {
            out.push_back(e);
            continue;
        }
        JsonObject c = e.get_object();
        static const std::array<const char*, 4> tpKeys{"tpTriggerPx", "tpOrdPx", "takeProfit", "tpPx"};
        static const std::array<const char*, 4> slKeys{"slTriggerPx", "slOrdPx", "stopLoss", "slPx"};
        const auto& keys = isTakeProfit ? tpKeys : slKeys;
        bool has = isTakeProfit && c.contains("tpOrdKind");
        for (const char* k : keys)
            has = has || c.contains(k);
        // Once an entry has the leg, all four spellings are written as 0, including those it
        // lacked, so a reader finds 0 under whichever key it looks at.
        if (has)
            for (const char* k : keys)
                c[k] = 0;
        out.push_back(Json(std::move(c)));
    }
    // Assigned after the loop because v points into this row, and replacing the array earlier
    // would invalidate the iteration.
    row["attachAlgoOrds"] = Json(std::move(out));
}

// True when the failure says the request was not understood or, without an object reply, that the
// connection failed. A refusal on the order's own merits, such as insufficient balance, gives
// false, so it is not taken as a reason to send the change another way.
bool shouldFallbackToGenericLimitModify(const OrderResult& s)
{
    if (s.success)
        return false;
    if (s.raw && s.raw->is_object()) {
        const Json* error = JsonRead::find(*s.raw, "error");
        const Json* status = JsonRead::find(*s.raw, "status");
        // A reply with neither an error nor a status gives no evidence of an unsupported request,
        // so there is no fallback.
        if ((!error || error->is_null()) && (!status || status->is_null()))
            return false;
        QString e;
        if (error && error->is_object())
            e = (JsonRead::str(*error, "code") + QLatin1Char(' ')
                 + (JsonRead::has(*error, "msg") ? JsonRead::str(*error, "msg") : JsonRead::str(*error, "message")))
                    .toLower();
        return containsAny(e, {"unknown method", "unsupported", "not supported", "invalid request", "invalid message",
                               "unknown variant"});
    }
    // Without a reply: no failure text at all, or one about the socket itself.
    const QString m = s.message.value_or(QString()).trimmed().toLower();
    if (m.isEmpty())
        return true;
    // The adapters' messages may be translated, so they are compared with the current
    // translations, both lowered; an empty translation is skipped because it would match any
    // message.
    for (const char* key : {"order_ws_url_not_configured_keyword", "order_ws_stream_not_established_keyword"}) {
        const QString word = lookUpText(QString::fromLatin1(key)).toLower();
        if (!word.isEmpty() && m.contains(word))
            return true;
    }
    return containsAny(m, {"socket", "connection", "handshake", "websocket", "unknown method", "unsupported",
                           "not supported", "invalid request", "invalid message", "unknown variant"});
}

// For spot, the new order sits one level deeper, under newOrderResponse; when that is missing, and
// for futures, the result object itself is the row. An empty row means the reply held no usable
// result.
Row extractBinanceWsModifyResultRow(const std::optional<Json>& raw, bool isFutures)
{
    if (!raw || !raw->is_object())
        return {};
    const Json* result = mapOf(JsonRead::find(*raw, "result"));
    if (!result)
        return {};
    if (!isFutures)
        if (const Json* n = mapOf(JsonRead::find(*result, "newOrderResponse")))
            return n->get_object();
    return result->get_object();
}

// Tries result, then data as an object, then the first element of data as an array. If none fits,
// the whole reply is returned, so a non-empty row does not prove that an order was placed.
Row extractBinanceTpSlSubmitResultRow(const std::optional<Json>& raw)
{
    if (!raw || !raw->is_object())
        return {};
    if (const Json* r = mapOf(JsonRead::find(*raw, "result")))
        return r->get_object();
    const Json* data = JsonRead::find(*raw, "data");
    if (const Json* d = mapOf(data))
        return d->get_object();
    if (data && data->is_array() && !data->get_array().empty() && data->get_array().front().is_object())
        return data->get_array().front().get_object();
    return raw->get_object();
}

// The order's own side wins, since a TP/SL order already carries the closing side. Otherwise the
// side is the opposite of the position's: LONG gives sell and SHORT gives buy. A positionSide that
// is neither falls through to the position's side, and with nothing known the answer is sell.
OrderSide resolveBinanceTpSlCloseSide(const std::optional<Row>& position, const Row& order)
{
    const QString side = R::upperTrimmed(order, "side");
    if (side == QLatin1String("BUY"))
        return OrderSide::buy;
    if (side == QLatin1String("SELL"))
        return OrderSide::sell;
    if (position) {
        const QString ps = R::upperTrimmed(*position, "positionSide");
        if (ps == QLatin1String("LONG"))
            return OrderSide::sell;
        if (ps == QLatin1String("SHORT"))
            return OrderSide::buy;
        const QString s = R::upperTrimmed(*position, "side");
        if (s == QLatin1String("BUY"))
            return OrderSide::sell;
        if (s == QLatin1String("SELL"))
            return OrderSide::buy;
    }
    return OrderSide::sell;
}

// Both short and long spellings of the mark price are normalised; anything else, including an
// empty field, becomes CONTRACT_PRICE.
QString resolveBinanceTpSlWorkingType(const Row& order)
{
    const QString w = R::firstNonEmptyTrimmed(order, {"workingType", "triggerPriceType"}).toUpper();
    return w == QLatin1String("MARK") || w == QLatin1String("MARK_PRICE") ? QStringLiteral("MARK_PRICE")
                                                                          : QStringLiteral("CONTRACT_PRICE");
}

// A sell closes a long position, so its take profit must lie above the reference and its stop loss
// below. With a reference of 100, a long's take profit at 99 or at exactly 100 gives true, and its
// stop loss at 99 gives false. Without a positive reference or price the answer is false, meaning
// it cannot be told.
bool wouldBinanceTpSlTriggerImmediately(OrderSide closeSide, bool isTakeProfit, double reference, double newPrice)
{
    if (!(reference > 0) || !(newPrice > 0))
        return false;
    const bool longPosition = closeSide == OrderSide::sell;
    if (isTakeProfit)
        return longPosition ? newPrice <= reference : newPrice >= reference;
    return longPosition ? newPrice >= reference : newPrice <= reference;
}

QString resolveBinanceTpSlClientId(bool isTakeProfit, const std::optional<Row>&, const Row&, qint64 nowMs)
{
    // Never the replaced order's own id: Binance refuses a client id it has seen (-4116, even after
    // the cancel), which would leave the position without the leg just cancelled.
    return QStringLiteral("qv_tpsl_drag_%1_%2").arg(nowMs).arg(isTakeProfit ? QStringLiteral("tp") : QStringLiteral("sl"));
}

bool hasBinanceAlgoIdentity(const Row& order)
{
    return R::isTrue(order, "isAlgo") || !R::trimmed(order, "algoId").isEmpty()
        || !R::trimmed(order, "clientAlgoId").isEmpty();
}

// Leaves out algo ids and group keys on purpose of a narrower match: two rows meet here through
// order ids or client order ids alone.
QSet<QString> resolveBinanceSpotTriggerServerIdentityTokens(const Row& row)
{
    return R::tokensOf(row, {"orderId", "ordId", "clientOrderId", "clOrdId"});
}

bool sharesAnyBinanceSpotTriggerServerIdentity(const Row& row, const Row& reference)
{
    const auto a = resolveBinanceSpotTriggerServerIdentityTokens(row);
    const auto b = resolveBinanceSpotTriggerServerIdentityTokens(reference);
    return !a.isEmpty() && !b.isEmpty() && a.intersects(b);
}

bool sharesAnyBinanceSpotTriggerIdentity(const Row& row, const Row& reference)
{
    return R::resolveBinanceSpotTriggerIdentityTokens(row).intersects(R::resolveBinanceSpotTriggerIdentityTokens(reference));
}

// Ranks the rows competing for one trade line; the higher score wins. A row kept during a resubmit
// that shares no identity with the reference and has a time value of 500 scores -249,500, while
// one sharing both kinds of identity starts at 600,000.
qint64 scoreBinanceSpotTriggerTradeLineWinner(const Row& row, const Row& reference)
{
    qint64 score = 0;
    const bool sharesServer = sharesAnyBinanceSpotTriggerServerIdentity(row, reference);
    if (R::isTrue(row, "__localOptimisticAmend"))
        score += 1'000'000;
    if (sharesServer)
        score += 500'000;
    if (R::isTrue(row, "__preserveDuringTradeLineResubmit") && !sharesServer)
        score -= 250'000;
    if (sharesAnyBinanceSpotTriggerIdentity(row, reference))
        score += 100'000;
    // The clamp keeps the time part below 1,000,000, so between otherwise equal rows a local amend
    // outranks any difference in time.
    score += std::clamp<qint64>(R::resolveTimeValue(row), 0, 999'999);
    return score;
}

// A row without order ids or client order ids is admitted without looking at the tokens.
bool mayJoinBinanceSpotTriggerSlot(const Row& row, const QSet<QString>& tokens)
{
    if (resolveBinanceSpotTriggerServerIdentityTokens(row).isEmpty())
        return true;
    // A row with its own exchange ids joins only by an id or group key, never by the slot alone.
    QSet<QString> own = R::resolveBinanceSpotTriggerIdentityTokens(row);
    own.remove(R::resolveBinanceSpotTriggerSlotToken(row));
    return own.intersects(tokens);
}

// Strips the suffix so that the parts of one order list share a group: abc_list, abc_main, abc_tp
// and abc_sl all give abc. Rows with neither id share the constant at the end.
QString resolveBinanceSpotOrderListBaseGroupId(const Row& row)
{
    static const QRegularExpression listSuffix(QStringLiteral("_list$"));
    static const QRegularExpression legSuffix(QStringLiteral("_(main|tp|sl)$"));
    const QString list = R::trimmed(row, "listClientOrderId");
    if (!list.isEmpty())
        return QString(list).remove(listSuffix);
    const QString cid = R::trimmed(row, "clientOrderId");
    if (!cid.isEmpty())
        return QString(cid).remove(legSuffix);
    return QStringLiteral("qv_binance_spot_order_list");
}

// Attached and trigger prices are listed ahead of the plain price, so a stop-limit leg is
// represented by its trigger rather than its limit price.
double firstPositiveBinanceSpotOrderListPrice(const Row& row)
{
    return R::firstPositive(row, {"takeProfitPrice", "stopLossPrice", "tp", "sl", "tpTriggerPx", "slTriggerPx",
                                  "triggerPrice", "stopPrice", "price"});
}

namespace {

// Returns the price of the first member that fits the wanted leg, or 0. The type decides when it
// names the leg; a plain LIMIT or LIMIT_MAKER is judged by its position relative to the working
// price. For a buy at 100, a leg at 110 is the take profit and one at 90 the stop loss; for a sell
// it is the reverse. A leg at exactly 100 is neither.
double listLegPrice(const std::vector<Row>& members, const Row& working, bool workingFromMembers, bool takeProfit)
{
    const QString side = R::upperTrimmed(working, "side");
    const double workingPrice = R::resolveTradeLineOpenOrderPriceForModify(working);
    const bool buy = side == QLatin1String("BUY");
    for (const Row& m : members) {
        // When the working order is itself one of the members it is skipped, or its own prices
        // could be read as a leg.
        if (workingFromMembers && R::sameOrderKey(m, working) && R::text(m, "clientOrderId") == R::text(working, "clientOrderId"))
            continue;
        const double leg = firstPositiveBinanceSpotOrderListPrice(m);
        if (!(leg > 0))
            continue;
        const QString type = R::upperTrimmed(m, "type");
        if (takeProfit && type.contains(QLatin1String("TAKE_PROFIT")))
            return leg;
        if (!takeProfit && (type.startsWith(QLatin1String("STOP")) || type.contains(QLatin1String("STOP_LOSS"))))
            return leg;
        if ((type == QLatin1String("LIMIT_MAKER") || type == QLatin1String("LIMIT")) && workingPrice > 0 && !side.isEmpty()) {
            const bool above = leg > workingPrice;
            const bool below = leg < workingPrice;
            if (takeProfit && (buy ? above : below))
                return leg;
            if (!takeProfit && (buy ? below : above))
                return leg;
        }
    }
    return 0;
}

} // namespace

double resolveBinanceSpotOrderListTakeProfitPrice(const std::vector<Row>& members, const Row& working,
                                                  bool workingFromMembers)
{
    return listLegPrice(members, working, workingFromMembers, true);
}

double resolveBinanceSpotOrderListStopLossPrice(const std::vector<Row>& members, const Row& working,
                                                bool workingFromMembers)
{
    return listLegPrice(members, working, workingFromMembers, false);
}

// An unknown outcome means the old order may still be live, so placing the replacement could leave
// two orders. Any one of the marks is enough.
bool isCancelOutcomeUnknown(const OrderResult& cancel)
{
    if (cancel.delivery == OrderDelivery::unknown)
        return true;
    // The adapters' marks: "__delivery" "unknown", or "outcomeUnknown" true.
    return cancel.raw && cancel.raw->is_object()
        && (JsonRead::str(*cancel.raw, "__delivery") == QLatin1String("unknown")
            || JsonRead::boolean(*cancel.raw, "outcomeUnknown"));
}

// Tells an unknown remainder apart from a filled order. The amount in left is not examined: any
// value is reported as filled, so call this when nothing remains to be placed.
OrderResult notReplacedAfterCancel(const std::optional<double>& left, const QString& platform, const QString& shownPlatform)
{
    if (!left)
        return OrderResult::fail(lookUpTextWithParams(QStringLiteral("trade_line_left_unknown_not_replaced"),
                                                      {{QStringLiteral("platform"), shownPlatform}}),
                                 platform, QStringLiteral("trade-line-left-unknown-not-replaced"));
    return OrderResult::fail(lookUpText(QStringLiteral("trade_line_order_filled_not_replaced")), platform,
                             QStringLiteral("trade-line-filled-not-replaced"));
}

// Builds a failed result in every case, even if both legs went live, with one sentence per leg
// that was attempted; a leg passed as none is not mentioned.
OrderResult groupLegsReport(const QString& platform, const std::optional<OrderResult>& takeProfit,
                            const std::optional<OrderResult>& stopLoss)
{
    QStringList parts;
    bool unknown = false;
    std::optional<OrderResult> firstFailure;
    const auto say = [&](const std::optional<OrderResult>& r, const char* legKey) {
        if (!r)
            return;
        const TextParams leg{{QStringLiteral("leg"), lookUpText(QString::fromLatin1(legKey))}};
        if (r->success) {
            parts << lookUpTextWithParams(QStringLiteral("trade_line_group_leg_live"), leg);
            return;
        }
        if (!firstFailure)
            firstFailure = r;
        if (r->delivery == OrderDelivery::unknown) {
            unknown = true;
            parts << lookUpTextWithParams(QStringLiteral("trade_line_group_leg_unknown"), leg);
            return;
        }
        QString why = r->message.value_or(QString()).trimmed();
        if (why.isEmpty())
            why = lookUpText(QStringLiteral("please_retry_later"));
        TextParams refused = leg;
        refused.push_back({QStringLiteral("message"), why});
        parts << lookUpTextWithParams(QStringLiteral("trade_line_group_leg_refused"), refused);
    };
    say(takeProfit, "take_profit_label");
    say(stopLoss, "stop_loss_label");
    // The first failure, take profit before stop loss, supplies the remaining fields. An unknown
    // leg then overrides the delivery: with the take profit refused and the stop loss unknown, the
    // result is unknown, so the caller does not treat the group as definitely refused.
    OrderResult out = firstFailure.value_or(OrderResult{});
    out.success = false;
    out.platform = platform;
    out.delivery = unknown ? OrderDelivery::unknown : out.delivery;
    out.requestId = unknown ? QStringLiteral("trade-line-group-leg-outcome-unknown")
                            : QStringLiteral("trade-line-group-leg-not-placed");
    out.message = lookUpTextWithParams(QStringLiteral("trade_line_group_legs_report"),
                                       {{QStringLiteral("platform"), platform},
                                        {QStringLiteral("legs"), parts.join(QLatin1Char(' '))}});
    return out;
}

} // namespace morvi::TradeLineModifyRules
