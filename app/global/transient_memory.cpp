#include "global/transient_memory.h"

#include <atomic>

#include "global/clock.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace morvi::TransientMemory {

namespace {

// After the reader's coroutine has run on and the reply object is deleted; and once more later, for readers
// that go on through more turns of the event loop (a chart taking its candles, a window its book).
constexpr qint64 kReleaseDelayMs = 250;
constexpr qint64 kLateReleaseDelayMs = 2000;

// Counts large answers: a release runs only when no other came after the one that asked for it.
std::atomic<quint64> g_answers{0};

} // namespace

void releaseNow()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void releaseAfter(qsizetype answerBytes)
{
    if (answerBytes < kLargeBytes)
        return;
    const quint64 answer = ++g_answers;
    for (const qint64 delay : {kReleaseDelayMs, kLateReleaseDelayMs})
        Clock::singleShot(delay, nullptr, [answer] {
            if (answer == g_answers)
                releaseNow();
        });
}

} // namespace morvi::TransientMemory
