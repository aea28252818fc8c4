/*
 * Turns epoch-millisecond instants into text in a chosen zone and date order, for general
 * timestamps, chart axes and crosshairs. A base pattern tells which parts are wanted;
 * resolvePattern replaces its date part with that of the selected option and rebuilds the time
 * part. formatTimestampExact then resolves the zone, gets the local fields from TimeZoneSupport
 * and hands them to formatPattern, which fills in the tokens.
 */
#include "common/utils/app_time_format_utils.h"

#include <algorithm>
#include <cstdlib>

#include <QDateTime>

#include "common/utils/app_time_zone_utils.h"

namespace morvi {

namespace {

QString pad(int v, int width)
{
    // Pads on the left but never shortens: 7 at width 2 gives "07", and 123 stays "123".
    return QString::number(v).rightJustified(width, u'0');
}

// Scans once from left to right, replacing the tokens it recognises and copying other characters
// unchanged. The output is not scanned again, so letters in "Mar" or in a zone abbreviation cannot
// be taken for tokens.
QString formatPattern(const QDateTime& local, const QString& pattern, const QString& abbreviation, int offsetSeconds)
{
    const QDate date = local.date();
    const QTime time = local.time();
    QString out;
    out.reserve(pattern.size() + 8);
    int i = 0;
    const int n = pattern.size();
    auto at = [&](QLatin1String token) { return QStringView(pattern).mid(i).startsWith(token); };
    while (i < n) {
        if (at(QLatin1String("yyyy"))) {
            out += pad(date.year(), 4);
            i += 4;
        } else if (at(QLatin1String("MMM"))) {
            // MMM has to be tested before MM; otherwise "MMM" would give the month number followed
            // by a stray M.
            out += AppTimeFormatUtils::monthShortName(date.month());
            i += 3;
        } else if (at(QLatin1String("MM"))) {
            out += pad(date.month(), 2);
            i += 2;
        } else if (at(QLatin1String("dd"))) {
            out += pad(date.day(), 2);
            i += 2;
        } else if (at(QLatin1String("HH"))) {
            out += pad(time.hour(), 2);
            i += 2;
        } else if (at(QLatin1String("hh"))) {
            // Hours 0 and 12 both leave remainder 0 and are written as 12: 00:05 has hour "12"
            // with AM, 13:05 has "01" with PM.
            const int h = time.hour() % 12;
            out += pad(h == 0 ? 12 : h, 2);
            i += 2;
        } else if (at(QLatin1String("mm"))) {
            out += pad(time.minute(), 2);
            i += 2;
        } else if (at(QLatin1String("ss"))) {
            out += pad(time.second(), 2);
            i += 2;
        } else if (pattern[i] == u'a') {
            out += time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            i += 1;
        } else if (at(QLatin1String("ZZZ"))) {
            // The longer token goes first here too: with ZZ tested earlier, "ZZZ" would give the
            // offset and a leftover Z.
            out += abbreviation;
            i += 3;
        } else if (at(QLatin1String("ZZ"))) {
            out += AppTimeFormatUtils::formatTimeZoneOffset(offsetSeconds);
            i += 2;
        } else {
            out += pattern[i];
            i += 1;
        }
    }
    return out;
}

} // namespace

const std::vector<AppTimeFormatOption>& AppTimeFormatUtils::options()
{
    // Built at the first call and not changed afterwards, so the references that optionFor returns
    // into it stay valid while the program runs.
    static const std::vector<AppTimeFormatOption> list = {
        {QStringLiteral("yyyy_mm_dd"), QStringLiteral("YYYY-MM-DD"), QStringLiteral("yyyy-MM-dd"), QStringLiteral("MM-dd")},
        {QStringLiteral("mm_dd_yyyy"), QStringLiteral("MM/DD/YYYY"), QStringLiteral("MM/dd/yyyy"), QStringLiteral("MM/dd")},
        {QStringLiteral("dd_mm_yyyy"), QStringLiteral("DD/MM/YYYY"), QStringLiteral("dd/MM/yyyy"), QStringLiteral("dd/MM")},
        {QStringLiteral("english_date"), QStringLiteral("MMM DD, YYYY"), QStringLiteral("MMM dd, yyyy"),
         QStringLiteral("MMM dd")},
    };
    return list;
}

namespace {

const AppTimeFormatOption& optionFor(const std::optional<QString>& id)
{
    const QString normalized = AppTimeFormatUtils::normalizeTimeFormatId(id);
    for (const AppTimeFormatOption& o : AppTimeFormatUtils::options()) {
        if (o.id == normalized)
            return o;
    }
    // Reached only if defaultId has no entry in the list, since the normalized id is either a
    // listed one or the default.
    return AppTimeFormatUtils::options().front();
}

} // namespace

QString AppTimeFormatUtils::normalizeTimeFormatId(const std::optional<QString>& id)
{
    const QString t = id.value_or(QString()).trimmed();
    for (const AppTimeFormatOption& o : options()) {
        if (o.id == t)
            return t;
    }
    // An absent id was turned into an empty string above and ends here like an unknown one. The
    // comparison is case-sensitive.
    return defaultId;
}

QString AppTimeFormatUtils::resolvePattern(const QString& base, const std::optional<QString>& timeFormatId)
{
    const AppTimeFormatOption& option = optionFor(timeFormatId);
    // Only the presence of date letters counts; the base's own date order is dropped in favour of
    // the option's.
    const bool hasDate = base.contains(u'y') || base.contains(u'M') || base.contains(u'd');
    const bool hasHour = base.contains(QLatin1String("HH")) || base.contains(QLatin1String("hh"));
    const bool hasMinutes = base.contains(QLatin1String("mm"));
    const bool hasSeconds = base.contains(QLatin1String("ss"));
    const bool hasTime = hasHour || hasMinutes || hasSeconds;
    // A time-only base such as "HH:mm" does not depend on the date order and passes unchanged.
    if (!hasDate && hasTime)
        return base;
    // A base with neither date nor time tokens also ends here, so an empty base gives the full
    // date.
    if (!hasTime)
        return option.datePattern;
    QString out = option.datePattern;
    if (hasHour) {
        out += base.contains(QLatin1String("hh")) ? QStringLiteral(" hh") : QStringLiteral(" HH");
        if (hasMinutes)
            out += QStringLiteral(":mm");
        if (hasSeconds) {
            // Seconds without minutes get a literal ":00" between, so that they are not read as
            // minutes: " HH:00:ss".
            if (!hasMinutes)
                out += QStringLiteral(":00");
            out += QStringLiteral(":ss");
        }
    } else if (hasMinutes) {
        // The zeros are not tokens, so formatPattern copies them. Base "dd mm" with the default
        // option becomes "yyyy-MM-dd 00:mm".
        out += QStringLiteral(" 00:mm");
        if (hasSeconds)
            out += QStringLiteral(":ss");
    } else {
        out += QStringLiteral(" 00:00:ss");
    }
    return out;
}

QString AppTimeFormatUtils::resolveCrosshairPattern(const std::optional<QString>& timeFormatId)
{
    return resolvePattern(crosshairBasePattern, timeFormatId);
}

QString AppTimeFormatUtils::resolveAxisPattern(const std::optional<QString>& timeFormatId)
{
    return optionFor(timeFormatId).axisPattern;
}

QString AppTimeFormatUtils::formatTimestamp(qint64 timestampMs, const QString& basePattern,
                                            const std::optional<QString>& timeFormatId, const QString& timeZoneId)
{
    return formatTimestampExact(timestampMs, resolvePattern(basePattern, timeFormatId), timeZoneId);
}

QString AppTimeFormatUtils::formatTimestampExact(qint64 timestampMs, const QString& pattern, const QString& timeZoneId)
{
    const QixChartTimeZone zone = AppTimeZoneUtils::resolveTimeZone(timeZoneId);
    // No value means that the instant is out of range or the zone cannot be loaded; the text is
    // then empty.
    const auto inst = TimeZoneSupport::instant(timestampMs, zone);
    if (!inst)
        return {};
    return formatPattern(inst->local, pattern, inst->abbreviation, inst->offsetSeconds);
}

// Drops quoted stretches before looking for time letters, so the h in a quoted word does not
// count. A quote that is never closed is kept as ordinary text. The month letter M does not count
// either, as the search is case-sensitive.
bool AppTimeFormatUtils::containsTimeToken(const QString& pattern)
{
    QString rest;
    rest.reserve(pattern.size());
    int i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == u'\'') {
            const int close = pattern.indexOf(u'\'', i + 1);
            if (close >= 0) {
                i = close + 1;
                continue;
            }
        }
        rest += pattern[i];
        ++i;
    }
    return rest.contains(u'H') || rest.contains(u'h') || rest.contains(u'm') || rest.contains(u's');
}

QString AppTimeFormatUtils::formatChartCrosshairTimestamp(qint64 barIntervalMs, const QString& pattern,
                                                          const QString& timeZoneId, qint64 timestampMs)
{
    const QString text = formatTimestampExact(timestampMs, pattern, timeZoneId);
    // Bars of a day (86,400,000 ms) or longer need no clock time, nor does a pattern that already
    // shows one. Otherwise the time is appended, with seconds only for bars under a minute: 30,000
    // ms takes "HH:mm:ss", 300,000 ms takes "HH:mm".
    if (containsTimeToken(pattern) || barIntervalMs >= 86'400'000)
        return text;
    const QString timePattern = barIntervalMs < 60'000 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    return text + u' ' + formatTimestampExact(timestampMs, timePattern, timeZoneId);
}

QString AppTimeFormatUtils::formatChartAxisTimestamp(bool intradayUnit, bool majorTick, const QString& pattern,
                                                     const QString& timeZoneId, qint64 timestampMs)
{
    // Minor ticks within a day show the time alone and leave the date to the major ticks. A
    // pattern with its own time token serves both.
    if (intradayUnit && !majorTick && !containsTimeToken(pattern))
        return formatTimestampExact(timestampMs, QStringLiteral("HH:mm"), timeZoneId);
    return formatTimestampExact(timestampMs, pattern, timeZoneId);
}

QString AppTimeFormatUtils::formatTimeZoneOffset(int offsetSeconds)
{
    // Division truncates toward zero and the sign comes from the minutes, so -30 seconds gives
    // "+00:00". An offset of -12600 is -210 minutes and gives "-03:30".
    const int minutes = offsetSeconds / 60;
    const int magnitude = std::abs(minutes);
    return (minutes < 0 ? QStringLiteral("-") : QStringLiteral("+")) + pad(magnitude / 60, 2) + u':'
        + pad(magnitude % 60, 2);
}

QString AppTimeFormatUtils::monthShortName(int month)
{
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The clamp keeps the index inside the table: month 0 gives "Jan" and 13 gives "Dec".
    return QString::fromLatin1(names[std::clamp(month, 1, 12) - 1]);
}

} // namespace morvi
