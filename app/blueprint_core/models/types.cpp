/*
 * Converts the blueprint enumerations to their stored names and back, and builds the translation
 * keys of their labels. Both directions run through the arrays below: an enumerator's integer
 * value is its index, so writing is an array access, and reading is a linear search whose index is
 * cast back to the enumerator. A label takes two steps, from enumerator to key and from key to
 * lookUpText, with nothing kept in between. The arrays are constant, so the functions here share
 * no mutable state.
 */
#include "blueprint_core/models/types.h"

#include <array>
#include <iterator>

#include "common/i18n/translation.h"

namespace morvi {

namespace {

// Each array follows the declaration order of its enum in types.h. Inserting or moving an
// enumerator without the same change here shifts the names after it, and the compiler does not
// notice: a list shorter than the stated size is filled up with null pointers.
constexpr std::array<const char*, 1> kGraphKinds{"main"};
constexpr std::array<const char*, 3> kFlowKinds{"data", "event", "ui"};
constexpr std::array<const char*, 5> kParamTypes{"number", "integer", "boolType", "text", "select"};
constexpr std::array<const char*, 11> kCategories{"market", "indicator", "chart", "signal", "logic", "risk",
                                                  "order", "function", "tool", "state", "event"};
constexpr std::array<const char*, 3> kSeverities{"error", "warning", "info"};
constexpr std::array<const char*, 21> kValueTypes{
    "any", "voidType", "number", "integer", "doubleType", "boolType", "text",
    "symbol", "timeframe", "timestamp", "seriesNumber", "ohlcvSeries", "chartVisualRef", "chartPlotRef",
    "chartHLineRef", "price", "orderIntent", "orderUpdate", "position", "balance", "account"};
// Parallel to kValueTypes and used for label keys alone: index 1 is stored as "voidType" but gives
// the key blueprint_value_type_void_label.
constexpr std::array<const char*, 21> kValueTypeShort{
    "any", "void", "number", "integer", "double", "bool", "text",
    "symbol", "timeframe", "timestamp", "series_number", "ohlcv_series", "chart_visual_ref", "chart_plot_ref",
    "chart_hline_ref", "price", "order_intent", "order_update", "position", "balance", "account"};

// The index found is cast straight to E: "event" stands at index 1 of kFlowKinds and so becomes
// BlueprintFlowKind::event. The comparison respects case, so "Event" gives nullopt.
template <typename E, std::size_t N>
std::optional<E> byName(const std::array<const char*, N>& names, const QString& name)
{
    for (std::size_t i = 0; i < N; ++i)
        if (name == QLatin1String(names[i]))
            return E(i);
    return std::nullopt;
}

} // namespace

// There is no range check in these functions: v has to be a declared enumerator, as any other
// number cast to the enum would index past the array.
QString blueprintName(BlueprintGraphKind v) { return QString::fromLatin1(kGraphKinds[std::size_t(v)]); }
QString blueprintName(BlueprintFlowKind v) { return QString::fromLatin1(kFlowKinds[std::size_t(v)]); }
QString blueprintName(BlueprintParamType v) { return QString::fromLatin1(kParamTypes[std::size_t(v)]); }
QString blueprintName(BlueprintNodeCategory v) { return QString::fromLatin1(kCategories[std::size_t(v)]); }
QString blueprintName(BlueprintIssueSeverity v) { return QString::fromLatin1(kSeverities[std::size_t(v)]); }
QString blueprintName(BlueprintValueType v) { return QString::fromLatin1(kValueTypes[std::size_t(v)]); }

std::optional<BlueprintGraphKind> blueprintGraphKindByName(const QString& n) { return byName<BlueprintGraphKind>(kGraphKinds, n); }
std::optional<BlueprintFlowKind> blueprintFlowKindByName(const QString& n) { return byName<BlueprintFlowKind>(kFlowKinds, n); }
std::optional<BlueprintParamType> blueprintParamTypeByName(const QString& n) { return byName<BlueprintParamType>(kParamTypes, n); }
std::optional<BlueprintNodeCategory> blueprintNodeCategoryByName(const QString& n) { return byName<BlueprintNodeCategory>(kCategories, n); }
std::optional<BlueprintIssueSeverity> blueprintIssueSeverityByName(const QString& n) { return byName<BlueprintIssueSeverity>(kSeverities, n); }
std::optional<BlueprintValueType> blueprintValueTypeByName(const QString& n) { return byName<BlueprintValueType>(kValueTypes, n); }

QString blueprintLabelKey(BlueprintFlowKind v)
{
    return QStringLiteral("blueprint_flow_kind_%1_label").arg(blueprintName(v));
}

QString blueprintLabelKey(BlueprintValueType v)
{
    return QStringLiteral("blueprint_value_type_%1_label").arg(QLatin1String(kValueTypeShort[std::size_t(v)]));
}

QString blueprintLabelKey(BlueprintNodeCategory v)
{
    return QStringLiteral("blueprint_node_category_%1_label").arg(blueprintName(v));
}

QString BlueprintFlowKindLabel::label(BlueprintFlowKind v) { return lookUpText(blueprintLabelKey(v)); }
QString BlueprintValueTypeLabel::label(BlueprintValueType v) { return lookUpText(blueprintLabelKey(v)); }
QString BlueprintNodeCategoryLabel::label(BlueprintNodeCategory v) { return lookUpText(blueprintLabelKey(v)); }

} // namespace morvi
