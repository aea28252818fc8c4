#include "common/utils/app_time_zone_utils.h"

#include <QTimeZone>

namespace morvi::AppTimeZoneUtils {

QString normalizeTimeZoneId(const QString& id)
{
    const QString trimmed = id.trimmed();
    if (trimmed == u"UTC")
        return trimmed;
    if (!trimmed.isEmpty() && QTimeZone::isTimeZoneIdAvailable(trimmed.toUtf8()))
        return trimmed;
    return QStringLiteral("Asia/Shanghai");
}

} // namespace morvi::AppTimeZoneUtils
