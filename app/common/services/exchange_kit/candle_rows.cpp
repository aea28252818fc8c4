/*
 * Reads one exchange array row into a candle, refusing the whole row when a needed column cannot
 * be read, and puts finished candles in time order.
 */
#include "common/services/exchange_kit/candle_rows.h"

#include <algorithm>

#include "common/services/exchange_reply.h"

namespace morvi::exchange_kit {

std::optional<qix::KLineEntity> candleOfArrayRow(const boost::json::value& row, CandleTimeReader time,
                                                 CandleVolume volume)
{
    const auto* list = row.if_array();
    // Column 0 is the time, so five columns end at the close and the sixth is the volume.
    const std::size_t columns = volume == CandleVolume::Required ? 6 : 5;
    if (!list || list->size() < columns)
        return std::nullopt;
    const auto openTime = time(list->at(0));
    if (!openTime)
        return std::nullopt;
    double v[5] = {0, 0, 0, 0, 0};
    // Later columns are ignored: nine columns give min(8, 5) = 5 values, while five columns give 4
    // and leave the volume at 0.
    const std::size_t read = std::min<std::size_t>(list->size() - 1, 5);
    for (std::size_t i = 0; i < read; ++i) {
        const auto d = exchange::finiteNumber(&list->at(i + 1));
        if (!d)
            return std::nullopt;
        v[i] = *d;
    }
    return qix::KLineEntity{
        .open = v[0], .high = v[1], .low = v[2], .close = v[3], .volume = v[4], .timestamp = *openTime};
}

void sortByTime(QList<qix::KLineEntity>& candles)
{
    std::stable_sort(candles.begin(), candles.end(),
                     [](const qix::KLineEntity& a, const qix::KLineEntity& b) { return a.timestamp < b.timestamp; });
}

} // namespace morvi::exchange_kit
