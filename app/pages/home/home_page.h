#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "pages/home/home_page_layout.h"

namespace morvi {

// The home tab: the market list over resource management on the left, the chart area over the
// positions and orders tables on the right, with three draggable dividers.
class HomePage final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomePage)
public:
    // When the chart board (its home controller, four charts and their first requests) is built:
    // at once, or after the window's first frame so that frame is not held up by it.
    enum class ChartAreaBuild
    {
        now,
        afterFirstFrame,
    };

    explicit HomePage(QWidget* parent = nullptr, ChartAreaBuild chartArea = ChartAreaBuild::now);
    ~HomePage() override;

    HomePageLayout& layoutState() { return *m_layout; }

    // The four panes (left top, left bottom, right top, right bottom).
    QWidget* marketListPane() const { return m_marketList; }
    QWidget* resourcePane() const { return m_resource; }
    // The chart area's slot; its content is the chart board once built.
    QWidget* chartArea() const { return m_chartArea; }
    QWidget* chartBoard() const { return m_chartBoard; }
    QWidget* tablesPane() const { return m_tables; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static QWidget* buildMarketList();
    static QWidget* buildResourceManagement(ChartAreaBuild when);
    void fillChartArea();
    static QWidget* buildDataList();
    void relayout();

    HomePageLayout* m_layout;
    QWidget* m_marketList = nullptr;
    QWidget* m_resource = nullptr;
    QWidget* m_chartArea = nullptr;
    QWidget* m_chartBoard = nullptr;
    QWidget* m_tables = nullptr;
    QWidget* m_columnLine = nullptr;
    QWidget* m_rightLine = nullptr;
    QWidget* m_leftLine = nullptr;
    QWidget* m_columnHandle = nullptr;
    QWidget* m_rightHandle = nullptr;
    QWidget* m_leftHandle = nullptr;
    // The values the handles' callbacks pass on, from the last layout.
    HomeColumnsGeometry m_columns;
    HomeRightColumnGeometry m_right;
    HomeLeftColumnShares m_leftShares;
    double m_leftHeight = 0;
    QSize m_loggedSize;  // the last size reported
};

// An invisible strip that reports drags along one axis (column-resize or row-resize cursor).
class HomeDividerHandle final : public QWidget
{
    Q_OBJECT
public:
    HomeDividerHandle(Qt::Orientation axis, QWidget* parent = nullptr);

    std::function<void()> onStart;
    std::function<void()> onEnd;
    std::function<void(double)> onUpdate;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Qt::Orientation m_axis;
    bool m_dragging = false;
    QPointF m_last;
};

} // namespace morvi
