#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QThread>
#include <QThreadPool>

#include "global/json_async.h"
#include "global/thread_pools.h"
#include "support/async_wait.h"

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

// A large answer is parsed while the painter's pool is busy: parsing never queues behind its fills
// (nor holds them back).
TEST(ThreadPools, ALargeAnswerIsParsedWhileTheGlobalPoolIsBusy)
{
    ThreadPools::settleAfterStart();
    QThreadPool* pool = QThreadPool::globalInstance();
    QSemaphore gate;
    QSemaphore running;
    for (int i = 0; i < pool->maxThreadCount(); ++i)
        pool->start([&] {
            running.release();
            gate.acquire();
        });
    ASSERT_TRUE(running.tryAcquire(pool->maxThreadCount(), 30000));
    QByteArray big = "[";
    while (big.size() < kJsonOffThreadBytes * 2)
        big += "12345.678,";
    big += "0]";
    std::optional<std::optional<Json>> parsed;
    [](QByteArray bytes, std::optional<std::optional<Json>>* out) -> QCoro::Task<void> {
        QCoro::Task<std::optional<Json>> parsing = parseJsonAsync(std::move(bytes));
        out->emplace(co_await std::move(parsing));
    }(big, &parsed);
    const bool done = morvi::test::spinUntil([&] { return parsed.has_value(); }, 30000);
    gate.release(pool->maxThreadCount());
    ASSERT_TRUE(done);
    ASSERT_TRUE(parsed->has_value());
    EXPECT_TRUE((**parsed).is_array());
    pool->waitForDone();
}
