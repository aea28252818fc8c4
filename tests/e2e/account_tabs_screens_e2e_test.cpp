// The account tables of Bybit, Bitget, OKX and HTX under openbox, futures and spot, at 1600 x 1000 in
// English and at 1920 x 1080 in English and Chinese: each exchange's fake holds a position, a resting and a
// filled futures order, a closed position, and a resting and a filled spot order; every tab of the home
// block is kept as a picture for comparing with the fake's ledger by eye. Where the spot open orders are
// wider than the pane, the sideways wheel brings their cancel button into view. On Bitget a resting spot
// order fills while the app looks: its trade comes by the private socket's fill frame.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include "e2e/app_config_file.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/home_table_probe.h"
#include "e2e/plain_account_setup.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_bitget.h"
#include "support/fake_bybit.h"
#include "support/fake_htx.h"
#include "support/fake_okx.h"

using namespace morvi;
using namespace morvi::e2e;
using namespace morvi::e2e::home_tables;
using test::FakeBackend;
using test::FakeBitget;
using test::FakeBybit;
using test::FakeHtx;
using test::FakeOkx;

namespace {

// The same key and secret go to the exchange's fake and into the app's account table further down.
// They have to match, or the fake has no account for what the app sends.
const QString kKey = QStringLiteral("e2e-tabs-key-0001");
const QString kSecret = QStringLiteral("E2ETABSSECRET0123456789ABCDEFGHI");
// Given to the Bitget and OKX accounts; the ByBit and HTX branches set no passphrase.
const QString kPassphrase = QStringLiteral("Tabs pass&1");

// The test fills the inherited m_display itself, once per run, because the screen size changes
// from run to run.
class AccountTabsOnDisplay : public XvfbCase
{
};

// The backend's catalogue of one exchange: BTC and ETH against USDT, futures and spot.
QByteArray catalogue(const QString& platform, const QString& futuresExtra)
{
    QStringList futures;
    QStringList spot;
    // One counter serves both lists, so ids never repeat across them: BTC futures 1, BTC spot 2,
    // ETH futures 3, ETH spot 4.
    int id = 1;
    for (const char* base : {"BTC", "ETH"}) {
        // The "extra" value sits inside a JSON string, so futuresExtra must arrive with its quotes
        // already escaped by backslashes, as the callers' raw strings have them. %4 stands for the
        // base coin wherever it occurs, so one argument fills symbol, prefix and base_asset alike.
        const QString row = QStringLiteral(R"({"id":%1,"platform":"%2","type":"%3","mode":"USDT","symbol":"%4USDT","prefix":"%4","suffix":"USDT","base_asset":"%4","quote_asset":"USDT","price_place":1,"min_trade":0.001,"max_trade":1000.0,"min_lever":1,"max_lever":100,"extra":"%5"})");
        // The first arg() fills %1 and returns a new string, which leaves the template intact for
        // the next row. The second takes its four values in one pass for %2 to %5, so a percent
        // sign inside one value is not taken for a further marker.
        futures << row.arg(id++).arg(platform, QStringLiteral("Futures"), QLatin1String(base), futuresExtra);
        spot << row.arg(id++).arg(platform, QStringLiteral("Spot"), QLatin1String(base), QStringLiteral("{}"));
    }
    return QStringLiteral(R"({"code":0,"msg":"success","data":{"futures":[%1],"spot":[%2]}})")
        .arg(futures.join(u','), spot.join(u','))
        .toUtf8();
}

// The market switch's "Spot" half: left of the orange "Futures" one.
std::optional<QPoint> spotSwitch(const QImage& top)
{
    // Searches the window's top strip, row by row from the left, so the first orange pixel met in
    // a row is the left end of a run. The run's length then tells a filled button from small
    // orange marks.
    for (int y = 5; y < 40; ++y)
        for (int x = 0; x < top.width() / 3; ++x) {
            const QRgb px = top.pixel(x, y);
            if (qRed(px) > 200 && qGreen(px) > 60 && qGreen(px) < 130 && qBlue(px) < 60) {
                int right = x;
                // The run is extended on the red channel alone, a looser test than the one that
                // started it, so white or light label pixels inside the button do not cut it
                // short.
                while (right + 1 < top.width() && qRed(top.pixel(right + 1, y)) > 200)
                    ++right;
                if (right - x > 40)
                    return QPoint(x - (right - x + 1) / 2, y + 6);
            }
        }
    return std::nullopt;
}

} // namespace

TEST_F(AccountTabsOnDisplay, EveryExchangesFuturesAndSpotTabsAreKeptForTheEye)
{
    struct Screen
    {
        const char* name;
        QSize size;
        QByteArray locale;
    };
    const Screen screens[] = {
        {"1600x1000-en", {1600, 1000}, "en_US"},
        {"1920x1080-en", {1920, 1080}, "en_US"},
        {"1920x1080-zh", {1920, 1080}, "zh_CN"},
    };
    // Three screens times four exchanges make twelve runs. Display, fakes and app processes are
    // all renewed in each, so no ledger or login carries over. A failed ASSERT leaves the whole
    // test, and the runs after it do not happen.
    for (const Screen& screen : screens)
    for (const char* name : {"bybit", "bitget", "okx", "htx"}) {
        // The pictures and messages look alike across runs, so this adds the screen and exchange
        // to each failure reported below.
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(QString::fromLatin1(screen.name), QString::fromLatin1(name)).toStdString());
        const QString exchange = QString::fromLatin1(screen.name) + u'-' + QString::fromLatin1(name);
        const QString venue = QString::fromLatin1(name);
        m_display = std::make_unique<XvfbDisplay>(XvfbDisplay::WindowManager::Openbox, screen.size);
        QString why;
        // A machine without a working X server skips the test instead of failing it, and the skip
        // ends the remaining runs too. A window manager that fails to start counts as a failure.
        if (!m_display->startServer(&why))
            GTEST_SKIP() << "Xvfb cannot start: " << why.toStdString();
        ASSERT_TRUE(m_display->startWindowManager()) << "the window manager did not come up";
        FakeBackend backend;
        // All four fakes exist in each run, but the branch below starts and fills just the one for
        // this venue and hands its endpoints to the app.
        FakeBybit bybit;
        FakeBitget bitget;
        FakeOkx okx;
        FakeHtx htx;
        QByteArray endpoints;
        QString platform;
        QString bitgetRestingSpot;
        // In milliseconds, and repeated as a literal in the JSON rows below. Spot fills come one
        // second later (1767000001000), and the closed position ended 5000 seconds before it
        // (1766995000000).
        const qint64 opened = 1767000000000;
        if (venue == u"bybit") {
            platform = QStringLiteral("ByBit");
            backend.exchangeInfo[platform] = catalogue(platform, QStringLiteral(R"({\"qtyStep\":\"0.001\",\"tickSize\":\"0.1\"})"));
            ASSERT_TRUE(bybit.start());
            FakeBybit::Account account;
            account.secret = kSecret;
            bybit.addAccount(kKey, account);
            // The ledgers are built to agree across exchanges: 0.05 BTC bought at 43000 and marked
            // at 43100 is 5 USDT in profit, the figure the Bitget and OKX rows state outright.
            FakeBybit::LedgerPosition p;
            p.apiKey = kKey;
            p.size = 0.05;
            p.avgPrice = 43000;
            p.markPrice = 43100;
            p.updatedTime = opened;
            bybit.positions.append(p);
            FakeBybit::LedgerOrder resting;
            resting.apiKey = kKey;
            resting.price = 42000;
            resting.qty = 0.05;
            resting.orderLinkId = QStringLiteral("tabs-rest");
            bybit.addOrder(resting);
            // Starts as a copy of the resting order, so whatever differs must be overwritten. A
            // market order has no limit price, hence 0, and its price shows in avgPrice.
            FakeBybit::LedgerOrder filled = resting;
            filled.orderLinkId = QStringLiteral("tabs-fill");
            filled.orderType = QStringLiteral("Market");
            filled.price = 0;
            filled.avgPrice = 43000;
            filled.status = QStringLiteral("Filled");
            filled.cumExecQty = 0.05;
            bybit.addOrder(filled);
            // The loop works on copies, so the futures orders already added stay as they are. The
            // suffix yields "tabs-rest-spot" and "tabs-fill-spot", and the second is the link id
            // that the execution below refers to.
            for (FakeBybit::LedgerOrder o : {resting, filled}) {
                o.category = QStringLiteral("spot");
                o.qty = 0.001;
                o.orderLinkId += QStringLiteral("-spot");
                // Must be reset along with the quantity: the copied 0.05 would exceed the spot
                // order's 0.001.
                o.cumExecQty = o.status == u"Filled" ? 0.001 : 0;
                bybit.addOrder(o);
            }
            bybit.executions[kKey] << QByteArray(R"({"category":"spot","symbol":"BTCUSDT","orderId":"bb-spot-fill","orderLinkId":"tabs-fill-spot","side":"Buy","orderType":"Market","execId":"e1","execPrice":"43000","execQty":"0.001","execValue":"43","execFee":"0.000001","feeCurrency":"BTC","execTime":"1767000001000"})");
            // The side is that of the closing order, so Sell closes a long. The sums fit together:
            // 0.05 x 42000 = 2100 entry value, and 0.05 x (42500 - 42000) = 25 profit.
            bybit.closedPnl[kKey] << QByteArray(R"({"category":"linear","symbol":"BTCUSDT","side":"Sell","avgEntryPrice":"42000","avgExitPrice":"42500","closedSize":"0.05","cumEntryValue":"2100","leverage":"10","closedPnl":"25","orderId":"bb-closed","createdTime":"1766990000000","updatedTime":"1766995000000"})");
            endpoints = bybit.endpointsJson();
        } else if (venue == u"bitget") {
            platform = QStringLiteral("Bitget");
            backend.exchangeInfo[platform] = catalogue(platform, QStringLiteral(R"({\"sizeStep\":\"0.001\",\"priceStep\":\"0.1\"})"));
            ASSERT_TRUE(bitget.start());
            FakeBitget::Account account;
            account.secret = kSecret;
            account.passphrase = kPassphrase;
            account.positions = R"([{"category":"USDT-FUTURES","symbol":"BTCUSDT","holdSide":"long","total":"0.05","openPriceAvg":"43000","markPrice":"43100","unrealisedPnl":"5","leverage":"10","marginMode":"crossed","createdTime":"1767000000000","updatedTime":"1767000000000"}])";
            // The same closed trade as on the other exchanges: 0.05 x 500 = 25, with netProfit 0.1
            // lower so that the gross and net figures can be told apart in the picture.
            account.positionHistory = R"([{"category":"USDT-FUTURES","symbol":"BTCUSDT","holdSide":"long","openPriceAvg":"42000","closePriceAvg":"42500","closeTotalPos":"0.05","pnl":"25","netProfit":"24.9","leverage":"10","marginMode":"crossed","createdTime":"1766990000000","updatedTime":"1766995000000"}])";
            bitget.addAccount(kKey, account);
            for (const char* category : {"USDT-FUTURES", "SPOT"}) {
                FakeBitget::Order o;
                o.apiKey = kKey;
                o.category = QString::fromLatin1(category);
                o.symbol = QStringLiteral("BTCUSDT");
                o.side = QStringLiteral("buy");
                o.orderType = QStringLiteral("limit");
                o.qty = o.category == u"SPOT" ? QStringLiteral("0.001") : QStringLiteral("0.05");
                o.price = QStringLiteral("42000");
                // The id of the resting spot order is kept because the test fills that order
                // later, while the app is running.
                const QString seeded = bitget.seedOrder(o);
                if (o.category == u"SPOT")
                    bitgetRestingSpot = seeded;
                // The same object is turned into the filled order and seeded again, so the limit
                // price has to be cleared first.
                o.orderType = QStringLiteral("market");
                o.price.clear();
                o.status = QStringLiteral("filled");
                // A spot market buy is sized in the quote coin: 43 USDT.
                if (o.category == u"SPOT")
                    o.qty = QStringLiteral("43");
                bitget.seedOrder(o);
            }
            endpoints = bitget.endpointsJson();
        } else if (venue == u"okx") {
            platform = QStringLiteral("OKX");
            // ctVal makes one contract 0.01 BTC, so the 5 contracts in the swap rows below are the
            // same 0.05 BTC as elsewhere.
            backend.exchangeInfo[platform] = catalogue(
                platform, QStringLiteral(R"({\"ctVal\":\"0.01\",\"ctValCcy\":\"BTC\",\"settleCcy\":\"USDT\",\"lotSz\":\"1\",\"minSz\":\"1\",\"tickSz\":\"0.1\"})"));
            ASSERT_TRUE(okx.start());
            FakeOkx::Account account;
            account.secret = kSecret;
            account.passphrase = kPassphrase;
            // imr follows from the other fields: 0.05 BTC x 43100 / 10 leverage = 215.5.
            account.positions = R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","posSide":"net","pos":"5","avgPx":"43000","markPx":"43100","upl":"5","lever":"10","mgnMode":"cross","imr":"215.5","ccy":"USDT","cTime":"1767000000000","uTime":"1767000000000"}])";
            // Two adjacent raw strings form one JSON array, so the comma that ends the first is
            // the separator between the objects. The swap's sz counts contracts, the spot order's
            // counts BTC.
            account.ordersPending = R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","ordId":"9101","clOrdId":"tabs9101","side":"buy","posSide":"net","ordType":"limit","px":"42000","sz":"5","accFillSz":"0","state":"live","tdMode":"cross","lever":"10","cTime":"1767000000000","uTime":"1767000000000"},)"
                                    R"({"instType":"SPOT","instId":"BTC-USDT","ordId":"9103","clOrdId":"tabs9103","side":"buy","ordType":"limit","px":"42000","sz":"0.001","accFillSz":"0","state":"live","tdMode":"cash","cTime":"1767000000000","uTime":"1767000000000"}])";
            // With tgtCcy set to quote_ccy, the spot order's sz of 43 is USDT, while accFillSz is
            // in BTC: 0.001 x 43000 = 43. Its ordId 9104 must equal the one in the fills row,
            // which ties the trade to this order.
            account.ordersHistory = R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","ordId":"9102","clOrdId":"tabs9102","side":"buy","posSide":"net","ordType":"market","px":"","sz":"5","accFillSz":"5","avgPx":"43000","state":"filled","tdMode":"cross","lever":"10","cTime":"1767000000000","uTime":"1767000000000"},)"
                                    R"({"instType":"SPOT","instId":"BTC-USDT","ordId":"9104","clOrdId":"tabs9104","side":"buy","ordType":"market","px":"","sz":"43","tgtCcy":"quote_ccy","accFillSz":"0.001","avgPx":"43000","state":"filled","tdMode":"cash","cTime":"1767000000000","uTime":"1767000000000"}])";
            account.positionsHistory = R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","posSide":"net","direction":"long","openAvgPx":"42000","closeAvgPx":"42500","closeTotalPos":"5","realizedPnl":"25","lever":"10","mgnMode":"cross","cTime":"1766990000000","uTime":"1766995000000"}])";
            // OKX writes a fee that was charged as a negative number, here in the coin that was
            // bought.
            account.fills = R"([{"instType":"SPOT","instId":"BTC-USDT","tradeId":"1","ordId":"9104","clOrdId":"tabs9104","side":"buy","ordType":"market","fillPx":"43000","fillSz":"0.001","fee":"-0.000001","feeCcy":"BTC","fillTime":"1767000001000","ts":"1767000001000","execType":"T"}])";
            okx.addAccount(kKey, account);
            endpoints = okx.endpointsJson();
        } else {
            // Unlike the other three branches, this one sets no catalogue on the backend.
            platform = QStringLiteral("HTX");
            ASSERT_TRUE(htx.start());
            FakeHtx::Account account;
            account.secret = kSecret;
            // A market buy of 43 USDT (HTX sizes it in the quote coin) that filled 0.001 BTC, and its fill.
            account.spotHistory = R"([{"id":7001,"symbol":"btcusdt","account-id":10001,"client-order-id":"","amount":"43","price":"0","created-at":1767000000000,"finished-at":1767000001000,"type":"buy-market","field-amount":"0.001","field-cash-amount":"43","field-fees":"0.000002","source":"spot-api","state":"filled"}])";
            // Stored under the lower-case symbol. The order-id 7001 joins this match to the
            // history row above, and the amounts and fees agree with it.
            account.spotMatches[QStringLiteral("btcusdt")] = R"([{"id":1,"order-id":7001,"match-id":1,"trade-id":1,"symbol":"btcusdt","type":"buy-market","price":"43000","filled-amount":"0.001","filled-fees":"0.000002","fee-currency":"btc","created-at":1767000001000,"role":"taker","source":"spot-api"}])";
            htx.addAccount(kKey, account);
            htx.positions[kKey + QStringLiteral("|BTC-USDT|buy")] = 50;
            htx.crossOpenPrices[QStringLiteral("BTC-USDT")] = 43000;
            // Ignores the symbol and prices everything at 43100, which is 100 above the position's
            // open price.
            htx.referencePrice = [](const QString&) { return 43100.0; };
            htx.addLimitOrder(kKey, QStringLiteral("BTC-USDT"), QStringLiteral("buy"), QStringLiteral("open"), 42000, 50);
            htx.listSpotLedger = true;
            FakeHtx::SpotOrder resting;
            resting.apiKey = kKey;
            resting.symbol = QStringLiteral("btcusdt");
            resting.type = QStringLiteral("buy-limit");
            resting.amount = QStringLiteral("0.001");
            resting.price = QStringLiteral("42000");
            htx.addSpotOrder(resting);
            endpoints = htx.endpointsJson();
        }
        // The backend starts listening once its catalogue is filled, and both are done before any
        // app process runs.
        ASSERT_TRUE(backend.listen());

        // This first launch lets the app create its own folders and database. It must have stopped
        // before the locale and account are written there; the second process then opens the same
        // folders and finds both.
        AppProcess first;
        prepareExchangeApp(first, backend, endpoints);
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
        ASSERT_TRUE(first.stop()) << first.output().toStdString();
        ASSERT_TRUE(setLocale(first, screen.locale));
        // The condition is the whole "OKX or Bitget" comparison, since || binds tighter than ?:.
        // Those two get the passphrase, the others the shorter call.
        ASSERT_TRUE(platform == u"OKX" || platform == u"Bitget" ? insertPlainAccount(first, platform, kKey, kSecret, kPassphrase)
                                                                 : insertPlainAccount(first, platform, kKey, kSecret));
        AppProcess app(first.folders());
        prepareExchangeApp(app, backend, endpoints);
        app.useDisplay(display());
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
        const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
        ASSERT_TRUE(window);
        // The sign-in is typed on the keyboard, so the window needs the focus first.
        window->activate();
        ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *window, backend.userEmail, backend.userPassword));
        ASSERT_TRUE(display().moveTo(window->toScreen({window->geometry().width() * 2 / 5, window->geometry().height() * 3 / 10})));

        // The position's row with its two buttons, then every other tab once it stands still.
        QImage shot;
        const bool listed = app.waitUntil(
            [&] {
                // The picture is kept outside the lambda because the last one taken serves
                // afterwards for saving, for finding the buttons and as the baseline of the tab
                // waits.
                shot = window->grabSettled();
                const bool both = operateButtons(shot).size() == 2;
                // At the restored size the action column comes into view with the sideways wheel.
                if (!both)
                    display().click(window->toScreen({window->geometry().width() * 3 / 5, window->geometry().height() - 88}), 7);
                return both;
            },
            40000);
        // Saved before the assertion, so a run that never lists the position still leaves a
        // picture.
        XvfbDisplay::save(shot, exchange + QStringLiteral("-futures-0"));
        ASSERT_TRUE(listed) << app.output().right(6000).toStdString();
        // Valid because the assertion above guarantees two buttons. This rectangle also serves as
        // the reference point for the spot tabs and the spot table.
        const QRect firstButton = operateButtons(shot).front();
        const QList<QRect> tabs = tabTitles(shot, firstButton);
        // Too few tabs is recorded but does not stop the run. The loop is bounded by what was
        // found: with three tabs it visits 1 and 2. Tab 0 is the one already saved as
        // "-futures-0".
        EXPECT_GE(tabs.size(), 4);
        for (int i = 1; i < std::min<int>(int(tabs.size()), 4); ++i) {
            ASSERT_TRUE(display().click(window->toScreen(tabs[i].center())));
            // The result is ignored on purpose of the loop's form: a tab that looks nearly the
            // same as the first just uses up the eight seconds and is saved all the same.
            app.waitUntil([&] { return image::differingShare(shot, window->grab(), shot.rect()) > 0.001; }, 8000);
            XvfbDisplay::save(window->grabSettled(), exchange + QStringLiteral("-futures-%1").arg(i));
        }

        // Taken anew because the last futures tab is now showing. It serves both to find the
        // switch and as the picture the spot view must differ from.
        const QImage top = window->grabSettled();
        const std::optional<QPoint> spot = spotSwitch(top);
        ASSERT_TRUE(spot) << XvfbDisplay::save(top, exchange + QStringLiteral("-no-spot-switch")).toStdString() << "\n"
                          << app.output().right(6000).toStdString();
        ASSERT_TRUE(display().click(window->toScreen(*spot)));
        // Asserted, unlike the tab waits: if the market did not change, the pictures saved as spot
        // would show futures.
        ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(top, window->grab(), top.rect()) > 0.003; }, 30000));
        const QImage spotShot = window->grabSettled();
        XvfbDisplay::save(spotShot, exchange + QStringLiteral("-spot-0"));
        // Read before the table is scrolled. If no titles are found, the spot loop further down
        // does nothing.
        const QList<QRect> spotTabs = tabTitles(spotShot, firstButton);
        // The resting spot order's cancel button, the table scrolled sideways where it is wider than the pane.
        const QPoint overTable = window->toScreen({firstButton.left() - 300, firstButton.center().y()});
        QImage scrolled = window->grabSettled();
        // Exactly one is expected, because each ledger holds a single resting spot order and
        // filled ones cannot be cancelled.
        bool cancelShown = cancelButtons(scrolled).size() == 1;
        // One wheel step at a time, each taken (the picture moved, or a while passed at the end) before the next.
        for (int step = 0; !cancelShown && step < 40; ++step) {
            const QImage before = window->grab();
            ASSERT_TRUE(display().click(overTable, 7));
            // Once the table is at its right end the picture stops changing, so each further step
            // waits out its three seconds. At worst the 40 steps take about two minutes.
            app.waitUntil([&] { return image::differingShare(before, window->grab(), before.rect()) > 0.0005; }, 3000);
            scrolled = window->grab();
            cancelShown = cancelButtons(scrolled).size() == 1;
        }
        XvfbDisplay::save(scrolled, exchange + QStringLiteral("-spot-0-right"));
        // Not fatal, so the remaining spot tabs are still photographed.
        EXPECT_TRUE(cancelShown) << "the spot open order's cancel button never came into view";
        if (venue == u"bitget") {
            // The resting spot order fills: the app hears of it by the order and fill frames.
            bitget.fill(bitgetRestingSpot);
            // The table is still scrolled to where the cancel button was, so its disappearance
            // shows that the order has left the open orders. Waiting here also puts the fill
            // before the tab pictures below.
            ASSERT_TRUE(app.waitUntil([&] { return cancelButtons(window->grab()).isEmpty(); }, 15000))
                << XvfbDisplay::save(window->grab(), exchange + QStringLiteral("-spot-fill-not-seen")).toStdString();
        }
        for (int i = 1; i < std::min<int>(int(spotTabs.size()), 4); ++i) {
            ASSERT_TRUE(display().click(window->toScreen(spotTabs[i].center())));
            app.waitUntil([&] { return image::differingShare(spotShot, window->grab(), spotShot.rect()) > 0.001; }, 8000);
            XvfbDisplay::save(window->grabSettled(), exchange + QStringLiteral("-spot-%1").arg(i));
        }
        // Ends this run's process before the next one sets up a new display and new fakes.
        EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
    }
}
