#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/widgets/context_menu_host.h"
#include "pages/home/market_list/market_list_rules.h"

class QVariantAnimation;

namespace morvi {

class AppShortcutHost;
class InputTextController;
class InputWidget;
class LoadingBar;
class MarketRowListView;
class MarketRowsModel;
class TextWidget;

// The category tabs of the market list: a horizontally scrolling row with an underline under the
// active tab and arrows at the ends while there is more to scroll.
class MarketPairTabBar final : public QWidget
{
    Q_OBJECT
public:
    explicit MarketPairTabBar(QWidget* parent = nullptr);

    void setTabs(const QStringList& keys, int active);
    const QStringList& tabs() const { return m_tabs; }
    int activeIndex() const { return m_active; }
    // Tab rectangles in the bar's coordinates at the current scroll offset.
    QRectF tabRect(int index) const;
    qreal scrollOffset() const { return m_offset; }
    qreal maxScrollOffset() const;
    bool canScrollLeft() const { return m_offset > 1; }
    bool canScrollRight() const { return m_offset < maxScrollOffset() - 1; }
    // Scrolls by a distance (animated over 160 ms), clamped to the row.
    void scrollPairs(qreal distance, bool animate = true);
    qreal underlineLeft() const { return m_underlineLeft; }
    qreal underlineWidth() const { return m_underlineWidth; }

    std::function<void(int index)> onTabTap;

    QSize sizeHint() const override { return {200, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();
    void setOffset(qreal offset);
    void updateActiveUnderline(bool animate);
    QRectF leftArrowRect() const;
    QRectF rightArrowRect() const;

    QStringList m_tabs;
    std::vector<qreal> m_widths;
    int m_active = 0;
    qreal m_offset = 0;
    qreal m_underlineLeft = 0;
    qreal m_underlineWidth = 0;
    QVariantAnimation* m_scrollAnim = nullptr;
    QVariantAnimation* m_underlineAnim = nullptr;
};

// The home page's market list: title, search, category tabs, sortable header and the rows of
// StreamService.marketData, with favourites, row selection, a context menu and the keyboard
// commands of the "market_price" scope.
class MarketPriceWidget final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MarketPriceWidget)
public:
    using SortField = MarketPriceListState::SortField;
    using SortOrder = MarketPriceListState::SortOrder;

    explicit MarketPriceWidget(QWidget* parent = nullptr);
    ~MarketPriceWidget() override;

    const MarketPriceListState& state() const { return m_state; }
    bool isLoading() const { return m_isLoading; }
    QStringList currentNavList() const;
    std::vector<SymbolModel> currentDataList() const;
    MarketRowsModel* rowsModel() const { return m_model; }
    MarketRowListView* listView() const { return m_list; }
    MarketPairTabBar* tabBar() const { return m_tabBar; }
    ContextMenuHost* menuHost() const { return m_menuHost; }
    AppShortcutHost* shortcutHost() const { return m_shortcutHost; }
    InputWidget* searchInput() const { return m_search; }

    // Loads tabs and market list, then hides the loading bar (also after a failure).
    QCoro::Task<void> getSymbols();
    void setSearchText(const QString& text);
    void selectTab(int index);
    void toggleSort(SortField field);
    void toggleSortFromContextMenu(SortField field);
    QCoro::Task<void> toggleFavorite(SymbolModel row);
    // Row gestures (by position in the shown list).
    void selectRow(int row);
    void openRowMenu(int row, const QPoint& globalPos);
    void openChartForRow(int row);
    // The context-menu entries of a row.
    QList<ContextMenuItem> buildRowMenu(const SymbolModel& row);
    // The contract tag shown after a futures row's name ("" in Spot mode).
    static QString buildContractTagText(const SymbolModel& row);
    // Header column rectangles (pair, volume, price, change) in the header's coordinates.
    QWidget* header() const { return m_header; }
    // The header's labels as shown (pair, volume, price, change).
    QStringList headerLabels() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshRows();
    void refreshTabs();
    void loadFavoriteSymbols();
    void onMarketModeChanged();
    void selectMarketPriceShortcutTarget(const SymbolModel& row);
    void setMarketPriceShortcutTarget(const SymbolModel& row);
    void openChartWindow(const SymbolModel& row, const QString& targetSymbol);
    ContextMenuItem buildSortMenuItem(const QString& commandId, SortField field, const QString& label,
                                      const QString& id);
    void closeMenu();
    QString marketMode() const;

    MarketPriceListState m_state;
    bool m_isLoading = true;
    int m_favoriteLoadGeneration = 0;
    MarketRowsModel* m_model = nullptr;
    MarketRowListView* m_list = nullptr;
    MarketPairTabBar* m_tabBar = nullptr;
    QWidget* m_header = nullptr;
    QWidget* m_listArea = nullptr;
    LoadingBar* m_loadingBar = nullptr;
    InputWidget* m_search = nullptr;
    InputTextController* m_searchController = nullptr;
    ContextMenuHost* m_menuHost = nullptr;
    AppShortcutHost* m_shortcutHost = nullptr;
};

} // namespace morvi
