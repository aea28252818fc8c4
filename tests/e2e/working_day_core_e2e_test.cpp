// What a trader's working day meets outside the screens: a program folder that takes no writes,
// socket pongs, and the update check.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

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
            q.prepare(QStringLiteral("INSERT OR REPLACE INTO order_config (name, value, updated_at) VALUES ('e2e_marker', ?, 1767000000)"));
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

// An install folder that the app can no longer write (the data of earlier sessions in it): the app works in the
// user folder's data folder, leaving the program folder's data as it was; once the program folder takes writes
// again, the app works there again.
TEST(WorkingDayCoreE2E, AReadOnlyProgramFolderSendsTheDataFolderToTheUserFolder)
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
    ASSERT_TRUE(again.stop()) << again.output().toStdString();

    const QString userDatabase = QDir(first.folders()->appDataDir()).filePath(QStringLiteral("morvi-crypto/data/database.db"));
    ASSERT_TRUE(QFileInfo::exists(userDatabase)) << again.output().toStdString();
    EXPECT_EQ(readMarker(userDatabase), QString()) << "nothing is copied";
    EXPECT_EQ(readMarker(first.databasePath()), QStringLiteral("my favourites"));  // left as it was

    // The program folder takes writes again: its data folder is used again.
    ASSERT_TRUE(QDir(QDir(programData).filePath(QStringLiteral(".morvi_direzi_db_write_probe"))).removeRecursively());
    ASSERT_TRUE(QDir(QDir(first.programDir()).filePath(QStringLiteral(".morvi_direzi_write_probe"))).removeRecursively());
    ASSERT_TRUE(storeMarker(userDatabase, QStringLiteral("changed in the user folder")));
    AppProcess third(first.folders());
    third.useBackend(backend);
    ASSERT_TRUE(third.start());
    ASSERT_TRUE(third.waitForFirstFrame()) << third.output().toStdString();
    ASSERT_TRUE(third.stop()) << third.output().toStdString();
    EXPECT_EQ(readMarker(first.databasePath()), QStringLiteral("my favourites"));
    EXPECT_EQ(readMarker(userDatabase), QStringLiteral("changed in the user folder"));
}

// A plain "pong" text frame on a market socket is the answer to a ping, not a malformed frame: after
// three of them, the first frame that really is no JSON is the first one counted.
TEST(WorkingDayCoreE2E, APlainPongFrameIsNoMalformedFrame)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    test::FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.startTicking(200);
    AppProcess app;
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return !binance.subscribedStreams().isEmpty() && binance.ticks() > 2; }, 30000))
        << app.output().right(4000).toStdString();
    // Sent again while nothing was read: the app may still replace its first market sockets, and frames written
    // to one it is closing are never decoded. A second malformed frame, once read, logs as count 2.
    bool dropped = false;
    for (int round = 0; round < 6 && !dropped; ++round) {
        for (int i = 0; i < 3; ++i)
            binance.market.sendRaw("pong", true);
        binance.market.sendRaw("{not json", true);
        dropped = app.waitForOutput(QStringLiteral("[MarketDecode] frame dropped reason=malformed"), 5000);
    }
    ASSERT_TRUE(dropped) << app.output().right(4000).toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("[MarketDecode] frame dropped reason=malformed size=9 count=1")))
        << "a pong was counted\n" << app.output().right(4000).toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("reason=malformed size=4")));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

namespace {

class WindowsUpdate : public XvfbCase
{
};

} // namespace

// The update check asks for the Windows builds; a newer Windows build shows in the footer, and without a feed
// the footer's update action says the update flow cannot be opened.
TEST_F(WindowsUpdate, TheCheckAsksForWindowsAndTheFooterWarnsWithoutAFeed)
{
    startDisplay(XvfbDisplay::WindowManager::None);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    backend.route(QStringLiteral("/api/updater"), [](const test::FakeHttpServer::Request&) {
        return test::FakeHttpServer::Reply::json(
            R"({"code":0,"msg":"success","data":{"items":[)"
            R"({"version":"9.2.0","shortVersion":920,"platform":"windows","mandatory":false,"url":"https://updates.example/MorviDirezi-9.2.0-setup.exe"},)"
            R"({"version":"9.3.0","shortVersion":930,"platform":"linux","mandatory":false,"url":"https://updates.example/MorviDirezi-9.3.0.AppImage"}]}})");
    });
    AppProcess app;
    app.useBackend(backend);
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    ASSERT_TRUE(app.waitUntil([&] { return !backend.requestsTo(QStringLiteral("/api/updater")).isEmpty(); }, 90000))
        << app.output().right(4000).toStdString();
    for (const auto& r : backend.requestsTo(QStringLiteral("/api/updater")))
        EXPECT_EQ(r.query.queryItemValue(QStringLiteral("platform")), QStringLiteral("windows"));
    // The footer's version slot at its right end turns into the update action.
    const QRect g = window->geometry();
    const QRect versionSlot(g.width() - 15 - 60, g.height() - 36, 60, 36);
    ASSERT_TRUE(app.waitUntil([&] { return app.output().contains(QStringLiteral("[Updater][check]")); }, 30000));
    QImage shown;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            shown = window->grab();
            int accent = 0;
            for (int y = versionSlot.top(); y < versionSlot.bottom(); ++y)
                for (int x = versionSlot.left(); x < versionSlot.right(); ++x)
                    accent += qRed(shown.pixel(x, y)) > 200 && qGreen(shown.pixel(x, y)) < 130 ? 1 : 0;
            return accent > 10;
        },
        30000))
        << XvfbDisplay::save(shown, QStringLiteral("no-update-action")).toStdString() << app.output().right(4000).toStdString();
    XvfbDisplay::save(shown, QStringLiteral("1-update-in-footer"));
    ASSERT_TRUE(display().click(window->toScreen({versionSlot.left() + 18, versionSlot.center().y()})));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[Updater][footer][tap] availableVersion=9.2.0"), 10000))
        << app.output().right(4000).toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("canOpenUpdateFlow=false"))) << app.output().right(4000).toStdString();
    const QImage dialog = window->grabSettled();
    XvfbDisplay::save(dialog, QStringLiteral("2-update-warning"));
    EXPECT_GT(image::differenceBox(shown, dialog).width(), 200) << "the warning is shown";
    EXPECT_FALSE(app.output().contains(QStringLiteral("[Updater][footer][dialog-result]"))) << "no native update flow offered";
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}
