/*
 * Builds the inputs and node instances that chart evaluations take, and reads back what they leave
 * in a runtime state's scene. The readers build on each other: a list is found through its node,
 * the node through its layer and the layer through the scene, and a missing step gives null or an
 * empty list. The pointers they return are borrowed from the state, so they are to be used before
 * it is written again. The readers of single items expect the field to be there, except the string
 * one. Bar indexes become times in one place, so that tests can compare them with stored anchors.
 */
#pragma once

#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_runtime/runtime_test_support.h"
#include "global/json.h"

namespace morvi::test {

namespace co = morvi::chart_outputs;

// Params that do not parse, or parse to something other than an object, become an empty object
// without any failure, so a typing error in a test's params shows only as default behaviour.
inline BlueprintNodeInstance chartNode(const char* id, const char* schema, const char* params = "{}")
{
    auto p = parseJson(params);
    return BlueprintNodeInstance(QString::fromLatin1(id), QString::fromLatin1(schema), BlueprintOffset{0, 0}, QString(),
                                 p && p->is_object() ? p->get_object() : JsonObject{});
}

// Inputs whose every entry counts as connected.
inline JsonObject connected(std::initializer_list<std::pair<const char*, Json>> entries)
{
    JsonObject in;
    JsonArray ports;
    for (const auto& [k, v] : entries) {
        in[k] = v;
        // The key is listed whatever its value, so a null entry still counts as connected. Tests
        // use this to tell a missing value from an unconnected input.
        ports.emplace_back(k);
    }
    in["__connectedPorts"] = std::move(ports);
    return in;
}

inline const JsonObject* sceneOf(const BlueprintRuntimeState& s)
{
    const Json& v = s.value(QString::fromLatin1(co::kSceneKey));
    return v.is_object() ? &v.get_object() : nullptr;
}

inline const JsonObject* layerOf(const BlueprintRuntimeState& s, const char* layerId)
{
    const JsonObject* scene = sceneOf(s);
    if (!scene)
        return nullptr;
    for (const Json& l : scene->at("layers").get_array())
        if (l.get_object().at("id") == layerId)
            return &l.get_object();
    return nullptr;
}

inline const JsonObject* sceneNodeOf(const BlueprintRuntimeState& s, const char* layerId, const char* nodeId)
{
    const JsonObject* layer = layerOf(s, layerId);
    if (!layer)
        return nullptr;
    for (const Json& n : layer->at("nodes").get_array())
        if (n.get_object().at("id") == nodeId)
            return &n.get_object();
    return nullptr;
}

// The list under key of a scene node; empty when the node is missing.
inline JsonArray listOf(const BlueprintRuntimeState& s, const char* layerId, const char* nodeId, const char* key)
{
    // The result is a copy and outlives later changes to the state. An empty result does not tell
    // a missing node from an empty list.
    const JsonObject* n = sceneNodeOf(s, layerId, nodeId);
    if (!n || !n->contains(key))
        return {};
    return n->at(key).get_array();
}

inline qint64 anchorTime(const Json& item, const char* key = "anchor")
{
    return item.get_object().at(key).get_object().at("value").to_number<qint64>();
}

inline double num(const Json& item, const char* key)
{
    // The conversion also takes integers, so a value stored as 3 reads as 3.0.
    return item.get_object().at(key).to_number<double>();
}

inline QString str(const Json& item, const char* key)
{
    const Json* v = item.get_object().if_contains(key);
    return v && v->is_string() ? QString::fromUtf8(v->get_string().data(), qsizetype(v->get_string().size())) : QString();
}

inline QString messageOf(const JsonObject& out)
{
    return str(out, "_message");
}

// Ten one-minute bars, bar i with close 100 + i, high close + 1 and low close - 1, at the given bar.
inline BlueprintRuntimeState tenBars(qint64 index = 9)
{
    std::vector<Candle> bars;
    // Open equals close: bar 9 is 109, 110, 108, 109.
    for (int i = 0; i < 10; ++i)
        bars.push_back({100.0 + i, 101.0 + i, 99.0 + i, 100.0 + i});
    BlueprintRuntimeState s = seedBacktest(bars);
    s.set("backtest.index", std::int64_t(index));
    return s;
}

inline qint64 barTime(int i)
{
    return kT0 + qint64(i) * kMinute;
}

} // namespace morvi::test
