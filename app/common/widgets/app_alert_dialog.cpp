/*
 * Builds and opens the application's alert card. The static entry points all end in open, which
 * fires the error cue, picks a usable parent widget and lets the overlay route create the dialog.
 * The buttons answer by popping that route with true or false, and the coroutine variants wait on
 * the route instead of on the widget. Titles and messages are passed through lookUpText, so they
 * may be translation keys.
 */
#include "common/widgets/app_alert_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "common/i18n/translation.h"
#include "common/widgets/button_widget.h"
#include "common/widgets/house_style.h"
#include "common/widgets/icon_widget.h"
#include "common/widgets/overlay_dialog.h"
#include "common/widgets/text_widget.h"

namespace morvi {

using house::argb;

namespace {

// One slot for the whole process, created on first use. It is returned by reference so that
// setErrorCueHandler can replace it; while it is empty, alerts open without a cue.
std::function<void()>& errorCue()
{
    static std::function<void()> f;
    return f;
}

class AlertTitleBar final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        const QPainterPath path = house::roundedTopPath(r, 8);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, argb(0xFF3D3D3D));
        g.setColorAt(1, argb(0xFF383838));
        p.fillPath(path, g);
        // Clipping to the rounded path keeps the two half-pixel edge lines from sticking out at
        // the top corners.
        p.setClipPath(path);
        p.fillRect(QRectF(0, 0, r.width(), 0.5), QColor(255, 255, 255, 13));
        p.fillRect(QRectF(0, r.height() - 0.5, r.width(), 0.5), QColor(0, 0, 0, 128));
    }
};

} // namespace

// The enum's number indexes the array, so the names must stay in the enum's order and a new type
// needs an entry here.
QString toString(AppAlertType type)
{
    static const char* const names[] = {"success", "error", "warning", "caution"};
    return QStringLiteral("AppAlertType.") + QLatin1String(names[static_cast<int>(type)]);
}

void AppAlertDialog::setErrorCueHandler(std::function<void()> handler)
{
    errorCue() = std::move(handler);
}

QString AppAlertDialog::iconAsset(AppAlertType type)
{
    switch (type) {
    case AppAlertType::success:
        return QStringLiteral("assets/svg/success_alert.svg");
    case AppAlertType::error:
        return QStringLiteral("assets/svg/error_alert.svg");
    case AppAlertType::warning:
        return QStringLiteral("assets/svg/warning_alert.svg");
    case AppAlertType::caution:
        return QStringLiteral("assets/svg/caution_alert.svg");
    }
    // Reached only by a value outside the four cases, which then has no icon path.
    return {};
}

// A caller's title wins; otherwise the type supplies a key, which titleText later looks up.
QString AppAlertDialog::resolveTitle(AppAlertType type, const QString& title)
{
    if (!title.isEmpty())
        return title;
    switch (type) {
    case AppAlertType::success:
        return QStringLiteral("operation_success");
    case AppAlertType::error:
        return QStringLiteral("operation_failed");
    case AppAlertType::warning:
        return QStringLiteral("warning_title");
    case AppAlertType::caution:
        return QStringLiteral("confirm_action");
    }
    return {};
}

// Prefers the most specific widget that is usable: the given one unless it is just the global
// fallback, then the focused widget, then the given one even as a fallback, then the global
// context. If none is usable the given pointer is returned unchanged, so the result can be null.
QWidget* AppAlertDialog::resolveDialogContext(QWidget* given)
{
    if (DialogContexts::isUsableContext(given) && !DialogContexts::isGlobalFallbackContext(given))
        return given;
    QWidget* focus = QApplication::focusWidget();
    if (DialogContexts::isUsableContext(focus))
        return focus;
    if (DialogContexts::isUsableContext(given))
        return given;
    QWidget* global = DialogContexts::globalContext();
    if (DialogContexts::isUsableContext(global))
        return global;
    return given;
}

// m_title reads m_options and not the parameter, which has been moved from by then. Members are
// initialised in the order the class declares them, so m_options must be declared before m_title.
AppAlertDialog::AppAlertDialog(AppAlertType type, const QString& message, AppAlertDialogOptions options,
                               OverlayDialogRoute* route, QWidget* parent)
    : QWidget(parent)
    , m_route(route)
    , m_options(std::move(options))
    , m_title(resolveTitle(type, m_options.title))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Transparent margin around the card that leaves room for the shadow. It is added on both
    // sides, so a width option of 400 gives a 428 pixel widget, and paintEvent must inset the card
    // by the same 14.
    const int shadow = 14;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(shadow, shadow, shadow, shadow);
    outer->setSpacing(0);
    setFixedWidth(qRound(m_options.width) + 2 * shadow);
    setMinimumHeight(qRound(m_options.minHeight) + 2 * shadow);

    m_titleBar = new AlertTitleBar;
    m_titleBar->setFixedHeight(34);
    auto* tl = new QHBoxLayout(m_titleBar);
    tl->setContentsMargins(15, 0, 15, 0);
    auto* title = new TextWidget(m_title, TextStyle{argb(house::kText), 13, 400, {}});
    title->setSoftWrap(false);
    title->setMaxLines(1);
    title->setOverflow(TextOverflow::ellipsis);
    tl->addWidget(title, 1);
    if (m_options.showCloseButton) {
        auto* icon = IconWidget::svg(QStringLiteral("assets/svg/close.svg"), IconOptions{.size = 12});
        // Closing by the icon gives the same answer as the cancel button, false.
        m_close = ButtonWidget::iconButton(icon, {.onTap = [this] { popDialog(false); },
                                                  .iconColor = argb(house::kMuted),
                                                  .iconHoverColor = QColor(Qt::white),
                                                  .tooltip = QStringLiteral("close_label"),
                                                  .width = 22,
                                                  .height = 22});
        tl->addWidget(m_close);
    }
    outer->addWidget(m_titleBar);

    auto* content = new QWidget;
    auto* cl = new QHBoxLayout(content);
    cl->setContentsMargins(15, 15, 15, 15);
    cl->setSpacing(15);
    // A custom content factory replaces both the icon and the message, so the message text is then
    // not shown.
    if (m_options.content) {
        cl->addWidget(m_options.content());
    } else {
        cl->addWidget(IconWidget::svg(iconAsset(type), IconOptions{.size = 42}), 0, Qt::AlignTop);
        auto* msg = new QLabel(lookUpText(message));
        msg->setTextFormat(Qt::PlainText); // messages may come from a backend: never markup
        msg->setWordWrap(true);
        msg->setFont(house::font(12));
        msg->setStyleSheet(QStringLiteral("color: #B2B2B2; background: transparent;"));
        msg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        msg->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        cl->addWidget(msg, 1, Qt::AlignTop);
    }
    outer->addWidget(content);
    outer->addStretch(1);

    auto* buttons = new QWidget;
    auto* bl = new QHBoxLayout(buttons);
    bl->setContentsMargins(15, 15, 15, 15);
    bl->setSpacing(10);
    // Left unset, the option follows the type: only a caution offers a cancel button. An explicit
    // true or false overrides that for any type.
    const bool showCancel = m_options.showCancelButton.value_or(type == AppAlertType::caution);
    if (showCancel) {
        auto* cancel = ButtonWidget::secondary(m_options.cancelText, [this] { popDialog(false); },
                                               {.fullWidth = true,
                                                .height = 32,
                                                .defaultDialogAction = m_options.cancelIsDefault});
        m_cancel = cancel;
        bl->addWidget(cancel, 1);
    }
    // The callback runs before the route is popped, so the dialog is still open while it works.
    // Confirm is the default action unless cancel is both marked as default and shown; with cancel
    // hidden, cancelIsDefault has no effect and the dialog still has a default button.
    auto* confirm = ButtonWidget::primary(m_options.confirmText, {.onTap = [this] {
                                                                      if (m_options.onConfirm)
                                                                          m_options.onConfirm();
                                                                      popDialog(true);
                                                                  },
                                                                  .fullWidth = true,
                                                                  .height = 32,
                                                                  .defaultDialogAction = !(m_options.cancelIsDefault && showCancel)});
    m_confirm = confirm;
    bl->addWidget(confirm, 1);
    outer->addWidget(buttons);
}

QString AppAlertDialog::titleText() const
{
    return lookUpText(m_title);
}

// The result travels through the route to whoever awaits it; without a route the call does
// nothing.
void AppAlertDialog::popDialog(bool result)
{
    // Only this dialog's own route is closed.
    if (m_route)
        m_route->pop(result);
}

void AppAlertDialog::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(14, 14, -14, -14);
    house::paintBoxShadows(p, card, 8, {{QColor::fromRgbF(0, 0, 0, 0.2f), QPointF(0, 0), 12, 8}});
    p.setPen(QPen(argb(house::kSurface), 1));
    p.setBrush(argb(house::kSurface));
    // The half-pixel inset centres the 1 pixel outline on whole pixels, so it stays sharp and
    // inside the card.
    p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// Returns the route without waiting for an answer. The cue comes first, and only for errors and
// warnings.
OverlayDialogRoute* AppAlertDialog::open(QWidget* context, const QString& message, AppAlertType type,
                                         AppAlertDialogOptions options)
{
    if ((type == AppAlertType::error || type == AppAlertType::warning) && errorCue())
        errorCue()();
    QWidget* resolved = resolveDialogContext(context);
    // The builder captures the arguments by reference, so it must run before open returns. It
    // copies the options into the dialog.
    return showOverlayDialog(resolved, [&](OverlayDialogRoute* route) {
        return new AppAlertDialog(type, message, options, route);
    });
}

OverlayDialogRoute* AppAlertDialog::openNotice(QPointer<QWidget> context, const QString& message, AppAlertType type,
                                               const QString& title)
{
    // The guarded pointer is null once its widget has been destroyed, for example while a request
    // was running. Then neither the dialog nor the cue appears.
    if (!context)
        return nullptr;
    AppAlertDialogOptions options;
    options.title = title;
    // Set explicitly so that even a caution, which would otherwise offer a choice, has just the
    // confirm button.
    options.showCancelButton = false;
    return open(context.data(), message, type, std::move(options));
}

// Parameters are taken by value because a coroutine keeps its own copies across the wait, where
// references could outlive the caller's objects.
QCoro::Task<void> AppAlertDialog::showNotice(QPointer<QWidget> context, QString message, AppAlertType type,
                                             QString title)
{
    QPointer<OverlayDialogRoute> route = openNotice(context, message, type, title);
    // With no route, as when the context is gone, the task finishes at once.
    if (route)
        co_await awaitRoute(route);
}

// Tells three outcomes apart: true for confirm, false for cancel or the close icon, and nullopt
// when the route ended without a value. Callers should not treat nullopt as a pressed button.
QCoro::Task<std::optional<bool>> AppAlertDialog::show(QWidget* context, const QString& message, AppAlertType type,
                                                      AppAlertDialogOptions options)
{
    QPointer<OverlayDialogRoute> route = open(context, message, type, std::move(options));
    const QVariant result = co_await awaitRoute(route);
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toBool();
}

} // namespace morvi
