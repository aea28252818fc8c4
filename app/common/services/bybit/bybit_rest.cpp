/*
 * Builds the texts and signatures of Bybit v5 requests and turns its JSON replies into the
 * application's neutral rows. No state is kept between calls beyond thread-local scratch objects
 * for signing. A request passes through sortedQueryText and one of the signing functions; its
 * reply is judged by retCode and isOkResponse and then read by a mapper such as normalizeTicker or
 * walletBalanceRows, while parseWalletFrame does the same for private-socket frames. The number
 * and list readers are lenient: a missing or mistyped field gives none, zero or an empty list.
 */
#include "common/services/bybit/bybit_rest.h"

#include <algorithm>
#include <cmath>


#include "common/i18n/translation.h"
#include "common/services/exchange_kit/candle_rows.h"
#include "common/services/exchange_kit/interval_table.h"
#include "common/services/exchange_kit/market_rest.h"
#include "common/services/exchange_reply.h"
#include "common/services/exchange_signing.h"
#include "common/services/market_data/market_payloads.h"

namespace morvi::bybit {

namespace {

// Copies the bytes, so the result outlives the JSON value. The length is passed explicitly, so an
// embedded NUL does not cut the text short.
QByteArray utf8(const bj::string& s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// The pointer reaches into the object and is valid only while that object lives. A key that is
// present with a JSON null is passed over, which lets a later alias supply the value.
const bj::value* firstNonNull(const bj::object& o, std::initializer_list<std::string_view> keys)
{
    for (auto k : keys)
        if (const auto* v = field(o, k); v && !v->is_null())
            return v;
    return nullptr;
}

// First non-null of "ret_msg", "retMsg", "msg" as text.
QString authMessage(const bj::object& reply)
{
    const bj::value* v = firstNonNull(reply, {"ret_msg", "retMsg", "msg"});
    return v ? text(v) : QString();
}

// Takes a 0 of any JSON number kind or the exact text "0". An absent value is not zero, so a reply
// without a code does not pass as accepted.
bool isZero(const bj::value* v)
{
    if (!v)
        return false;
    if (v->is_int64())
        return v->get_int64() == 0;
    if (v->is_uint64())
        return v->get_uint64() == 0;
    if (v->is_double())
        return v->get_double() == 0.0;
    if (v->is_string())
        return v->get_string() == "0";
    return false;
}

using exchange_kit::balanceRow;

} // namespace

QString sortedQueryText(const QueryParams& query)
{
    static const char hex[] = "0123456789ABCDEF";
    auto append = [](QByteArray& out, const QByteArray& utf8) {
        for (const char c : utf8) {
            const auto u = static_cast<unsigned char>(c);
            // UTF-8 bytes of 0x80 and above are escaped one by one, and a space becomes "%20". The
            // percent sign is not in the list, so a cursor that already holds "%3D" goes out as it
            // is and does not become "%253D".
            if (u <= 0x20 || u >= 0x7F || c == '&' || c == '=' || c == '#' || c == '+' || c == '?') {
                out += '%';
                out += hex[u >> 4];
                out += hex[u & 15];
            } else {
                out += c;
            }
        }
    };
    QByteArray out;
    // The callers sign this text and also put it into the URL, so the order and the escaping
    // chosen here must be the only ones applied to a query.
    for (auto it = query.cbegin(); it != query.cend(); ++it) {
        if (!out.isEmpty())
            out += '&';
        append(out, it.key().toUtf8());
        out += '=';
        append(out, it.value().toUtf8());
    }
    return QString::fromLatin1(out);
}

void signRequestUtf8(const QByteArray& apiKey, const QByteArray& payload, const QByteArray& apiSecret,
                     const QByteArray& timestamp, char out[64])
{
    // The buffer and the HMAC object live per thread, which saves an allocation on each call. The
    // buffer still holds the previous call's text, so it has to be cleared before the parts are
    // appended.
    thread_local QByteArray text;
    text.clear();
    text.reserve(timestamp.size() + apiKey.size() + 4 + payload.size());
    // The parts follow one another without separators, in the order Bybit expects. The 4 is the
    // length of kRecvWindow, "5000"; a window of another length needs this number and the one in
    // the reserve changed with it.
    text.append(timestamp).append(apiKey).append(kRecvWindow, 4).append(payload);
    thread_local HmacSha256 hmac;
    hmac.signHex(apiSecret, text, out);
}

QString signRequest(const QString& apiKey, const QString& payload, const QString& apiSecret, const QString& timestamp)
{
    char hex[64];
    signRequestUtf8(apiKey.toUtf8(), payload.toUtf8(), apiSecret.toUtf8(), timestamp.toUtf8(), hex);
    // The 64 hex digits fill the array and leave no room for a terminator, so the length must be
    // given.
    return QString::fromLatin1(hex, 64);
}

QString signWsAuth(const QString& expiry, const QString& apiSecret)
{
    char hex[64];
    thread_local HmacSha256 hmac;
    // The expiry is signed as the very text that goes into the login arguments; another rendering
    // of the same number would not match the signature.
    hmac.signHex(apiSecret.toUtf8(), QByteArrayLiteral("GET/realtime") + expiry.toUtf8(), hex);
    return QString::fromLatin1(hex, 64);
}

QString exchangeMessage(const bj::object& reply)
{
    for (const char* k : {"retMsg", "ret_msg", "msg"})
        if (const auto* v = reply.if_contains(k); v && !v->is_null())
            return JsonRead::asStr(*v).trimmed();
    return {};
}

QString resolveApiError(const bj::object& reply)
{
    // A retMsg that is present but empty still wins. Only an absent or null one lets "msg" be
    // tried, and the generic text is used when both are missing.
    if (const auto* v = field(reply, "retMsg"); v && !v->is_null())
        return v->is_string() ? QString::fromUtf8(utf8(v->get_string())) : text(v);
    if (const auto* v = field(reply, "msg"); v && !v->is_null())
        return v->is_string() ? QString::fromUtf8(utf8(v->get_string())) : text(v);
    return lookUpText(QStringLiteral("bybit_api_error"));
}

bool hasAnyPermission(const QStringList& granted, const QStringList& wanted)
{
    // One overlap is enough; an empty list on either side gives false.
    return std::any_of(granted.begin(), granted.end(), [&](const QString& g) { return wanted.contains(g); });
}

QStringList asStringList(const bj::value* v)
{
    QStringList out;
    if (!v || !v->is_array())
        return out;
    // Elements that are not strings are dropped, so the result can be shorter than the array.
    for (const bj::value& e : v->get_array())
        if (e.is_string())
            out << QString::fromUtf8(utf8(e.get_string()));
    return out;
}

bool isWsAuthSuccess(const bj::object* reply)
{
    if (!reply)
        return false;
    // Three things count as accepted: success set to true, a zero code under either spelling, or a
    // message that the socket is logged in already. A success of false does not end the test; the
    // code and the message are still looked at.
    if (const auto* s = field(*reply, "success"); s && s->is_bool() && s->get_bool())
        return true;
    if (isZero(field(*reply, "retCode")) || isZero(field(*reply, "ret_code")))
        return true;
    return authMessage(*reply).toLower().contains(QLatin1String("repeat auth"));
}

bool isWsAuthParamsError(const bj::object* reply)
{
    return reply && authMessage(*reply).toLower().contains(QLatin1String("params"));
}

std::optional<qint64> retCode(const bj::object& reply)
{
    const auto* v = field(reply, "retCode");
    if (!v)
        return std::nullopt;
    if (v->is_int64())
        return v->get_int64();
    if (v->is_uint64())
        return qint64(v->get_uint64());
    if (v->is_string()) {
        bool ok = false;
        const qint64 n = text(v).toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    // A code of any other kind, such as a floating-point number or a boolean, is treated as no
    // code.
    return std::nullopt;
}

bool isOkResponse(int status, const bj::value* body)
{
    // An empty optional never equals 0, so a body without a readable retCode is not a success.
    return status == 200 && body && body->is_object() && retCode(body->get_object()) == 0;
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
    return exchange_kit::wholeNumber(v, true);
}

// Market data -----------------------------------------------------------------------------------

QString resolveKlineCategory(const QString& contractType, const QString& symbol, const QString& marketMode)
{
    // The order of the tests decides. Spot mode beats the contract type, and a type with COIN in
    // it beats the symbol. With an empty type "BTCUSD" gives inverse, while "BTCUSDT" does not end
    // in USD and gives linear; a USDC type skips the suffix test.
    if (marketMode == QLatin1String("Spot"))
        return QStringLiteral("spot");
    const QString type = contractType.trimmed().toUpper();
    if (type.contains(QLatin1String("COIN")))
        return QStringLiteral("inverse");
    if (type.contains(QLatin1String("USDT")))
        return QStringLiteral("linear");
    if (!type.contains(QLatin1String("USDC")) && symbol.trimmed().toUpper().endsWith(QLatin1String("USD")))
        return QStringLiteral("inverse");
    return QStringLiteral("linear");
}

std::optional<QString> resolveInterval(const QString& interval)
{
    return exchange_kit::bybitIntervals().codeOf(interval);
}

std::optional<qix::KLineEntity> mapKlineRow(const bj::value& row)
{
    return exchange_kit::candleOfArrayRow(row, exchange_kit::positiveTime<integer>);
}

double resolveTickerPercent(const bj::object& raw)
{
    // The field is a fraction: 0.0251 gives 2.51. When it is absent or 0 the change is worked out
    // from the prices, so 105 against 100 gives 5, and a previous price of 0 or less gives 0
    // without dividing.
    const double pct = num(field(raw, "price24hPcnt"));
    if (pct != 0)
        return pct * 100;
    const double prev = num(field(raw, "prevPrice24h"));
    if (prev > 0)
        return (num(field(raw, "lastPrice")) - prev) / prev * 100;
    return 0;
}

QString resolveTickerMode(const QString& category, const QString& symbol)
{
    if (category == QLatin1String("spot"))
        return {};
    // The symbol's ending is tested before the category, so an inverse symbol ending in USDT or
    // USDC is named after that coin and COIN is left for the other inverse ones. A linear symbol
    // with another ending has an empty mode.
    const QString s = symbol.toUpper();
    if (s.endsWith(QLatin1String("USDT")))
        return QStringLiteral("USDT");
    if (s.endsWith(QLatin1String("USDC")))
        return QStringLiteral("USDC");
    if (category == QLatin1String("inverse"))
        return QStringLiteral("COIN");
    return {};
}

std::optional<Json> normalizeTicker(const bj::object& raw, const QString& category)
{
    const QString symbol = text(raw, "symbol").trimmed().toUpper();
    if (symbol.isEmpty())
        return std::nullopt;
    const bj::value* base = firstNonNull(raw, {"volume24h", "volume"});
    const bj::value* quote = firstNonNull(raw, {"turnover24h", "quoteVolume"});
    // The quote volume goes in before the base volume. Both are optional numbers, so exchanging
    // them would compile without complaint.
    const NormalizedMarketVolume vol =
        MarketVolumeNormalizer::bybit(category == QLatin1String("inverse"), finite(quote), finite(base));
    return exchange_kit::tickerJson({.symbol = symbol,
                                     .mode = resolveTickerMode(category, symbol),
                                     .priceChangePercent = resolveTickerPercent(raw),
                                     .highPrice = num(field(raw, "highPrice")),
                                     .lowPrice = num(field(raw, "lowPrice")),
                                     .volume = vol.volume,
                                     .quoteVolume = vol.quoteVolume,
                                     .lastPrice = num(field(raw, "lastPrice"))});
}

Json normalizeWsPayload(const Json& message)
{
    return exchange_kit::opMessageOf(message, true);
}

QList<QStringList> topicBatches(const QStringList& topics, int size)
{
    return exchange_kit::runsOf(topics, size);
}

QStringList catalogueSymbols(const std::vector<Json>& rows, const QString& type)
{
    QStringList out;
    for (const Json& row : rows) {
        if (JsonRead::str(row, "platform").trimmed() != QLatin1String(kPlatform))
            continue;
        // Only the row's type is upper-cased, so the caller has to pass the wanted type in
        // capitals.
        if (JsonRead::str(row, "type").trimmed().toUpper() != type)
            continue;
        const QString symbol = JsonRead::str(row, "symbol").trimmed().toUpper();
        if (!symbol.isEmpty() && !out.contains(symbol))
            out << symbol;
    }
    return out;
}

// Account -----------------------------------------------------------------------------------------

Json permissionResult(const bj::object& reply)
{
    bj::object result;
    if (const auto* r = field(reply, "result"); r && r->is_object())
        result = r->get_object();
    bj::object permissions;
    if (const auto* p = field(result, "permissions"); p && p->is_object())
        permissions = p->get_object();
    // A missing result or permissions object was left empty above, so each right then reads as not
    // granted. A read-only key loses both trade rights, but its withdrawal flag is reported as it
    // stands.
    const bool readOnly = integer(field(result, "readOnly")) == 1;
    const QStringList spot = asStringList(field(permissions, "Spot"));
    const QStringList contract = asStringList(field(permissions, "ContractTrade"));
    const QStringList wallet = asStringList(field(permissions, "Wallet"));
    const bool spotTrade = !readOnly && hasAnyPermission(spot, {QStringLiteral("SpotTrade")});
    // Futures trading needs both rights, since placing orders without access to positions is not
    // enough here.
    const bool futures = !readOnly && contract.contains(QLatin1String("Order")) && contract.contains(QLatin1String("Position"));
    const bool withdraw = hasAnyPermission(wallet, {QStringLiteral("Withdraw")});
    bj::object out;
    // Status 0 needs spot and futures trading together. A key with only one of them gets 1 and an
    // empty message, and the flags below tell which one is missing.
    out["status"] = spotTrade && futures ? 0 : 1;
    out["message"] = "";
    out["enableSpotAndMarginTrading"] = spotTrade;
    out["enableFutures"] = futures;
    out["enableWithdrawals"] = withdraw;
    return Json(std::move(out));
}

QList<Json> walletBalanceRows(const bj::object& reply)
{
    QList<Json> rows;
    // Handed back for a malformed reply as well as for an empty wallet, so the rows alone do not
    // tell the two apart.
    const QList<Json> none{balanceRow(QStringLiteral("USDT"), 0.0)};
    const auto* result = field(reply, "result");
    if (!result || !result->is_object())
        return none;
    const auto* list = field(result->get_object(), "list");
    if (!list || !list->is_array() || list->get_array().empty() || !list->get_array().front().is_object())
        return none;
    // Only the first account of the list is read.
    const auto* coins = field(list->get_array().front().get_object(), "coin");
    if (!coins || !coins->is_array())
        return none;
    for (const bj::value& c : coins->get_array()) {
        const auto* o = c.if_object();
        if (!o)
            continue;
        const QString asset = text(*o, "coin").toUpper();
        if (asset.isEmpty())
            continue;
        // An equity that is a finite number is final, even when it is 0 or negative; walletBalance
        // is asked only when equity cannot be read.
        std::optional<double> amount = finite(field(*o, "equity"));
        if (!amount)
            amount = finite(field(*o, "walletBalance"));
        if (amount.value_or(0) > 0)
            rows.append(balanceRow(asset, *amount));
    }
    return rows.isEmpty() ? none : rows;
}

std::optional<QList<Json>> parseWalletFrame(const bj::value& payload)
{
    const auto* msg = payload.if_object();
    if (!msg)
        return std::nullopt;
    const QString topic = text(*msg, "topic");
    const QString op = text(*msg, "op");
    // A refused subscription carries no balances, even if it names the wallet topic.
    if (op == QLatin1String("subscribe")) {
        if (const auto* s = field(*msg, "success"); s && s->is_bool() && !s->get_bool())
            return std::nullopt;
    }
    bool wallet = topic.toLower().startsWith(QLatin1String("wallet"));
    // A subscription reply may lack the topic, so its args are searched instead, either as a
    // single text or as an array.
    if (!wallet && op == QLatin1String("subscribe")) {
        const auto* args = field(*msg, "args");
        wallet = (args && args->is_string() && text(args).trimmed() == QLatin1String("wallet"))
            || asStringList(args).contains(QLatin1String("wallet"));
    }
    if (!wallet)
        return std::nullopt;
    const auto* data = field(*msg, "data");
    if (!data)
        return std::nullopt;
    bj::array entries;
    if (data->is_array())
        entries = data->get_array();
    else if (data->is_object())
        entries.push_back(*data);
    QList<QPair<QString, double>> amounts;
    double largestTotal = 0;
    auto coinList = [](const bj::value* v) {
        bj::array out;
        if (v && v->is_array())
            out = v->get_array();
        else if (v && v->is_object())
            out.push_back(*v);
        return out;
    };
    for (const bj::value& e : entries) {
        const auto* acc = e.if_object();
        if (!acc)
            continue;
        double total = 0;
        if (auto t = finite(field(*acc, "totalEquity")))
            total = *t;
        else if (auto w = finite(field(*acc, "totalWalletBalance")))
            total = *w;
        largestTotal = std::max(largestTotal, total);
        const bj::value* coinField = firstNonNull(*acc, {"coin", "coins"});
        // An entry without a coin field of its own may hold the coins one level deeper, in the
        // first object of its list.
        if (!coinField) {
            if (const auto* l = field(*acc, "list"); l && l->is_array() && !l->get_array().empty()
                && l->get_array().front().is_object())
                coinField = firstNonNull(l->get_array().front().get_object(), {"coin", "coins"});
        }
        for (const bj::value& c : coinList(coinField)) {
            const auto* o = c.if_object();
            if (!o)
                continue;
            const QString asset = text(*o, "coin").toUpper();
            if (asset.isEmpty())
                continue;
            std::optional<double> amount;
            // The first key with a finite number wins, so an equity of 0 stays 0 and is not
            // replaced by a later key.
            for (auto key : {"equity", "walletBalance", "availableToWithdraw"})
                if (!amount)
                    amount = finite(field(*o, key));
            if (!amount)
                continue;
            // A negative amount is shown as 0. Zero rows are kept here, unlike in
            // walletBalanceRows, so a coin that has been emptied is still reported.
            const double value = std::max(0.0, *amount);
            // A coin named twice keeps its first place in the list and takes the last amount.
            auto it = std::find_if(amounts.begin(), amounts.end(), [&](const auto& p) { return p.first == asset; });
            if (it != amounts.end())
                it->second = value;
            else
                amounts.append({asset, value});
        }
    }
    // Totals are used only when no coin amount was found. Of several accounts the largest counts,
    // not the sum: 120 and 80 give one USDT row of 120.
    if (amounts.isEmpty() && largestTotal > 0)
        amounts.append({QStringLiteral("USDT"), largestTotal});
    QList<Json> rows;
    for (const auto& [asset, amount] : amounts)
        rows.append(balanceRow(asset, amount));
    // The list may be empty: that is a wallet message without amounts, which differs from none.
    return rows;
}

} // namespace morvi::bybit
