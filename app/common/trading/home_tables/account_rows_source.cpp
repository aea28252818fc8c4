/*
 * Hands out an account's order rows as shared objects, copying a row out of the list when no
 * object is cached for its id; change notices from the list drop the outdated objects.
 */
#include "common/trading/home_tables/account_rows_source.h"

namespace morvi::home_tables {

AccountRowsSource::AccountRowsSource(const OrderRowList& list, QObject* parent)
    : QObject(parent)
    , m_list(list)
{
    connect(list.changes(), &OrderRowListNotifier::rowsChanged, this, [this](const OrderRowChange& change) {
        if (change.kind != OrderRowChange::Kind::rows) {
            m_rows.clear();
            return;
        }
        for (const auto* ids : {&change.changed, &change.removed})
            for (OrderRowList::RowId id : *ids)
                m_rows.remove(id);
    });
}

Rows AccountRowsSource::rowsOf(const QString& accountKey)
{
    Rows out;
    const OrderRowList::AccountRange range = m_list.accountRows(accountKey);
    out.reserve(range.size());
    for (auto it = range.begin(); it != range.end(); ++it) {
        // operator[] adds a null entry for an unknown id, so the null test covers new and dropped
        // rows alike.
        RowRef& cached = m_rows[it.id()];
        if (!cached) {
            cached = share(*it);
            ++m_copies;
        }
        out.push_back(cached);
    }
    return out;
}

} // namespace morvi::home_tables
