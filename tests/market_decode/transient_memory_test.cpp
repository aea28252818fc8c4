// Huge answers read and trimmed leave the process near the memory it had before them.
#include <gtest/gtest.h>

#include <fstream>

#include "common/services/market_data/depth_book_model.h"
#include "global/json.h"
#include "global/json_async.h"
#include "global/transient_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QCoro/QCoroTask>

using namespace morvi;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlainAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The inner test sits on its own line because a compiler without __has_feature could not parse the
// call, even behind a defined() check in the same condition.
constexpr bool kPlainAllocator = false;
#else
constexpr bool kPlainAllocator = true;
#endif
#else
constexpr bool kPlainAllocator = true;
#endif

// Resident memory of this process in bytes.
qint64 residentBytes()
{
    // The second field of statm is the resident page count. If the file cannot be read both
    // numbers stay 0 and so does the result.
    std::ifstream statm("/proc/self/statm");
    qint64 pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

QByteArray hugeDepthAnswer(int levelsPerSide)
{
    QByteArray body;
    // One level such as ,["60000.0","0.00123456"] takes 25 bytes, so both sides need about 50 per
    // level and 52 avoids regrowing. 420,000 levels make about 21,000,000 bytes, above the 19 MiB
    // the test asks for.
    body.reserve(levelsPerSide * 52);
    body += R"({"lastUpdateId":1027024,"bids":[)";
    for (int i = 0; i < levelsPerSide; ++i)
        body += (i ? "," : "") + QByteArray(R"([")") + QByteArray::number(60000.0 - i * 0.1, 'f', 1) + R"(","0.00123456"])";
    body += R"(],"asks":[)";
    for (int i = 0; i < levelsPerSide; ++i)
        body += (i ? "," : "") + QByteArray(R"([")") + QByteArray::number(60000.1 + i * 0.1, 'f', 1) + R"(","0.00123456"])";
    body += "]}";
    return body;
}

QByteArray hugeKlineAnswer(int candles)
{
    QByteArray body;
    body.reserve(qsizetype(candles) * 170);
    body += '[';
    for (int i = 0; i < candles; ++i) {
        const QByteArray t = QByteArray::number(1'700'000'000'000LL + qint64(i) * 60'000);
        body += (i ? "," : "") + QByteArray("[") + t
            + R"(,"60000.10","60010.20","59990.30","60005.40","12.345",)" + t
            + R"(,"740000.12",1234,"6.1","366000.5","0"])";
    }
    body += ']';
    return body;
}

} // namespace

TEST(TransientMemory, HugeDepthAndKlineAnswersLeaveMemoryNearItsBaseline)
{
    if (!kPlainAllocator)
        GTEST_SKIP() << "a sanitizer's allocator keeps freed memory on purpose";
    // Releasing first keeps memory freed by earlier tests out of the baseline; otherwise its later
    // return would hide memory held by this test.
    TransientMemory::releaseNow();
    const qint64 baseline = residentBytes();
    {
        // The inner block destroys the body, the book and its trimmed copy before the final
        // release, so what is measured afterwards is not live data.
        const QByteArray body = hugeDepthAnswer(420'000);  // about 20 MB
        ASSERT_GT(body.size(), 19 * 1024 * 1024);
        QString error;
        const auto book = depthBookFromBinanceResponse(body, QStringLiteral("BTCUSDT"), &error);
        ASSERT_TRUE(book) << error.toStdString();
        const DepthBookModel best = book->bestLevels(100);
        EXPECT_EQ(best.bids.size(), 100u);
        EXPECT_DOUBLE_EQ(best.bids.front().price, 60000.0);
    }
    {
        const QByteArray body = hugeKlineAnswer(100'000);
        const std::optional<Json> rows = parseJson(body);
        ASSERT_TRUE(rows && rows->is_array());
        EXPECT_EQ(rows->get_array().size(), 100'000u);
    }
    TransientMemory::releaseNow();
    // The difference is signed: a process that ends smaller than it began gives a negative figure
    // and passes.
    const qint64 held = residentBytes() - baseline;
    // The answers took hundreds of megabytes while they were read; afterwards only a little stays.
    EXPECT_LT(held, 40 * 1024 * 1024) << "held " << held / (1024 * 1024) << " MB";
    std::printf("[transient-memory] baseline=%lld MB held after=%lld MB\n", baseline / (1024 * 1024), held / (1024 * 1024));
}

// A large answer parsed on a worker: its document's memory goes back once the reader is done with it, also when
// the release that followed the answer's arrival ran while the worker was still parsing.
TEST(TransientMemory, AnAnswerParsedOnAWorkerGivesItsMemoryBackAfterItsReader)
{
    if (!kPlainAllocator)
        GTEST_SKIP() << "a sanitizer's allocator keeps freed memory on purpose";
    TransientMemory::releaseNow();
    const qint64 baseline = residentBytes();
    {
        // The body is passed as a temporary, so the test keeps no copy of its own. waitFor runs an
        // event loop until the task has its result, and the rows die at the end of this block.
        const std::optional<Json> rows = QCoro::waitFor(parseJsonAsync(hugeKlineAnswer(100'000)));
        ASSERT_TRUE(rows && rows->is_array());
        EXPECT_EQ(rows->get_array().size(), 100'000u);
    }
    const auto held = [&] { return residentBytes() - baseline; };
    QElapsedTimer waited;
    waited.start();
    // No releaseNow() is called here, so the memory has to go back through the code under test.
    // That may happen a little later, hence polling for up to five seconds and stopping as soon as
    // the limit is met.
    while (held() >= 40 * 1024 * 1024 && waited.elapsed() < 5000) {
        // Processing events lets queued work on this thread run. It returns early when nothing is
        // pending, so the sleep below keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    EXPECT_LT(held(), 40 * 1024 * 1024) << "held " << held() / (1024 * 1024) << " MB";
}
