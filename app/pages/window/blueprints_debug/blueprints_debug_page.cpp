/*
 * Builds the debug window's widgets and keeps them in step with a BluePrintsDebugController. The
 * page's constructor lays out a fixed frame of title bar, toolbar, parameter column, chart with
 * ruler and tab area, connects the controller's notifiers, and lets the rebuild methods fill the
 * frame. Taps and edits go to the controller, whose changed values trigger the matching rebuild.
 * The standalone page turns window arguments into seeds, acquires the controller from the registry
 * and deletes the page before releasing it. Opening a window first closes the debug windows that
 * are already open.
 */
#include "pages/window/blueprints_debug/blueprints_debug_page.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>
#include <QApplication>
#include <QDebug>
#include <QLineEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common/components/chart_space_key_guard.h"
#include "common/components/chart_tool_bar_options.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/utils/general_utils.h"
#include "common/widgets/app_date_picker_chip.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/select_widget.h"
#include "global/service_registry.h"
#include "pages/window/backtest/back_test_widgets.h"
#include "pages/window/backtest/refusing_number_input.h"
#include "pages/window/blueprints_debug/blueprints_debug_panels.h"
#include "pages/window/chart_window/detached_task.h"
#include "widget/qix_chart_widget.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/window_chart_style_bar.h"

namespace morvi {

namespace {

constexpr QRgb kBackground = 0xFF262626;
constexpr QRgb kLine = 0xFF303030;

// The colour is 0xAARRGGBB and the size is in pixels. The colour goes through the palette rather
// than a style sheet, in line with the rule in the page's constructor.
QLabel* text(const QString& s, QRgb color, int size, bool bold = false, QWidget* parent = nullptr)
{
    auto* l = new QLabel(s, parent);
    QFont f = l->font();
    f.setPixelSize(size);
    f.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgba(color));
    l->setPalette(p);
    return l;
}

// Both parts are needed: a plain child widget does not paint its palette's Window colour unless
// autoFillBackground is on.
void fillBackground(QWidget* w, QRgb color)
{
    w->setAutoFillBackground(true);
    QPalette p = w->palette();
    p.setColor(QPalette::Window, QColor::fromRgba(color));
    w->setPalette(p);
}

QWidget* lineWidget(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    fillBackground(line, kLine);
    return line;
}

// Takes the widgets out at once; they are deleted later, as one of them may be handling the tap that rebuilt them.
void clearLayout(QLayout* layout)
{
    // takeAt hands over ownership of the item, so it is deleted here, and that does not delete the
    // widget it wraps. Spacers and stretches have no widget and lose just their item. Widgets
    // inside a nested layout would not be reached; the bars cleared with this add their widgets
    // directly.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Detaching at once means that a search by object name under the bar finds the new
            // button and not the old one still waiting for deletion. Hiding comes first, as a
            // widget without a parent is a window of its own.
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

// Zero and negative times count as unset, so the epoch itself is also shown as "--".
QString formatDateTime(qint64 ms)
{
    return ms <= 0 ? QStringLiteral("--") : GeneralUtils::formatTimestamp(ms, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The second text argument is a translation key, looked up here. The result ignores mouse events
// so that a click on the icon or the words reaches the button it is placed in.
QWidget* iconText(const QString& icon, int iconSize, const QString& key, QWidget* parent = nullptr)
{
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(5);
    h->addWidget(IconWidget::svg(icon, IconOptions{.size = qreal(iconSize)}, w));
    h->addWidget(text(lookUpText(key), 0xFFFFFFFF, 12, false, w));
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
    return w;
}

// A full-height strip over the divider that reports horizontal drags.
class DividerHandle final : public QWidget
{
public:
    DividerHandle(std::function<void(double)> onDrag, QWidget* parent)
        : QWidget(parent)
        , m_onDrag(std::move(onDrag))
    {
        // Without a system background Qt does not erase the strip before painting, so the one
        // pixel divider line below stays visible.
        setCursor(Qt::SplitHCursor);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    // Global coordinates are needed because the handle moves with the divider during the drag. A
    // position relative to the handle would shift along with it and give wrong distances.
    void mousePressEvent(QMouseEvent* e) override { m_last = e->globalPosition().x(); }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!(e->buttons() & Qt::LeftButton))
            return;
        const double x = e->globalPosition().x();
        // Reports the step since the last event, not the distance from the press: moving from x
        // 500 to 503 and then to 501 reports +3 and -2. The receiver has to add the steps up,
        // which the stored panel width does.
        const double delta = x - m_last;
        m_last = x;
        if (delta != 0 && m_onDrag)
            m_onDrag(delta);
    }

private:
    std::function<void(double)> m_onDrag;
    double m_last = 0;
};

// Lays its three children out as the parameters column, the divider and the content, with the handle over them.
class Workspace final : public QWidget
{
public:
    explicit Workspace(std::function<void()> onResize, QWidget* parent)
        : QWidget(parent)
        , m_onResize(std::move(onResize))
    {
    }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        // Places nothing itself. The callback runs the page's placeWorkspace(), which sizes the
        // children by hand, so those children must exist before a resize event is delivered.
        if (m_onResize)
            m_onResize();
    }

private:
    std::function<void()> m_onResize;
};

} // namespace

// ---- page ----

double BluePrintsDebugPage::shownPanelWidth(double stored, double workspaceWidth)
{
    // The column gets at least 180 pixels and leaves 360 for the content plus one for the divider,
    // as long as that is possible. A stored 900 in a workspace of 1000 is shown as 639. At a width
    // of 500 the limit would be 139, so the max raises it to 180 and the content is left with 319.
    // The max also keeps the upper bound from falling below the lower one, for which std::clamp is
    // undefined.
    const double largest = std::max(180.0, workspaceWidth - 1 - 360);
    return std::clamp(stored, 180.0, largest);
}

std::optional<double> BluePrintsDebugPage::resizedPanelWidth(double stored, double delta, double workspaceWidth)
{
    const double largest = std::max(180.0, workspaceWidth - 1 - 360);
    // The step is added to the width on screen, not to the stored one. With 900 stored and 639
    // shown, a drag of -10 gives 629 at once; counted from 900 it would give 890, be clamped back
    // to 639, and the divider would seem stuck.
    const double current = std::clamp(stored, 180.0, largest);
    const double next = std::clamp(current + delta, 180.0, largest);
    // At a limit there is nothing to store: 180 dragged by -5 stays 180. Returning nullopt spares
    // a rebuild of the parameter panel for every further mouse move, and a stored width above the
    // limit survives for when the window grows.
    if (next == current)
        return std::nullopt;
    return next;
}

// Needs a controller whose host and chart controller exist, as both are used below without a test.
// Widgets are made first, then the connections, and last the initial fill, because the rebuild
// methods use nearly all the members created here.
BluePrintsDebugPage::BluePrintsDebugPage(BluePrintsDebugController* controller, std::function<void()> onClose,
                                         QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("blueprints_debug_page"));
    // Backgrounds come from palettes: a style sheet here would be applied to every widget the panels build.
    fillBackground(this, kBackground);
    controller->windowContext = this;
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    WindowChartStyleBar::Options bar;
    // Composed once and captured by value, so the title keeps the symbol the window was opened
    // with when the symbol setting is changed later.
    const QString title = controller->blueprintName() + QStringLiteral(" · ") + controller->initialSymbol();
    bar.titleBuilder = [title](bool focused) { return WindowChartStyleBar::buildTitleText(title, focused); };
    bar.onClose = [this] {
        if (m_onClose)
            m_onClose();
    };
    bar.height = 34;
    m_bar = new WindowChartStyleBar(bar, this);
    v->addWidget(m_bar);

    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("debug_toolbar"));
    m_toolbar->setFixedHeight(44);
    fillBackground(m_toolbar, 0xFF2E2E2E);
    // The layout installs itself on the widget, so no pointer is kept. rebuildToolbar() fetches it
    // with a static_cast to QHBoxLayout, which means the type here and the cast there have to
    // change together; the tab bar works the same way.
    new QHBoxLayout(m_toolbar);
    v->addWidget(m_toolbar);
    v->addWidget(lineWidget(this));

    m_workspace = new Workspace([this] { placeWorkspace(); }, this);
    v->addWidget(m_workspace, 1);
    m_parameters = new QScrollArea(m_workspace);
    m_parameters->setObjectName(QStringLiteral("debug_parameters"));
    static_cast<QScrollArea*>(m_parameters)->setFrameShape(QFrame::NoFrame);
    // The panel inside keeps its own size instead of being stretched. placeWorkspace() sets its
    // width and may make it wider than the column, in which case the area scrolls.
    static_cast<QScrollArea*>(m_parameters)->setWidgetResizable(false);
    fillBackground(m_parameters, kBackground);
    fillBackground(static_cast<QScrollArea*>(m_parameters)->viewport(), kBackground);
    m_divider = new QWidget(m_workspace);
    m_divider->setAutoFillBackground(true);
    QPalette dp = m_divider->palette();
    dp.setColor(QPalette::Window, QColor::fromRgba(kLine));
    m_divider->setPalette(dp);
    m_content = new QWidget(m_workspace);
    m_handle = new DividerHandle(
        [this](double delta) {
            if (!m_controller)
                return;
            if (auto next = resizedPanelWidth(m_controller->parametersPanelWidth.value(), delta, m_workspace->width()))
                m_controller->parametersPanelWidth.set(*next);
        },
        m_workspace);

    auto* cv = new QVBoxLayout(m_content);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(0);
    auto* chartAndRuler = new QWidget(m_content);
    auto* crv = new QVBoxLayout(chartAndRuler);
    crv->setContentsMargins(0, 0, 0, 0);
    crv->setSpacing(0);
    // Holds the loading view, the empty view and, once there are candles, the chart.
    // rebuildChartArea() creates the chart on first need and picks which of the three is in front.
    m_chartStack = new QStackedWidget(chartAndRuler);
    m_chartLoading = new QWidget(m_chartStack);
    {
        auto* lv = new QVBoxLayout(m_chartLoading);
        lv->addStretch(1);
        auto* sym = text(controller->initialSymbol(), 0xFFFF5714, 22, true, m_chartLoading);
        sym->setAlignment(Qt::AlignCenter);
        lv->addWidget(sym);
        auto* loading = text(lookUpText(QStringLiteral("debug_data_loading")), 0xFFFF5714, 13, false, m_chartLoading);
        loading->setAlignment(Qt::AlignCenter);
        lv->addWidget(loading);
        auto* barBox = new QWidget(m_chartLoading);
        barBox->setFixedSize(280, 4);
        auto* lb = new LoadingBar(true);
        lb->attachTo(barBox);
        lv->addWidget(barBox, 0, Qt::AlignHCenter);
        lv->addStretch(1);
    }
    m_chartEmpty = new QWidget(m_chartStack);
    {
        auto* ev = new QVBoxLayout(m_chartEmpty);
        auto* l = text(lookUpText(QStringLiteral("no_debug_chart_data")), 0xFF808080, 13, false, m_chartEmpty);
        l->setObjectName(QStringLiteral("debug_no_chart_data"));
        l->setAlignment(Qt::AlignCenter);
        ev->addWidget(l);
    }
    m_chartStack->addWidget(m_chartLoading);
    m_chartStack->addWidget(m_chartEmpty);
    crv->addWidget(new ChartSpaceKeyGuard(m_chartStack, {}, chartAndRuler), 1);
    m_ruler = new BluePrintsDebugTimelineRuler(controller, chartAndRuler);
    crv->addWidget(m_ruler);
    // Chart with ruler and the tab area share the remaining height 5 to 4. Of 900 free pixels the
    // upper part gets 500 and the lower 400, unless a minimum size prevents it.
    cv->addWidget(chartAndRuler, 5);
    m_tabBar = new QWidget(m_content);
    m_tabBar->setObjectName(QStringLiteral("debug_tab_bar"));
    m_tabBar->setFixedHeight(34);
    fillBackground(m_tabBar, kBackground);
    new QHBoxLayout(m_tabBar);
    cv->addWidget(lineWidget(m_content));
    cv->addWidget(m_tabBar);
    m_tabHost = new QWidget(m_content);
    m_tabHost->setObjectName(QStringLiteral("debug_tab_host"));
    fillBackground(m_tabHost, 0xFF1F1F1F);
    m_tabHostLayout = new QVBoxLayout(m_tabHost);
    m_tabHostLayout->setContentsMargins(10, 8, 10, 8);
    cv->addWidget(m_tabHost, 4);

    auto& host = controller->host();
    auto onToolbar = [this] { rebuildToolbar(); };
    // The page is the context object of these connections, so Qt drops them when it is destroyed,
    // although the host and controller can outlive it.
    for (RxNotifier* n : {controller->debugUiSignal.notifier(), controller->isStarting.notifier(),
                          controller->runningPaused.notifier(), controller->chartStyle.notifier(),
                          host.debugReplayRunning().notifier(), host.backtestRunning().notifier()})
        connect(n, &RxNotifier::changed, this, onToolbar);
    // The rebuild is put off to the event loop because the change often comes from a field in the
    // very panel that gets replaced. Replacing the scroll area's widget deletes the old panel
    // immediately, so a direct call would destroy the field while its handler is still running.
    for (RxNotifier* n : {controller->symbol.notifier(), controller->marketType.notifier(), controller->interval.notifier(),
                          controller->leverage.notifier(), controller->initialCapital.notifier(),
                          controller->feePercent.notifier(), controller->startTimeMs.notifier(),
                          controller->endTimeMs.notifier()})
        connect(n, &RxNotifier::changed, this, [this] { QTimer::singleShot(0, this, [this] { rebuildParameters(); }); });
    // Runs directly, unlike the settings above, as the drag comes from the handle, which is not
    // part of the replaced panel. The rebuild is needed too because the fields have fixed widths
    // that a new geometry alone does not alter.
    connect(controller->parametersPanelWidth.notifier(), &RxNotifier::changed, this, [this] {
        placeWorkspace();
        rebuildParameters();
    });
    for (RxNotifier* n : {controller->chartUiSignal.notifier(), controller->chartStyle.notifier(),
                          host.debugReplayRunning().notifier()})
        connect(n, &RxNotifier::changed, this, [this] { rebuildChartArea(); });
    connect(controller->activeTab.notifier(), &RxNotifier::changed, this, [this] {
        rebuildTabBar();
        rebuildTabContent();
    });
    // Joins several changes into one refresh: if the frame index, the cursor and the UI signal
    // change in one go, the flag lets just the first queue a timer. It is cleared before the
    // refresh runs, so a change made during the refresh queues another pass.
    auto queueData = [this] {
        if (m_tabDataQueued)
            return;
        m_tabDataQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_tabDataQueued = false;
            rebuildTabData();
        });
    };
    for (RxNotifier* n : {controller->debugUiSignal.notifier(), controller->nodeKeyword.notifier(),
                          controller->selectedNodeId.notifier(), controller->currentFrameIndex.notifier(),
                          controller->playbackCursorBar.notifier()})
        connect(n, &RxNotifier::changed, this, queueData);
    connect(host.logRecords().notifier(), &RxNotifier::changed, this, [this, queueData] {
        // The refresh is shared with other signals and runs later, so the reason is remembered
        // here. The flag stays set until rebuildTabData() takes it and hands it to the panel.
        m_logsChanged = true;
        queueData();
    });
    for (RxNotifier* n : {controller->debugUiSignal.notifier(), controller->timelineHoverRatio.notifier()})
        connect(n, &RxNotifier::changed, m_ruler, [this] { m_ruler->update(); });
    connect(controller->chartController(), &QObject::destroyed, m_ruler, [] {});
    // The revision object may be missing, in which case the ruler is repainted by the other
    // signals alone. With it, the ruler is also redrawn when the chart's view changes.
    if (auto* rev = controller->chartController()->viewRevision())
        connect(rev, &qix::QixRevision::changed, m_ruler, [this] { m_ruler->update(); });

    // Notifiers report later changes only, so the starting content has to be built by hand. The
    // chart rebuild also touches m_ruler, which exists by now.
    rebuildToolbar();
    rebuildParameters();
    rebuildChartArea();
    rebuildTabBar();
    rebuildTabContent();
}

BluePrintsDebugPage::~BluePrintsDebugPage() = default;

void BluePrintsDebugPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeWorkspace();
    // A held cursor keeps its place in the chart's new width (a maximise, a restore).
    if (m_controller && !m_controller->isClosedController() && !m_controller->isFollowingRuntime.value())
        m_controller->scheduleChartSync(true);
}

void BluePrintsDebugPage::placeWorkspace()
{
    if (!m_controller)
        return;
    const int w = m_workspace->width();
    const int h = m_workspace->height();
    const double shown = shownPanelWidth(m_controller->parametersPanelWidth.value(), w);
    // With a workspace of 1000 and 180 stored, the column covers x 0 to 179, the divider sits at
    // 180 and the content takes 819 pixels from 181. Rounding once and using pw for all three
    // avoids gaps and overlaps between them.
    const int pw = int(std::round(shown));
    m_parameters->setGeometry(0, 0, pw, h);
    m_divider->setGeometry(pw, 0, 1, h);
    // A workspace narrower than the column plus the divider would give a negative width: 100 - 180
    // - 1 is -81. The content then gets zero.
    m_content->setGeometry(pw + 1, 0, std::max(0, w - pw - 1), h);
    // Centres the six pixel strip on the middle of the divider. For a width of 180 that is 180.5 -
    // 3, cut to 177, so it covers 177 to 182. The clamp keeps the strip inside the workspace at
    // the right edge.
    const int handleLeft = int(std::clamp(shown + 0.5 - 3, 0.0, std::max(0.0, double(w) - 6)));
    m_handle->setGeometry(handleLeft, 0, 6, h);
    // The strip overlaps the column and the content, so it has to stay on top of them to receive
    // the mouse.
    m_handle->raise();
    // The panel is at least as wide as its contents need. If that exceeds the column, the rest is
    // reached by scrolling instead of being squeezed.
    if (auto* inner = static_cast<QScrollArea*>(m_parameters)->widget())
        inner->setFixedWidth(std::max(pw, inner->minimumSizeHint().width()));
}

// Collects the current figures first, then either updates three labels in place or rebuilds the
// row. It runs on each debug UI signal, so the short way out is the usual one while bars advance.
void BluePrintsDebugPage::rebuildToolbar()
{
    BluePrintsDebugController* c = m_controller;
    if (!c || c->isClosedController())
        return;
    const qix::ChartStyle current = c->chartStyle.value().chartStyle;
    const bool running = c->isDebugReplayRunning();
    const bool playing = running && !c->isRunningPaused();
    QString bar = QStringLiteral("--");
    // Three steps of fallback: the displayed bar if it is not negative, else the bar index of the
    // playback frame, else the dashes. Bar 0 is valid and shown as "0".
    if (c->currentPlaybackDisplayBar() >= 0)
        bar = QString::number(c->currentPlaybackDisplayBar());
    else if (const auto* f = c->currentPlaybackFrame())
        bar = QString::number(f->barIndex);
    const QString status = lookUpText(running ? QStringLiteral("replaying_label") : QStringLiteral("idle_label"));
    const QString time = formatDateTime(c->currentPlaybackDisplayTimeMs());
    // A new bar leaves the buttons as they are: only the figures change then.
    const ToolbarShape shape{int(current), running, playing, c->canStartReplay(), c->canStopReplay(),
                             TranslationHost::current().locale()};
    // The shape has to contain everything the buttons depend on, including the locale for their
    // texts. If a button is made to depend on something new, add it to the shape, or the button
    // keeps its old look. The label checks cover the first run, when nothing has been built yet.
    if (m_toolbarShape == shape && m_metricStatus && m_metricBar && m_metricTime) {
        m_metricStatus->setText(status);
        m_metricBar->setText(bar);
        m_metricTime->setText(time);
        return;
    }
    m_toolbarShape = shape;
    auto* layout = static_cast<QHBoxLayout*>(m_toolbar->layout());
    clearLayout(layout);
    layout->setContentsMargins(10, 6, 12, 6);
    layout->setSpacing(6);
    struct StyleButton
    {
        // Two enums are paired by hand: the qix one is compared and sent to the controller, the
        // app's one just supplies the tooltip. A new entry must name the same style in both.
        qix::ChartStyle style;
        ChartStyle appStyle;
        const char* icon;
    };
    for (const StyleButton& s : {StyleButton{qix::ChartStyle::hollowCandles, ChartStyle::hollowCandles, "hollow_candles"},
                                 StyleButton{qix::ChartStyle::bars, ChartStyle::bars, "bars"},
                                 StyleButton{qix::ChartStyle::line, ChartStyle::line, "line"},
                                 StyleButton{qix::ChartStyle::stepLine, ChartStyle::stepLine, "step_line"}}) {
        ButtonWidgetOptions o;
        const bool active = s.style == current;
        o.width = 30;
        o.height = 28;
        o.borderRadius = 4;
        o.border = active;
        o.borderColor = QColor::fromRgba(0xFFFF5714);
        o.backgroundColor = active ? QColor(0xFF, 0x57, 0x14, 26) : QColor(Qt::transparent);
        o.tooltip = resolveChartStyleLabel(s.appStyle);
        // Handlers hold a QPointer by value, so a tap that arrives after the controller is gone
        // finds null and does nothing.
        QPointer<BluePrintsDebugController> ctl(c);
        const qix::ChartStyle style = s.style;
        o.onTap = [ctl, style] {
            if (ctl)
                ctl->changeChartStyle(style);
        };
        auto* icon = IconWidget::svg(QStringLiteral("assets/svg/") + QLatin1String(s.icon) + QStringLiteral(".svg"),
                                     IconOptions{.size = 15});
        auto* b = ButtonWidget::iconButton(icon, o, m_toolbar);
        b->setObjectName(QStringLiteral("debug_style_") + QLatin1String(s.icon));
        layout->addWidget(b);
    }
    auto* sep = new QWidget(m_toolbar);
    sep->setFixedSize(1, 18);
    sep->setAutoFillBackground(true);
    QPalette sp = sep->palette();
    sp.setColor(QPalette::Window, QColor::fromRgba(kLine));
    sep->setPalette(sp);
    layout->addSpacing(4);
    layout->addWidget(sep);
    layout->addSpacing(4);

    QPointer<BluePrintsDebugController> ctl(c);
    // Captures by reference, which is fine for a helper used within this call; the tap handlers
    // outlive it and therefore capture their own pointer by value. A disabled button gets no
    // handler at all, in addition to the isEnabled flag.
    auto addButton = [&](const QString& name, QWidget* content, bool enabled, std::function<void()> tap,
                         const QString& tooltip = {}) {
        ButtonWidgetOptions o;
        o.height = 28;
        o.padding = QMargins(10, 0, 12, 0);
        o.borderRadius = 4;
        o.backgroundColor = QColor::fromRgba(0xFF383838);
        o.isEnabled = enabled;
        o.showDisabledOverlay = false;
        o.tooltip = tooltip;
        if (enabled)
            o.onTap = std::move(tap);
        auto* b = new ButtonWidget(ButtonWidgetType::child, o, content, m_toolbar);
        b->setObjectName(name);
        layout->addWidget(b);
        return b;
    };
    // Stays enabled during a replay even if a new one cannot be started, as it is then the pause
    // and resume button. A paused replay shows the play icon again, since playing requires running
    // and not paused.
    addButton(QStringLiteral("debug_play_button"),
              playing ? iconText(QStringLiteral("assets/svg/pause.svg"), 15, QStringLiteral("pause_label"))
                      : iconText(QStringLiteral("assets/svg/play.svg"), 15, QStringLiteral("start_label")),
              c->canStartReplay() || running, [ctl] {
                  if (ctl)
                      ctl->toggleReplayPlayback();
              });
    // A tap handler cannot await, so the coroutine is handed to runDetached and the handler
    // returns at once. The replay button does the same.
    addButton(QStringLiteral("debug_stop_button"), iconText(QStringLiteral("assets/svg/stop.svg"), 15, QStringLiteral("stop")),
              c->canStopReplay(), [ctl] {
                  if (ctl)
                      runDetached(ctl->stopDebugReplay());
              });
    addButton(QStringLiteral("debug_replay_button"),
              iconText(QStringLiteral("assets/svg/for.svg"), 16, QStringLiteral("replay_or_reload")), c->canStartReplay(),
              [ctl] {
                  if (ctl)
                      runDetached(ctl->startDebugReplay());
              },
              lookUpText(QStringLiteral("replay_or_reload")));
    layout->addStretch(1);
    // Returns the value label so that the next call can change the text without a rebuild. The
    // fixed box widths keep a longer number from shifting the rest of the row.
    auto metric = [&](const QString& name, const QString& label, const QString& value, int width) -> QLabel* {
        auto* box = new QWidget(m_toolbar);
        box->setObjectName(name);
        box->setFixedWidth(width);
        auto* mv = new QVBoxLayout(box);
        mv->setContentsMargins(0, 0, 0, 0);
        mv->setSpacing(1);
        mv->addWidget(text(label, 0xFF808080, 10, false, box));
        auto* val = text(value, 0xFFFFFFFF, 12, true, box);
        val->setObjectName(name + QStringLiteral("_value"));
        mv->addWidget(val);
        layout->addWidget(box);
        return val;
    };
    m_metricStatus = metric(QStringLiteral("debug_metric_status"), lookUpText(QStringLiteral("running_status")), status, 80);
    m_metricBar = metric(QStringLiteral("debug_metric_bar"), lookUpText(QStringLiteral("current_bar")), bar, 80);
    m_metricTime = metric(QStringLiteral("debug_metric_time"), lookUpText(QStringLiteral("current_time")), time, 150);
}

// Throws the whole panel away and builds a new one from the controller's values, so no field has
// to be synchronised on its own. This also lets the market type decide which symbols are listed
// and whether leverage appears.
void BluePrintsDebugPage::rebuildParameters()
{
    BluePrintsDebugController* c = m_controller;
    if (!c || c->isClosedController())
        return;
    auto* area = static_cast<QScrollArea*>(m_parameters);
    // A field being typed in keeps its text: the panel waits for it to lose focus.
    if (QWidget* old = area->widget(); old && old->isAncestorOf(QApplication::focusWidget())) {
        // Tries again after 200 ms, and again after that while the focus remains inside the panel.
        // The rebuild reads the values when it finally runs, so it does not matter how many
        // changes came in between.
        QPointer<BluePrintsDebugPage> self(this);
        QTimer::singleShot(200, this, [self] {
            if (self)
                self->rebuildParameters();
        });
        return;
    }
    // Subtracts the panel's left and right margins of 10 each: a column of 180 gives fields of
    // 160. It uses the clamped width, not the stored one.
    const int chipWidth = std::max(0, int(std::round(shownPanelWidth(c->parametersPanelWidth.value(), m_workspace->width()))) - 20);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("debug_parameters_inner"));
    fillBackground(inner, kBackground);
    auto* v = new QVBoxLayout(inner);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(8);
    QPointer<BluePrintsDebugController> ctl(c);

    auto select = [&](const QString& name, const QString& label, QStringList options, const QString& current,
                      std::function<void(const QString&)> onChanged, std::function<QString(const QString&)> display = {},
                      std::optional<qreal> menuWidth = {}, bool searchable = false, const QString& searchHint = {}) {
        // The current value goes first, then the options without blanks and repeats. With "15m"
        // current and 1m, 5m, 15m offered, the list is 15m, 1m, 5m. A current value that is
        // missing from the options can still be shown as selected this way.
        QStringList choices;
        for (const QString& s : QStringList{current} + options)
            if (!s.trimmed().isEmpty() && !choices.contains(s))
                choices << s;
        QList<AppDropdownItem> items;
        for (const QString& s : choices)
            items.push_back(AppDropdownItem{s, display ? display(s) : s, {}});
        SelectWidgetOptions o;
        o.label = label;
        o.width = chipWidth;
        o.menuWidth = menuWidth;
        o.searchable = searchable;
        o.searchHintText = searchHint;
        o.emptyText = QStringLiteral("no_data");
        o.displayTextOf = [display](const QVariant& v) {
            const QString s = v.toString();
            return s.isEmpty() ? QString() : (display ? display(s) : s);
        };
        // Searches the raw value and not the displayed text, so a list with translated labels
        // would be searched by its untranslated values.
        o.itemSearchTextOf = [](const AppDropdownItem& item) { return item.value.toString(); };
        auto* w = new SelectWidget(
            current.isEmpty() ? QVariant() : QVariant(current), items,
            [onChanged](const QVariant& v) {
                // An empty selection is ignored, so the setting keeps its last value instead of
                // being overwritten with an empty text.
                if (v.isValid() && !v.isNull())
                    onChanged(v.toString());
            },
            o, inner);
        w->setObjectName(name);
        v->addWidget(w);
    };

    // The list comes from the catalog of the current market. Without a config service it holds no
    // more than the current symbol, so the field still works.
    QStringList symbols;
    if (auto* config = tryFind<ConfigService>()) {
        const auto& catalog = c->isFuturesMarket() ? config->futuresSymbolCatalog() : config->spotSymbolCatalog();
        for (const Json& row : catalog.items()) {
            const QString s = JsonRead::str(row, "symbol").trimmed().toUpper();
            if (!s.isEmpty() && !symbols.contains(s))
                symbols << s;
        }
    }
    // The current symbol is added when the catalog lacks it, and before the sort, so it takes its
    // place in the order. select() then moves it to the top of the menu.
    if (!c->effectiveSymbol().isEmpty() && !symbols.contains(c->effectiveSymbol()))
        symbols << c->effectiveSymbol();
    std::sort(symbols.begin(), symbols.end());
    select(QStringLiteral("debug_symbol"), QStringLiteral("trading_pair"), symbols, c->effectiveSymbol(),
           [ctl](const QString& s) {
               if (ctl)
                   ctl->setSymbol(s);
           },
           {}, 220, true, QStringLiteral("search_asset"));
    auto marketLabel = [](const QString& v) {
        // The label is chosen from the trimmed lower-case form, so "Futures " is also recognised.
        // Other values are shown as they are.
        const QString t = v.trimmed().toLower();
        if (t == u"futures")
            return lookUpText(QStringLiteral("futures_label"));
        if (t == u"spot")
            return lookUpText(QStringLiteral("spot_label"));
        return v;
    };
    select(QStringLiteral("debug_market"), QStringLiteral("market_mode"),
           {QStringLiteral("futures"), QStringLiteral("spot")},
           BluePrintsDebugController::normalizeMarketType(c->marketType.value()),
           [ctl](const QString& s) {
               if (ctl)
                   ctl->setMarketType(s);
           },
           marketLabel);
    QStringList intervals;
    for (const QString& s : c->host().executionIntervals())
        if (!s.trimmed().isEmpty())
            intervals << s.trimmed();
    // A standard list is used when the host names no interval, or just blank ones, so the menu is
    // not left empty.
    if (intervals.isEmpty())
        intervals = {QStringLiteral("1m"), QStringLiteral("5m"), QStringLiteral("15m"), QStringLiteral("30m"),
                     QStringLiteral("1h"), QStringLiteral("4h"), QStringLiteral("1d")};
    select(QStringLiteral("debug_interval"), QStringLiteral("timeframe"), intervals, c->interval.value().trimmed(),
           [ctl](const QString& s) {
               if (ctl)
                   ctl->setInterval(s);
           });

    // A typed text that is no number or is out of the controller's range is refused with its reason under
    // the field; nothing is stored then, and an untouched field stores nothing.
    enum class Floor { aboveZero, zeroOrMore };
    auto input = [&](const QString& name, const QString& label, std::function<QString()> shown, const QString& hint,
                     const QString& suffix, Floor floor, std::function<void(double)> commit) {
        InputWidgetOptions o;
        o.type = InputWidgetType::textBorder;
        o.title = label;
        o.hintText = hint;
        o.suffixText = suffix;
        o.suffixTextColor = QColor::fromRgba(0xFF808080);
        o.fontSize = 12;
        o.enableHoverHighlight = true;
        o.inputFormatters = {};
        // An empty result means the number is accepted; otherwise it is the message shown below
        // the field. Zero separates the two floors: it is refused for leverage and capital but
        // allowed for the fee.
        auto bound = [floor](double d, const QString& field) {
            if (floor == Floor::aboveZero && d <= 0)
                return lookUpTextWithParams(QStringLiteral("blueprint_trade_mount_value_above"),
                                            {{QStringLiteral("field"), field}, {QStringLiteral("min"), QStringLiteral("0")}});
            if (floor == Floor::zeroOrMore && d < 0)
                return lookUpTextWithParams(QStringLiteral("blueprint_trade_mount_value_at_least"),
                                            {{QStringLiteral("field"), field}, {QStringLiteral("min"), QStringLiteral("0")}});
            return QString();
        };
        // Must be read before the next statement, which moves the function away. Calling it
        // afterwards would use a moved-from std::function.
        const QString value = shown();
        const RefusingNumberInput field = makeRefusingNumberInput(o, bound, std::move(commit), std::move(shown), inner);
        field.input->setObjectName(name);
        field.input->setFixedWidth(chipWidth);
        field.input->setText(value);
        field.reason->setObjectName(name + QStringLiteral("_reason"));
        field.reason->setFixedWidth(chipWidth);
        v->addWidget(field.input);
        v->addWidget(field.reason);
    };
    // Spot runs show no leverage field, but the stored leverage is left as it is. The text has no
    // decimals, so a stored 12.7 is displayed as 13 without being changed.
    if (c->isFuturesMarket())
        input(QStringLiteral("debug_leverage"), QStringLiteral("leverage_label"),
              [ctl] { return ctl ? QString::number(ctl->leverage.value(), 'f', 0) : QString(); },
              QStringLiteral("leverage_label"), QStringLiteral("x"), Floor::aboveZero, [ctl](double d) {
                  if (ctl)
                      ctl->setLeverage(d);
              });
    input(QStringLiteral("debug_capital"), QStringLiteral("capital"),
          [ctl] { return ctl ? QString::number(ctl->initialCapital.value(), 'f', 2) : QString(); },
          QStringLiteral("enter_capital"), QStringLiteral("USDT"), Floor::aboveZero, [ctl](double d) {
              if (ctl)
                  ctl->setInitialCapital(d);
          });
    input(QStringLiteral("debug_fee"), QStringLiteral("fee"),
          [ctl] { return ctl ? QString::number(ctl->feePercent.value(), 'f', 2) : QString(); },
          QStringLiteral("enter_fee"), QStringLiteral("%"), Floor::zeroOrMore, [ctl](double d) {
              if (ctl)
                  ctl->setFeePercent(d);
          });
    const auto fmt = [](const QDateTime& d) {
        return GeneralUtils::formatTimestamp(d.toMSecsSinceEpoch(), QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    // Days are picked and read in the zone of the app's settings, the zone the chips show them in.
    const QTimeZone zone = BacktestParametersPanel::appTimeZone();
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(c->startTimeMs.value(), zone);
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(c->endTimeMs.value(), zone);
    // The range passed to the chip runs from 2017 to the current end, and the end chip gets the
    // range from the current start to now. Each change of a time rebuilds both, so their limits
    // follow each other.
    auto* startChip = new AppDatePickerChip(QStringLiteral("start_time"), start, QDateTime(QDate(2017, 1, 1), QTime(0, 0), zone),
                                            end, [ctl, zone](const QDateTime& d) {
                                                if (ctl)
                                                    ctl->setDateRange(BacktestParametersPanel::startOfDayMs(d.date(), zone),
                                                                      std::nullopt);
                                            },
                                            fmt, inner);
    startChip->setObjectName(QStringLiteral("debug_start_time"));
    startChip->setFixedWidth(chipWidth);
    v->addWidget(startChip);
    auto* endChip = new AppDatePickerChip(QStringLiteral("end_time"), end, start, QDateTime::currentDateTime().toTimeZone(zone),
                                          [ctl, zone](const QDateTime& d) {
                                              // The end is moved to the end of the picked day
                                              // while the start chip uses the beginning, so
                                              // choosing the same day in both covers the whole day
                                              // rather than an empty span.
                                              if (ctl)
                                                  ctl->setDateRange(std::nullopt,
                                                                    BacktestParametersPanel::endOfDayMs(d.date(), zone));
                                          },
                                          fmt, inner);
    endChip->setObjectName(QStringLiteral("debug_end_time"));
    endChip->setFixedWidth(chipWidth);
    v->addWidget(endChip);
    v->addStretch(1);
    // Needed because the scroll area does not resize its widget: the panel has to get its size
    // from its layout here, or its height would not match the fields.
    inner->adjustSize();
    // Deletes the previous panel at once. That is why setting changes reach this method through a
    // timer and why a focused field postpones it.
    area->setWidget(inner);
    // Gives the new panel its width, which the replaced one had received from an earlier
    // placement.
    placeWorkspace();
}

void BluePrintsDebugPage::rebuildChartArea()
{
    BluePrintsDebugController* c = m_controller;
    if (!c || c->isClosedController())
        return;
    const bool running = c->isDebugReplayRunning();
    // Comes before the emptiness test so that candles applied by this call are shown in the same
    // pass. The size is taken beforehand, and the list is read again below for that reason.
    c->ensureChartFrameAppliedFromBuild(int(c->chartCandles().size()), running);
    // No candles during a replay means they are still expected, so the loading view is shown;
    // otherwise it is the "no data" view. A chart made earlier stays in the stack for later use.
    if (c->chartCandles().isEmpty()) {
        m_chartStack->setCurrentWidget(running ? m_chartLoading : m_chartEmpty);
        return;
    }
    qix::QixChartWidgetParams p;
    p.controller = c->chartController();
    p.data = c->chartCandles();
    p.drawingController = c->drawingController();
    // Reports completion immediately: the candles come from the controller, and the page fetches
    // no older ones when the chart asks for more.
    p.onLoadMore = [](std::function<void()> done) { done(); };
    p.currentPrice = c->currentPrice();
    p.style = c->chartStyle.value();
    p.visualController = c->visualController();
    QPointer<BluePrintsDebugController> ctl(c);
    p.onViewportInteraction = [ctl] {
        if (ctl)
            ctl->onChartViewportInteraction();
    };
    if (auto* config = tryFind<ConfigService>())
        p.showOhlc = config->defaultShowOhlc();
    p.showDepthButton = false;
    p.showTradeButton = false;
    p.symbolName = c->initialSymbol();
    // The chart widget is created once and later gets new parameters, so signals arriving during a
    // replay do not replace it. The parameters are moved in both branches and must not be used
    // after this.
    if (!m_chart) {
        m_chart = new qix::QixChartWidget(std::move(p));
        m_chart->setObjectName(QStringLiteral("debug_chart"));
        m_chartStack->addWidget(m_chart);
    } else {
        m_chart->setParams(std::move(p));
    }
    m_chartStack->setCurrentWidget(m_chart);
    m_ruler->update();
}

void BluePrintsDebugPage::rebuildTabBar()
{
    BluePrintsDebugController* c = m_controller;
    if (!c)
        return;
    auto* layout = static_cast<QHBoxLayout*>(m_tabBar->layout());
    // Reached straight from a tap on a tab button, by way of the activeTab change. The deferred
    // deletion in clearLayout() keeps that button alive until its handler has returned.
    clearLayout(layout);
    layout->setContentsMargins(10, 3, 10, 3);
    layout->setSpacing(4);
    QPointer<BluePrintsDebugController> ctl(c);
    for (const auto& [tab, key] : debugPanelTabs()) {
        const bool active = tab == c->activeTab.value();
        ButtonWidgetOptions o;
        o.height = 28;
        o.padding = QMargins(14, 0, 14, 0);
        o.borderRadius = 4;
        o.border = active;
        o.borderColor = QColor::fromRgba(0xFFFF5714);
        o.backgroundColor = active ? QColor::fromRgba(0xFF3A2A22) : QColor(Qt::transparent);
        const BluePrintsDebugPanelTab t = tab;
        o.onTap = [ctl, t] {
            if (ctl)
                ctl->setActiveTab(t);
        };
        auto* label = text(lookUpText(key), active ? 0xFFFFFFFF : 0xFF808080, 12, true);
        // The label lies over the button, so it lets clicks through to it.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* b = new ButtonWidget(ButtonWidgetType::child, o, label, m_tabBar);
        b->setObjectName(QStringLiteral("debug_tab_") + debugPanelTabName(tab));
        layout->addWidget(b);
    }
    layout->addStretch(1);
}

// Replaces the panel when the tab changes, whereas new data for the same tab goes through
// rebuildTabData() and keeps the panel in place.
void BluePrintsDebugPage::rebuildTabContent()
{
    BluePrintsDebugController* c = m_controller;
    if (!c)
        return;
    if (m_tabPanel) {
        m_tabHostLayout->removeWidget(m_tabPanel);
        m_tabPanel->hide();
        m_tabPanel->setParent(nullptr);
        m_tabPanel->deleteLater();
    }
    // These point into the panel just discarded. Clearing m_tabData makes rebuildTabData() build
    // new content instead of refreshing the old one, and a null m_nodeCount tells it that the tab
    // has no counter.
    m_tabData = nullptr;
    m_searchField = nullptr;
    m_nodeCount = nullptr;
    m_tabPanel = new QWidget(m_tabHost);
    m_tabPanel->setObjectName(QStringLiteral("debug_panel_") + debugPanelTabName(c->activeTab.value()));
    auto* v = new QVBoxLayout(m_tabPanel);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    // The search field sits in a header beside the data and not inside it. Typing changes the
    // keyword and refreshes the data, so the field keeps its text, focus and caret.
    if (c->activeTab.value() == BluePrintsDebugPanelTab::nodeFlow) {
        auto* header = new QWidget(m_tabPanel);
        auto* h = new QHBoxLayout(header);
        h->setContentsMargins(0, 0, 0, 0);
        QPointer<BluePrintsDebugController> ctl(c);
        InputWidgetOptions o;
        o.type = InputWidgetType::textBorder;
        o.hintText = QStringLiteral("search_node_name_id_schema");
        o.fontSize = 12;
        o.contentPadding = QMargins(8, 6, 8, 6);
        o.onChanged = [ctl](const QString& t) {
            if (ctl)
                ctl->setNodeKeyword(t);
        };
        auto* search = new InputWidget(o, header);
        search->setObjectName(QStringLiteral("debug_node_search"));
        search->setFixedWidth(320);
        m_searchField = search;
        h->addWidget(search);
        h->addStretch(1);
        m_nodeCount = text(QString(), 0xFF808080, 12, false, header);
        m_nodeCount->setObjectName(QStringLiteral("debug_node_count"));
        h->addWidget(m_nodeCount);
        v->addWidget(header);
    }
    m_tabHostLayout->addWidget(m_tabPanel);
    rebuildTabData();
}

void BluePrintsDebugPage::rebuildTabData()
{
    BluePrintsDebugController* c = m_controller;
    if (!c || c->isClosedController() || !m_tabPanel)
        return;
    // Reads and clears the flag in one step, after the early return. If the panel is not ready
    // yet, the note about new logs is kept for the next call.
    const bool logsChanged = std::exchange(m_logsChanged, false);
    // Existing content is refreshed in place; it is built anew just after a tab change has cleared
    // the pointer.
    if (m_tabData) {
        m_tabData->refresh(*c, logsChanged);
    } else {
        m_tabData = buildDebugPanelData(*c, m_tabPanel);
        static_cast<QVBoxLayout*>(m_tabPanel->layout())->addWidget(m_tabData, 1);
    }
    if (m_nodeCount)
        m_nodeCount->setText(lookUpTextWithParams(QStringLiteral("node_count_label"),
                                                  {{QStringLiteral("count"), QString::number(c->filteredNodeTraces().size())}}));
}

// ---- standalone page ----

BluePrintsDebugSeeds BluePrintsDebugStandalonePage::seedsFromArguments(const QVariantMap& a, bool* autoStart)
{
    // The default applies to a missing key or an invalid value, not to blank text. Without
    // "interval" the result is "15m", but an interval of two spaces gives an empty string.
    auto str = [&a](const char* key, const QString& def = {}) {
        const QVariant v = a.value(QString::fromLatin1(key));
        const QString t = v.isValid() && !v.isNull() ? v.toString().trimmed() : QString();
        return a.contains(QString::fromLatin1(key)) && v.isValid() ? t : def;
    };
    // Accepts whatever QVariant can turn into a double, so the text "25" gives 25. Text such as
    // "abc", infinity and NaN give the default, which keeps the integer conversions below from
    // receiving a non-finite number.
    auto num = [&a](const char* key, double def) {
        const QVariant v = a.value(QString::fromLatin1(key));
        bool ok = false;
        const double d = v.toDouble(&ok);
        return v.isValid() && ok && std::isfinite(d) ? d : def;
    };
    BluePrintsDebugSeeds s;
    s.blueprintId = str("blueprintId");
    s.blueprintName = str("blueprintName");
    s.symbol = str("symbol").toUpper();
    s.marketType = str("marketType", QStringLiteral("futures"));
    s.contractMode = str("contractMode");
    s.interval = str("interval", QStringLiteral("15m"));
    // Passing through double loses nothing for times in milliseconds: 1700000000000 is far below
    // 2^53, up to which whole numbers are exact.
    s.startTimeMs = qint64(num("startTimeMs", 0));
    s.endTimeMs = qint64(num("endTimeMs", 0));
    s.initialCapital = num("initialCapital", 1000);
    s.leverage = num("leverage", 10);
    if (autoStart) {
        // Only a real boolean true switches it on; the number 1 or the text "true" leaves it off.
        // buildOpenRequest() stores a bool, which matches this.
        const QVariant v = a.value(QStringLiteral("autoStart"));
        *autoStart = v.typeId() == QMetaType::Bool && v.toBool();
    }
    return s;
}

BluePrintsDebugStandalonePage::BluePrintsDebugStandalonePage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("blueprints_debug_standalone_page"));
    fillBackground(this, kBackground);
    m_seeds = seedsFromArguments(entry.arguments(), &m_autoStart);
    const QString windowId = entry.id();
    // Captures the id and not the page, so the handler does not depend on this object. It is used
    // for both the error view and the normal page.
    auto close = [windowId] {
        if (auto* manager = tryFind<AppWindowManagerService>())
            runDetached(manager->closeWindow(windowId));
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A blueprint id and a symbol are the minimum. Without them a title bar that can still close
    // the window and a message are shown, and m_tag stays empty, which tells the destructor that
    // no controller was acquired.
    if (m_seeds.blueprintId.isEmpty() || m_seeds.symbol.isEmpty()) {
        const QString title = entry.title().trimmed().isEmpty() ? lookUpText(QStringLiteral("blueprint_debug")) : entry.title();
        WindowChartStyleBar::Options bar;
        bar.titleBuilder = [title](bool focused) { return WindowChartStyleBar::buildTitleText(title, focused); };
        bar.onClose = close;
        bar.height = 34;
        layout->addWidget(new WindowChartStyleBar(bar, this));
        auto* msg = text(lookUpText(QStringLiteral("blueprint_debug_window_invalid_params")), 0xFF808080, 13, false, this);
        msg->setObjectName(QStringLiteral("debug_invalid_params"));
        msg->setAlignment(Qt::AlignCenter);
        layout->addWidget(msg, 1);
        return;
    }
    // Derived from the window id, so separate windows use separate tags. The same tag must be used
    // for acquire and release.
    m_tag = controllerTag(windowId);
    const BluePrintsDebugSeeds seeds = m_seeds;
    m_controller = &ServiceRegistry::instance().acquire<BluePrintsDebugController>(
        m_tag, [seeds] { return std::make_unique<BluePrintsDebugController>(seeds); });
    m_page = new BluePrintsDebugPage(m_controller, close, this);
    layout->addWidget(m_page, 1);
    // Requested after the page has been built, so its connections are in place before the start
    // causes changes.
    if (m_autoStart)
        m_controller->requestAutoStart();
}

BluePrintsDebugStandalonePage::~BluePrintsDebugStandalonePage()
{
    // The page and its chart hold the controller's chart objects: they go before the controller.
    delete m_page;
    // Deleting the page has already removed it from this widget's children, so the base destructor
    // will not delete it again. It is null if the arguments were invalid, and deleting null does
    // nothing.
    m_page = nullptr;
    if (!m_tag.isEmpty())
        ServiceRegistry::instance().release<BluePrintsDebugController>(m_tag);
}

// The counterpart of seedsFromArguments(): both use the same keys, and a key renamed here alone
// would silently fall back to the default there. The fee is not passed on, so the window begins
// with the controller's own value.
AppWindowOpenRequest BluePrintsDebugStandalonePage::buildOpenRequest(const BlueprintQuickLaunchArgs& args)
{
    AppWindowOpenRequest request(AppWindowSceneType::debug, lookUpText(QStringLiteral("blueprint_debug")));
    request.containerType = AppWindowContainerType::regular;
    request.minSize = QSizeF(1080, 700);
    request.preferredSize = QSizeF(1500, 920);
    request.chrome = AppWindowChromeConfig{};
    request.chrome.fixedSize = false;
    request.chrome.disableMaximizeButton = false;
    request.chrome.showSystemTitleBar = false;
    request.chrome.darkWindowTitleBar = false;
    request.chrome.linuxUseDialogTypeHint = false;
    request.chrome.backgroundColor = QColor::fromRgba(0xFF2E2E2E);
    request.arguments.insert(QStringLiteral("blueprintId"), args.blueprintId);
    request.arguments.insert(QStringLiteral("blueprintName"), args.blueprintName);
    request.arguments.insert(QStringLiteral("symbol"), args.symbol);
    request.arguments.insert(QStringLiteral("marketType"), args.marketType);
    request.arguments.insert(QStringLiteral("contractMode"), args.contractMode);
    request.arguments.insert(QStringLiteral("interval"), args.interval);
    request.arguments.insert(QStringLiteral("startTimeMs"), args.startTimeMs);
    request.arguments.insert(QStringLiteral("endTimeMs"), args.endTimeMs);
    request.arguments.insert(QStringLiteral("initialCapital"), args.initialCapital);
    request.arguments.insert(QStringLiteral("leverage"), args.leverage);
    request.arguments.insert(QStringLiteral("autoStart"), true);
    return request;
}

// Takes its arguments by value because the coroutine suspends while windows close, when a
// reference to the caller's object might no longer be valid. An exception thrown here reaches the
// caller when it awaits the task.
QCoro::Task<void> BluePrintsDebugStandalonePage::openWindow(BlueprintQuickLaunchArgs args)
{
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager)
        throw std::logic_error(lookUpText(QStringLiteral("blueprint_debug_window_manager_not_registered")).toStdString());
    // Works on its own copy of the list, since closing a window can change the manager's list
    // while the loop is suspended.
    const std::vector<AppWindowEntry> windows = manager->windows();
    for (const AppWindowEntry& e : windows)
        if (e.sceneType() == AppWindowSceneType::debug) {
            // Tasks are named before they are awaited: by-value arguments inside an awaited expression are freed
            // twice by GCC 12.
            auto closing = manager->closeWindow(e.id());
            co_await std::move(closing);
        }
    // Starts after the loop has awaited the closing of the debug windows found, so the old ones
    // are dealt with before the new request is made.
    auto opening = manager->openWindow(buildOpenRequest(args));
    co_await std::move(opening);
}

QCoro::Task<void> BluePrintsDebugWindowOpener::openDebugWindow(BlueprintQuickLaunchArgs args)
{
    auto opening = BluePrintsDebugStandalonePage::openWindow(std::move(args));
    co_await std::move(opening);
}

} // namespace morvi
