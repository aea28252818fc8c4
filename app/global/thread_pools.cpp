#include "global/thread_pools.h"

#include <algorithm>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace morvi::ThreadPools {

namespace {

// A lower thread limit ends no thread that is already waiting, and the pool hands new work to its
// waiting threads in turn: with every frame's fills going round them, none of the threads the
// start made ever waits long enough to expire. Once nothing runs they are ended together; the
// pool makes new ones, up to the settled count, when work comes.
void endWaitingThreads(int triesLeft)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    if (pool->activeThreadCount() == 0 && pool->waitForDone(0))
        return;
    if (triesLeft > 0)
        QTimer::singleShot(kRetireRetryMs, QCoreApplication::instance(), [triesLeft] { endWaitingThreads(triesLeft - 1); });
}

} // namespace

QThreadPool& background()
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("morvi-background"));
        p->setMaxThreadCount(kBackgroundThreads);
        p->setExpiryTimeout(kSettledExpiryMs);
        return p;
    }();
    return *pool;
}

QThreadPool& files()
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("morvi-files"));
        p->setMaxThreadCount(kFileThreads);
        p->setExpiryTimeout(kSettledExpiryMs);
        return p;
    }();
    return *pool;
}

void finishFiles()
{
    files().waitForDone();
}

void finishBackground()
{
    QThreadPool& pool = background();
    pool.clear();
    pool.waitForDone();
}

void settleAfterStart()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::min(kSettledThreads, std::max(1, QThread::idealThreadCount())));
    pool->setExpiryTimeout(kSettledExpiryMs);
    if (QCoreApplication::instance())
        QTimer::singleShot(kRetireDelayMs, QCoreApplication::instance(), [] { endWaitingThreads(kRetireTries); });
}

} // namespace morvi::ThreadPools
