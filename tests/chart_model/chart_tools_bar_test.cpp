/*
 * Checks the chart tool bars, from the option tables and tool rules behind them to the horizontal
 * and vertical widgets. Plain tests cover the rules without a chart. The fixture adds two chart
 * models and a set of links whose callbacks write into its fields, so that a click can be followed
 * from a button to the model or callback it reaches. The bars renew their controls through the
 * event loop, so a test has to call settle after a change and look the child widgets up again.
 * Several tests also save pictures, which no assertion compares.
 */
#include <typeinfo>

#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "chart_model_fixture.h"
#include "common/components/chart_tool_bar_options.h"
#include "common/components/chart_tools_bar.h"
#include "common/components/vertical_chart_tools_bar.h"
#include "common/widgets/app_dropdown.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/text_widget.h"
#include "drawing/tools/line_drawings.h"
#include "support/test_support.h"

namespace morvi::test {
namespace {

using namespace ChartToolsBarRules;

// The intervals may be any Json value, which lets a test build a malformed catalogue entry.
Json exchange(const char* name, Json intervals)
{
    return Json(JsonObject{{"name", name}, {"interval", std::move(intervals)}});
}

TEST(ChartToolBarOptionsTest, IntervalOptionsOfTheActiveExchange)
{
    // Of the five entries the first and the fourth are usable. The others lack a value, have a
    // number as name, or are no object at all, and each is skipped without losing its neighbours.
    const Json good = JsonArray{JsonObject{{"name", "M1"}, {"value", "1m"}}, JsonObject{{"name", "M5"}},
                                JsonObject{{"name", 3}, {"value", "3m"}}, JsonObject{{"name", "1M"}, {"value", "1M"}},
                                Json("M15")};
    const std::vector<Json> catalogue = {exchange("Binance", good), exchange("ByBit", Json("not a list"))};
    struct Case
    {
        QString active;
        QList<ChartIntervalOption> expected;
    };
    // The exchange name is matched with its case, so "binance" finds nothing. A list of the wrong
    // type and an unknown exchange give an empty result too, not an error.
    const std::vector<Case> cases = {
        {"Binance", {{"M1", "1m"}, {"1M", "1M"}}},
        {"binance", {}},
        {"ByBit", {}},
        {"HTX", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveChartIntervalOptions(catalogue, c.active), c.expected) << c.active.toStdString();

    // Every exchange of the real catalogue offers the same fifteen intervals.
    ServiceRegistry::instance().reset();
    // Called without arguments on an empty registry, so the options have to be found without a
    // settings service.
    const auto real = resolveChartIntervalOptions();
    ASSERT_EQ(real.size(), 15);
    EXPECT_EQ(real.first(), (ChartIntervalOption{"M1", "1m"}));
    // "1M" is a month and "1m" a minute; the two differ in case alone, so values must not be
    // compared without regard to it.
    EXPECT_EQ(real.last(), (ChartIntervalOption{"1M", "1M"}));
}

TEST(ChartToolBarOptionsTest, StyleIconsAndLabels)
{
    // These tests run without the fixture, so the texts have to be registered here before labels
    // are looked up.
    Translation::ensureRegistered();
    const auto icons = resolveChartStyleIcons();
    EXPECT_EQ(icons.size(), 10);
    EXPECT_EQ(icons.value(ChartStyle::baseline), QStringLiteral("assets/svg/base_line.svg"));
    // Kagi has no icon of its own and borrows the label of hollow candles, as Heikin Ashi does
    // with the label key.
    EXPECT_FALSE(icons.contains(ChartStyle::kagi));
    EXPECT_EQ(resolveChartStyleLabel(ChartStyle::kagi), resolveChartStyleLabel(ChartStyle::hollowCandles));
    EXPECT_EQ(resolveChartStyleLabelKey(ChartStyle::heikinAshi), QStringLiteral("chart_style_hollow_candles"));
    EXPECT_EQ(resolveChartStyleLabelKey(ChartStyle::hlcArea), QStringLiteral("chart_style_hlc_area"));
    EXPECT_EQ(offeredChartStyles().size(), 10);
}

TEST(ChartToolBarOptionsTest, DrawingToolTableAndGroups)
{
    const ChartDrawingToolTable table = buildDrawingToolMetas();
    ASSERT_EQ(table.size(), 28u);
    QStringList grouped;
    for (const auto& g : drawingToolGroups())
        grouped << g.tools;
    // The 28 table entries are these 26 plus the measure and remove tools. The list keeps
    // duplicates, so together with the loop below the count proves that no tool stands in two
    // groups.
    EXPECT_EQ(grouped.size(), 26);
    for (const QString& id : table.ids())
        EXPECT_EQ(grouped.contains(id), id != kMeasureToolId && id != kRemoveObjectsToolId) << id.toStdString();
    // The opposite direction: a group must not name a tool that the table cannot create.
    for (const QString& id : grouped)
        EXPECT_TRUE(table.contains(id)) << id.toStdString();

    // Each call makes a new tool of the entry's class.
    struct Case
    {
        QString id;
        // type_info cannot be copied, so the case holds a reference; the objects that typeid
        // returns live until the program ends.
        const std::type_info& type;
    };
    const std::vector<Case> cases = {{"Trend Line", typeid(qix::LineTool)},
                                     {"Trend-Based Fib", typeid(qix::TrendBasedFibExtensionTool)},
                                     {"Arrow Mark Down", typeid(qix::ArrowMarkDownTool)},
                                     {"Measure", typeid(qix::MeasureTool)}};
    for (const auto& c : cases) {
        const auto a = table.find(c.id)->createTool(nullptr);
        const auto b = table.find(c.id)->createTool(nullptr);
        EXPECT_EQ(typeid(*a), c.type) << c.id.toStdString();
        // Both tools are alive here, so different addresses prove that they are separate objects.
        EXPECT_NE(a, b);
    }
    EXPECT_EQ(table.find("Fib Retracement")->iconAsset, QStringLiteral("assets/svg/fib_retacement.svg"));
}

TEST(ChartToolBarOptionsTest, ShownToolOfAGroup)
{
    const auto& groups = drawingToolGroups();
    const ChartDrawingToolTable table = buildDrawingToolMetas();
    QStringList defaults;
    // With nothing active and nothing remembered, each group shows its first available tool.
    for (const auto& g : groups)
        defaults << shownGroupTool(groupToolsInTable(g, table), {}, {});
    EXPECT_EQ(defaults, (QStringList{"Trend Line", "Fib Retracement", "Brush", "Text"}));

    const QStringList line = groupToolsInTable(groups[0], table);
    struct Case
    {
        QString active, remembered, expected;
    };
    // The active tool wins if it belongs to the group, then the remembered one under the same
    // condition, then the first of the group. "Measure" is in no group, so the remembered "Ray
    // Line" is shown; "Brush" belongs elsewhere, so the choice falls to "Trend Line".
    const std::vector<Case> cases = {
        {"Pitchfork", "Ray Line", "Pitchfork"},
        {"Measure", "Ray Line", "Ray Line"},
        {"", "Brush", "Trend Line"},  // remembered by other code, not a line tool
        {"", "", "Trend Line"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shownGroupTool(line, c.active, c.remembered), c.expected);

    // A tool the table lacks leaves its group.
    ChartDrawingToolTable partial = buildDrawingToolMetas();
    // The remaining tools keep their order, so "Note" would now be the first of the group.
    partial.remove("Text");
    EXPECT_EQ(groupToolsInTable(groups[3], partial), (QStringList{"Note", "Price Note"}));
}

class ChartToolsBarTest : public ChartModelTest
{
protected:
    // Creates a BTCUSDT chart at 15m and an ETHUSDT chart at 1h, so that a test can tell from
    // symbol, interval or tool memory which of them a bar is using. The first one starts as the
    // active chart.
    void SetUp() override
    {
        ChartModelTest::SetUp();
        a = makeModel();
        auto args = btcFutures();
        args.symbol = QStringLiteral("ETHUSDT");
        args.prefix = QStringLiteral("ETH");
        args.interval = QStringLiteral("1h");
        b = makeModel(args);
        active = a.get();
        // The lambda reads the field at each call. Assigning active tells nobody, so a test also
        // has to emit boardChanged for an existing bar to notice it.
        links.resolveActiveWindow = [this] { return active; };
        links.onChartIntervalChanged = [this](ChartWindowModel*, const QString& v) { intervalChanges << v; };
        links.onOpenChartAtInterval = [this](ChartWindowModel*, const QString& v) { opened << v; };
        links.isChartIntervalOpen = [this](ChartWindowModel*, const QString& v) { return openIntervals.contains(v); };
        links.onRefreshChart = [this](ChartWindowModel* m) { refreshed.push_back(m); };
        links.onArrangeGrid = [this] { ++arranged; };
        links.boardSignals = {&boardChanged};
    }

    // The result of resolveHomeContext is an optional and is dereferenced here, so m must be a
    // model that yields a context.
    ChartToolsBarContext context(ChartWindowModel* m) { return *ChartToolsBar::resolveHomeContext(m, links); }

    template <class T = QWidget>
    static T* child(QWidget* root, const QString& name)
    {
        // Searches the whole subtree and returns null if the name is missing; some tests rely on
        // that null to show that a control is absent.
        return root->findChild<T*>(name);
    }
    // Runs the deferred rebuilds.
    void settle()
    {
        // One round can post work for the next, for example when a loaded icon or a rebuild queues
        // further events, so the loop runs three times.
        for (int i = 0; i < 3; ++i) {
            clock.advance0();  // icon loads
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    void tap(QWidget* w)
    {
        // A missing widget fails the test here, but the assertion leaves just this helper and the
        // calling test goes on.
        ASSERT_TRUE(w);
        // Clicks the middle of the widget. The settle that follows may replace w, so callers fetch
        // it again by name before looking at it.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        settle();
    }
    void save(QWidget* w, const QString& name)
    {
        // Pending rebuilds and icons are finished first, so the picture shows the final state.
        settle();
        w->grab().save(QDir(outputDir(QStringLiteral("chart_tools_bar"))).filePath(name));
    }

    std::unique_ptr<ChartWindowModel> a, b;
    // Null stands for a board without a chart.
    ChartWindowModel* active = nullptr;
    ChartToolsBar::Links links;
    RxNotifier boardChanged;
    // Passed to each bar by reference, so a click in a bar changes the value that the test reads.
    Rx<ChartPointerMode> pointer{ChartPointerMode::crosshair};
    QStringList intervalChanges, opened, openIntervals;
    std::vector<ChartWindowModel*> refreshed;
    int arranged = 0;
};

TEST_F(ChartToolsBarTest, SwitchingToolsRemembersTheGroupsTool)
{
    const ChartDrawingToolTable table = buildDrawingToolMetas();
    const ChartToolsBarContext ctx = context(a.get());
    // Counts notifications, not differing values, which is what the repeated switch to the same
    // tool needs.
    QSignalSpy remembered(a->lastToolByGroup().notifier(), &RxNotifier::changed);

    switchToolOn(ctx, table, "Pitchfork", QStringLiteral("line"));
    const auto first = a->chartController()->tool();
    switchToolOn(ctx, table, "Pitchfork", QStringLiteral("line"));
    EXPECT_NE(a->chartController()->tool(), first) << "a new tool object each time";
    EXPECT_EQ(remembered.count(), 2) << "observers are told even when the value stays";
    EXPECT_EQ(a->activeToolId().value(), QStringLiteral("Pitchfork"));

    // Measure belongs to no group. The remembered tools therefore stay as they are, and the spy
    // still stands at 2 after both toggles.
    toggleMeasure(ctx, table);
    EXPECT_EQ(a->activeToolId().value(), kMeasureToolId);
    EXPECT_EQ(typeid(*a->chartController()->tool()), typeid(qix::MeasureTool));
    // The second toggle ends measuring and leaves the chart with no tool at all; the Pitchfork
    // used before is not switched on again.
    toggleMeasure(ctx, table);
    EXPECT_EQ(a->activeToolId().value(), QString());
    EXPECT_FALSE(a->chartController()->tool());
    EXPECT_EQ(a->lastToolByGroup().value(), (QMap<QString, QString>{{"line", "Pitchfork"}}));
    EXPECT_EQ(remembered.count(), 2);

    // Gives clearDrawings something to remove, so the empty list below is a result and not the
    // starting state.
    a->drawingController()->addObject(std::make_shared<qix::drawing::LineObject>(1.0, 100.0));
    switchToolOn(ctx, table, "Fib Channel", QStringLiteral("fib"));
    // Clearing also drops the active tool, but the group keeps its memory of "Fib Channel".
    clearDrawings(ctx);
    EXPECT_TRUE(a->drawingController()->objects().isEmpty());
    EXPECT_EQ(a->activeToolId().value(), QString());
    EXPECT_EQ(a->lastToolByGroup().value().value("fib"), QStringLiteral("Fib Channel"));
}

TEST_F(ChartToolsBarTest, TheHomeBarFollowsTheActiveChart)
{
    ChartToolsBar bar(pointer, links);
    // Wide enough for the whole row, so the clicks below land on visible buttons.
    bar.resize(1600, 40);
    auto* core = bar.core();
    // Finds the label anew at each call, since a rebuild may have replaced it.
    auto intervalLabel = [&] { return child<TextWidget>(core->content(), "interval-label")->shownText(); };
    EXPECT_EQ(intervalLabel(), QStringLiteral("M15"));

    // No tool is active or remembered yet, so the button turns on the first of its group.
    tap(child(core->content(), "chart-tool-group-line-button"));
    EXPECT_EQ(a->activeToolId().value(), QStringLiteral("Trend Line"));
    QWidget* line = child(core->content(), "chart-tool-group-line");
    EXPECT_TRUE(line->property("active").toBool());
    tap(child(core->content(), "chart-tool-group-line-button"));
    // Fetched again because the tap may have rebuilt the row; the earlier pointer must not be used
    // after it.
    line = child(core->content(), "chart-tool-group-line");
    EXPECT_EQ(a->activeToolId().value(), QString());
    EXPECT_FALSE(line->property("active").toBool());
    EXPECT_EQ(line->property("shownTool").toString(), QStringLiteral("Trend Line"));

    // The chart dropping its tool shows the remembered tool, inactive.
    switchToolOn(context(a.get()), buildDrawingToolMetas(), "Pitchfork", QStringLiteral("line"));
    // The chart controller loses its tool without any rule of the bar being called, so the bar has
    // to learn of it from the model.
    a->chartController()->setTool(nullptr);
    settle();
    line = child(core->content(), "chart-tool-group-line");
    EXPECT_EQ(line->property("shownTool").toString(), QStringLiteral("Pitchfork"));
    EXPECT_FALSE(line->property("active").toBool());

    // The assignment alone changes nothing on screen; the signal in the next line makes the bar
    // ask for the active chart again.
    active = b.get();
    emit boardChanged.changed();
    settle();
    EXPECT_EQ(intervalLabel(), QStringLiteral("H1"));
    // Each model remembers its own group tools, so the Pitchfork of the first chart does not show
    // up for the second.
    EXPECT_EQ(child(core->content(), "chart-tool-group-line")->property("shownTool").toString(),
              QStringLiteral("Trend Line"));
    tap(child(core->content(), "chart-tools-refresh"));
    ASSERT_EQ(refreshed.size(), 1u);
    // The callback receives the chart that is active at the time of the click, not the one the bar
    // was created with.
    EXPECT_EQ(refreshed[0], b.get());
    tap(child(core->content(), "chart-tools-grid-arrange"));
    EXPECT_EQ(arranged, 1);
}

TEST_F(ChartToolsBarTest, WithoutAChartOnlyTheChartFreeControlsAct)
{
    // Set before the bar is constructed, so its very first build already finds no chart.
    active = nullptr;
    ChartToolsBar bar(pointer, links);
    QWidget* content = bar.core()->content();
    // Controls that are left out without a chart; those in the next list are still built.
    for (const char* absent : {"interval-switch-crosshair", "chart-style-crosshair", "chart-indicators-crosshair",
                               "chart-tools-grid-arrange"})
        EXPECT_FALSE(child(content, absent)) << absent;
    for (const char* present : {"chart-tools-measure", "chart-tools-clear", "chart-tools-zoom-in", "chart-tools-refresh",
                                "chart-tools-new-order", "chart-tools-back-to-latest", "chart-tools-auto-trading"})
        EXPECT_TRUE(child(content, present)) << present;
    // Without a model there is no remembered tool, so the group falls back to its first one.
    QWidget* fib = child(content, "chart-tool-group-fib");
    EXPECT_EQ(fib->property("shownTool").toString(), QStringLiteral("Fib Retracement"));
    EXPECT_FALSE(fib->property("active").toBool());
    // Neither click has a chart to act on. The first model still exists but is not active, and its
    // tool must stay unset.
    tap(child(content, "chart-tool-group-fib-button"));
    tap(child(bar.core()->content(), "chart-tools-measure"));
    EXPECT_EQ(a->activeToolId().value(), QString());

    // Pointer modes still switch, and rebuild the controls.
    const int builds = bar.core()->buildCount();
    // The pointer mode belongs to the bar's shared state and not to a chart, so this button works
    // without one.
    tap(child(bar.core()->content(), "chart-tools-mouse"));
    EXPECT_EQ(pointer.value(), ChartPointerMode::mouse);
    // Compared as greater, so that the test does not depend on how many rebuilds one change
    // causes.
    EXPECT_GT(bar.core()->buildCount(), builds);
    EXPECT_TRUE(child(bar.core()->content(), "chart-tools-mouse")->property("active").toBool());
}

TEST_F(ChartToolsBarTest, IntervalMenuMarksOpenIntervalsAndOpensNewCharts)
{
    // Filled before the bar is created, so the menu finds both intervals open.
    openIntervals = {"15m", "1h"};
    QWidget window;
    // Far taller than the 40 pixel bar, which leaves room below it for the opened menu.
    window.resize(1600, 600);
    auto* bar = new ChartToolsBar(pointer, links, &window);
    bar->setGeometry(0, 0, 1600, 40);
    window.show();
    settle();
    auto* dropdown = child<AppDropdown>(bar->core()->content(), "interval-switch-crosshair");
    ASSERT_TRUE(dropdown);
    dropdown->toggleFromAnchorPress();
    settle();
    ASSERT_EQ(dropdown->menuRowCount(), 15);
    // Turns an interval value into its row number, so the test does not depend on the order of the
    // catalogue; -1 means that the value is not offered.
    const auto rowOf = [&](const QString& value) {
        for (int i = 0; i < dropdown->items().size(); ++i)
            if (dropdown->items()[i].value.toString() == value)
                return i;
        return -1;
    };
    for (const char* v : {"15m", "1h"}) {
        QWidget* trailing = dropdown->menuRowTrailing(rowOf(v));
        ASSERT_TRUE(trailing) << v;
        // The dot may be the trailing widget itself or lie inside it, and either will do.
        EXPECT_TRUE(trailing->objectName() == "interval-open-dot" || trailing->findChild<QWidget*>("interval-open-dot"))
            << v;
    }
    // "4h" is not among the open intervals, so its row offers the new-window icon. The row is
    // hovered before that icon is pressed.
    dropdown->updateHovered(rowOf("4h"));
    settle();
    dropdown->pressTrailing(rowOf("4h"));
    settle();
    EXPECT_EQ(opened, QStringList{"4h"});
    EXPECT_TRUE(intervalChanges.isEmpty()) << "the new-window icon does not choose the entry";

    // Looked up again, as the bar may have been rebuilt while the events were handled.
    dropdown = child<AppDropdown>(bar->core()->content(), "interval-switch-crosshair");
    dropdown->toggleFromAnchorPress();
    settle();
    save(&window, QStringLiteral("interval_menu.png"));
    // Choosing the row itself goes to the interval callback, while the icon press above went to
    // the one that opens a chart.
    dropdown->selectVisible(rowOf("4h"));
    settle();
    EXPECT_EQ(intervalChanges, QStringList{"4h"});
}

TEST_F(ChartToolsBarTest, StyleChoiceAppliesToTheChartOnly)
{
    const ChartToolsBarContext ctx = context(a.get());
    // The candles' notifier doubles as the repaint signal: a new style changes no candle, but has
    // to be announced there exactly once.
    QSignalSpy repaint(a->klines().notifier(), &RxNotifier::changed);
    ctx.onChartStyleChanged(ChartStyle::lineWithMarkers);
    EXPECT_EQ(a->klineStyle().value(), ChartStyle::lineWithMarkers);
    EXPECT_EQ(a->chartStyle().chartStyle, qix::ChartStyle::lineWithMarkers);
    EXPECT_EQ(repaint.count(), 1);
    // The second chart still has the style from the settings, which shows that the choice went
    // neither to it nor to the saved configuration.
    EXPECT_EQ(b->klineStyle().value(), config->chartSettings().value().chartStyle);
    EXPECT_EQ(config->chartSettings().value().chartStyle, AppChartSettings{}.chartStyle) << "not saved";
}

TEST_F(ChartToolsBarTest, AutoTradingButtonShowsAndFlipsTheFlag)
{
    ChartToolsBar bar(pointer, links);
    // Read and not assumed, so the test holds for either default.
    const bool before = config->autoTradingEnabled().value();
    // The button is found again before each check, because flipping the flag may rebuild the row.
    EXPECT_EQ(child(bar.core()->content(), "chart-tools-auto-trading")->property("autoTradingEnabled").toBool(), before);
    tap(child(bar.core()->content(), "chart-tools-auto-trading"));
    EXPECT_EQ(config->autoTradingEnabled().value(), !before);
    EXPECT_EQ(child(bar.core()->content(), "chart-tools-auto-trading")->property("autoTradingEnabled").toBool(), !before);
    // And back: the button stays usable while auto trading is off.
    tap(child(bar.core()->content(), "chart-tools-auto-trading"));
    EXPECT_EQ(config->autoTradingEnabled().value(), before);
    EXPECT_EQ(child(bar.core()->content(), "chart-tools-auto-trading")->property("autoTradingEnabled").toBool(), before);
}

TEST(VerticalToolsScrollViewportTest, ScrollButtonsAndSteps)
{
    struct FlagCase
    {
        double max, offset;
        bool back, on;
    };
    // A distance of exactly 1 pixel does not count as scrollable: with a maximum of 1 there are no
    // buttons, and an offset of 1 out of 300 does not yet offer the way back. At 299.5 half a
    // pixel is left, so the way on disappears.
    const std::vector<FlagCase> flags = {
        {1, 0, false, false}, {300, 0, false, true}, {300, 1, false, true},
        {300, 150, true, true}, {300, 299.5, true, false},
    };
    for (const auto& c : flags)
        EXPECT_EQ(VerticalToolsScrollViewport::scrollFlags(c.max, c.offset), std::make_pair(c.back, c.on))
            << c.max << " " << c.offset;
    // A step is 70 percent of the visible length, 300 giving 210, but at least 80: for 100 the
    // share would be 70, so 80 is used.
    EXPECT_DOUBLE_EQ(VerticalToolsScrollViewport::scrollStep(300), 210);
    EXPECT_DOUBLE_EQ(VerticalToolsScrollViewport::scrollStep(100), 80);
    // The target stays within the range: 250 + 210 = 460 is cut to the maximum of 300, and 50 -
    // 210 = -160 is raised to 0.
    EXPECT_DOUBLE_EQ(VerticalToolsScrollViewport::scrollTarget(250, 300, 300, 1), 300);
    EXPECT_DOUBLE_EQ(VerticalToolsScrollViewport::scrollTarget(50, 300, 300, -1), 0);
}

TEST_F(ChartToolsBarTest, VerticalBarSharesTheRulesAndScrolls)
{
    // The bar gets a function instead of a fixed context, so the context can be resolved afresh
    // whenever it is needed.
    VerticalChartToolsBarCore bar(pointer, [this]() -> std::optional<ChartToolsBarContext> { return context(a.get()); });
    bar.resize(50, 300);
    bar.rebuild();
    bar.show();
    settle();
    QWidget* column = bar.viewport()->column();
    EXPECT_TRUE(child(column, "vertical-chart-tools-grid-arrange")) << "the home context offers arranging";

    // Choosing from the fib flyout, then measure: fib shows its tool inactive.
    auto* fibMore = child<AppDropdown>(column, "vertical-chart-tool-group-fib-more");
    ASSERT_TRUE(fibMore);
    // The tool is switched through the shared rule, not by a click in the flyout, so the vertical
    // bar has to follow a change made outside it.
    switchToolOn(context(a.get()), buildDrawingToolMetas(), "Fib Channel", QStringLiteral("fib"));
    settle();
    tap(child(bar.viewport()->column(), "vertical-chart-tools-measure"));
    // The tap may have rebuilt the column, so the pointer is renewed before the properties are
    // read.
    column = bar.viewport()->column();
    EXPECT_EQ(child(column, "vertical-chart-tool-group-fib")->property("shownTool").toString(), "Fib Channel");
    EXPECT_FALSE(child(column, "vertical-chart-tool-group-fib")->property("active").toBool());
    EXPECT_TRUE(child(column, "vertical-chart-tools-measure")->property("active").toBool());
    tap(child(column, "vertical-chart-tools-clear"));
    EXPECT_EQ(a->activeToolId().value(), QString());

    // 300 px is shorter than the column: only the more button at the top.
    EXPECT_FALSE(bar.viewport()->canScrollBack());
    EXPECT_TRUE(bar.viewport()->canScrollOn());
    save(&bar, QStringLiteral("vertical_top.png"));
    QScrollBar* scroll = bar.viewport()->scrollArea()->verticalScrollBar();
    // At the very end the two flags change places: the way back is offered and the way on is gone.
    scroll->setValue(scroll->maximum());
    settle();
    EXPECT_TRUE(bar.viewport()->canScrollBack());
    EXPECT_FALSE(bar.viewport()->canScrollOn());
    // At 1000 pixels the whole column fits, so no scroll range is left, and the earlier position
    // at the end must not leave a button behind.
    bar.resize(50, 1000);
    settle();
    EXPECT_FALSE(bar.viewport()->canScrollBack());
    EXPECT_FALSE(bar.viewport()->canScrollOn());
    save(&bar, QStringLiteral("vertical_full.png"));
}

// A bar narrower than its row keeps the row whole and scrolls it; nothing else is added at its ends.
TEST_F(ChartToolsBarTest, ANarrowBarScrollsItsRowWithoutExtraControls)
{
    QWidget host;
    host.resize(1500, 40);
    auto* bar = new ChartToolsBar(pointer, links, &host);
    bar->setGeometry(0, 0, 1500, 40);
    host.show();
    settle();
    ChartToolsBarCore* core = bar->core();
    // Measured while everything fits, as the reference for the narrow case.
    const int rowWidth = core->content()->minimumWidth();
    auto* area = core->findChild<QScrollArea*>();
    ASSERT_TRUE(area);
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << "everything fits";
    bar->setGeometry(0, 0, 560, 40);
    settle();
    // The same minimum width at 560 pixels shows that the controls were not squeezed or dropped;
    // the missing space becomes scroll range instead.
    EXPECT_EQ(core->content()->minimumWidth(), rowWidth);
    EXPECT_GT(area->horizontalScrollBar()->maximum(), 0) << "the row scrolls";
    save(&host, QStringLiteral("horizontal_narrow.png"));
    for (const char* name : {"chart_tool_bar_scroll_left", "chart_tool_bar_scroll_right"})
        EXPECT_EQ(core->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
    // A vertical wheel over the row does not move it sideways.
    QWheelEvent wheel(QPointF(100, 20), QPointF(100, 20), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(area->viewport(), &wheel);
    EXPECT_EQ(area->horizontalScrollBar()->value(), 0);
}

TEST_F(ChartToolsBarTest, RendersBothBars)
{
    // Makes a shape tool active, so the pictures also show a highlighted group.
    switchToolOn(context(a.get()), buildDrawingToolMetas(), "Rectangle", QStringLiteral("shape"));
    QWidget host;
    host.setStyleSheet(QStringLiteral("background: #1E1E1E;"));
    host.resize(1500, 40);
    auto* bar = new ChartToolsBar(pointer, links, &host);
    bar->setGeometry(0, 0, 1500, 40);
    host.show();
    settle();
    save(&host, QStringLiteral("horizontal.png"));

    QWidget window;
    window.setStyleSheet(QStringLiteral("background: #1E1E1E;"));
    window.resize(900, 520);
    // This column is tied to the first model, while the horizontal bars ask for the active chart;
    // clearing active further down therefore affects the horizontal ones.
    auto* column = new VerticalChartToolsBarCore(pointer, [this] { return ChartToolsBar::resolveHomeContext(a.get(), links); },
                                                 {}, &window);
    column->setGeometry(0, 0, 50, 520);
    column->rebuild();
    auto* row = new ChartToolsBar(pointer, links, &window);
    row->setGeometry(60, 0, 840, 40);
    window.show();
    settle();
    auto* lineMore = child<AppDropdown>(row->core()->content(), "chart-tool-group-line-more");
    ASSERT_TRUE(lineMore);
    lineMore->toggleFromAnchorPress();
    save(&window, QStringLiteral("line_group_menu.png"));
    // Closed before the flyout opens, so the next picture shows one menu and not two.
    lineMore->closeMenu();
    auto* shapeFlyout = child<AppDropdown>(column->viewport()->column(), "vertical-chart-tool-group-shape-more");
    ASSERT_TRUE(shapeFlyout);
    shapeFlyout->toggleFromAnchorPress();
    save(&window, QStringLiteral("vertical_shape_flyout.png"));
    shapeFlyout->closeMenu();

    active = nullptr;
    // Makes the bar resolve its chart again; it now finds none, and the last picture shows the row
    // without the controls that need one.
    emit boardChanged.changed();
    settle();
    save(&host, QStringLiteral("horizontal_no_chart.png"));
}

} // namespace
} // namespace morvi::test
