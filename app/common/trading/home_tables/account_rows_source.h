#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

#include "common/services/order/order_row_list.h"
#include "common/trading/home_tables/home_row_values.h"

namespace morvi::home_tables {

// One account's rows of an order-service list as shared row objects, newest first. A row keeps its
// object until the list reports it changed or removed, so a socket event that changes one row costs one
// copy, and the tables see which rows changed. The list must outlive the source.
class AccountRowsSource final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountRowsSource)

public:
    explicit AccountRowsSource(const OrderRowList& list, QObject* parent = nullptr);
    Rows rowsOf(const QString& accountKey);
    int copies() const { return m_copies; }

private:
    const OrderRowList& m_list;
    QHash<OrderRowList::RowId, RowRef> m_rows;
    int m_copies = 0;
};

} // namespace morvi::home_tables
