#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

namespace morvi {

// The one JSON and string-keyed map type of the app: objects keep insertion
// order with hashed look-up; int64, uint64 and double are told apart.
using Json = boost::json::value;
using JsonObject = boost::json::object;
using JsonArray = boost::json::array;

// Removes `key` and keeps the order of the other members (object::erase moves
// the last member into the gap). Returns whether the key was there.
bool eraseKey(JsonObject& obj, std::string_view key);

// Lenient readers: a missing or mistyped field gives the default; numbers are
// also accepted as strings and strings as numbers.
namespace JsonRead {

const Json& field(const Json& obj, std::string_view key);  // null Json when absent
const Json* find(const Json& obj, std::string_view key);    // nullptr when absent or obj is no object
inline bool has(const Json& obj, std::string_view key) { return find(obj, key) != nullptr; }

QString asStr(const Json& v, const QString& def = {});
QString str(const Json& obj, std::string_view key, const QString& def = {});

std::optional<double> asNumOpt(const Json& v);
double asNum(const Json& v, double def = 0.0);
double num(const Json& obj, std::string_view key, double def = 0.0);

std::optional<std::int64_t> asIntOpt(const Json& v);
std::int64_t asInt(const Json& v, std::int64_t def = 0);
std::int64_t integer(const Json& obj, std::string_view key, std::int64_t def = 0);

// Texts that count as true (compared trimmed, case-insensitive); sites differ.
const QStringList& defaultTruthyTexts();
bool asBool(const Json& v, bool def = false, const QStringList& truthy = defaultTruthyTexts());
bool boolean(const Json& obj, std::string_view key, bool def = false, const QStringList& truthy = defaultTruthyTexts());

// Object or array field; an empty one of the right kind when absent or mistyped.
JsonObject object(const Json& obj, std::string_view key);
JsonArray array(const Json& obj, std::string_view key);

} // namespace JsonRead

// Strict readers: absent gives nullopt; a present value of the wrong kind sets `error`.
namespace JsonStrict {

std::optional<QString> str(const Json& obj, std::string_view key, QString* error);
std::optional<double> num(const Json& obj, std::string_view key, QString* error);
std::optional<std::int64_t> integer(const Json& obj, std::string_view key, QString* error);
std::optional<bool> boolean(const Json& obj, std::string_view key, QString* error);

} // namespace JsonStrict

// Writer for stored files and canonical hashes: numbers in ECMAScript's shortest
// form, integral doubles with ".0". indent < 0 writes compactly.
std::string writeJson(const Json& v, int indent = -1);
QByteArray writeJsonBytes(const Json& v, int indent = -1);
// The same writer appending to out. keyOrder, when given, fills the list with an object's
// members in the order to write them (canonical forms).
using JsonKeyOrder = void (*)(const JsonObject&, std::vector<const boost::json::key_value_pair*>&);
void appendJson(std::string& out, const Json& v, int indent = -1, JsonKeyOrder keyOrder = nullptr);
void appendJson(std::string& out, const JsonObject& o, int indent = -1, JsonKeyOrder keyOrder = nullptr);
void appendJsonString(std::string& out, std::string_view s);  // quoted and escaped
void appendJsonNumber(std::string& out, double d);            // as writeJson writes a double
// ECMAScript Number::toString of a double (no ".0" added); "NaN"/"Infinity" as JS prints them.
std::string formatJsNumber(double d);

// Parses without throwing; nullopt on malformed input. Doubles are read with
// correct rounding so that parse and write round-trip exactly.
std::optional<Json> parseJson(std::string_view text);
std::optional<Json> parseJson(const QByteArray& bytes);
// Into the given storage (an arena for a tree read once and dropped); it must outlive the result.
std::optional<Json> parseJson(std::string_view text, boost::json::storage_ptr sp);
inline std::optional<Json> parseJson(const char* text) { return parseJson(std::string_view(text)); }
inline std::optional<Json> parseJson(const std::string& text) { return parseJson(std::string_view(text)); }

inline std::string toStd(const QString& s) { return s.toStdString(); }
inline QString fromStd(const std::string& s) { return QString::fromStdString(s); }
inline QString fromJsonString(const boost::json::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string_view view(const boost::json::string& s) { return {s.data(), s.size()}; }
// A number text as the toolkit's text-to-number conversion reads it once trimmed (none where that fails).
// Plain decimals, what exchanges send, are read without building a string.
std::optional<double> numberFromText(std::string_view utf8);

} // namespace morvi
