#pragma once

#include <functional>
#include <memory>

#include <QString>

#include <QCoro/QCoroTask>

#include "common/services/system/channel_reply.h"

namespace morvi {

// The keep-alive channel: the program asks the system to stay awake; the system
// tells the program when it is about to sleep and when it woke up
// ("systemWillSleep", "systemDidWake").
class KeepAliveChannel
{
public:
    using HostCallHandler = std::function<void(const QString& method)>;

    virtual ~KeepAliveChannel() = default;
    // "startKeepAlive": a map with "active" and "detail", a boolean, or nothing.
    virtual QCoro::Task<ChannelReply> invoke(QString method) = 0;
    // An empty handler removes it.
    virtual void setHostCallHandler(HostCallHandler handler) = 0;
};

// logind over the system D-Bus where one answers: an idle inhibitor keeps the machine
// awake and PrepareForSleep gives the sleep and wake notices. Without a bus, nothing.
std::unique_ptr<KeepAliveChannel> createSystemKeepAliveChannel();

} // namespace morvi
