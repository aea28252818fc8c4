// An HTX spot stop-limit order's line dragged on the spot chart: the order is placed again as a
// stop-limit, at the dropped trigger, with its limit price and direction; never as a plain limit.
#include <gtest/gtest.h>

#include <optional>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/plain_account_setup.h"
#include "e2e/trade_line_probe.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_htx.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeHtx;

namespace {

const QString kKey = QStringLiteral("e2e-htx-stoplimit-key-0001");
const QString kSecret = QStringLiteral("E2EHTXSTOPLIMITSECRET0123456789AB");
constexpr double kMarket = 43000;

} // namespace

class HtxSpotStopLimitDragE2E : public XvfbWindowManagerCase
{
};

TEST_P(HtxSpotStopLimitDragE2E, ADraggedStopLimitLineStaysAStopLimitAtTheNewTrigger)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeHtx htx;
    ASSERT_TRUE(htx.start());
    htx.referencePrice = [](const QString&) { return kMarket; };
    FakeHtx::Account account;
    account.secret = kSecret;
    htx.addAccount(kKey, account);
    htx.listSpotLedger = true;
    // Two stop-limit buys that trigger rising above the market.
    const double lowerTrigger = kMarket + 100;
    const double upperTrigger = kMarket + 200;
    const auto seed = [&](const char* cid, double trigger, double limit) {
        FakeHtx::SpotOrder o;
        o.apiKey = kKey;
        o.clientOrderId = QString::fromLatin1(cid);
        o.symbol = QStringLiteral("btcusdt");
        o.type = QStringLiteral("buy-stop-limit");
        o.amount = QStringLiteral("0.01");
        o.price = QString::number(limit, 'f', 0);
        o.stopPrice = QString::number(trigger, 'f', 0);
        o.op = QStringLiteral("gte");
        return htx.addSpotOrder(o);
    };
    const QString lowerId = seed("771000000000000001", lowerTrigger, kMarket + 300);
    const QString upperId = seed("771000000000000002", upperTrigger, kMarket + 400);

    const QString spotChart =
        QStringLiteral("morvi-crypto://chart?symbol=BTCUSDT&prefix=BTC&suffix=USDT&type=Spot&interval=1h");
    std::optional<AppProcess> started;
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(startWithChartWindow(
        [&](AppProcess& a) { prepareExchangeApp(a, backend, htx.endpointsJson()); },
        [&](const AppProcess& a) {
            return insertPlainAccount(a, QStringLiteral("HTX"), kKey, kSecret) && showTradeLinesOnNextStart(a)
                && storeMarketMode(a, QStringLiteral("Spot"));
        },
        spotChart, display(), started, window));
    AppProcess& app = *started;

    QImage shot;
    const bool shown = app.waitUntil(steadyLines(*window, shot, [&](const QImage& s) { return limitLinesOf(s).size() == 2; }),
                                     40000);
    const QString saved = XvfbDisplay::save(shot, QStringLiteral("htx-stop-limit-lines"));
    ASSERT_TRUE(shown) << "in " << saved.toStdString() << "\n" << app.output().right(6000).toStdString();
    const QList<ShownLine> lines = limitLinesOf(shot);
    const ShownLine top = lines.first();  // the higher trigger
    const ShownLine bottom = lines.last();
    ASSERT_LT(top.y + 10, bottom.y);

    const double target = kMarket + 150;
    const QPoint from = window->toScreen(top.handle());
    const QPoint to = window->toScreen({top.handle().x(), yOfPrice(top, upperTrigger, bottom, lowerTrigger, target)});
    ASSERT_TRUE(dragUntilDrawn(app, display(), *window, from, to, limitLinesOf))
        << XvfbDisplay::save(window->grab(), QStringLiteral("htx-stop-limit-not-dragged")).toStdString();
    const auto stateOf = [&](const QString& id) {
        for (const FakeHtx::SpotOrder& o : htx.spotLedger())
            if (o.orderId == id)
                return o.state;
        return QString();
    };
    const auto placedAgain = [&]() -> std::optional<FakeHtx::SpotOrder> {
        for (const FakeHtx::SpotOrder& o : htx.spotLedger())
            if (o.orderId != lowerId && o.orderId != upperId)
                return o;
        return std::nullopt;
    };
    ASSERT_TRUE(app.waitUntil([&] { return stateOf(upperId) == QLatin1String("canceled") && placedAgain(); }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("htx-stop-limit-not-replaced")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    const FakeHtx::SpotOrder fresh = *placedAgain();
    EXPECT_EQ(fresh.type, QStringLiteral("buy-stop-limit")) << "never a plain limit";
    EXPECT_NEAR(fresh.stopPrice.toDouble(), target, 6.0);
    EXPECT_DOUBLE_EQ(fresh.price.toDouble(), kMarket + 400) << "the limit price stays";
    EXPECT_EQ(fresh.op, QStringLiteral("gte"));
    EXPECT_DOUBLE_EQ(fresh.amount.toDouble(), 0.01);
    EXPECT_EQ(htx.spotLedger().size(), 3) << "one new order, nothing else";
    EXPECT_EQ(stateOf(lowerId), QStringLiteral("submitted")) << "the other order stays";
    XvfbDisplay::save(window->grab(), QStringLiteral("htx-stop-limit-moved"));
    EXPECT_FALSE(app.output().contains(kSecret));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Displays, HtxSpotStopLimitDragE2E,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
