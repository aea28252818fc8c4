/*
 * Runs 21 drawing tools one after another through a single chart widget. For each one the tool
 * goes to the rig's controller, simulated left clicks are sent to the chart, and the result is
 * read back from the drawing list and the controller. The rig is shared by the whole loop, so each
 * round has to start with an empty drawing list and a new tool.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "chart_widget_rig.h"
#include "drawing/tools/drawing_tool_registry.h"

using namespace qix;
using namespace qix::test;

// Every tool placed by clicks draws through the chart widget's own mouse handling: its clicks on the shown chart add
// exactly one drawing and end the tool.
TEST(DrawingWindow, ClickToolsDrawOnTheShownChart)
{
    registerDrawingTools();
    // Factories rather than finished tools, so each object is created in its own round, after
    // registerDrawingTools has run.
    const QList<std::pair<QString, std::function<std::shared_ptr<BaseTool>()>>> tools{
        {"Line", [] { return std::make_shared<LineTool>(); }},
        {"HLine", [] { return std::make_shared<HorizontalLineTool>(); }},
        {"HRay", [] { return std::make_shared<HorizontalRayTool>(); }},
        {"VLine", [] { return std::make_shared<VerticalLineTool>(); }},
        {"Cross", [] { return std::make_shared<CrossLineTool>(); }},
        {"Ray", [] { return std::make_shared<RayLineTool>(); }},
        {"Ext", [] { return std::make_shared<ExtendedLineTool>(); }},
        {"Angle", [] { return std::make_shared<TrendAngleTool>(); }},
        {"Fib", [] { return std::make_shared<FibRetracementTool>(); }},
        {"FibCh", [] { return std::make_shared<FibChannelTool>(); }},
        {"FibExt", [] { return std::make_shared<TrendBasedFibExtensionTool>(); }},
        {"FibTZ", [] { return std::make_shared<FibTimeZoneTool>(); }},
        {"Channel", [] { return std::make_shared<ParallelChannelTool>(); }},
        {"Fork", [] { return std::make_shared<PitchforkTool>(); }},
        {"Arrow", [] { return std::make_shared<ArrowMarkerTool>(); }},
        {"Up", [] { return std::make_shared<ArrowMarkUpTool>(); }},
        {"Down", [] { return std::make_shared<ArrowMarkDownTool>(); }},
        {"Rect", [] { return std::make_shared<RectangleTool>(); }},
        {"Tri", [] { return std::make_shared<TriangleTool>(); }},
        {"Circle", [] { return std::make_shared<CircleTool>(); }},
        {"Regr", [] { return std::make_shared<RegressionTrendTool>(); }},
    };
    WidgetRig rig;
    rig.make(rig.base(300), {1400, 860});
    // A tool's requiredClicks indexes this array, so it may be at most 3; a tool that needs more
    // clicks needs more points here.
    const QPoint clicks[] = {{300, 420}, {520, 260}, {760, 520}};
    for (const auto& [name, make] : tools) {
        SCOPED_TRACE(name.toStdString());
        // Without this the count below would include the drawings of earlier tools.
        rig.drawings.clear();
        const std::shared_ptr<BaseTool> tool = make();
        rig.controller.setTool(tool);
        for (int i = 0; i < tool->requiredClicks(); ++i) {
            QTest::mouseClick(rig.chart, Qt::LeftButton, Qt::NoModifier, clicks[i]);
            rig.settle();
        }
        EXPECT_EQ(rig.drawings.objects().size(), 1);
        EXPECT_EQ(rig.controller.tool(), nullptr);
    }
}
