// The backtest of the canvas toolbar in the real app against the fake Binance, bare and under openbox: a strategy
// made on the empty canvas is backtested from the toolbar; the fake answers each candle page of the range once,
// the cache folder holds the series' file, the editor log has the stage lines, and a second backtest reads the
// cache without asking the exchange again.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QRegularExpression>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

// The editor page: the shell's left bar (48 + 1) and app bar (42 + 1) around it, the footer (28 + 1) below; the
// canvas column between the 300 px left column and the 320 px property column; above the canvas a 6 px gap, the
// 30 px tab strip and the 36 px tool bar.
struct EditorGeometry
{
    QRect centre;
    QRect toolbar;
    QPoint blankCreate;
};

EditorGeometry editorGeometry(const QRect& window)
{
    EditorGeometry g;
    const QRect page(49, 43, window.width() - 49, window.height() - 43 - 29);
    const int w = page.width();
    const int left = std::clamp(300, 250, std::max(w - 320 - 2 - 420, 250));
    const int right = std::clamp(320, 220, std::max(w - left - 2 - 420, 220));
    const int centre = std::clamp(w - left - right - 2, 0, w);
    g.centre = QRect(page.left() + left + 1, page.top(), centre, page.height());
    g.toolbar = QRect(g.centre.left(), g.centre.top() + 36, g.centre.width(), 36);
    g.blankCreate = QPoint(g.centre.left() + g.centre.width() / 2, g.centre.top() + 36 + (g.centre.height() - 36) / 2 + 66);
    return g;
}

bool hasAccent(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
            const QRgb c = image.pixel(x, y);
            n += qRed(c) > 200 && qGreen(c) > 60 && qGreen(c) < 140 && qBlue(c) < 80;
        }
    return n >= 8;
}

// The tool bar's buttons, found on the screen: runs of the button fill (0x2C2C2C) between their borders on a row
// just below the buttons' top edge, above their text.
QList<QRect> toolbarButtons(const QImage& screen, const QRect& toolbar)
{
    QList<QRect> out;
    const int y = toolbar.top() + 8;
    int start = -1;
    for (int x = toolbar.left(); x <= toolbar.right() + 1; ++x) {
        const QRgb c = x <= toolbar.right() ? screen.pixel(x, y) : 0;
        const bool fill = qAbs(qRed(c) - 0x2C) <= 3 && qAbs(qGreen(c) - 0x2C) <= 3 && qAbs(qBlue(c) - 0x2C) <= 3;
        if (fill && start < 0)
            start = x;
        if (!fill && start >= 0) {
            if (x - start >= 20)
                out << QRect(start, toolbar.top() + 5, x - start, 26);
            start = -1;
        }
    }
    return out;
}

// The candle pages of backtests: ranges with both ends (the charts of the app ask for the newest candles).
QList<test::FakeHttpServer::Request> rangePages(const test::FakeBinance& binance)
{
    QList<test::FakeHttpServer::Request> out;
    for (const char* path : {"/api/v3/klines", "/fapi/v1/klines"})
        for (const auto& r : binance.requestsTo(QString::fromLatin1(path)))
            if (r.query.hasQueryItem(QStringLiteral("startTime")) && r.query.hasQueryItem(QStringLiteral("endTime")))
                out << r;
    return out;
}

int countOf(const QString& output, const QString& needle)
{
    return int(output.count(needle));
}

} // namespace

using BlueprintExecutionOnDisplay = XvfbWindowManagerCase;

TEST_P(BlueprintExecutionOnDisplay, TheToolbarBacktestPagesTheCandlesOnceAndTheSecondRunReadsTheCache)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    test::FakeBinance binance;
    ASSERT_TRUE(binance.start());
    AppProcess app;
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    const EditorGeometry g = editorGeometry(window->geometry());

    // The fourth entry of the left bar opens the editor; a strategy made on its empty canvas.
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 3 * 53 + 24})));
    const QRect createArea(window->toScreen(g.blankCreate) - QPoint(100, 14), QSize(200, 28));
    ASSERT_TRUE(app.waitUntil([&] { return hasAccent(display().screenshot(), createArea); }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("execution-no-page")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(g.blankCreate)));
    const QDir workspace(QDir(app.programDir()).filePath(QStringLiteral("data/blueprint")));
    ASSERT_TRUE(app.waitUntil([&] { return workspace.entryList({QStringLiteral("*.blueprint")}, QDir::Files).size() == 1; }, 15000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("execution-no-create")).toStdString();
    window->grabSettled();

    // The seventh button of the tool bar is the backtest.
    const QRect toolbar(window->toScreen(g.toolbar.topLeft()), g.toolbar.size());
    QList<QRect> buttons;
    ASSERT_TRUE(app.waitUntil([&] {
        buttons = toolbarButtons(display().screenshot(), toolbar);
        return buttons.size() >= 7;
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("execution-no-toolbar")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("execution-1-created"));
    const QPoint backtest = buttons[6].center();

    ASSERT_TRUE(display().click(backtest));
    const QString done = QStringLiteral("[BlueprintExecution][INFO] Backtest total elapsed:");
    ASSERT_TRUE(app.waitUntil([&] { return countOf(app.output(), done) == 1; }, 60000)) << app.output().toStdString();
    const QString out = app.output();
    for (const char* stage : {"Start Backtest: blueprint=", "Backtest compile completed:", "[Data] Fetch range klines: source=Binance, BTCUSDT 15m",
                              "[Data] Range fetch completed:", "Backtest data ready: symbols=1, cache hits=0, network fetches=1",
                              "Replay completed:"})
        EXPECT_TRUE(out.contains(QString::fromLatin1(stage))) << stage << "\n" << out.toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Backtest total elapsed: \\d+ ms, order records \\d+, closed trades \\d+")).match(out).hasMatch());

    // Every page of the range was asked once, each after the one before.
    const auto pages = rangePages(binance);
    ASSERT_GE(pages.size(), 1);
    QSet<QString> starts;
    for (const auto& p : pages)
        starts.insert(p.path + p.query.queryItemValue(QStringLiteral("startTime")));
    EXPECT_EQ(starts.size(), pages.size());
    // The month of 15-minute candles fills more than one page.
    EXPECT_GE(pages.size(), 2);

    const QDir cacheDir(QDir(app.programDir()).filePath(QStringLiteral("data/blueprint/backtest_kline_cache")));
    QStringList files;
    ASSERT_TRUE(app.waitUntil([&] {
        files = cacheDir.entryList(QDir::Files);
        return files.size() == 1;
    }, 10000)) << cacheDir.path().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{40}\\.json$")).match(files[0]).hasMatch()) << files[0].toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("execution-2-first-run"));

    // The second backtest of the same range reads the cache.
    ASSERT_TRUE(display().click(backtest));
    ASSERT_TRUE(app.waitUntil([&] { return countOf(app.output(), done) == 2; }, 60000)) << app.output().toStdString();
    EXPECT_EQ(rangePages(binance).size(), pages.size());
    EXPECT_EQ(countOf(app.output(), QStringLiteral("[Data] Cache hit: source=Binance, BTCUSDT 15m")), 1) << app.output().toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("cache hits=1, network fetches=0")));
    EXPECT_EQ(cacheDir.entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BlueprintExecutionOnDisplay,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
