#include "pages/window/login/login_dialog.h"

#include <QDebug>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QMouseEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "common/i18n/translation.h"
#include "common/services/account/auth_service.h"
#include "common/services/http_service.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/overlay_dialog.h"
#include "global/service_registry.h"
#include "pages/extension/extension_controller.h"

namespace morvi {

namespace {

void alert(QPointer<QWidget> context, const QString& message, AppAlertType type)
{
    AppAlertDialogOptions options;
    options.title = QStringLiteral("login_failed");
    options.showCancelButton = false;
    AppAlertDialog::open(AppAlertDialog::resolveDialogContext(context.data()), message, type, options);
}

QString siteBase()
{
    const QUrl backend(HttpService::backendBaseUrl());
    QUrl site;
    site.setScheme(backend.scheme());
    // The product website is the backend's domain without its "api." part.
    QString host = backend.host();
    if (host.startsWith(QLatin1String("api.")))
        host = host.mid(4);
    site.setHost(host);
    site.setPort(backend.port());
    return site.toString();
}

QLabel* fieldTitle(const QString& key, QWidget* parent)
{
    auto* label = new QLabel(lookUpText(key), parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color:#B3B3B3; font-size:12px;"));
    return label;
}

QLineEdit* field(const QString& hintKey, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(lookUpText(hintKey));
    edit->setFixedHeight(34);
    edit->setStyleSheet(QStringLiteral("QLineEdit{background:#1E1E1E; color:#FFFFFF; border:1px solid #3A3A3A;"
                                       "border-radius:4px; padding:0 8px; font-size:13px;}"
                                       "QLineEdit:focus{border-color:#FF5714;}"));
    return edit;
}

QLabel* link(const QString& key, const QString& url, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(lookUpText(key));
    label->setCursor(Qt::PointingHandCursor);
    label->setStyleSheet(QStringLiteral("color:#FF5714; font-size:11px;"));
    label->setProperty("morviLink", url);
    return label;
}

class LinkFilter final : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            const QString url = watched->property("morviLink").toString();
            if (!url.isEmpty() && !LoginController::openExternalUrl(url)) {
                AppAlertDialogOptions options;
                options.title = QStringLiteral("open_failed");
                options.showCancelButton = false;
                AppAlertDialog::open(AppAlertDialog::resolveDialogContext(qobject_cast<QWidget*>(watched)),
                                     lookUpText(QStringLiteral("unable_open_browser_link")), AppAlertType::error,
                                     options);
            }
            return true;
        }
        return false;
    }
};

} // namespace

// --- controller --------------------------------------------------------------------------------

LoginController::LoginController(QObject* parent)
    : QObject(parent)
{
}

bool LoginController::isValidEmail(const QString& email)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}$"));
    return pattern.match(email).hasMatch();
}

QString LoginController::resolveErrorMessage(const QString& errorText)
{
    QString text = errorText;
    if (text.startsWith(QLatin1String("Exception: ")))
        text = text.mid(11);
    QString bare = text.trimmed();
    if (bare.size() >= 1 && (bare.startsWith(u'"') || bare.startsWith(u'\'')))
        bare = bare.mid(1);
    if (bare.size() >= 1 && (bare.endsWith(u'"') || bare.endsWith(u'\'')))
        bare.chop(1);
    if (bare.toLower() == QLatin1String("email_or_password_error"))
        return lookUpText(QStringLiteral("email_or_password_error"));
    if (!text.trimmed().isEmpty())
        return text;
    return lookUpText(QStringLiteral("login_failed_retry_later"));
}

QString LoginController::registerPageUrl()
{
    return siteBase() + QStringLiteral("/register");
}

QString LoginController::forgotPasswordPageUrl()
{
    return siteBase() + QStringLiteral("/forgot-password");
}

bool LoginController::openExternalUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != QLatin1String("https") && parsed.scheme() != QLatin1String("http")))
        return false;
    return QDesktopServices::openUrl(parsed);
}

QCoro::Task<bool> LoginController::submitLogin(QPointer<QWidget> alertContext)
{
    if (m_submitting.value())
        co_return false; // a second press while the first is on its way
    const QString typedEmail = email.trimmed();
    const QString typedPassword = password;
    if (!isValidEmail(typedEmail)) {
        alert(alertContext, lookUpText(QStringLiteral("please_enter_valid_email_address")), AppAlertType::warning);
        co_return false;
    }
    if (typedPassword.isEmpty()) {
        alert(alertContext, lookUpText(QStringLiteral("please_enter_password")), AppAlertType::warning);
        co_return false;
    }
    m_submitting.set(true);
    QPointer<LoginController> self(this);
    try {
        co_await find<AuthService>().login(typedEmail, typedPassword);
        // The marketplace shows the signed-in user's extensions: the installed panel before the button frees.
        try {
            co_await ExtensionController::refreshInstalledPanelIfAvailable();
        } catch (const std::exception& e) {
            qWarning().noquote() << "refresh installed extensions after login failed: " << e.what();
        }
        (void)ExtensionController::refreshIfAvailable();
        if (self)
            m_submitting.set(false);
        co_return true;
    } catch (const LoginError& e) {
        if (self) {
            m_submitting.set(false);
            if (alertContext)
                alert(alertContext, resolveErrorMessage(e.text), AppAlertType::error);
        }
    } catch (const std::exception& e) {
        if (self) {
            m_submitting.set(false);
            if (alertContext)
                alert(alertContext, resolveErrorMessage(QString::fromUtf8(e.what())), AppAlertType::error);
        }
    }
    co_return false;
}

// --- view --------------------------------------------------------------------------------------

SecretVisibilityToggle::SecretVisibilityToggle(qreal size, QWidget* parent)
    : QWidget(parent)
    , m_icon(IconWidget::svg(QStringLiteral("assets/icons/visibility_off.svg"),
                             IconOptions{.size = size, .color = QColor(0xFF9E9E9E)}, this))
{
    setFixedSize(int(size), int(size));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    m_icon->setGeometry(rect());
}

void SecretVisibilityToggle::setTextHidden(bool hidden)
{
    m_hidden = hidden;
    m_icon->setName(iconName());
}

QString SecretVisibilityToggle::iconName() const
{
    return m_hidden ? QStringLiteral("assets/icons/visibility_off.svg") : QStringLiteral("assets/icons/visibility.svg");
}

void SecretVisibilityToggle::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void SecretVisibilityToggle::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
}

LoginDialog::LoginDialog(QWidget* parent)
    : QWidget(parent)
    , m_controller(new LoginController(this))
{
    setFixedWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(8);
    layout->addWidget(fieldTitle(QStringLiteral("email"), this));
    m_email = field(QStringLiteral("email_address_example"), this);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    layout->addWidget(m_email);
    layout->addSpacing(4);
    layout->addWidget(fieldTitle(QStringLiteral("password"), this));
    m_password = field(QStringLiteral("please_enter_password"), this);
    m_password->setEchoMode(QLineEdit::Password);
    m_eye = new SecretVisibilityToggle(16, m_password);
    m_password->setTextMargins(0, 0, 18, 0);
    auto* eyeLayout = new QHBoxLayout(m_password);
    eyeLayout->setContentsMargins(0, 0, 6, 0);
    eyeLayout->addStretch();
    eyeLayout->addWidget(m_eye);
    layout->addWidget(m_password);

    auto* links = new QHBoxLayout();
    auto* filter = new LinkFilter(this);
    auto* forgot = link(QStringLiteral("forgot_password"), LoginController::forgotPasswordPageUrl(), this);
    auto* reg = link(QStringLiteral("register_label"), LoginController::registerPageUrl(), this);
    forgot->installEventFilter(filter);
    reg->installEventFilter(filter);
    links->addWidget(forgot);
    links->addStretch();
    links->addWidget(reg);
    layout->addLayout(links);
    layout->addSpacing(6);

    ButtonWidgetOptions options;
    options.fullWidth = true;
    options.height = 36;
    options.onTap = [this] { submit(); };
    m_submit = ButtonWidget::primary(lookUpText(QStringLiteral("login")), options, this);
    layout->addWidget(m_submit);

    connect(m_email, &QLineEdit::textChanged, this, [this](const QString& t) { m_controller->email = t; });
    connect(m_password, &QLineEdit::textChanged, this, [this](const QString& t) { m_controller->password = t; });
    connect(m_email, &QLineEdit::returnPressed, m_password, [this] { m_password->setFocus(); });
    connect(m_password, &QLineEdit::returnPressed, this, [this] { submit(); });
    connect(m_eye, &SecretVisibilityToggle::tapped, this, [this] { m_controller->togglePasswordVisible(); });
    connect(m_controller->passwordObscured().notifier(), &RxNotifier::changed, this, [this] { syncState(); });
    connect(m_controller->submitting().notifier(), &RxNotifier::changed, this, [this] { syncState(); });
    syncState();
}

void LoginDialog::syncState()
{
    const bool hidden = m_controller->passwordObscured().value();
    m_password->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    m_eye->setTextHidden(hidden);
    m_submit->setLoading(m_controller->submitting().value());
}

QCoro::Task<void> LoginDialog::submit()
{
    QPointer<LoginDialog> self(this);
    QPointer<QWidget> context(this);
    const bool ok = co_await m_controller->submitLogin(context);
    if (ok && self && m_route)
        m_route->pop(true);
}

OverlayDialogRoute* LoginDialog::open(QWidget* context)
{
    return openOver(AppAlertDialog::resolveDialogContext(context));
}

OverlayDialogRoute* LoginDialog::openOver(QWidget* host)
{
    if (!DialogContexts::isUsableContext(host))
        return nullptr;
    auto* dialog = new LoginDialog();
    OverlayDialogRoute* route = AppDialog::open(host, dialog, lookUpText(QStringLiteral("login")), 420, Qt::transparent, true);
    dialog->setRoute(route);
    if (route)
        dialog->emailField()->setFocus();
    return route;
}

namespace {

QCoro::Task<void> awaitShown(QPointer<OverlayDialogRoute> route)
{
    if (!route || route->isClosed())
        co_return;
    qDebug().noquote() << "[LoginDialog] shown";
    co_await qCoro(route.data(), &OverlayDialogRoute::finished);
    qDebug().noquote() << "[LoginDialog] closed";
}

} // namespace

QCoro::Task<void> LoginDialog::show(QWidget* context)
{
    QPointer<OverlayDialogRoute> route = open(context);
    QCoro::Task<void> shown = awaitShown(route);
    co_await std::move(shown);
}

QCoro::Task<void> LoginDialog::showOver(QWidget* host)
{
    QPointer<OverlayDialogRoute> route = openOver(host);
    QCoro::Task<void> shown = awaitShown(route);
    co_await std::move(shown);
}

} // namespace morvi
