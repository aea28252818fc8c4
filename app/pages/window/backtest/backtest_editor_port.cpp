/*
 * Adapts a BlueprintController to the BacktestEditorPort interface, so code holding the port can
 * drive a backtest without naming the controller. The observable values are handed out as
 * references to the controller's own fields, so a write through the port changes the editor
 * itself. Lookups of runtime state by blueprint id give an empty result for an unknown id. A
 * replay runs as a coroutine that turns unavailable data into a message for the caller.
 */
#include "blueprint_app/editor/blueprint_controller.h"
#include "pages/window/backtest/back_test_controller.h"

namespace morvi {

namespace {

class BlueprintControllerBacktestPort final : public BacktestEditorPort
{
public:
    explicit BlueprintControllerBacktestPort(BlueprintController& editor)
        : m_editor(editor)
    {
    }

    Rx<bool>& backtestRunning() override { return m_editor.isBacktestRunning; }
    Rx<bool>& backtestPaused() override { return m_editor.isBacktestPaused; }
    Rx<bool>& debugReplayRunning() override { return m_editor.isDebugReplayRunning; }
    Rx<int>& runtimeStateRevision() override { return m_editor.backtestRuntimeStateRevision; }
    Rx<BlueprintBacktestSummary>& summary() override { return m_editor.backtestSummary; }
    RxList<BlueprintOrderRecord>& orderRecords() override { return m_editor.backtestOrderRecords; }
    RxList<BlueprintLogRecord>& logRecords() override { return m_editor.logRecords; }

    const JsonObject& runtimeState(const QString& blueprintId) override
    {
        // A shared empty object lets an unknown id still return a reference. For a known id the
        // result refers into the stored entry and is no copy, so don't keep it beyond that entry's
        // life.
        static const JsonObject empty;
        const auto& states = m_editor.backtestRuntimeStates();
        const auto it = states.constFind(blueprintId);
        return it == states.constEnd() ? empty : it->json;
    }
    const replay_progress::SceneListColumns* sceneColumns(const QString& blueprintId) override
    {
        // An unknown id gives null, which the scene readers take to mean that all lists stand
        // plain.
        const auto& states = m_editor.backtestRuntimeStates();
        const auto it = states.constFind(blueprintId);
        return it == states.constEnd() ? nullptr : it->columns();
    }

    bool hasBlueprint(const QString& blueprintId) override { return m_editor.blueprintById(blueprintId).has_value(); }
    void openBlueprintTab(const QString& blueprintId) override { m_editor.openBlueprintTab(blueprintId); }
    void resetBacktestSession() override { m_editor.resetBacktestSession(); }

    void applyExecutionSettings(const QString& id, const BacktestExecutionParams& p) override
    {
        m_editor.setExecutionMarketType(p.marketType, id);
        // An empty contract mode leaves the editor's current one untouched; the other settings are
        // written on each call.
        if (!p.contractMode.isEmpty())
            m_editor.setExecutionContractMode(p.contractMode, id);
        m_editor.setExecutionInterval(p.interval, id);
        // Decimal texts of the reals, as the settings' text setters read them.
        auto decimal = [](double v) {
            // Whole numbers get a decimal part: 10000 becomes "10000" and then "10000.0". 0.05
            // stays "0.05", and 1e20 stays "1e+20" because a suffix after an exponent would not be
            // a number.
            QString t = QString::number(v, 'g', 15);
            if (!t.contains(u'.') && !t.contains(u'e'))
                t += QStringLiteral(".0");
            return t;
        };
        m_editor.setExecutionInitialCapitalFromRaw(decimal(p.initialCapital), id);
        m_editor.setExecutionLeverageFromRaw(decimal(p.leverage), id);
        m_editor.setExecutionFeePercentFromRaw(decimal(p.feePercent), id);
        m_editor.setExecutionOrderDirectionMode(p.orderDirectionMode, id);
    }
    double feePercent(const QString& id) override
    {
        // Basis points to percent: 5 bps gives 0.05.
        return BlueprintController::executionFeeBpsForDocument(m_editor.blueprintById(id)) / 100;
    }
    BlueprintTradeMountOrderDirectionMode orderDirectionMode(const QString& id) override
    {
        return m_editor.executionOrderDirectionModeForDocument(m_editor.blueprintById(id));
    }
    QStringList executionIntervals() override { return m_editor.executionIntervals(); }

    QCoro::Task<std::optional<QString>> runBacktestReplay(QString id, qint64 startMs, qint64 endMs, QString symbol) override
    {
        // Only unavailable data becomes a returned text; any other exception passes on to whoever
        // awaits the task. An empty optional therefore means the replay ended without that error.
        try {
            co_await m_editor.runBacktestReplay(startMs, endMs, std::move(symbol), false, false, std::move(id));
        } catch (const BlueprintReplayDataUnavailableException& error) {
            co_return error.message;
        }
        co_return std::nullopt;
    }

    QCoro::Task<void> stopToolbarExecution() override { co_await m_editor.stopToolbarExecution(); }
    void pauseReplay() override { m_editor.pauseBacktestReplayRuntime(); }
    void resumeReplay() override { m_editor.resumeBacktestReplayRuntime(); }

private:
    // Not owned: the controller must outlive the port.
    BlueprintController& m_editor;
};

} // namespace

std::unique_ptr<BacktestEditorPort> makeBlueprintControllerBacktestPort(BlueprintController& editor)
{
    return std::make_unique<BlueprintControllerBacktestPort>(editor);
}

} // namespace morvi
