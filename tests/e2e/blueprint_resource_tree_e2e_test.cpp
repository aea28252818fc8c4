// The resource tree of the home page in the real app: the blueprint folders with the trader's blueprints (copies of
// the shipped templates; the templates themselves are not listed), and the trade mounts stored for the logged-in
// Binance account with their status dots, the failed one's tooltip and a mount's menu, bare and under openbox, in
// English and after a switch to Chinese.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/backtest_tree.h"
#include "e2e/binance_account_setup.h"
#include "e2e/xvfb_display.h"
#include "global/json.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

const QString kKey = QStringLiteral("e2e-mount-key-7781");
const QString kSecret = QStringLiteral("e2e-mount-secret-3302");
const QString kFailure = QStringLiteral("Order rejected: insufficient margin");

BlueprintTradeMount storedMount(const QString& id, const QString& accountKey, BlueprintTradeMountStatus status,
                                const QString& name, const QString& symbol, const QString& lastError)
{
    BlueprintTradeMount::Fields f;
    f.id = id;
    f.accountKey = accountKey;
    f.accountName = QStringLiteral("main");
    f.accountPlatform = QStringLiteral("Binance");
    // The shipped templates' packages all carry this id; the running mount also names the trend template's document
    // ("趋势交易"), so the restore at start-up finds its blueprint and keeps it running.
    f.blueprintId = QStringLiteral("bp_1779494400000");
    f.blueprintName = name;
    f.symbol = symbol;
    f.marketType = BlueprintTradeMountMarketType::futures;
    f.runtimeMode = BlueprintTradeMountRuntimeMode::paper;
    f.status = status;
    f.createdAtMs = 1700000000000;
    f.updatedAtMs = 1700000000000;
    f.lastError = lastError;
    return BlueprintTradeMount(f);
}

bool writeMounts(const AppProcess& app, const QList<BlueprintTradeMount>& mounts)
{
    JsonArray list;
    for (const BlueprintTradeMount& m : mounts)
        list.push_back(m.toJson());
    JsonObject doc{{"schema", "qixview-blueprint-trade-mounts-v1"}, {"updatedAtMs", 1700000000000}, {"mounts", list}};
    const QString folder = QDir(app.programDir()).filePath(QStringLiteral("data/blueprint"));
    QDir().mkpath(folder);
    QFile f(QDir(folder).filePath(QStringLiteral("mounts.json")));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(writeJsonBytes(doc, 2)) > 0;
}

using image::near;

// The centre of the first 3 x 3 block of the colour within the area (a status dot; text strokes are thinner).
std::optional<QPoint> dotOf(const QImage& image, const QRect& area, QRgb color)
{
    for (int y = area.top() + 1; y < area.bottom() - 1; ++y)
        for (int x = area.left() + 1; x < area.right() - 1; ++x) {
            bool all = true;
            for (int dy = -1; dy <= 1 && all; ++dy)
                for (int dx = -1; dx <= 1 && all; ++dx)
                    all = near(image.pixel(x + dx, y + dy), color);
            if (all)
                return QPoint(x, y);
        }
    return std::nullopt;
}

// Through the settings window (General tab) as a user does: the language select, its entry 简体中文, Confirm.
void switchToChinese(AppProcess& app, const XvfbDisplay& display, const XWindow& window)
{
    const QRect g = window.geometry();
    ASSERT_TRUE(display.click(window.toScreen({g.width() - 171, 20})));
    const auto settings = XWindow::waitFor(display, app.pid(), QStringLiteral("^Settings$"), 10000);
    ASSERT_TRUE(settings) << XvfbDisplay::save(display.screenshot(), QStringLiteral("tree-no-settings")).toStdString();
    settings->grabSettled();
    const QImage before = display.screenshot();
    const QRect listArea(settings->toScreen({430, 90}), QSize(140, 190));
    ASSERT_TRUE(display.click(settings->toScreen({513, 63})));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(before, display.screenshot(), listArea, 12) > 0.2; }, 5000))
        << XvfbDisplay::save(display.screenshot(), QStringLiteral("tree-no-language-list")).toStdString();
    ASSERT_TRUE(display.click(settings->toScreen({479, 251})));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(before, display.screenshot(), listArea, 12) < 0.05; }, 5000));
    ASSERT_TRUE(display.click(settings->toScreen({534, 467})));
    ASSERT_TRUE(app.waitUntil([&] { return !settings->exists() || !settings->isViewable(); }, 10000));
}

} // namespace

using BlueprintResourceTree = XvfbWindowManagerCase;

TEST_P(BlueprintResourceTree, ShowsTheBlueprintsAndTheAccountsMountsWithTheirDotsTooltipAndMenu)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    AppProcess first;
    ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));
    const QList<QVariantMap> rows = first.queryDatabase(QStringLiteral("SELECT id FROM api_accounts WHERE name = 'main'"));
    ASSERT_EQ(rows.size(), 1);
    const QString accountKey = QStringLiteral("Binance:id:") + rows.front().value(QStringLiteral("id")).toString();
    ASSERT_TRUE(writeMounts(first, {storedMount("e2e_running", accountKey, BlueprintTradeMountStatus::running,
                                                QString::fromUtf8("\u8d8b\u52bf\u4ea4\u6613"), QStringLiteral("BTCUSDT"), QString()),
                                    storedMount("e2e_failed", accountKey, BlueprintTradeMountStatus::error,
                                                QStringLiteral("Grid Failed"), QStringLiteral("ETHUSDT"), kFailure)}));
    ASSERT_EQ(writeShippedTemplatesAsOwn(first).size(), 5);

    AppProcess app(first.folders());
    prepareBinanceAccountApp(app, backend, binance);
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = XWindow::waitFor(display(), app.pid(), QStringLiteral("."));
    ASSERT_TRUE(window);
    if (display().hasWindowManager())
        window->activate();
    ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display(), *window, backend.userEmail, backend.userPassword));
    // The five copies in the local folder (without the templates), none among the extensions, both mounts under the
    // account.
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[ResourceManagement] tree accounts=1 mounts=2 local=5 market=0"), 30000))
        << app.output().toStdString();

    // The mounts' dots: green for the running one, red for the failed one, in the tree below the market list.
    const QImage home = window->grabSettled();
    XvfbDisplay::save(home, QStringLiteral("tree-1-home"));
    const QRect tree(50, home.height() / 2, 300, home.height() / 2 - 30);
    const std::optional<QPoint> green = dotOf(home, tree, 0xFF5ECC89);
    const std::optional<QPoint> red = dotOf(home, tree, 0xFFED201D);
    ASSERT_TRUE(green) << "no green dot";
    ASSERT_TRUE(red) << "no red dot";
    EXPECT_LT(green->y(), red->y()) << "the running mount is listed first";

    // The failed mount's reason appears when the pointer rests on its dot.
    const QImage beforeTip = display().screenshot();
    const QPoint redOnScreen = window->toScreen(*red);
    const QRect tipArea(redOnScreen.x() - 280, redOnScreen.y() - 60, 340, 130);
    ASSERT_TRUE(display().moveTo(redOnScreen));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(beforeTip, display().screenshot(), tipArea, 12) > 0.01; },
                              10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("tree-no-tooltip")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("tree-2-tooltip"));
    ASSERT_TRUE(display().moveTo(window->toScreen(QPoint(700, 300))));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(beforeTip, display().screenshot(), tipArea, 12) < 0.01; },
                              10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("tree-tooltip-stays")).toStdString();

    // A secondary click on the running mount opens its menu beside the pointer; Escape closes it.
    const QImage beforeMenu = display().screenshot();
    const QPoint row = window->toScreen(QPoint(green->x() - 110, green->y()));
    const QRect menuArea(row.x(), row.y() - 40, 250, 200);
    ASSERT_TRUE(display().click(row, 3));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(beforeMenu, display().screenshot(), menuArea, 12) > 0.2; },
                              10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("tree-no-menu")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("tree-3-menu"));
    // A click beside the menu closes it.
    ASSERT_TRUE(display().click(window->toScreen(QPoint(200, 320))));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(beforeMenu, display().screenshot(), menuArea, 12) < 0.1; },
                              10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("tree-menu-stays")).toStdString();

    // Dragging a blueprint carries a card beside the pointer that says where it goes (over the market list here,
    // where nothing takes it).
    const int pitch = red->y() - green->y();
    ASSERT_GT(pitch, 10);
    const QPoint templateRow = window->toScreen(QPoint(red->x() - 130, red->y() + 3 * pitch + 8));
    const QPoint over = window->toScreen(QPoint(90, 330));
    const QRect cardArea(over - QPoint(4, 4), QSize(240, 50));
    const QImage beforeDrag = display().screenshot();
    auto orangeIn = [&](const QImage& shot) {
        int orange = 0;
        for (int y = cardArea.top(); y <= cardArea.bottom(); ++y)
            for (int x = cardArea.left(); x <= cardArea.right(); ++x)
                orange += near(shot.pixel(x, y), 0xFFFF5714, 20) ? 1 : 0;
        return orange;
    };
    ASSERT_LT(orangeIn(beforeDrag), 20) << "nothing orange lies where the card will be";
    ASSERT_TRUE(display().moveTo(templateRow));
    ASSERT_TRUE(display().press(1));
    for (int i = 1; i <= 12; ++i)
        ASSERT_TRUE(display().moveTo(templateRow + (over - templateRow) * i / 12));
    // The card's accent border.
    const bool card = app.waitUntil([&] { return orangeIn(display().screenshot()) > 200; }, 5000);
    XvfbDisplay::save(display().screenshot(), QStringLiteral("tree-5-drag"));
    ASSERT_TRUE(display().release(1));
    EXPECT_TRUE(card) << "no drag card beside the pointer";
    ASSERT_TRUE(app.waitUntil([&] { return orangeIn(display().screenshot()) < 20; }, 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("tree-drag-card-stays")).toStdString();

    // After a switch to Chinese the tree's own texts follow, the dots stay.
    const QImage english = window->grabSettled();
    ASSERT_NO_FATAL_FAILURE(switchToChinese(app, display(), *window));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(english, window->grab(), tree, 12) > 0.01; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("tree-stays-english")).toStdString();
    const QImage chinese = window->grabSettled();
    XvfbDisplay::save(chinese, QStringLiteral("tree-4-chinese"));
    EXPECT_TRUE(dotOf(chinese, tree, 0xFF5ECC89));
    EXPECT_TRUE(dotOf(chinese, tree, 0xFFED201D));
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BlueprintResourceTree,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
