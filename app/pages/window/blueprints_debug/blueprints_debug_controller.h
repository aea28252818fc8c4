/*
 * Holds what the debug window shows and edits, apart from the widgets that draw it. Settings,
 * selections and cursor positions are Rx values whose notifiers the window listens to, and user
 * actions come back as calls to the setters and replay methods. Replay status is read through a
 * DebugReplayHost, reached by one raw pointer whether the host was passed in or is owned here.
 * Frames, candles and lookup results sit in members, so many readers return references, pointers
 * or spans that must not be kept across a later sync.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "blueprint_app/debug_replay/debug_playback_filter.h"
#include "blueprint_app/debug_replay/debug_replay_host.h"
#include "core/kline_entity.h"
#include "core/qix_chart_style.h"
#include "global/clock.h"
#include "global/controller.h"
#include "global/rx.h"

namespace qix {
class DrawingController;
class QixChartController;
class QixVisualController;
} // namespace qix

namespace morvi {

// The inspection tabs of the debug window, in display order.
enum class BluePrintsDebugPanelTab
{
    nodeFlow,
    condition,
    order,
    variable,
    log,
    ui,
};

// The values a debug window is opened with.
struct BluePrintsDebugSeeds
{
    QString blueprintId;
    QString blueprintName;
    QString symbol;
    QString marketType;
    QString contractMode;
    QString interval;
    // Zero stands for a time that was not given: the window's argument parser also falls back to
    // 0, and the toolbar formatter prints "--" for values of 0 or less.
    qint64 startTimeMs = 0;
    qint64 endTimeMs = 0;
    double initialCapital = 1000;
    double leverage = 10;
};

// One debug replay window of one blueprint: its run settings, replay control through the editor, the local
// mirror of the editor's debug frames with a playback cursor, and the window's own chart at the cursor's bar.
class BluePrintsDebugController final : public Controller
{
    Q_OBJECT
public:
    using FramePtr = std::shared_ptr<const BlueprintBacktestDebugFrame>;

    static constexpr int kPollMs = 240;
    static constexpr int kChartApplyMinMs = 50;
    static constexpr int kMaxLocalFrames = 5000;
    static constexpr int kMaxChartCandles = 7200;

    // host: the editor's replay; without one the editor controller of the registry.
    explicit BluePrintsDebugController(BluePrintsDebugSeeds seeds, DebugReplayHost* host = nullptr,
                                       QObject* parent = nullptr);
    ~BluePrintsDebugController() override;

    static QString normalizeMarketType(const QString& value);

    const BluePrintsDebugSeeds& seeds() const { return m_seeds; }
    // These three read the seeds, not the editable settings below. After the user picks another
    // symbol, effectiveSymbol() follows it while initialSymbol() still returns the seed, which the
    // page uses for its title and as the chart's name.
    const QString& blueprintId() const { return m_seeds.blueprintId; }
    const QString& blueprintName() const { return m_seeds.blueprintName; }
    const QString& initialSymbol() const { return m_seeds.symbol; }
    // Dereferences m_host without a test, so the pointer must be set before a caller gets here.
    // The page calls this in its constructor to reach the host's notifiers.
    DebugReplayHost& host() const { return *m_host; }
    int instanceId() const { return m_instanceId; }
    // The page tests this at the start of its toolbar, parameter, chart and tab data rebuilds, so
    // a queued rebuild that runs after closing reads nothing more from the controller.
    bool isClosedController() const { return m_closed; }

    // ---- run settings ----
    Rx<QString> symbol;
    Rx<QString> marketType;
    Rx<QString> contractMode;
    Rx<QString> interval;
    Rx<qint64> startTimeMs{0};
    Rx<qint64> endTimeMs{0};
    Rx<double> initialCapital{0};
    Rx<double> leverage{10};
    // A figure in percent, not a fraction: 0.02 means 0.02 %, and the page shows it with a "%"
    // suffix. The seeds have no field for it, so a new window begins with this value.
    Rx<double> feePercent{0.02};

    // Cleans the text on reading and leaves the stored value as it was: " btcusdt " is returned as
    // "BTCUSDT". Compare symbols through this reader, as the raw Rx value may differ in case or
    // spaces.
    QString effectiveSymbol() const { return symbol.value().trimmed().toUpper(); }
    QString effectiveMarketType() const { return normalizeMarketType(marketType.value()); }
    // Decides which symbol catalog the page offers and whether the leverage field is built. It
    // compares the normalized market type, so the raw setting need not match "futures" exactly.
    bool isFuturesMarket() const { return effectiveMarketType() == u"futures"; }
    QString effectiveContractMode() const { return contractMode.value().trimmed(); }
    QString effectiveInterval() const { return interval.value().trimmed(); }

    void setSymbol(const QString& text);
    void setMarketType(const QString& text);
    void setInterval(const QString& text);
    // Takes the two ends separately, because the page's date chips change one at a time and pass
    // nullopt for the other.
    void setDateRange(std::optional<qint64> start, std::optional<qint64> end);
    void setInitialCapital(double value);
    void setLeverage(double value);
    void setFeePercent(double value);

    // ---- replay control ----
    Rx<bool> isStarting{false};
    Rx<bool> runningPaused{false};
    Rx<bool> isFollowingRuntime{true};
    // The width as stored, which can be larger than what is on screen: the page clamps it to the
    // current workspace when placing the column and leaves this value alone.
    Rx<double> parametersPanelWidth{180};
    // Set by the page to itself. As a QPointer it turns null when the widget is destroyed, which
    // matters because the page is deleted before the controller is released.
    QPointer<QWidget> windowContext;

    bool canStartReplay() const;
    bool canStopReplay() const;
    bool isRunningPaused() const { return runningPaused.value(); }
    // The flag belongs to the host, whereas isStarting and runningPaused are kept here. The page
    // combines them: it shows the pause button when this is true and isRunningPaused() is false.
    bool isDebugReplayRunning() const { return m_host->debugReplayRunning().value(); }
    void requestAutoStart();
    QCoro::Task<void> startDebugReplay();
    QCoro::Task<void> stopDebugReplay();
    void toggleReplayPlayback();
    void pauseDebugReplay();
    void resumeDebugReplay();

    // ---- frames, cursor, selection ----
    Rx<int> currentFrameIndex{-1};
    Rx<qint64> playbackCursorBar{-1};
    Rx<BluePrintsDebugPanelTab> activeTab{BluePrintsDebugPanelTab::nodeFlow};
    Rx<QString> nodeKeyword;
    Rx<std::optional<QString>> selectedNodeId;
    Rx<double> timelineHoverRatio{-1.0};
    // The page ignores the number and reacts to the change itself, by refreshing the toolbar, the
    // open tab's data and the timeline ruler.
    Rx<int> debugUiSignal{0};
    bool isTimelineHovering() const { return m_timelineHovering; }
    bool isTimelineDragging() const { return m_timelineDragging; }

    // The elements share ownership of immutable frames, so a frame listed here stays alive even if
    // the host lets go of its own pointer to it.
    const std::vector<FramePtr>& debugFrames() const { return m_frames; }
    const std::vector<qint64>& frameTimes() const { return m_frameTimes; }
    bool syncDebugFrames(bool force = false);
    const BlueprintBacktestDebugFrame* currentFrame() const;
    const BlueprintBacktestDebugFrame* currentPlaybackFrame() const;
    int findExactFrameIndexByBar(qint64 bar) const;
    const std::vector<BlueprintRuntimeOrderIntent>& frameOrders() const;
    const std::vector<BlueprintRuntimeDiagnostic>& frameDiagnostics() const;
    const JsonObject& frameRuntimeSnapshot() const;
    // The list holds raw pointers into trace data it does not own. Don't store them past the next
    // frame sync; read the list again instead.
    const std::vector<const BlueprintRuntimeNodeTrace*>& filteredNodeTraces() const;
    const BlueprintRuntimeNodeTrace* selectedNodeTrace() const;
    void selectNode(const std::optional<QString>& nodeId);
    void setNodeKeyword(const QString& text);
    void setActiveTab(BluePrintsDebugPanelTab tab);
    QString orderDecisionHint() const;
    static bool isVisibleInNodeFlow(const BlueprintRuntimeNodeTrace& trace);

    // The runtime state and its chart symbol ("backtest.primarySymbol").
    const JsonObject& runtimeState() const;
    QString chartSymbol() const;

    std::pair<qint64, qint64> resolvePlaybackBounds() const;
    // Bar times of the displayed range: a read-only view of the runtime series or of the frame times.
    std::span<const qint64> playbackTimeline() const;
    int playbackTimelineLength() const;
    std::pair<qint64, qint64> playbackDisplayBounds() const;
    qint64 currentBarIndex() const;
    qint64 playbackCursorBarIndex() const;
    qint64 currentPlaybackOffset() const;
    double playbackProgressRatio() const;
    qint64 currentPlaybackDisplayTimeMs() const;
    // The toolbar treats a negative result as "no bar" and then falls back to the bar index of
    // currentPlaybackFrame().
    qint64 currentPlaybackDisplayBar() const;
    void seekToPlaybackOffset(qint64 offset);
    void setTimelineHover(std::optional<double> ratio);
    void startTimelineDrag();
    void endTimelineDrag();

    // ---- chart ----
    Rx<qix::QixChartStyle> chartStyle;
    Rx<int> chartUiSignal{0};
    qix::QixChartController* chartController() const { return m_chartController; }
    qix::DrawingController* drawingController() const { return m_drawingController; }
    qix::QixVisualController* visualController() const { return m_visualController; }
    const qix::KLineList& chartCandles() const { return m_chartCandles; }
    // The scene as last cut for the shown bar (null before the first).
    const Json& appliedScene() const { return m_appliedScene; }
    qint64 cacheStart() const { return m_cacheStart; }
    qint64 cacheEnd() const { return m_cacheEnd; }
    qint64 lastAppliedDisplayEndIndex() const { return m_lastAppliedDisplayEndIndex; }
    bool autoFollowViewport() const { return m_autoFollowViewport; }
    // The cut of the state's scene at the window of the bar the chart's scene was last set at, made from the chart's
    // candles and history as they stand (empty when no scene is set): the cut the chart drew while neither changed.
    JsonObject appliedFilteredScene() const;
    double currentPrice() const;
    void changeChartStyle(qix::ChartStyle style);
    void onChartViewportInteraction();
    // The page calls this at the start of its chart rebuild, before it checks whether
    // chartCandles() is empty. It is therefore entered from inside a chartUiSignal handler, and
    // publishing that signal synchronously from here would re-enter the rebuild.
    void ensureChartFrameAppliedFromBuild(int chartDataLength, bool replayRunning);
    void applyChartFrame(bool force = false);
    void scheduleChartSync(bool force = false);
    int resolvePlaybackVisualHistoryBars() const;

protected:
    void onInit() override;
    void onReady() override;
    void onClose() override;

private:
    void copySeeds();
    void resetForStart();
    void setPlaybackCursor(qint64 bar);
    void logCursor() const;
    void syncTimelineHoverToCursor();
    void ensureSelectedNode();
    void publishDebugUiSignals();
    void dropTraceCaches();
    std::size_t sharedShift(const BlueprintBacktestDebugFrameList& source) const;
    void showWindowAlert(const QString& message);
    qint64 runtimeIndex() const;
    qint64 resolvePlaybackBarIndex(const QString& symbol, qint64 wanted) const;
    qint64 playbackDisplayTimeAt(qint64 displayEndIndex, qint64 fallbackTimeMs) const;
    void syncChartDataCache(qint64 displayEndIndex);
    void syncChartViewportOffset(qint64 displayEndIndex, bool repaint);
    void refreshChartViewport(bool repaint);
    bool shouldSyncVisualScene(qint64 displayEndIndex, bool repaint) const;
    std::pair<qint64, qint64> resolvePlaybackVisualWindow(qint64 displayEndIndex, int historyBars) const;
    void syncVisualScene(const JsonObject& scene, qint64 displayEndIndex, qint64 displayTimeMs, qint64 windowStartBar,
                         qint64 windowStartTimeMs, int historyBars);
    void publishChartUiSignal(qint64 displayEndIndex, bool repaint);
    void clearChartCache(const QString& symbol, qint64 start, qint64 end);
    void logChartDebug(const QString& message, const QList<QPair<QString, QString>>& extra = {});
    // Runs on after the controller is gone: it holds only the host.
    static QCoro::Task<void> clearReplayStateWhenLastWindowClosed(DebugReplayHost* host,
                                                                  std::shared_ptr<DebugReplayHost> keep);

    BluePrintsDebugSeeds m_seeds;
    // Fills the owning role when the host belongs to this controller, while m_host is the pointer
    // used for access. Resetting this one without changing m_host would leave m_host dangling.
    std::unique_ptr<DebugReplayHost> m_ownHost;
    DebugReplayHost* m_host = nullptr;
    int m_instanceId = 0;
    bool m_closed = false;
    bool m_autoStartRequested = false;
    bool m_autoFollowViewport = true;
    ScopedTimer m_pollTimer;
    std::vector<QMetaObject::Connection> m_watchers;

    std::vector<FramePtr> m_frames;
    std::vector<qint64> m_frameTimes;
    int m_syncedFrameCount = 0;
    qint64 m_syncedLastFrameTimeMs = -1;
    qint64 m_syncedLastFrameBar = -1;
    bool m_timelineHovering = false;
    bool m_timelineDragging = false;
    // The trace caches are mutable because const readers fill them. They hold raw pointers to
    // traces, so they must be dropped before the frames they point into are released.
    mutable bool m_tracesCached = false;
    mutable std::size_t m_traceSignature = 0;
    mutable std::vector<const BlueprintRuntimeNodeTrace*> m_barTraces;
    mutable bool m_filterCached = false;
    mutable std::tuple<BluePrintsDebugPanelTab, QString, std::size_t> m_filterKey;
    mutable std::vector<const BlueprintRuntimeNodeTrace*> m_filtered;
    // The runtime series of the chart symbol, read once per state revision.
    struct Series
    {
        // Null, -1 and -1 describe no real state, since a container's size cannot be negative. A
        // fresh cache therefore fails a comparison with an existing state and is read anew.
        const JsonObject* state = nullptr;
        int revision = -1;
        qsizetype stateSize = -1;
        QString symbol;
        std::vector<qint64> times;
        std::vector<double> closes, opens, highs, lows;
        int n = 0;  // shortest non-empty length of the five
    };
    mutable Series m_series;
    const Series& series() const;

    qix::QixChartController* m_chartController = nullptr;
    qix::DrawingController* m_drawingController = nullptr;
    qix::QixVisualController* m_visualController = nullptr;
    qix::KLineList m_chartCandles;
    QString m_cachedChartSymbol;
    // The pair starts with its end below its start, which marks an empty range; 0 for both would
    // already name a bar.
    qint64 m_cacheStart = 0;
    qint64 m_cacheEnd = -1;
    qint64 m_lastAppliedDisplayEndIndex = -1;
    int m_lastViewportDataLength = 0;
    bool m_visualSceneApplied = false;
    Json m_appliedScene;
    ScopedTimer m_chartSyncTimer;
    bool m_chartSyncPending = false;
    bool m_pendingForceSync = false;
    qint64 m_lastChartApplyMs = 0;
    qint64 m_lastSceneSyncBar = -1;
    qint64 m_lastSceneSyncMs = 0;
    qint64 m_lastPublishedBar = -1;
    qint64 m_lastPublishedMs = 0;
    bool m_buildApplyQueued = false;
    QString m_lastChartDebugLine;
};

} // namespace morvi
