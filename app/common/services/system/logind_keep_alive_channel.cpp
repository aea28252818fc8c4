/*
 * Holds one logind idle inhibitor for the channel and turns the bus signal PrepareForSleep into
 * the channel's two host calls. The bus is attached once, after a frame or by the first start
 * request, whichever comes first. A start request sends Inhibit and keeps the file descriptor it
 * gets back, because logind ends an inhibition when its descriptor is closed. D-Bus errors come
 * back as a ChannelReply, so the caller tells an unsupported system from a failed call by the
 * status.
 */
#include "common/services/system/logind_keep_alive_channel.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QPointer>

#include "global/clock.h"
#include "global/dbus_reply.h"

namespace morvi {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
} // namespace

std::unique_ptr<KeepAliveChannel> createSystemKeepAliveChannel()
{
    return std::make_unique<LogindKeepAliveChannel>();
}

LogindKeepAliveChannel::LogindKeepAliveChannel(QObject* parent)
    : QObject(parent)
{
    // The bus connection (a blocking hand-shake and match rule) is no part of the first frame.
    QPointer<LogindKeepAliveChannel> self(this);
    // The callback may run after the channel is gone, so it holds a QPointer and does nothing once
    // that is null.
    Clock::instance().afterFrame([self] {
        if (self)
            self->attachBus();
    });
}

void LogindKeepAliveChannel::attachBus()
{
    // Both the frame callback and invoke() come here; without the flag the signal would be
    // connected twice. It is set before the connection is tried, so a failed attempt is not
    // repeated.
    if (m_attached)
        return;
    m_attached = true;
    m_bus = QDBusConnection::systemBus();
    m_connected = m_bus.isConnected();
    if (m_connected)
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), this,
                      SLOT(onPrepareForSleep(bool)));
}

LogindKeepAliveChannel::~LogindKeepAliveChannel()
{
    if (m_connected)
        m_bus.disconnect(kService, kPath, kInterface, QStringLiteral("PrepareForSleep"), this,
                         SLOT(onPrepareForSleep(bool)));
}

void LogindKeepAliveChannel::setHostCallHandler(HostCallHandler handler)
{
    m_handler = std::move(handler);
}

void LogindKeepAliveChannel::onPrepareForSleep(bool start)
{
    // logind sends true just before the sleep and false after the wake-up.
    if (m_handler)
        m_handler(start ? QStringLiteral("systemWillSleep") : QStringLiteral("systemDidWake"));
}

QCoro::Task<ChannelReply> LogindKeepAliveChannel::invoke(QString method)
{
    // A start request may come before the frame callback has run, so it attaches the bus itself;
    // m_connected is meaningful only after that.
    if (method == QLatin1String("startKeepAlive"))
        attachBus();
    if (method != QLatin1String("startKeepAlive") || !m_connected)
        co_return ChannelReply::notImplemented();
    // While a descriptor is held, another start is answered from it and sends no second Inhibit.
    if (m_inhibitor.isValid())
        co_return ChannelReply::ok(QVariantMap{{QStringLiteral("active"), true},
                                               {QStringLiteral("detail"), QStringLiteral("logind idle inhibitor held")}});
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    // The order is fixed by logind's Inhibit: what is inhibited, who asks, why, and the mode.
    call << QStringLiteral("idle") << QStringLiteral("Morvi Direzi") << QStringLiteral("Trading terminal running")
         << QStringLiteral("block");
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = co_await dbusReply(m_bus.asyncCall(call));
    if (reply.isError()) {
        const QDBusError err = reply.error();
        // These four errors mean that nobody serves the call here, which is reported as not
        // implemented; the others, such as a denied request, keep their name and text.
        if (err.type() == QDBusError::ServiceUnknown || err.type() == QDBusError::UnknownMethod
            || err.type() == QDBusError::UnknownInterface || err.type() == QDBusError::UnknownObject)
            co_return ChannelReply::notImplemented();
        co_return ChannelReply::error(err.name(), err.message());
    }
    m_inhibitor = reply.value();
    co_return ChannelReply::ok(QVariantMap{{QStringLiteral("active"), m_inhibitor.isValid()},
                                           {QStringLiteral("detail"), QStringLiteral("logind idle inhibitor held")}});
}

} // namespace morvi
