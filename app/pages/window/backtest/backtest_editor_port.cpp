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
        static const JsonObject empty;
        const auto& states = m_editor.backtestRuntimeStates();
        const auto it = states.constFind(blueprintId);
        return it == states.constEnd() ? empty : *it;
    }

    bool hasBlueprint(const QString& blueprintId) override { return m_editor.blueprintById(blueprintId).has_value(); }
    void openBlueprintTab(const QString& blueprintId) override { m_editor.openBlueprintTab(blueprintId); }
    void resetBacktestSession() override { m_editor.resetBacktestSession(); }

    void applyExecutionSettings(const BacktestExecutionParams&) override {}
    double activeFeePercent() override { return 0.02; }
    BlueprintTradeMountOrderDirectionMode activeOrderDirectionMode() override
    {
        return BlueprintTradeMountOrderDirectionMode::normal;
    }
    QStringList executionIntervals() override
    {
        return {QStringLiteral("1m"), QStringLiteral("3m"), QStringLiteral("5m"), QStringLiteral("15m"),
                QStringLiteral("30m"), QStringLiteral("1h"), QStringLiteral("2h"), QStringLiteral("4h"),
                QStringLiteral("6h"), QStringLiteral("8h"), QStringLiteral("12h"), QStringLiteral("1d"),
                QStringLiteral("3d"), QStringLiteral("1w"), QStringLiteral("1M")};
    }

    QCoro::Task<std::optional<QString>> runBacktestReplay(qint64 startMs, qint64 endMs, QString symbol) override
    {
        co_await m_editor.runBacktestReplay(startMs, endMs, std::move(symbol), false, false);
        co_return std::nullopt;
    }

    QCoro::Task<void> stopToolbarExecution() override { co_await m_editor.stopToolbarExecution(); }
    void pauseReplay() override { m_editor.pauseBacktestReplayRuntime(); }
    void resumeReplay() override { m_editor.resumeBacktestReplayRuntime(); }

private:
    BlueprintController& m_editor;
};

} // namespace

std::unique_ptr<BacktestEditorPort> makeBlueprintControllerBacktestPort(BlueprintController& editor)
{
    return std::make_unique<BlueprintControllerBacktestPort>(editor);
}

} // namespace morvi
