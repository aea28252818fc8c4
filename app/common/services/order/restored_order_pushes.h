#pragma once

#include <deque>

#include <QHash>
#include <QObject>
#include <QString>

#include "common/services/order/order_row_rules.h"
#include "common/services/order_service.h"

namespace morvi {

// Socket pushes of an order that a final push ended while the account lists it open again: a REST read
// restored it, so the final push was wrong. The order guard still holds the order as ended and calls its
// later pushes stale; they are judged against the restored row instead, so a push after a restore merges
// into it. One per order service (a child of it), found with of().
class RestoredOrderPushes final : public QObject
{
public:
    static RestoredOrderPushes& of(OrderService& orders)
    {
        static const QString name = QStringLiteral("restoredOrderPushes");
        if (auto* found = orders.findChild<QObject*>(name, Qt::FindDirectChildrenOnly))
            return *static_cast<RestoredOrderPushes*>(found);
        auto* made = new RestoredOrderPushes(&orders);
        made->setObjectName(name);
        return *made;
    }

    // The guard's check of one push, `pushed` its row as mapped and `open` the open-order list it goes to:
    // whether the push is applied.
    bool admit(OrderService& orders, const WsOrderEventGuard::Event& e, const QString& platform,
               const OrderRowList& open, const OrderRow& pushed)
    {
        const WsOrderEventGuard::Verdict verdict = orders.wsOrderEvents().check(e, platform);
        const QString key = e.accountKey + u'|' + e.scope + u'|' + e.orderId;
        if (verdict == WsOrderEventGuard::Verdict::apply) {
            if (e.terminal)
                noteEnded(key);
            return true;
        }
        if (verdict != WsOrderEventGuard::Verdict::stale)
            return false;
        const auto it = m_ended.find(key);
        if (it == m_ended.end())
            return false;
        const std::optional<OrderRowList::RowId> id = open.findSameOrder(e.accountKey, pushed);
        const OrderRow* held = id ? open.row(*id) : nullptr;
        if (!held)
            return false;
        // Never older than the restored row or the last push taken after it.
        if (OrderRowRules::num(pushed, "executedQty") + 1e-12 < OrderRowRules::num(*held, "executedQty"))
            return false;
        if (it->restored && e.eventTimeMs > 0 && it->lastTimeMs > e.eventTimeMs)
            return false;
        if (e.terminal) {
            it->restored = false;
        } else {
            it->restored = true;
            it->lastTimeMs = std::max(it->lastTimeMs, e.eventTimeMs);
        }
        return true;
    }

private:
    explicit RestoredOrderPushes(QObject* parent)
        : QObject(parent)
    {
    }
    void noteEnded(const QString& key)
    {
        if (!m_ended.contains(key)) {
            m_order.push_back(key);
            while (int(m_order.size()) > kCap) {
                m_ended.remove(m_order.front());
                m_order.pop_front();
            }
        }
        m_ended.insert(key, Ended{});
    }

    struct Ended
    {
        qint64 lastTimeMs = 0;
        bool restored = false;  // a push was taken after the restore
    };
    static constexpr int kCap = 4096;
    QHash<QString, Ended> m_ended;
    std::deque<QString> m_order;
};

} // namespace morvi
