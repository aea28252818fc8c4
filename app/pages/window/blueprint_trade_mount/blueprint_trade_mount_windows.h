#pragma once

namespace morvi {

// Registers the trade-mount window's scene hooks for the resource tree and the charts: the windows the tree
// opens, the mount commands (unless another owner registered them first) and the charts' mount menu entry.
void installBlueprintTradeMountWindows();

} // namespace morvi
