/*
 * Works on a copy of the group list and returns it only if some membership changed, so a caller
 * can take an empty result as nothing to store.
 */
#include "blueprint_app/editor/canvas_group_membership_support.h"

namespace morvi {

std::optional<std::vector<BlueprintCanvasGroup>> appendNodeIdsToCanvasGroup(const QString& groupId,
                                                                            const std::vector<BlueprintCanvasGroup>& groups,
                                                                            const QStringList& nodeIds)
{
    const QString id = groupId.trimmed();
    if (groups.empty() || id.isEmpty())
        return std::nullopt;
    QStringList ids;
    for (const QString& n : nodeIds)
        if (!n.trimmed().isEmpty())
            ids << n.trimmed();
    if (ids.isEmpty())
        return std::nullopt;
    bool changed = false;
    std::vector<BlueprintCanvasGroup> out = groups;
    for (BlueprintCanvasGroup& g : out) {
        if (g.id != id)
            continue;
        // The check runs against the growing list, so "a" and " a " in one call, both trimmed to
        // "a", are appended once.
        for (const QString& n : ids)
            if (!g.nodeIds.contains(n)) {
                g.nodeIds << n;
                changed = true;
            }
    }
    if (!changed)
        return std::nullopt;
    return out;
}

} // namespace morvi
