#include "common/utils/app_time_format_utils.h"

#include <QStringList>

namespace morvi::AppTimeFormatUtils {

QString normalizeTimeFormatId(const QString& id)
{
    static const QStringList ids{QStringLiteral("yyyy_mm_dd"), QStringLiteral("mm_dd_yyyy"),
                                 QStringLiteral("dd_mm_yyyy"), QStringLiteral("english_date")};
    const QString trimmed = id.trimmed();
    return ids.contains(trimmed) ? trimmed : ids.front();
}

} // namespace morvi::AppTimeFormatUtils
