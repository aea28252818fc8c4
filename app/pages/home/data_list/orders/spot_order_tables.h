#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/trading/home_tables/spot_open_order_rules.h"
#include "common/trading/home_tables/spot_trade_rows.h"

class QLineEdit;

namespace morvi {

class ContextMenuHost;
class OrderGrid;
class OverlayDialogRoute;

// The spot "Open orders" table: order lists and TP/SL legs merged into one row, 14 columns, inline TP and
// SL cells where the exchange lets them change, a cancel button, and a row menu (TP/SL, cancel, chart,
// depth). The board (owned by the host's controller) keeps the pending TP/SL values and the canceling set.
class SpotOpenOrdersTable final : public QWidget
{
    Q_OBJECT

public:
    explicit SpotOpenOrdersTable(home_tables::SpotOpenOrderBoard* board, QWidget* parent = nullptr);

    // The current account's spot open orders (before the list filters) and the filters.
    void setRows(home_tables::Rows rows, const home_tables::HomeListFilter& filter);
    OrderGrid* grid() const { return m_grid; }
    static QList<struct OrderColumn> columns(SpotOpenOrdersTable* table);

    std::function<QCoro::Task<void>(QString title, QString message)> showError;
    // Notices of an outcome not known yet; showError when unset.
    std::function<QCoro::Task<void>(QString title, QString message)> showWarning;

    // The row menu's entries for a display row, in order (ids "tp_sl", "cancel", "chart", "depth").
    QStringList menuEntries(const home_tables::Row& row) const;
    // Opens the row menu on the page's menu host; false when there is none.
    bool openMenu(const home_tables::Row& row, const QPoint& globalPos);
    std::function<ContextMenuHost*()> menuHost;
    // Opens the chart window of a row.
    std::function<void(const home_tables::Row& row)> openChart;
    void runMenuEntry(const QString& id, const home_tables::Row& row);
    // The TP/SL dialog: nothing (and an alert) when the row cannot be changed here.
    OverlayDialogRoute* openTpSlDialog(const home_tables::Row& row);
    QWidget* tpSlDialogContent() const { return m_dialogContent; }

    QCoro::Task<bool> submitInlineModify(home_tables::Row row, std::optional<double> tp, std::optional<double> sl,
                                         bool clearTp, bool clearSl);
    QCoro::Task<bool> cancelOrder(home_tables::Row row);

private:
    QCoro::Task<void> presentError(QString title, QString message);
    // A notice of an outcome not known yet: showWarning, else showError, else the warning alert.
    QCoro::Task<void> presentWarning(QString title, QString message);
    QCoro::Task<void> confirmDialog(home_tables::Row row, QPointer<QLineEdit> tp, QPointer<QLineEdit> sl);
    void rebuild();

    QPointer<home_tables::SpotOpenOrderBoard> m_board;
    home_tables::Rows m_rows;
    home_tables::HomeListFilter m_filter;
    OrderGrid* m_grid;
    QPointer<QWidget> m_dialogContent;
    QPointer<OverlayDialogRoute> m_dialog;
};

// The spot "Order history" table: the display rows of finished orders, 12 columns, no row menu.
class SpotOrderHistoryTable final : public QWidget
{
    Q_OBJECT

public:
    explicit SpotOrderHistoryTable(QWidget* parent = nullptr);
    // Rows already through the list filters.
    void setRows(const home_tables::Rows& rows);
    OrderGrid* grid() const { return m_grid; }

private:
    OrderGrid* m_grid;
    home_tables::RowMapCache m_display{&home_tables::buildSpotOpenOrderRow};
};

// The spot "Trade history" table: each trade completed from its order, fees in every exchange form.
class SpotTradesTable final : public QWidget
{
    Q_OBJECT

public:
    explicit SpotTradesTable(QWidget* parent = nullptr);
    // Trades already through the list filters; the order rows to complete them from (history of all
    // accounts, then the current account's open orders).
    void setRows(const home_tables::Rows& trades, const home_tables::Rows& historyOrders,
                 const home_tables::Rows& openOrders);
    OrderGrid* grid() const { return m_grid; }

private:
    OrderGrid* m_grid;
    home_tables::SpotTradeRowCache m_rows;
};

// The spot "Assets" table of the login account, with its own keyword filter.
class SpotAssetsTable final : public QWidget
{
    Q_OBJECT

public:
    explicit SpotAssetsTable(QWidget* parent = nullptr);
    void setAccount(const std::optional<JsonObject>& loginAccount, const QString& keyword);
    OrderGrid* grid() const { return m_grid; }

private:
    OrderGrid* m_grid;
};

} // namespace morvi
