// The scene document, its resolvers, time anchors and range bounds.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_set>

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/chart_outputs/chart_outputs_internal.h"
#include "blueprint_core/services/chart_outputs/chart_scene_storage.h"

namespace morvi::chart_outputs {

using namespace blueprint_runtime;

namespace {

// The scene a state holds is a shared immutable value; a pass writes into its own copy. The
// copy made here is remembered (weakly) so that later writes of the same state reuse it while
// no other state shares it.
struct OwnedScene
{
    // Weak on purpose: ensureScene writes in place only while the scene's use count is 1, and a
    // strong pointer kept here would hold that count at 2 and force a copy at each write.
    std::weak_ptr<Json> scene;
    // What is remembered about that one scene. It lives and dies with the marker, so it must be
    // read only after describes has matched the marker with the scene the state holds now.
    SceneMemo memo;
};

// Compares ownership, not addresses, in both directions. The weak pointer keeps its control block
// in being, so a later scene allocated at the address of a dead one does not pass for it. A null
// marker or a null scene gives false.
bool describes(const OwnedScene* marker, const std::shared_ptr<const Json>& scene)
{
    return marker && scene && !marker->scene.owner_before(scene) && !scene.owner_before(marker->scene);
}

const QString& sceneKey()
{
    static const QString k = QString::fromLatin1(kSceneKey);
    return k;
}

const QString& ownedKey()
{
    static const QString k = QStringLiteral("#chart.scene.owned");
    return k;
}

// Walks the whole list, so it costs a pass over the elements on each call; sceneList leaves it out
// for that reason. An empty list counts as a list of maps.
bool isMapList(const JsonArray& a)
{
    for (const Json& e : a)
        if (!e.is_object())
            return false;
    return true;
}

// The item lists of the node kinds: normalised once when a scene is taken over, then written
// only by the writers here, which add maps alone.
constexpr const char* kNodeLists[] = {"items", "points", "spans", "levels", "lines", "boxes", "rows"};

// Missing "layers" or "nodes" lists are created here, but an item list is only filtered where the
// node already has an array under that key: a node without "points" does not get an empty one.
void normaliseLists(JsonObject& scene)
{
    for (Json& l : mutableMapList(scene, "layers"))
        for (Json& n : mutableMapList(l.get_object(), "nodes"))
            for (const char* key : kNodeLists)
                if (Json* v = n.get_object().if_contains(key); v && v->is_array())
                    mutableMapList(n.get_object(), key);
}

struct SymbolCache;

} // namespace

// What a ChartBarScope keeps of its state once read.
struct ChartBarScope::Kept
{
    // Only the address is kept, as the identity barScopeOf compares with; the state has to outlive
    // the scope.
    const BlueprintRuntimeState* state = nullptr;
    JsonObject* scene = nullptr;  // the state's own scene, written in place
    const Json* sceneValue = nullptr;  // the value holding it
    // Points into the marker held by the state. Read it only while scene is not null: adopt clears
    // scene but leaves this pointer as it was.
    SceneMemo* memo = nullptr;
    // The one thing enter carries over from bar to bar; symbolCache checks it against the state
    // again before its first use in a new bar.
    std::shared_ptr<SymbolCache> symbols;
    bool symbolsChecked = false;  // symbols checked against the state in this bar
    std::shared_ptr<const std::vector<qint64>> times;  // the primary symbol's, not empty
    const Json* index = nullptr;  // null: none
    // Tells "not read yet" from "read, and the state has none", which a null index alone could
    // not.
    bool indexRead = false;
    bool translationsRead = false;  // the messages' translations found unchanged in this bar
};

namespace {

using BarScope = ChartBarScope::Kept;

// The scope entered last on this thread, null outside of any. Being thread-local, it needs no
// lock, and work on another thread does not see this thread's scope.
thread_local BarScope* t_barScope = nullptr;

// Gives null when the current scope belongs to another state, so that work on a second state
// inside a bar goes through the ordinary look-ups and never picks up values kept for the first.
BarScope* barScopeOf(const BlueprintRuntimeState& state)
{
    BarScope* s = t_barScope;
    return s && s->state == &state ? s : nullptr;
}

// from: the marker of the scene copied here, when it describes that scene (its memo then holds).
JsonObject& adopt(BlueprintRuntimeState& state, Json value, const OwnedScene* from = nullptr, SceneMemo** memo = nullptr)
{
    // Done once at the takeover; later writers reach the node lists through sceneList, which does
    // not look at the elements again.
    if (value.is_object())
        normaliseLists(value.get_object());
    // Created as a non-const Json although the state sees it as const. That is what makes the
    // const_casts in ensureScene legitimate for a scene made here.
    auto owned = std::make_shared<Json>(std::move(value));
    auto marker = std::make_shared<OwnedScene>();
    marker->scene = owned;
    if (from) {
        // The copied scene has the same order of layers and nodes, so remembered positions still
        // hold. Remembered addresses do not: seats point into the other scene, and seatedAt turns
        // them down when it compares addresses.
        marker->memo = from->memo;
        restartSceneWriteLog(marker->memo);  // readers of the other scene must not read this one's log
        marker->memo.itemOrders.clear();     // kept by the other scene's list addresses
    }
    // The address stays good after the return because the state takes a share of the marker below.
    if (memo)
        *memo = &marker->memo;
    // The scope's raw pointers refer to the scene about to be replaced. They are dropped before
    // the state lets go of it, and the next ensureScene fills them again.
    if (BarScope* scope = barScopeOf(state)) {
        scope->scene = nullptr;
        scope->sceneValue = nullptr;
    }
    // Marker and scene are stored as a pair. Replacing only the scene makes describes fail, and
    // the memo is then no longer used for it.
    state.setObject(ownedKey(), marker);
    state.setShared(sceneKey(), owned);
    return owned->get_object();
}

} // namespace

// Makes sure the member is a list holding maps only and returns it for writing. A clean list comes
// back untouched, so element addresses survive; otherwise [{..}, 5, null, {..}] is cut down to its
// two maps, and a missing or non-array member becomes an empty list.
JsonArray& mutableMapList(JsonObject& map, std::string_view key)
{
    Json* v = map.if_contains(key);
    if (v && v->is_array()) {
        JsonArray& a = v->get_array();
        if (isMapList(a))
            return a;
        // The survivors are copied before the assignment replaces the list, so pointers into the
        // old elements are void afterwards.
        JsonArray copy;
        copy.reserve(a.size());
        for (const Json& e : a)
            if (e.is_object())
                copy.push_back(e);
        a = std::move(copy);
        return a;
    }
    // Adding a member can move the map's other members, so references to them taken earlier must
    // not be used after this.
    Json& slot = map[key];
    slot = JsonArray();
    return slot.get_array();
}

// The quick counterpart of mutableMapList: it trusts that the elements are maps already, which
// normaliseLists set up and the writers preserve. Use it only on lists of an adopted scene.
JsonArray& sceneList(JsonObject& map, std::string_view key)
{
    // A node's list is mostly its last member (keys are unique: the one found there is the one).
    if (!map.empty())
        if (auto& last = map.end()[-1]; std::string_view(last.key()) == key && last.value().is_array())
            return last.value().get_array();
    if (Json* v = map.if_contains(key); v && v->is_array())
        return v->get_array();
    Json& slot = map[key];
    slot = JsonArray();
    return slot.get_array();
}

namespace {

// The own scene the last bar's scope on this thread took: the state, the place of its slot there and its marker.
// A later bar of the same state takes it again without a look-up while the slot holds it alone.
struct HeldScene
{
    // Compared by address alone, which proves little on its own; ensureScene still matches the
    // held marker with the scene found in the slot before it writes.
    const BlueprintRuntimeState* state = nullptr;
    BlueprintRuntimeState::Place place;
    // Weak, so that this thread's record does not keep the marker and its memo alive after the
    // state has dropped them.
    std::weak_ptr<OwnedScene> marker;
    const OwnedScene* markerSeen = nullptr;
};

thread_local HeldScene t_heldScene;

// Finds the scene to write, cheapest way first: the one this bar already took, the one the last
// bar took, one in the state that is unshared and made by adopt, and failing these a private copy
// or a new empty scene. Whichever way is taken, memo receives the memo belonging to the scene
// returned.
JsonObject& ensureScene(BlueprintRuntimeState& state, SceneMemo** memo)
{
    BarScope* scope = barScopeOf(state);
    // No use count is read on this path: what was found unshared at the bar's first use is taken
    // to stay so until the scope is left.
    if (scope && scope->scene) {
        // Its list of layers was made a list of maps when the scope took it, and the writers here add maps alone.
        if (memo)
            *memo = scope->memo;
        return *scope->scene;
    }
    HeldScene& held = t_heldScene;
    // The held place is used only inside a bar scope of the same state; any other call looks the
    // slot up with a blank place of its own.
    const bool sameState = scope && held.state == &state;
    BlueprintRuntimeState::Place found;
    BlueprintRuntimeState::Place& place = sameState ? held.place : found;
    // Copies of a state share its map until one of them writes: the slot's look-up makes this
    // state's map its own, so the count below tells whether another state holds the scene.
    const std::shared_ptr<const Json>* slot = state.sharedSlot(sceneKey(), place);
    if (slot && *slot && (*slot)->is_object()) {
        // A reference, not a copy: another shared_ptr here would raise the count to 2, and both
        // tests for 1 below would fail for a scene that nobody shares.
        const std::shared_ptr<const Json>& current = *slot;
        if (sameState && current.use_count() == 1)
            if (const auto marker = held.marker.lock(); marker && describes(marker.get(), current)) {
                // The scene the last bar took, still the state's alone: its list of layers stayed a list of maps.
                JsonObject& scene = const_cast<Json&>(*current).get_object();
                if (memo)
                    *memo = &marker->memo;
                // From now on the bar's calls return at the top of this function. The raw pointers
                // hold because the state owns both the scene and the marker.
                scope->scene = &scene;
                scope->sceneValue = current.get();
                scope->memo = &marker->memo;
                return scene;
            }
        // The cast relies on adopt being the only one to store under this key, always with an
        // OwnedScene.
        const auto marker = std::static_pointer_cast<OwnedScene>(state.object(ownedKey()));
        // Held by the state only, and made here: safe to write in place.
        if (current.use_count() == 1 && describes(marker.get(), current)) {
            JsonObject& scene = const_cast<Json&>(*current).get_object();
            // Not known to be clean on this path, unlike a scene the last bar took, so the list of
            // layers is checked once here.
            mutableMapList(scene, "layers");
            if (memo)
                *memo = &marker->memo;
            if (scope) {
                scope->scene = &scene;
                scope->sceneValue = current.get();
                scope->memo = &marker->memo;
                // The place filled by this look-up goes into the thread's record, so the next bar
                // of the same state starts from it.
                if (!sameState) {
                    held.state = &state;
                    held.place = found;
                }
                // Skips rewriting the weak pointer when it names this marker already. The address
                // alone is not enough, as a new marker can be allocated where a dead one stood;
                // hence the test for expiry too.
                if (held.markerSeen != marker.get() || held.marker.expired()) {
                    held.marker = marker;
                    held.markerSeen = marker.get();
                }
            }
            return scene;
        }
        // The copy in the common memory: a scene held by another state is no longer one that only grows.
        return adopt(state, Json(*current, boost::json::storage_ptr()),
                     describes(marker.get(), current) ? marker.get() : nullptr, memo);
    }
    // The map and its list are built on one storage, so moving the list into the map, and the map
    // on into the shared value, copies nothing.
    const boost::json::storage_ptr storage = takeGrowingSceneStorage(state);
    JsonObject scene(storage);
    scene.emplace("layers", JsonArray(storage));
    return adopt(state, std::move(scene), nullptr, memo);
}

} // namespace

// The reference holds until a later call replaces the state's scene, as happens once another state
// shares it; take it anew instead of keeping it across bars.
JsonObject& ensureChartScene(BlueprintRuntimeState& state)
{
    return ensureScene(state, nullptr);
}

JsonObject& ensureChartScene(BlueprintRuntimeState& state, SceneMemo*& memo)
{
    return ensureScene(state, &memo);
}

// Ids are unique in the process and start at 1, so a mark taken from one scene's log cannot match
// the log of another. Relaxed order is enough, since only uniqueness counts and no other data is
// published with the number.
std::uint64_t SceneMemo::nextSceneWriteLogId()
{
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Records that the node at these positions is being written. A negative index means the place is
// unknown; the log could then no longer name each change, so it is restarted and its readers read
// the whole scene once.
void noteSceneNodeWritten(SceneMemo& memo, int layer, int node)
{
    SceneMemo::WriteLog& log = memo.writes;
    if (layer < 0 || node < 0) {
        restartSceneWriteLog(memo);
        return;
    }
    const std::pair<int, int> at{layer, node};
    // Every entry stands after every reader's place (a read empties the log), and readers take the entries as a
    // set: a node among the last ones noted is not noted again (a bar writes its nodes in the same order).
    constexpr std::size_t kRecent = 16;
    // With 40 entries the loop looks at 39 down to 24, with 3 entries at all three. An older
    // repeat may get in again; sceneNodesWrittenSince removes it.
    const std::size_t recent = std::min(log.entries.size(), kRecent);
    for (std::size_t i = log.entries.size(); i > log.entries.size() - recent; --i)
        if (log.entries[i - 1] == at)
            return;
    // Without a reader the log would only grow: past this length its readers read the scene whole once.
    constexpr std::size_t kLongest = 1 << 15;
    // At 32768 entries this write is not recorded either. The new id makes every earlier mark
    // fail, which covers the write as well.
    if (log.entries.size() >= kLongest) {
        restartSceneWriteLog(memo);
        return;
    }
    log.entries.push_back(at);
}

// Call this whenever positions shift or a write cannot be named. Emptying the entries alone would
// tell readers that nothing had changed; the new id tells them that the log does not reach back to
// their mark.
void restartSceneWriteLog(SceneMemo& memo)
{
    memo.writes.id = SceneMemo::nextSceneWriteLogId();
    // base counts the entries already dropped by reads under this id, so a mark's count minus base
    // is an index into the entries.
    memo.writes.base = 0;
    memo.writes.entries.clear();
}

// Asks whether sceneNodesWrittenSince could answer for this mark, without using up the log or
// moving the mark. Both must keep the same conditions.
bool sceneWritesKnownSince(const BlueprintRuntimeState& state, const SceneWriteMark& mark)
{
    const SceneMemo* memo = describedSceneMemo(state);
    if (!memo)
        return false;
    const SceneMemo::WriteLog& log = memo->writes;
    // With base 40 and 5 entries, counts 40 to 45 are answered; 39 lies before what the log still
    // holds. Positions mean nothing without a valid directory, or where ids occur twice.
    return mark.id == log.id && mark.count >= log.base && mark.count <= log.base + log.entries.size()
           && memo->directory.valid && !memo->directory.duplicates;
}

// Returns the positions written since the mark, sorted and without repeats, and moves the mark to
// the end of the log. An empty list means nothing was written; no value means the log cannot tell
// and the scene must be read whole.
std::optional<std::vector<std::pair<int, int>>> sceneNodesWrittenSince(const BlueprintRuntimeState& state,
                                                                       SceneWriteMark& mark)
{
    SceneMemo* memo = describedSceneMemo(state);
    if (!memo) {
        mark = {};
        return std::nullopt;
    }
    SceneMemo::WriteLog& log = memo->writes;
    // Example: base 40 with 5 entries ends at 45. A reader at 40 gets all five and leaves with 45;
    // base is 45 from then on, so a second reader still at 40 gets no value.
    const std::uint64_t end = log.base + log.entries.size();
    const bool known = mark.id == log.id && mark.count >= log.base && mark.count <= end && memo->directory.valid
                       && !memo->directory.duplicates;
    std::optional<std::vector<std::pair<int, int>>> out;
    if (known) {
        out.emplace(log.entries.begin() + std::ptrdiff_t(mark.count - log.base), log.entries.end());
        // Repeats are possible because a write is compared only with the most recent entries when
        // it is noted.
        std::sort(out->begin(), out->end());
        out->erase(std::unique(out->begin(), out->end()), out->end());
    }
    // Moved on even when the answer is "unknown": the caller then reads the whole scene, and the
    // next call continues from that point.
    mark = {log.id, end};
    // Read: dropped (a reader behind this one finds its count below the base and reads the scene whole).
    log.base = end;
    log.entries.clear();
    return out;
}

// Null outside a scope of this state, and also inside one until a write has made the scope take
// its scene. It never creates or copies a scene.
const Json* scopedChartScene(const BlueprintRuntimeState& state)
{
    const BarScope* scope = barScopeOf(state);
    return scope && scope->scene ? scope->sceneValue : nullptr;
}

const QString& sceneStateKey()
{
    return sceneKey();
}

// Looks only, creating nothing. Null means the state has no scene or holds one that adopt did not
// make, so nothing remembered applies to it.
SceneMemo* describedSceneMemo(const BlueprintRuntimeState& state)
{
    if (const BarScope* scope = barScopeOf(state); scope && scope->scene)
        return scope->memo;
    const auto marker = std::static_pointer_cast<OwnedScene>(state.object(ownedKey()));
    return describes(marker.get(), state.shared(sceneKey())) ? &marker->memo : nullptr;
}

namespace {

// The text an id compares as with textIs: a string as it is, null as the empty text.
std::string idKey(const Json* v)
{
    // A missing id and a null id both give the empty text, so layers without an id count as having
    // the same id in the directory.
    if (!v || v->is_null())
        return {};
    if (v->is_string())
        return std::string(v->get_string());
    return textOf(*v).toStdString();
}

} // namespace

// The line break keeps the two parts apart: without it, layer "a" with node "bc" and layer "ab"
// with node "c" would share a key. forgetNode looks for this same separator.
std::string sceneNodeKey(std::string_view layerId, std::string_view nodeId)
{
    std::string key;
    key.reserve(layerId.size() + nodeId.size() + 1);
    key.append(layerId);
    key.push_back('\n');
    key.append(nodeId);
    return key;
}

// The anchor's value, which for a time anchor is a timestamp in milliseconds. Items without an
// anchor map give -1 and are left out of the directory by the caller.
qint64 directoryItemBar(const JsonObject& item)
{
    const Json* a = item.if_contains("anchor");
    if (!a || !a->is_object())
        return -1;
    return toInt(field(a->get_object(), "value"), -1);
}

// Gives the index of node positions and of the nodes holding items at each bar, scanning the scene
// only when it is marked invalid. Code that moves nodes must clear the valid flag, or positions of
// other nodes would be handed out.
SceneMemo::Directory& sceneDirectory(const JsonObject& scene, SceneMemo& memo)
{
    SceneMemo::Directory& d = memo.directory;
    if (d.valid)
        return d;
    d.nodes.clear();
    d.itemBars.clear();
    d.lastUpsert = {-1, -1};
    d.duplicates = false;
    const Json* layers = scene.if_contains("layers");
    if (layers && layers->is_array()) {
        const JsonArray& list = layers->get_array();
        std::unordered_set<std::string> seenLayers;
        for (std::size_t li = 0; li < list.size(); ++li) {
            if (!list[li].is_object())
                continue;
            const JsonObject& layer = list[li].get_object();
            const std::string layerId = idKey(layer.if_contains("id"));
            // A node upsert looks in the first layer of its id only.
            const bool first = seenLayers.insert(layerId).second;
            // A second layer with a known id sets the flag that turns the shortcuts off. Its nodes
            // are not entered by key, as an upsert would not reach them, but their items are still
            // listed by bar.
            d.duplicates = d.duplicates || !first;
            const Json* nodes = layer.if_contains("nodes");
            if (!nodes || !nodes->is_array())
                continue;
            const JsonArray& ns = nodes->get_array();
            for (std::size_t ni = 0; ni < ns.size(); ++ni) {
                if (!ns[ni].is_object())
                    continue;
                const JsonObject& n = ns[ni].get_object();
                const std::pair<int, int> at{int(li), int(ni)};
                // emplace leaves an existing entry alone, so a repeated id keeps pointing to the
                // first node, the same one a scan from the front finds.
                if (first && !d.nodes.emplace(sceneNodeKey(layerId, idKey(n.if_contains("id"))), at).second)
                    d.duplicates = true;
                const Json* items = n.if_contains("items");
                if (!items || !items->is_array())
                    continue;
                for (const Json& it : items->get_array()) {
                    if (!it.is_object())
                        continue;
                    const qint64 bar = directoryItemBar(it.get_object());
                    if (bar < 0)
                        continue;
                    // The items of one node are visited together, so looking at the last entry is
                    // enough to list a node once per bar: three items at the same bar in node (0,
                    // 2) add a single (0, 2).
                    auto& at2 = d.itemBars[bar];
                    if (at2.empty() || at2.back() != at)
                        at2.push_back(at);
                }
            }
        }
    }
    // Also set for a scene without layers: an empty directory is complete too, and means that no
    // node exists.
    d.valid = true;
    return d;
}

// Like describedSceneMemo, but never without a result: where no memo fits the state's scene, one
// is made along with a scene of its own.
SceneMemo& ownedSceneMemo(BlueprintRuntimeState& state)
{
    if (const BarScope* scope = barScopeOf(state); scope && scope->scene)
        return *scope->memo;
    const auto marker = std::static_pointer_cast<OwnedScene>(state.object(ownedKey()));
    if (describes(marker.get(), state.shared(sceneKey())))
        return marker->memo;
    // Reached when there is no marker or it names another scene. ensureScene then goes through
    // adopt, which stores a marker, so the look-up after it finds one.
    ensureChartScene(state);
    return std::static_pointer_cast<OwnedScene>(state.object(ownedKey()))->memo;
}

namespace {

// Drops everything remembered under the node's id. It runs when a node is removed or replaced by
// one of another kind, so that a later write does not continue from values of the old node.
void forgetNode(BlueprintRuntimeState& state, std::string_view nodeId)
{
    const auto marker = std::static_pointer_cast<OwnedScene>(state.object(ownedKey()));
    // The marker belongs to another scene, so its entries say nothing about this node and are left
    // alone.
    if (!describes(marker.get(), state.shared(sceneKey())))
        return;
    const QString id = QString::fromUtf8(nodeId.data(), qsizetype(nodeId.size()));
    marker->memo.plots.remove(id);
    marker->memo.fills.remove(id);
    marker->memo.plotNodes.remove(id);
    marker->memo.plotGenerations.remove(id);
    marker->memo.fillSources.remove(id);
    marker->memo.seats.erase(std::string(nodeId));
    // These keys carry a prefix, so the ending is compared together with its separator: for "ema"
    // the key "main\nema" goes, while "main\nfast-ema" stays because a hyphen stands before the
    // match.
    std::erase_if(marker->memo.setAside, [&](const auto& kv) {
        const std::string_view key = kv.first;
        return key.size() > nodeId.size() && key.ends_with(nodeId) && key[key.size() - nodeId.size() - 1] == '\n';
    });
    ++marker->memo.generations;  // entries were taken off
    // A write still pending for this id is given up as well; its node is gone or of another kind.
    dropTypedItem(marker->memo, nodeId);
}

} // namespace

// A layer found by its id, left as the upsert leaves it: its label, visibility and z-index written only where
// they differ.
void touchChartLayer(JsonObject& layer, std::string_view label, int zIndex)
{
    // The numbers are the places at which upsertChartLayerUtf8 writes these members. Comparing
    // first spares a string assignment on the many calls that change nothing.
    Json& l = memberSlot(layer, 1, "label");
    if (!l.is_string() || std::string_view(l.get_string()) != label)
        l = boost::json::string_view(label);
    Json& v = memberSlot(layer, 2, "visible");
    // Each upsert shows the layer again, whatever its visibility was before.
    if (!v.is_bool() || !v.get_bool())
        v = true;
    Json& z = memberSlot(layer, 3, "zIndex");
    if (!z.is_int64() || z.get_int64() != zIndex)
        z = std::int64_t(zIndex);
}

// Confirms that a remembered layer still stands at its index, without searching the list. Null is
// no error; it sends the caller to upsertChartLayerUtf8.
JsonObject* chartLayerAt(JsonObject& scene, SceneMemo& memo, int index, const JsonObject* layer, std::string_view layerId,
                         std::string_view label, int zIndex)
{
    if (index < 0 || !layer)
        return nullptr;
    const SceneMemo::Directory& directory = sceneDirectory(scene, memo);
    // With a repeated id the remembered layer need not be the first of that id, which is the one
    // an upsert would write.
    if (directory.duplicates)
        return nullptr;
    Json* layers = const_cast<Json*>(memberAt(scene, 0, "layers"));
    if (!layers || !layers->is_array() || std::size_t(index) >= layers->get_array().size())
        return nullptr;
    Json& l = layers->get_array()[std::size_t(index)];
    // The address is compared as well as the index: after a layer was erased or the list moved,
    // the same index can hold another layer.
    if (!l.is_object() || &l.get_object() != layer)
        return nullptr;
    const Json* id = memberAt(l.get_object(), 0, "id");
    if (!id || !textIs(*id, layerId))
        return nullptr;
    touchChartLayer(l.get_object(), label, zIndex);
    return &l.get_object();
}

namespace {

// The first layer of that id in the list (null: none).
JsonObject* layerOf(JsonArray& layers, std::string_view layerId)
{
    // The first match wins, and the node upsert, the directory and the removal all follow that
    // rule. A layer without an id is compared as null.
    for (Json& l : layers)
        if (l.is_object()) {
            const Json* id = memberAt(l.get_object(), 0, "id");
            if (textIs(id ? *id : nullJson(), layerId))
                return &l.get_object();
        }
    return nullptr;
}

} // namespace

// Returns the layer by reference into the list, so it is good only until a layer is added or
// removed.
JsonObject& upsertChartLayerUtf8(std::string_view label, std::string_view layerId, JsonObject& scene, int zIndex)
{
    JsonArray& layers = mutableMapList(scene, "layers");
    if (JsonObject* layer = layerOf(layers, layerId)) {
        touchChartLayer(*layer, label, zIndex);
        return *layer;
    }
    JsonObject layer;
    // The order of these members matters: id at 0, label at 1, visible at 2 and zIndex at 3 are
    // where touchChartLayer and the memberAt calls look for them.
    layer["id"] = boost::json::string_view(layerId);
    layer["label"] = boost::json::string_view(label);
    layer["visible"] = true;
    layer["zIndex"] = std::int64_t(zIndex);
    layer["nodes"] = JsonArray();
    layers.push_back(std::move(layer));
    return layers.back().get_object();
}

JsonObject& upsertChartLayer(const QString& label, const QString& layerId, JsonObject& scene, int zIndex)
{
    return upsertChartLayerUtf8(toStd(label), toStd(layerId), scene, zIndex);
}

JsonObject& upsertChartNodeUtf8(std::string_view kind, std::string_view layerId, std::string_view layerLabel,
                                int layerZIndex, std::string_view nodeId, std::string_view pane,
                                std::string_view renderLayer, BlueprintRuntimeState& state, bool visible,
                                qint64 nodeZIndex)
{
    // Filled by ensureChartScene on each of its paths, so it is not null when dereferenced in the
    // call below.
    SceneMemo* memo = nullptr;
    JsonObject& scene = ensureChartScene(state, memo);
    return upsertChartNodeInScene(kind, layerId, layerLabel, layerZIndex, nodeId, pane, renderLayer, scene, *memo,
                                  &state, visible, nodeZIndex);
}

// True only when it is certain: the layer exists and a directory without repeated ids does not
// list the node. False can also mean "cannot tell", so it is no proof that the node exists.
bool isNewChartNodeOfLayer(JsonObject& scene, SceneMemo& memo, std::string_view layerId, std::string_view nodeId)
{
    const SceneMemo::Directory& directory = sceneDirectory(scene, memo);
    if (!directory.valid || directory.duplicates)
        return false;
    Json* layers = scene.if_contains("layers");
    if (!layers || !layers->is_array() || !layerOf(layers->get_array(), layerId))
        return false;
    return !directory.nodes.contains(sceneNodeKey(layerId, nodeId));
}

JsonObject& upsertChartNodeInScene(std::string_view kind, std::string_view layerId, std::string_view layerLabel,
                                   int layerZIndex, std::string_view nodeId, std::string_view pane,
                                   std::string_view renderLayer, JsonObject& scene, SceneMemo& sceneMemo,
                                   BlueprintRuntimeState* state, bool visible, qint64 nodeZIndex)
{
    // Finds the node through the directory, or by a scan where that is out of step, and appends a
    // new one if there is none. The reference returned is good until the layer's node list grows
    // or shrinks.
    SceneMemo* memo = &sceneMemo;
    // Brought up to date before the layer is upserted. A layer added after that goes to the end
    // without nodes, so no known position shifts.
    SceneMemo::Directory& directory = sceneDirectory(scene, *memo);
    JsonObject& layer = upsertChartLayerUtf8(layerLabel, layerId, scene, layerZIndex);
    JsonArray& nodes = sceneList(layer, "nodes");
    // The upsert returns only a reference, so the index is recovered by comparing addresses.
    int layerIndex = -1;
    {
        const JsonArray& layers = scene["layers"].get_array();
        for (std::size_t i = 0; i < layers.size(); ++i)
            if (&layers[i].get_object() == &layer) {
                layerIndex = int(i);
                break;
            }
    }
    // Builds a node with id first and kind second, the places where seatedAt checks them. The item
    // lists are not created here.
    auto fresh = [&] {
        JsonObject n(nodes.storage());  // moved into the list, not copied
        n["id"] = boost::json::string_view(nodeId);
        n["kind"] = boost::json::string_view(kind);
        n["pane"] = boost::json::string_view(pane);
        n["visible"] = visible;
        n["zIndex"] = std::int64_t(nodeZIndex);
        n["layer"] = boost::json::string_view(renderLayer);
        return n;
    };
    // Reuses the node at i. With the same kind only the head members are rewritten and its item
    // lists stay; with another kind the whole node is replaced, so that no lists of the old kind
    // remain in it.
    auto take = [&](std::size_t i) -> JsonObject& {
        directory.lastUpsert = {layerIndex, int(i)};
        // Noted before the members are written, on both branches, so a reader of the log learns of
        // the node even if only its head changes.
        noteSceneNodeWritten(*memo, layerIndex, int(i));
        Json& e = nodes[i];
        JsonObject& n = e.get_object();
        if (textIs(field(n, "kind"), kind)) {
            setTextUtf8(n, "pane", pane);
            n["visible"] = visible;
            n["zIndex"] = std::int64_t(nodeZIndex);
            setTextUtf8(n, "layer", renderLayer);
            return n;
        }
        if (state)
            forgetNode(*state, nodeId);
        // Assigned into the same element: the index does not change, so the directory entry stays
        // right.
        e = fresh();
        return e.get_object();
    };
    const std::string key = sceneNodeKey(layerId, nodeId);
    if (directory.valid && layerIndex >= 0) {
        // The directory is complete: a node it does not know is not there.
        const auto at = directory.nodes.find(key);
        if (at == directory.nodes.end()) {
            nodes.push_back(fresh());
            // The index is taken after the push, so it is the new size less one. The entry has to
            // be added here, because a complete directory must know each node.
            directory.nodes.emplace(key, std::pair<int, int>{layerIndex, int(nodes.size()) - 1});
            directory.lastUpsert = {layerIndex, int(nodes.size()) - 1};
            noteSceneNodeWritten(*memo, layerIndex, int(nodes.size()) - 1);
            return nodes.back().get_object();
        }
        const auto [li, ni] = at->second;
        // The entry is checked against the list before use, since a wrong position would overwrite
        // another node.
        if (li == layerIndex && std::size_t(ni) < nodes.size() && nodes[std::size_t(ni)].is_object()
            && textIs(field(nodes[std::size_t(ni)].get_object(), "id"), nodeId))
            return take(std::size_t(ni));
        directory.valid = false;  // out of step: scanned again by its next reader
        restartSceneWriteLog(*memo);
    }
    // Reached only when the directory could not be trusted. The first node of the id is taken, as
    // the directory would have given.
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (textIs(field(nodes[i].get_object(), "id"), nodeId))
            return take(i);
    nodes.push_back(fresh());
    directory.lastUpsert = {layerIndex, int(nodes.size()) - 1};
    noteSceneNodeWritten(*memo, layerIndex, int(nodes.size()) - 1);
    if (directory.valid && layerIndex >= 0)
        directory.nodes.emplace(key, directory.lastUpsert);
    return nodes.back().get_object();
}

JsonObject& upsertChartNode(const QString& kind, const QString& layerId, const QString& layerLabel, int layerZIndex,
                            const QString& nodeId, const QString& pane, const QString& renderLayer,
                            BlueprintRuntimeState& state, bool visible, qint64 nodeZIndex)
{
    return upsertChartNodeUtf8(toStd(kind), toStd(layerId), toStd(layerLabel), layerZIndex, toStd(nodeId), toStd(pane),
                               toStd(renderLayer), state, visible, nodeZIndex);
}

namespace {

int layerIndexOf(const JsonObject& scene, const JsonObject& layer)
{
    const JsonArray& layers = scene.at("layers").get_array();
    // Compares addresses, so the layer must be a reference into this very scene; a copy with equal
    // content gives -1.
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (&layers[i].get_object() == &layer)
            return int(i);
    return -1;
}

} // namespace

JsonObject* seatedChartNode(BlueprintRuntimeState& state, std::string_view layerLabel, std::string_view layerId,
                            int layerZIndex, std::string_view kind, const std::string& nodeId,
                            const std::shared_ptr<const void>& params, std::pair<int, int>* unnoted)
{
    SceneMemo* memo = nullptr;
    JsonObject& scene = ensureChartScene(state, memo);
    return seatedChartNode(scene, *memo, layerLabel, layerId, layerZIndex, kind, nodeId, params, unnoted);
}

// The layers and the layer's nodes as the seat was last found in them: no removal since (it gives the write log a
// new id) and neither list grown or moved, the node stands where it was found.
JsonObject* chartNodeStillFound(JsonObject& scene, const SceneMemo& memo, const SceneMemo::PlotNode& seat)
{
    // The id goes first because addresses and sizes can lie: after one node is erased and another
    // appended, the list may again have 5 nodes at the same address. A removal changes the id, so
    // that case stops here.
    if (seat.foundUnder != memo.writes.id || seat.layerIndex < 0)
        return nullptr;
    Json* layers = const_cast<Json*>(memberAt(scene, 0, "layers"));
    // A grown list has another size, and a reallocated one another address. Either way the
    // remembered pointers may be stale, so they are not followed.
    if (!layers || !layers->is_array() || layers->get_array().data() != seat.layersFound
        || layers->get_array().size() != seat.layerCount)
        return nullptr;
    Json& l = layers->get_array()[std::size_t(seat.layerIndex)];
    if (!l.is_object() || &l.get_object() != seat.layer)
        return nullptr;
    const JsonArray& nodes = sceneList(l.get_object(), "nodes");
    if (nodes.data() != seat.nodesFound || nodes.size() != seat.nodeCount)
        return nullptr;
    // Returns the layer, which the caller still has to touch; the node itself is the one recorded
    // in the seat.
    return &l.get_object();
}

void noteChartNodeFound(SceneMemo::PlotNode& seat, const JsonObject& scene, const JsonArray& nodes,
                        const SceneMemo& memo)
{
    // The scene must have its "layers" list by now; the result of memberAt is used without a test.
    const JsonArray& layers = memberAt(scene, 0, "layers")->get_array();
    seat.foundUnder = memo.writes.id;
    seat.layersFound = layers.data();
    seat.layerCount = layers.size();
    seat.nodesFound = nodes.data();
    seat.nodeCount = nodes.size();
}

namespace {

JsonObject* seatedAt(JsonObject& scene, SceneMemo& memo, SceneMemo::PlotNode& seat, std::string_view layerLabel,
                     std::string_view layerId, int layerZIndex, std::string_view kind, const std::string& nodeId,
                     std::pair<int, int>* unnoted)
{
    // Confirms the seat in two stages: the quick one compares only addresses and sizes, the slow
    // one also checks the node's id and kind. Null leaves the node unwritten, and the caller has
    // to find it another way.
    SceneMemo::Directory& directory = memo.directory;
    int layerIndex = seat.layerIndex;
    JsonObject* n = nullptr;
    if (JsonObject* found = chartNodeStillFound(scene, memo, seat)) {
        touchChartLayer(*found, layerLabel, layerZIndex);
        // Neither id nor kind is compared here: with no removal, growth or move since the seat was
        // noted, it is the node that was checked then.
        n = const_cast<JsonObject*>(seat.node);
    } else {
        if (sceneDirectory(scene, memo).duplicates)
            return nullptr;
        // The layer where it was seated, while it still stands there with its id: the one the upsert would find.
        JsonObject* seatLayer = chartLayerAt(scene, memo, layerIndex, seat.layer, layerId, layerLabel, layerZIndex);
        // Remembered because only a layer confirmed at the seat's own index allows the seat to be
        // noted as found below.
        const bool placed = seatLayer;
        if (!seatLayer) {
            seatLayer = &upsertChartLayerUtf8(layerLabel, layerId, scene, layerZIndex);
            // The upsert may have found the layer elsewhere or added it, so the old index no
            // longer counts and is worked out again further down.
            layerIndex = -1;
        }
        JsonObject& layer = *seatLayer;
        // The pointer kept in the seat is only compared here, not followed, so a stale one does no
        // harm.
        if (&layer != seat.layer)
            return nullptr;
        JsonArray& nodes = sceneList(layer, "nodes");
        const std::size_t at = seat.index;
        if (at >= nodes.size() || &nodes[at].get_object() != seat.node)
            return nullptr;
        n = &nodes[at].get_object();
        // Places 0 and 1 are where the node upsert writes id and kind. A node replaced by one of
        // another kind keeps its address, so the address alone would not reveal it.
        if (!textIs(memberAt(*n, 0, "id") ? *memberAt(*n, 0, "id") : nullJson(), nodeId)
            || !textIs(memberAt(*n, 1, "kind") ? *memberAt(*n, 1, "kind") : nullJson(), kind))
            return nullptr;
        if (layerIndex < 0)
            layerIndex = layerIndexOf(scene, layer);
        else if (placed)
            noteChartNodeFound(seat, scene, nodes, memo);
    }
    const int at = int(seat.index);
    directory.lastUpsert = {layerIndex, at};
    // A caller that passes unnoted receives the position instead and takes over the duty of noting
    // it; otherwise readers of the log would miss the write.
    if (unnoted)
        *unnoted = {layerIndex, at};
    else
        noteSceneNodeWritten(memo, layerIndex, at);
    return n;
}

} // namespace

JsonObject* seatedChartNode(JsonObject& scene, SceneMemo& memo, std::string_view layerLabel, std::string_view layerId,
                            int layerZIndex, std::string_view kind, const std::string& nodeId,
                            const std::shared_ptr<const void>& params, std::pair<int, int>* unnoted)
{
    const auto seat = memo.seats.find(nodeId);
    // Parameters are compared by pointer, not by content: equal ones held in another object do not
    // match, and null never does.
    if (seat == memo.seats.end() || !params || seat->second.params != params)
        return nullptr;
    return seatedAt(scene, memo, seat->second, layerLabel, layerId, layerZIndex, kind, nodeId, unnoted);
}

JsonObject* seatedChartNodeHeld(JsonObject& scene, SceneMemo& memo, std::string_view layerLabel,
                                std::string_view layerId, int layerZIndex, std::string_view kind,
                                const std::string& nodeId, std::shared_ptr<const void>& held,
                                std::pair<int, int>* unnoted)
{
    const auto seat = memo.seats.find(nodeId);
    // Handed out before the seat is checked, so held can be set although the result is null. The
    // parameters are not compared here; that is left to the caller.
    held = seat == memo.seats.end() ? nullptr : seat->second.params;
    if (!held)
        return nullptr;
    return seatedAt(scene, memo, seat->second, layerLabel, layerId, layerZIndex, kind, nodeId, unnoted);
}

std::shared_ptr<const void> chartNodeSeatParams(BlueprintRuntimeState& state, const std::string& nodeId)
{
    // Null stands for each miss alike: no memo for the scene, no seat for the id, or a seat
    // without parameters.
    SceneMemo* memo = describedSceneMemo(state);
    if (!memo)
        return nullptr;
    const auto seat = memo->seats.find(nodeId);
    return seat == memo->seats.end() ? nullptr : seat->second.params;
}

void seatChartNode(BlueprintRuntimeState& state, std::string_view layerLabel, std::string_view layerId, int layerZIndex,
                   const std::string& nodeId, const JsonObject& node, std::shared_ptr<const void> params)
{
    // Records where a node stands so that the next write can skip the search. The node must be a
    // reference into the scene, because it is found by address.
    SceneMemo& memo = ownedSceneMemo(state);
    JsonObject& scene = ensureChartScene(state);
    JsonObject& layer = upsertChartLayerUtf8(layerLabel, layerId, scene, layerZIndex);
    const JsonArray& nodes = sceneList(layer, "nodes");
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (&nodes[i].get_object() == &node) {
            SceneMemo::PlotNode& seat = memo.seats[nodeId];
            // The seat shares ownership of the parameters. While it does, no other parameters can
            // be allocated at that address, which makes the pointer comparison in seatedChartNode
            // reliable.
            seat = {&layer, i, &node, std::move(params), layerIndexOf(scene, layer)};
            noteChartNodeFound(seat, scene, nodes, memo);
            return;
        }
    // The node is not in this layer's list, so an older seat under the id would lead to the wrong
    // place.
    memo.seats.erase(nodeId);
}

void removeChartNode(const QString& layerId, const QString& nodeId, BlueprintRuntimeState& state)
{
    // Removes the nodes of this id from the first layer with the given id, and the layer itself if
    // that empties it. Nothing happens when either is missing.
    const Json& current = state.value(sceneKey());
    if (!current.is_object())
        return;
    const Json* layersValue = current.get_object().if_contains("layers");
    if (!layersValue || !layersValue->is_array() || layersValue->get_array().empty())
        return;
    const std::string lid = toStd(layerId);
    const std::string nid = toStd(nodeId);
    // Look first: a removal that finds nothing copies nothing.
    bool found = false;
    for (const Json& l : layersValue->get_array()) {
        if (!l.is_object() || !textIs(field(l.get_object(), "id"), lid))
            continue;
        const Json* nodes = l.get_object().if_contains("nodes");
        if (nodes && nodes->is_array())
            for (const Json& n : nodes->get_array())
                found = found || (n.is_object() && textIs(field(n.get_object(), "id"), nid));
        // Only the first layer of the id counts, also when it lacks the node; the removal below
        // stops after it in the same way.
        break;
    }
    if (!found)
        return;
    SceneMemo* memo = nullptr;
    // This may put a copy in place of the scene, so current and layersValue must not be used from
    // here on.
    JsonObject& scene = ensureChartScene(state, memo);
    writeTypedOrderPlots(scene, *memo);  // appended before the nodes move
    // Erasing shifts the nodes behind, and perhaps the layers too, so both the directory and the
    // positions in the write log lose their meaning.
    memo->directory.valid = false;  // positions move
    restartSceneWriteLog(*memo);
    JsonArray& layers = scene["layers"].get_array();
    for (std::size_t i = 0; i < layers.size(); ++i) {
        JsonObject& layer = layers[i].get_object();
        if (!textIs(field(layer, "id"), lid))
            continue;
        Json* nodes = layer.if_contains("nodes");
        if (!nodes || !nodes->is_array())
            return;
        JsonArray& list = nodes->get_array();
        // Runs from the back, so that an erase shifts only elements already visited. Each node
        // with this id goes, not just the first.
        for (std::size_t j = list.size(); j-- > 0;)
            if (list[j].is_object() && textIs(field(list[j].get_object(), "id"), nid))
                list.erase(list.begin() + std::ptrdiff_t(j));
        if (list.empty())
            layers.erase(layers.begin() + std::ptrdiff_t(i));
        // Works from the id alone: after the erase above, layer and list may no longer refer to
        // this layer.
        forgetNode(state, nid);
        return;
    }
}

// ---- items kept typed ----

namespace {

// Whether any item was ever kept typed: until then no scene has one pending.
std::atomic<bool> g_typedItemsKept{false};

} // namespace

SceneMemo* typedItemsMemo(BlueprintRuntimeState& state)
{
    // Items are kept typed only inside a bar scope of the state; outside of one the null sends the
    // caller to the ordinary write.
    if (!barScopeOf(state))
        return nullptr;
    SceneMemo* memo = nullptr;
    // Has a second effect: the scope takes its scene, so deferredTypedItem finds the memo directly
    // on its next call.
    ensureScene(state, &memo);
    return typedPointsWanted(*memo, state) ? memo : nullptr;
}

TypedItem* deferredTypedItem(BlueprintRuntimeState& state, const void* params, const void* along)
{
    // Finds the item kept for these parameters and marks it as waiting for its write. Null means
    // the caller has to write the node itself.
    const BarScope* scope = barScopeOf(state);
    SceneMemo* memo = scope && scope->scene ? scope->memo : typedItemsMemo(state);
    // Tested for both ways of getting the memo, as a scope that already has its scene does not go
    // through typedPointsWanted here.
    if (!memo || memo->typedWanted != 1)
        return nullptr;
    TypedItems& typed = memo->typedItems;
    for (TypedItem& item : typed.items)
        if (item.params.get() == params) {
            // The item was kept along with another object, so it is not handed out, and its
            // pending state stays as it was.
            if (item.along.get() != along)
                return nullptr;
            // The count is of waiting items, not of calls: asking twice for the same item before
            // it is written raises it once.
            if (!item.pending) {
                item.pending = true;
                ++typed.pendingCount;
            }
            return &item;
        }
    return nullptr;
}

TypedItem* keepTypedItem(BlueprintRuntimeState& state, const std::shared_ptr<const void>& params,
                         const std::string& nodeId, void (*write)(JsonObject&, SceneMemo&, const TypedItem&),
                         std::shared_ptr<const void> along)
{
    SceneMemo* memo = typedItemsMemo(state);
    if (!memo || !params)
        return nullptr;
    // Keeps at most one item per node id. With two, a pending write of the older one could
    // overwrite the newer.
    dropTypedItem(*memo, nodeId);
    g_typedItemsKept.store(true, std::memory_order_relaxed);
    TypedItem& item = memo->typedItems.items.emplace_back();
    // A share, not a bare pointer: it keeps the address taken, so the comparison in
    // deferredTypedItem cannot match other parameters.
    item.params = params;
    item.nodeId = nodeId;
    item.write = write;
    item.along = std::move(along);
    return &item;
}

void dropTypedItem(SceneMemo& memo, std::string_view nodeId)
{
    // Takes the item off without writing it; whatever was pending in it is lost, so a caller that
    // needs it must write first.
    TypedItems& typed = memo.typedItems;
    const auto it = std::find_if(typed.items.begin(), typed.items.end(),
                                 [&](const TypedItem& i) { return i.nodeId == nodeId; });
    if (it == typed.items.end())
        return;
    // The count must follow the flags, because writeTypedChartItems decides by it whether there is
    // work at all.
    if (it->pending)
        --typed.pendingCount;
    typed.items.erase(it);
}

void noteTypedItemKept()
{
    // Once raised, the flag is never lowered; it only spares the look-ups in writeTypedChartItems
    // until the first item has been kept.
    g_typedItemsKept.store(true, std::memory_order_relaxed);
}

void writeTypedChartItems(const BlueprintRuntimeState& state, bool orderPlots)
{
    // The quick way out for a process in which nothing was ever kept typed; it comes before any
    // look-up in the state.
    if (!g_typedItemsKept.load(std::memory_order_relaxed))
        return;
    SceneMemo* memo = describedSceneMemo(state);
    // Nothing waits if no item is pending and the order plots are either empty or not asked for.
    if (!memo || (memo->typedItems.pendingCount == 0 && (!orderPlots || memo->typedItems.orderPlots.empty())))
        return;
    const Json& sceneValue = state.value(sceneKey());
    if (!sceneValue.is_object())
        return;
    // The state's own scene: written in place.
    JsonObject& scene = const_cast<Json&>(sceneValue).get_object();
    // Items go first and the order plots after them. When the order plots are not asked for, they
    // stay waiting for a later call.
    if (memo->typedItems.pendingCount > 0)
        for (TypedItem& item : memo->typedItems.items)
            if (item.pending) {
                item.pending = false;
                item.write(scene, *memo, item);
            }
    memo->typedItems.pendingCount = 0;
    if (orderPlots)
        writeTypedOrderPlots(scene, *memo);
}

TypedItems* typedItemsOf(const BlueprintRuntimeState& state)
{
    SceneMemo* memo = describedSceneMemo(state);
    return memo ? &memo->typedItems : nullptr;
}

JsonObject* typedItemNode(JsonObject& scene, SceneMemo& memo, std::string_view layerLabel, std::string_view layerId,
                          int layerZIndex, std::string_view kind, const TypedItem& item, std::pair<int, int>& at,
                          bool& seated)
{
    // Finds the node an item is to be written to, first by its seat, then by a scan that creates
    // nothing. The pair {-1, -1} means no node, and seated tells whether the seat led there.
    at = {-1, -1};
    seated = false;
    // Passing at keeps the position out of the write log, so noting the write is left to the
    // caller.
    if (JsonObject* n =
            seatedChartNode(scene, memo, layerLabel, layerId, layerZIndex, kind, item.nodeId, item.params, &at)) {
        seated = true;
        return n;
    }
    // Moved since it was seated: the first node of its id in the first layer of its id, as the upsert finds it.
    Json* layers = scene.if_contains("layers");
    if (!layers || !layers->is_array())
        return nullptr;
    JsonArray& list = layers->get_array();
    for (std::size_t li = 0; li < list.size(); ++li) {
        if (!list[li].is_object() || !textIs(field(list[li].get_object(), "id"), layerId))
            continue;
        Json* nodes = list[li].get_object().if_contains("nodes");
        if (!nodes || !nodes->is_array())
            return nullptr;
        JsonArray& ns = nodes->get_array();
        for (std::size_t ni = 0; ni < ns.size(); ++ni)
            if (ns[ni].is_object() && textIs(field(ns[ni].get_object(), "id"), item.nodeId)) {
                // The id now belongs to a node of another kind, for which this item's content was
                // not made.
                if (!textIs(field(ns[ni].get_object(), "kind"), kind))
                    return nullptr;
                at = {int(li), int(ni)};
                return &ns[ni].get_object();
            }
        // The search ends with the first layer of the id; a later layer with the same id is not
        // tried.
        return nullptr;
    }
    return nullptr;
}

// ---- resolvers ----

bool resolveChartVisible(const Json& v)
{
    // Visible is the fallback, so a node is hidden only by a value that reads as false.
    return toBool(v, true);
}

QString resolveChartPane(const Json& v, const QString& fallback)
{
    const QString t = textOf(v).trimmed();
    return v.is_null() || t.isEmpty() ? fallback : t;
}

QString resolveChartRenderLayer(const Json& v, const QString& fallback)
{
    // Lowered in case, unlike the pane and enum resolvers, which keep the spelling they are given.
    const QString t = textOf(v).trimmed().toLower();
    return v.is_null() || t.isEmpty() ? fallback : t;
}

QString resolveChartEnumText(const Json& v, const QString& fallback)
{
    const QString t = textOf(v).trimmed();
    return v.is_null() || t.isEmpty() ? fallback : t;
}

QString resolveChartColorText(const Json& v, const QString& fallback)
{
    const QString t = textOf(v).trimmed();
    return t.isEmpty() ? fallback : t;
}

std::optional<QString> resolveOptionalText(const Json& v)
{
    const QString t = textOf(v).trimmed();
    // Null, empty and blank text all count as "not given", so a caller needs only the one test.
    if (v.is_null() || t.isEmpty())
        return std::nullopt;
    return t;
}

QString chartVisualString(const Json& v)
{
    return textOf(v);
}

QString chartVisualAnchorKey(const Json& v)
{
    // An anchor of type "time", value 60000 and snap "nearest" gives "time|60000|nearest". Other
    // members do not enter the key, so anchors differing only in those compare as equal.
    if (v.is_object()) {
        const JsonObject& o = v.get_object();
        return textOf(field(o, "type")) + u'|' + textOf(field(o, "value")) + u'|' + textOf(field(o, "snap"));
    }
    return textOf(v);
}

bool isInputPortConnected(const JsonObject& inputs, std::string_view key)
{
    // Tells connection apart from content: a port listed here counts as connected even if its
    // value is null.
    const Json* ports = inputs.if_contains("__connectedPorts");
    if (!ports || !ports->is_array())
        return false;
    for (const Json& p : ports->get_array())
        if (p.is_string() && std::string_view(p.get_string()) == key)
            return true;
    return false;
}

std::optional<std::uint32_t> parseChartColor(const QString& text)
{
    // Raising the case first lets one test cover both "0x" and "0X". Example: "#ff8000" becomes
    // "FF8000", reads as 0x00FF8000 and, having six digits, is made opaque: 0xFFFF8000.
    QString t = text.trimmed().toUpper();
    if (t.startsWith(u"0X"))
        t = t.mid(2);
    if (t.startsWith(u'#'))
        t = t.mid(1);
    // Checked before the conversion, which would accept other lengths; three-digit colours are
    // refused here. Eight digits are taken as they stand, with alpha in the first two.
    if (t.size() != 6 && t.size() != 8)
        return std::nullopt;
    bool ok = false;
    const std::uint32_t v = t.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return t.size() == 6 ? (0xFF000000u | v) : v;
}

ChartPaneTarget resolveChartPaneTarget(const QString& pane)
{
    const QString p = pane.trimmed().toLower();
    if (p == u"chart")
        return {ChartPaneTarget::chart, 0};
    if (p == u"volume")
        return {ChartPaneTarget::volume, 0};
    if (p.startsWith(u"indicator:")) {
        bool ok = false;
        // Only the part after the last colon is read: "indicator:2" gives 2, while "indicator:x"
        // and "indicator:-1" both give 0.
        const int n = p.mid(p.lastIndexOf(u':') + 1).toInt(&ok);
        return {ChartPaneTarget::indicator, ok && n >= 0 ? n : 0};
    }
    // Unknown and empty names are no error; they land in the main pane.
    return {ChartPaneTarget::main, 0};
}

QString resolveChartRenderPass(const QString& nodeKind, const QString& layer)
{
    // These two kinds have a fixed pass, so the layer asked for is not looked at.
    if (nodeKind == u"barColor")
        return QStringLiteral("overlay");
    if (nodeKind == u"table")
        return QStringLiteral("annotation");
    const QString l = layer.trimmed().toLower();
    // " Background " passes after trimming and lowering; any other name, the empty one included,
    // ends up as "overlay".
    if (l == u"background" || l == u"underlay" || l == u"annotation")
        return l;
    return QStringLiteral("overlay");
}

bool isLiveChartScene(const BlueprintRuntimeState& state)
{
    // Either sign of a backtest is enough to say no: a bar index in the state, or the runtime mode
    // in any spelling of case.
    return !state.contains(QStringLiteral("backtest.index"))
           && textOf(state.value(QStringLiteral("context.runtimeMode"))).trimmed().toLower() != u"backtest";
}

// ---- time anchors ----

JsonObject chartAnchorForTimestamp(qint64 timestampMs)
{
    // The order type, value, snap is what setTimeAnchor tests for before it changes only the
    // number in place.
    JsonObject a;
    a.reserve(3);
    a["type"] = "time";
    // Times before zero are cut to zero, so -5 gives an anchor at 0.
    a["value"] = std::int64_t(std::max<qint64>(timestampMs, 0));
    a["snap"] = "nearest";
    return a;
}

JsonObject chartAnchorForBarsAgo(qint64 barsAgo, qint64 nowMs, BlueprintRuntimeState& state)
{
    return chartAnchorForTimestamp(resolveChartTimestampForBarsAgo(barsAgo, nowMs, state));
}

QString resolveChartPrimarySymbol(const BlueprintRuntimeState& state)
{
    // The backtest's symbol comes first, but only if something is left of it after normalising;
    // otherwise the context decides.
    const QString s = normalizeSymbol(textOf(state.value(QStringLiteral("backtest.primarySymbol"))));
    if (!s.isEmpty())
        return s;
    return normalizeSymbol(textOf(state.value(QStringLiteral("context.symbol"))));
}

namespace {

// The primary symbol and its replay timeline, kept while the values they come from stay the same.
struct SymbolCache
{
    std::shared_ptr<const Json> primary;
    std::shared_ptr<const Json> context;
    QString symbol;
    bool fromPrimary = false;  // the primary symbol gave it: the context's symbol is not read
    // Built once with the symbol, so that each timeline look-up does not have to join the text
    // again.
    QString timeKey;
    // Either this or timeSeries names the source of times, and primaryTimeline clears the one that
    // is not in use.
    std::shared_ptr<const Json> timeSource;
    std::shared_ptr<const BlueprintRuntimeSeries> timeSeries;  // the typed list the times were read from, if any
    IntSeries times;
};

// Held by the state: valid until the state's next write of the cache.
SymbolCache& symbolCache(BlueprintRuntimeState& state)
{
    static const QString cacheKey = QStringLiteral("#chart.symbol");
    static const QString primaryKey = QStringLiteral("backtest.primarySymbol");
    static const QString contextKey = QStringLiteral("context.symbol");
    // Tries the scope's cache, then the one stored in the state, and builds a new one last. Either
    // kept cache counts only while the state still holds the same value objects, compared by
    // address.
    BarScope* scope = barScopeOf(state);
    if (scope && scope->symbols) {
        // One kept from an earlier bar holds while the values it was made from are the state's.
        SymbolCache& kept = *scope->symbols;
        // After one successful check in a bar, the later calls of that bar skip the look-ups.
        if (scope->symbolsChecked
            || (kept.primary.get() == state.find(primaryKey)
                && (kept.fromPrimary || kept.context.get() == state.find(contextKey)))) {
            scope->symbolsChecked = true;
            return kept;
        }
        scope->symbols = nullptr;
    }
    // The cache holds the values it was made from, so their addresses name them.
    auto cache = std::static_pointer_cast<SymbolCache>(state.object(cacheKey));
    if (cache && cache->primary.get() == state.find(primaryKey)
        && (cache->fromPrimary || cache->context.get() == state.find(contextKey))) {
        if (scope) {
            scope->symbols = cache;
            scope->symbolsChecked = true;
        }
        return *cache;
    }
    cache = std::make_shared<SymbolCache>();
    cache->primary = state.shared(primaryKey);
    cache->context = state.shared(contextKey);
    cache->symbol = resolveChartPrimarySymbol(state);
    // If the backtest's symbol was usable, a change of the context's symbol cannot alter the
    // result, so the checks above may leave it out.
    cache->fromPrimary = cache->primary && !normalizeSymbol(textOf(*cache->primary)).isEmpty();
    cache->timeKey = QStringLiteral("backtest.time.") + cache->symbol;
    state.setObject(cacheKey, cache);
    if (scope) {
        scope->symbols = cache;
        scope->symbolsChecked = true;
    }
    return *cache;
}

} // namespace

QString resolveChartPrimarySymbolCached(BlueprintRuntimeState& state)
{
    return symbolCache(state).symbol;
}

namespace {

const IntSeries& primaryTimeline(BlueprintRuntimeState& state, SymbolCache& cache)
{
    // A key holds a typed list or a JSON value, never both: while the same typed list is there, nothing else is.
    if (cache.times && cache.timeSeries ? state.series(cache.timeKey) != cache.timeSeries
                                        : !cache.times || cache.timeSource.get() != state.find(cache.timeKey)) {
        // Read again only when the list in the state has been replaced; otherwise the series from
        // the last reading is returned.
        cache.times = stateIntSeries(state, cache.timeKey);
        // A typed list is held as it is: read as JSON, it would make its JSON list (a long run's times twice).
        if (auto series = state.series(cache.timeKey)) {
            cache.timeSource = nullptr;
            cache.timeSeries = std::move(series);
        } else {
            cache.timeSource = state.shared(cache.timeKey);
            cache.timeSeries = nullptr;
        }
    }
    return cache.times;
}

// out[k]: the time of the bar ago[k] bars before the one idx names (the last when it names none), within times.
void timesBefore(const std::vector<qint64>& times, const Json& idx, const qint64* ago, qint64* out, std::size_t count)
{
    // The list must not be empty: with n of 0 both clamps would have an upper bound below the
    // lower one.
    const qint64 n = qint64(times.size());
    // With 100 bars and index 40, 3 bars ago is entry 37, 50 bars ago would be -10 and becomes 0,
    // and -2 looks ahead to 42. Without a usable index the count starts at entry 99.
    const qint64 i = std::clamp<qint64>(idx.is_number() || idx.is_string() ? toInt(idx, n - 1) : n - 1, 0, n - 1);
    for (std::size_t k = 0; k < count; ++k)
        out[k] = times[std::size_t(std::clamp<qint64>(i - ago[k], 0, n - 1))];
}

} // namespace

IntSeries backtestTimeline(BlueprintRuntimeState& state, const QString& symbol)
{
    SymbolCache& cache = symbolCache(state);
    // Only the primary symbol's timeline is cached; any other is read from the state on each call.
    if (symbol != cache.symbol)
        return stateIntSeries(state, QStringLiteral("backtest.time.") + symbol);
    return primaryTimeline(state, cache);
}

qint64 resolveChartTimestampForBarsAgo(qint64 barsAgo, qint64 nowMs, BlueprintRuntimeState& state)
{
    return resolveChartTimestampForBarsAgo(barsAgo, nowMs, state, nullptr);
}

void resolveChartTimestampsForBarsAgo(const qint64* ago, qint64* out, std::size_t count, qint64 nowMs,
                                      BlueprintRuntimeState& state, const Json* index)
{
    // The times are resolved from the first source that has any: the list kept by the bar's scope,
    // the backtest timeline, the live candles, and last the clock with the interval's length. A
    // scope keeps only lists that are not empty, so no test is needed here.
    if (BarScope* scope = barScopeOf(state); scope && scope->times) {
        const Json* at = index ? index : chartBarIndex(state);
        timesBefore(*scope->times, at ? *at : nullJson(), ago, out, count);
        return;
    }
    SymbolCache& cache = symbolCache(state);
    const QString& symbol = cache.symbol;
    if (!symbol.isEmpty()) {
        const IntSeries& times = primaryTimeline(state, cache);
        if (!times->empty()) {
            // Kept only now that the list is known to hold something; timesBefore depends on that.
            if (BarScope* scope = barScopeOf(state))
                scope->times = times;
            timesBefore(*times, index ? *index : state.value(QStringLiteral("backtest.index")), ago, out, count);
            return;
        }
        const std::vector<qint64> live = resolveChartLiveTimeline(symbol, state);
        if (!live.empty()) {
            const qint64 n = qint64(live.size());
            // Live candles have no bar index, so the last one is "now": with 5 candles, 1 bar ago
            // is entry 3, and anything older than the first stays at entry 0.
            for (std::size_t k = 0; k < count; ++k)
                out[k] = live[std::size_t(std::clamp<qint64>(n - 1 - ago[k], 0, n - 1))];
            return;
        }
    }
    QString interval = textOf(state.value(QStringLiteral("backtest.interval")));
    // The context's interval steps in only when the backtest's is null; a blank one falls through
    // to the "1m" below instead.
    if (state.value(QStringLiteral("backtest.interval")).is_null())
        interval = textOf(state.value(QStringLiteral("context.interval")));
    if (interval.trimmed().isEmpty())
        interval = QStringLiteral("1m");
    qint64 length = intervalToMilliseconds(interval);
    // An interval that gives no usable length counts as one minute, so different bars never fall
    // on the same time.
    if (length < 1)
        length = 60000;
    // Pure arithmetic, without clamping to known bars: with nowMs 600000 and "1m", 3 bars ago is
    // 420000.
    for (std::size_t k = 0; k < count; ++k)
        out[k] = nowMs - ago[k] * length;
}

const Json* chartBarIndex(const BlueprintRuntimeState& state)
{
    static const QString key = QStringLiteral("backtest.index");
    BarScope* scope = barScopeOf(state);
    if (!scope)
        return state.find(key);
    // Read once per bar. A write of the index while the scope is entered is not noticed until the
    // scope is entered again.
    if (!scope->indexRead) {
        scope->index = state.find(key);
        scope->indexRead = true;
    }
    return scope->index;
}

qint64 resolveChartTimestampForBarsAgo(qint64 barsAgo, qint64 nowMs, BlueprintRuntimeState& state, const Json* index)
{
    qint64 t = 0;
    resolveChartTimestampsForBarsAgo(&barsAgo, &t, 1, nowMs, state, index);
    return t;
}

ChartBarScope::ChartBarScope(BlueprintRuntimeState& state)
    : m_kept(std::make_unique<Kept>())
{
    // The scope takes effect at once on construction, on the constructing thread.
    m_kept->state = &state;
    enter();
}

ChartBarScope::~ChartBarScope()
{
    // Does nothing after an explicit leave, so the two can be combined.
    leave();
}

void ChartBarScope::enter()
{
    // A second enter must not run: it would record the scope as its own outer one, and leave could
    // not get back to the real one.
    if (m_entered)
        return;
    Kept& k = *m_kept;
    const BlueprintRuntimeState* state = k.state;
    // Everything is reset except the state and the symbol cache, which is costly to rebuild and is
    // checked on first use. Pointers to the scene, times and index may be out of date by the next
    // bar.
    std::shared_ptr<SymbolCache> symbols = std::move(k.symbols);
    k = Kept();
    k.state = state;
    k.symbols = std::move(symbols);
    // Scopes nest, each remembering the one it covers. They must be left in the reverse order of
    // entering, and on the same thread.
    m_outer = t_barScope;
    t_barScope = &k;
    m_entered = true;
}

void ChartBarScope::leave()
{
    if (!m_entered)
        return;
    t_barScope = m_outer;
    m_entered = false;
}

QString resolveChartLiveIntervalKey(const BlueprintRuntimeState& state)
{
    // The context comes first and the backtest second, the other way round from the fallback in
    // resolveChartTimestampsForBarsAgo.
    QString interval = textOf(state.value(QStringLiteral("context.interval"))).trimmed();
    if (interval.isEmpty())
        interval = textOf(state.value(QStringLiteral("backtest.interval"))).trimmed();
    if (interval.isEmpty())
        interval = QStringLiteral("1m");
    // A month keeps its capital M, as the candles of a monthly mount are stored under it.
    static const QRegularExpression month(QStringLiteral("^\\d+\\s*M$"));
    // "1M" is kept as a month, whereas lowering it would turn it into one minute; "4H" goes on and
    // becomes "4h".
    if (month.match(interval).hasMatch())
        return interval;
    return interval.toLower();
}

namespace {

const JsonObject* liveOhlcvMap(const QString& symbol, const BlueprintRuntimeState& state)
{
    // For symbol "ABC" and interval "1m" the key is "market.ohlcv.ABC.1m". The pointer returned
    // leads into the state's value and must not be kept across a write of it.
    const Json& v = state.value(QStringLiteral("market.ohlcv.") + symbol + u'.' + resolveChartLiveIntervalKey(state));
    return v.is_object() ? &v.get_object() : nullptr;
}

} // namespace

std::vector<qint64> resolveChartLiveTimeline(const QString& symbol, const BlueprintRuntimeState& state)
{
    std::vector<qint64> out;
    const JsonObject* m = liveOhlcvMap(symbol, state);
    if (!m)
        return out;
    const Json& t = field(*m, "time");
    if (!t.is_array())
        return out;
    out.reserve(t.get_array().size());
    for (const Json& e : t.get_array()) {
        // Unreadable and negative times are skipped, so an index into the result counts only the
        // entries kept.
        const qint64 x = toInt(e, -1);
        if (x >= 0)
            out.push_back(x);
    }
    return out;
}

std::vector<double> resolveChartLiveOhlcvSeries(const QString& fieldName, const QString& symbol,
                                                const BlueprintRuntimeState& state)
{
    std::vector<double> out;
    const JsonObject* m = liveOhlcvMap(symbol, state);
    if (!m)
        return out;
    const Json& s = fieldQ(*m, fieldName);
    if (!s.is_array())
        return out;
    out.reserve(s.get_array().size());
    for (const Json& e : s.get_array()) {
        // The NaN fallback sends unreadable entries the same way as infinite ones: they are left
        // out, not replaced by zero.
        const double d = toDouble(e, std::nan(""));
        if (std::isfinite(d))
            out.push_back(d);
    }
    return out;
}

qint64 resolveChartSeriesIndexForTimestamp(qint64 timestampMs, const std::vector<qint64>& series)
{
    // Finds the entry nearest in time by a full scan, so the list need not be sorted; -1 is
    // returned only for an empty list.
    if (series.empty())
        return -1;
    qint64 best = 0;
    qint64 bestDiff = -1;
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (series[i] == timestampMs)
            return qint64(i);
        const qint64 diff = series[i] > timestampMs ? series[i] - timestampMs : timestampMs - series[i];
        // Strictly smaller, so a tie goes to the earlier entry: for 50 in {0, 100} the result is
        // 0. The starting -1 stands for "no candidate yet".
        if (bestDiff < 0 || diff < bestDiff) {
            best = qint64(i);
            bestDiff = diff;
        }
    }
    return best;
}

namespace {

std::optional<qint64> rangeFromNumber(qint64 v)
{
    // Zero and negative numbers count as not given. Small numbers are read as seconds: 1700000000
    // becomes 1700000000000, while 1700000000000 is over the limit and stays as milliseconds.
    if (v <= 0)
        return std::nullopt;
    if (v < 100000000000LL)
        return v * 1000;
    return v;
}

std::optional<qint64> parseIsoDateTime(QString text)
{
    // Accepts forms such as "2024-03-05", "2024-03-05 14:30" and "20240305T1430+02:00". Seconds,
    // minutes and zone are optional, but text before or after makes the match fail.
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-?(\\d{2})-?(\\d{2})"
        "(?:T(\\d{2})(?::?(\\d{2})(?::?(\\d{2})(?:[.,](\\d+))?)?)?)?"
        "(Z|[+-]\\d{2}(?::?\\d{2})?)?$"));
    // Only the first blank is replaced, so another one, such as before a zone, still makes the
    // text unreadable.
    const int blank = text.indexOf(u' ');
    if (blank >= 0)
        text[blank] = u'T';
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern checks only the digits, so a day like 30 February is caught here.
    if (!date.isValid())
        return std::nullopt;
    int msec = 0;
    // Brings the fraction to three digits: "5" becomes "5000" and then 500 ms, and "123456" is cut
    // to 123 ms without rounding.
    if (const QString frac = m.captured(7); !frac.isEmpty())
        msec = (frac + QStringLiteral("000")).left(3).toInt();
    const QTime time(m.captured(4).isEmpty() ? 0 : m.captured(4).toInt(), m.captured(5).isEmpty() ? 0 : m.captured(5).toInt(),
                     m.captured(6).isEmpty() ? 0 : m.captured(6).toInt(), msec);
    if (!time.isValid())
        return std::nullopt;
    const QString zone = m.captured(8);
    QDateTime dt;
    // Without a zone the text means local time of the machine, so the same text can give different
    // timestamps on different machines.
    if (zone.isEmpty()) {
        dt = QDateTime(date, time);
    } else if (zone == u"Z") {
        dt = QDateTime(date, time, QTimeZone::utc());
    } else {
        // "+05:30" becomes "0530" and gives 19800 seconds; "-03" has no minutes and gives -10800.
        QString digits = zone.mid(1);
        digits.remove(u':');
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() >= 4 ? digits.mid(2, 2).toInt() : 0;
        const int seconds = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
        dt = QDateTime(date, time, QTimeZone(seconds));
    }
    if (!dt.isValid())
        return std::nullopt;
    return dt.toMSecsSinceEpoch();
}

} // namespace

std::optional<qint64> resolveChartRangeTimestamp(const Json& v)
{
    if (!hasUsableInputValue(v))
        return std::nullopt;
    if (v.is_int64())
        return rangeFromNumber(v.get_int64());
    // Capped before the cast, as a larger unsigned number would otherwise turn negative and count
    // as not given.
    if (v.is_uint64())
        return rangeFromNumber(qint64(std::min<std::uint64_t>(v.get_uint64(), std::uint64_t(INT64_MAX))));
    if (v.is_double()) {
        const double d = v.get_double();
        // The bound lies just below the range of a 64-bit integer; converting a double beyond that
        // range is undefined.
        if (!std::isfinite(d) || std::abs(d) >= 9.2e18)
            return std::nullopt;
        return rangeFromNumber(qint64(std::trunc(d)));
    }
    const QString t = textOf(v).trimmed();
    if (t.isEmpty())
        return std::nullopt;
    static const QRegularExpression integer(QStringLiteral("^[+-]?\\d+$"));
    // Text made of digits alone is handled as a number, seconds or milliseconds, before any date
    // form is tried.
    if (integer.match(t).hasMatch()) {
        bool ok = false;
        const qint64 x = t.toLongLong(&ok);
        // A run of digits too long for 64 bits is given up here and does not go on to the date
        // parser.
        if (!ok)
            return std::nullopt;
        return rangeFromNumber(x);
    }
    return parseIsoDateTime(t);
}

JsonObject chartEventPassthrough(const std::optional<QString>& message, bool visualUpdated)
{
    // A member is present only when it has something to say, so an empty map means neither a
    // message nor a drawing. The message is tested trimmed but stored as given.
    JsonObject out;
    if (message && !message->trimmed().isEmpty())
        out["_message"] = jstr(*message);
    if (visualUpdated)
        out["_visualUpdated"] = true;
    return out;
}

JsonObject messagePassthrough(const char* key)
{
    return *sharedMessagePassthrough(key);
}

const std::shared_ptr<const JsonObject>& sharedDrawnPassthrough()
{
    // Built on first use and shared from then on, which is why it is handed out as const.
    static const std::shared_ptr<const JsonObject> out = std::make_shared<const JsonObject>(chartEventPassthrough(std::nullopt, true));
    return out;
}

const std::shared_ptr<const JsonObject>& sharedEmptyPassthrough()
{
    static const std::shared_ptr<const JsonObject> out = std::make_shared<const JsonObject>();
    return out;
}

std::shared_ptr<const JsonObject> sharedMessagePassthrough(const char* key)
{
    struct Kept
    {
        // The text is kept beside the pointer because the map goes by address, and the same
        // address may hold another text later.
        std::string key;
        std::shared_ptr<const JsonObject> out;
    };
    struct Cache
    {
        std::optional<AppLocale> locale, fallback;
        std::vector<std::pair<QString, const LanguageTable*>> tables;
        std::unordered_map<const char*, Kept> outs;
        const char* lastKey = nullptr;  // the key handed out last, and its entry
        // Points into outs. Entries of an unordered_map stay where they are when others are added,
        // but clearing the map ends them, so this has to be reset along with it.
        const Kept* last = nullptr;
    };
    // One cache per thread, so no lock is needed, and each thread notices a change of language for
    // itself.
    thread_local Cache cache;
    const TranslationHost& host = TranslationHost::current();
    // Texts shared with the ones kept need no comparison.
    const auto sameText = [](const QString& a, const QString& b) {
        return (a.isSharedWith(b) && a.size() == b.size()) || a == b;
    };
    const auto sameLocale = [&](const std::optional<AppLocale>& a, const std::optional<AppLocale>& b) {
        return a.has_value() == b.has_value()
               && (!a || (sameText(a->languageCode, b->languageCode) && sameText(a->countryCode, b->countryCode)));
    };
    // The tables compared by their pointers and names.
    const auto sameTables = [&] {
        // Order counts as well: the same tables in another order are taken as a change.
        const auto& tables = host.translations();
        if (tables.size() != cache.tables.size())
            return false;
        for (std::size_t i = 0; i < tables.size(); ++i)
            if (tables[i].second != cache.tables[i].second || !sameText(tables[i].first, cache.tables[i].first))
                return false;
        return true;
    };
    // The chart nodes of a bar switch no language: the translations are compared once in it.
    BarScope* scope = t_barScope;
    if (!(scope && scope->translationsRead)
        && (!sameLocale(cache.locale, host.locale()) || !sameLocale(cache.fallback, host.fallbackLocale()) || !sameTables())) {
        // After a change of language the kept messages are in the wrong one, so all go and each is
        // translated again when next asked for.
        cache.locale = host.locale();
        cache.fallback = host.fallbackLocale();
        cache.tables = host.translations();
        cache.outs.clear();
        cache.last = nullptr;
    }
    if (scope)
        scope->translationsRead = true;
    // The pointer is compared first as the cheap test; the text then confirms that the buffer
    // still says the same.
    if (cache.last && cache.lastKey == key && cache.last->key == key)
        return cache.last->out;
    Kept& kept = cache.outs[key];
    // An empty key marks an entry just created by the look-up above; a differing one means the
    // address now carries another text.
    if (kept.key.empty() || kept.key != key)
        kept = {key, std::make_shared<const JsonObject>(chartEventPassthrough(message(key)))};
    cache.lastKey = key;
    cache.last = &kept;
    return kept.out;
}

int compareChartAnchors(const JsonObject& a, const JsonObject& b)
{
    // Orders anchors by their value alone, ignoring type and snap. A missing value counts as 0 and
    // so sorts before later times.
    const qint64 x = toInt(field(a, "value"), 0);
    const qint64 y = toInt(field(b, "value"), 0);
    return x < y ? -1 : x > y ? 1 : 0;
}

const JsonObject* asChartAnchor(const Json& v)
{
    return v.is_object() ? &v.get_object() : nullptr;
}

QString evaluateChartNodeColor(const QString& defaultColor, const Json& param, const JsonObject& inputs,
                               std::string_view portKey)
{
    // A connected port replaces the node's own parameter. From a list it takes the last entry that
    // is not blank, so "red", "", " " gives "red".
    const Json* source = &param;
    if (isInputPortConnected(inputs, portKey))
        source = &field(inputs, portKey);
    if (source->is_array()) {
        const JsonArray& a = source->get_array();
        for (std::size_t i = a.size(); i-- > 0;) {
            const QString t = textOf(a[i]).trimmed();
            if (!t.isEmpty())
                return t;
        }
        // No entry of the list was usable, so the node's parameter is used after all. A single
        // blank value from a port does not come through here and gives the default colour.
        source = &param;
    }
    const QString t = textOf(*source).trimmed();
    return t.isEmpty() ? defaultColor : t;
}

bool setTimeAnchor(Json& v, qint64 timestampMs)
{
    // Returns whether the stored value changed, so a caller can tell a real move from a repeated
    // write. The time is cut at 0 first, so that the comparison is with what would be stored.
    const std::int64_t t = std::max<qint64>(timestampMs, 0);
    if (v.is_object()) {
        JsonObject& a = v.get_object();
        // Recognises an anchor as chartAnchorForTimestamp builds it. Only its number is then
        // replaced, without building a new map.
        if (a.size() == 3 && a.begin()[0].key() == "type" && a.begin()[1].key() == "value" && a.begin()[2].key() == "snap"
            && textIs(a.begin()[0].value(), "time") && textIs(a.begin()[2].value(), "nearest")
            && a.begin()[1].value().is_int64()) {
            if (a.begin()[1].value().get_int64() == t)
                return false;
            a.begin()[1].value() = t;
            return true;
        }
    }
    const JsonObject anchor = chartAnchorForTimestamp(t);
    // Objects compare equal whatever the order of their members, so an anchor with the right
    // content in another order is left as it is.
    if (v.is_object() && v.get_object() == anchor)
        return false;
    v = anchor;
    return true;
}

ChartRangeTimes resolveChartRangeTimes(const ChartRangeInputs& in, qint64 nowMs, BlueprintRuntimeState& state)
{
    ChartRangeTimes r;
    const bool timeGiven = in.startTime || in.endTime;
    // Given times win if no bars are given; if both are, only the mode "time" makes the times
    // count.
    if (timeGiven && (!in.barsGiven || in.rangeMode == u"time")) {
        const qint64 current = resolveChartTimestampForBarsAgo(0, nowMs, state);
        // An end that is missing becomes the current bar's time, so a start alone gives a range up
        // to now.
        const qint64 a = in.startTime.value_or(current);
        const qint64 b = in.endTime.value_or(current);
        r.hasRange = true;
        // Ends given in the wrong order are swapped, so start is never after end.
        r.start = std::min(a, b);
        r.end = std::max(a, b);
        return r;
    }
    if (in.barsGiven) {
        r.hasRange = true;
        // More bars ago means earlier, so the larger number goes first: 2 and 10 are asked for as
        // {10, 2} whichever was called the start.
        const qint64 ago[2] = {std::max(in.startBarsAgo, in.endBarsAgo), std::min(in.startBarsAgo, in.endBarsAgo)};
        qint64 times[2];
        // Both ends go into one call, so they are resolved from the same timeline and the same bar
        // index.
        resolveChartTimestampsForBarsAgo(ago, times, 2, nowMs, state, nullptr);
        r.start = times[0];
        r.end = times[1];
    }
    return r;
}

ChartRange resolveChartRange(const ChartRangeInputs& in, qint64 nowMs, BlueprintRuntimeState& state)
{
    const ChartRangeTimes times = resolveChartRangeTimes(in, nowMs, state);
    ChartRange r;
    // Without a range the two anchors stay unset, so callers must test hasRange before using them.
    if (times.hasRange) {
        r.hasRange = true;
        r.start = chartAnchorForTimestamp(times.start);
        r.end = chartAnchorForTimestamp(times.end);
    }
    return r;
}

} // namespace morvi::chart_outputs
