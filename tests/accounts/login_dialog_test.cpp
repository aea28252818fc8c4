#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>

#include "common/i18n/translation.h"
#include "common/services/account/auth_service.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/overlay_dialog.h"
#include "global/service_registry.h"
#include "pages/window/login/login_dialog.h"
#include "backend_session.h"
#include "support/async_wait.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::test;

TEST(LoginForm, ChecksTheEmailAndTranslatesKnownFailures)
{
    struct Case
    {
        const char* email;
        bool valid;
    };
    const Case cases[] = {
        {"trader@example.com", true}, {"a.b+c@sub.example.io", true}, {"trader@example", false},
        {"a@@example.com", false},    {"trader@example.c", false},    {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoginController::isValidEmail(QString::fromUtf8(c.email)), c.valid) << c.email;

    const QString incorrect = lookUpText(QStringLiteral("email_or_password_error"));
    EXPECT_EQ(LoginController::resolveErrorMessage(QStringLiteral("email_or_password_error")), incorrect);
    EXPECT_EQ(LoginController::resolveErrorMessage(QStringLiteral("\"EMAIL_OR_PASSWORD_ERROR\"")), incorrect);
    EXPECT_EQ(LoginController::resolveErrorMessage(QStringLiteral("Exception: ")),
              lookUpText(QStringLiteral("login_failed_retry_later")));
    EXPECT_EQ(LoginController::resolveErrorMessage(QStringLiteral("Exception: locked")), "locked");
    // Only web pages open; nothing else reaches the desktop's handler.
    EXPECT_FALSE(LoginController::openExternalUrl(QStringLiteral("file:///etc/passwd")));
    EXPECT_FALSE(LoginController::openExternalUrl(QStringLiteral("javascript:alert(1)")));
}

TEST(LoginForm, SubmitsTrimmedEmailAndSignsIn)
{
    BackendSession session;
    FakeBackend& backend = session.backend;
    AuthService& auth = *session.auth;

    LoginDialog dialog;
    dialog.emailField()->setText(QStringLiteral("not-an-email"));
    dialog.passwordField()->setText(backend.userPassword);
    EXPECT_FALSE(await(dialog.controller()->submitLogin(nullptr)));
    EXPECT_TRUE(backend.requestsTo(QStringLiteral("/api/auth/login")).isEmpty());

    dialog.emailField()->setText(QStringLiteral("  %1  ").arg(backend.userEmail));
    dialog.passwordField()->clear();
    EXPECT_FALSE(await(dialog.controller()->submitLogin(nullptr)));
    EXPECT_TRUE(backend.requestsTo(QStringLiteral("/api/auth/login")).isEmpty());

    dialog.passwordField()->setText(backend.userPassword);
    EXPECT_TRUE(await(dialog.controller()->submitLogin(nullptr)));
    EXPECT_TRUE(auth.isLoggedIn().value());
    const auto sent = backend.requestsTo(QStringLiteral("/api/auth/login"));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].body.contains(("\"email\":\"" + backend.userEmail + "\"").toUtf8()));
    EXPECT_FALSE(dialog.controller()->submitting().value());

    const QString out = qEnvironmentVariable("MORVI_TEST_OUTPUT");
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        dialog.resize(dialog.sizeHint());
        dialog.grab().save(QDir(out).filePath(QStringLiteral("login_dialog.png")));
    }
}

TEST(LoginForm, BackendMessagesAreShownAsPlainText)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    OverlayDialogRoute* route = AppAlertDialog::open(&window, QStringLiteral("<img src=x><b>locked</b>"), AppAlertType::error);
    ASSERT_TRUE(route);
    bool found = false;
    for (QLabel* label : route->findChildren<QLabel*>()) {
        if (label->text().contains(QLatin1String("<b>locked</b>"))) {
            found = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_TRUE(found);
    route->pop();
}
