#pragma once

#include <QPointer>
#include <QWidget>

namespace morvi {

class DataListGrid;
class HomeDataListController;

// The futures position history tab: the login account's closed positions, in the order service's order.
class FuturesPositionHistoryTable final : public QWidget
{
    Q_OBJECT

public:
    explicit FuturesPositionHistoryTable(HomeDataListController* controller, QWidget* parent = nullptr);
    DataListGrid* grid() const { return m_grid; }
    void rebuild();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRebuild();

    QPointer<HomeDataListController> m_controller;
    DataListGrid* m_grid;
    bool m_rebuildScheduled = false;
};

} // namespace morvi
