#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoro/QCoroTask>

#include "common/widgets/overlay_dialog.h"
#include "global/rx.h"

class QLineEdit;

namespace morvi {

class ButtonWidget;
class IconWidget;

// The eye at the end of a secret field: crossed out while the text is hidden, open while it is shown.
class SecretVisibilityToggle final : public QWidget
{
    Q_OBJECT

public:
    SecretVisibilityToggle(qreal size, QWidget* parent = nullptr);
    void setTextHidden(bool hidden);
    bool textHidden() const { return m_hidden; }
    QString iconName() const;

signals:
    void tapped();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    IconWidget* m_icon;
    bool m_hidden = true;
};


// The state and work of one open login dialog.
class LoginController final : public QObject
{
    Q_OBJECT

public:
    explicit LoginController(QObject* parent = nullptr);

    Rx<bool>& passwordObscured() { return m_passwordObscured; }
    Rx<bool>& submitting() { return m_submitting; }
    QString email;
    QString password;

    // Whether the user is now signed in; refusals and failures are shown as alerts over `alertContext`.
    QCoro::Task<bool> submitLogin(QPointer<QWidget> alertContext);
    void togglePasswordVisible() { m_passwordObscured.set(!m_passwordObscured.value()); }

    static bool isValidEmail(const QString& email);
    static QString resolveErrorMessage(const QString& errorText);
    static QString registerPageUrl();
    static QString forgotPasswordPageUrl();
    // Through the desktop's URL handler; false when nothing could open it.
    static bool openExternalUrl(const QString& url);

private:
    Rx<bool> m_passwordObscured{true};
    Rx<bool> m_submitting{false};
};

// The sign-in card: e-mail, password, links to the registration and password-reset pages.
class LoginDialog final : public QWidget
{
    Q_OBJECT

public:
    explicit LoginDialog(QWidget* parent = nullptr);
    // Completes when the dialog has closed; read AuthService::isLoggedIn afterwards.
    static QCoro::Task<void> show(QWidget* context);
    static OverlayDialogRoute* open(QWidget* context);
    // The same over the host's own window, whichever window has the focus (start-up).
    static QCoro::Task<void> showOver(QWidget* host);
    static OverlayDialogRoute* openOver(QWidget* host);

    LoginController* controller() const { return m_controller; }
    QLineEdit* emailField() const { return m_email; }
    QLineEdit* passwordField() const { return m_password; }
    SecretVisibilityToggle* passwordToggle() const { return m_eye; }
    void setRoute(OverlayDialogRoute* route) { m_route = route; }
    QCoro::Task<void> submit();

private:
    void syncState();

    LoginController* m_controller;
    QLineEdit* m_email;
    QLineEdit* m_password;
    SecretVisibilityToggle* m_eye;
    ButtonWidget* m_submit;
    QPointer<OverlayDialogRoute> m_route;
};

} // namespace morvi
