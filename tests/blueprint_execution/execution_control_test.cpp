// The execution half of the editor controller: settings, compile before run, run control and trade mounts.

#include "execution_fixture.h"

#include <cmath>

#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_core/graph_builder.h"
#include "pages/window/backtest/back_test_controller.h"

using namespace morvi;
using namespace morvi::test;

namespace {

JsonObject obj(const char* text)
{
    return parseJson(text)->get_object();
}

const JsonObject& executionOf(const BlueprintDocument& d)
{
    return d.metadata().at("execution").as_object();
}

} // namespace

TEST_F(ExecutionCase, ExecutionSettingsAreNormalisedWhenStored)
{
    // Without a document: the defaults, and no setter does anything.
    EXPECT_EQ(editor->activeExecutionFeeBps(), 2);
    EXPECT_EQ(editor->activeExecutionLeverage(), 10);
    EXPECT_EQ(editor->activeExecutionInitialCapital(), 10000);
    EXPECT_EQ(editor->activeExecutionContractMode(), QStringLiteral("USDT"));
    EXPECT_EQ(editor->activeExecutionMarketType(), QStringLiteral("spot"));
    editor->setExecutionLeverageFromRaw(QStringLiteral("20"));

    const BlueprintDocument doc = *await(editor->createBlueprint(QStringLiteral("settings")));
    struct Case
    {
        std::function<void()> set;
        std::function<bool(const BlueprintDocument&)> check;
        const char* name;
    };
    const std::vector<Case> cases = {
        {[&] { editor->setExecutionFeePercentFromRaw(QStringLiteral("0.05")); },
         [](const BlueprintDocument& d) {
             const auto& e = executionOf(d);
             return e.at("feeBps").to_number<double>() == 5 && e.at("makerFeeBps").to_number<double>() == 5
                 && e.at("takerFeeBps").to_number<double>() == 5;
         },
         "fee 0.05 % is 5 bps"},
        {[&] { editor->setExecutionFeePercentFromRaw(QStringLiteral("10")); },
         [](const BlueprintDocument& d) { return executionOf(d).at("feeBps").to_number<double>() == 500; }, "fee 10 % is held to 500"},
        {[&] { editor->setExecutionFeePercentFromRaw(QStringLiteral("-1")); },
         [](const BlueprintDocument& d) { return executionOf(d).at("feeBps").to_number<double>() == 0; }, "fee -1 % is 0"},
        {[&] { editor->setExecutionLeverageFromRaw(QStringLiteral("200")); },
         [](const BlueprintDocument& d) {
             return d.metadata().at("leverage").to_number<double>() == 125 && executionOf(d).at("leverage").to_number<double>() == 125;
         },
         "leverage 200 is 125"},
        {[&] { editor->setExecutionLeverageFromRaw(QStringLiteral("0.5")); },
         [](const BlueprintDocument& d) { return d.metadata().at("leverage").to_number<double>() == 1; }, "leverage 0.5 is 1"},
        {[&] { editor->setExecutionInitialCapitalFromRaw(QStringLiteral("5")); },
         [](const BlueprintDocument& d) { return d.metadata().at("initialCapital").to_number<double>() == 10; }, "capital 5 is 10"},
        {[&] { editor->setExecutionContractMode(QStringLiteral(" coin ")); },
         [&](const BlueprintDocument& d) { return editor->executionContractModeForDocument(d) == u"COIN"; }, "coin"},
        {[&] { editor->setExecutionContractMode(QStringLiteral("BUSD")); },
         [&](const BlueprintDocument& d) { return editor->executionContractModeForDocument(d) == u"USDT"; }, "unknown mode"},
        {[&] { editor->setExecutionMarketType(QStringLiteral("Contract")); },
         [&](const BlueprintDocument& d) { return editor->executionMarketTypeForDocument(d) == u"futures"; }, "contract"},
        {[&] { editor->setExecutionMarketType(QStringLiteral("perp")); },
         [&](const BlueprintDocument& d) { return editor->executionMarketTypeForDocument(d) == u"spot"; }, "perp"},
        {[&] { editor->setExecutionOrderDirectionMode(QStringLiteral("Opposite")); },
         [&](const BlueprintDocument& d) {
             return editor->executionOrderDirectionModeForDocument(d) == BlueprintTradeMountOrderDirectionMode::reverse;
         },
         "opposite"},
        {[&] { editor->setExecutionInterval(QStringLiteral("   ")); },
         [&](const BlueprintDocument& d) { return editor->executionIntervalForDocument(d) == u"15m"; }, "blank interval"},
    };
    for (const Case& c : cases) {
        c.set();
        const BlueprintDocument now = *editor->activeBlueprint();
        EXPECT_TRUE(c.check(now)) << c.name;
        EXPECT_FALSE(now.metadata().contains("margin")) << c.name;
    }
    // Words and incomplete numbers change nothing; the same fee again writes nothing.
    const qint64 before = editor->activeBlueprint()->updatedAtMs();
    for (const char* raw : {"abc", "", "-", ".", "0"})
        editor->setExecutionFeePercentFromRaw(QString::fromLatin1(raw));
    EXPECT_EQ(editor->activeExecutionFeeBps(), 0);
    EXPECT_EQ(editor->activeBlueprint()->updatedAtMs(), before);

    // Readers take the top level first; "type" stands for the market type.
    const BlueprintDocument both(QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("1.0.0"), 1, {}, {},
                                 obj(R"({"leverage":"20","execution":{"leverage":5},"type":"futures"})"));
    EXPECT_EQ(editor->executionLeverageForDocument(both), 20);
    EXPECT_EQ(editor->executionMarketTypeForDocument(both), QStringLiteral("futures"));
    const QStringList intervals = editor->executionIntervals();
    EXPECT_EQ(intervals.count(QStringLiteral("15m")), 1);
    EXPECT_EQ(intervals.front(), QStringLiteral("15m"));
    EXPECT_EQ(intervals.size(), 15);
}

// Each compile issue is logged at its own level: informational ones at INFO, not as warnings.
TEST(CompileIssueLog, LevelFollowsTheSeverity)
{
    EXPECT_EQ(BlueprintController::compileIssueLogLevel(BlueprintIssueSeverity::error), QStringLiteral("ERROR"));
    EXPECT_EQ(BlueprintController::compileIssueLogLevel(BlueprintIssueSeverity::warning), QStringLiteral("WARN"));
    EXPECT_EQ(BlueprintController::compileIssueLogLevel(BlueprintIssueSeverity::info), QStringLiteral("INFO"));
}

// A failed compile starts nothing: one error line, the issues (at most eight and a folded count), an alert and
// the error pulse on the named node and wire, flipping every 140 ms until the next document change.
TEST_F(ExecutionCase, ACompileFailureIsReportedAndPulsesItsNodes)
{
    GraphBuilder g;
    g.node("bar", "event.on_bar_close").node("long", "strategy.entry", R"({"direction":"long"})");
    for (int i = 0; i < 11; ++i)
        g.node(QStringLiteral("u%1").arg(i), "no.such_schema");
    g.data("w1", "bar", "out", "ghost", "in");
    BlueprintDocument doc = g.doc();
    editor->workspace().documents.add(doc);
    editor->openBlueprintTab(doc.id());

    runReplay(0, 0, QStringLiteral("BTCUSDT"));
    EXPECT_FALSE(editor->isBacktestRunning.value());
    EXPECT_TRUE(logHas(QStringLiteral("blueprint_stage_compile_failed_log"),
                       {{QStringLiteral("stage"), BlueprintController::text(QStringLiteral("blueprint_backtest_stage_label"))},
                        {QStringLiteral("name"), doc.name()}}))
        << logLines().join(u'\n').toStdString();
    // Eight issue lines and the folded count of the rest.
    EXPECT_EQ(logCount(QStringLiteral("compile diagnostic")), 9);
    EXPECT_EQ(logCount(QStringLiteral("compile diagnostics folded the remaining")), 1);
    EXPECT_EQ(logCount(QStringLiteral("Dialog was not shown")), 1);
    EXPECT_EQ(klineRequests(), 0);
    EXPECT_TRUE(editor->state.lastCompileResult.value().has_value());
    EXPECT_TRUE(editor->state.compileErrorNodeIds.value().contains(QStringLiteral("u0")));
    // The wire's ends are highlighted with it.
    EXPECT_TRUE(editor->state.compileErrorNodeIds.value().contains(QStringLiteral("bar")));
    EXPECT_TRUE(editor->state.compileErrorConnectionIds.value().contains(QStringLiteral("w1")));
    EXPECT_TRUE(editor->isCompileErrorPulseRunning());
    int flips = 0;
    QObject::connect(editor->state.compileErrorPulseOn.notifier(), &RxNotifier::changed, editor, [&] { ++flips; });
    EXPECT_TRUE(spinUntil([&] { return flips >= 3; }, 5000));
    // Any replacement of a document ends the pulse and its highlight.
    editor->replaceDocument(*editor->activeBlueprint(), false);
    EXPECT_TRUE(spinUntil([&] { return !editor->isCompileErrorPulseRunning(); }, 2000));
    EXPECT_FALSE(editor->state.compileErrorPulseOn.value());
    EXPECT_TRUE(editor->state.compileErrorNodeIds.value().isEmpty());
}

TEST(CompileFailureMessages, AtMostThreeDistinctMessages)
{
    Translation::ensureRegistered();
    auto result = [](std::vector<std::pair<BlueprintIssueSeverity, const char*>> issues) {
        BlueprintCompileResult r;
        for (auto& [s, m] : issues)
            r.issues.push_back({s, {}, QString::fromLatin1(m), {}, {}});
        return r;
    };
    const auto E = BlueprintIssueSeverity::error;
    const auto W = BlueprintIssueSeverity::warning;
    const QString prefix = BlueprintController::text(QStringLiteral("blueprint_backtest_compile_failed_prefix"));
    EXPECT_EQ(BlueprintController::buildBacktestCompileFailureMessage(result({{E, "a"}, {E, "b"}, {E, "b"}, {E, " "}, {E, "c"}, {E, "d"}})),
              prefix + QStringLiteral("\na\nb\nc\n")
                  + BlueprintController::text(QStringLiteral("blueprint_backtest_compile_failed_more_items"), {{QStringLiteral("count"), QStringLiteral("1")}}));
    EXPECT_EQ(BlueprintController::buildBacktestCompileFailureMessage(result({{E, "a"}, {E, "b"}, {E, "b"}, {E, "c"}})),
              prefix + QStringLiteral("\na\nb\nc"));
    EXPECT_EQ(BlueprintController::buildBacktestCompileFailureMessage(result({{W, "w1"}, {W, "w2"}})), prefix + QStringLiteral("\nw1\nw2"));
    EXPECT_EQ(BlueprintController::buildBacktestCompileFailureMessage(result({{E, " "}})),
              BlueprintController::text(QStringLiteral("blueprint_backtest_compile_failed_check_config")));

    // The fingerprint ignores the order of nodes and wires.
    GraphBuilder a, b;
    a.node("x", "event.on_bar_close").node("y", "logic.edge_trigger").event("e", "x", "out", "y", "eventIn");
    b.node("y", "logic.edge_trigger").node("x", "event.on_bar_close").event("e", "x", "out", "y", "eventIn");
    EXPECT_EQ(BlueprintController::buildBlueprintGraphFingerprint(a.doc()), BlueprintController::buildBlueprintGraphFingerprint(b.doc()));
}

// Run control: one run at a time, nothing without a blueprint, a stop during loading ends the run with no
// result, a document edit during loading ends it quietly.
TEST_F(ExecutionCase, RunGuardsStopsAndOvertakenRuns)
{
    runReplay(0, 0);
    EXPECT_EQ(logCount(QStringLiteral("No active blueprint")), 1);
    EXPECT_FALSE(editor->isBacktestRunning.value());

    createFromTemplate(QStringLiteral("tpl_simple_trend_trading"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 end = now - now % 900'000 - 1;
    const qint64 from = end + 1 - 2 * 86'400'000;

    // A stop while the candles load.
    auto held = std::make_shared<bool>(true);
    editor->setBacktestKlinePageFetcher([held](QString, QString, int, QString, QString, TradePlatformService::KlineRange)
                                            -> QCoro::Task<QList<qix::KLineEntity>> {
        while (*held)
            co_await sleepFor(5);
        co_return QList<qix::KLineEntity>{};
    });
    auto run = startVoid(editor->runBacktestReplay(from, end, QStringLiteral("BTCUSDT")));
    ASSERT_TRUE(spinUntil([&] { return logCount(QStringLiteral("[Data] Fetch range klines")) == 1; }));
    EXPECT_TRUE(editor->isBacktestRunning.value());
    // A second start is refused while this one runs.
    await(editor->runBacktestReplay(from, end, QStringLiteral("BTCUSDT")));
    EXPECT_EQ(logCount(QStringLiteral("task is already running")), 1);
    await(editor->stopToolbarExecution());
    *held = false;
    ASSERT_TRUE(spinUntil([&] { return run->done; }));
    EXPECT_FALSE(run->error);
    EXPECT_EQ(logCount(QStringLiteral("was stopped manually")), 1) << logLines().join(u'\n').toStdString();
    EXPECT_FALSE(editor->isBacktestRunning.value());
    EXPECT_TRUE(editor->backtestOrderRecords.isEmpty());
    EXPECT_EQ(logCount(QStringLiteral("Replay completed")), 0);

    // A document replaced while the candles load ends the run without a word.
    *held = true;
    const int lines = int(editor->logRecords.size());
    auto quiet = startVoid(editor->runBacktestReplay(from, end, QStringLiteral("BTCUSDT")));
    ASSERT_TRUE(spinUntil([&] { return logCount(QStringLiteral("[Data] Fetch range klines")) == 2; }));
    editor->renameActiveBlueprint(QStringLiteral("renamed"));
    *held = false;
    ASSERT_TRUE(spinUntil([&] { return quiet->done; }));
    EXPECT_FALSE(editor->isBacktestRunning.value());
    EXPECT_EQ(logCount(QStringLiteral("was stopped manually")), 1);
    EXPECT_EQ(logCount(QStringLiteral("data preparation failed")), 0);
    EXPECT_GT(int(editor->logRecords.size()), lines);

    // Pausing with nothing running changes nothing.
    editor->pauseBacktestReplayRuntime();
    EXPECT_FALSE(editor->isBacktestPaused.value());
    await(editor->stopToolbarExecution());
    EXPECT_EQ(logCount(QStringLiteral("There is no running task to stop")), 1);
}

// Fewer than 30 candles: the run says so and starts no replay.
TEST_F(ExecutionCase, TooFewCandlesFailTheRunWithTheDataText)
{
    createFromTemplate(QStringLiteral("tpl_simple_trend_trading"));
    editor->setBacktestKlinePageFetcher([](QString, QString, int, QString, QString, TradePlatformService::KlineRange range)
                                            -> QCoro::Task<QList<qix::KLineEntity>> {
        QList<qix::KLineEntity> rows;
        for (int i = 0; i < 29; ++i)
            rows.append({100, 101, 99, 100, 1, *range.startTime + i * 900'000});
        co_return rows;
    });
    editor->resetBacktestSession();
    EXPECT_THROW(await(editor->runBacktestReplay(1'700'000'100'000, 1'700'100'000'000, QStringLiteral("BTCUSDT"))),
                 BlueprintReplayDataUnavailableException);
    EXPECT_EQ(logCount(QStringLiteral("data preparation failed")), 1);
    EXPECT_FALSE(editor->isBacktestRunning.value());
}

// A backtest window opened for one blueprint while another is active (as from the resource tree) reads and
// runs that blueprint's own settings: the active document is left as it was, the tested one keeps its
// maker/taker split, and the candles a source returns after the chosen end are not replayed.
TEST_F(ExecutionCase, ABacktestWindowRunsItsOwnBlueprintWithItsOwnSettings)
{
    const BlueprintDocument tested = createFromTemplate(QStringLiteral("tpl_simple_trend_trading"));
    const BlueprintDocument other = *await(editor->createBlueprint(QStringLiteral("other")));
    ASSERT_EQ(editor->activeBlueprint()->id(), other.id());
    editor->setExecutionFeePercentFromRaw(QStringLiteral("0.1"));
    editor->setExecutionOrderDirectionMode(QStringLiteral("reverse"));
    const JsonObject otherMetadata = editor->blueprintById(other.id())->metadata();

    constexpr qint64 bar = 900'000;
    constexpr qint64 t0 = 1'700'000'000'000 - 1'700'000'000'000 % bar;
    const qint64 end = t0 + 199 * bar + bar / 2;
    // The source ignores the end and hands back 400 bars from the start.
    editor->setBacktestKlinePageFetcher([](QString, QString, int, QString, QString, TradePlatformService::KlineRange range)
                                            -> QCoro::Task<QList<qix::KLineEntity>> {
        QList<qix::KLineEntity> rows;
        const qint64 from = range.startTime.value_or(0);
        for (int i = 0; i < 400; ++i) {
            const double c = 100 + 10 * std::sin(double(i) / 6);
            rows.append({c, c + 1, c - 1, c, 1, from + i * bar});
        }
        co_return rows;
    });

    BackTestController::Args args;
    args.blueprintId = tested.id();
    args.blueprintName = tested.name();
    args.symbol = QStringLiteral("BTCUSDT");
    args.interval = QStringLiteral("15m");
    args.startTimeMs = t0;
    args.endTimeMs = end;
    BackTestController window(args);
    window.startLifecycle();
    // The template's taker fee and its own direction, not the active document's.
    EXPECT_DOUBLE_EQ(window.selectedFeePercent.value(), 0.05);
    EXPECT_EQ(window.selectedOrderDirectionMode.value(), BlueprintTradeMountOrderDirectionMode::normal);
    await(window.startBacktest(), 120000);
    EXPECT_TRUE(window.hasCompletedRun.value()) << logLines().join(u'\n').toStdString();

    EXPECT_EQ(editor->blueprintById(other.id())->metadata(), otherMetadata);
    const JsonObject& execution = editor->blueprintById(tested.id())->metadata().at("execution").as_object();
    EXPECT_EQ(execution.at("makerFeeBps").to_number<double>(), 2);
    EXPECT_EQ(execution.at("takerFeeBps").to_number<double>(), 5);
    EXPECT_EQ(editor->executionOrderDirectionModeForDocument(editor->blueprintById(tested.id())),
              BlueprintTradeMountOrderDirectionMode::normal);

    const JsonObject& state = editor->backtestRuntimeStates()[tested.id()].json;
    const JsonArray& times = state.at("backtest.time.BTCUSDT").as_array();
    ASSERT_EQ(times.size(), 200u);
    EXPECT_EQ(times.front().as_int64(), t0);
    EXPECT_EQ(times.back().as_int64(), t0 + 199 * bar);
    for (const BlueprintOrderRecord& r : editor->backtestOrderRecords.items())
        EXPECT_LE(r.timeMs, end);
    EXPECT_EQ(logCount(QStringLiteral("actual replay start=%1 end=%2").arg(t0).arg(t0 + 199 * bar)), 1)
        << logLines().join(u'\n').toStdString();
    window.closeLifecycle();
}

// Mounts saved from the editor carry the blueprint's exposed parameters as they are now.
TEST(TradeMountsFromTheEditor, SaveReconcilesAndAMissingBlueprintFailsTheStart)
{
    Translation::ensureRegistered();
    ServiceRegistry::instance().reset();
    QTemporaryDir dir;
    BlueprintTradeMountService mounts(dir.filePath(QStringLiteral("mounts")));
    auto& editor = ServiceRegistry::instance().put(
        std::make_unique<BlueprintController>(nullptr, &mounts, dir.filePath(QStringLiteral("blueprint"))));
    BlueprintDocument doc;
    for (const BlueprintTemplate& t : BlueprintTemplateLibrary::builtIns())
        if (t.id == QLatin1String("tpl_demo_grid_trading"))
            doc = *await(editor.createBlueprint(t.id, t));
    const auto params = editor.projectParametersForBlueprint(doc.id());
    ASSERT_GE(params.size(), 2u);

    BlueprintTradeMount::Fields f;
    f.id = QStringLiteral("m1");
    f.blueprintId = doc.id();
    f.symbol = QStringLiteral("BTCUSDT");
    f.parameterValues = obj(R"({"gone::param":1})");
    f.parameterValues[params[0].id().toStdString()] = "";
    await(editor.saveTradeMount(BlueprintTradeMount(f)));
    auto stored = await(mounts.findById(QStringLiteral("m1")));
    ASSERT_TRUE(stored);
    const JsonObject& values = stored->parameterValues();
    EXPECT_FALSE(values.contains("gone::param"));
    EXPECT_EQ(values.at(params[0].id().toStdString()), Json(""));
    EXPECT_EQ(values.at(params[1].id().toStdString()), params[1].value);
    EXPECT_EQ(stored->blueprintName(), editor.blueprintDisplayName(doc));
    EXPECT_EQ(stored->blueprintHash().size(), 40);

    // A mount of a blueprint the workspace does not hold is stored as it is; starting it fails with the reason.
    BlueprintTradeMount::Fields other = f;
    other.id = QStringLiteral("m2");
    other.blueprintId = QStringLiteral("nowhere");
    await(editor.saveTradeMount(BlueprintTradeMount(other)));
    EXPECT_EQ(await(mounts.findById(QStringLiteral("m2")))->parameterValues(), other.parameterValues);
    EXPECT_FALSE(await(editor.startTradeMount(QStringLiteral("m2"))));
    const auto failed = await(mounts.findById(QStringLiteral("m2")));
    EXPECT_EQ(failed->status(), BlueprintTradeMountStatus::error);
    EXPECT_EQ(failed->lastError(), BlueprintController::text(QStringLiteral("blueprint_trade_mount_blueprint_missing")));
    EXPECT_FALSE(await(editor.startTradeMount(QStringLiteral("unknown"))));

    await(editor.deleteTradeMount(QStringLiteral("m2")));
    EXPECT_FALSE(await(mounts.findById(QStringLiteral("m2"))));
    await(editor.fileWriter().flush());
    ServiceRegistry::instance().reset();
}
