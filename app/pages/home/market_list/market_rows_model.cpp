/*
 * Keeps the displayed rows together with a parallel list of their symbol keys, and replaces both
 * through setRows(), which picks the smallest change signal that fits. Keys decide between a value
 * update, a move and a reset; row values are compared only when the key order is unchanged. Both
 * lists must always have the same length, since a row number checked against one is used to index
 * the other.
 */
#include "pages/home/market_list/market_rows_model.h"

#include <unordered_map>

#include "pages/home/market_list/market_list_rules.h"

namespace morvi {

MarketRowsModel::MarketRowsModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int MarketRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Both roles return the symbol key; the row's values are reached through rowAt(). Other roles and
// rows out of range give an invalid QVariant.
QVariant MarketRowsModel::data(const QModelIndex& index, int role) const
{
    const SymbolModel* row = rowAt(index.row());
    if (!row)
        return {};
    if (role == Qt::DisplayRole || role == Qt::UserRole)
        return m_keys[std::size_t(index.row())];
    return {};
}

// The pointer refers into m_rows, so it must not be kept across a setRows() call.
const SymbolModel* MarketRowsModel::rowAt(int index) const
{
    if (index < 0 || std::size_t(index) >= m_rows.size())
        return nullptr;
    return &m_rows[std::size_t(index)];
}

int MarketRowsModel::indexOfKey(const QString& symbolKey) const
{
    for (std::size_t i = 0; i < m_keys.size(); ++i)
        if (m_keys[i] == symbolKey)
            return int(i);
    return -1;
}

MarketRowsModel::UpdateKind MarketRowsModel::setRows(std::vector<SymbolModel> rows)
{
    std::vector<QString> keys;
    keys.reserve(rows.size());
    for (const SymbolModel& r : rows)
        keys.push_back(MarketRowText::resolveSymbolKey(r));

    // One range covers the first to the last changed row: if rows 2 and 5 differ, 2 to 5 is
    // reported, with the unchanged 3 and 4 inside it. Two empty lists also match here and count as
    // unchanged.
    if (keys == m_keys) {
        int first = -1;
        int last = -1;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] == m_rows[i])
                continue;
            if (first < 0)
                first = int(i);
            last = int(i);
        }
        m_rows = std::move(rows);
        if (first < 0)
            return UpdateKind::unchanged;
        emit dataChanged(index(first), index(last));
        return UpdateKind::cells;
    }

    // The same keys (each once) in a new order: the view keeps its items and only moves them.
    bool sameSet = keys.size() == m_keys.size();
    std::unordered_map<QString, int> oldIndex;
    if (sameSet) {
        oldIndex.reserve(m_keys.size());
        // emplace() fails on a repeated old key, which ends in a reset because such a key cannot
        // identify one row.
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            sameSet = sameSet && oldIndex.emplace(m_keys[i], int(i)).second;
        for (std::size_t i = 0; sameSet && i < keys.size(); ++i)
            sameSet = oldIndex.count(keys[i]) > 0;
    }
    if (sameSet) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Read after the signal, because views may create persistent indexes in response to it.
        // The mapping below needs the old m_keys, so it must finish before the new keys are moved
        // in. Example: BTC, ETH, SOL becoming SOL, BTC, ETH sends a persistent index from row 0 to
        // row 1.
        const QModelIndexList before = persistentIndexList();
        std::unordered_map<QString, int> newIndex;
        newIndex.reserve(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i)
            newIndex.emplace(keys[i], int(i));
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex& idx : before) {
            const int row = idx.row();
            const auto it = row >= 0 && std::size_t(row) < m_keys.size() ? newIndex.find(m_keys[std::size_t(row)])
                                                                          : newIndex.end();
            after.push_back(it == newIndex.end() ? QModelIndex() : index(it->second));
        }
        m_rows = std::move(rows);
        m_keys = std::move(keys);
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        return UpdateKind::layout;
    }

    beginResetModel();
    m_rows = std::move(rows);
    m_keys = std::move(keys);
    endResetModel();
    return UpdateKind::reset;
}

void MarketRowsModel::refreshAll()
{
    // An empty model has no last row to name, so nothing is emitted.
    if (!m_rows.empty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

} // namespace morvi
