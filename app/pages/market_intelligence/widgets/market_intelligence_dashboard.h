/*
 * Declares the page as nested widgets: a page holding a dashboard, which places a sidebar beside a
 * scrollable grid of analysis panels. One divider handle type serves both splits and knows nothing
 * of what it moves; it reports deltas to a callback, and the owner clamps and stores the result.
 * The sizing rules are static functions of a width or height, so they can be evaluated without
 * building a widget.
 */
#pragma once

#include <QPointer>
#include <QWidget>

class QScrollArea;

namespace morvi {

class MarketIntelligenceController;
class MarketIntelligenceChartPanel;
class MarketOverviewSection;
class SignalCenterPanel;
class MarketRegimePanel;
class OrderFlowPanel;
class LiquidityAnalysisPanel;
class DerivativesDataPanel;
class VolumeProfilePanel;

// A 6 px strip that reports drags along one axis.
class InsightDividerHandle final : public QWidget
{
public:
    // onDrag receives the step in pixels since the previous mouse event, horizontal for a vertical
    // divider and vertical for a horizontal one. It may be empty, in which case drags have no
    // effect.
    InsightDividerHandle(Qt::Orientation orientation, std::function<void(double)> onDrag, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Qt::Orientation m_orientation;
    std::function<void(double)> m_onDrag;
    // Last global mouse position, set only between a left press and the next release.
    std::optional<QPointF> m_last;
};

// The sidebar: the overview cards above the signal centre, with a draggable split.
class MarketIntelligenceSidebar final : public QWidget
{
public:
    explicit MarketIntelligenceSidebar(MarketIntelligenceController* controller, QWidget* parent = nullptr);

    struct Limits
    {
        double min = 0;
        double max = 0;
    };
    // Range for the top pane at a given sidebar height; max is never below min, which std::clamp
    // requires.
    static Limits topLimits(double height);
    // The height last chosen, which can differ from the one on screen when the sidebar is too
    // short for it.
    double storedTopHeight() const { return m_topHeight; }
    // The caller supplies the height that the limits are computed from; an unchanged result skips
    // the relayout.
    void resizeTop(double delta, double height);
    MarketOverviewSection* overview() const { return m_overview; }
    SignalCenterPanel* signalCenter() const { return m_signals; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Section;
    void relayout();
    // Starting height of the top pane in pixels, changed by resizeTop() alone; layout passes clamp
    // a copy.
    double m_topHeight = 490;
    Section* m_top = nullptr;
    Section* m_bottom = nullptr;
    InsightDividerHandle* m_divider = nullptr;
    MarketOverviewSection* m_overview = nullptr;
    SignalCenterPanel* m_signals = nullptr;
};

// The dashboard body: the sidebar left, the chart and five analysis panels right.
class MarketIntelligenceDashboard final : public QWidget
{
    Q_OBJECT
public:
    explicit MarketIntelligenceDashboard(MarketIntelligenceController* controller, QWidget* parent = nullptr);

    struct Limits
    {
        double min = 0;
        double max = 0;
    };
    // Range for the sidebar width, with max never below min; in a narrow window the two are equal
    // and the split is fixed.
    static Limits leftLimits(double width);
    struct RowHeights
    {
        double chart = 0;
        double regimeOrderFlow = 0;
        double liquidityDerivatives = 0;
    };
    // Splits the visible height among the three rows, insets and gaps already taken off. Rows
    // never go below 350, 266 and 266, so the sum can exceed the height passed in.
    static RowHeights resolveRowHeights(double height);
    // The content width for a right container width, and whether the sideways scroll bar is forced.
    static std::pair<double, bool> contentWidth(double rightWidth);
    static constexpr int kMinContentWidth = 1180;

    void resizeLeft(double delta, double width);
    // Switches between the panel in the grid and a separate fullscreen panel that exists only
    // while the mode is on.
    void toggleChartFullscreen();
    bool isChartFullscreen() const { return m_fullscreen; }
    double storedLeftWidth() const { return m_leftWidth; }
    MarketIntelligenceSidebar* sidebar() const { return m_sidebar; }
    // The panel currently on display, so callers should not keep the pointer across a toggle.
    MarketIntelligenceChartPanel* chartPanel() const;
    MarketRegimePanel* regimePanel() const { return m_regime; }
    OrderFlowPanel* orderFlowPanel() const { return m_orderFlow; }
    LiquidityAnalysisPanel* liquidityPanel() const { return m_liquidity; }
    DerivativesDataPanel* derivativesPanel() const { return m_derivatives; }
    VolumeProfilePanel* volumeProfilePanel() const { return m_volume; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();
    // Guarded pointer that becomes null if the controller is destroyed; it is read again whenever
    // a fullscreen panel is created.
    QPointer<MarketIntelligenceController> m_controller;
    // Preferred sidebar width. Resizing the window leaves it alone, so the width returns once
    // there is room.
    double m_leftWidth = 300;
    bool m_fullscreen = false;
    MarketIntelligenceSidebar* m_sidebar = nullptr;
    InsightDividerHandle* m_divider = nullptr;
    // Parent of both the scroll area and the fullscreen chart; relayout() shows one or the other.
    QWidget* m_right = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    // Stays alive, hidden along with the scroll area, while the fullscreen panel is shown.
    MarketIntelligenceChartPanel* m_chart = nullptr;
    MarketIntelligenceChartPanel* m_fullscreenChart = nullptr;
    MarketRegimePanel* m_regime = nullptr;
    OrderFlowPanel* m_orderFlow = nullptr;
    LiquidityAnalysisPanel* m_liquidity = nullptr;
    DerivativesDataPanel* m_derivatives = nullptr;
    VolumeProfilePanel* m_volume = nullptr;
};

// The market-intelligence page: the controller's scope around the dashboard.
class MarketIntelligencePage final : public QWidget
{
    Q_OBJECT
public:
    // Without a controller, the untagged registered one (the main window's tab).
    explicit MarketIntelligencePage(MarketIntelligenceController* controller = nullptr, QWidget* parent = nullptr);
    MarketIntelligenceDashboard* dashboard() const { return m_dashboard; }
    // Looks the scope up among the page's descendants and returns null if there is none.
    MarketIntelligenceController* controller() const;

    // Registers the untagged controller (made at its first look-up) and the main shell's second tab.
    static void installAsMainTab();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    MarketIntelligenceDashboard* m_dashboard = nullptr;
};

} // namespace morvi
