// Plots, trend-line plots and fills.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/chart_outputs/chart_outputs_internal.h"
#include "global/ascii_text.h"
#include "global/json_elements.h"
#include "global/json_identity.h"

namespace morvi::chart_outputs {

using namespace blueprint_runtime;

namespace {

JsonObject plotRef(const QString& id)
{
    return JsonObject{{"kind", "plot"}, {"nodeId", jstr(id)}};
}

JsonObject withRef(JsonObject out, const char* key, JsonObject ref)
{
    out[key] = std::move(ref);
    return out;
}

QString cursorKey(const QString& id)
{
    return QStringLiteral("chart.plot.cursor.") + id;
}

const JsonArray* seriesCandidate(const Json& v)
{
    if (v.is_array())
        return &v.get_array();
    if (!v.is_object())
        return nullptr;
    const JsonObject& o = v.get_object();
    for (const char* k : {"series", "close", "items", "value"})
        if (const Json* x = o.if_contains(k); x && x->is_array() && !x->get_array().empty())
            return &x->get_array();
    if (const Json* x = o.if_contains("ohlcv"); x && x->is_object())
        if (const Json* c = x->get_object().if_contains("close"); c && c->is_array() && !c->get_array().empty())
            return &c->get_array();
    return nullptr;
}

std::optional<std::vector<double>> extractSeriesValues(const Json& v)
{
    const JsonArray* a = seriesCandidate(v);
    if (!a || a->empty())
        return std::nullopt;
    std::vector<double> out;
    out.reserve(a->size());
    for (const Json& e : *a)
        out.push_back(toDouble(e, std::nan("")));
    return out;
}

std::vector<qint64> extractTimeSeries(const Json& v)
{
    std::vector<qint64> out;
    if (!v.is_object())
        return out;
    const JsonObject& o = v.get_object();
    const Json* t = o.if_contains("time");
    if (!t || !t->is_array()) {
        if (const Json* x = o.if_contains("ohlcv"); x && x->is_object())
            t = x->get_object().if_contains("time");
    }
    if (!t || !t->is_array())
        return out;
    for (const Json& e : t->get_array()) {
        const qint64 x = toInt(e, -1);
        if (x >= 0)
            out.push_back(x);
    }
    return out;
}

qint64 intervalLength(const BlueprintRuntimeState& state)
{
    QString interval = textOf(state.value(QStringLiteral("context.interval")));
    if (interval.trimmed().isEmpty())
        interval = textOf(state.value(QStringLiteral("backtest.interval")));
    if (interval.trimmed().isEmpty())
        interval = QStringLiteral("1m");
    const qint64 l = intervalToMilliseconds(interval);
    return l < 1 ? 60000 : l;
}

std::vector<qint64> liveHistoryTimeline(qint64 nowMs, const Json& in, qint64 wanted, BlueprintRuntimeState& state)
{
    std::vector<qint64> own = extractTimeSeries(in);
    if (!own.empty())
        return own;
    const QString symbol = resolveChartPrimarySymbolCached(state);
    if (!symbol.isEmpty()) {
        std::vector<qint64> live = resolveChartLiveTimeline(symbol, state);
        if (!live.empty())
            return live;
    }
    const qint64 n = std::clamp<qint64>(wanted, 2, kLiveBarsKept);
    const qint64 l = intervalLength(state);
    const qint64 end = nowMs / l * l;
    std::vector<qint64> out(static_cast<std::size_t>(n));
    for (qint64 i = 0; i < n; ++i)
        out[std::size_t(i)] = end - l * (n - 1 - i);
    return out;
}

JsonObject point(const JsonObject& anchor, double value, const QString& color)
{
    JsonObject p;
    p.reserve(3);
    p["anchor"] = anchor;
    p["value"] = value;
    p["color"] = jstr(color);
    return p;
}

using Sample = std::pair<qint64, double>;

template <std::size_t N>
[[gnu::always_inline]] inline bool keyIs(const boost::json::key_value_pair& e, const char (&key)[N])
{
    return sameText(e.key(), key);
}

template <std::size_t N>
[[gnu::always_inline]] inline bool stringIs(const Json& v, const char (&text)[N])
{
    return v.is_string() && sameText(v.get_string(), text);
}

// (time, value) of each point of a plot's live history, a later value of a time taking the earlier one's
// place; the time is the anchor's (never below 0).
std::vector<Sample> liveHistorySamples(qint64 nowMs, qint64 offset, const Json& in, BlueprintRuntimeState& state,
                                       const std::vector<double>& values)
{
    std::vector<Sample> out;
    if (state.contains(QStringLiteral("backtest.index")) || values.empty())
        return out;
    const qint64 c = qint64(values.size());
    const std::vector<qint64> timeline = liveHistoryTimeline(nowMs, in, c, state);
    const qint64 d = qint64(timeline.size());
    if (d < 2)
        return out;
    const qint64 count = std::min(c, d);
    if (count < 2)
        return out;
    out.reserve(std::size_t(count));
    // While the times rise none repeats: the map is built only from the first time that does not.
    std::vector<qint64> times;
    times.reserve(std::size_t(count));
    bool rising = true;
    std::unordered_map<qint64, std::size_t> byTime;
    for (qint64 i = 0; i < count; ++i) {
        const double v = values[std::size_t(c - count + i)];
        if (!std::isfinite(v))
            continue;
        const qint64 g = std::clamp<qint64>(d - count + i + offset, 0, d - 1);
        const qint64 t = timeline[std::size_t(g)];
        const Sample sample{std::max<qint64>(t, 0), v};
        if (rising) {
            if (times.empty() || t > times.back()) {
                times.push_back(t);
                out.push_back(sample);
                continue;
            }
            rising = false;
            for (std::size_t k = 0; k < times.size(); ++k)
                byTime.emplace(times[k], k);
        }
        if (const auto it = byTime.find(t); it != byTime.end()) {
            out[it->second] = sample;
        } else {
            byTime.emplace(t, out.size());
            out.push_back(sample);
        }
    }
    return out;
}

// Makes slot the point {"anchor":{"type":"time","value":t,"snap":"nearest"},"value":v,"color":color}; a slot of
// that form already has its time, value and colour written in place, anything else becomes a copy of shape (such a
// point at time 0) with them written.
// Returns false when the slot already was that point (left untouched). isPoint, when given, is set to whether the
// slot holds that point of the usual form afterwards (false only when shape is of another form).
bool writePlotPoint(Json& slot, const JsonObject& shape, const Sample& s, std::string_view color,
                    bool* isPoint = nullptr)
{
    // The value and time first: a point a bar moved differs there.
    const auto same = [&](const JsonObject& o) {
        const auto* e = o.begin();
        if (o.size() != 3 || !e[1].value().is_double() || !e[0].value().is_object())
            return false;
        const double v = e[1].value().get_double();
        if (std::memcmp(&v, &s.second, sizeof v) != 0)
            return false;
        const JsonObject& ao = e[0].value().get_object();
        const auto* a = ao.begin();
        if (ao.size() != 3 || !a[1].value().is_int64() || a[1].value().get_int64() != s.first)
            return false;
        return keyIs(e[0], "anchor") && keyIs(e[1], "value") && keyIs(e[2], "color") && e[2].value().is_string()
               && sameJsonText(e[2].value().get_string(), color) && keyIs(a[0], "type") && keyIs(a[1], "value")
               && keyIs(a[2], "snap") && stringIs(a[0].value(), "time") && stringIs(a[2].value(), "nearest");
    };
    if (isPoint)
        *isPoint = true;
    if (slot.is_object() && same(slot.get_object()))
        return false;
    const auto written = [&](JsonObject& o) {
        auto* e = o.begin();
        if (o.size() != 3 || !keyIs(e[0], "anchor") || !keyIs(e[1], "value") || !keyIs(e[2], "color")
            || !e[0].value().is_object() || !e[2].value().is_string())
            return false;
        JsonObject& ao = e[0].value().get_object();
        auto* a = ao.begin();
        if (ao.size() != 3 || !keyIs(a[0], "type") || !keyIs(a[1], "value") || !keyIs(a[2], "snap")
            || !stringIs(a[0].value(), "time") || !stringIs(a[2].value(), "nearest"))
            return false;
        a[1].value() = std::int64_t(s.first);
        e[1].value() = s.second;
        if (!sameJsonText(e[2].value().get_string(), color))
            e[2].value().get_string() = color;
        return true;
    };
    if (slot.is_object() && written(slot.get_object()))
        return true;
    JsonObject p = shape;
    const bool ofForm = written(p);
    if (isPoint)
        *isPoint = ofForm;
    slot = std::move(p);
    return true;
}

// (time, value) of a stored plot point as a fill reads it; nullopt for an anchor whose type or snap
// is not the usual "time" and "nearest" (such points go the long way).
std::optional<Sample> sampleOf(const Json& p)
{
    // A point as the plots write it: its keys in their written order, read by position.
    if (p.is_object() && p.get_object().size() == 3) {
        const JsonObject& o = p.get_object();
        const auto* e = o.begin();
        if (keyIs(e[0], "anchor") && keyIs(e[1], "value") && e[0].value().is_object() && e[1].value().is_double()) {
            const JsonObject& ao = e[0].value().get_object();
            const auto* a = ao.begin();
            if (ao.size() == 3 && keyIs(a[0], "type") && keyIs(a[1], "value") && keyIs(a[2], "snap")
                && stringIs(a[0].value(), "time") && a[1].value().is_int64() && stringIs(a[2].value(), "nearest"))
                return Sample{a[1].value().get_int64(), e[1].value().get_double()};
        }
    }
    qint64 t = -1;
    double v = std::nan("");
    if (p.is_object()) {
        const JsonObject& o = p.get_object();
        if (const Json* a = o.if_contains("anchor"); a && a->is_object()) {
            const JsonObject& ao = a->get_object();
            const Json* type = ao.if_contains("type");
            const Json* snap = ao.if_contains("snap");
            if ((type && !type->is_null() && !(type->is_string() && type->get_string() == "time"))
                || (snap && !snap->is_null() && !(snap->is_string() && snap->get_string() == "nearest")))
                return std::nullopt;
            t = toInt(field(ao, "value"), -1);
        }
        if (const Json* x = o.if_contains("value"))
            v = toDouble(*x, std::nan(""));
    }
    return Sample{t, v};
}

std::optional<std::vector<Sample>> samplesOf(const JsonArray& points)
{
    std::vector<Sample> out;
    out.reserve(points.size());
    for (const Json& p : points) {
        const auto s = sampleOf(p);
        if (!s)
            return std::nullopt;
        out.push_back(*s);
    }
    return out;
}

bool sameSample(const Sample& a, const Sample& b)
{
    return a.first == b.first && std::memcmp(&a.second, &b.second, sizeof(double)) == 0;
}

// Whether a plot's samples hold its points kept typed (typed: null when none are), the stored ones unchanged.
bool typedSamplesHold(const std::vector<Sample>& samples, const JsonArray& points, const SceneMemo::TypedPoints* typed)
{
    return typed && points.size() == typed->written && samples.size() >= typed->written;
}

// plotSamples for the memo's samples of the plot, found already: null where it would build them again.
std::vector<Sample>* heldPlotSamples(std::vector<Sample>& samples, const JsonArray& points, bool asLeft,
                                     const SceneMemo::TypedPoints* typed)
{
    if (typedSamplesHold(samples, points, typed))
        return &samples;
    if (samples.size() == points.size()) {
        if (points.empty() || asLeft)
            return &samples;
        if (const auto last = sampleOf(points.back()); last && sameSample(*last, samples.back()))
            return &samples;
    }
    return nullptr;
}

// The memo's samples of a plot, rebuilt from the stored points when they disagree in count or in
// the newest point; nullptr when the points are not all of the usual form.
// rebuilt: set when the memo's entries changed (pointers into it taken before may no longer hold).
// asLeft: the points are as the plot's writer left them, the memo then in step.
// typed: the plot's points past the first typed->written are kept typed, the samples then hold them.
std::vector<Sample>* plotSamples(SceneMemo& memo, const QString& id, const JsonArray& points, bool* rebuilt = nullptr,
                                 bool asLeft = false, const SceneMemo::TypedPoints* typed = nullptr)
{
    auto it = memo.plots.find(id);
    if (it != memo.plots.end())
        if (std::vector<Sample>* held = heldPlotSamples(*it, points, asLeft, typed))
            return held;
    if (rebuilt)
        *rebuilt = true;
    auto built = samplesOf(points);
    memo.plotGenerations.insert(id, ++memo.generations);
    if (!built) {
        memo.plots.remove(id);
        return nullptr;
    }
    return &*memo.plots.insert(id, std::move(*built));
}

// A node's entry in one of the memo's hashes by its id (null: none), found on this thread last while the memo is the
// same one under the same write log (whose ids are never given twice), with no entry added or taken off and no copy
// made since.
template <class Entry>
Entry* memoEntry(SceneMemo& memo, QHash<QString, Entry>& hash, const BlueprintNodeInstance& node)
{
    struct Seen
    {
        const BlueprintNodeInstance* node = nullptr;
        const void* hash = nullptr;
        QString id;
        std::uint64_t logId = 0, generations = 0, copies = 0;
        Entry* entry = nullptr;
    };
    thread_local std::array<Seen, 16> seen;
    static_assert(std::tuple_size_v<decltype(seen)> == 16);
    Seen& s = seen[(std::uint64_t(reinterpret_cast<std::uintptr_t>(&node)) * 0x9E3779B97F4A7C15ull) >> 60];
    if (s.node == &node && s.hash == &hash && s.logId == memo.writes.id && s.generations == memo.generations
        && s.copies == memo.notes.copies && sameQText(s.id, node.id()))
        return s.entry;
    const auto it = hash.find(node.id());
    Entry* entry = it == hash.end() ? nullptr : &*it;
    s = {&node, &hash, node.id(), memo.writes.id, memo.generations, memo.notes.copies, entry};
    return entry;
}

// Room in each list for a point per bar of the replay, when the replay has more bars than the lists' `have`.
template <class... Lists>
void reserveReplayBars(BlueprintRuntimeState& state, std::size_t have, Lists&... lists)
{
    const std::size_t bars = backtestTimeline(state, resolveChartPrimarySymbolCached(state))->size();
    if (bars > have)
        (lists.reserve(bars), ...);
}

const SceneMemo::TypedPoints* typedPointsOf(const SceneMemo& memo, const std::string& id)
{
    if (memo.typedPlots.empty())
        return nullptr;
    const auto it = memo.typedPlots.find(id);
    return it == memo.typedPlots.end() ? nullptr : &it->second;
}

const QString& typedPointsKey()
{
    static const QString k = QStringLiteral("#chart.points.typed");
    return k;
}

} // namespace

bool typedPointsWanted(SceneMemo& memo, const BlueprintRuntimeState& state)
{
    if (memo.typedWanted < 0)
        memo.typedWanted = state.object(typedPointsKey()) ? 1 : 0;
    return memo.typedWanted == 1;
}

namespace {

// The entry of a plot whose points past the first `written` stay typed, each a copy of shape (held by owner).
SceneMemo::TypedPoints typedPlotPoints(const QString& id, std::size_t written, const std::shared_ptr<const void>& owner,
                                       const JsonObject& shape)
{
    SceneMemo::TypedPoints t{id, written, std::shared_ptr<const JsonObject>(owner, &shape), {}, {}, {}};
    // The shape's members by position: the anchor's type, time and snap, the value, the colour.
    const auto* e = shape.begin();
    const auto* a = e[0].value().get_object().begin();
    t.head = "{\"anchor\":{\"type\":";
    appendJson(t.head, a[0].value());
    t.head += ",\"value\":";
    t.middle = ",\"snap\":";
    appendJson(t.middle, a[2].value());
    t.middle += "},\"value\":";
    t.tail = ",\"color\":";
    appendJson(t.tail, e[2].value());
    t.tail += '}';
    return t;
}

// Writes a plot's typed points into its list (which holds the written ones).
void writeTypedPoints(const SceneMemo& memo, SceneMemo::TypedPoints& typed, JsonArray& points)
{
    const auto it = memo.plots.constFind(typed.id);
    if (it == memo.plots.cend() || it->size() <= typed.written)
        return;
    const std::vector<Sample>& s = *it;
    points.reserve(s.size());
    for (std::size_t i = typed.written; i < s.size(); ++i) {
        JsonObject& p = points.emplace_back(*typed.shape).get_object();
        p.begin()[0].value().get_object().begin()[1].value() = std::int64_t(s[i].first);
        p.begin()[1].value() = s[i].second;
    }
    typed.written = s.size();
}

JsonArray* listAt(JsonObject& o, std::size_t at, std::string_view key)
{
    if (at < o.size() && std::string_view(o.begin()[at].key()) == key && o.begin()[at].value().is_array())
        return &o.begin()[at].value().get_array();
    return nullptr;
}

template <std::size_t N>
bool memberTextIs(const JsonObject& o, std::size_t at, const char (&key)[N], std::string_view text)
{
    const Json* v = memberAt(o, at, key);
    return textIs(v ? *v : nullJson(), text);
}

// A plot node's params as read, kept while the node's params stay the same.
struct PlotParams
{
    BlueprintNodeInstance node;  // holds the params read, so their address names them
    QString cursorKey;
    std::string id, pane, layer, style;
    QString color;
    std::string colorUtf8;
    JsonObject ref;
    JsonObject drawn;  // the output of a drawn point
    JsonObject point;  // a point of the params' colour at time 0
    bool visible = true;
    qint64 zIndex = 0, offset = 0, showLast = 0;
    double lineWidth = 1, histBase = 0;
    bool trackPrice = false;
};

// The params of a node are never changed in place: while held, the same address means the same params.
bool readFrom(const PlotParams& p, const BlueprintNodeInstance& node)
{
    return &p.node.params() == &node.params() || p.node.params() == node.params();
}

std::shared_ptr<const PlotParams> plotParams(const BlueprintNodeInstance& node, BlueprintRuntimeState& state)
{
    using Cache = QHash<QString, std::shared_ptr<const PlotParams>>;
    static const QString key = QStringLiteral("#chart.plotParams");
    auto cache = std::static_pointer_cast<Cache>(state.object(key));
    if (cache)
        if (const auto it = cache->constFind(node.id()); it != cache->cend() && readFrom(*it.value(), node))
            return it.value();
    auto p = std::make_shared<PlotParams>();
    p->node = node;
    p->cursorKey = cursorKey(node.id());
    p->id = toStd(node.id());
    p->pane = toStd(resolveChartPane(param(node, "pane")));
    p->layer = toStd(resolveChartRenderLayer(param(node, "layer")));
    p->style = toStd(resolveChartEnumText(param(node, "style"), QStringLiteral("line")));
    p->color = evaluateChartNodeColor(QStringLiteral("#FF67E8F9"), param(node, "color"), JsonObject(), "color");
    p->colorUtf8 = toStd(p->color);
    p->ref = plotRef(node.id());
    p->drawn = withRef(chartEventPassthrough(std::nullopt, true), "plotRef", p->ref);
    p->point["anchor"] = chartAnchorForTimestamp(0);
    p->point["value"] = 0.0;
    p->point["color"] = boost::json::string_view(p->colorUtf8);
    p->visible = resolveChartVisible(param(node, "visible"));
    p->zIndex = paramInt(node, "zIndex", 0);
    p->offset = paramInt(node, "offset", 0);
    p->showLast = paramInt(node, "showLast", 0);
    p->lineWidth = paramNumber(node, "lineWidth", 1.0);
    p->histBase = paramNumber(node, "histBase", 0);
    p->trackPrice = toBool(param(node, "trackPrice"), false);
    // Copies of the state share the cache: a new one is made rather than writing into it.
    auto next = cache ? std::make_shared<Cache>(*cache) : std::make_shared<Cache>();
    next->insert(node.id(), p);
    state.setObject(key, next);
    return p;
}

// Whether a plot's slot noted its memo entries while none was added or taken off since.
bool plotEntriesHeld(const SceneMemo::PlotNode& slot, const SceneMemo& memo)
{
    return slot.entriesUnder == memo.generations + 1 && slot.entriesCopies == memo.notes.copies;
}

// Notes the plot's memo entries (its samples and typed points) in its slot.
template <class Id>
void notePlotEntries(SceneMemo::PlotNode& slot, SceneMemo& memo, const QString& nodeId, const Id& plotId)
{
    const auto at = memo.plots.find(nodeId);
    slot.samples = at == memo.plots.end() ? nullptr : &*at;
    const auto kept = memo.typedPlots.find(plotId);
    slot.typed = kept == memo.typedPlots.end() ? nullptr : &kept->second;
    slot.entriesUnder = memo.generations + 1;
    slot.entriesCopies = memo.notes.copies;
}

} // namespace

std::shared_ptr<const JsonObject> evaluateChartPlot(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                    qint64 nowMs, BlueprintRuntimeState& state)
{
    auto made = [](JsonObject out) { return std::make_shared<const JsonObject>(std::move(out)); };
    const QString layerId = QStringLiteral("plots");
    bool valueConnected = false, colorConnected = false;
    if (const Json* ports = memberAt(inputs, inputs.size() - 1, "__connectedPorts"); ports && ports->is_array())
        for (const Json& p : ports->get_array())
            if (p.is_string()) {
                valueConnected = valueConnected || sameText(p.get_string(), "value");
                colorConnected = colorConnected || sameText(p.get_string(), "color");
            }
    // A message's output with the node's reference, kept per thread for the last nodes that gave one: while the
    // thread's translation of the message is the one it was made from (held, so its address names it), the same.
    const auto refused = [&](const char* key) {
        removeChartNode(layerId, node.id(), state);
        struct Kept
        {
            std::shared_ptr<const JsonObject> message;
            QString id;
            std::shared_ptr<const JsonObject> out;
        };
        thread_local std::array<Kept, 8> kept;
        thread_local std::size_t next = 0;
        std::shared_ptr<const JsonObject> message = sharedMessagePassthrough(key);
        for (const Kept& k : kept)
            if (k.message == message && sameQText(k.id, node.id()))
                return k.out;
        Kept& k = kept[next++ % kept.size()];
        k = {message, node.id(), made(withRef(*message, "plotRef", plotRef(node.id())))};
        return k.out;
    };
    if (!valueConnected)
        return refused("blueprint_runtime_chart_plot_series_not_connected");
    const Json* valueAt = memberAt(inputs, 0, "value");  // looked for first at its usual place
    const Json& value = valueAt ? *valueAt : nullJson();
    if (!hasUsableInputValue(value))
        return refused("blueprint_runtime_chart_plot_missing_value");
    SceneMemo* memoSeen = nullptr;
    JsonObject& scene = ensureChartScene(state, memoSeen);
    SceneMemo::PlotNode* const slot = memoEntry(*memoSeen, memoSeen->plotNodes, node);
    // The points as this writer left them last (taken: a write that does not note them leaves them unknown).
    const void* pointsLeft = nullptr;
    std::size_t pointsLeftCount = 0;
    if (slot) {
        pointsLeft = std::exchange(slot->pointsLeft, nullptr);
        pointsLeftCount = slot->pointsLeftCount;
    }
    // The params the node was last drawn with, while they are the node's.
    std::shared_ptr<const PlotParams> held;
    if (slot && slot->params
        && readFrom(*static_cast<const PlotParams*>(slot->params.get()), node))
        held = std::static_pointer_cast<const PlotParams>(slot->params);
    else
        held = plotParams(node, state);
    const PlotParams& pp = *held;
    const qint64 offset = pp.offset;
    const QString connectedColor = colorConnected
                                       ? evaluateChartNodeColor(QStringLiteral("#FF67E8F9"), param(node, "color"), inputs, "color")
                                       : QString();
    const QString& color = connectedColor.isEmpty() ? pp.color : connectedColor;
    // The node as the last point of this plot left it, its attributes written from the same params.
    JsonObject* remembered = nullptr;
    int rememberedLayer = -1;
    {
        SceneMemo::PlotNode* const it = slot;
        const auto stillFound = [&] {
            JsonObject* layer = chartNodeStillFound(scene, *memoSeen, *it);
            if (layer)
                touchChartLayer(*layer, "Plots", 20);
            return layer;
        };
        if (it && it->params == held && stillFound()) {
            remembered = const_cast<JsonObject*>(it->node);
            rememberedLayer = it->layerIndex;
        } else if (it && it->params == held) {
            // The layer at the place it was remembered at, else as the upsert finds it.
            JsonObject* at = chartLayerAt(scene, *memoSeen, it->layerIndex, it->layer, "plots", "Plots", 20);
            if (at)
                rememberedLayer = it->layerIndex;
            JsonObject& layer = at ? *at : upsertChartLayerUtf8("Plots", "plots", scene, 20);
            JsonArray* nodes = &layer == it->layer ? &sceneList(layer, "nodes") : nullptr;
            if (nodes && it->index < nodes->size() && (*nodes)[it->index].is_object()
                && &(*nodes)[it->index].get_object() == it->node && memberTextIs(*it->node, 0, "id", pp.id)
                && memberTextIs(*it->node, 1, "kind", "plot")) {
                remembered = const_cast<JsonObject*>(it->node);
                if (at)
                    noteChartNodeFound(*it, scene, *nodes, *memoSeen);
            }
        }
    }
    // A remembered node is written without the upsert: its readers learn of it here, once something in it changes.
    bool noted = !remembered;
    const auto noteWritten = [&] {
        if (noted)
            return;
        noted = true;
        int layerIndex = rememberedLayer;
        if (layerIndex < 0) {
            const JsonArray& layers = scene["layers"].get_array();
            for (std::size_t i = 0; i < layers.size(); ++i)
                if (&layers[i].get_object() == slot->layer) {
                    layerIndex = int(i);
                    break;
                }
        }
        noteSceneNodeWritten(*memoSeen, layerIndex, int(slot->index));
    };
    if (remembered && &color != &pp.color)
        noteWritten();
    JsonObject& n = remembered ? *remembered
                               : upsertChartNodeUtf8("plot", "plots", "Plots", 20, pp.id, pp.pane, pp.layer, state,
                                                     pp.visible, pp.zIndex);
    if (!remembered)
        setTextUtf8(n, "style", pp.style);
    if (&color != &pp.color)
        setText(n, "color", color);
    else if (!remembered)
        setTextUtf8(n, "color", pp.colorUtf8);
    if (!remembered) {
        n["lineWidth"] = pp.lineWidth;
        n["histBase"] = pp.histBase;
        n["showLast"] = pp.showLast < 1 ? Json() : Json(std::int64_t(pp.showLast));
        n["trackPrice"] = pp.trackPrice;
    }
    JsonArray* pointsAt = remembered ? listAt(n, 12, "points") : nullptr;
    JsonArray& points = pointsAt ? *pointsAt : sceneList(n, "points");
    // The upsert of an unremembered node may have taken the scene over (with a memo of its own).
    SceneMemo& memo = remembered ? *memoSeen : ownedSceneMemo(state);
    if (remembered && &color != &pp.color) {
        memo.plotNodes.remove(node.id());
        ++memo.generations;
    }
    if (!remembered) {
        JsonObject& ownScene = ensureChartScene(state);
        JsonObject& layer = upsertChartLayerUtf8("Plots", "plots", ownScene, 20);
        JsonArray& nodes = sceneList(layer, "nodes");
        for (std::size_t i = 0; i < nodes.size(); ++i)
            if (&nodes[i].get_object() == &n) {
                int layerIndex = -1;
                const JsonArray& layers = ownScene["layers"].get_array();
                for (std::size_t l = 0; l < layers.size(); ++l)
                    if (&layers[l].get_object() == &layer) {
                        layerIndex = int(l);
                        break;
                    }
                // A point of a connected colour writes its colour again, so the params alone tell.
                memo.plotNodes.insert(node.id(), {&layer, i, &n, &color == &pp.color ? held : nullptr, layerIndex});
                ++memo.generations;
                break;
            }
    }
    const bool ownRemembered = remembered && &color == &pp.color;
    const QString& cursor = pp.cursorKey;
    const Json* index = chartBarIndex(state);
    const bool replaying = index != nullptr;
    // The plot's memo entries as its slot noted them, while none was added or taken off since.
    SceneMemo::PlotNode* const own = ownRemembered ? slot : nullptr;
    const auto entriesHeld = [&] { return own && plotEntriesHeld(*own, memo); };
    // A replay's points of the plot's own colour may stay typed; any other write has them written first.
    SceneMemo::TypedPoints* typed = nullptr;
    if (entriesHeld()) {
        if (own->typed && replaying) {
            typed = own->typed;
        } else if (own->typed) {
            writeTypedPoints(memo, *own->typed, points);
            memo.typedPlots.erase(pp.id);
            ++memo.generations;
        }
    } else if (!memo.typedPlots.empty()) {
        if (const auto it = memo.typedPlots.find(pp.id); it != memo.typedPlots.end()) {
            if (ownRemembered && replaying) {
                typed = &it->second;
            } else {
                writeTypedPoints(memo, it->second, points);
                memo.typedPlots.erase(it);
                ++memo.generations;
            }
        }
    }
    const bool asLeft = ownRemembered && pointsLeft == points.data() && pointsLeftCount == points.size();
    std::vector<Sample>* samples = entriesHeld() && own->samples ? heldPlotSamples(*own->samples, points, asLeft, typed)
                                                                 : nullptr;
    if (!samples)
        samples = plotSamples(memo, node.id(), points, nullptr, asLeft, typed);
    // After a replay's point: the points as left here, the samples in step with them.
    const auto leave = [&] {
        if (ownRemembered && samples && (typed ? points.size() == typed->written : samples->size() == points.size())) {
            slot->pointsLeft = points.data();
            slot->pointsLeftCount = points.size();
        }
    };
    if (!replaying) {
        if (const auto values = extractSeriesValues(value)) {
            const std::vector<Sample> history = liveHistorySamples(nowMs, offset, value, state, *values);
            if (history.size() >= 2) {
                const qint64 last = history.back().first;
                // The history is written over the points drawn last, most of which it only moves by a bar.
                const bool ownColor = &color == &pp.color;
                const std::string otherColor = ownColor ? std::string() : toStd(color);
                const std::string& colorUtf8 = ownColor ? pp.colorUtf8 : otherColor;
                const JsonObject otherShape = ownColor ? JsonObject() : point(chartAnchorForTimestamp(0), 0.0, color);
                const JsonObject& shape = ownColor ? pp.point : otherShape;
                bool changed = points.size() != history.size();
                if (points.size() > history.size())
                    points.resize(history.size());
                points.reserve(history.size());
                // Whether every point is now the history's of the usual form: their samples are then the history.
                bool allPoints = true;
                for (std::size_t i = 0; i < history.size(); ++i) {
                    if (i == points.size())
                        points.emplace_back(nullptr);
                    bool isPoint = false;
                    changed = writePlotPoint(points[i], shape, history[i], colorUtf8, &isPoint) || changed;
                    allPoints = allPoints && isPoint;
                }
                if (changed)
                    noteWritten();
                // Points left as they were are the history's samples: the memo needs no new generation when it
                // holds them already.
                const auto sameSamples = [&] {
                    return samples->size() == history.size()
                           && std::equal(samples->begin(), samples->end(), history.begin(), sameSample);
                };
                if (samples && (changed || !sameSamples())) {
                    if (allPoints)
                        *samples = history;
                    else
                        *samples = samplesOf(points).value_or(std::vector<Sample>());
                    memo.plotGenerations.insert(node.id(), ++memo.generations);
                }
                state.set(cursor, std::int64_t(last));
                return made(withRef(chartEventPassthrough(std::nullopt, true), "plotRef", plotRef(node.id())));
            }
        }
    }
    noteWritten();
    const qint64 t = std::max<qint64>(resolveChartTimestampForBarsAgo(-offset, nowMs, state, index), 0);
    const Sample sample{t, toDouble(value, 0)};
    // The cursor is read and written through its slot: one look-up, none while its place holds.
    BlueprintRuntimeState::Place noPlace;
    BlueprintRuntimeState::Place& cursorPlace = ownRemembered ? slot->cursor : noPlace;
    std::shared_ptr<const Json>* cursorSlot = state.sharedSlot(cursor, cursorPlace);
    const Json& cursorValue = cursorSlot && *cursorSlot ? **cursorSlot : state.value(cursor);
    const std::size_t pending = typed && samples ? samples->size() - typed->written : 0;
    if (t == toInt(cursorValue, -1) && points.size() + pending > 0) {
        // The newest point rewritten: in place when it has the usual form.
        if (pending > 0) {
            // kept typed
        } else if (&color == &pp.color) {
            writePlotPoint(points.back(), pp.point, sample, pp.colorUtf8);
        } else {
            const std::string colorUtf8 = toStd(color);
            writePlotPoint(points.back(), point(chartAnchorForTimestamp(0), 0.0, color), sample, colorUtf8);
        }
        if (samples)
            samples->back() = sample;
        if (replaying)
            leave();
    } else {
        if (!typed && replaying && ownRemembered && samples && samples->size() == points.size()
            && typedPointsWanted(memo, state)) {
            typed = &(memo.typedPlots[pp.id] = typedPlotPoints(node.id(), points.size(), held, pp.point));
            ++memo.generations;
        }
        if (typed && samples) {
            if (samples->size() == samples->capacity()) {
                // Room for a point per bar at once.
                reserveReplayBars(state, samples->size(), *samples);
                cursorSlot = state.sharedSlot(cursor, cursorPlace);  // the timeline's look-up may have written the state
            }
            samples->push_back(sample);
        } else {
            if (points.size() == points.capacity() && replaying) {
                // A replay draws one point per bar: room for all of them at once instead of regrowing. Points
                // that are to stay typed leave the list short: only their samples get the room.
                if (samples && typedPointsWanted(memo, state))
                    reserveReplayBars(state, samples->size(), *samples);
                else if (samples)
                    reserveReplayBars(state, points.size(), points, *samples);
                else
                    reserveReplayBars(state, points.size(), points);
                cursorSlot = state.sharedSlot(cursor, cursorPlace);  // the timeline's look-up may have written the state
            }
            // A copy of the params' point made in the list, its time and value filled in: no key is looked up.
            JsonObject& p = points.emplace_back(pp.point).get_object();
            p.begin()[0].value().get_object().begin()[1].value() = std::int64_t(t);
            p.begin()[1].value() = sample.second;
            if (&color != &pp.color)
                p.begin()[2].value() = jstr(color);
            if (samples)
                samples->push_back(sample);
        }
        if (cursorSlot && *cursorSlot && cursorSlot->use_count() == 1 && (*cursorSlot)->is_int64())
            const_cast<Json&>(**cursorSlot) = std::int64_t(t);  // held by this state alone: written in place
        else if (cursorSlot)
            *cursorSlot = std::make_shared<const Json>(std::int64_t(t));
        else
            state.set(cursor, std::int64_t(t));
        if (replaying)
            leave();
    }
    if (replaying && own && !entriesHeld())
        notePlotEntries(*own, memo, node.id(), pp.id);
    return std::shared_ptr<const JsonObject>(std::move(held), &pp.drawn);  // no copy: shares the params' output
}

std::shared_ptr<const JsonObject> appendTypedChartPlotPoint(const BlueprintNodeInstance& node, double value,
                                                            qint64 nowMs, BlueprintRuntimeState& state)
{
    // The way evaluateChartPlot goes for such a point: the node remembered where it stands, its samples held and
    // its points past the written ones typed. Everything is checked before anything is written.
    // The scene a bar's scope holds is the one ensureChartScene gives.
    const Json* const scoped = scopedChartScene(state);
    SceneMemo* memoSeen = scoped ? describedSceneMemo(state) : nullptr;
    JsonObject& scene = scoped ? const_cast<Json*>(scoped)->get_object() : ensureChartScene(state, memoSeen);
    SceneMemo& memo = *memoSeen;
    SceneMemo::PlotNode* const slot = memoEntry(memo, memo.plotNodes, node);
    if (!slot || !slot->params || !readFrom(*static_cast<const PlotParams*>(slot->params.get()), node))
        return nullptr;
    JsonObject* const layer = chartNodeStillFound(scene, memo, *slot);
    if (!layer)
        return nullptr;
    JsonArray* const pointsAt = listAt(*const_cast<JsonObject*>(slot->node), 12, "points");
    const Json* const index = chartBarIndex(state);
    if (!pointsAt || !index || !plotEntriesHeld(*slot, memo) || !slot->typed || !slot->samples)
        return nullptr;
    JsonArray& points = *pointsAt;
    SceneMemo::TypedPoints* const typed = slot->typed;
    if (!typedSamplesHold(*slot->samples, points, typed))
        return nullptr;
    std::vector<Sample>* const samples = slot->samples;
    std::shared_ptr<const PlotParams> held = std::static_pointer_cast<const PlotParams>(slot->params);
    const PlotParams& pp = *held;
    touchChartLayer(*layer, "Plots", 20);
    noteSceneNodeWritten(memo, slot->layerIndex, int(slot->index));
    const qint64 t = std::max<qint64>(resolveChartTimestampForBarsAgo(-pp.offset, nowMs, state, index), 0);
    const Sample sample{t, value};
    std::shared_ptr<const Json>* cursorSlot = state.sharedSlot(pp.cursorKey, slot->cursor);
    const Json& cursorValue = cursorSlot && *cursorSlot ? **cursorSlot : state.value(pp.cursorKey);
    const std::size_t pending = samples->size() - typed->written;
    if (t == toInt(cursorValue, -1) && points.size() + pending > 0) {
        // The newest point rewritten.
        if (pending == 0)
            writePlotPoint(points.back(), pp.point, sample, pp.colorUtf8);
        samples->back() = sample;
    } else {
        if (samples->size() == samples->capacity()) {
            reserveReplayBars(state, samples->size(), *samples);
            cursorSlot = state.sharedSlot(pp.cursorKey, slot->cursor);
        }
        samples->push_back(sample);
        if (cursorSlot && *cursorSlot && cursorSlot->use_count() == 1 && (*cursorSlot)->is_int64())
            const_cast<Json&>(**cursorSlot) = std::int64_t(t);
        else if (cursorSlot)
            *cursorSlot = std::make_shared<const Json>(std::int64_t(t));
        else
            state.set(pp.cursorKey, std::int64_t(t));
    }
    slot->pointsLeft = points.data();
    slot->pointsLeftCount = points.size();
    if (!plotEntriesHeld(*slot, memo))
        notePlotEntries(*slot, memo, node.id(), pp.id);
    return std::shared_ptr<const JsonObject>(std::move(held), &pp.drawn);
}

JsonObject evaluateStrategyPlotTrendLine(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                                         BlueprintRuntimeState& state)
{
    const int trend = [&] {
        const Json& v = input(inputs, "trend");
        if (v.is_number()) {
            const double d = toDouble(v);
            return d > 0 ? 1 : d < 0 ? -1 : 0;
        }
        if (v.is_bool())
            return v.get_bool() ? 1 : 0;
        if (v.is_string()) {
            const QString t = textOf(v).trimmed().toUpper();
            for (const char* up : {"B", "BUY", "LONG", "UP", "BULL"})
                if (t == QLatin1String(up))
                    return 1;
            for (const char* down : {"S", "SELL", "SHORT", "DOWN", "BEAR"})
                if (t == QLatin1String(down))
                    return -1;
        }
        return 0;
    }();
    static const JsonObject none;
    const QString color = trend > 0   ? evaluateChartNodeColor(QStringLiteral("#FF22C55E"), param(node, "upColor"), none, "")
                          : trend < 0 ? evaluateChartNodeColor(QStringLiteral("#FFEF4444"), param(node, "downColor"), none, "")
                                      : evaluateChartNodeColor(QStringLiteral("#FF94A3B8"), param(node, "neutralColor"), none, "");
    JsonObject params;
    auto take = [&](const char* key, Json fallback) {
        const Json* v = node.params().if_contains(key);
        params[key] = v && !v->is_null() ? *v : std::move(fallback);
    };
    take("pane", "main");
    take("visible", true);
    take("zIndex", std::int64_t(20));
    take("layer", "overlay");
    take("style", "line");
    params["color"] = jstr(color);
    take("lineWidth", 2.0);
    take("histBase", 0.0);
    take("offset", std::int64_t(0));
    take("showLast", std::int64_t(0));
    take("trackPrice", false);
    const BlueprintNodeInstance plot(node.id(), QStringLiteral("chart.plots"), node.position(), node.note(), std::move(params));
    JsonObject plotInputs;
    plotInputs["value"] = input(inputs, "value");
    plotInputs["color"] = jstr(color);
    if (const Json* ports = inputs.if_contains("__connectedPorts"))
        plotInputs["__connectedPorts"] = *ports;
    return *evaluateChartPlot(plotInputs, plot, nowMs, state);
}

// ---- fills ----

namespace {

// scene: the state's scene value (null when it holds none).
const JsonObject* resolveNodeFromRef(const Json& ref, const Json* sceneValue)
{
    if (!ref.is_object())
        return nullptr;
    // Texts of the reference read as they are; other kinds of value through their text.
    std::string kOwn, iOwn;
    const auto text = [](const Json& v, std::string& own) -> std::string_view {
        if (v.is_string())
            return v.get_string();
        own = textOf(v).toStdString();
        return own;
    };
    // Members are looked for first at the places the writers give them.
    const auto member = []<std::size_t N>(const JsonObject& o, std::size_t at, const char (&key)[N]) -> const Json& {
        const Json* v = memberAt(o, at, key);
        return v ? *v : nullJson();
    };
    const std::string_view k = text(member(ref.get_object(), 0, "kind"), kOwn);
    const std::string_view i = text(member(ref.get_object(), 1, "nodeId"), iOwn);
    if ((k != "plot" && k != "hline") || i.empty())
        return nullptr;
    if (!sceneValue || !sceneValue->is_object())
        return nullptr;
    const Json& layers = member(sceneValue->get_object(), 0, "layers");
    if (!layers.is_array())
        return nullptr;
    for (const Json& l : layers.get_array()) {
        if (!l.is_object())
            continue;
        const Json& nodes = member(l.get_object(), 4, "nodes");
        if (!nodes.is_array())
            continue;
        for (const Json& n : nodes.get_array()) {
            if (!n.is_object())
                continue;
            const JsonObject& o = n.get_object();
            const Json* id = memberAt(o, 0, "id");
            const Json* kind = memberAt(o, 1, "kind");
            if (textIs(id ? *id : field(o, "id"), i) && textIs(kind ? *kind : field(o, "kind"), k))
                return &o;
        }
    }
    return nullptr;
}


std::optional<std::string> anchorText(const JsonObject& anchor, std::string_view key, std::string_view usual)
{
    const Json* v = anchor.if_contains(key);
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_string() && std::string_view(v->get_string()) == usual)
        return std::nullopt;
    std::string text = v->is_string() ? std::string(v->get_string()) : toStd(textOf(*v));
    if (text == usual)
        return std::nullopt;
    return text;
}

// The point's anchor map and time (-1 when it has none) and its value.
const JsonObject* pointAnchor(const Json& p, qint64& t, const Json*& value)
{
    t = -1;
    value = nullptr;
    if (!p.is_object())
        return nullptr;
    const JsonObject* anchor = nullptr;
    for (const auto& kv : p.get_object()) {
        const std::string_view k = kv.key();
        if (k == "anchor" && kv.value().is_object())
            anchor = &kv.value().get_object();
        else if (k == "value")
            value = &kv.value();
    }
    if (anchor)
        t = toInt(field(*anchor, "value"), -1);
    return anchor;
}

std::vector<FillPair> fillPairsFromPlots(const JsonObject& first, const JsonObject& second)
{
    std::vector<FillPair> out;
    const Json& p1 = field(first, "points");
    const Json& p2 = field(second, "points");
    if (!p1.is_array() || !p2.is_array() || p1.get_array().empty() || p2.get_array().empty())
        return out;
    // The second plot by time: a sorted list when its times rise, else a map (a later point wins).
    std::vector<std::pair<qint64, double>> sorted;
    sorted.reserve(p2.get_array().size());
    bool rising = true;
    for (const Json& p : p2.get_array()) {
        qint64 t;
        const Json* v;
        if (!pointAnchor(p, t, v) || t < 0)
            continue;
        rising = rising && (sorted.empty() || t > sorted.back().first);
        sorted.emplace_back(t, v ? toDouble(*v, std::nan("")) : std::nan(""));
    }
    std::unordered_map<qint64, double> byTime;
    if (!rising)
        for (const auto& [t, v] : sorted)
            byTime[t] = v;
    out.reserve(p1.get_array().size());
    for (const Json& p : p1.get_array()) {
        qint64 t;
        const Json* v;
        const JsonObject* anchor = pointAnchor(p, t, v);
        if (!anchor || t < 0)
            continue;
        double lower;
        if (rising) {
            const auto it = std::lower_bound(sorted.begin(), sorted.end(), t,
                                             [](const std::pair<qint64, double>& e, qint64 x) { return e.first < x; });
            if (it == sorted.end() || it->first != t)
                continue;
            lower = it->second;
        } else {
            const auto it = byTime.find(t);
            if (it == byTime.end())
                continue;
            lower = it->second;
        }
        out.push_back({t, v ? toDouble(*v, std::nan("")) : std::nan(""), lower, anchorText(*anchor, "type", "time"),
                       anchorText(*anchor, "snap", "nearest")});
    }
    return out;
}

// std::lower_bound over [first, last) sorted by time, for a time expected near the end: the range is walked back in
// growing steps, then searched within the last step.
template <class It, class Time>
It lowerBoundNearEnd(It first, It last, qint64 x, Time time)
{
    It hi = last;
    for (std::ptrdiff_t step = 1;; step *= 2) {
        It lo = hi - std::min<std::ptrdiff_t>(step, hi - first);
        if (lo == first || time(*lo) < x)
            return std::lower_bound(lo, hi, x, [&](const auto& e, qint64 v) { return time(e) < v; });
        hi = lo;
    }
}

qint64 sampleTime(const Sample& s)
{
    return s.first;
}

// Pairs of first's samples from index `from` on, both rising (as keptFillPairs made sure), into out.
void fillPairsFromSamplesAfter(const std::vector<Sample>& first, const std::vector<Sample>& second, std::size_t from,
                               std::vector<FillPair>& out)
{
    out.clear();
    if (first.size() <= from || second.empty())
        return;
    // Each time looked up in second.
    out.reserve(first.size() - from);
    for (std::size_t i = from; i < first.size(); ++i) {
        const Sample& s = first[i];
        const auto it = lowerBoundNearEnd(second.begin(), second.end(), s.first, sampleTime);
        if (it != second.end() && it->first == s.first)
            out.push_back({s.first, s.second, it->second, std::nullopt, std::nullopt});
    }
}

// Pairs of first's samples into out (whose memory is kept from call to call).
void fillPairsFromSamples(const std::vector<Sample>& first, const std::vector<Sample>& second,
                          std::vector<FillPair>& out)
{
    out.clear();
    if (first.empty() || second.empty())
        return;
    bool rising = true;
    qint64 prev = -1;
    for (const Sample& s : second)
        if (s.first >= 0) {
            rising = rising && s.first > prev;
            prev = s.first;
        }
    std::unordered_map<qint64, double> byTime;
    thread_local std::vector<Sample> sorted;
    sorted.clear();
    if (rising) {
        sorted.reserve(second.size());
        for (const Sample& s : second)
            if (s.first >= 0)
                sorted.push_back(s);
    } else {
        for (const Sample& s : second)
            if (s.first >= 0)
                byTime[s.first] = s.second;
    }
    out.reserve(first.size());
    for (const Sample& s : first) {
        if (s.first < 0)
            continue;
        double lower;
        if (rising) {
            const auto it = std::lower_bound(sorted.begin(), sorted.end(), s.first,
                                             [](const Sample& e, qint64 x) { return e.first < x; });
            if (it == sorted.end() || it->first != s.first)
                continue;
            lower = it->second;
        } else {
            const auto it = byTime.find(s.first);
            if (it == byTime.end())
                continue;
            lower = it->second;
        }
        out.push_back({s.first, s.second, lower, std::nullopt, std::nullopt});
    }
}

bool risingFrom(const std::vector<Sample>& s, std::size_t from)
{
    for (std::size_t i = std::max<std::size_t>(from, 1); i < s.size(); ++i)
        if (!(s[i].first > s[i - 1].first))
            return false;
    return s.empty() || s.front().first >= 0;
}

// The points of a fill kept from its last write, and the memo's entries of that write.
struct KeptFillPairs
{
    std::size_t kept = 0;  // points that stay
    std::size_t from = 0;  // the first plot's sample the rest are paired again from
    std::vector<SceneMemo::FillSample>* written = nullptr;
    SceneMemo::FillSource* source = nullptr;
};

// When the fill's last points were paired from earlier states of the same two plots, whose
// samples have since only grown or had their newest rewritten: how many of those points stay
// and from which sample of the first plot the rest are paired again. The
// samples of both plots must rise in time, as a replay's do (the part paired before was found
// rising then).
// g1, g2: the plots' generations.
// known: the fill's entries in memo.fillSources and memo.fills when already found.
std::optional<KeptFillPairs> keptFillPairs(SceneMemo& memo, const QString& fill, const QString& id1,
                                           const QString& id2, const std::vector<Sample>& f,
                                           const std::vector<Sample>& g, std::uint64_t g1, std::uint64_t g2,
                                           const SceneMemo::FillRefs* known = nullptr)
{
    SceneMemo::FillSource* src = known ? known->source : nullptr;
    std::vector<SceneMemo::FillSample>* pairs = known ? known->written : nullptr;
    if (!known) {
        const auto s = memo.fillSources.find(fill);
        const auto p = memo.fills.find(fill);
        src = s == memo.fillSources.end() ? nullptr : &*s;
        pairs = p == memo.fills.end() ? nullptr : &*p;
    }
    if (!src || !pairs || !sameQText(src->first, id1) || !sameQText(src->second, id2))
        return std::nullopt;
    if (!g1 || !g2 || src->firstGeneration != g1 || src->secondGeneration != g2 || src->firstCount == 0
        || src->secondCount == 0 || !src->rising || f.size() < src->firstCount || g.size() < src->secondCount
        || f[src->firstCount - 1].first != src->firstLast || g[src->secondCount - 1].first != src->secondLast
        || !risingFrom(f, src->firstCount - 1) || !risingFrom(g, src->secondCount - 1))
        return std::nullopt;
    // Pairs of first-plot samples before both rewritten newest ones keep their partner.
    const qint64 changedFrom = std::min(src->firstLast, src->secondLast);
    const std::size_t from =
        std::size_t(lowerBoundNearEnd(f.begin(), f.begin() + std::ptrdiff_t(src->firstCount), changedFrom, sampleTime)
                    - f.begin());
    std::vector<SceneMemo::FillSample>& written = *pairs;
    const std::size_t kept = std::size_t(
        lowerBoundNearEnd(written.begin(), written.end(), changedFrom, [](const SceneMemo::FillSample& e) { return e.t; })
        - written.begin());
    return KeptFillPairs{kept, from, &written, src};
}

bool sameBits(const Json& v, double d)
{
    if (!v.is_double())
        return false;
    const double x = v.get_double();
    return std::memcmp(&x, &d, sizeof d) == 0;
}

// The stored point already is this pair.
bool fillPointIs(const Json& stored, const FillPair& p)
{
    if (!stored.is_object() || stored.get_object().size() != 3)
        return false;
    const JsonObject& o = stored.get_object();
    const Json* a = o.if_contains("anchor");
    const Json* up = o.if_contains("upper");
    const Json* low = o.if_contains("lower");
    if (!a || !up || !low || !a->is_object() || a->get_object().size() != 3 || !sameBits(*up, p.upper)
        || !sameBits(*low, p.lower))
        return false;
    const JsonObject& ao = a->get_object();
    const Json* t = ao.if_contains("type");
    const Json* v = ao.if_contains("value");
    const Json* n = ao.if_contains("snap");
    return t && v && n && v->is_int64() && v->get_int64() == p.t && t->is_string() && n->is_string()
           && std::string_view(t->get_string()) == (p.type ? std::string_view(*p.type) : std::string_view("time"))
           && std::string_view(n->get_string()) == (p.snap ? std::string_view(*p.snap) : std::string_view("nearest"));
}

// Made in sp: the memory of the list it goes to, so it is moved in rather than copied.
JsonObject fillPointJson(const FillPair& p, const boost::json::storage_ptr& sp)
{
    if (!p.type && !p.snap) {
        // A copy of the usual point with its time and values written by position: no key is looked up.
        thread_local const JsonObject shape = [] {
            JsonObject a;
            a.reserve(3);
            a["type"] = "time";
            a["value"] = std::int64_t(0);
            a["snap"] = "nearest";
            JsonObject o;
            o.reserve(3);
            o["anchor"] = std::move(a);
            o["upper"] = 0.0;
            o["lower"] = 0.0;
            return o;
        }();
        JsonObject fp(shape, sp);
        fp.begin()[0].value().get_object().begin()[1].value() = std::int64_t(p.t);
        fp.begin()[1].value() = p.upper;
        fp.begin()[2].value() = p.lower;
        return fp;
    }
    JsonObject anchor(sp);
    anchor.reserve(3);
    anchor["type"] = p.type ? boost::json::string_view(*p.type) : boost::json::string_view("time");
    anchor["value"] = std::int64_t(p.t);
    anchor["snap"] = p.snap ? boost::json::string_view(*p.snap) : boost::json::string_view("nearest");
    JsonObject fp(sp);
    fp.reserve(3);
    fp["anchor"] = std::move(anchor);
    fp["upper"] = p.upper;
    fp["lower"] = p.lower;
    return fp;
}

// Writes a fill's typed points into its list (which holds the written ones).
void writeTypedFillPoints(const SceneMemo& memo, SceneMemo::TypedPoints& typed, JsonArray& points)
{
    const auto it = memo.fills.constFind(typed.id);
    if (it == memo.fills.cend() || it->size() <= typed.written)
        return;
    points.reserve(it->size());
    for (std::size_t i = typed.written; i < it->size(); ++i) {
        const SceneMemo::FillSample& f = (*it)[i];
        points.emplace_back(fillPointJson({f.t, f.upper, f.lower, std::nullopt, std::nullopt}, points.storage()));
    }
    typed.written = it->size();
}

// Makes slot the point of p: written in place when both are of the usual form, else replaced.
void writeFillPoint(Json& slot, const FillPair& p)
{
    if (!p.type && !p.snap && slot.is_object() && slot.get_object().size() == 3) {
        auto* e = slot.get_object().begin();
        if (keyIs(e[0], "anchor") && keyIs(e[1], "upper") && keyIs(e[2], "lower") && e[0].value().is_object()) {
            JsonObject& ao = e[0].value().get_object();
            auto* a = ao.begin();
            if (ao.size() == 3 && keyIs(a[0], "type") && keyIs(a[1], "value") && keyIs(a[2], "snap")
                && stringIs(a[0].value(), "time") && stringIs(a[2].value(), "nearest")) {
                a[1].value() = std::int64_t(p.t);
                e[1].value() = p.upper;
                e[2].value() = p.lower;
                return;
            }
        }
    }
    slot = fillPointJson(p, slot.storage());
}

// Writes the pairs as the fill's points, leaving the points that are already right untouched; false when all were.
bool writeFillPoints(JsonArray& points, const std::vector<FillPair>& pairs)
{
    bool changed = points.size() != pairs.size();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const FillPair& p = pairs[i];
        if (i < points.size() && fillPointIs(points[i], p))
            continue;
        changed = true;
        if (i < points.size())
            writeFillPoint(points[i], p);
        else
            points.emplace_back(fillPointJson(p, points.storage()));
    }
    if (points.size() > pairs.size())
        points.resize(pairs.size());
    return changed;
}

// First and last time of the fill timeline.
std::pair<qint64, qint64> fillTimelineBounds(qint64 nowMs, BlueprintRuntimeState& state)
{
    const QString symbol = resolveChartPrimarySymbolCached(state);
    if (!symbol.isEmpty()) {
        const IntSeries times = backtestTimeline(state, symbol);
        if (!times->empty()) {
            const qint64 n = qint64(times->size());
            const qint64 i = std::clamp<qint64>(toInt(state.value(QStringLiteral("backtest.index")), n - 1), 0, n - 1);
            return {times->front(), (*times)[std::size_t(i)]};
        }
        const std::vector<qint64> live = resolveChartLiveTimeline(symbol, state);
        if (!live.empty())
            return {live.front(), live.back()};
    }
    return {nowMs, nowMs};
}

const JsonObject* firstLevel(const JsonObject& node)
{
    const Json& levels = field(node, "levels");
    if (!levels.is_array() || levels.get_array().empty() || !levels.get_array().front().is_object())
        return nullptr;
    return &levels.get_array().front().get_object();
}

bool hlineFullWidth(const JsonObject& node)
{
    const JsonObject* l = firstLevel(node);
    return !l || toBool(field(*l, "fullWidth"), false);
}

JsonObject bandBound(qint64 time, const JsonObject& a, const JsonObject& b, const char* key, bool later)
{
    const JsonObject* x = asChartAnchor(field(a, key));
    const JsonObject* y = asChartAnchor(field(b, key));
    if (!x && !y)
        return chartAnchorForTimestamp(time);
    if (!x || !y)
        return x ? *x : *y;
    const int c = compareChartAnchors(*x, *y);
    if (c == 0)
        return *x;
    return (later ? c > 0 : c < 0) ? *x : *y;
}

std::vector<FillPair> fillPairsFromHLines(const JsonObject& first, const JsonObject& second, qint64 nowMs,
                               BlueprintRuntimeState& state)
{
    std::vector<FillPair> out;
    const JsonObject* a = firstLevel(first);
    const JsonObject* b = firstLevel(second);
    if (!a || !b)
        return out;
    const double upper = toDouble(field(*a, "value"), std::nan(""));
    const double lower = toDouble(field(*b, "value"), std::nan(""));
    const bool fullA = toBool(field(*a, "fullWidth"), false);
    const bool fullB = toBool(field(*b, "fullWidth"), false);
    const auto [firstTime, lastTime] = fillTimelineBounds(nowMs, state);
    auto addPoint = [&](qint64 t) { out.push_back({std::max<qint64>(t, 0), upper, lower, std::nullopt, std::nullopt}); };
    if (fullA && fullB) {
        addPoint(lastTime);
        return out;
    }
    const qint64 ts = toInt(field(bandBound(firstTime, *a, *b, "start", true), "value"), -1);
    const qint64 te = toInt(field(bandBound(lastTime, *a, *b, "end", false), "value"), -1);
    if (ts < 0 || te < 0)
        return out;
    addPoint(std::min(ts, te));
    if (ts != te)
        addPoint(std::max(ts, te));
    return out;
}

// Writes the pairs over points that hold the earlier pairs: only the ones that changed; false when none did.
bool writeChangedFillPoints(JsonArray& stored, const std::vector<SceneMemo::FillSample>& earlier,
                            const std::vector<FillPair>& pairs)
{
    bool changed = stored.size() != pairs.size();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const FillPair& p = pairs[i];
        if (i < earlier.size() && i < stored.size() && !p.type && !p.snap && earlier[i].t == p.t
            && std::memcmp(&earlier[i].upper, &p.upper, sizeof(double)) == 0
            && std::memcmp(&earlier[i].lower, &p.lower, sizeof(double)) == 0)
            continue;
        changed = true;
        if (i < stored.size())
            writeFillPoint(stored[i], pairs[i]);
        else
            stored.emplace_back(fillPointJson(pairs[i], stored.storage()));
    }
    if (stored.size() > pairs.size())
        stored.resize(pairs.size());
    return changed;
}

} // namespace

bool sameFillPair(const FillPair& a, const FillPair& b)
{
    return a.t == b.t && std::memcmp(&a.upper, &b.upper, sizeof(double)) == 0
           && std::memcmp(&a.lower, &b.lower, sizeof(double)) == 0 && a.type == b.type && a.snap == b.snap;
}

namespace {

// A fill node's params as its attributes are written from them.
struct FillParams
{
    BlueprintNodeInstance node;
    std::string id, pane, layer, color;  // pane: when the plots give none; color: while its port is not connected
    bool visible = true, fillGaps = true;
    qint64 zIndex = 0, showLast = 0;
};

std::shared_ptr<const FillParams> makeFillParams(const BlueprintNodeInstance& node)
{
    auto p = std::make_shared<FillParams>();
    p->node = node;
    p->id = toStd(node.id());
    p->pane = toStd(resolveChartPane(param(node, "pane")));
    p->layer = toStd(resolveChartRenderLayer(param(node, "layer"), QStringLiteral("underlay")));
    p->color = toStd(evaluateChartNodeColor(QStringLiteral("#1F38BDF8"), param(node, "color"), JsonObject(), "color"));
    p->visible = resolveChartVisible(param(node, "visible"));
    p->fillGaps = toBool(param(node, "fillGaps"), true);
    p->zIndex = paramInt(node, "zIndex", 0);
    p->showLast = paramInt(node, "showLast", 0);
    return p;
}

std::shared_ptr<const FillParams> fillParams(const BlueprintNodeInstance& node, BlueprintRuntimeState& state)
{
    static const QString cacheKey = QStringLiteral("#chart.fillParams");
    return keptParams<FillParams>(node, state, cacheKey, makeFillParams);
}

// The text of v in UTF-8 as textOf gives it (a string's own bytes), trimmed as QString::trimmed does.
std::string utf8Text(const Json& v, bool trimmed)
{
    if (!v.is_string())
        return toStd(trimmed ? textOf(v).trimmed() : textOf(v));
    const std::string_view t = v.get_string();
    if (!trimmed)
        return std::string(t);
    if (const auto ascii = trimmedAscii(t))
        return std::string(*ascii);
    return toStd(textOf(v).trimmed());
}

// utf8Text(v, trimmed) as a view: into the string itself where it needs no change, else into own.
std::string_view utf8View(const Json& v, bool trimmed, std::string& own)
{
    if (v.is_string()) {
        const std::string_view t = v.get_string();
        if (!trimmed)
            return t;
        if (const auto ascii = trimmedAscii(t))
            return *ascii;
    }
    own = utf8Text(v, trimmed);
    return own;
}

// A member of a node as the upsert writes it, looked for first at its place there.
template <std::size_t N>
const Json& nodeMember(const JsonObject& n, std::size_t at, const char (&key)[N])
{
    const Json* v = memberAt(n, at, key);
    return v ? *v : nullJson();
}

// textOf(v) of a plot's id, the text kept from the last call while the bytes are the same.
QString plotIdText(const Json& v, int which)
{
    thread_local std::string bytes[2];
    thread_local QString text[2];
    if (!v.is_string())
        return textOf(v);
    const std::string_view s = v.get_string();
    if (text[which].isNull() || bytes[which] != s) {
        bytes[which].assign(s);
        text[which] = textOf(v);
    }
    return text[which];
}

// A fill's pairs, in a list kept on this thread from one call to the next, so that a bar's few pairs take no memory
// of their own.
class FillPairsBuffer
{
public:
    FillPairsBuffer()
        : points(std::move(kept()))
    {
        points.clear();
    }
    ~FillPairsBuffer()
    {
        points.clear();
        kept() = std::move(points);
    }
    FillPairsBuffer(const FillPairsBuffer&) = delete;
    FillPairsBuffer& operator=(const FillPairsBuffer&) = delete;

    std::vector<FillPair> points;

private:
    static std::vector<FillPair>& kept()
    {
        thread_local std::vector<FillPair> v;
        return v;
    }
};

// The attributes a fill node was last written with: its seat's params.
struct FillAttributes
{
    std::shared_ptr<const FillParams> params;
    std::string pane, color, plot1, plot2, kind;
    bool fullWidth = false;

    bool operator==(const FillAttributes&) const = default;
};

// A member's text when it is a string at that position.
template <std::size_t N>
inline const boost::json::string* stringMember(const JsonObject& o, std::size_t at, const char (&key)[N])
{
    if (at >= o.size())
        return nullptr;
    const auto& e = o.begin()[at];
    return sameText(e.key(), key) && e.value().is_string() ? &e.value().get_string() : nullptr;
}

inline bool sameString(const boost::json::string* s, const std::string& text)
{
    return s && std::string_view(*s) == text;
}

// The lists resolveNodeFromRef walks: the scene's layers and a layer's nodes.
const JsonArray* sceneLayers(const JsonObject& scene)
{
    const Json* l = memberAt(scene, 0, "layers");
    return l && l->is_array() ? &l->get_array() : nullptr;
}

const JsonArray* layerNodes(const Json& layer)
{
    const Json* n = layer.is_object() ? memberAt(layer.get_object(), 4, "nodes") : nullptr;
    return n && n->is_array() ? &n->get_array() : nullptr;
}

// A reference's kind and node id when both are strings.
bool refTexts(const Json& ref, std::string& kind, std::string& nodeId)
{
    const boost::json::string* k = ref.is_object() ? stringMember(ref.get_object(), 0, "kind") : nullptr;
    const boost::json::string* i = ref.is_object() ? stringMember(ref.get_object(), 1, "nodeId") : nullptr;
    if (!k || !i)
        return false;
    kind.assign(*k);
    nodeId.assign(*i);
    return true;
}

bool sameRef(const Json& ref, const std::string& kind, const std::string& nodeId)
{
    return ref.is_object() && sameString(stringMember(ref.get_object(), 0, "kind"), kind)
           && sameString(stringMember(ref.get_object(), 1, "nodeId"), nodeId);
}

// A node's id, kind and pane when all are strings.
bool nodeTexts(const JsonObject& n, std::string* out)
{
    const boost::json::string* id = stringMember(n, 0, "id");
    const boost::json::string* kind = stringMember(n, 1, "kind");
    const boost::json::string* pane = stringMember(n, 2, "pane");
    if (!id || !kind || !pane)
        return false;
    out[0].assign(*id);
    out[1].assign(*kind);
    out[2].assign(*pane);
    return true;
}

bool sameNodeTexts(const JsonObject& n, const std::string* texts)
{
    return sameString(stringMember(n, 0, "id"), texts[0]) && sameString(stringMember(n, 1, "kind"), texts[1])
           && sameString(stringMember(n, 2, "pane"), texts[2]);
}

// The plots a fill's references found last, while the same references find them in the scene.
const SceneMemo::FillRefs* fillRefsStillFound(SceneMemo& memo, const BlueprintNodeInstance& fill,
                                              const JsonObject& scene, const Json& ref1, const Json& ref2)
{
    if (memo.notes.refs.isEmpty())
        return nullptr;
    const SceneMemo::FillRefs* const at = memoEntry(memo, memo.notes.refs, fill);
    if (!at)
        return nullptr;
    const SceneMemo::FillRefs& f = *at;
    if (f.logId != memo.writes.id || f.scene != &scene)
        return nullptr;
    const JsonArray* layers = sceneLayers(scene);
    if (!layers || layers->data() != f.layersFound || layers->size() != f.layerCount)
        return nullptr;
    for (std::size_t l = 0; l < f.nodesFound.size(); ++l) {
        const JsonArray* nodes = layerNodes((*layers)[l]);
        if (!nodes || nodes->data() != f.nodesFound[l].first || nodes->size() != f.nodesFound[l].second)
            return nullptr;
    }
    if (!sameRef(ref1, f.refs[0], f.refs[1]) || !sameRef(ref2, f.refs[2], f.refs[3])
        || !sameNodeTexts(*f.first, f.members) || !sameNodeTexts(*f.second, f.members + 3))
        return nullptr;
    return &f;
}

// Notes where a fill's references found its plots in the scene (dropping the note when it cannot be checked).
void noteFillRefs(SceneMemo& memo, const QString& fill, const JsonObject& scene, const Json& ref1, const Json& ref2,
                  SceneMemo::FillRefs found)
{
    const JsonArray* layers = sceneLayers(scene);
    int at1 = -1, at2 = -1;
    for (std::size_t l = 0; layers && l < layers->size() && (at1 < 0 || at2 < 0); ++l) {
        const JsonArray* nodes = layerNodes((*layers)[l]);
        if (!nodes) {
            layers = nullptr;
            break;
        }
        found.nodesFound.emplace_back(nodes->data(), nodes->size());
        for (const Json& n : *nodes) {
            if (n.is_object() && &n.get_object() == found.first && at1 < 0)
                at1 = int(l);
            if (n.is_object() && &n.get_object() == found.second && at2 < 0)
                at2 = int(l);
        }
    }
    if (!layers || at1 < 0 || at2 < 0 || !refTexts(ref1, found.refs[0], found.refs[1])
        || !refTexts(ref2, found.refs[2], found.refs[3]) || !nodeTexts(*found.first, found.members)
        || !nodeTexts(*found.second, found.members + 3)) {
        if (memo.notes.refs.remove(fill))
            ++memo.generations;
        return;
    }
    found.logId = memo.writes.id;
    found.scene = &scene;
    found.layersFound = layers->data();
    found.layerCount = layers->size();
    memo.notes.refs.insert(fill, std::move(found));
    ++memo.generations;
}

// Notes the memo's entries a plot fill reads, on the note of where it found its plots.
void noteFillEntries(SceneMemo& memo, const QString& fill, const QString& id1, const QString& id2,
                     const std::string& plot1, const std::string& plot2, const std::string& fillId)
{
    const auto at = memo.notes.refs.find(fill);
    if (at == memo.notes.refs.end())
        return;
    SceneMemo::FillRefs& r = *at;
    const auto samples = [&](const QString& id) -> std::vector<Sample>* {
        const auto it = memo.plots.find(id);
        return it == memo.plots.end() ? nullptr : &*it;
    };
    r.firstSamples = samples(id1);
    r.secondSamples = samples(id2);
    r.firstTyped = typedPointsOf(memo, plot1);
    r.secondTyped = typedPointsOf(memo, plot2);
    r.firstGeneration = memo.plotGenerations.value(id1, 0);
    r.secondGeneration = memo.plotGenerations.value(id2, 0);
    const auto written = memo.fills.find(fill);
    r.written = written == memo.fills.end() ? nullptr : &*written;
    const auto source = memo.fillSources.find(fill);
    r.source = source == memo.fillSources.end() ? nullptr : &*source;
    const auto typed = memo.typedPlots.find(fillId);
    r.typed = typed == memo.typedPlots.end() ? nullptr : &typed->second;
    r.generations = memo.generations;
    r.entries = true;
}

} // namespace

std::shared_ptr<const JsonObject> evaluateChartFillShared(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                          qint64 nowMs, BlueprintRuntimeState& state)
{
    const QString layerId = QStringLiteral("fill");
    auto refuse = [&](const char* key) {
        removeChartNode(layerId, node.id(), state);
        return sharedMessagePassthrough(key);
    };
    // The connected ports, read in one walk.
    bool plot1Connected = false, plot2Connected = false, colorConnected = false;
    if (const Json* ports = memberAt(inputs, inputs.size() - 1, "__connectedPorts"); ports && ports->is_array())
        for (const Json& p : ports->get_array())
            if (p.is_string()) {
                plot1Connected = plot1Connected || sameText(p.get_string(), "plot1");
                plot2Connected = plot2Connected || sameText(p.get_string(), "plot2");
                colorConnected = colorConnected || sameText(p.get_string(), "color");
            }
    if (!plot1Connected || !plot2Connected)
        return refuse("blueprint_runtime_chart_fill_missing_refs");
    static const QString sceneKey = QString::fromLatin1(kSceneKey);
    // The scene as the pass found it. Not counted as a holder: a take-over below may let it go, and then it is not
    // read again. One a bar's scope holds stays.
    const Json* const scoped = scopedChartScene(state);
    const std::weak_ptr<const Json> seenHeld = scoped ? std::weak_ptr<const Json>() : state.shared(sceneKey);
    const Json* seen = scoped ? scoped : seenHeld.lock().get();
    const Json& ref1 = nodeMember(inputs, 0, "plot1");
    const Json& ref2 = nodeMember(inputs, 1, "plot2");
    // The plots as found last, while the scene of this bar's scope finds them there still.
    SceneMemo* const scopedMemo = scoped ? describedSceneMemo(state) : nullptr;
    const SceneMemo::FillRefs* const known =
        scopedMemo && scoped->is_object() ? fillRefsStillFound(*scopedMemo, node, scoped->get_object(), ref1, ref2)
                                          : nullptr;
    const JsonObject* first = known ? known->first : resolveNodeFromRef(ref1, seen);
    const JsonObject* second = known ? known->second : resolveNodeFromRef(ref2, seen);
    if (!first || !second)
        return refuse("blueprint_runtime_chart_fill_plot_not_found");
    // The nodes' texts, read at the places the upsert gives them.
    std::string own[6];
    const std::string pane1(known ? std::string_view(known->pane1) : utf8View(nodeMember(*first, 2, "pane"), true, own[0]));
    const std::string pane2(known ? std::string_view(known->pane2) : utf8View(nodeMember(*second, 2, "pane"), true, own[1]));
    if (!pane1.empty() && !pane2.empty() && pane1 != pane2)
        return refuse("blueprint_runtime_chart_fill_refs_different_pane");
    const std::string kind1(known ? std::string_view(known->kind1) : utf8View(nodeMember(*first, 1, "kind"), false, own[2]));
    const std::string kind2(known ? std::string_view(known->kind2) : utf8View(nodeMember(*second, 1, "kind"), false, own[3]));
    const QString id1 = known ? known->id1 : plotIdText(nodeMember(*first, 0, "id"), 0);
    const QString id2 = known ? known->id2 : plotIdText(nodeMember(*second, 0, "id"), 1);
    // The plots' ids, in buffers kept from bar to bar (the attributes are made only when the node is written).
    thread_local std::string plot1, plot2;
    plot1.assign(known ? std::string_view(known->plot1) : utf8View(nodeMember(*first, 0, "id"), false, own[4]));
    plot2.assign(known ? std::string_view(known->plot2) : utf8View(nodeMember(*second, 0, "id"), false, own[5]));
    const bool fullWidth = kind1 == "hline" && hlineFullWidth(*first) && hlineFullWidth(*second);

    // Points first: the referenced nodes live in the same scene the upsert may move. With
    // keptPairs, points holds only the pairs after the first keptPairs->kept of the last write.
    FillPairsBuffer pairs;
    std::vector<FillPair>& points = pairs.points;
    std::optional<KeptFillPairs> keptPairs;
    std::optional<SceneMemo::FillSource> pairedFrom;
    // The state's own scene and its memo once the plots' samples are read (they stay its own until a write
    // below takes the scene over).
    SceneMemo* ownedMemo = nullptr;
    JsonObject* ownScene = nullptr;
    // The memo's entries the fill read last, while none was added or taken off since.
    const auto entriesHold = [&] {
        return known && known->entries && ownedMemo && ownedMemo == scopedMemo
               && known->generations == ownedMemo->generations;
    };
    if (kind1 == kind2 && kind1 == "plot") {
        // The plots' samples belong to the state's own scene: take it over before reading them (the nodes found
        // stand where they were while it is the same scene, its list of layers the same).
        const auto layersOf = [](const Json* scene) -> const void* {
            const Json* layers = scene && scene->is_object() ? memberAt(scene->get_object(), 0, "layers") : nullptr;
            return layers && layers->is_array() ? layers->get_array().data() : nullptr;
        };
        const void* seenLayers = layersOf(seen);
        JsonObject& ownedScene = ensureChartScene(state, ownedMemo);
        ownScene = &ownedScene;
        const Json* ownedLayers = memberAt(ownedScene, 0, "layers");
        if (!seen || (!scoped && seenHeld.expired()) || !seen->is_object() || &seen->get_object() != &ownedScene || !seenLayers
            || !ownedLayers || !ownedLayers->is_array() || ownedLayers->get_array().data() != seenLayers) {
            const Json* scene = state.find(sceneKey);
            first = resolveNodeFromRef(ref1, scene);
            second = resolveNodeFromRef(ref2, scene);
            if (!first || !second)
                return refuse("blueprint_runtime_chart_fill_plot_not_found");
        } else if (!known && scoped && ownedMemo == scopedMemo) {
            SceneMemo::FillRefs found;
            found.first = first;
            found.second = second;
            found.pane1 = pane1;
            found.pane2 = pane2;
            found.kind1 = kind1;
            found.kind2 = kind2;
            found.plot1 = plot1;
            found.plot2 = plot2;
            found.id1 = id1;
            found.id2 = id2;
            noteFillRefs(*ownedMemo, node.id(), ownedScene, ref1, ref2, std::move(found));
        }
        SceneMemo& memo = *ownedMemo;
        static const JsonArray none;
        auto pointsOf = [](const JsonObject& n) -> const JsonArray& {
            const Json& p = nodeMember(n, 12, "points");
            return p.is_array() ? p.get_array() : none;
        };
        // A plot's typed samples as plotSamples finds them, from the entries read last while they hold.
        const auto typedSamples = [&](std::vector<Sample>* samples, const SceneMemo::TypedPoints* typed,
                                      const JsonArray& points) -> std::vector<Sample>* {
            return samples && typedSamplesHold(*samples, points, typed) ? samples : nullptr;
        };
        bool rebuilt = false;
        const JsonArray& firstPoints = pointsOf(*first);
        std::vector<Sample>* firstSamples =
            entriesHold() ? typedSamples(known->firstSamples, known->firstTyped, firstPoints) : nullptr;
        if (!firstSamples)
            firstSamples = plotSamples(memo, id1, firstPoints, nullptr, false, typedPointsOf(memo, plot1));
        std::vector<Sample>* secondSamples = nullptr;
        if (firstSamples) {
            const JsonArray& secondPoints = pointsOf(*second);
            secondSamples = entriesHold() ? typedSamples(known->secondSamples, known->secondTyped, secondPoints) : nullptr;
            if (!secondSamples)
                secondSamples = plotSamples(memo, id2, secondPoints, &rebuilt, false, typedPointsOf(memo, plot2));
        }
        if (firstSamples && secondSamples) {
            // The second look-up may have moved the first entry when it changed the memo.
            const std::vector<Sample>& f = rebuilt ? *memo.plots.find(id1) : *firstSamples;
            const std::vector<Sample>& g = *secondSamples;
            const bool held = entriesHold();
            const std::uint64_t g1 = held ? known->firstGeneration : memo.plotGenerations.value(id1, 0);
            const std::uint64_t g2 = held ? known->secondGeneration : memo.plotGenerations.value(id2, 0);
            const auto kept = keptFillPairs(memo, node.id(), id1, id2, f, g, g1, g2, held ? known : nullptr);
            if (kept) {
                keptPairs = *kept;
                if (kept->from > 0)
                    fillPairsFromSamplesAfter(f, g, kept->from, points);
                else
                    fillPairsFromSamples(f, g, points);
            } else {
                fillPairsFromSamples(f, g, points);
            }
            // The plots' ids are written in only where the entry is made anew.
            SceneMemo::FillSource source{QString(), QString(), g1, g2,
                                         f.size(), g.size(), f.empty() ? -1 : f.back().first,
                                         g.empty() ? -1 : g.back().first,
                                         kept ? true : risingFrom(f, 0) && risingFrom(g, 0)};
            pairedFrom = std::move(source);
        } else {
            points = fillPairsFromPlots(*first, *second);
        }
    } else if (kind1 == kind2 && kind1 == "hline") {
        points = fillPairsFromHLines(*first, *second, nowMs, state);
    }
    const std::shared_ptr<const FillParams> params = fillParams(node, state);
    const FillParams& fp = *params;
    const std::string_view pane = !pane1.empty() ? std::string_view(pane1) : std::string_view(fp.pane);
    const std::string connectedColor =
        colorConnected ? toStd(evaluateChartNodeColor(QStringLiteral("#1F38BDF8"), param(node, "color"), inputs, "color"))
                       : std::string();
    const std::string_view color = colorConnected ? std::string_view(connectedColor) : std::string_view(fp.color);
    // Seated with the same attributes: they stand as written.
    // A seated node's write is noted once its points change.
    std::shared_ptr<const void> held;
    std::pair<int, int> seatedAt{-1, -1};
    JsonObject* seated = nullptr;
    if (ownedMemo) {
        seated = seatedChartNodeHeld(*ownScene, *ownedMemo, "Fill", "fill", 18, "fill", fp.id, held, &seatedAt);
    } else {
        held = chartNodeSeatParams(state, fp.id);
        if (held)
            seated = seatedChartNode(state, "Fill", "fill", 18, "fill", fp.id, held, &seatedAt);
    }
    if (seated) {
        const FillAttributes& a = *static_cast<const FillAttributes*>(held.get());
        if (!(a.params == params && a.pane == pane && a.color == color && a.plot1 == plot1 && a.plot2 == plot2
              && a.kind == kind1 && a.fullWidth == fullWidth))
            seated = nullptr;
    }
    if (!seated) {
        FillAttributes attributes{params, std::string(pane), std::string(color), plot1, plot2, kind1, fullWidth};
        JsonObject& fresh = upsertChartNodeUtf8("fill", "fill", "Fill", 18, fp.id, attributes.pane, fp.layer, state,
                                                fp.visible, fp.zIndex);
        setTextUtf8(fresh, "color", attributes.color);
        fresh["showLast"] = fp.showLast < 1 ? Json() : Json(std::int64_t(fp.showLast));
        fresh["fillGaps"] = fp.fillGaps;
        setTextUtf8(fresh, "plot1Id", attributes.plot1);
        setTextUtf8(fresh, "plot2Id", attributes.plot2);
        setTextUtf8(fresh, "sourceKind", attributes.kind);
        fresh["fullWidth"] = fullWidth;
        fresh["affectsBounds"] = false;
        seatChartNode(state, "Fill", "fill", 18, fp.id, fresh, std::make_shared<const FillAttributes>(attributes));
        seated = &fresh;
        seatedAt = {-1, -1};
        ownedMemo = nullptr;  // the upsert may have taken the scene over
    }
    const bool noted = seatedAt.first < 0 && seatedAt.second < 0;
    bool changed = false;
    JsonObject& n = *seated;
    JsonArray& stored = sceneList(n, "points");
    SceneMemo& memo = ownedMemo ? *ownedMemo : ownedSceneMemo(state);
    // The memo's entries found with the kept points stand while no upsert came between.
    if (keptPairs && !ownedMemo) {
        const auto written = memo.fills.find(node.id());
        const auto source = memo.fillSources.find(node.id());
        keptPairs->written = written == memo.fills.end() ? nullptr : &*written;
        keptPairs->source = source == memo.fillSources.end() ? nullptr : &*source;
    }
    std::vector<SceneMemo::FillSample>* last = nullptr;
    if (keptPairs) {
        last = keptPairs->written;
    } else if (const auto at = memo.fills.find(node.id()); at != memo.fills.end()) {
        last = &*at;
    }
    // A replay's points past the list's own may stay typed while the pairs are kept; any other write has them
    // written first.
    SceneMemo::TypedPoints* typed = nullptr;
    if (entriesHold() && known->typed) {
        SceneMemo::TypedPoints& t = *known->typed;
        if (keptPairs && last && stored.size() == t.written && last->size() >= t.written) {
            typed = &t;
        } else {
            writeTypedFillPoints(memo, t, stored);
            memo.typedPlots.erase(fp.id);
            ++memo.generations;
        }
    } else if (!entriesHold() && !memo.typedPlots.empty()) {
        if (const auto it = memo.typedPlots.find(fp.id); it != memo.typedPlots.end()) {
            if (keptPairs && last && stored.size() == it->second.written && last->size() >= it->second.written) {
                typed = &it->second;
            } else {
                writeTypedFillPoints(memo, it->second, stored);
                memo.typedPlots.erase(it);
                ++memo.generations;
            }
        }
    }
    const std::size_t storedCount = typed ? last->size() : stored.size();
    if (keptPairs && (!last || last->size() != storedCount || last->size() < keptPairs->kept)) {
        // The points are not those of the last write after all: pair the plots in full.
        fillPairsFromSamples(*memo.plots.find(id1), *memo.plots.find(id2), points);
        keptPairs.reset();
    }
    const std::size_t from = keptPairs ? keptPairs->kept : 0;
    const bool empty = from + points.size() == 0;
    if (keptPairs) {
        // The first `from` points stay; the rest are written where they changed.
        std::vector<SceneMemo::FillSample>& written = *last;
        for (std::size_t j = 0; j < points.size(); ++j) {
            const FillPair& p = points[j];
            const std::size_t i = from + j;
            const SceneMemo::FillSample sample{p.t, p.upper, p.lower};
            if (i < written.size() && written[i].t == p.t && std::memcmp(&written[i].upper, &p.upper, sizeof(double)) == 0
                && std::memcmp(&written[i].lower, &p.lower, sizeof(double)) == 0)
                continue;
            changed = true;
            if (i < stored.size() && (!typed || i < typed->written)) {
                writeFillPoint(stored[i], p);
                written[i] = sample;
            } else if (typed && i < written.size()) {
                written[i] = sample;
            } else {
                if (!typed && written.size() == stored.size() && typedPointsWanted(memo, state) && chartBarIndex(state)) {
                    typed = &(memo.typedPlots[fp.id] = {node.id(), stored.size(), nullptr});
                    ++memo.generations;
                }
                if (typed) {
                    if (written.size() == written.capacity())
                        reserveReplayBars(state, written.size(), written);
                    written.push_back(sample);
                    continue;
                }
                if (stored.size() == stored.capacity() && chartBarIndex(state))
                    reserveReplayBars(state, stored.size(), stored, written);
                stored.emplace_back(fillPointJson(p, stored.storage()));
                written.push_back(sample);
            }
        }
        if (written.size() > from + points.size()) {
            changed = true;
            if (stored.size() > from + points.size())
                stored.resize(from + points.size());
            if (typed)
                typed->written = std::min(typed->written, from + points.size());
            written.resize(from + points.size());
        }
    } else {
        if (last && last->size() == stored.size())
            changed = writeChangedFillPoints(stored, *last, points);
        else
            changed = writeFillPoints(stored, points);
        // The samples of this write, in the memory of the last one's where there is one.
        std::vector<SceneMemo::FillSample> fresh;
        std::vector<SceneMemo::FillSample>& written = last ? *last : fresh;
        written.clear();
        written.reserve(points.size());
        for (const FillPair& p : points) {
            if (p.type || p.snap)
                break;
            written.push_back({p.t, p.upper, p.lower});
        }
        if (written.size() != points.size()) {
            memo.fills.remove(node.id());
            ++memo.generations;
        } else if (!last) {
            memo.fills.insert(node.id(), std::move(fresh));
            ++memo.generations;
        }
    }
    if (pairedFrom && keptPairs && keptPairs->source && keptPairs->source->first == id1
        && keptPairs->source->second == id2) {
        // The same plots: their ids are moved over, not copied.
        SceneMemo::FillSource& at = *keptPairs->source;
        pairedFrom->first = std::move(at.first);
        pairedFrom->second = std::move(at.second);
        at = std::move(*pairedFrom);
    } else if (pairedFrom && (keptPairs || memo.fills.contains(node.id()))) {
        pairedFrom->first = id1;
        pairedFrom->second = id2;
        if (const auto at = memo.fillSources.find(node.id()); at != memo.fillSources.end()) {
            *at = std::move(*pairedFrom);
        } else {
            memo.fillSources.insert(node.id(), std::move(*pairedFrom));
            ++memo.generations;
        }
    } else if (memo.fillSources.remove(node.id())) {
        ++memo.generations;
    }
    if (ownedMemo && ownedMemo == scopedMemo && !entriesHold())
        noteFillEntries(memo, node.id(), id1, id2, plot1, plot2, fp.id);
    if (!noted && changed)
        noteSceneNodeWritten(memo, seatedAt.first, seatedAt.second);
    if (!empty)
        return sharedDrawnPassthrough();
    removeChartNode(layerId, node.id(), state);
    if (!kind1.empty() && !kind2.empty() && kind1 != kind2)
        return sharedMessagePassthrough("blueprint_runtime_chart_fill_mixed_ref_kinds");
    return sharedMessagePassthrough("blueprint_runtime_chart_fill_no_segments");
}

JsonObject evaluateChartFill(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                             BlueprintRuntimeState& state)
{
    return *evaluateChartFillShared(inputs, node, nowMs, state);
}

std::shared_ptr<const JsonObject> appendTypedChartFillPairs(const BlueprintNodeInstance& node, const Json& ref1,
                                                            const Json& ref2, BlueprintRuntimeState& state)
{
    // The way evaluateChartFillShared goes for two plots found where they were, their points and the fill's past
    // its written ones typed and its pairs kept from its last write. Everything is checked before anything is
    // written, but for the params read.
    const Json* const scoped = scopedChartScene(state);
    SceneMemo* const memoAt = scoped && scoped->is_object() ? describedSceneMemo(state) : nullptr;
    if (!memoAt)
        return nullptr;
    SceneMemo& memo = *memoAt;
    JsonObject& scene = const_cast<Json*>(scoped)->get_object();
    const SceneMemo::FillRefs* const known = fillRefsStillFound(memo, node, scene, ref1, ref2);
    if (!known || !known->entries || known->generations != memo.generations
        || std::string_view(known->kind1) != "plot" || std::string_view(known->kind2) != "plot"
        || (!known->pane1.empty() && !known->pane2.empty() && known->pane1 != known->pane2))
        return nullptr;
    const auto typedSamples = [](std::vector<Sample>* samples, const SceneMemo::TypedPoints* typed,
                                 const JsonObject& plot) -> std::vector<Sample>* {
        static const JsonArray none;
        const Json& points = nodeMember(plot, 12, "points");
        return samples && typedSamplesHold(*samples, points.is_array() ? points.get_array() : none, typed) ? samples
                                                                                                          : nullptr;
    };
    const std::vector<Sample>* const f = typedSamples(known->firstSamples, known->firstTyped, *known->first);
    const std::vector<Sample>* const g = f ? typedSamples(known->secondSamples, known->secondTyped, *known->second)
                                           : nullptr;
    if (!g)
        return nullptr;
    const std::optional<KeptFillPairs> kept = keptFillPairs(memo, node.id(), known->id1, known->id2, *f, *g,
                                                            known->firstGeneration, known->secondGeneration, known);
    if (!kept || kept->from == 0)
        return nullptr;
    // The pairs of the first plot's samples from kept->from on, as fillPairsFromSamplesAfter makes them.
    thread_local std::vector<SceneMemo::FillSample> pairs;
    pairs.clear();
    if (f->size() > kept->from && !g->empty())
        for (std::size_t i = kept->from; i < f->size(); ++i) {
            const Sample& s = (*f)[i];
            const auto it = lowerBoundNearEnd(g->begin(), g->end(), s.first, sampleTime);
            if (it != g->end() && it->first == s.first)
                pairs.push_back({s.first, s.second, it->second});
        }
    const std::size_t from = kept->kept;
    std::vector<SceneMemo::FillSample>* const last = kept->written;
    SceneMemo::TypedPoints* const typed = known->typed;
    if (!last || !typed || last->size() < typed->written || last->size() < from || from + pairs.size() == 0)
        return nullptr;
    const std::shared_ptr<const FillParams> params = fillParams(node, state);
    const FillParams& fp = *params;
    const auto seat = memo.seats.find(fp.id);
    JsonObject* const layer = seat != memo.seats.end() && seat->second.params
                                  ? chartNodeStillFound(scene, memo, seat->second)
                                  : nullptr;
    if (!layer)
        return nullptr;
    const std::shared_ptr<const void>& seatParams = seat->second.params;
    if (known->seatMatched != seatParams || known->paramsMatched != params) {
        const FillAttributes& a = *static_cast<const FillAttributes*>(seatParams.get());
        const std::string& pane = !known->pane1.empty() ? known->pane1 : fp.pane;
        if (!(a.params == params && a.pane == pane && a.color == fp.color && a.plot1 == known->plot1
              && a.plot2 == known->plot2 && a.kind == known->kind1 && !a.fullWidth))
            return nullptr;
        auto& matched = const_cast<SceneMemo::FillRefs&>(*known);
        matched.seatMatched = seatParams;
        matched.paramsMatched = params;
    }
    JsonObject& n = *const_cast<JsonObject*>(seat->second.node);
    // The list is mostly the node's last member.
    Json* const storedAt = !n.empty() && std::string_view(n.end()[-1].key()) == "points" ? &n.end()[-1].value()
                                                                                       : n.if_contains("points");
    if (!storedAt || !storedAt->is_array() || storedAt->get_array().size() != typed->written)
        return nullptr;
    JsonArray& stored = storedAt->get_array();
    // Seated as the upsert leaves it, its write noted once its points change.
    touchChartLayer(*layer, "Fill", 18);
    const std::pair<int, int> seatedAt{seat->second.layerIndex, int(seat->second.index)};
    memo.directory.lastUpsert = seatedAt;
    // The first `from` points stay; the rest are written where they changed.
    std::vector<SceneMemo::FillSample>& written = *last;
    bool changed = false;
    for (std::size_t j = 0; j < pairs.size(); ++j) {
        const SceneMemo::FillSample& p = pairs[j];
        const std::size_t i = from + j;
        if (i < written.size() && written[i].t == p.t && std::memcmp(&written[i].upper, &p.upper, sizeof(double)) == 0
            && std::memcmp(&written[i].lower, &p.lower, sizeof(double)) == 0)
            continue;
        changed = true;
        if (i < stored.size() && i < typed->written) {
            writeFillPoint(stored[i], {p.t, p.upper, p.lower, std::nullopt, std::nullopt});
            written[i] = p;
        } else if (i < written.size()) {
            written[i] = p;
        } else {
            if (written.size() == written.capacity())
                reserveReplayBars(state, written.size(), written);
            written.push_back(p);
        }
    }
    if (written.size() > from + pairs.size()) {
        changed = true;
        if (stored.size() > from + pairs.size())
            stored.resize(from + pairs.size());
        typed->written = std::min(typed->written, from + pairs.size());
        written.resize(from + pairs.size());
    }
    SceneMemo::FillSource& source = *kept->source;
    source.firstGeneration = known->firstGeneration;
    source.secondGeneration = known->secondGeneration;
    source.firstCount = f->size();
    source.secondCount = g->size();
    source.firstLast = f->empty() ? -1 : f->back().first;
    source.secondLast = g->empty() ? -1 : g->back().first;
    source.rising = true;
    if (known->generations != memo.generations)
        noteFillEntries(memo, node.id(), known->id1, known->id2, known->plot1, known->plot2, fp.id);
    if (changed)
        noteSceneNodeWritten(memo, seatedAt.first, seatedAt.second);
    return sharedDrawnPassthrough();
}

void keepChartPointsTyped(BlueprintRuntimeState& state)
{
    state.setObject(typedPointsKey(), std::make_shared<bool>(true));
}

void writeTypedChartPoints(const BlueprintRuntimeState& state)
{
    SceneMemo* memo = describedSceneMemo(state);
    if (!memo || (memo->typedPlots.empty() && memo->setAside.empty()))
        return;
    const Json& sceneValue = state.value(sceneStateKey());
    if (!sceneValue.is_object())
        return;
    // The scene is the state's own, made in memory it holds: its lists are written in place.
    JsonObject& scene = const_cast<Json&>(sceneValue).get_object();
    restoreSetAsideTextItems(scene, *memo);
    if (memo->typedPlots.empty())
        return;
    Json* layers = scene.if_contains("layers");
    if (!layers || !layers->is_array())
        return;
    // The first layer of each id is the one the writers write.
    bool plotsSeen = false, fillsSeen = false;
    for (Json& l : layers->get_array()) {
        if (!l.is_object())
            continue;
        const Json& layerId = field(l.get_object(), "id");
        const bool plots = !plotsSeen && textIs(layerId, "plots");
        const bool fills = !fillsSeen && textIs(layerId, "fill");
        if (!plots && !fills)
            continue;
        plotsSeen = plotsSeen || plots;
        fillsSeen = fillsSeen || fills;
        Json* nodes = l.get_object().if_contains("nodes");
        if (!nodes || !nodes->is_array())
            continue;
        for (Json& n : nodes->get_array()) {
            if (!n.is_object())
                continue;
            JsonObject& node = n.get_object();
            const Json* id = node.if_contains("id");
            if (!id || !id->is_string())
                continue;
            const auto it = memo->typedPlots.find(std::string(id->get_string()));
            if (it == memo->typedPlots.end())
                continue;
            const bool fill = !it->second.shape;
            if (fill ? fills && textIs(field(node, "kind"), "fill") : plots && textIs(field(node, "kind"), "plot")) {
                if (fill)
                    writeTypedFillPoints(*memo, it->second, sceneList(node, "points"));
                else
                    writeTypedPoints(*memo, it->second, sceneList(node, "points"));
            }
        }
    }
}

const TypedChartPointsIndex* typedChartPointsOf(const BlueprintRuntimeState& state)
{
    const SceneMemo* memo = describedSceneMemo(state);
    return memo && !memo->typedPlots.empty() ? reinterpret_cast<const TypedChartPointsIndex*>(memo) : nullptr;
}

std::optional<TypedChartPoints> typedChartPoints(const TypedChartPointsIndex* index, std::string_view nodeId)
{
    if (!index)
        return std::nullopt;
    const SceneMemo& memo = *reinterpret_cast<const SceneMemo*>(index);
    const auto it = memo.typedPlots.find(std::string(nodeId));
    if (it == memo.typedPlots.end())
        return std::nullopt;
    const SceneMemo::TypedPoints& typed = it->second;
    if (!typed.shape) {
        const auto fills = memo.fills.constFind(typed.id);
        if (fills == memo.fills.cend() || fills->size() <= typed.written)
            return std::nullopt;
        return TypedChartPoints{typed.written, fills->size(), nullptr, nullptr, &*fills};
    }
    const auto samples = memo.plots.constFind(typed.id);
    if (samples == memo.plots.cend() || samples->size() <= typed.written)
        return std::nullopt;
    return TypedChartPoints{typed.written, samples->size(), &*samples, typed.shape.get(), nullptr,
                            typed.head,    typed.middle,    typed.tail};
}

void TypedChartPoints::appendPoint(std::string& out, std::size_t i) const
{
    // The numbers as appendJson writes them.
    const auto integer = [&](qint64 v) {
        char buf[24];
        out.append(buf, std::size_t(std::to_chars(buf, buf + sizeof buf, std::int64_t(v)).ptr - buf));
    };
    if (fillSamples) {
        // As fillPointJson makes it.
        const SceneMemo::FillSample& f = (*static_cast<const std::vector<SceneMemo::FillSample>*>(fillSamples))[i];
        out += "{\"anchor\":{\"type\":\"time\",\"value\":";
        integer(f.t);
        out += ",\"snap\":\"nearest\"},\"upper\":";
        appendKnownJsonNumber(out, f.upper);
        out += ",\"lower\":";
        appendKnownJsonNumber(out, f.lower);
        out += '}';
        return;
    }
    const Sample& s = (*samples)[i];
    out += head;
    integer(s.first);
    out += middle;
    appendKnownJsonNumber(out, s.second);
    out += tail;
}

JsonObject TypedChartPoints::point(std::size_t i, const boost::json::storage_ptr& sp) const
{
    if (fillSamples) {
        const SceneMemo::FillSample& f = (*static_cast<const std::vector<SceneMemo::FillSample>*>(fillSamples))[i];
        return fillPointJson({f.t, f.upper, f.lower, std::nullopt, std::nullopt}, sp);
    }
    const Sample& s = (*samples)[i];
    JsonObject p(*shape, sp);
    p.begin()[0].value().get_object().begin()[1].value() = std::int64_t(s.first);
    p.begin()[1].value() = s.second;
    return p;
}

} // namespace morvi::chart_outputs
