/*
 * Checks zone ids, converts instants to wall time and builds the sorted, labelled list of
 * selectable zones. AppTimeZoneUtils turns a raw id into a zone, with fallbackTimeZoneId for
 * unusable ones, and TimeZoneSupport::instant works out offset, local time and abbreviation.
 * Answers about known ids sit in one locked table for all threads, while the zone objects are
 * cached per thread. The option list takes its offsets from the moment it is first built and is
 * not refreshed later.
 */
#include "common/utils/app_time_zone_utils.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include <QHash>

#include "common/i18n/translation.h"
#include "global/clock.h"

namespace morvi {

namespace {

// Equals 100,000,000 days of 86,400,000 ms, applied on both sides of the epoch.
constexpr qint64 kMaxEpochMs = 8'640'000'000'000'000LL;

// Loads a zone once per thread, so the lookup needs no lock. The reference points into the hash
// and a later insert may move the entry, so finish with it before asking for another id. Invalid
// zones are cached as well.
const QTimeZone& cachedZone(const QString& id)
{
    thread_local QHash<QString, QTimeZone> cache;
    auto it = cache.find(id);
    if (it == cache.end())
        it = cache.insert(id, QTimeZone(id.toUtf8()));
    return it.value();
}

} // namespace

bool TimeZoneSupport::isKnownId(const QString& id)
{
    // One table for all threads: a thread's own table would be registered for destruction at its
    // first use, and that waits while another thread loads a library (the database driver at start).
    static std::mutex lock;
    static QHash<QString, bool> known;
    {
        // The lock covers the lookup alone, and the database check below runs without it. Two
        // threads may therefore check the same new id; both then insert the same answer.
        const std::lock_guard<std::mutex> guard(lock);
        const auto it = known.constFind(id);
        if (it != known.constEnd())
            return it.value();
    }
    // Unknown ids are stored too, so a repeated bad id does not reach the database again.
    const bool ok = !id.isEmpty() && QTimeZone::isTimeZoneIdAvailable(id.toUtf8());
    const std::lock_guard<std::mutex> guard(lock);
    known.insert(id, ok);
    return ok;
}

const QStringList& TimeZoneSupport::sortedIds()
{
    static const QStringList ids = [] {
        QStringList out;
        for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) {
            // Qt adds its own fixed-offset ids ("UTC+05:30", "UTC-00:00"): not zones of the database.
            if (id.size() > 3 && id.startsWith("UTC") && (id[3] == '+' || id[3] == '-'))
                continue;
            out << QString::fromUtf8(id);
        }
        out.removeDuplicates();
        out.sort();
        return out;
    }();
    return ids;
}

std::optional<ZoneInstant> TimeZoneSupport::instant(qint64 epochMs, const QixChartTimeZone& zone)
{
    if (epochMs > kMaxEpochMs || epochMs < -kMaxEpochMs)
        return std::nullopt;
    ZoneInstant out;
    // UTC is answered without consulting the zone database.
    if (zone.kind == QixChartTimeZone::Kind::utc) {
        out.local = QDateTime::fromMSecsSinceEpoch(epochMs, QTimeZone::utc());
        out.offsetSeconds = 0;
        out.abbreviation = QStringLiteral("UTC");
        return out;
    }
    const QTimeZone& tz = cachedZone(zone.id);
    if (!tz.isValid())
        return std::nullopt;
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(epochMs, QTimeZone::utc());
    // The offset is asked for the instant itself, not for the present, so daylight saving follows
    // the date being shown.
    out.offsetSeconds = tz.offsetFromUtc(utc);
    // Wall time as plain fields: shift in UTC so no further zone rules apply.
    out.local = utc.addSecs(out.offsetSeconds);
    out.abbreviation = tz.abbreviation(utc);
    if (out.abbreviation.isEmpty())
        out.abbreviation = zone.id;
    if (!out.local.isValid())
        return std::nullopt;
    return out;
}

QString AppTimeZoneUtils::normalizeTimeZoneId(const std::optional<QString>& id)
{
    const QString t = id.value_or(QString()).trimmed();
    // UTC is accepted without a database lookup, and only in this exact spelling.
    if (t == QLatin1String("UTC"))
        return t;
    if (!t.isEmpty() && TimeZoneSupport::isKnownId(t))
        return t;
    return fallbackTimeZoneId;
}

QixChartTimeZone AppTimeZoneUtils::resolveTimeZone(const QString& id)
{
    const QString t = id.trimmed();
    if (t == QLatin1String("UTC"))
        return QixChartTimeZone::utc();
    if (!t.isEmpty() && TimeZoneSupport::isKnownId(t))
        return {QixChartTimeZone::Kind::iana, t};
    // An empty or unknown id gives the fallback zone, not UTC. If the database lacks that zone
    // too, instant returns no value for it.
    return {QixChartTimeZone::Kind::iana, fallbackTimeZoneId};
}

const std::vector<AppTimeZoneOption>& AppTimeZoneUtils::supportedOptions()
{
    static const std::vector<AppTimeZoneOption> options = buildTimeZoneOptions();
    return options;
}

std::vector<AppTimeZoneOption> AppTimeZoneUtils::buildTimeZoneOptions()
{
    // The clock is read once, so that offsets and labels for the whole list belong to the same
    // instant.
    const qint64 now = Clock::instance().epochMs();
    struct Keyed
    {
        AppTimeZoneOption option;
        int offsetMinutes;
    };
    std::vector<Keyed> keyed;
    for (const QString& id : TimeZoneSupport::sortedIds()) {
        // Left out here because UTC is placed first below, ahead of zones with negative offsets.
        if (id == QLatin1String("UTC"))
            continue;
        const QixChartTimeZone zone{QixChartTimeZone::Kind::iana, id};
        const auto inst = TimeZoneSupport::instant(now, zone);
        if (!inst)
            continue;
        keyed.push_back({{id, formatTimeZoneLabel(zone, id, now), zone}, inst->offsetSeconds / 60});
    }
    // Runs from the most negative offset to the most positive. Labels with equal offsets share the
    // same "(UTC...)" prefix, so ties fall to the zone name.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.offsetMinutes != b.offsetMinutes)
            return a.offsetMinutes < b.offsetMinutes;
        return a.option.label < b.option.label;
    });
    std::vector<AppTimeZoneOption> out;
    out.reserve(keyed.size() + 1);
    out.push_back({QStringLiteral("UTC"), QStringLiteral("(UTC+0) UTC"), QixChartTimeZone::utc()});
    for (Keyed& k : keyed)
        out.push_back(std::move(k.option));
    return out;
}

QString AppTimeZoneUtils::formatTimeZoneLabel(const QixChartTimeZone& zone, const QString& id, qint64 nowMs)
{
    const auto inst = TimeZoneSupport::instant(nowMs, zone);
    // A zone without a usable instant is labelled with offset +0.
    return QStringLiteral("(UTC") + formatUtcOffset(inst ? inst->offsetSeconds : 0) + QStringLiteral(") ")
        + humanizeTimeZoneId(id);
}

QString AppTimeZoneUtils::humanizeTimeZoneId(const QString& id)
{
    QStringList pieces;
    // "America/New_York" becomes "America / New York".
    for (const QString& piece : id.split(u'/')) {
        QStringList words;
        for (const QString& word : piece.split(u'_'))
            words << capitalizeWord(word);
        pieces << words.join(u' ');
    }
    return pieces.join(QStringLiteral(" / "));
}

QString AppTimeZoneUtils::timeZoneLabel(const QString& id, qint64 nowMs)
{
    // The same text is the first entry in buildTimeZoneOptions; change both together.
    if (id == QLatin1String("UTC"))
        return QStringLiteral("(UTC+0) UTC");
    if (!TimeZoneSupport::isKnownId(id))
        return id;
    return formatTimeZoneLabel(QixChartTimeZone{QixChartTimeZone::Kind::iana, id}, id, nowMs);
}

QString AppTimeZoneUtils::capitalizeWord(const QString& word)
{
    if (word.isEmpty())
        return word;
    return word.left(1).toUpper() + word.mid(1).toLower();
}

QString AppTimeZoneUtils::formatUtcOffset(int offsetSeconds)
{
    const int minutes = offsetSeconds / 60;
    const int magnitude = std::abs(minutes);
    QString out = minutes < 0 ? QStringLiteral("-") : QStringLiteral("+");
    out += QString::number(magnitude / 60);
    // Whole hours get no minutes and no leading zero: 28800 gives "+8", 20700 is 345 minutes and
    // gives "+5:45".
    if (magnitude % 60 != 0)
        out += u':' + QString::number(magnitude % 60).rightJustified(2, u'0');
    return out;
}

} // namespace morvi
