/*
 * Describes each drawing tool as a small class of constants and links it to the code that creates
 * its drawing. The tools hold no data: their class is the key, so ToolManager takes the dynamic
 * type of a BaseTool and calls the factory stored under it. Most tools come from one macro, while
 * the two arrow marks are written out because they also choose a colour. A factory has to be
 * registered before createObject can use it.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <typeindex>

#include <QColor>
#include <QHash>

#include "drawing/drawing_object.h"

namespace qix {

// A forward declaration is enough because this header only takes the style by reference; code that
// reads its colours needs the full header.
struct QixChartStyle;

// A stateless marker naming the drawing a press creates.
class BaseTool
{
public:
    virtual ~BaseTool() = default;
    virtual int requiredClicks() const { return 2; }
    // Independent of requiredClicks: BrushTool asks for one click yet returns false here, while
    // TextTool asks for one and returns true.
    virtual bool finishesOnFirstClick() const { return false; }
    virtual double minIndexDelta() const { return 0.1; }
    virtual double defaultStrokeWidth() const { return 1.0; }
    // None: the chart style's base colour.
    virtual std::optional<QRgb> resolveDefaultColor(const QixChartStyle& chartStyle) const
    {
        Q_UNUSED(chartStyle);
        return std::nullopt;
    }
};

// A tool defined this way keeps the base resolveDefaultColor and so has no colour of its own. A
// tool that needs one has to be written out as a class.
#define QIX_DRAWING_TOOL(Name, Clicks, FirstClick, MinDelta, Width)                                                   \
    class Name : public BaseTool                                                                                       \
    {                                                                                                                  \
    public:                                                                                                            \
        int requiredClicks() const override { return Clicks; }                                                         \
        bool finishesOnFirstClick() const override { return FirstClick; }                                              \
        double minIndexDelta() const override { return MinDelta; }                                                     \
        double defaultStrokeWidth() const override { return Width; }                                                   \
    };

// Adding a line here does not register a factory; until one is registered, createObject gives the
// new tool the LineTool drawing.
QIX_DRAWING_TOOL(LineTool, 2, false, 0.1, 1)
QIX_DRAWING_TOOL(HorizontalLineTool, 1, true, 0, 1)
QIX_DRAWING_TOOL(HorizontalRayTool, 1, true, 0, 1)
QIX_DRAWING_TOOL(VerticalLineTool, 1, true, 0, 1)
QIX_DRAWING_TOOL(CrossLineTool, 1, true, 0, 1)
QIX_DRAWING_TOOL(RayLineTool, 2, false, 0.1, 1)
QIX_DRAWING_TOOL(ExtendedLineTool, 2, false, 0.1, 1)
QIX_DRAWING_TOOL(TrendAngleTool, 2, false, 0.1, 1)
QIX_DRAWING_TOOL(FibRetracementTool, 2, false, 0.1, 1)
QIX_DRAWING_TOOL(FibChannelTool, 3, false, 0.1, 1)
QIX_DRAWING_TOOL(TrendBasedFibExtensionTool, 3, false, 0.1, 1)
QIX_DRAWING_TOOL(FibTimeZoneTool, 2, false, 0.1, 1)
QIX_DRAWING_TOOL(ParallelChannelTool, 3, false, 0.1, 1)
QIX_DRAWING_TOOL(PitchforkTool, 3, false, 0.1, 1)
QIX_DRAWING_TOOL(BrushTool, 1, false, 0.1, 2)
QIX_DRAWING_TOOL(HighlighterTool, 1, false, 0.1, 1)
QIX_DRAWING_TOOL(ArrowMarkerTool, 2, false, 0.1, 1)
QIX_DRAWING_TOOL(RectangleTool, 2, false, 0.1, 1)
QIX_DRAWING_TOOL(TriangleTool, 3, false, 0.1, 1)
QIX_DRAWING_TOOL(CircleTool, 2, false, 0.1, 1)
QIX_DRAWING_TOOL(MeasureTool, 2, false, 0.1, 1)
QIX_DRAWING_TOOL(TextTool, 1, true, 0, 1)
QIX_DRAWING_TOOL(PriceNoteTool, 2, false, 0, 1)
QIX_DRAWING_TOOL(NoteTool, 2, false, 0, 1)
QIX_DRAWING_TOOL(RegressionTrendTool, 2, false, 0, 1)
QIX_DRAWING_TOOL(RemoveObjectsTool, 1, true, 0, 1)

#undef QIX_DRAWING_TOOL

class ArrowMarkUpTool : public BaseTool
{
public:
    int requiredClicks() const override { return 1; }
    bool finishesOnFirstClick() const override { return true; }
    double minIndexDelta() const override { return 0; }
    double defaultStrokeWidth() const override { return 2; }
    std::optional<QRgb> resolveDefaultColor(const QixChartStyle& chartStyle) const override;
};

// A class of its own rather than a flag on ArrowMarkUpTool, because the factory table tells tools
// apart by type alone.
class ArrowMarkDownTool : public BaseTool
{
public:
    int requiredClicks() const override { return 1; }
    bool finishesOnFirstClick() const override { return true; }
    double minIndexDelta() const override { return 0; }
    double defaultStrokeWidth() const override { return 2; }
    std::optional<QRgb> resolveDefaultColor(const QixChartStyle& chartStyle) const override;
};

using ToolPtr = std::shared_ptr<BaseTool>;

// Turns a chosen tool into a new drawing. Each drawing kind registers its factory once.
class ToolManager
{
public:
    using Factory = std::function<DrawingObjectPtr(double index, double price,
        std::shared_ptr<const ChartCoordinateMapper> mapper)>;

    // Takes the key from the class, so no tool instance is needed: registerFactory<TextTool>(f)
    // stores f under typeid(TextTool). The inner call passes two arguments and therefore picks the
    // overload below instead of recursing.
    template<typename Tool>
    static void registerFactory(Factory factory)
    {
        registerFactory(std::type_index(typeid(Tool)), std::move(factory));
    }
    // Registering the same type again replaces the earlier factory.
    static void registerFactory(std::type_index tool, Factory factory);
    // Counts only a factory of the tool's own. False does not mean createObject returns null,
    // since the LineTool fallback may still apply.
    static bool hasFactory(const BaseTool& tool);
    // The tool's drawing with every defining point at (index, price); a tool without a factory gives the line
    // drawing, and null only while no line drawing is registered either.
    static DrawingObjectPtr createObject(std::shared_ptr<const ChartCoordinateMapper> mapper, const BaseTool& tool,
        double index, double price);

private:
    static QHash<std::type_index, Factory>& mapping();
};

} // namespace qix
