// Telling a chart node's evaluation that would change nothing from what its last one read and left.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "blueprint_core/services/chart_outputs/chart_outputs_internal.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"

namespace morvi::blueprint_runtime {

namespace {

// The shortest interval the state names (a minute when it names none).
qint64 barLength(const BlueprintRuntimeState& state)
{
    static const QString keys[] = {QStringLiteral("context.interval"), QStringLiteral("backtest.interval")};
    // The last interval read, as a pass reads the same one for each chart node.
    thread_local std::string lastText;
    thread_local std::optional<qint64> lastLength;
    qint64 length = 0;
    for (const QString& key : keys) {
        const Json& v = state.value(key);
        if (!v.is_string())
            continue;
        const std::string_view text(v.get_string().data(), v.get_string().size());
        if (!lastLength || text != lastText) {
            lastLength = intervalToMilliseconds(QString::fromUtf8(text.data(), qsizetype(text.size())));
            lastText.assign(text);
        }
        const qint64 l = *lastLength;
        if (l > 0 && (length == 0 || l < length))
            length = l;
    }
    return length > 0 ? length : 60000;
}

qint64 barOf(qint64 nowMs, qint64 length)
{
    return nowMs >= 0 ? nowMs / length : -((-nowMs + length - 1) / length);
}

// The place in the write log of the state's scene, when the log tells every node written.
struct LogPlace
{
    std::uint64_t id = 0, end = 0;
    bool empty = false;
};
std::optional<LogPlace> logPlace(const BlueprintRuntimeState& state)
{
    const chart_outputs::SceneMemo* memo = chart_outputs::describedSceneMemo(state);
    if (!memo || !memo->directory.valid || memo->directory.duplicates)
        return std::nullopt;
    const auto& log = memo->writes;
    return LogPlace{log.id, log.base + log.entries.size(), log.entries.empty()};
}

// The scene with each layer's node list standing as its length: what the write log does not tell.
JsonObject sceneSkeleton(const Json& scene)
{
    JsonObject out;
    if (!scene.is_object())
        return out;
    out.reserve(scene.get_object().size());
    for (const auto& e : scene.get_object()) {
        if (e.key() != "layers" || !e.value().is_array()) {
            out.emplace(e.key(), e.value());
            continue;
        }
        JsonArray layers;
        layers.reserve(e.value().get_array().size());
        for (const Json& l : e.value().get_array()) {
            if (!l.is_object()) {
                layers.push_back(l);
                continue;
            }
            JsonObject layer;
            layer.reserve(l.get_object().size());
            for (const auto& m : l.get_object())
                if (m.key() == "nodes" && m.value().is_array())
                    layer.emplace(m.key(), std::int64_t(m.value().get_array().size()));
                else
                    layer.emplace(m.key(), m.value());
            layers.push_back(std::move(layer));
        }
        out.emplace(e.key(), std::move(layers));
    }
    return out;
}

bool sameMembers(const JsonObject& a, const JsonObject& b, const auto& sameValue)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto& x = *(a.begin() + i);
        const auto& y = *(b.begin() + i);
        if (x.key() != y.key() || !sameValue(x.key(), x.value(), y.value()))
            return false;
    }
    return true;
}

bool skeletonIs(const Json& scene, const JsonObject& skeleton)
{
    if (!scene.is_object())
        return skeleton.empty();
    return sameMembers(scene.get_object(), skeleton, [](std::string_view key, const Json& v, const Json& s) {
        if (key != "layers" || !v.is_array() || !s.is_array())
            return v == s;
        const JsonArray& layers = v.get_array();
        const JsonArray& kept = s.get_array();
        if (layers.size() != kept.size())
            return false;
        for (std::size_t i = 0; i < layers.size(); ++i) {
            if (!layers[i].is_object() || !kept[i].is_object()) {
                if (layers[i] != kept[i])
                    return false;
                continue;
            }
            const bool same = sameMembers(layers[i].get_object(), kept[i].get_object(),
                                          [](std::string_view k, const Json& a, const Json& b) {
                                              if (k == "nodes" && a.is_array())
                                                  return b.is_int64() && std::int64_t(a.get_array().size()) == b.get_int64();
                                              return a == b;
                                          });
            if (!same)
                return false;
        }
        return true;
    });
}

// The held value and the one now under its key, as the look-ups below compare them.
bool sameHeld(const UnchangedChart::Held& h, const Json* json, const BlueprintRuntimeSeries* series)
{
    if (h.series)
        return series == h.series.get();
    const Json* now = json ? json : series ? series->json().get() : nullptr;
    return now && (now == h.json.get() || *now == *h.json);
}

// Keys copied from one another share their text: those compare without reading it.
bool sameKey(const QString& a, const QString& b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

using HeldValues = std::shared_ptr<const std::vector<UnchangedChart::Held>>;

// The held values last found to be the state's, with the state's stamp then: a state of that stamp holds them.
struct Verified
{
    quint64 stamp = 0;
    std::weak_ptr<const std::vector<UnchangedChart::Held>> values;
};
thread_local Verified verified;

HeldValues verifiedValuesOf(const BlueprintRuntimeState& state)
{
    return state.stamp() != 0 && verified.stamp == state.stamp() ? verified.values.lock() : nullptr;
}

bool walkedStateIs(const UnchangedChart& held, const BlueprintRuntimeState& state)
{
    if (state.size() != held.size || !held.values)
        return false;
    const std::vector<UnchangedChart::Held>& values = *held.values;
    // The values are held in the order the state lists them, which it mostly still does: walked side by side, no
    // key is looked up. Once a key stands elsewhere, each is looked up.
    const QString& sceneKey = chart_outputs::sceneStateKey();
    std::size_t next = 0;
    bool inOrder = true;
    const bool walked = state.visitValues([&](const QString& key, const Json* json, const BlueprintRuntimeSeries* series) {
        if (key == sceneKey)
            return true;
        if (next >= values.size() || !sameKey(values[next].key, key)) {
            inOrder = false;
            return false;
        }
        return sameHeld(values[next++], json, series);
    });
    if (inOrder)
        return walked && next == values.size();
    for (const UnchangedChart::Held& h : values) {
        // Read in place: the held value keeps it alive.
        const bool same = h.series ? sameHeld(h, nullptr, state.series(h.key).get()) : sameHeld(h, state.find(h.key), nullptr);
        if (!same)
            return false;
    }
    return true;
}

bool stateIs(UnchangedChart& held, const BlueprintRuntimeState& state)
{
    const HeldValues known = verifiedValuesOf(state);
    if (known && known == held.values && state.size() == held.size)
        return true;
    if (!walkedStateIs(held, state))
        return false;
    // Values found alike are held once: the next look at this state compares the list alone.
    if (known)
        held.values = known;
    else if (state.stamp() != 0)
        verified = {state.stamp(), held.values};
    return true;
}

} // namespace

std::optional<UnchangedChart> watchChartEvaluation(const BlueprintRuntimeState& state, qint64 nowMs, bool eventIn,
                                                   const char* phase)
{
    const std::optional<LogPlace> place = logPlace(state);
    // A node noted since the log was last read would not be noted again.
    if (!place || !place->empty)
        return std::nullopt;
    const std::shared_ptr<const Json> scene = state.shared(chart_outputs::sceneStateKey());
    if (!scene)
        return std::nullopt;
    UnchangedChart w;
    w.eventIn = eventIn;
    w.phase = phase;
    w.barLength = barLength(state);
    w.bar = barOf(nowMs, w.barLength);
    w.size = state.size();
    if (HeldValues known = verifiedValuesOf(state)) {
        w.values = std::move(known);
    } else {
        auto values = std::make_shared<std::vector<UnchangedChart::Held>>();
        values->reserve(std::size_t(w.size));
        const QString& sceneKey = chart_outputs::sceneStateKey();
        state.visitValues([&](const QString& k, const Json*, const BlueprintRuntimeSeries* series) {
            if (k == sceneKey)
                return true;
            if (series)
                values->push_back({k, nullptr, state.series(k)});
            else
                values->push_back({k, state.shared(k), nullptr});
            return true;
        });
        w.values = std::move(values);
    }
    w.scene = scene;
    w.logId = place->id;
    w.logEnd = place->end;
    w.skeleton = sceneSkeleton(*scene);
    // Messages among the outputs are in the language of the pass.
    const TranslationHost& host = TranslationHost::current();
    w.locale = host.locale();
    w.fallbackLocale = host.fallbackLocale();
    w.translations = host.translations();
    return w;
}

bool chartEvaluationChangedNothing(UnchangedChart& watch, const BlueprintRuntimeState& state, const JsonObject& outputs)
{
    const std::optional<LogPlace> place = logPlace(state);
    const std::shared_ptr<const Json> scene = state.shared(chart_outputs::sceneStateKey());
    if (!place || place->id != watch.logId || place->end != watch.logEnd || !scene || scene != watch.scene.lock()
        || !skeletonIs(*scene, watch.skeleton) || !stateIs(watch, state))
        return false;
    watch.outputs = outputs;
    watch.valid = true;
    return true;
}

bool chartEvaluationUnchanged(UnchangedChart& last, const BlueprintRuntimeState& state, qint64 nowMs, bool eventIn,
                              const char* phase)
{
    if (!last.valid || last.eventIn != eventIn || !last.phase || !phase || std::strcmp(last.phase, phase) != 0)
        return false;
    const std::shared_ptr<const Json> scene = state.shared(chart_outputs::sceneStateKey());
    if (!scene || scene != last.scene.lock())
        return false;
    const std::optional<LogPlace> place = logPlace(state);
    if (!place || place->id != last.logId || place->end != last.logEnd)
        return false;
    const TranslationHost& host = TranslationHost::current();
    if (host.locale() != last.locale || host.fallbackLocale() != last.fallbackLocale
        || host.translations() != last.translations)
        return false;
    // The same state names the same intervals.
    return barOf(nowMs, last.barLength) == last.bar && skeletonIs(*scene, last.skeleton) && stateIs(last, state);
}

} // namespace morvi::blueprint_runtime
