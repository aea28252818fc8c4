#include <cmath>
#include <numbers>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "drawing/tools/arrow_drawings.h"
#include "drawing/tools/channel_drawings.h"
#include "drawing/tools/fib_drawings.h"
#include "drawing/tools/line_drawings.h"
#include "drawing/tools/measure_drawing.h"
#include "drawing/tools/regression_trend_drawing.h"
#include "drawing/tools/shape_drawings.h"
#include "drawing/tools/stroke_drawings.h"
#include "drawing/tools/text_drawings.h"
#include "drawing/tools/trend_angle_drawing.h"
#include "drawing_test_support.h"

using namespace qix;
using namespace qix::drawing;
using qix::test::DrawingRig;

namespace {

template<typename T>
std::shared_ptr<T> twoPoint(const DrawingRig& r, DataPoint a, DataPoint b)
{
    auto o = std::make_shared<T>(a.index, a.price, r.mapper());
    o->update(b.index, b.price);
    return o;
}

template<typename T>
std::shared_ptr<T> threePoint(const DrawingRig& r, DataPoint a, DataPoint b, DataPoint c)
{
    auto o = std::make_shared<T>(a.index, a.price, r.mapper());
    o->update(b.index, b.price);
    o->nextStep();
    o->update(c.index, c.price);
    o->nextStep();
    return o;
}

} // namespace

TEST(DrawingFibonacci, RetracementLevelsRunFromTheSecondPointThroughTheFirst)
{
    // Drawn from a high (first click) to a low.
    FibRetracementObject fib(10, 200, nullptr);
    fib.update(20, 100);
    const struct
    {
        double ratio;
        double price;
        const char* label;
    } cases[] = {
        {0.0, 100, "0.0% (100.00)"},
        {0.236, 123.6, "23.6% (123.60)"},
        {0.382, 138.2, "38.2% (138.20)"},
        {0.5, 150, "50.0% (150.00)"},
        {0.618, 161.8, "61.8% (161.80)"},
        {0.786, 178.6, "78.6% (178.60)"},
        {1.0, 200, "100.0% (200.00)"},
        {1.618, 261.8, "161.8% (261.80)"},
        {2.618, 361.8, "261.8% (361.80)"},
        {3.618, 461.8, "361.8% (461.80)"},
        {4.236, 523.6, "423.6% (523.60)"},
    };
    ASSERT_EQ(std::size(cases), kFibRatios.size());
    for (size_t i = 0; i < kFibRatios.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        EXPECT_DOUBLE_EQ(kFibRatios[i], cases[i].ratio);
        EXPECT_NEAR(fib.levelPrice(kFibRatios[i]), cases[i].price, 1e-9);
        EXPECT_EQ(FibRetracementObject::levelLabel(kFibRatios[i], formatLevelPrice(nullptr, fib.levelPrice(kFibRatios[i]))),
            cases[i].label);
    }
}

TEST(DrawingFibonacci, ExtensionAndChannelProjectFromTheThirdPoint)
{
    DrawingRig r;
    auto ext = threePoint<TrendBasedFibExtensionObject>(r, {10, 100}, {20, 110}, {30, 105});
    EXPECT_EQ(ext->step(), 3);
    EXPECT_DOUBLE_EQ(ext->levelPrice(0), 105);
    EXPECT_DOUBLE_EQ(ext->levelPrice(1.0), 115);
    EXPECT_NEAR(ext->levelPrice(1.618), 121.18, 1e-9);
    EXPECT_EQ(TrendBasedFibExtensionObject::levelLabel(0.618, "111.18"), "0.618 (111.18)");
    EXPECT_EQ(kFibLevelColors[0], 0xFF9E9E9E);
    EXPECT_EQ(kFibLevelColors[10], 0xFF3F51B5);

    // A channel whose third point lies below the base line lists its levels downwards from the start price.
    auto channel = std::make_shared<FibChannelObject>(10, 100, r.mapper());
    channel->update(20, 110);
    channel->nextStep();
    ASSERT_TRUE(channel->third());
    EXPECT_EQ(*channel->third(), (DataPoint{20, 110})); // the third point starts on the end
    channel->update(10, 90);
    channel->nextStep();
    EXPECT_EQ(channel->step(), 3);
    EXPECT_DOUBLE_EQ(channel->levelPrice(0), 100);
    EXPECT_DOUBLE_EQ(channel->levelPrice(0.5), 95);
    EXPECT_DOUBLE_EQ(channel->levelPrice(1.0), 90);
}

TEST(DrawingFibonacci, TimeZonesStepRightOfTheFirstPointEitherWay)
{
    const int expected[] = {0, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89};
    for (double end : {14.0, 6.0}) {
        FibTimeZoneObject zones(10, 100, nullptr);
        zones.update(end, 120);
        ASSERT_DOUBLE_EQ(zones.unit(), 4);
        for (size_t i = 0; i < kFibTimeZones.size(); ++i) {
            EXPECT_EQ(kFibTimeZones[i], expected[i]);
            EXPECT_DOUBLE_EQ(zones.zoneIndex(kFibTimeZones[i]), 10 + 4 * expected[i]);
        }
        // Only the first two lines are hit targets, strictly inside 1.5 bars.
        EXPECT_TRUE(zones.hitTest(11.49, 0));
        EXPECT_FALSE(zones.hitTest(11.5, 0));
        EXPECT_TRUE(zones.hitTest(14 + 1.49, 0));
        EXPECT_FALSE(zones.hitTest(18, 0));
    }
    // Both points on one bar: a unit of 0, and no body to hit.
    FibTimeZoneObject flat(10, 100, nullptr);
    flat.update(10, 120);
    EXPECT_FALSE(flat.hitTest(10, 100));
    // Moving shifts bars only.
    FibTimeZoneObject zones(10, 100, nullptr);
    zones.update(14, 120);
    zones.startMoving(10, 100);
    zones.updateMoving(13, 500);
    EXPECT_EQ(zones.start(), (DataPoint{13, 100}));
    EXPECT_EQ(zones.end(), (DataPoint{17, 120}));
}

TEST(DrawingRegression, FitsTheClosesOfTheBarsBetweenTheClicks)
{
    DrawingRig r;
    auto reg = twoPoint<RegressionTrendObject>(r, {10.4, 0}, {20.6, 0});
    // Bars 10 to 21 inclusive.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const int n = 12;
    for (int j = 10; j <= 21; ++j) {
        const double y = r.rig.candles[j].close;
        sx += j;
        sy += y;
        sxx += double(j) * j;
        sxy += j * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double intercept = (sy - sx * slope) / n;
    double ss = 0;
    for (int j = 10; j <= 21; ++j)
        ss += std::pow(r.rig.candles[j].close - (slope * j + intercept), 2);
    const RegressionResult fit = reg->computeRegression();
    EXPECT_NEAR(fit.slope, slope, 1e-9);
    EXPECT_NEAR(fit.intercept, intercept, 1e-9);
    EXPECT_NEAR(fit.standardDeviation, std::sqrt(ss / n), 1e-9);

    // Dragging a handle vertically leaves the fit where it is.
    reg->updateHandle(1, 20.6, 1e6);
    EXPECT_NEAR(reg->computeRegression().slope, slope, 1e-9);
}

TEST(DrawingRegression, FallsBackToTheTwoClickedPoints)
{
    DrawingRig r(1, 30);
    const struct
    {
        const char* name;
        DataPoint a, b;
        bool withMapper;
        double slope;
    } cases[] = {
        {"no mapper", {2, 100}, {6, 108}, false, 2},
        {"both beyond the data", {40, 100}, {44, 104}, true, 1},
        {"both before the data", {-9, 100}, {-5, 96}, true, -1},
        {"one bar in range", {29, 100}, {29, 130}, true, 30}, // dx 0 counts as 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegressionTrendObject reg(c.a.index, c.a.price, c.withMapper ? r.mapper() : nullptr);
        reg.update(c.b.index, c.b.price);
        const RegressionResult fit = reg.computeRegression();
        EXPECT_DOUBLE_EQ(fit.slope, c.slope);
        EXPECT_DOUBLE_EQ(fit.priceAt(c.a.index), c.a.price);
        EXPECT_EQ(fit.standardDeviation, 0);
    }

    // Closes on a line: no deviation, so no bands.
    DrawingRig line(1, 30);
    for (int i = 0; i < line.rig.candles.size(); ++i)
        line.rig.candles[i].close = 50 + 0.5 * i;
    line.rig.layout();
    RegressionTrendObject onLine(3, 0, line.mapper());
    onLine.update(20, 0);
    const RegressionResult fit = onLine.computeRegression();
    EXPECT_NEAR(fit.slope, 0.5, 1e-12);
    EXPECT_NEAR(fit.intercept, 50, 1e-9);
    EXPECT_NEAR(fit.standardDeviation, 0, 1e-9);
}

TEST(DrawingTrendAngle, AngleIsMeasuredOnScreen)
{
    const struct
    {
        QPointF b;
        const char* label;
    } cases[] = {
        {{100, -100}, "45.0°"},
        {{100, 0}, "0.0°"},
        {{100, 100}, "-45.0°"},
        {{-100, -1}, "179.4°"},
        {{-100, 1}, "-179.4°"},
        {{-100, 0}, "-180.0°"}, // exactly left reads -180
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(TrendAngleObject::angleLabel(TrendAngleObject::screenAngle({0, 0}, c.b)), QString::fromUtf8(c.label));
    }

    // Zooming the price axis changes the angle of an unchanged drawing.
    DrawingRig flat(1);
    DrawingRig steep(10);
    auto angleOf = [](const DrawingRig& r, double p0, double p1) {
        return TrendAngleObject::screenAngle(r.screen(10, p0), r.screen(30, p1));
    };
    EXPECT_NE(angleOf(flat, 100, 105), angleOf(steep, 100, 105));
}

TEST(DrawingMeasure, ValuesAndTexts)
{
    const struct
    {
        qint64 ms;
        const char* text;
    } durations[] = {
        {86'400'000 + 2 * 3'600'000 + 30 * 60'000 + 59'000, "1d 2h 30m"},
        {59'000, "0m"},
        {2 * 3'600'000, "2h"},
        {-(3 * 60'000), "3m"},
        {0, "0m"},
    };
    for (const auto& d : durations)
        EXPECT_EQ(MeasureObject::formatDuration(d.ms), d.text);

    DrawingRig r; // one-minute bars
    auto m = twoPoint<MeasureObject>(r, {20, 100}, {10, 90});
    EXPECT_EQ(m->labelText(), "-10.00 (-10.00%)\n-10 bars, 10m");
    auto zero = twoPoint<MeasureObject>(r, {20, 0}, {30.5, 5});
    EXPECT_EQ(zero->labelText(), "5.00 (0.00%)\n11 bars, 11m"); // halves round away from zero

    DrawingRig single(1, 1);
    auto lone = twoPoint<MeasureObject>(single, {0, 10}, {5, 11});
    EXPECT_TRUE(lone->labelText().endsWith("5 bars, 0m"));
    EXPECT_FALSE(m->showsToolbar());
    EXPECT_FALSE(m->isDraggable());
    EXPECT_TRUE(m->toolbarActions().isEmpty());
}

TEST(DrawingMeasure, LabelStaysInsideTheMainPane)
{
    const QRectF pane(0, 0, 400, 300);
    const QSizeF text(80, 34);
    // Below the box when there is room.
    EXPECT_DOUBLE_EQ(MeasureObject::labelBox({100, 50, 100, 50}, pane, text).top(), 100 + 8 - 6);
    // Above it when the box reaches the bottom.
    const QRectF above = MeasureObject::labelBox({100, 200, 100, 90}, pane, text);
    EXPECT_DOUBLE_EQ(above.bottom(), 200 - 8 + 6);
    // Never outside the pane, left, right or top.
    for (QRectF box : {QRectF(-50, 10, 20, 280), QRectF(390, 10, 40, 280), QRectF(10, -40, 30, 330)}) {
        const QRectF label = MeasureObject::labelBox(box, pane, text);
        EXPECT_TRUE(pane.contains(label)) << label.x() << "," << label.y();
    }
}

TEST(DrawingArrows, BlockArrowSizeAndDirection)
{
    const struct
    {
        double width;
        double size;
    } cases[] = {{2, 23}, {4, 29}, {5, 30}, {9, 30}, {0, 17}};
    for (const auto& c : cases) {
        ArrowMarkUpObject up(0, 0, nullptr);
        up.setStrokeWidth(c.width);
        const QRectF b = up.buildArrowGeometry({100, 100}).bounds;
        EXPECT_NEAR(b.width(), 0.88 * c.size, 1e-9) << c.width;
        EXPECT_NEAR(b.height(), 1.08 * c.size, 1e-9) << c.width;
        EXPECT_DOUBLE_EQ(b.top(), 100); // up: tip on top, body below
        ArrowMarkDownObject down(0, 0, nullptr);
        down.setStrokeWidth(c.width);
        EXPECT_DOUBLE_EQ(down.buildArrowGeometry({100, 100}).bounds.bottom(), 100);
    }

    DrawingRig r;
    auto mark = std::make_shared<ArrowMarkUpObject>(20, r.midPrice(), r.mapper());
    mark->setStrokeWidth(2);
    const QPointF tip = r.screen(20, r.midPrice());
    // Inside the 6 px margin of the box but outside the shape.
    const DataPoint nearBox = r.at(tip + QPointF(-0.44 * 23 - 5, 2));
    EXPECT_TRUE(mark->hitTest(nearBox.index, nearBox.price));
    const DataPoint outside = r.at(tip + QPointF(-0.44 * 23 - 8, 2));
    EXPECT_FALSE(mark->hitTest(outside.index, outside.price));
}

TEST(DrawingHandles, HandleOrderAndCoincidentPoints)
{
    const double tol = 1;
    // A two-point drawing whose points coincide (as at creation) answers the first point.
    LineObject line(10, 100, nullptr);
    EXPECT_EQ(line.hitTestHandles(10, 100, 3, tol), 0);
    // Distinct points: the nearer in data units, the start on a tie.
    line.update(12, 100);
    EXPECT_EQ(line.hitTestHandles(11, 100, 3, tol), 0);
    EXPECT_EQ(line.hitTestHandles(11.2, 100, 3, tol), 1);
    EXPECT_EQ(line.hitTestHandles(20, 100, 3, tol), std::nullopt);

    RectangleObject rect(10, 100, nullptr);
    EXPECT_EQ(rect.hitTestHandles(10, 100, 3, tol), 0);
    rect.update(12, 100.5);
    EXPECT_EQ(rect.hitTestHandles(11, 100.2, 3, tol), 0); // first of 0, 1, 2, 3
    rect.updateHandle(2, 5, 90);
    EXPECT_EQ(rect.start(), (DataPoint{5, 100}));
    EXPECT_EQ(rect.end(), (DataPoint{12, 90}));
    EXPECT_TRUE(rect.hitTest(8, 95)); // crossed corners still hit

    TriangleObject tri(10, 100, nullptr);
    tri.update(12, 100);
    tri.nextStep();
    tri.update(11, 100);
    EXPECT_EQ(tri.hitTestHandles(11, 100, 3, tol), 2); // third wins

    ArrowMarkerObject marker(10, 100, nullptr);
    marker.update(11, 100);
    EXPECT_EQ(marker.hitTestHandles(11, 100, 3, tol), 0); // tail wins

    ParallelChannelObject ch(10, 100, nullptr);
    ch.update(20, 110);
    ch.nextStep();
    ch.update(20, 112); // third: start's bar, price 112 - 10
    ch.nextStep();
    ASSERT_TRUE(ch.third());
    EXPECT_EQ(*ch.third(), (DataPoint{10, 102}));
    EXPECT_EQ(ch.fourth(), (DataPoint{20, 112}));
    EXPECT_EQ(ch.hitTestHandles(20, 111, 3, 2), 3); // the corner beats the end
    EXPECT_EQ(ch.hitTestHandles(15, 105, 3, 0.5), 4);
    ch.updateHandle(4, 15, 108);
    EXPECT_EQ(ch.start(), (DataPoint{10, 103}));
    EXPECT_EQ(ch.end(), (DataPoint{20, 113}));
    EXPECT_EQ(*ch.third(), (DataPoint{10, 102})); // the parallel line stays
    ch.updateHandle(3, 12, 120); // fourth corner onto the pointer
    EXPECT_EQ(ch.fourth(), (DataPoint{12, 120}));
    EXPECT_EQ(*ch.third(), (DataPoint{10, 102}));
}

TEST(DrawingHitTests, PixelReachIsTheSameAtEveryPriceScale)
{
    for (double scale : {1.0, 1e-4, 1e4}) {
        SCOPED_TRACE(scale);
        DrawingRig r(scale);
        const double p0 = r.midPrice();
        const double p1 = r.priceAtY(r.screen(0, p0).y() - 80);
        const QPointF a = r.screen(20, p0);
        const QPointF b = r.screen(40, p1);
        const QPointF mid = (a + b) / 2;
        const QPointF normal = QPointF(b.y() - a.y(), a.x() - b.x()) / distance(a, b);
        const DataPoint near = r.at(mid + 5 * normal);
        const DataPoint far = r.at(mid + 14 * normal);

        std::vector<std::pair<const char*, DrawingObjectPtr>> lines{
            {"ray", twoPoint<RayLineObject>(r, {20, p0}, {40, p1})},
            {"extended", twoPoint<ExtendedLineObject>(r, {20, p0}, {40, p1})},
            {"arrow", twoPoint<ArrowMarkerObject>(r, {20, p0}, {40, p1})},
        };
        for (const auto& [name, o] : lines) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(o->hitTest(near.index, near.price));
            EXPECT_FALSE(o->hitTest(far.index, far.price));
        }
    }
}

// On a chart a trend line and a trend angle are hit in data units too (2 bars, resp. 0.8 bar, along the line and
// a share of the price span plus a floor), the price reach at least 8 px so that a flat line stays hittable at
// any price scale.
TEST(DrawingHitTests, TrendLinesAreHitInDataUnitsWithAnEightPixelPriceFloor)
{
    for (double scale : {1.0, 1e4}) {
        SCOPED_TRACE(scale);
        DrawingRig r(scale);
        const double p0 = r.midPrice();
        const double px = std::abs(r.priceAtY(r.screen(0, p0).y() - 1) - p0);
        const double span = 400 * px;
        const double lineReach = 0.06 * span + 0.02;
        const double angleReach = 0.03 * span + 0.0001;
        auto line = twoPoint<LineObject>(r, {20, p0}, {40, p0 + span});
        auto flatLine = twoPoint<LineObject>(r, {20, p0}, {40, p0});
        auto angle = twoPoint<TrendAngleObject>(r, {20, p0}, {40, p0 + span});
        auto flatAngle = twoPoint<TrendAngleObject>(r, {20, p0}, {40, p0});
        struct Case
        {
            const char* name;
            DrawingObject* drawing;
            DataPoint pointer;
            bool hit;
        };
        const Case cases[] = {
            {"line, 1.9 bars past the end", line.get(), {41.9, p0 + span}, true},
            {"line, 2.1 bars past the end", line.get(), {42.1, p0 + span}, false},
            {"line, 6 % of the span plus 0.02 above its end", line.get(), {40, p0 + span + 0.99 * lineReach}, true},
            {"line, beyond", line.get(), {40, p0 + span + 1.01 * lineReach}, false},
            {"flat line, 7 px above", flatLine.get(), {30, p0 + 7 * px}, true},
            {"flat line, 9 px above", flatLine.get(), {30, p0 + 9 * px}, false},
            {"angle, 0.79 bar past the end", angle.get(), {40.79, p0 + span}, true},
            {"angle, 0.81 bar past the end", angle.get(), {40.81, p0 + span}, false},
            {"angle, 3 % of the span plus 0.0001 above its end", angle.get(), {40, p0 + span + 0.99 * angleReach}, true},
            {"angle, beyond", angle.get(), {40, p0 + span + 1.01 * angleReach}, false},
            {"flat angle, 7 px below", flatAngle.get(), {30, p0 - 7 * px}, true},
            {"flat angle, 9 px below", flatAngle.get(), {30, p0 - 9 * px}, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.drawing->hitTest(c.pointer.index, c.pointer.price), c.hit);
        }
    }
}

// The Fibonacci drawings are hit in data space, with or without a mapper: within 0.8 bar and 5 % of the
// segment's price span plus 0.01 of the projection; a segment with no extent is never hit.
TEST(DrawingHitTests, FibonacciSegmentsAreHitInDataSpace)
{
    DrawingRig r;
    auto flat = twoPoint<FibRetracementObject>(r, {20, 100}, {40, 100});
    auto steep = twoPoint<FibRetracementObject>(r, {20, 100}, {20, 200});
    auto point = twoPoint<FibRetracementObject>(r, {20, 100}, {20, 100});
    auto ext = threePoint<TrendBasedFibExtensionObject>(r, {10, 100}, {20, 100}, {20, 300});
    auto channel = threePoint<FibChannelObject>(r, {10, 100}, {20, 100}, {10, 200});
    struct Case
    {
        const char* name;
        DrawingObject* drawing;
        DataPoint pointer;
        bool hit;
    };
    const Case cases[] = {
        {"flat, on the line", flat.get(), {30, 100}, true},
        {"flat, 0.009 above", flat.get(), {30, 100.009}, true},
        {"flat, 0.011 above", flat.get(), {30, 100.011}, false},
        {"flat, 0.79 bar past the end", flat.get(), {40.79, 100}, true},
        {"flat, 0.81 bar past the end", flat.get(), {40.81, 100}, false},
        {"steep, 5 % plus 0.01 above the end", steep.get(), {20, 205.009}, true},
        {"steep, beyond", steep.get(), {20, 205.02}, false},
        {"steep, 0.79 bar beside", steep.get(), {20.79, 150}, true},
        {"steep, 0.81 bar beside", steep.get(), {20.81, 150}, false},
        {"no extent, at its point", point.get(), {20, 100}, false},
        {"extension, along its second segment", ext.get(), {20, 250}, true},
        {"extension, within the second segment's own span", ext.get(), {20.5, 250}, true},
        {"extension, beside both", ext.get(), {15, 200}, false},
        {"channel, on its top level", channel.get(), {15, 200}, true},
        {"channel, on the level at 0.5", channel.get(), {15, 150}, true},
        {"channel, between levels", channel.get(), {15, 120}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.drawing->hitTest(c.pointer.index, c.pointer.price), c.hit);
    }
    FibRetracementObject unmapped(20, 100, nullptr);
    unmapped.update(40, 100);
    EXPECT_TRUE(unmapped.hitTest(30, 100.009));
}

// The parallel channel projects the pointer in data units and measures 8 px on screen to the point found; a
// segment with no extent, or no mapper, is no target.
TEST(DrawingHitTests, ParallelChannelProjectsInDataUnits)
{
    DrawingRig r;
    const double p = r.midPrice();
    auto flat = twoPoint<ParallelChannelObject>(r, {20, p}, {40, p});
    const QPointF mid = r.screen(30, p);
    const DataPoint near = r.at(mid + QPointF(0, 7));
    const DataPoint far = r.at(mid + QPointF(0, 9));
    EXPECT_TRUE(flat->hitTest(near.index, near.price));
    EXPECT_FALSE(flat->hitTest(far.index, far.price));
    auto none = twoPoint<ParallelChannelObject>(r, {20, p}, {20, p});
    EXPECT_FALSE(none->hitTest(20, p));
    ParallelChannelObject unmapped(20, p, nullptr);
    unmapped.update(40, p);
    EXPECT_FALSE(unmapped.hitTest(30, p));
}

TEST(DrawingLines, RayAndExtendedLineReach)
{
    DrawingRig r;
    const double p = r.midPrice();
    auto ray = twoPoint<RayLineObject>(r, {20, p}, {30, p});
    EXPECT_FALSE(ray->hitTest(15, p)); // behind the start
    EXPECT_TRUE(ray->hitTest(80, p)); // beyond the end
    auto ext = twoPoint<ExtendedLineObject>(r, {20, p}, {30, p});
    EXPECT_TRUE(ext->hitTest(5, p));

    // Anchored lines span the chart rectangle.
    const QRectF chart = r.mapper()->chartRect();
    HorizontalRayObject hray(30, p, r.mapper());
    const auto segs = hray.buildSegments(chart, r.screen(30, p));
    ASSERT_EQ(segs.size(), 1);
    EXPECT_DOUBLE_EQ(segs[0].from.x(), r.screen(30, p).x());
    EXPECT_DOUBLE_EQ(segs[0].to.x(), chart.right());
    CrossLineObject cross(30, p, r.mapper());
    EXPECT_TRUE(cross.hitTest(30, r.priceAtY(20)));
    EXPECT_TRUE(cross.hitTest(70, p));
    EXPECT_FALSE(cross.hitTest(60, r.priceAtY(20)));
}

TEST(DrawingLines, MoveModesOfATrendLine)
{
    DrawingRig r;
    const double p0 = r.midPrice();
    const double p1 = r.priceAtY(r.screen(0, p0).y() - 100);
    auto line = twoPoint<LineObject>(r, {20, p0}, {40, p1});
    line->startMoving(20.2, p0);
    EXPECT_EQ(line->moveMode(), MoveMode::moveStart);
    line->updateMoving(25, p0);
    EXPECT_EQ(line->start(), (DataPoint{25, p0}));
    line->finishMoving();
    EXPECT_EQ(line->moveMode(), MoveMode::none);

    // Near an end means within 0.8 bar and 3 % of the price span plus 0.01, on any zoom.
    line->startMoving(25.9, p0);
    EXPECT_EQ(line->moveMode(), MoveMode::moveAll);
    line->finishMoving();
    line->startMoving(25.7, p0 + 0.03 * std::abs(p1 - p0));
    EXPECT_EQ(line->moveMode(), MoveMode::moveStart);
    line->finishMoving();

    line->startMoving(32.5, (p0 + p1) / 2);
    EXPECT_EQ(line->moveMode(), MoveMode::moveAll);
    line->updateMoving(33.5, (p0 + p1) / 2 + 1);
    EXPECT_EQ(line->start(), (DataPoint{26, p0 + 1}));
    EXPECT_EQ(line->end(), (DataPoint{41, p1 + 1}));
    line->finishMoving();
    line->updateMoving(0, 0); // no move in progress
    EXPECT_EQ(line->start(), (DataPoint{26, p0 + 1}));
}

TEST(DrawingStrokes, ThinningHitAndMove)
{
    DrawingRig r;
    const double p = r.midPrice();
    BrushObject brush(10, p, r.mapper());
    brush.addPoint(10.4, p + 0.0009); // too close
    EXPECT_EQ(brush.points().size(), 1);
    brush.addPoint(10.5, p);
    brush.addPoint(10.5, p + 0.001);
    EXPECT_EQ(brush.points().size(), 3);

    // A one-point stroke cannot be hit, nor one whose points all share a spot.
    BrushObject dot(30, p, r.mapper());
    EXPECT_FALSE(dot.hitTest(30, p));
    BrushObject still(30, p, r.mapper());
    still.addPoint(30, p);
    EXPECT_FALSE(still.hitTest(30, p));

    HighlighterObject hl(10, p, r.mapper());
    hl.addPoint(30, p);
    hl.setStrokeWidth(3);
    const DataPoint edge = r.at(r.screen(20, p) + QPointF(0, 11));
    EXPECT_TRUE(hl.hitTest(edge.index, edge.price));
    EXPECT_FALSE(hl.toolbarActions().contains(DrawingToolbarActionId::width));

    hl.startMoving(20, p);
    hl.updateMoving(25, p + 2);
    EXPECT_EQ(hl.points().first(), (DataPoint{15, p + 2}));
    EXPECT_EQ(hl.points().last(), (DataPoint{35, p + 2}));
}

TEST(DrawingTexts, NoteLabelAndPriceNote)
{
    DrawingRig r;
    const double p = r.midPrice();
    auto note = std::make_shared<NoteObject>(40, p, r.mapper(), "Hi");
    note->update(30, p); // label left of the anchor
    const QPointF a = r.screen(40, p);
    const QPointF l = r.screen(30, p);
    const QRectF box = note->labelBox(a, l, note->paintedText());
    EXPECT_DOUBLE_EQ(box.right(), l.x() - 6);
    EXPECT_DOUBLE_EQ(box.center().y(), l.y());

    // Grabbing the box off-centre keeps the grabbed spot under the pointer.
    const QPointF grab = box.center() + QPointF(-5, 3);
    const DataPoint g = r.at(grab);
    ASSERT_EQ(note->hitTestHandles(g.index, g.price, 3, 1), 2);
    const QPointF to = grab + QPointF(-40, 25);
    const DataPoint t = r.at(to);
    note->updateHandle(2, t.index, t.price);
    const QRectF moved = note->labelBox(a, r.screen(note->label().index, note->label().price), note->paintedText());
    EXPECT_NEAR(moved.center().x() - 5, to.x(), 0.01);
    EXPECT_NEAR(moved.center().y() + 3, to.y(), 0.01);

    r.rig.style.pricePrecision = 4;
    r.rig.layout();
    PriceNoteObject price(10, 0.5, r.mapper());
    EXPECT_EQ(price.displayText(), "0.5000");
    EXPECT_TRUE(price.isPriceNote());
    PriceNoteObject grouped(10, 12345.678, nullptr);
    EXPECT_EQ(grouped.displayText(), "12,345.68");

    // A long text and a long note are hit all along their boxes, however far those reach from the anchor.
    const QString longText(160, QLatin1Char('W'));
    TextObject text(10, p, r.mapper(), longText);
    const QRectF tb = text.textBox();
    ASSERT_GT(tb.width(), 800);
    const DataPoint end = r.at(QPointF(tb.right() - 2, tb.center().y()));
    EXPECT_TRUE(text.hitTest(end.index, end.price));
    NoteObject longNote(10, p, r.mapper(), longText);
    longNote.update(11, p);
    const QRectF nb = longNote.labelBox(r.screen(10, p), r.screen(11, p), longNote.measuredText());
    const DataPoint noteEnd = r.at(QPointF(nb.right() - 2, nb.center().y()));
    EXPECT_TRUE(longNote.hitTest(noteEnd.index, noteEnd.price));
    EXPECT_EQ(longNote.hitTestHandles(noteEnd.index, noteEnd.price, 3, 1), 2);

    const TextBlock seven = TextBlock::layout("1\n2\n3\n4\n5\n6\n7", 14, TextObject::maxLines);
    EXPECT_EQ(seven.lines.size(), 5);
    EXPECT_DOUBLE_EQ(seven.height, 5 * 14 * 1.2);
    EXPECT_EQ(TextBlock::layout("1\n2\n3\n4\n5", 12, NoteObject::maxLines).lines.size(), 3);
}

TEST(DrawingPaint, DashesOfALineReachingFarOffTheCanvasKeepTheirPhase)
{
    auto render = [](QPointF a, QPointF b) {
        QImage image(200, 100, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setPen(QPen(Qt::white, 1));
        drawDashedLine(p, a, b, 5, 10);
        return image;
    };
    // Both starts are whole periods left of the canvas, so the visible dashes must match.
    const QImage far = render({-1e9, 50}, {1e9, 50});
    const QImage near = render({-1000, 50}, {1000, 50});
    EXPECT_EQ(far, near);
    int lit = 0;
    for (int x = 0; x < 200; ++x)
        lit += qAlpha(near.pixel(x, 50)) > 0;
    EXPECT_GE(lit, 100); // 5 px dashes every 10 px, end pixels included
    EXPECT_LE(lit, 120);
}

// Lines drawn through the shortcuts look as the engine's own strokes do, to a unit of rounding: a hairline across
// the area, opaque and translucent, at any fraction of a pixel, and round-capped or translucent wide lines (their
// edge pixels are rasterised another way, hence the wider tolerance; a missing cap or band is far beyond it).
TEST(DrawingPaint, FastLinesMatchTheEnginesStrokes)
{
    QImage background(240, 120, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter p(&background);
        p.fillRect(background.rect(), QColor(0x13, 0x17, 0x22));
        for (int x = 0; x < 240; x += 9)
            p.fillRect(QRect(x, 0, 4, 120), QColor(200, x % 255, 90));
    }
    auto render = [&](const QPen& pen, QPointF a, QPointF b, bool fast, QPoint shift) {
        QImage image = background;
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        // Whole-pixel shifts, as a chart with its axis on the left or a band of rows paints.
        p.translate(shift);
        p.setClipRect(QRect(0, 0, 200, 120).translated(-shift));
        a -= shift;
        b -= shift;
        p.setPen(pen);
        if (fast)
            drawVisibleLine(p, a, b);
        else
            p.drawLine(a, b);
        return image;
    };
    auto worstDifference = [](const QImage& a, const QImage& b) {
        int worst = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb u = a.pixel(x, y);
                const QRgb v = b.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(u) - qRed(v)), std::abs(qGreen(u) - qGreen(v)),
                    std::abs(qBlue(u) - qBlue(v))});
            }
        return worst;
    };
    const struct
    {
        const char* name;
        QPen pen;
        QPointF a, b;
        int tolerance;
    } cases[] = {
        {"hairline", QPen(QColor(33, 150, 243), 1), {-500, 40.2}, {900, 40.2}, 1},
        {"hairline on a pixel row", QPen(QColor(33, 150, 243), 1), {-500, 40.5}, {900, 40.5}, 1},
        {"translucent hairline", QPen(QColor(33, 150, 243, 128), 1), {-500, 61.77}, {900, 61.77}, 1},
        {"round cap, wide", [] { QPen p(QColor(244, 67, 54), 3); p.setCapStyle(Qt::RoundCap); return p; }(),
            {20.3, 30.6}, {170.8, 95.1}, 24},
        {"translucent, wide", QPen(QColor(33, 150, 243, 230), 2), {-300, 110}, {500, -20}, 6},
    };
    for (const auto& c : cases) {
        for (double shift : {0.0, 0.13, 0.37, 0.71}) {
            for (QPoint painterShift : {QPoint(0, 0), QPoint(60, 0), QPoint(0, 37)}) {
                SCOPED_TRACE(std::string(c.name) + " shifted " + std::to_string(shift) + ", painter shifted "
                    + std::to_string(painterShift.x()) + "," + std::to_string(painterShift.y()));
                const QPointF d(0, shift);
                const QImage engine = render(c.pen, c.a + d, c.b + d, false, painterShift);
                EXPECT_NE(engine, background);
                EXPECT_LE(worstDifference(engine, render(c.pen, c.a + d, c.b + d, true, painterShift)), c.tolerance);
            }
        }
    }
}

// Drawings reduced to one spot: what still paints and what can still be hit.
TEST(DrawingDegenerate, OneSpotPaintsAndHitsAsItsKindSays)
{
    DrawingRig r;
    const double p = r.midPrice();
    QImage canvas(800, 600, QImage::Format_ARGB32_Premultiplied);
    const DrawingPointMapping map = [&](double i, double price) { return r.screen(i, price); };
    auto paintedPixels = [&](DrawingObject& o) {
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            o.paint(painter, map);
        }
        int n = 0;
        for (int y = 0; y < canvas.height(); ++y)
            for (int x = 0; x < canvas.width(); ++x)
                n += qAlpha(canvas.pixel(x, y)) > 0;
        return n;
    };
    // A one-point stroke draws nothing.
    BrushObject dot(30, p, r.mapper());
    EXPECT_EQ(paintedPixels(dot), 0);
    // A zero-length arrow marker is not hit by its body.
    ArrowMarkerObject marker(30, p, r.mapper());
    EXPECT_FALSE(marker.hitTest(30, p));
    // A same-point regression shows only its guides, with no handles while hovered.
    RegressionTrendObject reg(30, p, r.mapper());
    RegressionTrendObject hovered(30, p, r.mapper());
    hovered.setHovered(true);
    const int guides = paintedPixels(reg);
    EXPECT_GT(guides, 0);
    EXPECT_EQ(paintedPixels(hovered), guides);
    // Without a mapper a zero-length trend angle is hit within 0.8 bar and 0.02 in price.
    TrendAngleObject angle(30, 100, nullptr);
    EXPECT_TRUE(angle.hitTest(30.75, 100.015));
    EXPECT_TRUE(angle.hitTest(29.25, 99.99));
    EXPECT_FALSE(angle.hitTest(30, 100.03));
    EXPECT_FALSE(angle.hitTest(30.85, 100));
}

// A trend line without a mapper is hit in data units: 2 bars and 6 % of its price span plus 0.02 along it,
// 0.8 bar and 0.02 around a point.
TEST(DrawingLines, BodyHitInDataUnitsWithoutAMapper)
{
    LineObject line(10, 100, nullptr);
    line.update(20, 110);
    LineObject level(10, 100, nullptr);
    level.update(20, 100);
    LineObject dot(10, 100, nullptr);
    const struct
    {
        const LineObject* line;
        double index;
        double price;
        bool hits;
    } cases[] = {
        {&line, 15, 105, true}, {&line, 15, 105.6, true}, {&line, 15, 106.5, false},
        {&level, 15, 100.015, true}, {&level, 15, 100.03, false}, {&level, 8.1, 100, true}, {&level, 7.9, 100, false},
        {&level, 21.9, 100, true}, {&level, 22.1, 100, false},
        {&dot, 10.75, 100.015, true}, {&dot, 10.85, 100, false}, {&dot, 10, 100.03, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.line->hitTest(c.index, c.price), c.hits) << c.index << ", " << c.price;
}
