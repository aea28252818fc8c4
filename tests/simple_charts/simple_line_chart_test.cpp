/*
 * Draws line charts into images and compares pixels with positions worked out by hand, then drives
 * the widget with wheel, mouse and leave events. Data goes in through setParams and the size
 * through a resize; the ranges, bands and pictures are read after that. The last two tests look
 * for stale drawing: one compares a long-lived chart with a newly built one after each change, the
 * other records paint events and checks that the repainted region covers each changed pixel.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QTest>
#include <QWheelEvent>

#include "common/simple_charts/simple_line_chart.h"
#include "simple_charts/simple_chart_test_support.h"

using namespace morvi;
using namespace morvi::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr QRgb kBlue = 0xFF32A5E4;
constexpr QRgb kOrange = 0xFFFF5714;

SimpleLineSeries series(QList<double> values, QRgb color = kBlue)
{
    return SimpleLineSeries{std::move(values), color, 2.0, QString()};
}

// Plot of a 200 x 100 chart without labels: 2 px margins.
constexpr double kLeft = 2, kTop = 2, kWidth = 196, kHeight = 96;

QPointF pointOf(int i, int n, double v, double min, double max)
{
    const double x = kLeft + kWidth * (n == 1 ? 0.5 : double(i) / (n - 1));
    return {x, kTop + kHeight - (v - min) / (max - min) * kHeight};
}

TEST(SimpleLineChart, PointsSpanThePlotAndTouchItsEdges)
{
    SimpleLineChart chart;
    SimpleLineChartParams params;
    params.series = {series({0, 30, 10, 90, 50, 60, 20, 80, 40, 70})};
    chart.setParams(params);
    // renderChart resizes too, but plotRect is read before it runs.
    chart.resize(200, 100);
    EXPECT_EQ(chart.plotRect(), QRectF(2, 2, 196, 96));
    const QImage image = renderChart(chart, QSize(200, 100), QStringLiteral("line"));
    const QList<double>& v = params.series[0].values;
    for (int i = 0; i < v.size(); ++i)
        EXPECT_TRUE(hasColorNear(image, pointOf(i, 10, v[i], 0, 90), kBlue)) << "point " << i;
    // Halfway between the points 2 (10) and 3 (90) the line passes 50.
    const QPointF a = pointOf(2, 10, 10, 0, 90);
    const QPointF b = pointOf(3, 10, 90, 0, 90);
    EXPECT_TRUE(hasColorNear(image, (a + b) / 2, kBlue));
    // Far from the line nothing is drawn (no grid, no labels).
    EXPECT_TRUE(isBlack(pixelAt(image, {150, 97})));
}

TEST(SimpleLineChart, GapsFlatAndSinglePoints)
{
    SimpleLineChart chart;
    SimpleLineChartParams params;
    params.series = {series({0, 10, 20, 30, 40, kNaN, 60, 70, 80, 90})};
    chart.setParams(params);
    QImage image = renderChart(chart, QSize(200, 100), QStringLiteral("line_gap"));
    EXPECT_TRUE(hasColorNear(image, pointOf(4, 10, 40, 0, 90), kBlue));
    EXPECT_TRUE(hasColorNear(image, pointOf(6, 10, 60, 0, 90), kBlue));
    // Points lie 196 / 9, about 21.8 px, apart, so a radius of 3 around the missing one stays well
    // clear of both neighbours. The value 50 is where a line bridging the gap would pass.
    EXPECT_FALSE(hasColorNear(image, pointOf(5, 10, 50, 0, 90), kBlue, 3)) << "the gap is drawn";

    // Flat data sits in the middle; the range opens by a ten-thousandth of the value.
    params.series = {series({5, 5, 5, 5})};
    chart.setParams(params);
    const SimpleChartRange flat = *chart.valueRange(chart.visibleSeries());
    EXPECT_NEAR(flat.min, 4.9995, 1e-12);
    EXPECT_NEAR(flat.max, 5.0005, 1e-12);
    image = renderChart(chart, QSize(200, 100), QStringLiteral("line_flat"));
    // (100, 50) is the centre of the plot: 2 + 196 / 2 and 2 + 96 / 2.
    EXPECT_TRUE(hasColorNear(image, {100, 50}, kBlue));

    // One value: the point in the middle of the plot.
    params.series = {series({7})};
    chart.setParams(params);
    image = renderChart(chart, QSize(200, 100), QStringLiteral("line_single"));
    // The wider tolerance allows for blending: a round 2 px dot centred on a pixel corner fills
    // about 79% of each of four pixels, which takes the blue channel from 228 to about 179 on
    // black, 49 away.
    EXPECT_TRUE(hasColorNear(image, {100, 50}, kBlue, 1, 100)) << "a dot of the stroke's width";
    // Four pixels to the side it is black again, so the value is not drawn as a line across the
    // plot.
    EXPECT_TRUE(isBlack(pixelAt(image, {104, 50})));

    // Fixed bounds equal to each other open by a ten-thousandth too.
    params.series = {series({1, 2, 3})};
    // The data reaches from 1 to 3, yet the fixed bounds decide the range.
    params.minY = 2;
    params.maxY = 2;
    chart.setParams(params);
    const SimpleChartRange fixed = *chart.valueRange(chart.visibleSeries());
    EXPECT_NEAR(fixed.min, 1.9998, 1e-12);
    EXPECT_NEAR(fixed.max, 2.0002, 1e-12);
    // A fixed bound that is not a number counts as absent.
    params.minY = kNaN;
    // Only the lower bound falls back to the data, whose smallest value is 1; the upper one stays
    // at 10.
    params.maxY = 10;
    chart.setParams(params);
    EXPECT_EQ(*chart.valueRange(chart.visibleSeries()), (SimpleChartRange{1, 10}));
}

TEST(SimpleLineChart, NothingDrawnWithoutFiniteValues)
{
    SimpleLineChart chart;
    SimpleLineChartParams params;
    // Band, grid and labels are all switched on, so a black picture shows that each of them is
    // left out when there is no value range.
    params.bands = {{0.0, 1.0, 0.0, 1.0, kOrange}};
    params.showGrid = true;
    params.showLabels = true;
    chart.setParams(params);
    EXPECT_TRUE(allBlack(renderChart(chart, QSize(200, 100), QStringLiteral("line_no_series"))));
    params.series = {series({kNaN, std::numeric_limits<double>::infinity(), kNaN})};
    chart.setParams(params);
    EXPECT_TRUE(allBlack(renderChart(chart, QSize(200, 100), QStringLiteral("line_non_finite"))));
}

TEST(SimpleLineChart, BandsFollowTheViewport)
{
    SimpleLineChart chart;
    SimpleLineChartParams params;
    QList<double> values;
    for (int i = 0; i < 21; ++i)
        values.push_back(i);
    params.series = {series(values)};
    // The first two numbers of a band are its start and end as fractions of the whole data width.
    params.bands = {{0.0, 0.25, 0.0, 1.0, kOrange}, {0.75, 1.0, 0.0, 1.0, 0xFF8085FF}};
    chart.setParams(params);
    chart.resize(200, 100);
    QImage image = renderChart(chart, QSize(200, 100), QStringLiteral("line_bands"));
    // The samples keep clear of the rising line, which could otherwise hide the band colour: at
    // 0.9 of the width it runs near y = 12, and the sample is at 80.
    EXPECT_TRUE(colorNear(pixelAt(image, {kLeft + kWidth * 0.1, 90}), kOrange, 4));
    EXPECT_TRUE(colorNear(pixelAt(image, {kLeft + kWidth * 0.9, 80}), 0xFF8085FF, 4));
    EXPECT_TRUE(isBlack(pixelAt(image, {kLeft + kWidth * 0.5, 90})));

    // Zoomed in on the middle, the first band is cut at the plot edge and the last one is gone.
    const QPointF at(kLeft + kWidth * 0.5, 50);
    // The pointer is in the middle of the plot, so each step zooms about 0.5. After three the
    // width is 0.82^3 = 0.551, the view 0.224..0.776, or 4.49..15.51 in points, rounded outwards
    // to 4 and 16.
    for (int i = 0; i < 3; ++i) {
        QWheelEvent up(at, chart.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(&chart, &up);
    }
    // Three steps of 0.82 about the middle leave the points 4..16 in view: fractions 0.2 .. 0.8.
    EXPECT_EQ(chart.viewport().rangeFor(21), (SimpleChartVisibleRange{4, 16}));
    const QList<SimplePlotBand> bands = chart.visibleBands();
    ASSERT_EQ(bands.size(), 2);
    EXPECT_DOUBLE_EQ(bands[0].start, 0.0);
    // Bands are measured against the visible points, not the exact view: (0.25 - 0.2) / 0.6 for
    // this end, (0.75 - 0.2) / 0.6 for the next start.
    EXPECT_NEAR(bands[0].end, 0.05 / 0.6, 1e-12);
    EXPECT_NEAR(bands[1].start, 0.55 / 0.6, 1e-12);
    EXPECT_DOUBLE_EQ(bands[1].end, 1.0);
    image = renderChart(chart, QSize(200, 100), QStringLiteral("line_bands_zoomed"));
    EXPECT_TRUE(colorNear(pixelAt(image, {kLeft + kWidth * 0.04, 90}), kOrange, 4));
    EXPECT_TRUE(isBlack(pixelAt(image, {kLeft + kWidth * 0.12, 90})));
    EXPECT_TRUE(colorNear(pixelAt(image, {kLeft + kWidth * 0.95, 80}), 0xFF8085FF, 4));

    // Zoomed in on the middle only, both bands leave the view.
    for (int i = 0; i < 6; ++i) {
        QWheelEvent up(at, chart.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(&chart, &up);
    }
    // Nine steps would give 0.82^9 = 0.168, so the minimum width applies. The view is then
    // 0.325..0.675; even widened to whole points, 0.3..0.7, it ends short of the bands at 0.25 and
    // 0.75.
    EXPECT_NEAR(chart.viewport().end - chart.viewport().start, 7.0 / 20.0, 1e-12);  // 8 points
    EXPECT_TRUE(chart.visibleBands().isEmpty());
}

TEST(SimpleLineChart, LabelsAndHoverTooltip)
{
    SimpleLineChart chart;
    SimpleLineChartParams params;
    params.series = {series({10, 20, 30, 40, 50}, kBlue), series({50, 40, 30}, kOrange)};
    params.pointLabels = {QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3"), QStringLiteral("d4"),
                          QStringLiteral("d5")};
    // Point labels win over these when both are set.
    params.xLabels = {QStringLiteral("unused")};
    params.valueLabel = QStringLiteral("CVD");
    params.showLabels = true;
    params.showGrid = true;
    chart.setParams(params);
    chart.resize(300, 160);
    EXPECT_EQ(chart.effectivePadding(), QMarginsF(48, 8, 8, 24));
    EXPECT_EQ(chart.visibleXLabels(), params.pointLabels);

    // Hover on point 4: the shorter series has no value there, so one dot and one row.
    const QRectF plot = chart.plotRect();
    // Five points sit at quarters of the width, so 0.74 snaps to index 3 at 0.75.
    hoverAt(chart, {plot.left() + plot.width() * 0.74, 60});
    QImage image = renderChart(chart, QSize(300, 160), QStringLiteral("line_hover"));
    // Both series share the range 10..50, so 40 is three quarters of the way up.
    const QPointF p3(plot.left() + plot.width() * 0.75, plot.bottom() - (40 - 10) / 40.0 * plot.height());
    EXPECT_TRUE(hasColorNear(image, p3, kBlue, 1, 10)) << "hover dot";
    EXPECT_TRUE(hasColorNear(image, p3 + QPointF(4.5, 0), 0xFFFFFFFF, 1, 30)) << "white ring";
    EXPECT_TRUE(colorNear(pixelAt(image, p3 + QPointF(-14, 0)), 0xFF222222, 12)) << "tooltip flipped left";

    // Hover on point 1: both series have a value there; the shorter one is stretched over the whole width.
    hoverAt(chart, {plot.left() + plot.width() * 0.26, 60});
    image = renderChart(chart, QSize(300, 160), QStringLiteral("line_hover_two"));
    const double x1 = plot.left() + plot.width() * 0.25;
    EXPECT_TRUE(hasColorNear(image, {x1, plot.bottom() - 10 / 40.0 * plot.height()}, kBlue, 1, 10));
    // The hover dot uses the index spacing of the longer series, so 40 is marked at a quarter of
    // the width. The orange line itself passes 45 there, 16 px higher, and cannot satisfy this
    // check.
    EXPECT_TRUE(hasColorNear(image, {x1, plot.bottom() - 30 / 40.0 * plot.height()}, kOrange, 1, 10));
    // The orange series' point 1 (40) is drawn in the middle of the plot width.
    EXPECT_TRUE(hasColorNear(image, {plot.left() + plot.width() * 0.5, plot.bottom() - 30 / 40.0 * plot.height()},
                             kOrange, 1, 10));
}

} // namespace

// A chart drawn once keeps its frame; each later change must show as a fresh chart would draw it.
TEST(SimpleLineChart, KeptFrameFollowsEveryChange)
{
    SimpleLineChartParams first;
    first.series = {series({1, 3, 2, 5, 4})};
    SimpleLineChartParams second = first;
    second.series = {series({5, 1, 4, 2, 3}, kOrange)};
    // Builds a new chart each time, with no earlier frame to reuse, as the reference picture.
    const auto fresh = [](const SimpleLineChartParams& params, QSize size) {
        SimpleLineChart chart;
        chart.setParams(params);
        return renderChart(chart, size, QStringLiteral("line_kept_fresh"));
    };

    SimpleLineChart chart;
    chart.setParams(first);
    // This first drawing is also what gives the chart a frame to keep; the steps below depend on
    // it.
    ASSERT_EQ(renderChart(chart, QSize(200, 100), QStringLiteral("line_kept")), fresh(first, QSize(200, 100)));

    struct Step
    {
        const char* name;
        const SimpleLineChartParams* params;
        QSize size;
    };
    // The order matters, since each step starts from the state the previous one left. The last
    // brings back old data at a size it was not drawn in before, so a frame matched by data alone
    // would be wrong.
    const Step steps[] = {
        {"new data", &second, QSize(200, 100)},
        {"the same data again", &second, QSize(200, 100)},
        {"resized", &second, QSize(160, 120)},
        {"old data back", &first, QSize(160, 120)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        chart.setParams(*step.params);
        EXPECT_EQ(renderChart(chart, step.size, QStringLiteral("line_kept")), fresh(*step.params, step.size));
    }

    // The hover is drawn over the kept frame and goes with the pointer.
    const QPointF at(100, 50);
    QMouseEvent move(QEvent::MouseMove, at, chart.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&chart, &move);
    EXPECT_NE(renderChart(chart, QSize(160, 120), QStringLiteral("line_kept_hover")), fresh(first, QSize(160, 120)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&chart, &leave);
    // Neither data nor size changed since the hover, so the leave event alone must bring back the
    // plain picture.
    EXPECT_EQ(renderChart(chart, QSize(160, 120), QStringLiteral("line_kept")), fresh(first, QSize(160, 120)));
}

// New data that changes only the right end of the chart shows that part again, and what it shows again covers
// every pixel that differs from what was shown; labels, grid and bands included.
TEST(SimpleLineChart, ShowsAgainOnlyThePartThatChanged)
{
    QList<double> prices;
    for (int i = 0; i < 60; ++i)
        prices.push_back(100 + 20 * std::sin(i / 5.0));
    SimpleLineChartParams base;
    base.series = {SimpleLineSeries{prices, 0xFFFFFFFF, 1.25, {}}, series(QList<double>(60, 110), kOrange)};
    base.bands = {SimplePlotBand{0, 0.5, 0, 1, 0x9932A5E4}, SimplePlotBand{0.5, 1, 0, 1, 0x99FF5714}};
    // Fixed bounds keep the scale still when a value changes. The prices stay within 80..120 and
    // the values set in the steps within 71..125; with a range taken from the data, a new extreme
    // would move the whole line.
    base.minY = 70;
    base.maxY = 130;
    base.xLabels = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    base.yLabelFormatter = [](double v) -> std::optional<QString> { return QString::number(v, 'f', 0); };
    base.showLabels = true;
    base.showGrid = true;
    // Changes a copy, so each step holds complete parameters based on base, not on the step
    // before.
    const auto with = [&](auto change) {
        SimpleLineChartParams p = base;
        change(p);
        return p;
    };
    const QSize size(320, 160);
    const auto fresh = [&](const SimpleLineChartParams& params) {
        SimpleLineChart chart;
        chart.setParams(params);
        return renderChart(chart, size, QStringLiteral("line_part_fresh"));
    };

    struct Step
    {
        const char* name;
        SimpleLineChartParams params;
        bool whole;  // the whole chart is shown again
    };
    // Each step is compared with the one shown before it and therefore also undoes that one's
    // change. Moving the middle point of the second series, for example, also restores the last
    // price and the bands, so the middle and the right end both differ.
    const Step steps[] = {
        {"the last point moves", with([](auto& p) { p.series[0].values.last() = 125; }), false},
        {"the last point moves back", base, false},
        {"the last band turns", with([](auto& p) {
             p.series[0].values.last() = 80;
             p.bands = {SimplePlotBand{0, 0.5, 0, 1, 0x9932A5E4}, SimplePlotBand{0.5, 0.9, 0, 1, 0x99FF5714},
                        SimplePlotBand{0.9, 1, 0, 1, 0x995ECC89}};
         }), false},
        {"a point in the middle of the other series", with([](auto& p) { p.series[1].values[30] = 90; }), false},
        {"the last point leaves a gap", with([](auto& p) { p.series[0].values.last() = kNaN; }), false},
        {"the first point moves", with([](auto& p) { p.series[0].values.first() = 71; }), false},
        {"the range widens", with([](auto& p) { p.maxY = 140; }), true},
        {"another colour", with([](auto& p) { p.series[1].color = kBlue; }), true},
    };
    SimpleLineChart chart;
    chart.setParams(base);
    chart.resize(size);
    PaintRegion painted;
    // Installed before show, so that the first paint is counted as well.
    chart.installEventFilter(&painted);
    chart.show();
    // The first paint covers the whole widget; without waiting for it, it would be counted in the
    // region of the first step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return painted.paints > 0; }));
    const SimpleLineChartParams* shown = &base;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const QImage before = fresh(*shown);
        const QImage after = fresh(step.params);
        painted.region = QRegion();
        // Read before setParams, so a paint is noticed whether it comes during the call or later
        // from the event loop.
        const int paints = painted.paints;
        chart.setParams(step.params);
        shown = &step.params;
        ASSERT_TRUE(QTest::qWaitFor([&] { return painted.paints > paints; }));
        // Works both ways: a partial change must not repaint everything, and a change of scale or
        // colour must.
        EXPECT_EQ(painted.region.boundingRect() == chart.rect(), step.whole);
        // Repainting too much is allowed here, too little is not; the first pixel missed ends the
        // test.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y))
                    ASSERT_TRUE(painted.region.contains(QPoint(x, y))) << x << "," << y;
        // Comes after the region checks because rendering sends paint events through the same
        // filter; the next turn clears the region and reads the count again.
        EXPECT_EQ(renderChart(chart, size, QStringLiteral("line_part")), after);
    }
}
