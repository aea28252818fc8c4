/*
 * Converts millisecond timestamps into calendar times, UTC offsets and zone abbreviations for a
 * chosen chart zone. The offset and abbreviation lookups go through resolveDateTime, which refuses
 * out-of-range instants, so both inherit its limits. The list of known zone ids and the machine's
 * zone are each built on first use and kept for the life of the process, so a later change of the
 * system zone isn't noticed.
 */
#include "core/qix_chart_time_zone.h"

#include <algorithm>
#include <stdexcept>

#include "localization/qix_chart_localizations.h"

namespace qix {

QixChartTimeZone QixChartTimeZone::iana(const QString& zoneId)
{
    auto zone = tryIana(zoneId);
    if (!zone)
        throw QixArgumentError(QStringLiteral("timeZoneId"), zoneId, "Unsupported IANA time zone.");
    return *zone;
}

std::optional<QixChartTimeZone> QixChartTimeZone::tryIana(const QString& zoneId)
{
    // The match is exact and case-sensitive. As the constructor is private, a zone of kind iana
    // carries an id that passed this check.
    if (!QixChartTimeZoneSupport::isSupportedTimeZone(zoneId))
        return std::nullopt;
    return QixChartTimeZone(QixTimeZoneKind::iana, zoneId);
}

QString QixChartTimeZone::abbreviationForTimestamp(qint64 timestampMs, const QixChartLocalizations* texts) const
{
    return QixChartTimeZoneSupport::abbreviationForTimestamp(timestampMs, *this, texts);
}

void QixChartTimeZoneSupport::ensureInitialized()
{
    // Builds the id list now so that the first lookup doesn't pay for it; the local zone is not
    // loaded here.
    supportedTimeZoneIds();
}

const QStringList& QixChartTimeZoneSupport::supportedTimeZoneIds()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const QStringList ids = [] {
        QStringList out;
        for (const QByteArray& id : QTimeZone::availableTimeZoneIds())
            out << QString::fromLatin1(id);
        // isSupportedTimeZone does a binary search, which needs this order; removeDuplicates keeps
        // it.
        std::sort(out.begin(), out.end());
        out.removeDuplicates();
        return out;
    }();
    return ids;
}

bool QixChartTimeZoneSupport::isSupportedTimeZone(const QString& zoneId)
{
    const QStringList& ids = supportedTimeZoneIds();
    return std::binary_search(ids.begin(), ids.end(), zoneId);
}

const QTimeZone& QixChartTimeZoneSupport::localZone()
{
    // Read once: the system zone is looked up per conversion otherwise, which costs a file stat each time.
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return zone;
}

QTimeZone QixChartTimeZoneSupport::qtZone(const QixChartTimeZone& zone)
{
    switch (zone.kind()) {
    case QixTimeZoneKind::utc:
        return QTimeZone::utc();
    case QixTimeZoneKind::iana:
        // Mirrors the fromLatin1 used when the list was built, so the id comes back unchanged.
        return QTimeZone(zone.zoneId().toLatin1());
    case QixTimeZoneKind::local:
        break;
    }
    return localZone();
}

std::optional<QDateTime> QixChartTimeZoneSupport::resolveDateTime(qint64 timestampMs, const QixChartTimeZone& zone)
{
    // Both limits are themselves accepted; they lie 100,000,000 days either side of the 1970
    // epoch.
    if (timestampMs > kMaxTimestampMs || timestampMs < -kMaxTimestampMs)
        return std::nullopt;
    QDateTime dt;
    switch (zone.kind()) {
    case QixTimeZoneKind::local:
        dt = QDateTime::fromMSecsSinceEpoch(timestampMs, localZone());
        break;
    case QixTimeZoneKind::utc:
        dt = QDateTime::fromMSecsSinceEpoch(timestampMs, Qt::UTC);
        break;
    case QixTimeZoneKind::iana:
        dt = QDateTime::fromMSecsSinceEpoch(timestampMs, qtZone(zone));
        break;
    }
    if (!dt.isValid())
        return std::nullopt;
    return dt;
}

// Seconds east of UTC at that very instant, daylight saving included: 3600 for UTC+1.
std::optional<int> QixChartTimeZoneSupport::offsetForTimestamp(qint64 timestampMs, const QixChartTimeZone& zone)
{
    auto dt = resolveDateTime(timestampMs, zone);
    if (!dt)
        return std::nullopt;
    return dt->offsetFromUtc();
}

QString QixChartTimeZoneSupport::abbreviationForTimestamp(qint64 timestampMs, const QixChartTimeZone& zone,
    const QixChartLocalizations* texts)
{
    // Answered before resolving, so UTC gets its name even for a timestamp out of range.
    if (zone.kind() == QixTimeZoneKind::utc)
        return QStringLiteral("UTC");
    QString name;
    if (auto dt = resolveDateTime(timestampMs, zone))
        name = dt->timeZoneAbbreviation();
    if (!name.isEmpty())
        return name;
    // Only an iana zone has an id; a local zone without an abbreviation ends at the localized
    // label.
    if (!zone.zoneId().isEmpty())
        return zone.zoneId();
    return (texts ? *texts : QixChartLocalizations::english()).localTimeZoneLabel();
}

} // namespace qix
