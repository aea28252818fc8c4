#include <gtest/gtest.h>

#include "chart/chart_widget_rig.h"
#include "common/i18n/translation.h"
#include "common/services/order/order_row_rules.h"
#include "common/trading/trade_line_interaction_coordinator.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/binance_order_harness.h"

using namespace morvi;
using namespace morvi::test;
using Kind = qix::QixTradeLineType;
namespace R = OrderRowRules;

namespace {

// What the coordinator asked of the chart, in order.
struct ChartRecorder
{
    QStringList events;
    TradeLineInteractionCallbacks callbacks()
    {
        TradeLineInteractionCallbacks c;
        c.rememberPendingOverride = [this](const std::optional<qix::QixTradeLine>&, const qix::QixTradeLine& n) {
            events << QStringLiteral("remember:%1").arg(n.price);
        };
        c.clearPendingOverride = [this](const qix::QixTradeLine& l) { events << QStringLiteral("forget:%1").arg(l.price); };
        c.syncLines = [this] { events << QStringLiteral("sync"); };
        c.showLoading = [this](const QString& t) { events << QStringLiteral("loading:") + t; };
        c.hideLoading = [this] { events << QStringLiteral("hide"); };
        c.showError = [this](QString t) -> QCoro::Task<void> {
            events << QStringLiteral("error:") + t;
            co_return;
        };
        c.showWarning = [this](QString t) -> QCoro::Task<void> {
            events << QStringLiteral("warning:") + t;
            co_return;
        };
        return c;
    }
    QString error() const
    {
        for (const QString& e : events)
            if (e.startsWith(QLatin1String("error:")))
                return e.mid(6);
        return {};
    }
};

// A long BTCUSDT position of 0.02 at 100 with its TP (108) and SL (92) orders and two resting limit
// buys (97, 94) of the harness account on the fake Binance, read into the real order service, drawn
// on a real chart widget whose released lines go to the trading domain's coordinator.
struct World
{
    BinanceOrderHarness h;
    ChartTradeLineSource* source = nullptr;
    QList<qix::QixTradeLine> lines;
    std::optional<qix::QixTradeLineChangeDetails> released;
    qix::test::WidgetRig rig;
};

class TradeLineModifyJourney : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(build()); }
    void TearDown() override { w.reset(); }

    // A fresh world: the previous case changed the ledger.
    void build()
    {
        w.reset();
        w = std::make_unique<World>();
        ASSERT_TRUE(h().ready());
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        auto& reg = ServiceRegistry::instance();
        reg.put<TradeLineMutationGateway>(std::make_unique<OrderServiceTradeLineMutationGateway>(), true);
        w->source = &reg.put<ChartTradeLineSource>(std::make_unique<TradeLineInteractionCoordinator>(), true);
        FakeBinance::Position p;
        p.apiKey = h().account().apiKey;
        p.symbol = QStringLiteral("BTCUSDT");
        p.amount = 0.02;
        p.entryPrice = 100;
        h().fake().setPosition(p);
        for (const auto& [id, trigger, kind] : {std::tuple{"m_tp", 108.0, "TAKE_PROFIT_MARKET"},
                                                std::tuple{"m_sl", 92.0, "STOP_MARKET"}}) {
            OrderRequest r = base(id, OrderSide::sell, 0.02);
            r.type = OrderTypeKind::marketStopLoss;
            r.triggerPrice = trigger;
            r.reduceOnly = true;
            r.extra["closePosition"] = true;
            r.extra["algoOrderType"] = kind;
            r.extra["clientAlgoId"] = id;
            ASSERT_TRUE(h().submitRequest(r).success) << id;
        }
        for (const auto& [id, price] : {std::pair{"m_a", 97.0}, std::pair{"m_b", 94.0}}) {
            OrderRequest r = base(id, OrderSide::buy, 0.01);
            r.type = OrderTypeKind::limit;
            r.price = price;
            ASSERT_TRUE(h().submitRequest(r).success) << id;
        }
        h().settle();
        w->lines = w->source->buildLines(query());
        qix::QixChartWidgetParams params = w->rig.base();
        params.tradeLines = w->lines;
        World* world = w.get();
        params.onTradeLineChangeEnd = [world](const qix::QixTradeLineChangeDetails& d) { world->released = d; };
        w->rig.make(params);
    }
    BinanceOrderHarness& h() const { return w->h; }
    void rebuildLines()
    {
        w->lines = w->source->buildLines(query());
        w->rig.update([&](qix::QixChartWidgetParams& p) { p.tradeLines = w->lines; });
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
    static TradeLineQuery query() { return {QStringLiteral("BTCUSDT"), QStringLiteral("FUTURES"), std::nullopt}; }
    static TradeLineInteractionContext context()
    {
        return {QStringLiteral("BTCUSDT"), QStringLiteral("FUTURES"), std::nullopt, QStringLiteral("window")};
    }
    int indexOf(Kind kind, double price) const
    {
        for (int i = 0; i < w->lines.size(); ++i)
            if (w->lines[i].kind == kind && std::abs(w->lines[i].price - price) < 1e-9)
                return i;
        return -1;
    }
    // Drags the line's label on the chart to the price and hands the release to the coordinator.
    void drag(int index, double to, ChartRecorder& chart)
    {
        w->released.reset();
        ASSERT_TRUE(w->rig.chart->startTradeLineLabelDrag(index));
        w->rig.chart->updateTradeLineLabelDrag(w->rig.chart->mapToGlobal(QPointF(300, w->rig.yOf(to))));
        ASSERT_TRUE(w->rig.chart->endTradeLineLabelDrag());
        ASSERT_TRUE(w->released);
        ASSERT_TRUE(h().connectTradingSocket(true));
        h().run(w->source->commitTradeLine(context(), w->lines, *w->released, w->released->previousLine, chart.callbacks()));
    }
    QList<FakeBinance::LedgerOrder> live(const QString& type) const
    {
        QList<FakeBinance::LedgerOrder> out;
        for (const auto& o : h().fake().liveOrders(true))
            if (o.type == type)
                out.append(o);
        return out;
    }
    const FakeBinance::LedgerOrder* ledger(const char* id) const { return h().fake().orderByClientId(QString::fromLatin1(id)); }
    int algoPlacements() const
    {
        int n = 0;
        for (const auto& r : h().fake().requestsTo(QStringLiteral("/fapi/v1/algoOrder")))
            n += r.method == "POST";
        return n;
    }

    std::unique_ptr<World> w;
};

} // namespace

// Dragging the position's SL line: exactly that SL order is cancelled and one new one placed at the
// dropped price, unless a check refuses first (then nothing is cancelled), or the exchange refuses
// the cancel (then nothing is placed), or refuses the new order (then its refusal is shown).
TEST_F(TradeLineModifyJourney, StopLossDragReplacesExactlyThatOrderOrNothing)
{
    struct Case
    {
        const char* name;
        double lastPrice;    // the live price the service heard
        qint64 priceAgeMs;   // how long ago
        double target;
        int refuseCancels;
        int refuseAlgo;
        bool cancelled;      // the old SL is gone at the exchange
        bool replaced;       // a new SL rests at the target
        const char* text;    // a part of the message shown
    };
    const Case cases[] = {
        {"moved", 101, 0, 95, 0, 0, true, true, ""},
        {"past the current price", 97, 0, 99, 0, 0, false, false, "must be below the current"},
        {"the last price heard long ago", 101, 21'000, 95, 0, 0, true, true, ""},
        {"cancel refused while the order is open", 101, 0, 95, 2, 0, false, false, ""},
        {"new order refused after the cancel", 101, 0, 95, 0, 1, true, false, "Order would immediately trigger"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (round++ > 0) {
            ASSERT_NO_FATAL_FAILURE(build());
        }
        h().orders().updatePositionPrice(QStringLiteral("BTCUSDT"), c.lastPrice);
        h().clock().advance(c.priceAgeMs);
        const int sl = indexOf(Kind::stopLoss, 92);
        ASSERT_GE(sl, 0) << w->lines.size();
        const int placementsBefore = algoPlacements();
        h().fake().refuseCancels = c.refuseCancels;
        h().fake().refuseAlgoOrders = c.refuseAlgo;
        ChartRecorder chart;
        drag(sl, c.target, chart);
        h().fake().refuseCancels = 0;
        const QString shown = chart.error();
        EXPECT_TRUE(shown.contains(QString::fromLatin1(c.text))) << shown.toStdString();
        EXPECT_EQ(shown.isEmpty(), c.replaced) << chart.events.join(u',').toStdString();
        const auto stops = live(QStringLiteral("STOP_MARKET"));
        EXPECT_EQ(!ledger("m_sl")->live(), c.cancelled);
        if (c.replaced) {
            ASSERT_EQ(stops.size(), 1);
            EXPECT_NEAR(stops.first().stopPrice, c.target, 0.05);
            EXPECT_TRUE(stops.first().clientOrderId.startsWith(QLatin1String("qv_tpsl_drag_")));
            EXPECT_TRUE(stops.first().clientOrderId.endsWith(QLatin1String("_sl")));
        } else {
            EXPECT_EQ(stops.size(), c.cancelled ? 0 : 1);
        }
        // Checks refuse before anything is sent.
        if (!c.cancelled && c.refuseCancels == 0) {
            EXPECT_EQ(h().fake().cancelsOf(QStringLiteral("m_sl")), 0);
        }
        EXPECT_EQ(algoPlacements() - placementsBefore, c.cancelled ? 1 : 0);
        // Nothing else moves.
        EXPECT_TRUE(ledger("m_tp")->live());
        EXPECT_DOUBLE_EQ(ledger("m_tp")->stopPrice, 108);
        EXPECT_EQ(h().fake().cancelsOf(QStringLiteral("m_tp")), 0);
        EXPECT_TRUE(ledger("m_a")->live());
        EXPECT_TRUE(ledger("m_b")->live());
        h().settle();
        EXPECT_TRUE(h().violations().isEmpty()) << h().violations().join(u'\n').toStdString();
    }
}

// A stop-loss that fired before its drag's cancel landed: the cancel fails, the exchange reports the leg
// ended by firing, and no new stop-loss is placed on top of it; the trader is told it fired.
TEST_F(TradeLineModifyJourney, AStopLossThatFiredIsNotPlacedAgain)
{
    h().orders().updatePositionPrice(QStringLiteral("BTCUSDT"), 101);
    const int sl = indexOf(Kind::stopLoss, 92);
    ASSERT_GE(sl, 0);
    h().fake().endOrder(QStringLiteral("m_sl"), QStringLiteral("FINISHED"));
    const int placementsBefore = algoPlacements();
    ChartRecorder chart;
    drag(sl, 95, chart);
    EXPECT_EQ(algoPlacements(), placementsBefore) << chart.events.join(u',').toStdString();
    EXPECT_TRUE(live(QStringLiteral("STOP_MARKET")).isEmpty());
    EXPECT_TRUE(chart.error().contains(lookUpText("order_cancel_outcome_triggered"))) << chart.error().toStdString();
}

// Dragging a limit line: one "order.modify" for that order. A dropped connection after the amend is
// looked up (never sent again, never replaced); a method the socket does not know is replaced by a
// cancel and a new order for the remaining quantity.
TEST_F(TradeLineModifyJourney, LimitDragAmendsOnceAndShowsALostAnswer)
{
    using F = FakeBinance::WsOrderFault;
    struct Case
    {
        const char* name;
        std::optional<F> fault;
        double target;
        int modifies;
        bool moved;      // m_a itself rests at the target
        bool replaced;   // m_a was cancelled and a new order rests at the target
        bool refuseNewOrder = false;
        bool unanswered = false;  // the adapter's text without an answer is shown
    };
    const Case cases[] = {
        {"answered", std::nullopt, 96, 1, true, false},
        {"applied, connection lost before the answer", F::closeAfterAck, 95.5, 1, true, false, false, true},
        {"connection lost before the exchange acted", F::closeBeforeAck, 95, 1, false, false},
        {"refused by the exchange", F::rejectWithCode, 95, 1, false, false},
        {"method unknown to the socket", F::unsupportedMethod, 96.5, 1, false, true},
        {"method unknown, the new order refused after the cancel", F::unsupportedMethod, 96, 1, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuildLines();
        const FakeBinance::LedgerOrder* current = nullptr;
        for (const auto& o : h().fake().liveOrders(true))
            if (o.type == QLatin1String("LIMIT") && o.clientOrderId != QLatin1String("m_b"))
                current = h().fake().orderByClientId(o.clientOrderId);
        ASSERT_TRUE(current);
        const QString id = current->clientOrderId;
        const double before = current->price;
        const int index = indexOf(Kind::limitOrder, before);
        ASSERT_GE(index, 0) << before;
        const int modifies = h().fake().modifiesOf(id);
        const int liveBefore = int(h().fake().liveOrders(true).size());
        if (c.fault)
            h().fake().enqueueWsFault(*c.fault);
        h().fake().refuseOrderPlacements = c.refuseNewOrder ? 1 : 0;
        ChartRecorder chart;
        drag(index, c.target, chart);
        h().fake().clearWsFaults();
        const FakeBinance::LedgerOrder* dragged = h().fake().orderByClientId(id);
        EXPECT_LE(h().fake().modifiesOf(id) - modifies, c.modifies) << "never sent twice";
        EXPECT_EQ(dragged->live(), !c.replaced && !c.refuseNewOrder);
        EXPECT_NEAR(dragged->price, c.moved ? c.target : before, 1e-9);
        if (c.refuseNewOrder) {
            // The old order is gone and nothing replaced it: the new order's refusal is the answer.
            EXPECT_TRUE(chart.error().contains(QLatin1String("would immediately trigger"))) << chart.error().toStdString();
            EXPECT_EQ(int(h().fake().liveOrders(true).size()), liveBefore - 1);
            h().settle();
            EXPECT_TRUE(h().violations().isEmpty()) << h().violations().join(u'\n').toStdString();
            continue;
        }
        if (c.replaced) {
            QList<FakeBinance::LedgerOrder> at;
            for (const auto& o : h().fake().liveOrders(true))
                if (o.type == QLatin1String("LIMIT") && std::abs(o.price - c.target) < 1e-9)
                    at.append(o);
            ASSERT_EQ(at.size(), 1);
            EXPECT_DOUBLE_EQ(at.first().qty, 0.01);
        }
        EXPECT_EQ(int(h().fake().liveOrders(true).size()), liveBefore) << "one order for one order";
        EXPECT_EQ(chart.error().isEmpty(), (c.moved || c.replaced) && !c.unanswered) << chart.events.join(u',').toStdString();
        if (c.unanswered)
            EXPECT_TRUE(chart.error().contains(QLatin1String("closed before the exchange replied"))) << chart.error().toStdString();
        EXPECT_DOUBLE_EQ(ledger("m_b")->price, 94);
        EXPECT_EQ(h().fake().modifiesOf(QStringLiteral("m_b")), 0);
        h().settle();
        EXPECT_TRUE(h().violations().isEmpty()) << h().violations().join(u'\n').toStdString();
    }
}

// A TP/SL given with a conditional entry that has not filled is a pending record: a drag or clear
// changes the record in place and sends nothing.
TEST_F(TradeLineModifyJourney, PendingTriggeredTpSlIsChangedInPlace)
{
    const QString accountKey = h().account().accountKey;
    h().orders().lists().registerPendingBinanceFuturesTriggeredTpSl(accountKey, QStringLiteral("BTCUSDT"), OrderSide::buy,
                                                          QStringLiteral("qv_otsl_1"), QStringLiteral("qv_otsl_1_main"),
                                                          {}, 110.0, 90.0, QStringLiteral("latest"));
    const int before = algoPlacements();
    JsonObject main{{"platform", "BINANCE"}, {"symbol", "BTCUSDT"}, {"clientOrderId", "qv_otsl_1_main"},
                    {"type", "STOP_MARKET"}, {"side", "BUY"}};
    R::setText(main, "accountKey", accountKey);
    OrderResult r = h().run(h().orders().modifyTpSlPriceByAccountKeyImpl(accountKey, true, false, true, main, 112));
    ASSERT_TRUE(r.success) << r.message.value_or(QString()).toStdString();
    EXPECT_TRUE(JsonRead::boolean(*r.raw, "pending"));
    EXPECT_EQ(r.requestId, QStringLiteral("qv_otsl_1_tp"));
    r = h().run(h().orders().clearTpSlPriceByAccountKeyImpl(accountKey, true, false, false, main));
    ASSERT_TRUE(r.success);
    const auto records = h().orders().lists().pendingBinanceTriggeredTpSl(accountKey);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_DOUBLE_EQ(records.front()->tp, 112);
    EXPECT_DOUBLE_EQ(records.front()->sl, 0);
    EXPECT_EQ(algoPlacements(), before);
    EXPECT_EQ(h().fake().cancelsOf(QStringLiteral("m_sl")), 0);
    EXPECT_EQ(h().fake().cancelsOf(QStringLiteral("m_tp")), 0);
}

// The entry's checks and refusals, before anything reaches the exchange.
TEST_F(TradeLineModifyJourney, RefusalsComeBeforeAnythingIsSent)
{
    const QString accountKey = h().account().accountKey;
    OrderRow sl;
    for (const OrderRow& row : h().orders().futuresOpenOrders())
        if (R::trimmed(row, "clientAlgoId") == QLatin1String("m_sl"))
            sl = row;
    ASSERT_FALSE(sl.empty());
    OrderRow noSymbol = sl;
    noSymbol.erase("symbol");
    struct Case
    {
        const char* name;
        QString account;
        OrderRow row;
        double price;
        const char* reason;
        const char* text;
    };
    const Case cases[] = {
        {"no such account", QStringLiteral("Binance:id:99"), sl, 95, "account-not-found", "未找到账号"},
        {"a price of 0", accountKey, sl, 0, "price-invalid", "Stop loss price is invalid: 0"},
        {"a price that is no number", accountKey, sl, std::nan(""), "price-invalid", "price is invalid"},
        {"no symbol", accountKey, noSymbol, 95, "symbol-empty", "Missing trading pair"},
    };
    h().orders().updatePositionPrice(QStringLiteral("BTCUSDT"), 101);
    for (const Case& c : cases) {
        const OrderResult r = h().run(h().orders().modifyTpSlPriceByAccountKeyImpl(c.account, true, false, false, c.row, c.price));
        EXPECT_FALSE(r.success) << c.name;
        EXPECT_EQ(r.requestId, QString::fromLatin1(c.reason)) << c.name;
        EXPECT_TRUE(r.message.value_or(QString()).contains(QString::fromUtf8(c.text)))
            << c.name << ": " << r.message.value_or(QString()).toStdString();
    }
    // Other exchanges answer with their refusal and their text.
    h().orders();
    const OrderResult spotPosition = h().run(h().orders().modifyTpSlPriceByAccountKeyImpl(accountKey, false, true, true, sl, 110));
    EXPECT_EQ(spotPosition.requestId, QStringLiteral("spot-position-tpsl-not-supported"));
    EXPECT_EQ(h().fake().cancelsOf(QStringLiteral("m_sl")), 0);
    // A second change of the same order while the first runs is a call of its own.
    h().fake().enqueueWsFault(FakeBinance::WsOrderFault::holdReply);
    OrderRow limit;
    for (const OrderRow& row : h().orders().futuresOpenOrders())
        if (R::trimmed(row, "clientOrderId") == QLatin1String("m_a"))
            limit = row;
    ASSERT_TRUE(h().connectTradingSocket(true));
    auto first = h().orders().modifyLimitOrderPriceByAccountKeyImpl(accountKey, true, limit, 96);
    auto running = std::make_shared<bool>(false);
    auto runFirst = [](QCoro::Task<OrderResult> t, std::shared_ptr<bool> done) -> QCoro::Task<void> {
        co_await std::move(t);
        *done = true;
    }(std::move(first), running);
    ASSERT_TRUE(spinUntil([&] { return h().fake().heldReplies() == 1; }, 5000));
    const OrderResult second = h().run(h().orders().modifyLimitOrderPriceByAccountKeyImpl(accountKey, true, limit, 95));
    EXPECT_TRUE(second.success) << second.message.value_or(QString()).toStdString();
    h().fake().releaseHeldReplies();
    h().run(std::move(runFirst));
    EXPECT_EQ(h().fake().modifiesOf(QStringLiteral("m_a")), 2);
}
