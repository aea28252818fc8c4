/*
 * Turns JSON text and number lists into indicator inputs, runs one node through a new registry,
 * and reads results back by path. Failed parses and evaluations are recorded as non-fatal test
 * failures and replaced by a null or empty value, so a caller continues and then sees NaN from
 * numberAt or an empty vector from seriesAt.
 */
#pragma once

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "global/json.h"

namespace morvi::test {

inline Json jsonOf(const std::string& text)
{
    if (text.empty())
        return JsonObject{};
    auto v = parseJson(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Json();
}

inline JsonObject objectOf(const std::string& text)
{
    const Json v = jsonOf(text);
    return v.is_object() ? v.get_object() : JsonObject{};
}

// One evaluation through the registry, as the engine offers a node.
inline JsonObject evaluate(const char* schemaId, const JsonObject& inputs, const std::string& params = {},
                           BlueprintRuntimeState* state = nullptr, const char* nodeId = "n1")
{
    // Used when the caller passes no state, and discarded on return. To step an indicator across
    // bars, pass the same state and nodeId each time.
    BlueprintRuntimeState local;
    BlueprintIndicatorRegistry registry;
    auto out = registry.evaluateNode(inputs, QString::fromLatin1(nodeId), objectOf(params), state ? *state : local,
                                     QString::fromLatin1(schemaId));
    EXPECT_TRUE(out.has_value()) << schemaId;
    return out ? *out : JsonObject{};
}

inline JsonObject seriesInputs(const std::vector<double>& x)
{
    JsonArray a;
    for (double v : x)
        a.emplace_back(v);
    return JsonObject{{"series", a}};
}

// The number under a dotted path ("value.value", "k"); NaN when absent.
inline double numberAt(const JsonObject& o, const std::string& path)
{
    const Json* v = nullptr;
    const JsonObject* cur = &o;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = path.find('.', from);
        // For "value.value" the first pass looks up "value" and descends into it; the second finds
        // no dot and takes the rest as the final key.
        v = cur->if_contains(path.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
        if (!v || dot == std::string::npos)
            break;
        if (!v->is_object())
            return std::nan("");
        cur = &v->get_object();
        from = dot + 1;
    }
    if (!v)
        return std::nan("");
    if (v->is_bool())
        return v->get_bool() ? 1 : 0;
    return v->is_number() ? v->to_number<double>() : std::nan("");
}

inline std::vector<double> seriesAt(const JsonObject& o, const char* key)
{
    std::vector<double> out;
    const Json* v = o.if_contains(key);
    // Accepts both shapes: an array directly under the key, or an object holding it under
    // "series".
    if (v && v->is_object())
        v = v->get_object().if_contains("series");
    if (v && v->is_array())
        for (const Json& e : v->get_array())
            out.push_back(e.to_number<double>());
    return out;
}

} // namespace morvi::test
