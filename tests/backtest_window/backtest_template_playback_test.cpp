// The proof of the playback cut on the shipped templates: the run of each template is captured bar by bar, and
// at every bar the window shows no node, marker, point or table row the strategy had not drawn by that bar.
#include "backtest_window/backtest_window_fixture.h"

#include <sstream>

#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_replay/replay_test_support.h"
#include "pages/window/backtest/backtest_scene_timeline.h"
#include "visuals/qix_visual_controller.h"

namespace morvi::test {
namespace {

using namespace qix;

// The number of items a built node shows.
std::size_t shownItems(const QixVisualNode& n)
{
    switch (n.kind()) {
    case QixVisualNodeKind::textShape:
        return static_cast<const QixVisualTextShapeNode&>(n).items->size();
    case QixVisualNodeKind::plot:
        return static_cast<const QixVisualPlotNode&>(n).points->size();
    case QixVisualNodeKind::fill:
        return static_cast<const QixVisualFillNode&>(n).points->size();
    case QixVisualNodeKind::barColor:
        return static_cast<const QixVisualBarColorNode&>(n).points->size();
    case QixVisualNodeKind::background:
        return static_cast<const QixVisualBackgroundNode&>(n).spans.size();
    case QixVisualNodeKind::level:
        return static_cast<const QixVisualLevelNode&>(n).levels.size();
    case QixVisualNodeKind::line:
        return static_cast<const QixVisualLineNode&>(n).lines.size();
    case QixVisualNodeKind::box:
        return static_cast<const QixVisualBoxNode&>(n).boxes.size();
    case QixVisualNodeKind::table:
        return static_cast<const QixVisualTableNode&>(n).rows.size();
    }
    return 0;
}

// Everything a chart draws of a scene: layers, nodes in their order with their items, and the draw order.
std::string describe(const QixVisualController& v)
{
    std::ostringstream out;
    auto anchor = [&out](const QixVisualAnchor& a) {
        out << (a.index ? "i" + std::to_string(*a.index) : "") << (a.timestamp ? "t" + std::to_string(*a.timestamp) : "");
    };
    for (const QixVisualLayer& layer : v.scene().layers) {
        out << "L " << layer.id.toStdString() << " " << layer.label.toStdString() << " " << layer.visible << " "
            << layer.zIndex << "\n";
        for (const QixVisualNodePtr& node : layer.nodes) {
            out << " N " << int(node->kind()) << " " << node->id.toStdString() << " " << node->visible << " "
                << node->zIndex << " " << int(node->layer) << " " << int(node->pane.kind) << " "
                << node->pane.index.value_or(-1) << " #" << shownItems(*node);
            switch (node->kind()) {
            case QixVisualNodeKind::textShape:
                for (const QixVisualTextShapeItem& m : *static_cast<const QixVisualTextShapeNode&>(*node).items) {
                    out << " (";
                    anchor(m.anchor);
                    out << " " << m.value << " " << m.yOffsetPx << " " << m.text.toStdString() << ")";
                }
                break;
            case QixVisualNodeKind::plot:
                for (const QixVisualValuePoint& p : *static_cast<const QixVisualPlotNode&>(*node).points) {
                    out << " ";
                    anchor(p.anchor);
                    out << "=" << p.value;
                }
                break;
            default:
                break;
            }
            out << "\n";
        }
    }
    for (auto layer : {QixVisualRenderLayer::background, QixVisualRenderLayer::underlay, QixVisualRenderLayer::overlay,
                       QixVisualRenderLayer::annotation}) {
        out << "order";
        for (const QixVisualNodePtr& n : v.sortedVisibleNodes(layer))
            out << " " << n->id.toStdString();
        out << "\n";
    }
    out << "tables " << v.tables().size() << " panes " << v.requiredIndicatorPaneCount() << " canvas "
        << v.hasCanvasContent() << "\n";
    return out.str();
}

// The items of the node with that layer and node id in a scene map as the strategy left it; none: no such node.
std::optional<std::size_t> drawnItems(const JsonObject& state, const QString& layerId, const QString& nodeId)
{
    const Json* scene = state.if_contains("chart.visual.scene");
    if (!scene || !scene->is_object())
        return std::nullopt;
    const Json* layers = scene->as_object().if_contains("layers");
    if (!layers || !layers->is_array())
        return std::nullopt;
    for (const Json& l : layers->as_array()) {
        if (JsonRead::str(l, "id") != layerId)
            continue;
        for (const Json& n : JsonRead::array(l, "nodes")) {
            if (JsonRead::str(n, "id") != nodeId)
                continue;
            std::size_t count = 0;
            for (const char* key : {"items", "points", "spans", "levels", "lines", "boxes", "rows"})
                if (const Json* v = n.as_object().if_contains(key); v && v->is_array())
                    count += v->as_array().size();
            return count;
        }
    }
    return std::nullopt;
}

TEST_F(BacktestWindowCase, AtEveryBarOfTheShippedTemplatesTheChartShowsOnlyWhatWasDrawnByThen)
{
    constexpr int kBars = 160;
    BlueprintRuntimeService::Options options;
    options.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    options.chart = std::make_shared<BlueprintChartOutputs>();
    for (const char* tpl : {"tpl_demo_grid_trading", "tpl_simple_trend_trading", "tpl_demo_martingale",
                            "tpl_range_oscillation_trading", "tpl_breakout_trading"}) {
        SCOPED_TRACE(tpl);
        // The strategy bar by bar: the state after each bar is what the window sees during the run.
        BlueprintRuntimeService engine(options);
        const auto compiled = std::make_shared<const CompiledBlueprint>(compiledTemplate(tpl));
        const JsonObject seed = swingSeed(kBars);
        BlueprintRuntimeState state = BlueprintRuntimeState::fromJson(seed);
        const std::vector<qint64> timeline = quarterTimeline(kBars);
        std::vector<JsonObject> perBar;
        for (int i = 0; i < kBars; ++i) {
            state.set(QStringLiteral("backtest.index"), std::int64_t(i));
            auto pass = engine.executeBacktestPass(compiled, false, std::move(state), timeline[std::size_t(i)]);
            state = std::move(pass.nextRuntimeState);
            perBar.push_back(state.toJson());
        }
        ASSERT_TRUE(perBar.back().contains("chart.visual.scene")) << "the template should draw";

        // A fresh window follows the run.
        controller->closeLifecycle();
        BackTestController::Args args;
        args.blueprintId = QStringLiteral("bp");
        args.symbol = QStringLiteral("BTCUSDT");
        controller = std::make_unique<BackTestController>(args, &port);
        controller->startLifecycle();
        port.onRun = [&] {
            port.running.set(true);
            port.setState(perBar[0]);
        };
        runDetached(controller->startBacktest());
        for (int i = 1; i < kBars; ++i) {
            port.setState(perBar[std::size_t(i)]);
            clock.advance(BackTestController::kTickMs);
        }
        port.running.set(false);
        clock.advance(20);
        ASSERT_EQ(controller->playbackFrameCount(), kBars);

        // Bar by bar, forward and then from the end backwards (seeking back rebuilds).
        std::vector<int> order;
        for (int i = 0; i < kBars; ++i)
            order.push_back(i);
        for (int i = kBars - 1; i >= 0; i -= 7)
            order.push_back(i);
        for (int bar : order) {
            controller->seekPlaybackProgress(double(bar) / double(kBars - 1));
            ASSERT_EQ(controller->currentPlaybackSourceIndex(), bar);
            const QixVisualScene& shown = controller->visualController()->scene();
            for (const QixVisualLayer& layer : shown.layers)
                for (const QixVisualNodePtr& node : layer.nodes) {
                    // A frame of the live run shows the scene as it stands now, cut at its bar: a node drawn
                    // later is there, with nothing of it before the bar.
                    const auto drawn = drawnItems(perBar[std::size_t(bar)], layer.id, node->id);
                    EXPECT_LE(shownItems(*node), drawn.value_or(0)) << "bar " << bar << ": node " << node->id.toStdString();
                }
            for (const QixVisualLayer& layer : shown.layers)
                for (const QixVisualNodePtr& node : layer.nodes)
                    if (node->kind() == QixVisualNodeKind::textShape)
                        for (const QixVisualTextShapeItem& m : *static_cast<const QixVisualTextShapeNode&>(*node).items)
                            if (m.anchor.index) {
                                EXPECT_LE(*m.anchor.index, bar) << "a marker of a later bar";
                            }
        }
        // At the end the figures are the run's, and the chart shows what the strategy drew.
        controller->jumpToEnd();
        std::size_t shownAtEnd = 0;
        for (const QixVisualLayer& layer : controller->visualController()->scene().layers)
            for (const QixVisualNodePtr& node : layer.nodes)
                shownAtEnd += shownItems(*node);
        EXPECT_GT(shownAtEnd, 0u);
        EXPECT_EQ(controller->playbackSummary(), port.summaryValue.value());
    }
}

// The chart kept up to date change by change draws at every bar what a build from nothing gives: while the run
// goes on (the live scene grows with it) and in playback after it, forward, seeking back and forward again.
TEST(BacktestSceneTimeline, AtEveryBarTheChangedChartEqualsAFreshBuild)
{
    constexpr int kBars = 160;
    BlueprintRuntimeService::Options options;
    options.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    options.chart = std::make_shared<BlueprintChartOutputs>();
    const std::vector<qint64> times = quarterTimeline(kBars);
    const JsonObject seed = swingSeed(kBars);
    KLineList allCandles;
    for (int i = 0; i < kBars; ++i) {
        auto at = [&](const char* key) { return seed.at(key).as_array()[std::size_t(i)].to_number<double>(); };
        allCandles.push_back(KLineEntity{.open = at("backtest.open.BTCUSDT"), .high = at("backtest.high.BTCUSDT"),
                                         .low = at("backtest.low.BTCUSDT"), .close = at("backtest.close.BTCUSDT"),
                                         .timestamp = times[std::size_t(i)]});
    }
    for (const char* tpl : {"tpl_demo_grid_trading", "tpl_simple_trend_trading", "tpl_demo_martingale",
                            "tpl_range_oscillation_trading", "tpl_breakout_trading"}) {
        SCOPED_TRACE(tpl);
        BlueprintRuntimeService engine(options);
        const auto compiled = std::make_shared<const CompiledBlueprint>(compiledTemplate(tpl));
        BlueprintRuntimeState state = BlueprintRuntimeState::fromJson(seed);
        std::vector<JsonObject> scenes;
        for (int i = 0; i < kBars; ++i) {
            state.set(QStringLiteral("backtest.index"), std::int64_t(i));
            auto pass = engine.executeBacktestPass(compiled, false, std::move(state), times[std::size_t(i)]);
            state = std::move(pass.nextRuntimeState);
            const JsonObject all = state.toJson();
            const Json* scene = all.if_contains("chart.visual.scene");
            scenes.push_back(scene && scene->is_object() ? scene->as_object() : JsonObject{});
        }
        BacktestSceneTimeline kept;
        BacktestSceneTimeline fresh;
        BackTestChartVisualSceneBuildCache keptCache;
        QixVisualController keptChart;
        int patched = 0;
        int serials = 0;
        auto show = [&](int serial, const JsonObject& live, int bar) {
            const KLineList candles = allCandles.mid(0, bar + 1);
            BacktestSceneTimeline::Shown got = kept.build(serial, live, bar, times[std::size_t(bar)], candles, keptCache);
            if (got.patched) {
                keptChart.applyPatch(got.patch);
                ++patched;
            } else {
                keptChart.setScene(std::move(got.scene), true);
            }
            fresh.dropBuilt();
            BackTestChartVisualSceneBuildCache freshCache;
            QixVisualController freshChart;
            freshChart.setScene(fresh.build(serial, live, bar, times[std::size_t(bar)], candles, freshCache).scene);
            ASSERT_EQ(describe(keptChart), describe(freshChart)) << "bar " << bar << ", capture " << serial;
        };
        // During the run: each bar captured and shown.
        for (int bar = 0; bar < kBars; ++bar) {
            const int serial = kept.capture(scenes[std::size_t(bar)]);
            ASSERT_EQ(fresh.capture(scenes[std::size_t(bar)]), serial);
            serials = serial;
            show(serial, scenes[std::size_t(bar)], bar);
            if (HasFatalFailure())
                return;
        }
        // Played back over the finished scene: bar k shows capture k.
        std::vector<int> order;
        for (int bar = 0; bar < kBars; bar += 1 + bar % 3)
            order.push_back(bar);
        for (int bar = kBars - 1; bar >= 0; bar -= 23)
            order.push_back(bar);
        for (int bar = 40; bar < 90; ++bar)
            order.push_back(bar);
        for (int bar : order) {
            show(serials - kBars + 1 + bar, scenes.back(), bar);
            if (HasFatalFailure())
                return;
        }
        EXPECT_GT(patched, kBars) << "most bars are shown by changes";
    }
}

} // namespace
} // namespace morvi::test
