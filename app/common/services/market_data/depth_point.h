#pragma once

#include <vector>

#include "common/services/market_data/depth_book_model.h"

namespace morvi {

// One point of a cumulative depth curve: a level's price, its quantity (never below 0) and the
// quantity summed from the best price of its side.
struct DepthPoint
{
    double price = 0;
    double qty = 0;
    double cumulativeQty = 0;
    bool operator==(const DepthPoint&) const = default;
};

// Cumulative points of one side, best price first (bids descending, asks ascending).
std::vector<DepthPoint> buildDepthPoints(const std::vector<DepthLevelModel>& levels, bool bids);

} // namespace morvi
