// One paint of each light chart at 160 points into an image of a dashboard panel's size
// (goal: under 1 ms each). The candlestick and line charts paint with the mouse over them. Then what one live
// analysis costs the charts of the insights panels: new params and the paint that shows them.
#include <cmath>
#include <vector>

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
#include "global/clock.h"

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

// What one new analysis costs a chart at the insights panels' sizes: its new params and the paint that shows them.
// Line, 0: the order-flow line, every point and the range moving; 1: the regime panel's price line with labels,
// grid and bands on fixed bounds, only the live last point moving.
void BM_LineLiveAnalysis(benchmark::State& state)
{
    const auto wavePart = [](int n, double phase) {
        QList<double> v;
        for (int i = 0; i < n; ++i)
            v.push_back(100 + 20 * std::sin(i / 9.0 + phase) + 3 * std::sin(i * 1.7 + phase * 3));
        return v;
    };
    std::vector<SimpleLineChartParams> variants;
    QSize size(450, 45);
    if (state.range(0) == 0) {
        for (int k = 0; k < 8; ++k) {
            SimpleLineChartParams p;
            p.series = {SimpleLineSeries{wavePart(180, k * 0.05), 0xFF5ECC89, 1.25, {}}};
            p.valueLabel = QStringLiteral("value");
            variants.push_back(p);
        }
    } else {
        size = QSize(600, 220);
        SimpleLineChartParams base;
        base.series = {SimpleLineSeries{wavePart(120, 0), 0xFFFFFFFF, 1.25, {}}};
        base.bands = {SimplePlotBand{0, 0.4, 0, 1, 0x335ECC89}, SimplePlotBand{0.4, 1, 0, 1, 0x33ED201D}};
        base.minY = 70;
        base.maxY = 135;
        for (int i = 0; i < 120; ++i)
            base.pointLabels << QStringLiteral("03-%1 10:00").arg(i % 28 + 1, 2, 10, QChar(u'0'));
        base.yLabelFormatter = [](double v) -> std::optional<QString> { return QString::number(v, 'f', 1); };
        base.valueLabel = QStringLiteral("price");
        base.showLabels = true;
        base.showGrid = true;
        for (int k = 0; k < 4; ++k) {
            SimpleLineChartParams p = base;
            p.series[0].values.last() += k * 0.7;
            variants.push_back(p);
        }
    }
    SimpleLineChart chart;
    chart.resize(size);
    chart.setParams(variants[0]);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    std::size_t next = 1;
    for (auto _ : state) {
        chart.setParams(variants[next++ % variants.size()]);
        image.fill(Qt::black);
        chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_LineLiveAnalysis)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The liquidity panel's candles: the live candle and the current price move, the zones and the marker stay.
void BM_CandlestickLiveCandle(benchmark::State& state)
{
    SimpleCandlestickChartParams base;
    for (int i = 0; i < 60; ++i) {
        const double open = wave(i);
        const double close = wave(i + 1);
        base.candles.push_back({open, std::max(open, close) + 40, std::min(open, close) - 40, close,
                                1'700'000'000'000LL + i * 900'000LL});
    }
    base.zones = {{30300, 30450, 0x3332A5E4, 0xFF32A5E4, QStringLiteral("Buy-side liquidity")}};
    base.markers = {{50, wave(50), 0xFFFF5714, true}};
    base.priceFormatter = [](double v) { return QString::number(v, 'f', 2); };
    SimpleCandlestickChart chart;
    chart.resize(700, 260);
    QImage image(QSize(700, 260), QImage::Format_ARGB32_Premultiplied);
    int k = 0;
    for (auto _ : state) {
        SimpleCandlestickChartParams p = base;
        SimpleCandle& live = p.candles.last();
        live.close += (++k % 5) * 3;
        live.high = std::max(live.high, live.close);
        p.currentPrice = live.close;
        p.currentPriceLabel = QStringLiteral("price  ") + QString::number(live.close, 'f', 2);
        chart.setParams(std::move(p));
        image.fill(Qt::black);
        chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_CandlestickLiveCandle)->Unit(benchmark::kMicrosecond);

// One glide of the volume profile's bars to new values on a manual clock: its ticks, and a paint every 11 ms.
void BM_HorizontalBarGlide(benchmark::State& state)
{
    ManualClock clock;
    Clock::setInstance(&clock);
    {
        const auto values = [](int k) {
            QList<double> v;
            for (int i = 0; i < 24; ++i)
                v.push_back(40 + 30 * std::sin(i / 3.0) + (k % 2) * (i % 4));
            return v;
        };
        SimpleHorizontalBarChart chart;
        chart.resize(300, 140);
        chart.setHighlightedIndices({5});
        chart.setValues(values(0));
        QImage image(QSize(300, 140), QImage::Format_ARGB32_Premultiplied);
        int k = 0;
        for (auto _ : state) {
            chart.setValues(values(++k));
            while (chart.isAnimating()) {
                clock.advance(11);
                image.fill(Qt::black);
                chart.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            }
            benchmark::DoNotOptimize(image.constBits());
        }
    }
    Clock::setInstance(nullptr);
}
BENCHMARK(BM_HorizontalBarGlide)->Unit(benchmark::kMicrosecond);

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
