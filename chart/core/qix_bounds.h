#pragma once

#include <span>

#include "core/kline_entity.h"

namespace qix {

// The value range of a pane; an absent record (std::optional) means no range.
struct QixBounds
{
    double max = 1;
    double min = 0;
    double span() const { return max - min; }
    bool operator==(const QixBounds&) const = default;
};

using KLineSpan = std::span<const KLineEntity>;

} // namespace qix
