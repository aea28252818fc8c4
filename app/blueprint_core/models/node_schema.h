/*
 * Describes a node type as plain data: its input and output ports, its parameters with their
 * defaults and bounds, and flags for its role. The lookups by key return pointers into the
 * schema's own vectors, and the defaulted comparisons go field by field, so a changed label or a
 * different port order already makes two schemas unequal.
 */
#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "blueprint_core/models/types.h"
#include "global/json.h"

namespace morvi {

struct BlueprintPortSchema
{
    QString key;
    QString label;
    BlueprintFlowKind flowKind = BlueprintFlowKind::data;
    BlueprintValueType valueType = BlueprintValueType::any;
    bool multi = false;

    bool operator==(const BlueprintPortSchema&) const = default;
};

struct BlueprintParamSchema
{
    QString key;
    QString label;
    BlueprintParamType type = BlueprintParamType::number;
    Json defaultValue;  // integer or double as the type table gives it, a bool or a text
    QString description;
    Json min;  // null when unbounded
    Json max;
    QStringList options;

    bool operator==(const BlueprintParamSchema&) const = default;
};

// One node type. Held immutable by the catalogue.
struct BlueprintNodeSchema
{
    QString id;
    QString name;
    BlueprintNodeCategory category = BlueprintNodeCategory::tool;
    QString description;
    int version = 1;
    std::vector<BlueprintPortSchema> inputs;
    std::vector<BlueprintPortSchema> outputs;
    std::vector<BlueprintParamSchema> params;
    bool isEventSource = false;
    bool isRiskNode = false;

    // Null for an unknown key. The pointer stays good only while this schema lives and its vector
    // is not changed.
    const BlueprintPortSchema* inputByKey(const QString& key) const;
    const BlueprintPortSchema* outputByKey(const QString& key) const;
    const BlueprintParamSchema* paramByKey(const QString& key) const;

    bool operator==(const BlueprintNodeSchema&) const = default;
};

} // namespace morvi
