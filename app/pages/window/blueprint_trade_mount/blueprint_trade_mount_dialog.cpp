/*
 * Leads from a request to mount a blueprint, or to edit a mount, to an open mount window. The show
 * path goes through the market check, the permission gate and the replacement question to
 * openWindow, and each step can end it. openWindow can also be called directly with a context, and
 * then runs the market and replacement steps itself. The steps are coroutines, so the opener is
 * held in a QPointer and tested again after a wait, because it may be closed meanwhile.
 */
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_dialog.h"

#include <stdexcept>

#include <QDebug>

#include "blueprint_app/editor/blueprint_controller.h"
#include "common/i18n/translation.h"
#include "common/services/account/api_account_service.h"
#include "common/widgets/app_alert_dialog.h"
#include "global/service_registry.h"
#include "pages/shell/main_shell_links.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_rules.h"
#include "pages/window/blueprint_trade_mount/blueprint_trade_mount_save.h"
#include "windowing/services/app_window_manager_service.h"
#include "windowing/services/app_window_scene_factory.h"
#include "windowing/widgets/app_window_scene_scope.h"

namespace morvi {

namespace {

// Unset and blank become the same empty text, for callers that test only isEmpty().
QString trimmedOr(const std::optional<QString>& v)
{
    return v ? v->trimmed() : QString();
}

// Keeps unset apart from blank: unset becomes an invalid QVariant, while a text of two spaces
// becomes an empty string.
QVariant optionalText(const std::optional<QString>& v)
{
    if (!v)
        return QVariant();
    return v->trimmed();
}

// Gone: the opener was shown once and is not any more.
bool gone(const QPointer<QWidget>& context, bool hadContext)
{
    // A caller that never had a context does not count as gone, so it may go on without one.
    return hadContext && !context;
}

} // namespace

TradeMountOperations& BlueprintTradeMountDialog::operations()
{
    // Built on the first call and kept for the process, so callers share one object and the
    // reference stays valid between calls.
    static std::unique_ptr<LiveTradeMountOperations> ops;
    if (!ops)
        ops = LiveTradeMountOperations::forProcess();
    return *ops;
}

QString BlueprintTradeMountDialog::mountMarketLabel(const QString& marketType)
{
    // Any normalized name other than spot gets the futures label.
    return lookUpText(trade_mount::normalizeMarketName(marketType) == u"spot" ? QStringLiteral("spot_label")
                                                                              : QStringLiteral("futures_label"));
}

// Answers at once with what the service holds now, or with nothing if there is no service;
// currentTradeMountAccount is the one that waits for credentials to be loaded.
std::optional<Json> BlueprintTradeMountDialog::currentAccountSnapshot()
{
    auto* accounts = tryFind<ApiAccountService>();
    return accounts ? accounts->currentLoggedInAccount() : std::nullopt;
}

QCoro::Task<std::optional<Json>> BlueprintTradeMountDialog::currentTradeMountAccount()
{
    auto* accounts = tryFind<ApiAccountService>();
    if (!accounts)
        co_return std::nullopt;
    co_return co_await accounts->ensureCurrentLoggedInCredentialsLoaded();
}

// Without a permission hook the gate is open. Otherwise the hook decides, and it receives a login
// step that it can run.
QCoro::Task<bool> BlueprintTradeMountDialog::passPermissionGate(QPointer<QWidget> context)
{
    MainShellLinks& links = MainShellLinks::instance();
    if (!links.ensurePermission)
        co_return true;
    auto login = [context]() -> QCoro::Task<bool> {
        MainShellLinks& l = MainShellLinks::instance();
        if (!context || !l.showLoginDialog)
            co_return false;
        co_await l.showLoginDialog(context.data());
        // A closed dialog does not prove a login, so the state is asked for afterwards; without
        // that hook the answer is no.
        co_return l.isLoggedIn && l.isLoggedIn();
    };
    co_return co_await links.ensurePermission(context.data(), QStringLiteral("blueprintMount"), login);
}

QCoro::Task<void> BlueprintTradeMountDialog::showUnsupportedMarketWarning(QPointer<QWidget> context,
                                                                          BlueprintDocument document, QString marketType)
{
    if (!context)
        co_return;
    const QString name = trade_mount::blueprintDisplayName(document);
    const QString message = trade_mount::textWith("blueprint_trade_mount_unsupported_market", "blueprint", name,
                                                  "market", mountMarketLabel(marketType));
    co_await AppAlertDialog::showNotice(context, message, AppAlertType::warning, lookUpText(QStringLiteral("mount_blueprint")));
}

// Lets through what it cannot judge: a blank market or blueprint, no editor controller, a document
// not in the workspace. An existing mount passes too, without a check. False comes only after the
// warning about a known document that does not support the market.
QCoro::Task<bool> BlueprintTradeMountDialog::confirmBlueprintMarketBeforeOpen(QPointer<QWidget> context,
                                                                              QString blueprintId,
                                                                              std::optional<BlueprintTradeMount> initialMount,
                                                                              QString marketType)
{
    if (initialMount || marketType.trimmed().isEmpty() || blueprintId.trimmed().isEmpty()
        || !trade_mount::editorControllerRegistered())
        co_return true;
    const std::optional<BlueprintDocument> document = trade_mount::workspaceDocument(blueprintId.trimmed());
    if (!document)
        co_return true;
    if (blueprintSupportsTradeMountMarket(*document, resolveBlueprintTradeMountMarketType(Json(marketType.toStdString()))))
        co_return true;
    co_await showUnsupportedMarketWarning(context, *document, marketType);
    co_return false;
}

QCoro::Task<bool> BlueprintTradeMountDialog::confirmReplace(QPointer<QWidget> context, BlueprintTradeMount existing)
{
    QString name = existing.blueprintName().trimmed();
    if (name.isEmpty())
        name = QStringLiteral("-");
    AppAlertDialogOptions options;
    options.title = QStringLiteral("confirm_action");
    options.confirmText = QStringLiteral("confirm");
    options.cancelText = QStringLiteral("cancel");
    const std::optional<bool> answer = co_await AppAlertDialog::show(
        AppAlertDialog::resolveDialogContext(context.data()),
        trade_mount::textWith("blueprint_trade_mount_replace_confirm", "blueprint", name),
        AppAlertType::caution, options);
    // A dialog that closes without giving an answer counts as a no.
    co_return answer.value_or(false);
}

// Without a context nobody can be asked, so the answer is no. This is stricter than
// confirmReplace, which lets resolveDialogContext settle where its dialog goes.
QCoro::Task<bool> BlueprintTradeMountDialog::confirmLive(QPointer<QWidget> context, BlueprintTradeMount mount)
{
    if (!context)
        co_return false;
    AppAlertDialogOptions options;
    options.title = QStringLiteral("live_trading");
    options.width = 360;
    // Enter here never puts the strategy on real money: only a click on the confirm button does.
    options.cancelIsDefault = true;
    // Falls back to the key so that the question still identifies the account when its name is
    // blank.
    const QString account = mount.accountName().trimmed().isEmpty() ? mount.accountKey() : mount.accountName();
    const QString message = trade_mount::textWith("blueprint_trade_mount_live_confirm", "blueprint",
                                                  mount.blueprintName(), "symbol", mount.symbol(), "account", account);
    const std::optional<bool> answer =
        co_await AppAlertDialog::show(context.data(), message, AppAlertType::caution, options);
    co_return answer.value_or(false);
}

// The decision has two parts: whether to go on, and the id of the mount to replace. The default
// one is returned where there is nothing to ask about; agreement gives true with the id, and a
// refusal or a closed opener gives false without one.
QCoro::Task<BlueprintTradeMountDialog::ExistingMountDecision>
BlueprintTradeMountDialog::confirmExistingMountBeforeOpen(QPointer<QWidget> context,
                                                          std::optional<BlueprintTradeMount> initialMount,
                                                          QString marketType, QString symbol)
{
    // Noted before the first wait: later, a null pointer alone could not tell a closed opener from
    // one that was never given.
    const bool hadContext = bool(context);
    if (initialMount)
        co_return ExistingMountDecision{};
    const QString s = trade_mount::normalizeMountSymbol(symbol);
    if (s.isEmpty() || !trade_mount::editorControllerRegistered())
        co_return ExistingMountDecision{};
    const std::optional<Json> account = co_await currentTradeMountAccount();
    if (gone(context, hadContext))
        co_return ExistingMountDecision{false, std::nullopt};
    const QString key = trade_mount::accountKeyOf(account);
    if (key.isEmpty())
        co_return ExistingMountDecision{};
    const std::optional<BlueprintTradeMount> existing = trade_mount::findExistingTradeMountForTarget(
        key, trade_mount::normalizeMarketName(marketType), operations().mounts(), s);
    if (!existing)
        co_return ExistingMountDecision{};
    const bool agreed = co_await confirmReplace(context, *existing);
    if (gone(context, hadContext) || !agreed)
        co_return ExistingMountDecision{false, std::nullopt};
    co_return ExistingMountDecision{true, existing->id()};
}

QCoro::Task<void> BlueprintTradeMountDialog::show(QWidget* context, ShowArgs args)
{
    // Guarded before the first wait, since the widget can be deleted during one.
    QPointer<QWidget> ctx(context);
    const bool hadContext = context != nullptr;
    const bool market = co_await confirmBlueprintMarketBeforeOpen(ctx, trimmedOr(args.blueprintId), args.initialMount,
                                                                  trimmedOr(args.marketType));
    if (!market || gone(ctx, hadContext))
        co_return;
    const bool allowed = co_await passPermissionGate(ctx);
    if (!allowed || gone(ctx, hadContext))
        co_return;
    // Comes after the gate because a login there can change the account, and existing mounts are
    // looked up by account.
    const ExistingMountDecision decision =
        co_await confirmExistingMountBeforeOpen(ctx, args.initialMount, trimmedOr(args.marketType), trimmedOr(args.symbol));
    if (!decision.proceed || gone(ctx, hadContext))
        co_return;
    // The context is left out of these arguments, so openWindow does not repeat the questions
    // already answered above.
    OpenArgs open;
    // A window id given by the caller wins; otherwise the scene around the opener becomes the
    // parent, and without either the parent stays unset.
    if (const QString given = trimmedOr(args.sourceWindowId); !given.isEmpty())
        open.parentWindowId = given;
    else if (AppWindowSceneScope* scope = ctx ? AppWindowSceneScope::maybeOf(ctx.data()) : nullptr)
        open.parentWindowId = scope->entry().id();
    open.blueprintId = args.blueprintId;
    open.marketType = args.marketType;
    open.sourceChartInterval = args.sourceChartInterval;
    open.sourceChartWindowKey = args.sourceChartWindowKey;
    open.symbol = args.symbol;
    open.initialMount = args.initialMount;
    open.initialTabIndex = args.initialTabIndex;
    // Carries the user's agreement along as the id of the mount to replace.
    open.preconfirmedReplaceMountId = decision.replaceMountId;
    // C++ allows no co_await inside a catch handler, so the message is carried out of it and shown
    // below.
    QString failure;
    try {
        co_await openWindow(std::move(open));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        qDebug().noquote() << "[BlueprintTradeMount][open] failed:" << failure;
        if (ctx)
            co_await AppAlertDialog::showNotice(ctx, failure, AppAlertType::warning,
                                                lookUpText(QStringLiteral("mount_blueprint")));
    }
}

AppWindowOpenRequest BlueprintTradeMountDialog::buildOpenRequest(const OpenArgs& args)
{
    AppWindowOpenRequest request(AppWindowSceneType::blueprintTradeMount, lookUpText(QStringLiteral("mount_blueprint")));
    request.titleKey = QStringLiteral("mount_blueprint");
    AppWindowArguments a;
    // This key is present only when an existing mount is edited, and holds it as JSON text. The
    // other keys are inserted in every case, with an invalid QVariant for an unset optional text.
    if (args.initialMount)
        a.insert(QStringLiteral("initialMount"),
                 QString::fromStdString(writeJson(Json(args.initialMount->toJson()))));
    a.insert(QStringLiteral("blueprintId"), optionalText(args.blueprintId));
    a.insert(QStringLiteral("symbol"), optionalText(args.symbol));
    a.insert(QStringLiteral("marketType"), optionalText(args.marketType));
    a.insert(QStringLiteral("sourceChartWindowKey"), optionalText(args.sourceChartWindowKey));
    a.insert(QStringLiteral("sourceChartInterval"), optionalText(args.sourceChartInterval));
    a.insert(QStringLiteral("initialTabIndex"), args.initialTabIndex);
    a.insert(QStringLiteral("preconfirmedReplaceMountId"), optionalText(args.preconfirmedReplaceMountId));
    request.arguments = a;
    request.containerType = AppWindowContainerType::modalDialog;
    request.preferredSize = QSizeF(kWidth, kHeight);
    request.minSize = QSizeF(kWidth, kHeight);
    request.chrome.fixedSize = true;
    request.chrome.disableMaximizeButton = true;
    request.chrome.showSystemTitleBar = false;
    request.chrome.backgroundColor = QColor::fromRgba(0xFF262626);
    // A blank id is treated as no parent.
    if (const QString parent = trimmedOr(args.parentWindowId); !parent.isEmpty())
        request.parentWindowId = parent;
    return request;
}

// Returns the new window's id, or nothing if the user declined or the context closed during the
// questions. Other failures leave as exceptions, which show and the drop path catch.
QCoro::Task<std::optional<QString>> BlueprintTradeMountDialog::openWindow(OpenArgs args)
{
    const bool hadContext = bool(args.context);
    // Without a context the questions are skipped; show relies on this after asking them itself.
    if (hadContext) {
        const QPointer<QWidget> ctx = args.context;
        const bool market = co_await confirmBlueprintMarketBeforeOpen(ctx, trimmedOr(args.blueprintId),
                                                                      args.initialMount, trimmedOr(args.marketType));
        if (!market || !ctx)
            co_return std::nullopt;
        const ExistingMountDecision decision = co_await confirmExistingMountBeforeOpen(
            ctx, args.initialMount, trimmedOr(args.marketType), trimmedOr(args.symbol));
        if (!ctx || !decision.proceed)
            co_return std::nullopt;
        args.preconfirmedReplaceMountId = decision.replaceMountId;
    }
    // The editor lists the workspace's blueprints: a load that is still running is awaited first.
    if (auto* editor = trade_mount::builtEditorController())
        co_await editor->ensureBlueprintWorkspaceLoaded();
    // Looked up only after the questions. If it is not registered, show turns the exception's text
    // into a warning, while the drop path logs it.
    auto* manager = tryFind<AppWindowManagerService>();
    if (!manager)
        throw std::logic_error(
            lookUpText(QStringLiteral("blueprint_trade_mount_window_manager_not_registered")).toStdString());
    const QString id = co_await manager->openWindow(buildOpenRequest(args));
    qDebug().noquote() << QStringLiteral("[BlueprintTradeMount][window] opened id=%1 symbol=%2 blueprint=%3")
                              .arg(id, trimmedOr(args.symbol), trimmedOr(args.blueprintId));
    co_return id;
}

} // namespace morvi
