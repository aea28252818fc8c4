#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "blueprint_core/graph_builder.h"
#include "blueprint_core/services/file_codec.h"
#include "global/json.h"
#include "e2e/app_process.h"
#include "e2e/mount_run_probe.h"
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

const QString kMountId = QStringLiteral("mount_e2e_live");

QString blueprintFolder(const AppProcess& app)
{
    return QDir(app.programDir()).filePath(QStringLiteral("data/blueprint"));
}

// The package in the user's blueprint folder and a live futures mount of it stored as running: the app
// restores the mount at start and runs its passes on the mount's own timer.
bool seedLiveMount(const AppProcess& app)
{
    const QString accountKey = storedBinanceAccountKey(app);
    if (accountKey.isEmpty())
        return false;
    const BlueprintDocument doc = livePackage();
    QDir().mkpath(QDir(blueprintFolder(app)).filePath(QStringLiteral("local")));
    QFile package(QDir(blueprintFolder(app)).filePath(QStringLiteral("local/live_strategy.qsvb")));
    if (!package.open(QIODevice::WriteOnly) || package.write(BlueprintFileCodecService().encodePackage(doc, false, 1700000000000)) <= 0)
        return false;
    JsonObject mount{{"id", kMountId.toStdString()},
                     {"accountKey", accountKey.toStdString()},
                     {"accountPlatform", "Binance"},
                     {"blueprintId", doc.id().toStdString()},
                     {"blueprintName", doc.name().toStdString()},
                     {"symbol", "BTCUSDT"},
                     {"marketType", "futures"},
                     {"runtimeMode", "live"},
                     {"status", "running"},
                     {"riskConfig", JsonObject{{"leverage", 5}, {"liveConfirmed", true}}},
                     {"createdAtMs", 1700000000000},
                     {"updatedAtMs", 1700000000000}};
    const JsonObject store{{"schema", "qixview-blueprint-trade-mounts-v1"}, {"mounts", JsonArray{mount}}};
    QFile f(QDir(blueprintFolder(app)).filePath(QStringLiteral("mounts.json")));
    return f.open(QIODevice::WriteOnly) && f.write(writeJsonBytes(store, 2)) > 0;
}


// The order intents of the mount's "execution" log lines.
QList<JsonObject> loggedIntents(const AppProcess& app)
{
    QList<JsonObject> out;
    QFile f(QDir(blueprintFolder(app)).filePath(QStringLiteral("mount_logs/") + kMountId + QStringLiteral(".jsonl")));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const auto v = parseJson(line);
        if (!v || !v->is_object() || JsonRead::str(*v, "type") != QLatin1String("execution"))
            continue;
        for (const Json& intent : JsonRead::array(Json(JsonRead::object(*v, "payload")), "orders"))
            if (intent.is_object())
                out << intent.get_object();
    }
    return out;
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

// A live mount of a package, stored as running with a Binance account, is restored at start and runs its
// passes: its orders reach the fake's ledger with "mrb_" client ids, each sent once, their records end
// accepted, and the strategy's cancel-all of every pass leaves the order the user had placed before.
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
    ASSERT_TRUE(seedLiveMount(first));

    AppProcess app(first.folders());
    prepareBinanceAccountApp(app, backend, binance);
    ASSERT_TRUE(app.start());
    // The first pass of a restored mount runs 20 s after start, the next ones on the mount's timer.
    ASSERT_TRUE(app.waitUntil([&] { return mountOrders(binance).size() >= 3; }, 120000)) << app.output().toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));

    // The mount's orders at the exchange, each sent once.
    const QStringList placed = mountOrders(binance);
    for (const QString& cid : placed)
        EXPECT_EQ(binance.submissionsOf(cid), 1) << cid.toStdString();
    // Their records end accepted, or filled once the runtime merged the exchange's fill event into them; the last
    // one may still wait for its answer when the app was stopped.
    const QList<Row> rows = liveOrderRows(app);
    int settled = 0;
    for (const QString& cid : placed) {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.clientOrderId == cid; });
        ASSERT_NE(it, rows.end()) << cid.toStdString();
        // The exchange's fill event writes its own spelling of the type over the record's.
        EXPECT_EQ(it->orderType.toLower(), QStringLiteral("market"));
        settled += it->status == u"LIVE_ACCEPTED" || it->status == u"FILLED";
    }
    EXPECT_GE(settled, 2);
    // The cancel-all of every pass found nothing of the mount's resting; the manual order is still live.
    int cancels = 0;
    for (const JsonObject& intent : loggedIntents(app)) {
        if (JsonRead::str(Json(intent), "orderType") != QLatin1String("cancel_all"))
            continue;
        ++cancels;
        EXPECT_EQ(JsonRead::str(Json(intent), "status"), QStringLiteral("LIVE_SKIPPED"));
    }
    EXPECT_GE(cancels, 2);
    const auto* kept = binance.orderByClientId(QStringLiteral("manual_e2e_1"));
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(kept->live());
    EXPECT_EQ(binance.cancelsOf(QStringLiteral("manual_e2e_1")), 0);
}
