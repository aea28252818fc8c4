/*
 * Plays drags and removals of trade lines end to end against a fake Binance. SetUp places a
 * position and its orders on the fake exchange, lets the order service read them and builds the
 * lines; the tests then act through ChartTradeLineSource. Results are checked from two sides: the
 * recorder holds what the chart was told, in order, and the fake's ledger and request counters
 * hold what the exchange got. The lines are a copy, so after a change they have to be built again
 * once h.settle() has run.
 */
#include <gtest/gtest.h>

#include "common/i18n/translation.h"
#include "common/trading/trade_line_interaction_coordinator.h"
#include "global/service_registry.h"
#include "support/async_wait.h"
#include "support/binance_order_harness.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::test;
using Kind = qix::QixTradeLineType;

namespace {

// What the coordinator asked of the chart, in order.
struct ChartRecorder
{
    // Texts of the form name:detail, with prices printed as plain numbers: a line remembered at 93
    // leaves remember:93.
    QStringList events;
    std::vector<std::pair<qix::QixTradeLine, qix::QixTradeLine>> remembered;

    // The callbacks capture this, so the recorder has to live until the task they were given to
    // has ended.
    TradeLineInteractionCallbacks callbacks()
    {
        TradeLineInteractionCallbacks c;
        c.rememberPendingOverride = [this](const std::optional<qix::QixTradeLine>& p, const qix::QixTradeLine& n) {
            remembered.emplace_back(p.value_or(qix::QixTradeLine{}), n);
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
        c.removeLocalLine = [this](int i) { events << QStringLiteral("remove-local:%1").arg(i); };
        c.clearDragStartLine = [this](int i) { events << QStringLiteral("clear-drag:%1").arg(i); };
        return c;
    }
    bool has(const QString& e) const { return events.contains(e); }
    bool hasPrefix(const QString& p) const
    {
        return std::any_of(events.begin(), events.end(), [&](const QString& e) { return e.startsWith(p); });
    }
};

// A long BTCUSDT position of 0.02 with its TP and SL orders and two resting limit orders, all of the
// harness's account on the fake Binance, read into the real order service.
class TradeLineJourney : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test acts on a
        // half-built account.
        ASSERT_TRUE(h.ready());
        TranslationHost::current().setLocale(AppLocale{QStringLiteral("en"), QStringLiteral("US")});
        Translation::ensureRegistered();
        auto& reg = ServiceRegistry::instance();
        reg.put<TradeLineMutationGateway>(std::make_unique<OrderServiceTradeLineMutationGateway>(), true);
        source = &reg.put<ChartTradeLineSource>(std::make_unique<TradeLineInteractionCoordinator>(), true);
        FakeBinance::Position p;
        p.apiKey = h.account().apiKey;
        p.symbol = QStringLiteral("BTCUSDT");
        p.amount = 0.02;
        p.entryPrice = 100;
        h.fake().setPosition(p);
        // Both are sells that close the position: the take profit triggers at 130, above the entry
        // of 100, the stop loss at 80, below it.
        for (const auto& [id, trigger, kind] : {std::tuple{"j_tp", 130.0, "TAKE_PROFIT_MARKET"},
                                                std::tuple{"j_sl", 80.0, "STOP_MARKET"}}) {
            OrderRequest r = base(id, OrderSide::sell, 0.02);
            r.type = OrderTypeKind::marketStopLoss;
            r.triggerPrice = trigger;
            r.reduceOnly = true;
            r.extra["closePosition"] = true;
            r.extra["algoOrderType"] = kind;
            ASSERT_TRUE(h.submitRequest(r).success) << id;
        }
        for (const auto& [id, price] : {std::pair{"j_a", 95.0}, std::pair{"j_b", 90.0}}) {
            OrderRequest r = base(id, OrderSide::buy, 0.01);
            r.type = OrderTypeKind::limit;
            r.price = price;
            ASSERT_TRUE(h.submitRequest(r).success) << id;
        }
        // The lines come from what the order service holds, so the harness settles first; building
        // them earlier could miss orders just placed.
        h.settle();
        lines = source->buildLines(query());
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
    // Finds a line by kind and price, with a tolerance of 1e-9 for the floating-point comparison.
    // Gives -1 when there is none, which must not reach drag or remove, as both read lines[index].
    int indexOf(Kind kind, double price) const
    {
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].kind == kind && std::abs(lines[i].price - price) < 1e-9)
                return i;
        return -1;
    }
    // Looks at the exchange's own record instead of the app's copy, and does so afresh on each
    // call.
    const FakeBinance::LedgerOrder* ledger(const char* id) { return h.fake().orderByClientId(QString::fromLatin1(id)); }
    // Runs one drag to its end. The source gets the line as it was and a copy at the new price,
    // while lines keeps the old one: a drag from 95 to 93 leaves 95 in the list until it is
    // rebuilt.
    void drag(int index, double to, ChartRecorder& chart)
    {
        const qix::QixTradeLine from = lines[index];
        h.run(source->commitTradeLine(context(), lines, {index, from, from.copyWith(to)}, from, chart.callbacks()));
    }
    void remove(int index, ChartRecorder& chart)
    {
        h.run(source->removeTradeLine(context(), lines, {index, lines[index]}, chart.callbacks()));
    }

    BinanceOrderHarness h;
    ChartTradeLineSource* source = nullptr;
    QList<qix::QixTradeLine> lines;
};

} // namespace

TEST_F(TradeLineJourney, LinesShowThePositionItsLegsAndTheLimitOrders)
{
    ASSERT_GE(indexOf(Kind::entry, 100), 0) << lines.size();
    EXPECT_GE(indexOf(Kind::takeProfit, 130), 0);
    EXPECT_GE(indexOf(Kind::stopLoss, 80), 0);
    EXPECT_GE(indexOf(Kind::limitOrder, 95), 0);
    EXPECT_GE(indexOf(Kind::limitOrder, 90), 0);
    // The position's lines come first; the protective orders add no lines of their own.
    EXPECT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0].kind, Kind::entry);
    EXPECT_FALSE(lines[0].draggable);
}

// A conditional order waiting for its trigger gives a limit-order line at its limit price.
TEST_F(TradeLineJourney, AStopLimitOrderGivesALineAtItsLimitPrice)
{
    for (const double price : {95.0, 90.0})
        ASSERT_GE(indexOf(Kind::limitOrder, price), 0);
    OrderRequest r = base("j_stop", OrderSide::buy, 0.01);
    r.type = OrderTypeKind::limitStopLoss;
    r.triggerPrice = 120;
    r.price = 121;
    ASSERT_TRUE(h.submitRequest(r).success);
    // The lines taken in SetUp do not know this order; it appears after the harness has settled
    // and they are built again.
    h.settle();
    lines = source->buildLines(query());
    ASSERT_GE(indexOf(Kind::limitOrder, 121), 0) << "drawn at its limit price";
}

TEST_F(TradeLineJourney, DragMovesExactlyThatOrderWithOneModify)
{
    struct Case
    {
        const char* name;
        std::optional<FakeBinance::WsOrderFault> fault;
        bool moved;         // the ledger shows the new price
        bool answered;      // the chart is told it moved (an amend without an answer shows its failure)
        const char* event;  // what the chart is told at the end
    };
    using F = FakeBinance::WsOrderFault;
    // The cases act on one order and build on each other. It starts at 95 and the targets are 93,
    // 92, 91 and 90: the first two moves land, so the last two both start from 92 and leave it
    // there.
    const Case cases[] = {
        {"answered", std::nullopt, true, true, "remember:93"},
        {"applied, connection lost before the answer", F::closeAfterAck, true, false, "error:"},
        {"lost before the exchange acted", F::closeBeforeAck, false, false, "error:"},
        {"refused", F::rejectWithCode, false, false, "error:"},
    };
    double target = 93;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines = source->buildLines(query());
        const double before = ledger("j_a")->price;
        const int index = indexOf(Kind::limitOrder, before);
        ASSERT_GE(index, 0);
        // The fake's counter runs on over the cases, so just the difference belongs to this drag.
        const int modifies = h.fake().modifyRequests();
        if (c.fault)
            h.fake().enqueueWsFault(*c.fault);
        ChartRecorder chart;
        drag(index, target, chart);
        // Drops a fault that was not used up, so that it cannot strike in the next case.
        h.fake().clearWsFaults();
        EXPECT_LE(h.fake().modifyRequests() - modifies, 1) << "a modify is never sent twice";
        // The ledger decides here because the chart cannot tell: in the second case it is shown an
        // error although the order did move from 93 to 92.
        EXPECT_DOUBLE_EQ(ledger("j_a")->price, c.moved ? target : before);
        EXPECT_DOUBLE_EQ(ledger("j_b")->price, 90);
        EXPECT_EQ(h.fake().modifiesOf(QStringLiteral("j_b")), 0);
        EXPECT_TRUE(chart.has(QStringLiteral("loading:modifying_order")));
        // The busy indicator goes last, whatever happened.
        EXPECT_EQ(chart.events.last(), QStringLiteral("hide")) << chart.events.join(u',').toStdString();
        // Without a confirmed price the lines are synced again; a confirmed one stays through the
        // remembered override and needs no sync.
        EXPECT_EQ(chart.has(QStringLiteral("sync")), !c.answered);
        if (c.answered) {
            EXPECT_TRUE(chart.has(QString::fromLatin1(c.event).replace(QStringLiteral("93"), QString::number(target))))
                << chart.events.join(u',').toStdString();
            EXPECT_FALSE(chart.hasPrefix(QStringLiteral("error:")));
        } else {
            EXPECT_TRUE(chart.hasPrefix(QStringLiteral("error:"))) << chart.events.join(u',').toStdString();
            EXPECT_TRUE(chart.has(QStringLiteral("forget:%1").arg(before)));
        }
        // The next case looks its line up by the ledger's price, so the app has to catch up first,
        // above all after the move whose answer was lost.
        h.settle();
        target -= 1;
    }
}

TEST_F(TradeLineJourney, DragThatResolvesToNothingSnapsBackWithAWarning)
{
    ChartRecorder chart;
    // Neither the price of 77 nor the group fits an order, and with two buy orders resting there
    // is no sole candidate to fall back on.
    qix::QixTradeLine ghost = lines[indexOf(Kind::limitOrder, 95)];
    ghost.price = 77;
    ghost.groupKey = QStringLiteral("group:nothing");
    lines.append(ghost);
    drag(int(lines.size()) - 1, 76, chart);
    // Neither loading nor hide appears, as the drag is given up before anything is sent. The
    // override is forgotten ahead of the sync, so the redraw no longer finds it.
    EXPECT_EQ(chart.events, (QStringList{QStringLiteral("forget:77"), QStringLiteral("sync"),
                                         QStringLiteral("warning:trade_line_target_not_found")}));
    EXPECT_EQ(h.fake().modifyRequests(), 0);
}

// A conditional main order's line cannot be dragged: it goes back without a word and nothing is sent.
TEST_F(TradeLineJourney, TriggerMainOrderLineIsPutBackSilently)
{
    OrderRequest r = base("j_stop", OrderSide::buy, 0.01);
    r.type = OrderTypeKind::limitStopLoss;
    r.triggerPrice = 120;
    r.price = 121;
    ASSERT_TRUE(h.submitRequest(r).success);
    h.settle();
    lines = source->buildLines(query());
    const int trigger = indexOf(Kind::limitOrder, 121);
    ASSERT_GE(trigger, 0);
    ChartRecorder chart;
    drag(trigger, 125, chart);
    EXPECT_EQ(chart.events, (QStringList{QStringLiteral("forget:121"), QStringLiteral("sync")}));
    EXPECT_EQ(h.fake().modifyRequests(), 0);
    // Rules out a move made by cancelling the order and placing it anew.
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("j_stop")), 0);
}

TEST_F(TradeLineJourney, SecondChangeOfTheSameOrderIsRefusedWhileTheFirstRuns)
{
    const int index = indexOf(Kind::limitOrder, 95);
    ASSERT_GE(index, 0);
    h.fake().enqueueWsFault(FakeBinance::WsOrderFault::holdReply);
    ChartRecorder first, second, removal;
    const qix::QixTradeLine from = lines[index];
    // A QCoro task starts running at the call, so the first change is already under way before
    // anything waits for it.
    QCoro::Task<void> running =
        source->commitTradeLine(context(), lines, {index, from, from.copyWith(94)}, from, first.callbacks());
    // Waits up to 5000 ms until the fake holds the reply to the first modify; from then on the
    // change is surely unfinished when the drag and the removal below come in.
    ASSERT_TRUE(spinUntil([&] { return h.fake().heldReplies() == 1; }, 5000));
    drag(index, 92, second);
    remove(index, removal);
    EXPECT_TRUE(second.has(QStringLiteral("warning:trade_line_order_busy"))) << second.events.join(u',').toStdString();
    EXPECT_TRUE(removal.hasPrefix(QStringLiteral("error:"))) << removal.events.join(u',').toStdString();
    h.fake().releaseHeldReplies();
    // Finishes the first change while its recorder is still alive. The order ends at 94, not at
    // the 92 of the refused drag.
    h.run(std::move(running));
    EXPECT_EQ(h.fake().modifiesOf(QStringLiteral("j_a")), 1);
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("j_a")), 0);
    EXPECT_DOUBLE_EQ(ledger("j_a")->price, 94);
    EXPECT_TRUE(ledger("j_a")->live());
}

TEST_F(TradeLineJourney, RemoveButtonCancelsOnlyWhatTheLineStandsFor)
{
    // A limit line: that order, nothing else.
    ChartRecorder limit;
    remove(indexOf(Kind::limitOrder, 90), limit);
    EXPECT_FALSE(ledger("j_b")->live());
    EXPECT_TRUE(ledger("j_a")->live());
    EXPECT_TRUE(limit.has(QStringLiteral("loading:cancelling_order")));
    EXPECT_EQ(limit.events.last(), QStringLiteral("hide"));
    // The position's TP line: only the TP order goes; the SL and the position stay.
    h.settle();
    // Indexes from the old list would still count the cancelled line at 90, so the take profit is
    // looked up in a new one.
    lines = source->buildLines(query());
    ChartRecorder tp;
    remove(indexOf(Kind::takeProfit, 130), tp);
    EXPECT_FALSE(ledger("j_tp")->live()) << tp.events.join(u',').toStdString();
    EXPECT_TRUE(ledger("j_sl")->live());
    EXPECT_TRUE(ledger("j_a")->live());
    EXPECT_EQ(h.fake().cancelsOf(QStringLiteral("j_sl")), 0);
    EXPECT_TRUE(tp.has(QStringLiteral("remember:0")));  // hidden while the exchange works
    // A line that matches no order only leaves the chart.
    ChartRecorder ghost;
    // By now j_a is the one limit order left; taking it for want of a better match would cancel an
    // order the line does not stand for.
    qix::QixTradeLine stray = lines[indexOf(Kind::limitOrder, 95)];
    stray.price = 55;
    stray.groupKey = QStringLiteral("group:gone");
    lines.append(stray);
    remove(int(lines.size()) - 1, ghost);
    EXPECT_EQ(ghost.events, QStringList{QStringLiteral("remove-local:%1").arg(lines.size() - 1)});
    // Out-of-range indexes do nothing.
    ChartRecorder none;
    // The size is one past the last valid index. Both calls go to the source directly, since
    // remove() would read lines[index] first.
    h.run(source->removeTradeLine(context(), lines, {int(lines.size()), stray}, none.callbacks()));
    h.run(source->removeTradeLine(context(), lines, {-1, stray}, none.callbacks()));
    EXPECT_TRUE(none.events.isEmpty());
}
