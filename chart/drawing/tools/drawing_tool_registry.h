#pragma once

namespace qix {

// Gives every drawing tool its factory in the tool manager. Safe to call more than once.
void registerDrawingTools();

} // namespace qix
