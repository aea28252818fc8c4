/*
 * Builds the chart's vertical tool column and shows it in a scroll area with hidden scroll bars
 * and step buttons laid over its top and bottom edges. buildContent() makes a whole new column
 * from the pointer mode and context of that moment; installContent() passes it to the viewport,
 * which swaps it in and puts the scroll offset back. The click handlers written here that need the
 * context resolve it again when pressed, and do nothing if there is none. Scrolling, resizing and
 * range changes end in syncMoreButton(), which decides which step buttons show.
 */
#include "common/components/vertical_chart_tools_bar.h"

#include <algorithm>

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "common/widgets/app_tooltip.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/house_style.h"
#include "common/widgets/icon_widget.h"
#include "core/qix_chart_controller.h"

namespace morvi {

namespace {

using namespace ChartToolsBarRules;
using namespace ChartToolsBarWidgets;

// Shared by the spacers, the column's top and bottom margins and the arrange buttons, so one
// change keeps the spacing even.
constexpr int kGap = 6;

// A real widget rather than layout spacing, because the column's layout has spacing 0 and the
// dividers bring their own margins. The layout it is added to gives it a parent.
QWidget* vgap()
{
    auto* w = new QWidget;
    w->setFixedSize(1, kGap);
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    return w;
}

// A 28 x 1 line in 0xFF303030 with 8 px above and below.
class VerticalDivider final : public QWidget
{
public:
    VerticalDivider()
    {
        setFixedSize(28, 17);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRectF(0, 8, 28, 1), QColor::fromRgba(0xFF303030));
    }
};

// The overlay button that scrolls the column one step.
class ScrollStepButton final : public QWidget
{
public:
    // Created without a parent: the viewport adopts the button with setParent() and sets its width
    // and position, so only the height is fixed here.
    ScrollStepButton(bool up, std::function<void()> onPress)
        : m_up(up)
        , m_onPress(std::move(onPress))
    {
        setFixedHeight(22);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor::fromRgba(0xFF444444));
        g.setColorAt(1, QColor::fromRgba(0xFF303030));
        p.fillRect(rect(), g);
        // A 17-px chevron.
        const QPointF c = QRectF(rect()).center();
        // half is 17 / 2 * 0.55 = 4.675, which makes the chevron about 9.4 px wide and 4.7 px
        // high.
        const qreal half = 17.0 / 2 * 0.55;
        QPainterPath path;
        // The sign of dy turns the chevron. For up it is about -2.34, which puts the two ends
        // below the centre and the tip above it, as y grows downward.
        const qreal dy = m_up ? -half / 2 : half / 2;
        path.moveTo(c.x() - half, c.y() - dy);
        path.lineTo(c.x(), c.y() + dy);
        path.lineTo(c.x() + half, c.y() - dy);
        p.setPen(QPen(QColor::fromRgba(0xFFB2B2B2), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        // Acts on the press, not the release, and ignores the other mouse buttons.
        if (e->button() == Qt::LeftButton && m_onPress)
            m_onPress();
    }

private:
    bool m_up;
    std::function<void()> m_onPress;
};

} // namespace

// ---- scroll viewport ----

VerticalToolsScrollViewport::VerticalToolsScrollViewport(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vertical-chart-tools-scroll-configuration"));
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the scroll area stretch the host to the viewport's width, which the centring in
    // setColumn() relies on.
    m_scroll->setWidgetResizable(true);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);

    // The step buttons are children of this widget but belong to no layout, so they float over the
    // scroll area and take no room from the column. They stay hidden until syncMoreButton() finds
    // something to scroll to.
    m_previous = new ScrollStepButton(true, [this] { scrollTools(-1); });
    m_previous->setObjectName(QStringLiteral("vertical-chart-tools-previous-button"));
    m_previous->setParent(this);
    m_previous->hide();
    m_more = new ScrollStepButton(false, [this] { scrollTools(1); });
    m_more->setObjectName(QStringLiteral("vertical-chart-tools-more-button"));
    m_more->setParent(this);
    m_more->hide();

    // One animation serves both directions. It moves the scroll bar, not the column, so each step
    // also reaches syncMoreButton() through valueChanged.
    m_animation = new QVariantAnimation(this);
    m_animation->setDuration(220);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_scroll->verticalScrollBar()->setValue(qRound(v.toDouble())); });

    QScrollBar* bar = m_scroll->verticalScrollBar();
    // Both signals are needed: scrolling changes the value, while a new column or height can
    // change the range and leave the value as it was.
    connect(bar, &QScrollBar::valueChanged, this, [this] { syncMoreButton(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { syncMoreButton(); });
}

// Swaps in a new column and keeps the reader's place. The offset must be read before takeWidget(),
// as the range depends on the widget being removed. The column is wrapped in a host that adds the
// margins and, through the final stretch, keeps a short column at the top.
void VerticalToolsScrollViewport::setColumn(QWidget* column)
{
    const int offset = m_scroll->verticalScrollBar()->value();
    if (QWidget* old = m_scroll->takeWidget()) {
        old->hide();
        // Deferred deletion keeps the old column alive until control is back in the event loop, so
        // a click handler still running in one of its buttons doesn't lose its widget.
        old->deleteLater();
    }
    auto* host = new QWidget;
    host->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, kGap, 0, kGap);
    layout->setSpacing(0);
    layout->addWidget(column, 0, Qt::AlignHCenter | Qt::AlignTop);
    layout->addStretch(1);
    m_scroll->setWidget(host);
    // The scroll bar limits the old offset to its current range, so an offset too large for it
    // ends at the maximum.
    m_scroll->verticalScrollBar()->setValue(offset);
    syncMoreButton();
}

// Returns the host that setColumn() wraps around the column, or null before the first column is
// set.
QWidget* VerticalToolsScrollViewport::column() const
{
    return m_scroll->widget();
}

// Says whether the column can scroll back and on, given the largest offset m and the current
// offset p. A tolerance of 1 px keeps a button from showing for a sliver: with m = 200, p = 0
// gives {false, true}, p = 100 gives {true, true} and p = 199 gives {true, false}. With m = 1 both
// are false.
std::pair<bool, bool> VerticalToolsScrollViewport::scrollFlags(double m, double p)
{
    return {m > 1 && p > 1, m > 1 && p < m - 1};
}

// A step is 70% of the visible height, so some tools stay in view as a landmark, but at least 80
// px: a height of 400 gives 280, and 100 gives 80 instead of 70.
double VerticalToolsScrollViewport::scrollStep(double viewportHeight)
{
    return std::max(viewportHeight * 0.7, 80.0);
}

// The direction is -1 for back and 1 for on. From offset 300 with a maximum of 400 and a height of
// 400, one step on would be 580 and is held at 400. The inner max() keeps the upper bound from
// falling below 0, as std::clamp needs ordered bounds.
double VerticalToolsScrollViewport::scrollTarget(double offset, double maxExtent, double viewportHeight, int direction)
{
    return std::clamp(offset + scrollStep(viewportHeight) * direction, 0.0, std::max(0.0, maxExtent));
}

void VerticalToolsScrollViewport::syncMoreButton()
{
    if (!m_scroll->widget())
        return;
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    const auto [back, on] = scrollFlags(bar->maximum(), bar->value());
    // Runs on every scroll step, so it stops here unless a flag has changed and spares the widgets
    // needless show, hide and layout calls.
    if (back == m_canScrollBack && on == m_canScrollOn)
        return;
    m_canScrollBack = back;
    m_canScrollOn = on;
    m_previous->setVisible(back);
    m_more->setVisible(on);
    layoutOverlays();
}

// Starts from where the column is now, even in mid-animation. A second quick press therefore stops
// the first move and counts its step from the current offset, not from the first target.
void VerticalToolsScrollViewport::scrollTools(int direction)
{
    if (!m_scroll->widget())
        return;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const double target = scrollTarget(bar->value(), bar->maximum(), m_scroll->viewport()->height(), direction);
    m_animation->stop();
    m_animation->setStartValue(double(bar->value()));
    m_animation->setEndValue(target);
    m_animation->start();
}

void VerticalToolsScrollViewport::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutOverlays();
    syncMoreButton();
}

// Does by hand what a layout would do, since the step buttons are in none. raise() keeps them
// above the scroll area, which covers the same space.
void VerticalToolsScrollViewport::layoutOverlays()
{
    m_previous->setGeometry(0, 0, width(), 22);
    m_more->setGeometry(0, height() - 22, width(), 22);
    m_previous->raise();
    m_more->raise();
}

// ---- the column ----

VerticalChartToolsBarCore::VerticalChartToolsBarCore(Rx<ChartPointerMode>& pointerMode,
                                                     ChartToolsBarContextResolver resolveContext,
                                                     std::vector<RxNotifier*> rebuildSignals, QWidget* parent)
    : ChartToolsBarCore(pointerMode, std::move(resolveContext), false, std::move(rebuildSignals), parent)
{
    setFixedWidth(kWidth);
}

// The viewport is made on the first call and then kept. Making it anew each time would lose the
// scroll offset that setColumn() carries over.
void VerticalChartToolsBarCore::installContent(QWidget* content)
{
    if (!m_viewport) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_viewport = new VerticalToolsScrollViewport(this);
        layout->addWidget(m_viewport);
    }
    m_viewport->setColumn(content);
}

// Builds the column from top to bottom in display order. Active states are read once here, so a
// highlight is only as new as the last build. The widgets start without a parent and get one when
// the column's layout takes them.
QWidget* VerticalChartToolsBarCore::buildContent()
{
    const std::optional<ChartToolsBarContext> ctx = resolveWatchedContext();
    const ChartPointerMode mode = pointerMode().value();

    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("vertical-chart-tools-column"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Accepts null so that optional parts, such as the arrange buttons, can be passed straight in.
    const auto add = [layout](QWidget* w) {
        if (w)
            layout->addWidget(w, 0, Qt::AlignHCenter);
    };

    const bool mouseActive = mode == ChartPointerMode::mouse;
    // A click only sets the shared pointer mode; it doesn't touch the button's look, which comes
    // from mouseActive at build time.
    auto* mouse = iconButton(QStringLiteral("assets/svg/move.svg"), 14, 28, mouseActive,
                             commandTooltip(QStringLiteral("mouse_mode"), QStringLiteral("chart.pointer.mouse")),
                             [this] { pointerMode().set(ChartPointerMode::mouse); }, QColor(Qt::white), mouseActive);
    mouse->setObjectName(QStringLiteral("vertical-chart-tools-mouse"));
    add(mouse);
    add(vgap());
    const bool crossActive = mode == ChartPointerMode::crosshair;
    auto* cross = iconButton(QStringLiteral("assets/svg/cross.svg"), 14, 28, crossActive,
                             commandTooltip(QStringLiteral("crosshair_mode"), QStringLiteral("chart.pointer.crosshair")),
                             [this] { pointerMode().set(ChartPointerMode::crosshair); },
                             crossActive ? std::optional<QColor>(Qt::white) : std::nullopt, crossActive);
    cross->setObjectName(QStringLiteral("vertical-chart-tools-crosshair"));
    add(cross);
    add(new VerticalDivider);

    // This table sets both the order of the groups and their menu widths, so a group whose id
    // isn't listed gets no button. A group without usable tools returns null and adds no gap
    // either.
    static const std::pair<const char*, qreal> menuWidths[] = {{"line", 200}, {"fib", 220}, {"shape", 180}, {"text", 160}};
    for (const auto& [id, width] : menuWidths) {
        for (const ChartDrawingToolGroup& g : drawingToolGroups()) {
            if (g.id != QLatin1String(id))
                continue;
            if (QWidget* group = buildVerticalToolGroup(g, width)) {
                add(group);
                add(vgap());
            }
        }
    }

    // If the table lacks the tool, the button and its gap are both left out.
    if (const ChartDrawingToolMeta* measure = table().find(kMeasureToolId)) {
        const bool active = activeToolIdOf(ctx) == kMeasureToolId;
        auto* b = iconButton(measure->iconAsset, 18, 28, active,
                             commandTooltip(QStringLiteral("measurement_tool"), QStringLiteral("chart.tool.measure")),
                             [this] {
                                 // Resolves the context at click time, because the one in ctx
                                 // belongs to the moment of building.
                                 if (auto c = resolveContext())
                                     toggleMeasure(*c, table());
                             },
                             std::nullopt, active);
        b->setObjectName(QStringLiteral("vertical-chart-tools-measure"));
        add(b);
        add(vgap());
    }
    if (const ChartDrawingToolMeta* remove = table().find(kRemoveObjectsToolId)) {
        auto* b = iconButton(remove->iconAsset, 16, 28, false,
                             commandTooltip(QStringLiteral("clear_label"), QStringLiteral("chart.drawings.clear")),
                             [this] {
                                 if (auto c = resolveContext())
                                     clearDrawings(*c);
                             });
        b->setObjectName(QStringLiteral("vertical-chart-tools-clear"));
        add(b);
    }
    add(new VerticalDivider);

    QWidget* zoomIn = buildContextAction(
        QStringLiteral("assets/svg/zoom.svg"),
        [](const ChartToolsBarContext& c) {
            if (c.chartController)
                c.chartController->zoomIn();
        },
        commandTooltip(QStringLiteral("zoom_in"), QStringLiteral("chart.zoom_in")));
    zoomIn->setObjectName(QStringLiteral("vertical-chart-tools-zoom-in"));
    add(zoomIn);
    add(vgap());
    QWidget* zoomOut = buildContextAction(
        QStringLiteral("assets/svg/shrink.svg"),
        [](const ChartToolsBarContext& c) {
            if (c.chartController)
                c.chartController->zoomOut();
        },
        commandTooltip(QStringLiteral("zoom_out"), QStringLiteral("chart.zoom_out")));
    zoomOut->setObjectName(QStringLiteral("vertical-chart-tools-zoom-out"));
    add(zoomOut);
    add(vgap());
    // The gaps around the arrange buttons stay when the buttons take no space.
    add(buildArrangeActions());
    add(vgap());
    QWidget* latest = buildContextAction(
        QStringLiteral("assets/svg/move_beginning.svg"),
        [](const ChartToolsBarContext& c) {
            if (c.onMoveToLatest)
                c.onMoveToLatest();
        },
        commandTooltip(QStringLiteral("back_to_latest_kline"), QStringLiteral("chart.move_to_latest")), 18);
    latest->setObjectName(QStringLiteral("vertical-chart-tools-back-to-latest"));
    add(latest);
    add(new VerticalDivider);
    if (QWidget* style = buildChartStyleAction()) {
        style->setFixedSize(28, 28);
        add(style);
        add(vgap());
    }
    add(buildIndicatorsAction());
    return column;
}

// Makes one group's button with a narrow menu at its side: the button switches the shown tool on
// or off, and the menu switches on whichever tool is picked. Returns null when the table has none
// of the group's tools.
QWidget* VerticalChartToolsBarCore::buildVerticalToolGroup(const ChartDrawingToolGroup& group, qreal menuWidth)
{
    const QStringList tools = groupToolsInTable(group, table());
    if (tools.isEmpty())
        return nullptr;
    const std::optional<ChartToolsBarContext> ctx = resolveContext();
    const QString active = activeToolIdOf(ctx);
    const QString shown = shownGroupTool(tools, active, rememberedToolOf(ctx, group.id));
    // Any tool of the group being active lights the button, but without a context the group is
    // never active.
    const bool isActive = ctx && tools.contains(active);
    const ChartDrawingToolMeta* meta = table().find(shown);
    // Copied for the click handlers, which run long after the group reference has gone out of
    // scope.
    const QString groupId = group.id;

    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("vertical-chart-tool-group-") + group.id);
    // The state is also set as dynamic properties, so it can be read from the box by name.
    box->setProperty("shownTool", shown);
    box->setProperty("active", isActive);
    box->setFixedSize(40, 28);
    auto* button = iconButton(meta->iconAsset, 16, 28, isActive, meta->labelKey,
                              [this, shown, groupId] {
                                  auto c = resolveContext();
                                  if (!c)
                                      return;
                                  // Compares with the tool active at click time. If the shown tool
                                  // is on, the click switches it off; if another tool or none is
                                  // active, it switches the shown one on.
                                  if (activeToolIdOf(c) == shown)
                                      switchToolOff(*c);
                                  else
                                      switchToolOn(*c, table(), shown, groupId);
                              },
                              std::nullopt, isActive);
    button->setObjectName(box->objectName() + QStringLiteral("-button"));
    button->setParent(box);
    button->move((40 - 28) / 2, 0); // in the middle of the box

    QList<AppDropdownItem> items;
    for (const QString& id : tools) {
        const ChartDrawingToolMeta* m = table().find(id);
        const QString icon = m->iconAsset;
        const QString label = m->labelKey;
        // The row builder captures the icon and label by value, since it may run after this loop's
        // variables are gone.
        items << AppDropdownItem{id, label,
                                 [icon, label] { return iconLabelRow(icon, 16, 10, label, QColor::fromRgba(0xFFB2B2B2)); }};
    }
    auto* flyout = moreButton(
        std::move(items), menuWidth,
        [this, groupId](const QVariant& value) {
            const QString id = value.toString();
            auto c = resolveContext();
            // Ignores an empty choice, a missing context and an id that the table doesn't hold, so
            // switchToolOn() gets a tool from the table.
            if (id.isEmpty() || !c || !table().contains(id))
                return;
            switchToolOn(*c, table(), id, groupId);
        },
        QSizeF(12, 28), true);
    flyout->setObjectName(box->objectName() + QStringLiteral("-more"));
    flyout->setParent(box);
    // At the top right, 2 px past the button's right edge.
    flyout->setGeometry(40 + 2 - 12, 0, 12, 28);
    return box;
}

// Makes a button that runs an action on the current context. Without a context at build time it
// passes an empty onTap; otherwise the tap resolves the context again and skips the action if it
// has gone since.
QWidget* VerticalChartToolsBarCore::buildContextAction(const QString& asset,
                                                       std::function<void(const ChartToolsBarContext&)> action,
                                                       const QString& tooltip, qreal iconSize)
{
    const bool hasContext = resolveContext().has_value();
    std::function<void()> onTap;
    if (hasContext)
        onTap = [this, action = std::move(action)] {
            if (auto c = resolveContext())
                action(*c);
        };
    return iconButton(asset, iconSize, 28, false, tooltip, std::move(onTap));
}

// Returns null unless the context can arrange a grid, so the column button appears only together
// with the grid button: a context with just onArrangeColumns gets neither.
QWidget* VerticalChartToolsBarCore::buildArrangeActions()
{
    const std::optional<ChartToolsBarContext> ctx = resolveContext();
    if (!ctx || !ctx->onArrangeGrid)
        return nullptr;
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);
    auto* grid = iconButton(QStringLiteral("assets/svg/array.svg"), 16, 28, false,
                            commandTooltip(QStringLiteral("grid_arrange"), QStringLiteral("chart.arrange.grid")),
                            [this] {
                                // Tests the handler again, because the context found at click time
                                // may lack the one seen while building.
                                if (auto c = resolveContext(); c && c->onArrangeGrid)
                                    c->onArrangeGrid();
                            });
    grid->setObjectName(QStringLiteral("vertical-chart-tools-grid-arrange"));
    layout->addWidget(grid, 0, Qt::AlignHCenter);
    if (ctx->onArrangeColumns) {
        auto* columns =
            iconButton(QStringLiteral("assets/svg/column.svg"), 14, 28, false,
                       commandTooltip(QStringLiteral("column_arrange"), QStringLiteral("chart.arrange.column")), [this] {
                           if (auto c = resolveContext(); c && c->onArrangeColumns)
                               c->onArrangeColumns();
                       });
        columns->setObjectName(QStringLiteral("vertical-chart-tools-column-arrange"));
        layout->addWidget(columns, 0, Qt::AlignHCenter);
    }
    return host;
}

} // namespace morvi
