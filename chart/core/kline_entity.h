#pragma once

#include <QList>
#include <QtGlobal>

namespace qix {

// One candle. Built by name: KLineEntity{.open = 1, .high = 2, .low = 0.5, .close = 1.5, .volume = 10, .timestamp = t}.
// A candle is never changed in place; an update replaces the record in the list.
struct KLineEntity
{
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 0;
    qint64 timestamp = 0; // ms since the Unix epoch

    bool operator==(const KLineEntity&) const = default;
};

using KLineList = QList<KLineEntity>;

} // namespace qix
