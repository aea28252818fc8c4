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
#include "common/services/exchange_reply.h"
#include "global/json.h"

namespace morvi::htx {

namespace bj = boost::json;

// Request parameters; QMap keeps them sorted by UTF-16 code unit ("Z" before "a"), as HTX sorts.
using Params = QMap<QString, QString>;

inline constexpr const char* kPlatform = "HTX";
inline constexpr const char* kSpotRestKey = "spot_http";
inline constexpr const char* kSwapRestKey = "futures_usdt_http";
inline constexpr const char* kCoinRestKey = "futures_coin_http";
inline constexpr const char* kSpotUserWsUrl = "wss://api.huobi.pro/ws/v2";
inline constexpr const char* kSwapUserWsUrl = "wss://api.hbdm.com/linear-swap-notification";
inline constexpr const char* kSwapUserWsPath = "/linear-swap-notification";
inline constexpr const char* kSpotUserWsPath = "/ws/v2";
inline constexpr int kTopicBurst = 40;
inline constexpr qint64 kTopicBurstGapMs = 80;
inline constexpr qint64 kWsAuthWaitMs = 5000;
inline constexpr qsizetype kFrameCap = 16 * 1024 * 1024;

// UTC "YYYY-MM-DDThh:mm:ss", no fraction, no zone.
QString formatTimestampUtc(qint64 epochMs);

// One query component: A-Z a-z 0-9 - . _ ~ kept, a space as "+", every other byte "%XX" (upper case).
// Not the shared appendPercentEncoded, which writes a space as "%20": HTX signs the "+".
QByteArray encodeComponent(const QString& s);
// Sorted "key=value" pairs joined by "&", each side encoded as above.
QByteArray canonicalQuery(const Params& params);
// METHOD \n host \n path \n canonical query.
QByteArray textToSign(const char* method, const QString& host, const QString& path, const Params& params);
// Base64 (44 characters) of HMAC-SHA256 over textToSign, keyed with the secret.
QString buildSignature(const QString& host, const char* method, const Params& params, const QString& path,
                       const QString& secret);
// The same on ready bytes, writing 44 characters; the hot path of every signed call.
void signText(const QByteArray& text, const QByteArray& secret, char out[44]);

// The signed request's query as it is sent: the four authentication parameters merged in order with
// the caller's (a caller's key of an authentication name is dropped), encoded once, signed over
// METHOD \n host \n path \n that text, with "&Signature=" and the encoded signature appended.
// The hot path of every signed call. `signature` receives the 44 characters.
QByteArray signedQuery(const QString& apiKey, const QString& timestamp, const Params& extra, const char* method,
                       const QString& host, const QString& path, const QByteArray& secret, QString* signature = nullptr);

// The four signed parameters of REST and of the swap sockets (version 2).
Params authParams(const QString& apiKey, const QString& timestamp);
// The caller's parameters with the four added; a caller's key of the same name never replaces one.
Params signedParams(const QString& apiKey, const QString& timestamp, const Params& extra);
// Host name of a base URL (no scheme, port or path); empty when it has none.
QString hostOf(const QString& url);

// The spot private socket's auth request (version 2.1, signed over GET host /ws/v2).
Json spotWsAuthMessage(const QString& apiKey, const QString& secret, const QString& host, const QString& timestamp);
// The same signed over another path of the spot host (the trade socket's).
Json spotWsAuthMessage(const QString& apiKey, const QString& secret, const QString& host, const QString& path,
                       const QString& timestamp);
// The swap notification socket's auth request (version 2, signed over GET host path).
Json swapWsAuthMessage(const QString& apiKey, const QString& secret, const QString& host, const QString& path,
                       const QString& timestamp);

// The "platform_error_with_code_message" text from code/err_code/err-code and err-msg/err_msg/message/errMessage.
QString resolveApiError(const bj::object& reply);
// "status" "ok" (exact) or "code" the number 200.
bool isOkResponse(const bj::object& reply);
// An answer that names a refusal: "status" "error", or an error code ("err_code", "err-code", or a
// "code" other than 200). An answer without one gives no verdict.
bool namesRefusal(const bj::object& reply);
// The same of a socket answer, also read in its "data".
bool answerNamesRefusal(const bj::value& reply);

// Lenient readers.
double toDouble(const bj::value* v);
qint64 toInt(const bj::value* v);
using exchange::field;
using exchange::parse;
using exchange::scrub;
using exchange::text;
// The first of the keys present and not null; nullptr when none is.
const bj::value* firstPresent(const bj::object& o, std::initializer_list<const char*> keys);
// That value's text, trimmed ("" when none).
QString firstPresentText(const bj::object& o, std::initializer_list<const char*> keys);
// A socket frame: gzip bytes inflated (capped), else plain UTF-8, parsed; else the frame as a string.
bj::value decodeWsPayload(const QByteArray& data, bool isText);

// Market data -----------------------------------------------------------------------------------

// BTCUSDT -> BTC-USDT, BTCUSD -> BTC-USD (inverse only); a code with "-" stays.
QString resolveContractCode(const QString& symbol, bool linear);
bool isUsdtSymbol(const QString& symbol);
// The HTX period of a chart interval ("1h" -> "60min"); none for any other interval.
std::optional<QString> resolvePeriod(const QString& interval);
// Linear when the contract type names USDT/USDC, else by the symbol.
bool isLinearRequest(const QString& contractType, const QString& symbol);
// One candle row; none without a time. Ten-digit times are seconds.
std::optional<qix::KLineEntity> mapKlineRow(const bj::object& row);
QString resolveTickerMode(const QString& rawSymbol, bool linear);
std::optional<Json> normalizeTicker(const bj::object& raw, bool swap, bool linear);
// Socket symbol: BTC-USDT on swaps, btcusdt on spot.
QString resolveWsSymbol(const QString& symbol, bool swap);
// Only letters, digits, "-" and "_": what may go into a topic.
bool isValidTopicSymbol(const QString& s);

// Account -----------------------------------------------------------------------------------------

// The id of the account of type "spot"; none when there is none (another account's id never stands in).
std::optional<QString> spotAccountId(const bj::object& reply);
// The spot account of the account list for orders ("spot" in any case, blanks trimmed); a margin or
// other account never stands in, so orders never land in another account.
std::optional<QString> spotOrderAccountId(const bj::object& reply);
// Spot balance rows of /v1/account/accounts/<id>/balance, one per currency, its entries summed; none
// when the reply has no data.list.
std::optional<QList<Json>> spotBalanceRows(const bj::object& reply);
// Swap rows of swap_balance_valuation, summed per asset.
QList<Json> swapBalanceRows(const bj::object& reply);
// Balance rows of a private socket frame; none when it carries no balance.
std::optional<QList<Json>> parseBalanceFrame(const bj::value& payload);
std::optional<double> parseHtxNumber(const bj::value* v);
double resolveFuturesAmount(const bj::object& row);
QString resolveFuturesAsset(const bj::object& row);
QStringList extractPermissions(const bj::object& reply);

// The spot socket's auth/sub answer: none when the frame is not the answer looked for.
std::optional<bool> spotWsAnswer(const bj::value& frame, const char* action, const QString& channel);
// Channels of chart symbols: "orders#btcusdt" or "trade.clearing#btcusdt#1".
QString spotWsSymbolOf(const QString& chartSymbol);

} // namespace morvi::htx
