#pragma once

#include <functional>

#include "core/candle_edits.h"
#include "core/indicator_renderer.h"

namespace qix::indicators {

// Index of the first candle below `limit` that differs bitwise between the two lists, or `limit` when none does
// (both lists must hold at least `limit` candles). The answer for the last pair asked is kept, so the renderers of
// one chart handed the same list compare it once.
qsizetype firstChangedCandle(const KLineList& before, const KLineList& after, qsizetype limit);

// What a caching renderer remembers about the candles it computed from.
class CandleCacheKey
{
public:
    enum Change { none = -1 };
    // -1: up to date; 0: recompute everything; k > 0: only bars from k on changed (the forming candle was updated or
    // one candle was appended, everything before it as computed). A change of any older candle recomputes everything.
    qsizetype changedFrom(const KLineList& candles, quint64 signature) const
    {
        if (m_length < 0)
            return 0;
        const qsizetype n = candles.size();
        if (n == 0)
            return m_length == 0 ? qsizetype(none) : 0;
        if (n != m_length && n != m_length + 1)
            return 0;
        // A list that shares our buffer cannot have changed: shared lists are copied before a write.
        if (n == m_length && candles.constData() == m_seen.constData())
            return none;
        if (m_length >= 2) {
            // What the candle edits say, else a comparison of the older candles.
            qsizetype same = knownCandleChangeFrom(m_seen, candles);
            if (same < 0)
                same = firstChangedCandle(m_seen, candles, m_length - 1);
            if (same < m_length - 1)
                return 0;
        }
        if (n == m_length && signature == m_signature && candles.last() == m_seen.last())
            return none;
        return m_length >= 2 ? m_length - 1 : 0;
    }
    void store(const KLineList& candles, quint64 signature)
    {
        m_length = candles.size();
        m_signature = signature;
        m_seen = candles;
    }
    void invalidate()
    {
        m_length = -1;
        m_seen = {};
    }
    qsizetype length() const { return m_length; }

private:
    qsizetype m_length = -1;
    quint64 m_signature = 0;
    KLineList m_seen; // shares the buffer of the list computed from
};

// Signature that sees the first and the last candle, volume included.
inline quint64 candleSignature(const KLineList& candles, bool withVolume)
{
    return withVolume ? indicatorVolumeSignature(candles) : indicatorDataSignature(candles);
}

} // namespace qix::indicators
