#pragma once

#include <optional>
#include <vector>

#include "blueprint_core/models/compiled.h"

namespace morvi {

struct BlueprintRuntimeNodePlan
{
    QString id;
    QString schemaId;
    JsonObject params;

    JsonObject toJson() const;
    static std::optional<BlueprintRuntimeNodePlan> fromJson(const JsonObject& json, QString* error = nullptr);
    bool operator==(const BlueprintRuntimeNodePlan&) const = default;
};

struct BlueprintRuntimeConnectionPlan
{
    QString id;
    QString fromNodeId;
    QString fromPortKey;
    QString toNodeId;
    QString toPortKey;
    BlueprintFlowKind flowKind = BlueprintFlowKind::data;

    JsonObject toJson() const;
    static BlueprintRuntimeConnectionPlan fromJson(const JsonObject& json);
    BlueprintConnection toConnection() const;
    bool operator==(const BlueprintRuntimeConnectionPlan&) const = default;
};

// A compiled blueprint without its editable source, with positional node ("n_") and
// connection ("e_") ids.
struct BlueprintRuntimeBundle
{
    static constexpr const char* kFormat = "qixview-blueprint-runtime-v1";

    QString blueprintId;
    QString name;
    QString version;
    qint64 updatedAtMs = 0;
    QString entryGraphId;
    JsonObject metadata;
    std::vector<BlueprintRuntimeNodePlan> nodes;
    std::vector<BlueprintRuntimeConnectionPlan> connections;
    std::vector<CompiledBlueprintGraph> graphs;
    QStringList dataTopoOrder;
    BlueprintEventSubscriptions eventSubscriptions;
    QStringList riskNodeIds;
    JsonObject riskRules;
    std::vector<BlueprintExposedParameter> exposedParameters;

    static BlueprintRuntimeBundle fromCompiled(const CompiledBlueprint& compiled);
    JsonObject toJson() const;
    // Lenient about missing keys, strict about kinds; nowMs is the fallback of "updatedAtMs".
    static std::optional<BlueprintRuntimeBundle> fromJson(const JsonObject& json, QString* error = nullptr,
                                                          std::optional<qint64> nowMs = {});
    // Parameter entries ({nodeId, paramKey, value|defaultValue} or with a "mapping") override node params and risk rules.
    CompiledBlueprint toCompiledBlueprint(const JsonArray& parameters = {}) const;

    bool operator==(const BlueprintRuntimeBundle&) const = default;
};

} // namespace morvi
