#include "common/shortcuts/chart_command_handlers.h"

#include <map>

#include "common/i18n/translation.h"

namespace morvi {

namespace {

const QString kWindowEntryKey = QStringLiteral("windowEntry");
const QString kChartScene = QStringLiteral("chart");
const QString kMeasureTool = QStringLiteral("Measure");
const QString kVolumeOption = QStringLiteral("Volume");

std::optional<CommandWindowEntry> defaultWindowEntryFrom(const CommandContext& ctx)
{
    const QVariant value = ctx.arguments.value(kWindowEntryKey);
    if (value.canConvert<CommandWindowEntry>() && value.metaType() == QMetaType::fromType<CommandWindowEntry>())
        return value.value<CommandWindowEntry>();
    if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
        const QVariantMap map = value.toMap();
        if (map.contains(QStringLiteral("id")) && map.contains(QStringLiteral("sceneType")))
            return CommandWindowEntry{map.value(QStringLiteral("id")).toString(),
                                      map.value(QStringLiteral("sceneType")).toString()};
    }
    return std::nullopt;
}

ChartCommandEnvironment& env()
{
    static ChartCommandEnvironment e;
    return e;
}

template <class F, class... Args>
void call(const F& fn, Args&&... args)
{
    if (fn)
        fn(std::forward<Args>(args)...);
}

template <class F, class... Args>
QCoro::Task<void> callAsync(F fn, Args... args)
{
    if (fn)
        co_await fn(std::move(args)...);
}

std::optional<CommandWindowEntry> windowEntryFrom(const ChartCommandEnvironment& e, const CommandContext& ctx)
{
    return e.windowEntryFrom ? e.windowEntryFrom(ctx) : defaultWindowEntryFrom(ctx);
}

std::optional<ChartShortcutTarget> chartControllerFor(const ChartCommandEnvironment& e,
                                                      const std::optional<CommandWindowEntry>& entry)
{
    if (!entry || entry->sceneType != kChartScene || !e.chartWindowTarget)
        return std::nullopt;
    return e.chartWindowTarget(*entry);
}

std::optional<ChartShortcutTarget> activeHomeChart(const ChartCommandEnvironment& e)
{
    if (!e.homeChartBoard)
        return std::nullopt;
    const std::optional<HomeChartBoard> board = e.homeChartBoard();
    if (!board)
        return std::nullopt;
    return ChartCommandHandlers::activeHomeChartWindow(*board);
}

std::optional<ChartShortcutTarget> chartTargetFor(const ChartCommandEnvironment& e, const CommandContext& ctx)
{
    const std::optional<CommandWindowEntry> entry = windowEntryFrom(e, ctx);
    if (!entry)
        return activeHomeChart(e);
    return chartControllerFor(e, entry);
}

// The main window (no entry) or a chart window.
bool inMainOrChartWindow(const ChartCommandEnvironment& e, const CommandContext& ctx)
{
    const std::optional<CommandWindowEntry> entry = windowEntryFrom(e, ctx);
    return !entry || entry->sceneType == kChartScene;
}

QCoro::Task<void> executeChartPriceAction(ChartCommandEnvironment e, CommandContext ctx, ChartShortcutTarget target,
                                          CrosshairActionDetails details)
{
    if (details.action == QixCrosshairActionType::priceAlert) {
        call(target.registerPriceAlert, details.price, details.priceText);
        co_return;
    }
    CreateOrderRequest request;
    request.mode = target.mode;
    request.prefix = target.prefix;
    request.suffix = target.suffix;
    request.symbol = target.symbol;
    request.marketType = target.marketType;
    request.referencePrice = details.price;
    request.livePrice = target.lastPrice;
    request.initialSide =
        details.action == QixCrosshairActionType::limitSell ? QStringLiteral("SELL") : QStringLiteral("BUY");
    request.initialType = QStringLiteral("LIMIT");
    request.initialPrice = details.price;
    request.initialPricePrecision = details.pricePrecision;
    request.initialPriceText = details.priceText;
    co_await callAsync(e.showCreateOrder, ctx, request);
}

QCoro::Task<void> toggleIndicator(ChartCommandEnvironment e, CommandContext ctx, ChartShortcutTarget target,
                                  QString optionId)
{
    if (!e.ensureIndicatorPermission)
        co_return;
    const bool allowed = co_await e.ensureIndicatorPermission(ctx);
    if (allowed)
        call(target.toggleIndicatorOption, optionId);
}

using TargetHandler = std::function<QCoro::Task<void>(ChartCommandEnvironment, CommandContext, ChartShortcutTarget)>;

// A handler that needs a chart and does nothing without one.
CommandHandler withTarget(TargetHandler body)
{
    return [body = std::move(body)](CommandContext ctx) -> QCoro::Task<void> {
        const ChartCommandEnvironment e = env();
        std::optional<ChartShortcutTarget> target = chartTargetFor(e, ctx);
        if (!target)
            co_return;
        co_await body(e, ctx, std::move(*target));
    };
}

CommandHandler withTargetSync(std::function<void(const ChartCommandEnvironment&, const CommandContext&,
                                                 const ChartShortcutTarget&)> body)
{
    return withTarget([body = std::move(body)](ChartCommandEnvironment e, CommandContext ctx,
                                               ChartShortcutTarget target) -> QCoro::Task<void> {
        body(e, ctx, target);
        co_return;
    });
}

CommandHandler priceAction(QixCrosshairActionType action)
{
    return withTarget([action](ChartCommandEnvironment e, CommandContext ctx,
                               ChartShortcutTarget target) -> QCoro::Task<void> {
        if (!target.resolveActionDetails)
            co_return;
        const std::optional<CrosshairActionDetails> details = target.resolveActionDetails(action);
        if (!details)
            co_return;
        co_await executeChartPriceAction(e, ctx, target, *details);
    });
}

CommandHandler arrange(bool grid)
{
    return [grid](CommandContext ctx) -> QCoro::Task<void> {
        const ChartCommandEnvironment e = env();
        if (windowEntryFrom(e, ctx) || !e.homeChartBoard)
            co_return;
        const std::optional<HomeChartBoard> board = e.homeChartBoard();
        if (!board)
            co_return;
        call(grid ? board->requestArrangeWindows : board->requestColumnArrangeWindows);
    };
}

QCoro::Task<void> createOrder(CommandContext ctx)
{
    const ChartCommandEnvironment e = env();
    const std::optional<CommandWindowEntry> entry = windowEntryFrom(e, ctx);
    if (entry && entry->sceneType != kChartScene)
        co_return;
    CreateOrderRequest request;
    if (const std::optional<ChartShortcutTarget> chart = chartControllerFor(e, entry)) {
        request.mode = chart->mode;
        request.prefix = chart->prefix;
        request.suffix = chart->suffix;
        request.symbol = chart->symbol;
        request.marketType = chart->marketType;
        request.referencePrice = ChartCommandHandlers::quickTradeReferencePrice(*chart);
        request.livePrice = chart->lastPrice;
    } else if (const std::optional<ChartShortcutTarget> home = activeHomeChart(e)) {
        request.mode = home->mode;
        request.prefix = home->prefix;
        request.suffix = home->suffix;
        request.symbol = home->symbol;
        request.marketType = home->marketType;
        request.referencePrice = home->lastPrice.value_or(0);
        request.livePrice = home->lastPrice;
    } else {
        co_return;
    }
    co_await callAsync(e.showCreateOrder, ctx, request);
}

const std::vector<std::pair<QString, CommandHandler>>& handlerTable()
{
    static const std::vector<std::pair<QString, CommandHandler>> table = [] {
        std::vector<std::pair<QString, CommandHandler>> t;
        t.emplace_back(QStringLiteral("order.create"), createOrder);
        t.emplace_back(QStringLiteral("chart.depth.open"),
                       withTargetSync([](const auto& e, const auto& ctx, const auto& target) {
                           call(e.showDepth, ctx, target.mode, target.symbol, target.marketType);
                       }));
        t.emplace_back(QStringLiteral("chart.market_insights.open"),
                       withTarget([](ChartCommandEnvironment e, CommandContext ctx,
                                     ChartShortcutTarget target) -> QCoro::Task<void> {
                           co_await callAsync(e.openMarketInsights, ctx, target.symbol, target.interval);
                       }));
        t.emplace_back(QStringLiteral("chart.blueprint.mount"),
                       withTargetSync([](const auto& e, const auto& ctx, const auto& target) {
                           call(e.showTradeMountDialog, ctx,
                                TradeMountRequest{target.symbol, target.marketType, target.windowKey, target.interval,
                                                  target.sourceWindowId});
                       }));
        t.emplace_back(QStringLiteral("chart.quick_trade.toggle"),
                       withTargetSync([](const auto&, const auto&, const auto& target) {
                           call(target.toggleQuickTrade);
                       }));
        t.emplace_back(QStringLiteral("chart.price_alert"), priceAction(QixCrosshairActionType::priceAlert));
        t.emplace_back(QStringLiteral("chart.limit_buy"), priceAction(QixCrosshairActionType::limitBuy));
        t.emplace_back(QStringLiteral("chart.limit_sell"), priceAction(QixCrosshairActionType::limitSell));
        t.emplace_back(QStringLiteral("chart.pointer.mouse"),
                       withTargetSync([](const auto&, const auto&, const auto& target) {
                           call(target.setPointerMode, ChartPointerMode::mouse);
                       }));
        t.emplace_back(QStringLiteral("chart.pointer.crosshair"),
                       withTargetSync([](const auto&, const auto&, const auto& target) {
                           call(target.setPointerMode, ChartPointerMode::crosshair);
                       }));
        t.emplace_back(QStringLiteral("chart.tool.measure"),
                       withTargetSync([](const auto&, const auto&, const auto& target) {
                           const QString active = target.activeToolName ? target.activeToolName() : QString();
                           if (active == kMeasureTool) {
                               call(target.clearTool);
                               call(target.setActiveToolName, QString());
                           } else {
                               call(target.selectMeasureTool);
                               call(target.setActiveToolName, kMeasureTool);
                           }
                       }));
        t.emplace_back(QStringLiteral("chart.drawings.clear"),
                       withTargetSync([](const auto&, const auto&, const auto& target) {
                           call(target.clearDrawings);
                           call(target.clearTool);
                           call(target.setActiveToolName, QString());
                       }));
        t.emplace_back(QStringLiteral("chart.zoom_in"), withTargetSync([](const auto&, const auto&, const auto& target) {
                           call(target.zoomIn, ChartCommandHandlers::kZoomInFactor);
                       }));
        t.emplace_back(QStringLiteral("chart.zoom_out"),
                       withTargetSync([](const auto&, const auto&, const auto& target) {
                           call(target.zoomOut, ChartCommandHandlers::kZoomOutFactor);
                       }));
        t.emplace_back(QStringLiteral("chart.grid.toggle"),
                       withTargetSync([](const auto&, const auto&, const auto& target) { call(target.toggleGrid); }));
        t.emplace_back(QStringLiteral("chart.volume.toggle"),
                       withTarget([](ChartCommandEnvironment e, CommandContext ctx,
                                     ChartShortcutTarget target) -> QCoro::Task<void> {
                           co_await toggleIndicator(e, ctx, target, kVolumeOption);
                       }));
        t.emplace_back(QStringLiteral("chart.order_lines.toggle"),
                       withTargetSync([](const auto&, const auto&, const auto& target) {
                           call(target.toggleTradeLines);
                       }));
        t.emplace_back(QStringLiteral("chart.arrange.grid"), arrange(true));
        t.emplace_back(QStringLiteral("chart.arrange.column"), arrange(false));
        t.emplace_back(QStringLiteral("chart.move_to_latest"),
                       withTargetSync([](const auto&, const auto&, const auto& target) { call(target.moveToLatest); }));
        t.emplace_back(QStringLiteral("chart.auto_trading.toggle"), [](CommandContext ctx) -> QCoro::Task<void> {
            const ChartCommandEnvironment e = env();
            if (!inMainOrChartWindow(e, ctx) || !e.autoTradingEnabled)
                co_return;
            call(e.updateAutoTradingEnabled, !e.autoTradingEnabled());
        });
        t.emplace_back(QStringLiteral("chart.indicators"),
                       withTarget([](ChartCommandEnvironment e, CommandContext ctx,
                                     ChartShortcutTarget target) -> QCoro::Task<void> {
                           IndicatorToggle toggle = [e, ctx, target](QString optionId) {
                               return toggleIndicator(e, ctx, target, std::move(optionId));
                           };
                           co_await callAsync(e.showIndicatorsWindow, ctx, target, toggle);
                       }));
        t.emplace_back(QStringLiteral("chart.refresh"),
                       withTarget([](ChartCommandEnvironment, CommandContext,
                                     ChartShortcutTarget target) -> QCoro::Task<void> {
                           co_await callAsync(target.refreshData);
                       }));
        t.emplace_back(QStringLiteral("chart.image.save"),
                       withTarget([](ChartCommandEnvironment, CommandContext ctx,
                                     ChartShortcutTarget target) -> QCoro::Task<void> {
                           co_await callAsync(target.saveImage, ctx);
                       }));
        t.emplace_back(QStringLiteral("chart.settings"), [](CommandContext) -> QCoro::Task<void> {
            const ChartCommandEnvironment e = env();
            co_await callAsync(e.openSettingsWindow, lookUpText(QStringLiteral("settings")),
                               ChartCommandHandlers::kChartSettingsTabIndex);
        });
        return t;
    }();
    return table;
}

} // namespace

void ChartCommandHandlers::setEnvironment(ChartCommandEnvironment environment)
{
    env() = std::move(environment);
}

const ChartCommandEnvironment& ChartCommandHandlers::environment()
{
    return env();
}

const QStringList& ChartCommandHandlers::commandIds()
{
    static const QStringList ids = [] {
        QStringList l;
        for (const auto& [id, handler] : handlerTable())
            l << id;
        return l;
    }();
    return ids;
}

CommandHandler ChartCommandHandlers::handlerFor(const QString& commandId)
{
    for (const auto& [id, handler] : handlerTable()) {
        if (id == commandId)
            return handler;
    }
    return [](CommandContext) -> QCoro::Task<void> { co_return; };
}

std::optional<ChartShortcutTarget> ChartCommandHandlers::activeHomeChartWindow(const HomeChartBoard& board)
{
    if (board.windows.empty())
        return std::nullopt;
    if (!board.activeKey.isEmpty()) {
        for (const ChartShortcutTarget& w : board.windows) {
            if (w.windowKey == board.activeKey)
                return w;
        }
    }
    return board.windows.back();
}

double ChartCommandHandlers::quickTradeReferencePrice(const ChartShortcutTarget& target)
{
    if (target.quickTradeBuyPrice)
        return *target.quickTradeBuyPrice;
    if (target.lastPrice && *target.lastPrice > 0)
        return *target.lastPrice;
    if (target.lastCandleClose)
        return *target.lastCandleClose;
    return 0;
}

} // namespace morvi
