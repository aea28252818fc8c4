#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "blueprint_core/models/compiled.h"
#include "blueprint_core/services/node_catalog.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_interfaces.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"

namespace morvi {

namespace blueprint_runtime {
struct PreparedContext;
}

// Runs one evaluation pass of a compiled blueprint over a runtime state in the mode "live",
// "paper" or "backtest" (any other mode follows the paper rules). Thread-agnostic: a backtest
// worker runs its own instance. Keeps a cache of the 8 newest prepared blueprints, keyed by
// the identity of the compiled blueprint object.
class BlueprintRuntimeService
{
public:
    struct Options
    {
        BlueprintNodeCatalog* catalog = nullptr;  // this thread's catalogue when not given
        std::shared_ptr<BlueprintRuntimeGateway> gateway;
        std::shared_ptr<BlueprintRuntimeIndicatorRegistry> indicators;
        std::shared_ptr<BlueprintRuntimeChartOutputs> chart;
        // A traced pass keeps the traces of the evaluations this accepts (all when it is empty): a caller that
        // reads a few is spared making the others.
        std::function<bool(const BlueprintNodeSchema& schema, const char* phase)> keepTrace;
        // A traced pass that no event source triggers keeps no traces.
        bool traceTriggeredOnly = false;
    };

    BlueprintRuntimeService();
    explicit BlueprintRuntimeService(Options options);
    ~BlueprintRuntimeService();
    BlueprintRuntimeService(const BlueprintRuntimeService&) = delete;
    BlueprintRuntimeService& operator=(const BlueprintRuntimeService&) = delete;

    // Fails (throws out of the task) when a node evaluation or the gateway fails; the caller's
    // state is then left as it was.
    QCoro::Task<BlueprintRuntimeExecuteResult> executeOnce(std::shared_ptr<const CompiledBlueprint> compiled,
                                                           bool trace, QString runtimeMode, BlueprintRuntimeState state,
                                                           std::optional<qint64> nowMs = {});
    // A backtest pass without suspending (a backtest fetches nothing).
    BlueprintRuntimeExecuteResult executeBacktestPass(const std::shared_ptr<const CompiledBlueprint>& compiled, bool trace,
                                                      const BlueprintRuntimeState& state, std::optional<qint64> nowMs = {});
    // The same with a state given up by the caller: values no one else holds (a growing chart scene) are written
    // in place instead of copied on the pass's first write.
    BlueprintRuntimeExecuteResult executeBacktestPass(const std::shared_ptr<const CompiledBlueprint>& compiled, bool trace,
                                                      BlueprintRuntimeState&& state, std::optional<qint64> nowMs = {});

    // The prepared form of a compiled blueprint (from the cache) and the options this service
    // runs with; the backtest runner reads them to decide whether its fast path applies.
    std::shared_ptr<const blueprint_runtime::PreparedContext> prepare(const std::shared_ptr<const CompiledBlueprint>& compiled);
    const Options& options() const;

    int preparedContextCount() const;
    int preparedContextBuildCount() const;  // contexts built since construction

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace morvi
