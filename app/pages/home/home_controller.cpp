#include "pages/home/home_controller.h"

#include "common/services/config_service.h"
#include "global/service_registry.h"

namespace morvi {

HomeController::HomeController()
    : chartNavScrollController(std::make_unique<ChartNavScrollPosition>())
    , chartContextMenuHostKey(QStringLiteral("home_chart_context_menu_host"))
{
    if (auto* config = tryFind<ConfigService>())
        chartPointerMode.set(config->chartSettings().value().pointerMode);
}

HomeController::~HomeController() = default;

HomeController& HomeController::to()
{
    return find<HomeController>();
}

void HomeController::onInit()
{
    registerBridge();
}

void HomeController::onReady()
{
    initDefaultChartsIfNeeded();
}

void HomeController::onClose()
{
    QObject::disconnect(chartSettingsWorker);
    chartWindows.clear();
    chartNavItemKeys.clear();
    activeChartWindowKey.set({});
    chartNavScrollController.reset();
}

void HomeController::registerBridge() {}

void HomeController::initDefaultChartsIfNeeded()
{
    if (defaultChartsInitialized)
        return;
    defaultChartsInitialized = true;
    requestArrangeWindows();
}

QPoint HomeController::buildDefaultChartOffset() const
{
    const int n = int(chartWindows.size());
    return {(24 * n) % 180 + 40, (20 * n) % 140 + 40};
}

void HomeController::openChartWindow(const OpenChartWindowArgs&) {}

void HomeController::closeChartWindow(const OpenChartWindowArgs&) {}

void HomeController::setActiveChartWindowKey(const QString& key)
{
    activeChartWindowKey.set(key);
}

bool HomeController::isChartWindowActive(const ChartWindowModelPtr& model) const
{
    return isChartWindowActive(model.get());
}

bool HomeController::isChartWindowActive(const ChartWindowModel*) const
{
    return false;
}

QString HomeController::getChartNavItemKey(const QString& chartId)
{
    auto it = chartNavItemKeys.find(chartId);
    if (it == chartNavItemKeys.end())
        it = chartNavItemKeys.insert(chartId, QStringLiteral("chart_nav_%1").arg(++m_navKeySeq));
    return it.value();
}

void HomeController::minimizeChartWindow(const ChartWindowModelPtr&) {}

void HomeController::restoreChartWindow(const ChartWindowModelPtr&) {}

void HomeController::toggleChartMaximized()
{
    isChartMaximized.set(!isChartMaximized.value());
}

void HomeController::restoreAllMaximized()
{
    isChartMaximized.set(false);
}

void HomeController::reorderChartWindow(int fromIndex, int toIndex)
{
    const int n = int(chartWindows.size());
    if (fromIndex < 0 || toIndex < 0 || fromIndex >= n || toIndex >= n || fromIndex == toIndex)
        return;
    chartWindows.update([&](std::vector<ChartWindowModelPtr>& list) {
        ChartWindowModelPtr moved = list[std::size_t(fromIndex)];
        list.erase(list.begin() + fromIndex);
        list.insert(list.begin() + toIndex, std::move(moved));
    });
}

void HomeController::requestArrangeWindows()
{
    arrangeMode.set(ChartWindowArrangeMode::grid);
    arrangeRequestId.set(arrangeRequestId.value() + 1);
}

void HomeController::requestColumnArrangeWindows()
{
    arrangeMode.set(ChartWindowArrangeMode::columnQueue);
    arrangeRequestId.set(arrangeRequestId.value() + 1);
}

void HomeController::resetChartsForMode()
{
    chartWindows.clear();
    chartNavItemKeys.clear();
    activeChartWindowKey.set({});
    defaultChartsInitialized = false;
    initDefaultChartsIfNeeded();
}

void HomeController::changeChartInterval(const QString&, const ChartWindowModelPtr&) {}

void HomeController::openChartWindowAtInterval(const QString&, const ChartWindowModelPtr&) {}

bool HomeController::isChartWindowIntervalOpen(const QString&, const ChartWindowModelPtr&) const
{
    return false;
}

QCoro::Task<void> HomeController::refreshChartData(ChartWindowModelPtr model, bool showLoading,
                                                   bool preserveDataOnEmpty)
{
    co_await loadChartData(std::move(model), showLoading, preserveDataOnEmpty);
}

QCoro::Task<void> HomeController::loadChartData(ChartWindowModelPtr, bool, bool)
{
    co_return;
}

QCoro::Task<void> HomeController::loadMoreHistory(ChartWindowModelPtr)
{
    co_return;
}

void HomeController::handleCrosshairAction(QObject*, const qix::QixCrosshairActionDetails&, const ChartWindowModelPtr&) {}

void HomeController::removeChartIndicatorFromWidget(const qix::IndicatorInstance&, const ChartWindowModelPtr&) {}

void HomeController::syncChartTradeLinePendingOverride(const TradeLinePendingOverride&) {}

void HomeController::syncPendingSpotOpenOrderTradeLineOverrides(const QVariant&, std::optional<double>,
                                                                std::optional<double>)
{
}

void HomeController::submitQuickTradeOrder(const ChartWindowModelPtr&, OrderSide) {}

ChartWindowModelPtr HomeController::chartWindowFor(const ChartWindowPresentationModel*) const
{
    return {};
}

ChartWindowModelPtr HomeController::findChartWindowByKey(const QString&) const
{
    return {};
}

} // namespace morvi
