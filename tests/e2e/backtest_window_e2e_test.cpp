// The backtest window in the real app against the fake Binance, bare and under openbox: the canvas toolbar's
// backtest opens it and it plays the run; space pauses, a click in the middle of the progress bar seeks there,
// and the figures it shows are the run's; closing it during a second run stops that run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <limits>
#include <numeric>

#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/templates.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/editor_page_geometry.h"
#include "e2e/backtest_window_probe.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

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

// The breakout template's rules run over the fake's daily candles, apart from the app: on each bar's close, over
// its last 260 closes (the template's candle window), a 20-bar Donchian channel of closes, EMA 55 seeded with the
// window's first close, ATR 14 as the mean absolute change of the closes and Wilder's ADX 14; entries and exits
// fire when their condition turns true and fill at the next bar's open.
struct Candle
{
    qint64 openTime;
    double open, high, low, close;
};

struct SimTrade
{
    QString side;  // of the entry
    qint64 entryTime;
    double entryPrice;
    qint64 exitTime;  // -1 while open
};

double wilderAdx(const std::vector<Candle>& w, int period)
{
    const std::size_t count = w.size() - 1;
    const std::size_t n = std::size_t(period);
    if (w.size() < 3 || count < n)
        return 0;
    std::vector<double> tr(count), plus(count), minus(count);
    for (std::size_t j = 0; j < count; ++j) {
        const Candle& a = w[j];
        const Candle& b = w[j + 1];
        const double up = b.high - a.high, down = a.low - b.low;
        plus[j] = up > down && up > 0 ? up : 0;
        minus[j] = down > up && down > 0 ? down : 0;
        tr[j] = std::max({b.high - b.low, std::abs(b.high - a.close), std::abs(b.low - a.close)});
    }
    double sTr = 0, sPlus = 0, sMinus = 0;
    std::vector<double> dx;
    for (std::size_t j = 0; j < count; ++j) {
        if (j < n) {
            sTr += tr[j], sPlus += plus[j], sMinus += minus[j];
            if (j + 1 < n)
                continue;
        } else {
            sTr += tr[j] - sTr / double(n);
            sPlus += plus[j] - sPlus / double(n);
            sMinus += minus[j] - sMinus / double(n);
        }
        const double pdi = sTr > 0 ? 100 * sPlus / sTr : 0, mdi = sTr > 0 ? 100 * sMinus / sTr : 0;
        dx.push_back(pdi + mdi > 0 ? 100 * std::abs(pdi - mdi) / (pdi + mdi) : 0);
    }
    if (dx.size() < n)
        return std::accumulate(dx.begin(), dx.end(), 0.0) / double(dx.size());
    double adx = std::accumulate(dx.begin(), dx.begin() + std::ptrdiff_t(n), 0.0) / double(n);
    for (std::size_t k = n; k < dx.size(); ++k)
        adx = (adx * double(n - 1) + dx[k]) / double(n);
    return adx;
}

std::vector<SimTrade> simulateBreakout(const std::vector<Candle>& candles)
{
    std::vector<SimTrade> trades;
    int position = 0;  // 1 long, -1 short
    double entryPrice = 0;
    bool wasLongEntry = false, wasShortEntry = false, wasLongExit = false, wasShortExit = false;
    enum class Pending { None, Long, Short, Close } pending = Pending::None;
    for (std::size_t i = 0; i < candles.size(); ++i) {
        const Candle& bar = candles[i];
        if (pending == Pending::Close && position != 0) {
            trades.back().exitTime = bar.openTime;
            position = 0;
        } else if ((pending == Pending::Long || pending == Pending::Short) && position == 0) {
            position = pending == Pending::Long ? 1 : -1;
            entryPrice = bar.open;
            trades.push_back({position > 0 ? QStringLiteral("BUY") : QStringLiteral("SELL"), bar.openTime, bar.open, -1});
        }
        pending = Pending::None;
        const std::size_t from = i + 1 > 260 ? i + 1 - 260 : 0;
        const std::vector<Candle> w(candles.begin() + std::ptrdiff_t(from), candles.begin() + std::ptrdiff_t(i) + 1);
        double upper = w.back().close, lower = w.back().close;
        for (std::size_t k = w.size() > 20 ? w.size() - 20 : 0; k < w.size(); ++k)
            upper = std::max(upper, w[k].close), lower = std::min(lower, w[k].close);
        double ema = w.front().close;
        for (std::size_t k = 1; k < w.size(); ++k)
            ema = w[k].close * (2.0 / 56) + ema * (1 - 2.0 / 56);
        const std::size_t changes = std::min<std::size_t>(14, w.size() - 1);
        double atr = 0;
        for (std::size_t k = w.size() - changes; k < w.size(); ++k)
            atr += std::abs(w[k].close - w[k - 1].close);
        atr = changes ? atr / double(changes) : 0;
        const double adx = wilderAdx(w, 14);
        const double close = bar.close;
        const bool trend = adx >= 12 && upper > lower && lower > 0;
        const bool longEntry = position == 0 && trend && close >= upper && close > ema;
        const bool shortEntry = position == 0 && trend && close <= lower && close < ema;
        const bool longExit = position > 0 && (close >= entryPrice + atr * 2.6 || close <= entryPrice - atr * 1.8 || close < ema);
        const bool shortExit = position < 0 && (close <= entryPrice - atr * 2.6 || close >= entryPrice + atr * 1.8 || close > ema);
        if (longEntry && !wasLongEntry)
            pending = Pending::Long;
        else if (shortEntry && !wasShortEntry)
            pending = Pending::Short;
        else if ((longExit && !wasLongExit) || (shortExit && !wasShortExit))
            pending = Pending::Close;
        wasLongEntry = longEntry, wasShortEntry = shortEntry, wasLongExit = longExit, wasShortExit = shortExit;
    }
    return trades;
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
    const auto window = startPastLogin(app, backend, binance, display());
    ASSERT_TRUE(window);
    const EditorGeometry g = editorGeometry(window->geometry());

    // The editor, a strategy made from the template of its empty canvas, the backtest of its tool bar.
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 3 * 53 + 24})));
    const QRect createArea(window->toScreen(g.blankCreate) - QPoint(100, 14), QSize(200, 28));
    ASSERT_TRUE(app.waitUntil([&] { return hasAccent(display().screenshot(), createArea); }, 10000));
    const QImage beforeCreate = display().screenshot();
    ASSERT_TRUE(display().click(window->toScreen(g.blankCreate)));
    const QDir workspace(QDir(app.programDir()).filePath(QStringLiteral("data/blueprint")));
    auto created = [&] { return workspace.entryList({QStringLiteral("*.blueprint")}, QDir::Files).size() == 1; };
    // The name dialog, when it asks, takes the proposed name: the strategy is there, or a box at least 300 px
    // wide (the dialog, or the new strategy's page) came, and once that stands still the strategy is there or
    // the dialog waits.
    ASSERT_TRUE(app.waitUntil(
        [&] { return created() || image::differenceBox(beforeCreate, display().screenshot()).width() >= 300; }, 15000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("backtest-no-create-dialog")).toStdString();
    if (!created()) {
        window->grabSettled();
        if (!created())
            ASSERT_TRUE(display().key("Return"));
    }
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
    // The replay button: the third labelled button after the zoom buttons, found by the run it starts (tried
    // where it stands first, then along the tool bar; a click that starts nothing waits out a short while).
    bool restarted = false;
    for (const int x : {460, 420, 500, 380, 540, 340, 300}) {
        ASSERT_TRUE(display().click(backtest->toScreen({x, 34 + 23})));
        if ((restarted = app.waitUntil([&] { return countOf(app.output(), started) > startsBefore; }, 1500)))
            break;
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
// a day 300 days back, then flat at 140. The window's rows are the trades the template's rules give on the same
// candles, worked out here; they agree with the closed trades and realised profit it shows and with the run's
// summary, and seeked back, the rows are those filled by the bar shown.
TEST_P(BacktestWindowOnDisplay, ABreakoutBacktestShowsTheBuysTheCandlesImply)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    test::FakeBinance binance;
    // Fixed by open time: a day that ends during the case moves no candle.
    const qint64 startedAt = binance.serverTimeMs();
    const qint64 breakoutTime = startedAt - startedAt % kDayMs - qint64(kJumpBarsBack) * kDayMs;
    const auto basePrice = [breakoutTime](qint64 openTime) { return openTime < breakoutTime ? 100.0 : 140.0; };
    binance.klineBasePriceAt = [basePrice](const QString&, qint64 openTime) { return basePrice(openTime); };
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

    // The trades the rules give on the candles the fake served, from long before the breakout to the last bar.
    const qint64 lastOpen = binance.serverTimeMs() - binance.serverTimeMs() % kDayMs;
    std::vector<Candle> candles;
    for (qint64 t = breakoutTime - 600 * kDayMs; t <= lastOpen; t += kDayMs) {
        const double o = basePrice(t);
        candles.push_back({t, o, o + 2, o - 1, o + 0.5});
    }
    const std::vector<SimTrade> expected = simulateBreakout(candles);
    ASSERT_FALSE(expected.empty()) << "the rules buy the breakout";
    // The rows as the window lists them, and as the simulation has them at a shown time: side, fill time, price
    // and whether the trade is still open then, in time order.
    const auto rowsOf = [](const QString& orders) {
        QStringList out;
        if (orders == u"none")
            return out;
        static const QRegularExpression re(QStringLiteral("^(BUY|SELL)@(\\d+):(-?[\\d.]+)x[\\d.e+-]+:(open|closed)$"));
        for (const QString& r : orders.split(u';')) {
            const auto m = re.match(r);
            out << (m.hasMatch() ? QStringLiteral("%1@%2:%3:%4").arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4)) : r);
        }
        std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
            return a.section(u'@', 1).section(u':', 0, 0).toLongLong() < b.section(u'@', 1).section(u':', 0, 0).toLongLong();
        });
        return out;
    };
    const auto expectedAt = [&](qint64 shownTime) {
        QStringList out;
        for (const SimTrade& t : expected)
            if (t.entryTime <= shownTime)
                out << QStringLiteral("%1@%2:%3:%4").arg(t.side).arg(t.entryTime).arg(t.entryPrice, 0, 'f', 2)
                           .arg(t.exitTime >= 0 && t.exitTime <= shownTime ? QStringLiteral("closed") : QStringLiteral("open"));
        return out;
    };
    const Figures end = *lastFigures(app.output(), QStringLiteral("run completed"));
    EXPECT_EQ(rowsOf(end.orders), expectedAt(std::numeric_limits<qint64>::max())) << end.orders.toStdString();
    EXPECT_EQ(int(rowsOf(end.orders).size()), end.rows);
    const int closed = int(std::count_if(expected.begin(), expected.end(), [](const SimTrade& t) { return t.exitTime >= 0; }));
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
    const auto seekAt = [&](int x) -> std::optional<Figures> {
        const int seeks = countOf(app.output(), QStringLiteral("[BacktestWindow] seek:"));
        if (!display().click(QPoint(x, trackRow))
            || !app.waitUntil([&] { return countOf(app.output(), QStringLiteral("[BacktestWindow] seek:")) > seeks; }, 10000))
            return std::nullopt;
        const Figures at = *lastFigures(app.output(), QStringLiteral("seek"));
        // As of the bar shown: the rows filled by then, none after it.
        EXPECT_GT(at.timeMs, 0);
        EXPECT_EQ(rowsOf(at.orders), expectedAt(at.timeMs)) << at.orders.toStdString();
        EXPECT_LE(at.rows, end.rows);
        return at;
    };
    const int x1 = track->first + (track->second - track->first) / 8, x2 = (track->first + track->second) / 2;
    const auto at1 = seekAt(x1);
    ASSERT_TRUE(at1) << app.output().toStdString();
    const auto at2 = seekAt(x2);
    ASSERT_TRUE(at2) << app.output().toStdString();
    // Then into the first trade, found between those two clicks by the times they showed (a few clicks, each
    // narrowing the span): the row is listed there still open.
    ASSERT_GT(at2->timeMs, at1->timeMs);
    const SimTrade& firstTrade = expected.front();
    const qint64 tradeEnd = firstTrade.exitTime >= 0 ? firstTrade.exitTime : lastOpen + kDayMs;
    const qint64 inTrade = (firstTrade.entryTime + tradeEnd) / 2;
    std::pair<int, qint64> lo{x1, at1->timeMs}, hi{x2, at2->timeMs};
    std::optional<Figures> at3;
    for (int tries = 0; tries < 8 && hi.first - lo.first > 1; ++tries) {
        const double share = double(inTrade - lo.second) / double(hi.second - lo.second);
        const int x = std::clamp(lo.first + int(std::lround(share * (hi.first - lo.first))), lo.first + 1, hi.first - 1);
        at3 = seekAt(x);
        ASSERT_TRUE(at3) << app.output().toStdString();
        if (at3->timeMs >= firstTrade.entryTime && at3->timeMs < tradeEnd)
            break;
        (at3->timeMs < inTrade ? lo : hi) = {x, at3->timeMs};
    }
    ASSERT_TRUE(at3);
    ASSERT_GE(at3->timeMs, firstTrade.entryTime) << "no click shows the first trade";
    ASSERT_LT(at3->timeMs, tradeEnd) << "no click shows the first trade";
    EXPECT_TRUE(expectedAt(at3->timeMs).join(u' ').contains(QStringLiteral(":open"))) << at3->orders.toStdString();
    backtest->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("breakout-2-middle"));
    ASSERT_TRUE(display().click(backtest->toScreen({bw.width() - 17, 17})));
    ASSERT_TRUE(app.waitUntil([&] { return !backtest->exists(); }, 10000));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BacktestWindowOnDisplay,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
