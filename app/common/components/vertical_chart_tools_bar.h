#pragma once

#include <utility>

#include <QPointer>
#include <QWidget>

#include "common/components/chart_tools_bar.h"

class QScrollArea;
class QVariantAnimation;

namespace morvi {

// The column that scrolls inside the height it gets, with a previous button over its top and a more
// button over its bottom while there is content to scroll to in that direction.
class VerticalToolsScrollViewport final : public QWidget
{
    Q_OBJECT
public:
    explicit VerticalToolsScrollViewport(QWidget* parent = nullptr);

    void setColumn(QWidget* column);
    QWidget* column() const;
    bool canScrollBack() const { return m_canScrollBack; }
    bool canScrollOn() const { return m_canScrollOn; }
    QWidget* previousButton() const { return m_previous; }
    QWidget* moreButton() const { return m_more; }
    QScrollArea* scrollArea() const { return m_scroll; }
    // direction -1: previous, +1: more.
    void scrollTools(int direction);
    void syncMoreButton();

    // (can scroll back, can scroll on) for maximum extent m and offset p.
    static std::pair<bool, bool> scrollFlags(double maxExtent, double offset);
    static double scrollStep(double viewportHeight);
    static double scrollTarget(double offset, double maxExtent, double viewportHeight, int direction);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutOverlays();

    QScrollArea* m_scroll = nullptr;
    QWidget* m_previous = nullptr;
    QWidget* m_more = nullptr;
    QVariantAnimation* m_animation = nullptr;
    bool m_canScrollBack = false;
    bool m_canScrollOn = false;
};

// The 50-px tool column at the left edge of a chart: the horizontal bar's actions stacked.
class VerticalChartToolsBarCore final : public ChartToolsBarCore
{
    Q_OBJECT
public:
    static constexpr int kWidth = 50;

    VerticalChartToolsBarCore(Rx<ChartPointerMode>& pointerMode, ChartToolsBarContextResolver resolveContext,
                              std::vector<RxNotifier*> rebuildSignals = {}, QWidget* parent = nullptr);

    VerticalToolsScrollViewport* viewport() const { return m_viewport; }

protected:
    QWidget* buildContent() override;
    void installContent(QWidget* content) override;

private:
    QWidget* buildVerticalToolGroup(const ChartDrawingToolGroup& group, qreal menuWidth);
    QWidget* buildContextAction(const QString& asset, std::function<void(const ChartToolsBarContext&)> action,
                                const QString& tooltip, qreal iconSize = 16);
    QWidget* buildArrangeActions();

    VerticalToolsScrollViewport* m_viewport = nullptr;
};

using VerticalChartToolsBar = VerticalChartToolsBarCore;

} // namespace morvi
