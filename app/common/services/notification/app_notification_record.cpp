#include "common/services/notification/app_notification_record.h"

#include <QStringList>

namespace morvi {

QString appNotificationTypeName(AppNotificationType type)
{
    switch (type) {
    case AppNotificationType::priceAlert:
        return QStringLiteral("priceAlert");
    case AppNotificationType::openPosition:
        return QStringLiteral("openPosition");
    case AppNotificationType::closePosition:
        return QStringLiteral("closePosition");
    case AppNotificationType::system:
        return QStringLiteral("system");
    }
    return {};
}

QString appNotificationLevelName(AppNotificationLevel level)
{
    switch (level) {
    case AppNotificationLevel::info:
        return QStringLiteral("info");
    case AppNotificationLevel::success:
        return QStringLiteral("success");
    case AppNotificationLevel::warning:
        return QStringLiteral("warning");
    case AppNotificationLevel::error:
        return QStringLiteral("error");
    }
    return {};
}

QString buildNotificationSummary(const QString& summary, const QString& body)
{
    const QString given = summary.trimmed();
    if (!given.isEmpty())
        return given;
    QStringList parts;
    for (const QString& line : body.split(u'\n')) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            parts.append(trimmed);
    }
    const QString joined = parts.join(u' ');
    if (joined.size() > AppNotificationSettings::summaryMaxChars)
        return joined.left(AppNotificationSettings::summaryMaxChars) + QStringLiteral("...");
    return joined;
}

std::vector<AppNotificationChannel> allNotificationChannels()
{
    return {AppNotificationChannel::inAppCenter, AppNotificationChannel::inAppPopup, AppNotificationChannel::system,
            AppNotificationChannel::sound};
}

} // namespace morvi
