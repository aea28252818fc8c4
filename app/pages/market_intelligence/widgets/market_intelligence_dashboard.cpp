/*
 * Lays out the market-intelligence page by hand: relayout() turns the widget's size and a stored
 * split position into pixel geometry for the panes, with no splitter or outer layout involved. A
 * drag on a divider handle travels as a delta through a callback to resizeLeft() or resizeTop(),
 * which clamps the new position to limits computed from the current size and runs relayout()
 * again; resize events go straight to that last step. Toggling the fullscreen chart creates or
 * discards a second chart panel and also ends in relayout(), which places it and hides the
 * scrolled panels. The page wraps the dashboard in a controller scope and can install itself as a
 * shell tab.
 */
#include "pages/market_intelligence/widgets/market_intelligence_dashboard.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "common/widgets/icon_widget.h"
#include "global/service_registry.h"
#include "pages/market_intelligence/market_intelligence_controller.h"
#include "pages/market_intelligence/widgets/market_intelligence_chart_panel.h"
#include "pages/market_intelligence/widgets/market_intelligence_panels.h"
#include "pages/shell/main_shell_links.h"

namespace morvi {

namespace {

QScrollArea* plainScrollArea(QWidget* parent)
{
    // The area and its viewport are both filled from the same palette. Callers hand that palette
    // on to the inner widget, because QScrollArea::setWidget() turns on background filling for it
    // and it would otherwise show its own window colour.
    auto* s = new QScrollArea(parent);
    s->setFrameShape(QFrame::NoFrame);
    QPalette pal = s->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(0xFF262626));
    s->setPalette(pal);
    s->setAutoFillBackground(true);
    s->viewport()->setPalette(pal);
    s->viewport()->setAutoFillBackground(true);
    // The bars are 6 px thick; the dashboard's relayout() subtracts the same 6 px when it forces
    // the horizontal bar on, so the two numbers must change together.
    s->setStyleSheet(QStringLiteral(
        "QScrollArea{background:transparent;} QScrollBar:vertical{background:transparent;width:6px;}"
        "QScrollBar:horizontal{background:transparent;height:6px;}"
        "QScrollBar::handle{background:#4B4C4E;border-radius:3px;min-height:20px;min-width:20px;}"
        "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
        "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}"));
    return s;
}

} // namespace

InsightDividerHandle::InsightDividerHandle(Qt::Orientation orientation, std::function<void(double)> onDrag, QWidget* parent)
    : QWidget(parent)
    , m_orientation(orientation)
    , m_onDrag(std::move(onDrag))
{
    // The orientation names the direction of the dividing line, not of the drag: a vertical line
    // is moved sideways and so gets the horizontal split cursor.
    setCursor(orientation == Qt::Vertical ? Qt::SplitHCursor : Qt::SplitVCursor);
}

void InsightDividerHandle::paintEvent(QPaintEvent*)
{
    // Only the horizontal strip draws its own line. For the vertical one the dashboard paints the
    // line beneath, and the strip stays see-through.
    if (m_orientation == Qt::Horizontal) {
        QPainter p(this);
        p.fillRect(QRect(0, height() / 2, width(), 1), QColor::fromRgba(0xFF303030));
    }
}

void InsightDividerHandle::mousePressEvent(QMouseEvent* e)
{
    // Global coordinates are needed because the handle itself moves with each relayout during the
    // drag; local positions would shift along with it and distort the deltas.
    if (e->button() == Qt::LeftButton)
        m_last = e->globalPosition();
}

void InsightDividerHandle::mouseMoveEvent(QMouseEvent* e)
{
    // An empty m_last means no left-button drag is in progress.
    if (!m_last)
        return;
    const QPointF d = e->globalPosition() - *m_last;
    // The reference point moves on with each event, so the callback receives the step since the
    // last event, not the distance from the press. Positions 100, 104, 110 report 4 and then 6.
    m_last = e->globalPosition();
    if (m_onDrag)
        m_onDrag(m_orientation == Qt::Vertical ? d.x() : d.y());
}

void InsightDividerHandle::mouseReleaseEvent(QMouseEvent*)
{
    m_last.reset();
}

// ---- sidebar

class MarketIntelligenceSidebar::Section final : public QWidget
{
public:
    // A fixed 44 px header with icon and title above a vertically scrolling body. The content
    // arrives without a parent and is adopted through the inner layout, so the section ends up
    // owning it.
    Section(QString icon, QString titleKey, QWidget* content, QWidget* parent)
        : QWidget(parent)
        , m_titleKey(std::move(titleKey))
    {
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        auto* header = new QWidget(this);
        header->setObjectName(QStringLiteral("market-intelligence-sidebar-section-header-") + m_titleKey);
        header->setFixedHeight(44);
        auto* hr = new QHBoxLayout(header);
        hr->setContentsMargins(10, 0, 10, 0);
        hr->setSpacing(8);
        hr->addWidget(IconWidget::svg(icon, {.size = 15}), 0, Qt::AlignVCenter);
        m_title = new InsightLabel(0xFFFFFFFF, 13, 600, header);
        hr->addWidget(m_title, 1, Qt::AlignVCenter);
        v->addWidget(header);
        auto* scroll = plainScrollArea(this);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Makes the inner widget follow the viewport width; with the horizontal bar switched off,
        // wider content could not be reached by scrolling.
        scroll->setWidgetResizable(true);
        auto* inner = new QWidget;
        inner->setPalette(scroll->palette());
        auto* iv = new QVBoxLayout(inner);
        iv->setContentsMargins(10, 0, 10, 15);
        iv->addWidget(content, 1);
        scroll->setWidget(inner);
        v->addWidget(scroll, 1);
        retranslate();
    }
    // Looks the title up again from its stored key, so it serves both the first fill in the
    // constructor and later language changes.
    void retranslate() { m_title->setText(lookUpText(m_titleKey)); }

private:
    QString m_titleKey;
    InsightLabel* m_title;
};

MarketIntelligenceSidebar::MarketIntelligenceSidebar(MarketIntelligenceController* controller, QWidget* parent)
    : QWidget(parent)
{
    m_overview = new MarketOverviewSection(controller, 62);
    m_signals = new SignalCenterPanel(controller);
    m_top = new Section(QStringLiteral("assets/svg/market_insights.svg"), QStringLiteral("market_insight_title"), m_overview, this);
    m_top->setObjectName(QStringLiteral("market-intelligence-sidebar-overview-pane"));
    m_bottom = new Section(QStringLiteral("assets/svg/signal_center.svg"), QStringLiteral("market_insight_signal_center"),
                           m_signals, this);
    m_bottom->setObjectName(QStringLiteral("market-intelligence-sidebar-signal-pane"));
    // height() is read at drag time, so the limits match the sidebar's current size rather than
    // its size at construction.
    m_divider = new InsightDividerHandle(Qt::Horizontal, [this](double d) { resizeTop(d, height()); }, this);
    m_divider->setObjectName(QStringLiteral("market-intelligence-sidebar-horizontal-divider"));
}

MarketIntelligenceSidebar::Limits MarketIntelligenceSidebar::topLimits(double h)
{
    // One pixel is set aside for the gap between the panes. Each pane keeps at least 150 px, or
    // half the space when there is less than 300. A height of 801 gives 150 to 650; a height of
    // 201 gives 100 to 100, which leaves nothing to drag.
    const double a = std::max(h - 1, 0.0);
    const double tmin = std::min(a / 2, 150.0);
    return {tmin, std::max(tmin, a - tmin)};
}

void MarketIntelligenceSidebar::resizeTop(double delta, double height)
{
    const Limits l = topLimits(height);
    // Starts from the stored height, which may lie outside the limits after the window has shrunk.
    // With 490 stored and a height of 401, the limits are 150 to 250, so a drag of -10 stores 250.
    const double next = std::clamp(m_topHeight + delta, l.min, l.max);
    if (next == m_topHeight)
        return;
    m_topHeight = next;
    relayout();
}

void MarketIntelligenceSidebar::relayout()
{
    const double h = height();
    const Limits l = topLimits(h);
    // The clamped value is used for this pass only and m_topHeight stays as it is, so the chosen
    // split comes back when the window grows again.
    const double t = std::clamp(m_topHeight, l.min, l.max);
    m_top->setGeometry(0, 0, width(), int(std::round(t)));
    const int bottomTop = int(std::round(t)) + 1;
    m_bottom->setGeometry(0, bottomTop, width(), std::max(0, height() - bottomTop));
    // Centres the 6 px strip on the middle of the 1 px gap and keeps it inside the sidebar.
    const double dividerTop = std::clamp(t + 0.5 - 3, 0.0, std::max(h - 6, 0.0));
    m_divider->setGeometry(0, int(std::round(dividerTop)), width(), 6);
    // The strip overlaps both panes by a few pixels and must lie above them to receive the mouse.
    m_divider->raise();
}

void MarketIntelligenceSidebar::resizeEvent(QResizeEvent*)
{
    relayout();
}

void MarketIntelligenceSidebar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        m_top->retranslate();
        m_bottom->retranslate();
    }
    QWidget::changeEvent(event);
}

// ---- dashboard

MarketIntelligenceDashboard::MarketIntelligenceDashboard(MarketIntelligenceController* controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor::fromRgba(0xFF262626));
    setPalette(dark);
    m_sidebar = new MarketIntelligenceSidebar(controller, this);
    m_sidebar->setObjectName(QStringLiteral("market-intelligence-left-container"));
    m_right = new QWidget(this);
    m_right->setObjectName(QStringLiteral("market-intelligence-right-container"));
    m_scroll = plainScrollArea(m_right);
    m_scroll->setObjectName(QStringLiteral("market-intelligence-vertical-scroll-view"));
    m_content = new QWidget;
    m_content->setPalette(m_scroll->palette());
    // The regular panel outlives the toggle, so its callback can run directly; the fullscreen
    // panel's callback has to be queued.
    m_chart = new MarketIntelligenceChartPanel(controller, false, [this] { toggleChartFullscreen(); }, m_content);
    m_volume = new VolumeProfilePanel(controller, m_content);
    m_regime = new MarketRegimePanel(controller, m_content);
    m_orderFlow = new OrderFlowPanel(controller, m_content);
    m_liquidity = new LiquidityAnalysisPanel(controller, m_content);
    m_derivatives = new DerivativesDataPanel(controller, m_content);
    // The scroll area is not set to resize its widget, so the content keeps the fixed size that
    // relayout() gives it.
    m_scroll->setWidget(m_content);
    m_divider = new InsightDividerHandle(Qt::Vertical, [this](double d) { resizeLeft(d, width()); }, this);
    m_divider->setObjectName(QStringLiteral("market-intelligence-vertical-divider"));
}

MarketIntelligenceChartPanel* MarketIntelligenceDashboard::chartPanel() const
{
    return m_fullscreen && m_fullscreenChart ? m_fullscreenChart : m_chart;
}

MarketIntelligenceDashboard::Limits MarketIntelligenceDashboard::leftLimits(double w)
{
    // The sidebar minimum is 38 % of the width, held within 190 to 260, and the right side
    // reserves 260 to 520. At 1400 the range is 260 to 879. Up to a width of 781 the right side
    // claims all the rest, so both limits coincide and the divider cannot move.
    const double lmin = std::clamp(0.38 * w, 190.0, 260.0);
    const double rmin = std::clamp(w - lmin - 1, 260.0, 520.0);
    return {lmin, std::max(lmin, w - rmin - 1)};
}

MarketIntelligenceDashboard::RowHeights MarketIntelligenceDashboard::resolveRowHeights(double h)
{
    // 20 is the top and bottom inset, 16 the two gaps between rows, and 882 the sum of the minimum
    // heights 350 + 266 + 266. The surplus goes half to the chart row and a quarter to each other
    // row: 1118 leaves 200, giving 450, 316 and 316. Below 918 the minimums stand and the content
    // scrolls vertically.
    const double e = std::max(std::max(h - 20 - 16, 0.0) - 882, 0.0);
    return {350 + 0.5 * e, 266 + 0.25 * e, 266 + 0.25 * e};
}

std::pair<double, bool> MarketIntelligenceDashboard::contentWidth(double wr)
{
    const double c = std::max(wr - 20, 0.0);
    // Allows a shortfall of up to 2 px before forcing the minimum: a container of 1198 keeps its
    // 1178 without a bar, while 1197 yields 1180 and a forced bar.
    if (c + 2 < kMinContentWidth)
        return {double(kMinContentWidth), true};
    return {c, false};
}

void MarketIntelligenceDashboard::resizeLeft(double delta, double width)
{
    const Limits l = leftLimits(width);
    const double next = std::clamp(m_leftWidth + delta, l.min, l.max);
    if (next == m_leftWidth)
        return;
    m_leftWidth = next;
    relayout();
}

void MarketIntelligenceDashboard::toggleChartFullscreen()
{
    m_fullscreen = !m_fullscreen;
    if (m_fullscreen) {
        m_fullscreenChart = new MarketIntelligenceChartPanel(m_controller, true, [this] {
            // The call comes from inside the panel that the toggle hides and schedules for
            // deletion. Queuing it lets the panel's own handler return first, and using the
            // dashboard as context drops the call if the dashboard is gone by then.
            QMetaObject::invokeMethod(this, [this] { toggleChartFullscreen(); }, Qt::QueuedConnection);
        }, m_right);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        m_fullscreenChart->show();
    } else if (m_fullscreenChart) {
        m_fullscreenChart->hide();
        m_fullscreenChart->deleteLater();
        // Deletion is deferred, so the pointer is cleared now to keep chartPanel() and relayout()
        // from using the dying panel.
        m_fullscreenChart = nullptr;
    }
    relayout();
}

void MarketIntelligenceDashboard::relayout()
{
    const double w = width();
    if (w <= 0)
        return;
    const Limits l = leftLimits(w);
    const int left = int(std::round(std::clamp(m_leftWidth, l.min, l.max)));
    m_sidebar->setGeometry(0, 0, left, height());
    // Leaves one pixel column uncovered between the sidebar and the right container, where
    // paintEvent() draws the dividing line.
    m_right->setGeometry(left + 1, 0, std::max(0, int(w) - left - 1), height());
    const double dividerLeft = std::clamp(left + 0.5 - 3, 0.0, std::max(w - 6, 0.0));
    m_divider->setGeometry(int(std::round(dividerLeft)), 0, 6, height());
    m_divider->raise();
    const int wr = m_right->width();
    const int hr = m_right->height();
    m_scroll->setVisible(!m_fullscreen);
    // Fullscreen fills only the right container, less a 10 px inset; the sidebar and divider
    // remain usable. The scrolled panels keep their old geometry until the relayout that follows
    // leaving fullscreen.
    if (m_fullscreen && m_fullscreenChart) {
        m_fullscreenChart->setGeometry(10, 10, std::max(0, wr - 20), std::max(0, hr - 20));
        update();
        return;
    }
    m_scroll->setGeometry(0, 0, wr, hr);
    const auto [c, forced] = contentWidth(wr);
    // Content as wide as the container never scrolls sideways, also while the vertical bar takes its right inset.
    m_scroll->setHorizontalScrollBarPolicy(forced ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_scroll->horizontalScrollBar()->setObjectName(QStringLiteral("market-intelligence-horizontal-scrollbar"));
    m_scroll->verticalScrollBar()->setObjectName(QStringLiteral("market-intelligence-vertical-scrollbar"));
    // Without taking off the forced bar's 6 px, the rows would be sized taller than the visible
    // area and cause needless vertical scrolling.
    const int viewportH = forced ? hr - 6 : hr;
    const RowHeights rows = resolveRowHeights(viewportH);
    const int cw = int(c);
    // Truncation can only make the rows shorter, so rounding never pushes the content past the
    // viewport. At 1000 the rows are 391, 286 and 286, for a total of 999.
    const int h1 = int(rows.chart);
    const int h2 = int(rows.regimeOrderFlow);
    const int h3 = int(rows.liquidityDerivatives);
    const int total = 10 + h1 + 8 + h2 + 8 + h3 + 10;
    m_content->setFixedSize(cw + 20, total);
    auto placeRow = [cw](QWidget* a, QWidget* b, int top, int h) {
        // The left panel gets two thirds of the width without the gap, less 70 px; the right one
        // takes what remains. A width of 1180 gives 711 and 461.
        const int leftW = int(std::max((std::max(cw - 8, 0)) * 2.0 / 3.0 - 70, 0.0));
        a->setGeometry(10, top, leftW, h);
        b->setGeometry(10 + leftW + 8, top, std::max(0, cw - leftW - 8), h);
    };
    placeRow(m_chart, m_volume, 10, h1);
    placeRow(m_regime, m_orderFlow, 10 + h1 + 8, h2);
    placeRow(m_liquidity, m_derivatives, 10 + h1 + 8 + h2 + 8, h3);
    // The dividing line is painted at the sidebar's edge, so the dashboard must repaint when that
    // edge moves.
    update();
}

void MarketIntelligenceDashboard::resizeEvent(QResizeEvent*)
{
    relayout();
}

void MarketIntelligenceDashboard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(QRect(m_sidebar->width(), 0, 1, height()), QColor::fromRgba(0xFF303030));
}

// ---- page

MarketIntelligencePage::MarketIntelligencePage(MarketIntelligenceController* controller, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("market_intelligence_page"));
    // With no argument this relies on a registered controller, such as the one installAsMainTab()
    // sets up.
    MarketIntelligenceController* c = controller ? controller : &morvi::find<MarketIntelligenceController>();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scope = new MarketIntelligenceControllerScope(c, this);
    // The scope has to exist first, because the dashboard takes its controller from it.
    m_dashboard = new MarketIntelligenceDashboard(&MarketIntelligenceControllerScope::of(scope));
    scope->setChild(m_dashboard);
    layout->addWidget(scope);
}

MarketIntelligenceController* MarketIntelligencePage::controller() const
{
    auto* scope = findChild<MarketIntelligenceControllerScope*>();
    return scope ? scope->controller() : nullptr;
}

void MarketIntelligencePage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF262626));
}

void MarketIntelligencePage::installAsMainTab()
{
    auto& registry = ServiceRegistry::instance();
    // Leaves a controller that is already registered or prepared in place; a repeated call then
    // merely assigns the tab factory again.
    if (!registry.isRegistered<MarketIntelligenceController>() && !registry.isPrepared<MarketIntelligenceController>())
        registry.lazyPut<MarketIntelligenceController>([] { return std::make_unique<MarketIntelligenceController>(); });
    MainShellLinks::instance().tabPages[1] = [] { return new MarketIntelligencePage; };
}

} // namespace morvi
