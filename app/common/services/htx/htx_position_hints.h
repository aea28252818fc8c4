#pragma once

#include <map>

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/order/order_types.h"
#include "global/json.h"

namespace morvi {

class HtxService;

// Open times of positions opened by this app's orders ("<account>|<contract>|LONG"), for the
// position rows, which HTX sends without one.
class HtxPositionHints : public QObject
{
public:
    explicit HtxPositionHints(HtxService& service) : m_service(service) {}

    static QString positionHintKey(const QString& accountKey, const QString& side, const QString& symbol);
    void applyOpenTimeHint(const QString& accountKey, JsonObject& row) const;
    QCoro::Task<void> recordPositionOpenTime(OrderAccount account, OrderRequest request, QString orderId);
    // The creation time of an order from its order-info query (cached), 0 when unknown.
    QCoro::Task<qint64> queryOrderCreatedAt(QString accountKey, QString apiKey, QString apiSecret, QString code,
                                            QString orderId);
    static qint64 orderCreatedAtOf(const boost::json::object& reply);
    static QString accountKeyText(const OrderAccount& account);

private:
    HtxService& m_service;
    std::map<QString, qint64> m_positionOpenTimeHints;
    std::map<QString, qint64> m_orderCreatedAtCache;  // "<account>|<contract>|<order id>"
};

} // namespace morvi
