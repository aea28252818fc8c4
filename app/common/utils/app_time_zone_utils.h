#pragma once

#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

namespace morvi {

// A zone of the time-zone support: the UTC kind or an IANA zone of the database.
struct QixChartTimeZone
{
    enum class Kind { utc, iana };
    Kind kind = Kind::utc;
    QString id = QStringLiteral("UTC");

    static QixChartTimeZone utc() { return {}; }
    bool operator==(const QixChartTimeZone&) const = default;
};

// What one instant looks like in one zone.
struct ZoneInstant
{
    QDateTime local;  // zone-local wall time (fields read as they stand)
    int offsetSeconds = 0;
    QString abbreviation;
};

// Time-zone database access (IANA, loaded by Qt once per process).
class TimeZoneSupport final
{
public:
    TimeZoneSupport() = delete;
    static bool isKnownId(const QString& id);
    // Sorted ids of the database.
    static const QStringList& sortedIds();
    // nullopt for an instant outside the representable range (|ms| > 8.64e15).
    static std::optional<ZoneInstant> instant(qint64 epochMs, const QixChartTimeZone& zone);
};

struct AppTimeZoneOption
{
    QString id;
    QString label;
    QixChartTimeZone timeZone;
};

class AppTimeZoneUtils final
{
public:
    AppTimeZoneUtils() = delete;

    static inline const QString fallbackTimeZoneId = QStringLiteral("Asia/Shanghai");

    static QString normalizeTimeZoneId(const std::optional<QString>& id);
    static QixChartTimeZone resolveTimeZone(const QString& id);
    // All selectable zones: UTC first, then by offset at first use and label. Built once.
    static const std::vector<AppTimeZoneOption>& supportedOptions();

    // Label helpers (public for the settings lists and tests).
    static QString formatTimeZoneLabel(const QixChartTimeZone& zone, const QString& id, qint64 nowMs);
    static QString humanizeTimeZoneId(const QString& id);
    // The label of one zone as the option list has it, without building the list ("UTC" and an unknown id as
    // they are).
    static QString timeZoneLabel(const QString& id, qint64 nowMs);
    static QString formatUtcOffset(int offsetSeconds);

private:
    static std::vector<AppTimeZoneOption> buildTimeZoneOptions();
    static QString capitalizeWord(const QString& word);
};

} // namespace morvi
