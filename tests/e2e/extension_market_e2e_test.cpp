#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include "blueprint_core/services/file_codec.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/fake_endpoints.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_exchange.h"

using namespace morvi;
using namespace morvi::e2e;

namespace {

// The shell: the left bar is 48 wide with 48-high tab buttons 5 apart under the 42-high app bar; the
// marketplace is the fifth tab.
constexpr int kLeftBarWidth = 48;
constexpr int kAppBarHeight = 42;
constexpr QPoint kMarketTab{24, kAppBarHeight + 4 * 53 + 24};
// In the marketplace page: the hero band, the search field in it, the list's first card.
constexpr int kHeroHeight = 166;

bool isOrange(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) > 60 && qGreen(c) < 140 && qBlue(c) < 80;
}

// The boxes of controls that stand out of the page along one row of the picture, left to right.
QList<QPair<int, int>> boxesAlongRow(const QImage& image, int y, int fromX, int toX)
{
    QList<QPair<int, int>> out;
    const QRgb background = image.pixel(std::max(0, fromX - 4), y);
    int start = -1;
    for (int x = fromX; x < toX; ++x) {
        const QRgb c = image.pixel(x, y);
        const bool differs = std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background))
                                 + std::abs(qBlue(c) - qBlue(background))
                             > 12;
        if (differs && start < 0)
            start = x;
        if (!differs && start >= 0) {
            if (x - start > 14)
                out.append({start, x});
            start = -1;
        }
    }
    return out;
}

// The first row (from `top` down) in the column range holding an orange pixel.
std::optional<QPoint> firstOrange(const QImage& image, const QRect& area)
{
    for (int y = area.top(); y < area.bottom(); ++y)
        for (int x = area.left(); x < area.right(); ++x)
            if (isOrange(image.pixel(x, y)))
                return QPoint(x, y);
    return std::nullopt;
}

// The lowest orange run at least `minRun` wide in the area (a button, not orange text): its middle.
std::optional<QPoint> orangeButton(const QImage& image, const QRect& area, int minRun = 60)
{
    for (int y = area.bottom(); y > area.top(); --y) {
        int run = 0;
        for (int x = area.left(); x < area.right(); ++x) {
            run = isOrange(image.pixel(x, y)) ? run + 1 : 0;
            if (run >= minRun)
                return QPoint(x - run / 2, y - 8);
        }
    }
    return std::nullopt;
}

} // namespace

using ExtensionMarketJourney = XvfbWindowManagerCase;

TEST_P(ExtensionMarketJourney, BrowseInstallRateUpgradeAndUninstall)
{
    test::FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    backend.market.seed(8);
    test::FakeExchange binance(test::FakeVenue::Binance);
    ASSERT_TRUE(binance.start());
    AppProcess app;
    app.useBackend(backend);
    app.setEndpoints(endpointsOf(binance));
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    const QString market = app.programDir() + QStringLiteral("/data/blueprint/market");
    auto marketFiles = [&] { return QDir(market).entryList(QDir::Files | QDir::Hidden); };
    auto shot = [&](const QString& name) { return XvfbDisplay::save(window->grabSettled(), name); };

    // Open the tab: the market loads.
    ASSERT_TRUE(display().click(window->toScreen(kMarketTab)));
    ASSERT_TRUE(app.waitUntil([&] { return !backend.requestsTo("/api/extend/list").isEmpty(); }, 20000))
        << shot(QStringLiteral("no-market")).toStdString();
    QImage page = window->grabSettled();
    shot(QStringLiteral("market-home"));
    const QRect g = window->geometry();
    const int pageLeft = kLeftBarWidth + 1;
    const int pageWidth = g.width() - pageLeft;
    const int panel = std::clamp(300, 260, std::max(260, pageWidth - 520 - 1));
    const int rightLeft = pageLeft + panel + 1;
    const int rightWidth = g.width() - rightLeft;
    const int bodyTop = kAppBarHeight + kHeroHeight;
    ASSERT_GE(rightWidth, 760) << "the filter rail needs a wide window";
    const int railLeft = rightLeft + rightWidth - 320 - 20;

    // Filter by the category "Grid": the third chip of the first chip row (All, Trend, Grid, Risk).
    const auto allChip = firstOrange(page, QRect(railLeft, bodyTop + 16, 320, 120));
    ASSERT_TRUE(allChip) << shot(QStringLiteral("no-chips")).toStdString();
    const int chipRowY = allChip->y() + 14;
    const auto chips = boxesAlongRow(page, chipRowY, railLeft, railLeft + 320);
    ASSERT_GE(chips.size(), 4) << shot(QStringLiteral("chips")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen({(chips[2].first + chips[2].second) / 2, chipRowY})));
    // Two Grid strategies remain; search narrows to one (its cards, left of the rail, change and settle).
    const QRect cards = QRect(rightLeft, bodyTop, railLeft - rightLeft, 400).intersected(QRect(QPoint(0, 0), g.size()));
    const QImage gridCards = window->grabSettled();
    const QPoint searchField{rightLeft + 28 + 100, bodyTop - 20 - 16};
    ASSERT_TRUE(display().click(window->toScreen(searchField)));
    ASSERT_TRUE(display().type(QStringLiteral("harvest")));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    const QPoint firstCard{rightLeft + 20 + 200, bodyTop + 16 + 2 + 60};
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(gridCards, window->grab(), cards) > 0.01; }, 10000))
        << shot(QStringLiteral("not-filtered")).toStdString();
    shot(QStringLiteral("filtered"));

    // Open its details.
    ASSERT_TRUE(display().click(window->toScreen(firstCard)));
    ASSERT_TRUE(app.waitUntil([&] { return !backend.requestsTo("/api/extend/detail/ext-5").isEmpty(); }, 20000))
        << shot(QStringLiteral("no-details")).toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return !backend.requestsTo("/api/extend/comment/list/ext-5").isEmpty(); }, 20000));
    shot(QStringLiteral("details"));

    // The header's right half holds the action buttons; Install is the orange one.
    const int detailsTop = kAppBarHeight + 44;
    const QRect actions(rightLeft + rightWidth / 2, detailsTop + 4, rightWidth / 2 - 4, 90);
    auto clickOrangeIn = [&](const QRect& area) {
        const QImage now = window->grabSettled();
        const auto at = firstOrange(now, area);
        return at && display().click(window->toScreen({at->x() + 12, at->y() + 10}));
    };
    ASSERT_TRUE(clickOrangeIn(actions)) << shot(QStringLiteral("no-install")).toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return marketFiles() == QStringList{QStringLiteral("Funding Harvest-ext-5-v1.0.0.blueprint")}; },
                              20000))
        << marketFiles().join(u',').toStdString() << shot(QStringLiteral("no-file")).toStdString();
    // The success notice: its button is the orange one in the window's middle.
    const QRect middle(g.width() / 4, g.height() / 4, g.width() / 2, g.height() / 2);
    auto waitForButton = [&](const QRect& area) {
        std::optional<QPoint> at;
        app.waitUntil([&] { return (at = orangeButton(window->grab(), area)).has_value(); }, 10000);
        return at;
    };
    // A dialog's button where it stands once the dialog has settled.
    auto waitForSettledButton = [&](const QRect& area) {
        return waitForButton(area) ? orangeButton(window->grabSettled(), area) : std::nullopt;
    };
    auto closeNotice = [&](const QString& name) {
        const auto button = waitForButton(middle);
        ASSERT_TRUE(button) << shot(name).toStdString();
        ASSERT_TRUE(display().click(window->toScreen(*button)));
        ASSERT_TRUE(app.waitUntil([&] { return !orangeButton(window->grab(), middle); }, 10000)) << shot(name).toStdString();
    };
    ASSERT_NO_FATAL_FAILURE(closeNotice(QStringLiteral("install-notice")));
    shot(QStringLiteral("installed"));

    // Rate: now the buttons are Rate, Uninstall and Backtest preview.
    page = window->grabSettled();
    const int buttonRowY = detailsTop + 8 + 24;
    const auto buttons = boxesAlongRow(page, buttonRowY, rightLeft + rightWidth / 2, g.width() - 4);
    ASSERT_EQ(buttons.size(), 3) << shot(QStringLiteral("installed-buttons")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen({(buttons[0].first + buttons[0].second) / 2, buttonRowY})));
    // The dialog's Submit is its orange button; the stars and the comment lie above it (the dialog's own layout).
    const auto submit = waitForButton(middle);
    ASSERT_TRUE(submit) << shot(QStringLiteral("no-rating-dialog")).toStdString();
    const QImage dialog = window->grab();
    XvfbDisplay::save(dialog, QStringLiteral("rating-dialog"));
    int submitRight = submit->x();
    while (submitRight + 1 < dialog.width() && isOrange(dialog.pixel(submitRight + 1, submit->y())))
        ++submitRight;
    int submitBottom = submit->y();
    while (submitBottom + 1 < dialog.height() && isOrange(dialog.pixel(submit->x(), submitBottom + 1)))
        ++submitBottom;
    const int submitCenterY = submitBottom - 16;
    const int dialogLeft = submitRight + 20 - 420;
    const QPoint fourthStar{dialogLeft + 20 + 3 * 32 + 16, submitCenterY - 176};
    ASSERT_TRUE(display().click(window->toScreen(fourthStar)));
    ASSERT_TRUE(display().click(window->toScreen({dialogLeft + 210, submitCenterY - 74})));
    ASSERT_TRUE(display().type(QStringLiteral("Solid strategy")));
    shot(QStringLiteral("rating-filled"));
    ASSERT_TRUE(display().click(window->toScreen({submitRight - 40, submitCenterY})));
    ASSERT_TRUE(app.waitUntil([&] { return !backend.market.scores.isEmpty(); }, 20000)) << shot(QStringLiteral("no-score")).toStdString();
    EXPECT_EQ(backend.market.scores[0].pid, "ext-5");
    EXPECT_EQ(backend.market.scores[0].score, 4);
    EXPECT_EQ(backend.market.scores[0].details, "Solid strategy");
    ASSERT_NO_FATAL_FAILURE(closeNotice(QStringLiteral("score-notice")));
    shot(QStringLiteral("rated"));

    // A new version: the refresh button of "My Extensions" brings it; Upgrade (orange) asks, then installs.
    backend.market.publish(QStringLiteral("ext-5"), QStringLiteral("1.1.0"));
    // Served in the package's JSON form, which carries no signature: the listed digest vouches for it.
    {
        test::FakeMarket::Entry* e = backend.market.entry(QStringLiteral("ext-5"));
        const BlueprintDecodeResult decoded = BlueprintFileCodecService().decodeDocumentBytes(e->package);
        ASSERT_TRUE(decoded.ok());
        e->package = writeJsonBytes(Json(decoded.document->toJson()), 2);
        backend.market.put(*e);
    }
    ASSERT_TRUE(display().click(window->toScreen({pageLeft + panel - 12 - 13, kAppBarHeight + 12 + 13})));
    // Rate, Uninstall and Backtest preview are grey: an orange button there is the Upgrade the refresh brought.
    ASSERT_TRUE(app.waitUntil([&] { return firstOrange(window->grab(), actions).has_value(); }, 20000))
        << shot(QStringLiteral("no-upgrade-button")).toStdString();
    ASSERT_TRUE(clickOrangeIn(actions)) << shot(QStringLiteral("no-upgrade")).toStdString();
    {
        const auto confirm = waitForSettledButton(middle);
        ASSERT_TRUE(confirm) << shot(QStringLiteral("no-upgrade-confirm")).toStdString();
        ASSERT_TRUE(display().click(window->toScreen(*confirm)));
    }
    ASSERT_TRUE(app.waitUntil([&] { return marketFiles() == QStringList{QStringLiteral("Funding Harvest-ext-5-v1.1.0.blueprint")}; },
                              20000))
        << marketFiles().join(u',').toStdString() << shot(QStringLiteral("no-upgrade-file")).toStdString();
    ASSERT_NO_FATAL_FAILURE(closeNotice(QStringLiteral("upgrade-notice")));
    shot(QStringLiteral("upgraded"));

    // Uninstall: the second of the three buttons, then the confirmation; the file is gone.
    page = window->grabSettled();
    const auto again = boxesAlongRow(page, buttonRowY, rightLeft + rightWidth / 2, g.width() - 4);
    ASSERT_EQ(again.size(), 3) << shot(QStringLiteral("upgraded-buttons")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen({(again[1].first + again[1].second) / 2, buttonRowY})));
    {
        const auto confirm = waitForSettledButton(middle);
        ASSERT_TRUE(confirm) << shot(QStringLiteral("no-uninstall-confirm")).toStdString();
        ASSERT_TRUE(display().click(window->toScreen(*confirm)));
    }
    ASSERT_TRUE(app.waitUntil([&] { return marketFiles().isEmpty(); }, 20000)) << shot(QStringLiteral("not-removed")).toStdString();
    EXPECT_EQ(backend.market.removals, QStringList{QStringLiteral("ext-5")});
    shot(QStringLiteral("uninstalled"));
    EXPECT_TRUE(app.stop());
}

INSTANTIATE_TEST_SUITE_P(E2E, ExtensionMarketJourney,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
