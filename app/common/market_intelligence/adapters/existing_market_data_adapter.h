#pragma once

#include <optional>
#include <vector>

#include <QList>
#include <QString>

#include "common/market_intelligence/models/market_insight_input.h"
#include "common/services/market_data/market_payloads.h"

namespace morvi {

// Turns the program's market payloads into an analysis request; owns the market-insight symbol key.
class ExistingMarketDataAdapter final
{
public:
    ExistingMarketDataAdapter() = delete;

    // Trimmed, upper-cased, every "-SWAP" removed, then every "-", "/" and "_" removed.
    static QString normalizeSymbol(const QString& symbol);

    // Candles sorted by time, the symbol's trades sorted by time, the book's levels as received, the default
    // configuration and no requestedAt. Candles, trades and levels with prices or quantities that are not
    // finite and positive (quantities: not negative) are left out.
    static MarketInsightRequest buildRequest(const QList<qix::KLineEntity>& candles, const std::optional<DepthPayload>& depth,
                                             const std::vector<MarketInsightDerivativePoint>& derivatives,
                                             MarketInsightMarketMode marketMode, const QString& symbol,
                                             const QString& timeframe, const std::vector<AggTradePayload>& trades);
};

} // namespace morvi
