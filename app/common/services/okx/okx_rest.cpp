/*
 * Builds the messages OKX expects and reads the ones it sends, without any network call of its
 * own: timestamps, signatures, socket login and channel messages, instrument ids, tickers,
 * balances and login answers. A signed message needs one formatted time for both its signature and
 * its timestamp field, so callers format it first and pass it in. Incoming JSON goes through
 * lenient readers, where finite keeps a missing number apart from zero and num folds the two
 * together.
 */
#include "common/services/okx/okx_rest.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QDateTime>

#include "common/i18n/translation.h"
#include "common/services/exchange_kit/candle_rows.h"
#include "common/services/exchange_kit/interval_table.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/exchange_kit/request_signing.h"
#include "common/services/exchange_signing.h"
#include "common/services/exchange_reply.h"
#include "common/services/market_data/market_payloads.h"
#include "common/utils/general_utils.h"

namespace morvi::okx {

namespace {

using exchange_kit::jsonText;

// Untrimmed text of a string value; other scalars as exchange::text gives them.
QString rawText(const bj::value* v)
{
    if (v && v->is_string())
        return QString::fromUtf8(v->get_string().data(), qsizetype(v->get_string().size()));
    return text(v);
}

using exchange_kit::balanceRow;


// Writes value with leading zeros in exactly width characters, from the last digit backwards, then
// moves p past them: 7 in width 2 becomes "07". Higher digits that do not fit are dropped, so
// callers pass a width that holds the largest value.
void pad(char*& p, int value, int width)
{
    for (int i = width - 1; i >= 0; --i) {
        p[i] = char('0' + value % 10);
        value /= 10;
    }
    p += width;
}

} // namespace

QString formatTimestamp(qint64 epochMs)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(epochMs, Qt::UTC);
    const QDate d = t.date();
    const QTime h = t.time();
    char buf[32];
    char* p = buf;
    const QByteArray year = QByteArray::number(d.year());
    std::copy(year.begin(), year.end(), p);
    p += year.size();
    *p++ = '-';
    pad(p, d.month(), 2);
    *p++ = '-';
    pad(p, d.day(), 2);
    *p++ = 'T';
    pad(p, h.hour(), 2);
    *p++ = ':';
    pad(p, h.minute(), 2);
    *p++ = ':';
    pad(p, h.second(), 2);
    *p++ = '.';
    pad(p, h.msec(), 3);
    *p++ = 'Z';
    return QString::fromLatin1(buf, p - buf);
}

QString formatWsTimestamp(qint64 epochMs)
{
    qint64 s = epochMs / 1000;
    // Integer division rounds toward zero, so times before 1970 are moved down to the whole second
    // they lie in: -1500 gives -1, the remainder is -500, and the result is -2. An exact -2000
    // stays at -2.
    if (epochMs < 0 && epochMs % 1000 != 0)
        --s;
    return QString::number(s);
}

struct OkxSigning;

// out must have room for 44 characters, which the compiler does not check because an array
// parameter is a pointer. 44 is the Base64 length of a 32-byte digest: eleven groups of three
// bytes, the last one padded, at four characters each. A reader has to pass the length along and
// not look for a terminating zero.
void signRequestUtf8(const QByteArray& timestamp, const char* method, const QByteArray& requestPath,
                     const QByteArray& body, const QByteArray& secret, char out[44])
{
    exchange_kit::signTimestampedRequest<OkxSigning>(timestamp, method, requestPath, body, secret, out);
}

QString signRequest(const QString& body, const QString& method, const QString& requestPath, const QString& secret,
                    const QString& timestamp)
{
    return exchange_kit::signTimestampedRequest<OkxSigning>(body, method, requestPath, secret, timestamp);
}

Json buildWsLoginMessage(const QString& apiKey, const QString& passphrase, const QString& secret,
                         const QString& wsTimestamp)
{
    bj::object arg;
    arg["apiKey"] = jsonText(apiKey);
    arg["passphrase"] = jsonText(passphrase);
    arg["timestamp"] = jsonText(wsTimestamp);
    // The signature covers the same wsTimestamp that went into the message above, with an empty
    // body; a second reading of the clock here could give a text that no longer matches what was
    // signed.
    arg["sign"] = jsonText(signRequest({}, QStringLiteral("GET"), QString::fromLatin1(kWsLoginPath), secret, wsTimestamp));
    bj::object msg;
    msg["op"] = "login";
    bj::array args;
    args.emplace_back(std::move(arg));
    msg["args"] = std::move(args);
    return Json(std::move(msg));
}

// A null "msg" counts as absent, so a null "msg" beside a "message" of "x" gives "x". An empty
// "msg" is returned as it is, so a caller that wants something to show has to test for an empty
// result.
QString resolveApiError(const bj::object& reply)
{
    if (const auto* v = field(reply, "msg"); v && !v->is_null())
        return rawText(v);
    if (const auto* v = field(reply, "message"); v && !v->is_null())
        return rawText(v);
    return QStringLiteral("OKX API error");
}

bool isPermissionDenied(const QString& error)
{
    if (error.isEmpty())
        return false;
    const QString t = error.toLower();
    for (const char* w : {"permission", "not authorized", "api key", "apikey", "signature"})
        if (t.contains(QLatin1String(w)))
            return true;
    return false;
}

QString code(const bj::object& reply)
{
    return text(field(reply, "code"));
}

bool isOkResponse(int status, const bj::value* body)
{
    return status == 200 && body && body->is_object() && code(body->get_object()) == QLatin1String("0");
}

std::optional<double> finite(const bj::value* v)
{
    return exchange::finiteNumber(v);
}

double num(const bj::value* v)
{
    return finite(v).value_or(0.0);
}

qint64 integer(const bj::value* v)
{
    return exchange_kit::wholeNumber(v);
}

// Market data -----------------------------------------------------------------------------------

QString resolveMarketInstId(const QString& symbol, const QString&, const QString& marketMode)
{
    const QString s = symbol.trimmed().toUpper();
    if (s.isEmpty())
        return {};
    const bool spot = marketMode == QLatin1String("Spot");
    // A dashed symbol is taken as an instrument id already: "btc-usdt" becomes "BTC-USDT-SWAP" for
    // futures, and an id that ends in "-SWAP" is returned unchanged, so feeding a futures result
    // back in does not add a second suffix.
    if (s.contains(u'-')) {
        if (spot || s.endsWith(QLatin1String("-SWAP")))
            return s;
        return s + QStringLiteral("-SWAP");
    }
    // The first matching suffix wins, so FDUSD has to come before USD: "BTCFDUSD" splits into
    // "BTC-FDUSD", while the other order would give "BTCFD-USD". The size test keeps a symbol that
    // is only a quote, such as "USDT", from getting an empty base.
    for (const char* quote : {"USDT", "USDC", "FDUSD", "USD", "BTC", "ETH", "BNB"}) {
        const QLatin1String q(quote);
        if (s.endsWith(q) && s.size() > q.size()) {
            const QString id = s.left(s.size() - q.size()) + u'-' + q;
            return spot ? id : id + QStringLiteral("-SWAP");
        }
    }
    return s;
}

std::optional<QString> resolveBar(const QString& interval)
{
    return exchange_kit::okxIntervals().codeOf(interval);
}

std::optional<qix::KLineEntity> mapCandleRow(const bj::value& row)
{
    return exchange_kit::candleOfArrayRow(row, exchange_kit::positiveTime<integer>);
}

QString resolveTickerMode(const QString& instId)
{
    const QString id = instId.toUpper();
    // The dash on both sides makes the match exact: "-USD-" does not occur in "BTC-USDT-SWAP", and
    // a two-part spot id such as "BTC-USDT" matches none and gives an empty mode.
    if (id.contains(QLatin1String("-USDT-")))
        return QStringLiteral("USDT");
    if (id.contains(QLatin1String("-USDC-")))
        return QStringLiteral("USDC");
    if (id.contains(QLatin1String("-USD-")))
        return QStringLiteral("COIN");
    return {};
}

std::optional<Json> normalizeTicker(const bj::object& raw, const QString& instType)
{
    const QString instId = text(raw, "instId").toUpper();
    if (instId.isEmpty())
        return std::nullopt;
    const QString symbol = GeneralUtils::normalizeSymbolPair(instId);
    if (symbol.isEmpty())
        return std::nullopt;
    const double last = num(field(raw, "last"));
    const double open = num(field(raw, "open24h"));
    // With last 110 and open 100 this gives 10. A missing or zero open price gives 0 and avoids
    // the division.
    const double pct = open > 0 ? (last - open) / open * 100 : 0;
    const bool swap = instType != QLatin1String("SPOT");
    const auto* quote = field(raw, "volCcyQuote24h");
    const NormalizedMarketVolume vol = MarketVolumeNormalizer::okx(
        swap, last, finite(field(raw, "vol24h")), finite(field(raw, "volCcy24h")),
        quote ? finite(quote) : std::nullopt);
    return exchange_kit::tickerJson({.symbol = symbol,
                                     .mode = instType == QLatin1String("SWAP") ? resolveTickerMode(instId) : QString(),
                                     .priceChangePercent = pct,
                                     .highPrice = num(field(raw, "high24h")),
                                     .lowPrice = num(field(raw, "low24h")),
                                     .volume = vol.volume,
                                     .quoteVolume = vol.quoteVolume,
                                     .lastPrice = last});
}

Json channelMessage(bool subscribe, const QString& channel, const QString& instId)
{
    bj::object arg;
    arg["channel"] = jsonText(channel);
    arg["instId"] = jsonText(instId);
    bj::object msg;
    msg["op"] = subscribe ? "subscribe" : "unsubscribe";
    bj::array args;
    args.emplace_back(std::move(arg));
    msg["args"] = std::move(args);
    return Json(std::move(msg));
}

QList<QStringList> batches(const QStringList& items, int size)
{
    return exchange_kit::runsOf(items, size);
}

QStringList catalogueInstIds(const std::vector<Json>& rows, const QString& type, const QString& marketMode)
{
    QStringList out;
    for (const Json& row : rows) {
        if (JsonRead::str(row, "platform").trimmed() != QLatin1String(kPlatform))
            continue;
        // Only the row's type is uppercased, so the caller has to pass type in capitals or nothing
        // matches.
        if (JsonRead::str(row, "type").trimmed().toUpper() != type)
            continue;
        const QString id = resolveMarketInstId(JsonRead::str(row, "symbol"), JsonRead::str(row, "mode"), marketMode);
        if (!id.isEmpty() && !out.contains(id))
            out << id;
    }
    return out;
}

// Account -----------------------------------------------------------------------------------------

QList<Json> balanceRows(const bj::array& details)
{
    QList<Json> rows;
    for (const bj::value& e : details) {
        const auto* o = e.if_object();
        if (!o)
            continue;
        const QString asset = rawText(field(*o, "ccy")).toUpper();
        if (asset.isEmpty())
            continue;
        double amount = 0;
        // The first field that holds a finite number wins, even when it is 0: eq "0" with cashBal
        // "5" gives 0, and cashBal is used only when eq is missing or not a number. With none of
        // the four the row is still added, with amount 0.
        for (const char* key : {"eq", "cashBal", "availBal", "availEq"}) {
            if (const auto a = finite(field(*o, key))) {
                amount = *a;
                break;
            }
        }
        rows.append(balanceRow(asset, amount));
    }
    return rows;
}

std::optional<QList<Json>> balanceReplyRows(const bj::object& reply)
{
    const auto* data = field(reply, "data");
    // Only the first element of data is read. None tells the caller that the reply has no usable
    // list, whereas an empty details list gives an empty result that is valid.
    if (!data || !data->is_array() || data->get_array().empty() || !data->get_array().front().is_object())
        return std::nullopt;
    const auto* details = field(data->get_array().front().get_object(), "details");
    if (!details || !details->is_array())
        return std::nullopt;
    return balanceRows(details->get_array());
}

std::optional<QList<Json>> parseBalanceFrame(const bj::value& payload)
{
    const auto* msg = payload.if_object();
    if (!msg)
        return std::nullopt;
    QString channel;
    if (const auto* arg = field(*msg, "arg"); arg && arg->is_object())
        channel = text(arg->get_object(), "channel");
    if (channel != QLatin1String("account") && channel != QLatin1String("balance_and_position"))
        return std::nullopt;
    const auto* data = field(*msg, "data");
    if (!data || !data->is_array() || data->get_array().empty() || !data->get_array().front().is_object())
        return std::nullopt;
    const bj::object& first = data->get_array().front().get_object();
    if (const auto* d = field(first, "details"); d && d->is_array())
        return balanceRows(d->get_array());
    if (const auto* d = field(first, "balData"); d && d->is_array())
        return balanceRows(d->get_array());
    return std::nullopt;
}

// An "error" event counts as a login answer as well, so a refusal ends the wait of whoever
// listens; isWsLoginSuccess then tells the two apart.
bool isWsLoginEvent(const bj::value& frame)
{
    const auto* o = frame.if_object();
    if (!o)
        return false;
    const QString event = text(*o, "event").toLower();
    return event == QLatin1String("login") || event == QLatin1String("error")
        || text(*o, "op").toLower() == QLatin1String("login");
}

bool isWsLoginSuccess(const bj::value& frame)
{
    const auto* o = frame.if_object();
    if (!o || text(*o, "event").toLower() != QLatin1String("login"))
        return false;
    const QString c = text(*o, "code");
    return c.isEmpty() || c == QLatin1String("0");
}

bool isTradeWsLoginSuccess(const bj::value& frame)
{
    const auto* o = frame.if_object();
    if (!o)
        return false;
    if (text(*o, "event").toLower() == QLatin1String("error"))
        return text(*o, "code") == QLatin1String("60031");
    // Unlike isWsLoginSuccess, a missing code fails here. The code is accepted as the string "0"
    // or as a number equal to 0.
    const auto* c = field(*o, "code");
    if (!c)
        return false;
    if (c->is_string())
        return c->get_string() == "0";
    if (c->is_int64() || c->is_uint64() || c->is_double())
        return c->to_number<double>() == 0;
    return false;
}

QString resolveWsEventMessage(const bj::value& frame)
{
    if (const auto* o = frame.if_object()) {
        const bj::value* m = field(*o, "msg");
        if (!m || m->is_null())
            m = field(*o, "message");
        // An empty message falls through to the code, and the fixed text at the end is used only
        // when both are empty.
        if (const QString t = text(m); !t.isEmpty())
            return t;
        if (const QString c = text(*o, "code"); !c.isEmpty())
            return lookUpTextWithParams(QStringLiteral("okx_ws_login_failed_with_code"), {{QStringLiteral("code"), c}});
    }
    return lookUpText(QStringLiteral("okx_ws_login_failed"));
}

} // namespace morvi::okx
