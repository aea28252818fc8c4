#pragma once

#include <optional>
#include <vector>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "blueprint_core/models/graph.h"
#include "blueprint_core/models/types.h"
#include "global/json.h"

namespace morvi {

// Event-source id -> the node ids it reaches, in source order.
using BlueprintEventSubscriptions = QList<QPair<QString, QStringList>>;

struct BlueprintCompileIssue
{
    BlueprintIssueSeverity severity = BlueprintIssueSeverity::error;
    QString textKey;  // the text key the message was looked up from
    QString message;
    std::optional<QString> nodeId;
    std::optional<QString> connectionId;
};

struct BlueprintExposedParameter
{
    QString nodeId;
    QString nodeName;
    QString paramKey;
    QString label;
    Json value;
    QString nodeSchemaId;
    QString type;
    Json defaultValue;
    QString description;
    QStringList options;
    Json min;  // a number of the schema's own kind, or null
    Json max;

    JsonObject toJson() const;
    // Strict on kinds: a present value of the wrong kind gives nullopt and sets error.
    static std::optional<BlueprintExposedParameter> fromJson(const JsonObject& json, QString* error = nullptr);
    bool operator==(const BlueprintExposedParameter&) const = default;
};

struct CompiledBlueprintGraph
{
    QString graphId;
    QString graphName;
    BlueprintGraphKind kind = BlueprintGraphKind::main;
    QStringList dataTopoOrder;  // implicitly shared with the blueprint's own list
    BlueprintEventSubscriptions eventSubscriptions;

    JsonObject toJson() const;
    static std::optional<CompiledBlueprintGraph> fromJson(const JsonObject& json, QString* error = nullptr);
    bool operator==(const CompiledBlueprintGraph&) const = default;
};

struct CompiledBlueprint
{
    BlueprintDocument document;
    QString entryGraphId;
    std::vector<CompiledBlueprintGraph> graphs;
    QStringList dataTopoOrder;
    BlueprintEventSubscriptions eventSubscriptions;
    QStringList riskNodeIds;
    JsonObject riskRules;  // node id -> params copy, in riskNodeIds order
    std::vector<BlueprintExposedParameter> exposedParameters;

    QStringList subscriptionsOf(const QString& sourceId) const;

    JsonObject toJson() const;
    static std::optional<CompiledBlueprint> fromJson(const JsonObject& json, QString* error = nullptr);
    bool operator==(const CompiledBlueprint&) const = default;
};

struct BlueprintCompileResult
{
    bool success = false;
    std::vector<BlueprintCompileIssue> issues;
    std::optional<CompiledBlueprint> compiled;
};

} // namespace morvi
