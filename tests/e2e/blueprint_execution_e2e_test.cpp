// The backtest of the canvas toolbar in the real app against the fake Binance, bare and under openbox: a strategy
// made on the empty canvas is backtested from the toolbar; the fake answers each candle page of the range once,
// the cache folder holds the series' file, the editor log has the stage lines, and a second backtest reads the
// cache without asking the exchange again.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cmath>
#include <QImage>
#include <QRegularExpression>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/editor_page_geometry.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

// The tool bar's run buttons (backtest, then debug) at its right end, found on the screen: their fill darkens
// downwards (0x2F to 0x1F) under the bar's 0x2E, so a row near their bottom edge shows them as dark runs.
QList<QRect> runButtons(const QImage& screen, const QRect& toolbar)
{
    QList<QRect> out;
    for (int dy = 22; dy <= 26 && out.size() < 2; ++dy) {
        out.clear();
        const int y = toolbar.top() + dy;
        int start = -1;
        int last = -1;
        for (int x = toolbar.left(); x <= toolbar.right() + 5; ++x) {
            const QRgb c = x <= toolbar.right() ? screen.pixel(x, y) : qRgb(0x2E, 0x2E, 0x2E);
            const bool dark = qRed(c) <= 0x28 && qRed(c) >= 0x18 && qAbs(qRed(c) - qGreen(c)) <= 3 && qAbs(qRed(c) - qBlue(c)) <= 3;
            if (dark) {
                if (start < 0 || x - last > 4)
                    start = x;
                last = x;
            } else if (start >= 0 && x - last > 4) {
                if (last - start >= 40)
                    out << QRect(start, toolbar.top() + 5, last - start + 1, 26);
                start = -1;
            }
        }
        if (out.size() > 2)
            out = out.mid(out.size() - 2);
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

// The backtest window a toolbar launch opened, closed by its close button, so the toolbar is free again.
void closeBacktestWindow(AppProcess& app, const XvfbDisplay& display)
{
    const auto shown = XWindow::waitFor(display, app.pid(), QStringLiteral("Backtest result"), 20000);
    ASSERT_TRUE(shown) << XvfbDisplay::save(display.screenshot(), QStringLiteral("execution-no-backtest-window")).toStdString();
    ASSERT_TRUE(display.click(shown->toScreen({shown->geometry().width() - 17, 17})));
    ASSERT_TRUE(app.waitUntil([&] { return !shown->exists(); }, 10000))
        << XvfbDisplay::save(display.screenshot(), QStringLiteral("execution-backtest-window-stays")).toStdString();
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
    const auto window = startPastLogin(app, backend, binance, display());
    ASSERT_TRUE(window);
    const EditorGeometry g = editorGeometry(window->geometry());

    // The fourth entry of the left bar opens the editor; a strategy made on its empty canvas.
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 3 * 53 + 24})));
    const QRect createArea(window->toScreen(g.blankCreate) - QPoint(100, 14), QSize(200, 28));
    ASSERT_TRUE(app.waitUntil([&] { return hasAccent(display().screenshot(), createArea); }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("execution-no-page")).toStdString();
    // Its button asks for the name; Enter keeps the one it offers.
    const QImage before = display().screenshot();
    ASSERT_TRUE(display().click(window->toScreen(g.blankCreate)));
    ASSERT_TRUE(app.waitUntil([&] { return image::differenceBox(before, display().screenshot()).width() >= 300; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("execution-no-create-dialog")).toStdString();
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    const QDir workspace(QDir(app.programDir()).filePath(QStringLiteral("data/blueprint")));
    ASSERT_TRUE(app.waitUntil([&] { return workspace.entryList({QStringLiteral("*.blueprint")}, QDir::Files).size() == 1; }, 15000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("execution-no-create")).toStdString();
    window->grabSettled();

    // The first of the two run buttons at the bar's right end is the backtest.
    const QRect toolbar(window->toScreen(g.toolbar.topLeft()), g.toolbar.size());
    QList<QRect> buttons;
    ASSERT_TRUE(app.waitUntil([&] {
        buttons = runButtons(display().screenshot(), toolbar);
        return buttons.size() == 2;
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("execution-no-toolbar")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("execution-1-created"));
    const QPoint backtest = buttons[0].center();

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
    ASSERT_NO_FATAL_FAILURE(closeBacktestWindow(app, display()));
    ASSERT_TRUE(display().click(backtest));
    ASSERT_TRUE(app.waitUntil([&] { return countOf(app.output(), done) == 2; }, 60000)) << app.output().toStdString();
    EXPECT_EQ(rangePages(binance).size(), pages.size());
    EXPECT_EQ(countOf(app.output(), QStringLiteral("[Data] Cache hit: source=Binance, BTCUSDT 15m")), 1) << app.output().toStdString();
    EXPECT_TRUE(app.output().contains(QStringLiteral("cache hits=1, network fetches=0")));
    EXPECT_EQ(cacheDir.entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

// A shipped template, opened from the tool bar (Ctrl+Alt+O and the file dialog) out of the templates the app
// wrote into its data folder, backtested from the tool bar: futures candles of the range, its trades in the last
// stage line, and the second run from the cache.
TEST_P(BlueprintExecutionOnDisplay, AShippedTemplateOpenedFromTheToolbarIsBacktestedFromIt)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    test::FakeBinance binance;
    ASSERT_TRUE(binance.start());
    // Swings of a few percent a day, so that the trend template trades.
    binance.klineBasePrice = [](const QString&, int barsBack) {
        return 30000 + 900 * std::sin(barsBack / 9.0) + 400 * std::sin(barsBack / 2.3);
    };
    AppProcess app;
    const auto window = startPastLogin(app, backend, binance, display());
    ASSERT_TRUE(window);
    const EditorGeometry g = editorGeometry(window->geometry());
    const QString shipped = QDir(app.programDir()).filePath(QStringLiteral("data/blueprint/template/Trend Trading.qsvb"));
    ASSERT_TRUE(app.waitUntil([&] { return QFile::exists(shipped); }, 15000));

    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 3 * 53 + 24})));
    const QRect createArea(window->toScreen(g.blankCreate) - QPoint(100, 14), QSize(200, 28));
    ASSERT_TRUE(app.waitUntil([&] { return hasAccent(display().screenshot(), createArea); }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("template-no-page")).toStdString();
    const QImage before = display().screenshot();
    ASSERT_TRUE(display().click(window->toScreen(g.blankCreate)));
    ASSERT_TRUE(app.waitUntil([&] { return image::differenceBox(before, display().screenshot()).width() >= 300; }, 10000));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    const QDir workspace(QDir(app.programDir()).filePath(QStringLiteral("data/blueprint")));
    auto files = [&] { return workspace.entryList({QStringLiteral("*.blueprint"), QStringLiteral("*.qsvb")}, QDir::Files).size(); };
    ASSERT_TRUE(app.waitUntil([&] { return files() == 1; }, 15000));
    window->grabSettled();

    // The open dialog of the tool bar takes the shipped file's path.
    const QImage beforeDialog = display().screenshot();
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+alt+o")));
    ASSERT_TRUE(app.waitUntil([&] { return image::differenceBox(beforeDialog, display().screenshot()).width() >= 300; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("template-no-dialog")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("template-1-dialog"));
    ASSERT_TRUE(display().type(shipped));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitUntil([&] { return files() == 2; }, 15000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("template-no-import")).toStdString();
    // The import says it succeeded; Enter confirms.
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("template-2-opened"));
    const QImage withAlert = display().screenshot();
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitUntil([&] { return image::differenceBox(withAlert, display().screenshot()).width() >= 200; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("template-alert-stays")).toStdString();
    window->grabSettled();

    const QRect toolbar(window->toScreen(g.toolbar.topLeft()), g.toolbar.size());
    QList<QRect> buttons;
    ASSERT_TRUE(app.waitUntil([&] {
        buttons = runButtons(display().screenshot(), toolbar);
        return buttons.size() == 2;
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("template-no-toolbar")).toStdString();
    ASSERT_TRUE(display().click(buttons[0].center()));
    const QString done = QStringLiteral("[BlueprintExecution][INFO] Backtest total elapsed:");
    ASSERT_TRUE(app.waitUntil([&] { return countOf(app.output(), done) == 1; }, 60000)) << app.output().toStdString();
    const QString out = app.output();
    EXPECT_TRUE(out.contains(QStringLiteral("template=tpl_simple_trend_trading"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[Data] Fetch range klines: source=Binance, BTCUSDT 15m"))) << out.toStdString();
    const auto closed = QRegularExpression(QStringLiteral("Backtest total elapsed: \\d+ ms, order records (\\d+), closed trades (\\d+)")).match(out);
    ASSERT_TRUE(closed.hasMatch());
    EXPECT_GT(closed.captured(2).toInt(), 0) << out.toStdString();
    const auto pages = rangePages(binance);
    ASSERT_GE(pages.size(), 2);
    for (const auto& p : pages)
        EXPECT_EQ(p.path, QStringLiteral("/fapi/v1/klines"));

    ASSERT_NO_FATAL_FAILURE(closeBacktestWindow(app, display()));
    ASSERT_TRUE(display().click(buttons[0].center()));
    ASSERT_TRUE(app.waitUntil([&] { return countOf(app.output(), done) == 2; }, 60000)) << app.output().toStdString();
    EXPECT_EQ(rangePages(binance).size(), pages.size());
    EXPECT_TRUE(app.output().contains(QStringLiteral("cache hits=1, network fetches=0")));
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("template-3-run"));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BlueprintExecutionOnDisplay,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
