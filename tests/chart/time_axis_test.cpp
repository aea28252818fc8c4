/*
 * Checks how the time axis picks a tick step, snaps times to the tick grid and moves along it,
 * words the ticks and places the labels. The first tests feed tables of cases to static TimeUtils
 * calls; later ones run layoutAxis on whole candle lists, with a fixed rule for text width so that
 * results don't depend on fonts. Times are milliseconds since the epoch. The label tests build
 * them from local time, to match the zone the labels are written in.
 */
#include <gtest/gtest.h>

#include "chart_test_support.h"
#include "core/qix_chart_style.h"
#include "core/time_utils.h"

using namespace qix;
using U = QixTimeAxisUnit;

namespace {

constexpr qint64 kMin = 60'000;
constexpr qint64 kHour = 3'600'000;
constexpr qint64 kDay = 86'400'000;

// Six pixels a character, ignoring the second argument: "09:40" is 30 wide on any machine.
double fixedMeasure(const QString& text, bool) { return 6.0 * text.size(); }

// The step depends on the pixels a bar takes as well as on the interval. One-minute bars 8 px wide
// get a tick every 10 bars, or 80 px; at 50 px a bar, 2 bars already make 100 px. With a span of
// three 1 px bars the step is the span itself, 3 minutes.
TEST(TimeAxis, TickSpecSelection)
{
    struct Case
    {
        const char* name;
        qint64 interval;
        qint64 span;
        double candleWidth;
        QixTimeAxisTickSpec expected;
    } cases[] = {
        {"minute_bars", kMin, 100 * kMin, 8, {U::minute, 10}},
        {"hour_bars", kHour, 100 * kHour, 8, {U::hour, 12}},
        {"daily_100", kDay, 100 * kDay, 8, {U::week, 2}},
        {"daily_400", kDay, 400 * kDay, 8, {U::month, 1}},
        {"daily_1000", kDay, 1000 * kDay, 8, {U::year, 1}},
        {"daily_narrow", kDay, 200 * kDay, 2, {U::month, 3}},
        {"wide_minutes", kMin, 20 * kMin, 50, {U::minute, 2}},
        {"span_smaller_than_step", kMin, 3 * kMin, 1, {U::minute, 3}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(TimeUtils::resolveTimeTickSpec(k.interval, k.span, k.candleWidth), k.expected) << k.name;
}

// Alignment rounds down on a grid that differs by unit. Days count from 1 January 1970: 5 January
// is day 4, which a 3-day step takes back to day 3, the 4th. Day -1 with a step of 2 must go to
// -2, 30 December; plain integer division would give day 0, later than the time itself. Two-week
// steps count from Monday 29 December 1969, and 3-month steps from January, so August goes to 1
// July.
TEST(TimeAxis, AlignmentAndAdvance)
{
    const QTimeZone utc = QTimeZone::utc();
    struct Case
    {
        const char* name;
        QDateTime t;
        QixTimeAxisTickSpec spec;
        QDateTime expected;
    } cases[] = {
        {"minute_10", QDateTime(QDate(2025, 6, 12), QTime(9, 47, 31), utc), {U::minute, 10},
            QDateTime(QDate(2025, 6, 12), QTime(9, 40), utc)},
        {"hour_4", QDateTime(QDate(2025, 6, 12), QTime(11, 5), utc), {U::hour, 4},
            QDateTime(QDate(2025, 6, 12), QTime(8, 0), utc)},
        {"day_3", QDateTime(QDate(1970, 1, 5), QTime(11, 5), utc), {U::day, 3},
            QDateTime(QDate(1970, 1, 4), QTime(0, 0), utc)},
        {"day_before_epoch", QDateTime(QDate(1969, 12, 31), QTime(1, 0), utc), {U::day, 2},
            QDateTime(QDate(1969, 12, 30), QTime(0, 0), utc)},
        {"week_2", QDateTime(QDate(1970, 1, 8), QTime(5, 0), utc), {U::week, 2},
            QDateTime(QDate(1969, 12, 29), QTime(0, 0), utc)},
        {"week_2_next", QDateTime(QDate(1970, 1, 13), QTime(5, 0), utc), {U::week, 2},
            QDateTime(QDate(1970, 1, 12), QTime(0, 0), utc)},
        {"month_3", QDateTime(QDate(2025, 8, 20), QTime(5, 0), utc), {U::month, 3},
            QDateTime(QDate(2025, 7, 1), QTime(0, 0), utc)},
        {"year_1", QDateTime(QDate(2025, 8, 20), QTime(5, 0), utc), {U::year, 1},
            QDateTime(QDate(2025, 1, 1), QTime(0, 0), utc)},
    };
    for (const Case& k : cases)
        EXPECT_EQ(TimeUtils::alignToTick(k.t, k.spec), k.expected) << k.name;

    // Advancing adds the step without aligning again: November plus 3 months is February, although
    // November is not on the quarterly grid.
    EXPECT_EQ(TimeUtils::advanceTick(QDateTime(QDate(2025, 11, 1), QTime(0, 0), utc), {U::month, 3}),
        QDateTime(QDate(2026, 2, 1), QTime(0, 0), utc));
    EXPECT_EQ(TimeUtils::advanceTick(QDateTime(QDate(2025, 12, 29), QTime(0, 0), utc), {U::week, 1}),
        QDateTime(QDate(2026, 1, 5), QTime(0, 0), utc));
}

TEST(TimeAxis, HourTicksAcrossSpringForward)
{
    const QTimeZone berlin("Europe/Berlin");
    // Berlin clocks went from 02:00 to 03:00 on this date. Hour ticks move by elapsed time, so
    // four hours after 00:00 the clock shows 05:00.
    QDateTime t = TimeUtils::alignToTick(QDateTime(QDate(2024, 3, 31), QTime(0, 30), berlin), {U::hour, 4});
    QStringList wall;
    for (int i = 0; i < 3; ++i) {
        wall << t.time().toString("HH:mm");
        t = TimeUtils::advanceTick(t, {U::hour, 4});
    }
    EXPECT_EQ(wall, QStringList({"00:00", "05:00", "09:00"}));

    // Day ticks stay on midnight across the change.
    QDateTime d = QDateTime(QDate(2024, 3, 30), QTime(0, 0), berlin);
    // 31 March has only 23 hours here, so two steps of 24 hours would end at 01:00 on 1 April. Day
    // ticks must move by date.
    d = TimeUtils::advanceTick(d, {U::day, 1});
    d = TimeUtils::advanceTick(d, {U::day, 1});
    EXPECT_EQ(d, QDateTime(QDate(2024, 4, 1), QTime(0, 0), berlin));
}

// A major tick is labelled with the larger unit that begins there: midnight among minute ticks
// shows the date, the first of a month among day ticks the month, January the year. Among week
// ticks 2 June 2025, the first Monday of its month, is major and 9 June is not.
TEST(TimeAxis, MajorTicksAndDefaultLabels)
{
    const auto& en = QixChartLocalizations::english();
    struct Case
    {
        const char* name;
        QDate date;
        QTime time;
        U unit;
        const char* expected;
        bool major;
    } cases[] = {
        {"minute_minor", {2025, 6, 12}, {9, 40}, U::minute, "09:40", false},
        {"minute_midnight", {2025, 6, 12}, {0, 0}, U::minute, "06-12", true},
        {"new_year", {2025, 1, 1}, {0, 0}, U::hour, "2025-01-01", true},
        {"day_minor", {2025, 6, 5}, {0, 0}, U::day, "05", false},
        {"day_month_start", {2025, 6, 1}, {0, 0}, U::day, "Jun", true},
        {"day_january", {2025, 1, 1}, {0, 0}, U::day, "2025", true},
        {"week_minor", {2025, 6, 9}, {0, 0}, U::week, "6/9", false},
        {"week_major", {2025, 6, 2}, {0, 0}, U::week, "Jun", true},
        {"month_minor", {2025, 4, 1}, {0, 0}, U::month, "Apr", false},
        {"month_january", {2025, 1, 1}, {0, 0}, U::month, "2025", true},
        {"year", {2025, 1, 1}, {0, 0}, U::year, "2025", true},
    };
    for (const Case& k : cases) {
        const QDateTime dt(k.date, k.time, Qt::LocalTime);
        EXPECT_EQ(TimeUtils::isMajorTick(dt, {k.unit, 1}), k.major) << k.name;
        QixTimeLabelContext ctx{dt.toMSecsSinceEpoch(), kMin, k.unit, k.major, QixChartTimeZone::local()};
        EXPECT_EQ(TimeUtils::defaultAxisLabel(ctx, en), QString::fromLatin1(k.expected)) << k.name;
    }
}

// The bar interval decides how much of the time is shown, from seconds for 1-second bars down to
// the month alone for 30-day bars. A time some 285,000 years after 1970 gives an empty text.
TEST(TimeAxis, CrosshairLabels)
{
    const qint64 t = QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::LocalTime).toMSecsSinceEpoch();
    EXPECT_EQ(TimeUtils::defaultCrosshairLabel(t, 15 * kMin), "2025-03-04 05:06");
    EXPECT_EQ(TimeUtils::defaultCrosshairLabel(t, 1000), "2025-03-04 05:06:07");
    EXPECT_EQ(TimeUtils::defaultCrosshairLabel(t, kDay), "2025-03-04");
    EXPECT_EQ(TimeUtils::defaultCrosshairLabel(t, 30 * kDay), "2025-03");
    EXPECT_EQ(TimeUtils::defaultCrosshairLabel(9'000'000'000'000'000LL, kDay), "");
}

TEST(TimeAxis, IntervalAndProjectedTimestamps)
{
    const KLineList two = test::makeCandles(2, 1'000'000, 5 * kMin);
    EXPECT_EQ(TimeUtils::resolveCandleIntervalMs(two), 5 * kMin);
    // A single bar has no neighbour to measure against, so the interval falls back to one minute.
    EXPECT_EQ(TimeUtils::resolveCandleIntervalMs(test::makeCandles(1)), kMin);
    EXPECT_EQ(TimeUtils::timestampForIndex(two, 1, 5 * kMin), 1'000'000 + 5 * kMin);
    // Index 4 lies past the two bars: the last one, 5 minutes after the start, plus three
    // intervals gives 20 minutes.
    EXPECT_EQ(TimeUtils::timestampForIndex(two, 4, 5 * kMin), 1'000'000 + 20 * kMin);
    test::ScopedManualClock time(42'000'000);
    // Without bars the result is the current time, and the index adds nothing to it.
    EXPECT_EQ(TimeUtils::timestampForIndex({}, 3, kMin), 42'000);
}

TEST(TimeAxis, LabelsSitOnRealBarTimesAcrossGaps)
{
    // Daily bars on weekdays only: weekends are gaps in time but not on the bar grid.
    KLineList candles;
    QDate d(2024, 1, 1); // a Monday
    while (candles.size() < 120) {
        if (d.dayOfWeek() <= 5) {
            const qint64 t = QDateTime(d, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
            candles.push_back({10, 11, 9, 10.5, 1, t});
        }
        d = d.addDays(1);
    }
    QixChartStyle style;
    const auto layout = TimeUtils::layoutAxis(candles, 960, 600, 0, 0, 8, style, fixedMeasure);
    ASSERT_FALSE(layout.labels.isEmpty());
    for (const TimeAxisLabel& l : layout.labels) {
        auto it = std::find_if(candles.begin(), candles.end(), [&](const KLineEntity& c) { return c.timestamp == l.timestamp; });
        if (it == candles.end())
            continue; // a tick that falls into a weekend sits between its neighbours
        // Bars take equal widths whatever time lies between them. Monday 8 January is bar 5,
        // centred at 5.5 * 8 = 44; counted in calendar days it would sit at 60.
        const double centre = (double(it - candles.begin()) + 0.5) * 8;
        EXPECT_NEAR(l.x, centre, 1e-9) << l.text.toStdString();
    }
}

// Months last 28 to 31 days, so positions worked out from one fixed interval would slip away from
// the bars over these five years.
TEST(TimeAxis, MonthlyBarsDoNotDrift)
{
    KLineList candles;
    for (int i = 0; i < 60; ++i) {
        const qint64 t = QDateTime(QDate(2020, 1, 1).addMonths(i), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
        candles.push_back({10, 11, 9, 10.5, 1, t});
    }
    QixChartStyle style;
    const auto layout = TimeUtils::layoutAxis(candles, 480, 600, 0, 0, 8, style, fixedMeasure);
    ASSERT_FALSE(layout.labels.isEmpty());
    for (const TimeAxisLabel& l : layout.labels) {
        const QDate date = QDateTime::fromMSecsSinceEpoch(l.timestamp, Qt::LocalTime).date();
        // The date alone gives the bar: March 2021 is 12 + 3 - 1 = 14, centred at 116.
        const int index = (date.year() - 2020) * 12 + date.month() - 1;
        EXPECT_NEAR(l.x, (index + 0.5) * 8, 1e-9) << l.text.toStdString();
    }
}

TEST(TimeAxis, LabelSpacingAndBadTimestamps)
{
    QixChartStyle style;
    const KLineList minutes = test::makeCandles(300, QDateTime(QDate(2025, 6, 12), QTime(0, 3), Qt::LocalTime).toMSecsSinceEpoch());
    const auto layout = TimeUtils::layoutAxis(minutes, 800, 600, 0, 0, 8, style, fixedMeasure);
    EXPECT_EQ(layout.spec, (QixTimeAxisTickSpec{U::minute, 10}));
    EXPECT_DOUBLE_EQ(layout.axisTop, 580);
    for (int i = 1; i < layout.labels.size(); ++i) {
        // A minor label must start at least 6 px after the previous label ends; major ones are
        // exempt from this check.
        if (!layout.labels[i].major) {
            EXPECT_GE(layout.labels[i].left, layout.labels[i - 1].left + layout.labels[i - 1].width + 6);
        }
    }
    // Labels so wide that neighbours collide: minor ones are skipped.
    const auto crowded = TimeUtils::layoutAxis(minutes, 800, 600, 0, 0, 8, style,
        [](const QString&, bool) { return 78.0; });
    // Ticks are 80 px apart, so labels 78 wide leave a gap of 2, less than the 6 required.
    EXPECT_LT(crowded.labels.size(), layout.labels.size());

    // Out-of-range or absurd timestamps give no labels and no failure.
    KLineList bad = test::makeCandles(10);
    for (auto& c : bad)
        c.timestamp = 9'100'000'000'000'000LL;
    EXPECT_TRUE(TimeUtils::layoutAxis(bad, 800, 600, 0, 0, 8, style, fixedMeasure).labels.isEmpty());
    // With a step of 0 all ten bars share one timestamp, which leaves no interval and no span to
    // divide by.
    KLineList zero = test::makeCandles(10, 0, 0);
    EXPECT_NO_THROW(TimeUtils::layoutAxis(zero, 800, 600, 0, 0, 8, style, fixedMeasure));
    KLineList mixed = test::makeCandles(10);
    // One bar at the epoch can stretch the time range far beyond the others, so the number of
    // labels needs a fixed limit.
    mixed[0].timestamp = 0;
    const auto m = TimeUtils::layoutAxis(mixed, 800, 600, 0, 0, 8, style, fixedMeasure);
    EXPECT_LE(m.labels.size(), TimeUtils::kMaxTicks);
}

// Earlier formatters stay set while later ones are added, so each step shows which one wins:
// timeAxisLabelFormatter over timeFormatter, and that over the default English label.
TEST(TimeAxis, StyleFormatterPrecedence)
{
    QixTimeLabelContext ctx{0, kMin, U::minute, false, {}};
    QixChartStyle s;
    EXPECT_EQ(s.formatTimeAxisLabel(ctx), TimeUtils::defaultAxisLabel(ctx, QixChartLocalizations::english()));
    s.timeFormatter = [](qint64) { return QStringLiteral("tf"); };
    EXPECT_EQ(s.formatTimeAxisLabel(ctx), "tf");
    s.timeAxisLabelFormatter = [](const QixTimeLabelContext&) { return QStringLiteral("axis"); };
    EXPECT_EQ(s.formatTimeAxisLabel(ctx), "axis");
    s.crosshairTimeFormatter = [](const QixTimeLabelContext&) { return QStringLiteral("cross"); };
    EXPECT_EQ(s.formatCrosshairTimeLabel(ctx), "cross");
}

} // namespace
