#pragma once

#include <stdexcept>
#include <vector>

#include <QString>

#include "blueprint_core/models/compiled.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"
#include "global/json.h"

namespace morvi {

// A replay request that cannot be read: a present value of the wrong kind, or a negative start index.
class BlueprintBacktestRequestError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

// The replay service refused or lost a replay; the text says why.
class BlueprintBacktestStateError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A replay was cancelled by its caller.
class BlueprintBacktestCancelledException : public std::exception
{
public:
    const char* what() const noexcept override { return "BlueprintBacktestCancelledException"; }
};

// What the editor hands the replay worker: the blueprint, the state before the first bar and the bar times.
struct BlueprintBacktestReplayRequest
{
    CompiledBlueprint compiled;
    JsonObject runtimeSeed;
    std::vector<qint64> timeline;
    qint64 startIndex = 0;
    qint64 replayBars = 0;
    bool emitProgress = false;
    qint64 progressChunkBars = 1;
    qint64 progressFrameDelayMs = 0;
    bool enableDebugTrace = false;
    bool enableReplayControl = false;

    // Throws BlueprintBacktestRequestError for a present value of the wrong kind (numbers must be numbers,
    // maps maps, every timeline element a number) and for a compiled blueprint that does not read.
    static BlueprintBacktestReplayRequest fromJson(const JsonObject& json);
    JsonObject toJson() const;
};

struct BlueprintBacktestReplayProgress
{
    qint64 processedBars = 0;
    qint64 totalBars = 0;
    JsonObject runtimeStateDelta;
    std::vector<BlueprintRuntimeExecuteResult> results;

    static BlueprintBacktestReplayProgress fromJson(const JsonObject& json);
    // The same, taking the delta over instead of copying it.
    static BlueprintBacktestReplayProgress fromJson(JsonObject&& json);
    JsonObject toJson() const&;
    JsonObject toJson() &&;  // the delta moved in
};

struct BlueprintBacktestReplayResponse
{
    JsonObject finalRuntimeState;
    std::vector<BlueprintRuntimeExecuteResult> results;

    static BlueprintBacktestReplayResponse fromJson(const JsonObject& json);
    JsonObject toJson() const&;
    JsonObject toJson() &&;  // the final state moved in
};

} // namespace morvi
