#include <gtest/gtest.h>

#include <cmath>

#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

#include "e2e/plain_account_setup.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/fake_endpoints.h"
#include "e2e/trade_line_probe.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_okx.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeOkx;

namespace {

constexpr const char* kKey = "e2e-okx-line-key";
constexpr const char* kSecret = "E2EOKXLINESECRET0123456789ABCDEF";
constexpr const char* kPassphrase = "Line pass&1";
constexpr double kMarket = 43000;

// The backend's catalogue with OKX's BTCUSDT swap and spot, both on a 0.1 tick.
void serveOkxCatalogue(FakeBackend& backend)
{
    backend.route(QStringLiteral("/api/exchangeInfo"), [](const test::FakeHttpServer::Request& r) {
        if (r.query.queryItemValue(QStringLiteral("platform")) != QLatin1String("OKX"))
            return test::FakeHttpServer::Reply::json(R"({"code":0,"msg":"success","data":{"futures":[],"spot":[]}})");
        return test::FakeHttpServer::Reply::json(
            R"({"code":0,"msg":"success","data":{"futures":[{"id":301,"platform":"OKX","type":"Futures","mode":"USDT","symbol":"BTCUSDT","prefix":"BTC","suffix":"USDT","base_asset":"BTC","quote_asset":"USDT","price_place":1,"min_trade":1,"max_trade":100000,"min_lever":1,"max_lever":100,)"
            R"("extra":"{\"instIdCode\":\"10459\",\"ctVal\":\"0.0001\",\"ctValCcy\":\"BTC\",\"settleCcy\":\"USDT\",\"lotSz\":\"1\",\"minSz\":\"1\",\"tickSz\":\"0.1\"}"}],)"
            R"("spot":[{"id":302,"platform":"OKX","type":"Spot","symbol":"BTCUSDT","prefix":"BTC","suffix":"USDT","base_asset":"BTC","quote_asset":"USDT","price_place":1,"min_trade":0.00001,)"
            R"("extra":"{\"instIdCode\":\"10001\",\"lotSz\":\"0.00000001\",\"minSz\":\"0.00001\",\"tickSz\":\"0.1\"}"}]}})");
    });
}

void prepareOkxApp(AppProcess& app, const FakeBackend& backend, const FakeOkx& okx)
{
    prepareExchangeApp(app, backend, okx.endpointsJson());
}

// A logged-in OKX account as an older version stored it (credentials in the plain columns).
bool insertPlainOkxAccount(const AppProcess& app)
{
    return insertPlainAccount(app, QStringLiteral("OKX"), QString::fromLatin1(kKey), QString::fromLatin1(kSecret), QString::fromLatin1(kPassphrase));
}

// The account's private socket is logged in and subscribed to its orders.
bool ordersSubscribed(const FakeOkx& okx)
{
    for (const auto& c : okx.privateConnections())
        if (c->path == QLatin1String("/ws/v5/private") && c->apiKey == QLatin1String(kKey)
            && c->channels.count(QStringLiteral("orders")))
            return true;
    return false;
}

// The first algo order of the ledger other than `clOrdId`: the one placed again.
const FakeOkx::LedgerOrder* algoOtherThan(const FakeOkx& okx, const char* clOrdId)
{
    for (const auto& l : okx.ledger())
        if (l.algo && l.clOrdId != QLatin1String(clOrdId))
            return &l;
    return nullptr;
}

int amendsOf(const FakeOkx& okx)
{
    int n = 0;
    for (const auto& [op, id] : okx.tradeOps())
        n += op == QLatin1String("amend-order");
    return n;
}

} // namespace

// A private display, the backend with the OKX catalogue and the fake OKX at kMarket.
class OkxTradeLineE2E : public XvfbCase
{
protected:
    void SetUp() override
    {
        startDisplay(XvfbDisplay::WindowManager::None);
        if (IsSkipped() || HasFatalFailure())
            return;
        serveOkxCatalogue(backend);
        ASSERT_TRUE(backend.listen());
        okx.referencePrice = [](const QString&) { return kMarket; };
        ASSERT_TRUE(okx.start());
    }
    // The case's account, to be added to the fake.
    static FakeOkx::Account caseAccount()
    {
        FakeOkx::Account account;
        account.secret = QString::fromLatin1(kSecret);
        account.passphrase = QString::fromLatin1(kPassphrase);
        return account;
    }

    // An order of the case's account on BTCUSDT: the swap on cross margin, or spot paid in cash.
    static FakeOkx::LedgerOrder caseOrder(const char* clOrdId, bool spot, const char* side, const char* ordType,
                                          const char* sz)
    {
        FakeOkx::LedgerOrder o;
        o.apiKey = QString::fromLatin1(kKey);
        o.instId = spot ? QStringLiteral("BTC-USDT") : QStringLiteral("BTC-USDT-SWAP");
        o.instType = spot ? QStringLiteral("SPOT") : QStringLiteral("SWAP");
        o.clOrdId = QString::fromLatin1(clOrdId);
        o.side = QString::fromLatin1(side);
        o.ordType = QString::fromLatin1(ordType);
        o.sz = QString::fromLatin1(sz);
        o.tdMode = spot ? QStringLiteral("cash") : QStringLiteral("cross");
        return o;
    }
    // The app with the case's account stored and trade lines on (and the market mode `mode` when one is given),
    // showing the BTCUSDT chart opened from the quote board. Call inside ASSERT_NO_FATAL_FAILURE.
    void startChart(std::optional<AppProcess>& app, std::optional<XWindow>& window, const QString& mode = {})
    {
        startWithChartWindow(
            [&](AppProcess& a) { prepareOkxApp(a, backend, okx); },
            [&](const AppProcess& a) {
                return insertPlainOkxAccount(a) && showTradeLinesOnNextStart(a) && (mode.isEmpty() || storeMarketMode(a, mode));
            },
            display(), app, window);
    }
    // Two resting BTCUSDT limit buys of the case's account, `upperId` at kUpper and `lowerId` at kLower (spot
    // ones on the spot chart). Once both lines show and the orders are subscribed, the upper line is
    // dragged to kTarget. Pictures are saved as `<name>-lines`, `<name>-settled` and `<name>-not-dragged`.
    // Call inside ASSERT_NO_FATAL_FAILURE.
    void dragUpperOfTwoLimitBuys(bool spot, const char* upperId, const char* lowerId, const char* sz, const QString& name,
                                 std::optional<AppProcess>& started, std::optional<XWindow>& window, ShownLine& top,
                                 ShownLine& bottom)
    {
        okx.addAccount(QString::fromLatin1(kKey), caseAccount());
        const auto seed = [&](const char* id, double px) {
            FakeOkx::LedgerOrder o = caseOrder(id, spot, "buy", "limit", sz);
            o.px = QString::number(px, 'f', 1);
            okx.seedOrder(o);
        };
        seed(upperId, kUpper);
        seed(lowerId, kLower);
        if (spot)
            ASSERT_NO_FATAL_FAILURE(startChart(started, window, QStringLiteral("Spot")));
        else
            ASSERT_NO_FATAL_FAILURE(startChart(started, window));
        AppProcess& app = *started;

        QImage shot;
        ASSERT_NO_FATAL_FAILURE(waitForLinesShown(app, *window, shot, name + QStringLiteral("-lines"), [](const QImage& grab) {
            return limitLinesOf(grab).size() == 2;
        }));
        // The trade socket is logged in before the drag, so the amend goes on it.
        ASSERT_TRUE(app.waitUntil([&] { return ordersSubscribed(okx); }, 30000)) << app.output().right(4000).toStdString();
        // The lines where they stand once the chart has settled after that.
        ASSERT_NO_FATAL_FAILURE(twoLimitLines(window->grabSettled(), name + QStringLiteral("-settled"), top, bottom));

        const QPoint from = window->toScreen(top.handle());
        const QPoint to = window->toScreen({top.handle().x(), yOfPrice(top, kUpper, bottom, kLower, kTarget)});
        ASSERT_TRUE(dragUntilDrawn(app, display(), *window, from, to, limitLinesOf))
            << XvfbDisplay::save(window->grab(), name + QStringLiteral("-not-dragged")).toStdString();
    }
    // Once the chart shows one TP and one SL line, the account's orders are subscribed and the chart has settled: its
    // one TP line above its one SL line. Pictures are saved as `<name>-lines` (and `<name>-settled` when they
    // fail). Call inside ASSERT_NO_FATAL_FAILURE.
    void settledTpAndSl(AppProcess& app, const XWindow& window, const QString& name, ShownLine& tpLine, ShownLine& slLine)
    {
        QImage shown;
        ASSERT_NO_FATAL_FAILURE(waitForLinesShown(app, window, shown, name + QStringLiteral("-lines"), [](const QImage& grab) {
            return linesOf(grab, kTakeProfit).size() == 1 && linesOf(grab, kStopLoss).size() == 1;
        }));
        ASSERT_TRUE(app.waitUntil(
            [&] { return ordersSubscribed(okx); },
            30000));
        const QImage shot = window.grabSettled();
        ASSERT_TRUE(linesOf(shot, kTakeProfit).size() == 1 && linesOf(shot, kStopLoss).size() == 1)
            << XvfbDisplay::save(shot, name + QStringLiteral("-settled")).toStdString();
        tpLine = linesOf(shot, kTakeProfit).first();
        slLine = linesOf(shot, kStopLoss).first();
        ASSERT_LT(tpLine.y, slLine.y);
    }

    static constexpr double kUpper = kMarket - 60;
    static constexpr double kLower = kMarket - 140;
    static constexpr double kTarget = kMarket - 100;

    FakeBackend backend;
    FakeOkx okx;
};

// Two resting BTCUSDT swap limit buys of an OKX account, drawn on the chart. Dragging the upper
// one's line amends exactly that order on the trade socket, at the price dragged: one amend-order,
// nothing cancelled or placed again, the other order untouched; the line then rests at its new price.
TEST_F(OkxTradeLineE2E, DraggingALimitLineAmendsThatOrderOnly)
{
    std::optional<AppProcess> started;
    std::optional<XWindow> window;
    ShownLine top, bottom;
    ASSERT_NO_FATAL_FAILURE(dragUpperOfTwoLimitBuys(false, "okxline_a", "okxline_b", "3", QStringLiteral("okx-limit"), started,
                                                    window, top, bottom));
    AppProcess& app = *started;
    ASSERT_TRUE(app.waitUntil([&] { return okx.orderByClientId(QStringLiteral("okxline_a"))->px != QString::number(kUpper, 'f', 1); },
                              20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("okx-line-not-amended")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    const FakeOkx::LedgerOrder moved = *okx.orderByClientId(QStringLiteral("okxline_a"));
    const double px = moved.px.toDouble();
    EXPECT_NEAR(px, kTarget, 6.0);
    EXPECT_EQ(moved.state, QStringLiteral("live"));
    EXPECT_EQ(amendsOf(okx), 1);
    EXPECT_TRUE(okx.requestsTo(QStringLiteral("/api/v5/trade/amend-order")).isEmpty());
    // Nothing else: no cancel, no order placed again, the other order as it was.
    for (const auto& [op, id] : okx.tradeOps())
        EXPECT_TRUE(op != QLatin1String("cancel-order") && op != QLatin1String("order")) << op.toStdString();
    EXPECT_EQ(okx.submissionsOf(QStringLiteral("okxline_a")), 0);
    EXPECT_EQ(okx.orderByClientId(QStringLiteral("okxline_b"))->px, QString::number(kLower, 'f', 1));
    EXPECT_EQ(okx.orderByClientId(QStringLiteral("okxline_b"))->state, QStringLiteral("live"));
    // The line rests at the amended price: lower on the screen than before, above the other line.
    EXPECT_TRUE(upperLimitLineRestsBetween(app, *window, top.y, bottom.y, QStringLiteral("okx-line-not-moved")));
    // The app takes the exchange's answer as a success.
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[result] success=true"), 15000)) << app.output().right(4000).toStdString();
    XvfbDisplay::save(window->grab(), QStringLiteral("okx-line-moved"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

// Two resting BTCUSDT spot limit buys. OKX refuses the amend of the upper one's dragged line: that order is
// cancelled and placed once more at the new price, for its size; the other order is untouched.
TEST_F(OkxTradeLineE2E, ARefusedSpotAmendCancelsThatOrderAndPlacesItAgain)
{
    okx.queueAmendFault(FakeOkx::OrderFault::refuse, QStringLiteral("51000"), QStringLiteral("Parameter newPx error"));
    std::optional<AppProcess> started;
    std::optional<XWindow> window;
    ShownLine top, bottom;
    ASSERT_NO_FATAL_FAILURE(dragUpperOfTwoLimitBuys(true, "okxspamendA", "okxspamendB", "0.002",
                                                    QStringLiteral("okx-spot-amend"), started, window, top, bottom));
    AppProcess& app = *started;
    const auto placedAgain = [&]() -> const FakeOkx::LedgerOrder* {
        for (const auto& l : okx.ledger())
            if (!l.algo && l.instType == QLatin1String("SPOT") && l.clOrdId != QLatin1String("okxspamendA")
                && l.clOrdId != QLatin1String("okxspamendB"))
                return &l;
        return nullptr;
    };
    ASSERT_TRUE(app.waitUntil([&] { return placedAgain() != nullptr; }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("okx-spot-amend-not-placed")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    const FakeOkx::LedgerOrder placed = *placedAgain();
    EXPECT_EQ(okx.orderByClientId(QStringLiteral("okxspamendA"))->state, QStringLiteral("canceled"));
    EXPECT_EQ(placed.state, QStringLiteral("live"));
    EXPECT_EQ(placed.side, QStringLiteral("buy"));
    EXPECT_EQ(placed.ordType, QStringLiteral("limit"));
    EXPECT_EQ(placed.sz.toDouble(), 0.002);
    EXPECT_NEAR(placed.px.toDouble(), kTarget, 6.0);
    EXPECT_EQ(okx.submissionsOf(placed.clOrdId), 1);
    EXPECT_EQ(amendsOf(okx), 1);
    EXPECT_EQ(okx.orderByClientId(QStringLiteral("okxspamendB"))->px, QString::number(kLower, 'f', 1));
    EXPECT_EQ(okx.orderByClientId(QStringLiteral("okxspamendB"))->state, QStringLiteral("live"));
    XvfbDisplay::save(window->grab(), QStringLiteral("okx-spot-amend-placed-again"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

// A BTCUSDT long of an OKX account with its OCO TP/SL order. Dragging the position's SL line moves
// that leg of the algo order in place (one amend-algos), the TP leg kept; nothing is cancelled or
// placed.
TEST_F(OkxTradeLineE2E, DraggingThePositionsStopLossAmendsThatLegOnly)
{
    FakeOkx::Account account = caseAccount();
    const double tp = kMarket + 160;
    const double sl = kMarket - 140;
    account.positions = QStringLiteral(
                            R"([{"instId":"BTC-USDT-SWAP","instType":"SWAP","pos":"3","posSide":"net","avgPx":"%1","markPx":"%2","last":"%2","upl":"-0.03","lever":"10","mgnMode":"cross","cTime":"1766800000000","uTime":"1766800000000"}])")
                            .arg(kMarket + 40)
                            .arg(kMarket)
                            .toUtf8();
    okx.addAccount(QString::fromLatin1(kKey), account);
    FakeOkx::LedgerOrder oco = caseOrder("okxoco1", false, "sell", "oco", "3");
    oco.algo = true;
    oco.reduceOnly = QStringLiteral("true");
    oco.tpTriggerPx = QString::number(tp, 'f', 1);
    oco.slTriggerPx = QString::number(sl, 'f', 1);
    okx.seedOrder(oco);

    std::optional<AppProcess> started;
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(startChart(started, window));
    AppProcess& app = *started;

    ShownLine tpLine, slLine;
    ASSERT_NO_FATAL_FAILURE(settledTpAndSl(app, *window, QStringLiteral("okx-position"), tpLine, slLine));

    const double target = kMarket - 90;
    const QPoint from = window->toScreen(slLine.handle());
    const QPoint to = window->toScreen({slLine.handle().x(), yOfPrice(tpLine, tp, slLine, sl, target)});
    ASSERT_TRUE(dragUntilDrawn(app, display(), *window, from, to, stopLossLines))
        << XvfbDisplay::save(window->grab(), QStringLiteral("okx-sl-not-dragged")).toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return okx.orderByClientId(QStringLiteral("okxoco1"))->slTriggerPx != QString::number(sl, 'f', 1); },
                              20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("okx-sl-not-amended")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    const FakeOkx::LedgerOrder moved = *okx.orderByClientId(QStringLiteral("okxoco1"));
    EXPECT_NEAR(moved.slTriggerPx.toDouble(), target, 6.0);
    EXPECT_EQ(moved.tpTriggerPx, QString::number(tp, 'f', 1));
    EXPECT_EQ(moved.state, QStringLiteral("live"));
    int algoAmends = 0;
    for (const auto& [op, id] : okx.tradeOps()) {
        algoAmends += op == QLatin1String("amend-algos");
        EXPECT_TRUE(op != QLatin1String("cancel-order") && op != QLatin1String("order") && op != QLatin1String("order-algo"))
            << op.toStdString();
    }
    EXPECT_EQ(algoAmends + int(okx.requestsTo(QStringLiteral("/api/v5/trade/amend-algos")).size()), 1);
    EXPECT_TRUE(okx.requestsTo(QStringLiteral("/api/v5/trade/cancel-algos")).isEmpty());
    EXPECT_TRUE(okx.requestsTo(QStringLiteral("/api/v5/trade/order-algo")).isEmpty());
    XvfbDisplay::save(window->grab(), QStringLiteral("okx-sl-moved"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

// A BTCUSDT swap trigger buy of an OKX account with its TP and SL attached. Dragging its TP line
// places the order again: the old trigger order is cancelled once, then one new trigger order goes
// out with the same trigger, side and size, the moved TP and the kept SL.
TEST_F(OkxTradeLineE2E, DraggingATriggerOrdersTakeProfitPlacesItAgainOnce)
{
    okx.addAccount(QString::fromLatin1(kKey), caseAccount());
    const double trigger = kMarket - 100;
    const double tp = kMarket + 160;
    const double sl = kMarket - 240;
    FakeOkx::LedgerOrder o = caseOrder("okxtrg1", false, "buy", "trigger", "3");
    o.algo = true;
    o.px = QStringLiteral("-1");
    o.triggerPx = QString::number(trigger, 'f', 1);
    o.tpTriggerPx = QString::number(tp, 'f', 1);
    o.slTriggerPx = QString::number(sl, 'f', 1);
    okx.seedOrder(o);

    std::optional<AppProcess> started;
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(startChart(started, window));
    AppProcess& app = *started;

    // The account's socket is subscribed before the drag, and the lines are taken once the chart has settled.
    ShownLine tpLine, slLine;
    ASSERT_NO_FATAL_FAILURE(settledTpAndSl(app, *window, QStringLiteral("okx-trigger"), tpLine, slLine));

    const double target = kMarket + 100;
    const QPoint from = window->toScreen(tpLine.handle());
    const QPoint to = window->toScreen({tpLine.handle().x(), yOfPrice(tpLine, tp, slLine, sl, target)});
    ASSERT_TRUE(dragUntilDrawn(app, display(), *window, from, to, takeProfitLines))
        << XvfbDisplay::save(window->grab(), QStringLiteral("okx-trigger-tp-not-dragged")).toStdString();
    const auto placedAgain = [&] { return algoOtherThan(okx, "okxtrg1"); };
    ASSERT_TRUE(app.waitUntil([&] { return placedAgain() != nullptr; }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("okx-trigger-not-placed")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[result] success=true"), 15000)) << app.output().right(4000).toStdString();
    const FakeOkx::LedgerOrder placed = *placedAgain();
    EXPECT_EQ(okx.orderByClientId(QStringLiteral("okxtrg1"))->state, QStringLiteral("canceled"));
    EXPECT_EQ(placed.state, QStringLiteral("live"));
    EXPECT_EQ(placed.ordType, QStringLiteral("trigger"));
    EXPECT_EQ(placed.side, QStringLiteral("buy"));
    EXPECT_EQ(placed.sz, QStringLiteral("3"));
    EXPECT_EQ(placed.triggerPx.toDouble(), trigger);
    EXPECT_NEAR(placed.tpTriggerPx.toDouble(), target, 6.0);
    EXPECT_EQ(placed.slTriggerPx.toDouble(), sl);
    // Once each: one cancel of the old order, one placement of the new one, nothing amended.
    int algoOrders = 0;
    for (const auto& [op, id] : okx.tradeOps()) {
        algoOrders += op == QLatin1String("order-algo");
        EXPECT_TRUE(op != QLatin1String("amend-algos") && op != QLatin1String("cancel-order")) << op.toStdString();
    }
    for (const auto& r : okx.requestsTo(QStringLiteral("/api/v5/trade/order-algo")))
        algoOrders += r.method == "POST";
    EXPECT_EQ(algoOrders, 1);
    EXPECT_EQ(okx.submissionsOf(placed.clOrdId), 1);
    EXPECT_EQ(okx.requestsTo(QStringLiteral("/api/v5/trade/cancel-algos")).size(), 1);
    EXPECT_EQ(int(okx.ledger().size()), 2);
    // The chart shows the TP where it was dropped.
    EXPECT_TRUE(takeProfitLineRestsBelow(app, *window, tpLine.y, QStringLiteral("okx-trigger-lines-not-moved")));
    XvfbDisplay::save(window->grab(), QStringLiteral("okx-trigger-tp-moved"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

// A BTCUSDT spot trigger sell of an OKX account with its TP and SL attached, and a spot limit buy below
// it, on the spot chart. Dragging the trigger order's line places it again at the new trigger:
// one cancel of the old order, then one new trigger order with the same side, size, TP and SL; nothing
// amended, the limit order untouched.
TEST_F(OkxTradeLineE2E, DraggingASpotTriggerLinePlacesTheOrderAgainOnce)
{
    okx.addAccount(QString::fromLatin1(kKey), caseAccount());
    const double trigger = kMarket - 60;
    const double limit = kMarket - 200;
    const double tp = kMarket - 300;
    const double sl = kMarket + 150;
    FakeOkx::LedgerOrder o = caseOrder("okxsptrg1", true, "sell", "trigger", "0.002");
    o.algo = true;
    o.px = QStringLiteral("-1");
    o.triggerPx = QString::number(trigger, 'f', 1);
    o.tpTriggerPx = QString::number(tp, 'f', 1);
    o.slTriggerPx = QString::number(sl, 'f', 1);
    okx.seedOrder(o);
    FakeOkx::LedgerOrder buy = caseOrder("okxsplim1", true, "buy", "limit", "0.002");
    buy.px = QString::number(limit, 'f', 1);
    okx.seedOrder(buy);

    std::optional<AppProcess> started;
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(startChart(started, window, QStringLiteral("Spot")));
    AppProcess& app = *started;

    QImage shot;
    ASSERT_NO_FATAL_FAILURE(waitForLinesShown(app, *window, shot, QStringLiteral("okx-spot-trigger-lines"), [](const QImage& grab) {
        return limitLinesOf(grab).size() == 2;
    }));
    // The account's socket is subscribed and the chart's market stream runs before the drag.
    ASSERT_TRUE(app.waitUntil(
        [&] {
            const bool subscribed = ordersSubscribed(okx);
            bool market = false;
            for (const QString& t : okx.market.activeTopics())
                market = market || t.contains(QLatin1String("BTC-USDT"));
            return subscribed && market;
        },
        30000))
        << app.output().right(4000).toStdString();
    // The lines where they stand once the chart has settled after those.
    ShownLine top, bottom;
    ASSERT_NO_FATAL_FAILURE(twoLimitLines(window->grabSettled(), QStringLiteral("okx-spot-trigger-settled"), top, bottom));

    const double target = kMarket - 120;
    const QPoint from = window->toScreen(top.handle());
    const QPoint to = window->toScreen({top.handle().x(), yOfPrice(top, trigger, bottom, limit, target)});
    ASSERT_TRUE(dragUntilDrawn(app, display(), *window, from, to, limitLinesOf))
        << XvfbDisplay::save(window->grab(), QStringLiteral("okx-spot-trigger-not-dragged")).toStdString();
    const auto placedAgain = [&] { return algoOtherThan(okx, "okxsptrg1"); };
    ASSERT_TRUE(app.waitUntil([&] { return placedAgain() != nullptr; }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("okx-spot-trigger-not-placed")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[result] success=true"), 15000)) << app.output().right(4000).toStdString();
    const FakeOkx::LedgerOrder placed = *placedAgain();
    EXPECT_EQ(okx.orderByClientId(QStringLiteral("okxsptrg1"))->state, QStringLiteral("canceled"));
    EXPECT_EQ(placed.state, QStringLiteral("live"));
    EXPECT_EQ(placed.instId, QStringLiteral("BTC-USDT"));
    EXPECT_EQ(placed.ordType, QStringLiteral("trigger"));
    EXPECT_EQ(placed.side, QStringLiteral("sell"));
    EXPECT_EQ(placed.sz, QStringLiteral("0.002"));
    const double px = placed.triggerPx.toDouble();
    EXPECT_NEAR(px, target, 6.0);
    EXPECT_NEAR(px * 10, std::round(px * 10), 1e-6) << "on the 0.1 tick: " << placed.triggerPx.toStdString();
    EXPECT_EQ(placed.tpTriggerPx.toDouble(), tp);
    EXPECT_EQ(placed.slTriggerPx.toDouble(), sl);
    // Once each: one cancel of the old order, one placement of the new one, nothing amended.
    int algoOrders = 0;
    for (const auto& [op, id] : okx.tradeOps()) {
        algoOrders += op == QLatin1String("order-algo");
        EXPECT_TRUE(op != QLatin1String("amend-algos") && op != QLatin1String("amend-order")
                    && op != QLatin1String("cancel-order") && op != QLatin1String("order"))
            << op.toStdString();
    }
    for (const auto& r : okx.requestsTo(QStringLiteral("/api/v5/trade/order-algo")))
        algoOrders += r.method == "POST";
    EXPECT_EQ(algoOrders, 1);
    EXPECT_EQ(okx.submissionsOf(placed.clOrdId), 1);
    EXPECT_EQ(okx.requestsTo(QStringLiteral("/api/v5/trade/cancel-algos")).size(), 1);
    EXPECT_TRUE(okx.requestsTo(QStringLiteral("/api/v5/trade/amend-algos")).isEmpty());
    EXPECT_EQ(int(okx.ledger().size()), 3);
    EXPECT_EQ(okx.orderByClientId(QStringLiteral("okxsplim1"))->state, QStringLiteral("live"));
    EXPECT_EQ(okx.orderByClientId(QStringLiteral("okxsplim1"))->px, QString::number(limit, 'f', 1));
    // The trigger line rests at its new price: lower than before, above the limit line.
    EXPECT_TRUE(upperLimitLineRestsBetween(app, *window, top.y, bottom.y, QStringLiteral("okx-spot-trigger-line-not-moved")));
    XvfbDisplay::save(window->grab(), QStringLiteral("okx-spot-trigger-moved"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

// In the spot market a user opens the order window (Ctrl+N), picks the base unit and buys
// 0.0015 BTC at market: OKX receives one spot market buy of 0.0015 BTC marked "base_ccy", never an
// amount of USDT.
TEST_F(OkxTradeLineE2E, ASpotMarketBuyTypedInBtcIsSentInBtc)
{
    okx.addAccount(QString::fromLatin1(kKey), caseAccount());
    AppProcess first;
    prepareOkxApp(first, backend, okx);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
    ASSERT_TRUE(first.stop()) << first.output().toStdString();
    ASSERT_TRUE(insertPlainOkxAccount(first) && storeMarketMode(first, QStringLiteral("Spot")));
    AppProcess app(first.folders());
    prepareOkxApp(app, backend, okx);
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const std::optional<XWindow> main = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
    ASSERT_TRUE(main);
    if (display().hasWindowManager())
        main->activate();
    ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *main, backend.userEmail, backend.userPassword));
    // Ctrl+N on the home chart, in the spot market, opens the order window.
    ASSERT_TRUE(display().click(main->toScreen(QPoint(600, 300))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+n")));
    const std::optional<XWindow> order = viewableWindow(display(), app, QStringLiteral("^Order$"), 20000);
    ASSERT_TRUE(order) << app.output().right(4000).toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[CreateOrder] content shown"), 20000)) << app.output().right(4000).toStdString();
    // Tab to the amount, Tab to its unit, Down from USDT to BTC, back to the amount.
    QImage form = order->grabSettled();
    for (const char* key : {"Tab", "Tab", "Down", "shift+Tab"}) {
        ASSERT_TRUE(display().key(QString::fromLatin1(key)));
        form = order->grabSettled();
    }
    ASSERT_TRUE(display().type(QStringLiteral("0.0015")));
    order->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("okx-spot-base-buy-typed"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    // Orders, not the account check's zero-size permission probes.
    const auto posted = [&] {
        int n = 0;
        for (const auto& r : okx.requestsTo(QStringLiteral("/api/v5/trade/order")))
            n += r.method == "POST" && r.body.contains("clOrdId");
        return n;
    };
    ASSERT_TRUE(app.waitUntil([&] { return posted() > 0; }, 30000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("okx-spot-base-buy-not-sent")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    QByteArray body;
    for (const auto& r : okx.requestsTo(QStringLiteral("/api/v5/trade/order")))
        if (r.method == "POST" && r.body.contains("clOrdId"))
            body = r.body;
    EXPECT_EQ(posted(), 1);
    EXPECT_TRUE(body.contains(R"("instId":"BTC-USDT")") && body.contains(R"("side":"buy")")
                && body.contains(R"("ordType":"market")"))
        << body.constData();
    EXPECT_TRUE(body.contains(R"("sz":"0.0015")") && body.contains(R"("tgtCcy":"base_ccy")")) << body.constData();
}
