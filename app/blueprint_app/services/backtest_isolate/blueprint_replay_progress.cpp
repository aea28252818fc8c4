#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"

#include "blueprint_core/models/json_text.h"
#include "blueprint_core/models/order_view_keys.h"
#include "blueprint_core/services/chart_outputs/chart_outputs_internal.h"
#include "blueprint_core/services/chart_outputs/chart_scene_storage.h"
#include "blueprint_core/services/chart_outputs/chart_typed_items.h"
#include "global/ascii_text.h"
#include "global/json_elements.h"
#include "global/json_identity.h"

#include <algorithm>
#include <bit>
#include <unordered_map>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace morvi::replay_progress {

namespace {

// The list keys of a scene node, as sceneListKeys() gives them.
constexpr std::array<std::string_view, kSceneListKeyCount> sceneListKeyNames()
{
    return {"spans", "points", "levels", "lines", "boxes", "bars", "rows", "items"};
}

// isIncrementalSceneList of each of them.
constexpr bool kIncrementalList[kSceneListKeyCount] = {true, true, false, false, false, true, false, true};

// The lists whose entries can be held outside the scene JSON (typed points, set-aside text items).
constexpr std::size_t kPointsList = 1;
constexpr std::size_t kItemsList = 7;
static_assert(sceneListKeyNames()[kPointsList] == "points" && kIncrementalList[kPointsList]);
static_assert(sceneListKeyNames()[kItemsList] == "items" && kIncrementalList[kItemsList]);

constexpr double kEpsilon = 0.0000001;
constexpr const char* kSceneKey = "chart.visual.scene";
constexpr const char* kScenePatchKey = "chart.visual.scene.patch";
constexpr int kDebugEntries = 12;
constexpr int kDebugTextLength = 180;

// The id of a map, trimmed, in UTF-8 (empty without one): a string of plain ASCII as its own bytes, any other
// value through its text.
std::string idUtf8(const JsonObject& map)
{
    const Json* id = map.if_contains("id");
    if (!id)
        return {};
    if (id->is_string())
        if (const auto ascii = trimmedAscii(std::string_view(id->get_string())))
            return std::string(*ascii);
    return toStd(JsonRead::asStr(*id).trimmed());
}

// The ids that are not empty, as a JSON list.
JsonArray idList(const std::vector<std::string>& ids, const boost::json::storage_ptr& sp)
{
    JsonArray out(sp);
    for (const std::string& id : ids)
        if (!id.empty())
            out.emplace_back(boost::json::string_view(id));
    return out;
}

// idList written as its text.
void appendIdList(std::string& out, const std::vector<std::string>& ids)
{
    out += '[';
    bool first = true;
    for (const std::string& id : ids)
        if (!id.empty()) {
            if (!first)
                out += ',';
            first = false;
            appendJsonString(out, id);
        }
    out += ']';
}

// The node's id (as idUtf8 reads it) is id.
bool sameNodeId(const Json& node, const std::string& id)
{
    if (!node.is_object())
        return id.empty();
    const Json* own = node.get_object().if_contains("id");
    if (own && own->is_string() && std::string_view(own->get_string()) == id && !id.empty()
        && id.front() > ' ' && id.back() > ' ')
        return true;
    return idUtf8(node.get_object()) == id;
}

void serialiseInto(std::string& out, const Json& v)
{
    out.clear();
    appendJson(out, v);
}

// hashSceneMeta(map) into out.
void sceneMetaInto(std::string& out, const JsonObject& map);

// The index of key in sceneListKeys(), -1 for any other key.
int listKeyIndex(std::string_view key)
{
    // By first letter and length: most keys of a node are no list.
    if (key.size() < 4 || key.size() > 6)
        return -1;
    int k = -1;
    switch (key.front()) {
    case 's':
        k = 0;
        break;
    case 'p':
        k = 1;
        break;
    case 'l':
        k = key.size() == 6 ? 2 : 3;
        break;
    case 'b':
        k = key.size() == 5 ? 4 : 5;
        break;
    case 'r':
        k = 6;
        break;
    case 'i':
        k = 7;
        break;
    default:
        return -1;
    }
    return key == sceneListKeyNames()[std::size_t(k)] ? k : -1;
}

bool isListKey(std::string_view key)
{
    return listKeyIndex(key) >= 0;
}

// The compact layer (compactChartSceneLayerForProgress) as text.
void appendCompactLayer(std::string& out, const JsonObject& layer);

// The entries of a map that hashSceneMeta writes, and whether a map's are those, written alike.
JsonObject metaEntriesOf(const JsonObject& map)
{
    JsonObject out;
    out.reserve(map.size());
    for (const auto& kv : map)
        if (kv.key() != "nodes" && !isListKey(kv.key()))
            out.emplace(kv.key(), kv.value());
    return out;
}

bool sameMetaEntries(const JsonObject& kept, const JsonObject& map)
{
    auto k = kept.begin();
    for (const auto& kv : map) {
        if (kv.key() == "nodes" || isListKey(kv.key()))
            continue;
        if (k == kept.end() || k->key() != kv.key() || !identicalJson(k->value(), kv.value()))
            return false;
        ++k;
    }
    return k == kept.end();
}

// Reads a layer's or a node's own entries into `kept` (`held`: it holds those of an earlier read), which then
// holds their text; true when they differ from the ones it held. `scratch` is the room their text is written in.
bool entriesChanged(ChartSceneProgressTracker::KeptEntries& kept, bool held, const JsonObject& map, std::string& scratch)
{
    if (held && kept.metaEntries && sameMetaEntries(*kept.metaEntries, map))
        return false;
    sceneMetaInto(scratch, map);
    const TextPrint print = TextPrint::of(scratch);
    if (held && kept.meta == print) {
        if (++kept.metaRepeats == 2)
            kept.metaEntries = metaEntriesOf(map);
        return false;
    }
    kept.meta = print;
    kept.metaRepeats = 0;
    kept.metaEntries.reset();
    return true;
}

// Points [from, to) past the written ones, separated by commas, each as TypedChartPoints::appendPoint writes it:
// made in a buffer a run of points at a time, a time's digits made once for the points drawn at it.
void appendTypedPoints(std::string& out, const chart_outputs::TypedChartPoints& typed, std::size_t from, std::size_t to)
{
    if (from >= to)
        return;
    struct Time
    {
        qint64 t = 0;
        std::uint8_t length = 0;  // 0: none held
        char text[23];
    };
    thread_local std::array<Time, 256> times{};
    const auto timeTo = [](char* p, qint64 t) {
        Time& k = times[(std::uint64_t(t) * 0x9E3779B97F4A7C15ull) >> 56];
        if (k.length == 0 || k.t != t) {
            k.t = t;
            k.length = std::uint8_t(std::to_chars(k.text, k.text + sizeof k.text, std::int64_t(t)).ptr - k.text);
        }
        std::memcpy(p, k.text, sizeof k.text);
        return p + k.length;
    };
    const auto literalTo = [](char* p, std::string_view text) {
        std::memcpy(p, text.data(), text.size());
        return p + text.size();
    };
    constexpr std::string_view kFillHead = "{\"anchor\":{\"type\":\"time\",\"value\":";
    constexpr std::string_view kFillUpper = ",\"snap\":\"nearest\"},\"upper\":";
    constexpr std::string_view kFillLower = ",\"lower\":";
    const std::size_t room =
        1 + sizeof(Time::text)
        + (typed.fillSamples ? kFillHead.size() + kFillUpper.size() + kFillLower.size() + 1 + 2 * kKnownJsonNumberRoom
                             : typed.head.size() + typed.middle.size() + typed.tail.size() + kKnownJsonNumberRoom);
    constexpr std::size_t kBuffer = 8192;
    char buffer[kBuffer];
    char* p = buffer;
    const auto flushFor = [&] {
        if (std::size_t(p - buffer) + room > kBuffer) {
            out.append(buffer, std::size_t(p - buffer));
            p = buffer;
        }
    };
    if (typed.fillSamples) {
        const auto& fills = *static_cast<const std::vector<chart_outputs::SceneMemo::FillSample>*>(typed.fillSamples);
        for (std::size_t i = from; i < to; ++i) {
            flushFor();
            const chart_outputs::SceneMemo::FillSample& f = fills[i];
            if (i > from)
                *p++ = ',';
            p = literalTo(p, kFillHead);
            p = timeTo(p, f.t);
            p = literalTo(p, kFillUpper);
            p = knownJsonNumberTo(p, f.upper);
            p = literalTo(p, kFillLower);
            p = knownJsonNumberTo(p, f.lower);
            *p++ = '}';
        }
    } else if (room <= kBuffer) {
        const std::vector<std::pair<qint64, double>>& samples = *typed.samples;
        for (std::size_t i = from; i < to; ++i) {
            flushFor();
            if (i > from)
                *p++ = ',';
            p = literalTo(p, typed.head);
            p = timeTo(p, samples[i].first);
            p = literalTo(p, typed.middle);
            p = knownJsonNumberTo(p, samples[i].second);
            p = literalTo(p, typed.tail);
        }
    } else {
        for (std::size_t i = from; i < to; ++i) {
            if (i > from)
                out += ',';
            typed.appendPoint(out, i);
        }
    }
    out.append(buffer, std::size_t(p - buffer));
}

// Walks the scene against the tracker, updating it; with `patches` it also collects the layer patches, with `text`
// it writes them instead (the same values, separated by commas). With
// `written` (the positions of the nodes written since the last walk, in scene order) the nodes of a layer whose
// own entries stayed are read only where written: the others would patch nothing and store what is stored.
// With `state` (the one holding the scene), points kept typed are read from their samples; a layer sent
// whole has them written into its lists first.
// With `waiting` (the order plots waiting in the scene's memo, behind the nodes of their layer, which stays as sent),
// they count as that layer's last nodes; the ones not sent yet are written to the text (or read into the patches)
// from their records.
void scanScene(const JsonObject& scene, ChartSceneProgressTracker& t, JsonArray* patches,
               const std::vector<std::pair<int, int>>* written = nullptr, std::string* text = nullptr,
               const BlueprintRuntimeState* state = nullptr, bool* layerOrder = nullptr,
               chart_outputs::TypedItems* waiting = nullptr)
{
    const Json* layers = scene.if_contains("layers");
    if (!layers || !layers->is_array())
        return;
    std::vector<std::string> currentLayers;
    currentLayers.reserve(t.layerIds.size() + 1);
    // Ids repeat only in a scene not made by the chart writers: the first stands.
    const auto layerSeen = [&](const std::string& id) {
        return std::find(currentLayers.begin(), currentLayers.end(), id) != currentLayers.end();
    };
    // Texts made for every node, their buffers kept from node to node.
    thread_local std::string meta, previousLast, elementText;
    const JsonArray& layerList = layers->get_array();
    auto next = written ? written->begin() : std::vector<std::pair<int, int>>::const_iterator();
    const boost::json::storage_ptr sp = patches ? patches->storage() : boost::json::storage_ptr();
    std::vector<const Json*> walked;
    std::size_t layerCount = 0;
    const chart_outputs::TypedChartPointsIndex* typedIndex = state ? chart_outputs::typedChartPointsOf(*state) : nullptr;
    for (std::size_t li = 0; li < layerList.size(); ++li) {
        const Json& layerValue = layerList[li];
        walked.clear();
        const Json* nodes = layerValue.is_object() ? layerValue.get_object().if_contains("nodes") : nullptr;
        const bool nodeList = nodes && nodes->is_array();
        if (written) {
            while (next != written->end() && next->first < int(li))
                ++next;
            for (; next != written->end() && next->first == int(li); ++next)
                if (nodeList && std::size_t(next->second) < nodes->get_array().size())
                    walked.push_back(&nodes->get_array()[std::size_t(next->second)]);
        }
        if (!layerValue.is_object())
            continue;
        const JsonObject& layer = layerValue.get_object();
        const std::string layerId = idUtf8(layer);
        if (layerId.empty())
            continue;
        const auto [storedLayer, layerNew] = t.layers.try_emplace(layerId);
        const bool layerChanged = entriesChanged(storedLayer->second, !layerNew, layer, meta);
        if (!layerSeen(layerId))
            currentLayers.push_back(layerId);
        // The nodes' ids against those sent: while they are followed only by new ones, patches keep their order.
        // A write log that can tell what was written (`written`) also tells that no node was taken off since the
        // last walk (taking one off starts a new log): only new nodes at the end can have come.
        std::vector<std::string>& sentIds = t.layerNodeIds[layerId];
        bool nodeOrderChanged = false;
        // The first layer of their id only.
        const std::deque<chart_outputs::TypedOrderPlot>* typedNodes =
            waiting && layerId == "orderPlots" ? &waiting->orderPlots : nullptr;
        if (typedNodes)
            waiting = nullptr;
        {
            const JsonArray* nodeArray = nodeList ? &nodes->get_array() : nullptr;
            const std::size_t own = nodeArray ? nodeArray->size() : 0;
            const std::size_t count = own + (typedNodes ? typedNodes->size() : 0);
            bool kept = count >= sentIds.size();
            for (std::size_t i = 0; kept && !written && i < sentIds.size(); ++i)
                kept = sameNodeId((*nodeArray)[i], sentIds[i]);
            std::vector<std::string> gone;
            if (!kept) {
                gone = std::move(sentIds);
                sentIds.clear();
                nodeOrderChanged = !layerChanged;
            }
            for (std::size_t i = sentIds.size(); i < count; ++i)
                sentIds.push_back(i >= own                         ? (*typedNodes)[i - own].nodeId
                                  : (*nodeArray)[i].is_object() ? idUtf8((*nodeArray)[i].get_object())
                                                                : std::string());
            // A node taken off is sent whole when it is drawn again: the receiver no longer holds it.
            for (const std::string& id : gone)
                if (std::find(sentIds.begin(), sentIds.end(), id) == sentIds.end())
                    t.nodes.erase(layerId + "::" + id);
        }
        if (layerChanged && state && (typedIndex || chart_outputs::anyTextItemsSetAside(*state))) {
            chart_outputs::writeTypedChartPoints(*state);
            typedIndex = nullptr;
        }
        JsonArray nodePatches(sp);
        // The node patches of a layer whose own entries stayed go straight to the text, after the layer's head
        // (taken back when no node patches); those of a layer sent whole are not written.
        thread_local std::string noText;
        std::string& nodeText = text ? *text : noText;
        const std::size_t layerStart = text ? text->size() : 0;
        if (text && !layerChanged) {
            if (layerCount > 0)
                *text += ',';
            *text += "{\"id\":";
            appendJsonString(*text, layerId);
            *text += ",\"nodes\":[";
        }
        std::size_t nodeCount = 0;
        if (!written || layerChanged) {
            walked.clear();
            if (nodeList) {
                walked.reserve(nodes->get_array().size());
                for (const Json& n : nodes->get_array())
                    walked.push_back(&n);
            }
        }
        std::string nodeKey = layerId + "::";
        const std::size_t nodeKeyPrefix = nodeKey.size();
        for (const Json* nodeEntry : walked) {
            const Json& nodeValue = *nodeEntry;
            if (!nodeValue.is_object())
                continue;
            const JsonObject& node = nodeValue.get_object();
            const std::string nodeId = idUtf8(node);
            if (nodeId.empty())
                continue;
            nodeKey.resize(nodeKeyPrefix);
            nodeKey += nodeId;
            // The node's own entries and its lists, read in one walk.
            std::array<const Json*, kSceneListKeyCount> listValues{};
            for (const auto& kv : node)
                if (const int k = listKeyIndex(kv.key()); k >= 0)
                    listValues[std::size_t(k)] = &kv.value();
            const auto [storedNode, nodeNew] = t.nodes.try_emplace(nodeKey);
            ChartSceneProgressTracker::NodeState& stored = storedNode->second;
            bool nodeChanged = entriesChanged(stored, !nodeNew, node, meta) || layerChanged;

            struct ListState
            {
                std::size_t index;
                const JsonArray* list;
                const Json* value;  // the list as a value
                qint64 previousLength;
                bool incremental;
                bool same;  // of the same length and, for an incremental list, the same last element
                // Points past the list's own, kept typed.
                std::optional<chart_outputs::TypedChartPoints> typed;
                // Items before the list's own, set aside.
                const chart_outputs::SetAsideTextItems* aside = nullptr;
                std::size_t asideCount = 0;

                std::size_t size() const { return typed ? typed->size() : asideCount + list->size(); }
                void appendElement(std::string& out, std::size_t i) const
                {
                    if (typed && i >= typed->written)
                        appendTypedPoints(out, *typed, i, i + 1);
                    else if (i < asideCount)
                        chart_outputs::appendSetAsideTextItem(out, *aside, i);
                    else
                        appendJson(out, (*list)[i - asideCount]);
                }
                // Elements [from, to), separated by commas.
                void appendElements(std::string& out, std::size_t from, std::size_t to) const
                {
                    if (aside) {
                        for (std::size_t i = from; i < std::min(to, asideCount); ++i) {
                            if (i > from)
                                out += ',';
                            chart_outputs::appendSetAsideTextItem(out, *aside, i);
                        }
                        if (from < asideCount && asideCount < to)
                            out += ',';
                        if (std::max(from, asideCount) < to)
                            appendJsonElements(out, list->data() + (std::max(from, asideCount) - asideCount),
                                               list->data() + (to - asideCount));
                        return;
                    }
                    const std::size_t own = typed ? std::min(to, typed->written) : to;
                    if (from < own)
                        appendJsonElements(out, list->data() + from, list->data() + own);
                    if (from < own && own < to)
                        out += ',';
                    if (typed)
                        appendTypedPoints(out, *typed, std::max(from, own), to);
                }
                JsonArray elements(std::size_t from, const boost::json::storage_ptr& sp) const
                {
                    if (aside) {
                        JsonArray out(sp);
                        out.reserve(size() - std::min(from, size()));
                        for (std::size_t i = from; i < asideCount; ++i)
                            out.emplace_back(chart_outputs::setAsideTextItem(*aside, i, sp));
                        for (std::size_t i = std::max(from, asideCount); i < size(); ++i)
                            out.emplace_back((*list)[i - asideCount]);
                        return out;
                    }
                    const std::size_t own = typed ? std::min(list->size(), typed->written) : list->size();
                    JsonArray out(list->begin() + std::min(from, own), list->begin() + own, sp);
                    if (typed) {
                        out.reserve(size() - std::min(from, size()));
                        for (std::size_t i = std::max(from, own); i < size(); ++i)
                            out.emplace_back(typed->point(i, sp));
                    }
                    return out;
                }
            };
            std::array<ListState, kSceneListKeyCount> lists;
            std::size_t listCount = 0;
            const std::vector<const char*>& listKeys = sceneListKeys();
            // The prints of the last elements the incremental lists held, and the texts of each list now (a whole
            // list's own, an incremental list's last element), by list index.
            std::array<TextPrint, kSceneListKeyCount> previousLasts;
            thread_local std::array<std::string, kSceneListKeyCount> listTexts;
            for (std::size_t k = 0; k < listKeys.size(); ++k) {
                const Json* v = listValues[k];
                if (!v || !v->is_array()) {
                    stored.lists.drop(k);
                    continue;
                }
                ChartSceneProgressTracker::ListState& held = stored.lists[k];
                const JsonArray& list = v->get_array();
                const bool incremental = kIncrementalList[k];
                ListState s{k, &list, v, held.length, incremental, false, std::nullopt};
                if (k == kPointsList && typedIndex)
                    s.typed = chart_outputs::typedChartPoints(typedIndex, nodeId);
                if ((k == kItemsList || k == kPointsList) && state && !s.typed)
                    if ((s.aside = chart_outputs::setAsideTextItemsOf(*state, layerId, nodeId, sceneListKeyNames()[k])))
                        s.asideCount = chart_outputs::setAsideTextItemCount(*s.aside);
                const std::size_t size = s.size();
                if (incremental) {
                    previousLasts[k] = held.text;
                    std::string& last = listTexts[k];
                    last.clear();
                    if (size > 0)
                        s.appendElement(last, size - 1);
                    held.text = TextPrint::of(last);
                    s.same = qint64(size) == s.previousLength && (size == 0 || held.text == previousLasts[k]);
                } else {
                    std::string& whole = listTexts[k];
                    serialiseInto(whole, *v);
                    const TextPrint print = TextPrint::of(whole);
                    // A whole list that changed replaces the node; decided before any list is sent, so a node
                    // sent whole never carries only the tail of an earlier list.
                    if (qint64(list.size()) < s.previousLength || print != held.text) {
                        nodeChanged = true;
                        held.text = print;
                    }
                }
                held.length = qint64(size);
                lists[listCount++] = std::move(s);
            }
            if (!patches && (!text || layerChanged))
                continue;

            // What each list sends: nothing, the whole list, the whole list marked replaced, or its new tail.
            enum class Send { none, whole, replaced, tail };
            std::array<Send, kSceneListKeyCount> send{};
            bool anyList = false;
            for (std::size_t j = 0; j < listCount; ++j) {
                const ListState& s = lists[j];
                const qint64 length = qint64(s.size());
                Send& d = send[j];
                if (nodeChanged) {
                    d = Send::whole;
                } else if (!s.incremental) {
                    d = Send::none;
                } else if (s.previousLength == 0) {
                    d = length > 0 ? Send::whole : Send::none;
                } else if (length > s.previousLength) {
                    elementText.clear();
                    s.appendElement(elementText, std::size_t(s.previousLength - 1));
                    d = TextPrint::of(elementText) == previousLasts[s.index] ? Send::tail : Send::replaced;
                } else {
                    d = s.same ? Send::none : Send::replaced;
                }
                anyList = anyList || d != Send::none;
            }
            if (!nodeChanged && !anyList)
                continue;

            // A node with entries of the patch's own names is patched as a map, which merges them as it does.
            if (patches || node.contains("replace") || node.contains("__replaceLists")) {
                JsonObject patch(sp);
                patch.reserve(node.size() + 1);
                for (const auto& kv : node)
                    if (listKeyIndex(kv.key()) < 0)
                        patch.emplace(kv.key(), kv.value());
                for (std::size_t j = 0; j < listCount; ++j) {
                    const ListState& s = lists[j];
                    const char* key = listKeys[s.index];
                    switch (send[j]) {
                    case Send::none:
                        break;
                    case Send::whole:
                        if (s.typed || s.aside)
                            patch[key] = s.elements(0, sp);
                        else
                            patch[key] = *s.list;
                        break;
                    case Send::tail:
                        patch[key] = s.elements(std::size_t(s.previousLength), sp);
                        break;
                    case Send::replaced:
                        markChartSceneListReplacement(patch, QString::fromLatin1(key));
                        if (s.typed || s.aside)
                            patch[key] = s.elements(0, sp);
                        else
                            patch[key] = *s.list;
                        break;
                    }
                }
                if (nodeChanged)
                    patch["replace"] = true;
                if (patches) {
                    nodePatches.emplace_back(std::move(patch));
                } else {
                    if (nodeCount++ > 0)
                        nodeText += ',';
                    appendJson(nodeText, patch);
                }
                continue;
            }

            // The same patch written as text.
            if (nodeCount++ > 0)
                nodeText += ',';
            nodeText += '{';
            bool first = true;
            const auto member = [&](std::string_view key) {
                if (!first)
                    nodeText += ',';
                first = false;
                appendJsonString(nodeText, key);
                nodeText += ':';
            };
            // The node's own entries are its meta text without the braces (which also leaves out "nodes").
            if (!node.contains("nodes")) {
                // The same as those stored: written again, the tracker keeping only their print.
                sceneMetaInto(meta, node);
                if (meta.size() > 2) {
                    nodeText.append(meta, 1, meta.size() - 2);
                    first = false;
                }
            } else {
                for (const auto& kv : node)
                    if (listKeyIndex(kv.key()) < 0) {
                        member(kv.key());
                        appendJson(nodeText, kv.value());
                    }
            }
            // The list from `from` on, with the texts made above: a whole list's own, an incremental list's last
            // element.
            const auto writeList = [&](const ListState& s, std::size_t from) {
                const std::string& made = listTexts[s.index];
                if (!s.incremental) {
                    nodeText += made;
                    return;
                }
                nodeText += '[';
                const std::size_t n = s.size();
                if (n > from + 1) {
                    s.appendElements(nodeText, from, n - 1);
                    nodeText += ',';
                }
                if (n > from)
                    nodeText += made;
                nodeText += ']';
            };
            bool marked = false;
            for (std::size_t j = 0; j < listCount; ++j) {
                const ListState& s = lists[j];
                const std::string_view key = sceneListKeyNames()[s.index];
                switch (send[j]) {
                case Send::none:
                    continue;
                case Send::tail:
                    member(key);
                    writeList(s, std::size_t(s.previousLength));
                    continue;
                case Send::replaced:
                    // The names of every list replaced, where the first is.
                    if (!marked) {
                        marked = true;
                        member("__replaceLists");
                        nodeText += '[';
                        bool firstName = true;
                        for (std::size_t r = j; r < listCount; ++r)
                            if (send[r] == Send::replaced) {
                                if (!firstName)
                                    nodeText += ',';
                                firstName = false;
                                appendJsonString(nodeText, sceneListKeyNames()[lists[r].index]);
                            }
                        nodeText += ']';
                    }
                    break;
                case Send::whole:
                    break;
                }
                member(key);
                writeList(s, 0);
            }
            if (nodeChanged) {
                member("replace");
                nodeText += "true";
            }
            nodeText += '}';
        }
        // The waiting order plots not sent yet, as the walk above writes a new node and stores what it sent; a
        // patch is read from that text, so the plots stay typed on either path.
        if (typedNodes && (text || patches) && !layerChanged) {
            chart_outputs::TypedItems& sent = *chart_outputs::typedItemsOf(*state);
            thread_local std::string itemText, plotText, plotMeta;
            std::string& out = patches ? plotText : nodeText;
            const chart_outputs::TypedOrderPlot* metaOf = nullptr;
            std::string protoMeta;
            constexpr std::string_view kEmptyId = "{\"id\":\"\"";
            for (std::size_t k = sent.orderPlotsSent; k < typedNodes->size(); ++k) {
                const chart_outputs::TypedOrderPlot& p = (*typedNodes)[k];
                if (!metaOf || metaOf->look != p.look) {
                    sceneMetaInto(protoMeta, *chart_outputs::typedOrderPlotNode(p));
                    metaOf = &p;
                }
                ChartSceneProgressTracker::NodeState stored;
                plotMeta = "{\"id\":";
                appendJsonString(plotMeta, p.nodeId);
                plotMeta.append(protoMeta, kEmptyId.size());
                stored.meta = TextPrint::of(plotMeta);
                if (patches)
                    plotText.clear();
                else if (nodeCount++ > 0)
                    nodeText += ',';
                out += '{';
                out.append(plotMeta, 1, plotMeta.size() - 2);
                out += ",\"items\":[";
                const std::size_t n = chart_outputs::typedOrderPlotItemCount(p);
                ChartSceneProgressTracker::ListState& items = stored.lists[kItemsList];
                for (std::size_t i = 0; i < n; ++i) {
                    itemText.clear();
                    chart_outputs::appendTypedOrderPlotItem(itemText, p, i);
                    if (i > 0)
                        out += ',';
                    out += itemText;
                    if (i + 1 == n)
                        items.text = TextPrint::of(itemText);
                }
                items.length = qint64(n);
                out += "],\"replace\":true}";
                if (patches) {
                    std::optional<Json> patch = parseJson(plotText, sp);
                    if (patch && patch->is_object())
                        nodePatches.emplace_back(std::move(*patch));
                }
                t.nodes.emplace(layerId + "::" + p.nodeId, std::move(stored));
            }
            sent.orderPlotsSent = typedNodes->size();
        }
        if (!patches && !text)
            continue;
        if (!layerChanged && !nodeOrderChanged && (patches ? nodePatches.empty() : nodeCount == 0)) {
            if (text)
                text->resize(layerStart);
            continue;
        }
        if (patches) {
            JsonObject p(sp);
            p["id"] = layerId;
            if (layerChanged) {
                p["replace"] = true;
                p["layer"] = compactChartSceneLayerForProgress(layer, sp);
            } else {
                p["nodes"] = std::move(nodePatches);
                if (nodeOrderChanged)
                    p["nodeOrder"] = idList(sentIds, sp);
            }
            patches->emplace_back(std::move(p));
            continue;
        }
        if (layerChanged) {
            if (layerCount > 0)
                *text += ',';
            *text += "{\"id\":";
            appendJsonString(*text, layerId);
            *text += ",\"replace\":true,\"layer\":";
            appendCompactLayer(*text, layer);
            *text += '}';
        } else {
            *text += ']';
            if (nodeOrderChanged) {
                *text += ",\"nodeOrder\":";
                appendIdList(*text, sentIds);
            }
            *text += '}';
        }
        ++layerCount;
    }
    // The layers' ids against those sent, as for nodes.
    bool kept = currentLayers.size() >= t.layerIds.size();
    for (std::size_t i = 0; kept && i < t.layerIds.size(); ++i)
        kept = currentLayers[i] == t.layerIds[i];
    if (!kept) {
        for (const std::string& id : t.layerIds)
            if (std::find(currentLayers.begin(), currentLayers.end(), id) == currentLayers.end()) {
                // A layer taken off is sent whole when it is drawn again.
                t.layers.erase(id);
                t.layerNodeIds.erase(id);
                const std::string prefix = id + "::";
                for (auto it = t.nodes.begin(); it != t.nodes.end();)
                    it = it->first.starts_with(prefix) ? t.nodes.erase(it) : std::next(it);
            }
        if (layerOrder)
            *layerOrder = true;
    }
    t.layerIds = std::move(currentLayers);
}

std::optional<qint64> indexOf(const Json& v)
{
    if (v.is_int64())
        return v.as_int64();
    if (v.is_uint64())
        return qint64(v.as_uint64());
    if (v.is_double() && std::isfinite(v.as_double()))
        return qint64(std::trunc(v.as_double()));
    if (v.is_string()) {
        bool ok = false;
        const qint64 n = fromJsonString(v.get_string()).trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

bool sameId(const JsonObject& entry, const Json& id, const QString& idAsText)
{
    const Json* own = entry.if_contains("id");
    if (!own)
        return idAsText.isEmpty();
    if (own->is_string() && id.is_string())
        return own->get_string() == id.get_string();
    return JsonRead::asStr(*own).trimmed() == idAsText;
}

// The entry of the list with the patch's id; the newest entries are the likeliest, so the search runs backwards.
Json* entryWithId(JsonArray& list, const JsonObject& patch)
{
    const Json* id = patch.if_contains("id");
    const Json idValue = id ? *id : Json();
    const QString idAsText = id ? JsonRead::asStr(*id).trimmed() : QString();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->is_object() && sameId(it->get_object(), idValue, idAsText))
            return &*it;
    return nullptr;
}

bool isTrue(const JsonObject& map, const char* key)
{
    const Json* v = map.if_contains(key);
    return v && v->is_bool() && v->as_bool();
}

JsonObject withoutMarks(JsonObject&& patch)
{
    eraseKey(patch, "replace");
    eraseKey(patch, "__replaceLists");
    eraseKey(patch, "__listLimits");
    return std::move(patch);
}

// A patch's "mode" names a full patch in any letter case and with blanks around it.
bool isFullPatch(const JsonObject& payload)
{
    const Json* mode = payload.if_contains("mode");
    return mode && JsonRead::asStr(*mode).trimmed().compare(QLatin1String("full"), Qt::CaseInsensitive) == 0;
}

// The keys of a layer patch other than its id, nodes, order and replace mark, set on the layer.
void copyLayerKeys(JsonObject& layer, JsonObject& patch)
{
    for (auto& kv : patch) {
        const std::string_view key = kv.key();
        if (key == "id" || key == "nodes" || key == "replace" || key == "nodeOrder")
            continue;
        layer[key] = std::move(kv.value());
    }
}

// A growing list of this length or more is held typed, when the scene's lists are.
constexpr std::size_t kTypedFrom = 64;

// Whether the list at value, under key, is a long growing one: held typed on its own.
bool heldTypedOnItsOwn(const Json& value, std::string_view key)
{
    return value.is_array() && value.get_array().size() >= kTypedFrom && isIncrementalSceneList(key);
}

// The list at value moved into a column of columns when it is a long growing one.
void holdTyped(Json& value, std::string_view key, SceneListColumns* columns)
{
    if (columns && heldTypedOnItsOwn(value, key))
        value = columns->take(value.get_array());
}

// The node's long growing lists moved into columns.
void holdNodeTyped(Json& node, SceneListColumns* columns)
{
    if (!columns || !node.is_object())
        return;
    for (auto& kv : node.get_object())
        if (isListKey(kv.key()))
            holdTyped(kv.value(), kv.key(), columns);
}

// target made value, the columns it marked given back and the node's long growing lists held typed.
void replaceNode(Json& target, JsonObject&& value, SceneListColumns* columns)
{
    if (columns)
        columns->releaseWithin(target);
    target = std::move(value);
    holdNodeTyped(target, columns);
}

// Sets the patch's entries on the node: its list elements appended, or the lists it marks replaced.
void mergeIntoNode(JsonObject& node, JsonObject&& patch, qint64 messagesLeft = 0, SceneListColumns* columns = nullptr)
{
    std::vector<std::string> replaced;
    if (const Json* marks = patch.if_contains("__replaceLists"); marks && marks->is_array())
        for (const Json& m : marks->get_array())
            if (m.is_string())
                replaced.emplace_back(m.get_string());
    for (auto& kv : patch) {
        const std::string_view key = kv.key();
        if (key == "replace" || key == "__replaceLists" || key == "__listLimits")
            continue;
        const bool replacing = std::find(replaced.begin(), replaced.end(), key) != replaced.end();
        if (isListKey(key) && kv.value().is_array() && !replacing) {
            Json& target = node[key];
            if (SceneListColumn* column = columns ? columns->column(target) : nullptr) {
                JsonArray& tail = kv.value().get_array();
                if (messagesLeft > 0)
                    column->reserve(column->size() + tail.size() * std::size_t(messagesLeft + 1));
                for (const Json& e : tail)
                    column->append(e);
                continue;
            }
            if (!target.is_array())
                target = JsonArray{};
            JsonArray& list = target.get_array();
            JsonArray& tail = kv.value().get_array();
            // A list that must grow takes room for the tails still to come at this one's pace: growing a long
            // list again and again would copy it whole each time.
            if (messagesLeft > 0 && list.size() + tail.size() > list.capacity())
                list.reserve(list.size() + tail.size() * std::size_t(messagesLeft + 1));
            for (Json& e : tail)
                list.push_back(std::move(e));
            holdTyped(target, key, columns);
        } else {
            Json& target = node[key];
            if (columns)
                columns->release(target);
            target = std::move(kv.value());
            if (isListKey(key))
                holdTyped(target, key, columns);
        }
    }
}

void applyNodePatch(JsonArray& nodes, JsonObject&& patch, SceneListColumns* columns = nullptr)
{
    if (idUtf8(patch).empty())
        return;
    Json* existing = entryWithId(nodes, patch);
    if (!existing || isTrue(patch, "replace")) {
        if (!existing) {
            nodes.emplace_back(nullptr);
            existing = &nodes.back();
        }
        replaceNode(*existing, withoutMarks(std::move(patch)), columns);
        return;
    }
    mergeIntoNode(existing->get_object(), std::move(patch), 0, columns);
}

// Text ids as they stand (the last node of an id, as the search finds it); false when a node holds an id of
// another kind.
bool indexNodeIds(const JsonArray& nodes, std::unordered_map<std::string, std::size_t>& byId, std::size_t room)
{
    byId.clear();
    byId.reserve(nodes.size() + room);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Json* id = nodes[i].is_object() ? nodes[i].get_object().if_contains("id") : nullptr;
        if (id && id->is_string())
            byId[std::string(id->get_string())] = i;
        else if (id)
            return false;
    }
    return true;
}

} // namespace

struct SceneMergeAccess
{
    using Layer = SceneMergeIndex::Layer;
    // The index of the scene's layer whose nodes are `nodes`, indexed again unless the last merge left it so.
    static Layer& layer(SceneMergeIndex& index, const JsonArray& nodes, std::size_t room)
    {
        Layer& kept = index.m_layers[&nodes];
        if (!kept.built || kept.data != nodes.data() || kept.size != nodes.size()) {
            kept.usable = indexNodeIds(nodes, kept.byId, room);
            kept.built = true;
        }
        return kept;
    }
    static void left(Layer& kept, const JsonArray& nodes, bool usable)
    {
        kept.data = nodes.data();
        kept.size = nodes.size();
        kept.built = usable;
    }
    // The scene the index was kept for, else a fresh index for it.
    static void forScene(SceneMergeIndex& index, const JsonObject& scene)
    {
        if (index.m_scene != &scene) {
            index.clear();
            index.m_scene = &scene;
        }
    }
};

void SceneMergeIndex::clear()
{
    m_scene = nullptr;
    m_layers.clear();
}

void SceneMergeIndex::holdListsTyped()
{
    if (!m_columns)
        m_columns = std::make_unique<SceneListColumns>();
}

JsonObject stateWithLists(const JsonObject& state, const SceneMergeIndex* index, boost::json::storage_ptr sp)
{
    const SceneListColumns* columns = index ? index->columns() : nullptr;
    if (!columns || columns->count() == 0)
        return JsonObject(state, std::move(sp));
    JsonObject out(sp);
    out.reserve(state.size());
    for (const auto& kv : state)
        out.emplace(kv.key(), kv.key() == kSceneKey ? columns->withLists(kv.value(), sp) : Json(kv.value(), sp));
    return out;
}

namespace {

// The node patches of one layer patch. Many of them (a long run's order plots come one node each) find their nodes
// through an index of the layer's text ids made once, not by a search of the whole layer each; with a kept index,
// any number of them do.
void applyNodePatches(JsonArray& nodes, JsonArray& patches, SceneMergeIndex* keptIndex)
{
    SceneListColumns* columns = keptIndex ? keptIndex->columns() : nullptr;
    constexpr std::size_t kIndexedFrom = 8;
    // A layer holding an id of another kind, or a patch with one, is searched as before.
    std::unordered_map<std::string, std::size_t> local;
    SceneMergeAccess::Layer* kept = keptIndex ? &SceneMergeAccess::layer(*keptIndex, nodes, patches.size()) : nullptr;
    std::unordered_map<std::string, std::size_t>& byId = kept ? kept->byId : local;
    bool indexed = kept ? kept->usable : patches.size() >= kIndexedFrom;
    if (!kept && indexed)
        indexed = indexNodeIds(nodes, byId, patches.size());
    for (Json& np : patches) {
        if (!np.is_object())
            continue;
        JsonObject& patch = np.get_object();
        const Json* id = patch.if_contains("id");
        if (!indexed || !id || !id->is_string() || idUtf8(patch).empty()) {
            applyNodePatch(nodes, std::move(patch), columns);
            indexed = false;
            continue;
        }
        const std::string key(id->get_string());
        std::size_t index = nodes.size();
        if (const auto at = byId.find(key); at == byId.end()) {
            nodes.emplace_back(nullptr);
            replaceNode(nodes.back(), withoutMarks(std::move(patch)), columns);
            byId.emplace(key, index);
        } else {
            index = at->second;
            if (isTrue(patch, "replace"))
                replaceNode(nodes[index], withoutMarks(std::move(patch)), columns);
            else if (nodes[index].is_object())
                mergeIntoNode(nodes[index].get_object(), std::move(patch), 0, columns);
        }
        // A patch that gave its node another id would leave the index behind: the rest is searched.
        const Json* now = nodes[index].is_object() ? nodes[index].get_object().if_contains("id") : nullptr;
        if (!now || !now->is_string() || std::string_view(now->get_string()) != std::string_view(key))
            indexed = false;
    }
    // An index the patches left behind is made again at the next merge.
    if (kept)
        SceneMergeAccess::left(*kept, nodes, indexed);
}

std::string idKey(const JsonObject& map)
{
    const Json* id = map.if_contains("id");
    if (!id)
        return {};
    if (id->is_string())
        return std::string(id->get_string());
    return toStd(JsonRead::asStr(*id).trimmed());
}

} // namespace

const std::vector<const char*>& sceneListKeys()
{
    static const std::vector<const char*> keys = [] {
        std::vector<const char*> k;
        for (std::string_view name : sceneListKeyNames())
            k.push_back(name.data());
        return k;
    }();
    return keys;
}

bool isIncrementalSceneList(std::string_view key)
{
    return key == "points" || key == "items" || key == "spans" || key == "bars";
}

TextPrint TextPrint::of(std::string_view text)
{
    TextPrint p;
    p.size = text.size();
    if (text.empty())
        return p;
    // Two multiply-and-rotate lanes over the text's 8-byte words, the last one padded with zeros.
    std::uint64_t a = 0x9E3779B97F4A7C15ull ^ text.size(), b = 0xC2B2AE3D27D4EB4Full + text.size();
    const auto mix = [&](std::uint64_t w) {
        a = std::rotl((a ^ w) * 0xFF51AFD7ED558CCDull, 31);
        b = std::rotl((b + w) * 0xC4CEB9FE1A85EC53ull, 27) ^ a;
    };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        mix(w);
    }
    if (i < text.size()) {
        std::uint64_t w = 0;
        std::memcpy(&w, text.data() + i, text.size() - i);
        mix(w);
    }
    const auto finish = [](std::uint64_t h) {
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        h *= 0xC4CEB9FE1A85EC53ull;
        return h ^ (h >> 33);
    };
    p.first = finish(a);
    p.second = finish(b ^ (a >> 1));
    return p;
}

ChartSceneProgressTracker::ListState& ChartSceneProgressTracker::ListStates::operator[](std::size_t index)
{
    for (auto& [k, list] : m_lists)
        if (k == index)
            return list;
    if (m_lists.capacity() == m_lists.size())
        m_lists.reserve(m_lists.size() + 1);
    return m_lists.emplace_back(index, ListState()).second;
}

const ChartSceneProgressTracker::ListState* ChartSceneProgressTracker::ListStates::find(std::size_t index) const
{
    for (const auto& [k, list] : m_lists)
        if (k == index)
            return &list;
    return nullptr;
}

void ChartSceneProgressTracker::ListStates::drop(std::size_t index)
{
    std::erase_if(m_lists, [&](const auto& kl) { return kl.first == index; });
}

void ChartSceneProgressTracker::recordFullScene(const JsonObject& scene)
{
    hasFullScene = true;
    layers.clear();
    nodes.clear();
    layerNodeIds.clear();
    scanScene(scene, *this, nullptr);
}

std::string hashSceneMeta(const JsonObject& map)
{
    std::string out;
    sceneMetaInto(out, map);
    return out;
}

namespace {

void sceneMetaInto(std::string& out, const JsonObject& map)
{
    out.assign(1, '{');
    bool first = true;
    for (const auto& kv : map) {
        if (kv.key() == "nodes" || isListKey(kv.key()))
            continue;
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, kv.key());
        out += ':';
        appendJson(out, kv.value());
    }
    out += '}';
}

void appendCompactNode(std::string& out, const JsonObject& node)
{
    out += '{';
    bool first = true;
    const auto member = [&](std::string_view key, const Json& value) {
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        appendJson(out, value);
    };
    for (const auto& kv : node)
        if (!isListKey(kv.key()))
            member(kv.key(), kv.value());
    for (const char* key : sceneListKeys())
        if (const Json* v = node.if_contains(key); v && v->is_array())
            member(key, *v);
    out += '}';
}

// The members of map but `children`, then `children` with what `child` writes of each map in it.
template <typename Child>
void appendCompactWithChildren(std::string& out, const JsonObject& map, std::string_view children, Child child)
{
    out += '{';
    for (const auto& kv : map)
        if (kv.key() != children) {
            appendJsonString(out, kv.key());
            out += ':';
            appendJson(out, kv.value());
            out += ',';
        }
    appendJsonString(out, children);
    out += ":[";
    bool first = true;
    if (const Json* v = map.if_contains(children); v && v->is_array())
        for (const Json& c : v->get_array())
            if (c.is_object()) {
                if (!first)
                    out += ',';
                first = false;
                child(out, c.get_object());
            }
    out += "]}";
}

void appendCompactLayer(std::string& out, const JsonObject& layer)
{
    appendCompactWithChildren(out, layer, "nodes", appendCompactNode);
}

constexpr std::string_view kProgressStatKeys[] = {"backtest.index",      "stats.realizedPnl", "stats.unrealizedPnl",
                                                  "stats.maxDrawdownPct", "stats.totalFees",   "stats.winTrades",
                                                  "stats.lossTrades",     "stats.equity",      "stats.equityPeak",
                                                  "stats.marginBalance",  "stats.liquidated"};

const std::vector<QString>& progressStatKeys()
{
    static const std::vector<QString> keys = [] {
        std::vector<QString> k;
        for (const std::string_view key : kProgressStatKeys)
            k.push_back(QString::fromLatin1(key.data(), qsizetype(key.size())));
        return k;
    }();
    return keys;
}

// The keys as the message writes them, each with its colon (and the comma before it but the first).
const std::vector<std::string>& progressStatHeads()
{
    static const std::vector<std::string> heads = [] {
        std::vector<std::string> h;
        for (const std::string_view key : kProgressStatKeys) {
            std::string& head = h.emplace_back(h.empty() ? "" : ",");
            appendJsonString(head, key);
            head += ':';
        }
        return h;
    }();
    return heads;
}

// The order plots waiting in the memo of the state's scene when a reader of it may take them from their records,
// leaving them waiting: a patch follows, the writes since the tracker's last read are known and the plots' layer
// stands as sent; each plot the reader would write has a look that tells its node and a plain id the tracker holds
// no node of. Null when they are to be written into the scene first.
chart_outputs::TypedItems* orderPlotsSentTyped(const BlueprintRuntimeState& state, const ChartSceneProgressTracker& t)
{
    chart_outputs::TypedItems* typed = chart_outputs::typedItemsOf(state);
    if (!typed || typed->orderPlots.empty() || !t.hasFullScene
        || !chart_outputs::sceneWritesKnownSince(state, t.sceneWrites))
        return nullptr;
    const JsonObject* layer = chart_outputs::touchedTypedOrderPlotLayer(state);
    if (!layer)
        return nullptr;
    const auto sent = t.layers.find("orderPlots");
    if (sent == t.layers.end())
        return nullptr;
    if (!sent->second.metaEntries || !sameMetaEntries(*sent->second.metaEntries, *layer)) {
        thread_local std::string meta;
        sceneMetaInto(meta, *layer);
        if (sent->second.meta != TextPrint::of(meta))
            return nullptr;
    }
    std::string key = "orderPlots::";
    for (std::size_t k = typed->orderPlotsSent; k < typed->orderPlots.size(); ++k) {
        const chart_outputs::TypedOrderPlot& p = typed->orderPlots[k];
        const std::string_view id = p.nodeId;
        if (!chart_outputs::typedOrderPlotNode(p) || id.empty() || id.front() <= ' ' || id.back() <= ' '
            || !std::all_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return nullptr;
        key.resize(12);
        key += id;
        if (t.nodes.contains(key))
            return nullptr;
    }
    return typed;
}

} // namespace

void appendReplayProgressRuntimeState(std::string& out, const BlueprintRuntimeState& state,
                                      ChartSceneProgressTracker& tracker)
{
    const std::vector<QString>& keys = progressStatKeys();
    const std::vector<std::string>& heads = progressStatHeads();
    thread_local std::vector<BlueprintRuntimeState::ReadPlace> places(keys.size());
    out += '{';
    for (std::size_t k = 0; k < keys.size(); ++k) {
        out += heads[k];
        appendJson(out, state.value(keys[k], places[k]));
    }
    chart_outputs::TypedItems* waiting = orderPlotsSentTyped(state, tracker);
    chart_outputs::writeTypedChartItems(state, !waiting);
    const Json& scene = state.value(QString::fromLatin1(kSceneKey));
    if (scene.is_object()) {
        const std::optional<std::vector<std::pair<int, int>>> written =
            chart_outputs::sceneNodesWrittenSince(state, tracker.sceneWrites);
        if (!tracker.hasFullScene) {
            chart_outputs::writeTypedChartPoints(state);
            tracker.recordFullScene(scene.get_object());
            out += ",\"";
            out += kSceneKey;
            out += "\":";
            appendCompactWithChildren(out, scene.get_object(), "layers", appendCompactLayer);
        } else {
            // Taken back when no layer changed.
            const std::size_t before = out.size();
            out += ",\"";
            out += kScenePatchKey;
            out += "\":{\"mode\":\"patch\",\"layers\":[";
            const std::size_t head = out.size();
            bool layerOrder = false;
            scanScene(scene.get_object(), tracker, nullptr, written ? &*written : nullptr, &out, &state, &layerOrder,
                      waiting);
            if (out.size() == head && !layerOrder) {
                out.resize(before);
            } else {
                out += ']';
                if (layerOrder) {
                    out += ",\"layerOrder\":";
                    appendIdList(out, tracker.layerIds);
                }
                out += '}';
            }
        }
    }
    // The keys as written (",\"key\":"), made again only when the list changes (a copy of its own, as positionsOf
    // keeps).
    thread_local QStringList namedFrom;
    thread_local std::vector<std::string> names;
    thread_local std::vector<BlueprintRuntimeState::ReadPlace> positionPlaces;
    const QStringList& positionKeys = state.positionKeys();
    if (positionKeys != namedFrom) {
        names.clear();
        for (const QString& key : positionKeys) {
            std::string& name = names.emplace_back(",");
            appendJsonString(name, toStd(key));
            name += ':';
        }
        positionPlaces.assign(std::size_t(positionKeys.size()), {});
        namedFrom = positionKeys;
        namedFrom.detach();
    }
    for (qsizetype k = 0; k < positionKeys.size(); ++k) {
        out += names[std::size_t(k)];
        appendJson(out, state.value(positionKeys[k], positionPlaces[std::size_t(k)]));
    }
    out += '}';
}

void setAsideSentSceneItems(const BlueprintRuntimeState& state, const ChartSceneProgressTracker& tracker)
{
    if (!tracker.hasFullScene)
        return;
    std::string key;
    chart_outputs::setAsideReadTextItems(
        state, [&](std::string_view layerId, std::string_view nodeId, std::string_view listKey) -> std::size_t {
            key.assign(layerId);
            key += "::";
            key += nodeId;
            const auto it = tracker.nodes.find(key);
            const ChartSceneProgressTracker::ListState* list =
                it == tracker.nodes.end() ? nullptr : it->second.lists.find(std::size_t(listKeyIndex(listKey)));
            return list ? std::size_t(std::max<qint64>(0, list->length)) : 0;
        });
}

Json buildChartSceneProgressPayload(const BlueprintRuntimeState& state, ChartSceneProgressTracker& tracker,
                                    boost::json::storage_ptr sp)
{
    chart_outputs::TypedItems* waiting = orderPlotsSentTyped(state, tracker);
    chart_outputs::writeTypedChartItems(state, !waiting);
    const Json& scene = state.value(QString::fromLatin1(kSceneKey));
    if (!scene.is_object())
        return nullptr;
    const std::optional<std::vector<std::pair<int, int>>> written =
        chart_outputs::sceneNodesWrittenSince(state, tracker.sceneWrites);
    if (!tracker.hasFullScene) {
        chart_outputs::writeTypedChartPoints(state);
        tracker.recordFullScene(scene.get_object());
        JsonObject full(sp);
        full["mode"] = "full";
        full["scene"] = compactChartSceneForProgress(scene.get_object(), sp);
        return full;
    }
    JsonArray patches(sp);
    bool layerOrder = false;
    scanScene(scene.get_object(), tracker, &patches, written ? &*written : nullptr, nullptr, &state, &layerOrder,
              waiting);
    if (patches.empty() && !layerOrder)
        return nullptr;
    JsonObject patch(sp);
    patch["mode"] = "patch";
    patch["layers"] = std::move(patches);
    if (layerOrder)
        patch["layerOrder"] = idList(tracker.layerIds, sp);
    return patch;
}

JsonObject buildReplayProgressRuntimeState(const BlueprintRuntimeState& state, Json scenePayload,
                                           boost::json::storage_ptr sp)
{
    const std::vector<QString>& keys = progressStatKeys();
    JsonObject delta(std::move(sp));
    delta.reserve(keys.size() + 1 + std::size_t(state.positionKeys().size()));
    for (std::size_t k = 0; k < keys.size(); ++k)
        delta[kProgressStatKeys[k]] = state.value(keys[k]);
    if (scenePayload.is_object()) {
        const JsonObject& p = scenePayload.get_object();
        const Json* mode = p.if_contains("mode");
        if (mode && mode->is_string() && mode->get_string() == "full") {
            Json* scene = scenePayload.get_object().if_contains("scene");
            delta[kSceneKey] = scene ? std::move(*scene) : Json();
        } else {
            delta[kScenePatchKey] = std::move(scenePayload);
        }
    }
    for (const QString& key : state.positionKeys())  // in key order
        delta[toStd(key)] = state.value(key);
    return delta;
}

JsonObject compactChartSceneNodeForProgress(const JsonObject& node, boost::json::storage_ptr sp)
{
    JsonObject out(std::move(sp));
    for (const auto& kv : node)
        if (!isListKey(kv.key()))
            out[kv.key()] = kv.value();
    for (const char* key : sceneListKeys())
        if (const Json* v = node.if_contains(key); v && v->is_array())
            out[key] = *v;
    return out;
}

JsonObject compactChartSceneLayerForProgress(const JsonObject& layer, boost::json::storage_ptr sp)
{
    JsonObject out(sp);
    for (const auto& kv : layer)
        if (kv.key() != "nodes")
            out[kv.key()] = kv.value();
    JsonArray nodes(sp);
    if (const Json* v = layer.if_contains("nodes"); v && v->is_array())
        for (const Json& n : v->get_array())
            if (n.is_object())
                nodes.emplace_back(compactChartSceneNodeForProgress(n.get_object(), sp));
    out["nodes"] = std::move(nodes);
    return out;
}

JsonObject compactChartSceneForProgress(const JsonObject& scene, boost::json::storage_ptr sp)
{
    JsonObject out(sp);
    for (const auto& kv : scene)
        if (kv.key() != "layers")
            out[kv.key()] = kv.value();
    JsonArray layers(sp);
    if (const Json* v = scene.if_contains("layers"); v && v->is_array())
        for (const Json& l : v->get_array())
            if (l.is_object())
                layers.emplace_back(compactChartSceneLayerForProgress(l.get_object(), sp));
    out["layers"] = std::move(layers);
    return out;
}

void markChartSceneListReplacement(JsonObject& nodePatch, const QString& listKey)
{
    QStringList names;
    if (const Json* v = nodePatch.if_contains("__replaceLists"); v && v->is_array())
        for (const Json& e : v->get_array()) {
            const QString name = JsonRead::asStr(e).trimmed();
            if (!name.isEmpty() && !names.contains(name))
                names << name;
        }
    const QString key = listKey.trimmed();
    if (!key.isEmpty() && !names.contains(key))
        names << key;
    JsonArray out;
    for (const QString& n : names)
        out.emplace_back(toStd(n));
    nodePatch["__replaceLists"] = std::move(out);
}

Json compactDebugTraceValue(const Json& value, int depth)
{
    switch (value.kind()) {
    case boost::json::kind::null:
    case boost::json::kind::bool_:
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
        return value;
    case boost::json::kind::string: {
        // A text holds no more characters than bytes.
        if (value.get_string().size() <= std::size_t(kDebugTextLength))
            return value;
        const QString text = fromJsonString(value.get_string());
        if (text.size() <= kDebugTextLength)
            return value;
        return boost::json::string(toStd(text.left(kDebugTextLength) + QStringLiteral("...[len:%1]").arg(text.size())));
    }
    case boost::json::kind::object: {
        const JsonObject& map = value.get_object();
        if (depth >= 2)
            return boost::json::string(toStd(QStringLiteral("[map:%1]").arg(map.size())));
        JsonObject out;
        int n = 0;
        for (const auto& kv : map) {
            if (n++ == kDebugEntries)
                break;
            out[kv.key()] = compactDebugTraceValue(kv.value(), depth + 1);
        }
        if (map.size() > std::size_t(kDebugEntries))
            out["__truncated__"] = toStd(QStringLiteral("[map:%1]").arg(map.size()));
        return out;
    }
    case boost::json::kind::array: {
        const JsonArray& list = value.get_array();
        if (depth >= 2)
            return boost::json::string(toStd(QStringLiteral("[list:%1]").arg(list.size())));
        JsonArray out;
        const std::size_t kept = std::min(list.size(), std::size_t(kDebugEntries));
        for (std::size_t i = 0; i < kept; ++i)
            out.push_back(compactDebugTraceValue(list[i], depth + 1));
        if (list.size() > kept)
            out.emplace_back(toStd(QStringLiteral("[more:%1]").arg(list.size() - kept)));
        return out;
    }
    }
    return value;
}

JsonObject compactDebugTraceMap(const JsonObject& map)
{
    Json v = compactDebugTraceValue(Json(map), 0);
    return v.is_object() ? v.get_object() : JsonObject{};
}

BlueprintRuntimeNodeTrace compactReplayNodeTrace(const BlueprintRuntimeNodeTrace& trace)
{
    BlueprintRuntimeNodeTrace out = trace;
    out.inputs = compactDebugTraceMap(trace.inputs);
    out.outputs = compactDebugTraceMap(trace.outputs);
    return out;
}

namespace {

// The intent's extra map cut down to the keys the order views read.
constexpr const auto& kExtraKeys = kOrderViewExtraKeys;

// The place of key in kExtraKeys, -1 for any other key.
int extraKeyIndex(std::string_view key)
{
    for (std::size_t k = 0; k < std::size(kExtraKeys); ++k)
        if (kExtraKeys[k].size() == key.size() && kExtraKeys[k] == key)
            return int(k);
    return -1;
}

// A value compacting leaves as it is.
bool compactsToItself(const Json& v)
{
    return v.is_primitive() || (v.is_string() && v.get_string().size() <= std::size_t(kDebugTextLength));
}

// The values of the map under kExtraKeys, by their place there, found in one walk; returns how many.
template <typename Map, typename Value>
std::size_t extraValues(Map& extra, std::array<Value*, std::size(kExtraKeys)>& found)
{
    std::size_t count = 0;
    for (auto& kv : extra)
        if (const int k = extraKeyIndex(kv.key()); k >= 0) {
            found[std::size_t(k)] = &kv.value();
            ++count;
        }
    return count;
}

// The map taken apart: its keys found in one walk, a value compacting leaves as it is moved over.
JsonObject compactIntentExtra(JsonObject&& extra)
{
    std::array<Json*, std::size(kExtraKeys)> found{};
    const std::size_t count = extraValues(extra, found);
    JsonObject out;
    out.reserve(count);
    for (std::size_t k = 0; k < found.size(); ++k) {
        Json* v = found[k];
        if (!v)
            continue;
        out.emplace(kExtraKeys[k], compactsToItself(*v) ? std::move(*v) : compactDebugTraceValue(*v));
    }
    return out;
}

} // namespace

void appendCompactIntentExtra(std::string& out, const JsonObject& extra)
{
    std::array<const Json*, std::size(kExtraKeys)> found{};
    extraValues(extra, found);
    out += '{';
    bool first = true;
    for (std::size_t k = 0; k < found.size(); ++k) {
        const Json* v = found[k];
        if (!v)
            continue;
        if (!first)
            out += ',';
        first = false;
        appendJsonString(out, kExtraKeys[k]);
        out += ':';
        if (compactsToItself(*v))
            appendJson(out, *v);
        else
            appendJson(out, compactDebugTraceValue(*v));
    }
    out += '}';
}

BlueprintRuntimeOrderIntent compactReplayOrderIntent(const BlueprintRuntimeOrderIntent& intent)
{
    return compactReplayOrderIntent(BlueprintRuntimeOrderIntent(intent));
}

BlueprintRuntimeOrderIntent compactReplayOrderIntent(BlueprintRuntimeOrderIntent&& intent)
{
    JsonObject extra = std::exchange(intent.extra, {});
    BlueprintRuntimeOrderIntent out = std::move(intent);
    out.extra = compactIntentExtra(std::move(extra));
    return out;
}

BlueprintRuntimeExecuteResult compactReplayDebugResult(const BlueprintRuntimeExecuteResult& result,
                                                       std::vector<BlueprintRuntimeDiagnostic> diagnostics,
                                                       bool includeNodeTraces)
{
    return compactReplayDebugResult(BlueprintRuntimeExecuteResult(result), std::move(diagnostics), includeNodeTraces);
}

BlueprintRuntimeExecuteResult compactReplayDebugResult(BlueprintRuntimeExecuteResult&& result,
                                                       std::vector<BlueprintRuntimeDiagnostic> diagnostics,
                                                       bool includeNodeTraces)
{
    BlueprintRuntimeExecuteResult out;
    out.timeMs = result.timeMs;
    out.barIndex = result.barIndex;
    out.trigger = std::move(result.trigger);
    out.estimatedPnlDelta = result.estimatedPnlDelta;
    out.estimatedDrawdown = result.estimatedDrawdown;
    out.estimatedWinRate = result.estimatedWinRate;
    out.orderIntents.reserve(result.orderIntents.size());
    for (BlueprintRuntimeOrderIntent& i : result.orderIntents)
        out.orderIntents.push_back(compactReplayOrderIntent(std::move(i)));
    out.diagnostics = std::move(diagnostics);
    if (includeNodeTraces) {
        out.nodeTraces.reserve(result.nodeTraces.size());
        for (const BlueprintRuntimeNodeTrace& t : result.nodeTraces)
            out.nodeTraces.push_back(compactReplayNodeTrace(t));
    }
    return out;
}

double toDouble(const Json& value, double fallback)
{
    if (value.is_int64())
        return double(value.as_int64());
    if (value.is_uint64())
        return double(value.as_uint64());
    if (value.is_double())
        return value.as_double();
    if (value.is_string()) {
        const std::optional<double> d = numberFromText(view(value.get_string()));
        if (d)
            return *d;
    }
    return fallback;
}

std::vector<double> toDoubleList(const Json& value)
{
    std::vector<double> out;
    if (!value.is_array())
        return out;
    out.reserve(value.get_array().size());
    for (const Json& e : value.get_array()) {
        const double d = toDouble(e, std::nan(""));
        if (std::isfinite(d))
            out.push_back(d);
    }
    return out;
}

bool isSpotBacktestRuntime(const BlueprintRuntimeState& state)
{
    static const QString key = QStringLiteral("context.marketType");
    const Json& v = state.value(key);
    if (const std::optional<bool> ascii = v.is_string() ? blueprintAsciiWordIn(v, {"spot"}) : std::nullopt)
        return *ascii;
    return JsonRead::asStr(v).trimmed().toLower() == u"spot";
}

namespace {

const Json& initialCapitalValue(const BlueprintRuntimeState& state)
{
    static const QString key = QStringLiteral("backtest.initialCapital");
    return state.value(key);
}

double initialCapital(const Json& value)
{
    const double capital = toDouble(value, 10000);
    return std::clamp(std::isfinite(capital) ? capital : 10000.0, 10.0, 1000000000.0);
}

// The base from the initial capital's value read once.
double equityBase(const BlueprintRuntimeState& state, const Json& capitalValue, bool spot)
{
    static const QString baseKey = QStringLiteral("stats.equityBase");
    if (!spot)
        return initialCapital(capitalValue);
    const double capital = toDouble(capitalValue, 0);
    if (capital > 0)
        return capital;
    const double previous = toDouble(state.value(baseKey), 0);
    return previous > 0 ? previous : 10000;
}

} // namespace

double resolveBacktestInitialCapital(const BlueprintRuntimeState& state)
{
    return initialCapital(initialCapitalValue(state));
}

double resolveBacktestEquityBase(const BlueprintRuntimeState& state)
{
    return equityBase(state, initialCapitalValue(state), isSpotBacktestRuntime(state));
}

namespace {

// The price lists of a replay stay the same values from bar to bar: each is read into numbers once per worker.
const std::vector<double>& cachedDoubleList(const std::shared_ptr<const Json>& list)
{
    thread_local std::vector<std::pair<std::weak_ptr<const Json>, std::vector<double>>> cache;
    std::erase_if(cache, [](const auto& e) { return e.first.expired(); });
    for (const auto& [held, values] : cache)
        if (held.lock() == list)
            return values;
    if (cache.size() >= 8)
        cache.erase(cache.begin());
    cache.emplace_back(list, toDoubleList(*list));
    return cache.back().second;
}

} // namespace

namespace {

// The state keys read for one symbol, made once per symbol and worker.
struct SymbolKeys
{
    QString symbol, close, series, qty, avgPrice;
};

const SymbolKeys& symbolKeys(QStringView view)
{
    thread_local std::vector<SymbolKeys> known;
    for (const SymbolKeys& k : known)
        if (k.symbol == view)
            return k;
    if (known.size() >= 16)
        known.erase(known.begin());
    const QString symbol = view.toString();
    known.push_back({symbol, QStringLiteral("backtest.close.") + symbol, QStringLiteral("backtest.series.") + symbol,
                     QStringLiteral("position.") + symbol + QStringLiteral(".qty"),
                     QStringLiteral("position.") + symbol + QStringLiteral(".avgPrice")});
    return known.back();
}

// The prices of a typed list as toDoubleList reads its JSON list (the finite values), kept once per list and worker:
// the doubles in place when every one is finite.
std::span<const double> typedPrices(const std::shared_ptr<const BlueprintRuntimeSeries>& list)
{
    struct Kept
    {
        std::weak_ptr<const BlueprintRuntimeSeries> held;
        const BlueprintRuntimeSeries* at;
        bool inPlace;
        std::vector<double> finite;
    };
    thread_local std::vector<Kept> cache;
    for (const Kept& k : cache)
        if (k.at == list.get() && !k.held.expired())  // a list still alive at that place is that list
            return k.inPlace ? std::span<const double>(*list->doubles()) : std::span<const double>(k.finite);
    std::erase_if(cache, [](const Kept& k) { return k.held.expired(); });
    if (cache.size() >= 8)
        cache.erase(cache.begin());
    Kept& k = cache.emplace_back(Kept{list, list.get(), false, {}});
    if (const auto& doubles = list->doubles()) {
        k.inPlace = std::all_of(doubles->begin(), doubles->end(), [](double d) { return std::isfinite(d); });
        if (!k.inPlace)
            std::copy_if(doubles->begin(), doubles->end(), std::back_inserter(k.finite), [](double d) { return std::isfinite(d); });
    } else if (const auto& ints = list->ints()) {
        k.finite.assign(ints->begin(), ints->end());
    }
    return k.inPlace ? std::span<const double>(*list->doubles()) : std::span<const double>(k.finite);
}

double currentPrice(const BlueprintRuntimeState& state, const SymbolKeys& keys)
{
    static const QString indexKey = QStringLiteral("backtest.index");
    // The closes, else the series; a typed list read as its numbers, without its JSON list.
    std::shared_ptr<const BlueprintRuntimeSeries> typed;
    std::shared_ptr<const Json> list;
    std::span<const double> prices;
    for (const QString* key : {&keys.close, &keys.series}) {
        if ((typed = state.series(*key))) {
            prices = typedPrices(typed);
            break;
        }
        if ((list = state.shared(*key))) {
            prices = cachedDoubleList(list);
            break;
        }
    }
    if (prices.empty())
        return 0;
    const qint64 last = qint64(prices.size()) - 1;
    const qint64 index = indexOf(state.value(indexKey)).value_or(last);
    return prices[std::size_t(std::clamp<qint64>(index, 0, last))];
}

} // namespace

double resolveBacktestCurrentPrice(const BlueprintRuntimeState& state, const QString& symbol)
{
    return currentPrice(state, symbolKeys(symbol));
}

namespace {

// The unrealised result of a position of qty at the average price avg() and the current price price() (each read
// only when the result needs it).
template <typename Avg, typename Price>
double unrealizedOf(double qty, bool spot, Avg&& avgOf, Price&& priceOf)
{
    if (qty == 0 || std::abs(qty) <= kEpsilon)
        return 0;
    const double avg = avgOf();
    if (!(avg > 0))
        return 0;
    const double price = priceOf();
    if (!(price > 0))
        return 0;
    if (spot)
        return qty < 0 ? 0 : (price - avg) * qty;
    return qty > 0 ? (price - avg) * qty : (avg - price) * std::abs(qty);
}

// The unrealised result of one symbol's position read under its keys.
double symbolUnrealizedPnl(const BlueprintRuntimeState& state, const SymbolKeys& keys, const QString& qtyKey, bool spot)
{
    return unrealizedOf(
        toDouble(state.value(qtyKey), 0), spot, [&] { return toDouble(state.value(keys.avgPrice), 0); },
        [&] { return currentPrice(state, keys); });
}

// The quantity key and the symbol's keys of each position of a list of position keys, in its order: resolved again
// only when the list changes.
struct PositionKeys
{
    QString qty;
    SymbolKeys keys;
};

const std::vector<PositionKeys>& positionsOf(const QStringList& positionKeys)
{
    // A copy of its own: a list shared with the state's would be copied by the state's next write to it.
    thread_local QStringList resolvedFrom;
    thread_local std::vector<PositionKeys> resolved;
    if (positionKeys == resolvedFrom)
        return resolved;
    resolved.clear();
    for (const QString& key : positionKeys) {
        if (!key.endsWith(QLatin1String(".qty")))
            continue;
        // The symbol: the key's second part between dots.
        const qsizetype first = key.indexOf(u'.');
        const qsizetype second = first < 0 ? -1 : key.indexOf(u'.', first + 1);
        if (second < 0)
            continue;
        const SymbolKeys& keys = symbolKeys(QStringView(key).mid(first + 1, second - first - 1));
        // The key itself when the symbol holds no dot, else the symbol's own quantity key.
        const bool plain = second + 4 == key.size();
        resolved.push_back({plain ? key : keys.qty, keys});
    }
    resolvedFrom = positionKeys;
    resolvedFrom.detach();
    return resolved;
}

double aggregateUnrealizedPnl(const BlueprintRuntimeState& state, bool spot)
{
    double sum = 0;
    // In key order, as the sum is made: only the position keys are sorted.
    for (const PositionKeys& p : positionsOf(state.positionKeys()))
        sum += symbolUnrealizedPnl(state, p.keys, p.qty, spot);
    return sum;
}

// Sets key to v unless it already holds that very value (held: what the key holds, already looked up); with
// `stored`, the value stored goes there when it wrote one.
void setIfChanged(BlueprintRuntimeState& state, const QString& key, const Json& v, const Json* held,
                  std::shared_ptr<const Json>* stored = nullptr, BlueprintRuntimeState::Place* place = nullptr)
{
    if (held && held->kind() == v.kind()) {
        if (v.is_double()) {
            const double a = held->get_double(), b = v.get_double();
            if (std::memcmp(&a, &b, sizeof(double)) == 0)
                return;
        }
        if (v.is_bool() && held->get_bool() == v.get_bool())
            return;
    }
    // A JSON value held is replaced in its place (as set() replaces it, with one look-up); a number or a flag
    // this state alone holds is written over.
    if (std::shared_ptr<const Json>* slot = !held ? nullptr : place ? state.sharedSlot(key, *place) : state.sharedSlot(key)) {
        if (*slot && slot->use_count() == 1 && (*slot)->kind() == v.kind() && (v.is_double() || v.is_bool())) {
            Json& own = const_cast<Json&>(**slot);
            if (v.is_double())
                own.get_double() = v.get_double();
            else
                own.get_bool() = v.get_bool();
            if (stored)
                *stored = *slot;
            return;
        }
        *slot = std::make_shared<const Json>(v);
        if (stored)
            *stored = *slot;
        return;
    }
    state.set(key, v);
    if (stored)
        *stored = state.shared(key);
}

// A value of the state as read, held so that no other value can take its place: the key holding the same
// place later holds the same value (a value held here is never written over in place).
struct Seen
{
    std::shared_ptr<const Json> json;
    std::shared_ptr<const BlueprintRuntimeSeries> series;

    void read(const BlueprintRuntimeState& state, const QString& key)
    {
        series = state.series(key);
        json = series ? nullptr : state.shared(key);
    }
    bool same(const BlueprintRuntimeState& state, const QString& key) const
    {
        if (series)
            return state.series(key) == series;
        if (json)
            return state.find(key) == json.get();
        return !state.contains(key);
    }
};

} // namespace

double resolveBacktestSymbolUnrealizedPnl(const BlueprintRuntimeState& state, const QString& symbol)
{
    const SymbolKeys& keys = symbolKeys(symbol);
    return symbolUnrealizedPnl(state, keys, keys.qty, isSpotBacktestRuntime(state));
}

double resolveBacktestAggregateUnrealizedPnl(const BlueprintRuntimeState& state)
{
    return aggregateUnrealizedPnl(state, isSpotBacktestRuntime(state));
}

namespace {

// The keys the running statistics write, in the order they are written.
enum StatKey { kUnrealized, kBase, kEquity, kPeak, kDrawdown, kMargin, kLiquidated, kStatKeys };

// Made at load, so that a read takes no guard.
const QString kStatKeyNames[kStatKeys] = {
    QStringLiteral("stats.unrealizedPnl"), QStringLiteral("stats.equityBase"),     QStringLiteral("stats.equity"),
    QStringLiteral("stats.equityPeak"),    QStringLiteral("stats.maxDrawdownPct"), QStringLiteral("stats.marginBalance"),
    QStringLiteral("stats.liquidated")};

const QString& statKey(int k)
{
    return kStatKeyNames[k];
}

const QString& realizedKey()
{
    static const QString key = QStringLiteral("stats.realizedPnl");
    return key;
}

// The running statistics from their inputs; held(k): what the state holds under statKey(k) (null: nothing),
// set(k, v, held): writes v there unless it holds that very value. Returns the equity; liquidated: the flag written.
template <typename Held, typename Set>
double writeStats(bool spot, const Json& capitalValue, double realized, double unrealized, Held&& held, Set&& set,
                  bool& liquidated)
{
    const double capital = initialCapital(capitalValue);
    double base = capital;
    if (spot) {
        // As equityBase: the capital, else the base written before.
        base = toDouble(capitalValue, 0);
        if (!(base > 0)) {
            const Json* before = held(kBase);
            const double previous = before ? toDouble(*before, 0) : 0;
            base = previous > 0 ? previous : 10000;
        }
    }
    set(kUnrealized, Json(unrealized), held(kUnrealized));
    set(kBase, Json(base), held(kBase));
    const double equity = base + realized + unrealized;
    set(kEquity, Json(equity), held(kEquity));
    const Json* previousPeak = held(kPeak);
    const double peak = std::max(previousPeak ? toDouble(*previousPeak, base) : base, equity);
    set(kPeak, Json(peak), previousPeak);
    const double drawdown = std::abs(peak) > kEpsilon ? std::clamp((peak - equity) / std::abs(peak) * 100, 0.0, 100.0) : 0;
    const Json* previousDrawdownValue = held(kDrawdown);
    const double previousDrawdown = previousDrawdownValue ? toDouble(*previousDrawdownValue, 0) : 0;
    set(kDrawdown, Json(std::max(previousDrawdown, drawdown)), previousDrawdownValue);
    if (spot) {
        set(kMargin, Json(equity), held(kMargin));
        liquidated = false;
    } else {
        const double margin = capital + realized + unrealized;
        set(kMargin, Json(margin), held(kMargin));
        liquidated = !(margin > kEpsilon);
    }
    set(kLiquidated, Json(liquidated), held(kLiquidated));
    return equity;
}

double updateStats(BlueprintRuntimeState& state, bool& liquidated)
{
    const bool spot = isSpotBacktestRuntime(state);
    const Json& capitalValue = initialCapitalValue(state);
    const double realized = toDouble(state.value(realizedKey()), 0);
    const double unrealized = aggregateUnrealizedPnl(state, spot);
    return writeStats(
        spot, capitalValue, realized, unrealized, [&](int k) { return state.find(statKey(k)); },
        [&](int k, const Json& v, const Json* held) { setIfChanged(state, statKey(k), v, held); }, liquidated);
}

} // namespace

double updateRealtimeBacktestStats(BlueprintRuntimeState& state)
{
    bool liquidated = false;
    return updateStats(state, liquidated);
}

// What the last full update read: the inputs, held to see they stayed, and the values the statistics' keys then
// held.
struct RealtimeBacktestStats::Kept
{
    struct Position
    {
        QString qtyKey;
        SymbolKeys keys;
        double qty = 0, avg = 0;
        Seen qtySeen, avgSeen, closeSeen, seriesSeen;
        bool readsAvg = false, readsPrice = false, readsSeries = false;
        // The closes (or the series) the price is read from at the bar's index: a typed list of finite doubles,
        // in place; else read from the state at every bar.
        std::shared_ptr<const BlueprintRuntimeSeries> series;
        std::span<const double> prices;
        bool readEachBar = false;
    };
    const BlueprintRuntimeState* state = nullptr;
    bool spot = false;
    Json capitalValue;
    double realized = 0;
    std::vector<Position> positions;
    QStringList positionKeys;
    Json held[kStatKeys];
    BlueprintRuntimeState::Place places[kStatKeys];  // where the statistics' keys were found
    // The values read, held while the updates are not told the writes (the seen ones then follow the writes).
    bool seen = false;
    Seen market, capital, realizedSeen;
    Seen heldSeen[kStatKeys];

    // The state still holds every value the statistics read from it.
    bool unchanged(const BlueprintRuntimeState& s) const
    {
        static const QString marketKey = QStringLiteral("context.marketType");
        static const QString capitalKey = QStringLiteral("backtest.initialCapital");
        if (!seen || !market.same(s, marketKey) || !capital.same(s, capitalKey) || !realizedSeen.same(s, realizedKey())
            || s.positionKeys() != positionKeys)
            return false;
        for (const Position& p : positions) {
            if (!p.qtySeen.same(s, p.qtyKey) || (p.readsAvg && !p.avgSeen.same(s, p.keys.avgPrice)))
                return false;
            if (p.readsPrice
                && (!p.closeSeen.same(s, p.keys.close) || (p.readsSeries && !p.seriesSeen.same(s, p.keys.series))))
                return false;
        }
        for (int key = 0; key < kStatKeys; ++key)
            if (!heldSeen[key].same(s, statKey(key)))
                return false;
        return true;
    }
};

RealtimeBacktestStats::RealtimeBacktestStats() = default;
RealtimeBacktestStats::~RealtimeBacktestStats() = default;

namespace {

const QString& statsIndexKey()
{
    static const QString key = QStringLiteral("backtest.index");
    return key;
}

// The key starts with the prefix (its code units compared in place).
template <std::size_t N>
bool startsWithText(const QString& key, const char16_t (&prefix)[N])
{
    constexpr std::size_t n = N - 1;
    return std::size_t(key.size()) >= n && std::memcmp(key.constData(), prefix, n * sizeof(char16_t)) == 0;
}

// A key whose value the statistics read.
bool readByStats(const QString& key)
{
    switch (key.isEmpty() ? u'\0' : key.front().unicode()) {
    case u's':
        return startsWithText(key, u"stats.");
    case u'p':
        return startsWithText(key, u"position.");
    case u'b':
        return startsWithText(key, u"backtest.");
    case u'c':
        return startsWithText(key, u"context.");
    default:
        return false;
    }
}

// Whether any of these writes but the bar's index is of a key the statistics read.
bool writesReadByStats(const QStringList& written)
{
    const QString& indexKey = statsIndexKey();
    const auto isIndex = [&](const QString& key) {
        return key.size() == indexKey.size()
               && std::memcmp(key.constData(), indexKey.constData(), std::size_t(key.size()) * sizeof(QChar)) == 0;
    };
    return std::any_of(written.begin(), written.end(), [&](const QString& key) { return !isIndex(key) && readByStats(key); });
}

} // namespace

bool RealtimeBacktestStats::idleAfter(const QStringList& written) const
{
    // As update() goes with these writes: the values kept, seen values not held, the unrealised result the same.
    if (!m_kept || m_unnamedBefore || m_kept->seen || !m_wrote)
        return false;
    if (writesReadByStats(written))
        return false;
    for (const Kept::Position& p : m_kept->positions)
        if (!(p.qty == 0 || std::abs(p.qty) <= kEpsilon || !(p.avg > 0)))
            return false;
    const double unrealized = 0;  // the sum of the flat positions' results
    return std::memcmp(&unrealized, &m_unrealized, sizeof(double)) == 0;
}

double RealtimeBacktestStats::update(BlueprintRuntimeState& state, const QStringList* written)
{
    const QString& indexKey = statsIndexKey();
    // Writes not named on this update and the last: the next ones are likely not named either.
    const bool unnamedAgain = !written && m_unnamedBefore;
    m_unnamedBefore = !written;
    bool kept = m_kept && m_kept->state == &state;
    if (kept && written) {
        kept = !writesReadByStats(*written);
    } else if (kept) {
        // Writes not named: the values read are looked at again.
        kept = m_kept->unchanged(state);
    }
    if (!kept) {
        // The inputs read once: kept, and the statistics worked out from what was kept (a state that does not yet
        // hold every statistic is updated from the state itself).
        m_wrote = false;
        keep(state, unnamedAgain);
        if (!m_kept) {
            const double equity = updateStats(state, m_liquidated);
            keep(state, unnamedAgain);
            return equity;
        }
    }
    Kept& k = *m_kept;
    // Told the writes, the next update is likely told them too: the values written need not be held.
    if (written)
        k.seen = false;
    std::optional<std::optional<qint64>> index;  // read once, when a price is
    double unrealized = 0;
    for (const Kept::Position& p : k.positions)
        unrealized += unrealizedOf(p.qty, k.spot, [&] { return p.avg; }, [&] {
            if (p.readEachBar)
                return currentPrice(state, p.keys);
            if (p.prices.empty())
                return 0.0;
            if (!index) {
                thread_local BlueprintRuntimeState::ReadPlace place;
                index = indexOf(state.value(indexKey, place));
            }
            const qint64 last = qint64(p.prices.size()) - 1;
            return p.prices[std::size_t(std::clamp<qint64>(index->value_or(last), 0, last))];
        });
    // The same inputs as the last update's, whose values the state still holds: worked out again, the statistics
    // come to those very values, so nothing is written.
    if (m_wrote && std::memcmp(&unrealized, &m_unrealized, sizeof(double)) == 0)
        return m_equity;
    m_unrealized = unrealized;
    m_wrote = true;
    return m_equity = writeStats(
        k.spot, k.capitalValue, k.realized, unrealized, [&](int key) { return &k.held[key]; },
        [&](int key, const Json& v, const Json* held) {
            setIfChanged(state, statKey(key), v, held, k.seen ? &k.heldSeen[key].json : nullptr, &k.places[key]);
            Json& h = k.held[key];
            if (v.is_double() && h.is_double())
                h.get_double() = v.get_double();
            else if (v.is_bool() && h.is_bool())
                h.get_bool() = v.get_bool();
            else
                h = v;
        },
        m_liquidated);
}

void RealtimeBacktestStats::keep(const BlueprintRuntimeState& state, bool seen)
{
    static const QString marketKey = QStringLiteral("context.marketType");
    static const QString capitalKey = QStringLiteral("backtest.initialCapital");
    // The record of the last update is filled again in its place.
    std::unique_ptr<Kept> k = std::move(m_kept);
    if (k) {
        k->positions.clear();
        k->positionKeys.clear();
        k->market = k->capital = k->realizedSeen = Seen{};
        for (Seen& h : k->heldSeen)
            h = Seen{};
    } else {
        k = std::make_unique<Kept>();
    }
    k->state = &state;
    k->seen = seen;
    k->spot = isSpotBacktestRuntime(state);
    k->capitalValue = initialCapitalValue(state);
    k->realized = toDouble(state.value(realizedKey()), 0);
    if (seen) {
        k->market.read(state, marketKey);
        k->capital.read(state, capitalKey);
        k->realizedSeen.read(state, realizedKey());
        k->positionKeys = state.positionKeys();
    }
    for (const PositionKeys& p : positionsOf(state.positionKeys())) {
        Kept::Position& q = k->positions.emplace_back();
        q.qtyKey = p.qty;
        q.keys = p.keys;
        q.qty = toDouble(state.value(p.qty), 0);
        if (seen)
            q.qtySeen.read(state, p.qty);
        if (q.qty == 0 || std::abs(q.qty) <= kEpsilon)
            continue;
        q.readsAvg = true;
        q.avg = toDouble(state.value(p.keys.avgPrice), 0);
        if (seen)
            q.avgSeen.read(state, p.keys.avgPrice);
        if (!(q.avg > 0))
            continue;
        // Where currentPrice reads the price.
        q.readsPrice = true;
        if (seen) {
            q.closeSeen.read(state, p.keys.close);
            q.readsSeries = !q.closeSeen.series && !q.closeSeen.json;
            if (q.readsSeries)
                q.seriesSeen.read(state, p.keys.series);
        }
        for (const QString* key : {&p.keys.close, &p.keys.series}) {
            if (std::shared_ptr<const BlueprintRuntimeSeries> typed = state.series(*key)) {
                q.prices = typedPrices(typed);
                q.readEachBar = !typed->doubles() || q.prices.data() != typed->doubles()->data();
                q.series = std::move(typed);
                break;
            }
            if (state.shared(*key)) {
                q.readEachBar = true;
                break;
            }
        }
    }
    for (int key = 0; key < kStatKeys; ++key) {
        const Json* v = state.find(statKey(key));
        if (!v) {
            m_kept.reset();
            return;
        }
        k->held[key] = *v;
        if (seen)
            k->heldSeen[key].read(state, statKey(key));
    }
    m_kept = std::move(k);
}

// The entries of list in the order of the ids `order` names (a JSON list of texts): an entry it does not name is
// dropped, unless it has no id. True when the list was given an order.
bool putInOrder(JsonArray& list, const JsonObject& patch, const char* key, SceneListColumns* columns = nullptr)
{
    const Json* order = patch.if_contains(key);
    if (!order || !order->is_array())
        return false;
    std::unordered_map<std::string, std::size_t> at;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].is_object())
            at.emplace(idKey(list[i].get_object()), i);
    JsonArray ordered(list.storage());
    ordered.reserve(list.size());
    std::vector<bool> taken(list.size(), false);
    for (const Json& id : order->get_array()) {
        if (!id.is_string())
            continue;
        const auto it = at.find(std::string(id.get_string()));
        if (it == at.end() || taken[it->second])
            continue;
        taken[it->second] = true;
        ordered.push_back(std::move(list[it->second]));
    }
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!taken[i] && (!list[i].is_object() || idKey(list[i].get_object()).empty()))
            ordered.push_back(std::move(list[i]));
        else if (!taken[i] && columns)
            columns->releaseWithin(list[i]);
    list = std::move(ordered);
    return true;
}

namespace {

// A layer with this many nodes or more (a long run's order plots) holds them typed, when the scene's lists are.
constexpr std::size_t kTypedNodesFrom = 256;

// The node has a long growing list (held typed on its own, so not within a column of nodes).
bool hasLongList(const JsonObject& node)
{
    for (const auto& kv : node)
        if (heldTypedOnItsOwn(kv.value(), kv.key()))
            return true;
    return false;
}

// The node patches applied to a layer's nodes held typed, as applyNodePatches applies them, up to one the column
// does not take (an id that is no text) or one after which the nodes are better written back as JSON (a node with
// a long growing list, or whose id changed): returns where the patches left begin, loosen telling the nodes are
// to be written back first.
std::size_t applyTypedNodePatches(SceneListColumn& column, SceneListColumns::NodeIds& ids, JsonArray& patches, bool& loosen)
{
    for (std::size_t k = 0; k < patches.size(); ++k) {
        if (!patches[k].is_object())
            continue;
        JsonObject& patch = patches[k].get_object();
        const Json* id = patch.if_contains("id");
        if (!id || !id->is_string()) {
            loosen = true;
            return k;
        }
        if (idUtf8(patch).empty())
            continue;
        const std::string key(id->get_string());
        const std::optional<std::uint32_t> text = column.findText(key);
        const std::uint32_t held = text && *text < ids.size() ? ids[*text] : 0;
        Json node;
        if (held == 0) {
            node = withoutMarks(std::move(patch));
            column.append(node);
            const std::uint32_t added = column.internText(key);
            if (added >= ids.size())
                ids.resize(added + 1, 0);
            ids[added] = std::uint32_t(column.size());
        } else if (isTrue(patch, "replace")) {
            node = withoutMarks(std::move(patch));
            column.set(held - 1, node);
        } else {
            node = column.entry(held - 1);
            if (!node.is_object())
                continue;
            mergeIntoNode(node.get_object(), std::move(patch));
            column.set(held - 1, node);
        }
        const Json* now = node.get_object().if_contains("id");
        if (hasLongList(node.get_object()) || !now || !now->is_string() || std::string_view(now->get_string()) != key) {
            loosen = true;
            return k + 1;
        }
    }
    return patches.size();
}

// A layer's nodes held typed written back as JSON in their place, not to be held typed again.
void loosenNodes(Json& nodesValue, SceneListColumns& columns, const std::string& layerId, SceneMergeIndex* index)
{
    JsonArray list = columns.column(nodesValue)->toJson(nodesValue.storage());
    columns.release(nodesValue);
    nodesValue = std::move(list);
    columns.keepLoose(layerId);
    if (index)
        index->clear();
}

// A layer's many nodes moved into a column (a layer that cannot hold them so is not tried again).
void holdNodesTyped(Json& nodesValue, SceneListColumns& columns, const std::string& layerId, SceneMergeIndex* index)
{
    if (!nodesValue.is_array() || nodesValue.get_array().size() < kTypedNodesFrom || columns.isLoose(layerId))
        return;
    if (std::optional<Json> mark = columns.takeNodes(nodesValue.get_array())) {
        nodesValue = std::move(*mark);
        if (index)
            index->clear();
    } else {
        columns.keepLoose(layerId);
    }
}

} // namespace

void applyChartScenePayload(JsonObject& scene, JsonObject payload, SceneMergeIndex* index)
{
    SceneListColumns* columns = index ? index->columns() : nullptr;
    if (isFullPatch(payload)) {
        Json* s = payload.if_contains("scene");
        scene = s && s->is_object() ? std::move(s->get_object()) : JsonObject{};
        if (index)
            index->clear();
        if (columns)
            columns->clear();
        return;
    }
    Json* layerPatches = payload.if_contains("layers");
    if (!layerPatches || !layerPatches->is_array())
        return;
    if (index)
        SceneMergeAccess::forScene(*index, scene);
    Json& layersValue = scene["layers"];
    if (!layersValue.is_array())
        layersValue = JsonArray{};
    JsonArray& layers = layersValue.get_array();
    for (Json& pv : layerPatches->get_array()) {
        if (!pv.is_object())
            continue;
        JsonObject& p = pv.get_object();
        const std::string id = idUtf8(p);
        if (id.empty())
            continue;
        Json* layer = entryWithId(layers, p);
        if (isTrue(p, "replace")) {
            // Only a whole layer replaces one; a replace mark without it changes nothing.
            Json* whole = p.if_contains("layer");
            if (!whole || !whole->is_object())
                continue;
            if (layer) {
                if (columns)
                    columns->releaseWithin(*layer);
                *layer = std::move(*whole);
            } else {
                layers.push_back(std::move(*whole));
            }
            if (index)
                index->clear();
            continue;
        }
        if (!layer) {
            layers.push_back(JsonObject{{"id", id}, {"nodes", JsonArray{}}});
            layer = &layers.back();
        }
        copyLayerKeys(layer->get_object(), p);
        Json& nodesValue = layer->get_object()["nodes"];
        Json* nodePatches = p.if_contains("nodes");
        if (nodePatches && !nodePatches->is_array())
            nodePatches = nullptr;
        std::size_t patchesFrom = 0;
        if (SceneListColumns::NodeIds* ids = columns ? columns->nodeIds(nodesValue) : nullptr) {
            const Json* order = p.if_contains("nodeOrder");
            bool loosen = order && order->is_array();
            if (!loosen && nodePatches)
                patchesFrom = applyTypedNodePatches(*columns->column(nodesValue), *ids, nodePatches->get_array(), loosen);
            if (!loosen)
                continue;
            loosenNodes(nodesValue, *columns, id, index);
        }
        if (!nodesValue.is_array())
            nodesValue = JsonArray{};
        // The patches the typed nodes took are dropped; the rest apply as to plain nodes.
        if (nodePatches && (patchesFrom == 0 || patchesFrom < nodePatches->get_array().size())) {
            JsonArray& patches = nodePatches->get_array();
            patches.erase(patches.begin(), patches.begin() + std::ptrdiff_t(patchesFrom));
            applyNodePatches(nodesValue.get_array(), patches, index);
        }
        if (putInOrder(nodesValue.get_array(), p, "nodeOrder", columns) && index)
            index->clear();
        if (columns)
            holdNodesTyped(nodesValue, *columns, id, index);
    }
    if (putInOrder(layers, payload, "layerOrder", columns) && index)
        index->clear();
}

namespace {

// state's values copied into storage, state then made the copy (a map keeps the memory it was made in).
void moveIntoStorage(JsonObject& state, boost::json::storage_ptr storage)
{
    JsonObject held(std::move(state), std::move(storage));
    state.~JsonObject();
    ::new (static_cast<void*>(&state)) JsonObject(std::move(held));
}

} // namespace

void holdInSceneStorage(JsonObject& state, SceneMergeIndex* index)
{
    if (!index || (index->m_storage && state.storage().get() == index->m_storage))
        return;
    boost::json::storage_ptr storage = chart_outputs::makeGrowingSceneStorage();
    index->m_storage = storage.get();
    moveIntoStorage(state, std::move(storage));
    index->clear();
}

void applyReplayProgressDelta(JsonObject& state, JsonObject delta, SceneMergeIndex* index)
{
    holdInSceneStorage(state, index);
    for (auto& kv : delta) {
        if (kv.key() == kScenePatchKey) {
            if (!kv.value().is_object())
                continue;
            Json& scene = state[kSceneKey];
            if (!scene.is_object()) {
                scene = JsonObject{};
                if (index)
                    index->clear();
            }
            applyChartScenePayload(scene.get_object(), std::move(kv.value().get_object()), index);
        } else {
            if (kv.key() == kSceneKey && index) {
                index->clear();
                if (SceneListColumns* columns = index->columns())
                    columns->clear();
            }
            state[kv.key()] = std::move(kv.value());
        }
    }
}

// --- receiver with an index ---------------------------------------------------------------------

ReplayProgressReceiver::ReplayProgressReceiver(JsonObject state)
    : m_state(std::move(state), chart_outputs::makeGrowingSceneStorage())
{
    reindex();
}

void ReplayProgressReceiver::reindex()
{
    m_layers.clear();
    m_nodes.clear();
    Json* scene = m_state.if_contains(kSceneKey);
    if (!scene || !scene->is_object())
        return;
    Json* layers = scene->get_object().if_contains("layers");
    if (!layers || !layers->is_array())
        return;
    for (std::size_t i = 0; i < layers->get_array().size(); ++i)
        reindexLayer(layers->get_array(), i);
}

void ReplayProgressReceiver::reindexLayer(JsonArray& layers, std::size_t index)
{
    Json& layer = layers[index];
    if (!layer.is_object())
        return;
    const std::string id = idKey(layer.get_object());
    m_layers[id] = index;
    auto& nodes = m_nodes[id];
    nodes.clear();
    if (Json* list = layer.get_object().if_contains("nodes"); list && list->is_array())
        for (std::size_t i = 0; i < list->get_array().size(); ++i)
            if (list->get_array()[i].is_object())
                nodes.emplace(idKey(list->get_array()[i].get_object()), i);
}

void ReplayProgressReceiver::apply(JsonObject delta, qint64 processedBars, qint64 totalBars)
{
    m_messagesLeft = 0;
    if (processedBars > m_processedBars && totalBars > processedBars) {
        const qint64 step = processedBars - m_processedBars;
        m_messagesLeft = (totalBars - processedBars + step - 1) / step;
    }
    m_processedBars = std::max(m_processedBars, processedBars);
    apply(std::move(delta));
}

void ReplayProgressReceiver::apply(JsonObject delta)
{
    for (auto& kv : delta) {
        if (kv.key() == kScenePatchKey) {
            if (kv.value().is_object())
                applyScenePatch(std::move(kv.value().get_object()));
        } else if (kv.key() == kSceneKey) {
            m_state[kSceneKey] = std::move(kv.value());
            reindex();
        } else {
            m_state[kv.key()] = std::move(kv.value());
        }
    }
}

void ReplayProgressReceiver::applyScenePatch(JsonObject payload)
{
    if (isFullPatch(payload)) {
        Json* scene = payload.if_contains("scene");
        m_state[kSceneKey] = scene && scene->is_object() ? std::move(*scene) : Json(JsonObject{});
        reindex();
        return;
    }
    Json* layerPatches = payload.if_contains("layers");
    if (!layerPatches || !layerPatches->is_array())
        return;
    Json& sceneValue = m_state[kSceneKey];
    if (!sceneValue.is_object())
        sceneValue = JsonObject{};
    Json& layersValue = sceneValue.get_object()["layers"];
    if (!layersValue.is_array())
        layersValue = JsonArray{};
    JsonArray& layers = layersValue.get_array();
    for (Json& pv : layerPatches->get_array()) {
        if (!pv.is_object())
            continue;
        JsonObject& p = pv.get_object();
        const std::string id = idKey(p);
        if (id.empty())
            continue;
        const auto found = m_layers.find(id);
        std::size_t index = found != m_layers.end() ? found->second : layers.size();
        if (isTrue(p, "replace")) {
            // Only a whole layer replaces one; a replace mark without it changes nothing.
            Json* whole = p.if_contains("layer");
            if (!whole || !whole->is_object())
                continue;
            if (index < layers.size())
                layers[index] = std::move(*whole);
            else
                layers.push_back(std::move(*whole));
            reindexLayer(layers, index);
            continue;
        }
        if (index >= layers.size()) {
            layers.push_back(JsonObject{{"id", id}, {"nodes", JsonArray{}}});
            reindexLayer(layers, index);
        }
        if (layers[index].is_object())
            copyLayerKeys(layers[index].get_object(), p);
        Json& nodesValue = layers[index].get_object()["nodes"];
        if (!nodesValue.is_array())
            nodesValue = JsonArray{};
        JsonArray& nodes = nodesValue.get_array();
        auto& nodeIndex = m_nodes[id];
        Json* nodePatches = p.if_contains("nodes");
        if (!nodePatches || !nodePatches->is_array())
            continue;
        // New nodes (order plots) keep coming too: room for them, as for growing lists.
        const std::size_t patches = nodePatches->get_array().size();
        if (m_messagesLeft > 0 && nodes.size() + patches > nodes.capacity()) {
            const std::size_t room = nodes.size() + patches * std::size_t(m_messagesLeft + 1);
            nodes.reserve(room);
            nodeIndex.reserve(room);
        }
        for (Json& np : nodePatches->get_array()) {
            if (!np.is_object())
                continue;
            JsonObject& patch = np.get_object();
            const std::string nodeId = idKey(patch);
            if (nodeId.empty())
                continue;
            const auto at = nodeIndex.find(nodeId);
            if (at == nodeIndex.end() || at->second >= nodes.size()) {
                nodeIndex[nodeId] = nodes.size();
                nodes.emplace_back(withoutMarks(std::move(patch)));
            } else if (isTrue(patch, "replace")) {
                nodes[at->second] = withoutMarks(std::move(patch));
            } else if (nodes[at->second].is_object()) {
                mergeIntoNode(nodes[at->second].get_object(), std::move(patch), m_messagesLeft);
            }
        }
        if (putInOrder(nodes, p, "nodeOrder"))
            reindexLayer(layers, index);
    }
    if (putInOrder(layers, payload, "layerOrder"))
        reindex();
}

} // namespace morvi::replay_progress
