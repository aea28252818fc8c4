// Backtest series, mock data, event queues, positions, cash, statistics and the persistent store.

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <boost/json/monotonic_resource.hpp>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDebug>

#include "blueprint_core/models/json_text.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_state_writes.h"
#include "common/services/database/durable_file.h"
#include "common/services/database/storage_notice.h"

namespace morvi::blueprint_runtime {

namespace {

QString sym(const QString& prefix, const QString& symbol, const char* suffix = nullptr)
{
    QString k = prefix + symbol;
    if (suffix)
        k += QLatin1String(suffix);
    return k;
}

// A key that is missing or holds no readable number gives the fallback, so callers choose what
// absence means: 0 for a quantity, the fill price for an average.
double num(const BlueprintRuntimeState& s, const QString& key, double fallback = 0)
{
    return toDouble(s.value(key), fallback);
}

// Last visible candle index per symbol and timeframe, good for one bar. The map is keyed by
// BundleKeys::visible, and perBarCache replaces the whole object once the bar moves.
struct VisibleIndexCache
{
    qint64 bar = -1;
    QHash<QString, qint64> map;
};
// Slices already cut for one bar. Values and open times sit in one object, so both go stale
// together when the bar changes.
struct SliceCache
{
    qint64 bar = -1;
    QHash<QString, std::vector<double>> values;
    QHash<QString, std::vector<qint64>> times;
};

// The timeframes and cache keys of a symbol's candles at a requested timeframe. They follow only from the backtest
// interval, the request and the symbol, so the last few made on this thread are kept and checked by value.
struct BundleKeys
{
    Json interval;
    Json timeframe;
    QString symbol;
    QString base, tf;
    QString bundle;   // the bundle's object key
    QString visible;  // the visible index cache's key
    qint64 baseMs = 0, tfMs = 0;
    bool made = false;
};

// Looks through four remembered entries and compares the inputs themselves, so a changed interval
// simply misses. The returned reference points into this thread's ring and holds its content until
// later misses come round to the same slot; copy what has to outlive that.
const BundleKeys& bundleKeys(const BlueprintRuntimeState& state, const QString& symbol, const Json& timeframe)
{
    static const QString intervalKey = QStringLiteral("backtest.interval");
    thread_local std::array<BundleKeys, 4> kept;
    thread_local std::size_t nextSlot = 0;
    const Json& interval = state.value(intervalKey);
    // The made flag matters here: an untouched slot would otherwise match an empty symbol with
    // null interval and timeframe, and hand back empty keys.
    for (const BundleKeys& k : kept)
        if (k.made && k.symbol == symbol && k.timeframe == timeframe && k.interval == interval)
            return k;
    BundleKeys& k = kept[nextSlot];
    // Slots are reused in turn 0, 1, 2, 3, 0, so a fifth combination replaces the oldest one made,
    // not the least used.
    nextSlot = (nextSlot + 1) % kept.size();
    k.interval = interval;
    k.timeframe = timeframe;
    k.symbol = symbol;
    // The order matters: the base falls back to 1m when no interval is stored, and the requested
    // timeframe then falls back to that base.
    k.base = resolveOhlcvTimeframe(QStringLiteral("1m"), interval);
    k.tf = resolveOhlcvTimeframe(k.base, timeframe);
    k.bundle = QStringLiteral("runtime.backtest.ohlcv.bundle.") + symbol + u'.' + k.tf;
    k.visible = symbol + u'|' + k.tf;
    k.baseMs = intervalToMilliseconds(k.base);
    k.tfMs = intervalToMilliseconds(k.tf);
    k.made = true;
    return k;
}

// Fetches the cache stored in the state under key, or puts a fresh one there when the bar differs.
// The cast is unchecked, so a key must be used with one Cache type throughout. Replacing the
// object instead of clearing it leaves an earlier holder's shared pointer intact.
template <typename Cache>
std::shared_ptr<Cache> perBarCache(BlueprintRuntimeState& state, const QString& key, qint64 bar)
{
    auto c = std::static_pointer_cast<Cache>(state.object(key));
    if (!c || c->bar != bar) {
        c = std::make_shared<Cache>();
        c->bar = bar;
        state.setObject(key, c);
    }
    return c;
}

} // namespace

// ---- backtest series ----

IntSeries resolveBacktestParsedTimeline(BlueprintRuntimeState& state, const QString& symbol)
{
    return stateIntSeries(state, sym(QStringLiteral("backtest.time."), symbol));
}

// Builds a symbol's candles at the requested timeframe from the stored base series and keeps the
// result in the state. A kept bundle is returned without another look at the series, so changed
// series show up only once that object is gone. The empty result is not kept, so series that
// arrive later are still picked up.
std::shared_ptr<const BacktestOhlcvBundle> resolveBacktestOhlcvBundle(BlueprintRuntimeState& state, const QString& symbol,
                                                                      const Json& timeframe)
{
    const BundleKeys& keys = bundleKeys(state, symbol, timeframe);
    if (auto cached = std::static_pointer_cast<const BacktestOhlcvBundle>(state.object(keys.bundle)))
        return cached;
    const QString base = keys.base, tf = keys.tf, key = keys.bundle;
    const qint64 baseMs = keys.baseMs, tfMs = keys.tfMs;
    static const auto empty = std::make_shared<const BacktestOhlcvBundle>();
    const QString closeKey = sym(QStringLiteral("backtest.close."), symbol), openKey = sym(QStringLiteral("backtest.open."), symbol),
                  highKey = sym(QStringLiteral("backtest.high."), symbol), lowKey = sym(QStringLiteral("backtest.low."), symbol),
                  volumeKey = sym(QStringLiteral("backtest.volume."), symbol);
    const auto close = stateSeries(state, closeKey);
    const auto open = stateSeries(state, openKey);
    const auto high = stateSeries(state, highKey);
    const auto low = stateSeries(state, lowKey);
    const auto volume = stateSeries(state, volumeKey);
    const auto timeline = resolveBacktestParsedTimeline(state, symbol);
    const std::vector<qint64>& times = *timeline;
    if (close->empty() || times.empty())
        return empty;
    // All candles are cut to the shortest series that has data. With 100 closes, 98 times, 95
    // highs and no volume, n is 95; the empty volume does not count, as it is filled in later.
    std::size_t n = std::min(close->size(), times.size());
    for (const auto& s : {open, high, low, volume})
        if (!s->empty())
            n = std::min(n, s->size());
    if (n == 0)
        return empty;
    const std::vector<double>& c = *close;
    // Missing open, high or low series read the close instead, so a close-only backtest yields
    // flat candles and each of these has at least n values.
    const std::vector<double>& o = open->empty() ? c : *open;
    const std::vector<double>& h = high->empty() ? c : *high;
    const std::vector<double>& l = low->empty() ? c : *low;

    auto bundle = std::make_shared<BacktestOhlcvBundle>();
    // One output candle per base bar: for the base timeframe itself, for a finer request that
    // coarser bars cannot provide, and for a length that is not positive, which would break the
    // division in the other branch.
    if (baseMs >= tfMs || tf == base || tfMs <= 0) {
        // A series of exactly n values is shared, a longer one gives its first n.
        auto first = [n](const auto& series, const auto& values) -> std::remove_cvref_t<decltype(series)> {
            if (values.size() == n && &values == series.get())
                return series;
            return std::make_shared<const std::remove_cvref_t<decltype(values)>>(values.begin(), values.begin() + qsizetype(n));
        };
        bundle->open = first(open->empty() ? close : open, o);
        bundle->high = first(high->empty() ? close : high, h);
        bundle->low = first(low->empty() ? close : low, l);
        // Missing volume becomes n zeros, so every series of the bundle has the same length and
        // one index fits them all.
        if (volume->empty())
            bundle->volume = std::vector<double>(n, 0.0);
        else
            bundle->volume = first(volume, *volume);
        bundle->close = first(close, c);
        bundle->openTimes = first(timeline, times);
        std::vector<qint64> closeTimes;
        closeTimes.reserve(n);
        // Close times use the base length even for a finer request, since the candles are still
        // base bars: 1m asked of 5m data gives candles that close 300000 ms after they open.
        for (std::size_t i = 0; i < n; ++i)
            closeTimes.push_back(times[i] + baseMs);
        bundle->closeTimes = std::move(closeTimes);
    } else {
        const std::vector<double> zeros;
        const std::vector<double>& v = volume->empty() ? zeros : *volume;
        std::vector<double> bo, bh, bl, bc, bv;
        std::vector<qint64> bot, bct;
        qint64 prevBucket = 0;
        // Groups base bars into buckets by whole division of their open time. With 1m bars and a
        // 5m request, times 600000 to 840000 all give bucket 2, and 900000 starts bucket 3. Only
        // neighbours are merged, so the timeline has to be ascending. The last bucket may be built
        // from fewer bars than a full candle has.
        for (std::size_t i = 0; i < n; ++i) {
            const double vi = v.empty() ? 0.0 : v[i];
            const qint64 b = times[i] / tfMs;
            // The i > 0 test is needed because prevBucket starts at 0: a first bar that falls in
            // bucket 0 would otherwise call back() on empty vectors.
            if (i > 0 && b == prevBucket) {
                bh.back() = std::max(bh.back(), h[i]);
                bl.back() = std::min(bl.back(), l[i]);
                bc.back() = c[i];
                bv.back() += vi;
            } else {
                bo.push_back(o[i]);
                bh.push_back(h[i]);
                bl.push_back(l[i]);
                bc.push_back(c[i]);
                bv.push_back(vi);
                // Times are snapped to the bucket, not taken from its first bar. Bucket 2 at 5m
                // opens at 600000 and closes at 900000, even if the data begins at 720000.
                bot.push_back(b * tfMs);
                bct.push_back((b + 1) * tfMs);
            }
            prevBucket = b;
        }
        bundle->open = std::move(bo);
        bundle->high = std::move(bh);
        bundle->low = std::move(bl);
        bundle->close = std::move(bc);
        bundle->volume = std::move(bv);
        bundle->openTimes = std::move(bot);
        bundle->closeTimes = std::move(bct);
    }
    state.setObject(key, bundle);
    return bundle;
}

// Finds the last candle that has closed by the end of the current backtest bar, or -1 when none
// has. The slices end there, which keeps later data out of a strategy's view although the bundle
// covers the whole series.
qint64 resolveBacktestBundleVisibleIndex(const BacktestOhlcvBundle& bundle, BlueprintRuntimeState& state,
                                         const QString& symbol, const Json& timeframe)
{
    if (bundle.openTimes.empty())
        return -1;
    const qint64 len = qint64(bundle.openTimes.size());
    const BundleKeys& keys = bundleKeys(state, symbol, timeframe);
    const bool sameTf = keys.tf == keys.base;
    const qint64 baseMs = keys.baseMs;
    const QString key = keys.visible;
    const qint64 bar = toInt(state.value(QStringLiteral("backtest.index")), len - 1);
    auto cache = perBarCache<VisibleIndexCache>(state, QStringLiteral("runtime.backtest.visibleIndexCache"), bar);
    // The remembered index is held within this bundle's length before it is used to address its
    // vectors.
    if (const auto it = cache->map.constFind(key); it != cache->map.cend())
        return std::clamp<qint64>(it.value(), -1, len - 1);
    qint64 result;
    if (sameTf) {
        // At the base timeframe the bar number is the candle number. The clamp covers a bundle
        // shorter than the bar count, because it was cut to its shortest series.
        result = std::clamp<qint64>(bar, 0, len - 1);
    } else {
        const auto parsed = resolveBacktestParsedTimeline(state, symbol);
        const std::vector<qint64>& timeline = *parsed;
        if (timeline.empty())
            return len - 1;
        const qint64 t = timeline[std::size_t(std::clamp<qint64>(bar, 0, qint64(timeline.size()) - 1))];
        // Compares the end of the current base bar with the candle close times. For a 1m bar
        // opening at 840000 the end is 900000, so a 5m candle closing at 900000 counts and the
        // index is 0. One bar earlier the end is 840000, upper_bound stays at the beginning and
        // the result is -1.
        const auto it = std::upper_bound(bundle.closeTimes.begin(), bundle.closeTimes.end(), t + baseMs);
        result = qint64(it - bundle.closeTimes.begin()) - 1;
    }
    cache->map.insert(key, result);
    return result;
}

// Returns up to limit values of one field, oldest first, ending at the visible candle. The result
// is a copy, so callers may change it without touching the bundle or the cache.
std::vector<double> resolveBacktestSeriesSlice(const QString& field, qint64 limit, BlueprintRuntimeState& state,
                                               const QString& symbol, const Json& timeframe)
{
    const auto bundle = resolveBacktestOhlcvBundle(state, symbol, timeframe);
    // A field name that matches none of the tests below reads the close.
    const std::vector<double>* series = &bundle->close.get();
    if (field == u"open")
        series = &bundle->open.get();
    else if (field == u"high")
        series = &bundle->high.get();
    else if (field == u"low")
        series = &bundle->low.get();
    else if (field == u"volume")
        series = &bundle->volume.get();
    // The second call asks for the close, which this inner test does not list, so the recursion
    // ends after one step.
    if (series->empty()) {
        if (field == u"open" || field == u"high" || field == u"low")
            return resolveBacktestSeriesSlice(QStringLiteral("close"), limit, state, symbol, timeframe);
        return {};
    }
    const qint64 v = resolveBacktestBundleVisibleIndex(*bundle, state, symbol, timeframe);
    if (v < 0)
        return {};
    const qint64 bar = toInt(state.value(QStringLiteral("backtest.index")), -1);
    auto cache = perBarCache<SliceCache>(state, QStringLiteral("runtime.backtest.sliceCache"), bar);
    const QString tf2 = resolveOhlcvTimeframe(
        state.value(QStringLiteral("backtest.interval")).is_null() ? QStringLiteral("1m")
                                                                   : textOf(state.value(QStringLiteral("backtest.interval"))),
        timeframe);
    // The limit is part of the key because the cached value is the finished slice: 20 and 50
    // closes of the same symbol are two entries.
    const QString key = symbol + u'|' + field + u'|' + tf2 + u'|' + QString::number(limit);
    if (const auto it = cache->values.constFind(key); it != cache->values.cend())
        return it.value();
    // The window counts back from the visible index. With v = 9 and limit 4 it runs from 6 to 9;
    // with limit 20 it starts at 0 and gives the 10 values there are; with limit 0 it is empty.
    const qint64 from = std::max<qint64>(0, v - limit + 1);
    std::vector<double> slice(series->begin() + from, series->begin() + std::min<qint64>(v + 1, qint64(series->size())));
    cache->values.insert(key, slice);
    return slice;
}

// Cuts open times with the same window as resolveBacktestSeriesSlice, so for one symbol, timeframe
// and limit on the same bar, element i of the times belongs to element i of the values.
std::vector<qint64> resolveBacktestTimelineSlice(qint64 limit, BlueprintRuntimeState& state, const QString& symbol,
                                                 const Json& timeframe)
{
    const auto bundle = resolveBacktestOhlcvBundle(state, symbol, timeframe);
    if (bundle->openTimes.empty())
        return {};
    const qint64 v = resolveBacktestBundleVisibleIndex(*bundle, state, symbol, timeframe);
    if (v < 0)
        return {};
    const qint64 bar = toInt(state.value(QStringLiteral("backtest.index")), -1);
    auto cache = perBarCache<SliceCache>(state, QStringLiteral("runtime.backtest.sliceCache"), bar);
    const QString tf2 = resolveOhlcvTimeframe(
        state.value(QStringLiteral("backtest.interval")).is_null() ? QStringLiteral("1m")
                                                                   : textOf(state.value(QStringLiteral("backtest.interval"))),
        timeframe);
    const QString key = symbol + QStringLiteral("|time|") + tf2 + u'|' + QString::number(limit);
    if (const auto it = cache->times.constFind(key); it != cache->times.cend())
        return it.value();
    const qint64 from = std::max<qint64>(0, v - limit + 1);
    std::vector<qint64> slice(bundle->openTimes.begin() + from, bundle->openTimes.begin() + v + 1);
    cache->times.insert(key, slice);
    return slice;
}

// Makes plausible candles when only closes are known. Each one opens at the previous close and the
// first at its own. An empty input gives the same six keys with empty arrays, so readers need no
// special case.
JsonObject buildSyntheticOhlcvFromClose(const std::vector<double>& closes, qint64 nowMs, const QString& timeframe)
{
    std::vector<double> open, high, low, volume;
    std::vector<qint64> time;
    if (!closes.empty()) {
        // An unusable timeframe is treated as one minute, which also keeps the division below from
        // dividing by zero.
        qint64 m = intervalToMilliseconds(timeframe);
        if (m < 1)
            m = 60000;
        const qint64 bucket = nowMs / m;
        const qint64 n = qint64(closes.size());
        for (qint64 i = 0; i < n; ++i) {
            const double p = closes[std::size_t(i == 0 ? 0 : i - 1)];
            const double c = closes[std::size_t(i)];
            // The wick is half the move, but at least 0.06% of the close and 0.0001. For closes
            // 100 then 110 it is 5, giving open 100, high 115, low 95 and volume 5000. The first
            // candle has no move, so its wick is 0.06.
            const double w = std::max({std::abs(c - p) * 0.5, c * 0.0006, 0.0001});
            open.push_back(p);
            high.push_back(std::max(p, c) + w);
            // The floor keeps the low above zero when the wick is larger than a very small price.
            low.push_back(std::max(std::min(p, c) - w, 0.0001));
            volume.push_back(w * 1000);
            // The last candle lies in the bucket that contains nowMs and the others count back
            // from it. With nowMs 3630000 and 1m the bucket is 60, so two closes get the times
            // 3540000 and 3600000.
            time.push_back(m * (bucket - (n - 1 - i)));
        }
    }
    return JsonObject{{"open", toJsonArray(open)},     {"high", toJsonArray(high)},     {"low", toJsonArray(low)},
                      {"close", toJsonArray(closes)},  {"volume", toJsonArray(volume)}, {"time", toJsonArray(time)}};
}

// Deterministic prices without any random source: the same symbol, count and second give the same
// series. Each point is a sine wave of 0.2% around a base, plus a slow rise of 0.35 per step
// centred on the middle of the series. A count of zero or less gives an empty vector.
std::vector<double> mockSeries(int count, qint64 nowMs, const QString& symbol)
{
    qint64 seed = 0;
    for (QChar c : symbol)
        seed += c.unicode();
    // The base lies between 9000 and 58999. The symbol "AB" sums to 65 + 66 = 131 and gives 9131;
    // symbols with the same letters in another order share it.
    const double base = double(seed % 50000) + 9000.0;
    // The second remainder brings times before 1970 back into 0 to 359, since % keeps the sign of
    // a negative number.
    const double phase = double(((nowMs / 1000) % 360 + 360) % 360);
    std::vector<double> out;
    out.reserve(std::size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        out.push_back(std::sin((phase + i) / 8) * base * 0.002 + base + (i - count / 2.0) * 0.35);
    return out;
}

// Takes the first and last of eight mock values as the ends of the bar and widens the extremes by
// 0.05%, so the high lies above and the low below every value. The fixed count of eight keeps
// front() and the minmax iterators valid.
MockBar mockBar(qint64 nowMs, const QString& symbol)
{
    const auto s = mockSeries(8, nowMs, symbol);
    const auto [mn, mx] = std::minmax_element(s.begin(), s.end());
    return {s.front(), *mx * 1.0005, *mn * 0.9995, s.back()};
}

// A series of one point, so the centring term is -0.175 here but -1.4 at the start of mockBar's
// eight points. The two therefore differ slightly at the same moment.
double mockPrice(qint64 nowMs, const QString& symbol)
{
    return mockSeries(1, nowMs, symbol).front();
}

// In backtest mode this reads the symbol's price at the current bar, clamped into the series, or
// its last price when no index is stored. Other modes, and a symbol without a series, get the mock
// price. The source is the backtest.series key, not the backtest.close key the bundles are built
// from.
double resolveBacktestOrMockPrice(qint64 nowMs, const QString& runtimeMode, BlueprintRuntimeState& state,
                                  const QString& symbol)
{
    if (runtimeMode == u"backtest") {
        // The key made again only when the symbol changes.
        thread_local QString keyFor, key;
        thread_local bool made = false;
        // The flag is needed besides the comparison: on the first call an empty symbol equals the
        // empty keyFor, and the key would stay blank.
        if (!made || symbol != keyFor) {
            key = sym(QStringLiteral("backtest.series."), symbol);
            keyFor = symbol;
            made = true;
        }
        const auto s = stateSeries(state, key);
        if (!s->empty()) {
            const qint64 n = qint64(s->size());
            return (*s)[std::size_t(std::clamp<qint64>(toInt(state.value(QStringLiteral("backtest.index")), n - 1), 0, n - 1))];
        }
    }
    return mockPrice(nowMs, symbol);
}

// A symbol absent from the snapshot reads as 0, so missing, zero and negative prices all end in
// the fallback. The snapshot's map has to be keyed by normalized symbols.
double resolveMarketPrice(const BlueprintRuntimeMarketSnapshot& snapshot, const QString& symbol, double fallback)
{
    const double p = snapshot.lastPrices.value(normalizeSymbol(symbol), 0.0);
    return p > 0 ? p : fallback;
}

// ---- event queues ----

const QString kOrderQueue = QStringLiteral("event.queue.order_update");
// The queue names are also the state keys of the arrays, and the sequence and cursor keys are
// derived from them, so renaming one abandons its stored entries and read positions.
const QString kPositionQueue = QStringLiteral("event.queue.position_update");

namespace {

QString seqKey(const QString& queue)
{
    return QStringLiteral("event.queue.seq.") + queue;
}
// Each node has its own cursor per queue, so an event taken by one node is still there for the
// others.
QString cursorKey(const QString& queue, const QString& nodeId)
{
    return QStringLiteral("event.cursor.") + queue + u'.' + nodeId;
}
// Returns 0 for a number that is missing or of an unusable kind. Real numbers start at 1, so
// callers test for s < 1 to find unnumbered entries.
qint64 entrySeq(const JsonObject& e)
{
    const Json& v = field(e, "_seq");
    if (v.is_int64() || v.is_uint64() || v.is_double() || v.is_string() || v.is_bool())
        return toInt(v, 0);
    return 0;
}
// An empty result means "no filter", which is why the three wildcard words collapse to it. The
// text must otherwise match as a whole.
QString textFilter(const Json& v)
{
    const QString t = textOf(v).trimmed().toUpper();
    return t == u"*" || t == u"ALL" || t == u"ANY" ? QString() : t;
}
// The wildcards are tested before normalizing, so that "ALL" is not taken for a symbol.
QString symbolFilter(const Json& v)
{
    const QString t = textOf(v).trimmed().toUpper();
    return t == u"*" || t == u"ALL" || t == u"ANY" ? QString() : normalizeSymbol(t);
}

} // namespace

// Returns a copy of the queue in which each entry is an object with a sequence number, and repairs
// the stored queue when it was not so. With a stored sequence of 5 and entries numbered 4, none
// and 9, the middle one gets 6 and the sequence key ends at 9. A missing queue is stored as an
// empty array.
JsonArray readEventQueue(BlueprintRuntimeState& state, const QString& queue)
{
    const Json& raw = state.value(queue);
    JsonArray list;
    bool changed = false;
    if (raw.is_array()) {
        for (const Json& e : raw.get_array()) {
            if (e.is_object())
                list.push_back(e);
            else
                changed = true;
        }
    } else {
        changed = true;
    }
    qint64 seq = toInt(state.value(seqKey(queue)), 0);
    const qint64 storedSeq = seq;
    for (Json& e : list) {
        JsonObject& o = e.get_object();
        const qint64 s = entrySeq(o);
        if (s < 1) {
            o["_seq"] = ++seq;
            changed = true;
        } else {
            seq = std::max(seq, s);
        }
    }
    // Writes back only when something was repaired, or when the sequence key lagged behind the
    // entries; an orderly queue costs no write.
    if (changed || seq != storedSeq) {
        state.set(seqKey(queue), seq);
        state.set(queue, list);
    }
    return list;
}

// Read-only test of whether a queue can be extended as it stands. An empty optional sends the
// caller to readEventQueue for repair. A queue that does not exist yet counts as orderly and gives
// the stored sequence.
std::optional<qint64> numberedEventQueueSeq(const BlueprintRuntimeState& state, const QString& queue)
{
    const Json& raw = state.value(queue);
    const qint64 seq = toInt(state.value(seqKey(queue)), 0);
    if (raw.is_null())
        return seq;
    if (!raw.is_array())
        return std::nullopt;
    qint64 top = seq;
    for (const Json& e : raw.get_array()) {
        const qint64 s = e.is_object() ? entrySeq(e.get_object()) : 0;
        if (s < 1)
            return std::nullopt;
        top = std::max(top, s);
    }
    // If an entry carries a higher number than the key, the key cannot be trusted for the next
    // one: with key 5 and an entry 7, the next push would get 6 and a node whose cursor is at 7
    // would skip it.
    return top == seq ? std::optional<qint64>(seq) : std::nullopt;
}

QString eventQueueSeqKey(const QString& queue)
{
    return seqKey(queue);
}

// Appends the payload under the next sequence number and keeps at most kMaxQueueEntries, dropping
// the oldest. Cursors hold numbers, not positions, so dropping entries does not shift them, but a
// node that has not reached a dropped entry will not see it.
void pushEventPayload(const JsonObject& payload, const QString& queue, BlueprintRuntimeState& state)
{
    // A queue already numbered up to its sequence key takes the entry without being read again:
    // the newest entries are copied once, into storage of their own (one block, freed with the list).
    if (const Json& raw = state.value(queue); raw.is_array()) {
        if (const auto seq = numberedEventQueueSeq(state, queue)) {
            const JsonArray& stored = raw.get_array();
            // One place is left for the new entry: a full queue gives up its oldest element, a
            // shorter one is copied whole.
            const std::size_t keep = std::min(stored.size(), std::size_t(kMaxQueueEntries - 1));
            JsonArray list(boost::json::make_shared_resource<boost::json::monotonic_resource>());
            list.reserve(keep + 1);
            for (std::size_t i = stored.size() - keep; i < stored.size(); ++i)
                list.push_back(stored[i]);
            // The entry is built in the list's own storage, because Boost.JSON moves a value
            // between equal storages but copies it between different ones.
            JsonObject entry(payload, list.storage());
            entry["_seq"] = *seq + 1;
            list.emplace_back(std::move(entry));
            // Both writes wait until the copying is done, since stored refers to the value the
            // state holds and the second write replaces it.
            state.set(seqKey(queue), *seq + 1);
            state.set(queue, std::move(list));
            return;
        }
    }
    JsonArray list = readEventQueue(state, queue);
    // readEventQueue has just brought the sequence key up to the highest number in use, so one
    // more is free. It must therefore run before this line.
    const qint64 seq = toInt(state.value(seqKey(queue)), 0) + 1;
    state.set(seqKey(queue), seq);
    JsonObject entry = payload;
    entry["_seq"] = seq;
    list.emplace_back(std::move(entry));
    if (list.size() > std::size_t(kMaxQueueEntries))
        list.erase(list.begin(), list.begin() + std::ptrdiff_t(list.size() - kMaxQueueEntries));
    state.set(queue, std::move(list));
}

// Looks past the node's cursor without moving it, so a following nextQueuedEventForNode still
// finds the event. The state is not const because reading the queue may repair it.
bool hasPendingQueuedEventForNode(const JsonObject& inputs, QueueFilter filter, const QString& nodeId,
                                  const QString& queue, BlueprintRuntimeState& state)
{
    const JsonArray list = readEventQueue(state, queue);
    if (list.empty())
        return false;
    const qint64 c = toInt(state.value(cursorKey(queue, nodeId)), 0);
    for (const Json& e : list)
        if (entrySeq(e.get_object()) > c && filter(inputs, e.get_object()))
            return true;
    return false;
}

// Takes the first matching event after the node's cursor, one per call, and hands it out without
// the internal sequence number. With the cursor at 4 and entries 5 (no match), 6 (match) and 7, it
// returns 6 and leaves 7 for the next call. Entry 5 is passed for good, even if the node's filter
// changes later.
std::optional<JsonObject> nextQueuedEventForNode(const JsonObject& inputs, QueueFilter filter, const QString& nodeId,
                                                 const QString& queue, BlueprintRuntimeState& state)
{
    const JsonArray list = readEventQueue(state, queue);
    if (list.empty())
        return std::nullopt;
    const qint64 c = toInt(state.value(cursorKey(queue, nodeId)), 0);
    qint64 m = c;
    for (const Json& e : list) {
        const JsonObject& o = e.get_object();
        const qint64 s = entrySeq(o);
        if (s <= c)
            continue;
        if (filter(inputs, o)) {
            state.set(cursorKey(queue, nodeId), s);
            JsonObject copy = o;
            eraseKey(copy, "_seq");
            return copy;
        }
        m = std::max(m, s);
    }
    // Nothing matched, so the cursor moves past everything that was tested and the next call does
    // not test it again.
    if (m > c)
        state.set(cursorKey(queue, nodeId), m);
    return std::nullopt;
}

// Each filter left empty or set to a wildcard lets everything through; the others must all match.
// Status is compared as a whole word, so a filter of FILLED does not accept a longer status that
// begins with it.
bool matchesOrderEventFilter(const JsonObject& inputs, const JsonObject& entry)
{
    const QString s = symbolFilter(field(inputs, "symbol"));
    const QString side = textFilter(field(inputs, "side"));
    const QString status = textFilter(field(inputs, "status"));
    if (!s.isEmpty() && s != normalizeSymbolOf(field(entry, "symbol")))
        return false;
    if (!side.isEmpty() && side != textFilter(field(entry, "side")))
        return false;
    if (!status.isEmpty() && status != textFilter(field(entry, "status")))
        return false;
    return true;
}

bool matchesPositionEventFilter(const JsonObject& inputs, const JsonObject& entry)
{
    const QString s = symbolFilter(field(inputs, "symbol"));
    const QString side = textFilter(field(inputs, "side"));
    if (!s.isEmpty() && s != normalizeSymbolOf(field(entry, "symbol")))
        return false;
    if (!side.isEmpty()) {
        QString entrySide = textFilter(field(entry, "side"));
        // An entry without a side is judged by the sign of its quantity, so a filter for LONG,
        // SHORT or FLAT works on such entries too.
        if (entrySide.isEmpty()) {
            const double q = toDouble(field(entry, "qty"));
            entrySide = q > 0 ? QStringLiteral("LONG") : q < 0 ? QStringLiteral("SHORT") : QStringLiteral("FLAT");
        }
        if (side != entrySide)
            return false;
    }
    return true;
}

void appendOrderAndPositionEvents(qint64 nowMs, const std::vector<BlueprintRuntimeOrderIntent>& intents,
                                  BlueprintRuntimeState& state)
{
    appendOrderAndPositionEvents(nowMs, intents, state,
                                 [&](JsonObject&& p, const QString& queue) { pushEventPayload(p, queue, state); });
}

OrderEventFacts orderEventFacts(const BlueprintRuntimeOrderIntent& i, qint64 nowMs)
{
    return {i.intentId, i.sourceNodeId, i.symbol,      i.side,        i.orderType, i.status, i.reason, i.qty,
            i.requestedPrice, i.fillPrice, i.realizedPnl, i.fee, nowMs};
}

// Describes the positions touched by the intents as the state holds them now, not as the intents
// say, so it must be called after the fills were applied. Only filled and live-accepted intents
// count.
std::vector<PositionEventFacts> positionEventFacts(qint64 nowMs, const std::vector<BlueprintRuntimeOrderIntent>& intents,
                                                   const BlueprintRuntimeState& state)
{
    std::vector<PositionEventFacts> out;
    for (const auto& i : intents) {
        if (!i.status.startsWith(u"FILLED") && i.status != u"LIVE_ACCEPTED")
            continue;
        const QString s = normalizeSymbol(i.symbol);
        // One event per symbol is enough: two fills of the same symbol would read the same final
        // position from the state.
        if (std::any_of(out.begin(), out.end(), [&](const PositionEventFacts& f) { return f.symbol == s; }))
            continue;
        const SymbolKeys& keys = symbolKeys(s);
        const double actual = num(state, keys.qty);
        out.push_back({s, toStrategyPositionViewQty(state, actual), num(state, keys.avg), actual, nowMs});
    }
    return out;
}

JsonObject eventPayload(const OrderEventFacts& f, boost::json::storage_ptr sp)
{
    JsonObject p(std::move(sp));
    p.reserve(14);  // and the queue's sequence number
    p.emplace("intentId", jstr(f.intentId));
    p.emplace("sourceNodeId", jstr(f.sourceNodeId));
    p.emplace("symbol", jstr(f.symbol));
    p.emplace("side", jstr(f.side));
    p.emplace("qty", f.qty);
    p.emplace("requestedPrice", f.requestedPrice);
    p.emplace("fillPrice", f.fillPrice);
    p.emplace("orderType", jstr(f.orderType));
    p.emplace("status", jstr(f.status));
    p.emplace("reason", jstr(f.reason));
    p.emplace("realizedPnl", f.realizedPnl);
    p.emplace("fee", f.fee);
    p.emplace("timeMs", f.timeMs);
    return p;
}

// The qty and side fields are what the strategy sees, the actual ones what is held. With a
// mirrored view an actual -2 is reported as qty 2, LONG, next to actualQty -2, SHORT.
JsonObject eventPayload(const PositionEventFacts& f, boost::json::storage_ptr sp)
{
    JsonObject p(std::move(sp));
    p.reserve(8);  // and the queue's sequence number
    p.emplace("symbol", jstr(f.symbol));
    p.emplace("qty", f.qty);
    p.emplace("avgPrice", f.avgPrice);
    p.emplace("side", jstr(positionSideFromQty(f.qty, true)));
    p.emplace("actualQty", f.actualQty);
    p.emplace("actualSide", jstr(positionSideFromQty(f.actualQty, true)));
    p.emplace("timeMs", f.timeMs);
    return p;
}

// Gives each intent an order event, whatever its status, and then adds the position events. The
// state is only read; push decides where the payloads go, which lets a caller collect them instead
// of writing to the queues.
void appendOrderAndPositionEvents(qint64 nowMs, const std::vector<BlueprintRuntimeOrderIntent>& intents,
                                  const BlueprintRuntimeState& state, const EventPush& push)
{
    if (intents.empty())
        return;
    for (const auto& i : intents)
        push(eventPayload(orderEventFacts(i, nowMs)), kOrderQueue);
    for (const PositionEventFacts& f : positionEventFacts(nowMs, intents, state))
        push(eventPayload(f), kPositionQueue);
}

// Turns differing position formats into one signed quantity, positive for long. The side outranks
// the sign of the number: size 2 with side "short" gives -2, size -3 with side "long" gives 3, and
// size -3 without a side stays -3.
double signedLivePositionQty(const JsonObject& position)
{
    double a = 0;
    bool found = false;
    for (const char* k : {"size", "qty", "positionAmt", "contracts"}) {
        const Json* v = position.if_contains(k);
        if (!v)
            continue;
        // NaN marks a value that cannot be read, so the search goes on to the next name. A
        // readable 0 ends it and means flat.
        const double d = toDouble(*v, std::nan(""));
        if (!std::isnan(d)) {
            a = d;
            found = true;
            break;
        }
    }
    if (!found)
        return 0;
    const double m = std::abs(a);
    if (m <= kEps)
        return 0;
    const Json* sideV = position.if_contains("side");
    if (!sideV)
        sideV = position.if_contains("positionSide");
    const QString side = sideV ? textOf(*sideV).trimmed().toLower() : QString();
    if (side.contains(u"short") || side == u"sell")
        return -m;
    if (side.contains(u"flat"))
        return 0;
    if (!side.isEmpty())
        return m;
    return a >= 0 ? m : -m;
}

// Copies a live position into the position keys that the backtest fills also use. A flat one is
// written as zeros rather than removed. The symbol is used as given, so it must already be
// normalized.
void syncLivePositionSnapshotToRuntimeState(qint64 nowMs, BlueprintRuntimeState& state, const QString& symbol,
                                            double entryPrice, double qty)
{
    const QString base = QStringLiteral("position.") + symbol;
    if (std::abs(qty) <= kEps) {
        state.set(base + QStringLiteral(".qty"), 0.0);
        state.set(base + QStringLiteral(".avgPrice"), 0.0);
        state.set(base + QStringLiteral(".openTimeMs"), qint64(0));
        return;
    }
    // The previous quantity has to be read before the next line overwrites it, as it decides
    // whether the open time is kept.
    const double prev = num(state, base + QStringLiteral(".qty"));
    state.set(base + QStringLiteral(".qty"), qty);
    state.set(base + QStringLiteral(".avgPrice"), entryPrice);
    // The open time survives repeated snapshots of a held position. It is set to nowMs when there
    // was no position before or no time was known.
    if (!(std::abs(prev) > kEps && toInt(state.value(base + QStringLiteral(".openTimeMs"))) > 0))
        state.set(base + QStringLiteral(".openTimeMs"), nowMs);
    state.remove(QStringLiteral("live.closeNoPosition.") + symbol);
}

void appendLivePositionSnapshotEvent(const BlueprintRuntimeMarketSnapshot& snapshot, qint64 nowMs,
                                     const QString& runtimeMode, BlueprintRuntimeState& state)
{
    if (runtimeMode != u"live")
        return;
    const Json& posV = field(snapshot.account, "position");
    if (!posV.is_object() || posV.get_object().empty())
        return;
    const JsonObject& position = posV.get_object();
    const QString c = normalizeSymbolOf(state.value(QStringLiteral("context.symbol")));
    const Json& ps = field(position, "symbol");
    const QString p = normalizeSymbolOf(ps.is_null() ? field(position, "rawSymbol") : ps);
    // A snapshot for another symbol than the context's is ignored, and so is one where neither
    // side names a symbol. If just one of them does, that one is used.
    if ((!c.isEmpty() && !p.isEmpty() && c != p) || (c.isEmpty() && p.isEmpty()))
        return;
    const QString s = p.isEmpty() ? c : p;
    const double qty = signedLivePositionQty(position);
    double entry = 0;
    // The first positive price wins, so a zero under one name does not hide a real price under the
    // next. With none, the entry stays 0.
    for (const char* k : {"entryPrice", "openAvgPrice", "avgPrice"}) {
        const double d = toDouble(field(position, k));
        if (d > 0) {
            entry = d;
            break;
        }
    }
    // The position keys are brought up to date for every accepted snapshot, before it is decided
    // whether an event is due.
    syncLivePositionSnapshotToRuntimeState(nowMs, state, s, entry, qty);
    const double view = toStrategyPositionViewQty(state, qty);
    JsonObject payload{{"symbol", jstr(s)},
                       {"qty", view},
                       {"side", jstr(positionSideFromQty(view))},
                       {"entryPrice", entry},
                       {"unrealizedPnl", toDouble(field(position, "unrealizedPnl"))},
                       {"actualQty", qty},
                       {"actualSide", jstr(positionSideFromQty(qty))},
                       {"timeMs", nowMs}};
    const QString text = QString::fromStdString(writeJson(jsonSafeValue(payload)));
    if (textOf(state.value(QStringLiteral("live.position.snapshot"))) == text)
        return;
    state.set(QStringLiteral("live.position.snapshot"), jstr(text));
    pushEventPayload(payload, kPositionQueue, state);
}

// ---- positions and cash ----

bool isSpotRuntimeMarket(const BlueprintRuntimeState& state)
{
    thread_local HeldRead market(QStringLiteral("context.marketType"));
    const Json& v = market(state);
    // An empty optional means the quick word test gave no verdict; the text is then trimmed and
    // folded for the comparison below.
    if (const std::optional<bool> spot = blueprintAsciiWordIn(v, {"spot"}))
        return *spot;
    return textOf(v).trimmed().toLower() == u"spot";
}

bool isOpenOrderType(const QString& orderType)
{
    // Plain lower-case names, as the nodes write them, need neither trimming nor folding.
    if (std::all_of(orderType.cbegin(), orderType.cend(),
                    [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_'; }))
        return orderType == u"place_market" || orderType == u"place_limit";
    const QString t = orderType.trimmed().toLower();
    return t == u"place_market" || t == u"place_limit";
}

// Seeds the balance first if a spot backtest has none yet. The lower-case key is preferred over
// the upper-case one, then the initial capital stands in, then 0.
double resolveSpotCashBalance(BlueprintRuntimeState& state)
{
    ensureBacktestSpotCashState(state);
    const Json& a = state.value(QStringLiteral("balance.usdt"));
    const Json& v = a.is_null() ? state.value(QStringLiteral("balance.USDT")) : a;
    return toDouble(v, toDouble(state.value(QStringLiteral("backtest.initialCapital")), 0));
}

// Both spellings are written together, so a reader of either one sees the same cash.
void writeSpotCashBalance(BlueprintRuntimeState& state, double value)
{
    setScalar(state, QStringLiteral("balance.usdt"), value);
    setScalar(state, QStringLiteral("balance.USDT"), value);
}

void ensureBacktestSpotCashState(BlueprintRuntimeState& state)
{
    if (!isSpotRuntimeMarket(state))
        return;
    const Json& enabled = state.value(QStringLiteral("backtest.enabled"));
    // A readable backtest.enabled decides. Without one, a stored initial capital is taken as the
    // sign of a backtest.
    const auto flag = toNullableBool(enabled);
    const bool backtest = flag ? *flag : state.contains(QStringLiteral("backtest.initialCapital"));
    if (!backtest)
        return;
    // Cash that exists under either spelling is left alone, so this may run before every read
    // without resetting a running balance.
    if (state.contains(QStringLiteral("balance.usdt")) || state.contains(QStringLiteral("balance.USDT")))
        return;
    writeSpotCashBalance(state, toDouble(state.value(QStringLiteral("backtest.initialCapital")), 10000.0));
}

double applyFillToPosition(bool isSpot, qint64 timeMs, BlueprintRuntimeState& state, const QString& side,
                           const QString& symbol, double fee, double price, double qty)
{
    const QString base = QStringLiteral("position.") + symbol;
    return applyFillToPosition(isSpot, timeMs, state, side, base + QStringLiteral(".qty"), base + QStringLiteral(".avgPrice"),
                               base + QStringLiteral(".openTimeMs"), fee, price, qty);
}

// Applies one fill and returns the profit it realized before fees, 0 when it only opens or adds.
// Here a side other than BUY counts as a sell, and qty is unsigned. In the spot branch the fee
// comes out of the cash; in the futures branch it is not used, so the caller has to account for
// it.
double applyFillToPosition(bool isSpot, qint64 timeMs, BlueprintRuntimeState& state, const QString& side,
                           const QString& kQty, const QString& kAvg, const QString& kOpen, double fee, double price,
                           double qty)
{
    const bool buy = side.trimmed().toUpper() == u"BUY";
    if (isSpot) {
        const double held = std::max(num(state, kQty), 0.0);
        const double avg = num(state, kAvg, price);
        double cash = resolveSpotCashBalance(state);
        if (buy) {
            const double total = held + qty;
            // Price and fee are paid together and the cash stops at zero: 1000 less 2 at 100 and a
            // fee of 1 leaves 799.
            writeSpotCashBalance(state, std::max(cash - (fee + price * qty), 0.0));
            setScalar(state, kQty, total);
            // The average is weighted by quantity: 1 held at 100 plus 1 bought at 110 gives 105.
            // The check avoids dividing by a total that is practically zero.
            setScalar(state, kAvg, total > kEps ? (avg * held + price * qty) / total : 0.0);
            if (held <= kEps && total > kEps)
                setScalar(state, kOpen, timeMs);
            return 0;
        }
        // Spot cannot go short, so a sale is cut to what is held: selling 5 of 3 sells 3. With
        // nothing held, neither cash nor position changes.
        const double sold = std::min(qty, held);
        if (sold <= kEps)
            return 0;
        const double remaining = std::max(held - sold, 0.0);
        cash += sold * price - fee;
        writeSpotCashBalance(state, cash);
        setScalar(state, kQty, remaining);
        if (remaining > kEps) {
            // A partial sale leaves the average as it was; if none was stored, the fill price read
            // as fallback above is now recorded.
            setScalar(state, kAvg, avg);
            if (!state.contains(kOpen))
                setScalar(state, kOpen, timeMs);
        } else {
            setScalar(state, kAvg, 0.0);
            setScalar(state, kOpen, qint64(0));
        }
        return (price - avg) * sold;
    }
    const double old = num(state, kQty);
    const double avg = num(state, kAvg, price);
    const double d = buy ? 1 : -1;
    const double next = old + d * qty;
    // The fill runs against the position, so it reduces, closes or flips it. Selling 1 at 110 out
    // of 3 bought at 100 realizes 10 and leaves 2 at the old average.
    if (std::abs(old) > kEps && (old > 0) != (d > 0)) {
        // Only the part that offsets the old position earns a result: selling 5 against 3 held
        // closes 3, and the other 2 open a new short.
        const double closed = std::min(std::abs(old), qty);
        const double gross = old > 0 ? (price - avg) * closed : (avg - price) * closed;
        if (std::abs(next) > kEps && (next > 0) == (old > 0)) {
            setScalar(state, kQty, next);
        } else if (std::abs(next) > kEps) {
            // Flipped: what is left over is a new position, so it starts with this fill's price
            // and time. In the example above, -2 at 110.
            setScalar(state, kQty, next);
            setScalar(state, kAvg, price);
            setScalar(state, kOpen, timeMs);
        } else {
            setScalar(state, kQty, 0.0);
            setScalar(state, kAvg, 0.0);
            setScalar(state, kOpen, qint64(0));
        }
        return gross;
    }
    // Opening or adding in the same direction. Sizes are taken without sign so shorts average
    // correctly: -2 at 100 and 2 more sold at 90 give (200 + 180) / 4 = 95.
    setScalar(state, kAvg, std::abs(next) > kEps ? (std::abs(old) * avg + qty * price) / std::abs(next) : 0.0);
    setScalar(state, kQty, next);
    if (std::abs(old) <= kEps && std::abs(next) > kEps)
        setScalar(state, kOpen, timeMs);
    return 0;
}

// The first key that holds anything decides, with the mount's own settings ahead of the general
// ones. A value that is not a number still ends the search and counts as 1. The result lies
// between 1 and 125.
double resolveRuntimeFuturesLeverage(const BlueprintRuntimeState& state)
{
    thread_local HeldRead keys[] = {HeldRead(QStringLiteral("context.mountLeverage")),
                                    HeldRead(QStringLiteral("risk.mountLeverage")),
                                    HeldRead(QStringLiteral("context.leverage")), HeldRead(QStringLiteral("risk.leverage"))};
    for (HeldRead& k : keys) {
        const Json& v = k(state);
        if (!v.is_null())
            return std::clamp(toDouble(v, 1), 1.0, 125.0);
    }
    return 1;
}

// Unlike the runtime leverage, a missing value means 10 here, not 1.
double resolveBacktestFuturesLeverage(const BlueprintRuntimeState& state)
{
    thread_local HeldRead leverage(QStringLiteral("backtest.leverage"));
    return std::clamp(toDouble(leverage(state), 10), 1.0, 125.0);
}

// A mode word meaning reversal settles it. Any other mode falls through to the flags, where the
// first one present decides even when it is false: reverseOrderDirection false beats allowReverse
// true.
bool shouldReverseMountOrderDirection(const BlueprintRuntimeState& state)
{
    thread_local HeldRead modeKey(QStringLiteral("risk.orderDirectionMode"));
    thread_local HeldRead keys[] = {HeldRead(QStringLiteral("risk.reverseOrderDirection")),
                                    HeldRead(QStringLiteral("risk.allowReverse"))};
    const Json& modeValue = modeKey(state);
    if (const std::optional<bool> reverse = blueprintAsciiWordIn(modeValue, {"reverse", "reversed", "opposite"})) {
        if (*reverse)
            return true;
    } else {
        const QString mode = textOf(modeValue).trimmed().toLower();
        if (mode == u"reverse" || mode == u"reversed" || mode == u"opposite")
            return true;
    }
    for (HeldRead& k : keys) {
        const Json& v = k(state);
        if (!v.is_null())
            return toBool(v, false);
    }
    return false;
}

// Spot is exempt, so a spot holding is shown to the strategy as it is, even with the reversal
// flags set.
bool shouldMirrorStrategyPositionView(const BlueprintRuntimeState& state)
{
    return !isSpotRuntimeMarket(state) && shouldReverseMountOrderDirection(state);
}

// Flips the sign when the mount trades against the strategy, so the strategy sees the long it
// asked for while a short is held. Applying it twice gives the original quantity again.
double toStrategyPositionViewQty(const BlueprintRuntimeState& state, double qty)
{
    return shouldMirrorStrategyPositionView(state) ? -qty : qty;
}

// Quantities within kEps of zero count as flat, so rounding remains after a close do not show up
// as a tiny position.
QString positionSideFromQty(double qty, bool upperCase)
{
    const char* s = qty > kEps ? "long" : qty < -kEps ? "short" : "flat";
    const QString t = QString::fromLatin1(s);
    return upperCase ? t.toUpper() : t;
}

// Reverses the side of opening orders when the mount asks for it and records that in extra. Other
// order types keep their side. A text that is neither BUY nor SELL comes back trimmed and in upper
// case.
QString resolveMountOrderDirectionSide(JsonObject& extra, const QString& orderType, const BlueprintRuntimeState& state,
                                       const QString& side)
{
    // The words as the nodes write them are taken as they are.
    const QString s = side == u"BUY" || side == u"SELL" ? side : side.trimmed().toUpper();
    if (s != u"BUY" && s != u"SELL")
        return s;
    // The state's flags first: without a reversal the side stays whatever the intent's marks say.
    if (!isOpenOrderType(orderType) || !shouldReverseMountOrderDirection(state))
        return s;
    // These marks keep a second pass from undoing the first: a BUY becomes SELL with originalSide
    // BUY, and when that SELL comes through again with the same extra it is left alone.
    const bool resolved = textOf(field(extra, "orderDirectionMode")).trimmed().toLower() == u"reverse"
                          && (textOf(field(extra, "originalSide")).trimmed().toUpper() == u"BUY"
                              || textOf(field(extra, "originalSide")).trimmed().toUpper() == u"SELL");
    if (resolved)
        return s;
    extra["orderDirectionMode"] = "reverse";
    extra["originalSide"] = jstr(s);
    return s == u"BUY" ? QStringLiteral("SELL") : QStringLiteral("BUY");
}

// Remembers the last text and its normalized form per thread, so repeated calls with one symbol
// skip the normalizing. Values that are not strings go around the memory.
QString rememberedSymbolOf(const Json& v)
{
    if (!v.is_string())
        return normalizeSymbolOf(v);
    thread_local std::string text;
    thread_local QString made;
    thread_local bool have = false;
    const std::string_view now(v.get_string());
    // Without the have flag, an empty text on the first call would match the blank memory and
    // return a result that was never computed.
    if (!have || now != text) {
        made = normalizeSymbolOf(v);
        text.assign(now);
        have = true;
    }
    return made;
}

QString rememberedSymbol(const QString& text)
{
    thread_local QString last, made;
    thread_local bool have = false;
    if (!have || text != last) {
        made = normalizeSymbol(text);
        last = text;
        have = true;
    }
    return made;
}

// Inside a mount the context's symbol wins over the intent's own, so orders land on the symbol the
// mount runs on. Otherwise the intent's symbol comes first, then the context's, then a fixed
// default.
QString resolveMatchedRuntimeOrderSymbol(const BlueprintRuntimeOrderIntent& intent, const BlueprintRuntimeState& state)
{
    thread_local HeldRead symbol(QStringLiteral("context.symbol")), mountId(QStringLiteral("context.mountId"));
    const QString c = rememberedSymbolOf(symbol(state));
    if (!textOf(mountId(state)).trimmed().isEmpty() && !c.isEmpty())
        return c;
    const QString s = rememberedSymbol(intent.symbol);
    if (!s.isEmpty())
        return s;
    return c.isEmpty() ? QStringLiteral("BTCUSDT") : c;
}

// ---- statistics ----

double resolveBacktestInitialCapital(const BlueprintRuntimeState& state)
{
    thread_local HeldRead capital(QStringLiteral("backtest.initialCapital"));
    // Nothing stored gives 10000. A stored value is held between 10 and 1e9, so a 5 becomes 10 and
    // divisions by the capital stay defined.
    return std::clamp(toDouble(capital(state), 10000), 10.0, 1e9);
}

// Finds the capital that profits are added to. Outside spot a stored initial capital is used in
// its clamped form; spot takes it unclamped if positive. Then come the base saved earlier, the
// present cash and finally 10000, so the result is always positive.
double resolveEquityBase(const BlueprintRuntimeState& state)
{
    if (state.contains(QStringLiteral("backtest.initialCapital")) && !isSpotRuntimeMarket(state))
        return resolveBacktestInitialCapital(state);
    const double initial = toDouble(state.value(QStringLiteral("backtest.initialCapital")), 0);
    if (initial > 0)
        return initial;
    const double base = toDouble(state.value(QStringLiteral("stats.equityBase")), 0);
    if (base > 0)
        return base;
    const Json& a = state.value(QStringLiteral("balance.usdt"));
    const double cash = toDouble(a.is_null() ? state.value(QStringLiteral("balance.USDT")) : a, 10000);
    return cash > 0 ? cash : 10000;
}

namespace {

// key set to next(num(state, key, fallback)), read and written through one look-up of its slot; returns the value
// written.
template <typename Next>
double updateScalar(BlueprintRuntimeState& state, const QString& key, double fallback, Next&& next)
{
    // An existing key is updated in place, with an empty slot read as the fallback. A key that
    // does not exist yet takes the ordinary read and set below.
    if (std::shared_ptr<const Json>* slot = state.sharedSlot(key)) {
        const double x = next(*slot ? toDouble(**slot, fallback) : fallback);
        state_writes::putInSlot<double>(*slot, x);
        return x;
    }
    const double x = next(num(state, key, fallback));
    state.set(key, x);
    return x;
}

} // namespace

// Books one fill into the running totals and, when it ends a position, into the win and loss
// counts. The caller passes the quantities from before and after the fill, so it belongs after the
// position update. Equity here is the base plus realized profit; open positions do not enter it.
void accumulatePerformanceStats(qint64 timeMs, BlueprintRuntimeState& state, const QString& symbol, double fee,
                                double net, double newQty, double prevQty)
{
    static const QString realizedKey = QStringLiteral("stats.realizedPnl"), feesKey = QStringLiteral("stats.totalFees"),
                         baseKey = QStringLiteral("stats.equityBase"), equityKey = QStringLiteral("stats.equity"),
                         peakKey = QStringLiteral("stats.equityPeak"), drawdownKey = QStringLiteral("stats.maxDrawdownPct"),
                         winsKey = QStringLiteral("stats.winTrades"), lossesKey = QStringLiteral("stats.lossTrades"),
                         lastLossKey = QStringLiteral("risk.lastLossMs");
    const double realized = updateScalar(state, realizedKey, 0, [&](double x) { return x + net; });
    updateScalar(state, feesKey, 0, [&](double x) { return x + fee; });
    const double base = resolveEquityBase(state);
    // Storing the base pins it: where it was taken from the cash balance, later calls find the
    // stored one and do not follow the cash as it moves.
    setScalar(state, baseKey, base);
    const double equity = realized + base;
    setScalar(state, equityKey, equity);
    // The peak starts from the base, so a loss on the first trade already counts as drawdown: base
    // 10000 and net -100 give equity 9900, peak 10000 and 1%.
    const double peak = updateScalar(state, peakKey, base, [&](double x) { return std::max(x, equity); });
    const double dd = peak > kEps ? std::clamp((peak - equity) / peak * 100, 0.0, 100.0) : 0.0;
    updateScalar(state, drawdownKey, 0, [&](double x) { return std::max(x, dd); });

    // The key made again only when the symbol changes.
    thread_local QString bucketFor, bucketKey;
    // A made key always carries its prefix, so an empty bucketKey is enough to tell that none was
    // made yet.
    if (bucketKey.isEmpty() || symbol != bucketFor) {
        bucketKey = QStringLiteral("stats.tradeBucketNet.") + symbol;
        bucketFor = symbol;
    }
    const bool prevFlat = std::abs(prevQty) <= kEps;
    const bool newFlat = std::abs(newQty) <= kEps;
    if (prevFlat) {
        // An opening fill starts the bucket, usually with its fee as a negative net. A fill that
        // leaves the position flat from flat is no trade and is not booked here.
        if (!newFlat)
            updateScalar(state, bucketKey, 0, [&](double x) { return x + net; });
        return;
    }
    // The bucket gathers the net of every fill while a position lives, so a trade closed in parts
    // is judged once. Nets of -1 on opening, 5 on a partial close and -2 on the last add up to 2:
    // one win, no loss.
    const double bucket = updateScalar(state, bucketKey, 0, [&](double x) { return x + net; });
    // Still the same position, so there is no verdict yet. A change of sign goes on, because it
    // ends the old position just as a close does.
    if (!newFlat && (newQty > 0) == (prevQty > 0))
        return;
    // Cleared before counting, so the next position, including one opened by a flip, starts from
    // zero. The flipping fill's whole net stays with the trade it ended.
    state.remove(bucketKey);
    if (bucket > 0) {
        updateScalar(state, winsKey, 0, [](double x) { return x + 1; });
    } else if (bucket < 0) {
        // A bucket of exactly zero counts as neither win nor loss. The time of the last loss
        // follows finished trades, so a losing partial close does not set it.
        updateScalar(state, lossesKey, 0, [](double x) { return x + 1; });
        setScalar(state, lastLossKey, timeMs);
    }
}

// Stamps the account figures as they stand at this moment onto an order, so it must run after the
// statistics it should reflect were updated.
void attachOrderAccountingSnapshot(JsonObject& extra, const BlueprintRuntimeState& state)
{
    thread_local HeldRead equityKey(QStringLiteral("stats.equity")), realizedKey(QStringLiteral("stats.realizedPnl")),
        feesKey(QStringLiteral("stats.totalFees")), enabledKey(QStringLiteral("backtest.enabled"));
    const Json& eq = equityKey(state);
    const double realized = toDouble(realizedKey(state), 0);
    // Before the first booked fill there is no stored equity, so it is put together from the base
    // and the realized profit.
    const double equity = eq.is_null() ? resolveEquityBase(state) + realized : toDouble(eq);
    const bool spot = isSpotRuntimeMarket(state);
    extra["balance"] = equity;
    extra["equity"] = equity;
    extra["realizedPnl"] = realized;
    extra["totalFees"] = toDouble(feesKey(state), 0);
    extra["marketType"] = spot ? "spot" : "futures";
    const Json& enabled = enabledKey(state);
    // Spot has no leverage and reports 1. For futures the backtest setting applies only if
    // backtest.enabled is a JSON true; a text or number there leads to the runtime setting.
    extra["leverage"] = spot ? 1.0
                             : (enabled.is_bool() && enabled.get_bool() ? resolveBacktestFuturesLeverage(state)
                                                                         : resolveRuntimeFuturesLeverage(state));
}

// Anything that is not "limit", including nothing at all, closes at market.
QString normalizeCloseOrderType(const Json& v)
{
    return textOf(v).trimmed().toLower() == u"limit" ? QStringLiteral("limit") : QStringLiteral("market");
}

// ---- persistent store ----

namespace {

// The loaded flag tells a store that was read and found empty from one that was not read yet.
struct StoreHolder
{
    bool loaded = false;
    JsonObject store;
};
// One store per thread: the main process and each background worker keep their own.
thread_local StoreHolder t_store;

QString envTrimmed(const char* name)
{
    return qEnvironmentVariable(name).trimmed();
}

QString joinPath(std::initializer_list<QString> parts)
{
    QStringList l(parts);
    return l.join(QDir::separator());
}

QString legacyHomePath()
{
    const QString home = envTrimmed("HOME");
    return home.isEmpty() ? QString()
                          : joinPath({home, QStringLiteral(".qixview"), QStringLiteral("blueprint"),
                                      QStringLiteral("persistent_kv.json")});
}

QString legacyPlatformPath()
{
    const QString app = envTrimmed("APPDATA");
    return app.isEmpty() ? QString()
                         : joinPath({app, QStringLiteral("qixview"), QStringLiteral("blueprint"),
                                     QStringLiteral("persistent_kv.json")});
}

// Brings a store from an older location to the present path. An existing file there is left
// untouched, and of the old places the one under HOME is tried first.
void migrateLegacyPersistentStoreIfNeeded(const QString& path)
{
    if (QFileInfo::exists(path))
        return;
    for (const QString& old : {legacyHomePath(), legacyPlatformPath()}) {
        if (old.isEmpty() || !QFileInfo::exists(old))
            continue;
        QDir().mkpath(QFileInfo(path).absolutePath());
        // A rename can fail, for example between two volumes; the copy below then does the job and
        // leaves the old file where it is.
        if (QFile::rename(old, path))
            return;
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (QFile::copy(old, path))
            return;
    }
}

} // namespace

// APPDATA comes first, then a folder under HOME. With neither set, the working directory is used,
// so the store's place then depends on where the process was started.
QString runtimePersistentRootDirectory()
{
    const QString app = envTrimmed("APPDATA");
    if (!app.isEmpty())
        return joinPath({app, QStringLiteral("morvi-crypto")});
    const QString home = envTrimmed("HOME");
    if (!home.isEmpty())
        return joinPath({home, QStringLiteral(".config"), QStringLiteral("morvi-crypto")});
    return QDir::currentPath();
}

// Asking for the path may also move an old store into place, so it has to be called before testing
// whether the file exists, as loadPersistentStore does.
QString persistentStorePath()
{
    const QString path =
        joinPath({runtimePersistentRootDirectory(), QStringLiteral("blueprint"), QStringLiteral("persistent_kv.json")});
    migrateLegacyPersistentStoreIfNeeded(path);
    return path;
}

// Reads the file once per thread and afterwards returns the same object. Changes made through the
// reference stay in memory until savePersistentStore is called.
JsonObject& loadPersistentStore()
{
    if (t_store.loaded)
        return t_store.store;
    // Set before reading, so a missing or unreadable file gives an empty store for the rest of the
    // run instead of being read again on each call.
    t_store.loaded = true;
    t_store.store = {};
    const QString path = persistentStorePath();
    QFile f(path);
    if (!f.exists())
        return t_store.store;
    bool good = false;
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        f.close();
        // Valid JSON that is not an object is treated like a damaged file, as the store is a map
        // of keys.
        if (auto parsed = parseJson(bytes); parsed && parsed->is_object()) {
            t_store.store = parsed->get_object();
            good = true;
        }
    }
    if (!good) {
        // Kept aside, so the next save does not wipe what could still be recovered by hand, and said.
        const QString aside = keepUnreadableFileAside(path);
        qWarning().noquote() << "[BlueprintRuntime][persistent-store] unreadable, kept aside path=" + path + " aside=" + aside;
        FileStorageNotice::instance().setAside(path, aside.isEmpty() ? path : aside);
    }
    return t_store.store;
}

// Writes the whole store and makes it this thread's store. The file is replaced, not merged, so
// keys absent from the argument are gone from it afterwards. The return value tells whether the
// disk took it.
bool savePersistentStore(const JsonObject& store)
{
    // The argument may be the very object loadPersistentStore returned, so a copy is taken before
    // t_store.store is assigned.
    const JsonObject copy = store;
    const QString path = persistentStorePath();
    // A failed write keeps the last stored values on disk; this run goes on with the new ones in memory.
    DurableWriteResult written{false, QStringLiteral("cannot create the folder")};
    if (QDir().mkpath(QFileInfo(path).absolutePath()))
        written = writeFileDurably(path, writeJsonBytes(jsonSafeValue(copy)));
    if (written.ok) {
        FileStorageNotice::instance().saved(path);
    } else {
        qWarning().noquote() << "[BlueprintRuntime][persistent-store] not stored, previous file kept path=" + path
                                    + " error=" + written.error;
        FileStorageNotice::instance().notSaved(path, written.error);
    }
    // Done after a failed write too, with loaded set, so later reads on this thread see the new
    // values and do not go back to the older file.
    t_store.store = copy;
    t_store.loaded = true;
    return written.ok;
}

// Forgets this thread's copy but not the file, so the next load reads from disk again.
void resetPersistentStoreForTest()
{
    t_store = {};
}

} // namespace morvi::blueprint_runtime
