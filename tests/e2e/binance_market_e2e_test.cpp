#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/app_process.h"
#include "e2e/binance_account_setup.h"
#include "e2e/fake_endpoints.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {


} // namespace

// With Binance the active data source (futures mode by default), the app opens the Binance market
// sockets, subscribes its streams there and keeps running while the exchange pushes data.
TEST(BinanceMarketE2E, AppOpensTheBinanceMarketSocketsAndSubscribes)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    AppProcess app;
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();

    const QString tickerPath = QStringLiteral("/market/stream?streams=!ticker@arr");
    ASSERT_TRUE(app.waitUntil([&] { return binance.marketPaths().contains(tickerPath); }, 20000))
        << binance.marketPaths().join(' ').toStdString() << "\n" << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QLatin1String("[TradePlatformRouter][not_available] platform=Binance")));

    binance.startTicking(200);
    test::spinUntil([] { return false; }, 3000);
    // Futures mode: the USDⓈ-M ticker stream and the USDⓈ-M raw-stream socket, nothing of spot.
    EXPECT_EQ(binance.marketPaths(), (QStringList{tickerPath, QStringLiteral("/market/ws")}));
    EXPECT_TRUE(binance.subscribedStreams().contains(QStringLiteral("!ticker@arr")));
    for (const QString& s : binance.subscribedStreams())
        EXPECT_TRUE(s.contains(u'@')) << s.toStdString();
    // The app never sent a secret-bearing or malformed frame on a market socket.
    for (const auto& ev : binance.market.subscriptions())
        EXPECT_TRUE(ev.raw.startsWith("{\"method\":")) << ev.raw.constData();
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

// In spot mode the app opens the spot ticker stream and the spot raw-stream socket instead.
TEST(BinanceMarketE2E, SpotModeOpensTheSpotSockets)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    AppProcess first;
    first.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(first, binance));
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
    ASSERT_TRUE(first.stop()) << first.output().toStdString();
    ASSERT_TRUE(storeMarketMode(first, QStringLiteral("Spot")));
    ASSERT_TRUE(e2e::waitUntil([&] { return binance.marketPaths().isEmpty(); }, 10000));

    AppProcess app(first.folders());
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const QString tickerPath = QStringLiteral("/ws/!miniTicker@arr");
    ASSERT_TRUE(app.waitUntil([&] { return binance.marketPaths().contains(tickerPath); }, 20000))
        << binance.marketPaths().join(' ').toStdString() << "\n" << app.output().toStdString();
    test::spinUntil([] { return false; }, 1500);
    EXPECT_EQ(binance.marketPaths(), (QStringList{QStringLiteral("/ws"), tickerPath}));
    EXPECT_TRUE(binance.subscribedStreams().contains(QStringLiteral("!miniTicker@arr")));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
