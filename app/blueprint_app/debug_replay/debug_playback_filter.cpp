/*
 * Cuts a chart scene down to what playback shows at one bar, walking layers, then nodes, then item
 * lists, and building new JSON on the caller's storage. An item stays when it starts no later than
 * the shown bar and ends no earlier than the history window; of those, the tail within the kind's
 * limit is kept. Lists are read through SceneListView, so plain and typed ones take the same path.
 * A list the caller picks is written out empty and reported as positions instead, so its entries
 * are not copied here.
 */
#include "blueprint_app/debug_replay/debug_playback_filter.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "blueprint_app/debug_replay/debug_replay_values.h"

namespace morvi {

namespace {

// Only lists under these keys are cut; an entry under another key is copied whole by filterNode.
constexpr std::array<std::string_view, 8> kItemKeys{"spans", "points", "levels", "lines", "boxes", "bars", "rows", "items"};

// The order of keys is their priority. With skipNull a null value falls through to the next key;
// without it the null itself is returned, which the anchor tests read as no anchor.
const Json* firstPresent(const JsonObject& item, std::initializer_list<std::string_view> keys, bool skipNull)
{
    for (std::string_view k : keys) {
        const Json* v = item.if_contains(k);
        if (!v)
            continue;
        if (skipNull && v->is_null())
            continue;
        return v;
    }
    return nullptr;
}

// "index" in any case, blanks around it allowed; read in place, as it is asked for every item of every list.
bool isIndexAnchor(const JsonObject& anchor)
{
    const Json* t = anchor.if_contains("type");
    if (!t || !t->is_string())
        return false;
    std::string_view v(t->get_string().data(), t->get_string().size());
    auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
    while (!v.empty() && blank(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && blank(v.back()))
        v.remove_suffix(1);
    constexpr std::string_view index = "index";
    if (v.size() != index.size())
        return false;
    for (std::size_t i = 0; i < v.size(); ++i)
        if ((v[i] >= 'A' && v[i] <= 'Z' ? char(v[i] - 'A' + 'a') : v[i]) != index[i])
            return false;
    return true;
}

// An anchor beyond (future) or before (history) a bound; a missing or unreadable anchor never is.
bool anchorAfter(const Json* anchor, qint64 bar, qint64 timeMs)
{
    if (!anchor || !anchor->is_object())
        return false;
    const JsonObject& a = anchor->get_object();
    const Json* v = a.if_contains("value");
    // -1 stands for missing or unreadable, so a negative value in the data also counts as no
    // bound.
    const qint64 value = v ? DebugReplayValues::toInt(*v, -1) : -1;
    if (value < 0)
        return false;
    // Index anchors are compared with bar numbers, others with milliseconds. An index anchor of
    // 120 is in the future at bar 119 and shown at bar 120.
    return isIndexAnchor(a) ? value > bar : value > timeMs;
}

bool anchorBefore(const Json* anchor, qint64 bar, qint64 timeMs)
{
    if (!anchor || !anchor->is_object())
        return false;
    const JsonObject& a = anchor->get_object();
    const Json* v = a.if_contains("value");
    const qint64 value = v ? DebugReplayValues::toInt(*v, -1) : -1;
    if (value < 0)
        return false;
    // Strict, so an item ending exactly on the window's first bar stays.
    return isIndexAnchor(a) ? value < bar : value < timeMs;
}

bool fillsPane(const JsonObject& item)
{
    const Json* f = item.if_contains("fillPane");
    return f && DebugReplayValues::isTruthy(*f);
}

bool visibleAt(const JsonObject& item, const DebugPlaybackWindow& w)
{
    if (fillsPane(item))
        return true;
    // A present "anchor" decides even when it is null, and the item then counts as visible; "left"
    // and "start" are asked only when the key is absent.
    const Json* anchor = item.contains("anchor") ? item.if_contains("anchor") : firstPresent(item, {"left", "start"}, false);
    return !anchorAfter(anchor, w.displayEndIndex, w.displayTimeMs);
}

bool overlapsHistory(const JsonObject& item, const DebugPlaybackWindow& w)
{
    if (fillsPane(item))
        return true;
    // The far end is asked first, since a long item may start before the window and still reach
    // into it: start 100 and end 300 stays when the window begins at 250. A null end falls
    // through, so an open-ended item is judged by the next key that has a value.
    const Json* anchor = firstPresent(item, {"end", "right", "anchor", "start", "left"}, true);
    return !anchorBefore(anchor, w.windowStartBar, w.windowStartTimeMs);
}

// Positions of the entries a list keeps: the newest within the kind's limit of those shown.
std::vector<std::size_t> keptItems(const replay_progress::SceneListView& list, const QString& kind, std::string_view key,
                                   const DebugPlaybackWindow& w)
{
    std::vector<std::size_t> kept;
    Json scratch;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& e = list.at(i, scratch);
        if (!e.is_object())
            continue;
        const JsonObject& item = e.get_object();
        if (visibleAt(item, w) && overlapsHistory(item, w))
            kept.push_back(i);
    }
    // Raised to 0 before the cast, as a negative limit would turn into a huge unsigned one and cut
    // nothing.
    const std::size_t limit = std::size_t(std::max(0, debugPlaybackItemLimit(kind, key, w.historyBars)));
    // Positions rise with list order, so dropping from the front leaves the newest only while
    // lists run from oldest to newest. With 700 shown and a limit of 640, the first 60 go.
    if (kept.size() > limit)
        kept.erase(kept.begin(), kept.end() - std::ptrdiff_t(limit));
    return kept;
}

JsonArray filterItems(const replay_progress::SceneListView& list, const QString& kind, std::string_view key,
                      const DebugPlaybackWindow& w, const boost::json::storage_ptr& sp)
{
    JsonArray out(sp);
    const std::vector<std::size_t> kept = keptItems(list, kind, key, w);
    out.reserve(kept.size());
    Json scratch;
    for (const std::size_t i : kept)
        out.push_back(list.at(i, scratch));
    return out;
}

bool isItemKey(std::string_view key)
{
    return std::find(kItemKeys.begin(), kItemKeys.end(), key) != kItemKeys.end();
}

struct Picking
{
    const DebugPlaybackPick* pick = nullptr;
    std::vector<DebugPlaybackPickedList>* picked = nullptr;
    const JsonObject* layer = nullptr;
    // The node being filtered when it was read out of the layer's typed nodes.
    std::shared_ptr<const Json> heldNode;
};

JsonObject filterNode(const JsonObject& node, const DebugPlaybackWindow& w, const boost::json::storage_ptr& sp,
                      const Picking& picking)
{
    const Json* k = node.if_contains("kind");
    const QString kind = k && k->is_string() ? fromJsonString(k->get_string()).trimmed() : QString();
    // The pick gets the kind as written, while the limits use the trimmed one.
    const std::string_view rawKind = k && k->is_string() ? std::string_view(k->get_string().data(), k->get_string().size())
                                                         : std::string_view();
    JsonObject out(sp);
    out.reserve(node.size());
    // Item lists are filtered as they are copied, never copied whole first.
    for (const auto& kv : node) {
        const std::string_view key(kv.key().data(), kv.key().size());
        // The rows of a table are its content rather than items on the time axis, so they skip the
        // cut.
        if ((key == "rows" && kind == u"table") || !isItemKey(key)) {
            out.emplace(kv.key(), kv.value());
        } else if (const replay_progress::SceneListView list(&kv.value(), w.columns); picking.pick && (*picking.pick)(rawKind, key)) {
            // The node pointer, key and list refer into the node being filtered. heldNode keeps a
            // node read from typed entries alive; a node of the scene needs the scene to outlive
            // the picked lists.
            picking.picked->push_back({picking.layer, &node, key, list, keptItems(list, kind, key, w), picking.heldNode});
            out.emplace(kv.key(), JsonArray(sp));
        } else {
            out.emplace(kv.key(), filterItems(list, kind, key, w, sp));
        }
    }
    return out;
}

// child(map, held): held is the entry read out of typed entries (none for an entry of the scene).
template <class F>
JsonObject filterChildren(const JsonObject& parent, std::string_view key, const boost::json::storage_ptr& sp,
                          const replay_progress::SceneListColumns* columns, F&& child)
{
    auto filtered = [&](const Json* value) {
        JsonArray out(sp);
        const replay_progress::SceneListView list(value, columns);
        if (const JsonArray* plain = list.plain()) {
            // Entries that are not objects are dropped, here and in the typed branch.
            for (const Json& e : *plain)
                if (e.is_object())
                    out.push_back(child(e.get_object(), std::shared_ptr<const Json>()));
        } else if (const replay_progress::SceneListColumn* column = list.column()) {
            // A typed entry is built on the spot, so it is put in a shared pointer that the child
            // may keep beyond this loop.
            for (std::size_t i = 0; i < column->size(); ++i)
                if (auto e = std::make_shared<const Json>(column->entry(i)); e->is_object())
                    out.push_back(child(e->get_object(), e));
        }
        return out;
    };
    JsonObject out(sp);
    // One place more than the parent has, for the key added below when it is missing.
    out.reserve(parent.size() + 1);
    for (const auto& kv : parent) {
        if (std::string_view(kv.key().data(), kv.key().size()) == key)
            out.emplace(kv.key(), filtered(&kv.value()));
        else
            out.emplace(kv.key(), kv.value());
    }
    if (!out.contains(key))
        out.emplace(key, JsonArray(sp));
    return out;
}

} // namespace

// The limits follow the history length h. At 600 bars, text shapes keep 200 items, lines, boxes
// and backgrounds 300, levels 64 and other lists 602; at 3600 the clamps hold the first two groups
// to 640 and 480.
int debugPlaybackItemLimit(const QString& kind, std::string_view key, int h)
{
    const QString name = kind + u'.' + QString::fromLatin1(key.data(), qsizetype(key.size()));
    if (name == u"textShape.items")
        return std::clamp(h / 3, 120, 640);
    if (name == u"line.lines" || name == u"box.boxes" || name == u"background.spans")
        return std::clamp(h / 2, 80, 480);
    if (name == u"level.levels")
        return 64;
    return h + 2;
}

// Ten screens of bars, between 600 and 3600. A plot 1200 wide with candles of 8 shows 150 bars and
// gives 1500; an unknown width counts as 120 visible bars and gives 1200.
int debugPlaybackHistoryBars(double viewportWidth, double candleWidth)
{
    const double c = candleWidth > 0 ? candleWidth : 1;
    int visible = 120;
    if (viewportWidth > 0 && std::isfinite(viewportWidth))
        visible = std::max(24, int(std::ceil(viewportWidth / c)));
    return std::clamp(visible * 10, 600, 3600);
}

JsonObject filterDebugPlaybackScene(const JsonObject& scene, const DebugPlaybackWindow& w, boost::json::storage_ptr sp)
{
    std::vector<DebugPlaybackPickedList> none;
    return filterDebugPlaybackScene(scene, w, std::move(sp), {}, none);
}

JsonObject filterDebugPlaybackScene(const JsonObject& scene, const DebugPlaybackWindow& w, boost::json::storage_ptr sp,
                                    const DebugPlaybackPick& pick, std::vector<DebugPlaybackPickedList>& picked)
{
    // Cleared first, so a list reused between calls holds only this call's picks.
    picked.clear();
    return filterChildren(scene, "layers", sp, w.columns, [&](const JsonObject& layer, const std::shared_ptr<const Json>&) {
        return filterChildren(layer, "nodes", sp, w.columns, [&](const JsonObject& node, const std::shared_ptr<const Json>& held) {
            // An empty pick becomes null here, because calling an empty std::function throws.
            const Picking picking{pick ? &pick : nullptr, &picked, &layer, held};
            return filterNode(node, w, sp, picking);
        });
    });
}

} // namespace morvi
