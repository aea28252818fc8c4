/*
 * Builds the notices on storage trouble and brings those about single files to a presenter.
 * notSaved and setAside turn a report into a request and pass it to tell, which keeps it in
 * m_pending while no presenter is attached and otherwise runs the presenter on the application's
 * thread. attach installs the presenter and sends what was held through tell again. One mutex
 * guards the presenter, the held requests and the paths already told, and it is released before a
 * presenter is called.
 */
#include "common/services/database/storage_notice.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include "common/i18n/translation.h"

namespace morvi {

AppNotificationRequest storageFallbackNotice(const DataFolder::StorageFallback& fallback)
{
    const QString bodyKey = QStringLiteral("storage_temporary_message");
    const TextParams params{{QStringLiteral("from"), QDir::toNativeSeparators(fallback.programData)},
                            {QStringLiteral("to"), QDir::toNativeSeparators(fallback.usedData)}};
    AppNotificationRequest r;
    r.type = AppNotificationType::system;
    r.level = AppNotificationLevel::warning;
    r.title = lookUpText(QStringLiteral("storage_location_title"));
    r.body = lookUpTextWithParams(bodyKey, params);
    r.source = QStringLiteral("storage");
    r.dedupeKey = QStringLiteral("storage_fallback");
    r.metadata = JsonObject{{"from", fallback.programData.toStdString()}, {"to", fallback.usedData.toStdString()}};
    attachNotificationTextKeys(r.textKeys, QStringLiteral("storage_location_title"), bodyKey, params);
    return r;
}

FileStorageNotice& FileStorageNotice::instance()
{
    static FileStorageNotice notice;
    return notice;
}

void FileStorageNotice::notSaved(const QString& path, const QString& reason, const QString& messageKey)
{
    {
        QMutexLocker hold(&m_lock);
        // The look-up and the insert share one lock, so two threads that report the same path give
        // one notice. A second failure stays silent even with another reason, until saved() takes
        // the path out.
        if (m_toldNotSaved.contains(path))
            return;
        m_toldNotSaved.insert(path);
    }
    // Called after the lock is released, because tell takes the same mutex, which is not
    // recursive.
    tell(notSavedRequest(path, reason, messageKey));
}

void FileStorageNotice::saved(const QString& path)
{
    QMutexLocker hold(&m_lock);
    m_toldNotSaved.remove(path);
}

void FileStorageNotice::setAside(const QString& path, const QString& aside, const QString& messageKey)
{
    tell(setAsideRequest(path, aside, messageKey));
}

void FileStorageNotice::attach(Presenter presenter)
{
    std::vector<AppNotificationRequest> held;
    {
        QMutexLocker hold(&m_lock);
        m_presenter = std::move(presenter);
        // With an empty presenter the held requests stay in m_pending. Otherwise they are swapped
        // out here and sent below without the lock.
        if (m_presenter)
            held.swap(m_pending);
    }
    for (AppNotificationRequest& r : held)
        tell(std::move(r));
}

void FileStorageNotice::tell(AppNotificationRequest request)
{
    Presenter presenter;
    {
        QMutexLocker hold(&m_lock);
        if (!m_presenter) {
            // A handful is enough to say the disk is failing; the log has every one.
            if (m_pending.size() < 8)
                m_pending.push_back(std::move(request));
            return;
        }
        // Copied so that the call runs without the lock: a presenter may then report another file
        // itself, and one replaced meanwhile stays alive for this call.
        presenter = m_presenter;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        presenter(request);
        return;
    }
    // The closure owns copies of both, since this function has returned by the time the event loop
    // runs it.
    QMetaObject::invokeMethod(app, [presenter, request] { presenter(request); }, Qt::QueuedConnection);
}

AppNotificationRequest FileStorageNotice::notSavedRequest(const QString& path, const QString& reason, const QString& messageKey)
{
    const TextParams params{{QStringLiteral("file"), QDir::toNativeSeparators(path)}, {QStringLiteral("reason"), reason}};
    AppNotificationRequest r;
    r.type = AppNotificationType::system;
    r.level = AppNotificationLevel::warning;
    r.title = lookUpText(QStringLiteral("file_not_saved_title"));
    r.body = lookUpTextWithParams(messageKey, params);
    r.source = QStringLiteral("storage");
    // The path is part of the key, so failures of two different files have different keys.
    r.dedupeKey = QStringLiteral("file_not_saved:") + path;
    r.metadata = JsonObject{{"file", path.toStdString()}, {"reason", reason.toStdString()}};
    attachNotificationTextKeys(r.textKeys, QStringLiteral("file_not_saved_title"), messageKey, params);
    return r;
}

AppNotificationRequest FileStorageNotice::setAsideRequest(const QString& path, const QString& aside, const QString& messageKey)
{
    const TextParams params{{QStringLiteral("file"), QDir::toNativeSeparators(path)},
                            {QStringLiteral("aside"), QDir::toNativeSeparators(aside)}};
    AppNotificationRequest r;
    r.type = AppNotificationType::system;
    r.level = AppNotificationLevel::warning;
    r.title = lookUpText(QStringLiteral("file_set_aside_title"));
    r.body = lookUpTextWithParams(messageKey, params);
    r.source = QStringLiteral("storage");
    r.metadata = JsonObject{{"file", path.toStdString()}, {"aside", aside.toStdString()}};
    attachNotificationTextKeys(r.textKeys, QStringLiteral("file_set_aside_title"), messageKey, params);
    return r;
}

} // namespace morvi
