/*
 * Turns mounts, candles, order events and scenes into the state a blueprint pass works on, and a
 * pass's result into its log record and chart scene. State is written under dotted keys such as
 * context.*, risk.*, market.ohlcv.* and event.*; several functions find data by rebuilding keys
 * that others wrote, so key patterns must change together. A restore first primes the state, then
 * applies the start decision. Scenes are shared as immutable values and copied when a list has to
 * widen. Log records come as a JSON map or as appended text, and the two must stay alike.
 */
#include "blueprint_app/services/live_runtime/live_runtime_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <QRegularExpression>

#include "common/utils/account_key_utils.h"
#include "common/utils/general_utils.h"
#include "global/json_identity.h"

namespace morvi::blueprint_live {

namespace {

// The text's UTF-8, in a buffer kept from text to text when it is plain ASCII.
std::string_view utf8Of(const QString& v)
{
    // The returned view points into this buffer, one per thread, so it holds until the next call
    // on the same thread. Copy the text before converting another one.
    thread_local std::string buffer;
    buffer.resize(std::size_t(v.size()));
    for (qsizetype i = 0; i < v.size(); ++i) {
        const char16_t c = v.at(i).unicode();
        // The first character outside ASCII gives up the byte-by-byte copy and converts the whole
        // text again, replacing what was written so far.
        if (c >= 0x80)
            return buffer = v.toStdString();
        buffer[std::size_t(i)] = char(c);
    }
    return buffer;
}

// The JSON string takes its own copy of the bytes, so the shared buffer of utf8Of may be
// overwritten right after.
Json text(const QString& s)
{
    return Json(boost::json::string_view(utf8Of(s)));
}

// One lasting null that member() can return by reference when a key is missing.
const Json kNull;

// A missing key and a key holding null read the same here. The result refers into the object, so
// it is valid only while the object lives and is not changed.
const Json& member(const JsonObject& o, std::string_view key)
{
    const Json* v = o.if_contains(key);
    return v ? *v : kNull;
}

// Non-finite numbers become null; everything else is copied.
Json jsonSafe(const Json& v)
{
    // JSON has no form for NaN or infinity, so such a number is replaced at whatever depth it
    // stands. The recursion rebuilds maps and lists and keeps their order.
    if (v.is_double() && !std::isfinite(v.get_double()))
        return nullptr;
    if (v.is_object()) {
        JsonObject out;
        out.reserve(v.get_object().size());
        for (const auto& kv : v.get_object())
            out[kv.key()] = jsonSafe(kv.value());
        return out;
    }
    if (v.is_array()) {
        JsonArray out;
        out.reserve(v.get_array().size());
        for (const Json& e : v.get_array())
            out.push_back(jsonSafe(e));
        return out;
    }
    return v;
}

// Accepts the three number kinds and text that reads as a number, since payloads may carry amounts
// as strings. Booleans, null, lists, maps and unreadable text give no value, which callers can
// tell from a real zero.
std::optional<double> realOf(const Json& v)
{
    if (v.is_int64())
        return double(v.get_int64());
    if (v.is_uint64())
        return double(v.get_uint64());
    if (v.is_double())
        return v.get_double();
    if (v.is_string()) {
        const std::optional<double> d = numberFromText(view(v.get_string()));
        if (d)
            return *d;
    }
    return std::nullopt;
}

QStringList keys(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* k : list)
        out << QString::fromLatin1(k);
    return out;
}

// This list and kHistoryListKeys are indexed with the same number when scenes are merged, so a
// name must be added to both and at the same place.
const QStringList kHistoryLists = keys({"points", "items", "spans", "levels", "boxes"});
// The same names as keys of a node's map.
constexpr std::string_view kHistoryListKeys[] = {"points", "items", "spans", "levels", "boxes"};

} // namespace

// --- time and cadence ---

qint64 intervalToMilliseconds(const QString& interval)
{
    // ASCII digits, ASCII blanks, then one of "smhdwM", as the whole trimmed text.
    const QStringView t = QStringView(interval).trimmed();
    // For "15m" digits and unitAt both end at 2, the last place of the text, giving 15 * 60000 =
    // 900000. For "5 m" digits is 1 and unitAt is 2.
    qsizetype digits = 0;
    while (digits < t.size() && t[digits] >= u'0' && t[digits] <= u'9')
        ++digits;
    qsizetype unitAt = digits;
    while (unitAt < t.size() && (t[unitAt] == u' ' || (t[unitAt] >= u'\t' && t[unitAt] <= u'\r')))
        ++unitAt;
    // The unit must be the very last character and its case counts: "m" is a minute and "M" a
    // month. "1H", "h" and "5min" are all unreadable and fall back to one minute.
    if (digits == 0 || unitAt != t.size() - 1 || !QStringView(u"smhdwM").contains(t[unitAt]))
        return 60000;
    bool ok = false;
    qint64 n = t.first(digits).toLongLong(&ok);
    // A count of zero is raised to one, so "0h" reads as one hour. Together with the fallbacks
    // this keeps the result at 1000 or more, and the bucket calculations rely on that when they
    // divide by it.
    if (!ok || n < 1)
        n = 1;
    // A month is taken as 30 days; it is the default because "M" is the one accepted unit without
    // a case of its own.
    qint64 unit = 2592000000LL;
    switch (t[unitAt].unicode()) {
    case 's': unit = 1000; break;
    case 'm': unit = 60000; break;
    case 'h': unit = 3600000; break;
    case 'd': unit = 86400000; break;
    case 'w': unit = 604800000; break;
    default: break;
    }
    // A count beyond any real interval reads like an unreadable one.
    qint64 ms = 0;
    // The multiplication is checked because a long digit text can still fit 64 bits and then
    // overflow once multiplied by the unit.
    if (__builtin_mul_overflow(n, unit, &ms))
        return 60000;
    return ms;
}

// The bar length sets the pace, held within bounds by mode. A "1h" blueprint runs every 15000 ms
// live and every 60000 ms otherwise; a "1s" one every 1000 ms live and every 5000 ms otherwise.
qint64 executionCadenceMs(BlueprintTradeMountRuntimeMode mode, const QString& interval)
{
    const qint64 length = intervalToMilliseconds(interval);
    if (mode == BlueprintTradeMountRuntimeMode::live)
        return std::clamp<qint64>(length, 1000, 15000);
    return std::clamp<qint64>(length, 5000, 60000);
}

// Brings a node's timeframe to one spelling, because the result becomes part of state keys and has
// to match when they are rebuilt. "4 h" gives "4h", "1H" gives "1h" through the last line, and
// blank text gives "1m".
QString normalizeEventTimeframeForRestore(const QString& timeframe)
{
    const QString t = timeframe.trimmed();
    if (t.isEmpty())
        return QStringLiteral("1m");
    if (t == u"1M")
        return t;
    static const QRegularExpression re(QStringLiteral("^(\\d+)\\s*([smhdwM])$"));
    const QRegularExpressionMatch m = re.match(t);
    if (m.hasMatch()) {
        const QString unit = m.captured(2);
        // A capital M is a month and must keep its case: "3 M" gives "3M", whereas lowering it
        // would turn three months into three minutes.
        return m.captured(1) + (unit == u"M" ? unit : unit.toLower());
    }
    return t.toLower();
}

// Cuts a trailing SWAP after the pair has been normalized, so that a swap contract and its plain
// pair compare equal. hasOpenPositionFor applies it to both sides of its comparison.
QString normalizeRuntimeSymbol(const QString& symbol)
{
    QString s = GeneralUtils::normalizeSymbolPair(symbol);
    if (s.endsWith(QLatin1String("SWAP")))
        s.chop(4);
    return s;
}

// --- kline targets ---

QString normalizeKlineInterval(const QString& interval)
{
    // Unlike the event timeframes, blank text means "15m" here. The exact text "1M" is returned
    // before lowering, which would otherwise make one minute of one month.
    const QString t = interval.trimmed();
    if (t.isEmpty())
        return QStringLiteral("15m");
    if (t == u"1M")
        return t;
    return t.toLower();
}

// Only "spot", in any case and with blanks around it, selects spot; empty or unknown text means
// futures.
BlueprintTradeMountMarketType normalizeKlineMarketType(const QString& type)
{
    return type.trimmed().toLower() == u"spot" ? BlueprintTradeMountMarketType::spot : BlueprintTradeMountMarketType::futures;
}

// Gives the one normalized form in which candles are identified. A symbol that normalizes to
// nothing yields no binding, so callers must handle the empty result before they build a key from
// it.
std::optional<KlineBinding> klineBinding(const QString& interval, const QString& marketType, const QString& symbol)
{
    const QString s = GeneralUtils::normalizeSymbolPair(symbol).trimmed().toUpper();
    if (s.isEmpty())
        return std::nullopt;
    return KlineBinding{normalizeKlineInterval(interval), normalizeKlineMarketType(marketType), s};
}

std::optional<KlineBinding> klineBindingForMount(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding)
{
    // The market type makes a round trip through its name, so both ways of making a binding pass
    // through the same normalization.
    return klineBinding(binding.interval, blueprintTradeMountName(binding.marketType), mount.symbol());
}

// Joins market type, symbol and interval, for example "spot|BTCUSDT|15m" when the market type's
// name is "spot". Equal bindings give equal keys, provided they come from klineBinding, because
// nothing is normalized here.
QString klineSubscriptionKey(const KlineBinding& binding)
{
    return blueprintTradeMountName(binding.marketType) + u'|' + binding.symbol + u'|' + binding.interval;
}

// Turns candles into six lists of equal length, where one index means the same candle in each. An
// empty result says that no candle was usable, as opposed to a payload with empty lists.
std::optional<JsonObject> ohlcvPayloadFromCandles(const QList<qix::KLineEntity>& candles, bool closedOnly,
                                                  const QString& interval, qint64 nowMs)
{
    const qint64 bar = intervalToMilliseconds(interval);
    std::vector<qix::KLineEntity> kept;
    kept.reserve(std::size_t(candles.size()));
    for (const qix::KLineEntity& c : candles) {
        // One bad number drops the whole candle, not just its field, since a gap in one list would
        // shift it against the others.
        if (c.timestamp < 0 || !std::isfinite(c.open) || !std::isfinite(c.high) || !std::isfinite(c.low)
            || !std::isfinite(c.close) || !std::isfinite(c.volume))
            continue;
        // A candle counts as closed once its full length has passed. With "1m" and a timestamp of
        // 60000 it is left out at 119999 and kept at 120000.
        if (closedOnly && c.timestamp + bar > nowMs)
            continue;
        kept.push_back(c);
    }
    if (kept.empty())
        return std::nullopt;
    // Sorted by time so that the last element is the newest, which the market summary reads as
    // last close and last time. Candles with equal timestamps are both kept, in the order given.
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    JsonArray open, high, low, close, volume, time;
    for (const qix::KLineEntity& c : kept) {
        open.push_back(c.open);
        high.push_back(c.high);
        low.push_back(c.low);
        close.push_back(c.close);
        volume.push_back(c.volume);
        time.push_back(c.timestamp);
    }
    JsonObject out;
    out["open"] = std::move(open);
    out["high"] = std::move(high);
    out["low"] = std::move(low);
    out["close"] = std::move(close);
    out["volume"] = std::move(volume);
    out["time"] = std::move(time);
    return out;
}

// Writes the candles and where they came from under matching suffixes, for example
// "market.ohlcv.BTCUSDT.15m". marketSummaryOf looks the candles up by the same pattern, so the two
// must change together.
void attachOhlcvPayload(const KlineBinding& binding, const JsonObject& payload, BlueprintRuntimeState& state,
                        const QString& source)
{
    const QString suffix = binding.symbol + u'.' + binding.interval;
    state.set(QStringLiteral("market.ohlcv.") + suffix, payload);
    state.set(QStringLiteral("market.ohlcv.source.") + suffix, text(source));
}

// --- runtime state ---

namespace {
// The values a mount's binding gives the state, each handed to put(key, value) in their order.
template <typename Put>
void putRuntimeBinding(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding, Put&& put)
{
    // This is the single list of binding keys: the map form, the direct write and the prepared
    // values all go through it. Leverage is resolved once and stored under four names, which
    // therefore agree.
    const int leverage = blueprintMountRuntimeLeverage(mount, binding.marketType);
    put(QStringLiteral("context.mountId"), text(mount.id()));
    put(QStringLiteral("context.symbol"), text(mount.symbol()));
    put(QStringLiteral("context.accountKey"), text(binding.accountKey));
    put(QStringLiteral("context.platform"), text(binding.accountPlatform));
    put(QStringLiteral("context.interval"), text(binding.interval));
    put(QStringLiteral("context.marketType"), text(blueprintTradeMountName(binding.marketType)));
    put(QStringLiteral("context.leverage"), Json(leverage));
    put(QStringLiteral("context.mountLeverage"), Json(leverage));
    put(QStringLiteral("risk.leverage"), Json(leverage));
    put(QStringLiteral("risk.mountLeverage"), Json(leverage));
}
} // namespace

// Builds the binding values as a plain map, which mergeInto can then lay over a state.
JsonObject runtimeBindingState(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding)
{
    JsonObject s;
    putRuntimeBinding(mount, binding, [&](const QString& key, Json v) { s[key.toStdString()] = std::move(v); });
    return s;
}

// Overwrites keys the state already holds and leaves its other keys alone.
void mergeInto(BlueprintRuntimeState& state, const JsonObject& values)
{
    for (const auto& kv : values)
        state.set(QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size())), kv.value());
}

void applyRuntimeBinding(BlueprintRuntimeState& state, const BlueprintTradeMount& mount,
                         const BlueprintMountRuntimeBinding& binding)
{
    // A value the state holds already, written alike, stays as it is.
    putRuntimeBinding(mount, binding, [&](const QString& key, Json v) { state.setUnlessHeld(key, std::move(v)); });
}

// Prepares the binding values once as shared immutable JSON. The overload of applyRuntimeBinding
// below can then hand the same values to a state again and again without building the texts anew.
// They have to be made again when the mount or its binding changes.
RuntimeBindingValues runtimeBindingValues(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding)
{
    RuntimeBindingValues out;
    putRuntimeBinding(mount, binding, [&](const QString& key, Json v) {
        out.emplace_back(key, std::make_shared<const Json>(std::move(v)));
    });
    return out;
}

void applyRuntimeBinding(BlueprintRuntimeState& state, const RuntimeBindingValues& values)
{
    for (const auto& [key, value] : values)
        state.setSharedUnlessHeld(key, value);
}

namespace {
// Writes the mount's risk settings and live-order permission. Leverage comes from the same call
// with the same arguments as in putRuntimeBinding, so the two writers agree whichever runs last.
void writeConfiguration(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding,
                        BlueprintRuntimeState& state)
{
    const int leverage = blueprintMountRuntimeLeverage(mount, binding.marketType);
    // One mount setting feeds both reverse keys below, so they cannot differ after this call.
    const bool reverse = mount.reverseOrderDirection();
    state.set(QStringLiteral("context.leverage"), leverage);
    state.set(QStringLiteral("context.mountLeverage"), leverage);
    state.set(QStringLiteral("runtime.liveConfirmed"), mount.liveOrdersAllowed());
    state.set(QStringLiteral("risk.leverage"), leverage);
    state.set(QStringLiteral("risk.mountLeverage"), leverage);
    state.set(QStringLiteral("risk.maxOrderValue"), mount.maxOrderValue());
    state.set(QStringLiteral("risk.maxDailyOrders"), mount.maxDailyOrders());
    state.set(QStringLiteral("risk.orderDirectionMode"), text(blueprintTradeMountName(mount.orderDirectionMode())));
    state.set(QStringLiteral("risk.reverseOrderDirection"), reverse);
    state.set(QStringLiteral("risk.allowReverse"), reverse);
}
} // namespace

// Builds the state of a mount that starts from nothing. For an existing state use
// applyRuntimeConfigState, which refreshes binding and settings but leaves balances and event
// memory as they are.
BlueprintRuntimeState initialRuntimeState(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding)
{
    BlueprintRuntimeState state;
    state.set(QStringLiteral("context.mountId"), text(mount.id()));
    state.set(QStringLiteral("context.symbol"), text(mount.symbol()));
    writeConfiguration(mount, binding, state);
    mergeInto(state, runtimeBindingState(mount, binding));
    // Paper trading on spot needs cash to buy with, so it is given a starting balance, under both
    // spellings of the key. Because this happens only here, a later change of settings does not
    // refill the cash.
    if (mount.runtimeMode() == BlueprintTradeMountRuntimeMode::paper && binding.marketType == BlueprintTradeMountMarketType::spot) {
        state.set(QStringLiteral("balance.usdt"), kPaperSpotStartingCash);
        state.set(QStringLiteral("balance.USDT"), kPaperSpotStartingCash);
    }
    return state;
}

// Both writers overwrite, so changed mount settings replace the old ones in a state that is
// already running.
void applyRuntimeConfigState(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding,
                             BlueprintRuntimeState& state)
{
    mergeInto(state, runtimeBindingState(mount, binding));
    writeConfiguration(mount, binding, state);
}

namespace {
// Records the bar that is open now as the last one seen by this node. The key ends in node id and
// timeframe, and the timeframe is also stored by itself so that
// suppressRestoreBarEventsForCurrentBucket can rebuild the key later.
void primeBarBucket(const BlueprintNodeInstance& node, qint64 nowMs, const BlueprintMountRuntimeBinding& binding,
                    BlueprintRuntimeState& state, const QString& prefix)
{
    const Json* param = node.params().if_contains("timeframe");
    // A missing or null parameter falls back to the interval of the binding. An empty string does
    // not: it is normalized and becomes "1m".
    const QString raw = param && !param->is_null() ? valueText(*param) : binding.interval;
    const QString timeframe = normalizeEventTimeframeForRestore(raw);
    // Whole division numbers the bars since the epoch. With "15m", 2700500 / 900000 gives bucket
    // 3, and it stays 3 until 3600000.
    const qint64 bucket = nowMs / intervalToMilliseconds(timeframe);
    state.set(prefix + u'.' + node.id() + u'.' + timeframe, bucket);
    state.set(QStringLiteral("event.timeframe.") + node.id(), text(timeframe));
}
} // namespace

// Prepares a state for going on after a restart, so that timers and bars already under way are not
// taken for new ones. Call it before applyRestoreOnStartDecision, which relies on the bucket and
// timeframe keys written here.
void primeRuntimeStateForStartupRestore(bool pendingOnStartDecision, const BlueprintDocument& document,
                                        const BlueprintMountRuntimeBinding& binding, BlueprintRuntimeState& state,
                                        qint64 nowMs)
{
    state.set(QStringLiteral("runtime.restore.startedAtMs"), nowMs);
    if (pendingOnStartDecision) {
        // The start event is left open: it is not marked as fired until
        // applyRestoreOnStartDecision settles it.
        state.set(QStringLiteral("runtime.restore.pendingOnStartDecision"), true);
    } else {
        // With no decision to wait for, the start event is marked as already fired and the initial
        // start is skipped.
        state.set(QStringLiteral("event.start.fired"), true);
        state.set(QStringLiteral("runtime.restore.skipInitialOnStart"), true);
    }
    for (const BlueprintNodeInstance& node : document.nodes()) {
        const QString& schema = node.schemaId();
        // A timer counts from the restore moment instead of from a time before the restart. The
        // three bar events each have their own key prefix, since one bar may matter to all of
        // them.
        if (schema == u"event.on_timer")
            state.set(QStringLiteral("event.timer.last.") + node.id(), nowMs);
        else if (schema == u"event.on_bar")
            primeBarBucket(node, nowMs, binding, state, QStringLiteral("event.bar.lastBucket"));
        else if (schema == u"event.on_bar_open")
            primeBarBucket(node, nowMs, binding, state, QStringLiteral("event.bar_open.lastBucket"));
        else if (schema == u"event.on_bar_close")
            primeBarBucket(node, nowMs, binding, state, QStringLiteral("event.bar_close.lastBucket"));
    }
}

// Moves the remembered buckets to the bar open at nowMs and returns how many keys it rewrote. It
// is needed when time has passed since priming: a bar that began meanwhile would otherwise differ
// from the remembered one.
int suppressRestoreBarEventsForCurrentBucket(BlueprintRuntimeState& state, qint64 nowMs)
{
    int changed = 0;
    static const QString prefix = QStringLiteral("event.timeframe.");
    for (const QString& key : state.keys()) {
        if (!key.startsWith(prefix))
            continue;
        const QString nodeId = key.mid(prefix.size());
        // The stored timeframe is the exact text used in the bucket key, so it must not be
        // normalized again here; only blanks are cut.
        const QString timeframe = valueText(state.value(key)).trimmed();
        if (nodeId.isEmpty() || timeframe.isEmpty())
            continue;
        const qint64 bucket = nowMs / intervalToMilliseconds(timeframe);
        for (const char* p : {"event.bar.lastBucket", "event.bar_open.lastBucket", "event.bar_close.lastBucket"}) {
            const QString k = QString::fromLatin1(p) + u'.' + nodeId + u'.' + timeframe;
            // Only keys that exist are updated. The timeframe entry does not tell which kind of
            // bar event the node is, so all three prefixes are tried and none is created.
            if (state.contains(k)) {
                state.set(k, bucket);
                ++changed;
            }
        }
    }
    return changed;
}

// Settles the start that primeRuntimeStateForStartupRestore left pending. The decision is compared
// as exact text, and anything but "allow_no_position" suppresses the start, including an empty or
// unknown value.
void applyRestoreOnStartDecision(const QString& decision, BlueprintRuntimeState& state, qint64 nowMs)
{
    state.set(QStringLiteral("runtime.restore.pendingOnStartDecision"), false);
    state.set(QStringLiteral("runtime.restore.onStartDecision"), text(decision));
    if (decision == u"allow_no_position") {
        // Removing the mark, not setting it to false, brings back the condition of a state in
        // which the start event has not fired.
        state.remove(QStringLiteral("event.start.fired"));
        state.set(QStringLiteral("runtime.restore.skipInitialOnStart"), false);
        return;
    }
    state.set(QStringLiteral("event.start.fired"), true);
    state.set(QStringLiteral("runtime.restore.skipInitialOnStart"), true);
    // A suppressed start also suppresses the bar under way; the number of keys touched is kept in
    // the state for later inspection.
    state.set(QStringLiteral("runtime.restore.suppressedInitialBarEventCount"),
              suppressRestoreBarEventsForCurrentBucket(state, nowMs));
}

// Tells whether any row is an open position of this mount's account and symbol. Rows that are not
// maps are passed over, and one match is enough.
bool hasOpenPositionFor(const std::vector<Json>& positions, const BlueprintMountRuntimeBinding& binding,
                        const QString& mountSymbol)
{
    const QString symbol = normalizeRuntimeSymbol(mountSymbol);
    for (const Json& row : positions) {
        if (!row.is_object())
            continue;
        const JsonObject& o = row.get_object();
        const QString key = valueText(member(o, "accountKey")).trimmed();
        const QString platform = valueText(member(o, "platform")).trimmed();
        // Keys are compared together with their platforms and not as plain text, because one
        // account may be written in more than one way.
        if (!AccountKeyUtils::keysReferToSameAccount(key, binding.accountKey, platform, binding.accountPlatform))
            continue;
        if (normalizeRuntimeSymbol(valueText(member(o, "symbol"))) != symbol)
            continue;
        const double qty = realOf(member(o, "qty")).value_or(0);
        // Short positions may carry a negative quantity, so the size is what counts: -0.5 is open,
        // while 0.00000005 is a rounding rest and is not. A missing or unreadable quantity counts
        // as zero.
        if (qty != 0 && std::abs(qty) > 1e-7)
            return true;
    }
    return false;
}

// --- lenient readers ---

QString valueText(const Json& v)
{
    // Gives every kind of JSON a text. Null becomes the empty text, so callers can treat missing
    // and null alike; maps and lists become JSON text, with non-finite numbers replaced first.
    switch (v.kind()) {
    case boost::json::kind::null: return {};
    case boost::json::kind::string: return fromJsonString(v.get_string());
    case boost::json::kind::bool_: return v.get_bool() ? QStringLiteral("true") : QStringLiteral("false");
    case boost::json::kind::int64: return QString::number(v.get_int64());
    case boost::json::kind::uint64: return QString::number(v.get_uint64());
    case boost::json::kind::double_: return QString::fromStdString(formatJsNumber(v.get_double()));
    default: return QString::fromStdString(writeJson(jsonSafe(v)));
    }
}

namespace {
// The member's name is trimmed and lowered but the list is not, so lists passed in must be written
// in lowercase. "clientOrderId" matches the entry "clientorderid".
bool keyIn(std::string_view key, const QStringList& keys)
{
    return keys.contains(QString::fromUtf8(key.data(), qsizetype(key.size())).trimmed().toLower());
}
} // namespace

// Searches a payload of unknown shape for the first non-empty text under one of the names. The
// members of a map are tried before anything nested: in {"data":{"symbol":"A"},"symbol":"B"} the
// result is "B". Within a map the order of the members decides, not the order of the names.
QString findFirstText(const Json& value, const QStringList& keys, int depth)
{
    // Bounds the recursion: lists and maps each use up one level, and what lies deeper than level
    // five is not searched.
    if (depth > 5 || value.is_null())
        return {};
    if (value.is_object()) {
        for (const auto& kv : value.get_object())
            if (keyIn(kv.key(), keys)) {
                const QString t = valueText(kv.value()).trimmed();
                if (!t.isEmpty())
                    return t;
            }
        for (const auto& kv : value.get_object())
            if (kv.value().is_object() || kv.value().is_array()) {
                const QString t = findFirstText(kv.value(), keys, depth + 1);
                if (!t.isEmpty())
                    return t;
            }
        return {};
    }
    if (value.is_array())
        for (const Json& e : value.get_array()) {
            const QString t = findFirstText(e, keys, depth + 1);
            if (!t.isEmpty())
                return t;
        }
    return {};
}

// Searches in the same order as findFirstText but accepts only positive numbers. A zero or
// negative match does not end the search, and a result of 0 means that nothing was found.
double findFirstDouble(const Json& value, const QStringList& keys, int depth)
{
    if (depth > 5 || value.is_null())
        return 0;
    if (value.is_object()) {
        for (const auto& kv : value.get_object())
            if (keyIn(kv.key(), keys))
                if (const auto d = realOf(kv.value()); d && *d > 0)
                    return *d;
        for (const auto& kv : value.get_object())
            if (kv.value().is_object() || kv.value().is_array())
                if (const double d = findFirstDouble(kv.value(), keys, depth + 1); d > 0)
                    return d;
        return 0;
    }
    if (value.is_array())
        for (const Json& e : value.get_array())
            if (const double d = findFirstDouble(e, keys, depth + 1); d > 0)
                return d;
    return 0;
}

// Reads a whole number leniently, with 0 for whatever cannot be read. Fractions are cut toward
// zero, so 3.9 gives 3 and -3.9 gives -3, but a fraction held as text, such as "12.5", is not a
// whole number and gives 0.
qint64 toInt(const Json& v)
{
    if (v.is_int64())
        return v.get_int64();
    if (v.is_uint64())
        return qint64(v.get_uint64());
    if (v.is_double())
        return std::isfinite(v.get_double()) ? qint64(std::trunc(v.get_double())) : 0;
    if (v.is_null())
        return 0;
    bool ok = false;
    const qint64 n = valueText(v).trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

// Reduces a symbol to capital ASCII letters and digits, so "btc-usdt" and "BTC/USDT" both give
// "BTCUSDT". Text without any of these gives an empty key.
QString symbolKey(const QString& symbol)
{
    QString out;
    for (const QChar c : symbol.trimmed().toUpper())
        if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            out.append(c);
    return out;
}

// This and the following functions return names for findFirstText and findFirstDouble. Each list
// is built on first use and lives until the program ends, so the reference may be kept. Entries
// must be lowercase, because keyIn lowers just the payload's side.
const QStringList& mountIdKeys()
{
    static const QStringList k = keys({"mountid", "blueprintmountid"});
    return k;
}
const QStringList& clientOrderIdKeys()
{
    static const QStringList k = keys({"clientorderid", "clordid", "clientoid", "orderlinkid", "clientalgoid", "algoclordid",
                                       "relationclientorderid", "sourceclientorderid", "parentclientorderid",
                                       "mainclientorderid"});
    return k;
}
const QStringList& exchangeOrderIdKeys()
{
    // The order here gives no priority: if "id" stands before "orderId" in a payload, the value of
    // "id" is taken.
    static const QStringList k = keys({"orderid", "ordid", "id", "algoid"});
    return k;
}
const QStringList& requestIdKeys()
{
    static const QStringList k = keys({"requestid", "reqid", "cid"});
    return k;
}
const QStringList& symbolKeys()
{
    static const QStringList k = keys({"symbol", "rawsymbol", "instid", "contractcode", "contract_code"});
    return k;
}
const QStringList& sideKeys()
{
    static const QStringList k = keys({"side", "orderside", "s"});
    return k;
}
const QStringList& orderTypeKeys()
{
    static const QStringList k = keys({"type", "ordertype", "ordtype", "ot"});
    return k;
}
const QStringList& quantityKeys()
{
    static const QStringList k = keys({"quantity", "qty", "size", "sz", "q"});
    return k;
}
const QStringList& priceKeys()
{
    static const QStringList k = keys({"price", "px", "p"});
    return k;
}
const QStringList& statusKeys()
{
    static const QStringList k = keys({"status", "orderstatus", "state", "ordstatus", "x", "eventtype"});
    return k;
}

JsonObject runtimeEventMap(const OrderServiceRuntimeEvent& event)
{
    // Starts from a copy of the payload and then writes the event's own fields over it, so a
    // payload member of the same name cannot hide the event's account or market type.
    JsonObject map = event.payload;
    map["eventKind"] = text(orderEnumName(event.kind));
    map["eventTimeMs"] = qint64(event.eventTimeMs);
    map["accountKey"] = text(event.accountKey);
    map["platform"] = text(event.platform);
    map["marketType"] = text(orderEnumName(event.marketType));
    return map;
}

// Prefers the status found in the payload, in capitals, and otherwise names one after the event's
// kind. The "eventKind" member that runtimeEventMap adds is not among the status names, so it does
// not get in the way of this fallback.
QString runtimeOrderStatus(const OrderServiceRuntimeEvent& event, const JsonObject& eventMap)
{
    const QString found = findFirstText(Json(eventMap), statusKeys());
    if (!found.isEmpty())
        return found.toUpper();
    switch (event.kind) {
    case OrderServiceRuntimeEventKind::orderSnapshot: return QStringLiteral("LIVE_SNAPSHOT");
    case OrderServiceRuntimeEventKind::orderUpdate: return QStringLiteral("LIVE_ORDER_UPDATE");
    case OrderServiceRuntimeEventKind::orderRemoved: return QStringLiteral("LIVE_REMOVED");
    case OrderServiceRuntimeEventKind::tradeUpdate: return QStringLiteral("LIVE_TRADE_UPDATE");
    case OrderServiceRuntimeEventKind::positionUpdate: return QStringLiteral("LIVE_POSITION_UPDATE");
    case OrderServiceRuntimeEventKind::rawUserWs: return QStringLiteral("LIVE_EVENT");
    }
    // Reached for a kind value outside the listed ones; the switch has no default, which lets a
    // compiler warn about a newly added kind.
    return QStringLiteral("LIVE_EVENT");
}

// Takes the mount's mark out of an order id that follows the pattern prefix_tag_rest: "mrb_ab12_7"
// gives "ab12". Fewer than three parts or another prefix gives an empty text, meaning that the
// order cannot be tied to a mount this way.
QString clientOrderIdMountTag(const QString& clientOrderId)
{
    const QString id = clientOrderId.trimmed().toLower();
    if (id.isEmpty())
        return {};
    const QStringList parts = id.split(u'_');
    if (parts.size() < 3 || (parts[0] != u"mrb" && parts[0] != u"qv"))
        return {};
    return parts[1].trimmed();
}

bool mountIdMatchesTag(const QString& mountId, const QString& tag)
{
    // Every text ends with the empty text, so without this check an order without a tag would
    // match every mount.
    if (tag.isEmpty())
        return false;
    // The id is stripped of punctuation and lowered before its end is compared: "3F2A-99AB12"
    // becomes "3f2a99ab12" and matches "ab12". The tag must already be lowercase, as
    // clientOrderIdMountTag returns it.
    QString plain;
    for (const QChar c : mountId)
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
            plain.append(c.toLower());
    return plain.endsWith(tag);
}

// Appends an event to a queue held in the state. The list is rebuilt and stored as a whole, and
// entries that are not maps are dropped on the way.
void pushRuntimeEvent(BlueprintRuntimeState& state, const JsonObject& eventMap, const QString& queue)
{
    JsonArray list;
    if (const Json& raw = state.value(queue); raw.is_array())
        for (const Json& e : raw.get_array())
            if (e.is_object())
                list.push_back(e);
    // The counter has its own key so that numbering goes on when old entries are dropped or the
    // queue is emptied. The first event gets 1, because a missing counter reads as 0.
    const QString seqKey = QStringLiteral("event.queue.seq.") + queue;
    const qint64 seq = toInt(state.value(seqKey)) + 1;
    state.set(seqKey, seq);
    JsonObject entry = eventMap;
    entry["_seq"] = seq;
    list.push_back(std::move(entry));
    // Drops the oldest entries from the front once the limit is passed, so the newest event is
    // kept. A gap in "_seq" tells a reader that events were lost to it.
    if (list.size() > std::size_t(kMaxQueuedEvents))
        list.erase(list.begin(), list.begin() + std::ptrdiff_t(list.size() - kMaxQueuedEvents));
    state.set(queue, std::move(list));
}

// --- chart scenes ---

namespace {

// Visits each node map of each layer map of a scene, in order, until the visit returns false; false then.
template <class Visit>
bool eachSceneNode(const JsonObject& scene, Visit&& visit)
{
    // Layers or nodes of the wrong kind are passed over without calling the visit. A scene without
    // layers therefore returns true, the same as one visited to its end.
    if (const Json& layers = member(scene, "layers"); layers.is_array())
        for (const Json& layer : layers.get_array()) {
            if (!layer.is_object())
                continue;
            const Json& nodes = member(layer.get_object(), "nodes");
            if (!nodes.is_array())
                continue;
            for (const Json& node : nodes.get_array())
                if (node.is_object() && !visit(layer.get_object(), node.get_object()))
                    return false;
        }
    return true;
}

} // namespace

// Decides whether a scene is worth showing or merging. A scene without a layer list counts as soon
// as it has any member at all; one with layers needs a node that draws.
bool hasChartVisualContent(const JsonObject& scene)
{
    if (!member(scene, "layers").is_array())
        return !scene.empty();
    // Any node but a text shape without items draws something.
    return !eachSceneNode(scene, [](const JsonObject&, const JsonObject& node) {
        // Returning false stops the walk, which here means that a drawing node was found; that is
        // why the result is negated. An empty layer list is walked to its end and so has no
        // content.
        if (valueText(member(node, "kind")) != u"textShape")
            return false;
        const Json& items = member(node, "items");
        return !(items.is_array() && !items.get_array().empty());
    });
}

// Lets callers read a scene without checking for null or for a non-map. The reference points into
// the shared scene or to a lasting empty map, so the caller must hold the shared pointer while
// using it.
const JsonObject& sceneObject(const SharedScene& scene)
{
    static const JsonObject empty;
    return scene && scene->is_object() ? scene->get_object() : empty;
}

// From here on the scene is read-only and may be held in several places at once; a change means
// making a new one.
SharedScene shareScene(JsonObject scene)
{
    return std::make_shared<const Json>(std::move(scene));
}

// Hands out the scene the state holds without copying it. The result is never null: with no scene,
// or a value that is not a map, it is a new empty map.
SharedScene sharedChartVisualScene(const BlueprintRuntimeState& state)
{
    SharedScene held = state.shared(QStringLiteral("chart.visual.scene"));
    return held && held->is_object() ? held : shareScene({});
}

namespace {

// Equal JSON: two maps side by side while their keys stand in the same order, else by key.
bool walkJson(const Json& a, const Json& b);

// The same map in memory is equal at once, which makes comparing shared scenes cheap.
bool walkJsonObjects(const JsonObject& x, const JsonObject& y)
{
    if (&x == &y)
        return true;
    if (x.size() != y.size())
        return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        // The fast walk depends on equal key order. At the first differing key the library's
        // comparison takes over, which looks members up by key, so {"a":1,"b":2} still equals
        // {"b":2,"a":1}.
        if (i->key() != j->key())
            return x == y;  // another key order: by key
        if (!walkJson(i->value(), j->value()))
            return false;
    }
    return true;
}

bool walkJson(const Json& a, const Json& b)
{
    if (&a == &b)
        return true;
    // Different kinds can still be equal: the number 1 held as signed and as unsigned is the same
    // value to the library, so this is left to its operator.
    if (a.kind() != b.kind())
        return a == b;
    if (a.is_array()) {
        const JsonArray& x = a.get_array();
        const JsonArray& y = b.get_array();
        if (x.size() != y.size())
            return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!walkJson(x[i], y[i]))
                return false;
        return true;
    }
    if (a.is_object())
        return walkJsonObjects(a.get_object(), b.get_object());
    return a == b;
}

} // namespace

// Compares by value and ignores the order of keys. Where the written text has to be the same, the
// identical... functions are the ones to use.
bool sameJson(const Json& a, const Json& b)
{
    return walkJson(a, b);
}

bool sameJson(const JsonObject& x, const JsonObject& y)
{
    return walkJsonObjects(x, y);
}

namespace {

// Two maps written alike: every member identical, but the list under `key`, which `lists` compares.
template <class Lists>
bool identicalMapsBut(const Json& a, const Json& b, std::string_view key, Lists&& lists)
{
    // Stricter than sameJson: the members must also stand in the same order. If either side is not
    // a map, the two are compared as whole values.
    if (!a.is_object() || !b.is_object())
        return identicalJson(a, b);
    const JsonObject& x = a.get_object();
    const JsonObject& y = b.get_object();
    if (x.size() != y.size())
        return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (!sameJsonText(i->key(), j->key()))
            return false;
        const Json& u = i->value();
        const Json& v = j->value();
        // The callback is used just for the named member, and then only if both sides hold a list
        // there. Lists of different length are unequal before the callback is asked, so it may
        // index both with one number.
        if (i->key() != key || !u.is_array() || !v.is_array()) {
            if (!identicalJson(u, v))
                return false;
            continue;
        }
        if (u.get_array().size() != v.get_array().size() || !lists(u.get_array(), v.get_array()))
            return false;
    }
    return true;
}

} // namespace

// Compares two scenes while looking only at the nodes listed in written, as pairs of layer and
// node index. The caller must list every place where nodes may differ; a change at another place
// is not noticed. Everything else in the scene and its layers is still compared in full.
bool identicalSceneWithWrittenNodes(const Json& a, const Json& b, std::vector<std::pair<int, int>> written)
{
    // Sorting groups the pairs by layer, so one pass over them serves all layers. {(1,4),(0,2)}
    // becomes {(0,2),(1,4)}: layer 0 checks node 2, then layer 1 checks node 4.
    std::sort(written.begin(), written.end());
    return identicalMapsBut(a, b, "layers", [&](const JsonArray& ul, const JsonArray& vl) {
        auto from = written.cbegin();
        for (std::size_t l = 0; l < ul.size(); ++l) {
            while (from != written.cend() && from->first < int(l))
                ++from;
            auto to = from;
            while (to != written.cend() && to->first == int(l))
                ++to;
            // A layer whose nodes equal at the places not listed: only those are compared.
            const bool same = identicalMapsBut(ul[l], vl[l], "nodes", [&](const JsonArray& un, const JsonArray& vn) {
                // Places outside the list are ignored. With no pair for this layer the loop does
                // nothing and its nodes count as equal, given that their number is.
                for (auto w = from; w != to; ++w)
                    if (w->second >= 0 && std::size_t(w->second) < un.size()
                        && !identicalJson(un[std::size_t(w->second)], vn[std::size_t(w->second)]))
                        return false;
                return true;
            });
            if (!same)
                return false;
            from = to;
        }
        return true;
    });
}

// Returns an own copy that the caller may change; sharedChartVisualScene gives the same scene for
// reading without that cost.
JsonObject extractChartVisualScene(const BlueprintRuntimeState& state)
{
    const Json& v = state.value(QStringLiteral("chart.visual.scene"));
    return v.is_object() ? v.get_object() : JsonObject();
}

// Identifies a node from one scene to the next as "layer::node::kind". Kind is part of it so that
// a node which changes its kind under the same id is not merged with its old self. Without a layer
// id or node id the key is empty and the node cannot be matched.
QString chartVisualNodeKey(const JsonObject& layer, const JsonObject& node)
{
    const QString layerId = valueText(member(layer, "id"));
    const QString nodeId = valueText(member(node, "id"));
    if (layerId.isEmpty() || nodeId.isEmpty())
        return {};
    return layerId + QStringLiteral("::") + nodeId + QStringLiteral("::") + valueText(member(node, "kind"));
}

// Identifies a list item by where it stands, in a fixed order of fields, and not by what it shows.
// A point whose value changed at the same anchor thus keeps its key and replaces the old one.
QString chartVisualListItemKey(const Json& item, const QString& listName)
{
    if (!item.is_object())
        return {};
    const JsonObject& o = item.get_object();
    QStringList pieces;
    for (const char* f : {"anchor", "start", "end", "left", "right", "top", "bottom"})
        if (const Json* v = o.if_contains(f))
            pieces << QString::fromLatin1(f) + u':' + QString::fromStdString(writeJson(jsonSafe(*v)));
    // Levels and boxes may have no position field; then their value serves as identity. For other
    // lists the key stays empty.
    if (pieces.isEmpty() && (listName == u"levels" || listName == u"boxes"))
        if (const Json* v = o.if_contains("value"))
            pieces << QStringLiteral("value:") + QString::fromStdString(writeJson(jsonSafe(*v)));
    return pieces.join(u'|');
}

// Joins a long earlier list with a shorter new one, so that a pass over fewer candles does not cut
// the history on the chart. An empty result means that the new list should stand as it is.
std::optional<JsonArray> mergeWiderChartVisualList(const Json& previous, const Json& next, const QString& listName)
{
    if (!previous.is_array() || !next.is_array())
        return std::nullopt;
    const JsonArray& a = previous.get_array();
    const JsonArray& b = next.get_array();
    // An empty new list is taken as meant and stays empty. A new list at least as long as the old
    // one needs nothing from it.
    if (a.empty() || b.empty() || b.size() >= a.size())
        return std::nullopt;
    std::vector<QString> order;
    QHash<QString, Json> byKey;
    order.reserve(a.size() + b.size());
    for (const Json& e : a) {
        const QString k = chartVisualListItemKey(e, listName);
        // One earlier item without a key makes matching impossible, so the whole earlier list is
        // kept unchanged.
        if (k.isEmpty())
            return a;
        if (!byKey.contains(k))
            order.push_back(k);
        byKey.insert(k, e);
    }
    // New items replace old ones at the old place, and unknown ones go to the end: [A, B, C] with
    // [C2, D], where C2 has the key of C, gives [A, B, C2, D]. New items without a key are left
    // out.
    for (const Json& e : b) {
        const QString k = chartVisualListItemKey(e, listName);
        if (k.isEmpty())
            continue;
        if (!byKey.contains(k))
            order.push_back(k);
        byKey.insert(k, e);
    }
    JsonArray out;
    out.reserve(order.size());
    for (const QString& k : order)
        out.push_back(byKey.value(k));
    return out;
}

// Keeps the next scene but widens its point, item, span, level and box lists from the matching
// nodes of the previous one. If one of the two draws nothing, the other is returned. Nodes found
// only in the previous scene are not carried over.
SharedScene mergeChartVisualScenesPreservingWiderHistory(const SharedScene& previousScene, const SharedScene& nextScene)
{
    const JsonObject& previous = sceneObject(previousScene);
    const JsonObject& next = sceneObject(nextScene);
    if (!hasChartVisualContent(previous))
        return nextScene ? nextScene : shareScene({});
    if (!hasChartVisualContent(next))
        return previousScene;
    const Json* nextLayers = next.if_contains("layers");
    if (!nextLayers || !nextLayers->is_array())
        return nextScene;
    // Each node of the previous scene under its key, the last one of a key winning. A key is made of the layer's
    // id, the node's id and kind; ids in plain ASCII text (all a scene writes) are joined as bytes, anything else as
    // the text forms.
    QHash<QString, const JsonObject*> previousNodes;
    // Pairs in a plain list instead of a hash, searched from the back so that the last node of a
    // key wins, as it does with the hash. The node pointers refer into the previous scene, which
    // stays alive through the caller's reference.
    std::vector<std::pair<std::string, const JsonObject*>> previousByBytes;
    auto asciiText = [](const Json& v, std::string_view& out) {
        // Null or missing counts as empty text, the same as valueText gives it, so that both ways
        // of making a key agree.
        if (v.is_null()) {
            out = {};
            return true;
        }
        if (!v.is_string())
            return false;
        out = v.get_string();
        return std::all_of(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    // False when the key cannot be made as bytes; empty when the node has none.
    auto byteKey = [&](const JsonObject& layer, const JsonObject& node, std::string& key) {
        std::string_view layerId, nodeId, kind;
        if (!asciiText(member(layer, "id"), layerId) || !asciiText(member(node, "id"), nodeId)
            || !asciiText(member(node, "kind"), kind))
            return false;
        key.clear();
        if (layerId.empty() || nodeId.empty())
            return true;
        key.reserve(layerId.size() + nodeId.size() + kind.size() + 4);
        key.append(layerId).append("::").append(nodeId).append("::").append(kind);
        return true;
    };
    std::string key;
    // Both scenes must allow byte keys before these are used. If a single node of either fails,
    // both sides are keyed as text, since a key of one form could not be compared with the other.
    // The second walk is just this test.
    const bool bytes = eachSceneNode(previous, [&](const JsonObject& layer, const JsonObject& node) {
                if (!byteKey(layer, node, key))
                    return false;
                if (!key.empty())
                    previousByBytes.emplace_back(key, &node);
                return true;
            })
            && eachSceneNode(next, [&](const JsonObject& layer, const JsonObject& node) { return byteKey(layer, node, key); });
    if (!bytes)
        eachSceneNode(previous, [&](const JsonObject& layer, const JsonObject& node) {
            if (const QString k = chartVisualNodeKey(layer, node); !k.isEmpty())
                previousNodes.insert(k, &node);
            return true;
        });
    // Finds the earlier node with the same key, in whichever form was chosen above, or null. In
    // byte form the one key buffer is used again for each call.
    auto previousOf = [&](const JsonObject& layer, const JsonObject& node) -> const JsonObject* {
        if (!bytes) {
            const QString k = chartVisualNodeKey(layer, node);
            return k.isEmpty() ? nullptr : previousNodes.value(k);
        }
        byteKey(layer, node, key);
        if (key.empty())
            return nullptr;
        for (auto it = previousByBytes.rbegin(); it != previousByBytes.rend(); ++it)
            if (it->first == key)
                return it->second;
        return nullptr;
    };
    // The next scene is copied only once a list of it has to widen.
    std::optional<JsonObject> out;
    const JsonArray& layers = nextLayers->get_array();
    for (std::size_t li = 0; li < layers.size(); ++li) {
        if (!layers[li].is_object())
            continue;
        const JsonObject& layer = layers[li].get_object();
        const Json* nodes = layer.if_contains("nodes");
        if (!nodes || !nodes->is_array())
            continue;
        const JsonArray& list = nodes->get_array();
        for (std::size_t ni = 0; ni < list.size(); ++ni) {
            if (!list[ni].is_object())
                continue;
            const JsonObject& node = list[ni].get_object();
            const JsonObject* prev = previousOf(layer, node);
            if (!prev)
                continue;
            for (std::size_t n = 0; n < std::size(kHistoryListKeys); ++n) {
                const std::string_view name = kHistoryListKeys[n];
                // A list missing on either side reads as null and gives no merge, so nodes need
                // not carry all five lists.
                auto merged = mergeWiderChartVisualList(member(*prev, name), member(node, name), kHistoryLists[qsizetype(n)]);
                if (!merged)
                    continue;
                // The copy is made from the next scene, so the indexes li and ni found there fit
                // it, and the kinds checked above hold for it too. Later lists are written into
                // this same copy.
                if (!out)
                    out = next;
                (*out)["layers"].get_array()[li].get_object()["nodes"].get_array()[ni].get_object()[name] = std::move(*merged);
            }
        }
    }
    // If nothing had to widen, the very same shared scene is returned, not an equal one.
    return out ? shareScene(std::move(*out)) : nextScene;
}

JsonObject mergeChartVisualScenesPreservingWiderHistory(const JsonObject& previous, const JsonObject& next)
{
    // The scenes made here are temporary; the result is copied out before they are released at the
    // end of the statement.
    return sceneObject(mergeChartVisualScenesPreservingWiderHistory(shareScene(previous), shareScene(next)));
}

// Lays one scene over another without matching nodes: layers with the same id get the added nodes
// behind their own, other layers go to the end. Members of the scene and of a joined layer come
// from the base.
JsonObject mergeChartVisualScenes(const JsonObject& base, const JsonObject& addition)
{
    if (!hasChartVisualContent(base))
        return addition;
    if (!hasChartVisualContent(addition))
        return base;
    JsonArray layers;
    if (const Json& l = member(base, "layers"); l.is_array())
        layers = l.get_array();
    QHash<QString, std::size_t> index;
    // If the base has an id twice, the later layer is the one that gets the nodes.
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i].is_object())
            if (const QString id = valueText(member(layers[i].get_object(), "id")); !id.isEmpty())
                index.insert(id, i);
    const std::size_t indexedCount = layers.size();
    if (const Json& l = member(addition, "layers"); l.is_array())
        for (const Json& layer : l.get_array()) {
            if (!layer.is_object())
                continue;
            const QString id = valueText(member(layer.get_object(), "id"));
            const auto it = id.isEmpty() ? index.cend() : index.constFind(id);
            // The index covers the base's layers only, so two added layers that share a new id are
            // both appended and not joined with each other.
            if (it == index.cend() || *it >= indexedCount) {
                layers.push_back(layer);
                continue;
            }
            JsonObject& target = layers[*it].get_object();
            JsonArray nodes;
            if (const Json& n = member(target, "nodes"); n.is_array())
                nodes = n.get_array();
            if (const Json& n = member(layer.get_object(), "nodes"); n.is_array())
                for (const Json& node : n.get_array())
                    nodes.push_back(node);
            target["nodes"] = std::move(nodes);
        }
    JsonObject out = base;
    out["layers"] = std::move(layers);
    return out;
}

// Chooses what the chart shows after a pass. A scene that draws something is used, widened by the
// snapshot's history while the mount runs. A blank one leaves the running snapshot's scene in
// place, so that the chart does not flicker to empty. Without a running snapshot, a blank result
// gives an empty scene.
SharedScene effectiveChartVisualSceneAfterExecution(bool stateHasSceneKey, const SharedScene& newScene,
                                                    bool snapshotRunning, const SharedScene* snapshotScene)
{
    SharedScene out;
    if (hasChartVisualContent(sceneObject(newScene))) {
        if (!snapshotScene || !snapshotRunning)
            out = newScene;
        else if (hasChartVisualContent(sceneObject(*snapshotScene)))
            out = mergeChartVisualScenesPreservingWiderHistory(*snapshotScene, newScene);
        else
            out = newScene;
    } else if (snapshotScene && snapshotRunning && !sceneObject(*snapshotScene).empty()) {
        // This asks whether the snapshot has any member, not whether it draws, so even a scene of
        // empty layers is kept here.
        out = *snapshotScene;
    } else if (snapshotScene && snapshotRunning && stateHasSceneKey) {
        out = newScene;
    }
    // Callers get a map in every case and need not check for null.
    if (!out || !out->is_object())
        return shareScene({});
    return out;
}

JsonObject effectiveChartVisualSceneAfterExecution(bool stateHasSceneKey, const JsonObject& newScene,
                                                   bool snapshotRunning, const JsonObject* snapshotScene)
{
    // The local keeps the snapshot alive while its address is passed on; a null pointer still says
    // that there is no snapshot.
    const SharedScene snap = snapshotScene ? shareScene(*snapshotScene) : SharedScene();
    return sceneObject(effectiveChartVisualSceneAfterExecution(stateHasSceneKey, shareScene(newScene), snapshotRunning,
                                                               snapshotScene ? &snap : nullptr));
}

// Draws past orders of a mount from their stored records, as a scene of one layer with one node.
// Each usable record gives two items, an arrow and a label. Records are taken by value because
// they are sorted here, oldest first, and with none usable the result is an empty map.
JsonObject restoredOrderPlotScene(const QString& mountId, std::vector<Json> records)
{
    std::stable_sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
        const auto t = [](const Json& r) { return r.is_object() ? toInt(member(r.get_object(), "updatedAtMs")) : 0; };
        return t(a) < t(b);
    });
    static const QStringList priceKeysRaw = keys({"avgprice", "averageprice", "fillprice", "filledprice", "executedprice",
                                                  "tradeprice", "lastfillpx", "lastprice", "price", "px", "p"});
    static const QStringList reduceKeys = keys({"reduceonly", "reduce_only", "closeposition", "close_position"});
    JsonArray items;
    for (const Json& r : records) {
        if (!r.is_object())
            continue;
        const JsonObject& o = r.get_object();
        const QString type = valueText(member(o, "orderType")).trimmed().toLower();
        // Cancellations and changes of stop or target levels are not fills and get no mark.
        if (type.contains(u"cancel") || type == u"set_tpsl")
            continue;
        const QString status = valueText(member(o, "status")).trimmed().toUpper();
        // Matches parts of the status, so "CANCEL" also catches "CANCELED" and "CANCELLED".
        if (status.contains(u"REJECT") || status.contains(u"SKIP") || status.contains(u"CANCEL") || status.contains(u"REMOVED"))
            continue;
        // The stored raw answer fills in what the record lacks. If it does not parse to a map, an
        // empty map takes its place and the searches below simply find nothing.
        Json raw = JsonObject();
        if (const auto parsed = parseJson(valueText(member(o, "rawJson")).trimmed().toUtf8()); parsed && parsed->is_object())
            raw = *parsed;
        double price = realOf(member(o, "price")).value_or(0);
        // Written as a negation so that NaN is also treated as a missing price. The record's own
        // price comes first, then the first positive price in the raw answer; a record with
        // neither is left out.
        if (!(price > 0))
            price = findFirstDouble(raw, priceKeysRaw);
        if (!(price > 0))
            continue;
        qint64 time = toInt(member(o, "updatedAtMs"));
        // The creation time stands in when no update time is known. Without either there is no
        // place on the time axis.
        if (time < 1)
            time = toInt(member(o, "createdAtMs"));
        if (time <= 0)
            continue;
        // A side member in the record is used even if it is empty; the raw answer is searched only
        // when the member is missing.
        QString side = o.contains("side") ? valueText(member(o, "side")) : findFirstText(raw, sideKeys());
        side = side.toUpper();
        const QString reduce = findFirstText(raw, reduceKeys).toLower();
        // An order is an exit if its type says so or if the raw answer marks it as reducing, with
        // "true", "1" or "yes".
        const bool exit = type.contains(u"close") || type.contains(u"exit") || reduce == u"true" || reduce == u"1" || reduce == u"yes";
        // The direction is that of the position, not of the order: a SELL that exits closes a
        // long, giving "Exit Long", while a SELL that enters opens a short, giving "Enter Short".
        // An unknown side counts as long in both cases.
        const bool isLong = exit ? side != u"BUY" : side != u"SELL";
        const QString color = exit ? QStringLiteral("#FFF10BED") : (isLong ? QStringLiteral("#FF22C55E") : QStringLiteral("#FFEF4444"));
        // Arrow and label each need an anchor of their own with the same time, so that they stand
        // on the same bar.
        const auto anchor = [&] {
            JsonObject a;
            a["type"] = "time";
            a["value"] = time;
            a["snap"] = "nearest";
            return a;
        };
        JsonObject marker;
        marker["anchor"] = anchor();
        marker["value"] = price;
        marker["shape"] = exit ? "arrow_left_sharp" : "arrow_right_sharp";
        marker["color"] = text(color);
        marker["yOffsetPx"] = 0;
        marker["text"] = "";
        marker["textColor"] = "#FFFFFFFF";
        marker["size"] = 12;
        marker["borderColor"] = "#FFFFFFFF";
        marker["borderWidth"] = 1;
        marker["barBodyHorizontalPlacement"] = exit ? "right" : "left";
        marker["barBodyOutsideFraction"] = 0.6666666666666666;
        JsonObject label;
        label["anchor"] = anchor();
        label["value"] = price;
        label["shape"] = "text";
        label["color"] = text(color);
        // The label is moved 32 pixels from the price, with opposite signs for exit and entry, so
        // that the two do not cover each other on one bar.
        label["yOffsetPx"] = exit ? -32.0 : 32.0;
        label["text"] = exit ? (isLong ? "Exit Long" : "Exit Short") : (isLong ? "Enter Long" : "Enter Short");
        label["textColor"] = "#FFFFFFFF";
        label["size"] = 12;
        items.push_back(std::move(marker));
        items.push_back(std::move(label));
    }
    if (items.empty())
        return {};
    JsonObject node;
    // The mount id in the node's id keeps the restored marks of several mounts apart, since all of
    // them use the same layer id and mergeChartVisualScenes would join them there.
    node["id"] = text(QStringLiteral("restored_order_plots_") + mountId);
    node["kind"] = "textShape";
    node["pane"] = "main";
    node["visible"] = true;
    node["zIndex"] = 0;
    node["layer"] = "annotation";
    node["affectsBounds"] = false;
    node["items"] = std::move(items);
    JsonObject layer;
    layer["id"] = "restoredOrderPlots";
    layer["label"] = "Order Plots";
    layer["visible"] = true;
    layer["zIndex"] = 60;
    layer["nodes"] = JsonArray{std::move(node)};
    JsonObject scene;
    scene["layers"] = JsonArray{std::move(layer)};
    return scene;
}

// --- execution summaries ---

namespace {

// The fields of a pass's market summary, read from the state.
struct MarketSummary
{
    QString symbol, interval;
    const JsonObject* ohlcv = nullptr;  // none when the state holds no candles of the mount
};

MarketSummary marketSummaryOf(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding,
                              const BlueprintRuntimeState& state)
{
    // Passes of a mount name the same symbol and interval: their texts and state key are made once.
    struct Names
    {
        QString givenSymbol, givenInterval, symbol, interval, key;
    };
    thread_local Names last;
    // Remembers one mount per thread. The raw symbol and interval are compared, not the normalized
    // ones, so the normalizing is skipped on a hit; passes that alternate between mounts on one
    // thread compute the names each time.
    if (last.key.isEmpty() || mount.symbol() != last.givenSymbol || binding.interval != last.givenInterval) {
        last.givenSymbol = mount.symbol();
        last.givenInterval = binding.interval;
        last.symbol = GeneralUtils::normalizeSymbolPair(mount.symbol()).trimmed().toUpper();
        last.interval = binding.interval.trimmed();
        last.key = QStringLiteral("market.ohlcv.") + last.symbol + u'.' + last.interval;
    }
    MarketSummary m;
    m.symbol = last.symbol;
    m.interval = last.interval;
    const Json& payload = state.value(last.key);
    // The pointer leads into the state, so the summary must be used up before that state changes
    // or goes away.
    if (payload.is_object())
        m.ohlcv = &payload.get_object();
    return m;
}

constexpr const char* kOhlcvLists[] = {"open", "high", "low", "close", "volume", "time"};

// A missing member or one that is not a list has length 0.
qint64 listLength(const JsonObject& p, const char* name)
{
    const Json& list = member(p, name);
    return list.is_array() ? qint64(list.get_array().size()) : 0;
}

// Null stands for a missing or empty list, so the log shows that there was no last value and not a
// misleading 0.
Json lastOf(const JsonObject& p, const char* name)
{
    const Json& list = member(p, name);
    return list.is_array() && !list.get_array().empty() ? jsonSafe(list.get_array().back()) : Json();
}

// One bar bucket of an event node the state remembers.
struct EventBucket
{
    QString kind, nodeId, timeframe;
    // A last of -1 means that no bucket is remembered, which no real one can be mistaken for, as
    // those count up from 0.
    qint64 length = 0, current = 0, last = -1;
};

// Reads the remembered bars back out of the state's keys and sets each beside the bar open at
// nowMs. Both forms of the event summary are made from this list.
std::vector<EventBucket> eventBucketsOf(qint64 nowMs, const BlueprintRuntimeState& state)
{
    std::vector<EventBucket> entries;
    static const std::pair<QString, QString> kinds[] = {
        {QStringLiteral("event.bar.lastBucket."), QStringLiteral("bar")},
        {QStringLiteral("event.bar_open.lastBucket."), QStringLiteral("bar_open")},
        {QStringLiteral("event.bar_close.lastBucket."), QStringLiteral("bar_close")},
    };
    for (const QString& key : state.eventBarKeys()) {
        for (const auto& [prefix, kind] : kinds) {
            if (!key.startsWith(prefix))
                continue;
            const QString rest = key.mid(prefix.size());
            // Split at the last dot, because a node id may contain dots itself: "n.1.15m" gives
            // node "n.1" and timeframe "15m". A key with an empty node or timeframe is passed
            // over.
            const qsizetype dot = rest.lastIndexOf(u'.');
            if (dot <= 0 || dot == rest.size() - 1)
                break;
            EventBucket e;
            e.kind = kind;
            e.nodeId = rest.left(dot);
            e.timeframe = rest.mid(dot + 1);
            e.length = intervalToMilliseconds(e.timeframe);
            // The length is at least 1000, as intervalToMilliseconds has no zero result, so the
            // division is defined for any timeframe text.
            e.current = nowMs / e.length;
            const Json& v = state.value(key);
            e.last = v.is_null() ? -1 : toInt(v);
            entries.push_back(std::move(e));
            break;
        }
    }
    // Sorting by kind and then node makes the log independent of the order of the keys. Several
    // timeframes of one node stay in the order of the keys.
    if (entries.size() > 1)
        std::stable_sort(entries.begin(), entries.end(), [](const EventBucket& a, const EventBucket& b) {
            return a.kind != b.kind ? a.kind < b.kind : a.nodeId < b.nodeId;
        });
    return entries;
}

// Writes an object's members one by one, as the JSON writer writes a map of them in that order.
class ObjectText
{
public:
    // The constructor opens the brace and the destructor closes it, so the scope of the object
    // decides where the map ends. The text is complete only after the writer is gone, and a nested
    // writer must end before the outer one goes on.
    explicit ObjectText(std::string& out) : m_out(out) { m_out += '{'; }
    ~ObjectText() { m_out += '}'; }
    ObjectText(const ObjectText&) = delete;
    ObjectText& operator=(const ObjectText&) = delete;

    // Writes comma, name and colon and returns the buffer; the caller must then append exactly one
    // value.
    std::string& key(std::string_view k)
    {
        if (!m_first)
            m_out += ',';
        m_first = false;
        appendJsonString(m_out, k);
        m_out += ':';
        return m_out;
    }
    void value(std::string_view k, const Json& v) { appendJson(key(k), v); }
    void text(std::string_view k, const QString& v) { appendJsonString(key(k), utf8Of(v)); }
    // Members written ahead as "key":value text, commas between them.
    void members(std::string_view text)
    {
        // The text must hold at least one member and no outer braces, since the comma is written
        // without looking at it.
        if (!m_first)
            m_out += ',';
        m_first = false;
        m_out += text;
    }

private:
    std::string& m_out;
    bool m_first = true;
};

// Hands the node traces the execution log keeps to take, in order: none on a pass that made orders or had no
// trigger, else the first 40 the log keeps.
template <class Take>
void forEachKeptDebugTrace(const BlueprintRuntimeExecuteResult& result, Take take)
{
    // Both forms of the log choose their traces through this function, so they keep the same ones.
    if (!result.orderIntents.empty() || result.trigger == u"NoTrigger")
        return;
    constexpr std::size_t kKept = 40;
    std::size_t kept = 0;
    for (const BlueprintRuntimeNodeTrace& t : result.nodeTraces) {
        if (!executionLogKeepsTrace(t.schemaId, t.phase == u"event_flow"))
            continue;
        take(t);
        // Traces that were passed over do not count toward the limit.
        if (++kept >= kKept)
            break;
    }
}

// The long lists of numbers a trace line wrote, with their texts: the next line's lists (the candles and
// indicator values of the next bar, mostly the same numbers one place on) copy the text of the numbers they share.
struct KeptListText
{
    // For the numbers 1, 22 and 3 the text is "1,22,3" and ends holds 1, 4 and 6. The text of a
    // number starts one past the end before it, which skips the comma.
    JsonArray values;
    std::string text;                 // without the brackets
    std::vector<std::uint32_t> ends;  // where each number's text ends in it
};

// Needed by the splitting in numbers(): in a list of plain numbers each comma is a separator,
// which would not hold with texts or nested lists.
bool allNumbers(const JsonArray& a)
{
    return std::all_of(a.begin(), a.end(), [](const Json& v) { return v.is_double() || v.is_int64() || v.is_uint64(); });
}

// Equal must mean written alike, so the kinds have to match and doubles are compared by their
// bits. 0.0 and -0.0 are equal as numbers but differ here.
bool sameNumber(const Json& a, const Json& b)
{
    if (a.kind() != b.kind())
        return false;
    if (a.is_double()) {
        const double x = a.get_double(), y = b.get_double();
        return std::memcmp(&x, &y, sizeof(double)) == 0;
    }
    return a.is_int64() ? a.get_int64() == b.get_int64() : a.get_uint64() == b.get_uint64();
}

// Writes values into one text, keeping where each long list (in maps at any depth) stands in it: a list equal to one
// written before (the same candles or indicator values handed to several nodes) is copied from there instead of
// written again, and the numbers a list shares with one of the last line's lists are copied from that one's text.
class ListTexts
{
public:
    explicit ListTexts(std::string& out) : m_out(out) {}
    ~ListTexts()
    {
        // Hands this line's lists to the next line on the same thread. A line without any leaves
        // the earlier ones in place, so they can still serve a later line.
        if (!m_kept.empty())
            lastLineLists() = std::move(m_kept);
    }
    ListTexts(const ListTexts&) = delete;
    ListTexts& operator=(const ListTexts&) = delete;

    void value(const Json& v)
    {
        if (v.is_object()) {
            map(v.get_object());
            return;
        }
        // Short lists are written directly; looking for an earlier copy would cost more than it
        // saves.
        if (!v.is_array() || v.get_array().size() < kLongList) {
            appendJson(m_out, v);
            return;
        }
        for (const Written& w : m_written)
            if (identicalJson(*w.list, v)) {
                // Copies within the output by offset. Pointers into it would break when the text
                // grows, while offsets hold as long as the output is only appended to.
                m_out.append(m_out, w.at, w.size);
                return;
            }
        const std::size_t at = m_out.size();
        const JsonArray& a = v.get_array();
        if (!allNumbers(a))
            appendJson(m_out, v);
        else
            numbers(a);
        // Keeps the address of the list, not a copy, so the traces must stay unchanged and in
        // place until this writer is done.
        m_written.push_back({&v, at, m_out.size() - at});
    }
    // A map as the JSON writer writes it, its values through value().
    void map(const JsonObject& o)
    {
        // An empty map is handled by itself because the opening brace is otherwise written
        // together with the first member.
        if (o.empty()) {
            m_out += "{}";
            return;
        }
        char before = '{';
        for (const auto& kv : o) {
            m_out += before;
            before = ',';
            appendJsonString(m_out, std::string_view(kv.key().data(), kv.key().size()));
            m_out += ':';
            value(kv.value());
        }
        m_out += '}';
    }

private:
    static constexpr std::size_t kLongList = 16;
    // The last line's lists are looked for this many places back at most.
    static constexpr std::size_t kMaxShift = 8;
    // The numbers kept for the next line at most (a line of many long lists keeps its first ones).
    static constexpr std::size_t kMaxKeptNumbers = std::size_t(1) << 16;
    struct Written
    {
        const Json* list;
        std::size_t at, size;
    };

    static std::vector<KeptListText>& lastLineLists()
    {
        thread_local std::vector<KeptListText> lists;
        return lists;
    }

    // A list of numbers, as the JSON writer writes it, kept for the next line.
    void numbers(const JsonArray& a)
    {
        // Builds the list's text from a shared piece of the last line and newly written numbers,
        // and keeps it with its ends for the next line. At least one number is required, which the
        // caller's length check provides.
        KeptListText kept;
        kept.ends.reserve(a.size());
        std::size_t shared = 0;
        if (const auto [from, shift] = sharedWithLastLine(a); from) {
            // The numbers from `shift` on in the last line's list are this one's first ones.
            shared = std::min(a.size(), from->values.size() - shift);
            // Suppose, shortened, that the last list was 1, 22, 3 and this one is 22, 3, 4. With
            // shift 1, shared is 2 and begin is 2, so "22,3" is copied from "1,22,3" and its ends
            // 4 and 6 become 2 and 4.
            const std::uint32_t begin = shift ? from->ends[shift - 1] + 1 : 0;
            kept.text.assign(from->text, begin, from->ends[shift + shared - 1] - begin);
            for (std::size_t i = 0; i < shared; ++i)
                kept.ends.push_back(from->ends[shift + i] - begin);
        }
        if (shared < a.size()) {
            std::string rest;
            appendJson(rest, Json(JsonArray(a.begin() + std::ptrdiff_t(shared), a.end())));
            // The extra one is the comma that joins the two pieces. In the example base is 5, the
            // text becomes "22,3,4" and the end added is 6.
            const std::size_t base = kept.text.size() + (shared ? 1 : 0);
            if (shared)
                kept.text += ',';
            // Appends the new numbers without the brackets that the JSON writer put around them.
            kept.text.append(rest, 1, rest.size() - 2);
            // Starts at 1 and subtracts 1 to allow for the opening bracket in rest. The last
            // number has no comma behind it, so its end is added after the loop.
            for (std::size_t i = 1; i + 1 < rest.size(); ++i)
                if (rest[i] == ',')
                    kept.ends.push_back(std::uint32_t(base + i - 1));
            kept.ends.push_back(std::uint32_t(kept.text.size()));
        }
        m_out += '[';
        m_out += kept.text;
        m_out += ']';
        // The list has already been written at this point; over the limit it is just not kept,
        // which bounds the memory held from line to line.
        if (m_keptNumbers + a.size() > kMaxKeptNumbers)
            return;
        m_keptNumbers += a.size();
        kept.values = a;
        m_kept.push_back(std::move(kept));
    }

    // The last line's list whose numbers from some place on (the most of them shared) are this one's first ones.
    std::pair<const KeptListText*, std::size_t> sharedWithLastLine(const JsonArray& a) const
    {
        // Looks for the longest overlap over all lists of the last line. For 100 numbers moved on
        // by one bar, shift 0 fails and shift 1 matches with 99 shared.
        const KeptListText* best = nullptr;
        std::size_t bestShift = 0, bestShared = 0;
        for (const KeptListText& k : lastLineLists()) {
            const std::size_t m = k.values.size();
            for (std::size_t shift = 0; shift < m && shift <= kMaxShift; ++shift) {
                if (!sameNumber(k.values[shift], a[0]))
                    continue;
                const std::size_t n = std::min(a.size(), m - shift);
                // An overlap that could not beat the best one so far is not compared at all.
                if (n <= bestShared)
                    continue;
                std::size_t i = 1;
                while (i < n && sameNumber(k.values[shift + i], a[i]))
                    ++i;
                // The whole overlap must match. If the last number of a list changed in place,
                // shift 0 gives no match, although all the numbers before it are equal.
                if (i == n) {
                    best = &k;
                    bestShift = shift;
                    bestShared = n;
                }
            }
        }
        return {best, bestShift};
    }

    std::string& m_out;
    std::vector<Written> m_written;
    std::vector<KeptListText> m_kept;
    std::size_t m_keptNumbers = 0;
};

// The traces executionDebugNodeTraces keeps, as "nodeTraces" when there are any, written straight from the traces.
void appendDebugNodeTraces(ObjectText& p, const BlueprintRuntimeExecuteResult& result)
{
    // Name and bracket are written with the first kept trace, so a pass without any has no
    // "nodeTraces" member at all. The list writer lives for the whole function, which lets later
    // traces copy lists from earlier ones.
    std::string* list = nullptr;
    std::optional<ListTexts> lists;
    forEachKeptDebugTrace(result, [&](const BlueprintRuntimeNodeTrace& t) {
        if (!list) {
            list = &p.key("nodeTraces");
            *list += '[';
            lists.emplace(*list);
        } else {
            *list += ',';
        }
        // Written as the trace's map is (non-finite numbers as null, as the writer writes them).
        ObjectText o(*list);
        o.text("nodeId", t.nodeId);
        o.text("nodeName", t.nodeName);
        o.text("schemaId", t.schemaId);
        o.text("category", t.category);
        o.text("phase", t.phase);
        o.value("eventActive", t.eventActive);
        o.value("elapsedUs", t.elapsedUs);
        o.value("conditionMatched", t.conditionMatched ? Json(*t.conditionMatched) : Json());
        o.value("emittedIntent", t.emittedIntent);
        o.value("sideEffectTriggered", t.sideEffectTriggered);
        // Inputs and outputs go through the common list writer and not through the object writer,
        // because these hold the candle and indicator lists that repeat between nodes.
        o.key("inputs");
        lists->map(t.inputs);
        o.key("outputs");
        lists->map(t.outputs);
    });
    if (list)
        *list += ']';
}

void appendMarketSummary(std::string& out, const MarketSummary& m)
{
    // Text twin of executionMarketSummary, with the same members in the same order. The early
    // return still yields a closed map, as the writer's destructor adds the brace.
    ObjectText o(out);
    o.text("symbol", m.symbol);
    o.text("interval", m.interval);
    o.value("hasOhlcv", m.ohlcv != nullptr);
    if (!m.ohlcv)
        return;
    for (const char* name : kOhlcvLists)
        o.value(std::string(name) + "Length", listLength(*m.ohlcv, name));
    o.value("lastClose", lastOf(*m.ohlcv, "close"));
    o.value("lastTime", lastOf(*m.ohlcv, "time"));
}

void appendEventStateSummary(std::string& out, qint64 nowMs, const BlueprintRuntimeState& state)
{
    // Text twin of executionEventStateSummary. Each bucket's writer ends with its turn of the
    // loop, so its brace is closed before the next comma.
    ObjectText o(out);
    o.value("nowMs", nowMs);
    std::string& list = o.key("eventBuckets");
    list += '[';
    bool first = true;
    for (const EventBucket& b : eventBucketsOf(nowMs, state)) {
        if (!first)
            list += ',';
        first = false;
        ObjectText e(list);
        e.text("kind", b.kind);
        e.text("nodeId", b.nodeId);
        e.text("timeframe", b.timeframe);
        e.value("lastBucket", b.last);
        e.value("currentBucket", b.current);
        e.value("isCurrent", b.current == b.last);
        // With "15m" and nowMs 2700500 the current bucket is 3: it starts at 3 * 900000 = 2700000
        // and the next one at 3600000. An unknown last bucket has no start, so null is written.
        e.value("lastBucketStartMs", b.last < 0 ? Json() : Json(b.length * b.last));
        e.value("currentBucketStartMs", b.length * b.current);
        e.value("nextBucketStartMs", b.length * (b.current + 1));
    }
    list += ']';
}

} // namespace

// The map form of the market summary. Without candles it ends after "hasOhlcv", so readers must
// not expect lengths or last values there.
JsonObject executionMarketSummary(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding,
                                  const BlueprintRuntimeState& state)
{
    const MarketSummary m = marketSummaryOf(mount, binding, state);
    JsonObject out;
    out["symbol"] = text(m.symbol);
    out["interval"] = text(m.interval);
    out["hasOhlcv"] = m.ohlcv != nullptr;
    if (!m.ohlcv)
        return out;
    for (const char* name : kOhlcvLists)
        out[std::string(name) + "Length"] = listLength(*m.ohlcv, name);
    out["lastClose"] = lastOf(*m.ohlcv, "close");
    out["lastTime"] = lastOf(*m.ohlcv, "time");
    return out;
}

// Shows for each bar event whether the open bar is the one already recorded, which helps to
// explain a pass without a trigger.
JsonObject executionEventStateSummary(qint64 nowMs, const BlueprintRuntimeState& state)
{
    JsonArray list;
    for (const EventBucket& b : eventBucketsOf(nowMs, state)) {
        JsonObject e;
        e["kind"] = text(b.kind);
        e["nodeId"] = text(b.nodeId);
        e["timeframe"] = text(b.timeframe);
        e["lastBucket"] = b.last;
        e["currentBucket"] = b.current;
        e["isCurrent"] = b.current == b.last;
        e["lastBucketStartMs"] = b.last < 0 ? Json() : Json(b.length * b.last);
        e["currentBucketStartMs"] = b.length * b.current;
        e["nextBucketStartMs"] = b.length * (b.current + 1);
        list.push_back(std::move(e));
    }
    JsonObject out;
    out["nowMs"] = nowMs;
    out["eventBuckets"] = std::move(list);
    return out;
}

bool executionLogKeepsTrace(const QString& schemaId, bool eventFlow)
{
    // Traces of the event flow are kept whatever their node is; others only for strategy, order,
    // risk and bool nodes. Indicator and data nodes are left out that way, to keep the log short.
    if (eventFlow)
        return true;
    const QStringView schema = QStringView(schemaId).trimmed();
    return schema.startsWith(u"strategy.") || schema.startsWith(u"order.") || schema.startsWith(u"risk.")
           || schema.startsWith(u"bool.");
}

JsonArray executionDebugNodeTraces(const BlueprintRuntimeExecuteResult& result)
{
    JsonArray out;
    forEachKeptDebugTrace(result, [&](const BlueprintRuntimeNodeTrace& t) { out.push_back(jsonSafe(t.toJson())); });
    return out;
}

JsonObject executionLogPayload(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding,
                               const BlueprintRuntimeExecuteResult& result)
{
    // Uses the state the result itself carries; the overload below is for a caller that holds the
    // next state elsewhere.
    return executionLogPayload(mount, binding, result, result.nextRuntimeState);
}

// Builds the record of a pass as a map. appendExecutionLogPayload writes the same members in the
// same order, so a member added here has to be added there as well.
JsonObject executionLogPayload(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding,
                               const BlueprintRuntimeExecuteResult& result, const BlueprintRuntimeState& nextState)
{
    JsonObject p;
    p["timeMs"] = result.timeMs;
    p["trigger"] = text(result.trigger);
    p["orderCount"] = qint64(result.orderIntents.size());
    p["diagnosticCount"] = qint64(result.diagnostics.size());
    p["runtimeMode"] = text(blueprintTradeMountName(mount.runtimeMode()));
    p["symbol"] = text(mount.symbol());
    p["interval"] = text(binding.interval);
    p["accountKey"] = text(binding.accountKey);
    p["marketType"] = text(blueprintTradeMountName(binding.marketType));
    JsonArray diagnostics;
    for (const BlueprintRuntimeDiagnostic& d : result.diagnostics)
        diagnostics.push_back(d.toJson());
    p["diagnostics"] = std::move(diagnostics);
    JsonArray orders;
    for (const BlueprintRuntimeOrderIntent& i : result.orderIntents)
        orders.push_back(jsonSafe(i.toJson()));
    p["orders"] = std::move(orders);
    // Left out when empty, unlike "diagnostics" and "orders", which are present as empty lists.
    if (JsonArray traces = executionDebugNodeTraces(result); !traces.empty())
        p["nodeTraces"] = std::move(traces);
    // The bar buckets are of interest when nothing was triggered, so other passes do not carry
    // them.
    if (result.trigger == u"NoTrigger")
        p["eventState"] = executionEventStateSummary(result.timeMs, nextState);
    p["market"] = executionMarketSummary(mount, binding, nextState);
    return p;
}

// Writes the members that depend on the mount and its binding alone, so a caller can make them
// once and use them for many passes. They must be made again when either changes.
std::string executionLogRunMembers(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding)
{
    std::string out;
    {
        // The inner scope is needed: the closing brace is written when p ends, and the last line
        // counts on both braces being there.
        ObjectText p(out);
        p.text("runtimeMode", blueprintTradeMountName(mount.runtimeMode()));
        p.text("symbol", mount.symbol());
        p.text("interval", binding.interval);
        p.text("accountKey", binding.accountKey);
        p.text("marketType", blueprintTradeMountName(binding.marketType));
    }
    // Cuts off the braces, so that the text can be placed among other members: {"a":1} has 7
    // characters, and the 5 from place 1 on are "a":1.
    return out.substr(1, out.size() - 2);
}

void appendExecutionLogPayload(std::string& out, const BlueprintTradeMount& mount,
                               const BlueprintMountRuntimeBinding& binding, const BlueprintRuntimeExecuteResult& result,
                               const BlueprintRuntimeState& nextState)
{
    // For a single record: the mount's members are made on the spot, and the temporary text lives
    // until the call returns.
    appendExecutionLogPayload(out, executionLogRunMembers(mount, binding), mount, binding, result, nextState);
}

// Appends the record to out without building a map first. The given runMembers must come from this
// same mount and binding, since they are copied in unchecked.
void appendExecutionLogPayload(std::string& out, std::string_view runMembers, const BlueprintTradeMount& mount,
                               const BlueprintMountRuntimeBinding& binding, const BlueprintRuntimeExecuteResult& result,
                               const BlueprintRuntimeState& nextState)
{
    ObjectText p(out);
    p.value("timeMs", result.timeMs);
    p.text("trigger", result.trigger);
    p.value("orderCount", qint64(result.orderIntents.size()));
    p.value("diagnosticCount", qint64(result.diagnostics.size()));
    // These members stand here because the map form has them between the counts and the
    // diagnostics.
    p.members(runMembers);
    std::string& diagnostics = p.key("diagnostics");
    diagnostics += '[';
    for (std::size_t i = 0; i < result.diagnostics.size(); ++i) {
        if (i)
            diagnostics += ',';
        // Written field by field, whereas the map form uses the diagnostic's own toJson, so a
        // change of its fields touches both places.
        ObjectText d(diagnostics);
        d.text("level", result.diagnostics[i].level);
        d.text("message", result.diagnostics[i].message);
    }
    diagnostics += ']';
    std::string& orders = p.key("orders");
    orders += '[';
    for (std::size_t i = 0; i < result.orderIntents.size(); ++i) {
        if (i)
            orders += ',';
        appendJson(orders, jsonSafe(result.orderIntents[i].toJson()));
    }
    orders += ']';
    // Must follow the closed orders list, as it adds a member of its own to the record.
    appendDebugNodeTraces(p, result);
    if (result.trigger == u"NoTrigger")
        appendEventStateSummary(p.key("eventState"), result.timeMs, nextState);
    // The summary points into nextState and is written out at once, within the same statement.
    appendMarketSummary(p.key("market"), marketSummaryOf(mount, binding, nextState));
}

} // namespace morvi::blueprint_live
