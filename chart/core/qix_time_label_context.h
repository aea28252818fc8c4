#pragma once

#include <optional>

#include <QDateTime>

#include "core/qix_chart_time_zone.h"

namespace qix {

enum class QixTimeAxisUnit { minute, hour, day, week, month, year };

// Argument of the time label formatters.
struct QixTimeLabelContext
{
    qint64 timestamp = 0;
    qint64 intervalMs = 0;
    QixTimeAxisUnit unit = QixTimeAxisUnit::minute;
    bool isMajor = false;
    QixChartTimeZone timeZone;

    // The calendar time of `timestamp` in `timeZone`; none for an out-of-range timestamp.
    std::optional<QDateTime> dateTime() const
    {
        return QixChartTimeZoneSupport::resolveDateTime(timestamp, timeZone);
    }
};

} // namespace qix
