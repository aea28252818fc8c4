#pragma once

#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_core/models/graph.h"

namespace morvi {

// What the resource tree asks of the blueprint editor's controller. Registered by the editor; until it is,
// the tree's blueprint actions do nothing and names are the documents' own.
class BlueprintEditorOperations
{
public:
    virtual ~BlueprintEditorOperations() = default;

    // Starts the one-time workspace load, or joins the one running.
    virtual void ensureBlueprintWorkspaceLoaded() = 0;
    virtual std::optional<BlueprintDocument> blueprintById(const QString& id) = 0;
    virtual bool canExportBlueprint(const QString& id) = 0;
    virtual QString blueprintDisplayName(const BlueprintDocument& document) = 0;
    virtual void renameBlueprint(const QString& id, const QString& text) = 0;
    virtual void deleteBlueprint(const QString& id) = 0;
    virtual void importBlueprint() = 0;
    virtual void exportBlueprint(const QString& id) = 0;

    virtual QString executionIntervalForDocument(const BlueprintDocument& document) = 0;
    virtual QString executionMarketTypeForDocument(const BlueprintDocument& document) = 0;
    virtual QString executionContractModeForDocument(const BlueprintDocument& document) = 0;
    virtual double executionInitialCapitalForDocument(const BlueprintDocument& document) = 0;
    virtual int executionLeverageForDocument(const BlueprintDocument& document) = 0;
    virtual QString backtestChartSymbolFor(const QString& id) = 0;

    virtual QCoro::Task<bool> validateBacktestLaunchCompileFor(QString id) = 0;
    virtual QCoro::Task<bool> validateBlueprintTradeMountCompile(QString id) = 0;
};

// Start, stop, save, reload and delete of a trade mount by its id, as the live runtime runs them. Registered by
// the runtime's owner; until it is, the tree's mount commands do nothing.
class BlueprintMountCommands
{
public:
    virtual ~BlueprintMountCommands() = default;

    // Whether the mount started; a failure leaves its reason in the mount's lastError.
    virtual QCoro::Task<bool> startTradeMount(QString mountId) = 0;
    virtual QCoro::Task<void> stopTradeMount(QString mountId) = 0;
    virtual QCoro::Task<void> saveTradeMount(BlueprintTradeMount mount) = 0;
    virtual QCoro::Task<void> reloadTradeMountBlueprint(QString mountId) = 0;
    virtual QCoro::Task<void> deleteTradeMount(QString mountId) = 0;
};

struct BlueprintBacktestWindowArgs
{
    QString blueprintId;
    QString blueprintName;
    QString contractMode;
    qint64 endTimeMs = 0;
    QString interval;
    QString marketType;
    double initialCapital = 0;
    int leverage = 1;
    qint64 startTimeMs = 0;
    QString symbol;
};

struct BlueprintTradeMountWindowArgs
{
    QString blueprintId;
    std::optional<QString> marketType;
    QString parentWindowId;  // empty inside the main window
    std::optional<QString> sourceChartInterval;
    std::optional<QString> sourceChartWindowKey;
    std::optional<QString> symbol;
    QPointer<QWidget> context;
};

// The windows the tree opens (backtest, trade-mount editor) and the steps before a mount opens. Registered by
// the windows' owners; until then opening does nothing and the gate is closed.
class BlueprintResourceWindows
{
public:
    virtual ~BlueprintResourceWindows() = default;

    virtual QCoro::Task<void> openBacktestWindow(BlueprintBacktestWindowArgs args) = 0;
    virtual QCoro::Task<void> openTradeMountWindow(BlueprintTradeMountWindowArgs args) = 0;
    // The trade-mount editor on an existing mount, on the given tab.
    virtual QCoro::Task<void> showTradeMountDialog(QPointer<QWidget> context, BlueprintTradeMount mount,
                                                   int initialTabIndex) = 0;
    // A login and a usable trading account.
    virtual QCoro::Task<bool> passTradeMountPermissionGate(QPointer<QWidget> context) = 0;
    // Switches a home chart showing the symbol and market to the blueprint's interval.
    virtual QCoro::Task<void> syncChartIntervalForDocument(BlueprintDocument document, QString marketType,
                                                           QString symbol) = 0;
};

// The drag payload of a blueprint row: the document id, under this MIME type.
inline constexpr const char* kBlueprintTradeMountDragMime = "application/x-morvi-blueprint-trade-mount";

} // namespace morvi
