#pragma once

#include <optional>
#include <stdexcept>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

namespace qix {

class QixChartLocalizations;

enum class QixTimeZoneKind { local, utc, iana };

// A rejected argument: what() is the message; the argument's name and the refused value are kept.
class QixArgumentError : public std::invalid_argument
{
public:
    QixArgumentError(QString name, QString invalidValue, const char* message)
        : std::invalid_argument(message)
        , m_name(std::move(name))
        , m_value(std::move(invalidValue))
    {
    }
    const QString& name() const { return m_name; }
    const QString& invalidValue() const { return m_value; }

private:
    QString m_name;
    QString m_value;
};

// The zone in which chart times are shown. The default is the local zone.
class QixChartTimeZone
{
public:
    QixChartTimeZone() = default;
    static QixChartTimeZone local() { return {}; }
    static QixChartTimeZone utc() { return QixChartTimeZone(QixTimeZoneKind::utc, {}); }
    // Throws QixArgumentError("timeZoneId", the id, "Unsupported IANA time zone.") for an id the database lacks;
    // the id is used as given, without trimming.
    static QixChartTimeZone iana(const QString& zoneId);
    static std::optional<QixChartTimeZone> tryIana(const QString& zoneId);

    QixTimeZoneKind kind() const { return m_kind; }
    const QString& zoneId() const { return m_id; }
    QString abbreviationForTimestamp(qint64 timestampMs, const QixChartLocalizations* texts = nullptr) const;

    bool operator==(const QixChartTimeZone&) const = default;

private:
    QixChartTimeZone(QixTimeZoneKind kind, QString id)
        : m_kind(kind)
        , m_id(std::move(id))
    {
    }
    QixTimeZoneKind m_kind = QixTimeZoneKind::local;
    QString m_id;
};

// Time-zone database access over Qt's IANA zones.
class QixChartTimeZoneSupport
{
public:
    static constexpr qint64 kMaxTimestampMs = 8'640'000'000'000'000LL;

    static void ensureInitialized();
    static bool isSupportedTimeZone(const QString& zoneId);
    static const QStringList& supportedTimeZoneIds();
    // The calendar date-time of an instant in the zone; none outside +-8.64e15 ms.
    static std::optional<QDateTime> resolveDateTime(qint64 timestampMs, const QixChartTimeZone& zone);
    static std::optional<int> offsetForTimestamp(qint64 timestampMs, const QixChartTimeZone& zone);
    static QString abbreviationForTimestamp(qint64 timestampMs, const QixChartTimeZone& zone,
        const QixChartLocalizations* texts = nullptr);
    // The QTimeZone behind a chart zone.
    static QTimeZone qtZone(const QixChartTimeZone& zone);
    // The machine's zone, read once per process.
    static const QTimeZone& localZone();
};

} // namespace qix
