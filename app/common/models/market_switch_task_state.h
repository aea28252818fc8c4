#pragma once

#include <QString>

namespace morvi {

enum class MarketSwitchTaskStatus { pending, running, success, failed };

// One named step of a market-mode switch as the progress panel shows it.
struct MarketSwitchTaskState
{
    QString id;
    QString title;  // text key
    MarketSwitchTaskStatus status = MarketSwitchTaskStatus::pending;

    bool operator==(const MarketSwitchTaskState&) const = default;
};

} // namespace morvi
