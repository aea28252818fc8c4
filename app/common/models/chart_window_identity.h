#pragma once

#include <optional>

#include <QString>

namespace morvi {

// Chart ids and the descriptor key by which a board finds an already open chart.
class ChartWindowIdentity final
{
public:
    ChartWindowIdentity() = delete;

    // "chart_" + epoch microseconds + "_" + a process-wide sequence number.
    static QString createId();
    // symbol|prefix|suffix|market type|mode (trimmed, upper-cased)|interval key|extra (trimmed).
    static QString descriptorKey(const QString& symbol, const QString& prefix, const QString& suffix,
                                 const QString& marketType, const std::optional<QString>& mode,
                                 const QString& interval, const std::optional<QString>& extra = std::nullopt);
};

} // namespace morvi
