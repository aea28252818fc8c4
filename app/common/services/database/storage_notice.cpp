#include "common/services/database/storage_notice.h"

#include <QDir>

#include "common/i18n/translation.h"

namespace morvi {

AppNotificationRequest storageFallbackNotice(const DataFolder::StorageFallback& fallback)
{
    const QString bodyKey = fallback.keptAfterMove    ? QStringLiteral("storage_kept_after_move_message")
                            : fallback.copiedExisting ? QStringLiteral("storage_moved_message")
                            : fallback.copyFailed   ? QStringLiteral("storage_copy_failed_message")
                                                    : QStringLiteral("storage_elsewhere_message");
    const TextParams params{{QStringLiteral("from"), QDir::toNativeSeparators(fallback.programData)},
                            {QStringLiteral("to"), QDir::toNativeSeparators(fallback.usedData)}};
    AppNotificationRequest r;
    r.type = AppNotificationType::system;
    r.level = AppNotificationLevel::warning;
    r.title = lookUpText(QStringLiteral("storage_location_title"));
    r.body = lookUpTextWithParams(bodyKey, params);
    r.source = QStringLiteral("storage");
    r.dedupeKey = QStringLiteral("storage_fallback");
    r.metadata = JsonObject{{"from", fallback.programData.toStdString()},
                            {"to", fallback.usedData.toStdString()},
                            {"copied", fallback.copiedExisting},
                            {"copyFailed", fallback.copyFailed}};
    attachNotificationTextKeys(r.textKeys, QStringLiteral("storage_location_title"), bodyKey, params);
    return r;
}

} // namespace morvi
