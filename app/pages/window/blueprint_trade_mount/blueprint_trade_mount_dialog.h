#pragma once

#include <optional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_core/models/graph.h"
#include "global/json.h"
#include "windowing/models/app_window_open_request.h"

namespace morvi {

class TradeMountOperations;

// The one way a trade mount is created or edited: the checks before the window opens, then the window.
class BlueprintTradeMountDialog
{
public:
    static constexpr int kWidth = 450;
    static constexpr int kHeight = 550;

    struct ShowArgs
    {
        std::optional<QString> blueprintId;
        std::optional<BlueprintTradeMount> initialMount;
        int initialTabIndex = 0;
        std::optional<QString> marketType;
        std::optional<QString> sourceChartInterval;
        std::optional<QString> sourceChartWindowKey;
        std::optional<QString> sourceWindowId;
        std::optional<QString> symbol;
    };
    struct OpenArgs
    {
        std::optional<QString> blueprintId;
        QPointer<QWidget> context;
        std::optional<BlueprintTradeMount> initialMount;
        int initialTabIndex = 0;
        std::optional<QString> marketType;
        std::optional<QString> parentWindowId;
        std::optional<QString> preconfirmedReplaceMountId;
        std::optional<QString> sourceChartInterval;
        std::optional<QString> sourceChartWindowKey;
        std::optional<QString> symbol;
    };
    struct ExistingMountDecision
    {
        bool proceed = true;
        std::optional<QString> replaceMountId;
    };

    // Market check, account gate and replace confirmation, then the window.
    static QCoro::Task<void> show(QWidget* context, ShowArgs args);
    // With a context the market check and the replace confirmation first (no account gate). The window's id, or
    // none when it did not open. Throws std::logic_error without a window manager.
    static QCoro::Task<std::optional<QString>> openWindow(OpenArgs args);
    static AppWindowOpenRequest buildOpenRequest(const OpenArgs& args);

    static QCoro::Task<bool> confirmBlueprintMarketBeforeOpen(QPointer<QWidget> context, QString blueprintId,
                                                              std::optional<BlueprintTradeMount> initialMount,
                                                              QString marketType);
    static QCoro::Task<ExistingMountDecision> confirmExistingMountBeforeOpen(QPointer<QWidget> context,
                                                                            std::optional<BlueprintTradeMount> initialMount,
                                                                            QString marketType, QString symbol);
    static QCoro::Task<void> showUnsupportedMarketWarning(QPointer<QWidget> context, BlueprintDocument document,
                                                          QString marketType);
    // "blueprint_trade_mount_replace_confirm" about the mount already on the target.
    static QCoro::Task<bool> confirmReplace(QPointer<QWidget> context, BlueprintTradeMount existing);
    // "blueprint_trade_mount_live_confirm" before a mount trades real money; false when refused or closed.
    static QCoro::Task<bool> confirmLive(QPointer<QWidget> context, BlueprintTradeMount mount);
    // A login and a usable trading account; the gate shows its own dialogs.
    static QCoro::Task<bool> passPermissionGate(QPointer<QWidget> context);
    // The current trading account with its credentials, or none.
    static QCoro::Task<std::optional<Json>> currentTradeMountAccount();
    static std::optional<Json> currentAccountSnapshot();
    static QString mountMarketLabel(const QString& marketType);

    // The operations the windows use: the store and the live runtime of the process.
    static TradeMountOperations& operations();
};

} // namespace morvi
