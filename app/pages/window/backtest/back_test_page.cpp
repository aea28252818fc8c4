/*
 * Builds the widget side of a backtest window and routes the requests that open one. An opener
 * registered in the service registry receives quick-launch arguments, packs them into a window
 * request under string keys, and the standalone page reads those same keys back and checks their
 * types. The standalone page then acquires a controller under a tag made from the window id, hands
 * it an auto-start if asked, and shows either the real page or an invalid-parameters notice. The
 * real page holds no run state: it listens to the controller's reactive values and switches
 * between loading, chart and empty views. The space key is caught application-wide and turned into
 * a playback toggle.
 */
#include "pages/window/backtest/back_test_page.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/components/chart_space_key_guard.h"
#include "common/i18n/translation.h"
#include "common/services/config_service.h"
#include "common/utils/general_utils.h"
#include "common/utils/number_format_utils.h"
#include "common/widgets/app_date_picker_chip.h"
#include "common/widgets/app_table.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/select_widget.h"
#include "global/service_registry.h"
#include "pages/window/backtest/back_test_widgets.h"
#include "pages/window/chart_window/detached_task.h"
#include "widget/qix_chart_widget.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/window_chart_style_bar.h"

namespace morvi {

namespace {

constexpr QRgb kBackground = 0xFF1E1E1E;
constexpr QRgb kPanel = 0xFF262626;
constexpr QRgb kGrey = 0xFF8A8A8A;
constexpr QRgb kAccent = 0xFFFF5714;

// The colour goes through the palette rather than a style sheet, and a fractional size is cut to
// whole pixels, so 13.9 gives 13.
QLabel* plainLabel(const QString& text, QRgb color, qreal size, bool bold, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(int(size));
    f.setWeight(bold ? QFont::DemiBold : QFont::Normal);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor::fromRgba(color));
    l->setPalette(p);
    return l;
}

// Adapter that lets holders of the opener interface reach the page's static openWindow; the
// arguments are moved on, and a failure there reaches whoever awaits this task.
class BacktestOpener final : public BlueprintBacktestWindowOpener
{
public:
    QCoro::Task<void> openBacktestWindow(BlueprintQuickLaunchArgs args) override
    {
        co_await BackTestPage::openWindow(std::move(args));
    }
};

} // namespace

// ---- page ----

BackTestPage::BackTestPage(BackTestController* controller, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("backtest_page"));
    // A QWidget subclass paints a style sheet background only with this attribute set, and the
    // object name in the selector keeps the colour from spreading to child widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#backtest_page{background:#1E1E1E;}"));
    controller->windowContext = this;

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    WindowChartStyleBar::Options bar;
    // The title is put together once from the requested symbol and captured by value, so picking
    // another symbol later in the window does not change it.
    const QString title = controller->requested.blueprintName + QStringLiteral(" · ") + controller->requested.symbol.trimmed().toUpper();
    bar.titleBuilder = [title](bool focused) { return WindowChartStyleBar::buildTitleText(title, focused); };
    bar.onClose = [this] {
        if (m_onClose)
            m_onClose();
    };
    v->addWidget(new WindowChartStyleBar(bar, this));

    m_toolbar = new BacktestToolbar(controller, this);
    v->addWidget(m_toolbar);

    // The chart area: loading, chart or empty.
    m_chartStack = new QStackedWidget;
    m_loading = new QWidget;
    {
        auto* lv = new QVBoxLayout(m_loading);
        lv->addStretch(1);
        m_loadingSymbol = plainLabel(controller->requested.symbol.trimmed().toUpper(), kAccent, 26, true, m_loading);
        m_loadingSymbol->setAlignment(Qt::AlignCenter);
        lv->addWidget(m_loadingSymbol);
        auto* text = plainLabel(lookUpText(QStringLiteral("backtest_data_loading")), kAccent, 13, false, m_loading);
        text->setAlignment(Qt::AlignCenter);
        lv->addWidget(text);
        lv->addSpacing(14);
        auto* barHost = new QWidget(m_loading);
        barHost->setFixedSize(280, 4);
        auto* loadingBar = new LoadingBar(true, 100, 2, 2000, barHost);
        loadingBar->attachTo(barHost);
        lv->addWidget(barHost, 0, Qt::AlignHCenter);
        lv->addStretch(1);
    }
    m_empty = new QWidget;
    {
        auto* ev = new QVBoxLayout(m_empty);
        auto* emptyText = plainLabel(lookUpText(QStringLiteral("no_backtest_chart_data")), kGrey, 13, false, m_empty);
        emptyText->setObjectName(QStringLiteral("backtest_chart_empty"));
        emptyText->setAlignment(Qt::AlignCenter);
        emptyText->setWordWrap(true);
        ev->addWidget(emptyText);
    }
    qix::QixChartWidgetParams params;
    params.controller = controller->chartController();
    params.drawingController = controller->drawingController();
    params.visualController = controller->visualController();
    params.style = controller->chartStyle.value();
    params.showDepthButton = false;
    params.showTradeButton = false;
    params.showSymbolInfo = false;
    // Nothing is fetched here: the chart's request for more bars is answered at once by calling
    // done. rebuildChartArea passes the same answer with its new parameters.
    params.onLoadMore = [](std::function<void()> done) { done(); };
    // The chart and the key guard keep these callbacks, so they hold a QPointer and do nothing
    // once the controller has been destroyed.
    QPointer<BackTestController> guard(controller);
    params.onViewportInteraction = [guard] {
        if (guard)
            guard->onChartViewportInteraction();
    };
    m_chart = new qix::QixChartWidget(params);
    m_chart->setObjectName(QStringLiteral("backtest_chart"));
    // The chart between a thin line along its top and one along its bottom.
    m_chartHost = new QWidget;
    {
        auto* cv = new QVBoxLayout(m_chartHost);
        cv->setContentsMargins(0, 0, 0, 0);
        cv->setSpacing(0);
        // Makes a new widget per call, since one widget cannot stand in two places of a layout.
        auto line = [] {
            auto* l = new QWidget;
            l->setFixedHeight(1);
            l->setAttribute(Qt::WA_StyledBackground);
            l->setStyleSheet(QStringLiteral("background:#333333;"));
            return l;
        };
        cv->addWidget(line());
        cv->addWidget(m_chart, 1);
        cv->addWidget(line());
    }
    m_chartStack->addWidget(m_loading);
    m_chartStack->addWidget(m_chartHost);
    m_chartStack->addWidget(m_empty);
    auto* chartGuard = new ChartSpaceKeyGuard(m_chartStack, [guard] {
        if (guard)
            guard->togglePlayback();
    });

    m_workspace = new BacktestWorkspace(controller, chartGuard, this);
    v->addWidget(m_workspace, 1);

    // Four sources lead to the same rebuild: new chart content, the has-data flag, the style and
    // the run flag. Using this as the context object ends the connections together with the page.
    auto rebuild = [this] { rebuildChartArea(); };
    connect(controller->chartRevision.notifier(), &RxNotifier::changed, this, rebuild);
    connect(controller->hasChartData.notifier(), &RxNotifier::changed, this, rebuild);
    connect(controller->chartStyle.notifier(), &RxNotifier::changed, this, rebuild);
    connect(controller->port()->backtestRunning().notifier(), &RxNotifier::changed, this, rebuild);
    // The connections only report later changes, so the first view has to be chosen by hand.
    rebuildChartArea();
    // Installed on the application, the filter sees key events of other windows too; eventFilter
    // has to sort those out itself.
    qApp->installEventFilter(this);
    setFocusPolicy(Qt::StrongFocus);
}

BackTestPage::~BackTestPage()
{
    qApp->removeEventFilter(this);
    // Cleared only while it still points here, so a context that another widget has set in the
    // meantime is left alone.
    if (m_controller && m_controller->windowContext == this)
        m_controller->windowContext = nullptr;
}

// Picks the view from the present state, so it can be called at any moment and in any order. With
// the flag set and 500 candles the chart is shown, even during a run; with no candles a run in
// progress gives the loading view, and without a run the empty view.
void BackTestPage::rebuildChartArea()
{
    BackTestController* c = m_controller;
    if (!c)
        return;
    const qix::KLineList& data = c->chartData();
    if (c->hasChartData.value() && !data.isEmpty()) {
        // Parameters are built afresh and replace the earlier set as a whole, so an option set in
        // the constructor must be repeated here to stay in force.
        qix::QixChartWidgetParams p;
        p.controller = c->chartController();
        p.drawingController = c->drawingController();
        p.visualController = c->visualController();
        p.data = data;
        p.currentPrice = c->currentPrice();
        p.style = c->chartStyle.value();
        p.showDepthButton = false;
        p.showTradeButton = false;
        p.showSymbolInfo = false;
        p.showTradeLines = false;
        // Without a registered config service the parameter's own default stands.
        if (auto* config = tryFind<ConfigService>())
            p.showOhlc = config->chartSettings().value().showOhlc;
        p.onLoadMore = [](std::function<void()> done) { done(); };
        QPointer<BackTestController> guard(c);
        p.onViewportInteraction = [guard] {
            if (guard)
                guard->onChartViewportInteraction();
        };
        m_chart->setParams(std::move(p));
        m_chartStack->setCurrentWidget(m_chartHost);
        return;
    }
    if (c->port()->backtestRunning().value() && data.isEmpty()) {
        m_chartStack->setCurrentWidget(m_loading);
        return;
    }
    m_chartStack->setCurrentWidget(m_empty);
}

// Filters in steps from cheap to specific: key events, then space, then this window, then the
// focused widget. Returning false lets the event travel on as usual; returning true swallows it.
bool BackTestPage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Space)
        return false;
    // Qt sends a key event to the native window object before the focused widget, and both pass
    // through this filter. The cast skips the first, so one press is not counted twice.
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != window() || !isVisible())
        return false;
    QWidget* focus = QApplication::focusWidget();
    // Typing a space must still work. A focused line edit always keeps the key, while the two
    // multi-line editors keep it only when they are editable, so space over a read-only text still
    // toggles playback.
    if (qobject_cast<QLineEdit*>(focus))
        return false;
    if (auto* te = qobject_cast<QTextEdit*>(focus); te && !te->isReadOnly())
        return false;
    if (auto* pe = qobject_cast<QPlainTextEdit*>(focus); pe && !pe->isReadOnly())
        return false;
    // Holding the key sends one real press followed by auto-repeats; only the first toggles,
    // otherwise playback would flicker between paused and running.
    if (event->type() == QEvent::KeyPress && !key->isAutoRepeat() && m_controller)
        m_controller->togglePlayback();
    // Repeats and the release are swallowed as well, since a focused button would otherwise be
    // clicked by the space key.
    return true;
}

// The keys and value types written here form a contract with readArguments: times travel as 64-bit
// integers, capital and leverage as numbers, the rest as strings. Renaming a key on one side alone
// makes the reader fall back to its default without an error.
AppWindowOpenRequest BackTestPage::buildOpenRequest(const BlueprintQuickLaunchArgs& args)
{
    AppWindowOpenRequest request(AppWindowSceneType::backtest, lookUpText(QStringLiteral("backtest_result")));
    request.titleKey = QStringLiteral("backtest_result");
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
    request.containerType = AppWindowContainerType::regular;
    request.minSize = QSizeF(980, 680);
    request.preferredSize = QSizeF(1360, 860);
    // The page draws its own title bar with a close button, so the system's would be a second one.
    request.chrome.showSystemTitleBar = false;
    return request;
}

// Takes the arguments by value because the coroutine needs them after it has been suspended.
// Backtest windows found open are closed first, each close awaited, before the new one is
// requested. With no window manager registered it throws, and the exception surfaces where the
// task is awaited.
QCoro::Task<void> BackTestPage::openWindow(BlueprintQuickLaunchArgs args)
{
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager)
        throw std::logic_error(lookUpText(QStringLiteral("backtest_window_manager_not_registered")).toStdString());
    for (const AppWindowEntry& e : manager->windows())
        if (e.sceneType() == AppWindowSceneType::backtest)
            co_await manager->closeWindow(e.id());
    co_await manager->openWindow(buildOpenRequest(args));
}

// ---- standalone page ----

std::optional<BackTestController::Args> BackTestStandalonePage::readArguments(const AppWindowArguments& a, bool* autoStart)
{
    BackTestController::Args out;
    // A wrong type only clears this flag and reading goes on, so autoStart is still filled in when
    // the result is nullopt. A leverage passed as the string "10" is such a case.
    bool ok = true;
    // A missing or null value takes the default, but an empty string that is present stays empty:
    // a marketType of "" does not become "futures".
    auto text = [&](const char* key, const QString& def) -> QString {
        const QVariant v = a.value(QLatin1String(key));
        if (!v.isValid() || v.isNull())
            return def;
        if (v.typeId() != QMetaType::QString) {
            ok = false;
            return def;
        }
        return v.toString().trimmed();
    };
    // Accepts the listed integer and floating-point types only; text that merely looks like a
    // number counts as an error rather than being converted.
    auto number = [&](const char* key, double def) -> double {
        const QVariant v = a.value(QLatin1String(key));
        if (!v.isValid() || v.isNull())
            return def;
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return v.toDouble();
        default:
            ok = false;
            return def;
        }
    };
    out.blueprintId = text("blueprintId", {});
    out.blueprintName = text("blueprintName", {});
    out.symbol = text("symbol", {}).toUpper();
    out.marketType = text("marketType", QStringLiteral("futures"));
    out.contractMode = text("contractMode", {});
    out.interval = text("interval", QStringLiteral("15m"));
    // Times pass through a double, which holds whole milliseconds exactly up to 2^53, far beyond
    // present-day timestamps. A fraction is dropped toward zero, so 1500.9 becomes 1500.
    out.startTimeMs = qint64(std::trunc(number("startTimeMs", 0)));
    out.endTimeMs = qint64(std::trunc(number("endTimeMs", 0)));
    out.initialCapital = number("initialCapital", 1000);
    out.leverage = number("leverage", 10);
    const QVariant start = a.value(QStringLiteral("autoStart"));
    // The pointer may be null. Only a real bool counts: a missing value, the number 1 or the
    // string "true" all leave auto-start off.
    if (autoStart)
        *autoStart = start.typeId() == QMetaType::Bool && start.toBool();
    if (!ok)
        return std::nullopt;
    return out;
}

BackTestStandalonePage::BackTestStandalonePage(const AppWindowEntry& entry, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("backtest_standalone_page"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#backtest_standalone_page{background:#1E1E1E;}"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QString windowId = entry.id();
    m_tag = controllerTag(windowId);
    bool autoStart = false;
    const std::optional<BackTestController::Args> args = readArguments(entry.arguments(), &autoStart);
    // Arguments that could not be read still yield a controller, built from the defaults with an
    // empty blueprint id and symbol; the validity check below decides what is shown.
    const BackTestController::Args made = args.value_or(BackTestController::Args{});
    m_controller = &ServiceRegistry::instance().acquire<BackTestController>(
        m_tag, [made] { return std::make_unique<BackTestController>(made); });
    // Captures the window id by value instead of the page, so closing does not depend on this
    // widget still existing. The close task runs detached because a button callback cannot await
    // it.
    auto close = [windowId] {
        if (auto* manager = tryFind<AppWindowManagerService>())
            runDetached(manager->closeWindow(windowId));
    };
    // The controller takes the auto-start before the arguments are judged; a start without its blueprint ends at once.
    if (autoStart)
        m_controller->requestAutoStart();
    // The symbol was trimmed and upper-cased while reading, so one made of blanks is empty here
    // and is refused.
    const bool valid = args && !args->blueprintId.isEmpty() && !args->symbol.isEmpty();
    if (valid) {
        m_page = new BackTestPage(m_controller, close, this);
        layout->addWidget(m_page, 1);
        return;
    }
    // The window has no system title bar, so the notice needs this bar too, or there would be no
    // close button on it.
    WindowChartStyleBar::Options bar;
    const QString title = entry.title();
    bar.titleBuilder = [title](bool focused) { return WindowChartStyleBar::buildTitleText(title, focused); };
    bar.onClose = close;
    layout->addWidget(new WindowChartStyleBar(bar, this));
    auto* notice = plainLabel(lookUpText(QStringLiteral("backtest_window_invalid_params")), 0xFFFFFFFF, 14, false, this);
    notice->setObjectName(QStringLiteral("backtest_invalid_params"));
    notice->setAlignment(Qt::AlignCenter);
    layout->addWidget(notice, 1);
}

// Gives back what the constructor acquired under the same tag. The child page is deleted only
// afterwards, by the QWidget base, so its code must cope with a controller that is already gone.
BackTestStandalonePage::~BackTestStandalonePage()
{
    if (!m_tag.isEmpty())
        ServiceRegistry::instance().release<BackTestController>(m_tag);
}

// Puts the opener into the registry under its interface type, so callers can open a backtest
// window without depending on the page classes. It has to run before the first lookup of that
// interface.
void registerBacktestWindowOpener()
{
    ServiceRegistry::instance().put<BlueprintBacktestWindowOpener>(std::make_unique<BacktestOpener>(), true);
}

} // namespace morvi
