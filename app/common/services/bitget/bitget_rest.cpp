/*
 * Turns request data and exchange replies into each other's forms: it builds and signs paths,
 * headers and socket messages, and reduces JSON replies to candles, ticker rows, balance rows and
 * error texts. Outgoing trade messages pass through one shared envelope builder, and incoming
 * values are read either strictly, where unreadable input is reported as missing, or leniently,
 * where it becomes 0. Candle intervals taken from shorter candles need three steps in order: pick
 * the source interval, scale the request limit by its factor, then merge the rows into UTC
 * buckets. The one piece of changeable state is the channel code, which is read when a trade
 * message is built; the rest works on its arguments and constant tables.
 */
#include "common/services/bitget/bitget_rest.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <QDateTime>
#include <QTimeZone>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include "common/i18n/translation.h"
#include "common/services/exchange_kit/candle_rows.h"
#include "common/services/exchange_kit/interval_table.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/exchange_kit/request_signing.h"
#include "common/services/exchange_signing.h"
#include "common/services/exchange_reply.h"
#include "common/utils/general_utils.h"

namespace morvi::bitget {

namespace {

using exchange_kit::jsonText;

#ifndef MORVI_BITGET_CHANNEL_API_CODE
#define MORVI_BITGET_CHANNEL_API_CODE ""
#endif

// Holds the process-wide code as a function-local static, filled from the macro on first use. It
// returns a reference so that setChannelApiCode can overwrite the same string channelApiCode
// reads.
QString& brokerCode()
{
    static QString code = QStringLiteral(MORVI_BITGET_CHANNEL_API_CODE);
    return code;
}

// The value of the first key that is present and not null.
const bj::value* firstPresent(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    // A key holding null is passed over like a missing one, so {"msg": null, "message": "x"}
    // yields "x". The order of the list is the order of preference.
    for (auto k : keys)
        if (const auto* v = o.if_contains(k); v && !v->is_null())
            return v;
    return nullptr;
}

// Lenient: a number, or a text read as one ("1,000", "12.5%", "12.5 USDT"); 0 otherwise.
double lenient(const bj::value* v)
{
    if (!v || v->is_null())
        return 0;
    if (v->is_number()) {
        const auto d = exchange::parseDouble(v);
        return d && std::isfinite(*d) ? *d : 0.0;
    }
    if (!v->is_string())
        return 0;
    QString t = text(v).trimmed();
    if (t.isEmpty())
        return 0;
    // Commas count as thousands separators and the percent sign goes without scaling: "1,000"
    // becomes 1000 and "12.5%" becomes 12.5, not 0.125.
    t.remove(u',');
    t.remove(u'%');
    bool ok = false;
    if (const double d = t.toDouble(&ok); ok)
        return std::isfinite(d) ? d : 0.0;
    // The first number written in the text.
    static const QRegularExpression number(QStringLiteral(R"([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)"));
    // Reached when the whole text is no number: "12.5 USDT" fails above and gives 12.5 here, while
    // a text without digits gives 0.
    const QRegularExpressionMatch m = number.match(t);
    if (!m.hasMatch())
        return 0;
    const double d = m.captured(0).toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0.0;
}

using exchange_kit::balanceRow;


} // namespace

QString channelApiCode()
{
    // Trimming happens on reading because the setter stores its argument as given; a code of
    // blanks therefore counts as empty for callers that test isEmpty.
    return brokerCode().trimmed();
}

void setChannelApiCode(const QString& code)
{
    brokerCode() = code;
}

QString buildRequestPath(const QString& path, const QueryParams& query)
{
    // The signature covers this path with its query, so the string that is signed must also be the
    // one that is requested. A missing leading slash is added here, and an empty query leaves no
    // trailing "?".
    const QString p = path.startsWith(u'/') ? path : u'/' + path;
    const QString q = buildSortedQueryString(query);
    return q.isEmpty() ? p : p + u'?' + q;
}

// An incomplete type is enough here, since it serves only as the template argument that selects
// the signing instantiation shared by both functions below.
struct BitgetSigning;

// The caller owns out and must provide all 44 characters: a SHA-256 digest has 32 bytes, and
// Base64 turns each started group of 3 into 4 characters, so 11 groups give 44. That leaves no
// room for a terminating zero.
void signRequestUtf8(const QByteArray& timestamp, const char* method, const QByteArray& requestPath,
                     const QByteArray& body, const QByteArray& secret, char out[44])
{
    exchange_kit::signTimestampedRequest<BitgetSigning>(timestamp, method, requestPath, body, secret, out);
}

// The arguments come in another order than in signRequestUtf8: body first and timestamp last. All
// are QString, so swapped arguments would still compile and only yield a different signature.
QString signRequest(const QString& body, const QString& method, const QString& requestPath, const QString& secret,
                    const QString& timestamp)
{
    return exchange_kit::signTimestampedRequest<BitgetSigning>(body, method, requestPath, secret, timestamp);
}

QList<QPair<QString, QString>> signedHeaders(const QString& apiKey, const QString& passphrase,
                                             const QString& signature, const QString& timestamp,
                                             const QString& channelCode)
{
    QList<QPair<QString, QString>> h{{QStringLiteral("ACCESS-KEY"), apiKey},
                                     {QStringLiteral("ACCESS-SIGN"), signature},
                                     {QStringLiteral("ACCESS-TIMESTAMP"), timestamp},
                                     {QStringLiteral("ACCESS-PASSPHRASE"), passphrase},
                                     {QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                                     {QStringLiteral("locale"), QStringLiteral("en-US")}};
    // The code comes from the parameter, not from channelApiCode, so the caller decides whether a
    // request carries it.
    if (!channelCode.trimmed().isEmpty())
        h.append({QStringLiteral("X-CHANNEL-API-CODE"), channelCode.trimmed()});
    return h;
}

bool isOkResponse(const bj::object& reply)
{
    if (text(reply, "code").trimmed() == QLatin1String("00000"))
        return true;
    const bj::value* m = firstPresent(reply, {"msg", "message"});
    return text(m).toLower() == QLatin1String("success");
}

QString resolveApiError(const bj::object& reply)
{
    const bj::value* c = field(reply, "code");
    const bj::value* m = firstPresent(reply, {"msg", "message"});
    // Either a code or a message is enough for the detailed text; the generic one is used only
    // when both are missing or null.
    if ((!c || c->is_null()) && !m)
        return lookUpText(QStringLiteral("bitget_api_request_failed"));
    const QString code = text(c);
    const QString msg = text(m);
    return lookUpTextWithParams(QStringLiteral("bitget_error_with_code_message"),
                                {{QStringLiteral("code"), code}, {QStringLiteral("message"), msg}})
        .trimmed();
}

bool isTimestampErrorText(const QString& t)
{
    const QString l = t.toLower();
    // Looks for the code anywhere in the text, because the text may be a longer error line with
    // the code embedded in it. Lower case matters only for the phrase.
    return l.contains(QLatin1String(kTimestampExpiredCode)) || l.contains(QLatin1String("timestamp expired"));
}

bool isTimestampError(const bj::value& reply)
{
    if (const auto* o = reply.if_object()) {
        // Three places are tried in turn: the top-level code or status, the code inside an "error"
        // object, and last the wording of the message. {"error": {"code": "40008"}} is thus
        // recognised without any message.
        const bj::value* c = firstPresent(*o, {"code", "status"});
        if (text(c) == QLatin1String(kTimestampExpiredCode))
            return true;
        const bj::value* err = field(*o, "error");
        if (err && err->is_object() && text(err->get_object(), "code") == QLatin1String(kTimestampExpiredCode))
            return true;
        const bj::value* m = firstPresent(*o, {"msg", "message"});
        // The nested message is read only when the top level has neither "msg" nor "message"; a
        // top-level message takes precedence.
        if (!m && err && err->is_object())
            m = firstPresent(err->get_object(), {"msg", "message"});
        return text(m).toLower().contains(QLatin1String("timestamp expired"));
    }
    if (reply.is_string())
        return isTimestampErrorText(text(&reply));
    return false;
}

std::optional<qint64> extractServerTime(const bj::value& reply)
{
    const auto* o = reply.if_object();
    if (!o)
        return std::nullopt;
    if (const auto* d = field(*o, "data"); d && d->is_object()) {
        const bj::value* t = firstPresent(d->get_object(), {"serverTime", "server_time"});
        if (const auto n = exchange::toInt(t); n && *n > 0)
            return n;
    }
    // Also reached when "data" exists but holds no time above 0, so {"data": {}, "requestTime":
    // 1714550400000} still gives 1714550400000.
    const bj::value* t = firstPresent(*o, {"serverTime", "server_time", "requestTime"});
    if (const auto n = exchange::toInt(t); n && *n > 0)
        return n;
    return std::nullopt;
}

QString normalizeBaseUrl(const QString& base)
{
    const QString trimmed = base.trimmed();
    const QUrl url(trimmed.isEmpty() ? QString::fromLatin1(kDefaultRestBase) : trimmed);
    // A bare host name without a scheme parses as a path with an empty host, so it ends up at the
    // default base as well.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return QString::fromLatin1(kDefaultRestBase);
    // Rebuilding from scheme, host and port drops any path, query or user part, which leaves a
    // base without a trailing slash for request paths that begin with one.
    QString out = url.scheme() + QStringLiteral("://") + url.host();
    // port() is -1 when the text names none, so a default port is not written out.
    if (url.port() >= 0)
        out += u':' + QString::number(url.port());
    return out;
}

std::optional<double> finite(const bj::value* v)
{
    return exchange::finiteNumber(v);
}

double num(const bj::value* v)
{
    return lenient(v);
}

// Tries the readings of a text in a fixed order: date, whole number, then decimal. Missing or
// unreadable input gives 0, which callers cannot tell from a real 0.
qint64 integer(const bj::value* v)
{
    if (!v || v->is_null())
        return 0;
    if (!v->is_string())
        return exchange::toInt(v).value_or(0);
    const QString t = text(v).trimmed();
    if (t.isEmpty())
        return 0;
    // A date text ("2024-05-01 08:30:00", "2024-05-01T08:30:00Z", "20240501"); local time unless it names a zone.
    QString iso = t;
    // Only the copy is changed, and only at its first blank; the numeric readings below still work
    // on the untouched text.
    if (!iso.contains(u'T'))
        if (const qsizetype blank = iso.indexOf(u' '); blank >= 0)
            iso[blank] = u'T';
    QDateTime at = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // Eight characters are tried as a date before they are tried as a number: "20240501" becomes
    // local midnight of that day, while "12345678" has no month 56 and falls through to the number
    // 12345678.
    if (!at.isValid() && iso.size() == 8)
        at = QDateTime(QDate::fromString(iso, QStringLiteral("yyyyMMdd")), QTime(0, 0));
    if (at.isValid())
        return at.toMSecsSinceEpoch();
    bool ok = false;
    // Whole numbers are parsed as integers first, since a double cannot hold each integer above
    // 2^53 exactly.
    if (const qint64 n = t.toLongLong(&ok); ok)
        return n;
    const double d = t.toDouble(&ok);
    // Covers texts such as "1.7e12" or "1714550400000.0". The upper bound keeps the cast within
    // qint64, whose largest value is about 9.22e18; converting a larger double would be undefined
    // behaviour.
    return ok && std::isfinite(d) && d > 0 && d < 9.2e18 ? qint64(d) : 0;
}

// Market data -----------------------------------------------------------------------------------

std::optional<QString> resolveGranularity(const QString& interval)
{
    return exchange_kit::bitgetIntervals().codeOf(interval);
}

// The four intervals named here are answered before the table lookup, so they are built from
// shorter candles whatever the table says. Each factor must match the bucket that
// aggregationBucket computes for the same interval.
std::optional<CandleSource> resolveCandleSource(const QString& interval)
{
    if (interval == QLatin1String("2h"))
        return CandleSource{QStringLiteral("1H"), 2};
    if (interval == QLatin1String("3d"))
        return CandleSource{QStringLiteral("1D"), 3};
    if (interval == QLatin1String("1w"))
        return CandleSource{QStringLiteral("1D"), 7};
    // 31 is the length of the longest month, so the request covers a full month in each case;
    // shorter months simply use fewer daily candles.
    if (interval == QLatin1String("1M"))
        return CandleSource{QStringLiteral("1D"), 31};
    const auto g = resolveGranularity(interval);
    if (!g)
        return std::nullopt;
    return CandleSource{*g, 1};
}

qint64 aggregationBucket(qint64 t, const QString& interval)
{
    auto floorTo = [t](qint64 step) {
        qint64 r = t % step;
        // The % operator keeps the sign of t, so times before 1970 need this step. For t = -1 and
        // a step of 7200000 the remainder becomes 7199999 and the bucket starts at -7200000, not
        // at 0.
        if (r < 0)
            r += step;
        return t - r;
    };
    if (interval == QLatin1String("2h"))
        return floorTo(7'200'000);
    if (interval == QLatin1String("3d"))
        return floorTo(259'200'000);
    if (interval == QLatin1String("1w") || interval == QLatin1String("1M")) {
        // Weeks and months cannot use floorTo: months differ in length, and the epoch fell on a
        // Thursday, so a plain seven-day floor would start weeks there. dayOfWeek runs from 1 for
        // Monday to 7 for Sunday, so a Wednesday moves back 1 - 3 = -2 days to its Monday.
        const QDate d = QDateTime::fromMSecsSinceEpoch(t, QTimeZone::utc()).date();
        const QDate start = interval == QLatin1String("1w") ? d.addDays(1 - d.dayOfWeek()) : QDate(d.year(), d.month(), 1);
        return QDateTime(start, QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    }
    // Any other interval makes each start time its own bucket, so aggregation then merges only
    // candles with equal timestamps.
    return t;
}

// Accepts candles in any order. A bucket is emitted even if some of its source candles are absent,
// so the first and last results may cover only part of their period.
QList<qix::KLineEntity> aggregateCandles(const QList<qix::KLineEntity>& candles, const QString& interval)
{
    std::vector<qint64> order;
    std::map<qint64, QList<qix::KLineEntity>> groups;
    for (const auto& c : candles) {
        const qint64 b = aggregationBucket(c.timestamp, interval);
        auto [it, added] = groups.try_emplace(b);
        if (added)
            order.push_back(b);
        it->second.append(c);
    }
    QList<qix::KLineEntity> out;
    for (qint64 b : order) {
        QList<qix::KLineEntity> g = groups[b];
        // Open and close are taken from the ends of the group, so it must be in time order first;
        // with rows delivered newest first they would otherwise be swapped.
        std::stable_sort(g.begin(), g.end(), [](const auto& x, const auto& y) { return x.timestamp < y.timestamp; });
        // The first candle supplies the open and every field not set below.
        qix::KLineEntity m = g.front();
        m.timestamp = b;
        m.close = g.back().close;
        // The copy already carries the first candle's volume and the loop visits that candle
        // again. Without the reset, volumes 10 and 5 would add up to 25 instead of 15.
        m.volume = 0;
        for (const auto& c : g) {
            if (c.high > m.high)
                m.high = c.high;
            if (c.low < m.low)
                m.low = c.low;
            m.volume += c.volume;
        }
        out.append(m);
    }
    // Buckets were collected in the order the input first touched them, which need not be the
    // order of time.
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.timestamp < y.timestamp; });
    return out;
}

int candleRequestLimit(int limit, int factor)
{
    // The product is computed in 64 bits so that a large limit cannot overflow before it is
    // clamped. A limit of 0 with factor 7 gives 200 * 7 = 1400, cut to 1000.
    const qint64 l = limit < 1 ? 200 : limit;
    return int(std::clamp<qint64>(l * std::max(1, factor), 1, 1000));
}

std::optional<qix::KLineEntity> mapCandleRow(const bj::value& row)
{
    return exchange_kit::candleOfArrayRow(row, exchange_kit::positiveTime<integer>);
}

QString resolveProductType(const QString& contractType, const QString& symbol)
{
    const QString c = contractType.trimmed().toUpper();
    if (!c.isEmpty()) {
        if (c == QLatin1String("USDT"))
            return QStringLiteral("USDT-FUTURES");
        if (c == QLatin1String("USDC"))
            return QStringLiteral("USDC-FUTURES");
        if (c == QLatin1String("COIN"))
            return QStringLiteral("COIN-FUTURES");
        // Any other contract type passes through in upper case, so a full name such as
        // "usdt-futures" is accepted too. The symbol is consulted only when the type is blank.
        return c;
    }
    const QString s = symbol.toUpper();
    if (s.endsWith(QLatin1String("USDC")))
        return QStringLiteral("USDC-FUTURES");
    if (s.endsWith(QLatin1String("USDT")))
        return QStringLiteral("USDT-FUTURES");
    return QStringLiteral("COIN-FUTURES");
}

// The list is built once and lives until the program ends, so callers may keep the reference.
const QStringList& futuresProductTypes()
{
    static const QStringList types{QStringLiteral("USDT-FUTURES"), QStringLiteral("USDC-FUTURES"),
                                   QStringLiteral("COIN-FUTURES")};
    return types;
}

QString resolveTickerMode(const QString& rawSymbol, const QString& productType)
{
    const QString p = productType.trimmed().toUpper();
    if (p.contains(QLatin1String("USDT")))
        return QStringLiteral("USDT");
    if (p.contains(QLatin1String("USDC")))
        return QStringLiteral("USDC");
    // "COIN-FUTURES" names neither currency, so the symbol's ending still decides for it; COIN is
    // what remains when that matches neither.
    const QString s = rawSymbol.toUpper();
    if (s.endsWith(QLatin1String("USDT")))
        return QStringLiteral("USDT");
    if (s.endsWith(QLatin1String("USDC")))
        return QStringLiteral("USDC");
    return QStringLiteral("COIN");
}

namespace {

// A ticker's number: a number, or a text that reads as one whole; anything else 0.
double tickerNumber(const bj::value* v)
{
    return finite(v).value_or(0.0);
}

} // namespace

// The first non-zero change field wins. A 0 is treated like a missing field and leads on to the
// next key and finally to the calculation from prices.
double resolveTickerPercent(const bj::object& raw)
{
    for (const char* k : {"change24h", "price24hPcnt", "chgUTC", "changeUtc24h", "priceChangePercent"}) {
        const double v = tickerNumber(field(raw, k));
        // A size of at most 1 is taken as a fraction and scaled: 0.025 becomes 2.5, while 3.2 is
        // kept as a percentage.
        if (v != 0)
            return std::abs(v) <= 1 ? v * 100 : v;
    }
    const double open = tickerNumber(firstPresent(raw, {"openPrice24h", "open24h", "open"}));
    const double last = tickerNumber(firstPresent(raw, {"lastPrice", "lastPr", "last", "close"}));
    // With an open of 200 and a last price of 210 this gives 10 / 200 * 100 = 5. An open of 0 or
    // less gives 0, which avoids the division.
    return open > 0 ? (last - open) / open * 100 : 0;
}

std::optional<Json> normalizeTicker(const bj::object& raw, bool isFutures, const QString& productType)
{
    // Both spellings are needed: the normalized pair goes into the row, while resolveTickerMode
    // checks the ending of the raw name.
    const QString rawSymbol = text(firstPresent(raw, {"symbol", "instId"})).trimmed().toUpper();
    const QString symbol = GeneralUtils::normalizeSymbolPair(rawSymbol);
    if (symbol.isEmpty())
        return std::nullopt;
    return exchange_kit::tickerJson(
        {.symbol = symbol,
         .mode = isFutures ? resolveTickerMode(rawSymbol, productType) : QString(),
         .priceChangePercent = resolveTickerPercent(raw),
         .highPrice = tickerNumber(firstPresent(raw, {"highPrice24h", "high24h", "high"})),
         .lowPrice = tickerNumber(firstPresent(raw, {"lowPrice24h", "low24h", "low"})),
         .volume = tickerNumber(firstPresent(raw, {"volume24h", "baseVolume", "volume", "vol24h"})),
         .quoteVolume =
             tickerNumber(firstPresent(raw, {"quoteVolume", "usdtVolume", "turnover24h", "turnover", "volCcy24h"})),
         .lastPrice = tickerNumber(firstPresent(raw, {"lastPrice", "lastPr", "last", "close"}))});
}

Json normalizeWsPayload(const Json& message)
{
    return exchange_kit::opMessageOf(message, false);
}

QList<QList<Json>> chunks(const QList<Json>& items, int size)
{
    return exchange_kit::runsOf(items, size);
}

QString shardKey(const QString& baseKey, int index)
{
    // The first shard keeps the plain key, so a set that fits in one shard uses the same key as an
    // undivided one.
    return index == 0 ? baseKey : baseKey + u'_' + QString::number(index);
}

// Account -----------------------------------------------------------------------------------------

QList<Json> balanceReplyRows(const bj::object& reply)
{
    QList<Json> rows;
    const auto* d = field(reply, "data");
    // Without an object in "data" an empty one stands in, so the lookups below find nothing and
    // the result is a single USDT row of 0. The list is therefore never empty, and a failed reply
    // would look like an empty account; callers check success first.
    const bj::object data = d && d->is_object() ? d->get_object() : bj::object();
    if (const auto* assets = field(data, "assets"); assets && assets->is_array()) {
        for (const bj::value& e : assets->get_array()) {
            const auto* a = e.if_object();
            if (!a)
                continue;
            const QString asset = text(*a, "coin").trimmed().toUpper();
            if (asset.isEmpty())
                continue;
            // An amount that does not read as a number is skipped: the old balance stays.
            const bj::value* amount = firstPresent(*a, {"equity", "balance"});
            const auto value = finite(amount);
            if (!value)
                continue;
            rows.append(balanceRow(asset, *value));
        }
    }
    // No asset rows: the account's USDT equity, 0 when it gives none.
    if (rows.isEmpty())
        rows.append(balanceRow(QStringLiteral("USDT"), finite(field(data, "usdtEquity")).value_or(0)));
    return rows;
}

// Handles two shapes of item: one whose "coin" is an array with an entry per asset, and a flat one
// that describes a single asset. One frame may mix both.
std::optional<QList<Json>> parseBalanceFrame(const bj::value& payload)
{
    const auto* o = payload.if_object();
    if (!o)
        return std::nullopt;
    const auto* arg = field(*o, "arg");
    if (!arg || !arg->is_object())
        return std::nullopt;
    const bj::value* ch = firstPresent(arg->get_object(), {"topic", "channel"});
    if (!ch || !ch->is_string() || ch->get_string() != "account")
        return std::nullopt;
    const auto* data = field(*o, "data");
    if (!data || !data->is_array() || data->get_array().empty())
        return std::nullopt;
    QList<Json> rows;
    for (const bj::value& e : data->get_array()) {
        const auto* item = e.if_object();
        if (!item)
            continue;
        // "coin" has two meanings: an array holds the entries, while a text is the asset name of a
        // flat item and is read further down.
        const auto* coins = field(*item, "coin");
        if (coins && coins->is_array()) {
            for (const bj::value& c : coins->get_array()) {
                const auto* entry = c.if_object();
                if (!entry)
                    continue;
                const QString asset = text(*entry, "coin").trimmed().toUpper();
                if (asset.isEmpty())
                    continue;
                const bj::value* amount = firstPresent(*entry, {"equity", "balance"});
                // A missing amount and an unreadable one differ here: without "equity" and
                // "balance" the asset is reported as 0, whereas an unreadable value drops the row.
                if (amount && !finite(amount))
                    continue;  // unparsable: keep the old balance
                rows.append(balanceRow(asset, amount ? *finite(amount) : 0.0));
            }
            continue;
        }
        QString asset = text(*item, "marginCoin").toUpper();
        if (asset.isEmpty())
            asset = text(*item, "coin").toUpper();
        bool hasField = false;
        // Tests for the presence of a field, not its value, because 0 is a valid balance. An item
        // with none of these keys says nothing about the balance and must not produce a row of 0.
        for (const char* k : {"equity", "accountEquity", "usdtEquity", "available", "frozen", "locked", "balance"})
            hasField = hasField || item->contains(k);
        if (asset.isEmpty() || !hasField)
            continue;
        double amount = 0;
        // The first positive source wins. With "equity" at "0", "available" at "5", "frozen" at
        // "2" and "locked" at "1", the amount is 5 + 2 + 1 = 8. Only the last source, "balance",
        // is taken whatever its sign.
        if (const double v = lenient(field(*item, "equity")); v > 0)
            amount = v;
        else if (const double v = lenient(field(*item, "accountEquity")); v > 0)
            amount = v;
        else if (const double v = lenient(field(*item, "usdtEquity")); v > 0)
            amount = v;
        else if (const double v = lenient(field(*item, "available")) + lenient(field(*item, "frozen"))
                                  + lenient(field(*item, "locked"));
                 v > 0)
            amount = v;
        else
            amount = lenient(field(*item, "balance"));
        rows.append(balanceRow(asset, amount));
    }
    if (rows.isEmpty())
        return std::nullopt;
    return rows;
}

Json resolveUtaPermissionInfo(const bj::object& data, const QString& tradingRequiredText)
{
    static const QRegularExpression split(QStringLiteral("[,;\\s]+"));
    static const QRegularExpression drop(QStringLiteral("[^a-z0-9]"));
    // Removes case and punctuation so that spellings compare equal: "UTA_Trade" and "uta-trade"
    // both become "utatrade".
    auto normal = [](QString t) { return t.trimmed().toLower().remove(drop); };
    QSet<QString> perms;
    if (const auto* p = field(data, "permissions")) {
        QStringList raw;
        if (p->is_array()) {
            for (const bj::value& e : p->get_array())
                raw << text(&e);
        } else if (p->is_string()) {
            raw = text(p).split(split, Qt::SkipEmptyParts);
        }
        for (const QString& r : raw)
            if (const QString n = normal(r); !n.isEmpty())
                perms.insert(n);
    }
    const QString permType = normal(text(data, "permType"));
    // A read-only key type overrules a listed trade permission. The withdrawal flag below depends
    // on the permission list alone.
    const bool trading = permType != QLatin1String("read") && permType != QLatin1String("readonly")
        && perms.contains(QStringLiteral("utatrade"));
    bj::object out;
    // 0 stands for a key that may trade, with an empty message; 1 comes with the text supplied by
    // the caller.
    out["status"] = trading ? 0 : 1;
    out["message"] = jsonText(trading ? QString() : tradingRequiredText);
    out["enableSpotAndMarginTrading"] = trading;
    out["enableFutures"] = trading;
    out["enableWithdrawals"] = perms.contains(QStringLiteral("withdraw"));
    return Json(std::move(out));
}

Json buildWsLoginMessage(const QString& apiKey, const QString& passphrase, const QString& secret,
                         const QString& timestampMs)
{
    bj::object arg;
    arg["apiKey"] = jsonText(apiKey);
    arg["passphrase"] = jsonText(passphrase);
    arg["timestamp"] = jsonText(timestampMs);
    // The signed timestamp has to be the same text as the one in the message, since the receiver
    // recomputes the signature from it. The login has no body, hence the empty first argument.
    arg["sign"] = jsonText(signRequest(QString(), QStringLiteral("GET"), QString::fromLatin1(kWsLoginPath), secret,
                                       timestampMs));
    bj::object msg;
    msg["op"] = "login";
    msg["args"] = bj::array{std::move(arg)};
    return Json(std::move(msg));
}

bool isWsLoginEvent(const bj::value& frame)
{
    const auto* o = frame.if_object();
    if (!o)
        return false;
    const bj::value* e = field(*o, "event");
    // "op" is read only when "event" is missing or null, so an event of another kind is not taken
    // for a login.
    if (!e || e->is_null())
        e = field(*o, "op");
    return text(e).toLower() == QLatin1String("login");
}

QString wsLoginCode(const bj::value& frame)
{
    const auto* o = frame.if_object();
    return o ? text(*o, "code") : QString();
}

// Looks at the code alone, so isWsLoginEvent has to establish first that the frame answers a
// login. A frame that is no object has an empty code and counts as no success.
bool isWsLoginSuccess(const bj::value& frame)
{
    const QString c = wsLoginCode(frame);
    return c == QLatin1String("0") || c == QLatin1String("00000");
}

QString wsLoginFailure(const bj::value& frame)
{
    QString reason;
    if (const auto* o = frame.if_object())
        if (const bj::value* m = firstPresent(*o, {"msg", "message"}))
            reason = text(m);
    if (reason.isEmpty())
        reason = QStringLiteral("Authentication failed");
    return QStringLiteral("Bitget private WS login failed: ") + wsLoginCode(frame) + u' ' + reason;
}

namespace {

// Without a symbol the key is left out entirely instead of being sent as null.
bj::object topic(const char* name, const char* symbol = nullptr)
{
    bj::object o;
    o["instType"] = "UTA";
    o["topic"] = name;
    if (symbol)
        o["symbol"] = symbol;
    return o;
}

} // namespace

Json buildPrivateSubscribe(bool isFutures)
{
    bj::array args;
    args.emplace_back(topic("account"));
    args.emplace_back(topic("order"));
    args.emplace_back(topic("fill"));
    args.emplace_back(topic("strategy-order", "default"));
    // Positions exist only for futures, so a spot session does not ask for that topic.
    if (isFutures)
        args.emplace_back(topic("position"));
    bj::object msg;
    msg["op"] = "subscribe";
    msg["args"] = std::move(args);
    return Json(std::move(msg));
}

// Subscribes to the one topic whose frames parseBalanceFrame accepts.
Json buildBalanceSubscribe()
{
    bj::object msg;
    msg["op"] = "subscribe";
    msg["args"] = bj::array{topic("account")};
    return Json(std::move(msg));
}

// Trade socket ------------------------------------------------------------------------------------

Json buildTradePayload(const JsonObject& args, const QString& category, bool withBrokerCode, const QString& requestId,
                       const QString& topicName)
{
    // Works on a copy, so the caller's arguments stay unchanged. The category moves from the
    // arguments to the top level of the message, in lower case.
    JsonObject a = args;
    eraseKey(a, "category");
    bj::object msg;
    msg["op"] = "trade";
    msg["id"] = jsonText(requestId);
    msg["category"] = jsonText(category.trimmed().toLower());
    msg["topic"] = jsonText(topicName);
    if (withBrokerCode && !channelApiCode().isEmpty())
        msg["apiCode"] = jsonText(channelApiCode());
    msg["args"] = bj::array{std::move(a)};
    return Json(std::move(msg));
}

Json buildPlaceOrderPayload(const JsonObject& body, const QString& category, const QString& requestId)
{
    JsonObject a = body;
    eraseKey(a, "category");
    eraseKey(a, "tpslMode");
    for (auto [from, to] : {std::pair{"takeProfit", "takeprofit"}, std::pair{"stopLoss", "stoploss"}}) {
        if (const auto* v = a.if_contains(from)) {
            // The value must be copied before the erase: v points into the object, and removing
            // the key ends the life of what it points to.
            const bj::value kept = *v;
            eraseKey(a, from);
            a[to] = kept;
        }
    }
    if (const auto* r = a.if_contains("reduceOnly")) {
        const QString t = text(r).trimmed();
        // Only "yes", in any letter case, gives "YES"; other non-blank texts give "NO", and a
        // blank one leaves the field as it came.
        if (!t.isEmpty())
            a["reduceOnly"] = t.toLower() == QLatin1String("yes") ? "YES" : "NO";
    }
    // Orders are sent with the channel code when one is set, whereas cancellations pass false and
    // never carry it.
    return buildTradePayload(a, category, true, requestId, QStringLiteral("place-order"));
}

Json buildCancelOrderPayload(const JsonObject& args, const QString& category, const QString& requestId)
{
    JsonObject a = args;
    eraseKey(a, "category");
    return buildTradePayload(a, category, false, requestId, QStringLiteral("cancel-order"));
}

// The result can be compared with the requestId that buildTradePayload wrote as "id", which is how
// a reply finds its request.
std::optional<QString> tradeResponseId(const bj::value& frame)
{
    const auto* o = frame.if_object();
    if (!o)
        return std::nullopt;
    const bj::value* id = firstPresent(*o, {"id", "reqId"});
    if (!id)
        return std::nullopt;
    return text(id);
}

bool isTradeSuccess(const bj::object& reply)
{
    const QString c = text(reply, "code").trimmed();
    if (c == QLatin1String("0") || c == QLatin1String("00000"))
        return true;
    // A code that is present settles the matter, so a "success" message cannot turn an error code
    // into a success.
    if (!c.isEmpty())
        return false;
    return text(firstPresent(reply, {"msg", "message"})).trimmed().toLower() == QLatin1String("success");
}

QString tradeErrorMessage(const bj::object& reply)
{
    const QString c = text(reply, "code").trimmed();
    QString t = text(firstPresent(reply, {"msg", "message"})).trimmed();
    // When the reply itself has no message, the reason may sit in the first entry of "data". Code
    // "1" with the entry {"sMsg": "rejected"} gives "Bitget error: 1 rejected".
    if (t.isEmpty()) {
        if (const auto* d = field(reply, "data"); d && d->is_array() && !d->get_array().empty()
            && d->get_array().front().is_object()) {
            const bj::object& first = d->get_array().front().get_object();
            t = text(firstPresent(first, {"sMsg", "msg"})).trimmed();
        }
    }
    QStringList parts;
    if (!c.isEmpty())
        parts << c;
    if (!t.isEmpty())
        parts << t;
    return (QStringLiteral("Bitget error: ") + parts.join(u' ')).trimmed();
}

bj::object normalizeTradeAck(const bj::object& reply)
{
    bj::object out = reply;
    // An object in "data" is kept as it is. A missing, null or array "data" is filled from the
    // first of "args" if that is an object, so later code can read one place for both reply forms.
    if (const auto* d = field(out, "data"); d && d->is_object())
        return out;
    if (const auto* a = field(out, "args"); a && a->is_array() && !a->get_array().empty()
        && a->get_array().front().is_object())
        out["data"] = a->get_array().front().get_object();
    return out;
}

// Numbers ---------------------------------------------------------------------------------------

namespace {

int decimalsOf(double step)
{
    return decimalsFromStep(step).value_or(0);
}

// Whether a count of steps is a whole number but for the noise of binary arithmetic: a few units in the
// last place, never a real fraction of a step (a cut must not round up).
bool onGrid(double n)
{
    // The fixed term covers small counts; the second grows with n as the spacing of doubles does.
    // Near 1e9 neighbouring doubles lie about 1.2e-7 apart, more than 1e-9, and there the slack is
    // about 1e-5.
    return std::abs(n - std::round(n)) <= 1e-9 + std::abs(n) * 1e-14;
}

} // namespace

std::optional<int> decimalsFromStep(double step)
{
    if (!std::isfinite(step) || !(step > 0))
        return std::nullopt;
    QString t = QString::number(step, 'f', 16);
    // The fixed format always writes a decimal point here, so the loop stops at it and zeros of
    // the whole part survive: 10 shrinks to "10." and then to "10", which has 0 decimals.
    while (t.endsWith(u'0'))
        t.chop(1);
    if (t.endsWith(u'.'))
        t.chop(1);
    const qsizetype dot = t.indexOf(u'.');
    return dot < 0 ? 0 : int(t.size() - dot - 1);
}

// Rounds toward minus infinity, unlike truncateToScale: -0.25 on a step of 0.1 gives -0.3. A step
// that is not positive, or a value that is not finite, returns the value unchanged.
double floorToStep(double value, double step)
{
    if (!(step > 0) || !std::isfinite(value))
        return value;
    const double n = value / step;
    // A value already on the grid stays there despite binary noise (0.3 / 0.1 = 2.9999999999999996).
    const double k = onGrid(n) ? std::round(n) : std::floor(n);
    const double scale = std::pow(10.0, decimalsOf(step));
    // Multiplying back brings noise in again: for 0.37 on 0.1, k is 3 and 3 * 0.1 is
    // 0.30000000000000004. Rounding at the step's one decimal turns that into 0.3.
    return std::round(k * step * scale) / scale;
}

double truncateToScale(double value, int scale)
{
    if (!std::isfinite(value) || scale < 0)
        return value;
    // More than 12 decimals are treated as 12, which limits the factor to 1e12. With scale 2,
    // 1.239 becomes 123.9, is cut to 123 and returns as 1.23.
    const double f = std::pow(10.0, std::min(scale, 12));
    const double n = value * f;
    const double k = onGrid(n) ? std::round(n) : std::trunc(n);
    return k / f;
}

QString plainDecimal(double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("0");
    // Counts the digits before the point so that whole and decimal digits together stay within the
    // roughly 15 a double holds reliably. 43250.1 has 5, which leaves 10 decimals and hides binary
    // noise. Values below 1 get 12 decimals, so anything that rounds to nothing there prints as
    // "0".
    const int whole = std::abs(value) >= 1 ? int(std::floor(std::log10(std::abs(value)))) + 1 : 0;
    QString t = QString::number(value, 'f', std::clamp(15 - whole, 0, 12));
    // The test for a point protects whole numbers: without it, a text printed with no decimals
    // would lose its own trailing zeros.
    while (t.contains(u'.') && (t.endsWith(u'0') || t.endsWith(u'.')))
        t.chop(1);
    // A tiny negative value such as -1e-13 prints as "-0.000000000000" and shrinks to "-0", so the
    // sign is dropped.
    return t == QLatin1String("-0") ? QStringLiteral("0") : t;
}

} // namespace morvi::bitget
