#pragma once

#include <cstdint>
#include <optional>

#include <QString>

#include "global/json.h"

namespace morvi {

// Lenient conversions shared by the blueprint model.

// Text form of a value: a text itself, numbers as written, true/false, compact JSON for
// lists and maps, "null" for null.
QString blueprintTextForm(const Json& v);
// Text form trimmed; the empty text for null.
QString blueprintTrimmedText(const Json& v);
// A copy of a map with its keys kept, in the default storage; anything else gives an empty map.
JsonObject blueprintJsonMap(const Json& v);
// A finite number, or a trimmed text that parses as one; nothing else.
std::optional<double> blueprintJsonDoubleOrNull(const Json& v);
double blueprintJsonDouble(const Json& v, double fallback);
// A number truncated toward zero, or a trimmed text that parses as an integer.
std::optional<std::int64_t> blueprintJsonIntOrNull(const Json& v);
std::int64_t blueprintJsonInt(const Json& v, std::int64_t fallback);
// Text of obj[key], or def when absent or null.
QString blueprintTextField(const JsonObject& obj, std::string_view key, const QString& def = {});

inline Json jsonText(const QString& s, boost::json::storage_ptr sp = {})
{
    const QByteArray u = s.toUtf8();
    return Json(boost::json::string_view(u.constData(), std::size_t(u.size())), std::move(sp));
}

} // namespace morvi
