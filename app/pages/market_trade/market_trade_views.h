#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "common/services/market/stream_service.h"
#include "common/widgets/context_menu_host.h"
#include "pages/market_trade/market_trade_controller.h"

class QListView;
class QStackedLayout;

namespace morvi {

class AppShortcutHost;
class MarketRowListView;
class MarketRowsModel;

namespace market_trade {

// What the list and the grid share: the shortcut and menu hosts, the rows model fed from the
// controller, the row gestures, the row menu and the window openers.
class MarketTradeRowsView : public QWidget
{
    Q_OBJECT
public:
    ~MarketTradeRowsView() override;

    MarketTradeController& controller() const { return *m_controller; }
    MarketRowsModel* rowsModel() const { return m_model; }
    MarketRowListView* itemView() const { return m_view; }
    ContextMenuHost* menuHost() const { return m_menuHost; }
    AppShortcutHost* shortcutHost() const { return m_shortcutHost; }
    bool showsEmptyState() const;

    bool setMarketPriceShortcutTarget(const SymbolModel& row);
    void showItemContextMenu(const SymbolModel& row, const QPoint& globalPos);
    QList<ContextMenuItem> buildItemMenu(const SymbolModel& row);
    void openChartWindowForItem(const SymbolModel& row);
    void openDepthForItem(const SymbolModel& row);
    void openMarketInsightsForItem(const SymbolModel& row);
    static bool hasValidShortcutTarget(const SymbolModel& row);
    // Rebuilds the rows from the controller.
    void refresh();

protected:
    MarketTradeRowsView(bool withHeader, QWidget* parent);
    void setHeader(QWidget* header);
    virtual void configureView(MarketRowListView* view) = 0;
    void finishSetup();
    void changeEvent(QEvent* event) override;

private:
    ContextMenuItem buildSortMenuItem(const QString& commandId, MarketTradeSortField field, const QString& label,
                                      const QString& id);
    QString marketType() const;

    QPointer<MarketTradeController> m_controller;
    MarketRowsModel* m_model = nullptr;
    MarketRowListView* m_view = nullptr;
    QWidget* m_header = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_content = nullptr;
    QStackedLayout* m_stack = nullptr;
    ContextMenuHost* m_menuHost = nullptr;
    AppShortcutHost* m_shortcutHost = nullptr;
    bool m_withHeader = false;
};

// The sortable seven-column table of the quote board.
class ListWidget final : public MarketTradeRowsView
{
    Q_OBJECT
public:
    explicit ListWidget(QWidget* parent = nullptr);
    QWidget* header() const { return m_headerWidget; }

protected:
    void configureView(MarketRowListView* view) override;

private:
    QWidget* m_headerWidget = nullptr;
};

// The quote board's cards coloured by the 24-hour change.
class GridWidget final : public MarketTradeRowsView
{
    Q_OBJECT
public:
    explicit GridWidget(QWidget* parent = nullptr);

    // max(ceil((W + 1) / 121), floor((W + 1) / 111)), each clamped to 1..1000.
    static int columnCount(qreal width);
    static QColor resolveItemBackgroundColor(const std::optional<double>& changePercent);

protected:
    void configureView(MarketRowListView* view) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateGrid();
};

} // namespace market_trade
} // namespace morvi
