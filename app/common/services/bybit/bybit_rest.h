#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <boost/json.hpp>

#include "core/kline_entity.h"
#include "common/services/exchange_signing.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/exchange_reply.h"
#include "global/json.h"

namespace morvi::bybit {

namespace bj = boost::json;

using exchange_kit::jsonText;

// Query parameters; QMap keeps them sorted by UTF-16 code unit ("Z" before "a").
using QueryParams = QMap<QString, QString>;

inline constexpr const char* kPlatform = "ByBit";
inline constexpr const char* kRestBaseKey = "spot_http";
inline constexpr const char* kRecvWindow = "5000";
inline constexpr const char* kSignType = "2";
inline constexpr qint64 kWsAuthExpiryMs = 10'000;
inline constexpr const char* kPrivateStreamUrl = "wss://stream.bybit.com/v5/private";

// Sorted "key=value" pairs joined by "&", keys and values as they are (a page cursor keeps the encoding
// Bybit gave it); only what would end a key or value, or cannot stand in a URL, is percent-encoded.
QString sortedQueryText(const QueryParams& query);

// Lower-case hex HMAC-SHA256 of timestamp + apiKey + "5000" + payload under the secret.
QString signRequest(const QString& apiKey, const QString& payload, const QString& apiSecret, const QString& timestamp);
// The same over UTF-8 bytes into 64 hex characters; the hot path of every signed call.
void signRequestUtf8(const QByteArray& apiKey, const QByteArray& payload, const QByteArray& apiSecret,
                     const QByteArray& timestamp, char out[64]);
// HMAC-SHA256 of "GET/realtime" + expiry, lower-case hex.
QString signWsAuth(const QString& expiry, const QString& apiSecret);

// The first non-null of "retMsg", "ret_msg", "msg" as text, trimmed; empty when none.
QString exchangeMessage(const bj::object& reply);
// "retMsg", else "msg", else the generic failure text.
QString resolveApiError(const bj::object& reply);
bool hasAnyPermission(const QStringList& granted, const QStringList& wanted);
QStringList asStringList(const bj::value* v);

// Auth replies of the private and trade sockets.
bool isWsAuthSuccess(const bj::object* reply);
bool isWsAuthParamsError(const bj::object* reply);

// A 200 answer whose body is an object with retCode 0 (number or text).
bool isOkResponse(int status, const bj::value* body);
// retCode as an integer; none when absent or not a number.
std::optional<qint64> retCode(const bj::object& reply);

// Lenient number readers: numbers as they are, number texts parsed, anything else 0.
double num(const bj::value* v);
qint64 integer(const bj::value* v);
// A finite number or number text; none otherwise.
std::optional<double> finite(const bj::value* v);
using exchange::decodeWsPayload;
using exchange::field;
using exchange::parse;
using exchange::scrub;
using exchange::text;

// Market data -----------------------------------------------------------------------------------

// "spot", "linear" or "inverse".
QString resolveKlineCategory(const QString& contractType, const QString& symbol, const QString& marketMode);
// Bybit's code of a chart interval ("1h" -> "60", "1d" -> "D", "1M" -> "M"); none for any other.
std::optional<QString> resolveInterval(const QString& interval);
// One row [start, open, high, low, close, volume, turnover]; none when it is not one.
std::optional<qix::KLineEntity> mapKlineRow(const bj::value& row);
double resolveTickerPercent(const bj::object& raw);
QString resolveTickerMode(const QString& category, const QString& symbol);
// The unified ticker row; none for a blank symbol.
std::optional<Json> normalizeTicker(const bj::object& raw, const QString& category);
// {"method","params","id"} -> {"op","args","req_id"}; anything else unchanged.
Json normalizeWsPayload(const Json& message);
// Runs of at most `size` topics, in order.
QList<QStringList> topicBatches(const QStringList& topics, int size);

// Symbols of the symbol catalogue rows of ByBit of one type ("SPOT", "FUTURES"); first seen, no repeats.
QStringList catalogueSymbols(const std::vector<Json>& rows, const QString& type);

// Account -----------------------------------------------------------------------------------------

// The permission result of a /v5/user/query-api reply that succeeded.
Json permissionResult(const bj::object& reply);

// Balance rows {"asset","amount"} of a /v5/account/wallet-balance reply that succeeded; a single
// USDT 0 row when no coin holds more than 0.
QList<Json> walletBalanceRows(const bj::object& reply);
// Balance rows of a private-socket frame; none when it is not a wallet message.
std::optional<QList<Json>> parseWalletFrame(const bj::value& payload);

} // namespace morvi::bybit
