#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <vector>

#include <QCoro/QCoroTask>

namespace morvi {

// A one-shot event coroutines can await: complete() (or fail()) resumes every waiter, in the
// order they began waiting; later waits finish at once. Shared by reference.
class AsyncCompleter : public std::enable_shared_from_this<AsyncCompleter>
{
public:
    bool isCompleted() const { return m_done; }
    void complete() { finish(nullptr); }
    void fail(std::exception_ptr error) { finish(std::move(error)); }

    // Rethrows the failure given to fail().
    QCoro::Task<void> wait()
    {
        auto self = shared_from_this();
        co_await Awaiter{self.get()};
        if (self->m_error)
            std::rethrow_exception(self->m_error);
    }

private:
    struct Awaiter
    {
        AsyncCompleter* c;
        bool await_ready() const noexcept { return c->m_done; }
        void await_suspend(std::coroutine_handle<> h) { c->m_waiters.push_back(h); }
        void await_resume() const noexcept {}
    };

    void finish(std::exception_ptr error)
    {
        if (m_done)
            return;
        m_done = true;
        m_error = std::move(error);
        auto keep = shared_from_this();
        std::vector<std::coroutine_handle<>> waiters;
        waiters.swap(m_waiters);
        for (auto h : waiters)
            h.resume();
    }

    bool m_done = false;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace morvi
