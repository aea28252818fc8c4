#include "global/json_async.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include "global/thread_pools.h"
#include "global/transient_memory.h"

namespace morvi {

QCoro::Task<std::optional<Json>> parseJsonAsync(QByteArray bytes)
{
    if (bytes.size() < kJsonOffThreadBytes)
        co_return parseJson(bytes);
    const qsizetype size = bytes.size();
    QFuture<std::optional<Json>> parsed =
        QtConcurrent::run(&ThreadPools::background(), [bytes = std::move(bytes)] { return parseJson(bytes); });
    std::optional<Json> json = co_await parsed;
    // The release after the answer came may have run while the worker still parsed: one more once its reader,
    // which goes on from here, is done with the document.
    TransientMemory::releaseAfter(size);
    co_return json;
}

} // namespace morvi
