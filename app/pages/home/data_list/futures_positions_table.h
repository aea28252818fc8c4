#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "global/json.h"

namespace morvi {

class DataListGrid;
class HomeDataListController;
class HomeDataListPage;
class OverlayDialogRoute;

// The futures positions tab: 13 columns with inline TP/SL, the two close buttons, the right-click
// menu (its five actions also bound to keys for the row last opened) and the partial-close dialog.
class FuturesPositionsTable final : public QWidget
{
    Q_OBJECT

public:
    FuturesPositionsTable(HomeDataListController* controller, HomeDataListPage* page, QWidget* parent = nullptr);
    ~FuturesPositionsTable() override;

    DataListGrid* grid() const { return m_grid; }
    void rebuild();

    QCoro::Task<bool> closeFuturesPosition(JsonObject row, bool closeAll, std::optional<double> quantityOverride = {},
                                           bool fromPartialAction = false);
    OverlayDialogRoute* showFuturesPartialCloseDialog(const JsonObject& row);
    OverlayDialogRoute* showPositionTpSlDialog(const JsonObject& row);
    QCoro::Task<bool> submitPositionTpSlChange(JsonObject row, std::optional<double> tp, std::optional<double> sl,
                                               bool clearTp = false, bool clearSl = false);
    void showFuturesPositionContextMenu(const JsonObject& row, const QPoint& global);
    void setFuturesPositionShortcutTarget(const JsonObject& row);
    void openChartWindowByPositionRow(const JsonObject& row);
    // Opens the chart window of a row's symbol; alerts over the context's window when it cannot.
    static void openChartWindowForRow(QWidget* context, const JsonObject& row);
    void openDepthWindowByPositionRow(const JsonObject& row);
    // The depth window's contract kind of a position row ("USDT" or "COIN").
    static QString resolveDepthMode(const JsonObject& row);
    // Q × fraction written with at most 8 decimals and no trailing zeros.
    static QString formatCloseQuantity(double value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRebuild();
    QWidget* buildCell(int column, const JsonObject& row, QWidget* previous);
    void showError(const QString& message, const QString& title = {});
    // The error alert over the context's window (none without a context).
    static void showErrorOver(QWidget* context, const QString& message, const QString& title = {});

    QPointer<HomeDataListController> m_controller;
    QPointer<HomeDataListPage> m_page;
    DataListGrid* m_grid;
    bool m_rebuildScheduled = false;
    // The figures last written to the log, and when: a change of rows is written at once, a change of
    // figures at most every few seconds.
    QString m_loggedRows;
    QString m_loggedKeys;
    qint64 m_loggedAtMs = 0;
    void logShownRows(const std::vector<JsonObject>& display);
};

} // namespace morvi
