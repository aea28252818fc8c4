#pragma once

#include <functional>

#include "common/services/notification/local_notification_facility.h"

namespace morvi {

// The toast document for the Windows notification surface: a generic binding with
// the text lines, the attribution line for a subtitle, silent default audio and the
// payload as launch argument.
QString windowsToastXml(const SystemToast& toast);

// Windows toasts, as a layer of our own: it builds the toast document and hands it,
// with the identity, to a native sink that registers the app and puts the toast up.
// Clicks come back through activate() with the toast's launch argument.
class WindowsToastFacility final : public LocalNotificationFacility
{
public:
    struct Sink
    {
        // Registers the application user model id and activator; false when refused.
        std::function<FacilityResult(const LocalNotificationIdentity&)> registerApp;
        // Shows one toast document under the given tag.
        std::function<FacilityResult(const LocalNotificationIdentity&, const QString& tag, const QString& xml)> show;
    };

    explicit WindowsToastFacility(Sink sink = {});

    FacilityResult initialize(const LocalNotificationIdentity& identity, ClickHandler onClick) override;
    QCoro::Task<FacilityResult> show(SystemToast toast) override;

    // Called by the activation path with the clicked toast's launch argument.
    void activate(const QString& launchArgument);

private:
    Sink m_sink;
    LocalNotificationIdentity m_identity;
    ClickHandler m_onClick;
    bool m_ready = false;
};

} // namespace morvi
