/*
 * Shows a feedback form with contact links in a dialog and posts the entry to the backend for a
 * signed-in user. The text fields write through to the controller on each edit, so submit reads
 * its subject and content from there and not from the widgets. While a request runs, the
 * submitting flag blocks a second one and puts the button in its loading state. submit reports
 * failures itself; onSubmit handles success by clearing the form, closing the dialog through the
 * route that show stored, and opening a notice.
 */
#include "pages/window/feedback/feedback_page.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

#include "common/i18n/translation.h"
#include "common/services/account/auth_service.h"
#include "common/services/account/backend_request.h"
#include "common/widgets/app_alert_dialog.h"
#include "common/widgets/app_dialog.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/house_style.h"
#include "global/service_registry.h"
#include "pages/window/login/login_dialog.h"

namespace morvi {

namespace {

void alert(QPointer<QWidget> context, const QString& message, AppAlertType type, const char* title)
{
    AppAlertDialog::openNotice(context, message, type, QString::fromLatin1(title));
}

// Opens its link through the desktop's handler when the label it watches is clicked.
class LinkOpener final : public QObject
{
public:
    LinkOpener(QString link, QObject* parent)
        : QObject(parent)
        , m_link(std::move(link))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        // Strict parsing turns a malformed link into an invalid URL instead of repairing it.
        // Schemes other than the three below are not opened and give the same alert as a failed
        // opening.
        const QUrl url(m_link, QUrl::StrictMode);
        const bool allowed = url.isValid()
            && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")
                || url.scheme() == QLatin1String("mailto"));
        if (!allowed || !QDesktopServices::openUrl(url))
            alert(qobject_cast<QWidget*>(watched), lookUpText(QStringLiteral("unable_open_browser_link")),
                  AppAlertType::error, "open_failed");
        // The event is not consumed, so the label still sees the release and its text selection
        // keeps working.
        return false;
    }

private:
    QString m_link;
};

// The card's own dark fill over the dialog body, bottom corners rounded as the body's.
class CardFill final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(house::roundedBottomPath(QRectF(rect()), 8), QColor::fromRgba(0xFF262626));
    }
};

QString backendHost()
{
    // Derived from the website's address, so the support mailbox follows the host when that
    // address changes.
    return QUrl(FeedbackController::websiteUrl()).host();
}

} // namespace

FeedbackController::FeedbackController(QObject* parent)
    : QObject(parent)
{
}

QString FeedbackController::websiteUrl()
{
    // Cuts the path of the registration page off its address, leaving the site itself; remove
    // takes out every occurrence of the text.
    return LoginController::registerPageUrl().remove(QStringLiteral("/register"));
}

QString FeedbackController::supportEmail()
{
    return QStringLiteral("support@") + backendHost();
}

QString FeedbackController::telegramUrl()
{
    return QStringLiteral("https://t.me/morvidirezi");
}

QString FeedbackController::resolveErrorMessage(const QString& errorText)
{
    QString text = errorText;
    // The prefix is 11 characters long, blank included, so "Exception: timeout" becomes "timeout".
    // If nothing but blanks remains, a general text asking to retry is returned.
    if (text.startsWith(QLatin1String("Exception: ")))
        text = text.mid(11);
    return text.trimmed().isEmpty() ? lookUpText(QStringLiteral("feedback_submit_failed_retry_later")) : text;
}

// Returns true only if the backend accepted the entry. The checks run in order and stop at the
// first that fails, so the user gets one alert at a time; a call during a running request returns
// false without any alert.
QCoro::Task<bool> FeedbackController::submit(QPointer<QWidget> context)
{
    if (m_submitting.value())
        co_return false;
    const QString s = subject.trimmed();
    const QString c = content.trimmed();
    if (s.isEmpty()) {
        alert(context, lookUpText(QStringLiteral("please_enter_feedback_subject")), AppAlertType::warning, "submit_failed");
        co_return false;
    }
    if (c.isEmpty()) {
        alert(context, lookUpText(QStringLiteral("please_enter_feedback_content")), AppAlertType::warning, "submit_failed");
        co_return false;
    }
    auto* auth = tryFind<AuthService>();
    const QString token = auth ? auth->currentAuthToken().trimmed() : QString();
    if (token.isEmpty()) {
        alert(context, lookUpText(QStringLiteral("login_before_submit_feedback")), AppAlertType::warning, "submit_failed");
        co_return false;
    }
    // Set after the last early return of the checks, since the flag is cleared again only further
    // down, after the request.
    m_submitting.set(true);
    // The page that owns the controller may be destroyed during the wait; the guard notices this
    // afterwards.
    QPointer<FeedbackController> self(this);
    QString failure;
    bool accepted = false;
    try {
        JsonObject fields;
        fields["subject"] = toStd(s);
        fields["content"] = toStd(c);
        SignedInBackendRequest request;
        request.method = BackendMethod::post;
        request.path = QStringLiteral("/user/feedback");
        request.token = token;
        request.body = fields;
        const BackendReply reply = co_await sendSignedInBackendRequest(request);
        if (!reply.reached()) {
            failure = reply.networkFailure;
        } else {
            const Json* code = reply.code();
            // A reply without a code counts as -1 and so as a failure; 0 alone means success.
            const qint64 value = code ? AuthService::toInt(*code) : -1;
            QString msg = JsonRead::has(reply.body, "msg") ? JsonRead::str(reply.body, "msg").trimmed() : QString();
            // Makes sure that a refusal without a message of its own still has a text to show.
            if (msg.isEmpty())
                msg = lookUpText(QStringLiteral("feedback_submit_failed_retry_later"));
            if (value == 0)
                accepted = true;
            else
                failure = msg;
        }
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // With the controller gone, the result is returned without touching a member or opening an
    // alert.
    if (!self)
        co_return accepted;
    // Reached after success, refusal and exception alike, as the catch above lets none of them
    // leave early; otherwise the button would keep loading.
    m_submitting.set(false);
    if (accepted) {
        // Cleared on success only, so the user can send the same text again after a failure.
        subject.clear();
        content.clear();
        co_return true;
    }
    alert(context, resolveErrorMessage(failure), AppAlertType::error, "submit_failed");
    co_return false;
}

// --- view --------------------------------------------------------------------------------------

FeedbackPage::FeedbackPage(QWidget* parent)
    : QWidget(parent)
    , m_controller(new FeedbackController(this))
{
    setFixedWidth(630);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* card = new CardFill(this);
    outer->addWidget(card);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(20, 16, 20, 20);
    row->setSpacing(24);
    auto* form = new QVBoxLayout();
    const QString fieldStyle = QStringLiteral("background:#1E1E1E; color:#FFFFFF; border:1px solid #3A3A3A;"
                                              "border-radius:4px; padding:4px 8px; font-size:13px;");
    auto title = [this](const char* key) {
        auto* l = new QLabel(lookUpText(QString::fromLatin1(key)), this);
        l->setTextFormat(Qt::PlainText);
        l->setStyleSheet(QStringLiteral("color:#B3B3B3; font-size:12px;"));
        return l;
    };
    form->addWidget(title("subject"));
    m_subject = new QLineEdit(this);
    m_subject->setPlaceholderText(lookUpText(QStringLiteral("please_fill_feedback_subject")));
    m_subject->setFixedHeight(34);
    m_subject->setStyleSheet(QStringLiteral("QLineEdit{%1}").arg(fieldStyle));
    form->addWidget(m_subject);
    form->addWidget(title("content"));
    m_content = new QPlainTextEdit(this);
    m_content->setPlaceholderText(lookUpText(QStringLiteral("please_describe_feedback")));
    m_content->setFixedHeight(140);
    m_content->setStyleSheet(QStringLiteral("QPlainTextEdit{%1}").arg(fieldStyle));
    form->addWidget(m_content);
    ButtonWidgetOptions options;
    options.width = 120;
    options.height = 36;
    // The returned task is not kept; the coroutine runs on by itself, which is why onSubmit guards
    // the page with a QPointer.
    options.onTap = [this] { onSubmit(); };
    m_submit = ButtonWidget::primary(lookUpText(QStringLiteral("submit_label")), options, this);
    form->addWidget(m_submit, 0, Qt::AlignRight);
    row->addLayout(form, 1);

    auto* contact = new QVBoxLayout();
    contact->addWidget(title("feedback_contact"));
    // Pairs a text key with the shown text and the link to open. They differ for the mail entry
    // alone, where the link gets the mailto scheme in front.
    const std::pair<const char*, std::pair<QString, QString>> entries[] = {
        {"feedback_official_website", {FeedbackController::websiteUrl(), FeedbackController::websiteUrl()}},
        {"feedback_support_email",
         {FeedbackController::supportEmail(), QStringLiteral("mailto:") + FeedbackController::supportEmail()}},
        {"feedback_telegram", {FeedbackController::telegramUrl(), FeedbackController::telegramUrl()}},
    };
    for (const auto& [key, link] : entries) {
        contact->addWidget(title(key));
        auto* value = new QLabel(link.first, this);
        value->setTextFormat(Qt::PlainText);
        value->setCursor(Qt::PointingHandCursor);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setStyleSheet(QStringLiteral("color:#FF9800; font-size:12px;"));
        value->setWordWrap(true);
        // The label is the parent of its filter, so the two are deleted together.
        value->installEventFilter(new LinkOpener(link.second, value));
        contact->addWidget(value);
    }
    contact->addStretch();
    auto* side = new QWidget(this);
    side->setFixedWidth(200);
    side->setLayout(contact);
    row->addWidget(side);

    connect(m_subject, &QLineEdit::textChanged, this, [this](const QString& t) { m_controller->subject = t; });
    connect(m_content, &QPlainTextEdit::textChanged, this,
            [this] { m_controller->content = m_content->toPlainText(); });
    // The button follows the controller's flag and is not switched in onSubmit, so it is released
    // on every path that clears the flag.
    connect(m_controller->submitting().notifier(), &RxNotifier::changed, this,
            [this] { m_submit->setLoading(m_controller->submitting().value()); });
}

QCoro::Task<void> FeedbackPage::onSubmit()
{
    QPointer<FeedbackPage> self(this);
    QPointer<QWidget> context(this);
    const bool sent = co_await m_controller->submit(context);
    // On failure submit has already shown its alert and the form stays as it is. The result is
    // tested first, then whether the page outlived the wait.
    if (!sent || !self)
        co_return;
    m_subject->clear();
    m_content->clear();
    // Closes the dialog before the notice opens; a page used without a route just stays with empty
    // fields.
    if (m_route)
        m_route->pop();
    AppAlertDialogOptions options;
    options.title = QStringLiteral("submit_success");
    options.showCancelButton = false;
    // The context is resolved from null and not from this page, whose dialog has just been popped.
    AppAlertDialog::open(AppAlertDialog::resolveDialogContext(nullptr), lookUpText(QStringLiteral("feedback_submitted")),
                         AppAlertType::success, options);
}

QCoro::Task<void> FeedbackPage::show(QWidget* context)
{
    auto* page = new FeedbackPage();
    QPointer<OverlayDialogRoute> route = AppDialog::open(AppAlertDialog::resolveDialogContext(context), page,
                                                         lookUpText(QStringLiteral("feedback")), 630, Qt::transparent,
                                                         true);
    // Must be set before the user can submit, or onSubmit would have no dialog to close.
    page->setRoute(route);
    // For a dialog that did not open or is already closed, waiting for its finished signal might
    // not end.
    if (!route || route->isClosed())
        co_return;
    // Holds the caller until the dialog is finished, whether by a submission or by closing it.
    co_await qCoro(route.data(), &OverlayDialogRoute::finished);
}

} // namespace morvi
