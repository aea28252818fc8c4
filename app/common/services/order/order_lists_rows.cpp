/*
 * Writes or removes one order row at a time, and guards each write with time-stamped memories of
 * cancels, removals, amended prices and TP/SL changes. An upsert settles a pending outcome,
 * overlays remembered prices, asks the suppression checks, merges with the held row, and then
 * changes the list in place or rebuilds the account's rows through replaceByAccount. A removal
 * takes the same two routes. The remember methods fill the memories; the checks read them by keys
 * derived from the row, and many of them drop expired marks on the way. The sound and notification
 * cues depend on the same marks, so whether a mark is set before or after a row is removed decides
 * if the user hears of it.
 */
#include "common/services/order/order_lists.h"

#include "common/services/order_service.h"

#include <algorithm>
#include <cmath>

#include <QDebug>

#include "common/i18n/translation.h"
#include "common/services/audio_service.h"
#include "common/services/notification/trading_notification_publisher.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

QString numText(double v)
{
    return QString::fromStdString(formatJsNumber(v));
}

// Compares addresses, not contents: the list passed in has to be the service's own object, and a
// copy of it counts as some other list.
bool isOpenOrderList(const OrderService& s, const OrderRowList& list)
{
    return &list == &s.futuresOpenOrders() || &list == &s.spotOpenOrders();
}

// The name becomes part of the canceled-line key. Remembering and looking up both come through
// here, so a name can change only for both at once.
QString lineKindName(qix::QixTradeLineType kind)
{
    switch (kind) {
    case qix::QixTradeLineType::entry: return QStringLiteral("entry");
    case qix::QixTradeLineType::takeProfit: return QStringLiteral("takeProfit");
    case qix::QixTradeLineType::stopLoss: return QStringLiteral("stopLoss");
    case qix::QixTradeLineType::limitOrder: return QStringLiteral("limitOrder");
    }
    return {};
}

// Either field reading "1" is enough. An account without a record gives false, so its orders stay
// silent.
bool accountAnnounces(const std::optional<Json>& record)
{
    return record && (JsonRead::str(*record, "status").trimmed() == QLatin1String("1") ||
                      JsonRead::str(*record, "isDefault").trimmed() == QLatin1String("1"));
}

} // namespace

// --- Identity ---

// --- Merging and de-duplication ---

OrderRow OrderLists::mergeOrderRowsPreferRich(const OrderRow& existing, const OrderRow& incoming) const
{
    // The protection check deletes expired marks while it looks, so it is not const. The cast lets
    // this const method use it, which requires that the OrderLists object itself was not declared
    // const.
    auto* self = const_cast<OrderLists*>(this);
    // Tells the merge rule, leg by leg, whether the TP or SL of a row was cleared a moment ago,
    // that is, whether its newest protected price is 0.
    return R::mergeOrderRowsPreferRich(existing, incoming, [self](bool tp, const OrderRow& row) {
        return self->hasRecentOrderTpSlClearProtection(tp, row);
    });
}

OrderRows OrderLists::deduplicateHtxOrders(const OrderRows& rows) const
{
    auto* self = const_cast<OrderLists*>(this);
    return R::deduplicateHtxOrders(rows, [self](bool tp, const OrderRow& r) { return self->hasRecentOrderTpSlClearProtection(tp, r); });
}

OrderRows OrderLists::deduplicateOkxOrders(const OrderRows& rows) const
{
    auto* self = const_cast<OrderLists*>(this);
    return R::deduplicateOkxOrders(rows, [self](bool tp, const OrderRow& r) { return self->hasRecentOrderTpSlClearProtection(tp, r); });
}

OrderRows OrderLists::deduplicateBitgetOrders(const OrderRows& rows) const
{
    auto* self = const_cast<OrderLists*>(this);
    return R::deduplicateBitgetOrders(rows, [self](bool tp, const OrderRow& r) { return self->hasRecentOrderTpSlClearProtection(tp, r); });
}

// --- Spot trade enrichment ---

SpotOrderMetaLookup OrderLists::buildSpotOrderMetaLookup(const OrderRows& orderHistory,
                                                           const OrderRows& openOrders) const
{
    SpotOrderMetaLookup out;
    // QHash::insert replaces an existing entry, so if a key came twice the later row would stay.
    for (auto& [k, v] : R::buildSpotOrderMetaLookup(orderHistory, openOrders))
        out.insert(k, v);
    return out;
}

std::optional<OrderRow> OrderLists::matchSpotOrderMeta(const SpotOrderMetaLookup& lookup, const OrderRow& trade) const
{
    // Keys are tried in the order the rule returns them, and the first hit wins. The result is a
    // copy, so it stays valid after the lookup is gone.
    for (const auto& key : R::spotOrderLookupKeys(trade)) {
        const auto it = lookup.constFind(key);
        if (it != lookup.constEnd())
            return *it;
    }
    return std::nullopt;
}

// --- Suppression ---

namespace {

// Visits every distinct key: a mark within the window answers true, an older one is deleted.
bool checkMarks(QHash<QString, qint64>& marks, const QStringList& keys, qint64 now, qint64 window)
{
    // The loop does not stop at the first hit, so expired marks under the remaining keys are
    // erased in the same pass.
    bool hit = false;
    QSet<QString> seen;
    for (const QString& k : keys) {
        if (seen.contains(k))
            continue;
        seen.insert(k);
        const auto it = marks.find(k);
        if (it == marks.end())
            continue;
        // The window's edge still counts. With a window of 5000 and a mark at 1000, a check at
        // 6000 is a hit, while one at 6001 erases the mark.
        if (now - it.value() <= window)
            hit = true;
        else
            marks.erase(it);
    }
    return hit;
}

} // namespace

// Answers whether an order that left a moment ago must be kept out of an open-order list. It asks
// the HTX TP/SL child memory first, then the HTX manual cancels, then the general removal marks.
// The checks can erase expired marks, so a call may change state even when the answer is false.
bool OrderLists::shouldSuppressRecentOpenOrder(const QString& accountKey, const OrderRow& row,
                                                 const OrderRowList& target)
{
    if (!isOpenOrderList(svc, target) || accountKey.isEmpty())
        return false;
    // A row carrying this flag passes every memory below, including a removal mark of its own.
    if (R::isTrue(row, "__preserveDuringTradeLineResubmit"))
        return false;
    // Saves building keys while nothing is remembered. A further memory consulted below has to be
    // tested here too, or it would be ignored whenever these three are empty.
    if (m_recentRemovedOpenOrderAtMs.isEmpty() && m_recentManualCanceledOpenOrderAtMs.isEmpty() &&
        m_htxTpSlChildSuppressAtMs.isEmpty())
        return false;
    if (shouldSuppressRecentHtxOpenOrderTpSlChild(accountKey, row, target))
        return true;
    if (shouldSuppressRecentManualCanceledOpenOrder(accountKey, row, target))
        return true;
    const QStringList keys = R::resolveOpenOrderLifecycleKeys(accountKey, row);
    if (keys.isEmpty())
        return false;
    return checkMarks(m_recentRemovedOpenOrderAtMs, keys, svc.epochNowMs(), OrderService::kRecentCloseWindowMs);
}

// HTX futures rows canceled from here are held back for the amend protection window, while the
// general removal marks use the recent-close window. The marks read here are written by
// rememberRecentLocalOpenOrderCancel.
bool OrderLists::shouldSuppressRecentManualCanceledOpenOrder(const QString& accountKey, const OrderRow& row,
                                                               const OrderRowList& target)
{
    if (&target != &svc.futuresOpenOrders() || accountKey.trimmed().isEmpty() || R::platformOf(row) != QLatin1String("HTX"))
        return false;
    const QStringList keys = R::resolveOpenOrderLifecycleKeys(accountKey, row);
    if (keys.isEmpty())
        return false;
    return checkMarks(m_recentManualCanceledOpenOrderAtMs, keys, svc.epochNowMs(), OrderService::kAmendProtectWindowMs);
}

// Lets an order back into the lists by dropping its removal, local-cancel and manual-cancel marks
// under all its keys. The HTX child memory has keys of its own and is left alone, so it can still
// hold back a matching TP/SL child.
void OrderLists::clearRecentSuppressedOpenOrder(const QString& accountKey, const OrderRow& row)
{
    for (const QString& k : R::resolveOpenOrderLifecycleKeys(accountKey, row)) {
        m_recentRemovedOpenOrderAtMs.remove(k);
        m_recentLocalOpenOrderCancelAtMs.remove(k);
        m_recentManualCanceledOpenOrderAtMs.remove(k);
    }
}

// Keeps one memory per account, leg, position side and symbol, so a second call for the same four
// replaces the first. shouldSuppressRecentHtxOpenOrderTpSlChild compares later child rows with the
// price, quantity and identity tokens stored here.
void OrderLists::rememberRecentHtxOpenOrderTpSlChildSuppress(const QString& accountKey, bool isTakeProfit,
                                                               const OrderRow& row, const QString& symbol,
                                                               double newPrice)
{
    const QString acc = accountKey.trimmed();
    QString sym = symbol.trimmed();
    if (sym.isEmpty())
        sym = R::firstPresentText(row, {"symbol", "rawSymbol"});
    // The look-up takes its symbol from R::symbolKey, so both spellings have to agree for this
    // memory to be found again.
    sym = GeneralUtils::normalizeSymbolPair(sym).toUpper();
    const QString side = R::resolvePositionKeySide(R::text(row, "positionSide"), R::text(row, "side"));
    // Written as !(newPrice > 0) so that NaN is turned away along with zero and negative prices.
    if (acc.isEmpty() || sym.isEmpty() || side.isEmpty() || !(newPrice > 0))
        return;
    const QString key = R::resolveHtxOpenOrderTpSlChildSuppressKey(acc, isTakeProfit, side, sym);
    m_htxTpSlChildSuppressPrice[key] = newPrice;
    // A missing quantity removes the old one. Otherwise a quantity from an earlier call under the
    // same key would be compared with rows that belong to this one.
    const double qty = R::firstPresentNum(row, {"baseQty", "qty"});
    if (qty > 0)
        m_htxTpSlChildSuppressQty[key] = qty;
    else
        m_htxTpSlChildSuppressQty.remove(key);
    m_htxTpSlChildSuppressAtMs[key] = svc.epochNowMs();
    m_htxTpSlChildSuppressTokens[key] = R::collectHtxOpenOrderIdentityTokens(row);
}

// A child row is held back when its key is remembered, the memory is young and the price is near
// the stored one. Quantity and identity can only speak against that: where either side lacks them,
// they are not compared.
bool OrderLists::shouldSuppressRecentHtxOpenOrderTpSlChild(const QString& accountKey, const OrderRow& row,
                                                             const OrderRowList& target)
{
    const QString acc = accountKey.trimmed();
    if (&target != &svc.futuresOpenOrders() || acc.isEmpty())
        return false;
    const QString rowAcc = R::trimmed(row, "accountKey");
    // A row that names a different account is no match. A row that names none is taken to belong
    // to the account passed in.
    if (!rowAcc.isEmpty() && rowAcc != acc)
        return false;
    if (R::platformOf(row) != QLatin1String("HTX") || !R::isExplicitHtxTpSlChildOrder(row))
        return false;
    const qint64 now = svc.epochNowMs();
    cleanupExpiredHtxOpenOrderTpSlChildSuppress(now);
    const QString sym = R::symbolKey(row);
    const QString side = R::resolvePositionKeySide(R::text(row, "positionSide"), R::text(row, "side"));
    if (sym.isEmpty() || side.isEmpty())
        return false;
    const bool tp = R::isHtxTpSlChildTakeProfit(row);
    const bool sl = R::isHtxTpSlChildStopLoss(row);
    // Both or neither means the leg is ambiguous. The key contains the leg, so there is no single
    // memory to compare with.
    if (tp == sl)
        return false;
    // The leg's inline price comes first; a row without one is judged by its trigger or stop
    // price. With no positive price at all, the row is let through.
    double price = tp ? R::resolveInlineTakeProfitPrice(row) : R::resolveInlineStopLossPrice(row);
    if (!(price > 0))
        price = R::firstPresentNum(row, {"triggerPrice", "stopPrice"});
    if (!(price > 0))
        return false;
    const QString key = R::resolveHtxOpenOrderTpSlChildSuppressKey(acc, tp, side, sym);
    if (!m_htxTpSlChildSuppressAtMs.contains(key) || !m_htxTpSlChildSuppressPrice.contains(key))
        return false;
    if (now - m_htxTpSlChildSuppressAtMs.value(key) > OrderService::kRecentCloseWindowMs) {
        clearHtxOpenOrderTpSlChildSuppressKey(key);
        return false;
    }
    if (!R::isNearDouble(price, m_htxTpSlChildSuppressPrice.value(key)))
        return false;
    const double storedQty = m_htxTpSlChildSuppressQty.value(key, 0.0);
    const double qty = R::firstPresentNum(row, {"baseQty", "qty"});
    // Two known quantities that differ point to another child at the same price, which must stay
    // visible.
    if (storedQty > 0 && qty > 0 && !R::isNearDouble(storedQty, qty))
        return false;
    const QSet<QString> stored = m_htxTpSlChildSuppressTokens.value(key);
    const QSet<QString> related = R::collectHtxTpSlRelatedIdentityTokens(row);
    // With tokens on both sides, at least one has to be shared. An empty set is no evidence of a
    // different order, so the match on price stands.
    if (!stored.isEmpty() && !related.isEmpty() && !stored.intersects(related))
        return false;
    return true;
}

// The four hashes describe one memory under one key and have to go together. Expiry walks the time
// hash alone, so a price or quantity left behind without its time would not be cleaned up.
void OrderLists::clearHtxOpenOrderTpSlChildSuppressKey(const QString& suppressKey)
{
    m_htxTpSlChildSuppressPrice.remove(suppressKey);
    m_htxTpSlChildSuppressQty.remove(suppressKey);
    m_htxTpSlChildSuppressAtMs.remove(suppressKey);
    m_htxTpSlChildSuppressTokens.remove(suppressKey);
}

void OrderLists::cleanupExpiredHtxOpenOrderTpSlChildSuppress(qint64 nowMs)
{
    // Keys are collected first because clearing removes entries from the very hash being walked,
    // which would invalidate the iterator.
    QStringList expired;
    for (auto it = m_htxTpSlChildSuppressAtMs.cbegin(); it != m_htxTpSlChildSuppressAtMs.cend(); ++it)
        if (nowMs - it.value() > OrderService::kRecentCloseWindowMs)
            expired << it.key();
    for (const QString& k : expired)
        clearHtxOpenOrderTpSlChildSuppressKey(k);
}

// --- Upserting and removing one row ---

bool OrderLists::canChangeRowsInPlace(const OrderRowList& list, const QString& accountKey, const OrderRow& next,
                                        const std::vector<OrderRowList::RowId>& replaced)
{
    // The replacement stages would leave every other row of the account as it is, so writing one
    // row (or dropping some) in place gives the list a full replacement would.
    // The REST merge asks this once per account for rows it only progresses (see
    // mergeRecentWsOpenOrdersByAccount): a check added here that reads a held row must be counted in
    // the account's facts too, or that merge stops asking per row.
    if (&list == &svc.futuresPositions() || &list == &svc.futuresPositionHistory())
        return false;
    // A row naming another account is refused. The empty row that removeOrderByAccount passes
    // names none, so it gets past this check.
    const QString rowAccount = R::accountKeyOf(next);
    if (R::present(next, "accountKey") && rowAccount != accountKey)
        return false;
    // Lists other than the open orders and the two position lists have no stage that could touch a
    // neighbouring row, so they are changed in place from here on.
    const bool futuresOpen = &list == &svc.futuresOpenOrders();
    const bool spotOpen = &list == &svc.spotOpenOrders();
    if (!futuresOpen && !spotOpen)
        return true;
    const OrderRowList::AccountFacts facts = list.accountFacts(accountKey);
    // HTX, OKX and Bitget rows go through de-duplication and TP/SL keep stages: in place only while
    // those would leave every row as it is.
    if (facts.dedupPlatformRows > 0 || R::isPlatform(next, "HTX") || R::isPlatform(next, "OKX") ||
        R::isPlatform(next, "BITGET")) {
        // Preserve marks, whether on a held row or on the new one, mean a keep stage may still
        // fill in TP/SL values, so the row has to go through the full replacement.
        if (facts.preserveRows > 0 || R::present(next, "__localHtxPreserveTpUntil") ||
            R::present(next, "__localHtxPreserveSlUntil") || R::present(next, "__localBitgetPreserveTpSlUntil"))
            return false;
        if (list.dedupWouldMerge(accountKey, next, replaced))
            return false;
    }
    // Trigger rows on the spot list may need the Binance trigger de-duplication, which
    // upsertOrderRow runs only on its rebuild route.
    if (spotOpen && (facts.triggerRows > 0 || (R::isPlatform(next, "BINANCE") && R::isBinanceSpotTriggerTradeLineRow(next))))
        return false;
    // A replacement keeps a recent local row it cannot find again among the rows written; only the row
    // written over (or dropped) can go missing, every other one is written back as it is.
    if (futuresOpen && facts.localRows > 0) {
        const qint64 now = svc.epochNowMs();
        // A recent local row may be written over in place when the new row fills the same slot. An
        // id that no longer resolves to a row counts as a reason to rebuild.
        for (OrderRowList::RowId id : replaced)
            if (const OrderRow* held = list.row(id);
                !held || (R::isRecentFuturesOpenOrderSystemRow(*held, now) && !R::isSameFuturesOpenOrderSystemSlot(*held, next)))
                return false;
    }
    // The amend and TP/SL protection is no reason: the row written has passed it already, and it
    // leaves the other rows as they are.
    if (futuresOpen && !m_pendingBinanceTriggeredTpSlByAccount.value(accountKey).empty())
        return false;
    // The pending-cue players look through a set of rows, which an in-place write does not give
    // them. A waiting cue therefore rules out the short route, unless cues are being skipped for
    // this account anyway.
    if ((!m_pendingOpenOrderCueAtMs.isEmpty() || !m_pendingTpSlCueAtMs.isEmpty()) && !shouldSkipWsAudioCue(accountKey, list))
        return false;
    // A removal memory written while another row of the account carried its key drops that row
    // at the next replacement.
    const qint64 now = svc.epochNowMs();
    // Only tokens registered through rememberRemovedOpenOrderMark can turn up here. An expired
    // mark is passed over but not erased, as this check only reads.
    for (const QString& token : list.watchedTokensHeld(accountKey, replaced)) {
        const auto it = m_recentRemovedOpenOrderAtMs.constFind(token);
        if (it != m_recentRemovedOpenOrderAtMs.constEnd() && now - it.value() <= OrderService::kRecentCloseWindowMs)
            return false;
    }
    return true;
}

// The row remains the caller's and is copied where needed, so it may even be a row of the list
// itself.
void OrderLists::upsertOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    upsertOrderRow(list, accountKey, row, nullptr);
}

// Inside this function `row` is a named reference, so the second and third arguments point at the
// same object.
void OrderLists::upsertOrderByAccount(OrderRowList& list, const QString& accountKey, OrderRow&& row)
{
    upsertOrderRow(list, accountKey, row, &row);
}

std::optional<OrderRowList::RowId> OrderLists::findSameTrade(const OrderRowList& list, const QString& accountKey,
                                                           const OrderRow& incoming)
{
    // Fills of one order are rows of their own: a trade is its trade id where it has one.
    const QString trade = R::text(incoming, "tradeId");
    // A row without a trade id can only be matched by its order, so several such fills of one
    // order share a row.
    if (trade.isEmpty())
        return list.findSameOrder(accountKey, incoming);
    // The trade id must match exactly, the symbol without regard to case. If an order has fills 11
    // and 12, they make two rows, and a repeat of 11 updates the first instead of adding a third.
    const QString symbol = R::text(incoming, "symbol").toUpper();
    const OrderRowList::AccountRange rows = list.accountRows(accountKey);
    for (auto it = rows.begin(); it != rows.end(); ++it)
        if (R::text(*it, "tradeId") == trade && R::text(*it, "symbol").toUpper() == symbol)
            return it.id();
    return std::nullopt;
}

// Does the work of both overloads. When `owned` is set it is the same object as `row`, so once
// something has been moved out through it, neither `row` nor `incoming` may be read again.
void OrderLists::upsertOrderRow(OrderRowList& list, const QString& accountKey, const OrderRow& row, OrderRow* owned)
{
    if (accountKey.trimmed().isEmpty())
        return;
    // Done before the suppression check, so that a row which is then kept out of the list still
    // settles the order whose outcome was unknown.
    if (!svc.outcomes().pendingOutcomes().isEmpty())
        svc.outcomes().resolvePendingOutcomeByRow(row);
    // Without amend memories the row is taken as given (the look-up would only copy it).
    std::optional<OrderRow> amended;
    // Leftover memory ids count as a reason too: the call below is what forgets them once both
    // price memories are empty.
    if (!m_recentAmendedOpenOrderPrice.isEmpty() || !m_recentProtectedOrderTpSlPrice.isEmpty() || svc.tpSlRows().hasOrderMemoryIds())
        amended = applyRecentAmendedOpenOrderPriceIfNeeded(accountKey, row, list);
    const OrderRow& given = amended ? *amended : row;
    // A suppressed row ends here: nothing is written, no cue is played and no event goes out.
    if (shouldSuppressRecentOpenOrder(accountKey, given, list))
        return;
    // Trade history goes by trade id, since one order can have several fills; the other lists hold
    // one row per order.
    const std::optional<OrderRowList::RowId> match = &list == &svc.spotTradeHistory() ? findSameTrade(list, accountKey, given)
                                                                                    : list.findSameOrder(accountKey, given);
    // A row handed in from the list itself changes with it: work on a copy.
    if (!amended && !owned && match && list.row(*match) == &row)
        amended = row;
    const OrderRow& incoming = amended ? *amended : row;
    // The row this call may move from, if any: its own copy or the one handed over.
    OrderRow* own = amended ? &*amended : owned;
    // Taken by value so that it can be moved into the event.
    const auto announce = [&](OrderRow payload) {
        // Read into a local first. The payload is moved in the call below, and the order in which
        // call arguments are evaluated is not fixed.
        const QString platform = R::text(payload, "platform");
        svc.emitRuntimeEvent(accountKey, OrderServiceRuntimeEventKind::orderUpdate,
                         svc.isSpotList(list) ? OrderMarketType::spot : OrderMarketType::futures, std::move(payload),
                         platform);
    };
    // A new row that names its account is written as it came.
    const bool asGiven = !match && R::present(incoming, "accountKey");
    OrderRow next;
    if (match) {
        // The held row is the base and the incoming one is laid over it by the merge rule, which
        // also asks whether a TP or SL was just cleared.
        next = mergeOrderRowsPreferRich(*list.row(*match), incoming);
        R::dropStaleLocalFlags(next, incoming);
        // The exchange's row of an order whose outcome was unknown.
        if (next.contains("__outcomeUnknown") && !incoming.contains("__outcomeUnknown"))
            eraseKey(next, "__outcomeUnknown");
    } else if (!asGiven) {
        next = incoming;
        R::setText(next, "accountKey", accountKey);
    }
    // Refers to whichever row will enter the list, and has to be used before `next` is moved away.
    const OrderRow& written = asGiven ? incoming : next;
    std::vector<OrderRowList::RowId> replaced;
    if (match)
        replaced.push_back(*match);
    // The merged row is checked for suppression again, since it can carry identifiers of the held
    // row that the incoming one lacked. A hit does not drop the row here; it sends the write
    // through the full replacement.
    const bool inPlace = canChangeRowsInPlace(list, accountKey, written, replaced) &&
                         (!match || !shouldSuppressRecentOpenOrder(accountKey, next, list));
    if (inPlace) {
        if (match) {
            list.replaceRow(*match, std::move(next));
            // The event carries the row that came in, not the merged one, which has already been
            // moved into the list. An update plays no new-order cue.
            announce(own ? std::move(*own) : incoming);
            return;
        }
        // An order whose outcome is unknown is no placed order to announce.
        if (!incoming.contains("__outcomeUnknown"))
            maybePlayOpenOrderCue(accountKey, incoming, list);
        if (!asGiven) {
            // Copied before the list grows, so the event does not depend on where `incoming` is
            // stored.
            OrderRow payload = incoming;
            list.append(std::move(next));
            announce(std::move(payload));
        } else if (own) {
            // The list takes a copy and the event the row itself, with the room it was built with.
            list.append(incoming);
            // The move comes after append has taken its copy. The other way round, the list would
            // receive an emptied row.
            announce(std::move(*own));
        } else {
            OrderRow payload = incoming;
            list.append(incoming);
            announce(std::move(payload));
        }
        return;
    }
    // The replacement below drops every row of the account, `row` too if it is one of them.
    OrderRow kept = own ? std::move(*own) : incoming;
    OrderRows current = currentAccountOrders(list, accountKey);
    if (match) {
        // Turns the row id into a position within the copied rows, so currentAccountOrders has to
        // keep the order of accountRows. If the match is the third row, `at` ends at 2 and
        // current[2] is overwritten. There is no end check, so the matched id must still be in the
        // list.
        std::size_t at = 0;
        for (auto it = list.accountRows(accountKey).begin(); it.id() != *match; ++it)
            ++at;
        current[at] = std::move(next);
    } else {
        current.push_back(kept);
        if (!kept.contains("__outcomeUnknown"))
            maybePlayOpenOrderCue(accountKey, kept, list);
    }
    // On the spot list, the platform of the incoming row chooses the de-duplication pass. The
    // futures passes run whatever the platform is.
    const QString platform = R::text(kept, "platform").toUpper();
    if (&list == &svc.futuresOpenOrders())
        current = deduplicateFuturesOpenOrders(std::move(current));
    else if (&list == &svc.spotOpenOrders() && platform == QLatin1String("OKX"))
        current = deduplicateOkxOrders(current);
    else if (&list == &svc.spotOpenOrders() && platform == QLatin1String("BINANCE"))
        current = R::deduplicateBinanceSpotTriggerOpenOrders(current);
    replaceByAccount(list, accountKey, std::move(current));
    // Sent after the replacement, so whoever handles the event finds the list already updated.
    announce(std::move(kept));
}

// Removes every row of the account that names the same order. `row` is read again for the cue and
// the event after the list has changed, so a caller that takes it from the list has to pass a
// copy.
void OrderLists::removeOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    if (accountKey.trimmed().isEmpty())
        return;
    if (!svc.outcomes().pendingOutcomes().isEmpty())
        svc.outcomes().resolvePendingOutcomeByRow(row);
    // A Binance spot trigger order being resubmitted keeps its row. The removal ends here, without
    // cue or event, although a pending outcome has already been settled above.
    if (shouldKeepPreservedSpotTriggerRowOnRemove(accountKey, row, list)) {
        qDebug().noquote() << "[OrderService][spot][binance-trigger-preserve-remove] accountKey=" + accountKey +
                                  " orderId=" + R::firstPresentText(row, {"orderId", "ordId"});
        return;
    }
    // Collects all matches, not just the first, so duplicates of one order leave together.
    const std::vector<OrderRowList::RowId> gone = list.findAllSameOrder(accountKey, row);
    const bool removed = !gone.empty();
    // Dropping rows changes no other row, unless the stages would (or the account empties).
    bool inPlace = list.accountSize(accountKey) > gone.size() && canChangeRowsInPlace(list, accountKey, OrderRow(), gone);
    // The replacement may keep a recent local row that is missing from the rows written. Dropping
    // it directly would skip that decision, so such a removal takes the long route.
    if (inPlace && &list == &svc.futuresOpenOrders()) {
        const qint64 now = svc.epochNowMs();
        for (OrderRowList::RowId id : gone)
            if (R::isRecentFuturesOpenOrderSystemRow(*list.row(id), now))
                inPlace = false;
    }
    if (inPlace) {
        list.remove(accountKey, gone);
    } else {
        // Rebuilds from the rows that stay. With no match this writes the account's rows back
        // unchanged, still passing them through the replacement stages.
        OrderRows rows;
        for (auto it = list.accountRows(accountKey).begin(); it != list.accountRows(accountKey).end(); ++it)
            if (std::find(gone.begin(), gone.end(), it.id()) == gone.end())
                rows.push_back(*it);
        replaceByAccount(list, accountKey, std::move(rows));
    }
    // An order that was not in the list produces neither a cancel cue nor a removal event, so a
    // repeated removal stays quiet.
    if (!removed)
        return;
    maybePlayOpenOrderCancelCue(accountKey, row, list);
    svc.emitRuntimeEvent(accountKey, OrderServiceRuntimeEventKind::orderRemoved,
                     svc.isSpotList(list) ? OrderMarketType::spot : OrderMarketType::futures, row, R::text(row, "platform"));
}

bool OrderLists::shouldKeepPreservedSpotTriggerRowOnRemove(const QString& accountKey, const OrderRow& row,
                                                             const OrderRowList& list) const
{
    if (&list != &svc.spotOpenOrders() || accountKey.trimmed().isEmpty())
        return false;
    // The force flag on the incoming row overrides the preservation and lets the removal go ahead.
    if (R::isTrue(row, "forceRemovePreservedTradeLineResubmit") || R::platformOf(row) != QLatin1String("BINANCE") ||
        !R::isBinanceSpotTriggerTradeLineRow(row))
        return false;
    const QString sym = R::symbolKey(row);
    const R::TokenSet tokens = R::resolveBinanceSpotTriggerIdentityTokens(row);
    // Without a symbol and at least one identity token the slot cannot be recognised, so the row
    // is not protected.
    if (sym.isEmpty() || tokens.isEmpty())
        return false;
    const qint64 now = svc.epochNowMs();
    const auto accountRows = list.accountRows(accountKey);
    return std::any_of(accountRows.begin(), accountRows.end(), [&](const OrderRow& r) {
        // The held row must carry the preserve flag and a usable time. A row with no time is not
        // kept, which prevents an undated one from resisting removal for good.
        const qint64 t = R::resolveTimeValue(r);
        return R::isTrue(r, "__preserveDuringTradeLineResubmit") && t > 0 && now - t < OrderService::kOptimisticRowWindowMs &&
               R::isSameBinanceSpotTriggerTradeLineSlot(r, tokens, sym);
    });
}

// Marks every key the order can be recognised by, with one common time, so a late row carrying
// only some of its ids is still caught.
void OrderLists::rememberRecentWsRemovedOpenOrder(const QString& accountKey, const OrderRow& row)
{
    const qint64 now = svc.epochNowMs();
    for (const QString& k : R::resolveOpenOrderLifecycleKeys(accountKey, row))
        rememberRemovedOpenOrderMark(accountKey, k, now);
}

// The mark and the watched token belong together. canChangeRowsInPlace finds marks through the
// tokens, and without them it would write in place where a replacement would have dropped a marked
// row. Both open-order lists watch the key because the mark does not say which market it belongs
// to.
void OrderLists::rememberRemovedOpenOrderMark(const QString& accountKey, const QString& key, qint64 now)
{
    m_recentRemovedOpenOrderAtMs[key] = now;
    svc.mutableSpotOpenOrders().watchToken(accountKey, key);
    svc.mutableFuturesOpenOrders().watchToken(accountKey, key);
}

// A cancel made here sets two marks on each key: one to silence a cancel cue and one to keep late
// rows out of the lists. HTX orders get a third, which has a window of its own.
void OrderLists::rememberRecentLocalOpenOrderCancel(const QString& accountKey, const OrderRow& row)
{
    const qint64 now = svc.epochNowMs();
    const bool htx = R::platformOf(row) == QLatin1String("HTX");
    for (const QString& k : R::resolveOpenOrderLifecycleKeys(accountKey, row)) {
        m_recentLocalOpenOrderCancelAtMs[k] = now;
        rememberRemovedOpenOrderMark(accountKey, k, now);
        if (htx)
            m_recentManualCanceledOpenOrderAtMs[k] = now;
    }
}

// A hit on any key uses up the marks under all keys of the order, so one local cancel answers true
// once and not again through another of its ids.
bool OrderLists::consumeRecentLocalOpenOrderCancel(const QString& accountKey, const OrderRow& row)
{
    const QStringList keys = R::resolveOpenOrderLifecycleKeys(accountKey, row);
    if (keys.isEmpty())
        return false;
    if (!checkMarks(m_recentLocalOpenOrderCancelAtMs, keys, svc.epochNowMs(), OrderService::kLocalCancelWindowMs))
        return false;
    for (const QString& k : keys)
        m_recentLocalOpenOrderCancelAtMs.remove(k);
    return true;
}

// Leaves up to three marks, one for each chart line the canceled order could have. If its order
// price resolves to 100, its take profit to 120 and its stop loss to nothing, the limit and
// take-profit lines are marked.
void OrderLists::rememberRecentCanceledTradeLineOverrides(const QString& accountKey, bool isFutures,
                                                            const OrderRow& row)
{
    const QString symbol =
        GeneralUtils::normalizeSymbolPair(R::firstPresentText(row, {"symbol", "rawSymbol", "instId", "contractCode", "contract_code"}));
    if (accountKey.isEmpty() || symbol.isEmpty())
        return;
    const QString market = isFutures ? QStringLiteral("FUTURES") : QStringLiteral("SPOT");
    // Spot lines have no position mode, so that part of the key stays empty for them.
    const QString mode = isFutures ? R::resolveTradeLineModeForCancel(row) : QString();
    const QString side = R::resolveSideTagValue(row);
    const bool closing = R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition");
    const qint64 now = svc.epochNowMs();
    auto remember = [&](qix::QixTradeLineType kind, const QString& labelKey) {
        const QString key = R::resolveCanceledTradeLineOverrideKey(
            accountKey, R::canonicalTradeLineLabelFor(labelKey, side), lineKindName(kind), market, mode, symbol);
        if (!key.isEmpty())
            m_recentCanceledTradeLineOverrideAtMs[key] = now;
    };
    // A spot order shown by its trigger price has a main line too, even if no order price can be
    // read from it. Closing orders use a label of their own, which leads to a different key.
    if (R::resolveTradeLineOpenOrderPriceForModify(row) > 0 ||
        (!isFutures && R::usesTriggerAsPrimarySpotOpenOrderLineForCancel(row)))
        remember(qix::QixTradeLineType::limitOrder,
                 closing ? QStringLiteral("close_order_label") : QStringLiteral("limit_order_label"));
    if (R::resolveInlineTakeProfitPrice(row) > 0)
        remember(qix::QixTradeLineType::takeProfit, QStringLiteral("take_profit_order_label"));
    if (R::resolveInlineStopLossPrice(row) > 0)
        remember(qix::QixTradeLineType::stopLoss, QStringLiteral("stop_loss_order_label"));
}

// Builds the key from the text shown on the line, while rememberRecentCanceledTradeLineOverrides
// starts from a label key and a side. Both labels are brought to a canonical form, which has to
// agree for a mark to be found.
QString OrderLists::resolveCanceledTradeLineOverrideKey(const QString& accountKey, const QString& label,
                                                          qix::QixTradeLineType lineKind, const QString& marketType,
                                                          const QString& mode, const QString& symbol)
{
    return R::resolveCanceledTradeLineOverrideKey(accountKey, R::canonicalTradeLineLabel(label), lineKindName(lineKind),
                                                  marketType, mode, symbol);
}

bool OrderLists::shouldSuppressPendingTradeLineOverride(const qix::QixTradeLine& line, const QString& mode,
                                                          const QString& symbol, const QString& marketType)
{
    // The line does not say which account it belongs to here, so the current login is used.
    // Without one, nothing is suppressed.
    const std::optional<QString> account = svc.resolveCurrentLoginAccountKey();
    if (!account || account->isEmpty())
        return false;
    return shouldSuppressRecentCanceledTradeLineOverride(*account, line, mode, symbol, marketType);
}

bool OrderLists::shouldSuppressRecentCanceledTradeLineOverride(const QString& accountKey,
                                                                 const qix::QixTradeLine& line, const QString& mode,
                                                                 const QString& symbol, const QString& marketType)
{
    const QString key = resolveCanceledTradeLineOverrideKey(accountKey, line.label.trimmed(), line.kind, marketType, mode, symbol);
    if (key.isEmpty())
        return false;
    // A young mark is left in place and keeps answering true until its window ends. An expired one
    // is erased the next time its line is asked about.
    const auto it = m_recentCanceledTradeLineOverrideAtMs.find(key);
    if (it == m_recentCanceledTradeLineOverrideAtMs.end())
        return false;
    if (svc.epochNowMs() - it.value() <= OrderService::kRecentCloseWindowMs)
        return true;
    m_recentCanceledTradeLineOverrideAtMs.erase(it);
    return false;
}

// --- Open-order cues ---

void OrderLists::maybePlayOpenOrderCue(const QString& accountKey, const OrderRow& row, const OrderRowList& list)
{
    if (!isOpenOrderList(svc, list) || accountKey.isEmpty())
        return;
    if (shouldSkipWsAudioCue(accountKey, list, &row))
        return;
    // Comes after the list and mute checks, so the account record is looked up only for a row that
    // could be announced.
    if (!accountAnnounces(svc.findAccount(accountKey)))
        return;
    // Orders that can only reduce or close a position are not announced as newly opened.
    if (R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition"))
        return;
    TradingNotificationPublisher::notifyOpenOrderSubmitted(accountKey, row, QString());
}

void OrderLists::maybePlayOpenOrderCancelCue(const QString& accountKey, const OrderRow& row, const OrderRowList& list)
{
    if (!isOpenOrderList(svc, list) || accountKey.isEmpty())
        return;
    if (shouldSkipWsAudioCue(accountKey, list, &row))
        return;
    // A local cancel also writes a removal mark, and while that is young the cue already ends
    // here. The same holds for a caller that remembers the removal before calling
    // removeOrderByAccount.
    if (shouldSuppressRecentOpenOrder(accountKey, row, list))
        return;
    // A part of the status is enough: CANCELED, PARTIALLY_CANCELED and FAILED pass, while FILLED
    // does not and leaves silently.
    const QString status = R::upperTrimmed(row, "status");
    if (!status.contains(QLatin1String("CANCEL")) && !status.contains(QLatin1String("FAIL")))
        return;
    // Asked only after the status test, so a removal for another reason does not use up the
    // local-cancel mark.
    if (consumeRecentLocalOpenOrderCancel(accountKey, row))
        return;
    if (!accountAnnounces(svc.findAccount(accountKey)))
        return;
    TradingNotificationPublisher::notifyOpenOrderCanceled(accountKey, JsonObject{{"entry", "open_order_state_remove"}},
                                                          row, QString());
}

// --- TP/SL confirmation cues and amend protection ---

OrderRow OrderLists::applyRecentAmendedOpenOrderPriceIfNeeded(const QString& accountKey, const OrderRow& row,
                                                                const OrderRowList& target)
{
    // Works on a copy and returns it even when nothing applies. The caller's row is left
    // unchanged.
    OrderRow out = row;
    if (!isOpenOrderList(svc, target) || accountKey.isEmpty())
        return out;
    // With both price memories empty the noted order ids serve no purpose. Forgetting them here
    // spares upsertOrderRow the look-up from then on.
    if (m_recentAmendedOpenOrderPrice.isEmpty() && m_recentProtectedOrderTpSlPrice.isEmpty()) {
        svc.tpSlRows().forgetOrderMemoryIds();
        return out;
    }
    // A cheap test on the order's ids; the keys below are built only for orders something is
    // remembered about.
    if (!svc.tpSlRows().orderMemoryTouches(row))
        return out;
    const qint64 now = svc.epochNowMs();
    const QString key = R::resolveOpenOrderAudioKey(accountKey, row);
    if (m_recentAmendedOpenOrderPrice.contains(key) && m_recentAmendedOpenOrderPriceAtMs.contains(key)) {
        const double p = m_recentAmendedOpenOrderPrice.value(key);
        qint64 amendedAt = m_recentAmendedOpenOrderPriceAtMs.value(key);
        const Json* t = R::firstPresent(out, {"updateTime", "uTime"});
        const bool ours = R::isTrue(out, "__localOptimisticAmend") || R::isTrue(out, "__localOptimisticSubmit");
        if (ours && t) {
            // Our own row's time may be a little later than the amend; a merge that keeps it must not
            // take it for a change the exchange made.
            amendedAt = std::max<qint64>(amendedAt, R::parseTimeToInt(*t));
            // Stored so that later rows are measured against the later time. If the amend is at
            // 1000 and our own row says 1300, an exchange row at 1300 is still treated as stale,
            // while one at 1301 counts as newer.
            m_recentAmendedOpenOrderPriceAtMs[key] = amendedAt;
        }
        // A row the exchange changed after the amend is newer than what the amend set.
        const bool exchangeNewer = !ours && t && R::parseTimeToInt(*t) > amendedAt;
        // Protection holds only for a positive price, within the window, and while the exchange
        // has reported no later change. Failing any of these, the memory is dropped below and the
        // row passes with its own price.
        if (p > 0 && now - amendedAt <= OrderService::kAmendProtectWindowMs && !exchangeNewer) {
            // Orders displayed by their trigger are compared and corrected there; the others are
            // handled by their order price. The two kinds of field are not mixed.
            const bool trigger = R::usesTriggerAsPrimaryOpenOrderDisplayPrice(out);
            const double incoming = trigger ? R::firstPresentNum(out, {"triggerPrice", "stopPrice"})
                                            : R::firstPresentNum(out, {"price", "orderPrice", "orderPx", "ordPx", "px"});
            if (std::fabs(incoming - p) > 1e-8) {
                if (trigger) {
                    out["triggerPrice"] = p;
                    out["stopPrice"] = p;
                } else {
                    // All the names a price can go by are written, so a reader finds the amended
                    // price whichever one it picks.
                    for (auto k : {"price", "orderPrice", "orderPx", "ordPx", "px"})
                        out[k] = p;
                }
                qDebug().noquote() << QStringLiteral("[TradeLine][modify][protect-stale-%1] accountKey=")
                                              .arg(trigger ? QStringLiteral("trigger") : QStringLiteral("price")) +
                                          accountKey + " orderId=" + R::firstPresentText(out, {"orderId", "ordId"}) +
                                          " clOrdId=" + R::firstPresentText(out, {"clientOrderId", "clOrdId"}) +
                                          " incomingPrice=" + numText(incoming) + " protectedPrice=" + numText(p);
            }
        } else {
            // The waiting cue keeps its mark, but its player also needs the remembered price, so
            // no sound follows from it.
            m_recentAmendedOpenOrderPrice.remove(key);
            m_recentAmendedOpenOrderPriceAtMs.remove(key);
        }
    }
    for (bool tp : {true, false}) {
        std::optional<double> q;
        // An order can have a protected price under several keys. The newest one wins, and on
        // equal times the later key does: with marks at 500 and 900, the price stored at 900 is
        // used.
        qint64 best = -1;
        for (const QString& k : R::resolveProtectedOrderTpSlKeys(accountKey, tp, out)) {
            if (!m_recentProtectedOrderTpSlPrice.contains(k) || !m_recentProtectedOrderTpSlAtMs.contains(k))
                continue;
            const qint64 at = m_recentProtectedOrderTpSlAtMs.value(k);
            if (now - at > OrderService::kAmendProtectWindowMs) {
                m_recentProtectedOrderTpSlPrice.remove(k);
                m_recentProtectedOrderTpSlAtMs.remove(k);
                continue;
            }
            if (at >= best) {
                best = at;
                q = m_recentProtectedOrderTpSlPrice.value(k);
            }
        }
        // A price of 0 goes on from here, as it stands for a leg that was cleared. Only a missing
        // or negative value is skipped.
        if (!q || *q < 0)
            continue;
        // Read before the attach fields are cleared, so the comparison and the log show what the
        // row arrived with.
        const double incoming = tp ? R::resolveInlineTakeProfitPrice(out) : R::resolveInlineStopLossPrice(out);
        // A cleared leg loses its attach fields even when its inline price already reads 0, so
        // they cannot bring the old value back.
        if (*q == 0)
            TradeLineModifyRules::clearProtectedTpSlAttachFields(out, tp);
        if (!R::isNearDouble(incoming, *q)) {
            if (tp)
                R::applyTakeProfitPriceToOpenOrderRow(out, *q);
            else
                R::applyStopLossPriceToOpenOrderRow(out, *q);
            qDebug().noquote() << "[TradeLine][modify-tpsl][protect-stale-" + QString::fromLatin1(tp ? "tp" : "sl") +
                                      "] accountKey=" + accountKey + " orderId=" + R::firstPresentText(out, {"orderId", "ordId"}) +
                                      " algoId=" + R::text(out, "algoId") + " incomingPrice=" + numText(incoming) +
                                      " protectedPrice=" + numText(*q);
        }
    }
    return out;
}

// Picks the newest protected price just as applyRecentAmendedOpenOrderPriceIfNeeded does, and
// erases expired ones. The merge and de-duplication rules use the answer to tell a leg that was
// cleared from one that is merely absent.
bool OrderLists::hasRecentOrderTpSlClearProtection(bool isTakeProfit, const OrderRow& row)
{
    // The account is taken from the row itself, so a row without an account key is treated as
    // unprotected.
    const QString accountKey = R::trimmed(row, "accountKey");
    if (accountKey.isEmpty() || m_recentProtectedOrderTpSlPrice.isEmpty() || !svc.tpSlRows().orderMemoryTouches(row))
        return false;
    const qint64 now = svc.epochNowMs();
    std::optional<double> q;
    qint64 best = -1;
    for (const QString& k : R::resolveProtectedOrderTpSlKeys(accountKey, isTakeProfit, row)) {
        if (!m_recentProtectedOrderTpSlPrice.contains(k) || !m_recentProtectedOrderTpSlAtMs.contains(k))
            continue;
        const qint64 at = m_recentProtectedOrderTpSlAtMs.value(k);
        if (now - at > OrderService::kAmendProtectWindowMs) {
            m_recentProtectedOrderTpSlPrice.remove(k);
            m_recentProtectedOrderTpSlAtMs.remove(k);
            continue;
        }
        if (at >= best) {
            best = at;
            q = m_recentProtectedOrderTpSlPrice.value(k);
        }
    }
    // A newer non-zero price outweighs an older clear, because only the newest value is tested.
    return q && *q == 0;
}

namespace {

// Uses up a waiting cue once the expected price is seen. Remembered at 1000 with price 120, it is
// confirmed by a row showing 120 at 20000, and dropped unconfirmed when checked at 31001. A
// different price leaves it waiting. An expected 0 is confirmed by a leg that is gone.
bool consumeTpSlCue(QHash<QString, double>& prices, QHash<QString, qint64>& times, const QString& key, double observed,
                    qint64 now)
{
    if (key.isEmpty() || observed < 0 || !prices.contains(key) || !times.contains(key) || prices.value(key) < 0)
        return false;
    if (now - times.value(key) > 30000) {
        prices.remove(key);
        times.remove(key);
        return false;
    }
    if (!R::isNearDouble(observed, prices.value(key)))
        return false;
    prices.remove(key);
    times.remove(key);
    return true;
}

void playOpenPositionCue()
{
    // Without a registered audio service the cue is used up in silence.
    if (AudioService* audio = tryFind<AudioService>())
        audio->playOpenPosition();
}

} // namespace

// Plays at most one sound per call and returns. Cues of other orders in the same set keep waiting
// for a later call.
void OrderLists::maybePlayPendingLimitAmendCueFromOpenOrders(const QString& accountKey, const OrderRows& rows,
                                                               const OrderRowList& target)
{
    if (accountKey.isEmpty() || rows.empty() || m_pendingOpenOrderCueAtMs.isEmpty() ||
        shouldSkipWsAudioCue(accountKey, target))
        return;
    const qint64 now = svc.epochNowMs();
    for (const OrderRow& r : rows) {
        // Our own optimistic row already shows the new price and would confirm itself, so it must
        // not count.
        if (R::isTrue(r, "__localOptimisticAmend") || !svc.tpSlRows().orderMemoryTouches(r))
            continue;
        const QString key = R::resolveOpenOrderAudioKey(accountKey, r);
        const double observed = R::resolveTradeLineOpenOrderPriceForModify(r);
        if (!(observed > 0) || !m_pendingOpenOrderCueAtMs.contains(key) || !m_recentAmendedOpenOrderPrice.contains(key))
            continue;
        if (now - m_pendingOpenOrderCueAtMs.value(key) > 30000) {
            m_pendingOpenOrderCueAtMs.remove(key);
            continue;
        }
        // A row with another price may simply be an older state, so the cue goes on waiting until
        // it matches or expires.
        if (!R::isNearDouble(observed, m_recentAmendedOpenOrderPrice.value(key)))
            continue;
        m_pendingOpenOrderCueAtMs.remove(key);
        playOpenPositionCue();
        return;
    }
}

void OrderLists::maybePlayPendingTpSlCueFromOpenOrders(const QString& accountKey, const OrderRows& rows,
                                                         const OrderRowList& target)
{
    if (accountKey.isEmpty() || rows.empty() || shouldSkipWsAudioCue(accountKey, target) || m_pendingTpSlCueAtMs.isEmpty())
        return;
    const qint64 now = svc.epochNowMs();
    for (const OrderRow& r : rows) {
        if (!svc.tpSlRows().orderMemoryTouches(r))
            continue;
        for (bool tp : {true, false}) {
            const QString key = R::resolvePendingOrderTpSlCueKey(accountKey, tp, r);
            const double observed = tp ? R::resolveInlineTakeProfitPrice(r) : R::resolveInlineStopLossPrice(r);
            if (consumeTpSlCue(m_pendingTpSlCuePrice, m_pendingTpSlCueAtMs, key, observed, now)) {
                // For Bybit orders the cue is used up without a sound. It still ends the search,
                // like any other confirmed cue.
                if (R::platformOf(r) != QLatin1String("BYBIT"))
                    playOpenPositionCue();
                return;
            }
        }
    }
}

// Reads the same cue memory as the open-order player, but under position keys, so an order's cue
// is not taken for a position's.
void OrderLists::maybePlayPendingTpSlCueFromPositions(const QString& accountKey, const OrderRows& rows,
                                                        const OrderRowList& target)
{
    if (accountKey.isEmpty() || rows.empty() || shouldSkipWsAudioCue(accountKey, target) || m_pendingTpSlCueAtMs.isEmpty())
        return;
    const qint64 now = svc.epochNowMs();
    for (const OrderRow& r : rows)
        for (bool tp : {true, false}) {
            const QString key = R::resolvePendingPositionTpSlCueKey(accountKey, tp, r);
            const double observed = tp ? R::resolveInlineTakeProfitPrice(r) : R::resolveInlineStopLossPrice(r);
            if (consumeTpSlCue(m_pendingTpSlCuePrice, m_pendingTpSlCueAtMs, key, observed, now)) {
                playOpenPositionCue();
                return;
            }
        }
}

// Stores the price twice: as a cue that one matching row uses up, and as a protected price with
// its own time. A price of 0 is accepted and records that the leg was removed; a negative one is
// ignored.
void OrderLists::rememberPendingPositionTpSlCue(const QString& accountKey, bool isTakeProfit,
                                                  const OrderRow& positionRow, double price)
{
    if (accountKey.trimmed().isEmpty() || price < 0)
        return;
    const QString key = R::resolvePendingPositionTpSlCueKey(accountKey, isTakeProfit, positionRow);
    if (key.isEmpty())
        return;
    const qint64 now = svc.epochNowMs();
    m_pendingTpSlCuePrice[key] = price;
    m_pendingTpSlCueAtMs[key] = now;
    m_recentProtectedPositionTpSlPrice[key] = price;
    m_recentProtectedPositionTpSlAtMs[key] = now;
    const QString side = R::present(positionRow, "positionSide") ? R::text(positionRow, "positionSide") : R::text(positionRow, "side");
    qDebug().noquote() << "[TradeLine][debug][position-cue][remember] accountKey=" + accountKey + " key=" + key +
                              " symbol=" + R::text(positionRow, "symbol") + " side=" + side +
                              " leg=" + (isTakeProfit ? "TP" : "SL") + " price=" + numText(price);
}

// Undoes rememberPendingPositionTpSlCue, so it has to derive the key from the same account, leg
// and position.
void OrderLists::clearPendingPositionTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& positionRow)
{
    const QString key = R::resolvePendingPositionTpSlCueKey(accountKey, isTakeProfit, positionRow);
    if (key.isEmpty())
        return;
    m_pendingTpSlCuePrice.remove(key);
    m_pendingTpSlCueAtMs.remove(key);
    m_recentProtectedPositionTpSlPrice.remove(key);
    m_recentProtectedPositionTpSlAtMs.remove(key);
}

void OrderLists::rememberPendingOrderTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& orderRow,
                                               double price)
{
    if (accountKey.trimmed().isEmpty() || price < 0)
        return;
    const qint64 now = svc.epochNowMs();
    const QString cue = R::resolvePendingOrderTpSlCueKey(accountKey, isTakeProfit, orderRow);
    m_pendingTpSlCuePrice[cue] = price;
    m_pendingTpSlCueAtMs[cue] = now;
    // The cue has one key, while the protection is stored under each key the order can be found
    // by, since later rows may not carry all its ids.
    for (const QString& k : R::resolveProtectedOrderTpSlKeys(accountKey, isTakeProfit, orderRow)) {
        m_recentProtectedOrderTpSlPrice[k] = price;
        m_recentProtectedOrderTpSlAtMs[k] = now;
    }
    // The readers first ask orderMemoryTouches whether a row concerns them. Unless the ids are
    // noted here, the prices stored above would not be looked at.
    svc.noteOrderMemoryIds(orderRow);
}

// Removes the cue and the protection but leaves the noted ids. Those are forgotten in
// applyRecentAmendedOpenOrderPriceIfNeeded once no price memory is left.
void OrderLists::clearPendingOrderTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& orderRow)
{
    if (accountKey.trimmed().isEmpty())
        return;
    const QString cue = R::resolvePendingOrderTpSlCueKey(accountKey, isTakeProfit, orderRow);
    m_pendingTpSlCuePrice.remove(cue);
    m_pendingTpSlCueAtMs.remove(cue);
    for (const QString& k : R::resolveProtectedOrderTpSlKeys(accountKey, isTakeProfit, orderRow)) {
        m_recentProtectedOrderTpSlPrice.remove(k);
        m_recentProtectedOrderTpSlAtMs.remove(k);
    }
}

// Looks without changing anything: an expired cue counts as absent but stays stored. The limit of
// 30000 ms has to match the one the cue players use, or a row could be reported as awaited after
// its cue can no longer play.
bool OrderLists::hasRecentPendingOpenOrderCue(const QString& accountKey, const OrderRow& row)
{
    if (accountKey.isEmpty() || (m_pendingOpenOrderCueAtMs.isEmpty() && m_pendingTpSlCueAtMs.isEmpty()))
        return false;
    const qint64 now = svc.epochNowMs();
    const QString audio = R::resolveOpenOrderAudioKey(accountKey, row);
    if (m_pendingOpenOrderCueAtMs.contains(audio) && now - m_pendingOpenOrderCueAtMs.value(audio) <= 30000)
        return true;
    for (bool tp : {true, false}) {
        const QString key = R::resolvePendingOrderTpSlCueKey(accountKey, tp, row);
        if (m_pendingTpSlCueAtMs.contains(key) && now - m_pendingTpSlCueAtMs.value(key) <= 30000)
            return true;
    }
    return false;
}

} // namespace morvi
