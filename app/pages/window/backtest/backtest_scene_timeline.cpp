/*
 * Keeps the history of a strategy scene over successive captures and rebuilds the chart's model of
 * it for a chosen capture and playback bar. capture() walks the live layers and nodes and appends
 * to their histories only where something differs, under a serial that rises by one per call.
 * build() looks the histories up by serial, cuts the growing lists at the bar and returns a full
 * scene or a patch to what the chart holds. Both routes reuse a node's last result while its key
 * stands, and pass markers through the stacker. Growing lists are not copied into the history, so
 * build() must be given a live scene that still holds them.
 */
#include "pages/window/backtest/backtest_scene_timeline.h"

#include <algorithm>
#include <cstring>

#include "pages/window/backtest/backtest_chart_visual_scene_builder.h"
#include "pages/window/backtest/backtest_scene_playback.h"

namespace morvi {

using namespace BacktestScenePlayback;

namespace {

// A missing key yields a shared static null, so callers test the kind of the result and need no
// pointer check. The reference is good only while the object stands unchanged.
const Json& field(const JsonObject& o, std::string_view key)
{
    static const Json n;
    const auto it = o.find(key);
    return it == o.end() ? n : it->value();
}

// The fold depends on order, and unsigned arithmetic wraps without harm. A zero still moves the
// hash: mix(0, 0) is 0x9E3779B97F4A7C15 and mix(0, 5) is 0x9E3779B97F4A7C1A.
quint64 mix(quint64 h, quint64 v) { return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)); }

// std::hash promises equal results only within one run of the program, so signatures and keys
// built on it are for comparison in memory, not for storing.
quint64 keyHash(std::string_view s) { return quint64(std::hash<std::string_view>{}(s)); }

// The signature of a map's values, growing lists (or the "nodes" of a layer) left out.
quint64 ownSignature(const JsonObject& o, bool layer)
{
    quint64 h = 0x0A11ull;
    for (const auto& kv : o) {
        const std::string_view key(kv.key().data(), kv.key().size());
        if (layer ? key == "nodes" : isGrowingListKey(key))
            continue;
        // The key goes in before its value, so a value that moves to another key changes the
        // result. The fold follows the map's order, so the same pairs in another order give
        // another signature.
        h = mix(mix(h, keyHash(key)), visualSceneSignature(kv.value(), key));
    }
    return h;
}

// The filter must match the one in ownSignature(), or a stored signature would not describe the
// copy stored beside it. Keys are inserted in live order, which lets sameOwn() match them in step.
std::shared_ptr<const JsonObject> ownCopy(const JsonObject& o, bool layer)
{
    auto out = std::make_shared<JsonObject>();
    for (const auto& kv : o) {
        const std::string_view key(kv.key().data(), kv.key().size());
        if (layer ? key == "nodes" : isGrowingListKey(key))
            continue;
        (*out)[kv.key()] = kv.value();
    }
    return out;
}

// Whether a live node's own values (growing lists left out) are those of the stored copy. Keys come in the order
// the copy was made in, so most are matched in step; a value of another kind or a moved key reads as changed.
bool sameOwn(const JsonObject& live, const JsonObject& stored)
{
    // Counts the live keys that take part, so that a key the live node has lost shows up at the
    // end.
    std::size_t n = 0;
    auto at = stored.begin();
    for (const auto& kv : live) {
        const std::string_view key(kv.key().data(), kv.key().size());
        if (isGrowingListKey(key))
            continue;
        ++n;
        if (at != stored.end() && at->key() == kv.key()) {
            if (!(at->value() == kv.value()))
                return false;
            ++at;
            continue;
        }
        const auto it = stored.find(kv.key());
        if (it == stored.end() || !(it->value() == kv.value()))
            return false;
        // The cursor resumes behind the key that was looked up, so one key out of step does not
        // force a look-up for those after it. Stored a, b, c against live b, c, a: b is looked up,
        // c matches in step, a is looked up.
        at = std::next(it);
    }
    // Each live key has matched by now; only the count can tell that the stored copy has more.
    // Stored a, b, c against live a, b gives 2 against 3, hence changed.
    return n == stored.size();
}

quint64 addressOf(const void* p) { return quint64(reinterpret_cast<quintptr>(p)); }

// How a node stands, read without walking its lists or texts: its table and size, each key's storage, each value's
// kind and bits, texts up to 16 bytes by content and longer ones by storage and length, lists and maps by storage and
// size. A merge appends to a list in place (its size moves), or puts a new value, list, map or node in place of the
// old one, made while the old one still stood (its storage differs); a capture follows each merge.
quint64 standing(const JsonObject& o)
{
    // An empty map has no first entry to take the address of, so null stands in for it.
    quint64 h = mix(addressOf(o.empty() ? nullptr : &*o.begin()), o.size());
    for (const auto& kv : o) {
        const Json& v = kv.value();
        // The kind is folded in beside the value, so a signed 1 and an unsigned 1, whose bits are
        // alike, do not read the same.
        h = mix(mix(h, addressOf(kv.key().data())), quint64(v.kind()));
        switch (v.kind()) {
        case boost::json::kind::bool_:
            h = mix(h, v.get_bool());
            break;
        case boost::json::kind::int64:
            h = mix(h, quint64(v.get_int64()));
            break;
        case boost::json::kind::uint64:
            h = mix(h, v.get_uint64());
            break;
        case boost::json::kind::double_: {
            quint64 bits = 0;
            const double d = v.get_double();
            // The bits are copied, not compared as numbers: 0.0 and -0.0 differ here, and a NaN
            // with the same bits counts as unchanged.
            std::memcpy(&bits, &d, sizeof bits);
            h = mix(h, bits);
            break;
        }
        case boost::json::kind::string: {
            const auto& t = v.get_string();
            h = mix(h, t.size());
            // A short text can lie inside the value itself, where new characters leave the address
            // as it was; its content must be read to notice a change.
            if (t.size() <= 16) {
                // Both words start at zero so the bytes the text does not fill are defined. A text
                // of 5 characters fills five bytes of the first word, and the size folded in
                // before tells it from one with trailing zero bytes.
                quint64 words[2] = {0, 0};
                std::memcpy(words, t.data(), t.size());
                h = mix(mix(h, words[0]), words[1]);
            } else {
                h = mix(h, addressOf(t.data()));
            }
            break;
        }
        case boost::json::kind::array:
            h = mix(mix(h, addressOf(v.get_array().data())), v.get_array().size());
            break;
        case boost::json::kind::object:
            h = mix(mix(h, addressOf(v.get_object().empty() ? nullptr : &*v.get_object().begin())), v.get_object().size());
            break;
        case boost::json::kind::null:
            break;
        }
    }
    return h;
}

// Equal values, maps compared key by key in step where their keys come in the same order.
bool sameValue(const Json& a, const Json& b)
{
    if (a.is_object() && b.is_object()) {
        const JsonObject& x = a.get_object();
        const JsonObject& y = b.get_object();
        if (x.size() != y.size())
            return false;
        // Sizes are equal here, so j needs no end test of its own. The first key out of step hands
        // both maps to Boost's comparison, which ignores order: {a:1, b:2} and {b:2, a:1} come out
        // equal that way.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->key() != j->key())
                return x == y;
            else if (!sameValue(i->value(), j->value()))
                return false;
        return true;
    }
    // Lists end up here too, so maps inside a list are compared by Boost and not in step.
    return a == b;
}

// A text id is compared as UTF-8 without making a QString; ids of other kinds, a missing one
// included, are compared in the text form the node was registered under.
bool sameId(const Json& id, const std::string& utf8, const QString& text)
{
    if (id.is_string())
        return std::string_view(id.get_string().data(), id.get_string().size()) == utf8;
    return BackTestChartVisualSceneBuilder::textForm(id) == text;
}

// Finds the latest entry at or before the serial, which needs the history in rising serial order;
// capture() only appends, so it is. With entries at 2, 5 and 9, serial 6 gives the one at 5 and
// serial 1 gives null. The pointer lasts until the history next grows.
template <class V>
const V* atSerial(const std::vector<std::pair<int, V>>& history, int serial)
{
    auto it = std::upper_bound(history.begin(), history.end(), serial,
                               [](int s, const std::pair<int, V>& e) { return s < e.first; });
    return it == history.begin() ? nullptr : &std::prev(it)->second;
}

// The same search for tuples that begin with the serial. The whole entry is returned, so callers
// must test twice: for no entry yet, and for an entry whose values are null, which means gone.
template <class T>
const T* contentAt(const std::vector<T>& history, int serial)
{
    auto it = std::upper_bound(history.begin(), history.end(), serial,
                               [](int s, const T& e) { return s < std::get<0>(e); });
    return it == history.begin() ? nullptr : &*std::prev(it);
}

const JsonArray* layersOf(const JsonObject& scene)
{
    const Json& v = field(scene, "layers");
    return v.is_array() ? &v.get_array() : nullptr;
}

} // namespace

// Serials start again from 1 afterwards, so numbers handed out before no longer name a capture.
void BacktestSceneTimeline::clear()
{
    m_serial = 0;
    m_layers.clear();
    m_nodes.clear();
    m_layerIndex.clear();
    m_nodeIndex.clear();
    m_stacker.clear();
    m_changes.clear();
    m_hot.clear();
    m_builtSerial = 0;
    m_builtBar = -1;
    forgetShown();
}

// Cuts the tie to what the chart holds, which makes the next build() a full one. The built nodes
// and their keys stay, so that full build can still hand them on.
void BacktestSceneTimeline::forgetShown()
{
    m_shownValid = false;
    m_shownLayers.clear();
    m_pending.clear();
    for (Layer& l : m_layers) {
        l.shownAt = -1;
        l.shownAttrs = nullptr;
        l.shownRanks.clear();
    }
    for (Node& n : m_nodes) {
        n.shown.reset();
        n.stacked.reset();
    }
}

// The capture histories are kept, so any earlier serial can still be built after this, only from
// scratch.
void BacktestSceneTimeline::dropBuilt()
{
    for (Node& n : m_nodes) {
        // This flag is what forces the rebuild: builtKey covers neither the candles nor the cache,
        // so after those are replaced the old key could still match.
        n.hasBuilt = false;
        n.built.reset();
        n.builtIsMarker = false;
        for (Growing& g : n.growing) {
            g.hint = 0;
            // A negative bar tells buildNode() that the hint cannot be used as a start for a
            // forward scan.
            g.hintBar = -1;
        }
    }
    m_stacker.clear();
    m_builtSerial = 0;
    m_builtBar = -1;
    forgetShown();
}

int BacktestSceneTimeline::capture(const JsonObject& liveScene, bool whole, const replay_progress::SceneListColumns* columns)
{
    m_columns = columns;
    // The first capture gets 1, which leaves 0 free to mean that nothing has been built yet.
    const int serial = ++m_serial;
    // One flag per known layer and node, lengthened below whenever one is added, so that the
    // indexes stay in step with m_layers and m_nodes.
    std::vector<char> seenLayers(m_layers.size(), 0);
    std::vector<char> seenNodes(m_nodes.size(), 0);
    if (const JsonArray* layers = layersOf(liveScene)) {
        for (std::size_t li = 0; li < layers->size(); ++li) {
            const Json& lv = (*layers)[li];
            if (!lv.is_object())
                continue;
            const JsonObject& lm = lv.get_object();
            const QString layerId = BackTestChartVisualSceneBuilder::textForm(field(lm, "id"));
            int layerIndex = m_layerIndex.value(layerId, -1);
            if (layerIndex < 0) {
                layerIndex = int(m_layers.size());
                m_layers.push_back(Layer{layerId, serial, {}, {}});
                m_layerIndex.insert(layerId, layerIndex);
                seenLayers.push_back(0);
            }
            // Taken after the push_back above, which may move the vector. No layer is added during
            // the node walk, so the reference holds through it.
            Layer& layer = m_layers[std::size_t(layerIndex)];
            seenLayers[std::size_t(layerIndex)] = 1;
            const quint64 lsig = ownSignature(lm, true);
            // A layer whose last entry says gone gets a new entry on its return, even with the
            // values it had before.
            if (layer.attrs.empty() || !std::get<1>(layer.attrs.back()) || std::get<2>(layer.attrs.back()) != lsig)
                layer.attrs.emplace_back(serial, ownCopy(lm, true), lsig);
            const replay_progress::SceneListView na(lm.if_contains("nodes"), m_columns);
            // Without a node list no node of this layer is marked as seen, so a whole capture
            // records its nodes as gone.
            if (!na.isList())
                continue;
            // Positions new to the list start at -1, which sends them to the look-up by id;
            // earlier positions keep the node they had.
            layer.liveOrder.resize(na.size(), -1);
            // Reads from typed lists may land in these. They are two because a list's last entry
            // is read while the node itself is still in use.
            Json nodeScratch, entryScratch;
            auto step = [&](std::size_t ni) {
                const Json& nv = na.at(ni, nodeScratch);
                if (!nv.is_object()) {
                    layer.liveOrder[ni] = -1;
                    return;
                }
                const JsonObject& nm = nv.get_object();
                const Json& idValue = field(nm, "id");
                // Most nodes stand where they stood at the last capture: known by their id there, no look-up.
                int nodeIndex = layer.liveOrder[ni];
                // When nodes were inserted or removed, a position may hold another node now; the
                // id check sends those to the look-up instead of mixing two histories.
                if (nodeIndex >= 0 && !sameId(idValue, m_nodes[std::size_t(nodeIndex)].idUtf8, m_nodes[std::size_t(nodeIndex)].id))
                    nodeIndex = -1;
                if (nodeIndex < 0) {
                    const QString nodeId = BackTestChartVisualSceneBuilder::textForm(idValue);
                    // The layer id is part of the key, so equal node ids in two layers stay two
                    // nodes: node 1 of layers a and b become a::1 and b::1.
                    const QString key = layerId + QStringLiteral("::") + nodeId;
                    nodeIndex = m_nodeIndex.value(key, -1);
                    if (nodeIndex < 0) {
                        nodeIndex = int(m_nodes.size());
                        Node n;
                        n.layer = layerIndex;
                        n.id = nodeId;
                        n.idUtf8 = nodeId.toStdString();
                        n.created = serial;
                        // Taken before the node joins the list, so the rank equals its index in
                        // layer.nodes. Ranks thus rise in creation order, which the search in
                        // shownRanks relies on.
                        n.rank = int(layer.nodes.size());
                        m_nodes.push_back(std::move(n));
                        m_nodeIndex.insert(key, nodeIndex);
                        layer.nodes.push_back(nodeIndex);
                        seenNodes.push_back(0);
                    }
                }
                layer.liveOrder[ni] = nodeIndex;
                // Fetched only now, since adding a node may have moved m_nodes.
                Node& node = m_nodes[std::size_t(nodeIndex)];
                seenNodes[std::size_t(nodeIndex)] = 1;
                // The live position is remembered for the next partial capture and for liveList(),
                // which tries it before it searches.
                node.liveLayerIndex = int(li);
                node.liveNodeIndex = int(ni);
                // Untouched since the last capture: nothing more to read. A node read out of typed nodes is made
                // anew at each read: where its values stand says nothing.
                const quint64 standingNow = na.column() ? 0 : standing(nm);
                // A node last recorded as gone is read in full even if its storage looks the same,
                // so that its return gets an entry.
                if (!na.column() && node.hasStanding && node.standing == standingNow && !node.contents.empty()
                    && std::get<1>(node.contents.back()))
                    return;
                node.standing = standingNow;
                node.hasStanding = true;
                bool changed = false;
                // Comparing with the stored copy comes first, so the signature over the node's
                // values is worked out only if they differ or there is no copy to compare with.
                const bool ownStays = !node.contents.empty() && std::get<1>(node.contents.back())
                                   && sameOwn(nm, *std::get<1>(node.contents.back()));
                if (!ownStays) {
                    const quint64 sig = ownSignature(nm, false);
                    if (node.contents.empty() || !std::get<1>(node.contents.back()) || std::get<2>(node.contents.back()) != sig) {
                        node.contents.emplace_back(serial, ownCopy(nm, false), sig);
                        changed = true;
                    }
                }
                for (const auto& kv : nm) {
                    const std::string_view k(kv.key().data(), kv.key().size());
                    if (!isGrowingListKey(k))
                        continue;
                    const replay_progress::SceneListView list(&kv.value(), m_columns);
                    const std::size_t len = list.size();
                    const Json* back = len ? &list.at(len - 1, entryScratch) : nullptr;
                    // Only an entry of a JSON list of the scene keeps its address from merge to merge.
                    const Json* backAt = list.plain() && !na.column() ? back : nullptr;
                    auto g = std::find_if(node.growing.begin(), node.growing.end(), [&](const Growing& x) { return x.key == k; });
                    if (g == node.growing.end()) {
                        // The lengths start empty, which makes the test below fail, so even an
                        // empty list gets a first entry, of length 0 and signature 0.
                        node.growing.push_back(Growing{std::string(k), {}, 0, -1, Json(), nullptr});
                        g = std::prev(node.growing.end());
                    }
                    // Same length and the same last entry: nothing to record. A merge appends to a list or
                    // replaces it whole (new storage) and a capture follows each merge, so a last entry still
                    // at its address is the one seen then.
                    if (!g->lengths.empty() && g->lengths.back().second.first == len
                        && (len == 0 || (backAt && backAt == g->lastAt) || sameValue(g->last, *back))) {
                        // The entry may have been found equal by value at a new address; keeping
                        // that address lets the next capture take the quick test.
                        g->lastAt = backAt;
                        continue;
                    }
                    const quint64 last = len ? visualSceneSignature(*back) : 0;
                    g->last = len ? *back : Json();
                    g->lastAt = backAt;
                    // Length and last signature together catch growth and a rewritten last entry.
                    // After (4, s1), an append gives (5, s2) and a rewrite of the fourth entry
                    // gives (4, s3); both are recorded.
                    if (g->lengths.empty() || g->lengths.back().second != std::pair{len, last}) {
                        g->lengths.emplace_back(serial, std::pair{len, last});
                        changed = true;
                    }
                }
                if (changed) {
                    // Serials are appended in order, so build() can find the changes after a given
                    // capture by binary search. One step adds at most one entry, however many
                    // lists moved.
                    m_changes.emplace_back(serial, nodeIndex);
                    // A node that changes at capture 10 is hot until 74. Without a further change
                    // it is read once more at 75 and dropped at the end of that capture.
                    node.hotUntil = serial + kHotCaptures;
                    if (!node.hot) {
                        node.hot = true;
                        m_hot.push_back(nodeIndex);
                    }
                }
            };
            if (whole) {
                for (std::size_t ni = 0; ni < na.size(); ++ni)
                    step(ni);
            } else {
                // The nodes that changed lately where they stand, then those the layer gained since.
                const std::size_t known = std::min(layer.walked, na.size());
                // step() may add to m_hot, so the count is fixed beforehand and the loop goes by
                // index, not by iterator.
                const std::size_t hotCount = m_hot.size();
                for (std::size_t h = 0; h < hotCount; ++h) {
                    const Node& n = m_nodes[std::size_t(m_hot[h])];
                    // Only positions below the known count are read here; those above are read by
                    // the next loop. With 100 walked before and 103 now, hot nodes under 100 come
                    // first, then 100, 101 and 102.
                    if (n.layer == layerIndex && n.liveLayerIndex == int(li) && n.liveNodeIndex >= 0
                        && std::size_t(n.liveNodeIndex) < known)
                        step(std::size_t(n.liveNodeIndex));
                }
                for (std::size_t ni = known; ni < na.size(); ++ni)
                    step(ni);
            }
            // Updated after the walk, because the partial walk above starts from the previous
            // count.
            m_layers[std::size_t(layerIndex)].walked = na.size();
        }
    }
    m_columns = nullptr;
    // Runs after all layers, since m_hot is shared by them and is read during the walk.
    std::erase_if(m_hot, [&](int i) {
        Node& n = m_nodes[std::size_t(i)];
        if (n.hotUntil >= serial)
            return false;
        n.hot = false;
        return true;
    });
    // A partial capture skips nodes that stand still, so not having seen one does not mean that it
    // is gone.
    if (!whole)
        return serial;
    // What the live scene no longer has is gone from this capture on.
    for (std::size_t i = 0; i < m_layers.size(); ++i)
        if (!seenLayers[i] && !m_layers[i].attrs.empty() && std::get<1>(m_layers[i].attrs.back()))
            m_layers[i].attrs.emplace_back(serial, nullptr, 0);
    for (std::size_t i = 0; i < m_nodes.size(); ++i)
        if (!seenNodes[i] && !m_nodes[i].contents.empty() && std::get<1>(m_nodes[i].contents.back())) {
            // A null entry ends the node from this serial on, while earlier serials still find its
            // old values.
            m_nodes[i].contents.emplace_back(serial, nullptr, 0);
            // Listed as a change so that an incremental build visits the node and takes it off the
            // chart.
            m_changes.emplace_back(serial, int(i));
        }
    return serial;
}

replay_progress::SceneListView BacktestSceneTimeline::liveList(const JsonObject& liveScene, Node& node, std::string_view key)
{
    const JsonArray* layers = layersOf(liveScene);
    if (!layers)
        return {};
    auto nodesAt = [&](std::size_t li) {
        return (*layers)[li].is_object() ? replay_progress::SceneListView((*layers)[li].get_object().if_contains("nodes"), m_columns)
                                         : replay_progress::SceneListView();
    };
    // A node of typed nodes is read out once per build and held while it lasts.
    auto nodeAt = [&](int li, int ni, Json& scratch) -> const JsonObject* {
        // The position dates from a capture and the live scene may have changed since, so both
        // indexes are checked before use.
        if (li < 0 || ni < 0 || std::size_t(li) >= layers->size())
            return nullptr;
        const replay_progress::SceneListView nodes = nodesAt(std::size_t(li));
        if (std::size_t(ni) >= nodes.size())
            return nullptr;
        const Json& n = nodes.at(std::size_t(ni), scratch);
        return n.is_object() ? &n.get_object() : nullptr;
    };
    auto sameId = [&node](const JsonObject& n) {
        const Json& id = field(n, "id");
        if (id.is_string())
            return std::string_view(id.get_string().data(), id.get_string().size()) == node.idUtf8;
        return BackTestChartVisualSceneBuilder::textForm(id) == node.id;
    };
    // The index comes from pointer distance, so the node passed in must be an element of m_nodes
    // and not a copy.
    const int at = int(&node - m_nodes.data());
    if (const auto held = m_decoded.find(at); held != m_decoded.end())
        return replay_progress::SceneListView(held->second.get_object().if_contains(key), m_columns);
    Json scratch;
    const JsonObject* found = nodeAt(node.liveLayerIndex, node.liveNodeIndex, scratch);
    // The remembered position no longer holds this node, so the layers with its layer id are
    // searched; a hit corrects the position for the next call.
    if (!found || !sameId(*found)) {
        found = nullptr;
        const QString layerId = m_layers[std::size_t(node.layer)].id;
        for (std::size_t li = 0; li < layers->size() && !found; ++li) {
            if (!(*layers)[li].is_object()
                || BackTestChartVisualSceneBuilder::textForm(field((*layers)[li].get_object(), "id")) != layerId)
                continue;
            const std::size_t count = nodesAt(li).size();
            for (std::size_t ni = 0; ni < count; ++ni)
                if (const JsonObject* n = nodeAt(int(li), int(ni), scratch); n && sameId(*n)) {
                    node.liveLayerIndex = int(li);
                    node.liveNodeIndex = int(ni);
                    found = n;
                    break;
                }
        }
    }
    // The empty view makes buildNode() cut the list to nothing.
    if (!found)
        return {};
    // The node lies in the local scratch value, which dies on return. It is moved into m_decoded,
    // and the pointer is taken anew from there, so the returned view stays good for the rest of
    // the build.
    if (scratch.is_object() && found == &scratch.get_object()) {
        Json& held = m_decoded[at];
        held = std::move(scratch);
        found = &held.get_object();
    }
    return replay_progress::SceneListView(found->if_contains(key), m_columns);
}

void BacktestSceneTimeline::buildNode(Node& node, int nodeIndex, const Layer& layer, int serial, const JsonObject& liveScene,
                                      qint64 barIndex, qint64 barTimeMs, const qix::KLineList& candles,
                                      BackTestChartVisualSceneBuildCache& cache)
{
    const auto* content = contentAt(node.contents, serial);
    // Not there yet, or gone, at this serial. Pending is cleared as well, since no later bar of
    // this capture can bring the node back.
    if (!content || !std::get<1>(*content)) {
        node.built.reset();
        node.builtIsMarker = false;
        node.hasBuilt = false;
        node.pending = false;
        return;
    }
    const JsonObject& nm = *std::get<1>(*content);
    // Caps: each growing list at its length then and at the bar; levels, lines and boxes at the bar.
    quint64 key = mix(std::get<2>(*content), quint64(nodeIndex));
    std::size_t growingCaps[8] = {};
    replay_progress::SceneListView growingLists[8] = {};
    const std::size_t nGrowing = std::min<std::size_t>(node.growing.size(), 8);
    bool pending = false;
    for (std::size_t gi = 0; gi < nGrowing; ++gi) {
        Growing& g = node.growing[gi];
        const auto* at = atSerial(g.lengths, serial);
        // No entry at this serial means the list did not exist then and counts as empty.
        const std::size_t len = at ? at->first : 0;
        std::size_t cap = len;
        const replay_progress::SceneListView list = cap ? liveList(liveScene, node, g.key) : replay_progress::SceneListView();
        if (list.isList()) {
            // The last cut is a valid start only if the bar has not moved back since it was found.
            const bool forward = g.hintBar >= 0 && barIndex >= g.hintBar;
            const std::size_t visible = visiblePrefix(list, barIndex, barTimeMs, g.hint, forward);
            g.hint = visible;
            g.hintBar = barIndex;
            // The live list may have grown past this capture, so the captured length is the upper
            // limit. With length 4 then and 6 visible now the cut is 4 and final; with 3 visible
            // it is 3 and the node stays pending.
            cap = std::min(cap, visible);
            pending = pending || cap < len;
        } else {
            cap = 0;
        }
        growingCaps[gi] = cap;
        growingLists[gi] = list;
        key = mix(mix(key, keyHash(g.key)), cap);
        // The last entry of a capture may have been rewritten in place; earlier ones are settled.
        if (cap > 0 && cap == len)
            key = mix(key, at->second);
    }
    std::size_t fixedCaps[3] = {};
    static const char* const kFixed[] = {"levels", "lines", "boxes"};
    for (int fi = 0; fi < 3; ++fi) {
        const Json& v = field(nm, kFixed[fi]);
        if (!v.is_array() || v.get_array().empty())
            continue;
        // These lists are part of the stored values, so they are cut by the bar alone, with no
        // captured length to respect.
        fixedCaps[fi] = visiblePrefix(v.get_array(), barIndex, barTimeMs);
        pending = pending || fixedCaps[fi] < v.get_array().size();
        key = mix(mix(key, keyHash(kFixed[fi])), fixedCaps[fi]);
    }
    if (!node.hasBuilt || node.builtKey != key) {
        QHash<QString, std::size_t> caps;
        std::vector<std::pair<QString, replay_progress::SceneListView>> lives;
        for (std::size_t gi = 0; gi < nGrowing; ++gi) {
            const QString listKey = backtestSceneListKey(layer.id, node.id, node.growing[gi].key);
            caps.insert(listKey, growingCaps[gi]);
            lives.emplace_back(listKey, growingLists[gi]);
        }
        for (int fi = 0; fi < 3; ++fi)
            caps.insert(backtestSceneListKey(layer.id, node.id, kFixed[fi]), fixedCaps[fi]);
        BackTestSceneBuildInput input;
        input.caps = &caps;
        input.columns = m_columns;
        // The function refers to the local list of views, so it may be called only while this
        // block runs.
        input.liveList = [&lives](const QString& k) -> replay_progress::SceneListView {
            for (const auto& [name, list] : lives)
                if (name == k)
                    return list;
            return {};
        };
        node.built = BackTestChartVisualSceneBuilder::buildSingleNode(nm, layer.id, candles, &cache, true, input);
        // Text shapes are the markers: their final form comes from the stacker, not straight from
        // this build.
        node.builtIsMarker = node.built && node.built->kind() == qix::QixVisualNodeKind::textShape;
        node.builtKey = key;
        node.hasBuilt = true;
    }
    // Set on reuse too, because the cuts were worked out again even if the node was not rebuilt.
    node.pending = pending;
}

bool BacktestSceneTimeline::sameShownLayers(int serial) const
{
    // Counts the layers present so far, which is also the place the next one must have on the
    // chart.
    std::size_t at = 0;
    for (std::size_t li = 0; li < m_layers.size(); ++li) {
        const Layer& layer = m_layers[li];
        const auto* attrs = layer.created > serial ? nullptr : contentAt(layer.attrs, serial);
        const JsonObject* values = attrs ? std::get<1>(*attrs).get() : nullptr;
        if (!values) {
            // The chart shows a layer that this capture does not have.
            if (layer.shownAt >= 0)
                return false;
            continue;
        }
        // Comparing pointers is enough: each history entry owns its copy, so another pointer means
        // another entry. A new label or zIndex thus leads to a full build, since the patches made
        // here touch nodes only.
        if (layer.shownAt != int(at) || layer.shownAttrs != values)
            return false;
        ++at;
    }
    return at == m_shownLayers.size();
}

BacktestSceneTimeline::Shown BacktestSceneTimeline::build(int serial, const JsonObject& liveScene, qint64 barIndex,
                                                          qint64 barTimeMs, const qix::KLineList& candles,
                                                          BackTestChartVisualSceneBuildCache& cache,
                                                          const replay_progress::SceneListColumns* columns)
{
    // The columns and the nodes read out of them serve this build only.
    struct Reading
    {
        // The destructor clears both on every way out, including the returns through buildAll().
        BacktestSceneTimeline& t;
        ~Reading()
        {
            t.m_columns = nullptr;
            t.m_decoded.clear();
        }
    } reading{*this};
    m_columns = columns;
    m_decoded.clear();
    // A patch only makes sense against what the chart holds, and only going forward: m_changes
    // names what later captures changed, not what a step back would undo.
    const bool incremental = m_shownValid && m_builtSerial > 0 && serial >= m_builtSerial && barIndex >= m_builtBar
        && sameShownLayers(serial);
    if (!incremental)
        return buildAll(serial, liveScene, barIndex, barTimeMs, candles, cache);
    // The nodes a later capture changed, and those whose cut may still grow.
    m_visitStamp.resize(m_nodes.size(), 0);
    // A new stamp makes all earlier marks stale without clearing them. When the counter wraps to
    // 0, old stamps could match again, so they are wiped and counting restarts at 1.
    if (++m_stamp == 0) {
        std::fill(m_visitStamp.begin(), m_visitStamp.end(), 0);
        m_stamp = 1;
    }
    std::vector<int> visit;
    auto mark = [&](int i) {
        if (m_visitStamp[std::size_t(i)] != m_stamp) {
            m_visitStamp[std::size_t(i)] = m_stamp;
            visit.push_back(i);
        }
    };
    // Takes the changes after the last built serial up to the asked one: built at 7 and asked for
    // 9 gives those of captures 8 and 9.
    auto from = std::upper_bound(m_changes.begin(), m_changes.end(), m_builtSerial,
                                 [](int s, const std::pair<int, int>& c) { return s < c.first; });
    for (auto it = from; it != m_changes.end() && it->first <= serial; ++it)
        mark(it->second);
    for (int i : m_pending)
        mark(i);
    std::vector<int> pending;
    std::vector<BackTestTextShapeStacker::Change> markerChanges;
    std::vector<std::pair<int, qix::QixVisualNodePtr>> wanted;
    for (int i : visit) {
        Node& node = m_nodes[std::size_t(i)];
        const Layer& layer = m_layers[std::size_t(node.layer)];
        // Nothing of this node is to be shown now, but a pending one stays on the list so that a
        // later build looks at it again.
        if (layer.shownAt < 0 || node.created > serial) {
            if (node.pending)
                pending.push_back(i);
            continue;
        }
        buildNode(node, i, layer, serial, liveScene, barIndex, barTimeMs, candles, cache);
        if (node.pending)
            pending.push_back(i);
        // Set against what the stacker and the chart hold, not the last build: a node built at a later
        // capture before a seek back is not shown.
        const qix::QixVisualNodePtr marker = node.builtIsMarker ? node.built : nullptr;
        if (marker != node.stacked) {
            markerChanges.push_back({i, node.stacked, marker});
            node.stacked = marker;
        }
        // Markers are left out because the stacker's answer below says what to show for them.
        if (!node.builtIsMarker && node.built != node.shown)
            wanted.emplace_back(i, node.built);
    }
    auto stacked = m_stacker.update(markerChanges, candles);
    // The stacker could not apply the changes alone. The nodes built above keep their results and
    // keys, so the full build does not make them again.
    if (!stacked)
        return buildAll(serial, liveScene, barIndex, barTimeMs, candles, cache);
    wanted.insert(wanted.end(), stacked->begin(), stacked->end());
    // The shared state moves on only now, when nothing can fall back to a full build any more.
    m_pending = std::move(pending);
    m_builtSerial = serial;
    m_builtBar = barIndex;
    Shown out;
    out.patched = true;
    for (auto& [i, next] : wanted) {
        Node& node = m_nodes[std::size_t(i)];
        if (node.shown == next)
            continue;
        Layer& layer = m_layers[std::size_t(node.layer)];
        std::vector<int>& ranks = layer.shownRanks;
        // The rank gives the node's index among the shown ones. With ranks 0, 2, 5 shown, a node
        // of rank 3 goes in at index 2, which makes them 0, 2, 3, 5.
        const auto at = std::lower_bound(ranks.begin(), ranks.end(), node.rank);
        const int index = int(at - ranks.begin());
        using Kind = qix::QixVisualSceneChange::Kind;
        if (!node.shown) {
            ranks.insert(at, node.rank);
            // The ranks are updated entry by entry, so each index counts on the patches before it;
            // they have to be applied in order.
            out.patch.push_back({Kind::insert, layer.shownAt, index, next});
        } else if (!next) {
            ranks.erase(at);
            out.patch.push_back({Kind::remove, layer.shownAt, index, nullptr});
        } else {
            out.patch.push_back({Kind::replace, layer.shownAt, index, next});
        }
        // Moved last, since the patch entry above took its own copy of the pointer.
        node.shown = std::move(next);
    }
    return out;
}

BacktestSceneTimeline::Shown BacktestSceneTimeline::buildAll(int serial, const JsonObject& liveScene, qint64 barIndex,
                                                             qint64 barTimeMs, const qix::KLineList& candles,
                                                             BackTestChartVisualSceneBuildCache& cache)
{
    Shown out;
    quint64 sceneSig = 0x5CE2Eull;
    std::vector<qix::QixVisualNodePtr> markers;
    std::vector<int> markerTags;
    std::vector<std::pair<std::size_t, std::size_t>> markerAt; // layer, node
    // Must come before the loop, which fills the shown layers, ranks and pending list afresh.
    forgetShown();
    m_builtSerial = serial;
    m_builtBar = barIndex;
    for (std::size_t li = 0; li < m_layers.size(); ++li) {
        Layer& layer = m_layers[li];
        if (layer.created > serial)
            continue;
        const auto* attrs = contentAt(layer.attrs, serial);
        if (!attrs || !std::get<1>(*attrs))
            continue;
        const JsonObject& lm = *std::get<1>(*attrs);
        // The layer joins the scene only at the end of this turn, so the present size is the index
        // it will get.
        layer.shownAt = int(out.scene.layers.size());
        layer.shownAttrs = &lm;
        m_shownLayers.push_back(int(li));
        qix::QixVisualLayer built;
        built.id = layer.id;
        built.label = BackTestChartVisualSceneBuilder::textForm(field(lm, "label")).trimmed();
        built.visible = BackTestChartVisualSceneBuilder::toBool(field(lm, "visible"), true);
        built.zIndex = int(BackTestChartVisualSceneBuilder::toInt(field(lm, "zIndex")));
        sceneSig = mix(sceneSig, std::get<2>(*attrs));
        for (int nodeIndex : layer.nodes) {
            Node& node = m_nodes[std::size_t(nodeIndex)];
            // Nodes stand in creation order, so all after this one are newer still and the walk
            // can stop.
            if (node.created > serial)
                break;
            buildNode(node, nodeIndex, layer, serial, liveScene, barIndex, barTimeMs, candles, cache);
            if (node.pending)
                m_pending.push_back(nodeIndex);
            // A node absent at this serial adds a 0, so its going or coming changes the scene's
            // signature.
            sceneSig = mix(sceneSig, node.hasBuilt ? node.builtKey : 0);
            if (!node.built)
                continue;
            if (node.builtIsMarker) {
                node.stacked = node.built;
                markers.push_back(node.built);
                markerTags.push_back(nodeIndex);
                // Notes where the marker will stand, so that its stacked form can be put into the
                // same slot once all markers are known.
                markerAt.emplace_back(out.scene.layers.size(), built.nodes.size());
            }
            layer.shownRanks.push_back(node.rank);
            node.shown = node.built;
            built.nodes.push_back(node.built);
        }
        out.scene.layers.push_back(std::move(built));
    }
    // Only the slots of markers that came, went or were rebuilt are laid out again.
    const std::vector<qix::QixVisualNodePtr> stacked = m_stacker.stack(markers, candles, &markerTags);
    // The stacker's answer runs parallel to the markers passed in; only those it replaced are
    // written back.
    for (std::size_t i = 0; i < markerAt.size(); ++i)
        if (stacked[i] != markers[i]) {
            out.scene.layers[markerAt[i].first].nodes[markerAt[i].second] = stacked[i];
            // Shown must be the stacked form the chart gets, while node.stacked keeps the marker
            // as built. Later builds compare against each of them separately.
            m_nodes[std::size_t(markerTags[i])].shown = stacked[i];
        }
    out.signature = sceneSig;
    // Set at the end, once the shown state is complete; from here on build() may answer with
    // patches.
    m_shownValid = true;
    return out;
}

} // namespace morvi
