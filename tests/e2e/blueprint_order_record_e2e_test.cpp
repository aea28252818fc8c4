// The order records of a trade mount in the real app: the mount's stored live orders, seeded in the app's database
// before it starts, paired into trades in the window opened from the mount's menu in the resource tree.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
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

// The same pair is registered with the fake exchange and stored through the app's first run, so
// the account the app holds is one the fake knows.
const QString kKey = QStringLiteral("e2e-record-key-5521");
const QString kSecret = QStringLiteral("e2e-record-secret-9043");
// Written both as the mount's id in mounts.json and as mount_id of every seeded order; this shared
// value ties the orders to the mount.
const QString kMountId = QStringLiteral("e2e_record_mount");

// Replaces mounts.json with a document holding this one mount. It has to run before the second
// process starts, since that one works on the same folders.
bool writeMount(const AppProcess& app, const QString& accountKey)
{
    BlueprintTradeMount::Fields f;
    f.id = kMountId;
    f.accountKey = accountKey;
    f.accountName = QStringLiteral("main");
    f.accountPlatform = QStringLiteral("Binance");
    f.blueprintId = QStringLiteral("bp_1779494400000");
    f.blueprintName = QStringLiteral("Record Trend");
    // Symbol, market type and runtime mode repeat the literals in the insert of seedOrders; change
    // them in both places.
    f.symbol = QStringLiteral("BTCUSDT");
    f.marketType = BlueprintTradeMountMarketType::futures;
    f.runtimeMode = BlueprintTradeMountRuntimeMode::live;
    // Not restored at start: nothing of it trades during the case.
    f.status = BlueprintTradeMountStatus::error;
    f.lastError = QStringLiteral("stopped for the case");
    f.createdAtMs = 1700000000000;
    f.updatedAtMs = 1700000000000;
    JsonObject doc{{"schema", "qixview-blueprint-trade-mounts-v1"},
                   {"updatedAtMs", 1700000000000},
                   {"mounts", JsonArray{BlueprintTradeMount(f).toJson()}}};
    const QString folder = QDir(app.programDir()).filePath(QStringLiteral("data/blueprint"));
    // QFile creates the file but not its folders, so the path is made first.
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("mounts.json")));
    // A failed write returns -1, so comparing with 0 catches it as well as a file that cannot be
    // opened.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(writeJsonBytes(doc, 2)) > 0;
}

// Buy 2 at 100, close 0.5 at 110 and 1.5 at 90 (+5, -15); an order still pending and a rejected one trade nothing.
bool seedOrders(const AppProcess& app)
{
    // A connection name of its own keeps this apart from Qt's default connection and lets it be
    // removed by name at the end.
    const QString name = QStringLiteral("e2e_record_seed");
    bool ok = true;
    {
        // The handle and its queries live in this inner block because removeDatabase wants no
        // object still using the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(app.databasePath());
        // SQLite creates a missing file on open, so success here does not prove the table exists.
        // The inserts rely on the app's first run having made it.
        ok = db.open();
        // The times rise by 100 s, so the buy comes before its closes, and 0.5 + 1.5 uses up the
        // whole quantity of 2: (110 - 100) * 0.5 = 5 and (90 - 100) * 1.5 = -15.
        const struct
        {
            const char* id;
            const char* side;
            const char* type;
            double qty;
            double price;
            const char* status;
            qint64 time;
        } rows[] = {
            {"mrb_e2erecord_1", "BUY", "market", 2, 100, "FILLED", 1700000100000},
            {"mrb_e2erecord_2", "SELL", "close_position", 0.5, 110, "FILLED", 1700000200000},
            {"mrb_e2erecord_3", "SELL", "close_position", 1.5, 90, "FILLED", 1700000300000},
            {"mrb_e2erecord_4", "BUY", "market", 1, 95, "LIVE_PENDING", 1700000400000},
            {"mrb_e2erecord_5", "BUY", "market", 1, 95, "LIVE_REJECTED", 1700000500000},
        };
        // The first failed insert ends the loop, so the result is true only when all rows went in.
        for (const auto& r : rows) {
            if (!ok)
                break;
            QSqlQuery q(db);
            q.prepare(QStringLiteral(
                "INSERT INTO blueprint_live_orders (client_order_id, mount_id, account_key, platform, market_type, "
                "runtime_mode, symbol, side, order_type, quantity, price, status, created_at_ms, updated_at_ms) "
                "VALUES (?, ?, 'Binance:id:1', 'Binance', 'futures', 'live', 'BTCUSDT', ?, ?, ?, ?, ?, ?, ?)"));
            // Bound by position, in the order of the question marks; the time stands twice, for
            // created_at_ms and updated_at_ms.
            for (const QVariant& v : QVariantList{r.id, kMountId, r.side, r.type, r.qty, r.price, r.status, r.time, r.time})
                q.addBindValue(v);
            ok = q.exec();
            if (!ok)
                ADD_FAILURE() << q.lastError().text().toStdString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

using image::near;

// Finds the centre of the first 3 by 3 block near the colour, scanning rows from the top, so a
// lone pixel or a thin line does not count. The area must lie inside the image, as it is not
// clipped here; nullopt means no such block.
std::optional<QPoint> dotOf(const QImage& image, const QRect& area, QRgb color)
{
    // The scan keeps off the area's edges so that the neighbours read at -1 and +1 stay within it.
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

int countNear(const QImage& image, const QRect& area, QRgb color, int tolerance = 30)
{
    int n = 0;
    // Clipped to the image, so an area reaching past a smaller window counts just the part that
    // exists.
    const QRect a = area.intersected(image.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x)
            n += near(image.pixel(x, y), color, tolerance) ? 1 : 0;
    return n;
}

} // namespace

using BlueprintOrderRecord = XvfbWindowManagerCase;

TEST_P(BlueprintOrderRecord, TheMountsMenuOpensItsPairedTrades)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    AppProcess first;
    // A fatal failure inside a helper only leaves the helper; the macro makes it end the case too.
    ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));
    const QList<QVariantMap> accounts =
        first.queryDatabase(QStringLiteral("SELECT id FROM api_accounts WHERE name = 'main'"));
    // Checked before front() is called, which needs a non-empty list.
    ASSERT_EQ(accounts.size(), 1);
    const QString accountKey = QStringLiteral("Binance:id:") + accounts.front().value(QStringLiteral("id")).toString();
    ASSERT_TRUE(writeMount(first, accountKey));
    ASSERT_TRUE(seedOrders(first));

    // A second process on the folders of the first, so it starts with the stored account, the
    // mount file and the seeded orders.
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
    // Waiting for one account and one mount in this line ensures that the tree has both before its
    // pixels are searched.
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[ResourceManagement] tree accounts=1 mounts=1"), 30000))
        << app.output().toStdString();

    // The mount's red dot in the tree; a secondary click on its row opens its menu.
    const QImage home = window->grabSettled();
    // The left panel's lower half without the last 30 px: in a window 800 px high it covers y 400
    // to 769.
    const QRect tree(50, home.height() / 2, 300, home.height() / 2 - 30);
    const std::optional<QPoint> dot = dotOf(home, tree, 0xFFED201D);
    ASSERT_TRUE(dot) << XvfbDisplay::save(home, QStringLiteral("record-no-dot")).toStdString();
    // Taken before the click, as both the wait for the menu and the search for its bounds compare
    // against it.
    const QImage beforeMenu = display().screenshot();
    const QPoint row = window->toScreen(QPoint(dot->x() - 110, dot->y()));
    // Reaches 200 px above and below the click, so the menu is found whether it opens upwards or
    // downwards.
    const QRect menuArea(row.x(), row.y() - 200, 260, 400);
    ASSERT_TRUE(display().click(row, 3));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(beforeMenu, display().screenshot(), menuArea, 12) > 0.05; },
                              10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("record-no-menu")).toStdString();
    const QImage menuShot = display().screenshot();
    XvfbDisplay::save(menuShot, QStringLiteral("record-1-menu"));

    // The menu's rows, from the changed area: start, reload, edit, order records, delete.
    QRect menu;
    // Unites every changed pixel into one bounding box; the bounds check matters because the area
    // may reach past the screen.
    for (int y = menuArea.top(); y <= menuArea.bottom(); ++y)
        for (int x = menuArea.left(); x <= menuArea.right(); ++x)
            if (menuShot.rect().contains(x, y) && !near(menuShot.pixel(x, y), beforeMenu.pixel(x, y), 12))
                menu |= QRect(x, y, 1, 1);
    // With no changed pixel the box is null and its height 0, so this also stops a click at a
    // meaningless place.
    ASSERT_GT(menu.height(), 60) << XvfbDisplay::save(menuShot, QStringLiteral("record-menu-small")).toStdString();
    // Five rows share the height equally: a box 180 px high gives 36, and the fourth row is
    // clicked at 36 * 3 + 18 = 126 px below the top.
    const int pitch = menu.height() / 5;
    ASSERT_TRUE(display().click(QPoint(menu.left() + 40, menu.top() + pitch * 3 + pitch / 2)));

    const auto records = XWindow::waitFor(display(), app.pid(), QStringLiteral("^Order Records$"), 15000);
    ASSERT_TRUE(records) << XvfbDisplay::save(display().screenshot(), QStringLiteral("record-no-window")).toStdString()
                         << app.output().toStdString();
    if (display().hasWindowManager())
        records->activate();
    // The header names the mount; the summary's -10 in red, the +5 trade in green, the -15 one in red.
    const QRect body(0, 40, 640, 560);
    // Polled because the window can show before its trades are drawn; both colours must be present
    // in the same picture.
    ASSERT_TRUE(app.waitUntil([&] {
        const QImage shot = records->grab();
        return countNear(shot, body, 0xFF5ECC89) > 40 && countNear(shot, body, 0xFFED201D) > 80;
    }, 15000)) << XvfbDisplay::save(records->grab(), QStringLiteral("record-no-trades")).toStdString();
    const QImage shot = records->grabSettled();
    XvfbDisplay::save(shot, QStringLiteral("record-2-window"));
    // Two closed trades and nothing of the pending and rejected orders: the cards' fill ends below the second card.
    const int cardFill = countNear(shot, QRect(20, 140, 600, 250), 0xFF303030, 3);
    // The area holds 600 * 250 = 150,000 pixels, of which more than 40,000 must be card fill, so
    // the check below cannot pass on an empty window.
    EXPECT_GT(cardFill, 40000);
    // Looks at y 420 and below, under the two cards; the tight tolerance of 3 keeps similar dark
    // greys out of the count.
    EXPECT_LT(countNear(shot, QRect(20, 420, 600, 170), 0xFF303030, 3), 100)
        << "a third card: " << XvfbDisplay::save(shot, QStringLiteral("record-third-card")).toStdString();
    // Asked before stop(), so that an app that ended by itself after opening the window is
    // reported as such.
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

// The case runs once without a window manager and once under Openbox; the activate() calls apply
// to the second only.
INSTANTIATE_TEST_SUITE_P(E2E, BlueprintOrderRecord,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
