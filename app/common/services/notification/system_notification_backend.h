#pragma once

#include <functional>
#include <memory>

#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/notification/app_notification_record.h"
#include "common/services/notification/local_notification_facility.h"

namespace morvi {

// The toast's launch argument: {"id","type","action","symbol","accountKey","metadata"}.
QString systemToastPayload(const AppNotificationRecord& record);
// Title, body, the source as third line when not blank, silent default audio, the payload.
SystemToast systemToastFor(const AppNotificationRecord& record, int toastId);

// Puts records on the operating system's notification surface and reports clicks.
class SystemNotificationBackend final
{
    Q_DISABLE_COPY_MOVE(SystemNotificationBackend)

public:
    using PayloadHandler = std::function<void(const QString& payload)>;
    using FacilityFactory = std::function<std::unique_ptr<LocalNotificationFacility>()>;

    // The factory runs at init; by default the platform's facility.
    explicit SystemNotificationBackend(FacilityFactory factory = {});
    ~SystemNotificationBackend();

    // Once per backend; a failed initialisation is not retried.
    QCoro::Task<void> init(PayloadHandler onPayload);
    // Shows one toast; every failure is logged, none is thrown.
    QCoro::Task<void> show(AppNotificationRecord record);
    bool ensurePermissionForShow();

    bool isInitialized() const { return m_initialized; }
    bool isAvailable() const { return m_available; }
    int nextToastId() const { return m_nextToastId; }
    void setNextToastIdForTest(int id) { m_nextToastId = id; }

private:
    FacilityFactory m_factory;
    std::unique_ptr<LocalNotificationFacility> m_facility;
    bool m_initialized = false;
    bool m_available = false;
    int m_nextToastId = 1;
};

} // namespace morvi
