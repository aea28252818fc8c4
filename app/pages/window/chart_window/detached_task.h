#pragma once

#include <QCoro/QCoroTask>

#include "global/error_handlers.h"

namespace morvi {

// Starts a task nobody waits for; an error it ends with is reported, never lost.
inline void runDetached(QCoro::Task<void> task)
{
    [](QCoro::Task<void> t) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
            reportUnhandledError(describeException(std::current_exception()), false);
        }
    }(std::move(task));
}

} // namespace morvi
