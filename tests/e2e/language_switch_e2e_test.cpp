#include <gtest/gtest.h>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_exchange.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

// The app bar's gear, from the main window's right edge; in the 600 x 500 settings window, the language select
// (General tab), the entry 简体中文 of its list, and the Confirm button.
constexpr int kGearFromRight = 171;
constexpr int kGearY = 20;
constexpr QPoint kLanguageSelect{513, 63};
constexpr QPoint kChineseEntry{479, 251};
constexpr QPoint kConfirm{534, 467};

bool isOrange(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) > 60 && qGreen(c) < 140 && qBlue(c) < 60;
}

bool isCloseRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

} // namespace

using LanguageSwitch = XvfbWindowManagerCase;

// The language is switched live through the settings window, as a user does: the settings window opened
// afterwards carries the new language's system title, stays in front of the main window and stays open on Escape; a
// depth window left open retitles itself and keeps its side names as written; the main window lives on.
TEST_P(LanguageSwitch, SettingsSwitchToChineseRetitlesTheSettingsWindow)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    // Markets that answer: no failure notice lies over the app bar.
    test::FakeExchange binance(test::FakeVenue::Binance);
    ASSERT_TRUE(binance.start());
    AppProcess app;
    const auto window = startPastLogin(app, backend, binance, display());
    ASSERT_TRUE(window);
    const QImage english = window->grabSettled();
    // A window left open across the switch: the depth window of the first home chart (Ctrl+D over it).
    ASSERT_TRUE(display().click(window->toScreen(QPoint(600, 300))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+d")));
    const auto depth = XWindow::waitFor(display(), app.pid(), QStringLiteral("^Trading depth$"), 20000);
    ASSERT_TRUE(depth) << app.output().right(3000).toStdString();
    // The depth window's own texts that the book does not change: its bar's title and the lists' side names.
    const QRect depthTitle(0, 0, 300, 34);
    const QRect depthSides(0, 276, 490, 16);
    auto depthTexts = [&] {
        const QImage shot = depth->grab();
        return std::pair{shot.copy(depthTitle), shot.copy(depthSides)};
    };
    depth->grabSettled();
    const auto depthEnglish = depthTexts();
    XvfbDisplay::save(depth->grab(), QStringLiteral("depth-english"));
    ASSERT_TRUE(window->activate());

    auto openSettings = [&](const QString& title) -> std::optional<XWindow> {
        const QRect g = window->geometry();
        if (!display().click(window->toScreen({g.width() - kGearFromRight, kGearY})))
            return std::nullopt;
        return XWindow::waitFor(display(), app.pid(), title, 10000);
    };
    auto settings = openSettings(QStringLiteral("^Settings$"));
    ASSERT_TRUE(settings) << XvfbDisplay::save(display().screenshot(), QStringLiteral("no-settings")).toStdString();
    ASSERT_EQ(settings->geometry().size(), QSize(600, 500));
    const QImage before = settings->grabSettled();
    XvfbDisplay::save(before, QStringLiteral("settings-english"));
    ASSERT_TRUE(isOrange(before.pixel(kConfirm))) << "the Confirm button is where the window has it";

    // The list opens below the select (a popup of its own, so the screen's picture is compared).
    const QImage screenBefore = display().screenshot();
    const QRect listArea(settings->toScreen({430, 90}), QSize(140, 190));
    ASSERT_TRUE(display().click(settings->toScreen(kLanguageSelect)));
    ASSERT_TRUE(app.waitUntil(
        [&] { return image::differingShare(screenBefore, display().screenshot(), listArea, 12) > 0.2; }, 5000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("no-language-list")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("language-list"));
    ASSERT_TRUE(display().click(settings->toScreen(kChineseEntry)));
    // The list closes on the choice.
    ASSERT_TRUE(app.waitUntil(
        [&] { return image::differingShare(screenBefore, display().screenshot(), listArea, 12) < 0.05; }, 5000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("list-stays")).toStdString();
    ASSERT_TRUE(display().click(settings->toScreen(kConfirm)));
    ASSERT_TRUE(app.waitUntil([&] { return !settings->exists() || !settings->isViewable(); }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("settings-stays")).toStdString();

    // The main window redraws its texts in the new language.
    EXPECT_TRUE(app.waitUntil(
        [&] { return image::differingShare(english, window->grab(), QRect(0, 0, 340, 60), 12) > 0.01; }, 10000))
        << "the app bar's texts: " << XvfbDisplay::save(window->grab(), QStringLiteral("main-stays-english")).toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("main-chinese"));

    // The depth window left open retitles itself.
    EXPECT_TRUE(XWindow::waitFor(display(), app.pid(), QStringLiteral("^交易深度$"), 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("depth-stays-english")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("depth-chinese"));
    // What it shows is written as it is in every language: the lists' "Bids" and "Asks" stay.
    if (display().hasWindowManager())
        depth->activate();
    EXPECT_TRUE(app.waitUntil(
        [&] {
            const auto now = depthTexts();
            return image::differingShare(depthEnglish.second, now.second, depthEnglish.second.rect(), 12) < 0.01;
        },
        10000))
        << XvfbDisplay::save(depth->grab(), QStringLiteral("depth-sides-translated")).toStdString();
    if (display().hasWindowManager())
        window->activate();
    XvfbDisplay::save(depth->grab(), QStringLiteral("depth-window-chinese"));

    const auto again = openSettings(QStringLiteral("^设置$"));
    EXPECT_TRUE(again) << XvfbDisplay::save(display().screenshot(), QStringLiteral("no-chinese-settings")).toStdString();
    if (again) {
        const QImage shown = again->grabSettled();
        XvfbDisplay::save(shown, QStringLiteral("settings-chinese"));
        if (display().hasWindowManager()) {
            // A click on the main window beside it leaves the settings window in front of it.
            const QRect area(again->geometry().topLeft(), shown.size());
            const QImage screen = display().screenshot().copy(area);
            const QRect g = window->geometry();
            ASSERT_TRUE(display().click(window->toScreen({g.width() - 40, g.height() - 120})));
            waitUntil([] { return false; }, 300);  // bounded: a restack would have happened by now
            EXPECT_LT(image::differingShare(screen, display().screenshot().copy(area), screen.rect(), 24), 0.05)
                << XvfbDisplay::save(display().screenshot(), QStringLiteral("settings-behind")).toStdString();
            ASSERT_TRUE(again->activate());
        }
        // Escape does not close it: it closes by its title bar.
        ASSERT_TRUE(display().key(QStringLiteral("Escape")));
        waitUntil([] { return false; }, 300);  // bounded: a close would have happened by now
        EXPECT_TRUE(again->exists() && again->isViewable())
            << XvfbDisplay::save(display().screenshot(), QStringLiteral("settings-closed-by-escape")).toStdString();
    }
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

// The settings window draws its own title bar with the window buttons: its close button fills the bar's right end
// (34 x 34), turns red under the pointer and closes the window.
TEST_P(LanguageSwitch, SettingsWindowBarCarriesItsOwnCloseButton)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    test::FakeExchange binance(test::FakeVenue::Binance);
    ASSERT_TRUE(binance.start());
    AppProcess app;
    const auto window = startPastLogin(app, backend, binance, display());
    ASSERT_TRUE(window);
    const QRect g = window->geometry();
    ASSERT_TRUE(display().click(window->toScreen({g.width() - kGearFromRight, kGearY})));
    const auto settings = XWindow::waitFor(display(), app.pid(), QStringLiteral("^Settings$"), 10000);
    ASSERT_TRUE(settings) << XvfbDisplay::save(display().screenshot(), QStringLiteral("no-settings")).toStdString();
    settings->grabSettled();
    const int right = settings->geometry().width();
    // Near the bar's right edge, outside where a small close button of a plain bar would be.
    const QPoint corner{right - 4, 17};
    ASSERT_TRUE(display().moveTo(settings->toScreen(corner)));
    EXPECT_TRUE(app.waitUntil([&] { return isCloseRed(settings->grab().pixel(right - 2, 2)); }, 5000))
        << XvfbDisplay::save(settings->grab(), QStringLiteral("close-not-red")).toStdString();
    ASSERT_TRUE(display().click(settings->toScreen(corner)));
    EXPECT_TRUE(app.waitUntil([&] { return !settings->exists() || !settings->isViewable(); }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("settings-stays")).toStdString();
    EXPECT_TRUE(app.stop());
}

INSTANTIATE_TEST_SUITE_P(E2E, LanguageSwitch,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
