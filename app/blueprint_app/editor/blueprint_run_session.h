#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "blueprint_app/editor/blueprint_execution_models.h"
#include "blueprint_app/execution/backtest_data_preparation.h"
#include "blueprint_app/execution/backtest_kline_loader.h"
#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_app/services/backtest_isolate/blueprint_backtest_replay_models.h"
#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_core/models/graph.h"
#include "blueprint_core/services/compiler.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

class BacktestKlineCache;
class BlueprintController;
class BlueprintLiveRuntimeManager;
class BlueprintTradeMountService;

// The state a blueprint's last replay left and the index its scene was merged with, which holds the scene's
// long lists when they are kept typed: read the scene's lists through replay_progress::SceneListView with columns().
struct BlueprintRunState
{
    JsonObject json;
    std::shared_ptr<replay_progress::SceneMergeIndex> scene;
    const replay_progress::SceneListColumns* columns() const { return scene ? scene->columns() : nullptr; }
};

// The editor's run session: backtest, debug and quick-launch replays with their flags and what they leave for
// the backtest and debug windows, the per-document execution settings, the compile before a run and the trade
// mounts. It reaches documents, log and canvas state through the editor it belongs to.
class BlueprintRunSession final
{
public:
    BlueprintRunSession(BlueprintController& editor, BlueprintLiveRuntimeManager* liveRuntimeManager,
                        BlueprintTradeMountService* tradeMountService, bool ownStorageFolder);
    ~BlueprintRunSession();
    BlueprintRunSession(const BlueprintRunSession&) = delete;
    BlueprintRunSession& operator=(const BlueprintRunSession&) = delete;

    // ---- flags ----
    // The editor log's level of a compile issue: ERROR, WARN, or INFO for an informational one.
    static QString compileIssueLogLevel(BlueprintIssueSeverity severity);
    Rx<bool> isBacktestRunning{false};
    Rx<bool> isBacktestPaused{false};
    Rx<bool> isDebugReplayRunning{false};

    // ---- execution: replay runs and what they leave for the backtest and debug windows ----
    Rx<QString> backtestStatusText;
    Rx<QString> debugReplayStatusText;
    // The runtime state of each blueprint's last replay, under the id of the document it ran for.
    const QHash<QString, BlueprintRunState>& backtestRuntimeStates() const { return m_runtimeStates; }
    BlueprintBacktestDebugFrameList backtestDebugFrames(const QString& blueprintId) const;
    // Drops the frames of every document not in the set.
    void keepBacktestDebugFramesOf(const QSet<QString>& ids);
    void clearBacktestDebugFrames(const QString& id);
    RxList<BlueprintOrderRecord> backtestOrderRecords;
    Rx<BlueprintBacktestSummary> backtestSummary;
    Rx<int> backtestRuntimeStateRevision{0};
    Rx<QString> backtestRuntimeStateBlueprintId;
    quint64 replayRunGeneration() const { return m_compileGeneration; }

    // Runs a blueprint over history: the one of the given id, or the active one when the id is blank; times below
    // 1 are not given, a blank symbol is the document's own. Fails with BlueprintReplayDataUnavailableException
    // when no data can be prepared.
    QCoro::Task<void> runBacktestReplay(qint64 startTimeMs, qint64 endTimeMs, QString symbol, bool debugReplay = false,
                                        bool debugTrace = false, QString blueprintId = QString());
    QCoro::Task<void> stopToolbarExecution();
    QCoro::Task<void> stopDebugReplay();
    void stopRuntimeSession();
    // Back to idle: every document activation starts a fresh session.
    void resetRuntimeSession();
    void pauseBacktestReplayRuntime();
    void resumeBacktestReplayRuntime();
    void pauseDebugReplayRuntime();
    void resumeDebugReplayRuntime();
    void resetBacktestSession();
    void clearCompileErrorConnectionPulse();

    // ---- execution settings, compile before run, trade mounts ----
    Rx<bool> isCompiling{false};
    double executionLeverageForDocument(const std::optional<BlueprintDocument>& document) const;
    double executionInitialCapitalForDocument(const std::optional<BlueprintDocument>& document) const;
    QString executionContractModeForDocument(const std::optional<BlueprintDocument>& document) const;
    QString executionMarketTypeForDocument(const std::optional<BlueprintDocument>& document) const;
    QString executionIntervalForDocument(const std::optional<BlueprintDocument>& document) const;
    BlueprintTradeMountOrderDirectionMode executionOrderDirectionModeForDocument(
        const std::optional<BlueprintDocument>& document) const;
    QString executionAccountKeyForDocument(const std::optional<BlueprintDocument>& document) const;
    static double executionFeeBpsForDocument(const std::optional<BlueprintDocument>& document);
    double activeExecutionFeeBps() const;
    double activeExecutionFeePercent() const { return activeExecutionFeeBps() / 100; }
    double activeExecutionLeverage() const;
    double activeExecutionInitialCapital() const;
    QString activeExecutionContractMode() const;
    QString activeExecutionMarketType() const;
    QString activeExecutionInterval() const;
    // Each setter changes the document of the given id, or the active one when the id is blank.
    void setExecutionFeePercentFromRaw(const QString& raw, const QString& blueprintId = QString());
    void setExecutionLeverageFromRaw(const QString& raw, const QString& blueprintId = QString());
    void setExecutionInitialCapitalFromRaw(const QString& raw, const QString& blueprintId = QString());
    void setExecutionInterval(const QString& interval, const QString& blueprintId = QString());
    void setExecutionContractMode(const QString& mode, const QString& blueprintId = QString());
    void setExecutionMarketType(const QString& type, const QString& blueprintId = QString());
    void setExecutionOrderDirectionMode(const QString& mode, const QString& blueprintId = QString());
    QStringList executionIntervals() const;
    static QStringList executionMarketTypes();
    // The symbol a quick launch of the blueprint backtests: its first own symbol.
    QString backtestChartSymbolFor(const QString& blueprintId) const;

    BlueprintCompileResult compileDocumentForExecution(const BlueprintDocument& document);
    // The compile of a launch or mount check, stored as the last result and pulsed on the canvas; none when a
    // newer check overtook it.
    QCoro::Task<std::optional<BlueprintCompileResult>> compileForValidation(BlueprintDocument document);
    QCoro::Task<bool> validateBacktestLaunchCompile();
    QCoro::Task<bool> validateBacktestLaunchCompileFor(QString blueprintId);
    QCoro::Task<bool> validateBlueprintTradeMountCompile(QString blueprintId);
    static QString buildBacktestCompileFailureMessage(const BlueprintCompileResult& result);
    static QString buildStageCompileFailureMessage(const BlueprintCompileResult& result, const QString& name,
                                                   const QString& stage);
    static QString buildBlueprintGraphFingerprint(const BlueprintDocument& document);
    bool isCompileErrorPulseRunning() const;

    QCoro::Task<bool> startTradeMount(QString mountId);
    QCoro::Task<void> stopTradeMount(QString mountId);
    QCoro::Task<void> saveTradeMount(BlueprintTradeMount mount);
    QCoro::Task<bool> updateRunningTradeMount(BlueprintTradeMount mount);
    bool isTradeMountRunning(const QString& mountId) const;
    QCoro::Task<void> reloadTradeMountBlueprint(QString mountId);
    QCoro::Task<void> upgradeTradeMountBlueprintVersion(QString mountId);
    QCoro::Task<void> deleteTradeMount(QString mountId);
    BlueprintTradeMount reconcileTradeMountWithDocument(const BlueprintDocument& document,
                                                        const BlueprintTradeMount& mount);

    // Replays run paced for the eye by default (progress every few bars with a short pause); unpaced they run
    // at the engine's own speed with no pause between progress messages.
    void setReplayPaced(bool paced) { m_replayPaced = paced; }
    bool isReplayPaced() const { return m_replayPaced; }
    // Progress chunk (bars) and the pause after each progress message (ms) of a paced replay.
    static std::pair<qint64, qint64> replayPacingFor(qint64 bars, bool debugReplay, bool debugTrace);

    // Where the candles of backtests are kept; its folder and loaders are made at first use.
    BacktestKlineCache& backtestKlineCache();
    // Tests point candle pages somewhere else than Binance (empty: Binance through the router).
    void setBacktestKlinePageFetcher(BacktestKlineLoader::PageFetcher fetcher);

    // Called by the editor when a document changes: a run started before it no longer matches.
    void advanceGeneration() { ++m_compileGeneration; }
    // The runtime-state slots, one per listed document; the editor adds and drops them with its documents.
    QHash<QString, BlueprintRunState>& runtimeStateSlots() { return m_runtimeStates; }
    BlueprintTradeMountService* tradeMountService() const { return m_tradeMountService; }

    // The account a run uses when its document names none: the default active one.
    QString resolveDefaultExecutionAccountKey() const;

private:
    struct ExecutionRuntime;
    struct ReplayRun;
    ExecutionRuntime& exec();
    void logStage(const QString& level, const QString& key, const QList<QPair<QString, QString>>& params = {});
    QCoro::Task<std::optional<PreparedBacktestData>> prepareBacktestData(int defaultBars, BlueprintDocument document,
                                                                         BlueprintDocument settingsSource,
                                                                         qint64 startTimeMs, qint64 endTimeMs,
                                                                         QString symbol);
    void applyBacktestReplayProgress(const QString& id, ReplayRun& run, BlueprintBacktestReplayProgress progress);
    void applyBacktestReplayBatchResults(ReplayRun& run, const std::vector<BlueprintRuntimeExecuteResult>& results);
    void appendBacktestDebugFrames(const QString& id, std::vector<BlueprintRuntimeExecuteResult> results);
    void notifyBacktestRuntimeStateUpdated(const QString& id);
    void setReplayRunningMessage(bool debugReplay, const QString& text);
    void cleanupReplayRun(bool debugReplay);
    void rebuildExecutionViews();
    void appendCompileIssuesToLog(const BlueprintCompileResult& result, const QString& stage);
    void syncCompileErrorConnectionPulse(const BlueprintDocument& document, const BlueprintCompileResult& result);
    void appendBuiltInTemplateHints(const BlueprintDocument& document);
    QCoro::Task<bool> validateBacktestLaunchCompileDocument(std::optional<BlueprintDocument> document);
    QCoro::Task<std::optional<BlueprintDocument>> resolveTradeMountDocument(BlueprintTradeMount mount);
    void writeTradeMountStartLog(const BlueprintTradeMount& mount, bool started);
    // The document of the id (the active one for a blank id) and a change of its metadata.
    std::optional<BlueprintDocument> executionTarget(const QString& blueprintId) const;
    void updateExecutionMetadata(const QString& blueprintId, const std::function<void(JsonObject&)>& mutate);
    std::shared_ptr<ExecutionRuntime> m_exec;
    bool m_replayPaced = true;

    BlueprintController& m_editor;
    BlueprintLiveRuntimeManager* m_liveRuntimeManager = nullptr;
    BlueprintTradeMountService* m_tradeMountService = nullptr;
    bool m_ownStorageFolder = false;
    BlueprintCompilerService m_compiler;
    quint64 m_compileGeneration = 0;
    QHash<QString, BlueprintRunState> m_runtimeStates;
    // The editor's own runtime session; not shared through the registry.
    BlueprintRuntimeSessionService m_session;
    QHash<QString, BlueprintBacktestDebugFrameList> m_debugFrames;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace morvi
