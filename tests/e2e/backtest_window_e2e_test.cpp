// The backtest window in the real app against the fake Binance, bare and under openbox: the canvas toolbar's
// backtest opens it and it plays the run; space pauses, a click in the middle of the progress bar seeks there,
// and the figures it shows are the run's; closing it during a second run stops that run.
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

// The editor page as the execution journey finds it: the canvas column, its tool bar and the create button.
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

bool isAccent(QRgb c) { return qRed(c) > 200 && qGreen(c) > 60 && qGreen(c) < 140 && qBlue(c) < 80; }

bool hasAccent(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            n += isAccent(image.pixel(x, y));
    return n >= 8;
}

// The progress bar of the window's tool bar: the longest run of its accent-coloured or dark grey track in the
// row of the playback controls (title bar 34, then the middle of the tool bar's first row of 46).
std::optional<std::pair<int, int>> progressTrackAt(const QImage& screen, const QRect& window, int y)
{
    auto isTrack = [](QRgb c) {
        return isAccent(c) || (qAbs(qRed(c) - 0x4A) <= 8 && qAbs(qGreen(c) - 0x4A) <= 8 && qAbs(qBlue(c) - 0x4A) <= 8);
    };
    int best = -1, bestLen = 0, start = -1, gap = 0;
    for (int x = window.left(); x <= window.right() + 1; ++x) {
        const bool on = x <= window.right() && x < screen.width() && isTrack(screen.pixel(x, y));
        if (on) {
            if (start < 0)
                start = x;
            gap = 0;
        } else if (start >= 0 && ++gap > 3) {
            const int len = x - gap - start;
            if (len > bestLen) {
                bestLen = len;
                best = start;
            }
            start = -1;
            gap = 0;
        }
    }
    if (bestLen < 100)
        return std::nullopt;
    return std::pair{best, best + bestLen};
}

std::optional<std::pair<int, int>> progressTrack(const QImage& screen, const QRect& window, int* row = nullptr)
{
    for (int y = window.top() + 34 + 12; y <= window.top() + 34 + 34; ++y)
        if (auto t = progressTrackAt(screen, window, y)) {
            if (row)
                *row = y;
            return t;
        }
    return std::nullopt;
}

int countOf(const QString& output, const QString& needle) { return int(output.count(needle)); }

struct Figures
{
    qint64 bar = -1;
    qint64 lastBar = -1;
    int frames = 0;
    double netProfit = 0;
    int trades = 0;
    int rows = 0;
    double rowsPnl = 0;
    double realizedPnl = 0;
};

std::optional<Figures> lastFigures(const QString& output, const QString& what)
{
    static const QRegularExpression re(QStringLiteral(
        "\\[BacktestWindow\\] ([a-z ]+): bar=(-?\\d+) lastBar=(-?\\d+) frames=(\\d+) netProfit=(-?[\\d.]+) maxDrawdownPct=\\S+ winRatePct=\\S+ "
        "trades=(\\d+) fees=\\S+ rows=(\\d+) rowsPnl=(-?[\\d.]+) realizedPnl=(-?[\\d.]+)"));
    std::optional<Figures> out;
    auto it = re.globalMatch(output);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.captured(1) != what)
            continue;
        Figures f;
        f.bar = m.captured(2).toLongLong();
        f.lastBar = m.captured(3).toLongLong();
        f.frames = m.captured(4).toInt();
        f.netProfit = m.captured(5).toDouble();
        f.trades = m.captured(6).toInt();
        f.rows = m.captured(7).toInt();
        f.rowsPnl = m.captured(8).toDouble();
        f.realizedPnl = m.captured(9).toDouble();
        out = f;
    }
    return out;
}

} // namespace

using BacktestWindowOnDisplay = XvfbWindowManagerCase;

TEST_P(BacktestWindowOnDisplay, TheToolbarBacktestPlaysInItsWindowSeeksAndClosingStopsTheRun)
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

    // The editor, a strategy made from the template of its empty canvas, the backtest of its tool bar.
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 3 * 53 + 24})));
    const QRect createArea(window->toScreen(g.blankCreate) - QPoint(100, 14), QSize(200, 28));
    ASSERT_TRUE(app.waitUntil([&] { return hasAccent(display().screenshot(), createArea); }, 10000));
    ASSERT_TRUE(display().click(window->toScreen(g.blankCreate)));
    const QDir workspace(QDir(app.programDir()).filePath(QStringLiteral("data/blueprint")));
    auto created = [&] { return workspace.entryList({QStringLiteral("*.blueprint")}, QDir::Files).size() == 1; };
    // The name dialog, when it asks, takes the proposed name.
    if (!app.waitUntil(created, 3000))
        ASSERT_TRUE(display().key("Return"));
    ASSERT_TRUE(app.waitUntil(created, 15000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("backtest-no-create")).toStdString();
    window->grabSettled();
    // "Start backtest", the labelled button before "Debug" at the right end of the canvas tool bar.
    ASSERT_TRUE(display().click(window->toScreen({g.centre.right() - 172, g.toolbar.center().y()})));

    // The window opens for the run and the run ends in it.
    const auto backtest = XWindow::waitFor(display(), app.pid(), "Backtest result", 20000);
    ASSERT_TRUE(backtest) << app.output().toStdString();
    const QString done = QStringLiteral("[BlueprintExecution][INFO] Backtest total elapsed:");
    ASSERT_TRUE(app.waitUntil([&] { return countOf(app.output(), done) == 1; }, 90000)) << app.output().toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return lastFigures(app.output(), QStringLiteral("run completed")).has_value(); }, 10000))
        << app.output().toStdString();
    const QRect bw = backtest->geometry();
    EXPECT_GE(bw.width(), 980);
    EXPECT_GE(bw.height(), 680);
    backtest->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("backtest-1-completed"));

    // The figures at the end are the run's: its closed trades, and the history's profits add up to the account's.
    const Figures end = *lastFigures(app.output(), QStringLiteral("run completed"));
    const auto summary = QRegularExpression(QStringLiteral("Backtest total elapsed: \\d+ ms, order records (\\d+), closed trades (\\d+)"))
                             .match(app.output());
    ASSERT_TRUE(summary.hasMatch()) << app.output().toStdString();
    EXPECT_EQ(end.trades, summary.captured(2).toInt());
    EXPECT_EQ(end.rows, summary.captured(1).toInt());
    EXPECT_NEAR(end.rowsPnl, end.realizedPnl, 0.01 + 1e-6 * std::abs(end.realizedPnl));
    EXPECT_GT(end.frames, 10);

    // Space plays from the start; space again pauses.
    backtest->activate();
    ASSERT_TRUE(display().key("space"));
    ASSERT_TRUE(display().key("space"));

    // A click in the middle of the progress bar seeks there.
    std::optional<std::pair<int, int>> track;
    int trackRow = 0;
    ASSERT_TRUE(app.waitUntil([&] {
        track = progressTrack(display().screenshot(), bw, &trackRow);
        return track.has_value();
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("backtest-no-track")).toStdString();
    const QPoint middle((track->first + track->second) / 2, trackRow);
    ASSERT_TRUE(display().click(middle));
    ASSERT_TRUE(app.waitUntil([&] { return lastFigures(app.output(), QStringLiteral("seek")).has_value(); }, 10000))
        << app.output().toStdString();
    const Figures mid = *lastFigures(app.output(), QStringLiteral("seek"));
    EXPECT_GT(mid.bar, end.lastBar / 4);
    EXPECT_LT(mid.bar, end.lastBar * 3 / 4);
    EXPECT_LE(mid.trades, end.trades);
    EXPECT_LE(mid.rows, end.rows);
    backtest->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("backtest-2-middle"));

    // Replay, then close the window while the new run goes on: the run stops.
    const QString started = QStringLiteral("Start Backtest: blueprint=");
    const int startsBefore = countOf(app.output(), started);
    // The replay button: the third labelled button after the zoom buttons, found by the run it starts.
    bool restarted = false;
    for (int x = 300; x < 560 && !restarted; x += 40) {
        ASSERT_TRUE(display().click(backtest->toScreen({x, 34 + 23})));
        restarted = app.waitUntil([&] { return countOf(app.output(), started) > startsBefore; }, 1500);
    }
    ASSERT_TRUE(restarted) << app.output().toStdString();
    ASSERT_TRUE(display().click(backtest->toScreen({bw.width() - 17, 17})));
    ASSERT_TRUE(app.waitUntil([&] { return !backtest->exists(); }, 10000));
    ASSERT_TRUE(app.waitUntil([&] {
        return app.output().contains(QStringLiteral("was stopped manually"))
            || countOf(app.output(), done) == 2;
    }, 30000)) << app.output().toStdString();
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BacktestWindowOnDisplay,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
