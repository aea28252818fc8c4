#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include <QString>

#include "global/json.h"

// Lenient readers of the analysis maps: numbers as numbers or number texts, everything else the fallback.
namespace morvi::insight_read {

inline QString text(const Json* v)
{
    if (!v || v->is_null())
        return {};
    if (v->is_string())
        return fromJsonString(v->get_string());
    if (v->is_bool())
        return v->get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v->is_int64())
        return QString::number(v->get_int64());
    if (v->is_uint64())
        return QString::number(v->get_uint64());
    if (v->is_double())
        return QString::fromStdString(formatJsNumber(v->get_double()));
    return QString::fromStdString(writeJson(*v));
}

inline std::int64_t asInt(const Json* v, std::int64_t fallback = 0)
{
    if (!v)
        return fallback;
    if (v->is_int64())
        return v->get_int64();
    if (v->is_uint64())
        return std::int64_t(v->get_uint64());
    if (v->is_double()) {
        const double d = v->get_double();
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? std::int64_t(d) : fallback;
    }
    bool ok = false;
    const qlonglong n = text(v).trimmed().toLongLong(&ok);
    return ok ? n : fallback;
}

inline double asDouble(const Json* v, double fallback = 0)
{
    if (!v)
        return fallback;
    if (v->is_number())
        return v->to_number<double>();
    bool ok = false;
    const double d = text(v).trimmed().toDouble(&ok);
    return ok ? d : fallback;
}

inline const Json* at(const JsonObject& map, std::string_view key)
{
    return map.if_contains(key);
}

// A required map: null or absent gives none; another kind throws.
inline const JsonObject* mapOrThrow(const Json* v, const char* what)
{
    if (!v || v->is_null())
        return nullptr;
    if (!v->is_object())
        throw std::runtime_error(std::string("type error: ") + what + " is not a map");
    return &v->get_object();
}

inline const JsonArray* listOrThrow(const Json* v, const char* what)
{
    if (!v || v->is_null())
        return nullptr;
    if (!v->is_array())
        throw std::runtime_error(std::string("type error: ") + what + " is not a list");
    return &v->get_array();
}

template <class T>
std::vector<T> mapList(const Json* v)
{
    std::vector<T> out;
    if (!v || !v->is_array())
        return out;
    out.reserve(v->get_array().size());
    for (const Json& e : v->get_array())
        if (e.is_object())
            out.push_back(T::fromMap(e.get_object()));
    return out;
}

} // namespace morvi::insight_read
