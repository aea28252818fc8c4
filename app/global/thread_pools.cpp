#include "global/thread_pools.h"

#include <algorithm>

#include <QThread>
#include <QThreadPool>

namespace morvi::ThreadPools {

void settleAfterStart()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::min(kSettledThreads, std::max(1, QThread::idealThreadCount())));
    pool->setExpiryTimeout(kSettledExpiryMs);
}

} // namespace morvi::ThreadPools
