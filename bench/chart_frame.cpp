// Frame costs of the chart painter on a 1920x1080 offscreen image.
#include <benchmark/benchmark.h>

#include <cmath>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "core/chart_coordinate_mapper.h"
#include "core/indicator_renderer.h"
#include "core/qix_chart_controller.h"
#include "renderer/painter.h"

using namespace qix;

namespace {

// The plot is 1920 - 60 = 1860 pixels wide, so each of the 200 bars gets 9.3 pixels. The chart's
// scale and the bare QPainter frame share these values, which keeps the two timings comparable.
constexpr int kImageWidth = 1920;
constexpr int kImageHeight = 1080;
constexpr double kAxis = 60;
constexpr double kPlotWidth = kImageWidth - kAxis;
constexpr double kCandleWidth = kPlotWidth / 200; // 200 visible bars

// Volume bars filling their pane, as the volume indicator draws them.
class BenchVolume final : public IndicatorRenderer
{
public:
    IndicatorRendererType type() const override { return IndicatorRendererType::volume; }
    bool isMainChart() const override { return false; }
    std::optional<QixBounds> computeBounds(KLineSpan visible) override
    {
        // Starting at 0 makes an empty span give a maximum of 0, which draw() then refuses.
        double m = 0;
        for (const auto& c : visible)
            m = std::max(m, c.volume);
        return QixBounds{m, 0};
    }
    void draw(QPainter& canvas, const QRectF& rect, KLineSpan visible, const QixBounds& bounds, int start,
        double candleWidth, double scrollOffset) override
    {
        // Guards the division by bounds.max below; written as a negation, it also rejects NaN.
        if (!(bounds.max > 0))
            return;
        const QColor up(0x8034CE81);
        const QColor down(0x80E02D2D);
        for (size_t i = 0; i < visible.size(); ++i) {
            const auto& c = visible[i];
            // Centre of the bar, with the scroll offset counted in candles. With start and offset
            // both 9800, the first bar sits at 0.5 * 9.3 = 4.65 pixels.
            const double x = (start + double(i) - scrollOffset + 0.5) * candleWidth;
            const double h = c.volume / bounds.max * rect.height();
            canvas.fillRect(QRectF(x - candleWidth * 0.3, rect.bottom() - h, candleWidth * 0.6, h),
                c.close >= c.open ? up : down);
        }
    }
};

// Makes a repeatable series from two sine waves, with no random input, so runs can be compared.
// Each candle opens at the previous close and its wicks reach 1.5 beyond the body. The first one
// opens and closes at 100, with high 101.5, low 98.5 and volume 1000.
KLineList makeCandles(qsizetype count)
{
    KLineList out;
    out.reserve(count + 16);
    double prev = 100;
    for (qsizetype i = 0; i < count; ++i) {
        const double close = std::round((100 + 10 * std::sin(double(i) * 0.15) + 3 * std::sin(double(i) * 0.9)) * 100) / 100;
        out.push_back({prev, std::max(prev, close) + 1.5, std::min(prev, close) - 1.5, close,
            std::round(1000 + 800 * std::fabs(std::sin(double(i) * 0.3))), 1'600'000'000'000LL + i * 60'000});
        prev = close;
    }
    return out;
}

// Everything one frame needs. The mapper and the painter inputs hold a pointer to the controller
// member, so they may be used only while this object lives and stays where it is.
struct Chart
{
    QixChartController controller;
    KLineList candles;
    QList<IndicatorInstance> indicators{IndicatorInstance::fromRenderer(std::make_shared<BenchVolume>())};
    QixChartStylePtr style = std::make_shared<const QixChartStyle>();
    std::shared_ptr<ChartCoordinateMapper> mapper;
    QImage image{kImageWidth, kImageHeight, QImage::Format_ARGB32_Premultiplied};

    explicit Chart(qsizetype count)
        : candles(makeCandles(count))
    {
        controller.setScale(int(candles.size()), kCandleWidth, 0);
        controller.updateViewport(int(candles.size()), kPlotWidth);
        // Scrolls to the last 200 bars: 10,000 candles start at 9800, and a list shorter than 200
        // starts at 0.
        controller.setInitialScrollOffset(std::max<double>(0, double(candles.size()) - 200));
        // Comes last, so the mapper is built on a controller that already has its scale, viewport
        // and offset.
        relayout();
    }
    // Replaces the mapper with one for the current candles. Call it after changing the candles or
    // the controller and before painting, since inputs() passes on whatever mapper is stored.
    void relayout()
    {
        mapper = std::make_shared<ChartCoordinateMapper>(QSizeF(kPlotWidth, kImageHeight), &controller, candles,
            indicators, QList<std::shared_ptr<IndicatorRenderer>>{}, std::nullopt, style, nullptr);
    }
    // The flag picks one of two layers: false draws the main chart, true only the crosshair layer.
    // Both use the same mapper and so the same coordinates.
    PainterInputs inputs(bool crosshair)
    {
        PainterInputs in;
        in.controller = &controller;
        in.candles = candles;
        in.isCrosshairLayer = crosshair;
        in.drawMain = !crosshair;
        in.width = kPlotWidth;
        in.height = kImageHeight;
        in.currentPrice = candles.constLast().close;
        in.indicators = indicators;
        in.intervalLabel = "1m";
        in.mapper = mapper;
        in.style = style;
        return in;
    }
    void paintMain()
    {
        // Clears the last frame before the painter opens on the image; the painter then ends with
        // the scope, so the pixels are complete when the caller reads them.
        image.fill(0xFF131722);
        QPainter p(&image);
        Painter(inputs(false)).paint(p, QSizeF(kPlotWidth, kImageHeight));
    }
};

// The chart is built outside the timed loop, and each size shows the same number of bars. Time
// that grows from 10,000 to 1,000,000 candles therefore comes from work that depends on the whole
// list.
void BM_MainFrame(benchmark::State& state)
{
    Chart chart(state.range(0));
    for (auto _ : state) {
        chart.paintMain();
        benchmark::DoNotOptimize(chart.image.constBits());
    }
}
BENCHMARK(BM_MainFrame)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// The same candle and volume rectangles and lines, grid and axis lines, drawn with bare QPainter calls.
void BM_BareQPainterFrame(benchmark::State& state)
{
    const KLineList candles = makeCandles(200);
    QImage image(kImageWidth, kImageHeight, QImage::Format_ARGB32_Premultiplied);
    // Price area of 976 pixels. Volume bars are at most 80 high and stand on 1060, so they start
    // at 980 and never reach into it.
    const double mainH = 1060 - 84;
    double lo = 1e9;
    double hi = -1e9;
    double vmax = 0;
    for (const auto& c : candles) {
        lo = std::min(lo, c.low);
        hi = std::max(hi, c.high);
        vmax = std::max(vmax, c.volume);
    }
    // Maps the highest price to 0 and the lowest to 976. The wicks keep hi and lo at least 3
    // apart, so the divisor is never zero.
    const auto y = [&](double p) { return (hi - p) / (hi - lo) * mainH; };
    const QColor up(0xFF34CE81);
    const QColor down(0xFFE02D2D);
    for (auto _ : state) {
        image.fill(0xFF131722);
        QPainter p(&image);
        p.setPen(QPen(QColor(0xFF5F5C5C), 0.5, Qt::DashLine));
        for (double gy = 50; gy < 1060; gy += 50)
            p.drawLine(QLineF(0, gy, kPlotWidth, gy));
        for (double gx = 0; gx < kPlotWidth; gx += 50)
            p.drawLine(QLineF(gx, 0, gx, 1060));
        for (int i = 0; i < candles.size(); ++i) {
            const auto& c = candles[i];
            const double x = (i + 0.5) * kCandleWidth;
            const QColor& color = c.close >= c.open ? up : down;
            p.setPen(QPen(color, 1));
            p.drawLine(QLineF(x, y(c.high), x, y(c.low)));
            // The top is the smaller y of open and close, which keeps the height positive for
            // falling candles too. A candle with equal open and close, like the first one, fills
            // nothing and shows only its wick.
            p.fillRect(QRectF(x - kCandleWidth * 0.3, std::min(y(c.open), y(c.close)), kCandleWidth * 0.6,
                           std::fabs(y(c.open) - y(c.close))),
                color);
            const double h = c.volume / vmax * 80;
            p.fillRect(QRectF(x - kCandleWidth * 0.3, 1060 - h, kCandleWidth * 0.6, h), color);
        }
        p.setPen(QPen(QColor(0xFF5F5C5C), 0.6));
        p.drawLine(QLineF(0, 1060, kPlotWidth, 1060));
        // Ends painting before the pixels are read.
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_BareQPainterFrame)->Unit(benchmark::kMicrosecond);

// The main layer is painted once, before timing. Each pass then adds only the crosshair layer to
// the same image, without clearing it.
void BM_CrosshairFromSnapshot(benchmark::State& state)
{
    Chart chart(100'000);
    chart.paintMain();
    chart.controller.showCrosshair({900, 400}, 100'000 - 100, int(chart.candles.size()));
    for (auto _ : state) {
        QPainter p(&chart.image);
        Painter(chart.inputs(true)).paint(p, QSizeF(kPlotWidth, kImageHeight));
        p.end();
        benchmark::DoNotOptimize(chart.image.constBits());
    }
}
BENCHMARK(BM_CrosshairFromSnapshot)->Unit(benchmark::kMicrosecond);

void BM_LoadMillionAndFirstFrame(benchmark::State& state)
{
    for (auto _ : state) {
        // Constructed inside the loop, so the figure includes generating the million candles,
        // allocating the image and freeing both, besides the first paint.
        Chart chart(1'000'000);
        chart.paintMain();
        benchmark::DoNotOptimize(chart.image.constBits());
    }
}
BENCHMARK(BM_LoadMillionAndFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

// One new candle on a 1M chart that follows its latest bars: the old mapper goes, the list grows in place.
void BM_AppendCandleAndRepaint(benchmark::State& state)
{
    Chart chart(1'000'000);
    // Room for a million more candles, so that the timed appends do not run into a reallocation of
    // the whole list.
    chart.candles.reserve(chart.candles.size() + 1'000'000);
    chart.paintMain();
    for (auto _ : state) {
        // Has to go before the append: a mapper still sharing the list would force push_back to
        // copy over a million candles.
        chart.mapper.reset();
        // A copy, not a reference, so it does not depend on the list's storage while the list
        // grows.
        const KLineEntity last = chart.candles.constLast();
        chart.candles.push_back({last.close, last.close + 1, last.close - 1, last.close + 0.5, 1200, last.timestamp + 60'000});
        // The controller must know the new count before relayout() builds a mapper on it, and
        // paintMain() needs that mapper.
        chart.controller.followLatest(int(chart.candles.size()));
        chart.relayout();
        chart.paintMain();
        benchmark::DoNotOptimize(chart.image.constBits());
    }
}
BENCHMARK(BM_AppendCandleAndRepaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this when the application object is constructed, so it must be set first. A
    // platform chosen by the user is kept; otherwise no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
