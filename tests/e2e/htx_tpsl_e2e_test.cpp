#include <gtest/gtest.h>

#include <QDir>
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

constexpr const char* kKey = "e2e-htx-tpsl-key-0001";
constexpr const char* kSecret = "E2EHTXTPSLSECRET0123456789ABCDEF";

void prepareHtxApp(AppProcess& app, const FakeBackend& backend, const FakeHtx& htx)
{
    prepareExchangeApp(app, backend, htx.endpointsJson());
}

bool insertPlainHtxAccount(const AppProcess& app)
{
    return insertPlainAccount(app, QStringLiteral("HTX"), QString::fromLatin1(kKey), QString::fromLatin1(kSecret));
}

// The last "[HTX][tpsl-poll][rows]" line of the app's output.
QString lastRowsLine(const AppProcess& app)
{
    const QStringList lines = app.output().split(u'\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (it->contains(QLatin1String("[HTX][tpsl-poll][rows]")))
            return *it;
    return {};
}

} // namespace

// The real app with an HTX account holding a BTC-USDT long and its take-profit order: the TP/SL
// orders are read every 3 s and the position takes its TP/SL from them; what the exchange changes
// (the TP gone, a new SL) shows at the next read; a pushed closing fill reduces the position at once;
// once the position is closed the reads stop.
TEST(HtxTpSlE2E, HeldPositionShowsTheTpSlOrdersTheExchangeHolds)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeHtx htx;
    ASSERT_TRUE(htx.start());
    FakeHtx::Account account;
    account.secret = QString::fromLatin1(kSecret);
    const QString key = QString::fromLatin1(kKey);
    htx.addAccount(key, account);
    htx.positions[key + QStringLiteral("|BTC-USDT|buy")] = 3;
    const QString tp = htx.addTpSlOrder(key, QStringLiteral("BTC-USDT"), QStringLiteral("tp"), 45000, 3);

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithStored(
        [&](AppProcess& a) { prepareHtxApp(a, backend, htx); },
        insertPlainHtxAccount, nullptr, started));
    AppProcess& app = *started;

    const QString tpsl = QStringLiteral("/linear-swap-api/v1/swap_cross_tpsl_openorders");
    ASSERT_TRUE(app.waitUntil([&] { return lastRowsLine(app).contains(QLatin1String("BTC-USDT:LONG:tp=45000:sl=0")); }, 30000))
        << app.output().toStdString();
    EXPECT_TRUE(app.output().contains(QLatin1String("[HTX][tpsl-poll][start]")));

    // The exchange ends the TP and holds a new SL: the next read shows exactly that.
    htx.order(tp)->status = 7;
    htx.addTpSlOrder(key, QStringLiteral("BTC-USDT"), QStringLiteral("sl"), 41000, 3);
    ASSERT_TRUE(app.waitUntil([&] { return lastRowsLine(app).contains(QLatin1String("BTC-USDT:LONG:tp=0:sl=41000")); }, 30000))
        << app.output().toStdString();
    EXPECT_GE(htx.requestsTo(tpsl).size(), 2);

    // Closed on the exchange; its position push brings the positions again, and the reads stop.
    ASSERT_TRUE(app.waitUntil(
        [&] {
            for (const auto& c : htx.privateConnections())
                if (c->path == QLatin1String("/linear-swap-notification") && c->apiKey == key
                    && c->channels.count(QStringLiteral("positions_cross.*")))
                    return true;
            return false;
        },
        30000))
        << app.output().toStdString();
    // A closing fill pushed on the socket changes the position at once, before any read.
    htx.pushPrivate(key, QStringLiteral("orders_cross.*"),
                    R"({"op":"notify","topic":"orders_cross.btc-usdt","ts":1,"contract_code":"BTC-USDT","volume":1,"price":43000,"order_price_type":"optimal_5","direction":"sell","offset":"close","status":6,"lever_rate":10,"order_id":777001,"order_id_str":"777001","created_at":1,"trade_volume":1,"trade_avg_price":43000})");
    ASSERT_TRUE(app.waitUntil(
        [&] { return app.output().contains(QLatin1String("[HTX][WS][position][optimistic-reduce] accountKey=HTX:id:1 symbol=BTC-USDT side=LONG from=3 closeQty=1 rawQty=1 to=2")); },
        30000))
        << app.output().right(4000).toStdString();
    htx.positions.clear();
    htx.pushPrivate(key, QStringLiteral("positions_cross.*"),
                    R"({"op":"notify","topic":"positions_cross.BTC-USDT","ts":1,"data":[{"contract_code":"BTC-USDT","volume":0,"direction":"buy"}]})");
    ASSERT_TRUE(app.waitUntil([&] { return app.output().contains(QLatin1String("[HTX][tpsl-poll][stop]")); }, 30000))
        << app.output().toStdString();
    EXPECT_TRUE(lastRowsLine(app).contains(QLatin1String("count=0"))) << lastRowsLine(app).toStdString();
    EXPECT_FALSE(app.output().contains(QLatin1String(kSecret)));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}
