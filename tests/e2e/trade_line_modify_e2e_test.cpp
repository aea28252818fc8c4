#include <gtest/gtest.h>

#include <cmath>

#include <QDateTime>
#include <QFile>
#include <QImage>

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

const QString kKey = QStringLiteral("e2eModifyKey0000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eModifySecret00000000000000000000000000000000000000000000000001");

// Screen y of a price, from two lines whose prices are known (the price axis is linear).

int dialogPixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            n += nearColour(image.pixel(x, y), kConfirm, 20);
    return n;
}

} // namespace

using TradeLineModifyE2E = XvfbCase;

// A BTCUSDT long in loss (entry above the market) with its TP and SL orders and two resting limit buys.
// Dragging the SL line above the current price is refused with its text and nothing is cancelled;
// dragging it to a price below the market cancels exactly that SL order and places one new one at the
// dropped price, the TP and the limit orders untouched.
TEST_F(TradeLineModifyE2E, StopLossDragReplacesThatOrderAndRefusesACrossedPrice)
{
    startDisplay(XvfbDisplay::WindowManager::None);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.startTicking(500);
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    // The fake's market climbs 0.5 a minute through a 97-minute cycle above its base; its clock is set
    // (less than an hour either way) so that the market stands mid-cycle, with room for every line on
    // the chart around it. It moves far less than the gaps between the lines while the case runs.
    const qint64 wall = QDateTime::currentMSecsSinceEpoch();
    const int minute = int((wall / 60'000) % 97);
    const int shift = minute <= 40 || minute >= 78 ? (40 - minute + 97) % 97 : 40 - minute;
    binance.setServerOffsetMs(qint64(shift) * 60'000);
    const double market = std::floor(test::madeUpPrice(QStringLiteral("BTCUSDT"), binance.serverTimeMs()));
    const auto at = [market](double offset) { return market + offset; };
    binance.setPosition(btcLong(kKey, at(9)));
    const auto seed = [&](const char* id, const char* side, const char* type, double price, double stop, bool algo) {
        binance.seedOrder(btcFuturesOrder(kKey, id, side, type, price, stop, algo));
    };
    const double tp = at(16);
    const double sl = at(-12);
    seed("m2e_tp", "SELL", "TAKE_PROFIT_MARKET", 0, tp, true);
    seed("m2e_sl", "SELL", "STOP_MARKET", 0, sl, true);
    seed("m2e_a", "BUY", "LIMIT", at(-3), 0, false);
    seed("m2e_b", "BUY", "LIMIT", at(-17), 0, false);

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(
        startAgainWithPlainBinanceAccount(started, backend, binance, kKey, kSecret, &display(), showTradeLinesOnNextStart));
    AppProcess& app = *started;
    const auto mainWindow = mainWindowPastLogin(app, display());
    ASSERT_TRUE(mainWindow);
    const auto window = openChartFromQuoteBoard(app, display(), *mainWindow);
    ASSERT_TRUE(window);

    // The trigger checks need a price the market sent recently: the lines can show before the chart's first
    // candle push, so wait for the candle stream and two ticks on it.
    ASSERT_TRUE(app.waitUntil([&] { return binance.subscribedStreams().contains(QStringLiteral("btcusdt@kline_15m")); }, 30000))
        << binance.subscribedStreams().join(u' ').toStdString();
    const qint64 ticksSubscribed = binance.ticks();
    ASSERT_TRUE(app.waitUntil([&] { return binance.ticks() >= ticksSubscribed + 2; }, 30000));

    QImage shot;
    const auto linesShown = steadyLines(*window, shot, [](const QImage& image) {
        return linesOf(image, kLimit).size() == 2 && linesOf(image, kEntry).size() == 1
            && linesOf(image, kTakeProfit).size() == 1 && linesOf(image, kStopLoss).size() == 1;
    });
    const bool shown = app.waitUntil(linesShown, 30000);
    const QString saved = XvfbDisplay::save(shot, QStringLiteral("modify-lines"));
    ASSERT_TRUE(shown) << "in " << saved.toStdString() << "\n" << app.output().right(6000).toStdString();
    ShownLine tpLine = linesOf(shot, kTakeProfit).first();
    ShownLine slLine = linesOf(shot, kStopLoss).first();
    ASSERT_LT(tpLine.y, slLine.y);

    // 1. Above the market (but below the entry): refused with the reason, the SL order stays.
    const double crossed = at(4);
    QPoint from = window->toScreen(slLine.handle());
    QPoint to = window->toScreen({slLine.handle().x(), yOfPrice(tpLine, tp, slLine, sl, crossed)});
    ASSERT_TRUE(dragUntilDrawn(app, display(), *window, from, to, stopLossLines));
    ASSERT_TRUE(app.waitUntil([&] { return app.output().contains("binance-tpsl-would-immediately-trigger"); }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("crossed-not-refused")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_TRUE(app.output().contains("must be below the current")) << app.output().right(3000).toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return dialogPixels(window->grab()) > 400; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("crossed-no-alert")).toStdString();
    XvfbDisplay::save(window->grab(), QStringLiteral("crossed-alert"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitUntil([&] { return dialogPixels(window->grab()) < 100; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("alert-stays")).toStdString();
    EXPECT_EQ(binance.cancelsOf(QStringLiteral("m2e_sl")), 0);
    EXPECT_TRUE(binance.orderByClientId(QStringLiteral("m2e_sl"))->live());
    // The line goes back to its order's price.
    ASSERT_TRUE(app.waitUntil(
        [&] {
            const auto now = linesOf(window->grab(), kStopLoss);
            return now.size() == 1 && std::abs(now.first().y - slLine.y) <= 2;
        },
        10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("crossed-line-moved")).toStdString();

    // 2. Below the market: that SL is cancelled and one new SL rests at the dropped price.
    const double target = at(-7);
    from = window->toScreen(slLine.handle());
    to = window->toScreen({slLine.handle().x(), yOfPrice(tpLine, tp, slLine, sl, target)});
    ASSERT_TRUE(dragUntilDrawn(app, display(), *window, from, to, stopLossLines));
    const auto newStops = [&] {
        QList<FakeBinance::LedgerOrder> out;
        for (const auto& o : binance.liveOrders(true))
            if (o.algo && o.type == QLatin1String("STOP_MARKET"))
                out.append(o);
        return out;
    };
    ASSERT_TRUE(app.waitUntil(
        [&] { return !binance.orderByClientId(QStringLiteral("m2e_sl"))->live() && newStops().size() == 1; }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("sl-not-replaced")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    const FakeBinance::LedgerOrder placed = newStops().first();
    EXPECT_NEAR(placed.stopPrice, target, 1.0);
    EXPECT_TRUE(placed.reduceOnly || placed.closePosition);
    EXPECT_EQ(placed.side, QStringLiteral("SELL"));
    EXPECT_EQ(binance.cancelsOf(QStringLiteral("m2e_sl")), 1);
    // Nothing else changes.
    EXPECT_TRUE(binance.orderByClientId(QStringLiteral("m2e_tp"))->live());
    EXPECT_DOUBLE_EQ(binance.orderByClientId(QStringLiteral("m2e_tp"))->stopPrice, tp);
    EXPECT_EQ(binance.cancelsOf(QStringLiteral("m2e_tp")), 0);
    for (const char* id : {"m2e_a", "m2e_b"}) {
        EXPECT_TRUE(binance.orderByClientId(QString::fromLatin1(id))->live()) << id;
        EXPECT_EQ(binance.modifiesOf(QString::fromLatin1(id)), 0) << id;
        EXPECT_EQ(binance.cancelsOf(QString::fromLatin1(id)), 0) << id;
    }
    // The chart shows the SL at its new place once the exchange reports it.
    EXPECT_TRUE(app.waitUntil(
        [&] {
            const auto now = linesOf(window->grab(), kStopLoss);
            return now.size() == 1 && now.first().y < slLine.y - 4;
        },
        15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("sl-line-not-moved")).toStdString();
    XvfbDisplay::save(window->grab(), QStringLiteral("sl-moved"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}
