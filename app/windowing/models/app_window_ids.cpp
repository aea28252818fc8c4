/*
 * Makes increasing ids.
 */
#include "windowing/models/app_window_ids.h"

#include <algorithm>

#include "global/clock.h"

namespace morvi {

QString makeAppWindowId(const QString& prefix)
{
    static qint64 last = 0;
    // With last at 1000, a clock reading 1000 or 990 gives 1001.
    last = std::max(Clock::instance().epochUs(), last + 1);
    return prefix + u'_' + QString::number(last);
}

} // namespace morvi
