#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/services/account/secret_store.h"
#include "common/services/database/durable_file.h"
#include "support/async_wait.h"

using namespace morvi;
using namespace morvi::test;

// A replaced secret is the new one, owner-only, with no temporary file left; a write that fails keeps the
// stored secret as it was.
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

    // A disk that fails at any step: the write says so and the stored file is untouched, nothing left beside it.
    for (DurableWriteStep step : {DurableWriteStep::create, DurableWriteStep::write, DurableWriteStep::sync,
                                  DurableWriteStep::rename}) {
        setDurableWriteFaultForTests(step, files.first());
        const QString error = await(store.write(QStringLiteral("master_key"), QStringLiteral("third")));
        setDurableWriteFaultForTests(DurableWriteStep::none);
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(await(store.read(QStringLiteral("master_key"))).value, QStringLiteral("second"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), files);
    }
    // A fresh secret is owner-only too.
    ASSERT_EQ(await(store.write(QStringLiteral("login_token"), QStringLiteral("t"))), QString());
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(QFile::permissions(dir.filePath(name)) & others) << name.toStdString();
}
