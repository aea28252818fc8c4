#pragma once

#include <functional>
#include <future>

namespace morvi::SpreadThread {

// Runs the work on a new thread that starts on another CPU than the calling thread's: some
// schedulers queue a new thread on its creator's CPU, where it waits until the creator blocks or
// is preempted. Once it runs, the thread may use every CPU the caller may. The future is ready
// when the work is done (with its exception, if it threw); the thread then only ends and is not
// joined.
std::future<void> run(std::function<void()> work);

} // namespace morvi::SpreadThread
