#pragma once

#include <optional>
#include <string_view>

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

#include "global/json.h"

namespace morvi {

// The settings file's TOML text as a map of tables, and the value rules its reader applies.
// Values travel as Json: TOML strings, integers, floats and booleans keep their kind; dates and
// times become their TOML text.
namespace ConfigToml {

struct ParseResult
{
    std::optional<Json> tables;  // nullopt when the text is no valid TOML
    QString error;
};

ParseResult parse(const QByteArray& text);

// Writes an object of tables (each an object of string, boolean, integer or float values) as
// TOML, tables and keys in the map's order.
QByteArray write(const Json& tables);

// Value rules. Each takes the raw value (null when the key is missing) and the key's default.
// A table as an object; anything else gives an empty object.
Json table(const Json& root, std::string_view key);
// The value's text form, trimmed; missing gives the empty text.
QString text(const Json& value);
// The trimmed text when it is one of the names (exact case), else the default.
QString enumeration(const Json& value, const QStringList& names, const QString& def);
bool boolean(const Json& value, bool def);
qint64 integer(const Json& value, qint64 def);
double floating(const Json& value, double def);
QColor colour(const Json& value, const QColor& def);

// "#" + eight upper-case hexadecimal digits, alpha first.
QString colourText(const QColor& colour);

} // namespace ConfigToml

} // namespace morvi
