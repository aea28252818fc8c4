#pragma once

namespace morvi {

// Registers the editor's execution entry points: the quick backtest and debug launches of the canvas and my
// blueprints, and the mount commands of the resource tree, all run by the editor's controller.
void installBlueprintExecutionEntryPoints();

} // namespace morvi
