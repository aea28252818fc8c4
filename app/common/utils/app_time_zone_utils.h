#pragma once

#include <QString>

namespace morvi {

namespace AppTimeZoneUtils {

// The trimmed id when it is "UTC" or a zone the time-zone database knows, else "Asia/Shanghai".
// A null text counts as empty.
QString normalizeTimeZoneId(const QString& id);

} // namespace AppTimeZoneUtils

} // namespace morvi
