#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include "common/services/notification/local_notification_facility.h"

namespace morvi {

// The arguments of one org.freedesktop.Notifications.Notify call.
struct FreedesktopNotifyArguments
{
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = -1;

    QVariantList toList() const;
};

// bodyMarkup: the server reads the body as markup, so text must be escaped.
FreedesktopNotifyArguments freedesktopNotifyArguments(const LocalNotificationIdentity& identity, const SystemToast& toast,
                                                      bool bodyMarkup);

// Desktop notifications over the session bus. A click on a notification's body
// invokes its "default" action, which hands the toast's payload back.
class FreedesktopNotificationFacility final : public QObject, public LocalNotificationFacility
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FreedesktopNotificationFacility)

public:
    static const QString serviceName;
    static const QString objectPath;
    static const QString interfaceName;

    explicit FreedesktopNotificationFacility(QDBusConnection bus = QDBusConnection::sessionBus());
    ~FreedesktopNotificationFacility() override;

    FacilityResult initialize(const LocalNotificationIdentity& identity, ClickHandler onClick) override;
    QCoro::Task<FacilityResult> show(SystemToast toast) override;

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    LocalNotificationIdentity m_identity;
    ClickHandler m_onClick;
    bool m_connected = false;
    bool m_capabilitiesKnown = false;
    bool m_bodyMarkup = false;
    QHash<uint, QString> m_payloads;  // server id -> payload, while shown
};

} // namespace morvi
