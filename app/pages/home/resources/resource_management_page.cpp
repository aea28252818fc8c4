/*
 * Builds the home page's resource panel, a tree with accounts and their trade mounts on top and
 * blueprint folders below, and runs the actions started from its rows. Changes in the accounts,
 * the mounts, the workspace version or the set of accounts being checked lead to rebuild, which
 * reads the services again and hands the tree a fresh set of nodes. Rows reach the page through
 * callbacks that hold copies of their data and a guarded page pointer, because a row or the page
 * may be gone when they run. Longer actions are coroutines that look at that pointer again after a
 * wait before they touch the page. Selecting a blueprint, a mount or the local folder also
 * installs the shortcut handlers for it, so the keyboard acts on the row chosen last.
 */
#include "pages/home/resources/resource_management_page.h"

#include <algorithm>
#include <memory>

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDrag>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "blueprint_app/services/blueprint_trade_mount_service.h"
#include "blueprint_app/services/blueprint_workspace_loader.h"
#include "blueprint_app/services/blueprint_workspace_service.h"
#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/account/api_account_service.h"
#include "common/services/audio_service.h"
#include "common/services/bridges/home_presentation_bridge_service.h"
#include "common/services/database_service.h"
#include "common/shortcuts/shortcut_bridges.h"
#include "common/shortcuts/shortcut_hint_service.h"
#include "common/shortcuts/shortcut_service.h"
#include "common/trading/chart_window_model.h"
#include "common/utils/account_key_utils.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/app_tooltip.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/collapsible_tree.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/input_widget.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/private/svg_asset_cache.h"
#include "common/widgets/tappable.h"
#include "common/widgets/text_widget.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "pages/home/resources/resource_blueprint_hooks.h"
#include "pages/shell/main_shell_links.h"
#include "pages/window/add_account/account_add_dialog.h"
#include "pages/window/api_verify/account_api_verify_dialog.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_dialog.h"
#include "pages/window/blueprints_order_record/blueprints_order_record_page.h"
#include "pages/window/chart_window/detached_task.h"
#include "windowing/widgets/app_shortcut_host.h"
#include "windowing/widgets/app_window_scene_scope.h"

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

// Account fields are read trimmed, so a field holding only blanks counts as empty in the checks on
// name, message and credentials below.
QString text(const Json& account, const char* key)
{
    return JsonRead::str(account, key).trimmed();
}

QString nowIso()
{
    // Local time with milliseconds in ISO form. Qt writes no offset for a local time, so the text
    // alone does not tell the time zone.
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

bool needsPassphrase(const QString& platform)
{
    // Trimmed and upper-cased first, so " okx " counts as OKX. For other platforms an empty
    // passphrase does not make the credentials incomplete.
    const QString p = platform.trimmed().toUpper();
    return p == u"OKX" || p == u"BITGET";
}

// The flag lowers the needles only; the haystack is searched as it comes, so a caller that wants
// to ignore case must lower it beforehand.
bool containsAny(const QString& haystack, std::initializer_list<QString> needles, bool lower)
{
    for (const QString& n : needles) {
        // Blank needles are skipped because QString::contains is true for an empty string: one
        // translation that came back empty would otherwise match every message.
        const QString t = lower ? n.trimmed().toLower() : n.trimmed();
        if (!t.isEmpty() && haystack.contains(t))
            return true;
    }
    return false;
}

ResourceManagementPage::RemarkDialog& remarkDialogHook()
{
    // One hook for the whole process, created on first use. While it holds no function it tests
    // false, and showEditAccountDialog opens the built-in dialog.
    static ResourceManagementPage::RemarkDialog hook;
    return hook;
}

} // namespace

// --- controller ---------------------------------------------------------------------------------

bool ResourceManagementController::isPermissionIssueMessage(const QString& message)
{
    // The text is lowered once here and containsAny lowers the needles, so translated keywords
    // match in any case too.
    const QString l = message.trimmed().toLower();
    if (l.isEmpty())
        return false;
    // Connection words are tested before permission words and win. "Permission check timed out"
    // holds both and gives false, so a slow network is not recorded as a missing right.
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
    // The parameters are taken by value because the coroutine outlives the call that started it.
    // This guarded pointer tells, after the waits, whether the controller still exists.
    QPointer<ResourceManagementController> self(this);
    QString failure;
    // Marks the account as being checked. The page listens to this set and rebuilds, and
    // accountTrailing then shows the spinner on the row whose key is in it.
    checkingAccountKeys.update([&](QSet<QString>& keys) { keys.insert(accountKey); });
    try {
        const std::optional<ApiAccount> row = co_await ResourceManagementPage::findAccountRow(platform, name);
        if (!row) {
            co_await AppAlertDialog::showNotice(context, lookUpText(QStringLiteral("account_info_not_found")), AppAlertType::error);
        } else {
            // Platforms other than Bitget go straight on to the check. For Bitget the flag starts
            // false and turns true only when the unified-account step agrees; if the context
            // widget is gone the step is not run and the check ends without writing a state.
            bool go = true;
            if (platform.trimmed().toUpper() == u"BITGET") {
                go = false;
                // Filled by position as key, passphrase, secret, the same order
                // verifyPermissionSteps is called with. The passphrase stands before the secret,
                // unlike the order in which findAccountRow fills the row.
                ApiCredentials credentials{row->apiKey, row->apiPassphrase, row->apiSecret};
                if (context)
                    go = co_await AccountApiVerifyDialog::ensureBitgetUnifiedAccount(context.data(), credentials);
            }
            if (go) {
                const PermissionCheckResult result = co_await TradePlatformRouter::verifyPermissionSteps(
                    row->apiKey, row->apiPassphrase, row->apiSecret, platform);
                QString message;
                // The first message that is not blank wins, in the order spot, futures,
                // withdrawal. With a blank spot message and "no permission" for futures, the
                // futures text is used.
                for (const QString* m : {&result.spotMessage, &result.futuresMessage, &result.withdrawalMessage})
                    if (!m->trimmed().isEmpty()) {
                        message = *m;
                        break;
                    }
                const bool issue = isPermissionIssueMessage(message);
                const QString now = nowIso();
                // Three outcomes are stored. Full verification writes status 1 and clears the
                // message. A message that is no permission issue, such as a timeout, is stored
                // with no status at all. Anything else writes status 0.
                if (result.fullyVerified()) {
                    co_await ResourceManagementPage::updateAccountVerifyState(now, QString(), name, platform, 1);
                    co_await AppAlertDialog::showNotice(context, lookUpText(QStringLiteral("permission_ok")), AppAlertType::success);
                } else if (!message.trimmed().isEmpty() && !issue) {
                    co_await ResourceManagementPage::updateAccountVerifyState(now, message, name, platform,
                                                                              std::nullopt);
                    // This notice wraps the message in a text about the kept status, as the branch
                    // passes std::nullopt and so makes no judgement on the account's rights.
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
        // An AccountError carries a text key, so it is translated here; other exceptions carry
        // plain text, which goes into the message as it came.
        failure = lookUpTextWithParams(QStringLiteral("permission_check_failed_with_error"),
                                       {{QStringLiteral("error"), lookUpText(e.textKey)}});
    } catch (const std::exception& e) {
        qWarning().noquote() << "[ResourceManagement][permission-check] failed:" << QString::fromUtf8(e.what());
        failure = lookUpTextWithParams(QStringLiteral("permission_check_failed_with_error"),
                                       {{QStringLiteral("error"), QString::fromUtf8(e.what())}});
    }
    // The notice is shown here and not in the handlers because C++ does not allow co_await inside
    // a catch block. The handlers only leave their text in the local variable.
    if (self && !failure.isEmpty())
        co_await AppAlertDialog::showNotice(context, failure, AppAlertType::error);
    // The body has no early co_return, so declined, failed and finished checks all come down to
    // this line. A co_return added above would leave the key in the set and the spinner on the
    // row. The set is a member, hence the check that the controller still lives.
    if (self)
        checkingAccountKeys.update([&](QSet<QString>& keys) { keys.remove(accountKey); });
}

// --- page ---------------------------------------------------------------------------------------

ResourceManagementPage::ResourceManagementPage(QWidget* parent, WorkspaceLoad load)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("resource_management_page"));
    // The page's own address, in hexadecimal, makes the tag differ between pages that exist at the
    // same time, so each page gets its own controller from the registry and the destructor removes
    // just that one.
    m_tag = QStringLiteral("resource_management_%1").arg(quintptr(this), 0, 16);
    m_controller = &ServiceRegistry::instance().putIfAbsent<ResourceManagementController>(
        [] { return std::make_unique<ResourceManagementController>(); }, false, m_tag);

    auto* content = new QWidget;
    // The panel's focus node: the resource commands apply while the focus is inside the panel.
    content->setFocusPolicy(Qt::ClickFocus);
    // This is the widget focusPanel gives the focus to. It lies inside the shortcut host built
    // below, so the resource scope takes effect when a row is selected.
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
    // The tree starts without nodes; the rebuild at the end of this constructor fills it. The
    // viewport and the tree both turn off their own background fill, so the panel behind shows
    // through.
    m_tree = new CollapsibleTree({}, 16, 8);
    scroll->setWidget(m_tree);
    scroll->viewport()->setAutoFillBackground(false);
    m_tree->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    ContextMenuHostOptions menu;
    menu.minWidth = 240;
    menu.maxWidth = 240;
    menu.offset = QPointF(5, -20);
    // The widgets nest from the inside out: the content sits in the menu host, the menu host in
    // the shortcut host, and that one in the page's layout.
    m_menuHost = new ContextMenuHost(content, menu);
    auto* host = new AppShortcutHost(m_menuHost, {ShortcutScopes::global(), ShortcutScopes::resourceManagement()}, {},
                                     true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(host);

    // The services are optional, and one that is not registered at this moment is not connected
    // later by the page. For the tree to follow accounts, workspace and mounts, they have to be
    // registered before the page is built.
    if (auto* accounts = tryFind<ApiAccountService>())
        connect(accounts, &ApiAccountService::accountsChanged, this, [this] { rebuild(); });
    connect(m_controller->checkingAccountKeys.notifier(), &RxNotifier::changed, this, [this] { rebuild(); });
    if (auto* workspace = ResourceManagementController::blueprintWorkspaceOrNull())
        connect(workspace->versionRx.notifier(), &RxNotifier::changed, this, [this] { rebuild(); });
    if (auto* mounts = tryFind<BlueprintTradeMountService>())
        connect(mounts->mounts.notifier(), &RxNotifier::changed, this, [this] { rebuild(); });
    // The controller's update signal carries an id, and only its own id rebuilds the tree; updates
    // sent for another id are ignored.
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
        // The callback runs after the frame, when the page may already be destroyed, so it holds a
        // guarded pointer and leaves if that is null.
        Clock::instance().afterFrame([self] {
            if (!self)
                return;
            // The flag has to be set before the rebuild. With the old value blueprintsRootNode
            // would skip the editor, and the workspace load would wait for some later rebuild.
            self->m_workspaceDue = true;
            // The editor (where there is one) loads the workspace as the tree asks for its folder.
            self->rebuild();
            if (auto* loader = tryFind<BlueprintWorkspaceLoader>())
                loader->ensureLoaded();
        });
    }
    // Runs in both cases. With a deferred load this first tree shows the accounts at once,
    // together with the blueprints the workspace already holds.
    rebuild();
}

ResourceManagementPage::~ResourceManagementPage()
{
    // Removes the controller made for this page's tag; if the registry no longer has it, nothing
    // is done. A permission check still waiting finds its guarded pointer null once the controller
    // is deleted.
    if (ServiceRegistry::instance().isRegistered<ResourceManagementController>(m_tag))
        ServiceRegistry::instance().remove<ResourceManagementController>(m_tag);
}

void ResourceManagementPage::setRemarkDialog(RemarkDialog dialog)
{
    // Replaces the remark dialog for all pages in the process, not for one. An empty function
    // brings the built-in dialog back.
    remarkDialogHook() = std::move(dialog);
}

int ResourceManagementPage::statusOf(const Json& account)
{
    // The status may be stored as a signed or unsigned integer or as text. Text is trimmed and
    // must be a whole integer: " 1 " gives 1, while "1.0" fails to parse and gives 0. A bool, a
    // floating-point number or null gives 0 as well.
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
    // Ids are compared as numbers, so 3 comes before 10, where a text comparison would put "10"
    // first. An id that cannot be read as a number becomes 0, which counts as having no id.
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
    // QString::compare goes by character code here and takes case into account, so names with
    // capital letters sort before names in small letters.
    const int byPlatform = QString::compare(text(a, "platform"), text(b, "platform"));
    if (byPlatform != 0)
        return byPlatform < 0;
    return QString::compare(text(a, "name"), text(b, "name")) < 0;
}

bool ResourceManagementPage::isPermissionIssueMessage(const QString& message)
{
    // Two forms are kept: the lowered one is searched for the English words, the trimmed one for
    // the translated and the Chinese words. Unlike in the controller's method of the same name, a
    // translated keyword must match in case here.
    const QString t = message.trimmed();
    const QString l = t.toLower();
    if (t.isEmpty())
        return false;
    // A network word ends the test before the permission words are looked at. The fixed Chinese
    // words stand beside the looked-up ones, so a message in Chinese is recognised whatever
    // language the interface uses.
    if (containsAny(l, {QStringLiteral("network"), QStringLiteral("timeout"), QStringLiteral("timed out"),
                        QStringLiteral("connection"), QStringLiteral("socket"), QStringLiteral("dns"),
                        QStringLiteral("unreachable")},
                    false)
        || containsAny(t, {lookUpText(QStringLiteral("network_keyword")), lookUpText(QStringLiteral("timeout_keyword")),
                           lookUpText(QStringLiteral("connection_failed_keyword")), QStringLiteral("网络"),
                           QStringLiteral("超时"), QStringLiteral("连接失败")},
                       false))
        return false;
    // Reached only when no network word was found. "Permission denied" is lowered and contains
    // "permission", so it gives true; a message with none of these words gives false.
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
    // The same order as in the controller's check: spot, then futures, then withdrawal. The text
    // comes back trimmed, and an empty result means that no step left a message.
    for (const QString* m : {&result.spotMessage, &result.futuresMessage, &result.withdrawalMessage})
        if (!m->trimmed().isEmpty())
            return m->trimmed();
    return {};
}

QCoro::Task<std::optional<ApiAccount>> ResourceManagementPage::findAccountRow(QString platform, QString name)
{
    // Reads the rows from the database and not from the account service's list, since the
    // credentials needed by the callers are filled in from such a row.
    const QList<ApiAccount> rows = co_await morvi::find<DatabaseService>().getApiAccounts();
    for (const ApiAccount& row : rows) {
        // Platform and name together identify a row and are compared exactly, case included. The
        // first match ends the search.
        if (row.platform != platform || row.name != name)
            continue;
        // The match is copied and its three credential fields are replaced by the ones the account
        // service resolves. Without that service the row is returned with the fields as the
        // database holds them.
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
    // Gives an empty key when there is no account service or nobody is logged in. rebuild passes
    // this key on, and an empty one keeps mounts without an account of their own from being
    // listed.
    auto* accounts = tryFind<ApiAccountService>();
    const std::optional<Json> current = accounts ? accounts->currentLoggedInAccount() : std::nullopt;
    return current ? AccountKeyUtils::resolve(*current) : QString();
}

bool ResourceManagementPage::isCurrent(const Json& account)
{
    auto* accounts = tryFind<ApiAccountService>();
    const std::optional<Json> current = accounts ? accounts->currentLoggedInAccount() : std::nullopt;
    // Without a login no row is the current one. Otherwise the two keys are compared together with
    // both platforms, since AccountKeyUtils and not plain text equality decides whether two keys
    // mean the same account.
    if (!current)
        return false;
    return AccountKeyUtils::keysReferToSameAccount(AccountKeyUtils::resolve(*current), AccountKeyUtils::resolve(account),
                                                   text(*current, "platform"), text(account, "platform"));
}

QCoro::Task<void> ResourceManagementPage::updateAccountVerifyState(QString lastCheckedAt, QString message, QString name,
                                                                   QString platform, std::optional<int> status)
{
    // The database is written first; if that throws, the cached copy keeps its old state. The two
    // calls take their arguments in different orders: platform and name come first here, while the
    // cache takes them last and as name, platform.
    co_await morvi::find<DatabaseService>().updateApiAccountVerifyInfo(platform, name, lastCheckedAt, message, status);
    if (auto* accounts = tryFind<ApiAccountService>())
        accounts->recordVerifyInfoInCache(lastCheckedAt, message, status, name, platform);
}

// The result reads the other way round from a success flag: std::nullopt lets the login go on, and
// a text is the reason to refuse it.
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
    // Key and secret are needed on every platform, the passphrase only where needsPassphrase says
    // so. An OKX row with key and secret but a blank passphrase is incomplete; a Binance row with
    // the same fields is complete.
    const bool complete = !key.isEmpty() && !secret.isEmpty() && (!needsPassphrase(platform) || !passphrase.isEmpty());
    // Incomplete credentials are recorded with status 0 and the login stops here, before a request
    // goes to the exchange.
    if (!complete) {
        const QString message = lookUpText(QStringLiteral("current_account_missing_api_credentials"));
        co_await updateAccountVerifyState(now, message, name, platform, 0);
        co_return message;
    }
    const QString fallback = lookUpText(QStringLiteral("account_connection_failed_check_permission_or_network"));
    QString message;
    // Stays empty unless the message is about permissions. A timeout thus blocks this login and
    // stores its message, but passes no new status for the account.
    std::optional<int> status;
    bool passed = false;
    try {
        const PermissionCheckResult result = co_await TradePlatformRouter::verifyPermissionSteps(key, passphrase, secret, platform);
        message = pickPermissionMessage(result);
        passed = result.fullyVerified();
        if (!passed) {
            // A failed check without a message gets the general text, so the caller has something
            // to show. The fallback also goes through the keyword test below it.
            if (message.isEmpty())
                message = fallback;
            if (isPermissionIssueMessage(message))
                status = 0;
        }
    } catch (const std::exception& e) {
        // A thrown error leaves the status empty whatever its text says, because the keyword test
        // above runs only on messages that came back in a result.
        const QString what = QString::fromUtf8(e.what()).trimmed();
        message = what.isEmpty() ? fallback : what;
    }
    // The state is written outside the try block. A database error here is therefore not taken for
    // a failed verification but goes up to the code that awaits this check.
    if (passed) {
        co_await updateAccountVerifyState(now, QString(), name, platform, 1);
        co_return std::nullopt;
    }
    co_await updateAccountVerifyState(now, message, name, platform, status);
    co_return message;
}

QCoro::Task<bool> ResourceManagementPage::ensureBitgetUnifiedAccountBeforeLogin(QString name, QString platform)
{
    // Platforms other than Bitget need no upgrade and pass at once, without a look into the
    // database.
    if (platform.trimmed().toUpper() != u"BITGET")
        co_return true;
    QPointer<ResourceManagementPage> self(this);
    const std::optional<ApiAccount> row = co_await findAccountRow(platform, name);
    // The notice and the dialog below use the page as their parent, so a page destroyed during the
    // look-up must end here. The false result makes the login's precheck cancel the switch.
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
    // An account that is already current is not logged in again; the double tap on its row and the
    // menu entry both end in this notice.
    if (isCurrent(account)) {
        co_await AppAlertDialog::showNotice(this, lookUpText(QStringLiteral("account_already_logged_in")), AppAlertType::warning);
        co_return;
    }
    ApiAccountService& accounts = morvi::find<ApiAccountService>();
    // The login service runs this before the switch: first the Bitget step, then the credential
    // and permission check. The captures live in the function object and not in the coroutine's
    // frame, so that object has to exist until its task is finished; it is moved into the service
    // call for that.
    ApiAccountService::Precheck precheck = [self, account, name, platform]() -> QCoro::Task<std::optional<QString>> {
        if (!self)
            throw SwitchCancelledError();
        // A declined upgrade and a page that has gone both throw, which ends the switch without a
        // message. A returned text, by contrast, is a refusal that the user gets to see.
        const bool go = co_await self->ensureBitgetUnifiedAccountBeforeLogin(name, platform);
        if (!go || !self)
            throw SwitchCancelledError();
        co_return co_await self->validateAccountBeforeLogin(account);
    };
    QString warning;
    QString error;
    try {
        co_await accounts.loginAccountWithProgress(name, platform, std::move(precheck));
        // The sound is played only when the account now current has its key and secret loaded and
        // carries no stored message. An account that logged in with a remark left by a check stays
        // silent.
        const std::optional<Json> current = accounts.currentAccountWithLoadedCredentials();
        if (current && text(*current, "message").isEmpty() && !text(*current, "apiKey").isEmpty()
            && !text(*current, "apiSecret").isEmpty())
            if (auto* audio = tryFind<AudioService>())
                audio->playLoginSuccess();
    } catch (const SwitchCancelledError&) {
        // declined upgrade: silent
    } catch (const ApiAccountSwitchPrecheckException& e) {
        // A refusal by the precheck is shown as a warning with its own text, while the two
        // handlers after it report an error. The silent cancel must stay ahead of the
        // std::exception handler: it derives from std::runtime_error and would otherwise be shown
        // as a failed login.
        warning = e.text;
    } catch (const AccountError& e) {
        error = lookUpTextWithParams(QStringLiteral("login_account_failed_with_error"),
                                     {{QStringLiteral("error"), lookUpText(e.textKey)}});
    } catch (const std::exception& e) {
        qWarning().noquote() << "[ResourceManagement][login] failed:" << QString::fromUtf8(e.what());
        error = lookUpTextWithParams(QStringLiteral("login_account_failed_with_error"),
                                     {{QStringLiteral("error"), QString::fromUtf8(e.what())}});
    }
    // At most one of the two texts is set, since a single handler runs for an exception. Both wait
    // until here because the handlers cannot await a dialog.
    if (self && !warning.isEmpty())
        co_await AppAlertDialog::showNotice(self.data(), warning, AppAlertType::warning);
    if (self && !error.isEmpty())
        co_await AppAlertDialog::showNotice(self.data(), error, AppAlertType::error);
}

QCoro::Task<std::optional<QString>> ResourceManagementPage::showEditAccountDialog(QWidget* context, QString current)
{
    // A hook that was set takes over completely, and its result has the same meaning as that of
    // the dialog below: std::nullopt for cancelled, a text for saved.
    if (const RemarkDialog& hook = remarkDialogHook())
        co_return co_await hook(context, current);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    auto* input = new InputWidget({.type = InputWidgetType::textBorder, .title = QStringLiteral("account_remark")});
    input->setText(current);
    column->addWidget(input);
    column->addSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ButtonWidgetOptions size;
    size.width = 96;
    size.height = 32;
    // The buttons are built before the dialog is opened, so they capture this variable by
    // reference and read the route when they are pressed. The coroutine's frame keeps it while the
    // dialog's end is awaited.
    QPointer<OverlayDialogRoute> route;
    auto* cancel = ButtonWidget::secondary(lookUpText(QStringLiteral("cancel")), [&route] {
        if (route)
            route->pop();
    }, size);
    ButtonWidgetOptions saveOptions = size;
    // Save ends the dialog with the trimmed text as its result, while cancel ends it without one.
    // That difference is how the code after the wait tells the two apart.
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
    // Suspends until the route reports its end, then takes the value that came with the signal.
    const QVariant result = co_await qCoro(route.data(), &OverlayDialogRoute::finished);
    // Only a string counts as saved. A dialog closed without a value gives a variant of another
    // type and so std::nullopt; an empty text is still returned as a saved value, and
    // handleEditAccount turns it down.
    if (result.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return result.toString();
}

QCoro::Task<void> ResourceManagementPage::handleEditAccount(Json account)
{
    const QString platform = text(account, "platform");
    const QString name = text(account, "name");
    const std::optional<QString> next = co_await showEditAccountDialog(this, name);
    // Cancelling and saving a blank name end the same way: the account keeps its name and no
    // message appears.
    if (!next || next->trimmed().isEmpty())
        co_return;
    QString failure;
    try {
        // The new name comes first, then the old name and the platform, which together tell which
        // account is meant.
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
    // The answer is optional. Only an explicit yes goes on; a no and a dialog closed without an
    // answer both leave the account in place.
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
    // An empty text means that the deletion went through, and then no notice is shown. The changed
    // list reaches the tree through the accountsChanged signal, so this method does not rebuild by
    // itself.
    if (self && !failure.isEmpty())
        co_await AppAlertDialog::showNotice(self.data(), failure, AppAlertType::error);
}

QList<ContextMenuItem> ResourceManagementPage::accountMenuItems(const Json& account)
{
    QPointer<ResourceManagementPage> self(this);
    const QString key = AccountKeyUtils::resolve(account);
    const QString name = text(account, "name");
    const QString platform = text(account, "platform");
    // Ids, labels and icons arrive as plain literals; the label is a text key that is translated
    // while the menu is being built.
    auto item = [](const char* id, const char* label, const char* icon, std::function<void()> tap) {
        ContextMenuItem i;
        i.id = QString::fromLatin1(id);
        i.label = lookUpText(QString::fromLatin1(label));
        i.icon = QString::fromLatin1(icon);
        i.onTap = std::move(tap);
        return i;
    };
    // Each action holds its own copy of the account, so it still works when a rebuild has replaced
    // the row under the open menu. The tasks the actions start are not awaited: a QCoro task
    // begins at once and runs on after its handle is dropped.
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
    // Works on copies and leaves out entries that are not JSON objects. The sort is stable, so
    // accounts that compare equal keep the order the service lists them in.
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
    // Status 1 is not enough: a stored message also counts as unverified. An account with status 1
    // and a timeout message left by a later check therefore gets the warning icon, with that
    // message as its tooltip.
    const bool verified = statusOf(account) == 1 && text(account, "message").isEmpty();
    const bool checking = m_controller && m_controller->checkingAccountKeys.value().contains(key);
    // A row that is neither logged in nor being checked gets no widget at all. The warning belongs
    // to the badge, so an unverified account that is not logged in shows none.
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
        // Qt paints a stylesheet background on a plain QWidget subclass only with this attribute
        // set. The style rule below selects by object name, so it does not spread to other
        // widgets.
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
    // The tree calls this when it needs the widget, which may be well after rebuild has returned.
    // It therefore creates a new widget on each call and captures the guarded pointer, not the
    // page itself.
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
    // A copy of the list as it is now. The rows are built from this copy, and a later change of
    // the store comes in through the notifier and another rebuild.
    if (auto* store = tryFind<BlueprintTradeMountService>())
        mounts = QList<BlueprintTradeMount>(store->mounts.begin(), store->mounts.end());
    const QString currentKey = currentLoggedInAccountKey();
    // The placeholder keeps the root from being empty. It has no children of its own, so it adds
    // nothing to the mount count in the log line below.
    if (accounts.isEmpty()) {
        CollapsibleTreeNode empty;
        empty.id = QStringLiteral("resource_accounts_empty");
        empty.title = QStringLiteral("no_accounts");
        empty.showToggle = false;
        accountsRoot.children.append(empty);
    }
    for (const Json& account : accounts) {
        // The same key names the tree node, finds the account's mounts and looks up the running
        // check. accountMenuItems resolves it the same way, which is why a check started from the
        // menu shows its spinner on this row.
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
        // A platform whose logo cannot be looked up must not stop the whole tree from being built,
        // so any exception leaves this empty and the globe icon is used. The globe also stands in
        // for a logo whose file does not exist.
        QString logo;
        try {
            logo = TradePlatform::getInfoByPlatform(text(account, "platform"), QStringLiteral("logo")).value_or(QString()).trimmed();
        } catch (...) {
        }
        node.icon = !logo.isEmpty() && QFile::exists(SvgAssetCache::resourcePath(logo)) ? logo
                                                                                         : QStringLiteral("assets/svg/globe.svg");
        // Mounts become children of the account they belong to; one that matches none of the
        // listed accounts does not appear in the tree.
        for (const BlueprintTradeMount& mount : mountedBlueprintsForAccount(account, mounts, currentKey))
            node.children.append(mountNode(mount));
        // The arrow is shown only where there is something to fold, that is, for accounts with at
        // least one mount.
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
    // An empty folder still has one child, the placeholder whose id ends in "_empty". Without this
    // case the log would count it as one document.
    const auto documentsIn = [](const CollapsibleTreeNode& folder) {
        return folder.children.size() == 1 && folder.children.front().id.endsWith(QLatin1String("_empty"))
                   ? 0
                   : int(folder.children.size());
    };
    // The positions are those blueprintsRootNode appends in: 0 is the local folder, 1 the market
    // folder. Both must exist, even when empty.
    qDebug().noquote() << QStringLiteral("[ResourceManagement] tree accounts=%1 mounts=%2 local=%3 market=%4")
                              .arg(accounts.size())
                              .arg(listedMounts)
                              .arg(documentsIn(blueprints.children.at(0)))
                              .arg(documentsIn(blueprints.children.at(1)));
    // Comes last because the blueprint root is moved into the tree here and the log line above
    // still reads it. The new nodes replace the rows shown so far.
    m_tree->setNodes({accountsRoot, std::move(blueprints)});
}

namespace {

constexpr QRgb kTitleGrey = 0xFFB2B2B2;
constexpr QRgb kAccentColor = 0xFFFF5714;
// The blueprint editor's place among the main tabs.
constexpr int kBlueprintEditorTab = 3;

QString commandShortcut(const char* commandId)
{
    // A command without a shortcut label gives an empty text, so its menu entry shows just its
    // name.
    return resourceManagementShortcutLabel(QString::fromLatin1(commandId)).value_or(QString());
}

// The menu id and the command id are separate: the first names the entry within its menu, the
// second only serves to find the shortcut shown next to it. The tap callback is what runs when the
// entry is chosen.
ContextMenuItem menuItem(const char* id, const char* label, const char* icon, const char* command,
                         std::function<void()> tap)
{
    ContextMenuItem i;
    i.id = QString::fromLatin1(id);
    i.label = lookUpText(QString::fromLatin1(label));
    i.icon = QString::fromLatin1(icon);
    i.shortcut = commandShortcut(command);
    i.onTap = std::move(tap);
    return i;
}

QWidget* oneLineTitle(const QString& text, bool selected)
{
    auto* t = new TextWidget(text, TextStyle{selected ? QColor(Qt::white) : QColor::fromRgba(kTitleGrey), 12, 400,
                                             std::nullopt});
    // Row titles stay on one line and are cut with an ellipsis, so a long name cannot make its row
    // taller.
    t->setSoftWrap(false);
    t->setOverflow(TextOverflow::ellipsis);
    return t;
}

// A round dot in the mount's status colour.
class StatusDot final : public QWidget
{
public:
    explicit StatusDot(QColor color)
        : m_color(color)
    {
        setFixedSize(11, 11);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        // A dot of 7 pixels in a widget of 11 leaves 2 pixels on each side: 2 + 7 + 2 = 11.
        p.drawEllipse(QRectF(2, 2, 7, 7));
    }

private:
    QColor m_color;
};

// Wraps a blueprint row: a drag that starts on it carries the document to a chart. A cover over the row takes the
// pointer first (the tree rebuilds its rows when one is selected, which would end a drag begun on the row itself)
// and hands taps, double taps and secondary taps to the tree once the event is over.
class BlueprintDragRow final : public QWidget
{
public:
    BlueprintDragRow(QWidget* row, QString nodeId, QString documentId, QString displayName,
                     std::function<void(const QPoint& global, const QPoint& local)> onSecondary)
        : m_nodeId(std::move(nodeId))
        , m_documentId(std::move(documentId))
        , m_displayName(std::move(displayName))
        , m_onSecondary(std::move(onSecondary))
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(row);
        // The cover is created after the row and raised, so it lies on top and gets the mouse
        // events first. It is not part of the layout; resizeEvent gives it its size.
        m_cover = new QWidget(this);
        m_cover->setObjectName(QStringLiteral("blueprint_drag_cover"));
        m_cover->installEventFilter(this);
        m_cover->raise();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // No layout looks after the cover, so without this line it would keep its first size and
        // parts of the row would take the mouse themselves.
        m_cover->setGeometry(rect());
        m_cover->raise();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Events of other objects are left alone. For the cover, returning true means the event
        // ends here and does not reach the row.
        if (watched != m_cover)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton) {
                // Only remembers where the press happened. Whether it becomes a tap or a drag is
                // decided by the moves and the release that follow.
                m_start = me->position().toPoint();
            } else if (me->button() == Qt::RightButton) {
                const QPoint global = me->globalPosition().toPoint();
                const QPoint local = me->position().toPoint();
                // The lambda holds copies of the id, the callback and the points and not this row,
                // since the row may be deleted before it runs. The row is selected first, so the
                // menu opens for the row under the pointer.
                later([nodeId = m_nodeId, onSecondary = m_onSecondary, global, local](CollapsibleTree* tree) {
                    tree->select(nodeId);
                    if (onSecondary)
                        onSecondary(global, local);
                });
            }
            return true;
        }
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(event);
            // A move counts only after a left press on this cover and while that button is still
            // down. Once a drag has begun the start point is cleared, and further moves do
            // nothing.
            if (!m_start || !(me->buttons() & Qt::LeftButton))
                return true;
            // The distance is the sum of the horizontal and the vertical way. With a drag distance
            // of 10, a press at (5, 5) and a move to (11, 9) give 6 + 4 = 10 and start the drag;
            // one pixel less would not.
            if ((me->position().toPoint() - *m_start).manhattanLength() >= QApplication::startDragDistance()) {
                // Cleared before the drag starts, because the drag runs its own event loop. An
                // event arriving in it must neither start a second drag nor count as a tap.
                m_start.reset();
                startDrag();
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(event);
            // A release is a tap only while the start point is set. After a drag or a double click
            // it is empty, so neither of them ends in an extra tap.
            if (me->button() == Qt::LeftButton && m_start) {
                m_start.reset();
                later([nodeId = m_nodeId](CollapsibleTree* tree) {
                    tree->select(nodeId);
                    tree->tap(nodeId);
                });
            }
            return true;
        }
        case QEvent::MouseButtonDblClick:
            // Qt sends press, release, double click, release. The first release has already queued
            // a tap, so a double click selects the row and then opens it; clearing the point here
            // keeps the last release from tapping again.
            m_start.reset();
            later([nodeId = m_nodeId](CollapsibleTree* tree) { tree->doubleTap(nodeId); });
            return true;
        default:
            return false;
        }
    }

private:
    // Runs on the tree after this event: the tree's rebuild deletes this row.
    void later(std::function<void(CollapsibleTree*)> run)
    {
        // The tree is found by walking up the parents at the time of the event. A row that is not
        // inside a tree drops the action.
        QWidget* w = parentWidget();
        while (w && !qobject_cast<CollapsibleTree*>(w))
            w = w->parentWidget();
        auto* tree = qobject_cast<CollapsibleTree*>(w);
        if (!tree)
            return;
        // The tree is the receiver of the queued call, so Qt discards the call if the tree is
        // destroyed first. That is what allows the plain pointer in the lambda.
        QMetaObject::invokeMethod(tree, [tree, run = std::move(run)] { run(tree); }, Qt::QueuedConnection);
    }

    void startDrag()
    {
        auto* mime = new QMimeData;
        // The payload is just the document's id as UTF-8. Whoever takes the drop has to find the
        // document by that id.
        mime->setData(QString::fromLatin1(kBlueprintTradeMountDragMime), m_documentId.toUtf8());
        // Owned by the window: the tree may rebuild (and delete this row) while the drag runs.
        QPointer<QDrag> drag = new QDrag(window());
        drag->setMimeData(mime);
        // The card is never shown. It is laid out, copied into the drag's pixmap and freed when
        // this method ends.
        std::unique_ptr<QWidget> card(ResourceManagementPage::buildBlueprintDragCard(m_displayName));
        card->adjustSize();
        drag->setPixmap(card->grab());
        drag->setHotSpot(QPoint(0, 0));
        // Dims the row while the drag runs. The widget owns the effect it was given and deletes it
        // when the effect is replaced by null below.
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(0.35);
        setGraphicsEffect(dim);
        QPointer<BlueprintDragRow> self(this);
        // Blocks until the drop or the cancel while events go on being handled. Both the drag and
        // this row may be deleted meanwhile, which is why each is checked through a guarded
        // pointer afterwards.
        drag->exec(Qt::CopyAction);
        if (drag)
            drag->deleteLater();
        if (self)
            self->setGraphicsEffect(nullptr);
    }

    QString m_nodeId;
    QString m_documentId;
    QString m_displayName;
    std::function<void(const QPoint&, const QPoint&)> m_onSecondary;
    // A child widget, deleted by Qt together with this row.
    QWidget* m_cover = nullptr;
    // Set from a left press until the release, the double click or the start of a drag. While it
    // is empty, moves and releases are swallowed without effect.
    std::optional<QPoint> m_start;
};

int statusRank(BlueprintTradeMountStatus s)
{
    // Smaller ranks are listed first. The switch has no default label, so a compiler can warn when
    // a new status is added and not handled here; until then it would rank with the stopped ones.
    switch (s) {
    case BlueprintTradeMountStatus::running:
        return 0;
    case BlueprintTradeMountStatus::paused:
        return 1;
    case BlueprintTradeMountStatus::error:
        return 2;
    case BlueprintTradeMountStatus::stopped:
        break;
    }
    return 3;
}

} // namespace

// --- controller accessors -----------------------------------------------------------------------

BlueprintEditorOperations* ResourceManagementController::blueprintRootOrNull(bool ensureWorkspaceLoaded)
{
    BlueprintEditorOperations* editor = nullptr;
    try {
        // An exception raised while the editor is looked up counts the same as having no editor,
        // so callers need to test only for null.
        editor = tryFind<BlueprintEditorOperations>();
    } catch (...) {
        return nullptr;
    }
    // With the flag set, the look-up also starts the workspace load. Code that only wants to read
    // a name, or that looks the editor up again after a wait, passes false.
    if (editor && ensureWorkspaceLoaded)
        editor->ensureBlueprintWorkspaceLoaded();
    return editor;
}

BlueprintWorkspaceService* ResourceManagementController::blueprintWorkspaceOrNull()
{
    // Also turns a failed look-up into null, so the tree can still be built, with empty blueprint
    // folders, when there is no workspace.
    try {
        return tryFind<BlueprintWorkspaceService>();
    } catch (...) {
        return nullptr;
    }
}

std::vector<BlueprintDocument> ResourceManagementController::localBlueprintDocuments()
{
    auto* workspace = blueprintWorkspaceOrNull();
    return workspace ? workspace->localBlueprints() : std::vector<BlueprintDocument>{};
}

std::vector<BlueprintDocument> ResourceManagementController::marketBlueprintDocuments()
{
    auto* workspace = blueprintWorkspaceOrNull();
    return workspace ? workspace->marketBlueprints() : std::vector<BlueprintDocument>{};
}

// --- blueprint rules ----------------------------------------------------------------------------

QString ResourceManagementPage::blueprintDisplayName(const BlueprintDocument& document)
{
    const JsonObject& meta = document.metadata();
    bool renamed = false;
    if (const Json* shown = meta.if_contains("displayName"); shown && shown->is_string())
        renamed = !JsonRead::asStr(*shown).trimmed().isEmpty();
    // When there is an editor, its answer is final and the rules below are not used. It is asked
    // without starting the workspace load, because names are needed for each row in the middle of
    // a rebuild.
    if (auto* editor = ResourceManagementController::blueprintRootOrNull(false))
        return editor->blueprintDisplayName(document);
    if (renamed)
        return JsonRead::asStr(meta.at("displayName")).trimmed();
    // Without an editor the order is the display name from the metadata, then the document's own
    // name, then the text for an untitled blueprint. Blank names are passed over at each step.
    const QString name = document.name().trimmed();
    return name.isEmpty() ? lookUpText(QStringLiteral("untitled_blueprint_name")) : name;
}

QString ResourceManagementPage::blueprintMarketScope(const BlueprintDocument& document)
{
    const JsonObject& meta = document.metadata();
    // The first key with a usable value wins. A null or blank value falls through to the next key,
    // so a blank project scope with "Futures" as market scope gives "futures". With neither the
    // result is "all".
    for (const char* key : {"projectMarketScope", "marketScope"}) {
        const Json* v = meta.if_contains(key);
        if (v && !v->is_null()) {
            const QString scope = JsonRead::asStr(*v).trimmed().toLower();
            if (!scope.isEmpty())
                return scope;
        }
    }
    return QStringLiteral("all");
}

bool ResourceManagementPage::blueprintSupportsMountMarket(const BlueprintDocument& document, const QString& market)
{
    // Any market that is not "spot" is treated as futures. "futures" and "contract" mean the same
    // scope, and a scope not named here, "all" included, accepts both markets.
    const bool spot = market.trimmed().toLower() == u"spot";
    const QString scope = blueprintMarketScope(document);
    if (scope == u"spot")
        return spot;
    if (scope == u"futures" || scope == u"contract")
        return !spot;
    return true;
}

std::optional<FocusedChartMountTarget> ResourceManagementPage::focusedChartMountTarget(const BlueprintDocument& document)
{
    auto* bridge = tryFind<HomePresentationBridgeService>();
    if (!bridge)
        return std::nullopt;
    // Without a focused chart there is no target, and the mount window then opens without symbol,
    // market and interval.
    const QString active = bridge->activeChartWindowKey().trimmed();
    if (active.isEmpty())
        return std::nullopt;
    for (const ChartWindowModelRef& model : bridge->chartWindowsSnapshot()) {
        if (!model || bridge->chartWindowKey(model) != active)
            continue;
        QString symbol = model->symbol().trimmed().toUpper();
        // The separators are removed after upper-casing, so "btc-usdt", "BTC/USDT" and "btc_usdt"
        // all become BTCUSDT.
        symbol.remove(QLatin1Char('-')).remove(QLatin1Char('/')).remove(QLatin1Char('_'));
        const QString market = model->marketType().trimmed().toLower() == u"spot" ? QStringLiteral("spot")
                                                                                  : QStringLiteral("futures");
        // The search ends here instead of trying another chart: only the focused one may supply
        // the target. If its market does not fit the blueprint's scope, nothing is preset.
        if (symbol.isEmpty() || !blueprintSupportsMountMarket(document, market))
            return std::nullopt;
        // The interval is read only when the model is a ChartWindowModel. For other models it
        // stays empty while the symbol and the market are still passed on.
        const auto* chart = dynamic_cast<const ChartWindowModel*>(model);
        return FocusedChartMountTarget{bridge->chartWindowKey(model), chart ? chart->interval() : QString(), market, symbol};
    }
    return std::nullopt;
}

QDateTime ResourceManagementPage::shiftDateByRule(const QDateTime& date, int days, int months)
{
    QDateTime at = date;
    if (months != 0) {
        const QDate day = date.date();
        // Months are counted as one running number, with January as 0. One month back from January
        // gives year * 12 - 1, which divides into the year before and index 11, December.
        const int total = day.year() * 12 + (day.month() - 1) + months;
        const int year = total / 12;
        const int month = ((total % 12) + 12) % 12 + 1;
        const QDate first(year, month, 1);
        // The day is limited to the length of the target month: 31 March less one month becomes
        // the last day of February and does not run over into March.
        at = QDateTime(QDate(year, month, std::min(day.day(), first.daysInMonth())), QTime(0, 0), date.timeZone());
    }
    // The factor is widened to 64 bits before multiplying. A day has 86,400,000 milliseconds, so
    // from 25 days on the product, 2,160,000,000, no longer fits into a 32-bit int.
    if (days != 0)
        at = at.addMSecs(qint64(days) * 24 * 3600 * 1000);
    // The result is cut back to midnight whatever time the input had, so a range that starts here
    // covers its first day from the beginning.
    return QDateTime(at.date(), QTime(0, 0), date.timeZone());
}

std::pair<qint64, qint64> ResourceManagementPage::resolveQuickReplayRange(const QString& interval, const QDateTime& now)
{
    // The range ends with the last millisecond of today and not with the present moment, in the
    // time zone that came with the given time.
    const QDateTime end(now.date(), QTime(23, 59, 59, 999), now.timeZone());
    int days = 0;
    int months = 1;
    // Short intervals get short ranges, from 3 days for one minute to 12 months for four hours and
    // one day. An interval not in this list keeps the one month set above. The comparison takes
    // case into account.
    const QString i = interval.trimmed();
    if (i == u"1m") {
        days = 3;
        months = 0;
    } else if (i == u"5m") {
        days = 15;
        months = 0;
    } else if (i == u"15m") {
        months = 1;
    } else if (i == u"30m") {
        months = 3;
    } else if (i == u"1h") {
        months = 6;
    } else if (i == u"4h" || i == u"1d") {
        months = 12;
    }
    // For "1m" on the 10th of a month the end is the 10th at 23:59:59.999. Three days back is the
    // 7th, cut to midnight, so the range touches four calendar days.
    const QDateTime start = shiftDateByRule(end, -days, -months);
    // The end comes first and the start second; openBlueprintBacktest unpacks the pair in that
    // order.
    return {end.toMSecsSinceEpoch(), start.toMSecsSinceEpoch()};
}

QWidget* ResourceManagementPage::buildBlueprintDragCard(const QString& displayName)
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("blueprint_drag_card"));
    card->setAttribute(Qt::WA_StyledBackground);
    // The width is fixed because the card is only ever a picture under the pointer: a long
    // blueprint name is cut with an ellipsis instead of widening it.
    card->setFixedWidth(230);
    card->setStyleSheet(QStringLiteral("#blueprint_drag_card{background:#1E1E1E; border:1px solid #FF5714;"
                                       " border-radius:6px;}"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    row->addWidget(IconWidget::svg(QStringLiteral("assets/svg/blueprint.svg"), IconOptions{.size = 14}));
    auto* text = new TextWidget(lookUpTextWithParams(QStringLiteral("drag_blueprint_to_chart_mount"),
                                                     {{QStringLiteral("name"), displayName}}),
                                TextStyle{QColor(Qt::white), 12, 400, std::nullopt});
    text->setObjectName(QStringLiteral("blueprint_drag_card_text"));
    text->setSoftWrap(false);
    text->setOverflow(TextOverflow::ellipsis);
    row->addWidget(text, 1);
    return card;
}

// --- blueprint menus, targets and actions -------------------------------------------------------

void ResourceManagementPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Folder labels, mount titles and the untitled name are translated when the nodes are built,
    // so a new language needs new nodes. The rebuild is queued to run after the event has been
    // delivered, and the tree is checked because such events can arrive before the constructor has
    // made it.
    if (event->type() == QEvent::LanguageChange && m_tree)
        QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
}

void ResourceManagementPage::focusPanel()
{
    // Called when a row becomes the shortcut target. The resource commands apply only while the
    // focus is inside the panel, so handlers without the focus would not be reached by the keys.
    if (m_focusNode)
        m_focusNode->setFocus(Qt::OtherFocusReason);
}

void ResourceManagementPage::closeMenu()
{
    if (m_menuHost && m_menuHost->isMenuOpen())
        m_menuHost->close();
}

QList<ContextMenuItem> ResourceManagementPage::blueprintFolderMenuItems()
{
    QPointer<ResourceManagementPage> self(this);
    // The editor is looked up when the entry is chosen and not when the menu is built. If there is
    // none by then, the menu just closes.
    return {menuItem("import", "import_label", "assets/svg/import.svg", "resource.blueprint.import", [self] {
        if (!self)
            return;
        self->closeMenu();
        if (auto* editor = ResourceManagementController::blueprintRootOrNull())
            editor->importBlueprint();
    })};
}

QList<ContextMenuItem> ResourceManagementPage::blueprintMenuItems(const BlueprintDocument& document, bool isLocal)
{
    QPointer<ResourceManagementPage> self(this);
    const QString id = document.id();
    QList<ContextMenuItem> items{
        menuItem("backtest", "backtest", "assets/svg/play.svg", "resource.blueprint.backtest",
                 [self, document] {
                     if (self)
                         self->openBlueprintBacktest(document);
                 }),
        menuItem("mount_blueprint", "mount_blueprint", "assets/svg/blueprint.svg", "resource.blueprint.mount",
                 [self, document] {
                     if (self)
                         self->openBlueprintTradeMount(document, false);
                 }),
        menuItem("rename", "rename_blueprint", "assets/svg/edit.svg", "resource.blueprint.rename",
                 [self, document] {
                     if (self)
                         self->showRenameBlueprintDialog(document);
                 }),
    };
    // Only asks whether this document can be exported; building a menu does not start the
    // workspace load. Without an editor the export entry is left out.
    auto* editor = ResourceManagementController::blueprintRootOrNull(false);
    if (isLocal && editor && editor->canExportBlueprint(id))
        items.append(menuItem("export", "export_label", "assets/svg/export.svg", "resource.blueprint.export", [self, id] {
            if (!self)
                return;
            self->closeMenu();
            if (auto* e = ResourceManagementController::blueprintRootOrNull())
                e->exportBlueprint(id);
        }));
    if (isLocal)
        items.append(blueprintFolderMenuItems());
    items.append(menuItem("delete", "delete_label", "assets/svg/close.svg", "resource.delete", [self, document] {
        if (self)
            self->showDeleteBlueprintConfirmDialog(document);
    }));
    // Colours the delete entry, which is the last one at this point. An entry appended after it
    // would have to come below this line, or it would take the colour instead.
    items.back().iconColor = kAccentColor;
    return items;
}

void ResourceManagementPage::setBlueprintFolderShortcutTarget()
{
    focusPanel();
    QPointer<ResourceManagementPage> self(this);
    // The tap on the local folder offers just the import command; rename, backtest and the others
    // need a document.
    ResourceManagementShortcutBridge::setHandlers({
        {QStringLiteral("resource.blueprint.import"), bridgeHandler([self] {
             if (!self)
                 return;
             self->closeMenu();
             if (auto* editor = ResourceManagementController::blueprintRootOrNull())
                 editor->importBlueprint();
         })},
    });
}

void ResourceManagementPage::setBlueprintShortcutTarget(const BlueprintDocument& document, bool isLocal)
{
    focusPanel();
    QPointer<ResourceManagementPage> self(this);
    const QString id = document.id();
    // The command ids are the same ones the blueprint menu shows its shortcuts for, so a key does
    // what the matching entry does. The handlers keep a copy of the document as it was when the
    // row was selected.
    ShortcutBridgeHandlers handlers{
        {QStringLiteral("resource.blueprint.backtest"), [self, document]() -> QCoro::Task<void> {
             if (self)
                 co_await self->openBlueprintBacktest(document);
         }},
        {QStringLiteral("resource.blueprint.mount"), [self, document]() -> QCoro::Task<void> {
             if (self)
                 co_await self->openBlueprintTradeMount(document, false);
         }},
        {QStringLiteral("resource.blueprint.rename"), [self, document]() -> QCoro::Task<void> {
             if (self)
                 co_await self->showRenameBlueprintDialog(document);
         }},
        {QStringLiteral("resource.delete"), [self, document]() -> QCoro::Task<void> {
             if (self)
                 co_await self->showDeleteBlueprintConfirmDialog(document);
         }},
    };
    // Import and export are offered for local documents only, as in the menu. Whether export is
    // possible is settled here, when the row is selected, and not when the key is pressed.
    if (isLocal) {
        handlers[QStringLiteral("resource.blueprint.import")] = bridgeHandler([self] {
            if (!self)
                return;
            self->closeMenu();
            if (auto* editor = ResourceManagementController::blueprintRootOrNull())
                editor->importBlueprint();
        });
        auto* editor = ResourceManagementController::blueprintRootOrNull(false);
        if (editor && editor->canExportBlueprint(id))
            handlers[QStringLiteral("resource.blueprint.export")] = bridgeHandler([self, id] {
                if (!self)
                    return;
                self->closeMenu();
                if (auto* e = ResourceManagementController::blueprintRootOrNull())
                    e->exportBlueprint(id);
            });
    }
    ResourceManagementShortcutBridge::setHandlers(std::move(handlers));
}

QCoro::Task<void> ResourceManagementPage::openBlueprintTradeMount(BlueprintDocument document, bool useFocusedChartSymbol)
{
    QPointer<ResourceManagementPage> self(this);
    auto* editor = ResourceManagementController::blueprintRootOrNull();
    if (!editor)
        co_return;
    closeMenu();
    auto* windows = tryFind<BlueprintResourceWindows>();
    if (!windows)
        co_return;
    const QPointer<QWidget> context(this);
    // The steps run in a fixed order: permission first, then the compile check, then the window.
    // Each may take a while, and a refusal or a destroyed page stops the rest.
    const bool allowed = co_await windows->passTradeMountPermissionGate(context);
    if (!allowed || !self)
        co_return;
    const QString id = document.id();
    const bool compiles = co_await editor->validateBlueprintTradeMountCompile(id);
    if (!compiles || !self)
        co_return;
    // The focused chart is read only after the checks have passed, so the target is the chart in
    // focus now. The double tap asks for it; the menu and the shortcut do not and open the window
    // without a preset.
    const std::optional<FocusedChartMountTarget> target =
        useFocusedChartSymbol ? focusedChartMountTarget(document) : std::nullopt;
    BlueprintTradeMountWindowArgs args;
    args.blueprintId = id;
    args.context = context;
    // Set only when the page lives in a window scene of its own. Inside the main window it stays
    // empty.
    if (auto* scope = AppWindowSceneScope::maybeOf(this))
        args.parentWindowId = scope->entry().id();
    // The four fields belong together: either all come from the focused chart or all stay unset.
    if (target) {
        args.marketType = target->market;
        args.sourceChartInterval = target->interval;
        args.sourceChartWindowKey = target->chartWindowKey;
        args.symbol = target->symbol;
    }
    // Looked up once more because two waits lie between this call and the first look-up, and the
    // owner may have withdrawn its registration in the meantime.
    if (auto* w = tryFind<BlueprintResourceWindows>())
        co_await w->openTradeMountWindow(std::move(args));
}

QCoro::Task<void> ResourceManagementPage::openBlueprintBacktest(BlueprintDocument document)
{
    auto* editor = ResourceManagementController::blueprintRootOrNull();
    if (!editor)
        co_return;
    closeMenu();
    const QString id = document.id();
    const bool launch = co_await editor->validateBacktestLaunchCompileFor(id);
    if (!launch)
        co_return;
    // The pointer from before the wait is not used again. The editor is fetched anew, this time
    // without starting a load, and the windows service is needed too.
    editor = ResourceManagementController::blueprintRootOrNull(false);
    auto* windows = tryFind<BlueprintResourceWindows>();
    if (!editor || !windows)
        co_return;
    BlueprintBacktestWindowArgs args;
    args.blueprintId = id;
    args.interval = editor->executionIntervalForDocument(document);
    // The replay range follows from the document's own interval: a "15m" blueprint starts one
    // month back, a "1h" one six months back.
    const auto [end, start] = resolveQuickReplayRange(args.interval);
    args.endTimeMs = end;
    args.startTimeMs = start;
    args.marketType = editor->executionMarketTypeForDocument(document);
    // The contract mode means something only for futures; for any other market type it is passed
    // on empty.
    args.contractMode = args.marketType == u"futures" ? editor->executionContractModeForDocument(document) : QString();
    args.blueprintName = ResourceManagementPage::blueprintDisplayName(document);
    const QString symbol = editor->backtestChartSymbolFor(id).trimmed().toUpper();
    // The backtest needs a symbol, so BTCUSDT is taken when the editor names none.
    args.symbol = symbol.isEmpty() ? QStringLiteral("BTCUSDT") : symbol;
    args.initialCapital = editor->executionInitialCapitalForDocument(document);
    args.leverage = editor->executionLeverageForDocument(document);
    co_await windows->openBacktestWindow(std::move(args));
}

QCoro::Task<void> ResourceManagementPage::showRenameBlueprintDialog(BlueprintDocument document)
{
    closeMenu();
    if (!ResourceManagementController::blueprintRootOrNull())
        co_return;
    QPointer<ResourceManagementPage> self(this);
    // Shared between the confirm callback, which writes the text, and the code after the wait,
    // which reads it. By then the input field itself may be gone.
    auto typed = std::make_shared<QString>();
    const QString current = blueprintDisplayName(document);
    AppAlertDialogOptions options;
    options.title = QStringLiteral("rename_blueprint");
    options.width = 360;
    options.confirmText = QStringLiteral("save");
    options.cancelText = QStringLiteral("cancel");
    // Holds a guarded pointer that is filled when the dialog asks for its content. The confirm
    // callback goes through it and leaves the text empty if the field no longer exists.
    auto input = std::make_shared<QPointer<QLineEdit>>();
    options.content = [input, current]() -> QWidget* {
        auto* field = new InputWidget(
            {.type = InputWidgetType::textBorder, .hintText = QStringLiteral("enter_blueprint_name")});
        field->setText(current);
        QLineEdit* edit = field->lineEdit();
        edit->setObjectName(QStringLiteral("rename_blueprint_input"));
        // Typed over at once, as the editor's own rename field is.
        QTimer::singleShot(0, edit, [edit] {
            edit->setFocus(Qt::OtherFocusReason);
            edit->selectAll();
        });
        *input = edit;
        return field;
    };
    options.onConfirm = [input, typed] {
        if (*input)
            *typed = (*input)->text();
    };
    const QString message;
    const std::optional<bool> confirmed = co_await AppAlertDialog::show(this, message, AppAlertType::caution, options);
    // Only an explicit yes renames; cancelling or closing the dialog keeps the name. The typed
    // text goes to the editor as it is, without trimming or a test for blanks here.
    if (confirmed != true || !self)
        co_return;
    if (auto* editor = ResourceManagementController::blueprintRootOrNull(false))
        editor->renameBlueprint(document.id(), *typed);
}

QCoro::Task<void> ResourceManagementPage::showDeleteBlueprintConfirmDialog(BlueprintDocument document)
{
    closeMenu();
    if (!ResourceManagementController::blueprintRootOrNull())
        co_return;
    QPointer<ResourceManagementPage> self(this);
    AppAlertDialogOptions options;
    options.title = QStringLiteral("delete_blueprint");
    options.confirmText = QStringLiteral("delete_label");
    options.cancelText = QStringLiteral("cancel");
    // The name in the question is the one shown in the tree, as it comes from the same
    // blueprintDisplayName.
    const QString message = lookUpTextWithParams(QStringLiteral("confirm_delete_blueprint"),
                                                 {{QStringLiteral("name"), blueprintDisplayName(document)}});
    const std::optional<bool> confirmed = co_await AppAlertDialog::show(this, message, AppAlertType::caution, options);
    if (confirmed != true || !self)
        co_return;
    // The editor carries out the deletion. This method does not touch the tree, which follows the
    // workspace's version.
    if (auto* editor = ResourceManagementController::blueprintRootOrNull(false))
        editor->deleteBlueprint(document.id());
}

// --- blueprint nodes ----------------------------------------------------------------------------

CollapsibleTreeNode ResourceManagementPage::blueprintNode(const BlueprintDocument& document, bool isLocal)
{
    QPointer<ResourceManagementPage> self(this);
    CollapsibleTreeNode node;
    // The id is made from the document's id, so it stays the same over rebuilds. The drag row
    // relies on that: its queued calls name the node by this id even after the row has been
    // replaced.
    node.id = QStringLiteral("resource_blueprint_") + document.id();
    node.icon = QStringLiteral("assets/svg/blueprint_box.svg");
    const QString name = blueprintDisplayName(document);
    node.titleView = [name] { return oneLineTitle(name, false); };
    node.selectedTitleView = [name] { return oneLineTitle(name, true); };
    node.showToggle = false;
    // A single tap only makes the document the target of the shortcuts; the double tap below also
    // opens the mount window, preset from the focused chart.
    node.onTap = [self, document, isLocal] {
        if (self)
            self->setBlueprintShortcutTarget(document, isLocal);
    };
    node.onDoubleTap = [self, document, isLocal] {
        if (!self)
            return;
        self->setBlueprintShortcutTarget(document, isLocal);
        self->openBlueprintTradeMount(document, true);
    };
    // The shortcut target is set before the menu opens, so the keys shown next to the entries act
    // on this same document.
    node.onSecondaryTapDown = [self, document, isLocal](const QPoint& global, const QPoint&) {
        if (!self)
            return;
        self->setBlueprintShortcutTarget(document, isLocal);
        self->m_menuHost->showAt(global, self->blueprintMenuItems(document, isLocal));
    };
    const QString id = document.id();
    const QString nodeId = node.id;
    // Copied for the wrapper because the cover takes the right click away from the row underneath.
    // The drag row calls this copy itself after selecting the node.
    const auto onSecondary = node.onSecondaryTapDown;
    node.rowWrapper = [nodeId, id, name, onSecondary](QWidget* row) -> QWidget* {
        return new BlueprintDragRow(row, nodeId, id, name, onSecondary);
    };
    return node;
}

CollapsibleTreeNode ResourceManagementPage::blueprintFolderNode(bool isLocal, const std::vector<BlueprintDocument>& documents)
{
    QPointer<ResourceManagementPage> self(this);
    CollapsibleTreeNode folder;
    folder.id = isLocal ? QStringLiteral("resource_blueprints_local") : QStringLiteral("resource_blueprints_market");
    folder.icon = QStringLiteral("assets/svg/folders.svg");
    const QString label = lookUpText(isLocal ? QStringLiteral("local") : QStringLiteral("extensions"));
    // The label is translated once and kept in both title callbacks, so it changes with the
    // language only through a rebuild.
    folder.titleView = [label] { return oneLineTitle(label, false); };
    folder.selectedTitleView = [label] { return oneLineTitle(label, true); };
    folder.expanded = true;
    // Only the local folder reacts to taps and has a menu, since import is its one command. The
    // market folder can just be opened and closed.
    if (isLocal) {
        folder.onTap = [self] {
            if (self)
                self->setBlueprintFolderShortcutTarget();
        };
        folder.onSecondaryTapDown = [self](const QPoint& global, const QPoint&) {
            if (!self)
                return;
            self->setBlueprintFolderShortcutTarget();
            self->m_menuHost->showAt(global, self->blueprintFolderMenuItems());
        };
    }
    if (documents.empty()) {
        CollapsibleTreeNode empty;
        // The ending matters: rebuild recognises the placeholder by "_empty" when it counts the
        // documents for the log.
        empty.id = folder.id + QStringLiteral("_empty");
        empty.title = QStringLiteral("no_blueprints");
        empty.showToggle = false;
        folder.children.append(empty);
    }
    for (const BlueprintDocument& d : documents)
        folder.children.append(blueprintNode(d, isLocal));
    return folder;
}

CollapsibleTreeNode ResourceManagementPage::blueprintsRootNode()
{
    CollapsibleTreeNode root;
    root.id = QStringLiteral("resource_blueprints_root");
    root.icon = QStringLiteral("assets/svg/blueprint_box.svg");
    root.title = QStringLiteral("blueprint");
    root.expanded = true;
    root.trailing = []() -> QWidget* {
        auto* create = new Tappable<TextWidget>(
            [] {
                // The link to the main tabs may not be set; then the tap does nothing.
                if (const auto& showTab = MainShellLinks::instance().showTab)
                    showTab(kBlueprintEditorTab);
            },
            QStringLiteral("create"), TextStyle{QColor::fromRgba(kAccentColor), 12, 500, std::nullopt});
        create->setSoftWrap(false);
        create->setObjectName(QStringLiteral("resource_blueprints_create"));
        return create;
    };
    // Called only for its effect, which is to bring the editor up and let it load the workspace;
    // the returned pointer is not used. Before the load is due this is skipped, and the folders
    // show what the workspace holds so far.
    if (m_workspaceDue)
        ResourceManagementController::blueprintRootOrNull();
    // Local first, market second. rebuild reads the two folders by these positions, so a change of
    // order has to be made there as well.
    root.children.append(blueprintFolderNode(true, ResourceManagementController::localBlueprintDocuments()));
    root.children.append(blueprintFolderNode(false, ResourceManagementController::marketBlueprintDocuments()));
    return root;
}

// --- trade mounts -------------------------------------------------------------------------------

bool ResourceManagementPage::mountBelongsToResourceAccount(const QString& accountKey, const QString& accountPlatform,
                                                           const QString& currentKey, const BlueprintTradeMount& mount)
{
    // A mount that names an account belongs to that account alone, whoever is logged in. The
    // platforms are compared along with the keys.
    const QString mountKey = mount.accountKey().trimmed();
    if (!mountKey.isEmpty())
        return AccountKeyUtils::keysReferToSameAccount(mountKey, accountKey, mount.accountPlatform(), accountPlatform);
    // A mount without an account key is listed under the account logged in now, so it moves to
    // another row when the login changes. With nobody logged in it belongs to no row.
    if (!currentKey.trimmed().isEmpty())
        return AccountKeyUtils::keysReferToSameAccount(accountKey, currentKey, accountPlatform);
    return false;
}

QList<BlueprintTradeMount> ResourceManagementPage::mountedBlueprintsForAccount(const Json& account,
                                                                             const QList<BlueprintTradeMount>& mounts,
                                                                             const QString& currentKey)
{
    const QString key = AccountKeyUtils::resolve(account);
    const QString platform = JsonRead::str(account, "platform").trimmed();
    QList<BlueprintTradeMount> out;
    for (const BlueprintTradeMount& m : mounts)
        if (mountBelongsToResourceAccount(key, platform, currentKey, m))
            out.append(m);
    // Sorted by status first and by the latest update within a status. A running mount updated at
    // 100, a paused one at 900 and a running one at 500 come out as running 500, running 100,
    // paused 900.
    std::stable_sort(out.begin(), out.end(), [](const BlueprintTradeMount& a, const BlueprintTradeMount& b) {
        const int ra = statusRank(a.status());
        const int rb = statusRank(b.status());
        if (ra != rb)
            return ra < rb;
        return a.updatedAtMs() > b.updatedAtMs();
    });
    return out;
}

QString ResourceManagementPage::mountTitle(const BlueprintTradeMount& mount)
{
    const QString name = mount.blueprintName().trimmed();
    const QString symbol = mount.symbol().trimmed().isEmpty() ? QStringLiteral("--") : mount.symbol();
    const QString market = lookUpText(mount.marketType() == BlueprintTradeMountMarketType::spot ? QStringLiteral("spot_label")
                                                                                                : QStringLiteral("futures_label"));
    return (name.isEmpty() ? lookUpText(QStringLiteral("blueprint")) : name) + QStringLiteral("  ") + symbol
           + QStringLiteral(" / ") + market;
}

QRgb ResourceManagementPage::mountStatusColor(BlueprintTradeMountStatus status)
{
    // Green for running, orange for paused, red for an error. A stopped mount, or a value not
    // listed here, gets the grey at the end.
    switch (status) {
    case BlueprintTradeMountStatus::running:
        return 0xFF5ECC89;
    case BlueprintTradeMountStatus::paused:
        return 0xFFFF5714;
    case BlueprintTradeMountStatus::error:
        return 0xFFED201D;
    case BlueprintTradeMountStatus::stopped:
        break;
    }
    return 0xFF808080;
}

QWidget* ResourceManagementPage::mountTrailing(const BlueprintTradeMount& mount) const
{
    auto* dot = new StatusDot(QColor::fromRgba(mountStatusColor(mount.status())));
    dot->setObjectName(QStringLiteral("mount_status_dot"));
    const QString error = mount.lastError().trimmed();
    // The tooltip depends on the error text and not on the status, so a stopped mount whose last
    // start failed still shows its reason.
    if (!error.isEmpty())
        AppTooltip::attach(dot, error, AppTooltipOptions{.waitDurationMs = 300, .showDurationMs = 3000});
    return dot;
}

QList<ContextMenuItem> ResourceManagementPage::mountMenuItems(const BlueprintTradeMount& mount)
{
    QPointer<ResourceManagementPage> self(this);
    // Decides between the start and the stop entry from the mount as it was when the menu was
    // built. handleToggleMountedBlueprint decides from the same copy, so the action matches the
    // label.
    const bool running = mount.status() == BlueprintTradeMountStatus::running;
    return {
        menuItem(running ? "stop_mount" : "start_mount", running ? "stop" : "start",
                 running ? "assets/svg/stop.svg" : "assets/svg/play.svg", "resource.blueprint_mount.toggle",
                 [self, mount] {
                     if (self)
                         self->handleToggleMountedBlueprint(mount);
                 }),
        menuItem("reload_mount", "reload_blueprint_mount", "assets/svg/refresh.svg", "resource.blueprint_mount.reload",
                 [self, mount] {
                     if (self)
                         self->handleReloadMountedBlueprint(mount);
                 }),
        menuItem("edit_mount", "edit", "assets/svg/edit.svg", "resource.blueprint_mount.edit", [self, mount] {
            if (self)
                self->handleEditMountedBlueprint(mount);
        }),
        // The order-records window's opener: the mount's own records.
        menuItem("mount_order_records", "blueprint_order_records", "assets/svg/order_records.svg",
                 "resource.blueprint_mount.order_records",
                 [self, mount] {
                     if (!self)
                         return;
                     self->closeMenu();
                     // The opener returns a task nobody here waits for, so it is handed to
                     // runDetached to finish on its own.
                     runDetached(BluePrintsOrderStandalonePage::show(self.data(), mount.id()));
                 }),
        menuItem("delete_mount", "delete", "assets/svg/remove.svg", "resource.delete", [self, mount] {
            if (self)
                self->handleDeleteMountedBlueprint(mount);
        }),
    };
}

void ResourceManagementPage::setMountedBlueprintShortcutTarget(const BlueprintTradeMount& mount)
{
    focusPanel();
    QPointer<ResourceManagementPage> self(this);
    // Turns a page method into a shortcut handler. The handler holds the mount by value and the
    // page by guarded pointer, so pressing the key after the page has closed does nothing.
    auto run = [self, mount](QCoro::Task<void> (ResourceManagementPage::*action)(BlueprintTradeMount)) {
        return [self, mount, action]() -> QCoro::Task<void> {
            if (self)
                co_await (self.data()->*action)(mount);
        };
    };
    ResourceManagementShortcutBridge::setHandlers({
        {QStringLiteral("resource.blueprint_mount.toggle"), run(&ResourceManagementPage::handleToggleMountedBlueprint)},
        {QStringLiteral("resource.blueprint_mount.reload"), run(&ResourceManagementPage::handleReloadMountedBlueprint)},
        {QStringLiteral("resource.blueprint_mount.edit"), run(&ResourceManagementPage::handleEditMountedBlueprint)},
        {QStringLiteral("resource.delete"), run(&ResourceManagementPage::handleDeleteMountedBlueprint)},
    });
}

QCoro::Task<void> ResourceManagementPage::handleToggleMountedBlueprint(BlueprintTradeMount mount)
{
    QPointer<ResourceManagementPage> self(this);
    closeMenu();
    auto* commands = tryFind<BlueprintMountCommands>();
    if (!commands)
        co_return;
    const QString id = mount.id();
    // Stopping needs none of the steps below: no confirmation, no chart change and no notice.
    if (mount.status() == BlueprintTradeMountStatus::running) {
        co_await commands->stopTradeMount(id);
        co_return;
    }
    if (mount.runtimeMode() == BlueprintTradeMountRuntimeMode::live) {
        // Only the boolean true counts as confirmed. A missing entry, or another type such as the
        // text "true", makes the confirmation be stored again.
        const Json* confirmed = mount.riskConfig().if_contains("liveConfirmed");
        if (!(confirmed && confirmed->is_bool() && confirmed->as_bool())) {
            // Starting it is the trader's confirmation: it is stored before the start.
            JsonObject risk = mount.riskConfig();
            risk["liveConfirmed"] = true;
            // Only the fields set here are handed to copyWith: the risk settings with the flag,
            // the time of the change, and an empty last error, so that an old reason does not stay
            // on the mount.
            BlueprintTradeMount::Changes changes;
            changes.riskConfig = std::move(risk);
            changes.updatedAtMs = QDateTime::currentMSecsSinceEpoch();
            changes.lastError = QString();
            mount = mount.copyWith(std::move(changes));
            // The start below is given only the mount's id, so the confirmation has to be saved
            // before it; a copy changed here alone would not reach the start.
            co_await commands->saveTradeMount(mount);
            if (!self)
                co_return;
        }
    }
    // Bringing the chart to the blueprint's interval is an extra. If the editor, the document or
    // the windows service is missing, it is skipped and the mount is started all the same.
    if (auto* editor = ResourceManagementController::blueprintRootOrNull(false)) {
        if (std::optional<BlueprintDocument> document = editor->blueprintById(mount.blueprintId())) {
            if (auto* windows = tryFind<BlueprintResourceWindows>()) {
                const QString market = blueprintTradeMountName(mount.marketType());
                const QString symbol = mount.symbol();
                co_await windows->syncChartIntervalForDocument(*document, market, symbol);
                if (!self)
                    co_return;
            }
        }
    }
    // Fetched again because the save and the chart change may have waited in between, and the
    // runtime's owner could have gone meanwhile.
    commands = tryFind<BlueprintMountCommands>();
    if (!commands)
        co_return;
    const bool started = co_await commands->startTradeMount(id);
    if (started || !self)
        co_return;
    QString message;
    // The reason for a failed start is in the store's mount and not in the copy held here, which
    // dates from before the start. If the mount is no longer in the store or has no reason, a
    // general text is shown.
    if (auto* store = tryFind<BlueprintTradeMountService>())
        for (const BlueprintTradeMount& m : store->mounts.items())
            if (m.id() == id) {
                message = m.lastError().trimmed();
                break;
            }
    if (message.isEmpty())
        message = lookUpText(QStringLiteral("please_retry_later"));
    const QString title = lookUpTextWithParams(QStringLiteral("blueprint_trade_mount_start_failed_log"),
                                               {{QStringLiteral("blueprint"), mount.blueprintName()},
                                                {QStringLiteral("symbol"), mount.symbol()}});
    co_await AppAlertDialog::showNotice(self.data(), message, AppAlertType::warning, title);
}

QCoro::Task<void> ResourceManagementPage::handleReloadMountedBlueprint(BlueprintTradeMount mount)
{
    closeMenu();
    // Passes only the id on. Without a registered runtime the menu closes and nothing else
    // happens.
    if (auto* commands = tryFind<BlueprintMountCommands>())
        co_await commands->reloadTradeMountBlueprint(mount.id());
}

QCoro::Task<void> ResourceManagementPage::handleEditMountedBlueprint(BlueprintTradeMount mount)
{
    closeMenu();
    // Opens the editor on its tab with index 1. The double tap on a mount, the menu entry and the
    // shortcut all come through here.
    if (auto* windows = tryFind<BlueprintResourceWindows>())
        co_await windows->showTradeMountDialog(QPointer<QWidget>(this), mount, 1);
}

QCoro::Task<void> ResourceManagementPage::handleDeleteMountedBlueprint(BlueprintTradeMount mount)
{
    closeMenu();
    if (auto* commands = tryFind<BlueprintMountCommands>())
        co_await commands->deleteTradeMount(mount.id());
}

CollapsibleTreeNode ResourceManagementPage::mountNode(const BlueprintTradeMount& mount)
{
    QPointer<ResourceManagementPage> self(this);
    CollapsibleTreeNode node;
    // The prefix keeps mount ids apart from those of accounts and blueprints in the same tree, and
    // the id stays the same over rebuilds.
    node.id = QStringLiteral("resource_account_mount_") + mount.id();
    node.icon = QStringLiteral("assets/svg/blueprint.svg");
    const QString title = mountTitle(mount);
    node.titleView = [title] { return oneLineTitle(title, false); };
    node.selectedTitleView = [title] { return oneLineTitle(title, true); };
    node.showToggle = false;
    node.trailing = [self, mount]() -> QWidget* { return self ? self->mountTrailing(mount) : nullptr; };
    node.onTap = [self, mount] {
        if (self)
            self->setMountedBlueprintShortcutTarget(mount);
    };
    // Sets the shortcut target as a single tap does and then opens the mount's editor. Starting
    // and stopping stay with the menu and the shortcut.
    node.onDoubleTap = [self, mount] {
        if (!self)
            return;
        self->setMountedBlueprintShortcutTarget(mount);
        self->handleEditMountedBlueprint(mount);
    };
    // The target is set first here too, so the shortcuts listed in the opened menu act on this
    // mount.
    node.onSecondaryTapDown = [self, mount](const QPoint& global, const QPoint&) {
        if (!self)
            return;
        self->setMountedBlueprintShortcutTarget(mount);
        self->m_menuHost->showAt(global, self->mountMenuItems(mount));
    };
    return node;
}

} // namespace morvi
