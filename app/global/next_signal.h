#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <QObject>
#include <QPointer>

namespace morvi {

// Awaits the next emission of a signal, delivered as a queued call; empty when the object is gone before it.
// A signal emitted again before the first call is delivered queues a second call: that one finds the wait over and
// does nothing, where a waiter holding only a pointer to itself would be resumed after it was gone.
template <typename T, typename... Args>
class NextSignal
{
public:
    using Result = std::tuple<std::decay_t<Args>...>;

    NextSignal(T* obj, void (T::*signal)(Args...)) : m_obj(obj), m_signal(signal) {}
    NextSignal(const NextSignal&) = delete;
    NextSignal& operator=(const NextSignal&) = delete;
    // Moved only before the wait begins (into the awaiting coroutine); the wait's state goes along.
    NextSignal(NextSignal&& other) noexcept
        : m_obj(std::move(other.m_obj)), m_signal(other.m_signal), m_state(std::move(other.m_state))
    {
    }
    NextSignal& operator=(NextSignal&&) = delete;
    ~NextSignal()
    {
        if (m_state) {
            m_state->waiter = {};
            QObject::disconnect(m_state->connection);
        }
    }

    bool await_ready() const noexcept { return m_obj.isNull(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        m_state = std::make_shared<State>();
        m_state->waiter = waiter;
        m_state->connection = QObject::connect(
            m_obj.data(), m_signal, m_obj.data(),
            [state = m_state](const std::decay_t<Args>&... args) {
                if (!state->waiter)
                    return;
                QObject::disconnect(state->connection);
                state->result.emplace(args...);
                std::exchange(state->waiter, {}).resume();
            },
            Qt::QueuedConnection);
    }
    std::optional<Result> await_resume() { return m_state ? std::move(m_state->result) : std::nullopt; }

private:
    struct State
    {
        std::coroutine_handle<> waiter;
        QMetaObject::Connection connection;
        std::optional<Result> result;
    };

    QPointer<T> m_obj;
    void (T::*m_signal)(Args...);
    std::shared_ptr<State> m_state;
};

template <typename T, typename... Args>
NextSignal<T, Args...> nextSignal(T* obj, void (T::*signal)(Args...))
{
    return NextSignal<T, Args...>(obj, signal);
}

} // namespace morvi
