/*
 * Turns records into system toasts and passes them to the platform's facility. init creates the
 * facility once and hands it the payload handler; show works only if that succeeded. Failures at
 * either stage end in a log line, or in a silent return when the backend is unavailable.
 */
#include "common/services/notification/system_notification_backend.h"

#include <climits>
#include <exception>

#include "common/services/notification/notification_log.h"

#if defined(Q_OS_WIN)
#include "common/services/notification/windows_toast_facility.h"
#else
#include "common/services/notification/freedesktop_notification_facility.h"
#include "common/utils/session_bus.h"
#endif

namespace morvi {

std::unique_ptr<LocalNotificationFacility> createLocalNotificationFacility()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WindowsToastFacility>();
#else
    // Without a bus to reach, the facility reports itself unavailable without starting D-Bus.
    return std::make_unique<FreedesktopNotificationFacility>(sessionBusPossible() ? QDBusConnection::sessionBus()
                                                                                  : QDBusConnection(QString()));
#endif
}

QString systemToastPayload(const AppNotificationRecord& record)
{
    JsonObject payload;
    payload["id"] = toStd(record.id);
    payload["type"] = toStd(appNotificationTypeName(record.type));
    payload["action"] = toStd(record.action);
    payload["symbol"] = toStd(record.symbol);
    payload["accountKey"] = toStd(record.accountKey);
    // Metadata that is not an object is replaced by an empty one, so a reader of the payload finds
    // an object under this key in either case.
    payload["metadata"] = record.metadata.is_object() ? record.metadata : JsonObject();
    return fromStd(writeJson(payload));
}

SystemToast systemToastFor(const AppNotificationRecord& record, int toastId)
{
    SystemToast toast;
    toast.id = toastId;
    toast.title = record.title;
    toast.body = record.body;
    // A source of only spaces trims to an empty string, which stands for no third line.
    toast.subtitle = record.source.trimmed();
    toast.payload = systemToastPayload(record);
    return toast;
}

SystemNotificationBackend::SystemNotificationBackend(FacilityFactory factory)
    : m_factory(factory ? std::move(factory) : FacilityFactory(&createLocalNotificationFacility))
{
}

SystemNotificationBackend::~SystemNotificationBackend() = default;

QCoro::Task<void> SystemNotificationBackend::init(PayloadHandler onPayload)
{
    if (m_initialized)
        co_return;
    // Set before the attempt, so a second init returns at once even if the first one failed.
    m_initialized = true;
    // This reason stands when the factory returns null; otherwise the facility's result or an
    // exception's text replaces it.
    FacilityResult result{false, QStringLiteral("no_facility")};
    try {
        m_facility = m_factory();
        if (m_facility)
            result = m_facility->initialize(LocalNotificationIdentity{}, std::move(onPayload));
    } catch (const std::exception& e) {
        result = {false, QString::fromUtf8(e.what())};
    } catch (...) {
        result = {false, QStringLiteral("unknown_error")};
    }
    m_available = result.ok;
    if (!m_available) {
        // Dropping the failed facility also makes ensurePermissionForShow return false, since it
        // tests the pointer.
        m_facility.reset();
        logNotificationIssue("SystemNotificationBackend", QStringLiteral("notification_system_unavailable"),
                             QStringLiteral("reason=%1").arg(result.reason));
    }
}

bool SystemNotificationBackend::ensurePermissionForShow()
{
    return m_facility && m_facility->requestPermission();
}

QCoro::Task<void> SystemNotificationBackend::show(AppNotificationRecord record)
{
    if (!m_available || !m_facility)
        co_return;
    try {
        if (!ensurePermissionForShow()) {
            logNotificationIssue("SystemNotificationBackend", QStringLiteral("notification_system_refused"),
                                 QStringLiteral("id=%1").arg(record.id));
            co_return;
        }
        // The id is taken and the counter advanced before the wait, so overlapping calls get
        // different ids. After 2147483647 the next id is 1, which avoids signed overflow and skips
        // 0. An id is used up even when showing fails.
        const int toastId = m_nextToastId;
        m_nextToastId = m_nextToastId >= INT_MAX ? 1 : m_nextToastId + 1;
        // Arguments and task are named: temporaries inside co_await expressions are fragile.
        auto shown = m_facility->show(systemToastFor(record, toastId));
        const FacilityResult result = co_await std::move(shown);
        // A refusal reported by the facility and a thrown standard exception are logged under the
        // same key, with the reason telling them apart.
        if (!result.ok)
            logNotificationIssue("SystemNotificationBackend", QStringLiteral("notification_system_show_failed"),
                                 QStringLiteral("id=%1 reason=%2").arg(record.id, result.reason));
    } catch (const std::exception& e) {
        logNotificationIssue("SystemNotificationBackend", QStringLiteral("notification_system_show_failed"),
                             QStringLiteral("id=%1 reason=%2").arg(record.id, QString::fromUtf8(e.what())));
    }
}

} // namespace morvi
