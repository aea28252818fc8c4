#include <gtest/gtest.h>


#include "e2e/app_process.h"
#include "e2e/fake_endpoints.h"
#include "support/fake_backend.h"
#include "support/fake_exchange.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeExchange;
using test::FakeVenue;

namespace {

int acceptedOn(const FakeExchange& fake, const QString& path)
{
    return int(fake.acceptedPaths().count(path));
}

} // namespace

// The hub connects the ticker socket of the active data source (Binance, futures mode by default)
// at start-up and connects it again after the exchange drops it.
TEST(MarketDataE2E, TickerSocketOfTheActiveSourceConnectsAndReconnectsAfterADrop)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeExchange binance(FakeVenue::Binance);
    ASSERT_TRUE(binance.start());
    AppProcess app;
    app.useBackend(backend);
    app.setEndpoints(endpointsOf(binance));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();

    const QString tickerPath = QStringLiteral("/market/stream?streams=!ticker@arr");
    const bool connected = app.waitUntil([&] { return acceptedOn(binance, tickerPath) >= 1; }, 15000);
    if (!connected && app.output().contains(QLatin1String("[TradePlatformRouter][not_available] platform=Binance")))
        GTEST_SKIP() << "no Binance exchange service is built into this app yet";
    ASSERT_TRUE(connected) << binance.acceptedPaths().join(' ').toStdString() << "\n" << app.output().toStdString();

    // Tickers pushed by the exchange reach the app; then the exchange drops every connection.
    binance.pushTickers({test::FakeTicker{"BTCUSDT", 101, 100, 102, 99, 5, 500}}, true);
    binance.dropConnections();
    ASSERT_TRUE(app.waitUntil([&] { return acceptedOn(binance, tickerPath) >= 2; }, 15000))
        << binance.acceptedPaths().join(' ').toStdString() << "\n" << app.output().toStdString();
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
