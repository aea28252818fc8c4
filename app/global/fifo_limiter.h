#pragma once

#include <deque>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>

#include "global/async_completer.h"

namespace morvi {

// Runs at most `capacity` actions at once; the others wait, strictly first in, first out.
// A queued action starts on a later turn of the event loop. An action's error reaches only its caller.
class FifoLimiter
{
public:
    using Action = std::function<QCoro::Task<void>()>;

    explicit FifoLimiter(int capacity)
        : m_capacity(capacity)
    {
    }

    int capacity() const { return m_capacity; }
    int running() const { return m_running; }
    std::size_t queued() const { return m_queue.size(); }

    // Completes when the action has run (rethrowing its error).
    QCoro::Task<void> run(Action action);

private:
    struct Entry
    {
        Action action;
        std::shared_ptr<AsyncCompleter> completer;
    };
    void drain();
    static QCoro::Task<void> start(std::shared_ptr<FifoLimiter*> self, Entry entry);

    int m_capacity;
    int m_running = 0;
    std::deque<Entry> m_queue;
    std::shared_ptr<FifoLimiter*> m_self = std::make_shared<FifoLimiter*>(this);

public:
    ~FifoLimiter() { *m_self = nullptr; }
    FifoLimiter(const FifoLimiter&) = delete;
    FifoLimiter& operator=(const FifoLimiter&) = delete;
};

} // namespace morvi
