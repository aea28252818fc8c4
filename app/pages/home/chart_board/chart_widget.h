#pragma once

#include <optional>

#include <QPointer>
#include <QSet>
#include <QWidget>

#include "common/trading/chart_window_model.h"
#include "pages/home/home_controller.h"

class QVariantAnimation;

namespace morvi {

class ButtonWidget;
class ChartWindowBoard;
class ContextMenuHost;
class HomeController;

// The row of chart tabs under the board: one tab per chart, re-ordered by dragging, scrolled by
// two arrows; a click activates or restores a chart, a right click offers "close".
class ChartNavBar final : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 33;
    static constexpr int kRowTop = 6;  // 1 divider + 5
    static constexpr int kRowHeight = 22;
    static constexpr int kScrollStep = 160;

    explicit ChartNavBar(HomeController* controller, QWidget* parent = nullptr);

    // Tab rectangles in the bar's coordinates, in list order (scroll applied).
    QList<QRectF> tabRects() const;
    std::optional<QRect> tabGlobalRect(const QString& chartId) const;
    QString tabText(const ChartWindowModel& model) const;
    double maxScrollOffset() const;
    void scrollBy(double delta, bool animated = true);
    ContextMenuHost* menuHost() const { return m_menuHost; }
    QRect tabListRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int tabAt(QPointF pos) const;
    double tabWidth(const ChartWindowModel& model) const;
    void layoutArrows();
    void watchMinimizedFlags();

    QPointer<HomeController> m_controller;
    ContextMenuHost* m_menuHost = nullptr;
    ButtonWidget* m_left = nullptr;
    ButtonWidget* m_right = nullptr;
    QPointer<QVariantAnimation> m_scrollAnim;
    int m_pressIndex = -1;
    int m_dragIndex = -1;
    QPointF m_pressPos;
    double m_dragDx = 0;
    double m_dragOpacity = 1;
    QSet<QObject*> m_watched;
};

// The home page's chart area: tool bar row, divider, the chart board and the navigation bar.
class ChartWidget final : public QWidget
{
    Q_OBJECT
public:
    explicit ChartWidget(HomeController* controller, QWidget* parent = nullptr);

    // The chart the tool bars act on: the active one, else the last.
    static ChartWindowModelPtr resolveActiveWindow(const HomeController& controller);
    ChartWindowBoard* board() const { return m_board; }
    ChartNavBar* navBar() const { return m_nav; }
    QWidget* toolBarRow() const { return m_toolRow; }
    QWidget* toolBarRight() const { return m_right; }

private:
    void buildToolBarRight();
    void watchMinimizedFlags();

    QPointer<HomeController> m_controller;
    QWidget* m_toolRow = nullptr;
    QWidget* m_toolBarSlot = nullptr;
    QWidget* m_right = nullptr;
    QList<ButtonWidget*> m_rightButtons;
    ChartWindowBoard* m_board = nullptr;
    ChartNavBar* m_nav = nullptr;
    QSet<QObject*> m_watchedMinimized;
};

} // namespace morvi
