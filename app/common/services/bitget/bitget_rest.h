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

// Plain helpers of the Bitget service: signing, reply classification, market rows, balances and
// the messages of the private socket. Nothing here does I/O.
namespace morvi::bitget {

namespace bj = boost::json;

// Query parameters; QMap keeps them sorted by UTF-16 code unit ("Z" before "a").
using QueryParams = QMap<QString, QString>;

inline constexpr const char* kPlatform = "Bitget";
inline constexpr const char* kRestBaseKey = "spot_http";
inline constexpr const char* kDefaultRestBase = "https://api.bitget.com";
inline constexpr const char* kPrivateWsUrl = "wss://ws.bitget.com/v3/ws/private";
inline constexpr const char* kTimePath = "/api/v2/public/time";
inline constexpr const char* kWsLoginPath = "/user/verify";
inline constexpr const char* kTimestampExpiredCode = "40008";
inline constexpr qint64 kWsLoginWaitMs = 8000;
inline constexpr qint64 kBalanceRetryWaitMs = 1200;
inline constexpr int kTickerShardSize = 300;

// The broker channel code sent as X-CHANNEL-API-CODE and "apiCode"; blank sends none.
QString channelApiCode();
void setChannelApiCode(const QString& code);

// "/path" or "/path?sorted-query".
QString buildRequestPath(const QString& path, const QueryParams& query);
// Sorted "key=value" pairs joined by "&", percent-encoded outside the unreserved set.
using morvi::buildSortedQueryString;

// Base64 of HMAC-SHA256 over timestamp + METHOD + request path + body.
QString signRequest(const QString& body, const QString& method, const QString& requestPath, const QString& secret,
                    const QString& timestamp);
// The same on UTF-8 bytes, writing 44 Base64 characters into out.
void signRequestUtf8(const QByteArray& timestamp, const char* method, const QByteArray& requestPath,
                     const QByteArray& body, const QByteArray& secret, char out[44]);
// The signed headers in Bitget's order; X-CHANNEL-API-CODE only for a non-blank code.
QList<QPair<QString, QString>> signedHeaders(const QString& apiKey, const QString& passphrase,
                                             const QString& signature, const QString& timestamp,
                                             const QString& channelCode);

// "code" "00000", or no code and "msg" (else "message") "success" in any case.
bool isOkResponse(const bj::object& reply);
// The "bitget_error_with_code_message" text of <code> <msg>, trimmed; the generic text when both are missing.
QString resolveApiError(const bj::object& reply);
// A 40008 code or an expired-timestamp phrase, in a reply body or any text.
bool isTimestampError(const bj::value& reply);
bool isTimestampErrorText(const QString& text);
// "serverTime" (or "server_time") of "data", else of the body, else "requestTime"; none when not above 0.
std::optional<qint64> extractServerTime(const bj::value& reply);
// scheme://host[:port] of a base, the default base when it is blank or unusable.
QString normalizeBaseUrl(const QString& base);

// Lenient readers.
using exchange::decodeWsPayload;
using exchange::field;
using exchange::parse;
using exchange::scrub;
using exchange::text;
// A number, or a text that parses as one; none otherwise (also for NaN and infinities).
std::optional<double> finite(const bj::value* v);
double num(const bj::value* v);
qint64 integer(const bj::value* v);

// Market data -----------------------------------------------------------------------------------

// Bitget's interval of a chart interval ("1h" -> "1H"); none for any other interval.
std::optional<QString> resolveGranularity(const QString& interval);
// The interval asked of the candle endpoint and how many of its candles make one asked candle.
struct CandleSource
{
    QString interval;
    int factor = 1;
};
std::optional<CandleSource> resolveCandleSource(const QString& interval);
// Start of the bucket a candle of start t falls into.
qint64 aggregationBucket(qint64 t, const QString& interval);
// Candles merged per bucket, oldest first.
QList<qix::KLineEntity> aggregateCandles(const QList<qix::KLineEntity>& candles, const QString& interval);
// The number of source candles to ask for: limit (200 below 1) times the factor, in 1..1000.
int candleRequestLimit(int limit, int factor);
// One row [ts, o, h, l, c, vol, ...]; none when it is not one (a price that is not a number included).
std::optional<qix::KLineEntity> mapCandleRow(const bj::value& row);
// "USDT-FUTURES", "USDC-FUTURES" or "COIN-FUTURES" of a contract type, else of the symbol.
QString resolveProductType(const QString& contractType, const QString& symbol);
const QStringList& futuresProductTypes();
// "USDT", "USDC" or "COIN".
QString resolveTickerMode(const QString& rawSymbol, const QString& productType);
double resolveTickerPercent(const bj::object& raw);
// The unified ticker row; none for a blank symbol.
std::optional<Json> normalizeTicker(const bj::object& raw, bool isFutures, const QString& productType = {});
// {"op": "subscribe"/"unsubscribe", "args": params} of a {"method", "params", "id"} message; others unchanged.
Json normalizeWsPayload(const Json& message);
// Runs of at most `size` items, in order.
QList<QList<Json>> chunks(const QList<Json>& items, int size);
// "Bitget_market", "Bitget_market_1", ...
QString shardKey(const QString& baseKey, int index);

// Account -----------------------------------------------------------------------------------------

// Rows of a /api/v3/account/assets reply that succeeded (the "usdtEquity" row when none).
QList<Json> balanceReplyRows(const bj::object& reply);
// Rows of an "account" frame of the private socket; none for any other frame or no rows.
std::optional<QList<Json>> parseBalanceFrame(const bj::value& payload);
// Trading and withdrawal flags of the unified account information's "data".
Json resolveUtaPermissionInfo(const bj::object& data, const QString& tradingRequiredText);

// {"op":"login","args":[{apiKey, passphrase, timestamp, sign}]}, signed over ts + "GET" + "/user/verify".
Json buildWsLoginMessage(const QString& apiKey, const QString& passphrase, const QString& secret,
                         const QString& timestampMs);
bool isWsLoginEvent(const bj::value& frame);
QString wsLoginCode(const bj::value& frame);
bool isWsLoginSuccess(const bj::value& frame);
// "Bitget private WS login failed: <code> <reason>".
QString wsLoginFailure(const bj::value& frame);
// The subscription of a private session: account, order, fill, strategy-order and, on futures, position.
Json buildPrivateSubscribe(bool isFutures);
Json buildBalanceSubscribe();

// Trade socket ------------------------------------------------------------------------------------

// {"op":"trade","id","category" (lower case),"topic",["apiCode"],"args":[args without "category"]}.
Json buildTradePayload(const JsonObject& args, const QString& category, bool withBrokerCode, const QString& requestId,
                       const QString& topic);
// The place-order message of a REST body: takeProfit/stopLoss renamed, tpslMode dropped, reduceOnly YES/NO.
Json buildPlaceOrderPayload(const JsonObject& body, const QString& category, const QString& requestId);
Json buildCancelOrderPayload(const JsonObject& args, const QString& category, const QString& requestId);
// "id", else "reqId", as text.
std::optional<QString> tradeResponseId(const bj::value& frame);
// "0" or "00000", or no code and "msg" success.
bool isTradeSuccess(const bj::object& reply);
QString tradeErrorMessage(const bj::object& reply);
// The reply with "data" taken from the first of "args" when it has none.
bj::object normalizeTradeAck(const bj::object& reply);

// Numbers ---------------------------------------------------------------------------------------

// Decimals of a step written with 16 fixed decimals (0.001 -> 3, 10 -> 0); none for a step that is not positive.
std::optional<int> decimalsFromStep(double step);
// Floor on a decimal grid: 0.3 on a step of 0.1 stays 0.3.
double floorToStep(double value, double step);
// Truncates to a number of decimals.
double truncateToScale(double value, int scale);
// A plain decimal text, never an exponent ("0.00000015", "43250.1").
QString plainDecimal(double value);

} // namespace morvi::bitget
