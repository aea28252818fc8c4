#pragma once

#include <optional>

#include <QList>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "core/kline_entity.h"

namespace morvi::exchange_kit {

// An exchange's reading of a row's open time in epoch ms; none refuses the row.
using CandleTimeReader = std::optional<qint64> (*)(const boost::json::value& time);

// A time that `Read` gives above 0; none otherwise.
template <qint64 (*Read)(const boost::json::value*)>
std::optional<qint64> positiveTime(const boost::json::value& time)
{
    const qint64 t = Read(&time);
    return t > 0 ? std::optional<qint64>(t) : std::nullopt;
}

// Optional: a row that ends at the close price traded nothing.
enum class CandleVolume
{
    Required,
    Optional,
};

// An array row [open time, open, high, low, close, volume, ...]. None when the row is no such array,
// the time is refused, or a price (or a volume that is there) is not a finite number: a price that
// cannot be read is never drawn as 0.
std::optional<qix::KLineEntity> candleOfArrayRow(const boost::json::value& row, CandleTimeReader time,
                                                 CandleVolume volume = CandleVolume::Required);

// Oldest first; candles of the same time keep their order.
void sortByTime(QList<qix::KLineEntity>& candles);

// The candles `decode` reads from the rows, oldest first; a row it refuses drops only itself.
template <class Decode>
QList<qix::KLineEntity> candlesOf(const boost::json::array& rows, Decode&& decode)
{
    QList<qix::KLineEntity> out;
    for (const boost::json::value& row : rows)
        if (auto k = decode(row))
            out.append(*k);
    sortByTime(out);
    return out;
}

} // namespace morvi::exchange_kit
