#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_save.h"

#include <QDebug>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_app/services/live_runtime/blueprint_live_runtime_manager.h"
#include "blueprint_app/services/live_runtime/stored_blueprint_documents.h"
#include "common/i18n/translation.h"
#include "common/services/binance/binance_service.h"
#include "common/services/database/data_folder.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_rules.h"

namespace morvi {

namespace {

// Why a store of the mount failed, for the trader.
QString storeFailureReason(const std::exception& e)
{
    const QString reason = QString::fromUtf8(e.what());
    return reason.isEmpty() ? lookUpText(QStringLiteral("please_retry_later")) : reason;
}

} // namespace

std::optional<BlueprintTradeMount> TradeMountOperations::mountById(const QString& id) const
{
    for (const BlueprintTradeMount& m : mounts())
        if (m.id() == id)
            return m;
    return std::nullopt;
}

LiveTradeMountOperations::LiveTradeMountOperations(BlueprintTradeMountService* store, Runtime runtime,
                                                   DocumentSource documents)
    : m_store(store)
    , m_runtime(std::move(runtime))
    , m_documents(std::move(documents))
{
}

std::unique_ptr<LiveTradeMountOperations> LiveTradeMountOperations::forProcess()
{
    Runtime runtime;
    runtime.start = [](BlueprintDocument d, BlueprintTradeMount m) -> QCoro::Task<bool> {
        co_return co_await find<BlueprintLiveRuntimeManager>().startMount(std::move(d), std::move(m));
    };
    runtime.stop = [](QString id) -> QCoro::Task<void> { co_await find<BlueprintLiveRuntimeManager>().stopMount(id); };
    runtime.hotUpdate = [](BlueprintDocument d, BlueprintTradeMount m) -> QCoro::Task<bool> {
        co_return co_await find<BlueprintLiveRuntimeManager>().hotUpdate(std::move(d), std::move(m));
    };
    runtime.isRunning = [](const QString& id) {
        auto* manager = tryFind<BlueprintLiveRuntimeManager>();
        return manager && manager->isRunning(id);
    };
    // The loaded document under that id (the tree's ids), else a stored file that carries it.
    DocumentSource documents = [](const QString& id) -> std::optional<BlueprintDocument> {
        if (std::optional<BlueprintDocument> loaded = trade_mount::workspaceDocument(id))
            return loaded;
        try {
            for (BlueprintDocument& d :
                 loadStoredBlueprintDocuments(DataFolder::ensureDataSubdirectory(QStringLiteral("blueprint"))))
                if (d.id() == id)
                    return std::move(d);
        } catch (const std::exception& e) {
            qDebug().noquote() << "[BlueprintTradeMount][documents] read failed:" << e.what();
        }
        return std::nullopt;
    };
    return std::make_unique<LiveTradeMountOperations>(&find<BlueprintTradeMountService>(), std::move(runtime),
                                                      std::move(documents));
}

std::vector<BlueprintTradeMount> LiveTradeMountOperations::mounts() const
{
    return m_store ? m_store->mounts.items() : std::vector<BlueprintTradeMount>{};
}

bool LiveTradeMountOperations::isTradeMountRunning(const QString& mountId) const
{
    return m_runtime.isRunning && m_runtime.isRunning(mountId);
}

BlueprintTradeMount LiveTradeMountOperations::reconcile(const BlueprintDocument& document, BlueprintTradeMount mount) const
{
    BlueprintTradeMount::Changes c;
    // The values of the parameters the blueprint still exposes: the mount's own, else the blueprint's.
    {
        JsonObject values;
        for (const BlueprintProjectParameterOption& p : trade_mount::exposedParameters(document)) {
            const std::string id = p.id().toStdString();
            const Json* own = mount.parameterValues().if_contains(id);
            values[id] = own ? *own : p.value;
        }
        c.parameterValues = std::move(values);
        c.blueprintName = trade_mount::blueprintDisplayName(document);
    }
    c.blueprintVersion = document.version();
    c.blueprintHash = trade_mount::blueprintHash(document);
    c.updatedAtMs = Clock::instance().epochMs();
    return mount.copyWith(std::move(c));
}

QCoro::Task<void> LiveTradeMountOperations::markMissing(BlueprintTradeMount mount)
{
    if (m_store)
        co_await m_store->updateStatus(mount.id(), BlueprintTradeMountStatus::error,
                                       lookUpText(QStringLiteral("blueprint_trade_mount_blueprint_missing")));
}

QCoro::Task<bool> LiveTradeMountOperations::updateRunningTradeMount(BlueprintTradeMount mount)
{
    const std::optional<BlueprintDocument> document = m_documents(mount.blueprintId());
    if (!document) {
        co_await markMissing(mount);
        co_return false;
    }
    const BlueprintTradeMount next = reconcile(*document, std::move(mount));
    if (!m_runtime.hotUpdate)
        co_return false;
    const bool updated = co_await m_runtime.hotUpdate(*document, next);
    if (!updated)
        co_return false;
    if (!m_store)
        co_return true;
    // A failed write keeps the change in the list, so the mount runs as the list shows it; the save hears why.
    co_await m_store->upsert(next);
    co_return true;
}

QCoro::Task<bool> LiveTradeMountOperations::startTradeMount(QString mountId)
{
    const std::optional<BlueprintTradeMount> mount = mountById(mountId);
    if (!mount)
        co_return false;
    const std::optional<BlueprintDocument> document = m_documents(mount->blueprintId());
    if (!document) {
        co_await markMissing(*mount);
        co_return false;
    }
    bool started = false;
    if (m_runtime.start)
        started = co_await m_runtime.start(*document, *mount);
    qDebug().noquote() << QStringLiteral("[BlueprintTradeMount][start] id=%1 symbol=%2 started=%3")
                              .arg(mountId, mount->symbol(), started ? QStringLiteral("true") : QStringLiteral("false"));
    co_return started;
}

QCoro::Task<void> LiveTradeMountOperations::stopTradeMount(QString mountId)
{
    if (m_runtime.stop)
        co_await m_runtime.stop(mountId);
    // A mount that was not running is still recorded as stopped.
    if (const std::optional<BlueprintTradeMount> m = mountById(mountId);
        m_store && m && m->status() != BlueprintTradeMountStatus::stopped)
        co_await m_store->updateStatus(mountId, BlueprintTradeMountStatus::stopped);
}

QCoro::Task<void> LiveTradeMountOperations::saveTradeMount(BlueprintTradeMount mount)
{
    if (const std::optional<BlueprintDocument> document = m_documents(mount.blueprintId()))
        mount = reconcile(*document, std::move(mount));
    if (m_store)
        co_await m_store->upsert(std::move(mount));
}

QCoro::Task<void> LiveTradeMountOperations::reloadTradeMountBlueprint(QString mountId)
{
    const std::optional<BlueprintTradeMount> mount = mountById(mountId);
    if (!mount)
        co_return;
    const std::optional<BlueprintDocument> document = m_documents(mount->blueprintId());
    if (!document) {
        co_await markMissing(*mount);
        co_return;
    }
    const bool wasRunning = mount->status() == BlueprintTradeMountStatus::running || isTradeMountRunning(mountId);
    const BlueprintTradeMount next = reconcile(*document, *mount);
    if (m_store)
        co_await m_store->upsert(next);
    if (wasRunning && m_runtime.start)
        co_await m_runtime.start(*document, next);
}

QCoro::Task<void> LiveTradeMountOperations::deleteTradeMount(QString mountId)
{
    if (m_runtime.stop)
        co_await m_runtime.stop(mountId);
    if (m_store)
        co_await m_store->remove(mountId);
}

QCoro::Task<ExchangeLeverageResult> setExchangeLeverageForMount(Json account, int leverage,
                                                                BlueprintTradeMountMarketType market, QString symbol)
{
    ExchangeLeverageResult result;
    if (market == BlueprintTradeMountMarketType::spot)
        co_return result;
    const QString platform = trade_mount::accountPlatformOf(account).toUpper();
    const QString apiKey = JsonRead::str(account, "apiKey").trimmed();
    const QString apiSecret = JsonRead::str(account, "apiSecret").trimmed();
    if (platform == u"BINANCE") {
        auto* binance = tryFind<BinanceService>();
        if (!binance)
            co_return result;
        result.sent = true;
        const JsonObject reply = co_await binance->setFuturesLeverage(apiKey, apiSecret, symbol, leverage);
        const Json* ok = reply.if_contains("success");
        result.ok = ok && ok->is_bool() && ok->get_bool();
        if (!result.ok)
            result.message = JsonRead::str(Json(reply), "message").trimmed();
        co_return result;
    }
    co_return result;
}

// --- the save -------------------------------------------------------------------------------------------

namespace {

QString displayNameOrDash(const QString& name)
{
    const QString t = name.trimmed();
    return t.isEmpty() ? QStringLiteral("-") : t;
}

} // namespace

QCoro::Task<TradeMountSaveResult> saveTradeMountFromEditor(TradeMountEditorValues v, TradeMountOperations& ops,
                                                           TradeMountSaveDialogs d)
{
    using O = TradeMountSaveOutcome;
    TradeMountSaveResult result;
    auto end = [&result](O outcome) {
        result.outcome = outcome;
        return result;
    };
    auto step = [&v](const char* name) {
        qDebug().noquote() << QStringLiteral("[BlueprintTradeMount][save] id=%1 step=%2").arg(v.mountId, QLatin1String(name));
    };
    auto gone = [&d] { return d.alive && !d.alive(); };

    if (d.passPermissionGate) {
        const bool allowed = co_await d.passPermissionGate();
        if (!allowed)
            co_return end(O::refusedByGate);
    }
    if (gone())
        co_return end(O::editorClosed);
    step("account");
    std::optional<Json> account;
    if (d.currentAccount)
        account = co_await d.currentAccount();
    if (gone())
        co_return end(O::editorClosed);
    step(trade_mount::accountKeyOf(account).isEmpty() ? "account-missing" : "account-found");
    if (trade_mount::accountKeyOf(account).isEmpty()) {
        if (d.warn)
            co_await d.warn(QStringLiteral("account_exception"),
                            lookUpText(QStringLiteral("blueprint_trade_mount_no_available_account")));
        co_return end(O::noAccount);
    }
    if (!v.document)
        co_return end(O::noBlueprint);
    const QString symbol = trade_mount::normalizeMountSymbol(v.symbol);
    if (symbol.isEmpty())
        co_return end(O::noSymbol);

    const bool futures = v.marketType != u"spot";
    // A risk field that does not read is stored as 0; the leverage is the field's, normalised (blank: 10).
    const double maxOrderValue = trade_mount::parseRiskDouble(v.maxOrderValueText).value_or(0);
    const int maxDailyOrders = trade_mount::parseRiskInt(v.maxDailyOrdersText).value_or(0);
    const int leverage = futures ? trade_mount::normalizeLeverage(Json(v.leverageText.toStdString()), v.maxLeverage) : 1;
    if (futures)
        result.normalizedLeverage = leverage;

    trade_mount::MountDraft draft;
    draft.mountId = v.mountId;
    draft.account = account;
    draft.document = *v.document;
    draft.blueprintName = v.blueprintName;
    draft.symbol = symbol;
    draft.marketType = futures ? QStringLiteral("futures") : QStringLiteral("spot");
    draft.runtimeMode = v.runtimeMode == u"live" ? QStringLiteral("live") : QStringLiteral("paper");
    draft.orderDirectionMode = v.orderDirectionMode;
    draft.autoTradingEnabled = v.autoTradingEnabled;
    draft.parameterValues = v.parameterValues;
    draft.maxOrderValue = maxOrderValue;
    draft.maxDailyOrders = maxDailyOrders;
    draft.leverage = leverage;
    draft.initialMount = v.initialMount;
    draft.nowMs = d.nowMs ? d.nowMs() : Clock::instance().epochMs();
    const BlueprintTradeMount mount = trade_mount::buildMount(draft);
    result.mount = mount;
    const std::optional<BlueprintTradeMount> existing = trade_mount::findExistingTradeMountForTarget(
        mount.accountKey(), blueprintTradeMountName(mount.marketType()), ops.mounts(), mount.symbol(), mount.id());
    step(existing ? "replace-check" : "no-replace");
    if (existing && existing->id() != v.preconfirmedReplaceMountId.trimmed()) {
        bool agreed = false;
        if (d.confirmReplace)
            agreed = co_await d.confirmReplace(*existing);
        if (gone())
            co_return end(O::editorClosed);
        if (!agreed)
            co_return end(O::replaceCancelled);
    }
    // Paper never writes to the exchange: only a live mount has its leverage set there.
    step(mount.runtimeMode() == BlueprintTradeMountRuntimeMode::live ? "leverage" : "paper");
    if (d.prepareLeverage && mount.runtimeMode() == BlueprintTradeMountRuntimeMode::live) {
        const bool ready = co_await d.prepareLeverage(*account, leverage, mount.marketType(), mount.symbol());
        if (gone())
            co_return end(O::editorClosed);
        if (!ready)
            co_return end(O::leverageRefused);
    }
    if (d.syncInterval)
        co_await d.syncInterval(*v.document, draft.marketType, symbol);

    step("store");
    // From here on the steps run through even when the editor closes.
    const bool wasRunning = v.initialMount && v.initialMount->status() == BlueprintTradeMountStatus::running;
    // The replaced mount keeps running and stored until the new one is stored: a failed write loses neither.
    // A running mount is updated in place; the runtime refuses an update that changes its binding (another
    // account, symbol or market), and the mount is then stored and started anew.
    bool hotUpdated = false;
    QString storeError;
    if (v.autoTradingEnabled && v.initialMount && ops.isTradeMountRunning(mount.id())) {
        try {
            hotUpdated = co_await ops.updateRunningTradeMount(mount);
        } catch (const std::exception& e) {
            storeError = storeFailureReason(e);
        }
    }
    if (hotUpdated && storeError.isEmpty()) {
        if (existing)
            co_await ops.deleteTradeMount(existing->id());
        co_return end(O::saved);
    }
    if (storeError.isEmpty()) {
        try {
            co_await ops.saveTradeMount(mount);
        } catch (const std::exception& e) {
            storeError = storeFailureReason(e);
        }
    }
    if (!storeError.isEmpty()) {
        if (d.warn)
            co_await d.warn(QStringLiteral("mount_blueprint"),
                            trade_mount::textWith("blueprint_trade_mount_store_failed", "reason", storeError));
        co_return end(O::storeFailed);
    }
    if (existing)
        co_await ops.deleteTradeMount(existing->id());
    if (v.autoTradingEnabled) {
        const bool started = co_await ops.startTradeMount(mount.id());
        if (!started) {
            if (d.warn && !gone()) {
                QString message;
                if (const std::optional<BlueprintTradeMount> stored = ops.mountById(mount.id()))
                    message = stored->lastError().trimmed();
                if (message.isEmpty())
                    message = lookUpText(QStringLiteral("please_retry_later"));
                co_await d.warn(trade_mount::textWith("blueprint_trade_mount_start_failed_log", "blueprint",
                                                      displayNameOrDash(v.blueprintName), "symbol", symbol),
                                message);
            }
            co_return end(O::startFailed);
        }
    } else if (wasRunning || ops.isTradeMountRunning(mount.id())) {
        co_await ops.stopTradeMount(mount.id());
    }
    co_return end(gone() ? O::editorClosed : O::saved);
}

} // namespace morvi
