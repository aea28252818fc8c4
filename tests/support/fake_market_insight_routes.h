#pragma once

#include <functional>

#include <QtGlobal>

#include "support/fake_exchange.h"
#include "support/fake_http_server.h"

namespace morvi::test {

// The public REST answers the market-intelligence providers read, made up from the time: open-interest history
// (1000 + minutes since the epoch mod 500 per sample of the asked period, ending now), funding every 8 h
// (alternately 0.0001 and -0.00005) and recent trades (one a second ending now, ids counting, sides
// alternating, prices 100 to 100.9). Binance's open interest and funding are FakeBinance's own.
void installMarketInsightRoutes(FakeHttpServer& rest, FakeVenue venue, std::function<qint64()> nowMs);

} // namespace morvi::test
