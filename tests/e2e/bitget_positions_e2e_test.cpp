#include <gtest/gtest.h>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/bitget_account_setup.h"
#include "e2e/home_table_probe.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_bitget.h"

using namespace morvi;
using namespace morvi::e2e;
using namespace morvi::e2e::home_tables;
using test::FakeBackend;
using test::FakeBitget;

namespace {

class BitgetPositionFramesOnDisplay : public XvfbWindowManagerCase
{
};

QByteArray position(const char* symbol, const char* side, const char* total, const char* price)
{
    return QStringLiteral(R"({"category":"USDT-FUTURES","symbol":"%1","holdSide":"%2","total":"%3","openPriceAvg":"%4",)"
                          R"("markPrice":"%4","unrealisedPnl":"0","leverage":"10","marginMode":"crossed",)"
                          R"("createdTime":"1767000000000","updatedTime":"1767000000000"})")
        .arg(QLatin1String(symbol), QLatin1String(side), QLatin1String(total), QLatin1String(price))
        .toUtf8();
}

bool positionTopicSubscribed(const FakeBitget& bitget)
{
    for (const auto& c : bitget.privateConnections())
        if (c->apiKey == QLatin1String(kBitgetE2EKey) && c->topics.count(QStringLiteral("position")))
            return true;
    return false;
}

} // namespace

// A Bitget account holding a BTC long: a position frame naming only a new ETH short leaves BTC's row in the
// positions table beside ETH's, a frame naming BTC alone keeps both, and one closing ETH removes only ETH's
// row. A closing order's fill takes its position out at once. The fake's REST positions follow the same
// changes, as the exchange's would.
TEST_P(BitgetPositionFramesOnDisplay, AFrameNamingOnePositionLeavesTheOthersInTheTable)
{
    startDisplay(GetParam());
    FakeBackend backend;
    backend.exchangeInfo[QStringLiteral("Bitget")] = bitgetFuturesCatalogue();
    ASSERT_TRUE(backend.listen());
    FakeBitget bitget;
    ASSERT_TRUE(bitget.start());
    addBitgetE2EAccount(bitget);
    const QString key = QString::fromLatin1(kBitgetE2EKey);
    const QByteArray btc = position("BTCUSDT", "long", "0.01", "43010");
    bitget.account(key)->positions = "[" + btc + "]";

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithStored(
        [&](AppProcess& a) { prepareBitgetApp(a, backend, bitget); },
        insertPlainBitgetAccount, &display(), started));
    AppProcess& app = *started;
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);

    QImage shot;
    // Columns keep their titles whole: at the restored size the action column comes into view with the sideways wheel.
    const QPoint overPositions = window->toScreen({window->geometry().width() * 3 / 5, window->geometry().height() - 88});
    const auto rowsShown = [&](int rows, int timeoutMs) {
        return app.waitUntil(
            [&] {
                shot = window->grab();
                const bool shown = operateButtons(shot).size() == qsizetype(rows) * 2;
                if (!shown)
                    display().click(overPositions, 7);
                return shown;
            },
            timeoutMs);
    };
    const bool one = rowsShown(1, 30000);
    const QString saved = XvfbDisplay::save(shot, QStringLiteral("bitget-positions-1-btc"));
    ASSERT_TRUE(one) << operateButtons(shot).size() << " buttons in " << saved.toStdString() << "\n"
                     << app.output().right(4000).toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return positionTopicSubscribed(bitget); }, 30000)) << app.output().toStdString();

    // An ETH short opens: its frame names ETH alone, and BTC's row stays beside it.
    const QByteArray eth = position("ETHUSDT", "short", "0.5", "2301");
    bitget.account(key)->positions = "[" + btc + "," + eth + "]";
    bitget.pushPrivate(key, QStringLiteral("position"), "[" + eth + "]");
    const bool two = rowsShown(2, 20000);
    XvfbDisplay::save(shot, QStringLiteral("bitget-positions-2-btc-and-eth"));
    EXPECT_TRUE(two) << operateButtons(shot).size() << " buttons\n" << app.output().right(4000).toStdString();

    // BTC grows (a frame naming BTC alone), then ETH closes: only ETH's row leaves.
    const QByteArray btcGrown = position("BTCUSDT", "long", "0.02", "43010");
    bitget.account(key)->positions = "[" + btcGrown + "," + eth + "]";
    bitget.pushPrivate(key, QStringLiteral("position"), "[" + btcGrown + "]");
    bitget.account(key)->positions = "[" + btcGrown + "]";
    bitget.pushPrivate(key, QStringLiteral("position"), "[" + position("ETHUSDT", "short", "0", "2301") + "]");
    const bool btcLeft = rowsShown(1, 20000);
    XvfbDisplay::save(shot, QStringLiteral("bitget-positions-3-eth-closed"));
    EXPECT_TRUE(btcLeft) << operateButtons(shot).size() << " buttons\n" << app.output().right(4000).toStdString();

    // ETH opens again and a closing order fills it whole: its row leaves at once, before any position frame.
    bitget.account(key)->positions = "[" + btcGrown + "," + eth + "]";
    bitget.pushPrivate(key, QStringLiteral("position"), "[" + eth + "]");
    const bool reopened = rowsShown(2, 20000);
    EXPECT_TRUE(reopened) << operateButtons(shot).size() << " buttons\n" << app.output().right(4000).toStdString();
    bitget.account(key)->positions = "[" + btcGrown + "]";
    bitget.pushPrivate(key, QStringLiteral("order"),
                       R"([{"category":"USDT-FUTURES","symbol":"ETHUSDT","orderId":"880001","side":"buy",)"
                       R"("holdSide":"short","tradeSide":"close","reduceOnly":"yes","orderType":"market","qty":"0.5",)"
                       R"("cumExecQty":"0.5","avgPrice":"2301","orderStatus":"filled",)"
                       R"("createdTime":"1767000001000","updatedTime":"1767000002000"}])");
    const bool closedByFill = rowsShown(1, 20000);
    XvfbDisplay::save(shot, QStringLiteral("bitget-positions-4-eth-closed-by-its-order"));
    EXPECT_TRUE(closedByFill) << operateButtons(shot).size() << " buttons\n" << app.output().right(4000).toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QLatin1String(kBitgetE2ESecret)));
}

INSTANTIATE_TEST_SUITE_P(E2E, BitgetPositionFramesOnDisplay,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
