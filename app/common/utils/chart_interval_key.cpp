/*
 * Reduces interval texts to comparable keys, keeping "1M" distinct from "1m".
 */
#include "common/utils/chart_interval_key.h"

namespace morvi {

QString ChartIntervalKey::normalize(const QString& interval)
{
    const QString t = interval.trimmed();
    if (t == QLatin1String("1M"))
        return t;
    return t.toLower();
}

} // namespace morvi
