// Cached renderers against fresh ones after every kind of candle change, and the factory.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cstring>

#include "core/candle_edits.h"
#include "indicator_test_support.h"
#include "indicators/indicator_factory.h"
#include "indicators/macd_renderer.h"
#include "indicators/volume_renderers.h"

namespace qix {
namespace {

// One id for each kind of renderer; the factory's aliases, such as Volume for VOL, are covered by
// the factory test.
const QStringList kIds = {"MACD", "MA", "RSI", "BOLL", "EMA", "WMA", "VWAP", "SuperTrend", "SAR", "ATR", "CCI",
    "DonChian", "KDJ", "MFI", "OBV", "VOL", "VPVR", "TPO", "Market Structure"};

// Everything a renderer shows about a series: badges at a few bars and pane bounds of a few ranges.
QStringList fingerprint(IndicatorRenderer& r, const KLineList& candles)
{
    // The badges are taken before updateData, so a renderer must notice changed candles from the
    // badge call alone.
    QStringList out;
    const int n = int(candles.size());
    // The first bar, one a third of the way in and the last two. The ranges below reach back 50
    // bars, so the series needs at least 50 candles.
    for (int index : {0, n / 3, n - 2, n - 1}) {
        const auto badges = r.isMainChart() ? r.mainBadges(candles, index, true, 4) : r.paneBadges(candles, index, true, 4);
        for (const auto& b : badges)
            out << QString::number(index) + ':' + b.text;
    }
    r.updateData(candles);
    for (auto [start, count] : {std::pair{0, n}, std::pair{n - 50, 50}, std::pair{n - 1, 1}}) {
        // Missing bounds add no line, so two renderers also differ when only one of them has a
        // range.
        if (auto b = r.boundsForRange(start, count))
            out << QStringLiteral("bounds %1 %2").arg(b->max, 0, 'g', 12).arg(b->min, 0, 'g', 12);
    }
    return out;
}

// Shifts the close and stretches high or low only if the close passes them, so the candle stays
// consistent. Volume grows too, which lets volume-based renderers see the change.
KLineEntity moved(KLineEntity c, double by)
{
    c.close += by;
    c.high = std::max(c.high, c.close);
    c.low = std::min(c.low, c.close);
    c.volume += 17;
    return c;
}

TEST(IndicatorCache, SeesEveryCandleChangeLikeAFreshRenderer)
{
    struct Change
    {
        const char* what;
        std::function<void(KLineList&)> apply;
    };
    // Longer than the 300 candles in use, so an appended candle is the next one of the same walk:
    // more[300] follows more[299].
    const KLineList more = test::walkCandles(400);
    const Change changes[] = {
        {"forming candle ticks", [](KLineList& l) { l.last() = moved(l.last(), 0.7); }},
        {"forming volume only", [](KLineList& l) { l.last().volume += 500; }},
        {"new candle", [&](KLineList& l) { l.push_back(more[l.size()]); }},
        {"capped window slides", [&](KLineList& l) { const auto n = l.size(); l.removeFirst(); l.push_back(more[n]); }},
        {"load-more under the cap", [&](KLineList& l) {
             // Twenty older candles go in front, bars 0 to 279 move to 20 to 299, and the last
             // candle ends up at 300. The count grows by one and the last candle stays the same,
             // as little as a plain append would show, though the bars before it have moved.
             KLineList older = test::walkCandles(20, 80, 3);
             for (auto& c : older) c.timestamp -= 10'000'000;
             l = older + l.mid(0, l.size() - 20) + l.mid(l.size() - 1); }},
        {"interval change", [](KLineList& l) { for (auto& c : l) c.timestamp *= 5; l.last() = moved(l.last(), -0.3); }},
    };
    for (const QString& id : kIds) {
        for (const Change& ch : changes) {
            SCOPED_TRACE((id + " / " + ch.what).toStdString());
            KLineList candles = more.mid(0, 300);
            auto cached = createIndicator(id);
            // Fills the caches with the old candles; without it the cached renderer would be as
            // fresh as the one it is compared with.
            fingerprint(*cached, candles);
            ch.apply(candles);
            auto fresh = createIndicator(id);
            EXPECT_EQ(fingerprint(*cached, candles), fingerprint(*fresh, candles));
        }
    }
}

TEST(IndicatorCache, StreamingTheFormingCandleMatchesFullRecomputation)
{
    // The walk must outlast the run: 200 candles plus one for every third of 60 steps makes 220 of
    // the 260.
    const KLineList all = test::walkCandles(260, 50, 11);
    for (const QString& id : kIds) {
        SCOPED_TRACE(id.toStdString());
        auto streamed = createIndicator(id);
        KLineList candles = all.mid(0, 200);
        for (int step = 0; step < 60; ++step) {
            // Two ticks on the forming candle, then a new one, which the following ticks change in
            // turn.
            if (step % 3 == 2)
                candles.push_back(all[candles.size()]);
            else
                candles.last() = moved(candles.last(), step % 2 ? 0.4 : -0.25);
            // Only updateData is called while streaming, so an error in an incremental step stays
            // in the state until the final comparison.
            streamed->updateData(candles);
        }
        auto fresh = createIndicator(id);
        const QStringList expected = fingerprint(*fresh, candles);
        // Two empty fingerprints would match and prove nothing, so only VPVR and TPO may have one.
        EXPECT_TRUE(!expected.isEmpty() || id == "VPVR" || id == "TPO");
        EXPECT_EQ(fingerprint(*streamed, candles), expected);
    }
}

TEST(IndicatorCache, AnOlderCandleReplacedWithTheFormingOneIsSeen)
{
    // Bar 1,990 of 2,000 and the last bar change in one hand-over, the count unchanged, as a merge of a late
    // correction with a tick does: written plainly, through the candle edits, or a plain write of the older bar
    // after an edit of the last one (the edits must not answer for what they did not see).
    const KLineList before = test::walkCandles(2'000, 100, 19);
    struct Way
    {
        const char* what;
        std::function<void(KLineList&)> apply;
    };
    const Way ways[] = {
        {"plain writes", [](KLineList& l) {
             l[1'990] = moved(l[1'990], 6.5);
             l.last() = moved(l.last(), 0.3);
         }},
        {"candle edits", [](KLineList& l) {
             // The second argument is the first index the edit may change; here the older bar and
             // the forming one are logged as two separate edits.
             editCandles(l, 1'990, [](KLineList& e) { e[1'990] = moved(e[1'990], 6.5); });
             editCandles(l, l.size() - 1, [](KLineList& e) { e.last() = moved(e.last(), 0.3); });
         }},
        {"edit then a plain write", [](KLineList& l) {
             // The plain write comes last, so the log knows only of a change at the last bar. A
             // cache trusting that alone would keep stale values from bar 1,990 on.
             editCandles(l, l.size() - 1, [](KLineList& e) { e.last() = moved(e.last(), 0.3); });
             l[1'990] = moved(l[1'990], 6.5);
         }},
    };
    // Every value from the edited bar on, and the bounds over it.
    auto tail = [](IndicatorRenderer& r, const KLineList& candles) {
        QStringList out;
        // Starts five bars before the edit, so the values just ahead of it are compared as well.
        for (int index = 1'985; index < 2'000; ++index) {
            const auto badges = r.isMainChart() ? r.mainBadges(candles, index, true, 6) : r.paneBadges(candles, index, true, 6);
            for (const auto& b : badges)
                out << QString::number(index) + ':' + b.text;
        }
        if (auto b = r.boundsForRange(1'985, 15))
            out << QStringLiteral("bounds %1 %2").arg(b->max, 0, 'g', 12).arg(b->min, 0, 'g', 12);
        return out;
    };
    for (const Way& way : ways) {
        for (const QString& id : kIds) {
            SCOPED_TRACE((id + " / " + way.what).toStdString());
            // The lists share their storage until the first write, so before stays intact for the
            // next round.
            KLineList after = before;
            auto cached = createIndicator(id);
            cached->updateData(after);
            // Taken before the change, to prove further down that the edit is visible at all.
            const QStringList old = tail(*cached, after);
            way.apply(after);
            cached->updateData(after);
            auto fresh = createIndicator(id);
            fresh->updateData(after);
            const QStringList expected = tail(*fresh, after);
            EXPECT_EQ(tail(*cached, after), expected);
            if (id != "VPVR" && id != "TPO" && id != "Market Structure" && id != "SuperTrend") {
                // Without this a change that affects no value would let a stale cache pass. The
                // four ids left out are not required to show it.
                EXPECT_NE(old, expected) << "the edit shows in the values";
            }
        }
    }
}

// What the candle edits can say about how one list came from another, and when they must say they do not know.
TEST(CandleEdits, KnowOnlyTheEditsTheyMade)
{
    // The edit log is shared by the whole process, so it is emptied here and again at the end to
    // keep tests apart.
    clearCandleEdits();
    const KLineList start = test::walkCandles(50);
    const KLineEntity bar = moved(start.last(), 1.0);
    struct Case
    {
        const char* what;
        std::function<void(KLineList& list, KLineList& seen)> run;
        // The first index that may differ, or -1 when the log cannot tell. Both the same list and
        // an append give 50, because all 50 candles in seen still hold.
        qsizetype want; // for (seen, list) afterwards
    };
    const Case cases[] = {
        {"the same list", [](KLineList&, KLineList&) {}, 50},
        {"forming candle replaced",
         [&](KLineList& l, KLineList&) { editCandles(l, 49, [&](KLineList& e) { e.last() = bar; }); }, 49},
        {"appended", [&](KLineList& l, KLineList&) { editCandles(l, 50, [&](KLineList& e) { e.append(bar); }); }, 50},
        {"two edits, the lower bound", [&](KLineList& l, KLineList&) {
             // The edits start at 49 and then 30, and only bars below the lower index are known to
             // be untouched by both.
             editCandles(l, 49, [&](KLineList& e) { e.last() = bar; });
             editCandles(l, 30, [&](KLineList& e) { e[30] = bar; });
         }, 30},
        {"edits through a list shared in between", [&](KLineList& l, KLineList&) {
             // The extra copy shares the storage, so the second edit has to detach to a new one.
             // The log must still link seen to the list across both.
             editCandles(l, 49, [&](KLineList& e) { e.last() = bar; });
             const KLineList other = l;
             editCandles(l, 40, [&](KLineList& e) { e[40] = bar; });
         }, 40},
        {"a plain write after an edit", [&](KLineList& l, KLineList&) {
             // The log has an entry for bar 49 but none for bar 3. Answering 49 would be wrong, so
             // the answer has to be -1.
             editCandles(l, 49, [&](KLineList& e) { e.last() = bar; });
             l[3] = bar;
         }, -1},
        {"a plain write only", [&](KLineList& l, KLineList&) { l[3] = bar; }, -1},
        {"a front trim after an edit", [&](KLineList& l, KLineList&) {
             // The append alone would give 50, but removing the first candle moves every bar down
             // by one without the log being told.
             editCandles(l, 50, [&](KLineList& e) { e.append(bar); });
             l.removeFirst();
         }, -1},
        {"another list", [&](KLineList& l, KLineList&) { l = test::walkCandles(50, 10, 7); }, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        KLineList list = start;
        // Shares storage with list; the first write in a case detaches list and leaves this copy
        // as it was.
        KLineList seen = list; // the cache's copy
        k.run(list, seen);
        EXPECT_EQ(knownCandleChangeFrom(seen, list), k.want);
        // Checks the promise itself: every candle below the answer must be identical byte for
        // byte. With -1 nothing is promised, so there is nothing to compare.
        if (k.want >= 0) {
            for (qsizetype i = 0; i < std::min(k.want, seen.size()); ++i)
                ASSERT_EQ(std::memcmp(&seen[i], &list[i], sizeof(KLineEntity)), 0) << i;
        }
    }
    clearCandleEdits();
}

// The log keeps only the edits that link lists someone still holds, so old candle lists are freed: a cache that
// follows every hand-over, or one that stopped following, leaves no chain of old copies behind.
TEST(CandleEdits, KeepNoOldListsAlive)
{
    clearCandleEdits();
    KLineList list = test::walkCandles(100);
    KLineList seen = list;
    KLineList handedOver;
    for (int step = 0; step < 40; ++step) {
        editCandles(list, list.size() - 1, [&](KLineList& e) { e.last() = moved(e.last(), 0.1); });
        handedOver = list; // the chart's copy
        // Asked while seen still holds the previous list, so exactly one edit lies between the
        // two, at the last bar.
        ASSERT_EQ(knownCandleChangeFrom(seen, list), list.size() - 1) << step;
        // Once both copies have moved on, nobody holds the previous list, and the edit that led
        // away from it can be dropped.
        seen = list;
        EXPECT_LE(keptCandleEdits(), 2) << step;
    }
    // From here list is the only holder, as when a cache stops following, and the next edit may
    // leave one entry at most.
    seen = {};
    handedOver = {};
    editCandles(list, list.size() - 1, [&](KLineList& e) { e.last() = moved(e.last(), 0.1); });
    EXPECT_LE(keptCandleEdits(), 1);
    list = {};
    clearCandleEdits();
}

TEST(IndicatorCache, MarkDirtyAfterParameterWrites)
{
    const KLineList candles = test::walkCandles(120);
    auto obv = std::make_shared<OBVRenderer>();
    obv->updateData(candles);
    obv->maPeriod = 3;
    // The candles are the same as before, so this call is what tells the renderer that its stored
    // averages no longer fit the period.
    obv->markDirty();
    obv->updateData(candles);
    // With period 3 the first average falls on bar 2, the third candle.
    EXPECT_TRUE(std::isfinite(obv->maValues()[2]));

    VolumeRenderer vol(Qt::green, Qt::red);
    vol.updateData(candles);
    vol.maPeriods = {5, 10, 20};
    vol.markDirty();
    // No updateData in between: valuesAt must itself recompute from the candles it is given after
    // markDirty.
    const auto values = vol.valuesAt(30, candles);
    ASSERT_EQ(values.size(), 3);
    EXPECT_EQ(values[2].label, "(20)");
    EXPECT_EQ(values[2].color, QColor(0xFFFF9800)); // colours repeat from the start
}

TEST(IndicatorFactory, MakesEveryIdAndRefusesOthers)
{
    struct Row
    {
        const char* id;
        IndicatorRendererType type;
        bool main;
        // Empty where the renderer gives no name of its own; the same holds for fullName.
        std::optional<QString> name;
        std::optional<QString> fullName;
    };
    using T = IndicatorRendererType;
    const Row rows[] = {
        {"MACD", T::macd, false, {}, "Moving Average Convergence Divergence"},
        {"MA", T::ma, true, {}, "Moving Average"},
        {"RSI", T::rsi, false, {}, "Relative Strength Index"},
        {"BOLL", T::boll, true, {}, "Bollinger Bands"},
        {"EMA", T::ema, true, {}, "Exponential Moving Average"},
        {"WMA", T::wma, true, {}, "Weighted Moving Average"},
        {"VWAP", T::vwap, true, {}, "Volume Weighted Average Price"},
        {"SuperTrend", T::superTrend, true, {}, "SuperTrend"},
        {"SAR", T::sar, true, {}, "Parabolic SAR"},
        {"ATR", T::atr, false, {}, "Average True Range"},
        {"CCI", T::cci, false, {}, "Commodity Channel Index"},
        {"DonChian", T::donchian, true, {}, "Donchian Channel"},
        {"KDJ", T::kdj, false, {}, "Stochastic KDJ"},
        {"MFI", T::mfi, false, {}, "Money Flow Index"},
        {"OBV", T::obv, false, {}, "On Balance Volume"},
        {"Volume", T::volume, false, "VOL", {}},
        {"VOL", T::volume, false, "VOL", {}},
        {"Volume Profile", T::volumeProfile, true, "VPVR", "Visible Range Volume Profile"},
        {"VPVR", T::volumeProfile, true, "VPVR", "Visible Range Volume Profile"},
        {"Market Profile", T::marketProfile, true, "Market Profile", "Time Price Opportunity Profile"},
        {"TPO", T::marketProfile, true, "Market Profile", "Time Price Opportunity Profile"},
        {"Market Structure", T::marketStructure, true, "Market Structure", "Market Structure"},
    };
    for (const Row& row : rows) {
        auto r = createIndicator(row.id);
        EXPECT_EQ(r->type(), row.type) << row.id;
        EXPECT_EQ(r->isMainChart(), row.main) << row.id;
        // Main-chart indicators take no pane of their own and must report 0; the others start at
        // 80.
        EXPECT_EQ(r->paneHeight(), row.main ? 0 : 80) << row.id;
        EXPECT_EQ(r->name(), row.name) << row.id;
        EXPECT_EQ(r->fullName(), row.fullName) << row.id;
    }
    // Compares the pointers: every call must make a new object, or a setting changed on one MA
    // would appear on the other.
    EXPECT_NE(createIndicator("MA"), createIndicator("MA"));
    // Ids match exactly, so neither lower case nor a leading space is accepted.
    for (const char* bad : {"vol", "", " MA", "macd"}) {
        try {
            createIndicator(bad);
            // Reached only if no exception was thrown. An exception of another type is not caught
            // here and fails the test too.
            ADD_FAILURE() << bad;
        } catch (const UnknownIndicatorError& e) {
            EXPECT_EQ(QString::fromStdString(e.what()), QStringLiteral("Unknown indicator: ") + bad);
        }
    }
    auto vol = std::dynamic_pointer_cast<VolumeRenderer>(createIndicator("VOL"));
    ASSERT_TRUE(vol);
    EXPECT_EQ(vol->upColor.rgba(), 0xFF34CE81u);
    EXPECT_EQ(vol->downColor.rgba(), 0xFFE02D2Du);
    // The table above expects no name from the DonChian renderer, yet its instance must be called
    // DonChian; for Volume the renderer's own VOL is used.
    EXPECT_EQ(IndicatorInstance::fromRenderer(createIndicator("DonChian")).name, "DonChian");
    EXPECT_EQ(IndicatorInstance::fromRenderer(createIndicator("Volume")).name, "VOL");
}

TEST(IndicatorBadInput, BrokenCandlesAndPeriodsPaintNoNaN)
{
    // NaN and infinity are spread over close, high, volume, low and open, with one in the forming
    // candle, which is among the bars drawn below.
    KLineList candles = test::walkCandles(120);
    candles[10].close = qQNaN();
    candles[11].high = qInf();
    candles[12].volume = qQNaN();
    candles[40].low = -qInf();
    candles.last().open = qQNaN();
    // Zero, negative, the smallest valid period, and one far beyond the 120 candles, which must
    // not lead to a huge allocation or an overflowing index.
    const int periods[] = {0, -3, 1, 1'000'000'000};
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    for (const QString& id : kIds) {
        for (int p : periods) {
            SCOPED_TRACE((id + " period " + QString::number(p)).toStdString());
            auto r = createIndicator(id);
            // Every integer parameter of the renderer gets the bad value.
            if (auto m = std::dynamic_pointer_cast<MACDRenderer>(r)) {
                m->shortPeriod = p;
                m->signalPeriod = p;
                m->markDirty();
            }
            if (auto o = std::dynamic_pointer_cast<OBVRenderer>(r)) {
                o->maPeriod = p;
                o->emaPeriod = p;
            }
            if (auto v = std::dynamic_pointer_cast<VolumeRenderer>(r))
                v->maPeriods = {p, 7};
            // Also hands the candles to the renderer, so the draws below work on series computed
            // from the broken values.
            const QStringList shown = fingerprint(*r, candles);
            for (const QString& s : shown) {
                EXPECT_FALSE(s.contains("nan", Qt::CaseInsensitive)) << s.toStdString();
                EXPECT_FALSE(s.contains("inf", Qt::CaseInsensitive)) << s.toStdString();
            }
            image.fill(Qt::black);
            // Closed at the end of each round, so the next fill never runs while a painter is
            // active on the image.
            QPainter painter(&image);
            // Bars 60 to 119, viewed through a pointer into candles, so the list must not change
            // while the span is in use.
            const KLineSpan visible(candles.constData() + 60, 60);
            r->draw(painter, QRectF(0, 0, 400, 300), visible, QixBounds{140, 60}, 60, 6, 60);
            // A NaN maximum makes every price-to-pixel result NaN, and drawing has to cope with
            // that.
            r->draw(painter, QRectF(0, 0, 400, 300), visible, QixBounds{qQNaN(), 0}, 60, 6, 60);
            // No height and equal bounds together: both the rect and the value range that a scale
            // would divide by are zero.
            r->draw(painter, QRectF(0, 0, 400, 0), visible, QixBounds{1, 1}, 60, 6, 60);
        }
    }
}

} // namespace
} // namespace qix
