/*
 * Gives each top-level window its own presenter, held by a named child object of that window and
 * found again by that name. Both show functions fill in a record and pass it to showRecord, which
 * makes the holder on first use and sets the remaining fields. windowNoticePresenter runs the same
 * lookup without creating anything. A null widget leads to no window, so nothing is shown.
 */
#include "common/widgets/notification/window_notice.h"

#include <QPointer>
#include <QWidget>

#include "common/services/notification/app_notification_service.h"
#include "common/widgets/notification/overlay_notification_card_host.h"

namespace morvi {

namespace {

// Lives as a child of the window, so its cards go with it.
class WindowNoticeHolder final : public QObject
{
public:
    explicit WindowNoticeHolder(QWidget* window)
        : QObject(window)
    {
        setObjectName(QStringLiteral("windowNoticeHolder"));
        // The provider keeps a guarded pointer: once the window is gone it returns null, and
        // addCard then answers 0 instead of touching a dead widget.
        QPointer<QWidget> target(window);
        presenter.setHost(std::make_unique<OverlayNotificationCardHost>([target]() -> QWidget* { return target; }));
    }

    InAppNotificationPresenter presenter;
};

WindowNoticeHolder* holderOf(QWidget* window, bool create)
{
    if (!window)
        return nullptr;
    // The name must match the one set in the holder's constructor, or every notice would create
    // another holder. Looking at direct children only keeps the search short.
    if (auto* found = window->findChild<WindowNoticeHolder*>(QStringLiteral("windowNoticeHolder"),
                                                              Qt::FindDirectChildrenOnly))
        return found;
    return create ? new WindowNoticeHolder(window) : nullptr;
}

} // namespace

namespace {
void showRecord(QWidget* widget, AppNotificationRecord record)
{
    WindowNoticeHolder* holder = holderOf(widget ? widget->window() : nullptr, true);
    if (!holder)
        return;
    // One counter serves all windows, so ids do not repeat between them: the first notice is
    // window-notice-1, the next window-notice-2, wherever each is shown.
    static int sequence = 0;
    record.id = QStringLiteral("window-notice-%1").arg(++sequence);
    record.type = AppNotificationType::system;
    record.summary = buildNotificationSummary(QString(), record.body);
    record.createdAtMs = Clock::instance().epochMs();
    holder->presenter.show(record, {});
}
} // namespace

void showWindowNotice(QWidget* widget, const QString& title, const QString& message, AppNotificationLevel level)
{
    AppNotificationRecord record;
    record.title = title;
    record.body = message;
    record.level = level;
    showRecord(widget, std::move(record));
}

void showWindowNoticeKeys(QWidget* widget, const QString& titleKey, const QString& messageKey,
                          AppNotificationLevel level)
{
    AppNotificationRecord record;
    record.title = lookUpText(titleKey);
    record.body = lookUpText(messageKey);
    record.level = level;
    attachNotificationTextKeys(record.textKeys, titleKey, messageKey);
    showRecord(widget, std::move(record));
}

InAppNotificationPresenter* windowNoticePresenter(QWidget* widget)
{
    // Passing false keeps a mere query from creating a holder.
    WindowNoticeHolder* holder = holderOf(widget ? widget->window() : nullptr, false);
    return holder ? &holder->presenter : nullptr;
}

} // namespace morvi
