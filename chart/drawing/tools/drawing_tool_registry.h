#pragma once

namespace qix {

// Gives every drawing tool its factory in the tool manager; a later call puts them back over any others.
void registerDrawingTools();

} // namespace qix
