#pragma once

#include <memory>
#include <QHash>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

#include "blueprint_app/editor/blueprint_execution_models.h"
#include "blueprint_app/editor/blueprint_state.h"
#include "blueprint_app/execution/scene_list_columns.h"
#include "blueprint_app/models/blueprint_trade_mount.h"
#include "core/kline_entity.h"
#include "core/qix_chart_style.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"
#include "pages/window/backtest/backtest_chart_visual_scene_builder.h"
#include "pages/window/backtest/backtest_runtime_snapshot.h"
#include "pages/window/backtest/backtest_scene_playback.h"
#include "pages/window/backtest/backtest_scene_timeline.h"

namespace qix {
class QixChartController;
class QixVisualController;
class DrawingController;
} // namespace qix

namespace morvi {

class BlueprintController;

enum class BackTestDetailTab { trade, history, log };

// The window's parameters as written into the blueprint's execution settings before a run.
struct BacktestExecutionParams
{
    QString marketType;
    QString contractMode; // empty: left as it is
    QString interval;
    double initialCapital = 0;
    double leverage = 0;
    double feePercent = 0;
    QString orderDirectionMode;
};

// What the backtest window uses of the editor: its run flags, the run's state, records and log, and the
// operations that start, pause and stop a replay.
class BacktestEditorPort
{
public:
    virtual ~BacktestEditorPort() = default;
    virtual Rx<bool>& backtestRunning() = 0;
    virtual Rx<bool>& backtestPaused() = 0;
    virtual Rx<bool>& debugReplayRunning() = 0;
    virtual Rx<int>& runtimeStateRevision() = 0;
    virtual Rx<BlueprintBacktestSummary>& summary() = 0;
    virtual RxList<BlueprintOrderRecord>& orderRecords() = 0;
    virtual RxList<BlueprintLogRecord>& logRecords() = 0;
    // The stored state itself (read only); an empty map when none.
    virtual const JsonObject& runtimeState(const QString& blueprintId) = 0;
    // What holds the lists of that state's scene kept typed (read them through replay_progress::SceneListView);
    // null when its lists are all plain JSON.
    virtual const replay_progress::SceneListColumns* sceneColumns(const QString& /*blueprintId*/) { return nullptr; }
    virtual bool hasBlueprint(const QString& blueprintId) = 0;
    virtual void openBlueprintTab(const QString& blueprintId) = 0;
    virtual void resetBacktestSession() = 0;
    // The settings of the blueprint under test, by its id, whatever document is active in the editor.
    virtual void applyExecutionSettings(const QString& blueprintId, const BacktestExecutionParams& params) = 0;
    virtual double feePercent(const QString& blueprintId) = 0;
    virtual BlueprintTradeMountOrderDirectionMode orderDirectionMode(const QString& blueprintId) = 0;
    virtual QStringList executionIntervals() = 0;
    // Runs the blueprint of the id. Ends with the reason when no data could be prepared (the window shows it);
    // other failures are the editor's to report.
    virtual QCoro::Task<std::optional<QString>> runBacktestReplay(QString blueprintId, qint64 startMs, qint64 endMs,
                                                                  QString symbol) = 0;
    virtual QCoro::Task<void> stopToolbarExecution() = 0;
    virtual void pauseReplay() = 0;
    virtual void resumeReplay() = 0;
};

// The port over the editor's controller (the running app's).
std::unique_ptr<BacktestEditorPort> makeBlueprintControllerBacktestPort(BlueprintController& editor);

// One captured playback frame.
struct BacktestPlaybackFrame
{
    qint64 barIndex = -1;
    BlueprintBacktestRuntimeSnapshot snapshot;
    BlueprintBacktestSummary summary;
    // The capture of the scene in the window's scene timeline (0: none, the live scene cut at the bar is shown).
    int sceneSerial = 0;
    // Frozen copies of the editor's lists; none: the frame reads the editor's live list.
    std::shared_ptr<const std::vector<BlueprintOrderRecord>> orderRecords;
    std::shared_ptr<const std::vector<BlueprintLogRecord>> logRecords;
};

// Controller of one backtest window: its parameters, the run it starts for its blueprint, the frames it
// captures from the run and plays back, and the chart, overlay, figures and records at the shown frame.
class BackTestController final : public Controller
{
    Q_OBJECT
public:
    static constexpr qint64 kTickMs = 60;
    static constexpr int kMaxFrames = 2400;
    static constexpr qint64 kChartRefreshMinMs = 72;
    static constexpr qint64 kRestartWaitMs = 3000;
    static constexpr qint64 kRestartStepMs = 16;
    static constexpr int kCloseChecks = 8;
    static constexpr qint64 kCloseCheckMs = 60;
    // A whole read of the scene during a run waits this many times its own cost since the last one.
    static constexpr qint64 kWholeCaptureSpacing = 10;

    struct Args
    {
        QString blueprintId;
        QString blueprintName;
        QString symbol;
        QString marketType;
        QString contractMode;
        QString interval;
        qint64 startTimeMs = 0;
        qint64 endTimeMs = 0;
        double initialCapital = 1000;
        double leverage = 10;
    };

    // The port is not owned; null: the running app's editor controller (looked up in the registry).
    BackTestController(Args args, BacktestEditorPort* port = nullptr);
    ~BackTestController() override;

    const Args requested;
    const QString& blueprintId() const { return requested.blueprintId; }

    qix::QixChartController* chartController() const { return m_chartController.get(); }
    qix::QixVisualController* visualController() const { return m_visualController.get(); }
    qix::DrawingController* drawingController() const { return m_drawingController.get(); }
    BackTestChartVisualSceneBuildCache& sceneBuildCache() { return m_sceneCache; }
    BacktestEditorPort* port() const { return m_port; }

    Rx<BackTestDetailTab> activeTab{BackTestDetailTab::trade};
    Rx<qix::QixChartStyle> chartStyle;
    Rx<double> parametersPanelWidth{180};
    Rx<bool> hasCompletedRun{false};
    Rx<QString> selectedSymbol;
    Rx<QString> selectedMarketType{QStringLiteral("futures")};
    Rx<QString> selectedContractMode;
    Rx<QString> selectedInterval{QStringLiteral("15m")};
    Rx<qint64> selectedStartTimeMs{0};
    Rx<qint64> selectedEndTimeMs{0};
    Rx<double> selectedInitialCapital{1000};
    Rx<double> selectedLeverage{10};
    Rx<double> selectedFeePercent{0.02};
    Rx<BlueprintTradeMountOrderDirectionMode> selectedOrderDirectionMode{BlueprintTradeMountOrderDirectionMode::normal};
    Rx<int> playbackCursor{0};
    Rx<bool> playbackPaused{false};
    Rx<int> chartRevision{0};
    Rx<int> playbackRevision{0};
    Rx<int> orderRecordsRevision{0};
    Rx<int> logRecordsRevision{0};
    Rx<bool> hasChartData{false};
    // A run's failure the window shows (data missing, a blueprint that is gone); empty when none.
    Rx<QString> runErrorText;
    QPointer<QWidget> windowContext;

    static QString normalizeMarketType(const QString& type);
    QString effectiveSymbol() const { return selectedSymbol.value().trimmed().toUpper(); }
    QString effectiveMarketType() const { return normalizeMarketType(selectedMarketType.value()); }
    QString effectiveContractMode() const { return selectedContractMode.value().trimmed(); }
    QString effectiveInterval() const { return selectedInterval.value().trimmed(); }
    bool isFuturesMarket() const { return effectiveMarketType() == u"futures"; }

    void setSymbol(const QString& symbol);
    void setMarketType(const QString& type);
    void setInterval(const QString& interval);
    void setDateRange(std::optional<qint64> startTimeMs, std::optional<qint64> endTimeMs);
    // A negative fee, or a capital or leverage at or below zero, is ignored; anything else is stored as given.
    void setFeePercent(double value);
    void setInitialCapital(double value);
    void updateLeverage(double value);
    void setOrderDirectionMode(const QString& mode);
    void setActiveTab(BackTestDetailTab tab);
    void changeChartStyle(qix::ChartStyle style);

    void requestAutoStart();
    QCoro::Task<void> startBacktest();
    QCoro::Task<void> stopBacktest();
    bool canRestartBacktest() const;
    bool isLaunchPending() const { return m_launchPending && !m_port->backtestRunning().value(); }

    // Playback.
    void togglePlayback();
    bool isPlaybackRunning() const;
    void jumpToEnd();
    void fastForwardPlayback();
    void rewindPlayback();
    void seekPlaybackProgress(double progress);
    double playbackProgress() const;
    qint64 currentPlaybackSourceIndex() const;
    BlueprintBacktestSummary playbackSummary() const;
    std::vector<BlueprintOrderRecord> orderRecords() const;
    std::vector<BlueprintLogRecord> logRecords() const;
    BlueprintBacktestRuntimeSnapshot runtimeSnapshot() const;
    int playbackFrameCount() const { return int(m_frames.size()); }
    const std::vector<BacktestPlaybackFrame>& playbackFrames() const { return m_frames; }
    std::pair<qint64, qint64> resolvePlaybackBounds() const;
    qint64 resolvePlaybackSeekBars() const;
    static qint64 seekStepForSpan(qint64 span);
    static qint64 chartFrameMinIntervalMs(qint64 dataSize);

    // Chart data.
    const qix::KLineList& chartData() const;
    double currentPrice() const;
    void onChartViewportInteraction() { m_followLatest = false; }
    bool isFollowingLatest() const { return m_followLatest; }
    bool hasVisualScene() const { return m_hasVisualScene; }
    int visualBuildCount() const { return m_visualBuilds; }

    // The records as of a bar time: later trades left out, trades closed later shown open.
    static std::vector<BlueprintOrderRecord> orderRecordsAsOf(const std::vector<BlueprintOrderRecord>& records, qint64 timeMs);
    // The run's return in percent: its net profit on the capital it started with.
    static double resolveRoi(double netProfit, double capital);
    // The capital the run's profit is counted from.
    double returnCapital() const;

    // Internal steps, public for the tick and the tests.
    void captureLatestPlaybackFrame(bool force = false);
    void advancePlaybackFrame(bool force = false);
    bool applyChartFrame(bool force = false);
    void requestChartFrame();
    void tick();

protected:
    void onInit() override;
    void onClose() override;

private:
    void applyRequestedParameters();
    void markParameterChanged();
    QCoro::Task<bool> stopRunningBacktestBeforeRestart();
    void finishStopReset();
    void resetForNewRun();
    void clearReplayStateWhenLastWindowClosed();
    void showWindowAlert(const QString& message, bool error);
    // One line in the app's output with the figures shown now.
    void logShownFigures(const QString& what) const;
    void trimFramesIfNeeded();
    const BacktestPlaybackFrame* currentFrame() const;
    void seekToNearestFrame(qint64 bar);
    void pausePlayback();
    void resumePlayback();
    void onRunningChanged();
    void onPausedChanged();
    void syncChartDataCache(qint64 barIndex, bool force, const JsonObject& state);
    void syncChartViewportOffset(qint64 barIndex, bool force);
    void refreshChartViewport(bool force);
    void syncVisualScene(qint64 barIndex, qint64 barTimeMs, bool force, const JsonObject& liveScene,
                         const BacktestPlaybackFrame* frame);
    void clearVisualScene();
    void publishPlaybackUiSignals(bool force, const BacktestPlaybackFrame* frame);
    QString chartSymbol(const JsonObject& state) const;
    std::shared_ptr<const std::vector<BlueprintOrderRecord>> frozenOrderRecords() const;
    std::vector<BlueprintOrderRecord> orderRecordsOf(const BacktestPlaybackFrame& frame) const;
    void ensureFrameOrderSnapshot(std::size_t index);
    std::shared_ptr<const std::vector<BlueprintLogRecord>> frozenLogRecords() const;

    std::shared_ptr<BacktestEditorPort> m_ownPort;
    BacktestEditorPort* m_port = nullptr;
    std::unique_ptr<qix::QixChartController> m_chartController;
    std::unique_ptr<qix::DrawingController> m_drawingController;
    std::unique_ptr<qix::QixVisualController> m_visualController;
    BackTestChartVisualSceneBuildCache m_sceneCache;

    bool m_closed = false;
    bool m_launchPending = false;
    bool m_parametersChanged = false;
    bool m_autoStartRequested = false;
    bool m_stopRequested = false;
    int m_launchGeneration = 0;
    ScopedTimer m_playbackTimer;
    QList<QMetaObject::Connection> m_reactions;

    std::vector<BacktestPlaybackFrame> m_frames;
    bool m_followLatest = true;
    qint64 m_lastCapturedBarIndex = -1;
    qint64 m_lastAppliedBarIndex = -1;
    qint64 m_lastChartFrameAtMs = 0;
    qint64 m_lastPublishedBarIndex = -1;
    qint64 m_lastPublishedOrderCount = -1;
    std::optional<quint64> m_lastOrderRecordSignature;
    qint64 m_lastPublishedLogCount = -1;
    // The live lists' versions, so a frame reuses its neighbour's frozen copy while nothing changed.
    quint64 m_orderListVersion = 0;
    quint64 m_logListVersion = 0;
    mutable quint64 m_frozenOrderVersion = ~0ull;
    mutable quint64 m_frozenLogVersion = ~0ull;
    mutable std::shared_ptr<const std::vector<BlueprintOrderRecord>> m_frozenOrders;
    mutable std::shared_ptr<const std::vector<BlueprintLogRecord>> m_frozenLogs;

    qix::KLineList m_chartCandles;
    QString m_cachedChartSymbol;
    qint64 m_cachedChartStartIndex = 0;
    qint64 m_cachedChartEndIndex = -1;
    int m_lastViewportDataLength = 0;
    mutable qix::KLineList m_fallbackCandles;

    qint64 m_lastVisualSyncIndex = -1;
    std::optional<quint64> m_lastVisualSceneSignature;
    bool m_hasVisualScene = false;
    int m_visualBuilds = 0;
    BacktestSceneTimeline m_timeline;
    qint64 m_lastWholeCaptureAtMs = -1;
    qint64 m_lastWholeCaptureCostMs = 0;
};

} // namespace morvi
