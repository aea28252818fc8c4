/*
 * Keeps one signal per type for each combination of market mode, symbol and timeframe, and turns
 * signals into a fixed row of display states. record merges a snapshot into the stored entries,
 * drops those that are too old and returns the rest sorted. select stores nothing: it combines a
 * recorded list with a snapshot and picks one status per known type. Both rank signals with
 * compareSignal.
 */
#include "common/market_intelligence/signals/market_insight_signal_history_store.h"

#include <algorithm>

#include "common/market_intelligence/engines/market_insight_signal_aggregator.h"
#include "common/market_intelligence/live/market_insight_live_coordinator.h"

namespace morvi {

// Trimming and upper-casing make " btcusdt" and "BTCUSDT" share one history.
QString MarketInsightSignalHistoryStore::queryKey(const MarketInsightSnapshot& s)
{
    return nameOf(s.marketMode) + u'|' + s.symbol.trimmed().toUpper() + u'|'
           + MarketInsightLiveCoordinator::timeframeKey(s.timeframe);
}

// True when a ranks before b: newer first, then the higher score. The id settles full ties, so the
// sorted order is the same on every run.
bool MarketInsightSignalStatusSelector::compareSignal(const MarketInsightSignal& a, const MarketInsightSignal& b)
{
    if (a.triggeredAt != b.triggeredAt)
        return a.triggeredAt > b.triggeredAt;
    if (a.score != b.score)
        return a.score > b.score;
    return a.id < b.id;
}

std::vector<MarketInsightSignal> MarketInsightSignalHistoryStore::record(const MarketInsightSnapshot& snapshot, qint64 now)
{
    const QString key = queryKey(snapshot);
    // Creates an empty entry for a new key, even if the snapshot has no signals; the empty check
    // further down removes it again.
    auto& entries = m_entries[key];
    for (const MarketInsightSignal& s : snapshot.signals_) {
        // A signal dated after now is ignored, or it would block real ones as the newest of its
        // type.
        if (s.triggeredAt > now)
            continue;
        auto it = entries.find(s.type);
        if (it == entries.end()) {
            entries.emplace(s.type, s);
            continue;
        }
        const MarketInsightSignal& old = it->second;
        // Newer wins, then the higher score, then the larger id, so the order of signals within a
        // snapshot doesn't decide which one stays.
        if (s.triggeredAt > old.triggeredAt || (s.triggeredAt == old.triggeredAt && s.score > old.score)
            || (s.triggeredAt == old.triggeredAt && s.score == old.score && s.id > old.id))
            it->second = s;
    }
    // Age is counted in bars of the snapshot's timeframe, so longer timeframes remember for
    // longer. A signal exactly at the cutoff is kept.
    const qint64 cutoff = now - kRetentionBars * MarketInsightSignalAggregator::timeframeMillis(snapshot.timeframe);
    for (auto it = entries.begin(); it != entries.end();)
        it = it->second.triggeredAt < cutoff ? entries.erase(it) : std::next(it);
    if (entries.empty()) {
        // This destroys the map that entries refers to, so nothing may touch entries afterwards.
        m_entries.erase(key);
        return {};
    }
    std::vector<MarketInsightSignal> out;
    out.reserve(entries.size());
    for (const auto& [type, s] : entries)
        out.push_back(s);
    std::sort(out.begin(), out.end(), MarketInsightSignalStatusSelector::compareSignal);
    return out;
}

// Gives one status per table row, in table order, whether or not a signal exists. The row's module
// matters only when no signal of its type was found.
std::vector<MarketInsightSignalStatus> MarketInsightSignalStatusSelector::select(
    qint64 now, const std::vector<MarketInsightSignal>& recorded, const MarketInsightSnapshot& snapshot)
{
    struct Row
    {
        MarketInsightModule module;
        const char* type;
    };
    static constexpr Row rows[] = {{MarketInsightModule::derivatives, "openInterestExpansion"},
                                   {MarketInsightModule::orderFlow, "cvdDivergence"},
                                   {MarketInsightModule::marketRegime, "marketRegime"},
                                   {MarketInsightModule::liquidity, "liquiditySweep"},
                                   {MarketInsightModule::liquidity, "structureReclaim"}};
    std::vector<MarketInsightSignalStatus> out;
    for (const Row& row : rows) {
        const QString type = QString::fromLatin1(row.type);
        std::vector<MarketInsightSignal> candidates;
        auto consider = [&](const MarketInsightSignal& s) {
            if (s.type != type || s.triggeredAt > now)
                return;
            for (MarketInsightSignal& c : candidates)
                if (c.id == s.id) {
                    // The later copy of an id replaces the earlier one. Recorded signals are
                    // offered first, so the snapshot's version wins.
                    c = s;
                    return;
                }
            candidates.push_back(s);
        };
        for (const auto& s : recorded)
            consider(s);
        for (const auto& s : snapshot.signals_)
            consider(s);
        MarketInsightSignalStatus status;
        status.type = type;
        if (!candidates.empty()) {
            // The smallest under compareSignal is the newest. It alone decides the state: an older
            // signal that is still running isn't shown once a newer one has expired.
            const MarketInsightSignal best = *std::min_element(candidates.begin(), candidates.end(), compareSignal);
            // The expiry moment itself counts as expired: with expiresAt 1000, now 999 is active
            // and 1000 is not.
            const bool active = now < best.expiresAt;
            status.state = active ? MarketInsightSignalDisplayState::active : MarketInsightSignalDisplayState::expired;
            status.signal = best;
            status.message = active ? QString() : QStringLiteral("最近一次信号已失效");
        } else {
            // Without a signal, a missing or unready module means the check couldn't be made,
            // while a ready one means it ran and found nothing. The module's own message is
            // preferred to the general text.
            const MarketInsightModuleResult* result = snapshot.module(row.module);
            if (!result || !result->isReady()) {
                status.state = MarketInsightSignalDisplayState::unavailable;
                status.message = result && !result->message.isEmpty() ? result->message
                                                                      : QStringLiteral("当前数据不足，暂时无法计算");
            } else {
                status.state = MarketInsightSignalDisplayState::notTriggered;
                status.message = QStringLiteral("当前分析周期未触发");
            }
        }
        out.push_back(std::move(status));
    }
    return out;
}

} // namespace morvi
