// Live matching against a recording gateway: the guards, sizing, write-back and TP/SL requests;
// and order plots drawn at fills through the chart outputs.

#include <QCoro/QCoroTask>

#include "blueprint_runtime/runtime_test_support.h"

namespace morvi::test {
namespace {

// Each override first records its arguments and then answers, so refused and pending orders count
// as calls too. Tests read calls to see what was sent and set next to choose the answer.
class RecordingGateway : public BlueprintRuntimeGateway
{
public:
    // One record serves the three request kinds. Fields that a kind does not fill keep a neutral
    // value, so check kind before reading the others.
    struct Call
    {
        QString kind;
        QString unit;
        double quantity = 0;
        bool close = false;
        std::optional<double> stopLoss, takeProfit;
    };
    std::vector<Call> calls;
    // The answer stays in force for later submits and closes until a test assigns another one.
    // Tests that change it therefore depend on the order of their steps.
    BlueprintRuntimeLiveOrderResult next{true, "LIVE_ACCEPTED", "ok", "req-1", {}};

    QCoro::Task<BlueprintRuntimeLiveOrderResult> submitLiveOrder(BlueprintRuntimeGatewayContext, JsonObject, QString, QString,
                                                                 QString unit, double, double quantity, bool close,
                                                                 QString, QString) override
    {
        calls.push_back({"submit", unit, quantity, close, {}, {}});
        BlueprintRuntimeLiveOrderResult r = next;
        co_return r;
    }
    QCoro::Task<BlueprintRuntimeLiveOrderResult> closeLivePosition(QString, BlueprintRuntimeGatewayContext, QString, QString,
                                                                   double) override
    {
        // The quantity handed to a full close is not recorded; the 0 here is a placeholder and
        // says nothing about the size that was asked for.
        calls.push_back({"close", {}, 0, true, {}, {}});
        BlueprintRuntimeLiveOrderResult r = next;
        co_return r;
    }
    QCoro::Task<BlueprintRuntimeLiveOrderResult> updateLivePositionTpSl(BlueprintRuntimeGatewayContext, QString,
                                                                        std::optional<double> sl, QString,
                                                                        std::optional<double> tp) override
    {
        // This request ignores next and is accepted each time, with its own status. Stop loss
        // comes before take profit, both in the signature and in the record.
        calls.push_back({"tpsl", {}, 0, false, sl, tp});
        BlueprintRuntimeLiveOrderResult r;
        r.accepted = true;
        r.status = "LIVE_TPSL_UPDATED";
        co_return r;
    }
};

class LiveMatchingTest : public RuntimeTest
{
protected:
    // Runs one matching pass over the intents. The pass is new on each call but works on the
    // fixture's state, so counters, flags and limits left by one call affect the next call in the
    // same test. An empty mountId gives an unmounted pass, which goes ahead without the
    // confirmation flag.
    bpr::MatchResult live(std::vector<BlueprintRuntimeOrderIntent> intents, const QString& mountId = {})
    {
        bpr::EngineDeps deps{&BlueprintNodeCatalog::instance(), &gateway, nullptr, nullptr};
        bpr::RuntimePass pass(deps, state, kT0, "live");
        pass.context.mountId = mountId;
        pass.snapshot = snapshot;
        // Blocks until the coroutine has finished, so the pass and the deps on this stack frame
        // outlive it.
        return QCoro::waitFor(pass.matchOrderIntentsLive(std::move(intents)));
    }
    // The id is built from the type alone, so two intents of one type in a pass share it. The
    // extra text has to be a JSON object, since get_object does not check the kind.
    static BlueprintRuntimeOrderIntent intent(const char* type, const char* side, double qty, const char* extra = "{}")
    {
        BlueprintRuntimeOrderIntent i;
        i.intentId = QStringLiteral("id_%1").arg(QLatin1String(type));
        i.symbol = "BTCUSDT";
        i.side = side;
        i.qty = qty;
        i.orderType = type;
        i.status = "INTENT";
        i.extra = json(extra).get_object();
        return i;
    }
    RecordingGateway gateway;
    BlueprintRuntimeState state;
    BlueprintRuntimeMarketSnapshot snapshot;
};

TEST_F(LiveMatchingTest, GuardsRefuseWithoutCallingTheGateway)
{
    snapshot.lastPrices.insert("BTCUSDT", 20000);
    // A mounted pass needs its confirmation.
    auto r = live({intent("place_market", "BUY", 0.01)}, "mount-1");
    EXPECT_EQ(r.intents[0].status, QStringLiteral("LIVE_REJECTED"));
    EXPECT_EQ(r.intents[0].reason, text("blueprint_runtime_live_rejected_unconfirmed"));
    state.set("runtime.liveConfirmed", true);
    // Order value above the mount's limit.
    state.set("risk.maxOrderValue", 100);
    // 0.01 at the last price of 20000 is worth 200, above the limit of 100. The refusal text
    // carries both figures with two decimals.
    r = live({intent("place_market", "BUY", 0.01)}, "mount-1");
    EXPECT_EQ(r.intents[0].reason,
              lookUpTextWithParams("blueprint_runtime_live_rejected_order_value_limit", {{"value", "200.00"}, {"limit", "100.00"}}));
    state.remove("risk.maxOrderValue");
    // Daily count.
    state.set("risk.maxDailyOrders", 1);
    // The open uses up the single order of the day, so the close behind it in the same pass is
    // refused: closes count against the limit as well.
    r = live({intent("place_market", "BUY", 0.01), intent("close_position", "SELL", 0.01, R"({"qtyMode":"quantity"})")});
    EXPECT_EQ(r.intents[0].status, QStringLiteral("LIVE_ACCEPTED"));
    EXPECT_EQ(r.intents[1].reason, lookUpTextWithParams("blueprint_runtime_live_rejected_daily_order_limit", {{"limit", "1"}}));
    // One call in total also proves that the two refusals before this pass never reached the
    // gateway.
    EXPECT_EQ(gateway.calls.size(), 1u);
    // The gateway's request id is written back to the state under the intent's id.
    EXPECT_EQ(bpr::textOf(state.value("live.request.id_place_market")), QStringLiteral("req-1"));
    // Mock market data is never traded.
    state.remove("risk.maxDailyOrders");
    // The flag in the intent's extra is enough for a refusal although a price is known and both
    // limits are gone. The call count stays at 1.
    r = live({intent("place_market", "BUY", 0.01, R"({"marketDataReady":false})")});
    EXPECT_EQ(r.intents[0].reason, text("blueprint_runtime_order_reason_market_data_not_ready"));
    EXPECT_EQ(gateway.calls.size(), 1u);
}

TEST_F(LiveMatchingTest, SizingSamePassOpensAndTheFullCloseFlag)
{
    snapshot.lastPrices.insert("BTCUSDT", 20000);
    // In percent mode openAmount is the quote amount to send: 50, not the 200 that 0.01 at 20000
    // would give. The second open is skipped because the first was already requested in this pass.
    auto r = live({intent("place_market", "BUY", 0.01, R"({"qtyMode":"percent","openAmount":50})"),
                   intent("place_market", "BUY", 0.01, R"({"qtyMode":"fixed"})")});
    ASSERT_EQ(gateway.calls.size(), 1u);
    EXPECT_EQ(gateway.calls[0].unit, QStringLiteral("quote"));
    EXPECT_EQ(gateway.calls[0].quantity, 50);
    EXPECT_EQ(r.intents[1].status, QStringLiteral("LIVE_SKIPPED"));
    EXPECT_EQ(r.intents[1].reason, text("blueprint_runtime_live_reason_open_requested_same_bar"));
    r = live({intent("place_market", "SELL", 0.01, R"({"qtyMode":"percent"})")});
    EXPECT_EQ(gateway.calls.back().quantity, 200);  // 0.01 at 20000 as a quote amount
    // With no qtyMode the order goes out in base units, so no price conversion is involved.
    r = live({intent("place_market", "SELL", 0.01)});
    EXPECT_EQ(gateway.calls.back().unit, QStringLiteral("base"));
    // An open whose outcome is unknown may be on the exchange: the second open of the pass is not sent, the
    // day's counter counts it, and it is reported as neither accepted nor rejected.
    gateway.next = {false, "LIVE_PENDING", "no answer", "req-2", {}};
    // Taken as a starting point because the opens above have already been counted; only the
    // difference matters here.
    const qint64 counted = bpr::toInt(state.value("live.orderCount.value"));
    std::size_t before = gateway.calls.size();
    r = live({intent("place_market", "BUY", 0.01), intent("place_market", "BUY", 0.01)});
    EXPECT_EQ(gateway.calls.size(), before + 1);
    ASSERT_EQ(r.intents.size(), 2u);
    EXPECT_EQ(r.intents[0].status, QStringLiteral("LIVE_PENDING"));
    EXPECT_EQ(r.intents[1].status, QStringLiteral("LIVE_SKIPPED"));
    // The count goes up by one although the order was not accepted: the unknown outcome counts,
    // the skipped second open does not.
    EXPECT_EQ(bpr::toInt(state.value("live.orderCount.value")), counted + 1);
    EXPECT_TRUE(r.diagnostics.empty());
    // A refused first open lets the second one go.
    gateway.next = {false, "LIVE_REJECTED", "refused", {}, {}};
    before = gateway.calls.size();
    // Only an accepted or pending open blocks the next one in the pass. Both opens are refused
    // here, and both reach the gateway.
    r = live({intent("place_market", "BUY", 0.01), intent("place_market", "BUY", 0.01)});
    EXPECT_EQ(gateway.calls.size(), before + 2);
    gateway.next = {true, "LIVE_ACCEPTED", "ok", "req-1", {}};

    // A full close that finds no position: the gateway's refusal sets the flag, later ones are dropped.
    gateway.next = {false, "LIVE_SKIPPED", "No open position to close.", {}, {}};
    r = live({intent("close_position", "SELL", 0)});
    EXPECT_EQ(gateway.calls.back().kind, QStringLiteral("close"));
    EXPECT_TRUE(bpr::toBool(state.value("live.closeNoPosition.BTCUSDT")));
    const std::size_t calls = gateway.calls.size();
    // The flag is kept per symbol. While it is set, a repeated close with nothing to close
    // vanishes from the result instead of coming back as skipped.
    r = live({intent("close_position", "SELL", 0)});
    EXPECT_TRUE(r.intents.empty());
    EXPECT_EQ(gateway.calls.size(), calls);
    // An accepted full close clears the position and sets the flag.
    gateway.next = {true, "LIVE_ACCEPTED", "ok", {}, JsonObject{{"normalizedQuantity", 0.012}}};
    // The flag is still set from the closes above. This close goes out all the same, now that the
    // state holds a position and the intent a quantity.
    state.set("position.BTCUSDT.qty", 0.0123);
    r = live({intent("close_position", "SELL", 0.0123)});
    ASSERT_EQ(r.intents.size(), 1u);
    // The size the gateway reports, 0.012, replaces the requested 0.0123 and is also noted in
    // extra. The stored position still goes to 0 rather than keeping the difference of 0.0003.
    EXPECT_EQ(r.intents[0].qty, 0.012);
    EXPECT_EQ(bpr::toDouble(bpr::field(r.intents[0].extra, "gatewayAdjustedQty")), 0.012);
    EXPECT_EQ(bpr::toDouble(state.value("position.BTCUSDT.qty")), 0);
}

TEST_F(LiveMatchingTest, TakeProfitAndStopLossFromPricesPointsOrPercentages)
{
    // Prices are worked out from the entry price of 100. An explicit tp of 110 wins over 50
    // percent, which would give 150; 5 profit points give 105 and also win over the percentage.
    // For a short the stop lies above the entry: 2 percent gives 102. A loss of 150 points would
    // put a long's stop at -50, so no usable price is left and the request is refused.
    struct Case
    {
        const char* position;  // account position
        const char* extra;
        // Empty means that this side must not be sent at all.
        std::optional<double> tp, sl;
        const char* reason;    // local refusal, no gateway call
    } cases[] = {
        {R"({"symbol":"BTCUSDT","size":1,"side":"long","entryPrice":100})", R"({"tp":110,"takeProfitPct":50})", 110.0, {}, nullptr},
        {R"({"symbol":"BTCUSDT","size":1,"side":"long","entryPrice":100})", R"({"profitPoints":5,"takeProfitPct":50})", 105.0, {}, nullptr},
        {R"({"symbol":"BTCUSDT","size":0.5,"side":"short","entryPrice":100})", R"({"stopLossPct":2})", {}, 102.0, nullptr},
        {R"({"symbol":"BTCUSDT","size":1,"side":"long","entryPrice":100})", R"({"lossPoints":150})", {}, {}, "runtime_gateway_missing_tpsl_price"},
        {R"({"size":0,"side":"flat"})", R"({"tp":1})", {}, {}, "No open position to close."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        // The gateway is shared by the cases, so the count of one call holds only after clearing.
        gateway.calls.clear();
        snapshot.account = JsonObject{{"position", json(c.position)}};
        const auto r = live({intent("set_tpsl", "BUY", 1, c.extra)});
        ASSERT_EQ(r.intents.size(), 1u);
        if (c.reason) {
            EXPECT_TRUE(gateway.calls.empty());
            EXPECT_EQ(r.intents[0].status, QStringLiteral("LIVE_REJECTED"));
            // Reasons that begin with runtime_ are keys into the text table; others are the
            // message itself.
            const QString reason = QLatin1String(c.reason).startsWith(u"runtime_") ? text(c.reason) : QString::fromLatin1(c.reason);
            EXPECT_EQ(r.intents[0].reason, reason);
            continue;
        }
        ASSERT_EQ(gateway.calls.size(), 1u);
        // Presence is compared first, so a price sent for a side nobody asked for fails as well.
        EXPECT_EQ(gateway.calls[0].takeProfit.has_value(), c.tp.has_value());
        EXPECT_EQ(gateway.calls[0].stopLoss.has_value(), c.sl.has_value());
        if (c.tp) {
            EXPECT_DOUBLE_EQ(*gateway.calls[0].takeProfit, *c.tp);
        }
        if (c.sl) {
            EXPECT_DOUBLE_EQ(*gateway.calls[0].stopLoss, *c.sl);
        }
        EXPECT_EQ(r.intents[0].status, QStringLiteral("LIVE_TPSL_UPDATED"));
    }
}

// ---- order plots at fills ----

class RecordingChart : public BlueprintRuntimeChartOutputs
{
public:
    struct Drawn
    {
        qint64 timeMs;
        QString templateType;
        // The signed position just before the fill: negative for a short, positive for a long.
        double prevQty, price;
    };
    std::vector<Drawn> drawn;
    void renderOrderPlotTemplate(qint64 timeMs, const JsonObject&, BlueprintRuntimeState&, const JsonObject& t, double prevQty,
                                 double fillPrice) override
    {
        drawn.push_back({timeMs, bpr::textOf(bpr::field(t, "templateType")), prevQty, fillPrice});
    }
};

TEST_F(LiveMatchingTest, EntryAndExitPlotsAreDrawnAtFills)
{
    GraphBuilder g = handStrategyGraph();
    g.node("entryPlot", "chart.entry_plot").node("exitPlot", "chart.exit_plot");
    // Both plot nodes are wired to the node named long, yet the exit template is also drawn when
    // the earlier short is stopped out.
    g.data("p1", "entryPlot", "plotRef", "long", "plot").data("p2", "exitPlot", "plotRef", "long", "plot");
    const auto compiled = compileOrFail(g.doc());
    // Shared, so the test can still read the drawings that the service made through its own
    // reference.
    auto chart = std::make_shared<RecordingChart>();
    BlueprintRuntimeService service({nullptr, nullptr, nullptr, chart});
    // 16 bars are bars 0 to 15, which makes the target of bar 15 the last fill of the run.
    runBacktest(service, compiled, seedBacktest(handCandles()), 16);
    // The protective stop of bar 6 and the target of bar 15 draw the exit template wired in the
    // document; bar 12's long fills at open[13] with both templates of its node.
    ASSERT_EQ(chart->drawn.size(), 4u);
    EXPECT_EQ(chart->drawn[0].templateType, QStringLiteral("exit"));
    EXPECT_EQ(chart->drawn[0].timeMs, kT0 + 6 * kMinute);
    EXPECT_EQ(chart->drawn[0].prevQty, -10);
    EXPECT_DOUBLE_EQ(chart->drawn[0].price, 100.98);
    // The signal comes on bar 12, but the plot carries the time of bar 13, where the order fills.
    EXPECT_EQ(chart->drawn[1].timeMs, kT0 + 13 * kMinute);
    EXPECT_EQ(chart->drawn[1].templateType, QStringLiteral("entry"));
    EXPECT_EQ(chart->drawn[2].templateType, QStringLiteral("exit"));
    EXPECT_EQ(chart->drawn[1].price, 125.5);
    EXPECT_EQ(chart->drawn[3].templateType, QStringLiteral("exit"));
    // The target lies 4 percent above the entry: 125.5 * 1.04 = 130.52. It is a computed price, so
    // it is compared with rounding slack, while the entry is compared exactly.
    EXPECT_DOUBLE_EQ(chart->drawn[3].price, 130.52);
    EXPECT_EQ(chart->drawn[3].prevQty, 8);
}

} // namespace
} // namespace morvi::test
