#pragma once

#include <functional>

#include "core/indicator_renderer.h"

namespace qix::indicators {

// What a caching renderer remembers about the candles it computed from.
class CandleCacheKey
{
public:
    enum Change { none = -1 };
    // -1: up to date; 0: recompute everything; k > 0: only bars from k on changed (the forming candle was updated or
    // one candle was appended, everything before it as computed).
    qsizetype changedFrom(const KLineList& candles, quint64 signature) const
    {
        if (m_length < 0)
            return 0;
        if (candles.size() == m_length && signature == m_signature)
            return none;
        if (m_length >= 2 && (candles.size() == m_length || candles.size() == m_length + 1)
            && candles.first() == m_first && candles[m_length - 2] == m_beforeLast)
            return m_length - 1;
        return 0;
    }
    void store(const KLineList& candles, quint64 signature)
    {
        m_length = candles.size();
        m_signature = signature;
        m_first = candles.isEmpty() ? KLineEntity{} : candles.first();
        m_beforeLast = candles.size() >= 2 ? candles[candles.size() - 2] : KLineEntity{};
    }
    void invalidate() { m_length = -1; }
    qsizetype length() const { return m_length; }

private:
    qsizetype m_length = -1;
    quint64 m_signature = 0;
    KLineEntity m_first;
    KLineEntity m_beforeLast;
};

// Signature that sees the first and the last candle, volume included.
inline quint64 candleSignature(const KLineList& candles, bool withVolume)
{
    return withVolume ? indicatorVolumeSignature(candles) : indicatorDataSignature(candles);
}

} // namespace qix::indicators
