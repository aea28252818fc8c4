/*
 * Carries the property panel's reads and edits to the blueprint editor controller. The methods
 * that need that controller look it up again through editor() when they are called, directly or by
 * way of selectedNode, so nothing here has to follow its lifetime. When it is not there, reads
 * give an empty or default value and edits do nothing, which lets the panel draw itself in either
 * case. The selection is kept in the editor's state; the active tab is the one value that lives in
 * this class.
 */
#include "pages/blueprint/panels/property_panel_controller.h"

#include "global/service_registry.h"

namespace morvi {

// May return null, so callers test the pointer before use and do not keep it between calls.
BlueprintController* PropertyPanelController::editor()
{
    return tryFind<BlueprintController>();
}

// Skips an unchanged tab, so listeners of activeTabRx, among them the page's refresh, are not
// woken without need.
void PropertyPanelController::switchBottomTab(BlueprintPropertyPanelTab tab)
{
    if (activeTabRx.value() != tab)
        activeTabRx.set(tab);
}

std::optional<BlueprintNodeInstance> PropertyPanelController::selectedNode() const
{
    auto* e = editor();
    return e ? e->selectedNode() : std::nullopt;
}

BlueprintNodeCatalog::SchemaPtr PropertyPanelController::selectedSchema() const
{
    auto* e = editor();
    return e ? e->selectedNodeSchema() : nullptr;
}

// Works in two steps, since the state holds just an id that is then looked up. An id can be set
// only if the editor was found, so e needs no second test.
std::optional<BlueprintConnection> PropertyPanelController::selectedConnection() const
{
    auto* e = editor();
    const auto id = e ? e->state.selectedConnectionId.value() : std::nullopt;
    return id ? e->connectionById(*id) : std::nullopt;
}

std::optional<BlueprintCanvasGroup> PropertyPanelController::selectedCanvasGroup() const
{
    auto* e = editor();
    const auto id = e ? e->state.selectedCanvasGroupId.value() : std::nullopt;
    return id ? e->canvasGroupById(*id) : std::nullopt;
}

// editor() is used unchecked here, because the node can have come only from an editor that was
// found just before.
std::vector<BlueprintConnection> PropertyPanelController::selectedNodeConnections() const
{
    const auto node = selectedNode();
    return node ? editor()->connectionsOfNode(node->id()) : std::vector<BlueprintConnection>{};
}

BlueprintNodeCatalog::SchemaPtr PropertyPanelController::schemaByNodeId(const QString& nodeId) const
{
    auto* e = editor();
    return e ? e->schemaByNodeId(nodeId) : nullptr;
}

void PropertyPanelController::selectConnection(const QString& id)
{
    if (auto* e = editor())
        e->selectConnection(id);
}

void PropertyPanelController::removeConnection(const QString& id)
{
    if (auto* e = editor())
        e->removeConnection(id);
}

QString PropertyPanelController::nodeNoteOf(const QString& nodeId) const
{
    auto* e = editor();
    return e ? e->nodeNoteOf(nodeId) : QString();
}

void PropertyPanelController::setNodeNote(const QString& nodeId, const QString& text)
{
    if (auto* e = editor())
        (void)e->updateNodeNote(nodeId, text);
}

// Works on the editor's own selection through removeSelectedNodes rather than on the id of the
// node that the panel shows.
void PropertyPanelController::removeSelectedNode()
{
    if (auto* e = editor())
        e->removeSelectedNodes();
}

void PropertyPanelController::removeSelectedCanvasGroup()
{
    auto* e = editor();
    if (const auto id = e ? e->state.selectedCanvasGroupId.value() : std::nullopt)
        e->removeCanvasGroup(*id);
}

// nullopt marks a field that the caller does not edit: the page sends a new title without a colour
// and a new colour without a title.
void PropertyPanelController::updateCanvasGroup(const QString& id, std::optional<QString> title,
                                                std::optional<QString> color)
{
    auto* e = editor();
    if (!e)
        return;
    BlueprintCanvasGroupUpdate u;
    u.title = std::move(title);
    u.color = std::move(color);
    (void)e->updateCanvasGroup(id, u);
}

// The target is the node selected when the call arrives; without one the text is dropped. The text
// goes on raw, together with the schema of its parameter.
void PropertyPanelController::updateParam(const BlueprintParamSchema& param, const QString& text)
{
    if (const auto node = selectedNode())
        (void)editor()->updateNodeParamFromRaw(node->id(), text, param);
}

// The caller names the node, so the edit does not depend on the selection. The key comes before
// the node id; both are strings, so a swap would still compile.
void PropertyPanelController::updateNodeParamValue(const QString& key, const QString& nodeId, const Json& value)
{
    if (auto* e = editor())
        (void)e->updateNodeParamValue(key, nodeId, value);
}

void PropertyPanelController::addMathExpressionVariable(const QString& nodeId)
{
    if (auto* e = editor())
        (void)e->addMathExpressionVariable(nodeId);
}

void PropertyPanelController::removeMathExpressionVariable(const QString& key, const QString& nodeId)
{
    if (auto* e = editor())
        (void)e->removeMathExpressionVariable(key, nodeId);
}

void PropertyPanelController::addChartTableItem(const QString& nodeId)
{
    if (auto* e = editor())
        (void)e->addChartTableItem(nodeId);
}

void PropertyPanelController::removeChartTableItem(const QString& key, const QString& nodeId)
{
    if (auto* e = editor())
        (void)e->removeChartTableItem(key, nodeId);
}

QString PropertyPanelController::name() const
{
    auto* e = editor();
    return e ? e->activeBlueprintName() : QString();
}

// Without an editor the text is 0.1.0 rather than empty.
QString PropertyPanelController::versionText() const
{
    auto* e = editor();
    return e ? e->activeBlueprintVersion() : QStringLiteral("0.1.0");
}

QString PropertyPanelController::author() const
{
    auto* e = editor();
    return e ? e->activeBlueprintAuthor() : QString();
}

QString PropertyPanelController::description() const
{
    auto* e = editor();
    return e ? e->activeBlueprintDescription() : QString();
}

QString PropertyPanelController::blueprintVisibility() const
{
    auto* e = editor();
    return e ? e->activeBlueprintVisibility() : QStringLiteral("public");
}

// Comes from a static function, so the list is available without an editor.
QStringList PropertyPanelController::blueprintVisibilityOptions() const
{
    return BlueprintController::blueprintVisibilityOptions();
}

QString PropertyPanelController::blueprintVisibilityLabel(const QString& value) const
{
    return BlueprintController::blueprintVisibilityLabel(value);
}

QString PropertyPanelController::projectMarketScope() const
{
    auto* e = editor();
    return e ? e->activeProjectMarketScope() : QStringLiteral("all");
}

QStringList PropertyPanelController::projectMarketScopes() const
{
    return BlueprintController::projectMarketScopes();
}

QString PropertyPanelController::projectMarketScopeLabel(const QString& value) const
{
    return BlueprintController::projectMarketScopeLabel(value);
}

std::vector<BlueprintProjectParameterOption> PropertyPanelController::activeProjectParameters() const
{
    auto* e = editor();
    return e ? e->activeProjectParameters() : std::vector<BlueprintProjectParameterOption>{};
}

std::vector<BlueprintProjectParameterOption> PropertyPanelController::projectParameterOptions() const
{
    auto* e = editor();
    return e ? e->projectParameterOptions() : std::vector<BlueprintProjectParameterOption>{};
}

void PropertyPanelController::setName(const QString& text)
{
    if (auto* e = editor())
        e->renameActiveBlueprint(text);
}

void PropertyPanelController::setBlueprintVersionFromRaw(const QString& text)
{
    if (auto* e = editor())
        e->setBlueprintVersionFromRaw(text);
}

void PropertyPanelController::setAuthor(const QString& text)
{
    if (auto* e = editor())
        e->setBlueprintAuthor(text);
}

void PropertyPanelController::setDescription(const QString& text)
{
    if (auto* e = editor())
        e->setBlueprintDescription(text);
}

void PropertyPanelController::setBlueprintVisibility(const QString& value)
{
    if (auto* e = editor())
        e->setBlueprintVisibility(value);
}

void PropertyPanelController::setProjectMarketScope(const QString& value)
{
    if (auto* e = editor())
        e->setProjectMarketScope(value);
}

// Unlike updateParam this takes the node from the option, so the value reaches that node whatever
// is selected.
void PropertyPanelController::updateProjectParameterValue(const BlueprintProjectParameterOption& option, const QString& text)
{
    if (auto* e = editor())
        (void)e->updateProjectParameterValueFromRaw(option.nodeId, text, option.param);
}

// False means either that there is no editor or that the editor returned false; the caller cannot
// tell the two apart.
bool PropertyPanelController::setProjectParameterExposed(const BlueprintProjectParameterOption& option, bool exposed)
{
    auto* e = editor();
    return e && e->setProjectParameterExposed(option.nodeId, option.param.key, exposed);
}

// Reorders the arguments: description and label arrive in that order and go out as label, then
// description. Both are strings, so the compiler does not notice a swap.
bool PropertyPanelController::updateProjectParameterPresentation(const QString& description, const QString& label,
                                                                 const BlueprintProjectParameterOption& option)
{
    auto* e = editor();
    return e && e->updateProjectParameterPresentation(option.nodeId, option.param.key, label, description);
}

} // namespace morvi
