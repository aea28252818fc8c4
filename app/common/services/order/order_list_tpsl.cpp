/*
 * Works out which take-profit and stop-loss prices position and order rows show while the
 * exchange's data may still lag behind a change. The sync clears a copy of the account's
 * positions, refills it from open orders, then from the captured old values, then from recently
 * remembered prices, and writes it back only if something would change. The remember methods fill
 * two kinds of memory: a cue waiting 30 seconds for its sound, and a protected price that
 * overrides stale rows for a longer or shorter window. In both, a price of 0 stands for a removed
 * leg and a negative one for no value.
 */
#include "common/services/order/order_list_tpsl.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <QDebug>

#include "common/services/audio_service.h"
#include "common/services/order/order_lists.h"
#include "common/services/order/order_row_exchange.h"
#include "common/services/order/order_row_rules.h"
#include "common/services/order/trade_line_modify_rules.h"
#include "common/services/order_service.h"
#include "common/utils/general_utils.h"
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

// A row of an exchange whose positions take their TP/SL from the open orders.
bool seedsFromOpenOrders(const OrderRow& row)
{
    const OrderRowExchange* exchange = orderRowExchangeOf(row);
    return exchange && exchange->seedsPositionTpSlFromOpenOrders();
}

// Uses up a waiting cue once the observed price agrees with the remembered one. A different price
// leaves the cue waiting, since the row may simply predate the change. Only negative prices are
// refused, so the removal of a leg, remembered as 0, can be confirmed too.
bool consumeTpSlCue(QHash<QString, double>& prices, QHash<QString, qint64>& times, const QString& key, double observed,
                    qint64 now)
{
    if (key.isEmpty() || observed < 0 || !prices.contains(key) || !times.contains(key) || prices.value(key) < 0)
        return false;
    // The limit is in milliseconds and includes its end: a cue set at 10000 is still good at 40000
    // and dropped at 40001.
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

// Without a registered audio service the cue passes silently; callers have already used it up by
// then.
void playOpenPositionCue()
{
    if (AudioService* audio = tryFind<AudioService>())
        audio->playOpenPosition();
}

// The TP/SL price keys of a position row the sync writes (0 for none).
constexpr std::array<std::string_view, 8> kPositionTpSlPriceKeys{
    "takeProfitPrice", "tp", "tpOrdPx", "tpTriggerPx", "stopLossPrice", "sl", "slTriggerPx", "slOrdPx"};

// Whether a synced position row shows what the held row shows: the same values, where a TP/SL
// price key the sync wrote as 0 counts the same as that key being absent.
bool isSameSyncedPosition(const OrderRow& synced, const OrderRow& held)
{
    for (const auto& kv : synced) {
        if (const Json* h = held.if_contains(kv.key())) {
            if (*h != kv.value())
                return false;
            continue;
        }
        // The allowance runs one way. A synced takeProfitPrice of 0 matches a held row without
        // that key, but a held 0 that the synced row lacks fails in the second loop.
        const bool zero = kv.value().is_number() && kv.value().to_number<double>() == 0;
        if (!zero
            || std::find(kPositionTpSlPriceKeys.begin(), kPositionTpSlPriceKeys.end(), std::string_view(kv.key()))
                == kPositionTpSlPriceKeys.end())
            return false;
    }
    for (const auto& kv : held)
        if (!synced.contains(kv.key()))
            return false;
    return true;
}

} // namespace

// Rebuilds the TP/SL of an account's positions in a fixed order: capture, clear, apply open
// orders, restore, protect, write. Later steps override or complete earlier ones, so moving one
// changes which price wins. The work is done on a copy; the position list changes only at the
// final replace.
void OrderListTpSl::syncPositionsTpSl(const QString& accountKey, bool preserveExistingWhenMissing)
{
    if (accountKey.isEmpty())
        return;
    // Positions without any TP/SL, no closing order to take one from and nothing remembered: the sync
    // would write the same rows back (see the check before the write below), so it is not worked out.
    const auto bare = [&] {
        // Each of these could make the sync produce something from outside the position rows, so
        // any one of them rules the shortcut out.
        if (!m_recentProtectedPositionTpSlPrice.isEmpty() || !m_pendingTpSlCueAtMs.isEmpty()
            || m_lists.holdsRecentPositionCloses() || !svc.futuresOpenOrders().protectiveRows(accountKey).empty()
            || svc.futuresOpenOrders().accountFacts(accountKey).bitgetRows > 0)
            return false;
        static constexpr std::array<std::string_view, 4> ids{"tpAlgoId", "tpClientAlgoId", "slAlgoId", "slClientAlgoId"};
        for (const OrderRow& r : svc.futuresPositions().accountRows(accountKey)) {
            if (seedsFromOpenOrders(r))
                return false;
            // Just a floating-point 0 counts as no price. An integer 0 or a text value sends the
            // account through the full sync, which costs time but changes no result.
            for (std::string_view k : kPositionTpSlPriceKeys)
                if (const Json* v = r.if_contains(k); v && !(v->is_double() && v->get_double() == 0))
                    return false;
            for (std::string_view k : ids)
                if (r.contains(k))
                    return false;
        }
        return true;
    };
    if (bare())
        return;
    OrderRows positions = m_lists.currentAccountOrders(svc.futuresPositions(), accountKey);
    if (positions.empty())
        return;
    const bool log = shouldLogPositionTpSlSync(accountKey, positions);
    CapturedPositionTpSl captured;
    // Has to run before the clearing below, which would leave nothing to capture.
    if (preserveExistingWhenMissing)
        captured = captureExistingPositionTpSlByKey(positions);
    // Only closing orders (and Bitget plan orders) carry a position's TP/SL: the others are not copied.
    OrderRows orders;
    for (const OrderRow* o : svc.futuresOpenOrders().protectiveRows(accountKey))
        orders.push_back(*o);
    if (log)
        qDebug().noquote() << "[TradeLine][debug][position-tpsl-sync][start] accountKey=" + accountKey +
                                  " preserve=" + boolText(preserveExistingWhenMissing) +
                                  " positions=" + debugPositionTpSlSummary(positions) +
                                  " openOrders=" + QString::number(svc.futuresOpenOrders().accountSize(accountKey));
    // Clearing first lets the price of an order that is gone disappear; what should survive is put
    // back by the steps that follow.
    for (auto& p : positions)
        R::clearPositionTpSl(p);
    if (!orders.empty())
        applyFuturesTpSlFromOpenOrders(positions, orders);
    if (log)
        qDebug().noquote() << "[TradeLine][debug][position-tpsl-sync][after-open-orders] accountKey=" + accountKey +
                                  " positions=" + debugPositionTpSlSummary(positions);
    if (preserveExistingWhenMissing && !captured.isEmpty())
        restoreExistingPositionTpSlIfMissing(positions, accountKey, captured);
    // Runs after the restore so that a remembered user change has the last word over both open
    // orders and captured values.
    applyRecentProtectedPositionTpSlIfNeeded(positions, accountKey);
    if (log)
        qDebug().noquote() << "[TradeLine][debug][position-tpsl-sync][after-protect] accountKey=" + accountKey +
                                  " positions=" + debugPositionTpSlSummary(positions);
    // Rows the sync leaves exactly as they are (same rows, same order) are not written and announced
    // again, unless the write would still act on them: a recent close hides a row, a TP/SL cue waits.
    const auto unchanged = [&] {
        // The replace has to go ahead while a cue waits, even with equal rows.
        if (!m_pendingTpSlCueAtMs.isEmpty())
            return false;
        std::size_t i = 0;
        for (const OrderRow& r : svc.futuresPositions().accountRows(accountKey)) {
            if (i >= positions.size() || !isSameSyncedPosition(positions[i], r))
                return false;
            ++i;
        }
        // The loop ends with the held rows, so extra synced rows show up only here: with 2 held
        // and 3 synced rows, i stops at 2 and the sets differ.
        if (i != positions.size())
            return false;
        if (m_lists.holdsRecentPositionCloses()) {
            // Old close marks are dropped before they are asked, so a close that has run out does
            // not force another write.
            m_lists.cleanupExpiredRecentFuturesPositionCloseMarks();
            for (const OrderRow& r : positions)
                if (m_lists.shouldSuppressRecentClosedFuturesPosition(accountKey, r))
                    return false;
        }
        return true;
    };
    if (unchanged())
        return;
    // The rows are moved into the call, so positions must not be read after this line.
    m_lists.replaceByAccount(svc.mutableFuturesPositions(), accountKey, std::move(positions));
}

CapturedPositionTpSl OrderListTpSl::captureExistingPositionTpSlByKey(const OrderRows& rows) const
{
    CapturedPositionTpSl out;
    for (auto& [k, v] : R::captureExistingPositionTpSlByKey(rows))
        out.insert(k, v);
    return out;
}

// Fills legs that the open orders left empty, using a remembered price if it is still in time and
// the captured price otherwise. The exchange's protect window steers it: 0 restores nothing, a
// positive value limits the age in milliseconds, and a negative value means a remembered price
// does not expire.
void OrderListTpSl::restoreExistingPositionTpSlIfMissing(OrderRows& rows, const QString& accountKey,
                                                        const CapturedPositionTpSl& captured)
{
    if (rows.empty() || captured.isEmpty())
        return;
    const qint64 now = svc.epochNowMs();
    for (auto& row : rows) {
        const QString key = resolvePositionAudioKey(row);
        if (key.isEmpty() || !captured.contains(key))
            continue;
        const OrderRow& cap = captured[key];
        const qint64 window = resolvePositionTpSlProtectWindowMs(row);
        const OrderRowExchange* exchange = orderRowExchangeOf(row);
        // Decides whether a captured price may start a new protection entry once no fresh one
        // exists. Either the exchange always allows it, or a matching closing order is still open.
        const bool allowSeed = (exchange && exchange->reseedsCapturedPositionTpSl()) ||
                               shouldAutoSeedPositionTpSl(accountKey, exchange, row);
        // Handles one leg and returns true only if it put a price on the row. A false result
        // covers several cases: the leg already had a price, was removed on purpose, or had
        // nothing that could be restored.
        auto leg = [&](bool isTakeProfit, std::string_view priceKey, std::string_view algoIdKey,
                       std::string_view clientAlgoIdKey) {
            const double current = isTakeProfit ? R::resolvePositionTakeProfitPrice(row) : R::resolvePositionStopLossPrice(row);
            const double capturedPrice = R::num(cap, priceKey);
            const QString cue = R::resolvePendingPositionTpSlCueKey(accountKey, isTakeProfit, row);
            const bool hasEntry = !cue.isEmpty() && m_recentProtectedPositionTpSlPrice.contains(cue) &&
                                  m_recentProtectedPositionTpSlAtMs.contains(cue);
            const double entryPrice = hasEntry ? m_recentProtectedPositionTpSlPrice.value(cue) : -1;
            // A remembered price of 0 can be fresh as well; it is treated separately below because
            // it means the leg was removed.
            const bool fresh = hasEntry && entryPrice >= 0 &&
                               (window < 0 || now - m_recentProtectedPositionTpSlAtMs.value(cue) <= window);
            auto removeEntry = [&] {
                if (cue.isEmpty())
                    return;
                m_recentProtectedPositionTpSlPrice.remove(cue);
                m_recentProtectedPositionTpSlAtMs.remove(cue);
            };
            // A price found in the open orders wins here. Setting it again through the common
            // setter brings the row's price fields in line, and an outdated entry is dropped.
            if (current > 0) {
                R::setPositionTpSlPrice(row, isTakeProfit, current);
                if (!fresh)
                    removeEntry();
                return false;
            }
            // The leg was removed a moment ago. Going on would bring the captured old price back
            // onto the position.
            if (fresh && entryPrice == 0)
                return false;
            // With a fresh entry of 105 and a captured 100 the row gets 105; without a fresh entry
            // the candidate is 100, still subject to the window checks below.
            const double candidate = fresh ? entryPrice : capturedPrice;
            if (!(candidate > 0)) {
                removeEntry();
                return false;
            }
            if (window == 0)
                return false;
            // With a limited window a captured price is not enough alone. If seeding is allowed it
            // becomes a new entry stamped now, and later syncs treat it as fresh; if not, the leg
            // stays empty.
            if (window > 0 && !fresh) {
                if (allowSeed && capturedPrice > 0 && !cue.isEmpty()) {
                    m_recentProtectedPositionTpSlPrice[cue] = capturedPrice;
                    m_recentProtectedPositionTpSlAtMs[cue] = now;
                } else {
                    removeEntry();
                    return false;
                }
            }
            R::setPositionTpSlPrice(row, isTakeProfit, candidate);
            // Ids already on the row are kept, and captured ones only fill the gaps.
            for (auto k : {algoIdKey, clientAlgoIdKey})
                if (R::trimmed(row, k).isEmpty() && !R::trimmed(cap, k).isEmpty())
                    R::setText(row, k, R::trimmed(cap, k));
            return true;
        };
        const bool tp = leg(true, "takeProfitPrice", "tpAlgoId", "tpClientAlgoId");
        const bool sl = leg(false, "stopLossPrice", "slAlgoId", "slClientAlgoId");
        // Needed for legs that got their price from the open orders: leg returned false for those
        // without copying ids, so the missing ones are filled in here. For a restored leg this
        // finds nothing left to do.
        auto complete = [&](bool restored, double price, std::initializer_list<std::string_view> keys) {
            if (!restored && !(price > 0))
                return;
            for (auto k : keys)
                if (R::trimmed(row, k).isEmpty() && !R::trimmed(cap, k).isEmpty())
                    R::setText(row, k, R::trimmed(cap, k));
        };
        complete(tp, R::resolvePositionTakeProfitPrice(row), {"tpAlgoId", "tpClientAlgoId"});
        complete(sl, R::resolvePositionStopLossPrice(row), {"slAlgoId", "slClientAlgoId"});
    }
}

// Puts a remembered price over whatever the row shows, even a valid-looking one. If the row says
// 100 and 110 was remembered within the window, the row is set to 110, so a late snapshot does not
// undo the change on screen.
void OrderListTpSl::applyRecentProtectedPositionTpSlIfNeeded(OrderRows& rows, const QString& accountKey)
{
    if (rows.empty() || accountKey.isEmpty() || m_recentProtectedPositionTpSlPrice.isEmpty())
        return;
    const qint64 now = svc.epochNowMs();
    for (auto& row : rows) {
        // Only an exchange that holds a position's TP/SL has a window.
        const qint64 window = resolvePositionTpSlProtectWindowMs(row);
        if (window == 0)
            continue;
        for (bool isTakeProfit : {true, false}) {
            const QString cue = R::resolvePendingPositionTpSlCueKey(accountKey, isTakeProfit, row);
            if (cue.isEmpty() || !m_recentProtectedPositionTpSlPrice.contains(cue) ||
                !m_recentProtectedPositionTpSlAtMs.contains(cue))
                continue;
            const double price = m_recentProtectedPositionTpSlPrice.value(cue);
            if (price < 0)
                continue;
            // A negative window skips this test, so the entry then lasts until it is cleared
            // explicitly or replaced.
            if (window > 0 && now - m_recentProtectedPositionTpSlAtMs.value(cue) > window) {
                m_recentProtectedPositionTpSlPrice.remove(cue);
                m_recentProtectedPositionTpSlAtMs.remove(cue);
                continue;
            }
            const double incoming = R::num(row, isTakeProfit ? "takeProfitPrice" : "stopLossPrice");
            // Agreement does not end the protection. The entry stays, since an older snapshot
            // could still arrive after a correct one.
            if (R::isNearDouble(incoming, price))
                continue;
            R::setPositionTpSlPrice(row, isTakeProfit, price);
            const QString side = R::present(row, "positionSide") ? R::text(row, "positionSide") : R::text(row, "side");
            qDebug().noquote() << "[TradeLine][modify-tpsl][protect-stale-position-" +
                                      QString::fromLatin1(isTakeProfit ? "tp" : "sl") + "] accountKey=" + accountKey +
                                      " symbol=" + R::text(row, "symbol") + " side=" + side +
                                      " incomingPrice=" + numText(incoming) + " protectedPrice=" + numText(price);
        }
    }
}

// Looks for an open closing order of the same account, exchange, symbol and side that has a TP or
// SL price. It does not say which leg it found, so one matching take-profit order allows seeding
// for both legs of the position.
bool OrderListTpSl::shouldAutoSeedPositionTpSl(const QString& accountKey, const OrderRowExchange* exchange,
                                               const OrderRow& position) const
{
    if (!exchange || !exchange->seedsPositionTpSlFromOpenOrders() || accountKey.isEmpty())
        return false;
    const QString sym = GeneralUtils::normalizeSymbolPair(R::text(position, "symbol")).toUpper();
    // The first argument is false for the position and true for the orders in the loop, because a
    // closing order's side is read differently from that of the position it closes.
    const QString side = resolveBitgetPositionProtectiveSideKey(false, R::text(position, "positionSide"), R::text(position, "side"));
    if (sym.isEmpty() || side.isEmpty())
        return false;
    for (const OrderRow& o : svc.futuresOpenOrders()) {
        if (R::trimmed(o, "accountKey") != accountKey || orderRowExchangeOf(o) != exchange)
            continue;
        if (GeneralUtils::normalizeSymbolPair(R::text(o, "symbol")).toUpper() != sym)
            continue;
        if (!R::isTrue(o, "reduceOnly") && !R::isTrue(o, "closePosition") && !R::isTrue(o, "isTpSl"))
            continue;
        if (resolveBitgetPositionProtectiveSideKey(true, R::text(o, "positionSide"), R::text(o, "side")) != side)
            continue;
        if (R::firstPositive(o, {"takeProfitPrice", "stopLossPrice", "tpOrdPx", "slTriggerPx"}) > 0)
            return true;
    }
    return false;
}

// Controls debug output only; the result of the sync does not depend on it.
bool OrderListTpSl::shouldLogPositionTpSlSync(const QString& accountKey, const OrderRows& positions)
{
    if (std::any_of(positions.begin(), positions.end(), seedsFromOpenOrders))
        return true;
    return svc.futuresOpenOrders().accountFacts(accountKey).bitgetRows > 0;
}

// Tells whether the latest remembered change of this leg was its removal. If one key holds 105 set
// at 1000 and another holds 0 set at 2000, both in time, the newer 0 decides and the answer is
// true. Expired entries are deleted along the way.
bool OrderListTpSl::hasRecentOrderTpSlClearProtection(bool isTakeProfit, const OrderRow& row)
{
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
        // An order can be remembered under several keys, so the newest entry counts. On equal
        // times the later key in the list wins, and the start value of -1 lets the first entry in.
        if (at >= best) {
            best = at;
            q = m_recentProtectedOrderTpSlPrice.value(k);
        }
    }
    return q && *q == 0;
}

// Plays a waiting cue when an open-order row shows the remembered price. The checks run from cheap
// to costly, because this sits on the path of incoming rows, and at most one cue is used up per
// call.
void OrderListTpSl::maybePlayPendingTpSlCueFromOpenOrders(const QString& accountKey, const OrderRows& rows,
                                                         const OrderRowList& target)
{
    if (accountKey.isEmpty() || rows.empty() || m_lists.shouldSkipWsAudioCue(accountKey, target) || m_pendingTpSlCueAtMs.isEmpty())
        return;
    if (!m_lists.anyRecentPendingOpenOrderCue(accountKey, rows))
        return;
    const qint64 now = svc.epochNowMs();
    for (const OrderRow& r : rows) {
        if (!svc.tpSlRows().orderMemoryTouches(r))
            continue;
        for (bool tp : {true, false}) {
            const QString key = R::resolvePendingOrderTpSlCueKey(accountKey, tp, r);
            const double observed = tp ? R::resolveInlineTakeProfitPrice(r) : R::resolveInlineStopLossPrice(r);
            // The cue is consumed before the exchange is asked. An exchange that does not play
            // from open orders therefore ends the wait without a sound, and the positions cannot
            // trigger the same cue later.
            if (consumeTpSlCue(m_pendingTpSlCuePrice, m_pendingTpSlCueAtMs, key, observed, now)) {
                if (const OrderRowExchange* exchange = orderRowExchangeOf(r); !exchange || exchange->playsTpSlCueFromOpenOrders())
                    playOpenPositionCue();
                return;
            }
        }
    }
}

// The counterpart for position rows, keyed by position instead of by order. It needs no exchange
// check and likewise stops after the first match, so a TP and an SL confirmed together sound once
// per call.
void OrderListTpSl::maybePlayPendingTpSlCueFromPositions(const QString& accountKey, const OrderRows& rows,
                                                        const OrderRowList& target)
{
    if (accountKey.isEmpty() || rows.empty() || m_lists.shouldSkipWsAudioCue(accountKey, target) || m_pendingTpSlCueAtMs.isEmpty())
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

// Stores the price twice under one key: as a cue for the confirming sound and as protection
// against stale rows. The two have separate lifetimes, and consuming the cue leaves the protection
// in place. Pass 0 for a removed leg; a negative price is ignored.
void OrderListTpSl::rememberPendingPositionTpSlCue(const QString& accountKey, bool isTakeProfit,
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

// Takes back both the cue and the protection, so the next sync shows what the exchange reports and
// no sound follows.
void OrderListTpSl::clearPendingPositionTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& positionRow)
{
    const QString key = R::resolvePendingPositionTpSlCueKey(accountKey, isTakeProfit, positionRow);
    if (key.isEmpty())
        return;
    m_pendingTpSlCuePrice.remove(key);
    m_pendingTpSlCueAtMs.remove(key);
    m_recentProtectedPositionTpSlPrice.remove(key);
    m_recentProtectedPositionTpSlAtMs.remove(key);
}

// The cue gets a single key, while the protection is written under every key the order can be
// recognised by, so a later row that carries only some of its ids still finds the price.
void OrderListTpSl::rememberPendingOrderTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& orderRow,
                                               double price)
{
    if (accountKey.trimmed().isEmpty() || price < 0)
        return;
    const qint64 now = svc.epochNowMs();
    const QString cue = R::resolvePendingOrderTpSlCueKey(accountKey, isTakeProfit, orderRow);
    m_pendingTpSlCuePrice[cue] = price;
    m_pendingTpSlCueAtMs[cue] = now;
    for (const QString& k : R::resolveProtectedOrderTpSlKeys(accountKey, isTakeProfit, orderRow)) {
        m_recentProtectedOrderTpSlPrice[k] = price;
        m_recentProtectedOrderTpSlAtMs[k] = now;
    }
    svc.noteOrderMemoryIds(orderRow);
    qDebug().noquote() << "[TradeLine][debug][order-tpsl-cue][remember] accountKey=" + accountKey + " key=" + cue
            + " symbol=" + R::text(orderRow, "symbol") + " leg=" + (isTakeProfit ? "TP" : "SL") + " price=" + numText(price);
}

// Resolves the same keys as the remember method, so it must be given a row with the same identity;
// protection under a key this row does not yield stays until it expires.
void OrderListTpSl::clearPendingOrderTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& orderRow)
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

// For callers that hold the finished key but no row. It clears the same four maps as
// clearPendingPositionTpSlCue and leaves the protection of orders alone.
void OrderListTpSl::forgetPositionTpSlCue(const QString& cueKey)
{
    m_pendingTpSlCuePrice.remove(cueKey);
    m_pendingTpSlCueAtMs.remove(cueKey);
    m_recentProtectedPositionTpSlPrice.remove(cueKey);
    m_recentProtectedPositionTpSlAtMs.remove(cueKey);
}

// Corrects an order row in place with the remembered price of each leg, so a late message cannot
// show the old one. TP and SL are handled separately: one may be protected while the other keeps
// its incoming value.
void OrderListTpSl::applyProtectedOrderTpSl(const QString& accountKey, OrderRow& out, qint64 now)
{
    for (bool tp : {true, false}) {
        std::optional<double> q;
        qint64 best = -1;
        for (const QString& k : R::resolveProtectedOrderTpSlKeys(accountKey, tp, out)) {
            if (!m_recentProtectedOrderTpSlPrice.contains(k) || !m_recentProtectedOrderTpSlAtMs.contains(k))
                continue;
            const qint64 at = m_recentProtectedOrderTpSlAtMs.value(k);
            // Expired keys are removed during the search and do not compete, so an old entry
            // cannot win over a missing newer one.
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
        if (!q || *q < 0)
            continue;
        // Read before anything is cleared, so the comparison and the log both use the price as it
        // arrived.
        const double incoming = tp ? R::resolveInlineTakeProfitPrice(out) : R::resolveInlineStopLossPrice(out);
        // For a removed leg the attached fields are cleared even if the price already agrees,
        // since they could otherwise still describe the old TP/SL.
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
}

// Looks without consuming or deleting, so an expired cue merely counts as absent. The 30000 has to
// match the limit in consumeTpSlCue, or this would report cues that can no longer be played, or
// miss ones that can.
bool OrderListTpSl::hasRecentPendingTpSlCue(const QString& accountKey, const OrderRow& row, qint64 now) const
{
    for (bool tp : {true, false}) {
        const QString key = R::resolvePendingOrderTpSlCueKey(accountKey, tp, row);
        if (m_pendingTpSlCueAtMs.contains(key) && now - m_pendingTpSlCueAtMs.value(key) <= 30000)
            return true;
    }
    return false;
}

} // namespace morvi
