/*
 * Declares the shared pieces for building blueprint templates: a builder that gathers nodes and
 * connections, and plain structs that hold a template's texts, groups and parameters.
 * finishTemplate takes the filled builder together with the spec and returns the document. The
 * structs keep text as raw const char* pointers without copying it, so the strings must outlive
 * them, as literals do.
 */
#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "blueprint_core/models/graph.h"

namespace morvi::blueprint_templates {

// Accumulates the nodes and connections of one template build; ids "e_1" upward.
class TemplateGraphBuilder
{
public:
    void addNode(const char* id, const char* note, double x, double y, const char* schemaId, const char* paramsJson = "{}");
    void connectEvent(const char* from, const char* fromPort, const char* to);
    void connectData(const char* from, const char* fromPort, const char* to, const char* toPort);

    BlueprintNodeList nodes;
    BlueprintConnectionList connections;

private:
    void addConnection(BlueprintFlowKind kind, const char* from, const char* fromPort, const char* to, const char* toPort);
    int m_next = 1;
};

struct TemplateParameter
{
    // Eight fields of one type follow each other here, so a swapped pair in positional
    // initialisation still compiles.
    const char* label;
    const char* nodeId;
    const char* paramKey;
    const char* nodeName;
    const char* nodeSchemaId;
    const char* type;
    const char* valueJson;
    const char* description;
    const char* optionsJson = "[]";
    // Null unless set, while optionsJson defaults to the text of an empty array, so test for null
    // before reading.
    const char* minJson = nullptr;
    const char* maxJson = nullptr;
};

JsonObject gridTemplateParameter(const TemplateParameter& p);

struct TemplateGroup
{
    const char* id;
    const char* title;
    const char* color;
    QStringList nodeIds;
};

struct TemplateSpec
{
    const char* id;
    const char* documentName;
    const char* description;
    bool hasSymbol;
    std::vector<const char*> unsupportedFeatures;
    std::vector<TemplateGroup> groups;
    std::vector<TemplateParameter> parameters;
};

BlueprintDocument finishTemplate(const TemplateSpec& spec, const TemplateGraphBuilder& graph, qint64 nowMs);

BlueprintDocument buildDemoGridTradingTemplate(qint64 nowMs);
BlueprintDocument buildSimpleTrendTradingTemplate(qint64 nowMs);
BlueprintDocument buildDemoMartingaleTemplate(qint64 nowMs);
BlueprintDocument buildRangeOscillationTradingTemplate(qint64 nowMs);
BlueprintDocument buildBreakoutTradingTemplate(qint64 nowMs);

} // namespace morvi::blueprint_templates
