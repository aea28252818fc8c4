// A thousand drawings of mixed kinds across a 2000-bar history on a 1920x1080 chart (200 bars visible), styled as
// the chart styles new drawings and some restyled wider or dashed: a frame while panning and a hit test under the
// pointer.
#include <benchmark/benchmark.h>

#include <cmath>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include "core/chart_coordinate_mapper.h"
#include "core/qix_chart_controller.h"
#include "drawing/drawing_controller.h"
#include "drawing/drawing_tools.h"
#include "drawing/tools/drawing_tool_registry.h"
#include "drawing/tools/stroke_drawings.h"
#include "drawing/tools/text_drawings.h"
#include "renderer/painter.h"

using namespace qix;

namespace {

constexpr int kImageWidth = 1920;
constexpr int kImageHeight = 1080;
constexpr double kAxis = 60;
constexpr double kPlotWidth = kImageWidth - kAxis;
constexpr double kCandleWidth = kPlotWidth / 200;
constexpr int kBars = 2000;
constexpr int kDrawings = 1000;

KLineList makeCandles()
{
    KLineList out;
    double prev = 100;
    for (int i = 0; i < kBars; ++i) {
        const double close = 100 + 10 * std::sin(i * 0.15) + 3 * std::sin(i * 0.9);
        out.push_back({prev, std::max(prev, close) + 1.5, std::min(prev, close) - 1.5, close, 1000,
            1'600'000'000'000LL + i * 60'000LL});
        prev = close;
    }
    return out;
}

QList<std::shared_ptr<BaseTool>> tools()
{
    return {std::make_shared<LineTool>(), std::make_shared<HorizontalLineTool>(), std::make_shared<HorizontalRayTool>(),
        std::make_shared<VerticalLineTool>(), std::make_shared<CrossLineTool>(), std::make_shared<RayLineTool>(),
        std::make_shared<ExtendedLineTool>(), std::make_shared<TrendAngleTool>(), std::make_shared<FibRetracementTool>(),
        std::make_shared<FibChannelTool>(), std::make_shared<TrendBasedFibExtensionTool>(),
        std::make_shared<FibTimeZoneTool>(), std::make_shared<ParallelChannelTool>(), std::make_shared<PitchforkTool>(),
        std::make_shared<BrushTool>(), std::make_shared<HighlighterTool>(), std::make_shared<ArrowMarkerTool>(),
        std::make_shared<ArrowMarkUpTool>(), std::make_shared<ArrowMarkDownTool>(), std::make_shared<RectangleTool>(),
        std::make_shared<TriangleTool>(), std::make_shared<CircleTool>(), std::make_shared<TextTool>(),
        std::make_shared<PriceNoteTool>(), std::make_shared<NoteTool>(), std::make_shared<RegressionTrendTool>()};
}

struct Chart
{
    QixChartController controller;
    KLineList candles = makeCandles();
    QixChartStylePtr style = std::make_shared<const QixChartStyle>();
    std::shared_ptr<ChartCoordinateMapper> mapper;
    DrawingController drawings;
    QImage image{kImageWidth, kImageHeight, QImage::Format_ARGB32_Premultiplied};
    double offset = kBars - 200;

    Chart()
    {
        registerDrawingTools();
        controller.setScale(int(candles.size()), kCandleWidth, 0);
        controller.updateViewport(int(candles.size()), kPlotWidth);
        controller.setInitialScrollOffset(offset);
        relayout();
        QRandomGenerator rng(7);
        const auto kinds = tools();
        for (int i = 0; i < kDrawings; ++i) {
            const BaseTool& tool = *kinds[i % kinds.size()];
            // Spread over the loaded history, each a few dozen bars and a few price units across.
            const double i0 = rng.bounded(double(kBars - 40));
            const double p0 = 88 + rng.bounded(24.0);
            DrawingObjectPtr o = ToolManager::createObject(mapper, tool, i0, p0);
            const double i1 = i0 + 4 + rng.bounded(26.0);
            const double p1 = p0 - 3 + rng.bounded(6.0);
            const double i2 = i0 + rng.bounded(30.0);
            const double p2 = p0 - 3 + rng.bounded(6.0);
            if (dynamic_cast<drawing::StrokeObject*>(o.get())) {
                for (int k = 1; k < 40; ++k)
                    o->addPoint(i0 + k, p0 + std::sin(k * 0.3) * 3);
            } else if (tool.requiredClicks() == 3) {
                o->update(i1, p1);
                o->nextStep();
                o->update(i2, p2);
                o->nextStep();
            } else if (!tool.finishesOnFirstClick()) {
                o = o->copyWith(i1, p1, i0, p0);
            }
            if (auto* t = dynamic_cast<EditableTextObject*>(o.get()))
                t->text = "Label";
            drawings.applyStyleToObject(*o, tool.resolveDefaultColor(*style).value_or(style->baseColor),
                tool.defaultStrokeWidth());
            if (i % 5 == 0)
                o->setStrokeWidth(2);
            if (i % 7 == 0)
                o->setLineStyle(LineStyle::dashed);
            drawings.addObject(o);
        }
    }
    void relayout()
    {
        mapper = std::make_shared<ChartCoordinateMapper>(QSizeF(kPlotWidth, kImageHeight), &controller, candles,
            QList<IndicatorInstance>{}, QList<std::shared_ptr<IndicatorRenderer>>{}, std::nullopt, style, nullptr);
        for (const auto& o : drawings.objects())
            o->setMapper(mapper);
    }
    void paint(bool bands = true)
    {
        image.fill(0xFF131722);
        QPainter p(&image);
        PainterInputs in;
        in.controller = &controller;
        in.candles = candles;
        in.width = kPlotWidth;
        in.height = kImageHeight;
        in.currentPrice = candles.constLast().close;
        in.intervalLabel = "1m";
        in.mapper = mapper;
        in.style = style;
        in.drawMain = true;
        in.drawingController = &drawings;
        in.paintDrawingsInBands = bands;
        Painter(in).paint(p, QSizeF(kPlotWidth, kImageHeight));
    }
    // The chart's handle and body search from the top drawing down.
    DrawingObjectPtr search(QPointF pointer) const
    {
        const QPointF d = mapper->localToData(pointer);
        const auto b = mapper->getVisiblePriceBounds();
        const double tol = b.max - b.min == 0 ? 0.1 : std::abs(b.max - b.min) * 0.05;
        const auto objects = drawings.objects();
        for (auto it = objects.crbegin(); it != objects.crend(); ++it) {
            if (!(*it)->isDraggable())
                continue;
            if ((*it)->hitTestHandles(d.x(), d.y(), 3, tol) || (*it)->hitTest(d.x(), d.y()))
                return *it;
        }
        return nullptr;
    }
};

void panFrames(benchmark::State& state, bool bands)
{
    Chart chart;
    double step = 0.5;
    for (auto _ : state) {
        chart.offset += step;
        if (chart.offset > kBars - 150 || chart.offset < kBars - 300)
            step = -step;
        chart.controller.setInitialScrollOffset(chart.offset);
        chart.relayout();
        chart.paint(bands);
        benchmark::DoNotOptimize(chart.image.constBits());
    }
}

// Real time: the drawings are painted in row bands on several threads.
void BM_FrameWhilePanning(benchmark::State& state)
{
    panFrames(state, true);
}
BENCHMARK(BM_FrameWhilePanning)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frames with every drawing painted on the calling thread, for comparison.
void BM_FrameWhilePanningOnOneThread(benchmark::State& state)
{
    panFrames(state, false);
}
BENCHMARK(BM_FrameWhilePanningOnOneThread)->Unit(benchmark::kMillisecond);

// The same chart frame with no drawings, for comparison.
void BM_FrameWithoutDrawings(benchmark::State& state)
{
    Chart chart;
    chart.drawings.clear();
    for (auto _ : state) {
        chart.paint();
        benchmark::DoNotOptimize(chart.image.constBits());
    }
}
BENCHMARK(BM_FrameWithoutDrawings)->Unit(benchmark::kMillisecond);

// A pointer over empty chart: every drawing is tested, the worst case of a hover.
void BM_HitTestUnderPointer(benchmark::State& state)
{
    Chart chart;
    QPointF pointer(kPlotWidth - 3, 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(chart.search(pointer));
        pointer.ry() = pointer.y() == 3 ? 4 : 3;
    }
}
BENCHMARK(BM_HitTestUnderPointer)->Unit(benchmark::kMicrosecond);

// A pointer moving across the visible drawings, as a hover does; the search stops at the first drawing hit.
void BM_HitTestAcrossDrawings(benchmark::State& state)
{
    Chart chart;
    QPointF pointer(0, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(chart.search(pointer));
        pointer += QPointF(7.3, 4.1);
        if (pointer.x() > kPlotWidth)
            pointer.rx() -= kPlotWidth;
        if (pointer.y() > kImageHeight - 40)
            pointer.ry() -= kImageHeight - 40;
    }
}
BENCHMARK(BM_HitTestAcrossDrawings)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
