// Legend badges, pane bounds and crosshair values of the indicators.
#include <gtest/gtest.h>

#include "chart_test_support.h"
#include "indicator_test_support.h"
#include "indicators/band_renderers.h"
#include "indicators/kdj_renderer.h"
#include "indicators/line_overlays.h"
#include "indicators/macd_renderer.h"
#include "indicators/market_structure_renderer.h"
#include "indicators/moving_average_renderer.h"
#include "indicators/oscillator_renderers.h"
#include "indicators/volume_renderers.h"

namespace qix {
namespace {

// Keeps the texts in order and drops the colours, which have a test of their own below.
QStringList texts(const QList<IndicatorBadgeValue>& badges)
{
    QStringList out;
    for (const auto& b : badges)
        out << b.text;
    return out;
}

// Builds candles from closes alone. Each opens at the previous close and reaches 0.5 beyond its
// body both ways, so closes 1, 2 give a second candle with open 1, high 2.5, low 0.5 and close 2.
KLineList closesAt(std::initializer_list<double> closes, double volume = 100)
{
    KLineList out;
    qint64 t = 1'700'000'000'000LL;
    // The first candle has no predecessor and opens at its own close. The list must not be empty,
    // because its first element is read here.
    double prev = *closes.begin();
    for (double c : closes) {
        out.push_back({prev, std::max(prev, c) + 0.5, std::min(prev, c) - 0.5, c, volume, t});
        prev = c;
        t += 60'000;
    }
    return out;
}

TEST(IndicatorBadges, TextsAtChartPrecision)
{
    // The first two closes average 43122.875, which the grouped case expects as 43,122.88.
    const KLineList big = closesAt({43120.5, 43125.25, 43130.0, 43129.75});
    const KLineList fixed = test::fixedCandles();
    const KLineList flat = test::flatCandles(30);
    struct Case
    {
        const char* what;
        // Each call creates its own renderer, so no cached series or setting passes from one case
        // to the next.
        std::function<QStringList()> badges;
        QStringList expected;
    };
    // The rounding cases work in two steps. Closes 1.02 and 1.5 average 1.26, become 1.3 with the
    // single fraction digit of 1.5, and are shown as 1.30; 126.92 and 120 average 123.46, become
    // 123 and are shown as 123.00.
    const Case cases[] = {
        // Values are shown with the chart's precision, grouped, however the average falls.
        {"MA grouped", [&] { MARenderer r; r.periods = {2}; return texts(r.mainBadges(big, 1, true, 2)); },
            {"(2) 43,122.88"}},
        // A value keeps the fraction digits of its bar's price, then shows at least the chart's precision.
        {"MA rounded like the close", [&] { MARenderer r; r.periods = {2}; return texts(r.mainBadges(closesAt({1.02, 1.5}), 1, true, 2)); },
            {"(2) 1.30"}},
        {"MA rounded to a whole close", [&] { MARenderer r; r.periods = {2}; return texts(r.mainBadges(closesAt({126.92, 120}), 1, true, 2)); },
            {"(2) 123.00"}},
        {"MA finer than the chart", [&] { MARenderer r; r.periods = {1}; return texts(r.mainBadges(closesAt({1.2345}), 0, true, 2)); },
            {"(1) 1.2345"}},
        {"DonChian rounded like the close", [&] {
             // The high of 10.75 and low of 9.25 become 11 and 9 because the close of 10 has no
             // fraction digits; the middle is 10 either way.
             DonChianRenderer r; r.period = 1; return texts(r.mainBadges({{10, 10.75, 9.25, 10, 1, 0}}, 0, true, 2)); },
            {"UP 11.00", "MB 10.00", "DN 9.00"}},
        {"MA outside the candles", [&] { MARenderer r; return texts(r.mainBadges(big, 9, true, 2)); },
            {"(7) --", "(14) --", "(20) --"}},
        {"EMA period 0 enabled", [&] { EMARenderer r; r.enabled[3] = true; return texts(r.mainBadges(big, 0, true, 1)).mid(3); },
            {"(0) --"}},
        {"BOLL one candle", [&] { BollRenderer r; return texts(r.mainBadges(big.mid(0, 1), 0, true, 2)); },
            {"UP 43,120.50", "MB 43,120.50", "DN 43,120.50"}},
        {"BOLL index before the first", [&] { BollRenderer r; return texts(r.mainBadges(big, -1, true, 2)); }, {}},
        {"DonChian period 1", [&] { DonChianRenderer r; r.period = 1; return texts(r.mainBadges(fixed, 0, true, 2)); },
            {"UP 11.00", "MB 10.00", "DN 9.00"}},
        {"VWAP zero volume", [&] { VWAPRenderer r; r.period = 1; return texts(r.mainBadges(fixed, 6, true, 2)); },
            {"(1) --"}},
        {"VWAP outside", [&] { VWAPRenderer r; return texts(r.mainBadges(fixed, 50, true, 2)); }, {"(14) --"}},
        {"SuperTrend label", [&] { SuperTrendRenderer r; r.multiplier = 2.5; return texts(r.mainBadges(fixed.mid(0, 1), 0, true, 2)); },
            {"(10,2.5) 5.00"}},
        {"SuperTrend default label", [&] { SuperTrendRenderer r; return texts(r.mainBadges(fixed, 99, true, 2)); },
            {"(10,3.0) --"}},
        {"SAR number only", [&] { SARRenderer r; return texts(r.mainBadges(fixed, 0, true, 1)); }, {"9.0"}},
        {"SAR one candle", [&] { SARRenderer r; return texts(r.mainBadges(fixed.mid(0, 1), 0, true, 1)); }, {"--"}},
        {"MACD short series", [&] { MACDRenderer r(Qt::green, Qt::red); return texts(r.paneBadges(fixed, 5, true, 2)); },
            {"(12,26,9)", "--", "--"}},
        {"MACD signal 1 flat", [&] {
             // On flat candles both averages equal the price, so the three values are zero. The
             // label lists the periods as short, long, signal.
             MACDRenderer r(Qt::green, Qt::red); r.signalPeriod = 1; r.shortPeriod = 2; r.longPeriod = 3;
             return texts(r.paneBadges(flat, 10, true, 2)); },
            {"(2,3,1)", "0.00", "0.00", "0.00"}},
        {"RSI at chart precision", [&] { RSIRenderer r; return texts(r.paneBadges(flat, 29, true, 8)); },
            {"(6) 100.00000000", "(12) 100.00000000", "(24) 100.00000000"}},
        {"MFI zero volume is 50", [&] {
             // Prices still move here, but with no volume there is no money flow in either
             // direction, and the expected value is the neutral 50 for all three periods.
             MFIRenderer r; KLineList c = test::walkCandles(40); for (auto& k : c) k.volume = 0;
             return texts(r.paneBadges(c, 39, true, 4)); },
            {"(7) 50.0000", "(14) 50.0000", "(21) 50.0000"}},
        {"KDJ flat", [&] { KDJRenderer r; return texts(r.paneBadges(flat, 20, true, 6)); }, {"K 50.00", "D 50.00", "J 50.00"}},
        {"KDJ hidden lines", [&] { KDJRenderer r; r.showK = r.showD = r.showJ = false; return texts(r.paneBadges(flat, 1, true, 2)); }, {}},
        {"OBV defaults", [&] { OBVRenderer r; return texts(r.paneBadges(fixed, 2, true, 4)); }, {"350.00"}},
        {"OBV averages before their start", [&] { OBVRenderer r; r.showMA = r.showEMA = true; return texts(r.paneBadges(fixed, 1, true, 4)); },
            {"200.00"}},
        {"ATR precision", [&] { ATRRenderer r; r.period = 1; return texts(r.paneBadges(fixed, 5, true, 3)); }, {"(1) 3.800"}},
        {"ATR missing", [&] { ATRRenderer r; return texts(r.paneBadges(fixed, 2, true, 3)); }, {" --"}},
        {"CCI flat", [&] { CCIRenderer r; return texts(r.paneBadges(flat, 20, true, 6)); }, {"(9) 0.00"}},
        {"Volume warm-up", [&] { VolumeRenderer r(Qt::green, Qt::red); return texts(r.paneBadges(fixed, 3, true, 2)); },
            {"(7) --", "(14) --"}},
        {"Volume average", [&] { VolumeRenderer r(Qt::green, Qt::red); r.maPeriods = {2}; return texts(r.paneBadges(fixed, 4, true, 2)); },
            {"(2) 275"}},
        {"Market Structure empty", [&] { MarketStructureRenderer r(Qt::green, Qt::red); return texts(r.mainBadges({}, 0, true, 2)); },
            {QStringLiteral("(3) \u2013")}},
    };
    // The case name is printed on failure, since the compared lists alone do not say which
    // renderer produced them.
    for (const Case& c : cases)
        EXPECT_EQ(c.badges(), c.expected) << c.what;
}

TEST(IndicatorBadges, ColoursFollowVisibilityAndSign)
{
    const KLineList c = test::walkCandles(80);
    MACDRenderer macd(QColor(0xFF00FF00), QColor(0xFFFF0000));
    // The third argument is false, for a hidden indicator: the values must keep their colours but
    // fade to an alpha of about 0.45.
    const auto badges = macd.paneBadges(c, 60, false, 2);
    ASSERT_EQ(badges.size(), 4);
    // The first badge is the period label, which carries no colour; the values follow at 1 to 3.
    EXPECT_FALSE(badges[0].color);
    for (int i = 1; i < 4; ++i)
        EXPECT_NEAR(badges[i].color->alphaF(), 0.45, 0.01);
    const double hist = *macd.valuesAt(60, c)->macd;
    // rgb() leaves the alpha out, so the faded badge can be compared with the full colour. The
    // histogram's sign picks the colour, and zero counts as up.
    EXPECT_EQ(badges[3].color->rgb(), hist >= 0 ? QColor(0xFF00FF00).rgb() : QColor(0xFFFF0000).rgb());

    ATRRenderer atr;
    // ATR has no value at bar 0, so its only badge is the uncoloured placeholder. CCI differs: its
    // badge has a colour even at bar 0.
    const auto missing = atr.paneBadges(c, 0, true, 2);
    ASSERT_EQ(missing.size(), 1);
    EXPECT_FALSE(missing[0].color);
    CCIRenderer cci;
    EXPECT_TRUE(cci.paneBadges(c, 0, true, 2)[0].color);

    // SuperTrend's badge takes the down colour in a down-trend.
    SuperTrendRenderer st;
    KLineList falling = closesAt({100, 98, 95, 90, 84, 77, 70, 60});
    // This call also hands the candles to the renderer, so it must come before result() is read.
    const auto b = st.mainBadges(falling, 7, true, 2);
    EXPECT_FALSE(st.result().trendUp[7]);
    EXPECT_EQ(b[0].color->rgb(), st.downColor.rgb());
}

TEST(IndicatorBounds, PaneRanges)
{
    const KLineList fixed = test::fixedCandles();
    RSIRenderer rsi;
    // Bounds are written as maximum, then minimum. RSI answers with its fixed scale even for no
    // candles.
    EXPECT_EQ(rsi.computeBounds({}), (QixBounds{100, 0}));

    KDJRenderer kdj;
    kdj.updateData(test::flatCandles(20));
    EXPECT_EQ(kdj.boundsForRange(0, 20), (QixBounds{100, 0}));
    // With the three lines hidden there is nothing to scale, so no bounds are returned. The flags
    // take effect without another updateData.
    kdj.showK = kdj.showD = kdj.showJ = false;
    EXPECT_FALSE(kdj.boundsForRange(0, 20));

    OBVRenderer obv;
    KLineList up = closesAt({1, 2, 3});
    // Counted from 0 at the first bar, the balance is 1000 and then 3000. The expected 3100 and
    // 900 lie 100 beyond each, a twentieth of the span of 2000.
    up[1].volume = 1000;
    up[2].volume = 2000;
    obv.updateData(up);
    EXPECT_EQ(obv.boundsForRange(1, 2), (QixBounds{3100, 900}));
    // Unchanged closes leave the balance level. A range of zero height could not be mapped to
    // pixels, so 1 to -1 is expected instead.
    obv.updateData(test::flatCandles(5));
    EXPECT_EQ(obv.boundsForRange(0, 5), (QixBounds{1, -1}));

    CCIRenderer cci;
    cci.updateData(test::flatCandles(20));
    EXPECT_EQ(cci.boundsForRange(0, 20), (QixBounds{1, -1}));
    // A start past the 20 candles and a count of zero must both give no bounds rather than read
    // outside the series.
    EXPECT_FALSE(cci.boundsForRange(20, 5));
    EXPECT_FALSE(cci.boundsForRange(0, 0));

    // 33 candles: no histogram yet, DIF from bar 25 gives the range while shown.
    MACDRenderer macd(Qt::green, Qt::red);
    // The 26-bar average gives DIF its first value at bar 25, and the signal needs nine of those,
    // bars 25 to 33. A series of 33 candles ends at bar 32, one short.
    const KLineList c33 = test::walkCandles(34).mid(0, 33);
    macd.updateData(c33);
    EXPECT_TRUE(std::isfinite(macd.state().dif[25]));
    EXPECT_FALSE(std::isfinite(macd.state().dif[24]));
    EXPECT_FALSE(std::isfinite(macd.state().dea[32]));
    ASSERT_TRUE(macd.boundsForRange(25, 8));
    // DIF was the only line with values in this range, so hiding it leaves no bounds.
    macd.showDIF = false;
    EXPECT_FALSE(macd.boundsForRange(25, 8));
    macd.updateData(test::walkCandles(34));
    EXPECT_TRUE(std::isfinite(macd.state().dea[33]));
    // The histogram now exists, but bar 34 is one past the end of 34 candles.
    EXPECT_FALSE(macd.boundsForRange(34, 5));
}

TEST(IndicatorBounds, CrosshairDecimals)
{
    const QRectF rect(0, 0, 100, 100);
    // The top of the rect is the maximum, so y = 25 of 100 stands for 10 - 0.25 * 10 = 7.5 in each
    // check below.
    const QixBounds b{10, 0};
    MACDRenderer macd(Qt::green, Qt::red);
    ATRRenderer atr;
    RSIRenderer rsi;
    CCIRenderer cci;
    VolumeRenderer vol(Qt::green, Qt::red);
    // The first argument is the chart's precision. MACD and ATR follow it, RSI and CCI show two
    // digits whether given 6 or 0, and volume offers no value.
    EXPECT_EQ(macd.crosshairValue(4, b, rect, 25)->text, "7.5000");
    EXPECT_EQ(atr.crosshairValue(1, b, rect, 25)->text, "7.5");
    EXPECT_EQ(rsi.crosshairValue(6, b, rect, 25)->text, "7.50");
    EXPECT_EQ(cci.crosshairValue(0, b, rect, 25)->text, "7.50");
    EXPECT_FALSE(vol.crosshairValue(2, b, rect, 25));
}

TEST(IndicatorDrift, RunningSumsStayExact)
{
    // Huge prices and volumes followed by a long quiet stretch: a plain running sum would keep their rounding.
    KLineList c;
    // In the loud half price times volume is about 1e21, where neighbouring doubles lie more than
    // 100,000 apart, so any rounding left in a sum would swamp the later prices near 1. Bars
    // 49,981 to 49,999 have no volume.
    for (int i = 0; i < 50'000; ++i) {
        const bool loud = i < 25'000;
        const double p = loud ? 1e9 + (i % 7) * 1e7 : 1.0 + (i % 3) * 0.01;
        c.push_back({p, p * 1.001, p * 0.999, p, loud ? 1e12 : (i > 49'980 ? 0.0 : 1.0), i * 60'000LL});
    }
    VWAPRenderer vwap;
    vwap.period = 14;
    vwap.updateData(c);
    // Last window holds only zero-volume candles: no value, not a leftover of the sums.
    EXPECT_FALSE(std::isfinite(vwap.values().back()));
    // Bar 49,970 lies before the zero-volume stretch, so the 14 bars of its window, 49,957 to
    // 49,970, each have volume 1.
    const double at = vwap.values()[49'970];
    ASSERT_TRUE(std::isfinite(at));
    double pv = 0, v = 0;
    // Sums the window directly, with nothing carried over from earlier bars, as the reference
    // value.
    for (int j = 49'957; j <= 49'970; ++j) {
        pv += (c[j].high + c[j].low + c[j].close) / 3 * c[j].volume;
        v += c[j].volume;
    }
    EXPECT_NEAR(at, pv / v, 1e-12);

    BollRenderer boll;
    boll.updateData(c);
    double mean = 0;
    // The last 20 bars, matching the renderer's default period. Their closes still vary although
    // most have no volume.
    for (int j = 49'980; j < 50'000; ++j)
        mean += c[j].close;
    mean /= 20;
    double var = 0;
    for (int j = 49'980; j < 50'000; ++j)
        var += (c[j].close - mean) * (c[j].close - mean);
    // The reference divides the variance by 20, not 19, and puts the upper band two deviations
    // above the mean.
    EXPECT_NEAR(boll.bands().middle.back(), mean, 1e-12);
    EXPECT_NEAR(boll.bands().upper.back(), mean + 2 * std::sqrt(var / 20), 1e-9);

    MFIRenderer mfi;
    mfi.updateData(c);
    // Compared exactly: any remainder of the earlier flows would move the ratio away from 50.
    EXPECT_EQ(mfi.series(0).back(), 50.0); // no money flow left in the window
}

} // namespace
} // namespace qix
