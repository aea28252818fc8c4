#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/plain_account_setup.h"
#include "e2e/app_process.h"
#include "support/async_wait.h"
#include "support/fake_backend.h"
#include "support/fake_okx.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeOkx;

namespace {

constexpr const char* kKey = "e2e-okx-key-0001";
constexpr const char* kSecret = "E2EOKXSECRET0123456789ABCDEFGHIJ";
constexpr const char* kPassphrase = "E2e pass&phrase";

void prepareOkxApp(AppProcess& app, const FakeBackend& backend, const FakeOkx& okx)
{
    prepareExchangeApp(app, backend, okx.endpointsJson());
}

// A logged-in OKX account as an older version stored it (credentials in the plain columns).
bool insertPlainOkxAccount(const AppProcess& app)
{
    return insertPlainAccount(app, QStringLiteral("OKX"), QString::fromLatin1(kKey), QString::fromLatin1(kSecret), QString::fromLatin1(kPassphrase));
}

bool anyCandleRequest(const FakeOkx& okx)
{
    for (const auto& r : okx.requestsTo(QStringLiteral("/api/v5/market/history-candles")))
        if (!r.query.queryItemValue(QStringLiteral("instId")).isEmpty())
            return true;
    return false;
}

bool tickerSubscribed(const FakeOkx& okx)
{
    for (const QString& t : okx.market.activeTopics())
        if (t.startsWith(QLatin1String("tickers:")))
            return true;
    return false;
}

bool loggedInWith(const FakeOkx& okx, const QString& path, const QString& channel)
{
    for (const auto& c : okx.privateConnections())
        if (c->path == path && c->apiKey == QLatin1String(kKey) && c->channels.count(channel))
            return true;
    return false;
}

} // namespace

// With an OKX account logged in, OKX is the market-data source: the app loads OKX candles from
// history-candles, subscribes OKX tickers on the public socket, and its account session logs in on
// the private and business sockets (signatures checked by the fake) and takes its balances from the account channel.
TEST(OkxAccountE2E, OkxCandlesTickersAndAccountReachTheApp)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeOkx okx;
    ASSERT_TRUE(okx.start());
    FakeOkx::Account account;
    account.secret = QString::fromLatin1(kSecret);
    account.passphrase = QString::fromLatin1(kPassphrase);
    okx.addAccount(QString::fromLatin1(kKey), account);

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithStored(
        [&](AppProcess& a) { prepareOkxApp(a, backend, okx); }, insertPlainOkxAccount, nullptr, started,
        [&] {
            ASSERT_TRUE(e2e::waitUntil([&] { return okx.market.connectionCount() == 0; }, 10000));
            okx.rest.clearRequests();
        }));
    AppProcess& app = *started;

    // Candles of an OKX swap, asked in OKX's own form.
    ASSERT_TRUE(app.waitUntil([&] { return anyCandleRequest(okx); }, 20000)) << app.output().toStdString();
    const auto candles = okx.requestsTo(QStringLiteral("/api/v5/market/history-candles")).first().query;
    EXPECT_TRUE(candles.queryItemValue(QStringLiteral("instId")).endsWith(QLatin1String("-SWAP")));
    EXPECT_FALSE(candles.queryItemValue(QStringLiteral("bar")).isEmpty());
    // Tickers: the REST list and the public socket's channels.
    ASSERT_TRUE(app.waitUntil([&] { return tickerSubscribed(okx); }, 20000))
        << okx.market.acceptedPaths().join(' ').toStdString() << "\n" << app.output().toStdString();
    EXPECT_FALSE(okx.requestsTo(QStringLiteral("/api/v5/market/tickers")).isEmpty());
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[MarketPriceWidget][rows] mode=Futures"), 20000))
        << app.output().toStdString();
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

    // The account session logs in on the private socket and subscribes its channels, and on the
    // business socket for algo orders.
    ASSERT_TRUE(app.waitUntil([&] { return loggedInWith(okx, QStringLiteral("/ws/v5/private"), QStringLiteral("orders")); },
                              20000))
        << app.output().toStdString();
    EXPECT_TRUE(app.waitUntil(
        [&] { return loggedInWith(okx, QStringLiteral("/ws/v5/business"), QStringLiteral("orders-algo")); }, 20000))
        << app.output().toStdString();
    // The balances come as the account channel's frame, which the fake sends on subscription.
    EXPECT_TRUE(loggedInWith(okx, QStringLiteral("/ws/v5/private"), QStringLiteral("account")));
    EXPECT_FALSE(app.output().contains(QLatin1String("balance update refused")));
    EXPECT_FALSE(app.output().contains(QLatin1String("[TradePlatformRouter][not_available] platform=OKX")));
    // The secret and the passphrase never reach the app's output.
    EXPECT_FALSE(app.output().contains(QLatin1String(kSecret)));
    EXPECT_FALSE(app.output().contains(QLatin1String(kPassphrase)));
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
