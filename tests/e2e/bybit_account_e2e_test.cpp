#include <cmath>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "e2e/plain_account_setup.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/home_table_probe.h"
#include "e2e/home_board_sign_in.h"
#include "e2e/xvfb_display.h"
#include "support/async_wait.h"
#include "support/fake_backend.h"
#include "support/fake_bybit.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBybit;

namespace {

constexpr const char* kKey = "E2EBYBITKEY0000001";
constexpr const char* kSecret = "e2eBybitSecret0123456789abcdefghijk";

void prepareBybitApp(AppProcess& app, const FakeBackend& backend, const FakeBybit& bybit)
{
    prepareExchangeApp(app, backend, bybit.endpointsJson());
}

// A logged-in Bybit account as an older version stored it (credentials in the plain columns).
bool insertPlainBybitAccount(const AppProcess& app)
{
    return insertPlainAccount(app, QStringLiteral("ByBit"), QString::fromLatin1(kKey), QString::fromLatin1(kSecret));
}

bool anyOkKlineAnswer(const FakeBybit& bybit)
{
    for (const auto& r : bybit.requestsTo(QStringLiteral("/v5/market/kline")))
        if (!r.query.queryItemValue(QStringLiteral("symbol")).isEmpty())
            return true;
    return false;
}

bool tickerSubscribed(const FakeBybit& bybit)
{
    for (const QString& t : bybit.market.activeTopics())
        if (t.startsWith(QLatin1String("tickers.")))
            return true;
    return false;
}

// The trade socket logged in, each time under its own request id.
void expectTradeSocketLoginsCarryTheirRequestId(const FakeBybit& bybit)
{
    int logins = 0;
    for (const QByteArray& frame : bybit.framesReceivedOn(QStringLiteral("/v5/trade")))
        if (frame.contains(R"("op":"auth")")) {
            ++logins;
            EXPECT_TRUE(frame.startsWith(R"({"reqId":"auth_)")) << frame.constData();
        }
    EXPECT_GE(logins, 1);
}

} // namespace

// With a Bybit account logged in, Bybit is the market-data source: the app loads Bybit candles over
// v5 REST, subscribes Bybit tickers on the public stream, and its account session signs in on the
// private socket (signature checked by the fake) and reads the wallet.
TEST(BybitAccountE2E, BybitCandlesTickersAndAccountReachTheApp)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBybit bybit;
    ASSERT_TRUE(bybit.start());
    FakeBybit::Account account;
    account.secret = QString::fromLatin1(kSecret);
    bybit.addAccount(QString::fromLatin1(kKey), account);

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithStored(
        [&](AppProcess& a) { prepareBybitApp(a, backend, bybit); }, insertPlainBybitAccount, nullptr, started,
        [&] {
            ASSERT_TRUE(e2e::waitUntil([&] { return bybit.market.connectionCount() == 0; }, 10000));
            bybit.rest.clearRequests();
        }));
    AppProcess& app = *started;

    // Candles of a Bybit symbol, asked in Bybit's own form.
    ASSERT_TRUE(app.waitUntil([&] { return anyOkKlineAnswer(bybit); }, 20000)) << app.output().toStdString();
    const auto kline = bybit.requestsTo(QStringLiteral("/v5/market/kline")).first().query;
    EXPECT_EQ(kline.queryItemValue(QStringLiteral("category")), QStringLiteral("linear"));
    EXPECT_FALSE(kline.queryItemValue(QStringLiteral("interval")).isEmpty());
    // Tickers: the REST list and the public stream's topics.
    ASSERT_TRUE(app.waitUntil([&] { return tickerSubscribed(bybit); }, 20000))
        << bybit.market.acceptedPaths().join(' ').toStdString() << "\n" << app.output().toStdString();
    EXPECT_FALSE(bybit.requestsTo(QStringLiteral("/v5/market/tickers")).isEmpty());
    // The market list shows the fake's linear tickers.
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[MarketPriceWidget][rows] mode=Futures shown=2 first=BTCUSDT"), 20000))
        << app.output().toStdString();
    bybit.market.pushTickers(bybit.linearTickers, true);

    // The account session signs in on the private socket and subscribes its topics.
    ASSERT_TRUE(app.waitUntil(
        [&] {
            for (const auto& c : bybit.privateConnections())
                if (c->apiKey == QLatin1String(kKey) && c->topics.count(QStringLiteral("order")))
                    return true;
            return false;
        },
        20000))
        << app.output().toStdString();
    EXPECT_TRUE(app.waitUntil([&] { return !bybit.requestsTo(QStringLiteral("/v5/account/wallet-balance")).isEmpty(); },
                              20000));
    EXPECT_FALSE(app.output().contains(QLatin1String("[TradePlatformRouter][not_available] platform=ByBit")));
    // The secret and signatures never reach the app's output.
    EXPECT_FALSE(app.output().contains(QLatin1String(kSecret)));
    EXPECT_TRUE(app.isRunning());
    // The private socket drops and the app opens it again; its login is still waiting for an answer
    // when the app is told to exit: the shutdown must end cleanly all the same.
    const int authsBefore = int(bybit.framesReceivedOn(QStringLiteral("/v5/private")).size());
    bybit.queueAuthFault(FakeBybit::AuthFault::silent);
    bybit.dropPrivateSockets();
    EXPECT_TRUE(app.waitUntil(
        [&] {
            const auto frames = bybit.framesReceivedOn(QStringLiteral("/v5/private"));
            for (int i = authsBefore; i < frames.size(); ++i)
                if (frames[i].contains("\"op\":\"auth\""))
                    return true;
            return false;
        },
        20000))
        << app.output().toStdString();
    EXPECT_TRUE(app.stop()) << "exit code " << app.exitCode() << " status " << int(app.exitStatus()) << "\n"
                            << app.output().toStdString();
}

namespace {

// The backend's Bybit catalogue: the contracts' lot and price filters.
const QByteArray kBybitCatalogue = R"({"code":0,"msg":"success","data":{"futures":[)"
    R"({"id":301,"platform":"ByBit","type":"Futures","mode":"USDT","symbol":"BTCUSDT","prefix":"BTC","suffix":"USDT","base_asset":"BTC","quote_asset":"USDT","price_place":1,"min_trade":0.001,"max_trade":1000,"min_lever":1,"max_lever":100,)"
    R"("extra":"{\"lotSizeFilter\":{\"qtyStep\":\"0.001\",\"minOrderQty\":\"0.001\"},\"priceFilter\":{\"tickSize\":\"0.10\"}}"},)"
    R"({"id":302,"platform":"ByBit","type":"Futures","mode":"USDT","symbol":"ETHUSDT","prefix":"ETH","suffix":"USDT","base_asset":"ETH","quote_asset":"USDT","price_place":2,"min_trade":0.01,"max_trade":10000,"min_lever":1,"max_lever":100,)"
    R"("extra":"{\"lotSizeFilter\":{\"qtyStep\":\"0.01\",\"minOrderQty\":\"0.01\"},\"priceFilter\":{\"tickSize\":\"0.01\"}}"}],"spot":[]}})";

// A user on a private display with a stored Bybit account: signs in through the start-up dialog,
// then taps Buy on the quick-trade panel of the first home board chart.
class BybitOrderOnDisplay : public XvfbCase
{
};

} // namespace

// The order reaches the fake Bybit once, over the authenticated trade socket, and the fill the fake
// reports on the private socket comes back to the app; the app exits cleanly with both sockets open.
TEST_F(BybitOrderOnDisplay, QuickTradeBuyIsPlacedOnceOnTheTradeSocket)
{
    startDisplay(XvfbDisplay::WindowManager::None);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    backend.exchangeInfo[QStringLiteral("ByBit")] = kBybitCatalogue;
    FakeBybit bybit;
    ASSERT_TRUE(bybit.start());
    FakeBybit::Account account;
    account.secret = QString::fromLatin1(kSecret);
    bybit.addAccount(QString::fromLatin1(kKey), account);
    bybit.pushOrderEvents = true;
    bybit.referencePrice = [](const QString&) { return 43010.0; };

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithStored([&](AppProcess& a) { prepareBybitApp(a, backend, bybit); }, insertPlainBybitAccount,
                                                 &display(), started));
    AppProcess& app = *started;
    std::optional<XWindow> window;
    HomeBoardPoints points;
    ASSERT_NO_FATAL_FAILURE(signInOverHomeBoard(app, display(), backend, QStringLiteral("bybit"), window, points));
    const QPoint buy = points.buy;
    auto at = [&](QPoint p) { return screenPixel(display(), p); };
    // The account's private socket is signed in before the tap, so the fill comes back on it.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& c : bybit.privateConnections())
                if (c->path == QLatin1String("/v5/private") && c->apiKey == QLatin1String(kKey) && c->topics.count(QStringLiteral("order")))
                    return true;
            return false;
        },
        90000))
        << app.output().toStdString();

    ASSERT_TRUE(isBuyBlue(at(buy))) << "the quick-trade Buy surface is where expected";
    ASSERT_TRUE(display().click(buy));
    const bool placed = waitUntil([&] { return !bybit.orders.isEmpty(); }, 60000);
    XvfbDisplay::save(display().screenshot(), QStringLiteral("bybit-3-after-buy"));
    ASSERT_TRUE(placed) << app.output().toStdString();
    ASSERT_EQ(bybit.orders.size(), 1) << "one order for one tap";
    const FakeBybit::LedgerOrder order = bybit.orders.front();
    EXPECT_EQ(order.symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(order.side, QStringLiteral("Buy"));
    EXPECT_EQ(order.category, QStringLiteral("linear"));
    EXPECT_FALSE(order.orderLinkId.isEmpty()) << "every order carries its orderLinkId";
    EXPECT_EQ(bybit.submissionsOf(order.orderLinkId), 1);
    EXPECT_TRUE(bybit.requestsTo(QStringLiteral("/v5/order/create")).isEmpty()) << "sent on the trade socket, not REST";
    expectTradeSocketLoginsCarryTheirRequestId(bybit);
    // The leverage the window carries is set on the contract before the order goes out.
    const auto leverage = bybit.requestsTo(QStringLiteral("/v5/position/set-leverage"));
    ASSERT_FALSE(leverage.isEmpty()) << app.output().right(4000).toStdString();
    EXPECT_TRUE(leverage.front().body.contains(R"("symbol":"BTCUSDT","buyLeverage":")")) << leverage.front().body.toStdString();
    // Found from the fake's side: the ledger holds it, and its fill was pushed on the account's socket.
    EXPECT_EQ(order.status, QStringLiteral("Filled"));
    ASSERT_FALSE(bybit.positions.isEmpty());
    EXPECT_GT(bybit.positions.front().size, 0);
    // 300 USDT at the chart's price (the close of the fake's forming 15-minute candle, which moves with
    // the slot), floored on the contract's lot step.
    constexpr qint64 kSlot = 15 * 60'000;
    const qint64 slot = bybit.serverTimeMs() - bybit.serverTimeMs() % kSlot;
    const double chartPrice = bybit.candleOpen(QStringLiteral("BTCUSDT"), slot, kSlot) * 1.001;
    EXPECT_NEAR(order.qty, std::floor(300 / chartPrice / 0.001) * 0.001, 1e-9) << "at " << chartPrice;
    EXPECT_TRUE(waitUntil([&] { return app.output().contains(QStringLiteral("[Bybit][Futures][WS][order.create][resp]")); }, 10000));
    XvfbDisplay::save(display().screenshot(), QStringLiteral("bybit-4-answered"));
    // The opened position is shown at once: estimated from the order, unless the exchange's own push of
    // it came first (then it already holds the fill and nothing is added on top).
    EXPECT_TRUE(waitUntil(
        [&] {
            return app.output().contains(QStringLiteral("[futures-position][optimistic-open] platform=BYBIT"))
                || app.output().contains(QStringLiteral("[futures-position][optimistic-skip-reported]"));
        },
        10000))
        << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QLatin1String(kSecret)));
    EXPECT_TRUE(app.stop()) << "exit code " << app.exitCode() << "\n" << app.output().toStdString();
}

// A limit buy typed into the order window (Ctrl+N on the home chart, keys only) reaches the fake Bybit once,
// as typed, on the trade socket; the home tables list it among the open orders, and its cancel button there
// cancels it. The fake's ledger agrees at each step, and the position it holds is left alone.
TEST_F(BybitOrderOnDisplay, ALimitBuyFromTheWindowIsListedInTheTablesAndCancelledThere)
{
    startDisplay(XvfbDisplay::WindowManager::None);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    backend.exchangeInfo[QStringLiteral("ByBit")] = kBybitCatalogue;
    FakeBybit bybit;
    ASSERT_TRUE(bybit.start());
    FakeBybit::Account account;
    account.secret = QString::fromLatin1(kSecret);
    bybit.addAccount(QString::fromLatin1(kKey), account);
    bybit.pushOrderEvents = true;
    bybit.referencePrice = [](const QString&) { return 43010.0; };
    // A position, so that the tables show a row whose buttons lead to the tabs above them.
    FakeBybit::LedgerPosition held;
    held.apiKey = QString::fromLatin1(kKey);
    held.size = 0.02;
    held.avgPrice = 42990;
    held.markPrice = 43010;
    bybit.positions.append(held);

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithStored([&](AppProcess& a) { prepareBybitApp(a, backend, bybit); }, insertPlainBybitAccount,
                                                 &display(), started));
    AppProcess& app = *started;
    const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
    ASSERT_TRUE(window);
    ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *window, backend.userEmail, backend.userPassword));
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& c : bybit.privateConnections())
                if (c->path == QLatin1String("/v5/private") && c->apiKey == QLatin1String(kKey)
                    && c->topics.count(QStringLiteral("order")))
                    return true;
            return false;
        },
        30000))
        << app.output().toStdString();
    // The position's row shows its two operate buttons (at the restored size the action column comes into view
    // with the sideways wheel).
    QImage shot;
    QList<QRect> buttons;
    const QPoint overPositions = window->toScreen({window->geometry().width() * 3 / 5, window->geometry().height() - 88});
    const bool rowShown = waitUntil(
        [&] {
            shot = window->grab();
            buttons = home_tables::operateButtons(shot);
            if (buttons.size() < 2)
                display().click(overPositions, 7);
            return buttons.size() == 2;
        },
        30000);
    ASSERT_TRUE(rowShown) << buttons.size() << " buttons in "
                          << XvfbDisplay::save(shot, QStringLiteral("bybit-limit-positions")).toStdString() << "\n"
                          << app.output().right(4000).toStdString();

    // A limit buy below the market, typed into the order window.
    const double price = 42800.5;
    ASSERT_NO_FATAL_FAILURE(sendLimitBuyFromOrderWindow(app, display(), *window, price, QStringLiteral("bybit-limit")));
    const auto limits = [&] {
        QList<FakeBybit::LedgerOrder> out;
        for (const FakeBybit::LedgerOrder& o : bybit.orders)
            if (o.orderType == QLatin1String("Limit"))
                out.append(o);
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return limits().size() == 1; }, 30000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("bybit-limit-not-placed")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    const FakeBybit::LedgerOrder placed = limits().front();
    EXPECT_EQ(placed.apiKey, QLatin1String(kKey));
    EXPECT_EQ(placed.category, QStringLiteral("linear"));
    EXPECT_EQ(placed.symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(placed.side, QStringLiteral("Buy"));
    EXPECT_DOUBLE_EQ(placed.price, price) << "the order as typed";
    EXPECT_DOUBLE_EQ(placed.qty, 0.01);
    EXPECT_EQ(placed.status, QStringLiteral("New"));
    ASSERT_FALSE(placed.orderLinkId.isEmpty()) << "every order carries its orderLinkId";
    EXPECT_EQ(bybit.submissionsOf(placed.orderLinkId), 1);
    EXPECT_TRUE(bybit.requestsTo(QStringLiteral("/v5/order/create")).isEmpty()) << "sent on the trade socket, not REST";
    expectTradeSocketLoginsCarryTheirRequestId(bybit);

    // Listed among the open orders of the tables: the second tab, the cancel column scrolled into view.
    // Read once the bar has settled: its titles change width as their counts come in.
    QList<QRect> tabs;
    ASSERT_TRUE(waitUntil(
        [&] {
            tabs = home_tables::tabTitles(window->grabSettled(), buttons[0]);
            return tabs.size() == 5;
        },
        20000))
        << tabs.size() << " tabs in " << XvfbDisplay::save(window->grab(), QStringLiteral("bybit-limit-tabs")).toStdString();
    const QPoint overTable = window->toScreen({buttons[0].left() - 300, buttons[0].center().y()});
    QList<QRect> cancels;
    // The first click may only end the order window's hold on the pointer: the tab is clicked until the
    // table shows its rows' cancel buttons.
    QElapsedTimer sinceClick;
    const bool listed = waitUntil(
        [&] {
            shot = window->grab();
            cancels = home_tables::cancelButtons(shot);
            if (cancels.isEmpty() && (!sinceClick.isValid() || sinceClick.elapsed() > 1500)) {
                // The titles may have widened since they were read (a count came in late): read them again.
                if (const QList<QRect> now = home_tables::tabTitles(shot, buttons[0]); now.size() == 5)
                    tabs = now;
                display().click(window->toScreen(tabs[1].center()));
                sinceClick.start();
            } else if (cancels.isEmpty()) {
                display().click(overTable, 7);
            }
            return cancels.size() == 1;
        },
        20000);
    XvfbDisplay::save(shot, QStringLiteral("bybit-limit-2-listed"));
    ASSERT_TRUE(listed) << cancels.size() << " cancel buttons\n" << app.output().right(6000).toStdString();

    // Its cancel button cancels exactly that order, once.
    const int cancelsBefore = bybit.cancelRequests();
    ASSERT_TRUE(display().click(window->toScreen(cancels[0].center())));
    EXPECT_TRUE(waitUntil([&] { return !bybit.orderByLinkId(placed.orderLinkId)->live(); }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bybit-limit-not-cancelled")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_EQ(bybit.orderByLinkId(placed.orderLinkId)->status, QStringLiteral("Cancelled"));
    EXPECT_TRUE(waitUntil([&] { return home_tables::cancelButtons(window->grab()).isEmpty(); }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bybit-limit-row-stays")).toStdString();
    XvfbDisplay::save(window->grab(), QStringLiteral("bybit-limit-3-cancelled"));
    EXPECT_EQ(bybit.cancelRequests() - cancelsBefore, 1) << "one cancel for one click";
    EXPECT_TRUE(app.output().contains(QStringLiteral("[Bybit][Futures][WS][order.cancel][send] requestId=ByBit-")))
        << app.output().right(4000).toStdString();
    EXPECT_EQ(bybit.submissionsOf(placed.orderLinkId), 1) << "never placed again";
    EXPECT_EQ(limits().size(), 1);
    ASSERT_EQ(bybit.positions.size(), 1);
    EXPECT_DOUBLE_EQ(bybit.positions.front().size, 0.02) << "the position is left as it was";
    EXPECT_FALSE(app.output().contains(QLatin1String(kSecret)));
    EXPECT_TRUE(app.stop()) << "exit code " << app.exitCode() << "\n" << app.output().right(4000).toStdString();
}
