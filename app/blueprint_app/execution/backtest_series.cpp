/*
 * Cuts, joins and checks candle lists that run in parallel, where one index means the same bar in
 * each list. Sizes are taken from the closes, so the other lists must be as long. Cutting and
 * joining both go through append, which keeps the six lists in step. The time searches rely on an
 * ascending timeline, the order that refusalReason verifies.
 */
#include "blueprint_app/execution/backtest_series.h"

#include <cmath>

namespace morvi {

// Copies the half-open range [from, to). An end past the source is cut back and an empty range
// changes nothing. `other` must be a different object, since a vector cannot insert a range of
// itself.
void BacktestSeriesBuffers::append(const BacktestSeriesBuffers& other, std::size_t from, std::size_t to)
{
    to = std::min(to, other.size());
    if (from >= to)
        return;
    auto add = [&](auto& dst, const auto& src) { dst.insert(dst.end(), src.begin() + qsizetype(from), src.begin() + qsizetype(to)); };
    add(opens, other.opens);
    add(highs, other.highs);
    add(lows, other.lows);
    add(closes, other.closes);
    add(volumes, other.volumes);
    add(timeline, other.timeline);
}

BacktestSeriesBuffers BacktestSeriesBuffers::tail(std::size_t count) const
{
    BacktestSeriesBuffers out;
    const std::size_t n = size();
    // The comparison comes first because the unsigned subtraction would wrap for a short series.
    // With 5 bars and a count of 2, copying starts at index 3.
    const std::size_t from = n > count ? n - count : 0;
    out.reserve(n - from);
    out.append(*this, from, n);
    return out;
}

namespace backtest_series {

qint64 intervalToMilliseconds(const QString& interval)
{
    const QString t = interval.trimmed();
    if (t.size() < 2)
        return 0;
    // The unit is case-sensitive: "1m" is a minute, "1M" a month.
    const QChar unit = t.back();
    const QString digits = t.left(t.size() - 1);
    // Signs, spaces and non-ASCII digits are refused here, so "+5m" gives 0.
    for (QChar c : digits)
        if (!c.isDigit() || c.unicode() > 127)
            return 0;
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok);
    if (!ok || n <= 0)
        return 0;
    qint64 unitMs = 0;
    switch (unit.unicode()) {
    case 's': unitMs = 1'000; break;
    case 'm': unitMs = 60'000; break;
    case 'h': unitMs = 3'600'000; break;
    case 'd': unitMs = 86'400'000; break;
    case 'w': unitMs = 604'800'000; break;
    case 'M': unitMs = 2'592'000'000; break;
    default: return 0;
    }
    // Tested by division, because the product itself could overflow.
    if (n > std::numeric_limits<qint64>::max() / unitMs)
        return 0;
    return n * unitMs;
}

std::size_t lowerBoundTimeline(const std::vector<qint64>& timeline, qint64 time)
{
    return std::size_t(std::lower_bound(timeline.begin(), timeline.end(), time) - timeline.begin());
}

BacktestSeriesBuffers mergeTailSeries(const BacktestSeriesBuffers& base, const BacktestSeriesBuffers& tail)
{
    if (base.closes.empty() || base.timeline.empty())
        return tail;
    if (tail.closes.empty() || tail.timeline.empty())
        return base;
    // Where both hold a bar, the tail's wins: times 100, 200, 300 merged with 300, 400 give a cut
    // of 2 and the result 100, 200, 300, 400. Base bars later than the tail's first time are
    // dropped even if the tail lacks them.
    const std::size_t cut = lowerBoundTimeline(base.timeline, tail.timeline.front());
    BacktestSeriesBuffers out;
    out.reserve(cut + tail.size());
    out.append(base, 0, cut);
    out.append(tail, 0, tail.size());
    return out;
}

// Returns the first problem met, testing a bar's prices before its time. Comparing neighbours is
// enough to prove the whole timeline strictly ascending. Volumes are not looked at, and an empty
// series has no reason.
std::optional<QString> refusalReason(const BacktestSeriesBuffers& rows)
{
    const std::size_t n = rows.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double prices[] = {rows.opens[i], rows.highs[i], rows.lows[i], rows.closes[i]};
        for (double p : prices)
            if (!std::isfinite(p) || p <= 0)
                return QStringLiteral("unusable price at %1").arg(i < rows.timeline.size() ? rows.timeline[i] : 0);
        if (rows.timeline[i] <= 0)
            return QStringLiteral("missing time");
        if (i > 0 && rows.timeline[i] == rows.timeline[i - 1])
            return QStringLiteral("repeated time %1").arg(rows.timeline[i]);
        if (i > 0 && rows.timeline[i] < rows.timeline[i - 1])
            return QStringLiteral("time out of order at %1").arg(rows.timeline[i]);
    }
    return std::nullopt;
}


void dropFormingBars(BacktestSeriesBuffers& series, qint64 intervalMs, qint64 nowMs)
{
    if (intervalMs <= 0)
        return;
    std::size_t keep = series.size();
    // Walks back from the newest bar and stops at the first closed one, so the times must ascend.
    // With a 60000 interval and now at 150000, the bar opened at 120000 goes and the one at 60000
    // stays. A bar closing exactly now is kept.
    while (keep > 0 && series.timeline[keep - 1] + intervalMs > nowMs)
        --keep;
    if (keep == series.size())
        return;
    for (auto* v : {&series.opens, &series.highs, &series.lows, &series.closes, &series.volumes})
        v->resize(keep);
    series.timeline.resize(keep);
}

} // namespace backtest_series

} // namespace morvi
