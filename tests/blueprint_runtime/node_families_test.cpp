// One case per node type of the event, market, logic, signal, state, tool, function, order and
// risk families, and a walk over the catalogue proving none of them falls to the pass-through.

#include <QTemporaryDir>

#include "blueprint_runtime/runtime_test_support.h"

namespace morvi::test {
namespace {

// Ten seconds into a bar that starts on a full minute. The cases spell the value out as
// 1699999990000, and its minute number is 28333333, so changing this constant breaks the cases
// that hold times.
constexpr qint64 kNow = kT0 + 10000;

// One row of the table. The texts are JSON, parsed anew for each case, and describe a single node
// evaluated without a graph around it.
struct NodeCase
{
    const char* schemaId;
    // Settings of the node itself. They also serve as fallback for ports: state.overbought gets
    // the unusable threshold "abc" on its port, falls back to 70 from here and finds 75 above it.
    const char* params;
    // Values as if wired to the node's ports. Ports not named here keep what collectNodeInputs
    // gives them.
    const char* inputs;
    // Whether the event input fires. Nodes that act on events depend on it: state.persistent_set
    // with false reports no eventOut, and state.counter with true steps from 5 to 7.
    bool eventIn;
    // Runtime state before the evaluation. Keys ending in ".n" belong to the node under test,
    // because evaluate() gives it the id n. A cross over with a=3 and b=2 is true only against the
    // previous pair, here prevA 1 and prevB 2.
    const char* state;
    const char* expect;  // subset of the outputs; "#len:key" checks a list length
};

// The outputs hold every key of expect with an equal value (numbers within 1e-9, maps by subset).
::testing::AssertionResult containsSubset(const Json& actual, const Json& expect, const std::string& path)
{
    // The expected value leads the walk, so extra keys in the output are ignored, at each depth of
    // nested maps. The first difference ends the comparison, and path names the place, as in
    // "node.intent.qty".
    if (expect.is_object()) {
        if (!actual.is_object())
            return ::testing::AssertionFailure() << path << " is not a map: " << writeJson(actual);
        for (const auto& kv : expect.get_object()) {
            const std::string key(kv.key());
            // A "#len:" key is looked up without its five-character prefix, and only the length of
            // the list is compared. The expected length must be written as an integer, because
            // as_int64 throws on a number such as 20.0.
            if (key.rfind("#len:", 0) == 0) {
                const Json& list = bpr::field(actual.get_object(), std::string_view(key).substr(5));
                if (!list.is_array() || std::int64_t(list.get_array().size()) != kv.value().as_int64())
                    return ::testing::AssertionFailure() << path << "." << key.substr(5) << " length differs";
                continue;
            }
            // A missing key is reported apart from a wrong value, so an output that was never
            // written is not mistaken for a null.
            const Json* a = actual.get_object().if_contains(kv.key());
            if (!a)
                return ::testing::AssertionFailure() << path << "." << key << " missing in " << writeJson(actual);
            if (auto r = containsSubset(*a, kv.value(), path + "." + key); !r)
                return r;
        }
        return ::testing::AssertionSuccess();
    }
    // Only two plain numbers get the tolerance, which also lets an integer match a double.
    // Everything else, lists included, has to be equal as it stands. Inside a list an integer does
    // not equal a double, so the rolling window's values are written as 2.0, 3.0 and 4.0.
    const bool numbers = (actual.is_number() && expect.is_number());
    if (numbers ? std::abs(actual.to_number<double>() - expect.to_number<double>()) <= 1e-9 * std::max(1.0, std::abs(expect.to_number<double>()))
                : actual == expect)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << ": " << writeJson(actual) << " != " << writeJson(expect);
}

class NodeFamiliesTest : public RuntimeTest
{
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so without a temporary
        // directory no test goes on to touch a store elsewhere.
        ASSERT_TRUE(m_dir.isValid());
        // The store's path depends on this variable, so it is set before the reset. The first
        // access afterwards then finds the temporary directory and not values held from an earlier
        // test.
        qputenv("APPDATA", m_dir.path().toUtf8());
        bpr::resetPersistentStoreForTest();
    }
    void TearDown() override
    {
        // Unset before the reset, so that nothing keeps pointing at the directory, which is
        // deleted when the fixture is destroyed.
        qunsetenv("APPDATA");
        bpr::resetPersistentStoreForTest();
        RuntimeTest::TearDown();
    }

    // Evaluates one node with the id n at kNow and returns its outputs. The caller owns the state
    // and can seed it beforehand, or pass it again to evaluate a second node on the same values.
    // Errors thrown by the node pass through to the caller.
    JsonObject evaluate(const QString& schemaId, const JsonObject& params, const JsonObject& given, bool eventIn,
                        BlueprintRuntimeState& state, const QString& mode = QStringLiteral("backtest"))
    {
        auto& catalog = BlueprintNodeCatalog::instance();
        const BlueprintNodeInstance node(QStringLiteral("n"), schemaId, {}, {}, params);
        const auto schema = catalog.schemaForNode(node);
        // A function that returns a value cannot use ASSERT, so the failure is recorded here and
        // the empty result leaves before the schema is dereferenced.
        EXPECT_TRUE(schema) << schemaId.toStdString();
        if (!schema)
            return {};
        bpr::EngineDeps deps{&catalog, &m_gateway, nullptr, nullptr};
        bpr::RuntimePass pass(deps, state, kNow, mode);
        // With no graph given, this yields the inputs of an unwired node; the given values are
        // then laid over them.
        JsonObject inputs = pass.collectNodeInputs(nullptr, *schema);
        JsonArray connected;
        for (const auto& kv : given) {
            inputs[kv.key()] = kv.value();
            connected.emplace_back(kv.key());
        }
        // The given ports are also listed by name, as wired ports. With nothing given the key is
        // left out altogether rather than set to an empty list.
        if (!connected.empty())
            inputs["__connectedPorts"] = connected;
        return pass.evaluateNode(eventIn, inputs, node, *schema);
    }

    // The deps hold its address, so it is a member and outlives each pass.
    BlueprintRuntimeGateway m_gateway;
    QTemporaryDir m_dir;
};

// Worked figures: entry with qty 1000 at price 100 orders 10, so qty is a quote amount. A buy
// limit with a 1 percent offset lies below the price, at 99. Bid and ask lie 0.1 percent either
// side of 0.1. A range with swapped bounds 10 and 5 is put in order, and its edge 5 counts as
// inside. An end time equal to now is both in range and expired. When both changes are true the
// trend turns to B. A divisor of 5e-8 counts as zero and gives 0. A limit of 5 candles still
// returns 20.
const NodeCase kCases[] = {
    // event
    {"event.on_start", "{}", "{}", true, "{}", R"({"out":true,"event":true,"time":1699999990000})"},
    {"event.on_stop", "{}", "{}", false, "{}", R"({"out":false,"event":false})"},
    {"event.on_bar", "{}", "{}", true, "{}", R"({"out":true})"},
    {"event.on_bar_open", "{}", "{}", true, "{}", R"({"event":true})"},
    {"event.on_bar_close", "{}", "{}", false, "{}", R"({"out":false})"},
    {"event.on_tick", "{}", "{}", true, "{}", R"({"out":true})"},
    {"event.on_timer", "{}", "{}", true, "{}", R"({"time":1699999990000})"},
    {"event.on_order_update", "{}", R"({"symbol":"btc-usdt","side":"all","status":"*"})", true,
     R"({"event.queue.order_update":[{"symbol":"BTCUSDT","side":"BUY","status":"FILLED_MARKET","_seq":1}]})",
     R"({"event":true,"order":{"symbol":"BTCUSDT","status":"FILLED_MARKET"}})"},
    {"event.on_trade_transaction", "{}", R"({"status":"REJECTED"})", true,
     R"({"event.queue.order_update":[{"symbol":"BTCUSDT","status":"FILLED_MARKET","_seq":1}]})", R"({"event":false})"},
    {"event.on_position_update", "{}", R"({"side":"SHORT"})", true,
     R"({"event.queue.position_update":[{"symbol":"BTCUSDT","qty":-2,"_seq":1}]})", R"({"event":true,"position":{"qty":-2}})"},
    // market
    {"market.symbol_selector", "{}", "{}", true, R"({"backtest.primarySymbol":"eth-usdt"})",
     R"({"symbol":"ETHUSDT","eventOut":true})"},
    {"market.get_ohlcv", R"({"limit":5})", "{}", false, "{}", R"({"timeframe":"15m","#len:close":20,"#len:time":20})"},
    {"market.open_interest", "{}", "{}", false, "{}", R"({"state":"unavailable","ready":false})"},
    {"market.last_price", "{}", "{}", false, R"({"backtest.series.BTCUSDT":[100,101],"backtest.index":1})",
     R"({"price":101.0})"},
    {"market.bid_ask", "{}", "{}", false, R"({"backtest.series.BTCUSDT":[0.1]})", R"({"bid":0.0999,"ask":0.1001})"},
    {"market.mark_price", "{}", "{}", false, R"({"backtest.series.BTCUSDT":[100]})", R"({"price":100.02})"},
    {"market.account_snapshot", "{}", "{}", true, "{}",
     R"({"balance":{"usdt":10000.0},"position":{"size":0.0,"side":"flat"}})"},
    {"market.position_state", "{}", "{}", false,
     R"({"position.BTCUSDT.qty":2,"position.BTCUSDT.avgPrice":100,"backtest.series.BTCUSDT":[110]})",
     R"({"qty":2.0,"side":"long","unrealizedPnl":20.0,"isFlat":false})"},
    // logic
    {"logic.compare", R"({"operator":"!=","rightConst":"2"})", R"({"left":3})", false, "{}", R"({"result":true})"},
    {"logic.boolean_and", "{}", R"({"a":true,"b":"1"})", false, "{}", R"({"result":true})"},
    {"logic.boolean_or", "{}", R"({"a":false,"b":0})", false, "{}", R"({"result":false})"},
    {"logic.boolean_not", "{}", R"({"value":"false"})", false, "{}", R"({"result":true})"},
    {"logic.edge_trigger", "{}", R"({"condition":true})", true, "{}", R"({"eventOut":true})"},
    {"logic.if_else", "{}", R"({"condition":false})", true, "{}", R"({"trueOut":false,"falseOut":true})"},
    {"bool.expression", R"({"expression":"a > 2"})", R"({"a":3})", false, "{}", R"({"result":true})"},
    {"logic.bool_expr", R"({"expression":"a and b"})", R"({"a":true,"b":false})", false, "{}", R"({"result":false})"},
    {"logic.ternary", R"({"expression":"a ? b : c"})", R"({"a":1,"b":"#FF22C55E","c":0})", false, "{}",
     R"({"result":"#FF22C55E"})"},
    {"logic.select_value", "{}", R"({"condition":true,"trueValue":"x","falseValue":"y"})", false, "{}", R"({"result":"x"})"},
    {"logic.gate", "{}", "{}", true, "{}", R"({"eventOut":true,"_message":"Gate passed"})"},
    {"logic.gate", "{}", "{}", true, R"({"gate.last.n":1699999985000})", R"({"eventOut":false,"_message":"Gate cooling down"})"},
    {"logic.gate", "{}", "{}", true, R"({"gate.last.n":-9223372036854775807})", R"({"eventOut":true})"},
    {"logic.once_per_bar", "{}", "{}", true, R"({"bar.once.n":28333333})", R"({"eventOut":false})"},
    // signal
    {"logic.cross_over", "{}", R"({"a":3,"b":2})", false, R"({"prevA.n":1,"prevB.n":2})", R"({"result":true})"},
    {"logic.cross_under", "{}", R"({"a":1,"b":2})", false, R"({"prevA.n":3,"prevB.n":2})", R"({"result":true})"},
    {"signal.enter_range", R"({"lowerConst":"10","upperConst":"5"})", R"({"value":5})", false,
     R"({"signal.range.in.n":false})", R"({"result":true})"},
    {"signal.leave_range", R"({"lowerConst":"5","upperConst":"10"})", R"({"value":11})", false,
     R"({"signal.range.in.n":true})", R"({"result":true})"},
    {"signal.breakout", R"({"levelConst":"10"})", R"({"value":11})", false, R"({"signal.level.prev.n":10})",
     R"({"result":true})"},
    {"signal.breakdown", "{}", R"({"value":9,"level":10})", false, R"({"signal.level.prev.n":10})", R"({"result":true})"},
    {"strategy.date_range_filter", R"({"endTime":1699999990000})", "{}", true, "{}",
     R"({"inRange":true,"expired":true,"closeOut":true,"eventOut":true})"},
    {"strategy.cross_signal", "{}", R"({"source":5,"basis":3,"epsilon":1})", false, "{}",
     R"({"upper":4.0,"lower":2.0,"changeUp":true,"changeDown":false})"},
    // state
    {"strategy.trend_state", "{}", R"({"changeUp":true,"changeDown":true})", false, "{}",
     R"({"state":"B","stateCode":1,"isLong":true,"isShort":false})"},
    {"state.var_set", R"({"key":"x"})", R"({"value":7})", false, "{}", R"({"value":7})"},
    {"state.var_get", R"({"key":"x"})", "{}", false, R"({"var.x":7})", R"({"value":7})"},
    {"state.counter", R"({"initialValue":5,"step":2})", "{}", true, "{}", R"({"value":7,"eventOut":true})"},
    {"state.persistent_set", R"({"key":"k"})", R"({"value":1})", false, "{}", R"({"eventOut":false})"},
    {"state.persistent_get", R"({"key":"never","fallback":3})", "{}", false, "{}", R"({"value":3})"},
    {"state.rolling_window", R"({"size":3})", R"({"value":4})", true, R"({"rolling.n":[1,2,3]})",
     R"({"latest":4.0,"count":3,"values":[2.0,3.0,4.0]})"},
    {"state.last_signal", "{}", R"({"signal":"up"})", true, "{}", R"({"changed":true,"eventOut":true})"},
    {"state.overbought", R"({"threshold":70})", R"({"value":75,"threshold":"abc"})", false, "{}", R"({"result":true})"},
    {"state.oversold", R"({"threshold":30})", R"({"value":25})", false, "{}", R"({"result":true})"},
    {"state.midline", "{}", R"({"value":50})", false, "{}", R"({"result":true})"},
    // tool
    {"math.expression", R"({"expression":"1 + 2 * 3"})", "{}", false, "{}", R"({"value":7.0})"},
    {"tool.number_expr", R"({"expression":"(1 + 2) * 3"})", "{}", false, "{}", R"({"value":9.0})"},
    {"tool.cast_number", "{}", R"({"value":"2.5"})", false, "{}", R"({"value":2.5})"},
    {"tool.cast_integer", "{}", R"({"value":12.9})", false, "{}", R"({"value":12})"},
    {"tool.cast_integer", "{}", R"({"value":"NaN"})", false, "{}", R"({"value":0})"},
    {"tool.cast_integer", "{}", R"({"value":"1e400"})", false, "{}", R"({"value":0})"},
    {"tool.cast_bool", "{}", R"({"value":" TRUE "})", false, "{}", R"({"value":true})"},
    {"tool.clamp", R"({"min":0,"max":100})", R"({"value":150})", false, "{}", R"({"value":100.0})"},
    {"tool.normalize", R"({"min":0,"max":200})", R"({"value":50})", false, "{}", R"({"value":0.25})"},
    {"tool.add", "{}", R"({"a":2,"b":3})", false, "{}", R"({"value":5.0})"},
    {"tool.sub", "{}", R"({"a":2,"b":3})", false, "{}", R"({"value":-1.0})"},
    {"tool.mul", "{}", R"({"a":2,"b":3})", false, "{}", R"({"value":6.0})"},
    {"tool.div", "{}", R"({"a":2,"b":5e-8})", false, "{}", R"({"value":0.0})"},
    {"tool.map_symbol", R"({"exchange":"OKX"})", R"({"symbol":"BTCUSDT"})", false, "{}", R"({"symbol":"BTC-USDT-SWAP"})"},
    {"tool.tag", R"({"tag":"t"})", R"({"value":1})", false, "{}", R"({"value":1,"tag":"t"})"},
    {"tool.round", R"({"precision":2})", R"({"value":0.125})", false, "{}", R"({"value":0.13})"},
    // risk
    {"risk.max_order_rate", "{}", "{}", false, "{}", R"({"intent":{"__riskDescriptor":true,"riskSchemaId":"risk.max_order_rate"}})"},
    {"risk.kill_switch", R"({"enabled":true})", "{}", false, "{}", R"({"intent":{"riskNodeId":"n","params":{"enabled":true}}})"},
    {"risk.order_validation", "{}", "{}", false, "{}", R"({"intent":{"riskSchemaId":"risk.order_validation"}})"},
    {"risk.max_position_size", "{}", "{}", false, "{}", R"({"intent":{"riskSchemaId":"risk.max_position_size"}})"},
    {"risk.cooldown_after_loss", "{}", "{}", true, "{}", R"({"intent":{"riskSchemaId":"risk.cooldown_after_loss"}})"},
    {"risk.daily_consecutive_loss_cooldown", "{}", "{}", false, "{}",
     R"({"intent":{"riskSchemaId":"risk.daily_consecutive_loss_cooldown"}})"},
    {"risk.stop_take_rule", "{}", "{}", false, "{}", R"({"_message":"Risk node mounted to order node"})"},
    {"strategy.atr_stop_block", "{}", R"({"atr":50})", false, "{}", R"({"intent":{"inputs":{"atr":50}}})"},
    // function
    {"strategy.entry", R"({"qty":1000})", "{}", true, R"({"backtest.series.BTCUSDT":[100]})",
     R"({"triggered":true,"eventOut":true,"label":"Entry","intent":{"side":"BUY","qty":10.0,"orderType":"place_market"}})"},
    {"strategy.cancel", R"({"orderId":" 42 "})", "{}", true, "{}",
     R"({"label":"Cancel 42","intent":{"orderType":"cancel_order","extra":{"orderId":"42"}}})"},
    {"strategy.close", "{}", "{}", true, R"({"position.BTCUSDT.qty":-2})",
     R"({"label":"Close Entry","intent":{"orderType":"close_position","side":"BUY","qty":2.0}})"},
    {"strategy.cancel_all", "{}", "{}", true, "{}", R"({"label":"Cancel All","intent":{"orderType":"cancel_all"}})"},
    {"strategy.close_all", "{}", "{}", true, R"({"position.BTCUSDT.qty":1})",
     R"({"label":"Close All","intent":{"orderType":"close_position","side":"SELL"}})"},
    {"strategy.exit", R"({"stop":1})", "{}", true, "{}", R"({"label":"Exit","intent":{"orderType":"set_tpsl"}})"},
    // order
    {"strategy.entry_block", "{}", R"({"longCondition":true})", true, R"({"backtest.series.BTCUSDT":[100]})",
     R"({"intent":{"side":"BUY","extra":{"label":"Long","trigger":"long"}}})"},
    {"strategy.exit_block", "{}", R"({"shortCondition":true})", true, R"({"position.BTCUSDT.qty":1})",
     R"({"intent":{"side":"SELL","qty":1.0,"extra":{"label":"Exit Short","trigger":"exit_short"}}})"},
    {"order.place_market", R"({"side":"sell"})", "{}", true, R"({"backtest.series.BTCUSDT":[100]})",
     R"({"intent":{"side":"SELL","qty":0.01,"price":100.0}})"},
    {"order.place_limit", R"({"side":"buy","priceOffsetPct":1})", "{}", true, R"({"backtest.series.BTCUSDT":[100]})",
     R"({"intent":{"side":"BUY","price":99.0}})"},
    {"order.cancel_order", "{}", "{}", true, "{}", R"({"intent":{"orderType":"cancel_order"}})"},
    {"order.close_position", "{}", "{}", true, R"({"position.BTCUSDT.qty":3})",
     R"({"intent":{"orderType":"close_position","qty":3.0,"side":"SELL"}})"},
    {"order.set_tpsl", "{}", "{}", true, "{}", R"({"intent":{"orderType":"set_tpsl"}})"},
};

TEST_F(NodeFamiliesTest, EveryNodeTypeComputesItsOutputs)
{
    // A failed case does not stop the loop; the trace adds the node type to its message. Several
    // rows share a type, so look at the values in the message to tell them apart.
    for (const NodeCase& c : kCases) {
        SCOPED_TRACE(c.schemaId);
        // Each case gets its own state, so rows can be added or moved freely. The persistent store
        // is not part of it and is shared by the whole loop, so the fallback row asks for a key
        // that no other row uses.
        BlueprintRuntimeState state = BlueprintRuntimeState::fromJson(json(c.state).get_object());
        // Runs in the default backtest mode, where last prices come from the seeded series. The
        // gate row with a last time of -9223372036854775807 sits at the edge of the integer range:
        // subtracting it from now would overflow, and the gate still has to open.
        const JsonObject out = evaluate(QString::fromLatin1(c.schemaId), json(c.params).get_object(),
                                        json(c.inputs).get_object(), c.eventIn, state);
        EXPECT_TRUE(containsSubset(out, json(c.expect), c.schemaId));
    }
}

TEST_F(NodeFamiliesTest, NoCatalogueNodeOfTheseFamiliesFallsToThePassThrough)
{
    using C = BlueprintNodeCategory;
    // Only these categories are walked. A new node in one of them fails below until the table has
    // a row for it.
    const QSet<C> families{C::event, C::market, C::logic, C::signal, C::state, C::tool, C::function, C::order, C::risk};
    QSet<QString> tabled;
    for (const NodeCase& c : kCases)
        tabled.insert(QString::fromLatin1(c.schemaId));
    // The message is what gives a pass-through away, so the text is compared rather than the shape
    // of the outputs.
    const QString passThrough = text("blueprint_runtime_node_passthrough_not_implemented");
    int walked = 0;
    for (const auto& schema : *BlueprintNodeCatalog::instance().schemas()) {
        // Indicator evaluators (such as the volume indicator listed with the market nodes) answer first.
        if (!families.contains(schema.category) || schema.id.startsWith(u"indicator."))
            continue;
        ++walked;
        // Works in one direction only. A row whose type is not in the catalogue is caught by
        // evaluate() in the test above.
        EXPECT_TRUE(tabled.contains(schema.id)) << "no table case for " << schema.id.toStdString();
        // Both event values are tried because a node may answer only when its event input fires.
        // Neither params nor inputs are given, so each node also has to cope with bare defaults.
        for (const bool eventIn : {false, true}) {
            BlueprintRuntimeState state;
            const JsonObject out = evaluate(schema.id, {}, {}, eventIn, state);
            EXPECT_NE(bpr::textOf(bpr::field(out, "_message")), passThrough) << schema.id.toStdString();
        }
    }
    // Without this the loop would pass with nothing checked, for example on an empty catalogue or
    // after a change to the categories.
    EXPECT_GT(walked, 80);
    // An id no family knows does pass through, with exactly the message.
    BlueprintRuntimeState state;
    auto& catalog = BlueprintNodeCatalog::instance();
    bpr::EngineDeps deps{&catalog, &m_gateway, nullptr, nullptr};
    // The pass is built by hand, since evaluate() takes its schema from the catalogue and would
    // record a failure for this id.
    bpr::RuntimePass pass(deps, state, kNow, QStringLiteral("paper"));
    BlueprintNodeSchema unknown;
    unknown.id = QStringLiteral("custom.unknown");
    const JsonObject out = pass.evaluateNode(true, {}, BlueprintNodeInstance("u", "custom.unknown", {}), unknown);
    // A single key: the message stands alone, with no outputs beside it.
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(bpr::textOf(bpr::field(out, "_message")), passThrough);
}

TEST_F(NodeFamiliesTest, InvalidToolInputsFailTheNodeNamingIt)
{
    // Inputs that have to stop the node instead of yielding a number: a minimum of 10 above a
    // maximum of 1, and the words NaN and Infinity. The cast nodes differ on purpose of the table:
    // there "NaN" gives 0.
    struct Bad
    {
        const char* schemaId;
        const char* params;
        const char* inputs;
    } cases[] = {
        {"tool.clamp", R"({"min":10,"max":1})", R"({"value":5})"},
        {"tool.clamp", R"({"min":"NaN","max":1})", R"({"value":5})"},
        {"tool.round", "{}", R"({"value":"Infinity"})"},
    };
    for (const Bad& c : cases) {
        BlueprintRuntimeState state;
        try {
            // The result is dropped, since only the exception counts. Reaching the next line means
            // that the node accepted the input.
            evaluate(QString::fromLatin1(c.schemaId), json(c.params).get_object(), json(c.inputs).get_object(), false, state);
            ADD_FAILURE() << c.schemaId << " did not fail";
        } catch (const bpr::NodeEvaluationError& e) {
            // The text has to contain the node type, so the message tells which node refused.
            EXPECT_NE(std::string(e.what()).find(c.schemaId), std::string::npos) << e.what();
        }
    }
}

TEST_F(NodeFamiliesTest, PersistentValuesAreNamedByBlueprintAndLiveInAFileWrittenWhole)
{
    // The two states differ only in the blueprint id. Both store the same key, so a name built
    // from the key alone would let the 2 overwrite the 1.
    BlueprintRuntimeState a;
    a.set("context.blueprintId", "bp-a");
    BlueprintRuntimeState b;
    b.set("context.blueprintId", "bp-b");
    // Paper mode is what sends the value to the file, and the event input must fire for the set to
    // happen.
    evaluate("state.persistent_set", json(R"({"key":"k"})").get_object(), json(R"({"value":1})").get_object(), true, a,
             "paper");
    evaluate("state.persistent_set", json(R"({"key":"k"})").get_object(), json(R"({"value":2})").get_object(), true, b,
             "paper");
    // The read runs in backtest mode and still sees the value stored in paper mode.
    EXPECT_TRUE(containsSubset(evaluate("state.persistent_get", json(R"({"key":"k"})").get_object(), {}, false, a), json(R"({"value":1})"), "a"));
    const QString path = bpr::persistentStorePath();
    EXPECT_TRUE(path.startsWith(m_dir.path() + QDir::separator() + QStringLiteral("morvi-crypto")));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compares the exact bytes: compact JSON holding both entries, each named by blueprint id, two
    // colons and the key.
    EXPECT_EQ(f.readAll(), QByteArray(R"({"bp-a::k":1,"bp-b::k":2})"));
    f.close();

    // A file that does not parse is kept aside and the store starts empty.
    bpr::resetPersistentStoreForTest();
    // The reset just before matters: the next read must load the damaged file, not answer from
    // values still held in memory. Truncating leaves nothing of the earlier content behind the new
    // text.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{broken");
    f.close();
    // The stored 1 is gone, so the fallback of 0 comes back. The unreadable file costs the old
    // values but does not make the node fail.
    EXPECT_TRUE(containsSubset(evaluate("state.persistent_get", json(R"({"key":"k","fallback":0})").get_object(), {}, false, a),
                               json(R"({"value":0})"), "a"));
    // The end of the name varies, so the file is found by pattern. Exactly one match shows that it
    // was set aside once.
    const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({QStringLiteral("persistent_kv.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(path).absolutePath() + QDir::separator() + aside.front());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The damaged content is kept byte for byte, so it can still be examined or repaired by hand.
    EXPECT_EQ(kept.readAll(), QByteArray("{broken"));

    // Backtests keep their values in memory: the file is not written.
    bpr::resetPersistentStoreForTest();
    BlueprintRuntimeState bt;
    bt.set("context.blueprintId", "bp-bt");
    evaluate("state.persistent_set", json(R"({"key":"k"})").get_object(), json(R"({"value":3})").get_object(), true, bt);
    // Reads back the 3 without a reset in between, which would drop it, as it exists only in
    // memory.
    EXPECT_TRUE(containsSubset(evaluate("state.persistent_get", json(R"({"key":"k"})").get_object(), {}, false, bt), json(R"({"value":3})"), "bt"));
    // Holds only because the damaged file was moved away above and not replaced since. With the
    // first file still in place this would not tell whether the backtest had written.
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(NodeFamiliesTest, OlderStoreFilesMoveToTheCurrentPlaceHomeFirst)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    // Must come before the first store access, because the older files are looked for at that
    // moment. SetUp has just reset the store, so nothing is loaded yet.
    qputenv("HOME", home.path().toUtf8());
    const QString sep = QDir::separator();
    // Creates the folders first, since opening a file does not. The ASSERT inside returns only
    // from the lambda, not from the test.
    auto write = [](const QString& file, const QByteArray& data) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    const QString homeOld = home.path() + sep + ".qixview" + sep + "blueprint" + sep + "persistent_kv.json";
    const QString appOld = m_dir.path() + sep + "qixview" + sep + "blueprint" + sep + "persistent_kv.json";
    // Both older places hold the same key with different values, so the value read back shows
    // which one was taken. The prefix is global because the state below has no blueprint id.
    write(homeOld, R"({"global::x":"home"})");
    write(appOld, R"({"global::x":"app"})");
    BlueprintRuntimeState s;
    // A plain read is enough to start the move; no set and no event is needed.
    const JsonObject out = evaluate("state.persistent_get", json(R"({"key":"x"})").get_object(), {}, false, s);
    EXPECT_TRUE(containsSubset(out, json(R"({"value":"home"})"), "migrated"));
    // The home file is gone because it was moved, not copied. The other older file loses and stays
    // where it was, neither merged nor deleted.
    EXPECT_FALSE(QFileInfo::exists(homeOld));
    EXPECT_TRUE(QFileInfo::exists(appOld));
    // The environment belongs to the whole process, so later tests would otherwise look into a
    // directory that no longer exists.
    qputenv("HOME", savedHome);
}

} // namespace
} // namespace morvi::test
