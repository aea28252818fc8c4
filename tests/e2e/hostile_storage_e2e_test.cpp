// The real binary closed while the database works, and facing an exchange that accepts sockets only
// to close them at once.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include "e2e/app_process.h"
#include "e2e/fake_endpoints.h"
#include "support/fake_backend.h"
#include "support/fake_exchange.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeExchange;
using test::FakeVenue;

namespace {

// A Binance catalogue of `count` futures symbols in the backend's answer shape.
QByteArray largeCatalogue(int count)
{
    QByteArray rows;
    rows.reserve(count * 220);
    for (int i = 0; i < count; ++i) {
        if (i)
            rows += ',';
        rows += QStringLiteral(R"({"platform":"Binance","type":"Futures","mode":"USDT","symbol":"S%1USDT","prefix":"S%1",)"
                               R"("suffix":"USDT","base_asset":"S%1","quote_asset":"USDT","price_place":2,"min_trade":0.001,)"
                               R"("max_trade":1000.0,"min_lever":1,"max_lever":50})")
                    .arg(i)
                    .toUtf8();
    }
    return R"({"code":0,"msg":"success","data":{"futures":[)" + rows + R"(],"spot":[]}})";
}

struct StoredCatalogue
{
    QString integrity;
    int rows = -1;
};

StoredCatalogue readCatalogue(const QString& path)
{
    StoredCatalogue out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e_check"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next())
                out.integrity = q.value(0).toString();
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM symbols WHERE platform = 'Binance' AND type = 'Futures'"))
                && q.next())
                out.rows = q.value(0).toInt();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("e2e_check"));
    return out;
}

} // namespace

// SIGTERM in the middle of a 60,000-row catalogue sync: a normal exit (no crash in the database
// thread), a whole file, and the sync either fully written or not at all.
TEST(HostileStorageE2E, ClosingDuringALargeCatalogueSyncLeavesTheDatabaseWhole)
{
    constexpr int kRows = 60'000;
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    backend.enqueue(QStringLiteral("/api/exchangeInfo"), FakeBackend::Reply::json(largeCatalogue(kRows)));
    AppProcess app;
    app.useBackend(backend);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(
        QStringLiteral("[DatabaseService][symbols] sync platform=Binance type=Futures mode=USDT rows=%1").arg(kRows), 30000))
        << app.output().toStdString();
    EXPECT_TRUE(app.stop()) << "exit code " << app.exitCode() << "\n" << app.output().toStdString();

    const StoredCatalogue stored = readCatalogue(app.databasePath());
    EXPECT_EQ(stored.integrity, QStringLiteral("ok"));
    EXPECT_TRUE(stored.rows == 0 || stored.rows == kRows) << stored.rows;
}

// A market socket that the exchange closes 200 ms after every opening: every opening is a successful connection,
// which starts the back-off anew, so the socket is opened again after the first wait each time and the app runs on.
TEST(HostileStorageE2E, ASocketClosedRightAfterOpeningIsOpenedAgainAfterTheFirstWait)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeExchange binance(FakeVenue::Binance);
    FakeExchange::Faults storm;
    storm.closeAfterMs = 200;
    binance.setDefaultFaults(storm);
    ASSERT_TRUE(binance.start());
    AppProcess app;
    app.useBackend(backend);
    app.setEndpoints(endpointsOf(binance));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const QString tickerPath = QStringLiteral("/market/stream?streams=!ticker@arr");
    const bool connected = app.waitUntil([&] { return binance.acceptedPaths().count(tickerPath) >= 1; }, 15000);
    if (!connected && app.output().contains(QLatin1String("[TradePlatformRouter][not_available] platform=Binance")))
        GTEST_SKIP() << "no Binance exchange service is built into this app yet";
    ASSERT_TRUE(connected) << app.output().toStdString();
    // Each wait is the first one again: eight openings come within 40 s (a growing back-off would take minutes).
    ASSERT_TRUE(app.waitUntil([&] { return binance.acceptedPaths().count(tickerPath) >= 8; }, 40000))
        << binance.acceptedPaths().join(' ').toStdString();
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

// A database file that is no database (a failing disk's leftovers) does not stop the start: it is kept aside, the
// trader is told, and the app runs on a new database that keeps what is stored from then on.
TEST(HostileStorageE2E, ADatabaseFileThatIsNoDatabaseIsKeptAsideAndTheAppStarts)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    AppProcess first;
    first.useBackend(backend);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
    ASSERT_TRUE(first.stop()) << first.output().toStdString();
    const QString path = first.databasePath();
    const QByteArray garbage(8192, '\x5a');
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(garbage);
    }

    AppProcess app(first.folders());
    app.useBackend(backend);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().right(4000).toStdString();
    const auto told = [&] {
        for (const QString& line : app.output().split(u'\n'))
            if (line.contains(QStringLiteral("[StorageNotice] file notice shown file=")) && line.endsWith(QStringLiteral("database.db")))
                return true;
        return false;
    };
    ASSERT_TRUE(app.waitUntil(told, 30000)) << app.output().right(4000).toStdString();
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
    const QDir folder = QFileInfo(path).dir();
    const QStringList asides = folder.entryList({QStringLiteral("database.db.unreadable-*")}, QDir::Files);
    ASSERT_FALSE(asides.isEmpty());
    QFile kept(folder.filePath(asides.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbage);
    const StoredCatalogue fresh = readCatalogue(path);
    EXPECT_EQ(fresh.integrity, QStringLiteral("ok"));
}
