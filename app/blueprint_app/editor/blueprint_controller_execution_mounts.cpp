/*
 * Starts, stops, saves, updates and deletes trade mounts, and keeps the blueprint data copied into
 * a mount in step with the blueprint document. The mount service holds the records and the live
 * runtime manager runs them; either pointer may be null, so the methods test before use. The
 * longer paths load the mount, resolve its document, reconcile the two, store the result and then
 * refresh panels by name. When no document is found, the start, update, reload and upgrade paths
 * put the mount into error status.
 */
#include "blueprint_app/editor/blueprint_controller.h"

#include <QCryptographicHash>

#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/live_runtime/blueprint_live_runtime_manager.h"

namespace morvi {

using blueprint_editor::lit;

namespace {

QString missingBlueprintText()
{
    return BlueprintController::text(lit("blueprint_trade_mount_blueprint_missing"));
}

} // namespace

// Rebuilds the parameter values from the document's current parameters: a stored value survives
// under its id, a new parameter gets its default, and one that left the blueprint is dropped. With
// stored {a:5, b:7} and parameters a and c (default 1), the result is {a:5, c:1}. Name, version
// and hash are refreshed too. Nothing is stored here; callers pass the returned copy to upsert.
BlueprintTradeMount BlueprintController::reconcileTradeMountWithDocument(const BlueprintDocument& document,
                                                                         const BlueprintTradeMount& mount)
{
    JsonObject values;
    const JsonObject& stored = mount.parameterValues();
    for (const BlueprintProjectParameterOption& p : projectParametersForBlueprint(document.id())) {
        const std::string key = p.id().toStdString();
        if (const Json* v = stored.if_contains(key))
            values[key] = *v;
        else
            values[key] = p.value;
    }
    BlueprintTradeMount::Changes c;
    c.parameterValues = std::move(values);
    c.blueprintName = blueprintDisplayName(document);
    c.blueprintVersion = document.version();
    // The hash covers the document's encoded bytes, so it changes with the content even when the
    // version text stays the same.
    c.blueprintHash = QString::fromLatin1(QCryptographicHash::hash(document.encodeBytes(), QCryptographicHash::Sha1).toHex());
    c.updatedAtMs = Clock::instance().epochMs();
    return mount.copyWith(std::move(c));
}

// Prefers the copy on disk and falls back to the one in memory, so a mount can still resolve when
// no file is readable. The mount is taken by value because a reference could dangle once the
// coroutine suspends.
QCoro::Task<std::optional<BlueprintDocument>> BlueprintController::resolveTradeMountDocument(BlueprintTradeMount mount)
{
    if (auto fromDisk = co_await reloadBlueprintDocumentFromDisk(mount.blueprintId()))
        co_return fromDisk;
    co_return blueprintById(mount.blueprintId());
}

void BlueprintController::writeTradeMountStartLog(const BlueprintTradeMount& mount, bool started)
{
    logStage(started ? lit("INFO") : lit("ERROR"),
             started ? lit("blueprint_trade_mount_started_log") : lit("blueprint_trade_mount_start_failed_log"),
             {{lit("blueprint"), mount.blueprintName()}, {lit("symbol"), mount.symbol()}});
}

QCoro::Task<bool> BlueprintController::startTradeMount(QString mountId)
{
    if (!m_tradeMountService)
        co_return false;
    const auto mount = co_await m_tradeMountService->findById(mountId);
    if (!mount)
        co_return false;
    // Resolved before the manager is tested, so a missing blueprint is recorded as an error even
    // when no live runtime exists.
    const auto document = co_await resolveTradeMountDocument(*mount);
    if (!document) {
        const QString reason = missingBlueprintText();
        co_await m_tradeMountService->updateStatus(mountId, BlueprintTradeMountStatus::error, reason);
        co_return false;
    }
    if (!m_liveRuntimeManager)
        co_return false;
    // The mount runs as it was stored, without reconciling; only the document is fresh.
    const bool started = co_await m_liveRuntimeManager->startMount(*document, *mount);
    writeTradeMountStartLog(*mount, started);
    update(lit("property"));
    update(lit("bottom_panel"));
    co_return started;
}

QCoro::Task<void> BlueprintController::stopTradeMount(QString mountId)
{
    if (m_liveRuntimeManager)
        co_await m_liveRuntimeManager->stopMount(mountId);
    update(lit("property"));
}

QCoro::Task<void> BlueprintController::saveTradeMount(BlueprintTradeMount mount)
{
    if (!m_tradeMountService)
        co_return;
    // Uses the document in memory and doesn't read the disk. If the blueprint isn't loaded, the
    // mount is stored as it was passed in.
    if (const auto document = blueprintById(mount.blueprintId()))
        mount = reconcileTradeMountWithDocument(*document, mount);
    co_await m_tradeMountService->upsert(mount);
    update(lit("property"));
    update(lit("my_blueprint"));
}

QCoro::Task<bool> BlueprintController::updateRunningTradeMount(BlueprintTradeMount mount)
{
    if (!m_tradeMountService || !m_liveRuntimeManager)
        co_return false;
    const auto document = co_await resolveTradeMountDocument(mount);
    if (!document) {
        const QString reason = missingBlueprintText();
        co_await m_tradeMountService->updateStatus(mount.id(), BlueprintTradeMountStatus::error, reason);
        co_return false;
    }
    const BlueprintTradeMount reconciled = reconcileTradeMountWithDocument(*document, mount);
    // The runtime takes the change before the record is stored. If hotUpdate refuses, the stored
    // mount keeps its old values.
    if (!co_await m_liveRuntimeManager->hotUpdate(*document, reconciled))
        co_return false;
    co_await m_tradeMountService->upsert(reconciled);
    logStage(lit("INFO"), lit("blueprint_trade_mount_updated_running_log"),
             {{lit("blueprint"), reconciled.blueprintName()}, {lit("symbol"), reconciled.symbol()}});
    update(lit("property"));
    update(lit("my_blueprint"));
    update(lit("bottom_panel"));
    co_return true;
}

bool BlueprintController::isTradeMountRunning(const QString& mountId) const
{
    return m_liveRuntimeManager && m_liveRuntimeManager->isRunning(mountId);
}

QCoro::Task<void> BlueprintController::reloadTradeMountBlueprint(QString mountId)
{
    if (!m_tradeMountService)
        co_return;
    const auto mount = co_await m_tradeMountService->findById(mountId);
    if (!mount)
        co_return;
    const auto document = co_await resolveTradeMountDocument(*mount);
    if (!document) {
        const QString reason = missingBlueprintText();
        co_await m_tradeMountService->updateStatus(mountId, BlueprintTradeMountStatus::error, reason);
        update(lit("property"));
        update(lit("my_blueprint"));
        co_return;
    }
    // Read before the upsert, from the stored status as well as the live manager, so a mount
    // marked running is started again even if the manager doesn't hold it at the moment.
    const bool running = mount->status() == BlueprintTradeMountStatus::running || isTradeMountRunning(mountId);
    const BlueprintTradeMount reconciled = reconcileTradeMountWithDocument(*document, *mount);
    co_await m_tradeMountService->upsert(reconciled);
    if (running && m_liveRuntimeManager) {
        const bool started = co_await m_liveRuntimeManager->startMount(*document, reconciled);
        writeTradeMountStartLog(reconciled, started);
    }
    update(lit("property"));
    update(lit("my_blueprint"));
    update(lit("bottom_panel"));
}

// Stores the same reconciled record as reloadTradeMountBlueprint but doesn't start the mount
// again, so a live run isn't handed the new document here.
QCoro::Task<void> BlueprintController::upgradeTradeMountBlueprintVersion(QString mountId)
{
    if (!m_tradeMountService)
        co_return;
    const auto mount = co_await m_tradeMountService->findById(mountId);
    if (!mount)
        co_return;
    if (const auto document = co_await resolveTradeMountDocument(*mount)) {
        const BlueprintTradeMount reconciled = reconcileTradeMountWithDocument(*document, *mount);
        co_await m_tradeMountService->upsert(reconciled);
    }
    else {
        const QString reason = missingBlueprintText();
        co_await m_tradeMountService->updateStatus(mountId, BlueprintTradeMountStatus::error, reason);
    }
    update(lit("property"));
    update(lit("my_blueprint"));
}

QCoro::Task<void> BlueprintController::deleteTradeMount(QString mountId)
{
    // Stopped before its record is removed, so no run is left behind for a mount that no longer
    // exists.
    if (m_liveRuntimeManager)
        co_await m_liveRuntimeManager->stopMount(mountId);
    if (m_tradeMountService)
        co_await m_tradeMountService->remove(mountId);
    update(lit("property"));
    update(lit("my_blueprint"));
}

} // namespace morvi
