#include "pages/window/add_account/account_add_dialog.h"

#include <QDebug>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QIcon>
#include <QScrollArea>
#include <QHBoxLayout>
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
#include "common/widgets/house_style.h"
#include "common/widgets/private/svg_asset_cache.h"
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
        if (body && body->is_object())
            if (const Json* value = JsonRead::find(*body, "ip"); value && !value->is_null())
                ip = value->is_string() ? fromJsonString(value->as_string()) : QString::fromStdString(writeJson(*value));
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
        if (!self || !context)
            co_return false;
        m_verify.set(VerifyButtonStatus::success);
        if (auto* audio = tryFind<AudioService>())
            audio->playLoginSuccess();
        co_return true;
    } catch (const AccountError& e) {
        if (self && context)
            alert(context, lookUpTextWithParams(QStringLiteral("save_failed_with_error"),
                                                {{QStringLiteral("error"), lookUpText(e.textKey)}}),
                  AppAlertType::error);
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
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The fields scroll when the window is too short for them.
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    m_content = new QWidget();
    m_content->setObjectName(QStringLiteral("accountAddContent"));
    m_content->setStyleSheet(QStringLiteral("#accountAddContent{background:transparent;}"));
    m_scroll->setWidget(m_content);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);

    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(20, 14, 20, 12);
    layout->setSpacing(6);
    layout->addWidget(caption(QStringLiteral("remark_name_required"), m_content));
    m_remark = input(m_content);
    layout->addWidget(m_remark);
    layout->addWidget(caption(QStringLiteral("trading_platform"), m_content));
    m_platform = new QComboBox(m_content);
    m_platform->setFixedHeight(32);
    m_platform->setIconSize(QSize(16, 16));
    m_platform->setPlaceholderText(lookUpText(QStringLiteral("please_select_label")));
    m_platform->setStyleSheet(QStringLiteral("QComboBox{background:#1E1E1E; color:#FFFFFF; border:1px solid #3A3A3A;"
                                             "border-radius:4px; padding:0 8px;}"));
    for (const Json& entry : TradePlatform::entries()) {
        const QString logo = JsonRead::str(entry, "logo").trimmed();
        const QString path = SvgAssetCache::resourcePath(logo);
        const QIcon icon = !logo.isEmpty() && QFile::exists(path)
            ? QIcon(path)
            : QIcon(SvgAssetCache::resourcePath(QStringLiteral("assets/icons/globe.svg")));
        m_platform->addItem(icon, JsonRead::str(entry, "name"), entryValue(entry));
    }
    m_platform->setCurrentIndex(m_platform->findData(m_form->platform));
    layout->addWidget(m_platform);
    layout->addWidget(caption(QStringLiteral("local_ip"), m_content));
    m_ip = input(m_content);
    layout->addWidget(m_ip);

    auto* infoRow = new QHBoxLayout();
    infoRow->addWidget(caption(QStringLiteral("api_info"), m_content));
    infoRow->addStretch();
    auto* help = new QPushButton(lookUpText(QStringLiteral("how_to_get_api_key")), m_content);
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

    // The key inputs sit on a shaded panel.
    auto* panel = new QFrame(m_content);
    panel->setObjectName(QStringLiteral("accountAddKeyPanel"));
    panel->setStyleSheet(QStringLiteral("#accountAddKeyPanel{background:#383838; border-radius:6px;}"));
    auto* keys = new QVBoxLayout(panel);
    keys->setContentsMargins(12, 10, 12, 12);
    keys->setSpacing(6);
    keys->addWidget(caption(QStringLiteral("api_key_label"), panel));
    m_key = input(panel);
    keys->addWidget(m_key);
    keys->addWidget(caption(QStringLiteral("api_secret_label"), panel));
    m_secret = input(panel);
    m_secretToggle = withVisibilityToggle(m_secret);
    keys->addWidget(m_secret);
    m_passphraseTitle = caption(QStringLiteral("api_passphrase_label"), panel);
    keys->addWidget(m_passphraseTitle);
    m_passphrase = input(panel);
    m_passphraseToggle = withVisibilityToggle(m_passphrase);
    keys->addWidget(m_passphrase);
    ButtonWidgetOptions verifyOptions;
    verifyOptions.fullWidth = true;
    verifyOptions.height = 32;
    verifyOptions.onTap = [this] { m_form->verify(this); };
    m_verify = ButtonWidget::primary(lookUpText(QStringLiteral("verify_label")), verifyOptions, panel);
    keys->addWidget(m_verify);
    // A verified key: an outlined green button without the disabled overlay.
    ButtonWidgetOptions verified;
    verified.fullWidth = true;
    verified.height = 32;
    verified.backgroundColor = QColor(Qt::transparent);
    verified.boxShadows = QList<house::InsetShadow>();
    verified.border = true;
    verified.borderColor = QColor::fromRgba(0xFF5ECC89);
    verified.textColor = QColor::fromRgba(0xFF5ECC89);
    verified.isEnabled = false;
    verified.showDisabledOverlay = false;
    m_verified = ButtonWidget::primary(lookUpText(QStringLiteral("verified_label")), verified, panel);
    m_verified->hide();
    keys->addWidget(m_verified);
    auto* notice = new QLabel(lookUpText(QStringLiteral("remark_with_colon")) + QLatin1Char('\n')
                                  + lookUpText(QStringLiteral("account_api_notice")),
                              panel);
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("color:#8C8C8C; font-size:11px;"));
    notice->setMinimumHeight(notice->heightForWidth(386));
    keys->addWidget(notice);
    layout->addWidget(panel);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background:#3A3A3A;"));
    outer->addWidget(divider);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(20, 12, 20, 16);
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
    outer->addLayout(buttons);

    connect(m_remark, &QLineEdit::textChanged, this, [this](const QString& t) { m_form->remark = t; });
    connect(m_key, &QLineEdit::textChanged, this, [this](const QString& t) { m_form->apiKey = t; });
    connect(m_secret, &QLineEdit::textChanged, this, [this](const QString& t) { m_form->apiSecret = t; });
    connect(m_passphrase, &QLineEdit::textChanged, this, [this](const QString& t) { m_form->apiPassphrase = t; });
    connect(m_secretToggle, &SecretVisibilityToggle::tapped, this, [this] {
        m_secretHidden = !m_secretHidden;
        syncState();
    });
    connect(m_passphraseToggle, &SecretVisibilityToggle::tapped, this, [this] {
        m_passphraseHidden = !m_passphraseHidden;
        syncState();
    });
    connect(m_platform, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0)
            return;
        m_form->selectPlatform(m_platform->itemData(index).toString());
        for (QLineEdit* e : {m_key, m_secret, m_passphrase})
            e->clear();
        m_secretHidden = true;
        m_passphraseHidden = true;
        syncState();
    });
    connect(m_form->verifyStatus().notifier(), &RxNotifier::changed, this, [this] { syncState(); });
    connect(m_form->saving().notifier(), &RxNotifier::changed, this, [this] { syncState(); });
    connect(m_form->publicIp().notifier(), &RxNotifier::changed, this,
            [this] { m_ip->setText(m_form->publicIp().value()); });
    syncState();
    m_form->loadPublicIp();
}

SecretVisibilityToggle* AccountAddDialog::withVisibilityToggle(QLineEdit* field)
{
    auto* toggle = new SecretVisibilityToggle(14, field);
    field->setTextMargins(0, 0, 18, 0);
    auto* row = new QHBoxLayout(field);
    row->setContentsMargins(0, 0, 8, 0);
    row->addStretch();
    row->addWidget(toggle);
    return toggle;
}

void AccountAddDialog::setMaximumBoxHeight(int height)
{
    m_maxHeight = height;
    fitHeight();
}

void AccountAddDialog::fitHeight()
{
    // The box is as tall as its fields, at most the cap; past it the fields scroll.
    m_content->layout()->invalidate();
    m_content->layout()->activate();
    const int rest = 1 + layout()->itemAt(2)->sizeHint().height();
    const int wanted = m_content->sizeHint().height();
    const int room = m_maxHeight > 0 ? std::max(0, m_maxHeight - rest) : wanted;
    m_scroll->setFixedHeight(std::min(wanted, room));
    // The boxes around the form take the new height before the route measures them.
    for (QWidget* w = this; w && !w->isWindow(); w = w->parentWidget())
        if (w->layout()) {
            w->layout()->invalidate();
            w->layout()->activate();
        }
    if (isWindow())
        adjustSize();
}

void AccountAddDialog::syncState()
{
    const bool passphrase = AccountAddForm::needPassphrase(m_form->platform);
    const bool grows = m_passphrase->isHidden() == passphrase;
    m_passphraseTitle->setVisible(passphrase);
    m_passphrase->setVisible(passphrase);
    m_secret->setEchoMode(m_secretHidden ? QLineEdit::Password : QLineEdit::Normal);
    m_passphrase->setEchoMode(m_passphraseHidden ? QLineEdit::Password : QLineEdit::Normal);
    m_secretToggle->setTextHidden(m_secretHidden);
    m_passphraseToggle->setTextHidden(m_passphraseHidden);
    // The passphrase row makes the form taller: the dialog box grows with it, so the notice stays above the buttons.
    if (grows) {
        fitHeight();
        if (m_route)
            m_route->contentResized();
    }
    const VerifyButtonStatus status = m_form->verifyStatus().value();
    const bool locked = status == VerifyButtonStatus::success;
    for (QLineEdit* e : {m_key, m_secret, m_passphrase})
        e->setReadOnly(locked);
    const char* label = status == VerifyButtonStatus::verifying ? "verifying"
        : status == VerifyButtonStatus::failed                  ? "reverify_label"
                                                                : "verify_label";
    m_verify->setTextKey(QString::fromLatin1(label));
    m_verify->setButtonEnabled(status == VerifyButtonStatus::idle || status == VerifyButtonStatus::failed);
    m_verify->setVisible(!locked);
    m_verified->setVisible(locked);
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
    QWidget* host = AppAlertDialog::resolveDialogContext(context);
    // At most 90 % of the window's height, its 34 px title bar included.
    if (host && host->window())
        dialog->setMaximumBoxHeight(int(host->window()->height() * 0.9) - 34);
    OverlayDialogRoute* route = AppDialog::open(host, dialog, lookUpText(QStringLiteral("add_account")), 450);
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
