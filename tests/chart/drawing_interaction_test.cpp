#include <gtest/gtest.h>

#include "drawing/tools/drawing_tool_registry.h"
#include "drawing/tools/line_drawings.h"
#include "drawing/tools/shape_drawings.h"
#include "drawing/tools/text_drawings.h"
#include "drawing_test_support.h"
#include "widget/chart_interaction_handler.h"

using namespace qix;
using namespace qix::drawing;

namespace {

// The chart's own pointer handling over the real drawings.
struct InteractionRig
{
    qix::test::DrawingRig chart;
    DrawingController drawings;
    std::unique_ptr<ChartInteractionHandler> handler;

    InteractionRig()
    {
        registerDrawingTools();
        ChartInteractionHandler::Inputs in;
        in.controller = &chart.rig.controller;
        in.drawingController = &drawings;
        in.style = chart.rig.stylePtr;
        in.data = chart.rig.candles;
        in.scaleStartCandleWidth = [] { return 8.0; };
        handler = std::make_unique<ChartInteractionHandler>(in);
        handler->update(QSizeF(chart.rig.width, chart.rig.height), chart.rig.candles, true, true, chart.mapper(),
            chart.rig.stylePtr);
    }
    void press(QPointF p) { handler->onPointerDown({p, p, Qt::LeftButton, true}); }
    void drag(QPointF from, QPointF to)
    {
        handler->onScaleStart({from, from});
        handler->onScaleUpdate({to, to, to - from, 1});
        handler->onScaleEnd();
    }
};

} // namespace

// Pressing with a two-point tool and dragging at once moves the point that the coincident handles answer (the
// first); the other stays at the press.
TEST(DrawingInteraction, PressDragWhileCreatingMovesTheFirstPoint)
{
    const struct
    {
        const char* name;
        std::function<std::shared_ptr<BaseTool>()> tool;
    } cases[] = {
        {"line", [] { return std::make_shared<LineTool>(); }},
        {"rectangle", [] { return std::make_shared<RectangleTool>(); }},
        {"note", [] { return std::make_shared<NoteTool>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InteractionRig rig;
        const double p = rig.chart.midPrice();
        const QPointF from = rig.chart.screen(30, p);
        const QPointF to = rig.chart.screen(45, rig.chart.priceAtY(from.y() - 60));
        rig.chart.rig.controller.setTool(c.tool());
        rig.press(from);
        ASSERT_TRUE(rig.handler->isCreating());
        rig.drag(from, to);
        const DrawingObjectPtr o = rig.handler->creatingObject();
        ASSERT_TRUE(o);
        const auto handle = o->hitTestHandles(rig.chart.at(to).index, rig.chart.at(to).price, 3, 0.01);
        EXPECT_EQ(handle, 0);
        const auto still = o->hitTestHandles(30, p, 3, 0.01);
        EXPECT_EQ(still, 1);
    }
}

// A line drawn and then grabbed by its body moves as a whole.
TEST(DrawingInteraction, DrawnLineIsGrabbedAndMoved)
{
    InteractionRig rig;
    const double p = rig.chart.midPrice();
    rig.chart.rig.controller.setTool(std::make_shared<LineTool>());
    rig.press(rig.chart.screen(20, p));
    rig.press(rig.chart.screen(40, p));
    ASSERT_EQ(rig.drawings.objects().size(), 1);
    auto line = std::dynamic_pointer_cast<LineObject>(rig.drawings.objects().first());
    ASSERT_TRUE(line);
    const QPointF body = rig.chart.screen(30, p) + QPointF(0, 3);
    rig.press(body);
    rig.drag(body, body + QPointF(80, 0));
    EXPECT_NEAR(line->startIndex(), 30, 1e-6);
    EXPECT_NEAR(line->endIndex(), 50, 1e-6);
}
