#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QMutex>
#include <QSet>
#include <QString>

#include "common/services/database/data_folder.h"
#include "common/services/notification/app_notification_record.h"

namespace morvi {

// The notice that tells the user the data lives in the temporary folder, where it can be lost.
AppNotificationRequest storageFallbackNotice(const DataFolder::StorageFallback& fallback);

// Tells the user of a file the app could not store (the old file is kept) or could not read (kept aside
// beside it): once per file until it is stored again. Reports made before the app attaches its presenter
// wait for it; they may come from any thread, the presenter runs on the application's thread.
class FileStorageNotice final
{
public:
    using Presenter = std::function<void(const AppNotificationRequest&)>;

    static FileStorageNotice& instance();

    // `messageKey` words what the user loses; its text takes @file and @reason.
    void notSaved(const QString& path, const QString& reason,
                  const QString& messageKey = QStringLiteral("file_not_saved_message"));
    // A later write of the file succeeded: its next failure is told again.
    void saved(const QString& path);
    // `messageKey` takes @file and @aside.
    void setAside(const QString& path, const QString& aside,
                  const QString& messageKey = QStringLiteral("file_set_aside_message"));
    // An empty presenter holds the reports again.
    void attach(Presenter presenter);

    static AppNotificationRequest notSavedRequest(const QString& path, const QString& reason, const QString& messageKey);
    static AppNotificationRequest setAsideRequest(const QString& path, const QString& aside, const QString& messageKey);

private:
    void tell(AppNotificationRequest request);
    QMutex m_lock;
    Presenter m_presenter;
    std::vector<AppNotificationRequest> m_pending;
    QSet<QString> m_toldNotSaved;
};

} // namespace morvi
