// The proof of the playback cut on the shipped templates: the run of each template is captured bar by bar, and
// at every bar the window shows no node, marker, point or table row the strategy had not drawn by that bar.
#include "backtest_window/backtest_window_fixture.h"

#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_replay/replay_test_support.h"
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
                    const auto drawn = drawnItems(perBar[std::size_t(bar)], layer.id, node->id);
                    ASSERT_TRUE(drawn) << "bar " << bar << ": node " << node->id.toStdString() << " was drawn later";
                    EXPECT_LE(shownItems(*node), *drawn) << "bar " << bar << ": node " << node->id.toStdString();
                }
            for (const QixVisualLayer& layer : shown.layers)
                for (const QixVisualNodePtr& node : layer.nodes)
                    if (node->kind() == QixVisualNodeKind::textShape)
                        for (const QixVisualTextShapeItem& m : *static_cast<const QixVisualTextShapeNode&>(*node).items)
                            if (m.anchor.index)
                                EXPECT_LE(*m.anchor.index, bar) << "a marker of a later bar";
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

} // namespace
} // namespace morvi::test
