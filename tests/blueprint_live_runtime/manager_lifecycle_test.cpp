#include <gtest/gtest.h>

#include <cmath>

#include <QCryptographicHash>
#include <QSet>
#include <QDir>
#include <QFile>

#include "blueprint_app/services/blueprint_mount_log.h"
#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_app/services/live_runtime/live_mounted_scene_source.h"
#include "blueprint_app/services/live_runtime/live_runtime_support.h"
#include "blueprint_core/graph_builder.h"
#include "blueprint_core/models/runtime_bundle.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/templates.h"
#include "common/services/database/bundled_template_sync.h"
#include "common/services/notification/app_notification_service.h"
#include "support/async_wait.h"
#include "support/blueprint_manager_harness.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;

namespace {

const QString kM = QStringLiteral("mount_life_c0000003");

// A market entry of 100 USDT on every one-second timer tick.
BlueprintDocument marketEntry(const char* metadata = R"({"symbol":"BTCUSDT","interval":"1s","marketType":"spot"})")
{
    GraphBuilder g;
    g.node("timer", "event.on_timer", R"({"intervalSec":1})")
        .node("long", "strategy.entry", R"({"direction":"long","qtyMode":"fixed","qty":100,"entryId":"L"})")
        .node("risk", "risk.kill_switch", R"({"enabled":false})");
    g.event("e1", "timer", "out", "long", "eventIn").data("r1", "risk", "intent", "long", "riskInputs");
    g.metadata(metadata);
    return g.doc();
}

// The order statuses of the mount's "execution" log entries, in order.
QStringList orderStatuses(const BlueprintManagerHarness& h, const QString& mountId)
{
    QStringList out;
    QFile f(BlueprintMountLog(h.blueprintFolder()).currentFile(mountId));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const auto v = parseJson(line);
        if (!v || JsonRead::str(*v, "type") != u"execution")
            continue;
        for (const Json& o : JsonRead::array(JsonRead::field(*v, "payload"), "orders"))
            out << JsonRead::str(o, "status");
    }
    return out;
}

BlueprintTradeMount storedMount(BlueprintManagerHarness& h, const QString& id)
{
    for (const BlueprintTradeMount& m : h.store().mounts)
        if (m.id() == id)
            return m;
    return {};
}

OrderServiceRuntimeEvent orderEvent(const char* payload)
{
    OrderServiceRuntimeEvent e;
    e.kind = OrderServiceRuntimeEventKind::orderUpdate;
    e.platform = QStringLiteral("Binance");
    e.accountKey = QStringLiteral("k");
    e.marketType = OrderMarketType::futures;
    e.payload = parseJson(payload)->get_object();
    e.eventTimeMs = 1;
    return e;
}

} // namespace

// A start that cannot run says why in the mount's lastError and stores it as failed.
TEST(BlueprintManagerLifecycle, FailedStartsStoreTheirReason)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    struct Case
    {
        const char* name;
        std::function<BlueprintDocument()> document;
        bool loggedIn;
        QString error;
    };
    const BlueprintDocument spotOnly = marketEntry(R"({"symbol":"BTCUSDT","interval":"1s","projectMarketScope":"spot"})");
    const std::vector<Case> cases = {
        {"unsupported market", [&] { return spotOnly; }, true,
         QStringLiteral("Blueprint Doc cannot be mounted to a Futures chart")},
        {"logged out", [&] { return h.entryDocument(); }, false, QStringLiteral("Please log in to the account first")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.setLoggedIn(c.loggedIn);
        // The editor saves a mount before it starts it.
        h.run(h.store().upsert(h.liveMount(kM)));
        EXPECT_FALSE(h.start(c.document(), h.liveMount(kM)));
        EXPECT_FALSE(h.manager().isRunning(kM));
        const BlueprintTradeMount stored = storedMount(h, kM);
        EXPECT_EQ(stored.status(), BlueprintTradeMountStatus::error);
        EXPECT_EQ(stored.lastError(), c.error);
        ASSERT_TRUE(h.manager().snapshot(kM));
        EXPECT_EQ(h.manager().snapshot(kM)->lastError, c.error);
    }
    EXPECT_TRUE(h.exchangeOrdersOf(kM).isEmpty());
}

// When the mounts file cannot be written, a start still runs and a stop still stops, the list shows what the
// manager does, and the trader is told that it was not saved.
TEST(BlueprintManagerLifecycle, AFailedStoreWriteKeepsTheListAndTheRunTogether)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    const BlueprintTradeMount mount = h.paperMount(kM, BlueprintTradeMountMarketType::futures);
    h.run(h.store().upsert(mount));
    // The file's place taken by a folder: no write can replace it.
    const QString path = h.store().mountFilePath();
    QFile::remove(path);
    ASSERT_TRUE(QDir().mkpath(path));
    auto notices = [] {
        int n = 0;
        for (const AppNotificationRecord& r : AppNotificationService::to().records.items())
            n += JsonRead::str(r.metadata, "type") == u"blueprint_mount_store" ? 1 : 0;
        return n;
    };
    const int before = notices();
    ASSERT_TRUE(h.start(mount));
    EXPECT_TRUE(h.manager().isRunning(kM));
    EXPECT_EQ(storedMount(h, kM).status(), BlueprintTradeMountStatus::running);
    EXPECT_EQ(notices(), before + 1);

    h.run(h.manager().stopMount(kM));
    EXPECT_FALSE(h.manager().isRunning(kM));
    EXPECT_EQ(storedMount(h, kM).status(), BlueprintTradeMountStatus::stopped);
    EXPECT_EQ(notices(), before + 2);
}

// A package without its source runs only when the document rebuilt from it compiles; one that does not is refused
// with the compiler's issues before any pass.
TEST(BlueprintManagerLifecycle, ARuntimeOnlyPackageIsCompiledFromItsRebuiltDocument)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    const BlueprintDocument source = marketEntry(R"({"symbol":"BTCUSDT","interval":"1s","marketType":"futures"})");
    const BlueprintCompileResult compiled = BlueprintCompilerService().compile(source);
    ASSERT_TRUE(compiled.success);
    const JsonObject bundle = BlueprintRuntimeBundle::fromCompiled(*compiled.compiled).toJson();
    const auto packaged = [](JsonObject b) {
        JsonObject meta{{"symbol", "BTCUSDT"}, {"interval", "1s"}, {"marketType", "futures"}, {"runtimeBundle", std::move(b)}};
        return BlueprintDocument(QStringLiteral("pkg"), QStringLiteral("Package"), QStringLiteral("1.0.0"), 0, {}, {}, meta);
    };

    // The entry's event connection points at a node the package does not hold.
    JsonObject broken = bundle;
    for (Json& c : broken["connections"].get_array())
        if (JsonRead::str(c, "toPortKey") == u"eventIn")
            c.get_object()["fromNodeId"] = "n_missing";
    h.run(h.store().upsert(h.liveMount(kM)));
    // The mount window asks before it stores: the same reason, and nothing started.
    const QString refusal = h.manager().compileRefusal(packaged(broken), h.liveMount(kM));
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("Blueprint compile failed; mount cannot start."))) << refusal.toStdString();
    EXPECT_FALSE(h.manager().isRunning(kM));
    EXPECT_EQ(h.manager().compileRefusal(packaged(bundle), h.liveMount(kM)), QString());
    EXPECT_FALSE(h.start(packaged(broken), h.liveMount(kM)));
    const QString error = storedMount(h, kM).lastError();
    EXPECT_EQ(error, QStringLiteral("Blueprint compile failed; mount cannot start."));
    EXPECT_TRUE(h.exchangeOrdersOf(kM).isEmpty());

    h.advance(1000);
    ASSERT_TRUE(h.start(packaged(bundle), h.liveMount(kM)));
    EXPECT_EQ(h.exchangeOrdersOf(kM).size(), 1);
    EXPECT_EQ(h.violations(), QStringList());
}

// A paper spot mount buys with its starting cash instead of being refused for lack of funds.
TEST(BlueprintManagerLifecycle, APaperSpotMountBuys)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    ASSERT_TRUE(h.start(marketEntry(), h.paperMount(kM, BlueprintTradeMountMarketType::spot)));
    const QStringList statuses = orderStatuses(h, kM);
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.first(), QStringLiteral("FILLED_MARKET")) << statuses.join(u' ').toStdString();
    // A paper fill is no exchange order: the live-order table holds nothing of it.
    h.settle();
    std::vector<Json> rows;
    h.run([](DatabaseService* db, std::vector<Json>* into) -> QCoro::Task<void> {
        *into = co_await db->getBlueprintLiveOrders(100, kM);
    }(&h.live().database(), &rows));
    EXPECT_TRUE(rows.empty());
}

// Starting a running mount restarts it; a hot update applies risk settings at once and refuses another interval;
// a restore marks a mount whose blueprint is gone as failed.
TEST(BlueprintManagerLifecycle, RestartHotUpdateAndRestoreWithoutBlueprint)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    const BlueprintTradeMount mount = h.paperMount(kM, BlueprintTradeMountMarketType::futures);
    ASSERT_TRUE(h.start(mount));
    ASSERT_TRUE(h.start(mount));
    const QStringList types = h.logTypes(kM);
    ASSERT_GE(types.size(), 4);
    EXPECT_EQ(types.mid(types.lastIndexOf(QStringLiteral("mount_started")) - 1, 2),
              QStringList({QStringLiteral("mount_stopped"), QStringLiteral("mount_started")}));

    BlueprintTradeMount::Changes risk;
    risk.riskConfig = parseJson(R"({"maxOrderValue":250})")->get_object();
    bool updated = false;
    h.run([](BlueprintLiveRuntimeManager* m, BlueprintDocument d, BlueprintTradeMount t, bool* out) -> QCoro::Task<void> {
        *out = co_await m->hotUpdate(std::move(d), std::move(t));
    }(&h.manager(), h.entryDocument(), mount.copyWith(risk), &updated));
    EXPECT_TRUE(updated);
    EXPECT_EQ(h.manager().runtimeState(kM)->value(QStringLiteral("risk.maxOrderValue")).to_number<double>(), 250.0);
    EXPECT_EQ(h.logTypes(kM).last(), QStringLiteral("execution"));

    const BlueprintDocument otherInterval = marketEntry(R"({"symbol":"BTCUSDT","interval":"5m","marketType":"futures"})");
    h.run([](BlueprintLiveRuntimeManager* m, BlueprintDocument d, BlueprintTradeMount t, bool* out) -> QCoro::Task<void> {
        *out = co_await m->hotUpdate(std::move(d), std::move(t));
    }(&h.manager(), otherInterval, mount, &updated));
    EXPECT_FALSE(updated);

    h.restartManager({});
    EXPECT_FALSE(h.manager().isRunning(kM));
    EXPECT_EQ(storedMount(h, kM).status(), BlueprintTradeMountStatus::error);
    EXPECT_EQ(storedMount(h, kM).lastError(), QStringLiteral("The blueprint for this mount no longer exists"));
    EXPECT_EQ(h.logTypes(kM).last(), QStringLiteral("restore_failed"));
}

// Order events go to the mount their payload names, by its mount id or by a client-id tag only one mount has; a tag
// two mounts share is settled by the live-order table's row for the exact client id.
TEST(BlueprintManagerLifecycle, OrderEventsAreRoutedByPayloadThenByTheLiveOrderTable)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    const QString first = QStringLiteral("mount_1712345678901234");
    const QString second = QStringLiteral("copy_78901234");
    const QString lone = QStringLiteral("mount_lone_55550000");
    for (const QString& id : {first, second, lone})
        h.run(h.store().upsert(h.paperMount(id, BlueprintTradeMountMarketType::futures)));
    BlueprintLiveOrderRecord row;
    row.clientOrderId = QStringLiteral("mrb_78901234_0k2d_abc");
    row.mountId = second;
    row.accountKey = QStringLiteral("k");
    row.status = QStringLiteral("LIVE_ACCEPTED");
    h.run(h.live().database().upsertBlueprintLiveOrder(row));

    h.manager().handleOrderServiceRuntimeEvent(orderEvent(R"({"clientOrderId":"mrb_78901234_0k2d_abc","X":"FILLED"})"));
    h.manager().handleOrderServiceRuntimeEvent(orderEvent(R"({"clientOrderId":"mrb_78901234_zzzz_abc","X":"NEW"})"));
    h.manager().handleOrderServiceRuntimeEvent(orderEvent(R"({"clientOrderId":"mrb_55550000_q_1","X":"NEW"})"));
    h.manager().handleOrderServiceRuntimeEvent(orderEvent(R"({"outer":{"inner":{"mountId":"mount_1712345678901234"}},"X":"NEW"})"));
    h.settle();

    const auto queue = [&](const QString& id) {
        QStringList out;
        if (const auto s = h.manager().runtimeState(id))
            for (const Json& e : s->value(QStringLiteral("event.queue.order_update")).get_array())
                out << JsonRead::str(e, "X") + u':' + QString::number(JsonRead::integer(e, "_seq"));
        return out;
    };
    EXPECT_EQ(queue(second), QStringList({QStringLiteral("FILLED:1")}));
    EXPECT_EQ(queue(first), QStringList({QStringLiteral("NEW:1")}));
    EXPECT_EQ(queue(lone), QStringList({QStringLiteral("NEW:1")}));
    // The routed event completed its record; the unrouted one left none.
    const std::optional<Json> identity = [&] {
        std::optional<Json> out;
        h.run([](DatabaseService* db, std::optional<Json>* into) -> QCoro::Task<void> {
            *into = co_await db->findBlueprintLiveOrderIdentity(QStringLiteral("mrb_78901234_zzzz_abc"), {}, {});
        }(&h.live().database(), &out));
        return out;
    }();
    EXPECT_FALSE(identity.has_value());
}

// The shipped trend template, mounted live on its bar closes, enters long when a closed candle reclaims the fast
// average inside an up-trend after the pass before saw it below: one market order with a blueprint client id.
TEST(BlueprintManagerLifecycle, TheTrendTemplateEntersOnACrossingCandle)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    // Rising by 20 a bar; until `reclaimed`, the last closed bar dips well below the fast average.
    bool reclaimed = false;
    h.fake().klineBasePrice = [&reclaimed](const QString&, int barsBack) {
        const double trend = 30000.0 - 20.0 * barsBack;
        return !reclaimed && barsBack == 1 ? trend - 600.0 : trend;
    };
    const std::optional<BlueprintDocument> trend = BlueprintFileCodecService().decodeDocumentBytes(
        BundledBlueprintTemplates::assetBytes(QStringLiteral("assets/bluePrints/Trend Trading.qsvb"))).document;
    ASSERT_TRUE(trend);
    BlueprintTradeMount::Fields f = h.liveMount(kM).fields();
    f.blueprintId = trend->id();
    f.parameterValues = parseJson(R"({"n_trend_onbar::timeframe":"1s"})")->get_object();
    ASSERT_TRUE(h.start(*trend, BlueprintTradeMount(f)));
    EXPECT_TRUE(h.exchangeOrdersOf(kM).isEmpty());
    EXPECT_EQ(JsonRead::asStr(h.manager().runtimeState(kM)->value(QStringLiteral("event.timeframe.n_trend_onbar"))), QStringLiteral("1s"));
    reclaimed = true;
    h.advance(15000);
    const QStringList orders = h.exchangeOrdersOf(kM);
    ASSERT_EQ(orders.size(), 1) << orderStatuses(h, kM).join(u' ').toStdString();
    EXPECT_EQ(h.fake().orderByClientId(orders[0])->side, QStringLiteral("BUY"));
    // Flat no more: later passes enter nothing.
    h.advance(30000);
    EXPECT_EQ(h.exchangeOrdersOf(kM).size(), 1);
    EXPECT_EQ(h.violations(), QStringList());
}

// Documents may share an id (the shipped templates all do): a restore runs the one the mount names, and none when
// the name picks none.
TEST(BlueprintManagerLifecycle, ARestorePicksTheMountsOwnDocumentAmongOnesSharingItsId)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    const BlueprintDocument first = marketEntry(R"({"symbol":"BTCUSDT","interval":"1s","marketType":"futures"})");
    BlueprintDocument::Changes renamed;
    renamed.name = QStringLiteral("Second");
    const BlueprintDocument second = h.entryDocument().copyWith(renamed);
    ASSERT_EQ(first.id(), second.id());
    BlueprintTradeMount::Fields f = h.paperMount(kM, BlueprintTradeMountMarketType::futures).fields();
    f.status = BlueprintTradeMountStatus::running;
    f.blueprintName = QStringLiteral("Second");
    h.run(h.store().upsert(BlueprintTradeMount(f)));
    h.restartManager({first, second});
    ASSERT_TRUE(h.manager().isRunning(kM));
    EXPECT_EQ(storedMount(h, kM).blueprintHash(),
              QString::fromLatin1(QCryptographicHash::hash(second.encodeBytes(), QCryptographicHash::Sha1).toHex()));

    f.blueprintName = QStringLiteral("Neither");
    f.blueprintHash.clear();
    h.stop(kM);
    h.run(h.store().upsert(BlueprintTradeMount(f)));
    h.restartManager({first, second});
    EXPECT_FALSE(h.manager().isRunning(kM));
    EXPECT_EQ(h.logTypes(kM).last(), QStringLiteral("restore_failed"));

    // Stored with the files' shared id, a mount finds its template under the id the workspace derived for it, not
    // the one document that kept the id.
    BlueprintDocument::Changes derived;
    derived.id = BlueprintWorkspaceLoader::derivedDocumentId(first.id(), QStringLiteral("template/Third.qsvb"));
    derived.name = QStringLiteral("Third");
    const BlueprintDocument third = h.entryDocument().copyWith(derived);
    f.blueprintName = QStringLiteral("Third");
    h.run(h.store().upsert(BlueprintTradeMount(f)));
    h.restartManager({first, third});
    ASSERT_TRUE(h.manager().isRunning(kM));
    EXPECT_EQ(storedMount(h, kM).blueprintHash(),
              QString::fromLatin1(QCryptographicHash::hash(third.encodeBytes(), QCryptographicHash::Sha1).toHex()));
}

// Every published scene reaches the mount record at once (the last one is what a restore shows), and a stop clears
// the record's scene.
TEST(BlueprintManagerLifecycle, PassScenesReachTheMountAtEachPublishAndAStopClearsThem)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    std::optional<BlueprintDocument> trend = BlueprintFileCodecService().decodeDocumentBytes(
        BundledBlueprintTemplates::assetBytes(QStringLiteral("assets/bluePrints/Trend Trading.qsvb"))).document;
    ASSERT_TRUE(trend);
    // Passes every 5 s (paper), a bar a second.
    BlueprintDocument::Changes fast;
    JsonObject meta = trend->metadata();
    meta["interval"] = "1s";
    fast.metadata = meta;
    trend = trend->copyWith(fast);
    BlueprintTradeMount::Fields f = h.paperMount(kM, BlueprintTradeMountMarketType::futures).fields();
    f.blueprintId = trend->id();
    f.parameterValues = parseJson(R"({"n_trend_onbar::timeframe":"1s"})")->get_object();
    ASSERT_TRUE(h.start(*trend, BlueprintTradeMount(f)));
    const auto published = [&] { return h.manager().snapshot(kM)->chartVisualScene(); };
    ASSERT_TRUE(blueprint_live::hasChartVisualContent(published()));
    h.settle();
    EXPECT_EQ(storedMount(h, kM).chartVisualScene(), published());
    h.advance(5000);
    h.settle();
    EXPECT_EQ(storedMount(h, kM).chartVisualScene(), published());

    // A hot update to a faster average draws anew, and that scene is stored at once too.
    BlueprintTradeMount::Fields faster = storedMount(h, kM).fields();
    faster.parameterValues["n_trend_ema_fast::period"] = 8;
    h.run([](BlueprintLiveRuntimeManager* m, BlueprintDocument d, BlueprintTradeMount t) -> QCoro::Task<void> {
        EXPECT_TRUE(co_await m->hotUpdate(std::move(d), std::move(t)));
    }(&h.manager(), *trend, BlueprintTradeMount(faster)));
    h.settle();
    const JsonObject last = published();
    EXPECT_EQ(storedMount(h, kM).chartVisualScene(), last);
    h.restartManager({*trend});
    ASSERT_TRUE(h.manager().isRunning(kM));
    EXPECT_EQ(published(), last);

    h.stop(kM);
    EXPECT_TRUE(storedMount(h, kM).chartVisualScene().empty());
    const auto fileScene = [&] {
        QFile file(h.store().mountFilePath());
        const std::optional<Json> doc = file.open(QIODevice::ReadOnly) ? parseJson(file.readAll()) : std::nullopt;
        return doc ? JsonRead::object(JsonRead::array(*doc, "mounts").at(0), "chartVisualScene") : JsonObject{{"unread", true}};
    };
    EXPECT_TRUE(spinUntil([&] { return fileScene().empty(); }, 10000));
}

// A changed scene may be written over a scene the mount published earlier, but only over one no reader holds: every
// scene a reader kept reads as it did when it was published, and the newest is the state's.
TEST(BlueprintManagerLifecycle, AScenePublishedToAReaderNeverChangesUnderIt)
{
    BlueprintManagerHarness h;
    ASSERT_TRUE(h.ready());
    h.fake().klineBasePrice = [](const QString&, int barsBack) {
        const qint64 bar = (Clock::instance().epochMs() / (15 * 60000)) - barsBack;
        return 30000 + 400 * std::sin(double(bar) / 7.0);
    };
    const std::optional<BlueprintDocument> document = BlueprintFileCodecService().decodeDocumentBytes(
        BundledBlueprintTemplates::assetBytes(QStringLiteral("assets/bluePrints/Trend Trading.qsvb"))).document;
    ASSERT_TRUE(document);
    BlueprintTradeMount::Fields f = h.paperMount(kM, BlueprintTradeMountMarketType::futures).fields();
    f.blueprintId = document->id();
    ASSERT_TRUE(h.start(*document, BlueprintTradeMount(f)));
    h.settle();
    const qint64 cadence = blueprint_live::executionCadenceMs(BlueprintTradeMountRuntimeMode::paper, QStringLiteral("15m"));
    // Every third published scene is held as a chart reads it, with its text when it was published; the others
    // are let go.
    LiveMountedBlueprintSceneSource charts(&h.manager(), &h.store());
    std::vector<std::pair<blueprint_live::SharedScene, std::string>> held;
    QSet<const void*> published;
    for (int pass = 0; pass < 60; ++pass) {
        h.advance(cadence);
        h.settle();
        const std::optional<BlueprintTradeRuntimeSnapshot> snap = h.manager().snapshot(kM);
        ASSERT_TRUE(snap && snap->scene);
        published.insert(snap->scene.get());
        if (pass % 3 == 0) {
            const std::optional<ChartMountRuntimeSnapshot> read = charts.runtimeSnapshot(kM);
            ASSERT_TRUE(read);
            EXPECT_EQ(read->chartVisualScene.shared(), snap->scene) << "a chart reads the published scene itself";
            held.emplace_back(read->chartVisualScene.shared(), writeJson(*snap->scene));
        }
        const std::optional<BlueprintRuntimeState> state = h.manager().runtimeState(kM);
        ASSERT_TRUE(state);
        EXPECT_EQ(writeJson(state->value(QStringLiteral("chart.visual.scene"))), writeJson(*snap->scene)) << pass;
    }
    ASSERT_GT(published.size(), 2);  // the drawing changed from bar to bar
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(writeJson(*held[i].first), held[i].second) << "held scene " << i;
    EXPECT_TRUE(h.violations().isEmpty()) << h.violations().join(u'\n').toStdString();
}
