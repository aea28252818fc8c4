/*
 * Remembers by key and time what has just left the open-order lists, and answers whether a row or
 * trade line that turns up again should be held back. The remember methods stamp marks on a
 * removal, a cancel or an HTX TP/SL change; the shouldSuppress methods look the marks up later, so
 * both ends must build their keys through the same row rules. Time comes from the order service
 * and is measured against its window constants. No timer runs here: expired marks are dropped when
 * a lookup meets them. One cancel can leave marks in several maps, each answering a different
 * question.
 */
#include "common/services/order/order_list_suppressions.h"

#include <algorithm>

#include <QSet>

#include "common/i18n/translation.h"
#include "common/services/order/order_row_exchange.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"

namespace morvi {

namespace R = OrderRowRules;

namespace {

// The test is by address, so a copy holding the same rows is not recognised as an open-order list.
bool isOpenOrderList(const OrderService& s, const OrderRowList& list)
{
    return &list == &s.futuresOpenOrders() || &list == &s.spotOpenOrders();
}

// The name becomes part of the trade-line override key. Remembering and lookup both convert
// through here, so they stay in step if a name changes; a kind without a case yields an empty
// name.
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

// Visits every distinct key: a mark within the window answers true, an older one is deleted.
bool checkMarks(QHash<QString, qint64>& marks, const QStringList& keys, qint64 now, qint64 window)
{
    // The loop does not stop at the first hit, so expired marks under the remaining keys are still
    // deleted in the same pass.
    bool hit = false;
    QSet<QString> seen;
    for (const QString& k : keys) {
        if (seen.contains(k))
            continue;
        seen.insert(k);
        const auto it = marks.find(k);
        if (it == marks.end())
            continue;
        // The window includes its end. With a window of 5000, a mark set at 1000 still hits at
        // 6000 and is erased at 6001.
        if (now - it.value() <= window)
            hit = true;
        else
            marks.erase(it);
    }
    return hit;
}

} // namespace

// Asks the narrower memories first, the HTX child marks and then the manual cancels, and falls
// back to the general removal marks. Although it reads like a query, it can delete expired marks
// on the way, which is why it is not const.
bool OrderListSuppressions::shouldSuppressRecentOpenOrder(const QString& accountKey, const OrderRow& row,
                                                 const OrderRowList& target)
{
    if (!isOpenOrderList(svc, target) || accountKey.isEmpty())
        return false;
    // A row carrying this flag passes whatever marks exist for its keys, so it stays visible while
    // its order is being resubmitted.
    if (R::isTrue(row, "__preserveDuringTradeLineResubmit"))
        return false;
    // With all three memories empty no check below could answer true, so the keys are not worked
    // out for each incoming row.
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

// Applies to the futures list alone, and only to exchanges that ask for it. It measures against
// the amend-protect window, not the recent-close window used for general removals, so the two
// marks of one cancel can run out at different times.
bool OrderListSuppressions::shouldSuppressRecentManualCanceledOpenOrder(const QString& accountKey, const OrderRow& row,
                                                               const OrderRowList& target)
{
    if (&target != &svc.futuresOpenOrders() || accountKey.trimmed().isEmpty())
        return false;
    if (const OrderRowExchange* exchange = orderRowExchangeOf(row); !exchange || !exchange->suppressesCanceledOpenOrders())
        return false;
    const QStringList keys = R::resolveOpenOrderLifecycleKeys(accountKey, row);
    if (keys.isEmpty())
        return false;
    return checkMarks(m_recentManualCanceledOpenOrderAtMs, keys, svc.epochNowMs(), OrderService::kAmendProtectWindowMs);
}

// Lifts the removal, local-cancel and manual-cancel marks of an order so that its row may be
// listed again. HTX child marks and trade-line override marks are kept under other keys and are
// not touched.
void OrderListSuppressions::clearRecentSuppressedOpenOrder(const QString& accountKey, const OrderRow& row)
{
    for (const QString& k : R::resolveOpenOrderLifecycleKeys(accountKey, row)) {
        m_recentRemovedOpenOrderAtMs.remove(k);
        m_recentLocalOpenOrderCancelAtMs.remove(k);
        m_recentManualCanceledOpenOrderAtMs.remove(k);
    }
}

// Stores what a child order of the changed TP/SL would look like: price, quantity, time and
// identity tokens, all under one key of account, leg, side and symbol. A second change of the same
// leg overwrites the first, so just the latest price is held back.
void OrderListSuppressions::rememberRecentHtxOpenOrderTpSlChildSuppress(const QString& accountKey, bool isTakeProfit,
                                                               const OrderRow& row, const QString& symbol,
                                                               double newPrice)
{
    const QString acc = accountKey.trimmed();
    QString sym = symbol.trimmed();
    if (sym.isEmpty())
        sym = R::firstPresentText(row, {"symbol", "rawSymbol"});
    sym = GeneralUtils::normalizeSymbolPair(sym).toUpper();
    const QString side = R::resolvePositionKeySide(R::text(row, "positionSide"), R::text(row, "side"));
    // The negated comparison also refuses a NaN price, which a plain test for zero or less would
    // let through.
    if (acc.isEmpty() || sym.isEmpty() || side.isEmpty() || !(newPrice > 0))
        return;
    const QString key = R::resolveHtxOpenOrderTpSlChildSuppressKey(acc, isTakeProfit, side, sym);
    m_htxTpSlChildSuppressPrice[key] = newPrice;
    // Without a usable quantity the old entry is removed, otherwise the quantity of an earlier
    // change would be compared against rows of this one.
    const double qty = R::firstPresentNum(row, {"baseQty", "qty"});
    if (qty > 0)
        m_htxTpSlChildSuppressQty[key] = qty;
    else
        m_htxTpSlChildSuppressQty.remove(key);
    m_htxTpSlChildSuppressAtMs[key] = svc.epochNowMs();
    m_htxTpSlChildSuppressTokens[key] = R::collectHtxOpenOrderIdentityTokens(row);
}

// Matches a listed child order against the remembered change in steps: the key must exist, the
// price must agree, and quantity and identity may then still rule the row out. A row that cannot
// be placed clearly is shown, not suppressed.
bool OrderListSuppressions::shouldSuppressRecentHtxOpenOrderTpSlChild(const QString& accountKey, const OrderRow& row,
                                                             const OrderRowList& target)
{
    const QString acc = accountKey.trimmed();
    if (&target != &svc.futuresOpenOrders() || acc.isEmpty())
        return false;
    const QString rowAcc = R::trimmed(row, "accountKey");
    if (!rowAcc.isEmpty() && rowAcc != acc)
        return false;
    const OrderRowExchange* exchange = orderRowExchangeOf(row);
    const std::optional<OrderRowExchange::TpSlChildLegs> legs = exchange ? exchange->listedTpSlChild(row) : std::nullopt;
    if (!legs)
        return false;
    const qint64 now = svc.epochNowMs();
    // Expired entries go first, so the lookups below see only marks still within the window.
    cleanupExpiredHtxOpenOrderTpSlChildSuppress(now);
    const QString sym = R::symbolKey(row);
    const QString side = R::resolvePositionKeySide(R::text(row, "positionSide"), R::text(row, "side"));
    if (sym.isEmpty() || side.isEmpty())
        return false;
    const bool tp = legs->takeProfit;
    const bool sl = legs->stopLoss;
    // The key names a single leg. A row that reports both legs, or neither, has no such key and is
    // let through.
    if (tp == sl)
        return false;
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
    // Quantity decides only when both sides have one. A remembered quantity of 2 against a row
    // without any does not stop the match; price and identity then carry it.
    if (storedQty > 0 && qty > 0 && !R::isNearDouble(storedQty, qty))
        return false;
    const QSet<QString> stored = m_htxTpSlChildSuppressTokens.value(key);
    const QSet<QString> related = R::collectHtxTpSlRelatedIdentityTokens(row);
    // Identity is compared only when both sets hold something. One shared token is enough, while
    // two filled sets with nothing in common mean a different order at the same price.
    if (!stored.isEmpty() && !related.isEmpty() && !stored.intersects(related))
        return false;
    return true;
}

// The four maps describe one entry and have to be cleared together; a leftover quantity or token
// set would otherwise be without its price and time.
void OrderListSuppressions::clearHtxOpenOrderTpSlChildSuppressKey(const QString& suppressKey)
{
    m_htxTpSlChildSuppressPrice.remove(suppressKey);
    m_htxTpSlChildSuppressQty.remove(suppressKey);
    m_htxTpSlChildSuppressAtMs.remove(suppressKey);
    m_htxTpSlChildSuppressTokens.remove(suppressKey);
}

void OrderListSuppressions::cleanupExpiredHtxOpenOrderTpSlChildSuppress(qint64 nowMs)
{
    // Keys are gathered first because clearing removes from the map being walked, which would
    // invalidate the iterator.
    QStringList expired;
    for (auto it = m_htxTpSlChildSuppressAtMs.cbegin(); it != m_htxTpSlChildSuppressAtMs.cend(); ++it)
        if (nowMs - it.value() > OrderService::kRecentCloseWindowMs)
            expired << it.key();
    for (const QString& k : expired)
        clearHtxOpenOrderTpSlChildSuppressKey(k);
}

void OrderListSuppressions::rememberRecentWsRemovedOpenOrder(const QString& accountKey, const OrderRow& row)
{
    const qint64 now = svc.epochNowMs();
    for (const QString& k : R::resolveOpenOrderLifecycleKeys(accountKey, row))
        rememberRemovedOpenOrderMark(accountKey, k, now);
}

// Sets the removal mark and has both open-order lists watch the key, since the mark itself does
// not say whether the order was spot or futures.
void OrderListSuppressions::rememberRemovedOpenOrderMark(const QString& accountKey, const QString& key, qint64 now)
{
    m_recentRemovedOpenOrderAtMs[key] = now;
    svc.mutableSpotOpenOrders().watchToken(accountKey, key);
    svc.mutableFuturesOpenOrders().watchToken(accountKey, key);
}

// Leaves up to three marks per key: a local-cancel mark that can be consumed once, a removal mark
// that hides the row, and a manual-cancel mark for exchanges that suppress cancelled orders. All
// share one timestamp.
void OrderListSuppressions::rememberRecentLocalOpenOrderCancel(const QString& accountKey, const OrderRow& row)
{
    const qint64 now = svc.epochNowMs();
    const OrderRowExchange* exchange = orderRowExchangeOf(row);
    const bool suppressCanceled = exchange && exchange->suppressesCanceledOpenOrders();
    for (const QString& k : R::resolveOpenOrderLifecycleKeys(accountKey, row)) {
        m_recentLocalOpenOrderCancelAtMs[k] = now;
        rememberRemovedOpenOrderMark(accountKey, k, now);
        if (suppressCanceled)
            m_recentManualCanceledOpenOrderAtMs[k] = now;
    }
}

// Answers once per cancel. If the row has keys A and B and only A is still marked in time, the
// answer is true and both are removed, so asking again with the same row gives false.
bool OrderListSuppressions::consumeRecentLocalOpenOrderCancel(const QString& accountKey, const OrderRow& row)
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

// Leaves one mark for each line the order could have drawn: its own price, its take profit and its
// stop loss. The key contains the translated label with its side text, because the later lookup
// starts from the label shown on the line; the two texts have to agree for a match.
void OrderListSuppressions::rememberRecentCanceledTradeLineOverrides(const QString& accountKey, bool isFutures,
                                                            const OrderRow& row)
{
    const QString symbol =
        GeneralUtils::normalizeSymbolPair(R::firstPresentText(row, {"symbol", "rawSymbol", "instId", "contractCode", "contract_code"}));
    if (accountKey.isEmpty() || symbol.isEmpty())
        return;
    const QString market = isFutures ? QStringLiteral("FUTURES") : QStringLiteral("SPOT");
    const QString mode = isFutures ? R::resolveTradeLineModeForCancel(row) : QString();
    const QString side = R::resolveSideTagValue(row);
    const bool closing = R::isTrue(row, "reduceOnly") || R::isTrue(row, "closePosition");
    const qint64 now = svc.epochNowMs();
    auto remember = [&](qix::QixTradeLineType kind, const QString& labelKey) {
        const QString key = R::resolveCanceledTradeLineOverrideKey(
            accountKey, R::formatTradeLineDisplayLabel(lookUpText(labelKey), R::sideTagDisplayText(side)),
            lineKindName(kind), market, mode, symbol);
        if (!key.isEmpty())
            m_recentCanceledTradeLineOverrideAtMs[key] = now;
    };
    // A spot order whose main line is drawn at its trigger has no modify price to go by, so it is
    // accepted through the second condition.
    if (R::resolveTradeLineOpenOrderPriceForModify(row) > 0 ||
        (!isFutures && R::usesTriggerAsPrimarySpotOpenOrderLineForCancel(row)))
        remember(qix::QixTradeLineType::limitOrder,
                 closing ? QStringLiteral("close_order_label") : QStringLiteral("limit_order_label"));
    if (R::resolveInlineTakeProfitPrice(row) > 0)
        remember(qix::QixTradeLineType::takeProfit, QStringLiteral("take_profit_order_label"));
    if (R::resolveInlineStopLossPrice(row) > 0)
        remember(qix::QixTradeLineType::stopLoss, QStringLiteral("stop_loss_order_label"));
}

QString OrderListSuppressions::resolveCanceledTradeLineOverrideKey(const QString& accountKey, const QString& label,
                                                          qix::QixTradeLineType lineKind, const QString& marketType,
                                                          const QString& mode, const QString& symbol)
{
    return R::resolveCanceledTradeLineOverrideKey(accountKey, label, lineKindName(lineKind),
                                                  marketType, mode, symbol);
}

bool OrderListSuppressions::shouldSuppressPendingTradeLineOverride(const qix::QixTradeLine& line, const QString& mode,
                                                          const QString& symbol, const QString& marketType)
{
    const std::optional<QString> account = svc.resolveCurrentLoginAccountKey();
    if (!account || account->isEmpty())
        return false;
    // Cancels are remembered under the key the account's rows carry.
    if (const std::optional<Json> record = svc.findAccount(*account)) {
        const QString rowsKey = AccountKeyUtils::resolve(*record).trimmed();
        // The record's own key is tried first when it differs from the login key; the login key is
        // still tried afterwards, so a mark under either one is found.
        if (!rowsKey.isEmpty() && rowsKey != *account
            && shouldSuppressRecentCanceledTradeLineOverride(rowsKey, line, mode, symbol, marketType))
            return true;
    }
    return shouldSuppressRecentCanceledTradeLineOverride(*account, line, mode, symbol, marketType);
}

bool OrderListSuppressions::shouldSuppressRecentCanceledTradeLineOverride(const QString& accountKey,
                                                                 const qix::QixTradeLine& line, const QString& mode,
                                                                 const QString& symbol, const QString& marketType)
{
    const QString key = resolveCanceledTradeLineOverrideKey(accountKey, line.label.trimmed(), line.kind, marketType, mode, symbol);
    if (key.isEmpty())
        return false;
    const auto it = m_recentCanceledTradeLineOverrideAtMs.find(key);
    if (it == m_recentCanceledTradeLineOverrideAtMs.end())
        return false;
    // A mark in time is left in place, so repeated checks of the same line keep answering true
    // until the window ends. The first check after that erases it.
    if (svc.epochNowMs() - it.value() <= OrderService::kRecentCloseWindowMs)
        return true;
    m_recentCanceledTradeLineOverrideAtMs.erase(it);
    return false;
}

bool OrderListSuppressions::holdsRemovalMark(const QString& token) const
{
    return m_recentRemovedOpenOrderAtMs.contains(token);
}

// Read-only: an expired mark answers false but stays stored, so holdsRemovalMark can still be true
// for it. The caller supplies the time, which lets many tokens be judged against one instant.
bool OrderListSuppressions::isRecentlyRemoved(const QString& token, qint64 nowMs) const
{
    const auto it = m_recentRemovedOpenOrderAtMs.constFind(token);
    return it != m_recentRemovedOpenOrderAtMs.constEnd() && nowMs - it.value() <= OrderService::kRecentCloseWindowMs;
}

} // namespace morvi
