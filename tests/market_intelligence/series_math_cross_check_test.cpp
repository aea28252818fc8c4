// The chart indicators, the strategy indicators and market intelligence give the same series where they define
// them alike, each through its own public entry (the strategy side through the indicator registry).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blueprint_indicators/indicator_test_support.h"
#include "common/market_intelligence/engines/market_insight_math.h"
#include "indicators/indicator_math.h"

namespace {

using Values = std::vector<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Bars
{
    qix::KLineList chart;
    std::vector<morvi::MarketInsightCandle> intel;
    Values open, high, low, close;
};

// A walk of bars with ranges around the body, some closes repeating the one before.
Bars walk(std::size_t n)
{
    Bars b;
    std::uint64_t s = 0x9e3779b97f4a7c15ull;
    auto unit = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return double(s >> 11) / double(1ull << 53);
    };
    double close = 50;
    for (std::size_t i = 0; i < n; ++i) {
        const double open = close;
        const double u = unit();
        close = u < 0.1 ? open : open + (u - 0.5) * 2;
        const double high = std::max(open, close) + unit() * 0.7;
        const double low = std::min(open, close) - unit() * 0.7;
        b.chart.append({open, high, low, close, 1, qint64(i) * 60'000});
        b.intel.push_back({open, high, low, close, 1, qint64(i) * 60'000});
        b.open.push_back(open);
        b.high.push_back(high);
        b.low.push_back(low);
        b.close.push_back(close);
    }
    return b;
}

morvi::JsonArray arrayOf(const Values& x)
{
    morvi::JsonArray a;
    for (double v : x)
        a.emplace_back(v);
    return a;
}

Values strategySeries(const char* schema, const Values& x, int period)
{
    const morvi::JsonObject out = morvi::test::evaluate(schema, morvi::test::seriesInputs(x),
                                                 "{\"period\": " + std::to_string(period) + "}");
    return morvi::test::seriesAt(out, "value");
}

// The strategy side's Wilder ATR after each bar: the "atr" of the ATR median over the bars so far, from the first
// bar with a full period on (before it that indicator gives a plain mean).
Values strategyWilderAtr(const Bars& b, int period)
{
    Values out(b.close.size(), kNaN);
    for (std::size_t e = std::size_t(period); e <= b.close.size(); ++e) {
        const Values c(b.close.begin(), b.close.begin() + std::ptrdiff_t(e));
        const Values h(b.high.begin(), b.high.begin() + std::ptrdiff_t(e));
        const Values l(b.low.begin(), b.low.begin() + std::ptrdiff_t(e));
        const morvi::JsonObject inputs{{"close", arrayOf(c)}, {"high", arrayOf(h)}, {"low", arrayOf(l)}};
        const morvi::JsonObject o = morvi::test::evaluate("indicator.atr_median", inputs,
                                                   "{\"atrPeriod\": " + std::to_string(period) + "}");
        out[e - 1] = morvi::test::numberAt(o, "atr");
    }
    return out;
}

// One series as each caller computes it; an empty list where a caller does not compute it, NaN where a caller's
// definition differs from the others' at that bar.
struct Row
{
    std::string what;
    Values chart, strategy, intel;
};

std::vector<Row> rows(const Bars& b)
{
    std::vector<Row> out;
    for (int p : {2, 9, 50}) {
        Row r{"EMA seeded with the first close, period " + std::to_string(p), {}, {}, {}};
        qix::indicators::emaFromFirst(b.close, p, r.chart);
        r.strategy = strategySeries("indicator.ema", b.close, p);
        r.intel = morvi::emaSeries(b.close, p);
        out.push_back(std::move(r));
    }
    for (int p : {2, 20}) {
        Row r{"SMA over the last closes (fewer at the start), period " + std::to_string(p), {}, {}, {}};
        qix::indicators::smaPartial(b.close, p, r.chart);
        r.strategy = strategySeries("indicator.sma", b.close, p);
        for (std::size_t i = 0; i < b.close.size(); ++i) {
            const std::size_t from = i + 1 > std::size_t(p) ? i + 1 - std::size_t(p) : 0;
            r.intel.push_back(morvi::average(Values(b.close.begin() + std::ptrdiff_t(from),
                                                    b.close.begin() + std::ptrdiff_t(i + 1))));
        }
        out.push_back(std::move(r));
    }
    {
        Row r{"true range", qix::indicators::trueRange(b.chart), {}, morvi::trueRangeSeries(b.intel)};
        out.push_back(std::move(r));
    }
    for (int p : {5, 14}) {
        Row r{"Wilder ATR seeded with the mean of the first true ranges, period " + std::to_string(p),
              qix::indicators::atrWilder(b.chart, p), strategyWilderAtr(b, p), {}};
        out.push_back(std::move(r));
    }
    for (int p : {2, 14}) {
        // Wilder's RSI (chart) and the strategy's mean-change RSI meet at the chart's first value, the mean of the
        // first p changes.
        Row r{"RSI at its first value, period " + std::to_string(p), {}, Values(b.close.size(), kNaN), {}};
        qix::indicators::RsiState st;
        qix::indicators::rsi(b.close, p, st);
        r.chart = st.value;
        r.strategy[std::size_t(p)] = strategySeries("indicator.rsi", b.close, p)[std::size_t(p)];
        out.push_back(std::move(r));
    }
    return out;
}

void expectAgree(const std::string& what, const char* a, const Values& x, const char* b, const Values& y)
{
    if (x.empty() || y.empty())
        return;
    ASSERT_EQ(x.size(), y.size()) << what << ": " << a << " / " << b;
    std::size_t compared = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::isnan(x[i]) || std::isnan(y[i]))
            continue;
        ++compared;
        EXPECT_NEAR(x[i], y[i], 1e-12) << what << ": " << a << " / " << b << " at bar " << i;
    }
    EXPECT_GT(compared, 0u) << what << ": " << a << " / " << b;
}

} // namespace

TEST(SeriesMathCrossCheck, ChartStrategyAndMarketIntelligenceAgreeWhereTheyDefineASeriesAlike)
{
    const Bars b = walk(160);
    for (const Row& r : rows(b)) {
        SCOPED_TRACE(r.what);
        EXPECT_GE(int(!r.chart.empty()) + int(!r.strategy.empty()) + int(!r.intel.empty()), 2);
        expectAgree(r.what, "chart", r.chart, "strategy", r.strategy);
        expectAgree(r.what, "chart", r.chart, "market intelligence", r.intel);
        expectAgree(r.what, "strategy", r.strategy, "market intelligence", r.intel);
    }
}
