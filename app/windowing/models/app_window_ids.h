#pragma once

#include <QString>

namespace morvi {

// Window and command ids: the prefix, "_" and the microseconds since the epoch.
// Ids made within the same microsecond still differ: the number never repeats.
QString makeAppWindowId(const QString& prefix);

} // namespace morvi
