#include <gtest/gtest.h>

#include <cmath>

#include <QDateTime>
#include <QDir>
#include <QImage>
#include <QTimer>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/plain_account_setup.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/trade_line_probe.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_htx.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeHtx;

namespace {

const QString kKey = QStringLiteral("e2e-htx-lines-key-0001");
const QString kSecret = QStringLiteral("E2EHTXLINESSECRET0123456789ABCDEF");
constexpr double kMarket = 43000;

void prepareHtxApp(AppProcess& app, const FakeBackend& backend, const FakeHtx& htx)
{
    prepareExchangeApp(app, backend, htx.endpointsJson());
}

bool insertPlainHtxAccount(const AppProcess& app)
{
    return insertPlainAccount(app, QStringLiteral("HTX"), kKey, kSecret);
}

// A fresh candle of the market, as the kline socket sends it, so the app knows a recent price.
void pushMarket(FakeHtx& htx)
{
    const qint64 now = htx.serverTimeMs();
    test::FakeCandle c;
    c.openTime = now - now % 900'000;
    c.open = c.high = c.low = c.close = kMarket;
    c.volume = 1;
    htx.market.pushKline(QStringLiteral("BTCUSDT"), QStringLiteral("15m"), c, true);
}

} // namespace

using HtxTradeLineE2E = XvfbCase;

// An HTX BTC-USDT long with its TP and SL orders and two resting limit buys. Dragging the SL line
// below the market cancels exactly that SL order and places one new one at the dropped price, the TP
// untouched; dragging one limit line places that order again at the new price, the other untouched.
TEST_F(HtxTradeLineE2E, StopLossDragReplacesThatOrder)
{
    startDisplay(XvfbDisplay::WindowManager::None);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeHtx htx;
    ASSERT_TRUE(htx.start());
    htx.referencePrice = [](const QString&) { return kMarket; };
    FakeHtx::Account account;
    account.secret = kSecret;
    htx.addAccount(kKey, account);
    htx.positions[kKey + QStringLiteral("|BTC-USDT|buy")] = 20;
    const double tp = kMarket + 120;
    const double sl = kMarket - 120;
    const QString tpId = htx.addTpSlOrder(kKey, QStringLiteral("BTC-USDT"), QStringLiteral("tp"), tp, 20);
    const QString slId = htx.addTpSlOrder(kKey, QStringLiteral("BTC-USDT"), QStringLiteral("sl"), sl, 20);
    // Two resting limit buys below the market.
    const double near = kMarket - 40;
    const double far = kMarket - 170;
    const QString nearId = htx.addLimitOrder(kKey, QStringLiteral("BTC-USDT"), QStringLiteral("buy"), QStringLiteral("open"), near, 5);
    const QString farId = htx.addLimitOrder(kKey, QStringLiteral("BTC-USDT"), QStringLiteral("buy"), QStringLiteral("open"), far, 5);
    // With client ids, as the app places them: a moved limit is read back by its id after the cancel.
    htx.order(nearId)->clientOrderId = QStringLiteral("177000000000000001");
    htx.order(farId)->clientOrderId = QStringLiteral("177000000000000002");

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithStored(
        [&](AppProcess& a) { prepareHtxApp(a, backend, htx); },
        [](const AppProcess& a) { return insertPlainHtxAccount(a) && showTradeLinesOnNextStart(a); }, &display(), started));
    AppProcess& app = *started;
    const auto mainWindow = mainWindowPastLogin(app, display());
    ASSERT_TRUE(mainWindow);
    const auto window = openChartFromQuoteBoard(app, display(), *mainWindow);
    ASSERT_TRUE(window);

    QImage shot;
    const auto linesShown = [&] {
        shot = window->grab();
        return linesOf(shot, kTakeProfit).size() == 1 && linesOf(shot, kStopLoss).size() == 1
            && linesOf(shot, kLimit).size() == 2;
    };
    const bool shown = app.waitUntil(linesShown, 30000);
    const QString saved = XvfbDisplay::save(shot, QStringLiteral("htx-lines"));
    ASSERT_TRUE(shown) << "in " << saved.toStdString() << "\n" << app.output().right(6000).toStdString();
    const ShownLine tpLine = linesOf(shot, kTakeProfit).first();
    const ShownLine slLine = linesOf(shot, kStopLoss).first();
    ASSERT_LT(tpLine.y, slLine.y);

    // The chart's candle topic, on which the market reaches the app.
    ASSERT_TRUE(app.waitUntil(
        [&] {
            for (const QString& t : htx.market.activeTopics())
                if (t.contains(QLatin1String(".kline.")))
                    return true;
            return false;
        },
        15000))
        << app.output().right(4000).toStdString();
    // The market ticks on, as a live socket does.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&htx] { pushMarket(htx); });
    ticker.start(500);
    pushMarket(htx);

    // 1. Below the market: that SL is cancelled and one new SL rests at the dropped price.
    const double target = kMarket - 60;
    pushMarket(htx);
    QPoint from = window->toScreen(slLine.handle());
    QPoint to = window->toScreen({slLine.handle().x(), yOfPrice(tpLine, tp, slLine, sl, target)});
    ASSERT_TRUE(display().drag(from, to, 15));
    const auto newStops = [&] {
        QList<FakeHtx::Order> out;
        for (const FakeHtx::Order& o : htx.ledger())
            if (o.tpslLeg == QLatin1String("sl") && o.status == 2)
                out << o;
        return out;
    };
    ASSERT_TRUE(app.waitUntil([&] { return htx.order(slId)->status == 7 && newStops().size() == 1; }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("htx-sl-not-replaced")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    const FakeHtx::Order placed = newStops().first();
    // Where the line was dropped: below the market, above the old SL.
    EXPECT_GT(placed.triggerPrice, sl);
    EXPECT_LT(placed.triggerPrice, kMarket);
    EXPECT_EQ(placed.volume, 20);
    EXPECT_EQ(placed.direction, QStringLiteral("sell"));
    EXPECT_EQ(htx.order(tpId)->status, 2) << "the TP stays";
    EXPECT_EQ(htx.order(tpId)->triggerPrice, tp);
    // Cancelled once, over the trade socket with the TP/SL operation.
    qsizetype tpslCancels = 0;
    for (const QByteArray& f : htx.framesReceivedOn(QStringLiteral("/linear-swap-trade")))
        tpslCancels += f.contains(R"("op":"cancel_cross_tpsl_order")") ? 1 : 0;
    EXPECT_EQ(tpslCancels, 1);
    EXPECT_TRUE(htx.requestsTo(QStringLiteral("/linear-swap-api/v1/swap_cross_tpsl_cancel")).isEmpty());
    EXPECT_TRUE(app.waitUntil(
        [&] {
            const auto now = linesOf(window->grab(), kStopLoss);
            return now.size() == 1 && now.first().y < slLine.y - 4;
        },
        15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("htx-sl-line-not-moved")).toStdString();
    XvfbDisplay::save(window->grab(), QStringLiteral("htx-sl-moved"));

    // 2. One of the two limit lines: that order is cancelled and one new limit buy rests at the
    // dropped price for the same contracts; the other order is untouched.
    const auto limits = limitLinesOf(window->grab());  // dimmed while the SL holds the focus
    ASSERT_EQ(limits.size(), 2);
    const ShownLine nearLine = limits.first();  // the higher price is the upper line
    const int before = int(htx.ledger().size());
    from = window->toScreen(nearLine.handle());
    to = window->toScreen({nearLine.handle().x(), yOfPrice(tpLine, tp, slLine, sl, kMarket - 100)});
    // A dimmed line takes the focus first, as a user's first click gives it.
    ASSERT_TRUE(display().click(from));
    ASSERT_TRUE(app.waitUntil([&] { return !linesOf(window->grab(), kLimit).isEmpty(); }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("htx-limit-not-focused")).toStdString();
    const auto focused = linesOf(window->grabSettled(), kLimit);
    ASSERT_FALSE(focused.isEmpty());
    from = window->toScreen(focused.first().handle());
    ASSERT_TRUE(display().drag(from, to, 15));
    ASSERT_TRUE(app.waitUntil([&] { return htx.order(nearId)->status == 7 && int(htx.ledger().size()) == before + 1; }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("htx-limit-not-moved")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    const FakeHtx::Order moved = htx.ledger().last();
    EXPECT_EQ(moved.priceType, QStringLiteral("limit"));
    EXPECT_EQ(moved.direction, QStringLiteral("buy"));
    EXPECT_EQ(moved.offset, QStringLiteral("open"));
    EXPECT_EQ(moved.volume, 5);
    EXPECT_LT(moved.price, near);
    EXPECT_GT(moved.price, far);
    EXPECT_EQ(htx.order(farId)->status, 3) << "the other limit order stays";
    EXPECT_EQ(htx.order(farId)->price, far);
    XvfbDisplay::save(window->grab(), QStringLiteral("htx-limit-moved"));
    EXPECT_FALSE(app.output().contains(kSecret));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}
