#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QHash>
#include <QString>

#include "blueprint_app/execution/scene_list_columns.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"
#include "global/json.h"

namespace morvi::replay_progress {

// List keys of a scene node, in the order they are compared and sent.
const std::vector<const char*>& sceneListKeys();
inline constexpr std::size_t kSceneListKeyCount = 8;
// Lists that normally only grow at their end: sent as new tails.
bool isIncrementalSceneList(std::string_view key);

// A text kept by its length and two hashes of its bytes instead of the bytes: two texts of the same print are
// taken for the same (texts that differ share one by a chance of about one in 2^128).
struct TextPrint
{
    std::size_t size = 0;
    std::uint64_t first = 0, second = 0;

    static TextPrint of(std::string_view text);
    bool operator==(const TextPrint&) const = default;
};

// What the receiver already holds of the scene, kept by the worker for one replay.
struct ChartSceneProgressTracker
{
    // One list key of a node, as last sent (all empty while the node has no such list).
    struct ListState
    {
        qint64 length = 0;
        // Whole lists: the serialised list. Incremental lists: the serialised last element, to see a tail element
        // changed while the list grew (such a list counts as the same while its length and last element are).
        TextPrint text;
    };
    // A layer's or a node's own entries as last sent: their text, and the entries it was written from, kept once a
    // read found them the same twice, so that later reads compare them instead of writing them again.
    struct KeptEntries
    {
        TextPrint meta;
        int metaRepeats = 0;
        std::optional<JsonObject> metaEntries;
    };
    // A layer: its entries without its nodes.
    using LayerState = KeptEntries;

    // The lists a node has, by their index in sceneListKeys(): only those it has are held (most nodes have one).
    class ListStates
    {
    public:
        // The list of that index, made empty when not held.
        ListState& operator[](std::size_t index);
        // The list of that index, null when not held.
        const ListState* find(std::size_t index) const;
        // Forgets the list of that index.
        void drop(std::size_t index);

    private:
        std::vector<std::pair<std::size_t, ListState>> m_lists;
    };
    // A node, by its layer's id and its own: its serialised entries without lists, and its lists.
    struct NodeState : KeptEntries
    {
        ListStates lists;
    };

    bool hasFullScene = false;
    // By the layer's id, and by the layer's id "::" the node's (ids trimmed, in UTF-8).
    std::unordered_map<std::string, LayerState> layers;
    std::unordered_map<std::string, NodeState> nodes;
    // The layers' ids, and by the layer's id its nodes' ids, in the order last sent. A patch adds layers and nodes
    // at the end; when they stand otherwise (one taken off, or drawn again at the end) it also sends their order.
    std::vector<std::string> layerIds;
    std::unordered_map<std::string, std::vector<std::string>> layerNodeIds;
    // Where the tracker stands in the write log of the scene it last read (a scene the chart writers own).
    chart_outputs::SceneWriteMark sceneWrites;

    void recordFullScene(const JsonObject& scene);
};

// "mode" "full" with the whole scene once, then "mode" "patch" with changed layers, changed nodes and new list
// tails, and "layerOrder" (a layer's "nodeOrder") with the ids in their order when they no longer stand as sent
// with new ones after them; null when there is no scene or nothing changed. The payload's values are made in sp's memory.
Json buildChartSceneProgressPayload(const BlueprintRuntimeState& state, ChartSceneProgressTracker& tracker,
                                    boost::json::storage_ptr sp = {});
// The statistics keys, the scene payload and the position keys of the state, made in sp's memory.
JsonObject buildReplayProgressRuntimeState(const BlueprintRuntimeState& state, Json scenePayload,
                                           boost::json::storage_ptr sp = {});

// The same delta as buildReplayProgressRuntimeState(state, buildChartSceneProgressPayload(state, tracker)), written
// onto out as writeJson writes it, without making the values.
void appendReplayProgressRuntimeState(std::string& out, const BlueprintRuntimeState& state,
                                      ChartSceneProgressTracker& tracker);

// Once a message went out: of the scene's long text-shape lists, the items the receiver holds but the last one
// sent and those at its time are set aside beside the scene, typed, the lists holding the rest. The messages read
// the same; a reader of the whole scene has them written back.
void setAsideSentSceneItems(const BlueprintRuntimeState& state, const ChartSceneProgressTracker& tracker);

JsonObject compactChartSceneForProgress(const JsonObject& scene, boost::json::storage_ptr sp = {});
JsonObject compactChartSceneLayerForProgress(const JsonObject& layer, boost::json::storage_ptr sp = {});
JsonObject compactChartSceneNodeForProgress(const JsonObject& node, boost::json::storage_ptr sp = {});
void markChartSceneListReplacement(JsonObject& nodePatch, const QString& listKey);
// Serialised map without its list keys and without "nodes".
std::string hashSceneMeta(const JsonObject& map);

// Debug values bounded to 12 entries per level, two expanded levels and 180 characters per text.
Json compactDebugTraceValue(const Json& value, int depth = 0);
JsonObject compactDebugTraceMap(const JsonObject& map);
BlueprintRuntimeNodeTrace compactReplayNodeTrace(const BlueprintRuntimeNodeTrace& trace);
BlueprintRuntimeOrderIntent compactReplayOrderIntent(const BlueprintRuntimeOrderIntent& intent);
// The same taking the intent apart instead of copying it.
BlueprintRuntimeOrderIntent compactReplayOrderIntent(BlueprintRuntimeOrderIntent&& intent);
// The extra map of compactReplayOrderIntent(intent) written onto out as writeJson writes it, without making it.
void appendCompactIntentExtra(std::string& out, const JsonObject& extra);
BlueprintRuntimeExecuteResult compactReplayDebugResult(const BlueprintRuntimeExecuteResult& result,
                                                       std::vector<BlueprintRuntimeDiagnostic> diagnostics,
                                                       bool includeNodeTraces);
// The same taking the result's intents and traces apart instead of copying them.
BlueprintRuntimeExecuteResult compactReplayDebugResult(BlueprintRuntimeExecuteResult&& result,
                                                       std::vector<BlueprintRuntimeDiagnostic> diagnostics,
                                                       bool includeNodeTraces);

// Running statistics written into the state after every pass; returns the equity.
double updateRealtimeBacktestStats(BlueprintRuntimeState& state);

// The same for one run's state from pass to pass: while the state was written since the last update under no key
// the statistics read but the bar's index, they are worked out from the values read then.
class RealtimeBacktestStats
{
public:
    RealtimeBacktestStats();
    ~RealtimeBacktestStats();

    // written: the keys written into the state since the last update, when they are known.
    double update(BlueprintRuntimeState& state, const QStringList* written);
    // An update of the state it last read, told these writes, would change nothing (neither the state nor what it
    // holds): it was told the writes last time, no value it reads was written but the bar's index, and every
    // position is flat (its result then reads no price).
    bool idleAfter(const QStringList& written) const;
    bool liquidated() const { return m_liquidated; }  // the flag the last update wrote

private:
    struct Kept;
    // seen: the values read are held, to be looked at again by an update not told the writes.
    void keep(const BlueprintRuntimeState& state, bool seen);

    std::unique_ptr<Kept> m_kept;
    bool m_liquidated = false;
    bool m_unnamedBefore = false;
    // The last update wrote from the values kept: with unrealized as its unrealised result and equity returned.
    bool m_wrote = false;
    double m_unrealized = 0, m_equity = 0;
};
bool isSpotBacktestRuntime(const BlueprintRuntimeState& state);
double resolveBacktestInitialCapital(const BlueprintRuntimeState& state);
double resolveBacktestEquityBase(const BlueprintRuntimeState& state);
double resolveBacktestAggregateUnrealizedPnl(const BlueprintRuntimeState& state);
double resolveBacktestSymbolUnrealizedPnl(const BlueprintRuntimeState& state, const QString& symbol);
double resolveBacktestCurrentPrice(const BlueprintRuntimeState& state, const QString& symbol);
double toDouble(const Json& value, double fallback = 0);
std::vector<double> toDoubleList(const Json& value);

// What a receiver keeps of one run's scene from merge to merge: by the nodes list of each layer, where its nodes
// stand by their text ids, so that a patch of a few nodes (a paced run sends one every few bars) finds them
// without a search of a layer holding thousands of order plots. Between merges the scene may be dropped or
// replaced, not edited in place: a list found otherwise than the last merge left it is indexed again.
class SceneMergeIndex
{
public:
    // Forgets where the nodes stand (the typed lists stay: the scene still marks them).
    void clear();
    // From the next merge on, the scene's long growing lists (a plot's per-bar points) and a layer's many nodes
    // are held as columns here, the scene holding a mark in their place (see SceneListColumns): the state is then
    // read whole only with this index (stateWithLists()). A scene dropped from outside leaves its columns held
    // until a full scene comes.
    void holdListsTyped();
    const SceneListColumns* columns() const { return m_columns.get(); }
    SceneListColumns* columns() { return m_columns.get(); }

private:
    friend struct SceneMergeAccess;
    friend void holdInSceneStorage(JsonObject& state, SceneMergeIndex* index);
    // The memory the state merged with this index was moved into, not held by the index (kept through clear():
    // the state stays there).
    const boost::json::memory_resource* m_storage = nullptr;
    struct Layer
    {
        const Json* data = nullptr;  // the list's elements and their count as the last merge left them
        std::size_t size = 0;
        bool built = false;
        bool usable = false;  // every node's id is a text
        std::unordered_map<std::string, std::size_t> byId;
    };
    const JsonObject* m_scene = nullptr;
    std::unordered_map<const JsonArray*, Layer> m_layers;
    std::unique_ptr<SceneListColumns> m_columns;
};

// The state merged with index, its typed lists written back in their places, made in sp's memory: the same value
// as the plain merge's state.
JsonObject stateWithLists(const JsonObject& state, const SceneMergeIndex* index, boost::json::storage_ptr sp = {});

// The receiver side: merges one runtime-state delta into the receiver's copy of the state (a full scene
// replaces the scene, a patch is applied to the scene held). A delta handed over with std::move is taken apart
// instead of copied. With an index, kept by the caller for the state from message to message, a patch costs
// what it holds; it merges the same.
void applyReplayProgressDelta(JsonObject& state, JsonObject delta, SceneMergeIndex* index = nullptr);
// The state merged with the index is held in memory made for a growing scene (a long run's scene is millions of
// small maps): moved there whole by its first merge, its values the same. Nothing without an index.
void holdInSceneStorage(JsonObject& state, SceneMergeIndex* index);
void applyChartScenePayload(JsonObject& scene, JsonObject payload, SceneMergeIndex* index = nullptr);

// The receiver's copy of the state with an index of its scene's layers and nodes, so that a merge costs what the
// delta holds, not what the scene has collected (a long replay leaves thousands of order-plot nodes).
class ReplayProgressReceiver
{
public:
    explicit ReplayProgressReceiver(JsonObject state = {});

    void apply(JsonObject delta);
    // The same for the delta of a progress message, which also says how far the replay is: growing lists then take
    // room for the rest of the replay once instead of growing again and again.
    void apply(JsonObject delta, qint64 processedBars, qint64 totalBars);
    const JsonObject& state() const { return m_state; }

private:
    void reindex();
    void reindexLayer(JsonArray& layers, std::size_t index);
    void applyScenePatch(JsonObject payload);

    JsonObject m_state;
    std::unordered_map<std::string, std::size_t> m_layers;
    std::unordered_map<std::string, std::unordered_map<std::string, std::size_t>> m_nodes;
    qint64 m_processedBars = 0;
    qint64 m_messagesLeft = 0;
};

} // namespace morvi::replay_progress
