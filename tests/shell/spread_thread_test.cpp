/*
 * Checks that SpreadThread::run executes its callable on another thread and reports the end
 * through the future, whether the work returns or throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "pages/main/spread_thread.h"

using namespace morvi;

// The work runs on a thread of its own, which may use every CPU the caller may once it runs.
TEST(SpreadThread, WorkRunsOnItsOwnThreadWithTheCallersCpus)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id worker;
#if defined(__linux__)
    cpu_set_t callerCpus;
    ASSERT_EQ(::sched_getaffinity(0, sizeof callerCpus, &callerCpus), 0);
    cpu_set_t workerCpus;
    // The worker ignores a failed read of its CPUs; the zeroed mask then shows up as a mismatch.
    CPU_ZERO(&workerCpus);
#endif
    std::future<void> done = SpreadThread::run([&] {
        worker = std::this_thread::get_id();
#if defined(__linux__)
        (void)::sched_getaffinity(0, sizeof workerCpus, &workerCpus);
#endif
    });
    // get() has to come before the comparisons, because the worker writes both captured variables
    // by reference.
    done.get();
    EXPECT_NE(worker, caller);
#if defined(__linux__)
    EXPECT_TRUE(CPU_EQUAL(&workerCpus, &callerCpus));
#endif
}

TEST(SpreadThread, WorkThatThrowsHandsItsExceptionToTheFuture)
{
    std::future<void> done = SpreadThread::run([] { throw std::runtime_error("no fonts"); });
    EXPECT_THROW(done.get(), std::runtime_error);
}
