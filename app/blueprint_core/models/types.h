#pragma once

#include <optional>

#include <QString>

namespace morvi {

// Enumerations of the blueprint model. Stored by member name, read back by exact comparison.
enum class BlueprintGraphKind { main };
enum class BlueprintFlowKind { data, event, ui };
enum class BlueprintParamType { number, integer, boolType, text, select };
enum class BlueprintNodeCategory { market, indicator, chart, signal, logic, risk, order, function, tool, state, event };
// An informational issue neither blocks a run nor warns: it is logged at INFO.
enum class BlueprintIssueSeverity { error, warning, info };
enum class BlueprintValueType {
    any,
    voidType,
    number,
    integer,
    doubleType,
    boolType,
    text,
    symbol,
    timeframe,
    timestamp,
    seriesNumber,
    ohlcvSeries,
    chartVisualRef,
    chartPlotRef,
    chartHLineRef,
    price,
    orderIntent,
    orderUpdate,
    position,
    balance,
    account,
};

QString blueprintName(BlueprintGraphKind v);
QString blueprintName(BlueprintFlowKind v);
QString blueprintName(BlueprintParamType v);
QString blueprintName(BlueprintNodeCategory v);
QString blueprintName(BlueprintIssueSeverity v);
QString blueprintName(BlueprintValueType v);

// Exact match of a stored member name; nullopt for anything else.
std::optional<BlueprintGraphKind> blueprintGraphKindByName(const QString& name);
std::optional<BlueprintFlowKind> blueprintFlowKindByName(const QString& name);
std::optional<BlueprintParamType> blueprintParamTypeByName(const QString& name);
std::optional<BlueprintNodeCategory> blueprintNodeCategoryByName(const QString& name);
std::optional<BlueprintIssueSeverity> blueprintIssueSeverityByName(const QString& name);
std::optional<BlueprintValueType> blueprintValueTypeByName(const QString& name);

// Label text keys, and labels looked up in the current language at every call.
QString blueprintLabelKey(BlueprintFlowKind v);
QString blueprintLabelKey(BlueprintValueType v);
QString blueprintLabelKey(BlueprintNodeCategory v);

struct BlueprintFlowKindLabel
{
    static QString label(BlueprintFlowKind v);
};
struct BlueprintValueTypeLabel
{
    static QString label(BlueprintValueType v);
};
struct BlueprintNodeCategoryLabel
{
    static QString label(BlueprintNodeCategory v);
};

} // namespace morvi
