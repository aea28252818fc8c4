/*
 * Shows the candles of the selected market's analysis in an interactive chart, framed by a header,
 * a drawing tools bar and a context menu. Everything meets in refresh(): it turns the snapshot
 * into candles, brings the chart controller and the trading model in line with the selection,
 * builds a full set of chart parameters and passes them on if they differ from the last ones. Both
 * sync steps must run before the parameters are built, because each may replace an object the
 * parameters point to. User actions travel the other way, through callbacks that check whether the
 * panel or the model still lives, to the model, the market intelligence controller or a new
 * window. Without a trading model the panel's own fields stand in for its quick trade and trade
 * line state.
 */
#include "pages/market_intelligence/widgets/market_intelligence_chart_panel.h"

#include <cmath>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "common/components/chart_menu.h"
#include "common/components/vertical_chart_tools_bar.h"
#include "common/i18n/translation.h"
#include "common/market_intelligence/utils/market_insight_price_formatter.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/bridges/trading_snapshot_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/shortcuts/chart_command_handlers.h"
#include "common/style/default_chart_style.h"
#include "common/trading/chart_window_model.h"
#include "common/utils/chart_interval_key.h"
#include "common/widgets/context_menu_host.h"
#include "core/qix_chart_controller.h"
#include "drawing/drawing_controller.h"
#include "global/hash_mix.h"
#include "global/service_registry.h"
#include "pages/home/home_controller.h"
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

namespace {

// Asked before a service is looked up or relied on. A service counts as present when the registry
// has it either registered or prepared.
template <class T>
bool present()
{
    const ServiceRegistry& r = ServiceRegistry::instance();
    return r.isRegistered<T>() || r.isPrepared<T>();
}

// Changes when any candle's time or price changes.
std::size_t candleSignature(const qix::KLineList& candles)
{
    // Starting from the count makes an empty list hash to 0 and gives lists of different lengths
    // different starting values.
    std::size_t h = std::size_t(candles.size());
    const auto mix = [&h](std::size_t v) { hashMix(h, v); };
    for (const qix::KLineEntity& k : candles) {
        mix(std::hash<qint64>{}(k.timestamp));
        for (const double v : {k.open, k.high, k.low, k.close})
            mix(std::hash<double>{}(v));
    }
    return h;
}

// Whether the chart would show the same with b as with a: every value it draws or acts on, its handlers aside.
bool sameShownParams(const qix::QixChartWidgetParams& a, const qix::QixChartWidgetParams& b)
{
    // The handlers cannot be compared, so refresh() checks separately that they still belong to
    // the same trading model. The chart controller is left out too: replacing it drops the chart,
    // and a new chart takes its parameters without this test. A newly used field must be added
    // here, or a change in that field alone would never reach the chart.
    return a.data == b.data && a.drawingController == b.drawingController && a.indicators == b.indicators
        && a.currentPrice == b.currentPrice && a.quickTradeEnabled == b.quickTradeEnabled
        && a.showSymbolInfo == b.showSymbolInfo && qix::sameLook(a.style, b.style)
        && a.visualController == b.visualController && a.tradeLines == b.tradeLines
        && a.showTradeLines == b.showTradeLines && a.priceAlertLines == b.priceAlertLines
        && a.pointerMode == b.pointerMode && a.showCrosshairActionButton == b.showCrosshairActionButton
        && a.showDepthButton == b.showDepthButton && a.showTradeButton == b.showTradeButton && a.showOhlc == b.showOhlc
        && a.symbolName == b.symbolName && a.symbolPrefix == b.symbolPrefix && a.symbolSuffix == b.symbolSuffix
        && a.isFutures == b.isFutures && a.intervalLabel == b.intervalLabel && a.topRightOverlay == b.topRightOverlay
        && a.quickTradeAmount == b.quickTradeAmount && a.quickBuyPrice == b.quickBuyPrice
        && a.quickSellPrice == b.quickSellPrice;
}

// Reduces different spellings of a market to one form for comparison: " btc-usdt", "BTC/USDT" and
// "BTC_USDT" become "BTCUSDT". The result serves for comparing, not for display or orders.
QString plainSymbol(const QString& s)
{
    QString out = s.trimmed().toUpper();
    out.remove(u'-');
    out.remove(u'/');
    out.remove(u'_');
    return out;
}

} // namespace

// Builds the fixed parts of the panel; the chart itself is created by refresh() once there are
// candles. The chart controller and the drawing controller must exist before buildToolsBar(),
// whose resolver hands them to the bar.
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
    // Without a config service the fields keep their initial values. The settings are read before
    // the notifiers are connected further down, so setting them here causes no extra refresh.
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
    // Shows either the placeholder or the chart host, never both. The placeholder is added first
    // and so is the current page until refresh() decides otherwise.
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
    menuOptions.offset = QPointF(0, 0);
    menuOptions.activateWindowOnShow = false;
    menuOptions.showIcons = true;
    // The menu host is built around the chart area, so the row below takes the host and not the
    // area itself.
    m_menuHost = new ContextMenuHost(area, menuOptions);
    row->addWidget(m_menuHost, 1);
    m_frame->setContent(body);
    layout->addWidget(m_frame);
    // Must exist before the first refresh(), since syncTradingModel() connects the model's
    // notifiers to this hook.
    m_refreshHook = new InsightRefreshHook(controller, this, [this] { refresh(); });
    // The chart's own settings may change inside what it was given (an indicator's): they are always passed on.
    for (RxNotifier* n : {m_pointerMode.notifier(), m_chartStyle.notifier(), m_indicators.notifier()})
        connect(n, &RxNotifier::changed, this, [this] {
            // With no remembered parameters the comparison in refresh() cannot succeed, so the
            // chart receives them even if the indicator pointers are the same as before.
            m_passedParams.reset();
            refresh();
        });
    refresh();
}

// The bar gets a resolver instead of fixed pointers. Each call reads the panel's current fields,
// so after syncChartController() has swapped the chart controller the next call yields the new
// one.
QWidget* MarketIntelligenceChartPanel::buildToolsBar()
{
    QPointer<MarketIntelligenceChartPanel> self(this);
    // The context holds raw pointers into the panel's fields, so once the panel is gone the
    // resolver returns nothing.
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
        // Setting the value is enough: its notifier is connected to refresh() in the constructor,
        // which passes the new style to the chart.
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
        // Looks the controller up when clicked and not when the context is made, because a new
        // symbol or timeframe replaces it.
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
    // A QWidget subclass paints a style sheet background only with this attribute. The selector by
    // object name below keeps the colour off the bar's children.
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#market-intelligence-chart-tools{background:#222222;}"));
    bar->rebuild();
    return bar;
}

// The home bridge was handed a raw pointer to the model, so the model is unregistered and disposed
// here, while the panel's members still exist.
MarketIntelligenceChartPanel::~MarketIntelligenceChartPanel()
{
    releaseTradingModel();
}

// Joins parallel series into candles by index. A missing or unfinished module gives an empty list,
// which refresh() answers with the placeholder.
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
    // The shortest of the five required series sets the count: with 100 values in each price
    // series but 98 timestamps, 98 candles come out and the last two prices of each series are
    // dropped. Volume has no say in this.
    const std::size_t n = std::min({o.size(), h.size(), l.size(), c.size(), t.size()});
    out.reserve(qsizetype(n));
    for (std::size_t i = 0; i < n; ++i) {
        qix::KLineEntity k;
        k.open = o[i];
        k.high = h[i];
        k.low = l[i];
        k.close = c[i];
        // std::llround has no defined result for NaN or infinity, so such a time becomes 0.
        k.timestamp = std::isfinite(t[i]) ? std::llround(t[i]) : 0;
        // Volume is optional: with the series missing, or too short for this index, the candle
        // gets 0 and is kept.
        k.volume = v && v->size() > i ? (*v)[i] : 0;
        out.append(k);
    }
    return out;
}

// The first matching reason wins. Loading comes before the error, so a retry after a failure reads
// as loading; the module's own message is used only when there is neither.
QString MarketIntelligenceChartPanel::placeholderMessage() const
{
    if (!m_controller)
        return lookUpText(QStringLiteral("market_insight_no_candles"));
    const MarketIntelligenceState& s = m_controller->state();
    if (s.isLoading.value())
        return lookUpText(QStringLiteral("market_insight_loading_chart"));
    if (s.errorMessage.value() && !s.errorMessage.value()->trimmed().isEmpty())
        return lookUpText(QStringLiteral("market_insight_chart_load_failed"));
    const MarketInsightModuleResult* liquidity = snapshotModule(s, MarketInsightModule::liquidity);
    if (liquidity && !liquidity->message.isEmpty())
        return MarketInsightPresenter::moduleMessage(liquidity->message);
    return lookUpText(QStringLiteral("market_insight_no_candles"));
}

// Describes the selected market in the form orders, depth and the trading model need. An empty
// result means the market cannot be traded from here, and the callers then do nothing or release
// the model.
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
    // A row without a symbol gets one from its two parts, so "BTC" and "USDT" give "BTCUSDT".
    c.symbol = (row->symbol.isEmpty() ? row->prefix.value_or(QString()) + row->suffix.value_or(QString()) : row->symbol).trimmed();
    if (c.prefix.isEmpty() || c.suffix.isEmpty() || c.symbol.isEmpty())
        return std::nullopt;
    // The market of the loaded analysis takes precedence over the configured one, which counts
    // only while there is no snapshot. With neither a snapshot nor a config service the market is
    // spot.
    bool futures = false;
    if (s.snapshot.value())
        futures = s.snapshot.value()->marketMode == MarketInsightMarketMode::futures;
    else if (auto* config = tryFind<ConfigService>())
        futures = config->marketMode().value() == QLatin1String("Futures");
    c.marketType = futures ? QStringLiteral("Futures") : QStringLiteral("Spot");
    // Spot leaves the contract mode unset, and that shows as an empty part in the trading model's
    // key.
    if (futures)
        c.contractMode = row->mode;
    return c;
}

// Gives the chart a new controller when the shown market changes. It uses m_controller unchecked,
// so the caller must have tested it, as refresh() does.
void MarketIntelligenceChartPanel::syncChartController()
{
    const MarketIntelligenceState& s = m_controller->state();
    const std::optional<MarketInsightSnapshot>& snap = s.snapshot.value();
    // The snapshot names what is really drawn, so it comes before the selection. Before the first
    // snapshot the market part is empty, as in ":BTCUSDT:1h"; when the snapshot arrives that part
    // is filled in, and the identity changes even though the symbol and timeframe are the same.
    const QString identity = (snap ? nameOf(snap->marketMode) : QString()) + QLatin1Char(':')
        + (snap ? snap->symbol : s.selectedSymbol.value()) + QLatin1Char(':')
        + (snap ? snap->timeframe : s.selectedTimeframe.value());
    // The first call only remembers the identity, because the controller made in the constructor
    // has not been used for another market yet.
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
    // The chart was built with the old controller and cannot outlast it. Clearing the pointer
    // makes refresh() build a new chart with the new controller in the same pass.
    if (m_chart) {
        m_chart->hide();
        m_chart->deleteLater();
        m_chart = nullptr;
    }
    old->deleteLater();
}

// Keeps one trading model for the selected market and feeds it the candles. Without a tradable
// context or one of the three services there is no model, and the chart falls back on the panel's
// own fields.
void MarketIntelligenceChartPanel::syncTradingModel(const qix::KLineList& candles,
                                                    const std::optional<MarketIntelligenceTradingContext>& context)
{
    if (!context || !present<ConfigService>() || !present<WebSocketStreamService>()
        || !present<TradingSnapshotBridgeService>()) {
        releaseTradingModel();
        return;
    }
    const QString timeframe = m_controller->state().selectedTimeframe.value();
    // The model is replaced when one of these parts changes. One-hour spot gives
    // "BTCUSDT:Spot::1h", with the empty part where the contract mode would stand.
    const QString key = QStringList{context->symbol, context->marketType, context->contractMode.value_or(QString()),
                                    timeframe}
                            .join(QLatin1Char(':'));
    if (!m_tradingModel || key != m_tradingModelKey) {
        // The old model must go first: this cuts its links and unregisters it. It also clears the
        // key, which is therefore set afterwards, and the candle signature, so the new model is
        // sure to get its candles.
        releaseTradingModel();
        m_tradingModelKey = key;
        ChartWindowModelArgs args;
        args.symbol = context->symbol;
        args.prefix = context->prefix;
        args.suffix = context->suffix;
        args.marketType = context->marketType;
        args.mode = context->contractMode;
        args.interval = timeframe;
        m_tradingModel = std::make_shared<ChartWindowModel>(std::move(args));
        // A new model starts with quick trade hidden. This is set before the links below exist, so
        // it schedules no refresh.
        m_tradingModel->showQuickTrade().set(false);
        ChartWindowModel& m = *m_tradingModel;
        // These values are shown by the chart but live in the model, so their changes must lead to
        // a refresh. The connections are kept so that releaseTradingModel() can cut them even if
        // something else still holds the model.
        for (RxNotifier* n : {m.tradeLines().notifier(), m.focusedTradeLineKey().notifier(),
                              m.priceAlertLines().notifier(), m.liveQuickBuyPrice().notifier(),
                              m.liveQuickSellPrice().notifier(), m.showQuickTrade().notifier(),
                              m.showTradeLines().notifier(), m.quickTradeAmount().notifier()})
            m_tradingModelLinks.append(connect(n, &RxNotifier::changed, m_refreshHook, &InsightRefreshHook::schedule));
        // Makes the model known to the home board. The bridge gets a raw pointer, so each
        // registration needs the matching unregistration in releaseTradingModel().
        if (present<HomePresentationBridgeService>())
            if (auto* bridge = tryFind<HomePresentationBridgeService>())
                bridge->registerStandaloneChartContext(m.marketType(), m.mode(), &m, m.symbol());
    }
    const std::size_t signature = candleSignature(candles);
    // The signature is unset after a release and an unset value equals no hash, so a new model
    // always gets its first list, even an empty one. Later refreshes with unchanged candles skip
    // setting the list and rebuilding the blueprint scene.
    if (m_candleSignature != signature) {
        m_candleSignature = signature;
        m_tradingModel->klines().set(candles);
        m_tradingModel->refreshMountedBlueprintVisualScene();
    }
    // An empty list leaves the model's last price as it is, since there is no close to take.
    if (!candles.isEmpty() && m_tradingModel->lastPrice() != candles.last().close)
        m_tradingModel->setLastPrice(candles.last().close);
}

// Can be called with no model and more than once. The links are cut before the model is disposed,
// so changes made while disposing do not come back as a refresh.
void MarketIntelligenceChartPanel::releaseTradingModel()
{
    for (const QMetaObject::Connection& c : std::as_const(m_tradingModelLinks))
        disconnect(c);
    m_tradingModelLinks.clear();
    if (m_tradingModel) {
        if (present<HomePresentationBridgeService>())
            if (auto* bridge = tryFind<HomePresentationBridgeService>())
                bridge->unregisterStandaloneChartContext(m_tradingModel.get());
        // A quick trade still in flight keeps its own reference; the model is disposed either way.
        m_tradingModel->dispose();
    }
    // Drops only the panel's reference; a running task may still hold the model, which is why
    // handlers also ask isDisposed().
    m_tradingModel.reset();
    m_tradingModelKey.clear();
    m_candleSignature.reset();
}

// Each side has its own live price and falls back to the last close on its own: with a live buy
// price of 100.5, no live sell price and a last close of 100, buy gives 100.5 and sell gives 100.
double MarketIntelligenceChartPanel::effectiveQuickPrice(bool buy) const
{
    if (!m_tradingModel)
        return m_lastPrice;
    const std::optional<double> live =
        buy ? m_tradingModel->liveQuickBuyPrice().value() : m_tradingModel->liveQuickSellPrice().value();
    return live.value_or(m_lastPrice);
}

// Passed to the badge and the drop target as a function, so they can ask again and follow the
// selection. Without a tradable market the target is empty.
MountChartTarget MarketIntelligenceChartPanel::mountTarget() const
{
    const std::optional<MarketIntelligenceTradingContext> c = tradingContext();
    if (!c || !m_controller)
        return {};
    return MountChartTarget{c->symbol, c->marketType, m_controller->state().selectedTimeframe.value(), QString()};
}

// The badge counts only while its overlay sits in the current chart. An overlay parked under the
// panel, or still in a chart being replaced, gives null.
ChartMountedBlueprintBadge* MarketIntelligenceChartPanel::mountBadge() const
{
    return m_chart && m_mountOverlay && m_mountBadge && m_mountOverlay->parentWidget() == m_chart ? m_mountBadge.data()
                                                                                                 : nullptr;
}

bool MarketIntelligenceChartPanel::isChartShown() const
{
    return m_stack->currentWidget() == m_chartHost;
}

// Can run at any time and as often as needed: it works from the current state and leaves the chart
// alone if nothing shown has changed. The order matters, as the chart controller and the model
// must be settled before the parameters below take pointers and values from them.
void MarketIntelligenceChartPanel::refresh()
{
    if (!m_controller)
        return;
    m_frame->retranslate();
    syncChartController();
    const MarketIntelligenceState& s = m_controller->state();
    const MarketInsightModuleResult* liquidity = snapshotModule(s, MarketInsightModule::liquidity);
    const qix::KLineList candles = buildCandles(liquidity);
    if (!candles.isEmpty()) {
        // With no candles the previous price stays. The copy in m_lastPriceRx is what an open
        // context menu watches, and it is set only on a real change so that its listeners are not
        // woken for nothing.
        m_lastPrice = candles.last().close;
        if (m_lastPriceRx.value() != m_lastPrice)
            m_lastPriceRx.set(m_lastPrice);
    }
    const std::optional<MarketIntelligenceTradingContext> context = tradingContext();
    // Until the analysis of a new selection arrives the chart still shows the old one: its candles and last price
    // never reach the new selection's model, whose quick trade would size an order by another market's price.
    const std::optional<MarketInsightSnapshot>& snapshot = s.snapshot.value();
    // Symbols are compared without separators or case and timeframes in normalized form, so a
    // snapshot of "BTCUSDT" matches a context of "BTC-USDT". All three parts must agree, and
    // without a snapshot there is no match.
    const bool analysisOfContext = snapshot && context && plainSymbol(snapshot->symbol) == plainSymbol(context->symbol)
        && ChartIntervalKey::normalize(snapshot->timeframe) == ChartIntervalKey::normalize(s.selectedTimeframe.value())
        && (snapshot->marketMode == MarketInsightMarketMode::futures) == (context->marketType == u"Futures");
    syncTradingModel(analysisOfContext ? candles : qix::KLineList{}, context);
    // The drawn candles decide here, not the match above, so the old analysis stays visible while
    // a new one loads. An existing chart is only covered by the placeholder and keeps its
    // parameters.
    if (candles.isEmpty()) {
        m_placeholder->set(placeholderMessage(), s.isLoading.value());
        m_stack->setCurrentWidget(m_placeholder);
        return;
    }
    ChartWindowModel* model = m_tradingModel.get();
    qix::QixChartWidgetParams p;
    p.controller = m_chartController;
    p.data = candles;
    p.drawingController = m_drawing;
    // The analysis brings a fixed set of candles, so a request for more is answered as finished at
    // once, with nothing added.
    p.onLoadMore = [](std::function<void()> done) { done(); };
    p.currentPrice = m_lastPrice;
    int basePrecision = 2;
    if (auto* config = tryFind<ConfigService>()) {
        p.style = buildDefaultChartStyle();
        basePrecision = config->chartSettings().value().pricePrecision;
    } else {
        p.style.baseColor = 0xFFFF5714;
        p.style.upColor = 0xFF5ECC89;
        p.style.downColor = 0xFFED201D;
        p.style.gridColor = 0xFF3B3B3B;
        p.style.axisTextColor = 0xFFB2B2B2;
    }
    // The precision is worked out from all four prices of every candle, with the configured
    // precision as the base, so it follows the price range of the market shown.
    std::vector<double> prices;
    prices.reserve(std::size_t(candles.size()) * 4);
    for (const qix::KLineEntity& k : candles)
        prices.insert(prices.end(), {k.open, k.high, k.low, k.close});
    p.style.pricePrecision = MarketInsightPriceFormatter::precisionForValues(prices, basePrecision);
    // Transparent, so that the frame's fill shows; syncChartBackdrop() lets the chart paint that
    // fill itself.
    p.style.backgroundColor = 0x00000000;
    p.style.showKlineCountdown = true;
    p.style.priceAxisWidth = 80;
    // The cast works only while both enums list their styles with the same values. The context
    // menu casts in both directions and relies on the same rule.
    p.style.chartStyle = static_cast<qix::ChartStyle>(m_chartStyle.value());
    p.style.showGrid = m_showGrid;
    p.indicators = QList<qix::IndicatorRendererPtr>(m_indicators.items().begin(), m_indicators.items().end());
    p.pointerMode = m_pointerMode.value() == ChartPointerMode::mouse ? qix::ChartPointerMode::mouse
                                                                     : qix::ChartPointerMode::crosshair;
    p.showSymbolInfo = true;
    p.showDepthButton = false;
    p.showTradeButton = false;
    // While a model exists its values win, and the panel's own fields serve only without one.
    // Whoever changes one of these must write to the same side that is read here.
    p.showTradeLines = model ? model->showTradeLines().value() : m_showTradeLines;
    p.quickTradeEnabled = model ? model->showQuickTrade().value() : m_quickTradeVisible;
    p.quickTradeAmount = model ? model->quickTradeAmount().value() : m_quickTradeAmount;
    p.quickBuyPrice = effectiveQuickPrice(true);
    p.quickSellPrice = effectiveQuickPrice(false);
    QPointer<MarketIntelligenceChartPanel> self(this);
    if (model) {
        // The model's own operations; a model released meanwhile takes nothing.
        const std::weak_ptr<ChartWindowModel> weak = m_tradingModel;
        p.visualController = model->visualController();
        p.tradeLines = model->displayTradeLines();
        p.priceAlertLines = model->priceAlertLines().value();
        p.onPriceAlertLineChanged = [weak](const qix::QixPriceAlertLineChangeDetails& d) {
            if (auto m = weak.lock(); m && !m->isDisposed())
                m->updatePriceAlertLine(d);
        };
        p.onPriceAlertLineChangeEnd = [weak](const qix::QixPriceAlertLineChangeDetails& d) {
            if (auto m = weak.lock(); m && !m->isDisposed())
                m->commitPriceAlertLine(d);
        };
        p.onPriceAlertLineRemoveRequested = [weak](const qix::QixPriceAlertLineRemoveDetails& d) {
            if (auto m = weak.lock(); m && !m->isDisposed())
                m->removePriceAlertLine(d);
        };
        p.onTradeLineTap = [weak](const qix::QixTradeLineTapDetails& d) {
            if (auto m = weak.lock(); m && !m->isDisposed())
                m->handleTradeLineTap(d);
        };
        p.onTradeLineChanged = [weak](const qix::QixTradeLineChangeDetails& d) {
            if (auto m = weak.lock(); m && !m->isDisposed())
                m->updateTradeLine(d);
        };
        // The task holds the model until it ends.
        p.onTradeLineChangeEnd = [weak](const qix::QixTradeLineChangeDetails& d) {
            // The model and the details are passed as arguments and not captured: arguments are
            // copied into the coroutine's frame, while captures would die with the temporary
            // lambda at the first suspension.
            if (auto m = weak.lock(); m && !m->isDisposed())
                runDetached([](std::shared_ptr<ChartWindowModel> keep,
                               qix::QixTradeLineChangeDetails details) -> QCoro::Task<void> {
                    QCoro::Task<void> commit = keep->commitTradeLine(std::move(details));
                    co_await std::move(commit);
                }(m, d));
        };
        p.onTradeLineRemoveRequested = [weak](const qix::QixTradeLineRemoveDetails& d) {
            if (auto m = weak.lock(); m && !m->isDisposed())
                runDetached([](std::shared_ptr<ChartWindowModel> keep,
                               qix::QixTradeLineRemoveDetails details) -> QCoro::Task<void> {
                    QCoro::Task<void> remove = keep->removeTradeLine(std::move(details));
                    co_await std::move(remove);
                }(m, d));
        };
    }
    // Writes to the side that the quick trade amount above is read from, so the entered amount
    // survives the next refresh.
    p.onQuickAmountChanged = [self](double amount) {
        if (!self)
            return;
        if (self->m_tradingModel)
            self->m_tradingModel->quickTradeAmount().set(amount);
        else
            self->m_quickTradeAmount = amount;
    };
    p.onQuickBuyTap = [self] {
        if (self)
            self->quickTrade(true);
    };
    p.onQuickSellTap = [self] {
        if (self)
            self->quickTrade(false);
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
    p.symbolPrefix = context ? context->prefix : QString();
    p.symbolSuffix = context ? context->suffix : QString();
    p.intervalLabel = s.selectedTimeframe.value();
    p.isFutures = s.snapshot.value() && s.snapshot.value()->marketMode == MarketInsightMarketMode::futures;
    if (context) {
        // Built on first need and then reused. The badge and its target read the selection anew,
        // so a change of symbol needs only the refresh below and no new widget.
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
        // Without a tradable market the overlay is taken out of the chart and parked under the
        // panel. It then no longer belongs to the chart, would not be deleted with it, and
        // mountBadge() stops reporting it.
        m_mountOverlay->hide();
        m_mountOverlay->setParent(this);
    }
    // The same parameters again (a refresh for a value the chart does not show) leave the chart as it is.
    const bool sameModel = m_passedModel.lock().get() == model;
    if (m_chart && m_passedParams && sameModel && sameShownParams(*m_passedParams, p)) {
        m_stack->setCurrentWidget(m_chartHost);
        return;
    }
    // Copied before the parameters are moved into the chart below.
    m_passedParams = p;
    m_passedModel = m_tradingModel;
    // Also runs after syncChartController() has dropped the chart. The event filter, backdrop and
    // drop target belong to one chart widget, so each new chart needs them again.
    if (!m_chart) {
        m_chart = new qix::QixChartWidget(std::move(p), m_chartHost);
        m_chart->setObjectName(QStringLiteral("market-intelligence-chart"));
        m_chart->installEventFilter(this);
        m_chartHost->layout()->addWidget(m_chart);
        syncChartBackdrop();
        BlueprintTradeMountDropTarget::install(m_chart,
                                               [self] { return self ? self->mountTarget() : MountChartTarget{}; });
    } else {
        m_chart->setParams(std::move(p));
        // Laid out now rather than on the next turn of the event loop: the new candles and the top bar are
        // then shown in the one repaint of this analysis.
        if (m_chart->isVisible())
            m_chart->layoutNow();
    }
    m_stack->setCurrentWidget(m_chartHost);
}

void MarketIntelligenceChartPanel::openOrderWindow()
{
    openOrderWindowWith(std::nullopt, std::nullopt, m_lastPrice);
}

// Opens the order window for the selected market, prefilled as far as the caller knows. The given
// price and the last close are passed separately: a limit click at 98.5 with a last close of 100
// sends 98.5 as the current and order price and 100 as the live price.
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
    // Copied and not moved like the side, because the type is tested again just below.
    args.initialOrderType = type;
    // An unset type never equals "LIMIT", so such a call passes no order price. The precision and
    // text from the crosshair keep the price as the user saw it.
    if (type == QStringLiteral("LIMIT")) {
        args.initialOrderPrice = price;
        if (limit) {
            args.initialOrderPricePrecision = limit->priceDecimals;
            args.initialOrderPriceText = limit->priceText;
        }
    }
    runDetached(CreateOrderPage::show(this, std::move(args)));
}

// Serves both the chart's crosshair button and the price entries of the context menu. A price
// alert needs the trading model; without one the request is dropped.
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
        if (m_tradingModel)
            m_tradingModel->registerPriceAlert(this, details.priceText, details.price);
        break;
    }
}

// Sends the order directly if there is both a model and a home controller. Otherwise it opens the
// order window with the side and price filled in, so the user still confirms the order there.
void MarketIntelligenceChartPanel::quickTrade(bool buy)
{
    if (!tradingContext())
        return;
    // The home board's one-click path: one submission in flight per chart, through the order service.
    if (m_tradingModel && present<HomeController>())
        if (auto* home = tryFind<HomeController>()) {
            // Passing the shared pointer lets the submission keep the model after the panel has
            // moved on to another market.
            home->submitQuickTradeOrder(m_tradingModel, buy ? OrderSide::buy : OrderSide::sell);
            return;
        }
    openOrderWindowWith(buy ? QStringLiteral("BUY") : QStringLiteral("SELL"), std::nullopt, effectiveQuickPrice(buy));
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

// Must be called for each new chart and whenever the frame's fill may have changed. Without an
// opaque fill the chart gets no backdrop, and what lies beneath has to be painted as usual.
void MarketIntelligenceChartPanel::syncChartBackdrop()
{
    if (!m_chart)
        return;
    // Under the chart lies only the frame's plain fill: with it painted by the chart, a repaint of a part of the
    // chart repaints nothing beneath.
    if (!m_frame->opaqueFill()) {
        m_chart->setBackdrop({});
        return;
    }
    // The colour is read at each paint and not stored, so a new opaque colour is picked up without
    // a new function. If the frame or its fill is gone, the transparent fill paints nothing.
    m_chart->setBackdrop([frame = QPointer<IntelligencePanel>(m_frame)](QPainter& p, const QRegion& region) {
        const std::optional<QColor> fill = frame ? frame->opaqueFill() : std::nullopt;
        for (const QRect& r : region)
            p.fillRect(r, fill.value_or(QColor(Qt::transparent)));
    });
}

// A new palette can turn the fill opaque or take that away, and the choice between a backdrop and
// none is made only in syncChartBackdrop().
void MarketIntelligenceChartPanel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        syncChartBackdrop();
    QWidget::changeEvent(event);
}

bool MarketIntelligenceChartPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_chart && event->type() == QEvent::MouseButtonPress) {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::RightButton) {
            const QPoint global = e->globalPosition().toPoint();
            QPointer<MarketIntelligenceChartPanel> self(this);
            // Opening waits for the next turn of the event loop, so the chart has finished with
            // the press first; the event is passed on and not consumed. With the panel as context
            // object, the timer's call is dropped if the panel is destroyed before then.
            QTimer::singleShot(0, this, [self, global] {
                if (self)
                    self->showContextMenu(global);
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Returns false and shows nothing without a tradable market, a controller or a menu host. The
// arguments hold the state at opening, while most actions read the panel's fields again when
// chosen, as the market may have changed by then.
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
    // The model's last price is this same close; the panel's outlives a model released while the menu is open.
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
    args.showTradeLines = m_tradingModel ? m_tradingModel->showTradeLines().value() : m_showTradeLines;
    // Takes the style the chart really uses, with the computed price precision; without a chart
    // the default stays.
    if (m_chart)
        args.chartStyle = m_chart->params().style;

    QPointer<MarketIntelligenceChartPanel> self(this);
    StandaloneChartMenuActions a;
    // Needs no refresh() of its own, since the value's notifier triggers one.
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
    // Mounting a blueprint, saving the image's name and opening insights use this copy and the
    // timeframe read above, so they act on the market the menu was opened for.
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
        // A plain field without a notifier, so refresh() must be called by hand for the chart to
        // show the change.
        self->m_showGrid = !self->m_showGrid;
        self->refresh();
    };
    a.onToggleQuickTrade = [self] {
        if (!self)
            return;
        // Switches the side that refresh() reads. With a model the change also reaches the refresh
        // hook; the direct call below covers the panel's own field, which notifies nobody.
        if (self->m_tradingModel) {
            Rx<bool>& shown = self->m_tradingModel->showQuickTrade();
            shown.set(!shown.value());
        } else {
            self->m_quickTradeVisible = !self->m_quickTradeVisible;
        }
        self->refresh();
    };
    a.onToggleTradeLines = [self] {
        if (!self)
            return;
        // Through the model the choice is also stored as the chart setting.
        if (self->m_tradingModel)
            self->m_tradingModel->toggleTradeLines();
        else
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
    // No side or type is preset here; only the price chosen in the menu goes to the order window.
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
        // The list is a member of the panel and no QObject itself, but its notifier is one and
        // dies with it. Watching the notifier tells the callback, which the indicators window may
        // call after the panel is gone, whether the list pointer still holds.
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
