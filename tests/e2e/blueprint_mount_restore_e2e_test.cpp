#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QFile>

#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "e2e/app_process.h"
#include "e2e/mount_run_probe.h"
#include "global/json.h"
#include "e2e/binance_account_setup.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

const QString kKey = QStringLiteral("e2eMountKey00000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eMountSecret000000000000000000000000000000000000000000000000001");
const QString kMountId = QStringLiteral("mount_e2e_trend_0001");

QString blueprintFolder(const AppProcess& app)
{
    return QDir(app.programDir()).filePath(QStringLiteral("data/blueprint"));
}

// The id the editor lists the shipped trend template by (the templates share one id in their files), as a mount
// saved from the mount window stores it.
QString trendTemplateId(const AppProcess& app)
{
    QHash<QString, QString> paths;
    BlueprintWorkspaceLoader::readDocuments(blueprintFolder(app), paths);
    for (auto it = paths.cbegin(); it != paths.cend(); ++it)
        if (it.value().endsWith(QStringLiteral("/template/Trend Trading.qsvb")))
            return it.key();
    return {};
}

// A live futures mount of the shipped trend template stored as running, on the logged-in account.
bool seedRunningMount(const AppProcess& app)
{
    const QString accountKey = storedBinanceAccountKey(app);
    const QString blueprintId = trendTemplateId(app);
    if (accountKey.isEmpty() || blueprintId.isEmpty())
        return false;
    JsonObject mount{{"id", kMountId.toStdString()},
                     {"accountKey", accountKey.toStdString()},
                     {"accountPlatform", "Binance"},
                     {"blueprintId", blueprintId.toStdString()},
                     {"blueprintName", "Trend Trading"},
                     {"symbol", "BTCUSDT"},
                     {"marketType", "futures"},
                     {"runtimeMode", "live"},
                     {"status", "running"},
                     // The template's logic on every pass instead of every 15 minutes.
                     {"parameterValues", JsonObject{{"n_trend_onbar::timeframe", "1s"}}},
                     {"riskConfig", JsonObject{{"leverage", 5}, {"liveConfirmed", true}}},
                     {"createdAtMs", 1700000000000},
                     {"updatedAtMs", 1700000000000}};
    const JsonObject doc{{"schema", "qixview-blueprint-trade-mounts-v1"}, {"mounts", JsonArray{mount}}};
    QDir().mkpath(blueprintFolder(app));
    QFile f(QDir(blueprintFolder(app)).filePath(QStringLiteral("mounts.json")));
    return f.open(QIODevice::WriteOnly) && f.write(writeJsonBytes(doc, 2)) > 0;
}

QList<JsonObject> logEntries(const AppProcess& app)
{
    QList<JsonObject> out;
    QFile f(QDir(blueprintFolder(app)).filePath(QStringLiteral("mount_logs/") + kMountId + QStringLiteral(".jsonl")));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (const auto v = parseJson(line); v && v->is_object())
            out << v->get_object();
    return out;
}

int countType(const QList<JsonObject>& entries, const char* type)
{
    int n = 0;
    for (const JsonObject& e : entries)
        n += JsonRead::str(Json(e), "type") == QLatin1String(type);
    return n;
}

// Whether the template's long location holds on the candles of `basePrice`: over its 240 closed bars (the fake's close
// is the base + 0.5) the last close stands above its EMA21 and the EMA21 above the EMA55, both seeded with the first
// close. The template enters on the pass where this turns true.
bool longLocation(const std::function<double(const QString&, int)>& basePrice)
{
    std::vector<double> closes;
    for (int barsBack = 240; barsBack >= 1; --barsBack)
        closes.push_back(basePrice(QStringLiteral("BTCUSDT"), barsBack) + 0.5);
    auto ema = [&](int period) {
        const double a = 2.0 / (period + 1);
        double v = closes.front();
        for (std::size_t i = 1; i < closes.size(); ++i)
            v = closes[i] * a + v * (1 - a);
        return v;
    };
    const double fast = ema(21);
    return closes.back() > fast && fast > ema(55);
}

std::optional<JsonObject> storedMount(const AppProcess& app)
{
    QFile f(QDir(blueprintFolder(app)).filePath(QStringLiteral("mounts.json")));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto doc = parseJson(f.readAll());
    if (!doc)
        return std::nullopt;
    for (const Json& m : JsonRead::array(*doc, "mounts"))
        if (JsonRead::str(m, "id") == kMountId)
            return m.get_object();
    return std::nullopt;
}

} // namespace

// A mount stored as running comes back at start: the app restores it on the logged-in Binance account, fetches the
// template's candles from the exchange for its passes, keeps the mount running in "mounts.json" and writes its run
// log; on a crossing candle it sends its market entry with a blueprint client id. A second start on the same
// folders restores it again and, holding the position, sends nothing more.
// On a display of its own, bare and under openbox, so the chart windows refresh while the mount runs.
using BlueprintMountRestoreE2E = XvfbWindowManagerCase;

TEST_P(BlueprintMountRestoreE2E, AStoredRunningMountIsRestoredAndRunsItsPasses)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    // 15-minute candles rising by 20 a bar; until `reclaimed`, the last closed one dips well below the fast average.
    bool reclaimed = false;
    binance.klineBasePrice = [&reclaimed](const QString&, int barsBack) {
        const double trend = 30000.0 - 20.0 * barsBack;
        return !reclaimed && barsBack == 1 ? trend - 600.0 : trend;
    };
    AppProcess first;
    ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));
    ASSERT_TRUE(seedRunningMount(first));

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        AppProcess app(first.folders());
        prepareBinanceAccountApp(app, backend, binance);
        app.useDisplay(display());
        const int executionsBefore = countType(logEntries(app), "execution");
        const int klinesBefore = int(binance.requestsTo(QStringLiteral("/fapi/v1/klines")).size());
        ASSERT_TRUE(app.start());
        // The first pass of a restored mount comes 20 s after its restore.
        ASSERT_TRUE(app.waitUntil([&] { return countType(logEntries(app), "execution") > executionsBefore; }, 90000))
            << app.output().toStdString();
        const QList<JsonObject> entries = logEntries(app);
        EXPECT_EQ(countType(entries, "restore_attempt"), run);
        EXPECT_EQ(countType(entries, "mount_started"), run);
        EXPECT_EQ(countType(entries, "mount_failed"), 0);

        // The pass asked the exchange for the template's candles.
        bool candles = false;
        const auto requests = binance.requestsTo(QStringLiteral("/fapi/v1/klines"));
        for (qsizetype i = klinesBefore; i < requests.size(); ++i)
            candles = candles || (requests[i].query.queryItemValue(QStringLiteral("symbol")) == u"BTCUSDT"
                                  && requests[i].query.queryItemValue(QStringLiteral("interval")) == u"15m");
        EXPECT_TRUE(candles);

        if (run == 1) {
            // Below the average no pass asked for an entry.
            ASSERT_FALSE(longLocation(binance.klineBasePrice));
            EXPECT_TRUE(marketIntents(logEntries(app)).isEmpty());
            // The next pass sees the close back above the average: the template enters long, once.
            reclaimed = true;
            ASSERT_TRUE(longLocation(binance.klineBasePrice));
            ASSERT_TRUE(app.waitUntil([&] { return !mountOrders(binance).isEmpty(); }, 60000)) << [&] {
                std::string passes;
                for (const JsonObject& e : logEntries(app))
                    if (JsonRead::str(Json(e), "type") == u"execution")
                        passes += writeJson(e.at("payload").at("trigger")) + (e.at("payload").as_object().contains("eventState") ? writeJson(e.at("payload").at("eventState")) : std::string()) + writeJson(e.at("payload").at("market")) + ' ' + writeJson(e.at("payload").at("orders")) + '\n';
                return passes;
            }();
            const auto* order = binance.orderByClientId(mountOrders(binance).first());
            ASSERT_NE(order, nullptr);
            EXPECT_EQ(order->side, QStringLiteral("BUY"));
            EXPECT_TRUE(order->futures);
            // Three more passes refresh the candles and poll the account while holding the position: the one
            // crossing of the candles is the only entry asked for, and the fake got exactly one order for it.
            const int executionsAtOrder = countType(logEntries(app), "execution");
            ASSERT_TRUE(app.waitUntil([&] { return countType(logEntries(app), "execution") >= executionsAtOrder + 3; }, 60000))
                << app.output().toStdString();
            const QStringList intents = marketIntents(logEntries(app));
            ASSERT_EQ(intents.size(), 1) << [&] {
                std::string orders;
                for (const JsonObject& e : logEntries(app))
                    if (JsonRead::str(Json(e), "type") == u"execution")
                        orders += writeJson(e.at("payload").at("orders")) + '\n';
                return orders;
            }();
            const QList<QVariantMap> rows = app.queryDatabase(
                QStringLiteral("SELECT client_order_id, intent_id FROM blueprint_live_orders WHERE mount_id = '%1'").arg(kMountId));
            ASSERT_EQ(rows.size(), 1);
            EXPECT_EQ(rows.front().value(QStringLiteral("intent_id")).toString(), intents.front());
            const QString cid = rows.front().value(QStringLiteral("client_order_id")).toString();
            EXPECT_EQ(mountOrders(binance), QStringList{cid});
            EXPECT_EQ(binance.submissionsOf(cid), 1) << cid.toStdString();
            XvfbDisplay::save(display().screenshot(), QStringLiteral("restore-after-order"));
        } else {
            // The restored mount's pass sends nothing again; holding the position it enters nothing more.
            EXPECT_EQ(mountOrders(binance).size(), 1);
        }

        const std::optional<JsonObject> stored = storedMount(app);
        ASSERT_TRUE(stored);
        EXPECT_EQ(JsonRead::str(Json(*stored), "status"), QStringLiteral("running"));
        EXPECT_TRUE(JsonRead::str(Json(*stored), "accountKey").startsWith(QStringLiteral("Binance:id:")))
            << JsonRead::str(Json(*stored), "accountKey").toStdString();
        EXPECT_TRUE(app.stop()) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(kSecret));
    }
    // One order of the mount in all, sent once.
    const QStringList orders = mountOrders(binance);
    EXPECT_EQ(orders.size(), 1);
    for (const QString& cid : orders)
        EXPECT_EQ(binance.submissionsOf(cid), 1) << cid.toStdString();
    // Still running after the app closed: the next start restores it again.
    const std::optional<JsonObject> stored = storedMount(first);
    ASSERT_TRUE(stored);
    EXPECT_EQ(JsonRead::str(Json(*stored), "status"), QStringLiteral("running"));
}

INSTANTIATE_TEST_SUITE_P(E2E, BlueprintMountRestoreE2E,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
