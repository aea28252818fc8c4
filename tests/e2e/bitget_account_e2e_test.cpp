#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/app_process.h"
#include "support/async_wait.h"
#include "support/fake_backend.h"
#include "e2e/bitget_account_setup.h"
#include "support/fake_bitget.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBitget;

namespace {

bool anyCandleRequest(const FakeBitget& bitget)
{
    for (const auto& r : bitget.requestsTo(QStringLiteral("/api/v3/market/candles")))
        if (!r.query.queryItemValue(QStringLiteral("symbol")).isEmpty())
            return true;
    return false;
}

bool tickerSubscribed(const FakeBitget& bitget)
{
    for (const QString& t : bitget.market.activeTopics())
        if (t.startsWith(QLatin1String("ticker:")))
            return true;
    return false;
}

bool loggedInWith(const FakeBitget& bitget, const QString& topic)
{
    for (const auto& c : bitget.privateConnections())
        if (c->path == QLatin1String("/v3/ws/private") && c->apiKey == QLatin1String(kBitgetE2EKey) && c->topics.count(topic))
            return true;
    return false;
}

} // namespace

// With a Bitget account logged in, Bitget is the market-data source: the app loads Bitget candles
// from the v3 candle endpoint, subscribes Bitget tickers on the public socket, and its account
// session signs in on the private socket (signature checked by the fake), subscribes the account's
// topics and takes its balances from the account topic and the signed assets endpoint.
TEST(BitgetAccountE2E, BitgetCandlesTickersAndAccountReachTheApp)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBitget bitget;
    ASSERT_TRUE(bitget.start());
    addBitgetE2EAccount(bitget);

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithStored(
        [&](AppProcess& a) { prepareBitgetApp(a, backend, bitget); }, insertPlainBitgetAccount, nullptr, started,
        [&] {
            ASSERT_TRUE(e2e::waitUntil([&] { return bitget.market.connectionCount() == 0; }, 10000));
            bitget.rest.clearRequests();
        }));
    AppProcess& app = *started;

    // Candles of a Bitget contract, asked in Bitget's own form.
    ASSERT_TRUE(app.waitUntil([&] { return anyCandleRequest(bitget); }, 20000)) << app.output().toStdString();
    const auto candles = bitget.requestsTo(QStringLiteral("/api/v3/market/candles")).first().query;
    EXPECT_TRUE(candles.queryItemValue(QStringLiteral("category")).endsWith(QLatin1String("-FUTURES")))
        << candles.toString().toStdString();
    EXPECT_FALSE(candles.queryItemValue(QStringLiteral("interval")).isEmpty());
    // Tickers: the REST list and the public socket's shards.
    ASSERT_TRUE(app.waitUntil([&] { return tickerSubscribed(bitget); }, 20000))
        << bitget.market.acceptedPaths().join(' ').toStdString() << "\n" << app.output().toStdString();
    EXPECT_FALSE(bitget.requestsTo(QStringLiteral("/api/v3/market/tickers")).isEmpty());
    EXPECT_TRUE(app.waitUntil(
        [&] {
            for (const QString& line : app.output().split(u'\n'))
                if (line.contains(QLatin1String("[MarketPriceWidget][rows] mode=Futures"))
                    && line.contains(QLatin1String("first=BTCUSDT")))
                    return true;
            return false;
        },
        20000))
        << app.output().toStdString();

    // The account session signs in on the private socket and subscribes its topics.
    ASSERT_TRUE(app.waitUntil([&] { return loggedInWith(bitget, QStringLiteral("position")); }, 20000))
        << app.output().toStdString();
    for (const char* topic : {"account", "order", "fill", "strategy-order"})
        EXPECT_TRUE(loggedInWith(bitget, QString::fromLatin1(topic))) << topic;
    // The balances: the signed assets endpoint (its signature checked) and the account topic's frame.
    EXPECT_TRUE(app.waitUntil([&] { return !bitget.requestsTo(QStringLiteral("/api/v3/account/assets")).isEmpty(); }, 20000));
    EXPECT_FALSE(app.output().contains(QLatin1String("balance update refused")));
    EXPECT_FALSE(app.output().contains(QLatin1String("[TradePlatformRouter][not_available] platform=Bitget")));
    EXPECT_FALSE(app.output().contains(QLatin1String("sign signature error")));
    // The open orders and positions are read from the exchange, every request signed as Bitget checks it.
    EXPECT_TRUE(app.waitUntil([&] { return !bitget.requestsTo(QStringLiteral("/api/v3/trade/unfilled-orders")).isEmpty(); }, 20000))
        << app.output().toStdString();
    // Futures order history is asked for over the last seven days, spot history without a window; each
    // list names at most 100 rows.
    ASSERT_TRUE(app.waitUntil([&] { return !bitget.requestsTo(QStringLiteral("/api/v3/trade/history-orders")).isEmpty(); },
                              20000))
        << app.output().toStdString();
    for (const auto& r : bitget.requestsTo(QStringLiteral("/api/v3/trade/history-orders"))) {
        const QString category = r.query.queryItemValue(QStringLiteral("category"));
        EXPECT_EQ(r.query.hasQueryItem(QStringLiteral("startTime")), category != QLatin1String("SPOT"))
            << r.query.toString().toStdString();
        EXPECT_EQ(r.query.queryItemValue(QStringLiteral("limit")), QStringLiteral("100"));
    }
    // The secret and the passphrase never reach the app's output.
    EXPECT_FALSE(app.output().contains(QLatin1String(kBitgetE2ESecret)));
    EXPECT_FALSE(app.output().contains(QLatin1String(kBitgetE2EPassphrase)));
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
