#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "blueprint_core/graph_builder.h"
#include "blueprint_core/services/file_codec.h"
#include "e2e/app_process.h"
#include "e2e/binance_account_setup.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

const QString kKey = QStringLiteral("e2eLiveKey000000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eLiveSecret0000000000000000000000000000000000000000000000000001");

// Each pass: a market entry of 100 USDT and a cancel-all of the symbol, both on a one-second timer.
BlueprintDocument livePackage()
{
    test::GraphBuilder g;
    g.node("t1", "event.on_timer", R"({"intervalSec":1})")
        .node("t2", "event.on_timer", R"({"intervalSec":1})")
        .node("long", "strategy.entry", R"({"direction":"long","qtyMode":"fixed","qty":100,"entryId":"L"})")
        .node("cancel", "strategy.cancel_all")
        .node("risk", "risk.kill_switch", R"({"enabled":false})");
    g.event("e1", "t1", "out", "long", "eventIn")
        .event("e2", "t2", "out", "cancel", "eventIn")
        .data("r1", "risk", "intent", "long", "riskInputs")
        .data("r2", "risk", "intent", "cancel", "riskInputs");
    g.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    return g.doc();
}

struct Row
{
    QString clientOrderId, orderType, status;
};

QList<Row> liveOrderRows(const AppProcess& app)
{
    QList<Row> rows;
    const QString connection = QStringLiteral("e2e-live-orders");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(app.databasePath());
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT client_order_id, order_type, status FROM blueprint_live_orders "
                                  "WHERE mount_id = 'mount_e2e_live'"));
            while (q.next())
                rows.append({q.value(0).toString(), q.value(1).toString(), q.value(2).toString()});
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return rows;
}

} // namespace

// The real app with a stored Binance account runs three live passes of a package under a test mount:
// its orders reach the fake's ledger with "mrb_" client ids, their records end accepted, and the
// strategy's cancel-all leaves the order the user had placed before.
TEST(BlueprintLiveE2E, LivePassesPlaceMountOrdersAndCancelAllLeavesTheManualOrder)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    AppProcess first;
    ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));
    FakeBinance::LedgerOrder manual;
    manual.futures = true;
    manual.apiKey = kKey;
    manual.symbol = QStringLiteral("BTCUSDT");
    manual.side = QStringLiteral("BUY");
    manual.type = QStringLiteral("LIMIT");
    manual.clientOrderId = QStringLiteral("manual_e2e_1");
    manual.price = 1000;
    manual.qty = 0.01;
    binance.seedOrder(manual);

    AppProcess app(first.folders());
    prepareBinanceAccountApp(app, backend, binance);
    const QString package = QDir(app.programDir()).filePath(QStringLiteral("live_strategy.json"));
    {
        QFile f(package);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(BlueprintFileCodecService().encodePackage(livePackage(), true, 1700000000000));
    }
    app.setEnv(QStringLiteral("MORVI_E2E_BLUEPRINT_LIVE"), package + QStringLiteral("|BTCUSDT|3"));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[e2e][blueprint-live][done]"), 60000)) << app.output().toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));

    // The mount's orders at the exchange, each sent once.
    QStringList placed;
    for (const auto& o : binance.ledger())
        if (o.clientOrderId.startsWith(QLatin1String("mrb_")))
            placed << o.clientOrderId;
    ASSERT_EQ(placed.size(), 3) << app.output().toStdString();
    for (const QString& cid : placed) {
        EXPECT_TRUE(cid.startsWith(QLatin1String("mrb_te2elive_"))) << cid.toStdString();
        EXPECT_EQ(binance.submissionsOf(cid), 1) << cid.toStdString();
    }
    // Their records end accepted, or filled once the runtime merged the exchange's fill event into them.
    const QList<Row> rows = liveOrderRows(app);
    for (const QString& cid : placed) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.clientOrderId == cid; });
        ASSERT_NE(it, rows.end()) << cid.toStdString();
        EXPECT_TRUE(it->status == u"LIVE_ACCEPTED" || it->status == u"FILLED") << it->status.toStdString();
        EXPECT_EQ(it->orderType, QStringLiteral("market"));
    }
    // The cancel-all of every pass found nothing of the mount's; the manual order is still live.
    static const QRegularExpression cancelLine(QStringLiteral("\\[e2e\\]\\[blueprint-live\\]\\[intent\\] pass=\\d type=cancel_all status=(\\S+)"));
    int cancels = 0;
    for (auto it = cancelLine.globalMatch(app.output()); it.hasNext();) {
        ++cancels;
        EXPECT_EQ(it.next().captured(1), QStringLiteral("LIVE_SKIPPED"));
    }
    EXPECT_EQ(cancels, 3) << app.output().toStdString();
    const auto* kept = binance.orderByClientId(QStringLiteral("manual_e2e_1"));
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->live());
    EXPECT_EQ(binance.cancelsOf(QStringLiteral("manual_e2e_1")), 0);
}
