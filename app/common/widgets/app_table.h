#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include "global/clock.h"
#include "global/json.h"

class QScrollBar;

namespace morvi {

class LoadingBar;

struct AppTableColumn
{
    QString title;
    QString key;
    qreal width = 100;
    qreal minWidth = 48;
    Qt::Alignment cellAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    Qt::Alignment headerAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    QMargins padding{12, 0, 12, 0};
    // Custom cell content, painted into the cell's inner rectangle (rows are painted lazily).
    std::function<void(QPainter&, const QRect&, const Json& row, const Json& value, bool selected)> cellPainter;
    bool sortable = false;
    std::function<int(const Json& a, const Json& b)> compare;
};

using AppTableRows = std::shared_ptr<const std::vector<Json>>;

struct AppTableConfig
{
    QList<AppTableColumn> columns;
    AppTableRows rows = std::make_shared<std::vector<Json>>();
    qreal headerHeight = 26;
    qreal rowHeight = 34;
    std::function<QWidget*()> emptyPlaceholder;
    bool showHeaderLoadingBar = false;
    QColor backgroundColor = Qt::transparent;
    bool showBorder = false;
    QColor borderColor = QColor::fromRgba(0xFF303030);
    bool showFooter = false;
    bool paginated = false;
    int pageSize = 20;
    bool showFooterTopBorder = false;
    QColor footerBorderColor = QColor::fromRgba(0xFF303030);
    std::function<void(const Json& row, const QPoint& global, const QPoint& local)> onRowSecondaryTapDown;
    // Identity of a row across updates and sorts; default: its "id" field, else the whole row.
    std::function<QString(const Json& row)> rowIdentity;
};

// The data table: header band, lazily painted rows, sorting, resizing, paging and selection.
class AppTable final : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kFooterHeight = 36;

    explicit AppTable(AppTableConfig config, QWidget* parent = nullptr);
    ~AppTable() override;

    // A new configuration from the owner; the view state is reconciled with it.
    void setConfig(AppTableConfig config);
    const AppTableConfig& config() const { return m_config; }

    static int defaultCompare(const Json& a, const Json& b);
    // A body row's background: the selected row, else every second row striped.
    static QColor rowBackground(int index, bool selected);
    static std::vector<qreal> resolveColumnWidths(const QList<AppTableColumn>& columns, qreal available,
                                                  const std::optional<std::vector<qreal>>& overrides);

    // View state.
    std::vector<qreal> columnWidths() const;
    std::optional<QString> sortColumnKey() const { return m_sortKey; }
    bool sortAscending() const { return m_sortAscending; }
    int currentPage() const { return m_currentPage; }
    int pageCount() const;
    // Row indices (into the owner's rows) of the current page, in shown order.
    const std::vector<int>& visibleRows() const { return m_visible; }
    std::optional<int> selectedRowIndex() const;  // within the page
    std::optional<QString> selectedRowId() const { return m_selectedId; }
    bool hasManualWidths() const { return m_overrides.has_value(); }
    std::optional<int> hoveredResizeColumn() const { return m_hoveredResize; }
    QString footerCountText() const;
    QString pageBadgeText() const;
    bool previousEnabled() const { return m_currentPage > 1; }
    bool nextEnabled() const { return m_currentPage < pageCount(); }
    bool placeholderShown() const;
    LoadingBar* loadingBar() const { return m_loadingBar; }

    // How long a scrollbar's thumb stays after the body last scrolled.
    static constexpr int kScrollbarFadeMs = 600;

    // Actions (also reached by pointer input).
    void toggleSort(int column);
    void goToNextPage();
    void goToPreviousPage();
    void selectPageRow(int pageIndex);
    void beginResize(int column);
    void resizeColumn(int column, qreal delta);
    void finishResize(int column);
    void setHorizontalOffset(int offset);
    int horizontalOffset() const;
    void setVerticalOffset(int offset);

    // Geometry (widget coordinates).
    QRect headerRect() const;
    QRect bodyRect() const;
    QRect footerRect() const;
    QRect headerCellRect(int column) const;
    QRect resizeHandleRect(int column) const;
    QRect rowRect(int pageIndex) const;
    QRect previousButtonRect() const;
    QRect nextButtonRect() const;
    qreal contentWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    qreal availableWidth() const;
    void resolveRows();
    void sortRows();
    void slicePage();
    void recomputeSelectedIndex();
    QString identityOf(const Json& row) const;
    void layoutChildren();
    void updateScrollBars();
    void showWhileScrolling(QScrollBar* bar);
    // Transparent child views that give the header cells and resize handles their identities.
    void placeHeaderMarkers();
    int columnAtResizeHandle(const QPoint& pos) const;
    bool hasFooter() const { return m_config.showFooter || m_config.paginated; }
    int effectivePageSize() const { return std::max(1, m_config.pageSize); }
    void paintHeader(QPainter& p);
    void paintBody(QPainter& p);
    void paintFooter(QPainter& p);

    AppTableConfig m_config;
    std::optional<std::vector<qreal>> m_overrides;
    std::optional<int> m_hoveredResize;
    std::optional<int> m_resizing;
    std::optional<QString> m_selectedId;
    std::optional<int> m_selectedIndex;
    std::optional<QString> m_sortKey;
    bool m_sortAscending = true;
    int m_currentPage = 1;
    std::vector<int> m_sorted;
    std::vector<int> m_visible;
    QScrollBar* m_hbar;
    QScrollBar* m_vbar;
    QPointer<QWidget> m_placeholder;
    LoadingBar* m_loadingBar = nullptr;
    QWidget* m_bodyHost;
    int m_dragStartX = 0;
    qreal m_dragAccum = 0;
    std::optional<int> m_sortPress;
    ScopedTimer m_hbarFade;
    ScopedTimer m_vbarFade;
    QList<QWidget*> m_headerMarkers;
    QList<QWidget*> m_handleMarkers;
};

} // namespace morvi
