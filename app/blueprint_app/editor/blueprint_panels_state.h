#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "blueprint_core/models/graph.h"
#include "blueprint_core/services/node_catalog.h"
#include "global/json.h"

namespace morvi {

class BlueprintController;
class BlueprintRunSession;

// One node parameter as the side panels show it.
struct BlueprintProjectParameterOption
{
    QString nodeId;
    QString nodeName;
    QString nodeSchemaId;
    BlueprintParamSchema param;
    Json value;
    bool exposed = false;
    QString label;
    QString description;
    QString id() const { return nodeId + QStringLiteral("::") + param.key; }
};

// What the side panels read and set beside the graph edits: the blueprint's metadata and properties, its project
// parameters, the selection readouts, the catalogue grouped for the node panel, and the visibility and market
// scope with their labels.
class BlueprintPanelsState final
{
public:
    // The run session gives the default account a normalised document names.
    BlueprintPanelsState(BlueprintController& editor, const BlueprintRunSession& runSession);
    BlueprintPanelsState(const BlueprintPanelsState&) = delete;
    BlueprintPanelsState& operator=(const BlueprintPanelsState&) = delete;

    // ---- metadata and properties ----
    JsonObject normalizeMetadata(const JsonObject& metadata) const;
    static QString normalizeProjectMarketScope(const std::optional<QString>& value);
    QString activeBlueprintName() const;
    QString activeBlueprintVersion() const;
    QString activeBlueprintAuthor() const;
    QString activeBlueprintDescription() const;
    QString activeProjectMarketScope() const;
    void renameActiveBlueprint(const QString& name);
    void setBlueprintVersionFromRaw(const QString& raw);
    void setBlueprintAuthor(const QString& author);
    void setBlueprintDescription(const QString& description);
    void setProjectMarketScope(const QString& scope);
    static std::optional<double> tryParseUserDouble(const QString& text);
    static qint64 toInt(const Json& value, qint64 fallback = 0);

    // ---- project parameters ----
    std::vector<BlueprintProjectParameterOption> projectParameterOptions();
    std::vector<BlueprintProjectParameterOption> activeProjectParameters();
    std::vector<BlueprintProjectParameterOption> projectParametersForBlueprint(const QString& id);
    bool setProjectParameterExposed(const QString& nodeId, const QString& paramKey, bool exposed);
    bool updateProjectParameterPresentation(const QString& nodeId, const QString& paramKey, const QString& label,
                                            const QString& description);
    bool updateProjectParameterValue(const QString& nodeId, const QString& paramKey, const Json& value);
    bool updateProjectParameterValueFromRaw(const QString& nodeId, const QString& raw, const BlueprintParamSchema& param);
    static Json parseParamRawValue(const BlueprintParamSchema& param, const QString& raw);
    // A typed text as a value of the parameter's type; none when a number or integer does not read.
    static std::optional<Json> typedParamValue(const BlueprintParamSchema& param, const QString& raw);
    BlueprintDocument applyProjectParameterValuesToDocument(const BlueprintDocument& document) const;
    static JsonArray projectCustomParameterMapsFromMetadata(const JsonObject& metadata);
    // Every parameter of the document's nodes (or only those exposed as project parameters), with the label,
    // description and value the project parameter gives it.
    static std::vector<BlueprintProjectParameterOption> optionsForDocument(const BlueprintDocument& document,
                                                                           bool exposedOnly);

    // ---- side panels: selection, catalogue, visibility ----
    std::optional<BlueprintNodeInstance> selectedNode() const;
    BlueprintNodeCatalog::SchemaPtr selectedNodeSchema() const;
    QString nodeNoteOf(const QString& nodeId) const;
    std::vector<std::pair<BlueprintNodeCategory, std::vector<BlueprintNodeSchema>>> groupedNodeSchemas();
    void setNodeSearchKeyword(const QString& text);
    void setNodeCategoryFilter(const std::optional<BlueprintNodeCategory>& category);
    QString activeBlueprintVisibility() const;
    static QString normalizeBlueprintVisibility(const std::optional<QString>& value);
    static QStringList blueprintVisibilityOptions();
    static QString blueprintVisibilityLabel(const QString& value);
    void setBlueprintVisibility(const QString& value);
    static QStringList projectMarketScopes();
    static QString projectMarketScopeLabel(const QString& value);

    // ---- metadata writes the other parts share ----
    void updateActiveMetadata(const std::function<void(JsonObject&)>& mutate);
    // Writes the mutated metadata into the document and tells the lists.
    void replaceMetadata(const BlueprintDocument& document, const std::function<void(JsonObject&)>& mutate);
    // The metadata with a node parameter's new value copied into the project parameter that exposes it.
    std::optional<JsonObject> buildMetadataWithSyncedProjectParameterValue(const BlueprintDocument& document,
                                                                           const BlueprintNodeInstance& node,
                                                                           const QString& key, const Json& value) const;

private:
    // metadata
    void replaceActiveCustomParameters(const JsonArray& entries, const BlueprintDocument& document,
                                       bool syncNodeParams);

    BlueprintController& m_editor;
    const BlueprintRunSession& m_run;
    BlueprintNodeCatalog& m_catalog;
};

} // namespace morvi
