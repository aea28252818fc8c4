/*
 * Runs the stream hub and the real socket manager against a loopback exchange, with a manual clock
 * in place of real time. The endpoints file and the environment variable must be in place before
 * TradePlatform::reload, and the services are built after it. Frames then travel from the fake
 * exchange through WebSocketService into the hub, which publishes candles by signal. Two kinds of
 * waiting are needed: spinUntil for real socket traffic and clock.advance for the hub's timers.
 * The end of the test undoes the global state set at its start.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "common/models/trade_platform.h"
#include "common/services/config_service.h"
#include "common/services/market/trade_platform_router.h"
#include "common/services/market/web_socket_stream_service.h"
#include "common/services/web_socket_service.h"
#include "global/clock.h"
#include "global/service_registry.h"
#include "support/fake_exchange_service.h"
#include "support/async_wait.h"
#include "support/fake_exchange.h"

using namespace morvi;
using namespace morvi::test;

// The hub over the real socket manager against the loopback exchange.
TEST(HubOverSockets, CandlesFlowAndADroppedSocketIsSubscribedAgain)
{
    ManualClock clock;
    Clock::setInstance(&clock);
    FakeExchange fake(FakeVenue::Binance);
    ASSERT_TRUE(fake.start());
    QTemporaryDir dir;
    QFile f(dir.filePath("endpoints.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(FakeExchange::endpointsFile({&fake}));
    f.close();
    qputenv("MORVI_ENDPOINTS_FILE", f.fileName().toUtf8());
    TradePlatform::reload();

    auto& reg = ServiceRegistry::instance();
    auto& config = reg.put(std::make_unique<ConfigService>());
    config.marketMode().set("Spot");
    auto& sockets = reg.put(std::make_unique<WebSocketService>());
    sockets.setEnvProxyReader([] { return std::nullopt; });
    FakeExchangeService binance("Binance", "binance");
    TradePlatformRouter::bindService("Binance", [&binance] { return &binance; });
    auto& hub = reg.put(std::make_unique<WebSocketStreamService>());

    await(hub.subscribeKline("BTCUSDT", "1m"));
    ASSERT_TRUE(spinUntil([&] { return fake.isSubscribed("btcusdt@kline_1m") && fake.isSubscribed("btcusdt@aggTrade"); }));
    QList<KlinePayload> candles;
    QObject::connect(&hub, &WebSocketStreamService::klinePayload, [&](const KlinePayload& p) { candles << p; });
    fake.pushKline("BTCUSDT", "1m", FakeCandle{60'000, 1, 2, 0.5, 1.5, 10});
    // The last close is known once the frame has arrived, but the signal waits for the hub's 60 ms
    // flush, so the clock has to move before the candles are counted.
    ASSERT_TRUE(spinUntil([&] { return hub.getLastKlineClose("BTCUSDT").has_value(); }));
    clock.advance(60);
    ASSERT_EQ(candles.size(), 1);
    EXPECT_EQ(candles[0].kline.close, 1.5);

    const int version = hub.streamResetVersion().value();
    const int reconnects = hub.klineReconnectVersion().value();
    const int subscribes = int(fake.subscriptions().size());
    fake.dropConnections();
    // The loss must have been noticed before the clock moves, otherwise the 2000 ms could pass
    // with no reconnection timer armed.
    ASSERT_TRUE(spinUntil([&] { return !sockets.isConnected("binance_kline"); }));
    clock.advance(2000);
    ASSERT_TRUE(spinUntil([&] { return int(fake.subscriptions().size()) > subscribes; }));
    const auto& again = fake.subscriptions().last();
    EXPECT_TRUE(again.subscribe);
    EXPECT_EQ(again.topics, (QStringList{"btcusdt@kline_1m", "btcusdt@aggTrade"}));
    EXPECT_EQ(hub.streamResetVersion().value(), version + 1);
    EXPECT_EQ(hub.klineReconnectVersion().value(), reconnects + 1);

    // The services go first, while the fake service bound in the router and the manual clock still
    // exist.
    reg.reset();
    TradePlatformRouter::unbindService("Binance");
    qunsetenv("MORVI_ENDPOINTS_FILE");
    TradePlatform::reload();
    Clock::setInstance(nullptr);
}
