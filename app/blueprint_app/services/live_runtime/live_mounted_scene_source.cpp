/*
 * Shows the trade mounts and their running scenes to the charts as chart-side records. Mounts are
 * read afresh from the mount service on each call and runtime snapshots from the manager, with
 * enums translated on the way and a missing service answered by an empty result. Changes of
 * mounts, runtimes and accounts all run into one notifier, which tells a reader to ask again but
 * not what changed. Neither the manager nor the mount service is owned here, and scene building is
 * left to the injected builder.
 */
#include "blueprint_app/services/live_runtime/live_mounted_scene_source.h"

#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/live_runtime/blueprint_live_runtime_manager.h"
#include "common/services/account/api_account_service.h"
#include "common/utils/account_key_utils.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// A stopped mount leaves the switch by break and shares the last return with any value outside the
// four cases, so an unexpected status shows as stopped.
ChartMountStatus chartStatus(BlueprintTradeMountStatus s)
{
    switch (s) {
    case BlueprintTradeMountStatus::running: return ChartMountStatus::running;
    case BlueprintTradeMountStatus::paused: return ChartMountStatus::paused;
    case BlueprintTradeMountStatus::error: return ChartMountStatus::error;
    case BlueprintTradeMountStatus::stopped: break;
    }
    return ChartMountStatus::stopped;
}

} // namespace

LiveMountedBlueprintSceneSource::LiveMountedBlueprintSceneSource(BlueprintLiveRuntimeManager* manager,
                                                                 BlueprintTradeMountService* mounts,
                                                                 SceneBuilder builder)
    : m_manager(manager)
    , m_mounts(mounts)
    , m_changes(std::make_unique<RxNotifier>())
    , m_builder(std::move(builder))
{
    // The notifier is the context of the connections and is captured instead of this, so they end
    // by themselves when m_changes is destroyed.
    RxNotifier* notifier = m_changes.get();
    if (m_manager)
        QObject::connect(m_manager, &BlueprintLiveRuntimeManager::changed, notifier, [notifier] { emit notifier->changed(); });
    if (m_mounts)
        QObject::connect(m_mounts->mounts.notifier(), &RxNotifier::changed, notifier, [notifier] { emit notifier->changed(); });
    // Looked up once, here: the account service has to be registered before this object is built
    // for its changes to reach the charts.
    if (auto* accounts = tryFind<ApiAccountService>())
        QObject::connect(accounts, &ApiAccountService::accountsChanged, notifier, [notifier] { emit notifier->changed(); });
}

LiveMountedBlueprintSceneSource::~LiveMountedBlueprintSceneSource() = default;

QList<ChartMountRecord> LiveMountedBlueprintSceneSource::mounts() const
{
    QList<ChartMountRecord> out;
    if (!m_mounts)
        return out;
    for (const BlueprintTradeMount& m : m_mounts->mounts) {
        ChartMountRecord r;
        r.id = m.id();
        r.accountKey = m.accountKey();
        r.accountPlatform = m.accountPlatform();
        r.symbol = m.symbol();
        // Whatever is not spot is shown as futures.
        r.marketType = m.marketType() == BlueprintTradeMountMarketType::spot ? ChartMountMarketType::spot
                                                                             : ChartMountMarketType::futures;
        r.status = chartStatus(m.status());
        r.updatedAtMs = m.updatedAtMs();
        out.append(r);
    }
    return out;
}

std::optional<ChartMountRuntimeSnapshot> LiveMountedBlueprintSceneSource::runtimeSnapshot(const QString& mountId) const
{
    if (!m_manager)
        return std::nullopt;
    const std::optional<BlueprintTradeRuntimeSnapshot> s = m_manager->snapshot(mountId);
    if (!s)
        return std::nullopt;
    ChartMountRuntimeSnapshot out;
    out.status = chartStatus(s->status);
    out.updatedAtMs = s->updatedAtMs;
    out.interval = s->interval;
    // The published scene is never written again: it is shared, not copied.
    if (s->scene && s->scene->is_object())
        out.chartVisualScene = s->scene;
    return out;
}

qix::QixVisualScene LiveMountedBlueprintSceneSource::buildScene(const Json& scene, const qix::KLineList& klines,
                                                                ChartVisualSceneBuildCache& cache, bool preferIndexAnchors)
{
    // Calling an empty std::function would throw, so without a builder the chart gets an empty
    // scene.
    return m_builder ? m_builder(scene, klines, cache, preferIndexAnchors) : qix::QixVisualScene{};
}

QString LiveMountedBlueprintSceneSource::currentAccountKey() const
{
    auto* accounts = tryFind<ApiAccountService>();
    if (!accounts)
        return {};
    const std::optional<Json> current = accounts->currentLoggedInAccount();
    return current ? AccountKeyUtils::resolve(*current) : QString();
}

} // namespace morvi
