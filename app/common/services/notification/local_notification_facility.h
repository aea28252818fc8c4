#pragma once

#include <functional>
#include <memory>

#include <QString>

#include <QCoro/QCoroTask>

namespace morvi {

// Who the application is to the operating system's notification surface.
struct LocalNotificationIdentity
{
    QString appName = QStringLiteral("Morvi Direzi");
    QString appUserModelId = QStringLiteral("Morvi.Direzi.Desktop");
    QString activatorId = QStringLiteral("{6C1F3A52-9B7E-4D2A-8E61-2F4C7B9D0A15}");
};

// One toast as handed to the platform.
struct SystemToast
{
    int id = 0;
    QString title;     // first line
    QString body;      // second line
    QString subtitle;  // third line; empty for none
    QString payload;   // given back when the toast is clicked
    QString audioSource = QStringLiteral("ms-winsoundevent:Notification.Default");
    bool audioSilent = true;
    bool audioLoop = false;
};

struct FacilityResult
{
    bool ok = false;
    QString reason;
};

// The platform's local-notification facility.
class LocalNotificationFacility
{
public:
    using ClickHandler = std::function<void(const QString& payload)>;

    virtual ~LocalNotificationFacility() = default;
    virtual FacilityResult initialize(const LocalNotificationIdentity& identity, ClickHandler onClick) = 0;
    virtual bool requestPermission() { return true; }
    // By value: the call may complete after the caller's copy is gone.
    virtual QCoro::Task<FacilityResult> show(SystemToast toast) = 0;
};

// The facility of this platform: Windows toasts on Windows, freedesktop notifications
// elsewhere; nullptr when the platform offers none.
std::unique_ptr<LocalNotificationFacility> createLocalNotificationFacility();

} // namespace morvi
