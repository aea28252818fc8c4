/*
 * Opens, shows and tears down standalone chart windows. openWindow turns a request into window
 * arguments and either focuses a window that matches them or asks the window manager for a new
 * one; ChartWindowStandalonePage reads the arguments back, registers a controller under the
 * window's tag and hosts a ChartWindowPage on it. The page looks that controller up by tag, turns
 * its change notifications into queued rebuilds of the chart and sends user actions back to it.
 * The controller must exist before the page is built and must outlive it, which the per-tag
 * reference count and the destruction order ensure. The last function hooks the same windows into
 * the tools bar, the market list and the home board.
 */
#include "pages/window/chart_window/chart_window_page.h"
#include "pages/window/market_insights/market_insights_window.h"

#include <stdexcept>

#include <QDebug>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "common/components/chart_image_export.h"
#include "common/components/chart_menu.h"
#include "common/components/chart_space_key_guard.h"
#include "common/components/chart_tool_bar_options.h"
#include "common/components/chart_tools_bar.h"
#include "common/i18n/translation.h"
#include "common/models/chart_window_identity.h"
#include "common/services/config_service.h"
#include "common/shortcuts/chart_command_handlers.h"
#include "common/shortcuts/command_service.h"
#include "common/shortcuts/shortcut_definition.h"
#include "common/utils/chart_interval_key.h"
#include "common/utils/general_utils.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/context_menu_host.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/loading_indicators.h"
#include "drawing/tools/drawing_tool_registry.h"
#include "localization/qix_chart_localizations.h"
#include "global/service_registry.h"
#include "pages/home/chart_board/chart_board_links.h"
#include "pages/home/market_list/market_price_target.h"
#include "pages/window/blueprint_trade_mount/blueprint_mount_badge.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_dialog.h"
#include "pages/window/chart_window/chart_command_targets.h"
#include "pages/window/chart_window/chart_window_controller.h"
#include "pages/window/chart_window/chart_window_title_bar.h"
#include "pages/window/chart_window/detached_task.h"
#include "pages/window/create_order/create_order_page.h"
#include "pages/window/depth/depth_page.h"
#include "pages/window/indicators_window/indicators_window_page.h"
#include "pages/window/settings/settings_dialog.h"
#include "widget/qix_chart_widget.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/app_shortcut_host.h"
#include "windowing/widgets/app_window_scene_scope.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

namespace {

// Both colours are 0xAARRGGBB values, so the leading FF makes them opaque; read them with
// QColor::fromRgba.
constexpr QRgb kPageBackground = 0xFF262626;
constexpr QRgb kAccent = 0xFFFF5714;

// Number of standalone pages holding the controller of each tag. A tag without holders has no
// entry, so a missing key means zero. The map is created on first use and shared by the pages of
// the process.
std::map<QString, int>& controllerRefCounts()
{
    static std::map<QString, int> counts;
    return counts;
}

// Brings symbol, prefix and suffix to one spelling before they are stored or compared: " btcusdt "
// becomes "BTCUSDT".
QString upperTrim(const QString& s)
{
    return s.trimmed().toUpper();
}

// Reads a window argument as text; a missing key and a null value both give an empty string.
QString argText(const AppWindowArguments& args, const char* key)
{
    const QVariant v = args.value(QString::fromLatin1(key));
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}

// Unlike argText this keeps "not given" apart from "given but empty": a missing or null value is
// nullopt, while an empty string stays a present value.
std::optional<QString> argOptionalText(const AppWindowArguments& args, const char* key)
{
    const QVariant v = args.value(QString::fromLatin1(key));
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

// Runs fn once no mouse button is held: a choice made on a press must not rebuild (and so delete)
// the control that still receives the release.
void afterPointerRelease(QObject* context, std::function<void()> fn)
{
    // Even with no button down, fn goes through the event loop, so it does not run inside the
    // handler that called this function.
    if (QGuiApplication::mouseButtons() == Qt::NoButton) {
        QTimer::singleShot(0, context, std::move(fn));
        return;
    }
    // Polls again about every 16 ms until the button is up. The context is the timer's receiver,
    // so destroying it ends the chain and fn is dropped without running.
    QTimer::singleShot(16, context, [context, fn = std::move(fn)]() mutable { afterPointerRelease(context, std::move(fn)); });
}

} // namespace

// ---- opening ----

QString ChartWindowPage::descriptorKey(const QString& interval, const std::optional<QString>& mode,
                                       const QString& prefix, const QString& suffix, const QString& symbol,
                                       const QString& type)
{
    // The interval is normalized first, so spellings that mean the same chart give the same key:
    // "4H" and "4h" match, and an empty interval counts as "15m".
    return ChartWindowIdentity::descriptorKey(symbol, prefix, suffix, type, mode,
                                              ChartWindowController::normalizeInterval(interval));
}

QString ChartWindowPage::buildWindowTitle(const QString& interval, const QString& prefix, const QString& suffix)
{
    // Prefix "BTC" and suffix "USDT" give "BTCUSDT", then a middle dot between spaces, then the
    // display name of the interval.
    return prefix + suffix + QStringLiteral(" \u00B7 ") + GeneralUtils::getIntervalName(interval);
}

// Returns a copy of the first live chart window whose descriptor equals the wanted one. Both sides
// go through descriptorKey, so a change to the key applies to the request and to the stored
// arguments alike.
std::optional<AppWindowEntry> ChartWindowPage::findOpenChartWindow(const std::vector<AppWindowEntry>& entries,
                                                                   const QString& interval,
                                                                   const std::optional<QString>& mode,
                                                                   const QString& prefix, const QString& suffix,
                                                                   const QString& symbol, const QString& type)
{
    const QString wanted = descriptorKey(interval, mode, prefix, suffix, symbol, type);
    for (const AppWindowEntry& e : entries) {
        if (e.sceneType() != AppWindowSceneType::chart)
            continue;
        // A pending window counts as open, so a second request made while the first window is
        // still being set up finds it instead of opening a duplicate. Entries in other states are
        // passed over.
        if (e.lifecycleState() != AppWindowLifecycleState::attached
            && e.lifecycleState() != AppWindowLifecycleState::pending)
            continue;
        const AppWindowArguments& a = e.arguments();
        // The match uses the stored arguments, not the title. It therefore depends on
        // syncCurrentWindowInterval writing the new interval back whenever a window changes it.
        if (descriptorKey(argText(a, "interval"), argOptionalText(a, "mode"), argText(a, "prefix"),
                          argText(a, "suffix"), argText(a, "symbol"), argText(a, "type"))
            == wanted)
            return e;
    }
    return std::nullopt;
}

// The arguments are taken by value because the coroutine needs its own copy across suspension
// points. Errors thrown here travel in the task and reach the caller when it awaits the result.
QCoro::Task<void> ChartWindowPage::openWindow(ChartWindowOpenArgs args)
{
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager)
        throw std::logic_error(lookUpText(QStringLiteral("chart_window_manager_not_registered")).toStdString());
    const QString symbol = upperTrim(args.symbol);
    const QString prefix = upperTrim(args.prefix);
    const QString suffix = upperTrim(args.suffix);
    const QString type = args.type.trimmed();
    const QString interval = ChartWindowController::normalizeInterval(args.interval);
    // A blank mode is stored as no mode, so "" and "  " lead to the same window as a request
    // without a mode.
    std::optional<QString> mode;
    if (args.mode && !args.mode->trimmed().isEmpty())
        mode = args.mode->trimmed();
    const QString parent = args.parentWindowId.trimmed();
    // Interval and mode are left out of this check: an empty interval has already become "15m",
    // and the mode is optional.
    if (symbol.isEmpty() || prefix.isEmpty() || suffix.isEmpty() || type.isEmpty())
        throw std::invalid_argument(lookUpText(QStringLiteral("chart_window_required_fields")).toStdString());

    // One window per descriptor: a match is brought to the front and nothing new opens. The
    // initialIndicators of the request are then not applied, so the open window keeps its own.
    if (const std::optional<AppWindowEntry> open =
            findOpenChartWindow(manager->windows(), interval, mode, prefix, suffix, symbol, type)) {
        co_await manager->focusWindow(open->id());
        co_return;
    }
    AppWindowOpenRequest request(AppWindowSceneType::chart, buildWindowTitle(interval, prefix, suffix));
    // These keys are the contract with ChartWindowStandalonePage and findOpenChartWindow, which
    // read them back by name; rename them in step. A missing mode is stored as a null QVariant,
    // which argOptionalText turns back into nullopt.
    request.arguments = AppWindowArguments{
        {QStringLiteral("symbol"), symbol}, {QStringLiteral("prefix"), prefix},
        {QStringLiteral("suffix"), suffix}, {QStringLiteral("type"), type},
        {QStringLiteral("mode"), mode ? QVariant(*mode) : QVariant()},
        {QStringLiteral("interval"), interval},
    };
    // The key is added only when a list was given. Its absence leaves m_initialIndicators unset on
    // the other side, which differs from passing an empty list.
    if (args.initialIndicators)
        request.arguments.insert(QStringLiteral("initialIndicators"), QVariant::fromValue(*args.initialIndicators));
    request.containerType = AppWindowContainerType::regular;
    request.minSize = QSizeF(920, 620);
    request.preferredSize = QSizeF(1180, 760);
    // An empty parent id leaves the request's parent field at its default.
    if (!parent.isEmpty())
        request.parentWindowId = parent;
    request.chrome.fixedSize = false;
    request.chrome.disableMaximizeButton = false;
    // The page draws its own title bar, ChartWindowCustomBar, so the system one is switched off to
    // avoid showing two.
    request.chrome.showSystemTitleBar = false;
    request.chrome.darkWindowTitleBar = false;
    request.chrome.linuxUseDialogTypeHint = false;
    request.chrome.backgroundColor = QColor::fromRgba(0xFF2E2E2E);
    co_await manager->openWindow(std::move(request));
}

QCoro::Task<void> ChartWindowPage::openWindowFromContext(QWidget* context, ChartWindowOpenArgs args)
{
    // The scene around the widget decides the parent, and a parentWindowId already in args is
    // overwritten. A null context or a widget outside any window scene falls back to the main
    // window.
    AppWindowSceneScope* scope = context ? AppWindowSceneScope::maybeOf(context) : nullptr;
    args.parentWindowId = scope ? scope->entry().id() : kMainWindowId;
    co_await openWindow(std::move(args));
}

// ---- the page ----

ChartWindowPage::ChartWindowPage(QString title, QString controllerTag, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_tag(std::move(controllerTag))
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("chart_window_page"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(kPageBackground));
    setPalette(pal);
    // May be null when nothing is registered under the tag. The page is still built then, but
    // buildBody makes no connections and the chart stays out.
    ChartWindowController* c = controller();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The close callback is optional, so a page built without one simply ignores the close button.
    m_titleBar = new ChartWindowCustomBar(m_title, c, [this] {
        if (m_onClose)
            m_onClose();
    });
    column->addWidget(m_titleBar);
    QWidget* body = buildBody();
    // The window's shell hands its entry to every command under "windowEntry".
    auto* shortcuts = new AppShortcutHost(body, {ShortcutScopes::global(), ShortcutScopes::chart()}, {}, true);
    // The stretch of 1 gives the body the height left over by the title bar.
    column->addWidget(new WindowBody(shortcuts, false, QColor::fromRgba(kPageBackground)), 1);
}

ChartWindowPage::~ChartWindowPage() = default;

// Looks the controller up on each call instead of keeping a pointer. Once the registry has dropped
// it the result is null, which is why the callers test it before use.
ChartWindowController* ChartWindowPage::controller() const
{
    return tryFind<ChartWindowController>(m_tag);
}

// Empty when the page is not inside a window scene.
QString ChartWindowPage::windowId() const
{
    AppWindowSceneScope* scope = AppWindowSceneScope::maybeOf(this);
    return scope ? scope->entry().id() : QString();
}

// Builds the tools bar, a one pixel divider and the chart area, then connects the controller's
// notifiers and runs a first content pass. The controller can be null throughout; the layout is
// the same then, only without live updates.
QWidget* ChartWindowPage::buildBody()
{
    ChartWindowController* c = controller();
    // Dialogs started by the controller open on this widget. If a second page is built on the same
    // controller, the later one takes over.
    if (c)
        c->context = this;
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolsBar = buildToolsBar();
    column->addWidget(m_toolsBar);
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    divider->setStyleSheet(QStringLiteral("background:#303030;"));
    column->addWidget(divider);

    // The stack starts with the loading and the empty view. The chart is added by
    // rebuildChartContent once there are candles, so m_chart stays null until then.
    m_area = new QWidget;
    m_stack = new QStackedLayout(m_area);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // Loading: the symbol name and a loading bar.
    m_loading = new QWidget;
    {
        auto* v = new QVBoxLayout(m_loading);
        v->addStretch(1);
        // Read once: the name comes from the controller's constant prefix and suffix, so it needs
        // no later update.
        m_loadingName = new QLabel(c ? c->symbolName() : QString());
        m_loadingName->setAlignment(Qt::AlignCenter);
        m_loadingName->setStyleSheet(QStringLiteral("color:#FF5714;font-size:42px;font-weight:bold;"));
        v->addWidget(m_loadingName);
        v->addSpacing(20);
        auto* barHolder = new QWidget;
        barHolder->setFixedSize(300, 4);
        auto* bar = new LoadingBar(true, 100, 2, 2000, barHolder);
        bar->setGeometry(0, 0, 300, 4);
        v->addWidget(barHolder, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    m_stack->addWidget(m_loading);
    // Empty: the no-data text and a refresh button.
    m_empty = new QWidget;
    {
        auto* v = new QVBoxLayout(m_empty);
        v->addStretch(1);
        auto* text = new QLabel(lookUpText(QStringLiteral("no_candlestick_data")));
        text->setObjectName(QStringLiteral("no_data_text"));
        text->setAlignment(Qt::AlignCenter);
        text->setStyleSheet(QStringLiteral("color:#808080;font-size:12px;"));
        v->addWidget(text);
        v->addSpacing(10);
        ButtonWidgetOptions o;
        o.width = 72;
        o.height = 30;
        // The controller is looked up at the click, not captured, so a press after it has gone
        // does nothing.
        auto* refresh = ButtonWidget::secondary(lookUpText(QStringLiteral("refresh")), [this] {
            if (ChartWindowController* ctl = controller())
                runDetached(ctl->refreshChartData());
        }, o);
        refresh->setObjectName(QStringLiteral("refresh_button"));
        v->addWidget(refresh, 0, Qt::AlignHCenter);
        v->addStretch(1);
    }
    m_stack->addWidget(m_empty);

    ContextMenuHostOptions menuOptions;
    menuOptions.maxWidth = 230;
    menuOptions.offset = QPointF(0, 0);
    menuOptions.activateWindowOnShow = false;
    menuOptions.showIcons = true;
    // A blueprint dropped anywhere on the chart area (chart, loading or empty state) mounts on this window's chart.
    BlueprintTradeMountDropTarget::install(m_area, [self = QPointer<ChartWindowPage>(this)]() -> MountChartTarget {
        // Read at the time of the call, so a drop after an interval change mounts on the new
        // interval. A vanished page or controller yields an empty target.
        ChartWindowController* x = self ? self->controller() : nullptr;
        return x ? MountChartTarget{x->symbol, x->marketType, x->interval(), QString()} : MountChartTarget{};
    });
    // Nested from the inside out: the chart area sits in the space key guard, the guard in the
    // context menu host, and the column holds just the host.
    auto* guard = new ChartSpaceKeyGuard(m_area);
    m_menuHost = new ContextMenuHost(guard, menuOptions);
    column->addWidget(m_menuHost, 1);

    if (c) {
        // One handler serves these notifiers because the chart takes its parameters as a whole.
        // With the page as receiver, Qt drops the connections when the page is destroyed.
        auto rebuild = [this] { scheduleChartRebuild(); };
        QObject::connect(c->klines.notifier(), &RxNotifier::changed, this, rebuild);
        QObject::connect(c->isLoading.notifier(), &RxNotifier::changed, this, rebuild);
        QObject::connect(c->isLoadingMore.notifier(), &RxNotifier::changed, this, rebuild);
        QObject::connect(c->lastPrice.notifier(), &RxNotifier::changed, this, rebuild);
        QObject::connect(c->chartStyle.notifier(), &RxNotifier::changed, this, rebuild);
        QObject::connect(c->showQuickTrade.notifier(), &RxNotifier::changed, this, rebuild);
        QObject::connect(c->showTradeLines.notifier(), &RxNotifier::changed, this, rebuild);
        QObject::connect(c->pointerMode.notifier(), &RxNotifier::changed, this, rebuild);
        QObject::connect(c->indicators.notifier(), &RxNotifier::changed, this, rebuild);
        QObject::connect(c->quickTradeAmount.notifier(), &RxNotifier::changed, this, rebuild);
        QObject::connect(c->currentInterval.notifier(), &RxNotifier::changed, this, rebuild);
        QObject::connect(c->linesNotifier(), &RxNotifier::changed, this, rebuild);
    }
    // The first pass runs directly rather than queued, so the right view is up as soon as the body
    // exists. It needs the stack and both placeholder views, so keep it last.
    rebuildChartContent();
    return body;
}

QWidget* ChartWindowPage::buildToolsBar()
{
    ChartWindowController* c = controller();
    // The column still gets a widget when there is no controller, just an empty one.
    if (!c)
        return new QWidget;
    QPointer<ChartWindowPage> self(this);
    // The bar calls this to get its context afresh, and nullopt tells it that the page or the
    // controller has gone.
    auto resolve = [self]() -> std::optional<ChartToolsBarContext> {
        ChartWindowController* ctl = self ? self->controller() : nullptr;
        if (!ctl)
            return std::nullopt;
        // Two guards are used because the callbacks can outlive either object: self protects calls
        // into the page, guard protects calls into the controller.
        QPointer<ChartWindowController> guard(ctl);
        ChartToolsBarContext x;
        // These are plain pointers into the controller, valid only as long as it lives. The page,
        // and the bar with it, must therefore be destroyed before the controller.
        x.activeToolId = &ctl->activeToolId;
        x.lastToolByGroup = &ctl->lastToolByGroup;
        x.chartController = ctl->chartController();
        x.drawingController = ctl->drawingController();
        x.indicators = &ctl->indicators;
        x.getChartStyle = [guard] {
            // The application and the chart library each have their own ChartStyle enum and the
            // cast goes by number, here and in the setter below. Both enums must keep the same
            // values in the same order.
            return guard ? static_cast<ChartStyle>(guard->chartStyle.value().chartStyle) : ChartStyle::hollowCandles;
        };
        x.onChartStyleChanged = [guard](ChartStyle style) {
            if (guard)
                guard->setKlineStyle(static_cast<qix::ChartStyle>(style));
        };
        x.onRefresh = [guard] {
            if (guard)
                runDetached(guard->refreshChartData());
        };
        // Needs both objects: the controller supplies the quick buy price and the page opens the
        // order window.
        x.onNewOrder = [self, guard] {
            if (self && guard)
                self->openCreateOrder(guard->quickBuyPrice());
        };
        x.onMoveToLatest = [guard] {
            if (guard)
                guard->moveToLatestKline();
        };
        x.getInterval = [guard]() -> std::optional<QString> {
            if (!guard)
                return std::nullopt;
            return guard->interval();
        };
        x.onIntervalChanged = [self](const QString& interval) {
            if (!self)
                return;
            // The wait can last as long as a button is held, so self is tested again when the
            // delayed call runs.
            afterPointerRelease(self, [self, interval] {
                if (self)
                    self->changeIntervalFromPage(interval);
            });
        };
        x.onOpenIntervalWindow = [self](const QString& interval) {
            if (self)
                self->openIntervalInNewWindow(interval);
        };
        // The result is always set here: false stands for "not open" and also for a page that has
        // gone.
        x.isIntervalOpen = [self](const QString& interval) -> std::optional<bool> {
            return self && self->isIntervalOpen(interval);
        };
        // Changes the controller's indicator list itself; its notifier then schedules the chart
        // rebuild, so no extra refresh is needed here.
        x.onToggleIndicator = [guard](const ChartIndicatorOption& option) {
            if (guard)
                toggleChartIndicatorByList(guard->indicators, option);
        };
        // Style and interval are read through getters, so the bar is given their notifiers to
        // learn of changes.
        x.watched = {ctl->chartStyle.notifier(), ctl->currentInterval.notifier()};
        return x;
    };
    auto* bar = new ChartToolsBarCore(c->pointerMode, std::move(resolve), true,
                                      {c->activeToolId.notifier(), c->lastToolByGroup.notifier()});
    bar->setObjectName(QStringLiteral("chart_tools_bar"));
    // Filled only after the bar exists and has its object name; from then on it works through
    // resolve.
    bar->rebuild();
    return bar;
}

QString ChartWindowPage::contentState() const
{
    // The test for a non-null widget matters: before the first candles m_chart is null, and a
    // missing current widget would otherwise compare equal to it and report "chart".
    QWidget* shown = m_stack ? m_stack->currentWidget() : nullptr;
    if (shown && shown == m_chart)
        return QStringLiteral("chart");
    if (shown == m_loading)
        return QStringLiteral("loading");
    return QStringLiteral("empty");
}

// Merges bursts of changes into one rebuild. If one candle update changes klines and then
// lastPrice, the first notification queues the pass, the second finds the flag set, and the pass
// reads both new values.
void ChartWindowPage::scheduleChartRebuild()
{
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, not after, so a change raised while rebuilding can queue
        // another pass instead of being lost.
        m_rebuildScheduled = false;
        rebuildChartContent();
    });
}

// Chooses the visible view from the controller's state and, when there are candles, hands the
// chart a complete new set of parameters. The chart widget and its overlay are created on the
// first such pass and reused afterwards.
void ChartWindowPage::rebuildChartContent()
{
    ChartWindowController* c = controller();
    if (!c)
        return;
    // Loading shows only while there are no candles. A refresh that keeps the old candles leaves
    // the chart on screen, and an existing chart widget is hidden here, not deleted.
    if (c->klines.value().isEmpty()) {
        m_stack->setCurrentWidget(c->isLoading.value() ? m_loading : m_empty);
        return;
    }
    qix::QixChartWidgetParams p;
    p.controller = c->chartController();
    p.data = c->klines.value();
    p.drawingController = c->drawingController();
    p.indicators = QList<qix::IndicatorRendererPtr>(c->indicators.items().begin(), c->indicators.items().end());
    QPointer<ChartWindowPage> self(this);
    // The chart waits for done to learn that the request has ended, so each path must call it,
    // including the one where the controller has gone.
    p.onLoadMore = [self](std::function<void()> done) {
        ChartWindowController* ctl = self ? self->controller() : nullptr;
        if (!ctl) {
            done();
            return;
        }
        // The lambda is a coroutine and its temporary object dies at the end of this statement, so
        // it captures nothing. The task and the callback are passed as parameters, which are moved
        // into the coroutine frame and live until it finishes.
        [](QCoro::Task<void> t, std::function<void()> finished) -> QCoro::Task<void> {
            // A failed load is swallowed so that finished still runs.
            try {
                co_await std::move(t);
            } catch (...) {
            }
            finished();
        }(ctl->loadMoreHistory(), std::move(done));
    };
    p.currentPrice = c->lastPrice.value();
    p.visualController = c->visualController();
    p.style = c->chartStyle.value();
    p.showSymbolInfo = true;
    p.quickTradeEnabled = c->showQuickTrade.value();
    p.symbolName = c->symbolName();
    p.symbolPrefix = c->prefix;
    p.symbolSuffix = c->suffix;
    p.isFutures = c->isFutures();
    p.intervalLabel = GeneralUtils::getIntervalName(c->interval());
    p.showOhlc = c->showOhlc.value();
    // Maps one enum to the other by name; any mode other than mouse becomes crosshair.
    p.pointerMode = c->pointerMode.value() == ChartPointerMode::mouse ? qix::ChartPointerMode::mouse
                                                                     : qix::ChartPointerMode::crosshair;
    p.showCrosshairActionButton = true;
    p.showTradeLines = c->showTradeLines.value();
    p.tradeLines = c->displayTradeLines();
    p.priceAlertLines = c->priceAlertLines();
    p.onTradeLineTap = [self](const qix::QixTradeLineTapDetails& d) {
        if (auto* ctl = self ? self->controller() : nullptr)
            ctl->handleTradeLineTap(d);
    };
    // Changes during a drag go to the synchronous updateTradeLine; the end of the drag starts the
    // commitTradeLine coroutine. That coroutine takes its details by value, because the reference
    // passed here need not outlive the callback.
    p.onTradeLineChanged = [self](const qix::QixTradeLineChangeDetails& d) {
        if (auto* ctl = self ? self->controller() : nullptr)
            ctl->updateTradeLine(d);
    };
    p.onTradeLineChangeEnd = [self](const qix::QixTradeLineChangeDetails& d) {
        if (auto* ctl = self ? self->controller() : nullptr)
            runDetached(ctl->commitTradeLine(d));
    };
    p.onTradeLineRemoveRequested = [self](const qix::QixTradeLineRemoveDetails& d) {
        if (auto* ctl = self ? self->controller() : nullptr)
            runDetached(ctl->removeTradeLine(d));
    };
    // Price alerts follow the same change and commit steps, but the controller's methods are
    // synchronous, so nothing is detached.
    p.onPriceAlertLineChanged = [self](const qix::QixPriceAlertLineChangeDetails& d) {
        if (auto* ctl = self ? self->controller() : nullptr)
            ctl->updatePriceAlertLine(d);
    };
    p.onPriceAlertLineChangeEnd = [self](const qix::QixPriceAlertLineChangeDetails& d) {
        if (auto* ctl = self ? self->controller() : nullptr)
            ctl->commitPriceAlertLine(d);
    };
    p.onPriceAlertLineRemoveRequested = [self](const qix::QixPriceAlertLineRemoveDetails& d) {
        if (auto* ctl = self ? self->controller() : nullptr)
            ctl->removePriceAlertLine(d);
    };
    p.quickTradeAmount = c->quickTradeAmount.value();
    p.quickBuyPrice = c->quickBuyPrice();
    p.quickSellPrice = c->quickSellPrice();
    p.onIndicatorRemoved = [self](const qix::IndicatorInstance& instance) {
        if (ChartWindowController* ctl = self ? self->controller() : nullptr)
            ctl->removeIndicatorFromWidget(instance);
    };
    p.onCrosshairActionSelected = [self](const qix::QixCrosshairActionDetails& d) {
        if (self)
            self->handlePriceAction(d);
    };
    // Setting the amount raises its notifier, which queues a rebuild that passes the new amount
    // back to the chart.
    p.onQuickAmountChanged = [self](double amount) {
        if (ChartWindowController* ctl = self ? self->controller() : nullptr)
            ctl->quickTradeAmount.set(amount);
    };
    p.onQuickBuyTap = [self] {
        // The price is read at the tap, so the order window gets the current one rather than the
        // value given to the chart at the last rebuild.
        if (ChartWindowController* ctl = self ? self->controller() : nullptr)
            self->openCreateOrder(ctl->quickBuyPrice());
    };
    p.onQuickSellTap = [self] {
        if (ChartWindowController* ctl = self ? self->controller() : nullptr)
            self->openCreateOrder(ctl->quickSellPrice());
    };
    p.onDepthTap = [self] {
        if (self)
            self->openDepth();
    };
    // The mounted blueprint's badge, read from this window's chart.
    MountChartTargetSource target = [self]() -> MountChartTarget {
        ChartWindowController* x = self ? self->controller() : nullptr;
        return x ? MountChartTarget{x->symbol, x->marketType, x->interval(), QString()} : MountChartTarget{};
    };
    // Built once and passed again on later passes, so both badges keep their state while the
    // parameters around them are replaced.
    if (!m_mountOverlay) {
        m_mountOverlay = new QWidget(this);
        m_mountOverlay->setObjectName(QStringLiteral("chart_window_top_right_overlay"));
        auto* row = new QHBoxLayout(m_mountOverlay);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // The mounted blueprint's badge takes clicks; the history badge lets them through to the chart.
        row->addWidget(new ChartMountedBlueprintBadge(target, m_mountOverlay), 0, Qt::AlignVCenter);
        // The text is fixed when the overlay is created, using the default locale of that moment.
        const QString text = qix::QixChartLocalizations::forLocale(QLocale()).loadingHistory();
        m_historyBadge = new ChartHistoryLoadingBadge(c->isLoadingMore.value(), text, m_mountOverlay);
        m_historyBadge->setObjectName(QStringLiteral("chart_window_history_badge"));
        m_historyBadge->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_historyBadge->setVisible(c->isLoadingMore.value());
        row->addWidget(m_historyBadge);
    }
    // Runs on each pass, because the badge outlives the parameters and would otherwise keep the
    // loading state of its first build.
    syncHistoryBadge(c->isLoadingMore.value());
    p.topRightOverlay = m_mountOverlay;
    if (!m_chart) {
        // The drawing tools are registered before the first chart widget of this page is created.
        qix::registerDrawingTools();
        m_chart = new qix::QixChartWidget(std::move(p));
        m_chart->setObjectName(QStringLiteral("chart_widget"));
        // Lets eventFilter see the right clicks that open the context menu.
        m_chart->installEventFilter(this);
        m_stack->addWidget(m_chart);
        c->chartWidget = m_chart;
    } else {
        // The widget stays and only its parameters change. Creating a new one would lose the event
        // filter, the stack entry and the controller's chartWidget pointer set above.
        m_chart->setParams(std::move(p));
    }
    m_stack->setCurrentWidget(m_chart);
}

// Does nothing before the overlay exists. The rebuild callback lets the badge ask for another
// chart pass.
void ChartWindowPage::syncHistoryBadge(bool loadingMore)
{
    // A hidden badge takes no room in the row, so the mounted blueprint's badge keeps the corner.
    if (m_historyBadge)
        m_historyBadge->setLoadingInRow(loadingMore, [this] { scheduleChartRebuild(); });
}

bool ChartWindowPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_chart) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::RightButton) {
                // Copied out now, because the event no longer exists when the timer fires.
                const QPoint global = e->globalPosition().toPoint();
                // After the chart stored the price under the pointer.
                QTimer::singleShot(0, this, [this, global] { showChartContextMenu(global); });
            }
        }
    }
    // The press is only observed, not consumed, so the chart still handles it.
    return QWidget::eventFilter(watched, event);
}

// Opens the order window at the given price or, without a usable one, at the last price.
void ChartWindowPage::openCreateOrder(double price)
{
    ChartWindowController* c = controller();
    if (!c)
        return;
    CreateOrderOpenArgs args;
    args.symbol = c->symbol;
    args.type = c->marketType;
    args.prefix = c->prefix;
    args.suffix = c->suffix;
    args.mode = c->mode;
    // Price 63950 gives currentPrice 63950 and leaves livePrice unset. Price 0 with a last price
    // of 64000 gives 64000 for both. Writing !(price > 0) instead of price <= 0 also sends NaN
    // down the fallback path.
    args.currentPrice = price > 0 ? price : c->lastPrice.value();
    if (c->lastPrice.value() > 0 && !(price > 0))
        args.livePrice = c->lastPrice.value();
    runDetached(CreateOrderPage::show(this, std::move(args)));
}

void ChartWindowPage::openDepth()
{
    ChartWindowController* c = controller();
    if (!c)
        return;
    DepthOpenArgs args{c->symbol, c->marketType, c->mode};
    runDetached(DepthPage::show(this, std::move(args)));
}

void ChartWindowPage::handlePriceAction(const qix::QixCrosshairActionDetails& details)
{
    // An alert needs no order window and ends here; the other actions continue as limit orders.
    if (details.action == qix::QixCrosshairActionType::priceAlert) {
        if (ChartWindowController* c = controller())
            c->registerPriceAlert(this, details.priceText, details.price);
        return;
    }
    ChartWindowController* c = controller();
    if (!c)
        return;
    CreateOrderOpenArgs args;
    args.symbol = c->symbol;
    args.type = c->marketType;
    args.prefix = c->prefix;
    args.suffix = c->suffix;
    args.mode = c->mode;
    args.currentPrice = details.price;
    // Only limitSell gives "SELL"; any other action reaching this point is treated as a buy.
    args.initialOrderSide = details.action == qix::QixCrosshairActionType::limitSell ? QStringLiteral("SELL")
                                                                                      : QStringLiteral("BUY");
    args.initialOrderType = QStringLiteral("LIMIT");
    // The price is handed over as a number, with its decimals and as the text the chart showed, so
    // the form has the displayed form as well as the value.
    args.initialOrderPrice = details.price;
    args.initialOrderPricePrecision = details.priceDecimals;
    args.initialOrderPriceText = details.priceText;
    runDetached(CreateOrderPage::show(this, std::move(args)));
}

// Collects the chart's state and a set of actions for the menu. It runs one event loop turn after
// the click, so the page may have lost its controller by then, hence the test.
void ChartWindowPage::showChartContextMenu(QPoint globalPosition)
{
    ChartWindowController* c = controller();
    if (!c || !m_menuHost)
        return;
    StandaloneChartMenuArgs args;
    args.chartController = c->chartController();
    args.klineStyle = c->chartStyle.value().chartStyle;
    args.context = m_chart.data();
    // The last price and the indicator list are passed as pointers to the controller's own
    // members, so the menu sees later changes. The style, interval and flags are copies from the
    // moment it opens.
    args.livePrice = &c->lastPrice;
    args.globalPosition = globalPosition;
    args.indicators = &c->indicators;
    args.interval = c->interval();
    args.host = m_menuHost;
    args.mode = c->mode.value_or(QString());
    args.prefix = c->prefix;
    args.suffix = c->suffix;
    args.symbol = c->symbol;
    args.marketType = c->marketType;
    args.showGrid = c->chartStyle.value().showGrid;
    args.showTradeLines = c->showTradeLines.value();
    args.chartStyle = c->chartStyle.value();
    QPointer<ChartWindowPage> self(this);
    // Finds the controller again for each action, since the menu may stay open while the page or
    // its controller goes away.
    auto ctl = [self]() -> ChartWindowController* { return self ? self->controller() : nullptr; };
    StandaloneChartMenuActions a;
    a.onChartStyleChanged = [ctl](qix::ChartStyle style) {
        if (auto* x = ctl())
            x->setKlineStyle(style);
    };
    a.onPriceAction = [self](const qix::QixCrosshairActionDetails& d) {
        if (self)
            self->handlePriceAction(d);
    };
    a.onSelectInterval = [self](const QString& interval) {
        if (self)
            self->changeIntervalFromPage(interval);
    };
    a.onMountBlueprint = [self] {
        if (ChartWindowController* x = self ? self->controller() : nullptr) {
            BlueprintTradeMountDialog::ShowArgs mount;
            mount.symbol = x->symbol;
            mount.marketType = x->marketType;
            mount.sourceChartInterval = x->interval();
            // The coroutine starts with the page as its widget; mount is moved into it because
            // this local ends with the callback.
            runDetached(BlueprintTradeMountDialog::show(self.data(), std::move(mount)));
        }
    };
    a.onMoveToLatest = [ctl] {
        if (auto* x = ctl())
            x->moveToLatestKline();
    };
    a.onOpenDepth = [self] {
        if (self)
            self->openDepth();
    };
    a.onOpenInsights = [self, ctl] {
        // The page supplies the window context and the controller the symbol and interval, so both
        // must still exist.
        if (auto* x = ctl(); self && x)
            runDetached(MarketInsightsWindow::openWindowFromContext(self, x->symbol, x->interval()));
    };
    a.onOpenSettings = [] {
        runDetached(SettingsDialog::openWindow(lookUpText(QStringLiteral("settings")),
                                               ChartCommandHandlers::kChartSettingsTabIndex));
    };
    a.onNewOrder = [self](double price) {
        if (self)
            self->openCreateOrder(price);
    };
    a.onRefresh = [ctl] {
        if (auto* x = ctl())
            runDetached(x->refreshChartData());
    };
    a.onSaveImage = [self] {
        if (self)
            self->saveImage();
    };
    a.onToggleGrid = [ctl] {
        if (auto* x = ctl())
            x->toggleGrid();
    };
    a.onToggleQuickTrade = [ctl] {
        if (auto* x = ctl())
            x->toggleQuickTrade();
    };
    a.onToggleTradeLines = [ctl] {
        if (auto* x = ctl())
            x->toggleTradeLines();
    };
    a.onZoomIn = [ctl] {
        if (auto* x = ctl())
            x->chartController()->zoomIn();
    };
    a.onZoomOut = [ctl] {
        if (auto* x = ctl())
            x->chartController()->zoomOut();
    };
    a.onOpenIndicators = [self] {
        if (self)
            self->openIndicators();
    };
    a.isIntervalOpen = [self](const QString& interval) { return self && self->isIntervalOpen(interval); };
    a.onOpenIntervalInNewWindow = [self](const QString& interval) {
        if (self)
            self->openIntervalInNewWindow(interval);
    };
    // The actions go along with the arguments; they hold guarded pointers, so they can be called
    // after this function has returned.
    ChartContextMenuService::showForStandaloneChart(args, a);
}

void ChartWindowPage::saveImage()
{
    ChartWindowController* c = controller();
    if (!c)
        return;
    // fromRgba keeps the alpha byte of the stored colour, which the plain QColor(QRgb) constructor
    // would ignore.
    runDetached(ChartContextMenuService::saveChartAsImageByContext(
        QColor::fromRgba(c->chartStyle.value().backgroundColor), c->chartWidget, c->symbol));
}

void ChartWindowPage::openIndicators()
{
    ChartWindowController* c = controller();
    if (!c)
        return;
    ChartIndicatorList* list = &c->indicators;
    // The list is not tracked by itself, so its notifier, a QObject, serves as the sign of life.
    // Once the notifier is gone the raw list pointer must not be used, and toggle does nothing.
    QPointer<QObject> alive(list->notifier());
    IndicatorToggleCallback toggle = [list, alive](const ChartIndicatorOption& option) {
        if (alive)
            toggleChartIndicatorByList(*list, option);
    };
    runDetached(IndicatorsWindowPage::show(this, IndicatorListRef::of(*list), toggle));
}

bool ChartWindowPage::isIntervalOpen(const QString& interval) const
{
    ChartWindowController* c = controller();
    if (!c)
        return false;
    // This window's own interval is answered first, without the window manager, so it counts as
    // open even where no manager is registered.
    if (ChartIntervalKey::equals(interval, c->interval()))
        return true;
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager)
        return false;
    return findOpenChartWindow(manager->windows(), interval, c->mode, c->prefix, c->suffix, c->symbol, c->marketType)
        .has_value();
}

// Opens the same symbol at another interval and takes this chart's indicators along. If such a
// window exists already, openWindow focuses it and the indicators are not used.
void ChartWindowPage::openIntervalInNewWindow(const QString& interval)
{
    ChartWindowController* c = controller();
    if (!c)
        return;
    ChartWindowOpenArgs args;
    args.interval = ChartIntervalKey::normalize(interval);
    args.mode = c->mode;
    args.prefix = c->prefix;
    args.suffix = c->suffix;
    args.symbol = c->symbol;
    args.type = c->marketType;
    args.initialIndicators = QList<qix::IndicatorRendererPtr>(c->indicators.items().begin(), c->indicators.items().end());
    runDetached(openWindowFromContext(this, std::move(args)));
}

// Switches this window to the interval unless another window already shows it. With window A on
// 15m and B on 1h, choosing 1h in A focuses B and leaves A on 15m.
void ChartWindowPage::changeIntervalFromPage(const QString& interval)
{
    ChartWindowController* c = controller();
    if (!c)
        return;
    if (auto* manager = tryFind<AppWindowManagerService>()) {
        const QString current = windowId();
        const std::optional<AppWindowEntry> other = findOpenChartWindow(manager->windows(), interval, c->mode, c->prefix,
                                                                        c->suffix, c->symbol, c->marketType);
        // The search can return this very window, for instance when its current interval is chosen
        // again; that must not end in focusing itself.
        if (other && other->id() != current) {
            runDetached(manager->focusWindow(other->id()));
            return;
        }
    }
    // QCoro tasks start running at the call, so the part of changeInterval before its first
    // suspension is done here. The title and arguments are then updated at once, without waiting
    // for the rest of the task.
    QCoro::Task<void> change = c->changeInterval(interval);
    syncCurrentWindowInterval();
    runDetached(std::move(change));
}

// Writes the controller's interval into the window's arguments and title. findOpenChartWindow
// compares those arguments, so without this step the window would still be found under its old
// interval.
void ChartWindowPage::syncCurrentWindowInterval()
{
    auto* manager = tryFind<AppWindowManagerService>();
    AppWindowSceneScope* scope = AppWindowSceneScope::maybeOf(this);
    ChartWindowController* c = controller();
    if (!manager || !scope || !c)
        return;
    const QString id = scope->entry().id();
    // The manager's entry is preferred because the scope may hold an earlier copy. Starting from
    // the latest arguments and replacing just the interval keeps the other values intact.
    const AppWindowEntry entry = manager->findWindowById(id).value_or(scope->entry());
    AppWindowArguments args = entry.arguments();
    args.insert(QStringLiteral("interval"), c->interval());
    manager->updateWindowArguments(id, args);
    manager->updateWindowTitle(id, buildWindowTitle(c->interval(), c->prefix, c->suffix));
}

// ---- the scene ----

ChartWindowStandalonePage::ChartWindowStandalonePage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
    , m_windowId(entry.id())
{
    setObjectName(QStringLiteral("chart_window_standalone_page"));
    const AppWindowArguments& a = entry.arguments();
    m_symbol = argText(a, "symbol").trimmed();
    m_prefix = argText(a, "prefix").trimmed();
    m_suffix = argText(a, "suffix").trimmed();
    m_type = argText(a, "type").trimmed();
    // Only a missing key gives "15m" here; a key with a null or blank value leaves the interval
    // empty.
    m_interval = a.contains(QStringLiteral("interval")) ? argText(a, "interval").trimmed() : QStringLiteral("15m");
    if (const std::optional<QString> mode = argOptionalText(a, "mode"))
        m_mode = mode->trimmed();
    // A missing value or one of another type fails canConvert and leaves the indicators unset.
    // Null renderers are dropped, and a list that ends up empty is still passed on as a given
    // list.
    const QVariant indicators = a.value(QStringLiteral("initialIndicators"));
    if (indicators.canConvert<QList<qix::IndicatorRendererPtr>>()) {
        QList<qix::IndicatorRendererPtr> list;
        for (const qix::IndicatorRendererPtr& r : indicators.value<QList<qix::IndicatorRendererPtr>>())
            if (r)
                list.append(r);
        m_initialIndicators = list;
    }
    m_title = entry.title();
    m_tag = ChartWindowController::controllerTag(m_windowId);

    // The close action captures the id by value instead of this, so it does not depend on the page
    // while the window is closing.
    const QString windowId = m_windowId;
    auto close = [windowId] {
        if (auto* manager = tryFind<AppWindowManagerService>())
            runDetached(manager->closeWindow(windowId));
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // With unusable arguments the scene shows only a title bar and a message. It returns before a
    // controller is acquired, so m_holdsController stays false and the destructor leaves the count
    // alone.
    if (!hasValidArgs()) {
        setAutoFillBackground(true);
        setStyleSheet(QStringLiteral("ChartWindowStandalonePage{background:#262626;}"));
        WindowTitleBar::Options bar;
        bar.title = m_title;
        bar.onClose = close;
        bar.cornerRadius = 0;
        bar.nativeWindow = true;
        layout->addWidget(new WindowTitleBar(bar));
        auto* text = new QLabel(lookUpText(QStringLiteral("chart_window_invalid_params")));
        text->setObjectName(QStringLiteral("invalid_params_text"));
        text->setAlignment(Qt::AlignCenter);
        text->setStyleSheet(QStringLiteral("color:#B2B2B2;"));
        layout->addWidget(text, 1);
        return;
    }
    // Must come before the page is created: ChartWindowPage looks the controller up in its
    // constructor and connects to it there, and does not try to connect later.
    ensureControllerReady();
    m_page = new ChartWindowPage(m_title, m_tag, close);
    layout->addWidget(m_page);
}

ChartWindowStandalonePage::~ChartWindowStandalonePage()
{
    // Deleted by hand before the controller is released. Left to QWidget, the child would go only
    // after this destructor body, when the controller that its tools bar points into might be
    // gone.
    delete m_page;
    m_page = nullptr;
    if (!m_holdsController)
        return;
    auto& counts = controllerRefCounts();
    const auto it = counts.find(m_tag);
    // A missing entry is treated as the last holder. With two holders the count goes from 2 to 1
    // and the controller stays; the next one finds 1, erases the entry and removes the controller.
    const int count = it == counts.end() ? 1 : it->second;
    if (count <= 1) {
        if (it != counts.end())
            counts.erase(it);
        // The registry may have dropped the controller by another route, so it is asked first.
        if (ServiceRegistry::instance().isRegistered<ChartWindowController>(m_tag))
            ServiceRegistry::instance().remove<ChartWindowController>(m_tag, true);
    } else {
        it->second = count - 1;
    }
}

bool ChartWindowStandalonePage::hasValidArgs() const
{
    // Looser than openWindow, which also demands prefix and suffix; a window without those two
    // still gets its chart here.
    return !m_symbol.isEmpty() && !m_type.isEmpty();
}

int ChartWindowStandalonePage::controllerRefCount(const QString& tag)
{
    // Uses find rather than operator[], so asking about an unknown tag does not add an entry for
    // it.
    const auto it = controllerRefCounts().find(tag);
    return it == controllerRefCounts().end() ? 0 : it->second;
}

// Takes one reference for this page and creates the controller if the tag is free. A repeated call
// changes nothing, so the count rises at most once per page.
void ChartWindowStandalonePage::ensureControllerReady()
{
    if (m_holdsController)
        return;
    auto& registry = ServiceRegistry::instance();
    // A controller already registered under the tag is reused as it stands, and the arguments read
    // by this page are then not applied to it.
    if (!registry.isRegistered<ChartWindowController>(m_tag)) {
        ChartWindowController::Args args;
        args.initialIndicators = m_initialIndicators;
        args.interval = m_interval;
        args.mode = m_mode;
        args.prefix = m_prefix;
        args.suffix = m_suffix;
        args.symbol = m_symbol;
        args.type = m_type;
        registry.put(std::make_unique<ChartWindowController>(std::move(args), m_windowId), false, m_tag);
    }
    // operator[] starts a new tag at 0, so the first holder makes it 1.
    controllerRefCounts()[m_tag] += 1;
    m_holdsController = true;
}

// ---- keyboard command targets ----

void installChartWindowCommandTargets()
{
    // Sets up the command environment first, then fills the hooks through which the tools bar,
    // market list and home board reach these windows.
    installChartCommandEnvironment();

    // An indicators hook that is already set stays in place. The hooks are copied, changed in one
    // field and put back, so the others survive; the openers further down are replaced on each
    // call.
    if (!ChartToolsBarCore::hooks().showIndicatorsWindow) {
        ChartToolsBarHooks hooks = ChartToolsBarCore::hooks();
        hooks.showIndicatorsWindow = [](QWidget* context, RxList<qix::IndicatorRendererPtr>* list,
                                        std::function<void(const ChartIndicatorOption&)> toggle) {
            if (!list)
                return;
            QPointer<QObject> alive(list->notifier());
            IndicatorToggleCallback guarded;
            // Wrapped only if there is a toggle, so an empty callback stays empty instead of
            // becoming a wrapper that would fail when called.
            if (toggle)
                guarded = [alive, toggle](const ChartIndicatorOption& option) {
                    if (alive)
                        toggle(option);
                };
            runDetached(IndicatorsWindowPage::show(context, IndicatorListRef::of(*list), guarded));
        };
        ChartToolsBarCore::setHooks(std::move(hooks));
    }

    MarketRowWindowOpeners::instance().showDepth = [](QWidget* context, QString mode, QString symbol,
                                                      QString type) -> QCoro::Task<void> {
        // A blank mode becomes no mode; any other is passed on as it came, without trimming.
        DepthOpenArgs args{symbol, type, mode.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(mode)};
        co_await DepthPage::show(context, std::move(args));
    };
    // The market list's rows and the home board's panels open their charts here.
    MarketRowWindowOpeners::instance().openChartWindow = [](QWidget* context,
                                                            MarketChartOpenArgs row) -> QCoro::Task<void> {
        ChartWindowOpenArgs args;
        args.symbol = row.symbol;
        args.prefix = row.prefix;
        args.suffix = row.suffix;
        args.type = row.type;
        args.interval = row.interval;
        // A blank mode is left out; openWindow trims the text and the other fields.
        if (!row.mode.trimmed().isEmpty())
            args.mode = row.mode;
        co_await ChartWindowPage::openWindowFromContext(context, std::move(args));
    };
    ChartBoardLinks::instance().openStandaloneWindow =
        [](ChartWindowModelPtr chart) -> QCoro::Task<std::optional<QString>> {
        // The result has three cases: nullopt without a chart, an empty string if no matching
        // window is found after opening, and otherwise the window's id.
        if (!chart)
            co_return std::nullopt;
        ChartWindowOpenArgs args;
        args.symbol = chart->symbol();
        args.prefix = chart->prefix();
        args.suffix = chart->suffix();
        args.type = chart->marketType();
        args.interval = chart->interval();
        args.mode = chart->modeValue();
        args.parentWindowId = kMainWindowId;
        const auto& list = chart->indicators().items();
        args.initialIndicators = QList<qix::IndicatorRendererPtr>(list.begin(), list.end());
        // Copied before args is moved into openWindow, because the search below still needs the
        // values.
        const ChartWindowOpenArgs opened = args;
        co_await ChartWindowPage::openWindow(std::move(args));
        auto* manager = tryFind<AppWindowManagerService>();
        // openWindow returns no id, so the window is looked up afterwards. The values get the same
        // trimming and upper-casing as in openWindow, so that the search asks for what was stored
        // there. It finds a new window and one that was merely focused.
        const std::optional<AppWindowEntry> entry = manager
            ? ChartWindowPage::findOpenChartWindow(manager->windows(),
                  ChartWindowController::normalizeInterval(opened.interval),
                  opened.mode && !opened.mode->trimmed().isEmpty() ? std::optional(opened.mode->trimmed())
                                                                   : std::nullopt,
                  upperTrim(opened.prefix), upperTrim(opened.suffix), upperTrim(opened.symbol), opened.type.trimmed())
            : std::nullopt;
        co_return entry ? entry->id() : QString();
    };
    ChartBoardLinks::instance().showChartContextMenu = [](QWidget* host, QPoint globalPos, ChartWindowModelPtr chart) {
        // The host must be a ContextMenuHost; for any other widget, or without a chart, no menu
        // appears.
        auto* menuHost = qobject_cast<ContextMenuHost*>(host);
        if (!menuHost || !chart)
            return;
        QPointer<QWidget> context(host);
        // The callbacks hold the chart weakly, so an open menu does not keep a removed chart
        // alive.
        std::weak_ptr<ChartWindowModel> weak(chart);
        // The menu passes a raw pointer while the home controller wants shared ownership. This
        // returns the shared pointer only if the chart still lives and is the one the menu was
        // opened for; otherwise it is null and the action is skipped.
        auto shared = [weak](ChartWindowModel* m) -> ChartWindowModelPtr {
            ChartWindowModelPtr p = weak.lock();
            return p && p.get() == m ? p : nullptr;
        };
        HomeChartMenuCallbacks cb;
        cb.isIntervalOpen = [shared](ChartWindowModel* m, const QString& interval) {
            auto* home = tryFind<HomeController>();
            const ChartWindowModelPtr p = shared(m);
            // Without a home controller or a living chart the interval counts as not open.
            return home && p ? home->isChartWindowIntervalOpen(interval, p) : false;
        };
        cb.selectInterval = [shared](ChartWindowModel* m, const QString& interval) {
            if (auto* home = tryFind<HomeController>())
                if (const ChartWindowModelPtr p = shared(m))
                    home->changeChartInterval(interval, p);
        };
        cb.openIntervalInNewChart = [shared](ChartWindowModel* m, const QString& interval) {
            if (auto* home = tryFind<HomeController>())
                if (const ChartWindowModelPtr p = shared(m))
                    home->openChartWindowAtInterval(interval, p);
        };
        cb.refresh = [shared](ChartWindowModel* m) {
            if (auto* home = tryFind<HomeController>())
                if (const ChartWindowModelPtr p = shared(m))
                    runDetached(home->refreshChartData(p));
        };
        // Common base for both order actions below; currentPrice starts as the chart's last price
        // and may be overwritten.
        auto orderArgs = [](ChartWindowModel* m) {
            CreateOrderOpenArgs args;
            args.symbol = m->symbol();
            args.type = m->marketType();
            args.prefix = m->prefix();
            args.suffix = m->suffix();
            args.mode = m->modeValue();
            args.currentPrice = m->lastPrice();
            return args;
        };
        cb.priceAction = [weak, context, orderArgs](const qix::QixCrosshairActionDetails& d) {
            // Same rule as in handlePriceAction: an alert is registered, limitSell sells and any
            // other action buys. The chart is locked for the length of the call, so it cannot
            // vanish in between.
            if (d.action != qix::QixCrosshairActionType::priceAlert) {
                ChartWindowModelPtr p = weak.lock();
                if (!p)
                    return;
                CreateOrderOpenArgs args = orderArgs(p.get());
                // Replaces the last price set by orderArgs with the price picked on the chart.
                args.currentPrice = d.price;
                args.initialOrderSide = d.action == qix::QixCrosshairActionType::limitSell ? QStringLiteral("SELL")
                                                                                            : QStringLiteral("BUY");
                args.initialOrderType = QStringLiteral("LIMIT");
                args.initialOrderPrice = d.price;
                args.initialOrderPricePrecision = d.priceDecimals;
                args.initialOrderPriceText = d.priceText;
                runDetached(CreateOrderPage::show(context.data(), std::move(args)));
                return;
            }
            if (ChartWindowModelPtr p = weak.lock())
                p->registerPriceAlert(context.data(), d.priceText, d.price);
        };
        cb.mountBlueprint = [weak, context] {
            ChartWindowModelPtr p = weak.lock();
            if (!p)
                return;
            BlueprintTradeMountDialog::ShowArgs mount;
            mount.symbol = p->symbol();
            mount.marketType = p->marketType();
            mount.sourceChartInterval = p->interval();
            // Names the chart on the home board that the mount came from; the standalone window's
            // own menu leaves this field at its default.
            mount.sourceChartWindowKey = p->id();
            runDetached(BlueprintTradeMountDialog::show(context.data(), std::move(mount)));
        };
        // The price offered by the menu is ignored and the order starts from the chart's last
        // price, which also becomes livePrice when it is above zero.
        cb.newOrder = [context, orderArgs](ChartWindowModel* m, double) {
            CreateOrderOpenArgs args = orderArgs(m);
            if (m->lastPrice() > 0)
                args.livePrice = m->lastPrice();
            runDetached(CreateOrderPage::show(context.data(), std::move(args)));
        };
        cb.openDepth = [context](ChartWindowModel* m) {
            DepthOpenArgs args{m->symbol(), m->marketType(), m->modeValue()};
            runDetached(DepthPage::show(context.data(), std::move(args)));
        };
        cb.openInsights = [context](ChartWindowModel* m) {
            runDetached(MarketInsightsWindow::openWindowFromContext(context.data(), m->symbol(), m->interval()));
        };
        cb.openIndicators = [context](ChartWindowModel* m) {
            RxList<qix::IndicatorRendererPtr>* list = &m->indicators();
            // Same guard as in openIndicators: the indicators window can outlast the chart, and
            // toggling stops once the list's notifier has gone.
            QPointer<QObject> alive(list->notifier());
            IndicatorToggleCallback toggle = [list, alive](const ChartIndicatorOption& option) {
                if (alive)
                    toggleChartIndicatorByList(*list, option);
            };
            runDetached(IndicatorsWindowPage::show(context.data(), IndicatorListRef::of(*list), toggle));
        };
        cb.openSettings = [] {
            runDetached(SettingsDialog::openWindow(lookUpText(QStringLiteral("settings")),
                                                   ChartCommandHandlers::kChartSettingsTabIndex));
        };
        // The menu gets a raw pointer to the chart; shared compares later callbacks with that same
        // pointer.
        ChartContextMenuService::showForChart(globalPos, menuHost, chart.get(), cb);
    };
}

} // namespace morvi
