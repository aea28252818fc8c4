#include <gtest/gtest.h>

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

const QString kKey = QStringLiteral("e2eLabelKey00000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eLabelSecret000000000000000000000000000000000000000000000000001");

// The Buy surface of a quick-trade panel: a blue gradient, darker and less green than an entry line's label.
bool isQuickBuy(QRgb c)
{
    return qRed(c) < 70 && qGreen(c) > 90 && qGreen(c) < 175 && qBlue(c) > 150 && qBlue(c) > qGreen(c) + 35;
}

// The first home chart's quick-trade panel (amount row and Buy/Sell surfaces, 190 x 59): from the top-left
// Buy surface below the title bar.
std::optional<QRect> firstQuickPanel(const QImage& image)
{
    for (int y = 80; y < image.height() / 2; ++y)
        for (int x = 0; x < image.width() / 2; ++x) {
            if (!isQuickBuy(image.pixel(x, y)))
                continue;
            // Enough of a surface: a 30 x 10 block of it.
            int hits = 0;
            for (int dy = 0; dy < 10; ++dy)
                for (int dx = 0; dx < 30; dx += 3)
                    hits += isQuickBuy(image.pixel(std::min(x + dx, image.width() - 1), y + dy));
            if (hits < 80)
                continue;
            // Its top-left corner is rounded: the surface's left edge lies a few pixels left of the first hit.
            int left = x;
            while (left > 0 && isQuickBuy(image.pixel(left - 1, y + 8)))
                --left;
            return QRect(left, y - 21, 190, 59);
        }
    return std::nullopt;
}

bool isLimitOrange(QRgb c)
{
    return qRed(c) > 150 && qRed(c) > qGreen(c) + 40 && qGreen(c) > qBlue(c) + 60;
}

// Rows of the dashed limit lines in the plot right of `panel`, away from the labels (which sit left of there).
QList<int> limitLineRows(const QImage& image, const QRect& panel)
{
    QList<int> rows;
    const int x0 = panel.left() + 340, x1 = panel.left() + 400;
    for (int y = panel.top(); y < image.height() - 40; ++y) {
        int n = 0;
        for (int x = x0; x < x1; ++x)
            n += isLimitOrange(image.pixel(x, y));
        if (n >= (x1 - x0) / 3 && (rows.isEmpty() || y > rows.last() + 2))
            rows << y;
    }
    return rows;
}

} // namespace

using TradeLineLabels = XvfbWindowManagerCase;

// A limit order whose price lies at the height of a home chart's quick-trade panel: its line's label is drawn on
// its line over the panel, says "Trigger" like every limit-order label, and its remove button, pressed with the
// pointer, cancels exactly that order (the panel under it places nothing).
TEST_P(TradeLineLabels, ALabelAtTheQuickTradePanelIsOnItsLineAndPressable)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    const double base = std::floor(test::madeUpPrice(QStringLiteral("BTCUSDT"), 0));
    const auto seed = [&](const char* id, double price) {
        binance.seedOrder(btcFuturesOrder(kKey, id, "BUY", "LIMIT", price, 0, false));
    };
    // Two in the lower half of the candles' range, well below the panel.
    seed("e2e_a", base + 20);
    seed("e2e_b", base + 12);

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(
        startAgainWithPlainBinanceAccount(started, backend, binance, kKey, kSecret, &display(), showTradeLinesOnNextStart));
    AppProcess& app = *started;
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);

    // The first home chart (BTCUSDT) with its panel and both lines, once the scale has settled.
    QImage shot;
    std::optional<QRect> panel;
    QList<int> rows, before;
    const bool shown = app.waitUntil(
        [&] {
            shot = window->grab();
            panel = firstQuickPanel(shot);
            if (!panel)
                return false;
            rows = limitLineRows(shot, *panel);
            const bool steady = rows.size() == 2 && rows == before;
            before = rows;
            return steady;
        },
        30000);
    ASSERT_TRUE(shown) << (panel ? "two lines" : "a quick-trade panel") << " in "
                       << XvfbDisplay::save(shot, QStringLiteral("1-no-lines")).toStdString() << "\n"
                       << app.output().right(4000).toStdString();
    XvfbDisplay::save(shot, QStringLiteral("1-two-lines"));

    // A third order at the price of the panel's Buy surface row, from the two lines' rows and prices.
    const int target = panel->top() + 40;
    const double perRow = (12.0 - 20.0) / double(rows[1] - rows[0]);
    const double price = std::round((base + 20 + (target - rows[0]) * perRow) * 10) / 10;
    seed("e2e_c", price);

    // Its line comes with the next refresh of the open orders.
    QList<ShownLine> labels;
    const bool third = app.waitUntil(
        [&] {
            shot = window->grab();
            return limitLineRows(shot, *panel).size() == 3;
        },
        40000);
    ASSERT_TRUE(third) << XvfbDisplay::save(shot, QStringLiteral("2-no-third-line")).toStdString();
    ASSERT_TRUE(app.waitUntil(
        [&] {
            shot = window->grab();
            labels.clear();
            for (const ShownLine& l : boxesOf(shot, isLimitOrange))
                if (l.box.left() >= panel->left() - 4 && l.box.left() < panel->left() + 330 && l.y > panel->top() - 30)
                    labels << l;
            return labels.size() == 3;
        },
        10000))
        << labels.size() << " labels in " << XvfbDisplay::save(shot, QStringLiteral("2-labels")).toStdString();
    const QString saved = XvfbDisplay::save(shot, QStringLiteral("2-three-lines"));
    const QList<int> lineRows = limitLineRows(shot, *panel);
    // The new line runs through the panel's rows; its label (the one nearest to it) sits on it, over the panel.
    const int cRow = lineRows[0];
    EXPECT_GT(cRow, panel->top()) << saved.toStdString();
    EXPECT_LT(cRow, panel->bottom()) << saved.toStdString();
    const ShownLine* c = nullptr;
    for (const ShownLine& l : labels)
        if (!c || std::abs(l.y - cRow) < std::abs(c->y - cRow))
            c = &l;
    ASSERT_TRUE(c);
    EXPECT_LE(std::abs(c->y - cRow), 3) << "on its line in " << saved.toStdString();
    EXPECT_TRUE(c->box.intersects(*panel)) << saved.toStdString();
    // Every limit-order label reads "Trigger" and its price: the three boxes are as wide as one another.
    for (const ShownLine& l : labels)
        EXPECT_NEAR(l.box.width(), c->box.width(), 6) << saved.toStdString();

    // Its remove button cancels exactly that order.
    ASSERT_TRUE(display().click(window->toScreen(c->removeButton())));
    EXPECT_TRUE(app.waitUntil([&] { return !binance.orderByClientId(QStringLiteral("e2e_c"))->live(); }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("3-not-cancelled")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_TRUE(binance.orderByClientId(QStringLiteral("e2e_a"))->live());
    EXPECT_TRUE(binance.orderByClientId(QStringLiteral("e2e_b"))->live());
    EXPECT_EQ(binance.cancelsOf(QStringLiteral("e2e_a")) + binance.cancelsOf(QStringLiteral("e2e_b")), 0);
    EXPECT_EQ(binance.ledger().size(), 3) << "the panel under the label placed nothing";
    XvfbDisplay::save(window->grab(), QStringLiteral("3-cancelled"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, TradeLineLabels,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
