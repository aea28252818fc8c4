/*
 * Classifies each candle of a request as trending up, trending down, ranging, highly volatile or
 * compressed, and reports the state of the last one with a confidence score. analyze turns away
 * short or damaged input first, then derives the EMA, ATR and ADX series that classify compares
 * bar by bar. The states per bar give both the run length of the current state and a chart series.
 * The two soundness checks have external linkage because the order flow and volume profile engines
 * call them too.
 */
#include <algorithm>
#include <cmath>

#include "common/market_intelligence/engines/market_insight_engine.h"
#include "common/market_intelligence/engines/market_insight_math.h"

namespace morvi {

namespace {
// No market quotes or trades near these: larger finite figures are damaged, and sums of them overflow.
constexpr double kMaxPrice = 1e15;
constexpr double kMaxQuantity = 1e30;

// NaN and infinity fail here. Zero fails as well, since prices serve as divisors further on.
bool soundPrice(double p) { return std::isfinite(p) && p > 0 && p <= kMaxPrice; }
// Zero passes, because a bar in which nothing traded has no volume.
bool soundQuantity(double q) { return std::isfinite(q) && q >= 0 && q <= kMaxQuantity; }
} // namespace

// One bad candle rejects the whole list, as a running average would carry its damage into the bars
// after it. An empty list passes, so callers have to check the count themselves.
bool candlesAreSound(const std::vector<MarketInsightCandle>& candles)
{
    for (const MarketInsightCandle& c : candles) {
        for (double p : {c.open, c.high, c.low, c.close})
            if (!soundPrice(p))
                return false;
        if (c.high < c.low || !soundQuantity(c.volume))
            return false;
    }
    return true;
}

bool tradesAreSound(const std::vector<MarketInsightTrade>& trades)
{
    for (const MarketInsightTrade& t : trades)
        if (!soundPrice(t.price) || !soundQuantity(t.quantity))
            return false;
    return true;
}

namespace {

// Needs all four series to reach index i. The two out parameters hand back the intermediate
// figures that analyze reports for the last bar.
MarketRegime classify(std::size_t i, const std::vector<double>& emaFast, const std::vector<double>& emaSlow,
                      const std::vector<double>& atr, const std::vector<double>& adx, double* rankOut = nullptr,
                      double* slopeOut = nullptr)
{
    // The ATR is ranked within at most 100 values ending at bar i: bar 150 looks at 51 to 150, bar
    // 20 at 0 to 20. No later bar is read.
    const std::size_t from = i >= 99 ? i - 99 : 0;
    const double rank = percentileRank(atr.data() + from, atr.data() + i + 1, atr[i]);
    const double slope = i == 0 ? 0 : emaFast[i] - emaFast[i - 1];
    if (rankOut)
        *rankOut = rank;
    if (slopeOut)
        *slopeOut = slope;
    // Volatility is tested before trend, so a rank of 0.9 with an ADX of 40 gives highVolatility,
    // not a trend.
    if (rank >= 0.85)
        return MarketRegime::highVolatility;
    if (rank <= 0.15 && adx[i] < 22)
        return MarketRegime::compression;
    // ADX, the order of the averages and the slope must agree. A fast EMA above the slow one but
    // already falling ends up as ranging.
    if (adx[i] >= 22 && emaFast[i] > emaSlow[i] && slope >= 0)
        return MarketRegime::trendingUp;
    if (adx[i] >= 22 && emaFast[i] < emaSlow[i] && slope <= 0)
        return MarketRegime::trendingDown;
    return MarketRegime::ranging;
}

template <class T>
std::vector<double> sample(const std::vector<T>& values, const std::vector<int>& idx)
{
    std::vector<double> out;
    out.reserve(idx.size());
    for (int i : idx)
        out.push_back(double(values[std::size_t(i)]));
    return out;
}

} // namespace

std::vector<MarketRegime> MarketRegimeEngine::buildRegimeSeries(const std::vector<double>& emaFast,
                                                                const std::vector<double>& emaSlow,
                                                                const std::vector<double>& atr,
                                                                const std::vector<double>& adx)
{
    // The length of atr sets the number of states, so the other three series must be at least as
    // long.
    std::vector<MarketRegime> out;
    out.reserve(atr.size());
    for (std::size_t i = 0; i < atr.size(); ++i)
        out.push_back(classify(i, emaFast, emaSlow, atr, adx));
    return out;
}

MarketInsightModuleResult MarketRegimeEngine::analyze(const MarketInsightRequest& request,
                                                      const MarketInsightModuleResults&) const
{
    const qint64 t = request.effectiveTimestamp();
    const auto& candles = request.candles;
    // The floor of 30 holds even for a small configured period, and it guarantees that n - 1 and
    // the back() calls below have an element to refer to.
    const int minimum = std::max(30, request.config.slowEmaPeriod);
    const QString shortMessage = QStringLiteral("Market Regime 至少需要 ") + QString::number(minimum)
                                 + QStringLiteral(" 根K线");
    if (std::int64_t(candles.size()) < minimum)
        return MarketInsightModuleResult::insufficient(MarketInsightModule::marketRegime, shortMessage, t);
    if (!candlesAreSound(candles))
        return MarketInsightModuleResult::insufficient(MarketInsightModule::marketRegime, unusableDataMessage(), t);
    const std::size_t n = candles.size();
    std::vector<double> closes;
    closes.reserve(n);
    for (const MarketInsightCandle& c : candles)
        closes.push_back(c.close);
    const std::vector<double> emaFast = emaSeries(closes, request.config.fastEmaPeriod);
    const std::vector<double> emaSlow = emaSeries(closes, request.config.slowEmaPeriod);
    const std::vector<double> atr = atrSeries(candles, request.config.atrPeriod);
    const std::vector<double> adx = adxSeries(candles, request.config.adxPeriod);
    const std::vector<MarketRegime> regimes = buildRegimeSeries(emaFast, emaSlow, atr, adx);
    double rank = 0;
    double slope = 0;
    // Gives the same state as the last entry of regimes; the call is repeated to obtain rank and
    // slope.
    const MarketRegime current = classify(n - 1, emaFast, emaSlow, atr, adx, &rank, &slope);
    int duration = 1;
    // Starts at n - 2, since the last bar is already counted. With states A, B, B the loop counts
    // one more B, stops at A and leaves 2.
    for (std::size_t i = n - 1; i-- > 0;) {
        if (regimes[i] != current)
            break;
        ++duration;
    }
    const double a = atr.back();
    const double lastAdx = adx.back();
    // Dividing by the ATR makes the distance comparable between cheap and expensive markets. A
    // flat market with an ATR of 0 gets 0 instead of a division by zero.
    const double spread = a > 0 ? std::fabs(emaFast.back() - emaSlow.back()) / a : 0;
    const double slopeRatio = a > 0 ? std::fabs(slope) / a : 0;
    // An ADX of 25, a spread of 1 and a slope ratio of 0.2 give 40 + 18 + 6 = 64. The caps keep
    // the EMA terms to 40 points together.
    const double confidence =
        clampScore(1.6 * lastAdx + std::min(18 * spread, 25.0) + std::min(30 * slopeRatio, 15.0));

    MarketInsightModuleResult r =
        MarketInsightModuleResult::ready(MarketInsightModule::marketRegime, nameOf(current), confidence, t);
    const double close = candles.back().close;
    r.metrics.set(QStringLiteral("close"), close);
    r.metrics.set(QStringLiteral("atr"), a);
    r.metrics.set(QStringLiteral("atrPercent"), close != 0 ? a / close * 100 : 0);
    r.metrics.set(QStringLiteral("adx"), lastAdx);
    r.metrics.set(QStringLiteral("durationBars"), duration);
    r.labels.set(QStringLiteral("state"), nameOf(current));
    // These label limits are separate from those in classify: an ADX of 23 can be a trend there
    // and still read "moderate" here.
    r.labels.set(QStringLiteral("trendStrength"), lastAdx >= 40   ? QStringLiteral("veryStrong")
                                                  : lastAdx >= 25 ? QStringLiteral("strong")
                                                  : lastAdx >= 18 ? QStringLiteral("moderate")
                                                                  : QStringLiteral("weak"));
    r.labels.set(QStringLiteral("volatilityState"), rank >= 0.8   ? QStringLiteral("high")
                                                    : rank <= 0.2 ? QStringLiteral("compressed")
                                                                  : QStringLiteral("normal"));
    // One index list serves all the series, so entries at the same position belong to the same
    // candle.
    const std::vector<int> idx = downsampleIndices(int(n), request.config.maxSeriesPoints);
    std::vector<double> timestamps;
    timestamps.reserve(idx.size());
    for (int i : idx)
        timestamps.push_back(double(candles[std::size_t(i)].timestamp));
    // States are stored by their enum number, so reordering MarketRegime changes what readers of
    // this series see.
    std::vector<double> regimeCodes;
    regimeCodes.reserve(idx.size());
    for (int i : idx)
        regimeCodes.push_back(double(int(regimes[std::size_t(i)])));
    r.series.set(QStringLiteral("timestamp"), std::move(timestamps));
    r.series.set(QStringLiteral("price"), sample(closes, idx));
    r.series.set(QStringLiteral("emaFast"), sample(emaFast, idx));
    r.series.set(QStringLiteral("emaSlow"), sample(emaSlow, idx));
    r.series.set(QStringLiteral("regime"), std::move(regimeCodes));
    return r;
}

} // namespace morvi
