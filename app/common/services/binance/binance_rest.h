#pragma once

#include <optional>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

#include "global/json.h"

namespace morvi {
class HttpRequestError;
}

namespace morvi::binance {

namespace bj = boost::json;

// Parameters of a signed call; QMap keeps them sorted by UTF-16 code unit.
using SignedParams = QMap<QString, QString>;

inline constexpr const char* kPlatform = "Binance";
inline constexpr const char* kSpotHttp = "spot_http";
inline constexpr const char* kFuturesUsdtHttp = "futures_usdt_http";
inline constexpr const char* kFuturesCoinHttp = "futures_coin_http";
inline constexpr const char* kRecvWindow = "60000";
inline constexpr const char* kApiKeyHeader = "X-MBX-APIKEY";

// Sorted "name=value" pairs joined by "&"; blank values (after trimming) are left out. Values are
// percent-encoded outside the unreserved set, so what is signed is exactly what is sent.
QString buildSortedQuery(const SignedParams& params);

// Lowercase hex HMAC-SHA256 of the query under the secret.
QString signQuery(const QString& query, const QString& secret);
// The same on UTF-8 bytes, writing 64 hex characters into out; the hot path of every signed call.
void signQueryUtf8(const QByteArray& query, const QByteArray& secret, char out[64]);

// One user text for an exchange reply: "Binance error: <code> <msg>" or the generic failure text.
QString resolveApiError(const bj::value& reply);

// Lenient readers.
std::optional<double> parseDouble(const bj::value* v);      // null pointer or null value -> none
std::optional<double> toDouble(const bj::value& v);
// A finite number (or number text) only; "NaN", "inf" and non-numbers give none.
std::optional<double> finiteNumber(const bj::value* v);
qint64 parseTimeToInt(const bj::value* v);
std::optional<qint64> toInt(const bj::value* v);
bool resolveBool(const bj::value* v);
// Trimmed text of a scalar; empty for null, absent, objects and arrays.
QString text(const bj::value* v);
QString text(const bj::object& o, std::string_view key);
const bj::value* field(const bj::object& o, std::string_view key);

// Parses JSON text; none when it is not JSON.
std::optional<bj::value> parse(QByteArrayView bytes);
// A frame: its JSON value, or the frame itself as a string when it does not parse.
bj::value decodeWsPayload(const QByteArray& data, bool isText);
// The event map of a user frame (unwrapping "event"), none when it is not a map.
std::optional<bj::object> userEventPayload(const bj::value& payload);

// Symbols and client ids that may go into URLs and payloads.
bool isValidSymbol(const QString& symbol);
bool isValidClientId(const QString& id);

// Replaces every occurrence of each secret (API key, signature, listen key) in text by "***",
// and the query of every URL by "<redacted>".
QString scrub(QString text, const QStringList& secrets);

QString toQString(const bj::value& v);  // compact JSON text

// The app's Json is a Boost.JSON value.
inline const Json& toAppJson(const bj::value& v) { return v; }
inline Json toAppJson(bj::object o) { return Json(std::move(o)); }

// The body of a failed HTTP reply: its JSON value when it parses to non-null, else the text; null without a reply.
bj::value errorBody(const HttpRequestError& error);

} // namespace morvi::binance
