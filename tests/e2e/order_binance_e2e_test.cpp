#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <cmath>
#include <optional>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/trade_line_probe.h"
#include "e2e/home_board_sign_in.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"
#include "support/fake_venue_support.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

const QString kKey = QStringLiteral("e2eOrderKey00000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eOrderSecret000000000000000000000000000000000000000000000000001");

// A user on a private display: signs in through the start-up dialog, then places a market buy through
// the order entry window (Ctrl+N on the home chart, keys only) while the fake Binance misbehaves.
class OrderOnDisplay : public XvfbCase
{
};

// Makes the stored account `name` the current one (the only default) for the next start.
bool makeCurrentAccount(const AppProcess& app, const QString& name)
{
    const QString connection = QStringLiteral("e2e-current-account");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(app.databasePath());
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("UPDATE api_accounts SET is_default = CASE WHEN name = ? THEN 1 ELSE 0 END"));
            q.addBindValue(name);
            ok = q.exec() && q.numRowsAffected() >= 2;
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

} // namespace

TEST_F(OrderOnDisplay, OrderWindowBuyUnderUnknownOutcomesPlacesOneOrder)
{
    struct Case
    {
        const char* name;
        FakeBinance::WsOrderFault fault;
    };
    const Case cases[] = {
        {"answer-after-20s-placed-late", FakeBinance::WsOrderFault::lateAnswerPlacedLate},
        {"503-with-1007-order-live", FakeBinance::WsOrderFault::serverErrorLive},
    };
    startDisplay(XvfbDisplay::WindowManager::None);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend backend;
        ASSERT_TRUE(backend.listen());
        FakeBinance binance;
        ASSERT_TRUE(binance.start());
        binance.startTicking(200);
        binance.addAccount(kKey, FakeBinance::Account{kSecret});
        std::optional<AppProcess> started;
        ASSERT_NO_FATAL_FAILURE(
            startAgainWithPlainBinanceAccount(started, backend, binance, kKey, kSecret, &display()));
        AppProcess& app = *started;
        const QString name = QString::fromLatin1(c.name);
        std::optional<XWindow> window;
        HomeBoardPoints points;
        ASSERT_NO_FATAL_FAILURE(signInOverHomeBoard(app, display(), backend, name, window, points));

        // A market buy of 0.01 BTC through the order entry window: Tab to the quantity, Tab to its
        // unit, Up for the base asset, back to the quantity, Enter.
        ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
        ASSERT_TRUE(display().key(QStringLiteral("ctrl+n")));
        const bool orderWindow = waitUntil([&] { return XWindow::search(display(), app.pid(), QStringLiteral("^Order$")).size() > 0; },
                                           20000);
        ASSERT_TRUE(orderWindow) << app.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return app.output().contains(QStringLiteral("[CreateOrder] content shown")); }, 20000))
            << app.output().toStdString();
        ASSERT_TRUE(display().run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"),
                                                            QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Up"),
                                                            QStringLiteral("shift+Tab")})
                        .ok());
        ASSERT_TRUE(display().type(QStringLiteral("0.01")));
        // A late answer comes well after the app's own time-out, also when a busy machine holds the app up.
        binance.lateAnswerMs = 20'000;
        binance.enqueueWsFault(c.fault);
        ASSERT_TRUE(display().key(QStringLiteral("Return")));
        // The order is found by its look-up, or its event comes first on a slow machine; its outcome never
        // turns into a second order.
        const bool found = waitUntil([&] { return unknownOutcomeLookedUpAndSettled(app.output()); }, 90000);
        XvfbDisplay::save(display().screenshot(), name + QStringLiteral("-3-after-buy"));
        ASSERT_TRUE(found) << app.output().toStdString();
        ASSERT_EQ(binance.ledger().size(), 1) << "one order for one tap";
        const auto order = binance.ledger().front();  // a copy: ledger() is a snapshot
        EXPECT_EQ(order.symbol, QStringLiteral("BTCUSDT"));
        EXPECT_EQ(order.side, QStringLiteral("BUY"));
        EXPECT_DOUBLE_EQ(order.qty, 0.01) << "the order as typed";
        EXPECT_EQ(binance.submissionsOf(order.clientOrderId), 1) << "one submission of its client id";
        for (const auto& r : binance.requestsTo(QStringLiteral("/fapi/v1/order")))
            EXPECT_NE(r.method, QByteArray("POST")) << "never placed again over REST";
        EXPECT_TRUE(app.output().contains(QStringLiteral("[OrderService][submit][unknown-outcome]")))
            << "looked up by client id";
        // The position is the exchange's: no local copy of the found order is added on top of it.
        EXPECT_FALSE(app.output().contains(QStringLiteral("[futures-position][optimistic-open]")));
        EXPECT_TRUE(app.stop()) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(kSecret));
    }
}

// A limit buy typed into the order window (Ctrl+N on the home chart, keys only) reaches the fake as typed, is
// listed as a limit line on the home chart, and the line's remove button cancels it; the ledger agrees at each
// step. Once with the first stored account, once with a second one made the current account: it trades with
// its own key.
TEST_F(OrderOnDisplay, ALimitBuyFromTheWindowIsListedOnTheChartAndCancelledFromItsLine)
{
    const QString secondKey = QStringLiteral("e2eSecondKey000000000000000000000000000000000000000000000000002");
    const QString secondSecret = QStringLiteral("e2eSecondSecret00000000000000000000000000000000000000000000000002");
    struct Case
    {
        const char* name;
        bool second;
    };
    const Case cases[] = {{"first-account", false}, {"second-account-made-current", true}};
    startDisplay(XvfbDisplay::WindowManager::None);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        FakeBackend backend;
        ASSERT_TRUE(backend.listen());
        FakeBinance binance;
        ASSERT_TRUE(binance.start());
        binance.startTicking(200);
        binance.addAccount(kKey, FakeBinance::Account{kSecret});
        binance.addAccount(secondKey, FakeBinance::Account{secondSecret});
        AppProcess first;
        ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));
        if (c.second) {
            ASSERT_TRUE(insertPlainBinanceAccount(first, secondKey, secondSecret, QStringLiteral("second"), false));
            ASSERT_TRUE(makeCurrentAccount(first, QStringLiteral("second")));
        }
        ASSERT_TRUE(showTradeLinesOnNextStart(first));
        AppProcess app(first.folders());
        prepareBinanceAccountApp(app, backend, binance);
        app.useDisplay(display());
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
        const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
        ASSERT_TRUE(window);

        ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *window, backend.userEmail, backend.userPassword));
        ASSERT_TRUE(waitUntil([&] { return binance.subscribedStreams().join(u' ').contains(QStringLiteral("aggTrade")); },
                              30000));

        // A limit buy a little above the fake's made-up price, inside the chart's price range, on a tick
        // whose binary form lies just below the decimal one (as 65536.4 does): it must reach the exchange as typed.
        const double whole = std::floor(test::madeUpPrice(QStringLiteral("BTCUSDT"), 0)) + 16;
        double price = whole;
        for (int tenths = 1; tenths <= 9 && price == whole; ++tenths) {
            const double p = QString::number(whole + tenths / 10.0, 'f', 1).toDouble();
            if (static_cast<long double>(p) < static_cast<long double>(whole) + tenths / 10.0L)
                price = p;
        }
        ASSERT_NO_FATAL_FAILURE(sendLimitBuyFromOrderWindow(app, display(), *window, price, name));
        const auto limits = [&] {
            QList<FakeBinance::LedgerOrder> out;
            for (const auto& o : binance.ledger())
                if (o.futures && !o.algo)
                    out.append(o);
            return out;
        };
        ASSERT_TRUE(waitUntil([&] { return limits().size() == 1; }, 30000)) << app.output().toStdString();
        const FakeBinance::LedgerOrder placed = limits().front();
        EXPECT_EQ(placed.symbol, QStringLiteral("BTCUSDT"));
        EXPECT_EQ(placed.side, QStringLiteral("BUY"));
        EXPECT_EQ(placed.type, QStringLiteral("LIMIT"));
        EXPECT_DOUBLE_EQ(placed.price, price) << "the order as typed";
        EXPECT_DOUBLE_EQ(placed.qty, 0.01);
        EXPECT_EQ(placed.apiKey, c.second ? secondKey : kKey) << "traded with the current account's own key";
        EXPECT_EQ(binance.submissionsOf(placed.clientOrderId), 1);

        // Listed: its limit line on the home chart (below the title bar, whose mode switch is orange too).
        QList<ShownLine> shown;
        const bool listed = waitUntil(
            [&] {
                shown.clear();
                for (const ShownLine& l : limitLinesOf(window->grab()))
                    if (l.box.top() > 80)
                        shown.append(l);
                return shown.size() == 1;
            },
            30000);
        XvfbDisplay::save(window->grab(), name + QStringLiteral("-2-listed"));
        ASSERT_TRUE(listed) << "one limit line on the home chart";

        // Its remove button cancels it.
        ASSERT_TRUE(display().click(window->toScreen(shown.front().removeButton())));
        EXPECT_TRUE(waitUntil([&] { return !binance.orderByClientId(placed.clientOrderId)->live(); }, 20000))
            << XvfbDisplay::save(window->grab(), name + QStringLiteral("-not-cancelled")).toStdString()
            << app.output().right(6000).toStdString();
        EXPECT_EQ(binance.orderByClientId(placed.clientOrderId)->status, QStringLiteral("CANCELED"));
        EXPECT_EQ(binance.cancelsOf(placed.clientOrderId), 1);
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const ShownLine& l : limitLinesOf(window->grab()))
                    if (l.box.top() > 80)
                        return false;
                return true;
            },
            20000))
            << XvfbDisplay::save(window->grab(), name + QStringLiteral("-line-stays")).toStdString();
        XvfbDisplay::save(window->grab(), name + QStringLiteral("-3-cancelled"));
        EXPECT_EQ(binance.submissionsOf(placed.clientOrderId), 1) << "never placed again";
        EXPECT_TRUE(app.stop()) << app.output().toStdString();
        for (const QString& secret : {kSecret, kKey, secondKey, secondSecret})
            EXPECT_FALSE(app.output().contains(secret));
    }
}
