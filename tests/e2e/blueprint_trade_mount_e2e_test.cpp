// The trade-mount window in the real app: the shipped grid template, kept among the user's blueprints, dragged from
// the resource tree onto the home board's
// chart opens the window for that chart; the leverage and a parameter typed in, Confirm stores the mount and the live
// runtime starts it on paper (nothing signed goes to the fake Binance); the chart's badge names it. A tap on the
// badge reopens the window: the runtime mode set to live, Confirm stores the mount live, still running; once the candles dip below the template's buy level, the fake
// Binance gets exactly the one entry the template asks for, sent once. The badge's window with auto trading
// unticked stops it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QUrlQuery>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_core/services/file_codec.h"
#include "common/services/database/bundled_template_sync.h"
#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/board_probe.h"
#include "e2e/mount_run_probe.h"
#include "e2e/xvfb_display.h"
#include "global/json.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;

namespace {

const QString kKey = QStringLiteral("e2e-mount-key-6617");
const QString kSecret = QStringLiteral("e2e-mount-secret-2290");

QString mountsPath(const AppProcess& app)
{
    return QDir(app.programDir()).filePath(QStringLiteral("data/blueprint/mounts.json"));
}

// Two mounts that do not run, for their red dots: the tree's rows are found from them.
bool writeAnchorMounts(const AppProcess& app, const QString& accountKey)
{
    JsonArray list;
    for (const char* symbol : {"ETHUSDT", "SOLUSDT"}) {
        BlueprintTradeMount::Fields f;
        f.id = QStringLiteral("e2e_anchor_") + QString::fromLatin1(symbol);
        f.accountKey = accountKey;
        f.accountName = QStringLiteral("main");
        f.accountPlatform = QStringLiteral("Binance");
        f.blueprintId = QStringLiteral("bp_missing");
        f.blueprintName = QStringLiteral("Anchor");
        f.symbol = QString::fromLatin1(symbol);
        f.status = BlueprintTradeMountStatus::error;
        f.lastError = QStringLiteral("kept for the case");
        f.createdAtMs = 1700000000000;
        f.updatedAtMs = 1700000000000;
        list.push_back(BlueprintTradeMount(f).toJson());
    }
    JsonObject doc{{"schema", "qixview-blueprint-trade-mounts-v1"}, {"updatedAtMs", 1700000000000}, {"mounts", list}};
    QDir().mkpath(QFileInfo(mountsPath(app)).absolutePath());
    QFile file(mountsPath(app));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(writeJsonBytes(doc, 2)) > 0;
}

// The shipped grid template as one of the user's own blueprints (it exposes its parameters to mounts): its document
// in the data folder's "blueprint" folder, as the editor saves one.
bool writeGridBlueprint(const AppProcess& app)
{
    std::optional<BlueprintDocument> grid;
    for (const QString& path : BundledBlueprintTemplates::assetPaths())
        if (path.contains(QStringLiteral("Grid"))) {
            const BlueprintDecodeResult decoded =
                BlueprintFileCodecService().decodeDocumentBytes(BundledBlueprintTemplates::assetBytes(path));
            if (decoded.ok())
                grid = *decoded.document;
        }
    if (!grid)
        return false;
    const QString folder = QDir(app.programDir()).filePath(QStringLiteral("data/blueprint"));
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("grid.blueprint")));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(grid->encodeBytes()) > 0;
}

// The stored mount on BTCUSDT, when there is one.
std::optional<JsonObject> storedBtcMount(const AppProcess& app)
{
    QFile file(mountsPath(app));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<Json> doc = parseJson(file.readAll().toStdString());
    if (!doc || !doc->is_object())
        return std::nullopt;
    for (const Json& m : JsonRead::array(*doc, "mounts"))
        if (JsonRead::str(m, "symbol") == u"BTCUSDT")
            return m.get_object();
    return std::nullopt;
}

using image::near;

std::vector<QPoint> dotsOf(const QImage& image, const QRect& area, QRgb color)
{
    std::vector<QPoint> found;
    const QRect a = area.intersected(image.rect().adjusted(1, 1, -1, -1));
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x) {
            bool all = true;
            for (int dy = -1; dy <= 1 && all; ++dy)
                for (int dx = -1; dx <= 1 && all; ++dx)
                    all = near(image.pixel(x + dx, y + dy), color);
            if (!all)
                continue;
            if (std::none_of(found.begin(), found.end(), [&](QPoint p) { return std::abs(p.y() - y) < 8; }))
                found.push_back(QPoint(x, y));
        }
    return found;
}

int countNear(const QImage& image, const QRect& area, QRgb color, int tolerance = 30)
{
    int n = 0;
    const QRect a = area.intersected(image.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x)
            n += near(image.pixel(x, y), color, tolerance) ? 1 : 0;
    return n;
}

QString mountLogPath(const AppProcess& app, const QString& mountId)
{
    return QDir(app.programDir()).filePath(QStringLiteral("data/blueprint/mount_logs/") + mountId + QStringLiteral(".jsonl"));
}

QList<JsonObject> logEntries(const AppProcess& app, const QString& mountId)
{
    QList<JsonObject> out;
    QFile f(mountLogPath(app, mountId));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (const auto v = parseJson(line); v && v->is_object())
            out << v->get_object();
    return out;
}

// The signed requests that change an account (method and path) from the `from`th request on: every signed one but
// the reads.
QStringList signedWrites(const FakeBinance& binance, qsizetype from)
{
    QStringList out;
    const QList<test::FakeHttpServer::Request>& all = binance.rest.requests();
    for (qsizetype i = from; i < all.size(); ++i) {
        const test::FakeHttpServer::Request& r = all[i];
        const bool isSigned = r.query.hasQueryItem(QStringLiteral("signature")) || r.body.contains("signature=");
        if (isSigned && r.method != "GET")
            out << QString::fromLatin1(r.method) + u' ' + r.path;
    }
    return out;
}

// The passes of the mount's live run: its "execution" lines after the last start on live.
int livePasses(const QList<JsonObject>& entries)
{
    int n = -1;
    for (const JsonObject& e : entries) {
        const QString type = JsonRead::str(Json(e), "type");
        if (type == u"mount_started")
            n = JsonRead::str(Json(JsonRead::object(Json(e), "payload")), "runtimeMode") == u"live" ? 0 : -1;
        else if (type == u"execution" && n >= 0)
            ++n;
    }
    return std::max(n, 0);
}



// Whether the grid template buys on the candles of `basePrice` while flat: over its `bars` closed bars (the fake's
// close is the base + 0.5) the last close lies at or below the buy level, halfway from the middle of the 20-bar
// Bollinger bands (two deviations) to their lower band. It enters on the pass where this turns true.
bool gridBuys(const std::function<double(const QString&, int)>& basePrice, int bars)
{
    std::vector<double> closes;
    for (int barsBack = bars; barsBack >= 1; --barsBack)
        closes.push_back(basePrice(QStringLiteral("BTCUSDT"), barsBack) + 0.5);
    double mean = 0, variance = 0;
    for (std::size_t i = closes.size() - 20; i < closes.size(); ++i)
        mean += closes[i] / 20;
    for (std::size_t i = closes.size() - 20; i < closes.size(); ++i)
        variance += (closes[i] - mean) * (closes[i] - mean) / 20;
    const double buyLevel = mean - std::sqrt(variance);
    return closes.back() <= buyLevel;
}

// Picks the `row`-th of `rows` rows (from 1) of the list a select field opens below itself: the list is found where
// the column under the field changed, the row clicked, and the list waited on to close.
void pickListRow(AppProcess& app, XvfbDisplay& display, QPoint field, int rows, int row, int listHeight,
                 const char* name)
{
    const QImage beforeList = display.screenshot();
    ASSERT_TRUE(display.click(field));
    const QRect below(field.x() - 150, field.y() + 16, 300, listHeight);
    // Open and steady: two pictures in a row alike under the field.
    QImage list = display.screenshot();
    ASSERT_TRUE(app.waitUntil([&] {
        const QImage shot = display.screenshot();
        const bool steady = image::differingShare(beforeList, shot, below, 12) > 0.1
                            && image::differingShare(list, shot, below, 12) == 0;
        list = shot;
        return steady;
    }, 10000)) << XvfbDisplay::save(display.screenshot(), QStringLiteral("mount-no-list-") + QLatin1String(name)).toStdString();
    XvfbDisplay::save(list, QStringLiteral("mount-list-") + QLatin1String(name));
    int top = -1, bottom = -1;
    for (int y = below.top(); y <= below.bottom(); ++y)
        if (!near(list.pixel(field.x(), y), beforeList.pixel(field.x(), y), 12)) {
            top = top < 0 ? y : top;
            bottom = y;
        }
    ASSERT_GT(bottom - top, 20 * rows);
    ASSERT_TRUE(display.click(QPoint(field.x(), top + (bottom - top) * (2 * row - 1) / (2 * rows))));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(beforeList, display.screenshot(), below, 12) < 0.02; },
                              10000))
        << XvfbDisplay::save(display.screenshot(), QStringLiteral("mount-list-open-") + QLatin1String(name)).toStdString();
}

// The account stored through `first`, the two anchors and the grid template among the user's blueprints in its
// folders; `accountKey` is the account's key.
void prepareMountFolders(AppProcess& first, FakeBackend& backend, FakeBinance& binance, QString& accountKey)
{
    ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));
    const QList<QVariantMap> rows = first.queryDatabase(QStringLiteral("SELECT id FROM api_accounts WHERE name = 'main'"));
    ASSERT_EQ(rows.size(), 1);
    accountKey = QStringLiteral("Binance:id:") + rows.front().value(QStringLiteral("id")).toString();
    ASSERT_TRUE(writeAnchorMounts(first, accountKey));
    ASSERT_TRUE(writeGridBlueprint(first));
}

// `app` started on `display` and signed in, once the tree lists the user's blueprint (alone: the shipped templates
// are not listed); `window` is its main window.
void startSignedIn(AppProcess& app, XvfbDisplay& display, FakeBackend& backend, FakeBinance& binance,
                   std::optional<XWindow>& window)
{
    prepareBinanceAccountApp(app, backend, binance);
    app.useDisplay(display);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    window = XWindow::waitFor(display, app.pid(), QStringLiteral("."));
    ASSERT_TRUE(window);
    if (display.hasWindowManager())
        window->activate();
    ASSERT_NO_FATAL_FAILURE(signInByKeyboard(app, display, *window, backend.userEmail, backend.userPassword));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[ResourceManagement] tree accounts=1 mounts=2 local=1"), 30000))
        << app.output().toStdString();
}

// Drags a template row onto `target` with real pointer moves and releases it there; `hint` tells whether the drop
// hint's accent border showed in `hintArea` on the way.
void dragTemplateOnto(AppProcess& app, XvfbDisplay& display, QPoint templateRow, QPoint target, const QRect& hintArea,
                      const QString& shot, bool* hint)
{
    ASSERT_TRUE(display.moveTo(templateRow));
    ASSERT_TRUE(display.press(1));
    for (int i = 1; i <= 16; ++i)
        ASSERT_TRUE(display.moveTo(templateRow + (target - templateRow) * i / 16));
    *hint = app.waitUntil([&] { return countNear(display.screenshot(), hintArea, 0xFFFF5714, 40) > 100; }, 5000);
    XvfbDisplay::save(display.screenshot(), shot);
    ASSERT_TRUE(display.release(1));
}

} // namespace

using BlueprintTradeMountWindow = XvfbWindowManagerCase;

TEST_P(BlueprintTradeMountWindow, ADraggedTemplateIsMountedOnTheChartStartedAndStoppedFromItsBadge)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    // 15-minute candles rising by 20 a bar; once `dipped`, the last closed bar (and the forming one) lies 1000 lower.
    bool dipped = false;
    binance.klineBasePrice = [&dipped](const QString&, int barsBack) {
        const double trend = 30000.0 - 20.0 * barsBack;
        return dipped && barsBack <= 1 ? trend - 1000.0 : trend;
    };
    AppProcess first;
    QString accountKey;
    ASSERT_NO_FATAL_FAILURE(prepareMountFolders(first, backend, binance, accountKey));
    AppProcess app(first.folders());
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(startSignedIn(app, display(), backend, binance, window));

    // The two anchors' red dots give the tree's row pitch; the blueprint lies three rows below the second anchor.
    const QImage home = window->grabSettled();
    XvfbDisplay::save(home, QStringLiteral("mount-1-home"));
    const QRect tree(50, home.height() / 2, 300, home.height() / 2 - 30);
    const std::vector<QPoint> red = dotsOf(home, tree, 0xFFED201D);
    ASSERT_GE(red.size(), 2u) << "no anchor dots";
    const int pitch = red[1].y() - red[0].y();
    ASSERT_GT(pitch, 10);
    const QPoint templateRow = window->toScreen(QPoint(red[1].x() - 130, red[1].y() + 3 * pitch + 8));
    // The home board's chart: right of the market list, below the app bar.
    const QPoint chart = window->toScreen(QPoint(home.width() * 55 / 100, home.height() * 30 / 100));
    // The drop hint's accent border over the chart.
    bool hint = false;
    ASSERT_NO_FATAL_FAILURE(dragTemplateOnto(app, display(), templateRow, chart,
                                             QRect(chart - QPoint(200, 120), QSize(400, 240)),
                                             QStringLiteral("mount-2-drag"), &hint));
    EXPECT_TRUE(hint) << "no drop hint over the chart";
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[BlueprintTradeMount][drop] blueprint="), 10000)) << app.output().toStdString();

    const auto mountWindow = XWindow::waitFor(display(), app.pid(), QStringLiteral("^Mount Blueprint$"), 15000);
    ASSERT_TRUE(mountWindow) << XvfbDisplay::save(display().screenshot(), QStringLiteral("mount-no-window")).toStdString()
                             << app.output().toStdString();
    if (display().hasWindowManager())
        mountWindow->activate();
    const QImage info = mountWindow->grabSettled();
    XvfbDisplay::save(info, QStringLiteral("mount-3-info"));
    EXPECT_EQ(info.width(), 450);
    EXPECT_EQ(info.height(), 550);

    // Leverage 20: the field sits in the leverage box under the symbol row, between its minus and plus buttons.
    ASSERT_TRUE(display().click(mountWindow->toScreen(QPoint(220, 143))));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QStringLiteral("20")));
    // The Parameters tab, and the first parameter's field.
    ASSERT_TRUE(display().click(mountWindow->toScreen(QPoint(450 * 3 / 8, 34 + 18))));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(info, mountWindow->grab(), QRect(0, 70, 450, 400), 12) > 0.05; },
                              10000));
    const QImage params = mountWindow->grabSettled();
    XvfbDisplay::save(params, QStringLiteral("mount-4-parameters"));
    // The fields of the tab, found by their dark fill: a choice (the timeframe), then the bar count's text field.
    std::vector<QRect> fields;
    for (int y = 72, top = -1; y < 490; ++y) {
        const bool dark = near(params.pixel(380, y), 0xFF1E1E1E, 6);
        if (dark && top < 0)
            top = y;
        if (!dark && top >= 0) {
            if (y - top >= 20)
                fields.push_back(QRect(20, top, 400, y - top));
            top = -1;
        }
    }
    ASSERT_GE(fields.size(), 2u) << XvfbDisplay::save(params, QStringLiteral("mount-no-fields")).toStdString();
    // The timeframe's first choice, one second: the template's logic on every pass instead of every 15 minutes.
    ASSERT_NO_FATAL_FAILURE(pickListRow(app, display(), mountWindow->toScreen(fields[0].center()), 5, 1, 240, "timeframe"));
    ASSERT_TRUE(app.waitUntil([&] {
        return image::differingShare(params, mountWindow->grab(), fields[0], 12) > 0.005;
    }, 10000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("mount-timeframe-unchanged")).toStdString();
    ASSERT_TRUE(display().click(mountWindow->toScreen(fields[1].center())));
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(display().type(QStringLiteral("180")));
    XvfbDisplay::save(mountWindow->grab(), QStringLiteral("mount-5-typed"));
    // Confirm, the rightmost footer button.
    const qsizetype requestsBeforeConfirm = binance.rest.requests().size();
    ASSERT_TRUE(display().click(mountWindow->toScreen(QPoint(450 - 16 - 36, 550 - 28))));
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[BlueprintTradeMount][save] start"), 10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("mount-no-save")).toStdString();

    // Stored, running on paper with leverage 20 and the typed parameter; the leverage reached Binance first.
    ASSERT_TRUE(app.waitUntil([&] {
        const std::optional<JsonObject> m = storedBtcMount(app);
        return m && JsonRead::str(Json(*m), "status") == u"running";
    }, 30000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("mount-not-running")).toStdString()
               << app.output().toStdString();
    const JsonObject mount = *storedBtcMount(app);
    EXPECT_EQ(JsonRead::str(Json(mount), "runtimeMode"), QStringLiteral("paper"));
    EXPECT_EQ(JsonRead::str(Json(mount), "marketType"), QStringLiteral("futures"));
    EXPECT_EQ(JsonRead::str(Json(mount), "accountKey"), accountKey);
    EXPECT_EQ(JsonRead::integer(Json(JsonRead::object(Json(mount), "riskConfig")), "leverage"), 20);
    bool typed = false, everySecond = false;
    for (const auto& kv : JsonRead::object(Json(mount), "parameterValues")) {
        typed = typed || (kv.key() == "n_grid_ohlcv::limit" && JsonRead::asNum(kv.value()) == 180);
        everySecond = everySecond || (kv.key() == "n_grid_onbar::timeframe" && kv.value().is_string()
                                      && kv.value().get_string() == "1s");
    }
    EXPECT_TRUE(typed) << writeJson(Json(mount));
    ASSERT_TRUE(everySecond) << writeJson(Json(mount));
    const QString mountId = JsonRead::str(Json(mount), "id");
    ASSERT_FALSE(mountId.isEmpty());
    // Paper never writes to the exchange: neither the Confirm nor the start sent a signed request that changes the
    // account.
    EXPECT_TRUE(app.waitForOutput(QStringLiteral("[BlueprintTradeMount][start] id="), 10000));
    EXPECT_EQ(signedWrites(binance, requestsBeforeConfirm), QStringList());

    // The badge on the chart: a green dot in the chart's top right corner.
    ASSERT_TRUE(app.waitUntil([&] { return !mountWindow->exists() || !mountWindow->isViewable(); }, 10000));
    const QRect corner(home.width() * 35 / 100, 60, home.width() * 40 / 100, 80);
    ASSERT_TRUE(app.waitUntil([&] { return !dotsOf(window->grab(), corner, 0xFF5ECC89).empty(); }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("mount-no-badge")).toStdString();
    const QImage badged = window->grabSettled();
    XvfbDisplay::save(badged, QStringLiteral("mount-6-badge"));
    const QPoint dot = dotsOf(badged, corner, 0xFF5ECC89).front();

    // Live: a tap on the badge, the runtime mode set to live, Confirm.
    const QPoint badgeOnScreen = window->toScreen(dot + QPoint(20, 0));
    ASSERT_TRUE(display().click(badgeOnScreen));
    const auto editWindow = XWindow::waitFor(display(), app.pid(), QStringLiteral("^Mount Blueprint$"), 15000);
    ASSERT_TRUE(editWindow) << XvfbDisplay::save(display().screenshot(), QStringLiteral("mount-no-edit")).toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return editWindow->isViewable(); }, 10000));
    if (display().hasWindowManager())
        editWindow->activate();
    // The window comes back on the tab it was left on, the parameters: the Info tab first.
    const QImage onParameters = editWindow->grabSettled();
    ASSERT_TRUE(display().click(editWindow->toScreen(QPoint(450 / 8, 34 + 18))));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(onParameters, editWindow->grab(), QRect(0, 70, 450, 400), 12) > 0.05; },
                              10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("mount-no-info-tab")).toStdString();
    editWindow->grabSettled();
    // The runtime mode's list opens below its field; its second row is live trading.
    const QPoint modeField = editWindow->toScreen(QPoint(270, 257));
    const QImage beforeList = display().screenshot();
    ASSERT_NO_FATAL_FAILURE(pickListRow(app, display(), modeField, 2, 2, 160, "mode"));
    const QRect modeArea(editWindow->toScreen(QPoint(112, 238)), QSize(322, 38));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(beforeList, display().screenshot(), modeArea, 12) > 0.01; },
                              10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("mount-mode-unchanged")).toStdString();
    // Confirm stores the mount live at once: no question comes between.
    const QPoint saveButton = editWindow->toScreen(QPoint(450 - 16 - 36, 550 - 28));
    ASSERT_TRUE(display().click(saveButton));
    ASSERT_TRUE(app.waitUntil([&] {
        const std::optional<JsonObject> m = storedBtcMount(app);
        return m && JsonRead::str(Json(*m), "runtimeMode") == u"live" && JsonRead::str(Json(*m), "status") == u"running";
    }, 30000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("mount-not-live")).toStdString()
               << app.output().toStdString();
    const Json live(*storedBtcMount(app));
    EXPECT_TRUE(JsonRead::object(live, "riskConfig").contains("liveConfirmed")) << writeJson(live);
    // Going live set the mount's leverage at Binance first, once.
    const QList<test::FakeHttpServer::Request> leverage = binance.requestsTo(QStringLiteral("/fapi/v1/leverage"));
    ASSERT_EQ(leverage.size(), 1);
    EXPECT_EQ(leverage.front().query.queryItemValue(QStringLiteral("leverage")), QStringLiteral("20"));
    EXPECT_EQ(leverage.front().query.queryItemValue(QStringLiteral("symbol")), QStringLiteral("BTCUSDT"));
    ASSERT_TRUE(app.waitUntil([&] { return !editWindow->exists() || !editWindow->isViewable(); }, 10000));
    ASSERT_TRUE(app.waitUntil([&] { return !dotsOf(window->grab(), corner, 0xFF5ECC89).empty(); }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("mount-live-no-badge")).toStdString();

    // The live run's first pass sees the candles above the buy level: it asks for nothing.
    ASSERT_TRUE(app.waitUntil([&] { return livePasses(logEntries(app, mountId)) >= 1; }, 60000)) << app.output().toStdString();
    ASSERT_FALSE(gridBuys(binance.klineBasePrice, 180));
    EXPECT_TRUE(marketIntents(logEntries(app, mountId)).isEmpty());
    EXPECT_TRUE(mountOrders(binance).isEmpty());
    // The last closed candle dips below it: the next pass buys, once.
    dipped = true;
    ASSERT_TRUE(gridBuys(binance.klineBasePrice, 180));
    ASSERT_TRUE(app.waitUntil([&] { return !mountOrders(binance).isEmpty(); }, 60000)) << [&] {
        std::string passes;
        for (const JsonObject& e : logEntries(app, mountId))
            passes += writeJson(Json(e)).substr(0, 600) + '\n';
        return passes;
    }();
    const auto* order = binance.orderByClientId(mountOrders(binance).first());
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(order->side, QStringLiteral("BUY"));
    EXPECT_TRUE(order->futures);
    // Three more passes on the same candles while holding the position: the one dip is the only entry asked for,
    // and the fake got exactly one order for it, sent once.
    const int passesAtOrder = livePasses(logEntries(app, mountId));
    ASSERT_TRUE(app.waitUntil([&] { return livePasses(logEntries(app, mountId)) >= passesAtOrder + 3; }, 90000))
        << app.output().toStdString();
    const QStringList intents = marketIntents(logEntries(app, mountId));
    ASSERT_EQ(intents.size(), 1) << intents.join(u' ').toStdString();
    const QList<QVariantMap> orderRows = app.queryDatabase(
        QStringLiteral("SELECT client_order_id, intent_id FROM blueprint_live_orders WHERE mount_id = '%1'").arg(mountId));
    ASSERT_EQ(orderRows.size(), 1);
    EXPECT_EQ(orderRows.front().value(QStringLiteral("intent_id")).toString(), intents.front());
    const QString cid = orderRows.front().value(QStringLiteral("client_order_id")).toString();
    EXPECT_EQ(mountOrders(binance), QStringList{cid});
    EXPECT_EQ(binance.submissionsOf(cid), 1) << cid.toStdString();
    XvfbDisplay::save(window->grab(), QStringLiteral("mount-live-order"));

    // A right click on the badge opens no menu of its own.
    const QImage beforeRightClick = display().screenshot();
    ASSERT_TRUE(display().click(badgeOnScreen, 3));
    const QRect menuArea(badgeOnScreen.x() - 10, badgeOnScreen.y() + 12, 240, 120);
    EXPECT_FALSE(app.waitUntil([&] { return image::differingShare(beforeRightClick, display().screenshot(), menuArea, 12) > 0.3; },
                               1500))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("mount-badge-menu")).toStdString();
    ASSERT_TRUE(display().key(QStringLiteral("Escape")));
    // The badge's window with auto trading unticked stops the run.
    ASSERT_TRUE(display().click(badgeOnScreen));
    const auto stopWindow = XWindow::waitFor(display(), app.pid(), QStringLiteral("^Mount Blueprint$"), 15000);
    ASSERT_TRUE(stopWindow) << XvfbDisplay::save(display().screenshot(), QStringLiteral("mount-no-stop-window")).toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return stopWindow->isViewable(); }, 10000));
    if (display().hasWindowManager())
        stopWindow->activate();
    const QImage ticked = stopWindow->grabSettled();
    ASSERT_TRUE(display().click(stopWindow->toScreen(QPoint(24, 550 - 28))));
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(ticked, stopWindow->grab(), QRect(0, 550 - 56, 200, 56), 12) > 0.01; },
                              10000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("mount-still-ticked")).toStdString();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("mount-7-unticked"));
    ASSERT_TRUE(display().click(stopWindow->toScreen(QPoint(450 - 16 - 36, 550 - 28))));
    ASSERT_TRUE(app.waitUntil([&] {
        const std::optional<JsonObject> m = storedBtcMount(app);
        return m && JsonRead::str(Json(*m), "status") == u"stopped";
    }, 15000)) << app.output().toStdString();
    ASSERT_TRUE(app.waitUntil([&] {
        const QImage shot = window->grab();
        return dotsOf(shot, corner, 0xFF5ECC89).empty();
    }, 10000)) << XvfbDisplay::save(window->grab(), QStringLiteral("mount-still-green")).toStdString();
    XvfbDisplay::save(window->grabSettled(), QStringLiteral("mount-8-stopped"));
    // Whatever the live run sent carried the mount's client ids and went once: the one entry.
    for (const auto& o : binance.ledger()) {
        if (o.clientOrderId.startsWith(QLatin1String("mrb_"))) {
            EXPECT_EQ(binance.submissionsOf(o.clientOrderId), 1) << o.clientOrderId.toStdString();
        }
    }
    EXPECT_EQ(mountOrders(binance), QStringList{cid});
    EXPECT_TRUE(app.isRunning());
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

// On a bare server only: under a window manager the press that starts the drag raises the maximised main window
// over the chart window.
class BlueprintTradeMountOnChartWindow : public XvfbCase
{
protected:
    void SetUp() override { startDisplay(XvfbDisplay::WindowManager::None); }
};

// A chart window of its own: the board's BTCUSDT chart popped out and moved off the tree by its bar, the template
// dragged onto it mounts there on paper, and that window's chart shows the badge. The app then quits cleanly with
// the mount running (the mounts stopped at quit once made the badge lay out the closing window's chart).
TEST_F(BlueprintTradeMountOnChartWindow, ATemplateDraggedOntoAChartWindowIsBadgedThere)
{
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    AppProcess first;
    QString accountKey;
    ASSERT_NO_FATAL_FAILURE(prepareMountFolders(first, backend, binance, accountKey));
    AppProcess app(first.folders());
    std::optional<XWindow> window;
    ASSERT_NO_FATAL_FAILURE(startSignedIn(app, display(), backend, binance, window));
    ASSERT_TRUE(app.waitUntil([&] { return lastArrangement(app.output()).contains("BTCUSDT"); }, 20000))
        << app.output().right(3000).toStdString();
    const QImage home = window->grabSettled();
    XvfbDisplay::save(home, QStringLiteral("cw-1-home"));
    const QRect tree(50, home.height() / 2, 300, home.height() / 2 - 30);
    const std::vector<QPoint> red = dotsOf(home, tree, 0xFFED201D);
    ASSERT_GE(red.size(), 2u) << "no anchor dots";
    const int pitch = red[1].y() - red[0].y();
    ASSERT_GT(pitch, 10);
    const QPoint templateRow = window->toScreen(QPoint(red[1].x() - 130, red[1].y() + 3 * pitch + 8));

    // The board chart's new-window button opens BTCUSDT in a window of its own.
    const QPoint popOut = window->toScreen(headerButton(lastArrangement(app.output()).value("BTCUSDT"), 1));
    ASSERT_TRUE(display().moveTo(popOut - QPoint(6, 0)));
    ASSERT_TRUE(display().moveTo(popOut));
    ASSERT_TRUE(display().click(popOut));
    const auto chartWindow = XWindow::waitFor(display(), app.pid(), QStringLiteral("BTCUSDT"));
    ASSERT_TRUE(chartWindow) << app.output().right(3000).toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return chartWindow->isViewable(); }, 10000));
    if (display().hasWindowManager())
        chartWindow->activate();
    XvfbDisplay::save(display().screenshot(), QStringLiteral("cw-2-window"));
    // Its bar dragged right until the tree shows beside it.
    const QRect opened = chartWindow->geometry();
    const QPoint bar = chartWindow->toScreen(QPoint(opened.width() / 2, 17));
    const QPoint by(templateRow.x() + 200 - opened.x(), 0);
    ASSERT_TRUE(display().drag(bar, bar + by, 12));
    ASSERT_TRUE(app.waitUntil([&] { return chartWindow->geometry().x() > templateRow.x() + 100; }, 5000))
        << XvfbDisplay::save(display().screenshot(), QStringLiteral("cw-not-moved")).toStdString();
    const QRect g = chartWindow->geometry();
    const QRect shown = g.intersected(QRect(QPoint(0, 0), display().screenshot().size()));
    XvfbDisplay::save(display().screenshot(), QStringLiteral("cw-2-moved"));
    const QPoint chart = shown.center();
    bool hint = false;
    ASSERT_NO_FATAL_FAILURE(dragTemplateOnto(app, display(), templateRow, chart,
                                             QRect(chart - QPoint(150, 100), QSize(300, 200)),
                                             QStringLiteral("cw-3-drag"), &hint));
    EXPECT_TRUE(hint) << "no drop hint over the chart window";
    ASSERT_TRUE(app.waitForOutput(QStringLiteral("[BlueprintTradeMount][drop] blueprint="), 10000)) << app.output().toStdString();
    const auto mountWindow = XWindow::waitFor(display(), app.pid(), QStringLiteral("^Mount Blueprint$"), 15000);
    ASSERT_TRUE(mountWindow) << XvfbDisplay::save(display().screenshot(), QStringLiteral("cw-no-window")).toStdString()
                             << app.output().toStdString();
    if (display().hasWindowManager())
        mountWindow->activate();
    XvfbDisplay::save(mountWindow->grabSettled(), QStringLiteral("cw-4-mount"));
    ASSERT_TRUE(display().click(mountWindow->toScreen(QPoint(450 - 16 - 36, 550 - 28))));
    ASSERT_TRUE(app.waitUntil([&] {
        const std::optional<JsonObject> m = storedBtcMount(app);
        return m && JsonRead::str(Json(*m), "status") == u"running";
    }, 30000)) << XvfbDisplay::save(display().screenshot(), QStringLiteral("cw-not-running")).toStdString()
               << app.output().toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return !mountWindow->exists() || !mountWindow->isViewable(); }, 10000));
    // The badge in the chart window's top right corner: a green dot.
    const QRect corner(shown.width() / 2, 0, shown.width() / 2, 160);
    ASSERT_TRUE(app.waitUntil([&] { return !dotsOf(chartWindow->grab(), corner, 0xFF5ECC89).empty(); }, 15000))
        << XvfbDisplay::save(chartWindow->grab(), QStringLiteral("cw-no-badge")).toStdString();
    // Back where it opened, whole on the screen.
    const QPoint movedBar = chartWindow->toScreen(QPoint(opened.width() / 2, 17));
    ASSERT_TRUE(display().drag(movedBar, movedBar - by, 12));
    ASSERT_TRUE(app.waitUntil([&] { return chartWindow->geometry().topLeft() == opened.topLeft(); }, 5000));
    XvfbDisplay::save(chartWindow->grabSettled(), QStringLiteral("cw-5-badge"));
    EXPECT_TRUE(app.stop()) << app.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(E2E, BlueprintTradeMountWindow,
                         ::testing::Values(XvfbDisplay::WindowManager::None, XvfbDisplay::WindowManager::Openbox),
                         windowManagerName);
