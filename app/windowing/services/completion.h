#pragma once

#include <coroutine>
#include <memory>
#include <vector>

namespace morvi {

// A one-shot completion without a value that coroutines can await; completing it
// resumes every waiter in the order they started waiting. Copies share the state.
class Completion
{
public:
    struct State
    {
        bool done = false;
        std::vector<std::coroutine_handle<>> waiters;
    };

    Completion()
        : m_state(std::make_shared<State>())
    {
    }

    bool isCompleted() const { return m_state->done; }
    void complete()
    {
        if (m_state->done)
            return;
        m_state->done = true;
        auto waiters = std::move(m_state->waiters);
        m_state->waiters.clear();
        for (auto h : waiters)
            h.resume();
    }

    struct Awaiter
    {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> h) const;
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() const { return Awaiter{m_state}; }

private:
    std::shared_ptr<State> m_state;
};

inline bool Completion::Awaiter::await_ready() const noexcept
{
    return state->done;
}

inline void Completion::Awaiter::await_suspend(std::coroutine_handle<> h) const
{
    state->waiters.push_back(h);
}

} // namespace morvi
