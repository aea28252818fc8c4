#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include "common/services/system/channel_reply.h"

namespace morvi {

// The calls the window layer makes to the window system: a method name and one argument map.
class WindowControlChannel
{
public:
    virtual ~WindowControlChannel() = default;
    virtual QCoro::Task<ChannelReply> invoke(QString method, QVariantMap arguments) = 0;
};

} // namespace morvi
