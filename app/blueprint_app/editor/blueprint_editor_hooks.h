#pragma once

#include <functional>
#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

#include "blueprint_core/services/file_codec.h"

namespace morvi {

enum class BlueprintAlertType
{
    caution,
    error,
    success,
    warning,
};

// What the editor's controller asks of the window it is shown in: dialogs, the loading mask and the file
// pickers. Registered by the editor page; until then dialogs are written to the editor log, a dirty tab closes
// without asking and imports and exports do nothing.
class BlueprintEditorUiHooks
{
public:
    virtual ~BlueprintEditorUiHooks() = default;

    virtual bool hasNavigationContext() const = 0;
    virtual void showAlert(const QString& message, BlueprintAlertType type) = 0;
    // A caution dialog with confirm and cancel; true only when confirmed.
    virtual QCoro::Task<bool> confirm(QString title, QString message) = 0;
    virtual void showLoadingMask(const QString& message) = 0;
    virtual void hideLoadingMask() = 0;
    virtual BlueprintFileDialogs& fileDialogs() = 0;
};

// The ten values a backtest or debug window is opened with.
struct BlueprintQuickLaunchArgs
{
    QString blueprintId;
    QString blueprintName;
    QString symbol;
    QString marketType;
    QString contractMode;
    QString interval;
    qint64 startTimeMs = 0;
    qint64 endTimeMs = 0;
    double initialCapital = 10000;
    double leverage = 10;
};

// The execution half of the editor: compile checks, run flags, the backtest and debug windows. Registered by
// the execution issue's owner; until it is, the quick launch buttons do nothing.
class BlueprintExecutionHooks
{
public:
    virtual ~BlueprintExecutionHooks() = default;

    virtual bool isBacktestReplayRunning() const = 0;
    virtual bool isBacktestReplayPaused() const = 0;
    virtual bool isDebugReplayRunning() const = 0;
    virtual QCoro::Task<bool> validateBacktestLaunchCompile() = 0;
    virtual QString backtestChartSymbolFor(const QString& documentId) = 0;
    virtual QCoro::Task<void> openBacktestWindow(BlueprintQuickLaunchArgs args) = 0;
    virtual QCoro::Task<void> openDebugWindow(BlueprintQuickLaunchArgs args) = 0;
    virtual QCoro::Task<void> stopToolbarExecution() = 0;
    virtual void resumeBacktestReplayRuntime() = 0;
};

// Opens the backtest window for a launch; registered by that window's start-up.
class BlueprintBacktestWindowOpener
{
public:
    virtual ~BlueprintBacktestWindowOpener() = default;
    virtual QCoro::Task<void> openBacktestWindow(BlueprintQuickLaunchArgs args) = 0;
};

// Opens the debug replay window for a launch; registered by that window's start-up.
class BlueprintDebugWindowOpener
{
public:
    virtual ~BlueprintDebugWindowOpener() = default;
    virtual QCoro::Task<void> openDebugWindow(BlueprintQuickLaunchArgs args) = 0;
};

// Closes the open backtest windows one after the other; registered with the window layer.
class BlueprintBacktestWindowCloser
{
public:
    virtual ~BlueprintBacktestWindowCloser() = default;
    virtual QCoro::Task<void> closeBacktestWindows() = 0;
};

} // namespace morvi
