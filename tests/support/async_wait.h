#pragma once

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <QCoro/QCoroTask>

namespace morvi::test {

namespace detail {
template <class T>
struct AwaitState
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
};
struct Unit
{
};

template <class T>
QCoro::Task<void> drive(QCoro::Task<T> task, AwaitState<T>* state)
{
    try {
        state->result.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

inline QCoro::Task<void> driveVoid(QCoro::Task<void> task, AwaitState<Unit>* state)
{
    try {
        co_await std::move(task);
        state->result.emplace();
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}

// One round of the event loop: what is pending is handled (for up to 5 ms), then, while waitMs lasts, it sleeps
// until the next event comes. (processEvents with a time returns at once when nothing is pending, so a loop of
// it alone keeps a core busy while it waits and starves the programs a test drives.)
inline void waitForEvents(int waitMs)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (waitMs <= 0)
        return;
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(waitMs);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

template <class S>
void spin(const S& state, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!state.done && t.elapsed() < timeoutMs)
        waitForEvents(10);
    if (!state.done)
        throw std::runtime_error("task did not finish in time");
    if (state.error)
        std::rethrow_exception(state.error);
}
} // namespace detail

// Runs a task to completion on the event loop, rethrowing what it throws; bounded in time.
template <class T>
T await(QCoro::Task<T>&& task, int timeoutMs = 20000)
{
    detail::AwaitState<T> state;
    auto driver = detail::drive<T>(std::move(task), &state);
    detail::spin(state, timeoutMs);
    return std::move(*state.result);
}

inline void await(QCoro::Task<void>&& task, int timeoutMs = 20000)
{
    detail::AwaitState<detail::Unit> state;
    auto driver = detail::driveVoid(std::move(task), &state);
    detail::spin(state, timeoutMs);
}

} // namespace morvi::test

namespace morvi::test {

// Runs the event loop until pred() holds; false when timeoutMs passes first. The default bound is generous: a
// wait ends as soon as its condition holds, and a busy CI machine can take seconds over a step.
template <class Pred>
bool spinUntil(Pred pred, int timeoutMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() >= timeoutMs)
            return false;
        detail::waitForEvents(10);
    }
    return true;
}

// Runs the event loop for ms of wall time, at least one round.
inline void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    do {
        detail::waitForEvents(int(std::min<qint64>(5, ms - t.elapsed())));
    } while (t.elapsed() < ms);
}

// Starts a task at once without waiting and keeps its outcome, for tests that step a clock while it runs.
template <class T>
struct Started
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    QCoro::Task<void> driver;
};

template <class T>
std::shared_ptr<Started<T>> start(QCoro::Task<T> task)
{
    auto s = std::make_shared<Started<T>>();
    s->driver = [](QCoro::Task<T> t, std::shared_ptr<Started<T>> st) -> QCoro::Task<void> {
        try {
            st->value.emplace(co_await std::move(t));
        } catch (...) {
            st->error = std::current_exception();
        }
        st->done = true;
    }(std::move(task), s);
    return s;
}

struct StartedVoid
{
    std::exception_ptr error;
    bool done = false;
    QCoro::Task<void> driver;
};

inline std::shared_ptr<StartedVoid> startVoid(QCoro::Task<void> task)
{
    auto s = std::make_shared<StartedVoid>();
    s->driver = [](QCoro::Task<void> t, std::shared_ptr<StartedVoid> st) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            st->error = std::current_exception();
        }
        st->done = true;
    }(std::move(task), s);
    return s;
}

} // namespace morvi::test
