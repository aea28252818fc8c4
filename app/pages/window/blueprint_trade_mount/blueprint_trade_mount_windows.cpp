/*
 * Connects the service registry to the trade mount dialog and the backtest window opener. One
 * registered object turns window requests into the argument structs of those targets; the other
 * passes mount commands to the dialog's shared operations object. Neither object has state of its
 * own, so each call stands alone and looks up its target when it runs. The install function at the
 * end registers both and leaves earlier registrations in place.
 */
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_windows.h"

#include <QDebug>

#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "global/service_registry.h"
#include "pages/home/resources/resource_blueprint_hooks.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_dialog.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_interval_sync.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_save.h"

namespace morvi {

namespace {

class TradeMountResourceWindows final : public BlueprintResourceWindows
{
public:
    QCoro::Task<void> openBacktestWindow(BlueprintBacktestWindowArgs args) override
    {
        // Looked up at each call, so an opener registered later is still found. Without one the
        // request ends quietly and the caller isn't told.
        auto* opener = tryFind<BlueprintBacktestWindowOpener>();
        if (!opener)
            co_return;
        // The two structs are separate types, so the values are carried over field by field; a
        // field added to both reaches the opener only if it is also added here.
        BlueprintQuickLaunchArgs launch;
        launch.blueprintId = args.blueprintId;
        launch.blueprintName = args.blueprintName;
        launch.symbol = args.symbol;
        launch.marketType = args.marketType;
        launch.contractMode = args.contractMode;
        launch.interval = args.interval;
        launch.startTimeMs = args.startTimeMs;
        launch.endTimeMs = args.endTimeMs;
        launch.initialCapital = args.initialCapital;
        launch.leverage = args.leverage;
        co_await opener->openBacktestWindow(std::move(launch));
    }

    QCoro::Task<void> openTradeMountWindow(BlueprintTradeMountWindowArgs args) override
    {
        BlueprintTradeMountDialog::OpenArgs open;
        open.blueprintId = args.blueprintId;
        open.context = args.context;
        open.marketType = args.marketType;
        // A blank id leaves the field at its default, so the dialog can tell "no parent" from a
        // given id.
        if (!args.parentWindowId.trimmed().isEmpty())
            open.parentWindowId = args.parentWindowId;
        open.sourceChartInterval = args.sourceChartInterval;
        open.sourceChartWindowKey = args.sourceChartWindowKey;
        open.symbol = args.symbol;
        // A standard exception is logged and ends here, so the awaiting caller sees a normal
        // completion even when the window did not open. Exceptions of other types still reach the
        // caller.
        try {
            co_await BlueprintTradeMountDialog::openWindow(std::move(open));
        } catch (const std::exception& e) {
            qDebug().noquote() << "[BlueprintTradeMount][open] failed:" << e.what();
        }
    }

    QCoro::Task<void> showTradeMountDialog(QPointer<QWidget> context, BlueprintTradeMount mount,
                                           int initialTabIndex) override
    {
        BlueprintTradeMountDialog::ShowArgs args;
        // The id, symbol and market type are read before the mount is moved into the arguments
        // below; after that move they could no longer be relied on.
        args.blueprintId = mount.blueprintId();
        args.symbol = mount.symbol();
        args.marketType = blueprintTradeMountName(mount.marketType());
        args.initialTabIndex = initialTabIndex;
        args.initialMount = std::move(mount);
        // The QPointer is read only now, so a widget deleted before this point arrives as null
        // instead of a dangling pointer.
        co_await BlueprintTradeMountDialog::show(context.data(), std::move(args));
    }

    QCoro::Task<bool> passTradeMountPermissionGate(QPointer<QWidget> context) override
    {
        co_return co_await BlueprintTradeMountDialog::passPermissionGate(context);
    }

    QCoro::Task<void> syncChartIntervalForDocument(BlueprintDocument document, QString marketType,
                                                   QString symbol) override
    {
        co_await BlueprintTradeMountChartIntervalSync::syncForDocument(std::move(document), marketType, symbol, true);
    }
};

// The registry owns what it is given: a forwarder to the one operations object of the windows.
class MountCommandsForwarder final : public BlueprintMountCommands
{
public:
    // The operations object is fetched anew for each command. The id is a by-value coroutine
    // parameter and so lives until the awaited command ends; the same holds for the commands
    // below.
    QCoro::Task<bool> startTradeMount(QString id) override
    {
        co_return co_await BlueprintTradeMountDialog::operations().startTradeMount(id);
    }
    QCoro::Task<void> stopTradeMount(QString id) override
    {
        co_await BlueprintTradeMountDialog::operations().stopTradeMount(id);
    }
    QCoro::Task<void> saveTradeMount(BlueprintTradeMount mount) override
    {
        co_await BlueprintTradeMountDialog::operations().saveTradeMount(std::move(mount));
    }
    QCoro::Task<void> reloadTradeMountBlueprint(QString id) override
    {
        co_await BlueprintTradeMountDialog::operations().reloadTradeMountBlueprint(id);
    }
    QCoro::Task<void> deleteTradeMount(QString id) override
    {
        co_await BlueprintTradeMountDialog::operations().deleteTradeMount(id);
    }
};

} // namespace

void installBlueprintTradeMountWindows()
{
    ServiceRegistry& registry = ServiceRegistry::instance();
    // Each service is checked on its own: whoever registered first keeps the place, and a second
    // call of this function changes nothing.
    if (!registry.isRegistered<BlueprintResourceWindows>())
        registry.put<BlueprintResourceWindows>(std::make_unique<TradeMountResourceWindows>(), true);
    if (!registry.isRegistered<BlueprintMountCommands>())
        registry.put<BlueprintMountCommands>(std::make_unique<MountCommandsForwarder>(), true);
}

} // namespace morvi
