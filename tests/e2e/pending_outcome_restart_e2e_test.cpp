// Order writes whose outcome was still unknown when the app quit: at the next start the real app
// shows them as unknown and looks each up where that kind of order lives before trusting its lists.
// One the exchange took is found and settled; one it never took stays unknown, as nothing proves it
// was not placed (an HTX write carries no expiry); the kept file holds no credential.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/plain_account_setup.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_htx.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeHtx;

namespace {

const QString kKey = QStringLiteral("e2e-htx-pending-key-0001");
const QString kSecret = QStringLiteral("E2EHTXPENDINGSECRET0123456789ABCD");

// A stop-loss TP/SL write of 2 contracts at the trigger, as the order service keeps it.
QJsonObject keptStopLoss(const QString& clientId, double trigger, qint64 sinceMs)
{
    return QJsonObject{{"clientOrderId", clientId},
                       {"accountKey", "HTX:id:1"},
                       {"platform", "HTX"},
                       {"symbol", "BTCUSDT"},
                       {"marketType", 1},
                       {"side", 1},
                       {"type", 2},
                       {"quantity", 2},
                       {"quantityUnit", 0},
                       {"referencePrice", 43000},
                       {"triggerPrice", trigger},
                       {"reduceOnly", true},
                       {"extra", QJsonObject{{"htxOrderKind", "TPSL"},
                                             {"tpsl_order_type", "sl"},
                                             {"htxQuantityInContract", true},
                                             {"outcomeSinceMs", double(sinceMs)}}}};
}

} // namespace

class PendingOutcomeRestartE2E : public XvfbWindowManagerCase
{
};

TEST_P(PendingOutcomeRestartE2E, KeptUnknownWritesAreLookedUpAtTheNextStart)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeHtx htx;
    ASSERT_TRUE(htx.start());
    FakeHtx::Account account;
    account.secret = kSecret;
    htx.addAccount(kKey, account);
    htx.positions[kKey + QStringLiteral("|BTC-USDT|buy")] = 2;

    AppProcess first;
    ASSERT_TRUE(storeAccountAfterFirstStart(first, backend, htx.endpointsJson(), QStringLiteral("HTX"), kKey, kSecret));

    // The write that reached the exchange before the quit, and one that never did.
    const qint64 since = htx.serverTimeMs() - 10'000;
    const QString taken = QStringLiteral("9100000000000001");
    const QString lost = QStringLiteral("9100000000000002");
    htx.addTpSlOrder(kKey, QStringLiteral("BTC-USDT"), QStringLiteral("sl"), 41000, 2);
    const QString store = QFileInfo(first.databasePath()).dir().filePath(QStringLiteral("orders/pending_outcomes.json"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(store).path()));
    {
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonArray{keptStopLoss(taken, 41000, since), keptStopLoss(lost, 40000, since)}).toJson());
    }

    AppProcess app(first.folders());
    prepareExchangeApp(app, backend, htx.endpointsJson());
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    ASSERT_TRUE(mainWindowPastLogin(app, display()));
    for (const QString& id : {taken, lost})
        EXPECT_TRUE(app.output().contains(QStringLiteral("[OrderService][outcome-store] restored clientOrderId=") + id))
            << app.output().right(4000).toStdString();
    // Each is looked up among the TP/SL orders (open and ended) with the account's first refresh; the
    // kept file then no longer names the one found.
    const auto settled = [&] {
        QFile f(store);
        return f.open(QIODevice::ReadOnly) && !f.readAll().contains(taken.toUtf8())
            && app.output().contains(QStringLiteral("[OrderService][submit][outcome-settle] clientOrderId=") + lost);
    };
    ASSERT_TRUE(app.waitUntil(settled, 60000)) << app.output().right(6000).toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("[OrderService][submit][outcome-settle] clientOrderId=") + taken
                                      + QStringLiteral(" lookup=0")))
        << "found where TP/SL orders live\n" << app.output().right(6000).toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("[OrderService][submit][outcome-settle] clientOrderId=") + lost
                                      + QStringLiteral(" lookup=1")))
        << "both lists answered without it";
    {
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll().contains(lost.toUtf8())) << "still unknown: kept to be looked up again";
    }
    EXPECT_FALSE(htx.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_cross_tpsl_hisorders")).isEmpty());
    // Nothing was sent again.
    EXPECT_TRUE(htx.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_cross_tpsl_order")).isEmpty());
    int ledgerStops = 0;
    for (const FakeHtx::Order& o : htx.ledger())
        ledgerStops += o.tpslLeg == QLatin1String("sl") ? 1 : 0;
    EXPECT_EQ(ledgerStops, 1);
    QFile kept(store);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_FALSE(kept.readAll().contains(kSecret.toUtf8()));
    EXPECT_FALSE(app.output().contains(kSecret));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

// A store the app cannot read (an empty file, as a failing disk may leave one) is never dropped silently: it is
// kept aside beside itself and the trader is told.
TEST(PendingOutcomeStoreE2E, AnUnreadableStoreIsKeptAsideAndTold)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    AppProcess first;
    first.useBackend(backend);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
    ASSERT_TRUE(first.stop()) << first.output().toStdString();
    const QString store = QFileInfo(first.databasePath()).dir().filePath(QStringLiteral("orders/pending_outcomes.json"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(store).path()));
    {
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    }

    AppProcess app(first.folders());
    app.useBackend(backend);
    ASSERT_TRUE(app.start());
    const auto told = [&] {
        for (const QString& line : app.output().split(u'\n'))
            if (line.contains(QStringLiteral("[StorageNotice] file notice shown file="))
                && line.endsWith(QStringLiteral("orders/pending_outcomes.json")))
                return true;
        return false;
    };
    ASSERT_TRUE(app.waitUntil(told, 30000)) << app.output().right(4000).toStdString();
    const QStringList aside =
        QDir(QFileInfo(store).path()).entryList({QStringLiteral("pending_outcomes.json.unreadable-*")}, QDir::Files);
    EXPECT_EQ(aside.size(), 1) << aside.join(u',').toStdString();
    EXPECT_FALSE(QFile::exists(store));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Displays, PendingOutcomeRestartE2E,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
