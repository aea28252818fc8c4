#pragma once

#include <map>
#include <optional>
#include <vector>

#include <QString>

#include "common/market_intelligence/models/market_insight_result.h"

namespace morvi {

// The latest triggered signal of each type per target, kept until it is 96 bars old.
class MarketInsightSignalHistoryStore
{
public:
    static constexpr int kRetentionBars = 96;

    // The signals kept for the snapshot's target, newest first.
    std::vector<MarketInsightSignal> record(const MarketInsightSnapshot& snapshot, qint64 now);
    bool hasTarget(const MarketInsightSnapshot& snapshot) const { return m_entries.count(queryKey(snapshot)) > 0; }
    static QString queryKey(const MarketInsightSnapshot& snapshot);

private:
    std::map<QString, std::map<QString, MarketInsightSignal>> m_entries;
};

enum class MarketInsightSignalDisplayState
{
    active,
    expired,
    notTriggered,
    unavailable,
};

// One row of the signal centre.
struct MarketInsightSignalStatus
{
    QString type;
    MarketInsightSignalDisplayState state = MarketInsightSignalDisplayState::unavailable;
    std::optional<MarketInsightSignal> signal;
    QString message;
};

class MarketInsightSignalStatusSelector
{
public:
    // Rows: openInterestExpansion, cvdDivergence, marketRegime, liquiditySweep, structureReclaim.
    static std::vector<MarketInsightSignalStatus> select(qint64 now, const std::vector<MarketInsightSignal>& recorded,
                                                         const MarketInsightSnapshot& snapshot);
    // Newest trigger first, then higher score, then id ascending.
    static bool compareSignal(const MarketInsightSignal& a, const MarketInsightSignal& b);
};

} // namespace morvi
