#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "blueprint_core/models/graph.h"

namespace morvi {

// The boards with the node ids appended to the board of that id; nothing when nothing was appended.
std::optional<std::vector<BlueprintCanvasGroup>> appendNodeIdsToCanvasGroup(const QString& groupId,
                                                                            const std::vector<BlueprintCanvasGroup>& groups,
                                                                            const QStringList& nodeIds);

} // namespace morvi
