#pragma once

// Small helpers shared by the chart node sources.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QHash>
#include <string_view>

#include "blueprint_core/models/graph.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/chart_outputs/chart_typed_items.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"

namespace morvi::chart_outputs {

// s equals the literal t, whose length is known when compiled: compared in place, without a call.
template <std::size_t N>
[[gnu::always_inline]] inline bool sameText(std::string_view s, const char (&t)[N])
{
    return s.size() == N - 1 && std::memcmp(s.data(), t, N - 1) == 0;
}

// a equals b, told without reading them when both are the text at one place (as copies of one text are).
inline bool sameQText(const QString& a, const QString& b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

// The text of v equals s (null counts as the empty text).
inline bool textIs(const Json& v, std::string_view s)
{
    if (v.is_string())
        return std::string_view(v.get_string()) == s;
    if (v.is_null())
        return s.empty();
    return blueprint_runtime::textOf(v).toStdString() == s;
}

template <std::size_t N>
inline bool textIs(const Json& v, const char (&s)[N])
{
    if (v.is_string())
        return sameText(v.get_string(), s);
    return textIs(v, std::string_view(s, N - 1));
}

// Writes a text member, keeping the stored string when it already holds it.
inline void setText(JsonObject& o, std::string_view key, const QString& text)
{
    const std::string s = text.toStdString();
    Json& slot = o[key];
    if (slot.is_string() && std::string_view(slot.get_string()) == s)
        return;
    slot = boost::json::string_view(s);
}

inline void setTextUtf8(JsonObject& o, std::string_view key, std::string_view text)
{
    Json& slot = o[key];
    if (slot.is_string() && std::string_view(slot.get_string()) == text)
        return;
    slot = boost::json::string_view(text);
}

// The member under key, looked for first at the position the writers here give it.
inline const Json* memberAt(const JsonObject& o, std::size_t at, std::string_view key)
{
    if (at < o.size() && std::string_view(o.begin()[at].key()) == key)
        return &o.begin()[at].value();
    return o.if_contains(key);
}

template <std::size_t N>
inline const Json* memberAt(const JsonObject& o, std::size_t at, const char (&key)[N])
{
    if (at < o.size() && sameText(o.begin()[at].key(), key))
        return &o.begin()[at].value();
    return o.if_contains(std::string_view(key, N - 1));
}

// The same as o[key] (null, added, when absent), looked for first at that position.
inline Json& memberSlot(JsonObject& o, std::size_t at, std::string_view key)
{
    if (at < o.size() && std::string_view(o.begin()[at].key()) == key)
        return o.begin()[at].value();
    return o[key];
}

template <std::size_t N>
inline Json& memberSlot(JsonObject& o, std::size_t at, const char (&key)[N])
{
    if (at < o.size() && sameText(o.begin()[at].key(), key))
        return o.begin()[at].value();
    return o[std::string_view(key, N - 1)];
}

// isInputPortConnected for a port named by a literal.
template <std::size_t N>
inline bool isInputPortConnected(const JsonObject& inputs, const char (&key)[N])
{
    const Json* ports = memberAt(inputs, inputs.size() - 1, "__connectedPorts");
    if (!ports || !ports->is_array())
        return false;
    for (const Json& p : ports->get_array())
        if (p.is_string() && sameText(p.get_string(), key))
            return true;
    return false;
}

inline const Json& param(const BlueprintNodeInstance& node, std::string_view key)
{
    return blueprint_runtime::field(node.params(), key);
}

inline const Json& input(const JsonObject& inputs, std::string_view key)
{
    return blueprint_runtime::field(inputs, key);
}

// A param that may be missing: its value when present and not null.
inline bool hasParam(const BlueprintNodeInstance& node, std::string_view key)
{
    const Json* v = node.params().if_contains(key);
    return v && !v->is_null();
}

inline double paramNumber(const BlueprintNodeInstance& node, std::string_view key, double fallback)
{
    return blueprint_runtime::toDouble(param(node, key), fallback);
}

inline qint64 paramInt(const BlueprintNodeInstance& node, std::string_view key, qint64 fallback)
{
    return blueprint_runtime::toInt(param(node, key), fallback);
}

inline QString paramTrimmed(const BlueprintNodeInstance& node, std::string_view key, const QString& fallback = {})
{
    const QString t = blueprint_runtime::textOf(param(node, key)).trimmed();
    return t.isEmpty() ? fallback : t;
}

inline QString message(const char* key)
{
    return blueprint_runtime::tr(key);
}

// chartDisplayText(v) in UTF-8.
std::string chartDisplayTextUtf8(const Json& v);

// The key of a node of a layer in the scene's own maps: the layer's id, a line break and the node's id.
std::string sceneNodeKey(std::string_view layerId, std::string_view nodeId);

// chartEventPassthrough(message(key)), its translation kept per thread while the thread's language tables and
// locale stay the same.
JsonObject messagePassthrough(const char* key);
// The same, shared: the one kept (valid until the thread's language changes; the pointer keeps it alive).
std::shared_ptr<const JsonObject> sharedMessagePassthrough(const char* key);
// chartEventPassthrough(std::nullopt, true) and chartEventPassthrough(), shared.
const std::shared_ptr<const JsonObject>& sharedDrawnPassthrough();
const std::shared_ptr<const JsonObject>& sharedEmptyPassthrough();

// The evaluators whose outputs are mostly ones the chart keeps, as evaluateChartNodeShared gives them.
std::shared_ptr<const JsonObject> evaluateChartPlotCharShared(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                             qint64 nowMs, BlueprintRuntimeState& state);
std::shared_ptr<const JsonObject> evaluateChartShapeShared(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                           qint64 nowMs, BlueprintRuntimeState& state);
std::shared_ptr<const JsonObject> evaluateChartFillShared(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                          qint64 nowMs, BlueprintRuntimeState& state);
std::shared_ptr<const JsonObject> evaluateChartLevelShared(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                           qint64 nowMs, BlueprintRuntimeState& state);
std::shared_ptr<const JsonObject> evaluateChartBoxShared(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                         qint64 nowMs, BlueprintRuntimeState& state);
std::shared_ptr<const JsonObject> evaluateChartTableShared(bool triggered, const JsonObject& inputs,
                                                           const BlueprintNodeInstance& node, BlueprintRuntimeState& state,
                                                           const ChartTableItems* items);

JsonObject& upsertChartLayerUtf8(std::string_view label, std::string_view layerId, JsonObject& scene, int zIndex);
// What upsertChartLayerUtf8 writes into the layer it finds: its label, visibility and z-index where they differ.
void touchChartLayer(JsonObject& layer, std::string_view label, int zIndex);
JsonObject& upsertChartNodeUtf8(std::string_view kind, std::string_view layerId, std::string_view layerLabel,
                                int layerZIndex, std::string_view nodeId, std::string_view pane,
                                std::string_view renderLayer, BlueprintRuntimeState& state, bool visible,
                                qint64 nodeZIndex);
struct SceneMemo;
// The same in a scene owned with its memo; a node of another kind replaced there is forgotten by the state, when
// one is given.
JsonObject& upsertChartNodeInScene(std::string_view kind, std::string_view layerId, std::string_view layerLabel,
                                   int layerZIndex, std::string_view nodeId, std::string_view pane,
                                   std::string_view renderLayer, JsonObject& scene, SceneMemo& memo,
                                   BlueprintRuntimeState* state, bool visible, qint64 nodeZIndex);
// Whether the upsert of the node into the layer of that id would append it to the layer standing there, by the
// scene's directory.
bool isNewChartNodeOfLayer(JsonObject& scene, SceneMemo& memo, std::string_view layerId, std::string_view nodeId);

// A text-shape item's fields as appendChartTextShapeItem writes them, texts in UTF-8; an empty optional text and a
// zero rotation are left out.
struct TextShapeItemFields
{
    double value = 0;
    std::string_view shape, color;
    std::optional<double> yOffsetPx;
    std::string_view text, textColor;
    double size = 0;
    std::string_view borderColor;
    std::optional<double> borderWidth;
    bool scaleWithBar = false;
    std::string_view barBodyPlacement, barBodyHorizontalPlacement;
    std::optional<double> barBodyOutsideFraction;
    std::string_view barExtremaPlacement;
    double rotationRadians = 0;
    std::string_view replaceSlot;
};
JsonObject makeChartTextShapeItem(const boost::json::storage_ptr& storage, JsonObject anchor, const TextShapeItemFields& f);
// Writes an item into the items of a text-shape node upserted into the state's own scene at `node` (layer, node
// positions): over the one it replaces at its anchor, else appended.
void placeChartTextShapeItem(JsonArray& items, std::pair<int, int> node, JsonObject item, BlueprintRuntimeState& state);
// The same for an item without a replace slot that no item of the list stands for, nor it for one of them: appended,
// with the memo of the state's own scene (null: none).
void appendDistinctChartTextShapeItem(JsonArray& items, std::pair<int, int> node, JsonObject item, SceneMemo* ordered);

// One fill point before it is written: the anchor's type and snap texts when they are not the
// usual "time" and "nearest".
struct FillPair
{
    qint64 t = 0;
    double upper = 0, lower = 0;
    std::optional<std::string> type, snap;
};
bool sameFillPair(const FillPair& a, const FillPair& b);

// What the writers know of the scene a state owns, kept beside it: the points of plot nodes as
// (time, value), one per stored point (time -1 for a point without one), and the points each fill
// node wrote last. Plot and fill writers keep them in step with the document; every other change
// of a node (removal, another kind under its id) drops its entries, and a scene taken over from
// elsewhere starts without any.
struct SceneMemo
{
    struct TypedPoints;
    QHash<QString, std::vector<std::pair<qint64, double>>> plots;
    struct FillSample
    {
        qint64 t;
        double upper, lower;
    };
    QHash<QString, std::vector<FillSample>> fills;  // only fills whose anchors are all of the usual form
    // Where a plot node sits and the params its attributes were last written from: while the node
    // is still there, a point is appended without looking it up or writing the same attributes.
    struct PlotNode
    {
        const JsonObject* layer = nullptr;
        std::size_t index = 0;
        const JsonObject* node = nullptr;
        std::shared_ptr<const void> params;
        int layerIndex = -1;  // the layer's place in the scene's list when seated (-1: look it up)
        // The lists the node was last found in (the scene's layers, the layer's nodes) by their elements and
        // sizes, under the write log's id then: while all still hold, the node stands where it was found.
        std::uint64_t foundUnder = 0;
        const void* layersFound = nullptr;
        const void* nodesFound = nullptr;
        std::size_t layerCount = 0, nodeCount = 0;
        // The node's points as its writer left them (their elements and count), with the samples in step.
        const void* pointsLeft = nullptr;
        std::size_t pointsLeftCount = 0;
        BlueprintRuntimeState::Place cursor;  // where the plot's cursor stood in the state
        // A plot's entries in `plots` and `typedPlots` (null: none), while the memo's generations (noted one past
        // them; 0: not noted) and copies are those noted.
        std::uint64_t entriesUnder = 0, entriesCopies = 0;
        std::vector<std::pair<qint64, double>>* samples = nullptr;
        TypedPoints* typed = nullptr;
    };
    QHash<QString, PlotNode> plotNodes;
    // The same for the nodes of one item written in place (levels, boxes, tables), by node id.
    std::unordered_map<std::string, PlotNode> seats;
    // A plot's samples change by appends and by rewriting the newest one; any other change gives
    // them a new generation (none: unknown), so a reader can tell that its prefix still holds.
    QHash<QString, std::uint64_t> plotGenerations;
    // The last generation given; it also counts every entry added to or taken off plots, plotGenerations,
    // plotNodes, fills, fillSources, typedPlots and the fills' notes, so a pointer to an entry holds while it stays.
    std::uint64_t generations = 0;
    // What a plot fill's points were paired from: its plots, their generations and sample counts.
    struct FillSource
    {
        QString first, second;
        std::uint64_t firstGeneration = 0, secondGeneration = 0;
        std::size_t firstCount = 0, secondCount = 0;
        qint64 firstLast = -1, secondLast = -1;
        bool rising = false;  // both plots' samples rose strictly in time
    };
    QHash<QString, FillSource> fillSources;
    // Where the nodes stand (layer and node position, the first node of each id in its layer) and, per bar,
    // the nodes holding an item anchored there. While valid it is complete: every node is in `nodes`, every
    // node with an item at a bar is listed for that bar (a listed node may since have lost it). Writers add
    // what they append; a removal, which moves positions, invalidates it, and the next reader scans again.
    struct Directory
    {
        bool valid = false;
        std::unordered_map<std::string, std::pair<int, int>> nodes;  // layer id '\n' node id
        std::unordered_map<qint64, std::vector<std::pair<int, int>>> itemBars;
        std::pair<int, int> lastUpsert{-1, -1};
        bool duplicates = false;  // two layers or two nodes of a layer share an id
    };
    Directory directory;
    // The nodes written since a reader last looked, as (layer, node) positions in write order. A reader keeps
    // the log's id and the count of writes it has read; a new id (a removal moved positions, the log grew too
    // long, the memo went with a copy of the scene) tells it to read the whole scene once.
    struct WriteLog
    {
        std::uint64_t id = nextSceneWriteLogId();
        std::uint64_t base = 0;  // writes dropped before entries[0]
        std::vector<std::pair<int, int>> entries;
    };
    WriteLog writes;
    // Text-shape item lists as they were last read here, by the list's address: their size, element buffer and
    // newest bar, and whether every item has a plain time anchor (string type and snap, whole value) with values
    // rising. The writers here keep them; a list of another size, buffer or newest bar is read again.
    struct ItemOrder
    {
        const void* data = nullptr;
        std::size_t size = 0;
        qint64 lastBar = -1;
        bool rising = false;
    };
    std::unordered_map<const JsonArray*, ItemOrder> itemOrders;
    // Plots and fills whose points past the first `written` are only in `plots` or `fills` while a replay runs
    // (keepChartPointsTyped), by node id; a plot's such point is a copy of the shape with its time and value written,
    // a fill's (no shape) one of the usual form. An entry whose samples went with its node stands for nothing: its
    // writer drops it.
    struct TypedPoints
    {
        QString id;
        std::size_t written = 0;
        std::shared_ptr<const JsonObject> shape;
        // A plot point's text around its time and value, from the shape.
        std::string head, middle, tail;
    };
    std::unordered_map<std::string, TypedPoints> typedPlots;
    int typedWanted = -1;  // whether the state asked for typed points and items (-1: not read yet)
    // Where a plot fill last found its two plots, by fill id: under the same write log id, with the scene's layers
    // and the nodes of the layers up to theirs neither grown nor moved, the references find the same nodes.
    struct FillRefs
    {
        std::uint64_t logId = 0;
        const JsonObject* scene = nullptr;
        const void* layersFound = nullptr;
        std::size_t layerCount = 0;
        std::vector<std::pair<const void*, std::size_t>> nodesFound;  // per layer up to the plots' last one
        const JsonObject* first = nullptr;
        const JsonObject* second = nullptr;
        std::string refs[4];     // the references' kinds and node ids
        std::string members[6];  // the nodes' id, kind and pane as found
        // What the fill read of them.
        std::string pane1, pane2, kind1, kind2, plot1, plot2;
        QString id1, id2;
        // The memo's entries the fill read (null: none), while `generations` is the memo's.
        bool entries = false;
        std::uint64_t generations = 0;
        std::vector<std::pair<qint64, double>>* firstSamples = nullptr;
        std::vector<std::pair<qint64, double>>* secondSamples = nullptr;
        const TypedPoints* firstTyped = nullptr;
        const TypedPoints* secondTyped = nullptr;
        std::uint64_t firstGeneration = 0, secondGeneration = 0;
        std::vector<FillSample>* written = nullptr;
        FillSource* source = nullptr;
        TypedPoints* typed = nullptr;
        // The fill's seat attributes and params its typed append last found those of what it read here (held, so
        // their addresses name them).
        std::shared_ptr<const void> seatMatched, paramsMatched;
    };
    // Notes that point into the memo's hashes, which a copy of the memo shares with it until one of them writes:
    // a copy starts without the fills' ones, and both count a copy (a plot's entries noted under another count
    // are looked up again).
    struct CopyNotes
    {
        mutable QHash<QString, FillRefs> refs;
        mutable std::uint64_t copies = 0;
        CopyNotes() = default;
        CopyNotes(const CopyNotes& o)
            : copies(++o.copies)
        {
            o.refs.clear();
        }
        CopyNotes& operator=(const CopyNotes& o)
        {
            refs.clear();
            o.refs.clear();
            copies = ++o.copies;
            return *this;
        }
    };
    CopyNotes notes;
    TypedItems typedItems;  // levels, boxes and tables drawn but not yet written
    // The heads of text-shape item lists and bar colours' point lists that a replay's every reader has read, taken
    // out of the lists and kept typed (setAsideReadTextItems), by layer id '\n' node id: each item a copy of a model
    // item with its anchor's time, value, offset and text written. Readers of the whole list count them before the
    // list's own; a reader of the items at a bar up to setAsideUpTo first has them written back.
    struct SetAsideItem
    {
        qint64 time = 0;
        std::uint64_t value = 0, yOffset = 0;  // the bits of a number
        std::uint32_t text = 0;                // where in the texts
        std::uint16_t model = 0;
        std::uint8_t textSize = 0;
        std::uint8_t kinds = 0;  // two bits per member: the model's own, a double, a whole number, null
    };
    static constexpr std::size_t kSetAsideModels = 0xFFFF;
    struct SetAsideItems
    {
        std::string_view list;  // the node's list they came from: "items" or "points"
        std::vector<JsonObject> models;
        std::deque<SetAsideItem> items;  // in blocks: a long run's many items without room to spare
        std::string texts;
    };
    std::unordered_map<std::string, SetAsideItems> setAside;
    qint64 setAsideUpTo = std::numeric_limits<qint64>::min();  // the latest anchor time of an item set aside
    bool setAsideRefused = false;  // a reader asked for an item set aside: none is set aside again
    static std::uint64_t nextSceneWriteLogId();
};
// The memo of the state's own scene; call right after ensureChartScene or an upsert.
SceneMemo& ownedSceneMemo(BlueprintRuntimeState& state);
// Writes the text-shape items set aside back at the heads of their lists in the scene the memo describes; with
// atBar, only when an item of a list may stand at that anchor time, and then none is set aside again.
void restoreSetAsideTextItems(JsonObject& scene, SceneMemo& memo);
void restoreSetAsideTextItemsAt(JsonObject& scene, SceneMemo& memo, qint64 atBar);
void noteSceneNodeWritten(SceneMemo& memo, int layer, int node);
void restartSceneWriteLog(SceneMemo& memo);
// The memo of the scene the state holds when it is the state's own one, else null (nothing is copied).
SceneMemo* describedSceneMemo(const BlueprintRuntimeState& state);
// Whether the state asked for typed points and items (keepChartPointsTyped), read once per memo.
bool typedPointsWanted(SceneMemo& memo, const BlueprintRuntimeState& state);
// The state's own scene while a bar's scope holds it (no write takes it over before the scope ends), else null.
const Json* scopedChartScene(const BlueprintRuntimeState& state);
// The state key the scene stands under, as a text made once.
const QString& sceneStateKey();
// The directory of a scene owned with this memo, scanned first when it is not valid.
SceneMemo::Directory& sceneDirectory(const JsonObject& scene, SceneMemo& memo);
// The layer at `index` of the scene when it is `layer` with that id and no two layers share an id (the one
// upsertChartLayerUtf8 finds), touched as the upsert touches it; null otherwise.
JsonObject* chartLayerAt(JsonObject& scene, SceneMemo& memo, int index, const JsonObject* layer, std::string_view layerId,
                         std::string_view label, int zIndex);
// The bar an item stands at for the directory: its anchor's value, -1 without one.
qint64 directoryItemBar(const JsonObject& item);
// ensureChartScene, and the memo of the scene it returns.
JsonObject& ensureChartScene(BlueprintRuntimeState& state, SceneMemo*& memo);

// A node's item list in a scene returned by ensureChartScene, whose lists hold maps only.
JsonArray& sceneList(JsonObject& map, std::string_view key);

// A node's params as a writer reads them, kept in the state per node id while the node's params stay the
// same (params are never changed in place: while held, the same address means the same params).
// The thread's last ones are looked at first: one made from the node's very params (which it holds, so their
// address names them) for a node of the same id is the one the state keeps, or one made alike.
// fits: whether a kept one still holds for what else it was made from (kept ones that do not are made again).
struct KeptAlwaysFits
{
    template <class P>
    bool operator()(const P&) const
    {
        return true;
    }
};

template <class P, class Make, class Fits = KeptAlwaysFits>
std::shared_ptr<const P> keptParams(const BlueprintNodeInstance& node, BlueprintRuntimeState& state,
                                    const QString& cacheKey, Make make, Fits fits = {})
{
    thread_local std::array<std::shared_ptr<const P>, 8> recent;
    thread_local std::size_t slot = 0;
    for (const std::shared_ptr<const P>& r : recent)
        if (r && &r->node.params() == &node.params() && sameQText(r->node.id(), node.id()) && fits(*r))
            return r;
    const auto remember = [&](const std::shared_ptr<const P>& p) {
        if (&p->node.params() == &node.params())
            recent[slot++ % recent.size()] = p;
        return p;
    };
    using Cache = QHash<QString, std::shared_ptr<const P>>;
    auto cache = std::static_pointer_cast<Cache>(state.object(cacheKey));
    if (cache)
        if (const auto it = cache->constFind(node.id());
            it != cache->cend() && (&it.value()->node.params() == &node.params() || it.value()->node.params() == node.params())
            && fits(*it.value()))
            return remember(it.value());
    std::shared_ptr<const P> made = remember(make(node));
    // Copies of the state share the cache: a new entry goes into a copy of it.
    auto next = cache ? std::make_shared<Cache>(*cache) : std::make_shared<Cache>();
    next->insert(node.id(), made);
    state.setObject(cacheKey, next);
    return made;
}

// The node a writer seated with these params, when it still stands where it was seated in the state's own
// scene: its layer upserted as upsertChartNodeUtf8 would and its write noted. Its attributes are the ones the
// same params wrote, so the writer writes only its items. Null otherwise: the writer upserts, then seats it.
// With unnoted, the write is not noted: its place goes there, for the writer to note once it changes the node.
JsonObject* seatedChartNode(BlueprintRuntimeState& state, std::string_view layerLabel, std::string_view layerId,
                            int layerZIndex, std::string_view kind, const std::string& nodeId,
                            const std::shared_ptr<const void>& params, std::pair<int, int>* unnoted = nullptr);
// The same, in a scene ensureChartScene returned with its memo, the state unchanged since.
JsonObject* seatedChartNode(JsonObject& scene, SceneMemo& memo, std::string_view layerLabel, std::string_view layerId,
                            int layerZIndex, std::string_view kind, const std::string& nodeId,
                            const std::shared_ptr<const void>& params, std::pair<int, int>* unnoted = nullptr);
// The same, with the params the node is seated with given in held whatever they are (null when it is not seated):
// the caller tells whether they still are its own.
JsonObject* seatedChartNodeHeld(JsonObject& scene, SceneMemo& memo, std::string_view layerLabel,
                                std::string_view layerId, int layerZIndex, std::string_view kind,
                                const std::string& nodeId, std::shared_ptr<const void>& held,
                                std::pair<int, int>* unnoted = nullptr);
// The layer a node (a plot or a seat) stands in where it was last found, while no removal gave the write log a new
// id and neither the scene's layers nor the layer's nodes grew or moved since; null otherwise.
JsonObject* chartNodeStillFound(JsonObject& scene, const SceneMemo& memo, const SceneMemo::PlotNode& seat);
// Notes the lists a node was just found in, under the write log's id now.
void noteChartNodeFound(SceneMemo::PlotNode& seat, const JsonObject& scene, const JsonArray& nodes,
                        const SceneMemo& memo);
// The params a node is seated with in the state's own scene (null when it is not).
std::shared_ptr<const void> chartNodeSeatParams(BlueprintRuntimeState& state, const std::string& nodeId);
void seatChartNode(BlueprintRuntimeState& state, std::string_view layerLabel, std::string_view layerId, int layerZIndex,
                   const std::string& nodeId, const JsonObject& node, std::shared_ptr<const void> params);

// An anchor at a time as chartAnchorForTimestamp makes it, written into v (in place when v holds one);
// false when v already was that anchor.
bool setTimeAnchor(Json& v, qint64 timestampMs);

// A range's bounds as times (the anchors resolveChartRange makes are time anchors of these).
struct ChartRangeTimes
{
    bool hasRange = false;
    qint64 start = 0, end = 0;
};
ChartRangeTimes resolveChartRangeTimes(const ChartRangeInputs& in, qint64 nowMs, BlueprintRuntimeState& state);

QString resolveChartPrimarySymbolCached(BlueprintRuntimeState& state);
// The value of "backtest.index", or null; read once in a bar's scope.
const Json* chartBarIndex(const BlueprintRuntimeState& state);
// resolveChartTimestampForBarsAgo with the value of "backtest.index" already read (null: read it).
qint64 resolveChartTimestampForBarsAgo(qint64 barsAgo, qint64 nowMs, BlueprintRuntimeState& state, const Json* index);
// The times of bars ago[0, count) as resolveChartTimestampForBarsAgo gives each, the state read once.
void resolveChartTimestampsForBarsAgo(const qint64* ago, qint64* out, std::size_t count, qint64 nowMs,
                                      BlueprintRuntimeState& state, const Json* index);
blueprint_runtime::IntSeries backtestTimeline(BlueprintRuntimeState& state, const QString& symbol);

} // namespace morvi::chart_outputs
