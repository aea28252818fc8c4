#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "e2e/app_process.h"
#include "e2e/bitget_account_setup.h"
#include "e2e/home_board_sign_in.h"
#include "e2e/xvfb_display.h"
#include "support/async_wait.h"
#include "support/fake_backend.h"
#include "support/fake_bitget.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBitget;

namespace {

// A user on a private display with a stored Bitget account: signs in through the start-up dialog,
// then taps Buy on the quick-trade panel of the first home board chart.
class BitgetOrderOnDisplay : public XvfbCase
{
};

bool signedIn(const FakeBitget& bitget)
{
    for (const auto& c : bitget.privateConnections())
        if (c->apiKey == QLatin1String(kBitgetE2EKey) && c->topics.count(QStringLiteral("order")))
            return true;
    return false;
}

} // namespace

// The tap reaches the fake as one order on the account's private socket, its clientOid placed once,
// and the app reads the order back from the exchange.
TEST_F(BitgetOrderOnDisplay, QuickTradeBuyPlacesOneOrderOverThePrivateSocket)
{
    startDisplay(XvfbDisplay::WindowManager::None);
    FakeBackend backend;
    backend.exchangeInfo[QStringLiteral("Bitget")] = bitgetFuturesCatalogue();
    ASSERT_TRUE(backend.listen());
    FakeBitget bitget;
    ASSERT_TRUE(bitget.start());
    addBitgetE2EAccount(bitget);

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithStored([&](AppProcess& a) { prepareBitgetApp(a, backend, bitget); }, insertPlainBitgetAccount,
                                                 &display(), started));
    AppProcess& app = *started;
    std::optional<XWindow> window;
    HomeBoardPoints points;
    ASSERT_NO_FATAL_FAILURE(signInOverHomeBoard(app, display(), backend, QStringLiteral("bitget-order"), window, points));
    const QPoint buy = points.buy;
    auto at = [&](QPoint p) { return screenPixel(display(), p); };
    // The account's private socket is signed in before the tap, so the order can ride it.
    ASSERT_TRUE(waitUntil([&] { return signedIn(bitget); }, 30000)) << app.output().toStdString();
    // The balance the fake holds reaches the app through the assets endpoint and the account topic.
    EXPECT_FALSE(bitget.requestsTo(QStringLiteral("/api/v3/account/assets")).isEmpty());

    ASSERT_TRUE(isBuyBlue(at(buy))) << "the quick-trade Buy surface is where expected";
    const auto positionReads = bitget.requestsTo(QStringLiteral("/api/v3/position/current-position")).size();
    ASSERT_TRUE(display().click(buy));
    const bool placed = waitUntil([&] { return !bitget.ordersByClientOid().empty(); }, 30000);
    XvfbDisplay::save(display().screenshot(), QStringLiteral("bitget-order-3-after-buy"));
    ASSERT_TRUE(placed) << app.output().toStdString();
    ASSERT_EQ(bitget.ordersByClientOid().size(), 1u) << "one order for one tap";
    const FakeBitget::Order& order = bitget.ordersByClientOid().begin()->second;
    EXPECT_EQ(order.symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(order.side, QStringLiteral("buy"));
    EXPECT_EQ(order.placements, 1) << "its clientOid placed once";
    EXPECT_EQ(order.via, QStringLiteral("ws")) << "over the signed-in private socket";
    EXPECT_TRUE(bitget.requestsTo(QStringLiteral("/api/v3/trade/place-order")).isEmpty()) << "never again over REST";
    // The filled market order shows as a position at once (from its fill event, or from the accepted order
    // when no event came first), and the positions are read again right away.
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[Bitget][WS][position][optimistic-"), 10000))
        << app.output().right(4000).toStdString();
    EXPECT_TRUE(waitUntil([&] { return bitget.requestsTo(QStringLiteral("/api/v3/position/current-position")).size() > positionReads; },
                          10000));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QLatin1String(kBitgetE2ESecret)));
    EXPECT_FALSE(app.output().contains(QLatin1String(kBitgetE2EPassphrase)));
}
