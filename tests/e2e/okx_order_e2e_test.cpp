#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/plain_account_setup.h"
#include "e2e/app_process.h"
#include "e2e/home_board_sign_in.h"
#include "e2e/xvfb_display.h"
#include "support/async_wait.h"
#include "support/fake_backend.h"
#include "support/fake_okx.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeOkx;

namespace {

constexpr const char* kKey = "e2e-okx-order-key";
constexpr const char* kSecret = "E2EOKXORDERSECRET0123456789ABCDE";
constexpr const char* kPassphrase = "Order pass&1";

// The backend's catalogue with OKX's BTCUSDT swap: one contract is 0.0001 BTC.
void serveOkxCatalogue(FakeBackend& backend)
{
    backend.route(QStringLiteral("/api/exchangeInfo"), [](const test::FakeHttpServer::Request& r) {
        if (r.query.queryItemValue(QStringLiteral("platform")) != QLatin1String("OKX"))
            return test::FakeHttpServer::Reply::json(R"({"code":0,"msg":"success","data":{"futures":[],"spot":[]}})");
        return test::FakeHttpServer::Reply::json(
            R"({"code":0,"msg":"success","data":{"futures":[{"id":301,"platform":"OKX","type":"Futures","mode":"USDT","symbol":"BTCUSDT","prefix":"BTC","suffix":"USDT","base_asset":"BTC","quote_asset":"USDT","price_place":1,"min_trade":1,"max_trade":100000,"min_lever":1,"max_lever":100,)"
            R"("extra":"{\"instIdCode\":\"10459\",\"ctVal\":\"0.0001\",\"ctValCcy\":\"BTC\",\"settleCcy\":\"USDT\",\"lotSz\":\"1\",\"minSz\":\"1\",\"tickSz\":\"0.1\"}"}],"spot":[]}})");
    });
}

void prepareOkxApp(AppProcess& app, const FakeBackend& backend, const FakeOkx& okx)
{
    prepareExchangeApp(app, backend, okx.endpointsJson());
}

bool insertPlainOkxAccount(const AppProcess& app)
{
    return insertPlainAccount(app, QStringLiteral("OKX"), QString::fromLatin1(kKey), QString::fromLatin1(kSecret), QString::fromLatin1(kPassphrase));
}

// A user on a private display signs in through the start-up dialog and taps Buy on the quick-trade
// panel of the first home board chart, an OKX swap, while the fake OKX answers or holds its reply.
class OkxOrderOnDisplay : public XvfbCase
{
};

} // namespace

TEST_F(OkxOrderOnDisplay, QuickTradeBuyPlacesOneSwapOrderOnTheTradeSocket)
{
    struct Case
    {
        const char* name;
        std::optional<FakeOkx::OrderFault> fault;
        bool pushHeld = false;  // the order's "orders" push is held too
    };
    const Case cases[] = {
        {"okx-answered", std::nullopt},
        {"okx-reply-held-push-confirms", FakeOkx::OrderFault::holdReply},
        {"okx-reply-held-looked-up", FakeOkx::OrderFault::holdReply, true},
    };
    startDisplay(XvfbDisplay::WindowManager::None);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        serveOkxCatalogue(backend);
        ASSERT_TRUE(backend.listen());
        FakeOkx okx;
        okx.referencePrice = [](const QString&) { return 43000.0; };
        ASSERT_TRUE(okx.start());
        FakeOkx::Account account;
        account.secret = QString::fromLatin1(kSecret);
        account.passphrase = QString::fromLatin1(kPassphrase);
        okx.addAccount(QString::fromLatin1(kKey), account);

        std::optional<AppProcess> started;
        ASSERT_NO_FATAL_FAILURE(startAgainWithStored([&](AppProcess& a) { prepareOkxApp(a, backend, okx); }, insertPlainOkxAccount,
                                                     &display(), started));
        AppProcess& app = *started;
        const QString name = QString::fromLatin1(c.name);
        std::optional<XWindow> window;
        HomeBoardPoints points;
        ASSERT_NO_FATAL_FAILURE(signInOverHomeBoard(app, display(), backend, name, window, points));
        const QPoint buy = points.buy;
        auto at = [&](QPoint p) { return screenPixel(display(), p); };

        // The account's trade socket is warmed up and logged in before the tap.
        const bool tradeSocketReady = waitUntil(
            [&] {
                int loggedIn = 0;
                for (const auto& conn : okx.privateConnections())
                    loggedIn += conn->path == QLatin1String("/ws/v5/private") && conn->apiKey == QLatin1String(kKey)
                        && conn->channels.count(QStringLiteral("orders"));
                return loggedIn >= 2;  // the account's user socket and its trade socket
            },
            60000);
        EXPECT_TRUE(tradeSocketReady) << app.output().toStdString();

        ASSERT_TRUE(isBuyBlue(at(buy))) << "the quick-trade Buy surface is where expected";
        if (c.fault)
            okx.queueOrderFault(*c.fault);
        if (c.pushHeld)
            okx.pushFault = FakeOkx::PushFault::reorder;
        ASSERT_TRUE(display().click(buy));
        const bool placed = waitUntil([&] { return !okx.ledger().empty(); }, 60000);
        XvfbDisplay::save(display().screenshot(), name + QStringLiteral("-3-after-buy"));
        ASSERT_TRUE(placed) << app.output().toStdString();
        if (c.fault && !c.pushHeld) {
            // The reply never comes, the trade socket's push of the order does: that settles it.
            EXPECT_TRUE(app.waitForOutput(QStringLiteral("matchedType: orders_channel"), 60000)) << app.output().toStdString();
            EXPECT_FALSE(app.output().contains(QStringLiteral("[OrderService][submit][unknown-outcome]")));
        }
        if (c.pushHeld) {
            // Neither the reply nor the push comes: the order is looked up by its clOrdId, never sent again.
            EXPECT_TRUE(app.waitForOutput(QStringLiteral("[OrderService][submit][unknown-outcome]"), 60000))
                << app.output().toStdString();
            EXPECT_TRUE(waitUntil(
                [&] {
                    for (const auto& r : okx.requestsTo(QStringLiteral("/api/v5/trade/order")))
                        if (r.method == "GET" && !r.query.queryItemValue(QStringLiteral("clOrdId")).isEmpty())
                            return true;
                    return false;
                },
                60000));
        }
        // The lists are read again from the exchange after the order.
        EXPECT_TRUE(waitUntil([&] { return !okx.requestsTo(QStringLiteral("/api/v5/trade/orders-pending")).isEmpty(); }, 30000));
        ASSERT_EQ(okx.ledger().size(), 1u) << "one order for one tap";
        const auto& order = okx.ledger().front();
        EXPECT_EQ(order.via, QStringLiteral("ws"));
        EXPECT_EQ(order.instId, QStringLiteral("BTC-USDT-SWAP"));
        EXPECT_EQ(order.side, QStringLiteral("buy"));
        EXPECT_GT(order.sz.toInt(), 1) << "quote amount turned into whole contracts: " << order.sz.toStdString();
        EXPECT_EQ(okx.submissionsOf(order.clOrdId), 1);
        // The only REST writes are the key check's zero-size probes: the order never went again over REST.
        for (const auto& r : okx.requestsTo(QStringLiteral("/api/v5/trade/order")))
            if (r.method == "POST") {
                EXPECT_TRUE(r.body.contains(R"("sz":"0")") && !r.body.contains(order.clOrdId.toUtf8())) << r.body.constData();
            }
        EXPECT_TRUE(app.stop()) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(QLatin1String(kSecret)));
        EXPECT_FALSE(app.output().contains(QLatin1String(kPassphrase)));
    }
}
