#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "blueprint_core/services/indicators/blueprint_indicator_context.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_interfaces.h"

namespace morvi {

// The indicator nodes of the strategy engine: node schema id -> evaluator. The table is built once
// and never changes; evaluators run on the thread of the pass and keep no state of their own.
class BlueprintIndicatorRegistry final : public BlueprintRuntimeIndicatorRegistry
{
public:
    using Evaluator = JsonObject (*)(const BlueprintIndicatorContext&);

    // The output map, or nullopt when the id (matched exactly) is not an indicator of the table.
    std::optional<JsonObject> evaluateNode(const JsonObject& inputs, const QString& nodeId, const JsonObject& params,
                                           BlueprintRuntimeState& state, const QString& schemaId) override;
    bool handles(const QString& schemaId) const override;

    // The table in its order.
    static const std::vector<std::pair<QString, Evaluator>>& evaluators();
    static Evaluator find(const QString& schemaId);
};

} // namespace morvi
