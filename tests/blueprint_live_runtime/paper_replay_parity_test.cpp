// A paper mount run by the live runtime manager over the fake exchange's candles, stepped bar by bar, asks for
// the same orders as a replay of the same candles in the backtest worker.
#include <gtest/gtest.h>

#include <QFile>

#include "blueprint_app/services/backtest_isolate/blueprint_backtest_isolate_service.h"
#include "blueprint_app/services/blueprint_mount_compilation.h"
#include "blueprint_app/services/blueprint_mount_log.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "common/services/database/bundled_template_sync.h"
#include "support/async_wait.h"
#include "support/blueprint_manager_harness.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

namespace {

const QString kMount = QStringLiteral("mount_parity_p0000001");
constexpr qint64 kMinute = 60000;
// Bars before the first drawn one are flat, so every window of the template's candles starts on the same values.
constexpr int kFlatBars = 300;
constexpr int kPathBars = 240;

// The base price of the bar `i` bars after the flat history: a rise of 20 a bar with a dip every 17 bars, a fall
// of 25 a bar with a spike every 17 bars, and a rise of 30 a bar, so that the template enters and leaves both ways.
double pathPrice(qint64 i)
{
    if (i < 0)
        return 30000;
    const double top = 30000 + 20.0 * 59;
    const double bottom = top - 25.0 * 100;
    if (i < 60)
        return 30000 + 20.0 * double(i) - (i % 17 == 16 ? 600 : 0);
    if (i < 160)
        return top - 25.0 * double(i - 59) + ((i - 60) % 17 == 16 ? 700 : 0);
    return bottom + 30.0 * double(i - 159);
}

struct Intent
{
    qint64 barTimeMs;
    QString source;
    QString side;
    QString type;
    double qty;
    bool operator==(const Intent& o) const
    {
        return barTimeMs == o.barTimeMs && source == o.source && side == o.side && type == o.type
               && std::abs(qty - o.qty) <= 1e-9 * std::max(1.0, std::abs(qty));
    }
};

std::ostream& operator<<(std::ostream& os, const Intent& i)
{
    return os << i.barTimeMs << ' ' << i.source.toStdString() << ' ' << i.side.toStdString() << ' '
              << i.type.toStdString() << ' ' << i.qty;
}

Intent intentOf(qint64 barTimeMs, const Json& order)
{
    return {barTimeMs, JsonRead::str(order, "sourceNodeId"), JsonRead::str(order, "side"), JsonRead::str(order, "orderType"),
            JsonRead::num(order, "qty")};
}

// The trend template on one-minute bars, deciding on every bar close, its hours scaled to minutes: a position is
// held 30 bars at least (8 hours on its own 15-minute bars) and the next entry waits 15 bars after an exit.
BlueprintDocument minuteTrendTemplate()
{
    std::optional<BlueprintDocument> trend = BlueprintFileCodecService().decodeDocumentBytes(
        BundledBlueprintTemplates::assetBytes(QStringLiteral("assets/bluePrints/Trend Trading.qsvb"))).document;
    if (!trend)
        return {};
    const auto scaled = [](BlueprintNodeList nodes) {
        for (BlueprintNodeInstance& n : nodes) {
            const Json* expression = n.params().if_contains("expression");
            if (!expression || !expression->is_string())
                continue;
            QString text = fromJsonString(expression->get_string());
            text.replace(QStringLiteral("28800000"), QStringLiteral("1800000"))
                .replace(QStringLiteral("14400000"), QStringLiteral("900000"));
            JsonObject params = n.params();
            params["expression"] = text.toStdString();
            n = n.copyWith({.params = params});
        }
        return nodes;
    };
    BlueprintDocument::Changes c;
    JsonObject meta = trend->metadata();
    meta["interval"] = "1m";
    c.metadata = meta;
    c.nodes = scaled(trend->nodes());
    std::vector<BlueprintSubgraphDocument> graphs;
    for (const BlueprintSubgraphDocument& g : trend->graphs())
        graphs.push_back(g.copyWith(scaled(g.nodes())));
    c.graphs = graphs;
    return trend->copyWith(c);
}

} // namespace

TEST(BlueprintPaperReplayParity, APaperMountSteppedBarByBarAsksForTheOrdersOfAReplayOfTheSameCandles)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    ManualClock& clock = h.binance().clock();
    // The path starts at the next minute; the mount starts a little after it, so each pass sees one new bar.
    const qint64 now0 = clock.epochMs();
    const qint64 pathStart = now0 - now0 % kMinute + kMinute;
    const auto barIndex = [&](qint64 openTimeMs) { return (openTimeMs - pathStart) / kMinute; };
    h.fake().klineBasePrice = [&](const QString&, int barsBack) {
        const qint64 now = Clock::instance().epochMs();
        return pathPrice(barIndex(now - now % kMinute - qint64(barsBack) * kMinute));
    };

    const BlueprintDocument document = minuteTrendTemplate();
    ASSERT_FALSE(document.id().isEmpty());
    BlueprintTradeMount::Fields f = h.paperMount(kMount, BlueprintTradeMountMarketType::futures).fields();
    f.blueprintId = document.id();
    f.parameterValues = parseJson(R"({"n_trend_onbar::timeframe":"1m"})")->get_object();
    const BlueprintTradeMount mount(f);

    clock.advance(pathStart - now0 + 1000);
    ASSERT_TRUE(h.start(document, mount));
    for (int bar = 0; bar < kPathBars; ++bar) {
        clock.advance(kMinute);
        h.settle();
    }
    ASSERT_TRUE(h.manager().isRunning(kMount));

    // The paper passes: each decided on the bar closed before it.
    std::vector<Intent> paper;
    QFile log(BlueprintMountLog(h.blueprintFolder()).currentFile(kMount));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    int passes = 0;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const std::optional<Json> entry = parseJson(line);
        if (!entry || JsonRead::str(*entry, "type") != u"execution")
            continue;
        ++passes;
        const Json& payload = JsonRead::field(*entry, "payload");
        const qint64 t = JsonRead::integer(payload, "timeMs");
        const qint64 bar = t - t % kMinute - kMinute;
        if (barIndex(bar) >= kPathBars)
            continue;
        for (const Json& order : JsonRead::array(payload, "orders"))
            paper.push_back(intentOf(bar, order));
    }
    ASSERT_GE(passes, kPathBars + 1);

    // The same candles replayed in the worker, with the blueprint compiled as the mount ran it.
    BlueprintMountAccounts accounts;
    accounts.defaultInterval = QStringLiteral("15m");
    const std::optional<BlueprintMountRuntimeBinding> binding = resolveBlueprintMountRuntimeBinding(document, mount, accounts);
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->interval, QStringLiteral("1m"));
    const std::optional<CompiledBlueprint> compiled =
        compileBlueprintForMount(document, mount, *binding, BlueprintCompilerService());
    ASSERT_TRUE(compiled);
    BlueprintBacktestReplayRequest request;
    request.compiled = *compiled;
    JsonArray o, hi, lo, c, v, t;
    for (qint64 i = -kFlatBars; i < kPathBars; ++i) {
        const qint64 open = pathStart + i * kMinute;
        const double base = pathPrice(i);
        o.emplace_back(base);
        hi.emplace_back(base + 2);
        lo.emplace_back(base - 1);
        c.emplace_back(base + 0.5);
        v.emplace_back(10.0 + double(open / kMinute % 5));
        t.emplace_back(open);
        request.timeline.push_back(open);
    }
    request.runtimeSeed = JsonObject{{"backtest.open.BTCUSDT", o},      {"backtest.high.BTCUSDT", hi},
                                     {"backtest.low.BTCUSDT", lo},      {"backtest.close.BTCUSDT", c},
                                     {"backtest.series.BTCUSDT", c},    {"backtest.volume.BTCUSDT", v},
                                     {"backtest.time.BTCUSDT", t},      {"backtest.interval", "1m"},
                                     {"backtest.primarySymbol", "BTCUSDT"}, {"backtest.initialCapital", 10000.0},
                                     {"backtest.leverage", 1.0},        {"backtest.enabled", true}};
    request.replayBars = qint64(request.timeline.size());
    BlueprintBacktestIsolateService worker([] {
        BlueprintRuntimeService::Options options;
        options.indicators = std::make_shared<BlueprintIndicatorRegistry>();
        options.chart = std::make_shared<BlueprintChartOutputs>();
        return options;
    });
    BlueprintBacktestReplayResponse response;
    // The replay is work on the worker's thread, not waits on the clock: it is awaited in wall time, with the
    // manual clock left alone.
    response = test::await(worker.runReplay(request), 300000);
    std::vector<Intent> replay;
    for (const BlueprintRuntimeExecuteResult& r : response.results)
        for (const BlueprintRuntimeOrderIntent& i : r.orderIntents)
            if (r.timeMs >= pathStart)
                replay.push_back(intentOf(r.timeMs, Json(i.toJson())));

    // The path makes the template trade both ways; the mount asked for exactly those orders, bar for bar.
    QSet<QString> sides;
    for (const Intent& i : replay)
        sides.insert(i.side);
    EXPECT_EQ(sides.size(), 2) << ::testing::PrintToString(replay);
    EXPECT_GE(replay.size(), 4u) << ::testing::PrintToString(replay);
    EXPECT_EQ(paper, replay);
}

namespace {

// The time of the mount's last logged pass.
qint64 lastPassTimeMs(const QString& folder, const QString& mountId)
{
    QFile log(BlueprintMountLog(folder).currentFile(mountId));
    if (!log.open(QIODevice::ReadOnly))
        return -1;
    qint64 t = -1;
    for (const QByteArray& line : log.readAll().split('\n'))
        if (const std::optional<Json> entry = parseJson(line); entry && JsonRead::str(*entry, "type") == u"execution")
            t = JsonRead::integer(JsonRead::field(*entry, "payload"), "timeMs");
    return t;
}

} // namespace

// The passes of a running mount draw on the run's own scene in place: pass after pass, over bars whose plots move
// and passes within a bar that change nothing, the state and the snapshot they leave are those of the same pass
// run by a separate engine on a copy of the state the mount held before it.
TEST(BlueprintPaperReplayParity, PassesDrawingInPlaceLeaveTheStateAndSceneOfAPassOnACopy)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    h.fake().klineBasePrice = [](const QString&, int barsBack) {
        const qint64 now = Clock::instance().epochMs();
        const qint64 bar = (now / (15 * kMinute)) - barsBack;
        return 30000 + 400 * std::sin(double(bar) / 7.0);
    };
    const std::optional<BlueprintDocument> document = BlueprintFileCodecService().decodeDocumentBytes(
        BundledBlueprintTemplates::assetBytes(QStringLiteral("assets/bluePrints/Trend Trading.qsvb"))).document;
    ASSERT_TRUE(document);
    BlueprintTradeMount::Fields f = h.paperMount(kMount, BlueprintTradeMountMarketType::futures).fields();
    f.blueprintId = document->id();
    ASSERT_TRUE(h.start(*document, BlueprintTradeMount(f)));
    h.settle();

    std::optional<BlueprintTradeMount> mount;
    for (const BlueprintTradeMount& m : h.store().mounts)
        if (m.id() == kMount)
            mount = m;
    ASSERT_TRUE(mount);
    BlueprintMountAccounts accounts;
    accounts.defaultInterval = QStringLiteral("15m");
    const std::optional<BlueprintMountRuntimeBinding> binding = resolveBlueprintMountRuntimeBinding(*document, *mount, accounts);
    ASSERT_TRUE(binding);
    std::optional<CompiledBlueprint> compiled = compileBlueprintForMount(*document, *mount, *binding, BlueprintCompilerService());
    ASSERT_TRUE(compiled);
    const auto shared = std::make_shared<const CompiledBlueprint>(std::move(*compiled));
    BlueprintRuntimeService::Options options;
    options.gateway = std::shared_ptr<BlueprintRuntimeGateway>(std::shared_ptr<void>(), &h.live().gateway());
    options.chart = std::make_shared<BlueprintChartOutputs>();
    options.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    BlueprintRuntimeService reference(options);
    const QString sceneKey = QStringLiteral("chart.visual.scene");
    const qint64 cadence = blueprint_live::executionCadenceMs(BlueprintTradeMountRuntimeMode::paper, binding->interval);

    int kept = 0, redrawn = 0;
    for (int pass = 0; pass < 40; ++pass) {
        SCOPED_TRACE(pass);
        const std::optional<BlueprintRuntimeState> before = h.manager().runtimeState(kMount);
        const std::optional<BlueprintTradeRuntimeSnapshot> snapBefore = h.manager().snapshot(kMount);
        ASSERT_TRUE(before && snapBefore);
        const qint64 passedBefore = lastPassTimeMs(h.blueprintFolder(), kMount);
        h.advance(cadence);
        h.settle();
        const qint64 at = lastPassTimeMs(h.blueprintFolder(), kMount);
        ASSERT_GT(at, passedBefore);
        const std::optional<BlueprintRuntimeState> after = h.manager().runtimeState(kMount);
        const std::optional<BlueprintTradeRuntimeSnapshot> snapAfter = h.manager().snapshot(kMount);
        ASSERT_TRUE(after && snapAfter);

        BlueprintRuntimeState copy = *before;
        blueprint_live::mergeInto(copy, blueprint_live::runtimeBindingState(*mount, *binding));
        BlueprintRuntimeExecuteResult r = test::await(reference.executeOnce(shared, false, QStringLiteral("paper"), copy, at));
        BlueprintRuntimeState next = std::move(r.nextRuntimeState);
        const blueprint_live::SharedScene scene = blueprint_live::effectiveChartVisualSceneAfterExecution(
            next.contains(sceneKey), blueprint_live::sharedChartVisualScene(next), true, &snapBefore->scene);
        next.setShared(sceneKey, scene);
        ASSERT_EQ(writeJson(Json(after->toJson())), writeJson(Json(next.toJson())));
        ASSERT_EQ(writeJson(Json(snapAfter->chartVisualScene())), writeJson(*scene));
        (snapAfter->scene == snapBefore->scene ? kept : redrawn) += 1;
    }
    // Both kinds of pass ran: those that changed nothing kept the published scene itself.
    EXPECT_GT(kept, 0);
    EXPECT_GT(redrawn, 0);
    EXPECT_TRUE(h.violations().isEmpty()) << h.violations().join(u'\n').toStdString();
}
