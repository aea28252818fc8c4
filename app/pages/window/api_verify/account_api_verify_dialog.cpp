/*
 * Checks one set of exchange credentials in four steps and shows the progress in a small dialog.
 * The state object runs the check as a coroutine and writes step, finished and passed values. The
 * dialog listens to those values and rebuilds its indicators and button from them. For Bitget, a
 * unified account is ensured before the key is sent for checking, with an upgrade offered and
 * polled for if needed. The passed flag travels back to the caller as the route's result when the
 * dialog closes itself.
 */
#include "pages/window/api_verify/account_api_verify_dialog.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "common/i18n/translation.h"
#include "common/services/account/bitget_account_mode_api.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/app_tooltip.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/loading_indicators.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/text_widget.h"
#include "global/clock.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// Opaque colours in AARRGGBB order: kAccent draws the running spinner, kGreen the finish button
// and kGrey the pending text.
constexpr QRgb kAccent = 0xFFFF5714;
constexpr QRgb kGreen = 0xFF5ECC89;
constexpr QRgb kGrey = 0xFF8C8C8C;
// Wide enough for the longest step label and its status on one line in every language.
constexpr int kWidth = 350;
constexpr int kHeight = 245;

// Reads the status whether it came as a number or as text. The callers take 0 as success, so " 0 "
// passes, while "abc", a missing field or a null gives -1 and counts as failure.
std::int64_t statusOf(const Json& reply)
{
    const Json& v = JsonRead::field(reply, "status");
    if (v.is_int64())
        return v.as_int64();
    if (v.is_uint64())
        return std::int64_t(v.as_uint64());
    if (v.is_double())
        return std::int64_t(v.as_double());
    if (v.is_string()) {
        bool ok = false;
        const qlonglong n = JsonRead::str(reply, "status").trimmed().toLongLong(&ok);
        return ok ? n : -1;
    }
    return -1;  // no status is no success
}

// Ignores case and outer spaces, so " okx " matches. The answer decides only how the permission
// rows look while they wait; an unlisted platform is still sent to the permission check.
bool isKnownExchange(const QString& platform)
{
    const QString p = platform.trimmed().toUpper();
    return p == u"BINANCE" || p == u"HTX" || p == u"BYBIT" || p == u"BITGET" || p == u"OKX";
}

// Has the same shape as a service reply, so a missing Bitget service runs through the ordinary
// failure branch: status -1 plus a message ready to show.
Json unavailableReply()
{
    JsonObject out;
    out["status"] = -1;
    out["message"] = toStd(lookUpTextWithParams(QStringLiteral("exchange_service_not_available"),
                                                {{QStringLiteral("platform"), QStringLiteral("Bitget")}}));
    return Json(std::move(out));
}

} // namespace

// The order is tied to the step indexes used elsewhere: 0 key, 1 spot, 2 futures, 3 withdrawal.
// Reordering the labels without the writes in verifyApiKey would put results beside the wrong
// text.
const std::array<const char*, AccountApiVerifyState::kStepCount>& AccountApiVerifyState::stepLabelKeys()
{
    static const std::array<const char*, kStepCount> keys{"verify_api_key", "spot_trading_permission",
                                                         "futures_trading_permission", "disable_withdrawal_permission"};
    return keys;
}

AccountApiVerifyState::Deps AccountApiVerifyState::defaultDeps(QWidget* dialog)
{
    // The closures outlive this call and may run after the dialog is gone, so they hold a guarded
    // pointer instead of the raw one.
    QPointer<QWidget> owner(dialog);
    Deps deps;
    deps.verifyApiKey = [](ApiCredentials c, QString platform) {
        // The argument order is key, passphrase, secret. All three are strings, so a swap would
        // still compile.
        return TradePlatformRouter::verifyApiKey(c.apiKey, c.apiPassphrase, c.apiSecret, platform);
    };
    deps.verifyPermissionSteps = [](ApiCredentials c, QString platform) {
        return TradePlatformRouter::verifyPermissionSteps(c.apiKey, c.apiPassphrase, c.apiSecret, platform);
    };
    // May yield null when no service is registered; ensureBitgetUnifiedAccount handles that.
    deps.bitget = [] { return tryFind<BitgetAccountModeApi>(); };
    deps.confirmBitgetUpgrade = [owner]() -> QCoro::Task<bool> {
        AppAlertDialogOptions options;
        options.title = QStringLiteral("bitget_classic_account_upgrade_title");
        options.confirmText = QStringLiteral("bitget_upgrade_account_action");
        options.showCancelButton = true;
        const std::optional<bool> answer =
            co_await AppAlertDialog::show(owner.data(), lookUpText(QStringLiteral("bitget_classic_account_upgrade_message")),
                                          AppAlertType::caution, options);
        // An alert that closes without an answer counts as a refusal.
        co_return answer.value_or(false);
    };
    deps.showError = [owner](QString message) { return AppAlertDialog::showNotice(owner, message, AppAlertType::error); };
    deps.mounted = [owner] { return !owner.isNull() && owner->isVisible(); };
    return deps;
}

// Starts nothing by itself; a run begins with verifyApiKey. Of the dependencies, `bitget` alone
// may be left empty, as the others are called without a test.
AccountApiVerifyState::AccountApiVerifyState(QString platform, ApiCredentials credentials, Deps deps, QObject* parent)
    : QObject(parent)
    , m_platform(std::move(platform))
    , m_credentials(std::move(credentials))
    , m_deps(std::move(deps))
{
}

// Needs a real JSON true: the text "true" does not count. A reply with isUnified true and mode
// "Upgrading" is still rejected, because the account is in transition. The reply's status is not
// looked at here, so callers test it first.
bool AccountApiVerifyState::isUnifiedAndSettled(const Json& modeReply)
{
    const QString mode = JsonRead::str(modeReply, "mode").toLower();
    const bool busy = mode == u"upgrading" || mode == u"switching";
    const Json& unified = JsonRead::field(modeReply, "isUnified");
    return unified.is_bool() && unified.as_bool() && !busy;
}

// `index` must lie in 0 to 3, as the array access has no range check. The write goes through
// update() so that listeners hear of it and the rows are redrawn.
void AccountApiVerifyState::setStep(int index, VerifyStepStatus status, QString message)
{
    m_steps.update([&](auto& steps) {
        steps[std::size_t(index)] = VerifyStep{status, std::move(message)};
    });
}

// Also wipes the errors and messages of the previous run, which matters on retry.
void AccountApiVerifyState::resetStepStatus()
{
    m_steps.update([](auto& steps) {
        steps[0] = VerifyStep{VerifyStepStatus::running, {}};
        for (std::size_t i = 1; i < steps.size(); ++i)
            steps[i] = VerifyStep{};
    });
}

// Begins at index 1 so that the key step keeps the success it has just been given.
void AccountApiVerifyState::startPermissionChecking()
{
    const VerifyStepStatus status = isKnownExchange(m_platform) ? VerifyStepStatus::running : VerifyStepStatus::pending;
    m_steps.update([status](auto& steps) {
        for (std::size_t i = 1; i < steps.size(); ++i)
            steps[i] = VerifyStep{status, {}};
    });
}

// The order matters: the button ignores `passed` until `finished` is true. Set the other way
// round, a successful run would briefly offer retry.
void AccountApiVerifyState::finishVerify(bool passed)
{
    m_passed.set(passed);
    m_finished.set(true);
}

// Ends the run with the error on the key step. It returns false so that the Bitget helpers can
// report and leave in one statement.
bool AccountApiVerifyState::failBitget(const QString& message)
{
    setStep(0, VerifyStepStatus::error, message);
    finishVerify(false);
    return false;
}

QCoro::Task<void> AccountApiVerifyState::verifyApiKey()
{
    // The dialog owns this object and can be closed during any wait. Each resume therefore tests
    // `self` before touching a member.
    QPointer<AccountApiVerifyState> self(this);
    // Cleared before `passed`, so the button goes straight to its disabled verifying form.
    m_finished.set(false);
    m_passed.set(false);
    resetStepStatus();
    if (m_platform.trimmed().toUpper() == u"BITGET") {
        const bool unified = co_await ensureBitgetUnifiedAccount();
        // No finishVerify here: failBitget has already ended the run for the failures it reported,
        // and a second call would only repeat it.
        if (!self || !unified)
            co_return;
    }
    Json reply;
    try {
        reply = co_await m_deps.verifyApiKey(m_credentials, m_platform);
    } catch (const std::exception& e) {
        // An unknown platform fails already here.
        if (self) {
            setStep(0, VerifyStepStatus::error, QString::fromUtf8(e.what()));
            finishVerify(false);
        }
        co_return;
    }
    if (!self)
        co_return;
    if (statusOf(reply) != 0) {
        const QString message = JsonRead::str(reply, "message");
        setStep(0, VerifyStepStatus::error, message);
        // The match is against translated text, so the alert appears only if the reply carries the
        // wording of the current language. The run is finished after the alert closes, which keeps
        // the button disabled until then and calls for another `self` test.
        if (message == lookUpText(QStringLiteral("unsupported_unified_account")) && m_deps.mounted())
            co_await m_deps.showError(message);
        if (self)
            finishVerify(false);
        co_return;
    }
    try {
        setStep(0, VerifyStepStatus::success, {});
        startPermissionChecking();
        const PermissionCheckResult r = co_await m_deps.verifyPermissionSteps(m_credentials, m_platform);
        if (!self)
            co_return;
        // A permission that was not checked goes back to pending without its message; one that was
        // checked becomes success or error. For example, checked true with ok false gives an error
        // row.
        auto stepOf = [](bool checked, bool ok, const QString& message) {
            return checked ? VerifyStep{ok ? VerifyStepStatus::success : VerifyStepStatus::error, message} : VerifyStep{};
        };
        m_steps.update([&](auto& steps) {
            steps[1] = stepOf(r.spotChecked, r.spotTradingEnabled, r.spotMessage);
            steps[2] = stepOf(r.futuresChecked, r.futuresTradingEnabled, r.futuresMessage);
            // The sense is reversed compared with the other two: a key that is able to withdraw
            // fails this step.
            steps[3] = stepOf(r.withdrawalChecked, r.withdrawalDisabled, r.withdrawalMessage);
        });
        // Unchecked counts as not passed. If spot and futures are fine but withdrawalChecked is
        // false, the last row reads pending and the button still offers retry.
        finishVerify(r.spotChecked && r.futuresChecked && r.withdrawalChecked && r.spotTradingEnabled
                     && r.futuresTradingEnabled && r.withdrawalDisabled);
    } catch (const std::exception& e) {
        if (self) {
            setStep(0, VerifyStepStatus::error, QString::fromUtf8(e.what()));
            finishVerify(false);
        }
    }
}

// Returns true once the account is unified, and otherwise asks for an upgrade or waits for one
// under way. On false, verifyApiKey stops before the key check.
QCoro::Task<bool> AccountApiVerifyState::ensureBitgetUnifiedAccount()
{
    QPointer<AccountApiVerifyState> self(this);
    BitgetAccountModeApi* api = m_deps.bitget ? m_deps.bitget() : nullptr;
    // No co_await inside a conditional expression: GCC 12 mishandles its temporaries.
    Json mode = unavailableReply();
    if (api)
        mode = co_await api->detectAccountMode(m_credentials.apiKey, m_credentials.apiPassphrase, m_credentials.apiSecret);
    if (!self)
        co_return false;
    // A null `api` leaves the unavailable reply in `mode`, whose -1 ends the run here. Past this
    // point `api` is therefore not null.
    if (statusOf(mode) != 0) {
        const QString message = JsonRead::str(mode, "message");
        co_return failBitget(message.isEmpty() ? lookUpText(QStringLiteral("verify_failed")) : message);
    }
    if (isUnifiedAndSettled(mode))
        co_return true;
    const Json& unified = JsonRead::field(mode, "isUnified");
    // Splits two cases. An account already unified but busy, say in mode "switching", skips the
    // request and goes straight to waiting. A false or missing isUnified is treated as a classic
    // account and needs the user's consent.
    if (!(unified.is_bool() && unified.as_bool())) {
        if (!m_deps.mounted())
            co_return false;
        const bool confirmed = co_await m_deps.confirmBitgetUpgrade();
        if (!self)
            co_return false;
        if (!confirmed)
            co_return failBitget(lookUpText(QStringLiteral("bitget_classic_account_upgrade_required")));
        setStep(0, VerifyStepStatus::running, lookUpText(QStringLiteral("bitget_account_upgrade_processing")));
        const Json upgrade = co_await api->requestUnifiedAccountUpgrade(m_credentials.apiKey, m_credentials.apiPassphrase,
                                                                        m_credentials.apiSecret);
        if (!self)
            co_return false;
        if (statusOf(upgrade) != 0)
            co_return failBitget(lookUpTextWithParams(QStringLiteral("bitget_account_upgrade_failed"),
                                                      {{QStringLiteral("reason"), JsonRead::str(upgrade, "message").trimmed()}}));
    }
    co_return co_await waitForUnifiedAccount(*api);
}

// Waits up to 45 polls of 2000 ms, so 90 seconds plus the time of the requests. A poll that fails
// or reports another state simply leads to the next one. `api` is held by reference across the
// waits and must outlive them.
QCoro::Task<bool> AccountApiVerifyState::waitForUnifiedAccount(BitgetAccountModeApi& api)
{
    QPointer<AccountApiVerifyState> self(this);
    const QString timeout = lookUpText(QStringLiteral("bitget_account_upgrade_timeout"));
    for (int poll = 0; poll < kUpgradePolls; ++poll) {
        co_await sleepFor(kUpgradePollMs);
        if (!self)
            co_return false;
        const Json status =
            co_await api.getUnifiedAccountUpgradeStatus(m_credentials.apiKey, m_credentials.apiPassphrase, m_credentials.apiSecret);
        if (!self)
            co_return false;
        const QString upgradeStatus = JsonRead::str(status, "upgradeStatus").toLower();
        if (statusOf(status) == 0 && upgradeStatus == u"success") {
            // A finished upgrade must also show in the account mode, which is read up to 5 times
            // with 1000 ms after each miss. If it never shows, the run ends as a timeout and does
            // not go back to polling.
            for (int check = 0; check < kModeChecks; ++check) {
                const Json mode =
                    co_await api.detectAccountMode(m_credentials.apiKey, m_credentials.apiPassphrase, m_credentials.apiSecret);
                if (!self)
                    co_return false;
                const Json& unified = JsonRead::field(mode, "isUnified");
                if (statusOf(mode) == 0 && unified.is_bool() && unified.as_bool())
                    co_return true;
                co_await sleepFor(kModeCheckMs);
                if (!self)
                    co_return false;
            }
            co_return failBitget(timeout);
        }
        // A reported failure ends the wait early, but only from a reply whose own status is 0.
        if (statusOf(status) == 0 && upgradeStatus == u"fail")
            co_return failBitget(lookUpTextWithParams(QStringLiteral("bitget_account_upgrade_failed"),
                                                      {{QStringLiteral("reason"), JsonRead::str(status, "reason").trimmed()}}));
    }
    co_return failBitget(timeout);
}

AccountApiVerifyDialog::AccountApiVerifyDialog(QString platform, ApiCredentials credentials,
                                               std::optional<AccountApiVerifyState::Deps> deps, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("account_api_verify_dialog"));
    // Made a child of the dialog, so both go together and the guards inside the state's coroutines
    // turn null.
    m_state = new AccountApiVerifyState(std::move(platform), std::move(credentials),
                                        deps ? std::move(*deps) : AccountApiVerifyState::defaultDeps(this), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 16);
    layout->setSpacing(12);
    for (int i = 0; i < AccountApiVerifyState::kStepCount; ++i) {
        auto* row = new QWidget(this);
        row->setFixedHeight(20);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto* label = new TextWidget(QString::fromLatin1(AccountApiVerifyState::stepLabelKeys()[std::size_t(i)]),
                                     TextStyle{QColor::fromRgba(0xFFE6E6E6), 13, 400, std::nullopt}, row);
        label->setSoftWrap(false);
        label->setOverflow(TextOverflow::ellipsis);
        // The stretch gives the label the spare width and pushes the indicator, added later by
        // rebuildSteps, to the right edge.
        rowLayout->addWidget(label, 1);
        m_rows[std::size_t(i)] = row;
        layout->addWidget(row);
    }
    layout->addStretch(1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buttonRow);
    connect(m_state->steps().notifier(), &RxNotifier::changed, this, [this] { rebuildSteps(); });
    connect(m_state->finished().notifier(), &RxNotifier::changed, this, [this] { rebuildButton(); });
    connect(m_state->passed().notifier(), &RxNotifier::changed, this, [this] { rebuildButton(); });
    // Both are drawn once by hand, since the signals report only later changes. The run starts
    // last, when rows, button row and connections exist, because its first part executes at once,
    // before any wait.
    rebuildSteps();
    rebuildButton();
    m_state->verifyApiKey();
}

// Replaces all four indicators on any change. The switch must cover each status: the old widget is
// already deleted, and a case left out would leave a dangling pointer in m_indicators.
void AccountApiVerifyDialog::rebuildSteps()
{
    for (int i = 0; i < AccountApiVerifyState::kStepCount; ++i) {
        const VerifyStep& step = m_state->steps().value()[std::size_t(i)];
        QWidget*& indicator = m_indicators[std::size_t(i)];
        delete indicator;
        switch (step.status) {
        case VerifyStepStatus::pending:
            indicator = new TextWidget(QStringLiteral("pending_verification"),
                                       TextStyle{QColor::fromRgba(kGrey), 11, 400, std::nullopt});
            break;
        case VerifyStepStatus::running:
            indicator = new RingSpinner(12, 2, kAccent);
            break;
        case VerifyStepStatus::success:
            indicator = IconWidget::svg(QStringLiteral("assets/svg/success.svg"), IconOptions{.size = 16});
            break;
        case VerifyStepStatus::error: {
            indicator = IconWidget::svg(QStringLiteral("assets/svg/error.svg"), IconOptions{.size = 16});
            // The tooltip always has a text: an error without a message falls back to the general
            // one.
            const QString tip = step.message.isEmpty() ? lookUpText(QStringLiteral("permission_not_met")) : step.message;
            qDebug().noquote() << QStringLiteral("[AccountApiVerifyDialog] step %1 failed: %2").arg(i + 1).arg(tip);
            AppTooltip::attach(indicator, tip, AppTooltipOptions{.waitDurationMs = 300, .showDurationMs = 3000});
            break;
        }
        }
        indicator->setObjectName(QStringLiteral("verify_step_%1").arg(i));
        indicator->setParent(m_rows[std::size_t(i)]);
        m_rows[std::size_t(i)]->layout()->addWidget(indicator);
        // setParent hides a widget in Qt, so it has to be shown again explicitly.
        indicator->show();
    }
}

void AccountApiVerifyDialog::rebuildButton()
{
    // Relies on the button row being the last item of the main layout. With four rows and a
    // stretch before it, the count is 6 and the index 5; anything appended after it would break
    // this cast.
    auto* row = static_cast<QHBoxLayout*>(layout()->itemAt(layout()->count() - 1)->layout());
    if (m_button) {
        row->removeWidget(m_button);
        m_button->hide();
        // Deleted later rather than at once, because a tap on retry starts a run that can lead
        // back here while the old button is still handling that tap.
        m_button->deleteLater();
        m_button = nullptr;
    }
    ButtonWidgetOptions options;
    options.fullWidth = true;
    options.height = 32;
    const bool finished = m_state->finished().value();
    const bool passed = m_state->passed().value();
    QString key;
    if (!finished) {
        key = QStringLiteral("verifying");
        options.isEnabled = false;
    } else if (passed) {
        key = QStringLiteral("finish_label");
        options.backgroundColor = QColor::fromRgba(kGreen);
        options.onTap = [this] { closeDialog(); };
    } else {
        key = QStringLiteral("retry_verification");
        options.onTap = [this] { m_state->verifyApiKey(); };
    }
    m_button = ButtonWidget::primary(lookUpText(key), options, this);
    m_button->setObjectName(QStringLiteral("verify_action"));
    row->addWidget(m_button);
}

// The route's result is a bool, which show() tells apart from a removal by other means. Without a
// route this does nothing.
void AccountApiVerifyDialog::closeDialog()
{
    if (m_route)
        m_route->pop(QVariant(m_state->passed().value()));
}

OverlayDialogRoute* AccountApiVerifyDialog::open(QWidget* context, ApiCredentials credentials, QString platform,
                                                 std::optional<AccountApiVerifyState::Deps> deps)
{
    auto* dialog = new AccountApiVerifyDialog(std::move(platform), std::move(credentials), std::move(deps));
    OverlayDialogRoute* route = AppDialog::open(AppAlertDialog::resolveDialogContext(context), dialog,
                                                lookUpText(QStringLiteral("api_verify")), kWidth, Qt::transparent,
                                                false, false, qreal(kHeight));
    // Must be set before the dialog can close itself, as closeDialog pops through this route.
    dialog->setRoute(route);
    // The title bar's close answers the flag as it stands: false while a run is still going.
    QPointer<AccountApiVerifyDialog> self(dialog);
    // Climbs the parents to the enclosing frame and gives its close button closeDialog, so that
    // closing there also yields a bool result.
    for (QWidget* w = dialog->parentWidget(); w; w = w->parentWidget()) {
        if (auto* frame = qobject_cast<AppDialog*>(w)) {
            if (auto* close = qobject_cast<ButtonWidget*>(frame->titleBar()->closeButton()))
                close->setOnTap([self] {
                    if (self)
                        self->closeDialog();
                });
            break;
        }
    }
    return route;
}

QCoro::Task<std::optional<bool>> AccountApiVerifyDialog::show(QWidget* context, ApiCredentials credentials, QString platform)
{
    QPointer<OverlayDialogRoute> route = open(context, std::move(credentials), std::move(platform));
    if (!route)
        co_return std::nullopt;
    const QVariant result = co_await qCoro(route.data(), &OverlayDialogRoute::finished);
    // A result that is not a bool means the dialog was removed another way, which is kept distinct
    // from a failed check.
    if (result.typeId() != QMetaType::Bool)
        co_return std::nullopt;
    co_return result.toBool();
}

// Opens the dialog only when the mode was read and is not settled. That dialog runs the whole
// check, so true then also means that the key and its permissions passed.
QCoro::Task<bool> AccountApiVerifyDialog::ensureBitgetUnifiedAccount(QWidget* context, ApiCredentials credentials)
{
    QPointer<QWidget> caller(context);
    BitgetAccountModeApi* api = tryFind<BitgetAccountModeApi>();
    Json mode = unavailableReply();
    if (api)
        mode = co_await api->detectAccountMode(credentials.apiKey, credentials.apiPassphrase, credentials.apiSecret);
    // A null context is accepted; the call gives up only if a given widget was destroyed during
    // the wait.
    if (context && !caller)
        co_return false;
    if (statusOf(mode) == 0) {
        if (AccountApiVerifyState::isUnifiedAndSettled(mode))
            co_return true;
        const std::optional<bool> result = co_await show(caller.data(), credentials, QStringLiteral("Bitget"));
        co_return result.value_or(false);
    }
    QString message = JsonRead::str(mode, "message").trimmed();
    if (message.isEmpty())
        message = lookUpText(QStringLiteral("verify_failed"));
    co_await AppAlertDialog::showNotice(caller, message, AppAlertType::error);
    co_return false;
}

} // namespace morvi
