/*
 * Submits the feedback form against the fake backend and checks the request, the refusals and what
 * remains in the form afterwards, then renders the page once. The session starts signed out, so
 * the order of the steps in the first test matters.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>

#include "common/i18n/translation.h"
#include "common/services/account/auth_service.h"
#include "global/service_registry.h"
#include "pages/window/feedback/feedback_page.h"
#include "backend_session.h"
#include "support/async_wait.h"
#include "support/fake_backend.h"

using namespace morvi;
using namespace morvi::test;
using Reply = FakeHttpServer::Reply;

TEST(Feedback, SendsTrimmedTextsSignedAndRefusesIncompleteForms)
{
    BackendSession session;
    FakeBackend& backend = session.backend;
    AuthService& auth = *session.auth;
    QWidget screen;
    FeedbackController form;
    const QString feedbackPath = QStringLiteral("/api/user/feedback");

    struct Case
    {
        const char* what;
        QString subject, content;
    };
    // The last row is complete and is refused only because nobody has signed in yet, so this loop
    // has to run before the login.
    const Case refused[] = {
        {"no subject", QStringLiteral("  "), QStringLiteral("text")},
        {"no content", QStringLiteral("s"), QString()},
        {"signed out", QStringLiteral("s"), QStringLiteral("text")},
    };
    for (const Case& c : refused) {
        form.subject = c.subject;
        form.content = c.content;
        EXPECT_FALSE(await(form.submit(&screen))) << c.what;
    }
    // Refused forms must be stopped locally, without a request.
    EXPECT_TRUE(backend.requestsTo(feedbackPath).isEmpty());

    ASSERT_TRUE(await(auth.login(backend.userEmail, backend.userPassword)));
    form.subject = QStringLiteral("  Chart  ");
    form.content = QStringLiteral(" Please add more colours ");
    EXPECT_TRUE(await(form.submit(&screen)));
    ASSERT_EQ(backend.requestsTo(feedbackPath).size(), 1);
    const auto sent = backend.requestsTo(feedbackPath)[0];
    // Comparing the whole body also fixes the order of the fields, subject before content.
    EXPECT_EQ(sent.body, R"({"subject":"Chart","content":"Please add more colours"})");
    EXPECT_EQ(sent.header("x-auth-token"), backend.userToken.toUtf8());
    // A sent form is emptied, while a refused one keeps its text so the user can try again.
    EXPECT_TRUE(form.subject.isEmpty());

    backend.enqueue(feedbackPath, Reply::json(R"({"code":5,"msg":"too often"})"));
    form.subject = QStringLiteral("again");
    form.content = QStringLiteral("again");
    EXPECT_FALSE(await(form.submit(&screen)));
    EXPECT_EQ(form.subject, "again"); // kept after a refusal
    // The flag must drop after a refusal too; the next submit uses the same form.
    EXPECT_FALSE(form.submitting().value());
    // A code past 32 bits is not read as 0.
    backend.enqueue(feedbackPath, Reply::json(R"({"code":4294967296,"msg":"refused"})"));
    // The form still holds the text of the refused attempt, so it needs no refilling. Cut to 32
    // bits, 4294967296 would be 0 and the form would be cleared as if sent.
    EXPECT_FALSE(await(form.submit(&screen)));
    EXPECT_EQ(form.subject, "again");
    // Nothing is left once the "Exception: " prefix is removed, so the general text takes its
    // place.
    EXPECT_EQ(FeedbackController::resolveErrorMessage(QStringLiteral("Exception: ")),
              lookUpText(QStringLiteral("feedback_submit_failed_retry_later")));
}

TEST(Feedback, PageRenders)
{
    Translation::ensureRegistered();
    FeedbackPage page;
    page.resize(page.sizeHint());
    // The qualified call runs QWidget's own show even if the page declares another function of
    // that name.
    page.QWidget::show();
    EXPECT_GT(page.height(), 200);
    const QString out = qEnvironmentVariable("MORVI_TEST_OUTPUT");
    // The picture is written only when the variable names a directory, so an ordinary run leaves
    // no files.
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        page.grab().save(QDir(out).filePath(QStringLiteral("feedback_page.png")));
    }
}
