#include <gtest/gtest.h>

#include <cmath>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/bitget_account_setup.h"
#include "e2e/fake_endpoints.h"
#include "e2e/trade_line_probe.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_bitget.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBitget;

namespace {

constexpr double kMarket = 43000;
// The resting limit buy with a preset TP and SL: its price and legs.
constexpr double kPrice = kMarket - 100;
constexpr double kTp = kMarket + 160;
constexpr double kSl = kMarket - 240;

// The account's private socket signed in with its order topics, and a BTCUSDT market stream subscribed.
bool readyToDrag(const FakeBitget& bitget)
{
    bool signedIn = false;
    for (const auto& c : bitget.privateConnections())
        signedIn = signedIn || (c->apiKey == QLatin1String(kBitgetE2EKey) && c->topics.count(QStringLiteral("order")));
    bool market = false;
    for (const QString& t : bitget.market.activeTopics())
        market = market || t.contains(QLatin1String("BTCUSDT"));
    return signedIn && market;
}

} // namespace

// A private display, the backend and the fake Bitget at kMarket with the case's account.
class BitgetTradeLineE2E : public XvfbCase
{
protected:
    void SetUp() override
    {
        startDisplay(XvfbDisplay::WindowManager::None);
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(backend.listen());
        bitget.referencePrice = [](const QString&) { return kMarket; };
        ASSERT_TRUE(bitget.start());
        addBitgetE2EAccount(bitget);
    }

    // An order of the case's account on BTCUSDT in `category` (USDT-FUTURES or SPOT), 0.01 of it.
    static FakeBitget::Order caseOrder(const char* clientOid, const char* category, const char* orderType)
    {
        FakeBitget::Order o;
        o.clientOid = QString::fromLatin1(clientOid);
        o.apiKey = QString::fromLatin1(kBitgetE2EKey);
        o.category = QString::fromLatin1(category);
        o.symbol = QStringLiteral("BTCUSDT");
        o.side = QStringLiteral("buy");
        o.orderType = QString::fromLatin1(orderType);
        o.qty = QStringLiteral("0.01");
        return o;
    }
    // The case's limit buy at kPrice with a preset TP kTp and SL kSl, seeded; its clientOid.
    QString seedLimitWithTpSl(const char* clientOid, const char* category)
    {
        FakeBitget::Order o = caseOrder(clientOid, category, "limit");
        o.price = QString::number(kPrice, 'f', 1);
        o.takeProfit = QString::number(kTp, 'f', 1);
        o.stopLoss = QString::number(kSl, 'f', 1);
        return bitget.seedOrder(o);
    }
    // The app with the case's account stored and trade lines on (and the market mode `mode` when one is given),
    // showing the BTCUSDT chart opened from the quote board. Call inside ASSERT_NO_FATAL_FAILURE.
    void startChart(std::optional<AppProcess>& app, std::optional<XWindow>& window, const QString& mode = {})
    {
        startWithChartWindow(
            [&](AppProcess& a) { prepareBitgetApp(a, backend, bitget); },
            [&](const AppProcess& a) {
                return insertPlainBitgetAccount(a) && showTradeLinesOnNextStart(a) && (mode.isEmpty() || storeMarketMode(a, mode));
            },
            display(), app, window);
    }

    FakeBackend backend;
    FakeBitget bitget;
};

// Two resting BTCUSDT futures limit buys of a Bitget account, drawn on the chart. Dragging the
// upper one's line modifies exactly that order in place: one change, nothing cancelled or placed, the
// other order untouched, and the line rests at its new price.
TEST_F(BitgetTradeLineE2E, DraggingALimitLineModifiesThatOrderInPlace)
{
    const double upper = kMarket - 60;
    const double lower = kMarket - 140;
    const auto seed = [&](const char* id, double price) {
        FakeBitget::Order o = caseOrder(id, "USDT-FUTURES", "limit");
        o.price = QString::number(price, 'f', 1);
        return bitget.seedOrder(o);
    };
    const QString a = seed("bgline_a", upper);
    const QString b = seed("bgline_b", lower);

    std::optional<AppProcess> started;
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(startChart(started, window));
    AppProcess& app = *started;

    QImage shot;
    ASSERT_NO_FATAL_FAILURE(waitForLinesShown(app, *window, shot, QStringLiteral("bitget-limit-lines"), [](const QImage& grab) {
        return limitLinesOf(grab).size() == 2;
    }));
    ShownLine top, bottom;
    ASSERT_NO_FATAL_FAILURE(twoLimitLines(shot, QStringLiteral("bitget-lines-1"), top, bottom));

    const double target = kMarket - 100;
    const QPoint from = window->toScreen(top.handle());
    const QPoint to = window->toScreen({top.handle().x(), yOfPrice(top, upper, bottom, lower, target)});
    ASSERT_TRUE(display().drag(from, to, 15));
    const auto order = [&](const QString& id) { return bitget.ordersByClientOid().at(id); };
    ASSERT_TRUE(app.waitUntil([&] { return order(a).modifies > 0; }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bitget-line-not-modified")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_NEAR(order(a).price.toDouble(), target, 6.0);
    EXPECT_EQ(order(a).modifies, 1);
    EXPECT_EQ(order(a).status, QStringLiteral("live"));
    EXPECT_EQ(order(a).qty, QStringLiteral("0.01"));
    // Nothing else: no cancel, nothing placed, the other order as it was.
    EXPECT_EQ(bitget.placementsReceived(), 0);
    EXPECT_TRUE(bitget.requestsTo(QStringLiteral("/api/v3/trade/cancel-order")).isEmpty());
    for (const QByteArray& f : bitget.privateFramesReceived())
        EXPECT_FALSE(f.contains("\"cancel-order\"") || f.contains("\"place-order\"")) << f.constData();
    EXPECT_EQ(order(b).price, QString::number(lower, 'f', 1));
    EXPECT_EQ(order(b).modifies, 0);
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[result] success=true"), 15000)) << app.output().right(4000).toStdString();
    // The line rests at the new price: lower on the screen than before, above the other line.
    EXPECT_TRUE(upperLimitLineRestsBetween(app, *window, top.y, bottom.y, QStringLiteral("bitget-line-not-moved")));
    XvfbDisplay::save(window->grab(), QStringLiteral("bitget-line-moved"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

// A resting BTCUSDT spot limit buy of a Bitget account with a preset TP and SL, on the spot
// chart. Dragging its TP line down changes that preset in place: one modify-order with the new TP and the
// SL as it was, nothing cancelled or placed.
TEST_F(BitgetTradeLineE2E, DraggingASpotOrdersTakeProfitChangesItsPresetInPlace)
{
    const QString id = seedLimitWithTpSl("bgspot_a", "SPOT");

    std::optional<AppProcess> started;
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(startChart(started, window, QStringLiteral("Spot")));
    AppProcess& app = *started;

    QImage shot;
    ASSERT_NO_FATAL_FAILURE(waitForLinesShown(app, *window, shot, QStringLiteral("bitget-spot-tpsl-lines"), [](const QImage& grab) {
        return linesOf(grab, kTakeProfit).size() == 1 && linesOf(grab, kStopLoss).size() == 1;
    }));
    const ShownLine tpLine = linesOf(shot, kTakeProfit).first();
    const ShownLine slLine = linesOf(shot, kStopLoss).first();
    ASSERT_LT(tpLine.y, slLine.y);

    const double target = kMarket + 120;
    const QPoint from = window->toScreen(tpLine.handle());
    const QPoint to = window->toScreen({tpLine.handle().x(), yOfPrice(tpLine, kTp, slLine, kSl, target)});
    ASSERT_TRUE(display().drag(from, to, 15));
    const auto order = [&] { return bitget.ordersByClientOid().at(id); };
    ASSERT_TRUE(app.waitUntil([&] { return order().modifies > 0; }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bitget-spot-tp-not-modified")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[result] success=true"), 15000)) << app.output().right(4000).toStdString();
    EXPECT_NEAR(order().takeProfit.toDouble(), target, 6.0);
    EXPECT_EQ(order().stopLoss.toDouble(), kSl);
    EXPECT_EQ(order().price.toDouble(), kPrice);
    EXPECT_EQ(order().qty, QStringLiteral("0.01"));
    EXPECT_EQ(order().status, QStringLiteral("live"));
    EXPECT_EQ(order().modifies, 1);
    const auto modifies = bitget.requestsTo(QStringLiteral("/api/v3/trade/modify-order"));
    ASSERT_EQ(modifies.size(), 1);
    EXPECT_TRUE(modifies.first().body.contains("\"category\":\"SPOT\"")) << modifies.first().body.constData();
    // Nothing else: no cancel, nothing placed.
    EXPECT_EQ(bitget.placementsReceived(), 0);
    EXPECT_TRUE(bitget.requestsTo(QStringLiteral("/api/v3/trade/cancel-order")).isEmpty());
    for (const QByteArray& f : bitget.privateFramesReceived())
        EXPECT_FALSE(f.contains("\"cancel-order\"") || f.contains("\"place-order\"")) << f.constData();
    // The TP line rests where it was dropped.
    EXPECT_TRUE(takeProfitLineRestsBelow(app, *window, tpLine.y, QStringLiteral("bitget-spot-tp-not-moved")));
    XvfbDisplay::save(window->grab(), QStringLiteral("bitget-spot-tp-moved"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

// A resting BTCUSDT futures limit buy of a Bitget account with a preset TP and SL, on the chart.
// Dragging its TP line up changes that preset in place through the open-order editor: one modify-order
// with the new TP and the SL as it was, nothing cancelled or placed.
TEST_F(BitgetTradeLineE2E, DraggingAFuturesOrdersTakeProfitChangesItsPresetInPlace)
{
    const QString id = seedLimitWithTpSl("bgfut_a", "USDT-FUTURES");

    std::optional<AppProcess> started;
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(startChart(started, window));
    AppProcess& app = *started;

    QImage shot;
    ASSERT_NO_FATAL_FAILURE(waitForLinesShown(app, *window, shot, QStringLiteral("bitget-futures-tpsl-lines"), [](const QImage& grab) {
        return linesOf(grab, kTakeProfit).size() == 1 && linesOf(grab, kStopLoss).size() == 1;
    }));
    const ShownLine tpLine = linesOf(shot, kTakeProfit).first();
    const ShownLine slLine = linesOf(shot, kStopLoss).first();
    ASSERT_LT(tpLine.y, slLine.y);

    const double target = kMarket + 200;
    const QPoint from = window->toScreen(tpLine.handle());
    const QPoint to = window->toScreen({tpLine.handle().x(), yOfPrice(tpLine, kTp, slLine, kSl, target)});
    ASSERT_TRUE(display().drag(from, to, 15));
    const auto order = [&] { return bitget.ordersByClientOid().at(id); };
    ASSERT_TRUE(app.waitUntil([&] { return order().modifies > 0; }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bitget-futures-tp-not-modified")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[bitget-open-order-main][fast-modify] success=true"), 15000))
        << app.output().right(4000).toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("[TradeLine][modify-tpsl][bitget-open-order-main][start] accountKey=")));
    EXPECT_NEAR(order().takeProfit.toDouble(), target, 6.0);
    EXPECT_EQ(order().stopLoss.toDouble(), kSl);
    EXPECT_EQ(order().price.toDouble(), kPrice);
    EXPECT_EQ(order().status, QStringLiteral("live"));
    EXPECT_EQ(order().modifies, 1);
    const auto modifies = bitget.requestsTo(QStringLiteral("/api/v3/trade/modify-order"));
    ASSERT_EQ(modifies.size(), 1);
    EXPECT_TRUE(modifies.first().body.contains("\"category\":\"USDT-FUTURES\"")) << modifies.first().body.constData();
    // Nothing else: no cancel, nothing placed.
    EXPECT_EQ(bitget.placementsReceived(), 0);
    EXPECT_TRUE(bitget.requestsTo(QStringLiteral("/api/v3/trade/cancel-order")).isEmpty());
    XvfbDisplay::save(window->grab(), QStringLiteral("bitget-futures-tp-moved"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

// Two resting BTCUSDT spot plan (trigger) market buys of a Bitget account, drawn at their triggers on the
// spot chart. Dragging the upper one's line cancels exactly that plan order and places one new plan
// order at the dropped trigger, same size, side and kind; nothing is changed in place, the other plan order
// untouched.
TEST_F(BitgetTradeLineE2E, DraggingASpotPlanOrdersTriggerLineCancelsItAndPlacesItAgain)
{
    const double upper = kMarket - 60;
    const double lower = kMarket - 140;
    const auto seed = [&](const char* id, double trigger) {
        FakeBitget::Order o = caseOrder(id, "SPOT", "market");
        o.strategy = true;
        o.strategyType = QStringLiteral("trigger");
        o.triggerPrice = QString::number(trigger, 'f', 1);
        return bitget.seedOrder(o);
    };
    const QString a = seed("bgplan_a", upper);
    const QString b = seed("bgplan_b", lower);

    std::optional<AppProcess> started;
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(startChart(started, window, QStringLiteral("Spot")));
    AppProcess& app = *started;

    QImage shot;
    // Both lines drawn and standing still, the account's socket and the market stream ready.
    const bool shown = app.waitUntil(
        steadyLines(*window, shot, [&](const QImage& s) { return readyToDrag(bitget) && limitLinesOf(s).size() == 2; }),
        40000);
    const QString saved = XvfbDisplay::save(shot, QStringLiteral("bitget-spot-plan-lines"));
    ASSERT_TRUE(shown) << "in " << saved.toStdString() << " ready=" << readyToDrag(bitget) << "\n"
                       << app.output().right(6000).toStdString();
    ShownLine top, bottom;
    ASSERT_NO_FATAL_FAILURE(twoLimitLines(shot, QStringLiteral("bitget-lines-2"), top, bottom));

    const double target = kMarket - 100;
    const QPoint from = window->toScreen(top.handle());
    const QPoint to = window->toScreen({top.handle().x(), yOfPrice(top, upper, bottom, lower, target)});
    ASSERT_TRUE(dragUntilDrawn(app, display(), *window, from, to, limitLinesOf))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bitget-plan-not-dragged")).toStdString();
    const auto order = [&](const QString& id) { return bitget.ordersByClientOid().at(id); };
    const auto placedAgain = [&]() -> std::optional<FakeBitget::Order> {
        for (const auto& [id, o] : bitget.ordersByClientOid())
            if (id != a && id != b)
                return o;
        return std::nullopt;
    };
    ASSERT_TRUE(app.waitUntil([&] { return order(a).status == QLatin1String("cancelled") && placedAgain(); }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bitget-plan-not-replaced")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[result] success=true"), 15000)) << app.output().right(4000).toStdString();
    const FakeBitget::Order fresh = *placedAgain();
    EXPECT_TRUE(fresh.strategy);
    EXPECT_EQ(fresh.strategyType, QStringLiteral("trigger"));
    EXPECT_NEAR(fresh.triggerPrice.toDouble(), target, 6.0);
    EXPECT_EQ(fresh.orderType, QStringLiteral("market"));
    EXPECT_EQ(fresh.side, QStringLiteral("buy"));
    EXPECT_EQ(fresh.qty, QStringLiteral("0.01"));
    EXPECT_EQ(fresh.status, QStringLiteral("live"));
    EXPECT_EQ(fresh.placements, 1);
    // One cancel of that order, one placement, nothing else; the other plan order as it was.
    const auto cancels = bitget.requestsTo(QStringLiteral("/api/v3/trade/cancel-strategy-order"));
    ASSERT_EQ(cancels.size(), 1);
    EXPECT_TRUE(cancels.first().body.contains(order(a).orderId.toUtf8()) || cancels.first().body.contains("bgplan_a"))
        << cancels.first().body.constData();
    EXPECT_EQ(bitget.placementsReceived(), 1);
    EXPECT_EQ(bitget.requestsTo(QStringLiteral("/api/v3/trade/place-strategy-order")).size(), 1);
    EXPECT_TRUE(bitget.requestsTo(QStringLiteral("/api/v3/trade/modify-strategy-order")).isEmpty());
    EXPECT_TRUE(bitget.requestsTo(QStringLiteral("/api/v3/trade/cancel-order")).isEmpty());
    EXPECT_EQ(order(b).status, QStringLiteral("live"));
    EXPECT_EQ(order(b).triggerPrice, QString::number(lower, 'f', 1));
    EXPECT_EQ(order(b).modifies, 0);
    // The new plan order's line rests where it was dropped, above the other one.
    EXPECT_TRUE(upperLimitLineRestsBetween(app, *window, top.y, bottom.y, QStringLiteral("bitget-plan-not-moved")));
    XvfbDisplay::save(window->grab(), QStringLiteral("bitget-plan-moved"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

// A resting BTCUSDT spot limit buy of a Bitget account with a preset TP and SL, on the spot chart,
// the account's private socket signed in. Dragging its price line moves the order in place on that socket
// with its price and size alone: no TP/SL named, the TP and SL stay on the order, nothing goes over REST,
// nothing is cancelled or placed.
TEST_F(BitgetTradeLineE2E, DraggingASpotLimitLineWithTpSlMovesItOnTheTradeSocket)
{
    const QString id = seedLimitWithTpSl("bgspot_line", "SPOT");

    std::optional<AppProcess> started;
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(startChart(started, window, QStringLiteral("Spot")));
    AppProcess& app = *started;

    QImage shot;
    const auto drawn = [](const QImage& s) {
        return limitLinesOf(s).size() == 1 && linesOf(s, kTakeProfit).size() == 1 && linesOf(s, kStopLoss).size() == 1;
    };
    const bool shown =
        app.waitUntil(steadyLines(*window, shot, [&](const QImage& s) { return readyToDrag(bitget) && drawn(s); }), 40000);
    const QString saved = XvfbDisplay::save(shot, QStringLiteral("bitget-spot-limit-tpsl-lines"));
    ASSERT_TRUE(shown) << "in " << saved.toStdString() << " ready=" << readyToDrag(bitget) << "\n"
                       << app.output().right(6000).toStdString();
    const ShownLine line = limitLinesOf(shot).first();
    const ShownLine slLine = linesOf(shot, kStopLoss).first();

    const double target = kMarket - 60;
    const auto framesBefore = bitget.privateFramesReceived().size();
    const QPoint from = window->toScreen(line.handle());
    const QPoint to = window->toScreen({line.handle().x(), yOfPrice(line, kPrice, slLine, kSl, target)});
    ASSERT_TRUE(dragUntilDrawn(app, display(), *window, from, to, limitLinesOf))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bitget-spot-limit-not-dragged")).toStdString();
    const auto order = [&] { return bitget.ordersByClientOid().at(id); };
    ASSERT_TRUE(app.waitUntil([&] { return order().modifies > 0; }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bitget-spot-limit-not-modified")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_NEAR(order().price.toDouble(), target, 6.0);
    EXPECT_EQ(order().modifies, 1);
    EXPECT_EQ(order().takeProfit.toDouble(), kTp);
    EXPECT_EQ(order().stopLoss.toDouble(), kSl);
    EXPECT_EQ(order().qty, QStringLiteral("0.01"));
    EXPECT_EQ(order().status, QStringLiteral("live"));
    EXPECT_TRUE(bitget.requestsTo(QStringLiteral("/api/v3/trade/modify-order")).isEmpty());
    int modifyFrames = 0;
    for (const QByteArray& f : bitget.privateFramesReceived().mid(framesBefore)) {
        EXPECT_FALSE(f.contains("\"cancel-order\"") || f.contains("\"place-order\"")) << f.constData();
        if (!f.contains("modify-order"))
            continue;
        ++modifyFrames;
        EXPECT_TRUE(f.contains("\"modify-order\"")) << f.constData();
        EXPECT_FALSE(f.toLower().contains("takeprofit") || f.toLower().contains("stoploss")) << f.constData();
    }
    EXPECT_EQ(modifyFrames, 1);
    // Nothing else: no cancel, nothing placed.
    EXPECT_EQ(bitget.placementsReceived(), 0);
    EXPECT_TRUE(bitget.requestsTo(QStringLiteral("/api/v3/trade/cancel-order")).isEmpty());
    XvfbDisplay::save(window->grab(), QStringLiteral("bitget-spot-limit-moved"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}
