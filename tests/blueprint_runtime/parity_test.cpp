// Backtest, paper and live passes over the same closed candles give the same intents bar for bar.

#include <QCoro/QCoroTask>

#include "blueprint_runtime/runtime_test_support.h"

namespace morvi::test {
namespace {

// Serves the candles closed by `now` and keeps the account position of the orders it accepted.
class ScriptedGateway : public BlueprintRuntimeGateway
{
public:
    explicit ScriptedGateway(std::vector<Candle> bars) : m_bars(std::move(bars)) {}

    qint64 now = 0;
    struct Order
    {
        QString intentId;
        QString side;
        QString unit;
        double quantity;
        bool close;
    };
    std::vector<Order> orders;
    bool serveCandles = true;

    QCoro::Task<BlueprintRuntimeMarketSnapshot> buildMarketSnapshot(BlueprintRuntimeGatewayContext,
                                                                    BlueprintRuntimeDataRequests requests,
                                                                    QStringList symbols) override
    {
        BlueprintRuntimeMarketSnapshot s;
        const int closed = int(std::min<qint64>(qint64(m_bars.size()), std::max<qint64>(0, (now - kT0) / kMinute)));
        if (serveCandles && closed > 0) {
            for (const QString& symbol : symbols) {
                s.lastPrices.insert(symbol, m_bars[std::size_t(closed - 1)].close);
                for (const auto& [tf, limits] : requests)
                    for (const qint64 limit : limits) {
                        JsonArray o, h, l, c, v, t;
                        for (int i = std::max(0, closed - int(limit)); i < closed; ++i) {
                            o.emplace_back(m_bars[std::size_t(i)].open);
                            h.emplace_back(m_bars[std::size_t(i)].high);
                            l.emplace_back(m_bars[std::size_t(i)].low);
                            c.emplace_back(m_bars[std::size_t(i)].close);
                            v.emplace_back(1.0);
                            t.emplace_back(kT0 + i * kMinute);
                        }
                        const QString key = BlueprintRuntimeMarketSnapshot::ohlcvKey(symbol, tf, limit);
                        s.closeSeries.set(toStd(key), c);
                        s.ohlcvPayloads.set(toStd(key),
                                            JsonObject{{"open", o}, {"high", h}, {"low", l}, {"close", c}, {"volume", v}, {"time", t}});
                    }
            }
        }
        const double q = m_position;
        s.account = JsonObject{
            {"balance", JsonObject{{"usdt", 10000.0}}},
            {"position", std::abs(q) > 1e-9 ? JsonObject{{"symbol", "BTCUSDT"}, {"size", std::abs(q)},
                                                         {"side", q > 0 ? "long" : "short"}, {"entryPrice", m_entry}}
                                            : JsonObject{{"size", 0.0}, {"side", "flat"}}}};
        co_return s;
    }

    QCoro::Task<BlueprintRuntimeLiveOrderResult> submitLiveOrder(BlueprintRuntimeGatewayContext, JsonObject, QString intentId,
                                                                 QString, QString unit, double ref, double quantity,
                                                                 bool close, QString side, QString) override
    {
        orders.push_back({intentId, side, unit, quantity, close});
        const double base = unit == u"quote" ? quantity / ref : quantity;
        m_position += side == u"BUY" ? base : -base;
        m_entry = ref;
        BlueprintRuntimeLiveOrderResult r;
        r.accepted = true;
        r.status = "LIVE_ACCEPTED";
        r.reason = "accepted";
        r.requestId = "req-" + intentId;
        co_return r;
    }

    QCoro::Task<BlueprintRuntimeLiveOrderResult> closeLivePosition(QString side, BlueprintRuntimeGatewayContext,
                                                                   QString intentId, QString, double) override
    {
        orders.push_back({intentId, side, "base", std::abs(m_position), true});
        m_position = 0;
        BlueprintRuntimeLiveOrderResult r;
        r.accepted = true;
        r.status = "LIVE_ACCEPTED";
        r.reason = "closed";
        co_return r;
    }

private:
    std::vector<Candle> m_bars;
    double m_position = 0;
    double m_entry = 0;
};

// The hand strategy with fixed sizes and no protective exits (those are a backtest rule).
GraphBuilder parityGraph()
{
    GraphBuilder g = handStrategyGraph();
    BlueprintDocument doc = g.doc();
    GraphBuilder out;
    for (const auto& n : doc.nodes()) {
        if (n.id() == u"st")
            continue;
        std::string params = writeJson(n.params());
        if (n.id() == u"short")
            params = R"({"direction":"short","qtyMode":"fixed","qty":1000,"entryId":"Short"})";
        out.node(n.id(), n.schemaId(), params.c_str());
    }
    for (const auto& c : doc.connections()) {
        if (c.fromNodeId() == u"st")
            continue;
        if (c.flowKind() == BlueprintFlowKind::data)
            out.data(c.id(), c.fromNodeId(), c.fromPortKey(), c.toNodeId(), c.toPortKey());
        else
            out.event(c.id(), c.fromNodeId(), c.fromPortKey(), c.toNodeId(), c.toPortKey());
    }
    out.metadata(R"({"symbol":"BTCUSDT","interval":"1m","marketType":"futures"})");
    return out;
}

struct Signal
{
    int bar;
    QString source;
    QString side;
    QString type;
    double qty;
    bool operator==(const Signal& o) const
    {
        return bar == o.bar && source == o.source && side == o.side && type == o.type && std::abs(qty - o.qty) <= 1e-9 * std::max(1.0, std::abs(qty));
    }
};

std::ostream& operator<<(std::ostream& os, const Signal& s)
{
    return os << s.bar << ' ' << s.source.toStdString() << ' ' << s.side.toStdString() << ' ' << s.type.toStdString() << ' ' << s.qty;
}

class ParityTest : public RuntimeTest
{
protected:
    std::vector<Signal> runMounted(const QString& mode, const std::shared_ptr<const CompiledBlueprint>& compiled,
                                   std::vector<BlueprintRuntimeExecuteResult>* all = nullptr)
    {
        auto gateway = std::make_shared<ScriptedGateway>(handCandles());
        m_gateway = gateway;
        BlueprintRuntimeService service({nullptr, gateway, nullptr, nullptr});
        BlueprintRuntimeState state;
        std::vector<Signal> out;
        for (int bar = 0; bar < 40; ++bar)
            for (int k = 0; k < 3; ++k) {  // a mount's timer ticks several times per bar
                const qint64 now = kT0 + (bar + 1) * kMinute + k * 20000;
                gateway->now = now;
                auto r = QCoro::waitFor(service.executeOnce(compiled, false, mode, state, now));
                for (const auto& i : r.orderIntents)
                    out.push_back({bar, i.sourceNodeId, i.side, i.orderType, i.qty});
                state = r.nextRuntimeState;
                if (all)
                    all->push_back(std::move(r));
            }
        return out;
    }
    std::shared_ptr<ScriptedGateway> m_gateway;
};

TEST_F(ParityTest, BacktestPaperAndLiveGiveTheSameIntentsBarForBar)
{
    const auto compiled = compileOrFail(parityGraph().doc());
    BlueprintRuntimeService service;
    std::vector<Signal> backtest;
    const auto results = runBacktest(service, compiled, seedBacktest(handCandles()), 40);
    for (int bar = 0; bar < 40; ++bar)
        for (const auto& i : results[std::size_t(bar)].orderIntents)
            backtest.push_back({bar, i.sourceNodeId, i.side, i.orderType, i.qty});
    // The last bar's order has no later bar in a backtest; the mounted runs send it.
    ASSERT_FALSE(backtest.empty());
    EXPECT_EQ(results.back().orderIntents.back().status, QStringLiteral("UNFILLED"));

    const std::vector<Signal> paper = runMounted("paper", compiled);
    const std::vector<Signal> live = runMounted("live", compiled);
    EXPECT_EQ(paper, backtest);
    EXPECT_EQ(live, backtest);
    ASSERT_EQ(m_gateway->orders.size(), live.size());
    // Opening orders go out as quote amounts, closes as the whole position.
    for (std::size_t i = 0; i < live.size(); ++i) {
        if (live[i].type == u"close_position") {
            EXPECT_TRUE(m_gateway->orders[i].close);
        } else {
            EXPECT_EQ(m_gateway->orders[i].unit, QStringLiteral("quote"));
        }
    }
    // The signals: short 10 at bar 4, long 8 at 12 (leaves a short of 2), long 8 at 20 (a long of 6),
    // the close of that long at 22, shorts at 31 and 39.
    QList<int> bars;
    for (const auto& s : backtest)
        bars.push_back(s.bar);
    EXPECT_EQ(bars, (QList<int>{4, 12, 20, 22, 31, 39}));
}

// The hand strategy on paper: fills at the last close with 5 bps slippage, 4 bps taker fee, sizes
// from the account balance of 10000 (the percent entries take 1000 each), and no protective exits.
//  bar 4  short 1000/100 = 10 at 100 x 0.9995 = 99.95, fee 10 x 99.95 x 4e-4 = 0.3998
//  bar 12 long 1000/125 = 8 at 125 x 1.0005 = 125.0625, fee 0.4002; it reduces the short of 10 to 2:
//         gross (99.95 - 125.0625) x 8 = -200.9, net -201.3002
//  bar 20 long 8 at 125.0625 again, fee 0.4002: closes the short of 2 (gross -50.225) and leaves a
//         long of 6 at 125.0625; net -50.6252
//  bar 22 close 6 at 122.5 x 0.9995 = 122.43875, fee 0.293853; gross -15.7425, net -16.036353
//  bar 31 short 1000/100.5 at 100.44975, bar 39 short 1000/100.8 at 100.7496, fee 0.3998 each
TEST_F(ParityTest, PaperFillsTheHandStrategyAtLastPriceWithSlippage)
{
    struct Row
    {
        int bar;
        const char* side;
        double qty, price, fee, pnl;
    } rows[] = {
        {4, "SELL", 10, 99.95, 0.3998, -0.3998},
        {12, "BUY", 8, 125.0625, 0.4002, -201.3002},
        {20, "BUY", 8, 125.0625, 0.4002, -50.6252},
        {22, "SELL", 6, 122.43875, 0.293853, -16.036353},
        {31, "SELL", 1000 / 100.5, 100.44975, 0.3998, -0.3998},
        {39, "SELL", 1000 / 100.8, 100.7496, 0.3998, -0.3998},
    };
    std::vector<BlueprintRuntimeExecuteResult> all;
    runMounted("paper", compileOrFail(handStrategyGraph().doc()), &all);
    std::size_t n = 0;
    for (std::size_t pass = 0; pass < all.size(); ++pass)
        for (const auto& i : all[pass].orderIntents) {
            ASSERT_LT(n, std::size(rows));
            const Row& r = rows[n++];
            EXPECT_EQ(int(pass / 3), r.bar);
            EXPECT_EQ(i.status, QStringLiteral("FILLED_MARKET"));
            EXPECT_EQ(i.side, QLatin1String(r.side));
            EXPECT_NEAR(i.qty, r.qty, 1e-9);
            EXPECT_NEAR(i.fillPrice, r.price, 1e-9);
            EXPECT_NEAR(i.fee, r.fee, 1e-9);
            EXPECT_NEAR(i.realizedPnl, r.pnl, 1e-9);
            EXPECT_EQ(i.reason, text("blueprint_runtime_order_reason_market_slippage_fill"));
        }
    EXPECT_EQ(n, std::size(rows));
}

// Paper fills at the mock price; a live run never sends an order priced from mock data.
TEST_F(ParityTest, LiveRunsNeverTradeOnMockData)
{
    const auto compiled = compileOrFail(parityGraph().doc());
    for (const char* mode : {"live"}) {
        auto gateway = std::make_shared<ScriptedGateway>(handCandles());
        gateway->serveCandles = false;
        BlueprintRuntimeService service({nullptr, gateway, nullptr, nullptr});
        BlueprintRuntimeState state;
        int refused = 0;
        int other = 0;
        for (int pass = 0; pass < 40; ++pass) {
            const qint64 now = kT0 + (pass + 1) * kMinute;
            gateway->now = now;
            auto r = QCoro::waitFor(service.executeOnce(compiled, false, mode, state, now));
            for (const auto& i : r.orderIntents)
                (i.reason == text("blueprint_runtime_order_reason_market_data_not_ready") ? refused : other) += 1;
            state = r.nextRuntimeState;
        }
        EXPECT_EQ(other, 0) << mode;
        EXPECT_TRUE(gateway->orders.empty()) << mode;
        (void)refused;  // mock prices may or may not cross the thresholds; none may trade
    }
}

TEST_F(ParityTest, AnOhlcvMapStoredInAnEarlierPassIsNoMarketData)
{
    const auto compiled = compileOrFail(parityGraph().doc());
    auto gateway = std::make_shared<ScriptedGateway>(handCandles());
    BlueprintRuntimeService service({nullptr, gateway, nullptr, nullptr});
    // First pass with candles; the node stores its map in the state.
    gateway->now = kT0 + 5 * kMinute;
    auto first = QCoro::waitFor(service.executeOnce(compiled, true, "paper", {}, gateway->now));
    ASSERT_TRUE(first.nextRuntimeState.contains("market.ohlcv.BTCUSDT.1m"));
    // Next pass without candles: the stored map must not be read again.
    gateway->serveCandles = false;
    auto second = QCoro::waitFor(service.executeOnce(compiled, true, "paper", first.nextRuntimeState, gateway->now + 1000));
    for (const auto& t : second.nodeTraces)
        if (t.nodeId == u"k" && t.phase == u"data_prepass") {
            const JsonArray& close = bpr::field(t.outputs, "close").get_array();
            EXPECT_EQ(close.size(), 20u);  // mock series of the limit, not the 5 stored closes
        }
    // Candles the caller attaches for this pass do count.
    BlueprintRuntimeState attached = first.nextRuntimeState;
    attached.set("market.ohlcv.BTCUSDT.1m", json(R"({"close":[1,2,3],"open":[1,2,3],"high":[1,2,3],"low":[1,2,3],"volume":[1,1,1],"time":[1,2,3]})"));
    auto third = QCoro::waitFor(service.executeOnce(compiled, true, "paper", attached, gateway->now + 2000));
    for (const auto& t : third.nodeTraces) {
        if (t.nodeId == u"k" && t.phase == u"data_prepass") {
            EXPECT_EQ(bpr::field(t.outputs, "close").get_array().size(), 3u);
        }
    }
}

} // namespace
} // namespace morvi::test
