/*
 * Keeps a chart's trade lines in step with what was dragged or submitted while the built lines
 * still show the old state. One store holds drags by line index, the other holds submitted changes
 * by line key with a time limit. Both lay their lines over a copied list in apply, finding the
 * line to replace by its key, and both keep a separate order list that must hold the same keys as
 * the map beside it. Pending overrides go when they expire, are cleared, are suppressed by the
 * source, or have matched the built lines long enough.
 */
#include "common/trading/trade_line_stores.h"

#include <cmath>

#include <QDebug>

#include "common/trading/chart_trade_line_source.h"
#include "global/clock.h"

namespace morvi {

using qix::QixTradeLine;
using qix::QixTradeLineType;

// ---- drag overlays ----

bool TradeLineDragOverlayStore::remember(int index, const QixTradeLine& current, const QixTradeLine& start)
{
    if (index < 0)
        return false;
    // The start line is stored once per index, so later calls of the same drag are still compared
    // with the place where it began.
    if (!m_start.contains(index))
        m_start.insert(index, start);
    const QixTradeLine& first = m_start[index];
    if (current.kind == first.kind && TradeLineFacade::lineKey(current) == TradeLineFacade::lineKey(first)
        && std::abs(current.price - first.price) < 1e-9) {
        // clear() destroys the entry that first refers to, so first must not be read after this
        // call.
        clear(index);
        return false;
    }
    // A repeated move of the same index keeps its place in the order and only replaces the line.
    if (!m_current.contains(index))
        m_order.append(index);
    m_current.insert(index, current);
    return true;
}

void TradeLineDragOverlayStore::clear(int index)
{
    m_start.remove(index);
    m_current.remove(index);
    m_order.removeAll(index);
}

void TradeLineDragOverlayStore::clearAll()
{
    m_start.clear();
    m_current.clear();
    m_order.clear();
}

QList<QixTradeLine> TradeLineDragOverlayStore::apply(const QList<QixTradeLine>& lines) const
{
    if (m_current.isEmpty())
        return lines;
    QList<QixTradeLine> out = lines;
    for (const int index : m_order) {
        const QixTradeLine& dragged = m_current[index];
        // The start line's key is used because the incoming lines still carry it even if the drag
        // changed the kind or label.
        const QString key = TradeLineFacade::lineKey(m_start.contains(index) ? m_start[index] : dragged);
        if (key.isEmpty())
            continue;
        // An index can point at another line after a rebuild, so the key must match too; otherwise
        // the key is searched for in the whole list.
        if (index < out.size() && TradeLineFacade::hasLineKey(out[index], key)) {
            out[index] = dragged;
            continue;
        }
        bool placed = false;
        for (auto& l : out) {
            if (TradeLineFacade::hasLineKey(l, key)) {
                l = dragged;
                placed = true;
                break;
            }
        }
        // A dragged line missing from the given list is added at the end, so it stays on the chart
        // during the drag.
        if (!placed)
            out.append(dragged);
    }
    return out;
}

// ---- pending overrides ----

TradeLinePendingOverrideStore::TradeLinePendingOverrideStore(QString scope)
    : m_scope(std::move(scope))
{
}

void TradeLinePendingOverrideStore::remember(const std::optional<QixTradeLine>& previousLine,
                                             const QixTradeLine& nextLine)
{
    // Entry lines are ignored, as only limit, take-profit and stop-loss lines can be overridden.
    if (nextLine.kind != QixTradeLineType::limitOrder && nextLine.kind != QixTradeLineType::takeProfit
        && nextLine.kind != QixTradeLineType::stopLoss)
        return;
    // Built lines carry the previous line's key until the change arrives, so the override is filed
    // under that key and not the new one.
    const QString key = TradeLineFacade::lineKey(previousLine ? *previousLine : nextLine);
    if (key.isEmpty())
        return;
    if (!m_entries.contains(key))
        m_order.append(key);
    // Remembering a key again restarts its time limit and forgets any agreement: stored at 1,000
    // ms, it expires at 13,000 ms.
    m_entries.insert(key, Entry{nextLine, Clock::instance().nowMs() + kTimeToLiveMs, std::nullopt});
}

void TradeLinePendingOverrideStore::clear(const QixTradeLine& line)
{
    const QString key = TradeLineFacade::lineKey(line);
    if (m_entries.remove(key))
        m_order.removeAll(key);
}

void TradeLinePendingOverrideStore::dispose()
{
    m_entries.clear();
    m_order.clear();
}

// Expiry is not checked here, so an outdated override is still returned until the next apply
// removes it.
std::optional<QixTradeLine> TradeLinePendingOverrideStore::overrideFor(const QString& key) const
{
    auto it = m_entries.find(key);
    if (it == m_entries.end())
        return std::nullopt;
    return it->line;
}

QList<QixTradeLine> TradeLinePendingOverrideStore::apply(const QList<QixTradeLine>& built,
                                                         const TradeLineQuery& query, ChartTradeLineSource* source)
{
    const qint64 now = Clock::instance().nowMs();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->expiresAtMs <= now) {
            m_order.removeAll(it.key());
            // erase returns the following iterator, which is why the loop advances only in the
            // other branch.
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    if (m_entries.isEmpty())
        return built;

    QList<QixTradeLine> lines = built;
    // Keys are collected and removed after the loop, because m_order must not change while it is
    // being walked.
    QList<QString> dropped;
    for (const QString& key : std::as_const(m_order)) {
        Entry& e = m_entries[key];
        QList<qsizetype> matches;
        for (qsizetype i = 0; i < lines.size(); ++i)
            if (TradeLineFacade::hasLineKey(lines[i], key))
                matches.append(i);

        if (matches.isEmpty()) {
            // A hidden override has nothing to hide here, but it stays in case a later build
            // brings the line back.
            if (!e.line.visible)
                continue;
            // The built line had agreed earlier and is now gone, so after 5 seconds its absence is
            // accepted instead of drawing it again.
            if (e.agreedAtMs && now - *e.agreedAtMs >= kAgreementMs) {
                dropped.append(key);
                continue;
            }
            if (source && source->shouldSuppressPendingOverride(e.line, query)) {
                qDebug().noquote().nospace() << "[TradeLine][override][drop-after-cancel][" << m_scope << "] key=" << key
                                             << " line=" << TradeLineFacade::kindName(e.line.kind) << "("
                                             << e.line.label << "@" << QString::number(e.line.price, 'g', 15) << ")";
                dropped.append(key);
                continue;
            }
            lines.append(e.line);
            continue;
        }

        // A keep of -1 removes all matches, which is how a hidden override takes its line off the
        // chart.
        qsizetype keep = -1;
        bool agreed = false;
        if (e.line.visible) {
            for (qsizetype i : matches) {
                // On agreement the built line itself is kept, not the remembered copy.
                if (std::abs(lines[i].price - e.line.price) < 1e-8) {
                    keep = i;
                    agreed = true;
                    break;
                }
            }
            if (!agreed) {
                keep = matches.first();
                lines[keep] = e.line;
            }
        }
        // Going from the highest index down keeps the remaining indices valid: with matches 1, 3,
        // 4 and keep 1, it removes 4, then 3.
        for (qsizetype j = matches.size() - 1; j >= 0; --j)
            if (matches[j] != keep)
                lines.removeAt(matches[j]);
        if (agreed) {
            // Only the first agreement starts the clock: agreed at 2,000 ms, the override is
            // dropped by an agreeing apply at 7,000 ms or later.
            if (!e.agreedAtMs)
                e.agreedAtMs = now;
            if (now - *e.agreedAtMs >= kAgreementMs)
                dropped.append(key);
        }
    }
    for (const QString& key : dropped) {
        m_entries.remove(key);
        m_order.removeAll(key);
    }
    return lines;
}

void TradeLinePendingOverrideStore::syncPendingSpotOpenOrderTradeLineOverrides(
    const QList<QixTradeLine>& currentLines, const TradeLineQuery& query, const TradeLineEntity& row,
    std::optional<double> stopLoss, std::optional<double> takeProfit, ChartTradeLineSource* source)
{
    if (!stopLoss && !takeProfit)
        return;
    const std::pair<QixTradeLineType, std::optional<double>> legs[] = {
        {QixTradeLineType::takeProfit, takeProfit},
        {QixTradeLineType::stopLoss, stopLoss},
    };
    for (const auto& [kind, price] : legs) {
        if (!price || !source)
            continue;
        QList<QixTradeLine> matching;
        for (const QixTradeLine& line : currentLines) {
            if (line.kind != kind)
                continue;
            const auto order = source->resolveOpenOrder(line, query);
            if (order && order->isSameOrder(row))
                matching.append(line);
        }
        // A leg without a line on the chart gets no override; it appears once it is built.
        if (matching.isEmpty())
            continue;
        for (const QixTradeLine& line : matching)
            clear(line);
        const QixTradeLine& first = matching.first();
        // A price of 0 or less means the leg was removed, so an invisible line is remembered and
        // apply hides the built one.
        remember(first, *price > 0 ? first.copyWith(*price, true) : first.copyWith(0.0, false));
    }
}

} // namespace morvi
