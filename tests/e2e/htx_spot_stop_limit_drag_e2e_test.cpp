// HTX spot stop-limit orders typed into the order window, then one's line dragged on the spot chart:
// the order is placed again as a stop-limit, at the dropped trigger, with its limit price and
// direction; never as a plain limit.
#include <gtest/gtest.h>

#include <optional>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/fake_endpoints.h"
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

// The same pair is given to the fake exchange as an account and stored in the app's account. The
// secret is also searched for in the app's output at the end, so it has to be a text that would
// not turn up there by chance.
const QString kKey = QStringLiteral("e2e-htx-stoplimit-key-0001");
const QString kSecret = QStringLiteral("E2EHTXSTOPLIMITSECRET0123456789AB");
// Every trigger, limit price and drag target below is an offset from this price.
constexpr double kMarket = 43000;

} // namespace

class HtxSpotStopLimitDragE2E : public XvfbWindowManagerCase
{
};

// Runs once for each window manager listed at the end of the file. The ledger of the fake exchange
// is the record of what was ordered; the screen only supplies line positions for the drag.
TEST_P(HtxSpotStopLimitDragE2E, ADraggedStopLimitLineStaysAStopLimitAtTheNewTrigger)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeHtx htx;
    ASSERT_TRUE(htx.start());
    // Pins the price for whatever symbol is asked, so triggers at 43100 and 43200 lie above the
    // market and a buy there has to wait for a rise, the "gte" checked later.
    htx.referencePrice = [](const QString&) { return kMarket; };
    FakeHtx::Account account;
    account.secret = kSecret;
    htx.addAccount(kKey, account);
    htx.listSpotLedger = true;
    // Two stop-limit buys that trigger rising above the market.
    const double lowerTrigger = kMarket + 100;
    const double upperTrigger = kMarket + 200;

    // The trader signs in (orders are placed only when signed in), then opens the spot chart window.
    AppProcess first;
    // The first process only leaves its folders behind with the account, the trade-line setting
    // and spot mode stored; the second process starts on those same folders. The && stops at the
    // first step that fails.
    ASSERT_TRUE(storeAccountAfterFirstStart(first, backend, htx.endpointsJson(), QStringLiteral("HTX"), kKey, kSecret) && showTradeLinesOnNextStart(first)
                && storeMarketMode(first, QStringLiteral("Spot")));
    AppProcess app(first.folders());
    prepareExchangeApp(app, backend, htx.endpointsJson());
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto mainWindow = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
    ASSERT_TRUE(mainWindow);
    // Activation is asked for only where a window manager is there to carry it out.
    if (display().hasWindowManager())
        mainWindow->activate();
    ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *mainWindow, backend.userEmail, backend.userPassword));
    const std::optional<XWindow> window = openChartFromQuoteBoard(app, display(), *mainWindow);
    ASSERT_TRUE(window);

    // Each order typed into the order window, as a trader does: Ctrl+N on the chart, Down three times
    // for "Limit stop" (the form grows a trigger and a price field), then trigger, limit price and the
    // amount in USDT (0.01 BTC at the limit price), Enter.
    const auto placeFromWindow = [&](double trigger, double limit) {
        // The output keeps growing over both orders, so the second call would be satisfied at once
        // by the first form's message. Counting before the shortcut makes the wait below need a
        // new one; the ledger size is taken for the same reason.
        const int shown = int(app.output().count(QStringLiteral("[CreateOrder] content shown")));
        const auto placedBefore = htx.spotLedger().size();
        ASSERT_TRUE(display().click(window->toScreen(QPoint(window->geometry().width() / 2, window->geometry().height() / 2))));
        ASSERT_TRUE(display().key(QStringLiteral("ctrl+n")));
        std::optional<XWindow> form;
        // Needs both a viewable order window and a new message that its content is shown. Until
        // both hold, the search is repeated and form is set again, so it ends up as the window
        // found in the last round.
        ASSERT_TRUE(app.waitUntil(
            [&] {
                for (const QString& id : XWindow::search(display(), app.pid(), QStringLiteral("^Order$")))
                    if (XWindow w(&display(), id); w.isViewable()) {
                        form = w;
                        return app.output().count(QStringLiteral("[CreateOrder] content shown")) > shown;
                    }
                return false;
            },
            20000))
            << app.output().right(4000).toStdString();
        // Each press waits until more than 0.1% of the form's pixels have changed, so the next
        // Down is sent only after the previous one has shown its effect.
        for (int i = 0; i < 3; ++i) {
            const QImage before = form->grabSettled();
            ASSERT_TRUE(display().key(QStringLiteral("Down")));
            ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(before, form->grab(), before.rect()) > 0.001; }, 20000))
                << XvfbDisplay::save(display().screenshot(), QStringLiteral("htx-stop-limit-type-not-changed")).toStdString();
        }
        form->grabSettled();
        // In the order Tab reaches the fields. The first order types 43100, 43300 and 433, and 433
        // / 43300 is 0.01 BTC. The texts have no decimals, so a limit that is not a multiple of
        // 100 would round the turnover and break the exact amount checks.
        const QStringList fields = {QString::number(trigger, 'f', 0), QString::number(limit, 'f', 0),
                                    QString::number(limit * 0.01, 'f', 0)};
        for (const QString& text : fields) {
            ASSERT_TRUE(display().key(QStringLiteral("Tab")));
            // Selects what the field already holds, so the typed text replaces it instead of being
            // added to it.
            ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
            ASSERT_TRUE(display().type(text));
            form->grabSettled();
        }
        XvfbDisplay::save(display().screenshot(), QStringLiteral("htx-stop-limit-typed-%1").arg(int(trigger)));
        ASSERT_TRUE(display().key(QStringLiteral("Return")));
        ASSERT_TRUE(app.waitUntil([&] { return htx.spotLedger().size() > placedBefore; }, 30000))
            << XvfbDisplay::save(display().screenshot(), QStringLiteral("htx-stop-limit-not-placed")).toStdString() << "\n"
            << app.output().right(6000).toStdString();
        EXPECT_TRUE(app.waitUntil([&] { return !form->exists() || !form->isViewable(); }, 20000)) << "closed after success";
    };
    // An ASSERT inside the lambda leaves only the lambda; this wrapper is what ends the test when
    // placing fails.
    ASSERT_NO_FATAL_FAILURE(placeFromWindow(lowerTrigger, kMarket + 300));
    ASSERT_NO_FATAL_FAILURE(placeFromWindow(upperTrigger, kMarket + 400));
    ASSERT_EQ(htx.spotLedger().size(), 2);
    for (const FakeHtx::SpotOrder& o : htx.spotLedger()) {
        EXPECT_EQ(o.type, QStringLiteral("buy-stop-limit")) << "placed as typed";
        EXPECT_EQ(o.op, QStringLiteral("gte"));
        EXPECT_DOUBLE_EQ(o.amount.toDouble(), 0.01);
        EXPECT_EQ(htx.spotSubmissionsOf(o.clientOrderId), 1);
    }
    // Both ids are kept before the drag, because the replacement is later recognised as the order
    // that has neither.
    const QString lowerId = htx.spotLedger().at(0).orderId;
    const QString upperId = htx.spotLedger().at(1).orderId;
    EXPECT_DOUBLE_EQ(htx.spotLedger().at(0).stopPrice.toDouble(), lowerTrigger);
    EXPECT_DOUBLE_EQ(htx.spotLedger().at(1).stopPrice.toDouble(), upperTrigger);
    EXPECT_DOUBLE_EQ(htx.spotLedger().at(1).price.toDouble(), kMarket + 400);

    QImage shot;
    const bool shown = app.waitUntil(steadyLines(*window, shot, [&](const QImage& s) { return limitLinesOf(s).size() == 2; }),
                                     40000);
    const QString saved = XvfbDisplay::save(shot, QStringLiteral("htx-stop-limit-lines"));
    ASSERT_TRUE(shown) << "in " << saved.toStdString() << "\n" << app.output().right(6000).toStdString();
    const QList<ShownLine> lines = limitLinesOf(shot);
    const ShownLine top = lines.first();  // the higher trigger
    const ShownLine bottom = lines.last();
    // The two lines serve as the price scale for the drop point, so they must be clearly apart and
    // in the expected order.
    ASSERT_LT(top.y + 10, bottom.y);

    // The lower stop dragged up, further from the market: its direction stands even where the app has
    // heard no live price of the symbol.
    const double target = kMarket + 150;
    const QPoint from = window->toScreen(bottom.handle());
    // The target 43150 is halfway between the triggers 43100 and 43200, so the drop point lies
    // about midway between the two lines. Keeping x makes the drag purely vertical.
    const QPoint to = window->toScreen({bottom.handle().x(), yOfPrice(top, upperTrigger, bottom, lowerTrigger, target)});
    ASSERT_TRUE(dragUntilDrawn(app, display(), *window, from, to, limitLinesOf))
        << XvfbDisplay::save(window->grab(), QStringLiteral("htx-stop-limit-not-dragged")).toStdString();
    // An unknown id gives an empty string, which matches no expected state.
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
    // Cancel and new order are awaited together, so the wait does not depend on which one the
    // ledger shows first.
    ASSERT_TRUE(app.waitUntil([&] { return stateOf(lowerId) == QLatin1String("canceled") && placedAgain(); }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("htx-stop-limit-not-replaced")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    const FakeHtx::SpotOrder fresh = *placedAgain();
    EXPECT_EQ(fresh.type, QStringLiteral("buy-stop-limit")) << "never a plain limit";
    // A drop lands on a whole pixel, so the price is only near the target. From 43144 to 43156
    // passes, which still excludes both original triggers.
    EXPECT_NEAR(fresh.stopPrice.toDouble(), target, 6.0);
    EXPECT_DOUBLE_EQ(fresh.price.toDouble(), kMarket + 300) << "the limit price stays";
    EXPECT_EQ(fresh.op, QStringLiteral("gte"));
    EXPECT_DOUBLE_EQ(fresh.amount.toDouble(), 0.01);
    // The cancelled order stays in the ledger: two typed orders plus one replacement.
    EXPECT_EQ(htx.spotLedger().size(), 3) << "one new order, nothing else";
    EXPECT_EQ(stateOf(upperId), QStringLiteral("submitted")) << "the other order stays";
    XvfbDisplay::save(window->grab(), QStringLiteral("htx-stop-limit-moved"));
    EXPECT_FALSE(app.output().contains(kSecret));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Displays, HtxSpotStopLimitDragE2E,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
