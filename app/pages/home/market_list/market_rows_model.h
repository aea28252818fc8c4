#pragma once

#include <vector>

#include <QAbstractListModel>
#include <QString>

#include "common/services/market/stream_service.h"

namespace morvi {

// The rows a market view shows, in display order. A new list with the same keys in the same order
// only reports the rows whose values changed; a new order of the same keys is a layout change;
// anything else resets the model.
class MarketRowsModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MarketRowsModel)
public:
    enum class UpdateKind { unchanged, cells, layout, reset };

    explicit MarketRowsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    UpdateKind setRows(std::vector<SymbolModel> rows);
    const std::vector<SymbolModel>& rows() const { return m_rows; }
    const SymbolModel* rowAt(int index) const;
    int indexOfKey(const QString& symbolKey) const;
    // Repaints every row (favourites, selection) without touching the data.
    void refreshAll();

private:
    std::vector<SymbolModel> m_rows;
    std::vector<QString> m_keys;
};

} // namespace morvi
