#pragma once

#include <QString>

#include "common/services/notification/app_notification_record.h"

class QWidget;

namespace morvi {

class InAppNotificationPresenter;

// Shows a passing notice card in the top right corner of the window that holds `widget` (five seconds, stacked,
// closable), for failures the app recovers from by itself. The window keeps its own cards; nothing is recorded in
// the notification centre. Texts are already translated.
void showWindowNotice(QWidget* widget, const QString& title, const QString& message,
                      AppNotificationLevel level = AppNotificationLevel::error);

// The same with text keys: the card reads them again when the language changes while it is shown.
void showWindowNoticeKeys(QWidget* widget, const QString& titleKey, const QString& messageKey,
                          AppNotificationLevel level = AppNotificationLevel::error);

// The presenter of the window's notice cards, if one was made.
InAppNotificationPresenter* windowNoticePresenter(QWidget* widget);

} // namespace morvi
