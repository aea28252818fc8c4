#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/trade_line_probe.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"
#include "support/fake_venue_support.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

const QString kKey = QStringLiteral("e2eInsightKey000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eInsightSecret0000000000000000000000000000000000000000000000001");

// The shell: 42-high app bar, 48-wide left bar with 48-high tab buttons 5 apart; market intelligence is the second.
constexpr int kAppBarHeight = 42;
constexpr QPoint kInsightsTab{24, kAppBarHeight + 53 + 24};
// The dashboard's right part starts right of the shell's left bar, the sidebar (300) and their lines.
constexpr int kRightContainerLeft = 49 + 300 + 1;

const QString kReady = QStringLiteral("[MarketIntelligence][snapshot] symbol=BTCUSDT timeframe=15m mode=futures ready=6/6");

// The Buy surface of a quick-trade panel: a blue gradient.
bool isQuickBuy(QRgb c)
{
    return qRed(c) < 70 && qGreen(c) > 90 && qGreen(c) < 175 && qBlue(c) > 150 && qBlue(c) > qGreen(c) + 35;
}

// The centre of the first Buy surface right of `left` (a 30 x 10 block of its colour).
std::optional<QPoint> quickBuySurface(const QImage& image, int left)
{
    for (int y = kAppBarHeight; y + 10 < image.height(); ++y)
        for (int x = left; x + 30 < image.width(); ++x) {
            if (!isQuickBuy(image.pixel(x, y)))
                continue;
            int hits = 0;
            for (int dy = 0; dy < 10; ++dy)
                for (int dx = 0; dx < 30; dx += 3)
                    hits += isQuickBuy(image.pixel(x + dx, y + dy));
            if (hits >= 80)
                return QPoint(x + 20, y + 8);
        }
    return std::nullopt;
}

// The chart's price-alert line on `row` (give or take two): the accent colour dashed over most of the plot.
bool alertLineOn(const QImage& image, int row, int left, int right)
{
    for (int y = row - 2; y <= row + 2; ++y) {
        int n = 0;
        for (int x = left; x < right; ++x) {
            const QRgb c = image.pixel(x, y);
            n += qRed(c) > 200 && qGreen(c) > 60 && qGreen(c) < 120 && qBlue(c) < 60;
        }
        if (n > (right - left) / 3)
            return true;
    }
    return false;
}

bool isBlack(QRgb c)
{
    return qRed(c) < 4 && qGreen(c) < 4 && qBlue(c) < 4;
}

// The right end of the plot: where the dashed limit line on `row` ends.
int plotRightOf(const QImage& image, const ShownLine& line)
{
    int right = line.box.right();
    for (int x = line.box.right(); x < image.width(); ++x) {
        const QRgb c = image.pixel(x, line.y);
        if (qRed(c) > 150 && qRed(c) > qGreen(c) + 40 && qGreen(c) > qBlue(c) + 60)
            right = x;
        else if (x - right > 12)
            break;
    }
    return right;
}

// The crosshair's action button on `row`, shown since `before`: an 18 x 18 black square ending at the plot's right
// edge (the crosshair's black price label on the axis may join it on the right); its centre.
std::optional<QPoint> crosshairButton(const QImage& before, const QImage& image, int row, int plotRight)
{
    const auto shown = [&](int x, int y) { return isBlack(image.pixel(x, y)) && !isBlack(before.pixel(x, y)); };
    for (int y = row - 12; y <= row + 12; ++y)
        for (int x = plotRight + 4, run = 0; x > plotRight - 40; --x) {
            run = shown(x, y) ? run + 1 : 0;
            if (run < 5)
                continue;
            int top = y, bottom = y;
            while (top > 0 && isBlack(image.pixel(x, top - 1)))
                --top;
            while (bottom + 1 < image.height() && isBlack(image.pixel(x, bottom + 1)))
                ++bottom;
            if (bottom - top < 14 || bottom - top > 20)
                break;
            // Its top rows hold no icon: the square's left edge is where the black ends there.
            int left = x;
            while (left > 0 && isBlack(image.pixel(left - 1, top + 1)))
                --left;
            return QPoint(left + 9, top + 9);
        }
    return std::nullopt;
}

// The order rows of the chart's context menu: 36 high unless the window is too low for all twenty, then as
// high as fits (not under 28); five dividers of 13.
// Context menu rows are 36 high; a menu taller than the window scrolls.
constexpr int kMenuRowHeight = 36;

} // namespace

using MarketInsightsTrading = XvfbWindowManagerCase;

// A signed-in Binance account on the insights tab's chart: its open orders are drawn as trade lines; a Buy from the
// chart's quick-trade panel (turned on from the chart's menu) reaches the fake once; a price alert set from the
// crosshair's button is drawn on the chart.
TEST_P(MarketInsightsTrading, TheAccountsOrdersAreLinesQuickTradeSendsOnceAndACrosshairAlertIsSet)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    // Candles that stand still: bases stepping 0, 5 ... 45 above `base` bar by bar back from the forming one, which
    // closes at base + 0.5 (no live pushes). Nothing on the chart moves with the clock.
    const double base = std::floor(test::madeUpPrice(QStringLiteral("BTCUSDT"), 0));
    binance.klineBasePrice = [base](const QString&, int barsBack) { return base + (barsBack % 10) * 5; };
    // Two resting sells above the market: their lines give the chart's price scale.
    const auto seed = [&](const char* id, double price) {
        binance.seedOrder(btcFuturesOrder(kKey, id, "SELL", "LIMIT", price, 0, false));
    };
    seed("e2e_low", base + 16);
    seed("e2e_high", base + 40);

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(
        startAgainWithPlainBinanceAccount(started, backend, binance, kKey, kSecret, &display(), showTradeLinesOnNextStart));
    AppProcess& app = *started;
    const auto window = XWindow::waitFor(display(), app.pid(), kMainWindowTitle);
    ASSERT_TRUE(window);
    if (display().hasWindowManager()) {
        ASSERT_TRUE(app.waitUntil([&] { return window->activate() && window->isActive(); }, 10000));
    }
    ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *window, backend.userEmail, backend.userPassword));
    auto shot = [&](const QString& name) { return XvfbDisplay::save(window->grabSettled(), name).toStdString(); };

    // The tab fills; the account's resting orders are limit lines on its chart.
    ASSERT_TRUE(display().click(window->toScreen(kInsightsTab)));
    ASSERT_TRUE(app.waitForOutput(kReady, 60000)) << shot(QStringLiteral("no-snapshot")) << app.output().right(3000).toStdString();
    QImage image;
    QList<ShownLine> lines;
    const bool listed = app.waitUntil(
        [&] {
            image = window->grab();
            lines.clear();
            for (const ShownLine& l : limitLinesOf(image))
                if (l.box.left() > kRightContainerLeft && l.box.top() > 80)
                    lines.append(l);
            return lines.size() == 2;
        },
        40000);
    XvfbDisplay::save(image, QStringLiteral("1-lines"));
    ASSERT_TRUE(listed) << lines.size() << " limit lines on the insights chart\n" << app.output().right(4000).toStdString();
    // Top to bottom: base + 40, base + 16.
    const ShownLine high = lines[0], line = lines[1];
    ASSERT_LT(high.y + 40, line.y);

    // The chart's menu (a right click on the chart, away from the line): "Quick trade" is the eighth entry, after one
    // divider.
    const QRect g = window->geometry();
    const QPoint menuAt(kRightContainerLeft + 200, line.y + 30);
    // The pointer rests there first: the crosshair and the legend's candle have moved before the picture the
    // menu is found against.
    ASSERT_TRUE(display().moveTo(window->toScreen(menuAt)));
    QImage before = window->grabSettled();
    ASSERT_TRUE(display().click(window->toScreen(menuAt), 3));
    const QRect column(menuAt.x() + 40, 0, 60, g.height());
    QRect menu;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            menu = image::differenceBox(before.copy(column), window->grab().copy(column)).translated(column.topLeft());
            return menu.height() > 300;
        },
        10000))
        << shot(QStringLiteral("no-menu"));
    // Measured again once it stands still. The live chart changes above the menu too (its legend): the menu's top
    // is its edge, the first grey line across the menu's width from the top of what changed.
    const QImage settled = window->grabSettled();
    menu = image::differenceBox(before.copy(column), settled.copy(column)).translated(column.topLeft());
    const auto edgeAt = [&](int y) {
        int run = 0;
        for (int x = menuAt.x(); x < std::min(menuAt.x() + 240, settled.width()); ++x) {
            const QRgb c = settled.pixel(x, y);
            const bool grey = std::abs(qRed(c) - qGreen(c)) <= 3 && std::abs(qRed(c) - qBlue(c)) <= 3 && qRed(c) >= 60
                && qRed(c) <= 80;
            run = grey ? run + 1 : 0;
            if (run >= 180)
                return true;
        }
        return false;
    };
    for (int y = menu.top(); y < menu.bottom(); ++y)
        if (edgeAt(y)) {
            menu.setTop(y);
            break;
        }
    shot(QStringLiteral("2-menu"));
    // The menu is moved up as far as it must to fit the window; its rows start 5 below its top.
    const int h = kMenuRowHeight;
    ASSERT_TRUE(display().click(window->toScreen({menuAt.x() + 60, menu.top() + 5 + 7 * h + 13 + h / 2})));
    std::optional<QPoint> buy;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            buy = quickBuySurface(window->grab(), kRightContainerLeft);
            return buy.has_value();
        },
        10000))
        << shot(QStringLiteral("no-quick-trade"));
    shot(QStringLiteral("3-quick-trade"));

    // One Buy: one market order at the fake, its client id submitted once.
    const auto placed = [&] {
        QList<FakeBinance::LedgerOrder> out;
        for (const FakeBinance::LedgerOrder& o : binance.ledger())
            if (!o.clientOrderId.startsWith(QStringLiteral("e2e_")))
                out.append(o);
        return out;
    };
    ASSERT_TRUE(display().click(window->toScreen(*buy)));
    ASSERT_TRUE(app.waitUntil([&] { return !placed().isEmpty(); }, 30000))
        << shot(QStringLiteral("no-order")) << app.output().right(4000).toStdString();
    const FakeBinance::LedgerOrder order = placed().front();
    EXPECT_TRUE(order.futures);
    EXPECT_EQ(order.symbol, QStringLiteral("BTCUSDT"));
    EXPECT_EQ(order.side, QStringLiteral("BUY"));
    EXPECT_EQ(order.type, QStringLiteral("MARKET"));
    // The panel's amount (300 USDT) at the chart's last close, in BTC to the lot step.
    EXPECT_NEAR(order.qty * (base + 0.5), 300, 40) << order.qty;
    // Until the app has read its open orders twice more (every 10 s): still the one order, submitted once.
    const qsizetype polls = binance.requestsTo(QStringLiteral("/fapi/v1/openOrders")).size();
    ASSERT_TRUE(app.waitUntil([&] { return binance.requestsTo(QStringLiteral("/fapi/v1/openOrders")).size() >= polls + 2; },
                              60000));
    EXPECT_EQ(placed().size(), 1) << "one order for one tap";
    EXPECT_EQ(binance.submissionsOf(order.clientOrderId), 1);
    for (const char* id : {"e2e_low", "e2e_high"})
        EXPECT_TRUE(binance.orderByClientId(QString::fromLatin1(id))->live()) << "the resting orders are left alone";
    shot(QStringLiteral("4-bought"));

    // A price alert from the crosshair's button at base + 28, between the two lines and above the market (which stays
    // at base + 0.5): the pointer on the plot, then on the button at the plot's right edge of that row, then the
    // menu's first entry.
    const int row = (high.y + line.y) / 2;
    const QPoint onPlot(kRightContainerLeft + 250, row);
    const int plotRight = plotRightOf(image, line);
    before = window->grabSettled();
    ASSERT_TRUE(display().moveTo(window->toScreen(onPlot)));
    std::optional<QPoint> button;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            button = crosshairButton(before, window->grab(), row, plotRight);
            return button.has_value();
        },
        10000))
        << shot(QStringLiteral("no-crosshair-button"));
    ASSERT_TRUE(display().moveTo(window->toScreen({(onPlot.x() + button->x()) / 2, button->y()})));
    ASSERT_TRUE(display().moveTo(window->toScreen(*button)));
    const QImage hovered = window->grabSettled();
    XvfbDisplay::save(hovered, QStringLiteral("5-button"));
    ASSERT_TRUE(display().click(window->toScreen(*button)));
    // The menu: 256 wide, its right edge at the button's, just below it; three 32-high entries after 6.
    const QRect alertMenu(button->x() + 10 - 256, button->y() + 9, 256, 6 + 3 * 32 + 6);
    // Its face (0x3B3B3B) lies close to the chart's: compared finely.
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(hovered, window->grab(), alertMenu, 8) > 0.5; }, 10000))
        << shot(QStringLiteral("no-alert-menu"));
    shot(QStringLiteral("5-alert-menu"));
    ASSERT_TRUE(display().click(window->toScreen({alertMenu.left() + 80, alertMenu.top() + 6 + 16})));
    const int plotLeft = line.box.right() + 10;
    const auto alertShown = [&] { return alertLineOn(window->grab(), button->y(), plotLeft, plotRight - 30); };
    // The notice that the alert was added may stand over the line: Return closes it.
    if (!app.waitUntil(alertShown, 3000)) {
        shot(QStringLiteral("5-alert-notice"));
        ASSERT_TRUE(display().key(QStringLiteral("Return")));
    }
    ASSERT_TRUE(app.waitUntil(alertShown, 10000))
        << shot(QStringLiteral("no-alert-line")) << app.output().right(3000).toStdString();
    EXPECT_FALSE(alertLineOn(before, button->y(), plotLeft, plotRight - 30));
    shot(QStringLiteral("6-alert"));
    EXPECT_EQ(placed().size(), 1);
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
    for (const QString& secret : {kSecret, kKey})
        EXPECT_FALSE(app.output().contains(secret));
}

INSTANTIATE_TEST_SUITE_P(E2E, MarketInsightsTrading,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
