#pragma once

#include <optional>
#include <string_view>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

#include "global/json.h"

// Readers of exchange replies and socket frames, the same for every exchange.
namespace morvi::exchange {

namespace bj = boost::json;

// Lenient readers.
std::optional<double> parseDouble(const bj::value* v);      // null pointer or null value -> none
std::optional<double> toDouble(const bj::value& v);
// A finite number (or number text) only; "NaN", "inf" and non-numbers give none.
std::optional<double> finiteNumber(const bj::value* v);
std::optional<qint64> toInt(const bj::value* v);
// Trimmed text of a scalar; empty for null, absent, objects and arrays.
QString text(const bj::value* v);
QString text(const bj::object& o, std::string_view key);
const bj::value* field(const bj::object& o, std::string_view key);

// Parses JSON text; none when it is not JSON.
std::optional<bj::value> parse(QByteArrayView bytes);
// A frame: its JSON value, or the frame itself as a string when it does not parse.
bj::value decodeWsPayload(const QByteArray& data, bool isText);

// Replaces every occurrence of each secret (API key, signature, listen key) in text by "***",
// and the query of every URL by "<redacted>".
QString scrub(QString text, const QStringList& secrets);

QString toQString(const bj::value& v);  // compact JSON text

} // namespace morvi::exchange
