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

void attachNotificationTextKeys(Json& textKeys, const QString& titleKey, const QString& bodyKey,
                                const TextParams& bodyParams, const QString& sourceKey)
{
    JsonObject keys;
    if (!titleKey.isEmpty())
        keys["title"] = titleKey.toStdString();
    if (!bodyKey.isEmpty())
        keys["body"] = bodyKey.toStdString();
    if (!sourceKey.isEmpty())
        keys["source"] = sourceKey.toStdString();
    JsonArray params;
    for (const auto& [name, value] : bodyParams)
        params.push_back(JsonArray{Json(name.toStdString()), Json(value.toStdString())});
    if (!params.empty())
        keys["params"] = std::move(params);
    textKeys = std::move(keys);
}

AppNotificationRecord retranslatedNotification(const AppNotificationRecord& record)
{
    if (!record.textKeys.is_object())
        return record;
    const JsonObject& k = record.textKeys.as_object();
    auto text = [&](const char* name) -> QString {
        const auto* v = k.if_contains(name);
        return v && v->is_string() ? QString::fromUtf8(v->as_string().data(), int(v->as_string().size())) : QString();
    };
    AppNotificationRecord copy = record;
    if (const QString titleKey = text("title"); !titleKey.isEmpty())
        copy.title = lookUpText(titleKey);
    if (const QString bodyKey = text("body"); !bodyKey.isEmpty()) {
        TextParams params;
        if (const auto* list = k.if_contains("params"); list && list->is_array()) {
            for (const Json& pair : list->as_array()) {
                if (!pair.is_array() || pair.as_array().size() != 2 || !pair.as_array()[0].is_string()
                    || !pair.as_array()[1].is_string())
                    continue;
                const auto& a = pair.as_array()[0].as_string();
                const auto& b = pair.as_array()[1].as_string();
                params.append({QString::fromUtf8(a.data(), int(a.size())), QString::fromUtf8(b.data(), int(b.size()))});
            }
        }
        copy.body = params.isEmpty() ? lookUpText(bodyKey) : lookUpTextWithParams(bodyKey, params);
        // A summary of its own (not the body's) stays as given.
        if (record.summary == buildNotificationSummary(QString(), record.body))
            copy.summary = buildNotificationSummary(QString(), copy.body);
    }
    if (const QString sourceKey = text("source"); !sourceKey.isEmpty())
        copy.source = lookUpText(sourceKey);
    return copy;
}

} // namespace morvi
