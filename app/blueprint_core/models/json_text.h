#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// A document text parsed in one pass.
struct BlueprintDocumentTree
{
    Json tree;      // in the storage given to the parse
    int depth = 0;  // deepest nesting of lists and maps, 0 for a lone value
};
// Canonical key order: by UTF-16 code units. UTF-8 bytes sort the same way unless a key holds a
// character from U+E000 up (lead byte 0xEE or above), where surrogate pairs sort lower.
bool blueprintKeyBefore(std::string_view x, std::string_view y);
// Parses a document text as parseJson does, but leaves out the "nodes" and "connections" of
// each entry of the root's "graphs" (they read as null): BlueprintDocument::fromJson reads them
// only when the root's "nodes" holds no node, and then the text is parsed whole. With
// `canonical`, the same pass appends the canonical text of the whole value: compact, every map's
// keys in blueprintKeyBefore order, the last of equal keys kept. nullopt where parseJson fails.
std::optional<BlueprintDocumentTree> parseBlueprintDocumentText(std::string_view text, boost::json::storage_ptr sp,
                                                                std::string* canonical = nullptr);

inline Json jsonText(const QString& s, boost::json::storage_ptr sp = {})
{
    const QByteArray u = s.toUtf8();
    return Json(boost::json::string_view(u.constData(), std::size_t(u.size())), std::move(sp));
}

} // namespace morvi
