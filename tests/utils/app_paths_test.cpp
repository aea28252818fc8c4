#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/utils/app_paths.h"

using namespace morvi;

namespace {

// Two instances started together probe the same folder with the same file name. One of them
// seeing its probe already deleted by the other must not take the folder for read-only: it
// would then keep its settings and its instance lock in another folder.
TEST(AppPathsWriteProbe, ConcurrentProbesOfOneFolderAllSucceed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString probe = QStringLiteral(".write_probe");
    std::atomic<int> failures{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < 400; ++i)
                if (!AppPaths::canWriteFolder(dir.path(), probe))
                    ++failures;
        });
    }
    go = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath(probe)));
}

// A probe file left by a process that ended in the middle of its probe does not stop the next one.
TEST(AppPathsWriteProbe, ProbeLeftFromAnEarlierRunIsWrittenAndRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString probe = QDir(dir.path()).filePath(QStringLiteral(".write_probe"));
    QFile left(probe);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("left from the last run");
    left.close();
    EXPECT_TRUE(AppPaths::canWriteFolder(dir.path(), QStringLiteral(".write_probe")));
    EXPECT_FALSE(QFile::exists(probe));
}

TEST(AppPathsWriteProbe, FolderBelowAPlainFileIsNotWritable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString blocker = QDir(dir.path()).filePath(QStringLiteral("blocker"));
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(AppPaths::canWriteFolder(blocker + QStringLiteral("/sub"), QStringLiteral(".write_probe")));
    EXPECT_FALSE(AppPaths::canWriteFolder(QString(), QStringLiteral(".write_probe")));
    EXPECT_TRUE(AppPaths::canWriteFolder(QDir(dir.path()).filePath(QStringLiteral("new/deep")),
                                         QStringLiteral(".write_probe")));
}

} // namespace
