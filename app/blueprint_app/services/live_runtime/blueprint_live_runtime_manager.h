#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_app/services/blueprint_mount_compilation.h"
#include "blueprint_app/services/blueprint_mount_log.h"
#include "blueprint_app/services/live_runtime/live_runtime_support.h"
#include "blueprint_core/models/compiled.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/runtime_engine/runtime_engine.h"
#include "common/services/order/order_types.h"
#include "common/services/system/system_power_event.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/rx.h"

namespace morvi {

class BlueprintTradeMountService;
class AsyncCompleter;

// The published state of one mount: what charts and the editor read.
struct BlueprintTradeRuntimeSnapshot
{
    QString mountId;
    BlueprintTradeMountStatus status = BlueprintTradeMountStatus::stopped;
    qint64 updatedAtMs = 0;
    QString trigger;
    QString lastError;
    int orderCount = 0;
    int diagnosticCount = 0;
    QString interval;
    // Shared read-only with the mount's runtime state and every reader: a new scene is a new value.
    blueprint_live::SharedScene scene;

    // The scene's map; an empty map when none.
    const JsonObject& chartVisualScene() const { return blueprint_live::sceneObject(scene); }
};

// Runs trade mounts: binds each to its account, market and interval, compiles its blueprint, and runs the
// engine's pass for it on a timer of its own, live or on paper. Everything runs on the UI event loop.
//
// Every run of a mount (each start) carries a token of its own: stopping or restarting the mount retires the
// token, so a pass of the old run that is still waiting stores nothing, publishes nothing, and its remaining
// orders are refused before they reach the exchange. Order and position events that arrive while a pass of the
// mount runs wait in the mount's inbox and are queued after the pass has stored its state.
class BlueprintLiveRuntimeManager final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BlueprintLiveRuntimeManager)

public:
    struct Options
    {
        // The "blueprint" folder of the mount logs (tests); the data folder's when empty.
        QString logFolder;
        // The gateway of the passes; the registered runtime gateway when not given.
        std::shared_ptr<BlueprintRuntimeGateway> gateway;
    };

    explicit BlueprintLiveRuntimeManager(BlueprintTradeMountService* mountService, Options options = {});
    ~BlueprintLiveRuntimeManager() override;

    // Starts (or restarts) the mount; true when it is running afterwards. A failed start stores the reason as
    // the mount's lastError.
    QCoro::Task<bool> startMount(BlueprintDocument document, BlueprintTradeMount mount, bool executeImmediately = true,
                                 bool restoredFromStartup = false);
    QCoro::Task<void> stopMount(QString mountId, bool persist = true, bool updateSnapshot = true);
    // Applies changed parameter values or risk settings to a running mount without restarting it; false when
    // that is not possible (the caller then saves and restarts the mount).
    QCoro::Task<bool> hotUpdate(BlueprintDocument document, BlueprintTradeMount mount);
    // At application start: restarts every stored running mount whose blueprint is among the documents.
    QCoro::Task<void> restore(std::vector<BlueprintDocument> documents);
    bool isRunning(const QString& mountId) const { return m_timers.contains(mountId); }
    // Why the mount's blueprint would not compile for it, as a start would say it; "" when it compiles.
    QString compileRefusal(const BlueprintDocument& document, const BlueprintTradeMount& mount) const;

    std::optional<BlueprintTradeRuntimeSnapshot> snapshot(const QString& mountId) const;
    QList<BlueprintTradeRuntimeSnapshot> snapshots() const { return m_snapshots.values(); }

    // Asked by a chart just before it drops its kline stream: true when a running mount trades the same symbol
    // and market, in which case the manager keeps the stream and releases it when no mount needs it.
    bool retainChartKlineSubscriptionIfRunning(const QString& interval, const QString& marketType, const QString& symbol);
    QCoro::Task<void> stopLiveMountsNotMatchingCurrentAccount();
    // A chart-only pass over a chart's full candles for every running mount bound to it; how many were refreshed.
    QCoro::Task<int> refreshMountedChartVisualSceneForHistory(QString accountKey, QString platform,
                                                              QList<qix::KLineEntity> candles, QString interval,
                                                              QString marketType, QString symbol);
    // The mount's runtime state (a copy), for diagnosis and tests.
    std::optional<BlueprintRuntimeState> runtimeState(const QString& mountId) const;
    // Waits until no pass, event routing or history refresh of any mount is in flight (tests, shutdown).
    bool isIdle() const;

    void handleOrderServiceRuntimeEvent(const OrderServiceRuntimeEvent& event);
    void handleSystemPowerEvent(const SystemPowerEvent& event);

signals:
    // A mount's snapshot or running state changed.
    void changed(const QString& mountId);

protected:
    void onInit() override;
    void onClose() override;

private:
    struct RunToken
    {
        quint64 generation = 0;
        bool active = true;
    };
    struct RuntimeEntry
    {
        std::shared_ptr<const CompiledBlueprint> compiled;
        BlueprintTradeMount mount;
        BlueprintMountRuntimeBinding binding;
        std::shared_ptr<RunToken> token;
        std::shared_ptr<BlueprintRuntimeService> engine;
        // What the passes write of the mount and the binding above, made once.
        struct RunTexts
        {
            std::string logMembers;
            blueprint_live::RuntimeBindingValues bindingValues;
        };
        std::shared_ptr<const RunTexts> runTexts;
    };
    struct InFlight
    {
        quint64 generation = 0;
        std::shared_ptr<AsyncCompleter> done;
    };
    struct InboxEntry
    {
        QString queue;
        JsonObject eventMap;
    };
    // The scene a run's passes draw on in place, and the published scene of equal content it stands for.
    struct WorkScene
    {
        std::shared_ptr<const Json> scene;
        blueprint_live::SharedScene published;
        // The place in the scene's write log where it was last made equal to the published one.
        chart_outputs::SceneWriteMark writes;
        // Set when the pass that kept it found the scene the published one's equal and the scene it started from
        // the running snapshot's too: the published scene, which a later pass that finds the same need not merge.
        blueprint_live::SharedScene settledOn;
    };
    struct RetainedSubscription
    {
        int count = 0;
        blueprint_live::KlineBinding binding;
    };
    class GuardedGateway;

    void bindOrderServiceRuntimeEvents();
    void bindSystemPowerEvents();
    void bindAccountSwitchEvents();
    void rememberObservedAccount();
    BlueprintMountAccounts currentAccounts() const;

    std::optional<BlueprintMountRuntimeBinding> resolveRuntimeBinding(const BlueprintDocument& document,
                                                                      const BlueprintTradeMount& mount) const;
    std::optional<CompiledBlueprint> compileForMount(const BlueprintDocument& document, const BlueprintTradeMount& mount,
                                                     const BlueprintMountRuntimeBinding& binding,
                                                     std::vector<BlueprintCompileIssue>* issues) const;
    BlueprintTradeMount mountWithCurrentBlueprintSnapshot(const BlueprintDocument& document,
                                                          const BlueprintTradeMount& mount) const;
    std::optional<BlueprintDocument> documentForMount(const std::vector<BlueprintDocument>& documents,
                                                      const BlueprintTradeMount& mount) const;
    QString unsupportedMountMarketMessage(const BlueprintDocument& document, const BlueprintTradeMount& mount) const;
    std::shared_ptr<BlueprintRuntimeService> makeEngine(const QString& mountId, const std::shared_ptr<RunToken>& token);

    QCoro::Task<void> failMount(BlueprintTradeMount mount, QString message, std::shared_ptr<RunToken> token = {});
    // Awaits a change of the mount store; a failed write leaves the change in the list (and the run as it
    // is) and tells the trader that it was not saved.
    QCoro::Task<void> saveMountChange(QString mountId, QCoro::Task<void> change);
    void retireRun(const QString& mountId);
    // Publishes the snapshot and hands its scene to the mount store without waiting for the save.
    void setSnapshot(const QString& mountId, BlueprintTradeRuntimeSnapshot snapshot);
    // A published copy of a pass's scene (its spare written over when it is free).
    static std::shared_ptr<const RuntimeEntry::RunTexts> runTextsOf(const BlueprintTradeMount& mount,
                                                                   const BlueprintMountRuntimeBinding& binding);
    blueprint_live::SharedScene publishedCopy(const QString& mountId, const Json& scene);
    void writeSceneOnMount(const QString& mountId, const blueprint_live::SharedScene& scene);
    void updateSnapshotStatus(const QString& mountId);
    void scheduleDelayedFirstExecution(qint64 cadenceMs, const QString& mountId);
    void schedulePeriodicExecution(qint64 cadenceMs, const QString& mountId);
    void executeCurrentRuntimeEntry(const QString& mountId);
    QCoro::Task<void> executeOnce(RuntimeEntry entry);
    QString resolveRestoreOnStartDecision(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding) const;
    void flushInbox(const QString& mountId);
    void endInFlight(const QString& mountId, quint64 generation);

    QCoro::Task<JsonObject> restoredOrderPlotSceneForMount(BlueprintTradeMount mount);
    QCoro::Task<void> executeStartupChartVisualWarmup(RuntimeEntry entry);
    QCoro::Task<bool> executeChartVisualHistoryRefresh(blueprint_live::KlineBinding binding, RuntimeEntry entry,
                                                       JsonObject payload);
    void attachChartWindowOhlcvSnapshot(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding,
                                        BlueprintRuntimeState& state, bool closedOnly, qint64 nowMs) const;
    void syncRestoredHomeChartInterval(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding);
    bool hasRunningMountForKlineBinding(const blueprint_live::KlineBinding& binding) const;
    QCoro::Task<void> releaseUnusedRetainedChartKlineSubscriptions();
    QCoro::Task<void> releaseAllRetainedChartKlineSubscriptions();
    bool runtimeEntryBelongsToAccount(const RuntimeEntry& entry, const QString& accountKey, const QString& platformHint) const;
    QCoro::Task<void> recoverRunningMountsAfterWake(SystemPowerEvent event);

    // Order events: attributed by the payload at once, else through the live-order table.
    void deliverOrderEvent(const OrderServiceRuntimeEvent& event, const QString& mountId, JsonObject map);
    QString resolveMountIdFromPayload(const JsonObject& eventMap) const;
    QCoro::Task<void> routeOrderEventFromDatabase(OrderServiceRuntimeEvent event, JsonObject eventMap);
    QStringList resolvePositionEventMountIds(const OrderServiceRuntimeEvent& event, const JsonObject& eventMap) const;
    QString resolveMountIdFromClientOrderTag(const QString& clientOrderId) const;
    void deliverEvent(const QString& mountId, const JsonObject& eventMap, const QString& queue);
    QCoro::Task<void> persistRuntimeOrderEvent(OrderServiceRuntimeEvent event, QString mountId, JsonObject eventMap);

    void appendMountLog(const QString& mountId, const QString& type, const JsonObject& payload);
    // The same with the payload given as its JSON text.
    void appendMountLogText(const QString& mountId, const QString& type, std::string_view payloadJson);

    // Guarded: at shutdown the store may go before the manager.
    QPointer<BlueprintTradeMountService> m_mountService;
    Options m_options;
    BlueprintCompilerService m_compiler;
    BlueprintMountLog m_log;
    QHash<QString, BlueprintTradeRuntimeSnapshot> m_snapshots;
    QHash<QString, TimerHandle> m_timers;
    QHash<QString, RuntimeEntry> m_runtimeEntries;
    QHash<QString, BlueprintRuntimeState> m_runtimeStates;
    QHash<QString, InFlight> m_inFlight;
    QHash<QString, std::vector<InboxEntry>> m_inbox;
    QHash<QString, qint64> m_lastExecutionAtMs;
    QHash<QString, RetainedSubscription> m_retained;
    QHash<QString, quint64> m_generations;
    QHash<QString, WorkScene> m_workScenes;
    // Per mount, the scenes it published before the last one (the newest last, three at most): the next changed
    // scene is written over the newest no one else holds any more instead of copied anew. The mount store holds the
    // scene it saved last, and while it writes its file the one saved before.
    QHash<QString, std::vector<blueprint_live::SharedScene>> m_spareScenes;
    std::optional<qint64> m_lastSystemSleepAtMs;
    QString m_observedAccountKey;
    QString m_observedAccountPlatform;
    QMetaObject::Connection m_orderEvents;
    QMetaObject::Connection m_powerEvents;
    QMetaObject::Connection m_accountEvents;
    int m_routing = 0;  // events waiting on the live-order table
    int m_refreshing = 0;
    // False once the manager is gone: a pass or an event still suspended then resumes into nothing of it.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace morvi
