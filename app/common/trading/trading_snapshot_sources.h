#pragma once

#include "common/services/bridges/trading_snapshot_bridge_service.h"

namespace morvi {

// What the trading snapshot bridge watches in the running app: the stored accounts (which hold the
// current trading account) for both sides, the order service's futures positions and open orders,
// and its spot open orders; the comparison carries a TradingSnapshotComparison.
TradingSnapshotSources orderServiceSnapshotSources();

} // namespace morvi
