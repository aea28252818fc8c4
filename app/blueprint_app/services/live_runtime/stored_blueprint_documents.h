#pragma once

#include <vector>

#include <QString>

#include "blueprint_core/models/graph.h"

namespace morvi {

// The blueprint documents stored under the "blueprint" folder (its subfolders included, the mount logs left
// out), in path order; unreadable files are skipped with a debug line. Documents may share an id.
std::vector<BlueprintDocument> loadStoredBlueprintDocuments(const QString& blueprintFolder);

} // namespace morvi
