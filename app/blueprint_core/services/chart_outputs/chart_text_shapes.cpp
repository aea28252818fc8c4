// Text-shape items, marker stacking, display texts and the three marker nodes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include <QRegularExpression>

#include "blueprint_core/services/chart_outputs/chart_display_texts.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/chart_outputs/chart_outputs_internal.h"
#include "global/json_identity.h"

namespace morvi::chart_outputs {

using namespace blueprint_runtime;

namespace {

// Free pixels kept between two stacked extents. Markers with half extents 6 and 10 count as clear
// of each other once their centres stand 6 + 10 + 7 = 23 px apart.
constexpr double kStackGap = 7;
// Upper bound on the rounds of both stack resolvers, so that they end even where the marks in the
// way keep pushing the new one around. When the bound is reached, the offset found so far is used.
constexpr int kStackPasses = 200;

// The side of the bar an offset lies on: -1 above it (negative pixels), 1 below it. The sign bit
// is read instead of comparing with zero, so -0.0 counts as above and 0.0 as below. NaN is caught
// first because it may carry either sign.
double directionOf(double offset)
{
    if (std::isnan(offset))
        return 1;
    return std::signbit(offset) ? -1 : 1;
}

double numberOr(const Json& v, double fallback)
{
    return toDouble(v, fallback);
}

// The trimmed, lower-cased text of v equals key (key already trimmed and lower-cased).
bool lowerTextIs(const Json& v, std::string_view key)
{
    // Text held as a JSON string is compared in place, with blanks and tabs trimmed and A to Z
    // folded. Other values are turned into text first, which allocates.
    if (!v.is_string())
        return textOf(v).trimmed().toLower().toStdString() == key;
    std::string_view t = v.get_string();
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.remove_suffix(1);
    // With the lengths known to be equal, the loop below can index key by the position in t
    // without a check of its own.
    if (t.size() != key.size())
        return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i] >= 'A' && t[i] <= 'Z' ? char(t[i] - 'A' + 'a') : t[i];
        if (c != key[i])
            return false;
    }
    return true;
}

// The anchor's type text, a missing type counting as "time".
bool anchorTypeIs(const JsonObject& anchor, std::string_view type)
{
    const Json* t = anchor.if_contains("type");
    if (!t)
        return type == "time";
    return t->is_string() ? std::string_view(t->get_string()) == type : textOf(*t).toStdString() == type;
}

// The half extent of a standing item, without building a QString for the two cases handled here. A
// sharp shape of size 12 gives 1.8 * 12 = 21.6 > 8, so 10.8; a text of size 12 gives 6. These
// figures must stay equal to those of estimateChartShapeHalfExtentPx: the new marker is measured
// there and the standing ones here, and both enter the same sum.
double halfExtentOf(const Json& shape, double size)
{
    if (shape.is_string()) {
        std::string_view t = shape.get_string();
        while (!t.empty() && t.front() == ' ')
            t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ')
            t.remove_suffix(1);
        if (t == "text")
            return std::isnan(size) ? size : std::max(4.0, 0.5 * size);
        if (t.size() >= 6 && t.substr(t.size() - 6) == "_sharp")
            return std::isnan(size) ? size : (1.8 * size > 8 ? 0.5 * 1.8 * size : 4.0);
    }
    return estimateChartShapeHalfExtentPx(textOf(shape), size);
}

// A marker already drawn, reduced to what stacking needs: its centre's offset from the anchor and
// half its height, both in pixels.
struct Occupied
{
    double halfExtent;
    double offset;
};

// A plain anchor: an object with a string type and snap, neither holding '|', and a whole value. Plain anchors are
// the same anchor exactly when these three are equal.
struct PlainAnchor
{
    // Both texts are views into the anchor's own JSON strings, so a PlainAnchor must not outlive
    // the anchor or a change to it.
    std::string_view type;
    qint64 bar;
    std::string_view snap;
};

std::optional<PlainAnchor> plainAnchor(const JsonObject& a)
{
    const Json* t = a.if_contains("type");
    const Json* v = a.if_contains("value");
    const Json* n = a.if_contains("snap");
    // The value has to be held as a signed integer: an anchor whose value is the double 5.0 is not
    // plain. Callers then fall back on the full anchor key or on a walk over the whole list, so a
    // refusal here costs time, not correctness.
    if (!t || !v || !n || !t->is_string() || !v->is_int64() || !n->is_string())
        return std::nullopt;
    const std::string_view type = t->get_string(), snap = n->get_string();
    if (type.find('|') != std::string_view::npos || snap.find('|') != std::string_view::npos)
        return std::nullopt;
    return PlainAnchor{type, v->get_int64(), snap};
}

std::optional<PlainAnchor> plainAnchor(const Json& anchor)
{
    return anchor.is_object() ? plainAnchor(anchor.get_object()) : std::nullopt;
}

// Serves a JSON value and an object alike through the two overloads above, keeping the bar alone.
// The bar is what the ordered searches work on.
template <class A>
std::optional<qint64> plainAnchorBar(const A& anchor)
{
    const std::optional<PlainAnchor> p = plainAnchor(anchor);
    return p ? std::optional<qint64>(p->bar) : std::nullopt;
}

std::optional<qint64> plainItemBar(const Json& item)
{
    if (!item.is_object())
        return std::nullopt;
    const JsonObject& o = item.get_object();
    // Items built by makeChartTextShapeItem carry the anchor as their first member, so this test
    // spares the look-up by key. Items with another member order are still found below.
    if (!o.empty() && o.begin()->key() == "anchor")
        return plainAnchorBar(o.begin()->value());
    const Json* a = o.if_contains("anchor");
    return a ? plainAnchorBar(*a) : std::nullopt;
}

// What the memo knows of a list's order, read again when the list is not the one it last saw.
SceneMemo::ItemOrder& itemOrderOf(SceneMemo& memo, const JsonArray& list)
{
    // Entries are kept by the list's address, which another list may take over later. Buffer,
    // length and last bar are therefore compared before an entry is believed. A change in the
    // middle that leaves all three as they were is not noticed, so code that writes to a list has
    // to keep the order true itself, as pushChartTextShapeItem does.
    SceneMemo::ItemOrder& o = memo.itemOrders[&list];
    const qint64 last = list.empty() ? -1 : plainItemBar(list.back()).value_or(-1);
    if (o.data == list.data() && o.size == list.size() && o.lastBar == last)
        return o;
    // Bars may repeat but not fall: 3, 3, 5 counts as rising, 3, 2 does not. One item without a
    // plain anchor also ends the order, because the searches take a bar from each item they touch.
    // An empty list counts as rising.
    o = {list.data(), list.size(), last, true};
    qint64 previous = std::numeric_limits<qint64>::min();
    for (const Json& e : list) {
        const std::optional<qint64> bar = plainItemBar(e);
        if (!bar || *bar < previous) {
            o.rising = false;
            break;
        }
        previous = *bar;
    }
    return o;
}

// The list as it stands after a change that kept its items' order (a removal, a rewrite in place, a trim).
void keepItemOrder(SceneMemo::ItemOrder& o, const JsonArray& list)
{
    // To be called after the change, when buffer and length have their final values; otherwise the
    // next itemOrderOf would walk the whole list again. The rising flag is left alone, since a
    // removal cannot put rising bars out of order.
    o.data = list.data();
    o.size = list.size();
    o.lastBar = list.empty() ? -1 : plainItemBar(list.back()).value_or(-1);
}

// The positions [first, last) of a list where an item anchored at the bar can stand: the whole list unless its
// items are known to rise by plain anchors.
std::pair<std::size_t, std::size_t> itemsAtBar(const SceneMemo::ItemOrder& o, const JsonArray& list, qint64 bar)
{
    if (!o.rising)
        return {0, list.size()};
    // The optional is read without a test: a rising order means that each item of the list has a
    // plain anchor.
    auto barAt = [&](std::size_t i) { return *plainItemBar(list[i]); };
    // Two searches by halving give the run of equal bars. For bars 2, 5, 5, 9 and bar 5 the first
    // stops at 1 and the second at 3, so [1, 3) is returned. For bar 7 both stop at 3 and the
    // range is empty.
    std::size_t lo = 0, hi = list.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (barAt(mid) < bar)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The end is searched from the start just found, so it cannot fall before it, even when no
    // item stands at the bar.
    std::size_t end = lo;
    hi = list.size();
    while (end < hi) {
        const std::size_t mid = end + (hi - end) / 2;
        if (barAt(mid) <= bar)
            end = mid + 1;
        else
            hi = mid;
    }
    return {lo, end};
}

// The markers already standing where a new one goes: same pane, bar and side, and the same
// extrema placement (or, without one, the same price).
std::vector<Occupied> collectOccupied(const JsonObject& anchor, const QString& placementKey, const QString& pane,
                                      BlueprintRuntimeState& state, double direction, double value,
                                      const QString& excludedNodeId)
{
    std::vector<Occupied> out;
    const Json& sceneValue = state.value(QString::fromLatin1(kSceneKey));
    if (!sceneValue.is_object())
        return out;
    // An anchor without a readable value gives -1. Both stack resolvers return before coming here
    // in that case.
    const qint64 bar = toInt(field(anchor, "value"), -1);
    // The order plots waiting with an item at the bar are read as they would be written (their nodes appended to
    // the first layer of their id, which stands), staying typed; where that layer is not found they are written.
    std::vector<const TypedOrderPlot*> waitingAtBar;
    // The index of the layer the waiting plots belong to. It stays -1 when nothing waits or when
    // that layer is not found, and it decides below at which point of the scene order the waiting
    // plots are read.
    int waitingLayer = -1;
    if (SceneMemo* memo = describedSceneMemo(state)) {
        const TypedItems& typed = memo->typedItems;
        // A quick test on the first and last bar noted: for a bar outside that span the waiting
        // plots need not be looked at.
        if (!typed.orderPlots.empty() && bar >= typed.orderPlotFirstBar && bar <= typed.orderPlotLastBar) {
            if (typed.orderPlotBarsRise) {
                // Noted in the order drawn: the plots at the bar stand in a run, each once but where its shape and
                // label share the bar, which is noted once.
                const auto& bars = typed.orderPlotBars;
                // The notes are pairs of bar and place, ordered by bar first. Searching for the
                // pair with place 0 lands on the first note of the bar, as no place is smaller.
                auto it = std::lower_bound(bars.begin(), bars.end(), std::pair<qint64, std::size_t>{bar, 0});
                std::vector<std::size_t> places;
                for (; it != bars.end() && it->first == bar; ++it)
                    places.push_back(it->second);
                // The places index typed.orderPlots. Sorting restores the order of drawing, and
                // dropping repeats keeps a plot from being counted twice against the new marker.
                std::sort(places.begin(), places.end());
                places.erase(std::unique(places.begin(), places.end()), places.end());
                for (const std::size_t k : places)
                    waitingAtBar.push_back(&typed.orderPlots[k]);
            } else {
                // Without rising bars there is no run to search, so the plots are tested one by
                // one. Either of a plot's two parts, its shape or its label, is enough to bring it
                // in.
                for (const TypedOrderPlot& p : typed.orderPlots)
                    if (p.shapeBar == bar || (p.label && p.labelBar == bar))
                        waitingAtBar.push_back(&p);
            }
        }
        if (!waitingAtBar.empty()) {
            const Json* ls = sceneValue.get_object().if_contains("layers");
            if (ls && ls->is_array())
                for (std::size_t li = 0; li < ls->get_array().size() && waitingLayer < 0; ++li) {
                    const Json& l = ls->get_array()[li];
                    // The search is given up at a layer that is not an object. waitingLayer then
                    // stays -1 and the plots are written into the scene instead.
                    if (!l.is_object())
                        break;
                    if (textIs(field(l.get_object(), "id"), "orderPlots"))
                        waitingLayer = int(li);
                }
            if (waitingLayer < 0) {
                // Once written, the plots are met in the scene like other nodes. Left in this list
                // as well, they would be counted a second time.
                waitingAtBar.clear();
                writeTypedOrderPlotsAt(const_cast<Json&>(sceneValue).get_object(), *memo, bar);
            }
        }
        // Items set aside at this bar must be back in their lists before they are read. This also
        // has to come before the directory is asked for below, because a restore marks the
        // directory as no longer valid.
        restoreSetAsideTextItemsAt(const_cast<Json&>(sceneValue).get_object(), *memo, bar);
    }
    // Looked up after the writes above, which can change the scene's members.
    const Json& layers = field(sceneValue.get_object(), "layers");
    if (!layers.is_array())
        return out;
    const std::string type = anchor.contains("type") ? textOf(field(anchor, "type")).toStdString() : std::string("time");
    const std::string paneText = pane.toStdString();
    const std::string excluded = excludedNodeId.toStdString();
    // The price slot matters where no extrema placement is given; with a placement the key alone
    // decides.
    const qint64 slot = chartTextShapeValueSlot(value);
    const std::string key = placementKey.toStdString();
    SceneMemo* ordered = nullptr;  // the memo that knows the items' order, when the scene has one
    // Adds the matching items of one node to out. It serves nodes of the scene and the temporary
    // nodes made for waiting plots. ordered is captured by reference, so the code around it can
    // switch the ordered search on and off between calls.
    auto visit = [&](const Json& n) {
        {
            if (!n.is_object())
                return;
            // One walk over the members instead of a look-up each: crowded bars read many items.
            const Json* kind = nullptr;
            const Json* nodePane = nullptr;
            const Json* id = nullptr;
            const Json* items = nullptr;
            for (const auto& kv : n.get_object()) {
                const std::string_view k = kv.key();
                if (k == "kind")
                    kind = &kv.value();
                else if (k == "pane")
                    nodePane = &kv.value();
                else if (k == "id")
                    id = &kv.value();
                else if (k == "items")
                    items = &kv.value();
            }
            if (!kind || !textIs(*kind, "textShape") || !textIs(nodePane ? *nodePane : nullJson(), paneText))
                return;
            // An empty excluded id leaves no node out. The group resolver passes the drawing
            // node's own id, because the markers that node drew before are about to be replaced.
            if (!excluded.empty() && textIs(id ? *id : nullJson(), excluded))
                return;
            if (!items || !items->is_array())
                return;
            const JsonArray& list = items->get_array();
            // With a known order just the run at the bar is read, otherwise the whole list. The
            // tests below are made in both cases, since the range is wider than the match when the
            // order is unknown.
            const auto [first, last] =
                ordered ? itemsAtBar(itemOrderOf(*ordered, list), list, bar) : std::pair<std::size_t, std::size_t>{0, list.size()};
            for (std::size_t i = first; i < last; ++i) {
                const Json& it = list[i];
                if (!it.is_object())
                    continue;
                // Most items stand on other bars: their anchor (written first) tells before the rest is read.
                if (const JsonObject& io = it.get_object(); !io.empty() && io.begin()->key() == "anchor") {
                    const Json& first = io.begin()->value();
                    if (first.is_object() && toInt(field(first.get_object(), "value"), -1) != bar)
                        continue;
                }
                const Json* a = nullptr;
                const Json* yOffset = nullptr;
                const Json* extrema = nullptr;
                const Json* itemValue = nullptr;
                const Json* size = nullptr;
                const Json* shape = nullptr;
                for (const auto& kv : it.get_object()) {
                    const std::string_view k = kv.key();
                    if (k == "anchor")
                        a = &kv.value();
                    else if (k == "yOffsetPx")
                        yOffset = &kv.value();
                    else if (k == "barExtremaPlacement")
                        extrema = &kv.value();
                    else if (k == "value")
                        itemValue = &kv.value();
                    else if (k == "size")
                        size = &kv.value();
                    else if (k == "shape")
                        shape = &kv.value();
                }
                if (!a || !a->is_object())
                    continue;
                const JsonObject& ia = a->get_object();
                if (toInt(field(ia, "value"), -1) != bar || !anchorTypeIs(ia, type))
                    continue;
                // A missing offset counts as 0 and so belongs to the side below, the same side
                // directionOf gives a new marker with offset 0.
                const double offset = yOffset ? numberOr(*yOffset, 0) : 0;
                if (directionOf(offset) != direction)
                    continue;
                // Markers placed at a bar's high or low share that place whatever value they
                // carry, so the placement text alone is compared. Without a placement two markers
                // collide only if their prices fall into the same slot.
                if (!key.empty()) {
                    if (!lowerTextIs(extrema ? *extrema : nullJson(), key))
                        continue;
                } else {
                    // A missing or null value becomes NaN, which has a slot of its own, so items
                    // without a price are matched with one another and not with priced ones.
                    const double x = !itemValue || itemValue->is_null() ? std::nan("") : toDouble(*itemValue, std::nan(""));
                    if (chartTextShapeValueSlot(x) != slot)
                        continue;
                }
                out.push_back({halfExtentOf(shape ? *shape : nullJson(), !size || size->is_null() ? 12 : numberOr(*size, 12)),
                               offset});
            }
        }
    };
    // The scene's own directory lists the nodes with items at the bar: only those are read, in scene order.
    if (const SceneMemo* memo = describedSceneMemo(state)) {
        // The memo is changed here although the function reads: asking for the directory and for
        // the items' order fills both in.
        SceneMemo& m = const_cast<SceneMemo&>(*memo);
        ordered = &m;
        const SceneMemo::Directory& d = sceneDirectory(sceneValue.get_object(), m);
        const auto at = d.itemBars.find(bar);
        if (at == d.itemBars.end() && waitingAtBar.empty())
            return out;
        // Works on a copy, since it is sorted. A node may be noted more than once for a bar,
        // because noteItemBarNode compares with the last note alone: notes A, B, A become A, B
        // here, and each node is visited once.
        std::vector<std::pair<int, int>> nodes;
        if (at != d.itemBars.end())
            nodes = at->second;
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        // After the nodes of their layer, in the order they were drawn; their few items read one by one.
        const auto visitWaiting = [&] {
            // The ordered search is switched off for these nodes. Their lists live only for the
            // visit, and an order noted under such an address would stay in the memo after the
            // list is gone.
            SceneMemo* kept = std::exchange(ordered, nullptr);
            for (const TypedOrderPlot* p : waitingAtBar) {
                JsonObject node;
                node.reserve(4);
                node.emplace("kind", "textShape");
                node.emplace("pane", boost::json::string_view(typedOrderPlotPane(*p)));
                node.emplace("id", boost::json::string_view(p->nodeId));
                node.emplace("items", typedOrderPlotItems(*p));
                visit(Json(std::move(node)));
            }
            waitingAtBar.clear();
            ordered = kept;
        };
        const JsonArray& ls = layers.get_array();
        for (const auto& [li, ni] : nodes) {
            // The waiting plots come in just before the first node of a later layer. With
            // waitingLayer 2 and nodes (1,0), (2,3), (4,0), they are read between (2,3) and (4,0).
            // The order matters because the stacking loop moves the offset item by item.
            if (li > waitingLayer && !waitingAtBar.empty())
                visitWaiting();
            // Positions from the directory are checked against the arrays before use, and one that
            // does not fit is passed over.
            if (std::size_t(li) >= ls.size() || !ls[std::size_t(li)].is_object())
                continue;
            const Json& list = field(ls[std::size_t(li)].get_object(), "nodes");
            if (list.is_array() && std::size_t(ni) < list.get_array().size())
                visit(list.get_array()[std::size_t(ni)]);
        }
        // No node of a later layer came up, so the waiting plots close the list.
        if (!waitingAtBar.empty())
            visitWaiting();
        return out;
    }
    // Without a memo there is neither directory nor known order: each layer and node is visited,
    // and whole lists are read.
    for (const Json& l : layers.get_array()) {
        if (!l.is_object())
            continue;
        const Json& nodes = field(l.get_object(), "nodes");
        if (!nodes.is_array())
            continue;
        for (const Json& n : nodes.get_array())
            visit(n);
    }
    return out;
}

// Equality for sizes, offsets and angles that went through arithmetic. A NaN on either side makes
// the answer false.
bool near(double a, double b)
{
    return std::abs(a - b) < 0.0001;
}

} // namespace

double estimateChartShapeHalfExtentPx(const QString& shapeName, double size)
{
    const QString shape = shapeName.trimmed();
    const double s = std::max(4.0, size);
    // Sizes below 4 count as 4 in the factors that follow. NaN needs the separate test below, as
    // std::max(4.0, NaN) gives 4.0 and would hide it. For size 12 a circle gives 7.2, a diamond
    // 9.6, a flag 12 and an unlisted shape 10.8.
    if (std::isnan(size))
        return size;
    if (shape == u"circle" || shape == u"square")
        return 0.6 * s;
    if (shape == u"diamond")
        return 0.8 * s;
    if (shape == u"triangleUp" || shape == u"triangleDown" || shape == u"arrowUp" || shape == u"arrowDown"
        || shape == u"labelUp" || shape == u"labelDown" || shape == u"flag")
        return s;
    // Here the floor applies to the halved size instead of the size: a text of size 10 gives 5,
    // one of size 6 gives 4.
    if (shape == u"text")
        return std::max(4.0, 0.5 * size);
    return 1.8 * size > 8 ? 0.5 * 1.8 * size : 4.0;
}

// Turns a price into a whole number of millionths so that prices can be compared exactly.
// 1.2345671 and 1.2345674 both round to 1234567 and share a slot.
qint64 chartTextShapeValueSlot(double value)
{
    if (!std::isfinite(value))
        return std::numeric_limits<qint64>::max();
    const double scaled = std::round(value * 1000000.0);
    // The bound lies just under the largest qint64, so the conversion below cannot overflow.
    // Larger prices, from about 9.2e12 on, share the slot of the non-finite ones.
    if (std::abs(scaled) >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    return qint64(scaled);
}

// Finds the offset for a single new marker by pushing it away from the bar, past each standing
// marker it would touch. The requested offset is returned unchanged when the place is free or the
// anchor has no bar.
double resolveTextShapeStackYOffset(const JsonObject& anchor, const QString& barExtremaPlacement, const QString& pane,
                                    BlueprintRuntimeState& state, double requestedOffset, double halfExtent,
                                    double value)
{
    if (toInt(field(anchor, "value"), -1) < 0)
        return requestedOffset;
    const double d = directionOf(requestedOffset);
    const QString key = barExtremaPlacement.trimmed().toLower();
    // No node is excluded here, so earlier markers of the same node push the new one as well.
    // Callers that redraw a marker at the same bar remove the old one first.
    const std::vector<Occupied> occupied = collectOccupied(anchor, key, pane, state, d, value, {});
    double offset = requestedOffset;
    // Passing one marker can bring the offset onto another one read earlier, hence the repeated
    // rounds until nothing moves. With half extents of 6 throughout, standing offsets 0 and 19 and
    // a request of 0: the first moves it to 0 + 12 + 7 = 19, the second to 19 + 19 = 38, and the
    // next round finds 38 free.
    for (int pass = 0; pass < kStackPasses; ++pass) {
        bool moved = false;
        for (const Occupied& o : occupied) {
            const double sum = o.halfExtent + halfExtent;
            // The comparison is strict, so a marker exactly at the wanted distance is left alone.
            // Otherwise the offset set in the next line could be found too close again.
            if (std::abs(offset - o.offset) < sum + kStackGap) {
                offset = o.offset + (sum + kStackGap) * d;
                moved = true;
            }
        }
        if (!moved)
            break;
    }
    return offset;
}

// Finds one shift for several markers drawn together, such as a shape with its text and value.
// They move as a block, so the distances between them stay as laid out. The result is signed and
// is added to each member's offset.
double resolveTextShapeStackGroupDelta(const JsonObject& anchor, const QString& barExtremaPlacement, double direction,
                                       const std::vector<StackExtent>& group, const QString& excludedNodeId,
                                       const QString& pane, double value, BlueprintRuntimeState& state)
{
    if (group.empty())
        return 0;
    const Json& av = field(anchor, "value");
    if (av.is_null() || toInt(av, -1) < 0)
        return 0;
    // A direction of 0 or NaN counts as below, the side directionOf gives to 0.
    const double d = direction < 0 ? -1 : 1;
    const QString key = barExtremaPlacement.trimmed().toLower();
    const std::vector<Occupied> occupied = collectOccupied(anchor, key, pane, state, d, value, excludedNodeId);
    if (occupied.empty())
        return 0;
    std::vector<std::pair<double, double>> intervals;
    intervals.reserve(occupied.size());
    // Multiplying by the direction turns both sides into one picture in which larger numbers lie
    // further from the bar. The search below then has to push one way only, and the sign is put
    // back at the end.
    for (const Occupied& o : occupied)
        intervals.emplace_back(o.offset * d - o.halfExtent, o.offset * d + o.halfExtent);
    std::sort(intervals.begin(), intervals.end());
    double start = std::numeric_limits<double>::infinity();
    double end = -std::numeric_limits<double>::infinity();
    // The group is taken as one span from its nearest to its furthest edge, so the gaps between
    // its members are not offered to other markers.
    for (const StackExtent& m : group) {
        start = std::min(start, m.offsetPx * d - m.halfExtentPx);
        end = std::max(end, m.offsetPx * d + m.halfExtentPx);
    }
    double shift = 0;
    // The shift is worked out from the group's first position, not added to the last shift. A
    // group spanning [4, 16] over a standing [4, 16] gets 16 + 7 - 4 = 19. In the next scan 16 + 7
    // > 4 + 19 is false and the search ends; above the bar the result is -19. After each move the
    // scan starts again at the nearest interval, as the group now covers another stretch.
    for (int scan = 0; scan < kStackPasses; ++scan) {
        bool moved = false;
        for (const auto& [s, e] : intervals) {
            if (s < end + shift + kStackGap && e + kStackGap > start + shift) {
                shift = e + kStackGap - start;
                moved = true;
                break;
            }
        }
        if (!moved)
            break;
    }
    return shift * d;
}

namespace {

// chartVisualAnchorKey(a) == chartVisualAnchorKey(b), read in place for anchors of text type and
// snap without '|' and an integer value (the joined key then is equal exactly when the parts are).
bool sameVisualAnchor(const Json& a, const Json& b)
{
    // The short way needs both anchors plain. If one is not, the full keys are built for both, so
    // the answer does not depend on which of the two was the plain one.
    if (const auto x = plainAnchor(a)) {
        if (const auto y = plainAnchor(b))
            return x->bar == y->bar && x->type == y->type && x->snap == y->snap;
    }
    return chartVisualAnchorKey(a) == chartVisualAnchorKey(b);
}

bool isAscii(std::string_view t)
{
    return std::all_of(t.begin(), t.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// textOf(a) == textOf(b), read in place for strings and nulls: equal bytes are equal texts, and so are unequal
// ASCII bytes unequal texts; anything else is compared as text.
bool sameText(const Json& a, const Json& b)
{
    if (a.is_null() && b.is_null())
        return true;
    if (a.is_string() && b.is_string()) {
        const std::string_view x = a.get_string(), y = b.get_string();
        if (x == y)
            return true;
        // Two different byte sequences can still be the same text once non-ASCII or malformed
        // bytes are decoded, so a quick no is given for ASCII alone.
        if (isAscii(x) && isAscii(y))
            return false;
    }
    return textOf(a) == textOf(b);
}

} // namespace

// A replace slot names a marker's part at its anchor, as drawChartShape does with its shape, text
// and value. A new item with the same slot and anchor takes the old one's place even if price,
// colour or offset differ. Items without a slot do not match this way, not even one another.
bool isSameChartTextShapeReplaceSlot(const JsonObject& existing, const JsonObject& item)
{
    const QString slot = textOf(field(existing, "replaceSlot"));
    return !slot.isEmpty() && slot == textOf(field(item, "replaceSlot"))
           && sameVisualAnchor(field(existing, "anchor"), field(item, "anchor"));
}

// Tells whether drawing the item again would show the same mark. The anchor is compared first, as
// the test most likely to settle it among items of many bars, then price slot, texts and numbers.
// Border, bar scaling and replace slot take no part, so an item differing just there replaces the
// standing one.
bool isSameChartTextShapeVisualItem(const JsonObject& existing, const JsonObject& item)
{
    if (!sameVisualAnchor(field(existing, "anchor"), field(item, "anchor")))
        return false;
    auto slotOf = [](const JsonObject& o) {
        const Json& v = field(o, "value");
        return chartTextShapeValueSlot(v.is_null() ? std::nan("") : toDouble(v, std::nan("")));
    };
    if (slotOf(existing) != slotOf(item))
        return false;
    for (const char* k : {"shape", "color", "text", "textColor", "barExtremaPlacement", "barBodyPlacement",
                          "barBodyHorizontalPlacement"})
        if (!sameText(field(existing, k), field(item, k)))
            return false;
    // A missing or null number counts as the given default, so an item that leaves out
    // rotationRadians equals one that holds 0. For barBodyOutsideFraction the default is -1, which
    // keeps a missing fraction apart from a fraction of 0.
    auto num = [](const JsonObject& o, const char* k, double missing) {
        const Json& v = field(o, k);
        return v.is_null() ? missing : toDouble(v, missing);
    };
    return near(num(existing, "size", 0), num(item, "size", 0))
           && near(num(existing, "yOffsetPx", 0), num(item, "yOffsetPx", 0))
           && near(num(existing, "barBodyOutsideFraction", -1), num(item, "barBodyOutsideFraction", -1))
           && near(num(existing, "rotationRadians", 0), num(item, "rotationRadians", 0));
}

namespace {

// When this flag is set, a node still works out its output but must leave the scene alone.
// appendChartTextShapeItem tests it itself, while removeChartTextShapeItemsAt does not, so callers
// test it before removing.
bool sideEffectsSuppressed(const BlueprintRuntimeState& state)
{
    return toBool(state.value(QStringLiteral("_chart.visual.suppressSideEffects")));
}

// s in UTF-8: ASCII text copied as it is, any other text through toUtf8.
std::string utf8(const QString& s)
{
    std::string out;
    out.resize(std::size_t(s.size()));
    const QChar* c = s.constData();
    for (qsizetype i = 0; i < s.size(); ++i) {
        // The first non-ASCII character drops the partial copy and converts the whole text,
        // because from there on one character no longer takes one byte.
        if (c[i].unicode() >= 0x80)
            return s.toStdString();
        out[std::size_t(i)] = char(c[i].unicode());
    }
    return out;
}

// Finds or makes the node the items go into and returns a reference into the scene. Use it before
// other layers or nodes are added, since growing an array can move its elements.
JsonObject& textShapeNode(const QString& layerId, const QString& layerLabel, const BlueprintNodeInstance& node,
                          const std::string& pane, BlueprintRuntimeState& state)
{
    JsonObject& n = upsertChartNodeUtf8("textShape", utf8(layerId), utf8(layerLabel), 50, utf8(node.id()), pane,
                                        utf8(resolveChartRenderLayer(param(node, "layer"), QStringLiteral("annotation"))),
                                        state, resolveChartVisible(param(node, "visible")), paramInt(node, "zIndex", 0));
    // Markers must not stretch the chart's range. The member is written only when it is missing or
    // something other than false.
    if (Json& bounds = n["affectsBounds"]; !(bounds.is_bool() && !bounds.get_bool()))
        bounds = false;
    return n;
}

} // namespace

// Takes a node's markers at one anchor out of the scene before the node draws there again. It
// looks without changing anything first, and touches the scene only when there is an item to
// remove.
void removeChartTextShapeItemsAt(const QString& layerId, const QString& nodeId, const JsonObject& anchor,
                                 BlueprintRuntimeState& state)
{
    const Json& sceneValue = state.value(QString::fromLatin1(kSceneKey));
    if (!sceneValue.is_object())
        return;
    // Items set aside at the anchor's bar are written back first, or the search below would miss
    // them. An anchor that is not plain passes the largest bar, which lies beyond what was set
    // aside, so nothing is restored for it.
    if (SceneMemo* memo = describedSceneMemo(state))
        restoreSetAsideTextItemsAt(const_cast<Json&>(sceneValue).get_object(), *memo,
                                   plainAnchorBar(anchor).value_or(std::numeric_limits<qint64>::max()));
    const QString key = chartVisualAnchorKey(anchor);
    // Anchors written here: compared by their entries, the full key only for other forms.
    auto sameAnchor = [&](const Json& a) {
        if (a.is_object()) {
            const JsonObject& o = a.get_object();
            const Json* t = o.if_contains("type");
            const Json* v = o.if_contains("value");
            const Json* n = o.if_contains("snap");
            const Json* at = anchor.if_contains("type");
            const Json* av = anchor.if_contains("value");
            const Json* an = anchor.if_contains("snap");
            if (t && v && n && at && av && an && t->is_string() && at->is_string() && n->is_string() && an->is_string()
                && v->is_int64() && av->is_int64())
                return v->get_int64() == av->get_int64() && t->get_string() == at->get_string()
                       && n->get_string() == an->get_string();
        }
        return chartVisualAnchorKey(a) == key;
    };
    const std::string lid = layerId.toStdString();
    const std::string nid = nodeId.toStdString();
    // Looks in the first layer with the id and there for the first text-shape node with the id. A
    // missing or malformed part gives null and nothing is created on the way, so it can run on the
    // scene as read.
    auto findItems = [&](const Json& scene) -> const JsonArray* {
        const Json& layers = field(scene.get_object(), "layers");
        if (!layers.is_array())
            return nullptr;
        for (const Json& l : layers.get_array()) {
            if (!l.is_object() || !textIs(field(l.get_object(), "id"), lid))
                continue;
            const Json& nodes = field(l.get_object(), "nodes");
            if (!nodes.is_array())
                return nullptr;
            for (const Json& n : nodes.get_array())
                if (n.is_object() && textIs(field(n.get_object(), "id"), nid)
                    && textIs(field(n.get_object(), "kind"), "textShape")) {
                    const Json& items = field(n.get_object(), "items");
                    return items.is_array() ? &items.get_array() : nullptr;
                }
            return nullptr;
        }
        return nullptr;
    };
    const JsonArray* items = findItems(sceneValue);
    if (!items)
        return;
    // Where the list's items are known to rise by plain anchors, only those at a plain anchor's bar can match.
    const std::optional<qint64> bar = plainAnchorBar(anchor);
    // An order is of use only with a plain anchor, whose bar the search needs. Null means that the
    // whole list is walked.
    auto orderOf = [&](SceneMemo* m, const JsonArray& list) { return m && bar ? &itemOrderOf(*m, list) : nullptr; };
    auto candidates = [&](const SceneMemo::ItemOrder* order, const JsonArray& list) {
        return order ? itemsAtBar(*order, list, *bar) : std::pair<std::size_t, std::size_t>{0, list.size()};
    };
    bool any = false;
    for (auto [i, end] = candidates(orderOf(describedSceneMemo(state), *items), *items); i < end && !any; ++i)
        any = (*items)[i].is_object() && sameAnchor(field((*items)[i].get_object(), "anchor"));
    // Nothing stands at the anchor, the usual case for a marker at a new bar: the scene is neither
    // made writable nor noted as written.
    if (!any)
        return;
    SceneMemo* memo = nullptr;
    JsonObject& scene = ensureChartScene(state, memo);
    // Searched again in the state after ensureChartScene, so the pointer found before that call is
    // not relied on.
    JsonArray& list = const_cast<JsonArray&>(*findItems(state.value(QString::fromLatin1(kSceneKey))));
    SceneMemo::ItemOrder* order = orderOf(memo, list);
    const auto [first, end] = candidates(order, list);
    // Goes from the back: an erase moves only the items behind it, so the positions still to be
    // tested, and first, stay valid.
    for (std::size_t i = end; i-- > first;)
        if (list[i].is_object() && sameAnchor(field(list[i].get_object(), "anchor")))
            list.erase(list.begin() + std::ptrdiff_t(i));
    if (order)
        keepItemOrder(*order, list);
    // Written without the upsert: its readers learn of it here.
    std::pair<int, int> at{-1, -1};
    const JsonArray& layers = scene["layers"].get_array();
    // Checks that the node at a position really holds the list just changed, by comparing
    // addresses. A remembered position that no longer fits is thereby refused.
    auto holds = [&](std::size_t li, std::size_t ni) {
        if (li >= layers.size() || !layers[li].is_object())
            return false;
        const Json& nodes = field(layers[li].get_object(), "nodes");
        if (!nodes.is_array() || ni >= nodes.get_array().size() || !nodes.get_array()[ni].is_object())
            return false;
        const Json* items = nodes.get_array()[ni].get_object().if_contains("items");
        return items && items->is_array() && &items->get_array() == &list;
    };
    // The directory's position is tried first, as it saves the walk over the layers below.
    if (memo->directory.valid)
        if (const auto found = memo->directory.nodes.find(lid + '\n' + nid);
            found != memo->directory.nodes.end() && holds(std::size_t(found->second.first), std::size_t(found->second.second)))
            at = found->second;
    for (std::size_t li = 0; li < layers.size() && at.first < 0; ++li) {
        const Json& nodes = field(layers[li].get_object(), "nodes");
        if (nodes.is_array())
            for (std::size_t ni = 0; ni < nodes.get_array().size(); ++ni)
                if (const Json* items = nodes.get_array()[ni].get_object().if_contains("items");
                    items && items->is_array() && &items->get_array() == &list) {
                    at = {int(li), int(ni)};
                    break;
                }
    }
    // The position may still be (-1, -1) here if no node was found to hold the list.
    noteSceneNodeWritten(*memo, at.first, at.second);
}

// Builds an item in the given memory, so that it can be moved into a list of that memory without a
// copy. The anchor has to be the first member: plainItemBar and the collision search look there
// first, and placeChartTextShapeItem takes the first member as the anchor without checking its
// key.
JsonObject makeChartTextShapeItem(const boost::json::storage_ptr& storage, JsonObject anchor, const TextShapeItemFields& f)
{
    const auto text = [&](std::string_view t) { return Json(boost::json::string_view(t), storage); };
    // Each key once, in this order: appended without looking for it.
    JsonObject item(storage);
    // Counts the members exactly, the eight fixed ones and one for each optional one present, so
    // the object is not grown while it is filled. A marker with just an extrema placement and a
    // slot reserves 10. A new optional member needs its term here too.
    item.reserve(8 + std::size_t(!f.borderColor.empty()) + std::size_t(bool(f.borderWidth)) + std::size_t(f.scaleWithBar)
                 + std::size_t(!f.barBodyPlacement.empty()) + std::size_t(!f.barBodyHorizontalPlacement.empty())
                 + std::size_t(bool(f.barBodyOutsideFraction)) + std::size_t(!f.barExtremaPlacement.empty())
                 + std::size_t(f.rotationRadians != 0) + std::size_t(!f.replaceSlot.empty()));
    item.emplace("anchor", std::move(anchor));
    item.emplace("value", f.value);
    item.emplace("shape", text(f.shape));
    item.emplace("color", text(f.color));
    // A missing offset is written as null, so the first eight members are there in each item.
    // isSameChartTextShapeVisualItem reads the null as 0.
    item.emplace("yOffsetPx", f.yOffsetPx ? Json(*f.yOffsetPx) : Json());
    item.emplace("text", text(f.text));
    item.emplace("textColor", text(f.textColor));
    item.emplace("size", f.size);
    if (!f.borderColor.empty())
        item.emplace("borderColor", text(f.borderColor));
    if (f.borderWidth)
        item.emplace("borderWidth", *f.borderWidth);
    if (f.scaleWithBar)
        item.emplace("scaleWithBar", true);
    if (!f.barBodyPlacement.empty())
        item.emplace("barBodyPlacement", text(f.barBodyPlacement));
    if (!f.barBodyHorizontalPlacement.empty())
        item.emplace("barBodyHorizontalPlacement", text(f.barBodyHorizontalPlacement));
    if (f.barBodyOutsideFraction)
        item.emplace("barBodyOutsideFraction", *f.barBodyOutsideFraction);
    if (!f.barExtremaPlacement.empty())
        item.emplace("barExtremaPlacement", text(f.barExtremaPlacement));
    // No rotation is left out rather than written as 0; the comparison of items takes a missing
    // rotation for 0, so both forms match.
    if (f.rotationRadians != 0)
        item.emplace("rotationRadians", f.rotationRadians);
    if (!f.replaceSlot.empty())
        item.emplace("replaceSlot", text(f.replaceSlot));
    return item;
}

namespace {

// Appends an item at the end of its node's list and keeps the list's order.
void pushChartTextShapeItem(JsonArray& items, JsonObject item, std::optional<qint64> itemBar,
                            SceneMemo::ItemOrder* order)
{
    // Worked out before the push, while lastBar still tells of the old end. After a list ending at
    // bar 9, an item at 9 or 12 keeps the order and one at 5 ends it. Once ended, it stays so for
    // later pushes, since keepItemOrder makes the entry fit the list and no new walk is made.
    const bool rising = itemBar && (items.empty() || (order && *itemBar >= order->lastBar));
    items.push_back(std::move(item));
    if (order) {
        order->rising = order->rising && rising;
        keepItemOrder(*order, items);
    }
}

// Notes the node under its item's bar in the memo's directory.
void noteItemBarNode(SceneMemo* ordered, qint64 bar, std::pair<int, int> node)
{
    // Items without a bar and nodes without a known position, given as (-1, -1), are not noted,
    // nor is anything put into a directory that is no longer valid.
    if (ordered && ordered->directory.valid && bar >= 0 && node.first >= 0) {
        auto& at = ordered->directory.itemBars[bar];
        // Comparing with the last note is enough to stop a node that draws several items in a row
        // from filling the list. Other repeats are dropped by the reader.
        if (at.empty() || at.back() != node)
            at.push_back(node);
    }
}

} // namespace

// Puts an item into its node's list, in place of the item with the same slot, else of the one that
// looks the same, else at the end. The item must not be empty and must begin with its anchor. A
// replacement has the same anchor as the old item, so the list's order holds without being noted
// again.
void placeChartTextShapeItem(JsonArray& items, std::pair<int, int> node, JsonObject item, BlueprintRuntimeState& state)
{
    // Both matches need the same anchor: where the list rises by plain anchors, only the items at its bar.
    const std::optional<qint64> itemBar = plainAnchorBar(item.begin()->value());
    SceneMemo* ordered = describedSceneMemo(state);
    // A match may be among the items set aside, so those at the bar come back first. The restore
    // assigns to the list in place, which keeps the items reference valid.
    if (ordered && !ordered->setAside.empty())
        if (const Json& scene = state.value(sceneStateKey()); scene.is_object())
            restoreSetAsideTextItemsAt(const_cast<Json&>(scene).get_object(), *ordered,
                                       itemBar.value_or(std::numeric_limits<qint64>::max()));
    // Asked for after the restore, which may have changed this very list.
    SceneMemo::ItemOrder* order = ordered ? &itemOrderOf(*ordered, items) : nullptr;
    const auto [first, end] =
        order && itemBar ? itemsAtBar(*order, items, *itemBar) : std::pair<std::size_t, std::size_t>{0, items.size()};
    // An item moved into the common memory's list leaves it empty, one copied into other memory stays as it was.
    const qint64 itemBarAt = directoryItemBar(item);
    const bool movesOut = items.storage().get() == boost::json::storage_ptr().get();
    bool placed = false;
    // The slot goes before the look. Otherwise an item that happens to look like another part
    // could overwrite that part and leave its own old version standing.
    if (item.contains("replaceSlot"))
        for (std::size_t i = first; i < end; ++i)
            if (isSameChartTextShapeReplaceSlot(items[i].get_object(), item)) {
                items[i] = std::move(item);
                placed = true;
                break;
            }
    if (!placed)
        for (std::size_t i = first; i < end; ++i)
            if (isSameChartTextShapeVisualItem(items[i].get_object(), item)) {
                items[i] = std::move(item);
                placed = true;
                break;
            }
    const qint64 bar = placed && movesOut ? directoryItemBar(JsonObject()) : itemBarAt;
    if (!placed)
        pushChartTextShapeItem(items, std::move(item), itemBar, order);
    noteItemBarNode(ordered, bar, node);
}

// Appends without searching for an item to replace and without bringing back items set aside, so
// it costs little on long lists. An item equal to a standing one is then drawn twice, which makes
// it fit for items known to be new.
void appendDistinctChartTextShapeItem(JsonArray& items, std::pair<int, int> node, JsonObject item, SceneMemo* ordered)
{
    const std::optional<qint64> itemBar = plainAnchorBar(item.begin()->value());
    SceneMemo::ItemOrder* order = ordered ? &itemOrderOf(*ordered, items) : nullptr;
    const qint64 bar = directoryItemBar(item);
    pushChartTextShapeItem(items, std::move(item), itemBar, order);
    noteItemBarNode(ordered, bar, node);
}

// Draws one marker for a node: settles its anchor and offset, finds the node in the scene and
// places the item there. The offset is worked out before the item goes in, so the marker does not
// collide with itself.
JsonObject appendChartTextShapeItem(const QString& color, const QString& layerId, const QString& layerLabel,
                                    const BlueprintNodeInstance& node, qint64 nowMs, BlueprintRuntimeState& state,
                                    double size, double value, const QString& shape, const QString& text,
                                    const QString& textColor, const TextShapeItemOptions& o)
{
    if (sideEffectsSuppressed(state))
        return chartEventPassthrough();
    const QString pane = resolveChartPane(param(node, "pane"));
    JsonObject anchor =
        o.anchorOverride ? *o.anchorOverride
                         : chartAnchorForBarsAgo(std::abs(paramInt(node, "barsAgo", 0)), nowMs, state);
    // With stacking off, the given offset is kept as it is, and a missing one stays missing and
    // becomes null in the item. With stacking on, a missing offset is treated as 0 and the item
    // gets a number.
    std::optional<double> offset = o.yOffsetPx;
    if (!o.disableStackYOffset)
        offset = resolveTextShapeStackYOffset(anchor, o.barExtremaPlacement, pane, state, o.yOffsetPx.value_or(0),
                                              estimateChartShapeHalfExtentPx(shape, size), value);
    JsonObject& n = textShapeNode(layerId, layerLabel, node, utf8(pane), state);
    JsonArray& items = sceneList(n, "items");
    // Blank texts of the optional keys leave them out; the extrema placement and the slot go in trimmed.
    const auto present = [](const QString& t) { return t.trimmed().isEmpty() ? std::string() : utf8(t); };
    // The converted texts stay in locals of this function, which live until the item has been
    // built from f.
    const std::string shapeText = utf8(shape), colorText = utf8(color), itemText = utf8(text),
                      textColorText = utf8(textColor), border = present(o.borderColor),
                      body = present(o.barBodyPlacement), horizontal = present(o.barBodyHorizontalPlacement),
                      extrema = present(o.barExtremaPlacement.trimmed()), slot = present(o.replaceSlot.trimmed());
    TextShapeItemFields f;
    f.value = value;
    f.shape = shapeText;
    f.color = colorText;
    f.yOffsetPx = offset;
    f.text = itemText;
    f.textColor = textColorText;
    f.size = size;
    f.borderColor = border;
    f.borderWidth = o.borderWidth;
    f.scaleWithBar = o.scaleWithBar;
    f.barBodyPlacement = body;
    f.barBodyHorizontalPlacement = horizontal;
    f.barBodyOutsideFraction = o.barBodyOutsideFraction;
    f.barExtremaPlacement = extrema;
    f.rotationRadians = o.rotationRadians.value_or(0);
    f.replaceSlot = slot;
    // Made in the list's memory, so it is moved in rather than copied.
    JsonObject item = makeChartTextShapeItem(items.storage(), std::move(anchor), f);
    // The upsert above left the node's position in the directory of the state's own scene.
    const SceneMemo* memo = describedSceneMemo(state);
    // lastUpsert is read before another node is upserted, so it still names this node. Without a
    // memo the position is (-1, -1), which noteItemBarNode passes over.
    placeChartTextShapeItem(items, memo ? memo->directory.lastUpsert : std::pair<int, int>{-1, -1}, std::move(item),
                            state);
    return chartEventPassthrough(std::nullopt, true);
}

// ---- display texts ----

QString normalizeChartMarkerLocation(const Json& v, const QString& fallback)
{
    // Case and blanks are dropped before the names are compared, so "Above Bar" becomes
    // "abovebar".
    QString t = resolveChartEnumText(v, fallback).toLower();
    // ASCII text drops its blanks in place; any other text goes through the pattern.
    bool ascii = true;
    for (QChar c : std::as_const(t))
        ascii = ascii && c.unicode() < 0x80;
    if (ascii)
        t.removeIf([](QChar c) { return c == u' ' || (c.unicode() >= 0x09 && c.unicode() <= 0x0d); });
    else
        t.remove(QRegularExpression(QStringLiteral("\\s+")));
    if (t == u"top" || t == u"up" || t == u"above" || t == u"abovebar" || t == u"upper")
        return QStringLiteral("abovebar");
    if (t == u"bottom" || t == u"down" || t == u"below" || t == u"belowbar" || t == u"lower")
        return QStringLiteral("belowbar");
    if (t == u"absolute" || t == u"value" || t == u"price")
        return QStringLiteral("absolute");
    // An unknown name is handed back as it is. resolveChartMarkerPlacement then treats it like a
    // place relative to the bar and takes the high.
    return t;
}

// Gives 12.34 for 12.340000 and 100 for 100.000000. sixDecimalsUtf8 below has to write the same
// text for the numbers it handles, so a change here needs one there.
QString formatCompactNumber(double v)
{
    // Non-finite numbers and those of 1e21 or more are left to the JSON text, as fixed notation
    // has nothing useful or far too many digits for them.
    if (!std::isfinite(v) || std::abs(v) >= 1e21)
        return textOf(Json(v));
    // Six decimals, trailing zeros and a bare point dropped.
    QString t = QString::number(v, 'f', 6);
    if (!t.contains(u'.'))
        return t;
    // The loop stops at the point at the latest, so the zeros of a whole part like 100 are not
    // eaten.
    qsizetype end = t.size();
    while (end > 0 && t[end - 1] == u'0')
        --end;
    if (end < t.size() && end > 0 && t[end - 1] == u'.')
        --end;
    t.truncate(end);
    return t;
}

namespace {

// Goes one step from a container towards the value to show, and returns the address of v itself
// when there is no further step. The callers use that as their sign to stop. For {"value":
// {"latest": 7}} it takes two calls to reach 7.
const Json* displayScalar(const Json& v)
{
    if (v.is_array()) {
        const JsonArray& a = v.get_array();
        return a.empty() ? &v : &a.back();
    }
    if (v.is_object()) {
        const JsonObject& o = v.get_object();
        if (o.size() == 1 && o.begin()->key() == "value")  // a number's map: its value, looked up first below
            return &o.begin()->value();
        // The single-value names win over the lists, and the first one present is taken even if it
        // holds null. The lists below count only when they have an element, whose last one is the
        // newest.
        for (const char* k : {"value", "latest", "result", "signal"})
            if (const Json* x = o.if_contains(k))
                return x;
        for (const char* k : {"series", "close", "items", "open", "high", "low"})
            if (const Json* x = o.if_contains(k); x && x->is_array() && !x->get_array().empty())
                return &x->get_array().back();
        if (const Json* x = o.if_contains("ohlcv"); x && x->is_object())
            if (const Json* c = x->get_object().if_contains("close"); c && c->is_array() && !c->get_array().empty())
                return &c->get_array().back();
        return &v;
    }
    return &v;
}

} // namespace

QString chartDisplayText(const Json& v)
{
    // Nothing to show is written as two dashes. chartDisplayTextOrNull makes the same test and
    // gives null instead, for callers with a text of their own to fall back on.
    if (v.is_null() || (v.is_string() && textOf(v).trimmed().isEmpty()))
        return QStringLiteral("--");
    const Json* s = displayScalar(v);
    if (s != &v)
        return chartDisplayText(*s);
    if (v.is_string())
        return textOf(v).trimmed();
    if (v.is_number())
        return formatCompactNumber(toDouble(v));
    if (v.is_bool())
        return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    // A container gets here only if displayScalar found no step into it: an empty array, or an
    // object with none of the known names.
    if (v.is_object() || v.is_array())
        return QStringLiteral("--");
    return textOf(v);
}

namespace {

// formatCompactNumber(d) in UTF-8, worked out exactly from the double's bits: d = m * 2^-k, so its six-decimal
// rounding is (m * 10^6) >> k with the bits shifted out telling which way it rounds. Written at the end of
// `buffer`, it gives the text's start; null where that text is left to formatCompactNumber: a value that stands
// exactly half-way, one below 1e-6 (which may lose its sign) and one of 1e12 or more (its millionths would not
// fit in 64 bits).
const char* sixDecimalsUtf8(double d, char (&buffer)[48])
{
    const double a = std::abs(d);
    // The test is written so that NaN fails it too and is left to the slow way, as are both
    // infinities.
    if (!(a >= 1e-6 && a < 1e12))
        return nullptr;
    int exponent = 0;
    const double fraction = std::frexp(a, &exponent);  // a = fraction * 2^exponent, fraction in [0.5, 1)
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));  // exact: a = mantissa * 2^(exponent - 53)
    // For 2.5, frexp gives 0.625 and exponent 2, so the shift is 51, and the mantissa times
    // 1000000 shifted by 51 is 2500000 millionths. The ends of the accepted range give shifts of
    // 72 and 13.
    const int shift = 53 - exponent;  // in [13, 73)
    // A mantissa of 53 bits times 1000000 takes up to 73 bits, more than a 64-bit number holds.
    // After the shift the millionths stay near 1e18 at most and fit.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 1000000u;
    std::uint64_t units = static_cast<std::uint64_t>(scaled >> shift);
    const unsigned __int128 rest = scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest == half)
        return nullptr;
    // Rounding up may carry into the whole part: 0.9999999 becomes 1000000 millionths and is
    // written as 1. Hence the number is split into whole part and decimals only after this.
    if (rest > half)
        ++units;
    // The digits come out last one first, so the text is filled in from the buffer's end. It has
    // no closing zero; the caller takes the length from the distance to that end. The longest
    // text, a sign, 13 digits, a point and 6 decimals, is 21 characters.
    char* end = buffer + sizeof buffer;
    char* p = end;
    std::uint64_t whole = units / 1000000u;
    std::uint32_t decimals = static_cast<std::uint32_t>(units % 1000000u);
    // The decimals without their trailing zeros, then the whole part.
    int places = 6;
    // For 1.05 the decimals are 050000: four zeros go, leaving 5 with two places. The next loop
    // runs by places and not by digits left, so it writes the 0 before the 5 as well.
    while (places > 0 && decimals % 10 == 0) {
        decimals /= 10;
        --places;
    }
    for (int i = 0; i < places; ++i) {
        *--p = char('0' + decimals % 10);
        decimals /= 10;
    }
    if (places > 0)
        *--p = '.';
    // Runs at least once, so a value below 1 gets its leading 0.
    do {
        *--p = char('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    if (std::signbit(d))
        *--p = '-';
    return p;
}

} // namespace

// Follows displayScalar to the end without building text. The result is v itself or a part of it,
// so v has to outlive the reference.
const Json& chartDisplayScalar(const Json& v)
{
    const Json* s = &v;
    while (s->is_object() || s->is_array()) {  // any other value is its own scalar
        const Json* next = displayScalar(*s);
        if (next == s)
            break;
        s = next;
    }
    return *s;
}

std::string chartDisplayScalarTextUtf8(const Json& scalar)
{
    std::string text;
    chartDisplayScalarTextUtf8(scalar, text);
    return text;
}

// Replaces what text held, so a caller can reuse one string for many values. The scalar should
// come from chartDisplayScalar; a container still gets its right text, by way of chartDisplayText.
void chartDisplayScalarTextUtf8(const Json& scalar, std::string& text)
{
    if (scalar.is_number()) {
        char buffer[48];
        if (const char* six = sixDecimalsUtf8(toDouble(scalar), buffer)) {
            text.assign(six, std::size_t(buffer + sizeof buffer - six));
            return;
        }
    }
    text = chartDisplayText(scalar).toStdString();
}

std::string chartDisplayTextUtf8(const Json& v)
{
    return chartDisplayScalarTextUtf8(chartDisplayScalar(v));
}

std::optional<QString> chartDisplayTextOrNull(const Json& v)
{
    // Null for a missing or blank value lets the caller try its next source. A value that is there
    // but has nothing to show, such as an empty array, still gives the two dashes.
    if (v.is_null() || (v.is_string() && textOf(v).trimmed().isEmpty()))
        return std::nullopt;
    return chartDisplayText(v);
}

// Joins "Price" and "12.5" to "Price 12.5". If one part is blank the other stands alone, with no
// separating blank.
QString composeChartTextLabel(const QString& fallback, const QString& numberText)
{
    const QString f = fallback.trimmed();
    const QString n = numberText.trimmed();
    if (f.isEmpty())
        return n;
    if (n.isEmpty())
        return f;
    return f + u' ' + n;
}

// ---- shape styles ----

ChartShapeStyle resolveChartShapeStyleInput(const QString& defaultColor, const QString& defaultShape,
                                            const std::optional<QString>& defaultTextColor, const Json& in,
                                            double defaultSize)
{
    // Starts from the defaults, which the input then overrides: an object member by member, a text
    // as the name of the shape alone. Other inputs leave the defaults as they are.
    ChartShapeStyle s{defaultColor, defaultShape, defaultSize, defaultTextColor};
    if (in.is_object()) {
        const JsonObject& o = in.get_object();
        s.color = resolveChartColorText(field(o, "color"), defaultColor);
        s.shape = resolveChartColorText(field(o, "shape"), defaultShape);
        s.size = toDouble(field(o, "size"), defaultSize);
        if (const QString t = textOf(field(o, "textColor")).trimmed(); !t.isEmpty())
            s.textColor = t;
    } else if (in.is_string() && !textOf(in).trimmed().isEmpty()) {
        s.shape = textOf(in).trimmed();
    }
    return s;
}

std::vector<ChartShapeStyle> resolveChartShapeStylesInput(const QString& defaultColor, const Json& in,
                                                          double defaultSize,
                                                          const std::optional<QString>& fallbackTextColor)
{
    // The result holds at least one style, and evaluateChartPlotCharShared takes its front without
    // a test. An empty array falls through to the second push, where it is neither object nor text
    // and so yields the defaults.
    std::vector<ChartShapeStyle> out;
    const QString shape = QStringLiteral("close_sharp");
    if (in.is_array())
        for (const Json& e : in.get_array())
            out.push_back(resolveChartShapeStyleInput(defaultColor, shape, fallbackTextColor, e, defaultSize));
    if (out.empty())
        out.push_back(resolveChartShapeStyleInput(defaultColor, shape, fallbackTextColor, in, defaultSize));
    return out;
}

JsonObject buildChartShapeStyleOutput(const QString& color, const QString& shape, const std::optional<QString>& textColor,
                                      double size)
{
    JsonObject o;
    o["kind"] = "chartShapeStyle";
    o["shape"] = jstr(shape);
    o["color"] = jstr(color);
    o["size"] = size;
    // A blank text colour is left out, so that a reader of the style applies its own default, as
    // resolveChartShapeStyleInput does for a blank one.
    if (textColor && !textColor->trimmed().isEmpty())
        o["textColor"] = jstr(*textColor);
    return o;
}

// ---- placement ----

namespace {

// Closes, highs and lows from either source, a backtest's bundle or the live candles, behind the
// same accessors. The bundle is shared and not copied; the vectors are filled for live candles
// only.
struct BarSeries
{
    std::vector<double> close, high, low;  // live candles
    std::shared_ptr<const BacktestOhlcvBundle> bundle;
    qint64 visible = -1;  // last visible bar of the bundle
    bool backtest = false;

    // In a backtest, bars after the visible one do not count: with the last visible bar at 41
    // there are 42 closes, however long the bundle is. This keeps a marker from taking a price the
    // run has not reached.
    qint64 closeCount() const { return backtest ? visible + 1 : qint64(close.size()); }
    // The index is not checked, so it has to lie in [0, closeCount()).
    double closeAt(qint64 i) const { return backtest ? bundle->close[std::size_t(i)] : close[std::size_t(i)]; }
    double highAt(qint64 i) const
    {
        // A bundle without highs answers with the close. Live highs shorter than the closes give
        // NaN instead, which the caller then replaces by the close.
        if (backtest)
            return bundle->high.empty() ? closeAt(i) : bundle->high[std::size_t(i)];
        return i < qint64(high.size()) ? high[std::size_t(i)] : std::nan("");
    }
    double lowAt(qint64 i) const
    {
        if (backtest)
            return bundle->low.empty() ? closeAt(i) : bundle->low[std::size_t(i)];
        return i < qint64(low.size()) ? low[std::size_t(i)] : std::nan("");
    }
};

} // namespace

// Works out the time and price a marker goes to. A backtest's timeline is used when there is one,
// live candles otherwise. Null is returned when a place relative to the bar is asked for and there
// is no bar to refer to.
std::optional<ChartMarkerPlacement> resolveChartMarkerPlacement(const QString& location, qint64 nowMs, qint64 offset,
                                                                BlueprintRuntimeState& state, const Json& valueInput,
                                                                bool valueConnected, double valueParam,
                                                                double priceOffset)
{
    const QString symbol = resolveChartPrimarySymbolCached(state);
    BarSeries bars;
    bool haveTimes = false;
    bool backtestTimes = false;
    if (!symbol.isEmpty()) {
        const IntSeries times = backtestTimeline(state, symbol);
        if (!times->empty()) {
            haveTimes = backtestTimes = true;
            bars.bundle = resolveBacktestOhlcvBundle(state, symbol, Json());
            // Held within the timeline as well, because the bundle and the timeline are fetched
            // separately. -1 means that no bar is visible yet, and the count below becomes 0.
            bars.visible = std::min<qint64>(resolveBacktestBundleVisibleIndex(*bars.bundle, state, symbol, Json()),
                                            qint64(times->size()) - 1);
            bars.backtest = bars.visible >= 0 && !bars.bundle->close.empty();
        } else if (!resolveChartLiveTimeline(symbol, state).empty()) {
            haveTimes = true;
            bars.close = resolveChartLiveOhlcvSeries(QStringLiteral("close"), symbol, state);
            bars.high = resolveChartLiveOhlcvSeries(QStringLiteral("high"), symbol, state);
            bars.low = resolveChartLiveOhlcvSeries(QStringLiteral("low"), symbol, state);
        }
    }
    const qint64 count = haveTimes ? bars.closeCount() : 0;
    const bool isAbsolute = location == u"absolute";
    // An absolute marker can do without bars, as its price comes from the value input or the
    // parameter.
    if (count <= 0 && !isAbsolute)
        return std::nullopt;
    qint64 index = count - 1;
    if (backtestTimes)
        index = toInt(state.value(QStringLiteral("backtest.index")), count - 1);
    // Brings the backtest's index into the known bars: with 42 bars an index of 50 becomes 41. The
    // inner max keeps the upper end at 0 when an absolute marker has no bars, since clamp needs
    // its bounds in order.
    index = std::clamp<qint64>(index, 0, std::max<qint64>(count - 1, 0));

    double price;
    if (isAbsolute) {
        price = valueConnected ? resolveIndexedNumericValue(valueInput, index, std::nan("")) : valueParam;
    } else {
        price = location == u"belowbar" ? bars.lowAt(index) : bars.highAt(index);
        if (!std::isfinite(price))
            price = bars.closeAt(index);
    }
    // Second fallback, for an absolute value that is missing or not finite, or for a bar without a
    // usable close: the close at the index, or the parameter when there are no bars.
    if (!std::isfinite(price))
        price = count > 0 ? bars.closeAt(index) : valueParam;
    ChartMarkerPlacement p;
    p.absolute = isAbsolute;
    // The sign is turned: a positive offset moves the marker to later bars, while bars ago count
    // backwards.
    p.timeMs = resolveChartTimestampForBarsAgo(-offset, nowMs, state);
    p.price = price + priceOffset;
    return p;
}

namespace {

// resolveChartSeriesIndexForTimestamp on a timeline: by halving when its times rise (known for the last one seen).
qint64 timelineIndexForTimestamp(qint64 timestampMs, const IntSeries& times)
{
    // The weak pointer remembers the timeline without keeping it alive. Once it is freed, lock()
    // gives null, so a new timeline at the same address is not taken for the old one. Each thread
    // has its own pair and needs no lock.
    thread_local std::weak_ptr<const std::vector<qint64>> seen;
    thread_local bool rising = false;
    if (seen.lock() != times) {
        // Looks for a time not smaller than its successor, so equal neighbours also count as not
        // rising. The walk over the timeline is made once, as long as the same one is asked about.
        rising = std::adjacent_find(times->begin(), times->end(), std::greater_equal<qint64>()) == times->end();
        seen = times;
    }
    if (!rising || times->empty())
        return resolveChartSeriesIndexForTimestamp(timestampMs, *times);
    const std::vector<qint64>& t = *times;
    const auto at = std::lower_bound(t.begin(), t.end(), timestampMs);
    const qint64 i = qint64(at - t.begin());
    // For times 100, 200, 300: 260 gives index 2, as 40 is less than 60; 250 is a tie and gives 1;
    // 50 gives 0 and 999 gives 2.
    if (at != t.end() && *at == timestampMs)
        return i;
    if (i == 0)
        return 0;
    if (i == qint64(t.size()))
        return i - 1;
    // The nearer of the two around it; the earlier on a tie.
    const qint64 before = timestampMs - t[std::size_t(i - 1)], after = t[std::size_t(i)] - timestampMs;
    return after < before ? i : i - 1;
}

} // namespace

ChartMarkerPlacement resolveChartMarkerPlacementAtTimestamp(qint64 timeMs, const QString& location,
                                                            BlueprintRuntimeState& state, double price)
{
    const qint64 time = std::max<qint64>(timeMs, 0);
    // An absolute marker keeps the time and price it was given and is not moved to a bar.
    if (location == u"absolute")
        return {true, time, price};
    const QString symbol = resolveChartPrimarySymbolCached(state);
    const IntSeries times = symbol.isEmpty() ? IntSeries() : backtestTimeline(state, symbol);
    if (!times || times->empty())
        return {false, time, price};
    // The marker snaps to the nearest bar, and the bar's own time is returned in place of the one
    // asked for. Markers at slightly different times then share an anchor and can be stacked.
    const qint64 i = timelineIndexForTimestamp(time, times);
    const auto bundle = resolveBacktestOhlcvBundle(state, symbol, Json());
    auto at = [&](const std::vector<double>& v) {
        return i < qint64(v.size()) ? v[std::size_t(i)] : std::nan("");
    };
    // The high or low comes first, then the close, then the price given. A series shorter than the
    // timeline gives NaN here and so moves on to the next choice.
    double p = location == u"belowbar" ? at(bundle->low) : at(bundle->high);
    if (!std::isfinite(p))
        p = at(bundle->close);
    if (!std::isfinite(p))
        p = price;
    return {false, (*times)[std::size_t(i)], p};
}

// ---- marker nodes ----

JsonObject evaluateChartText(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                             BlueprintRuntimeState& state)
{
    const Json& value = input(inputs, "value");
    const bool usable = isInputPortConnected(inputs, "value") && hasUsableInputValue(value);
    const QString label =
        composeChartTextLabel(textOf(param(node, "textFallback")), usable ? formatCompactNumber(toDouble(value)) : QString());
    JsonObject out;
    // Without a usable number nothing is drawn, but the label, then the fallback text alone, still
    // goes to the output.
    if (usable) {
        const QString color = resolveChartColorText(param(node, "color"), QStringLiteral("#FFFFFFFF"));
        // The removal has to come before the append, whose stacking would otherwise find the
        // node's old marker in the way and push the new one further out at each redraw.
        if (!sideEffectsSuppressed(state))
            // Written again at the same bar, the node's marker replaces its earlier one.
            removeChartTextShapeItemsAt(QStringLiteral("texts"), node.id(),
                                        chartAnchorForBarsAgo(std::abs(paramInt(node, "barsAgo", 0)), nowMs, state),
                                        state);
        out = appendChartTextShapeItem(color, QStringLiteral("texts"), QStringLiteral("Text"), node, nowMs, state,
                                       paramNumber(node, "size", 12), toDouble(value), QStringLiteral("text"), label,
                                       color);
    }
    out["text"] = jstr(label);
    return out;
}

namespace {

// A connected series decides before a connected condition. With neither connected the shape is
// drawn each time the node runs.
bool chartShapeCondition(const JsonObject& inputs, const BlueprintRuntimeState& state)
{
    // A condition given as a flag needs no bar index.
    const auto at = [&](const Json& v) {
        return v.is_bool() ? v.get_bool()
                           : resolveChartBooleanInputAtIndex(v, toInt(state.value(QStringLiteral("backtest.index")), 0));
    };
    if (isInputPortConnected(inputs, "series"))
        return at(input(inputs, "series"));
    if (isInputPortConnected(inputs, "condition"))
        return at(input(inputs, "condition"));
    return true;
}

JsonObject drawChartShape(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                          BlueprintRuntimeState& state, bool condition)
{
    const QString location = normalizeChartMarkerLocation(param(node, "location"), QStringLiteral("absolute"));
    // The direction the parts are laid out in: -1 upwards from the bar's high, 1 downwards from
    // its low, 0 around the price itself.
    const double t = location == u"abovebar" ? -1 : location == u"belowbar" ? 1 : 0;

    const QString color = resolveChartColorText(param(node, "color"), QStringLiteral("#FF38BDF8"));
    const QString shape = resolveChartEnumText(param(node, "shape"), QStringLiteral("close_sharp"));
    const QString textColor = resolveChartColorText(param(node, "textColor"), QStringLiteral("#FFFFFFFF"));
    const double size = paramNumber(node, "size", 12);
    const JsonObject styleMap = buildChartShapeStyleOutput(color, shape, textColor, size);
    // Each way out goes through this, so the output carries the style even when nothing was drawn,
    // and a node connected to it can still read the shape.
    auto withShape = [&](JsonObject out) {
        out["shape"] = styleMap;
        return out;
    };
    if (!condition)
        return withShape(messagePassthrough("blueprint_runtime_chart_shapes_condition_false"));

    const bool valueConnected = isInputPortConnected(inputs, "value");
    const auto placement = resolveChartMarkerPlacement(location, nowMs, paramInt(node, "offset", 0), state,
                                                       input(inputs, "value"), valueConnected,
                                                       paramNumber(node, "value", 0), 0);
    if (!placement)
        return withShape(messagePassthrough("blueprint_runtime_chart_shapes_missing_close_series"));

    std::optional<QString> label = chartDisplayTextOrNull(input(inputs, "text"));
    if (!label)
        label = chartDisplayTextOrNull(param(node, "text"));
    const bool showText = label && !label->trimmed().isEmpty();
    const bool showValue = valueConnected;
    const double textSize = paramNumber(node, "textSize", 12);
    const double valueSize = paramNumber(node, "valueSize", 12);
    const double u = estimateChartShapeHalfExtentPx(shape, size);
    const double v = std::max(4.0, textSize / 2);
    const double w = std::max(4.0, valueSize / 2);
    double shapeOffset = 0;
    double textOffset = 14;
    double valueOffset = showText ? 28 : 14;
    // Lays shape, text and value out from the bar outwards, 4 px from it and 5 px apart. A sharp
    // shape, text and value of size 12 have half extents 10.8, 6 and 6, so the centres lie at
    // 14.8, 14.8 + 10.8 + 5 + 6 = 36.6 and 36.6 + 6 + 5 + 6 = 53.6. Without a text the value moves
    // up to 36.6.
    if (t != 0) {
        const double shapeCentre = 4 + u;
        const double textCentre = shapeCentre + u + 5 + v;
        const double valueCentre = (showText ? textCentre : shapeCentre) + (showText ? v : u) + 5 + w;
        shapeOffset = shapeCentre * t;
        textOffset = textCentre * t;
        valueOffset = valueCentre * t;
    }
    const QString extrema = location == u"abovebar" ? QStringLiteral("above")
                            : location == u"belowbar" ? QStringLiteral("below")
                                                      : QString();
    const JsonObject anchor = chartAnchorForTimestamp(placement->timeMs);
    std::vector<StackExtent> group{{u, shapeOffset}};
    if (showText)
        group.push_back({v, textOffset});
    if (showValue)
        group.push_back({w, valueOffset});
    const QString pane = resolveChartPane(param(node, "pane"));
    // Worked out once, before the first part is drawn, so that the parts do not push one another.
    // The node's own id is excluded, as its earlier parts at this bar are replaced through their
    // slots.
    const double shift = resolveTextShapeStackGroupDelta(anchor, extrema, t == 0 ? 1 : t, group, node.id(), pane,
                                                         placement->price, state);

    // The shift already makes room for the whole group, so stacking part by part is switched off.
    // The slot lets a redraw at the same bar replace that part in place, without a removal first.
    auto options = [&](double offset, const char* slot) {
        TextShapeItemOptions o;
        o.anchorOverride = anchor;
        o.yOffsetPx = offset + shift;
        o.disableStackYOffset = true;
        o.replaceSlot = QString::fromLatin1(slot);
        o.barExtremaPlacement = extrema;
        return o;
    };
    JsonObject out = appendChartTextShapeItem(color, QStringLiteral("shapes"), QStringLiteral("Shapes"), node, nowMs,
                                              state, size, placement->price, shape, QString(), textColor,
                                              options(shapeOffset, "shape"));
    if (showText)
        appendChartTextShapeItem(textColor, QStringLiteral("shapes"), QStringLiteral("Shapes"), node, nowMs, state,
                                 textSize, placement->price, QStringLiteral("text"), *label, textColor,
                                 options(textOffset, "text"));
    if (showValue) {
        const QString valueColor = resolveChartColorText(param(node, "valueColor"), QStringLiteral("#FFFFFFFF"));
        appendChartTextShapeItem(valueColor, QStringLiteral("shapes"), QStringLiteral("Shapes"), node, nowMs, state,
                                 valueSize, placement->price, QStringLiteral("text"),
                                 formatCompactNumber(placement->price), valueColor, options(valueOffset, "value"));
    }
    return withShape(std::move(out));
}

// A shape node's output on a false condition, made once for its params and the message's language.
struct QuietShape
{
    BlueprintNodeInstance node;  // holds the params read, so their address names them
    std::shared_ptr<const JsonObject> message, out;
};

// The output of a shape whose condition is false. That path of drawChartShape returns before it
// reads prices or touches the scene, so its result depends on the node's parameters and the
// message alone and can be kept and shared.
std::shared_ptr<const JsonObject> quietChartShape(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                  qint64 nowMs, BlueprintRuntimeState& state)
{
    static const QString key = QStringLiteral("#chart.quietShapes");
    std::shared_ptr<const JsonObject> message = sharedMessagePassthrough("blueprint_runtime_chart_shapes_condition_false");
    const auto make = [&](const BlueprintNodeInstance& n) {
        auto q = std::make_shared<QuietShape>();
        q->node = n;
        q->message = message;
        q->out = std::make_shared<const JsonObject>(drawChartShape(inputs, n, nowMs, state, false));
        return q;
    };
    // A kept output is accepted only if it was made with the very message object in use now. When
    // the shared message is another object, the output is made anew.
    return keptParams<QuietShape>(node, state, key, make, [&](const QuietShape& q) { return q.message == message; })
        ->out;
}

} // namespace

JsonObject evaluateChartShape(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                              BlueprintRuntimeState& state)
{
    return drawChartShape(inputs, node, nowMs, state, chartShapeCondition(inputs, state));
}

std::shared_ptr<const JsonObject> evaluateChartShapeShared(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                           qint64 nowMs, BlueprintRuntimeState& state)
{
    // A false condition hands out the kept object, while a drawn shape gets a new one, as its
    // output is made afresh by the drawing.
    if (!chartShapeCondition(inputs, state))
        return quietChartShape(inputs, node, nowMs, state);
    return std::make_shared<const JsonObject>(drawChartShape(inputs, node, nowMs, state, true));
}

std::shared_ptr<const JsonObject> evaluateChartPlotCharShared(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                             qint64 nowMs, BlueprintRuntimeState& state)
{
    // A condition given as a flag needs no bar index.
    const Json& series = input(inputs, "series");
    if (!(series.is_bool() ? series.get_bool()
                           : resolveChartBooleanInputAtIndex(series, toInt(state.value(QStringLiteral("backtest.index")), 0))))
        return sharedMessagePassthrough("blueprint_runtime_chart_plot_char_condition_false");
    if (!isInputPortConnected(inputs, "shape"))
        return sharedMessagePassthrough("blueprint_runtime_chart_plot_char_missing_shape");
    const QString location = normalizeChartMarkerLocation(param(node, "location"), QStringLiteral("abovebar"));
    const bool barRelative = location == u"abovebar" || location == u"belowbar";
    double b = paramNumber(node, "yOffset", barRelative ? 20 : 0);
    // An offset of 0 set by hand counts as not set next to a bar, where it would put the marker
    // onto the candle. An absolute marker keeps its 0.
    if (barRelative && b == 0)
        b = 20;
    const double c = location == u"abovebar" ? -b : location == u"belowbar" ? b : 0;
    // NaN stands for no parameter. resolveChartMarkerPlacement then falls back on the close when
    // there are bars, instead of drawing at price 0.
    const double valueParam = hasParam(node, "value") ? paramNumber(node, "value", std::nan("")) : std::nan("");
    // For an absolute marker yOffset is an amount of price and is added here. Next to a bar it is
    // a distance in pixels, held in c, and the price offset is 0.
    const auto placement =
        resolveChartMarkerPlacement(location, nowMs, paramInt(node, "offset", 0), state, input(inputs, "value"),
                                    isInputPortConnected(inputs, "value"), valueParam, location == u"absolute" ? b : 0);
    if (!placement)
        return sharedMessagePassthrough("blueprint_runtime_chart_plot_char_missing_close_series");

    const QString defaultColor = resolveChartColorText(param(node, "color"), QStringLiteral("#FF67E8F9"));
    const std::vector<ChartShapeStyle> styles =
        resolveChartShapeStylesInput(defaultColor, input(inputs, "shape"), paramNumber(node, "size", 12));
    std::optional<QString> text = chartDisplayTextOrNull(input(inputs, "text"));
    if (!text)
        text = resolveOptionalText(param(node, "char"));

    std::optional<double> shapeOffset;
    double textOffset = 0;
    // With a text, shape and text are spread 10 px to either side of the wanted place, the text
    // further from the bar. Above the bar with an offset of 20, the shape asks for -10 and the
    // text for -30. Without a text the shape takes -20 itself.
    if (text) {
        shapeOffset = location == u"abovebar" ? c + 10 : location == u"belowbar" ? c - 10 : 0;
        textOffset = location == u"abovebar" ? c - 10 : location == u"belowbar" ? c + 10 : -10;
    } else if (barRelative) {
        shapeOffset = c;
    }
    const JsonObject anchor = chartAnchorForTimestamp(placement->timeMs);
    if (!sideEffectsSuppressed(state))
        // Written again at the same bar, the node's markers replace its earlier ones.
        removeChartTextShapeItemsAt(QStringLiteral("plots"), node.id(), anchor, state);
    TextShapeItemOptions o;
    o.anchorOverride = anchor;
    // A style whose shape is "text" draws no symbol of its own; it can still give the text below
    // its colour and size.
    for (const ChartShapeStyle& s : styles) {
        if (s.shape == u"text")
            continue;
        o.yOffsetPx = shapeOffset;
        appendChartTextShapeItem(s.color, QStringLiteral("plots"), QStringLiteral("PlotChar"), node, nowMs, state, s.size,
                                 placement->price, s.shape, QString(), s.textColor.value_or(QStringLiteral("#FFFFFFFF")),
                                 o);
    }
    if (text) {
        // The text takes the look of the first style that draws a symbol, or of the first style if
        // all are texts.
        const ChartShapeStyle* first = &styles.front();
        for (const ChartShapeStyle& s : styles)
            if (s.shape != u"text") {
                first = &s;
                break;
            }
        const QString textColor = first->textColor ? *first->textColor
                                  : first->shape == u"text" ? first->color
                                                             : QStringLiteral("#FFFFFFFF");
        o.yOffsetPx = textOffset;
        appendChartTextShapeItem(first->color, QStringLiteral("plots"), QStringLiteral("PlotChar"), node, nowMs, state,
                                 first->size, placement->price, QStringLiteral("text"), *text, textColor, o);
    }
    return sharedDrawnPassthrough();
}

JsonObject evaluateChartPlotChar(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                                 BlueprintRuntimeState& state)
{
    return *evaluateChartPlotCharShared(inputs, node, nowMs, state);
}

} // namespace morvi::chart_outputs

// ---- items set aside ----

namespace morvi::chart_outputs {

namespace {

// A list's head is set aside once this many of its items can go at once.
constexpr std::size_t kSetAsideLeast = 256;

// An id readers take as it is: a text of plain ASCII without blanks at its ends.
std::optional<std::string_view> plainId(const Json* id)
{
    // Returns a view into the JSON value, so it holds as long as the id is not changed. Refusing
    // control characters also keeps line breaks out of the ids, and the key made of layer and node
    // id is later cut at its line break.
    if (!id || !id->is_string())
        return std::nullopt;
    const std::string_view s = id->get_string();
    if (s.empty() || std::uint8_t(s.front()) <= ' ' || std::uint8_t(s.back()) <= ' ')
        return std::nullopt;
    for (const char c : s)
        if (std::uint8_t(c) >= 0x80 || std::uint8_t(c) < ' ')
            return std::nullopt;
    return s;
}

// The members that may differ from item to item under one model. They are stored for each item,
// while the rest is stored once in the model.
bool variableMember(std::string_view key)
{
    return key == "value" || key == "yOffsetPx" || key == "text";
}

// The item is the model but in its anchor's time (whole in both) and its value, offset and text.
bool fitsModel(const JsonObject& item, const JsonObject& model)
{
    // The order of members has to be equal too, not just their content: an item is rebuilt by
    // copying the model, and it should come back as it stood.
    if (item.size() != model.size())
        return false;
    for (auto i = item.begin(), m = model.begin(); i != item.end(); ++i, ++m) {
        const std::string_view key = i->key();
        if (key != std::string_view(m->key()))
            return false;
        // Not compared here. The caller compares those members whose value it cannot store for the
        // item itself.
        if (variableMember(key))
            continue;
        if (key != "anchor") {
            if (!identicalJson(i->value(), m->value()))
                return false;
            continue;
        }
        if (!i->value().is_object() || !m->value().is_object())
            return false;
        const JsonObject& a = i->value().get_object();
        const JsonObject& b = m->value().get_object();
        if (a.size() != b.size())
            return false;
        for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
            const std::string_view k = x->key();
            if (k != std::string_view(y->key()))
                return false;
            // The anchor's time is stored for each item as a whole number, so it may differ but
            // has to be whole in both. The other entries must be identical.
            if (k == "value" ? !x->value().is_int64() || !y->value().is_int64() : !identicalJson(x->value(), y->value()))
                return false;
        }
    }
    return true;
}

// A variable member's kind in an item set aside: its value is the model's, a double, a whole number, or null; and
// for the text, the model's or a text of the item's own.
enum : std::uint8_t { kFromModel = 0, kDouble = 1, kWhole = 2, kNull = 3 };
// Three fields of two bits share one byte. A double value, a null offset and a text of its own
// give 1 + (3 << 2) + (1 << 4) = 29. In the text's field, kDouble stands for a text of its own.
constexpr int kValueShift = 0, kOffsetShift = 2, kTextShift = 4;

std::uint8_t numberKind(const Json* v)
{
    if (!v)
        return kFromModel;
    // A missing member or one of another type is not stored for the item; the model then has to
    // hold the same one.
    return v->is_double() ? kDouble : v->is_int64() ? kWhole : v->is_null() ? kNull : kFromModel;
}

// The bits of a double are copied unchanged, so -0.0 and NaN come back as they were. Null needs no
// bits, as its kind tells all.
std::uint64_t numberBits(const Json* v)
{
    std::uint64_t bits = 0;
    if (v && v->is_double()) {
        const double d = v->get_double();
        std::memcpy(&bits, &d, sizeof bits);
    } else if (v && v->is_int64()) {
        bits = std::uint64_t(v->get_int64());
    }
    return bits;
}

// For kFromModel nothing is written, which leaves the value copied from the model.
void writeNumber(Json& slot, std::uint8_t kind, std::uint64_t bits)
{
    if (kind == kDouble) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        slot = d;
    } else if (kind == kWhole) {
        slot = std::int64_t(bits);
    } else if (kind == kNull) {
        slot = nullptr;
    }
}

// Rebuilds item i as it stood in the list: a copy of its model in the memory sp, with the stored
// time, numbers and text put in. setAsideReadTextItems is its counterpart, and the two have to
// agree on kinds and shifts.
JsonObject setAsideItem(const SceneMemo::SetAsideItems& a, std::size_t i, const boost::json::storage_ptr& sp)
{
    const SceneMemo::SetAsideItem& e = a.items[i];
    JsonObject o(a.models[e.model], sp);
    for (auto& kv : o) {
        const std::string_view key = kv.key();
        if (key == "anchor") {
            if (Json* v = kv.value().get_object().if_contains("value"))
                *v = std::int64_t(e.time);
        } else if (key == "value") {
            writeNumber(kv.value(), std::uint8_t((e.kinds >> kValueShift) & 3), e.value);
        } else if (key == "yOffsetPx") {
            writeNumber(kv.value(), std::uint8_t((e.kinds >> kOffsetShift) & 3), e.yOffset);
        } else if (key == "text" && ((e.kinds >> kTextShift) & 3) != kFromModel) {
            // The text is held as a position and length in one long string, not as an address,
            // since that string moves when it grows.
            kv.value() = boost::json::string_view(a.texts.data() + e.text, e.textSize);
        }
    }
    return o;
}

// The list a node of this kind has set aside (a text-shape node's items, a bar colour's points), empty for others.
std::string_view setAsideListKey(const JsonObject& node)
{
    const Json& kind = field(node, "kind");
    return textIs(kind, "textShape") ? std::string_view("items") : textIs(kind, "barColor") ? std::string_view("points") : std::string_view();
}

// The node of that id in the first layer of its id, when it is of a kind whose lists are set aside.
JsonObject* setAsideNodeOf(JsonObject& scene, std::string_view layerId, std::string_view nodeId)
{
    // Stops at the first layer and the first node with the ids. If that node is of another kind,
    // null is returned rather than searching on.
    Json* layers = scene.if_contains("layers");
    if (!layers || !layers->is_array())
        return nullptr;
    for (Json& l : layers->get_array()) {
        if (!l.is_object() || !textIs(field(l.get_object(), "id"), layerId))
            continue;
        Json* nodes = l.get_object().if_contains("nodes");
        if (!nodes || !nodes->is_array())
            return nullptr;
        for (Json& n : nodes->get_array())
            if (n.is_object() && textIs(field(n.get_object(), "id"), nodeId))
                return setAsideListKey(n.get_object()).empty() ? nullptr : &n.get_object();
        return nullptr;
    }
    return nullptr;
}

} // namespace

// Writes the items set aside back to the head of their lists, where they came from: 300 set aside
// and 40 still in the list make 340 in the old order. Afterwards the memo holds none.
void restoreSetAsideTextItems(JsonObject& scene, SceneMemo& memo)
{
    if (memo.setAside.empty())
        return;
    for (auto& [key, a] : memo.setAside) {
        const std::size_t cut = key.find('\n');
        JsonObject* node = setAsideNodeOf(scene, std::string_view(key).substr(0, cut), std::string_view(key).substr(cut + 1));
        // The node is gone from the scene or is of another kind now; its items are dropped with
        // the clear below.
        if (!node)
            continue;
        JsonArray& list = sceneList(*node, setAsideListKey(*node));
        // Built in the list's own memory, so that the assignment at the end takes the buffer over
        // instead of copying each item. The new buffer and length also make itemOrderOf read the
        // order again.
        JsonArray whole(list.storage());
        whole.reserve(a.items.size() + list.size());
        for (std::size_t i = 0; i < a.items.size(); ++i)
            whole.emplace_back(setAsideItem(a, i, list.storage()));
        for (Json& e : list)
            whole.push_back(std::move(e));
        list = std::move(whole);
    }
    memo.setAside.clear();
    memo.setAsideUpTo = std::numeric_limits<qint64>::min();
    // The bars of the items written back are not in the directory.
    memo.directory.valid = false;
}

void restoreSetAsideTextItemsAt(JsonObject& scene, SceneMemo& memo, qint64 atBar)
{
    // Bars after the last one set aside need nothing back. Drawing at the newest bars, as a run
    // mostly does, therefore leaves the items where they are.
    if (memo.setAside.empty() || atBar > memo.setAsideUpTo)
        return;
    restoreSetAsideTextItems(scene, memo);
    // An old bar was needed after all. From here on setAsideReadTextItems leaves this memo's lists
    // whole, so items are not moved out and back again and again.
    memo.setAsideRefused = true;
}

// Moves the items a reader has already taken from long lists into a compact form: a few models,
// and for each item its time, numbers and text. sent gets layer id, node id and list key and
// returns how many items of that list were read, counting those set aside earlier.
void setAsideReadTextItems(const BlueprintRuntimeState& state,
                           const std::function<std::size_t(std::string_view, std::string_view, std::string_view)>& sent)
{
    SceneMemo* memo = describedSceneMemo(state);
    if (!memo || memo->setAsideRefused || !typedPointsWanted(*memo, state))
        return;
    const Json& sceneValue = state.value(sceneStateKey());
    if (!sceneValue.is_object())
        return;
    // The state's own scene: its lists are cut in place.
    JsonObject& scene = const_cast<Json&>(sceneValue).get_object();
    Json* layers = scene.if_contains("layers");
    if (!layers || !layers->is_array())
        return;
    std::vector<std::string_view> layerIds;
    for (Json& l : layers->get_array()) {
        if (!l.is_object())
            continue;
        const Json* idValue = l.get_object().if_contains("id");
        const std::optional<std::string_view> layerId = plainId(idValue);
        // Ids readers could take for another's: nothing is set aside.
        if (!layerId || std::find(layerIds.begin(), layerIds.end(), *layerId) != layerIds.end())
            return;
        layerIds.push_back(*layerId);
        Json* nodes = l.get_object().if_contains("nodes");
        // The order plots' lists are short.
        if (*layerId == "orderPlots" || !nodes || !nodes->is_array())
            continue;
        JsonArray& nodeList = nodes->get_array();
        for (Json& n : nodeList) {
            if (!n.is_object())
                continue;
            JsonObject& node = n.get_object();
            const std::string_view listKey = setAsideListKey(node);
            if (listKey.empty())
                continue;
            Json* itemsValue = node.if_contains(listKey);
            // A list this short cannot give up enough items, so the costlier tests below are
            // spared.
            if (!itemsValue || !itemsValue->is_array() || itemsValue->get_array().size() <= kSetAsideLeast)
                continue;
            const Json* nodeIdValue = node.if_contains("id");
            const std::optional<std::string_view> nodeId = plainId(nodeIdValue);
            // A plot's typed points are found by its id alone.
            if (!nodeId || (listKey == "points" && memo->typedPlots.contains(std::string(*nodeId))))
                continue;
            // The items are kept under layer id and node id, so the id must belong to exactly one
            // node of the layer. Otherwise a restore could put them into the wrong one.
            std::size_t same = 0;
            for (const Json& o : nodeList)
                same += o.is_object() && textIs(field(o.get_object(), "id"), *nodeId) ? 1 : 0;
            if (same != 1)
                continue;
            JsonArray& list = itemsValue->get_array();
            const std::string key = sceneNodeKey(*layerId, *nodeId);
            const auto held = memo->setAside.find(key);
            const std::size_t already = held == memo->setAside.end() ? 0 : held->second.items.size();
            const std::size_t total = sent(*layerId, *nodeId, listKey);
            // At least two items still in the list must have been read, because the last one
            // stays. A count larger than what is there does not fit this list, and nothing is cut.
            if (total <= already + 1 || total - already > list.size())
                continue;
            // With 300 items set aside and 700 read in all, the first 400 of the current list have
            // been read.
            const std::size_t own = total - already;
            SceneMemo::ItemOrder& order = itemOrderOf(*memo, list);
            if (!order.rising)
                continue;
            // The last item read stays, and every item at its time.
            const qint64 kept = *plainItemBar(list[own - 1]);
            std::size_t cut = 0;
            while (cut + 1 < own && *plainItemBar(list[cut]) < kept)
                ++cut;
            if (cut < kSetAsideLeast)
                continue;
            SceneMemo::SetAsideItems& a = memo->setAside[key];
            a.list = listKey;
            for (std::size_t i = 0; i < cut; ++i) {
                const JsonObject& item = list[i].get_object();
                const Json* value = item.if_contains("value");
                const Json* offset = item.if_contains("yOffsetPx");
                const Json* text = item.if_contains("text");
                SceneMemo::SetAsideItem e;
                e.time = *plainItemBar(list[i]);
                const std::uint8_t valueKind = numberKind(value), offsetKind = numberKind(offset);
                // The length is stored in one byte and the position in 32 bits. A text too long
                // for either has to be the model's own, which the test below makes sure of.
                const bool ownText = text && text->is_string() && text->get_string().size() <= 0xFF
                                     && a.texts.size() + text->get_string().size() <= 0xFFFFFFFFu;
                e.kinds = std::uint8_t(valueKind << kValueShift | offsetKind << kOffsetShift
                                       | (ownText ? kDouble : kFromModel) << kTextShift);
                e.value = numberBits(value);
                e.yOffset = numberBits(offset);
                // A model of the last few that the item fits, its members of no kind of their own the same.
                const auto fits = [&](const JsonObject& m) {
                    if (!fitsModel(item, m))
                        return false;
                    const auto same = [&](const Json* v, const char* k, bool own) {
                        return !v || own || identicalJson(*v, m.at(k));
                    };
                    return same(value, "value", valueKind != kFromModel) && same(offset, "yOffsetPx", offsetKind != kFromModel)
                           && same(text, "text", ownText);
                };
                // Looking at the last four models keeps the search short for each item. An older
                // model is not found again, and an equal one is then added at the end.
                constexpr std::size_t kRecentModels = 4;
                std::size_t model = a.models.size();
                for (std::size_t m = a.models.size(); m > 0 && a.models.size() - m < kRecentModels; --m)
                    if (fits(a.models[m - 1])) {
                        model = m - 1;
                        break;
                    }
                if (model == a.models.size()) {
                    // Items too unlike one another stay in the list.
                    if (a.models.size() == SceneMemo::kSetAsideModels) {
                        cut = i;
                        break;
                    }
                    // Copied into the common memory, so the model does not depend on the memory of
                    // the scene's list.
                    a.models.emplace_back(item, boost::json::storage_ptr());
                }
                e.model = std::uint16_t(model);
                if (ownText) {
                    const std::string_view t = text->get_string();
                    e.text = std::uint32_t(a.texts.size());
                    e.textSize = std::uint8_t(t.size());
                    // Grown by a quarter at a time: a long run's texts without much room to spare.
                    if (a.texts.capacity() < a.texts.size() + t.size())
                        a.texts.reserve(a.texts.size() + std::max<std::size_t>(a.texts.size() / 4, 4096) + t.size());
                    a.texts.append(t);
                }
                a.items.push_back(e);
                // The whole entry goes, with the places of other nodes at this bar. A reader of
                // the bar restores the items first, as it is not after setAsideUpTo, and that
                // marks the directory as no longer valid.
                if (memo->directory.valid)
                    memo->directory.itemBars.erase(e.time);
                memo->setAsideUpTo = std::max(memo->setAsideUpTo, e.time);
            }
            // Erased in one go after the loop, which reads the items by their position in the
            // uncut list. The order is kept, as only the head went.
            list.erase(list.begin(), list.begin() + std::ptrdiff_t(cut));
            keepItemOrder(order, list);
        }
    }
}

bool anyTextItemsSetAside(const BlueprintRuntimeState& state)
{
    const SceneMemo* memo = describedSceneMemo(state);
    return memo && !memo->setAside.empty();
}

const SetAsideTextItems* setAsideTextItemsOf(const BlueprintRuntimeState& state, std::string_view layerId,
                                             std::string_view nodeId, std::string_view listKey)
{
    const SceneMemo* memo = describedSceneMemo(state);
    if (!memo || memo->setAside.empty())
        return nullptr;
    const auto it = memo->setAside.find(sceneNodeKey(layerId, nodeId));
    // SetAsideTextItems is an opaque face of SceneMemo::SetAsideItems, which the functions below
    // cast back. The pointer leads into the memo and holds only until the items are restored or
    // the entry goes. Asking for another list key than the one cut gives null.
    return it == memo->setAside.end() || it->second.list != listKey
               ? nullptr
               : reinterpret_cast<const SetAsideTextItems*>(&it->second);
}

std::size_t setAsideTextItemCount(const SetAsideTextItems& items)
{
    return reinterpret_cast<const SceneMemo::SetAsideItems&>(items).items.size();
}

void appendSetAsideTextItem(std::string& out, const SetAsideTextItems& items, std::size_t i)
{
    // Written from a rebuilt item, so the text matches what the list would have given. i is not
    // checked and has to be less than setAsideTextItemCount.
    appendJson(out, setAsideItem(reinterpret_cast<const SceneMemo::SetAsideItems&>(items), i, {}));
}

JsonObject setAsideTextItem(const SetAsideTextItems& items, std::size_t i, const boost::json::storage_ptr& sp)
{
    return setAsideItem(reinterpret_cast<const SceneMemo::SetAsideItems&>(items), i, sp);
}

} // namespace morvi::chart_outputs
