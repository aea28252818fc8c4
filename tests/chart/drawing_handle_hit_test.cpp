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

TEST(DrawingHandleHits, WithinAFixedScreenRadiusAtEveryZoom)
{
    // From far zoomed out (2 px bars, a squeezed price axis) to far zoomed in.
    const Zoom zooms[] = {{2, 1}, {8, 1}, {50, 1}, {8, 0.2}, {8, 8}, {2, 8}, {50, 0.2}};
    // Offsets from the handle centre in screen pixels, and whether they grab it.
    const struct
    {
        QPointF offset;
        bool hits;
    } offsets[] = {
        {{0, 0}, true}, {{7, 0}, true}, {{0, -7}, true}, {{5, 5}, true}, {{-5.5, 5.5}, true},
        {{9, 0}, false}, {{0, 9}, false}, {{-7, -7}, false}, {{20, 0}, false}, {{0, -40}, false},
    };
    for (const Zoom& z : zooms) {
        DrawingRig r(1, 400);
        r.rig.controller.setScale(400, z.candleWidth, 370);
        r.rig.controller.setPriceAxisScale(z.priceScale);
        r.rig.layout();
        ASSERT_DOUBLE_EQ(r.rig.controller.candleWidth(), z.candleWidth);
        const QPointF screens[] = {{200, 200}, {520, 420}, {330, 120}};
        const DataPoint points[] = {r.at(screens[0]), r.at(screens[1]), r.at(screens[2])};
        for (const Kind& k : kKinds) {
            const DrawingObjectPtr o = k.make(r, points[0], points[1], points[2]);
            const QPointF centre = screens[k.pointIndex];
            for (const auto& c : offsets) {
                SCOPED_TRACE(testing::Message() << k.name << " candle width " << z.candleWidth << " price scale "
                                                << z.priceScale << " offset " << c.offset.x() << "," << c.offset.y());
                const DataPoint p = r.at(centre + c.offset);
                const auto hit = o->hitTestHandles(p.index, p.price, 3, r.priceTolerance());
                if (c.hits)
                    EXPECT_EQ(hit, k.handle);
                else
                    EXPECT_NE(hit, k.handle);
            }
        }
    }
}

TEST(DrawingHandleHits, TheNearerHandleOnScreenWinsWhenBothAreInReach)
{
    // Zoomed out, two handles 10 px apart: a pointer 3 px from the end grabs the end.
    DrawingRig r(1, 400);
    r.rig.controller.setScale(400, 2, 370);
    r.rig.layout();
    const DataPoint a = r.at({300, 300});
    const DataPoint b = r.at({310, 300});
    LineObject line(a.index, a.price, r.mapper());
    line.update(b.index, b.price);
    const DataPoint nearEnd = r.at({307, 300});
    EXPECT_EQ(line.hitTestHandles(nearEnd.index, nearEnd.price, 3, r.priceTolerance()), 1);
    const DataPoint nearStart = r.at({303, 301});
    EXPECT_EQ(line.hitTestHandles(nearStart.index, nearStart.price, 3, r.priceTolerance()), 0);
}

} // namespace
