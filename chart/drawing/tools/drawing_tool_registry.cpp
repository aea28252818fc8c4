/*
 * Connects each listed tool type to the drawing object it creates, by registering one factory per
 * pair with ToolManager. A factory receives the index and price of the first point and a shared
 * mapper, and returns the new object as a DrawingObjectPtr. A new tool of this kind needs its own
 * line in the list.
 */
#include "drawing/tools/drawing_tool_registry.h"

#include "drawing/drawing_tools.h"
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

namespace qix {

namespace {

// Object must be constructible from index, price and mapper, or the line does not compile. The
// lambda captures nothing, so a factory holds no state between calls.
template<typename Tool, typename Object>
void add()
{
    ToolManager::registerFactory<Tool>([](double index, double price, std::shared_ptr<const ChartCoordinateMapper> mapper) {
        // The explicit conversion gives every factory the same return type, whatever Object is.
        return DrawingObjectPtr(std::make_shared<Object>(index, price, std::move(mapper)));
    });
}

} // namespace

void registerDrawingTools()
{
    {
        using namespace drawing;
        add<LineTool, LineObject>();
        add<HorizontalLineTool, HorizontalLineObject>();
        add<HorizontalRayTool, HorizontalRayObject>();
        add<VerticalLineTool, VerticalLineObject>();
        add<CrossLineTool, CrossLineObject>();
        add<RayLineTool, RayLineObject>();
        add<ExtendedLineTool, ExtendedLineObject>();
        add<TrendAngleTool, TrendAngleObject>();
        add<FibRetracementTool, FibRetracementObject>();
        add<FibChannelTool, FibChannelObject>();
        add<TrendBasedFibExtensionTool, TrendBasedFibExtensionObject>();
        add<FibTimeZoneTool, FibTimeZoneObject>();
        add<ParallelChannelTool, ParallelChannelObject>();
        add<PitchforkTool, PitchforkObject>();
        add<BrushTool, BrushObject>();
        add<HighlighterTool, HighlighterObject>();
        add<ArrowMarkerTool, ArrowMarkerObject>();
        // The up and down arrows need separate classes here, since their shared base takes a
        // direction as its first argument, which the factory has no way to pass.
        add<ArrowMarkUpTool, ArrowMarkUpObject>();
        add<ArrowMarkDownTool, ArrowMarkDownObject>();
        add<RectangleTool, RectangleObject>();
        add<TriangleTool, TriangleObject>();
        add<CircleTool, CircleObject>();
        add<MeasureTool, MeasureObject>();
        add<TextTool, TextObject>();
        add<PriceNoteTool, PriceNoteObject>();
        add<NoteTool, NoteObject>();
        add<RegressionTrendTool, RegressionTrendObject>();
    }
}

} // namespace qix
