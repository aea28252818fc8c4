#include "pages/window/add_account/account_add_dialog.h"

#include <QDebug>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "common/i18n/translation.h"
#include "common/models/trade_platform.h"
#include "common/services/account/api_account_service.h"
#include "common/services/account/api_key_verify_service.h"
#include "pages/window/api_verify/account_api_verify_dialog.h"
#include "common/services/account/auth_service.h"
#include "common/services/account/permission_service.h"
#include "common/services/audio_service.h"
#include "common/services/http_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/button_widget.h"
#include "global/service_registry.h"
#include "pages/window/login/login_dialog.h"

namespace morvi {

namespace {

void alert(QPointer<QWidget> context, const QString& message, AppAlertType type, const QString& title = {})
{
    AppAlertDialog::openNotice(context, message, type, title);
}

void warn(QPointer<QWidget> context, const char* key)
{
    alert(context, lookUpText(QString::fromLatin1(key)), AppAlertType::warning);
}

QString entryValue(const Json& entry)
{
    if (JsonRead::has(entry, "value"))
        return JsonRead::str(entry, "value");
    return JsonRead::str(entry, "name");
}

QLabel* caption(const QString& key, QWidget* parent)
{
    auto* label = new QLabel(lookUpText(key), parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color:#B3B3B3; font-size:12px;"));
    return label;
}

QLineEdit* input(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setFixedHeight(32);
    edit->setStyleSheet(QStringLiteral("QLineEdit{background:#1E1E1E; color:#FFFFFF; border:1px solid #3A3A3A;"
                                       "border-radius:4px; padding:0 8px; font-size:13px;}"
                                       "QLineEdit:focus{border-color:#FF5714;} QLineEdit:read-only{color:#8C8C8C;}"));
    return edit;
}

} // namespace

// --- form --------------------------------------------------------------------------------------

AccountAddForm::AccountAddForm(QObject* parent)
    : QObject(parent)
{
    const std::vector<Json>& entries = TradePlatform::entries();
    if (!entries.empty())
        platform = entryValue(entries.front());
}

bool AccountAddForm::needPassphrase(const QString& platform)
{
    return platform == QLatin1String("Bitget") || platform == QLatin1String("OKX");
}

QString AccountAddForm::publicIpEchoUrl()
{
    const QString configured = qEnvironmentVariable("MORVI_IP_ECHO_URL");
    return configured.isEmpty() ? QStringLiteral("https://api.ipify.org") : configured;
}

QString AccountAddForm::apiKeyHelpPageUrl()
{
    return LoginController::registerPageUrl().replace(QStringLiteral("/register"), QStringLiteral("/help/api-keys"));
}

void AccountAddForm::selectPlatform(const QString& value)
{
    platform = value;
    apiKey.clear();
    apiSecret.clear();
    apiPassphrase.clear();
    m_verify.set(VerifyButtonStatus::idle);
}

QCoro::Task<void> AccountAddForm::loadPublicIp()
{
    QPointer<AccountAddForm> self(this);
    QString ip;
    try {
        HttpRequestOptions options;
        options.query.append({QStringLiteral("format"), QStringLiteral("json")});
        const QString url = publicIpEchoUrl();
        const HttpServiceResponse r = co_await find<HttpService>().get(url, options);
        const std::optional<Json> body = parseJson(r.body.toUtf8());
        // Only an address is shown; anything else the echo service says is dropped.
        const QString candidate = body ? JsonRead::str(*body, "ip").trimmed() : QString();
        if (!QHostAddress(candidate).isNull())
            ip = candidate;
    } catch (const std::exception&) {
    }
    if (self)
        m_publicIp.set(ip);
}

QString AccountAddForm::checkCredentials() const
{
    if (apiKey.trimmed().isEmpty() || apiSecret.trimmed().isEmpty())
        return QStringLiteral("please_enter_complete_api_key_and_secret");
    if (needPassphrase(platform) && apiPassphrase.trimmed().isEmpty())
        return QStringLiteral("please_enter_api_passphrase");
    return {};
}

QCoro::Task<void> AccountAddForm::verify(QPointer<QWidget> context)
{
    const VerifyButtonStatus status = m_verify.value();
    if (status != VerifyButtonStatus::idle && status != VerifyButtonStatus::failed)
        co_return;
    if (platform.trimmed().isEmpty()) {
        warn(context, "please_select_trading_platform");
        co_return;
    }
    if (const QString refusal = checkCredentials(); !refusal.isEmpty()) {
        alert(context, lookUpText(refusal), AppAlertType::warning);
        co_return;
    }
    m_verify.set(VerifyButtonStatus::verifying);
    QPointer<AccountAddForm> self(this);
    ApiCredentials credentials{apiKey.trimmed(), needPassphrase(platform) ? apiPassphrase.trimmed() : QString(),
                               apiSecret.trimmed()};
    const QString target = platform;
    std::optional<bool> result;
    if (m_openVerifier) {
        result = co_await m_openVerifier(context, std::move(credentials), target);
    } else {
        result = co_await AccountApiVerifyDialog::show(context.data(), std::move(credentials), target);
    }
    if (!self)
        co_return;
    m_verify.set(result == true ? VerifyButtonStatus::success : VerifyButtonStatus::failed);
}

QCoro::Task<bool> AccountAddForm::save(QPointer<QWidget> context)
{
    const QString name = remark.trimmed();
    const QString key = apiKey.trimmed();
    const QString secret = apiSecret.trimmed();
    const QString passphrase = needPassphrase(platform) ? apiPassphrase.trimmed() : QString();
    QString refusal;
    if (name.isEmpty())
        refusal = QStringLiteral("please_enter_account_remark");
    else if (name.size() > kMaxRemarkLength)
        refusal = QStringLiteral("remark_too_long_max_15");
    else
        refusal = checkCredentials();
    if (!refusal.isEmpty()) {
        if (m_verify.value() != VerifyButtonStatus::success)
            m_verify.set(VerifyButtonStatus::failed);
        alert(context, lookUpText(refusal), AppAlertType::warning);
        co_return false;
    }
    if (m_verify.value() != VerifyButtonStatus::success) {
        warn(context, "please_verify_api_key_first");
        co_return false;
    }
    if (m_saving.value())
        co_return false;
    m_saving.set(true);
    QPointer<AccountAddForm> self(this);
    struct Clear
    {
        QPointer<AccountAddForm> form;
        ~Clear()
        {
            if (form)
                form->m_saving.set(false);
        }
    } clear{self};
    ApiAccountService& accounts = find<ApiAccountService>();
    const bool exists = co_await accounts.isApiKeyExists(key);
    if (!self || !context)
        co_return false;
    if (exists) {
        warn(context, "api_key_already_exists");
        co_return false;
    }
    const QString target = platform;
    try {
        JsonObject account;
        account["platform"] = toStd(target);
        account["name"] = toStd(name);
        account["apiKey"] = toStd(key);
        account["apiSecret"] = toStd(secret);
        account["apiPassphrase"] = toStd(passphrase);
        const Json record = account;
        const bool connected = co_await TradePlatformRouter::getService(target).loginHandle(record);
        if (!self || !context)
            co_return false;
        if (!connected) {
            alert(context, lookUpText(QStringLiteral("account_connection_failed_check_permission_or_network")),
                  AppAlertType::error);
            co_return false;
        }
        co_await accounts.saveAccountAndCache(key, passphrase, secret, name, target);
        if (self)
            m_verify.set(VerifyButtonStatus::success);
        if (auto* audio = tryFind<AudioService>())
            audio->playLoginSuccess();
        co_return true;
    } catch (const AccountError& e) {
        alert(context, lookUpText(e.textKey), AppAlertType::error);
    } catch (const std::exception& e) {
        QString text = QString::fromUtf8(e.what());
        if (text.startsWith(QLatin1String("Exception: ")))
            text = text.mid(11);
        alert(context, lookUpTextWithParams(QStringLiteral("save_failed_with_error"), {{QStringLiteral("error"), text}}),
              AppAlertType::error);
    }
    co_return false;
}

// --- view --------------------------------------------------------------------------------------

AccountAddDialog::AccountAddDialog(QWidget* parent)
    : QWidget(parent)
    , m_form(new AccountAddForm(this))
{
    setFixedWidth(450);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 14, 20, 16);
    layout->setSpacing(6);
    layout->addWidget(caption(QStringLiteral("remark_name_required"), this));
    m_remark = input(this);
    layout->addWidget(m_remark);
    layout->addWidget(caption(QStringLiteral("trading_platform"), this));
    m_platform = new QComboBox(this);
    m_platform->setFixedHeight(32);
    m_platform->setStyleSheet(QStringLiteral("QComboBox{background:#1E1E1E; color:#FFFFFF; border:1px solid #3A3A3A;"
                                             "border-radius:4px; padding:0 8px;}"));
    for (const Json& entry : TradePlatform::entries())
        m_platform->addItem(JsonRead::str(entry, "name"), entryValue(entry));
    m_platform->setCurrentIndex(m_platform->findData(m_form->platform));
    layout->addWidget(m_platform);
    layout->addWidget(caption(QStringLiteral("local_ip"), this));
    m_ip = input(this);
    m_ip->setReadOnly(true);
    layout->addWidget(m_ip);

    auto* infoRow = new QHBoxLayout();
    infoRow->addWidget(caption(QStringLiteral("api_info"), this));
    infoRow->addStretch();
    auto* help = new QPushButton(lookUpText(QStringLiteral("how_to_get_api_key")), this);
    help->setToolTip(help->text());
    help->setFlat(true);
    help->setCursor(Qt::PointingHandCursor);
    help->setStyleSheet(QStringLiteral("QPushButton{border:none; color:#FF5714; font-size:11px; padding:0;}"));
    connect(help, &QPushButton::clicked, this, [this] {
        if (!LoginController::openExternalUrl(AccountAddForm::apiKeyHelpPageUrl()))
            alert(this, lookUpText(QStringLiteral("unable_open_browser_link")), AppAlertType::error,
                  QStringLiteral("open_failed"));
    });
    infoRow->addWidget(help);
    layout->addLayout(infoRow);

    layout->addWidget(caption(QStringLiteral("api_key_label"), this));
    m_key = input(this);
    layout->addWidget(m_key);
    layout->addWidget(caption(QStringLiteral("api_secret_label"), this));
    m_secret = input(this);
    m_secret->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_secret);
    m_passphraseTitle = caption(QStringLiteral("api_passphrase_label"), this);
    layout->addWidget(m_passphraseTitle);
    m_passphrase = input(this);
    m_passphrase->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_passphrase);
    ButtonWidgetOptions verifyOptions;
    verifyOptions.fullWidth = true;
    verifyOptions.height = 32;
    verifyOptions.onTap = [this] { m_form->verify(this); };
    m_verify = ButtonWidget::primary(lookUpText(QStringLiteral("verify_label")), verifyOptions, this);
    layout->addWidget(m_verify);
    auto* notice = new QLabel(lookUpText(QStringLiteral("remark_with_colon")) + QLatin1Char('\n')
                                  + lookUpText(QStringLiteral("account_api_notice")),
                              this);
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("color:#8C8C8C; font-size:11px;"));
    notice->setMinimumHeight(notice->heightForWidth(410));
    layout->addWidget(notice);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    ButtonWidgetOptions small;
    small.width = 96;
    small.height = 32;
    m_cancel = ButtonWidget::secondary(lookUpText(QStringLiteral("cancel")), [this] { closeDialog(); }, small, this);
    ButtonWidgetOptions confirm = small;
    confirm.onTap = [this] { onSave(); };
    m_confirm = ButtonWidget::primary(lookUpText(QStringLiteral("confirm")), confirm, this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    connect(m_remark, &QLineEdit::textChanged, this, [this](const QString& t) { m_form->remark = t; });
    connect(m_key, &QLineEdit::textChanged, this, [this](const QString& t) { m_form->apiKey = t; });
    connect(m_secret, &QLineEdit::textChanged, this, [this](const QString& t) { m_form->apiSecret = t; });
    connect(m_passphrase, &QLineEdit::textChanged, this, [this](const QString& t) { m_form->apiPassphrase = t; });
    connect(m_platform, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_form->selectPlatform(m_platform->itemData(index).toString());
        for (QLineEdit* e : {m_key, m_secret, m_passphrase})
            e->clear();
        m_secret->setEchoMode(QLineEdit::Password);
        m_passphrase->setEchoMode(QLineEdit::Password);
        syncState();
    });
    connect(m_form->verifyStatus().notifier(), &RxNotifier::changed, this, [this] { syncState(); });
    connect(m_form->saving().notifier(), &RxNotifier::changed, this, [this] { syncState(); });
    connect(m_form->publicIp().notifier(), &RxNotifier::changed, this,
            [this] { m_ip->setText(m_form->publicIp().value()); });
    syncState();
    m_form->loadPublicIp();
}

void AccountAddDialog::syncState()
{
    const bool passphrase = AccountAddForm::needPassphrase(m_form->platform);
    const bool grows = m_passphrase->isHidden() == passphrase;
    m_passphraseTitle->setVisible(passphrase);
    m_passphrase->setVisible(passphrase);
    // The passphrase row makes the form taller: the dialog box grows with it, so the notice stays above the buttons.
    if (grows && m_route)
        m_route->contentResized();
    const VerifyButtonStatus status = m_form->verifyStatus().value();
    const bool locked = status == VerifyButtonStatus::success;
    for (QLineEdit* e : {m_key, m_secret, m_passphrase})
        e->setReadOnly(locked);
    const char* label = status == VerifyButtonStatus::verifying ? "verifying"
        : status == VerifyButtonStatus::failed                  ? "reverify_label"
        : status == VerifyButtonStatus::success                 ? "verified_label"
                                                                : "verify_label";
    m_verify->setTextKey(QString::fromLatin1(label));
    m_verify->setButtonEnabled(status == VerifyButtonStatus::idle || status == VerifyButtonStatus::failed);
    m_confirm->setLoading(m_form->saving().value());
    m_cancel->setButtonEnabled(!m_form->saving().value());
}

void AccountAddDialog::closeDialog()
{
    if (m_route)
        m_route->pop();
}

QCoro::Task<void> AccountAddDialog::onSave()
{
    QPointer<AccountAddDialog> self(this);
    QPointer<QWidget> context(this);
    const bool saved = co_await m_form->save(context);
    if (saved && self)
        closeDialog();
}

OverlayDialogRoute* AccountAddDialog::open(QWidget* context)
{
    auto* dialog = new AccountAddDialog();
    OverlayDialogRoute* route = AppDialog::open(AppAlertDialog::resolveDialogContext(context), dialog,
                                                lookUpText(QStringLiteral("add_account")), 450);
    dialog->setRoute(route);
    return route;
}

QCoro::Task<void> AccountAddDialog::show(QWidget* context)
{
    QPointer<QWidget> caller(context);
    PermissionService::Request requestLogin = [caller]() -> QCoro::Task<bool> {
        co_await LoginDialog::show(caller.data());
        co_return morvi::find<AuthService>().isLoggedIn().value();
    };
    const bool allowed = co_await morvi::find<PermissionService>().ensure(caller.data(), PermissionFeature::addTradingAccount,
                                                                   requestLogin);
    if (!allowed || (context && !caller))
        co_return;
    QPointer<OverlayDialogRoute> route = open(caller.data());
    if (!route || route->isClosed())
        co_return;
    qDebug().noquote() << "[AccountAddDialog] shown";
    co_await qCoro(route.data(), &OverlayDialogRoute::finished);
    qDebug().noquote() << "[AccountAddDialog] closed";
}

} // namespace morvi
