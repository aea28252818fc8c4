#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include <QString>

namespace morvi {

// One symbol's candles as six parallel lists, oldest bar first.
struct BacktestSeriesBuffers
{
    std::vector<double> opens;
    std::vector<double> highs;
    std::vector<double> lows;
    std::vector<double> closes;
    std::vector<double> volumes;
    std::vector<qint64> timeline;

    std::size_t size() const { return closes.size(); }
    bool empty() const { return closes.empty(); }
    // Every list as long as the closes, and at least one bar.
    bool isComplete() const
    {
        const std::size_t n = closes.size();
        return n > 0 && opens.size() == n && highs.size() == n && lows.size() == n && volumes.size() == n
            && timeline.size() == n;
    }
    void reserve(std::size_t n)
    {
        for (auto* v : {&opens, &highs, &lows, &closes, &volumes})
            v->reserve(n);
        timeline.reserve(n);
    }
    void append(const BacktestSeriesBuffers& other, std::size_t from, std::size_t to);
    // The last `count` bars (all when fewer).
    BacktestSeriesBuffers tail(std::size_t count) const;
};

struct BacktestSymbolSeriesData
{
    BacktestSeriesBuffers series;
    bool fromCache = false;
};

namespace backtest_series {

// "15m" -> 900000; digits then one of s m h d w M (M is 30 days); anything else 0.
qint64 intervalToMilliseconds(const QString& interval);
// Smallest index whose time is not earlier than `time`; the length when none.
std::size_t lowerBoundTimeline(const std::vector<qint64>& timeline, qint64 time);
// The base up to the tail's first time, then the whole tail.
BacktestSeriesBuffers mergeTailSeries(const BacktestSeriesBuffers& base, const BacktestSeriesBuffers& tail);
// Why these candles cannot be used as they are: an unusable price, a time out of order or repeated. None when fine.
std::optional<QString> refusalReason(const BacktestSeriesBuffers& rows);
// Drops the bars that had not closed at `nowMs` (open time + interval after now).
void dropFormingBars(BacktestSeriesBuffers& series, qint64 intervalMs, qint64 nowMs);

} // namespace backtest_series

} // namespace morvi
