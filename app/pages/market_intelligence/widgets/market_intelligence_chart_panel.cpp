#include "pages/market_intelligence/widgets/market_intelligence_chart_panel.h"

#include <cmath>

#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "common/market_intelligence/utils/market_insight_price_formatter.h"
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
#include "pages/window/chart_window/detached_task.h"
#include "pages/window/create_order/create_order_page.h"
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
    auto* body = new QWidget;
    m_stack = new QStackedLayout(body);
    m_placeholder = new IntelligenceModulePlaceholder;
    m_stack->addWidget(m_placeholder);
    m_chartHost = new QWidget;
    m_chartHost->setObjectName(QStringLiteral("market-intelligence-chart-viewport"));
    auto* hostLayout = new QVBoxLayout(m_chartHost);
    hostLayout->setContentsMargins(0, 0, 5, 0);
    m_stack->addWidget(m_chartHost);
    m_frame->setContent(body);
    layout->addWidget(m_frame);
    m_chartController = new qix::QixChartController(this);
    m_drawing = new qix::DrawingController(this);
    new InsightRefreshHook(controller, this, [this] { refresh(); });
    refresh();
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
    p.showSymbolInfo = true;
    p.showDepthButton = false;
    p.showTradeButton = false;
    p.showTradeLines = false;
    p.showCrosshairActionButton = false;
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
        m_chartHost->layout()->addWidget(m_chart);
        QPointer<MarketIntelligenceChartPanel> self(this);
        BlueprintTradeMountDropTarget::install(m_chart,
                                               [self] { return self ? self->mountTarget() : MountChartTarget{}; });
    } else {
        m_chart->setParams(std::move(p));
    }
    m_stack->setCurrentWidget(m_chartHost);
}

void MarketIntelligenceChartPanel::openOrderWindow()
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
    args.currentPrice = m_lastPrice;
    args.livePrice = m_lastPrice;
    runDetached(CreateOrderPage::show(this, std::move(args)));
}

} // namespace morvi
