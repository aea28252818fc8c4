/*
 * Finds the factory for a tool by its runtime type in one table shared by the whole process, and
 * supplies the style colours of the two arrow marks. Registration fills the table that
 * createObject later reads.
 */
#include "drawing/drawing_tools.h"

#include "core/qix_chart_style.h"

namespace qix {

std::optional<QRgb> ArrowMarkUpTool::resolveDefaultColor(const QixChartStyle& chartStyle) const
{
    return chartStyle.upColor;
}

std::optional<QRgb> ArrowMarkDownTool::resolveDefaultColor(const QixChartStyle& chartStyle) const
{
    return chartStyle.downColor;
}

QHash<std::type_index, ToolManager::Factory>& ToolManager::mapping()
{
    // Built on the first call, so a factory registered during another source file's static
    // initialisation still finds a live table.
    static QHash<std::type_index, Factory> map;
    return map;
}

void ToolManager::registerFactory(std::type_index tool, Factory factory)
{
    mapping().insert(tool, std::move(factory));
}

bool ToolManager::hasFactory(const BaseTool& tool)
{
    return mapping().contains(std::type_index(typeid(tool)));
}

DrawingObjectPtr ToolManager::createObject(std::shared_ptr<const ChartCoordinateMapper> mapper, const BaseTool& tool,
    double index, double price)
{
    // The match is on the exact dynamic type: a class derived from a tool does not pick up its
    // parent's factory.
    auto it = mapping().constFind(std::type_index(typeid(tool)));
    if (it == mapping().constEnd())
        it = mapping().constFind(std::type_index(typeid(LineTool)));
    if (it == mapping().constEnd())
        return nullptr;
    return (*it)(index, price, std::move(mapper));
}

} // namespace qix
