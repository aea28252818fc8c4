/*
 * Drives a real chart window with synthetic mouse events and checks what arrives in the fake
 * exchange's order ledger. SetUp places the orders through the harness, opens the window and feeds
 * it candles until the chart shows five trade lines. A test then asks the chart for the label
 * layout of a line, clicks or drags at the rectangles it returns and waits for the ledger to
 * change. A layout holds pixel positions for the current price scale, so it has to be read after
 * the lines are shown and shortly before the mouse acts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTest>

#include "common/i18n/translation.h"
#include "common/trading/chart_window_model.h"
#include "common/trading/trade_line_interaction_coordinator.h"
#include "global/service_registry.h"
#include "pages/window/chart_window/chart_window_controller.h"
#include "pages/window/chart_window/chart_window_page.h"
#include "support/async_wait.h"
#include "support/binance_order_harness.h"
#include "support/qstring_printer.h"
#include "widget/qix_chart_widget.h"

using namespace morvi;
using namespace morvi::test;
using Kind = qix::QixTradeLineType;

namespace {

AppWindowEntry futuresChart()
{
    AppWindowEntry::Fields f;
    f.id = QStringLiteral("tl_journey");
    f.sceneType = AppWindowSceneType::chart;
    f.title = QStringLiteral("BTCUSDT · 1h");
    f.arguments = {{"symbol", "BTCUSDT"}, {"prefix", "BTC"}, {"suffix", "USDT"}, {"type", "Futures"},
                   {"interval", "1h"}, {"mode", QVariant()}};
    f.lifecycleState = AppWindowLifecycleState::attached;
    return AppWindowEntry(std::move(f));
}

// The harness's account holds a 0.02 BTCUSDT long with its TP (130) and SL (80) orders and two resting
// limit orders (95, 90) on the fake Binance; a real chart window shows them, driven by mouse events.
class TradeLineWidgetJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion ends SetUp early. GoogleTest then skips the test body but still runs
        // TearDown, where resetting an empty scene does nothing.
        ASSERT_TRUE(h.ready());
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        Translation::ensureRegistered();
        auto& reg = ServiceRegistry::instance();
        // Both services are registered before the window is created further down, so that they are
        // in place when its page and controller start.
        reg.put<TradeLineMutationGateway>(std::make_unique<OrderServiceTradeLineMutationGateway>(), true);
        reg.put<ChartTradeLineSource>(std::make_unique<TradeLineInteractionCoordinator>(), true);
        FakeBinance::Position p;
        p.apiKey = h.account().apiKey;
        p.symbol = QStringLiteral("BTCUSDT");
        p.amount = 0.02;
        p.entryPrice = 100;
        h.fake().setPosition(p);
        // For a long entered at 100 the take profit triggers above the entry and the stop below
        // it. Both legs share one request type, so the exact kind of each travels in extra.
        for (const auto& [id, trigger, kind] : {std::tuple{"w_tp", 130.0, "TAKE_PROFIT_MARKET"},
                                                std::tuple{"w_sl", 80.0, "STOP_MARKET"}}) {
            OrderRequest r = base(id, OrderSide::sell, 0.02);
            r.type = OrderTypeKind::marketStopLoss;
            r.triggerPrice = trigger;
            r.reduceOnly = true;
            r.extra["closePosition"] = true;
            r.extra["algoOrderType"] = kind;
            ASSERT_TRUE(h.submitRequest(r).success) << id;
        }
        // Two different prices, so that layoutOf can tell the two limit lines apart.
        for (const auto& [id, price] : {std::pair{"w_a", 95.0}, std::pair{"w_b", 90.0}}) {
            OrderRequest r = base(id, OrderSide::buy, 0.01);
            r.type = OrderTypeKind::limit;
            r.price = price;
            ASSERT_TRUE(h.submitRequest(r).success) << id;
        }
        h.settle();

        scene = std::make_unique<ChartWindowStandalonePage>(futuresChart());
        scene->resize(1180, 760);
        scene->show();
        page = scene->page();
        ASSERT_NE(page, nullptr);
        ChartWindowController* c = page->controller();
        // Waits for the controller's own loading to end, as a load that finishes later could put
        // its candles over the ones set below.
        ASSERT_TRUE(test::spinUntil([&] { return c->isReady() && !c->isLoading.value(); }));
        c->model().showTradeLines().set(true);
        // Opens run from 85 to 115 (100 + 0..6 * 5 - 15) and closes from 90 to 110, inside a fixed
        // range of 76 to 136. That range spans the prices of all five lines, 80 to 130, so each
        // has a place on the price scale.
        qix::KLineList candles;
        for (int i = 0; i < 120; ++i)
            candles << qix::KLineEntity{.open = 100.0 + (i % 7) * 5 - 15, .high = 136, .low = 76,
                                        .close = 100.0 + (i % 5) * 5 - 10, .volume = 10,
                                        .timestamp = 1'700'000'000'000 + i * 3'600'000LL};
        c->klines.set(candles);
        // Five lines: the position at 100, the take profit, the stop and the two limit orders.
        ASSERT_TRUE(test::spinUntil([&] { return chart() && entries().size() == 5; }, 5000)) << entries().size();
    }
    void TearDown() override
    {
        // The window is destroyed while the harness still exists, and one pass of the event loop
        // then delivers what is left in the queue.
        scene.reset();
        QCoreApplication::processEvents();
    }

    static OrderRequest base(const char* id, OrderSide side, double qty)
    {
        OrderRequest r;
        r.platform = QStringLiteral("Binance");
        r.symbol = QStringLiteral("BTCUSDT");
        r.marketType = OrderMarketType::futures;
        r.side = side;
        r.quantity = qty;
        r.clientOrderId = QString::fromLatin1(id);
        return r;
    }
    // Null until SetUp has stored the page, which is why the helpers and the wait in SetUp test
    // the result before using it.
    qix::QixChartWidget* chart() const { return page ? page->chartWidget() : nullptr; }
    QList<qix::QixChartWidget::TradeLineDisplayEntry> entries() const
    {
        return chart() ? chart()->tradeLineDisplayEntries() : QList<qix::QixChartWidget::TradeLineDisplayEntry>{};
    }
    // Finds a shown line by kind and price, within 1e-6, and lets the chart compute its label with
    // the decimals the axis uses now. The rectangles are in widget coordinates and go straight
    // into mouse events. Gives nullopt while no such line is shown.
    std::optional<qix::QixTradeLineLabelLayout> layoutOf(Kind kind, double price) const
    {
        for (const auto& e : entries())
            if (e.line.kind == kind && std::abs(e.line.price - price) < 1e-6)
                return chart()->tradeLineLabelLayout(e.line, chart()->resolveTradeLineAxisDecimals());
        return std::nullopt;
    }
    // Reads the exchange's own record, so that the checks judge what the exchange holds and not
    // what the chart displays.
    const FakeBinance::LedgerOrder* ledger(const char* id) { return h.fake().orderByClientId(QString::fromLatin1(id)); }
    // Lets the exchange answer: the event loop runs and the one clock moves on.
    bool waitFor(const std::function<bool()>& done)
    {
        // At most 200 rounds of 25 ms real time, each followed by 100 ms on the harness clock:
        // about 5 s of waiting and 20 s of simulated time. The clock moves only after a round
        // without success, and the check after the loop covers the last advance.
        for (int i = 0; i < 200; ++i) {
            if (test::spinUntil(done, 25))
                return true;
            h.clock().advance(100);
        }
        return done();
    }
    // Sends press, eight evenly spaced moves and release to the chart itself. Over 40 pixels the
    // moves land at 5, 10 and so on up to 40, so the last one already reaches the release point.
    void drag(QPoint from, QPoint to)
    {
        QWidget* w = chart();
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        for (int i = 1; i <= 8; ++i) {
            const QPoint p = from + (to - from) * i / 8;
            // For a move, Qt expects no button as the cause of the event and the held button in
            // the button state; without the latter the move would not look like a drag.
            QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(w, &move);
        }
        QTest::mouseRelease(w, Qt::LeftButton, {}, to);
    }

    BinanceOrderHarness h;
    std::unique_ptr<ChartWindowStandalonePage> scene;
    // Taken from the scene and not owned here; not to be used once TearDown has reset the scene.
    ChartWindowPage* page = nullptr;
};

} // namespace

TEST_F(TradeLineWidgetJourney, DraggingALimitLineMovesThatOrderAndItsRemoveButtonCancelsOnlyItsOrder)
{
    const QString dir = qEnvironmentVariable("MORVI_TEST_OUTPUT", QDir::tempPath());
    QDir().mkpath(dir);
    // The picture is for people to look at; whether it could be saved has no effect on the test.
    scene->grab().save(dir + QStringLiteral("/trade_line_journey.png"));
    // The drag handle of the 95 limit line, released at about 93.
    const auto limit = layoutOf(Kind::limitOrder, 95);
    ASSERT_TRUE(limit && limit->draggable);
    const QPoint from = limit->handleRect.center().toPoint();
    // Keeps the x of the handle, so the drag is vertical, and turns price 93 into a y through the
    // chart's own mapper. Rounding to a whole pixel shifts the price a little, hence the tolerance
    // of 0.5 in the check below.
    const QPoint to(from.x(), int(std::round(chart()->mapper()->priceToScreenY(93))));
    const int modifies = h.fake().modifyRequests();
    drag(from, to);
    ASSERT_TRUE(waitFor([&] { return std::abs(ledger("w_a")->price - 95) > 1e-9; })) << ledger("w_a")->price;
    EXPECT_NEAR(ledger("w_a")->price, 93, 0.5);
    // Eight moves and one release must lead to a single modify request, not to one per move.
    EXPECT_EQ(h.fake().modifyRequests() - modifies, 1);
    EXPECT_DOUBLE_EQ(ledger("w_b")->price, 90);
    EXPECT_EQ(h.fake().modifiesOf(QStringLiteral("w_b")), 0);
    EXPECT_TRUE(ledger("w_tp")->live() && ledger("w_sl")->live());
    h.settle();

    // The remove button of the 90 line cancels that order and nothing else.
    ASSERT_TRUE(waitFor([&] { return layoutOf(Kind::limitOrder, 90).has_value(); }));
    // Looked up only now, since the chart may have laid out its lines anew after the drag and
    // older rectangles could then miss the button.
    const auto other = layoutOf(Kind::limitOrder, 90);
    ASSERT_TRUE(other && other->removable);
    QTest::mouseClick(chart(), Qt::LeftButton, {}, other->removeRect.center().toPoint());
    // A cancelled order keeps its ledger entry and merely stops being live, so it can still be
    // looked up here.
    ASSERT_TRUE(waitFor([&] { return !ledger("w_b")->live(); }));
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("w_b")), 1);
    EXPECT_TRUE(ledger("w_a")->live());
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("w_a")), 0);
    EXPECT_TRUE(ledger("w_tp")->live() && ledger("w_sl")->live());
}

TEST_F(TradeLineWidgetJourney, TheTakeProfitRemoveButtonCancelsOnlyThatLeg)
{
    // Found by its trigger price of 130, as SetUp gives this order no limit price.
    const auto tp = layoutOf(Kind::takeProfit, 130);
    ASSERT_TRUE(tp && tp->removable);
    QTest::mouseClick(chart(), Qt::LeftButton, {}, tp->removeRect.center().toPoint());
    ASSERT_TRUE(waitFor([&] { return !ledger("w_tp")->live(); }));
    EXPECT_TRUE(ledger("w_sl")->live());
    EXPECT_TRUE(ledger("w_a")->live() && ledger("w_b")->live());
}
