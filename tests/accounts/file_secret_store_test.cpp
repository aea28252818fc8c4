#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/services/account/secret_store.h"
#include "support/async_wait.h"

using namespace morvi;
using namespace morvi::test;

// A replaced secret is the new one, owner-only, with no temporary file left; a write that cannot
// even start keeps the stored secret as it was.
TEST(FileSecretStoreWrites, ReplaceIsWholeAndAFailedWriteKeepsTheOldSecret)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FileSecretStore store(dir.path());
    ASSERT_EQ(await(store.write(QStringLiteral("master_key"), QStringLiteral("first"))), QString());
    ASSERT_EQ(await(store.write(QStringLiteral("master_key"), QStringLiteral("second"))), QString());

    const SecretStore::ReadResult read = await(store.read(QStringLiteral("master_key")));
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.value, QStringLiteral("second"));
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(files.size(), 1) << files.join(u',').toStdString();
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(QFile::permissions(dir.filePath(files.first())) & others) << "only the owner may read or write it";

    // The temporary name taken by a folder: the write fails before touching the stored file.
    ASSERT_TRUE(QDir(dir.path()).mkpath(files.first() + QStringLiteral(".tmp/blocker")));
    EXPECT_FALSE(await(store.write(QStringLiteral("master_key"), QStringLiteral("third"))).isEmpty());
    EXPECT_EQ(await(store.read(QStringLiteral("master_key"))).value, QStringLiteral("second"));
}
