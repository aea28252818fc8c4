#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/context_menu_probe.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBinance;

namespace {

// The history requests of the chart window's chart (the home board asks for its own charts too).
QList<test::FakeHttpServer::Request> hourlyBtcHistory(const FakeBinance& binance)
{
    QList<test::FakeHttpServer::Request> out;
    for (const auto& r : binance.requestsTo(QStringLiteral("/fapi/v1/klines")))
        if (r.query.queryItemValue(QStringLiteral("symbol")) == QLatin1String("BTCUSDT")
            && r.query.queryItemValue(QStringLiteral("interval")) == QLatin1String("1h"))
            out << r;
    return out;
}

// The bounding box of the first patch of touching orange pixels in `area` whose width and height are both within
// min..max; empty when there is none.
QRect orangePatchOfSize(const QImage& shot, const QRect& area, int min, int max)
{
    const QRect r = area.intersected(shot.rect());
    const auto orange = [](QRgb c) { return qRed(c) > 120 && qRed(c) - qGreen(c) > 70 && qGreen(c) - qBlue(c) > 10; };
    QList<bool> seen(r.width() * r.height(), false);
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            if (seen[(y - r.top()) * r.width() + x - r.left()] || !orange(shot.pixel(x, y)))
                continue;
            QRect box(x, y, 1, 1);
            QList<QPoint> todo{{x, y}};
            seen[(y - r.top()) * r.width() + x - r.left()] = true;
            while (!todo.isEmpty()) {
                const QPoint p = todo.takeLast();
                box = box.united(QRect(p, QSize(1, 1)));
                for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                    const QPoint q = p + d;
                    if (!r.contains(q))
                        continue;
                    const qsizetype i = (q.y() - r.top()) * r.width() + q.x() - r.left();
                    if (!seen[i] && orange(shot.pixel(q))) {
                        seen[i] = true;
                        todo << q;
                    }
                }
            }
            if (box.width() >= min && box.width() <= max && box.height() >= min && box.height() <= max)
                return box;
        }
    return {};
}

QStringList pngsIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
}

} // namespace

using ChartWindowE2E = XvfbWindowManagerCase;

// A chart link handed to the running app opens a chart window: its history is asked for at the exchange, its
// kline stream is subscribed, and the user's Ctrl+S on it writes the chart as a PNG.
TEST_P(ChartWindowE2E, LinkOpensAChartWindowThatLoadsSubscribesAndExports)
{
    RunningChartWindow running;
    const auto window = running.openWindow(display());
    ASSERT_TRUE(window);
    FakeBinance& binance = running.binance;
    AppProcess& app = running.app;

    ASSERT_FALSE(hourlyBtcHistory(binance).isEmpty());
    EXPECT_EQ(hourlyBtcHistory(binance).constFirst().query.queryItemValue(QStringLiteral("limit")),
              QStringLiteral("500"));
    ASSERT_TRUE(app.waitUntil([&] { return binance.subscribedStreams().contains(QStringLiteral("btcusdt@kline_1h")); },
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

    // The same link again focuses the open window: one history load, one subscription.
    ASSERT_TRUE(handLinkToRunningApp(app, running.backend, binance, kBtcHourlyChartLink));
    EXPECT_TRUE(app.waitUntil([&] { return window->isActive(); }, 10000));
    EXPECT_EQ(hourlyBtcHistory(binance).size(), 1);
    EXPECT_EQ(pngsIn(running.exports.path()).size(), 1);

    EXPECT_TRUE(app.stop()) << app.exitCode() << " " << int(app.exitStatus()) << app.output().toStdString();
}

// The chart's context menu in the window: its "Trading depth" row opens the depth window.
TEST_P(ChartWindowE2E, MenuDepthRowOpensTheDepthWindow)
{
    RunningChartWindow running;
    const auto window = running.openWindow(display());
    ASSERT_TRUE(window);
    AppProcess& app = running.app;
    ASSERT_TRUE(app.waitUntil([&] { return running.binance.subscribedStreams().contains(QStringLiteral("btcusdt@kline_1h")); },
                              20000));
    window->grabSettled();
    const QRect g = window->geometry();
    const std::optional<QRect> menu =
        contextMenuAt(app, display(), *window, window->toScreen({g.width() / 3, g.height() / 2}), QStringLiteral("depth"));
    ASSERT_TRUE(menu);
    XvfbDisplay::save(display().screenshot(), QStringLiteral("chart-window-menu"));
    // The Timeframe row (below the chart style row) opens the intervals: the open one, 1h, carries a 6-px orange dot.
    ASSERT_TRUE(display().moveTo(QPoint(menu->left() + 60, menu->top() + 5 + 9 * 36 + 2 * 13 + 36 + 18)));
    const QRect beside(menu->left(), window->toScreen({0, 0}).y(), 600, g.height());
    // The dot: a small patch of orange apart from others (the hovered row's orange highlight is a large one).
    QRect dot;
    app.waitUntil(
        [&] {
            dot = orangePatchOfSize(display().screenshot(), beside, 4, 8);
            return !dot.isEmpty();
        },
        10000);
    const QString intervals = XvfbDisplay::save(display().screenshot(), QStringLiteral("chart-window-intervals"));
    EXPECT_FALSE(dot.isEmpty()) << intervals.toStdString();
    if (!dot.isEmpty()) {
        // A row not open (M1, five rows above H1) shows its new-window icon while hovered.
        ASSERT_TRUE(display().moveTo(QPoint(dot.center().x() - 120, dot.center().y() - 5 * 36)));
        window->grabSettled();
        XvfbDisplay::save(display().screenshot(), QStringLiteral("chart-window-interval-hover"));
    }
    // Rows: new order, limit buy, limit sell, a divider, then the depth row.
    ASSERT_TRUE(display().click(QPoint(menu->left() + 60, menu->top() + 5 + 3 * 36 + 13 + 18)));
    const std::optional<XWindow> depth = viewableWindow(display(), app, QStringLiteral("^Trading depth$"), 20000);
    EXPECT_TRUE(depth) << XvfbDisplay::save(display().screenshot(), QStringLiteral("no-depth")).toStdString() << "\n"
                       << app.output().right(3000).toStdString();
    EXPECT_TRUE(app.stop()) << app.output().right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, ChartWindowE2E,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
