#pragma once

#include <QStringList>

#include <QCoro/QCoroTask>

#include "blueprint_app/editor/blueprint_execution_models.h"
#include "blueprint_app/editor/blueprint_state.h"
#include "blueprint_app/execution/scene_list_columns.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

class BlueprintController;

// The run settings a debug replay writes into the blueprint's execution settings before it starts.
struct DebugReplayRunSettings
{
    QString marketType;    // "futures" or "spot"
    QString contractMode;  // written for futures only, when not blank
    QString interval;
    double initialCapital = 0;
    double leverage = 0;
    double feePercent = 0;
};

// What the debug replay window reads of the editor's replay and asks of it. The editor controller is the one
// host of the running app; tests give their own.
class DebugReplayHost
{
public:
    virtual ~DebugReplayHost() = default;

    virtual const Rx<bool>& backtestRunning() const = 0;
    virtual const Rx<bool>& debugReplayRunning() const = 0;
    virtual const Rx<int>& runtimeStateRevision() const = 0;
    virtual const Rx<QString>& runtimeStateBlueprintId() const = 0;
    // Newest first.
    virtual const RxList<BlueprintLogRecord>& logRecords() const = 0;

    // The blueprint's last replay runtime state; a constant empty map when there is none.
    virtual const JsonObject& runtimeState(const QString& blueprintId) const = 0;
    // What holds the lists of that state's scene kept typed (read them through replay_progress::SceneListView);
    // null when its lists are all plain JSON.
    virtual const replay_progress::SceneListColumns* sceneColumns(const QString& /*blueprintId*/) const { return nullptr; }
    virtual BlueprintBacktestDebugFrameList debugFrames(const QString& blueprintId) const = 0;
    virtual double activeExecutionFeePercent() const = 0;
    virtual QStringList executionIntervals() const = 0;

    virtual void openBlueprintTab(const QString& blueprintId) = 0;
    virtual void resetBacktestSession() = 0;
    virtual void writeExecutionSettings(const DebugReplayRunSettings& settings) = 0;
    // Runs with debug tracing; completes when the replay ends or is stopped.
    virtual QCoro::Task<void> runDebugReplay(qint64 startTimeMs, qint64 endTimeMs, QString symbol) = 0;
    virtual QCoro::Task<void> stopDebugReplay() = 0;
    virtual void pauseDebugReplay() = 0;
    virtual void resumeDebugReplay() = 0;
};

// The editor controller as the host of a debug replay.
class BlueprintControllerDebugReplayHost final : public DebugReplayHost
{
public:
    explicit BlueprintControllerDebugReplayHost(BlueprintController& controller);

    const Rx<bool>& backtestRunning() const override;
    const Rx<bool>& debugReplayRunning() const override;
    const Rx<int>& runtimeStateRevision() const override;
    const Rx<QString>& runtimeStateBlueprintId() const override;
    const RxList<BlueprintLogRecord>& logRecords() const override;
    const JsonObject& runtimeState(const QString& blueprintId) const override;
    const replay_progress::SceneListColumns* sceneColumns(const QString& blueprintId) const override;
    BlueprintBacktestDebugFrameList debugFrames(const QString& blueprintId) const override;
    double activeExecutionFeePercent() const override;
    QStringList executionIntervals() const override;
    void openBlueprintTab(const QString& blueprintId) override;
    void resetBacktestSession() override;
    void writeExecutionSettings(const DebugReplayRunSettings& settings) override;
    QCoro::Task<void> runDebugReplay(qint64 startTimeMs, qint64 endTimeMs, QString symbol) override;
    QCoro::Task<void> stopDebugReplay() override;
    void pauseDebugReplay() override;
    void resumeDebugReplay() override;

private:
    BlueprintController& m_controller;
};

} // namespace morvi
