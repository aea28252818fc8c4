#pragma once

#include <QString>

namespace morvi {

// Interval texts as keys: trimmed, lower-cased except the month interval "1M".
class ChartIntervalKey final
{
public:
    ChartIntervalKey() = delete;
    static QString normalize(const QString& interval);
    static bool equals(const QString& a, const QString& b) { return normalize(a) == normalize(b); }
};

} // namespace morvi
