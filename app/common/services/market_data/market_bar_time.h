#pragma once

#include <optional>

#include <QString>

namespace morvi {

// Open time (epoch ms) of the bar of `interval` ("1m" … "1w") that holds `timeMs`, on the boundaries the
// exchange (catalogue name, any letter case) uses for its own candles: weeks open on Monday, and at OKX,
// Bitget and HTX the bars of six hours and longer follow UTC+8. nullopt for an interval without a fixed
// length (the month) or an unknown one.
std::optional<qint64> alignedBarOpenTime(const QString& platform, const QString& interval, qint64 timeMs);

// Length of an interval in ms; 0 for the month and unknown texts.
qint64 intervalMilliseconds(const QString& interval);

// The bar boundaries of one interval at one exchange, worked out once for many open times.
struct BarGrid
{
    qint64 length = 0;  // 0: no fixed length
    qint64 offset = 0;  // ms ahead of UTC of the exchange's candle clock
    qint64 anchor = 0;  // a boundary every other one is a whole number of lengths from

    // As alignedBarOpenTime.
    std::optional<qint64> openTime(qint64 timeMs) const;
};

BarGrid barGrid(const QString& platform, const QString& interval);

} // namespace morvi
