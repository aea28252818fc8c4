#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <QDateTime>

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_core/models/graph.h"
#include "common/services/database/database_models.h"
#include "common/services/market/trade_platform_router.h"
#include "common/widgets/collapsible_tree.h"
#include "common/widgets/context_menu_host.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

class BlueprintEditorOperations;
class BlueprintWorkspaceService;

// The state of one resource management panel: which accounts run an explicit key check.
class ResourceManagementController final : public Controller
{
    Q_OBJECT

public:
    static constexpr const char* kUpdateId = "resource_management";

    Rx<QSet<QString>> checkingAccountKeys;

    // Checks the stored key of the account and writes the outcome back; alerts over `context`.
    QCoro::Task<void> checkAccountPermission(QString accountKey, QString name, QString platform,
                                             QPointer<QWidget> context = {});
    static bool isPermissionIssueMessage(const QString& text);

    // The blueprint editor's operations when registered (starting its workspace load when asked), else none.
    static BlueprintEditorOperations* blueprintRootOrNull(bool ensureWorkspaceLoaded = true);
    static BlueprintWorkspaceService* blueprintWorkspaceOrNull();
    static std::vector<BlueprintDocument> localBlueprintDocuments();
    static std::vector<BlueprintDocument> marketBlueprintDocuments();

protected:
    void onReady() override { update(QString::fromLatin1(kUpdateId)); }
};

// The chart active on the home page, as a mount target.
struct FocusedChartMountTarget
{
    QString chartWindowKey;
    QString interval;
    QString market;  // "spot" or "futures"
    QString symbol;  // upper case, without separators
    bool operator==(const FocusedChartMountTarget&) const = default;
};

// The resource tree under the home market list: the accounts (log in, check, edit, delete) with the trade mounts
// each runs, and the local and extension blueprints (backtest, mount, drag onto a chart, rename, delete).
class ResourceManagementPage final : public QWidget
{
    Q_OBJECT

public:
    // When the blueprint packages on disk are read into the workspace (the shipped templates are
    // decoded then): at once, or after the window's first frame so that frame is not held up by it.
    enum class WorkspaceLoad
    {
        now,
        afterFirstFrame,
    };

    explicit ResourceManagementPage(QWidget* parent = nullptr, WorkspaceLoad load = WorkspaceLoad::now);
    ~ResourceManagementPage() override;

    ResourceManagementController* controller() const { return m_controller; }
    CollapsibleTree* tree() const { return m_tree; }

    // Account order: positive ids ascending, then platform, then remark.
    static bool accountBefore(const Json& a, const Json& b);
    static int statusOf(const Json& account);
    static bool isPermissionIssueMessage(const QString& text);
    static QString pickPermissionMessage(const PermissionCheckResult& result);
    // The first stored row of exactly this platform and remark, with its credentials.
    static QCoro::Task<std::optional<ApiAccount>> findAccountRow(QString platform, QString name);
    static QString currentLoggedInAccountKey();
    // Stores a check's time and message (and status when given), in the database and the shared list.
    static QCoro::Task<void> updateAccountVerifyState(QString lastCheckedAt, QString message, QString name,
                                                      QString platform, std::optional<int> status);
    static bool isCurrent(const Json& account);

    QCoro::Task<void> handleLoginAccount(Json account);
    QCoro::Task<void> handleEditAccount(Json account);
    QCoro::Task<void> handleDeleteAccount(Json account);
    // The message that blocks a switch to the account, or none; records the check either way.
    QCoro::Task<std::optional<QString>> validateAccountBeforeLogin(Json account);
    QList<ContextMenuItem> accountMenuItems(const Json& account);

    // --- blueprints ---
    static QString blueprintDisplayName(const BlueprintDocument& document);
    // Trimmed lower-case "projectMarketScope", else "marketScope", else "all".
    static QString blueprintMarketScope(const BlueprintDocument& document);
    static bool blueprintSupportsMountMarket(const BlueprintDocument& document, const QString& market);
    static std::optional<FocusedChartMountTarget> focusedChartMountTarget(const BlueprintDocument& document);
    // (end, start) in epoch ms: from local midnight some days or months back to the end of today.
    static std::pair<qint64, qint64> resolveQuickReplayRange(const QString& interval,
                                                             const QDateTime& now = QDateTime::currentDateTime());
    static QDateTime shiftDateByRule(const QDateTime& date, int days, int months);

    QList<ContextMenuItem> blueprintFolderMenuItems();
    QList<ContextMenuItem> blueprintMenuItems(const BlueprintDocument& document, bool isLocal);
    void setBlueprintFolderShortcutTarget();
    void setBlueprintShortcutTarget(const BlueprintDocument& document, bool isLocal);
    QCoro::Task<void> openBlueprintTradeMount(BlueprintDocument document, bool useFocusedChartSymbol = false);
    QCoro::Task<void> openBlueprintBacktest(BlueprintDocument document);
    QCoro::Task<void> showRenameBlueprintDialog(BlueprintDocument document);
    QCoro::Task<void> showDeleteBlueprintConfirmDialog(BlueprintDocument document);
    // The floating card shown next to the pointer while a blueprint is dragged.
    static QWidget* buildBlueprintDragCard(const QString& displayName);

    // --- trade mounts ---
    static QList<BlueprintTradeMount> mountedBlueprintsForAccount(const Json& account,
                                                                  const QList<BlueprintTradeMount>& mounts,
                                                                  const QString& currentKey);
    static bool mountBelongsToResourceAccount(const QString& accountKey, const QString& accountPlatform,
                                              const QString& currentKey, const BlueprintTradeMount& mount);
    static QString mountTitle(const BlueprintTradeMount& mount);
    static QRgb mountStatusColor(BlueprintTradeMountStatus status);
    QList<ContextMenuItem> mountMenuItems(const BlueprintTradeMount& mount);
    void setMountedBlueprintShortcutTarget(const BlueprintTradeMount& mount);
    QCoro::Task<void> handleToggleMountedBlueprint(BlueprintTradeMount mount);
    QCoro::Task<void> handleReloadMountedBlueprint(BlueprintTradeMount mount);
    QCoro::Task<void> handleEditMountedBlueprint(BlueprintTradeMount mount);
    QCoro::Task<void> handleDeleteMountedBlueprint(BlueprintTradeMount mount);

    // Replaces the remark dialog (tests).
    using RemarkDialog = std::function<QCoro::Task<std::optional<QString>>(QWidget*, QString current)>;
    static void setRemarkDialog(RemarkDialog dialog);

protected:
    // Titles built from looked-up texts (folders, mounts, templates) follow a language switch.
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void focusPanel();
    void closeMenu();
    CollapsibleTreeNode blueprintsRootNode();
    CollapsibleTreeNode blueprintFolderNode(bool isLocal, const std::vector<BlueprintDocument>& documents);
    CollapsibleTreeNode blueprintNode(const BlueprintDocument& document, bool isLocal);
    CollapsibleTreeNode mountNode(const BlueprintTradeMount& mount);
    QWidget* mountTrailing(const BlueprintTradeMount& mount) const;
    QList<Json> sortedAccounts() const;
    QWidget* accountTrailing(const Json& account, const QString& key) const;
    QCoro::Task<bool> ensureBitgetUnifiedAccountBeforeLogin(QString name, QString platform);
    static QCoro::Task<std::optional<QString>> showEditAccountDialog(QWidget* context, QString current);

    QString m_tag;
    QPointer<ResourceManagementController> m_controller;
    ContextMenuHost* m_menuHost = nullptr;
    QWidget* m_focusNode = nullptr;
    CollapsibleTree* m_tree = nullptr;
    // Whether the tree may bring the editor and its workspace load up (see WorkspaceLoad).
    bool m_workspaceDue = false;
};

} // namespace morvi
