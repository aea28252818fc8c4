#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

#include "common/services/exchange_reply.h"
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

// The readers every exchange shares (exchange_reply.h).
using exchange::decodeWsPayload;
using exchange::field;
using exchange::finiteNumber;
using exchange::parse;
using exchange::parseDouble;
using exchange::scrub;
using exchange::text;
using exchange::toDouble;
using exchange::toInt;
using exchange::toQString;

// Readers of one field of a reply row.
// A present value: not absent and not null.
inline const bj::value* present(const bj::object& o, std::string_view key)
{
    const bj::value* v = field(o, key);
    return (v && !v->is_null()) ? v : nullptr;
}
inline std::optional<double> num(const bj::object& o, std::string_view key) { return parseDouble(field(o, key)); }
inline double num0(const bj::object& o, std::string_view key) { return num(o, key).value_or(0); }
inline std::optional<double> numFirst(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (auto d = num(o, k))
            return d;
    return std::nullopt;
}
inline QString rawText(const bj::object& o, std::string_view key) { return text(field(o, key)); }

qint64 parseTimeToInt(const bj::value* v);
bool resolveBool(const bj::value* v);
// The event map of a user frame (unwrapping "event"), none when it is not a map.
std::optional<bj::object> userEventPayload(const bj::value& payload);

// Symbols and client ids that may go into URLs and payloads.
bool isValidSymbol(const QString& symbol);
bool isValidClientId(const QString& id);

// The app's Json is a Boost.JSON value.
inline const Json& toAppJson(const bj::value& v) { return v; }
inline Json toAppJson(bj::object o) { return Json(std::move(o)); }

// The body of a failed HTTP reply: its JSON value when it parses to non-null, else the text; null without a reply.
bj::value errorBody(const HttpRequestError& error);

} // namespace morvi::binance
