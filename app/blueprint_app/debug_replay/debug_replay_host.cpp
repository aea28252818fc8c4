/*
 * Serves the debug replay window from the editor controller, so the window depends only on the
 * DebugReplayHost interface. Reads and commands are forwarded to the controller, which holds the
 * state; this class keeps nothing but the reference. The parts with logic of their own are the
 * lookup of a blueprint's runtime state and the writing of run settings as text.
 */
#include "blueprint_app/debug_replay/debug_replay_host.h"

#include "blueprint_app/editor/blueprint_controller.h"

namespace morvi {

namespace {

// Decimal text of a setting as the editor's raw setters read it ("1000.0", "0.02").
QString decimalText(double v)
{
    // Fixed notation keeps exponents out of the text: 0.00001 gives "0.00001", not "1e-05".
    // Anything that rounds to zero at ten decimals comes out as "0.0".
    QString t = QString::number(v, 'f', 10);
    // Stops at the last zero after the point, so a whole number keeps its ".0" and the zeros
    // before the point are not reached.
    while (t.endsWith(u'0') && !t.endsWith(u".0"))
        t.chop(1);
    return t;
}

} // namespace

// The controller is held by reference and must outlive the host.
BlueprintControllerDebugReplayHost::BlueprintControllerDebugReplayHost(BlueprintController& controller)
    : m_controller(controller)
{
}

const Rx<bool>& BlueprintControllerDebugReplayHost::backtestRunning() const { return m_controller.isBacktestRunning; }
const Rx<bool>& BlueprintControllerDebugReplayHost::debugReplayRunning() const { return m_controller.isDebugReplayRunning; }
const Rx<int>& BlueprintControllerDebugReplayHost::runtimeStateRevision() const
{
    return m_controller.backtestRuntimeStateRevision;
}
const Rx<QString>& BlueprintControllerDebugReplayHost::runtimeStateBlueprintId() const
{
    return m_controller.backtestRuntimeStateBlueprintId;
}
const RxList<BlueprintLogRecord>& BlueprintControllerDebugReplayHost::logRecords() const { return m_controller.logRecords; }

const JsonObject& BlueprintControllerDebugReplayHost::runtimeState(const QString& blueprintId) const
{
    // Static, because the method returns a reference and a local object would be gone by then.
    static const JsonObject empty;
    const auto& states = m_controller.backtestRuntimeStates();
    const auto it = states.constFind(blueprintId);
    return it == states.constEnd() ? empty : it->json;
}

// Null covers a blueprint without a state as well as what columns() itself gives; runtimeState and
// this method look up the same entry and belong together when a scene is read.
const replay_progress::SceneListColumns* BlueprintControllerDebugReplayHost::sceneColumns(const QString& blueprintId) const
{
    const auto& states = m_controller.backtestRuntimeStates();
    const auto it = states.constFind(blueprintId);
    return it == states.constEnd() ? nullptr : it->columns();
}

BlueprintBacktestDebugFrameList BlueprintControllerDebugReplayHost::debugFrames(const QString& blueprintId) const
{
    return m_controller.backtestDebugFrames(blueprintId);
}

double BlueprintControllerDebugReplayHost::activeExecutionFeePercent() const
{
    return m_controller.activeExecutionFeePercent();
}

QStringList BlueprintControllerDebugReplayHost::executionIntervals() const { return m_controller.executionIntervals(); }

void BlueprintControllerDebugReplayHost::openBlueprintTab(const QString& blueprintId)
{
    m_controller.openBlueprintTab(blueprintId);
}

void BlueprintControllerDebugReplayHost::resetBacktestSession() { m_controller.resetBacktestSession(); }

void BlueprintControllerDebugReplayHost::writeExecutionSettings(const DebugReplayRunSettings& settings)
{
    m_controller.setExecutionMarketType(settings.marketType);
    // Trimming only decides whether the mode is blank; the text is passed on as given.
    if (settings.marketType == u"futures" && !settings.contractMode.trimmed().isEmpty())
        m_controller.setExecutionContractMode(settings.contractMode);
    m_controller.setExecutionInterval(settings.interval);
    m_controller.setExecutionInitialCapitalFromRaw(decimalText(settings.initialCapital));
    m_controller.setExecutionLeverageFromRaw(decimalText(settings.leverage));
    m_controller.setExecutionFeePercentFromRaw(decimalText(settings.feePercent));
}

// The arguments are taken by value, so the coroutine owns the symbol; a reference could dangle
// once the caller has gone on.
QCoro::Task<void> BlueprintControllerDebugReplayHost::runDebugReplay(qint64 startTimeMs, qint64 endTimeMs, QString symbol)
{
    // Named before it is awaited: a by-value argument inside the awaited expression is freed twice by GCC 12.
    auto run = m_controller.runBacktestReplay(startTimeMs, endTimeMs, std::move(symbol), true, true);
    co_await std::move(run);
}

// Stopping is awaited, while pausing and resuming are plain calls with nothing to wait for.
QCoro::Task<void> BlueprintControllerDebugReplayHost::stopDebugReplay() { co_await m_controller.stopDebugReplay(); }
void BlueprintControllerDebugReplayHost::pauseDebugReplay() { m_controller.pauseDebugReplayRuntime(); }
void BlueprintControllerDebugReplayHost::resumeDebugReplay() { m_controller.resumeDebugReplayRuntime(); }

} // namespace morvi
