#include "pages/main/global.h"

#include <algorithm>

#include <QDebug>
#include <QDir>
#include <QPointer>
#include <QVBoxLayout>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/marketplace/extension_service.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_app/services/live_runtime/blueprint_live_runtime_manager.h"
#include "blueprint_app/services/live_runtime/live_mounted_scene_source.h"
#include "blueprint_app/services/live_runtime/stored_blueprint_documents.h"
#include "blueprint_app/services/runtime_gateway/blueprint_runtime_gateway_service.h"
#include "common/components/chart_window_model_ui.h"
#include "common/market_intelligence/services/market_intelligence_service.h"
#include "common/models/trade_platform.h"
#include "common/services/account/api_account_service.h"
#include "common/services/account/api_key_verify_service.h"
#include "common/services/account/auth_service.h"
#include "common/services/account/permission_service.h"
#include "common/services/app_info_service.h"
#include "common/services/app_update_service.h"
#include "common/services/audio_service.h"
#include "common/services/binance/binance_futures_orders.h"
#include "common/services/binance/binance_service.h"
#include "common/services/binance/binance_spot_orders.h"
#include "common/services/bitget/bitget_orders.h"
#include "common/services/bitget/bitget_service.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/bridges/trading_snapshot_bridge_service.h"
#include "common/services/bybit/bybit_futures_orders.h"
#include "common/services/bybit/bybit_position_tpsl.h"
#include "common/services/bybit/bybit_service.h"
#include "common/services/config_service.h"
#include "common/services/database/data_folder.h"
#include "common/services/database_service.h"
#include "common/services/db_config_service.h"
#include "common/services/http_service.h"
#include "common/services/htx/htx_order_adapters.h"
#include "common/services/htx/htx_service.h"
#include "common/services/kline_ping_service.h"
#include "common/services/log_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/notification/app_notification_service.h"
#include "common/services/okx/okx_order_adapter.h"
#include "common/services/okx/okx_service.h"
#include "common/services/order_config_service.h"
#include "common/services/order_service.h"
#include "common/services/system/system_keep_alive_service.h"
#include "common/services/user_data/account_user_ws_service.h"
#include "common/services/web_socket_service.h"
#include "common/shortcuts/command_service.h"
#include "common/shortcuts/shortcut_service.h"
#include "common/shortcuts/window_shortcuts.h"
#include "common/trading/trade_line_interaction_coordinator.h"
#include "common/trading/trading_order_operations.h"
#include "common/trading/trading_snapshot.h"
#include "common/trading/trading_snapshot_sources.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "global/background_tasks.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "global/startup_marks.h"
#include "pages/blueprint/blueprint_page.h"
#include "pages/extension/extension_page.h"
#include "pages/home/home_chart_data.h"
#include "pages/home/home_controller.h"
#include "pages/home/home_page.h"
#include "pages/main/blueprint_execution_entry_points.h"
#include "pages/main/main_controller.h"
#include "pages/main/window_scene_builders.h"
#include "pages/market_intelligence/widgets/market_intelligence_dashboard.h"
#include "pages/market_trade/market_trade_page.h"
#include "pages/shell/main_shell_links.h"
#include "pages/window/add_account/account_add_dialog.h"
#include "pages/window/backtest/back_test_page.h"
#include "pages/window/backtest/backtest_chart_visual_scene_builder.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_windows.h"
#include "pages/window/blueprints_debug/blueprints_debug_page.h"
#include "pages/window/chart_window/chart_window_page.h"
#include "pages/window/create_order/create_order_page.h"
#include "pages/window/feedback/feedback_page.h"
#include "pages/window/invitation_rewards/invitation_rewards_page.h"
#include "pages/window/login/login_dialog.h"
#include "pages/window/market_insights/market_insights_window.h"
#include "windowing/services/app_window_command_bus.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/switch_progress_panel.h"

namespace morvi {

void Global::registerServices()
{
    // The fixed start-up order: a service's onInit sees only those registered before it.
    auto& registry = ServiceRegistry::instance();
    // The database file's opening is the slowest of the start: it begins before the first service is
    // made, on the database's own thread, while the service itself takes its place in the order below.
    auto database = std::make_unique<DatabaseService>();
    database->startOpening();
    registry.putIfAbsent<CommandService>([] { return std::make_unique<CommandService>(); }, true);
    registry.putIfAbsent<ShortcutService>([] { return std::make_unique<ShortcutService>(); }, true);
    registerWindowShortcuts();

    // The window layer, then the scene builders of the window pages.
    registry.putIfAbsent<AppWindowCommandBus>([] { return std::make_unique<AppWindowCommandBus>(); }, true);
    registry.putIfAbsent<AppWindowSceneFactory>([] { return std::make_unique<AppWindowSceneFactory>(); }, true);
    registry.putIfAbsent<AppWindowManagerService>(
        [&registry] {
            return std::make_unique<AppWindowManagerService>(registry.find<AppWindowCommandBus>(),
                                                             registry.find<AppWindowSceneFactory>());
        },
        true);
    installWindowSceneBuilders();
    registry.find<AppWindowSceneFactory>().registerStartupBuilders();
    registry.put<BlueprintDebugWindowOpener>(std::make_unique<BluePrintsDebugWindowOpener>(), true);
    registry.put<BlueprintBacktestWindowCloser>(makeBacktestWindowCloser(), true);
    installMarketModeSwitchView();
    // The market-mode switch reconnects the market data hub's sockets for the new mode ...
    ConfigService::MarketSwitchHooks switchHooks = ConfigService::marketSwitchHooks();
    switchHooks.switchMarketWs = []() -> QCoro::Task<void> {
        auto* hub = tryFind<WebSocketStreamService>();
        if (!hub)
            co_return;
        hub->resetKlineSubscriptionState();
        co_await hub->switchMarketModeWs();
    };
    // ... and the account user-data sessions, sharing the reconnect their own mode watcher started.
    switchHooks.reconnectAccountSessions = []() -> QCoro::Task<void> {
        auto* sessions = tryFind<AccountUserWsService>();
        if (!sessions)
            co_return;
        co_await sessions->reconnectAllSessionsByMarketMode();
    };
    ConfigService::setMarketSwitchHooks(std::move(switchHooks));

    registry.put(std::make_unique<ConfigService>());
    // The formatting helpers read the settings and the exchange catalogue through hooks.
    GeneralUtils::setHooks({
        .timeZoneId = [] { return find<ConfigService>().timeZoneId().value(); },
        .timeFormatId = [] { return find<ConfigService>().timeFormatId().value(); },
        .defaultDataSource = [] { return find<ConfigService>().defaultDataSource().value(); },
        .platformCatalogue = [] {
            const std::vector<Json>& entries = TradePlatform::entries();
            return Json(JsonArray(entries.begin(), entries.end()));
        },
    });
    installChartWindowModelHooks();
    registry.put(std::move(database));
    registry.put(std::make_unique<DbConfigService>());
    registry.put(std::make_unique<HttpService>());
    registry.put(std::make_unique<WebSocketService>());
    // Exchange services, reached by type and through the router by platform name.
    registry.put(std::make_unique<BinanceService>());
    TradePlatformRouter::bindService<BinanceService>(QStringLiteral("Binance"));
    find<BinanceService>().setAccountRows({
        .read = [] { return find<ApiAccountService>().accounts(); },
        .replace = [](int index, Json record) { find<ApiAccountService>().replaceAccount(index, std::move(record)); },
    });
    registry.put(std::make_unique<BybitService>());
    TradePlatformRouter::bindService<BybitService>(QStringLiteral("ByBit"));
    registry.put(std::make_unique<OkxService>());
    TradePlatformRouter::bindService<OkxService>(QStringLiteral("OKX"));
    registry.put(std::make_unique<HtxService>());
    TradePlatformRouter::bindService<HtxService>(QStringLiteral("HTX"));
    registry.put(std::make_unique<BitgetService>());
    TradePlatformRouter::bindService<BitgetService>(QStringLiteral("Bitget"));
    registry.put<BitgetAccountModeApi>(std::make_unique<BitgetAccountModeForwarder>());
    // The market list (also the formatting helpers' source of symbols).
    registry.put(std::make_unique<StreamService>());
    registry.put<MarketListLoader>(std::make_unique<StreamServiceLoader>());
    // Market-intelligence analyses; its worker starts with the first analysis.
    registry.put(std::make_unique<MarketIntelligenceService>(), true);
    registry.put(std::make_unique<LogService>());
    registry.put(std::make_unique<ApiAccountService>());
    registry.put(std::make_unique<ApiKeyVerifyService>());
    installAccountSwitchView();
    find<ApiAccountService>().setVerifyCurrentAccount([] { return find<ApiKeyVerifyService>().checkCurrentAccount(); });
    find<ConfigService>().setAccountPlatformSource([]() -> std::optional<QString> {
        const std::optional<Json> current = find<ApiAccountService>().currentLoggedInAccount();
        if (!current)
            return std::nullopt;
        return JsonRead::str(*current, "platform");
    });
    registry.put(std::make_unique<AppInfoService>());
    registry.put(std::make_unique<AppUpdateService>());
    registry.put(std::make_unique<AppNotificationService>(), true);
    registry.put(std::make_unique<HomePresentationBridgeService>());
    registry.put(std::make_unique<SystemKeepAliveService>(), true);
    registry.putIfAbsent<AudioService>([] { return std::make_unique<AudioService>(); });
    registry.put(std::make_unique<KlinePingService>());
    registry.put(std::make_unique<AccountUserWsService>());
    find<AccountUserWsService>().setAccountStore(&find<ApiAccountService>());
    find<AccountUserWsService>().setNoticePresenter([](const QString& title, const QString& message) {
        AppAlertDialogOptions options;
        options.title = title;
        options.showCancelButton = false;
        AppAlertDialog::open(nullptr, message, AppAlertType::warning, options);
    });
    registry.put(std::make_unique<OrderConfigService>());
    registry.put(std::make_unique<AuthService>());
    registry.put<AuthSessionGate>(std::make_unique<AuthSessionGateForwarder>());
    registry.put(std::make_unique<PermissionService>());
    find<PermissionService>().setDeniedPresenter(
        [](QPointer<QObject> context, PermissionDecision decision) -> QCoro::Task<void> {
            const bool account = decision.action == PermissionDeniedAction::addTradingAccount
                || decision.action == PermissionDeniedAction::fixTradingAccount;
            AppAlertDialogOptions options;
            options.title = account ? QStringLiteral("account_exception") : QStringLiteral("permission_denied_title");
            options.showCancelButton = false;
            QWidget* widget = qobject_cast<QWidget*>(context.data());
            const QString message = decision.message;
            const AppAlertType type = account ? AppAlertType::warning : AppAlertType::error;
            co_await AppAlertDialog::show(widget, message, type, options);
        });
    // The trade-mount store is made at its first look-up (its load starts then).
    registry.lazyPut<BlueprintTradeMountService>([] { return std::make_unique<BlueprintTradeMountService>(); });
    registry.put(std::make_unique<ExtensionService>());
    // The loaded blueprint documents, shared by the editor and the resource tree.
    registry.put(std::make_unique<BlueprintWorkspaceService>());
    // Fills the workspace from the packages on disk the first time the resource tree asks.
    registry.put(std::make_unique<BlueprintWorkspaceLoader>());
    // The order service: account rows and credentials from the account store; the user-data sessions feed it.
    registry.put(std::make_unique<OrderService>());
    find<OrderService>().setAccountSource({
        .records = [] { return find<ApiAccountService>().accounts(); },
        .currentLoggedIn = [] { return find<ApiAccountService>().currentLoggedInAccount(); },
        // Every stored account trades and refreshes with its own credentials.
        .withCredentials = [](Json record) -> QCoro::Task<std::optional<Json>> {
            co_return co_await find<ApiAccountService>().ensureAccountCredentialsLoaded(std::move(record));
        },
    });
    find<AccountUserWsService>().setOrderSink(&find<OrderService>());
    // Binance's order adapters; the conditional-order scan also asks the symbols of held rows.
    find<OrderService>().registerAdapter(std::make_shared<BinanceFuturesAdapter>(), OrderMarketType::futures);
    find<OrderService>().registerAdapter(std::make_shared<BinanceSpotAdapter>(), OrderMarketType::spot);
    find<OrderService>().registerAdapter(std::make_shared<BybitFuturesAdapter>(), OrderMarketType::futures);
    find<OrderService>().registerAdapter(std::make_shared<BybitSpotAdapter>(), OrderMarketType::spot);
    find<OrderService>().registerAdapter(std::make_shared<OkxFuturesAdapter>(), OrderMarketType::futures);
    find<OrderService>().registerAdapter(std::make_shared<OkxSpotAdapter>(), OrderMarketType::spot);
    find<OrderService>().registerAdapter(std::make_shared<BitgetFuturesAdapter>(), OrderMarketType::futures);
    find<OrderService>().registerAdapter(std::make_shared<BitgetSpotAdapter>(), OrderMarketType::spot);
    find<OrderService>().registerAdapter(std::make_shared<HtxFuturesAdapter>(), OrderMarketType::futures);
    find<OrderService>().registerAdapter(std::make_shared<HtxSpotAdapter>(), OrderMarketType::spot);
    // Writes still unknown at the last quit are shown as unknown and looked up first.
    try {
        find<OrderService>().setPendingOutcomeStorePath(
            QDir(DataFolder::ensureDataSubdirectory(QStringLiteral("orders"))).filePath(QStringLiteral("pending_outcomes.json")));
    } catch (const std::exception& e) {
        qDebug().noquote() << "[Global][orders] no folder for unknown outcomes: " + QString::fromUtf8(e.what());
    }
    find<OrderService>().setPositionTpSlOps({.checkDirection = BybitPositionTpSl::validate,
                                             .setTradingStop = BybitPositionTpSl::setTradingStop,
                                             .tradingStopPlatform = BybitPositionTpSl::shownPlatform(),
                                             .amendAlgo = okx::amendAlgoTpSl,
                                             .amendOpenOrder = okx::amendOpenOrderTpSl});
    // Trade-line edits reach the order service through one gateway; charts get their lines from the
    // coordinator, and the snapshot bridge tells them when the order service's rows change.
    registry.put<TradeLineMutationGateway>(std::make_unique<OrderServiceTradeLineMutationGateway>(), true);
    registry.put<ChartTradeLineSource>(std::make_unique<TradeLineInteractionCoordinator>(), true);
    // The home tables' order use cases reach the order service and the gateway through this.
    registry.put<TradingOrderOperations>(std::make_unique<OrderServiceTradingOrderOperations>(), true);
    TradingOrderOperations::setProgressViewBuilder([]() -> QObject* { return new OrderDialog(); });
    registry.put(std::make_unique<TradingSnapshotBridgeService>(orderServiceSnapshotSources));
    find<BinanceService>().setFuturesOpenOrderRowsSource([] {
        QList<Json> rows;
        for (const OrderRow& row : find<OrderService>().futuresOpenOrders())
            rows.append(Json(row));
        return rows;
    });
    // The strategies' one road to accounts, market data and live orders (looked up by the engine's users).
    registry.put(std::make_unique<BlueprintRuntimeGatewayService>(), true);
    // Runs the trade mounts (made at its first look-up, over the mount store); the charts read its scenes.
    registry.lazyPut<BlueprintLiveRuntimeManager>(
        [] { return std::make_unique<BlueprintLiveRuntimeManager>(&find<BlueprintTradeMountService>()); });
    registry.lazyPut<MountedBlueprintSceneSource>([] {
        // A chart's build cache holds the builder's converted lists between builds of its scene.
        auto build = [](const Json& scene, const qix::KLineList& klines, ChartVisualSceneBuildCache& cache,
                        bool preferIndexAnchors) {
            std::shared_ptr<void>& held = cache.nodes[QStringLiteral("scene")];
            if (!held)
                held = std::make_shared<BackTestChartVisualSceneBuildCache>();
            return BackTestChartVisualSceneBuilder::build(
                scene, klines, static_cast<BackTestChartVisualSceneBuildCache*>(held.get()), preferIndexAnchors);
        };
        return std::make_unique<LiveMountedBlueprintSceneSource>(&find<BlueprintLiveRuntimeManager>(),
                                                                 &find<BlueprintTradeMountService>(), build);
    });
    HomeChartData::setRuntimeHooks({
        .retainChartKlineSubscriptionIfRunning =
            [](const QString& interval, const QString& type, const QString& symbol) {
                return find<BlueprintLiveRuntimeManager>().retainChartKlineSubscriptionIfRunning(interval, type, symbol);
            },
        .refreshMountedChartVisualSceneForHistory =
            [](const QString& accountKey, const QString& platform, const qix::KLineList& candles, const QString& interval,
               const QString& type, const QString& symbol) {
                return find<BlueprintLiveRuntimeManager>().refreshMountedChartVisualSceneForHistory(
                    accountKey, platform, candles, interval, type, symbol);
            },
    });
}

void Global::registerMarketDataHub()
{
    // After the initialisations: its market connections open in a background task.
    ServiceRegistry::instance().put(std::make_unique<WebSocketStreamService>());
    // Flushed candles reprice the futures positions.
    QObject::connect(&find<WebSocketStreamService>(), &WebSocketStreamService::klinePayload, &find<OrderService>(),
                     [](const KlinePayload& payload) {
                         find<OrderService>().updatePositionPrice(payload.symbol, payload.kline.close);
                     });
    // The use cases check triggers only against a price the market sent recently.
    QObject::connect(&find<WebSocketStreamService>(), &WebSocketStreamService::klinePayload, &find<OrderService>(),
                     [](const KlinePayload& payload) {
                         if (auto* ops = dynamic_cast<OrderServiceTradingOrderOperations*>(tryFind<TradingOrderOperations>()))
                             ops->notePrice(payload.symbol, payload.kline.close);
                     });
}

namespace {

QCoro::Task<void> loadAccountCache()
{
    try {
        co_await find<ApiAccountService>().initAccountCache(false);
    } catch (const std::exception& e) {
        qWarning().noquote() << "[account][cache-load-failed] error=" << e.what();
    }
}

QCoro::Task<void> restoreLoginSession()
{
    try {
        co_await find<AuthService>().initFromStorage();
    } catch (const std::exception& e) {
        qWarning().noquote() << "[auth][restore-failed] error=" << e.what();
    }
}

} // namespace

QCoro::Task<void> Global::initServices()
{
    co_await find<HttpService>().init();
    StartupMarks::mark("init-http");
    // The secret store answers over D-Bus: the session is read while the next services start, and
    // awaited before anything that could send a backend request (none of the steps below does).
    QCoro::Task<void> session = restoreLoginSession();
    co_await find<AppInfoService>().init();
    StartupMarks::mark("init-app-info");
    co_await find<ConfigService>().init();
    StartupMarks::mark("init-config");
    co_await find<AppUpdateService>().init();
    StartupMarks::mark("init-update");
    co_await find<DatabaseService>().init();
    StartupMarks::mark("init-database");
    co_await find<LogService>().init();
    StartupMarks::mark("init-log");
    // The reads are queued at once: none waits for the one before it to be answered. Answers come
    // back in order, so each service takes its rows in the order of the calls.
    QCoro::Task<void> orderConfigs = find<OrderConfigService>().init();
    QCoro::Task<DbConfigService*> dbConfigs = find<DbConfigService>().init();
    // The account list without a key check; the key status watcher checks later.
    QCoro::Task<void> accounts = loadAccountCache();
    co_await std::move(orderConfigs);
    co_await std::move(dbConfigs);
    StartupMarks::mark("init-db-configs");
    co_await std::move(accounts);
    // The cue files are preloaded before the notification centre, which plays them.
    if (auto* audio = tryFind<AudioService>())
        co_await audio->init();
    co_await find<AppNotificationService>().init();
    co_await find<KlinePingService>().init();
    StartupMarks::mark("init-before-session");
    co_await std::move(session);
}

namespace {

std::optional<PermissionFeature> permissionFeatureNamed(const QString& name)
{
    static const std::pair<const char*, PermissionFeature> kNames[] = {
        {"addTradingAccount", PermissionFeature::addTradingAccount},
        {"blueprintDownload", PermissionFeature::blueprintDownload},
        {"blueprintMount", PermissionFeature::blueprintMount},
        {"blueprintPreview", PermissionFeature::blueprintPreview},
        {"createOrder", PermissionFeature::createOrder},
        {"extensionScore", PermissionFeature::extensionScore},
        {"feedback", PermissionFeature::feedback},
        {"indicator", PermissionFeature::indicator},
        {"transaction", PermissionFeature::transaction},
    };
    for (const auto& [text, feature] : kNames)
        if (name == QLatin1String(text))
            return feature;
    return std::nullopt;
}

// What the main window's shell reaches of the login session and the accounts.
void installShellAccountLinks()
{
    MainShellLinks& links = MainShellLinks::instance();
    AuthService& auth = find<AuthService>();
    links.isLoggedIn = [] { return find<AuthService>().isLoggedIn().value(); };
    links.userEmail = [] { return JsonRead::str(find<AuthService>().userInfo().value(), "email"); };
    links.showLoginDialog = [](QWidget* context) { return LoginDialog::show(context); };
    links.clearSession = [] { return find<AuthService>().clearSession(); };
    links.ensurePermission = [](QWidget* context, QString feature,
                                std::function<QCoro::Task<bool>()> requestLogin) -> QCoro::Task<bool> {
        const std::optional<PermissionFeature> known = permissionFeatureNamed(feature);
        if (!known)
            co_return false;
        QPointer<QObject> screen(context);
        PermissionService::Request login = std::move(requestLogin);
        PermissionService::Request addAccount = [screen]() -> QCoro::Task<bool> {
            co_await AccountAddDialog::show(qobject_cast<QWidget*>(screen.data()));
            co_return find<PermissionService>().hasValidTradingAccount();
        };
        co_return co_await find<PermissionService>().ensure(screen, *known, login, addAccount);
    };
    links.showFeedbackPage = [](QWidget* context) { return FeedbackPage::show(context); };
    links.showInvitationRewards = [](QWidget* context) {
        [](QPointer<QWidget> caller) -> QCoro::Task<void> {
            try {
                co_await InvitationRewardsDialog::show(caller.data());
            } catch (const std::exception& e) {
                qWarning().noquote() << "[InvitationRewards] open failed:" << e.what();
            }
        }(context);
    };
    links.currentLoggedInAccount = [] { return find<ApiAccountService>().currentLoggedInAccount(); };
    links.apiAccounts = [] {
        const QList<Json> list = find<ApiAccountService>().accounts();
        return std::vector<Json>(list.begin(), list.end());
    };
    QObject::connect(auth.isLoggedIn().notifier(), &RxNotifier::changed, &links, &MainShellLinks::authChanged);
    QObject::connect(auth.userInfo().notifier(), &RxNotifier::changed, &links, &MainShellLinks::authChanged);
    QObject::connect(&find<ApiAccountService>(), &ApiAccountService::accountsChanged, &links,
                     &MainShellLinks::accountsChanged);
    // The footer's position figures: the current account's positions of the trading snapshot.
    links.currentAccountFuturesPositions = [] {
        std::vector<Json> rows;
        for (const UnifiedPosition& p :
             OrderServiceTradingSnapshotGateway::instance().buildCurrentAccountSnapshot().futuresPositions)
            rows.emplace_back(p.raw());
        return rows;
    };
    QObject::connect(find<TradingSnapshotBridgeService>().futuresVersion().notifier(), &RxNotifier::changed, &links,
                     &MainShellLinks::positionsChanged);
}

// The tab pages that exist; the others show the shell's placeholder.
void installShellTabPages()
{
    MainShellLinks& links = MainShellLinks::instance();
    links.tabPages[0] = [] {
        // The first frame shows the shell; the home page fills its slot right after it (its chart
        // board a turn later). The home controller comes with the board and goes with the page.
        auto* slot = new QWidget;
        slot->setObjectName(QStringLiteral("home_page_slot"));
        auto* box = new QVBoxLayout(slot);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        QPointer<QWidget> guard(slot);
        Clock::instance().afterFrame([guard] {
            if (!guard)
                return;
            auto* page = new HomePage(nullptr, HomePage::ChartAreaBuild::afterFirstFrame);
            QObject::connect(page, &QObject::destroyed, [] {
                if (ServiceRegistry::instance().isRegistered<HomeController>())
                    ServiceRegistry::instance().remove<HomeController>();
            });
            guard->layout()->addWidget(page);
            if (guard->isVisible())
                page->show();
        });
        return slot;
    };
    links.showTab = [](int index) {
        if (auto* main = tryFind<MainController>())
            main->setActiveNavIndex(index);
    };
}

} // namespace

void Global::installBackgroundTasks()
{
    installShellAccountLinks();
    installShellTabPages();
    MarketIntelligencePage::installAsMainTab();
    MarketTradePage::installAsMainTab();
    BlueprintPage::installAsMainTab();
    installBlueprintExecutionEntryPoints();
    ExtensionPage::installAsMainTab();
    installChartWindowCommandTargets();
    MarketInsightsWindow::installOpeners();
    installBlueprintTradeMountWindows();
    registerBacktestWindowOpener();
    // Each task looks its service up when it runs; a missing one fails only that task.
    BackgroundTasks::setTask(BackgroundTaskId::systemKeepAlive,
                             [] { return find<SystemKeepAliveService>().start(); });
    BackgroundTasks::setTask(BackgroundTaskId::bootstrapSymbolCatalog,
                             [] { return find<ConfigService>().bootstrapSymbolCatalogFromDatabase(); });
    BackgroundTasks::setTask(BackgroundTaskId::accountUserSessions,
                             [] { return find<AccountUserWsService>().init(); });
    BackgroundTasks::setStartupLoginHooks({
        .isLoggedIn = [] { return find<AuthService>().isLoggedIn().value(); },
        .resolveStartupDialogContext = []() -> QPointer<QObject> { return AppAlertDialog::resolveDialogContext(nullptr); },
        .showLoginDialog = [](QPointer<QObject> context) -> QCoro::Task<void> {
            QWidget* widget = qobject_cast<QWidget*>(context.data());
            QCoro::Task<void> shown = LoginDialog::showOver(widget);
            co_await std::move(shown);
        },
    });
    BackgroundTasks::setTask(BackgroundTaskId::userInfoWatcher, []() -> QCoro::Task<void> {
        find<AuthService>().startUserInfoWatcher(true);
        co_return;
    });
    BackgroundTasks::setTask(BackgroundTaskId::apiKeyStatusWatcher,
                             [] { return find<ApiKeyVerifyService>().startStatusWatcher(); });
    BackgroundTasks::setTask(BackgroundTaskId::updateWatcher, []() -> QCoro::Task<void> {
        find<AppUpdateService>().startWatcher();
        co_return;
    });
    BackgroundTasks::setTask(BackgroundTaskId::marketDataHub, [] { return find<WebSocketStreamService>().initInBackground(); });
    BackgroundTasks::setTask(BackgroundTaskId::syncSymbolsFromServer,
                             [] { return find<ConfigService>().syncSymbolsFromServer(); });
}

namespace {

// The documents a restore may find its mounts' blueprints in: the loaded ones first, then the stored files.
std::vector<BlueprintDocument> restoreDocuments()
{
    std::vector<BlueprintDocument> documents;
    if (auto* workspace = tryFind<BlueprintWorkspaceService>())
        for (const BlueprintDocument& d : workspace->documents)
            documents.push_back(d);
    for (BlueprintDocument& d : loadStoredBlueprintDocuments(DataFolder::ensureDataSubdirectory(QStringLiteral("blueprint"))))
        documents.push_back(std::move(d));
    return documents;
}

} // namespace

QCoro::Task<void> Global::init()
{
    registerServices();
    StartupMarks::mark("registered");
    installBackgroundTasks();
    co_await initServices();
    registerMarketDataHub();
}

QCoro::Task<void> Global::startBackgroundTasks()
{
    if (!BackgroundTasks::startBackgroundTasks())
        co_return;
    // Mounts stored as running run again (their first pass 20 s from now).
    []() -> QCoro::Task<void> {
        try {
            BlueprintTradeMountService& store = find<BlueprintTradeMountService>();
            co_await store.load();
            const bool anyRunning = std::any_of(store.mounts.begin(), store.mounts.end(), [](const BlueprintTradeMount& m) {
                return m.status() == BlueprintTradeMountStatus::running;
            });
            if (!anyRunning)
                co_return;
            // The editor's first load settles the workspace files (one document per id) before the mounts that
            // name them are started again.
            ServiceRegistry& registry = ServiceRegistry::instance();
            if (registry.isRegistered<BlueprintController>() || registry.isPrepared<BlueprintController>())
                co_await find<BlueprintController>().ensureBlueprintWorkspaceLoaded();
            co_await find<BlueprintLiveRuntimeManager>().restore(restoreDocuments());
        } catch (const std::exception& e) {
            qWarning().noquote() << "[BlueprintLiveRuntime][restore-failed] error=" << e.what();
        }
    }();
    // Not one of the delayed tasks: it only needs to stay out of the way of the first frame.
    if (auto* log = tryFind<LogService>())
        log->runRetentionCleanup();
}

} // namespace morvi
