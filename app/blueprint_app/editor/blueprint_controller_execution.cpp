#include "blueprint_app/editor/blueprint_controller.h"

namespace morvi {

BlueprintBacktestDebugFrameList BlueprintController::backtestDebugFrames(const QString& blueprintId) const
{
    static const BlueprintBacktestDebugFrameList empty = std::make_shared<const std::vector<BlueprintBacktestDebugFrame>>();
    const auto it = m_debugFrames.constFind(blueprintId);
    return it == m_debugFrames.constEnd() || !*it ? empty : *it;
}

QCoro::Task<void> BlueprintController::runBacktestReplay(qint64, qint64, QString, bool, bool)
{
    co_return;
}

QCoro::Task<void> BlueprintController::stopToolbarExecution()
{
    co_return;
}

QCoro::Task<void> BlueprintController::stopDebugReplay()
{
    co_return;
}

void BlueprintController::stopRuntimeSession() {}
void BlueprintController::pauseBacktestReplayRuntime() {}
void BlueprintController::resumeBacktestReplayRuntime() {}
void BlueprintController::pauseDebugReplayRuntime() {}
void BlueprintController::resumeDebugReplayRuntime() {}
void BlueprintController::resetBacktestSession() {}

} // namespace morvi
