/*
 * Builds the row of chart controls as one disposable widget and replaces it whole when something
 * it shows changes. A signal leads to scheduleRebuild and then rebuild, which drops the old
 * watches, lets buildContent make a new row and hands that to installContent. What the row shows
 * is read at build time, while the tap handlers that act on a chart call resolveContext again, so
 * a tap reaches the chart that is active at that moment. The home bar at the end supplies this
 * context from the active window model and makes the first rebuild call, because the core's
 * constructor builds nothing.
 */
#include "common/components/chart_tools_bar.h"

#include <QCursor>
#include <QDebug>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/shortcuts/chart_command_handlers.h"
#include "common/shortcuts/shortcut_hint_service.h"
#include "common/trading/chart_window_model.h"
#include "common/utils/chart_interval_key.h"
#include "common/utils/general_utils.h"
#include "common/widgets/app_dropdown.h"
#include "common/widgets/app_tooltip.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/house_style.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/text_widget.h"
#include "core/qix_chart_controller.h"
#include "global/error_handlers.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

constexpr quint32 kAccent = 0xFFFF5714;
// The first byte is alpha: 0x14 is 20 of 255, so about 8 % white. It must go through
// QColor::fromRgba, because the plain QColor(QRgb) constructor ignores alpha and would give solid
// white.
constexpr quint32 kHover = 0x14FFFFFF;
constexpr quint32 kStripFill = 0xFF303030;
constexpr quint32 kStripBorder = 0xFF4B4C4E;
constexpr quint32 kDividerColor = 0xFF3A3A3A;

// One set of hooks for the whole process, created on first use, so setHooks may run before or
// after a bar is made.
ChartToolsBarHooks& hookStore()
{
    static ChartToolsBarHooks hooks;
    return hooks;
}

// Used as the suffix of object names. Every mode other than mouse gives "crosshair", so a new enum
// value would share that name until it gets a case here.
QString pointerModeName(ChartPointerMode mode)
{
    return mode == ChartPointerMode::mouse ? QStringLiteral("mouse") : QStringLiteral("crosshair");
}

// A fixed-width spacer. The width is cut to whole pixels, not rounded: 10.9 would give 10. It
// ignores the mouse, so presses and hover on the space go to the row behind it.
QWidget* gap(qreal width)
{
    auto* w = new QWidget;
    w->setFixedSize(int(width), 1);
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    return w;
}

// A thin vertical line with 12 px on each side.
class Divider final : public QWidget
{
public:
    Divider()
    {
        setFixedSize(25, 20);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(QRectF(12, 0, 1.5, height()), QColor::fromRgba(kDividerColor));
    }
};

// The small strip next to a tool group that opens its menu.
class MoreStrip final : public QWidget
{
public:
    // With caretRight the svg icon is still created but hidden, and paintEvent draws the caret
    // itself. Without it the layout centres the icon and paintEvent adds just the highlight.
    MoreStrip(QSizeF size, bool caretRight)
        : m_caretRight(caretRight)
    {
        setFixedSize(size.toSize());
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(2, 0, 2, 0);
        m_icon = IconWidget::svg(QStringLiteral("assets/svg/array_down.svg"),
                                 IconOptions{.size = 5, .color = QColor::fromRgba(house::kText)});
        layout->addWidget(m_icon, 0, Qt::AlignCenter);
        if (m_caretRight)
            m_icon->hide();
        AppTooltip::attach(this, QStringLiteral("more_label"));
    }
    void setOpen(bool open)
    {
        m_open = open;
        update();
    }
    // An open menu keeps the strip lit after the pointer has moved off it into the list, which is
    // why m_open is kept apart from m_hovered.
    bool highlighted() const { return m_hovered || m_open; }

protected:
    void enterEvent(QEnterEvent*) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        m_hovered = false;
        update();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the centre of the 1 px pen in the middle of a pixel. On a 13 x
        // 26 strip the outline runs from 0.5 to 12.5 across, so the stroke covers 0 to 13 exactly;
        // without the inset it would be blurred and clipped at the edges.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (highlighted()) {
            p.setPen(QPen(QColor::fromRgba(kStripBorder), 1));
            p.setBrush(QColor::fromRgba(kStripFill));
            p.drawRoundedRect(r, m_caretRight ? 3 : 4, m_caretRight ? 3 : 4);
        }
        if (m_caretRight) {
            // The caret points right: the icon turned three quarter turns.
            const QPointF c = r.center();
            // A triangle 3 px wide and 5 px high around the centre. On a 13 x 26 strip the centre
            // is (6.5, 13), so the caret spans x 5.25 to 8.25 and y 10.5 to 15.5.
            QPainterPath caret;
            caret.moveTo(c + QPointF(-1.25, -2.5));
            caret.lineTo(c + QPointF(1.75, 0));
            caret.lineTo(c + QPointF(-1.25, 2.5));
            caret.closeSubpath();
            p.fillPath(caret, QColor::fromRgba(house::kText));
        }
    }

private:
    IconWidget* m_icon = nullptr;
    bool m_caretRight = false;
    bool m_hovered = false;
    bool m_open = false;
};

// One line of the row; keeps the default row height.
QHBoxLayout* rowLayout(QWidget* host, int spacing = 0)
{
    auto* layout = new QHBoxLayout(host);
    // Without this the style's default margins would eat into the small fixed-size boxes that use
    // this layout, leaving too little room for the icon.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The box lets the mouse through, so it can sit inside a button without taking the press. A caller
// that uses the box itself as a clickable anchor has to clear that attribute again, as
// buildChartStyleAction does.
QWidget* iconBox(const QString& asset, qreal iconSize, qreal box = 24, std::optional<QColor> color = std::nullopt)
{
    auto* host = new QWidget;
    host->setFixedSize(int(box), int(box));
    host->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = rowLayout(host);
    layout->addWidget(IconWidget::svg(asset, IconOptions{.size = iconSize, .color = color}), 0, Qt::AlignCenter);
    return host;
}

} // namespace

// ---- building blocks ----

namespace ChartToolsBarWidgets {

// The icon goes into a mouse-transparent child and the ButtonWidget around it takes the press, the
// hover and the tooltip. The active look is fixed when the button is made; there is no setter for
// it here, so a change of state shows up through a rebuild of the row.
ButtonWidget* iconButton(const QString& asset, qreal iconSize, qreal boxSize, bool active, const QString& tooltip,
                         std::function<void()> onTap, std::optional<QColor> iconColor, bool shadow)
{
    auto* icon = new QWidget;
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = rowLayout(icon);
    layout->addWidget(IconWidget::svg(asset, IconOptions{.size = iconSize, .color = iconColor, .enableShadow = shadow}),
                      0, Qt::AlignCenter);
    ButtonWidgetOptions o;
    o.onTap = std::move(onTap);
    o.tooltip = tooltip;
    o.borderRadius = 4;
    o.width = boxSize;
    o.height = boxSize;
    o.padding = QMargins();
    // The accent is used twice: at 20 % opacity as the fill and at full strength as the border. An
    // inactive button keeps the default fill and border of the options.
    if (active) {
        o.backgroundColor = house::withAlpha(QColor::fromRgba(kAccent), 0.2);
        o.border = true;
        o.borderColor = QColor::fromRgba(kAccent);
    }
    auto* button = new ButtonWidget(ButtonWidgetType::child, o, icon);
    // Mirrors the active flag on the widget, so the state can be read from outside without looking
    // at colours.
    button->setProperty("active", active);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The row used for menu entries. The label takes the remaining width (stretch 1) next to a fixed
// icon and gap, and is white unless a colour is given.
QWidget* iconLabelRow(const QString& asset, qreal iconSize, qreal gapWidth, const QString& label,
                      std::optional<QColor> labelColor, std::optional<QColor> iconColor)
{
    auto* row = new QWidget;
    auto* layout = rowLayout(row);
    layout->setContentsMargins(5, 0, 5, 0);
    layout->addWidget(IconWidget::svg(asset, IconOptions{.size = iconSize, .color = iconColor}), 0, Qt::AlignVCenter);
    layout->addSpacing(int(gapWidth));
    TextStyle style;
    style.fontSize = 12;
    if (labelColor)
        style.color = *labelColor;
    else
        style.color = Qt::white;
    layout->addWidget(new TextWidget(label, style), 1, Qt::AlignVCenter);
    return row;
}

// Joins a MoreStrip to a dropdown that uses it as its anchor. The open callback feeds back into
// the strip to keep it lit, and onSelected receives the value stored in the chosen item, such as a
// tool id, not its label.
AppDropdown* moreButton(QList<AppDropdownItem> items, qreal menuWidth, std::function<void(const QVariant&)> onSelected,
                        QSizeF size, bool caretRight)
{
    auto* strip = new MoreStrip(size, caretRight);
    auto* dropdown = new AppDropdown(strip);
    dropdown->setItems(std::move(items));
    dropdown->setMenuWidth(menuWidth);
    dropdown->setMaxHeight(800);
    dropdown->setSearchable(false);
    dropdown->setOnOpenChanged([strip](bool open) { strip->setOpen(open); });
    dropdown->setOnChanged(std::move(onSelected));
    return dropdown;
}

} // namespace ChartToolsBarWidgets

using namespace ChartToolsBarWidgets;
using namespace ChartToolsBarRules;

// ---- the bar ----

void ChartToolsBarCore::setHooks(ChartToolsBarHooks hooks)
{
    // Replaces the whole set, so a hook missing from the new set is gone afterwards.
    // buildIndicatorsAction reads the store at tap time, which lets rows that are already built
    // see the change.
    hookStore() = std::move(hooks);
}

const ChartToolsBarHooks& ChartToolsBarCore::hooks()
{
    return hookStore();
}

// By default the shortcut lookup is limited to the chart scope. anyScope drops that limit; the new
// order button passes true for its "order.create" command.
QString ChartToolsBarCore::commandTooltip(const QString& labelKey, const QString& commandId, bool anyScope)
{
    if (anyScope)
        return ShortcutHintService::commandTooltip(labelKey, commandId);
    return ShortcutHintService::commandTooltip(labelKey, commandId, QList<ShortcutScope>{ShortcutScopes::chart()});
}

// Sets up the connections that last as long as the bar; those tied to the current chart are made
// again on each build by watch. The tool table is made once here and shared by all later builds.
// The owner has to call rebuild once to get a first row.
ChartToolsBarCore::ChartToolsBarCore(Rx<ChartPointerMode>& pointerMode, ChartToolsBarContextResolver resolveContext,
                                     bool selectIntervalOnPointerDown, std::vector<RxNotifier*> rebuildSignals,
                                     QWidget* parent)
    : QWidget(parent)
    , m_pointerMode(pointerMode)
    , m_resolveContext(std::move(resolveContext))
    , m_selectIntervalOnPointerDown(selectIntervalOnPointerDown)
    , m_rebuildSignals(std::move(rebuildSignals))
    , m_table(buildDrawingToolMetas())
{
    connect(m_pointerMode.notifier(), &RxNotifier::changed, this, [this] { scheduleRebuild(); });
    // Null entries are skipped, so an owner can pass a signal it may not have.
    for (RxNotifier* n : m_rebuildSignals)
        if (n)
            connect(n, &RxNotifier::changed, this, [this] { scheduleRebuild(); });
    // Both values end up on the row: the flag picks the icon and tooltip of the auto trading
    // button, and the default interval is the label's fallback when the chart reports none.
    // Without the service the bar still works, with auto trading shown as off.
    if (auto* config = tryFind<ConfigService>()) {
        connect(config->autoTradingEnabled().notifier(), &RxNotifier::changed, this, [this] { scheduleRebuild(); });
        connect(config->defaultInterval().notifier(), &RxNotifier::changed, this, [this] { scheduleRebuild(); });
    }
}

ChartToolsBarCore::~ChartToolsBarCore()
{
    // Cut here, while the members still exist. Left to the QObject base destructor, the
    // connections would stay alive while this class is already partly destroyed.
    for (const auto& c : std::as_const(m_buildWatches))
        disconnect(c);
}

// Ties a notifier to the current build: the handle goes into m_buildWatches and the next rebuild
// cuts it. A notifier watched twice is harmless, because scheduleRebuild merges the two calls.
void ChartToolsBarCore::watch(RxNotifier* notifier)
{
    if (notifier)
        m_buildWatches << connect(notifier, &RxNotifier::changed, this, [this] { scheduleRebuild(); });
}

// Resolves the context and subscribes to what it exposes. buildContent calls this once per build;
// the smaller builders and the tap handlers use plain resolveContext, since watching there would
// add connections again and again during the life of one row.
std::optional<ChartToolsBarContext> ChartToolsBarCore::resolveWatchedContext()
{
    std::optional<ChartToolsBarContext> ctx = resolveContext();
    if (ctx) {
        if (ctx->activeToolId)
            watch(ctx->activeToolId->notifier());
        if (ctx->lastToolByGroup)
            watch(ctx->lastToolByGroup->notifier());
        for (RxNotifier* n : ctx->watched)
            watch(n);
    }
    return ctx;
}

// Merges a burst of changes into one build. If a tap sets the active tool and the remembered tool,
// the first signal starts the timer and the second returns at the pending flag, so the row is
// built once, after control is back in the event loop.
void ChartToolsBarCore::scheduleRebuild()
{
    // Deferred: a control must never be deleted inside its own press handler.
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    // With this as context object, the timer call is dropped if the bar is destroyed first. The
    // flag is tested again because a direct rebuild call in between has cleared it and already
    // brought the row up to date.
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildPending)
            rebuild();
    });
}

void ChartToolsBarCore::rebuild()
{
    // Cleared before the build, so a change signalled while the row is being made schedules
    // another build and is not lost.
    m_rebuildPending = false;
    // The old watches must go before buildContent runs, because that call fills the same list with
    // the new ones. Clearing afterwards would leave the new row deaf to its chart.
    for (const auto& c : std::as_const(m_buildWatches))
        disconnect(c);
    m_buildWatches.clear();
    ++m_buildCount;
    QWidget* next = buildContent();
    installContent(next);
}

// Swaps the row inside a scroll area that is made on the first call and then kept. Keeping the
// scroll area is what allows the scroll position to be carried over from one row to the next.
void ChartToolsBarCore::installContent(QWidget* next)
{
    if (!m_scroll) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        m_scroll = new QScrollArea(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setWidgetResizable(true);
        m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        m_scroll->viewport()->setAutoFillBackground(false);
        layout->addWidget(m_scroll, 1);
    }
    // Read before the old row is taken out, because the range of the scroll bar follows the widget
    // inside it.
    const int scrolled = m_scroll->horizontalScrollBar()->value();
    // setWidget deletes the widget it replaces at once. takeWidget hands the old row back first,
    // so that it can be hidden now and deleted later, when handlers still running on its buttons
    // have returned.
    QWidget* old = m_scroll->takeWidget();
    if (old) {
        old->hide();
        old->deleteLater();
    }
    next->setAutoFillBackground(false);
    // The row keeps its full width and scrolls when the bar is narrower.
    next->setMinimumWidth(next->sizeHint().width());
    m_scroll->setWidget(next);
    m_content = next;
    // As high as its row: the space below belongs to the chart.
    setFixedHeight(next->sizeHint().height());
    // The scroll bar clamps the value to its range, so a shorter row ends up at its far end and
    // not beyond it.
    m_scroll->horizontalScrollBar()->setValue(scrolled);
}

// Lays out the controls from left to right. Pointer, tool, zoom, latest, auto trading, order and
// refresh buttons appear even without a chart, and those that need one do nothing when tapped.
// Interval, arrange, style and indicators are left out when the context does not offer them.
QWidget* ChartToolsBarCore::buildContent()
{
    const std::optional<ChartToolsBarContext> ctx = resolveWatchedContext();
    const ChartPointerMode mode = m_pointerMode.value();

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("chart-tools-row"));
    auto* row = rowLayout(content);
    row->setContentsMargins(15, 6, 15, 6);
    row->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // 1-2: pointer modes.
    auto* mouse = iconButton(QStringLiteral("assets/svg/move.svg"), 14, 26, mode == ChartPointerMode::mouse,
                             commandTooltip(QStringLiteral("mouse_mode"), QStringLiteral("chart.pointer.mouse")),
                             [this] { m_pointerMode.set(ChartPointerMode::mouse); }, QColor(Qt::white));
    mouse->setObjectName(QStringLiteral("chart-tools-mouse"));
    row->addWidget(mouse);
    row->addWidget(gap(10));
    const bool crossActive = mode == ChartPointerMode::crosshair;
    auto* cross = iconButton(QStringLiteral("assets/svg/cross.svg"), 14, 26, crossActive,
                             commandTooltip(QStringLiteral("crosshair_mode"), QStringLiteral("chart.pointer.crosshair")),
                             [this] { m_pointerMode.set(ChartPointerMode::crosshair); },
                             crossActive ? std::optional<QColor>(Qt::white) : std::nullopt, crossActive);
    cross->setObjectName(QStringLiteral("chart-tools-crosshair"));
    row->addWidget(cross);
    row->addWidget(new Divider);

    // 3: the drawing tool groups.
    const auto& groups = drawingToolGroups();
    // Separators depend on the group id, not the position. With line, fib, shape and text this
    // gives line, gap, fib, divider, shape, gap, text, divider. A group without tools loses its
    // gap, but the divider after fib or text stays, so the sections remain apart.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        QWidget* group = buildToolGroup(groups[i]);
        if (group)
            row->addWidget(group);
        if (groups[i].id == QLatin1String("fib") || groups[i].id == QLatin1String("text"))
            row->addWidget(new Divider);
        else if (group)
            row->addWidget(gap(10));
    }

    // 4: measure and clear.
    if (const ChartDrawingToolMeta* measure = m_table.find(kMeasureToolId)) {
        // Unlike a group tool, measure has no remembered state; its highlight comes from the
        // active tool id alone. The tap leaves the on or off decision to toggleMeasure, which
        // works from the context of that moment.
        const bool active = activeToolIdOf(ctx) == kMeasureToolId;
        auto* b = iconButton(measure->iconAsset, 18, 26, active,
                             commandTooltip(QStringLiteral("measurement_tool"), QStringLiteral("chart.tool.measure")),
                             [this] {
                                 if (auto c = resolveContext())
                                     toggleMeasure(*c, m_table);
                             });
        b->setObjectName(QStringLiteral("chart-tools-measure"));
        row->addWidget(b);
        row->addWidget(gap(10));
    }
    if (const ChartDrawingToolMeta* remove = m_table.find(kRemoveObjectsToolId)) {
        // Passes false for active because clearing is a single action and not a mode, although it
        // has an entry in the tool table like the drawing tools.
        auto* b = iconButton(remove->iconAsset, 16, 26, false,
                             commandTooltip(QStringLiteral("clear_label"), QStringLiteral("chart.drawings.clear")),
                             [this] {
                                 if (auto c = resolveContext())
                                     clearDrawings(*c);
                             });
        b->setObjectName(QStringLiteral("chart-tools-clear"));
        row->addWidget(b);
    }
    row->addWidget(new Divider);

    // 5-6: interval.
    if (QWidget* interval = buildIntervalAction()) {
        // The divider belongs to the control: without it the divider after the clear button would
        // be followed directly by a second one.
        row->addWidget(interval);
        row->addWidget(new Divider);
    }

    // 7-9: zoom, arrange, back to latest.
    const auto withController = [this](void (*fn)(qix::QixChartController&)) {
        // Turns a plain function on the controller into a tap handler that looks up the chart when
        // tapped. fn is a bare function pointer, so the lambdas passed in must not capture
        // anything. Without a chart or controller the tap does nothing.
        return [this, fn] {
            if (auto c = resolveContext(); c && c->chartController)
                fn(*c->chartController);
        };
    };
    auto* zoomIn = iconButton(QStringLiteral("assets/svg/zoom.svg"), 16, 24, false,
                              commandTooltip(QStringLiteral("zoom_in"), QStringLiteral("chart.zoom_in")),
                              withController([](qix::QixChartController& c) { c.zoomIn(); }));
    zoomIn->setObjectName(QStringLiteral("chart-tools-zoom-in"));
    row->addWidget(zoomIn);
    row->addWidget(gap(10));
    auto* zoomOut = iconButton(QStringLiteral("assets/svg/shrink.svg"), 16, 24, false,
                               commandTooltip(QStringLiteral("zoom_out"), QStringLiteral("chart.zoom_out")),
                               withController([](qix::QixChartController& c) { c.zoomOut(); }));
    zoomOut->setObjectName(QStringLiteral("chart-tools-zoom-out"));
    row->addWidget(zoomOut);
    if (ctx && ctx->onArrangeGrid) {
        row->addWidget(gap(10));
        auto* grid = iconButton(QStringLiteral("assets/svg/array.svg"), 16, 24, false,
                                commandTooltip(QStringLiteral("grid_arrange"), QStringLiteral("chart.arrange.grid")),
                                [this] {
                                    if (auto c = resolveContext(); c && c->onArrangeGrid)
                                        c->onArrangeGrid();
                                });
        grid->setObjectName(QStringLiteral("chart-tools-grid-arrange"));
        row->addWidget(grid);
        // Nested on purpose of layout: the column button appears only together with the grid
        // button, so an owner that gives onArrangeColumns without onArrangeGrid gets neither.
        if (ctx->onArrangeColumns) {
            row->addWidget(gap(10));
            auto* columns =
                iconButton(QStringLiteral("assets/svg/column.svg"), 14, 24, false,
                           commandTooltip(QStringLiteral("column_arrange"), QStringLiteral("chart.arrange.column")),
                           [this] {
                               if (auto c = resolveContext(); c && c->onArrangeColumns)
                                   c->onArrangeColumns();
                           });
            columns->setObjectName(QStringLiteral("chart-tools-column-arrange"));
            row->addWidget(columns);
        }
    }
    row->addWidget(gap(10));
    auto* latest =
        iconButton(QStringLiteral("assets/svg/move_beginning.svg"), 18, 24, false,
                   commandTooltip(QStringLiteral("back_to_latest_kline"), QStringLiteral("chart.move_to_latest")),
                   [this] {
                       if (auto c = resolveContext(); c && c->onMoveToLatest)
                           c->onMoveToLatest();
                   });
    latest->setObjectName(QStringLiteral("chart-tools-back-to-latest"));
    row->addWidget(latest);
    row->addWidget(new Divider);

    // 10: auto trading and new order.
    row->addWidget(buildAutoTradingAction());
    row->addWidget(gap(10));
    {
        auto* label = new QWidget;
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* l = rowLayout(label);
        l->addWidget(iconBox(QStringLiteral("assets/svg/new_order.svg"), 16));
        l->addSpacing(5);
        l->addWidget(new TextWidget(QStringLiteral("new_order"), TextStyle{.color = QColor::fromRgba(house::kText)}));
        ButtonWidgetOptions o;
        o.tooltip = commandTooltip(QStringLiteral("new_order"), QStringLiteral("order.create"), true);
        o.hoverBackgroundColor = QColor::fromRgba(kHover);
        o.padding = QMargins(0, 0, 4, 0);
        o.height = 24;
        o.onTap = [this] {
            if (auto c = resolveContext(); c && c->onNewOrder)
                c->onNewOrder();
        };
        auto* b = new ButtonWidget(ButtonWidgetType::child, o, label);
        b->setObjectName(QStringLiteral("chart-tools-new-order"));
        b->setCursor(Qt::PointingHandCursor);
        row->addWidget(b);
    }
    row->addWidget(new Divider);

    // 11: style and indicators.
    if (QWidget* style = buildChartStyleAction()) {
        row->addWidget(style);
        row->addWidget(gap(10));
    }
    if (QWidget* indicators = buildIndicatorsAction()) {
        row->addWidget(indicators);
        row->addWidget(gap(10));
    }

    // 12: refresh.
    {
        auto* label = new QWidget;
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* l = rowLayout(label);
        l->addWidget(iconBox(QStringLiteral("assets/svg/refresh.svg"), 16));
        l->addSpacing(5);
        l->addWidget(new TextWidget(QStringLiteral("refresh"), TextStyle{.color = QColor::fromRgba(house::kText)}));
        ButtonWidgetOptions o;
        o.tooltip = commandTooltip(QStringLiteral("refresh_kline"), QStringLiteral("chart.refresh"));
        o.hoverBackgroundColor = QColor::fromRgba(kHover);
        o.padding = QMargins(0, 0, 4, 0);
        o.height = 24;
        o.onTap = [this] {
            if (auto c = resolveContext(); c && c->onRefresh)
                c->onRefresh();
        };
        auto* b = new ButtonWidget(ButtonWidgetType::child, o, label);
        b->setObjectName(QStringLiteral("chart-tools-refresh"));
        b->setCursor(Qt::PointingHandCursor);
        row->addWidget(b);
    }
    // The scroll area stretches the row to at least its own width. This stretch takes up the
    // surplus, so the controls keep their distances at the left.
    row->addStretch(1);
    return content;
}

// Makes a main button for one tool of the group and a strip that opens the menu of the rest. For
// tools A, B, C with B remembered and a tool of another group active, the button shows B without
// highlight, and a tap switches B on. If C is active, C is shown highlighted and a tap switches it
// off.
QWidget* ChartToolsBarCore::buildToolGroup(const ChartDrawingToolGroup& group)
{
    const QStringList tools = groupToolsInTable(group, m_table);
    if (tools.isEmpty())
        return nullptr;
    const std::optional<ChartToolsBarContext> ctx = resolveContext();
    const QString active = activeToolIdOf(ctx);
    const QString shown = shownGroupTool(tools, active, rememberedToolOf(ctx, group.id));
    const bool isActive = ctx && tools.contains(active);
    // Not null: the tools were filtered by this same table and shown is taken from that list,
    // which is known to hold at least one entry here.
    const ChartDrawingToolMeta* meta = m_table.find(shown);

    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("chart-tool-group-") + group.id);
    host->setProperty("shownTool", shown);
    host->setProperty("active", isActive);
    auto* layout = rowLayout(host);
    const QString groupId = group.id;
    // The handler keeps the tool id this button displays, but compares it with the active tool at
    // tap time. The button therefore acts on the tool the user sees, even if a rebuild is still
    // waiting.
    auto* main = iconButton(meta->iconAsset, 16, 24, isActive, meta->labelKey,
                            [this, shown, groupId] {
                                auto c = resolveContext();
                                if (!c)
                                    return;
                                if (activeToolIdOf(c) == shown)
                                    switchToolOff(*c);
                                else
                                    switchToolOn(*c, m_table, shown, groupId);
                            },
                            std::nullopt, isActive);
    main->setObjectName(host->objectName() + QStringLiteral("-button"));
    layout->addWidget(main);
    layout->addSpacing(3);

    QList<AppDropdownItem> items;
    for (const QString& id : tools) {
        const ChartDrawingToolMeta* m = m_table.find(id);
        const QString icon = m->iconAsset;
        const QString label = m->labelKey;
        // The builder keeps its own copies of the icon path and label, because it runs when the
        // menu shows its entries, long after this loop has ended.
        items << AppDropdownItem{id, label, [icon, label] { return iconLabelRow(icon, 16, 10, label); }};
    }
    auto* more = moreButton(
        std::move(items), 200,
        [this, groupId](const QVariant& value) {
            const QString id = value.toString();
            auto c = resolveContext();
            // Nothing happens for an empty value, a missing chart or an id the table lacks.
            // Choosing from the menu switches the tool on, also when it is the active one already;
            // switching off is left to the main button.
            if (id.isEmpty() || !c || !m_table.contains(id))
                return;
            switchToolOn(*c, m_table, id, groupId);
        },
        QSizeF(13, 26), false);
    more->setObjectName(host->objectName() + QStringLiteral("-more"));
    layout->addWidget(more);
    return host;
}

// Needs both a getter and a change callback; without either there is no control. With no interval
// options the label alone is returned, without menu or tooltip.
QWidget* ChartToolsBarCore::buildIntervalAction()
{
    const std::optional<ChartToolsBarContext> ctx = resolveContext();
    if (!ctx || !ctx->getInterval || !ctx->onIntervalChanged)
        return nullptr;
    auto* config = tryFind<ConfigService>();
    // Falls back in steps: the chart's own interval, then the configured default, then "15m" when
    // there is no config service.
    const QString current =
        ctx->getInterval().value_or(config ? config->defaultInterval().value() : QStringLiteral("15m"));

    auto* anchor = new QWidget;
    auto* l = rowLayout(anchor);
    l->addWidget(iconBox(QStringLiteral("assets/svg/time.svg"), 16));
    l->addSpacing(5);
    auto* label = new TextWidget(GeneralUtils::getIntervalName(current),
                                 TextStyle{.color = QColor::fromRgba(house::kText), .fontSize = 12});
    label->setObjectName(QStringLiteral("interval-label"));
    label->setMaxLines(1);
    label->setOverflow(TextOverflow::ellipsis);
    // A fixed width keeps the controls to the right in place when the interval name changes
    // length; a longer name is cut with an ellipsis.
    label->setFixedWidth(30);
    l->addWidget(label);

    const QList<ChartIntervalOption> options = resolveChartIntervalOptions();
    // The pointer mode is part of the name. It stays correct because a mode change rebuilds the
    // row and with it this widget.
    const QString key = QStringLiteral("interval-switch-") + pointerModeName(m_pointerMode.value());
    if (options.isEmpty()) {
        anchor->setObjectName(key);
        return anchor;
    }
    anchor->setCursor(Qt::PointingHandCursor);
    // The shared pointer gives all copies of the callback one common slot, and the QPointer in it
    // turns null when the tooltip is deleted. That null is what tells the closing call to attach a
    // new tooltip, and it makes a repeated delete harmless.
    auto tooltip = std::make_shared<QPointer<AppTooltip>>(AppTooltip::attach(anchor, QStringLiteral("timeframe")));
    auto* dropdown = new AppDropdown(anchor);
    // The tooltip would cover the first entries of the open list: it goes while the list is open.
    dropdown->setOnOpenChanged([anchor, tooltip](bool open) {
        if (open) {
            delete tooltip->data();
        } else if (!*tooltip) {
            *tooltip = AppTooltip::attach(anchor, QStringLiteral("timeframe"));
        }
    });
    dropdown->setObjectName(key);
    dropdown->setMenuWidth(140);
    dropdown->setSearchable(false);
    dropdown->setSelectOnTapDown(m_selectIntervalOnPointerDown);
    QList<AppDropdownItem> items;
    for (const ChartIntervalOption& o : options) {
        // The check mark is fixed for this build, as is the current interval used by the trailing
        // builder below.
        const bool checked = ChartIntervalKey::equals(o.value, current);
        const QString name = o.name;
        items << AppDropdownItem{o.value, name, [checked, name] {
                                     return iconLabelRow(checked ? QStringLiteral("assets/svg/checked.svg")
                                                                 : QStringLiteral("assets/svg/check.svg"),
                                                         16, 6, name, std::nullopt, std::nullopt);
                                 }};
    }
    dropdown->setItems(std::move(items));
    dropdown->setItemTrailingBuilder(
        [this, current](const QVariant& value, bool hovered) -> std::optional<AppDropdownItemTrailing> {
            const QString v = value.toString();
            const auto c = resolveContext();
            if (!c)
                return std::nullopt;
            std::optional<bool> open;
            if (c->isIntervalOpen)
                open = c->isIntervalOpen(v);
            // An answer from isIntervalOpen wins, even when it is false. With "15m" as current
            // interval and an answer of false for "15m" there is no dot; with no callback or no
            // answer the comparison applies and "15m" gets the dot.
            const bool dot = open ? *open : ChartIntervalKey::equals(v, current);
            if (dot) {
                return AppDropdownItemTrailing{[] {
                                                   auto* d = new QWidget;
                                                   d->setObjectName(QStringLiteral("interval-open-dot"));
                                                   d->setFixedSize(6, 6);
                                                   d->setStyleSheet(QStringLiteral(
                                                       "background: #FF5714; border-radius: 3px;"));
                                                   return d;
                                               },
                                               {}};
            }
            // Reached only by entries without a dot, so an interval that counts as open does not
            // offer the new window icon.
            if (hovered && c->onOpenIntervalWindow) {
                return AppDropdownItemTrailing{
                    [] {
                        auto* icon = IconWidget::svg(QStringLiteral("assets/svg/new_window.svg"),
                                                     IconOptions{.size = 12, .color = QColor(Qt::white)});
                        icon->setObjectName(QStringLiteral("interval-new-window"));
                        icon->setCursor(Qt::PointingHandCursor);
                        return static_cast<QWidget*>(icon);
                    },
                    [this, v] {
                        // The list is closed first and the context looked up after that, so the
                        // window opens for the chart that is active once the menu has gone.
                        if (AppDropdown* open = AppDropdown::openDropdown())
                            open->closeMenu();
                        if (auto c2 = resolveContext(); c2 && c2->onOpenIntervalWindow)
                            c2->onOpenIntervalWindow(v);
                    }};
            }
            return std::nullopt;
        });
    dropdown->setOnChanged([this](const QVariant& value) {
        const QString v = value.toString();
        if (v.isEmpty())
            return;
        if (auto c = resolveContext(); c && c->onIntervalChanged)
            c->onIntervalChanged(v);
    });
    return dropdown;
}

// Without the config service the button shows the stopped state and a tap does nothing.
QWidget* ChartToolsBarCore::buildAutoTradingAction()
{
    auto* config = tryFind<ConfigService>();
    const bool enabled = config && config->autoTradingEnabled().value();
    auto* label = new QWidget;
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* l = rowLayout(label);
    l->addWidget(iconBox(enabled ? QStringLiteral("assets/svg/play.svg") : QStringLiteral("assets/svg/stop.svg"), 14));
    l->addSpacing(5);
    l->addWidget(new TextWidget(QStringLiteral("auto_trading"), TextStyle{.color = QColor::fromRgba(house::kText)}));
    ButtonWidgetOptions o;
    o.tooltip = commandTooltip(enabled ? QStringLiteral("auto_trading_enabled") : QStringLiteral("auto_trading_disabled"),
                               QStringLiteral("chart.auto_trading.toggle"));
    o.hoverBackgroundColor = QColor::fromRgba(kHover);
    o.padding = QMargins(0, 0, 4, 0);
    o.height = 24;
    // The opposite of the flag this button shows; the bar is rebuilt whenever the flag changes.
    o.onTap = [enabled] {
        auto* c = tryFind<ConfigService>();
        if (!c)
            return;
        // A coroutine lambda without captures on purpose: the closure is a temporary that is gone
        // when the call returns, while parameters are copied into the coroutine frame and survive
        // the co_await. A capture used after that point would dangle.
        [](ConfigService* config, bool next) -> QCoro::Task<void> {
            try {
                // Nobody awaits the returned task, so a failed save has to be caught and logged
                // here. The button then goes on showing the old flag, because it follows the
                // config value and not the tap.
                co_await config->updateAutoTradingEnabled(next);
            } catch (...) {
                qWarning().noquote() << "[ChartToolsBar] auto trading not saved:"
                                     << describeException(std::current_exception());
            }
        }(c, !enabled);
    };
    auto* b = new ButtonWidget(ButtonWidgetType::child, o, label);
    b->setObjectName(QStringLiteral("chart-tools-auto-trading"));
    // Not the widget's own "enabled" property: the button must take taps while auto trading is off.
    b->setProperty("autoTradingEnabled", enabled);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QWidget* ChartToolsBarCore::buildChartStyleAction()
{
    const std::optional<ChartToolsBarContext> ctx = resolveContext();
    if (!ctx)
        return nullptr;
    const ChartStyle current = ctx->getChartStyle ? ctx->getChartStyle() : ChartStyle::hollowCandles;
    const QMap<ChartStyle, QString> icons = resolveChartStyleIcons();
    auto* anchor = iconBox(icons.value(current, kDefaultChartStyleIcon), 16);
    // iconBox lets the mouse through. As the anchor of a dropdown this box must receive hover and
    // presses itself, or the menu and the tooltip would not react.
    anchor->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    anchor->setCursor(Qt::PointingHandCursor);
    anchor->setProperty("chartStyle", enumName(current));
    AppTooltip::attach(anchor, enumName(current));
    auto* dropdown = new AppDropdown(anchor);
    dropdown->setObjectName(QStringLiteral("chart-style-") + pointerModeName(m_pointerMode.value()));
    dropdown->setMenuWidth(160);
    dropdown->setSearchable(false);
    QList<AppDropdownItem> items;
    for (ChartStyle s : offeredChartStyles()) {
        const QString icon = icons.value(s, kDefaultChartStyleIcon);
        const QString name = enumName(s);
        items << AppDropdownItem{int(s), name, [icon, name] { return iconLabelRow(icon, 16, 6, name); }};
    }
    dropdown->setItems(std::move(items));
    dropdown->setOnChanged([this](const QVariant& value) {
        // An invalid QVariant becomes 0 in toInt and would be taken for the style with that
        // number. The check is on validity and not on zero, because 0 may be a real style.
        if (!value.isValid())
            return;
        if (auto c = resolveContext(); c && c->onChartStyleChanged)
            c->onChartStyleChanged(static_cast<ChartStyle>(value.toInt()));
    });
    return dropdown;
}

// The hook is looked up when tapped, so a row built before setHooks still opens the window. The
// toggle callback is passed on even when empty.
QWidget* ChartToolsBarCore::buildIndicatorsAction()
{
    const std::optional<ChartToolsBarContext> ctx = resolveContext();
    if (!ctx)
        return nullptr;
    auto* b = iconButton(QStringLiteral("assets/svg/indicators.svg"), 16, 24, false,
                         commandTooltip(QStringLiteral("indicator"), QStringLiteral("chart.indicators")), [this] {
                             auto c = resolveContext();
                             if (!c || !hooks().showIndicatorsWindow)
                                 return;
                             hooks().showIndicatorsWindow(this, c->indicators, c->onToggleIndicator);
                         });
    b->setObjectName(QStringLiteral("chart-indicators-") + pointerModeName(m_pointerMode.value()));
    return b;
}

// ---- the home bar ----

ChartToolsBar::ChartToolsBar(Rx<ChartPointerMode>& pointerMode, Links links, QWidget* parent)
    : QWidget(parent)
    , m_links(std::move(links))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The resolver reads m_links through this, and boardSignals is taken from m_links too, because
    // the links parameter has already been moved from. The core is a child of this bar.
    m_core = new ChartToolsBarCore(
        pointerMode,
        [this]() -> std::optional<ChartToolsBarContext> {
            ChartWindowModel* m = m_links.resolveActiveWindow ? m_links.resolveActiveWindow() : nullptr;
            return resolveHomeContext(m, m_links);
        },
        false, m_links.boardSignals, this);
    layout->addWidget(m_core);
    m_core->rebuild();
}

// Maps a window model to the bar's context. The raw pointers point into the model and hold only as
// long as it lives, so a context is meant to be resolved, used and dropped. The callbacks hold a
// QPointer instead and turn into no-ops, or return a fallback, once the model is destroyed.
std::optional<ChartToolsBarContext> ChartToolsBar::resolveHomeContext(ChartWindowModel* m, const Links& links)
{
    if (!m || m->isDisposed())
        return std::nullopt;
    QPointer<ChartWindowModel> model(m);
    ChartToolsBarContext c;
    c.activeToolId = &m->activeToolId();
    c.lastToolByGroup = &m->lastToolByGroup();
    c.chartController = m->chartController();
    c.drawingController = m->drawingController();
    c.indicators = &m->indicators();
    c.getChartStyle = [model] { return model ? model->klineStyle().value() : ChartStyle::hollowCandles; };
    c.onChartStyleChanged = [model](ChartStyle style) {
        if (!model)
            return;
        qix::QixChartStyle::Changes changes;
        // The app style and the renderer style are separate enums matched by name. A name the
        // renderer does not know draws as hollow candles, while klineStyle below still stores the
        // style that was chosen.
        changes.chartStyle = qix::chartStyleFromName(enumName(style)).value_or(qix::ChartStyle::hollowCandles);
        model->setChartStyle(model->chartStyle().copyWith(changes));
        // This is the notifier listed in watched, so setting it also schedules the rebuild that
        // gives the style button its new icon.
        model->klineStyle().set(style);
        model->klines().refresh();
    };
    // The link is copied into the callback, as links is just a reference parameter and may be gone
    // when the callback runs. The other callbacks that use a link do the same.
    c.onRefresh = [model, refresh = links.onRefreshChart] {
        if (model && refresh)
            refresh(model);
    };
    c.onNewOrder = [model] {
        const auto& env = ChartCommandHandlers::environment();
        const auto& modelHooks = ChartWindowModel::hooks();
        // The order dialog needs an owner object. If the hook is unset or returns null, the
        // request is not made at all.
        QObject* where = modelHooks.currentDialogContext ? modelHooks.currentDialogContext() : nullptr;
        if (!model || !env.showCreateOrder || !where)
            return;
        CreateOrderRequest request;
        request.mode = model->mode();
        request.prefix = model->prefix();
        request.suffix = model->suffix();
        request.symbol = model->symbol();
        request.marketType = model->marketType();
        // Both prices start from the same last price at the moment of the tap.
        request.referencePrice = model->lastPrice();
        request.livePrice = model->lastPrice();
        CommandContext context;
        context.context = where;
        env.showCreateOrder(context, request);
    };
    c.onMoveToLatest = [model] {
        if (!model || !model->chartController())
            return;
        model->chartController()->resetToEnd();
        model->refreshMountedBlueprintVisualScene();
    };
    c.getInterval = [model]() -> std::optional<QString> {
        if (!model)
            return std::nullopt;
        return model->interval();
    };
    // Set even when the link is empty, so a home chart still gets its interval control; choosing
    // an entry then has no effect.
    c.onIntervalChanged = [model, fn = links.onChartIntervalChanged](const QString& v) {
        if (model && fn)
            fn(model, v);
    };
    // Left empty without a link, because the bar tests this callback to decide whether the new
    // window icon is offered. A wrapper set in any case would show an icon that does nothing.
    if (links.onOpenChartAtInterval)
        c.onOpenIntervalWindow = [model, fn = links.onOpenChartAtInterval](const QString& v) {
            if (model)
                fn(model, v);
        };
    if (links.isChartIntervalOpen)
        c.isIntervalOpen = [model, fn = links.isChartIntervalOpen](const QString& v) -> std::optional<bool> {
            // No answer is different from false: it makes the bar compare the entry with the
            // current interval instead.
            if (!model)
                return std::nullopt;
            return fn(model, v);
        };
    // Copied as they are, so an empty link stays empty and its button is left out of the row.
    c.onArrangeGrid = links.onArrangeGrid;
    c.onArrangeColumns = links.onArrangeColumns;
    if (links.toggleChartIndicator)
        c.onToggleIndicator = [model, fn = links.toggleChartIndicator](const ChartIndicatorOption& option) {
            if (model)
                fn(model, option);
        };
    // getChartStyle reads this value, so the bar has to follow it. The two tool observables need
    // no entry here, as resolveWatchedContext watches them by itself.
    c.watched = {m->klineStyle().notifier()};
    return c;
}

} // namespace morvi
