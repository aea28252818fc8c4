#pragma once

#include <map>
#include <memory>
#include <optional>

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/components/chart_indicator_options.h"
#include "common/models/app_chart_settings.h"
#include "core/kline_entity.h"
#include "core/qix_chart_controller.h"
#include "core/qix_chart_style.h"
#include "drawing/drawing_controller.h"
#include "global/controller.h"
#include "global/rx.h"
#include "visuals/qix_visual_controller.h"
#include "widget/qix_chart_widget.h"

namespace morvi {

struct KlinePayload;
class ChartWindowModel;

// The state and logic of one standalone chart window: its candles from history and the live kline
// stream, its chart controllers, indicators, style and flags. Registered under "chart_window_<id>".
class ChartWindowController final : public Controller
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChartWindowController)
public:
    static constexpr int kPageSize = 500;
    static constexpr int kMaxRealtimeKlines = 1500;
    static constexpr qint64 kHistoryRecoveryMs = 3000;

    struct Args
    {
        std::optional<QList<qix::IndicatorRendererPtr>> initialIndicators;
        QString interval;
        std::optional<QString> mode;
        QString prefix;
        QString suffix;
        QString symbol;
        QString type;
    };

    // windowId: the id of the window, shared with the chart model.
    explicit ChartWindowController(Args args, const QString& windowId = {}, QObject* parent = nullptr);
    ~ChartWindowController() override;

    static QString controllerTag(const QString& windowId) { return QStringLiteral("chart_window_") + windowId; }
    // "1M" kept, anything else lower-cased; "15m" when empty.
    static QString normalizeInterval(const QString& interval);

    const QString symbol;
    const QString prefix;
    const QString suffix;
    const QString marketType;
    const std::optional<QString> mode;

    Rx<QString> currentInterval;
    Rx<qix::KLineList> klines;
    Rx<double> lastPrice{0};
    Rx<bool> isLoading{false};
    Rx<bool> isLoadingMore{false};
    Rx<bool> hasMoreHistory{true};
    Rx<ChartPointerMode> pointerMode{ChartPointerMode::crosshair};
    Rx<QString> activeToolId;
    Rx<QMap<QString, QString>> lastToolByGroup;
    Rx<bool> showQuickTrade{true};
    Rx<bool> showTradeLines{false};
    Rx<double> quickTradeAmount{0};
    Rx<qix::QixChartStyle> chartStyle;
    Rx<bool> showOhlc{true};
    ChartIndicatorList indicators;

    qix::QixChartController* chartController() const;
    qix::DrawingController* drawingController() const;
    qix::QixVisualController* visualController() const;

    // Quick prices from the trade stream, trade lines and price alerts: the chart model's, shared with
    // the home board's charts.
    ChartWindowModel& model() const { return *m_model; }
    std::optional<double> liveQuickBuyPrice() const;
    std::optional<double> liveQuickSellPrice() const;
    QList<qix::QixTradeLine> displayTradeLines() const;
    QList<qix::QixPriceAlertLine> priceAlertLines() const;
    // Notifies whenever quick prices, trade lines or price alerts change.
    RxNotifier* linesNotifier() const { return m_linesNotifier.get(); }
    void registerPriceAlert(QObject* context, const QString& priceText, double price);
    void handleTradeLineTap(const qix::QixTradeLineTapDetails& details);
    void updateTradeLine(const qix::QixTradeLineChangeDetails& details);
    QCoro::Task<void> commitTradeLine(qix::QixTradeLineChangeDetails details);
    QCoro::Task<void> removeTradeLine(qix::QixTradeLineRemoveDetails details);
    void updatePriceAlertLine(const qix::QixPriceAlertLineChangeDetails& details);
    void commitPriceAlertLine(const qix::QixPriceAlertLineChangeDetails& details);
    void removePriceAlertLine(const qix::QixPriceAlertLineRemoveDetails& details);

    QString interval() const { return currentInterval.value(); }
    QString symbolName() const { return prefix + suffix; }
    bool isFutures() const { return marketType.trimmed().toUpper() == QLatin1String("FUTURES"); }
    double quickBuyPrice() const;
    double quickSellPrice() const;
    bool closed() const { return m_isClosed; }
    bool historyLoaded() const { return m_historyLoaded; }
    qint64 historyLoadGeneration() const { return m_historyLoadGeneration; }
    int pendingRealtimeCount() const { return int(m_pendingRealtimeKlines.size()); }
    // The kline interval this window holds a stream reference for, if any.
    std::optional<QString> heldSubscription() const { return m_heldInterval; }

    // The chart of the page (its repaint boundary, captured by the image export) and the page's
    // widget that the controller's dialogs open in.
    QPointer<QWidget> chartWidget;
    QPointer<QWidget> context;

    QCoro::Task<void> refreshChartData(bool preservePendingRealtime = false);
    QCoro::Task<void> loadMoreHistory();
    QCoro::Task<void> changeInterval(QString interval);
    void moveToLatestKline(double visibleRatio = 0.8);
    void toggleGrid();
    void toggleQuickTrade();
    void toggleTradeLines();
    void setKlineStyle(qix::ChartStyle style);
    void removeIndicatorFromWidget(const qix::IndicatorInstance& instance);

    // One candle of the live stream for this window (tests feed them directly).
    void handleKlinePayload(const KlinePayload& payload);

protected:
    void onInit() override;
    void onReady() override;
    void onClose() override;

private:
    QCoro::Task<void> initChart();
    void bindKlinePayloadStream();
    void bufferRealtimeKline(const qix::KLineEntity& kline);
    void flushPendingRealtimeKlines();
    void applyRealtimeKline(const qix::KLineEntity& kline);
    void scheduleInitialHistoryRecovery(bool force = false);
    QCoro::Task<qix::KLineList> fetchKline(std::optional<qint64> endTime, bool rethrowOnError);
    qint64 beginKlineHistoryLoad(bool clearPendingRealtime = true);
    void markKlineHistoryLoaded(qint64 generation);
    // Brings the held stream reference to the current interval (none once closed); one run at a time.
    QCoro::Task<void> syncKlineSubscription();
    void applyChartSettings();
    // Re-runs the chart pass of a running mounted blueprint over the candles; with a first timestamp, rebuilds
    // the scene fully when the candles still start there.
    QCoro::Task<void> refreshMountedBlueprintChartVisualHistory(std::optional<qint64> expectedFirstTimestamp = std::nullopt);
    // True when a running mounted blueprint took over the window's stream reference for that interval.
    bool retainKlineSubscriptionForRunningBlueprint(const QString& interval) const;
    double quickTradeFallbackPrice() const;

    std::unique_ptr<ChartWindowModel> m_model;
    std::unique_ptr<RxNotifier> m_linesNotifier;
    QString m_normalizedSymbol;
    bool m_isClosed = false;
    bool m_historyLoaded = false;
    qint64 m_historyLoadGeneration = 0;
    std::map<qint64, qix::KLineEntity> m_pendingRealtimeKlines;
    qint64 m_lastHistoryRecoveryAt = 0;
    std::optional<QString> m_heldInterval;
    bool m_syncingSubscription = false;
    std::unique_ptr<QObject> m_workers;
    QMetaObject::Connection m_toolListener;
};

} // namespace morvi
