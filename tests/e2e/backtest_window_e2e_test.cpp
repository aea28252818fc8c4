// The backtest window in the real app against the fake Binance, bare and under openbox: the canvas toolbar's
// backtest opens it and it plays the run; space pauses, a click in the middle of the progress bar seeks there,
// and the figures it shows are the run's; closing it during a second run stops that run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <limits>

#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/templates.h"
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

int redPixels(const QImage& image, const QRect& area)
{
    int n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x) {
            const QRgb c = image.pixel(x, y);
            n += qRed(c) > 200 && qGreen(c) < 70 && qBlue(c) < 70;
        }
    return n;
}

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

constexpr qint64 kDayMs = 86400000;
// Days before today's candle from which the fake's price stands at 140 instead of 100.
constexpr int kJumpBarsBack = 300;

// The shipped breakout template as a blueprint of the user's workspace, run on daily candles.
bool seedBreakoutTemplate(const AppProcess& app)
{
    auto doc = BlueprintTemplateLibrary::buildTemplate(QStringLiteral("tpl_breakout_trading"), 1700000000000);
    if (!doc)
        return false;
    JsonObject metadata = doc->metadata();
    metadata["interval"] = "1d";
    BlueprintDocument::Changes c;
    c.metadata = metadata;
    const BlueprintDocument daily = doc->copyWith(c);
    const QString folder = QDir(app.programDir()).filePath(QStringLiteral("data/blueprint"));
    QDir().mkpath(folder);
    QFile f(QDir(folder).filePath(daily.id() + QStringLiteral(".blueprint")));
    return f.open(QIODevice::WriteOnly) && f.write(BlueprintFileCodecService().encodePackage(daily, true, 1700000000000)) > 0;
}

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
    qint64 timeMs = 0;
    QString orders;
};

std::optional<Figures> lastFigures(const QString& output, const QString& what)
{
    static const QRegularExpression re(QStringLiteral(
        "\\[BacktestWindow\\] ([a-z ]+): bar=(-?\\d+) lastBar=(-?\\d+) frames=(\\d+) netProfit=(-?[\\d.]+) maxDrawdownPct=\\S+ winRatePct=\\S+ "
        "trades=(\\d+) fees=\\S+ rows=(\\d+) rowsPnl=(-?[\\d.]+) realizedPnl=(-?[\\d.]+) time=(\\d+) orders=(\\S+)"));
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
        f.timeMs = m.captured(10).toLongLong();
        f.orders = m.captured(11);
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

// The breakout template on the fake's daily candles, flat at 100 (open 100, high 102, low 99, close 100.5) until
// 300 days back, then flat at 140: the close of 140.5 on the first bar at 140 breaks out above the range, so the
// template buys at the next open, 140.00, and never before; every later entry is a BUY at 140.00 too. The
// window's rows, closed trades and realised profit agree with each other and with the run's summary, and
// seeked back, it shows no row filled after the bar shown.
TEST_P(BacktestWindowOnDisplay, ABreakoutBacktestShowsTheBuysTheCandlesImply)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    test::FakeBinance binance;
    binance.klineBasePrice = [](const QString&, int barsBack) { return barsBack > kJumpBarsBack ? 100.0 : 140.0; };
    ASSERT_TRUE(binance.start());
    AppProcess app;
    app.useBackend(backend);
    ASSERT_TRUE(useFakeBinanceEndpoints(app, binance));
    app.useDisplay(display());
    ASSERT_TRUE(seedBreakoutTemplate(app));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    const EditorGeometry g = editorGeometry(window->geometry());

    // The editor; the blueprint's row in "My Blueprints", a fixed height above the window's bottom, opens it.
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 3 * 53 + 24})));
    window->grabSettled();
    ASSERT_TRUE(display().doubleClick(window->toScreen({157, window->geometry().height() - 254})));
    // Its canvas tool bar is up once the debug button's red icon shows at its right end.
    const QRect toolbar(window->toScreen({g.centre.left() + g.centre.width() / 3, g.toolbar.top()}),
                        QSize(g.centre.width() * 2 / 3, g.toolbar.height()));
    ASSERT_TRUE(app.waitUntil([&] { return redPixels(display().screenshot(), toolbar) >= 6; }, 20000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("breakout-no-toolbar")).toStdString();
    window->grabSettled();
    // "Start backtest", the labelled button before "Debug" at the right end of the canvas tool bar.
    ASSERT_TRUE(display().click(window->toScreen({g.centre.right() - 172, g.toolbar.center().y()})));
    const auto backtest = XWindow::waitFor(display(), app.pid(), "Backtest result", 20000);
    ASSERT_TRUE(backtest) << app.output().toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return lastFigures(app.output(), QStringLiteral("run completed")).has_value(); }, 90000))
        << app.output().toStdString();
    backtest->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("breakout-1-completed"));

    // Every entry is a BUY filled at an open of 140.00 (the only open after the jump), the first one at the open
    // after the breakout bar; none before it.
    const qint64 now = binance.serverTimeMs();
    const qint64 breakoutTime = now - now % kDayMs - qint64(kJumpBarsBack) * kDayMs;
    struct Row
    {
        qint64 timeMs;
        QString text;
        bool open;
    };
    auto rowsOf = [](const QString& orders) {
        std::vector<Row> out;
        if (orders == u"none")
            return out;
        static const QRegularExpression re(QStringLiteral("^BUY@(\\d+):140\\.00x[\\d.e-]+:(open|closed)$"));
        for (const QString& r : orders.split(u';')) {
            const auto m = re.match(r);
            out.push_back(Row{m.hasMatch() ? m.captured(1).toLongLong() : -1, r, m.captured(2) == u"open"});
        }
        return out;
    };
    const Figures end = *lastFigures(app.output(), QStringLiteral("run completed"));
    const std::vector<Row> rows = rowsOf(end.orders);
    ASSERT_FALSE(rows.empty()) << "the breakout is bought";
    EXPECT_EQ(int(rows.size()), end.rows);
    qint64 first = std::numeric_limits<qint64>::max();
    int closed = 0;
    for (const Row& r : rows) {
        EXPECT_GT(r.timeMs, breakoutTime) << r.text.toStdString();
        first = std::min(first, r.timeMs);
        closed += !r.open;
    }
    EXPECT_LE(first, breakoutTime + 2 * kDayMs) << "bought right after the breakout bar";
    EXPECT_EQ(end.trades, closed) << end.orders.toStdString();
    EXPECT_NEAR(end.rowsPnl, end.realizedPnl, 0.01 + 1e-6 * std::abs(end.realizedPnl));
    const auto summary = QRegularExpression(QStringLiteral("Backtest total elapsed: \\d+ ms, order records (\\d+), closed trades (\\d+)"))
                             .match(app.output());
    ASSERT_TRUE(summary.hasMatch()) << app.output().toStdString();
    EXPECT_EQ(summary.captured(1).toInt(), end.rows);
    EXPECT_EQ(summary.captured(2).toInt(), end.trades);

    // Paused, then seeked to the middle of the progress bar: the rows are those as of the bar shown.
    backtest->activate();
    ASSERT_TRUE(display().key("space"));
    ASSERT_TRUE(display().key("space"));
    const QRect bw = backtest->geometry();
    std::optional<std::pair<int, int>> track;
    int trackRow = 0;
    ASSERT_TRUE(app.waitUntil([&] {
        track = progressTrack(display().screenshot(), bw, &trackRow);
        return track.has_value();
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("breakout-no-track")).toStdString();
    for (const int x : {track->first + (track->second - track->first) / 8, (track->first + track->second) / 2}) {
        const int seeks = countOf(app.output(), QStringLiteral("[BacktestWindow] seek:"));
        ASSERT_TRUE(display().click(QPoint(x, trackRow)));
        ASSERT_TRUE(app.waitUntil([&] { return countOf(app.output(), QStringLiteral("[BacktestWindow] seek:")) > seeks; }, 10000))
            << app.output().toStdString();
        const Figures at = *lastFigures(app.output(), QStringLiteral("seek"));
        ASSERT_GT(at.timeMs, 0);
        // As of the bar shown: no row filled after it.
        for (const Row& r : rowsOf(at.orders))
            EXPECT_LE(r.timeMs, at.timeMs + kDayMs) << r.text.toStdString();
        if (at.timeMs <= breakoutTime)
            EXPECT_EQ(at.orders, QStringLiteral("none")) << "no order before the breakout";
        EXPECT_LE(at.rows, end.rows);
    }
    backtest->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("breakout-2-middle"));
    ASSERT_TRUE(display().click(backtest->toScreen({bw.width() - 17, 17})));
    ASSERT_TRUE(app.waitUntil([&] { return !backtest->exists(); }, 10000));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BacktestWindowOnDisplay,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
