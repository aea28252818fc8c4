#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace morvi {

enum class SystemPowerEventKind
{
    willSleep,
    didWake,
};

// A system sleep or wake notice; timeMs is when the program received it (epoch ms).
struct SystemPowerEvent
{
    SystemPowerEventKind kind = SystemPowerEventKind::willSleep;
    qint64 timeMs = 0;
    bool operator==(const SystemPowerEvent&) const = default;
};

} // namespace morvi
