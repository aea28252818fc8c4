/*
 * Turns what a mounted blueprint needs into calls on the app's registered services: it resolves
 * the run context, gathers prices, candles, open interest and account state, and sends, cancels
 * and closes live orders. resolveContext builds the context that the snapshot builders and the
 * live operations take. A live operation first passes commonChecks, then calls OrderService and
 * folds the reply into one result type. Orders and closes that end without a verdict go into a
 * process-wide map, which holds back later ones of the same mount and symbol. Open interest is
 * cached process-wide too, while converted candles are kept per service object.
 */
#include "blueprint_app/services/runtime_gateway/blueprint_runtime_gateway_service.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include <QHash>
#include <QRegularExpression>

#include "blueprint_app/services/runtime_gateway/gateway_support.h"
#include "blueprint_core/market/open_interest_analyzer.h"
#include "common/models/trade_platform.h"
#include "common/services/account/api_account_service.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/http_service.h"
#include "common/services/market/stream_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/order_service.h"
#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"
#include "global/async_completer.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

using namespace gateway;

namespace {

// An open interest series kept between passes under a key of platform, contract mode, symbol and
// timeframe. series[i] belongs to time[i]. fetchOpenInterestPayload serves it without a request
// for 15 seconds and later uses it as the base that new points are merged into.
struct CachedOpenInterest
{
    std::vector<double> series;
    std::vector<qint64> time;
    QString sourceTimeframe;
    // Clock time read before the request was sent, not when its answer came, so the age includes
    // the duration of the request itself.
    qint64 fetchedAtMs = 0;
};

// A request for open interest that is still running. The pass that started it fills the data
// fields and then completes done; passes wanting the same key meanwhile wait on done and read the
// fields afterwards. It is held by shared_ptr because its map entry is removed before the waiters
// have read it.
struct InFlight
{
    std::shared_ptr<AsyncCompleter> done = std::make_shared<AsyncCompleter>();
    std::vector<double> series;
    std::vector<qint64> time;
    QString sourceTimeframe;
};

// Shared by every pass of the process.
QHash<QString, CachedOpenInterest>& openInterestCache()
{
    static QHash<QString, CachedOpenInterest> cache;
    return cache;
}

// Holds a key only while its request runs; fetchOpenInterestPayload removes it on success and on
// failure alike. An entry left behind would keep later passes on the result of the ended request
// instead of letting them ask anew.
QHash<QString, std::shared_ptr<InFlight>>& openInterestInflight()
{
    static QHash<QString, std::shared_ptr<InFlight>> inflight;
    return inflight;
}

// Picks the given text, then the configured default, then "15m", so callers never get an empty
// interval. Letter case is kept on purpose of meaning: intervalMs reads "1m" as a minute and "1M"
// as a month.
QString normalizeInterval(const QString& text)
{
    const QString t = text.trimmed();
    if (!t.isEmpty())
        return t;
    if (auto* config = tryFind<ConfigService>()) {
        const QString d = config->defaultInterval().value().trimmed();
        if (!d.isEmpty())
            return d;
    }
    return QStringLiteral("15m");
}

// The first present value as text; nullopt when none is present (null counts as absent).
std::optional<QString> firstPresent(std::initializer_list<const Json*> values)
{
    // Text that is blank still counts as present and ends the search. An accountKey of "" in the
    // metadata therefore hides one in the execution map, and the caller sees an empty string
    // rather than nullopt.
    for (const Json* v : values)
        if (v && !v->is_null())
            return textOf(*v).trimmed();
    return std::nullopt;
}

// Keeps the order of first appearance. The search is linear, which suits the handful of candle
// counts it is used for.
template <class T>
void pushUnique(std::vector<T>& list, const T& v)
{
    if (std::find(list.begin(), list.end(), v) == list.end())
        list.push_back(v);
}

// Duplicates are looked for after normalising, so two spellings that normalise to the same pair
// give one entry. Without this the snapshot builders would fetch the same symbol twice.
QStringList normalizedSymbols(const QStringList& symbols)
{
    QStringList out;
    for (const QString& s : symbols) {
        const QString n = BlueprintRuntimeGatewayService::normalizeSymbolPair(s);
        if (!n.isEmpty() && !out.contains(n))
            out << n;
    }
    return out;
}

} // namespace

// ---- pure rules ----

QString BlueprintRuntimeGatewayService::normalizeSymbolPair(const QString& symbol)
{
    // The shared helper does the general clean-up; a trailing SWAP that survives it is cut here.
    // "BTCUSDTSWAP" becomes "BTCUSDT", so a swap instrument and the plain pair compare as equal
    // throughout this service.
    QString s = GeneralUtils::normalizeSymbolPair(symbol);
    if (s.endsWith(QLatin1String("SWAP")))
        s.chop(4);
    return s;
}

// Reduces a mount id to its ASCII letters and digits in lower case and keeps the last eight.
// "Mount-12345-ABCDE" becomes "mount12345abcde" and then "345abcde". The result can be empty,
// which callers treat as having no key. Ids that share these last eight characters share a key.
QString BlueprintRuntimeGatewayService::mountKeyOf(const QString& mountId)
{
    QString key;
    for (const QChar c : mountId)
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            key.append(c.toLower());
    return key.size() > 8 ? key.right(8) : key;
}

// Writes the magnitude of the hash in base 36, padded on the left to at least four characters: 35
// gives "000z", 36 gives "0010", and -1 gives "0001".
QString BlueprintRuntimeGatewayService::intentTag(qint64 hash)
{
    // Negating the smallest qint64 directly would overflow. Adding one before the negation and one
    // after it, in unsigned arithmetic, gives the right magnitude for that value too.
    const quint64 a = hash < 0 ? quint64(-(hash + 1)) + 1 : quint64(hash);
    return QString::number(a, 36).rightJustified(4, u'0');
}

// Joins the prefix, mount key, intent tag and time into an id such as mrb_345abcde_000z_ followed
// by the time. The mount key lets orderBelongsToMount recognise the order later. The tag takes
// four to six characters and a present-day microsecond time ten, so the id has at most 30. A mount
// id without letters or digits yields an empty id, and callers then send and record none.
QString BlueprintRuntimeGatewayService::buildBlueprintClientOrderId(const QString& intentId, const QString& mountId)
{
    const QString key = mountKeyOf(mountId);
    if (key.isEmpty())
        return {};
    // A stable 32-bit hash of the id's text (FNV-1a over UTF-8), read as a signed integer.
    quint32 h = 2166136261u;
    for (const char b : intentId.toUtf8()) {
        h ^= quint8(b);
        h *= 16777619u;
    }
    // A clock value below zero is raised to zero first, since converting it to unsigned would turn
    // it into a huge number.
    const quint64 timeUs = quint64(std::max<qint64>(0, Clock::instance().epochUs()));
    return QStringLiteral("mrb_") + key + u'_' + intentTag(qint32(h)) + u'_' + QString::number(timeUs, 36);
}

// The beginnings by which an order is recognised as the mount's. buildBlueprintClientOrderId
// writes the first form; the second is accepted when reading. The closing underscore matters:
// without it the key "ab" would also match ids of a mount whose key is "abc".
QStringList BlueprintRuntimeGatewayService::clientOrderIdMountPrefixes(const QString& mountId)
{
    const QString key = mountKeyOf(mountId);
    if (key.isEmpty())
        return {};
    return {QStringLiteral("mrb_") + key + u'_', QStringLiteral("qv_") + key + u'_'};
}

// Decides ownership in two steps: a mount id written on the row or in its extra map is final, and
// only a row without one is judged by its client order id.
bool BlueprintRuntimeGatewayService::orderBelongsToMount(const QString& mountId, const JsonObject& row)
{
    const Json* extra = row.if_contains("extra");
    const JsonObject* ex = extra && extra->is_object() ? &extra->get_object() : nullptr;
    const QString owner = firstNonEmptyText({row.if_contains("mountId"), row.if_contains("blueprintMountId"),
                                             ex ? ex->if_contains("mountId") : nullptr,
                                             ex ? ex->if_contains("blueprintMountId") : nullptr});
    // A named owner ends the question either way. A row naming another mount is refused even if
    // its client order id carries this mount's key.
    if (!owner.isEmpty())
        return owner == mountId;
    // Exchanges name this field differently, so the first non-empty one is taken. It is
    // lower-cased because the prefixes are built in lower case.
    const QString cid = firstNonEmptyText({row.if_contains("clientOrderId"), row.if_contains("clOrdId"),
                                           row.if_contains("clientOid"), row.if_contains("orderLinkId"),
                                           row.if_contains("clientAlgoId"), row.if_contains("algoClOrdId")})
                            .toLower();
    for (const QString& p : clientOrderIdMountPrefixes(mountId))
        if (cid.startsWith(p))
            return true;
    return false;
}

namespace {

// One asset entry of a balance, reduced to the two things usdtBalanceOf checks.
struct AssetAmount
{
    QString asset;
    double amount = 0;
};

// Reads an asset name and an amount from whichever of the known field names the entry uses. The
// name is upper-cased so that "usdt" matches the comparison in usdtBalanceOf.
AssetAmount assetAmountOf(const JsonObject& o)
{
    AssetAmount a;
    a.asset = firstPresent({o.if_contains("asset"), o.if_contains("symbol"), o.if_contains("currency")})
                  .value_or(QString())
                  .toUpper();
    a.amount = firstPositive({o.if_contains("amount"), o.if_contains("balance"), o.if_contains("total"),
                              o.if_contains("available"), o.if_contains("equity")});
    return a;
}

// The USDT amount of a balance value: a plain number, a USDT entry, or the first USDT entry of a list.
double usdtBalanceOf(const Json& value)
{
    // A bare number or text names no asset and is taken as USDT as it stands. A value of zero or
    // less is not filtered here; extractAccountBalance accepts only results above zero.
    if (value.is_number() || value.is_string())
        return toDouble(value);
    if (value.is_object()) {
        const AssetAmount a = assetAmountOf(value.get_object());
        return a.amount > 0 && a.asset == u"USDT" ? a.amount : 0;
    }
    if (value.is_array()) {
        // USDT entries without a positive amount are passed over, so a later one can still count.
        // In [{BTC, 2}, {USDT, 0}, {USDT, 50}] the result is 50.
        for (const Json& e : value.get_array()) {
            if (!e.is_object())
                continue;
            const AssetAmount a = assetAmountOf(e.get_object());
            if (a.amount > 0 && a.asset == u"USDT")
                return a.amount;
        }
    }
    return 0;
}

} // namespace

// Finds the account's USDT balance, or gives 0 for a row that is not an object. A positive USDT
// amount under "balance" wins; otherwise the account-wide fields are tried in the listed order. A
// row holding only BTC under "balance" and a walletBalance of 80 gives 80.
double BlueprintRuntimeGatewayService::extractAccountBalance(const Json& accountRow)
{
    if (!accountRow.is_object())
        return 0;
    const JsonObject& row = accountRow.get_object();
    // Another asset never stands in for USDT: only the USDT read of "balance" and the account-wide
    // figures, which exchanges report in USDT.
    const double fromBalance = row.contains("balance") ? usdtBalanceOf(row.at("balance")) : 0;
    if (fromBalance > 0)
        return fromBalance;
    return firstPositive({row.if_contains("walletBalance"), row.if_contains("totalWalletBalance"),
                          row.if_contains("equity"), row.if_contains("available")});
}

// Searches nested JSON for the first non-empty text under one of the keys. The keys must be passed
// in lower case, because the names in the JSON are lower-cased before the comparison. Their order
// in the list gives no priority: the order of the members in the JSON decides.
QString BlueprintRuntimeGatewayService::extractTextByKeys(const Json& value, const QStringList& keys, int depth)
{
    // The value passed in counts as depth 0, so values down to depth 6 are looked at. The bound
    // keeps deeply nested replies from driving the recursion on.
    if (depth > 6 || value.is_null())
        return {};
    if (value.is_object()) {
        const JsonObject& o = value.get_object();
        // The members of this object are all checked before any of them is entered, so a match
        // here beats one nested deeper.
        for (const auto& kv : o) {
            const QString k = QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size())).trimmed().toLower();
            if (keys.contains(k)) {
                const QString t = textOf(kv.value()).trimmed();
                if (!t.isEmpty())
                    return t;
            }
        }
        // Second pass: enter the members one after another and stop at the first branch that
        // yields text.
        for (const auto& kv : o) {
            const QString t = extractTextByKeys(kv.value(), keys, depth + 1);
            if (!t.isEmpty())
                return t;
        }
        return {};
    }
    if (value.is_array()) {
        for (const Json& e : value.get_array()) {
            const QString t = extractTextByKeys(e, keys, depth + 1);
            if (!t.isEmpty())
                return t;
        }
    }
    return {};
}

// Length of an interval in milliseconds: "15m" gives 15 * 60000 = 900000. Text that does not fit
// the pattern counts as one minute. Payload::closedOnly relies on the result to tell closed
// candles from the running one.
qint64 BlueprintRuntimeGatewayService::intervalMs(const QString& interval)
{
    // The unit is case-sensitive, as "m" and "M" differ. Compiled once, since the function runs
    // for each candle fetch that drops open candles.
    static const QRegularExpression re(QStringLiteral("^(\\d+)\\s*([smhdwM])$"));
    const auto m = re.match(interval.trimmed());
    if (!m.hasMatch())
        return 60000;
    // A zero, or a number too large for the conversion, which then yields 0, is raised to 1. "0m"
    // is treated like "1m", so the result is never below one second.
    const qint64 n = std::max<qint64>(1, m.captured(1).toLongLong());
    switch (m.captured(2).at(0).unicode()) {
    case 's': return n * 1000;
    case 'm': return n * 60000;
    case 'h': return n * 3600000;
    case 'd': return n * 86400000;
    case 'w': return n * 604800000;
    // Only "M" is left here; a month is counted as 30 days.
    default: return n * 2592000000LL;
    }
}

// Maps a requested timeframe to the one its open interest is labelled with: "3m" gives "5m", "8h"
// gives "6h", "1w" gives "1d", and "1h" stays as it is.
QString BlueprintRuntimeGatewayService::normalizeOpenInterestSourceTimeframe(const QString& timeframe)
{
    const QString t = timeframe.trimmed();
    // Checked before lower-casing, which would turn the month "1M" into the minute "1m" and so
    // into "5m".
    if (t == u"1M")
        return QStringLiteral("1d");
    const QString l = t.toLower();
    if (l == u"1m" || l == u"3m")
        return QStringLiteral("5m");
    if (l == u"8h")
        return QStringLiteral("6h");
    if (l == u"3d" || l == u"1w")
        return QStringLiteral("1d");
    return l;
}

// Lists the contract modes to try in the symbol catalogue, most specific first: the context's
// mode, then what the symbol implies, then an empty one. A mode of "USDT-M" with the symbol
// "BTCUSDT" gives "USDT" twice, which is kept once, so the list is "USDT" and "".
QStringList BlueprintRuntimeGatewayService::futuresModeCandidates(const std::optional<QString>& contractMode,
                                                                  const QString& symbol)
{
    QStringList out;
    auto add = [&](const QString& raw) {
        const QString t = raw.trimmed().toUpper();
        if (t.isEmpty())
            return;
        // Separators are dropped for the comparison only, so "USD-T" or "usdt_m" is still
        // recognised. Text that matches no known mode is kept as it was written, upper-cased.
        QString plain;
        for (const QChar c : t)
            if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
                plain.append(c);
        QString mode = t;
        // The USDT and USDC tests come before the COIN test, so text that names one of them and
        // also contains COIN keeps the stablecoin mode. "BTCUSD" reaches the last test and gives
        // COIN.
        if (plain.contains(u"USDT"))
            mode = QStringLiteral("USDT");
        else if (plain.contains(u"USDC"))
            mode = QStringLiteral("USDC");
        else if (plain.contains(u"COIN") || plain.endsWith(u"USD"))
            mode = QStringLiteral("COIN");
        if (!out.contains(mode))
            out << mode;
    };
    add(contractMode.value_or(QString()));
    add(symbol);
    out << QString();  // any mode
    return out;
}

// Builds the OKX name of a perpetual swap: "BTCUSDT" becomes "BTC-USDT-SWAP" and "BTCUSD" becomes
// "BTC-USD-SWAP". A symbol with another quote, or one that is nothing but a quote, gives an empty
// string, which stops the lookup in fetchOkxPublicFuturesSymbolMeta.
QString BlueprintRuntimeGatewayService::okxSwapInstId(const QString& symbol)
{
    const QString s = normalizeSymbolPair(symbol);
    for (const char* q : {"USDT", "USDC", "USD"}) {
        const QString quote = QString::fromLatin1(q);
        if (s.endsWith(quote) && s.size() > quote.size())
            return s.left(s.size() - quote.size()) + u'-' + quote + QStringLiteral("-SWAP");
    }
    return {};
}

// Tells whether a refused close was refused because nothing is open. closeLivePosition then drops
// its local position row, since the exchange has just said that it does not exist. The test works
// on known phrases and on code 1048, in the reason first and in the whole reply after it.
bool BlueprintRuntimeGatewayService::isNoOpenPositionCloseRejection(const Json& raw, const QString& reason)
{
    const QString r = reason.trimmed().toLower();
    for (const char* k : {"insufficient open positions", "code=1048", "\"code\":1048", "no open position"})
        if (r.contains(QLatin1String(k)))
            return true;
    if (r.contains(QStringLiteral("当前无持仓可平")) || r.contains(QStringLiteral("无可平")))
        return true;
    // The reply is searched as serialised text, so a phrase is found at any depth and under any
    // field name. The keywords are in lower case to match the lower-cased text.
    const QString rawText = raw.is_null() ? QString() : QString::fromStdString(writeJson(raw)).toLower();
    for (const char* k : {"insufficient open positions", "code: 1048", "code=1048", "\"code\":1048"})
        if (rawText.contains(QLatin1String(k)))
            return true;
    return false;
}

// Empties the process-wide maps, which would otherwise carry state from one test to the next.
// Candles kept in a service object are not touched; they end with the object.
void BlueprintRuntimeGatewayService::resetSharedStateForTests()
{
    openInterestCache().clear();
    openInterestInflight().clear();
    pendingIntents().clear();
}

// ---- accounts ----

QList<Json> BlueprintRuntimeGatewayService::storedAccounts() const
{
    // The first source that exists is used, even when its list is empty: the injected function,
    // then ApiAccountService, then the record source of OrderService. The sources are never mixed.
    if (m_accounts)
        return m_accounts();
    if (auto* accounts = tryFind<ApiAccountService>())
        return accounts->accounts();
    if (auto* orders = tryFind<OrderService>())
        if (orders->accountSource().records)
            return orders->accountSource().records();
    return {};
}

// Returns a copy of the first stored account that matches the key, with the platform as a hint for
// the matching. A blank key finds nothing instead of being compared with the rows.
std::optional<Json> BlueprintRuntimeGatewayService::findAccountByKey(const QString& key,
                                                                     const QString& platformHint) const
{
    if (key.trimmed().isEmpty())
        return std::nullopt;
    for (const Json& row : storedAccounts())
        if (AccountKeyUtils::matchesAccount(row, key, platformHint))
            return row;
    return std::nullopt;
}

// Chooses the account when neither the blueprint nor the state names one. Among the active rows
// the one marked as default wins, else the first. With A inactive but default, and B and C active
// and unmarked, the answer is B.
QString BlueprintRuntimeGatewayService::resolveDefaultActiveAccountKey() const
{
    const QList<Json> rows = storedAccounts();
    if (rows.isEmpty())
        return {};
    QList<Json> candidates;
    for (const Json& r : rows)
        if (r.is_object() && toInt(at(r.get_object(), "status")) == 1)
            candidates << r;
    // No row is marked active, so all of them stay in the running rather than leaving the run
    // without an account.
    if (candidates.isEmpty())
        candidates = rows;
    for (const Json& r : candidates)
        if (r.is_object() && toInt(at(r.get_object(), "isDefault")) == 1)
            return AccountKeyUtils::resolve(r);
    return AccountKeyUtils::resolve(candidates.front());
}

// ---- context ----

BlueprintRuntimeGatewayContext BlueprintRuntimeGatewayService::resolveContext(const JsonObject& metadata,
                                                                              const QString& runtimeMode,
                                                                              BlueprintRuntimeState& state) const
{
    // Read where it stands: the metadata outlives the call.
    static const JsonObject none;
    const JsonObject* execution = &none;
    // An absent or null "execution" is the same as an empty map. Any other type stops the
    // resolution with an exception, since its values would otherwise be ignored without notice.
    if (const Json* e = metadata.if_contains("execution"); e && !e->is_null()) {
        if (!e->is_object())
            throw std::invalid_argument("metadata \"execution\" must be a map");
        execution = &e->get_object();
    }
    const JsonObject& exec = *execution;
    // A value the state holds already, written alike, stays as it is.
    auto put = [&state](const QString& key, Json v) { state.setUnlessHeld(key, std::move(v)); };
    BlueprintRuntimeGatewayContext c;
    c.runtimeMode = runtimeMode;
    // The blueprint's own metadata is asked before its execution map, an order kept for the values
    // below as well. normalizeInterval fills in a default, so the interval is never empty.
    c.backtestInterval =
        normalizeInterval(firstPresent({metadata.if_contains("interval"), exec.if_contains("interval")}).value_or(QString()));

    QString marketMode = QStringLiteral("Futures");
    if (auto* config = tryFind<ConfigService>())
        marketMode = config->marketMode().value();
    // The configured market mode serves only when none of the three fields is present.
    const QString market = firstPresent({metadata.if_contains("marketType"), exec.if_contains("marketType"),
                                         metadata.if_contains("type")})
                               .value_or(marketMode)
                               .trimmed()
                               .toLower();
    // Only these two words mean futures; other text is treated as spot. From here on marketType is
    // one of two fixed lower-case values, and the rest of the service compares against them
    // exactly.
    const bool futures = market == u"futures" || market == u"future";
    c.marketType = futures ? QStringLiteral("futures") : QStringLiteral("spot");

    // The state comes last, so a key in the metadata replaces one left in the state by an earlier
    // pass.
    c.accountKey = firstPresent({metadata.if_contains("accountKey"), exec.if_contains("accountKey"),
                                 state.find(QStringLiteral("context.accountKey"))})
                       .value_or(QString());
    if (c.accountKey.isEmpty())
        c.accountKey = resolveDefaultActiveAccountKey();

    // The hint has to be read before context.platform is written further down, as it helps to pick
    // the account that the platform is then taken from.
    const QString hint = textOf(state.value(QStringLiteral("context.platform"))).trimmed();
    if (const std::optional<Json> account = findAccountByKey(c.accountKey, hint); account && account->is_object())
        c.platform = text(account->get_object(), "platform").toUpper();

    // Contract mode and leverage are worked out for futures only; a spot context keeps the values
    // it was created with.
    if (futures) {
        const QString mode = firstPresent({metadata.if_contains("contractMode"), metadata.if_contains("mode"),
                                           exec.if_contains("mode")})
                                 .value_or(QString());
        if (!mode.isEmpty())
            c.contractMode = mode.toUpper();
        const double lev = firstPositive({state.find(QStringLiteral("context.mountLeverage")),
                                          state.find(QStringLiteral("risk.mountLeverage")),
                                          state.find(QStringLiteral("context.leverage")),
                                          state.find(QStringLiteral("risk.leverage"))});
        // Leverage is kept between 1 and 125: 200 becomes 125, 0.5 becomes 1, and a state without
        // a positive value gives 1. The mount's own leverage is looked up before the general one.
        c.leverage = lev > 0 ? std::clamp(lev, 1.0, 125.0) : 1.0;
    }

    if (!c.accountKey.isEmpty())
        put(QStringLiteral("context.accountKey"), jstr(c.accountKey));
    c.mountId = firstPresent({metadata.if_contains("mountId"), exec.if_contains("mountId"),
                              state.find(QStringLiteral("context.mountId"))})
                    .value_or(QString());
    if (!c.mountId.isEmpty())
        put(QStringLiteral("context.mountId"), jstr(c.mountId));
    if (!c.platform.isEmpty())
        put(QStringLiteral("context.platform"), jstr(c.platform));
    put(QStringLiteral("context.interval"), jstr(c.backtestInterval));
    put(QStringLiteral("context.marketType"), jstr(c.marketType));
    put(QStringLiteral("context.leverage"), c.leverage);
    if (c.contractMode && !c.contractMode->trimmed().isEmpty())
        put(QStringLiteral("context.contractMode"), jstr(*c.contractMode));

    // For the symbol the order is reversed: the state's symbol wins and is only rewritten in its
    // normalised form. The metadata and then the execution map are consulted when the state has
    // none.
    const QString own = normalizeSymbolPair(textOf(state.value(QStringLiteral("context.symbol"))));
    if (!own.isEmpty()) {
        put(QStringLiteral("context.symbol"), jstr(own));
    } else {
        const QString m = normalizeSymbolPair(textOf(at(metadata, "symbol")));
        const QString e = normalizeSymbolPair(textOf(at(exec, "symbol")));
        const QString s = !m.isEmpty() ? m : e;
        if (!s.isEmpty())
            put(QStringLiteral("context.symbol"), jstr(s));
    }
    return c;
}

// ---- market snapshot ----

BlueprintRuntimeGatewayService::Payload BlueprintRuntimeGatewayService::Payload::tail(qint64 count) const
{
    // One start index, derived from the closes, is used for all six lists, so the entries of a
    // candle stay at the same position. With 5 candles and a count of 2 the cut starts at 3 and
    // keeps candles 3 and 4. A count below 1, or one not smaller than the length, keeps
    // everything.
    const qint64 n = qint64(close.size());
    const qint64 start = count >= 1 && count < n ? n - count : 0;
    auto cut = [start](const auto& list) {
        using L = std::decay_t<decltype(list)>;
        if (list.empty())
            return L{};
        // A list shorter than the closes may end before the start index; the bound then gives an
        // empty list instead of an iterator past its end.
        const std::size_t s = std::min<std::size_t>(std::size_t(start), list.size());
        return L(list.begin() + long(s), list.end());
    };
    Payload p;
    p.open = cut(open);
    p.high = cut(high);
    p.low = cut(low);
    p.close = cut(close);
    p.volume = cut(volume);
    p.time = cut(time);
    return p;
}

// Drops candles whose period has not ended yet. Times are the opening times in milliseconds.
// Without times or a usable interval length nothing can be judged, and the payload is returned as
// it is.
BlueprintRuntimeGatewayService::Payload BlueprintRuntimeGatewayService::Payload::closedOnly(qint64 intervalLengthMs,
                                                                                            qint64 nowMs) const
{
    if (time.empty() || intervalLengthMs < 1)
        return *this;
    // The shortest list sets the length, so the loop never reads past the end of any of them.
    const std::size_t n =
        std::min({open.size(), high.size(), low.size(), close.size(), volume.size(), time.size()});
    Payload p;
    for (std::size_t i = 0; i < n; ++i) {
        // A candle is closed once its opening time plus its length has been reached. One opened at
        // 0 with a length of 900000 is still dropped at 899999 and kept from 900000 on.
        if (time[i] + intervalLengthMs > nowMs)
            continue;
        p.open.push_back(open[i]);
        p.high.push_back(high[i]);
        p.low.push_back(low[i]);
        p.close.push_back(close[i]);
        p.volume.push_back(volume[i]);
        p.time.push_back(time[i]);
    }
    return p;
}

// Writes six arrays of numbers, where the same index in each belongs to the same candle.
JsonObject BlueprintRuntimeGatewayService::Payload::toJson() const
{
    auto arr = [](const auto& list) {
        JsonArray a;
        a.reserve(list.size());
        for (const auto v : list)
            a.emplace_back(v);
        return a;
    };
    return JsonObject{{"open", arr(open)},     {"high", arr(high)},     {"low", arr(low)},
                      {"close", arr(close)},   {"volume", arr(volume)}, {"time", arr(time)}};
}

QString BlueprintRuntimeGatewayService::dataPlatform(const BlueprintRuntimeGatewayContext&) const
{
    // Candles and prices come from the active data source, whatever the account's exchange.
    return TradePlatform::normalizePlatformName(TradePlatform::activeDataSource());
}

// Fetches candles from the active data source and returns an empty payload on failure, so one bad
// symbol or interval does not end the snapshot. The parameters are taken by value because the
// coroutine outlives the call expression, and references could dangle once it is suspended.
QCoro::Task<BlueprintRuntimeGatewayService::Payload> BlueprintRuntimeGatewayService::fetchOhlcvPayload(
    BlueprintRuntimeGatewayContext context, QString interval, qint64 count, QString symbol, bool closedOnly)
{
    try {
        const QString platform = dataPlatform(context);
        // Checked before getService, so that an unknown or unavailable source ends in the log
        // message below and an empty payload.
        if (!TradePlatformRouter::platformNames().contains(platform) || !TradePlatformRouter::isServiceAvailable(platform))
            throw std::runtime_error(("no service for the data source " + platform).toStdString());
        TradePlatformService& service = TradePlatformRouter::getService(platform);
        const QString s = normalizeSymbolPair(symbol);
        // One extra candle is asked for when open ones are dropped, as the newest is usually still
        // running. The result can thus hold one more than the count, which buildMarketSnapshot
        // cuts with tail. At the limit of 1500 there is no room for the extra one.
        const int n = int(std::clamp<qint64>(closedOnly ? count + 1 : count, 1, 1500));
        const QString market = context.marketType == u"futures" ? QStringLiteral("Futures") : QStringLiteral("Spot");
        const QString mode = context.contractMode.value_or(QString());
        const QList<KLineEntity> candles = co_await service.fetchKline(s, interval, n, mode, market, {});
        Payload p;
        for (const KLineEntity& k : candles) {
            // A candle without a positive, finite close is left out whole. The closes in a payload
            // can therefore serve as prices without another test.
            if (!std::isfinite(k.close) || !(k.close > 0))
                continue;
            // A missing open, high or low is replaced by the close and a missing volume by 0. This
            // keeps the lists equally long and keeps NaN and infinity out of the JSON.
            auto orClose = [&](double v) { return std::isfinite(v) ? v : k.close; };
            p.open.push_back(orClose(k.open));
            p.high.push_back(orClose(k.high));
            p.low.push_back(orClose(k.low));
            p.close.push_back(k.close);
            p.volume.push_back(std::isfinite(k.volume) ? k.volume : 0);
            p.time.push_back(k.timestamp);
        }
        if (closedOnly)
            p = p.closedOnly(intervalMs(interval), Clock::instance().epochMs());
        co_return p;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[BlueprintGateway] fetchOhlcvSeries failed: " + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << "[BlueprintGateway] fetchOhlcvSeries failed: unknown error";
    }
    co_return Payload{};
}

// Looks for a live price without a request: the streamed market rows first, then the last candle
// close held by the web socket service. Prices that are not above zero are ignored, and nullopt
// makes buildMarketSnapshot fall back on candles.
std::optional<double> BlueprintRuntimeGatewayService::readCachedPrice(const QString& symbol) const
{
    const QString s = normalizeSymbolPair(symbol);
    if (s.isEmpty())
        return std::nullopt;
    if (auto* stream = tryFind<StreamService>()) {
        for (const SymbolModel& row : stream->marketData())
            if (normalizeSymbolPair(row.symbol) == s && row.latestPrice && *row.latestPrice > 0)
                return row.latestPrice;
    }
    if (auto* ws = tryFind<WebSocketStreamService>())
        if (const std::optional<double> p = ws->getLastKlineClose(s); p && *p > 0)
            return p;
    return std::nullopt;
}

// Builds the account part of a snapshot from data already in memory: the USDT balance and a single
// position. A context without an account key gets a zero balance and a flat position, so readers
// find the same fields in either case.
JsonObject BlueprintRuntimeGatewayService::buildAccountSnapshot(const BlueprintRuntimeGatewayContext& context,
                                                                const QStringList& symbols) const
{
    const JsonObject flat{{"size", 0.0}, {"side", "flat"}};
    if (context.accountKey.trimmed().isEmpty())
        return JsonObject{{"balance", JsonObject{{"usdt", 0.0}}}, {"position", flat}};
    const std::optional<Json> account = findAccountByKey(context.accountKey);
    const double balance = account ? extractAccountBalance(*account) : 0.0;
    std::optional<JsonObject> position;
    if (auto* orders = tryFind<OrderService>()) {
        std::optional<JsonObject> first;
        for (const OrderRow& row : orders->futuresPositions()) {
            // Account keys are compared by meaning, with the row's platform as a help, because the
            // same account can be written in more than one way.
            if (!AccountKeyUtils::keysReferToSameAccount(text(row, "accountKey"), context.accountKey, text(row, "platform")))
                continue;
            if (!first)
                first = row;
            if (symbols.contains(normalizeSymbolPair(text(row, "symbol")))) {
                position = row;
                break;
            }
        }
        // The account's first position is used only when no symbols were asked for. If symbols
        // were given and none of them is held, the position stays flat, so a position of another
        // symbol is never reported for them.
        if (!position && symbols.isEmpty())
            position = first;
    }
    JsonObject pos = flat;
    if (position) {
        const double qty = toDouble(at(*position, "qty"));
        QString side = text(*position, "side").toLower();
        // A row without a side takes it from its position side, else from the sign of its quantity.
        if (side.isEmpty()) {
            const QString leg = positionSideOf(*position);
            side = leg == u"LONG" ? QStringLiteral("buy") : leg == u"SHORT" ? QStringLiteral("sell") : QStringLiteral("flat");
        }
        // The size is written without its sign; the direction is carried by the side alone.
        pos = JsonObject{{"symbol", jstr(normalizeSymbolPair(text(*position, "symbol")))},
                         {"size", std::abs(qty)},
                         {"side", jstr(side)},
                         {"entryPrice", toDouble(at(*position, "openAvgPrice"))},
                         {"unrealizedPnl", toDouble(at(*position, "unrealizedPnl"))}};
    }
    return JsonObject{{"balance", JsonObject{{"usdt", balance}}}, {"position", pos}};
}

// Collects prices, candles and the account state for one pass. For each symbol and interval one
// request covers the largest count asked for, and the smaller counts are cut from its result. The
// requests run one after another, and one that comes back empty is skipped.
QCoro::Task<BlueprintRuntimeMarketSnapshot> BlueprintRuntimeGatewayService::buildMarketSnapshot(
    BlueprintRuntimeGatewayContext context, BlueprintRuntimeDataRequests ohlcvRequests, QStringList symbols)
{
    BlueprintRuntimeMarketSnapshot snap;
    const QStringList syms = normalizedSymbols(symbols);
    // A backtest gets the account part only; no candles or prices are fetched for it here.
    if (context.runtimeMode == u"backtest") {
        snap.account = buildAccountSnapshot(context, syms);
        co_return snap;
    }
    // Live prices are entered first. Candle closes below fill only the symbols that are still
    // without one, since a cached price is newer than the last closed candle.
    for (const QString& s : syms)
        if (const std::optional<double> p = readCachedPrice(s); p && *p > 0)
            snap.lastPrices.insert(s, *p);
    // With no candle requests from the blueprint, 200 candles of the context's interval are
    // fetched, which also gives a price to fall back on.
    if (ohlcvRequests.empty())
        ohlcvRequests[context.backtestInterval] = {200};
    // Source, market and contract mode are part of the key of the kept candles. Without them a
    // spot and a futures series of the same symbol and interval would replace each other.
    const QString keptKey = dataPlatform(context) + u'|' + context.marketType + u'|'
                            + context.contractMode.value_or(QString()) + u'|';
    const qint64 now = Clock::instance().epochMs();
    // Candles no pass asked for in an hour are let go, once a snapshot.
    constexpr qint64 keptForMs = 3'600'000;
    m_keptCandles.removeIf([&](const auto& e) { return now - e.value().usedAtMs > keptForMs; });
    for (const QString& s : syms) {
        std::optional<double> contextLastClose;
        bool contextSeen = false;
        for (const auto& [key, countSet] : ohlcvRequests) {
            const QString interval = normalizeInterval(key);
            // Counts are limited to 20 to 1500 before duplicates are removed: requests for 5, 10
            // and 200 become 20 and 200, with 200 as the one to fetch. The series are filed under
            // the limited counts.
            std::vector<qint64> counts;
            if (countSet.empty())
                counts.push_back(200);
            for (const qint64 c : countSet)
                pushUnique(counts, std::clamp<qint64>(c, 20, 1500));
            const qint64 largest = *std::max_element(counts.begin(), counts.end());
            // Closed candles only, so a blueprint does not act on a candle that may still change.
            const Payload payload = co_await fetchOhlcvPayload(context, interval, largest, s, true);
            if (payload.isEmpty())
                continue;
            if (interval == context.backtestInterval) {
                contextSeen = true;
                contextLastClose = payload.close.back();
            }
            for (const qint64 c : counts) {
                const QString k = BlueprintRuntimeMarketSnapshot::ohlcvKey(s, interval.toLower(), c);
                // The reference points into the map of kept candles, so it is used at once, before
                // the next insertion or suspension could affect it. The snapshot shares the two
                // documents instead of copying them.
                const KeptCandles& kept = keptCandles(keptKey + k, payload.tail(c), now);
                snap.closeSeries.share(toStd(k), kept.closes);
                snap.ohlcvPayloads.share(toStd(k), kept.payload);
            }
            if (interval == context.backtestInterval && !snap.lastPrices.contains(s))
                snap.lastPrices.insert(s, payload.close.back());
        }
        // The symbol has a price, live or from the context's candles, so no further request is
        // made.
        if (snap.lastPrices.value(s, 0) > 0)
            continue;
        std::optional<double> price = contextLastClose;
        // No candles of the context's interval arrived for this symbol. One more candle is fetched
        // just for its price, and here the running one is welcome because its close is the latest
        // trade.
        if (!contextSeen) {
            const Payload one = co_await fetchOhlcvPayload(context, context.backtestInterval, 1, s, false);
            if (!one.isEmpty())
                price = one.close.back();
        }
        if (price && *price > 0)
            snap.lastPrices.insert(s, *price);
    }
    // Built last, after the requests above have been awaited, so that it shows the positions as
    // they are at the end of the gathering.
    snap.account = buildAccountSnapshot(context, syms);
    co_return snap;
}

// Keeps the JSON form of a candle series and rebuilds it only when the candles differ from the
// last pass. Between two candle closes, repeated passes then share the same documents. A snapshot
// that still holds an older document is not disturbed, since a change creates new ones and leaves
// the shared old ones alone.
const BlueprintRuntimeGatewayService::KeptCandles& BlueprintRuntimeGatewayService::keptCandles(const QString& key,
                                                                                            Payload candles,
                                                                                            qint64 nowMs)
{
    KeptCandles& kept = m_keptCandles[key];
    kept.usedAtMs = nowMs;
    // A fresh entry has no document yet. Testing the pointer as well keeps an empty series, which
    // equals the empty candles of a fresh entry, from being returned without one.
    if (kept.payload && kept.candles == candles)
        return kept;
    JsonArray closes;
    closes.reserve(candles.close.size());
    for (const double v : candles.close)
        closes.emplace_back(v);
    kept.closes = std::make_shared<const Json>(std::move(closes));
    kept.payload = std::make_shared<const Json>(candles.toJson());
    // Moved last, because both documents above are built from these candles.
    kept.candles = std::move(candles);
    return kept;
}

// ---- open interest ----

BlueprintRuntimeGatewayService::OpenInterestPayload BlueprintRuntimeGatewayService::OpenInterestPayload::tail(
    qint64 count) const
{
    // Values and times are cut to the shorter of the two lists, so each value keeps its time. With
    // 10 values, 8 times and a count of 3, the points 5, 6 and 7 are returned.
    const std::size_t n = std::min(series.size(), time.size());
    if (n == 0)
        return {};
    // The count is limited to 2 to 500 here as well, so asking for 1 point gives 2. The two points
    // allow a change to be computed.
    const std::size_t c = std::size_t(std::clamp<qint64>(count, 2, 500));
    const std::size_t start = n > c ? n - c : 0;
    OpenInterestPayload p;
    p.series.assign(series.begin() + long(start), series.begin() + long(n));
    p.time.assign(time.begin() + long(start), time.begin() + long(n));
    p.sourceTimeframe = sourceTimeframe;
    return p;
}

// Builds a map of open interest series, one entry for each symbol, timeframe and count. It stays
// empty for spot, without requests, or without an HTTP service. A symbol or timeframe whose fetch
// gives nothing simply has no entry.
QCoro::Task<JsonObject> BlueprintRuntimeGatewayService::buildOpenInterestSnapshot(BlueprintRuntimeGatewayContext context,
                                                                                  BlueprintRuntimeDataRequests requests,
                                                                                  QStringList symbols)
{
    JsonObject out;
    if (context.marketType != u"futures" || requests.empty() || !tryFind<HttpService>())
        co_return out;
    const QStringList syms = normalizedSymbols(symbols);
    for (const QString& s : syms) {
        for (const auto& [key, countSet] : requests) {
            const QString timeframe = normalizeInterval(key);
            // Same scheme as for candles: limit, remove duplicates, fetch the largest count once
            // and cut the others from it. An empty set stands for 50 points.
            std::vector<qint64> counts;
            if (countSet.empty())
                counts.push_back(50);
            for (const qint64 c : countSet)
                pushUnique(counts, std::clamp<qint64>(c, 2, 500));
            const qint64 largest = *std::max_element(counts.begin(), counts.end());
            const OpenInterestPayload payload = co_await fetchOpenInterestPayload(context, largest, s, timeframe);
            if (payload.isEmpty())
                continue;
            for (const qint64 c : counts) {
                const OpenInterestPayload t = payload.tail(c);
                JsonArray series, time;
                for (const double v : t.series)
                    series.emplace_back(v);
                for (const qint64 v : t.time)
                    time.emplace_back(v);
                // A key looks like "BTCUSDT|15m|50". It carries the count that was asked for, even
                // when the series holds fewer points.
                const QString k = s.toUpper() + u'|' + timeframe.toLower() + u'|' + QString::number(c);
                out[toStd(k)] = JsonObject{{"series", std::move(series)},
                                           {"time", std::move(time)},
                                           {"sourceTimeframe", jstr(t.sourceTimeframe)}};
            }
        }
    }
    co_return out;
}

// Gives open interest from the process-wide cache, from a request that another pass has running,
// or from a new request, in that order. Passes that ask for the same key at the same time thus
// cause one request between them.
QCoro::Task<BlueprintRuntimeGatewayService::OpenInterestPayload> BlueprintRuntimeGatewayService::fetchOpenInterestPayload(
    BlueprintRuntimeGatewayContext context, qint64 count, QString symbol, QString timeframe)
{
    // The account's platform comes first, then the configured exchange. Candles differ here: they
    // come from the active data source. Without any platform there is nobody to ask, and the
    // result is empty.
    QString platform = context.platform.trimmed();
    if (platform.isEmpty())
        if (auto* config = tryFind<ConfigService>())
            platform = config->resolveActiveExchangePlatform().trimmed();
    if (platform.isEmpty())
        co_return OpenInterestPayload{};
    // The count is not part of the key. Requests of different lengths share one series, and each
    // caller cuts its own tail from it.
    const QString key = platform.toUpper() + u'|' + context.contractMode.value_or(QString()).toUpper() + u'|'
                      + symbol.toUpper() + u'|' + timeframe.toLower();
    const qint64 now = Clock::instance().epochMs();
    std::optional<OpenInterestPayload> cached;
    if (const auto it = openInterestCache().constFind(key); it != openInterestCache().cend()) {
        OpenInterestPayload p{it->series, it->time, it->sourceTimeframe};
        // An entry is served up to and including an age of 15000 ms. An older one is not thrown
        // away but handed to the new request as its base.
        if (now - it->fetchedAtMs <= 15000)
            co_return p.tail(count);
        cached = std::move(p);
    }
    if (const auto it = openInterestInflight().constFind(key); it != openInterestInflight().cend()) {
        // A copy of the shared pointer is taken because the leading pass removes the map entry
        // before it completes. Neither the iterator nor the entry may be used after the wait.
        const std::shared_ptr<InFlight> shared = it.value();
        co_await shared->done->wait();
        co_return OpenInterestPayload{shared->series, shared->time, shared->sourceTimeframe}.tail(count);
    }
    // From the lookup above to this insertion nothing suspends, so no other coroutine of the same
    // thread can slip in and start a second request for the key.
    auto flight = std::make_shared<InFlight>();
    openInterestInflight().insert(key, flight);
    OpenInterestPayload result;
    try {
        result = co_await requestOpenInterestPayload(context.contractMode, count, platform, cached, symbol, timeframe);
    } catch (...) {
        // The entry is removed before the waiters learn of the failure, so that a later pass
        // starts a new request. The waiters are given the same exception that is thrown on here.
        openInterestInflight().remove(key);
        flight->done->fail(std::current_exception());
        throw;
    }
    // Removed before the waiters are released: a pass that runs next finds the cache entry, not a
    // request that has ended.
    openInterestInflight().remove(key);
    if (!result.isEmpty())
        openInterestCache().insert(key, CachedOpenInterest{result.series, result.time, result.sourceTimeframe, now});
    else if (cached)
        result = *cached;
    // The fields have to be filled before complete(), because the waiters read them as soon as
    // their wait ends.
    flight->series = result.series;
    flight->time = result.time;
    flight->sourceTimeframe = result.sourceTimeframe;
    flight->done->complete();
    co_return result.tail(count);
}

// Asks the exchange's provider for points and merges them with the previous series, so the history
// can grow beyond what one request returns. It throws nothing onward: after a failure the previous
// series is returned, or an empty one if there was none.
QCoro::Task<BlueprintRuntimeGatewayService::OpenInterestPayload>
BlueprintRuntimeGatewayService::requestOpenInterestPayload(std::optional<QString> contractMode, qint64 count,
                                                           QString platform, std::optional<OpenInterestPayload> previous,
                                                           QString symbol, QString timeframe)
{
    try {
        std::unique_ptr<MarketInsightDerivativeProvider> provider;
        // An injected factory takes the place of the built-in provider. It may return null, in
        // which case no points are fetched and the previous ones remain.
        if (m_providerFactory) {
            provider = m_providerFactory(platform);
        } else {
            // The market-intelligence provider of the exchange, with a Bitget series of its own per request.
            provider = std::make_unique<ExistingMarketInsightDerivativeProvider>(
                [platform] { return platform; }, ExistingMarketInsightDerivativeProvider::catalogueBaseUrl(),
                ExistingMarketInsightDerivativeProvider::httpServiceGet());
        }
        std::vector<MarketInsightDerivativePoint> points;
        if (provider)
            points = co_await provider->fetch(contractMode, int(std::clamp<qint64>(count, 2, 500)),
                                              MarketInsightMarketMode::futures, symbol, timeframe);
        // An ordered map keyed by time does the sorting and removes duplicates in one go, whatever
        // order the provider uses.
        std::map<qint64, double> merged;
        if (previous) {
            const std::size_t n = std::min(previous->series.size(), previous->time.size());
            for (std::size_t i = 0; i < n; ++i)
                merged[previous->time[i]] = previous->series[i];
        }
        // New points are entered after the old ones, so the newer value wins for a time that both
        // contain. Points without a valid time or a positive, finite value are dropped.
        for (const MarketInsightDerivativePoint& p : points)
            if (p.timestamp >= 1 && std::isfinite(p.openInterest) && p.openInterest > 0)
                merged[p.timestamp] = p.openInterest;
        OpenInterestPayload out;
        // Only the newest 500 points are kept, so the cached series cannot grow without limit.
        // With 503 points the first three in time order, which are the oldest, are skipped.
        const std::size_t skip = merged.size() > 500 ? merged.size() - 500 : 0;
        std::size_t i = 0;
        for (const auto& [t, v] : merged) {
            if (i++ < skip)
                continue;
            out.time.push_back(t);
            out.series.push_back(v);
        }
        // The label follows from the requested timeframe alone; the provider is not asked which
        // one it used.
        out.sourceTimeframe = normalizeOpenInterestSourceTimeframe(timeframe);
        co_return out;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[BlueprintGateway] fetchOpenInterest failed: " + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << "[BlueprintGateway] fetchOpenInterest failed: unknown error";
    }
    co_return previous.value_or(OpenInterestPayload{});
}

// The free function has the same name, and inside this class a plain call would find the member
// itself. The namespace in front is what keeps it from calling itself.
JsonObject BlueprintRuntimeGatewayService::analyzeOpenInterest(const std::vector<double>& values,
                                                               const std::vector<qint64>& times,
                                                               const std::vector<double>& closes,
                                                               const std::vector<qint64>& closeTimes,
                                                               int comparisonPoints, double minimumOiChangePercent,
                                                               double minimumPriceChangePercent) const
{
    return morvi::analyzeOpenInterest(values, times, closes, closeTimes, comparisonPoints, minimumOiChangePercent,
                                      minimumPriceChangePercent);
}

// Orders and closes whose outcome is unknown, by client order id. The map belongs to the process,
// so a block noted through one service object holds for the others too. notePendingOutcome adds
// entries, and pendingOutcomeOf removes the settled ones.
QHash<QString, BlueprintRuntimeGatewayService::PendingIntent>& BlueprintRuntimeGatewayService::pendingIntents()
{
    static QHash<QString, PendingIntent> pending;
    return pending;
}

namespace {

// The single place where accepted, status, reason, request id and raw reply are put together. The
// helpers below fix the status that goes with each kind of result.
BlueprintRuntimeLiveOrderResult outcome(bool accepted, const QString& status, const QString& reason,
                                        const QString& requestId, Json raw)
{
    BlueprintRuntimeLiveOrderResult r;
    r.accepted = accepted;
    r.status = status;
    r.reason = reason;
    r.requestId = requestId;
    r.raw = std::move(raw);
    return r;
}

// The status is left to the caller, as a submit, a cancel and a TP/SL update each report their own
// word for success.
BlueprintRuntimeLiveOrderResult acceptance(const QString& status, const QString& reason, const QString& requestId, Json raw)
{
    return outcome(true, status, reason, requestId, std::move(raw));
}

BlueprintRuntimeLiveOrderResult rejection(const QString& reason, const QString& requestId = {}, Json raw = nullptr)
{
    return outcome(false, QStringLiteral("LIVE_REJECTED"), reason, requestId, std::move(raw));
}

// Perhaps done: an operation that may have reached the exchange but got no verdict.
BlueprintRuntimeLiveOrderResult pendingOutcome(const QString& reason, const QString& requestId = {}, Json raw = nullptr)
{
    // accepted is false here as it is for a rejection. A caller has to look at the status to tell
    // "perhaps done" from "refused", and must not simply repeat the operation.
    return outcome(false, QStringLiteral("LIVE_PENDING"), reason, requestId, std::move(raw));
}

// Nothing was sent. accepted is set only when having nothing to do amounts to success, as when
// cancelAllLiveOrders finds no order to cancel.
BlueprintRuntimeLiveOrderResult skipped(const QString& reason, bool accepted = false)
{
    BlueprintRuntimeLiveOrderResult r;
    r.accepted = accepted;
    r.status = QStringLiteral("LIVE_SKIPPED");
    r.reason = reason;
    return r;
}

// A result means stop and return it; nullopt means go on. As commonChecks begins with it, the
// switch governs cancels, closes and TP/SL updates as well as new orders.
std::optional<BlueprintRuntimeLiveOrderResult> rejectIfAutoTradingDisabled()
{
    if (auto* config = tryFind<ConfigService>(); config && !config->autoTradingEnabled().value())
        return rejection(tr("runtime_gateway_auto_trading_disabled"));
    return std::nullopt;
}

// The three checks every live operation starts with.
std::optional<BlueprintRuntimeLiveOrderResult> commonChecks(const BlueprintRuntimeGatewayContext& context,
                                                           const char* noServiceKey, const char* noAccountKey)
{
    // The first check that fails supplies the reason. A paper pass with auto trading switched off
    // is therefore told about the switch, not about its mode. The two key parameters let each
    // operation name itself in the text.
    if (auto r = rejectIfAutoTradingDisabled())
        return r;
    // Paper and backtest passes are matched by the engine itself: nothing of theirs reaches an exchange.
    if (context.runtimeMode.trimmed().toLower() != u"live")
        return rejection(tr("runtime_gateway_live_mode_only"));
    if (!tryFind<OrderService>())
        return rejection(tr(noServiceKey));
    if (!context.hasAccount())
        return rejection(tr(noAccountKey));
    return std::nullopt;
}

// The exchange's own message is preferred. The caller's texts serve only when it is blank, chosen
// by whether the reply was a success.
QString replyReason(const OrderResult& reply, const QString& accepted, const QString& refused)
{
    const QString m = reply.message.value_or(QString()).trimmed();
    return !m.isEmpty() ? m : (reply.success ? accepted : refused);
}

// No verdict: the order service's mark, or the adapter's own marks kept in the raw reply (a cancel's
// reply reaches us as an answered failure that still carries them).
bool outcomeUnknown(const OrderResult& reply)
{
    // Success is a verdict, so the marks are not looked at. Callers test this function before they
    // treat a failure as a refusal.
    if (reply.success)
        return false;
    if (reply.delivery == OrderDelivery::unknown
        || reply.requestId.value_or(QString()) == QLatin1String(OrderReason::outcomeUnknown))
        return true;
    if (!reply.raw || !reply.raw->is_object())
        return false;
    const JsonObject& raw = reply.raw->get_object();
    const Json& flag = at(raw, "outcomeUnknown");
    return textOf(at(raw, "__delivery")) == u"unknown" || (flag.is_bool() && flag.get_bool());
}

} // namespace

// Finds the exchange's order id in a reply of unknown shape. The plain "id" gets a search of its
// own because extractTextByKeys goes by position, not by key order. For {"id": "7", "data":
// {"ordId": "42"}} the first search gives "42"; a joint one would have given "7".
QString BlueprintRuntimeGatewayService::extractOrderIdFromRaw(const Json& raw)
{
    const QString named = BlueprintRuntimeGatewayService::extractTextByKeys(
        raw, {QStringLiteral("orderid"), QStringLiteral("ordid"), QStringLiteral("algoid")});
    return !named.isEmpty() ? named : BlueprintRuntimeGatewayService::extractTextByKeys(raw, {QStringLiteral("id")});
}

namespace {

// The marks that cancels and closes carry to the order service, so that an operation can be traced
// to its intent and mount. The mount id is left out when blank, since orderBelongsToMount reads a
// mount id as a statement of ownership.
JsonObject operationExtra(const BlueprintRuntimeGatewayContext& context, const QString& intentId)
{
    JsonObject e{{"source", "blueprint"}, {"intentId", jstr(intentId)}};
    if (!context.mountId.trimmed().isEmpty())
        e["mountId"] = jstr(context.mountId);
    e["runtimeMode"] = jstr(context.runtimeMode);
    return e;
}

// A reply without a raw part becomes JSON null, which persistRecord stores as empty text.
Json rawOf(const OrderResult& reply)
{
    return reply.raw.value_or(Json());
}

} // namespace

// ---- shared order steps ----

QString BlueprintRuntimeGatewayService::resolveEffectiveOrderPlatform(const BlueprintRuntimeGatewayContext& context) const
{
    // The platform stored with the account decides where an order goes. The context's platform
    // helps to find the account and takes over only if no account is found or its row names none.
    if (const std::optional<Json> a = findAccountByKey(context.accountKey, context.platform); a && a->is_object()) {
        const QString p = text(a->get_object(), "platform");
        if (!p.isEmpty())
            return p;
    }
    return context.platform.trimmed();
}

// Finds the position that a close with the given side would reduce, in the order service's current
// rows. Rows of other accounts or symbols and rows with a zero quantity are passed over. The
// result is a copy, so it stays valid when the list changes.
std::optional<JsonObject> BlueprintRuntimeGatewayService::findFuturesPosition(const QString& accountKey,
                                                                              const QString& symbol,
                                                                              const QString& closeSide) const
{
    auto* orders = tryFind<OrderService>();
    if (!orders)
        return std::nullopt;
    const QString s = normalizeSymbolPair(symbol);
    std::vector<JsonObject> candidates;
    for (const OrderRow& row : orders->futuresPositions()) {
        if (!AccountKeyUtils::keysReferToSameAccount(text(row, "accountKey"), accountKey, text(row, "platform")))
            continue;
        if (normalizeSymbolPair(text(row, "symbol")) != s || toDouble(at(row, "qty")) == 0)
            continue;
        candidates.push_back(row);
    }
    if (candidates.empty())
        return std::nullopt;
    const QString cs = closeSide.trimmed().toUpper();
    // Selling closes a long and buying closes a short. With both legs of BTCUSDT open, SELL picks
    // the long row. Without a usable side, or without a row of that leg, the first candidate is
    // returned.
    const QString target = cs == u"SELL" ? QStringLiteral("LONG") : cs == u"BUY" ? QStringLiteral("SHORT") : QString();
    if (!target.isEmpty())
        for (const JsonObject& row : candidates)
            if (positionSideOf(row) == target)
                return row;
    return candidates.front();
}

// Writes the state of one live operation to the database. Submits and closes call it twice under
// the same client order id: with LIVE_PENDING before the request leaves, and again with the
// outcome. All arguments are copies, because the write is awaited.
QCoro::Task<void> BlueprintRuntimeGatewayService::persistRecord(QString clientOrderId,
                                                                BlueprintRuntimeGatewayContext context,
                                                                QString intentId, QString orderType, QString status,
                                                                QString symbol, QString exchangeOrderId, double price,
                                                                double quantity, Json raw, QString reason,
                                                                QString requestId, QString side)
{
    // The client order id identifies the record, so an operation without one leaves no record.
    if (clientOrderId.trimmed().isEmpty())
        co_return;
    auto* db = tryFind<DatabaseService>();
    if (!db)
        co_return;
    BlueprintLiveOrderRecord r;
    r.clientOrderId = clientOrderId;
    r.exchangeOrderId = exchangeOrderId;
    r.requestId = requestId;
    r.mountId = context.mountId;
    r.accountKey = context.accountKey;
    r.platform = context.platform;
    r.marketType = context.marketType;
    r.runtimeMode = context.runtimeMode;
    r.symbol = symbol;
    r.side = side;
    r.orderType = orderType;
    r.quantity = quantity;
    r.price = price;
    r.intentId = intentId;
    r.status = status;
    r.reason = reason;
    r.rawJson = raw.is_null() ? QString() : QString::fromStdString(writeJson(raw));
    r.timeMs = Clock::instance().epochMs();
    // A failed write is logged and goes no further. The order may already be at the exchange, and
    // a database error must not change what the caller is told about it.
    try {
        co_await db->upsertBlueprintLiveOrder(std::move(r));
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("写入蓝图 live 订单记录失败: ") + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << QStringLiteral("写入蓝图 live 订单记录失败: unknown error");
    }
}

// Returns the client order id of an earlier operation that makes this one wait, or nullopt. After
// an unknown opening order of BTCUSDT, further openings wait but a close goes ahead; after an
// unknown close, both wait. Although const, it first clears settled entries from the process-wide
// map.
std::optional<QString> BlueprintRuntimeGatewayService::pendingOutcomeOf(const BlueprintRuntimeGatewayContext& context,
                                                                        const QString& symbol, bool closesOnly) const
{
    auto& pending = pendingIntents();
    if (pending.isEmpty())
        return std::nullopt;
    auto* orders = tryFind<OrderService>();
    // The comparison works because submitLiveOrder and closeLivePosition send the same client
    // order id that they note here.
    const QStringList open = orders ? orders->pendingOutcomeClientIds() : QStringList();
    // Settled (an order event, a snapshot row or a look-up by client id) when the order service no
    // longer holds it as unknown.
    for (auto it = pending.begin(); it != pending.end();) {
        // erase returns the next position, so the iterator moves on by itself only when nothing
        // was removed.
        if (!open.contains(it.key()))
            it = pending.erase(it);
        else
            ++it;
    }
    // Entries hold the shortened mount key, so the mount id has to be shortened the same way
    // before comparing. Symbols are compared as they are, which requires both sides to be
    // normalised.
    const QString key = mountKeyOf(context.mountId);
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        if (it->mountKey == key && it->symbol == symbol && (!closesOnly || it->close))
            return it.key();
    return std::nullopt;
}

// Records that an operation may have been carried out. The symbol must be normalised already, and
// close tells whether later closes have to wait as well.
void BlueprintRuntimeGatewayService::notePendingOutcome(const QString& clientOrderId,
                                                        const BlueprintRuntimeGatewayContext& context,
                                                        const QString& symbol, bool close)
{
    // Without a client order id the entry could not be matched with the order service's list and
    // would never be recognised as settled, so none is made.
    if (!clientOrderId.isEmpty())
        pendingIntents().insert(clientOrderId, {mountKeyOf(context.mountId), symbol, close});
}

// Reads contract size, lot size and tick size of a swap from OKX's public instrument list and
// shapes them like a row of the symbol catalogue. It returns nullopt whenever the name, the
// service, the request or the reply falls short; an order can then still go on with the catalogue
// row.
QCoro::Task<std::optional<JsonObject>> BlueprintRuntimeGatewayService::fetchOkxPublicFuturesSymbolMeta(QString symbol)
{
    const QString instId = okxSwapInstId(symbol);
    if (instId.isEmpty())
        co_return std::nullopt;
    try {
        auto* http = tryFind<HttpService>();
        if (!http)
            co_return std::nullopt;
        const QString base = TradePlatform::getPlatformValue(QStringLiteral("spot_http"), QStringLiteral("OKX"));
        HttpRequestOptions options;
        options.query = {{QStringLiteral("instType"), QStringLiteral("SWAP")}, {QStringLiteral("instId"), instId}};
        const HttpServiceResponse r = co_await http->get(base + QStringLiteral("/api/v5/public/instruments"), options);
        if (r.statusCode != 200 || !r.data || !r.data->is_object())
            co_return std::nullopt;
        const JsonObject& body = r.data->get_object();
        // OKX answers with status 200 even for some errors and puts the verdict in "code", where
        // "0" means success. The HTTP status alone would not be enough.
        if (textOf(at(body, "code")) != u"0")
            co_return std::nullopt;
        const Json& data = at(body, "data");
        if (!data.is_array() || data.get_array().empty() || !data.get_array().front().is_object())
            co_return std::nullopt;
        const JsonObject& inst = data.get_array().front().get_object();
        const QString s = normalizeSymbolPair(symbol).trimmed().toUpper();
        // The symbol is split at its quote: "BTCUSDT" gives the quote USDT and leaves BTC. If no
        // known quote fits, both parts stay empty.
        QString quote;
        for (const char* q : {"USDT", "USDC", "USD"})
            if (quote.isEmpty() && s.endsWith(QLatin1String(q)))
                quote = QString::fromLatin1(q);
        const QString base36 = quote.isEmpty() || s.size() <= quote.size() ? QString() : s.left(s.size() - quote.size());
        JsonObject extra;
        // These values keep the names OKX gives them and go into "extra", where submitLiveOrder
        // looks for them first.
        for (const char* k : {"ctVal", "ctValCcy", "lotSz", "minSz", "tickSz", "settleCcy", "instIdCode"})
            extra[k] = at(inst, k);
        // The mode follows from the quote, and a contract quoted in USD belongs to COIN, the same
        // rule as in futuresModeCandidates.
        co_return JsonObject{{"platform", "OKX"},
                             {"type", "Futures"},
                             {"mode", jstr(quote == u"USD" ? QStringLiteral("COIN") : quote)},
                             {"symbol", jstr(s)},
                             {"prefix", jstr(base36)},
                             {"base_asset", jstr(base36)},
                             {"suffix", jstr(quote)},
                             {"quote_asset", jstr(quote)},
                             {"extra", std::move(extra)}};
    } catch (const std::exception& e) {
        qDebug().noquote() << "[BlueprintGateway] fetch OKX futures symbol meta failed: " + QString::fromUtf8(e.what());
    } catch (...) {
        qDebug().noquote() << "[BlueprintGateway] fetch OKX futures symbol meta failed: unknown error";
    }
    co_return std::nullopt;
}

namespace {

// Reads a field that may hold a map or the JSON text of a map. Blank text, unreadable text and
// other types give an empty map, so callers can merge the result without checking it.
JsonObject dynamicMap(const Json& v)
{
    if (v.is_object())
        return v.get_object();
    if (v.is_string()) {
        const QString t = fromJsonString(v.get_string()).trimmed();
        if (!t.isEmpty())
            if (const std::optional<Json> d = parseJson(t.toUtf8()); d && d->is_object())
                return d->get_object();
    }
    return {};
}

bool isOkxPlatformName(const QString& platform)
{
    const QString p = platform.trimmed().toUpper();
    return !p.isEmpty() && (p.contains(u"OKX") || p.contains(u"OKEX"));
}

// Joins a catalogue row with fresh data from OKX under two opposite rules: outside "extra" the
// stored values win, inside it the fetched ones do. A stored ctVal of 0.1 gives way to a fetched
// 0.01, while a stored prefix stays.
JsonObject mergeOkxMeta(const JsonObject& row, const JsonObject& fetched)
{
    JsonObject out = row;
    for (const auto& kv : fetched) {
        // Skipped here because "extra" is merged member by member below; copying it whole would
        // lose stored members that OKX does not send.
        if (kv.key() == "extra")
            continue;
        const Json* held = out.if_contains(kv.key());
        const QString heldText = held ? textOf(*held).trimmed() : QString();
        // Only missing or blank fields are filled, and a fetched null fills nothing.
        if (heldText.isEmpty() && !kv.value().is_null())
            out[kv.key()] = kv.value();
    }
    JsonObject extra = dynamicMap(at(row, "extra"));
    for (const auto& kv : dynamicMap(at(fetched, "extra")))
        extra[kv.key()] = kv.value();
    out["extra"] = std::move(extra);
    return out;
}

} // namespace

// Finds the contract details that go along with a futures order. The catalogue is asked mode by
// mode; for OKX the public data is fetched and merged on top. If that fetch fails, the catalogue
// row alone is returned, and nullopt if there is none.
QCoro::Task<std::optional<JsonObject>> BlueprintRuntimeGatewayService::resolveFuturesSymbolMeta(
    BlueprintRuntimeGatewayContext context, QString platform, QString symbol)
{
    auto* config = tryFind<ConfigService>();
    if (!config)
        co_return std::nullopt;
    const QString p = (platform.trimmed().isEmpty() ? context.platform : platform).trimmed();
    const QString s = normalizeSymbolPair(symbol);
    if (p.isEmpty() || s.isEmpty())
        co_return std::nullopt;
    std::optional<JsonObject> row;
    // The first hit ends the search. As the list ends with an empty mode, a symbol filed under an
    // unexpected mode can still be found, but only after the more exact ones have failed.
    for (const QString& mode : futuresModeCandidates(context.contractMode, s)) {
        const Json found = config->findSymbolCatalogItem(true, p, s, mode);
        if (found.is_object()) {
            row = found.get_object();
            break;
        }
    }
    // The request is made even when the catalogue has a row, because the sizes OKX reports now
    // take precedence over stored ones.
    if (isOkxPlatformName(p)) {
        const std::optional<JsonObject> fetched = co_await fetchOkxPublicFuturesSymbolMeta(s);
        if (fetched && !fetched->empty())
            co_return row ? mergeOkxMeta(*row, *fetched) : *fetched;
    }
    co_return row;
}

// Removes a closed position from the in-memory list at once instead of waiting for the next
// update, so that a following pass does not try to close it again. The order service is told of
// the close before the rows go.
void BlueprintRuntimeGatewayService::optimisticallyClearClosedFuturesPosition(const QString& accountKey,
                                                                              const JsonObject& position,
                                                                              const QString& symbol)
{
    auto* orders = tryFind<OrderService>();
    if (!orders)
        return;
    const QString target = normalizeSymbolPair(symbol);
    const QString targetSide = positionSideOf(position);
    const QString rawSide = text(position, "side");
    // The mark in the row's own terms, as the order service keys its snapshots.
    QString markSide = text(position, "positionSide").toUpper();
    // Only a row without the field uses its order side instead. A field that is present but empty
    // is passed on empty.
    if (!position.contains("positionSide"))
        markSide = rawSide.toUpper();
    // An order side is turned into the position side it stands for, as the mark uses LONG and
    // SHORT.
    if (markSide == u"BUY")
        markSide = QStringLiteral("LONG");
    else if (markSide == u"SELL")
        markSide = QStringLiteral("SHORT");
    orders->markRecentFuturesPositionClose(accountKey, markSide, rawSide, target);
    // Row ids are collected first and removed after the loop, since removing while iterating would
    // disturb the iterator. They are grouped by the key written in each row, which may be spelled
    // differently from the accountKey passed in.
    std::map<QString, std::vector<OrderRowList::RowId>> drop;
    for (auto it = orders->futuresPositions().begin(); it != orders->futuresPositions().end(); ++it) {
        const OrderRow& row = *it;
        if (!AccountKeyUtils::keysReferToSameAccount(text(row, "accountKey"), accountKey, text(row, "platform")))
            continue;
        if (normalizeSymbolPair(text(row, "symbol")) != target)
            continue;
        const QString own = positionSideOf(row);
        // Sides are compared when both are known, so the opposite leg of a hedged symbol stays. If
        // either is unknown, only a row equal to the closed one is removed.
        const bool same = !targetSide.isEmpty() && !own.isEmpty() ? own == targetSide : row == position;
        if (same)
            drop[text(row, "accountKey")].push_back(it.id());
    }
    for (const auto& [key, ids] : drop)
        orders->mutableFuturesPositions().remove(key, ids);
}

// ---- submit ----

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGatewayService::submitLiveOrder(
    BlueprintRuntimeGatewayContext context, JsonObject extraIn, QString intentId, QString orderType,
    QString quantityUnit, double referencePrice, double quantity, bool close, QString sideText, QString symbolText)
{
    // The order of steps matters from here on: checks and waiting rules first, then the position
    // and contract details, then a pending record, and only then the request. Nothing is recorded
    // for an order that is stopped before the pending record.
    if (auto r = commonChecks(context, "runtime_gateway_order_service_unavailable_submit_live_order",
                              "runtime_gateway_no_available_account_submit_live_order"))
        co_return *r;
    // Written as a negation so that NaN, for which each comparison is false, is refused along with
    // zero and negative amounts.
    if (!(quantity > 0))
        co_return rejection(tr("runtime_gateway_order_quantity_must_be_greater_than_zero"));
    const QString symbol = normalizeSymbolPair(symbolText);
    // Only "place_limit" makes a limit order; other types go out as market orders.
    const bool limit = orderType.trimmed().toLower() == u"place_limit";
    const OrderSide side = sideText.trimmed().toUpper() == u"SELL" ? OrderSide::sell : OrderSide::buy;
    const bool quote = quantityUnit.trimmed().toLower() == u"quote";
    const bool futures = context.marketType == u"futures";

    // An opening order waits while an earlier order of the mount and symbol has an unknown outcome (it
    // may have been placed); a close waits while an earlier close of them is unknown.
    if (const std::optional<QString> waiting = pendingOutcomeOf(context, symbol, close))
        co_return skipped(trParams("runtime_gateway_order_outcome_pending",
                                   {{QStringLiteral("symbol"), symbol}, {QStringLiteral("clientOrderId"), *waiting}}));

    // A futures close needs an open position and is skipped without one. Spot closes have no
    // position row and go on without this lookup.
    std::optional<JsonObject> position;
    bool closeAll = false;
    if (close && futures) {
        position = findFuturesPosition(context.accountKey, symbol, sideText);
        const double held = position ? std::abs(toDouble(at(*position, "qty"))) : 0;
        if (held == 0)
            co_return skipped(QStringLiteral("No open position to close."));
        // The small allowance absorbs rounding in the last digits: with 0.3 held, a quantity of
        // 0.299999999999 still closes everything, while 0.29 is a partial close.
        closeAll = quantity >= held - 0.00000001;
    }
    const QString positionSide = position ? text(*position, "positionSide") : QString();
    // Created before the first record is written, so that the pending record, the request and the
    // final record all carry one id.
    const QString clientOrderId = buildBlueprintClientOrderId(intentId, context.mountId);
    const QString platform = resolveEffectiveOrderPlatform(context);
    std::optional<JsonObject> meta;
    if (futures)
        meta = co_await resolveFuturesSymbolMeta(context, platform, symbol);
    // For OKX the contract sizes are logged before sending, as they decide how a quantity converts
    // into contracts. This block changes nothing in the order.
    if (futures && isOkxPlatformName(platform)) {
        const JsonObject m = meta.value_or(JsonObject());
        const JsonObject mx = dynamicMap(at(m, "extra"));
        // Looks in "extra" before the top level, since mergeOkxMeta puts the freshly fetched
        // values there.
        auto metaText = [&](const char* k) {
            const QString v = text(mx, k);
            return v.isEmpty() ? text(m, k) : v;
        };
        qDebug().noquote() << "[BlueprintGateway][live-order][prepare] contextPlatform=" + context.platform
                                  + " accountPlatform=" + platform + " symbol=" + symbol
                                  + " qty=" + QString::number(quantity) + " unit=" + (quote ? "quote" : "base")
                                  + " ctVal=" + metaText("ctVal") + " ctValCcy=" + metaText("ctValCcy")
                                  + " lotSz=" + metaText("lotSz") + " minSz=" + metaText("minSz")
                                  + " tickSz=" + metaText("tickSz");
    }

    // The caller's extra fields come first and the service's own are written over them, so a
    // caller cannot change the source or the intent id of an order.
    JsonObject extra = extraIn;
    QString dataSource = context.platform;
    if (auto* config = tryFind<ConfigService>())
        dataSource = config->defaultDataSource().value();
    extra["dataSource"] = jstr(dataSource);
    extra["source"] = "blueprint";
    extra["intentId"] = jstr(intentId);
    if (!context.platform.trimmed().isEmpty())
        extra["contextPlatform"] = jstr(context.platform.trimmed());
    if (!platform.isEmpty())
        extra["accountPlatform"] = jstr(platform);
    extra["inputQuantity"] = quantity;
    extra["inputQuantityUnit"] = quote ? "quote" : "base";
    extra["quantityUnit"] = quote ? "quote" : "base";
    if (!context.mountId.trimmed().isEmpty())
        extra["mountId"] = jstr(context.mountId);
    extra["runtimeMode"] = jstr(context.runtimeMode);
    if (closeAll)
        extra["closeAll"] = true;
    if (futures) {
        // The leverage goes out as a whole number, rounded half away from zero: 2.5 becomes 3 and
        // 12.4 becomes 12. The fields below keep the exact value.
        extra["lever"] = std::int64_t(std::llround(context.leverage));
        for (const char* k : {"leverage", "runtimeLeverage", "mountLeverage", "contextLeverage"})
            extra[k] = context.leverage;
        if (meta && !meta->empty())
            extra["symbolMeta"] = *meta;
        // extraIn is read on purpose: in extra the source has been overwritten with "blueprint"
        // above, so the test would hold for any caller.
        if (quote
            && (textOf(at(extraIn, "source")).trimmed().toLower() == u"blueprint" || context.runtimeMode == u"live"))
            extra["skipFuturesQuantityValidation"] = true;
    }
    if (!positionSide.isEmpty())
        extra["positionSide"] = jstr(positionSide);

    OrderRequest request;
    request.platform = platform;
    request.symbol = symbol;
    request.marketType = futures ? OrderMarketType::futures : OrderMarketType::spot;
    request.side = side;
    request.type = limit ? OrderTypeKind::limit : OrderTypeKind::market;
    request.quantity = quantity;
    request.quantityUnit = quote ? OrderQuantityUnit::quote : OrderQuantityUnit::base;
    // A reference price that is zero or negative is left unset rather than passed on as if it were
    // a price.
    if (referencePrice > 0)
        request.referencePrice = referencePrice;
    // There is no separate limit price among the parameters; the reference price doubles as the
    // price of a limit order.
    if (limit)
        request.price = referencePrice;
    // Keeps a close from opening a position in the other direction if less is held than expected.
    if (close)
        request.reduceOnly = true;
    if (!clientOrderId.isEmpty())
        request.clientOrderId = clientOrderId;
    request.mode = context.contractMode;
    request.extra = std::move(extra);

    const QString kind = limit ? QStringLiteral("limit") : QStringLiteral("market");
    const QString sideName = orderEnumName(side);
    // Written before sending, so that a trace of the order exists even if the process stops before
    // the reply arrives. The write is awaited to keep this order.
    co_await persistRecord(clientOrderId, context, intentId, kind, QStringLiteral("LIVE_PENDING"), symbol, {},
                           referencePrice, quantity, nullptr, {}, {}, sideName);
    std::optional<QString> failure;
    // From here the request may have left: a failure is no rejection, its outcome is unknown.
    bool mayHaveLeft = false;
    try {
        auto* orders = tryFind<OrderService>();
        if (!orders)
            throw std::runtime_error("OrderService is not registered");
        // Set right before the call. An exception thrown above this line means that nothing was
        // sent and ends as a plain rejection.
        mayHaveLeft = true;
        const OrderResult reply = co_await orders->submitOrderByAccountKey(context.accountKey, request);
        const QString requestId = reply.requestId.value_or(QString());
        // Tested before success or refusal, because an unknown outcome also has success set to
        // false and would otherwise be recorded as rejected.
        if (outcomeUnknown(reply)) {
            // Perhaps placed: the record stays pending and the mount's next opening orders of the
            // symbol wait until the order service settles it.
            notePendingOutcome(clientOrderId, context, symbol, close);
            const QString reason = replyReason(reply, {}, QStringLiteral("Trade gateway rejected the request."));
            co_await persistRecord(clientOrderId, context, intentId, kind, QStringLiteral("LIVE_PENDING"), symbol, {},
                                   referencePrice, quantity, rawOf(reply), reason, requestId, sideName);
            co_return pendingOutcome(reason, requestId, rawOf(reply));
        }
        const QString reason = replyReason(reply, QStringLiteral("Trade gateway accepted the request."),
                                           QStringLiteral("Trade gateway rejected the request."));
        // Plain arguments only: GCC miscompiles conditional temporaries inside co_await calls.
        const QString status = reply.success ? QStringLiteral("LIVE_ACCEPTED") : QStringLiteral("LIVE_REJECTED");
        // The id the exchange gave the order is dug out of the raw reply; it stays empty if the
        // reply names none.
        const QString exchangeId = extractOrderIdFromRaw(rawOf(reply));
        co_await persistRecord(clientOrderId, context, intentId, kind, status, symbol, exchangeId, referencePrice,
                               quantity, rawOf(reply), reason, requestId, sideName);
        if (!reply.success)
            co_return rejection(reason, requestId, rawOf(reply));
        BlueprintRuntimeLiveOrderResult r = acceptance(QStringLiteral("LIVE_ACCEPTED"), reason, requestId, rawOf(reply));
        co_return r;
    } catch (const std::exception& e) {
        // C++ does not allow co_await inside a catch handler. Only the text is carried out, and
        // the record is written after the handler.
        failure = QString::fromUtf8(e.what());
    }
    {
        // The try block returns on each of its paths, so this point is reached only through the
        // handler and failure is always set.
        const QString error = *failure;
        qDebug().noquote() << "[BlueprintGateway] submitLiveOrder failed: " + error;
        const QString reason = trParams("runtime_gateway_submit_exception", {{QStringLiteral("error"), error}});
        if (mayHaveLeft) {
            // Perhaps placed: pending, and the mount's next opening orders of the symbol wait for it.
            notePendingOutcome(clientOrderId, context, symbol, close);
            co_await persistRecord(clientOrderId, context, intentId, kind, QStringLiteral("LIVE_PENDING"), symbol, {},
                                   referencePrice, quantity, nullptr, reason, {}, sideName);
            co_return pendingOutcome(reason);
        }
        // Reached only when the order service was gone before the call, so the order surely did
        // not leave and may be called rejected.
        co_await persistRecord(clientOrderId, context, intentId, kind, QStringLiteral("LIVE_REJECTED"), symbol, {},
                               referencePrice, quantity, nullptr, reason, {}, sideName);
        co_return rejection(reason);
    }
}

// ---- cancel ----

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGatewayService::cancelLiveOrder(
    QString algoId, QString clientAlgoId, QString clientOrderId, BlueprintRuntimeGatewayContext context,
    QString intentId, QString orderId, QString symbolText)
{
    // Cancels one order. The request names it by whichever of the four ids the caller has, and
    // marketType decides which call of the order service is used. The outcome is recorded under
    // the client order id, so without that id no record is kept.
    if (auto r = commonChecks(context, "runtime_gateway_order_service_unavailable_cancel_order",
                              "runtime_gateway_no_available_account_cancel_order"))
        co_return *r;
    const QString symbol = normalizeSymbolPair(symbolText);
    algoId = algoId.trimmed();
    clientAlgoId = clientAlgoId.trimmed();
    clientOrderId = clientOrderId.trimmed();
    orderId = orderId.trimmed();
    // The ids are trimmed first, so one consisting of blanks does not count. Without any id the
    // request could not say which order is meant.
    if (algoId.isEmpty() && clientAlgoId.isEmpty() && clientOrderId.isEmpty() && orderId.isEmpty())
        co_return rejection(tr("runtime_gateway_missing_cancel_order_identifier"));
    // Only ids that are present are added, so that the order service never sees an empty one.
    JsonObject request{{"platform", jstr(context.platform)},
                       {"accountKey", jstr(context.accountKey)},
                       {"symbol", jstr(symbol)},
                       {"rawSymbol", jstr(symbol)}};
    if (!orderId.isEmpty())
        request["orderId"] = jstr(orderId);
    if (!clientOrderId.isEmpty())
        request["clientOrderId"] = jstr(clientOrderId);
    if (!algoId.isEmpty())
        request["algoId"] = jstr(algoId);
    if (!clientAlgoId.isEmpty())
        request["clientAlgoId"] = jstr(clientAlgoId);
    if (!context.mountId.trimmed().isEmpty())
        request["mountId"] = jstr(context.mountId);
    request["disableGroupedCancel"] = true;
    request["extra"] = operationExtra(context, intentId);
    std::optional<QString> failure;
    try {
        auto* orders = tryFind<OrderService>();
        if (!orders)
            throw std::runtime_error("OrderService is not registered");
        OrderResult reply;
        if (context.marketType == u"spot")
            reply = co_await orders->cancelSpotOrderByAccountKey(context.accountKey, request);
        else
            reply = co_await orders->cancelFuturesOrderByAccountKey(context.accountKey, request);
        const QString reason = replyReason(reply, tr("runtime_gateway_cancel_request_accepted"),
                                           tr("runtime_gateway_cancel_request_rejected"));
        // The caller's order id is preferred; the reply is searched only when the order was named
        // in another way.
        const QString exchangeId = !orderId.isEmpty() ? orderId : extractOrderIdFromRaw(rawOf(reply));
        const QString requestId = reply.requestId.value_or(QString());
        const QString status = reply.success ? QStringLiteral("LIVE_CANCELLED") : QStringLiteral("LIVE_REJECTED");
        co_await persistRecord(clientOrderId, context, intentId, QStringLiteral("cancel_order"), status, symbol,
                               exchangeId, 0, 0, rawOf(reply), reason, requestId);
        if (!reply.success)
            co_return rejection(reason, requestId, rawOf(reply));
        BlueprintRuntimeLiveOrderResult r = acceptance(QStringLiteral("LIVE_CANCELLED"), reason, requestId, rawOf(reply));
        co_return r;
    } catch (const std::exception& e) {
        // As in submitLiveOrder, the text leaves the handler so that the record can be awaited
        // below.
        failure = QString::fromUtf8(e.what());
    }
    {
        const QString error = *failure;
        qDebug().noquote() << "[BlueprintGateway] cancelLiveOrder failed: " + error;
        const QString reason = trParams("runtime_gateway_cancel_exception", {{QStringLiteral("error"), error}});
        co_await persistRecord(clientOrderId, context, intentId, QStringLiteral("cancel_order"),
                               QStringLiteral("LIVE_REJECTED"), symbol, orderId, 0, 0, nullptr, reason);
        co_return rejection(reason);
    }
}

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGatewayService::cancelAllLiveOrders(
    BlueprintRuntimeGatewayContext context, QString intentId, QString symbolText)
{
    // Cancels the mount's open orders of one symbol, one after another, and sums up the outcome. A
    // refused cancel does not stop the rest; an exception does.
    if (auto r = commonChecks(context, "runtime_gateway_order_service_unavailable_cancel_order",
                              "runtime_gateway_no_available_account_cancel_order"))
        co_return *r;
    const QString mountId = context.mountId.trimmed();
    const QString symbol = normalizeSymbolPair(symbolText);
    auto* orders = tryFind<OrderService>();
    if (!orders)
        co_return rejection(tr("runtime_gateway_order_service_unavailable_cancel_order"));
    const OrderRowList& list = context.marketType == u"spot" ? orders->spotOpenOrders() : orders->futuresOpenOrders();
    // The matching rows are copied before the first cancel. The loop below suspends at each
    // request, and the order service's own list may change in the meantime.
    std::vector<JsonObject> mine;
    for (const OrderRow& row : list) {
        // The key must be equal to the context's as text here, a stricter test than the one used
        // for positions.
        if (text(row, "accountKey") != context.accountKey)
            continue;
        const QString rs = text(row, "rawSymbol");
        if (normalizeSymbolPair(rs.isEmpty() ? text(row, "symbol") : rs) != symbol)
            continue;
        // Without a mount every open order of the symbol on the account is cancelled.
        if (mountId.isEmpty() || orderBelongsToMount(mountId, row))
            mine.push_back(row);
    }
    // Nothing to cancel is already the wanted state, so this skip is marked as accepted.
    if (mine.empty())
        co_return skipped(tr("runtime_gateway_no_cancelable_order"), true);
    int success = 0;
    JsonArray errors;
    QString firstRequestId;
    std::optional<QString> failure;
    try {
        for (const JsonObject& row : mine) {
            // The request starts as a copy of the open order, so it brings along the ids under
            // whatever names the exchange uses. The fields set below replace the ones the service
            // has to be sure of.
            JsonObject request = row;
            request["platform"] = jstr(context.platform);
            request["accountKey"] = jstr(context.accountKey);
            request["symbol"] = jstr(symbol);
            const QString rs = text(row, "rawSymbol");
            // The symbol as the row spells it is kept where there is one; the normalised form is
            // the last resort.
            request["rawSymbol"] = jstr(!rs.isEmpty() ? rs : !text(row, "symbol").isEmpty() ? text(row, "symbol") : symbol);
            if (!mountId.isEmpty())
                request["mountId"] = jstr(mountId);
            request["disableGroupedCancel"] = true;
            // The row's extra may be a map or JSON text. Its members are kept, and the marks of
            // this operation win where both have the same name.
            JsonObject extra = dynamicMap(at(row, "extra"));
            for (const auto& kv : operationExtra(context, intentId))
                extra[kv.key()] = kv.value();
            request["extra"] = std::move(extra);
            // Looked up again for each order, because the previous round suspended and a pointer
            // from before might no longer be valid.
            auto* service = tryFind<OrderService>();
            if (!service)
                throw std::runtime_error("OrderService is not registered");
            // The search covers the whole request, including the nested extra, and gives the id
            // under which this single cancel is recorded.
            const QString cid = extractTextByKeys(Json(request), {QStringLiteral("clientorderid"), QStringLiteral("clordid"),
                                                                  QStringLiteral("clientoid"), QStringLiteral("orderlinkid"),
                                                                  QStringLiteral("clientalgoid"), QStringLiteral("algoclordid")});
            QString exchangeId = extractTextByKeys(Json(request), {QStringLiteral("orderid"), QStringLiteral("ordid"),
                                                                   QStringLiteral("id")});
            OrderResult reply;
            if (context.marketType == u"spot")
                reply = co_await service->cancelSpotOrderByAccountKey(context.accountKey, request);
            else
                reply = co_await service->cancelFuturesOrderByAccountKey(context.accountKey, request);
            const QString requestId = reply.requestId.value_or(QString()).trimmed();
            // The first non-empty request id stands for the whole batch in the final result.
            if (firstRequestId.isEmpty())
                firstRequestId = requestId;
            // Only a row without an order id of its own needs the reply to supply one.
            if (exchangeId.isEmpty())
                exchangeId = extractOrderIdFromRaw(rawOf(reply));
            const QString reason = replyReason(reply, tr("runtime_gateway_cancel_request_accepted"),
                                               tr("runtime_gateway_cancel_request_rejected"));
            const QString status = reply.success ? QStringLiteral("LIVE_CANCELLED") : QStringLiteral("LIVE_REJECTED");
            co_await persistRecord(cid, context, intentId, QStringLiteral("cancel_all_orders"), status, symbol,
                                   exchangeId, 0, 0, rawOf(reply), reason, requestId);
            if (reply.success)
                ++success;
            else
                errors.emplace_back(jstr(reason));
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Cancels that were accepted before the exception stay done and recorded, although the batch
    // as a whole is reported as rejected.
    if (failure) {
        const QString error = *failure;
        qDebug().noquote() << "[BlueprintGateway] cancelAllLiveOrders failed: " + error;
        co_return rejection(trParams("runtime_gateway_cancel_exception", {{QStringLiteral("error"), error}}),
                            firstRequestId);
    }
    const int total = int(mine.size());
    // Only a complete batch counts as accepted. With 3 orders and 2 successes the result is a
    // rejection with total 3, success 2 and one entry in errors; its reason quotes the first
    // error.
    if (success == total) {
        BlueprintRuntimeLiveOrderResult r = acceptance(QStringLiteral("LIVE_CANCELLED"), trParams("runtime_gateway_cancel_all_request_accepted", {{QStringLiteral("count"), QString::number(success)}}), firstRequestId, JsonObject{{"total", total}, {"success", success}});
        co_return r;
    }
    const QString message = errors.empty() ? tr("runtime_gateway_cancel_request_rejected") : textOf(errors.front());
    const QString reason = trParams("runtime_gateway_cancel_all_request_partial_failed",
                                    {{QStringLiteral("success"), QString::number(success)},
                                     {QStringLiteral("total"), QString::number(total)},
                                     {QStringLiteral("message"), message}});
    JsonObject counts{{"total", total}, {"success", success}, {"errors", errors}};
    co_return rejection(reason, firstRequestId, std::move(counts));
}

// ---- close ----

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGatewayService::closeLivePosition(
    QString closeSide, BlueprintRuntimeGatewayContext context, QString intentId, QString symbolText,
    double referencePrice)
{
    // Closes a whole futures position at the market. Unlike submitLiveOrder with close set, it
    // takes no quantity: the size comes from the position row. The steps are the same otherwise:
    // check, wait, record as pending, send, record the outcome.
    if (auto r = commonChecks(context, "runtime_gateway_order_service_unavailable_close_position",
                              "runtime_gateway_no_available_account_close_position"))
        co_return *r;
    if (context.marketType == u"spot")
        co_return skipped(tr("runtime_gateway_close_position_only_supports_futures"));
    const QString symbol = normalizeSymbolPair(symbolText);
    // An earlier close of the mount and symbol without a verdict may have been done: this one waits.
    if (const std::optional<QString> waiting = pendingOutcomeOf(context, symbol, true))
        co_return skipped(trParams("runtime_gateway_order_outcome_pending",
                                   {{QStringLiteral("symbol"), symbol}, {QStringLiteral("clientOrderId"), *waiting}}));
    // closeSide only chooses the leg when a symbol has both. The quantity is the full size of that
    // row, without its sign.
    const std::optional<JsonObject> position = findFuturesPosition(context.accountKey, symbol, closeSide);
    const double quantity = position ? std::abs(toDouble(at(*position, "qty"))) : 0;
    if (!position || quantity == 0)
        co_return skipped(QStringLiteral("No open position to close."));
    // The position's own side: a row without one takes it from the sign of its quantity.
    const QString side = positionOrderSideOf(*position);
    const QString positionSide = text(*position, "positionSide");
    const QString qtyUnit = text(*position, "qtyUnit").toLower();
    // Counts only a real JSON true; text such as "true" or the number 1 does not set the flag.
    auto isTrue = [&](const char* k) {
        const Json& v = at(*position, k);
        return v.is_bool() && v.get_bool();
    };
    // Whether the quantity counts contracts or coins. A wrong answer would close a different
    // amount, so the row's flags and its unit are both consulted.
    bool inContracts = isTrue("quantityInContract") || isTrue("htxQuantityInContract") || qtyUnit == u"contract";
    const QString platform = resolveEffectiveOrderPlatform(context).toUpper();
    const bool htx = platform == u"HTX" || platform.contains(u"HUOBI");
    // HTX has a rule of its own: the quantity must be at least 1, and the row must be marked as
    // contracts or name no unit. A size of 3 without a unit counts as contracts, 3 with another
    // unit and no flag does not, and 0.5 never does.
    if (htx)
        inContracts = quantity >= 1 && (inContracts || qtyUnit.isEmpty());
    const QString clientOrderId = buildBlueprintClientOrderId(intentId, context.mountId);
    // Recorded before the close is sent, for the same reason as in submitLiveOrder.
    co_await persistRecord(clientOrderId, context, intentId, QStringLiteral("close_position"),
                           QStringLiteral("LIVE_PENDING"), symbol, {}, referencePrice, quantity, nullptr, {}, {}, side);
    JsonObject extra = operationExtra(context, intentId);
    extra["closeAll"] = true;
    if (inContracts)
        extra["quantityInContract"] = true;
    if (htx && inContracts)
        extra["htxQuantityInContract"] = true;
    std::optional<QString> failure;
    // From here the close may have left: a failure is no rejection, its outcome is unknown.
    bool mayHaveLeft = false;
    try {
        auto* orders = tryFind<OrderService>();
        if (!orders)
            throw std::runtime_error("OrderService is not registered");
        // An empty side or id is passed as absent, so the order service can tell "not given" from
        // an empty value.
        std::optional<QString> closeSideOf, closeClientId;
        if (!positionSide.isEmpty())
            closeSideOf = positionSide;
        if (!clientOrderId.isEmpty())
            closeClientId = clientOrderId;
        mayHaveLeft = true;
        const OrderResult reply = co_await orders->closeFuturesPositionByAccountKey(
            context.accountKey, true, context.contractMode, closeSideOf, inContracts, quantity, side, symbol,
            closeClientId, extra);
        const QString requestId = reply.requestId.value_or(QString());
        if (outcomeUnknown(reply)) {
            // Noted as a close, which makes later closes of the mount and symbol wait as well as
            // later openings. A second close sent now could act on a position that is already
            // gone.
            notePendingOutcome(clientOrderId, context, symbol, true);
            const QString reason = replyReason(reply, {}, tr("runtime_gateway_close_request_rejected"));
            co_await persistRecord(clientOrderId, context, intentId, QStringLiteral("close_position"),
                                   QStringLiteral("LIVE_PENDING"), symbol, {}, referencePrice, quantity, rawOf(reply),
                                   reason, requestId, side);
            co_return pendingOutcome(reason, requestId, rawOf(reply));
        }
        const QString reason = replyReason(reply, tr("runtime_gateway_close_request_accepted"),
                                           tr("runtime_gateway_close_request_rejected"));
        const QString status = reply.success ? QStringLiteral("LIVE_ACCEPTED") : QStringLiteral("LIVE_REJECTED");
        const QString exchangeId = extractOrderIdFromRaw(rawOf(reply));
        co_await persistRecord(clientOrderId, context, intentId, QStringLiteral("close_position"), status, symbol,
                               exchangeId, referencePrice, quantity, rawOf(reply), reason, requestId, side);
        // The local row is dropped after an accepted close, and also when the exchange says that
        // nothing is open, since the row is outdated then. In the second case the caller still
        // gets a rejection.
        if (reply.success || isNoOpenPositionCloseRejection(rawOf(reply), reason))
            optimisticallyClearClosedFuturesPosition(context.accountKey, *position, symbol);
        if (!reply.success)
            co_return rejection(reason, requestId, rawOf(reply));
        BlueprintRuntimeLiveOrderResult r = acceptance(QStringLiteral("LIVE_ACCEPTED"), reason, requestId, rawOf(reply));
        co_return r;
    } catch (const std::exception& e) {
        // Carried out of the handler as text, since the records below are awaited.
        failure = QString::fromUtf8(e.what());
    }
    {
        const QString error = *failure;
        qDebug().noquote() << "[BlueprintGateway] closeLivePosition failed: " + error;
        const QString reason = trParams("runtime_gateway_close_exception", {{QStringLiteral("error"), error}});
        if (mayHaveLeft) {
            // Perhaps closed: pending, and the mount's next orders of the symbol wait for it.
            notePendingOutcome(clientOrderId, context, symbol, true);
            co_await persistRecord(clientOrderId, context, intentId, QStringLiteral("close_position"),
                                   QStringLiteral("LIVE_PENDING"), symbol, {}, referencePrice, quantity, nullptr,
                                   reason, {}, side);
            co_return pendingOutcome(reason);
        }
        // The close was never handed to the order service, so it is recorded as rejected and does
        // not hold back later ones.
        co_await persistRecord(clientOrderId, context, intentId, QStringLiteral("close_position"),
                               QStringLiteral("LIVE_REJECTED"), symbol, {}, referencePrice, quantity, nullptr, reason, {},
                               side);
        co_return rejection(reason);
    }
}

// ---- TP/SL ----

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGatewayService::updateLivePositionTpSl(
    BlueprintRuntimeGatewayContext context, QString positionSideText, std::optional<double> stopLossPrice,
    QString symbolText, std::optional<double> takeProfitPrice)
{
    // Sets or changes the take-profit and stop-loss of an open futures position. Most of the work
    // is finding the one row that is meant; the row itself is then passed to the order service.
    if (auto r = commonChecks(context, "runtime_gateway_order_service_unavailable_tpsl",
                              "runtime_gateway_no_available_account_tpsl"))
        co_return *r;
    if (context.marketType == u"spot")
        co_return skipped(tr("runtime_gateway_tpsl_only_supports_futures"));
    // NaN, infinity, zero and negative prices count as not given. One usable price is enough, and
    // the other is then passed on as absent.
    auto positiveOrNull = [](std::optional<double> v) -> std::optional<double> {
        return v && std::isfinite(*v) && *v > 0 ? v : std::nullopt;
    };
    const std::optional<double> tp = positiveOrNull(takeProfitPrice);
    const std::optional<double> sl = positiveOrNull(stopLossPrice);
    if (!tp && !sl)
        co_return rejection(tr("runtime_gateway_missing_tpsl_price"));
    const QString symbol = normalizeSymbolPair(symbolText);
    // Not null here: commonChecks has found the service, and nothing has suspended since.
    auto* orders = tryFind<OrderService>();
    // The legs of the symbol the account holds; with both a long and a short only a named side decides.
    std::vector<JsonObject> legs;
    for (const OrderRow& row : orders->futuresPositions())
        if (AccountKeyUtils::keysReferToSameAccount(text(row, "accountKey"), context.accountKey, text(row, "platform"))
            && normalizeSymbolPair(text(row, "symbol")) == symbol && toDouble(at(row, "qty")) != 0)
            legs.push_back(row);
    if (legs.empty())
        co_return skipped(QStringLiteral("No open position to close."));
    const QString wanted = positionSideText.trimmed().toUpper();
    std::optional<JsonObject> position;
    // A named side has to be held. With only a short open, asking for LONG is skipped rather than
    // applied to the short.
    if (wanted == u"LONG" || wanted == u"SHORT") {
        for (const JsonObject& row : legs)
            if (positionSideOf(row) == wanted) {
                position = row;
                break;
            }
        if (!position)
            co_return skipped(QStringLiteral("No open position to close."));
    } else {
        // Without a named side the rows must all lie on one side. Two long rows give the first of
        // them; a long and a short are refused, as the prices could be meant for either.
        const QString first = positionSideOf(legs.front());
        for (const JsonObject& row : legs)
            if (positionSideOf(row) != first)
                co_return rejection(tr("runtime_gateway_tpsl_position_side_unclear"));
        position = legs.front();
    }
    // The caller's text goes first, then the row's two possible fields. It can still be empty, as
    // for a row that shows its side only by the sign of its quantity.
    QString positionSide = positionSideText.trimmed();
    if (positionSide.isEmpty())
        positionSide = text(*position, "positionSide");
    if (positionSide.isEmpty())
        positionSide = text(*position, "posSide");
    try {
        const OrderResult reply = co_await orders->updateFuturesPositionTpSlByAccountKey(context.accountKey, *position,
                                                                                        positionSide, sl, symbol, tp);
        const QString m = reply.message.value_or(QString()).trimmed();
        // No verdict: the legs may have been placed, so this is no refusal.
        if (outcomeUnknown(reply))
            co_return pendingOutcome(m.isEmpty() ? tr("runtime_gateway_tpsl_request_rejected") : m,
                                     reply.requestId.value_or(QString()), rawOf(reply));
        if (!reply.success)
            co_return rejection(m.isEmpty() ? tr("runtime_gateway_tpsl_request_rejected") : m,
                                reply.requestId.value_or(QString()), rawOf(reply));
        BlueprintRuntimeLiveOrderResult r = acceptance(QStringLiteral("LIVE_TPSL_UPDATED"), m.isEmpty() ? tr("runtime_gateway_tpsl_request_accepted") : m, reply.requestId.value_or(QString()), rawOf(reply));
        co_return r;
    } catch (const std::exception& e) {
        // Nothing needs awaiting after this failure, so the result can be returned from within the
        // handler.
        const QString error = QString::fromUtf8(e.what());
        qDebug().noquote() << "[BlueprintGateway] updateLivePositionTpSl failed: " + error;
        // The update was on its way: its legs may stand, so this is no refusal.
        co_return pendingOutcome(trParams("runtime_gateway_tpsl_exception", {{QStringLiteral("error"), error}}));
    }
}

} // namespace morvi
