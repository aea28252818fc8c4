// Horizontal lines, levels, lines, boxes, tables, bar colours, backgrounds and colour nodes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "blueprint_core/services/chart_outputs/chart_display_texts.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/chart_outputs/chart_outputs_internal.h"
#include "common/i18n/translation.h"

namespace morvi::chart_outputs {

using namespace blueprint_runtime;

namespace {

// The sign of a bars-ago count is dropped, so -5 and 5 both mean five bars back.
qint64 absInt(const Json& v)
{
    return std::abs(toInt(v, 0));
}

// Start and end of a range given by time ports, time texts and bars-ago ports or params.
ChartRangeInputs rangeInputs(const JsonObject& inputs, const BlueprintNodeInstance& node, bool withPorts)
{
    ChartRangeInputs r;
    // The port wins over the text param, but a connected port whose value gives no timestamp still
    // falls back to the text. With withPorts false the inputs are not read at all; the params
    // makers call it that way to get a result that depends on the node's params alone and can be
    // kept.
    auto time = [&](std::string_view port, std::string_view text) {
        std::optional<qint64> t;
        if (withPorts && isInputPortConnected(inputs, port))
            t = resolveChartRangeTimestamp(input(inputs, port));
        if (!t)
            t = resolveChartRangeTimestamp(param(node, text));
        return t;
    };
    r.startTime = time("startTime", "startTimeText");
    r.endTime = time("endTime", "endTimeText");
    const bool startConnected = withPorts && isInputPortConnected(inputs, "startValue");
    const bool endConnected = withPorts && isInputPortConnected(inputs, "endValue");
    // Unlike the times above, a connected bars port replaces its param outright: the param is not
    // consulted again, whatever the port delivers.
    r.startBarsAgo = absInt(startConnected ? input(inputs, "startValue") : param(node, "startBarsAgo"));
    r.endBarsAgo = absInt(endConnected ? input(inputs, "endValue") : param(node, "endBarsAgo"));
    // A connected value port counts as given even when it delivers 0, whereas a param of 0 is the
    // same as none. With no port connected, startBarsAgo 0 and endBarsAgo 5, the second param
    // alone makes this true.
    r.barsGiven = startConnected || endConnected || r.startBarsAgo != 0 || r.endBarsAgo != 0;
    r.rangeMode = paramTrimmed(node, "rangeMode", QStringLiteral("bars"));
    return r;
}

// rangeInputs(inputs, node, true) from r, the node's rangeInputs(JsonObject(), node, false): only the connected
// ports read again.
ChartRangeInputs rangeInputsOver(ChartRangeInputs r, const JsonObject& inputs)
{
    // t holds the params' time on entry and is overwritten only if the port is connected and
    // yields a timestamp, which is the same fallback as in rangeInputs. r is a copy, so the kept
    // params stay as they were made and serve the next evaluation.
    const auto time = [&](std::optional<qint64>& t, std::string_view port) {
        if (isInputPortConnected(inputs, port))
            if (const std::optional<qint64> given = resolveChartRangeTimestamp(input(inputs, port)))
                t = given;
    };
    time(r.startTime, "startTime");
    time(r.endTime, "endTime");
    const bool startConnected = isInputPortConnected(inputs, "startValue");
    const bool endConnected = isInputPortConnected(inputs, "endValue");
    if (startConnected)
        r.startBarsAgo = absInt(input(inputs, "startValue"));
    if (endConnected)
        r.endBarsAgo = absInt(input(inputs, "endValue"));
    // The value that came with r knows the params alone. It has to be worked out again after the
    // bars are replaced, because a port connected now counts as given even with a value of 0.
    // rangeMode comes from a param only and therefore stays.
    r.barsGiven = startConnected || endConnected || r.startBarsAgo != 0 || r.endBarsAgo != 0;
    return r;
}

// The one item of a node's list under listKey, to be written in place: the item there when it holds exactly these
// keys in this order (as the item written last time does), else a new one of null values. Either way the node
// ends as it would with a new item.
JsonObject& soleItem(JsonObject& n, std::string_view listKey, std::initializer_list<std::string_view> keys,
                     bool* fresh = nullptr)
{
    // The list is mostly the node's last member.
    Json& list = !n.empty() && std::string_view(n.end()[-1].key()) == listKey ? n.end()[-1].value() : n[listKey];
    // One entry, an object, the same keys in the same order: all of it has to hold before the item
    // is reused. The callers address the values by position afterwards, so in an item with a key
    // missing or moved they would write under the wrong names.
    if (list.is_array() && list.get_array().size() == 1 && list.get_array()[0].is_object()) {
        JsonObject& item = list.get_array()[0].get_object();
        if (item.size() == keys.size()
            && std::equal(keys.begin(), keys.end(), item.begin(),
                          [](std::string_view k, const boost::json::key_value_pair& e) { return e.key() == k; }))
            return item;
    }
    // The flag is only raised here and left alone when an item is reused, so the caller has to
    // start it at false.
    if (fresh)
        *fresh = true;
    // Every key gets a null first, so that the positions exist before any slot is written. The
    // finished list then replaces whatever the member held before, and references into the former
    // contents end with it.
    JsonObject item;
    item.reserve(keys.size());
    for (std::string_view k : keys)
        item.emplace(k, nullptr);
    JsonArray a;
    a.emplace_back(std::move(item));
    list = std::move(a);
    // The item is fetched from the list again, because the local one was moved from and the list
    // now holds its own.
    return list.get_array()[0].get_object();
}

// soleItem for a writer's node, by the writer's params: the item it found or made there last on this thread is
// taken as it is while the node, seated, still holds that very item (only its writer writes its keys). kept tells
// that it was: the item then holds what that writer wrote last with these params.
JsonObject& keptSoleItem(JsonObject& n, bool seated, const void* params, std::string_view listKey,
                         std::initializer_list<std::string_view> keys, bool* fresh, bool* kept = nullptr)
{
    // What is needed to recognise an item by address. The stored pointers are compared and not
    // followed: the item is reached through n each time, and k.item only has to equal the address
    // found there.
    struct Known
    {
        const void* params = nullptr;
        const JsonObject* node = nullptr;
        const JsonObject* item = nullptr;
    };
    // One table per thread, so no lock is needed. The place comes from the params' address: the
    // shift drops low bits that alignment mostly makes equal, and the remainder picks one of 64
    // places. Addresses 0x1000 and 0x1400 both land on place 0; the later one then displaces the
    // earlier, which costs a pass through soleItem but gives no wrong item, since k.params is
    // compared.
    thread_local std::array<Known, 64> known;
    Known& k = known[(reinterpret_cast<std::uintptr_t>(params) >> 4) % known.size()];
    // Only the node's last member is looked at. A node that has its list elsewhere goes through
    // soleItem on every call, which is slower but leads to the same contents.
    if (seated && k.params == params && k.node == &n && !n.empty() && std::string_view(n.end()[-1].key()) == listKey) {
        Json& list = n.end()[-1].value();
        if (list.is_array() && list.get_array().size() == 1 && list.get_array()[0].is_object()
            && &list.get_array()[0].get_object() == k.item) {
            if (kept)
                *kept = true;
            return list.get_array()[0].get_object();
        }
    }
    JsonObject& item = soleItem(n, listKey, keys, fresh);
    // Remembered also when soleItem found an item that was there already, so that the next call
    // can take the short way. kept is not raised in this case: an item met for the first time may
    // hold constants written with other params, so the caller has to write all its slots.
    k = {params, &n, &item};
    return item;
}

// Access by position saves the key search. The numbers used by the writers are positions in the
// key list they hand to soleItem or keptSoleItem, so a key inserted in the middle of such a list
// moves the numbers of those after it. at has to be below the object's size, as nothing checks it.
Json& slot(JsonObject& o, std::size_t at)
{
    return o.begin()[std::ptrdiff_t(at)].value();
}

// Reads the attributes from the params on every call, for drawings that keep none. A visible given
// by the caller replaces the param; without it the param decides.
JsonObject& commonNode(const char* kind, const char* layerId, const char* label, int layerZ,
                       const BlueprintNodeInstance& node, const QString& layerFallback, BlueprintRuntimeState& state,
                       std::optional<bool> visible = std::nullopt)
{
    return upsertChartNodeUtf8(kind, layerId, label, layerZ, toStd(node.id()), toStd(resolveChartPane(param(node, "pane"))),
                               toStd(resolveChartRenderLayer(param(node, "layer"), layerFallback)), state,
                               visible.value_or(resolveChartVisible(param(node, "visible"))), paramInt(node, "zIndex", 0));
}

} // namespace

namespace {

// What a node's attributes are written from: its id, pane, render layer, visibility and z-index.
struct NodeAttributes
{
    // Held as UTF-8 since upsertChartNodeUtf8 takes them in that form; the conversion from QString
    // is then done once per params and not once per drawing.
    std::string id, pane, layer;
    bool visible = true;
    qint64 zIndex = 0;
};

// layerFallback is the layer for a node whose param names none: overlay for levels and horizontal
// lines, annotation for lines and boxes, background for backgrounds. Tables and bar colours fill
// the struct themselves, because their layer is fixed and does not come from a param.
NodeAttributes nodeAttributes(const BlueprintNodeInstance& node, const QString& layerFallback)
{
    return {toStd(node.id()), toStd(resolveChartPane(param(node, "pane"))),
            toStd(resolveChartRenderLayer(param(node, "layer"), layerFallback)), resolveChartVisible(param(node, "visible")),
            paramInt(node, "zIndex", 0)};
}

// The counterpart of seatedChartNode: the callers come here when that found no node to write in
// place, then write the members that depend on the params alone, and seat the node at the end.
JsonObject& upsertAttributed(const char* kind, const char* layerId, const char* label, int layerZ, const NodeAttributes& a,
                             BlueprintRuntimeState& state)
{
    return upsertChartNodeUtf8(kind, layerId, label, layerZ, a.id, a.pane, a.layer, state, a.visible, a.zIndex);
}

// Slot writers for items written in place: a slot already holding the value is left alone; each tells whether it
// wrote.
bool putText(Json& v, std::string_view t)
{
    if (v.is_string() && std::string_view(v.get_string()) == t)
        return false;
    // The assignment replaces a value of any kind, for example the null that soleItem puts into a
    // new item.
    v = boost::json::string_view(t);
    return true;
}

// The bits are compared and not the values. A NaN therefore equals itself and is not reported as a
// change on every drawing, while 0.0 and -0.0 count as different. A slot holding an integer is
// rewritten as a double even if the numbers are equal.
bool putNumber(Json& v, double x)
{
    if (v.is_double()) {
        const double held = v.get_double();
        if (std::memcmp(&held, &x, sizeof x) == 0)
            return false;
    }
    v = x;
    return true;
}

bool putBool(Json& v, bool b)
{
    if (v.is_bool() && v.get_bool() == b)
        return false;
    v = b;
    return true;
}

bool putNull(Json& v)
{
    if (v.is_null())
        return false;
    v = nullptr;
    return true;
}

// Whether a writer draws from the same inputs as its last drawing on this thread (by its params): then its node
// most likely holds them already, and its write is noted only once a slot turns out to differ.
template <class Drawn>
bool drawsAsLastTime(const void* params, const Drawn& now)
{
    struct Slot
    {
        const void* params = nullptr;
        Drawn drawn{};
    };
    // Being local to a template, this table exists once per Drawn type and thread, so levels and
    // boxes do not compete for places. Two params of one type that share a place only lose a
    // match: the entry is overwritten and the next drawing counts as different.
    thread_local std::array<Slot, 64> last;
    Slot& s = last[(reinterpret_cast<std::uintptr_t>(params) >> 4) % last.size()];
    if (s.params == params && s.drawn == now)
        return true;
    // The inputs are recorded before anything is drawn. A later true therefore says that the
    // inputs are the same, not that the node holds them, which is why the callers still go through
    // every slot and look at whether one changed.
    s.params = params;
    s.drawn = now;
    return false;
}

// A seated node written without noting it (its place in `at`): noted once a slot changed.
void noteChangedSeat(BlueprintRuntimeState& state, const std::pair<int, int>& at, bool changed)
{
    // The callers start the place at {-1, -1} and hand its address to seatedChartNode only for a
    // drawing with unchanged inputs. In the other drawings it stays negative and nothing is noted
    // here.
    if (changed && at.first >= 0)
        noteSceneNodeWritten(ownedSceneMemo(state), at.first, at.second);
}

// The part of a level that depends on its params alone. It is shared as const, and its address
// serves as its identity in the per-thread tables above: a known item is taken to hold these
// values already. Changing an object after it was made would therefore leave the old values in the
// scene.
struct LevelParams
{
    BlueprintNodeInstance node;
    NodeAttributes attributes;
    ChartRangeInputs range;
    QString color;  // while the colour port is not connected
    std::string colorUtf8;
    double lineWidth = 1;
    std::string strokeStyle;
    std::optional<std::string> label;
};

std::shared_ptr<const LevelParams> makeLevelParams(const BlueprintNodeInstance& node)
{
    auto p = std::make_shared<LevelParams>();
    p->node = node;
    p->attributes = nodeAttributes(node, QStringLiteral("overlay"));
    // A level takes its range from the params alone: the evaluation resolves this value as it is,
    // while horizontal lines and backgrounds read connected range ports over theirs.
    p->range = rangeInputs(JsonObject(), node, false);
    p->color = evaluateChartNodeColor(QStringLiteral("#FF38BDF8"), param(node, "color"), JsonObject(), "color");
    p->colorUtf8 = toStd(p->color);
    p->lineWidth = paramNumber(node, "lineWidth", 1.0);
    p->strokeStyle = toStd(paramTrimmed(node, "strokeStyle", QStringLiteral("solid")));
    // Without a label the optional stays empty, and the item's label slot is written as null and
    // not as a text.
    if (const auto label = resolveOptionalText(param(node, "label")))
        p->label = toStd(*label);
    return p;
}

} // namespace

namespace {

// Writes a level's item into its node; whether anything changed there.
bool writeLevelItem(JsonObject& n, bool seated, const LevelParams& p, double value, const ChartRangeTimes& range,
                    std::string_view color)
{
    // fresh tells that a new item was built, known that the very item of the last call with these
    // params was found. Neither is set when an item of the right shape was there but not
    // remembered; then all slots are compared.
    bool fresh = false, known = false;
    JsonObject& item = keptSoleItem(n, seated, &p, "levels",
                                    {"value", "start", "end", "color", "lineWidth", "strokeStyle", "label", "fullWidth",
                                     "affectsBounds"},
                                    &fresh, &known);
    // From the second slot on, each write stands left of the || so that it runs in any case. The
    // other way round, the first change would short-circuit the rest and the later slots would
    // keep their old values.
    bool changed = putNumber(slot(item, 0), value);
    if (range.hasRange) {
        changed = setTimeAnchor(slot(item, 1), range.start) || changed;
        changed = setTimeAnchor(slot(item, 2), range.end) || changed;
    } else {
        // A level without a range spans the full width: null ends here go with true in slot 7. The
        // nulls are written on every such drawing because the same item may have held a range the
        // time before.
        changed = putNull(slot(item, 1)) || changed;
        changed = putNull(slot(item, 2)) || changed;
    }
    changed = putText(slot(item, 3), color) || changed;
    // The params' slots of the item last written with them hold their values already.
    if (!known) {
        changed = putNumber(slot(item, 4), p.lineWidth) || changed;
        changed = putText(slot(item, 5), p.strokeStyle) || changed;
        changed = (p.label ? putText(slot(item, 6), *p.label) : putNull(slot(item, 6))) || changed;
        changed = putBool(slot(item, 8), false) || changed;
    }
    // Outside the block above although it looks like a constant: it follows hasRange, which is
    // resolved anew at every evaluation and is not part of the params.
    changed = putBool(slot(item, 7), !range.hasRange) || changed;
    return changed || fresh;
}

// The deferred half of evaluateChartLevelShared, writing into the scene what that function left in
// the typed item: numbers[0] is the value, flag tells whether there is a range, times holds its
// start and end, and text is the colour. The cast of the params is unchecked; it holds because
// this writer is registered together with LevelParams.
void writeTypedLevel(JsonObject& scene, SceneMemo& memo, const TypedItem& t)
{
    std::pair<int, int> at;
    bool seated = false;
    // The layer name, layer id, z-order 30 and node kind repeat the arguments used by
    // evaluateChartLevelShared. Both ways have to reach the same node, so they change together.
    JsonObject* n = typedItemNode(scene, memo, "Levels", "levels", 30, "level", t, at, seated);
    if (n && writeLevelItem(*n, seated, *static_cast<const LevelParams*>(t.params.get()), t.numbers[0],
                            ChartRangeTimes{t.flag, t.times[0], t.times[1]}, *t.text)
        && at.first >= 0)
        noteSceneNodeWritten(memo, at.first, at.second);
}

} // namespace

std::shared_ptr<const JsonObject> evaluateChartLevelShared(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                           qint64 nowMs, BlueprintRuntimeState& state)
{
    static const QString cacheKey = QStringLiteral("#chart.levelParams");
    // pp supplies the constants and, by its address, is also the identity under which the node,
    // its item and the last drawing are recognised further down.
    const auto pp = keptParams<LevelParams>(node, state, cacheKey, makeLevelParams);
    // The param is read only while the port is not connected; a connected port that delivers no
    // number gives the fallback 0 and not the param.
    const double value = toDouble(isInputPortConnected(inputs, "value") ? input(inputs, "value") : param(node, "value"), 0);
    const ChartRangeTimes range = resolveChartRangeTimes(pp->range, nowMs, state);
    const bool colorConnected = isInputPortConnected(inputs, "color");
    // Evaluated per call only while the port is connected; otherwise the text made with the params
    // serves. It is a named local because the reference below points to it until the function
    // returns.
    const std::string connectedColor =
        colorConnected ? toStd(evaluateChartNodeColor(QStringLiteral("#FF38BDF8"), param(node, "color"), inputs, "color"))
                       : std::string();
    const std::string& color = colorConnected ? connectedColor : pp->colorUtf8;
    // Kept typed: written once a reader reads the scene.
    if (TypedItem* typed = deferredTypedItem(state, pp.get())) {
        // Only the typed item is updated here and the scene stays as it is. The positions used
        // have to match those read by writeTypedLevel. Several evaluations between two reads
        // overwrite one another, and the last one is what gets written.
        typed->numbers[0] = value;
        typed->flag = range.hasRange;
        typed->times[0] = range.start;
        typed->times[1] = range.end;
        if (!typed->text || *typed->text != color)
            typed->text = color;
        return sharedDrawnPassthrough();
    }
    struct Drawn
    {
        double value;
        bool hasRange;
        qint64 start, end;
        std::string color;
        bool operator==(const Drawn& o) const
        {
            // The value is compared by its bits, as putNumber does, so that a level whose value is
            // NaN can count as unchanged.
            return std::memcmp(&value, &o.value, sizeof value) == 0 && hasRange == o.hasRange && start == o.start
                   && end == o.end && color == o.color;
        }
    };
    std::pair<int, int> at{-1, -1};
    const bool quiet = drawsAsLastTime(pp.get(), Drawn{value, range.hasRange, range.start, range.end, color});
    // With unchanged inputs the node's place is asked for through at, and noting the write is left
    // to noteChangedSeat, which does so only if a slot differed. With changed inputs no place is
    // asked for.
    JsonObject* seated = seatedChartNode(state, "Levels", "levels", 30, "level", pp->attributes.id, pp, quiet ? &at : nullptr);
    JsonObject& n = seated ? *seated : upsertAttributed("level", "levels", "Levels", 30, pp->attributes, state);
    const bool changed = writeLevelItem(n, seated, *pp, value, range, color);
    if (seated)
        noteChangedSeat(state, at, changed);
    if (!seated)
        seatChartNode(state, "Levels", "levels", 30, pp->attributes.id, n, pp);
    // Registers the item after a drawing in full, so that later evaluations with these params can
    // get a typed item from deferredTypedItem and end early. writeTypedLevel is handed over as the
    // function that brings such an item into the scene.
    keepTypedItem(state, pp, pp->attributes.id, writeTypedLevel);
    return sharedDrawnPassthrough();
}

JsonObject evaluateChartLevel(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                              BlueprintRuntimeState& state)
{
    // This form returns by value, so the shared output is copied; evaluateChartNodeShared hands
    // out the pointer itself.
    return *evaluateChartLevelShared(inputs, node, nowMs, state);
}

namespace {

// Nodes that draw one item, their attributes and the item's constant slots read once from their params; the node
// seated by them.
struct HLineParams
{
    BlueprintNodeInstance node;
    NodeAttributes attributes;  // visible: also by the display
    std::string display, lineStyle;
    std::optional<std::string> title;
    bool editable = true;
    ChartRangeInputs range;  // while no range port is connected
    std::string colorUtf8;   // while the colour port is not connected
    double lineWidth = 1;
    JsonObject drawn;  // the output, with the node's reference
};

std::shared_ptr<const HLineParams> makeHLineParams(const BlueprintNodeInstance& node)
{
    auto p = std::make_shared<HLineParams>();
    p->node = node;
    const QString display = paramTrimmed(node, "display", QStringLiteral("all"));
    p->attributes = nodeAttributes(node, QStringLiteral("overlay"));
    // Either param can hide the line: a display of "none" does so whatever visible says, and no
    // other display brings back a line whose visible is false.
    p->attributes.visible = p->attributes.visible && display != u"none";
    p->display = toStd(display);
    if (const auto title = resolveOptionalText(param(node, "title")))
        p->title = toStd(*title);
    p->editable = toBool(param(node, "editable"), true);
    p->range = rangeInputs(JsonObject(), node, false);
    p->colorUtf8 = toStd(evaluateChartNodeColor(QStringLiteral("#FF38BDF8"), param(node, "color"), JsonObject(), "color"));
    // The horizontal line spells its params linewidth and linestyle, whereas a level reads
    // lineWidth and strokeStyle. The item's keys are the same for both.
    p->lineWidth = paramNumber(node, "linewidth", 1.0);
    p->lineStyle = toStd(paramTrimmed(node, "linestyle", QStringLiteral("solid")));
    p->drawn = chartEventPassthrough(std::nullopt, true);
    // The reference names the node by its id, which does not change between evaluations, so the
    // whole output can be built once here and shared by every drawing.
    p->drawn["hlineRef"] = JsonObject{{"kind", "hline"}, {"nodeId", jstr(node.id())}};
    return p;
}

// With none of the four connected, the range made from the params holds as it is, and no time text
// has to be resolved again. A port added to rangeInputsOver has to be listed here too, or it would
// have no effect when it is the only one connected.
bool rangePortConnected(const JsonObject& inputs)
{
    return isInputPortConnected(inputs, "startTime") || isInputPortConnected(inputs, "endTime")
           || isInputPortConnected(inputs, "startValue") || isInputPortConnected(inputs, "endValue");
}

std::shared_ptr<const JsonObject> evaluateChartHLineShared(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                           qint64 nowMs, BlueprintRuntimeState& state)
{
    static const QString cacheKey = QStringLiteral("#chart.hlineParams");
    const auto pp = keptParams<HLineParams>(node, state, cacheKey, makeHLineParams);
    const double price = toDouble(isInputPortConnected(inputs, "price") ? input(inputs, "price") : param(node, "price"), 0);
    const ChartRangeTimes range =
        resolveChartRangeTimes(rangePortConnected(inputs) ? rangeInputsOver(pp->range, inputs) : pp->range, nowMs, state);
    const bool colorConnected = isInputPortConnected(inputs, "color");
    const std::string connectedColor =
        colorConnected ? toStd(evaluateChartNodeColor(QStringLiteral("#FF38BDF8"), param(node, "color"), inputs, "color"))
                       : std::string();
    const std::string& color = colorConnected ? connectedColor : pp->colorUtf8;
    // There is no comparison with the last drawing here, unlike for a level: no place is asked
    // for, and the results of the slot writers below are not looked at.
    JsonObject* seated = seatedChartNode(state, "HLine", "hline", 28, "hline", pp->attributes.id, pp);
    JsonObject& n = seated ? *seated : upsertAttributed("hline", "hline", "HLine", 28, pp->attributes, state);
    if (!seated) {
        // Title, editable and display come from the params alone, so they are written once, before
        // the node is seated. A seated node has them from the drawing that seated it with the same
        // params. Coming before the item, they also leave "levels" as the last member of a new
        // node, where keptSoleItem looks for it.
        n["title"] = pp->title ? Json(boost::json::string_view(*pp->title)) : Json();
        n["editable"] = pp->editable;
        setTextUtf8(n, "display", pp->display);
    }
    // The item has the same nine keys as that of a level. kept is not asked for, so the constant
    // slots are compared on every drawing, and the put functions leave equal ones alone.
    JsonObject& item = keptSoleItem(n, seated, pp.get(), "levels",
                                    {"value", "start", "end", "color", "lineWidth", "strokeStyle", "label", "fullWidth",
                                     "affectsBounds"},
                                    nullptr);
    putNumber(slot(item, 0), price);
    if (range.hasRange) {
        setTimeAnchor(slot(item, 1), range.start);
        setTimeAnchor(slot(item, 2), range.end);
    } else {
        putNull(slot(item, 1));
        putNull(slot(item, 2));
    }
    putText(slot(item, 3), color);
    putNumber(slot(item, 4), pp->lineWidth);
    putText(slot(item, 5), pp->lineStyle);
    // The text of a horizontal line is the node's title, written above; its item carries no label.
    putNull(slot(item, 6));
    putBool(slot(item, 7), !range.hasRange);
    putBool(slot(item, 8), false);
    if (!seated)
        seatChartNode(state, "HLine", "hline", 28, pp->attributes.id, n, pp);
    // An aliasing pointer: it points to the drawn output but owns a share of the whole params
    // object. The output thus stays alive for a caller that still holds it after the state has let
    // go of these params.
    return std::shared_ptr<const JsonObject>(pp, &pp->drawn);
}

struct LineParams
{
    BlueprintNodeInstance node;
    NodeAttributes attributes;
    // Kept as given and not sorted as for a box: the left count belongs to startValue and the
    // right one to endValue, so swapping them would turn the line's slope around.
    qint64 leftBarsAgo = 0, rightBarsAgo = 0;
    std::string color, strokeStyle;
    double lineWidth = 1.2;
};

std::shared_ptr<const LineParams> makeLineParams(const BlueprintNodeInstance& node)
{
    auto p = std::make_shared<LineParams>();
    p->node = node;
    p->attributes = nodeAttributes(node, QStringLiteral("annotation"));
    p->leftBarsAgo = absInt(param(node, "leftBarsAgo"));
    p->rightBarsAgo = absInt(param(node, "rightBarsAgo"));
    p->color = toStd(paramTrimmed(node, "lineColor", QStringLiteral("#FF38BDF8")));
    p->lineWidth = paramNumber(node, "lineWidth", 1.2);
    p->strokeStyle = toStd(paramTrimmed(node, "strokeStyle", QStringLiteral("solid")));
    return p;
}

std::shared_ptr<const JsonObject> evaluateChartLineShared(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                          qint64 nowMs, BlueprintRuntimeState& state)
{
    const Json& start = input(inputs, "startValue");
    const Json& end = input(inputs, "endValue");
    if (!hasUsableInputValue(start) || !hasUsableInputValue(end)) {
        // A line lacking one of its values is taken off the chart. Without this the line drawn
        // earlier would stay with its old values while the output carries the message about
        // missing endpoints.
        removeChartNode(QStringLiteral("line"), node.id(), state);
        return sharedMessagePassthrough("blueprint_runtime_chart_line_missing_endpoints");
    }
    static const QString cacheKey = QStringLiteral("#chart.lineParams");
    const auto pp = keptParams<LineParams>(node, state, cacheKey, makeLineParams);
    const qint64 ago[2] = {pp->leftBarsAgo, pp->rightBarsAgo};
    qint64 ends[2];
    // Both ends are resolved in one call, and the results go by the index of the counts: ends[0]
    // belongs to leftBarsAgo and becomes the start, ends[1] belongs to rightBarsAgo and becomes
    // the end.
    resolveChartTimestampsForBarsAgo(ago, ends, 2, nowMs, state, nullptr);
    JsonObject* seated = seatedChartNode(state, "Line", "line", 40, "line", pp->attributes.id, pp);
    JsonObject& n = seated ? *seated : upsertAttributed("line", "line", "Line", 40, pp->attributes, state);
    // Set before the item is made, so that "lines" becomes the last member of a new node.
    // keptSoleItem looks there for its list and would otherwise take the longer way on every
    // drawing. The same order is kept for boxes.
    if (!seated)
        n["affectsBounds"] = false;
    JsonObject& item = keptSoleItem(n, seated, pp.get(), "lines",
                                    {"start", "end", "startValue", "endValue", "color", "lineWidth", "strokeStyle"}, nullptr);
    setTimeAnchor(slot(item, 0), ends[0]);
    setTimeAnchor(slot(item, 1), ends[1]);
    // The first value goes with the first time: slots 0 and 2 describe one end of the line, slots
    // 1 and 3 the other.
    putNumber(slot(item, 2), toDouble(start, 0));
    putNumber(slot(item, 3), toDouble(end, 0));
    putText(slot(item, 4), pp->color);
    putNumber(slot(item, 5), pp->lineWidth);
    putText(slot(item, 6), pp->strokeStyle);
    if (!seated)
        seatChartNode(state, "Line", "line", 40, pp->attributes.id, n, pp);
    return sharedDrawnPassthrough();
}

} // namespace

JsonObject evaluateChartHLine(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                              BlueprintRuntimeState& state)
{
    return *evaluateChartHLineShared(inputs, node, nowMs, state);
}

JsonObject evaluateChartLine(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                             BlueprintRuntimeState& state)
{
    return *evaluateChartLineShared(inputs, node, nowMs, state);
}

namespace {

struct BoxParams
{
    BlueprintNodeInstance node;
    NodeAttributes attributes;
    qint64 leftBarsAgo = 0, rightBarsAgo = 0;  // the farther and the nearer bound
    std::string fillColor, borderColor, strokeStyle, textColor;
    double borderWidth = 1;
};

std::shared_ptr<const BoxParams> makeBoxParams(const BlueprintNodeInstance& node)
{
    auto p = std::make_shared<BoxParams>();
    p->node = node;
    p->attributes = nodeAttributes(node, QStringLiteral("annotation"));
    const qint64 l = absInt(param(node, "leftBarsAgo"));
    const qint64 r = absInt(param(node, "rightBarsAgo"));
    // Sorted so that the left side is not the later one, however the params are filled in:
    // leftBarsAgo 2 and rightBarsAgo 8 give 8 on the left and 2 on the right.
    p->leftBarsAgo = std::max(l, r);
    p->rightBarsAgo = std::min(l, r);
    p->fillColor = toStd(paramTrimmed(node, "fillColor"));
    p->borderColor = toStd(paramTrimmed(node, "borderColor", QStringLiteral("#FF38BDF8")));
    p->borderWidth = paramNumber(node, "borderWidth", 1.0);
    p->strokeStyle = toStd(paramTrimmed(node, "strokeStyle", QStringLiteral("solid")));
    p->textColor = toStd(paramTrimmed(node, "textColor"));
    return p;
}

} // namespace

namespace {

// Writes a box's item into its node; whether anything changed there.
bool writeBoxItem(JsonObject& n, bool seated, const BoxParams& p, qint64 left, qint64 right, double topValue,
                  double bottomValue, const std::optional<std::string>& shown)
{
    // As for a level, fresh marks a newly built item and known one whose constant slots were
    // written with these very params. Both start at false because keptSoleItem only raises them.
    bool fresh = false, known = false;
    JsonObject& item = keptSoleItem(n, seated, &p, "boxes",
                                    {"left", "right", "top", "bottom", "fillColor", "borderColor", "borderWidth",
                                     "strokeStyle", "text", "textColor"},
                                    &fresh, &known);
    bool changed = setTimeAnchor(slot(item, 0), left);
    changed = setTimeAnchor(slot(item, 1), right) || changed;
    changed = putNumber(slot(item, 2), topValue) || changed;
    changed = putNumber(slot(item, 3), bottomValue) || changed;
    // The params' slots of the item last written with them hold their values already.
    if (!known) {
        changed = putText(slot(item, 4), p.fillColor) || changed;
        changed = putText(slot(item, 5), p.borderColor) || changed;
        changed = putNumber(slot(item, 6), p.borderWidth) || changed;
        changed = putText(slot(item, 7), p.strokeStyle) || changed;
        changed = putText(slot(item, 9), p.textColor) || changed;
    }
    // Slot 8 lies between two slots of the params in the key list, but its text comes from an
    // input. It is therefore written for a known item too, and null clears a text shown by an
    // earlier drawing.
    changed = (shown ? putText(slot(item, 8), *shown) : putNull(slot(item, 8))) || changed;
    return changed || fresh;
}

// Reads the layout that evaluateChartBoxShared stores: times holds left and right, numbers holds
// top and bottom, and an unset text means that the box shows none. Layer, z-order 40 and node kind
// have to match the direct drawing there.
void writeTypedBox(JsonObject& scene, SceneMemo& memo, const TypedItem& t)
{
    std::pair<int, int> at;
    bool seated = false;
    JsonObject* n = typedItemNode(scene, memo, "Box", "box", 40, "box", t, at, seated);
    if (n && writeBoxItem(*n, seated, *static_cast<const BoxParams*>(t.params.get()), t.times[0], t.times[1],
                          t.numbers[0], t.numbers[1], t.text)
        && at.first >= 0)
        noteSceneNodeWritten(memo, at.first, at.second);
}

} // namespace

std::shared_ptr<const JsonObject> evaluateChartBoxShared(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                         qint64 nowMs, BlueprintRuntimeState& state)
{
    const Json& top = input(inputs, "top");
    const Json& bottom = input(inputs, "bottom");
    if (!hasUsableInputValue(top) || !hasUsableInputValue(bottom)) {
        // As with lines, a box that lacks a bound is removed from the chart and the output
        // explains it with a message. This comes before the params are fetched, since none of them
        // is needed for the removal.
        removeChartNode(QStringLiteral("box"), node.id(), state);
        return sharedMessagePassthrough("blueprint_runtime_chart_box_missing_bounds");
    }
    static const QString cacheKey = QStringLiteral("#chart.boxParams");
    const auto pp = keptParams<BoxParams>(node, state, cacheKey, makeBoxParams);
    const qint64 ago[2] = {pp->leftBarsAgo, pp->rightBarsAgo};
    qint64 sides[2];
    // The counts were sorted when the params were made, so the first result is the farther side
    // and becomes the left edge.
    resolveChartTimestampsForBarsAgo(ago, sides, 2, nowMs, state, nullptr);
    const qint64 left = sides[0], right = sides[1];
    const Json& text = input(inputs, "text");
    const double topValue = toDouble(top, 0);
    const double bottomValue = toDouble(bottom, 0);
    // Kept typed: written once a reader reads the scene.
    if (TypedItem* typed = deferredTypedItem(state, pp.get())) {
        typed->times[0] = left;
        typed->times[1] = right;
        typed->numbers[0] = topValue;
        typed->numbers[1] = bottomValue;
        // The typed item keeps its text from one evaluation to the next. Without the reset, a box
        // whose text input no longer has a usable value would go on showing the former text.
        if (!hasUsableInputValue(text))
            typed->text.reset();
        else if (std::string shown = chartDisplayTextUtf8(text); !typed->text || *typed->text != shown)
            typed->text = std::move(shown);
        return sharedDrawnPassthrough();
    }
    // Empty when there is no usable text, which writeBoxItem turns into null.
    const std::optional<std::string> shown =
        hasUsableInputValue(text) ? std::optional(chartDisplayTextUtf8(text)) : std::nullopt;
    struct Drawn
    {
        qint64 left, right;
        double top, bottom;
        std::optional<std::string> shown;
        bool operator==(const Drawn& o) const
        {
            // Top and bottom are compared by their bits, so NaN equals itself. The texts are
            // compared as optionals: no text and an empty text are two different drawings.
            return left == o.left && right == o.right && std::memcmp(&top, &o.top, sizeof top) == 0
                   && std::memcmp(&bottom, &o.bottom, sizeof bottom) == 0 && shown == o.shown;
        }
    };
    std::pair<int, int> at{-1, -1};
    const bool quiet = drawsAsLastTime(pp.get(), Drawn{left, right, topValue, bottomValue, shown});
    JsonObject* seated = seatedChartNode(state, "Box", "box", 40, "box", pp->attributes.id, pp, quiet ? &at : nullptr);
    JsonObject& n = seated ? *seated : upsertAttributed("box", "box", "Box", 40, pp->attributes, state);
    if (!seated)
        n["affectsBounds"] = false;
    const bool changed = writeBoxItem(n, seated, *pp, left, right, topValue, bottomValue, shown);
    if (seated)
        noteChangedSeat(state, at, changed);
    if (!seated)
        seatChartNode(state, "Box", "box", 40, pp->attributes.id, n, pp);
    keepTypedItem(state, pp, pp->attributes.id, writeTypedBox);
    return sharedDrawnPassthrough();
}

JsonObject evaluateChartBox(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                            BlueprintRuntimeState& state)
{
    return *evaluateChartBoxShared(inputs, node, nowMs, state);
}

// ---- tables ----

QString applyChartTransparency(const QString& colour)
{
    // Puts the pair 47 before the colour's last six digits: "#ff8800" becomes "#47FF8800", and so
    // does "#CCff8800", whose own leading pair is replaced. A text of another form comes back
    // without its outer blanks.
    const QString t = colour.trimmed();
    if (t.isEmpty())
        return t;
    if (t.startsWith(u'#')) {
        // The sizes include the "#": 7 means six digits, 9 means eight. Other lengths are only put
        // in upper case, so "#abc" gives "#ABC".
        if (t.size() == 7 || t.size() == 9)
            return QStringLiteral("#47") + t.right(6).toUpper();
        return t.toUpper();
    }
    if (t.startsWith(u"0x") || t.startsWith(u"0X")) {
        QString rest = t.mid(2).toUpper();
        // Eight digits after the 0x lose their first pair, so "0xFFff8800" and "0xff8800" both
        // give "#47FF8800". With any other number of digits the trimmed text is returned in its
        // own case, unlike a "#" text.
        if (rest.size() == 8)
            rest = rest.mid(2);
        if (rest.size() == 6)
            return QStringLiteral("#47") + rest;
        return t;
    }
    return t;
}

namespace {

// A cell; its colour, alignment and background are given as the JSON texts made once per table.
JsonObject tableCell(const Json& align, const QString& text, const Json& textColor, bool emphasize,
                     const Json* backgroundColor = nullptr)
{
    // The order of the members is a rule and not a habit: isPlainTableCell tests it, and
    // writeTableCell writes by position. A background is appended last, so it does not move the
    // other four.
    JsonObject c;
    c.reserve(5);
    c.emplace("text", jstr(text));
    c.emplace("textColor", textColor);
    c.emplace("align", align);
    c.emplace("emphasize", emphasize);
    if (backgroundColor)
        c.emplace("backgroundColor", *backgroundColor);
    return c;
}

// A cell as tableCell makes it without a background: text, textColor, align and emphasize in that order.
bool isPlainTableCell(const Json& c)
{
    // Exactly four members: a header cell with a background has five and is not plain, so a row
    // containing one is not written in place.
    if (!c.is_object() || c.get_object().size() != 4)
        return false;
    const JsonObject& o = c.get_object();
    return o.begin()[0].key() == "text" && o.begin()[1].key() == "textColor" && o.begin()[2].key() == "align"
           && o.begin()[3].key() == "emphasize";
}

// A row of a table with its labels on the left: its cells alone, a label and a value.
bool isLeftTableRow(const Json& r)
{
    if (!r.is_object() || r.get_object().size() != 1 || r.get_object().begin()->key() != "cells")
        return false;
    // Shape is all that is tested here. Two columns with labels on top and no header colour give
    // rows of the same shape; that does not matter, because writeTableCell goes on to compare all
    // four members of each cell.
    const Json& cells = r.get_object().begin()->value();
    return cells.is_array() && cells.get_array().size() == 2 && isPlainTableCell(cells.get_array()[0])
           && isPlainTableCell(cells.get_array()[1]);
}

// a == b, strings compared in place.
bool sameJson(const Json& a, const Json& b)
{
    if (a.is_string() && b.is_string())
        return std::string_view(a.get_string()) == std::string_view(b.get_string());
    return a == b;
}

// What tableCell would make, written into a plain cell (its unchanged entries kept); whether anything changed.
bool writeTableCell(JsonObject& c, const Json& align, std::string_view t, const Json& textColor, bool emphasize)
{
    // The cell must have passed isPlainTableCell, as the positions 0 to 3 are taken for text,
    // textColor, align and emphasize without a look at the keys. Each member is compared on its
    // own, so a new text leaves the colour and alignment values in place.
    bool changed = false;
    if (Json& v = c.begin()[0].value(); !(v.is_string() && std::string_view(v.get_string()) == t)) {
        v = boost::json::string_view(t);
        changed = true;
    }
    if (Json& v = c.begin()[1].value(); !sameJson(v, textColor)) {
        v = textColor;
        changed = true;
    }
    if (Json& v = c.begin()[2].value(); !sameJson(v, align)) {
        v = align;
        changed = true;
    }
    if (Json& v = c.begin()[3].value(); !(v.is_bool() && v.get_bool() == emphasize)) {
        v = emphasize;
        changed = true;
    }
    return changed;
}

// The rows a table with its labels on the left wrote last on this thread, by its params: while its node, seated with
// those params, still holds that very list, each row is a label cell and a value cell as written then (only the table
// writes them), so that only their texts need writing.
class KnownRows
{
public:
    static KnownRows& of(const void* params)
    {
        // The entry returned may have been left by other params that share the place, so its
        // contents mean nothing until holds has compared them.
        thread_local std::array<KnownRows, 64> known;
        return known[(reinterpret_cast<std::uintptr_t>(params) >> 4) % known.size()];
    }

    bool holds(const void* params, const JsonObject& node, const JsonArray& rows, std::size_t count) const
    {
        // The address of the elements is part of the test: giving the node's list new contents can
        // leave the list object where it was while its rows lie elsewhere. The count has to match
        // both what was remembered and what the list holds now, so a table that gained or lost an
        // item is built afresh.
        return m_params == params && m_node == &node && m_rows == &rows && m_data == rows.data() && m_count == count
               && rows.size() == count;
    }

    // To be called only when every row has just been written in full with these params: a later
    // drawing for which holds is true writes the texts alone and leaves colours, alignments and
    // emphasis unchecked.
    void remember(const void* params, const JsonObject& node, const JsonArray& rows)
    {
        m_params = params;
        m_node = &node;
        m_rows = &rows;
        m_data = rows.data();
        m_count = rows.size();
    }

private:
    const void* m_params = nullptr;
    const JsonObject* m_node = nullptr;
    const JsonArray* m_rows = nullptr;
    const Json* m_data = nullptr;
    std::size_t m_count = 0;
};

// The display texts of a table's values, kept per table on this thread with the scalar each was made from: a
// value whose scalar is the same number, flag, text or null again keeps its text.
class TableTexts
{
public:
    static TableTexts& of(const void* table, std::size_t count)
    {
        thread_local std::unordered_map<const void*, TableTexts> kept;
        // Tables that are gone leave their entries behind, so past 256 all are dropped and made
        // again on demand. This comes before the look-up, so the reference returned now is not
        // affected, but one kept from an earlier call would be. An address used again by another
        // table gives no wrong text, since each text is checked against its scalar.
        if (kept.size() > 256)
            kept.clear();
        TableTexts& t = kept[table];
        // Texts of the values that remain are kept. A place added here starts with plain false, so
        // the first update of it makes its text in any case.
        t.m_texts.resize(count);
        return t;
    }

    // Makes the text of value i; true when it is the one made for the same scalar last time.
    bool update(std::size_t i, const Json& value)
    {
        Text& t = m_texts[i];
        const Json& s = chartDisplayScalar(value);
        std::uint64_t bits = 0;
        std::string_view raw;
        bool plain = true;  // a scalar whose text depends on these alone
        // A scalar is reduced to 64 bits or a view of its text. The kind is compared as well,
        // because the integer 1, the unsigned 1 and true all give the bits 1 but need not have the
        // same text.
        switch (s.kind()) {
        case boost::json::kind::double_: {
            const double d = s.get_double();
            // Taken by its bits, so that NaN matches itself and -0.0 is told apart from 0.0.
            std::memcpy(&bits, &d, sizeof bits);
            break;
        }
        case boost::json::kind::int64: bits = std::uint64_t(s.get_int64()); break;
        case boost::json::kind::uint64: bits = s.get_uint64(); break;
        case boost::json::kind::bool_: bits = s.get_bool() ? 1 : 0; break;
        case boost::json::kind::string: raw = s.get_string(); break;
        case boost::json::kind::null: break;
        // A list or map that leads to no scalar: its contents are not captured by bits and raw, so
        // its text is made again every time.
        default: plain = false; break;
        }
        // Both the value now and the one before have to be plain, otherwise equal bits and raw
        // would say nothing about the text.
        if (plain && t.plain && t.kind == s.kind() && t.bits == bits && std::string_view(t.raw) == raw)
            return true;
        chartDisplayScalarTextUtf8(s, t.text);
        t.plain = plain;
        t.kind = s.kind();
        t.bits = bits;
        // raw is a view into the input value, which need not exist at the next drawing, so its
        // bytes are copied.
        t.raw.assign(raw);
        return false;
    }

    const std::string& at(std::size_t i) const { return m_texts[i].text; }

private:
    struct Text
    {
        bool plain = false;
        boost::json::kind kind = boost::json::kind::null;
        std::uint64_t bits = 0;
        std::string raw;  // a text scalar's bytes
        std::string text;
    };
    std::vector<Text> m_texts;
};

// Gives one to twelve keys of the form value1 to value12, in the order of the table's rows. A
// stored list comes first, as an array or as text separated by commas; if it is missing or holds
// no valid key, consecutive keys are made from a count.
QStringList tableItemKeys(const JsonObject& params)
{
    QStringList keys;
    // Spelling is taken loosely, because case and blanks are dropped: " Value 3" gives 3. Zero
    // means that the text names no item, as for "value", "value0" and "value13".
    auto itemNumber = [](const QString& k) -> int {
        QString t = k.trimmed().toLower();
        t.remove(u' ');
        if (!t.startsWith(u"value"))
            return 0;
        bool ok = false;
        const int n = t.mid(5).toInt(&ok);
        return ok && n >= 1 && n <= 12 ? n : 0;
    };
    if (const Json* stored = params.if_contains("__tableItemKeys")) {
        QStringList raw;
        if (stored->is_array())
            for (const Json& e : stored->get_array())
                raw << textOf(e);
        else if (stored->is_string())
            raw = textOf(*stored).split(u',');
        // Each key is written again from its number before the test for duplicates, so
        // "value1,VALUE 1,value03" yields value1 and value3. The stored order is kept, and keys
        // beyond the twelfth are ignored.
        for (const QString& k : raw)
            if (const int n = itemNumber(k); n > 0 && !keys.contains(QStringLiteral("value%1").arg(n)) && keys.size() < 12)
                keys << QStringLiteral("value%1").arg(n);
        if (!keys.isEmpty())
            return keys;
    }
    // Without an itemCount the count is the highest label number present and not the number of
    // labels: label1 and label4 alone give four items.
    qint64 count = 1;
    if (const Json* c = params.if_contains("itemCount"))
        count = toInt(*c, 1);
    else
        for (int n = 1; n <= 12; ++n)
            if (params.contains(QStringLiteral("label%1").arg(n).toStdString()))
                count = n;
    // An itemCount of 0 or less still gives one item and 40 gives twelve, so the result is not
    // empty. drawTable also relies on twelve for the fixed array of scalars in its deferred path.
    count = std::clamp<qint64>(count, 1, 12);
    for (int n = 1; n <= count; ++n)
        keys << QStringLiteral("value%1").arg(n);
    return keys;
}

QStringList columnTexts(const Json& value, int count)
{
    QStringList out;
    // The list is filled to its full length first, so the caller may index any row below count.
    // With count 3, a list of two values gives two texts and an empty one, a longer list is cut,
    // and a single value fills the first place only.
    for (int i = 0; i < count; ++i)
        out << QString();
    if (!hasUsableInputValue(value))
        return out;
    const Json* v = &value;
    if (v->is_object())
        for (const char* k : {"series", "close", "values", "items"})
            if (const Json* x = v->get_object().if_contains(k); x && !x->is_null()) {
                // A map stands for the first of these members that is present and not null. With
                // none of them v stays the map itself, which is then shown as one text in the
                // first place.
                v = x;
                break;
            }
    if (v->is_array()) {
        const JsonArray& a = v->get_array();
        for (int i = 0; i < count && i < int(a.size()); ++i)
            out[i] = chartDisplayText(a[std::size_t(i)]);
        return out;
    }
    out[0] = chartDisplayText(*v);
    return out;
}

} // namespace

ChartTableItems chartTableItems(const BlueprintNodeInstance& node)
{
    ChartTableItems items;
    for (const QString& key : tableItemKeys(node.params())) {
        // The keys consist of "value" and a number, so the digits start at position 5: value7
        // reads the param label7.
        const int number = key.mid(5).toInt();
        auto label = resolveOptionalText(param(node, QStringLiteral("label%1").arg(number).toStdString()));
        // The default label is a translated text, so the items depend on the language as well as
        // on the params. tableItems therefore keeps the locale next to them and makes them again
        // when it changes.
        if (!label)
            label = trParams("node_chart_table_item_label_default", {{QStringLiteral("index"), QString::number(number)}});
        // The label is kept in both encodings: as QString for building new cells and as UTF-8 for
        // writing into existing ones without a conversion.
        items.push_back({key.toStdString(), *label, label->toStdString()});
    }
    return items;
}

namespace {

struct TableParams
{
    BlueprintNodeInstance node;
    NodeAttributes attributes;
    // Ready-made JSON values, so that building a cell copies them and writing one in place
    // compares them, with no conversion per cell.
    Json textColor, labelAlign, valueAlign;
    QString border, header;
    Json headerJson;
    bool top = false;
    int columnCount = 3;
    std::string placement, backgroundColor, borderColor;
    std::optional<std::string> title;
};

std::shared_ptr<const TableParams> makeTableParams(const BlueprintNodeInstance& node)
{
    auto p = std::make_shared<TableParams>();
    p->node = node;
    // The pane falls back to "chart", and the layer is always "annotation", whatever a layer param
    // might say.
    p->attributes = {toStd(node.id()), toStd(resolveChartPane(param(node, "pane"), QStringLiteral("chart"))), "annotation",
                     resolveChartVisible(param(node, "visible")), paramInt(node, "zIndex", 0)};
    p->textColor = jstr(resolveChartColorText(param(node, "textColor"), QStringLiteral("#FFFFFFFF")));
    p->labelAlign = jstr(paramTrimmed(node, "labelAlign", QStringLiteral("start")));
    p->valueAlign = jstr(paramTrimmed(node, "valueAlign", QStringLiteral("end")));
    p->border = paramTrimmed(node, "borderColor");
    // The background of the header is derived from the border colour: "#112233" gives "#47112233".
    // Without a border colour it stays empty, and drawTable then makes the label cells without a
    // background.
    p->header = p->border.isEmpty() ? QString() : applyChartTransparency(p->border);
    p->headerJson = jstr(p->header);
    // Any position other than "top" puts the labels on the left.
    p->top = paramTrimmed(node, "labelPosition", QStringLiteral("left")) == u"top";
    // Limited to 1 to 6 before the cast to int, so a huge param cannot be cut to a wrong number.
    // drawTable uses it as the number of value rows below the labels.
    p->columnCount = int(std::clamp<qint64>(paramInt(node, "columnCount", 3), 1, 6));
    p->placement = toStd(paramTrimmed(node, "placement", QStringLiteral("topRight")));
    if (const auto title = resolveOptionalText(param(node, "title")))
        p->title = toStd(*title);
    p->backgroundColor = toStd(paramTrimmed(node, "backgroundColor"));
    p->borderColor = toStd(p->border);
    return p;
}

} // namespace

namespace {

// Writes the rows of a table with its labels on the left into its node, the values' texts made; whether anything
// changed there.
bool writeLeftTableRows(JsonObject& n, bool seated, const TableParams& p, const ChartTableItems& items,
                        const TableTexts& values)
{
    const Json& textColorJson = p.textColor;
    const Json& labelAlignJson = p.labelAlign;
    const Json& valueAlignJson = p.valueAlign;
    KnownRows& known = KnownRows::of(&p);
    JsonArray* kept = nullptr;
    bool knownRows = false;
    if (Json* r = n.if_contains("rows"); r && r->is_array()) {
        // Existing rows are kept in two cases. Either they are the very rows written last with
        // these params, recognised by address, or their number and the shape of each one fit. The
        // first case saves the walk over all cells that the second needs.
        knownRows = seated && known.holds(&p, n, r->get_array(), items.size());
        if (knownRows
            || (r->get_array().size() == items.size()
                && std::all_of(r->get_array().begin(), r->get_array().end(), isLeftTableRow)))
            kept = &r->get_array();
    }
    if (kept) {
        bool changed = false;
        if (knownRows) {
            // Rows of this shape, whose colours and alignments every drawing with these params writes alike:
            // only the texts may differ (another thread may have drawn other labels since).
            for (std::size_t i = 0; i < items.size(); ++i) {
                JsonArray& cells = (*kept)[i].get_object().begin()->value().get_array();
                changed = putText(cells[0].get_object().begin()[0].value(), items[i].labelUtf8) || changed;
                changed = putText(cells[1].get_object().begin()[0].value(), values.at(i)) || changed;
            }
        } else {
            for (std::size_t i = 0; i < items.size(); ++i) {
                JsonArray& cells = (*kept)[i].get_object().begin()->value().get_array();
                // The rows have the right shape but an unknown past, so colour, alignment and
                // emphasis are compared along with the text. The label cell is the emphasized one.
                changed = writeTableCell(cells[0].get_object(), labelAlignJson, items[i].labelUtf8, textColorJson, true)
                          || changed;
                changed = writeTableCell(cells[1].get_object(), valueAlignJson, values.at(i), textColorJson, false)
                          || changed;
            }
            // Only now has every cell been gone through with these params; from the next drawing
            // on, the branch above can write the texts alone.
            known.remember(&p, n, *kept);
        }
        return changed;
    }
    // Reached when the node has no rows yet, or their number or shape does not fit. They are then
    // built anew and replace the former list as a whole.
    JsonArray rows;
    rows.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        JsonArray cells;
        cells.reserve(2);
        cells.emplace_back(tableCell(labelAlignJson, items[i].label, textColorJson, true));
        cells.emplace_back(tableCell(valueAlignJson, QString::fromStdString(values.at(i)), textColorJson, false));
        JsonObject row;
        row.emplace("cells", std::move(cells));
        rows.emplace_back(std::move(row));
    }
    Json& written = n["rows"];
    written = std::move(rows);
    // Remembered from the list inside the node. The local rows were moved from, and their address
    // would not match at the next drawing.
    known.remember(&p, n, written.get_array());
    return true;
}

// The deferred half of drawTable for labels on the left. values holds copies of the scalars and
// along the items they belong to, both by the same index. The display texts are made here, so
// evaluations that nobody reads in between cost no formatting.
void writeTypedTable(JsonObject& scene, SceneMemo& memo, const TypedItem& t)
{
    const TableParams& p = *static_cast<const TableParams*>(t.params.get());
    const ChartTableItems& items = *static_cast<const ChartTableItems*>(t.along.get());
    std::pair<int, int> at;
    bool seated = false;
    JsonObject* n = typedItemNode(scene, memo, "Tables", "tables", 60, "table", t, at, seated);
    if (!n)
        return;
    TableTexts& values = TableTexts::of(&p, items.size());
    // The results are not needed: writeLeftTableRows compares each text with its cell and reports
    // the change itself.
    for (std::size_t i = 0; i < items.size(); ++i)
        values.update(i, t.values[i]);
    if (writeLeftTableRows(*n, seated, p, items, values) && at.first >= 0)
        noteSceneNodeWritten(memo, at.first, at.second);
}

// A scalar a table's value text is made from alone.
bool isPlainScalar(const Json& s)
{
    return s.is_null() || s.is_bool() || s.is_number() || s.is_string();
}

std::shared_ptr<const JsonObject> drawTable(bool triggered, const JsonObject& inputs, const BlueprintNodeInstance& node,
                                            BlueprintRuntimeState& state, const ChartTableItems* keptItems,
                                            const std::shared_ptr<const ChartTableItems>* itemsOwner)
{
    // Without its event a table leaves the scene alone, so what was drawn before remains. The
    // items are not needed in this case either, and callers may pass none.
    if (!triggered)
        return sharedEmptyPassthrough();
    // Declared outside the test below because keptItems may point into it until the function
    // returns.
    std::optional<ChartTableItems> ownItems;
    if (!keptItems)
        keptItems = &ownItems.emplace(chartTableItems(node));
    static const QString cacheKey = QStringLiteral("#chart.tableParams");
    const auto pp = keptParams<TableParams>(node, state, cacheKey, makeTableParams);
    const Json& textColorJson = pp->textColor;
    const Json& labelAlignJson = pp->labelAlign;
    const Json& valueAlignJson = pp->valueAlign;

    const ChartTableItems& items = *keptItems;
    const bool top = pp->top;
    // Labels on the left, kept typed: the values' scalars, their texts made once a reader reads the scene. A value
    // of another kind draws the table in full below, where the item is kept afresh.
    if (!top && itemsOwner && itemsOwner->get() == keptItems && items.size() <= 12)
        if (TypedItem* typed = deferredTypedItem(state, pp.get(), keptItems)) {
            // All scalars are examined before the typed item is touched, so a value that is a list
            // or map leaves it as it was and the table is drawn directly. The item limit in the
            // condition above keeps the index within the twelve places.
            std::array<const Json*, 12> scalars;
            bool plain = true;
            for (std::size_t i = 0; i < items.size() && plain; ++i) {
                scalars[i] = &chartDisplayScalar(field(inputs, items[i].key));
                plain = isPlainScalar(*scalars[i]);
            }
            if (plain) {
                // The scalars are copied, because they live in the inputs, which need not last
                // until the scene is read.
                typed->values.resize(items.size());
                for (std::size_t i = 0; i < items.size(); ++i)
                    typed->values[i] = *scalars[i];
                return sharedDrawnPassthrough();
            }
        }
    JsonArray rows;
    // Labels on the left: each row's label and value texts, written into rows of that shape where they stand.
    TableTexts* values = nullptr;
    // Every value the number of the last drawing: the rows most likely hold their texts already.
    bool quiet = !top;
    if (!top) {
        values = &TableTexts::of(pp.get(), items.size());
        // update stands left of the && so that it runs for every value. The other way round, the
        // first changed value would stop the rest from being updated, and their cells would show
        // the texts of an earlier drawing.
        for (std::size_t i = 0; i < items.size(); ++i)
            quiet = values->update(i, field(inputs, items[i].key)) && quiet;
    }
    if (top) {
        const int count = pp->columnCount;
        // One row of labels is followed by count rows of values: two items with a columnCount of 3
        // give four rows of two cells each.
        if (!items.empty()) {
            JsonArray cells;
            for (const ChartTableItem& it : items)
                cells.push_back(tableCell(labelAlignJson, it.label, textColorJson, true,
                                          pp->header.isEmpty() ? nullptr : &pp->headerJson));
            rows.push_back(JsonObject{{"cells", std::move(cells)}});
            // The texts are collected per item, which is a column here, and then read across: row
            // r takes the text at index r from each column.
            std::vector<QStringList> texts;
            for (const ChartTableItem& it : items)
                texts.push_back(columnTexts(field(inputs, it.key), count));
            for (int r = 0; r < count; ++r) {
                JsonArray row;
                for (const QStringList& t : texts)
                    row.push_back(tableCell(valueAlignJson, t[r], textColorJson, false));
                rows.push_back(JsonObject{{"cells", std::move(row)}});
            }
        }
    }
    // With labels on top quiet is false from the start, so no place is asked for and this pair
    // stays at -1. With labels on the left it is asked for when every value kept the text of the
    // last drawing.
    std::pair<int, int> at{-1, -1};
    JsonObject* seated =
        seatedChartNode(state, "Tables", "tables", 60, "table", pp->attributes.id, pp, quiet ? &at : nullptr);
    JsonObject& n = seated ? *seated : upsertAttributed("table", "tables", "Tables", 60, pp->attributes, state);
    if (!seated) {
        // These members come from the params alone, so a seated node has them already. They are
        // written ahead of the rows.
        setTextUtf8(n, "placement", pp->placement);
        n["title"] = pp->title ? Json(boost::json::string_view(*pp->title)) : Json();
        setTextUtf8(n, "backgroundColor", pp->backgroundColor);
        setTextUtf8(n, "borderColor", pp->borderColor);
    }
    if (!top) {
        const bool changed = writeLeftTableRows(n, bool(seated), *pp, items, *values);
        if (seated)
            noteChangedSeat(state, at, changed);
        else
            seatChartNode(state, "Tables", "tables", 60, pp->attributes.id, n, pp);
        // A table can be deferred only when the caller shares ownership of its items, since the
        // typed item has to keep them alive until writeTypedTable reads them. A call through
        // evaluateChartTableShared passes no owner, so its table is drawn directly each time.
        if (itemsOwner && itemsOwner->get() == keptItems)
            keepTypedItem(state, pp, pp->attributes.id, writeTypedTable, *itemsOwner);
        return sharedDrawnPassthrough();
    }
    // With labels on top the rows are replaced as a whole at every event; there is no comparison
    // with those already in the node.
    Json& written = n["rows"];
    written = std::move(rows);
    if (seated)
        noteChangedSeat(state, at, true);
    else
        seatChartNode(state, "Tables", "tables", 60, pp->attributes.id, n, pp);
    return sharedDrawnPassthrough();
}

} // namespace

std::shared_ptr<const JsonObject> evaluateChartTableShared(bool triggered, const JsonObject& inputs,
                                                           const BlueprintNodeInstance& node, BlueprintRuntimeState& state,
                                                           const ChartTableItems* keptItems)
{
    return drawTable(triggered, inputs, node, state, keptItems, nullptr);
}

JsonObject evaluateChartTable(bool triggered, const JsonObject& inputs, const BlueprintNodeInstance& node,
                              BlueprintRuntimeState& state, const ChartTableItems* keptItems)
{
    return *evaluateChartTableShared(triggered, inputs, node, state, keptItems);
}

// ---- bar colours, backgrounds, colour node ----

namespace {

struct BarColorParams
{
    BlueprintNodeInstance node;
    NodeAttributes attributes;
    // Null when the colours suffice. It points to a string literal, so nothing has to be freed.
    const char* refusal = nullptr;  // the message of colours missing for the mode
    JsonObject point;               // a point of the params' style at time 0
};

std::shared_ptr<const BarColorParams> makeBarColorParams(const BlueprintNodeInstance& node)
{
    auto p = std::make_shared<BarColorParams>();
    p->node = node;
    const QString mode = paramTrimmed(node, "colorMode", QStringLiteral("single"));
    const QString body = paramTrimmed(node, "bodyColor");
    const QString wick = paramTrimmed(node, "wickColor");
    const QString border = paramTrimmed(node, "borderColor");
    const QString up = paramTrimmed(node, "upColor");
    const QString down = paramTrimmed(node, "downColor");
    // Mode "single" needs a body, wick or border colour and "trend" an up or down colour; one of
    // them is enough. Any other mode passes this test, and its style then holds the mode alone.
    if (mode == u"single" && body.isEmpty() && wick.isEmpty() && border.isEmpty())
        p->refusal = "blueprint_runtime_chart_bar_color_missing_single";
    else if (mode == u"trend" && up.isEmpty() && down.isEmpty())
        p->refusal = "blueprint_runtime_chart_bar_color_missing_trend";
    JsonObject style;
    style["colorMode"] = jstr(mode);
    // A colour left empty gets no key at all, so the style lists only the parts that are to be
    // coloured.
    auto put = [&](const char* k, const QString& v) {
        if (!v.isEmpty())
            style[k] = jstr(v);
    };
    if (mode == u"single") {
        put("bodyColor", body);
        put("wickColor", wick);
        put("borderColor", border);
    } else if (mode == u"trend") {
        put("upColor", up);
        put("downColor", down);
    }
    // The anchor has to come first: the evaluation copies this point and sets its time by
    // position, without a key search.
    p->point = JsonObject{{"anchor", chartAnchorForTimestamp(0)}, {"style", std::move(style)}};
    p->attributes = {toStd(node.id()), "main", "overlay", resolveChartVisible(param(node, "visible")),
                     paramInt(node, "zIndex", 0)};
    return p;
}

// The time of a point's anchor when it is a plain time anchor, as this writer makes them.
std::optional<qint64> plainAnchorTime(const Json& point)
{
    if (!point.is_object() || point.get_object().empty())
        return std::nullopt;
    const auto& first = point.get_object().begin()[0];
    if (first.key() != "anchor" || !first.value().is_object())
        return std::nullopt;
    const JsonObject& a = first.value().get_object();
    if (a.size() != 3 || a.begin()[0].key() != "type" || a.begin()[1].key() != "value" || a.begin()[2].key() != "snap"
        || !textIs(a.begin()[0].value(), "time") || !textIs(a.begin()[2].value(), "nearest")
        || !a.begin()[1].value().is_int64())
        return std::nullopt;
    return a.begin()[1].value().get_int64();
}

// One point per bar coloured by the params' style: a later event on the same bar replaces the bar's point.
std::shared_ptr<const JsonObject> evaluateChartBarColorShared(bool triggered, const BlueprintNodeInstance& node,
                                                              qint64 nowMs, BlueprintRuntimeState& state)
{
    if (!triggered)
        return sharedEmptyPassthrough();
    static const QString cacheKey = QStringLiteral("#chart.barColorParams");
    const auto pp = keptParams<BarColorParams>(node, state, cacheKey, makeBarColorParams);
    // Decided when the params were made, so a refused node costs a pointer test per event. It
    // returns its message before the scene is touched.
    if (pp->refusal)
        return sharedMessagePassthrough(pp->refusal);
    // A time below 0 is raised to 0. The bar is worked out before the node is fetched because the
    // step that restores points set aside needs it.
    const qint64 bar = std::max<qint64>(resolveChartTimestampForBarsAgo(0, nowMs, state), 0);
    // A bar whose point may have been set aside: the points are written back first.
    if (SceneMemo* memo = describedSceneMemo(state); memo && !memo->setAside.empty())
        if (const Json& scene = state.value(sceneStateKey()); scene.is_object())
            restoreSetAsideTextItemsAt(const_cast<Json&>(scene).get_object(), *memo, bar);
    // Fetched after the restoring step, which is given the scene to change; a reference to the
    // node or its list taken earlier might no longer hold.
    JsonObject* seated = seatedChartNode(state, "Bar Color", "barColor", 10, "barColor", pp->attributes.id, pp);
    JsonObject& n = seated ? *seated : upsertAttributed("barColor", "barColor", "Bar Color", 10, pp->attributes, state);
    JsonArray& points = sceneList(n, "points");
    // The copy is made in the list's own memory resource, so that adding it to the list can move
    // it without copying it a second time. Then the time is set: position 0 of the point is the
    // anchor, and position 1 of the anchor is its value, which the template left at 0.
    const auto made = [&]() {
        JsonObject point(pp->point, points.storage());
        point.begin()[0].value().get_object().begin()[1].value() = std::int64_t(bar);
        return point;
    };
    // Every triggered evaluation adds a point, also on a bar that has one.
    points.emplace_back(made());
    if (!seated)
        seatChartNode(state, "Bar Color", "barColor", 10, pp->attributes.id, n, pp);
    return sharedDrawnPassthrough();
}

} // namespace

JsonObject evaluateChartBarColor(bool triggered, const BlueprintNodeInstance& node, qint64 nowMs,
                                 BlueprintRuntimeState& state)
{
    return *evaluateChartBarColorShared(triggered, node, nowMs, state);
}

namespace {

// A background drawn from its inputs as they come: its spans list rewritten, or one span added per bar.
JsonObject drawBackground(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                          BlueprintRuntimeState& state)
{
    const QString color = evaluateChartNodeColor(QStringLiteral("#1F22C55E"), param(node, "color"), inputs, "color");
    const qint64 now = resolveChartTimestampForBarsAgo(0, nowMs, state);
    const ChartRange range = resolveChartRange(rangeInputs(inputs, node, true), nowMs, state);
    JsonObject& n = commonNode("background", "background", "Background", 0, node, QStringLiteral("background"), state);
    JsonArray& spans = sceneList(n, "spans");
    if (range.hasRange) {
        spans.clear();
        spans.push_back(JsonObject{{"start", range.start}, {"end", range.end}, {"color", jstr(color)}});
        return chartEventPassthrough(std::nullopt, true);
    }
    // The state remembers per node id the time of the bar that was coloured last, so the next
    // evaluation can tell whether it is still on that bar.
    const QString cursor = QStringLiteral("chart.background.cursor.") + node.id();
    // On the same bar the last span is taken off and a new one put in its place, so evaluations at
    // the times 100, 100 and 160 leave two spans. -1 is the fallback while no time is stored. The
    // test for an empty list is needed because the list can have lost its spans while the stored
    // time remains.
    if (toInt(state.value(cursor), -1) == now && !spans.empty())
        spans.pop_back();
    // Start and end share one anchor, so the span covers a single bar.
    const JsonObject anchor = chartAnchorForTimestamp(now);
    spans.push_back(JsonObject{{"start", anchor}, {"end", anchor}, {"color", jstr(color)}});
    state.set(cursor, std::int64_t(now));
    return chartEventPassthrough(std::nullopt, true);
}

struct BackgroundParams
{
    BlueprintNodeInstance node;
    NodeAttributes attributes;
    ChartRangeInputs range;  // while no range port is connected
    std::string colorUtf8;   // while the colour port is not connected
};

std::shared_ptr<const BackgroundParams> makeBackgroundParams(const BlueprintNodeInstance& node)
{
    auto p = std::make_shared<BackgroundParams>();
    p->node = node;
    p->attributes = nodeAttributes(node, QStringLiteral("background"));
    p->range = rangeInputs(JsonObject(), node, false);
    p->colorUtf8 = toStd(evaluateChartNodeColor(QStringLiteral("#1F22C55E"), param(node, "color"), JsonObject(), "color"));
    return p;
}

// A background over a range: its one span written in place, the node seated by its params.
std::shared_ptr<const JsonObject> evaluateChartBackgroundShared(bool triggered, const JsonObject& inputs,
                                                                const BlueprintNodeInstance& node, qint64 nowMs,
                                                                BlueprintRuntimeState& state)
{
    if (!triggered)
        return sharedEmptyPassthrough();
    static const QString cacheKey = QStringLiteral("#chart.backgroundParams");
    const auto pp = keptParams<BackgroundParams>(node, state, cacheKey, makeBackgroundParams);
    const ChartRangeTimes range =
        resolveChartRangeTimes(rangePortConnected(inputs) ? rangeInputsOver(pp->range, inputs) : pp->range, nowMs, state);
    // Without a range the background grows by one span per bar and needs the time stored in the
    // state, which the single item below cannot express. drawBackground reads the node and its
    // inputs again from scratch.
    if (!range.hasRange)
        return std::make_shared<const JsonObject>(drawBackground(inputs, node, nowMs, state));
    const bool colorConnected = isInputPortConnected(inputs, "color");
    const std::string connectedColor =
        colorConnected ? toStd(evaluateChartNodeColor(QStringLiteral("#1F22C55E"), param(node, "color"), inputs, "color"))
                       : std::string();
    const std::string& color = colorConnected ? connectedColor : pp->colorUtf8;
    JsonObject* seated = seatedChartNode(state, "Background", "background", 0, "background", pp->attributes.id, pp);
    JsonObject& n = seated ? *seated : upsertAttributed("background", "background", "Background", 0, pp->attributes, state);
    // A range has exactly one span. If the node holds several from bars coloured one by one,
    // soleItem does not accept that list and replaces it, so those spans disappear.
    JsonObject& span = keptSoleItem(n, seated, pp.get(), "spans", {"start", "end", "color"}, nullptr);
    setTimeAnchor(slot(span, 0), range.start);
    setTimeAnchor(slot(span, 1), range.end);
    putText(slot(span, 2), color);
    if (!seated)
        seatChartNode(state, "Background", "background", 0, pp->attributes.id, n, pp);
    return sharedDrawnPassthrough();
}

} // namespace

JsonObject evaluateChartBackground(bool triggered, const JsonObject& inputs, const BlueprintNodeInstance& node,
                                   qint64 nowMs, BlueprintRuntimeState& state)
{
    return *evaluateChartBackgroundShared(triggered, inputs, node, nowMs, state);
}

// Draws nothing and takes no state: the colour is only passed on as an output.
JsonObject evaluateChartColor(const BlueprintNodeInstance& node)
{
    return JsonObject{{"color", jstr(paramTrimmed(node, "color", QStringLiteral("#FF38BDF8")))}};
}

} // namespace morvi::chart_outputs

namespace morvi {

using namespace chart_outputs;

// other has the value 0, so it is also what an empty place in the per-thread table of
// chartNodeKind holds. It stands for every schema id that is not in the look-up, and
// evaluateChartNode hands such nodes to the base class.
enum class BlueprintChartOutputs::Kind : unsigned char
{
    other,
    plots,
    plotChar,
    text,
    shapes,
    entryPlot,
    exitPlot,
    color,
    background,
    barColor,
    tables,
    trendLine,
    fill,
    hline,
    levels,
    line,
    box,
};

namespace {

using ChartNodeKind = BlueprintChartOutputs::Kind;

// One look-up for the node's kind instead of a comparison with every schema in turn.
ChartNodeKind chartNodeKind(const QString& id)
{
    static const QHash<QString, ChartNodeKind> kinds{
        {QStringLiteral("chart.plots"), ChartNodeKind::plots},
        {QStringLiteral("chart.plotchar"), ChartNodeKind::plotChar},
        {QStringLiteral("chart.text"), ChartNodeKind::text},
        {QStringLiteral("chart.shapes"), ChartNodeKind::shapes},
        {QStringLiteral("chart.entry_plot"), ChartNodeKind::entryPlot},
        {QStringLiteral("chart.exit_plot"), ChartNodeKind::exitPlot},
        {QStringLiteral("chart.color"), ChartNodeKind::color},
        {QStringLiteral("chart.background"), ChartNodeKind::background},
        {QStringLiteral("chart.bar_color"), ChartNodeKind::barColor},
        {QStringLiteral("chart.tables"), ChartNodeKind::tables},
        {QStringLiteral("strategy.plot_trend_line"), ChartNodeKind::trendLine},
        {QStringLiteral("chart.fill"), ChartNodeKind::fill},
        {QStringLiteral("chart.hline"), ChartNodeKind::hline},
        {QStringLiteral("chart.levels"), ChartNodeKind::levels},
        {QStringLiteral("chart.line"), ChartNodeKind::line},
        {QStringLiteral("chart.box"), ChartNodeKind::box},
    };
    // The thread's last ids first, each at the place its text's address gives. Only ids whose text is counted are
    // kept: the copy kept holds the text, so the same address is the same id.
    thread_local std::array<std::pair<QString, ChartNodeKind>, 32> recent;
    // Null for a text over characters that QString does not own, such as one made by fromRawData.
    // That memory may be reused for another id, so equal addresses would prove nothing.
    const bool counted = const_cast<QString&>(id).data_ptr().d_ptr() != nullptr;  // reads only
    auto& at = recent[(reinterpret_cast<std::uintptr_t>(id.constData()) >> 4) % recent.size()];
    if (counted && at.first.constData() == id.constData() && at.first.size() == id.size())
        return at.second;
    const ChartNodeKind kind = kinds.value(id, ChartNodeKind::other);
    if (counted)
        at = {id, kind};
    return kind;
}

} // namespace

JsonObject BlueprintChartOutputs::evaluateChartNode(const QString& id, bool eventIn, const JsonObject& inputs,
                                                    const BlueprintNodeInstance& node, qint64 nowMs,
                                                    BlueprintRuntimeState& state)
{
    // Every listed kind returns from its case. Only other leaves the switch and reaches the base
    // class below.
    switch (chartNodeKind(id)) {
    case ChartNodeKind::plots: return *evaluateChartPlot(inputs, node, nowMs, state);
    case ChartNodeKind::plotChar: return evaluateChartPlotChar(inputs, node, nowMs, state);
    case ChartNodeKind::text: return evaluateChartText(inputs, node, nowMs, state);
    case ChartNodeKind::shapes: return evaluateChartShape(inputs, node, nowMs, state);
    case ChartNodeKind::entryPlot:
        return evaluateChartOrderPlotTemplate(QStringLiteral("abovebar"), node, QStringLiteral("entry"));
    case ChartNodeKind::exitPlot:
        return evaluateChartOrderPlotTemplate(QStringLiteral("belowbar"), node, QStringLiteral("exit"));
    case ChartNodeKind::color: return evaluateChartColor(node);
    case ChartNodeKind::background: return evaluateChartBackground(eventIn, inputs, node, nowMs, state);
    case ChartNodeKind::barColor: return evaluateChartBarColor(eventIn, node, nowMs, state);
    case ChartNodeKind::tables: {
        // Without an event the items are not looked up, as the table returns before using them.
        // The shared pointer is a local because only a raw pointer is passed on, and it has to
        // stay valid during the call.
        const auto items = eventIn ? tableItems(node) : nullptr;
        return evaluateChartTable(eventIn, inputs, node, state, items.get());
    }
    case ChartNodeKind::trendLine: return evaluateStrategyPlotTrendLine(inputs, node, nowMs, state);
    case ChartNodeKind::fill: return evaluateChartFill(inputs, node, nowMs, state);
    case ChartNodeKind::hline: return evaluateChartHLine(inputs, node, nowMs, state);
    case ChartNodeKind::levels: return evaluateChartLevel(inputs, node, nowMs, state);
    case ChartNodeKind::line: return evaluateChartLine(inputs, node, nowMs, state);
    case ChartNodeKind::box: return evaluateChartBox(inputs, node, nowMs, state);
    case ChartNodeKind::other: break;
    }
    return BlueprintRuntimeChartOutputs::evaluateChartNode(id, eventIn, inputs, node, nowMs, state);
}

std::shared_ptr<const JsonObject> BlueprintChartOutputs::evaluateChartNodeShared(const QString& id, bool eventIn,
                                                                                 const JsonObject& inputs,
                                                                                 const BlueprintNodeInstance& node,
                                                                                 qint64 nowMs, BlueprintRuntimeState& state)
{
    // The id is resolved here on each call. A caller that keeps the result of kindOf can use the
    // overload taking a kind and save this look-up.
    return evaluateChartNodeShared(chartNodeKind(id), id, eventIn, inputs, node, nowMs, state);
}

BlueprintChartOutputs::Kind BlueprintChartOutputs::kindOf(const QString& schemaId)
{
    return chartNodeKind(schemaId);
}

std::shared_ptr<const JsonObject> BlueprintChartOutputs::evaluateChartNodeShared(Kind kind, const QString& id,
                                                                                 bool eventIn, const JsonObject& inputs,
                                                                                 const BlueprintNodeInstance& node,
                                                                                 qint64 nowMs, BlueprintRuntimeState& state)
{
    switch (kind) {
    case ChartNodeKind::plots: return evaluateChartPlot(inputs, node, nowMs, state);
    case ChartNodeKind::plotChar: return evaluateChartPlotCharShared(inputs, node, nowMs, state);
    case ChartNodeKind::shapes: return evaluateChartShapeShared(inputs, node, nowMs, state);
    case ChartNodeKind::tables: {
        // Here the address of the shared pointer goes along as well, which allows drawTable to
        // defer the table and keep the items alive with it.
        const auto items = eventIn ? tableItems(node) : nullptr;
        return drawTable(eventIn, inputs, node, state, items.get(), &items);
    }
    case ChartNodeKind::fill: return evaluateChartFillShared(inputs, node, nowMs, state);
    case ChartNodeKind::levels: return evaluateChartLevelShared(inputs, node, nowMs, state);
    case ChartNodeKind::box: return evaluateChartBoxShared(inputs, node, nowMs, state);
    case ChartNodeKind::background: return evaluateChartBackgroundShared(eventIn, inputs, node, nowMs, state);
    case ChartNodeKind::barColor: return evaluateChartBarColorShared(eventIn, node, nowMs, state);
    case ChartNodeKind::hline: return evaluateChartHLineShared(inputs, node, nowMs, state);
    case ChartNodeKind::line: return evaluateChartLineShared(inputs, node, nowMs, state);
    default: break;
    }
    // Text, entry and exit plots, colour, trend line and other have no shared form here, so their
    // output is wrapped in a new object. evaluateChartNode determines the kind again from the id,
    // so the kind and id passed in have to belong together.
    return std::make_shared<const JsonObject>(evaluateChartNode(id, eventIn, inputs, node, nowMs, state));
}

// True for the kinds whose evaluators above return the empty output at once when there is no
// event. A kind that gains or loses such an early return has to be changed here too.
bool BlueprintChartOutputs::drawsNothingWithoutEvent(const QString& schemaId)
{
    switch (chartNodeKind(schemaId)) {
    case ChartNodeKind::tables:
    case ChartNodeKind::background:
    case ChartNodeKind::barColor: return true;
    default: return false;
    }
}

std::string_view BlueprintChartOutputs::quietWhenFalse(const QString& schemaId)
{
    // A shape node reads its series first: false, it gives its message and its params' style alone.
    switch (chartNodeKind(schemaId)) {
    case ChartNodeKind::plotChar:
    case ChartNodeKind::shapes: return "series";
    default: return {};
    }
}

// The items are made once per params and locale. The thread's own list is searched first without a
// lock, then the table shared by all threads. The result is const and shared, so a caller can go
// on using it after the entry has been replaced.
std::shared_ptr<const ChartTableItems> BlueprintChartOutputs::tableItems(const BlueprintNodeInstance& node)
{
    // Params at a reused address (a document replaced during a run) are told apart by their value;
    // default labels follow a language switch.
    const std::optional<AppLocale>& locale = TranslationHost::current().locale();
    // The items this thread was last given for these params, equal to what the lock would hand out.
    struct Recent
    {
        BlueprintNodeInstance node;  // holds the params read, as the kept table does
        std::optional<AppLocale> locale;
        std::shared_ptr<const ChartTableItems> items;
    };
    thread_local std::array<Recent, 8> recent;
    thread_local std::size_t slot = 0;
    for (const Recent& r : recent)
        if (r.items && &r.node.params() == &node.params() && r.locale.has_value() == locale.has_value()
            && (!locale || (sameQText(r.locale->languageCode, locale->languageCode)
                            && sameQText(r.locale->countryCode, locale->countryCode))))
            return r.items;
    // The lock also covers the making of the items: a second thread asking for the same table
    // waits and then finds them ready.
    const std::lock_guard lock(m_tablesMutex);
    auto& kept = m_tables[&node.params()];
    // Made again on a first visit, after a change of locale, or when other params now lie at this
    // address. The addresses are compared first, so the params are compared by value only when the
    // kept node refers to a different object.
    if (!kept.items || (&kept.node.params() != &node.params() && kept.params != node.params()) || kept.locale != locale) {
        kept.node = node;
        kept.params = node.params();
        kept.locale = locale;
        // A new object and not a change to the old one, because typed items, other threads and the
        // lists of recent items may still hold it.
        kept.items = std::make_shared<const ChartTableItems>(chartTableItems(node));
    }
    // The places are filled in turn, so the ninth entry replaces the first. It is written even
    // when the shared table had the items ready, so the next call on this thread can do without
    // the lock.
    recent[slot++ % recent.size()] = {node, locale, kept.items};
    return kept.items;
}

void BlueprintChartOutputs::renderOrderPlotTemplate(qint64 timeMs, const JsonObject& intent, BlueprintRuntimeState& state,
                                                    const JsonObject& plotTemplate, double prevQty, double fillPrice)
{
    // The namespace has to be named: without it the call would find this member function and not
    // the free one.
    chart_outputs::renderOrderPlotTemplate(timeMs, intent, state, plotTemplate, prevQty, fillPrice);
}

} // namespace morvi
