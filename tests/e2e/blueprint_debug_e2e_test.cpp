// The debug replay window in the real app, bare and under openbox, against the fake Binance: the shipped breakout
// template opened in the editor, its debug window opened from the canvas toolbar, the replay run over the fake's
// daily candles (flat, then one jump), the cursor moved along the window's timeline to the first bar with an order,
// the intent read on that bar, the orders tab shown, and the editor's replay state cleared once the window closes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QRegularExpression>

#include "blueprint_core/services/file_codec.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

constexpr qint64 kDayMs = 86400000;
// Days before today's candle on which the price jumps from 100 to 140; flat on both sides.
constexpr int kJumpBarsBack = 300;

// The shipped breakout template as a blueprint of the user's workspace, run on daily candles.
bool seedTemplate(const AppProcess& app)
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

bool isDebugRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 70 && qBlue(c) < 70;
}

bool isAccent(QRgb c)
{
    return qRed(c) > 230 && qGreen(c) > 60 && qGreen(c) < 110 && qBlue(c) < 60;
}

// The centre of the pixels in the area that pass the test (screen coordinates), when there are a few.
std::optional<QPoint> colourCentre(const QImage& image, const QRect& area, bool (*test)(QRgb))
{
    qint64 sx = 0, sy = 0, n = 0;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            if (test(image.pixel(x, y))) {
                sx += x;
                sy += y;
                ++n;
            }
    if (n < 6)
        return std::nullopt;
    return QPoint(int(sx / n), int(sy / n));
}

// The timeline's track: while the replay's last bar is shown, its accent progress line runs the whole track.
struct Track
{
    int y = 0;
    int left = 0;
    int right = 0;
};

std::optional<Track> findTrack(const QImage& image, const QRect& area)
{
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y) {
        int first = -1, last = -1, n = 0;
        for (int x = std::max(0, area.left()); x <= std::min(image.width() - 1, area.right()); ++x)
            if (isAccent(image.pixel(x, y))) {
                first = first < 0 ? x : first;
                last = x;
                ++n;
            }
        if (n > area.width() / 2)
            return Track{y, first, last};
    }
    return std::nullopt;
}

struct CursorLine
{
    qint64 offset = -1;
    qint64 length = 0;
    qint64 timeMs = 0;
    QString intents;
};

// The last cursor line the window wrote.
std::optional<CursorLine> lastCursor(const QString& output)
{
    static const QRegularExpression re(
        QStringLiteral("\\[BluePrintsDebug\\]\\[[^\\]]*\\]\\[cursor\\] bar=\\d+ offset=(\\d+)/(\\d+) time=(\\d+) intents=([^\\n]*)"));
    std::optional<CursorLine> last;
    auto it = re.globalMatch(output);
    while (it.hasNext()) {
        const auto m = it.next();
        last = CursorLine{m.captured(1).toLongLong(), m.captured(2).toLongLong(), m.captured(3).toLongLong(), m.captured(4).trimmed()};
    }
    return last;
}

int cursorLineCount(const QString& output)
{
    return int(output.count(QStringLiteral("][cursor] bar=")));
}

} // namespace

using BlueprintDebugOnDisplay = XvfbWindowManagerCase;

TEST_P(BlueprintDebugOnDisplay, RunsATemplateStepsToItsFirstOrderAndClearsTheReplayOnClose)
{
    Translation::ensureRegistered();
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    binance.klineBasePrice = [](const QString&, int barsBack) { return barsBack > kJumpBarsBack ? 100.0 : 140.0; };
    ASSERT_TRUE(binance.start());
    AppProcess app;
    app.useBackend(backend);
    useFakeBinanceEndpoints(app, binance);
    app.useDisplay(display());
    ASSERT_TRUE(seedTemplate(app));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    ASSERT_TRUE(display().click(window->toScreen({24, 43 + 3 * 53 + 24})));
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("debug-1-editor"));

    // The blueprint's row in "My Blueprints", a fixed height above the window's bottom; a double click opens it.
    const QRect g = window->geometry();
    ASSERT_TRUE(display().doubleClick(window->toScreen({157, g.height() - 254})));
    // The canvas toolbar's debug button: its red breakpoint icon at the toolbar's right end.
    const QRect toolbar(window->toScreen({g.width() / 3, 43 + 30}), QSize(g.width() / 2, 46));
    std::optional<QPoint> debugButton;
    ASSERT_TRUE(app.waitUntil([&] {
        debugButton = colourCentre(display().screenshot(), toolbar, isDebugRed);
        return debugButton.has_value();
    }, 20000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("debug-no-toolbar")).toStdString();
    window->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("debug-2-opened"));

    ASSERT_TRUE(display().click(*debugButton + QPoint(20, 0)));
    const auto debugWindow = XWindow::waitFor(display(), app.pid(), QStringLiteral("^Blueprint debug$"));
    ASSERT_TRUE(debugWindow) << app.output().toStdString();
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("Debug Replay completed"), 60000)) << app.output().toStdString();
    debugWindow->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("debug-3-ran"));

    // The ruler lies under the chart, right of the 180 px parameters column.
    const QRect dg = debugWindow->geometry();
    const QRect rulerSearch(dg.left() + 182, dg.top() + 120, dg.width() - 190, dg.height() / 2);
    std::optional<Track> track;
    ASSERT_TRUE(app.waitUntil([&] {
        track = findTrack(display().screenshot(), rulerSearch);
        return track.has_value();
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("debug-no-ruler")).toStdString();

    // The bar after the jump: a breakout above the flat range is bought at the next bar.
    const qint64 now = binance.serverTimeMs();
    const qint64 lastOpen = now - now % kDayMs;
    const qint64 wantTime = lastOpen - qint64(kJumpBarsBack - 1) * kDayMs;

    auto clickAt = [&](int x) -> std::optional<CursorLine> {
        const int before = cursorLineCount(app.output());
        if (!display().click(QPoint(x, track->y)))
            return std::nullopt;
        if (!app.waitUntil([&] { return cursorLineCount(app.output()) > before; }, 5000))
            return std::nullopt;
        return lastCursor(app.output());
    };
    auto first = clickAt(track->left + 1);
    ASSERT_TRUE(first) << app.output().toStdString();
    ASSERT_GT(first->length, 100) << "a year of daily bars";
    const double perBar = double(track->right - track->left) / double(first->length - 1);
    ASSERT_GT(perBar, 1.5) << "every bar can be reached on the track";
    // Steps towards the wanted bar from where each click landed.
    std::optional<CursorLine> at = first;
    int x = track->left + 1;
    for (int step = 0; step < 12 && at && at->timeMs != wantTime; ++step) {
        const double bars = double(wantTime - at->timeMs) / double(kDayMs);
        const int dx = int(std::lround(bars * perBar));
        x = std::clamp(x + (dx == 0 ? (bars > 0 ? 1 : -1) : dx), track->left, track->right);
        at = clickAt(x);
    }
    ASSERT_TRUE(at) << app.output().toStdString();
    ASSERT_EQ(at->timeMs, wantTime) << "the cursor reached the bar after the jump";
    EXPECT_TRUE(at->intents.startsWith(QStringLiteral("BUY "))) << at->intents.toStdString();
    EXPECT_TRUE(at->intents.contains(QStringLiteral("place_market"))) << at->intents.toStdString();
    // The bar before it asked for nothing.
    const auto previous = clickAt(x - int(std::lround(perBar)));
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->timeMs, wantTime - kDayMs);
    EXPECT_EQ(previous->intents, QStringLiteral("none"));
    const auto again = clickAt(x);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->timeMs, wantTime);
    EXPECT_EQ(again->intents, at->intents);

    // The orders tab, third in the tab bar under the ruler (its row 21 px below the track's, 52 high, a line, 34).
    QFont tabFont;
    tabFont.setPixelSize(12);
    tabFont.setWeight(QFont::DemiBold);
    const QFontMetrics fm(tabFont);
    const int tabsLeft = track->left + 10;
    int orderX = tabsLeft;
    for (const char* key : {"node_flow_label", "condition_tab_label"})
        orderX += fm.horizontalAdvance(lookUpText(QString::fromLatin1(key))) + 28 + 4;
    orderX += (fm.horizontalAdvance(lookUpText(QStringLiteral("order"))) + 28) / 2;
    const int tabY = track->y - 21 + 52 + 1 + 17;
    const QRect orderTab(orderX - 30, tabY - 14, 60, 28);
    const QImage beforeTab = display().screenshot();
    ASSERT_FALSE(colourCentre(beforeTab, orderTab, isAccent).has_value()) << "the orders tab is not active yet";
    ASSERT_TRUE(display().click(QPoint(orderX, tabY)));
    ASSERT_TRUE(app.waitUntil([&] { return colourCentre(display().screenshot(), orderTab, isAccent).has_value(); }, 5000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("debug-no-orders-tab")).toStdString();
    debugWindow->grabSettled();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("debug-4-orders"));

    // The window bar's close button; the editor's replay state is cleared once no replay window is left.
    ASSERT_TRUE(display().click(debugWindow->toScreen({dg.width() - 17, 17})));
    ASSERT_TRUE(app.waitUntil([&] { return !debugWindow->exists(); }, 10000));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[BluePrintsDebug][replay-state] cleared after the last replay window closed"),
                                  10000))
        << app.output().toStdString();
    EXPECT_FALSE(app.output().contains(QStringLiteral("[BluePrintsDebug][replay-state] kept")));
    EXPECT_TRUE(app.stop());
}

INSTANTIATE_TEST_SUITE_P(E2E, BlueprintDebugOnDisplay,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
