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
#include "support/fake_htx.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeHtx;

namespace {

constexpr const char* kKey = "e2e-htx-key-0001";
constexpr const char* kSecret = "E2EHTXSECRET0123456789ABCDEFGHIJ";

void prepareHtxApp(AppProcess& app, const FakeBackend& backend, const FakeHtx& htx)
{
    prepareExchangeApp(app, backend, htx.endpointsJson());
}

// A logged-in HTX account as an older version stored it (credentials in the plain columns).
bool insertPlainHtxAccount(const AppProcess& app)
{
    return insertPlainAccount(app, QStringLiteral("HTX"), QString::fromLatin1(kKey), QString::fromLatin1(kSecret));
}

bool anyCandleRequest(const FakeHtx& htx)
{
    for (const auto& r : htx.requestsTo(QStringLiteral("/linear-swap-ex/market/history/kline")))
        if (!r.query.queryItemValue(QStringLiteral("contract_code")).isEmpty())
            return true;
    return false;
}

bool detailSubscribed(const FakeHtx& htx)
{
    for (const QString& t : htx.market.activeTopics())
        if (t.startsWith(QLatin1String("market.")) && t.endsWith(QLatin1String(".detail")))
            return true;
    return false;
}

bool signedInWith(const FakeHtx& htx, const QString& path, const QString& channel)
{
    for (const auto& c : htx.privateConnections())
        if (c->path == path && c->apiKey == QLatin1String(kKey) && c->channels.count(channel))
            return true;
    return false;
}

} // namespace

// With an HTX account logged in, HTX is the market-data source: the app loads HTX swap candles,
// subscribes the 24-hour detail topics on the gzip market socket, and its account session signs in on
// the swap notification socket (signature checked by the fake), subscribes its topics and reads its
// balance from swap_balance_valuation.
TEST(HtxAccountE2E, HtxCandlesTickersAndAccountReachTheApp)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeHtx htx;
    ASSERT_TRUE(htx.start());
    FakeHtx::Account account;
    account.secret = QString::fromLatin1(kSecret);
    htx.addAccount(QString::fromLatin1(kKey), account);

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithStored(
        [&](AppProcess& a) { prepareHtxApp(a, backend, htx); }, insertPlainHtxAccount, nullptr, started,
        [&] {
            ASSERT_TRUE(e2e::waitUntil([&] { return htx.market.connectionCount() == 0; }, 10000));
            htx.rest.clearRequests();
        }));
    AppProcess& app = *started;

    // Candles of an HTX swap, asked in HTX's own form.
    ASSERT_TRUE(app.waitUntil([&] { return anyCandleRequest(htx); }, 20000)) << app.output().toStdString();
    const auto candles = htx.requestsTo(QStringLiteral("/linear-swap-ex/market/history/kline")).first().query;
    EXPECT_TRUE(candles.queryItemValue(QStringLiteral("contract_code")).contains(u'-'));
    EXPECT_FALSE(candles.queryItemValue(QStringLiteral("period")).isEmpty());
    // Tickers: the REST list and the market socket's detail topics.
    ASSERT_TRUE(app.waitUntil([&] { return detailSubscribed(htx); }, 20000))
        << htx.market.acceptedPaths().join(' ').toStdString() << "\n" << app.output().toStdString();
    EXPECT_FALSE(htx.requestsTo(QStringLiteral("/linear-swap-ex/market/detail/batch_merged")).isEmpty());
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

    // The account session signs in on the swap notification socket and subscribes its topics.
    ASSERT_TRUE(app.waitUntil(
        [&] { return signedInWith(htx, QStringLiteral("/linear-swap-notification"), QStringLiteral("orders_cross.*")); },
        20000))
        << app.output().toStdString();
    EXPECT_TRUE(signedInWith(htx, QStringLiteral("/linear-swap-notification"), QStringLiteral("accounts_unify.USDT")));
    EXPECT_TRUE(signedInWith(htx, QStringLiteral("/linear-swap-notification"), QStringLiteral("positions_cross.*")));
    // The balance: a signed POST the fake accepted.
    EXPECT_TRUE(app.waitUntil(
        [&] { return !htx.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_balance_valuation")).isEmpty(); }, 20000))
        << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QLatin1String("[HTX][rest] POST /linear-swap-api/v1/swap_balance_valuation")))
        << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QLatin1String("[TradePlatformRouter][not_available] platform=HTX")));
    // The secret never reaches the app's output.
    EXPECT_FALSE(app.output().contains(QLatin1String(kSecret)));
    if (qEnvironmentVariableIsSet("HTX_E2E_DUMP"))
        fprintf(stderr, "%s\n", app.output().toStdString().c_str());
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
