#pragma once

#include <QHash>
#include <QString>

#include "common/services/order/order_row_list.h"

namespace morvi {

class OrderLists;
class OrderRowExchange;
class OrderService;

// Position key -> the TP/SL keys captured from a row.
using CapturedPositionTpSl = QHash<QString, OrderRow>;

// The positions' TP/SL taken from the open orders, the cues that confirm a TP/SL just set, and the
// protection of those prices against a snapshot taken before the exchange applied them.
class OrderListTpSl final
{
public:
    OrderListTpSl(OrderService& service, OrderLists& lists) : svc(service), m_lists(lists) {}

    // Position TP/SL sync from open orders.
    void syncPositionsTpSl(const QString& accountKey, bool preserveExistingWhenMissing = false);
    CapturedPositionTpSl captureExistingPositionTpSlByKey(const OrderRows& rows) const;
    void restoreExistingPositionTpSlIfMissing(OrderRows& rows, const QString& accountKey,
                                              const CapturedPositionTpSl& captured);
    void applyRecentProtectedPositionTpSlIfNeeded(OrderRows& rows, const QString& accountKey);
    bool shouldAutoSeedPositionTpSl(const QString& accountKey, const OrderRowExchange* exchange,
                                    const OrderRow& position) const;
    bool shouldLogPositionTpSlSync(const QString& accountKey, const OrderRows& positions);

    // TP/SL confirmation cues and protection.
    bool hasRecentOrderTpSlClearProtection(bool isTakeProfit, const OrderRow& row);
    // Writes the protected TP/SL prices of an open order over what `out` carries.
    void applyProtectedOrderTpSl(const QString& accountKey, OrderRow& out, qint64 now);
    void maybePlayPendingTpSlCueFromOpenOrders(const QString& accountKey, const OrderRows& rows,
                                               const OrderRowList& target);
    void maybePlayPendingTpSlCueFromPositions(const QString& accountKey, const OrderRows& rows,
                                              const OrderRowList& target);
    void rememberPendingPositionTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& positionRow,
                                        double price);
    void clearPendingPositionTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& positionRow);
    void rememberPendingOrderTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& orderRow,
                                     double price);
    void clearPendingOrderTpSlCue(const QString& accountKey, bool isTakeProfit, const OrderRow& orderRow);
    // Drops a position's pending TP/SL cue and its protection.
    void forgetPositionTpSlCue(const QString& cueKey);
    // Whether a TP/SL cue of the order's legs waits (30 s).
    bool hasRecentPendingTpSlCue(const QString& accountKey, const OrderRow& row, qint64 now) const;
    bool hasPendingTpSlCues() const { return !m_pendingTpSlCueAtMs.isEmpty(); }
    // Whether a protected TP/SL price is held for any order.
    bool holdsOrderTpSlProtection() const { return !m_recentProtectedOrderTpSlPrice.isEmpty(); }

private:
    QHash<QString, double> m_pendingTpSlCuePrice;
    QHash<QString, qint64> m_pendingTpSlCueAtMs;
    QHash<QString, double> m_recentProtectedOrderTpSlPrice;
    QHash<QString, qint64> m_recentProtectedOrderTpSlAtMs;
    QHash<QString, double> m_recentProtectedPositionTpSlPrice;
    QHash<QString, qint64> m_recentProtectedPositionTpSlAtMs;

    OrderService& svc;
    OrderLists& m_lists;
};

} // namespace morvi
