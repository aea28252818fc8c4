#include <gtest/gtest.h>

#include <optional>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include "e2e/app_process.h"
#include "e2e/app_windows.h"
#include "e2e/binance_account_setup.h"
#include "e2e/fake_endpoints.h"
#include "e2e/home_table_probe.h"
#include "e2e/xvfb_display.h"
#include "support/fake_backend.h"
#include "support/fake_binance.h"
#include "support/fake_venue_support.h"

using namespace morvi;
using namespace morvi::e2e;
using test::FakeBackend;
using test::FakeBinance;
using test::FakeHttpServer;
using namespace morvi::e2e::home_tables;

namespace {

const QString kKey = QStringLiteral("e2eTablesKey0000000000000000000000000000000000000000000000000001");
const QString kSecret = QStringLiteral("e2eTablesSecret00000000000000000000000000000000000000000000000001");

// The start of each burst of requests (a pass asks for the list once per symbol; a quiet 2 s ends a burst), in
// the server's receive times.
QList<qint64> burstStarts(const QList<FakeHttpServer::Request>& requests)
{
    QList<qint64> at;
    qint64 previous = 0;
    for (const FakeHttpServer::Request& r : requests) {
        if (at.isEmpty() || r.receivedAtMs - previous > 2000)
            at.append(r.receivedAtMs);
        previous = r.receivedAtMs;
    }
    return at;
}

// The centre of the take-profit cell in the row of a cancel button: its green text (#5ECC89) left of the button.
std::optional<QPoint> takeProfitCell(const QImage& image, const QRect& cancel)
{
    QRect found;
    for (int y = cancel.top() - 6; y <= cancel.bottom() + 6; ++y)
        for (int x = 0; x < cancel.left(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (std::abs(qRed(c) - 0x5E) <= 24 && std::abs(qGreen(c) - 0xCC) <= 24 && std::abs(qBlue(c) - 0x89) <= 24)
                found = found.isNull() ? QRect(x, y, 1, 1) : found.united(QRect(x, y, 1, 1));
        }
    if (found.isNull())
        return std::nullopt;
    return found.center();
}

// The centre of the first editable value left of the take-profit cell in a cancel button's row (the order's
// price): the first run of the dashed underline (#808080 at 70 % on the dark page: dashes of 3, gaps of 2).
std::optional<QPoint> dashedValueLeftOf(const QImage& image, const QRect& cancel, std::optional<QPoint> before)
{
    const int limit = before ? before->x() - 40 : cancel.left();
    const auto dash = [&](int x, int y) {
        const QRgb c = image.pixel(x, y);
        return std::abs(qRed(c) - 0x5F) <= 14 && std::abs(qGreen(c) - 0x5F) <= 14 && std::abs(qBlue(c) - 0x60) <= 14;
    };
    for (int x = 0; x + 20 < limit; ++x)
        for (int y = cancel.top() - 6; y <= cancel.bottom() + 6; ++y) {
            bool run = true;
            for (int k = 0; k < 4 && run; ++k)
                run = dash(x + 5 * k, y) && dash(x + 5 * k + 2, y) && !dash(x + 5 * k + 4, y);
            if (run)
                return QPoint(x + 12, y - 7);
        }
    return std::nullopt;
}

// Looks until the position's row shows its two operate buttons, clicking over the positions pane meanwhile (at the
// restored size the action column comes into view with the sideways wheel); `shot` and `buttons` hold the last look.
bool operateButtonsShown(AppProcess& app, const XvfbDisplay& display, const XWindow& window, QImage& shot,
                         QList<QRect>& buttons, int timeoutMs = 30000)
{
    const QPoint overPositions = window.toScreen({window.geometry().width() * 3 / 5, window.geometry().height() - 88});
    return app.waitUntil(
        [&] {
            shot = window.grab();
            buttons = operateButtons(shot);
            if (buttons.size() < 2)
                display.click(overPositions, 7);
            return buttons.size() == 2;
        },
        timeoutMs);
}

} // namespace

using HomeDataListE2E = XvfbCase;

// A user whose Binance account holds a BTCUSDT long protected by TP and SL orders, with resting orders
// and a history, sees the position in the home table; the futures lists are refreshed every 10 s
// (each pass asks for the order history); the cancel button of one resting order cancels exactly that order;
// "Close all" on the row sends one reduce-only market order of the position's size and then cancels its TP and
// SL orders, and nothing else.
TEST_F(HomeDataListE2E, RefreshesEveryTenSecondsCancelsOneOrderAndClosesAll)
{
    startDisplay(XvfbDisplay::WindowManager::None);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    const double base = std::floor(test::madeUpPrice(QStringLiteral("BTCUSDT"), 0));
    binance.setPosition(btcLong(kKey, base + 24));
    const auto seed = [&](const char* id, const char* side, const char* type, double price, double stop, bool algo,
                          const char* status = "NEW") {
        FakeBinance::LedgerOrder o = btcFuturesOrder(kKey, id, side, type, price, stop, algo);
        o.status = QString::fromLatin1(status);
        binance.seedOrder(o);
    };
    seed("e2e_tp", "SELL", "TAKE_PROFIT_MARKET", 0, base + 400, true);
    seed("e2e_sl", "SELL", "STOP_MARKET", 0, base - 400, true);
    seed("e2e_limit", "BUY", "LIMIT", base - 200, 0, false);
    seed("qv_otsl_e2e1", "BUY", "LIMIT", base - 300, 0, false);
    seed("e2e_done", "BUY", "LIMIT", base - 100, 0, false, "FILLED");

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithPlainBinanceAccount(started, backend, binance, kKey, kSecret, &display()));
    AppProcess& app = *started;
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);

    // The position's row shows its two operate buttons (columns keep their titles whole: at the restored size the
    // action column comes into view with the sideways wheel).
    QImage shot;
    QList<QRect> buttons;
    const bool shown = operateButtonsShown(app, display(), *window, shot, buttons);
    const QString saved = XvfbDisplay::save(shot, QStringLiteral("positions"));
    ASSERT_TRUE(shown) << buttons.size() << " buttons in " << saved.toStdString() << "\n"
                       << app.output().right(4000).toStdString();
    EXPECT_EQ(buttons[0].top(), buttons[1].top());

    // The 10 s refresh: each pass asks for the order history, about 10 s apart.
    QList<qint64> bursts;
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    app.waitUntil(
        [&] {
            QList<FakeHttpServer::Request> asked = binance.requestsTo(QStringLiteral("/fapi/v1/allOrders"));
            asked.removeIf([since](const FakeHttpServer::Request& r) { return r.receivedAtMs < since; });
            bursts = burstStarts(asked);
            return bursts.size() >= 4;
        },
        90000);
    // The first burst may have begun before the case looked: gaps are taken from the second one on.
    ASSERT_GE(bursts.size(), 4) << app.output().right(4000).toStdString();
    for (int i = 2; i < bursts.size(); ++i) {
        const qint64 gap = bursts[i] - bursts[i - 1];
        EXPECT_GE(gap, 8000) << "pass " << i;
        // A pass waits for the one before it to end: a loaded machine stretches a gap (as it stretches every
        // deadline of these cases), never shortens it.
        EXPECT_LE(gap, e2e::scaledDeadline(25000)) << "pass " << i;
    }

    // The open orders: the cancel button of the first resting order cancels exactly that order.
    const QList<QRect> tabs = tabTitles(window->grab(), buttons[0]);
    ASSERT_EQ(tabs.size(), 5) << XvfbDisplay::save(window->grab(), QStringLiteral("tabs-not-found")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(tabs[1].center())));
    // The table is wider than the pane: the cancel column comes into view with the sideways wheel.
    const QPoint overTable = window->toScreen({buttons[0].left() - 300, buttons[0].center().y()});
    QList<QRect> cancels;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            shot = window->grab();
            cancels = cancelButtons(shot);
            if (cancels.size() < 2)
                display().click(overTable, 7);
            return cancels.size() == 2;
        },
        15000))
        << cancels.size() << " in " << XvfbDisplay::save(shot, QStringLiteral("open-orders")).toStdString();
    XvfbDisplay::save(shot, QStringLiteral("open-orders"));
    const QStringList resting{QStringLiteral("e2e_limit"), QStringLiteral("qv_otsl_e2e1")};
    ASSERT_TRUE(display().click(window->toScreen(cancels[0].center())));
    const auto cancelled = [&] {
        QStringList out;
        for (const QString& id : resting)
            if (!binance.orderByClientId(id)->live())
                out << id;
        return out;
    };
    ASSERT_TRUE(app.waitUntil([&] { return !cancelled().isEmpty(); }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("cancel-not-sent")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    ASSERT_TRUE(app.waitUntil([&] { return cancelButtons(window->grab()).size() == 1; }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("cancelled-row-stays")).toStdString();
    ASSERT_EQ(cancelled().size(), 1);
    const QString kept = cancelled().first() == resting[0] ? resting[1] : resting[0];
    EXPECT_EQ(binance.cancelsOf(cancelled().first()), 1);
    EXPECT_EQ(binance.cancelsOf(kept), 0);
    EXPECT_TRUE(binance.orderByClientId(QStringLiteral("e2e_tp"))->live());
    EXPECT_TRUE(binance.orderByClientId(QStringLiteral("e2e_sl"))->live());
    ASSERT_TRUE(display().click(window->toScreen(tabs[0].center())));
    ASSERT_TRUE(operateButtonsShown(app, display(), *window, shot, buttons, 15000));

    // "Close all": the right-hand button of the row.
    const int ordersBefore = int(binance.ledger().size());
    ASSERT_TRUE(display().click(window->toScreen(buttons[1].center())));
    // A copy: ledger() is a snapshot of the fake's orders.
    const auto closeOrder = [&]() -> std::optional<FakeBinance::LedgerOrder> {
        const QList<FakeBinance::LedgerOrder> ledger = binance.ledger();
        for (int i = ordersBefore; i < ledger.size(); ++i)
            if (ledger[i].type == QLatin1String("MARKET"))
                return ledger[i];
        return std::nullopt;
    };
    ASSERT_TRUE(app.waitUntil([&] { return closeOrder().has_value(); }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("close-not-sent")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    const FakeBinance::LedgerOrder market = *closeOrder();
    EXPECT_EQ(market.side, QStringLiteral("SELL"));
    EXPECT_TRUE(market.reduceOnly);
    EXPECT_DOUBLE_EQ(market.qty, 0.02);
    EXPECT_TRUE(app.waitUntil(
        [&] {
            return !binance.orderByClientId(QStringLiteral("e2e_tp"))->live()
                && !binance.orderByClientId(QStringLiteral("e2e_sl"))->live();
        },
        15000))
        << app.output().right(6000).toStdString();
    EXPECT_EQ(binance.cancelsOf(QStringLiteral("e2e_tp")), 1);
    EXPECT_EQ(binance.cancelsOf(QStringLiteral("e2e_sl")), 1);
    // The TP and SL went after the close.
    EXPECT_GE(binance.orderByClientId(QStringLiteral("e2e_tp"))->updateTime, market.time);
    // Nothing else was touched, and exactly one close went out.
    EXPECT_TRUE(binance.orderByClientId(kept)->live());
    EXPECT_EQ(binance.cancelsOf(kept), 0);
    int markets = 0;
    for (int i = ordersBefore; i < binance.ledger().size(); ++i)
        markets += binance.ledger()[i].type == QLatin1String("MARKET");
    EXPECT_EQ(markets, 1);
    // The row leaves the table.
    EXPECT_TRUE(app.waitUntil([&] { return operateButtons(window->grab()).isEmpty(); }, 20000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("row-stays")).toStdString();
    XvfbDisplay::save(window->grab(), QStringLiteral("closed"));

    // A take-profit typed into the resting order's cell: the order stands again at its price with its TP leg.
    // Its trigger is checked against a recent market price: the market moves on the chart's candle stream (the
    // price the check reads), and the charts show it.
    const QImage still = window->grab();
    binance.startTicking(500);
    ASSERT_TRUE(app.waitUntil([&] { return binance.subscribedStreams().join(u' ').contains(QStringLiteral("btcusdt@kline")); },
                              15000))
        << binance.subscribedStreams().join(u' ').toStdString();
    const qint64 ticksSubscribed = binance.ticks();
    ASSERT_TRUE(app.waitUntil([&] { return binance.ticks() > ticksSubscribed + 1; }, 15000));
    const QRect charts(0, 0, still.width(), still.height() / 2);
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(still, window->grab(), charts) > 0; }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("market-still")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(tabs[1].center())));
    ASSERT_TRUE(app.waitUntil(
        [&] {
            shot = window->grab();
            cancels = cancelButtons(shot);
            if (cancels.size() != 1)
                display().click(overTable, 7);
            return cancels.size() == 1;
        },
        15000))
        << cancels.size() << " in " << XvfbDisplay::save(shot, QStringLiteral("tp-row")).toStdString();
    const std::optional<QPoint> tpCell = takeProfitCell(shot, cancels[0]);
    ASSERT_TRUE(tpCell) << XvfbDisplay::save(shot, QStringLiteral("tp-cell-not-found")).toStdString();
    const FakeBinance::LedgerOrder restingOrder = *binance.orderByClientId(kept);
    const int ordersBeforeTp = int(binance.ledger().size());
    ASSERT_TRUE(display().click(window->toScreen(*tpCell)));
    const QRect row(0, cancels[0].top() - 8, shot.width(), cancels[0].height() + 16);
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(shot, window->grab(), row) > 0.002; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("tp-editor-not-open")).toStdString();
    const QString takeProfit = QString::number(base + 500, 'f', 0);
    ASSERT_TRUE(display().type(takeProfit));
    XvfbDisplay::save(window->grab(), QStringLiteral("tp-typed"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    const auto placedAfter = [&] {
        QList<FakeBinance::LedgerOrder> out;
        const QList<FakeBinance::LedgerOrder> ledger = binance.ledger();
        for (int i = ordersBeforeTp; i < ledger.size(); ++i)
            out << ledger[i];
        return out;
    };
    ASSERT_TRUE(app.waitUntil([&] { return placedAfter().size() >= 2; }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("tp-not-sent")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    const QList<FakeBinance::LedgerOrder> placed = placedAfter();
    ASSERT_EQ(placed.size(), 2);
    const FakeBinance::LedgerOrder& main = placed[0].algo ? placed[1] : placed[0];
    const FakeBinance::LedgerOrder& leg = placed[0].algo ? placed[0] : placed[1];
    EXPECT_FALSE(binance.orderByClientId(kept)->live());
    EXPECT_EQ(binance.cancelsOf(kept), 1);
    EXPECT_EQ(main.type, QStringLiteral("LIMIT"));
    EXPECT_EQ(main.side, restingOrder.side);
    EXPECT_DOUBLE_EQ(main.price, restingOrder.price);
    EXPECT_DOUBLE_EQ(main.qty, restingOrder.qty);
    EXPECT_TRUE(main.live());
    EXPECT_EQ(leg.type, QStringLiteral("TAKE_PROFIT_MARKET"));
    EXPECT_EQ(leg.side, QStringLiteral("SELL"));
    EXPECT_DOUBLE_EQ(leg.stopPrice, base + 500);
    EXPECT_TRUE(leg.reduceOnly);
    EXPECT_EQ(leg.clientOrderId, main.clientOrderId.chopped(5) + QStringLiteral("_tp")) << main.clientOrderId.toStdString();
    // One row for the order, still one cancel button, once the exchange's lists are read again.
    EXPECT_TRUE(app.waitUntil(
        [&] {
            const int shown = int(cancelButtons(window->grab()).size());
            if (shown == 0)
                display().click(overTable, 7);
            return shown == 1;
        },
        15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("tp-rows")).toStdString();
    XvfbDisplay::save(window->grab(), QStringLiteral("tp-set"));

    // A new price typed into the order's price cell goes through the same modify path: the order is cancelled
    // and placed again at the new price (never amended beside it), and the table keeps one row for it.
    // The table may lay its rows out again as the exchange's lists come in: the cancel column is brought back
    // into view when it scrolled away.
    ASSERT_TRUE(app.waitUntil(
        [&] {
            shot = window->grab();
            cancels = cancelButtons(shot);
            if (cancels.size() != 1)
                display().click(overTable, 7);
            return cancels.size() == 1;
        },
        15000))
        << XvfbDisplay::save(shot, QStringLiteral("tp-row-gone")).toStdString();
    const std::optional<QPoint> priceCell = dashedValueLeftOf(shot, cancels[0], takeProfitCell(shot, cancels[0]));
    ASSERT_TRUE(priceCell) << XvfbDisplay::save(shot, QStringLiteral("price-cell-not-found")).toStdString();
    const int ordersBeforePrice = int(binance.ledger().size());
    ASSERT_TRUE(display().click(window->toScreen(*priceCell)));
    const QRect priceRow(0, cancels[0].top() - 8, shot.width(), cancels[0].height() + 16);
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(shot, window->grab(), priceRow) > 0.002; }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("price-editor-not-open")).toStdString();
    const double newPrice = main.price - 50;
    ASSERT_TRUE(display().type(QString::number(newPrice, 'f', 0)));
    XvfbDisplay::save(window->grab(), QStringLiteral("price-typed"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    const auto repriced = [&]() -> std::optional<FakeBinance::LedgerOrder> {
        const QList<FakeBinance::LedgerOrder> ledger = binance.ledger();
        for (int i = ordersBeforePrice; i < ledger.size(); ++i)
            if (!ledger[i].algo && ledger[i].type == QLatin1String("LIMIT"))
                return ledger[i];
        return std::nullopt;
    };
    ASSERT_TRUE(app.waitUntil([&] { return repriced().has_value(); }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("price-not-sent")).toStdString() << "\n"
        << app.output().right(6000).toStdString();
    EXPECT_DOUBLE_EQ(repriced()->price, newPrice);
    EXPECT_DOUBLE_EQ(repriced()->qty, main.qty);
    EXPECT_EQ(binance.cancelsOf(main.clientOrderId), 1);
    EXPECT_EQ(binance.modifiesOf(main.clientOrderId), 0);
    EXPECT_TRUE(app.waitUntil(
        [&] {
            const int shown = int(cancelButtons(window->grab()).size());
            if (shown == 0)
                display().click(overTable, 7);
            return shown == 1 && repriced()->live();
        },
        15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("price-rows")).toStdString();
    XvfbDisplay::save(window->grab(), QStringLiteral("price-set"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}

// Whether the row band of a cancel button shows the orange of an unknown outcome (#F0A020) anywhere.
bool rowShowsUnknown(const QImage& image, int top, int bottom)
{
    int hits = 0;
    for (int y = std::max(0, top); y <= std::min(image.height() - 1, bottom); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (std::abs(qRed(c) - 0xF0) <= 24 && std::abs(qGreen(c) - 0xA0) <= 30 && std::abs(qBlue(c) - 0x20) <= 30)
                ++hits;
        }
    return hits >= 6;
}

// A cancel from the row's button whose socket answer is lost goes over REST; with REST failing too the trader
// is told, and a second press sends the cancel again (a cancel cannot place anything).
TEST_F(HomeDataListE2E, ACancelWithoutAnAnswerGoesOverRestAndASecondPressSendsItAgain)
{
    startDisplay(XvfbDisplay::WindowManager::None);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    const double base = std::floor(test::madeUpPrice(QStringLiteral("BTCUSDT"), 0));
    binance.setPosition(btcLong(kKey, base + 24));
    binance.seedOrder(btcFuturesOrder(kKey, "e2e_lost", "BUY", "LIMIT", base - 200, 0, false));

    std::optional<AppProcess> started;
    ASSERT_NO_FATAL_FAILURE(startAgainWithPlainBinanceAccount(started, backend, binance, kKey, kSecret, &display()));
    AppProcess& app = *started;
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    QImage shot;
    QList<QRect> buttons;
    ASSERT_TRUE(operateButtonsShown(app, display(), *window, shot, buttons))
        << XvfbDisplay::save(shot, QStringLiteral("unknown-cancel-positions")).toStdString();
    const QList<QRect> tabs = tabTitles(window->grab(), buttons[0]);
    ASSERT_EQ(tabs.size(), 5) << XvfbDisplay::save(window->grab(), QStringLiteral("unknown-cancel-tabs")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(tabs[1].center())));
    const QPoint overTable = window->toScreen({buttons[0].left() - 300, buttons[0].center().y()});
    QList<QRect> cancels;
    const auto cancelShown = [&] {
        shot = window->grab();
        cancels = cancelButtons(shot);
        if (cancels.isEmpty())
            display().click(overTable, 7);
        return cancels.size() == 1;
    };
    ASSERT_TRUE(app.waitUntil(cancelShown, 15000))
        << cancels.size() << " in " << XvfbDisplay::save(shot, QStringLiteral("unknown-cancel-listed")).toStdString();
    const QRect button = cancels[0];
    // The type column is left of the pane's view: the wheel brings the row's start back.
    const auto unknownShown = [&] {
        shot = window->grab();
        if (rowShowsUnknown(shot, button.top() - 8, button.bottom() + 8))
            return true;
        display().click(overTable, 6);
        return false;
    };
    for (int i = 0; i < 6; ++i)
        display().click(overTable, 6);
    EXPECT_FALSE(app.waitUntil(unknownShown, 1500)) << "no unknown mark before the cancel";
    ASSERT_TRUE(app.waitUntil(cancelShown, 15000)) << XvfbDisplay::save(shot, QStringLiteral("unknown-cancel-back")).toStdString();

    // The cancel reaches the exchange and its answer is lost, as is the order's event; the look-ups and the
    // open-order reads fail a while.
    binance.enqueueWsFault(FakeBinance::WsOrderFault::closeAfterAck);
    binance.eventFault = FakeBinance::EventFault::loseRemovals;
    for (int i = 0; i < 8; ++i)
        binance.failWithStatus(QStringLiteral("/fapi/v1/order"), 503);
    for (int i = 0; i < 4; ++i)
        binance.failWithStatus(QStringLiteral("/fapi/v1/openOrders"), 503);
    ASSERT_TRUE(display().click(window->toScreen(cancels[0].center())));
    const QString restCancelFailed = QStringLiteral("Binance signed DELETE error");
    ASSERT_TRUE(app.waitUntil([&] { return app.output().contains(restCancelFailed); }, 30000))
        << app.output().right(6000).toStdString();
    EXPECT_FALSE(binance.orderByClientId(QStringLiteral("e2e_lost"))->live()) << "the exchange did cancel it";
    EXPECT_EQ(binance.cancelsOf(QStringLiteral("e2e_lost")), 1);
    // The notice says the cancel failed; Return closes it. The row is not marked unknown.
    XvfbDisplay::save(window->grab(), QStringLiteral("lost-cancel-notice"));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    EXPECT_FALSE(app.waitUntil(unknownShown, 1500)) << XvfbDisplay::save(shot, QStringLiteral("lost-cancel-row")).toStdString();

    // Pressed again: the cancel goes out again.
    const QString socketCancel = QStringLiteral("[Binance][Futures][WS][cancel][send]");
    ASSERT_TRUE(app.waitUntil(cancelShown, 15000)) << XvfbDisplay::save(shot, QStringLiteral("lost-cancel-again")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(cancels[0].center())));
    ASSERT_TRUE(app.waitUntil([&] { return app.output().count(socketCancel) >= 2; }, 30000))
        << app.output().right(6000).toStdString();
    ASSERT_TRUE(display().key(QStringLiteral("Return")));

    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
    EXPECT_FALSE(app.output().contains(kSecret));
}


// A user of the Chinese interface goes through the block under openbox: the position's menu, the partial close
// from its key command (Enter confirms half the position), the TP/SL dialog from its key command, the order
// history, position history and log tabs, and the spot mode's tabs; every step is looked at on screen.
TEST_F(HomeDataListE2E, TourOfTheBlockInChineseUnderOpenbox)
{
    startDisplay(XvfbDisplay::WindowManager::Openbox);
    FakeBackend backend;
    ASSERT_TRUE(backend.listen());
    FakeBinance binance;
    ASSERT_TRUE(binance.start());
    binance.addAccount(kKey, FakeBinance::Account{kSecret});
    binance.setPosition(btcLong(kKey, std::floor(test::madeUpPrice(QStringLiteral("BTCUSDT"), 0))));
    // A resting spot limit order for the spot tab.
    FakeBinance::LedgerOrder spotOrder = btcFuturesOrder(kKey, "e2e_spot", "BUY", "LIMIT",
                                                         std::floor(test::madeUpPrice(QStringLiteral("BTCUSDT"), 0)) - 500,
                                                         0, false);
    spotOrder.futures = false;
    spotOrder.positionSide.clear();
    binance.seedOrder(spotOrder);

    AppProcess first;
    ASSERT_NO_FATAL_FAILURE(startOnceAndStorePlainBinanceAccount(first, backend, binance, kKey, kSecret));
    {
        QFile config(first.configPath());
        ASSERT_TRUE(config.open(QIODevice::ReadOnly));
        QByteArray text = config.readAll();
        config.close();
        const int at = text.indexOf("app_locale = ");
        ASSERT_GE(at, 0) << text.toStdString();
        text.replace(at, text.indexOf('\n', at) - at, "app_locale = \"zh_CN\"");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(text);
    }
    AppProcess app(first.folders());
    prepareBinanceAccountApp(app, backend, binance);
    app.useDisplay(display());
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForFirstFrame()) << app.output().toStdString();
    const auto window = mainWindowPastLogin(app, display());
    ASSERT_TRUE(window);
    QImage shot;
    QList<QRect> buttons;
    ASSERT_TRUE(operateButtonsShown(app, display(), *window, shot, buttons))
        << XvfbDisplay::save(shot, QStringLiteral("no-position")).toStdString();
    XvfbDisplay::save(shot, QStringLiteral("1-positions"));

    // The row's menu, at the pointer.
    const QPoint onRow(buttons[0].left() - 400, buttons[0].center().y());
    ASSERT_TRUE(display().click(window->toScreen(onRow), 3));
    QImage menu;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            menu = window->grab();
            return image::differenceBox(shot, menu).height() > 120;
        },
        10000))
        << XvfbDisplay::save(menu, QStringLiteral("no-menu")).toStdString();
    XvfbDisplay::save(menu, QStringLiteral("2-menu"));

    // A click on the table's empty part closes the menu; the row's partial close from its key command: the
    // dialog shows half the position and Enter confirms it.
    ASSERT_TRUE(display().click(window->toScreen(onRow + QPoint(0, 60))));
    ASSERT_TRUE(app.waitUntil([&] { return image::differenceBox(menu, window->grab()).height() > 120; }, 10000));
    menu = window->grab();
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+shift+p")));
    QImage dialog;
    ASSERT_TRUE(app.waitUntil(
        [&] {
            dialog = window->grab();
            const QRect box = image::differenceBox(menu, dialog);
            return box.width() > 300 && box.height() > 150;
        },
        10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("no-partial-dialog")).toStdString();
    XvfbDisplay::save(dialog, QStringLiteral("3-partial-close"));
    const int ordersBefore = int(binance.ledger().size());
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitUntil([&] { return binance.ledger().size() > ordersBefore; }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("partial-not-sent")).toStdString() << "\n"
        << app.output().right(4000).toStdString();
    const FakeBinance::LedgerOrder half = binance.ledger().last();
    EXPECT_EQ(half.type, QStringLiteral("MARKET"));
    EXPECT_TRUE(half.reduceOnly);
    EXPECT_DOUBLE_EQ(half.qty, 0.01);

    EXPECT_TRUE(app.waitUntil(
        [&] {
            for (const FakeBinance::Position& p : binance.positions())
                if (p.symbol == QLatin1String("BTCUSDT"))
                    return std::abs(p.amount - 0.01) < 1e-9;
            return false;
        },
        5000));

    // The TP/SL dialog from its key command (the row's menu chose it; the command finds the position as it is
    // now). A dialog covers the middle of the window, where only a few candles move otherwise.
    const auto middle = [&] {
        const QRect g = window->geometry();
        return QRect(g.width() / 2 - 120, g.height() / 2 - 60, 240, 120);
    };
    const auto dialogShown = [&](const QImage& was, const QImage& now) {
        return image::differingShare(was, now, middle()) > 0.3;
    };
    ASSERT_TRUE(app.waitUntil([&] { return operateButtons(window->grab()).size() == 2; }, 15000));
    // The close has ended in the app as well once the partial-close button shows its label again instead of the
    // spinner it turns while its order is on the way (a TP/SL asked before is refused as a change in progress).
    ASSERT_TRUE(app.waitUntil([&] { return image::differingShare(shot, window->grab(), buttons[0]) < 0.05; }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("partial-close-busy")).toStdString();
    // A busy app may not have painted the spinner yet: the close has ended for certain once its notification
    // is counted on the bell (a red badge at its top right), which the app does as the close returns.
    const auto bellBadge = [&](const QImage& image) {
        const QRect around(image.width() - 270, 2, 24, 16);
        int red = 0;
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x) {
                const QRgb c = image.pixel(x, y);
                red += qRed(c) > 200 && qGreen(c) < 90 && qBlue(c) < 90;
            }
        return red > 12;
    };
    ASSERT_TRUE(app.waitUntil([&] { return bellBadge(window->grab()); }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("no-close-notice")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen(onRow + QPoint(0, 60))));
    const QImage before = window->grab();
    ASSERT_TRUE(display().key(QStringLiteral("ctrl+shift+s")));
    ASSERT_TRUE(app.waitUntil(
        [&] {
            dialog = window->grab();
            return dialogShown(before, dialog);
        },
        10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("no-tpsl-dialog")).toStdString();
    XvfbDisplay::save(dialog, QStringLiteral("4-tp-sl"));
    // The take-profit field has the typing: a price and Enter give one reduce-only take-profit order, and
    // the dialog closes.
    const int afterHalf = int(binance.ledger().size());
    ASSERT_TRUE(display().type(QStringLiteral("50000")));
    ASSERT_TRUE(display().key(QStringLiteral("Return")));
    ASSERT_TRUE(app.waitUntil([&] { return binance.ledger().size() > afterHalf; }, 15000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("tp-not-sent")).toStdString();
    const FakeBinance::LedgerOrder tp = binance.ledger().last();
    EXPECT_EQ(tp.type, QStringLiteral("TAKE_PROFIT_MARKET"));
    EXPECT_TRUE(tp.reduceOnly || tp.closePosition);
    EXPECT_DOUBLE_EQ(tp.stopPrice, 50000);
    EXPECT_TRUE(app.waitUntil([&] { return !dialogShown(before, window->grab()); }, 10000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("tpsl-stays")).toStdString();
    XvfbDisplay::save(window->grab(), QStringLiteral("4-tp-set"));

    // The other tabs: each shows its own content under the bar.
    const QList<QRect> tabs = tabTitles(window->grab(), buttons[0]);
    ASSERT_EQ(tabs.size(), 5) << XvfbDisplay::save(window->grab(), QStringLiteral("tabs-not-found")).toStdString();
    // The bar (its active tab moves) and the table under it.
    const QRect content(0, tabs[0].top() - 6, window->geometry().width(), buttons[0].bottom() - tabs[0].top() + 12);
    for (int i : {2, 3, 4, 1}) {
        const QImage was = window->grab();
        ASSERT_TRUE(display().click(window->toScreen(tabs[i].center())));
        EXPECT_TRUE(app.waitUntil([&] { return image::differingShare(was, window->grab(), content) > 0.003; }, 5000))
            << "tab " << i;
        XvfbDisplay::save(window->grab(), QStringLiteral("5-tab-%1").arg(i));
    }

    // The spot mode: the market switch's other half, left of the orange one; the bar shows the spot tabs.
    const QImage top = window->grab();
    QRect orange;
    for (int y = 5; y < 40 && orange.isNull(); ++y)
        for (int x = 0; x < top.width() / 3; ++x) {
            const QRgb c = top.pixel(x, y);
            if (qRed(c) > 200 && qGreen(c) > 60 && qGreen(c) < 130 && qBlue(c) < 60) {
                int right = x;
                while (right + 1 < top.width() && qRed(top.pixel(right + 1, y)) > 200)
                    ++right;
                if (right - x > 40) {
                    orange = QRect(x, y, right - x + 1, 1);
                    break;
                }
            }
        }
    ASSERT_FALSE(orange.isNull()) << XvfbDisplay::save(top, QStringLiteral("no-mode-switch")).toStdString();
    ASSERT_TRUE(display().click(window->toScreen({orange.left() - orange.width() / 2, orange.top() + 6})));
    EXPECT_TRUE(app.waitUntil([&] { return operateButtons(window->grab()).isEmpty()
                                          && image::differingShare(top, window->grab(), content) > 0.003; },
                              30000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("no-spot-tabs")).toStdString();
    XvfbDisplay::save(window->grab(), QStringLiteral("6-spot"));

    // The spot open order's menu opens over the page, at the pointer, once the switch's progress card has gone
    // and the row shows its cancel button (#303030 with a #4B4C4E edge, 22 px tall, right of the middle).
    const auto spotCancelButton = [](const QImage& image) {
        for (int y = image.height() / 2; y + 22 < image.height(); ++y)
            for (int x = image.width() * 3 / 4; x + 40 < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                if (qRed(c) != 0x30 || qGreen(c) != 0x30 || qBlue(c) != 0x30)
                    continue;
                int bottom = y;
                while (bottom + 1 < image.height() && image.pixel(x, bottom + 1) == c)
                    ++bottom;
                if (bottom - y >= 14 && bottom - y <= 24)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(app.waitUntil(
        [&] {
            const QImage now = window->grab();
            const bool shown = spotCancelButton(now) && !dialogShown(top, now);
            // The table is wider than the pane: the cancel column comes into view with the sideways wheel.
            if (!shown && !dialogShown(top, now))
                display().click(window->toScreen(onRow), 7);
            return shown;
        },
        30000))
        << XvfbDisplay::save(window->grab(), QStringLiteral("no-spot-row")).toStdString();
    QImage spotMenu;
    bool spotMenuShown = false;
    for (int attempt = 0; attempt < 10 && !spotMenuShown; ++attempt) {
        const QImage was = window->grab();
        ASSERT_TRUE(display().click(window->toScreen(onRow), 3));
        spotMenuShown = app.waitUntil(
            [&] {
                spotMenu = window->grab();
                return image::differenceBox(was, spotMenu).height() > 90;
            },
            2000);
    }
    EXPECT_TRUE(spotMenuShown) << XvfbDisplay::save(window->grab(), QStringLiteral("no-spot-menu")).toStdString();
    XvfbDisplay::save(spotMenu, QStringLiteral("7-spot-menu"));
    EXPECT_TRUE(app.stop()) << app.output().right(4000).toStdString();
}
