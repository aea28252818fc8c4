// Volume and market profiles, market structure and SAR turns, computed without painting.
#include <gtest/gtest.h>

#include <QSet>

#include "indicator_test_support.h"
#include "indicators/line_overlays.h"
#include "indicators/market_structure_renderer.h"
#include "indicators/profile_renderers.h"
#include "indicators/volume_renderers.h"

namespace qix {
namespace {

KLineEntity bar(double low, double high, double volume, bool rising = true, qint64 t = 0)
{
    return {rising ? low : high, high, low, rising ? high : low, volume, t};
}

TEST(VolumeProfile, Rows)
{
    VolumeProfileRenderer r(Qt::green, Qt::red);
    r.rows = 8;
    // Range 0..8 from zero-volume candles, one rising candle over rows 3 to 5 and a falling one inside row 1.
    const KLineList candles = {bar(0, 1, 0), bar(7, 8, 0), bar(3, 6, 30), bar(1.2, 1.8, 12, false)};
    const auto p = r.buildProfile(KLineSpan(candles.constData(), candles.size()));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->bins.size(), 8);
    for (int j : {3, 4, 5})
        EXPECT_DOUBLE_EQ(p->bins[j].upVolume, 10) << j;
    EXPECT_DOUBLE_EQ(p->bins[6].volume, 0);
    EXPECT_DOUBLE_EQ(p->bins[1].downVolume, 12);
    EXPECT_DOUBLE_EQ(p->maxVolume, 12);
    EXPECT_EQ(p->bins[2].low, 2);

    // Ties: the lower row is the point of control; the value area grows towards the larger side, ties downwards.
    EXPECT_EQ(profileValueArea({0, 5, 1, 5, 0}, 1, 6), std::pair(1, 2));
    EXPECT_EQ(profileValueArea({2, 5, 2}, 1, 7), std::pair(0, 1));
    EXPECT_EQ(profileValueArea({0, 1, 5, 0, 3}, 2, 9), std::pair(0, 4));

    // Flat market: ±0.1 % of the close (at least 0.01), every candle in the row of its close.
    r.rows = 10;
    const KLineList flat = test::flatCandles(5);
    const auto f = r.buildProfile(KLineSpan(flat.constData(), flat.size()));
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->bins.first().low, 49.95, 1e-9);
    EXPECT_NEAR(f->bins.last().high, 50.05, 1e-9);
    EXPECT_DOUBLE_EQ(f->bins[5].volume, 50);

    // Nothing with volume, or nothing finite: no profile.
    const KLineList dry = {bar(1, 2, 0), bar(2, 3, -5)};
    EXPECT_FALSE(r.buildProfile(KLineSpan(dry.constData(), dry.size())));
    const KLineList broken = {{qQNaN(), qQNaN(), qQNaN(), qQNaN(), 10, 0}};
    EXPECT_FALSE(r.buildProfile(KLineSpan(broken.constData(), broken.size())));
    // One candle whose high is not finite among good ones: still no profile.
    const KLineList oneBroken = {bar(1, 2, 10), {1, qInf(), 1, 1, 10, 0}, bar(2, 3, 10)};
    EXPECT_FALSE(r.buildProfile(KLineSpan(oneBroken.constData(), oneBroken.size())));
    // The range runs from the smallest low to the largest high.
    r.rows = 8;
    // Open and close that are no numbers leave the volume on the candle's range, counted as falling.
    const KLineList noClose = {bar(0, 8, 0), {qQNaN(), 4, 2, qQNaN(), 20, 0}};
    const auto spread = r.buildProfile(KLineSpan(noClose.constData(), noClose.size()));
    ASSERT_TRUE(spread);
    for (int j : {2, 3})
        EXPECT_DOUBLE_EQ(spread->bins[j].downVolume, 10) << j;
    const KLineList ranged = {bar(2, 4, 10), bar(6, 10, 10)};
    const auto ranges = r.buildProfile(KLineSpan(ranged.constData(), ranged.size()));
    ASSERT_TRUE(ranges);
    EXPECT_DOUBLE_EQ(ranges->bins.first().low, 2);
    EXPECT_DOUBLE_EQ(ranges->bins.last().high, 10);
    r.rows = 10;

    EXPECT_EQ(toString(VolumeProfileGraphStyle::barsAndArea), "VolumeProfileGraphStyle.barsAndArea");
    EXPECT_EQ(toString(VolumeProfileHeightMode::priceScale), "VolumeProfileHeightMode.priceScale");
    EXPECT_EQ(toString(MarketProfileTpoStyle::blocks), "MarketProfileTpoStyle.blocks");
    EXPECT_EQ(toString(MarketProfileHeightMode::fullChart), "MarketProfileHeightMode.fullChart");

    EXPECT_DOUBLE_EQ(r.profileWidth(60), 27);
    EXPECT_DOUBLE_EQ(r.profileWidth(1000), 240);
    EXPECT_DOUBLE_EQ(r.profileWidth(400), 112);
}

TEST(MarketProfile, PeriodsAndLetters)
{
    MarketProfileRenderer r(Qt::green, Qt::red);
    r.periodSize = 4;
    const KLineList ten = test::walkCandles(10);
    const auto p = r.buildProfile(KLineSpan(ten.constData(), ten.size()));
    ASSERT_TRUE(p);
    QSet<QString> letters;
    for (const auto& bin : p->bins)
        for (const auto& cell : bin.cells)
            letters.insert(cell.letter);
    EXPECT_EQ(letters, QSet<QString>({"A", "B", "C"}));

    r.periodSize = 1;
    const KLineList thirty = test::walkCandles(30);
    const auto q = r.buildProfile(KLineSpan(thirty.constData(), thirty.size()));
    ASSERT_TRUE(q);
    bool sawRepeat = false;
    for (const auto& bin : q->bins) {
        for (const auto& cell : bin.cells) {
            EXPECT_EQ(cell.letter, QString(QChar(u'A' + cell.periodIndex % 26)));
            sawRepeat = sawRepeat || cell.periodIndex == 26;
        }
    }
    EXPECT_TRUE(sawRepeat);
    EXPECT_EQ(MarketProfileRenderer::letterColor(26), MarketProfileRenderer::letterColor(0));
    EXPECT_DOUBLE_EQ(r.profileWidth(60), 33);
}

TEST(MarketStructure, SwingsAndBreaks)
{
    MarketStructureRenderer r(Qt::green, Qt::red);
    r.swingLength = 1;
    r.confirmByClose = false;
    KLineList c;
    const double highs[] = {1, 3, 2, 5, 4, 6, 5};
    for (int i = 0; i < 7; ++i)
        c.push_back({highs[i] - 0.5, highs[i], highs[i] - 1, highs[i] - 0.5, 1, i * 60'000LL});
    const auto res = r.calculate(c);
    QStringList swings;
    for (const auto& s : res.swings)
        swings << QStringLiteral("%1%2").arg(s.label).arg(s.index);
    EXPECT_EQ(swings, QStringList({"HH1", "HL2", "HH3", "HL4", "HH5"}));
    ASSERT_EQ(res.breaks.size(), 2);
    EXPECT_EQ(res.breaks[0].fromIndex, 1);
    EXPECT_EQ(res.breaks[0].toIndex, 3);
    EXPECT_FALSE(res.breaks[0].isChoch);
    EXPECT_EQ(res.breaks[1].fromIndex, 3);
    EXPECT_EQ(res.breaks[1].toIndex, 5);

    const auto badge = r.mainBadges(c, 3, true, 2);
    EXPECT_EQ(badge[0].text, QStringLiteral("(1) \u2191 BOS"));
    EXPECT_EQ(r.mainBadges(c, 2, false, 2)[0].text, QStringLiteral("(1) \u2013"));
    EXPECT_NEAR(r.mainBadges(c, 2, false, 2)[0].color->alphaF(), 0.45, 0.01);

    // Equal neighbouring highs: only the earlier is a swing.
    KLineList eq;
    for (double h : {1.0, 4.0, 4.0, 2.0, 1.0})
        eq.push_back({h, h, h - 1, h, 1, 0});
    const auto e = r.calculate(eq);
    ASSERT_FALSE(e.swings.isEmpty());
    EXPECT_EQ(e.swings[0].index, 1);

    // Lengths are clamped for the computation, not in the badge.
    r.swingLength = 0;
    EXPECT_EQ(r.calculate(c).swings.size(), res.swings.size());
    r.swingLength = 80;
    EXPECT_TRUE(r.calculate(test::walkCandles(90)).swings.isEmpty());
    EXPECT_TRUE(r.mainBadges(c, 0, true, 2)[0].text.startsWith("(80) "));
}

TEST(ParabolicSar, TurnsAtThePreviousExtreme)
{
    // Rising then a sharp drop below the trailing stop.
    KLineList c;
    const double lows[] = {10, 11, 12, 13, 14, 8};
    for (int i = 0; i < 6; ++i)
        c.push_back({lows[i] + 0.5, lows[i] + 1, lows[i], lows[i] + 0.8, 1, i * 60'000LL});
    SARRenderer r;
    r.updateData(c);
    const auto& v = r.values();
    EXPECT_DOUBLE_EQ(v[0], 10);
    EXPECT_DOUBLE_EQ(v[1], 10);
    // 10 + 0.02 * (12 - 10) = 10.04, held at the low of bar 0.
    EXPECT_DOUBLE_EQ(v[2], 10);
    // New extreme 13, factor 0.04: 10 + 0.04 * 3.
    EXPECT_DOUBLE_EQ(v[3], 10.12);
    // Reversal: the value is the extreme point of the up-trend, above the price.
    EXPECT_DOUBLE_EQ(v[5], 15);
    EXPECT_GT(v[5], c[5].high);
}

TEST(VolumeFormat, Units)
{
    const std::pair<double, const char*> rows[] = {
        {1500, "1.50K"}, {2'345'678, "2.35M"}, {3.2e9, "3.20B"}, {0, "0"}, {12.6, "13"}, {999, "999"}};
    for (const auto& [v, text] : rows)
        EXPECT_EQ(VolumeRenderer::formatVolumeValue(v), text) << v;
}

} // namespace
} // namespace qix
