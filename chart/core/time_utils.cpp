/*
 * Places the ticks and labels of the time axis and converts between bar positions, timestamps and
 * calendar times. In layoutAxis the first two bars give the interval, the visible bars give a time
 * span, and both choose a tick spacing; the first tick is aligned down to the calendar, then
 * stepped to the right edge while labels are formatted, measured and thinned out. Fixed unit
 * lengths only help choose the spacing: day and longer ticks are rebuilt from calendar dates, so
 * they stay at midnight whatever the length of a day or month. The functions keep no changing
 * state of their own.
 */
#include "core/time_utils.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/chart_clock.h"
#include "core/qix_chart_style.h"
#include "localization/qix_chart_localizations.h"

namespace qix {

namespace {

// The % operator takes the sign of the dividend, which would break alignment before 1970: -1 % 7
// is -1, while this gives 6. b must be positive.
qint64 floorMod(qint64 a, qint64 b)
{
    const qint64 r = a % b;
    return r < 0 ? r + b : r;
}

// Rounds down rather than towards zero: floorDiv(-1, 7) is (-1 - 6) / 7 = -1, where plain division
// gives 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    return (a - floorMod(a, b)) / b;
}

// Carries over the zone or offset of `like`; a QDateTime built from date and time alone would be
// in system local time.
QDateTime makeLike(const QDate& date, const QTime& time, const QDateTime& like)
{
    if (like.timeSpec() == Qt::TimeZone)
        return QDateTime(date, time, like.timeZone());
    return QDateTime(date, time, like.timeSpec(), like.timeSpec() == Qt::OffsetFromUTC ? like.offsetFromUtc() : 0);
}

const QTime kMidnight(0, 0);

} // namespace

// Months count as 30 days and years as 365, good enough to compare spacings but not to step a
// calendar; advanceTick does that.
qint64 TimeUtils::unitLengthMs(QixTimeAxisUnit unit)
{
    switch (unit) {
    case QixTimeAxisUnit::minute:
        return kMinuteMs;
    case QixTimeAxisUnit::hour:
        return kHourMs;
    case QixTimeAxisUnit::day:
        return kDayMs;
    case QixTimeAxisUnit::week:
        return kWeekMs;
    case QixTimeAxisUnit::month:
        return kMonthMs;
    case QixTimeAxisUnit::year:
        return kYearMs;
    }
    return kMinuteMs;
}

const QList<QixTimeAxisTickSpec>& TimeUtils::tickTable()
{
    using U = QixTimeAxisUnit;
    // Must stay sorted by length, since resolveTimeTickSpec takes the first entry that fits.
    static const QList<QixTimeAxisTickSpec> table = {{U::minute, 1}, {U::minute, 2}, {U::minute, 3}, {U::minute, 5},
        {U::minute, 10}, {U::minute, 15}, {U::minute, 30}, {U::hour, 1}, {U::hour, 2}, {U::hour, 4}, {U::hour, 6},
        {U::hour, 12}, {U::day, 1}, {U::day, 2}, {U::day, 3}, {U::week, 1}, {U::week, 2}, {U::month, 1},
        {U::month, 3}, {U::month, 6}, {U::year, 1}};
    return table;
}

qint64 TimeUtils::resolveCandleIntervalMs(const KLineList& candles)
{
    if (candles.size() < 2)
        return kMinuteMs;
    const qint64 diff = candles[1].timestamp - candles[0].timestamp;
    // Equal timestamps would give a zero divisor later, and the smallest qint64 can't be negated
    // without overflow.
    if (diff == 0 || diff == std::numeric_limits<qint64>::min())
        return kMinuteMs;
    return diff < 0 ? -diff : diff;
}

// Before the first bar the time stays at that bar's, but past the last bar it is projected: with 5
// bars, index 6 gives the last timestamp plus 2 intervals.
qint64 TimeUtils::timestampForIndex(const KLineList& candles, qint64 index, qint64 intervalMs)
{
    if (candles.isEmpty())
        return ChartClock::instance().epochMillis();
    const qint64 count = candles.size();
    if (index >= 0 && index < count)
        return candles[index].timestamp;
    if (index < 0)
        return candles.first().timestamp;
    // The sum is tried in double first, because the integer version below could overflow. Half the
    // maximum leaves callers room for further arithmetic.
    const double projected = double(candles.last().timestamp) + double(intervalMs) * double(index - count + 1);
    if (!(projected < 9.2e18))
        return std::numeric_limits<qint64>::max() / 2;
    return candles.last().timestamp + intervalMs * (index - count + 1);
}

// Bars must be in ascending time order for the binary search. Outside the bars the result is
// extrapolated by the interval: with one-minute bars, 30 seconds before the first gives -0.5.
double TimeUtils::fractionalIndexForTimestamp(const KLineList& candles, qint64 t, qint64 intervalMs)
{
    const qint64 n = candles.size();
    if (n == 0 || intervalMs <= 0)
        return 0;
    const double interval = double(intervalMs);
    if (t <= candles.first().timestamp)
        return double(t - candles.first().timestamp) / interval;
    if (t >= candles.last().timestamp)
        return double(n - 1) + double(t - candles.last().timestamp) / interval;
    // t lies strictly between the first and last timestamps here, so a bar at or after it exists
    // and the iterator can be dereferenced.
    auto it = std::lower_bound(candles.cbegin(), candles.cend(), t,
        [](const KLineEntity& c, qint64 v) { return c.timestamp < v; });
    const qint64 k = it - candles.cbegin();
    if (it->timestamp == t || k == 0)
        return double(k);
    const qint64 prev = candles[k - 1].timestamp;
    const qint64 next = candles[k].timestamp;
    // Guards the division below against bars that share a timestamp.
    if (next <= prev)
        return double(k);
    // Interpolates over the real gap, not the nominal interval: 60 s into a 180 s gap after bar 3
    // gives 3.33, so a gap in trading still takes one bar's width.
    return double(k - 1) + double(t - prev) / double(next - prev);
}

// Takes the shortest step whose ticks are at least 72 px apart. With one-minute bars 8 px wide
// over a few hours, 5 minutes gives 40 px and 10 minutes gives 80, so 10 minutes wins.
QixTimeAxisTickSpec TimeUtils::resolveTimeTickSpec(qint64 intervalMs, qint64 spanMs, double candleWidth)
{
    const double interval = double(std::max<qint64>(intervalMs, 1));
    const double span = std::max(interval, double(spanMs));
    std::optional<QixTimeAxisTickSpec> chosen;
    for (const QixTimeAxisTickSpec& spec : tickTable()) {
        const double step = double(spec.count) * double(unitLengthMs(spec.unit));
        // A step much shorter than a bar rounds to 0 bars; it is counted as one.
        const double bars = std::max(1.0, std::round(step / interval));
        // A step that covers the whole span ends the search even below 72 px, since longer ones
        // would only leave fewer ticks.
        if (bars * candleWidth >= 72 || step >= span) {
            chosen = spec;
            break;
        }
    }
    QixTimeAxisTickSpec spec = chosen.value_or(QixTimeAxisTickSpec{QixTimeAxisUnit::year, 1});
    // From 900 days on, ticks are yearly; from 300 days on, anything finer than a month becomes
    // monthly. The longer limit must be tested first, as such spans pass both.
    if (span >= 77'760'000'000.0 && spec.unit != QixTimeAxisUnit::year)
        return {QixTimeAxisUnit::year, 1};
    if (span >= 25'920'000'000.0
        && (spec.unit == QixTimeAxisUnit::minute || spec.unit == QixTimeAxisUnit::hour
            || spec.unit == QixTimeAxisUnit::day || spec.unit == QixTimeAxisUnit::week))
        return {QixTimeAxisUnit::month, 1};
    return spec;
}

// Rounds down within the calendar of t: 10:37 on 15-minute ticks becomes 10:30. layoutAxis relies
// on this to start at or before the left edge.
QDateTime TimeUtils::alignToTick(const QDateTime& t, const QixTimeAxisTickSpec& spec)
{
    // A count of zero would make the modulo operations below divide by zero.
    const qint64 c = std::max(spec.count, 1);
    const QDate d = t.date();
    const QTime tm = t.time();
    switch (spec.unit) {
    case QixTimeAxisUnit::minute:
        return makeLike(d, QTime(tm.hour(), int(tm.minute() - floorMod(tm.minute(), c))), t);
    case QixTimeAxisUnit::hour:
        return makeLike(d, QTime(int(tm.hour() - floorMod(tm.hour(), c)), 0), t);
    case QixTimeAxisUnit::day: {
        const QDate epoch(1970, 1, 1);
        // Counting from a fixed day keeps multi-day ticks on the same dates while the chart
        // scrolls; counting from the visible start would make them jump.
        const qint64 days = epoch.daysTo(d);
        return makeLike(epoch.addDays(days - floorMod(days, c)), kMidnight, t);
    }
    case QixTimeAxisUnit::week: {
        const QDate monday = d.addDays(-(d.dayOfWeek() - 1));
        // The Monday of the week that holds 1 January 1970, so whole weeks are counted from Monday
        // to Monday.
        const QDate base(1969, 12, 29);
        const qint64 k = floorDiv(base.daysTo(monday), 7);
        return makeLike(base.addDays((k - floorMod(k, c)) * 7), kMidnight, t);
    }
    case QixTimeAxisUnit::month: {
        // Integer division groups the months from January: August with a count of 3 gives 3 * (7 /
        // 3) + 1 = 7, so July.
        const int m = int(c * ((d.month() - 1) / c) + 1);
        return makeLike(QDate(d.year(), m, 1), kMidnight, t);
    }
    case QixTimeAxisUnit::year:
        return makeLike(QDate(int(d.year() - floorMod(d.year() - 1970, c)), 1, 1), kMidnight, t);
    }
    return t;
}

QDateTime TimeUtils::advanceTick(const QDateTime& t, const QixTimeAxisTickSpec& spec)
{
    const int c = std::max(spec.count, 1);
    switch (spec.unit) {
    case QixTimeAxisUnit::minute:
        // addSecs adds elapsed time, whereas the day and longer cases move the date and reset the
        // clock to midnight.
        return t.addSecs(qint64(c) * 60);
    case QixTimeAxisUnit::hour:
        return t.addSecs(qint64(c) * 3600);
    case QixTimeAxisUnit::day:
        return makeLike(t.date().addDays(c), kMidnight, t);
    case QixTimeAxisUnit::week:
        return makeLike(t.date().addDays(7LL * c), kMidnight, t);
    case QixTimeAxisUnit::month: {
        // Starting from the first avoids addMonths shortening the day, as it does from 31 January
        // to the end of February.
        const QDate first(t.date().year(), t.date().month(), 1);
        return makeLike(first.addMonths(c), kMidnight, t);
    }
    case QixTimeAxisUnit::year:
        return makeLike(QDate(t.date().year() + c, 1, 1), kMidnight, t);
    }
    return t;
}

bool TimeUtils::isMajorTick(const QDateTime& t, const QixTimeAxisTickSpec& spec)
{
    const QDate d = t.date();
    switch (spec.unit) {
    case QixTimeAxisUnit::minute:
    case QixTimeAxisUnit::hour:
        return t.time().hour() == 0 && t.time().minute() == 0;
    case QixTimeAxisUnit::day:
        return d.day() == 1;
    case QixTimeAxisUnit::week:
        // Week ticks are Mondays, so with one-week spacing this picks exactly the first Monday of
        // the month.
        return d.day() >= 1 && d.day() <= 7;
    case QixTimeAxisUnit::month:
        return d.month() == 1;
    case QixTimeAxisUnit::year:
        return true;
    }
    return false;
}

QString TimeUtils::twoDigits(int n)
{
    return n >= 0 && n < 10 ? QStringLiteral("0") + QString::number(n) : QString::number(n);
}

QString TimeUtils::monthShortName(int month, const QixChartLocalizations& texts)
{
    // Months outside 1 to 12 are clamped, and value() gives an empty string if the list is too
    // short.
    const QStringList names = texts.monthShortNames();
    return names.value(std::clamp(month, 1, 12) - 1);
}

QString TimeUtils::defaultAxisLabel(const QixTimeLabelContext& context, const QixChartLocalizations& texts)
{
    const auto dt = context.dateTime();
    if (!dt)
        return {};
    const QDate d = dt->date();
    const QTime tm = dt->time();
    switch (context.unit) {
    case QixTimeAxisUnit::minute:
    case QixTimeAxisUnit::hour:
        if (!context.isMajor)
            return twoDigits(tm.hour()) + ':' + twoDigits(tm.minute());
        // Midnight ticks show the date instead of the time: 03-15 as a rule, with the year in
        // front on 1 January.
        if (d.month() == 1 && d.day() == 1)
            return QString::number(d.year()) + '-' + twoDigits(d.month()) + '-' + twoDigits(d.day());
        return twoDigits(d.month()) + '-' + twoDigits(d.day());
    case QixTimeAxisUnit::day:
        if (!context.isMajor)
            return twoDigits(d.day());
        // A major tick in January shows the year, so the change of year is visible among month
        // names.
        return d.month() == 1 ? QString::number(d.year()) : monthShortName(d.month(), texts);
    case QixTimeAxisUnit::week:
        if (!context.isMajor)
            return QString::number(d.month()) + '/' + QString::number(d.day());
        return d.month() == 1 ? QString::number(d.year()) : monthShortName(d.month(), texts);
    case QixTimeAxisUnit::month:
        return context.isMajor ? QString::number(d.year()) : monthShortName(d.month(), texts);
    case QixTimeAxisUnit::year:
        return QString::number(d.year());
    }
    return {};
}

QString TimeUtils::defaultCrosshairLabel(qint64 timestampMs, qint64 intervalMs)
{
    const auto dt = QixChartTimeZoneSupport::resolveDateTime(timestampMs, QixChartTimeZone::local());
    if (!dt)
        return {};
    const QDate d = dt->date();
    const QTime tm = dt->time();
    const QString ym = QString::number(d.year()) + '-' + twoDigits(d.month());
    // This is 28 days, so monthly bars whose interval was measured over February still count as
    // monthly.
    if (intervalMs >= 2'419'200'000LL)
        return ym;
    const QString ymd = ym + '-' + twoDigits(d.day());
    if (intervalMs >= kDayMs)
        return ymd;
    const QString hm = ymd + ' ' + twoDigits(tm.hour()) + ':' + twoDigits(tm.minute());
    if (intervalMs >= kMinuteMs)
        return hm;
    return hm + ':' + twoDigits(tm.second());
}

TimeAxisLayout TimeUtils::layoutAxis(const KLineList& candles, double width, double height, qint64 firstIndex,
    double scrollOffset, double candleWidth, const QixChartStyle& style, const TimeLabelMeasure& measure)
{
    TimeAxisLayout out;
    out.axisTop = height - 20;
    // Written as a negation so that a NaN width of a candle is refused too. axisTop is already
    // set, so the caller gets a usable band without labels.
    if (candles.isEmpty() || !(candleWidth > 0) || !std::isfinite(width) || width <= 0)
        return out;
    const qint64 interval = resolveCandleIntervalMs(candles);
    out.intervalMs = interval;
    const double barsInView = std::ceil(width / candleWidth);
    // The cap keeps the conversion to an integer in range when candles are extremely narrow.
    const qint64 n = qint64(std::min(barsInView, 1e9));
    const qint64 t0 = timestampForIndex(candles, firstIndex, interval);
    const qint64 t1 = timestampForIndex(candles, firstIndex + n, interval);
    const qint64 span = t1 > t0 ? t1 - t0 : 0;
    out.spec = resolveTimeTickSpec(interval, std::max(interval, span), candleWidth);

    const QixChartTimeZone zone = QixChartTimeZone::local();
    const auto start = QixChartTimeZoneSupport::resolveDateTime(t0, zone);
    if (!start)
        return out; // an unresolvable time has no ticks
    QDateTime tick = alignToTick(*start, out.spec);
    // The aligned tick often lies left of the view, so it is moved to the first one at or after
    // t0; the guard bounds the loop.
    for (int guard = 0; tick.isValid() && tick.toMSecsSinceEpoch() < t0 && guard < 1000; ++guard)
        tick = advanceTick(tick, out.spec);

    double lastRight = -std::numeric_limits<double>::infinity();
    for (int i = 0; i < kMaxTicks && tick.isValid(); ++i) {
        const qint64 T = tick.toMSecsSinceEpoch();
        if (T > t1)
            break;
        const double index = fractionalIndexForTimestamp(candles, T, interval);
        // The half bar puts the tick at the bar's centre: index 10, scroll offset 4 and width 8
        // give x = 52.
        const double x = (index - scrollOffset + 0.5) * candleWidth;
        // The 80 px margin skips formatting and measuring of distant ticks, yet keeps those just
        // outside whose centred label may reach into view.
        if (x + 80 >= 0 && x - 80 <= width) {
            const bool major = isMajorTick(tick, out.spec);
            QixTimeLabelContext ctx{T, interval, out.spec.unit, major, zone};
            const QString text = style.formatTimeAxisLabel(ctx);
            if (!text.isEmpty()) {
                const double w = measure(text, major);
                const double left = x - w / 2;
                const double right = left + w;
                // Minor labels need 6 px after the last kept one: if that ends at 100, a minor
                // label starting at 104 is dropped. Major labels skip this test and stay even if
                // they overlap.
                if (right >= 0 && left <= width && (major || left >= lastRight + 6)) {
                    out.labels.push_back({T, x, left, w, text, major});
                    lastRight = right;
                }
            }
        }
        // A step that doesn't move forward in time would repeat the same tick, so it ends the
        // loop.
        const QDateTime next = advanceTick(tick, out.spec);
        if (!next.isValid() || next.toMSecsSinceEpoch() <= T)
            break;
        tick = next;
    }
    return out;
}

} // namespace qix
