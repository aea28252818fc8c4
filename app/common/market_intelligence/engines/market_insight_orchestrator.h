#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/market_intelligence/engines/market_insight_engine.h"
#include "common/market_intelligence/engines/market_insight_signal_aggregator.h"

namespace morvi {

// Raised when an analysis was cancelled between two engines.
class MarketInsightCancelled : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Runs the engines in order over one request and derives the signals.
class MarketInsightOrchestrator
{
public:
    // The six engines in order: regime, liquidity, order flow, volume profile, derivatives, overview.
    MarketInsightOrchestrator();
    explicit MarketInsightOrchestrator(std::vector<std::shared_ptr<const MarketInsightEngine>> engines);

    // `cancel`, when given and set, stops the analysis before the next engine.
    MarketInsightSnapshot analyze(const MarketInsightRequest& request, const std::atomic<bool>* cancel = nullptr) const;
    // Candles, trades and derivative points sorted by time; nothing removed.
    static MarketInsightRequest normalize(const MarketInsightRequest& request);

private:
    std::vector<std::shared_ptr<const MarketInsightEngine>> m_engines;
    MarketInsightSignalAggregator m_aggregator;
};

} // namespace morvi
