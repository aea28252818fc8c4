#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/trading/home_tables/futures_open_order_board.h"

class QPushButton;

namespace morvi {

class OrderGrid;

// The futures "Open orders" tab: the sub-tab bar with counts (market/limit, TP/SL, conditional) and the
// selected sub-tab's table with inline price, TP and SL cells and a cancel button per row. The host gives
// the account's open-order rows; the board (owned by the host's controller) keeps the display order,
// pending edits and the canceling set.
class FuturesOpenOrdersView final : public QWidget
{
    Q_OBJECT

public:
    explicit FuturesOpenOrdersView(home_tables::FuturesOpenOrderBoard* board, QWidget* parent = nullptr);

    // The current account's futures open orders (before the list filters).
    void setRows(home_tables::Rows rows);
    void setSelectedTab(int tab);
    int selectedTab() const { return m_selected; }
    QStringList tabLabels() const;
    int tabCount(int tab) const;
    OrderGrid* grid() const { return m_grid; }
    QPushButton* tabButton(int tab) const;
    home_tables::FuturesOpenOrderBoard* board() const { return m_board; }

    static QList<struct OrderColumn> columnsOf(int tab, FuturesOpenOrdersView* view);

    // The error alert (title, message); the default shows the app's error notice over this view.
    std::function<QCoro::Task<void>(QString title, QString message)> showError;
    // Notices of an outcome not known yet; showError when unset.
    std::function<QCoro::Task<void>(QString title, QString message)> showWarning;

    // A change from an inline cell; true when it went through or nothing changed.
    QCoro::Task<bool> submitInlineModify(home_tables::Row row, std::optional<double> price, std::optional<double> tp,
                                         std::optional<double> sl, bool clearTp, bool clearSl);
    QCoro::Task<bool> cancelOrder(home_tables::Row row);

signals:
    void selectedTabChanged(int tab);

private:
    void rebuild();
    QCoro::Task<void> presentError(QString title, QString message);
    // A notice of an outcome not known yet: showWarning, else showError, else the warning alert.
    QCoro::Task<void> presentWarning(QString title, QString message);

    QPointer<home_tables::FuturesOpenOrderBoard> m_board;
    home_tables::Rows m_rows;
    int m_selected = 0;
    int m_shownColumnsOf = -1;
    std::shared_ptr<const home_tables::FuturesOpenOrderAssembly> m_assembly;
    home_tables::RowMapCache m_tableRows{&home_tables::buildFuturesOpenOrderTableRow};
    QList<QPushButton*> m_tabs;
    OrderGrid* m_grid;
};

} // namespace morvi
