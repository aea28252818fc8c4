// Quitting through the window manager (Alt+F4 under openbox) while a conditional order's write awaits
// the exchange's answer: the app quits without a question, and the write is kept to be looked up at the next start.
#include <gtest/gtest.h>

#include <cmath>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"
#include "support/fake_venue_support.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

const QString kKey = QStringLiteral("e2eQuitKey00000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eQuitSecret0000000000000000000000000000000000000000000000000001");

class QuitWhileAWriteAwaits : public XvfbCase
{
};

} // namespace

TEST_F(QuitWhileAWriteAwaits, AWindowManagerCloseQuitsAndKeepsAWriteThatAwaitsItsAnswer)
{
    startDisplay(XvfbDisplay::WindowManager::Openbox);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.startTicking(200);
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithPlainBinanceAccount(started, backend, binance, kKey, kSecret, &display()));
    AppProcess& app = *started;
    const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
    ASSERT_TRUE(window);
    window->activate();
    ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *window, backend.userEmail, backend.userPassword));
    ASSERT_TRUE(waitUntil([&] { return binance.subscribedStreams().join(u' ').contains(QStringLiteral("aggTrade")); },
                          30000));

    // A stop-market buy above the market from the order window (Ctrl+N on the home chart): Down twice
    // for "Market TP/SL", the trigger, then the quantity in BTC. The exchange takes it and never answers.
    ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+n")));
    std::optional<XWindow> form;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& id : XWindow::search(display(), app.pid(), QStringLiteral("^Order$")))
                if (XWindow w(&display(), id); w.isViewable()) {
                    form = w;
                    return app.output().contains(QStringLiteral("[CreateOrder] content shown"));
                }
            return false;
        },
        20000))
        << app.output().toStdString();
    for (int i = 0; i < 2; ++i) {
        const QImage before = form->grabSettled();
        ASSERT_TRUE(display().key(QStringLiteral("Down")));
        ASSERT_TRUE(waitUntil([&] { return image::differingShare(before, form->grab(), before.rect()) > 0.001; }, 20000));
    }
    form->grabSettled();
    // Above the highest the fake's price reaches (its base plus 48 in the minute's sway), by more than the
    // window's "too close to the current price" margin at any minute.
    const double trigger = std::floor(test::madeUpPrice(QStringLiteral("BTCUSDT"), 0)) + 100;
    ASSERT_TRUE(display().key(QStringLiteral("Tab")));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QString::number(trigger, 'f', 0)));
    form->grabSettled();
    // Past the trigger's price source to the quantity, then its unit: Up picks BTC, Shift+Tab goes back.
    // One key at a time, each seen through before the next: a unit change re-lays the form out.
    for (const char* key : {"Tab", "Tab", "Tab", "Up", "shift+Tab"}) {
        ASSERT_TRUE(display().key(QString::fromLatin1(key)));
        form->grabSettled();
    }
    ASSERT_TRUE(display().type(QStringLiteral("0.01")));
    form->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("1-stop-typed"));
    binance.enqueueRestWriteFault(QStringLiteral("/fapi/v1/algoOrder"), FakeBinance::RestWriteFault::placeSilent);
    // Its look-up by client id fails too, so the write stays unknown however long the steps below take on a busy
    // machine (a look-up that found it would settle it and end the warning).
    binance.failAlgoQueries = true;
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(waitUntil([&] { return binance.ledger().size() == 1; }, 20000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("no-stop-order")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    const FakeBinance::LedgerOrder stop = binance.ledger().front();
    ASSERT_TRUE(stop.algo) << "a conditional order";

    // Alt+F4 on the main window while the write awaits its answer: the app quits.
    ASSERT_TRUE(waitUntil([&] { return window->activate() && window->isActive(); }, 10000));
    ASSERT_TRUE(display().key(QStringLiteral("alt+F4")));
    ASSERT_TRUE(app.waitForExit(30000)) << app.output().right(4000).toStdString();
    const QString store = QFileInfo(app.databasePath()).dir().filePath(QStringLiteral("orders/pending_outcomes.json"));
    QFile kept(store);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << store.toStdString();
    const QByteArray body = kept.readAll();
    EXPECT_TRUE(body.contains(stop.clientOrderId.toUtf8())) << body.constData();
    EXPECT_FALSE(body.contains(kSecret.toUtf8()));
    EXPECT_EQ(binance.submissionsOf(stop.clientOrderId), 1) << "sent once";
}
