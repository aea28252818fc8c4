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
#include "common/services/exchange_reply.h"
#include "global/json.h"

namespace morvi::okx {

namespace bj = boost::json;

// Query parameters; QMap keeps them sorted by UTF-16 code unit ("Z" before "a").
using QueryParams = QMap<QString, QString>;

inline constexpr const char* kPlatform = "OKX";
inline constexpr const char* kRestBaseKey = "spot_http";
inline constexpr const char* kWsLoginPath = "/users/self/verify";
inline constexpr const char* kPrivateWsUrl = "wss://ws.okx.com:8443/ws/v5/private";
inline constexpr const char* kBusinessWsUrl = "wss://ws.okx.com:8443/ws/v5/business";
inline constexpr int kTickerBatch = 20;
inline constexpr qint64 kTickerBatchGapMs = 100;
inline constexpr qint64 kWsLoginWaitMs = 8000;

// REST timestamp: UTC "YYYY-MM-DDThh:mm:ss.sssZ".
QString formatTimestamp(qint64 epochMs);
// Socket login timestamp: whole epoch seconds.
QString formatWsTimestamp(qint64 epochMs);

// Sorted "key=value" pairs joined by "&", percent-encoded outside the unreserved set.
using morvi::buildSortedQueryString;

// Base64 of HMAC-SHA256 over timestamp + METHOD + request path (with "?query" for GET) + body.
QString signRequest(const QString& body, const QString& method, const QString& requestPath, const QString& secret,
                    const QString& timestamp);
// The same on UTF-8 bytes, writing 44 Base64 characters into out; the hot path of every signed call.
void signRequestUtf8(const QByteArray& timestamp, const char* method, const QByteArray& requestPath,
                     const QByteArray& body, const QByteArray& secret, char out[44]);
// The login message of a private, business or trade socket, signed over ts + "GET/users/self/verify".
Json buildWsLoginMessage(const QString& apiKey, const QString& passphrase, const QString& secret,
                         const QString& wsTimestamp);

// "msg" (also when empty), else "message", else the generic failure text.
QString resolveApiError(const bj::object& reply);
// An error text that reads as a missing permission.
bool isPermissionDenied(const QString& error);
// "code" as text, empty when absent.
QString code(const bj::object& reply);
// A 200 answer whose body is an object with "code" "0".
bool isOkResponse(int status, const bj::value* body);

// Lenient readers.
std::optional<double> finite(const bj::value* v);
double num(const bj::value* v);
qint64 integer(const bj::value* v);
using exchange::decodeWsPayload;
using exchange::field;
using exchange::parse;
using exchange::scrub;
using exchange::text;

// Market data -----------------------------------------------------------------------------------

// "BTC-USDT" (spot) or "BTC-USDT-SWAP"; empty for a blank symbol; unchanged when no quote matches.
QString resolveMarketInstId(const QString& symbol, const QString& contractType, const QString& marketMode);
// OKX's bar of a chart interval ("1h" -> "1H"); none for any other interval (an "8h" is never fetched as 15m).
std::optional<QString> resolveBar(const QString& interval);
// One row [ts, o, h, l, c, vol, ...]; none when it is not one (a price that is not a number included).
std::optional<qix::KLineEntity> mapCandleRow(const bj::value& row);
QString resolveTickerMode(const QString& instId);
// The unified ticker row; none for a blank instId.
std::optional<Json> normalizeTicker(const bj::object& raw, const QString& instType);
// {"op", "args": [{"channel", "instId"}]}.
Json channelMessage(bool subscribe, const QString& channel, const QString& instId);
// Runs of at most `size` items, in order.
QList<QStringList> batches(const QStringList& items, int size);
// Instrument ids of the catalogue rows of OKX of one type ("SPOT", "FUTURES"); first seen, no repeats.
QStringList catalogueInstIds(const std::vector<Json>& rows, const QString& type, const QString& marketMode);

// Account -----------------------------------------------------------------------------------------

// {"asset","amount"} rows of a "details" or "balData" list.
QList<Json> balanceRows(const bj::array& details);
// Rows of a /api/v5/account/balance reply that succeeded; none when it has no details list.
std::optional<QList<Json>> balanceReplyRows(const bj::object& reply);
// Rows of an "account" or "balance_and_position" frame; none for any other frame.
std::optional<QList<Json>> parseBalanceFrame(const bj::value& payload);

// Socket login answers.
bool isWsLoginEvent(const bj::value& frame);
bool isWsLoginSuccess(const bj::value& frame);
// A swap trade socket's test: an "error" event counts only as 60031 (already logged in); else code 0.
bool isTradeWsLoginSuccess(const bj::value& frame);
QString resolveWsEventMessage(const bj::value& frame);

} // namespace morvi::okx
