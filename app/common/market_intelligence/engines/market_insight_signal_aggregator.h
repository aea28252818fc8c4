#pragma once

#include <vector>

#include "common/market_intelligence/models/market_insight_input.h"
#include "common/market_intelligence/models/market_insight_result.h"

namespace morvi {

// Turns the module results of one analysis into trading signals, best score first.
class MarketInsightSignalAggregator
{
public:
    std::vector<MarketInsightSignal> aggregate(qint64 generatedAt, const MarketInsightModuleResults& results,
                                               const MarketInsightRequest& request) const;

    // Bar length: digits and one of m, M, h, d, w (any case but M, which is 30 days); 900000 otherwise.
    static qint64 timeframeMillis(const QString& timeframe);
};

} // namespace morvi
