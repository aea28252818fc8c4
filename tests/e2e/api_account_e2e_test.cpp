/*
 * Judges the app from outside by what it leaves behind: rows in its database, raw bytes of the
 * database files, its output and the requests the exchange fake recorded. The three process
 * objects share one set of folders, so each start finds what the one before it stored. Both fakes
 * live through the whole test, which lets the request count after the restart be compared with the
 * count before it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/app_process.h"
#include "e2e/binance_account_setup.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

const QString kKey = QStringLiteral("e2eApiKey0000000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eSecret000000000000000000000000000000000000000000000000000001");


// Counts only POSTs that carry the test key, on the futures and the spot path together, so other
// methods on the same paths do not look like a new session. The count covers the fake's whole
// recording and never goes back to zero.
int userSessionStarts(const FakeBinance& binance)
{
    int n = 0;
    for (const QString& path : {QStringLiteral("/fapi/v1/listenKey"), QStringLiteral("/api/v3/userDataStream")})
        for (const auto& r : binance.requestsTo(path))
            if (r.method == "POST" && QString::fromUtf8(r.header("X-MBX-APIKEY")) == kKey)
                ++n;
    return n;
}

// SQLite may still hold recent pages in the write-ahead log, so a search of the main file alone
// could miss text. A file that does not open adds nothing.
QByteArray fileBytes(const QString& path)
{
    QByteArray all;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile f(path + suffix);
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

} // namespace

// An account stored in the clear by an older version is encrypted at the next start, its user
// session connects at the exchange, and after a restart the account is restored and connects again.
TEST(ApiAccountE2E, AStoredAccountIsEncryptedRestoredAndItsUserSessionConnects)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});

    AppProcess first;
    // An ASSERT inside a helper leaves only that helper; this wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));

    AppProcess app(first.folders());
    prepareBinanceAccountApp(app, backend, binance);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const QString encrypted = QStringLiteral(
        "SELECT count(*) FROM api_accounts WHERE api_key = '' AND api_secret = '' AND api_key_cipher <> '' "
        "AND api_secret_mac <> ''");
    ASSERT_TRUE(app.waitUntil([&] { return app.queryValue(encrypted).toInt() == 1; }, 20000))
        << app.output().toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return userSessionStarts(binance) > 0; }, 30000))
        << app.output().toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
    EXPECT_FALSE(app.output().contains(kKey));
    const QByteArray stored = fileBytes(app.databasePath());
    // Without this check an unreadable database would let the two searches below pass on empty
    // bytes.
    ASSERT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains(kSecret.toUtf8()));
    EXPECT_FALSE(stored.contains(kKey.toUtf8()));
    // The master key is in the private store, not beside the data.
    const QFile keyFile(QDir(app.folders()->runtimeDir()).filePath(QStringLiteral("secure/cuw_dsyx_xgpzru_ijc_z8.secret")));
    EXPECT_TRUE(keyFile.exists());
    EXPECT_EQ(keyFile.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // Taken while no app runs, so only the restarted app can raise it: with 2 counted here, the
    // wait needs a third.
    const int before = userSessionStarts(binance);
    AppProcess restarted(first.folders());
    prepareBinanceAccountApp(restarted, backend, binance);
    ASSERT_TRUE(restarted.start());
    ASSERT_TRUE(restarted.waitForFirstFrame()) << restarted.output().toStdString();
    ASSERT_TRUE(restarted.waitUntil([&] { return userSessionStarts(binance) > before; }, 30000))
        << restarted.output().toStdString();
    EXPECT_EQ(restarted.queryValue(QStringLiteral("SELECT name FROM api_accounts WHERE is_default = 1")).toString(),
              "main");
    EXPECT_TRUE(restarted.stop()) << restarted.output().toStdString();
    EXPECT_FALSE(restarted.output().contains(kSecret));
}
