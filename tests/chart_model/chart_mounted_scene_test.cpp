/*
 * Checks which mounted blueprint a chart model shows as its visual scene, when it rebuilds that
 * scene and when it drops it. A fake source in the service registry supplies mounts, runtime
 * snapshots and the current account, and logs each build with the scene's name and the state of
 * the cache it received. The model consults the source while it is being constructed, so the
 * mounts have to be in place before chart() is called. Later changes reach the model through the
 * source's notifier, and the tests read the outcome from the build log and the model's applied
 * version.
 */
#include "chart_model_fixture.h"

namespace morvi::test {
namespace {

// Mounts and runtime snapshots set by the test; builds record what they were given.
class FakeSceneSource final : public MountedBlueprintSceneSource
{
public:
    QList<ChartMountRecord> records;
    QHash<QString, ChartMountRuntimeSnapshot> runtimes;
    QString accountKey = QStringLiteral("BINANCE:1");
    // Mutable because changes() is const but hands out a non-const pointer.
    mutable RxNotifier notifier;
    struct Build
    {
        QString mountScene;
        bool cacheWasEmpty = false;
    };
    std::vector<Build> builds;

    QList<ChartMountRecord> mounts() const override { return records; }
    std::optional<ChartMountRuntimeSnapshot> runtimeSnapshot(const QString& id) const override
    {
        // QHash::value would give a default snapshot for an unknown id; a missing runtime has to
        // be reported as nullopt instead.
        if (!runtimes.contains(id))
            return std::nullopt;
        return runtimes.value(id);
    }
    RxNotifier* changes() const override { return &notifier; }
    QString currentAccountKey() const override { return accountKey; }
    qix::QixVisualScene buildScene(const Json& scene, const qix::KLineList&, ChartVisualSceneBuildCache& cache,
                                   bool) override
    {
        // The cache state is logged before the next line puts a node in. From then on the same
        // cache counts as non-empty, so a true flag in a later build means that the model cleared
        // it in between.
        builds.push_back({QString::fromStdString(std::string(scene.at("name").as_string())), cache.isEmpty()});
        cache.nodes.insert(QStringLiteral("node"), std::make_shared<int>(1));
        qix::QixVisualScene built;
        // One layer, though empty, tells a built scene from a cleared one, whose layer list is
        // empty.
        built.layers.resize(1);
        return built;
    }

    // The id doubles as the scene name, so the build log shows which mount was chosen. An empty
    // account makes the mount valid for any account. The record's own status is running in each
    // case, which leaves runtimeStatus as the one that varies.
    void mount(const QString& id, const QString& symbol, const QString& interval, qint64 updatedAt,
               const QString& account = QStringLiteral("BINANCE:1"),
               ChartMountStatus runtimeStatus = ChartMountStatus::running)
    {
        records.append({id, account, QStringLiteral("BINANCE"), symbol, ChartMountMarketType::futures,
                        ChartMountStatus::running, updatedAt});
        runtimes.insert(id, {runtimeStatus, updatedAt, interval, Json(JsonObject{{"name", id.toStdString()},
                                                                                 {"layers", JsonArray{}}})});
    }
    // Raises the version in the runtime snapshot alone; the record keeps its old time. The id must
    // already be mounted, since operator[] would otherwise insert a default snapshot. The model
    // reacts during the emit, so tests can check the build log right afterwards.
    void publish(const QString& id, qint64 version)
    {
        runtimes[id].updatedAtMs = version;
        emit notifier.changed();
    }
};

class ChartMountedSceneTest : public ChartModelTest
{
protected:
    void SetUp() override
    {
        ChartModelTest::SetUp();
        auto owned = std::make_unique<FakeSceneSource>();
        // Taken before ownership moves to the registry, and usable for as long as the source stays
        // registered.
        source = owned.get();
        // Registered under the interface type, so a lookup by the interface finds the fake.
        ServiceRegistry::instance().put<MountedBlueprintSceneSource>(std::move(owned));
    }

    std::unique_ptr<ChartWindowModel> chart(const QString& symbol = QStringLiteral("BTCUSDT"),
                                            const QString& interval = QStringLiteral("1h"))
    {
        auto args = btcFutures();
        args.symbol = symbol;
        args.interval = interval;
        return makeModel(args);
    }
    // Name from the latest build, or empty if nothing was built. It does not notice a scene that
    // was cleared later, so the log has to be emptied between cases.
    QString shownScene() const { return source->builds.empty() ? QString() : source->builds.back().mountScene; }

    FakeSceneSource* source = nullptr;
};

TEST_F(ChartMountedSceneTest, TheChartShowsTheNewestRunningMountOfItsMarket)
{
    struct Mount
    {
        QString id, symbol, interval;
        qint64 updatedAt;
        QString account;
        ChartMountStatus runtime;
    };
    struct Case
    {
        const char* name;
        std::vector<Mount> mounts;
        QString currentAccount;
        QString expected;  // empty: no scene
    };
    const auto running = ChartMountStatus::running;
    // In the first case m15 is newer (20 against 10), but the chart runs on 1h, so h1 is chosen.
    // In the second, "1H" counts as 1h and 30 beats 10. With no current account, the newer mount
    // bound to BINANCE:1 is passed over for the one that has no account, although its time is 5
    // against 10.
    const std::vector<Case> cases = {
        {"interval decides", {{"m15", "BTCUSDT", "15m", 20, "BINANCE:1", running}, {"h1", "BTCUSDT", "1h", 10, "BINANCE:1", running}},
         "BINANCE:1", "h1"},
        {"newest wins", {{"old", "BTCUSDT", "1h", 10, "BINANCE:1", running}, {"new", "BTCUSDT", "1H", 30, "BINANCE:1", running}},
         "BINANCE:1", "new"},
        {"symbols normalised", {{"dash", "btc-usdt", "1h", 10, "BINANCE:1", running}}, "BINANCE:1", "dash"},
        {"slash and underscore", {{"s", "BTC/USDT", "1h", 10, "", running}, {"u", "btc_usdt", "1h", 5, "", running}},
         "BINANCE:1", "s"},
        {"other account", {{"x", "BTCUSDT", "1h", 10, "OKX:9", running}}, "BINANCE:1", ""},
        {"no account: only mounts for any account", {{"a", "BTCUSDT", "1h", 10, "BINANCE:1", running},
                                                     {"any", "BTCUSDT", "1h", 5, "", running}}, "", "any"},
        {"runtime paused", {{"p", "BTCUSDT", "1h", 10, "BINANCE:1", ChartMountStatus::paused}}, "BINANCE:1", ""},
        {"other symbol", {{"e", "ETHUSDT", "1h", 10, "BINANCE:1", running}}, "BINANCE:1", ""},
    };
    for (const auto& c : cases) {
        // The source is shared by the cases, so each starts from empty mounts and an empty log.
        source->records.clear();
        source->runtimes.clear();
        source->builds.clear();
        source->accountKey = c.currentAccount;
        for (const auto& m : c.mounts)
            source->mount(m.id, m.symbol, m.interval, m.updatedAt, m.account, m.runtime);
        auto m = chart();
        EXPECT_EQ(shownScene(), c.expected) << c.name;
        // The applied version is -1 without a scene and the snapshot's time otherwise, so its sign
        // tells whether a scene is shown.
        EXPECT_EQ(m->appliedSceneVersion() >= 0, !c.expected.isEmpty()) << c.name;
    }
}

TEST_F(ChartMountedSceneTest, ChangesRebuildIncrementallyUntilAFullRebuildIsAsked)
{
    source->mount("h1", "BTCUSDT", "1h", 10);
    auto m = chart();
    ASSERT_EQ(source->builds.size(), 1u);
    EXPECT_EQ(m->appliedSceneVersion(), 10);

    source->publish("h1", 11);
    ASSERT_EQ(source->builds.size(), 2u);
    EXPECT_FALSE(source->builds.back().cacheWasEmpty) << "an update keeps the build cache";

    // Forced now, and the next new version is built fully too.
    m->refreshMountedBlueprintVisualScene();
    // The forced rebuild empties the cache although version 11 is already applied. It leaves the
    // pending flag set, and that flag waits for a higher version.
    EXPECT_TRUE(source->builds.back().cacheWasEmpty);
    EXPECT_TRUE(m->pendingFullSceneRebuild()) << "the version did not change";
    source->publish("h1", 11);
    // The forced build before it logged an empty cache, so a false flag here also proves that
    // publishing 11 again caused another build.
    EXPECT_FALSE(source->builds.back().cacheWasEmpty) << "same version: incremental";
    source->publish("h1", 12);
    // Version 12 is the first above 11: it uses up the pending flag, and 13 then builds on the
    // kept cache again.
    EXPECT_TRUE(source->builds.back().cacheWasEmpty);
    EXPECT_FALSE(m->pendingFullSceneRebuild());
    source->publish("h1", 13);
    EXPECT_FALSE(source->builds.back().cacheWasEmpty);

    // The mount stopping clears the scene.
    source->runtimes["h1"].status = ChartMountStatus::stopped;
    // Emitted directly, not through publish, so that the status is the only thing that differs.
    emit source->notifier.changed();
    EXPECT_EQ(m->appliedSceneVersion(), -1);
    EXPECT_TRUE(m->visualController()->scene().layers.empty());
}

TEST_F(ChartMountedSceneTest, HistoryRefreshRebuildsOnlyWhileTheFirstCandleIsTheSame)
{
    source->mount("h1", "BTCUSDT", "1h", 10);
    auto m = chart();
    m->klines().set({qix::KLineEntity{.timestamp = 1000}, qix::KLineEntity{.timestamp = 2000}});
    // Counted after the candles are set, so a build caused by setting them would not spoil the
    // comparison.
    const auto before = source->builds.size();
    // The argument is the first candle's time to compare with. The list starts at 1000, so 500
    // does not match and nothing is built.
    m->rebuildMountedBlueprintVisualSceneAfterHistoryRefresh(500);
    EXPECT_EQ(source->builds.size(), before);
    // 1000 matches and gives one full build. Unlike the forced refresh, it leaves no pending flag
    // for the next version.
    m->rebuildMountedBlueprintVisualSceneAfterHistoryRefresh(1000);
    ASSERT_EQ(source->builds.size(), before + 1);
    EXPECT_TRUE(source->builds.back().cacheWasEmpty);
    EXPECT_FALSE(m->pendingFullSceneRebuild());
}

TEST_F(ChartMountedSceneTest, WithoutTheRuntimeNoSceneAndNoSubscription)
{
    // Removed before the model exists, so both construction and the explicit refresh below run
    // without a source.
    ServiceRegistry::instance().remove<MountedBlueprintSceneSource>({}, true);
    auto m = chart();
    EXPECT_EQ(m->appliedSceneVersion(), -1);
    m->refreshMountedBlueprintVisualScene();
    EXPECT_TRUE(m->visualController()->scene().layers.empty());
}

TEST_F(ChartMountedSceneTest, DisposeEndsTheSubscription)
{
    source->mount("h1", "BTCUSDT", "1h", 10);
    auto m = chart();
    m->dispose();
    const auto builds = source->builds.size();
    // Version 20 is newer than the applied 10 and would cause a build if the model were still
    // listening.
    source->publish("h1", 20);
    EXPECT_EQ(source->builds.size(), builds);
    EXPECT_TRUE(m->visualSceneCache().isEmpty());
}

} // namespace
} // namespace morvi::test
