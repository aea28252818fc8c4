// The exchange clock for the decoder fuzz targets: no server time was ever measured, so the rule
// compares candle times with the local clock.
#include "common/services/binance/binance_time_sync.h"

namespace morvi {

std::optional<qint64> BinanceTimeSync::offsetMs(const QString&) { return std::nullopt; }

} // namespace morvi
