/*
 * Cuts a raw scene map down to what had appeared by a playback bar, and signs scene values so that
 * changes can be noticed cheaply. Visibility is decided per item from its starting anchor, and
 * visiblePrefix turns that into a count of leading items, which filterRawSceneForPlayback uses to
 * copy each list. Lists may be plain arrays or marks of typed columns; both are read through
 * SceneListView, so they cut and sign alike. The input scene is never changed.
 */
#include "pages/window/backtest/backtest_scene_playback.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "pages/window/backtest/backtest_chart_visual_scene_builder.h"

namespace morvi::BacktestScenePlayback {

namespace {

const Json& field(const JsonObject& o, std::string_view key)
{
    static const Json n;
    const auto it = o.find(key);
    return it == o.end() ? n : it->value();
}

quint64 mix(quint64 h, quint64 v)
{
    // The running hash is shifted into the sum, so the order of the mixed values matters: a then b
    // differs from b then a.
    return h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
}

quint64 hashText(std::string_view s)
{
    // std::hash promises equal results only within one run of the program, so signatures must not
    // be stored or compared across runs.
    return quint64(std::hash<std::string_view>{}(s));
}

} // namespace

bool isItemListKey(std::string_view key)
{
    return key == "spans" || key == "points" || key == "levels" || key == "lines" || key == "boxes" || key == "bars"
        || key == "rows" || key == "items";
}

bool isGrowingListKey(std::string_view key)
{
    return key == "spans" || key == "points" || key == "bars" || key == "items";
}

bool isVisualAnchorReached(const Json& anchor, qint64 barIndex, qint64 barTimeMs)
{
    // An anchor that is no object can't be placed in time, so it hides nothing.
    if (!anchor.is_object())
        return true;
    const JsonObject& m = anchor.get_object();
    const Json& typeValue = field(m, "type");
    bool index = false;
    if (typeValue.is_string()) {
        // Trimmed and in any letter case, without making a text of it.
        std::string_view t(typeValue.get_string().data(), typeValue.get_string().size());
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())))
            t.remove_prefix(1);
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
            t.remove_suffix(1);
        index = t.size() == 5 && std::equal(t.begin(), t.end(), "index", [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == b;
        });
    } else if (!typeValue.is_null()) {
        // A type that is neither text nor null goes through the slower text form. Any type other
        // than "index", a missing one included, leaves the value to be compared with the bar time.
        index = BackTestChartVisualSceneBuilder::textForm(typeValue).trimmed().toLower() == u"index";
    }
    // The fallback of -1 joins the negative values: an anchor without a usable value counts as
    // reached. An index anchor of 12 is reached from bar 12 on, that bar included.
    const qint64 value = BackTestChartVisualSceneBuilder::toInt(field(m, "value"), -1);
    if (value < 0)
        return true;
    if (index)
        return barIndex >= value;
    return barTimeMs >= value;
}

bool isVisualItemVisibleAtPlayback(const Json& item, qint64 barIndex, qint64 barTimeMs)
{
    if (!item.is_object())
        return true;
    const JsonObject& m = item.get_object();
    // An item that fills the pane shows at each bar, whatever anchors it carries; a false flag
    // falls through to the anchors.
    if (const auto it = m.find("fillPane"); it != m.end()) {
        const Json& v = it->value();
        if (BackTestChartVisualSceneBuilder::toBool(v, false))
            return true;
    }
    // The first key present decides and the later ones are not looked at: with "left" at 10 and
    // "start" at 50, the item shows from bar 10. An item with none of the three is always shown.
    for (std::string_view key : {std::string_view("anchor"), std::string_view("left"), std::string_view("start")})
        if (const auto it = m.find(key); it != m.end())
            return isVisualAnchorReached(it->value(), barIndex, barTimeMs);
    return true;
}

std::size_t visiblePrefix(const replay_progress::SceneListView& items, qint64 barIndex, qint64 barTimeMs, std::size_t hint,
                          bool hintIsEarlierBar)
{
    Json scratch;
    auto visible = [&](std::size_t i) { return isVisualItemVisibleAtPlayback(items.at(i, scratch), barIndex, barTimeMs); };
    const std::size_t n = items.size();
    // A prefix visible at an earlier bar stays visible: the scan goes on from it. Going back, the run ends at the
    // first item not reached yet; the items need not be in time order (a marker may be placed bars back), so the
    // scan starts at the first item.
    std::size_t i = hintIsEarlierBar ? std::min(hint, n) : 0;
    // Stops at the first hidden item even if later ones are reached: with index anchors 3, 8, 5 at
    // bar 6 the result is 1, and at bar 8 it is 3.
    while (i < n && visible(i))
        ++i;
    return i;
}

std::size_t visiblePrefix(const JsonArray& items, qint64 barIndex, qint64 barTimeMs, std::size_t hint, bool hintIsEarlierBar)
{
    return visiblePrefix(replay_progress::SceneListView(&items), barIndex, barTimeMs, hint, hintIsEarlierBar);
}

JsonObject filterRawSceneForPlayback(const JsonObject& scene, qint64 barIndex, qint64 barTimeMs,
                                     const replay_progress::SceneListColumns* columns)
{
    // Other scene keys are copied as they are. "layers" is always written, as an empty array when
    // the scene has no usable one, and entries that are not objects are dropped from layers and
    // nodes.
    JsonObject out;
    for (const auto& kv : scene)
        if (kv.key() != "layers")
            out[kv.key()] = kv.value();
    JsonArray layers;
    const Json& rawLayers = field(scene, "layers");
    if (rawLayers.is_array()) {
        for (const Json& l : rawLayers.get_array()) {
            if (!l.is_object())
                continue;
            JsonObject layer;
            for (const auto& kv : l.get_object())
                if (kv.key() != "nodes")
                    layer[kv.key()] = kv.value();
            JsonArray nodes;
            const replay_progress::SceneListView rawNodes(l.get_object().if_contains("nodes"), columns);
            // Two scratch values are needed: the node may live in the first one and is still being
            // walked while its items are read into the second.
            Json nodeScratch, itemScratch;
            {
                for (std::size_t ni = 0; ni < rawNodes.size(); ++ni) {
                    const Json& nv = rawNodes.at(ni, nodeScratch);
                    if (!nv.is_object())
                        continue;
                    const JsonObject& node = nv.get_object();
                    const QString kind = BackTestChartVisualSceneBuilder::textForm(field(node, "kind")).trimmed();
                    JsonObject filtered;
                    for (const auto& kv : node) {
                        const std::string_view key(kv.key().data(), kv.key().size());
                        // The kind is compared after trimming but with its letter case kept. The
                        // "rows" of any other kind are cut like the other lists.
                        if (!isItemListKey(key) || (key == "rows" && kind == u"table")) {
                            filtered[kv.key()] = kv.value();
                            continue;
                        }
                        JsonArray cut;
                        // A mark is resolved here, so a cut list comes out as a plain array. A
                        // value that is no list leaves an empty array under its key.
                        if (const replay_progress::SceneListView list(&kv.value(), columns); list.isList()) {
                            const std::size_t n = visiblePrefix(list, barIndex, barTimeMs);
                            cut.reserve(n);
                            for (std::size_t i = 0; i < n; ++i)
                                cut.push_back(list.at(i, itemScratch));
                        }
                        filtered[kv.key()] = std::move(cut);
                    }
                    nodes.push_back(std::move(filtered));
                }
            }
            layer["nodes"] = std::move(nodes);
            layers.push_back(std::move(layer));
        }
    }
    out["layers"] = std::move(layers);
    return out;
}

quint64 visualSceneSignature(const Json& value, std::string_view ownerKey, const replay_progress::SceneListColumns* columns)
{
    // Column marks must be caught before the switch, which would hash the mark and not the list it
    // stands for. The mixing steps here must stay equal to those of the array case, or the same
    // list would sign differently in its two forms.
    if (const replay_progress::SceneListView list(&value, columns); list.column()) {
        quint64 h = mix(mix(hashText("list"), hashText(ownerKey)), list.size());
        Json scratch;
        if (isGrowingListKey(ownerKey)) {
            if (!list.empty())
                h = mix(h, visualSceneSignature(list.at(list.size() - 1, scratch), {}, columns));
            return h;
        }
        for (std::size_t i = 0; i < list.size(); ++i)
            h = mix(h, visualSceneSignature(list.at(i, scratch), {}, columns));
        return h;
    }
    switch (value.kind()) {
    case boost::json::kind::null:
        return 0x6E756C6Cull;
    case boost::json::kind::bool_:
        return value.get_bool() ? 0x74727565ull : 0x66616C73ull;
    case boost::json::kind::int64:
        // All number kinds are hashed as double under one label, so 1 and 1.0 sign the same
        // however the value was parsed.
        return mix(hashText("num"), std::hash<double>{}(double(value.get_int64())));
    case boost::json::kind::uint64:
        return mix(hashText("num"), std::hash<double>{}(double(value.get_uint64())));
    case boost::json::kind::double_:
        return mix(hashText("num"), std::hash<double>{}(value.get_double()));
    case boost::json::kind::string:
        return mix(hashText("string"), hashText(std::string_view(value.get_string().data(), value.get_string().size())));
    case boost::json::kind::array: {
        const JsonArray& a = value.get_array();
        quint64 h = mix(mix(hashText("list"), hashText(ownerKey)), a.size());
        // Keeps signing cheap for long lists: a list going from 500 to 501 points costs one entry
        // to hash. In return, an edit to an earlier entry does not change the signature. Entries
        // get no owner key, so a list directly inside a list is hashed in full.
        if (isGrowingListKey(ownerKey)) {
            if (!a.empty())
                h = mix(h, visualSceneSignature(a.back(), {}, columns));
            return h;
        }
        for (const Json& e : a)
            h = mix(h, visualSceneSignature(e, {}, columns));
        return h;
    }
    case boost::json::kind::object: {
        const JsonObject& o = value.get_object();
        std::vector<const boost::json::key_value_pair*> kv;
        kv.reserve(o.size());
        for (const auto& p : o)
            kv.push_back(&p);
        // Objects iterate in insertion order; sorting by key makes two maps with the same content
        // sign alike. Pointers are sorted to avoid copying the values.
        std::sort(kv.begin(), kv.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
        quint64 h = mix(hashText("map"), o.size());
        for (const auto* p : kv) {
            const std::string_view key(p->key().data(), p->key().size());
            // The key is passed down as owner key, which is how a list below learns whether it
            // counts as growing.
            h = mix(mix(h, hashText(key)), visualSceneSignature(p->value(), key, columns));
        }
        return h;
    }
    }
    return 0;
}

} // namespace morvi::BacktestScenePlayback
