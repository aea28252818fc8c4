// Each shipped template's backtest from the resource tree (the templates kept among the trader's blueprints) under
// openbox, in English and in Chinese: played to the end and seeked back at the window's least size (980 x 680) and
// maximised. Each picture is kept under the case's screens folder for looking at.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include "e2e/app_config_file.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/backtest_tree.h"
#include "e2e/backtest_window_probe.h"
#include "e2e/context_menu_probe.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

// The rows (top, bottom) of the area holding light text, top to bottom.
QList<std::pair<int, int>> textRows(const QImage& image, const QRect& area)
{
    QList<std::pair<int, int>> rows;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool hit = false;
        for (int x = area.left(); x <= area.right() && !hit; ++x) {
            const QRgb c = image.pixel(x, y);
            hit = qRed(c) > 150 && qGreen(c) > 150 && qBlue(c) > 150;
        }
        if (!hit)
            continue;
        if (!rows.isEmpty() && rows.back().second >= y - 2)
            rows.back().second = y;
        else
            rows.push_back({y, y});
    }
    return rows;
}

bool isOrange(QRgb c)
{
    return std::abs(qRed(c) - 0xFF) <= 40 && std::abs(qGreen(c) - 0x57) <= 40 && std::abs(qBlue(c) - 0x14) <= 40;
}

int countOf(const QString& output, const QString& needle) { return int(output.count(needle)); }

class BacktestScreens : public XvfbCase, public ::testing::WithParamInterface<const char*>
{
};

} // namespace

// One case per language, so that each stays well within the time limit of a sanitizer build.
TEST_P(BacktestScreens, EveryTemplatePlayedAndSeekedAtBothSizes)
{
    startDisplay(XvfbDisplay::WindowManager::Openbox);
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    test::FakeBinance binance;
    ASSERT_TRUE(binance.start());
    const QByteArray locale(GetParam());
    AppProcess first;
    first.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(first, binance));
    first.useDisplay(display());
    ASSERT_EQ(writeShippedTemplatesAsOwn(first).size(), 5);
    std::unique_ptr<AppProcess> other;
    // The language is the settings file's: written by a first start, changed, read by the next.
    if (locale != "en_US") {
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(first.waitForFirstFrame()) << first.output().toStdString();
        ASSERT_TRUE(first.stop()) << first.output().toStdString();
        ASSERT_TRUE(setLocale(first, locale));
        other = std::make_unique<AppProcess>(first.folders());
        other->useBackend(backend);
        ASSERT_TRUE(useFakeBinanceEndpoints(*other, binance));
        other->useDisplay(display());
    }
    AppProcess* const app = other ? other.get() : &first;
    {
        ASSERT_TRUE(app->start());
        ASSERT_TRUE(app->waitForFirstFrame()) << app->output().toStdString();
        const auto window = mainWindowPastLogin(*app, display());
        ASSERT_TRUE(window);
        ASSERT_TRUE(app->waitForOutput(QStringLiteral("local=5 market=0"), 30000)) << app->output().toStdString();
        const QImage home = window->grabSettled();
        // The blueprint root's orange "Create", the lowest orange text of the resource panel; the local folder and
        // then the five copies follow it, one text row each.
        std::optional<int> createBottom;
        for (int y = home.height() / 2; y < home.height() - 40; ++y)
            for (int x = 60; x < 340; ++x)
                if (isOrange(home.pixel(x, y)))
                    createBottom = y;
        ASSERT_TRUE(createBottom) << XvfbDisplay::save(home, QStringLiteral("no-blueprint-root")).toStdString();
        const auto rows = textRows(home, QRect(130, *createBottom + 6, 200, home.height() - 40 - *createBottom - 6));
        ASSERT_GE(rows.size(), 6) << XvfbDisplay::save(home, QStringLiteral("no-template-rows")).toStdString();

        for (int t = 0; t < 5; ++t) {
            SCOPED_TRACE(t);
            const QString name = QStringLiteral("%1-%2").arg(QString::fromLatin1(locale)).arg(t + 1);
            window->activate();
            window->grabSettled();
            const QImage beforeMenu = display().screenshot();
            const QPoint row = window->toScreen({180, (rows[t + 1].first + rows[t + 1].second) / 2});
            ASSERT_TRUE(display().click(row, 3));
            const QRect area(window->toScreen({0, 0}), window->geometry().size());
            std::optional<QRect> menu;
            ASSERT_TRUE(app->waitUntil(
                [&] {
                    menu = openedContextMenu(beforeMenu, display().screenshot(), area);
                    return menu && menu->height() > 150;
                },
                10000))
                << XvfbDisplay::save(display().screenshot(), name + QStringLiteral("-no-menu")).toStdString();
            window->grabSettled();
            menu = openedContextMenu(beforeMenu, display().screenshot(), area);
            ASSERT_TRUE(menu);
            const int runs = countOf(app->output(), QStringLiteral("[BacktestWindow] run completed:"));
            ASSERT_TRUE(display().click(firstContextMenuEntry(*menu)));
            ASSERT_TRUE(app->waitUntil(
                [&] { return countOf(app->output(), QStringLiteral("[BacktestWindow] run completed:")) > runs; }, 90000))
                << XvfbDisplay::save(display().screenshot(), name + QStringLiteral("-no-run")).toStdString()
                << app->output().toStdString();
            // The app's other window, titled in the language shown.
            std::optional<XWindow> backtest;
            ASSERT_TRUE(app->waitUntil(
                [&] {
                    for (const QString& id : XWindow::search(display(), app->pid()))
                        if (id != window->id())
                            backtest = XWindow(&display(), id);
                    return backtest.has_value();
                },
                10000));

            // At the least size, then maximised: the end of the run, then seeked back to a third of it.
            for (const bool maximised : {false, true}) {
                const QString size = maximised ? QStringLiteral("max") : QStringLiteral("980x680");
                if (maximised) {
                    ASSERT_TRUE(display().doubleClick(backtest->toScreen({backtest->geometry().width() / 2, 17})));
                    ASSERT_TRUE(app->waitUntil([&] { return backtest->isMaximized(); }, 10000));
                } else {
                    ASSERT_TRUE(display().run(QStringLiteral("xdotool"), {QStringLiteral("windowsize"), backtest->id(),
                                                                          QStringLiteral("980"), QStringLiteral("680")})
                                    .ok());
                    ASSERT_TRUE(app->waitUntil([&] { return backtest->geometry().size() == QSize(980, 680); }, 10000))
                        << backtest->geometry().width() << "x" << backtest->geometry().height();
                }
                backtest->grabSettled();
                const QRect bw = backtest->geometry();
                // At the least size the controls pass the toolbar's left part: the wheel over it brings the
                // slider in.
                if (!maximised) {
                    for (int i = 0; i < 12; ++i)
                        ASSERT_TRUE(display().click(backtest->toScreen({200, 34 + 23}), 5));
                    backtest->grabSettled();
                }
                std::optional<std::pair<int, int>> track;
                int trackRow = 0;
                ASSERT_TRUE(app->waitUntil(
                    [&] {
                        track = progressTrack(display().screenshot(), bw, &trackRow);
                        return track.has_value();
                    },
                    10000))
                    << XvfbDisplay::save(display().screenshot(), name + QStringLiteral("-no-track")).toStdString();
                for (const int x : {track->second - 1, track->first + (track->second - track->first) / 3}) {
                    const int seeks = countOf(app->output(), QStringLiteral("[BacktestWindow] seek:"));
                    ASSERT_TRUE(display().click(QPoint(x, trackRow)));
                    ASSERT_TRUE(app->waitUntil(
                        [&] { return countOf(app->output(), QStringLiteral("[BacktestWindow] seek:")) > seeks; }, 10000));
                    backtest->grabSettled();
                    XvfbDisplay::save(backtest->grab(), QStringLiteral("%1-%2-%3").arg(name, size,
                                                                                     x == track->second - 1
                                                                                         ? QStringLiteral("end")
                                                                                         : QStringLiteral("seeked")));
                }
            }
            ASSERT_TRUE(display().click(backtest->toScreen({backtest->geometry().width() - 17, 17})));
            ASSERT_TRUE(app->waitUntil([&] { return !backtest->exists(); }, 10000));
        }
        EXPECT_TRUE(app->stop()) << app->output().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(E2E, BacktestScreens, ::testing::Values("en_US", "zh_CN"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
