#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_row_list.h"
#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

class OrderService;

// The user sockets' way into the lists: each exchange's frame read by its adapter, then rows written,
// upserted or removed through the event guard, positions marked and closed by their close orders.
class OrderSocketIngest final
{
public:
    explicit OrderSocketIngest(OrderService& service) : svc(service) {}

    void ingestUserWsEvent(const QString& accountKey, const Json& raw, bool isFutures, const QString& platform);
    void ingestUserWsEvent(const QString& accountKey, const QByteArray& frame, bool isText, bool isFutures,
                           const QString& platform);
    void wsReplaceByAccount(OrderRowList& list, const QString& accountKey, OrderRows rows);
    void wsUpsertOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row);

    // The row handed over goes into the list or the runtime event without a copy.
    void wsUpsertOrderByAccount(OrderRowList& list, const QString& accountKey, OrderRow&& row);
    void wsRemoveOrderByAccount(OrderRowList& list, const QString& accountKey, const OrderRow& row);
    void wsMarkPositionUpdated(const QString& accountKey);
    void wsSyncPositionsTpSl(const QString& accountKey, bool preserveExistingWhenMissing = false);
    OrderRows wsDecorateOrders(const OrderRows& rows, const QString& accountKey, const QString& accountLabel,
                               const QString& platform) const;
    QString wsResolveAccountLabel(const QString& accountKey) const;
    bool wsShouldPreserveRecentOptimisticFuturesPositionOnZero(const QString& accountKey, const OrderRow* held);
    bool wsApplyFuturesCloseOrderToPositions(const QString& accountKey, const OrderRow& order,
                                             const QString& platform);

private:
    OrderService& svc;
    void cleanupWsAppliedFuturesCloseOrderQtyMarks(qint64 nowMs);
    // Quantity of a close order already taken off its position, per order, and when.
    QHash<QString, double> m_wsAppliedCloseOrderQty;
    QHash<QString, qint64> m_wsAppliedCloseOrderQtyAtMs;
};

} // namespace morvi
