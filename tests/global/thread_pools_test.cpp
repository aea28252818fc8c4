#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include "global/thread_pools.h"

using namespace morvi;

namespace {

// The threads that ran one batch of tasks started together, as a frame's fills are.
QSet<QThread*> threadsOfOneBatch(int tasks)
{
    QMutex mutex;
    QSet<QThread*> threads;
    QSemaphore done;
    for (int i = 0; i < tasks; ++i) {
        QThreadPool::globalInstance()->start([&] {
            {
                QMutexLocker lock(&mutex);
                threads.insert(QThread::currentThread());
            }
            done.release();
        });
    }
    done.acquire(tasks);
    return threads;
}

} // namespace

// The start leaves many waiting threads; work handed round them afterwards must not keep them all.
TEST(ThreadPools, AfterSettlingTheWorkRunsOnTheSettledThreadsOnly)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int wide = std::max(6, QThread::idealThreadCount());
    pool->setMaxThreadCount(wide);
    // Every thread busy at once, so the pool really makes them.
    QSemaphore gate;
    QSemaphore started;
    QSemaphore finished;
    for (int i = 0; i < wide; ++i)
        pool->start([&] {
            started.release();
            gate.acquire();
            finished.release();
        });
    ASSERT_TRUE(started.tryAcquire(wide, 30000));
    gate.release(wide);
    // Ended, the threads stay in the pool waiting (waitForDone would end them).
    ASSERT_TRUE(finished.tryAcquire(wide, 30000));

    ThreadPools::settleAfterStart();
    QSet<QThread*> seen;
    QElapsedTimer waited;
    waited.start();
    // Small batches keep coming, as frames do; the old threads are ended once the pool is idle.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
        seen.clear();
        for (int i = 0; i < 3 * wide; ++i)
            seen += threadsOfOneBatch(2);
    } while (seen.size() > ThreadPools::kSettledThreads && waited.elapsed() < 30000);
    EXPECT_LE(seen.size(), ThreadPools::kSettledThreads);
}
