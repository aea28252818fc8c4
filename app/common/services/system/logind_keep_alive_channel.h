/*
 * Declares the logind channel as a QObject, which it must be to receive the bus signal in a slot,
 * with the state of its one-time bus attachment.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include "common/services/system/keep_alive_channel.h"

namespace morvi {

class LogindKeepAliveChannel final : public QObject, public KeepAliveChannel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogindKeepAliveChannel)
public:
    explicit LogindKeepAliveChannel(QObject* parent = nullptr);
    ~LogindKeepAliveChannel() override;

    QCoro::Task<ChannelReply> invoke(QString method) override;
    void setHostCallHandler(HostCallHandler handler) override;
    bool hasBus() const { return m_connected; }

private slots:
    void onPrepareForSleep(bool start);

private:
    // Connects to the system bus and listens for sleep and wake, once.
    void attachBus();

    // Not connected to a bus until attachBus() assigns the system one.
    QDBusConnection m_bus{QString()};
    bool m_attached = false;
    bool m_connected = false;
    HostCallHandler m_handler;
    // The inhibition lasts as long as this descriptor is open; destroying the channel closes it.
    QDBusUnixFileDescriptor m_inhibitor;
};

} // namespace morvi
