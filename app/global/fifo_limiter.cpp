/*
 * Limits how many coroutine actions run at once by queueing them and starting the oldest whenever
 * a place is free. With capacity 2 and three actions, the third starts only after one of the first
 * two ends or fails.
 */
#include "global/fifo_limiter.h"

#include <QTimer>

namespace morvi {

QCoro::Task<void> FifoLimiter::run(Action action)
{
    auto completer = std::make_shared<AsyncCompleter>();
    m_queue.push_back({std::move(action), completer});
    drain();
    co_await completer->wait();
}

void FifoLimiter::drain()
{
    while (m_running < m_capacity && !m_queue.empty()) {
        Entry entry = std::move(m_queue.front());
        m_queue.pop_front();
        // The place is taken here, not when the action starts, so further drain calls before that
        // turn cannot exceed the capacity.
        ++m_running;
        std::shared_ptr<FifoLimiter*> self = m_self;
        QTimer::singleShot(0, [self, entry = std::move(entry)]() mutable { start(self, std::move(entry)); });
    }
}

QCoro::Task<void> FifoLimiter::start(std::shared_ptr<FifoLimiter*> self, Entry entry)
{
    // The limiter is gone (its owner was torn down): the queued work is dropped.
    if (!*self) {
        entry.completer->complete();
        co_return;
    }
    std::exception_ptr error;
    try {
        co_await entry.action();
    } catch (...) {
        error = std::current_exception();
    }
    // Read again because the limiter may have been destroyed during the await.
    if (FifoLimiter* limiter = *self) {
        --limiter->m_running;
        limiter->drain();
    }
    if (error)
        entry.completer->fail(error);
    else
        entry.completer->complete();
}

} // namespace morvi
