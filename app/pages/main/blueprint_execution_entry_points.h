#pragma once

#include <memory>

namespace morvi {

// Registers the editor's execution entry points: the quick backtest and debug launches of the canvas and my
// blueprints, and the resource tree's blueprint actions and mount commands, all run by the editor's controller.
void installBlueprintExecutionEntryPoints();

class BlueprintBacktestWindowCloser;
// Closes the backtest windows through the window manager, when there is one.
std::unique_ptr<BlueprintBacktestWindowCloser> makeBacktestWindowCloser();

} // namespace morvi
