/*
 * Turns exchange snapshots, socket events and local submits into the per-account rows held in the
 * service's order and position lists. A snapshot passes through a fixed chain of stages
 * (de-duplication, memories of recent local changes, suppression, preservation, sorting, cues)
 * before it is written. Single-row changes and the REST merge write in place when the result would
 * equal that chain's, and otherwise rebuild the account's rows and send them down it. The stages
 * share time-stamped memories of amends, closes and cues, which expire by the service clock. The
 * other half keeps Binance futures orders whose TP/SL legs wait for a fill: socket events and
 * snapshots find the waiting entry, and a detached coroutine sends the legs with retries.
 */
#include "common/services/order/order_lists.h"

#include "common/services/order_service.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <QDebug>

#include "common/models/trade_platform.h"
#include "common/services/audio_service.h"
#include "common/services/notification/trading_notification_publisher.h"
#include "common/services/order/order_row_exchange.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/i18n/translation.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace R = OrderRowRules;
// The member bodies call the row rules by their plain names.
using namespace OrderRowRules;

namespace {

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

QString numText(double v)
{
    return QString::fromStdString(formatJsNumber(v));
}

bool accountRowsMatch(const OrderRow& row, const QString& accountKey)
{
    return R::accountKeyEquals(row, accountKey.toStdString());
}

// Time of each row computed once; ties keep the input order.
OrderRows sortRowsByTimeDesc(OrderRows rows)
{
    return R::sortByTimeDesc(std::move(rows));
}

// A position whose quantity reads as zero is no position (never a ghost long or short).
OrderRows dropZeroQuantityPositions(OrderRows rows)
{
    // A row without a qty field stays, because a missing quantity says nothing about the position;
    // a quantity that is there but does not read as above zero drops the row. So qty "0" goes,
    // while a row that holds just symbol and side is kept.
    std::erase_if(rows, [](const OrderRow& r) { return R::present(r, "qty") && !(R::positionQty(r) > 0); });
    return rows;
}

} // namespace

// --- Row lists ---

void OrderLists::replaceByAccount(OrderRowList& list, const QString& accountKey, OrderRows rows)
{
    // An empty key would stand for every account: it never replaces the other accounts' rows.
    if (accountKey.trimmed().isEmpty()) {
        qDebug().noquote() << "[OrderService][replace][skip-empty-account] rows=" + QString::number(rows.size());
        return;
    }
    // Lists are told apart by address, so the stages run only for the service's own three lists.
    // Any other list, such as a history, gets just the account key, the time sort and the write.
    // Passing a copy of an open-order list would silently skip all of its stages.
    const bool futuresOpen = &list == &svc.futuresOpenOrders();
    const bool spotOpen = &list == &svc.spotOpenOrders();
    const bool positions = &list == &svc.futuresPositions();
    // A row handed in without its account would belong to no account and pile up with every
    // later replacement.
    for (auto& r : rows)
        if (!R::present(r, "accountKey"))
            R::setText(r, "accountKey", accountKey);

    // The row rules are free functions and cannot see this object's memory of TP/SL prices that
    // were just cleared, so the passes that need it receive it as a callback.
    auto cleared = [this](bool tp, const OrderRow& r) { return hasRecentOrderTpSlClearProtection(tp, r); };
    if (futuresOpen)
        rows = deduplicateFuturesOpenOrders(std::move(rows));
    else if (spotOpen)
        rows = R::deduplicateOkxOrders(deduplicateBinanceSpotTriggerOpenOrders(rows), cleared);
    else if (positions) {
        // Zero rows leave before the de-duplication, so that an empty slot cannot take part in a
        // merge with a live position.
        rows = dropZeroQuantityPositions(std::move(rows));
        // A single row has nothing to merge with: no copy of it.
        if (rows.size() > 1)
            rows = deduplicateFuturesPositionRows(rows);
    }

    // With neither amend prices nor protected TP/SL held, the loop would change nothing and is
    // skipped. Otherwise only rows that the order memory touches are replaced, because the look-up
    // returns a full copy of the row it is given.
    if ((futuresOpen || spotOpen) && !(m_recentAmendedOpenOrderPrice.isEmpty() && !m_tpsl.holdsOrderTpSlProtection()))
        for (auto& r : rows)
            if (svc.tpSlRows().orderMemoryTouches(r))
                r = applyRecentAmendedOpenOrderPriceIfNeeded(accountKey, r, list);

    // The amend look-up above may also write protected TP/SL prices onto a row, so the stripping
    // comes after it: a main order whose legs are still to be sent must not end up showing them.
    // The two preserve stages then fill in missing legs from the rows still held in the list, so
    // they have to run before the list is written.
    if (futuresOpen) {
        rows = stripUnconfirmedBinancePendingTpSl(std::move(rows), accountKey);
        rows = preserveBitgetFuturesOpenOrderTpSlDuringReplace(accountKey, std::move(rows), list);
        rows = preserveHtxFuturesOpenOrderTpSlDuringReplace(accountKey, std::move(rows), list);
    }
    // Suppression runs on the incoming rows here; the stage that brings back held rows below makes
    // the same check itself. A new stage that adds rows after this point has to ask
    // shouldSuppressRecentOpenOrder too, or a removed order could come back.
    if (futuresOpen || spotOpen)
        std::erase_if(rows, [&](const OrderRow& r) { return shouldSuppressRecentOpenOrder(accountKey, r, list); });
    // Rows brought back from the list may describe an order that the snapshot also carries in
    // another shape, so a de-duplication pass follows the preservation.
    if (futuresOpen) {
        rows = preserveRecentFuturesOpenOrderSystemRows(accountKey, std::move(rows), list);
        rows = R::deduplicateBitgetOrders(std::move(rows), cleared);
    }
    // The order matters: recently closed positions are filtered out first, then young optimistic
    // ones are added back, and only a result that is still empty reaches the transient-empty
    // guard. Run earlier, the guard would judge a snapshot that the other two stages go on to
    // change.
    if (positions) {
        rows = filterRecentClosedFuturesPositions(accountKey, std::move(rows), list);
        rows = preserveRecentOptimisticFuturesPositions(accountKey, std::move(rows), list);
        rows = preserveRecentFuturesPositionsDuringTransientEmpty(accountKey, std::move(rows), list);
    }
    if (spotOpen)
        rows = preserveSpotRowsDuringTransientEmpty(accountKey, std::move(rows), list);
    // Runs after the suppression and preservation stages and sees their result, so rows kept for
    // orders with an unknown outcome are not filtered again by them.
    if ((futuresOpen || spotOpen) && !svc.outcomes().pendingOutcomes().isEmpty())
        rows = svc.outcomes().keepPendingOutcomeRows(accountKey, std::move(rows), spotOpen);
    // The preservation stages append at the end, so the sort has to follow them all. The REST
    // merge relies on both lists being newest first when it compares rows place by place.
    rows = sortRowsByTimeDesc(std::move(rows));

    // The cues have to come before the write: the position cue compares the new rows with those
    // still in the list. After replaceAccount both sides would be equal and no close would be
    // noticed.
    maybePlayFuturesPositionCloseCue(accountKey, rows, list);
    if (futuresOpen || spotOpen) {
        maybePlayPendingLimitAmendCueFromOpenOrders(accountKey, rows, list);
        m_tpsl.maybePlayPendingTpSlCueFromOpenOrders(accountKey, rows, list);
    } else if (positions) {
        m_tpsl.maybePlayPendingTpSlCueFromPositions(accountKey, rows, list);
    }

    // The other accounts' rows stay as they are; on equal times they come before this account's.
    list.replaceAccount(accountKey, std::move(rows));
    // Rows kept by the preservation stages may still carry a removal memory.
    if ((futuresOpen || spotOpen) && m_suppressions.hasRecentOpenOrderRemovals())
        list.watchHeldTokens(accountKey, [this](const QString& t) { return m_suppressions.holdsRemovalMark(t); });
}

// Three passes, each working on the result of the one before: HTX, then OKX, then Bitget.
// canChangeRowsInPlace stands in for these passes when it asks whether a de-duplication would
// merge a row, so a pass added here has to be reflected there.
OrderRows OrderLists::deduplicateFuturesOpenOrders(OrderRows rows)
{
    auto cleared = [this](bool tp, const OrderRow& r) { return hasRecentOrderTpSlClearProtection(tp, r); };
    return R::deduplicateBitgetOrders(R::deduplicateOkxOrders(R::deduplicateHtxOrders(std::move(rows), cleared), cleared),
                                      cleared);
}

// Works on copies: the caller's rows keep their own account fields, and the result has the same
// length and order.
OrderRows OrderLists::decorateOrders(const OrderRows& rows, const QString& accountKey, const QString& accountLabel,
                                       const QString& platform) const
{
    OrderRows out;
    out.reserve(rows.size());
    for (const OrderRow& r : rows) {
        OrderRow c = r;
        R::setAccountFields(c, accountKey, accountLabel, platform);
        out.push_back(std::move(c));
    }
    return out;
}

// Falls back to the key itself when the account is unknown or its name is blank, so a label comes
// back empty only for an empty key.
QString OrderLists::resolveAccountLabel(const QString& accountKey) const
{
    if (accountKey.isEmpty())
        return accountKey;
    const std::optional<Json> record = svc.findAccount(accountKey);
    if (!record)
        return accountKey;
    const QString name = JsonRead::str(*record, "name").trimmed();
    return name.isEmpty() ? accountKey : name;
}

// An empty key means the rows of all accounts here, unlike in the writing methods, where an empty
// key is refused. Pass a result read with an empty key to a write and it would put other accounts'
// rows under one account.
OrderRows OrderLists::currentAccountOrders(const OrderRowList& list, const QString& accountKey) const
{
    if (accountKey.isEmpty())
        return list.rows();
    const auto mine = list.accountRows(accountKey);
    return OrderRows(mine.begin(), mine.end());
}

// As with currentAccountOrders, an empty key asks about the whole list.
bool OrderLists::hasAccountItems(const OrderRowList& list, const QString& accountKey) const
{
    if (accountKey.isEmpty())
        return !list.isEmpty();
    return list.accountSize(accountKey) > 0;
}

// --- Transient-empty guards ---

OrderRows OrderLists::preserveSpotRowsDuringTransientEmpty(const QString& accountKey, OrderRows rows,
                                                             const OrderRowList& target)
{
    // Acts only on a wholly empty snapshot. As soon as one row arrives, the snapshot is taken at
    // its word and held rows missing from it are not restored here.
    if (&target != &svc.spotOpenOrders() || accountKey.trimmed().isEmpty() || !rows.empty())
        return rows;
    const qint64 now = svc.epochNowMs();
    OrderRows kept;
    // Only trigger rows being resubmitted and optimistic order-list rows that the rules still
    // accept at this moment survive an empty snapshot; the account's other held rows go with it.
    for (const OrderRow& r : target.accountRows(accountKey))
        if ((shouldPreserveBinanceSpotTriggerResubmitRow(r, now) || shouldPreserveBinanceSpotOptimisticOrderListRow(r, now)))
            kept.push_back(r);
    if (kept.empty())
        return rows;
    qDebug().noquote() << "[OrderService][spot][binance-preserve-empty] accountKey=" + accountKey +
                              " kept=" + QString::number(kept.size());
    return deduplicateBinanceSpotTriggerOpenOrders(kept);
}

OrderRows OrderLists::filterRecentClosedFuturesPositions(const QString& accountKey, OrderRows rows,
                                                           const OrderRowList& target)
{
    if (&target != &svc.futuresPositions() || accountKey.trimmed().isEmpty() || rows.empty() ||
        m_recentFuturesPositionCloseMarks.isEmpty())
        return rows;
    // The test below checks only whether a mark exists, not how old it is. Without this sweep an
    // expired mark would go on hiding a position the user has opened again.
    cleanupExpiredRecentFuturesPositionCloseMarks();
    if (m_recentFuturesPositionCloseMarks.isEmpty())
        return rows;
    // A row is hidden when its account, side and symbol lead to a close mark still held. This
    // covers snapshots taken before the exchange had processed the close, which would otherwise
    // make the closed position reappear.
    std::erase_if(rows, [&](const OrderRow& r) {
        if (!shouldSuppressRecentClosedFuturesPosition(accountKey, r))
            return false;
        const QString side = R::present(r, "positionSide") ? R::text(r, "positionSide") : R::text(r, "side");
        qDebug().noquote() << "[OrderService][futures-close][suppress-stale-position] accountKey=" + accountKey +
                                  " symbol=" + R::text(r, "symbol") + " side=" + side;
        return true;
    });
    return rows;
}

// Keeps positions shown locally ahead of the exchange. For each held optimistic row there are
// three outcomes: the incoming rows have it under the same key and it is dropped, they have it in
// the same slot under another key and the two are merged, or they lack it and it is appended while
// it is young.
OrderRows OrderLists::preserveRecentOptimisticFuturesPositions(const QString& accountKey, OrderRows rows,
                                                                 const OrderRowList& target)
{
    if (&target != &svc.futuresPositions() || accountKey.trimmed().isEmpty())
        return rows;
    const auto held = target.accountRows(accountKey);
    // Accounts without an optimistic position leave here, before the incoming rows are copied and
    // indexed by key.
    if (std::none_of(held.begin(), held.end(), [&](const OrderRow& r) { return R::isTrue(r, "__optimisticPosition"); }))
        return rows;
    const qint64 now = svc.epochNowMs();
    OrderRows next = rows;
    QSet<QString> seen;
    for (const auto& r : next) {
        const QString k = resolvePositionAudioKey(r);
        if (!k.isEmpty())
            seen.insert(k);
    }
    OrderRows appended;
    bool merged = false;
    for (const OrderRow& held : target.accountRows(accountKey)) {
        if (!R::isTrue(held, "__optimisticPosition"))
            continue;
        const QString k = resolvePositionAudioKey(held);
        // An optimistic row needs a positive quantity, a usable key and no recent close mark. The
        // close check matters because the row would otherwise bring back a position the user has
        // just closed.
        if (!(R::positionQty(held) > 0) || shouldSuppressRecentClosedFuturesPosition(accountKey, held) || k.isEmpty() ||
            seen.contains(k))
            continue;
        // The slot test catches an incoming row whose key differs although it is the same
        // position. The merge writes into that row, so no second row is added; the age limit
        // further down applies only to appending, not to this merge.
        auto same = std::find_if(next.begin(), next.end(), [&](const OrderRow& n) { return isSameFuturesPositionSlot(held, n); });
        if (same != next.end()) {
            *same = mergeFuturesPositionRowsPreferReal(held, *same);
            merged = true;
            continue;
        }
        // The age is counted from the optimistic stamp, or from the row's time when there is no
        // stamp. If neither can be read, t is 0 and the row is not kept, since a row without an
        // age could never expire.
        const Json* at = R::firstPresent(held, {"__optimisticPositionAt"});
        if (!at)
            at = R::get(held, "time");
        const qint64 t = at ? R::parseTimeToInt(*at) : 0;
        if (t > 0 && now - t < OrderService::kOptimisticRowWindowMs) {
            appended.push_back(held);
            // Recording the key stops a second held row of the same position from being appended
            // as well.
            seen.insert(k);
        }
    }
    if (appended.empty())
        return merged ? next : rows;
    qDebug().noquote() << "[OrderService][positions-keep-optimistic] accountKey=" + accountKey +
                              " preserved=" + QString::number(appended.size()) + " next=" + QString::number(rows.size());
    next.insert(next.end(), appended.begin(), appended.end());
    return next;
}

OrderRows OrderLists::preserveRecentFuturesPositionsDuringTransientEmpty(const QString& accountKey, OrderRows rows,
                                                                           const OrderRowList& target)
{
    if (&target != &svc.futuresPositions() || accountKey.trimmed().isEmpty())
        return rows;
    // Hands back the rows the list already holds, so the write that follows leaves the account's
    // positions in place instead of emptying them.
    if (shouldSkipTransientEmptyFuturesPositionWrite(accountKey, QStringLiteral("replace"), rows, svc.epochNowMs()))
        return currentAccountOrders(svc.futuresPositions(), accountKey);
    return rows;
}

bool OrderLists::shouldSkipTransientEmptyFuturesPositionWrite(const QString& accountKey, const QString& source,
                                                                const OrderRows& rows, qint64 nowMs)
{
    if (accountKey.trimmed().isEmpty() || !rows.empty())
        return false;
    // An empty answer is doubted only for a limited time after the moment noted for the account. A
    // missing note reads as 0, and then the empty list is believed at once.
    const qint64 last = m_recentOptimisticPositionAtMs.value(accountKey, 0);
    if (!(last > 0 && nowMs - last <= OrderService::kRestAfterSocketWindowMs))
        return false;
    // At least one held position has to be open and free of a close mark. If every open one was
    // just closed, the empty answer is the expected result and must go through. With two held, one
    // marked and one not, the write is skipped; with both marked, it is done.
    int open = 0;
    bool anyNotClosed = false;
    for (const OrderRow& r : svc.futuresPositions().accountRows(accountKey)) {
        if (!(R::positionQty(r) > 0))
            continue;
        ++open;
        if (!shouldSuppressRecentClosedFuturesPosition(accountKey, r))
            anyNotClosed = true;
    }
    if (open == 0 || !anyNotClosed)
        return false;
    qDebug().noquote() << "[OrderService][" + source + "][position][skip-transient-empty] accountKey=" + accountKey +
                              " current=" + QString::number(open) + " lastNonEmptyAt=" + QString::number(last);
    return true;
}

// Tests only that a mark exists for the account, side and symbol; expiry is left to
// cleanupExpiredRecentFuturesPositionCloseMarks. A row without a positive quantity is never
// suppressed, since there is no open position in it to hide.
bool OrderLists::shouldSuppressRecentClosedFuturesPosition(const QString& accountKey, const OrderRow& row)
{
    if (!(R::positionQty(row) > 0))
        return false;
    const QString key =
        resolveRecentFuturesPositionCloseKey(accountKey, R::text(row, "positionSide"), R::text(row, "side"), R::text(row, "symbol"));
    return !key.isEmpty() && m_recentFuturesPositionCloseMarks.contains(key);
}

void OrderLists::cleanupExpiredRecentFuturesPositionCloseMarks()
{
    const qint64 now = svc.epochNowMs();
    // erase hands back the next iterator, so the loop steps forward only when it keeps an entry. A
    // mark exactly as old as the window still counts; it goes once it is older.
    for (auto it = m_recentFuturesPositionCloseMarks.begin(); it != m_recentFuturesPositionCloseMarks.end();) {
        if (now - it.value() > OrderService::kRecentCloseWindowMs)
            it = m_recentFuturesPositionCloseMarks.erase(it);
        else
            ++it;
    }
}

// --- Open-order preservation during replacement ---

OrderRows OrderLists::preserveRecentFuturesOpenOrderSystemRows(const QString& accountKey, OrderRows rows,
                                                                 const OrderRowList& target)
{
    if (&target != &svc.futuresOpenOrders() || accountKey.trimmed().isEmpty())
        return rows;
    const qint64 now = svc.epochNowMs();
    const std::size_t incoming = rows.size();
    int preserved = 0;
    for (const OrderRow& held : target.accountRows(accountKey)) {
        // A held row comes back only while the rules call it a recent local row and no removal is
        // remembered for it. Without the second check, cancelling an order right after placing it
        // would bring the row back with the next snapshot.
        if (!isRecentFuturesOpenOrderSystemRow(held, now) || shouldSuppressRecentOpenOrder(accountKey, held, target))
            continue;
        // The search covers rows appended by earlier turns of this loop too, so two held rows of
        // one slot bring back only the first.
        if (std::any_of(rows.begin(), rows.end(), [&](const OrderRow& n) { return isSameFuturesOpenOrderSystemSlot(held, n); }))
            continue;
        rows.push_back(held);
        ++preserved;
    }
    if (preserved > 0)
        qDebug().noquote() << "[OrderService][open-orders-keep-system] accountKey=" + accountKey +
                                  " preserved=" + QString::number(preserved) + " next=" + QString::number(incoming);
    return rows;
}

// Each leg has its own deadline here, so TP and SL are carried over independently. A held row
// becomes a source while at least one leg has both a price and a deadline not yet passed; an
// incoming row is then filled only where it lacks that leg.
OrderRows OrderLists::preserveHtxFuturesOpenOrderTpSlDuringReplace(const QString& accountKey, OrderRows rows,
                                                                     const OrderRowList& target)
{
    if (&target != &svc.futuresOpenOrders() || accountKey.trimmed().isEmpty() || rows.empty())
        return rows;
    const qint64 now = svc.epochNowMs();
    // A missing deadline reads as 0, which lies before any current time, so a row without the mark
    // holds nothing.
    auto until = [](const OrderRow& r, std::string_view k) {
        const Json* v = R::get(r, k);
        return v ? R::parseTimeToInt(*v) : 0;
    };
    // Algo and plan rows are left out on both sides: only ordinary orders give or receive a price
    // in this stage.
    auto plain = [](const OrderRow& r) {
        const OrderRowExchange* exchange = orderRowExchangeOf(r);
        return exchange && exchange->holdsOpenOrderTpSlPerLeg() && !R::isTrue(r, "isAlgo") && !R::isTrue(r, "isPlan");
    };
    OrderRows sources;
    for (const OrderRow& held : target.accountRows(accountKey)) {
        if (!plain(held))
            continue;
        const bool tp = until(held, "__localHtxPreserveTpUntil") >= now && R::resolveInlineTakeProfitPrice(held) > 0;
        const bool sl = until(held, "__localHtxPreserveSlUntil") >= now && R::resolveInlineStopLossPrice(held) > 0;
        if (tp || sl)
            sources.push_back(held);
    }
    if (sources.empty())
        return rows;
    bool changed = false;
    for (auto& row : rows) {
        if (!plain(row))
            continue;
        // The first source that matches by identity or by the weaker signature is taken, in the
        // list's order. The weaker test is needed for rows whose ids do not line up, so two
        // similar orders depend on how strict that test is.
        const auto src = std::find_if(sources.begin(), sources.end(), [&](const OrderRow& s) {
            return R::isSameHtxOrderIdentity(s, row) || R::isSameHtxOrderByWeakSignature(s, row);
        });
        if (src == sources.end())
            continue;
        const double srcTp = R::resolveInlineTakeProfitPrice(*src);
        // Four conditions guard the copy: the row has no TP, the source has one, the source's TP
        // hold still runs and the user has not just cleared the TP. The last keeps a deliberate
        // removal from being undone by an older row.
        if (!(R::resolveInlineTakeProfitPrice(row) > 0) && srcTp > 0 && until(*src, "__localHtxPreserveTpUntil") >= now &&
            !hasRecentOrderTpSlClearProtection(true, row)) {
            R::applyTakeProfitPriceToOpenOrderRow(row, srcTp);
            // The deadline is copied as it stands and not renewed. A hold that ends at 10000 and
            // is carried over at 9000 still ends at 10000, so repeated snapshots cannot keep a
            // price alive for good. The field can be dereferenced because a missing one would have
            // failed the deadline test.
            row["__localHtxPreserveTpUntil"] = *R::get(*src, "__localHtxPreserveTpUntil");
            changed = true;
        }
        // The SL leg is judged on its own, so a source whose TP hold has run out can still supply
        // its SL.
        const double srcSl = R::resolveInlineStopLossPrice(*src);
        if (!(R::resolveInlineStopLossPrice(row) > 0) && srcSl > 0 && until(*src, "__localHtxPreserveSlUntil") >= now &&
            !hasRecentOrderTpSlClearProtection(false, row)) {
            R::applyStopLossPriceToOpenOrderRow(row, srcSl);
            row["__localHtxPreserveSlUntil"] = *R::get(*src, "__localHtxPreserveSlUntil");
            changed = true;
        }
    }
    if (changed)
        qDebug().noquote() << "[OrderService][htx-open-order-preserve-tpsl] accountKey=" + accountKey +
                                  " count=" + QString::number(rows.size());
    return rows;
}

// Here one deadline covers both legs, and a row flagged as an optimistic amend is a source even
// without a deadline. Rows that already carry both prices are left alone; otherwise the missing
// ones are copied and the hold moves along with them.
OrderRows OrderLists::preserveBitgetFuturesOpenOrderTpSlDuringReplace(const QString& accountKey, OrderRows rows,
                                                                        const OrderRowList& target)
{
    if (&target != &svc.futuresOpenOrders() || accountKey.trimmed().isEmpty() || rows.empty())
        return rows;
    const qint64 now = svc.epochNowMs();
    auto heldTogether = [](const OrderRow& r) {
        const OrderRowExchange* exchange = orderRowExchangeOf(r);
        return exchange && exchange->holdsOpenOrderTpSlTogether();
    };
    OrderRows sources;
    for (const OrderRow& held : target.accountRows(accountKey)) {
        if (!heldTogether(held))
            continue;
        if (!(R::resolveInlineTakeProfitPrice(held) > 0) && !(R::resolveInlineStopLossPrice(held) > 0))
            continue;
        const Json* u = R::get(held, "__localBitgetPreserveTpSlUntil");
        const qint64 until = u ? R::parseTimeToInt(*u) : 0;
        // The amend flag counts for as long as the held row carries it, whereas the deadline has
        // to be set and not yet passed.
        if (R::isTrue(held, "__localOptimisticAmend") || (until > 0 && until >= now))
            sources.push_back(held);
    }
    if (sources.empty())
        return rows;
    bool changed = false;
    for (auto& row : rows) {
        if (!heldTogether(row))
            continue;
        const bool hasTp = R::resolveInlineTakeProfitPrice(row) > 0;
        const bool hasSl = R::resolveInlineStopLossPrice(row) > 0;
        if (hasTp && hasSl)
            continue;
        const QString rowKey = R::resolveOrderKey(row);
        const auto src = std::find_if(sources.begin(), sources.end(), [&](const OrderRow& s) {
            const QString k = R::resolveOrderKey(s);
            // Order keys are compared only when both contain a '|' and the source has an identity
            // of its own; without that condition, two rows lacking ids could share a key by
            // accident. Rows that fail this can still match through the optimistic amend slot.
            return (k.contains(u'|') && rowKey.contains(u'|') && k == rowKey && R::orderKeyHasIdentity(s)) ||
                   R::isSameBitgetOptimisticAmendSlot(s, row);
        });
        if (src == sources.end())
            continue;
        bool rowChanged = false;
        if (!hasTp && R::resolveInlineTakeProfitPrice(*src) > 0) {
            R::applyTakeProfitPriceToOpenOrderRow(row, R::resolveInlineTakeProfitPrice(*src));
            rowChanged = true;
        }
        if (!hasSl && R::resolveInlineStopLossPrice(*src) > 0) {
            R::applyStopLossPriceToOpenOrderRow(row, R::resolveInlineStopLossPrice(*src));
            rowChanged = true;
        }
        // The source's hold carries over to the row it was matched with.
        if (const Json* u = R::get(*src, "__localBitgetPreserveTpSlUntil")) {
            const Json* held = R::get(row, "__localBitgetPreserveTpSlUntil");
            // The hold moves even when no price was copied, because the next replacement reads its
            // sources from the rows written now. The comparison only keeps an unchanged hold from
            // being counted as a change; that count feeds nothing but the log line.
            if (!held || *held != *u) {
                row["__localBitgetPreserveTpSlUntil"] = *u;
                rowChanged = true;
            }
        }
        if (rowChanged)
            changed = true;
    }
    if (changed)
        qDebug().noquote() << "[OrderService][bitget-open-order-preserve-tpsl] accountKey=" + accountKey +
                                  " count=" + QString::number(rows.size());
    return rows;
}

// While TP/SL legs wait for a main order to fill, the prices on that order's row are an intention
// and not orders on the exchange. Such rows lose them here until the legs themselves arrive as
// rows. Accounts with nothing waiting return untouched.
OrderRows OrderLists::stripUnconfirmedBinancePendingTpSl(OrderRows rows, const QString& accountKey) const
{
    const auto it = m_pendingBinanceTriggeredTpSlByAccount.constFind(accountKey);
    if (it == m_pendingBinanceTriggeredTpSlByAccount.constEnd() || it->empty())
        return rows;
    for (auto& row : rows) {
        const OrderRowExchange* exchange = orderRowExchangeOf(row);
        // Only rows whose exchange sends its legs after a trigger are looked at, so other orders
        // of the account keep their TP/SL even while an entry waits.
        if (!exchange || !exchange->awaitsTriggeredTpSlLegs(row))
            continue;
        const bool named = std::any_of(it->begin(), it->end(), [&](const auto& e) {
            return matchesPendingBinanceTriggeredTpSlMainOrder(row, *e);
        });
        if (!named)
            continue;
        // The same price can sit under several spellings, and a reader that tries them in turn
        // would find whichever is left. So all of them go together, and the pending-attach data
        // with them.
        for (auto k : {"takeProfitPrice", "stopLossPrice", "takeProfit", "stopLoss", "tp", "sl", "tpTriggerPx",
                       "slTriggerPx", "tpOrdPx", "slOrdPx", "pendingAttachTpSl"})
            eraseKey(row, k);
    }
    return rows;
}

namespace {

// The held rows one merge wrote to: at most one per snapshot row, in a table twice that size
// (row ids are never 0).
class MergedRows
{
public:
    explicit MergedRows(std::size_t rows)
    {
        // The size is a power of two so that a mask can replace the modulo, and it leaves more
        // than half of the slots free. For 10 snapshot rows the loop needs at least 22 slots and
        // goes from 16 to 32.
        std::size_t size = 16;
        while (size < 2 * rows + 2)
            size <<= 1;
        // 0 marks a free slot, which is why a row id of 0 could not be stored.
        m_slots.assign(size, 0);
    }
    // find stops either at the id or at the first free slot, so comparing the slot with the id
    // answers the question.
    bool contains(OrderRowList::RowId id) const { return m_slots[find(id)] == id; }
    // False when the row was written to already.
    bool insert(OrderRowList::RowId id)
    {
        OrderRowList::RowId& slot = m_slots[find(id)];
        if (slot == id)
            return false;
        slot = id;
        return true;
    }

private:
    std::size_t find(OrderRowList::RowId id) const
    {
        // The multiplication spreads neighbouring ids over the table, and a collision moves on to
        // the next slot. The search ends because the table is never full: each snapshot row
        // inserts at most one id. Nothing is ever removed, so no gap can break a chain of
        // collisions.
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = std::size_t((id * 0x9E3779B97F4A7C15ull) >> 17) & mask;
        while (m_slots[i] != 0 && m_slots[i] != id)
            i = (i + 1) & mask;
        return i;
    }
    std::vector<OrderRowList::RowId> m_slots;
};

// How a snapshot row differs from the held row beside it: not at all, only in how far the order
// has come (its progress values other than times, at their places), or otherwise.
enum class Beside { same, progress, other };

bool holdsText(const Json& v)
{
    // Goes beyond what its name says: a number or a boolean counts as held too. Only null and an
    // empty string count as missing.
    return !v.is_null() && !(v.is_string() && v.get_string().empty());
}

// `names`: whether `incoming` names its symbol and order id (read only when the shapes match).
Beside compareBeside(const OrderRow& held, const OrderRow& incoming, bool& names)
{
    // Rows of one mapper hold their keys in one order: compared place by place in one pass.
    if (held.size() != incoming.size())
        return Beside::other;
    // Walks both rows once and collects what the verdict needs: whether a progress value changed,
    // whether the row carries local marks, and whether it names its order. On an early exit
    // `names` keeps the value the caller gave it, so the caller has to ask again whenever the
    // answer is `other`.
    bool changed = false;
    bool marked = false;
    bool id = false;
    bool idText = false;
    bool symbol = false;
    for (auto h = held.begin(), i = incoming.begin(); i != incoming.end(); ++h, ++i) {
        const std::string_view key = i->key();
        // A key in another place ends the comparison with `other`, even if the rows hold the same
        // values. That costs only speed, since the caller then takes the slower checks.
        if (h->key() != key)
            return Beside::other;
        // Branching on the first character spares most keys the string comparisons. An empty key
        // has no first character to read, hence the stand-alone case.
        switch (key.empty() ? '\0' : key.front()) {
        // Local flags and the label are what the merge may write beyond the incoming values.
        case '_': marked = marked || key.starts_with("__local"); break;
        case 't': marked = marked || key == "typeLabel"; break;
        case 'o':
            if (key == "orderId") {
                const Json& v = i->value();
                id = holdsText(v);
                // The upsert's hint look-up reads the order id as text.
                idText = v.is_number() || v.is_bool() || v.is_string();
            }
            break;
        case 's': symbol = symbol || (key == "symbol" && holdsText(i->value())); break;
        default: break;
        }
        if (h->value() == i->value())
            continue;
        // Only a status or fill type of value may differ for `progress`. The two update times are
        // excluded although the rules may count them as progress keys, so a row whose update time
        // moved goes through the general merge path.
        if (!R::isOrderProgressKey(key) || key == "updateTime" || key == "uTime")
            return Beside::other;
        changed = true;
    }
    names = id && symbol;
    if (!changed)
        return Beside::same;
    // A change that looks like progress is still `other` when the row has a local flag or a type
    // label, or when its order id cannot be read as text. In those cases the merge may give more
    // than the snapshot row itself, and the shortcut in the caller would lose that.
    return marked || !idText ? Beside::other : Beside::progress;
}

} // namespace

void OrderLists::mergeRecentWsOpenOrdersByAccount(OrderRowList& target, const QString& accountKey, OrderRows rows)
{
    // With no rows held there is nothing to merge with, so the snapshot takes the plain
    // replacement path.
    if (accountKey.isEmpty() || target.accountSize(accountKey) == 0) {
        replaceByAccount(target, accountKey, std::move(rows));
        return;
    }
    // Most of a snapshot repeats what the socket already wrote: those rows are found through the
    // list's own index and left alone. Only when some row would change are the account's rows
    // merged and written again.
    std::vector<OrderRowList::RowWrite> inPlace;
    // Remembers which held rows this call plans to write. A second snapshot row of the same order
    // would have to merge with the planned result and not with the row still in the list, so
    // meeting an id twice forces the rewrite.
    MergedRows mergedIds(rows.size());
    // A merge that changes more than progress values may change what its row is found by (an id, a
    // symbol, a price a signature test reads): the full merge's look-ups for the rows after it see
    // both what it was and what it became, so any row after it is left to the full merge.
    bool reshaped = false;
    // Amend, TP/SL and cue memories and pending outcomes are applied by the replacement's stages.
    bool rewrite = !m_recentAmendedOpenOrderPrice.isEmpty() || m_tpsl.holdsOrderTpSlProtection()
        || svc.tpSlRows().hasOrderMemoryIds() || !svc.outcomes().pendingOutcomes().isEmpty() || !m_pendingOpenOrderCueAtMs.isEmpty()
        || m_tpsl.hasPendingTpSlCues();
    // Both lists are newest first: the held row at the same place is usually the same order.
    const auto held = target.accountRows(accountKey);
    // The cursor moves on by one for every snapshot row, whether it matched or not. If a
    // suppressed row shifts the two lists against each other, the rows after it miss their
    // neighbour and are found through the list's index instead.
    auto at = held.begin();
    const bool futuresOpen = &target == &svc.futuresOpenOrders();
    std::optional<bool> accountInPlace;
    // Writes that take a snapshot row as it is, filled from `rows` once no rewrite is needed.
    std::vector<std::pair<std::size_t, std::size_t>> taken;
    // Only plans writes and changes nothing in the list. Therefore the loop can give up at any row
    // and leave the work to the full merge below, which starts again from the first row.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rewrite)
            break;
        const OrderRow& row = rows[r];
        const bool placed = at != held.end();
        // The position is saved before the cursor moves on, because the order key check further
        // down needs the neighbour's own iterator.
        const auto besideAt = at;
        const OrderRow* beside = placed ? &*at : nullptr;
        const OrderRowList::RowId besideId = placed ? at.id() : 0;
        if (placed)
            ++at;
        // A suppressed row is skipped without forcing a rewrite, just as the full merge would skip
        // it.
        if (shouldSuppressRecentOpenOrder(accountKey, row, target))
            continue;
        if (reshaped) {
            rewrite = true;
            break;
        }
        // A row that repeats a held order an earlier row of the snapshot changed puts it back: the
        // rewrite merges them in turn.
        bool names = false;
        // compareBeside reports the names only when the shapes match, so for `other` they are read
        // again from the row. Without a symbol and an order id, the neighbour's place alone is no
        // proof that it is the same order.
        const Beside kind = beside ? compareBeside(*beside, row, names) : Beside::other;
        const bool besideTried = beside && (kind == Beside::other ? namesSymbolAndOrderId(row) : names);
        if (besideTried && kind == Beside::same) {
            // A row equal to its neighbour needs no write, unless an earlier snapshot row has
            // already planned a change to that same neighbour. Then the order of the two merges
            // decides the result, and only the full merge keeps it.
            rewrite = mergedIds.contains(besideId);
            continue;
        }
        // The held row beside it is the order the upsert finds (its order key is its own) and the
        // merge gives the snapshot row itself.
        if (besideTried && kind == Beside::progress && target.soleUnderOrderKey(besideAt)) {
            if (!mergedIds.insert(besideId)) {
                rewrite = true;
                continue;
            }
            // On the futures list without local rows, whatever the in-place check reads of a held row
            // is counted in its account's facts (platform, keep marks, pairs, tokens): the check of
            // the account with no row written answers for every such row.
            if (!accountInPlace) {
                accountInPlace = futuresOpen && target.accountFacts(accountKey).localRows == 0 &&
                                 canChangeRowsInPlace(target, accountKey, OrderRow(), {});
            }
            if (!*accountInPlace && !canChangeRowsInPlace(target, accountKey, *beside, {besideId})) {
                rewrite = true;
                continue;
            }
            if (taken.empty()) {
                taken.reserve(rows.size() - r);
                inPlace.reserve(inPlace.size() + rows.size() - r);
            }
            // Stores the place of the write and the place of the snapshot row, and leaves the
            // write's row empty for now. Moving the row out already would leave a hole in `rows`
            // if a later one forces the rewrite, which reads them all again.
            taken.emplace_back(inPlace.size(), r);
            inPlace.push_back({besideId, {}, false, true});
            continue;
        }
        if (besideTried && kind == Beside::other && mergeChangesNothing(*beside, row)) {
            rewrite = mergedIds.contains(besideId);
            continue;
        }
        // The neighbour is given to the look-up as a hint only when the row names its order.
        // Otherwise the index has to find the match unaided.
        const std::optional<OrderRowList::RowId> match =
            besideTried ? target.findSameOrder(accountKey, row, besideId) : target.findSameOrder(accountKey, row);
        const OrderRow* same = match ? target.row(*match) : nullptr;
        // The neighbour was already compared above, so the check is repeated only when the index
        // found a different row.
        if (same && !(besideTried && same == beside) && mergeChangesNothing(*same, row)) {
            rewrite = mergedIds.contains(*match);
            continue;
        }
        // A second snapshot row of one held order merges into the first one's result: the rewrite.
        if (!same || !mergedIds.insert(*match)) {
            // An order that is not in the list yet lands here too: adding a row is left to the
            // replacement, which sorts it into place.
            rewrite = true;
            continue;
        }
        // A merge that only moves the order on (status, fills) is written as those values; the
        // in-place check reads none of them, so the held row answers it as the merged one would.
        if (std::optional<OrderRow> patch = R::progressPatchOf(*same, row)) {
            // The patch holds just the values that moved, so the unpatched held row is passed to
            // the check.
            if (!canChangeRowsInPlace(target, accountKey, *same, {*match}))
                rewrite = true;
            else
                inPlace.push_back({*match, std::move(*patch), true});
            continue;
        }
        OrderRow merged = mergeOrderRowsPreferRich(*same, row);
        R::dropStaleLocalFlags(merged, row);
        if (!canChangeRowsInPlace(target, accountKey, merged, {*match}))
            rewrite = true;
        else
            inPlace.push_back({*match, std::move(merged), false});
        // From here on a later row might match what this order was or what it became. The next row
        // that is not suppressed therefore leads to the full merge; if there is none, the planned
        // writes stand.
        reshaped = true;
    }
    if (!rewrite) {
        // No rewrite can follow any more, so the snapshot rows may now be moved into the writes
        // reserved for them.
        for (const auto& [write, r] : taken)
            inPlace[write].row = std::move(rows[r]);
        if (!inPlace.empty())
            target.writeRows(std::move(inPlace));
        // The snapshot rows not taken repeat held ones.
        releaseInBackground(std::move(rows));
        return;
    }
    // The full merge works on a copy of the account's rows together with an index over them. Later
    // snapshot rows see the results of earlier ones, which the in-place path cannot offer.
    OrderRows current = currentAccountOrders(target, accountKey);
    R::OrderRowIndex index(current);
    for (const OrderRow& row : rows) {
        if (shouldSuppressRecentOpenOrder(accountKey, row, target))
            continue;
        const std::optional<std::size_t> match = index.find(current, row);
        if (!match) {
            // The index entry is made first, while current.size() is still the place the new row
            // is about to take.
            index.add(row, current.size());
            current.push_back(row);
            continue;
        }
        OrderRow merged = mergeOrderRowsPreferRich(current[*match], row);
        R::dropStaleLocalFlags(merged, row);
        current[*match] = std::move(merged);
        // The merged row is indexed again because the merge may have given it an id it lacked. A
        // later snapshot row that knows only that id then finds it instead of being added as a
        // second order.
        index.add(current[*match], *match);
    }
    // The replacement de-duplicates the open orders itself.
    replaceByAccount(target, accountKey, std::move(current));
}

bool OrderLists::namesSymbolAndOrderId(const OrderRow& incoming)
{
    // Such a row is the held row of the same two values (the merge check compares them with every
    // other value the incoming row gives).
    for (const char* k : {"orderId", "symbol"}) {
        const Json* v = incoming.if_contains(k);
        if (!v || v->is_null() || (v->is_string() && v->get_string().empty()))
            return false;
    }
    return true;
}

bool OrderLists::mergeChangesNothing(const OrderRow& held, const OrderRow& incoming)
{
    // The merge writes the incoming values over the held row and fills in held values the incoming
    // row lacks: a row that only repeats held values leaves it as it is, unless the merge would drop
    // a local flag or copy a held TP/SL onto more keys.
    // Rows of one mapper hold their keys in one order: the same keys in the same places are compared
    // in one pass; the first value that differs there is a change.
    if (incoming.size() == held.size()) {
        // Covers rows of equal size. The loop ends early when a key sits elsewhere, and then the
        // general comparison below decides; a differing value under the same key settles the
        // matter at once.
        auto h = held.begin();
        auto i = incoming.begin();
        for (; i != incoming.end() && h->key() == i->key(); ++i, ++h)
            if (h->value() != i->value())
                return false;
        if (i == incoming.end())
            return true;
    }
    // A held flag that the incoming row lacks would be dropped by the merge, which is a change
    // even if every incoming value is already held.
    for (const char* k : {"__localOptimisticAmend", "__localOptimisticSubmit", "__localOptimisticSubmitAt",
                          "__cancelOutcomeUnknown"})
        if (held.contains(k) && !incoming.contains(k))
            return false;
    // A held TP/SL price that the incoming row does not mention is one the merge may copy under
    // further keys, so the row cannot be called unchanged.
    for (const char* k : {"takeProfitPrice", "stopLossPrice"})
        if (R::num(held, k) > 0 && !incoming.contains(k))
            return false;
    // An incoming row with more keys must bring at least one the held row lacks. The reverse is
    // fine: ten incoming values all repeated in a held row of twelve change nothing.
    if (incoming.size() > held.size())
        return false;
    // Rows of one mapper hold their keys in one order: the held key at the same place is tried first.
    auto at = held.begin();
    // The cursor in the held row moves on after each key, found there or not. Once the rows are
    // out of step, the keyed look-up answers instead, so the order of keys affects the speed but
    // not the result.
    for (const auto& kv : incoming) {
        const Json* v = nullptr;
        if (at != held.end() && at->key() == kv.key())
            v = &at->value();
        else
            v = held.if_contains(kv.key());
        if (!v || *v != kv.value())
            return false;
        if (at != held.end())
            ++at;
    }
    return true;
}

void OrderLists::registerOptimisticSpotOpenOrderSubmit(const QString& accountKey, const OrderRow& row)
{
    if (accountKey.trimmed().isEmpty())
        return;
    OrderRow copy = row;
    R::setText(copy, "accountKey", accountKey);
    // The local submit is stamped as a socket write for the account.
    m_lastWsOrderWriteAtMs[accountKey] = svc.epochNowMs();
    // Has to come before the upsert: a removal still remembered under the same keys would make the
    // upsert drop the new order without a trace.
    clearRecentSuppressedOpenOrder(accountKey, copy);
    upsertOrderByAccount(svc.mutableSpotOpenOrders(), accountKey, copy);
}

// --- Pending Binance futures triggered TP/SL ---

bool PendingBinanceFuturesTriggeredTpSl::matchesMainOrder(const QString& orderId, const QString& clientOrderId,
                                                          const QString& algoId, const QString& clientAlgoId) const
{
    // The four kinds of id are thrown together on both sides, because the same value may arrive as
    // an order id in one event and as an algo id in another. An entry that knows only its client
    // algo id "a1" thus matches an event that gives "a1" as the client order id. Blank ids are
    // left out, or two missing ones would match.
    QSet<QString> mine;
    for (const QString& id : {mainOrderId, mainClientOrderId, mainAlgoId, mainClientAlgoId})
        if (!id.trimmed().isEmpty())
            mine.insert(id.trimmed());
    QSet<QString> given;
    for (const QString& id : {orderId, clientOrderId, algoId, clientAlgoId})
        if (!id.trimmed().isEmpty())
            given.insert(id.trimmed());
    return !mine.isEmpty() && !given.isEmpty() && mine.intersects(given);
}

namespace {

QString entryPositionSide(const PendingBinanceFuturesTriggeredTpSl& e)
{
    // A buy entry opens a long and a sell entry a short. The result is compared with rowSideKey,
    // so both have to stay in upper case.
    return e.entrySide == OrderSide::buy ? QStringLiteral("LONG") : QStringLiteral("SHORT");
}

QString rowSymbolKey(const OrderRow& row)
{
    // Entries store their symbol through the same normalisation and upper case; the comparisons
    // with entry symbols depend on both sides being built alike.
    return GeneralUtils::normalizeSymbolPair(R::text(row, "symbol")).toUpper();
}

QString rowSideKey(const OrderRow& row)
{
    return R::resolvePositionKeySide(R::text(row, "positionSide"), R::text(row, "side")).toUpper();
}

QString firstText(const JsonObject& o, R::Keys keys)
{
    return R::firstPresentText(o, keys).trimmed();
}

bool isTerminalStatus(const QString& s)
{
    // FILLED is not among these, because a fill is what the waiting legs need and not a reason to
    // drop them.
    return s == QLatin1String("CANCELED") || s == QLatin1String("EXPIRED") || s == QLatin1String("REJECTED") ||
           s == QLatin1String("FAILED");
}

} // namespace

void OrderLists::registerPendingBinanceFuturesTriggeredTpSl(const QString& accountKey, const QString& symbol,
                                                              OrderSide entrySide, const QString& groupId,
                                                              const QString& mainClientOrderId, const QString& mode,
                                                              std::optional<double> tp, std::optional<double> sl,
                                                              const QString& triggerPriceType,
                                                              const QString& mainOrderId, const QString& mainAlgoId,
                                                              const QString& mainClientAlgoId)
{
    const double tpv = tp.value_or(0.0);
    const double slv = sl.value_or(0.0);
    // An entry needs at least one positive price; a leg whose price is 0 is later treated as not
    // wanted.
    if (accountKey.isEmpty() || symbol.trimmed().isEmpty() || (!(tpv > 0) && !(slv > 0)))
        return;
    // The clean-up may erase the account's map entry, so it has to run before the reference to the
    // list is taken below.
    cleanupExpiredPendingBinanceFuturesTriggeredTpSl(accountKey);
    auto& list = m_pendingBinanceTriggeredTpSlByAccount[accountKey];
    // Registering again with the same group or the same main client algo id replaces the earlier
    // entry. Otherwise one fill would find two entries and send the legs twice.
    std::erase_if(list, [&](const auto& e) {
        return e->groupId == groupId || (!mainClientAlgoId.trimmed().isEmpty() && e->mainClientAlgoId == mainClientAlgoId.trimmed());
    });
    // Shared ownership lets a running attach keep its entry across a wait even if the list drops
    // it meanwhile. Whether it is still wanted is then decided by isRegistered and not by the
    // pointer's lifetime.
    auto entry = std::make_shared<PendingBinanceFuturesTriggeredTpSl>();
    entry->accountKey = accountKey;
    entry->symbol = GeneralUtils::normalizeSymbolPair(symbol).toUpper();
    entry->entrySide = entrySide;
    entry->groupId = groupId;
    entry->mainOrderId = mainOrderId.trimmed();
    entry->mainClientOrderId = mainClientOrderId.trimmed();
    entry->mainAlgoId = mainAlgoId.trimmed();
    entry->mainClientAlgoId = mainClientAlgoId.trimmed();
    entry->tp = tpv;
    entry->sl = slv;
    entry->triggerPriceType = triggerPriceType.trimmed().isEmpty() ? QStringLiteral("latest") : triggerPriceType.trimmed();
    entry->mode = mode.trimmed();
    entry->createdAtMs = svc.epochNowMs();
    // Sums the quantity already open on this symbol and side as a baseline. With 0.5 open at
    // registration, a later snapshot of 0.5 proves no fill, while 0.7 does; without the baseline,
    // an older position would set off the legs at once.
    double initial = 0;
    for (const OrderRow& r : svc.futuresPositions())
        if (accountRowsMatch(r, accountKey) && rowSymbolKey(r) == entry->symbol && rowSideKey(r) == entryPositionSide(*entry))
            initial += R::num(r, "qty");
    entry->initialPositionQty = initial;
    list.push_back(entry);
    if (list.empty())
        m_pendingBinanceTriggeredTpSlByAccount.remove(accountKey);
    qDebug().noquote() << "[Binance][trigger-tpsl][register] accountKey=" + accountKey +
                              " symbol=" + symbol.trimmed().toUpper() +
                              " entrySide=" + (entrySide == OrderSide::buy ? "buy" : "sell") + " groupId=" + groupId +
                              " mainOrderId=" + mainOrderId + " mainClientOrderId=" + mainClientOrderId +
                              " mainAlgoId=" + mainAlgoId + " mainClientAlgoId=" + mainClientAlgoId +
                              " tp=" + numText(tpv) + " sl=" + numText(slv) + " triggerPriceType=" + triggerPriceType +
                              " initialPositionQty=" + numText(initial);
}

void OrderLists::dropPendingBinanceFuturesTriggeredTpSl(const QString& accountKey, const QString& groupId,
                                                          const QString& mainClientAlgoId)
{
    const QString g = groupId.trimmed();
    const QString c = mainClientAlgoId.trimmed();
    // Needs at least one of the two ids. With both blank nothing could be told apart, so nothing
    // is dropped.
    if (accountKey.isEmpty() || !m_pendingBinanceTriggeredTpSlByAccount.contains(accountKey) || (g.isEmpty() && c.isEmpty()))
        return;
    auto& list = m_pendingBinanceTriggeredTpSlByAccount[accountKey];
    const auto removed = std::erase_if(list, [&](const auto& e) {
        return (!g.isEmpty() && e->groupId == g) || (!c.isEmpty() && e->mainClientAlgoId == c);
    });
    // An account without entries leaves the map, because the handlers take the presence of the key
    // as the sign that something is waiting.
    if (list.empty())
        m_pendingBinanceTriggeredTpSlByAccount.remove(accountKey);
    if (removed > 0)
        qDebug().noquote() << "[Binance][trigger-tpsl][drop-manual] accountKey=" + accountKey + " groupId=" + g +
                                  " mainClientAlgoId=" + c + " reason=main-submit-failed removed=" +
                                  QString::number(removed);
}

void OrderLists::wsHandleBinanceFuturesTriggeredTpSlAlgoUpdate(const QString& accountKey, JsonObject o)
{
    if (!m_pendingBinanceTriggeredTpSlByAccount.contains(accountKey))
        return;
    cleanupExpiredPendingBinanceFuturesTriggeredTpSl(accountKey);
    // Asked a second time because the clean-up may just have removed the account's last entry.
    if (!m_pendingBinanceTriggeredTpSlByAccount.contains(accountKey))
        return;
    // The key lists are tried in order, and one event can use the short key for more than one id:
    // "i" may serve as algo id and as order id, "c" as both client ids. matchesMainOrder does not
    // separate the kinds, so this does no harm to the matching.
    const QString algoId = firstText(o, {"aid", "algoId", "i"});
    const QString clientAlgoId = firstText(o, {"caid", "clientAlgoId", "c", "clientOrderId"});
    const QString orderId = firstText(o, {"orderId", "i"});
    const QString clientOrderId = firstText(o, {"clientOrderId", "c"});
    const QString actualOrderId = firstText(o, {"ai", "actualOrderId"});
    const QString status = firstText(o, {"X", "status"}).toUpper();
    auto& list = m_pendingBinanceTriggeredTpSlByAccount[accountKey];
    std::vector<std::shared_ptr<PendingBinanceFuturesTriggeredTpSl>> matching;
    for (const auto& e : list)
        if (e->matchesMainOrder(orderId, clientOrderId, algoId, clientAlgoId))
            matching.push_back(e);
    if (matching.empty())
        return;
    // The entry learns the ids the event brings. If it was registered with a client algo id alone
    // and this event adds the algo id, a later event that carries only the algo id still finds it.
    // Blank ids do not overwrite known ones.
    for (const auto& e : matching) {
        if (!algoId.isEmpty())
            e->mainAlgoId = algoId;
        if (!clientAlgoId.isEmpty())
            e->mainClientAlgoId = clientAlgoId;
        if (!orderId.isEmpty())
            e->mainOrderId = orderId;
        if (!clientOrderId.isEmpty())
            e->mainClientOrderId = clientOrderId;
    }
    // A finished algo order that names no actual order has produced nothing that could fill, so
    // its legs are given up. If an actual order id is there, the entry stays and waits for that
    // order's own updates.
    if (isTerminalStatus(status) && actualOrderId.isEmpty()) {
        for (const auto& e : matching)
            qDebug().noquote() << "[Binance][trigger-tpsl][drop] accountKey=" + accountKey + " symbol=" + e->symbol +
                                      " groupId=" + e->groupId + " status=" + status + " mainAlgoId=" + e->mainAlgoId +
                                      " mainClientAlgoId=" + e->mainClientAlgoId;
        std::erase_if(list, [&](const auto& e) { return std::find(matching.begin(), matching.end(), e) != matching.end(); });
        if (list.empty())
            m_pendingBinanceTriggeredTpSlByAccount.remove(accountKey);
    }
}

void OrderLists::wsHandleBinanceFuturesPendingTpSlMainOrderUpdate(const QString& accountKey, JsonObject o)
{
    if (!m_pendingBinanceTriggeredTpSlByAccount.contains(accountKey))
        return;
    cleanupExpiredPendingBinanceFuturesTriggeredTpSl(accountKey);
    if (!m_pendingBinanceTriggeredTpSlByAccount.contains(accountKey))
        return;
    const QString orderId = firstText(o, {"i", "orderId"});
    const QString clientOrderId = firstText(o, {"c", "clientOrderId"});
    const QString status = firstText(o, {"X", "status"}).toUpper();
    auto& list = m_pendingBinanceTriggeredTpSlByAccount[accountKey];
    std::vector<std::shared_ptr<PendingBinanceFuturesTriggeredTpSl>> matching;
    for (const auto& e : list)
        if (e->matchesMainOrder(orderId, clientOrderId))
            matching.push_back(e);
    if (matching.empty())
        return;
    // A partial fill is enough: the legs are sent with closePosition set, so they do not have to
    // wait for the whole order to fill.
    if (status == QLatin1String("PARTIALLY_FILLED") || status == QLatin1String("FILLED")) {
        for (const auto& e : matching) {
            e->fillConfirmed = true;
            if (!orderId.isEmpty())
                e->mainOrderId = orderId;
            if (!clientOrderId.isEmpty())
                e->mainClientOrderId = clientOrderId;
        }
        qDebug().noquote() << "[Binance][trigger-tpsl][main-fill-observed] accountKey=" + accountKey + " orderId=" + orderId +
                                  " clientOrderId=" + clientOrderId + " status=" + status +
                                  " matched=" + QString::number(matching.size());
        // The filled quantity is preferred and the order's own quantity is the fallback. Without a
        // positive number the legs cannot be built yet; the entry stays confirmed, so that a
        // position update is matched to it first.
        const Json* qv = R::firstPresent(o, {"z", "cumQty", "q", "origQty"});
        const double qty = qv ? R::toDouble(*qv) : 0.0;
        if (!(qty > 0))
            return;
        // Builds a stand-alone position row from the order event, so that the legs can go out
        // before a position update arrives. The symbol falls back to the entry's; a missing side
        // is written as blank.
        for (const auto& e : matching) {
            OrderRow pos;
            const Json* sym = R::firstPresent(o, {"s", "symbol"});
            if (sym)
                pos["symbol"] = *sym;
            else
                R::setText(pos, "symbol", e->symbol);
            const Json* side = R::firstPresent(o, {"S", "side"});
            pos["side"] = side ? *side : Json("");
            const Json* ps = R::firstPresent(o, {"ps", "positionSide"});
            pos["positionSide"] = ps ? *ps : Json("");
            pos["qty"] = qty;
            if (const Json* price = R::firstPresent(o, {"ap", "avgPrice", "L", "price"}))
                pos["currentPrice"] = *price;
            // Safe to reach with every further fill event of the order, because the call returns
            // at once while an attach of this entry is running.
            startPendingBinanceFuturesTriggeredTpSlAttach(pos, e, QStringLiteral("main-order-fill"));
        }
    } else if (isTerminalStatus(status)) {
        // The main order ended without a fill in this event, so the matched entries go. `matching`
        // holds its own references, which is why the log line can still count them afterwards.
        std::erase_if(list, [&](const auto& e) { return std::find(matching.begin(), matching.end(), e) != matching.end(); });
        if (list.empty())
            m_pendingBinanceTriggeredTpSlByAccount.remove(accountKey);
        qDebug().noquote() << "[Binance][trigger-tpsl][drop-main-terminal] accountKey=" + accountKey +
                                  " orderId=" + orderId + " clientOrderId=" + clientOrderId + " status=" + status +
                                  " removed=" + QString::number(matching.size());
    }
}

void OrderLists::wsHandleBinanceFuturesTriggeredTpSlPositionDelta(const QString& accountKey, const OrderRow& newRow,
                                                                    const std::optional<OrderRow>& previousRow)
{
    if (!m_pendingBinanceTriggeredTpSlByAccount.contains(accountKey))
        return;
    cleanupExpiredPendingBinanceFuturesTriggeredTpSl(accountKey);
    if (!m_pendingBinanceTriggeredTpSlByAccount.contains(accountKey))
        return;
    const QString sym = rowSymbolKey(newRow);
    const QString side = rowSideKey(newRow);
    if (sym.isEmpty() || side.isEmpty())
        return;
    // A position not seen before counts as growing from 0.
    const double prevQty = previousRow ? R::num(*previousRow, "qty") : 0.0;
    const double nextQty = R::num(newRow, "qty");
    // Only a growing position can be the fill of an entry order. A step from 0.2 to 0.5 goes on,
    // while 0.5 to 0.2 or an unchanged quantity ends here.
    if (!(nextQty > 0 && nextQty > prevQty))
        return;
    // The first entry whose fill was seen, else the first one waiting on this symbol and side.
    std::shared_ptr<PendingBinanceFuturesTriggeredTpSl> pick;
    for (const auto& e : m_pendingBinanceTriggeredTpSlByAccount.value(accountKey)) {
        // An entry already being attached is passed over, so a second waiting order on the same
        // symbol and side can be picked for this growth.
        if (e->attaching || e->symbol != sym || entryPositionSide(*e) != side)
            continue;
        if (!pick)
            pick = e;
        if (e->fillConfirmed) {
            pick = e;
            break;
        }
    }
    if (!pick)
        return;
    qDebug().noquote() << "[Binance][trigger-tpsl][position-delta] accountKey=" + accountKey + " symbol=" + sym +
                              " side=" + side + " prevQty=" + numText(prevQty) + " nextQty=" + numText(nextQty) +
                              " deltaQty=" + numText(nextQty - prevQty) + " groupId=" + pick->groupId +
                              " mainAlgoId=" + pick->mainAlgoId + " mainClientAlgoId=" + pick->mainClientAlgoId;
    startPendingBinanceFuturesTriggeredTpSlAttach(newRow, pick, QStringLiteral("position-delta"));
}

void OrderLists::reconcilePendingBinanceFuturesTriggeredTpSlFromSnapshot(const QString& accountKey,
                                                                           const OrderRows& openOrders,
                                                                           const OrderRows& positions)
{
    if (!m_pendingBinanceTriggeredTpSlByAccount.contains(accountKey))
        return;
    cleanupExpiredPendingBinanceFuturesTriggeredTpSl(accountKey);
    // Works on a copy of the list, because starting an attach may change the registered one while
    // the loop runs. The entries themselves are shared, so the flags set below reach the
    // registered ones.
    const auto entries = m_pendingBinanceTriggeredTpSlByAccount.value(accountKey);
    for (const auto& e : entries) {
        if (e->attaching)
            continue;
        // The position has to exceed the quantity noted at registration; the small margin keeps
        // rounding noise from passing as a fill.
        const auto pos = std::find_if(positions.begin(), positions.end(), [&](const OrderRow& p) {
            return rowSymbolKey(p) == e->symbol && rowSideKey(p) == entryPositionSide(*e) &&
                   R::num(p, "qty") > e->initialPositionQty + 1e-12;
        });
        if (pos == positions.end())
            continue;
        // Growth alone is not proof, since another order may have caused it. The main order has to
        // be either gone from the open orders or still there with an executed quantity.
        bool anyMain = false;
        bool executed = false;
        for (const OrderRow& o : openOrders) {
            if (!matchesPendingBinanceTriggeredTpSlMainOrder(o, *e))
                continue;
            anyMain = true;
            if (R::firstPresentNum(o, {"executedQty", "filledQty", "cumQty"}) > 0)
                executed = true;
        }
        // The main order is still open and nothing of it has executed, so the growth came from
        // elsewhere and the entry keeps waiting.
        if (anyMain && !executed)
            continue;
        e->fillConfirmed = true;
        qDebug().noquote() << "[Binance][trigger-tpsl][snapshot-fill-confirmed] accountKey=" + accountKey +
                                  " symbol=" + e->symbol + " groupId=" + e->groupId +
                                  " initialQty=" + numText(e->initialPositionQty) + " currentQty=" + R::text(*pos, "qty") +
                                  " mainStillOpen=" + boolText(anyMain);
        startPendingBinanceFuturesTriggeredTpSlAttach(*pos, e, QStringLiteral("rest-snapshot"));
    }
}

namespace {

bool isRegistered(const QHash<QString, std::vector<std::shared_ptr<PendingBinanceFuturesTriggeredTpSl>>>& map,
                  const std::shared_ptr<PendingBinanceFuturesTriggeredTpSl>& entry)
{
    // Compares pointers, not ids: when a group is registered anew, the attach of the replaced
    // entry sees itself as no longer registered and stops.
    const auto it = map.constFind(entry->accountKey);
    return it != map.constEnd() && std::find(it->begin(), it->end(), entry) != it->end();
}

} // namespace

void OrderLists::startPendingBinanceFuturesTriggeredTpSlAttach(const OrderRow& position,
                                                                 std::shared_ptr<PendingBinanceFuturesTriggeredTpSl> entry,
                                                                 const QString& source)
{
    // The single gate for all sources (order fill, position update, snapshot and retry): whichever
    // comes first starts the attach, and the others return here until it ends.
    if (!entry || entry->attaching || !isRegistered(m_pendingBinanceTriggeredTpSlByAccount, entry))
        return;
    // Set before the coroutine starts, because it runs up to its first wait within this call, and
    // further events can arrive during that wait.
    entry->attaching = true;
    entry->attachAttempt += 1;
    qDebug().noquote() << "[Binance][trigger-tpsl][attach-start] accountKey=" + entry->accountKey +
                              " symbol=" + entry->symbol + " groupId=" + entry->groupId + " source=" + source +
                              " attempt=" + QString::number(entry->attachAttempt) +
                              " tpAttached=" + boolText(entry->tpAttached) + " slAttached=" + boolText(entry->slAttached);
    // The lambda captures nothing and takes what it needs as parameters, which are copied into the
    // coroutine's frame. Captures would live in the lambda object, which is gone once this method
    // returns, while the coroutine may still be waiting.
    auto run = [](OrderLists* self, OrderRow pos, std::shared_ptr<PendingBinanceFuturesTriggeredTpSl> e) -> QCoro::Task<void> {
        bool ok = false;
        try {
            ok = co_await self->submitPendingBinanceFuturesTriggeredTpSl(pos, e);
        } catch (const std::exception& ex) {
            qDebug().noquote() << "[Binance][trigger-tpsl][attach-error] accountKey=" + e->accountKey +
                                      " symbol=" + e->symbol + " groupId=" + e->groupId +
                                      " attempt=" + QString::number(e->attachAttempt) + " error=" + QString::fromUtf8(ex.what());
            // An exception counts as a failed attempt, so it gets the same retries as a refused
            // order and does not leave `attaching` set.
            ok = false;
        }
        // While the legs were being sent, the entry may have been dropped, replaced or expired;
        // then neither a retry nor a clean-up is wanted.
        if (!isRegistered(self->m_pendingBinanceTriggeredTpSlByAccount, e))
            co_return;
        if (ok) {
            auto& list = self->m_pendingBinanceTriggeredTpSlByAccount[e->accountKey];
            std::erase(list, e);
            if (list.empty())
                self->m_pendingBinanceTriggeredTpSlByAccount.remove(e->accountKey);
            qDebug().noquote() << "[Binance][trigger-tpsl][attach-complete] accountKey=" + e->accountKey +
                                      " symbol=" + e->symbol + " groupId=" + e->groupId +
                                      " attempt=" + QString::number(e->attachAttempt);
            co_return;
        }
        // Releases the gate before the wait, so a new fill event may start the next attempt sooner
        // than the retry does.
        e->attaching = false;
        // The automatic retries end after the third attempt. The entry stays registered until it
        // expires or is dropped, so a later event or snapshot can still start another attempt.
        if (e->attachAttempt >= 3) {
            qDebug().noquote() << "[Binance][trigger-tpsl][attach-incomplete] accountKey=" + e->accountKey +
                                      " symbol=" + e->symbol + " groupId=" + e->groupId +
                                      " attempts=" + QString::number(e->attachAttempt) +
                                      " tpAttached=" + boolText(e->tpAttached) + " slAttached=" + boolText(e->slAttached);
            co_return;
        }
        // The pause grows with the attempt: 1 second after the first failure, 2 seconds after the
        // second.
        co_await sleepFor(qint64(e->attachAttempt) * 1000);
        if (!isRegistered(self->m_pendingBinanceTriggeredTpSlByAccount, e))
            co_return;
        // The position may have changed during the pause, so the retry takes the quantity from the
        // list. The row of the failed attempt serves only when no open position is listed.
        OrderRow next = pos;
        for (const OrderRow& r : self->svc.futuresPositions())
            if (R::accountKeyOf(r) == e->accountKey && rowSymbolKey(r) == e->symbol &&
                rowSideKey(r) == entryPositionSide(*e) && R::num(r, "qty") > 0) {
                next = r;
                break;
            }
        self->startPendingBinanceFuturesTriggeredTpSlAttach(next, e, QStringLiteral("retry"));
    };
    // Nobody waits for the result: the outer coroutine takes the task into its own frame and so
    // keeps it alive until it ends. Errors have to be dealt with inside `run`, since no caller
    // would see them.
    [](QCoro::Task<void> t) -> QCoro::Task<void> { co_await t; }(run(this, position, std::move(entry)));
}

QCoro::Task<bool> OrderLists::submitPendingBinanceFuturesTriggeredTpSl(
    OrderRow position, std::shared_ptr<PendingBinanceFuturesTriggeredTpSl> entry)
{
    // Tells the caller whether another attempt is needed: true when both legs are settled, false
    // when one can still be sent again. A position without quantity sends nothing and counts as a
    // failure, so the retry can pick up a newer one.
    const double qty = R::num(position, "qty");
    if (!(qty > 0)) {
        qDebug().noquote() << "[Binance][trigger-tpsl][submit-skip] accountKey=" + entry->accountKey +
                                  " symbol=" + entry->symbol + " groupId=" + entry->groupId + " reason=position_qty_empty";
        co_return false;
    }
    const QString positionSide = R::trimmed(position, "positionSide");
    const double ref = R::firstPositive(position, {"currentPrice", "markPrice", "openAvgPrice", "closePrice"});
    // The legs close the position, so they take the side opposite to the entry.
    const OrderSide closeSide = entry->entrySide == OrderSide::buy ? OrderSide::sell : OrderSide::buy;
    // Capturing by reference works here because both legs are awaited before this coroutine ends,
    // so its variables and the lambda itself outlive them.
    auto leg = [&](bool isTakeProfit) -> QCoro::Task<bool> {
        const double trigger = isTakeProfit ? entry->tp : entry->sl;
        // A leg that is not wanted, already placed or of unknown outcome counts as settled. If the
        // TP went through and the SL was refused on the first attempt, the second attempt sends
        // only the SL.
        if (!(trigger > 0) || (isTakeProfit ? entry->tpAttached || entry->tpUnknown : entry->slAttached || entry->slUnknown))
            co_return true;
        // Built from the group alone, so each retry of a leg uses the same id. For a group "g1"
        // the legs are "g1_tp" and "g1_sl", next to the main order's "g1_main".
        const QString clientAlgoId = entry->groupId + (isTakeProfit ? "_tp" : "_sl");
        qDebug().noquote() << "[Binance][trigger-tpsl][submit] accountKey=" + entry->accountKey + " symbol=" +
                                  entry->symbol + " groupId=" + entry->groupId + " isTakeProfit=" + boolText(isTakeProfit) +
                                  " closeSide=" + (closeSide == OrderSide::buy ? "buy" : "sell") +
                                  " positionSide=" + positionSide + " triggerPrice=" + numText(trigger) +
                                  " qty=" + numText(qty) + " closePosition=true clientAlgoId=" + clientAlgoId;
        OrderRequest request;
        if (const OrderRowExchange* exchange = OrderRowExchange::sendingTriggeredTpSlOnFill()) {
            // The key is a string view, so its length is passed along; it need not end in a null
            // character.
            const std::string_view platformKey = exchange->platformKey();
            request.platform = TradePlatform::normalizePlatformName(QLatin1String(platformKey.data(), qsizetype(platformKey.size())));
        }
        request.symbol = entry->symbol;
        request.marketType = OrderMarketType::futures;
        request.side = closeSide;
        request.type = OrderTypeKind::marketStopLoss;
        request.quantity = qty;
        if (ref > 0)
            request.referencePrice = ref;
        request.triggerPrice = trigger;
        if (!entry->mode.isEmpty())
            request.mode = entry->mode;
        // The leg's own client id: its pending row and its look-up go by the id the exchange holds.
        request.clientOrderId = clientAlgoId;
        JsonObject extra;
        extra["algoOrderType"] = isTakeProfit ? "TAKE_PROFIT_MARKET" : "STOP_MARKET";
        extra["triggerPriceType"] = toStd(entry->triggerPriceType);
        extra["closePosition"] = true;
        if (!positionSide.isEmpty())
            extra["positionSide"] = toStd(positionSide);
        extra["clientAlgoId"] = toStd(clientAlgoId);
        request.extra = extra;
        const QString key = entry->accountKey;
        const OrderResult result = co_await svc.submitOrderByAccountKey(key, request);
        qDebug().noquote() << "[Binance][trigger-tpsl][submit-result] accountKey=" + entry->accountKey + " symbol=" +
                                  entry->symbol + " groupId=" + entry->groupId + " isTakeProfit=" + boolText(isTakeProfit) +
                                  " success=" + boolText(result.success) + " message=" + result.message.value_or(QString()) +
                                  " requestId=" + result.requestId.value_or(QString()) +
                                  " unknown=" + boolText(!result.success && result.delivery == OrderDelivery::unknown);
        if (result.success) {
            (isTakeProfit ? entry->tpAttached : entry->slAttached) = true;
            co_return true;
        }
        if (AudioService* audio = tryFind<AudioService>())
            audio->playError();
        // The leg may stand: it stays a pending row, looked up by its client id, and is never sent again.
        if (result.delivery == OrderDelivery::unknown) {
            (isTakeProfit ? entry->tpUnknown : entry->slUnknown) = true;
            co_return true;
        }
        co_return false;
    };
    // The TP leg, then the SL leg (placed even when the TP leg failed), each awaited.
    const bool tpOk = co_await leg(true);
    const bool slOk = co_await leg(false);
    co_return tpOk && slOk;
}

void OrderLists::cleanupExpiredPendingBinanceFuturesTriggeredTpSl(const QString& accountKey)
{
    const auto it = m_pendingBinanceTriggeredTpSlByAccount.find(accountKey);
    if (it == m_pendingBinanceTriggeredTpSlByAccount.end())
        return;
    const qint64 now = svc.epochNowMs();
    // The age counts from registration and takes no account of a running attach. An entry that
    // expires during one is removed all the same, and the coroutine notices it when it resumes.
    std::erase_if(*it, [&](const auto& e) { return now - e->createdAtMs > kPendingTriggeredTpSlWindowMs; });
    // Erasing the account's key is what makes the callers' second contains check meaningful. It
    // also ends the life of any reference to this list, so callers must take theirs afterwards.
    if (it->empty())
        m_pendingBinanceTriggeredTpSlByAccount.erase(it);
}

bool OrderLists::matchesPendingBinanceTriggeredTpSlMainOrder(const OrderRow& row,
                                                               const PendingBinanceFuturesTriggeredTpSl& entry) const
{
    // The symbol has to agree before any id is looked at, and a row without one never matches.
    // After that the ids, the group key and the name of the main order are tried in turn.
    const QString sym = rowSymbolKey(row);
    if (sym.isEmpty() || sym != entry.symbol)
        return false;
    if (entry.matchesMainOrder(R::text(row, "orderId"), R::text(row, "clientOrderId"), R::text(row, "algoId"),
                               R::text(row, "clientAlgoId")))
        return true;
    const QString group = R::resolveOrderGroupKey(row);
    if (!group.isEmpty() && group == entry.groupId)
        return true;
    // Covers a row that carries neither a known id nor a group: for the group "g1", a client id of
    // "g1_main" is enough.
    const QString main = entry.groupId + QStringLiteral("_main");
    return R::trimmed(row, "clientAlgoId") == main || R::trimmed(row, "clientOrderId") == main;
}

void OrderLists::rememberAmendedOpenOrderPrice(const QString& key, double price, qint64 nowMs)
{
    // Three maps share one key: the price to defend, the time that limits the defence, and the cue
    // that waits for the exchange to confirm the price. They are written together, since the price
    // and its time are only used as a pair.
    m_recentAmendedOpenOrderPrice[key] = price;
    m_recentAmendedOpenOrderPriceAtMs[key] = nowMs;
    m_pendingOpenOrderCueAtMs[key] = nowMs;
}

void OrderLists::forgetAmendedOpenOrderPrice(const QString& key)
{
    // Clears the cue as well, so that an amend that was taken back is not confirmed by a sound
    // later on.
    m_recentAmendedOpenOrderPrice.remove(key);
    m_recentAmendedOpenOrderPriceAtMs.remove(key);
    m_pendingOpenOrderCueAtMs.remove(key);
}

std::vector<std::shared_ptr<PendingBinanceFuturesTriggeredTpSl>> OrderLists::pendingBinanceTriggeredTpSl(
    const QString& accountKey) const
{
    // The returned list is a copy, but its entries are the registered ones, so a change made
    // through them takes effect here.
    return m_pendingBinanceTriggeredTpSlByAccount.value(accountKey);
}

// --- Row helpers shared with the trade-line modifications ---

// --- Cues of the list state ---

bool OrderLists::shouldSkipWsAudioCue(const QString& accountKey, const OrderRowList& list,
                                        const OrderRow* item) const
{
    // Answers true when the socket event should stay silent. Unknown lists, an empty account and
    // platforms without an exchange entry give false, which means the cue may play.
    const bool futuresOpen = &list == &svc.futuresOpenOrders();
    const bool spotOpen = &list == &svc.spotOpenOrders();
    const bool positions = &list == &svc.futuresPositions();
    if (accountKey.isEmpty() || !(futuresOpen || spotOpen || positions))
        return false;
    // The row's own platform comes first. A call without a row, as the replacement makes it, reads
    // the platform from the account record instead.
    QString platform = item ? R::platformOf(*item) : QString();
    if (platform.isEmpty()) {
        if (const auto record = svc.findAccount(accountKey))
            platform = JsonRead::str(*record, "platform").trimmed().toUpper();
    }
    const OrderRowExchange* exchange = orderRowExchange(platform);
    if (!exchange)
        return false;
    using CueList = OrderRowExchange::CueList;
    switch (exchange->socketListCue(futuresOpen ? CueList::futuresOpenOrders
                                    : spotOpen  ? CueList::spotOpenOrders
                                                : CueList::futuresPositions)) {
    case OrderRowExchange::SocketCue::play:
        return false;
    case OrderRowExchange::SocketCue::skip:
        return true;
    case OrderRowExchange::SocketCue::skipIfPendingOpenOrderCue:
        // With a pending cue for this very order, the confirmation sound will come from there, so
        // the general one is left out. Without a row there is nothing to look up, and the cue is
        // not skipped. The cast is needed because the look-up is not declared const.
        return item && const_cast<OrderLists*>(this)->hasRecentPendingOpenOrderCue(accountKey, *item);
    }
    return false;
}

void OrderLists::maybePlayFuturesPositionCloseCue(const QString& accountKey, const OrderRows& newRows,
                                                    const OrderRowList& list)
{
    if (&list != &svc.futuresPositions() || accountKey.isEmpty() || shouldSkipWsAudioCue(accountKey, list))
        return;
    // Still the old rows, as replaceByAccount calls this before it writes. An account that held
    // nothing cannot have closed anything.
    const auto before = svc.futuresPositions().accountRows(accountKey);
    if (before.empty())
        return;
    // An account holds a few positions: keys are looked up by a scan.
    struct Held
    {
        QString key;
        const OrderRow* first = nullptr;
        double before = 0;
        double after = 0;
    };
    // One entry for each position key with its quantity before and after. `after` starts at 0, so
    // a position missing from the new rows counts as fully closed without a special case.
    std::vector<Held> held;
    auto find = [&held](const QString& k) {
        return std::find_if(held.begin(), held.end(), [&k](const Held& h) { return h.key == k; });
    };
    for (const auto& r : before) {
        QString k = resolvePositionAudioKey(r);
        if (k.isEmpty())
            continue;
        auto it = find(k);
        if (it == held.end())
            it = held.insert(held.end(), Held{std::move(k), &r});
        it->before = R::positionQty(r);
    }
    for (const auto& r : newRows) {
        const QString k = resolvePositionAudioKey(r);
        if (const auto it = k.isEmpty() ? held.end() : find(k); it != held.end())
            it->after = R::positionQty(r);
    }
    for (const Held& h : held) {
        const double b = h.before;
        const double a = h.after;
        // The margin keeps rounding differences from passing as a reduction. From 0.5 to 0.2 the
        // notice reports 0.3 as a partial close; with the position gone it reports 0.5 and
        // closeAll.
        if (!(b > 0) || !(a + 1e-8 < b))
            continue;
        const OrderRow& row = *h.first;
        PositionClosedFields f;
        f.accountKey = accountKey;
        f.closeAll = !(a > 0);
        f.metadata = JsonObject{{"entry", "futures_position_snapshot"}};
        f.platform = R::text(row, "platform");
        f.positionSide = R::text(row, "positionSide");
        f.side = R::text(row, "side");
        f.quantity = b - a;
        f.symbol = R::text(row, "symbol");
        TradingNotificationPublisher::notifyPositionClosed(f);
        // At most one notice for each replacement, for the first shrunken position in the list's
        // order, so closing many at once does not set off a row of sounds.
        return;
    }
}

bool OrderLists::isOrderStillOpen(const QString& accountKey, const OrderRow& row) const
{
    // A row without an identity could equal unrelated rows by its key, so it counts as not open.
    if (!R::orderKeyHasIdentity(row))
        return false;
    const OrderRowExchange* exchange = orderRowExchangeOf(row);
    // Some exchanges need a test of their own besides the order key; the row's exchange supplies
    // it, and it is tried only when the keys differ. Only the futures open orders are searched.
    const R::IdentityTest same = exchange ? exchange->stillOpenTest() : nullptr;
    for (const OrderRow& r : svc.futuresOpenOrders()) {
        if (!accountRowsMatch(r, accountKey))
            continue;
        if (R::sameOrderKey(r, row))
            return true;
        if (same && same(r, row))
            return true;
    }
    return false;
}

namespace {

bool isOpenOrderList(const OrderService& s, const OrderRowList& list)
{
    return &list == &s.futuresOpenOrders() || &list == &s.spotOpenOrders();
}

bool accountAnnounces(const std::optional<Json>& record)
{
    // Notices are given only for an account with status "1" or for the default account; an account
    // without a record stays silent.
    return record && (JsonRead::str(*record, "status").trimmed() == QLatin1String("1") ||
                      JsonRead::str(*record, "isDefault").trimmed() == QLatin1String("1"));
}

} // namespace

// --- Identity ---

// --- Merging and de-duplication ---

OrderRow OrderLists::mergeOrderRowsPreferRich(const OrderRow& existing, const OrderRow& incoming) const
{
    // The cast is needed because the clear check is not const, although this method is. It has to
    // reach the merge, or a TP/SL the user has just removed could be filled in again from the
    // older row.
    auto* self = const_cast<OrderLists*>(this);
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

morvi::SpotOrderMetaLookup OrderLists::buildSpotOrderMetaLookup(const OrderRows& orderHistory,
                                                           const OrderRows& openOrders) const
{
    morvi::SpotOrderMetaLookup out;
    for (auto& [k, v] : R::buildSpotOrderMetaLookup(orderHistory, openOrders))
        out.insert(k, v);
    return out;
}

std::optional<OrderRow> OrderLists::matchSpotOrderMeta(const morvi::SpotOrderMetaLookup& lookup, const OrderRow& trade) const
{
    // The keys are tried in the order the rules give them, and the first hit wins.
    for (const auto& key : R::spotOrderLookupKeys(trade)) {
        const auto it = lookup.constFind(key);
        if (it != lookup.constEnd())
            return *it;
    }
    return std::nullopt;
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
    // A row that names another account cannot be written under this one in place. A row without an
    // account passes, which lets the removal ask with an empty row.
    const QString rowAccount = R::accountKeyOf(next);
    if (R::present(next, "accountKey") && rowAccount != accountKey)
        return false;
    const bool futuresOpen = &list == &svc.futuresOpenOrders();
    const bool spotOpen = &list == &svc.spotOpenOrders();
    // Lists other than the open orders have no stages that could alter neighbouring rows, so
    // writing in place is always equal to replacing.
    if (!futuresOpen && !spotOpen)
        return true;
    // The facts are counts the list keeps for each account, so the tests below need not read its
    // rows one by one.
    const OrderRowList::AccountFacts facts = list.accountFacts(accountKey);
    // Rows of some exchanges go through de-duplication and TP/SL keep stages: in place only while
    // those would leave every row as it is.
    const OrderRowExchange* exchange = orderRowExchangeOf(next);
    if (facts.dedupPlatformRows > 0 || (exchange && exchange->dedupsOpenOrders())) {
        // While a TP/SL hold sits on any row of the account, a replacement might copy prices
        // between rows, which an in-place write would not do.
        if (facts.preserveRows > 0 || R::present(next, "__localHtxPreserveTpUntil") ||
            R::present(next, "__localHtxPreserveSlUntil") || R::present(next, "__localBitgetPreserveTpSlUntil"))
            return false;
        if (list.dedupWouldMerge(accountKey, next, replaced))
            return false;
    }
    if (spotOpen && (facts.triggerRows > 0 || (exchange && exchange->isSpotTriggerTradeLineRow(next))))
        return false;
    // A replacement keeps a recent local row it cannot find again among the rows written; only the row
    // written over (or dropped) can go missing, every other one is written back as it is.
    if (futuresOpen && facts.localRows > 0) {
        // The removal passes an empty row as `next`, which is no slot of any held one, so a recent
        // local row among those dropped leads to the replacement.
        const qint64 now = svc.epochNowMs();
        for (OrderRowList::RowId id : replaced)
            if (const OrderRow* held = list.row(id);
                !held || (R::isRecentFuturesOpenOrderSystemRow(*held, now) && !R::isSameFuturesOpenOrderSystemSlot(*held, next)))
                return false;
    }
    // The amend and TP/SL protection is no reason: the row written has passed it already, and it
    // leaves the other rows as they are.
    if (futuresOpen && !m_pendingBinanceTriggeredTpSlByAccount.value(accountKey).empty())
        return false;
    // A replacement also looks for rows that confirm a waiting cue, and an in-place write would
    // pass that by. When the account's socket cues are skipped anyway, this makes no difference.
    if ((!m_pendingOpenOrderCueAtMs.isEmpty() || m_tpsl.hasPendingTpSlCues()) && !shouldSkipWsAudioCue(accountKey, list))
        return false;
    // A removal memory written while another row of the account carried its key drops that row
    // at the next replacement.
    const qint64 now = svc.epochNowMs();
    // The rows being replaced are left out of the look-up, since only the account's other rows
    // could be dropped by a replacement.
    for (const QString& token : list.watchedTokensHeld(accountKey, replaced))
        if (m_suppressions.isRecentlyRemoved(token, now))
            return false;
    return true;
}

void OrderLists::upsertOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    upsertOrderRow(list, accountKey, row, nullptr);
}

void OrderLists::upsertOrderByAccount(OrderRowList& list, const QString& accountKey, OrderRow&& row)
{
    // Inside this method the named parameter is an ordinary reference, so it can be passed for
    // reading and, as a pointer, as leave to move from it once it is no longer read.
    upsertOrderRow(list, accountKey, row, &row);
}

std::optional<OrderRowList::RowId> OrderLists::findSameTrade(const OrderRowList& list, const QString& accountKey,
                                                           const OrderRow& incoming)
{
    // Fills of one order are rows of their own: a trade is its trade id where it has one.
    const QString trade = R::text(incoming, "tradeId");
    // Without a trade id the order match is the only way left, which then treats fills of one
    // order as the same row.
    if (trade.isEmpty())
        return list.findSameOrder(accountKey, incoming);
    // The symbol is compared along with the id, so equal trade ids on different symbols stay
    // separate rows.
    const QString symbol = R::text(incoming, "symbol").toUpper();
    const OrderRowList::AccountRange rows = list.accountRows(accountKey);
    for (auto it = rows.begin(); it != rows.end(); ++it)
        if (R::text(*it, "tradeId") == trade && R::text(*it, "symbol").toUpper() == symbol)
            return it.id();
    return std::nullopt;
}

void OrderLists::upsertOrderRow(OrderRowList& list, const QString& accountKey, const OrderRow& row, OrderRow* owned)
{
    if (accountKey.trimmed().isEmpty())
        return;
    // Comes before the suppression check, so even a row that is not shown settles the order whose
    // outcome was in doubt.
    if (!svc.outcomes().pendingOutcomes().isEmpty())
        svc.outcomes().resolvePendingOutcomeByRow(row);
    // Without amend memories the row is taken as given (the look-up would only copy it).
    std::optional<OrderRow> amended;
    // The order TP/SL protection and the remembered ids are asked about as well, because the
    // look-up also applies the former and clears the latter when nothing is held any more.
    if (!m_recentAmendedOpenOrderPrice.isEmpty() || m_tpsl.holdsOrderTpSlProtection() || svc.tpSlRows().hasOrderMemoryIds())
        amended = applyRecentAmendedOpenOrderPriceIfNeeded(accountKey, row, list);
    const OrderRow& given = amended ? *amended : row;
    if (shouldSuppressRecentOpenOrder(accountKey, given, list))
        return;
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
        // The event carries the row as it came in, after any amend protection, and not the merged
        // row in the list. Each path calls this after its write, so a listener that reads the list
        // finds the new state.
        const QString platform = R::text(payload, "platform");
        svc.emitRuntimeEvent(accountKey, OrderServiceRuntimeEventKind::orderUpdate,
                         svc.isSpotList(list) ? OrderMarketType::spot : OrderMarketType::futures, std::move(payload),
                         platform);
    };
    // A new row that names its account is written as it came.
    const bool asGiven = !match && R::present(incoming, "accountKey");
    OrderRow next;
    if (match) {
        // The held row goes first and the incoming one second; local flags that the incoming row
        // no longer supports are then taken off.
        next = mergeOrderRowsPreferRich(*list.row(*match), incoming);
        R::dropStaleLocalFlags(next, incoming);
        // The exchange's row of an order whose outcome was unknown.
        if (next.contains("__outcomeUnknown") && !incoming.contains("__outcomeUnknown"))
            eraseKey(next, "__outcomeUnknown");
    } else if (!asGiven) {
        next = incoming;
        R::setText(next, "accountKey", accountKey);
    }
    const OrderRow& written = asGiven ? incoming : next;
    std::vector<OrderRowList::RowId> replaced;
    if (match)
        replaced.push_back(*match);
    // The merged row is checked for suppression once more, because it can carry ids from the held
    // row that the incoming one lacked. If one of them was recently removed, the replacement has
    // to decide.
    const bool inPlace = canChangeRowsInPlace(list, accountKey, written, replaced) &&
                         (!match || !shouldSuppressRecentOpenOrder(accountKey, next, list));
    if (inPlace) {
        if (match) {
            list.replaceRow(*match, std::move(next));
            announce(own ? std::move(*own) : incoming);
            return;
        }
        // An order whose outcome is unknown is no placed order to announce.
        if (!incoming.contains("__outcomeUnknown"))
            maybePlayOpenOrderCue(accountKey, incoming, list);
        if (!asGiven) {
            // Copied before the append, and from the row as it came, so the payload does not
            // contain the account key that was filled in for the list.
            OrderRow payload = incoming;
            list.append(std::move(next));
            announce(std::move(payload));
        } else if (own) {
            // The list takes a copy and the event the row itself, with the room it was built with.
            list.append(incoming);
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
    // From here the whole account is rebuilt: the merged row takes its old place or the new row
    // goes to the end, and the replacement runs its stages and sorts.
    OrderRows current = currentAccountOrders(list, accountKey);
    if (match) {
        // The copy has the same order as the account's range in the list, so counting up to the
        // matched id gives its place in the copy.
        std::size_t at = 0;
        for (auto it = list.accountRows(accountKey).begin(); it.id() != *match; ++it)
            ++at;
        current[at] = std::move(next);
    } else {
        current.push_back(kept);
        if (!kept.contains("__outcomeUnknown"))
            maybePlayOpenOrderCue(accountKey, kept, list);
    }
    // Which spot de-duplication runs depends on the platform of the incoming row; a platform
    // without an exchange entry gets none here.
    const OrderRowExchange* exchange = orderRowExchange(R::text(kept, "platform").toUpper());
    const auto spotDedup = exchange ? exchange->spotOpenOrderDedup() : OrderRowExchange::SpotDedup::none;
    if (&list == &svc.futuresOpenOrders())
        current = deduplicateFuturesOpenOrders(std::move(current));
    else if (&list == &svc.spotOpenOrders() && spotDedup == OrderRowExchange::SpotDedup::byIdentity)
        current = deduplicateOkxOrders(current);
    else if (&list == &svc.spotOpenOrders() && spotDedup == OrderRowExchange::SpotDedup::triggerRows)
        current = R::deduplicateBinanceSpotTriggerOpenOrders(current);
    replaceByAccount(list, accountKey, std::move(current));
    announce(std::move(kept));
}

void OrderLists::removeOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row)
{
    if (accountKey.trimmed().isEmpty())
        return;
    if (!svc.outcomes().pendingOutcomes().isEmpty())
        svc.outcomes().resolvePendingOutcomeByRow(row);
    if (shouldKeepPreservedSpotTriggerRowOnRemove(accountKey, row, list)) {
        qDebug().noquote() << "[OrderService][spot][binance-trigger-preserve-remove] accountKey=" + accountKey +
                                  " orderId=" + R::firstPresentText(row, {"orderId", "ordId"});
        return;
    }
    // One order can be held in several rows, and all of them go together. An empty result is no
    // error: nothing is dropped, and no cue or event follows.
    const std::vector<OrderRowList::RowId> gone = list.findAllSameOrder(accountKey, row);
    const bool removed = !gone.empty();
    // Dropping rows changes no other row, unless the stages would (or the account empties).
    bool inPlace = list.accountSize(accountKey) > gone.size() && canChangeRowsInPlace(list, accountKey, OrderRow(), gone);
    // The replacement may bring a recent local row back while no removal is remembered for it.
    // Dropping it in place would skip that decision.
    if (inPlace && &list == &svc.futuresOpenOrders()) {
        const qint64 now = svc.epochNowMs();
        for (OrderRowList::RowId id : gone)
            if (R::isRecentFuturesOpenOrderSystemRow(*list.row(id), now))
                inPlace = false;
    }
    if (inPlace) {
        list.remove(accountKey, gone);
    } else {
        OrderRows rows;
        for (auto it = list.accountRows(accountKey).begin(); it != list.accountRows(accountKey).end(); ++it)
            if (std::find(gone.begin(), gone.end(), it.id()) == gone.end())
                rows.push_back(*it);
        replaceByAccount(list, accountKey, std::move(rows));
    }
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
    // Lets a caller remove the row on purpose while a resubmit still protects it.
    if (R::isTrue(row, "forceRemovePreservedTradeLineResubmit"))
        return false;
    if (const OrderRowExchange* exchange = orderRowExchangeOf(row); !exchange || !exchange->isSpotTriggerTradeLineRow(row))
        return false;
    const QString sym = R::symbolKey(row);
    const R::TokenSet tokens = R::resolveBinanceSpotTriggerIdentityTokens(row);
    // Without a symbol or identity tokens the row cannot be tied to a protected one, so the
    // removal goes ahead.
    if (sym.isEmpty() || tokens.isEmpty())
        return false;
    const qint64 now = svc.epochNowMs();
    const auto accountRows = list.accountRows(accountKey);
    // While a trade line is being resubmitted, the old order is cancelled, and its removal would
    // make the line vanish for a moment. The held row is kept if it carries the mark, has a
    // readable time within the window and sits in the same slot.
    return std::any_of(accountRows.begin(), accountRows.end(), [&](const OrderRow& r) {
        const qint64 t = R::resolveTimeValue(r);
        return R::isTrue(r, "__preserveDuringTradeLineResubmit") && t > 0 && now - t < OrderService::kOptimisticRowWindowMs &&
               R::isSameBinanceSpotTriggerTradeLineSlot(r, tokens, sym);
    });
}

// --- Open-order cues ---

void OrderLists::maybePlayOpenOrderCue(const QString& accountKey, const OrderRow& row, const OrderRowList& list)
{
    if (!isOpenOrderList(svc, list) || accountKey.isEmpty())
        return;
    if (shouldSkipWsAudioCue(accountKey, list, &row))
        return;
    if (!accountAnnounces(svc.findAccount(accountKey)))
        return;
    // Orders that only close or reduce a position are not announced as newly opened ones.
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
    // The removal of an order that is already suppressed was started earlier, so it makes no
    // further sound.
    if (shouldSuppressRecentOpenOrder(accountKey, row, list))
        return;
    // Matches by part of the word, so "CANCELED", "CANCELLED" and "PARTIALLY_CANCELED" all count.
    // A "FILLED" order leaves the list too, but it was not cancelled.
    const QString status = R::upperTrimmed(row, "status");
    if (!status.contains(QLatin1String("CANCEL")) && !status.contains(QLatin1String("FAIL")))
        return;
    // Uses up the note of a cancel made locally. It stands after the status check so that a
    // removal for another reason does not spend the note before the cancel arrives.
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
    // Returns a copy in every case, which is why callers check for held memories first.
    OrderRow out = row;
    if (!isOpenOrderList(svc, target) || accountKey.isEmpty())
        return out;
    if (m_recentAmendedOpenOrderPrice.isEmpty() && !m_tpsl.holdsOrderTpSlProtection()) {
        // Nothing is held any more, so the ids that mark orders as touched are dropped too, and
        // later rows skip this look-up.
        svc.tpSlRows().forgetOrderMemoryIds();
        return out;
    }
    if (!svc.tpSlRows().orderMemoryTouches(row))
        return out;
    const qint64 now = svc.epochNowMs();
    const QString key = R::resolveOpenOrderAudioKey(accountKey, row);
    if (m_recentAmendedOpenOrderPrice.contains(key) && m_recentAmendedOpenOrderPriceAtMs.contains(key)) {
        const double p = m_recentAmendedOpenOrderPrice.value(key);
        const qint64 amendedAt = m_recentAmendedOpenOrderPriceAtMs.value(key);
        if (p > 0 && now - amendedAt <= OrderService::kAmendProtectWindowMs) {
            // A trigger order shows its trigger price, so the protection compares and writes that
            // one; for other orders it is the limit price.
            const bool trigger = R::usesTriggerAsPrimaryOpenOrderDisplayPrice(out);
            const double incoming = trigger ? R::firstPresentNum(out, {"triggerPrice", "stopPrice"})
                                            : R::firstPresentNum(out, {"price", "orderPrice", "orderPx", "ordPx", "px"});
            // An order amended from 100 to 101 may still arrive with 100 from an older snapshot;
            // the row then gets 101 under all its price keys. Once the exchange sends 101 itself,
            // the difference falls within the margin and nothing is written.
            if (std::fabs(incoming - p) > 1e-8) {
                if (trigger) {
                    out["triggerPrice"] = p;
                    out["stopPrice"] = p;
                } else {
                    // All five spellings are written, including those the row did not have, so
                    // that no reader finds the old price under another key.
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
            // Past the window the exchange's price counts again, even if it differs from the
            // amended one. The cue entry is not touched here and has its own time limit.
            m_recentAmendedOpenOrderPrice.remove(key);
            m_recentAmendedOpenOrderPriceAtMs.remove(key);
        }
    }
    // Runs whether or not an amended price was found, since the TP/SL protection has its own
    // memory.
    m_tpsl.applyProtectedOrderTpSl(accountKey, out, now);
    return out;
}

namespace {

void playOpenPositionCue()
{
    if (AudioService* audio = tryFind<AudioService>())
        audio->playOpenPosition();
}

} // namespace

void OrderLists::maybePlayPendingLimitAmendCueFromOpenOrders(const QString& accountKey, const OrderRows& rows,
                                                               const OrderRowList& target)
{
    if (accountKey.isEmpty() || rows.empty() || m_pendingOpenOrderCueAtMs.isEmpty() ||
        shouldSkipWsAudioCue(accountKey, target))
        return;
    // Without a young cue in the list nothing is read, so expired entries stay until a list meets them.
    if (!anyRecentPendingOpenOrderCue(accountKey, rows))
        return;
    const qint64 now = svc.epochNowMs();
    for (const OrderRow& r : rows) {
        // A row still flagged as an optimistic amend shows the price set locally, so it cannot
        // confirm that the exchange has taken it.
        if (R::isTrue(r, "__localOptimisticAmend") || !svc.tpSlRows().orderMemoryTouches(r))
            continue;
        const QString key = R::resolveOpenOrderAudioKey(accountKey, r);
        const double observed = R::resolveTradeLineOpenOrderPriceForModify(r);
        if (!(observed > 0) || !m_pendingOpenOrderCueAtMs.contains(key) || !m_recentAmendedOpenOrderPrice.contains(key))
            continue;
        // The cue waits at most 30 seconds; a confirmation after that stays silent.
        if (now - m_pendingOpenOrderCueAtMs.value(key) > 30000) {
            m_pendingOpenOrderCueAtMs.remove(key);
            continue;
        }
        // A row that still shows the old price leaves the cue waiting, so a later list can confirm
        // it.
        if (!R::isNearDouble(observed, m_recentAmendedOpenOrderPrice.value(key)))
            continue;
        // Removed before playing, so the next snapshot with the same price stays silent. The
        // return then limits one list to one sound; other confirmed orders keep their cue for the
        // next list.
        m_pendingOpenOrderCueAtMs.remove(key);
        playOpenPositionCue();
        return;
    }
}

bool OrderLists::anyRecentPendingOpenOrderCue(const QString& accountKey, const OrderRows& rows)
{
    return std::any_of(rows.begin(), rows.end(), [&](const OrderRow& r) {
        return svc.tpSlRows().orderMemoryTouches(r) && hasRecentPendingOpenOrderCue(accountKey, r);
    });
}

bool OrderLists::hasRecentPendingOpenOrderCue(const QString& accountKey, const OrderRow& row)
{
    if (accountKey.isEmpty() || (m_pendingOpenOrderCueAtMs.isEmpty() && !m_tpsl.hasPendingTpSlCues()))
        return false;
    // Only reads the memories: expired cues count as absent but are not removed here. An amend cue
    // of the order is tried first, then one of its TP/SL legs.
    const qint64 now = svc.epochNowMs();
    const QString audio = R::resolveOpenOrderAudioKey(accountKey, row);
    if (m_pendingOpenOrderCueAtMs.contains(audio) && now - m_pendingOpenOrderCueAtMs.value(audio) <= 30000)
        return true;
    return m_tpsl.hasRecentPendingTpSlCue(accountKey, row, now);
}

} // namespace morvi
