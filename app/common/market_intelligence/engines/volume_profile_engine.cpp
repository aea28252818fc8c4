/*
 * Spreads traded volume over equal price bins and finds the price with the most volume and the
 * value area around it. Recent trades are the preferred source; without trades, candle volume is
 * distributed over each candle's range. The bins are filled first, then the area grows outwards
 * from the fullest bin, and finally the current price is placed relative to it. Confidence is
 * higher for trades, which carry their exact price, than for candles.
 */
#include <algorithm>
#include <cmath>

#include <QRegularExpression>

#include "common/market_intelligence/engines/market_insight_engine.h"
#include "common/market_intelligence/engines/market_insight_math.h"

namespace morvi {

namespace {

std::vector<MarketInsightTrade> takeLast(const std::vector<MarketInsightTrade>& list, std::size_t count)
{
    if (list.size() <= count)
        return list;
    return {list.end() - std::ptrdiff_t(count), list.end()};
}

// Picks trades from the last four bars, for example one hour for "15m", and keeps at most the
// newest 1200. With fewer than 20 in that window it takes the newest 200 regardless of age, so a
// quiet market still has a profile.
std::vector<MarketInsightTrade> resolveProfileTrades(const MarketInsightRequest& request)
{
    if (request.trades.empty())
        return {};
    std::vector<MarketInsightTrade> sorted = request.trades;
    // Both sorted.back() as the newest trade and takeLast depend on ascending time.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
    const qint64 start = sorted.back().timestamp - 4 * VolumeProfileEngine::timeframeMilliseconds(request.timeframe);
    std::vector<MarketInsightTrade> recent;
    for (const MarketInsightTrade& t : sorted)
        if (t.timestamp >= start)
            recent.push_back(t);
    if (recent.size() >= 20)
        return takeLast(recent, 1200);
    return takeLast(sorted, 200);
}

} // namespace

// "15m" gives 900000 and "4h" gives 14400000. Text that does not match, or a number too large for
// 64 bits, falls back to 15 minutes.
qint64 VolumeProfileEngine::timeframeMilliseconds(const QString& timeframe)
{
    static const QRegularExpression re(QStringLiteral("^(\\d+)([mhdwMHDW])$"));
    const auto match = re.match(timeframe.trimmed());
    if (!match.hasMatch())
        return 900000;
    bool ok = false;
    const qint64 n = match.captured(1).toLongLong(&ok);
    if (!ok)
        return 900000;
    // Starts out as a week, which covers both w and W through the default branch.
    qint64 unitMs = 604800000;
    switch (match.captured(2).at(0).unicode()) {
    case 'M': unitMs = 2592000000LL; break;  // a month of 30 days; "m" is the minute
    case 'm': unitMs = 60000; break;
    case 'H':
    case 'h': unitMs = 3600000; break;
    case 'D':
    case 'd': unitMs = 86400000; break;
    default: break;
    }
    // Within a century, so the trade window cannot overflow.
    constexpr qint64 longest = 100LL * 365 * 86400000;
    // Compares by division so that the product is formed only when it fits: "2000M" exceeds the
    // 1216 months allowed and yields the limit.
    return n > longest / unitMs ? longest : n * unitMs;
}

MarketInsightModuleResult VolumeProfileEngine::analyze(const MarketInsightRequest& request,
                                                       const MarketInsightModuleResults&) const
{
    const qint64 t = request.effectiveTimestamp();
    const auto& candles = request.candles;
    const std::vector<MarketInsightTrade> trades = resolveProfileTrades(request);
    const QString tooFew = QStringLiteral("成交量分布至少需要 20 个数据点");
    // Either source is enough on its own. Past this point at least one of the lists has 20
    // entries.
    if (candles.size() < 20 && trades.size() < 20)
        return MarketInsightModuleResult::insufficient(MarketInsightModule::volumeProfile, tooFew, t);
    const bool fromTrades = !trades.empty();
    // Candles are checked even when trades fill the bins, because the last close still serves as
    // the current price.
    if ((fromTrades && !tradesAreSound(trades)) || !candlesAreSound(candles))
        return MarketInsightModuleResult::insufficient(MarketInsightModule::volumeProfile, unusableDataMessage(), t);
    double lo = 0;
    double hi = 0;
    if (fromTrades) {
        lo = hi = trades.front().price;
        for (const auto& tr : trades) {
            lo = std::min(lo, tr.price);
            hi = std::max(hi, tr.price);
        }
    } else {
        lo = candles.front().low;
        hi = candles.front().high;
        for (const auto& c : candles) {
            lo = std::min(lo, c.low);
            hi = std::max(hi, c.high);
        }
    }
    const int b = std::clamp(request.config.volumeProfileBins, 12, 160);
    // A single price level would make the bin width 0 and binOf divide by it.
    if (!(hi - lo > 0))
        return MarketInsightModuleResult::insufficient(MarketInsightModule::volumeProfile,
                                                       QStringLiteral("价格区间不足，无法计算成交量分布"), t);
    const double s = (hi - lo) / b;
    // With lo 100, hi 124 and 12 bins the width is 2, so 105 falls into bin 2. The top price 124
    // computes to 12 and is pulled back to 11.
    auto binOf = [&](double x) { return std::clamp(int(std::floor((x - lo) / s)), 0, b - 1); };
    std::vector<double> volumes(std::size_t(b), 0.0);
    if (fromTrades) {
        for (const auto& tr : trades)
            volumes[std::size_t(binOf(tr.price))] += std::fabs(tr.quantity);
    } else {
        for (const auto& c : candles) {
            const int from = binOf(c.low);
            const int to = binOf(c.high);
            // A candle does not tell where in its range it traded, so its volume is split evenly:
            // 30 over bins 3 to 5 adds 10 to each. The divisor is at least 1 because
            // candlesAreSound rejected any high below its low.
            const double share = c.volume / double(to - from + 1);
            for (int k = from; k <= to; ++k)
                volumes[std::size_t(k)] += share;
        }
    }
    int poc = 0;
    double total = 0;
    for (int k = 0; k < b; ++k) {
        total += volumes[std::size_t(k)];
        // The strict comparison lets the lower price win a tie.
        if (volumes[std::size_t(k)] > volumes[std::size_t(poc)])
            poc = k;
    }
    const double target = total * request.config.valueAreaRatio;
    int low = poc;
    int high = poc;
    double sum = volumes[std::size_t(poc)];
    // Adds the fuller neighbour until the target is met. Volumes 2, 5, 9, 6, 1 with a target of 16
    // go 9, 15, 20 and end on the middle three bins. An equal pair goes upwards.
    while (sum < target && (low > 0 || high < b - 1)) {
        // The -1 marks an edge of the profile. It is below any real volume, so the side that still
        // has bins is chosen.
        const double below = low > 0 ? volumes[std::size_t(low - 1)] : -1;
        const double above = high < b - 1 ? volumes[std::size_t(high + 1)] : -1;
        if (above >= below && high < b - 1)
            sum += volumes[std::size_t(++high)];
        else
            sum += volumes[std::size_t(--low)];
    }
    // The area limits are bin centres, not outer edges, so a price in the upper half of the top
    // bin already counts as above the area.
    auto centre = [&](int k) { return lo + (k + 0.5) * s; };
    const double pocPrice = centre(poc);
    const double vaLow = centre(low);
    const double vaHigh = centre(high);
    const double current = candles.empty() ? trades.back().price : candles.back().close;
    const QString location = current > vaHigh  ? QStringLiteral("aboveValueArea")
                             : current < vaLow ? QStringLiteral("belowValueArea")
                                               : QStringLiteral("insideValueArea");
    const double mean = total / b;
    // With a mean of 100 per bin, the bin of the current price needs 55 to count as a high volume
    // node.
    const QString node =
        volumes[std::size_t(binOf(current))] >= 0.55 * mean ? QStringLiteral("nearHVN") : QStringLiteral("nearLVN");

    MarketInsightModuleResult r =
        MarketInsightModuleResult::ready(MarketInsightModule::volumeProfile, location, fromTrades ? 90 : 65, t);
    r.metrics.set(QStringLiteral("pocPrice"), pocPrice);
    r.metrics.set(QStringLiteral("valueAreaLow"), vaLow);
    r.metrics.set(QStringLiteral("valueAreaHigh"), vaHigh);
    r.metrics.set(QStringLiteral("distanceFromPocPercent"), pocPrice != 0 ? (current - pocPrice) / pocPrice * 100 : 0);
    r.labels.set(QStringLiteral("priceLocation"), location);
    r.labels.set(QStringLiteral("volumeNodeState"), node);
    std::vector<double> prices;
    prices.reserve(std::size_t(b));
    for (int k = 0; k < b; ++k)
        prices.push_back(centre(k));
    r.series.set(QStringLiteral("profilePrices"), std::move(prices));
    // Moved only here, after the node state has read the bins.
    r.series.set(QStringLiteral("profileVolumes"), std::move(volumes));
    return r;
}

} // namespace morvi
