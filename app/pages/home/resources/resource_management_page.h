#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/services/database/database_models.h"
#include "common/services/market/trade_platform_router.h"
#include "common/widgets/context_menu_host.h"
#include "global/controller.h"
#include "global/json.h"
#include "global/rx.h"

namespace morvi {

class CollapsibleTree;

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

protected:
    void onReady() override { update(QString::fromLatin1(kUpdateId)); }
};

// The accounts of the resource tree under the home market list: log in, check, edit, delete.
class ResourceManagementPage final : public QWidget
{
    Q_OBJECT

public:
    explicit ResourceManagementPage(QWidget* parent = nullptr);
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

    // Replaces the remark dialog (tests).
    using RemarkDialog = std::function<QCoro::Task<std::optional<QString>>(QWidget*, QString current)>;
    static void setRemarkDialog(RemarkDialog dialog);

private:
    void rebuild();
    QList<Json> sortedAccounts() const;
    QWidget* accountTrailing(const Json& account, const QString& key) const;
    QCoro::Task<bool> ensureBitgetUnifiedAccountBeforeLogin(QString name, QString platform);
    static QCoro::Task<std::optional<QString>> showEditAccountDialog(QWidget* context, QString current);

    QString m_tag;
    QPointer<ResourceManagementController> m_controller;
    ContextMenuHost* m_menuHost = nullptr;
    CollapsibleTree* m_tree = nullptr;
};

} // namespace morvi
