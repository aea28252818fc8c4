/*
 * Builds the strip of commands above the blueprint canvas, keeps it in step with the editor and
 * canvas controllers, and carries the create and save flows its buttons start. Items are plain
 * data holders: a spec says what to draw and what to run, and the toolbar's refresh() copies each
 * affected spec, changes it and sets it again whenever a watched controller value changes. Clicks
 * and shortcut handlers call the same controllers, mostly through detached coroutines that hold
 * widgets by QPointer, because a widget may go while they wait. After a successful save one
 * short-lived notice is shown over the canvas.
 */
#include "pages/blueprint/blueprint_canvas_toolbar.h"
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "blueprint_app/editor/blueprint_canvas_controller.h"
#include "blueprint_app/editor/blueprint_controller.h"
#include "common/i18n/translation.h"
#include "common/shortcuts/shortcut_bridges.h"
#include "common/shortcuts/shortcut_definition.h"
#include "common/shortcuts/shortcut_hint_service.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_tooltip.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/input_widget.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/blueprint/blueprint_canvas_view.h"
#include "pages/window/chart_window/detached_task.h"

namespace morvi {

namespace {

// Marks the active choice: the chosen connection mode, the board command while its create mode is
// on, and the icon of the save notice.
constexpr QRgb kAccent = 0xFFFF5714;
constexpr QRgb kIdleText = 0xFFB2B2B2;
constexpr QRgb kCaption = 0xFF808080;
// Execution buttons have this fixed height whatever the font; other items take theirs from the
// font and icon size.
constexpr int kExecutionHeight = 26;
constexpr int kExecutionPadding = 15;
// Used by both sizeHint() and paintEvent() of the item, and as the space around the connection
// mode caption.
constexpr int kIconGap = 8;
// Between neighbouring commands.
constexpr int kGap = 20;

// Looked up on each call, so nothing here holds a reference to the controller from one call to the
// next.
BlueprintController& editor()
{
    return find<BlueprintController>();
}

BlueprintCanvasController& canvasController()
{
    return find<BlueprintCanvasController>();
}

QString toolbarTooltip(const QString& labelKey, const QString& commandId)
{
    return ShortcutHintService::commandTooltip(labelKey, commandId, QList<ShortcutScope>{ShortcutScopes::blueprintToolbar()});
}

// Either kind of replay counts: both turn the backtest button into a stop button and make the
// debug button untappable.
bool replayRunning()
{
    return editor().isBacktestRunning.value() || editor().isDebugReplayRunning.value();
}

// Wheel turns scroll the group sideways.
class SidewaysScrollArea final : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;

protected:
    // Takes the axis that turned further, the vertical one on a tie, and moves the bar by half of
    // it. A wheel step of -120 adds 60 to the bar's value, so turning down moves towards the right
    // end; the bar clamps the value at its ends.
    void wheelEvent(QWheelEvent* event) override
    {
        const QPoint d = event->angleDelta();
        const int move = std::abs(d.y()) >= std::abs(d.x()) ? d.y() : d.x();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - move / 2);
        // Accepted even at the end of the range, so the turn does not go on to a parent widget.
        event->accept();
    }
};

// The breadcrumb chip's frame.
class BreadcrumbChip final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor::fromRgba(0xFF303030));
        p.setBrush(QColor::fromRgba(0xFF222222));
        // The half pixel inset puts the one pixel pen in the middle of a pixel, which keeps the
        // border sharp and inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

class ToolbarSeparator final : public QWidget
{
public:
    explicit ToolbarSeparator(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        // The margins are part of the widget: 12 + 2 + 12 makes it 26 wide, and the line is
        // painted from x = 12. A row therefore adds no spacing of its own around a separator.
        setFixedSize(12 + 2 + 12, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = QColor::fromRgba(0xFF222222);
        c.setAlphaF(0.7);
        p.fillRect(QRectF(12, 0, 1.5, 20), c);
    }
};

// Rounds to whole percent: a zoom of 1.256 reads "126%".
QString zoomText()
{
    return QString::number(qRound(editor().state.canvasZoom.value() * 100)) + u'%';
}

} // namespace

// ---- item ---------------------------------------------------------------------------------------------------------

BlueprintToolbarItem::BlueprintToolbarItem(Spec spec, QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    setSpec(std::move(spec));
}

// May be called any number of times on a living item. The icon widget is made by the first spec
// that names an icon and then reused; a spec without one only hides it. Whether the item is
// tappable is not part of the spec and survives the change.
void BlueprintToolbarItem::setSpec(Spec spec)
{
    m_spec = std::move(spec);
    if (!m_spec.icon.isEmpty()) {
        IconOptions options;
        options.size = m_spec.iconSize;
        if (m_spec.iconColor)
            options.color = QColor::fromRgba(*m_spec.iconColor);
        if (!m_icon) {
            m_icon = IconWidget::svg(m_spec.icon, options, this);
            // The icon is a child widget lying over the item, so without this it would take the
            // clicks meant for the item.
            m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        } else {
            m_icon->setName(m_spec.icon);
            m_icon->setIconSize(m_spec.iconSize);
            // Set even when the spec has no colour, so that a colour from an earlier spec does not
            // stay on the reused icon.
            m_icon->setColor(options.color);
        }
        m_icon->show();
    } else if (m_icon) {
        m_icon->hide();
    }
    setCursor(m_spec.onTap && m_tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    refreshTooltip();
    // The size hint follows the label and icon, so the layout has to ask for it again; a new zoom
    // text, for example, may be wider.
    updateGeometry();
    update();
}

// Kept beside the spec because refresh() sets specs far more freely than it blocks an item. An
// unchanged value returns early and causes no repaint.
void BlueprintToolbarItem::setTappable(bool tappable)
{
    if (m_tappable == tappable)
        return;
    m_tappable = tappable;
    setCursor(m_spec.onTap && m_tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QString BlueprintToolbarItem::shownLabel() const
{
    return labelText();
}

// A plain label wins over a key and is shown untranslated, as the zoom percentage needs. With
// neither, the result is empty and the item is an icon alone.
QString BlueprintToolbarItem::labelText() const
{
    if (!m_spec.plainLabel.isEmpty())
        return m_spec.plainLabel;
    return m_spec.labelKey.isEmpty() ? QString() : lookUpText(m_spec.labelKey);
}

// Without a command the text is the key itself, so the comparison at the end sends it through the
// translation too. Only a text that differs from the key, one made for the command, is returned
// unchanged.
QString BlueprintToolbarItem::tooltipText() const
{
    if (m_spec.tooltipKey.isEmpty())
        return {};
    // No binding gives the key, which the bubble shows translated.
    const QString text = m_spec.commandId.isEmpty() ? m_spec.tooltipKey : toolbarTooltip(m_spec.tooltipKey, m_spec.commandId);
    return text == m_spec.tooltipKey ? lookUpText(text) : text;
}

void BlueprintToolbarItem::refreshTooltip()
{
    const QString text = tooltipText();
    if (text.isEmpty()) {
        // Setting the pointer to null after the delete matters: the next text that is not empty
        // then attaches a new tooltip instead of writing to the deleted one.
        delete m_tooltip;
        m_tooltip = nullptr;
        return;
    }
    if (!m_tooltip)
        m_tooltip = AppTooltip::attach(this, text);
    else
        m_tooltip->setMessage(text);
}

// Has to agree with the positions in paintEvent(), or the label is cut off. A 14 pixel icon with a
// 40 pixel label needs 14 + 8 + 40 = 62; an execution button adds 15 on each side and becomes 92
// by 26. The gap is counted only when there is both an icon and a label.
QSize BlueprintToolbarItem::sizeHint() const
{
    QFont f = font();
    f.setPixelSize(qRound(m_spec.labelPointSize));
    const QFontMetrics fm(f);
    const QString label = shownLabel();
    int w = 0;
    if (!m_spec.icon.isEmpty())
        w += qCeil(m_spec.iconSize);
    if (!label.isEmpty())
        w += (w > 0 ? kIconGap : 0) + fm.horizontalAdvance(label);
    if (m_spec.execution)
        return QSize(w + 2 * kExecutionPadding, kExecutionHeight);
    // The icon size counts towards the height even when the spec has no icon.
    return QSize(w, std::max(fm.height(), qCeil(m_spec.iconSize)) + 8);
}

void BlueprintToolbarItem::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_spec.execution) {
        QLinearGradient g(box.topLeft(), box.bottomLeft());
        g.setColorAt(0, QColor::fromRgba(0xFF2F2F2F));
        g.setColorAt(1, QColor::fromRgba(0xFF1F1F1F));
        p.setPen(QColor::fromRgba(m_hovered && m_tappable ? 0xFF555555 : 0xFF3B3B3B));
        p.setBrush(g);
        // The frame of an execution button is drawn in every state; hovering only lightens its
        // border, and only while it is tappable.
        p.drawRoundedRect(box, 4, 4);
    } else if (m_hovered && m_tappable && m_spec.onTap) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 18));
        p.drawRoundedRect(box.adjusted(-2, 0, 2, 0), 4, 4);
    }
    const int left = m_spec.execution ? kExecutionPadding : 0;
    int x = left;
    if (m_icon && !m_spec.icon.isEmpty()) {
        const int s = qCeil(m_spec.iconSize);
        // The icon is placed while painting, so it is centred for whatever height the layout has
        // given the item. An execution button starts its content after the padding, other items at
        // the left edge.
        m_icon->setGeometry(x, (height() - s) / 2, s, s);
        x += s + kIconGap;
    }
    const QString label = shownLabel();
    if (label.isEmpty())
        return;
    QFont f = font();
    f.setPixelSize(qRound(m_spec.labelPointSize));
    p.setFont(f);
    // Execution buttons ignore the spec's label colour, and their text is not dimmed when they
    // cannot be tapped. Other items fade to 60 percent then.
    QColor c = QColor::fromRgba(m_spec.execution ? 0xFFFFFFFF : m_spec.labelColor);
    if (!m_tappable && !m_spec.execution)
        c.setAlphaF(0.6);
    p.setPen(c);
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
}

void BlueprintToolbarItem::mouseReleaseEvent(QMouseEvent* event)
{
    // The action runs on release and only with the pointer still inside, so a press can be called
    // off by dragging away before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_tappable && m_spec.onTap) {
        // The action may rebuild this item's spec.
        auto run = m_spec.onTap;
        run();
        // The base handler would ignore the event and let it go on to the parent; returning here
        // ends it with the item. Nothing of the item is touched after the action has run.
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// The label is looked up when it is painted, so a new language needs only a new tooltip text, a
// new size and a repaint.
void BlueprintToolbarItem::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        refreshTooltip();
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

void BlueprintToolbarItem::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    // The binding may have changed since it was built.
    refreshTooltip();
    update();
    QWidget::enterEvent(event);
}

void BlueprintToolbarItem::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

// ---- toolbar ------------------------------------------------------------------------------------------------------

BlueprintCanvasToolbar::BacktestFace BlueprintCanvasToolbar::backtestFace(bool paused, bool launching, bool running)
{
    // Paused is tested first, because a replay can be paused and running at once: paused and
    // running together give the paused face, whose button resumes. Launching already counts as
    // running, so the button offers to stop from the moment of the launch.
    if (paused)
        return BacktestFace::paused;
    if (launching || running)
        return BacktestFace::running;
    return BacktestFace::idle;
}

// Lays out the items with their fixed parts only. What depends on state is left to the refresh()
// at the end, which needs all the named items to exist, so it has to stay last.
BlueprintCanvasToolbar::BlueprintCanvasToolbar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("blueprint_canvas_toolbar"));
    setFixedHeight(36);
    auto* layout = new QHBoxLayout(this);
    // The one pixel at the bottom keeps the children off the row in which paintEvent() draws the
    // dividing line.
    layout->setContentsMargins(8, 0, 8, 1);
    layout->setSpacing(12);

    m_scroll = new SidewaysScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("blueprint_toolbar_scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A thin bar under the group shows that more controls lie beside the visible ones (a narrow canvas, a
    // large pixel ratio); the wheel or the bar scrolls to them.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the row grow to the width of the viewport when there is room; the stretch at its end
    // then keeps the commands on the left.
    m_scroll->setWidgetResizable(true);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:horizontal { height: 3px; background: transparent; margin: 0; border: none; }"
        "QScrollBar::handle:horizontal { background: #5C5C5C; min-width: 24px; border-radius: 1px; }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; border: none; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    m_scroll->setWidget(row);
    layout->addWidget(m_scroll, 1);

    // The breadcrumb chip.
    auto* chip = new BreadcrumbChip(row);
    auto* chipLayout = new QHBoxLayout(chip);
    chipLayout->setContentsMargins(8, 4, 8, 4);
    chipLayout->setSpacing(6);
    add(QStringLiteral("breadcrumb_icon"), {.icon = QStringLiteral("home.svg"), .iconSize = 14}, chip);
    add(QStringLiteral("breadcrumb_text"), {.labelKey = QStringLiteral("main_execution_graph"), .labelColor = kCaption}, chip);
    rowLayout->addWidget(chip);
    addSeparator(row);

    auto gap = [rowLayout] { rowLayout->addSpacing(kGap); };
    add(QStringLiteral("new"),
        {.icon = QStringLiteral("bluePrintsNew.svg"), .labelKey = QStringLiteral("new_label"), .tooltipKey = QStringLiteral("new_blueprint"),
         .commandId = QStringLiteral("blueprint.toolbar.new"), .onTap = [this] { showCreateBlueprintDialog(this, QStringLiteral("creating_blueprint")); }},
        row);
    gap();
    // The coroutine lambda captures nothing on purpose: the lambda object is gone after this
    // statement, while the coroutine goes on, so a capture would be read after its end.
    add(QStringLiteral("open"),
        {.icon = QStringLiteral("open_file.svg"), .labelKey = QStringLiteral("open_label"), .tooltipKey = QStringLiteral("open_blueprint"),
         .commandId = QStringLiteral("blueprint.toolbar.open"),
         .onTap = [] { runDetached([]() -> QCoro::Task<void> { co_await editor().importBlueprint(); }()); }},
        row);
    gap();
    add(QStringLiteral("save"),
        {.icon = QStringLiteral("save_file.svg"), .labelKey = QStringLiteral("save"), .tooltipKey = QStringLiteral("save"),
         .commandId = QStringLiteral("blueprint.toolbar.save"), .onTap = [this] { saveActiveBlueprintFromToolbar(this); }},
        row);
    gap();
    add(QStringLiteral("background_board"),
        {.icon = QStringLiteral("background_panel.svg"), .labelKey = QStringLiteral("background_board"),
         .tooltipKey = QStringLiteral("background_board"), .commandId = QStringLiteral("blueprint.toolbar.background_board.toggle"),
         .onTap = [] { canvasController().toggleCanvasGroupCreateMode(); }},
        row);
    addSeparator(row);
    // All three zoom commands go through stepZoom(), here and in the shortcut handlers, so a click
    // and a key take the same path.
    add(QStringLiteral("zoom_in"),
        {.icon = QStringLiteral("zoom.svg"), .iconSize = 15, .tooltipKey = QStringLiteral("zoom_in"),
         .commandId = QStringLiteral("blueprint.toolbar.zoom_in"), .onTap = [] { BlueprintCanvasView::stepZoom([] { canvasController().zoomIn(); }); }},
        row);
    gap();
    // The reset tooltip is shown as written in every language.
    add(QStringLiteral("zoom_reset"),
        {.plainLabel = zoomText(), .tooltipKey = QStringLiteral("重置缩放"), .commandId = QStringLiteral("blueprint.toolbar.zoom_reset"),
         .onTap = [] { BlueprintCanvasView::stepZoom([] { canvasController().resetZoom(); }); }},
        row);
    gap();
    add(QStringLiteral("zoom_out"),
        {.icon = QStringLiteral("shrink.svg"), .tooltipKey = QStringLiteral("zoom_out"),
         .commandId = QStringLiteral("blueprint.toolbar.zoom_out"), .onTap = [] { BlueprintCanvasView::stepZoom([] { canvasController().zoomOut(); }); }},
        row);
    addSeparator(row);
    add(QStringLiteral("mode_icon"), {.icon = QStringLiteral("line_mode.svg"), .iconSize = 14}, row);
    rowLayout->addSpacing(kIconGap);
    add(QStringLiteral("mode_caption"), {.labelKey = QStringLiteral("connection_mode"), .labelColor = kCaption}, row);
    rowLayout->addSpacing(kIconGap);
    using Mode = BlueprintConnectionDisplayMode;
    const std::pair<const char*, Mode> modes[] = {{"connection_display_smart", Mode::smart},
                                                  {"connection_display_all", Mode::all},
                                                  {"connection_display_event_only", Mode::eventOnly},
                                                  {"connection_display_hidden", Mode::hidden}};
    // Each mode's item is named after its label key, and refresh() finds it again by that key. A
    // mode added here needs its pair in the list there as well, or its colour will not follow the
    // choice.
    for (std::size_t i = 0; i < std::size(modes); ++i) {
        // A copy for each turn of the loop, captured by value, so that every item sets its own
        // mode.
        const Mode mode = modes[i].second;
        auto* wrap = new QWidget(row);
        auto* wrapLayout = new QHBoxLayout(wrap);
        wrapLayout->setContentsMargins(6, 4, 6, 4);
        add(QString::fromLatin1(modes[i].first), {.labelKey = QString::fromLatin1(modes[i].first), .onTap = [mode] { editor().setConnectionDisplayMode(mode); }},
            wrap);
        rowLayout->addWidget(wrap);
        if (i + 1 < std::size(modes))
            rowLayout->addSpacing(4);
    }
    rowLayout->addStretch(1);

    // A child of the toolbar, not of the scrolled row, so these buttons stay in place while the
    // commands beside them scroll.
    m_execution = new QWidget(this);
    m_execution->setObjectName(QStringLiteral("blueprint_toolbar_execution"));
    auto* exec = new QHBoxLayout(m_execution);
    exec->setContentsMargins(0, 0, 0, 0);
    exec->setSpacing(10);
    // Starts with no icon, label or action; the refresh() below gives it the face for the current
    // replay state.
    add(QStringLiteral("backtest"), {.execution = true}, m_execution);
    add(QStringLiteral("debug"),
        {.icon = QStringLiteral("breakpoint.svg"), .iconColor = 0xFFED201D, .labelKey = QStringLiteral("debug_window_label"),
         .tooltipKey = QStringLiteral("open_debug_window"), .commandId = QStringLiteral("blueprint.toolbar.debug.open"), .execution = true,
         .onTap = [] { runDetached(canvasController().openQuickDebugWindow()); }},
        m_execution);
    layout->addWidget(m_execution, 0, Qt::AlignVCenter);

    auto& e = editor();
    auto& c = canvasController();
    // Any of these changes leads to a full refresh(). A value newly read there has to be added
    // here, or the toolbar shows it only after something else has changed. With the toolbar as
    // context object the connections end when it is destroyed.
    for (RxNotifier* n : {e.state.canvasZoom.notifier(), e.state.connectionDisplayMode.notifier(), e.state.canvasGroupCreateMode.notifier(),
                          e.state.compositeScopeGroupIds.notifier(), e.state.activeBlueprintId.notifier(), c.isQuickBacktestLaunching.notifier(),
                          c.isQuickDebugLaunching.notifier(), e.isBacktestRunning.notifier(), e.isBacktestPaused.notifier(),
                          e.isDebugReplayRunning.notifier()})
        connect(n, &RxNotifier::changed, this, [this] { refresh(); });
    refresh();
}

// The item belongs to `row` as its Qt parent; m_items keeps only a plain pointer for lookup by
// name. Names should be unique, since item() returns the first match.
BlueprintToolbarItem* BlueprintCanvasToolbar::add(const QString& name, BlueprintToolbarItem::Spec spec, QWidget* row)
{
    auto* item = new BlueprintToolbarItem(std::move(spec), row);
    item->setObjectName(QStringLiteral("blueprint_toolbar_") + name);
    if (row->layout())
        row->layout()->addWidget(item);
    m_items.emplace_back(name, item);
    return item;
}

void BlueprintCanvasToolbar::addSeparator(QWidget* row)
{
    // The row must already have a layout, unlike in add(), which checks for one.
    row->layout()->addWidget(new ToolbarSeparator(row));
}

// Gives null for an unknown name. refresh() uses the result without testing it, so the names there
// have to match those passed to add() in the constructor.
BlueprintToolbarItem* BlueprintCanvasToolbar::item(const QString& name) const
{
    for (const auto& [n, item] : m_items)
        if (n == name)
            return item;
    return nullptr;
}

// Works from the controllers' current values alone, not from what changed, so it can be called at
// any time and any number of times. Each spec is copied from its item first, which keeps the parts
// that are not set here.
void BlueprintCanvasToolbar::refresh()
{
    auto& e = editor();
    auto& c = canvasController();
    const bool inGroup = e.activeCompositeGroup().has_value();
    auto* icon = item(QStringLiteral("breadcrumb_icon"));
    auto spec = icon->spec();
    spec.icon = inGroup ? QStringLiteral("sub_node.svg") : QStringLiteral("home.svg");
    spec.tooltipKey = inGroup ? QStringLiteral("composite_node_label") : QString();
    spec.commandId = inGroup ? QStringLiteral("blueprint.toolbar.group.exit") : QString();
    // The home icon gets an empty function, which also takes away its pointing hand and hover
    // plate, as the item tests the function for both.
    spec.onTap = inGroup ? std::function<void()>([] { editor().exitCanvasGroupView(); }) : std::function<void()>();
    icon->setSpec(spec);
    // Inside a board the exit icon keeps 8 more to the text.
    if (QLayout* chip = icon->parentWidget()->layout(); chip && chip->spacing() != (inGroup ? 8 + 6 : 6))
        chip->setSpacing(inGroup ? 8 + 6 : 6);
    auto* crumb = item(QStringLiteral("breadcrumb_text"));
    spec = crumb->spec();
    // The text follows the same switch as the icon but stays without an action; only the icon
    // leaves the board.
    spec.labelKey = inGroup ? QStringLiteral("composite_node_label") : QStringLiteral("main_execution_graph");
    crumb->setSpec(spec);

    auto* board = item(QStringLiteral("background_board"));
    spec = board->spec();
    spec.labelColor = e.state.canvasGroupCreateMode.value() ? kAccent : kIdleText;
    board->setSpec(spec);

    auto* zoom = item(QStringLiteral("zoom_reset"));
    spec = zoom->spec();
    spec.plainLabel = zoomText();
    zoom->setSpec(spec);

    const auto current = e.state.connectionDisplayMode.value();
    using Mode = BlueprintConnectionDisplayMode;
    // One pass colours all four modes, so the mode chosen before loses its accent in the same
    // refresh in which the new one gets it.
    for (const auto& [key, mode] : {std::pair{"connection_display_smart", Mode::smart}, std::pair{"connection_display_all", Mode::all},
                                    std::pair{"connection_display_event_only", Mode::eventOnly}, std::pair{"connection_display_hidden", Mode::hidden}}) {
        auto* m = item(QString::fromLatin1(key));
        spec = m->spec();
        spec.labelColor = mode == current ? kAccent : kIdleText;
        m->setSpec(spec);
    }

    const bool running = replayRunning();
    auto* backtest = item(QStringLiteral("backtest"));
    spec = backtest->spec();
    spec.iconSize = 14;
    spec.commandId = QStringLiteral("blueprint.toolbar.backtest.toggle");
    // The icon, both texts and the action are set together in every case, since the copied spec
    // still holds those of the last face. Leaving one out would, for example, show a play icon
    // that stops the replay.
    switch (backtestFace(e.isBacktestPaused.value(), c.isQuickBacktestLaunching.value(), running)) {
    case BacktestFace::paused:
        spec.icon = QStringLiteral("play.svg");
        spec.labelKey = QStringLiteral("replay_paused_label");
        spec.tooltipKey = QStringLiteral("play_label");
        spec.onTap = [] { canvasController().resumeQuickBacktestWindow(); };
        break;
    case BacktestFace::running:
        spec.icon = QStringLiteral("stop.svg");
        spec.labelKey = QStringLiteral("backtest_running_action");
        spec.tooltipKey = QStringLiteral("stop_backtest_action");
        // Stopping and opening return coroutines and are run detached; resuming is an ordinary
        // call.
        spec.onTap = [] { runDetached(canvasController().stopQuickBacktestWindow()); };
        break;
    case BacktestFace::idle:
        spec.icon = QStringLiteral("play.svg");
        spec.labelKey = QStringLiteral("start_backtest_action");
        spec.tooltipKey = QStringLiteral("start_backtest_action");
        spec.onTap = [] { runDetached(canvasController().openQuickBacktestWindow()); };
        break;
    }
    backtest->setSpec(spec);

    auto* debug = item(QStringLiteral("debug"));
    spec = debug->spec();
    spec.labelKey = c.isQuickDebugLaunching.value() ? QStringLiteral("opening_label") : QStringLiteral("debug_window_label");
    debug->setSpec(spec);
    // A second debug window cannot be asked for from here while one is opening, nor while a replay
    // runs. Set after the spec, though the order does not matter, as each call works out the
    // cursor from both values.
    debug->setTappable(!c.isQuickDebugLaunching.value() && !running);
    update();
}

void BlueprintCanvasToolbar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF2E2E2E));
    p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(0xFF303030));
}

void BlueprintCanvasToolbar::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        refresh();
    QWidget::changeEvent(event);
}

// ---- save notice --------------------------------------------------------------------------------------------------

namespace {

// The notice leaves 4 pixels free at its left and top, then 10 beside and 8 above the content. The
// same sums stand in the constructor, heightFor() and paintEvent(), so a changed margin has to be
// changed in all three.
class SaveNoticeWidget final : public QWidget
{
public:
    explicit SaveNoticeWidget(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("blueprint_canvas_save_notice"));
        // Clicks pass through to the canvas below, which stays usable while the notice shows.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        auto* icon = IconWidget::svg(QStringLiteral("save_file.svg"), {.size = 16, .color = QColor::fromRgba(kAccent)}, this);
        icon->setGeometry(4 + 10, 4 + 8, 16, 16);
    }

    static QFont titleFont(const QFont& base)
    {
        QFont f = base;
        f.setPixelSize(13);
        f.setWeight(QFont::DemiBold);
        return f;
    }
    static QFont bodyFont(const QFont& base)
    {
        QFont f = base;
        f.setPixelSize(12);
        return f;
    }
    // Measures the wrapped body text at the width paintEvent() will give it. For a width of 320
    // that is 320 - 48 = 272 here, and there 320 - 38 - 10 = 272 as well; if the two differed, the
    // text could wrap into a line with no room.
    int heightFor(int w) const
    {
        const int textWidth = std::max(20, w - 4 - 20 - 16 - 8);
        const QFontMetrics title(titleFont(font()));
        const QFontMetrics body(bodyFont(font()));
        const QRect b = body.boundingRect(QRect(0, 0, textWidth, 1000), Qt::TextWordWrap, lookUpText(QStringLiteral("blueprint_saved_to_workspace")));
        // The wrapped text gets a fifth more than its measured height. With a title 16 high and a
        // body 15 high this gives 4 + 8 + 16 + 2 + 18 + 8 = 56.
        return 4 + 8 + title.height() + 2 + qCeil(b.height() * 1.2) + 8;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor bg = QColor::fromRgba(0xFF222222);
        bg.setAlphaF(0.92);
        p.setPen(QColor::fromRgba(0xFF303030));
        p.setBrush(bg);
        p.drawRoundedRect(QRectF(4.5, 4.5, width() - 5, height() - 5), 8, 8);
        const int x = 4 + 10 + 16 + 8;
        const int w = width() - x - 10;
        const QFontMetrics title(titleFont(font()));
        p.setFont(titleFont(font()));
        p.setPen(Qt::white);
        p.drawText(QRect(x, 4 + 8, w, title.height()), Qt::AlignLeft | Qt::AlignVCenter, lookUpText(QStringLiteral("save_success")));
        p.setFont(bodyFont(font()));
        p.setPen(QColor(255, 255, 255, 178));
        p.drawText(QRect(x, 4 + 8 + title.height() + 2, w, height()), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                   lookUpText(QStringLiteral("blueprint_saved_to_workspace")));
    }
};

// One entry for the whole program, so one notice at most is tracked at a time. The QPointer
// becomes null by itself when the window holding the notice is destroyed first.
QPointer<QWidget>& noticeEntry()
{
    static QPointer<QWidget> entry;
    return entry;
}

ScopedTimer& noticeTimer()
{
    static ScopedTimer timer;
    return timer;
}

} // namespace

// The height is left at 0 for show() to fill in, since it depends on the width found here. A
// viewport 1000 wide at (200, 80) in a 1280 by 800 window gives left 212, top 88 and width 320, as
// 450 is over the limit; a viewport 500 wide gives 225.
QRect BlueprintCanvasSaveNotice::placement(QPoint viewportTopLeft, int viewportWidth, QSize overlay)
{
    // The inner max keeps the upper bound from falling below 8 in a tiny window; std::clamp is
    // undefined when its bounds are reversed.
    const int left = std::clamp(viewportTopLeft.x() + 12, 8, std::max(8, overlay.width() - 12));
    const int top = std::clamp(viewportTopLeft.y() + 8, 8, std::max(8, overlay.height() - 64));
    const int width = std::clamp(int(viewportWidth * 0.45), 180, 320);
    return QRect(left, top, width, 0);
}

// The old notice goes first, before the viewport is tested, so a call with a null or hidden
// viewport still clears what was shown.
void BlueprintCanvasSaveNotice::show(QWidget* viewport)
{
    hide();
    if (!viewport || !viewport->isVisible() || viewport->width() <= 0)
        return;
    // The notice becomes a child of the top-level window, so the canvas does not clip it; the
    // viewport's corner is mapped into that window for the same reason.
    QWidget* overlay = viewport->window();
    if (!overlay || overlay->width() <= 0)
        return;
    const QRect at = placement(viewport->mapTo(overlay, QPoint(0, 0)), viewport->width(), overlay->size());
    auto* notice = new SaveNoticeWidget(overlay);
    notice->setGeometry(at.x(), at.y(), at.width(), notice->heightFor(at.width()));
    notice->show();
    notice->raise();
    noticeEntry() = notice;
    // Each new notice gets its own two seconds, as the timer is set again with every show().
    noticeTimer() = Clock::singleShot(2000, nullptr, [] { hide(); });
}

// Can be called with nothing shown. The widget disappears at once and is deleted later from the
// event loop; clearing the entry makes current() return null in the meantime.
void BlueprintCanvasSaveNotice::hide()
{
    noticeTimer() = TimerHandle();
    if (QWidget* w = noticeEntry().data()) {
        w->hide();
        w->deleteLater();
    }
    noticeEntry().clear();
}

QWidget* BlueprintCanvasSaveNotice::current()
{
    return noticeEntry().data();
}

// ---- create dialog and shortcuts ----------------------------------------------------------------------------------

void showCreateBlueprintDialog(QWidget* context, std::optional<QString> loadingMessageKey)
{
    QPointer<QWidget> where(context);
    // The pointer and the key are passed as parameters, which are copied into the coroutine's
    // frame. As captures they would end with the temporary lambda at the first suspension.
    runDetached([](QPointer<QWidget> where, std::optional<QString> loadingKey) -> QCoro::Task<void> {
        // The text lives with the dialog's content; what was typed is kept apart so the dialog may go first.
        const QString proposed = lookUpText(QStringLiteral("new_blueprint_default_name"));
        // Shared between the dialog's content and this coroutine, so the name can still be read
        // when the input field is already deleted.
        auto typed = std::make_shared<QString>(proposed);
        AppAlertDialogOptions options;
        options.title = lookUpText(QStringLiteral("new_blueprint"));
        options.width = 360;
        options.content = [typed] {
            auto* box = new QWidget;
            auto* l = new QVBoxLayout(box);
            l->setContentsMargins(14, 16, 14, 8);
            // The controller is a child of the content box and is deleted with it, which also ends
            // the connection that writes into the shared text.
            auto* controller = new InputTextController(*typed, box);
            QObject::connect(controller, &InputTextController::textChanged, box, [typed](const QString& t) { *typed = t; });
            InputWidgetOptions input;
            input.type = InputWidgetType::textBorder;
            input.controller = controller;
            input.hintText = QStringLiteral("enter_blueprint_name");
            l->addWidget(new InputWidget(input));
            return box;
        };
        // No temporaries inside the awaited call.
        const QString noMessage;
        QWidget* context = where.data();
        auto asked = AppAlertDialog::show(context, noMessage, AppAlertType::caution, options);
        const std::optional<bool> confirmed = co_await std::move(asked);
        QString name = typed->trimmed();
        // Declining and leaving without an answer both end here, and nothing is created.
        if (confirmed != std::optional<bool>(true))
            co_return;
        // A blank name takes the proposed one; any other text is taken as typed.
        if (name.isEmpty())
            name = proposed;
        // Without a loading key this stays empty and is passed on as no message.
        std::optional<QString> message;
        if (loadingKey)
            message = lookUpText(*loadingKey);
        co_await editor().createBlueprintWithLoading(name, std::nullopt, message);
    }(where, std::move(loadingMessageKey)));
}

// A null page is allowed: the blueprint is still saved, and only the notice is left out.
void saveActiveBlueprintFromToolbar(QWidget* page)
{
    QPointer<QWidget> where(page);
    runDetached([](QPointer<QWidget> where) -> QCoro::Task<void> {
        const bool ok = co_await editor().saveActiveBlueprintToDisk();
        qDebug().noquote() << "[BlueprintEditor][save] ok=" + QString::number(ok ? 1 : 0);
        // The page may have been closed while the save was running, so it is tested again before
        // its window is used.
        if (!ok || !where)
            co_return;
        // The canvas is found by its object name within the page's window. If there is none,
        // show() gets null and only removes an older notice.
        QWidget* viewport = where->window()->findChild<QWidget*>(QStringLiteral("blueprint_canvas"));
        BlueprintCanvasSaveNotice::show(viewport);
    }(where));
}

// Walks up from the focused widget, because the focus may lie on an inner part of an editor. A
// combo box counts only when its text can be edited; with no focus at all the answer is false.
bool isBlueprintTextEditingFocused()
{
    const QWidget* focused = QApplication::focusWidget();
    for (const QWidget* w = focused; w; w = w->parentWidget()) {
        if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w)
            || qobject_cast<const QAbstractSpinBox*>(w))
            return true;
        if (const auto* combo = qobject_cast<const QComboBox*>(w); combo && combo->isEditable())
            return true;
    }
    return false;
}

namespace {

// Swallows the save key in two cases: repeats while the key is held, so one long press does not
// ask for many saves, and presses while a text field has the focus. A first press elsewhere passes
// on untouched.
class SaveKeyGuard final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // One of the two modifiers is enough and further ones do not matter, so Ctrl+Shift+S
            // is matched as well.
            if (key->key() == Qt::Key_S && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
                && (key->isAutoRepeat() || isBlueprintTextEditingFocused())) {
                key->accept();
                // Returning true stops the event before the watched widget handles it.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// The guard is a child of the area and goes with it. It also sees key presses that a focused child
// has not accepted, as Qt offers those to the parents in turn.
void guardBlueprintSaveKey(QWidget* area)
{
    area->installEventFilter(new SaveKeyGuard(area));
}

// The keys are the command ids used in the item specs, so a tooltip and its shortcut speak of the
// same command. Handlers with nothing to wait for are wrapped by bridgeHandler(); the others
// return their coroutine to the bridge.
void registerBlueprintToolbarShortcutHandlers(QWidget* context)
{
    // The handlers may outlive the page, so they hold it weakly: creating a blueprint does nothing
    // once the page is gone, while saving still saves.
    QPointer<QWidget> where(context);
    ShortcutBridgeHandlers handlers;
    handlers[QStringLiteral("blueprint.toolbar.new")] = bridgeHandler([where] {
        if (where)
            showCreateBlueprintDialog(where, QStringLiteral("creating_blueprint"));
    });
    handlers[QStringLiteral("blueprint.toolbar.open")] = [] { return [] () -> QCoro::Task<void> { co_await editor().importBlueprint(); }(); };
    handlers[QStringLiteral("blueprint.toolbar.save")] = bridgeHandler([where] { saveActiveBlueprintFromToolbar(where); });
    handlers[QStringLiteral("blueprint.toolbar.background_board.toggle")] = bridgeHandler([] { canvasController().toggleCanvasGroupCreateMode(); });
    handlers[QStringLiteral("blueprint.toolbar.zoom_in")] = bridgeHandler([] { BlueprintCanvasView::stepZoom([] { canvasController().zoomIn(); }); });
    handlers[QStringLiteral("blueprint.toolbar.zoom_reset")] = bridgeHandler([] { BlueprintCanvasView::stepZoom([] { canvasController().resetZoom(); }); });
    handlers[QStringLiteral("blueprint.toolbar.zoom_out")] = bridgeHandler([] { BlueprintCanvasView::stepZoom([] { canvasController().zoomOut(); }); });
    handlers[QStringLiteral("blueprint.toolbar.backtest.toggle")] = [] { return canvasController().toggleToolbarBacktest(); };
    handlers[QStringLiteral("blueprint.toolbar.debug.open")] = [] { return canvasController().openToolbarDebugWindow(); };
    handlers[QStringLiteral("blueprint.toolbar.group.exit")] = bridgeHandler([] { editor().exitCanvasGroupView(); });
    BlueprintToolbarShortcutBridge::setHandlers(std::move(handlers));
}

} // namespace morvi
