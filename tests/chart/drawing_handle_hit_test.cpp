#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "drawing/tools/arrow_drawings.h"
#include "drawing/tools/line_drawings.h"
#include "drawing/tools/shape_drawings.h"
#include "drawing_test_support.h"

using namespace qix;
using namespace qix::drawing;
using qix::test::DrawingRig;

namespace {

struct Zoom
{
    double candleWidth;
    double priceScale;
};

// A drawing placed from three screen points, and the screen point of the handle under test with its number.
struct Kind
{
    const char* name;
    std::function<DrawingObjectPtr(const DrawingRig&, DataPoint, DataPoint, DataPoint)> make;
    int pointIndex; // which of the three points carries the handle
    int handle;
};

const Kind kKinds[] = {
    {"line start",
        [](const DrawingRig& r, DataPoint a, DataPoint b, DataPoint) {
            auto o = std::make_shared<LineObject>(a.index, a.price, r.mapper());
            o->update(b.index, b.price);
            return DrawingObjectPtr(o);
        },
        0, 0},
    {"rectangle corner",
        [](const DrawingRig& r, DataPoint a, DataPoint b, DataPoint) {
            auto o = std::make_shared<RectangleObject>(a.index, a.price, r.mapper());
            o->update(b.index, b.price);
            return DrawingObjectPtr(o);
        },
        1, 1},
    {"arrow marker tip",
        [](const DrawingRig& r, DataPoint a, DataPoint b, DataPoint) {
            auto o = std::make_shared<ArrowMarkerObject>(a.index, a.price, r.mapper());
            o->update(b.index, b.price);
            return DrawingObjectPtr(o);
        },
        1, 1},
    {"triangle third point",
        [](const DrawingRig& r, DataPoint a, DataPoint b, DataPoint c) {
            auto o = std::make_shared<TriangleObject>(a.index, a.price, r.mapper());
            o->update(b.index, b.price);
            o->nextStep();
            o->update(c.index, c.price);
            o->nextStep();
            return DrawingObjectPtr(o);
        },
        2, 2},
};

TEST(DrawingHandleHits, WithinThreeBarsAndThePriceToleranceAtEveryZoom)
{
    // From far zoomed out (2 px bars, a squeezed price axis) to far zoomed in: the reach stays in data units.
    const Zoom zooms[] = {{2, 1}, {8, 1}, {50, 1}, {8, 0.2}, {8, 8}, {2, 8}, {50, 0.2}};
    // Offsets from the handle in bars and in parts of the price tolerance, and whether they grab it.
    const struct
    {
        double bars;
        double tolerances;
        bool hits;
    } offsets[] = {
        {0, 0, true}, {3, 0, true}, {-3, 0, true}, {0, 0.99, true}, {0, -0.99, true}, {2, 0.5, true},
        {-2.9, -0.9, true}, {3.05, 0, false}, {-3.05, 0, false}, {0, 1.05, false}, {0, -1.05, false},
        {3.5, 0.5, false},
    };
    for (const Zoom& z : zooms) {
        DrawingRig r(1, 400);
        r.rig.controller.setScale(400, z.candleWidth, 370);
        r.rig.controller.setPriceAxisScale(z.priceScale);
        r.rig.layout();
        ASSERT_DOUBLE_EQ(r.rig.controller.candleWidth(), z.candleWidth);
        const double tol = r.priceTolerance();
        const QPointF screens[] = {{200, 200}, {520, 420}, {330, 120}};
        const DataPoint points[] = {r.at(screens[0]), r.at(screens[1]), r.at(screens[2])};
        for (const Kind& k : kKinds) {
            const DrawingObjectPtr o = k.make(r, points[0], points[1], points[2]);
            const DataPoint centre = points[k.pointIndex];
            for (const auto& c : offsets) {
                SCOPED_TRACE(testing::Message() << k.name << " candle width " << z.candleWidth << " price scale "
                                                << z.priceScale << " offset " << c.bars << " bars, "
                                                << c.tolerances << " tolerances");
                const auto hit = o->hitTestHandles(centre.index + c.bars, centre.price + c.tolerances * tol, 3, tol);
                if (c.hits)
                    EXPECT_EQ(hit, k.handle);
                else
                    EXPECT_NE(hit, k.handle);
            }
        }
    }
}

TEST(DrawingHandleHits, NearerInDataUnitsAndTheFirstPointWhenTheyCoincide)
{
    DrawingRig r(1, 400);
    r.rig.controller.setScale(400, 8, 370);
    r.rig.layout();
    const double tol = r.priceTolerance();
    const double p = r.midPrice();
    // Two handles two bars apart: the nearer one in data units, the start on a tie.
    LineObject line(30, p, r.mapper());
    line.update(32, p);
    EXPECT_EQ(line.hitTestHandles(31.6, p, 3, tol), 1);
    EXPECT_EQ(line.hitTestHandles(30.4, p, 3, tol), 0);
    EXPECT_EQ(line.hitTestHandles(31, p, 3, tol), 0);
    // An arrow's tail two bars (16 px) from the probe is still grabbed.
    ArrowMarkerObject arrow(30, p, r.mapper());
    arrow.update(60, p);
    EXPECT_EQ(arrow.hitTestHandles(32, p, 3, tol), 0);
    // Coincident points, as while a drawing is being created, answer the first point.
    for (const DrawingObjectPtr& o : {DrawingObjectPtr(std::make_shared<LineObject>(40, p, r.mapper())),
             DrawingObjectPtr(std::make_shared<RectangleObject>(40, p, r.mapper())),
             DrawingObjectPtr(std::make_shared<ArrowMarkerObject>(40, p, r.mapper()))})
        EXPECT_EQ(o->hitTestHandles(40, p, 3, tol), 0);
}

} // namespace
