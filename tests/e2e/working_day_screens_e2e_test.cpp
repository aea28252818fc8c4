// The main screens of a working day at the restored size (1330 × 748) and at 1920 × 1080, in English
// and in Chinese: the home board with its position, open-order and history tables and the footer,
// the spot mode's tables, and the order window. Each picture is kept under the case's screens folder for looking at.
#include <gtest/gtest.h>

#include <cmath>

#include <QFile>
#include <QImage>

#include "e2e/app_config_file.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/home_table_probe.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"
#include "support/fake_venue_support.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;
using namespace morvi::e2e::home_tables;

namespace {

// The same pair is registered with the fake exchange and stored in the app. The seeded position
// and both orders carry this key, so they belong to the account the app reads.
const QString kKey = QStringLiteral("e2eScreensKey000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eScreensSecret0000000000000000000000000000000000000000000000001");

class WorkingDayScreens : public XvfbCase
{
};

} // namespace

// Each pass builds its own display, fake servers and app folders, so nothing carries over between
// sizes or languages. Inside a pass the app runs twice on the same folders: the first run leaves
// the stored account, the second is the one photographed. A failed ASSERT ends the whole test, so
// the remaining cases are not run.
TEST_F(WorkingDayScreens, MainScreensAtBothSizesInBothLanguages)
{
    struct Case
    {
        const char* name;
        QSize screen;
        QByteArray locale;
    };
    // The name leads the file name of every picture of its pass, so it has to stay unique for the
    // pictures to be told apart.
    const Case cases[] = {
        {"1330x748-en", {1330, 748}, "en_US"},
        {"1330x748-zh", {1330, 748}, "zh_CN"},
        {"1920x1080-en", {1920, 1080}, "en_US"},
        {"1920x1080-zh", {1920, 1080}, "zh_CN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.name);
        m_display = std::make_unique<XvfbDisplay>(XvfbDisplay::WindowManager::Openbox, c.screen);
        QString why;
        // The skip returns from the test body, so it also drops the cases that have not run yet.
        if (!m_display->startServer(&why))
            GTEST_SKIP() << "Xvfb cannot start: " << why.toStdString();
        ASSERT_TRUE(m_display->startWindowManager()) << "the window manager did not come up";
        FakeBackend backend;
        ASSERT_TRUE(backend.listen());
        FakeBinance binance;
        ASSERT_TRUE(binance.start());
        binance.addAccount(kKey, FakeBinance::Account{kSecret});
        // Rounded down so the seeded prices are whole numbers: a made-up price of 60000.7 gives an
        // entry at 60000 and resting buys at 59960.
        const double market = std::floor(test::madeUpPrice(QStringLiteral("BTCUSDT"), 0));
        FakeBinance::Position position;
        position.apiKey = kKey;
        position.symbol = QStringLiteral("BTCUSDT");
        position.amount = 0.02;
        position.entryPrice = market;
        binance.setPosition(position);
        FakeBinance::LedgerOrder resting;
        resting.futures = true;
        resting.apiKey = kKey;
        resting.symbol = QStringLiteral("BTCUSDT");
        resting.side = QStringLiteral("BUY");
        resting.type = QStringLiteral("LIMIT");
        resting.positionSide = QStringLiteral("BOTH");
        resting.clientOrderId = QStringLiteral("screens_1");
        resting.price = market - 40;
        resting.qty = 0.01;
        binance.seedOrder(resting);
        // A copy of the futures order, so a field set on that one above also reaches the spot
        // order. Only the market, the position side and the client id differ; the position side is
        // a futures notion.
        FakeBinance::LedgerOrder spotOrder = resting;
        spotOrder.futures = false;
        spotOrder.positionSide.clear();
        spotOrder.clientOrderId = QStringLiteral("screens_2");
        binance.seedOrder(spotOrder);

        AppProcess first;
        // A fatal assertion inside a helper returns only from the helper; the wrapper makes it end
        // this test too.
        ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));
        // Set before the second process starts in the same folders.
        ASSERT_TRUE(setLocale(first, c.locale));
        AppProcess app(first.folders());
        prepareBinanceAccountApp(app, backend, binance);
        app.useDisplay(display());
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
        const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
        ASSERT_TRUE(window);
        window->activate();
        ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *window, backend.userEmail, backend.userPassword));
        // The pointer off the footer (the prompt was closed there): a hovered footer scrolls its summary.
        ASSERT_TRUE(display().moveTo(window->toScreen({window->geometry().width() * 2 / 5, window->geometry().height() * 3 / 10})));
        // The position listed (its row's picture settles), then the header band: the widest run of rows in the
        // lower half filled with the header's #222222 across the table.
        ASSERT_TRUE(app.waitUntil([&] { return !binance.requestsTo(QStringLiteral("/fapi/v3/positionRisk")).isEmpty(); },
                                  30000));
        ASSERT_TRUE(app.waitUntil([&] { return app.output().contains(QStringLiteral("[HomePage][layout]")); }, 30000));
        QImage shot = window->grabSettled();
        // Samples every second pixel between 30% and 95% of the width and asks for 70% exact
        // matches, so a row with some text in it can still pass. At a width of 1330 that is 432
        // samples, of which 303 must match.
        const auto headerRow = [&](const QImage& img, int y) {
            int dark = 0, n = 0;
            for (int x = img.width() * 3 / 10; x < img.width() * 95 / 100; x += 2, ++n) {
                const QRgb c = img.pixel(x, y);
                dark += (qRed(c) == 0x22 && qGreen(c) == 0x22 && qBlue(c) == 0x22) ? 1 : 0;
            }
            return dark * 10 >= n * 7;
        };
        QRect header;
        // The band begins with a few plain rows above its texts (a panel's shadow over the board has a row or two of
        // that grey as well).
        const auto bandStarts = [&](const QImage& img, int y) {
            for (int k = 0; k < 6; ++k)
                if (y + k >= img.height() || !headerRow(img, y + k))
                    return false;
            return true;
        };
        for (int y = shot.height() / 2; y < shot.height() && header.isNull(); ++y) {
            if (!bandStarts(shot, y))
                continue;
            int bottom = y;
            // The first 20 rows below the start are taken unchecked, because header texts can push
            // a row under the 70% share. A band therefore ends up shorter than 21 rows only when
            // the image ends first, and the test below rejects it. The stored height is capped at
            // 30 rows.
            while (bottom + 1 < shot.height() && (headerRow(shot, bottom + 1) || bottom - y < 20))
                ++bottom;
            if (bottom - y >= 20)
                header = QRect(shot.width() * 3 / 10, y, shot.width() * 7 / 10, std::min(bottom - y + 1, 30));
        }
        XvfbDisplay::save(shot, name + QStringLiteral("-1-positions"));
        ASSERT_FALSE(header.isNull()) << "no table header found";
        const QRect buttons[] = {QRect(0, header.top() + 31, 10, 10)};

        // Each tab of the block, and the order window.
        const QList<QRect> tabs = tabTitles(shot, buttons[0]);
        EXPECT_GE(tabs.size(), 4);
        // Starts at 1 because the first tab is already in the positions picture. The click points
        // all come from that one picture, so the titles must not move when the tab changes.
        for (int i = 1; i < tabs.size(); ++i) {
            ASSERT_TRUE(display().click(window->toScreen(tabs[i].center())));
            const QImage tab = window->grabSettled();
            XvfbDisplay::save(tab, name + QStringLiteral("-2-tab-%1").arg(i));
        }
        // The spot mode's tabs: the market switch's other half, left of the orange one.
        const QImage top = window->grab();
        QRect orange;
        // The break leaves only the inner loop; the null check here ends the row scan.
        for (int y = 5; y < 40 && orange.isNull(); ++y)
            for (int x = 0; x < top.width() / 3; ++x) {
                const QRgb px = top.pixel(x, y);
                if (qRed(px) > 200 && qGreen(px) > 60 && qGreen(px) < 130 && qBlue(px) < 60) {
                    int right = x;
                    while (right + 1 < top.width() && qRed(top.pixel(right + 1, y)) > 200)
                        ++right;
                    // Wants a run of at least 42 pixels, so small orange marks are passed over.
                    if (right - x > 40) {
                        orange = QRect(x, y, right - x + 1, 1);
                        break;
                    }
                }
            }
        ASSERT_FALSE(orange.isNull());
        // From 60 rows above the header to the bottom edge: with a header at 450 in a 748-row
        // image, rows 390 to 747. Changes on the board above do not count as the mode switch.
        const QRect block(0, header.top() - 60, top.width(), top.height() - header.top() + 60);
        // Half a run's width left of the orange run: a run from 100 to 179 is clicked at 60.
        ASSERT_TRUE(display().click(window->toScreen({orange.left() - orange.width() / 2, orange.top() + 6})));
        ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(top, window->grab(), block) > 0.003; }, 30000));
        QImage spot = window->grabSettled();
        const QList<QRect> spotTabs = tabTitles(spot, buttons[0]);
        XvfbDisplay::save(spot, name + QStringLiteral("-4-spot-0"));
        for (int i = 1; i < spotTabs.size(); ++i) {
            ASSERT_TRUE(display().click(window->toScreen(spotTabs[i].center())));
            const QImage tab = window->grabSettled();
            XvfbDisplay::save(tab, name + QStringLiteral("-4-spot-%1").arg(i));
        }
        ASSERT_TRUE(display().click(window->toScreen({window->geometry().width() * 2 / 5, window->geometry().height() * 3 / 10})));
        ASSERT_TRUE(display().key(QStringLiteral("ctrl+n")));
        ASSERT_TRUE(app.waitForOutput(QStringLiteral("[CreateOrder] content shown"), 20000)) << app.output().toStdString();
        // Its form drawn: the screen stays the same between two looks.
        QImage form = display().screenshot();
        // Each look is compared with the one before it, not with the first. The result is not
        // checked: if the screen keeps changing for 5 seconds, the latest screenshot is saved and
        // the test goes on.
        waitUntil(
            [&] {
                const QImage next = display().screenshot();
                const bool same = image::differingShare(form, next, form.rect()) == 0.0;
                form = next;
                return same;
            },
            5000);
        XvfbDisplay::save(form, name + QStringLiteral("-3-order-window"));
        EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
        // The app is stopped before its display goes, since the process object itself lives until
        // the end of the pass.
        m_display.reset();
    }
}
