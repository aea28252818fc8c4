/*
 * Turns replay requests, progress messages and final responses into JSON maps and back. Reading a
 * request is strict: a number, map or list of the wrong kind throws BlueprintBacktestRequestError.
 * Reading a state map or a result list is lenient: one of the wrong kind comes out empty. Each
 * toJson writes the keys its fromJson reads, so a key renamed on one side alone reads as missing
 * on the other. The rvalue overloads hand the state map over within its own storage instead of
 * copying it.
 */
#include "blueprint_app/services/backtest_isolate/blueprint_backtest_replay_models.h"

#include <cmath>

namespace morvi {

namespace {

// Being noreturn lets integerField end on a call to it without a return value.
[[noreturn]] void refuse(const QString& text)
{
    throw BlueprintBacktestRequestError(text.toStdString());
}

// An explicit null counts as a missing key, so it takes the caller's fallback. The pointer leads
// into json and holds only while that entry stays in place.
const Json* present(const JsonObject& json, const char* key)
{
    const Json* v = json.if_contains(key);
    return v && !v->is_null() ? v : nullptr;
}

// A present number truncated to an integer; anything else but a number is refused.
qint64 integerField(const JsonObject& json, const char* key, qint64 fallback)
{
    const Json* v = present(json, key);
    if (!v)
        return fallback;
    if (v->is_int64())
        return v->as_int64();
    if (v->is_uint64())
        return qint64(v->as_uint64());
    // Truncation goes toward zero: 2.9 gives 2 and -2.9 gives -2. NaN and the infinities fall
    // through to the refusal.
    if (v->is_double() && std::isfinite(v->as_double()))
        return qint64(std::trunc(v->as_double()));
    refuse(QStringLiteral("replay request field %1 is not a number").arg(QLatin1String(key)));
}

// Only the boolean true counts as true.
bool trueField(const JsonObject& json, const char* key)
{
    const Json* v = present(json, key);
    // Unlike a number field, a flag of another kind is not refused: 1 or "true" reads as false.
    return v && v->is_bool() && v->as_bool();
}

// Returns a reference into json, or to one shared empty map when the key is missing, so a caller
// that keeps the map must copy it.
const JsonObject& mapField(const JsonObject& json, const char* key)
{
    static const JsonObject none;
    const Json* v = present(json, key);
    if (!v)
        return none;
    if (!v->is_object())
        refuse(QStringLiteral("replay request field %1 is not a map").arg(QLatin1String(key)));
    return v->get_object();
}

// Entries that are no map or do not read are skipped, so the result can be shorter than the list
// and positions in the two need not match.
std::vector<BlueprintRuntimeExecuteResult> readResults(const JsonObject& json)
{
    std::vector<BlueprintRuntimeExecuteResult> out;
    const Json* v = present(json, "results");
    if (!v || !v->is_array())
        return out;
    for (const Json& e : v->get_array()) {
        if (!e.is_object())
            continue;
        if (auto r = BlueprintRuntimeExecuteResult::fromJson(e.get_object()))
            out.push_back(std::move(*r));
    }
    return out;
}

JsonArray writeResults(const std::vector<BlueprintRuntimeExecuteResult>& results)
{
    JsonArray out;
    out.reserve(results.size());
    for (const BlueprintRuntimeExecuteResult& r : results)
        out.emplace_back(r.toJson(r.nextRuntimeState.size() > 0));
    return out;
}

// The lenient counterpart of mapField: a value of another kind gives an empty map instead of an
// exception.
JsonObject objectOrEmpty(const JsonObject& json, const char* key)
{
    const Json* v = present(json, key);
    return v && v->is_object() ? v->get_object() : JsonObject{};
}

} // namespace

BlueprintBacktestReplayRequest BlueprintBacktestReplayRequest::fromJson(const JsonObject& json)
{
    BlueprintBacktestReplayRequest r;
    QString error;
    std::optional<CompiledBlueprint> compiled = CompiledBlueprint::fromJson(mapField(json, "compiled"), &error);
    // A missing blueprint arrives here as an empty map, so CompiledBlueprint::fromJson decides
    // whether that reads.
    if (!compiled)
        refuse(QStringLiteral("replay request blueprint does not read: %1").arg(error));
    r.compiled = std::move(*compiled);
    r.runtimeSeed = mapField(json, "runtimeSeed");
    if (const Json* t = present(json, "timeline")) {
        if (!t->is_array())
            refuse(QStringLiteral("replay request timeline is not a list"));
        r.timeline.reserve(t->get_array().size());
        // Elements convert as in integerField, except that a null is refused here: dropping it
        // would shift the bar times after it.
        for (const Json& e : t->get_array()) {
            if (e.is_int64())
                r.timeline.push_back(e.as_int64());
            else if (e.is_uint64())
                r.timeline.push_back(qint64(e.as_uint64()));
            else if (e.is_double() && std::isfinite(e.as_double()))
                r.timeline.push_back(qint64(std::trunc(e.as_double())));
            else
                refuse(QStringLiteral("replay request timeline holds a value that is not a number"));
        }
    }
    // The fallbacks repeat the struct's member defaults and must change with them. Ranges are not
    // checked here: a start index of -1 is read as -1.
    r.startIndex = integerField(json, "startIndex", 0);
    r.replayBars = integerField(json, "replayBars", 0);
    r.emitProgress = trueField(json, "emitProgress");
    r.progressChunkBars = integerField(json, "progressChunkBars", 1);
    r.progressFrameDelayMs = integerField(json, "progressFrameDelayMs", 0);
    r.enableDebugTrace = trueField(json, "enableDebugTrace");
    r.enableReplayControl = trueField(json, "enableReplayControl");
    return r;
}

JsonObject BlueprintBacktestReplayRequest::toJson() const
{
    JsonArray times;
    times.reserve(timeline.size());
    for (qint64 t : timeline)
        times.emplace_back(std::int64_t(t));
    JsonObject o;
    o["compiled"] = compiled.toJson();
    o["runtimeSeed"] = runtimeSeed;
    o["timeline"] = std::move(times);
    o["startIndex"] = std::int64_t(startIndex);
    o["replayBars"] = std::int64_t(replayBars);
    o["emitProgress"] = emitProgress;
    o["progressChunkBars"] = std::int64_t(progressChunkBars);
    o["progressFrameDelayMs"] = std::int64_t(progressFrameDelayMs);
    o["enableDebugTrace"] = enableDebugTrace;
    o["enableReplayControl"] = enableReplayControl;
    return o;
}

BlueprintBacktestReplayProgress BlueprintBacktestReplayProgress::fromJson(const JsonObject& json)
{
    BlueprintBacktestReplayProgress p;
    p.processedBars = JsonRead::integer(json, "processedBars", 0);
    p.totalBars = JsonRead::integer(json, "totalBars", 0);
    p.runtimeStateDelta = objectOrEmpty(json, "runtimeStateDelta");
    p.results = readResults(json);
    return p;
}

BlueprintBacktestReplayProgress BlueprintBacktestReplayProgress::fromJson(JsonObject&& json)
{
    // The delta stays in the memory it was made in: taken over, not copied into another.
    Json* d = json.if_contains("runtimeStateDelta");
    JsonObject delta = d && d->is_object() ? JsonObject(std::move(d->get_object())) : JsonObject();
    // Erasing the emptied entry ends the life of what d points to, so d must not be used after
    // this.
    if (d)
        eraseKey(json, "runtimeStateDelta");
    // Built in one step so that the delta is move-constructed and keeps its storage. Assigning it
    // to a default-made member would copy it whenever the two storages differ, as a Boost.JSON map
    // never changes its storage.
    return BlueprintBacktestReplayProgress{JsonRead::integer(json, "processedBars", 0),
                                           JsonRead::integer(json, "totalBars", 0), std::move(delta), readResults(json)};
}

JsonObject BlueprintBacktestReplayProgress::toJson() const&
{
    JsonObject o;
    o["processedBars"] = std::int64_t(processedBars);
    o["totalBars"] = std::int64_t(totalBars);
    o["runtimeStateDelta"] = runtimeStateDelta;
    o["results"] = writeResults(results);
    return o;
}

JsonObject BlueprintBacktestReplayProgress::toJson() &&
{
    JsonObject o(runtimeStateDelta.storage());  // where the delta lives, so it moves in whole
    o["processedBars"] = std::int64_t(processedBars);
    o["totalBars"] = std::int64_t(totalBars);
    // Leaves this object's delta moved from; the results are only read, so they stay intact.
    o["runtimeStateDelta"] = std::move(runtimeStateDelta);
    o["results"] = writeResults(results);
    return o;
}

BlueprintBacktestReplayResponse BlueprintBacktestReplayResponse::fromJson(const JsonObject& json)
{
    BlueprintBacktestReplayResponse r;
    r.finalRuntimeState = objectOrEmpty(json, "finalRuntimeState");
    r.results = readResults(json);
    return r;
}

JsonObject BlueprintBacktestReplayResponse::toJson() const&
{
    JsonObject o;
    o["finalRuntimeState"] = finalRuntimeState;
    o["results"] = writeResults(results);
    return o;
}

JsonObject BlueprintBacktestReplayResponse::toJson() &&
{
    // The outer map must share the final state's storage: between different storages the move
    // below would turn into a deep copy.
    JsonObject o(finalRuntimeState.storage());
    o["finalRuntimeState"] = std::move(finalRuntimeState);
    o["results"] = writeResults(results);
    return o;
}

} // namespace morvi
