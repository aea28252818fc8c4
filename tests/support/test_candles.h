#pragma once

#include "core/kline_entity.h"

namespace morvi::test {

// One candle closing at close, one above and below it.
inline qix::KLineEntity bar(qint64 t, double close)
{
    return qix::KLineEntity{.open = close, .high = close + 1, .low = close - 1, .close = close, .volume = 1, .timestamp = t};
}

// count candles step apart from `from`, closing at close, close + 1, ...
inline qix::KLineList bars(qint64 from, int count, qint64 step = 60'000, double close = 100)
{
    qix::KLineList out;
    for (int i = 0; i < count; ++i)
        out << bar(from + i * step, close + i);
    return out;
}

} // namespace morvi::test
