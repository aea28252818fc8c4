/*
 * Runs the application twice on one data folder against a fake exchange and checks the stored
 * favourites. The first run must report none for Futures and is then stopped. Two rows, one per
 * market mode, are written straight into its SQLite database, and a second process started on the
 * same folders has to report only the Futures one. Progress is read from the application's log
 * output, and the table is queried again once the second run has ended.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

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

bool insertFavorite(const AppProcess& app, const QString& symbol, const QString& mode)
{
    const QString name = QStringLiteral("market-list-e2e");
    bool ok = false;
    {
        // The inner scope destroys the query and the connection handle before removeDatabase runs;
        // Qt warns that a connection is still in use if either outlives it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(app.databasePath());
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO favorites(symbol, mode) VALUES(?, ?)"));
            q.addBindValue(symbol);
            q.addBindValue(mode);
            // Only inserts, so the favorites table must already exist; a failed open or a missing
            // table leaves ok false.
            ok = q.exec();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// The rows the home market list showed when it was first filled, or -1.
int shownRows(const AppProcess& app)
{
    static const QRegularExpression line(QStringLiteral("\\[MarketPriceWidget\\]\\[rows\\] mode=Futures shown=(\\d+)"));
    int rows = -1;
    auto it = line.globalMatch(app.output());
    // Each match overwrites the last, so the latest line wins: shown=0 followed by shown=12 gives
    // 12. Without a match -1 stays, which a wait for more than 0 rejects just like an empty list.
    while (it.hasNext())
        rows = it.next().captured(1).toInt();
    return rows;
}

} // namespace

// The home market list fills with the exchange's symbols at start and shows the favourites stored
// for the current market mode, across a restart, without touching those of the other mode.
TEST(MarketListE2E, MarketListFillsAndFavouritesSurviveARestart)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeExchange binance(FakeVenue::Binance);
    ASSERT_TRUE(binance.start());

    AppProcess app;
    app.useBackend(backend);
    app.setEndpoints(endpointsOf(binance));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[MarketPriceWidget][loaded] mode=Futures"), 30000))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[MarketPriceWidget][favorites] mode=Futures count=0")))
        << app.output().toStdString();
    ASSERT_TRUE(app.stop()) << app.output().toStdString();

    // Written between the two runs, so the second process can learn of these rows only from the
    // database.
    ASSERT_TRUE(insertFavorite(app, QStringLiteral("BTCUSDT"), QStringLiteral("Futures")));
    ASSERT_TRUE(insertFavorite(app, QStringLiteral("ETHUSDT"), QStringLiteral("Spot")));

    AppProcess restarted(app.folders());
    restarted.useBackend(backend);
    restarted.setEndpoints(endpointsOf(binance));
    ASSERT_TRUE(restarted.start());
    ASSERT_TRUE(restarted.waitForFirstFrame()) << restarted.output().toStdString();
    // Two rows are stored, but ETHUSDT belongs to Spot, hence count=1.
    EXPECT_TRUE(restarted.waitForOutput(QStringLiteral("[MarketPriceWidget][favorites] mode=Futures count=1 symbols=BTCUSDT")))
        << restarted.output().toStdString();
    ASSERT_TRUE(restarted.waitForOutput(QStringLiteral("[MarketPriceWidget][loaded] mode=Futures"), 30000))
        << restarted.output().toStdString();
    // The list fills with the exchange's futures symbols of the first category.
    EXPECT_TRUE(restarted.waitUntil([&] { return shownRows(restarted) > 0; }, 30000)) << restarted.output().toStdString();
    EXPECT_FALSE(restarted.output().contains(QStringLiteral("Unhandled error"))) << restarted.output().toStdString();
    ASSERT_TRUE(restarted.stop()) << restarted.output().toStdString();

    // Sorting by symbol puts BTCUSDT at index 0 and ETHUSDT at 1, whatever the insertion order.
    const QList<QVariantMap> rows =
        restarted.queryDatabase(QStringLiteral("SELECT symbol, mode FROM favorites ORDER BY symbol"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value("symbol").toString(), "BTCUSDT");
    EXPECT_EQ(rows[0].value("mode").toString(), "Futures");
    EXPECT_EQ(rows[1].value("mode").toString(), "Spot");
}
