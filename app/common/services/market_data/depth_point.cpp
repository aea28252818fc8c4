/*
 * Builds a cumulative depth curve by sorting a copy of one side best price first and summing
 * quantities outward.
 */
#include "common/services/market_data/depth_point.h"

#include <algorithm>

namespace morvi {

std::vector<DepthPoint> buildDepthPoints(const std::vector<DepthLevelModel>& levels, bool bids)
{
    std::vector<DepthLevelModel> sorted = levels;
    std::sort(sorted.begin(), sorted.end(), [bids](const DepthLevelModel& a, const DepthLevelModel& b) {
        return bids ? a.price > b.price : a.price < b.price;
    });
    std::vector<DepthPoint> out;
    out.reserve(sorted.size());
    double total = 0;
    for (const DepthLevelModel& l : sorted) {
        // Counting negatives as 0 keeps the total from falling: quantities 2, -1, 3 give totals 2,
        // 2, 5.
        const double q = l.qty < 0 ? 0 : l.qty;
        total += q;
        out.push_back({l.price, q, total});
    }
    return out;
}

} // namespace morvi
