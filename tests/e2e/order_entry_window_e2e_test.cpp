#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

const QString kKey = QStringLiteral("e2eEntryKey00000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eEntrySecret000000000000000000000000000000000000000000000000001");

// A user signs in, opens the order entry window with its shortcut on the home chart, fills it by
// keyboard and submits; then opens the depth window of the same chart.
class OrderEntryOnDisplay : public XvfbWindowManagerCase
{
protected:

    // Futures orders that reached the fake, conditional ones left out.
    static QList<FakeBinance::LedgerOrder> futuresOrders(const FakeBinance& binance)
    {
        QList<FakeBinance::LedgerOrder> out;
        for (const auto& o : binance.ledger())
            if (o.futures && !o.algo)
                out.append(o);
        return out;
    }

    // Several keys in one xdotool run, as fast as a user's fingers or faster.
    bool keys(const QStringList& names)
    {
        return display().run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key"), QStringLiteral("--clearmodifiers")} + names).ok();
    }

    // "Limit" (Down from the order type) brings the price field: the next keys wait until the form shows
    // it, or a loaded machine sends them to a form that is still being rebuilt.
    bool pickLimit(const XWindow& form)
    {
        const QImage market = form.grabSettled();
        if (!display().key(QStringLiteral("Down")))
            return false;
        if (!waitUntil([&] { return image::differingShare(market, form.grab(), market.rect()) > 0.002; }, 20000))
            return false;
        form.grabSettled();
        return true;
    }

    // The order window shows its content (and gives the order type the focus) a moment after its first frame.
    static bool waitForContent(const AppProcess& app, int times)
    {
        return waitUntil([&] { return app.output().count(QStringLiteral("[CreateOrder] content shown")) >= times; },
                         20000);
    }

    // The main window, signed in through the start-up dialog by keyboard (the e-mail field has the focus), once a
    // live price for the chart runs. Call inside ASSERT_NO_FATAL_FAILURE.
    void signInOnMainWindow(AppProcess& app, const FakeBackend& backend, const FakeBinance& binance,
                            std::optional<XWindow>& window)
    {
        window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
        ASSERT_TRUE(window);
        if (display().hasWindowManager())
            window->activate();
        ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *window, backend.userEmail, backend.userPassword));
        ASSERT_TRUE(waitUntil([&] { return binance.subscribedStreams().join(u' ').contains(QStringLiteral("aggTrade")); },
                              30000))
            << binance.subscribedStreams().join(u' ').toStdString();
    }

};

} // namespace

TEST_P(OrderEntryOnDisplay, KeyboardOrdersReachTheExchangeOnceAndDepthShowsTheBook)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.startTicking(200);
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithPlainBinanceAccount(started, backend, binance, kKey, kSecret, &display()));
    AppProcess& app = *started;
    // Signed in, with a live price for the chart before the window opens.
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(signInOnMainWindow(app, backend, binance, window));
    ASSERT_FALSE(backend.requestsTo(QStringLiteral("/api/auth/login")).isEmpty());

    // 1. A market buy: the window opens focused on the order type; Tab reaches the quantity.
    ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+n")));
    std::optional<XWindow> order = viewableWindow(display(), app, QStringLiteral("^Order$"), 20000);
    XvfbDisplay::save(display().screenshot(), QStringLiteral("2a-after-ctrl-n"));
    ASSERT_TRUE(order) << app.output().toStdString();
    ASSERT_TRUE(waitForContent(app, 1)) << app.output().toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("2-order-window-market"));
    // Quantity, then its unit: Up picks the base asset, Shift+Tab goes back to the quantity.
    ASSERT_TRUE(keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Up"), QStringLiteral("shift+Tab")}));
    ASSERT_TRUE(display().type(QStringLiteral("0.01")));
    order->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("3-market-typed"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return futuresOrders(binance).size() == 1; }, 30000)) << app.output().toStdString();
    const auto market = futuresOrders(binance).front();
    EXPECT_EQ(market.symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(market.side, QStringLiteral("BUY"));
    EXPECT_EQ(market.type, QStringLiteral("MARKET"));
    EXPECT_DOUBLE_EQ(market.qty, 0.01);
    // The order carries the tile's leverage; only the leverage dialog sets it at the exchange.
    EXPECT_EQ(binance.leverageSets, 0);
    EXPECT_TRUE(waitUntil([&] { return !order->exists() || !order->isViewable(); }, 20000)) << "closed after success";
    XvfbDisplay::save(display().screenshot(), QStringLiteral("4-after-market"));

    // 2. A limit buy: Down selects "Limit"; price, then quantity; Enter twice fast gives one order.
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+n")));
    order = viewableWindow(display(), app, QStringLiteral("^Order$"), 20000);
    ASSERT_TRUE(order) << app.output().toStdString();
    ASSERT_TRUE(waitForContent(app, 2)) << app.output().toStdString();
    ASSERT_TRUE(pickLimit(*order)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("5-no-limit-form")).toStdString();
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QStringLiteral("95.5")));
    order->grabSettled();
    ASSERT_TRUE(keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Up"), QStringLiteral("shift+Tab")}));
    order->grabSettled();
    ASSERT_TRUE(display().type(QStringLiteral("0.02")));
    order->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("5-limit-typed"));
    ASSERT_TRUE(keys({QStringLiteral("Return"), QStringLiteral("Return")}));
    ASSERT_TRUE(waitUntil([&] { return futuresOrders(binance).size() >= 2; }, 30000)) << app.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !order->exists() || !order->isViewable(); }, 20000)) << "closed after success";
    // That the second Enter sent nothing is counted once the app has ended, below.
    const auto limit = futuresOrders(binance)[1];
    EXPECT_EQ(limit.side, QStringLiteral("BUY"));
    EXPECT_EQ(limit.type, QStringLiteral("LIMIT"));
    EXPECT_DOUBLE_EQ(limit.price, 95.5);
    EXPECT_DOUBLE_EQ(limit.qty, 0.02);
    EXPECT_EQ(binance.submissionsOf(limit.clientOrderId), 1);

    // 3. A limit buy with TP/SL: its two reduce-only legs follow the accepted entry at once, so the open
    // orders list them while the entry rests. Tab order: quantity, its unit, the TP/SL box, TP, SL.
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+n")));
    order = viewableWindow(display(), app, QStringLiteral("^Order$"), 20000);
    ASSERT_TRUE(order) << app.output().toStdString();
    ASSERT_TRUE(waitForContent(app, 3)) << app.output().toStdString();
    ASSERT_TRUE(pickLimit(*order));
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QStringLiteral("30000")));
    order->grabSettled();
    ASSERT_TRUE(keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Up"), QStringLiteral("shift+Tab")}));
    order->grabSettled();
    ASSERT_TRUE(display().type(QStringLiteral("0.03")));
    ASSERT_TRUE(keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space")}));
    order->grabSettled();
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().type(QStringLiteral("60000")));
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().type(QStringLiteral("20000")));
    order->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("5b-limit-tpsl-typed"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    const auto legsOf = [&](const QString& group) {
        QList<FakeBinance::LedgerOrder> out;
        for (const auto& o : binance.ledger())
            if (o.futures && o.algo && o.clientOrderId.startsWith(group))
                out.append(o);
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return futuresOrders(binance).size() >= 3; }, 30000)) << app.output().toStdString();
    const auto entry = futuresOrders(binance)[2];
    EXPECT_EQ(entry.type, QStringLiteral("LIMIT"));
    EXPECT_DOUBLE_EQ(entry.price, 30000);
    ASSERT_TRUE(entry.clientOrderId.endsWith(QStringLiteral("_main"))) << entry.clientOrderId.toStdString();
    const QString group = entry.clientOrderId.chopped(5);
    ASSERT_TRUE(waitUntil([&] { return legsOf(group).size() == 2; }, 30000)) << app.output().toStdString();
    for (const auto& leg : legsOf(group)) {
        const bool tp = leg.clientOrderId == group + QStringLiteral("_tp");
        EXPECT_EQ(leg.type, tp ? QStringLiteral("TAKE_PROFIT_MARKET") : QStringLiteral("STOP_MARKET"));
        EXPECT_DOUBLE_EQ(leg.stopPrice, tp ? 60000 : 20000);
        EXPECT_DOUBLE_EQ(leg.qty, 0.03);
        EXPECT_EQ(leg.side, QStringLiteral("SELL"));
        EXPECT_TRUE(leg.reduceOnly);
        EXPECT_EQ(binance.submissionsOf(leg.clientOrderId), 1);
    }
    EXPECT_TRUE(waitUntil([&] { return !order->exists() || !order->isViewable(); }, 20000)) << "closed after success";
    XvfbDisplay::save(display().screenshot(), QStringLiteral("5c-after-limit-tpsl"));

    // 4. The leverage tile of a new window opens its dialog; 20 typed and confirmed is set at the exchange
    // for the symbol, then the tile shows it. The window is closed by its title bar.
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+n")));
    order = viewableWindow(display(), app, QStringLiteral("^Order$"), 20000);
    ASSERT_TRUE(order) << app.output().toStdString();
    ASSERT_TRUE(waitForContent(app, 4)) << app.output().toStdString();
    const QImage beforeDialog = order->grabSettled();
    ASSERT_TRUE(display().click(order->toScreen(QPoint(295, 61))));
    ASSERT_TRUE(waitUntil([&] { return image::differingShare(beforeDialog, order->grab(), beforeDialog.rect()) > 0.01; },
                          20000));
    order->grabSettled();
    // The dialog is centred on the window: its field a little above the middle, Confirm below it.
    const int middle = order->geometry().height() / 2;
    ASSERT_TRUE(display().click(order->toScreen(QPoint(250, middle - 21))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QStringLiteral("20")));
    order->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("5a-leverage-dialog"));
    // Confirm is the wide orange button of the dialog: the lowest block of rows that are mostly its colour
    // (the focused field's orange frame above it is a single line).
    const QImage dialog = order->grabSettled();
    const auto runOf = [&](int y, int* left, int* right) {
        int run = 0;
        for (int x = 0; x < dialog.width(); ++x) {
            const QRgb c = dialog.pixel(x, y);
            if (qRed(c) > 230 && qGreen(c) > 60 && qGreen(c) < 110 && qBlue(c) < 60) {
                ++run;
                *left = std::min(*left, x);
                *right = std::max(*right, x);
            }
        }
        return run;
    };
    int left = dialog.width(), right = -1, bottom = -1;
    for (int y = dialog.height() - 1; y >= 0 && bottom < 0; --y)
        if (int l = dialog.width(), r = -1; runOf(y, &l, &r) > 80)
            bottom = y;
    ASSERT_GE(bottom, 0) << XvfbDisplay::save(dialog, QStringLiteral("5a-no-confirm")).toStdString();
    int top = bottom;
    while (top > 0 && runOf(top - 1, &left, &right) > 80)
        --top;
    runOf(bottom, &left, &right);
    ASSERT_GT(bottom - top, 10) << "a button, not a line";
    ASSERT_TRUE(display().click(order->toScreen(QPoint((left + right) / 2, (top + bottom) / 2))));
    ASSERT_TRUE(waitUntil([&] { return binance.leverageOf(kKey, QStringLiteral("BTCUSDT")) == 20; }, 20000))
        << app.output().toStdString();
    EXPECT_EQ(binance.leverageSets, 1);
    XvfbDisplay::save(display().screenshot(), QStringLiteral("5d-leverage-20"));
    ASSERT_TRUE(waitUntil([&] { return image::differingShare(beforeDialog, order->grab(), beforeDialog.rect()) < 0.02; },
                          20000))
        << XvfbDisplay::save(order->grab(), QStringLiteral("5a-dialog-still-open")).toStdString();
    ASSERT_TRUE(display().click(order->toScreen(QPoint(order->geometry().width() - 17, 17))));
    EXPECT_TRUE(waitUntil([&] { return !order->exists() || !order->isViewable(); }, 20000)) << "closed by its title bar";

    // 5. The depth window of the chart shows the fake's book and follows its stream.
    ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+d")));
    const std::optional<XWindow> depth = viewableWindow(display(), app, QStringLiteral("^Trading depth$"), 20000);
    ASSERT_TRUE(depth) << app.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return binance.subscribedStreams().join(u' ').contains(QStringLiteral("btcusdt@depth")); },
                          20000))
        << binance.subscribedStreams().join(u' ').toStdString();
    // Green bid and red ask rows in the lists once the book is in.
    auto countColour = [](const QImage& img, auto pred) {
        int n = 0;
        for (int y = img.height() / 2; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2)
                n += pred(img.pixel(x, y)) ? 1 : 0;
        return n;
    };
    auto green = [](QRgb c) { return qGreen(c) > 150 && qRed(c) < 100; };
    auto red = [](QRgb c) { return qRed(c) > 200 && qGreen(c) < 110; };
    QImage before;
    const bool bookShown = waitUntil(
        [&] {
            before = depth->grab();
            return countColour(before, green) > 20 && countColour(before, red) > 20;
        },
        20000);
    XvfbDisplay::save(before, QStringLiteral("6-depth"));
    EXPECT_TRUE(bookShown) << "bid and ask levels listed";
    EXPECT_TRUE(waitUntil([&] { return image::differingShare(before, depth->grab(), before.rect()) > 0.001; }, 20000))
        << "the book follows the stream";
    XvfbDisplay::save(depth->grab(), QStringLiteral("7-depth-live"));

    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
    EXPECT_EQ(futuresOrders(binance).size(), 3) << "Enter twice gives one order";
    EXPECT_EQ(binance.leverageSets, 1) << "set by the dialog only";
    EXPECT_EQ(binance.submissionsOf(limit.clientOrderId), 1);
}

// A depth window whose book the exchange refuses still subscribes its channel; with no book to apply them to,
// the stream's updates are left out, the lists stay empty and the book is not asked for again.
TEST_P(OrderEntryOnDisplay, ADepthWindowWhoseBookIsRefusedStaysEmpty)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.startTicking(200);
    binance.rest.enqueue(QStringLiteral("/fapi/v1/depth"),
                         test::FakeHttpServer::Reply::json(R"({"code":-1003,"msg":"Too many requests."})", 429));
    AppProcess app;
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    // Each chart the board adds becomes its active one: the click waits until the last has been added.
    ASSERT_TRUE(waitUntil([&] { return binance.subscribedStreams().join(u' ').contains(QStringLiteral("xrpusdt@kline")); },
                          60000))
        << binance.subscribedStreams().join(u' ').toStdString();
    window->grabSettled();
    ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+d")));
    const std::optional<XWindow> depth = viewableWindow(display(), app, QStringLiteral("^Trading depth$"), 20000);
    ASSERT_TRUE(depth) << app.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return binance.subscribedStreams().join(u' ').contains(QStringLiteral("btcusdt@depth")); },
                          20000))
        << binance.subscribedStreams().join(u' ').toStdString();
    // The level rows lie below the lists' side names and column titles.
    auto levelPixels = [](const QImage& shot) {
        int n = 0;
        for (int y = shot.height() * 55 / 100; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2) {
                const QRgb c = shot.pixel(x, y);
                n += (qGreen(c) > 150 && qRed(c) < 100) || (qRed(c) > 200 && qGreen(c) < 110) ? 1 : 0;
            }
        return n;
    };
    QImage shot;
    // The fake streams the book's updates every 200 ms: none of them fills the lists.
    const bool listed = waitUntil(
        [&] {
            shot = depth->grab();
            return levelPixels(shot) > 20;
        },
        3000);
    XvfbDisplay::save(shot, QStringLiteral("depth-after-refusal"));
    EXPECT_FALSE(listed) << "no levels without a book";
    EXPECT_EQ(binance.requestsTo(QStringLiteral("/fapi/v1/depth")).size(), 1) << "refused once, not asked again";
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

// In spot mode the same window places a spot limit buy: it reaches the fake's spot order endpoint once, as typed.
TEST_P(OrderEntryOnDisplay, ASpotLimitBuyTypedInTheWindowReachesTheSpotEndpointOnce)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.startTicking(200);
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    AppProcess first;
    ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));
    ASSERT_TRUE(storeMarketMode(first, QStringLiteral("Spot")));
    AppProcess app(first.folders());
    prepareBinanceAccountApp(app, backend, binance);
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(signInOnMainWindow(app, backend, binance, window));

    // Ctrl+N on the spot chart: Down picks "Limit", then price and turnover; Enter buys.
    ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+n")));
    std::optional<XWindow> order = viewableWindow(display(), app, QStringLiteral("^Order$"), 20000);
    ASSERT_TRUE(order) << app.output().toStdString();
    ASSERT_TRUE(waitForContent(app, 1)) << app.output().toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("spot-2-order-window"));
    ASSERT_TRUE(pickLimit(*order)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("spot-no-limit-form")).toStdString();
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QStringLiteral("95.5")));
    order->grabSettled();
    // A spot buy is sized in the quote asset (its turnover): 1.91 USDT at 95.5 is 0.02 BTC.
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().type(QStringLiteral("1.91")));
    order->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("spot-3-limit-typed"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    const auto spotOrders = [&] {
        QList<FakeBinance::LedgerOrder> out;
        for (const auto& o : binance.ledger())
            if (!o.futures)
                out.append(o);
        return out;
    };
    ASSERT_TRUE(waitUntil([&] { return spotOrders().size() == 1; }, 30000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("spot-no-order")).toStdString()
        << app.output().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !order->exists() || !order->isViewable(); }, 20000)) << "closed after success";
    XvfbDisplay::save(display().screenshot(), QStringLiteral("spot-4-after"));
    const auto placed = spotOrders().front();
    EXPECT_EQ(placed.symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(placed.side, QStringLiteral("BUY"));
    EXPECT_EQ(placed.type, QStringLiteral("LIMIT"));
    EXPECT_DOUBLE_EQ(placed.price, 95.5);
    EXPECT_DOUBLE_EQ(placed.qty, 0.02);
    EXPECT_EQ(binance.submissionsOf(placed.clientOrderId), 1);
    EXPECT_TRUE(binance.ledger().size() == 1) << "nothing on the futures side";
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
}

// The chart keys act on the home board's chart too: Ctrl+Alt+B over it opens the order window as a limit buy at
// the price under the pointer, which reaches the exchange once; Ctrl+I opens its indicators window.
TEST_P(OrderEntryOnDisplay, ChartKeysOverTheHomeChartOpenALimitBuyAndTheIndicatorsWindow)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.startTicking(200);
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithPlainBinanceAccount(started, backend, binance, kKey, kSecret, &display()));
    AppProcess& app = *started;
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(signInOnMainWindow(app, backend, binance, window));

    ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+alt+b")));
    std::optional<XWindow> order = viewableWindow(display(), app, QStringLiteral("^Order$"), 20000);
    ASSERT_TRUE(order) << XvfbDisplay::save(display().screenshot(), QStringLiteral("limit-key-no-window")).toStdString();
    ASSERT_TRUE(waitForContent(app, 1)) << app.output().toStdString();
    order->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("1-limit-buy-by-key"));
    // The form opens on "Limit" with the price filled in: Tab passes the price, then the quantity in the base asset.
    ASSERT_TRUE(keys({QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Up"),
                      QStringLiteral("shift+Tab")}));
    order->grabSettled();
    ASSERT_TRUE(display().type(QStringLiteral("0.01")));
    order->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("2-limit-buy-typed"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return futuresOrders(binance).size() == 1; }, 30000)) << app.output().toStdString();
    const auto limit = futuresOrders(binance).front();
    EXPECT_EQ(limit.side, QStringLiteral("BUY"));
    EXPECT_EQ(limit.type, QStringLiteral("LIMIT"));
    EXPECT_GT(limit.price, 0);
    EXPECT_DOUBLE_EQ(limit.qty, 0.01);
    EXPECT_EQ(binance.submissionsOf(limit.clientOrderId), 1);
    EXPECT_TRUE(waitUntil([&] { return !order->exists() || !order->isViewable(); }, 20000)) << "closed after success";

    ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+i")));
    const std::optional<XWindow> indicators = viewableWindow(display(), app, QStringLiteral("^Indicator$"), 20000);
    XvfbDisplay::save(display().screenshot(), QStringLiteral("3-indicators-by-key"));
    EXPECT_TRUE(indicators) << app.output().toStdString();
    if (indicators)
        ASSERT_TRUE(display().click(indicators->toScreen(QPoint(indicators->geometry().width() - 17, 17))));
    ASSERT_TRUE(waitUntil([&] { return !indicators || !indicators->isViewable(); }, 20000));

    // The grid, the pointer mode and the measure tool of the board chart, by key.
    ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("4-board-before-keys"));
    ASSERT_TRUE(keys({QStringLiteral("ctrl+g"), QStringLiteral("ctrl+1"), QStringLiteral("ctrl+shift+m")}));
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("5-board-after-keys"));
    // Ctrl+, opens the settings window on its Chart tab.
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+comma")));
    const std::optional<XWindow> settings = viewableWindow(display(), app, QStringLiteral("^Settings$"), 20000);
    ASSERT_TRUE(settings) << XvfbDisplay::save(display().screenshot(), QStringLiteral("no-settings")).toStdString();
    XvfbDisplay::save(settings->grabSettled(), QStringLiteral("6-settings-chart-tab"));
    ASSERT_TRUE(display().click(settings->toScreen(QPoint(75, 85))));
    XvfbDisplay::save(settings->grabSettled(), QStringLiteral("7-settings-general-tab"));
    ASSERT_TRUE(display().click(settings->toScreen(QPoint(settings->geometry().width() - 17, 17))));
    ASSERT_TRUE(waitUntil([&] { return !settings->exists() || !settings->isViewable(); }, 20000));
    // The app bar's message button lists the submit notice.
    ASSERT_TRUE(display().click(window->toScreen(QPoint(window->geometry().width() - 281, 20))));
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("8-message-panel"));

    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_EQ(futuresOrders(binance).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(E2E, OrderEntryOnDisplay,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
