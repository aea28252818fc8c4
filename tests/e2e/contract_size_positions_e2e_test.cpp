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

// The backend's HTX catalogue with another contract size for BTCUSDT.
QByteArray htxCatalogueWithBtcContractSize(const QString& size)
{
    QByteArray body = FakeBackend::fixture(QStringLiteral("backend_exchange_info_htx.json"));
    body.replace(R"(\"contract_size\":0.001,\"price_tick\":0.1,\"contract_code\":\"BTC-USDT\")",
                 QStringLiteral(R"(\"contract_size\":%1,\"price_tick\":0.1,\"contract_code\":\"BTC-USDT\")").arg(size).toUtf8());
    return body;
}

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

// A user buys 5 contracts of 0.01 BTC on OKX (BTC-USDT-SWAP) and on HTX (BTC-USDT) from the order
// window, typing 0.05 BTC: the exchange receives 5 contracts, and the positions table sizes and
// prices the 0.05 BTC the fake then holds, never 5 BTC, as the price moves.
TEST_P(ContractSizePositionsOnDisplay, FiveContractsBoughtInTheOrderWindowAreShownByTheirContractValue)
{
    startDisplay(GetParam());
    struct Case
    {
        const char* name;
        QString symbol;
        double base;
    };
    const Case cases[] = {{"okx", QStringLiteral("BTC-USDT-SWAP"), 0.05}, {"htx", QStringLiteral("BTC-USDT"), 0.05}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool okx = QLatin1String(c.name) == QLatin1String("okx");
        FakeBackend backend;
        FakeOkx okxFake;
        FakeHtx htxFake;
        // The fills and the first marks at 43,000; the marks move to 43,100 once the position is held.
        auto price = std::make_shared<double>(43000.0);
        QByteArray endpoints;
        if (okx) {
            // The backend's catalogue and the exchange agree: one BTC-USDT-SWAP contract is 0.01 BTC.
            backend.exchangeInfo[QStringLiteral("OKX")] =
                R"({"code":0,"msg":"success","data":{"futures":[{"id":301,"platform":"OKX","type":"Futures","mode":"USDT","symbol":"BTCUSDT","prefix":"BTC","suffix":"USDT","base_asset":"BTC","quote_asset":"USDT","price_place":1,"min_trade":1,"max_trade":100000,"min_lever":1,"max_lever":100,)"
                R"("extra":"{\"instIdCode\":\"10459\",\"ctVal\":\"0.01\",\"ctValCcy\":\"BTC\",\"settleCcy\":\"USDT\",\"lotSz\":\"1\",\"minSz\":\"1\",\"tickSz\":\"0.1\"}"}],"spot":[]}})";
            okxFake.referencePrice = [price](const QString&) { return *price; };
            ASSERT_TRUE(okxFake.start());
            FakeOkx::Account account;
            account.secret = QString::fromLatin1(kOkxSecret);
            account.passphrase = QString::fromLatin1(kOkxPassphrase);
            account.positionsFromFills = true;
            // A resting limit order of 5 contracts and a closed position of 5 contracts, for the other tabs.
            account.ordersPending = R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","ordId":"9101","clOrdId":"e2e9101",)"
                                    R"("side":"buy","posSide":"long","ordType":"limit","px":"42000","sz":"5","accFillSz":"0",)"
                                    R"("state":"live","tdMode":"cross","lever":"10","cTime":"1767000000000","uTime":"1767000000000"}])";
            account.positionsHistory = R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","posSide":"long","openAvgPx":"42000",)"
                                       R"("closeAvgPx":"42500","closeTotalPos":"5","realizedPnl":"25","lever":"10","mgnMode":"cross",)"
                                       R"("cTime":"1766990000000","uTime":"1766995000000"}])";
            okxFake.addAccount(QString::fromLatin1(kOkxKey), account);
            endpoints = okxFake.endpointsJson();
        } else {
            // One BTC-USDT contract of 0.01 BTC, in the backend's catalogue and the exchange's list.
            backend.exchangeInfo[QStringLiteral("HTX")] = htxCatalogueWithBtcContractSize(QStringLiteral("0.01"));
            htxFake.contractSizes[QStringLiteral("BTC-USDT")] = 0.01;
            ASSERT_TRUE(htxFake.start());
            FakeHtx::Account account;
            account.secret = kHtxSecret;
            htxFake.addAccount(kHtxKey, account);
            htxFake.crossOpenPrices[QStringLiteral("BTC-USDT")] = 43000;
            htxFake.referencePrice = [price](const QString&) { return *price; };
            htxFake.addLimitOrder(kHtxKey, QStringLiteral("BTC-USDT"), QStringLiteral("buy"), QStringLiteral("open"), 42000, 5);
            endpoints = htxFake.endpointsJson();
        }
        ASSERT_TRUE(backend.listen());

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
        const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
        ASSERT_TRUE(window);
        if (display().hasWindowManager())
            window->activate();
        ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *window, backend.userEmail, backend.userPassword));

        // Ctrl+N on the home chart opens the order window on the market type; Tab to the quantity, Tab
        // to its unit, Up for the base asset, back to the quantity; each key seen taken before the next.
        ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
        ASSERT_TRUE(display().key(QStringLiteral("ctrl+n")));
        const std::optional<XWindow> order = viewableWindow(display(), app, QStringLiteral("^Order$"), 20000);
        ASSERT_TRUE(order) << app.output().toStdString();
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("[CreateOrder] content shown"), 20000)) << app.output().toStdString();
        QImage form = order->grabSettled();
        for (const char* key : {"Tab", "Tab", "Up", "shift+Tab"}) {
            ASSERT_TRUE(display().key(QString::fromLatin1(key)));
            form = order->grabSettled();
        }
        ASSERT_TRUE(display().type(QStringLiteral("0.05")));
        const bool typed = waitUntil([&] { return image::differingShare(form, order->grab(), form.rect()) > 0.0005; }, 20000);
        order->grabSettled();
        XvfbDisplay::save(display().screenshot(), QStringLiteral("contract-size-%1-0-order-typed").arg(QLatin1String(c.name)));
        ASSERT_TRUE(typed) << "the quantity is shown in the form";
        ASSERT_TRUE(display().key(QStringLiteral("Return")));
        // The HTX ledger already holds the resting limit order: this one is the second.
        const bool placed = waitUntil([&] { return okx ? !okxFake.ledger().empty() : htxFake.ledger().size() >= 2; }, 30000);
        XvfbDisplay::save(display().screenshot(), QStringLiteral("contract-size-%1-0-order-sent").arg(QLatin1String(c.name)));
        ASSERT_TRUE(placed) << app.output().right(8000).toStdString();
        if (okx) {
            ASSERT_EQ(okxFake.ledger().size(), 1u);
            const auto& sent = okxFake.ledger().front();
            EXPECT_EQ(sent.instId, QStringLiteral("BTC-USDT-SWAP"));
            EXPECT_EQ(sent.side, QStringLiteral("buy"));
            EXPECT_EQ(sent.ordType, QStringLiteral("market"));
            EXPECT_EQ(sent.sz, QStringLiteral("5")) << "0.05 BTC is 5 contracts of 0.01";
        } else {
            ASSERT_EQ(htxFake.ledger().size(), 2);  // the resting limit order and this one
            const auto& sent = htxFake.ledger().back();
            EXPECT_EQ(sent.contractCode, QStringLiteral("BTC-USDT"));
            EXPECT_EQ(sent.direction, QStringLiteral("buy"));
            EXPECT_EQ(sent.offset, QStringLiteral("open"));
            EXPECT_EQ(sent.volume, 5) << "0.05 BTC is 5 contracts of 0.01";
        }
        EXPECT_TRUE(waitUntil([&] { return !order->exists() || !order->isViewable(); }, 20000)) << "closed after success";
        *price = 43100;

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
        std::optional<ShownPosition> seen;
        const bool atFirstMove = app.waitUntil(
            [&] {
                seen = lastShown(app.output(), c.symbol);
                return seen && consistent(*seen, 43100);
            },
            40000);
        ASSERT_TRUE(seen);
        EXPECT_TRUE(atFirstMove) << "size=" << seen->size << " price=" << seen->price << " open=" << seen->open
                           << " pnl=" << seen->pnl;
        *price = 43300;
        const bool moved = app.waitUntil(
            [&] {
                seen = lastShown(app.output(), c.symbol);
                return seen && consistent(*seen, 43300);
            },
            40000);
        shot = window->grabSettled();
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
