/*
 * Changes rows already held in the order lists so that a new TP/SL shows at once, and keeps a set
 * of order ids that tells whether a row can concern the amend memory. The optimistic updates share
 * one path: find the account's row, copy it, alter the copy and put it back under the same row id.
 * Positions are found by symbol and side, open orders by their ids. When no row matches, the
 * update is logged and dropped. The id set is filled by noteOrderMemoryIds and read by
 * orderMemoryTouches, which answers true whenever it cannot rule a row out.
 */
#include "common/services/order/order_tpsl_rows.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_exchange.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_exchange.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/services/order_service.h"
#include "common/services/order/trade_line_log.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"

namespace morvi {

namespace R = OrderRowRules;
namespace TL = TradeLineModifyRules;

namespace {

using trade_line_log::n;

} // namespace

// Leaves the row as it is unless the request is a futures order that closes, is conditional and
// has a trigger above zero. A closePosition entry in extra makes it closing only if it holds the
// boolean true, so a text "true" does not count.
void OrderTpSlRows::markPendingProtectiveLeg(OrderRow& row, const OrderRequest& request)
{
    const auto* close = request.extra.if_contains("closePosition");
    const bool closing = request.reduceOnly.value_or(false) || (close && close->is_bool() && close->get_bool());
    const bool conditional = request.type == OrderTypeKind::marketStopLoss || request.type == OrderTypeKind::limitStopLoss;
    if (!request.isFutures() || !closing || !conditional || !(request.triggerPrice.value_or(0) > 0))
        return;
    row[close ? "closePosition" : "reduceOnly"] = true;
    const QString kind = R::text(request.extra, "algoOrderType").trimmed().toUpper();
    if (!kind.isEmpty())
        R::setText(row, "algoOrderType", kind);
    if (const QString cid = R::text(request.extra, "clientAlgoId").trimmed(); !cid.isEmpty())
        R::setText(row, "clientAlgoId", cid);
    // Without a named kind a closing trigger is read against the market: above a long's price it takes profit.
    const double trigger = *request.triggerPrice;
    // With no reference price the market is 0, the comparison below is skipped and an unnamed leg
    // counts as a stop loss.
    const double market = request.referencePrice.value_or(0);
    // The request is known to close by now, so a sell can only be closing a long and a buy a
    // short.
    const bool closesLong = request.side == OrderSide::sell;
    // With a market of 100 and a trigger of 110, a closing sell gives takeProfitPrice and a
    // closing buy gives stopLossPrice. A named kind decides alone, whatever the prices are.
    const bool takeProfit = kind.isEmpty() ? market > 0 && (closesLong ? trigger > market : trigger < market)
                                           : kind.contains(QLatin1String("TAKE_PROFIT"));
    row[takeProfit ? "takeProfitPrice" : "stopLossPrice"] = trigger;
}

// --- cue memory writers of amends ---

namespace {

// A key added here must also go into isMemoryIdKey under its length, or the static_assert below
// stops the build. The assert does not check the other direction.
constexpr std::string_view kMemoryIdKeys[] = {"orderId",  "clientOrderId", "orderLinkId", "algoId", "clientAlgoId",
                                              "ordId",    "clOrdId",       "algoClOrdId", "planId", "id",
                                              "clientOid"};

// Switching on the length first leaves at most two text comparisons per field name, which matters
// because orderMemoryTouches asks this for the fields of a whole row.
constexpr bool isMemoryIdKey(std::string_view key)
{
    switch (key.size()) {
    case 2: return key == "id";
    case 5: return key == "ordId";
    case 6: return key == "algoId" || key == "planId";
    case 7: return key == "orderId" || key == "clOrdId";
    case 9: return key == "clientOid";
    case 11: return key == "orderLinkId" || key == "algoClOrdId";
    case 12: return key == "clientAlgoId";
    case 13: return key == "clientOrderId";
    default: return false;
    }
}
static_assert(std::all_of(std::begin(kMemoryIdKeys), std::end(kMemoryIdKeys), isMemoryIdKey));

// The id as the memory keys hold it (trimmed text), without building a QString for plain texts.
std::string_view idView(const Json& v, char (&buf)[32])
{
    // The view points into the Json value itself, so it is valid only while that value lives
    // unchanged. Only spaces and tabs are trimmed.
    if (v.is_string()) {
        std::string_view s(v.get_string().data(), v.get_string().size());
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        return s;
    }
    // The digits are written into the caller's buffer, and the next call with the same buffer
    // overwrites them. A 64-bit integer needs at most 20 characters, so 32 are enough. The number
    // 12345 and the text "12345" give the same id.
    if (v.is_int64() || v.is_uint64()) {
        const auto [end, ec] = v.is_int64() ? std::to_chars(buf, buf + sizeof buf, v.get_int64())
                                            : std::to_chars(buf, buf + sizeof buf, v.get_uint64());
        return ec == std::errc() ? std::string_view(buf, std::size_t(end - buf)) : std::string_view();
    }
    // Null, booleans, doubles, arrays and objects give an empty view, just as a blank text does.
    // Callers tell these apart by looking at the value's kind.
    return {};
}

} // namespace

// Stores every id the row carries, so a later row that has only one of them is still recognised.
// The set does not keep the field name: an id noted from orderId also matches the same text under
// clientOrderId. Values idView cannot read are stored through their trimmed text instead.
void OrderTpSlRows::noteOrderMemoryIds(const OrderRow& row)
{
    char buf[32];
    for (std::string_view k : kMemoryIdKeys)
        if (const Json* v = R::get(row, k)) {
            const std::string_view id = idView(*v, buf);
            if (!id.empty())
                m_orderMemoryIds.emplace(id);
            else if (!v->is_null() && !v->is_string())
                m_orderMemoryIds.emplace(R::trimmed(row, k).toStdString());
        }
}

// False means that no amend memory can concern the row; true means only that one may. Each
// doubtful case must therefore end in true, since a wrong false would hide a remembered price.
bool OrderTpSlRows::orderMemoryTouches(const OrderRow& row) const
{
    if (!svc.lists().holdsOrderPriceMemories())
        return false;
    // Rows keyed by their group are remembered under it too, which no id tells.
    const OrderRowExchange* exchange = orderRowExchangeOf(row);
    if (m_orderMemoryIds.empty() || (exchange && exchange->keysOrdersByGroup()))
        return true;
    char buf[32];
    bool anyId = false;
    // One pass over the row's fields (the outcome does not depend on the order of the id keys).
    for (const auto& field : row) {
        const std::string_view key(field.key().data(), field.key().size());
        if (!isMemoryIdKey(key))
            continue;
        const Json* v = &field.value();
        if (v->is_null())
            continue;
        const std::string_view id = idView(*v, buf);
        if (id.empty() && !v->is_string())
            return true;  // an id of another kind: build the keys
        // A blank text is no id and must not set anyId, or a row with nothing but blank ids would
        // be ruled out.
        if (id.empty())
            continue;
        anyId = true;
        // IdHash and equal_to are transparent, so the look-up takes the view without building a
        // std::string.
        if (m_orderMemoryIds.find(id) != m_orderMemoryIds.end())
            return true;
    }
    // With "77" in the set, a row whose only id is "78" gives false, while a row without an id
    // gives true because nothing rules it out.
    return !anyId;
}

void OrderTpSlRows::rememberRecentAmendedOpenOrderPrice(const QString& accountKey, const OrderRow& row, double price)
{
    // Written as a negation so that NaN is refused along with zero and negative prices.
    if (accountKey.isEmpty() || !(price > 0))
        return;
    const QString key = R::resolveOpenOrderAudioKey(accountKey, row);
    const qint64 now = svc.epochNowMs();
    svc.lists().rememberAmendedOpenOrderPrice(key, price, now);
    // The ids must be noted with the price. Otherwise, once the set holds another order's ids,
    // orderMemoryTouches would answer false for this row.
    noteOrderMemoryIds(row);
}

void OrderTpSlRows::clearRecentAmendedOpenOrderPriceCue(const QString& accountKey, const OrderRow& row)
{
    if (accountKey.isEmpty())
        return;
    // The key has to be built in the same way as in rememberRecentAmendedOpenOrderPrice, or the
    // entry would not be found. The noted ids stay in the set, where a left-over id can only turn
    // an answer to true.
    const QString key = R::resolveOpenOrderAudioKey(accountKey, row);
    svc.lists().forgetAmendedOpenOrderPrice(key);
}

// --- optimistic TP/SL rows ---

void OrderTpSlRows::optimisticallyUpdateFuturesPositionTpSl(const QString& accountKey, const OrderRow& positionRow,
                                                           std::optional<double> stopLossPrice,
                                                           std::optional<double> takeProfitPrice)
{
    // An absent price leaves that leg alone, so with both absent there is nothing to write.
    if (!stopLossPrice && !takeProfitPrice)
        return;
    const QString sym = GeneralUtils::normalizeSymbolPair(R::text(positionRow, "symbol")).toUpper();
    // Both sides of the comparison go through the same resolver, because rows may state the side
    // in positionSide or in side.
    const QString side = R::resolvePositionKeySide(R::text(positionRow, "positionSide"), R::text(positionRow, "side"));
    OrderRowList& list = svc.mutableFuturesPositions();
    const auto keyOf = [](const OrderRow& r) {
        return GeneralUtils::normalizeSymbolPair(R::text(r, "symbol")).toUpper();
    };
    std::optional<OrderRowList::RowId> id;
    // The first match wins. When the given row resolves to no side, the symbol alone decides, so
    // the first position of that symbol is taken.
    for (auto at = list.accountRows(accountKey).begin(); at != list.accountRows(accountKey).end(); ++at)
        if (keyOf(*at) == sym
            && (side.isEmpty() || R::resolvePositionKeySide(R::text(*at, "positionSide"), R::text(*at, "side")) == side)) {
            id = at.id();
            break;
        }
    if (!id) {
        QStringList candidates;
        for (const OrderRow& r : list.accountRows(accountKey)) {
            // The candidates only serve the log line, so eight of them are enough.
            if (candidates.size() >= 8)
                break;
            candidates << keyOf(r) + QLatin1Char('/') + R::resolvePositionKeySide(R::text(r, "positionSide"), R::text(r, "side"));
        }
        qDebug().noquote() << "[TradeLine][debug][position-optimistic][miss] accountKey=" + accountKey + " target=" + sym
                + "/" + side + " tp=" + (takeProfitPrice ? n(*takeProfitPrice) : QString()) + " sl="
                + (stopLossPrice ? n(*stopLossPrice) : QString()) + " candidates=[" + candidates.join(u',') + "]";
        return;
    }
    // The setters work on a copy; the listed row changes only when replaceRow gets the finished
    // one.
    OrderRow row = *list.row(*id);
    if (takeProfitPrice)
        R::setPositionTakeProfitPrice(row, *takeProfitPrice);
    if (stopLossPrice)
        R::setPositionStopLossPrice(row, *stopLossPrice);
    qDebug().noquote() << "[TradeLine][debug][position-optimistic][apply] accountKey=" + accountKey + " symbol="
            + R::text(row, "symbol") + " side=" + R::firstPresentText(row, {"positionSide", "side"})
            + " tp=" + R::firstPresentText(row, {"takeProfitPrice", "tpOrdPx"})
            + " sl=" + R::firstPresentText(row, {"stopLossPrice", "slTriggerPx"});
    svc.wsMarkPositionUpdated(accountKey);
    // In the row's place: the row is the same position, and the list's stages (the cue players among
    // them) are for rows the exchange sends.
    list.replaceRow(*id, std::move(row));
}

namespace {

// The ids that can identify an open order, each read under either of its spellings where it has
// two.
struct TargetIds
{
    QString orderId, clientOrderId, algoId, clientAlgoId;
    static TargetIds of(const OrderRow& r)
    {
        return {R::firstNonEmptyTrimmed(r, {"orderId", "ordId"}), R::firstNonEmptyTrimmed(r, {"clientOrderId", "clOrdId"}),
                R::trimmed(r, "algoId"), R::firstNonEmptyTrimmed(r, {"clientAlgoId", "algoClOrdId"})};
    }
    bool matches(const TargetIds& o) const
    {
        // One equal id is enough, and like is compared only with like. The empty checks are
        // essential: without them two rows that both lack an algoId would count as the same order.
        return (!orderId.isEmpty() && orderId == o.orderId) || (!clientOrderId.isEmpty() && clientOrderId == o.clientOrderId)
            || (!algoId.isEmpty() && algoId == o.algoId) || (!clientAlgoId.isEmpty() && clientAlgoId == o.clientAlgoId);
    }
};

// Copies the TP/SL into the first attached entry that carries each leg.
void applyAttachedTpSl(OrderRow& row, std::optional<double> sl, std::optional<double> tp, bool spot)
{
    const Json* v = R::get(row, "attachAlgoOrds");
    if (!v || !v->is_array() || v->get_array().empty())
        return;
    const OrderRowExchange* exchange = orderRowExchangeOf(row);
    // The array is rebuilt entry by entry in its old order, and entries that are not objects are
    // carried over unchanged.
    JsonArray out;
    bool tpTaken = false;
    bool slTaken = false;
    for (const Json& e : v->get_array()) {
        if (!e.is_object()) {
            out.push_back(e);
            continue;
        }
        JsonObject c = e.get_object();
        // For spot the id is dropped from every object entry, including those whose prices stay
        // the same.
        if (spot)
            c.erase("attachAlgoId");
        // One entry may carry both legs, so this block and the stop loss block can both act on it.
        // The taken flag is set even when the leg is cleared, so a later entry with the same leg
        // keeps its values.
        if (tp && !tpTaken && TL::hasOkxTpAttachForLocalUpdate(c)) {
            tpTaken = true;
            if (*tp > 0) {
                if (exchange && exchange->isLimitTakeProfitAttach(c)) {
                    // A limit take profit holds its price in tpOrdPx, and the trigger follows only
                    // if one was set. With a new price of 120, an entry with trigger 118 gets 120
                    // in both fields, and one without a trigger gets it in tpOrdPx alone.
                    const bool trig = R::num(c, "tpTriggerPx") > 0;
                    c["tpOrdPx"] = *tp;
                    if (trig)
                        c["tpTriggerPx"] = *tp;
                } else {
                    c["tpTriggerPx"] = *tp;
                    // Filled in only when missing, so an order price already in the entry is kept.
                    if (!R::present(c, "tpOrdPx"))
                        c["tpOrdPx"] = "-1";
                }
            } else {
                // A price of zero or below clears the leg by writing zeros; the fields themselves
                // stay in the entry.
                c["tpOrdPx"] = 0;
                c["tpTriggerPx"] = 0;
            }
        }
        if (sl && !slTaken && TL::hasOkxSlAttachForLocalUpdate(c)) {
            slTaken = true;
            if (*sl > 0) {
                c["slTriggerPx"] = *sl;
                if (!R::present(c, "slOrdPx"))
                    c["slOrdPx"] = "-1";
                if (!R::present(c, "slTriggerPxType"))
                    c["slTriggerPxType"] = "last";
            } else {
                c["slTriggerPx"] = 0;
                c["slOrdPx"] = 0;
            }
        }
        out.push_back(Json(std::move(c)));
    }
    row["attachAlgoOrds"] = Json(std::move(out));
}

} // namespace

// Common path of the futures and spot updates. An absent price leaves a leg untouched, while zero
// is passed on and clears it in the attached entries. The stop loss comes before the take profit,
// and both have the same type, so swapped arguments would still compile.
static void optimisticOpenOrderUpdate(OrderRowList& list, bool spot, const QString& accountKey,
                                      const OrderRow& ref, std::optional<double> sl, std::optional<double> tp)
{
    if (!sl && !tp)
        return;
    const TargetIds target = TargetIds::of(ref);
    const QString tag = spot ? QStringLiteral("[TradeLine][modify-tpsl][spot-local-update]")
                             : QStringLiteral("[TradeLine][modify-tpsl][local-update]");
    std::optional<OrderRowList::RowId> id;
    for (auto at = list.accountRows(accountKey).begin(); at != list.accountRows(accountKey).end(); ++at)
        if (target.matches(TargetIds::of(*at))) {
            id = at.id();
            break;
        }
    if (!id) {
        qDebug().noquote() << tag + "[miss] accountKey=" + accountKey + " targetOrderId=" + target.orderId
                + " targetClientOrderId=" + target.clientOrderId + " targetAlgoId=" + target.algoId
                + " targetClientAlgoId=" + target.clientAlgoId + " takeProfitPrice=" + (tp ? n(*tp) : QString())
                + " stopLossPrice=" + (sl ? n(*sl) : QString());
        return;
    }
    OrderRow row = *list.row(*id);
    const auto legs = [](const OrderRow& r) {
        return " tpTriggerPx=" + R::text(r, "tpTriggerPx") + " tpOrdPx=" + R::text(r, "tpOrdPx")
            + " slTriggerPx=" + R::text(r, "slTriggerPx") + " slOrdPx=" + R::text(r, "slOrdPx");
    };
    // Has to be logged before the changes below, since it shows the row's old prices next to the
    // requested ones.
    if (!spot)
        qDebug().noquote() << tag + "[before] accountKey=" + accountKey + " orderId=" + R::text(row, "orderId")
                + " algoId=" + R::text(row, "algoId") + " typeLabel=" + R::text(row, "typeLabel")
                + " tp=" + R::firstPresentText(row, {"takeProfitPrice", "tp"})
                + " sl=" + R::firstPresentText(row, {"stopLossPrice", "sl"}) + legs(row)
                + " takeProfitPrice=" + (tp ? n(*tp) : QString()) + " stopLossPrice=" + (sl ? n(*sl) : QString());
    // Futures rows also take over the amend mark and the times of the passed row. A time missing
    // there leaves the listed row's own value in place.
    if (!spot) {
        if (R::isTrue(ref, "__localOptimisticAmend"))
            row["__localOptimisticAmend"] = true;
        for (auto k : {"time", "updateTime"})
            if (R::present(ref, k))
                row[k] = *R::get(ref, k);
    }
    if (tp)
        R::applyTakeProfitPriceToOpenOrderRow(row, *tp);
    if (sl)
        R::applyStopLossPriceToOpenOrderRow(row, *sl);
    // The row's own fields and its attachAlgoOrds entries both hold TP/SL prices, so both are
    // updated before the row goes back.
    applyAttachedTpSl(row, sl, tp, spot);
    qDebug().noquote() << tag + "[after] accountKey=" + accountKey + " orderId=" + R::text(row, "orderId")
            + " algoId=" + R::text(row, "algoId") + " typeLabel=" + R::text(row, "typeLabel")
            + " tp=" + R::firstPresentText(row, {"takeProfitPrice", "tp"})
            + " sl=" + R::firstPresentText(row, {"stopLossPrice", "sl"}) + legs(row);
    list.replaceRow(*id, std::move(row));
}

void OrderTpSlRows::optimisticallyUpdateFuturesOpenOrderTpSl(const QString& accountKey, const OrderRow& openOrderRow,
                                                            std::optional<double> stopLossPrice,
                                                            std::optional<double> takeProfitPrice)
{
    optimisticOpenOrderUpdate(svc.mutableFuturesOpenOrders(), false, accountKey, openOrderRow, stopLossPrice, takeProfitPrice);
}

void OrderTpSlRows::optimisticallyUpdateSpotOpenOrderTpSl(const QString& accountKey, const OrderRow& openOrderRow,
                                                         std::optional<double> stopLossPrice,
                                                         std::optional<double> takeProfitPrice)
{
    optimisticOpenOrderUpdate(svc.mutableSpotOpenOrders(), true, accountKey, openOrderRow, stopLossPrice, takeProfitPrice);
}

} // namespace morvi
