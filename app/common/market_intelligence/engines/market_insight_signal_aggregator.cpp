/*
 * Turns the finished module results into a ranked list of trading signals. Each module is read
 * through its labels and metrics by name, and one that is missing or not ready simply adds
 * nothing. Signals run for three bars from their trigger, so the length of the timeframe is worked
 * out first. Every signal is built by one helper that clamps the score, which the final sort
 * relies on.
 */
#include "common/market_intelligence/engines/market_insight_signal_aggregator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <QRegularExpression>

#include "common/market_intelligence/engines/market_insight_math.h"

namespace morvi {

namespace {

using Direction = MarketInsightSignalDirection;

const MarketInsightModuleResult* readyResult(const MarketInsightModuleResults& results, MarketInsightModule m)
{
    const MarketInsightModuleResult* r = findResult(results, m);
    return r && r->isReady() ? r : nullptr;
}

// The id joins prefix, type and the trigger time in whole minutes, so the same signal found again
// within that minute gets the same id. Several neighbouring parameters share a type, so swapped
// arguments would still compile.
MarketInsightSignal makeSignal(Direction direction, qint64 expiresAt, qint64 triggeredAt, const QString& reason,
                               const QString& keyPrefix, double score, MarketInsightModule source, const QString& type)
{
    MarketInsightSignal s;
    s.score = clampScore(score);
    s.id = keyPrefix + u'|' + type + u'|' + QString::number(triggeredAt / 60000);
    s.type = type;
    s.source = source;
    s.direction = direction;
    // Graded from the clamped score: 75 and above is strong, 50 and above medium, the rest weak.
    s.strength = s.score >= 75   ? MarketInsightSignalStrength::strong
                 : s.score >= 50 ? MarketInsightSignalStrength::medium
                                 : MarketInsightSignalStrength::weak;
    s.reason = reason;
    s.triggeredAt = triggeredAt;
    s.expiresAt = expiresAt;
    return s;
}

// No value means the regime favours neither side. The two trending states decide directly, while
// high volatility needs support from ADX and the averages.
std::optional<Direction> resolveRegimeDirection(const MarketInsightModuleResult& regime)
{
    const QString state = regime.labels.value(QStringLiteral("state"), QStringLiteral("unknown"));
    if (state == u"trendingUp")
        return Direction::long_;
    if (state == u"trendingDown")
        return Direction::short_;
    if (state != u"highVolatility")
        return std::nullopt;
    const double adx = regime.metrics.value(QStringLiteral("adx"), 0);
    const std::vector<double> fast = regime.series.value(QStringLiteral("emaFast"));
    const std::vector<double> slow = regime.series.value(QStringLiteral("emaSlow"));
    // Written as a negation so that a NaN ADX is rejected too. Two fast values are needed for the
    // slope below.
    if (!(adx >= 22) || fast.size() < 2 || slow.empty())
        return std::nullopt;
    // Change of the fast average over the last bar. Its side of the slow average and this slope
    // must agree, with a flat slope accepted for both directions.
    const double slope = fast.back() - fast[fast.size() - 2];
    if (fast.back() > slow.back() && slope >= 0)
        return Direction::long_;
    if (fast.back() < slow.back() && slope <= 0)
        return Direction::short_;
    return std::nullopt;
}

// g − T × (the bars rounded), never before the epoch; absurd bar counts saturate instead of overflowing.
qint64 barsBefore(qint64 g, qint64 T, double bars)
{
    // A count that is not finite is taken as 0 bars, which dates the event at g.
    const double b = std::isfinite(bars) ? std::clamp(std::round(bars), -1e12, 1e12) : 0;
    // 1e12 bars of a century each would not fit in 64 bits, hence the wider product.
    const __int128 t = __int128(g) - __int128(T) * __int128(qint64(b));
    // The upper limit of a quarter of the range leaves room for the caller to add three bars. With
    // g = 10000000, T = 900000 and 2 bars the result is 8200000.
    return t < 0 ? 0 : t > __int128(std::numeric_limits<qint64>::max() / 4) ? std::numeric_limits<qint64>::max() / 4 : qint64(t);
}

// Bar lengths are kept within a century so that expiry sums cannot overflow.
constexpr qint64 kLongestBarMs = 100LL * 365 * 86400000;

} // namespace

// Text that does not match, such as an empty string, counts as 15 minutes. "4h" gives 14400000.
qint64 MarketInsightSignalAggregator::timeframeMillis(const QString& timeframe)
{
    static const QRegularExpression re(QStringLiteral("^(\\d+)([mMhHdDwW])$"));
    const auto match = re.match(timeframe.trimmed());
    if (!match.hasMatch())
        return 900000;
    bool ok = false;
    // Digits too long for 64 bits fail to convert and become 15, with the unit kept.
    qint64 n = match.captured(1).toLongLong(&ok);
    if (!ok)
        n = 15;
    const QChar unit = match.captured(2).at(0);
    // Weeks are the default, as w is the one unit not tested below.
    qint64 unitMs = 604800000;
    // Has to come before the lower-case tests, or "1M" would be read as one minute instead of 30
    // days.
    if (unit == u'M')
        unitMs = 2592000000LL;
    else if (unit.toLower() == u'm')
        unitMs = 60000;
    else if (unit.toLower() == u'h')
        unitMs = 3600000;
    else if (unit.toLower() == u'd')
        unitMs = 86400000;
    // Comparing with the quotient avoids a product that could overflow before it is capped.
    return n > kLongestBarMs / unitMs ? kLongestBarMs : n * unitMs;
}

std::vector<MarketInsightSignal> MarketInsightSignalAggregator::aggregate(qint64 g,
                                                                          const MarketInsightModuleResults& results,
                                                                          const MarketInsightRequest& request) const
{
    const qint64 T = timeframeMillis(request.timeframe);
    const QString prefix = request.cacheKey();
    std::vector<MarketInsightSignal> out;

    if (const auto* regime = readyResult(results, MarketInsightModule::marketRegime)) {
        const auto direction = resolveRegimeDirection(*regime);
        // Given this floor, a regime signal is never graded weak.
        if (direction && regime->confidence >= 50) {
            const QString state = regime->labels.value(QStringLiteral("state"), QStringLiteral("unknown"));
            out.push_back(makeSignal(*direction, g + 3 * T, g,
                                     QStringLiteral("Market Regime=") + state + QStringLiteral("，ADX与均线结构同向"),
                                     prefix, regime->confidence, MarketInsightModule::marketRegime,
                                     QStringLiteral("marketRegime")));
        }
    }
    if (const auto* liquidity = readyResult(results, MarketInsightModule::liquidity)) {
        const QString sweep = liquidity->labels.value(QStringLiteral("sweepType"), QStringLiteral("none"));
        const double strength = liquidity->metrics.value(QStringLiteral("sweepStrength"), 0);
        if (sweep != u"none" && strength >= 35) {
            // A sweep is read as a reversal: taking out the lows points long, taking out the highs
            // points short.
            const Direction direction = sweep == u"sellSide" ? Direction::long_ : Direction::short_;
            // Dated back to the sweeping bar, so the expiry counts from there. A sweep five bars
            // old expires two bars before g and is still returned.
            const qint64 swept = barsBefore(g, T, liquidity->metrics.value(QStringLiteral("barsSinceSweep"), 0));
            out.push_back(makeSignal(direction, swept + 3 * T, swept, sweep + QStringLiteral(" 流动性发生清扫"), prefix,
                                     strength, MarketInsightModule::liquidity, QStringLiteral("liquiditySweep")));
            // A reclaimed sweep yields a second signal in the same direction, dated by the
            // reclaim. Its score is 8 higher but at least 45: 60 becomes 68, while 35 becomes 45.
            if (liquidity->labels.value(QStringLiteral("reclaimed")) == u"true") {
                const qint64 reclaimed = barsBefore(g, T, liquidity->metrics.value(QStringLiteral("barsSinceReclaim"), 0));
                out.push_back(makeSignal(direction, reclaimed + 3 * T, reclaimed,
                                         QStringLiteral("价格重新收回清扫结构，方向=") + nameOf(direction), prefix,
                                         clampScore(std::max(strength + 8, 45.0)), MarketInsightModule::liquidity,
                                         QStringLiteral("structureReclaim")));
            }
        }
    }
    if (const auto* flow = readyResult(results, MarketInsightModule::orderFlow)) {
        const QString divergence = flow->labels.value(QStringLiteral("divergence"), QStringLiteral("none"));
        // Any label other than none or bullish counts as short. There is no minimum confidence
        // here, so weak signals can come through.
        if (divergence != u"none")
            out.push_back(makeSignal(divergence == u"bullish" ? Direction::long_ : Direction::short_, g + 3 * T, g,
                                     QStringLiteral("价格与 CVD 出现 ") + divergence + QStringLiteral(" 背离"), prefix,
                                     flow->confidence, MarketInsightModule::orderFlow, QStringLiteral("cvdDivergence")));
    }
    if (const auto* derivatives = readyResult(results, MarketInsightModule::derivatives)) {
        const QString state = derivatives->labels.value(QStringLiteral("openInterestState"));
        const double change = derivatives->metrics.value(QStringLiteral("openInterestChangePercent"), 0);
        // The state must be one of the four known names and open interest must have moved by at
        // least 1 percent either way. A NaN change fails the comparison.
        if ((state == u"newLongs" || state == u"newShorts" || state == u"shortCovering" || state == u"longUnwinding")
            && std::fabs(change) >= 1) {
            // New longs and covering shorts both mean buying, so they point long; the other two
            // mean selling.
            const Direction direction =
                state == u"newLongs" || state == u"shortCovering" ? Direction::long_ : Direction::short_;
            out.push_back(makeSignal(direction, g + 3 * T, g,
                                     QStringLiteral("OI 变化 ") + QString::number(change, 'f', 2)
                                         + QStringLiteral("%，状态=") + state,
                                     prefix, derivatives->confidence, MarketInsightModule::derivatives,
                                     QStringLiteral("openInterestExpansion")));
        }
        // A pointer is used because a missing rate must differ from a rate of 0.
        const double* rate = derivatives->metrics.find(QStringLiteral("fundingRate"));
        const QString funding = derivatives->labels.value(QStringLiteral("fundingState"));
        // Points against the crowded side. A rate of 0.0004 is shown as 0.0400% and scores 50000 *
        // 0.0004 + 50 = 70; from 0.001 on the score is 100.
        if (rate && std::isfinite(*rate) && (funding == u"longCrowded" || funding == u"shortCrowded"))
            out.push_back(makeSignal(funding == u"longCrowded" ? Direction::short_ : Direction::long_, g + 3 * T, g,
                                     QStringLiteral("资金费率 ") + QString::number(*rate * 100, 'f', 4)
                                         + QStringLiteral("%，状态=") + funding,
                                     prefix, clampScore(50000 * std::fabs(*rate) + 50), MarketInsightModule::derivatives,
                                     QStringLiteral("fundingCrowding")));
    }
    // Highest score first, equal scores by type name so the order is repeatable. The clamp in
    // makeSignal rules out NaN scores, which would break the ordering std::stable_sort requires.
    std::stable_sort(out.begin(), out.end(), [](const MarketInsightSignal& a, const MarketInsightSignal& b) {
        if (a.score != b.score)
            return a.score > b.score;
        return a.type < b.type;
    });
    return out;
}

} // namespace morvi
