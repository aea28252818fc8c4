#include "global/json_async.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "global/thread_pools.h"

namespace morvi {

QCoro::Task<std::optional<Json>> parseJsonAsync(QByteArray bytes)
{
    if (bytes.size() < kJsonOffThreadBytes)
        co_return parseJson(bytes);
    QFuture<std::optional<Json>> parsed =
        QtConcurrent::run(&ThreadPools::background(), [bytes = std::move(bytes)] { return parseJson(bytes); });
    co_return co_await parsed;
}

} // namespace morvi
