/*
 * Serves a backtest's candles for one symbol and interval, joining equal requests in flight and
 * then trying sources from the cheapest to the dearest. A request becomes a cache key, the cached
 * entry is judged by length and age, and what it lacks is fetched page by page, checked, merged
 * and saved under the same key. Standard exceptions while fetching become a log line, then an
 * older cached series or no result. The coroutines share the cache and the table of running loads
 * without a lock, so calls belong on one thread, and the loader has to outlive the loads it
 * started.
 */
#include "blueprint_app/execution/backtest_kline_loader.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>

#include "common/services/binance/binance_service.h"
#include "common/services/market/trade_platform_router.h"
#include "global/async_completer.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

using Params = QList<QPair<QString, QString>>;

QString n(qint64 v)
{
    return QString::number(v);
}

} // namespace

// State shared by the caller that runs a load and those that joined it. Each holds it by
// shared_ptr, so it stays readable after its entry has left m_loads.
struct BacktestKlineLoader::Load
{
    std::shared_ptr<AsyncCompleter> done = std::make_shared<AsyncCompleter>();
    // Set before `done` completes, since a joined caller reads it as soon as its wait returns. It
    // is empty while loading and also when no series could be had.
    std::optional<BacktestSymbolSeriesData> result;
};

// The cache is kept by reference and must outlive the loader. `fetch` and `log` may be empty, but
// `nowMs` is called without a test and has to be set.
BacktestKlineLoader::BacktestKlineLoader(BacktestKlineCache& cache, PageFetcher fetch, std::function<qint64()> nowMs,
                                         BacktestLogSink log)
    : m_cache(cache)
    , m_fetch(std::move(fetch))
    , m_now(std::move(nowMs))
    , m_log(std::move(log))
{
}

int BacktestKlineLoader::pageSize(const QString& marketMode)
{
    // The match is exact: "futures" in lower case gets the spot size, like any other mode.
    return marketMode == QLatin1String("Futures") ? kFuturesPageSize : kSpotPageSize;
}

void BacktestKlineLoader::log(const QString& level, const QString& key, const Params& params) const
{
    if (m_log)
        m_log(level, key, params);
}

// Turns rows into parallel columns in which one index means one candle, so a row is taken whole or
// not at all. The result can be shorter than the input, which is why the paging below counts raw
// rows.
BacktestSeriesBuffers BacktestKlineLoader::extractBuffers(const QList<qix::KLineEntity>& rows)
{
    BacktestSeriesBuffers out;
    out.reserve(std::size_t(rows.size()));
    // The price test is a negated `> 0` so that NaN, which fails every such comparison, is left
    // out too. An infinite price passes here and is left to refusalReason.
    for (const qix::KLineEntity& r : rows) {
        // A candle without its four prices or its time is left out; a volume of 0 is kept.
        if (!(r.open > 0 && r.high > 0 && r.low > 0 && r.close > 0) || r.timestamp <= 0)
            continue;
        out.opens.push_back(r.open);
        out.highs.push_back(r.high);
        out.lows.push_back(r.low);
        out.closes.push_back(r.close);
        out.volumes.push_back(r.volume);
        out.timeline.push_back(r.timestamp);
    }
    return out;
}

// Parameters are taken by value because the coroutine can still be suspended when references to a
// caller's temporaries would have died.
QCoro::Task<QList<qix::KLineEntity>> BacktestKlineLoader::fetchPage(QString symbol, QString interval, int limit,
                                                                    QString contractType, QString marketMode,
                                                                    std::optional<qint64> startTime,
                                                                    std::optional<qint64> endTime)
{
    TradePlatformService::KlineRange range{startTime, endTime};
    if (m_fetch)
        co_return co_await m_fetch(symbol, interval, limit, contractType, marketMode, range);
    // The router's stand-in for an exchange without a service answers nothing: the registered service then.
    TradePlatformService* service = tryFind<BinanceService>();
    // `service` changes only when getService returns, so an exception from the router leaves the
    // registered service, or null, in place and the test below decides. With no registered service
    // the router is asked even if it reports Binance as unavailable.
    try {
        if (TradePlatformRouter::isServiceAvailable(QStringLiteral("Binance")) || !service)
            service = &TradePlatformRouter::getService(QStringLiteral("Binance"));
    } catch (...) {
    }
    if (!service)
        throw std::runtime_error("no Binance service");
    co_return co_await service->fetchKline(symbol, interval, limit, contractType, marketMode, range);
}

// Returns candles oldest first in both modes. An empty page, or one shorter than asked for, ends
// the paging without an error, so the result can hold fewer bars than wanted, or none; a refused
// page throws and discards what was gathered.
QCoro::Task<BacktestSeriesBuffers> BacktestKlineLoader::fetchRows(QString interval, QString marketMode,
                                                                  QString contractMode, QString symbol, int targetBars,
                                                                  std::optional<qint64> startTime,
                                                                  std::optional<qint64> endTime)
{
    const int page = pageSize(marketMode);
    const qint64 intervalMs = backtest_series::intervalToMilliseconds(interval);
    // An exception keeps a bad page from being joined and cached: loadInternal catches it, logs
    // the reason and turns to its fall-back.
    auto refuse = [](const QString& reason) { throw std::runtime_error(("page refused: " + reason).toStdString()); };
    BacktestSeriesBuffers out;
    // Range mode needs both times. A start time alone is ignored and the newest bars are paged
    // instead.
    if (startTime && endTime && *startTime > 0 && *endTime > 0) {
        qint64 cursor = *startTime;
        // The cursor moves to one millisecond past the last candle, so that candle is not asked
        // for again. With spot pages of 1000 and 2500 candles in the range, the requests bring
        // 1000, 1000 and 500, and the short third page ends the loop.
        while (cursor <= *endTime) {
            const QList<qix::KLineEntity> raw = co_await fetchPage(symbol, interval, page, contractMode, marketMode, cursor, *endTime);
            if (raw.isEmpty())
                break;
            const BacktestSeriesBuffers rows = extractBuffers(raw);
            if (auto reason = backtest_series::refusalReason(rows))
                refuse(*reason);
            // Guards the joint between pages: refusalReason is given one page at a time and cannot
            // notice a page that repeats or precedes candles already gathered.
            if (!out.empty() && !rows.empty() && rows.timeline.front() <= out.timeline.back())
                refuse(QStringLiteral("page starts at %1, not after %2").arg(rows.timeline.front()).arg(out.timeline.back()));
            out.append(rows, 0, rows.size());
            // Read from the raw rows, not the filtered ones: if the last candle was left out the
            // cursor must still pass it, or a page without one valid candle would be requested
            // again.
            const qint64 last = raw.last().timestamp;
            if (last < 1 || last >= *endTime)
                break;
            cursor = last + 1;
            if (int(raw.size()) < page)
                break;
        }
        backtest_series::dropFormingBars(out, intervalMs, m_now());
        co_return out;
    }
    // Newest first, backwards. Without an end the newest page ends one interval ago: the bar forming now is
    // never asked for.
    const int target = std::max(targetBars, 1);
    // Kept in order of arrival, newest page first, and joined in reverse below. Inserting each
    // older page at the front would move the bars already held every time.
    std::vector<BacktestSeriesBuffers> pages;
    int fetched = 0;
    std::optional<qint64> end = endTime;
    // For 15m bars at 12:07 the end becomes 11:52: the bar opened at 11:45 is the newest one asked
    // for and that of 12:00 stays out. An interval of 0 milliseconds leaves the end open.
    if (!end && intervalMs > 0)
        end = m_now() - intervalMs;
    while (fetched < target) {
        // The last request is cut to what is missing: a futures target of 3200 asks for 1500, 1500
        // and 200.
        const int ask = std::min(std::max(target - fetched, 1), page);
        const QList<qix::KLineEntity> raw = co_await fetchPage(symbol, interval, ask, contractMode, marketMode, std::nullopt, end);
        if (raw.isEmpty())
            break;
        BacktestSeriesBuffers rows = extractBuffers(raw);
        if (auto reason = backtest_series::refusalReason(rows))
            refuse(*reason);
        // A page whose candles were all left out adds nothing; the next is checked against the last that did.
        if (!rows.empty()) {
            if (!pages.empty() && rows.timeline.back() >= pages.back().timeline.front())
                refuse(QStringLiteral("page ends at %1, not before %2").arg(rows.timeline.back()).arg(pages.back().timeline.front()));
            pages.push_back(std::move(rows));
        }
        // The next page ends just before the oldest raw candle. `fetched` counts left-out candles
        // too, so they are not made up for by further pages.
        const qint64 first = raw.first().timestamp;
        const int length = int(raw.size());
        if (first < 1 || length < ask)
            break;
        end = first - 1;
        fetched += length;
    }
    std::size_t total = 0;
    for (const auto& p : pages)
        total += p.size();
    out.reserve(total);
    for (auto it = pages.rbegin(); it != pages.rend(); ++it)
        out.append(*it, 0, it->size());
    backtest_series::dropFormingBars(out, intervalMs, m_now());
    co_return out;
}

QCoro::Task<std::optional<BacktestSymbolSeriesData>> BacktestKlineLoader::load(std::optional<qint64> endTime,
                                                                               QString interval, QString marketMode,
                                                                               std::optional<QString> contractMode,
                                                                               std::optional<qint64> startTime,
                                                                               QString symbol, int targetBars)
{
    const QString key = BacktestKlineCache::buildKey(endTime, interval, marketMode, contractMode, startTime, symbol);
    // The cache key carries no bar count, so it is added here: a request for 500 bars must not be
    // handed the result of one running for 200. Both still use the same cache entry.
    const QString loadKey = key + u'|' + QString::number(targetBars);
    // No co_await lies between this lookup and the insert below, so two callers on one thread
    // cannot both miss and start the same load.
    if (auto pending = m_loads.value(loadKey)) {
        co_await pending->done->wait();
        co_return pending->result;
    }
    auto load = std::make_shared<Load>();
    m_loads.insert(loadKey, load);
    try {
        load->result = co_await loadInternal(key, endTime, interval, marketMode, contractMode, startTime, symbol, targetBars);
    } catch (...) {
        // Removed before the waiters are told, so that a caller resumed by it starts a new load
        // rather than joining one that has ended. The same order holds on success.
        m_loads.remove(loadKey);
        load->done->fail(std::current_exception());
        throw;
    }
    m_loads.remove(loadKey);
    load->done->complete();
    co_return load->result;
}

// Tries a current cache entry first, then the cache plus a fetched tail, the cache plus older
// bars, and a full fetch; a range has only the cache and its own fetch. The flag returned with the
// series is true when the cached bars go out as they were and false when something was fetched.
QCoro::Task<std::optional<BacktestSymbolSeriesData>> BacktestKlineLoader::loadInternal(
    QString key, std::optional<qint64> endTime, QString interval, QString marketMode,
    std::optional<QString> contractMode, std::optional<qint64> startTime, QString symbol, int targetBars)
{
    const bool rangeMode = startTime && endTime && *startTime >= 1 && *endTime >= 1;
    // Read once, before the first await: the age of the entry is judged by it, and rows fetched
    // whole are stamped with it, so the time spent fetching counts towards their age.
    const qint64 now = m_now();
    const qint64 intervalMs = backtest_series::intervalToMilliseconds(interval);
    const QString source = QStringLiteral("Binance");
    const QString contract = contractMode.value_or(QString());
    const std::optional<BacktestKlineCacheEntry> entry = co_await m_cache.load(key);
    const auto base = [&](qsizetype bars) {
        return Params{{QStringLiteral("dataSource"), source}, {QStringLiteral("symbol"), symbol},
                      {QStringLiteral("interval"), interval}, {QStringLiteral("bars"), n(bars)}};
    };
    const bool fresh = entry && now - entry->updatedAtMs <= BacktestKlineCache::kFreshMs;
    // A range only has to be non-empty, as its key already names start and end. A count needs
    // enough bars: 600 cached bars serve a target of 500, 400 do not.
    bool usable = false;
    if (entry && entry->series.volumes.size() == entry->series.closes.size())
        usable = rangeMode ? !entry->series.closes.empty() && entry->series.closes.size() == entry->series.timeline.size()
                           : int(entry->series.closes.size()) >= targetBars;
    // A range fetched before its end had closed held the bar then forming: trusted only while fresh.
    const bool rangeSettled = rangeMode && entry && *endTime < entry->updatedAtMs - std::max<qint64>(intervalMs, 1);
    // With 15m bars and a range ending at 12:00, an entry saved at 12:20 is settled, because 12:00
    // lies before 12:05, and is served at any age. One saved at 12:10 is compared with 11:55 and
    // is fetched again once ten minutes old. In count mode a long enough but older entry goes on
    // to the tail refresh.
    if (usable && (fresh || rangeSettled)) {
        log(QStringLiteral("INFO"), QStringLiteral("blueprint_data_cache_hit_log"), base(qsizetype(entry->series.size())));
        co_return BacktestSymbolSeriesData{entry->series, true};
    }
    try {
        QElapsedTimer timer;
        if (rangeMode) {
            log(QStringLiteral("INFO"), QStringLiteral("blueprint_data_fetch_range_klines_log"),
                {{QStringLiteral("dataSource"), source}, {QStringLiteral("symbol"), symbol},
                 {QStringLiteral("interval"), interval}, {QStringLiteral("start"), n(*startTime)},
                 {QStringLiteral("end"), n(*endTime)}});
            timer.start();
            BacktestSeriesBuffers rows = co_await fetchRows(interval, marketMode, contract, symbol, targetBars, startTime, endTime);
            if (rows.isComplete()) {
                m_cache.save(key, rows, now);
                Params p = base(qsizetype(rows.size()));
                p.append({QStringLiteral("elapsed"), n(timer.elapsed())});
                log(QStringLiteral("INFO"), QStringLiteral("blueprint_data_fetch_range_completed_log"), p);
                co_return BacktestSymbolSeriesData{std::move(rows), false};
            }
        } else {
            // Set by refreshTail when the cached bars end too early to join the new ones. They are
            // then no base to build on, and the steps that would do so are skipped in favour of
            // the full fetch.
            bool gap = false;
            if (usable) {
                log(QStringLiteral("INFO"), QStringLiteral("blueprint_data_cache_reusable_refresh_tail_log"),
                    base(qsizetype(entry->series.size())));
                if (auto merged = co_await refreshTail(key, *entry, interval, marketMode, contract, symbol, targetBars, &gap))
                    co_return BacktestSymbolSeriesData{std::move(*merged), false};
            }
            if (!gap && entry && !entry->series.closes.empty()) {
                // Below 1 when the entry was long enough but its tail came back incomplete: the
                // cached bars then go out as they are. With 300 cached bars and a target of 500 it
                // is 200, the number of older bars to ask for.
                const int missing = targetBars - int(entry->series.closes.size());
                if (missing < 1) {
                    log(QStringLiteral("INFO"), QStringLiteral("blueprint_data_use_history_cache_log"),
                        base(qsizetype(entry->series.size())));
                    co_return BacktestSymbolSeriesData{entry->series, true};
                }
                log(QStringLiteral("INFO"), QStringLiteral("blueprint_data_fill_missing_history_klines_log"),
                    {{QStringLiteral("dataSource"), source}, {QStringLiteral("symbol"), symbol},
                     {QStringLiteral("interval"), interval}, {QStringLiteral("missingBars"), n(missing)},
                     {QStringLiteral("cachedBars"), n(qint64(entry->series.size()))}});
                if (auto filled = co_await extendFromCache(key, *entry, interval, marketMode, missing, contract, symbol))
                    co_return BacktestSymbolSeriesData{std::move(*filled), false};
            }
            log(QStringLiteral("INFO"), QStringLiteral("blueprint_data_fetch_full_history_klines_log"),
                {{QStringLiteral("dataSource"), source}, {QStringLiteral("symbol"), symbol},
                 {QStringLiteral("interval"), interval}, {QStringLiteral("targetBars"), n(targetBars)}});
            timer.start();
            BacktestSeriesBuffers rows = co_await fetchRows(interval, marketMode, contract, symbol, targetBars,
                                                            std::nullopt, std::nullopt);
            if (rows.isComplete()) {
                m_cache.save(key, rows, now);
                Params p = base(qsizetype(rows.size()));
                p.append({QStringLiteral("elapsed"), n(timer.elapsed())});
                log(QStringLiteral("INFO"), QStringLiteral("blueprint_data_fetch_full_completed_log"), p);
                co_return BacktestSymbolSeriesData{std::move(rows), false};
            }
        }
    } catch (const std::exception& e) {
        // An exception also skips the steps after it: when the tail refresh throws, no full fetch
        // is tried.
        log(QStringLiteral("WARN"), QStringLiteral("blueprint_data_fetch_failed_log"),
            {{QStringLiteral("dataSource"), source}, {QStringLiteral("symbol"), symbol},
             {QStringLiteral("interval"), interval}, {QStringLiteral("error"), QString::fromUtf8(e.what())}});
    }
    // Reached after an exception or an incomplete fetch. The age of the entry no longer matters
    // and it may be shorter than targetBars, but 29 bars are too few.
    if (entry && int(entry->series.closes.size()) >= kFallbackMinBars && entry->series.isComplete()) {
        log(QStringLiteral("WARN"), QStringLiteral("blueprint_data_use_cache_fallback_log"), base(qsizetype(entry->series.size())));
        co_return BacktestSymbolSeriesData{entry->series, true};
    }
    co_return std::nullopt;
}

// Returns nothing in two cases the caller must tell apart: an incomplete tail leaves `gap` alone,
// a hole sets it. The pointer stays valid because the caller's frame is suspended while it awaits
// this.
QCoro::Task<std::optional<BacktestSeriesBuffers>> BacktestKlineLoader::refreshTail(QString key, BacktestKlineCacheEntry entry,
                                                                                   QString interval, QString marketMode,
                                                                                   QString contractMode, QString symbol,
                                                                                   int targetBars, bool* gap)
{
    // An eighth of the target within fixed bounds: 1000 bars give 125 and so 240, 8000 give 1000,
    // and 20000 give 2500 and so 1500.
    const int count = std::clamp(targetBars / 8, 240, 1500);
    QElapsedTimer timer;
    timer.start();
    BacktestSeriesBuffers tail = co_await fetchRows(interval, marketMode, contractMode, symbol, count, std::nullopt, std::nullopt);
    if (!tail.isComplete())
        co_return std::nullopt;
    // One interval is the widest step allowed: with 15m bars cached up to 10:00, a tail starting
    // at 10:15 joins on, while one starting at 10:30 leaves a hole. An interval of 0 milliseconds
    // turns the test off.
    const qint64 intervalMs = backtest_series::intervalToMilliseconds(interval);
    // The tail must reach back to the cached bars, or bars in between would be missing.
    if (!entry.series.timeline.empty() && intervalMs > 0
        && tail.timeline.front() > entry.series.timeline.back() + intervalMs) {
        *gap = true;
        co_return std::nullopt;
    }
    BacktestSeriesBuffers merged = backtest_series::mergeTailSeries(entry.series, tail);
    m_cache.save(key, merged, m_now());
    log(QStringLiteral("INFO"), QStringLiteral("blueprint_data_tail_refresh_completed_log"),
        {{QStringLiteral("symbol"), symbol}, {QStringLiteral("interval"), interval},
         {QStringLiteral("bars"), n(qint64(merged.size()))}, {QStringLiteral("elapsed"), n(timer.elapsed())}});
    co_return merged;
}

QCoro::Task<std::optional<BacktestSeriesBuffers>> BacktestKlineLoader::extendFromCache(QString key, BacktestKlineCacheEntry entry,
                                                                                      QString interval, QString marketMode,
                                                                                      int missing, QString contractMode,
                                                                                      QString symbol)
{
    // Without a first time above 0 there is no point to page back from, and the caller goes on to
    // the full fetch.
    const qint64 first = entry.series.timeline.empty() ? 0 : entry.series.timeline.front();
    if (first <= 0)
        co_return std::nullopt;
    QElapsedTimer timer;
    timer.start();
    BacktestSeriesBuffers older = co_await fetchRows(interval, marketMode, contractMode, symbol, missing, std::nullopt, first - 1);
    if (!older.isComplete())
        co_return std::nullopt;
    BacktestSeriesBuffers merged;
    // The older bars are cut at the first cached time, so that the cached series follows them
    // without a repeated bar.
    const std::size_t keep = backtest_series::lowerBoundTimeline(older.timeline, first);
    merged.reserve(keep + entry.series.size());
    merged.append(older, 0, keep);
    merged.append(entry.series, 0, entry.series.size());
    // Tested again after joining and before the save, so that a series which does not pass cannot
    // replace the cached one.
    if (!merged.isComplete())
        co_return std::nullopt;
    m_cache.save(key, merged, m_now());
    log(QStringLiteral("INFO"), QStringLiteral("blueprint_data_history_fill_completed_log"),
        {{QStringLiteral("symbol"), symbol}, {QStringLiteral("interval"), interval},
         {QStringLiteral("bars"), n(qint64(merged.size()))}, {QStringLiteral("elapsed"), n(timer.elapsed())}});
    co_return merged;
}

} // namespace morvi
