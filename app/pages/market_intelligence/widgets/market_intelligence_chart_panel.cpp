#include "pages/market_intelligence/widgets/market_intelligence_chart_panel.h"

#include <cmath>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "common/components/chart_menu.h"
#include "common/components/vertical_chart_tools_bar.h"
#include "common/i18n/translation.h"
#include "common/market_intelligence/utils/market_insight_price_formatter.h"
#include "common/shortcuts/chart_command_handlers.h"
#include "common/widgets/context_menu_host.h"
#include "common/services/config_service.h"
#include "common/services/market/stream_service.h"
#include "common/style/default_chart_style.h"
#include "core/qix_chart_controller.h"
#include "drawing/drawing_controller.h"
#include "global/service_registry.h"
#include "pages/market_intelligence/market_intelligence_controller.h"
#include "pages/market_intelligence/widgets/market_intelligence_panels.h"
#include "pages/market_intelligence/widgets/market_selectors.h"
#include "pages/window/blueprint_trade_mount/blueprint_mount_badge.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_dialog.h"
#include "pages/window/chart_window/detached_task.h"
#include "pages/window/create_order/create_order_page.h"
#include "pages/window/depth/depth_page.h"
#include "pages/window/indicators_window/indicators_window_page.h"
#include "pages/window/market_insights/market_insights_window.h"
#include "pages/window/settings/settings_dialog.h"
#include "widget/qix_chart_widget.h"

namespace morvi {

MarketIntelligenceChartPanel::MarketIntelligenceChartPanel(MarketIntelligenceController* controller, bool isFullscreen,
                                                           std::function<void()> onToggleFullscreen, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new IntelligencePanel(QStringLiteral("market_insight_chart"), QStringLiteral("assets/svg/candle.svg"), this);
    m_header = new MarketIntelligenceHeader(controller, [this] { openOrderWindow(); }, isFullscreen,
                                            std::move(onToggleFullscreen));
    m_frame->setTrailing(m_header);
    if (auto* config = tryFind<ConfigService>()) {
        m_quickTradeAmount = config->resolveQuickTradeDefaultAmount(config->marketMode().value());
        const AppChartSettings& settings = config->chartSettings().value();
        m_pointerMode.set(settings.pointerMode);
        m_chartStyle.set(settings.chartStyle);
        m_showGrid = settings.showGrid;
        m_showTradeLines = settings.showTradeLines;
    }
    m_chartController = new qix::QixChartController(this);
    m_drawing = new qix::DrawingController(this);

    // The drawing tools, a divider and the chart area under its menu host.
    auto* body = new QWidget;
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_toolsBar = buildToolsBar();
    row->addWidget(m_toolsBar);
    auto* divider = new QWidget;
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("background:#303030;"));
    row->addWidget(divider);
    auto* area = new QWidget;
    m_stack = new QStackedLayout(area);
    m_placeholder = new IntelligenceModulePlaceholder;
    m_stack->addWidget(m_placeholder);
    m_chartHost = new QWidget;
    m_chartHost->setObjectName(QStringLiteral("market-intelligence-chart-viewport"));
    auto* hostLayout = new QVBoxLayout(m_chartHost);
    hostLayout->setContentsMargins(0, 0, 5, 0);
    m_stack->addWidget(m_chartHost);
    ContextMenuHostOptions menuOptions;
    menuOptions.maxWidth = 230;
    menuOptions.showIcons = true;
    m_menuHost = new ContextMenuHost(area, menuOptions);
    row->addWidget(m_menuHost, 1);
    m_frame->setContent(body);
    layout->addWidget(m_frame);
    new InsightRefreshHook(controller, this, [this] { refresh(); });
    for (RxNotifier* n : {m_pointerMode.notifier(), m_chartStyle.notifier(), m_indicators.notifier()})
        connect(n, &RxNotifier::changed, this, [this] { refresh(); });
    refresh();
}

QWidget* MarketIntelligenceChartPanel::buildToolsBar()
{
    QPointer<MarketIntelligenceChartPanel> self(this);
    auto resolve = [self]() -> std::optional<ChartToolsBarContext> {
        if (!self)
            return std::nullopt;
        ChartToolsBarContext x;
        x.activeToolId = &self->m_activeToolId;
        x.lastToolByGroup = &self->m_lastToolByGroup;
        x.chartController = self->m_chartController;
        x.drawingController = self->m_drawing;
        x.indicators = &self->m_indicators;
        x.getChartStyle = [self] { return self ? self->m_chartStyle.value() : ChartStyle::candles; };
        x.onChartStyleChanged = [self](ChartStyle style) {
            if (self)
                self->m_chartStyle.set(style);
        };
        x.onRefresh = [self] {
            if (self && self->m_controller)
                runDetached(self->m_controller->refreshDashboard());
        };
        x.onNewOrder = [self] {
            if (self)
                self->openOrderWindow();
        };
        x.onMoveToLatest = [self] {
            if (self && self->m_chartController)
                self->m_chartController->resetToEnd();
        };
        x.watched = {self->m_chartStyle.notifier()};
        return x;
    };
    auto* bar = new VerticalChartToolsBarCore(m_pointerMode, std::move(resolve),
                                              {m_activeToolId.notifier(), m_lastToolByGroup.notifier()});
    bar->setObjectName(QStringLiteral("market-intelligence-chart-tools"));
    bar->setFixedWidth(VerticalChartToolsBarCore::kWidth);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#market-intelligence-chart-tools{background:#222222;}"));
    bar->rebuild();
    return bar;
}

MarketIntelligenceChartPanel::~MarketIntelligenceChartPanel() = default;

qix::KLineList MarketIntelligenceChartPanel::buildCandles(const MarketInsightModuleResult* r)
{
    qix::KLineList out;
    if (!r || !r->isReady())
        return out;
    const std::vector<double> o = r->series.value(QStringLiteral("candleOpen"));
    const std::vector<double> h = r->series.value(QStringLiteral("candleHigh"));
    const std::vector<double> l = r->series.value(QStringLiteral("candleLow"));
    const std::vector<double> c = r->series.value(QStringLiteral("candleClose"));
    const std::vector<double> t = r->series.value(QStringLiteral("timestamp"));
    const std::vector<double>* v = r->series.find(QStringLiteral("candleVolume"));
    const std::size_t n = std::min({o.size(), h.size(), l.size(), c.size(), t.size()});
    out.reserve(qsizetype(n));
    for (std::size_t i = 0; i < n; ++i) {
        qix::KLineEntity k;
        k.open = o[i];
        k.high = h[i];
        k.low = l[i];
        k.close = c[i];
        k.timestamp = std::isfinite(t[i]) ? std::llround(t[i]) : 0;
        k.volume = v && v->size() > i ? (*v)[i] : 0;
        out.append(k);
    }
    return out;
}

QString MarketIntelligenceChartPanel::placeholderMessage() const
{
    if (!m_controller)
        return lookUpText(QStringLiteral("market_insight_no_candles"));
    const MarketIntelligenceState& s = m_controller->state();
    if (s.isLoading.value())
        return lookUpText(QStringLiteral("market_insight_loading_chart"));
    if (s.errorMessage.value() && !s.errorMessage.value()->trimmed().isEmpty())
        return lookUpTextWithParams(QStringLiteral("market_insight_load_failed_reason"),
                                    {{QStringLiteral("text"), lookUpText(QStringLiteral("market_insight_chart_load_failed"))},
                                     {QStringLiteral("reason"), MarketInsightPresenter::errorReason(*s.errorMessage.value())}});
    const MarketInsightModuleResult* liquidity = snapshotModule(s, MarketInsightModule::liquidity);
    if (liquidity && !liquidity->message.isEmpty())
        return MarketInsightPresenter::moduleMessage(liquidity->message);
    return lookUpText(QStringLiteral("market_insight_no_candles"));
}

std::optional<MarketIntelligenceTradingContext> MarketIntelligenceChartPanel::tradingContext() const
{
    if (!m_controller)
        return std::nullopt;
    const MarketIntelligenceState& s = m_controller->state();
    const std::optional<SymbolModel> row = MarketIntelligenceController::selectedSymbolModel(s.selectedSymbol.value());
    if (!row)
        return std::nullopt;
    MarketIntelligenceTradingContext c;
    c.prefix = row->prefix.value_or(QString()).trimmed().toUpper();
    c.suffix = row->suffix.value_or(QString()).trimmed().toUpper();
    c.symbol = (row->symbol.isEmpty() ? row->prefix.value_or(QString()) + row->suffix.value_or(QString()) : row->symbol).trimmed();
    if (c.prefix.isEmpty() || c.suffix.isEmpty() || c.symbol.isEmpty())
        return std::nullopt;
    bool futures = false;
    if (s.snapshot.value())
        futures = s.snapshot.value()->marketMode == MarketInsightMarketMode::futures;
    else if (auto* config = tryFind<ConfigService>())
        futures = config->marketMode().value() == QLatin1String("Futures");
    c.marketType = futures ? QStringLiteral("Futures") : QStringLiteral("Spot");
    if (futures)
        c.contractMode = row->mode;
    return c;
}

void MarketIntelligenceChartPanel::syncChartController()
{
    const MarketIntelligenceState& s = m_controller->state();
    const std::optional<MarketInsightSnapshot>& snap = s.snapshot.value();
    const QString identity = (snap ? nameOf(snap->marketMode) : QString()) + QLatin1Char(':')
        + (snap ? snap->symbol : s.selectedSymbol.value()) + QLatin1Char(':')
        + (snap ? snap->timeframe : s.selectedTimeframe.value());
    if (!m_chartIdentity) {
        m_chartIdentity = identity;
        return;
    }
    if (*m_chartIdentity == identity)
        return;
    m_chartIdentity = identity;
    // A new symbol, timeframe or market starts with a fresh viewport; the old controller goes after this frame.
    qix::QixChartController* old = m_chartController;
    m_chartController = new qix::QixChartController(this);
    if (m_chart) {
        m_chart->hide();
        m_chart->deleteLater();
        m_chart = nullptr;
    }
    old->deleteLater();
}

MountChartTarget MarketIntelligenceChartPanel::mountTarget() const
{
    const std::optional<MarketIntelligenceTradingContext> c = tradingContext();
    if (!c || !m_controller)
        return {};
    return MountChartTarget{c->symbol, c->marketType, m_controller->state().selectedTimeframe.value(), QString()};
}

ChartMountedBlueprintBadge* MarketIntelligenceChartPanel::mountBadge() const
{
    return m_chart && m_mountOverlay && m_mountBadge && m_mountOverlay->parentWidget() == m_chart ? m_mountBadge.data()
                                                                                                 : nullptr;
}

bool MarketIntelligenceChartPanel::isChartShown() const
{
    return m_stack->currentWidget() == m_chartHost;
}

void MarketIntelligenceChartPanel::refresh()
{
    if (!m_controller)
        return;
    m_frame->retranslate();
    syncChartController();
    const MarketIntelligenceState& s = m_controller->state();
    const MarketInsightModuleResult* liquidity = snapshotModule(s, MarketInsightModule::liquidity);
    const qix::KLineList candles = buildCandles(liquidity);
    if (candles.isEmpty()) {
        m_placeholder->set(placeholderMessage(), s.isLoading.value());
        m_stack->setCurrentWidget(m_placeholder);
        return;
    }
    m_lastPrice = candles.last().close;
    if (m_lastPriceRx.value() != m_lastPrice)
        m_lastPriceRx.set(m_lastPrice);
    std::vector<double> prices;
    prices.reserve(std::size_t(candles.size()) * 4);
    for (const qix::KLineEntity& k : candles)
        prices.insert(prices.end(), {k.open, k.high, k.low, k.close});
    qix::QixChartWidgetParams p;
    p.controller = m_chartController;
    p.data = candles;
    p.drawingController = m_drawing;
    p.onLoadMore = [](std::function<void()> done) { done(); };
    p.currentPrice = m_lastPrice;
    if (tryFind<ConfigService>()) {
        p.style = buildDefaultChartStyle();
    } else {
        p.style.baseColor = 0xFFFF5714;
        p.style.upColor = 0xFF5ECC89;
        p.style.downColor = 0xFFED201D;
        p.style.gridColor = 0xFF3B3B3B;
    }
    p.style.backgroundColor = 0x00000000;
    p.style.showKlineCountdown = true;
    p.style.tickDecimals = MarketInsightPriceFormatter::precisionForValues(prices, 2);
    p.style.chartStyle = static_cast<qix::ChartStyle>(m_chartStyle.value());
    p.style.showGrid = m_showGrid;
    p.indicators = QList<qix::IndicatorRendererPtr>(m_indicators.items().begin(), m_indicators.items().end());
    p.pointerMode = m_pointerMode.value() == ChartPointerMode::mouse ? qix::ChartPointerMode::mouse
                                                                     : qix::ChartPointerMode::crosshair;
    p.showSymbolInfo = true;
    p.showDepthButton = false;
    p.showTradeButton = false;
    // No account lines without a trading model.
    p.showTradeLines = m_showTradeLines;
    p.quickTradeEnabled = m_quickTradeVisible;
    p.quickTradeAmount = m_quickTradeAmount;
    p.quickBuyPrice = m_lastPrice;
    p.quickSellPrice = m_lastPrice;
    QPointer<MarketIntelligenceChartPanel> self(this);
    p.onQuickAmountChanged = [self](double amount) {
        if (self)
            self->m_quickTradeAmount = amount;
    };
    p.onQuickBuyTap = [self] {
        if (self)
            self->quickTrade(true, self->m_lastPrice);
    };
    p.onQuickSellTap = [self] {
        if (self)
            self->quickTrade(false, self->m_lastPrice);
    };
    p.onDepthTap = [self] {
        if (self)
            self->openDepth();
    };
    p.showCrosshairActionButton = true;
    p.onCrosshairActionSelected = [self](const qix::QixCrosshairActionDetails& d) {
        if (self)
            self->handleCrosshairAction(d);
    };
    p.symbolName = s.selectedSymbol.value();
    const std::optional<MarketIntelligenceTradingContext> context = tradingContext();
    p.symbolPrefix = context ? context->prefix : QString();
    p.symbolSuffix = context ? context->suffix : QString();
    p.intervalLabel = s.selectedTimeframe.value();
    p.isFutures = s.snapshot.value() && s.snapshot.value()->marketMode == MarketInsightMarketMode::futures;
    if (context) {
        if (!m_mountOverlay) {
            QPointer<MarketIntelligenceChartPanel> self(this);
            const MountChartTargetSource target = [self] { return self ? self->mountTarget() : MountChartTarget{}; };
            m_mountOverlay = new QWidget(this);
            m_mountOverlay->setObjectName(QStringLiteral("market-intelligence-chart-mount-overlay"));
            auto* row = new QHBoxLayout(m_mountOverlay);
            row->setContentsMargins(0, 4, 0, 4);
            m_mountBadge = new ChartMountedBlueprintBadge(target, m_mountOverlay);
            row->addWidget(m_mountBadge);
        }
        if (m_mountBadge)
            m_mountBadge->refresh();
        p.topRightOverlay = m_mountOverlay;
    } else if (m_mountOverlay && m_mountOverlay->parentWidget() != this) {
        m_mountOverlay->hide();
        m_mountOverlay->setParent(this);
    }
    if (!m_chart) {
        m_chart = new qix::QixChartWidget(std::move(p), m_chartHost);
        m_chart->setObjectName(QStringLiteral("market-intelligence-chart"));
        m_chart->installEventFilter(this);
        m_chartHost->layout()->addWidget(m_chart);
        BlueprintTradeMountDropTarget::install(m_chart,
                                               [self] { return self ? self->mountTarget() : MountChartTarget{}; });
    } else {
        m_chart->setParams(std::move(p));
    }
    m_stack->setCurrentWidget(m_chartHost);
}

void MarketIntelligenceChartPanel::openOrderWindow()
{
    openOrderWindowWith(std::nullopt, std::nullopt, m_lastPrice);
}

void MarketIntelligenceChartPanel::openOrderWindowWith(std::optional<QString> side, std::optional<QString> type,
                                                       double price, std::optional<qix::QixCrosshairActionDetails> limit)
{
    const std::optional<MarketIntelligenceTradingContext> context = tradingContext();
    if (!context)
        return;
    CreateOrderOpenArgs args;
    args.symbol = context->symbol;
    args.type = context->marketType;
    args.prefix = context->prefix;
    args.suffix = context->suffix;
    args.mode = context->contractMode;
    args.currentPrice = price;
    args.livePrice = m_lastPrice;
    args.initialOrderSide = std::move(side);
    args.initialOrderType = type;
    if (type == QStringLiteral("LIMIT")) {
        args.initialOrderPrice = price;
        if (limit) {
            args.initialOrderPricePrecision = limit->priceDecimals;
            args.initialOrderPriceText = limit->priceText;
        }
    }
    runDetached(CreateOrderPage::show(this, std::move(args)));
}

void MarketIntelligenceChartPanel::handleCrosshairAction(const qix::QixCrosshairActionDetails& details)
{
    if (!tradingContext())
        return;
    switch (details.action) {
    case qix::QixCrosshairActionType::limitBuy:
        openOrderWindowWith(QStringLiteral("BUY"), QStringLiteral("LIMIT"), details.price, details);
        break;
    case qix::QixCrosshairActionType::limitSell:
        openOrderWindowWith(QStringLiteral("SELL"), QStringLiteral("LIMIT"), details.price, details);
        break;
    case qix::QixCrosshairActionType::priceAlert:
        // Price alerts live on a chart's trading model, which this chart does not have.
        break;
    }
}

void MarketIntelligenceChartPanel::quickTrade(bool buy, double price)
{
    if (!tradingContext())
        return;
    openOrderWindowWith(buy ? QStringLiteral("BUY") : QStringLiteral("SELL"), std::nullopt, price);
}

void MarketIntelligenceChartPanel::openDepth()
{
    const std::optional<MarketIntelligenceTradingContext> context = tradingContext();
    if (!context)
        return;
    DepthOpenArgs args;
    args.symbol = context->symbol;
    args.type = context->marketType;
    args.mode = context->contractMode;
    runDetached(DepthPage::show(this, std::move(args)));
}

bool MarketIntelligenceChartPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_chart && event->type() == QEvent::MouseButtonPress) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::RightButton) {
            const QPoint global = e->globalPosition().toPoint();
            QPointer<MarketIntelligenceChartPanel> self(this);
            QTimer::singleShot(0, this, [self, global] {
                if (self)
                    self->showContextMenu(global);
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool MarketIntelligenceChartPanel::showContextMenu(QPoint globalPosition)
{
    const std::optional<MarketIntelligenceTradingContext> context = tradingContext();
    if (!context || !m_controller || !m_menuHost)
        return false;
    const QString timeframe = m_controller->state().selectedTimeframe.value();
    StandaloneChartMenuArgs args;
    args.chartController = m_chartController;
    args.klineStyle = static_cast<qix::ChartStyle>(m_chartStyle.value());
    args.context = m_chart ? static_cast<QWidget*>(m_chart) : static_cast<QWidget*>(this);
    args.livePrice = &m_lastPriceRx;
    args.globalPosition = globalPosition;
    args.indicators = &m_indicators;
    args.interval = timeframe;
    args.host = m_menuHost;
    args.mode = context->contractMode.value_or(QString());
    args.prefix = context->prefix;
    args.suffix = context->suffix;
    args.symbol = context->symbol;
    args.marketType = context->marketType;
    args.showGrid = m_showGrid;
    args.showTradeLines = m_showTradeLines;
    if (m_chart)
        args.chartStyle = m_chart->params().style;

    QPointer<MarketIntelligenceChartPanel> self(this);
    StandaloneChartMenuActions a;
    a.onChartStyleChanged = [self](qix::ChartStyle style) {
        if (self)
            self->m_chartStyle.set(static_cast<ChartStyle>(style));
    };
    a.onPriceAction = [self](const qix::QixCrosshairActionDetails& d) {
        if (self)
            self->handleCrosshairAction(d);
    };
    a.onSelectInterval = [self](const QString& interval) {
        if (self && self->m_controller)
            self->m_controller->selectTimeframe(interval);
    };
    const MarketIntelligenceTradingContext c = *context;
    a.onMountBlueprint = [self, c, timeframe] {
        if (!self)
            return;
        BlueprintTradeMountDialog::ShowArgs mount;
        mount.symbol = c.symbol;
        mount.marketType = c.marketType;
        mount.sourceChartInterval = timeframe;
        runDetached(BlueprintTradeMountDialog::show(self.data(), std::move(mount)));
    };
    a.onMoveToLatest = [self] {
        if (self && self->m_chartController)
            self->m_chartController->resetToEnd();
    };
    a.onOpenDepth = [self] {
        if (self)
            self->openDepth();
    };
    a.onRefresh = [self] {
        if (self && self->m_controller)
            runDetached(self->m_controller->refreshDashboard());
    };
    a.onSaveImage = [self, c] {
        if (self && self->m_chart)
            runDetached(ChartContextMenuService::saveChartAsImageByContext(QColor::fromRgba(0xFF262626),
                                                                           self->m_chart, c.symbol));
    };
    a.onToggleGrid = [self] {
        if (!self)
            return;
        self->m_showGrid = !self->m_showGrid;
        self->refresh();
    };
    a.onToggleQuickTrade = [self] {
        if (!self)
            return;
        self->m_quickTradeVisible = !self->m_quickTradeVisible;
        self->refresh();
    };
    a.onToggleTradeLines = [self] {
        if (!self)
            return;
        self->m_showTradeLines = !self->m_showTradeLines;
        self->refresh();
    };
    a.onZoomIn = [self] {
        if (self && self->m_chartController)
            self->m_chartController->zoomIn();
    };
    a.onZoomOut = [self] {
        if (self && self->m_chartController)
            self->m_chartController->zoomOut();
    };
    a.onNewOrder = [self](double price) {
        if (self)
            self->openOrderWindowWith(std::nullopt, std::nullopt, price);
    };
    a.onOpenInsights = [self, c, timeframe] {
        if (self)
            runDetached(MarketInsightsWindow::openWindowFromContext(self.data(), c.symbol, timeframe));
    };
    a.onOpenIndicators = [self] {
        if (!self)
            return;
        ChartIndicatorList* list = &self->m_indicators;
        QPointer<QObject> alive(list->notifier());
        IndicatorToggleCallback toggle = [list, alive](const ChartIndicatorOption& option) {
            if (alive)
                toggleChartIndicatorByList(*list, option);
        };
        runDetached(IndicatorsWindowPage::show(self.data(), IndicatorListRef::of(*list), toggle));
    };
    a.onOpenSettings = [] {
        runDetached(SettingsDialog::openWindow(lookUpText(QStringLiteral("settings")),
                                               ChartCommandHandlers::kChartSettingsTabIndex));
    };
    ChartContextMenuService::showForStandaloneChart(args, a);
    return true;
}

} // namespace morvi
