#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "common/i18n/translation.h"
#include "global/json.h"

namespace morvi {

enum class AppNotificationChannel
{
    inAppCenter,
    inAppPopup,
    system,
    sound,
};

enum class AppNotificationLevel
{
    info,
    success,
    warning,
    error,
};

enum class AppNotificationType
{
    priceAlert,
    openPosition,
    closePosition,
    // A notice of the app itself (no trading event).
    system,
};

QString appNotificationTypeName(AppNotificationType type);
QString appNotificationLevelName(AppNotificationLevel level);

// Fixed delivery settings of the notification centre.
struct AppNotificationSettings
{
    static constexpr qint64 defaultDebounceMs = 350;
    static constexpr qint64 priceAlertDebounceMs = 10000;
    static constexpr int maxRecords = 200;
    static constexpr int summaryMaxChars = 96;
};

// One notification as kept in the centre's list. Never changed in place.
struct AppNotificationRecord
{
    QString id;
    AppNotificationType type = AppNotificationType::openPosition;
    QString title;
    QString summary;
    QString body;
    AppNotificationLevel level = AppNotificationLevel::info;
    qint64 createdAtMs = 0;
    QString source;
    bool isRead = false;
    QString symbol;
    QString accountKey;
    QString action;
    std::vector<AppNotificationChannel> channels;
    Json metadata = JsonObject();
    // Text keys the texts were read from (see attachNotificationTextKeys); null when the texts are fixed.
    Json textKeys;

    // The same record marked read.
    AppNotificationRecord copyWith(bool read) const
    {
        AppNotificationRecord copy = *this;
        copy.isRead = read;
        return copy;
    }
    bool operator==(const AppNotificationRecord&) const = default;
};

// Input of AppNotificationService::notify.
struct AppNotificationRequest
{
    AppNotificationType type = AppNotificationType::openPosition;
    QString title;
    QString body;
    QString summary;
    AppNotificationLevel level = AppNotificationLevel::info;
    QString source;
    QString symbol;
    QString accountKey;
    QString action;
    Json metadata = JsonObject();
    Json textKeys;
    std::optional<qint64> createdAtMs;
    std::optional<QString> dedupeKey;
};

// The summary shown under the title: the given summary trimmed, else the body's
// non-empty lines joined with blanks, cut to 96 characters plus "...".
QString buildNotificationSummary(const QString& summary, const QString& body);

// Keeps the text keys of a notification, so a card on screen can be read again in another language. Empty keys
// leave that text as given.
void attachNotificationTextKeys(Json& textKeys, const QString& titleKey, const QString& bodyKey = {},
                                const TextParams& bodyParams = {}, const QString& sourceKey = {});
// The record with title, body and summary read again from its text keys in the current language; a record without
// keys comes back unchanged.
AppNotificationRecord retranslatedNotification(const AppNotificationRecord& record);

// All four channels, in order.
std::vector<AppNotificationChannel> allNotificationChannels();

} // namespace morvi
