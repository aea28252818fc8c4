/*
 * Chooses the sound for a record and brings the application forward when a notification is
 * clicked. The two are independent: the cue depends on level and type alone, while a click runs
 * the focus hook or, without one, raises a window directly.
 */
#include "common/services/notification/notification_click_router.h"

#include <exception>

#include <QGuiApplication>
#include <QWindow>

#include "common/services/notification/notification_log.h"

namespace morvi {

AudioCue NotificationAudioMapper::cueFor(const AppNotificationRecord& record)
{
    // Level outranks type: an openPosition record at error level sounds as error, not as
    // openPosition.
    if (record.level == AppNotificationLevel::error)
        return AudioCue::error;
    switch (record.type) {
    case AppNotificationType::priceAlert:
        return AudioCue::priceAlert;
    case AppNotificationType::openPosition:
        return AudioCue::openPosition;
    case AppNotificationType::closePosition:
        return AudioCue::closePosition;
    case AppNotificationType::system:
        return AudioCue::info;
    }
    return AudioCue::info;
}

namespace {

void raiseFirstTopLevelWindow()
{
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // Skips hidden windows, dialogs tied to a parent, and popups or tool windows. If nothing
        // qualifies, the click has no visible effect.
        if (!window->isVisible() || window->transientParent() || window->type() != Qt::Window)
            continue;
        // Clears only the minimised bit, so a window that was also maximised comes back maximised.
        if (window->windowStates() & Qt::WindowMinimized)
            window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->raise();
        window->requestActivate();
        return;
    }
}

} // namespace

void NotificationClickRouter::handle(const AppNotificationRecord& record) const
{
    // A standard exception from the hook is logged with the record id and goes no further.
    try {
        if (m_focusWindow)
            m_focusWindow();
        else
            raiseFirstTopLevelWindow();
    } catch (const std::exception& e) {
        logNotificationIssue("NotificationClickRouter", QStringLiteral("notification_focus_failed"),
                             QStringLiteral("id=%1 reason=%2").arg(record.id, QString::fromUtf8(e.what())));
    }
}

} // namespace morvi
