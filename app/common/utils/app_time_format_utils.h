#pragma once

#include <QString>

namespace morvi {

namespace AppTimeFormatUtils {

// The trimmed id when it is one of "yyyy_mm_dd", "mm_dd_yyyy", "dd_mm_yyyy", "english_date",
// else "yyyy_mm_dd". A null text counts as empty.
QString normalizeTimeFormatId(const QString& id);

} // namespace AppTimeFormatUtils

} // namespace morvi
