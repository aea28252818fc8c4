#include "pages/home/home_controller.h"

#include <cmath>
#include <deque>
#include <typeinfo>

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/i18n/translation.h"
#include "common/models/chart_window_identity.h"
#include "common/models/trade_platform.h"
#include "common/services/account/api_account_service.h"
#include "common/services/account/permission_service.h"
#include "common/services/audio_service.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/notification/app_notification_service.h"
#include "common/services/notification/trading_notification_publisher.h"
#include "common/services/order_config_service.h"
#include "common/services/order_service.h"
#include "common/trading/chart_window_model.h"
#include "common/utils/chart_interval_key.h"
#include "common/utils/general_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_dialog.h"
#include "drawing/drawing_tools.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/home/home_chart_data.h"
#include "pages/home/quick_trade.h"
#include "pages/shell/main_shell_links.h"
#include "pages/window/chart_window/detached_task.h"
#include "pages/window/create_order/create_order_page.h"

namespace morvi {

namespace {

QString upperTrim(const QString& s)
{
    return s.trimmed().toUpper();
}

std::optional<QString> optionalText(const QString& s)
{
    const QString t = s.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
}

ChartWindowModelPtr makeModel(ChartWindowModelArgs args)
{
    // Views may still hold the model inside one of its own signals: delete on the next turn.
    return ChartWindowModelPtr(new ChartWindowModel(std::move(args)), [](ChartWindowModel* m) { m->deleteLater(); });
}

bool isContinuousToolName(const QString& name)
{
    const QString n = name.trimmed().toLower();
    return n == u"brush" || n == u"highlighter";
}

bool hubRegistered()
{
    return ServiceRegistry::instance().isRegistered<WebSocketStreamService>();
}

// Subscribe and release calls reach the hub one after another, in call order: the hub updates its
// counts only after its own awaits, so overlapping calls could drop a stream another chart still uses.
struct KlineOpQueue
{
    std::deque<std::function<QCoro::Task<void>()>> ops;
    bool running = false;
};

std::shared_ptr<KlineOpQueue>& klineOpQueue()
{
    static auto queue = std::make_shared<KlineOpQueue>();
    return queue;
}

QCoro::Task<void> drainKlineOps(std::shared_ptr<KlineOpQueue> queue)
{
    queue->running = true;
    while (!queue->ops.empty()) {
        auto op = std::move(queue->ops.front());
        queue->ops.pop_front();
        try {
            co_await op();
        } catch (const std::exception& e) {
            qDebug().noquote() << "[HomeController][kline-subscription][error] " + QString::fromUtf8(e.what());
        }
    }
    queue->running = false;
}

void enqueueKlineOp(std::function<QCoro::Task<void>()> op)
{
    auto queue = klineOpQueue();
    queue->ops.push_back(std::move(op));
    if (!queue->running)
        drainKlineOps(queue);
}

void hubSubscribe(const QString& symbol, const QString& interval)
{
    enqueueKlineOp([symbol, interval]() -> QCoro::Task<void> {
        if (auto* hub = ServiceRegistry::instance().tryFind<WebSocketStreamService>())
            co_await hub->subscribeKline(symbol, interval);
    });
}

void hubUnsubscribe(const QString& symbol, const QString& interval)
{
    enqueueKlineOp([symbol, interval]() -> QCoro::Task<void> {
        if (auto* hub = ServiceRegistry::instance().tryFind<WebSocketStreamService>())
            co_await hub->unsubscribeKline(interval, symbol);
    });
}

AppAlertType alertTypeOf(const QString& kind)
{
    if (kind == u"success")
        return AppAlertType::success;
    if (kind == u"error")
        return AppAlertType::error;
    return AppAlertType::warning;
}

QuickTradeEnvironment quickTradeEnvironment(const QuickTradeChart& chart);

HomeControllerHooks defaultHooks()
{
    HomeControllerHooks h;
    h.showAlert = [](const QString& kind, const QString& title, const QString& message) {
        if (kind == QLatin1String("notice")) {
            // A passing card, no modal dialog: the app goes on by itself.
            if (auto* notifications = tryFind<AppNotificationService>()) {
                static int sequence = 0;
                AppNotificationRecord record;
                record.id = QStringLiteral("notice-%1").arg(++sequence);
                record.title = title;
                record.body = message;
                record.summary = buildNotificationSummary(QString(), message);
                record.level = AppNotificationLevel::error;
                record.createdAtMs = Clock::instance().epochMs();
                notifications->presenter().show(record, {});
            }
            return;
        }
        QWidget* context = AppAlertDialog::resolveDialogContext(nullptr);
        if (!context)
            return;
        AppAlertDialogOptions options;
        options.title = title;
        options.showCancelButton = false;
        AppAlertDialog::open(context, message, alertTypeOf(kind), options);
    };
    h.ensureCreateOrderPermission = [](QObject* context) -> QCoro::Task<bool> {
        MainShellLinks& links = MainShellLinks::instance();
        if (links.ensurePermission) {
            QPointer<QObject> screen(context);
            std::function<QCoro::Task<bool>()> login = [screen]() -> QCoro::Task<bool> {
                MainShellLinks& l = MainShellLinks::instance();
                if (l.showLoginDialog) {
                    QWidget* widget = qobject_cast<QWidget*>(screen.data());
                    co_await l.showLoginDialog(widget);
                }
                co_return l.isLoggedIn && l.isLoggedIn();
            };
            auto check = links.ensurePermission;
            QWidget* widget = qobject_cast<QWidget*>(context);
            const QString feature = QStringLiteral("createOrder");
            const bool allowed = co_await check(widget, feature, login);
            co_return allowed;
        }
        if (auto* permissions = tryFind<PermissionService>()) {
            QPointer<QObject> screen(context);
            const bool allowed = co_await permissions->ensure(screen, PermissionFeature::createOrder);
            co_return allowed;
        }
        co_return true;
    };
    // The mask gets a view of its own: it takes over the parent of what it is given.
    h.showFullMask = [](QObject*) {
        ConfigService::showFullMask(new DialogLoading(lookUpText(QStringLiteral("order_submitting_please_wait"))));
    };
    h.hideFullMask = [] { ConfigService::hideFullMask(); };
    h.submitOrder = [](QString accountKey, OrderRequest request) -> QCoro::Task<OrderResult> {
        OrderResult result = co_await find<OrderService>().submitOrderByAccountKey(accountKey, request);
        co_return result;
    };
    h.notifyOrderSubmitted = [](const QString& accountKey, const OrderRequest& r, const QString& title) {
        SubmittedOrderFields f;
        f.platform = r.platform;
        f.symbol = r.symbol;
        f.marketType = r.isFutures() ? SubmittedOrderFields::MarketType::futures : SubmittedOrderFields::MarketType::spot;
        f.side = r.side == OrderSide::buy ? SubmittedOrderFields::Side::buy : SubmittedOrderFields::Side::sell;
        f.orderType = orderEnumName(r.type);
        f.quantity = r.quantity;
        f.quantityUnit = r.quantityUnit == OrderQuantityUnit::quote ? SubmittedOrderFields::QuantityUnit::quote
                                                                    : SubmittedOrderFields::QuantityUnit::base;
        f.mode = r.mode.value_or(QString());
        f.extras = r.extra;
        TradingNotificationPublisher::notifyOrderSubmitted(accountKey, JsonObject{{"entry", "quick_trade"}}, f, title);
    };
    h.playError = [] {
        if (auto* audio = tryFind<AudioService>())
            audio->playError();
    };
    h.quickTradeEnvironment = quickTradeEnvironment;
    h.openLimitOrder = [](QObject* context, const ChartWindowModel& model, const QString& side,
                          const qix::QixCrosshairActionDetails& details) {
        CreateOrderOpenArgs args;
        args.symbol = model.symbol();
        args.type = model.marketType();
        args.prefix = model.prefix();
        args.suffix = model.suffix();
        args.mode = model.modeValue();
        args.currentPrice = details.price;
        args.initialOrderSide = side;
        args.initialOrderType = QStringLiteral("LIMIT");
        args.initialOrderPrice = details.price;
        args.initialOrderPricePrecision = details.priceDecimals;
        args.initialOrderPriceText = details.priceText;
        runDetached(CreateOrderPage::show(qobject_cast<QWidget*>(context), std::move(args)));
    };
    return h;
}

HomeControllerHooks& hooksStore()
{
    static HomeControllerHooks hooks = defaultHooks();
    return hooks;
}

} // namespace

HomeController::HomeController()
    : chartNavScrollController(std::make_unique<ChartNavScrollPosition>())
    , chartContextMenuHostKey(ChartWindowIdentity::createId().replace(QStringLiteral("chart_"), QStringLiteral("home_chart_menu_")))
{
    if (auto* config = tryFind<ConfigService>())
        chartPointerMode.set(config->chartSettings().value().pointerMode);
}

HomeController::~HomeController() = default;

HomeController& HomeController::to()
{
    return find<HomeController>();
}

void HomeController::setHooks(HomeControllerHooks hooks)
{
    hooksStore() = std::move(hooks);
}

HomeControllerHooks& HomeController::hooks()
{
    return hooksStore();
}

// --- lifecycle ---

void HomeController::onInit()
{
    registerBridge();
    if (auto* config = tryFind<ConfigService>())
        chartSettingsWorker = config->chartSettings().listen(this, [this](const AppChartSettings&) { applyChartSettings(); });
}

void HomeController::onReady()
{
    initDefaultChartsIfNeeded();
}

void HomeController::onClose()
{
    if (m_bridgeRegistered) {
        if (auto* bridge = ServiceRegistry::instance().isRegistered<HomePresentationBridgeService>()
                ? tryFind<HomePresentationBridgeService>()
                : nullptr)
            bridge->unregisterChartPresentation();
        m_bridgeRegistered = false;
    }
    QObject::disconnect(chartSettingsWorker);
    const std::vector<ChartWindowModelPtr> charts = chartWindows.items();
    for (const ChartWindowModelPtr& model : charts) {
        unsubscribeKlineForChart(*model);
        model->dispose();
    }
    chartWindows.clear();
    chartNavItemKeys.clear();
    activeChartWindowKey.set({});
    chartNavScrollController.reset();
}

void HomeController::registerBridge()
{
    if (!ServiceRegistry::instance().isRegistered<HomePresentationBridgeService>())
        return;
    QPointer<HomeController> self(this);
    HomeChartPresentation p;
    p.chartWindowsSnapshot = [self] {
        std::vector<ChartWindowModelRef> out;
        if (self)
            for (const ChartWindowModelPtr& m : self->chartWindows)
                out.push_back(m.get());
        return out;
    };
    p.refreshChartData = [self](ChartWindowModelRef ref, bool showLoading, bool preserve) -> QCoro::Task<void> {
        if (!self)
            co_return;
        ChartWindowModelPtr model = self->chartWindowFor(ref);
        if (model)
            co_await self->refreshChartData(model, showLoading, preserve);
    };
    p.changeChartIntervalByKey = [self](ChartWindowModelRef ref, const QString& interval) {
        if (self)
            self->changeChartInterval(interval, self->chartWindowFor(ref));
    };
    p.resetChartsForMode = [self] {
        if (self)
            self->resetChartsForMode();
    };
    p.chartWindowKey = [](ChartWindowModelRef ref) {
        auto* model = dynamic_cast<ChartWindowModel*>(ref);
        return model ? model->id() : QString();
    };
    p.isChartWindowActive = [self](ChartWindowModelRef ref) {
        return self && self->isChartWindowActive(dynamic_cast<ChartWindowModel*>(ref));
    };
    p.activeChartWindowKey = [self] { return self ? self->activeChartWindowKey.value() : QString(); };
    p.requestArrangeWindows = [self] {
        if (self)
            self->requestArrangeWindows();
    };
    p.requestColumnArrangeWindows = [self] {
        if (self)
            self->requestColumnArrangeWindows();
    };
    p.openChartWindow = [self](const OpenChartWindowArgs& args) {
        if (self)
            self->openChartWindow(args);
    };
    p.syncPendingSpotOpenOrderTradeLineOverrides = [self](const QVariant& row, std::optional<double> tp,
                                                          std::optional<double> sl) {
        if (self)
            self->syncPendingSpotOpenOrderTradeLineOverrides(row, tp, sl);
    };
    p.syncChartTradeLinePendingOverride = [self](const TradeLinePendingOverride& change) {
        if (self)
            self->syncChartTradeLinePendingOverride(change);
    };
    find<HomePresentationBridgeService>().registerChartPresentation(std::move(p));
    m_bridgeRegistered = true;
}

void HomeController::applyChartSettings()
{
    auto* config = tryFind<ConfigService>();
    if (!config)
        return;
    const AppChartSettings settings = config->chartSettings().value();
    chartPointerMode.set(settings.pointerMode);
    const auto& styleHook = ChartWindowModel::hooks().defaultChartStyle;
    for (const ChartWindowModelPtr& model : chartWindows) {
        model->pointerMode().set(settings.pointerMode);
        model->klineStyle().set(settings.chartStyle);
        model->setChartStyle(styleHook ? styleHook() : qix::QixChartStyle{});
        model->showTradeLines().set(settings.showTradeLines);
    }
    chartWindows.update([](auto&) {});
}

// --- default charts ---

void HomeController::initDefaultChartsIfNeeded()
{
    if (defaultChartsInitialized)
        return;
    defaultChartsInitialized = true;
    auto* config = tryFind<ConfigService>();
    // Base and quote from the catalogue's row of the symbol, else from the known quote assets.
    const auto split = [config](const QString& symbol, OpenChartWindowArgs& args, bool futures) {
        const Json row = config->findSymbolCatalogItem(futures, config->resolveActiveExchangePlatform(), symbol,
                                                       futures ? args.mode : QString());
        for (const auto& [base, quote] : {std::pair{"prefix", "suffix"}, std::pair{"base_asset", "quote_asset"}}) {
            const QString b = JsonRead::str(row, base).trimmed();
            const QString q = JsonRead::str(row, quote).trimmed();
            if (!b.isEmpty() && !q.isEmpty()) {
                args.prefix = b;
                args.suffix = q;
                return;
            }
        }
        const auto parts = StreamService::resolveSymbolParts(nullptr, symbol);
        args.prefix = parts.first;
        args.suffix = parts.second;
    };
    if (config && config->marketMode().value() == u"Futures") {
        TradePlatformService* service = nullptr;
        try {
            service = &TradePlatform::getTradePlatformService();
        } catch (const std::exception&) {
        }
        for (const QMap<QString, QString>& entry : config->futuresChartSymbols().value()) {
            const QString symbol = entry.value(QStringLiteral("symbol")).trimmed();
            const QString mode = entry.value(QStringLiteral("mode")).trimmed();
            if (symbol.isEmpty() || mode.isEmpty())
                continue;
            OpenChartWindowArgs args;
            args.symbol = symbol;
            args.mode = mode;
            split(symbol, args, true);
            args.type = QStringLiteral("Futures");
            args.tag = service ? service->getContractTagText(symbol).value_or(QString()) : QString();
            args.interval = QStringLiteral("15m");
            openChartWindow(args);
        }
    } else if (config) {
        for (const QString& raw : config->chartSymbols().value()) {
            const QString symbol = raw.trimmed();
            if (symbol.isEmpty())
                continue;
            OpenChartWindowArgs args;
            args.symbol = symbol;
            split(symbol, args, false);
            args.type = QStringLiteral("Spot");
            args.interval = QStringLiteral("15m");
            openChartWindow(args);
        }
    }
    requestArrangeWindows();
}

QPoint HomeController::buildDefaultChartOffset() const
{
    const int n = int(chartWindows.size());
    return {(24 * n) % 180 + 40, (20 * n) % 140 + 40};
}

// --- chart windows ---

int HomeController::indexOfChart(const ChartWindowModel* model) const
{
    if (!model)
        return -1;
    const auto& list = chartWindows.items();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == model)
            return int(i);
    return -1;
}

bool HomeController::containsChart(const ChartWindowModel* model) const
{
    return indexOfChart(model) >= 0;
}

ChartWindowModelPtr HomeController::chartWindowFor(const ChartWindowPresentationModel* ref) const
{
    for (const ChartWindowModelPtr& m : chartWindows)
        if (static_cast<const ChartWindowPresentationModel*>(m.get()) == ref)
            return m;
    return {};
}

ChartWindowModelPtr HomeController::findChartWindowByKey(const QString& key) const
{
    if (key.isEmpty())
        return {};
    for (const ChartWindowModelPtr& m : chartWindows)
        if (m->id() == key)
            return m;
    return {};
}

void HomeController::startRefresh(const ChartWindowModelPtr& model)
{
    refreshChartData(model);
}

void HomeController::subscribeKlineForChart(const ChartWindowModel& model)
{
    hubSubscribe(model.symbol(), model.interval());
}

void HomeController::unsubscribeKlineForChart(const ChartWindowModel& model)
{
    if (!hubRegistered())
        return;
    const auto& retain = HomeChartData::runtimeHooks().retainChartKlineSubscriptionIfRunning;
    if (retain && retain(model.interval(), model.marketType(), model.symbol()))
        return;
    hubUnsubscribe(model.symbol(), model.interval());
}

void HomeController::openChartWindow(const OpenChartWindowArgs& args)
{
    const QString symbol = upperTrim(args.symbol);
    const QString prefix = upperTrim(args.prefix);
    const QString suffix = upperTrim(args.suffix);
    const QString interval = ChartIntervalKey::normalize(args.interval);
    if (symbol.isEmpty())
        return;
    const std::optional<QString> mode = optionalText(args.mode);
    const std::optional<QString> extra = optionalText(args.extra);
    const QString key = ChartWindowIdentity::descriptorKey(symbol, prefix, suffix, args.type, mode, interval, extra);

    const auto& list = chartWindows.items();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i]->descriptorKey() != key)
            continue;
        ChartWindowModelPtr existing = list[i];
        chartWindows.update([&](std::vector<ChartWindowModelPtr>& items) {
            items.erase(items.begin() + std::ptrdiff_t(i));
            items.push_back(existing);
        });
        setActiveChartWindowKey(existing->id());
        return;
    }

    ChartWindowModelArgs a;
    a.symbol = symbol;
    a.prefix = prefix;
    a.suffix = suffix;
    a.marketType = args.type;
    a.mode = mode;
    a.interval = interval;
    a.position = buildDefaultChartOffset();
    a.size = QSizeF(kChartWidth, kChartHeight);
    if (!args.tag.trimmed().isEmpty())
        a.tag = args.tag;
    a.extra = extra;
    ChartWindowModelPtr model = makeModel(std::move(a));
    chartWindows.add(model);
    setActiveChartWindowKey(model->id());
    startRefresh(model);
    subscribeKlineForChart(*model);
}

void HomeController::closeChartWindow(const OpenChartWindowArgs& args)
{
    const QString key = ChartWindowIdentity::descriptorKey(args.symbol, args.prefix, args.suffix, args.type,
                                                           optionalText(args.mode), args.interval,
                                                           optionalText(args.extra));
    ChartWindowModelPtr model;
    for (const ChartWindowModelPtr& m : chartWindows)
        if (m->descriptorKey() == key)
            model = m;
    if (!model)
        return;
    const bool wasActive = activeChartWindowKey.value() == model->id();
    chartWindows.removeWhere([&](const ChartWindowModelPtr& m) { return m == model; });
    chartNavItemKeys.remove(model->id());
    setHistoryError(model->id(), {});
    model->dispose();
    unsubscribeKlineForChart(*model);
    if (wasActive)
        setActiveChartWindowKey(chartWindows.isEmpty() ? QString() : chartWindows.items().back()->id());
}

void HomeController::clearContinuousToolState(ChartWindowModel& model)
{
    qix::QixChartController* controller = model.chartController();
    const auto tool = controller ? controller->tool() : nullptr;
    const bool continuousTool = tool
        && (dynamic_cast<const qix::BrushTool*>(tool.get()) || dynamic_cast<const qix::HighlighterTool*>(tool.get()));
    if (!continuousTool && !isContinuousToolName(model.activeToolId().value()))
        return;
    if (controller)
        controller->setTool(nullptr);
    model.activeToolId().set(QString());
}

void HomeController::setActiveChartWindowKey(const QString& key)
{
    const QString current = activeChartWindowKey.value();
    if (!current.isEmpty() && current != key)
        if (ChartWindowModelPtr previous = findChartWindowByKey(current))
            clearContinuousToolState(*previous);
    activeChartWindowKey.set(key);
}

bool HomeController::isChartWindowActive(const ChartWindowModelPtr& model) const
{
    return isChartWindowActive(model.get());
}

bool HomeController::isChartWindowActive(const ChartWindowModel* model) const
{
    return model && !activeChartWindowKey.value().isEmpty() && activeChartWindowKey.value() == model->id();
}

QString HomeController::getChartNavItemKey(const QString& chartId)
{
    auto it = chartNavItemKeys.find(chartId);
    if (it == chartNavItemKeys.end())
        it = chartNavItemKeys.insert(chartId, QStringLiteral("chart_nav_%1").arg(++m_navKeySeq));
    return it.value();
}

void HomeController::minimizeChartWindow(const ChartWindowModelPtr& model)
{
    if (!model || !containsChart(model.get()) || model->isMinimized())
        return;
    isChartMaximized.set(false);
    minimizedChartWindowKey.set(model->id());
    minimizeRequestId.set(minimizeRequestId.value() + 1);
    model->isMinimizedRx().set(true);
    if (activeChartWindowKey.value() != model->id())
        return;
    const auto& list = chartWindows.items();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (!(*it)->isMinimized()) {
            setActiveChartWindowKey((*it)->id());
            return;
        }
    setActiveChartWindowKey(QString());
}

void HomeController::restoreChartWindow(const ChartWindowModelPtr& model)
{
    if (!model || !containsChart(model.get()))
        return;
    model->isMinimizedRx().set(false);
    restoredChartWindowKey.set(model->id());
    restoreRequestId.set(restoreRequestId.value() + 1);
    setActiveChartWindowKey(model->id());
}

void HomeController::toggleChartMaximized()
{
    isChartMaximized.set(!isChartMaximized.value());
}

void HomeController::restoreAllMaximized()
{
    isChartMaximized.set(false);
}

void HomeController::reorderChartWindow(int fromIndex, int toIndex)
{
    const int n = int(chartWindows.size());
    if (fromIndex < 0 || toIndex < 0 || fromIndex >= n || toIndex >= n || fromIndex == toIndex)
        return;
    chartWindows.update([&](std::vector<ChartWindowModelPtr>& list) {
        ChartWindowModelPtr moved = list[std::size_t(fromIndex)];
        list.erase(list.begin() + fromIndex);
        list.insert(list.begin() + toIndex, std::move(moved));
    });
}

void HomeController::requestArrangeWindows()
{
    arrangeMode.set(ChartWindowArrangeMode::grid);
    arrangeRequestId.set(arrangeRequestId.value() + 1);
}

void HomeController::requestColumnArrangeWindows()
{
    arrangeMode.set(ChartWindowArrangeMode::columnQueue);
    arrangeRequestId.set(arrangeRequestId.value() + 1);
}

void HomeController::resetChartsForMode()
{
    const std::vector<ChartWindowModelPtr> charts = chartWindows.items();
    for (const ChartWindowModelPtr& model : charts) {
        if (hubRegistered())
            hubUnsubscribe(model->symbol(), model->interval());
        model->dispose();
    }
    chartWindows.clear();
    chartNavItemKeys.clear();
    chartHistoryErrors.set({});
    activeChartWindowKey.set({});
    defaultChartsInitialized = false;
    initDefaultChartsIfNeeded();
}

void HomeController::changeChartInterval(const QString& interval, const ChartWindowModelPtr& model)
{
    const QString next = ChartIntervalKey::normalize(interval);
    if (next.isEmpty() || !model || ChartIntervalKey::equals(next, model->interval()))
        return;
    const int index = indexOfChart(model.get());
    if (index < 0)
        return;
    const QString key = ChartWindowIdentity::descriptorKey(model->symbol(), model->prefix(), model->suffix(),
                                                           model->marketType(), model->modeValue(), next,
                                                           model->extra());
    for (const ChartWindowModelPtr& other : chartWindows)
        if (other != model && other->descriptorKey() == key) {
            setActiveChartWindowKey(other->id());
            return;
        }

    unsubscribeKlineForChart(*model);
    ChartWindowModelArgs a;
    a.symbol = model->symbol();
    a.prefix = model->prefix();
    a.suffix = model->suffix();
    a.marketType = model->marketType();
    a.mode = model->modeValue();
    a.interval = next;
    a.position = model->position().value();
    a.size = model->size().value();
    a.tag = model->tag();
    a.extra = model->extra();
    a.windowId = model->id();
    ChartWindowModelPtr replacement = makeModel(std::move(a));
    replacement->setChartStyle(model->chartStyle());
    replacement->klineStyle().set(model->klineStyle().value());
    replacement->indicators().assignAll(model->indicators().items());
    replacement->showQuickTrade().set(model->showQuickTrade().value());
    replacement->showTradeLines().set(model->showTradeLines().value());
    replacement->quickTradeAmount().set(model->quickTradeAmount().value());
    replacement->tradeLines().set(model->tradeLines().value());
    replacement->restorePriceAlertLines(model->priceAlertLines().value());

    chartWindows.update([&](std::vector<ChartWindowModelPtr>& items) { items[std::size_t(index)] = replacement; });
    if (activeChartWindowKey.value().isEmpty())
        setActiveChartWindowKey(replacement->id());
    setHistoryError(replacement->id(), {});
    startRefresh(replacement);
    subscribeKlineForChart(*replacement);
    model->dispose();
}

void HomeController::openChartWindowAtInterval(const QString& interval, const ChartWindowModelPtr& model)
{
    if (!model)
        return;
    QSet<QString> before;
    for (const ChartWindowModelPtr& m : chartWindows)
        before.insert(m->id());
    OpenChartWindowArgs args;
    args.symbol = model->symbol();
    args.prefix = model->prefix();
    args.suffix = model->suffix();
    args.type = model->marketType();
    args.mode = model->mode();
    args.tag = model->tag().toString();
    args.extra = model->extra().value_or(QString());
    args.interval = ChartIntervalKey::normalize(interval);
    openChartWindow(args);
    ChartWindowModelPtr opened = findChartWindowByKey(activeChartWindowKey.value());
    if (!opened || before.contains(opened->id()))
        return;
    opened->setChartStyle(model->chartStyle());
    opened->klineStyle().set(model->klineStyle().value());
    opened->showQuickTrade().set(model->showQuickTrade().value());
    opened->showTradeLines().set(model->showTradeLines().value());
    opened->quickTradeAmount().set(model->quickTradeAmount().value());
    opened->tradeLines().set(model->tradeLines().value());
}

bool HomeController::isChartWindowIntervalOpen(const QString& interval, const ChartWindowModelPtr& model) const
{
    if (!model)
        return false;
    const QString key = ChartWindowIdentity::descriptorKey(model->symbol(), model->prefix(), model->suffix(),
                                                           model->marketType(), model->modeValue(),
                                                           ChartIntervalKey::normalize(interval), model->extra());
    for (const ChartWindowModelPtr& m : chartWindows)
        if (m->descriptorKey() == key)
            return true;
    return false;
}

// --- chart data ---

void HomeController::setHistoryError(const QString& chartId, const QString& error)
{
    QHash<QString, QString> errors = chartHistoryErrors.value();
    if (error.isEmpty() ? errors.remove(chartId) == 0 : errors.value(chartId) == error)
        return;
    if (!error.isEmpty())
        errors.insert(chartId, error);
    chartHistoryErrors.set(std::move(errors));
}

QCoro::Task<void> HomeController::refreshChartData(ChartWindowModelPtr model, bool showLoading,
                                                   bool preserveDataOnEmpty)
{
    co_await loadChartData(std::move(model), showLoading, preserveDataOnEmpty);
}

QCoro::Task<void> HomeController::loadChartData(ChartWindowModelPtr model, bool showLoading, bool preserveDataOnEmpty)
{
    if (!model || !containsChart(model.get()))
        co_return;
    QPointer<HomeController> self(this);
    const qint64 generation = model->beginKlineHistoryLoad();
    const bool hadCandles = !model->klines().value().isEmpty();
    const bool showLoader = showLoading || !hadCandles;
    if (showLoader)
        model->isLoadingRx().set(true);
    model->hasMoreHistory().set(true);
    const auto current = [&] {
        return self && self->containsChart(model.get()) && model->historyLoadGeneration() == generation;
    };

    std::optional<qix::KLineList> fetched;
    QString failure;
    const QString symbol = model->symbol();
    const QString interval = model->interval();
    const std::optional<QString> mode = model->modeValue();
    const QString type = model->marketType();
    try {
        const std::optional<qint64> latest;
        qix::KLineList list = co_await HomeChartData::fetchKline(symbol, interval, mode, type, latest);
        fetched = std::move(list);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        qDebug().noquote() << "K线加载失败: " + failure;
    }

    if (current()) {
        if (fetched) {
            // A failed load keeps what the chart shows; an empty answer empties it except in a silent repair.
            if (!(preserveDataOnEmpty && hadCandles && fetched->isEmpty()))
                model->klines().set(*fetched);
            if (!fetched->isEmpty()) {
                model->setLastPrice(fetched->last().close);
                if (auto* controller = model->chartController())
                    controller->setInitialDataLength(int(fetched->size()));
            }
            self->setHistoryError(model->id(), {});
        } else {
            self->setHistoryError(model->id(), failure);
            // A silent repair stays silent; charts failing together are told once.
            if (!preserveDataOnEmpty)
                self->showChartHistoryFailure(model->symbol(), failure);
        }
        if (!model->klines().value().isEmpty() && model->markKlineHistoryLoaded(generation) && hubRegistered())
            find<WebSocketStreamService>().flushPendingRealtimeKlinesForWindow(model.get());
        model->refreshMountedBlueprintVisualScene();
        const std::optional<qint64> noExpectation;
        QCoro::connect(self->refreshMountedBlueprintChartVisualHistory(model, noExpectation), self.data(), [] {});
    }
    if (showLoader && current())
        model->isLoadingRx().set(false);
}

QCoro::Task<void> HomeController::refreshMountedBlueprintChartVisualHistory(ChartWindowModelPtr model,
                                                                            std::optional<qint64> expectedFirstTimestamp)
{
    if (!model || !containsChart(model.get()) || model->klines().value().isEmpty())
        co_return;
    QPointer<HomeController> self(this);
    try {
        const int rerun = co_await HomeChartData::rerunMountedChartOutputForHistory(
            model->klines().value(), model->interval(), model->marketType(), model->symbol());
        if (rerun > 0 && expectedFirstTimestamp && self && self->containsChart(model.get()))
            model->rebuildMountedBlueprintVisualSceneAfterHistoryRefresh(*expectedFirstTimestamp);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[HomeController][mounted-history][error] " + QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> HomeController::loadMoreHistory(ChartWindowModelPtr model)
{
    // The flags are checked and set before the first await: one load-more per chart at a time.
    if (!model || !containsChart(model.get()) || model->isLoading() || model->isLoadingMore().value()
        || !model->hasMoreHistory().value() || model->klines().value().isEmpty())
        co_return;
    QPointer<HomeController> self(this);
    model->isLoadingMore().set(true);
    try {
        const qint64 first = model->klines().value().first().timestamp;
        if (first < 1) {
            model->hasMoreHistory().set(false);
        } else {
            const QString symbol = model->symbol();
            const QString interval = model->interval();
            const std::optional<QString> mode = model->modeValue();
            const QString type = model->marketType();
            const std::optional<qint64> endTime = first - 1;
            const qix::KLineList page = co_await HomeChartData::fetchKline(symbol, interval, mode, type, endTime);
            if (self && self->containsChart(model.get())) {
                if (page.isEmpty()) {
                    model->hasMoreHistory().set(false);
                } else {
                    qix::KLineList older;
                    for (const qix::KLineEntity& k : page)
                        if (k.timestamp < first)
                            older << k;
                    if (!older.isEmpty()) {
                        const std::optional<qint64> newFirst = older.first().timestamp;
                        const int count = int(older.size());
                        model->klines().update([&](qix::KLineList& list) { list = older + list; });
                        if (auto* controller = model->chartController())
                            controller->handleLoadedMore(count);
                        model->refreshMountedBlueprintVisualScene();
                        QCoro::connect(self->refreshMountedBlueprintChartVisualHistory(model, newFirst), self.data(), [] {});
                    }
                }
            }
        }
    } catch (const std::exception& e) {
        if (self)
            self->showChartHistoryLoadError(QString::fromUtf8(e.what()));
    }
    if (self && self->containsChart(model.get()))
        model->isLoadingMore().set(false);
}

void HomeController::showChartHistoryFailure(const QString& symbol, const QString& error)
{
    const qint64 now = Clock::instance().nowMs();
    if (m_lastHistoryFailureAlertMs && now - *m_lastHistoryFailureAlertMs < kHistoryFailureAlertGapMs)
        return;
    m_lastHistoryFailureAlertMs = now;
    if (hooks().showAlert)
        // In the user's words, as a notice (the app keeps going); what the exchange or the network said goes to
        // the log only.
        hooks().showAlert(QStringLiteral("notice"), lookUpText(QStringLiteral("operation_failed")),
                          lookUpTextWithParams(QStringLiteral("kline_history_load_failed"),
                                               {{QStringLiteral("symbol"), symbol}}));
    qDebug().noquote() << QStringLiteral("[HomeController][history] failed symbol=%1 error=%2").arg(symbol, error);
}

void HomeController::showChartHistoryLoadError(const QString& error)
{
    if (hooks().showAlert)
        hooks().showAlert(QStringLiteral("error"), lookUpText(QStringLiteral("operation_failed")),
                          lookUpText(QStringLiteral("load_more_klines_failed")) + error);
    qDebug().noquote() << QStringLiteral("[HomeController][history] earlier candles failed error=%1").arg(error);
}

void HomeController::handleCrosshairAction(QObject* context, const qix::QixCrosshairActionDetails& details,
                                           const ChartWindowModelPtr& model)
{
    if (!model || !containsChart(model.get()))
        return;
    switch (details.action) {
    case qix::QixCrosshairActionType::priceAlert:
        model->registerPriceAlert(context, details.priceText, details.price);
        break;
    case qix::QixCrosshairActionType::limitBuy:
    case qix::QixCrosshairActionType::limitSell:
        if (hooks().openLimitOrder)
            hooks().openLimitOrder(context, *model,
                                   details.action == qix::QixCrosshairActionType::limitBuy ? QStringLiteral("BUY")
                                                                                           : QStringLiteral("SELL"),
                                   details);
        break;
    }
}

void HomeController::removeChartIndicatorFromWidget(const qix::IndicatorInstance& instance,
                                                    const ChartWindowModelPtr& model)
{
    if (!model || !containsChart(model.get()) || !instance.renderer)
        return;
    // The indicator whose legend asked goes, and every other one of its kind with it.
    const qix::IndicatorRenderer& asked = *instance.renderer;
    model->indicators().removeWhere(
        [&](const qix::IndicatorRendererPtr& r) { return r == instance.renderer || (r && typeid(*r) == typeid(asked)); });
}

void HomeController::syncChartTradeLinePendingOverride(const TradeLinePendingOverride& change)
{
    if (!change.line.canConvert<qix::QixTradeLine>() || !change.query.canConvert<TradeLineQuery>())
        return;
    const qix::QixTradeLine line = change.line.value<qix::QixTradeLine>();
    const TradeLineQuery query = change.query.value<TradeLineQuery>();
    const std::optional<qix::QixTradeLine> previous = change.previousLine.canConvert<qix::QixTradeLine>()
        ? std::optional<qix::QixTradeLine>(change.previousLine.value<qix::QixTradeLine>())
        : std::nullopt;
    const QString symbol = GeneralUtils::normalizeSymbolPair(query.symbol);
    const QString type = upperTrim(query.marketType);
    const QString mode = upperTrim(query.mode.value_or(QString()));
    const std::vector<ChartWindowModelPtr> charts = chartWindows.items();
    for (const ChartWindowModelPtr& m : charts) {
        if (m->id() == change.sourceWindowId || GeneralUtils::normalizeSymbolPair(m->symbol()) != symbol
            || upperTrim(m->marketType()) != type || upperTrim(m->mode()) != mode)
            continue;
        if (change.clear)
            m->pendingOverrideStore().clear(line);
        else
            m->pendingOverrideStore().remember(previous, line);
        m->syncTradeLinesFromOrders();
    }
}

void HomeController::syncPendingSpotOpenOrderTradeLineOverrides(const QVariant& row,
                                                                std::optional<double> takeProfitPrice,
                                                                std::optional<double> stopLossPrice)
{
    Json json;
    if (row.canConvert<Json>() && row.metaType() == QMetaType::fromType<Json>())
        json = row.value<Json>();
    else if (row.canConvert<QVariantMap>())
        json = parseJson(QJsonDocument(QJsonObject::fromVariantMap(row.toMap())).toJson(QJsonDocument::Compact))
                   .value_or(Json());
    const TradeLineEntity entity(json);
    const QString symbol = GeneralUtils::normalizeSymbolPair(entity.symbol());
    if (symbol.isEmpty())
        return;
    const std::vector<ChartWindowModelPtr> charts = chartWindows.items();
    for (const ChartWindowModelPtr& m : charts)
        if (upperTrim(m->marketType()) == u"SPOT" && GeneralUtils::normalizeSymbolPair(m->symbol()) == symbol)
            m->syncPendingSpotOpenOrderTradeLineOverrides(entity, takeProfitPrice, stopLossPrice);
}

// --- quick trade ---

void HomeController::showQuickTradeAlert(const QString& kind, const QString& message, const QString& title)
{
    if (hooks().showAlert)
        hooks().showAlert(kind, title, message);
}

void HomeController::submitQuickTradeOrder(const ChartWindowModelPtr& model, OrderSide side)
{
    if (!model)
        return;
    const QString id = model->id();
    if (quickTradeSubmittingChartIds.value().contains(id)) {
        showQuickTradeAlert(QStringLiteral("warning"), lookUpText(QStringLiteral("order_submitting_please_wait")));
        return;
    }
    quickTradeSubmittingChartIds.update([&](QSet<QString>& ids) { ids.insert(id); });
    submitQuickTradeOrderInternal(model, side);
}

namespace {

QuickTradeChart quickTradeChartOf(ChartWindowModel& model)
{
    QuickTradeChart c;
    c.id = model.id();
    c.symbol = model.symbol();
    c.prefix = model.prefix();
    c.suffix = model.suffix();
    c.type = model.marketType();
    c.mode = model.modeValue();
    c.amount = model.quickTradeAmount().value();
    c.quickBuyPrice = model.liveQuickBuyPrice().value();
    c.quickSellPrice = model.liveQuickSellPrice().value();
    c.currentPrice = model.lastPrice();
    if (!model.klines().value().isEmpty())
        c.lastClose = model.klines().value().last().close;
    return c;
}

QuickTradeEnvironment quickTradeEnvironment(const QuickTradeChart& chart)
{
    QuickTradeEnvironment env;
    if (auto* accounts = tryFind<ApiAccountService>()) {
        const QList<Json> rows = accounts->accounts();
        env.accounts.assign(rows.begin(), rows.end());
    }
    if (auto* orders = tryFind<OrderConfigService>())
        env.configuredLever = orders->lever().value();
    if (auto* config = tryFind<ConfigService>()) {
        env.defaultAmount = config->resolveQuickTradeDefaultAmount(chart.type);
        env.dataSource = config->defaultDataSource().value();
        env.findSymbol = [config](bool futures, const QString& platform, const QString& pair, const QString& mode) {
            return config->findSymbolCatalogItem(futures, platform, pair, mode);
        };
    }
    JsonArray exchanges;
    for (const Json& e : TradePlatform::entries())
        exchanges.push_back(e);
    env.exchangeCatalogue = std::move(exchanges);
    return env;
}

} // namespace

QCoro::Task<void> HomeController::submitQuickTradeOrderInternal(ChartWindowModelPtr model, OrderSide side)
{
    QPointer<HomeController> self(this);
    const QString id = model->id();
    const auto finish = [self, id] {
        if (self)
            self->quickTradeSubmittingChartIds.update([&](QSet<QString>& ids) { ids.remove(id); });
    };
    const auto warn = [self](const QuickTradeText& text) {
        if (self)
            self->showQuickTradeAlert(QStringLiteral("warning"), text.translated());
    };
    try {
        QObject* context = AppAlertDialog::resolveDialogContext(nullptr);
        if (hooks().ensureCreateOrderPermission) {
            auto ensure = hooks().ensureCreateOrderPermission;
            const bool allowed = co_await ensure(context);
            if (!allowed || !self) {
                finish();
                co_return;
            }
        }
        const QuickTradeChart chart = quickTradeChartOf(*model);
        const QuickTradeEnvironment env =
            hooks().quickTradeEnvironment ? hooks().quickTradeEnvironment(chart) : QuickTradeEnvironment{};
        const QuickTradePlan plan = QuickTrade::plan(chart, side == OrderSide::buy, env);
        if (!plan.order) {
            if (plan.warning)
                warn(*plan.warning);
            finish();
            co_return;
        }
        const OrderRequest request = QuickTrade::toOrderRequest(*plan.order);
        const QString accountKey = plan.order->accountKey;
        if (hooks().showFullMask)
            hooks().showFullMask(context);
        QuickTradeOutcome outcome;
        try {
            auto submit = hooks().submitOrder;
            OrderResult result;
            if (submit) {
                OrderResult answer = co_await submit(accountKey, request);
                result = std::move(answer);
            }
            const bool unknown = !result.success
                && (result.delivery == OrderDelivery::unknown
                    || result.requestId == QLatin1String(OrderReason::outcomeUnknown));
            outcome = unknown ? QuickTrade::outcomeOfUnknown(result.message.value_or(QString()))
                              : QuickTrade::outcomeOfResult(result.success, result.message.value_or(QString()));
            if (result.success) {
                if (hooks().notifyOrderSubmitted)
                    hooks().notifyOrderSubmitted(accountKey, request, lookUpText(outcome.titleKey));
            }
        } catch (const std::exception& e) {
            qDebug().noquote() << "quick trade submit error: " + QString::fromUtf8(e.what()) + "\n";
            outcome = QuickTrade::outcomeOfException();
        }
        if (!outcome.success) {
            if (hooks().playError)
                hooks().playError();
            // An unknown outcome is a warning: the order may stand at the exchange.
            if (self)
                self->showQuickTradeAlert(outcome.unknown ? QStringLiteral("warning") : QStringLiteral("error"),
                                          outcome.messageIsKey ? lookUpText(outcome.message) : outcome.message,
                                          lookUpText(outcome.titleKey));
        }
        if (hooks().hideFullMask)
            hooks().hideFullMask();
    } catch (const std::exception& e) {
        qDebug().noquote() << "quick trade submit error: " + QString::fromUtf8(e.what()) + "\n";
        if (hooks().hideFullMask)
            hooks().hideFullMask();
    }
    finish();
}

} // namespace morvi
