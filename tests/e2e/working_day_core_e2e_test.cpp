// What a trader's working day meets outside the screens: a program folder that takes no writes, and
// socket pongs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include "e2e/app_process.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;

namespace {

// Writes one row into a stopped app's database, as an earlier session would have left it.
bool storeMarker(const QString& databasePath, const QString& value)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e_marker"));
        db.setDatabaseName(databasePath);
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO order_config (name, value, updated_at) VALUES ('e2e_marker', ?, 1767000000)"));
            q.addBindValue(value);
            ok = q.exec();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("e2e_marker"));
    return ok;
}

QString readMarker(const QString& databasePath)
{
    QString value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e_marker_read"));
        db.setDatabaseName(databasePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT value FROM order_config WHERE name = 'e2e_marker'")) && q.next())
                value = q.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("e2e_marker_read"));
    return value;
}

} // namespace

// An install folder that the app can no longer write (the data of earlier sessions in it): the app
// starts on that data, copied to the user folder, never on an empty database, and says where it lives now.
TEST(WorkingDayCoreE2E, AReadOnlyProgramFolderKeepsTheDataAndTellsWhereItNowLives)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    AppProcess first;
    first.useBackend(backend);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
    ASSERT_TRUE(first.stop()) << first.output().toStdString();
    ASSERT_TRUE(QFileInfo::exists(first.databasePath()));
    ASSERT_TRUE(storeMarker(first.databasePath(), QStringLiteral("my favourites")));

    // The probes cannot be written (folders stand in their place): the program folder takes no
    // writes, also for root.
    const QString programData = QDir(first.programDir()).filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(QDir(programData).filePath(QStringLiteral(".morvi_direzi_db_write_probe/x"))));
    ASSERT_TRUE(QDir().mkpath(QDir(first.programDir()).filePath(QStringLiteral(".morvi_direzi_write_probe/x"))));

    AppProcess again(first.folders());
    again.useBackend(backend);
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForFirstFrame()) << again.output().toStdString();
    ASSERT_TRUE(again.waitForOutput(QStringLiteral("[StorageNotice] shown"))) << again.output().toStdString();
    EXPECT_TRUE(again.output().contains(QStringLiteral("copied=true"))) << again.output().toStdString();
    ASSERT_TRUE(again.stop()) << again.output().toStdString();

    const QString userDatabase = QDir(first.folders()->appDataDir()).filePath(QStringLiteral("morvi-crypto/data/database.db"));
    ASSERT_TRUE(QFileInfo::exists(userDatabase)) << again.output().toStdString();
    EXPECT_EQ(readMarker(userDatabase), QStringLiteral("my favourites"));
    EXPECT_EQ(readMarker(first.databasePath()), QStringLiteral("my favourites"));  // left as it was
    // The settings came along too.
    EXPECT_TRUE(QFileInfo::exists(QDir(first.folders()->appDataDir()).filePath(QStringLiteral("morvi-crypto/config.toml"))));
}
