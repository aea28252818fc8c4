/*
 * Starts work on a detached thread and returns its future. On Linux it first steers the thread
 * away from the caller's CPU, and falls back to a plain std::thread if that thread cannot be
 * created.
 */
#include "pages/main/spread_thread.h"

#include <memory>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace morvi::SpreadThread {

std::future<void> run(std::function<void()> work)
{
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(work));
    std::future<void> done = task->get_future();
#if defined(__linux__)
    struct Start
    {
        std::shared_ptr<std::packaged_task<void()>> task;
        cpu_set_t allowed;
        bool widen = false;
    };
    auto start = std::make_unique<Start>();
    start->task = task;
    cpu_set_t others;
    CPU_ZERO(&others);
    const int here = ::sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE && ::sched_getaffinity(0, sizeof start->allowed, &start->allowed) == 0) {
        others = start->allowed;
        CPU_CLR(here, &others);
        // With one allowed CPU nothing remains after removing it, so the affinity is left alone.
        start->widen = CPU_COUNT(&others) > 0;
    }
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) == 0) {
        // The affinity is set before the thread first runs: it is moved off this CPU at once.
        if (start->widen && ::pthread_attr_setaffinity_np(&attr, sizeof others, &others) != 0)
            start->widen = false;
        ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        const int failed = ::pthread_create(
            &thread, &attr,
            [](void* raw) -> void* {
                // The new thread frees the Start object; the creator gives it up only after
                // pthread_create() succeeds.
                const std::unique_ptr<Start> s(static_cast<Start*>(raw));
                // Restored before the work runs, so threads it creates inherit the full set.
                if (s->widen)
                    ::sched_setaffinity(0, sizeof s->allowed, &s->allowed);
                (*s->task)();
                return nullptr;
            },
            start.get());
        ::pthread_attr_destroy(&attr);
        if (failed == 0) {
            (void)start.release();
            return done;
        }
    }
#endif
    // No earlier attempt has run the task when control gets here.
    std::thread([task] { (*task)(); }).detach();
    return done;
}

} // namespace morvi::SpreadThread
