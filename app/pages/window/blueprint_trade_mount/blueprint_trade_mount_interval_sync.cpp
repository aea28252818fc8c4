/*
 * Puts the chart behind a trade mount on the interval its blueprint document carries.
 * syncForDocument reads that interval and gives up when there is none, then tries the standalone
 * chart window, and only if that yields false searches the home charts. syncStandalone works on a
 * chart controller and the window manager's entry for it, while syncHome works on one snapshot of
 * charts taken from the home bridge. A true from the first ends the search, so at most one chart
 * is touched.
 */
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_interval_sync.h"

#include <QDebug>
#include <QPointer>

#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/trading/chart_window_model.h"
#include "common/utils/general_utils.h"
#include "global/service_registry.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_rules.h"
#include "pages/window/chart_window/chart_window_controller.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"

namespace morvi {

namespace {

// False means that there is no such window. Once a controller is found the result is true even if
// the change throws, so a failed change is logged and the home charts are left alone.
QCoro::Task<bool> syncStandalone(QString interval, QString windowId)
{
    const QString id = windowId.trimmed();
    if (id.isEmpty())
        co_return false;
    // Held weakly because the chart window can close during the co_await below; it is tested again
    // before the title is built.
    QPointer<ChartWindowController> controller = tryFind<ChartWindowController>(ChartWindowController::controllerTag(id));
    if (!controller)
        co_return false;
    if (trade_mount::isSameInterval(controller->interval(), interval))
        co_return true;
    try {
        co_await controller->changeInterval(interval);
        auto* manager = tryFind<AppWindowManagerService>();
        // Looked up after the await, so a window that closed meanwhile gives no entry and nothing
        // is written for it.
        const std::optional<AppWindowEntry> entry = manager ? manager->findWindowById(id) : std::nullopt;
        if (entry && entry->sceneType() == AppWindowSceneType::chart) {
            // A copy with only the interval replaced is handed back whole, which keeps the
            // window's other arguments.
            AppWindowArguments args = entry->arguments();
            args.insert(QStringLiteral("interval"), interval);
            manager->updateWindowArguments(id, args);
            if (controller)
                manager->updateWindowTitle(id, controller->prefix + controller->suffix + QStringLiteral(" · ")
                                                   + GeneralUtils::getIntervalName(interval));
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Sync standalone chart interval for blueprint mount failed: " << e.what();
    }
    co_return true;
}

bool syncHome(const QString& interval, const QString& marketType, const QString& symbol, bool allowFallback,
              const QString& sourceInterval, const QString& sourceKey)
{
    const QString key = sourceKey.trimmed();
    const QString wantedInterval = sourceInterval.trimmed();
    // Without the fallback a key or a source interval is required, otherwise any chart of the
    // symbol could be switched.
    if (!allowFallback && key.isEmpty() && wantedInterval.isEmpty())
        return false;
    auto* bridge = tryFind<HomePresentationBridgeService>();
    if (!bridge)
        return false;
    const QString s = trade_mount::normalizeMountSymbol(symbol);
    const QString market = trade_mount::normalizeMarketName(marketType);
    const std::vector<ChartWindowModelRef> charts = bridge->chartWindowsSnapshot();
    auto matches = [&](ChartWindowModelRef c) {
        return trade_mount::normalizeMountSymbol(c->symbol()) == s && trade_mount::normalizeMarketName(c->marketType()) == market;
    };
    auto intervalOf = [](ChartWindowModelRef c) {
        auto* model = dynamic_cast<ChartWindowModel*>(c);
        return model ? model->interval() : QString();
    };
    ChartWindowModelRef found = nullptr;
    // A chart named by its key is taken as it is, without comparing symbol or market; the two
    // later searches do compare them.
    if (!key.isEmpty())
        for (ChartWindowModelRef c : charts)
            if (bridge->chartWindowKey(c) == key) {
                found = c;
                break;
            }
    if (!found) {
        const QString active = bridge->activeChartWindowKey();
        if (!active.isEmpty())
            for (ChartWindowModelRef c : charts)
                if (bridge->chartWindowKey(c) == active && matches(c)) {
                    found = c;
                    break;
                }
    }
    // Last search, in snapshot order. Without the fallback a source interval narrows it: for a
    // source of 15m, a chart of the right symbol on 1h is passed over.
    if (!found)
        for (ChartWindowModelRef c : charts)
            if (matches(c) && (allowFallback || wantedInterval.isEmpty() || trade_mount::isSameInterval(intervalOf(c), wantedInterval))) {
                found = c;
                break;
            }
    if (!found)
        return false;
    if (trade_mount::isSameInterval(intervalOf(found), interval))
        return true;
    return bridge->changeChartIntervalByKey(interval, bridge->chartWindowKey(found));
}

} // namespace

QCoro::Task<bool> BlueprintTradeMountChartIntervalSync::syncForDocument(BlueprintDocument document, QString marketType,
                                                                        QString symbol, bool allowFallbackWithoutSource,
                                                                        QString sourceChartInterval,
                                                                        QString sourceChartWindowKey,
                                                                        QString sourceWindowId)
{
    const QString interval = trade_mount::blueprintMountInterval(document);
    if (interval.isEmpty())
        co_return false;
    const bool standalone = co_await syncStandalone(interval, sourceWindowId);
    if (standalone)
        co_return true;
    co_return syncHome(interval, marketType, symbol, allowFallbackWithoutSource, sourceChartInterval, sourceChartWindowKey);
}

} // namespace morvi
