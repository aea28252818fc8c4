// Frame costs of the interactive chart component at 1920x1080 with 10,000 candles, two indicator panes and a
// trade line: a crosshair move against a full frame, a wheel-zoom frame and one trade-line drag step.
#include <benchmark/benchmark.h>

#include <cmath>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>

#include "core/qix_chart_controller.h"
#include "drawing/drawing_controller.h"
#include "indicators/indicator_factory.h"
#include "widget/qix_chart_widget.h"

using namespace qix;

namespace {

// Repeatable sine data at one-minute steps. Each candle opens at the previous close, and high and
// low lie 1.5 outside the body, so high >= low always holds.
KLineList makeCandles(int count)
{
    KLineList out;
    out.reserve(count);
    double prev = 100;
    for (int i = 0; i < count; ++i) {
        const double close = 100 + 10 * std::sin(i * 0.05) + 3 * std::sin(i * 0.9);
        out.push_back({prev, std::max(prev, close) + 1.5, std::min(prev, close) - 1.5, close,
            1000 + 800 * std::fabs(std::sin(i * 0.3)), 1'700'000'000'000LL + i * 60'000LL});
        prev = close;
    }
    return out;
}

// One shown chart with its frame target.
struct Bench
{
    QWidget window;
    QixChartController controller;
    DrawingController drawings;
    QixChartWidget* chart = nullptr;
    QImage frame{1920, 1080, QImage::Format_ARGB32_Premultiplied};

    Bench()
    {
        QixChartWidgetParams p;
        p.controller = &controller;
        p.drawingController = &drawings;
        p.data = makeCandles(10'000);
        p.currentPrice = p.data.last().close;
        // MORVI_BENCH_NO_PANES=1 measures the same frames without the two panes.
        if (!qEnvironmentVariableIsSet("MORVI_BENCH_NO_PANES"))
            p.indicators = {createIndicator("MACD"), createIndicator("RSI")};
        p.style.backgroundColor = 0xFF131722;
        p.symbolName = "BTCUSDT";
        p.intervalLabel = "1m";
        QixTradeLine tp;
        tp.kind = QixTradeLineType::takeProfit;
        // Placed 3 above the last close; this is the line with index 0 that the drag benchmark
        // moves.
        tp.price = p.data.last().close + 3;
        tp.draggable = true;
        p.tradeLines = {tp};
        p.onTradeLineChanged = [](const QixTradeLineChangeDetails&) {};
        window.resize(1920, 1080);
        chart = new QixChartWidget(p, &window);
        chart->setGeometry(0, 0, 1920, 1080);
        window.show();
        // Handles the pending show and resize events and lays the chart out before anything is
        // timed; the benchmarks read the mapper right away. The render that follows keeps the cost
        // of the very first frame out of the results.
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
            chart->layoutNow();
        }
        render();
    }
    // Draws the chart into the image synchronously, so a timed pass holds one complete frame and
    // does not wait for the window system.
    void render()
    {
        QPainter painter(&frame);
        chart->render(&painter);
    }
};

Bench* g_bench = nullptr;

// Created on first use because a QWidget needs a QApplication, which does not exist yet during
// static initialisation. A plain pointer lets main() decide when it is destroyed.
Bench& bench()
{
    if (!g_bench)
        g_bench = new Bench;
    return *g_bench;
}

void BM_CrosshairMove(benchmark::State& state)
{
    Bench& b = bench();
    const int mainBefore = b.chart->mainLayerPaints();
    double x = 200;
    for (auto _ : state) {
        // Sweeps from 200 in steps of 7 up to 1705, the first value past 1700, and then starts
        // again at 200.
        x = x > 1700 ? 200 : x + 7;
        b.controller.showCrosshair(QPointF(x, 400), int(b.chart->mapper()->screenXToIndex(x)), 10'000);
        b.render();
    }
    // A total for the run, not a value per frame. Zero means the crosshair moves left the candle
    // layer alone.
    state.counters["candle_layer_repaints"] = b.chart->mainLayerPaints() - mainBefore;
}
BENCHMARK(BM_CrosshairMove)->Unit(benchmark::kMicrosecond);

void BM_FullFrame(benchmark::State& state)
{
    Bench& b = bench();
    for (auto _ : state) {
        b.chart->layoutNow(); // marks the candle layer dirty
        b.render();
    }
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMicrosecond);

void BM_WheelZoomFrame(benchmark::State& state)
{
    Bench& b = bench();
    int step = 0;
    for (auto _ : state) {
        // Twenty notches one way, then twenty back, so the zoom swings within a range instead of
        // running to a limit. Qt counts 120 per wheel notch.
        const int dy = (step++ / 20) % 2 == 0 ? 120 : -120;
        QWheelEvent wheel(QPointF(900, 400), QPointF(900, 400), {}, QPoint(0, dy), Qt::NoButton, {},
            Qt::NoScrollPhase, false);
        // sendEvent delivers at once, so the zoom is handled before the layout and render below;
        // the event may live on the stack.
        QApplication::sendEvent(b.chart, &wheel);
        b.chart->layoutNow();
        b.render();
    }
}
BENCHMARK(BM_WheelZoomFrame)->Unit(benchmark::kMicrosecond);

void BM_TradeLineDragStep(benchmark::State& state)
{
    Bench& b = bench();
    b.chart->startTradeLineLabelDrag(0);
    // Read at the start of each run, because earlier runs may have moved the line or changed the
    // scale.
    const double y0 = b.chart->mapper()->priceToScreenY(b.chart->params().tradeLines[0].price);
    int step = 0;
    for (auto _ : state) {
        // Runs from y0 - 20 to y0 + 19 one pixel at a time and then jumps back, so the line stays
        // near its starting height.
        const double y = y0 + ((step++ % 40) - 20);
        b.chart->updateTradeLineLabelDrag(b.chart->mapToGlobal(QPointF(600, y)));
        b.render();
    }
    // Closes the drag opened above, so the next run of this function can start its own.
    b.chart->endTradeLineLabelDrag();
}
BENCHMARK(BM_TradeLineDragStep)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Still null when a filter skipped all benchmarks that use it; delete then does nothing.
    delete g_bench; // before the application goes
    return 0;
}
