#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QPushButton;

namespace morvi {

class DataListGrid;
class HomeDataListController;

// The futures order history tab: the sub-tab bar (market/limit, TP/SL, conditional; no counts) and the
// selected sub-tab's finished orders of the login account, with the columns of that sub-tab.
class FuturesOrderHistoryTable final : public QWidget
{
    Q_OBJECT

public:
    explicit FuturesOrderHistoryTable(HomeDataListController* controller, QWidget* parent = nullptr);
    DataListGrid* grid() const { return m_grid; }
    QPushButton* tabButton(int tab) const { return m_tabs.value(tab); }
    int selectedTab() const;
    void rebuild();

private:
    void scheduleRebuild();

    QPointer<HomeDataListController> m_controller;
    DataListGrid* m_grid;
    QList<QPushButton*> m_tabs;
    int m_columnsOf = -1;
    bool m_rebuildScheduled = false;
};

} // namespace morvi
