/*
 * Builds the debug frames of a replay and implements the list that holds them. appendFrames turns
 * pass results into frames, attaches a compact snapshot of the runtime state and hands them to
 * BlueprintBacktestDebugFrameList::changed, which returns a new list and leaves the contents of
 * the old one as they were. Lists may share one vector of frame pointers, each seeing only its own
 * range from m_begin to m_end. That is why slots inside the vector must not be overwritten or
 * removed once a list refers to them.
 */
#include "blueprint_app/execution/backtest_debug_frames.h"

#include "blueprint_app/execution/backtest_runtime_figures.h"

namespace morvi::backtest_debug_frames {

namespace {

// Plain values count as 0, so the size limit in buildRuntimeSnapshot never drops them.
std::size_t collectionSize(const Json& v)
{
    if (v.is_array())
        return v.get_array().size();
    if (v.is_object())
        return v.get_object().size();
    return 0;
}

} // namespace

bool isDebugVariableKey(std::string_view key)
{
    for (std::string_view p : {"var.", "state.", "counter.", "gate.", "signal.", "event.", "risk."})
        if (key.starts_with(p))
            return true;
    return false;
}

// Recursive copy that limits size at every level: a list of 17 elements becomes the text
// "[list:17]", while a list of 16 is kept and its elements are compacted in turn.
Json compactDebugValue(const Json& value)
{
    if (value.is_null() || value.is_number() || value.is_bool() || value.is_string())
        return value;
    if (value.is_array()) {
        const JsonArray& a = value.get_array();
        if (a.size() > 16)
            return Json(("[list:" + std::to_string(a.size()) + "]").c_str());
        JsonArray out;
        out.reserve(a.size());
        for (const Json& e : a)
            out.push_back(compactDebugValue(e));
        return out;
    }
    // Plain values and arrays have returned by now, so what remains is an object.
    const JsonObject& o = value.get_object();
    if (o.size() > 16)
        return Json(("[map:" + std::to_string(o.size()) + "]").c_str());
    JsonObject out;
    for (const auto& kv : o)
        out[kv.key()] = compactDebugValue(kv.value());
    return out;
}

JsonObject buildChartDebugSummary(const JsonObject& state, const replay_progress::SceneListColumns* columns)
{
    JsonObject out;
    const Json* scene = state.if_contains("chart.visual.scene");
    // The same three keys are written with or without a scene, so a reader can rely on them.
    if (!scene || !scene->is_object()) {
        out["hasScene"] = false;
        out["layerCount"] = 0;
        out["nodeCount"] = 0;
        return out;
    }
    std::int64_t layers = 0;
    std::int64_t nodes = 0;
    if (const Json* l = scene->get_object().if_contains("layers"); l && l->is_array()) {
        layers = std::int64_t(l->get_array().size());
        // Node counts go through SceneListView because a layer's list may be a mark that stands
        // for columns rather than a plain array.
        for (const Json& layer : l->get_array())
            nodes += std::int64_t(replay_progress::SceneListView::of(layer, "nodes", columns).size());
    }
    out["hasScene"] = true;
    out["layerCount"] = layers;
    out["nodeCount"] = nodes;
    return out;
}

JsonObject buildRuntimeSnapshot(const JsonObject& state, const replay_progress::SceneListColumns* columns)
{
    using backtest_figures::toDouble;
    JsonObject out;
    const Json* index = state.if_contains("backtest.index");
    const qint64 rawIndex = index ? qint64(toDouble(index, -1)) : -1;
    const qint64 start = qint64(toDouble(state.if_contains("backtest.startIndex"), 0));
    // Counted from the start index: index 12 with start 5 gives 7, and an index before the start
    // gives 0. A missing index stays -1. The time lookup below takes the raw index instead.
    out["barIndex"] = rawIndex < 0 ? std::int64_t(-1) : std::int64_t(std::max<qint64>(rawIndex - start, 0));
    const Json* primary = state.if_contains("backtest.primarySymbol");
    const QString symbol = primary ? JsonRead::asStr(*primary).trimmed().toUpper() : QString();
    out["timeMs"] = std::int64_t(backtest_figures::timeMsForSymbol(state, symbol, rawIndex));
    out["primarySymbol"] = symbol.toStdString();
    out["currentPrice"] = symbol.isEmpty() ? 0.0 : backtest_figures::currentPriceForSymbol(state, symbol);
    JsonObject stats;
    for (const char* k : {"realizedPnl", "unrealizedPnl", "totalFees", "equity", "maxDrawdownPct", "winTrades", "lossTrades"})
        stats[k] = toDouble(state.if_contains(std::string("stats.") + k), 0);
    out["stats"] = std::move(stats);
    JsonObject positions;
    JsonObject variables;
    for (const auto& kv : state) {
        const bool position = kv.key().starts_with("position.");
        if (!position && !isDebugVariableKey(kv.key()))
            continue;
        // Two limits work together: collections above 32 entries are left out, those of 17 to 32
        // appear as a size text, and smaller ones are copied.
        if (collectionSize(kv.value()) > 32)
            continue;
        (position ? positions : variables)[kv.key()] = compactDebugValue(kv.value());
    }
    out["positions"] = std::move(positions);
    out["variables"] = std::move(variables);
    out["chart"] = buildChartDebugSummary(state, columns);
    return out;
}

BlueprintBacktestDebugFrameList appendFrames(const BlueprintBacktestDebugFrameList& frames,
                                             std::vector<BlueprintRuntimeExecuteResult> results, const JsonObject& state,
                                             const replay_progress::SceneListColumns* columns)
{
    std::vector<BlueprintBacktestDebugFrameList::FramePtr> added;
    // Becomes 1 when the first new frame replaces the last frame of the old list.
    std::size_t dropLast = 0;
    // Filled by the first result that becomes a frame, so a batch with nothing to show never pays
    // for walking the state.
    std::optional<JsonObject> snapshot;
    for (BlueprintRuntimeExecuteResult& r : results) {
        if (r.nodeTraces.empty() && r.orderIntents.empty() && r.diagnostics.empty())
            continue;
        auto f = std::make_shared<BlueprintBacktestDebugFrame>();
        // One snapshot of the state after the batch, shared by every frame of it.
        if (!snapshot)
            snapshot = buildRuntimeSnapshot(state, columns);
        f->runtimeSnapshot = *snapshot;
        // The fallback is the state's raw index, not the snapshot's barIndex, which is counted
        // from the start index.
        f->barIndex = r.barIndex >= 0 ? r.barIndex : qint64(backtest_figures::toDouble(state.if_contains("backtest.index"), -1));
        f->timeMs = r.timeMs >= 1 ? r.timeMs : qint64(f->runtimeSnapshot.at("timeMs").as_int64());
        f->nodeTraces = std::move(r.nodeTraces);
        f->orderIntents = std::move(r.orderIntents);
        f->diagnostics = std::move(r.diagnostics);
        // The frame to compare with is the newest one of this batch or, before there is one, the
        // last of the old list.
        const BlueprintBacktestDebugFrame* last = !added.empty() ? added.back().get()
            : frames.empty()                                     ? nullptr
                                                                 : &frames.back();
        if (last && last->barIndex == f->barIndex && last->timeMs == f->timeMs) {
            // A match in the old list can't be popped, as that list is left unchanged; `changed`
            // skips it instead. A match within the batch is simply removed from `added`.
            if (added.empty())
                dropLast = 1;
            else
                added.pop_back();
        }
        added.push_back(std::move(f));
    }
    if (added.empty())
        return frames;
    return frames.changed(dropLast, std::move(added), kMaxFrames);
}

} // namespace morvi::backtest_debug_frames

namespace morvi {

BlueprintBacktestDebugFrameList::BlueprintBacktestDebugFrameList(std::vector<BlueprintBacktestDebugFrame> frames)
    : m_slots(std::make_shared<std::vector<FramePtr>>())
    , m_end(frames.size())
{
    m_slots->reserve(frames.size());
    for (BlueprintBacktestDebugFrame& f : frames)
        m_slots->push_back(std::make_shared<const BlueprintBacktestDebugFrame>(std::move(f)));
}

// Returns the list without its last `dropLast` frames, with `added` at the end and at most `keep`
// frames, the newest. Only pointers are copied or moved, never frames.
BlueprintBacktestDebugFrameList BlueprintBacktestDebugFrameList::changed(std::size_t dropLast, std::vector<FramePtr> added,
                                                                         std::size_t keep) const
{
    const std::size_t end = m_end - std::min(dropLast, size());
    // With 1200 frames from position 0, one added and keep at 1200, the total is 1201 and the new
    // range starts at position 1.
    const std::size_t total = end - m_begin + added.size();
    // Positions from `end` on are those of `added`.
    const std::size_t first = m_begin + (total > keep ? total - keep : 0);
    BlueprintBacktestDebugFrameList out;
    // Fails when a frame is dropped or when another list has already grown the shared slots.
    // Appending would then put the new frames behind slots that don't belong to this list, so the
    // else branch builds its own vector.
    if (m_slots && end == m_slots->size()) {
        // No list reads past this one's end: the slots grow in place.
        m_slots->insert(m_slots->end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
        out.m_slots = m_slots;
        out.m_begin = first;
        out.m_end = m_slots->size();
        // The slots before the range are let go once they outnumber a quarter of it.
        if (out.m_begin < std::max<std::size_t>(64, out.size() / 4))
            return out;
        // A full list of 1200 gets here once 300 slots lie before its range, so the pointers are
        // copied about once per 300 added frames rather than on every append. Short lists wait for
        // 64.
        out.m_slots = std::make_shared<std::vector<FramePtr>>(m_slots->begin() + std::ptrdiff_t(out.m_begin), m_slots->end());
    } else {
        out.m_slots = std::make_shared<std::vector<FramePtr>>();
        out.m_slots->reserve(end + added.size() - first);
        for (std::size_t i = first; i < end; ++i)
            out.m_slots->push_back((*m_slots)[i]);
        // If `added` alone exceeds `keep`, `first` lies beyond `end` and the oldest added frames
        // are skipped too.
        for (std::size_t i = std::max(first, end); i < end + added.size(); ++i)
            out.m_slots->push_back(std::move(added[i - end]));
    }
    // The new vector holds just the kept range, so positions start again at 0.
    out.m_begin = 0;
    out.m_end = out.m_slots->size();
    return out;
}

} // namespace morvi
