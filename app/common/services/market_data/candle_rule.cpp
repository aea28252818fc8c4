/*
 * Decides whether a candle is fit to use and turns a raw history list into a sorted one with
 * unique open times. The single-candle checks run from cheap value tests to the time grid and
 * report the first fault found; cleanHistory applies them row by row, then sorts, merges
 * duplicates and trims. Rows it rejects are reported to a process-wide drop log, which counts by
 * road and limits how often each road prints. The drop log is guarded by a mutex and the server
 * offset source is atomic.
 */
#include "common/services/market_data/candle_rule.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include <QDebug>

#include "common/services/market_data/market_bar_time.h"
#include "global/clock.h"

namespace morvi {

const char* candleFaultName(CandleFault fault)
{
    // There is no default branch, so a compiler that checks switches can point out a newly added
    // fault without a name.
    switch (fault) {
    case CandleFault::None: return "none";
    case CandleFault::NotFinite: return "not-finite";
    case CandleFault::OutOfRange: return "out-of-range";
    case CandleFault::BadOrder: return "high-low-order";
    case CandleFault::BadVolume: return "bad-volume";
    case CandleFault::OffGrid: return "off-grid";
    case CandleFault::Future: return "future";
    }
    return "?";
}

namespace CandleRule {

bool isPrice(double v)
{
    return std::isfinite(v) && v >= kMinPrice && v <= kMaxPrice;
}

bool isQuantity(double v)
{
    return std::isfinite(v) && v >= 0;
}

CandleFault checkValues(const qix::KLineEntity& k)
{
    // Finiteness is tested on all four prices first, so a NaN or infinity is reported as NotFinite
    // and not as OutOfRange.
    for (double v : {k.open, k.high, k.low, k.close})
        if (!std::isfinite(v))
            return CandleFault::NotFinite;
    for (double v : {k.open, k.high, k.low, k.close})
        if (!isPrice(v))
            return CandleFault::OutOfRange;
    // Equality passes, so a flat candle is valid. With open 10 and close 12, a high of 11 is
    // BadOrder, as is a low of 10.5.
    if (k.high < std::max(k.open, k.close) || std::min(k.open, k.close) < k.low)
        return CandleFault::BadOrder;
    if (!isQuantity(k.volume))
        return CandleFault::BadVolume;
    return CandleFault::None;
}

CandleFault check(const qix::KLineEntity& k, const QString& platform, const QString& interval)
{
    if (const CandleFault f = checkValues(k); f != CandleFault::None)
        return f;
    if (k.timestamp < 0)
        return CandleFault::OffGrid;
    // When no aligned open time can be given for the platform and interval, the grid test is
    // skipped and the candle passes.
    if (const auto open = alignedBarOpenTime(platform, interval, k.timestamp); open && *open != k.timestamp)
        return CandleFault::OffGrid;
    return CandleFault::None;
}

bool isFuture(qint64 openTime, const QString& interval, qint64 serverNowMs)
{
    // The month has no fixed length: a month and a day of leeway.
    const qint64 length = intervalMilliseconds(interval);
    // The LL suffix matters: 32 days are 2,764,800,000 ms, more than a 32-bit int holds.
    const qint64 ahead = length > 0 ? length : 32LL * 24 * 3600 * 1000;
    // One whole bar ahead is still accepted: with a length of 60,000 and server time 1,000,000, an
    // open time of 1,060,000 passes and 1,060,001 is future.
    return openTime > serverNowMs + ahead;
}

// Edits the list in place. The result counts faulty rows, duplicates and overflow separately, and
// a limit of zero or less means no trimming.
HistoryCleanResult cleanHistory(QList<qix::KLineEntity>& candles, const QString& platform, const QString& interval,
                                qint64 serverNowMs, int limit, bool keepOldest, const char* road, GridCheck grid)
{
    HistoryCleanResult r;
    const qsizetype before = candles.size();
    candles.removeIf([&](const qix::KLineEntity& k) {
        CandleFault fault = grid == GridCheck::On ? check(k, platform, interval) : checkValues(k);
        if (fault == CandleFault::None && isFuture(k.timestamp, interval, serverNowMs))
            fault = CandleFault::Future;
        if (fault == CandleFault::None)
            return false;
        MarketDropLog::note(road, fault, platform + u' ' + interval + u'@' + QString::number(k.timestamp));
        return true;
    });
    r.dropped = int(before - candles.size());
    // Stable, so of two rows with one open time the later one (the exchange's newer answer) wins.
    std::stable_sort(candles.begin(), candles.end(),
                     [](const qix::KLineEntity& a, const qix::KLineEntity& b) { return a.timestamp < b.timestamp; });
    // Compacts in place: kept never passes i, so no unread row is overwritten. Open times 100,
    // 100, 200 leave two rows and one duplicate. This needs the sort above, since only neighbours
    // are compared.
    qsizetype kept = 0;
    for (qsizetype i = 0; i < candles.size(); ++i) {
        if (kept > 0 && candles[kept - 1].timestamp == candles[i].timestamp) {
            candles[kept - 1] = candles[i];
            ++r.duplicates;
        } else {
            candles[kept++] = candles[i];
        }
    }
    candles.resize(kept);
    // Trimming comes after merging, so duplicates don't use up the limit. With five rows and a
    // limit of 3, overflow is 2 and either the first or the last three stay.
    if (limit > 0 && candles.size() > limit) {
        r.overflow = int(candles.size() - limit);
        if (keepOldest)
            candles.resize(limit);
        else
            candles.remove(0, candles.size() - limit);
        // The list stays with the chart: the room of the candles dropped goes back.
        candles.squeeze();
        qDebug().noquote() << QStringLiteral("[MarketData][oversized] road=%1 asked=%2 dropped=%3")
                                  .arg(QLatin1String(road))
                                  .arg(limit)
                                  .arg(r.overflow);
    }
    return r;
}

namespace {
std::atomic<ServerOffsetSource> g_serverOffsetSource{nullptr};
} // namespace

void setServerOffsetSource(ServerOffsetSource source)
{
    g_serverOffsetSource.store(source);
}

qint64 serverNowMs(const QString& platform, bool futures)
{
    const qint64 wall = Clock::instance().epochMs();
    // Loaded once into a local, so a concurrent change can't swap the pointer between the test and
    // the call. Without a source or an offset, the local wall time is returned.
    if (const ServerOffsetSource source = g_serverOffsetSource.load()) {
        if (const auto offset = source(platform, futures))
            return wall + *offset;
    }
    return wall;
}

} // namespace CandleRule

namespace {

struct RoadState
{
    quint64 total = 0;
    quint64 sinceLine = 0;
    // Negative means no line was printed yet, so a road's first drop is logged at once.
    qint64 lastLineAt = -1;
};

struct DropLogState
{
    std::mutex lock;
    // Keyed by std::string, so equal road names share one entry even when their pointers differ.
    std::map<std::string, RoadState> roads;
};

DropLogState& dropLog()
{
    static DropLogState s;
    return s;
}

} // namespace

void MarketDropLog::note(const char* road, CandleFault fault, const QString& what)
{
    auto& s = dropLog();
    quint64 count = 0;
    {
        const std::lock_guard guard(s.lock);
        RoadState& r = s.roads[road];
        ++r.total;
        ++r.sinceLine;
        const qint64 now = Clock::instance().nowMs();
        // A silent drop stays in sinceLine for the next line: after a first line, 40 drops inside
        // the window print nothing and the next one after it prints count=41.
        if (r.lastLineAt >= 0 && now - r.lastLineAt < kWindowMs)
            return;
        r.lastLineAt = now;
        count = std::exchange(r.sinceLine, 0);
    }
    // Printed after the lock is released, so slow log output doesn't hold up other threads. The
    // fault and text describe only the latest drop.
    qDebug().noquote() << QStringLiteral("[MarketData][dropped] road=%1 count=%2 fault=%3 last=%4")
                              .arg(QLatin1String(road))
                              .arg(count)
                              .arg(QLatin1String(candleFaultName(fault)), what);
}

quint64 MarketDropLog::total(const char* road)
{
    auto& s = dropLog();
    const std::lock_guard guard(s.lock);
    // Uses find, because operator[] would create an entry for an unknown road.
    const auto it = s.roads.find(road);
    return it == s.roads.end() ? 0 : it->second.total;
}

void MarketDropLog::resetForTests()
{
    auto& s = dropLog();
    const std::lock_guard guard(s.lock);
    s.roads.clear();
}

} // namespace morvi
