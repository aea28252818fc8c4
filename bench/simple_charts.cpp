// One paint of each light chart at 160 points into an image of a dashboard panel's size
// (goal: under 1 ms each). The candlestick and line charts paint with the mouse over them.
#include <cmath>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "common/simple_charts/intelligence_animated_progress_bar.h"
#include "common/simple_charts/simple_bar_chart.h"
#include "common/simple_charts/simple_candlestick_chart.h"
#include "common/simple_charts/simple_gauge_chart.h"
#include "common/simple_charts/simple_horizontal_bar_chart.h"
#include "common/simple_charts/simple_line_chart.h"

using namespace morvi;

namespace {

constexpr int kPoints = 160;

double wave(int i)
{
    return 30000 + 400 * std::sin(i * 0.11) + 120 * std::cos(i * 0.37);
}

void paintLoop(benchmark::State& state, QWidget& chart, QSize size)
{
    chart.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::black);
        chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void hover(QWidget& w, QPointF pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, w.mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &move);
}

void BM_CandlestickPaint(benchmark::State& state)
{
    SimpleCandlestickChartParams params;
    for (int i = 0; i < kPoints; ++i) {
        const double open = wave(i);
        const double close = wave(i + 1);
        params.candles.push_back({open, std::max(open, close) + 40, std::min(open, close) - 40, close,
                                  1'700'000'000'000LL + i * 900'000LL});
    }
    params.zones = {{30300, 30450, 0x3332A5E4, 0xFF32A5E4, QStringLiteral("Buy-side liquidity")},
                    {29550, 29700, 0x33ED201D, 0xFFED201D, QStringLiteral("Sell-side liquidity")}};
    for (int i = 10; i < kPoints; i += 25)
        params.markers.push_back({i, wave(i), 0xFFFF5714, i % 2 == 0});
    params.currentPrice = wave(kPoints);
    params.currentPriceLabel = QStringLiteral("30000.00");
    SimpleCandlestickChart chart;
    chart.setParams(params);
    chart.resize(640, 300);
    hover(chart, {300, 150});
    paintLoop(state, chart, QSize(640, 300));
}
BENCHMARK(BM_CandlestickPaint)->Unit(benchmark::kMicrosecond);

void BM_LinePaint(benchmark::State& state)
{
    SimpleLineChartParams params;
    QList<double> price, cvd, delta;
    QStringList labels;
    for (int i = 0; i < kPoints; ++i) {
        price.push_back(wave(i));
        cvd.push_back(std::cos(i * 0.05) * 1000);
        delta.push_back(i % 40 == 20 ? std::nan("") : std::sin(i * 0.2) * 600);
        labels.push_back(QStringLiteral("03-07 %1:00").arg(i % 24, 2, 10, QChar(u'0')));
    }
    params.series = {{price, 0xFF32A5E4, 1.6, {}}, {cvd, 0xFF8085FF, 1.2, {}}, {delta, 0xFFFEBC2E, 1.2, {}}};
    params.bands = {{0.1, 0.3, 0, 1, 0x225ECC89}, {0.6, 0.8, 0, 1, 0x22ED201D}};
    params.pointLabels = labels;
    params.yLabelFormatter = [](double v) { return std::optional<QString>(QString::number(v, 'f', 1)); };
    params.valueLabel = QStringLiteral("CVD");
    params.showLabels = true;
    params.showGrid = true;
    SimpleLineChart chart;
    chart.setParams(params);
    chart.resize(640, 240);
    hover(chart, {320, 120});
    if (state.range(0) == 0) {
        paintLoop(state, chart, QSize(640, 240));
        return;
    }
    // New data before every paint: the frame is drawn again each time, not shown from the kept one.
    SimpleLineChartParams other = params;
    for (double& v : other.series[0].values)
        v += 25;
    QImage image(QSize(640, 240), QImage::Format_ARGB32_Premultiplied);
    int k = 0;
    for (auto _ : state) {
        chart.setParams(k++ % 2 ? params : other);
        image.fill(Qt::black);
        chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}
// 0: the same data painted again (the hover over the kept frame); 1: new data each paint.
BENCHMARK(BM_LinePaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BarPaint(benchmark::State& state)
{
    QList<double> values;
    for (int i = 0; i < kPoints; ++i)
        values.push_back(std::sin(i * 0.3) * 0.0001);
    SimpleBarChart chart;
    chart.setValues(values);
    if (state.range(0) == 0) {
        paintLoop(state, chart, QSize(640, 160));
        return;
    }
    // New values before every paint: the bars are drawn again each time, not shown from the kept frame.
    QList<double> other = values;
    for (double& v : other)
        v *= 0.8;
    chart.resize(640, 160);
    QImage image(QSize(640, 160), QImage::Format_ARGB32_Premultiplied);
    int k = 0;
    for (auto _ : state) {
        chart.setValues(k++ % 2 ? values : other);
        image.fill(Qt::black);
        chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}
// 0: the same values painted again (from the kept frame); 1: new values each paint.
BENCHMARK(BM_BarPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_HorizontalBarPaint(benchmark::State& state)
{
    QList<double> values;
    for (int i = 0; i < kPoints; ++i)
        values.push_back(100 + 80 * std::sin(i * 0.07));
    SimpleHorizontalBarChart chart;
    chart.setValues(values);
    chart.setHighlightedIndices({40, 41, 42, 80});
    paintLoop(state, chart, QSize(300, 480));
}
BENCHMARK(BM_HorizontalBarPaint)->Unit(benchmark::kMicrosecond);

void BM_GaugePaint(benchmark::State& state)
{
    SimpleGaugeChart chart;
    chart.setValue(72);
    paintLoop(state, chart, QSize(120, 120));
}
BENCHMARK(BM_GaugePaint)->Unit(benchmark::kMicrosecond);

void BM_ProgressBarPaint(benchmark::State& state)
{
    IntelligenceAnimatedProgressBar chart;
    chart.setColor(0xFF5ECC89);
    chart.setValue(64);
    paintLoop(state, chart, QSize(300, 5));
}
BENCHMARK(BM_ProgressBarPaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
