#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "common/services/order/order_row_list.h"
#include "core/qix_trade_line.h"

namespace morvi {

class OrderService;

// The short-lived memories that keep an order out of the open-order lists a moment after it left:
// removals the socket or this app made, local and manual cancels, the HTX TP/SL child orders of a
// modified TP/SL, and the trade lines of a cancelled order.
class OrderListSuppressions final
{
public:
    explicit OrderListSuppressions(OrderService& service) : svc(service) {}

    bool shouldSuppressRecentOpenOrder(const QString& accountKey, const OrderRow& row, const OrderRowList& target);
    bool shouldSuppressRecentManualCanceledOpenOrder(const QString& accountKey, const OrderRow& row,
                                                     const OrderRowList& target);
    void clearRecentSuppressedOpenOrder(const QString& accountKey, const OrderRow& row);
    void rememberRecentHtxOpenOrderTpSlChildSuppress(const QString& accountKey, bool isTakeProfit,
                                                     const OrderRow& row, const QString& symbol, double newPrice);
    bool shouldSuppressRecentHtxOpenOrderTpSlChild(const QString& accountKey, const OrderRow& row,
                                                   const OrderRowList& target);
    void clearHtxOpenOrderTpSlChildSuppressKey(const QString& suppressKey);
    void cleanupExpiredHtxOpenOrderTpSlChildSuppress(qint64 nowMs);

    void rememberRecentWsRemovedOpenOrder(const QString& accountKey, const OrderRow& row);
    void rememberRemovedOpenOrderMark(const QString& accountKey, const QString& key, qint64 now);
    void rememberRecentLocalOpenOrderCancel(const QString& accountKey, const OrderRow& row);
    bool consumeRecentLocalOpenOrderCancel(const QString& accountKey, const OrderRow& row);
    void rememberRecentCanceledTradeLineOverrides(const QString& accountKey, bool isFutures, const OrderRow& row);
    static QString resolveCanceledTradeLineOverrideKey(const QString& accountKey, const QString& label,
                                                       qix::QixTradeLineType lineKind, const QString& marketType,
                                                       const QString& mode, const QString& symbol);
    // marketType: "SPOT" or "FUTURES" (any case).
    bool shouldSuppressPendingTradeLineOverride(const qix::QixTradeLine& line, const QString& mode,
                                                const QString& symbol, const QString& marketType);
    bool shouldSuppressRecentCanceledTradeLineOverride(const QString& accountKey, const qix::QixTradeLine& line,
                                                       const QString& mode, const QString& symbol,
                                                       const QString& marketType);

    bool hasRecentOpenOrderRemovals() const { return !m_recentRemovedOpenOrderAtMs.isEmpty(); }
    // Whether a removal of `token` is remembered, however old.
    bool holdsRemovalMark(const QString& token) const;
    // Whether `token` was removed within the recent-close window.
    bool isRecentlyRemoved(const QString& token, qint64 nowMs) const;
    // Whether any of `keys` was noted removed at least `settleMs` before `startedAtMs`; if so every
    // one of them is forgotten.

private:
    QHash<QString, qint64> m_recentLocalOpenOrderCancelAtMs;
    QHash<QString, qint64> m_recentRemovedOpenOrderAtMs;
    QHash<QString, qint64> m_recentManualCanceledOpenOrderAtMs;
    QHash<QString, qint64> m_recentCanceledTradeLineOverrideAtMs;
    QHash<QString, double> m_htxTpSlChildSuppressPrice;
    QHash<QString, double> m_htxTpSlChildSuppressQty;
    QHash<QString, qint64> m_htxTpSlChildSuppressAtMs;
    QHash<QString, QSet<QString>> m_htxTpSlChildSuppressTokens;

    OrderService& svc;
};

} // namespace morvi
