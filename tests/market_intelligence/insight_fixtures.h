/*
 * Builds repeatable market data for the insight tests: flat, trending and waving candles, evenly
 * spaced trades, and a request to hold them. Candles and trades start at kStart by default, so
 * bars and trades can be lined up by adding multiples of kBarMs.
 */
#pragma once

#include <cmath>
#include <vector>

#include "common/market_intelligence/models/market_insight_input.h"

namespace morvi::test {

constexpr qint64 kBarMs = 900000;
// Rounds down to a whole bar. This value is exactly 1,888,889 bars, so the remainder is 0.
constexpr qint64 kStart = 1'700'000'100'000 - 1'700'000'100'000 % kBarMs;

inline std::vector<MarketInsightCandle> flatCandles(int n, double price = 100, double volume = 10)
{
    std::vector<MarketInsightCandle> out;
    for (int i = 0; i < n; ++i)
        out.push_back({price, price, price, price, volume, kStart + i * kBarMs});
    return out;
}

// A steady climb of `step` per bar with a one-unit range.
inline std::vector<MarketInsightCandle> trendCandles(int n, double step, double base = 100, double volume = 10)
{
    std::vector<MarketInsightCandle> out;
    for (int i = 0; i < n; ++i) {
        const double c = base + step * i;
        // The open trails the close by half a step, and max and min keep high and low right for
        // falling series. With base 100 and step 1 the first bar is 99.5, 100.5, 99, 100.
        out.push_back({c - step / 2, std::max(c, c - step / 2) + 0.5, std::min(c, c - step / 2) - 0.5, c, volume,
                       kStart + i * kBarMs});
    }
    return out;
}

// A gentle wave (no trend), for swing points.
inline std::vector<MarketInsightCandle> waveCandles(int n, double base = 100, double amplitude = 2)
{
    std::vector<MarketInsightCandle> out;
    for (int i = 0; i < n; ++i) {
        // One full wave takes about 19 bars (6π).
        const double c = base + amplitude * std::sin(i / 3.0);
        out.push_back({c, c + 0.4, c - 0.4, c, 10, kStart + i * kBarMs});
    }
    return out;
}

// Trades are one second apart and all share the same aggressor side.
inline std::vector<MarketInsightTrade> trades(int n, double price, double step, bool sellerAggressor, double qty = 1,
                                              qint64 start = kStart)
{
    std::vector<MarketInsightTrade> out;
    for (int i = 0; i < n; ++i)
        out.push_back({price + step * i, qty, start + i * 1000, sellerAggressor});
    return out;
}

// Trades, book levels and derivatives are left for the test to add.
inline MarketInsightRequest request(std::vector<MarketInsightCandle> candles,
                                    MarketInsightMarketMode mode = MarketInsightMarketMode::futures)
{
    MarketInsightRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.timeframe = QStringLiteral("15m");
    r.marketMode = mode;
    r.candles = std::move(candles);
    return r;
}

} // namespace morvi::test
