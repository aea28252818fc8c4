// What the side panels read and set beside the graph edits: the selection, the catalogue grouped for the node
// panel, and the blueprint's visibility and market scope with their labels.
#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "common/i18n/translation.h"

namespace morvi {

using blueprint_editor::jstr;
using blueprint_editor::lit;
using blueprint_editor::metaText;

// Looks the id up at call time, so a selection whose node is gone reads as no selection.
std::optional<BlueprintNodeInstance> BlueprintController::selectedNode() const
{
    const auto id = state.selectedNodeId.value();
    return id ? nodeById(*id) : std::nullopt;
}

BlueprintNodeCatalog::SchemaPtr BlueprintController::selectedNodeSchema() const
{
    const auto node = selectedNode();
    return node ? m_catalog.schemaForNode(*node) : nullptr;
}

QString BlueprintController::nodeNoteOf(const QString& nodeId) const
{
    const auto node = nodeById(nodeId);
    return node ? node->note() : QString();
}

// Groups appear in the order their category is first met, and schemas keep their filtered order
// inside a group. Schemas A1, B1, A2 give A:[A1, A2], then B:[B1].
std::vector<std::pair<BlueprintNodeCategory, std::vector<BlueprintNodeSchema>>> BlueprintController::groupedNodeSchemas()
{
    std::vector<std::pair<BlueprintNodeCategory, std::vector<BlueprintNodeSchema>>> out;
    for (BlueprintNodeSchema& s : filteredNodeSchemas()) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& g) { return g.first == s.category; });
        if (it == out.end()) {
            out.emplace_back(s.category, std::vector<BlueprintNodeSchema>{});
            // emplace_back may reallocate the vector and invalidate the iterator, so it is taken
            // again from the new end.
            it = std::prev(out.end());
        }
        it->second.push_back(std::move(s));
    }
    return out;
}

void BlueprintController::setNodeSearchKeyword(const QString& text)
{
    state.nodeSearchKeyword.set(text);
}

void BlueprintController::setNodeCategoryFilter(const std::optional<BlueprintNodeCategory>& category)
{
    state.nodeCategoryFilter.set(category);
}

// Only "protected", in whatever case or padding, counts as protected. Absent, empty or unknown
// text becomes public.
QString BlueprintController::normalizeBlueprintVisibility(const std::optional<QString>& value)
{
    return value.value_or(QString()).trimmed().toLower() == lit("protected") ? lit("protected") : lit("public");
}

QString BlueprintController::activeBlueprintVisibility() const
{
    const auto d = activeBlueprint();
    return normalizeBlueprintVisibility(d ? metaText(d->metadata(), "visibility") : std::nullopt);
}

QStringList BlueprintController::blueprintVisibilityOptions()
{
    return {lit("public"), lit("protected")};
}

QString BlueprintController::blueprintVisibilityLabel(const QString& value)
{
    return lookUpText(normalizeBlueprintVisibility(value) == lit("protected") ? lit("blueprint_visibility_protected")
                                                                               : lit("blueprint_visibility_public"));
}

void BlueprintController::setBlueprintVisibility(const QString& value)
{
    const QString normalized = normalizeBlueprintVisibility(value);
    // Compared after normalizing, so setting an unknown word on a public blueprint changes
    // nothing.
    if (!activeBlueprint() || normalized == activeBlueprintVisibility())
        return;
    // The package type and source flag are written with the same values for both visibilities, so
    // protecting a blueprint doesn't alter them.
    updateActiveMetadata([&](JsonObject& m) {
        m["visibility"] = jstr(normalized);
        m["packageType"] = jstr(lit("source"));
        m["sourceAvailable"] = true;
    });
}

QStringList BlueprintController::projectMarketScopes()
{
    return {lit("all"), lit("spot"), lit("futures")};
}

// The value is normalized first, and whatever is neither spot nor futures after that takes the
// label for all markets.
QString BlueprintController::projectMarketScopeLabel(const QString& value)
{
    const QString scope = normalizeProjectMarketScope(value);
    if (scope == lit("spot"))
        return lookUpText(lit("spot_label"));
    if (scope == lit("futures"))
        return lookUpText(lit("futures_label"));
    return lookUpText(lit("all_label"));
}

} // namespace morvi
