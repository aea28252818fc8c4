#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QMetaObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include "common/models/app_chart_settings.h"
#include "common/models/chart_window_presentation.h"
#include "common/services/order/order_types.h"
#include "core/indicator_renderer.h"
#include "core/qix_trade_line.h"
#include "global/controller.h"
#include "global/rx.h"
#include "pages/home/quick_trade.h"

class QObject;

namespace morvi {

class ChartWindowModel;

using ChartWindowModelPtr = std::shared_ptr<ChartWindowModel>;

// How the chart board lays its panels out at the next arrange request.
enum class ChartWindowArrangeMode { grid, columnQueue };

// Scroll position of the chart board's navigation bar.
struct ChartNavScrollPosition
{
    Rx<double> offset{0.0};
};

// What the home controller does outside itself: dialogs, the mask, the order service, sounds and the
// order entry window. Each is installed with the real service by default; tests replace them.
struct HomeControllerHooks
{
    // kind: "success", "warning" or "error" (a dialog), or "notice" (a passing notification card for failures the
    // app recovers from); texts already translated; an empty title takes the kind's.
    std::function<void(const QString& kind, const QString& title, const QString& message)> showAlert;
    std::function<QCoro::Task<bool>(QObject* context)> ensureCreateOrderPermission;
    std::function<void(QObject* context)> showFullMask;
    std::function<void()> hideFullMask;
    std::function<QCoro::Task<OrderResult>(QString accountKey, OrderRequest request)> submitOrder;
    std::function<void(const QString& accountKey, const OrderRequest& request, const QString& title)>
        notifyOrderSubmitted;
    std::function<void()> playError;
    // The accounts, settings and catalogues a quick-trade order is decided with.
    std::function<QuickTradeEnvironment(const QuickTradeChart& chart)> quickTradeEnvironment;
    // The limit-order entry window at a price.
    std::function<void(QObject* context, const ChartWindowModel& model, const QString& side,
                       const qix::QixCrosshairActionDetails& details)>
        openLimitOrder;
};

// The home page's controller, chart half: the home charts, which one is active, the one-shot
// requests the chart board carries out, the charts' kline subscriptions, their candle history
// and quick trade. Created lazily the first time the home page is shown.
class HomeController final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomeController)
public:
    static constexpr int kChartWidth = 560;
    static constexpr int kChartHeight = 360;
    static constexpr int kKlinePageSize = 500;

    HomeController();
    ~HomeController() override;
    static HomeController& to();

    static void setHooks(HomeControllerHooks hooks);
    static HomeControllerHooks& hooks();

    // Board order: navigation bar order and painting order (later above earlier).
    RxList<ChartWindowModelPtr> chartWindows;
    Rx<QString> activeChartWindowKey;
    Rx<ChartWindowArrangeMode> arrangeMode{ChartWindowArrangeMode::grid};
    Rx<int> arrangeRequestId{0};
    Rx<bool> isChartMaximized{false};
    Rx<int> minimizeRequestId{0};
    Rx<QString> minimizedChartWindowKey;
    Rx<int> restoreRequestId{0};
    Rx<QString> restoredChartWindowKey;
    Rx<ChartPointerMode> chartPointerMode{ChartPointerMode::crosshair};
    std::unique_ptr<ChartNavScrollPosition> chartNavScrollController;
    QHash<QString, QString> chartNavItemKeys;
    QString chartContextMenuHostKey;
    Rx<QSet<QString>> quickTradeSubmittingChartIds;
    bool defaultChartsInitialized = false;
    // Chart id -> text of the last failed history load, kept until a load of that chart succeeds.
    Rx<QHash<QString, QString>> chartHistoryErrors;
    QMetaObject::Connection chartSettingsWorker;

    // Chart windows.
    void openChartWindow(const OpenChartWindowArgs& args);
    // The identity fields of args name the chart; its tag is not used.
    void closeChartWindow(const OpenChartWindowArgs& args);
    void setActiveChartWindowKey(const QString& key);
    bool isChartWindowActive(const ChartWindowModelPtr& model) const;
    bool isChartWindowActive(const ChartWindowModel* model) const;
    QString getChartNavItemKey(const QString& chartId);
    void minimizeChartWindow(const ChartWindowModelPtr& model);
    void restoreChartWindow(const ChartWindowModelPtr& model);
    void toggleChartMaximized();
    void restoreAllMaximized();
    void reorderChartWindow(int fromIndex, int toIndex);
    void requestArrangeWindows();
    void requestColumnArrangeWindows();
    void resetChartsForMode();
    void changeChartInterval(const QString& interval, const ChartWindowModelPtr& model);
    void openChartWindowAtInterval(const QString& interval, const ChartWindowModelPtr& model);
    bool isChartWindowIntervalOpen(const QString& interval, const ChartWindowModelPtr& model) const;

    // Chart data.
    QCoro::Task<void> refreshChartData(ChartWindowModelPtr model, bool showLoading = true,
                                       bool preserveDataOnEmpty = false);
    QCoro::Task<void> loadMoreHistory(ChartWindowModelPtr model);
    void handleCrosshairAction(QObject* context, const qix::QixCrosshairActionDetails& details,
                               const ChartWindowModelPtr& model);
    void removeChartIndicatorFromWidget(const qix::IndicatorInstance& instance, const ChartWindowModelPtr& model);
    void syncChartTradeLinePendingOverride(const TradeLinePendingOverride& change);
    void syncPendingSpotOpenOrderTradeLineOverrides(const QVariant& row, std::optional<double> takeProfitPrice,
                                                    std::optional<double> stopLossPrice);

    // Quick trade: returns at once, the order is sent in the background.
    void submitQuickTradeOrder(const ChartWindowModelPtr& model, OrderSide side);

    // The shared model behind a presentation reference; null when it is not a home chart.
    ChartWindowModelPtr chartWindowFor(const ChartWindowPresentationModel* ref) const;
    ChartWindowModelPtr findChartWindowByKey(const QString& key) const;

protected:
    void onInit() override;
    void onReady() override;
    void onClose() override;

private:
    void initDefaultChartsIfNeeded();
    QPoint buildDefaultChartOffset() const;
    int indexOfChart(const ChartWindowModel* model) const;
    bool containsChart(const ChartWindowModel* model) const;
    void unsubscribeKlineForChart(const ChartWindowModel& model);
    void subscribeKlineForChart(const ChartWindowModel& model);
    void clearContinuousToolState(ChartWindowModel& model);
    void registerBridge();
    void applyChartSettings();
    void startRefresh(const ChartWindowModelPtr& model);

    QCoro::Task<void> loadChartData(ChartWindowModelPtr model, bool showLoading, bool preserveDataOnEmpty);
    QCoro::Task<void> submitQuickTradeOrderInternal(ChartWindowModelPtr model, OrderSide side);
    QCoro::Task<void> refreshMountedBlueprintChartVisualHistory(ChartWindowModelPtr model,
                                                                std::optional<qint64> expectedFirstTimestamp);
    void showChartHistoryLoadError(const QString& error);
    void showChartHistoryFailure(const QString& symbol, const QString& error);
    void showQuickTradeAlert(const QString& kind, const QString& message, const QString& title = {});
    void setHistoryError(const QString& chartId, const QString& error);

    static constexpr qint64 kHistoryFailureAlertGapMs = 10'000;
    std::optional<qint64> m_lastHistoryFailureAlertMs;
    bool m_bridgeRegistered = false;
    quint64 m_navKeySeq = 0;
};

} // namespace morvi
