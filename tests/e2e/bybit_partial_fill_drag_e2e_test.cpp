// A Bybit futures limit order filled in part after the app read it, then its line dragged on the
// chart: the new order carries what the exchange says is left, never the order's full size.
#include <gtest/gtest.h>

#include <optional>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/plain_account_setup.h"
#include "e2e/trade_line_probe.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_bybit.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBybit;

namespace {

const QString kKey = QStringLiteral("E2EBYBITPARTIAL0001");
const QString kSecret = QStringLiteral("e2eBybitPartialSecret0123456789abcd");
// Every price in the test derives from this one: resting buys at 39900 and 39800, and a drop at
// 39850. All three lie under the market, where a buy limit rests instead of executing at once.
constexpr double kMarket = 40000;

} // namespace

class BybitPartialFillDragE2E : public XvfbWindowManagerCase
{
};

TEST_P(BybitPartialFillDragE2E, TheNewOrderCarriesWhatWasLeft)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBybit bybit;
    ASSERT_TRUE(bybit.start());
    bybit.referencePrice = [](const QString&) { return kMarket; };
    FakeBybit::Account account;
    account.secret = kSecret;
    bybit.addAccount(kKey, account);
    // Puts an open 0.01 BTCUSDT buy straight into the fake's ledger, before the app is started,
    // and hands back its link id, the key by which the checks below find the order again.
    const auto seed = [&](const char* link, double price) {
        FakeBybit::LedgerOrder o;
        o.apiKey = kKey;
        o.category = QStringLiteral("linear");
        o.symbol = QStringLiteral("BTCUSDT");
        o.side = QStringLiteral("Buy");
        o.orderType = QStringLiteral("Limit");
        o.price = price;
        o.qty = 0.01;
        o.orderLinkId = QString::fromLatin1(link);
        bybit.addOrder(o);
        return o.orderLinkId;
    };
    const double upper = kMarket - 100;
    const double lower = kMarket - 200;
    const QString upperLink = seed("e2e-partial-upper", upper);
    const QString lowerLink = seed("e2e-partial-lower", lower);

    std::optional<AppProcess> started;
    std::optional<XWindow> window;
    // Both optionals are filled in here, so a fatal failure inside the helper has to end the test
    // before they are dereferenced. The second step turns the trade lines on only if the account
    // was inserted.
    ASSERT_NO_FATAL_FAILURE(startWithChartWindow(
        [&](AppProcess& a) { prepareExchangeApp(a, backend, bybit.endpointsJson()); },
        [&](const AppProcess& a) {
            return insertPlainAccount(a, QStringLiteral("ByBit"), kKey, kSecret) && showTradeLinesOnNextStart(a);
        },
        display(), started, window));
    AppProcess& app = *started;

    QImage shot;
    // The result is kept instead of asserted at once, so the picture is saved whether or not both
    // lines appeared.
    const bool shown = app.waitUntil(steadyLines(*window, shot, [&](const QImage& s) { return limitLinesOf(s).size() == 2; }),
                                     40000);
    const QString saved = XvfbDisplay::save(shot, QStringLiteral("bybit-partial-lines"));
    ASSERT_TRUE(shown) << "in " << saved.toStdString() << "\n" << app.output().right(6000).toStdString();
    const QList<ShownLine> lines = limitLinesOf(shot);
    const ShownLine top = lines.first();
    const ShownLine bottom = lines.last();
    // Screen y grows downwards, so the 39900 line must come first, more than 10 px above the 39800
    // one. The two rows then serve as the price scale for the drop point.
    ASSERT_LT(top.y + 10, bottom.y);

    // The upper order fills in part at the exchange after the app read it.
    bybit.fillOrder(upperLink, 0.004, upper);
    const double target = kMarket - 150;
    const QPoint from = window->toScreen(top.handle());
    // Keeping the handle's x makes the drag purely vertical: only the price changes.
    const QPoint to = window->toScreen({top.handle().x(), yOfPrice(top, upper, bottom, lower, target)});
    ASSERT_TRUE(dragUntilDrawn(app, display(), *window, from, to, limitLinesOf))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bybit-partial-not-dragged")).toStdString();
    // Searches the ledger afresh on each call for an order of this account that is neither seeded
    // one, and returns a copy, or nothing while there is none.
    const auto placedAgain = [&]() -> std::optional<FakeBybit::LedgerOrder> {
        for (const FakeBybit::LedgerOrder& o : bybit.orders)
            if (o.orderLinkId != upperLink && o.orderLinkId != lowerLink && o.apiKey == kKey)
                return o;
        return std::nullopt;
    };
    // Waits for both halves of the move, in whichever order they reach the exchange: the old order
    // ended and a new one present.
    ASSERT_TRUE(app.waitUntil([&] { return !bybit.orderByLinkId(upperLink)->live() && placedAgain(); }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("bybit-partial-not-replaced")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_EQ(bybit.orderByLinkId(upperLink)->status, QStringLiteral("PartiallyFilledCanceled"));
    const FakeBybit::LedgerOrder fresh = *placedAgain();
    // 0.01 ordered less 0.004 filled leaves 0.006. The tolerance only absorbs floating-point
    // rounding, so a full-size 0.01 fails.
    EXPECT_NEAR(fresh.qty, 0.006, 1e-9) << "what was left of it";
    // The drop lands on a whole pixel, so the price may be off by up to 6, still far from either
    // seeded price, 50 away.
    EXPECT_NEAR(fresh.price, target, 6.0);
    EXPECT_EQ(fresh.side, QStringLiteral("Buy"));
    EXPECT_EQ(fresh.orderType, QStringLiteral("Limit"));
    // A repeated submission of the same link id would show here as a count above one.
    EXPECT_EQ(bybit.submissionsOf(fresh.orderLinkId), 1);
    EXPECT_TRUE(bybit.orderByLinkId(lowerLink)->live()) << "the other order stays";
    XvfbDisplay::save(window->grab(), QStringLiteral("bybit-partial-moved"));
    EXPECT_FALSE(app.output().contains(kSecret));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Displays, BybitPartialFillDragE2E,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
