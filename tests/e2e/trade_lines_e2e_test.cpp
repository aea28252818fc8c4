#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/fake_endpoints.h"
#include "e2e/trade_line_probe.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"
#include "support/fake_venue_support.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

const QString kKey = QStringLiteral("e2eLinesKey00000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eLinesSecret000000000000000000000000000000000000000000000000001");

QStringList pngsIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
}

} // namespace

using TradeLinesE2E = XvfbCase;

// A user with a stored Binance account whose fake holds a BTCUSDT long with its TP and SL orders and two
// resting limit orders opens the BTCUSDT chart window with trade lines shown: entry, TP, SL and both limit
// lines are drawn (on screen and in the image Ctrl+S saves). Dragging one limit line's handle moves exactly
// that order with one modify request; pressing the other's remove button cancels exactly that order.
TEST_F(TradeLinesE2E, ChartWindowShowsTheLinesAndEditsOnlyTheOrderHandled)
{
    startDisplay(XvfbDisplay::WindowManager::None);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.startTicking(500);
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    const double base = test::madeUpPrice(QStringLiteral("BTCUSDT"), 0) ;
    const auto at = [base](double offset) { return std::floor(base) + offset; };
    binance.setPosition(btcLong(kKey, at(24)));
    const auto seed = [&](const char* id, const char* side, const char* type, double price, double stop, bool algo) {
        binance.seedOrder(btcFuturesOrder(kKey, id, side, type, price, stop, algo));
    };
    seed("e2e_tp", "SELL", "TAKE_PROFIT_MARKET", 0, at(40), true);
    seed("e2e_sl", "SELL", "STOP_MARKET", 0, at(8), true);
    seed("e2e_a", "BUY", "LIMIT", at(32), 0, false);
    seed("e2e_b", "BUY", "LIMIT", at(16), 0, false);

    AppProcess first;
    ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));
    ASSERT_TRUE(showTradeLinesOnNextStart(first));
    QTemporaryDir exports;
    AppProcess app(first.folders());
    prepareBinanceAccountApp(app, backend, binance);
    app.setEnv(QStringLiteral("MORVI_PICK_FOLDER"), exports.path());
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto mainWindow = mainWindowPastLogin(app, display());
    ASSERT_TRUE(mainWindow);
    // The home board's BTCUSDT chart draws the account's lines too.
    const auto boardLimitLines = [&] {
        // Below the title bar, whose market-mode switch is orange too.
        int n = 0;
        for (const ShownLine& l : limitLinesOf(mainWindow->grab()))
            n += l.box.top() > 80;
        return n;
    };
    EXPECT_TRUE(app.waitUntil([&] { return boardLimitLines() >= 1; }, 20000))
        << XvfbDisplay::save(mainWindow->grab(), QStringLiteral("home-board-without-lines")).toStdString();
    XvfbDisplay::save(mainWindow->grab(), QStringLiteral("home-board"));
    const auto window = openChartFromQuoteBoard(app, display(), *mainWindow);
    ASSERT_TRUE(window);

    // The lines come once the account's orders and positions are read.
    QImage shot;
    const bool shown = app.waitUntil(steadyLines(*window, shot,
                                                 [](const QImage& image) {
                                                     return linesOf(image, kLimit).size() == 2
                                                         && linesOf(image, kEntry).size() == 1
                                                         && linesOf(image, kTakeProfit).size() == 1
                                                         && linesOf(image, kStopLoss).size() == 1;
                                                 }),
                                     30000);
    const QString saved = XvfbDisplay::save(shot, QStringLiteral("lines"));
    ASSERT_TRUE(shown) << "limit " << linesOf(shot, kLimit).size() << " entry " << linesOf(shot, kEntry).size()
                       << " tp " << linesOf(shot, kTakeProfit).size() << " sl " << linesOf(shot, kStopLoss).size()
                       << " in " << saved.toStdString() << "\n"
                       << app.output().right(6000).toStdString();
    // Top to bottom: TP, limit a, entry, limit b, SL.
    const QList<ShownLine> limits = linesOf(shot, kLimit);
    EXPECT_LT(linesOf(shot, kTakeProfit).first().y, limits[0].y);
    EXPECT_LT(limits[0].y, linesOf(shot, kEntry).first().y);
    EXPECT_LT(linesOf(shot, kEntry).first().y, limits[1].y);
    EXPECT_LT(limits[1].y, linesOf(shot, kStopLoss).first().y);

    // The image Ctrl+S saves shows the same lines.
    const QRect g = window->geometry();
    ASSERT_TRUE(display().moveTo(window->toScreen({g.width() / 2, g.height() - 40})));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+s")));
    ASSERT_TRUE(app.waitUntil([&] { return !pngsIn(exports.path()).isEmpty(); }, 20000)) << app.output().toStdString();
    const QImage image(QDir(exports.path()).filePath(pngsIn(exports.path()).first()));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(linesOf(image, kLimit).size(), 2);
    EXPECT_EQ(linesOf(image, kEntry).size(), 1);
    EXPECT_EQ(linesOf(image, kTakeProfit).size(), 1);
    EXPECT_EQ(linesOf(image, kStopLoss).size(), 1);
    // The app says where it saved the picture; the user confirms.
    const auto confirmShown = [&] {
        const QImage now = window->grab();
        int n = 0;
        for (int y = 0; y < now.height(); y += 2)
            for (int x = 0; x < now.width(); x += 2)
                n += nearColour(now.pixel(x, y), kConfirm, 20);
        return n > 400;
    };
    ASSERT_TRUE(app.waitUntil(confirmShown, 10000));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitUntil([&] { return !confirmShown(); }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("confirm-stays")).toStdString();

    // Drag limit a's handle up by a few ticks: one modify of that order, at a higher price.
    const double before = binance.orderByClientId(QStringLiteral("e2e_a"))->price;
    const QPoint from = window->toScreen(limits[0].handle());
    ASSERT_TRUE(dragUntilDrawn(app, display(), *window, from, from - QPoint(0, 30), limitLinesOf));
    ASSERT_TRUE(app.waitUntil([&] { return binance.modifiesOf(QStringLiteral("e2e_a")) >= 1; }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("drag-not-sent")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_TRUE(app.waitUntil([&] { return binance.orderByClientId(QStringLiteral("e2e_a"))->price > before; }, 5000));
    XvfbDisplay::save(window->grab(), QStringLiteral("dragged"));

    // Press limit b's remove button: that order is cancelled, the other untouched. The drag leaves the
    // moved line focused and b dimmed, whose faint button ends its box early in the image: b has not moved,
    // so its button is where the first picture showed it.
    QImage now;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            now = window->grab();
            return limitLinesOf(now).size() == 2;
        },
        10000))
        << XvfbDisplay::save(now, QStringLiteral("limits-not-found")).toStdString();
    const QList<ShownLine> after = limitLinesOf(now);
    ASSERT_NEAR(after[1].y, limits[1].y, 2) << "b stays where it was";
    ASSERT_TRUE(display().click(window->toScreen(limits[1].removeButton())));
    EXPECT_TRUE(app.waitUntil([&] { return !binance.orderByClientId(QStringLiteral("e2e_b"))->live(); }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("remove-not-cancelled")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    // The cancelled order's line leaves the chart; the moved one stays.
    EXPECT_TRUE(app.waitUntil([&] { return limitLinesOf(window->grab()).size() == 1; }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("cancelled-line-stays")).toStdString() << "\n"
        << app.output().right(12000).toStdString();
    EXPECT_TRUE(binance.orderByClientId(QStringLiteral("e2e_a"))->live());
    EXPECT_EQ(binance.cancelsOf(QStringLiteral("e2e_a")), 0);
    EXPECT_EQ(binance.modifiesOf(QStringLiteral("e2e_a")), 1);
    EXPECT_EQ(binance.modifiesOf(QStringLiteral("e2e_b")), 0);
    EXPECT_TRUE(binance.orderByClientId(QStringLiteral("e2e_tp"))->live());
    EXPECT_TRUE(binance.orderByClientId(QStringLiteral("e2e_sl"))->live());
    XvfbDisplay::save(display().screenshot(), QStringLiteral("removed"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}
