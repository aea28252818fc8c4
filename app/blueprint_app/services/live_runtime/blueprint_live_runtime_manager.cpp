/*
 * Runs mounted blueprints: a started mount has an entry with its compiled blueprint, engine and
 * run token, and a timer whose ticks start passes. A pass runs the engine on a copy of the mount's
 * state, stores the resulting state, publishes a snapshot, logs and notifies. m_inFlight keeps
 * regular passes and history refreshes of one mount apart; order events arriving meanwhile wait in
 * m_inbox. Ending a run switches its token off, which blocks further orders and makes a late pass
 * drop its state. Code resumed after a wait relies on m_alive, the token or the generation to
 * learn whether its run still stands.
 */
#include "blueprint_app/services/live_runtime/blueprint_live_runtime_manager.h"

#include <atomic>
#include <cstring>

#include <QCryptographicHash>
#include <QDebug>
#include <QSet>

#include "blueprint_app/services/blueprint_order_notifications.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_app/services/runtime_gateway/blueprint_runtime_gateway_service.h"
#include "blueprint_core/models/runtime_bundle.h"
#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "common/i18n/translation.h"
#include "common/services/account/api_account_service.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/config_service.h"
#include "common/services/database_service.h"
#include "common/services/market/realtime_chart_window.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/notification/app_notification_service.h"
#include "common/services/order_service.h"
#include "common/services/system/system_keep_alive_service.h"
#include "common/utils/account_key_utils.h"
#include "global/async_completer.h"
#include "global/service_registry.h"

namespace morvi {

using namespace blueprint_live;

namespace {

Json text(const QString& s)
{
    return Json(s.toStdString());
}

qint64 nowEpochMs()
{
    return Clock::instance().epochMs();
}

bool isLive(const BlueprintTradeMount& m)
{
    return m.runtimeMode() == BlueprintTradeMountRuntimeMode::live;
}

void debugLine(const QString& line)
{
    qDebug().noquote() << line;
}

// The reason a refused order operation carries back to the engine once its run has ended.
const QString kNotRunningReason = QStringLiteral("blueprint_live_mount_not_running");
// The state key of the chart scene. State and snapshot normally share one scene object after a
// pass, and executeOnce compares the pointer stored here to see whether its work scene still
// belongs to it.
const QString kSceneKey = QStringLiteral("chart.visual.scene");

} // namespace

// The runtime gateway of one run: everything passes through to the app's gateway, except that once the run has
// ended (its mount was stopped, restarted or failed) no order operation leaves any more.
class BlueprintLiveRuntimeManager::GuardedGateway final : public BlueprintRuntimeGateway
{
public:
    // `explicitTarget` may be null; target() then looks for the registered gateway service.
    GuardedGateway(std::shared_ptr<RunToken> token, std::shared_ptr<BlueprintRuntimeGateway> explicitTarget)
        : m_token(std::move(token))
        , m_explicit(std::move(explicitTarget))
    {
    }

    BlueprintRuntimeGatewayContext resolveContext(const JsonObject& metadata, const QString& runtimeMode,
                                                  BlueprintRuntimeState& state) const override
    {
        return target().resolveContext(metadata, runtimeMode, state);
    }
    // Handed on as the target's own task: every pass reads the market, so no frame of this one's is made.
    QCoro::Task<BlueprintRuntimeMarketSnapshot> buildMarketSnapshot(BlueprintRuntimeGatewayContext context,
                                                                    BlueprintRuntimeDataRequests ohlcvRequests,
                                                                    QStringList symbols) override
    {
        return target().buildMarketSnapshot(std::move(context), std::move(ohlcvRequests), std::move(symbols));
    }
    QCoro::Task<JsonObject> buildOpenInterestSnapshot(BlueprintRuntimeGatewayContext context,
                                                      BlueprintRuntimeDataRequests requests, QStringList symbols) override
    {
        BlueprintRuntimeGateway& t = target();
        co_return co_await t.buildOpenInterestSnapshot(std::move(context), std::move(requests), std::move(symbols));
    }
    QCoro::Task<BlueprintRuntimeLiveOrderResult> submitLiveOrder(BlueprintRuntimeGatewayContext context, JsonObject extra,
                                                                 QString intentId, QString orderType, QString quantityUnit,
                                                                 double referencePrice, double quantity, bool close,
                                                                 QString side, QString symbol) override
    {
        // Tested when the operation begins, not while it runs. An order past this point goes on to
        // the target even if the run ends meanwhile; executeOnce then logs it and notifies about
        // it from the stale pass.
        if (!m_token->active)
            co_return refused();
        BlueprintRuntimeGateway& t = target();
        co_return co_await t.submitLiveOrder(std::move(context), std::move(extra), std::move(intentId), std::move(orderType),
                                             std::move(quantityUnit), referencePrice, quantity, close, std::move(side),
                                             std::move(symbol));
    }
    QCoro::Task<BlueprintRuntimeLiveOrderResult> closeLivePosition(QString closeSide, BlueprintRuntimeGatewayContext context,
                                                                   QString intentId, QString symbol,
                                                                   double referencePrice) override
    {
        // Closing counts as an order operation as well: a late pass must not close a position that
        // a newer run of the same mount may already be managing.
        if (!m_token->active)
            co_return refused();
        BlueprintRuntimeGateway& t = target();
        co_return co_await t.closeLivePosition(std::move(closeSide), std::move(context), std::move(intentId),
                                               std::move(symbol), referencePrice);
    }
    QCoro::Task<BlueprintRuntimeLiveOrderResult> cancelLiveOrder(QString algoId, QString clientAlgoId,
                                                                 QString clientOrderId,
                                                                 BlueprintRuntimeGatewayContext context,
                                                                 QString intentId, QString orderId, QString symbol) override
    {
        if (!m_token->active)
            co_return refused();
        BlueprintRuntimeGateway& t = target();
        co_return co_await t.cancelLiveOrder(std::move(algoId), std::move(clientAlgoId), std::move(clientOrderId),
                                             std::move(context), std::move(intentId), std::move(orderId), std::move(symbol));
    }
    QCoro::Task<BlueprintRuntimeLiveOrderResult> cancelAllLiveOrders(BlueprintRuntimeGatewayContext context,
                                                                     QString intentId, QString symbol) override
    {
        if (!m_token->active)
            co_return refused();
        BlueprintRuntimeGateway& t = target();
        co_return co_await t.cancelAllLiveOrders(std::move(context), std::move(intentId), std::move(symbol));
    }
    QCoro::Task<BlueprintRuntimeLiveOrderResult> updateLivePositionTpSl(BlueprintRuntimeGatewayContext context,
                                                                        QString positionSide,
                                                                        std::optional<double> stopLossPrice,
                                                                        QString symbol,
                                                                        std::optional<double> takeProfitPrice) override
    {
        // Without this test a late pass could put its old stop-loss and take-profit prices over
        // those a newer run has set.
        if (!m_token->active)
            co_return refused();
        BlueprintRuntimeGateway& t = target();
        co_return co_await t.updateLivePositionTpSl(std::move(context), std::move(positionSide), stopLossPrice,
                                                    std::move(symbol), takeProfitPrice);
    }
    JsonObject analyzeOpenInterest(const std::vector<double>& values, const std::vector<qint64>& times,
                                   const std::vector<double>& closes, const std::vector<qint64>& closeTimes,
                                   int comparisonPoints, double minimumOiChangePercent,
                                   double minimumPriceChangePercent) const override
    {
        return target().analyzeOpenInterest(values, times, closes, closeTimes, comparisonPoints, minimumOiChangePercent,
                                            minimumPriceChangePercent);
    }

private:
    // A refusal is an ordinary result and not an exception, so the engine can carry the pass to
    // its end; an exception leaving the engine would make executeOnce treat the pass as failed.
    static BlueprintRuntimeLiveOrderResult refused()
    {
        BlueprintRuntimeLiveOrderResult r;
        r.status = QStringLiteral("LIVE_SKIPPED");
        r.reason = kNotRunningReason;
        return r;
    }
    // Looked up anew on each call: a gateway given in the options wins, then the registered
    // service. A service registered after the engine was made is therefore still found. With
    // neither, a plain instance of the base class answers.
    BlueprintRuntimeGateway& target() const
    {
        if (m_explicit)
            return *m_explicit;
        if (auto* registered = tryFind<BlueprintRuntimeGatewayService>())
            return *registered;
        static BlueprintRuntimeGateway none;
        return none;
    }

    // Shared with the run's entry: when retireRun switches the flag off there, the engine's
    // gateway sees it at its next order operation.
    std::shared_ptr<RunToken> m_token;
    std::shared_ptr<BlueprintRuntimeGateway> m_explicit;
};

// `mountService` may be null, and the code that uses it tests for that; the destructor does not
// delete it. m_log is built from m_options, so m_options has to be declared before m_log in the
// class, since members are initialised in declaration order.
BlueprintLiveRuntimeManager::BlueprintLiveRuntimeManager(BlueprintTradeMountService* mountService, Options options)
    : m_mountService(mountService)
    , m_options(std::move(options))
    , m_log(m_options.logFolder)
{
}

// Coroutines hold their own share of m_alive, so clearing the flag lets one that resumes later see
// that the manager is gone before it touches a member. The tokens go off too, because a pass still
// waiting keeps its engine and gateway alive and could otherwise send orders.
BlueprintLiveRuntimeManager::~BlueprintLiveRuntimeManager()
{
    *m_alive = false;
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
        it->cancel();
    for (const RuntimeEntry& e : std::as_const(m_runtimeEntries))
        e.token->active = false;
}

// Binds what is registered by now. startMount calls the same three methods again, so a service
// that appears later is picked up with the next start.
void BlueprintLiveRuntimeManager::onInit()
{
    bindOrderServiceRuntimeEvents();
    bindSystemPowerEvents();
    bindAccountSwitchEvents();
}

// The signals are cut first, so that no account, order or power event works on maps that are being
// emptied. Resetting the handles lets a later bind connect again. Snapshots and runtime states are
// left in place.
void BlueprintLiveRuntimeManager::onClose()
{
    QObject::disconnect(m_accountEvents);
    QObject::disconnect(m_orderEvents);
    QObject::disconnect(m_powerEvents);
    m_accountEvents = m_orderEvents = m_powerEvents = {};
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
        it->cancel();
    (void)releaseAllRetainedChartKlineSubscriptions();
    m_timers.clear();
    // A pass in flight owns a copy of its entry and outlives the clearing below; the shared token
    // is what still reaches it.
    for (const RuntimeEntry& e : std::as_const(m_runtimeEntries))
        e.token->active = false;
    m_runtimeEntries.clear();
}

// ---- bindings ----

void BlueprintLiveRuntimeManager::bindOrderServiceRuntimeEvents()
{
    // A valid handle means the stream is connected. Without this test each further start would add
    // a connection, and an order event would then enter the blueprint's queue more than once.
    if (m_orderEvents)
        return;
    auto* orders = tryFind<OrderService>();
    if (!orders || !orders->runtimeEventStream())
        return;
    m_orderEvents = connect(orders->runtimeEventStream(), &OrderRuntimeEventStream::event, this,
                            [this](const OrderServiceRuntimeEvent& e) { handleOrderServiceRuntimeEvent(e); });
}

void BlueprintLiveRuntimeManager::bindSystemPowerEvents()
{
    if (m_powerEvents)
        return;
    auto* keepAlive = tryFind<SystemKeepAliveService>();
    if (!keepAlive)
        return;
    // `this` as the context object makes Qt drop the connection when the manager is destroyed,
    // even if onClose was not called.
    m_powerEvents = connect(keepAlive, &SystemKeepAliveService::powerEvent, this,
                            [this](const SystemPowerEvent& e) { handleSystemPowerEvent(e); });
}

void BlueprintLiveRuntimeManager::bindAccountSwitchEvents()
{
    if (m_accountEvents)
        return;
    // Noted before connecting, so that the first accountsChanged is compared with the account in
    // use now. Against an empty key it would look like a switch and could stop live mounts.
    rememberObservedAccount();
    auto* accounts = tryFind<ApiAccountService>();
    if (!accounts)
        return;
    m_accountEvents = connect(accounts, &ApiAccountService::accountsChanged, this,
                              [this] { (void)stopLiveMountsNotMatchingCurrentAccount(); });
}

BlueprintMountAccounts BlueprintLiveRuntimeManager::currentAccounts() const
{
    // The account service is asked first. Without it the order service's account source fills in,
    // whose two callbacks may be unset and are tested one by one. With neither, `current` stays
    // empty and the account list too.
    BlueprintMountAccounts out;
    if (auto* api = tryFind<ApiAccountService>()) {
        out.current = api->currentLoggedInAccount();
        const QList<Json> list = api->accounts();
        out.accounts.assign(list.begin(), list.end());
    } else if (auto* orders = tryFind<OrderService>()) {
        const OrderService::AccountSource& source = orders->accountSource();
        if (source.currentLoggedIn)
            out.current = source.currentLoggedIn();
        if (source.records) {
            const QList<Json> list = source.records();
            out.accounts.assign(list.begin(), list.end());
        }
    }
    if (auto* config = tryFind<ConfigService>())
        out.defaultInterval = config->defaultInterval().value();
    return out;
}

void BlueprintLiveRuntimeManager::rememberObservedAccount()
{
    const std::optional<Json> current = currentAccounts().current;
    // No account is kept as two empty strings, the same form
    // stopLiveMountsNotMatchingCurrentAccount builds, so that logging in and logging out both
    // count as a change.
    m_observedAccountKey = current ? AccountKeyUtils::resolve(*current) : QString();
    m_observedAccountPlatform = current ? JsonRead::str(*current, "platform").trimmed() : QString();
}

// ---- binding, compilation, identity ----

std::optional<BlueprintMountRuntimeBinding> BlueprintLiveRuntimeManager::resolveRuntimeBinding(
    const BlueprintDocument& document, const BlueprintTradeMount& mount) const
{
    return resolveBlueprintMountRuntimeBinding(document, mount, currentAccounts());
}

namespace {

// What a mount that does not compile says: the reason and the diagnostics that stopped it.
QString compileFailureMessage(const std::vector<BlueprintCompileIssue>& issues)
{
    QString message = lookUpText(QStringLiteral("blueprint_trade_mount_compile_failed"));
    QStringList details;
    // Blank messages are left out so that no empty piece stands between the separators: issues
    // "a", " " and "b" add " a; b" to the translated text.
    for (const BlueprintCompileIssue& i : issues)
        if (!i.message.trimmed().isEmpty())
            details << i.message.trimmed();
    if (!details.isEmpty())
        message += u' ' + details.join(QStringLiteral("; "));
    return message;
}

} // namespace

// A trial of what a start would compile, changing no run, state or store entry. An empty text
// means that the blueprint compiles; anything else can be shown as the reason why it does not.
QString BlueprintLiveRuntimeManager::compileRefusal(const BlueprintDocument& document, const BlueprintTradeMount& mount) const
{
    // The binding the start would take; a mount not bound yet is compiled on its own account and interval.
    std::optional<BlueprintMountRuntimeBinding> binding = resolveRuntimeBinding(document, mount);
    if (!binding) {
        BlueprintMountRuntimeBinding own;
        // A blank account key becomes "paper", which this code treats elsewhere as having no
        // exchange account.
        own.accountKey = mount.accountKey().trimmed().isEmpty() ? QStringLiteral("paper") : mount.accountKey().trimmed();
        own.accountPlatform = mount.accountPlatform();
        own.interval = resolveBlueprintInterval(document, currentAccounts().defaultInterval);
        own.marketType = mount.marketType();
        binding = own;
    }
    std::vector<BlueprintCompileIssue> issues;
    // Goes through the same snapshot and compile steps as startMount, so the answer matches the
    // start for the same accounts and document. The compiled blueprint itself is dropped.
    if (compileForMount(document, mountWithCurrentBlueprintSnapshot(document, mount), *binding, &issues))
        return {};
    return compileFailureMessage(issues);
}

std::optional<CompiledBlueprint> BlueprintLiveRuntimeManager::compileForMount(const BlueprintDocument& document,
                                                                              const BlueprintTradeMount& mount,
                                                                              const BlueprintMountRuntimeBinding& binding,
                                                                              std::vector<BlueprintCompileIssue>* issues) const
{
    // Two ways lead to a compiled blueprint: without a "runtimeBundle" object the document's own
    // graph is compiled, with one the blueprint is rebuilt from that package. An empty result
    // means the mount cannot run, and `issues` may be null when the caller does not need the
    // reasons.
    const Json* bundleValue = document.metadata().if_contains("runtimeBundle");
    if (!bundleValue || !bundleValue->is_object())
        return compileBlueprintForMount(document, mount, binding, m_compiler, issues);
    // A package without its source: the document rebuilt from it must compile before it runs.
    const JsonArray parameters = projectBlueprintParameterMapsWithMountValues(document.metadata(), mount);
    // The mount's parameter values are laid over the document's first. The metadata and the
    // rebuilt blueprint then take that one list, so the compiler checks the same values the engine
    // will run with.
    const JsonObject metadata = blueprintMetadataForMount(document.metadata(), mount, parameters, binding);
    QString error;
    const std::optional<BlueprintRuntimeBundle> bundle = BlueprintRuntimeBundle::fromJson(bundleValue->get_object(), &error);
    if (!bundle) {
        // The reader's own text becomes an issue, so compileRefusal can say why the package did
        // not load.
        if (issues)
            issues->push_back({BlueprintIssueSeverity::error, {}, error, std::nullopt, std::nullopt});
        return std::nullopt;
    }
    CompiledBlueprint rebuilt = bundle->toCompiledBlueprint(parameters);
    BlueprintDocument::Changes c;
    c.metadata = metadata;
    // The changes carry just the metadata, so the graph stays the one rebuilt from the package
    // while the mount's values join it before the check.
    rebuilt.document = rebuilt.document.copyWith(c);
    // The package comes from outside: its graph is checked by the compiler, but what runs is the package as rebuilt.
    const BlueprintCompileResult check = m_compiler.compile(rebuilt.document);
    if (!check.success || !check.compiled) {
        // Warnings do not stop a compile and would mislead as a reason, so errors alone are passed
        // on.
        if (issues)
            for (const BlueprintCompileIssue& i : check.issues)
                if (i.severity == BlueprintIssueSeverity::error)
                    issues->push_back(i);
        return std::nullopt;
    }
    return rebuilt;
}

// Writes on the mount which document it runs: the shown name, the version and a SHA-1 of the
// encoded bytes. hotUpdate compares that hash to recognise an unchanged blueprint, and
// documentForMount uses it to tell documents with the same id apart.
BlueprintTradeMount BlueprintLiveRuntimeManager::mountWithCurrentBlueprintSnapshot(const BlueprintDocument& document,
                                                                                   const BlueprintTradeMount& mount) const
{
    QString name = JsonRead::str(Json(document.metadata()), "displayName").trimmed();
    if (name.isEmpty())
        name = document.name();
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(document.encodeBytes(), QCryptographicHash::Sha1).toHex());
    // When nothing differs the mount comes back as it was, with its old updatedAtMs, so that
    // starting the same document again does not by itself mark it as changed.
    if (mount.blueprintName() == name && mount.blueprintVersion() == document.version() && mount.blueprintHash() == hash)
        return mount;
    BlueprintTradeMount::Changes c;
    c.blueprintName = name;
    c.blueprintVersion = document.version();
    c.blueprintHash = hash;
    c.updatedAtMs = nowEpochMs();
    return mount.copyWith(c);
}

QString BlueprintLiveRuntimeManager::unsupportedMountMarketMessage(const BlueprintDocument& document,
                                                                   const BlueprintTradeMount& mount) const
{
    // The name falls through from the display name to the document's, then the mount's, and last
    // to a translated "untitled" text, so that the message has something to call the blueprint.
    QString blueprint = JsonRead::str(Json(document.metadata()), "displayName").trimmed();
    if (blueprint.isEmpty())
        blueprint = document.name().trimmed();
    if (blueprint.isEmpty())
        blueprint = mount.blueprintName().trimmed();
    if (blueprint.isEmpty())
        blueprint = lookUpText(QStringLiteral("untitled_blueprint_name"));
    const QString market = lookUpText(mount.marketType() == BlueprintTradeMountMarketType::spot ? QStringLiteral("spot_label")
                                                                                              : QStringLiteral("futures_label"));
    return lookUpTextWithParams(QStringLiteral("blueprint_trade_mount_unsupported_market"),
                                {{QStringLiteral("blueprint"), blueprint}, {QStringLiteral("market"), market}});
}

// A start makes a new engine with its own chart outputs and indicator registry, so nothing these
// keep passes from one run to the next; hotUpdate goes on with the engine it finds. The token
// given to the gateway ties the engine's orders to this one run.
std::shared_ptr<BlueprintRuntimeService> BlueprintLiveRuntimeManager::makeEngine(const QString&,
                                                                                 const std::shared_ptr<RunToken>& token)
{
    BlueprintRuntimeService::Options options;
    options.gateway = std::make_shared<GuardedGateway>(token, m_options.gateway);
    options.chart = std::make_shared<BlueprintChartOutputs>();
    options.indicators = std::make_shared<BlueprintIndicatorRegistry>();
    // Only the execution log reads a pass's traces, and only those of a triggered pass.
    options.keepTrace = [](const BlueprintNodeSchema& schema, const char* phase) {
        // `phase` is a C string, so it is compared by its characters; == would compare addresses.
        return executionLogKeepsTrace(schema.id, std::strcmp(phase, "event_flow") == 0);
    };
    options.traceTriggeredOnly = true;
    return std::make_shared<BlueprintRuntimeService>(options);
}

// ---- snapshots ----

std::optional<BlueprintTradeRuntimeSnapshot> BlueprintLiveRuntimeManager::snapshot(const QString& mountId) const
{
    const auto it = m_snapshots.constFind(mountId);
    if (it == m_snapshots.cend())
        return std::nullopt;
    return *it;
}

std::optional<BlueprintRuntimeState> BlueprintLiveRuntimeManager::runtimeState(const QString& mountId) const
{
    // While a pass is in flight this is the state from before it: executeOnce works on a copy and
    // stores the result at the end, and events that came in meanwhile are still in the inbox.
    const auto it = m_runtimeStates.constFind(mountId);
    if (it == m_runtimeStates.cend())
        return std::nullopt;
    return *it;
}

bool BlueprintLiveRuntimeManager::isIdle() const
{
    // Idle means no pass, no database lookup for an order event and no history refresh. A mount
    // that merely waits for its next tick counts as idle.
    return m_inFlight.isEmpty() && m_routing == 0 && m_refreshing == 0;
}

void BlueprintLiveRuntimeManager::setSnapshot(const QString& mountId, BlueprintTradeRuntimeSnapshot snapshot)
{
    // Snapshots enter m_snapshots through here alone, which gives them two properties: `mountId`
    // matches the key and the scene pointer is not null. Readers of stored snapshots can rely on
    // both.
    snapshot.mountId = mountId;
    if (!snapshot.scene)
        snapshot.scene = shareScene({});
    // Taken out before the snapshot is moved into the map. The signal comes last, so a slot that
    // asks for the snapshot or reads the mount finds the new scene.
    const SharedScene scene = snapshot.scene;
    m_snapshots.insert(mountId, std::move(snapshot));
    writeSceneOnMount(mountId, scene);
    emit changed(mountId);
}

void BlueprintLiveRuntimeManager::writeSceneOnMount(const QString& mountId, const SharedScene& scene)
{
    if (!m_mountService)
        return;
    // Most passes within a bar draw what the last one drew: the store compares once and then writes nothing.
    (void)m_mountService->updateChartVisualScene(scene, mountId);
}

std::shared_ptr<const BlueprintLiveRuntimeManager::RuntimeEntry::RunTexts>
BlueprintLiveRuntimeManager::runTextsOf(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding)
{
    // Built once for a run and shared by the copies of its entry, so that passes need not put the
    // same log members and binding values together again. Whoever changes the mount or the binding
    // of an entry must build them anew, as hotUpdate does.
    return std::make_shared<const RuntimeEntry::RunTexts>(
        RuntimeEntry::RunTexts{executionLogRunMembers(mount, binding), runtimeBindingValues(mount, binding)});
}

// Returns a scene equal to `scene` but in an object of its own, so that the run can go on drawing
// on its work scene while the state, the snapshot and the mount hold the published one. A spare
// scene of the mount is overwritten where one is free, which saves building a large tree anew.
SharedScene BlueprintLiveRuntimeManager::publishedCopy(const QString& mountId, const Json& scene)
{
    const auto spares = m_spareScenes.find(mountId);
    if (spares == m_spareScenes.end())
        return shareScene(scene.get_object());
    // Searched from the back, where executeOnce puts the scenes it replaced last.
    std::vector<SharedScene>& list = *spares;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        // Held here only: no reader can see it change.
        if (!*it || it->use_count() != 1 || !(*it)->is_object())
            continue;
        // The mount store's writer thread may have been the last other holder: its reads come before this write.
        std::atomic_thread_fence(std::memory_order_acquire);
        SharedScene free = std::move(*it);
        // The base of a reverse iterator lies one place behind its element, so std::next brings it
        // back onto it. With three spares and `it` at the last, std::next(it).base() is index 2,
        // the slot just emptied by the move.
        list.erase(std::next(it).base());
        // Writing through the pointer to const rests on the use count of one tested above; with a
        // second holder, a published scene would change under its reader.
        assignJsonInPlace(const_cast<Json&>(*free), scene);
        return free;
    }
    return shareScene(scene.get_object());
}

// Sets the status to stopped whatever it was before. Trigger, counts and interval of the last
// snapshot stay, while the empty scene makes setSnapshot clear the drawing on the mount as well.
void BlueprintLiveRuntimeManager::updateSnapshotStatus(const QString& mountId)
{
    BlueprintTradeRuntimeSnapshot s;
    if (const auto it = m_snapshots.constFind(mountId); it != m_snapshots.cend())
        s = *it;
    s.status = BlueprintTradeMountStatus::stopped;
    s.updatedAtMs = nowEpochMs();
    s.scene = shareScene({});
    setSnapshot(mountId, std::move(s));
}

// ---- lifecycle ----

void BlueprintLiveRuntimeManager::retireRun(const QString& mountId)
{
    // stopMount and failMount both end a run through these steps. The timer goes first so that no
    // new pass starts; then the token goes off, so that a pass in flight can place no further
    // order and its state is dropped.
    if (auto it = m_timers.find(mountId); it != m_timers.end()) {
        it->cancel();
        m_timers.erase(it);
    }
    if (auto it = m_runtimeEntries.find(mountId); it != m_runtimeEntries.end()) {
        it->token->active = false;
        m_runtimeEntries.erase(it);
    }
    // The runtime state, the snapshot and the in-flight mark stay: a pass still out removes its
    // own mark through endInFlight, and a new run waits for exactly that before its first pass.
    m_lastExecutionAtMs.remove(mountId);
    m_workScenes.remove(mountId);
    m_spareScenes.remove(mountId);
    // Raised even when there was no entry yet, so that a startMount waiting for the store notices
    // that it was stopped in between.
    ++m_generations[mountId];
}

// Checks, binding and compilation come first, and a failure there goes to failMount, which also
// ends a run already going. After that the old run is retired, the mount is stored as running,
// state and entry are put in place, the snapshot is published and the timer is set. True means
// that the run stands with its timer.
QCoro::Task<bool> BlueprintLiveRuntimeManager::startMount(BlueprintDocument document, BlueprintTradeMount mount,
                                                          bool executeImmediately, bool restoredFromStartup)
{
    bindOrderServiceRuntimeEvents();
    bindSystemPowerEvents();
    bindAccountSwitchEvents();
    mount = mountWithCurrentBlueprintSnapshot(document, mount);
    const QString id = mount.id();
    if (!blueprintSupportsTradeMountMarket(document, mount.marketType())) {
        const QString message = unsupportedMountMarketMessage(document, mount);
        co_await failMount(mount, message);
        co_return false;
    }
    const std::optional<BlueprintMountRuntimeBinding> binding = resolveRuntimeBinding(document, mount);
    if (!binding) {
        const QString message = lookUpText(QStringLiteral("please_login_account"));
        co_await failMount(mount, message);
        co_return false;
    }
    if (restoredFromStartup)
        syncRestoredHomeChartInterval(mount, *binding);
    std::optional<CompiledBlueprint> compiled = compileForMount(document, mount, *binding, nullptr);
    if (!compiled) {
        co_await failMount(mount, QStringLiteral("Blueprint compile failed; mount cannot start."));
        co_return false;
    }
    // The drawing of the run being replaced, kept so that the chart does not go blank before the
    // new run's first pass. A mount that was stopped or had failed has none to carry over.
    SharedScene restartScene;
    if (const auto it = m_snapshots.constFind(id); it != m_snapshots.cend() && it->status == BlueprintTradeMountStatus::running)
        restartScene = it->scene;

    // Ends the old run without writing "stopped" to the store or the snapshot, since the mount is
    // about to be stored and shown as running. Retained candle subscriptions are not looked at
    // here either, but at the end of the start.
    co_await stopMount(id, false, false);
    // If the number was 4, stopMount has made it 5 and this start takes 6. A stop or another start
    // from now on makes it 7 or more, and superseded() turns true.
    const quint64 generation = ++m_generations[id];
    // The lambda holds its own share of the flag and tests it first, because m_generations is a
    // member and may be gone by the time a wait ends.
    const std::shared_ptr<bool> alive = m_alive;
    const auto superseded = [this, alive, id, generation] { return !*alive || m_generations.value(id) != generation; };

    const qint64 now = nowEpochMs();
    BlueprintTradeMount::Changes c;
    // A paper binding does not replace the account key the mount already carries.
    if (binding->accountKey != u"paper")
        c.accountKey = binding->accountKey;
    if (!binding->accountPlatform.isEmpty())
        c.accountPlatform = binding->accountPlatform;
    c.status = BlueprintTradeMountStatus::running;
    c.updatedAtMs = now;
    c.startedAtMs = now;
    // Set to an empty text on purpose: the changes would otherwise leave the error of an earlier
    // failure on the mount.
    c.lastError = QString();
    const BlueprintTradeMount started = mount.copyWith(c);
    // A failed write does not end the start: saveMountChange reports it and the run goes on from
    // memory.
    if (m_mountService)
        co_await saveMountChange(id, m_mountService->upsert(started));
    // The mount may have been stopped or started again during the write. Going on would put this
    // run's state and entry over those of the newer one.
    if (superseded())
        co_return false;

    BlueprintRuntimeState state = initialRuntimeState(started, *binding);
    if (restoredFromStartup) {
        // Only a live futures mount can have an exchange position that matters for its start
        // event. For it the decision is left to a pass, which asks resolveRestoreOnStartDecision
        // when the positions can be looked at.
        const bool pending = isLive(started) && binding->marketType == BlueprintTradeMountMarketType::futures;
        // The nodes as they run: the mount's parameter values (a bar timeframe among them) applied.
        primeRuntimeStateForStartupRestore(pending, compiled->document, *binding, state, now);
        // The first drawing of a restored mount comes from the scene stored on the mount, or, if
        // that has no content, from its recorded orders. It is merged with what the state already
        // holds and does not replace it.
        JsonObject seed = mount.chartVisualScene();
        if (!hasChartVisualContent(seed)) {
            seed = co_await restoredOrderPlotSceneForMount(started);
            if (superseded())
                co_return false;
        }
        if (hasChartVisualContent(seed))
            state.set(kSceneKey, mergeChartVisualScenes(extractChartVisualScene(state), seed));
    }
    m_runtimeStates.insert(id, state);
    // Events of the previous run that still wait for its pass belong to that run.
    m_inbox.remove(id);
    // One token goes to both the entry and the engine's gateway. Its generation marks the passes
    // of this run, which is how endInFlight tells them from those of an earlier run.
    auto token = std::make_shared<RunToken>();
    token->generation = generation;
    RuntimeEntry entry{std::make_shared<const CompiledBlueprint>(std::move(*compiled)), started, *binding, token,
                       makeEngine(id, token),
                       runTextsOf(started, *binding)};
    // The run can be found from here on but has no timer yet. Code that needs a fully started
    // mount, such as hotUpdate and the history refresh, therefore tests for the timer as well.
    m_runtimeEntries.insert(id, entry);

    // The sum over the subscription lists, not the number of lists: two of them with three and one
    // edges log 4.
    int compiledEdges = 0;
    for (const auto& sub : entry.compiled->eventSubscriptions)
        compiledEdges += int(sub.second.size());
    JsonObject log;
    log["runtimeMode"] = text(blueprintTradeMountName(started.runtimeMode()));
    log["accountKey"] = text(binding->accountKey);
    log["accountPlatform"] = text(binding->accountPlatform);
    log["blueprintId"] = text(started.blueprintId());
    log["blueprintName"] = text(started.blueprintName());
    log["blueprintHash"] = text(started.blueprintHash());
    log["nodeCount"] = qint64(document.nodes().size());
    log["connectionCount"] = qint64(document.connections().size());
    log["compiledEventEdgeCount"] = compiledEdges;
    log["symbol"] = text(started.symbol());
    log["marketType"] = text(blueprintTradeMountName(binding->marketType));
    log["interval"] = text(binding->interval);
    // Spot has no leverage, so 1 is logged whatever the mount says.
    log["leverage"] = binding->marketType == BlueprintTradeMountMarketType::futures ? started.leverage() : 1;
    appendMountLog(id, QStringLiteral("mount_started"), log);

    BlueprintTradeRuntimeSnapshot snap;
    snap.status = BlueprintTradeMountStatus::running;
    snap.updatedAtMs = nowEpochMs();
    snap.interval = binding->interval;
    snap.scene = hasChartVisualContent(sceneObject(restartScene)) ? restartScene : sharedChartVisualScene(state);
    // Asked before the move, after which `snap` no longer has its scene.
    const bool publishedHasContent = hasChartVisualContent(snap.chartVisualScene());
    setSnapshot(id, std::move(snap));

    // The extra drawing pass is made just for a restored mount with nothing to show. Its first
    // regular pass comes after a delay, and the chart would stay blank until then.
    if (restoredFromStartup && !publishedHasContent) {
        co_await executeStartupChartVisualWarmup(entry);
        if (superseded())
            co_return false;
    }
    const qint64 cadence = executionCadenceMs(started.runtimeMode(), binding->interval);
    if (executeImmediately) {
        // The periodic timer is set after this pass has ended, so its first tick comes one full
        // cadence later and does not fall into the pass.
        co_await executeOnce(entry);
        if (!*alive)
            co_return false;
        // The pass may have failed the mount, or the mount may have been stopped while it ran. A
        // timer set now would make a mount without a run look started.
        if (superseded() || !m_runtimeEntries.contains(id)) {
            co_await releaseUnusedRetainedChartKlineSubscriptions();
            co_return false;
        }
        schedulePeriodicExecution(cadence, id);
    } else {
        scheduleDelayedFirstExecution(cadence, id);
    }
    emit changed(id);
    // Has to follow the timer: a mount without one does not count as running, and the candle
    // subscriptions retained for it would be given up.
    co_await releaseUnusedRetainedChartKlineSubscriptions();
    co_return true;
}

// The run is retired before the first wait, so order operations are refused from the moment of the
// call, however long the store takes. `persist` writes the stopped status and releases
// subscriptions, `updateSnapshot` shows it; startMount passes false for both.
QCoro::Task<void> BlueprintLiveRuntimeManager::stopMount(QString mountId, bool persist, bool updateSnapshot)
{
    retireRun(mountId);
    if (persist) {
        // Comes after retireRun, because a mount whose entry and timer are gone no longer keeps a
        // retained subscription in use.
        co_await releaseUnusedRetainedChartKlineSubscriptions();
        if (m_mountService)
            co_await saveMountChange(mountId, m_mountService->updateStatus(mountId, BlueprintTradeMountStatus::stopped));
    }
    if (updateSnapshot)
        updateSnapshotStatus(mountId);
    appendMountLog(mountId, QStringLiteral("mount_stopped"), {});
    // The log is closed after its last line for this stop.
    m_log.close(mountId);
    emit changed(mountId);
}

// Ends the run and records `message` in the store, the mount's log and the snapshot. A pass hands
// in its token; startMount gives none, as it fails the mount itself and not one particular run.
QCoro::Task<void> BlueprintLiveRuntimeManager::failMount(BlueprintTradeMount mount, QString message,
                                                         std::shared_ptr<RunToken> token)
{
    const QString id = mount.id();
    // A pass of an older run never fails the run that replaced it.
    if (token && !token->active)
        co_return;
    retireRun(id);
    co_await releaseUnusedRetainedChartKlineSubscriptions();
    if (m_mountService)
        co_await saveMountChange(id, m_mountService->updateStatus(id, BlueprintTradeMountStatus::error, message));
    JsonObject log;
    log["error"] = text(message);
    appendMountLog(id, QStringLiteral("mount_failed"), log);
    m_log.close(id);
    // A fresh snapshot and not a copy of the last one, so a failed mount shows no old drawing,
    // trigger or order count.
    BlueprintTradeRuntimeSnapshot s;
    s.status = BlueprintTradeMountStatus::error;
    s.updatedAtMs = nowEpochMs();
    s.lastError = message;
    setSnapshot(id, std::move(s));
}

// Waits for a store write and turns its failure into a warning, a log entry and a notice to the
// user. Nothing is thrown on, so starting, stopping and failing a mount go on with what is in
// memory.
QCoro::Task<void> BlueprintLiveRuntimeManager::saveMountChange(QString mountId, QCoro::Task<void> change)
{
    QString error;
    try {
        co_await std::move(change);
        co_return;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    qWarning().noquote() << "[BlueprintLiveRuntime] mount store write failed:" << mountId << error;
    JsonObject log;
    log["error"] = text(error);
    appendMountLog(mountId, QStringLiteral("mount_store_write_failed"), log);
    auto* notifications = tryFind<AppNotificationService>();
    if (!notifications)
        co_return;
    // A mount no longer in the store leaves these empty, and the notice goes out without them. The
    // blueprint id stands in for a blank name.
    QString symbol, name, accountKey;
    if (m_mountService)
        for (const BlueprintTradeMount& m : m_mountService->mounts.items())
            if (m.id() == mountId) {
                symbol = m.symbol();
                name = m.blueprintName().trimmed().isEmpty() ? m.blueprintId() : m.blueprintName().trimmed();
                accountKey = m.accountKey();
                break;
            }
    const TextParams params{{QStringLiteral("blueprint"), name}, {QStringLiteral("symbol"), symbol},
                            {QStringLiteral("error"), error}};
    AppNotificationRequest notice;
    notice.type = AppNotificationType::system;
    notice.level = AppNotificationLevel::warning;
    notice.title = lookUpText(QStringLiteral("blueprint_trade_mount_store_write_failed_title"));
    notice.body = lookUpTextWithParams(QStringLiteral("blueprint_trade_mount_store_write_failed_notice"), params);
    notice.symbol = symbol;
    notice.accountKey = accountKey;
    notice.metadata = JsonObject{{"type", "blueprint_mount_store"}, {"mountId", text(mountId)}};
    attachNotificationTextKeys(notice.textKeys, QStringLiteral("blueprint_trade_mount_store_write_failed_title"),
                               QStringLiteral("blueprint_trade_mount_store_write_failed_notice"), params);
    notifications->notify(std::move(notice));
}

// Changes the settings of a running mount without a restart, so that state, engine and start time
// carry on. False means that the running entry was left as it is: the mount is not fully started,
// does not bind or compile, or differs in something that needs a new run, such as symbol, account,
// interval or blueprint hash.
QCoro::Task<bool> BlueprintLiveRuntimeManager::hotUpdate(BlueprintDocument document, BlueprintTradeMount mount)
{
    const QString id = mount.id();
    if (!m_runtimeEntries.contains(id) || !m_timers.contains(id))
        co_return false;
    mount = mountWithCurrentBlueprintSnapshot(document, mount);
    if (!blueprintSupportsTradeMountMarket(document, mount.marketType()))
        co_return false;
    const std::optional<BlueprintMountRuntimeBinding> binding = resolveRuntimeBinding(document, mount);
    if (!binding)
        co_return false;
    // A pass in flight finishes on the settings it started with; the update applies after it, on the
    // state it leaves, so that pass never writes the older settings over the newer ones.
    for (auto it = m_inFlight.constFind(id); it != m_inFlight.cend(); it = m_inFlight.constFind(id)) {
        // A share of its own is needed, because endInFlight erases the map entry before it
        // completes the waiters. The loop looks again afterwards, since another pass may have
        // begun before this one resumed.
        const std::shared_ptr<AsyncCompleter> done = it->done;
        const std::shared_ptr<bool> alive = m_alive;
        co_await done->wait();
        if (!*alive)
            co_return false;
    }
    // The mount may have been stopped or have failed during the wait, so the test made at the top
    // has to be repeated.
    if (!m_runtimeEntries.contains(id) || !m_timers.contains(id))
        co_return false;
    // A copy, so that `old` stays valid when the insert below replaces the entry in the map.
    const RuntimeEntry running = m_runtimeEntries.value(id);
    const BlueprintTradeMount& old = running.mount;
    // Symbols are compared in normalised form and platforms through samePlatform, so that another
    // spelling of the same market or platform does not force a restart.
    const bool sameRun = old.blueprintId() == mount.blueprintId() && old.blueprintHash() == mount.blueprintHash()
                         && normalizeRuntimeSymbol(old.symbol()) == normalizeRuntimeSymbol(mount.symbol())
                         && old.marketType() == mount.marketType() && old.runtimeMode() == mount.runtimeMode()
                         && running.binding.accountKey == binding->accountKey
                         && AccountKeyUtils::samePlatform(running.binding.accountPlatform, binding->accountPlatform)
                         && running.binding.marketType == binding->marketType && running.binding.interval == binding->interval;
    if (!sameRun)
        co_return false;
    std::optional<CompiledBlueprint> compiled = compileForMount(document, mount, *binding, nullptr);
    if (!compiled)
        co_return false;
    BlueprintTradeMount::Changes c;
    if (binding->accountKey != u"paper")
        c.accountKey = binding->accountKey;
    if (!binding->accountPlatform.isEmpty())
        c.accountPlatform = binding->accountPlatform;
    c.status = BlueprintTradeMountStatus::running;
    // The run goes on, so it keeps its original start time; a new one would make it look
    // restarted.
    c.startedAtMs = old.startedAtMs();
    c.stoppedAtMs = old.stoppedAtMs();
    c.updatedAtMs = nowEpochMs();
    c.lastError = QString();
    // Copied from the running entry to keep its token and engine: the generation stays the same
    // and the gateway goes on letting orders through.
    RuntimeEntry updated = running;
    updated.compiled = std::make_shared<const CompiledBlueprint>(std::move(*compiled));
    updated.mount = mount.copyWith(c);
    updated.binding = *binding;
    updated.runTexts = runTextsOf(updated.mount, updated.binding);
    m_runtimeEntries.insert(id, updated);
    BlueprintRuntimeState state = m_runtimeStates.contains(id) ? m_runtimeStates.value(id)
                                                               : initialRuntimeState(updated.mount, *binding);
    // Rewrites the configured values in the state the run has built up so far; starting from an
    // initial state would lose what the blueprint has stored.
    applyRuntimeConfigState(updated.mount, *binding, state);
    state.set(QStringLiteral("chart.visual.forceRefresh"), true);
    // Has to be stored before the pass below, which reads the state from this map and not from the
    // local copy.
    m_runtimeStates.insert(id, state);
    if (auto it = m_snapshots.constFind(id); it != m_snapshots.cend()) {
        BlueprintTradeRuntimeSnapshot s = *it;
        s.status = BlueprintTradeMountStatus::running;
        s.updatedAtMs = nowEpochMs();
        s.lastError.clear();
        setSnapshot(id, std::move(s));
    }
    JsonObject log;
    log["runtimeMode"] = text(blueprintTradeMountName(updated.mount.runtimeMode()));
    log["blueprintId"] = text(updated.mount.blueprintId());
    log["blueprintName"] = text(updated.mount.blueprintName());
    log["blueprintHash"] = text(updated.mount.blueprintHash());
    log["symbol"] = text(updated.mount.symbol());
    log["marketType"] = text(blueprintTradeMountName(binding->marketType));
    log["interval"] = text(binding->interval);
    log["leverage"] = binding->marketType == BlueprintTradeMountMarketType::futures ? updated.mount.leverage() : 1;
    appendMountLog(id, QStringLiteral("mount_hot_updated"), log);
    // Applies the new settings at once and leaves the timer in its rhythm. Nothing has waited
    // since the loop above found no pass in flight, so this one is not dropped as a second pass.
    co_await executeOnce(updated);
    co_return true;
}

QCoro::Task<void> BlueprintLiveRuntimeManager::restore(std::vector<BlueprintDocument> documents)
{
    if (!m_mountService)
        co_return;
    // The stored mounts have to be loaded before their status can tell which ones were running.
    co_await m_mountService->load();
    // A copy of the list, because the starts below write to the store while this loop waits on
    // them.
    const std::vector<BlueprintTradeMount> stored = m_mountService->mounts.items();
    for (const BlueprintTradeMount& m : stored) {
        // A mount that already has a timer was started in the meantime, and starting it again
        // would end that run.
        if (m.status() != BlueprintTradeMountStatus::running || m_timers.contains(m.id()))
            continue;
        if (const std::optional<BlueprintDocument> document = documentForMount(documents, m)) {
            JsonObject log;
            log["runtimeMode"] = text(blueprintTradeMountName(m.runtimeMode()));
            log["symbol"] = text(m.symbol());
            appendMountLog(m.id(), QStringLiteral("restore_attempt"), log);
            // One after the other, and without an immediate pass: a restored mount makes its first
            // regular pass after the delay of scheduleDelayedFirstExecution.
            co_await startMount(*document, m, false, true);
            continue;
        }
        const QString message = lookUpText(QStringLiteral("blueprint_trade_mount_blueprint_missing"));
        // The error status also keeps the next restore from trying this mount again, since that
        // takes running mounts alone.
        co_await saveMountChange(m.id(), m_mountService->updateStatus(m.id(), BlueprintTradeMountStatus::error, message));
        BlueprintTradeRuntimeSnapshot s;
        s.status = BlueprintTradeMountStatus::error;
        s.updatedAtMs = nowEpochMs();
        s.lastError = message;
        setSnapshot(m.id(), std::move(s));
        JsonObject log;
        log["reason"] = "blueprint_missing";
        log["blueprintId"] = text(m.blueprintId());
        appendMountLog(m.id(), QStringLiteral("restore_failed"), log);
    }
}

std::optional<BlueprintDocument> BlueprintLiveRuntimeManager::documentForMount(const std::vector<BlueprintDocument>& documents,
                                                                             const BlueprintTradeMount& mount) const
{
    // Documents may share an id (the shipped templates do in their files): the one the mount ran, by its hash, then
    // by its name; an id that names several documents and neither picks one names none, so no other strategy runs
    // instead. A mount stored with a file's own id (an older store) also looks among the ids the workspace derived
    // from it, so that it finds its template and never merely the one that kept the id.
    struct Candidate
    {
        // Points into `documents`, so a candidate is of use just within this call.
        const BlueprintDocument* document;
        BlueprintTradeMount identity;
    };
    std::vector<Candidate> candidates;
    QSet<QString> hashes;
    for (const BlueprintDocument& d : documents) {
        if (d.id() != mount.blueprintId() && !BlueprintWorkspaceLoader::isDerivedDocumentId(d.id(), mount.blueprintId()))
            continue;
        // The mount as it would look if it ran this document; its name and hash can then be
        // compared directly with those stored on the mount.
        BlueprintTradeMount identity = mountWithCurrentBlueprintSnapshot(d, mount);
        if (hashes.contains(identity.blueprintHash()))
            continue;  // the same document twice (loaded and stored)
        hashes.insert(identity.blueprintHash());
        candidates.push_back({&d, std::move(identity)});
    }
    // A single candidate is taken without looking at its hash, so a blueprint edited since the
    // mount was stored still starts.
    if (candidates.size() == 1)
        return *candidates.front().document;
    for (const Candidate& c : candidates)
        if (!mount.blueprintHash().isEmpty() && c.identity.blueprintHash() == mount.blueprintHash())
            return *c.document;
    // The matches are counted, not merely found: with two candidates of the same name `names` is
    // 2, and the mount gets no document instead of whichever came first.
    const BlueprintDocument* named = nullptr;
    int names = 0;
    // The name as shown now, or as the document itself has it (a name stored in another language).
    const auto named_ = [&mount](const Candidate& c) {
        const QString own = mount.blueprintName().trimmed();
        return !own.isEmpty()
            && (c.identity.blueprintName() == own || c.document->name().trimmed() == own
                || JsonRead::str(Json(c.document->metadata()), "displayName").trimmed() == own);
    };
    for (const Candidate& c : candidates)
        if (named_(c)) {
            named = c.document;
            ++names;
        }
    if (names == 1)
        return *named;
    return std::nullopt;
}

// ---- timers and passes ----

void BlueprintLiveRuntimeManager::scheduleDelayedFirstExecution(qint64 cadenceMs, const QString& mountId)
{
    // The one-shot timer stands in m_timers under the mount's id, so the mount counts as running
    // during the delay, and retireRun can cancel it like a periodic one.
    m_timers.insert(mountId, Clock::singleShot(20000, this, [this, cadenceMs, mountId] {
                        if (!m_runtimeEntries.contains(mountId))
                            return;
                        executeCurrentRuntimeEntry(mountId);
                        // The pass was started, not waited for, but it may have failed straight
                        // away and retired the run; then no periodic timer may follow.
                        if (m_runtimeEntries.contains(mountId))
                            schedulePeriodicExecution(cadenceMs, mountId);
                    }));
}

void BlueprintLiveRuntimeManager::schedulePeriodicExecution(qint64 cadenceMs, const QString& mountId)
{
    // Cancelled before its handle is replaced, since afterwards nothing here could reach the old
    // timer. After the delayed first pass this is the one-shot timer that has just fired.
    if (auto it = m_timers.find(mountId); it != m_timers.end())
        it->cancel();
    m_timers.insert(mountId, Clock::periodic(cadenceMs, this, [this, mountId] { executeCurrentRuntimeEntry(mountId); }));
}

void BlueprintLiveRuntimeManager::executeCurrentRuntimeEntry(const QString& mountId)
{
    // The timer knows the mount's id alone and looks the entry up at each tick, so a hot update
    // takes effect without touching the timer.
    const auto it = m_runtimeEntries.constFind(mountId);
    if (it == m_runtimeEntries.cend())
        return;
    (void)executeOnce(*it);
}

// Says whether a restored mount may fire its start event. That is allowed after a look at the
// account's futures positions finds none for the symbol; whatever prevents the look gives a
// "skip_" reason, because starting again over a position that is still open could add to it.
QString BlueprintLiveRuntimeManager::resolveRestoreOnStartDecision(const BlueprintTradeMount& mount,
                                                                   const BlueprintMountRuntimeBinding& binding) const
{
    auto* orders = tryFind<OrderService>();
    if (!orders)
        return QStringLiteral("skip_order_service_unavailable");
    if (binding.marketType != BlueprintTradeMountMarketType::futures)
        return QStringLiteral("skip_non_futures");
    if (normalizeRuntimeSymbol(mount.symbol()).isEmpty())
        return QStringLiteral("skip_missing_symbol");
    // Without a real account key there is no telling whose position to look for.
    const QString key = binding.accountKey.trimmed();
    if (key.isEmpty() || key == u"paper")
        return QStringLiteral("skip_missing_live_account");
    std::vector<Json> rows;
    for (const OrderRow& row : orders->futuresPositions())
        rows.emplace_back(row);
    if (hasOpenPositionFor(rows, binding, mount.symbol()))
        return QStringLiteral("skip_has_position");
    return QStringLiteral("allow_no_position");
}

void BlueprintLiveRuntimeManager::endInFlight(const QString& mountId, quint64 generation)
{
    // The mark may by now belong to a newer run's pass, or be gone. The generation test keeps a
    // late pass from clearing a mark that is not its own.
    const auto it = m_inFlight.find(mountId);
    if (it == m_inFlight.end() || it->generation != generation)
        return;
    // The order matters: the mark goes first, as flushInbox does nothing while it stands, then the
    // waiting events enter the state, and last the waiters are woken. A pass resumed by complete()
    // thus finds the mount free and the events in place.
    const std::shared_ptr<AsyncCompleter> done = it->done;
    m_inFlight.erase(it);
    flushInbox(mountId);
    done->complete();
}

void BlueprintLiveRuntimeManager::flushInbox(const QString& mountId)
{
    // A state in the map is replaced when the running pass ends, and events pushed into it now
    // would be lost.
    if (m_inFlight.contains(mountId))
        return;
    auto it = m_inbox.find(mountId);
    if (it == m_inbox.end())
        return;
    // Moved out and erased before pushing, so that the same events cannot be delivered twice; they
    // enter the queues in the order they came.
    std::vector<InboxEntry> entries = std::move(*it);
    m_inbox.erase(it);
    BlueprintRuntimeState& state = m_runtimeStates[mountId];
    for (const InboxEntry& e : entries)
        pushRuntimeEvent(state, e.eventMap, e.queue);
}

// One pass of a run. The entry is taken by value, so compiled blueprint, engine and token live
// until the pass ends, even if the mount is stopped or updated meanwhile.
QCoro::Task<void> BlueprintLiveRuntimeManager::executeOnce(RuntimeEntry entry)
{
    const QString id = entry.mount.id();
    const quint64 generation = entry.token->generation;
    const std::shared_ptr<bool> alive = m_alive;
    // Two cases: a mark of the same generation means that this run is still busy, while another
    // generation is a pass left over from an earlier run.
    if (const auto it = m_inFlight.constFind(id); it != m_inFlight.cend()) {
        if (it->generation == generation)
            co_return;  // the run's previous pass still runs: this tick is dropped
        // A pass of an earlier run is still out: this run's pass follows it, so that an order the earlier pass
        // is placing is not placed again by this one.
        const std::shared_ptr<AsyncCompleter> earlier = it->done;
        co_await earlier->wait();
        if (!*alive || !entry.token->active || m_inFlight.contains(id))
            co_return;
    }
    if (!entry.token->active)
        co_return;
    // No wait lies between the last test of m_inFlight and this line, so two passes cannot both
    // get here. From now on incoming events go to the inbox, and each way out on which the manager
    // still lives has to call endInFlight.
    m_inFlight.insert(id, {generation, std::make_shared<AsyncCompleter>()});
    // Carries the failure out of the handlers: C++ does not allow co_await inside a catch block,
    // and failMount has to be awaited.
    QString error;
    std::optional<BlueprintRuntimeExecuteResult> result;
    SharedScene startScene;
    chart_outputs::SceneWriteMark sceneWrites;
    SharedScene settledOn;
    const bool live = isLive(entry.mount);
    try {
        // The pass gets a copy. The state in the map stays as it was until the pass has succeeded
        // and its run still stands, so a failed or stale pass leaves no half-made state behind.
        BlueprintRuntimeState state = m_runtimeStates.contains(id) ? m_runtimeStates.value(id)
                                                                   : initialRuntimeState(entry.mount, entry.binding);
        startScene = state.shared(kSceneKey);
        // The pass draws on the run's own copy of the published scene, in place: no other holder sees it.
        if (const auto w = m_workScenes.find(id); w != m_workScenes.end()) {
            // The work scene is taken up again if the state still holds the scene published from
            // it. A history refresh or a warm-up may have put another one there, and then the pass
            // has to start from that. The use count makes sure that nobody else would see the
            // drawing in progress.
            if (startScene && w->published == startScene && w->scene.use_count() == 1) {
                // Moved and not copied, so that the state becomes its sole holder and the chart
                // nodes can write in place instead of copying the scene.
                state.setShared(kSceneKey, std::move(w->scene));
                sceneWrites = w->writes;
                settledOn = std::move(w->settledOn);
            }
            // Removed whether it was used or not; a pass that draws stores a new one at its end.
            m_workScenes.erase(w);
        }
        if (entry.runTexts)
            applyRuntimeBinding(state, entry.runTexts->bindingValues);
        else
            applyRuntimeBinding(state, entry.mount, entry.binding);
        const qint64 now = nowEpochMs();
        // Regular passes ask for closed candles, while the warm-up and the history refresh, which
        // are there to draw, also take the bar still forming.
        attachChartWindowOhlcvSnapshot(entry.mount, entry.binding, state, true, now);
        // The mark left by a restored start is dealt with right before the engine runs, so that
        // the decision rests on the positions known at this moment.
        if (const Json& pending = state.value(QStringLiteral("runtime.restore.pendingOnStartDecision"));
            pending.is_bool() && pending.get_bool())
            applyRestoreOnStartDecision(resolveRestoreOnStartDecision(entry.mount, entry.binding), state, now);
        const QString mode = blueprintTradeMountName(entry.mount.runtimeMode());
        std::shared_ptr<BlueprintRuntimeService> engine = entry.engine;
        result = co_await engine->executeOnce(entry.compiled, live, mode, std::move(state), now);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    // Has to come before anything else, as all that follows reads members of the manager.
    if (!*alive)
        co_return;
    if (!entry.token->active) {
        // The run ended while the engine worked: its state is not kept, but orders it sent are the
        // exchange's now and are logged and said.
        debugLine(QStringLiteral("[BlueprintLiveRuntime][stale-pass] mountId=%1 generation=%2").arg(id).arg(generation));
        endInFlight(id, generation);
        if (result && !result->orderIntents.empty()) {
            try {
                appendMountLog(id, QStringLiteral("execution"), executionLogPayload(entry.mount, entry.binding, *result));
                publishBlueprintOrderNotifications(entry.mount, *result, entry.binding);
            } catch (const std::exception& e) {
                debugLine(QStringLiteral("[BlueprintLiveRuntime][stale-pass] log failed: ") + QString::fromUtf8(e.what()));
            }
        }
        co_return;
    }
    // No result and an active token mean that the engine threw. The mark is cleared before
    // failMount, so that waiters are not held up by the store write.
    if (!result) {
        debugLine(QStringLiteral("蓝图挂载实例执行失败: ") + error);
        endInFlight(id, generation);
        co_await failMount(entry.mount, error, entry.token);
        co_return;
    }
    // Tells the end of the function whether endInFlight was already called. A throw before that
    // call must still clear the mark, while a second call could clear that of this run's next
    // pass, which has the same generation.
    bool ended = false;
    try {
        m_lastExecutionAtMs.insert(id, nowEpochMs());
        // Just the state is moved out; trigger, order intents and diagnostics of the result are
        // still read below.
        BlueprintRuntimeState next = std::move(result->nextRuntimeState);
        // The nodes the pass wrote on the work scene (none known when it is not the one restored above).
        const std::optional<std::vector<std::pair<int, int>>> written = chart_outputs::sceneNodesWrittenSince(next, sceneWrites);
        const bool hasSceneKey = next.contains(kSceneKey);
        // The scene the engine made is handed on as it is unless a list has to widen: the state and
        // the snapshot share it, so the next pass's chart nodes write a copy of their own.
        const SharedScene scene = sharedChartVisualScene(next);
        const auto snap = m_snapshots.constFind(id);
        const bool snapRunning = snap != m_snapshots.cend() && snap->status == BlueprintTradeMountStatus::running;
        // Points into m_snapshots, so its uses have to come before setSnapshot stores the new
        // snapshot.
        const SharedScene* snapScene = snap != m_snapshots.cend() ? &snap->scene : nullptr;
        // The nodes the work scene was drawn with, but those it wrote, are those of the published scene it started
        // from: found equal to it once more, it would merge with the running snapshot's scene as the last pass found,
        // into itself.
        std::optional<bool> sameAsStart;
        // The short way for a pass that changed nothing visible. The pointer tests come first and
        // the scene comparison last, as it is the costly part; its answer stays in `sameAsStart`,
        // so it is not made again below.
        const bool settled = settledOn && settledOn == startScene && hasSceneKey && snapRunning && snapScene
                             && *snapScene == startScene && written && scene != startScene
                             && *(sameAsStart = identicalSceneWithWrittenNodes(*scene, *startScene, *written));
        SharedScene effective = settled ? scene
                                        : effectiveChartVisualSceneAfterExecution(hasSceneKey, scene, snapRunning, snapScene);
        // True when the pass drew on an object of its own and the merge gave that very object
        // back. In the other cases the merged scene is published as it is, and no work scene is
        // kept for the next pass.
        if (hasSceneKey && effective == scene && scene != startScene) {
            // The scene the pass drew on stays the run's to draw on next time; the state and the snapshot hold an
            // equal one of their own, the one they held before when the pass changed nothing.
            // The nodes it did not write are those of the published scene it started from.
            const bool same = startScene
                              && (sameAsStart ? *sameAsStart
                                  : written   ? identicalSceneWithWrittenNodes(*scene, *startScene, *written)
                                              : identicalJson(*scene, *startScene));
            // With an unchanged drawing the old pointer is published again, so that holders
            // comparing pointers see at once that nothing is new.
            SharedScene published = same ? startScene : publishedCopy(id, *scene);
            if (published != startScene && startScene) {
                // The replaced scene becomes a spare that publishedCopy can overwrite once its
                // last reader has let go. At most three are kept, the oldest going first: after A,
                // B and C a new D leaves B, C and D.
                std::vector<SharedScene>& spares = m_spareScenes[id];
                if (spares.size() >= 3)
                    spares.erase(spares.begin());
                spares.push_back(startScene);
            }
            // Remembers that this scene, merged with the running snapshot's, came out as itself.
            // The next pass may then skip the merge if state and snapshot still hold the same one.
            const bool settles = same && snapRunning && snapScene && *snapScene == startScene;
            m_workScenes.insert(id, {scene, published, sceneWrites, settles ? startScene : SharedScene()});
            effective = std::move(published);
        }
        // State and snapshot get the same pointer. The next pass compares it with the work scene's
        // `published` to see whether it can go on drawing there.
        next.setShared(kSceneKey, effective);
        // The log line reads the state as the pass left it; the state itself moves into the map.
        std::string logPayload;
        logPayload.reserve(2048);
        if (entry.runTexts)
            appendExecutionLogPayload(logPayload, entry.runTexts->logMembers, entry.mount, entry.binding, *result, next);
        else
            appendExecutionLogPayload(logPayload, entry.mount, entry.binding, *result, next);
        // QHash::emplace replaces the value of an existing key, unlike the standard maps. The
        // state has to be stored before endInFlight, which pushes the waiting events into the
        // map's state; the other way round this line would overwrite them.
        m_runtimeStates.emplace(id, std::move(next));
        endInFlight(id, generation);
        ended = true;

        // Published after the mark is cleared, so a slot on `changed` finds the mount free and its
        // new state in the map.
        BlueprintTradeRuntimeSnapshot s;
        s.status = BlueprintTradeMountStatus::running;
        s.updatedAtMs = nowEpochMs();
        s.trigger = result->trigger;
        s.orderCount = int(result->orderIntents.size());
        s.diagnosticCount = int(result->diagnostics.size());
        s.interval = entry.binding.interval;
        s.scene = std::move(effective);
        setSnapshot(id, std::move(s));
        appendMountLogText(id, QStringLiteral("execution"), logPayload);
        publishBlueprintOrderNotifications(entry.mount, *result, entry.binding);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (!ended)
        endInFlight(id, generation);
    // An error in publishing or logging fails the mount just like one from the engine. The token
    // keeps this from hitting a newer run if the mount was restarted meanwhile.
    if (!error.isEmpty()) {
        debugLine(QStringLiteral("蓝图挂载实例执行失败: ") + error);
        co_await failMount(entry.mount, error, entry.token);
    }
}

// ---- chart scenes ----

QCoro::Task<JsonObject> BlueprintLiveRuntimeManager::restoredOrderPlotSceneForMount(BlueprintTradeMount mount)
{
    // Rebuilds the order marks of a restored mount from its recorded orders. Without a database,
    // or when reading fails, the scene is empty and the start goes on without marks.
    auto* db = tryFind<DatabaseService>();
    if (!db)
        co_return JsonObject();
    QString error;
    try {
        std::vector<Json> records = co_await db->getBlueprintLiveOrders(300, mount.id());
        co_return restoredOrderPlotScene(mount.id(), std::move(records));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    debugLine(QStringLiteral("恢复蓝图挂载订单标记失败: ") + error);
    co_return JsonObject();
}

// Draws a restored mount's chart once before its first regular pass. The engine is called with
// `live` false, and just the scene is taken from its result; the rest of the resulting state is
// dropped, so the blueprint's own values stay as they were restored.
QCoro::Task<void> BlueprintLiveRuntimeManager::executeStartupChartVisualWarmup(RuntimeEntry entry)
{
    const QString id = entry.mount.id();
    if (!m_runtimeStates.contains(id))
        co_return;
    QString error;
    try {
        BlueprintRuntimeState state = m_runtimeStates.value(id);
        applyRuntimeBinding(state, entry.mount, entry.binding);
        // Set on the copy for this pass: the start event counts as fired, so that drawing the
        // chart does not set off what the blueprint does at its start.
        state.set(QStringLiteral("event.start.fired"), true);
        state.set(QStringLiteral("chart.visual.onlyExecution"), true);
        attachChartWindowOhlcvSnapshot(entry.mount, entry.binding, state, false, nowEpochMs());
        const QString mode = blueprintTradeMountName(entry.mount.runtimeMode());
        std::shared_ptr<BlueprintRuntimeService> engine = entry.engine;
        const qint64 now = nowEpochMs();
        const std::shared_ptr<bool> alive = m_alive;
        BlueprintRuntimeExecuteResult r = co_await engine->executeOnce(entry.compiled, false, mode, std::move(state), now);
        if (!*alive)
            co_return;
        const JsonObject scene = extractChartVisualScene(r.nextRuntimeState);
        // Tested again after the wait: the run may have ended, or a regular pass may be in flight,
        // whose result would replace a scene written now.
        if (hasChartVisualContent(scene) && entry.token->active && m_runtimeStates.contains(id)
            && m_runtimeEntries.contains(id) && !m_inFlight.contains(id)) {
            BlueprintRuntimeState& current = m_runtimeStates[id];
            // Merged into the current scene, so that order marks restored from the store or the
            // database are not lost to the fresh drawing.
            JsonObject merged = mergeChartVisualScenes(extractChartVisualScene(current), scene);
            const Json& layers = merged.contains("layers") ? merged.at("layers") : Json();
            JsonObject log;
            // Counted before the move below empties `merged`.
            log["layerCount"] = layers.is_array() ? qint64(layers.get_array().size()) : 0;
            const SharedScene shared = shareScene(std::move(merged));
            current.setShared(kSceneKey, shared);
            BlueprintTradeRuntimeSnapshot s;
            // Starts from the last snapshot, so its trigger and counts stay and just the fields
            // set below change.
            if (const auto it = m_snapshots.constFind(id); it != m_snapshots.cend())
                s = *it;
            s.status = BlueprintTradeMountStatus::running;
            s.updatedAtMs = nowEpochMs();
            s.interval = entry.binding.interval;
            s.scene = shared;
            setSnapshot(id, std::move(s));
            appendMountLog(id, QStringLiteral("startup_chart_visual_warmup"), log);
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // A failed warm-up is logged and no more: the mount keeps running, and its first regular pass
    // draws the chart.
    if (!error.isEmpty()) {
        JsonObject log;
        log["error"] = text(error);
        appendMountLog(id, QStringLiteral("startup_chart_visual_warmup_failed"), log);
    }
}

// Draws the scenes of running mounts anew on the candles handed in, for those whose symbol,
// market, interval and account fit, and returns how many were redrawn.
QCoro::Task<int> BlueprintLiveRuntimeManager::refreshMountedChartVisualSceneForHistory(QString accountKey, QString platform,
                                                                                       QList<qix::KLineEntity> candles,
                                                                                       QString interval, QString marketType,
                                                                                       QString symbol)
{
    const std::optional<KlineBinding> binding = klineBinding(interval, marketType, symbol);
    if (!binding || candles.isEmpty())
        co_return 0;
    // Converted once for all mounts; a candle list that gives no payload ends the call before any
    // mount is touched.
    const std::optional<JsonObject> payload = ohlcvPayloadFromCandles(candles, false, binding->interval, nowEpochMs());
    if (!payload)
        co_return 0;
    // Picked out as copies before the first wait, because starts and stops during the refreshes
    // change m_runtimeEntries and would upset an iteration over it.
    std::vector<RuntimeEntry> selected;
    for (const RuntimeEntry& e : std::as_const(m_runtimeEntries)) {
        if (!m_timers.contains(e.mount.id()))
            continue;
        const std::optional<KlineBinding> mine = klineBindingForMount(e.mount, e.binding);
        if (!mine || *mine != *binding || !runtimeEntryBelongsToAccount(e, accountKey, platform))
            continue;
        selected.push_back(e);
    }
    int refreshed = 0;
    const std::shared_ptr<bool> alive = m_alive;
    // Keeps isIdle false for the whole round, also between two mounts when no pass is in flight.
    ++m_refreshing;
    for (const RuntimeEntry& e : selected) {
        if (co_await executeChartVisualHistoryRefresh(*binding, e, *payload))
            ++refreshed;
        // Tested before m_refreshing is touched again, since the counter goes away with the
        // manager.
        if (!*alive)
            co_return refreshed;
    }
    --m_refreshing;
    co_return refreshed;
}

QCoro::Task<bool> BlueprintLiveRuntimeManager::executeChartVisualHistoryRefresh(KlineBinding binding, RuntimeEntry entry,
                                                                                JsonObject payload)
{
    const QString id = entry.mount.id();
    JsonObject where;
    where["symbol"] = text(binding.symbol);
    where["interval"] = text(binding.interval);
    where["marketType"] = text(blueprintTradeMountName(binding.marketType));
    // A busy mount is skipped and not waited for, and the skip is logged so that a missing redraw
    // can be explained.
    if (m_inFlight.contains(id)) {
        JsonObject log = where;
        log["reason"] = "execution_in_progress";
        appendMountLog(id, QStringLiteral("chart_visual_history_refresh_skipped"), log);
        co_return false;
    }
    if (!m_runtimeStates.contains(id))
        co_return false;
    const quint64 generation = entry.token->generation;
    // Takes the same mark as a regular pass: a tick of this run is dropped meanwhile, events wait
    // in the inbox, and hotUpdate waits for the end.
    m_inFlight.insert(id, {generation, std::make_shared<AsyncCompleter>()});
    QString error;
    bool refreshed = false;
    try {
        BlueprintRuntimeState state = m_runtimeStates.value(id);
        applyRuntimeBinding(state, entry.mount, entry.binding);
        // These switches are set on a copy and do not reach the stored state, from which later
        // passes start; they turn this one pass into a pure redraw over the given candles.
        for (const char* k : {"event.start.fired", "chart.visual.onlyExecution", "chart.visual.forceRefresh",
                              "chart.visual.fullHistoryExecution"})
            state.set(QString::fromLatin1(k), true);
        attachOhlcvPayload(binding, payload, state, QStringLiteral("chart_history_refresh"));
        const QString mode = blueprintTradeMountName(entry.mount.runtimeMode());
        std::shared_ptr<BlueprintRuntimeService> engine = entry.engine;
        const qint64 now = nowEpochMs();
        const std::shared_ptr<bool> alive = m_alive;
        BlueprintRuntimeExecuteResult r = co_await engine->executeOnce(entry.compiled, false, mode, std::move(state), now);
        if (!*alive)
            co_return false;
        JsonObject scene = extractChartVisualScene(r.nextRuntimeState);
        // An empty drawing is not taken over, so the chart keeps the scene it has; neither is one
        // whose run has ended during the wait.
        if (hasChartVisualContent(scene) && entry.token->active && m_runtimeStates.contains(id) && m_runtimeEntries.contains(id)) {
            // A copy, needed because the scene is moved away on the next line and the log below
            // still counts its layers.
            const Json layers = scene.contains("layers") ? scene.at("layers") : Json();
            const SharedScene shared = shareScene(std::move(scene));
            // Replaces the scene where the warm-up merges. The next regular pass sees a pointer
            // other than its work scene's `published` and starts from this scene.
            m_runtimeStates[id].setShared(kSceneKey, shared);
            BlueprintTradeRuntimeSnapshot s;
            if (const auto it = m_snapshots.constFind(id); it != m_snapshots.cend())
                s = *it;
            s.status = BlueprintTradeMountStatus::running;
            s.updatedAtMs = nowEpochMs();
            s.interval = entry.binding.interval;
            s.scene = shared;
            setSnapshot(id, std::move(s));
            JsonObject log = where;
            const Json& time = payload.contains("time") ? payload.at("time") : Json();
            log["timeLength"] = time.is_array() ? qint64(time.get_array().size()) : 0;
            log["layerCount"] = layers.is_array() ? qint64(layers.get_array().size()) : 0;
            appendMountLog(id, QStringLiteral("chart_visual_history_refreshed"), log);
            refreshed = true;
        }
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // Reached with and without an error, so that a failed redraw does not leave the mount blocked.
    // The scene is stored by then, and the waiting events are added to the same state.
    endInFlight(id, generation);
    if (!error.isEmpty()) {
        JsonObject log;
        log["error"] = text(error);
        log["stack"] = "";
        appendMountLog(id, QStringLiteral("chart_visual_history_refresh_failed"), log);
    }
    co_return refreshed;
}

// ---- market data binding ----

void BlueprintLiveRuntimeManager::attachChartWindowOhlcvSnapshot(const BlueprintTradeMount& mount,
                                                                 const BlueprintMountRuntimeBinding& binding,
                                                                 BlueprintRuntimeState& state, bool closedOnly,
                                                                 qint64 nowMs) const
{
    // The mount's candle binding is made only when there is a chart window to match it with.
    auto* bridge = tryFind<HomePresentationBridgeService>();
    if (!bridge)
        return;
    const std::vector<ChartWindowModelRef> windows = bridge->chartWindowsSnapshot();
    if (windows.empty())
        return;
    const std::optional<KlineBinding> target = klineBindingForMount(mount, binding);
    if (!target)
        return;
    const QString active = bridge->activeChartWindowKey();
    // The last window that fits, unless an active one is found, which ends the search. With A, B
    // and C fitting and B active, B is chosen; with none active, C is.
    RealtimeChartWindow* chosen = nullptr;
    for (ChartWindowModelRef ref : windows) {
        // A window that does not offer realtime candles gives null here and is passed over.
        auto* realtime = dynamic_cast<RealtimeChartWindow*>(ref);
        if (!ref || !realtime)
            continue;
        const std::optional<KlineBinding> b = klineBinding(realtime->interval(), ref->marketType(), ref->symbol());
        if (!b || *b != *target || realtime->candles().isEmpty())
            continue;
        chosen = realtime;
        if ((!active.isEmpty() && bridge->chartWindowKey(ref) == active) || bridge->isChartWindowActive(ref))
            break;
    }
    if (!chosen)
        return;
    if (const auto payload = ohlcvPayloadFromCandles(chosen->candles(), closedOnly, target->interval, nowMs))
        attachOhlcvPayload(*target, *payload, state, QStringLiteral("chart_window"));
}

// Brings the home chart of a restored mount's symbol and market to the mount's interval. The first
// window that fits decides: it is changed, or left alone if it has the interval or no key, and the
// search ends there.
void BlueprintLiveRuntimeManager::syncRestoredHomeChartInterval(const BlueprintTradeMount& mount,
                                                                const BlueprintMountRuntimeBinding& binding)
{
    auto* bridge = tryFind<HomePresentationBridgeService>();
    const std::optional<KlineBinding> target = klineBindingForMount(mount, binding);
    if (!bridge || !target)
        return;
    for (ChartWindowModelRef ref : bridge->chartWindowsSnapshot()) {
        auto* realtime = dynamic_cast<RealtimeChartWindow*>(ref);
        if (!ref || !realtime)
            continue;
        const std::optional<KlineBinding> b = klineBinding(realtime->interval(), ref->marketType(), ref->symbol());
        if (!b || b->symbol != target->symbol || b->marketType != target->marketType)
            continue;
        // Read before the change, as the log line needs the old interval.
        const QString from = realtime->interval();
        if (b->interval == target->interval)
            return;
        const QString key = bridge->chartWindowKey(ref).trimmed();
        if (key.isEmpty())
            return;
        if (bridge->changeChartIntervalByKey(target->interval, key)) {
            JsonObject log;
            log["symbol"] = text(target->symbol);
            log["from"] = text(from);
            log["to"] = text(target->interval);
            appendMountLog(mount.id(), QStringLiteral("restore_chart_interval_synced"), log);
        }
        return;
    }
}

// The interval is left out of the comparison: a running mount on one-minute bars also keeps a
// retained five-minute subscription of the same symbol and market.
bool BlueprintLiveRuntimeManager::hasRunningMountForKlineBinding(const KlineBinding& binding) const
{
    for (auto it = m_runtimeEntries.cbegin(); it != m_runtimeEntries.cend(); ++it) {
        if (!m_timers.contains(it.key()))
            continue;
        const std::optional<KlineBinding> b = klineBindingForMount(it->mount, it->binding);
        if (b && b->symbol == binding.symbol && b->marketType == binding.marketType)
            return true;
    }
    return false;
}

// Takes over a candle subscription that a chart is giving up while a running mount still needs the
// market. True means that the manager now has to unsubscribe; false leaves that to the caller.
bool BlueprintLiveRuntimeManager::retainChartKlineSubscriptionIfRunning(const QString& interval, const QString& marketType,
                                                                        const QString& symbol)
{
    if (!tryFind<WebSocketStreamService>())
        return false;
    const std::optional<KlineBinding> binding = klineBinding(interval, marketType, symbol);
    if (!binding || !hasRunningMountForKlineBinding(*binding))
        return false;
    RetainedSubscription& r = m_retained[klineSubscriptionKey(*binding)];
    // One unsubscribe is owed for each call that returned true: two retained charts on the same
    // binding make a count of 2 and later two unsubscribeKline calls.
    ++r.count;
    r.binding = *binding;
    return true;
}

QCoro::Task<void> BlueprintLiveRuntimeManager::releaseUnusedRetainedChartKlineSubscriptions()
{
    if (m_retained.isEmpty())
        co_return;
    // Collected and erased before the first unsubscribe waits. The map may change during a wait,
    // which would break the iteration, and a second call in between must not release the same ones
    // again.
    std::vector<RetainedSubscription> released;
    for (auto it = m_retained.begin(); it != m_retained.end();) {
        if (hasRunningMountForKlineBinding(it->binding)) {
            ++it;
            continue;
        }
        released.push_back(*it);
        it = m_retained.erase(it);
    }
    for (const RetainedSubscription& r : released)
        for (int i = 0; i < r.count; ++i)
            if (auto* ws = tryFind<WebSocketStreamService>()) {
                const QString interval = r.binding.interval;
                const QString symbol = r.binding.symbol;
                co_await ws->unsubscribeKline(interval, symbol);
            }
}

QCoro::Task<void> BlueprintLiveRuntimeManager::releaseAllRetainedChartKlineSubscriptions()
{
    // Taken over and cleared before the first wait, so that a repeated call finds nothing left to
    // release. Unlike the method above this does not ask whether a mount still runs.
    const QList<RetainedSubscription> all = m_retained.values();
    m_retained.clear();
    for (const RetainedSubscription& r : all)
        for (int i = 0; i < r.count; ++i)
            if (auto* ws = tryFind<WebSocketStreamService>()) {
                const QString interval = r.binding.interval;
                const QString symbol = r.binding.symbol;
                co_await ws->unsubscribeKline(interval, symbol);
            }
}

bool BlueprintLiveRuntimeManager::runtimeEntryBelongsToAccount(const RuntimeEntry& entry, const QString& accountKey,
                                                               const QString& platformHint) const
{
    const QString wanted = accountKey.trimmed();
    // No wanted account means no filter, and an entry with no real account, such as a paper mount,
    // fits any account because its drawing does not depend on one.
    if (wanted.isEmpty())
        return true;
    // The binding knows the account the run really uses, so it is asked first; the mount's stored
    // key steps in when the binding has none or is on paper.
    QString key = entry.binding.accountKey.trimmed();
    if (key.isEmpty() || key == u"paper")
        key = entry.mount.accountKey().trimmed();
    if (key.isEmpty() || key == u"paper")
        return true;
    QString platform = entry.binding.accountPlatform.trimmed();
    if (platform.isEmpty())
        platform = entry.mount.accountPlatform().trimmed();
    return AccountKeyUtils::keysReferToSameAccount(key, wanted, platform, platformHint);
}

// ---- accounts, sleep and wake ----

QCoro::Task<void> BlueprintLiveRuntimeManager::stopLiveMountsNotMatchingCurrentAccount()
{
    const std::optional<Json> current = currentAccounts().current;
    const QString key = current ? AccountKeyUtils::resolve(*current) : QString();
    const QString platform = current ? JsonRead::str(*current, "platform").trimmed() : QString();
    // accountsChanged may also come for changes that leave the account in use the same; those must
    // not stop anything.
    if (key == m_observedAccountKey && AccountKeyUtils::samePlatform(platform, m_observedAccountPlatform))
        co_return;
    // Stored before the first stop waits, so that a further signal in the meantime is compared
    // with the new account and does not begin the same round again.
    m_observedAccountKey = key;
    m_observedAccountPlatform = platform;
    // A copy, because stopMount removes entries from the map while this loop goes on.
    const QList<RuntimeEntry> entries = m_runtimeEntries.values();
    for (const RuntimeEntry& e : entries) {
        if (!isLive(e.mount))
            continue;
        const QString mountKey = !e.binding.accountKey.trimmed().isEmpty() ? e.binding.accountKey.trimmed()
                                                                           : e.mount.accountKey().trimmed();
        const QString mountPlatform = !e.binding.accountPlatform.trimmed().isEmpty() ? e.binding.accountPlatform.trimmed()
                                                                                     : e.mount.accountPlatform().trimmed();
        // After a logout `key` is empty, this test fails for each live mount, and all of those in
        // the copy are stopped.
        if (!key.isEmpty() && AccountKeyUtils::keysReferToSameAccount(mountKey, key, mountPlatform, platform))
            continue;
        JsonObject log;
        log["reason"] = "account_changed";
        log["mountAccountKey"] = text(mountKey);
        log["mountPlatform"] = text(mountPlatform);
        log["currentAccountKey"] = text(key);
        log["currentPlatform"] = text(platform);
        // Written before stopMount, which closes the mount's log.
        appendMountLog(e.mount.id(), QStringLiteral("mount_stopped_account_changed"), log);
        const QString id = e.mount.id();
        // Stored as stopped, so that the next restore does not start it again under the wrong
        // account.
        co_await stopMount(id, true, true);
    }
}

void BlueprintLiveRuntimeManager::handleSystemPowerEvent(const SystemPowerEvent& event)
{
    // Going to sleep is just noted and logged, with the timers left as they are; the time is what
    // the recovery later measures the sleep from.
    if (event.kind == SystemPowerEventKind::willSleep) {
        m_lastSystemSleepAtMs = event.timeMs;
        for (auto it = m_timers.cbegin(); it != m_timers.cend(); ++it) {
            JsonObject log;
            log["timeMs"] = event.timeMs;
            log["lastExecutionAtMs"] = m_lastExecutionAtMs.value(it.key(), 0);
            appendMountLog(it.key(), QStringLiteral("system_will_sleep"), log);
        }
        return;
    }
    (void)recoverRunningMountsAfterWake(event);
}

// Gives each running mount a pass right after waking instead of leaving it to its next tick, one
// mount after the other.
QCoro::Task<void> BlueprintLiveRuntimeManager::recoverRunningMountsAfterWake(SystemPowerEvent event)
{
    bindOrderServiceRuntimeEvents();
    // Asleep at 1000 and awake at 61000 gives 60000. A wake stamp earlier than the sleep, as after
    // a clock change, gives 0, and so does a wake without a recorded sleep.
    const qint64 slept = m_lastSystemSleepAtMs ? std::max<qint64>(0, event.timeMs - *m_lastSystemSleepAtMs) : 0;
    // Copied because the passes below wait, and a mount may be stopped, fail or be updated
    // meanwhile; hence the tests inside the loop.
    const QList<RuntimeEntry> entries = m_runtimeEntries.values();
    for (const RuntimeEntry& e : entries) {
        const QString id = e.mount.id();
        if (!m_timers.contains(id) || !e.token->active)
            continue;
        JsonObject log;
        log["timeMs"] = event.timeMs;
        log["sleptMs"] = slept;
        log["lastExecutionAtMs"] = m_lastExecutionAtMs.value(id, 0);
        appendMountLog(id, QStringLiteral("system_did_wake_recover"), log);
        // The entry as it is now (a hot update may have replaced it).
        const auto current = m_runtimeEntries.constFind(id);
        if (current == m_runtimeEntries.cend())
            continue;
        // A copy again: an iterator into the map would not survive the changes made while the pass
        // runs.
        const RuntimeEntry now = *current;
        const std::shared_ptr<bool> alive = m_alive;
        co_await executeOnce(now);
        if (!*alive)
            co_return;
    }
}

// ---- order events ----

void BlueprintLiveRuntimeManager::handleOrderServiceRuntimeEvent(const OrderServiceRuntimeEvent& event)
{
    JsonObject map = runtimeEventMap(event);
    // A position belongs to an account and can concern several mounts, so the event may go to more
    // than one. An order belongs to a single mount, found from the event itself or, failing that,
    // from the database.
    if (event.kind == OrderServiceRuntimeEventKind::positionUpdate) {
        for (const QString& id : resolvePositionEventMountIds(event, map)) {
            // A mount gets its own copy with its own id; writing into `map` would carry one
            // mount's id on to the next.
            JsonObject copy = map;
            copy["mountId"] = text(id);
            deliverEvent(id, copy, kPositionQueue);
            appendMountLog(id, QStringLiteral("position_event"), copy);
        }
        return;
    }
    const QString id = resolveMountIdFromPayload(map);
    if (id.isEmpty()) {
        (void)routeOrderEventFromDatabase(event, std::move(map));
        return;
    }
    deliverOrderEvent(event, id, std::move(map));
}

void BlueprintLiveRuntimeManager::deliverOrderEvent(const OrderServiceRuntimeEvent& event, const QString& mountId,
                                                    JsonObject map)
{
    // Written into the event first, so that queue, log and database record all name the mount,
    // also when it was found by way of a tag or a database row.
    map["mountId"] = text(mountId);
    // The blueprint's queue is served first. Storing the event is started last and not waited for,
    // so a slow or failing database does not hold the event back.
    deliverEvent(mountId, map, kOrderQueue);
    appendMountLog(mountId, QStringLiteral("order_event"), map);
    (void)persistRuntimeOrderEvent(event, mountId, map);
}

QString BlueprintLiveRuntimeManager::resolveMountIdFromPayload(const JsonObject& eventMap) const
{
    const Json whole(eventMap);
    // An explicit mount id anywhere in the event wins; the tag inside the client order id is tried
    // after that.
    const QString direct = findFirstText(whole, mountIdKeys());
    if (!direct.isEmpty())
        return direct;
    return resolveMountIdFromClientOrderTag(findFirstText(whole, clientOrderIdKeys()));
}

QString BlueprintLiveRuntimeManager::resolveMountIdFromClientOrderTag(const QString& clientOrderId) const
{
    const QString tag = clientOrderIdMountTag(clientOrderId);
    if (tag.isEmpty())
        return {};
    // A set, because a mount normally appears both in the store and among the states and must
    // count once. The states are searched as well, to find a mount that has left the store but
    // still has one.
    QSet<QString> matches;
    if (m_mountService)
        for (const BlueprintTradeMount& m : m_mountService->mounts)
            if (mountIdMatchesTag(m.id(), tag))
                matches.insert(m.id());
    for (auto it = m_runtimeStates.cbegin(); it != m_runtimeStates.cend(); ++it)
        if (mountIdMatchesTag(it.key(), tag))
            matches.insert(it.key());
    // A tag shared by two mounts names neither: the live-order table decides.
    return matches.size() == 1 ? *matches.cbegin() : QString();
}

// The fallback for an order event that names no mount: the recorded orders are searched by client,
// exchange and request id. An event without a matching row is dropped, since it need not come from
// a blueprint at all.
QCoro::Task<void> BlueprintLiveRuntimeManager::routeOrderEventFromDatabase(OrderServiceRuntimeEvent event, JsonObject eventMap)
{
    auto* db = tryFind<DatabaseService>();
    if (!db)
        co_return;
    const Json whole(eventMap);
    const QString clientOrderId = findFirstText(whole, clientOrderIdKeys());
    const QString exchangeOrderId = findFirstText(whole, exchangeOrderIdKeys());
    const QString requestId = findFirstText(whole, requestIdKeys());
    std::optional<Json> row;
    QString error;
    // Counted so that isIdle stays false while an event is on its way to its mount.
    ++m_routing;
    const std::shared_ptr<bool> alive = m_alive;
    try {
        row = co_await db->findBlueprintLiveOrderIdentity(clientOrderId, exchangeOrderId, requestId);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // Comes before the decrement, which would otherwise write to a manager already destroyed.
    if (!*alive)
        co_return;
    --m_routing;
    if (!error.isEmpty()) {
        debugLine(QStringLiteral("数据库反查蓝图订单归因失败: ") + error);
        co_return;
    }
    if (!row)
        co_return;
    const QString mountId = JsonRead::str(*row, "mountId").trimmed();
    if (mountId.isEmpty())
        co_return;
    const QString rowClientId = JsonRead::str(*row, "clientOrderId").trimmed();
    // Filled in from the row because persistRuntimeOrderEvent does not store an event without a
    // client order id; one that came with the event is kept.
    if (clientOrderId.isEmpty() && !rowClientId.isEmpty())
        eventMap["clientOrderId"] = text(rowClientId);
    deliverOrderEvent(event, mountId, std::move(eventMap));
}

// A mount named by the event is the sole receiver. Otherwise the event goes to each live, started
// mount whose account, market and symbol fit: two such mounts on the same symbol both get it.
QStringList BlueprintLiveRuntimeManager::resolvePositionEventMountIds(const OrderServiceRuntimeEvent& event,
                                                                      const JsonObject& eventMap) const
{
    const Json whole(eventMap);
    QString direct = findFirstText(whole, mountIdKeys());
    if (direct.isEmpty())
        direct = resolveMountIdFromClientOrderTag(findFirstText(whole, clientOrderIdKeys()));
    if (!direct.isEmpty())
        return {direct};
    const QString account = event.accountKey.trimmed();
    const QString symbol = symbolKey(findFirstText(whole, symbolKeys()));
    // Without an account or a symbol the position could belong to any mount, so it is given to
    // none.
    if (account.isEmpty() || symbol.isEmpty() || !m_mountService)
        return {};
    const QString market = orderEnumName(event.marketType);
    QStringList out;
    for (const BlueprintTradeMount& m : m_mountService->mounts) {
        if (!isLive(m) || !m_timers.contains(m.id()))
            continue;
        const auto state = m_runtimeStates.constFind(m.id());
        if (state == m_runtimeStates.cend())
            continue;
        // Account and market are read from the runtime state, which holds what the run was bound
        // to; the fields on the mount may be blank or different.
        if (valueText(state->value(QStringLiteral("context.accountKey"))).trimmed() != account
            || valueText(state->value(QStringLiteral("context.marketType"))).trimmed() != market)
            continue;
        // Both sides go through symbolKey, so that another way of writing the symbol does not hide
        // a match.
        if (symbolKey(m.symbol()) == symbol)
            out << m.id();
    }
    return out;
}

void BlueprintLiveRuntimeManager::deliverEvent(const QString& mountId, const JsonObject& eventMap, const QString& queue)
{
    // The running pass works on a copy of the state and replaces the stored one at its end, so an
    // event pushed into the map now would vanish. It waits in the inbox until endInFlight delivers
    // it.
    if (m_inFlight.contains(mountId)) {
        m_inbox[mountId].push_back({queue, eventMap});
        return;
    }
    pushRuntimeEvent(m_runtimeStates[mountId], eventMap, queue);
}

// Takes its arguments by value, because deliverOrderEvent does not wait for it and its own event
// and map may be gone when the write resumes.
QCoro::Task<void> BlueprintLiveRuntimeManager::persistRuntimeOrderEvent(OrderServiceRuntimeEvent event, QString mountId,
                                                                        JsonObject eventMap)
{
    auto* db = tryFind<DatabaseService>();
    const Json whole(eventMap);
    const QString clientOrderId = findFirstText(whole, clientOrderIdKeys());
    if (!db || clientOrderId.isEmpty())
        co_return;
    BlueprintLiveOrderRecord r;
    r.accountKey = event.accountKey;
    r.clientOrderId = clientOrderId;
    r.exchangeOrderId = findFirstText(whole, exchangeOrderIdKeys());
    r.marketType = orderEnumName(event.marketType);
    r.mountId = mountId;
    r.price = findFirstDouble(whole, priceKeys());
    r.quantity = findFirstDouble(whole, quantityKeys());
    r.orderType = findFirstText(whole, orderTypeKeys());
    r.platform = event.platform;
    // The whole event is kept next to the extracted fields, so that details without a column of
    // their own are not lost.
    r.rawJson = QString::fromStdString(writeJson(Json(eventMap)));
    r.side = findFirstText(whole, sideKeys());
    r.status = runtimeOrderStatus(event, eventMap);
    r.symbol = symbolKey(findFirstText(whole, symbolKeys()));
    r.timeMs = event.eventTimeMs;
    QString error;
    try {
        co_await db->upsertBlueprintLiveOrder(std::move(r));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    // A failed write is reported and nothing more; the blueprint already has the event in its
    // queue.
    if (!error.isEmpty())
        debugLine(QStringLiteral("写入蓝图订单事件失败: ") + error);
}

// ---- logs ----

void BlueprintLiveRuntimeManager::appendMountLog(const QString& mountId, const QString& type, const JsonObject& payload)
{
    // With neither a log folder nor a database service there is nowhere to write, so the line is
    // dropped before it is put together.
    if (m_options.logFolder.isEmpty() && !tryFind<DatabaseService>())
        return;
    m_log.append(mountId, type, payload);
}

void BlueprintLiveRuntimeManager::appendMountLogText(const QString& mountId, const QString& type, std::string_view payloadJson)
{
    // The same test as in appendMountLog. This way takes a payload already written as JSON, which
    // spares executeOnce from building a tree for each pass.
    if (m_options.logFolder.isEmpty() && !tryFind<DatabaseService>())
        return;
    m_log.appendText(mountId, type, payloadJson);
}

} // namespace morvi
