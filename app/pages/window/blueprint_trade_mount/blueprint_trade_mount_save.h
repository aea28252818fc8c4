#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include <QCoro/QCoroTask>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_core/models/graph.h"
#include "global/json.h"
#include "pages/home/resources/resource_blueprint_hooks.h"

namespace morvi {

class BlueprintTradeMountService;
class BlueprintLiveRuntimeManager;

// What the trade-mount window does with stored mounts and their runs.
class TradeMountOperations : public BlueprintMountCommands
{
public:
    virtual std::vector<BlueprintTradeMount> mounts() const = 0;
    std::optional<BlueprintTradeMount> mountById(const QString& id) const;
    virtual bool isTradeMountRunning(const QString& mountId) const = 0;
    // Applies the mount to its running run without a restart; false when that cannot be done.
    virtual QCoro::Task<bool> updateRunningTradeMount(BlueprintTradeMount mount) = 0;
};

// The mount store and the live runtime manager of the process. A start, update or reload takes the loaded blueprint,
// else the stored file; a mount whose blueprint is found nowhere goes to error with the reason.
class LiveTradeMountOperations final : public TradeMountOperations
{
public:
    using DocumentSource = std::function<std::optional<BlueprintDocument>(const QString& blueprintId)>;
    struct Runtime
    {
        std::function<QCoro::Task<bool>(BlueprintDocument, BlueprintTradeMount)> start;
        std::function<QCoro::Task<void>(QString)> stop;
        std::function<QCoro::Task<bool>(BlueprintDocument, BlueprintTradeMount)> hotUpdate;
        std::function<bool(const QString&)> isRunning;
    };

    LiveTradeMountOperations(BlueprintTradeMountService* store, Runtime runtime, DocumentSource documents);
    // Over the registered store and live runtime manager, documents from the workspace and the blueprint folder.
    static std::unique_ptr<LiveTradeMountOperations> forProcess();

    std::vector<BlueprintTradeMount> mounts() const override;
    bool isTradeMountRunning(const QString& mountId) const override;
    QCoro::Task<bool> updateRunningTradeMount(BlueprintTradeMount mount) override;
    QCoro::Task<bool> startTradeMount(QString mountId) override;
    QCoro::Task<void> stopTradeMount(QString mountId) override;
    QCoro::Task<void> saveTradeMount(BlueprintTradeMount mount) override;
    QCoro::Task<void> reloadTradeMountBlueprint(QString mountId) override;
    QCoro::Task<void> deleteTradeMount(QString mountId) override;

private:
    BlueprintTradeMount reconcile(const BlueprintDocument& document, BlueprintTradeMount mount) const;
    QCoro::Task<void> markMissing(BlueprintTradeMount mount);

    BlueprintTradeMountService* m_store;
    Runtime m_runtime;
    DocumentSource m_documents;
};

// The working values of the editor at the moment of a save.
struct TradeMountEditorValues
{
    QString mountId;
    std::optional<BlueprintDocument> document;
    QString blueprintName;
    QString symbol;
    QString marketType = QStringLiteral("futures");
    QString runtimeMode = QStringLiteral("paper");
    QString orderDirectionMode = QStringLiteral("normal");
    bool autoTradingEnabled = true;
    JsonObject parameterValues;
    QString maxOrderValueText;
    QString maxDailyOrdersText;
    QString leverageText;
    int maxLeverage = 125;
    std::optional<BlueprintTradeMount> initialMount;
    QString preconfirmedReplaceMountId;
};

// The steps of a save that ask the user or the exchange; each may be refused.
struct TradeMountSaveDialogs
{
    std::function<QCoro::Task<bool>()> passPermissionGate;
    std::function<QCoro::Task<std::optional<Json>>()> currentAccount;
    // A warning with a title (a text key or a text) and a message.
    std::function<QCoro::Task<void>(QString title, QString message)> warn;
    std::function<QCoro::Task<bool>(BlueprintTradeMount existing)> confirmReplace;
    std::function<QCoro::Task<bool>(Json account, int leverage, BlueprintTradeMountMarketType market, QString symbol)>
        prepareLeverage;
    std::function<QCoro::Task<void>(BlueprintDocument document, QString marketType, QString symbol)> syncInterval;
    std::function<qint64()> nowMs;
    // False once the editor is gone: the remaining steps are skipped.
    std::function<bool()> alive;
};

enum class TradeMountSaveOutcome
{
    saved,
    refusedByGate,
    noAccount,
    noBlueprint,
    noSymbol,
    replaceCancelled,
    leverageRefused,
    storeFailed,
    startFailed,
    editorClosed,
};

struct TradeMountSaveResult
{
    TradeMountSaveOutcome outcome = TradeMountSaveOutcome::saved;
    std::optional<BlueprintTradeMount> mount;
    // The leverage the field should show after the save normalised it.
    std::optional<int> normalizedLeverage;
    // The object name of the field a refusal names ("" for none) and why it is refused.
    QString refusedField;
    QString refusedReason;
};

// Where an exchange holds a futures symbol's leverage on the account (Binance, Bitget), a live mount's leverage is set
// there before it is stored; Bybit, OKX and HTX take it with each order the mount places.
struct ExchangeLeverageResult
{
    bool ok = true;
    // Whether a request went to the exchange.
    bool sent = false;
    // The reason of a refusal.
    QString message;
};
QCoro::Task<ExchangeLeverageResult> setExchangeLeverageForMount(Json account, int leverage,
                                                                BlueprintTradeMountMarketType market, QString symbol);

// One save of the editor: the mount built from its values, checked, and stored, started, updated or stopped.
QCoro::Task<TradeMountSaveResult> saveTradeMountFromEditor(TradeMountEditorValues values, TradeMountOperations& ops,
                                                           TradeMountSaveDialogs dialogs);

} // namespace morvi
