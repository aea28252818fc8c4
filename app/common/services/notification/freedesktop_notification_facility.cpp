/*
 * Sends toasts to the desktop's notification server over D-Bus and turns clicks back into
 * payloads. A successful initialize must come first: it stores the identity and click handler and
 * subscribes to the server's two signals. After that, show sends Notify and files the payload in
 * m_payloads under the id the server returns. ActionInvoked looks that id up and calls the
 * handler, and NotificationClosed drops the entry.
 */
#include "common/services/notification/freedesktop_notification_facility.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>

#include "global/dbus_reply.h"

namespace morvi {

const QString FreedesktopNotificationFacility::serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString FreedesktopNotificationFacility::objectPath = QStringLiteral("/org/freedesktop/Notifications");
const QString FreedesktopNotificationFacility::interfaceName = QStringLiteral("org.freedesktop.Notifications");

// Notify reads its arguments by position and D-Bus type, so neither this order nor the field types
// may change. The defaults ask for a new notification (replacesId 0) whose expiry is left to the
// server (-1).
QVariantList FreedesktopNotifyArguments::toList() const
{
    return {appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout};
}

FreedesktopNotifyArguments freedesktopNotifyArguments(const LocalNotificationIdentity& identity, const SystemToast& toast,
                                                      bool bodyMarkup)
{
    FreedesktopNotifyArguments args;
    args.appName = identity.appName;
    args.summary = toast.title;
    // Notify has no third text line, so the subtitle joins the body: "Filled" with subtitle "Desk"
    // goes out as two lines. Joining precedes escaping so that both parts get escaped.
    QString body = toast.body;
    if (!toast.subtitle.isEmpty())
        body += u'\n' + toast.subtitle;
    // A server that reads markup would take "<" and "&" in our plain text as tags.
    args.body = bodyMarkup ? body.toHtmlEscaped() : body;
    // "default" is the click on the notification itself, not a button.
    args.actions = {QStringLiteral("default"), QString()};
    // Sounds are the application's own cues.
    args.hints.insert(QStringLiteral("suppress-sound"), toast.audioSilent);
    return args;
}

FreedesktopNotificationFacility::FreedesktopNotificationFacility(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

FreedesktopNotificationFacility::~FreedesktopNotificationFacility()
{
    if (m_connected) {
        m_bus.disconnect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString)));
        m_bus.disconnect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint)));
    }
}

FacilityResult FreedesktopNotificationFacility::initialize(const LocalNotificationIdentity& identity, ClickHandler onClick)
{
    if (!m_bus.isConnected())
        return {false, QStringLiteral("no_session_bus")};
    QDBusConnectionInterface* bus = m_bus.interface();
    if (!bus)
        return {false, QStringLiteral("no_session_bus")};
    // A server that is not running but activatable counts as present, since D-Bus can start it on
    // the first call. The early returns leave the object unsubscribed and without a click handler.
    const bool registered = bus->isServiceRegistered(serviceName).value();
    const bool activatable = !registered && bus->activatableServiceNames().value().contains(serviceName);
    if (!registered && !activatable)
        return {false, QStringLiteral("no_notification_server")};
    m_identity = identity;
    m_onClick = std::move(onClick);
    m_connected = m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                                SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
    return {true, {}};
}

QCoro::Task<FacilityResult> FreedesktopNotificationFacility::show(SystemToast toast)
{
    // The facility may be destroyed while a reply is awaited, so after each wait members are
    // touched only if self is still set.
    QPointer<FreedesktopNotificationFacility> self(this);
    // Queried until one usable answer arrives, then remembered. An error or empty reply leaves the
    // flag false, so the next show asks again.
    if (!m_capabilitiesKnown) {
        const QDBusMessage capsCall =
            QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("GetCapabilities"));
        QDBusPendingCall capsPending = m_bus.asyncCall(capsCall);
        const QDBusMessage caps = co_await dbusReply(capsPending);
        if (!self)
            co_return FacilityResult{false, QStringLiteral("facility_gone")};
        if (caps.type() == QDBusMessage::ReplyMessage && !caps.arguments().isEmpty()) {
            m_capabilitiesKnown = true;
            m_bodyMarkup = caps.arguments().constFirst().toStringList().contains(QStringLiteral("body-markup"));
        }
    }
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Notify"));
    call.setArguments(freedesktopNotifyArguments(m_identity, toast, m_bodyMarkup).toList());
    const QString payload = toast.payload;
    QDBusPendingCall pending = m_bus.asyncCall(call);
    const QDBusMessage reply = co_await dbusReply(pending);
    if (reply.type() == QDBusMessage::ErrorMessage)
        co_return FacilityResult{false, reply.errorName()};
    if (reply.arguments().isEmpty())
        co_return FacilityResult{false, QStringLiteral("empty_reply")};
    // The id is known only from the reply, so the payload cannot be filed earlier. If the facility
    // is gone, the result is still ok but no payload is kept.
    if (self)
        self->m_payloads.insert(reply.arguments().constFirst().toUInt(), payload);
    co_return FacilityResult{true, {}};
}

void FreedesktopNotificationFacility::onActionInvoked(uint id, const QString& actionKey)
{
    // The signal can name a notification of another application; its id is not in m_payloads and
    // is ignored.
    const auto it = m_payloads.constFind(id);
    if (it == m_payloads.cend() || actionKey != QStringLiteral("default"))
        return;
    // Copied out first, so the handler can cause the entry to be removed without losing its
    // argument.
    const QString payload = it.value();
    if (m_onClick)
        m_onClick(payload);
}

void FreedesktopNotificationFacility::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason);
    m_payloads.remove(id);
}

} // namespace morvi
