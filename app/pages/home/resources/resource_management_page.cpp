#include "pages/home/resources/resource_management_page.h"

#include <algorithm>

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/account/api_account_service.h"
#include "common/services/audio_service.h"
#include "common/services/database_service.h"
#include "common/shortcuts/shortcut_service.h"
#include "common/utils/account_key_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/app_tooltip.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/collapsible_tree.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/private/svg_asset_cache.h"
#include "common/widgets/tappable.h"
#include "common/widgets/text_widget.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/window/add_account/account_add_dialog.h"
#include "pages/window/api_verify/account_api_verify_dialog.h"
#include "windowing/widgets/app_shortcut_host.h"

namespace morvi {

namespace {

constexpr QRgb kGrey = 0xFFB2B2B2;
constexpr QRgb kAccent = 0xFFFF5714;

// Raised by the login precheck when the Bitget upgrade was declined: the switch ends silently.
class SwitchCancelledError final : public std::runtime_error
{
public:
    SwitchCancelledError()
        : std::runtime_error("switch cancelled")
    {
    }
};

QString text(const Json& account, const char* key)
{
    return JsonRead::str(account, key).trimmed();
}

QString nowIso()
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

bool needsPassphrase(const QString& platform)
{
    const QString p = platform.trimmed().toUpper();
    return p == u"OKX" || p == u"BITGET";
}

bool containsAny(const QString& haystack, std::initializer_list<QString> needles, bool lower)
{
    for (const QString& n : needles) {
        const QString t = lower ? n.trimmed().toLower() : n.trimmed();
        if (!t.isEmpty() && haystack.contains(t))
            return true;
    }
    return false;
}

ResourceManagementPage::RemarkDialog& remarkDialogHook()
{
    static ResourceManagementPage::RemarkDialog hook;
    return hook;
}

} // namespace

// --- controller ---------------------------------------------------------------------------------

bool ResourceManagementController::isPermissionIssueMessage(const QString& message)
{
    const QString l = message.trimmed().toLower();
    if (l.isEmpty())
        return false;
    if (containsAny(l, {lookUpText(QStringLiteral("network_keyword")), lookUpText(QStringLiteral("timeout_keyword")),
                        QStringLiteral("timed out"), QStringLiteral("connection"), QStringLiteral("socket"),
                        QStringLiteral("dns"), QStringLiteral("unreachable"),
                        lookUpText(QStringLiteral("connection_failed_keyword"))},
                    true))
        return false;
    return containsAny(l, {lookUpText(QStringLiteral("no_permission_keyword")), lookUpText(QStringLiteral("not_enabled_keyword")),
                           lookUpText(QStringLiteral("permission_keyword")), QStringLiteral("permission"),
                           QStringLiteral("not permitted"), QStringLiteral("no permission"), QStringLiteral("access denied")},
                       true);
}

QCoro::Task<void> ResourceManagementController::checkAccountPermission(QString accountKey, QString name,
                                                                       QString platform, QPointer<QWidget> context)
{
    QPointer<ResourceManagementController> self(this);
    QString failure;
    checkingAccountKeys.update([&](QSet<QString>& keys) { keys.insert(accountKey); });
    try {
        const std::optional<ApiAccount> row = co_await ResourceManagementPage::findAccountRow(platform, name);
        if (!row) {
            co_await AppAlertDialog::showNotice(context, lookUpText(QStringLiteral("account_info_not_found")), AppAlertType::error);
        } else {
            bool go = true;
            if (platform.trimmed().toUpper() == u"BITGET") {
                go = false;
                ApiCredentials credentials{row->apiKey, row->apiPassphrase, row->apiSecret};
                if (context)
                    go = co_await AccountApiVerifyDialog::ensureBitgetUnifiedAccount(context.data(), credentials);
            }
            if (go) {
                const PermissionCheckResult result = co_await TradePlatformRouter::verifyPermissionSteps(
                    row->apiKey, row->apiPassphrase, row->apiSecret, platform);
                QString message;
                for (const QString* m : {&result.spotMessage, &result.futuresMessage, &result.withdrawalMessage})
                    if (!m->trimmed().isEmpty()) {
                        message = *m;
                        break;
                    }
                const bool issue = isPermissionIssueMessage(message);
                const QString now = nowIso();
                if (result.fullyVerified()) {
                    co_await ResourceManagementPage::updateAccountVerifyState(now, QString(), name, platform, 1);
                    co_await AppAlertDialog::showNotice(context, lookUpText(QStringLiteral("permission_ok")), AppAlertType::success);
                } else if (!message.trimmed().isEmpty() && !issue) {
                    co_await ResourceManagementPage::updateAccountVerifyState(now, message, name, platform,
                                                                              std::nullopt);
                    const QString kept = lookUpTextWithParams(QStringLiteral("permission_check_failed_keep_status"),
                                                              {{QStringLiteral("message"), message}});
                    co_await AppAlertDialog::showNotice(context, kept, AppAlertType::warning);
                } else {
                    co_await ResourceManagementPage::updateAccountVerifyState(now, message, name, platform, 0);
                    co_await AppAlertDialog::showNotice(context, message, AppAlertType::warning);
                }
            }
        }
    } catch (const AccountError& e) {
        failure = lookUpText(e.textKey);
    } catch (const std::exception& e) {
        // What the exchange or the network said goes to the log only.
        qWarning().noquote() << "[ResourceManagement][permission-check] failed:" << QString::fromUtf8(e.what());
        failure = lookUpText(QStringLiteral("permission_check_failed_try_again"));
    }
    if (self && !failure.isEmpty())
        co_await AppAlertDialog::showNotice(context, failure, AppAlertType::error);
    if (self)
        checkingAccountKeys.update([&](QSet<QString>& keys) { keys.remove(accountKey); });
}

// --- page ---------------------------------------------------------------------------------------

ResourceManagementPage::ResourceManagementPage(QWidget* parent, WorkspaceLoad load)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("resource_management_page"));
    m_tag = QStringLiteral("resource_management_%1").arg(quintptr(this), 0, 16);
    m_controller = &ServiceRegistry::instance().putIfAbsent<ResourceManagementController>(
        [] { return std::make_unique<ResourceManagementController>(); }, false, m_tag);

    auto* content = new QWidget;
    // The panel's focus node: the resource commands apply while the focus is inside the panel.
    content->setFocusPolicy(Qt::ClickFocus);
    m_focusNode = content;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QWidget;
    top->setFixedHeight(34);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(12, 0, 12, 0);
    auto* title = new TextWidget(QStringLiteral("resource_management"),
                                 TextStyle{QColor::fromRgba(0xFFE6E6E6), 13, 500, std::nullopt});
    title->setSoftWrap(false);
    topRow->addWidget(title);
    topRow->addStretch(1);
    column->addWidget(top);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("resource_tree_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    m_tree = new CollapsibleTree({}, 16, 8);
    scroll->setWidget(m_tree);
    scroll->viewport()->setAutoFillBackground(false);
    m_tree->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    ContextMenuHostOptions menu;
    menu.minWidth = 240;
    menu.maxWidth = 240;
    menu.offset = QPointF(5, -20);
    m_menuHost = new ContextMenuHost(content, menu);
    auto* host = new AppShortcutHost(m_menuHost, {ShortcutScopes::global(), ShortcutScopes::resourceManagement()}, {},
                                     false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(host);

    if (auto* accounts = tryFind<ApiAccountService>())
        connect(accounts, &ApiAccountService::accountsChanged, this, [this] { rebuild(); });
    connect(m_controller->checkingAccountKeys.notifier(), &RxNotifier::changed, this, [this] { rebuild(); });
    if (auto* workspace = ResourceManagementController::blueprintWorkspaceOrNull())
        connect(workspace->versionRx.notifier(), &RxNotifier::changed, this, [this] { rebuild(); });
    if (auto* mounts = tryFind<BlueprintTradeMountService>())
        connect(mounts->mounts.notifier(), &RxNotifier::changed, this, [this] { rebuild(); });
    connect(m_controller, &Controller::updated, this, [this](const QString& id) {
        if (id == QLatin1String(ResourceManagementController::kUpdateId))
            rebuild();
    });
    // Until the editor owns the workspace, the packages on disk fill it (the tree follows the
    // workspace's version when they arrive); the loader stands back once the editor is there.
    // Before the load is due the tree does not bring the editor up either: its own workspace load
    // decodes the same packages.
    m_workspaceDue = load == WorkspaceLoad::now;
    if (m_workspaceDue) {
        if (auto* loader = tryFind<BlueprintWorkspaceLoader>())
            loader->ensureLoaded();
    } else {
        QPointer<ResourceManagementPage> self(this);
        Clock::instance().afterFrame([self] {
            if (!self)
                return;
            self->m_workspaceDue = true;
            // The editor (where there is one) loads the workspace as the tree asks for its folder.
            self->rebuild();
            if (auto* loader = tryFind<BlueprintWorkspaceLoader>())
                loader->ensureLoaded();
        });
    }
    rebuild();
}

ResourceManagementPage::~ResourceManagementPage()
{
    if (ServiceRegistry::instance().isRegistered<ResourceManagementController>(m_tag))
        ServiceRegistry::instance().remove<ResourceManagementController>(m_tag);
}

void ResourceManagementPage::setRemarkDialog(RemarkDialog dialog)
{
    remarkDialogHook() = std::move(dialog);
}

int ResourceManagementPage::statusOf(const Json& account)
{
    const Json& v = JsonRead::field(account, "status");
    if (v.is_int64())
        return int(v.as_int64());
    if (v.is_uint64())
        return int(v.as_uint64());
    if (v.is_string()) {
        bool ok = false;
        const int n = fromJsonString(v.as_string()).trimmed().toInt(&ok);
        return ok ? n : 0;
    }
    return 0;
}

bool ResourceManagementPage::accountBefore(const Json& a, const Json& b)
{
    auto idOf = [](const Json& j) {
        bool ok = false;
        const qint64 n = JsonRead::str(j, "id").trimmed().toLongLong(&ok);
        if (ok)
            return n;
        const Json& v = JsonRead::field(j, "id");
        return v.is_int64() ? v.as_int64() : qint64(0);
    };
    const qint64 ia = idOf(a);
    const qint64 ib = idOf(b);
    if (ia > 0 && ib > 0 && ia != ib)
        return ia < ib;
    const int byPlatform = QString::compare(text(a, "platform"), text(b, "platform"));
    if (byPlatform != 0)
        return byPlatform < 0;
    return QString::compare(text(a, "name"), text(b, "name")) < 0;
}

bool ResourceManagementPage::isPermissionIssueMessage(const QString& message)
{
    const QString t = message.trimmed();
    const QString l = t.toLower();
    if (t.isEmpty())
        return false;
    if (containsAny(l, {QStringLiteral("network"), QStringLiteral("timeout"), QStringLiteral("timed out"),
                        QStringLiteral("connection"), QStringLiteral("socket"), QStringLiteral("dns"),
                        QStringLiteral("unreachable")},
                    false)
        || containsAny(t, {lookUpText(QStringLiteral("network_keyword")), lookUpText(QStringLiteral("timeout_keyword")),
                           lookUpText(QStringLiteral("connection_failed_keyword")), QStringLiteral("网络"),
                           QStringLiteral("超时"), QStringLiteral("连接失败")},
                       false))
        return false;
    return containsAny(t, {lookUpText(QStringLiteral("permission_keyword")), lookUpText(QStringLiteral("no_permission_keyword")),
                           lookUpText(QStringLiteral("not_enabled_keyword")), QStringLiteral("权限"),
                           QStringLiteral("无权限"), QStringLiteral("未开启")},
                       false)
        || containsAny(l, {QStringLiteral("permission"), QStringLiteral("not permitted"), QStringLiteral("no permission"),
                           QStringLiteral("access denied")},
                       false);
}

QString ResourceManagementPage::pickPermissionMessage(const PermissionCheckResult& result)
{
    for (const QString* m : {&result.spotMessage, &result.futuresMessage, &result.withdrawalMessage})
        if (!m->trimmed().isEmpty())
            return m->trimmed();
    return {};
}

QCoro::Task<std::optional<ApiAccount>> ResourceManagementPage::findAccountRow(QString platform, QString name)
{
    const QList<ApiAccount> rows = co_await morvi::find<DatabaseService>().getApiAccounts();
    for (const ApiAccount& row : rows) {
        if (row.platform != platform || row.name != name)
            continue;
        ApiAccount filled = row;
        if (auto* accounts = tryFind<ApiAccountService>()) {
            const ApiAccountService::PlainCredentialBundle plain = co_await accounts->resolveRowCredentials(row);
            filled.apiKey = plain.apiKey;
            filled.apiSecret = plain.apiSecret;
            filled.apiPassphrase = plain.apiPassphrase;
        }
        co_return filled;
    }
    co_return std::nullopt;
}

QString ResourceManagementPage::currentLoggedInAccountKey()
{
    auto* accounts = tryFind<ApiAccountService>();
    const std::optional<Json> current = accounts ? accounts->currentLoggedInAccount() : std::nullopt;
    return current ? AccountKeyUtils::resolve(*current) : QString();
}

bool ResourceManagementPage::isCurrent(const Json& account)
{
    auto* accounts = tryFind<ApiAccountService>();
    const std::optional<Json> current = accounts ? accounts->currentLoggedInAccount() : std::nullopt;
    if (!current)
        return false;
    return AccountKeyUtils::keysReferToSameAccount(AccountKeyUtils::resolve(*current), AccountKeyUtils::resolve(account),
                                                   text(*current, "platform"), text(account, "platform"));
}

QCoro::Task<void> ResourceManagementPage::updateAccountVerifyState(QString lastCheckedAt, QString message, QString name,
                                                                   QString platform, std::optional<int> status)
{
    co_await morvi::find<DatabaseService>().updateApiAccountVerifyInfo(platform, name, lastCheckedAt, message, status);
    if (auto* accounts = tryFind<ApiAccountService>())
        accounts->recordVerifyInfoInCache(lastCheckedAt, message, status, name, platform);
}

QCoro::Task<std::optional<QString>> ResourceManagementPage::validateAccountBeforeLogin(Json account)
{
    const QString now = nowIso();
    const QString name = text(account, "name");
    const QString platform = text(account, "platform");
    const std::optional<ApiAccount> row = co_await findAccountRow(platform, name);
    if (!row)
        co_return lookUpText(QStringLiteral("account_info_not_found"));
    const QString key = row->apiKey.trimmed();
    const QString secret = row->apiSecret.trimmed();
    const QString passphrase = row->apiPassphrase.trimmed();
    const bool complete = !key.isEmpty() && !secret.isEmpty() && (!needsPassphrase(platform) || !passphrase.isEmpty());
    if (!complete) {
        const QString message = lookUpText(QStringLiteral("current_account_missing_api_credentials"));
        co_await updateAccountVerifyState(now, message, name, platform, 0);
        co_return message;
    }
    const QString fallback = lookUpText(QStringLiteral("account_connection_failed_check_permission_or_network"));
    QString message;
    std::optional<int> status;
    bool passed = false;
    try {
        const PermissionCheckResult result = co_await TradePlatformRouter::verifyPermissionSteps(key, passphrase, secret, platform);
        message = pickPermissionMessage(result);
        passed = result.fullyVerified();
        if (!passed) {
            if (message.isEmpty())
                message = fallback;
            if (isPermissionIssueMessage(message))
                status = 0;
        }
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what()).trimmed();
        message = what.isEmpty() ? fallback : what;
    }
    if (passed) {
        co_await updateAccountVerifyState(now, QString(), name, platform, 1);
        co_return std::nullopt;
    }
    co_await updateAccountVerifyState(now, message, name, platform, status);
    co_return message;
}

QCoro::Task<bool> ResourceManagementPage::ensureBitgetUnifiedAccountBeforeLogin(QString name, QString platform)
{
    if (platform.trimmed().toUpper() != u"BITGET")
        co_return true;
    QPointer<ResourceManagementPage> self(this);
    const std::optional<ApiAccount> row = co_await findAccountRow(platform, name);
    if (!self)
        co_return false;
    if (!row) {
        co_await AppAlertDialog::showNotice(this, lookUpText(QStringLiteral("account_info_not_found")), AppAlertType::error);
        co_return false;
    }
    ApiCredentials credentials{row->apiKey, row->apiPassphrase, row->apiSecret};
    co_return co_await AccountApiVerifyDialog::ensureBitgetUnifiedAccount(this, credentials);
}

QCoro::Task<void> ResourceManagementPage::handleLoginAccount(Json account)
{
    QPointer<ResourceManagementPage> self(this);
    const QString platform = text(account, "platform");
    const QString name = text(account, "name");
    if (isCurrent(account)) {
        co_await AppAlertDialog::showNotice(this, lookUpText(QStringLiteral("account_already_logged_in")), AppAlertType::warning);
        co_return;
    }
    ApiAccountService& accounts = morvi::find<ApiAccountService>();
    ApiAccountService::Precheck precheck = [self, account, name, platform]() -> QCoro::Task<std::optional<QString>> {
        if (!self)
            throw SwitchCancelledError();
        const bool go = co_await self->ensureBitgetUnifiedAccountBeforeLogin(name, platform);
        if (!go || !self)
            throw SwitchCancelledError();
        co_return co_await self->validateAccountBeforeLogin(account);
    };
    QString warning;
    QString error;
    try {
        co_await accounts.loginAccountWithProgress(name, platform, std::move(precheck));
        const std::optional<Json> current = accounts.currentAccountWithLoadedCredentials();
        if (current && text(*current, "message").isEmpty() && !text(*current, "apiKey").isEmpty()
            && !text(*current, "apiSecret").isEmpty())
            if (auto* audio = tryFind<AudioService>())
                audio->playLoginSuccess();
    } catch (const SwitchCancelledError&) {
        // declined upgrade: silent
    } catch (const ApiAccountSwitchPrecheckException& e) {
        warning = e.text;
    } catch (const AccountError& e) {
        error = lookUpText(e.textKey);
    } catch (const std::exception& e) {
        qWarning().noquote() << "[ResourceManagement][login] failed:" << QString::fromUtf8(e.what());
        error = lookUpText(QStringLiteral("account_login_failed_try_again"));
    }
    if (self && !warning.isEmpty())
        co_await AppAlertDialog::showNotice(self.data(), warning, AppAlertType::warning);
    if (self && !error.isEmpty())
        co_await AppAlertDialog::showNotice(self.data(), error, AppAlertType::error);
}

QCoro::Task<std::optional<QString>> ResourceManagementPage::showEditAccountDialog(QWidget* context, QString current)
{
    if (const RemarkDialog& hook = remarkDialogHook())
        co_return co_await hook(context, current);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    column->addWidget(new TextWidget(QStringLiteral("account_remark"),
                                     TextStyle{QColor::fromRgba(kGrey), 12, 400, std::nullopt}));
    auto* input = new QLineEdit(current);
    input->setFixedHeight(32);
    input->setStyleSheet(QStringLiteral("QLineEdit{background:#1E1E1E; color:#E6E6E6; border:1px solid #3A3A3A;"
                                        " border-radius:4px; padding:0 8px;}"));
    column->addWidget(input);
    column->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ButtonWidgetOptions size;
    size.width = 96;
    size.height = 32;
    QPointer<OverlayDialogRoute> route;
    auto* cancel = ButtonWidget::secondary(lookUpText(QStringLiteral("cancel")), [&route] {
        if (route)
            route->pop();
    }, size);
    ButtonWidgetOptions saveOptions = size;
    saveOptions.onTap = [&route, input] {
        if (route)
            route->pop(QVariant(input->text().trimmed()));
    };
    auto* save = ButtonWidget::primary(lookUpText(QStringLiteral("save")), saveOptions);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    route = AppDialog::open(AppAlertDialog::resolveDialogContext(context), content,
                            lookUpText(QStringLiteral("edit_account_remark")), 360);
    if (!route)
        co_return std::nullopt;
    const QVariant result = co_await qCoro(route.data(), &OverlayDialogRoute::finished);
    if (result.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return result.toString();
}

QCoro::Task<void> ResourceManagementPage::handleEditAccount(Json account)
{
    const QString platform = text(account, "platform");
    const QString name = text(account, "name");
    const std::optional<QString> next = co_await showEditAccountDialog(this, name);
    if (!next || next->trimmed().isEmpty())
        co_return;
    QString failure;
    try {
        co_await morvi::find<ApiAccountService>().updateAccountName(next->trimmed(), name, platform);
    } catch (const AccountError& e) {
        failure = lookUpText(e.textKey);
    } catch (const std::exception& e) {
        qWarning().noquote() << "[ResourceManagement][rename] failed:" << QString::fromUtf8(e.what());
        failure = lookUpText(QStringLiteral("account_rename_failed_try_again"));
    }
    if (!failure.isEmpty())
        co_await AppAlertDialog::showNotice(this, failure, AppAlertType::error);
}

QCoro::Task<void> ResourceManagementPage::handleDeleteAccount(Json account)
{
    QPointer<ResourceManagementPage> self(this);
    const QString platform = text(account, "platform");
    const QString name = text(account, "name");
    const std::optional<bool> confirmed =
        co_await AppAlertDialog::show(this, lookUpText(QStringLiteral("confirm_delete_account")), AppAlertType::caution);
    if (confirmed != true)
        co_return;
    QString failure;
    try {
        co_await morvi::find<ApiAccountService>().deleteAccount(name, platform);
    } catch (const AccountError& e) {
        failure = lookUpText(e.textKey);
    } catch (const std::exception& e) {
        qWarning().noquote() << "[ResourceManagement][delete] failed:" << QString::fromUtf8(e.what());
        failure = lookUpText(QStringLiteral("account_delete_failed_try_again"));
    }
    if (self && !failure.isEmpty())
        co_await AppAlertDialog::showNotice(self.data(), failure, AppAlertType::error);
}

QList<ContextMenuItem> ResourceManagementPage::accountMenuItems(const Json& account)
{
    QPointer<ResourceManagementPage> self(this);
    const QString key = AccountKeyUtils::resolve(account);
    const QString name = text(account, "name");
    const QString platform = text(account, "platform");
    auto item = [](const char* id, const char* label, const char* icon, std::function<void()> tap) {
        ContextMenuItem i;
        i.id = QString::fromLatin1(id);
        i.label = lookUpText(QString::fromLatin1(label));
        i.icon = QString::fromLatin1(icon);
        i.onTap = std::move(tap);
        return i;
    };
    return {
        item("login_account", "login_this_account", "assets/svg/default.svg", [self, account] {
            if (self)
                self->handleLoginAccount(account);
        }),
        item("edit_account", "edit", "assets/svg/edit.svg", [self, account] {
            if (self)
                self->handleEditAccount(account);
        }),
        item("check_permission", "check_permission", "assets/svg/permission_check.svg", [self, key, name, platform] {
            if (self && self->m_controller)
                self->m_controller->checkAccountPermission(key, name, platform, self.data());
        }),
        item("delete_account", "delete", "assets/svg/remove.svg", [self, account] {
            if (self)
                self->handleDeleteAccount(account);
        }),
    };
}

QList<Json> ResourceManagementPage::sortedAccounts() const
{
    QList<Json> out;
    if (auto* accounts = tryFind<ApiAccountService>())
        for (const Json& a : accounts->accounts())
            if (a.is_object())
                out.append(a);
    std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) { return accountBefore(a, b); });
    return out;
}

QWidget* ResourceManagementPage::accountTrailing(const Json& account, const QString& key) const
{
    const bool current = isCurrent(account);
    const bool verified = statusOf(account) == 1 && text(account, "message").isEmpty();
    const bool checking = m_controller && m_controller->checkingAccountKeys.value().contains(key);
    if (!current && !checking)
        return nullptr;
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    if (current) {
        auto* badge = new TextWidget(QStringLiteral("logged_in_label"),
                                     TextStyle{QColor::fromRgba(0xFF5ECC89), 10, 500, std::nullopt});
        badge->setObjectName(QStringLiteral("logged_in_badge"));
        badge->setSoftWrap(false);
        badge->setContentsMargins(4, 1, 4, 1);
        badge->setAttribute(Qt::WA_StyledBackground);
        badge->setStyleSheet(QStringLiteral("#logged_in_badge{background:rgba(94,204,137,0.15); border-radius:3px;}"));
        row->addWidget(badge);
        if (!verified) {
            auto* warning = IconWidget::svg(QStringLiteral("assets/svg/warning_alert.svg"), IconOptions{.size = 14});
            warning->setObjectName(QStringLiteral("account_warning"));
            AppTooltip::attach(warning, text(account, "message"), AppTooltipOptions{.waitDurationMs = 300, .showDurationMs = 3000});
            row->addWidget(warning);
        }
    }
    if (checking) {
        auto* spinner = new RingSpinner(10, 1.6, kAccent);
        spinner->setObjectName(QStringLiteral("account_checking"));
        row->addWidget(spinner);
    }
    return box;
}

void ResourceManagementPage::rebuild()
{
    QPointer<ResourceManagementPage> self(this);
    CollapsibleTreeNode accountsRoot;
    accountsRoot.id = QStringLiteral("resource_accounts_root");
    accountsRoot.icon = QStringLiteral("assets/svg/account.svg");
    accountsRoot.title = QStringLiteral("account");
    accountsRoot.expanded = true;
    accountsRoot.trailing = [self]() -> QWidget* {
        auto* add = new Tappable<TextWidget>(
            [self] {
                if (self)
                    AccountAddDialog::show(self.data());
            },
            QStringLiteral("add"), TextStyle{QColor::fromRgba(kAccent), 12, 500, std::nullopt});
        add->setSoftWrap(false);
        add->setObjectName(QStringLiteral("resource_accounts_add"));
        return add;
    };
    const QList<Json> accounts = sortedAccounts();
    QList<BlueprintTradeMount> mounts;
    if (auto* store = tryFind<BlueprintTradeMountService>())
        mounts = QList<BlueprintTradeMount>(store->mounts.begin(), store->mounts.end());
    const QString currentKey = currentLoggedInAccountKey();
    if (accounts.isEmpty()) {
        CollapsibleTreeNode empty;
        empty.id = QStringLiteral("resource_accounts_empty");
        empty.title = QStringLiteral("no_accounts");
        empty.showToggle = false;
        accountsRoot.children.append(empty);
    }
    for (const Json& account : accounts) {
        const QString key = AccountKeyUtils::resolve(account);
        const bool current = isCurrent(account);
        CollapsibleTreeNode node;
        node.id = QStringLiteral("resource_account_") + key;
        const QString name = text(account, "name");
        const QString shown = name.isEmpty() ? QStringLiteral("--") : name;
        node.titleView = [shown, current]() -> QWidget* {
            auto* t = new TextWidget(shown, TextStyle{current ? QColor(Qt::white) : QColor::fromRgba(kGrey), 12, 400,
                                                      std::nullopt});
            t->setSoftWrap(false);
            t->setOverflow(TextOverflow::ellipsis);
            return t;
        };
        QString logo;
        try {
            logo = TradePlatform::getInfoByPlatform(text(account, "platform"), QStringLiteral("logo")).value_or(QString()).trimmed();
        } catch (...) {
        }
        node.icon = !logo.isEmpty() && QFile::exists(SvgAssetCache::resourcePath(logo)) ? logo
                                                                                         : QStringLiteral("assets/svg/globe.svg");
        for (const BlueprintTradeMount& mount : mountedBlueprintsForAccount(account, mounts, currentKey))
            node.children.append(mountNode(mount));
        node.showToggle = !node.children.isEmpty();
        node.expanded = true;
        node.trailing = [self, account, key]() -> QWidget* { return self ? self->accountTrailing(account, key) : nullptr; };
        node.onDoubleTap = [self, account] {
            if (self)
                self->handleLoginAccount(account);
        };
        node.onSecondaryTapDown = [self, account](const QPoint& global, const QPoint&) {
            if (self)
                self->m_menuHost->showAt(global, self->accountMenuItems(account));
        };
        accountsRoot.children.append(node);
    }
    CollapsibleTreeNode blueprints = blueprintsRootNode();
    int listedMounts = 0;
    for (const CollapsibleTreeNode& a : accountsRoot.children)
        listedMounts += int(a.children.size());
    const auto documentsIn = [](const CollapsibleTreeNode& folder) {
        return folder.children.size() == 1 && folder.children.front().id.endsWith(QLatin1String("_empty"))
                   ? 0
                   : int(folder.children.size());
    };
    qDebug().noquote() << QStringLiteral("[ResourceManagement] tree accounts=%1 mounts=%2 local=%3 market=%4")
                              .arg(accounts.size())
                              .arg(listedMounts)
                              .arg(documentsIn(blueprints.children.at(0)))
                              .arg(documentsIn(blueprints.children.at(1)));
    m_tree->setNodes({accountsRoot, std::move(blueprints)});
}

} // namespace morvi
