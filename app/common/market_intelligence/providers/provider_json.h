#pragma once

#include <cmath>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "common/market_intelligence/models/insight_map_read.h"

// Reading the exchanges' public REST answers: key paths through maps, lenient numbers.
namespace morvi::provider_json {

// The list at the end of the path, or none when a step is no map or the end is no list.
inline const JsonArray* listAt(const Json& body, std::initializer_list<std::string_view> path)
{
    const Json* v = &body;
    for (std::string_view key : path) {
        if (!v->is_object())
            return nullptr;
        v = v->get_object().if_contains(key);
        if (!v)
            return nullptr;
    }
    return v->is_array() ? &v->get_array() : nullptr;
}

inline std::int64_t lenientInt(const Json* v)
{
    return insight_read::asInt(v, 0);
}

inline double lenientReal(const Json* v)
{
    return insight_read::asDouble(v, 0);
}

// The first key whose value is present and whose text, trimmed, is not empty.
template <class Keys>
const Json* firstPresent(const JsonObject& row, const Keys& keys)
{
    for (std::string_view k : keys) {
        const Json* v = row.if_contains(k);
        if (v && !v->is_null() && !insight_read::text(v).trimmed().isEmpty())
            return v;
    }
    return nullptr;
}

inline std::int64_t timeOf(const JsonObject& row, std::initializer_list<std::string_view> keys)
{
    for (std::string_view k : keys) {
        const std::int64_t t = lenientInt(row.if_contains(k));
        if (t >= 1)
            return t;
    }
    return 0;
}

} // namespace morvi::provider_json
