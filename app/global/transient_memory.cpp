#include "global/transient_memory.h"

#include <atomic>

#include "global/clock.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace morvi::TransientMemory {

namespace {

// After the reader's coroutine has run on and the reply object is deleted.
constexpr qint64 kReleaseDelayMs = 250;

std::atomic<bool> g_pending{false};

} // namespace

void releaseNow()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void releaseAfter(qsizetype answerBytes)
{
    if (answerBytes < kLargeBytes || g_pending.exchange(true))
        return;
    Clock::singleShot(kReleaseDelayMs, nullptr, [] {
        g_pending = false;
        releaseNow();
    });
}

} // namespace morvi::TransientMemory
