/*
 * Declares the link between the property panel's widgets and the blueprint editor controller. The
 * page watches activeTabRx to learn of a tab change, and calls the other methods to read the
 * selection or the blueprint's settings and to pass on edits. An edit does not return the new
 * state; the page reads it afresh when the editor announces a change.
 */
#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "blueprint_app/editor/blueprint_controller.h"
#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

// The order matters: the page compares the numeric values 0 and 1 with the index of its header
// tabs.
enum class BlueprintPropertyPanelTab
{
    property,
    runtime,
};

// The property panel's controller: its tab, and the editor's reads and edits it forwards. Holds no document;
// the editor controller is looked up at each call.
class PropertyPanelController final : public Controller
{
    Q_OBJECT
public:
    PropertyPanelController() = default;

    // Change it through switchBottomTab, which skips a value that is already set.
    Rx<BlueprintPropertyPanelTab> activeTabRx{BlueprintPropertyPanelTab::property};
    BlueprintPropertyPanelTab activeTab() const { return activeTabRx.value(); }
    void switchBottomTab(BlueprintPropertyPanelTab tab);

    // nullopt when nothing is selected or no editor is registered; the getters below answer in the
    // same way with null or an empty list.
    std::optional<BlueprintNodeInstance> selectedNode() const;
    BlueprintNodeCatalog::SchemaPtr selectedSchema() const;
    std::optional<BlueprintConnection> selectedConnection() const;
    std::optional<BlueprintCanvasGroup> selectedCanvasGroup() const;
    std::vector<BlueprintConnection> selectedNodeConnections() const;
    BlueprintNodeCatalog::SchemaPtr schemaByNodeId(const QString& nodeId) const;
    void selectConnection(const QString& id);
    void removeConnection(const QString& id);
    QString nodeNoteOf(const QString& nodeId) const;
    void setNodeNote(const QString& nodeId, const QString& text);
    void removeSelectedNode();
    void removeSelectedCanvasGroup();
    void updateCanvasGroup(const QString& id, std::optional<QString> title, std::optional<QString> color);
    // Applies to the selected node, whereas updateNodeParamValue takes the id of the node.
    void updateParam(const BlueprintParamSchema& param, const QString& text);
    void updateNodeParamValue(const QString& key, const QString& nodeId, const Json& value);
    void addMathExpressionVariable(const QString& nodeId);
    void removeMathExpressionVariable(const QString& key, const QString& nodeId);
    void addChartTableItem(const QString& nodeId);
    void removeChartTableItem(const QString& key, const QString& nodeId);

    // Runtime tab.
    QString name() const;
    QString versionText() const;
    QString author() const;
    QString description() const;
    QString blueprintVisibility() const;
    QStringList blueprintVisibilityOptions() const;
    QString blueprintVisibilityLabel(const QString& value) const;
    QString projectMarketScope() const;
    QStringList projectMarketScopes() const;
    QString projectMarketScopeLabel(const QString& value) const;
    std::vector<BlueprintProjectParameterOption> activeProjectParameters() const;
    std::vector<BlueprintProjectParameterOption> projectParameterOptions() const;
    void setName(const QString& text);
    void setBlueprintVersionFromRaw(const QString& text);
    void setAuthor(const QString& text);
    void setDescription(const QString& text);
    void setBlueprintVisibility(const QString& value);
    void setProjectMarketScope(const QString& value);
    void updateProjectParameterValue(const BlueprintProjectParameterOption& option, const QString& text);
    bool setProjectParameterExposed(const BlueprintProjectParameterOption& option, bool exposed);
    // Takes the description before the label, the reverse of the order in which the metadata
    // editor reports them.
    bool updateProjectParameterPresentation(const QString& description, const QString& label,
                                            const BlueprintProjectParameterOption& option);

private:
    // Static, as it uses no member; this also lets the const getters obtain a non-const editor.
    static BlueprintController* editor();
};

} // namespace morvi
