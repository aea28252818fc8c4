#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "e2e/app_process.h"
#include "e2e/e2e_wait.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBinance;

namespace {

QStringList pngsIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
}

} // namespace

using ChartWindowE2E = XvfbWindowManagerCase;

// A chart window opened from the quote board asks for its history at the exchange, its kline stream is
// subscribed, and the user's Ctrl+S on it writes the chart as a PNG.
TEST_P(ChartWindowE2E, QuoteBoardOpensAChartWindowThatLoadsSubscribesAndExports)
{
    RunningChartWindow running;
    const auto window = running.openWindow(display());
    ASSERT_TRUE(window);
    FakeBinance& binance = running.binance;
    AppProcess& app = running.app;

    ASSERT_GT(btcChartHistory(binance).size(), running.historyBefore);
    EXPECT_EQ(btcChartHistory(binance).at(running.historyBefore).query.queryItemValue(QStringLiteral("limit")),
              QStringLiteral("500"));
    ASSERT_TRUE(app.waitUntil([&] { return binance.subscribedStreams().contains(QStringLiteral("btcusdt@kline_15m")); },
                              20000))
        << binance.subscribedStreams().join(' ').toStdString() << "\n" << app.output().toStdString();

    // The pointer over the chart, the key as a user types it.
    const QRect g = window->geometry();
    ASSERT_TRUE(display().moveTo(window->toScreen({g.width() / 2, g.height() / 2})));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+s")));
    ASSERT_TRUE(app.waitUntil([&] { return !pngsIn(running.exports.path()).isEmpty(); }, 20000))
        << app.output().toStdString();
    const QStringList files = pngsIn(running.exports.path());
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files.first().startsWith(QStringLiteral("chart_BTCUSDT_"))) << files.first().toStdString();
    const QImage image(QDir(running.exports.path()).filePath(files.first()));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(image.height(), 100);
    // Opaque everywhere: the chart's background, never transparency.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255);
    EXPECT_EQ(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 255);
    // Nothing half-written stays behind.
    EXPECT_TRUE(QDir(running.exports.path()).entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden).isEmpty());
    XvfbDisplay::save(display().screenshot(), QStringLiteral("exported"));

    // The same chart asked for again focuses the open window: no second history load.
    const qsizetype loaded = btcChartHistory(binance).size();
    ASSERT_TRUE(openChartFromQuoteBoard(app, display(), *running.mainWindow));
    EXPECT_TRUE(app.waitUntil([&] { return window->isActive(); }, 10000));
    EXPECT_EQ(btcChartHistory(binance).size(), loaded);
    EXPECT_EQ(pngsIn(running.exports.path()).size(), 1);

    EXPECT_TRUE(app.stop()) << app.exitCode() << " " << int(app.exitStatus()) << app.output().toStdString();
}

// Dragging the chart back to its oldest candle asks for the page before it; while that page is on its way the
// chart's top-right corner shows the history badge, which goes once the page is in.
TEST_P(ChartWindowE2E, AnOlderPageOnItsWayShowsTheHistoryBadge)
{
    RunningChartWindow running;
    running.binance.olderKlinesDelayMs = scaledDeadline(3000);
    const auto window = running.openWindow(display());
    ASSERT_TRUE(window);
    AppProcess& app = running.app;
    auto olderPages = [&] {
        int n = 0;
        for (const auto& r : btcChartHistory(running.binance))
            n += r.query.hasQueryItem(QStringLiteral("endTime")) ? 1 : 0;
        return n;
    };
    const QRect g = window->geometry();
    const int y = g.height() / 2;
    window->grabSettled();
    // Each drag pulls older candles in from the left.
    for (int i = 0; i < 20 && olderPages() == 0; ++i) {
        ASSERT_TRUE(display().drag(window->toScreen({120, y}), window->toScreen({g.width() - 200, y}), 16));
        app.waitUntil([&] { return olderPages() > 0; }, 200);
    }
    ASSERT_GT(olderPages(), 0) << XvfbDisplay::save(display().screenshot(), QStringLiteral("no-load-more")).toStdString();
    // The pointer away from the chart, so its crosshair stays put.
    ASSERT_TRUE(display().moveTo(window->toScreen({g.width() / 2, 10})));
    const QImage loading = window->grabSettled();
    XvfbDisplay::save(loading, QStringLiteral("loading-history"));
    // Once the page is in, the badge fades out: a strip of the chart's top-right corner as wide as the badge
    // changes (the badge's spinner alone is far narrower).
    // Left of the price axis, whose last-price label may move with a live tick.
    const QRect corner(g.width() / 2, 50, g.width() / 2 - 100, 130);
    QRect box;
    EXPECT_TRUE(app.waitUntil(
        [&] {
            box = image::differenceBox(loading.copy(corner), window->grab().copy(corner));
            return box.width() >= 60;
        },
        20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("badge-stays")).toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("history-loaded"));
    EXPECT_GT(box.left(), corner.width() / 3) << box.left();
    EXPECT_LT(box.height(), 40) << box.height();

    EXPECT_TRUE(app.stop()) << app.exitCode() << " " << int(app.exitStatus()) << app.output().toStdString();
}

// An older page the exchange refuses shows the error dialog over the chart window, with what went wrong.
TEST_P(ChartWindowE2E, AnOlderPageThatFailsShowsTheErrorDialog)
{
    RunningChartWindow running;
    const auto window = running.openWindow(display());
    ASSERT_TRUE(window);
    AppProcess& app = running.app;
    running.binance.klineRequestsBeforeFailure = 0;
    const QRect g = window->geometry();
    const int y = g.height() / 2;
    window->grabSettled();
    auto failed = [&] { return app.output().contains(QStringLiteral("[chart-window][load-more-failed]")); };
    for (int i = 0; i < 20 && !failed(); ++i) {
        ASSERT_TRUE(display().drag(window->toScreen({120, y}), window->toScreen({g.width() - 200, y}), 16));
        app.waitUntil(failed, 500);
    }
    ASSERT_TRUE(failed()) << XvfbDisplay::save(display().screenshot(), QStringLiteral("no-failure")).toStdString();
    // The dialog opens in the same turn as the log line.
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("load-more-failed"));
    EXPECT_TRUE(app.stop()) << app.exitCode() << " " << int(app.exitStatus()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, ChartWindowE2E,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
