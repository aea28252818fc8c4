/*
 * Sends chart and order commands through CommandService and checks which chart each one reaches.
 * The fixture fills ChartCommandEnvironment with lambdas that append to one log, so a test
 * compares an ordered list of effects or the order requests that were collected. A command without
 * arguments acts for the main window and its home board, while a "windowEntry" argument names
 * another window whose scene decides what the command may do. Environment and service registry are
 * global: SetUp fills them before any command runs and TearDown empties them.
 */
#include <gtest/gtest.h>

#include <memory>

#include "common/i18n/translation.h"
#include "common/shortcuts/chart_command_handlers.h"
#include "common/shortcuts/command_service.h"
#include "pages/main/global.h"
#include "global/service_registry.h"
#include "support/async_wait.h"

using namespace morvi;
using morvi::test::await;

namespace {

// A fake chart whose operations write to a shared log as "<name>:<operation>".
struct FakeChart
{
    // Prefix of the log entries and base of the symbol: "btc" logs as "btc:grid" and trades as
    // BTCUSDT.
    QString name;
    // Empty when no tool is selected. The handlers read and write it through the target's
    // callbacks.
    QString activeTool;
    // The three prices are optional so that tests can walk the order in which a reference price is
    // chosen.
    std::optional<double> lastPrice;
    std::optional<double> quickTradeBuy;
    std::optional<double> lastClose;
};

// Holds the state that the environment lambdas read when a command runs. A test can therefore
// change charts, the active key or permissions between commands without installing the environment
// again.
class ChartCommandHandlersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ServiceRegistry::instance().reset();
        Global::registerServices();
        Translation::ensureRegistered();
        ChartCommandEnvironment e;
        e.chartWindowTarget = [this](const CommandWindowEntry& entry) -> std::optional<ChartShortcutTarget> {
            auto it = chartWindows.find(entry.id);
            // An unknown id gives no target, which stands for a chart window that has not
            // registered its controller.
            if (it == chartWindows.end())
                return std::nullopt;
            ChartShortcutTarget t = targetFor(it->second);
            // Chart windows are identified by sourceWindowId and home charts by windowKey. The
            // mount request carries both, so exactly one of the two is filled in its log entry.
            t.sourceWindowId = entry.id;
            return t;
        };
        e.homeChartBoard = [this]() -> std::optional<HomeChartBoard> {
            // No board at all differs from a board without charts: on an empty board the arrange
            // commands still work.
            if (!homeBridgeRegistered)
                return std::nullopt;
            HomeChartBoard board;
            // Iterates by reference because targetFor keeps the chart's address; a copy would be
            // gone once the loop pass ends.
            for (auto& [key, chart] : home) {
                ChartShortcutTarget t = targetFor(chart);
                t.windowKey = key;
                board.windows.push_back(t);
            }
            // May be empty or name no chart on the board. The handlers then take the last chart.
            board.activeKey = activeKey;
            board.requestArrangeWindows = [this] { log << "board:arrange_grid"; };
            board.requestColumnArrangeWindows = [this] { log << "board:arrange_column"; };
            return board;
        };
        e.showCreateOrder = [this](CommandContext, CreateOrderRequest r) -> QCoro::Task<void> {
            orders.push_back(r);
            log << "order:" + r.symbol;
            co_return;
        };
        e.showDepth = [this](const CommandContext&, const QString& mode, const QString& symbol, const QString& market) {
            log << QStringLiteral("depth:%1/%2/%3").arg(mode, symbol, market);
        };
        e.openMarketInsights = [this](CommandContext, QString symbol, QString interval) -> QCoro::Task<void> {
            log << QStringLiteral("insights:%1/%2").arg(symbol, interval);
            co_return;
        };
        e.showTradeMountDialog = [this](const CommandContext&, const TradeMountRequest& r) {
            log << QStringLiteral("mount:%1/%2/%3/%4/%5")
                       .arg(r.symbol, r.marketType, r.sourceChartWindowKey, r.sourceChartInterval, r.sourceWindowId);
        };
        e.showIndicatorsWindow = [this](CommandContext, ChartShortcutTarget t, IndicatorToggle toggle) -> QCoro::Task<void> {
            log << "indicators:" + t.symbol;
            // Keeps the toggle instead of calling it, so a test can use it after the command has
            // completed.
            indicatorToggle = std::move(toggle);
            co_return;
        };
        e.ensureIndicatorPermission = [this](CommandContext) -> QCoro::Task<bool> {
            // Logged before the answer is given, so the log shows that the permission was asked
            // for ahead of the toggle.
            log << "permission";
            co_return indicatorAllowed;
        };
        e.autoTradingEnabled = [this] { return autoTrading; };
        e.updateAutoTradingEnabled = [this](bool on) {
            autoTrading = on;
            // The bool is formatted as a number: switching on logs "auto_trading:1".
            log << QStringLiteral("auto_trading:%1").arg(on);
        };
        e.openSettingsWindow = [this](QString title, int tab) -> QCoro::Task<void> {
            log << QStringLiteral("settings:%1/%2").arg(title).arg(tab);
            co_return;
        };
        ChartCommandHandlers::setEnvironment(std::move(e));
    }
    void TearDown() override
    {
        // The lambdas hold a pointer to this fixture, so they must not stay installed after it is
        // destroyed.
        ChartCommandHandlers::setEnvironment({});
        ServiceRegistry::instance().reset();
    }

    // Builds a target whose callbacks reach the chart through a raw pointer. The chart must stay
    // at its address while the target is in use, so home charts are added before commands run:
    // growing the vector may move them.
    ChartShortcutTarget targetFor(FakeChart& chart)
    {
        FakeChart* c = &chart;
        // Makes an argumentless callback that logs one operation. It stores only the pointer of
        // the text, so it must be given string literals.
        const auto op = [this, c](const char* what) { return [this, c, what] { log << c->name + ":" + what; }; };
        ChartShortcutTarget t;
        t.symbol = chart.name.toUpper() + "USDT";
        t.marketType = QStringLiteral("futures");
        t.mode = QStringLiteral("usdt");
        t.interval = QStringLiteral("15m");
        t.lastPrice = chart.lastPrice;
        t.quickTradeBuyPrice = chart.quickTradeBuy;
        t.lastCandleClose = chart.lastClose;
        t.setPointerMode = [this, c](ChartPointerMode m) {
            log << c->name + (m == ChartPointerMode::mouse ? ":pointer_mouse" : ":pointer_crosshair");
        };
        t.activeToolName = [c] { return c->activeTool; };
        t.setActiveToolName = [c](const QString& n) { c->activeTool = n; };
        // Logs without touching activeTool. The tool name changes only if the handler also calls
        // setActiveToolName.
        t.selectMeasureTool = op("measure_tool");
        t.clearTool = op("clear_tool");
        t.clearDrawings = op("clear_drawings");
        // With 17 significant digits the exact double is visible: 1.1 prints as
        // 1.1000000000000001, and its inverse 1/1.1 as 0.90909090909090906.
        t.zoomIn = [this, c](double f) { log << c->name + ":zoom_in:" + QString::number(f, 'g', 17); };
        t.zoomOut = [this, c](double f) { log << c->name + ":zoom_out:" + QString::number(f, 'g', 17); };
        t.toggleIndicatorOption = [this, c](const QString& id) { log << c->name + ":indicator:" + id; };
        t.refreshData = [this, c]() -> QCoro::Task<void> {
            log << c->name + ":refresh";
            co_return;
        };
        t.moveToLatest = op("move_to_latest");
        t.toggleQuickTrade = op("quick_trade");
        t.toggleGrid = op("grid");
        t.toggleTradeLines = op("trade_lines");
        t.resolveActionDetails = [](QixCrosshairActionType a) -> std::optional<CrosshairActionDetails> {
            // A fixed crosshair price of 101.5 that differs from the default last price of 100, so
            // a test can tell which of the two a request used.
            return CrosshairActionDetails{a, 101.5, 1, QStringLiteral("101.5")};
        };
        t.registerPriceAlert = [this, c](double price, const QString& text) {
            log << c->name + ":alert:" + QString::number(price) + "/" + text;
        };
        t.saveImage = [this, c](const CommandContext&) -> QCoro::Task<void> {
            log << c->name + ":image";
            co_return;
        };
        return t;
    }

    static QVariantMap windowArgs(const QString& id, const QString& scene)
    {
        return {{QStringLiteral("windowEntry"), QVariant::fromValue(CommandWindowEntry{id, scene})}};
    }
    // Waits until the command has finished, so the log is complete on return. False means that the
    // handler failed; a command that finds nothing to act on still returns true.
    bool run(const QString& id, QVariantMap args = {})
    {
        return await(CommandService::to().executeCommand(id, nullptr, std::move(args)));
    }
    // Empties the log as well, so each check sees only what happened since the previous one.
    QStringList takeLog()
    {
        QStringList l = log;
        log.clear();
        return l;
    }
    void addHomeChart(const QString& key, const QString& name)
    {
        // Only the last price is set; the quick-trade price and the last close stay unknown.
        home.emplace_back(key, FakeChart{name, {}, 100.0, {}, {}});
    }

    QStringList log;
    // A vector keeps the order of insertion, which decides the last chart when the active key
    // matches none.
    std::vector<std::pair<QString, FakeChart>> home;
    QString activeKey;
    bool homeBridgeRegistered = true;
    std::map<QString, FakeChart> chartWindows;
    std::vector<CreateOrderRequest> orders;
    // Empty until a command has opened the indicators window.
    IndicatorToggle indicatorToggle;
    bool indicatorAllowed = true;
    bool autoTrading = false;
};

} // namespace

TEST_F(ChartCommandHandlersTest, EveryChartCommandIsBoundToItsHandler)
{
    // "order.create" and the 24 "chart." commands of the table.
    EXPECT_EQ(ChartCommandHandlers::commandIds().size(), 25);
    for (const QString& id : ChartCommandHandlers::commandIds()) {
        EXPECT_TRUE(id == QLatin1String("order.create") || id.startsWith(QLatin1String("chart."))) << id.toStdString();
        // An id that is listed but was never registered with the service gives null here.
        EXPECT_NE(CommandService::to().command(id), nullptr) << id.toStdString();
    }
}

TEST_F(ChartCommandHandlersTest, EmptyHomeBoardLeavesOnlyTheChartIndependentCommands)
{
    for (const QString& id : ChartCommandHandlers::commandIds()) {
        SCOPED_TRACE(id.toStdString());
        // Commands that need a chart find none, yet must complete without an error.
        EXPECT_TRUE(run(id));
    }
    // The entries follow the order of commandIds(), so reordering that list can change this
    // expectation.
    EXPECT_EQ(takeLog(), (QStringList{"board:arrange_grid", "board:arrange_column", "auto_trading:1",
                                      "settings:Settings/1"}));
}

TEST_F(ChartCommandHandlersTest, MainWindowCommandsActOnTheActiveHomeChart)
{
    addHomeChart(QStringLiteral("k1"), QStringLiteral("btc"));
    addHomeChart(QStringLiteral("k2"), QStringLiteral("eth"));
    addHomeChart(QStringLiteral("k3"), QStringLiteral("sol"));
    struct Case
    {
        const char* activeKey;
        const char* command;
        QStringList expected;
    };
    // "gone" and the empty key match no chart and fall to "sol", the last one added. The mount
    // entry ends in an empty field because a home chart has no source window. Clearing the
    // drawings also clears the tool, in that order.
    const Case cases[] = {
        {"k1", "chart.depth.open", {"depth:usdt/BTCUSDT/futures"}},
        {"k2", "chart.depth.open", {"depth:usdt/ETHUSDT/futures"}},
        {"gone", "chart.depth.open", {"depth:usdt/SOLUSDT/futures"}},
        {"", "chart.grid.toggle", {"sol:grid"}},
        {"k1", "chart.market_insights.open", {"insights:BTCUSDT/15m"}},
        {"k1", "chart.blueprint.mount", {"mount:BTCUSDT/futures/k1/15m/"}},
        {"k1", "chart.quick_trade.toggle", {"btc:quick_trade"}},
        {"k1", "chart.pointer.mouse", {"btc:pointer_mouse"}},
        {"k1", "chart.pointer.crosshair", {"btc:pointer_crosshair"}},
        {"k1", "chart.drawings.clear", {"btc:clear_drawings", "btc:clear_tool"}},
        {"k1", "chart.zoom_in", {"btc:zoom_in:1.1000000000000001"}},
        {"k1", "chart.zoom_out", {"btc:zoom_out:0.90909090909090906"}},
        {"k1", "chart.order_lines.toggle", {"btc:trade_lines"}},
        {"k1", "chart.move_to_latest", {"btc:move_to_latest"}},
        {"k1", "chart.refresh", {"btc:refresh"}},
        {"k1", "chart.image.save", {"btc:image"}},
        {"k1", "chart.price_alert", {"btc:alert:101.5/101.5"}},
        {"k1", "chart.volume.toggle", {"permission", "btc:indicator:Volume"}},
        {"k1", "chart.arrange.grid", {"board:arrange_grid"}},
        {"k1", "chart.arrange.column", {"board:arrange_column"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Set before the command runs, because the board is built anew on each request.
        activeKey = QString::fromLatin1(c.activeKey);
        EXPECT_TRUE(run(QString::fromLatin1(c.command)));
        EXPECT_EQ(takeLog(), c.expected);
    }
}

TEST_F(ChartCommandHandlersTest, MeasureToolTogglesAndDrawingsClearDeselectsIt)
{
    addHomeChart(QStringLiteral("k1"), QStringLiteral("btc"));
    // With no tool active, the first run selects Measure and stores its name. The second finds
    // that name and clears the tool.
    run(QStringLiteral("chart.tool.measure"));
    EXPECT_EQ(home[0].second.activeTool, QStringLiteral("Measure"));
    run(QStringLiteral("chart.tool.measure"));
    EXPECT_EQ(home[0].second.activeTool, QString());
    EXPECT_EQ(takeLog(), (QStringList{"btc:measure_tool", "btc:clear_tool"}));
    // Selects the tool again so that clearing the drawings has something to deselect. If the name
    // stayed behind, the next measure command would clear instead of select.
    run(QStringLiteral("chart.tool.measure"));
    run(QStringLiteral("chart.drawings.clear"));
    EXPECT_EQ(home[0].second.activeTool, QString());
}

TEST_F(ChartCommandHandlersTest, LimitActionsOpenOrderEntryAtTheCrosshairPrice)
{
    addHomeChart(QStringLiteral("k1"), QStringLiteral("btc"));
    run(QStringLiteral("chart.limit_buy"));
    run(QStringLiteral("chart.limit_sell"));
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].initialSide, QStringLiteral("BUY"));
    EXPECT_EQ(orders[1].initialSide, QStringLiteral("SELL"));
    // The reference and initial prices come from the crosshair, while the live price stays the
    // chart's last price of 100.
    for (const CreateOrderRequest& r : orders) {
        EXPECT_EQ(r.initialType, QStringLiteral("LIMIT"));
        EXPECT_EQ(r.referencePrice, 101.5);
        EXPECT_EQ(r.initialPrice, 101.5);
        EXPECT_EQ(r.initialPricePrecision, 1);
        EXPECT_EQ(r.initialPriceText, QStringLiteral("101.5"));
        EXPECT_EQ(r.livePrice, 100.0);
        EXPECT_EQ(r.symbol, QStringLiteral("BTCUSDT"));
    }
}

TEST_F(ChartCommandHandlersTest, IndicatorToggleNeedsThePermission)
{
    addHomeChart(QStringLiteral("k1"), QStringLiteral("btc"));
    indicatorAllowed = false;
    // A refused permission is not a failure: the command returns true, and the log ends before any
    // indicator entry.
    EXPECT_TRUE(run(QStringLiteral("chart.volume.toggle")));
    EXPECT_EQ(takeLog(), QStringList{"permission"});

    // Opening the window asks for no permission, even while it is refused; the check belongs to
    // each toggle.
    run(QStringLiteral("chart.indicators"));
    EXPECT_EQ(takeLog(), QStringList{"indicators:BTCUSDT"});
    ASSERT_TRUE(indicatorToggle);
    // Granted only after the window was opened, so the toggle must ask again rather than rely on
    // an earlier answer.
    indicatorAllowed = true;
    await(indicatorToggle(QStringLiteral("MACD")));
    EXPECT_EQ(takeLog(), (QStringList{"permission", "btc:indicator:MACD"}));
}

TEST_F(ChartCommandHandlersTest, ChartWindowCommandsActOnThatWindowOnly)
{
    // A home chart is present throughout, so a command that wrongly fell back to it would leave a
    // "btc" entry in the log.
    addHomeChart(QStringLiteral("k1"), QStringLiteral("btc"));
    chartWindows[QStringLiteral("chart_1")] = FakeChart{QStringLiteral("win"), {}, 50.0, {}, {}};
    const QVariantMap chartWindow = windowArgs(QStringLiteral("chart_1"), QStringLiteral("chart"));
    const QVariantMap unknownChart = windowArgs(QStringLiteral("chart_9"), QStringLiteral("chart"));

    run(QStringLiteral("chart.depth.open"), chartWindow);
    run(QStringLiteral("chart.blueprint.mount"), chartWindow);
    EXPECT_EQ(takeLog(), (QStringList{"depth:usdt/WINUSDT/futures", "mount:WINUSDT/futures//15m/chart_1"}));

    // A chart window without a registered controller has no target; no fallback to the home board.
    run(QStringLiteral("chart.depth.open"), unknownChart);
    // Arranging belongs to the main window.
    run(QStringLiteral("chart.arrange.grid"), chartWindow);
    EXPECT_EQ(takeLog(), QStringList{});

    // Auto trading belongs to the application and not to a chart, so a chart window may switch it
    // too.
    run(QStringLiteral("chart.auto_trading.toggle"), chartWindow);
    EXPECT_EQ(takeLog(), QStringList{"auto_trading:1"});
}

TEST_F(ChartCommandHandlersTest, OtherWindowsIgnoreChartAndOrderCommands)
{
    addHomeChart(QStringLiteral("k1"), QStringLiteral("btc"));
    // The scene alone rules these windows out. The home chart is there, so a fallback to it would
    // show in the log.
    for (const char* scene : {"depth", "settings"}) {
        SCOPED_TRACE(scene);
        const QVariantMap args = windowArgs(QStringLiteral("w"), QString::fromLatin1(scene));
        for (const char* id : {"chart.arrange.grid", "chart.auto_trading.toggle", "order.create", "chart.depth.open",
                               "chart.grid.toggle"})
            EXPECT_TRUE(run(QString::fromLatin1(id), args)) << id;
        EXPECT_EQ(takeLog(), QStringList{});
    }
    EXPECT_FALSE(autoTrading);
}

TEST_F(ChartCommandHandlersTest, OrderCreateUsesTheChartWindowOrFallsBackToTheHomeChart)
{
    addHomeChart(QStringLiteral("k1"), QStringLiteral("btc"));
    // Replaces the default 100 so that home orders can't be confused with those of the chart
    // window.
    home[0].second.lastPrice = 64000.0;
    struct Case
    {
        const char* name;
        std::optional<double> quickTradeBuy, lastPrice, lastClose;
        double reference;
    };
    // The reference is the first usable of quick-trade price, last price and last close, else 0.
    // In the third case the last price 0.0 counts as unknown, so the close of 11 is taken.
    const Case cases[] = {
        {"quick-trade price", 10.0, 12.0, 11.0, 10.0},
        {"last price", std::nullopt, 12.0, 11.0, 12.0},
        {"zero last price falls to the close", std::nullopt, 0.0, 11.0, 11.0},
        {"nothing known", std::nullopt, std::nullopt, std::nullopt, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orders.clear();
        // Overwrites the entry of the previous case, so no price carries over.
        chartWindows[QStringLiteral("chart_1")] = FakeChart{QStringLiteral("win"), {}, c.lastPrice, c.quickTradeBuy,
                                                            c.lastClose};
        run(QStringLiteral("order.create"), windowArgs(QStringLiteral("chart_1"), QStringLiteral("chart")));
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(orders[0].symbol, QStringLiteral("WINUSDT"));
        EXPECT_EQ(orders[0].referencePrice, c.reference);
        // The live price is passed on as it is, including 0.0 or no value; only the reference
        // price falls back.
        EXPECT_EQ(orders[0].livePrice, c.lastPrice);
        // No side is preset here, unlike with the limit commands.
        EXPECT_TRUE(orders[0].initialSide.isEmpty());
    }

    orders.clear();
    // An unregistered chart window falls back to the home chart here, whereas the chart commands
    // do nothing for it. Both this order and the next, from the main window, are therefore for
    // BTCUSDT.
    run(QStringLiteral("order.create"), windowArgs(QStringLiteral("chart_9"), QStringLiteral("chart")));
    run(QStringLiteral("order.create"));
    ASSERT_EQ(orders.size(), 2u);
    for (const CreateOrderRequest& r : orders) {
        EXPECT_EQ(r.symbol, QStringLiteral("BTCUSDT"));
        EXPECT_EQ(r.referencePrice, 64000.0);
        EXPECT_EQ(r.livePrice, 64000.0);
    }

    homeBridgeRegistered = false;
    orders.clear();
    run(QStringLiteral("order.create"));
    run(QStringLiteral("chart.arrange.grid"));
    EXPECT_TRUE(orders.empty());
    // The log still holds the "order:" entries from earlier in this test, so only board entries
    // are looked at.
    EXPECT_EQ(takeLog().filter("board"), QStringList{});
}

TEST_F(ChartCommandHandlersTest, WindowEntryMayArriveAsAPlainMapAndFailuresAreContained)
{
    chartWindows[QStringLiteral("chart_1")] = FakeChart{QStringLiteral("win"), {}, 1.0, {}, {}};
    // Carries the same id and scene as a CommandWindowEntry, but as nested plain values that the
    // service side has to read by key.
    const QVariantMap asMap{{QStringLiteral("windowEntry"),
                             QVariantMap{{QStringLiteral("id"), QStringLiteral("chart_1")},
                                         {QStringLiteral("sceneType"), QStringLiteral("chart")}}}};
    run(QStringLiteral("chart.grid.toggle"), asMap);
    EXPECT_EQ(takeLog(), QStringList{"win:grid"});

    // Works on a copy, so all the other callbacks stay as SetUp installed them.
    ChartCommandEnvironment e = ChartCommandHandlers::environment();
    e.openMarketInsights = [](CommandContext, QString, QString) -> QCoro::Task<void> {
        throw std::runtime_error("window manager not registered");
        co_return;
    };
    ChartCommandHandlers::setEnvironment(e);
    // The exception from the callback must end as a false result and not reach the caller.
    EXPECT_FALSE(run(QStringLiteral("chart.market_insights.open"), asMap));

    // Nothing wired at all: every handler is a no-op that still completes.
    ChartCommandHandlers::setEnvironment({});
    for (const QString& id : ChartCommandHandlers::commandIds())
        EXPECT_TRUE(run(id)) << id.toStdString();
}
