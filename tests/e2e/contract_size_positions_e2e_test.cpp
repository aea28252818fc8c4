#include <gtest/gtest.h>

#include <cmath>

#include <QImage>
#include <QRegularExpression>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/home_table_probe.h"
#include "e2e/plain_account_setup.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_htx.h"
#include "support/fake_okx.h"

using namespace morvi;
using namespace morvi::e2e;
using namespace morvi::e2e::home_tables;
using test::FakeBackend;
using test::FakeHtx;
using test::FakeOkx;

namespace {

constexpr const char* kOkxKey = "e2e-okx-contracts-key";
constexpr const char* kOkxSecret = "E2EOKXCONTRACTSSECRET0123456789A";
constexpr const char* kOkxPassphrase = "Contracts pass&1";
const QString kHtxKey = QStringLiteral("e2e-htx-contracts-key-0001");
const QString kHtxSecret = QStringLiteral("E2EHTXCONTRACTSSECRET0123456789AB");

class ContractSizePositionsOnDisplay : public XvfbWindowManagerCase
{
};

// One row of the positions table as the table last wrote it to the log.
struct ShownPosition
{
    double size = NAN;
    double price = NAN;
    double open = NAN;
    double pnl = NAN;
};

std::optional<ShownPosition> lastShown(const QString& output, const QString& symbol)
{
    const QRegularExpression line(QStringLiteral(R"(\[FuturesPositionsTable\]\[rows\] shown=\d+ (.*))"));
    const QRegularExpression row(QRegularExpression::escape(symbol)
                                 + QStringLiteral(R"( \w+ size=([-\d.]+) price=([-\d.]+) open=([-\d.]+) pnl=([-\d.]+))"));
    std::optional<ShownPosition> out;
    auto lines = line.globalMatch(output);
    while (lines.hasNext()) {
        const auto m = row.match(lines.next().captured(1));
        if (m.hasMatch())
            out = ShownPosition{m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                                m.captured(4).toDouble()};
    }
    return out;
}

} // namespace

// An OKX account holding 5 BTC-USDT-SWAP contracts of 0.01 BTC and an HTX account holding 5 BTC-USDT
// contracts of 0.001 BTC: the positions table sizes and prices 0.05 and 0.005 BTC, never 5 BTC, as the
// price moves. The contract value comes from each exchange's own instrument list.
TEST_P(ContractSizePositionsOnDisplay, FiveContractsAreShownByTheirContractValue)
{
    startDisplay(GetParam());
    struct Case
    {
        const char* name;
        QString symbol;
        double base;
    };
    const Case cases[] = {{"okx", QStringLiteral("BTC-USDT-SWAP"), 0.05}, {"htx", QStringLiteral("BTC-USDT"), 0.005}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool okx = QLatin1String(c.name) == QLatin1String("okx");
        FakeBackend backend;
        ASSERT_TRUE(backend.listen());
        FakeOkx okxFake;
        FakeHtx htxFake;
        QByteArray endpoints;
        if (okx) {
            ASSERT_TRUE(okxFake.start());
            FakeOkx::Account account;
            account.secret = QString::fromLatin1(kOkxSecret);
            account.passphrase = QString::fromLatin1(kOkxPassphrase);
            // The exchange's upl is of 0.05 BTC: 5 contracts × 0.01 × (43100 - 43000).
            account.positions = R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","posSide":"long","pos":"5","avgPx":"43000",)"
                                R"("markPx":"43100","upl":"5","lever":"10","mgnMode":"cross","imr":"215.5","ccy":"USDT",)"
                                R"("cTime":"1767000000000","uTime":"1767000000000"}])";
            // A resting limit order of 5 contracts and a closed position of 5 contracts.
            account.ordersPending = R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","ordId":"9101","clOrdId":"e2e9101",)"
                                    R"("side":"buy","posSide":"long","ordType":"limit","px":"42000","sz":"5","accFillSz":"0",)"
                                    R"("state":"live","tdMode":"cross","lever":"10","cTime":"1767000000000","uTime":"1767000000000"}])";
            account.positionsHistory = R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","posSide":"long","openAvgPx":"42000",)"
                                       R"("closeAvgPx":"42500","closeTotalPos":"5","realizedPnl":"25","lever":"10","mgnMode":"cross",)"
                                       R"("cTime":"1766990000000","uTime":"1766995000000"}])";
            okxFake.addAccount(QString::fromLatin1(kOkxKey), account);
            endpoints = okxFake.endpointsJson();
        } else {
            ASSERT_TRUE(htxFake.start());
            FakeHtx::Account account;
            account.secret = kHtxSecret;
            htxFake.addAccount(kHtxKey, account);
            htxFake.positions[kHtxKey + QStringLiteral("|BTC-USDT|buy")] = 5;
            htxFake.crossOpenPrices[QStringLiteral("BTC-USDT")] = 43000;
            htxFake.referencePrice = [](const QString&) { return 43100.0; };
            htxFake.addLimitOrder(kHtxKey, QStringLiteral("BTC-USDT"), QStringLiteral("buy"), QStringLiteral("open"), 42000, 5);
            endpoints = htxFake.endpointsJson();
        }

        AppProcess first;
        prepareExchangeApp(first, backend, endpoints);
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
        ASSERT_TRUE(first.stop()) << first.output().toStdString();
        ASSERT_TRUE(okx ? insertPlainAccount(first, QStringLiteral("OKX"), QString::fromLatin1(kOkxKey),
                                             QString::fromLatin1(kOkxSecret), QString::fromLatin1(kOkxPassphrase))
                        : insertPlainAccount(first, QStringLiteral("HTX"), kHtxKey, kHtxSecret));

        AppProcess app(first.folders());
        prepareExchangeApp(app, backend, endpoints);
        app.useDisplay(display());
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
        const auto window = mainWindowPastLogin(app, display());
        ASSERT_TRUE(window);

        // At the restored size the action column comes into view with the sideways wheel.
        QImage shot;
        const QPoint overPositions = window->toScreen({window->geometry().width() * 3 / 5, window->geometry().height() - 88});
        const bool shown = app.waitUntil(
            [&] {
                shot = window->grab();
                const bool both = operateButtons(shot).size() == 2;
                if (!both)
                    display().click(overPositions, 7);
                return both && lastShown(app.output(), c.symbol).has_value();
            },
            40000);
        XvfbDisplay::save(shot, QStringLiteral("contract-size-%1-1-position").arg(QLatin1String(c.name)));
        ASSERT_TRUE(shown) << operateButtons(shot).size() << " buttons\n" << app.output().right(6000).toStdString();

        // The size is the base quantity at the shown price, the profit that of the base quantity, at the
        // first price and after the exchange's price moves.
        const auto consistent = [&](const ShownPosition& p, double price) {
            const double expectedPnl = (price - 43000) * c.base;
            return std::abs(p.price - price) < 1e-6 && std::abs(p.open - 43000) < 1e-6
                && std::abs(p.size - c.base * price) <= c.base * price * 1e-6 + 1e-6
                && std::abs(p.pnl - expectedPnl) <= std::max(1e-6, std::abs(expectedPnl) * 1e-6);
        };
        std::optional<ShownPosition> seen = lastShown(app.output(), c.symbol);
        EXPECT_TRUE(consistent(*seen, 43100)) << "size=" << seen->size << " price=" << seen->price
                                              << " open=" << seen->open << " pnl=" << seen->pnl;
        if (okx)
            okxFake.account(QString::fromLatin1(kOkxKey))->positions = QByteArray(
                R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","posSide":"long","pos":"5","avgPx":"43000",)"
                R"("markPx":"43300","upl":"15","lever":"10","mgnMode":"cross","imr":"216.5","ccy":"USDT",)"
                R"("cTime":"1767000000000","uTime":"1767000060000"}])");
        else
            htxFake.referencePrice = [](const QString&) { return 43300.0; };
        const bool moved = app.waitUntil(
            [&] {
                seen = lastShown(app.output(), c.symbol);
                return seen && consistent(*seen, 43300);
            },
            40000);
        shot = window->grab();
        XvfbDisplay::save(shot, QStringLiteral("contract-size-%1-2-live-price").arg(QLatin1String(c.name)));
        ASSERT_TRUE(seen) << app.output().right(6000).toStdString();
        EXPECT_TRUE(moved) << "size=" << seen->size << " price=" << seen->price << " open=" << seen->open
                           << " pnl=" << seen->pnl << "\n"
                           << app.output().right(6000).toStdString();
        // Never priced as if each contract were one BTC.
        EXPECT_LT(std::abs(seen->size), 5 * seen->price * 0.5);

        // The other account tabs, kept for the eye: open orders, order history, position history.
        const QList<QRect> buttons = operateButtons(shot);
        const QList<QRect> tabs = buttons.isEmpty() ? QList<QRect>() : tabTitles(shot, buttons.front());
        EXPECT_GE(tabs.size(), 4) << "the account tabs above the table";
        for (int t = 1; t < std::min<int>(int(tabs.size()), 4); ++t) {
            ASSERT_TRUE(display().click(window->toScreen(tabs[t].center())));
            // Saved once the tab's rows stand still (two grabs alike).
            QImage before = window->grab();
            QImage now;
            app.waitUntil(
                [&] {
                    now = window->grab();
                    const bool still = now == before && operateButtons(now).isEmpty();
                    before = now;
                    return still;
                },
                8000);
            XvfbDisplay::save(now, QStringLiteral("contract-size-%1-3-tab-%2").arg(QLatin1String(c.name)).arg(t));
        }
        EXPECT_TRUE(app.stop()) << app.output().toStdString();
        EXPECT_FALSE(app.output().contains(okx ? QLatin1String(kOkxSecret) : QLatin1String("E2EHTXCONTRACTSSECRET")));
    }
}

INSTANTIATE_TEST_SUITE_P(E2E, ContractSizePositionsOnDisplay,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
