/*
 * Offers the selectable date orders and the functions that render an instant with them. A caller
 * holds an option id, the resolvers turn it into a pattern, and the format functions apply that
 * pattern in the zone named by a zone id. Missing or unknown option ids are accepted and replaced
 * by the default.
 */
#pragma once

#include <optional>
#include <vector>

#include <QString>

namespace morvi {

struct AppTimeFormatOption
{
    // Key matched exactly, including case, by normalizeTimeFormatId.
    QString id;
    QString label;
    // Full date that resolvePattern puts in front of the time part.
    QString datePattern;
    // Date without the year, used for axis ticks.
    QString axisPattern;
};

// Date orders and the timestamp pattern formatter. Never throws: an instant
// outside the representable range gives "".
class AppTimeFormatUtils final
{
public:
    AppTimeFormatUtils() = delete;

    // Must stay equal to the id of an entry in options().
    static inline const QString defaultId = QStringLiteral("yyyy_mm_dd");
    static inline const QString crosshairBasePattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");

    static const std::vector<AppTimeFormatOption>& options();
    static QString normalizeTimeFormatId(const std::optional<QString>& id);
    static QString resolvePattern(const QString& basePattern, const std::optional<QString>& timeFormatId);
    static QString resolveCrosshairPattern(const std::optional<QString>& timeFormatId);
    static QString resolveAxisPattern(const std::optional<QString>& timeFormatId);
    static QString formatTimestamp(qint64 timestampMs, const QString& basePattern,
                                   const std::optional<QString>& timeFormatId, const QString& timeZoneId);
    // Uses the pattern as given, without applying a date order.
    static QString formatTimestampExact(qint64 timestampMs, const QString& pattern, const QString& timeZoneId);
    static bool containsTimeToken(const QString& pattern);
    static QString formatChartCrosshairTimestamp(qint64 barIntervalMs, const QString& pattern,
                                                 const QString& timeZoneId, qint64 timestampMs);
    static QString formatChartAxisTimestamp(bool intradayUnit, bool majorTick, const QString& pattern,
                                            const QString& timeZoneId, qint64 timestampMs);

    static QString formatTimeZoneOffset(int offsetSeconds);
    static QString monthShortName(int month);
};

} // namespace morvi
