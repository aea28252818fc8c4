#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include "common/models/app_chart_settings.h"
#include "common/models/chart_window_presentation.h"
#include "common/models/mounted_blueprint_scene_source.h"
#include "common/services/market/realtime_chart_window.h"
#include "common/services/market_data/market_payloads.h"
#include "common/trading/trade_line_stores.h"
#include "common/trading/trade_line_types.h"
#include "core/indicator_renderer.h"
#include "core/kline_entity.h"
#include "core/qix_chart_controller.h"
#include "core/qix_chart_style.h"
#include "core/qix_trade_line.h"
#include "drawing/drawing_controller.h"
#include "global/clock.h"
#include "global/rx.h"
#include "visuals/qix_visual_controller.h"

namespace morvi {

// Construction inputs of a chart model. The home board opens a chart 560 x 360.
struct ChartWindowModelArgs
{
    QString symbol;
    QString prefix;
    QString suffix;
    QString marketType;  // "Spot" or "Futures"
    std::optional<QString> mode;
    QString interval;
    QPointF position;
    QSizeF size;
    QVariant tag;  // null: none
    std::optional<QString> extra;
    std::optional<QString> windowId;  // kept (trimmed) when not blank, else a new id
    // Set for the state of a standalone chart window: the page widget its dialogs and loading open in (null
    // while it has none). Its trade lines are then those of a "window": overrides stay with it, and its
    // alerts name the chart window.
    std::function<QObject*()> windowContext;
};

enum class ChartAlertKind { success, warning, error };

// What the chart models need of the view layer; the UI installs them at start-up.
// Unset members: no dialog, no mask.
struct ChartWindowModelHooks
{
    // The app's current navigation context (a widget), or nullptr.
    std::function<QObject*()> currentDialogContext;
    // Shows an alert dialog in a context and completes when it closes.
    std::function<QCoro::Task<void>(QObject* context, ChartAlertKind kind, QString title, QString message)> showAlert;
    // Full-screen mask with a loading text, and its removal.
    std::function<void(const QString& text)> showLoadingMask;
    std::function<void()> hideLoadingMask;
    // A loading card inside one context, and its removal by the handle it gave.
    std::function<QObject*(QObject* context, const QString& text)> showLoadingIn;
    std::function<void(QObject* loading)> hideLoadingIn;
    // The chart style a new chart starts with (the chart settings, language and time zone applied).
    std::function<qix::QixChartStyle()> defaultChartStyle;
};

// The state of one chart that lives inside another page (a home-board panel, the market-intelligence
// trading chart): identity and market, place on the board, candles and history loads, quick-trade prices,
// trade lines, price alerts, presentation state, the three chart controllers and the mounted scene.
class ChartWindowModel final : public QObject, public ChartWindowPresentationModel, public RealtimeChartWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChartWindowModel)

public:
    static constexpr qint64 kQuickPriceFlushMs = 120;
    static inline const QString kTradeLineSource = QStringLiteral("home");
    static inline const QString kWindowTradeLineSource = QStringLiteral("window");

    explicit ChartWindowModel(ChartWindowModelArgs args, QObject* parent = nullptr);
    ~ChartWindowModel() override;

    static void setHooks(ChartWindowModelHooks hooks);
    static const ChartWindowModelHooks& hooks();

    // --- identity (fixed) ---
    const QString& id() const { return m_id; }
    QString symbol() const override { return m_symbol; }
    const QString& prefix() const { return m_prefix; }
    const QString& suffix() const { return m_suffix; }
    QString interval() const override { return m_interval; }
    // A standalone chart window changes its interval in place; the mounted scene it looks up follows.
    void setInterval(const QString& interval);
    QString marketType() const override { return m_marketType; }
    // Empty when the chart has no contract mode.
    QString mode() const override { return m_mode.value_or(QString()); }
    const std::optional<QString>& modeValue() const { return m_mode; }
    const QVariant& tag() const { return m_tag; }
    const std::optional<QString>& extra() const { return m_extra; }
    bool isFutures() const { return m_marketType.trimmed().toUpper() == QLatin1String("FUTURES"); }
    // The key of this chart's descriptor (ChartWindowIdentity::descriptorKey of its fields).
    QString descriptorKey() const;

    // --- observable state ---
    Rx<QPointF>& position() { return m_position; }
    Rx<QSizeF>& size() { return m_size; }
    Rx<qix::KLineList>& klines() { return m_klines; }
    Rx<double>& lastPriceRx() { return m_lastPrice; }
    Rx<double>& quickTradeAmount() { return m_quickTradeAmount; }
    Rx<bool>& showQuickTrade() { return m_showQuickTrade; }
    Rx<bool>& showTradeLines() { return m_showTradeLines; }
    Rx<std::optional<QString>>& focusedTradeLineKey() { return m_focusedTradeLineKey; }
    Rx<QList<qix::QixTradeLine>>& tradeLines() { return m_tradeLines; }
    Rx<QList<qix::QixPriceAlertLine>>& priceAlertLines() { return m_priceAlertLines; }
    Rx<std::optional<double>>& liveQuickBuyPrice() { return m_liveQuickBuyPrice; }
    Rx<std::optional<double>>& liveQuickSellPrice() { return m_liveQuickSellPrice; }
    Rx<bool>& isLoadingRx() { return m_isLoading; }
    Rx<bool>& isLoadingMore() { return m_isLoadingMore; }
    Rx<bool>& hasMoreHistory() { return m_hasMoreHistory; }
    Rx<bool>& isMinimizedRx() { return m_isMinimized; }
    Rx<bool>& isMaximized() { return m_isMaximized; }
    Rx<QString>& activeToolId() { return m_activeToolId; }
    Rx<QMap<QString, QString>>& lastToolByGroup() { return m_lastToolByGroup; }
    Rx<ChartStyle>& klineStyle() { return m_klineStyle; }
    Rx<ChartPointerMode>& pointerMode() { return m_pointerMode; }
    // Renderers may be shared with another model; the model never disposes them.
    RxList<qix::IndicatorRendererPtr>& indicators() { return m_indicators; }

    // --- controllers (owned; gone after dispose) ---
    qix::QixChartController* chartController() const { return m_chartController; }
    qix::DrawingController* drawingController() const { return m_drawingController; }
    qix::QixVisualController* visualController() const { return m_visualController; }
    // The widget whose image is the chart (set by the view that shows the chart).
    QPointer<QObject>& chartKey() { return m_chartKey; }
    // The chart's style; the owner replaces it when the chart settings change.
    const qix::QixChartStyle& chartStyle() const { return m_chartStyle; }
    void setChartStyle(qix::QixChartStyle style) { m_chartStyle = std::move(style); }

    // --- kline history generation ---
    bool historyLoaded() const { return m_historyLoaded; }
    qint64 historyLoadGeneration() const { return m_historyLoadGeneration; }
    qint64 beginKlineHistoryLoad();
    bool markKlineHistoryLoaded(qint64 generation);
    QList<qix::KLineEntity> takePendingRealtimeKlines() override;
    // Realtime klines held back while history loads, keyed by timestamp (a later one replaces).
    void putPendingRealtimeKline(const qix::KLineEntity& candle) override;
    int pendingRealtimeKlineCount() const { return int(m_pendingRealtimeKlines.size()); }

    // --- quick prices from the trade stream ---
    void handleAggTrade(const AggTradePayload& payload);
    bool hasAggTradeSubscription() const { return bool(m_aggTradeSubscription); }
    qint64 lastAggTradeFlushMs() const;

    // --- trade lines ---
    void toggleTradeLines();
    // The toggle as a callable (chart shortcuts).
    std::function<void()> toggleTradeLinesCallback();
    QList<qix::QixTradeLine> displayTradeLines() const;
    void handleTradeLineTap(const qix::QixTradeLineTapDetails& details);
    void updateTradeLine(const qix::QixTradeLineChangeDetails& details);
    QCoro::Task<void> commitTradeLine(qix::QixTradeLineChangeDetails details);
    QCoro::Task<void> removeTradeLine(qix::QixTradeLineRemoveDetails details);
    void syncPendingSpotOpenOrderTradeLineOverrides(const TradeLineEntity& row, std::optional<double> takeProfitPrice,
                                                    std::optional<double> stopLossPrice);
    // Rebuilds the trade lines from the trading snapshot, the pending overrides and the drag overlays.
    void syncTradeLinesFromOrders();
    TradeLineQuery tradeLineQuery() const { return {m_symbol, m_marketType, m_mode}; }
    TradeLineInteractionContext tradeLineInteractionContext() const
    {
        return {m_symbol, m_marketType, m_mode, tradeLineSource()};
    }
    TradeLineDragOverlayStore& dragOverlayStore() { return m_dragOverlayStore; }
    TradeLinePendingOverrideStore& pendingOverrideStore() { return m_pendingOverrideStore; }
    // "home", or "window" for a standalone chart window.
    const QString& tradeLineSource() const { return m_windowContext ? kWindowTradeLineSource : kTradeLineSource; }

    // --- price alerts ---
    // context: where the confirmation shows (a widget), or nullptr for none.
    void registerPriceAlert(QObject* context, const std::optional<QString>& priceText, double price);
    void restorePriceAlertLines(const QList<qix::QixPriceAlertLine>& lines);
    void updatePriceAlertLine(const qix::QixPriceAlertLineChangeDetails& details);
    void commitPriceAlertLine(const qix::QixPriceAlertLineChangeDetails& details);
    void removePriceAlertLine(const qix::QixPriceAlertLineRemoveDetails& details);
    int priceAlertWorkerCount() const { return int(m_priceAlertWorkers.size()); }

    // --- mounted blueprint scene ---
    void refreshMountedBlueprintVisualScene();
    void rebuildMountedBlueprintVisualSceneAfterHistoryRefresh(qint64 expectedFirstTimestamp);
    qint64 appliedSceneVersion() const { return m_appliedSceneVersion; }
    bool pendingFullSceneRebuild() const { return m_pendingFullSceneRebuild; }
    ChartVisualSceneBuildCache& visualSceneCache() { return m_visualSceneCache; }

    // Releases controllers, subscriptions, timers and stores in a fixed order; the model is not used again.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // --- RealtimeChartWindow (the market data hub) ---
    bool isMinimized() const override { return m_isMinimized.value(); }
    bool isHistoryLoaded() const override { return m_historyLoaded; }
    QList<qix::KLineEntity>& candles() override;
    void notifyCandlesChanged() override { m_klines.refresh(); }
    bool isLoading() const override { return m_isLoading.value(); }
    void setLoading(bool loading) override { m_isLoading.set(loading); }
    double lastPrice() const override { return m_lastPrice.value(); }
    void setLastPrice(double price) override { m_lastPrice.set(price); }
    void setDataRefreshMinInterval(qint64 ms) override;
    void requestDataRefresh(bool force) override;
    bool isNearEnd(int candleCount) const override;
    void setInitialDataLength(int candleCount) override;

private:
    struct PriceAlertWorker
    {
        QString id;
        double target = 0;
        std::optional<bool> rising;  // unset until the first valid price
        QMetaObject::Connection connection;
    };

    void installToolListener();
    void bindAggTradeStream();
    bool tradesThisSymbol(const QString& symbol);
    void scheduleQuickPriceFlush();
    void flushQuickPrices();

    void bindTradeLineState();
    void clearInvalidTradeLineFocus(const QList<qix::QixTradeLine>& lines);
    void setLocalTradeLine(int index, const qix::QixTradeLine& line);
    void removeLocalTradeLine(int index);
    void rememberPendingTradeLineOverride(const std::optional<qix::QixTradeLine>& previousLine,
                                          const qix::QixTradeLine& nextLine);
    void clearPendingTradeLineOverride(const qix::QixTradeLine& line);
    TradeLineInteractionCallbacks tradeLineCallbacks();

    bool bindPriceAlertWorker(const QString& id, double target);
    void checkPriceAlert(const QString& id, double value);
    void disposePriceAlertWorker(const QString& id);
    void removePriceAlertLinesWithId(const QString& id);
    void notifyPriceAlert(double current, double target);
    void replacePriceAlertLine(const qix::QixPriceAlertLine& line);
    QString formatPriceAlertText(double price) const;
    QString priceAlertSymbolName() const { return m_prefix + m_suffix; }

    void bindMountedBlueprintVisualScene();
    void syncMountedBlueprintVisualScene(bool forceFullRebuild = false);
    std::optional<ChartMountRuntimeSnapshot> resolveMountedBlueprintRuntimeSnapshot(
        const MountedBlueprintSceneSource& source) const;
    void clearMountedScene();

    // 1-11: identity and place.
    QString m_id;
    QString m_symbol;
    QString m_prefix;
    QString m_suffix;
    QString m_interval;
    QString m_marketType;
    std::optional<QString> m_mode;
    QVariant m_tag;
    std::optional<QString> m_extra;
    Rx<QPointF> m_position;
    Rx<QSizeF> m_size;
    // 12-31: observable state.
    Rx<qix::KLineList> m_klines;
    Rx<double> m_lastPrice{0};
    Rx<double> m_quickTradeAmount{0};
    Rx<bool> m_showQuickTrade{true};
    Rx<bool> m_showTradeLines{false};
    Rx<std::optional<QString>> m_focusedTradeLineKey;
    Rx<QList<qix::QixTradeLine>> m_tradeLines;
    Rx<QList<qix::QixPriceAlertLine>> m_priceAlertLines;
    Rx<std::optional<double>> m_liveQuickBuyPrice;
    Rx<std::optional<double>> m_liveQuickSellPrice;
    Rx<bool> m_isLoading{false};
    Rx<bool> m_isLoadingMore{false};
    Rx<bool> m_hasMoreHistory{true};
    Rx<bool> m_isMinimized{false};
    Rx<bool> m_isMaximized{false};
    Rx<QString> m_activeToolId;
    Rx<QMap<QString, QString>> m_lastToolByGroup;
    Rx<ChartStyle> m_klineStyle{ChartStyle::hollowCandles};
    Rx<ChartPointerMode> m_pointerMode{ChartPointerMode::crosshair};
    RxList<qix::IndicatorRendererPtr> m_indicators;
    // 32-36: controllers, boundary, style.
    QPointer<qix::QixChartController> m_chartController;
    QPointer<qix::DrawingController> m_drawingController;
    QPointer<qix::QixVisualController> m_visualController;
    QPointer<QObject> m_chartKey;
    qix::QixChartStyle m_chartStyle;
    // 37-44: history and quick prices.
    bool m_historyLoaded = false;
    qint64 m_historyLoadGeneration = 0;
    std::map<qint64, qix::KLineEntity> m_pendingRealtimeKlines;
    QMetaObject::Connection m_aggTradeSubscription;
    QString m_normalizedSymbol;
    // Whether a trade's symbol, as the stream names it, normalises to this chart's: a stream names a few symbols
    // again and again.
    QHash<QString, bool> m_tradeSymbolMatches;
    ScopedTimer m_aggTradeFlushTimer;
    qint64 m_lastAggTradeFlushMs = 0;
    // When the flush that a throttled trade waited for falls, had it been timed: the trades of the window brought
    // only prices already shown, so no timer runs for it, and the next window starts there all the same.
    std::optional<qint64> m_quietFlushAtMs;
    std::optional<double> m_pendingQuickBuyPrice;
    std::optional<double> m_pendingQuickSellPrice;
    // 45-53: listeners, workers, scene, stores.
    QMetaObject::Connection m_toolListener;
    QMetaObject::Connection m_tradeLineWorker;
    QMetaObject::Connection m_mountedSceneWorker;
    QHash<QString, PriceAlertWorker> m_priceAlertWorkers;
    ChartVisualSceneBuildCache m_visualSceneCache;
    qint64 m_appliedSceneVersion = -1;
    bool m_pendingFullSceneRebuild = false;
    TradeLineDragOverlayStore m_dragOverlayStore;
    std::function<QObject*()> m_windowContext;
    TradeLinePendingOverrideStore m_pendingOverrideStore;
    QPointer<QObject> m_windowLoading;
    bool m_disposed = false;
};

} // namespace morvi
