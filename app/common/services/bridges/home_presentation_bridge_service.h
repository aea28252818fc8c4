/*
 * Declares the callback bundles that the home page hands over and the controller that calls them
 * for others. The page fills a bundle and registers it, after which callers use the forwarding
 * methods without including page code; unregistering drops the bundle and the methods fall back to
 * their defaults. A callback may be left empty, since it is tested before it is called. Windows
 * outside the home page register only a context of plain strings, under an owner pointer.
 */
#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoro/QCoroTask>

#include "common/models/chart_window_presentation.h"
#include "global/controller.h"

namespace morvi {

// The home page's chart callbacks, filled together.
struct HomeChartPresentation
{
    std::function<std::vector<ChartWindowModelRef>()> chartWindowsSnapshot;
    std::function<QString()> activeChartWindowKey;
    // Gives the key that changeChartIntervalByKey and the futures symbol list compare, so it has
    // to match what activeChartWindowKey reports for the same window.
    std::function<QString(ChartWindowModelRef)> chartWindowKey;
    std::function<bool(ChartWindowModelRef)> isChartWindowActive;
    // Takes the model although its name speaks of a key: the bridge has already resolved the key
    // to a window.
    std::function<void(ChartWindowModelRef model, const QString& interval)> changeChartIntervalByKey;
    // The bridge copies this before awaiting it, so what it captures has to stay valid in a copy.
    std::function<QCoro::Task<void>(ChartWindowModelRef model, bool showLoading, bool preserveDataOnEmpty)>
        refreshChartData;
    std::function<void(const OpenChartWindowArgs&)> openChartWindow;
    std::function<void()> resetChartsForMode;
    std::function<void()> requestArrangeWindows;
    std::function<void()> requestColumnArrangeWindows;
    std::function<void(const TradeLinePendingOverride&)> syncChartTradeLinePendingOverride;
    std::function<void(const QVariant& row, std::optional<double> takeProfitPrice, std::optional<double> stopLossPrice)>
        syncPendingSpotOpenOrderTradeLineOverrides;
};

// The home data list's callbacks, filled together.
struct HomeDataListPresentation
{
    std::function<void(const QString& marketMode)> resetDataListForMarketMode;
    std::function<void(const QVariant& row, std::optional<double> tp, std::optional<double> sl)>
        setPendingSpotOpenOrderTpSl;
    std::function<void(const QVariant& row, bool clearTp, bool clearSl)> clearPendingSpotOpenOrderTpSl;
};

// Lets services, commands and other windows reach the home page's chart board and
// tables; every operation has a fixed answer while the home page is absent.
class HomePresentationBridgeService final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomePresentationBridgeService)
public:
    explicit HomePresentationBridgeService(QObject* parent = nullptr);
    static HomePresentationBridgeService& to();

    void registerChartPresentation(HomeChartPresentation presentation);
    void unregisterChartPresentation();
    void registerDataListPresentation(HomeDataListPresentation presentation);
    void unregisterDataListPresentation();
    // Tells only that a bundle is registered; single callbacks in it can still be empty.
    bool hasChartPresentation() const { return m_chart.has_value(); }

    // The owner identifies the entry and is never dereferenced; the same pointer has to be passed
    // to unregisterStandaloneChartContext.
    void registerStandaloneChartContext(const QString& marketType, const QString& mode, const void* owner,
                                        const QString& symbol);
    void unregisterStandaloneChartContext(const void* owner);

    std::vector<ChartWindowModelRef> chartWindowsSnapshot() const;
    QString activeChartWindowKey() const;
    QString chartWindowKey(ChartWindowModelRef model) const;
    bool isChartWindowActive(ChartWindowModelRef model) const;
    // False when either text is blank, a needed callback is empty or no window has the key.
    bool changeChartIntervalByKey(const QString& interval, const QString& key) const;
    QCoro::Task<void> refreshChartData(ChartWindowModelRef model, bool showLoading = true,
                                       bool preserveDataOnEmpty = false) const;
    void openChartWindow(const QString& mode, const QString& prefix, const QString& suffix, const QString& symbol,
                         const QString& tag, const QString& type) const;
    void resetChartsForMode() const;
    void requestArrangeWindows() const;
    void requestColumnArrangeWindows() const;
    void syncChartTradeLinePendingOverride(const QVariant& line, const QVariant& query, const QString& sourceWindowId,
                                           bool clear = false, const QVariant& previousLine = {}) const;
    void syncPendingSpotOpenOrderTradeLineOverrides(const QVariant& row, std::optional<double> takeProfitPrice,
                                                    std::optional<double> stopLossPrice) const;
    void resetDataListForMarketMode(const QString& mode) const;
    void setPendingSpotOpenOrderTpSl(const QVariant& row, std::optional<double> takeProfitPrice,
                                     std::optional<double> stopLossPrice) const;
    void clearPendingSpotOpenOrderTpSl(const QVariant& row, bool clearTakeProfit, bool clearStopLoss) const;

    // Upper-cased symbols of the charts that show USDT-margined futures, first sight first.
    QStringList futuresUsdtChartSymbolsSnapshot() const;

private:
    // Holds text already trimmed and upper-cased by the registering method.
    struct StandaloneChartContext
    {
        QString symbol;
        QString marketType;
        QString mode;
    };

    std::optional<HomeChartPresentation> m_chart;
    std::optional<HomeDataListPresentation> m_dataList;
    // Registration order matters, as it shows in the futures symbol list; registering again keeps
    // the entry's place.
    std::vector<std::pair<const void*, StandaloneChartContext>> m_standalone;
};

} // namespace morvi
