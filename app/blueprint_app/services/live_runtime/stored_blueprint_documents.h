#pragma once

#include <vector>

#include <QString>

#include "blueprint_core/models/graph.h"

namespace morvi {

// The blueprint documents stored under the "blueprint" folder, read as the workspace reads them: the strategy
// packages only, each under the id the editor lists it by (shipped templates that share an id get the one derived
// from their path). Unreadable files are skipped with a debug line.
std::vector<BlueprintDocument> loadStoredBlueprintDocuments(const QString& blueprintFolder);

} // namespace morvi
