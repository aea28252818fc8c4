/*
 * Opens market-insights windows and provides the page shown inside them. A symbol and timeframe
 * are normalized into launch params, matched against the windows already registered, and either
 * focus an existing window or go into a new open request as its argument map. The page reads those
 * arguments back, takes or creates a controller registered under a tag made from the window id,
 * and builds the dashboard on it. Later changes of selection flow the other way, from the
 * controller to the title bar and the window entry, so the next search for an open window sees
 * what is currently selected.
 */
#include "pages/window/market_insights/market_insights_window.h"

#include <stdexcept>

#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/shortcuts/chart_command_handlers.h"
#include "common/utils/general_utils.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/home/market_list/market_price_target.h"
#include "pages/market_intelligence/market_intelligence_controller.h"
#include "pages/market_intelligence/widgets/dashboard_components.h"
#include "pages/market_intelligence/widgets/market_intelligence_dashboard.h"
#include "pages/window/chart_window/detached_task.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/app_window_scene_scope.h"
#include "windowing/widgets/app_window_secondary_scene_shell.h"
#include "windowing/widgets/window_title_bar.h"

namespace morvi {

namespace {

// The text form of an argument; a value of another kind (a list, a map) reads as absent.
std::optional<QString> textArgument(const AppWindowArguments& a, const QString& key)
{
    const QVariant v = a.value(key);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    // Numbers, booleans and byte arrays pass through toString, so an integer 15 reads as "15".
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
    case QMetaType::QByteArray:
        return v.toString();
    default:
        return std::nullopt;
    }
}

} // namespace

// Strips slashes and whitespace before the shared pair normalizer sees the text, so "BTC / USDT"
// reaches it as "BTCUSDT". Opening a window and reading its arguments both pass through here,
// which lets findOpenWindow compare symbols with plain equality.
QString MarketInsightsWindowLaunchParams::normalizeSymbol(const QString& symbol)
{
    QString s = symbol;
    s.remove(QLatin1Char('/'));
    s.remove(QRegularExpression(QStringLiteral("\\s")));
    return GeneralUtils::normalizeSymbolPair(s);
}

MarketInsightsWindowLaunchParams MarketInsightsWindowLaunchParams::normalized(const QString& symbol, const QString& timeframe,
                                                                              bool useDefaultSymbol)
{
    MarketInsightsWindowLaunchParams p;
    p.symbol = normalizeSymbol(symbol);
    p.timeframe = timeframe.trimmed().isEmpty() ? QStringLiteral("15m") : timeframe.trimmed();
    // Tested after normalizing, so input made only of slashes or spaces is judged by what is left
    // of it.
    if (p.symbol.isEmpty() && useDefaultSymbol)
        p.symbol = QStringLiteral("BTCUSDT");
    return p;
}

MarketInsightsWindowLaunchParams MarketInsightsWindowLaunchParams::fromArguments(const AppWindowArguments& a)
{
    const QString symbolKey = QStringLiteral("symbol");
    const std::optional<QString> symbol = textArgument(a, symbolKey);
    // A symbol of another kind than text (a list, a map) opens the default symbol.
    const bool wrongKind = !symbol && a.contains(symbolKey) && a.value(symbolKey).isValid() && !a.value(symbolKey).isNull();
    // The wrong-kind flag doubles as useDefaultSymbol. A list stored under "symbol" therefore
    // gives BTCUSDT, while an absent or blank symbol gets no default and can leave the params
    // invalid, which the page answers with a message instead of a dashboard.
    return normalized(symbol.value_or(QString()), textArgument(a, QStringLiteral("timeframe")).value_or(QStringLiteral("15m")),
                      wrongKind);
}

AppWindowArguments MarketInsightsWindowLaunchParams::toArguments() const
{
    return {{QStringLiteral("symbol"), symbol}, {QStringLiteral("timeframe"), timeframe}};
}

// The wording comes from translations, so the title is for display and for noticing changes.
// Windows are matched by their arguments, not by this text.
QString MarketInsightsWindow::buildWindowTitle(const QString& symbol, const QString& timeframe)
{
    return lookUpTextWithParams(QStringLiteral("market_insight_window_title"),
                                {{QStringLiteral("title"), lookUpText(QStringLiteral("market_insight_title"))},
                                 {QStringLiteral("symbol"), symbol},
                                 {QStringLiteral("timeframe"), timeframe}});
}

// Returns a copy of the first matching entry in list order, or nullopt. Stored arguments are read
// through fromArguments, so they get the same normalization as the params they are compared with.
std::optional<AppWindowEntry> MarketInsightsWindow::findOpenWindow(const std::vector<AppWindowEntry>& entries,
                                                                    const MarketInsightsWindowLaunchParams& params)
{
    for (const AppWindowEntry& e : entries) {
        if (e.sceneType() != AppWindowSceneType::marketInsights)
            continue;
        // Pending windows count too, so a repeated request made while the first window is still
        // being created finds that one instead of opening a second.
        if (e.lifecycleState() != AppWindowLifecycleState::attached && e.lifecycleState() != AppWindowLifecycleState::pending)
            continue;
        const MarketInsightsWindowLaunchParams p = MarketInsightsWindowLaunchParams::fromArguments(e.arguments());
        if (p.symbol == params.symbol && p.timeframe.toLower() == params.timeframe.toLower())
            return e;
    }
    return std::nullopt;
}

AppWindowOpenRequest MarketInsightsWindow::buildOpenRequest(const QString& parentWindowId,
                                                            const MarketInsightsWindowLaunchParams& params)
{
    AppWindowOpenRequest request(AppWindowSceneType::marketInsights, buildWindowTitle(params.symbol, params.timeframe));
    request.arguments = params.toArguments();
    // A blank parent id leaves the request's own default parent in place.
    if (!parentWindowId.trimmed().isEmpty())
        request.parentWindowId = parentWindowId.trimmed();
    request.containerType = AppWindowContainerType::regular;
    request.minSize = QSizeF(1100, 700);
    request.preferredSize = QSizeF(1520, 900);
    request.chrome.fixedSize = false;
    request.chrome.disableMaximizeButton = false;
    // The page draws its own WindowTitleBar, so a system bar would make a second one above it.
    request.chrome.showSystemTitleBar = false;
    request.chrome.darkWindowTitleBar = false;
    request.chrome.linuxUseDialogTypeHint = false;
    request.chrome.titleBarColor = QColor::fromRgba(0xFF2E2E2E);
    // The same colour as the page's paintEvent; change the two together.
    request.chrome.backgroundColor = QColor::fromRgba(0xFF262626);
    return request;
}

// The strings are taken by value because a coroutine can outlive the caller's arguments;
// references could dangle after the first suspension. Exceptions thrown here are kept in the task
// and reach the caller when it awaits.
QCoro::Task<void> MarketInsightsWindow::openWindow(QString parentWindowId, QString symbol, QString timeframe)
{
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager)
        throw std::logic_error(lookUpText(QStringLiteral("market_insight_window_manager_unavailable")).toStdString());
    const MarketInsightsWindowLaunchParams params = MarketInsightsWindowLaunchParams::normalized(symbol, timeframe);
    if (!params.isValid())
        throw std::invalid_argument(lookUpText(QStringLiteral("market_insight_valid_symbol_required")).toStdString());
    // The entry found is a copy, so its id stays usable even if the registry changes while the
    // focus call is awaited.
    if (const std::optional<AppWindowEntry> open = findOpenWindow(manager->registry().windows(), params)) {
        auto focusing = manager->focusWindow(open->id());
        co_await std::move(focusing);
        co_return;
    }
    // Named before the await: a temporary argument of an awaited call is destroyed twice by this compiler.
    auto request = buildOpenRequest(parentWindowId, params);
    auto opening = manager->openWindow(std::move(request));
    (void)co_await std::move(opening);
}

// The context is read only before the await, so a widget destroyed while the window opens does no
// harm here.
QCoro::Task<void> MarketInsightsWindow::openWindowFromContext(QWidget* context, QString symbol, QString timeframe)
{
    // Used when there is no context or when the widget lies in no window scene.
    QString parent = QStringLiteral("main_window");
    if (AppWindowSceneScope* scope = context ? AppWindowSceneScope::maybeOf(context) : nullptr)
        parent = scope->entry().id();
    co_await openWindow(parent, std::move(symbol), std::move(timeframe));
}

void MarketInsightsWindow::installOpeners()
{
    // The lambda captures nothing on purpose: a coroutine lambda's captures live in the closure
    // and not in the coroutine frame, so what it needs comes in as parameters.
    MarketRowWindowOpeners::instance().openMarketInsights = [](QWidget* context, QString symbol,
                                                               QString timeframe) -> QCoro::Task<void> {
        co_await openWindowFromContext(context, std::move(symbol), std::move(timeframe));
    };
    // Copies the current environment, replaces one handler and sets the whole again, so the
    // handlers installed earlier are kept.
    ChartCommandEnvironment e = ChartCommandHandlers::environment();
    e.openMarketInsights = [](CommandContext ctx, QString symbol, QString interval) -> QCoro::Task<void> {
        // The cast gives null for a missing context or one that is not a widget, and the window
        // then opens under "main_window".
        co_await openWindowFromContext(qobject_cast<QWidget*>(ctx.context.data()), std::move(symbol), std::move(interval));
    };
    ChartCommandHandlers::setEnvironment(std::move(e));
}

// ---- page

std::map<QString, int>& MarketInsightsStandalonePage::refCounts()
{
    // One map for all pages, created on first use. It counts the live pages per controller tag.
    static std::map<QString, int> counts;
    return counts;
}

int MarketInsightsStandalonePage::controllerRefCount(const QString& tag)
{
    // Looks up with find because operator[] would insert a zero entry for an unknown tag.
    const auto it = refCounts().find(tag);
    return it == refCounts().end() ? 0 : it->second;
}

MarketInsightsStandalonePage::MarketInsightsStandalonePage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
    , m_entry(entry)
    , m_params(MarketInsightsWindowLaunchParams::fromArguments(entry.arguments()))
{
    setObjectName(QStringLiteral("market_insights_standalone_page"));
    Translation::ensureRegistered();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // This early return leaves the tag empty and the controller and page null. The destructor and
    // syncMetadata both test for that state.
    if (!m_params.isValid()) {
        rebuildTitleBar(entry.title());
        auto* text = new InsightLabel(0xFF808080, 13);
        text->setObjectName(QStringLiteral("market_insight_invalid_window_params"));
        text->setAlignment(Qt::AlignCenter);
        text->setText(lookUpText(QStringLiteral("market_insight_invalid_window_params")));
        text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(text, 1);
        return;
    }
    // The tag depends on the window id and not on the symbol, so two windows never share a
    // controller, while a second page for the same window does.
    m_tag = controllerTag(entry.id());
    auto& registry = ServiceRegistry::instance();
    // A reused controller keeps its present selection, which may differ from the launch params.
    // That is why the title below is built from the controller's state.
    if (auto* existing = registry.tryFind<MarketIntelligenceController>(m_tag))
        m_controller = existing;
    else
        m_controller = &registry.put(std::make_unique<MarketIntelligenceController>(m_params.symbol, m_params.timeframe, true),
                                     false, m_tag);
    refCounts()[m_tag] = controllerRefCount(m_tag) + 1;
    rebuildTitleBar(MarketInsightsWindow::buildWindowTitle(m_controller->state().selectedSymbol.value(),
                                                           m_controller->state().selectedTimeframe.value()));
    m_page = new MarketIntelligencePage(m_controller, this);
    layout->addWidget(m_page, 1);
    // The new value is ignored because syncMetadata reads both values from the state when it runs.
    m_watchers << m_controller->state().selectedSymbol.listen(this, [this](const auto&) { scheduleMetadataSync(); });
    m_watchers << m_controller->state().selectedTimeframe.listen(this, [this](const auto&) { scheduleMetadataSync(); });
    // Runs once without any change, to bring the bar's form and the entry's title and arguments
    // into line after the first frame.
    scheduleMetadataSync();
}

MarketInsightsStandalonePage::~MarketInsightsStandalonePage()
{
    // The order matters: first the listeners stop, then the page goes, and only then may the
    // controller be removed. Left to Qt, the child page would be deleted after this body, when the
    // controller it was built on could already be gone.
    for (const QMetaObject::Connection& c : m_watchers)
        QObject::disconnect(c);
    delete m_page;
    m_page = nullptr;
    if (m_tag.isEmpty())
        return;
    const auto it = refCounts().find(m_tag);
    // A missing count is treated as one, so the controller is still released. With two pages on a
    // tag, the first to go stores 1 and the second erases the entry and removes the controller.
    const int count = it == refCounts().end() ? 1 : it->second;
    if (count - 1 <= 0) {
        refCounts().erase(m_tag);
        if (ServiceRegistry::instance().isRegistered<MarketIntelligenceController>(m_tag))
            ServiceRegistry::instance().remove<MarketIntelligenceController>(m_tag, true);
    } else {
        refCounts()[m_tag] = count - 1;
    }
}

// Makes a new bar in place of the old one. It also records the title that syncMetadata compares
// with, so titles should change through here.
void MarketInsightsStandalonePage::rebuildTitleBar(const QString& title)
{
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    const QString windowId = m_entry.id();
    WindowTitleBar::Options bar;
    bar.title = title;
    // Captures a copy of the id and not the page, because closing the window may destroy the page
    // while the detached task is still running.
    bar.onClose = [windowId] {
        if (auto* manager = tryFind<AppWindowManagerService>())
            runDetached(manager->closeWindow(windowId));
    };
    bar.cornerRadius = 0;
    bar.nativeWindow = true;
    auto* next = new WindowTitleBar(bar);
    next->setObjectName(QStringLiteral("market_insights_title_bar"));
    // The new bar takes the old one's place in the layout. Deletion is deferred so that a bar
    // still handling an event is not destroyed under it.
    if (m_titleBar) {
        layout->replaceWidget(m_titleBar, next);
        m_titleBar->deleteLater();
    } else {
        layout->insertWidget(0, next);
    }
    m_titleBar = next;
    m_titleText = title;
}

void MarketInsightsStandalonePage::syncTitleBarForm()
{
    auto* bar = qobject_cast<WindowTitleBar*>(m_titleBar);
    const WindowChromeTheme* theme = AppWindowSecondarySceneShell::chromeThemeFor(this);
    // Rebuilds only while the bar is plain and the surrounding frame wants a custom one. Once the
    // bar has the custom form, further calls do nothing.
    if (bar && bar->isPlainBar() && theme && theme->customTitleBar)
        rebuildTitleBar(m_titleText);
}

bool MarketInsightsStandalonePage::event(QEvent* event)
{
    // A new parent may place the page inside a window frame, which is when the theme lookup can
    // start to give a different answer.
    if (event->type() == QEvent::ParentChange)
        syncTitleBarForm();
    return QWidget::event(event);
}

void MarketInsightsStandalonePage::scheduleMetadataSync()
{
    // Changes within one frame collapse into one sync: setting symbol and timeframe together
    // rebuilds the bar once, with no title for the half-changed pair.
    if (m_syncScheduled)
        return;
    m_syncScheduled = true;
    // The page may be destroyed before the frame callback runs.
    QPointer<MarketInsightsStandalonePage> self(this);
    Clock::instance().afterFrame([self] {
        if (!self)
            return;
        // Cleared before the work, so a change made during the sync can schedule another.
        self->m_syncScheduled = false;
        self->syncTitleBarForm();
        self->syncMetadata();
    });
}

void MarketInsightsStandalonePage::syncMetadata()
{
    if (!m_controller)
        return;
    const QString symbol = m_controller->state().selectedSymbol.value();
    const QString timeframe = m_controller->state().selectedTimeframe.value();
    const QString title = MarketInsightsWindow::buildWindowTitle(symbol, timeframe);
    // The bar follows the selection, with or without a window entry to write it to.
    if (title != m_titleText)
        rebuildTitleBar(title);
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager)
        return;
    // Looked up afresh because m_entry is a snapshot from construction and does not follow later
    // title or argument updates.
    const std::optional<AppWindowEntry> current = manager->findWindowById(m_entry.id());
    if (!current)
        return;
    if (title != current->title())
        manager->updateWindowTitle(m_entry.id(), title);
    const AppWindowArguments& args = current->arguments();
    // Skips the write when the entry already holds this selection, so the sync at construction
    // usually costs no argument update.
    if (args.value(QStringLiteral("symbol")) == QVariant(symbol) && args.value(QStringLiteral("timeframe")) == QVariant(timeframe))
        return;
    // Starts from the existing map so that arguments under other keys survive; toArguments would
    // keep only these two.
    AppWindowArguments next = args;
    next.insert(QStringLiteral("symbol"), symbol);
    next.insert(QStringLiteral("timeframe"), timeframe);
    manager->updateWindowArguments(m_entry.id(), next);
}

void MarketInsightsStandalonePage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(0xFF262626));
}

} // namespace morvi
