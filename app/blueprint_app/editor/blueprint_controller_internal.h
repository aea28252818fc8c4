/*
 * Helpers that turn Qt strings into JSON strings, Latin-1 literals into Qt strings, and metadata
 * entries into text.
 */
#pragma once

#include <QString>

#include "blueprint_core/models/json_text.h"
#include "global/json.h"

namespace morvi::blueprint_editor {

inline boost::json::string jstr(const QString& s)
{
    const QByteArray utf8 = s.toUtf8();
    return boost::json::string(utf8.constData(), std::size_t(utf8.size()));
}

// Keep the literals ASCII: the bytes are read as Latin-1, so UTF-8 text would be garbled.
inline QString lit(const char* s)
{
    return QString::fromLatin1(s);
}

// Text of metadata[key], or nothing when absent.
inline std::optional<QString> metaText(const JsonObject& metadata, std::string_view key)
{
    const auto it = metadata.find(key);
    if (it == metadata.end())
        return std::nullopt;
    return blueprintTextForm(it->value());
}

} // namespace morvi::blueprint_editor
