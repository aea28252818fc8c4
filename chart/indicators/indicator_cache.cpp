#include "indicators/indicator_cache.h"

#include <cstring>
#include <type_traits>

namespace qix::indicators {

static_assert(std::is_trivially_copyable_v<KLineEntity> && sizeof(KLineEntity) == 6 * 8,
    "candles are compared as bytes: no padding");

namespace {

// The last comparison. It holds both lists, so their buffers stay alive and unchanged (a shared list is copied
// before a write) and a buffer address seen again is the same candles.
struct LastComparison
{
    KLineList before, after;
    qsizetype limit = -1;
    qsizetype result = 0;
};

qsizetype compare(const KLineEntity* a, const KLineEntity* b, qsizetype limit)
{
    // Whole blocks first; the first differing candle is looked for only inside the block that differs.
    constexpr qsizetype block = 256;
    qsizetype i = 0;
    for (; i < limit; i += block) {
        const qsizetype len = std::min(block, limit - i);
        if (std::memcmp(a + i, b + i, size_t(len) * sizeof(KLineEntity)) != 0)
            break;
    }
    for (; i < limit; ++i) {
        if (std::memcmp(a + i, b + i, sizeof(KLineEntity)) != 0)
            return i;
    }
    return limit;
}

} // namespace

qsizetype firstChangedCandle(const KLineList& before, const KLineList& after, qsizetype limit)
{
    limit = std::min({limit, before.size(), after.size()});
    if (limit <= 0)
        return 0;
    if (before.constData() == after.constData())
        return limit;
    thread_local LastComparison last;
    if (last.limit == limit && last.before.constData() == before.constData()
        && last.after.constData() == after.constData() && last.before.size() >= limit && last.after.size() >= limit)
        return last.result;
    last.result = compare(before.constData(), after.constData(), limit);
    last.before = before;
    last.after = after;
    last.limit = limit;
    return last.result;
}

} // namespace qix::indicators
