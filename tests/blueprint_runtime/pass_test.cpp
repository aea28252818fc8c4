// The execution pass: results and their JSON forms, preparation, event sources and queues,
// failure handling, and the mended faults of matching.

#include <cmath>
#include <functional>
#include <cstring>
#include <limits>

#include <QCoro/QCoroTask>

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_runtime/runtime_test_support.h"

namespace morvi::test {
namespace {

// Adds one shortcut to the shared runtime fixture. A test creates its own service and hands it in,
// because some tests count what one service prepared over several passes and others compare two
// services on the same state.
class PassTest : public RuntimeTest
{
protected:
    // The argument order differs from executeBacktestPass: here the trace flag comes last and
    // defaults to off, so a test that reads nodeTraces has to pass true. Without a time the pass
    // runs at kT0.
    BlueprintRuntimeExecuteResult backtest(BlueprintRuntimeService& service, const std::shared_ptr<const CompiledBlueprint>& c,
                                           const BlueprintRuntimeState& state, qint64 now = kT0, bool trace = false)
    {
        return service.executeBacktestPass(c, trace, state, now);
    }
};

// Goes through the compiler, so a graph the compiler refuses, such as one with a flow cycle, has
// to be run through uncompiled() instead. Two calls compile twice, which some tests below depend
// on.
std::shared_ptr<const CompiledBlueprint> compiledOf(const GraphBuilder& g)
{
    return compileOrFail(g.doc());
}

// Checks both directions of the JSON form. The readers are strict about the type of a key that is
// present and lenient about a key that is missing, and the two halves of the test follow that
// split.
TEST_F(PassTest, ResultJsonFormsAndStrictReaders)
{
    BlueprintRuntimeExecuteResult r;
    r.timeMs = 5;
    r.barIndex = 3;
    r.trigger = "OnBar";
    // The intent is filled by position, so a field added in the middle of the struct would shift
    // the values after it. The thirteen values here correspond to the thirteen keys an intent
    // writes, counted further down.
    r.orderIntents.push_back({"i", "n", "BTCUSDT", "BUY", 1, 2, 2, "place_market", "FILLED_MARKET", "ok", 0.5, 0.1, {}});
    r.diagnostics.push_back({"INFO", "x"});
    r.nextRuntimeState.set("a", 1);
    // Writing and reading back has to keep the intents and the state exactly, as the comparisons
    // use the types' own equality. The time and the diagnostics are written too but are not
    // compared here.
    const auto back = BlueprintRuntimeExecuteResult::fromJson(r.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->orderIntents, r.orderIntents);
    EXPECT_EQ(back->nextRuntimeState, r.nextRuntimeState);
    // With false the state's key is left out altogether instead of being written empty. Reading
    // such a text still succeeds and yields a state with no entries.
    EXPECT_FALSE(r.toJson(false).contains("nextRuntimeState"));
    EXPECT_EQ(BlueprintRuntimeExecuteResult::fromJson(r.toJson(false))->nextRuntimeState.size(), 0);

    // An empty object is a valid result. The bar index then reads as -1, since 0 would name the
    // first bar.
    const auto empty = BlueprintRuntimeExecuteResult::fromJson({});
    EXPECT_EQ(empty->barIndex, -1);
    EXPECT_EQ(empty->trigger, QString());
    // An element of the list that is not an object is passed over: of "x" and {"qty":1} one intent
    // remains. A wrong type inside an element that is an object makes the whole reading fail, as
    // the list below shows.
    const auto mixed = BlueprintRuntimeExecuteResult::fromJson(json(R"({"orderIntents":["x",{"qty":1}]})").get_object());
    EXPECT_EQ(mixed->orderIntents.size(), 1u);
    for (const char* bad : {R"({"timeMs":"1"})", R"({"orderIntents":{}})", R"({"nextRuntimeState":[1]})",
                            R"({"orderIntents":[{"qty":"1"}]})", R"({"nodeTraces":[{"elapsedUs":"x"}]})"}) {
        // Each text breaks one type: a number given as text, an object where a list belongs, a
        // list where the state belongs, then the same kind of fault one level down in an intent
        // and in a trace. The reader must return nothing and fill in the error.
        QString error;
        EXPECT_FALSE(BlueprintRuntimeExecuteResult::fromJson(json(bad).get_object(), &error)) << bad;
        EXPECT_FALSE(error.isEmpty());
    }
    // The extra key of an intent has to be an object, and a list is refused. The error argument is
    // left out here, so a caller that needs no message may omit it.
    EXPECT_FALSE(BlueprintRuntimeOrderIntent::fromJson(json(R"({"extra":[1]})").get_object()));
    const auto intent = BlueprintRuntimeOrderIntent::fromJson({});
    // An intent read from an empty object still writes all its keys, so a reader of the JSON finds
    // the same thirteen keys whatever was set.
    EXPECT_EQ(intent->toJson().size(), 13u);

    // A trace's flags are read more loosely than its numbers: null and the text "true" do not fail
    // the reading. The text does not count as true either, so eventActive stays false.
    const auto trace = BlueprintRuntimeNodeTrace::fromJson(json(R"({"conditionMatched":null,"eventActive":"true"})").get_object());
    EXPECT_FALSE(trace->conditionMatched);
    EXPECT_FALSE(trace->eventActive);
}

// A missing entry graph is reported in the result and does not throw, unlike a node that fails to
// evaluate in the next test.
TEST_F(PassTest, MissingMainGraphReturnsTheErrorResultAndTheStateUnchanged)
{
    // The compiled object is shared as const, so the test copies it before pointing entryGraphId
    // at a graph that does not exist.
    auto c = std::make_shared<CompiledBlueprint>(*compiledOf(GraphBuilder::orderGraph()));
    c->entryGraphId = "nowhere";
    BlueprintRuntimeService service;
    BlueprintRuntimeState s;
    s.set("mount.setting", 7);
    const auto r = backtest(service, c, s);
    EXPECT_EQ(r.trigger, QStringLiteral("NoTrigger"));
    // -1 says that no bar was worked on, the same value an empty result reads as.
    EXPECT_EQ(r.barIndex, -1);
    ASSERT_EQ(r.diagnostics.size(), 1u);
    EXPECT_EQ(r.diagnostics[0].level, QStringLiteral("ERROR"));
    EXPECT_EQ(r.diagnostics[0].message, text("blueprint_runtime_main_graph_context_missing"));
    // The state comes back whole, so a caller that replaces its state with nextRuntimeState after
    // each pass loses nothing, the mount's own setting included.
    EXPECT_EQ(r.nextRuntimeState, s);
}

// A node error leaves the pass as an exception, so there is no result to take a next state from.
// The caller goes on with the state it passed in, which therefore has to be untouched.
TEST_F(PassTest, AFailedPassLeavesTheCallersStateAsItWas)
{
    GraphBuilder g;
    // The clamp node has its bounds the wrong way round, 10 as the minimum and 1 as the maximum,
    // which makes its evaluation throw. It has no connections, so the throw also shows that a node
    // outside the event flow is evaluated.
    g.node("bar", "event.on_bar").node("ord", "order.place_market").node("risk", "risk.kill_switch")
        .node("clamp", "tool.clamp", R"({"min":10,"max":1})");
    g.event("e1", "bar", "out", "ord", "eventIn").data("r1", "risk", "intent", "ord", "riskInputs");
    const auto c = compiledOf(g);
    BlueprintRuntimeService service;
    BlueprintRuntimeState s = seedBacktest(handCandles());
    s.set("backtest.index", std::int64_t(3));
    // An order event waits in the queue before the pass, so the state holds a list a pass could
    // consume or extend. The checks at the end look for that one entry again.
    bpr::pushEventPayload(JsonObject{{"x", 1}}, bpr::kOrderQueue, s);
    // A full copy taken before the pass; comparing against it covers every key and not just the
    // queue.
    const BlueprintRuntimeState before = s;
    EXPECT_THROW(backtest(service, c, s), bpr::NodeEvaluationError);
    EXPECT_EQ(s, before);
    EXPECT_EQ(s.value(bpr::kOrderQueue).get_array().size(), 1u);
}

// Two nodes feed each other: a passes the event to b, and b's falseOut leads back to a. With no
// condition linked, b keeps sending the event that way, so only the engine's bound ends the pass.
TEST_F(PassTest, AFlowCycleStopsAt280VisitsWithoutADiagnostic)
{
    GraphBuilder g;
    g.node("tick", "event.on_tick").node("a", "logic.once_per_bar").node("b", "logic.if_else");
    g.event("e1", "tick", "out", "a", "eventIn").event("e2", "a", "eventOut", "b", "eventIn").event("e3", "b", "falseOut", "a", "eventIn");
    // A cycle of flow connections is refused by the compiler; the engine still bounds it.
    BlueprintRuntimeService service;
    // The bound itself is what is tested, so the graph goes in uncompiled. Traces are on because
    // the visits are counted from them.
    const auto result = service.executeBacktestPass(uncompiled(g.doc()), true, {}, kT0);
    int flowVisits = 0;
    for (const auto& t : result.nodeTraces)
        flowVisits += t.phase == u"event_flow" ? 1 : 0;
    // The count takes every event_flow trace, the tick source's own included, so the bound covers
    // the pass as a whole and not one node.
    EXPECT_EQ(flowVisits, 280);
    // Reaching the bound is silent: the pass ends normally and leaves no warning, so a caller
    // cannot tell from the diagnostics that the flow was cut short.
    EXPECT_TRUE(std::none_of(result.diagnostics.begin(), result.diagnostics.end(),
                             [](const auto& d) { return d.level == u"WARN"; }));
}

// Both outputs of the branch lead to the order node, so the event arrives there twice in one pass:
// switched on through trueOut and switched off through falseOut. The second arrival must not
// replace the intent the first one made.
TEST_F(PassTest, AnOrderNodeReachedAgainWithTheEventOffKeepsItsIntent)
{
    GraphBuilder g;
    g.node("tick", "event.on_tick").node("branch", "logic.if_else").node("ord", "order.place_market", R"({"side":"buy"})")
        .node("risk", "risk.kill_switch").node("yes", "logic.compare", R"({"operator":">","rightConst":"-1"})");
    // The compare node has nothing linked on its left and tests against -1; its result is true, so
    // the branch sends the live event through trueOut.
    g.data("d1", "yes", "result", "branch", "condition");
    g.event("e1", "tick", "out", "branch", "eventIn")
        .event("e2", "branch", "trueOut", "ord", "eventIn")
        .event("e3", "branch", "falseOut", "ord", "eventIn")
        .data("r1", "risk", "intent", "ord", "riskInputs");
    BlueprintRuntimeService service;
    BlueprintRuntimeState s = seedBacktest(handCandles());
    // Bar 1 of the hand candles has later bars behind it, so the market order can fill. On the
    // last bar it would stay UNFILLED. The time given to the pass is moved one minute on to match
    // the index.
    s.set("backtest.index", std::int64_t(1));
    const auto r = service.executeBacktestPass(uncompiled(g.doc()), true, s, kT0 + kMinute);
    int visits = 0;
    for (const auto& t : r.nodeTraces)
        visits += t.phase == u"event_flow" && t.nodeId == u"ord" ? 1 : 0;
    EXPECT_EQ(visits, 1);  // the second arrival, with the event off, leaves the intent in place
    ASSERT_EQ(r.orderIntents.size(), 1u);
    // FILLED_MARKET shows that the intent went on to matching after the second arrival, so it was
    // neither dropped nor emptied.
    EXPECT_EQ(r.orderIntents[0].status, QStringLiteral("FILLED_MARKET"));
}

// With onlyExecution set the graph still runs and its trigger is named, but no order comes out and
// the profit estimate stays 0. The flags are requests for one pass, while other settings in the
// state have to outlast it.
TEST_F(PassTest, TracesOnlyExecutionAndTheFlagsOfTheCaller)
{
    const auto c = compiledOf(GraphBuilder::orderGraph());
    BlueprintRuntimeService service;
    BlueprintRuntimeState s = seedBacktest(handCandles());
    s.set("backtest.index", std::int64_t(2));
    // The flags travel inside the state, next to the strategy's own values. The third one is given
    // as the text "1" and the first two as booleans, and the pass removes them whichever kind they
    // are.
    s.set("chart.visual.onlyExecution", true);
    s.set("chart.visual.fullHistoryExecution", true);
    s.set("chart.visual.forceRefresh", "1");
    s.set("risk.maxOrderValue", 99);
    const auto r = backtest(service, c, s, kT0 + 2 * kMinute, true);
    EXPECT_TRUE(r.orderIntents.empty());
    EXPECT_EQ(r.estimatedPnlDelta, 0);
    // A flag left behind would apply to the next pass as well and keep its orders back. The limit
    // set beside the flags is the counterexample: 99 has to be there afterwards.
    for (const char* k : {"chart.visual.onlyExecution", "chart.visual.fullHistoryExecution", "chart.visual.forceRefresh"})
        EXPECT_FALSE(r.nextRuntimeState.contains(k)) << k;
    EXPECT_EQ(r.nextRuntimeState.value("risk.maxOrderValue"), Json(99));
    int srcTraces = 0;
    for (const auto& t : r.nodeTraces)
        srcTraces += t.nodeId == u"src" ? 1 : 0;
    EXPECT_EQ(srcTraces, 2);  // pre-pass and event flow
    EXPECT_EQ(r.trigger, QStringLiteral("OnBar"));
    // Without the trace argument the same state gives no traces, so whoever reads nodeTraces has
    // to ask for them.
    EXPECT_TRUE(backtest(service, c, s).nodeTraces.empty());
}

// A service told which traces to keep makes only those, in the order of a pass that keeps all.
TEST_F(PassTest, ATracedPassKeepsTheTracesItsCallerAccepts)
{
    // Two services run the same compiled graph from the same state. One keeps all traces and the
    // other applies the filter, so the expected list can be worked out from the first.
    const auto c = compiledOf(GraphBuilder::orderGraph());
    BlueprintRuntimeState s = seedBacktest(handCandles());
    s.set("backtest.index", std::int64_t(2));
    BlueprintRuntimeService all;
    BlueprintRuntimeService::Options options;
    // The filter is asked with the node's schema and the phase. The phase is a C string, hence
    // strcmp here, while the trace's own phase field compares with ==.
    options.keepTrace = [](const BlueprintNodeSchema& schema, const char* phase) {
        return schema.id.startsWith(u"strategy.") || std::strcmp(phase, "event_flow") == 0;
    };
    BlueprintRuntimeService some(options);
    const auto every = backtest(all, c, s, kT0 + 2 * kMinute, true).nodeTraces;
    // Repeats the filter's rule by hand on the full list: strategy nodes in any phase, other nodes
    // in the event_flow phase. The two conditions have to stay in step if one is changed.
    QStringList kept;
    for (const auto& t : every)
        if (t.schemaId.startsWith(u"strategy.") || t.phase == u"event_flow")
            kept << t.nodeId + u'/' + t.phase;
    // The rule has to drop some traces and keep some. If it kept all or none, the comparison at
    // the end would hold even for a service that ignores the filter or makes no traces.
    ASSERT_LT(std::size_t(kept.size()), every.size());
    ASSERT_FALSE(kept.isEmpty());
    QStringList made;
    for (const auto& t : backtest(some, c, s, kT0 + 2 * kMinute, true).nodeTraces)
        made << t.nodeId + u'/' + t.phase;
    // Comparing the lists as they stand checks the order too, not just which traces were made.
    EXPECT_EQ(made, kept);
}

// A service that traces triggered passes only makes the traces of a triggered pass as one that traces every pass
// does, and none when no event source triggers.
TEST_F(PassTest, ATracedPassWithoutTriggerKeepsNoTracesWhenAskedSo)
{
    // Runs two passes on each service, one in which the bar source fires and one in which it does
    // not, and compares the services after each.
    const auto c = compiledOf(GraphBuilder::orderGraph());
    BlueprintRuntimeState s = seedBacktest(handCandles());
    s.set("backtest.index", std::int64_t(2));
    BlueprintRuntimeService every;
    BlueprintRuntimeService::Options options;
    options.traceTriggeredOnly = true;
    BlueprintRuntimeService triggered(options);
    // The traces are compared as JSON text with elapsedUs set to zero, because the measured time
    // differs from run to run. The loop takes each trace by value so that the results stay as they
    // are.
    const auto texts = [](const BlueprintRuntimeExecuteResult& r) {
        QStringList out;
        for (BlueprintRuntimeNodeTrace t : r.nodeTraces) {
            t.elapsedUs = 0;
            out << QString::fromStdString(writeJson(Json(t.toJson())));
        }
        return out;
    };
    const qint64 at = kT0 + 2 * kMinute;
    const auto all = backtest(every, c, s, at, true);
    const auto some = backtest(triggered, c, s, at, true);
    // Without these two checks the comparison after them could succeed on two empty lists.
    ASSERT_NE(all.trigger, "NoTrigger");
    ASSERT_FALSE(all.nodeTraces.empty());
    EXPECT_EQ(texts(some), texts(all));
    // The same bar again: its event source has fired.
    const auto allAgain = backtest(every, c, all.nextRuntimeState, at, true);
    // Each service goes on from the state it produced itself, so a difference left behind by the
    // first pass would show up here.
    const auto someAgain = backtest(triggered, c, some.nextRuntimeState, at, true);
    ASSERT_EQ(allAgain.trigger, "NoTrigger");
    EXPECT_FALSE(allAgain.nodeTraces.empty());
    EXPECT_EQ(someAgain.trigger, "NoTrigger");
    EXPECT_TRUE(someAgain.nodeTraces.empty());
    // Leaving traces out must not leave work out: a pass without a trigger still returns the same
    // state text as one that was traced.
    EXPECT_EQ(writeJson(Json(someAgain.nextRuntimeState.toJson())), writeJson(Json(allAgain.nextRuntimeState.toJson())));
}

// A trace writes the numbers that are none (infinity, NaN) as null, in lists and maps too; the pass's own values keep them.
TEST_F(PassTest, TracesWriteNumbersThatAreNoNumbersAsNull)
{
    // The graph has no event source. Both nodes are evaluated and traced all the same, which is
    // enough to look at their inputs and outputs.
    GraphBuilder g;
    g.node("get", "state.var_get", R"({"key":"x"})").node("cast", "tool.cast_number").data("get", "value", "cast", "value");
    BlueprintRuntimeService service;
    BlueprintRuntimeState s;
    const double inf = std::numeric_limits<double>::infinity();
    // One value that is no number sits inside a nested list and one directly in the map, so a
    // conversion that handled just the top level would be caught.
    s.set("var.x", JsonObject{{"series", JsonArray{1.0, std::nan("")}}, {"value", inf}});
    const auto r = backtest(service, uncompiled(g.doc()), s, kT0, true);
    // Returns the node's first trace, or null when it has none. The pointer goes into r.nodeTraces
    // and is valid as long as r is alive and unchanged.
    const auto traceOf = [&](const char* id) -> const BlueprintRuntimeNodeTrace* {
        for (const auto& t : r.nodeTraces)
            if (t.nodeId == QLatin1String(id))
                return &t;
        return nullptr;
    };
    const auto* get = traceOf("get");
    const auto* cast = traceOf("cast");
    ASSERT_TRUE(get && cast);
    EXPECT_EQ(get->outputs.at("value"), json(R"({"series":[1.0,null],"value":null})"));
    EXPECT_EQ(cast->inputs.at("value"), json(R"({"series":[1.0,null],"value":null})"));
    EXPECT_EQ(cast->outputs.at("value"), Json());
    // The state still holds the infinity. The null is written into the trace's copy alone, so a
    // later pass computes with the value the node stored.
    EXPECT_EQ(r.nextRuntimeState.value("var.x").at("value"), Json(inf));
}

// Preparing a graph for execution is kept per compiled object. The build counter shows when a
// cached entry was used and when one was made again.
TEST_F(PassTest, PreparedContextsAreCachedByCompiledObjectUpToEight)
{
    BlueprintRuntimeService service;
    // Holding all nine objects until the end means that no two of them can ever have the same
    // address during the test.
    std::vector<std::shared_ptr<const CompiledBlueprint>> compiled;
    // The nine are compiled from equal graphs. They still count as nine entries, because the cache
    // goes by the object and not by its content.
    for (int i = 0; i < 9; ++i)
        compiled.push_back(compiledOf(GraphBuilder::orderGraph()));
    backtest(service, compiled[0], {});
    backtest(service, compiled[0], {});
    // The second pass on the same object finds its prepared context, so the counter stays at one
    // build.
    EXPECT_EQ(service.preparedContextBuildCount(), 1);
    for (int i = 1; i < 9; ++i)
        backtest(service, compiled[std::size_t(i)], {});
    // Nine contexts were built and eight are held: adding the ninth dropped the one made for
    // compiled[0].
    EXPECT_EQ(service.preparedContextCount(), 8);
    EXPECT_EQ(service.preparedContextBuildCount(), 9);
    backtest(service, compiled[0], {});  // dropped as the oldest: built again
    EXPECT_EQ(service.preparedContextBuildCount(), 10);
    // Building compiled[0] again pushed out the next oldest, so compiled[8] is still held and the
    // counter stays at 10.
    backtest(service, compiled[8], {});  // still cached
    EXPECT_EQ(service.preparedContextBuildCount(), 10);
}

// The nodes are added in nearly the reverse of the order they have to run in, so the insertion
// order cannot give the expected result by chance.
TEST_F(PassTest, EventSourcesRunInPriorityOrder)
{
    GraphBuilder g;
    g.node("b", "event.on_tick").node("z", "event.on_start").node("node-2", "event.on_bar").node("node-10", "event.on_bar");
    BlueprintRuntimeService service;
    const auto r = service.executeBacktestPass(compiledOf(g), true, {}, kT0);
    QStringList order;
    for (const auto& t : r.nodeTraces)
        if (t.phase == u"event_flow")
            order.push_back(t.nodeId);
    // Start comes first, then the bars, then the tick. Two sources of the same kind go by their
    // ids as text, which puts node-10 before node-2 because '1' sorts before '2'.
    EXPECT_EQ(order, (QStringList{"z", "node-10", "node-2", "b"}));
    // Three kinds of source fired in this pass; the result carries the name of the one that ran
    // first.
    EXPECT_EQ(r.trigger, QStringLiteral("OnStart"));
    // The graph is compiled anew for the second pass, so the knowledge that start and bar already
    // fired can only come from the state handed on.
    const auto second = service.executeBacktestPass(compiledOf(g), false, r.nextRuntimeState, kT0 + 1000);
    EXPECT_EQ(second.trigger, QStringLiteral("OnTick"));  // start fires once, the bar bucket is the same
}

// The two kinds of source measure time differently: a bar source compares buckets counted from the
// epoch, while a timer counts from the moment it last fired.
TEST_F(PassTest, BarSourcesFireOncePerEpochAlignedBucketAndTimersByInterval)
{
    GraphBuilder g;
    g.node("bar", "event.on_bar", R"({"timeframe":"15m"})").node("t", "event.on_timer", R"({"intervalSec":60})");
    const auto c = compiledOf(g);
    BlueprintRuntimeService service;
    // A multiple of fifteen minutes since the epoch, so a new 15m bucket opens exactly at this
    // millisecond.
    const qint64 ten = 1700042400000;  // 10:00:00.000 UTC
    // Tells from the event_flow traces whether a source fired, which is why the passes below run
    // with tracing on.
    auto fired = [&](const BlueprintRuntimeExecuteResult& r, const char* id) {
        for (const auto& t : r.nodeTraces)
            if (t.phase == u"event_flow" && t.nodeId == QLatin1String(id))
                return true;
        return false;
    };
    BlueprintRuntimeState s;
    // Bar: ten + 899999 is the last millisecond of the first bucket, so it stays quiet, and ten +
    // 900000 opens the next. Timer: it fires at the start and at 899999, is only 1 ms further at
    // 900000, and fires again at 959999, exactly 60000 ms after the last time. An interval that is
    // just reached therefore counts.
    std::vector<std::pair<qint64, std::pair<bool, bool>>> steps = {
        {ten, {true, true}}, {ten + 899999, {false, true}}, {ten + 900000, {true, false}}, {ten + 959999, {false, true}}};
    for (const auto& [now, expected] : steps) {
        const auto r = service.executeBacktestPass(c, true, s, now);
        EXPECT_EQ(fired(r, "bar"), expected.first) << now;
        EXPECT_EQ(fired(r, "t"), expected.second) << now;
        // Each step goes on from the state before it. Started from an empty state, every step
        // would look like a first pass and both sources would fire.
        s = r.nextRuntimeState;
    }
    // The bucket is kept under the node's id and timeframe, so two bar sources, or one whose
    // timeframe is changed, do not share a memory.
    EXPECT_TRUE(s.contains("event.bar.lastBucket.bar.15m"));
    EXPECT_EQ(bpr::textOf(s.value("event.timeframe.bar")), QStringLiteral("15m"));
}

// A queue is one list in the state with a running number on each entry. Consumers do not take
// entries out; each node has a cursor holding the last number it looked at.
TEST_F(PassTest, QueuesCapAt500AndEachConsumerTakesAnEntryOnce)
{
    BlueprintRuntimeState s;
    // One push more than the queue holds. The entry with i = 0 and number 1 falls out, so the
    // oldest one left has i = 1 and _seq 2.
    for (int i = 0; i < 501; ++i)
        bpr::pushEventPayload(JsonObject{{"symbol", "BTCUSDT"}, {"i", i}}, bpr::kOrderQueue, s);
    const JsonArray q = bpr::readEventQueue(s, bpr::kOrderQueue);
    ASSERT_EQ(q.size(), 500u);
    EXPECT_EQ(bpr::toInt(bpr::field(q.front().get_object(), "_seq")), 2);
    // The counter goes on to 501 although 500 entries are left. Numbers taken from the list's
    // length would repeat after the cap, and the cursors would skip new entries.
    EXPECT_EQ(bpr::toInt(s.value("event.queue.seq.event.queue.order_update")), 501);
    // "*" accepts any symbol.
    const JsonObject all{{"symbol", "*"}};
    // Both nodes get the same oldest entry, i = 1, so reading by a did not use it up for b.
    for (const char* node : {"a", "b"}) {
        const auto first = bpr::nextQueuedEventForNode(all, bpr::matchesOrderEventFilter, node, bpr::kOrderQueue, s);
        ASSERT_TRUE(first);
        EXPECT_EQ(bpr::toInt(bpr::field(*first, "i")), 1);
        // The number is the queue's own bookkeeping and is removed from the payload a node
        // receives.
        EXPECT_FALSE(first->contains("_seq"));
    }
    // A filter matching nothing moves the cursor past what it looked at.
    const JsonObject eth{{"symbol", "eth-usdt"}};
    // Node c looks through all 500 entries, finds no ETH among them, and its cursor ends at 501.
    // The next search does not go over them again.
    EXPECT_FALSE(bpr::nextQueuedEventForNode(eth, bpr::matchesOrderEventFilter, "c", bpr::kOrderQueue, s));
    EXPECT_EQ(bpr::toInt(s.value("event.cursor.event.queue.order_update.c")), 501);
    bpr::pushEventPayload(JsonObject{{"symbol", "ETHUSDT"}}, bpr::kOrderQueue, s);
    // The new entry gets a number past c's cursor and is found. The filter says eth-usdt and the
    // event ETHUSDT, so the symbols are matched regardless of case and dash.
    EXPECT_TRUE(bpr::nextQueuedEventForNode(eth, bpr::matchesOrderEventFilter, "c", bpr::kOrderQueue, s));
    // A text where a queue should be reads as an empty queue.
    s.set(bpr::kPositionQueue, "junk");
    EXPECT_TRUE(bpr::readEventQueue(s, bpr::kPositionQueue).empty());
}

// An order event is queued for each intent, whatever became of it, while a position event needs a
// fill. Two intents, one filled and one rejected, therefore give two order events and one position
// event.
TEST_F(PassTest, FillsQueueOrderAndPositionEventsForTheNextPass)
{
    BlueprintRuntimeState s;
    // The position stands in the state as the fills would have left it. The event's side is
    // derived from this quantity: 2 is above zero, so it says LONG, though neither intent has a
    // side set.
    s.set("position.BTCUSDT.qty", 2.0);
    std::vector<BlueprintRuntimeOrderIntent> intents(2);
    intents[0].symbol = "BTCUSDT";
    intents[0].status = "FILLED_MARKET";
    intents[1].symbol = "BTCUSDT";
    intents[1].status = "REJECTED";
    bpr::appendOrderAndPositionEvents(7, intents, s);
    EXPECT_EQ(bpr::readEventQueue(s, bpr::kOrderQueue).size(), 2u);
    const JsonArray pos = bpr::readEventQueue(s, bpr::kPositionQueue);
    ASSERT_EQ(pos.size(), 1u);
    EXPECT_EQ(bpr::textOf(bpr::field(pos[0].get_object(), "side")), QStringLiteral("LONG"));
}

// In a live run the position comes from the account snapshot instead of from matched fills, so
// events are made by comparing each snapshot with the previous one. The test calls the function
// with one snapshot after another on a single state.
TEST_F(PassTest, LivePositionEventsAreQueuedWhenTheSnapshotTextChanges)
{
    BlueprintRuntimeState s;
    // The run's own symbol decides which positions count. Without it the ETH snapshot further down
    // could not be told apart as belonging to another symbol.
    s.set("context.symbol", "BTCUSDT");
    BlueprintRuntimeMarketSnapshot snap;
    snap.account = json(R"({"position":{"symbol":"BTCUSDT","size":1,"side":"long","entryPrice":100}})").get_object();
    bpr::appendLivePositionSnapshotEvent(snap, 1000, "live", s);
    // The first snapshot with a position sets the opening time to the time of the call, as the
    // account data here has none.
    EXPECT_EQ(bpr::toInt(s.value("position.BTCUSDT.openTimeMs")), 1000);
    bpr::appendLivePositionSnapshotEvent(snap, 1000, "live", s);  // same text: nothing
    EXPECT_EQ(bpr::readEventQueue(s, bpr::kPositionQueue).size(), 1u);
    // The time is part of the text that is compared, so an unchanged position reported at a later
    // time is queued again. Just a repeat with the same time is dropped.
    bpr::appendLivePositionSnapshotEvent(snap, 2000, "live", s);  // same position, new time
    EXPECT_EQ(bpr::readEventQueue(s, bpr::kPositionQueue).size(), 2u);
    snap.account = json(R"({"position":{"symbol":"BTCUSDT","size":2,"side":"long","entryPrice":100}})").get_object();
    bpr::appendLivePositionSnapshotEvent(snap, 3000, "live", s);
    EXPECT_EQ(bpr::readEventQueue(s, bpr::kPositionQueue).size(), 3u);
    // Growing from 1 to 2 does not reopen the position: the opening time stays at the 1000 of the
    // first snapshot, through the calls at 2000 and 3000.
    EXPECT_EQ(bpr::toInt(s.value("position.BTCUSDT.openTimeMs")), 1000);
    snap.account = json(R"({"position":{"symbol":"ETHUSDT","size":3,"side":"short"}})").get_object();
    bpr::appendLivePositionSnapshotEvent(snap, 4000, "live", s);  // another symbol: nothing
    EXPECT_EQ(bpr::readEventQueue(s, bpr::kPositionQueue).size(), 3u);
    snap.account = json(R"({"position":{"symbol":"BTCUSDT","size":0,"side":"flat"}})").get_object();
    bpr::appendLivePositionSnapshotEvent(snap, 5000, "live", s);
    // A flat snapshot sets the opening time back to 0 and the quantity to 0, so a position opened
    // later does not inherit the old time.
    EXPECT_EQ(bpr::toInt(s.value("position.BTCUSDT.openTimeMs")), 0);
    EXPECT_EQ(bpr::toDouble(s.value("position.BTCUSDT.qty")), 0);
}

// A paper mount passes several times per bar: a candle node reading the same candles again gives the same outputs,
// and one whose newest candle moved gives the new ones.
TEST_F(PassTest, ACandleNodeFollowsItsCandlesFromPassToPass)
{
    // The node is evaluated directly, without a graph or a service. Whatever carries over from one
    // evaluation to the next has to go through the state s.
    const BlueprintNodeInstance node("o", "market.get_ohlcv", {}, {}, json(R"({"limit":20})").get_object());
    const auto schema = BlueprintNodeCatalog::instance().schemaForNode(node);
    ASSERT_TRUE(schema);
    BlueprintRuntimeState s;
    s.set("context.symbol", "BTCUSDT");
    s.set("context.interval", "1m");
    // Builds thirty candles of which just the newest one's close can differ, as with a bar still
    // forming. The engine pass is new on each call but works on the same s, so the calls below
    // depend on their order.
    auto pass = [&](double lastClose, qint64 now) {
        bpr::EngineDeps deps{&BlueprintNodeCatalog::instance(), nullptr, nullptr, nullptr};
        bpr::RuntimePass p(deps, s, now, "paper");
        p.context.backtestInterval = "1m";
        JsonArray o, h, l, c, v, t;
        for (int i = 0; i < 30; ++i) {
            const double close = i == 29 ? lastClose : 100.0 + i;
            o.emplace_back(close - 1), h.emplace_back(close + 2), l.emplace_back(close - 2), c.emplace_back(close);
            v.emplace_back(1.0), t.emplace_back(kT0 + i * kMinute);
        }
        // The candles are stored under symbol, timeframe and limit, and the 20 has to equal the
        // node's limit, since the node looks its candles up by that key.
        p.snapshot.ohlcvPayloads.set(toStd(BlueprintRuntimeMarketSnapshot::ohlcvKey("BTCUSDT", "1m", 20)),
                                     JsonObject{{"open", o}, {"high", h}, {"low", l}, {"close", c}, {"volume", v}, {"time", t}});
        // The null pointer stands for no incoming connections, so the inputs are the schema's
        // defaults.
        return p.evaluateNode(false, p.collectNodeInputs(nullptr, *schema), node, *schema);
    };
    auto lastOf = [](const JsonObject& o, const char* key) { return o.at(key).get_array().back(); };
    const JsonObject first = pass(105, kT0 + 30 * kMinute);
    EXPECT_TRUE(s.find("market.ohlcv.BTCUSDT.1m"));
    // Thirty candles are offered and the limit is 20, so the newest twenty come out.
    EXPECT_EQ(first.at("close").get_array().size(), 20u);
    EXPECT_EQ(lastOf(first, "close"), Json(105.0));
    EXPECT_EQ(pass(105, kT0 + 30 * kMinute + 20000), first);
    const JsonObject moved = pass(108, kT0 + 30 * kMinute + 40000);
    EXPECT_EQ(lastOf(moved, "close"), Json(108.0));
    EXPECT_EQ(lastOf(moved, "series"), Json(108.0));
    // The newest candle is built around its close: high 110, low 106, close 108, so hlc3 is 324 /
    // 3 = 108. With the earlier close of 105 it would be 105, so a stale derived list would be
    // noticed.
    EXPECT_EQ(lastOf(moved, "hlc3"), Json((110.0 + 106.0 + 108.0) / 3));
    EXPECT_EQ(lastOf(moved.at("ohlcv").get_object(), "close"), Json(108.0));
    const Json* stored = s.find("market.ohlcv.BTCUSDT.1m");
    ASSERT_TRUE(stored && stored->is_object());
    // The map kept in the state has to follow the moved candle as well; it is the same content as
    // the node's ohlcv output.
    EXPECT_EQ(stored->get_object(), moved.at("ohlcv").get_object());
    // Going back to the first candles gives the first outputs again, so nothing of the 108 stays
    // behind in lists that were updated in place.
    EXPECT_EQ(pass(105, kT0 + 30 * kMinute + 50000), first);
}

// Candles given again in another form after a pass read them: the node gives what it gives from a new state, though
// some of its lists are left unread when they are the ones it made its map of.
TEST_F(PassTest, ACandleNodeGivenItsCandlesInAnotherFormGivesWhatANewStateGives)
{
    // Each case gives the node its plain candles first and a changed form of them second, then
    // compares with a state that saw the changed form alone.
    const BlueprintNodeInstance node("o", "market.get_ohlcv", {}, {}, json(R"({"limit":20})").get_object());
    const auto schema = BlueprintNodeCatalog::instance().schemaForNode(node);
    ASSERT_TRUE(schema);
    using Tweak = std::function<void(JsonObject&)>;
    // Gives a reference to one entry of one list so that a case can overwrite it. An index outside
    // the list throws instead of writing past its end.
    auto at = [](JsonObject& p, const char* list, std::size_t i) -> Json& { return p.at(list).get_array().at(i); };
    // With 30 candles and a limit of 20 the window covers indexes 10 to 29. Cases at 15, 20, 25,
    // 28 and 29 change something the node hands out, those at 0 and 3 something before the window.
    // Several change the kind and not the amount: the text "120" replaces the close 120.0, and one
    // time becomes a double of equal value.
    const std::pair<const char*, Tweak> cases[] = {
        {"the same", [](JsonObject&) {}},
        {"a whole close", [&](JsonObject& p) { at(p, "close", 29) = std::int64_t(105); }},
        {"a close as text", [&](JsonObject& p) { at(p, "close", 20) = "120"; }},
        {"no number in the window", [&](JsonObject& p) { at(p, "high", 15) = std::nan(""); }},
        {"no number before the window", [&](JsonObject& p) { at(p, "low", 3) = std::nan(""); }},
        {"an older candle moved", [&](JsonObject& p) { at(p, "open", 0) = 1.0; }},
        {"a time as a fraction", [&](JsonObject& p) { at(p, "time", 25) = double(kT0 + 25 * kMinute); }},
        {"a time before the epoch", [&](JsonObject& p) { at(p, "time", 28) = std::int64_t(-1); }},
        {"a negative zero", [&](JsonObject& p) { at(p, "volume", 29) = -0.0; }},
        {"fewer candles than the limit", [](JsonObject& p) {
             // Taking fifteen from the front of each list leaves fifteen candles, fewer than the
             // limit of 20, and the lists stay equally long.
             for (auto& kv : p)
                 kv.value().get_array().erase(kv.value().get_array().begin(), kv.value().get_array().begin() + 15);
         }},
        {"no volume", [](JsonObject& p) { p.erase("volume"); }},
    };
    auto pass = [&](BlueprintRuntimeState& s, qint64 now, const Tweak& tweak) {
        bpr::EngineDeps deps{&BlueprintNodeCatalog::instance(), nullptr, nullptr, nullptr};
        bpr::RuntimePass p(deps, s, now, "paper");
        p.context.backtestInterval = "1m";
        JsonArray o, h, l, c, v, t;
        for (int i = 0; i < 30; ++i) {
            const double close = 100.0 + i;
            o.emplace_back(close - 1), h.emplace_back(close + 2), l.emplace_back(close - 2), c.emplace_back(close);
            v.emplace_back(1.0), t.emplace_back(kT0 + i * kMinute);
        }
        JsonObject payload{{"open", o}, {"high", h}, {"low", l}, {"close", c}, {"volume", v}, {"time", t}};
        // The change is made to the finished payload before it goes into the snapshot, so the node
        // never sees the plain form in that pass.
        tweak(payload);
        p.snapshot.ohlcvPayloads.set(toStd(BlueprintRuntimeMarketSnapshot::ohlcvKey("BTCUSDT", "1m", 20)), payload);
        return p.evaluateNode(false, p.collectNodeInputs(nullptr, *schema), node, *schema);
    };
    for (const auto& [name, tweak] : cases) {
        BlueprintRuntimeState read;
        read.set("context.symbol", "BTCUSDT");
        read.set("context.interval", "1m");
        // Copied before any pass has run, so fresh holds the two context keys and nothing a candle
        // node stored.
        BlueprintRuntimeState fresh = read;
        const qint64 now = kT0 + 30 * kMinute;
        // This pass matters for what it leaves in the state; its outputs are not used.
        pass(read, now, [](JsonObject&) {});
        const JsonObject again = pass(read, now + 20000, tweak);
        const JsonObject expected = pass(fresh, now + 20000, tweak);
        // Compared by kind and bits instead of by ==, since several cases differ just in the kind
        // of a number or in the sign of a zero.
        EXPECT_TRUE(bpr::identicalJsonValue(Json(again), Json(expected)))
            << name << ": " << writeJson(Json(again)) << " vs " << writeJson(Json(expected));
    }
}

// A gateway hands the same candles to pass after pass: a node given them again, with its limit or the history flag
// changed or not, gives what it gives from a new state.
TEST_F(PassTest, ACandleNodeHandedTheSameSharedCandlesAgainGivesWhatANewStateGives)
{
    // The candles are built once for the whole test, unlike in the tests above, because the
    // subject is what happens when the very same object comes back.
    JsonArray o, h, l, c, v, t;
    for (int i = 0; i < 30; ++i) {
        const double close = 100.0 + i;
        o.emplace_back(close - 1), h.emplace_back(close + 2), l.emplace_back(close - 2), c.emplace_back(close);
        v.emplace_back(1.0), t.emplace_back(kT0 + i * kMinute);
    }
    // Shared and const: each pass is handed this one object, so a node could recognise it without
    // comparing the lists. The result must still follow the limit and the history flag, which are
    // not part of the object.
    const auto payload = std::make_shared<const Json>(
        JsonObject{{"open", o}, {"high", h}, {"low", l}, {"close", c}, {"volume", v}, {"time", t}});
    struct Case
    {
        const char* name;
        // The limit in the second pass; the first pass reads with 20 in each case.
        qint64 limitAgain;
        // Whether the second pass asks for the whole history, which overrides the limit.
        bool fullAgain;
    };
    const Case cases[] = {{"the same", 20, false}, {"a longer limit", 25, false}, {"the whole history", 20, true}};
    auto pass = [&](BlueprintRuntimeState& s, qint64 now, qint64 limit, bool full) {
        // The node is made anew on each call because its limit is a parameter. Its id stays "o",
        // so what it left in the state under that id is found again.
        const BlueprintNodeInstance node("o", "market.get_ohlcv", {}, {}, JsonObject{{"limit", limit}});
        const auto schema = BlueprintNodeCatalog::instance().schemaForNode(node);
        // Written on each call, false included, so that an earlier call's flag cannot linger and
        // both states hold the same key when they are compared.
        s.set("chart.visual.fullHistoryExecution", full);
        bpr::EngineDeps deps{&BlueprintNodeCatalog::instance(), nullptr, nullptr, nullptr};
        bpr::RuntimePass p(deps, s, now, "paper");
        p.context.backtestInterval = "1m";
        // Both limits read the same candles.
        for (const qint64 n : {20, 25})
            p.snapshot.ohlcvPayloads.share(toStd(BlueprintRuntimeMarketSnapshot::ohlcvKey("BTCUSDT", "1m", n)), payload);
        return p.evaluateNode(false, p.collectNodeInputs(nullptr, *schema), node, *schema);
    };
    for (const Case& k : cases) {
        BlueprintRuntimeState read;
        read.set("context.symbol", "BTCUSDT");
        read.set("context.interval", "1m");
        BlueprintRuntimeState fresh = read;
        const qint64 now = kT0 + 30 * kMinute;
        // Brings the state to the point where the shared candles have been read once, with the
        // short limit and without the history flag.
        pass(read, now, 20, false);
        const JsonObject again = pass(read, now + 20000, k.limitAgain, k.fullAgain);
        const JsonObject expected = pass(fresh, now + 20000, k.limitAgain, k.fullAgain);
        EXPECT_TRUE(bpr::identicalJsonValue(Json(again), Json(expected)))
            << k.name << ": " << writeJson(Json(again)) << " vs " << writeJson(Json(expected));
        // Checks the amount itself, since two wrong results could agree with each other: 20 or 25
        // by the limit, and all 30 when the whole history is asked for, although the limit then
        // says 20.
        EXPECT_EQ(again.at("close").get_array().size(), k.fullAgain ? 30u : std::size_t(k.limitAgain)) << k.name;
    }
}

// Inputs brought up to date from the ones a node was given before are the inputs made afresh, written alike:
// the same keys in the same order, values of the same kinds and bits, whatever changed, came or went since.
TEST_F(PassTest, KeptInputsFollowTheirSourcesAsFreshInputsWould)
{
    // A schema made by hand with one input of each kind that is treated differently: an event, a
    // single number, a list that gathers several connections, and a boolean.
    BlueprintNodeSchema schema;
    schema.id = "test.kept";
    schema.inputs = {{"eventIn", "", BlueprintFlowKind::event},
                     {"a", "", BlueprintFlowKind::data, BlueprintValueType::number},
                     {"list", "", BlueprintFlowKind::data, BlueprintValueType::any, true},
                     {"b", "", BlueprintFlowKind::data, BlueprintValueType::boolType}};
    // c1 and c5 both lead to the input a, so the later one wins whenever its source has a value.
    // c3 and c4 both lead to the list, which takes both.
    const std::vector<BlueprintConnection> incoming{{"c1", "x", "value", "n", "a", BlueprintFlowKind::data},
                                                    {"c2", "y", "flag", "n", "b", BlueprintFlowKind::data},
                                                    {"c3", "x", "series", "n", "list", BlueprintFlowKind::data},
                                                    {"c4", "y", "series", "n", "list", BlueprintFlowKind::data},
                                                    {"c5", "y", "late", "n", "a", BlueprintFlowKind::data}};
    // Made once and used for all steps. It is given the address of incoming, so the connections
    // are kept alive and unchanged beside it.
    const bpr::InputPlan plan = bpr::makeInputPlan(&incoming, schema);
    struct Step
    {
        // The outputs of the two source nodes as JSON text. A key left out means that the source
        // port has no value in that step.
        const char* x;
        const char* y;
        // Unset means the caller says nothing about the event. That is different from false, which
        // is passed on as a value.
        std::optional<bool> eventIn;
        bool same = false;  // the kept inputs held these values already
    };
    // All steps work on one kept object, so each line is a change relative to the line before it.
    // Moving or removing a line changes what the next one tests and may change its `same` value
    // too.
    const Step steps[] = {
        {R"({"value":1.5,"series":[1.0,2.0]})", R"({"flag":true,"series":[3.0]})", std::nullopt},
        {R"({"value":1.5,"series":[1.0,2.0]})", R"({"flag":true,"series":[3.0]})", std::nullopt, true},  // nothing changed
        {R"({"value":2.5,"series":[1.0,2.5]})", R"({"flag":true,"series":[3.0]})", std::nullopt},   // values moved
        {R"({"value":-0.0,"series":[1.0,2.5]})", R"({"flag":true,"series":[3.0]})", std::nullopt},  // equal, other bits
        {R"({"value":0.0,"series":[1.0,2.5]})", R"({"flag":1,"series":[3.0]})", std::nullopt},      // another kind
        {R"({"value":0.0,"series":[1.0,2.5]})", R"({"flag":1,"series":[3.0],"late":7})", std::nullopt},  // a later link wins
        {R"({"series":[1.0]})", R"({"series":[3.0]})", std::nullopt},  // sources gone: defaults
        {R"({"value":3})", "{}", true},                                 // lists gone, the event told
        {R"({"value":3})", "{}", false},
        {R"({"value":3})", "{}", false, true},
        {R"({"value":3,"series":[4.0]})", R"({"flag":false})", std::nullopt},
        // Values written over in place: maps and lists of the same shape, then of others.
        {R"({"value":{"v":1.5,"s":[1.0]}})", "{}", std::nullopt},
        {R"({"value":{"v":2.5,"s":[1.0,2.0,3]}})", "{}", std::nullopt},
        {R"({"value":{"s":[1.0],"v":"text"}})", "{}", std::nullopt},
        {R"({"value":{"s":[-0.0],"v":"other"}})", "{}", std::nullopt},
        {R"({"value":[true,1,null,"a"]})", "{}", std::nullopt},
        {R"({"value":[1,true,"b"]})", "{}", std::nullopt},
    };
    BlueprintRuntimeState s;
    bpr::EngineDeps deps{&BlueprintNodeCatalog::instance(), nullptr, nullptr, nullptr};
    bpr::RuntimePass p(deps, s, kT0, "paper");
    JsonObject kept;
    int at = 0;
    for (const Step& step : steps) {
        // The outputs are put in place directly, as if nodes x and y had just been evaluated.
        p.outputs["x"] = json(step.x).get_object();
        p.outputs["y"] = json(step.y).get_object();
        // The reference value: inputs made from nothing for the same outputs. The event is added
        // by hand afterwards, because this call has no argument for it.
        JsonObject fresh = p.collectNodeInputs(plan);
        const Json flag(step.eventIn.value_or(false));
        if (step.eventIn)
            fresh["eventIn"] = flag;
        // The return value tells that nothing had to be written. It must be false when just the
        // kind or the sign of a zero changed, otherwise a caller would keep outputs made for other
        // inputs.
        EXPECT_EQ(p.collectNodeInputsInto(plan, step.eventIn ? &flag : nullptr, kept), step.same) << "step " << at;
        EXPECT_TRUE(bpr::identicalJsonValue(Json(kept), Json(fresh)))
            << "step " << at << ": " << writeJson(Json(kept)) << " vs " << writeJson(Json(fresh));
        ++at;
    }
    // Tests the comparison used above. It has to tell apart a different key order, 0.0 from -0.0,
    // and 1 from 1.0; if it did not, the steps that differ only in such a way would prove nothing.
    EXPECT_FALSE(bpr::identicalJsonValue(json(R"({"a":1,"b":2})"), json(R"({"b":2,"a":1})")));
    EXPECT_FALSE(bpr::identicalJsonValue(json("[0.0]"), json("[-0.0]")));
    EXPECT_FALSE(bpr::identicalJsonValue(json("[1]"), json("[1.0]")));
}

// Outputs held by their node's place read as those held by id: stored before the places were given, stored by id
// or by place after, and of ids without a place.
TEST_F(PassTest, NodeOutputsReadTheSameByPlaceAndById)
{
    // The table from node id to place. An id that is missing from it, such as z, has no place and
    // is reached by its id.
    const QHash<QString, int> places{{"a", 0}, {"b", 1}};
    bpr::NodeOutputs o;
    // Both are stored while there are no places yet, so placeBy has to bring a over to place 0 and
    // leave z where it can be found by id.
    o["a"] = json(R"({"v":1})").get_object();
    o["z"] = json(R"({"v":9})").get_object();
    o.placeBy(&places);
    // Stores by place and names the id as well, so that a lookup by id finds the same entry
    // afterwards.
    o.entry(1, "b") = json(R"({"v":2})").get_object();
    struct Read
    {
        const char* id;
        // -1 means the caller knows no place. The id then has to be enough, even for a node that
        // has one.
        int place;
        const char* value;  // null: none stored
    };
    // Reads each id both ways and expects the two to agree, for stored entries and for absent
    // ones.
    const auto check = [&](std::initializer_list<Read> reads) {
        for (const Read& r : reads) {
            const JsonObject* byPlace = o.at(r.place, r.id);
            const auto byId = o.constFind(r.id);
            EXPECT_EQ(o.contains(r.id), r.value != nullptr) << r.id;
            if (!r.value) {
                EXPECT_EQ(byPlace, nullptr) << r.id;
                EXPECT_TRUE(byId == o.cend()) << r.id;
                continue;
            }
            ASSERT_NE(byPlace, nullptr) << r.id;
            ASSERT_FALSE(byId == o.cend()) << r.id;
            // The addresses are compared and not the contents: both ways must lead to one object,
            // otherwise a change made through one would be missed through the other.
            EXPECT_EQ(&*byId, byPlace) << r.id;
            EXPECT_EQ(byId.key(), r.id);
            EXPECT_EQ(writeJson(Json(*byPlace)), r.value) << r.id;
        }
    };
    check({{"a", 0, R"({"v":1})"}, {"b", 1, R"({"v":2})"}, {"b", -1, R"({"v":2})"}, {"z", -1, R"({"v":9})"}, {"y", -1, nullptr}});
    // One entry with a place and one without are erased through the same iterator type. Afterwards
    // b must be unaffected, and a must not be found at its old place either.
    o.erase(o.find("a"));
    o.erase(o.find("z"));
    check({{"a", 0, nullptr}, {"b", 1, R"({"v":2})"}, {"z", -1, nullptr}});
    // Stored by id after being erased, and read at place 0 again, so the place is still tied to
    // the id.
    o["a"] = json(R"({"v":3})").get_object();
    check({{"a", 0, R"({"v":3})"}});
    // Another context's places take the outputs held.
    const QHash<QString, int> other{{"b", 0}};
    // Under the new table b moves from place 1 to place 0 and a has no place any more. Both values
    // have to survive the move, since the outputs belong to the ids and not to the places.
    o.placeBy(&other);
    check({{"b", 0, R"({"v":2})"}, {"a", -1, R"({"v":3})"}});
}

// Thirty one-minute candles of every symbol and timeframe asked, closing at 100 + i (wrapped every `wrap`
// candles when set) and at `last` for the newest.
class ThirtyCandles final : public BlueprintRuntimeGateway
{
public:
    // With a wrap of 7 the closes run from 100 to 106 and start over, so averages and comparisons
    // go up and down instead of rising steadily. 0 turns the wrap off.
    explicit ThirtyCandles(int wrap = 0) : m_wrap(wrap) {}
    // Changed by the tests between passes; it moves the newest candle and leaves the other 29
    // alone.
    double last = 100;
    QCoro::Task<BlueprintRuntimeMarketSnapshot> buildMarketSnapshot(BlueprintRuntimeGatewayContext,
                                                                    BlueprintRuntimeDataRequests requests,
                                                                    QStringList symbols) override
    {
        // No last price is set, so this gateway gives candles but no market price. PricedCandles
        // below adds one for tests that need fills.
        BlueprintRuntimeMarketSnapshot s;
        for (const QString& symbol : symbols)
            for (const auto& [tf, limits] : requests)
                for (const qint64 limit : limits) {
                    JsonArray o, h, l, c, v, t;
                    for (int i = 0; i < 30; ++i) {
                        // With a wrap of 7, candle 27 closes at 106 and candle 28 at 100, as 28 is
                        // a multiple of 7. Candle 29 takes `last` whatever the wrap is.
                        const double close = i == 29 ? last : 100.0 + (m_wrap ? i % m_wrap : i);
                        o.emplace_back(close - 1), h.emplace_back(close + 2), l.emplace_back(close - 2);
                        c.emplace_back(close), v.emplace_back(1.0), t.emplace_back(kT0 + i * kMinute);
                    }
                    // The same thirty candles go under each limit asked for, so cutting them down
                    // to the limit is left to the node.
                    s.ohlcvPayloads.set(toStd(BlueprintRuntimeMarketSnapshot::ohlcvKey(symbol, tf, limit)),
                                        JsonObject{{"open", o}, {"high", h}, {"low", l}, {"close", c}, {"volume", v}, {"time", t}});
                }
        co_return s;
    }

private:
    int m_wrap;
};

// A service that hands a candle node the outputs it left in an earlier pass gives what a new service gives from
// the same state, whichever candles the state and the market hold.
TEST_F(PassTest, ACandleNodesKeptOutputsAreThoseOfItsCandles)
{
    // One candle node and nothing else, so the traces show its outputs directly.
    const auto c = uncompiled(GraphBuilder().node("k", "market.get_ohlcv", R"({"limit":20,"timeframe":"1m"})").doc());
    auto gateway = std::make_shared<ThirtyCandles>();
    // This service lives through all passes and can remember outputs. The one it is compared with
    // is made new for each pass and has nothing to remember.
    BlueprintRuntimeService kept({nullptr, gateway, nullptr, nullptr});
    // Takes the first trace of the node. Without one it returns an empty object, and the check on
    // the last close would then fail.
    auto outputsOf = [](const BlueprintRuntimeExecuteResult& r) {
        for (const auto& t : r.nodeTraces)
            if (t.nodeId == u"k")
                return t.outputs;
        return JsonObject();
    };
    BlueprintRuntimeState initial;
    initial.set("context.symbol", "BTCUSDT");
    struct Pass
    {
        double last;
        int from;  // the state of this earlier pass (-1: the first state)
    };
    std::vector<BlueprintRuntimeState> states;
    int at = 0;
    // The second number picks the state to start from, so the passes branch instead of forming one
    // line. Pass 4 returns to the state of pass 1 after the service has seen a close of 108, and
    // pass 5 goes back to pass 0. What the service remembers is then newer than the state it is
    // given.
    for (const Pass& pass : {Pass{105, -1}, Pass{105, 0}, Pass{105, 1}, Pass{108, 2}, Pass{105, 1}, Pass{105, 0}}) {
        gateway->last = pass.last;
        // Refers into the vector for all but the first pass. The push_back at the end of the loop
        // may move the elements, so the reference must not be used after it.
        const BlueprintRuntimeState& state = pass.from < 0 ? initial : states[std::size_t(pass.from)];
        const qint64 now = kT0 + 30 * kMinute + at * 1000;
        const auto r = QCoro::waitFor(kept.executeOnce(c, true, "paper", state, now));
        BlueprintRuntimeService fresh({nullptr, gateway, nullptr, nullptr});
        const auto expected = QCoro::waitFor(fresh.executeOnce(c, true, "paper", state, now));
        EXPECT_TRUE(bpr::identicalJsonValue(Json(outputsOf(r)), Json(outputsOf(expected)))) << "pass " << at;
        // Checked against the gateway's value as well, so that two services agreeing on an old
        // candle would not be enough.
        EXPECT_EQ(bpr::field(outputsOf(r), "close").get_array().back(), Json(pass.last)) << "pass " << at;
        states.push_back(r.nextRuntimeState);
        ++at;
    }
}

// A service that hands nodes reading their inputs alone the outputs they gave for the same inputs in an earlier
// pass leaves the state a new service leaves, beside nodes that keep state of their own on the same inputs.
TEST_F(PassTest, OutputsKeptForTheSameInputsAreThoseAFreshEvaluationGives)
{
    // Each value the graph works out is stored in the state by a var_set node.
    GraphBuilder g;
    // The candles feed an average and a plain number, and both go into a comparison, a selection
    // and a crossing. The crossing is the odd one out: its result depends on the values of the
    // pass before and not on its inputs alone.
    g.node("k", "market.get_ohlcv", R"({"limit":20,"timeframe":"1m"})")
        .node("ema", "indicator.ema", R"({"period":5})")
        .node("last", "tool.number_expr", R"({"expression":"a","variableCount":1})")
        .node("above", "bool.expression", R"({"expression":"a > b","variableCount":2})")
        .node("cross", "logic.cross_over")
        .node("pick", "logic.select_value")
        .data("k", "close", "ema", "series")
        .data("k", "close", "last", "a")
        .data("last", "value", "above", "a")
        .data("ema", "value", "above", "b")
        .data("last", "value", "cross", "a")
        .data("ema", "value", "cross", "b")
        .data("above", "result", "pick", "condition")
        .data("last", "value", "pick", "trueValue")
        .data("ema", "value", "pick", "falseValue");
    const std::pair<const char*, const char*> stored[] = {
        {"ema", "value"}, {"last", "value"}, {"above", "result"}, {"cross", "result"}, {"pick", "result"}};
    // Adds one var_set node for each output to be watched, so the value of ema ends up under
    // var.ema. That makes the state text enough for the comparison, and the passes can run without
    // traces.
    for (const auto& [node, port] : stored) {
        const QString set = QStringLiteral("set_") + QLatin1String(node);
        g.node(set, "state.var_set", (std::string(R"({"key":")") + node + R"("})").c_str())
            .data(QLatin1String(node), QLatin1String(port), set, "value");
    }
    const auto c = uncompiled(g.doc());
    // The closes wrap every 7 candles, so moving the newest one between 90 and 120 takes it below
    // and above the average.
    auto gateway = std::make_shared<ThirtyCandles>(7);
    auto indicators = std::make_shared<BlueprintIndicatorRegistry>();
    BlueprintRuntimeService kept({nullptr, gateway, indicators, nullptr});
    BlueprintRuntimeState initial;
    initial.set("context.symbol", "BTCUSDT");
    struct Pass
    {
        double last;
        int from;  // the state of this earlier pass (-1: the first state)
        const char* mode;
    };
    std::vector<BlueprintRuntimeState> states;
    int at = 0;
    // Several passes show the same candles from different states or in different modes. Passes 4
    // and 5 are the key pair: pass 3 closed at 90, under the average, so 105 in pass 4 is a
    // crossing, while pass 5 starts from pass 0, where the close was above already.
    for (const Pass& pass : {Pass{105, -1, "paper"}, Pass{105, 0, "paper"}, Pass{105, 1, "live"}, Pass{90, 2, "paper"},
                             Pass{105, 3, "paper"}, Pass{105, 0, "paper"}, Pass{105, 5, "backtest"}, Pass{105, 5, "paper"},
                             Pass{120, 7, "paper"}, Pass{120, 8, "paper"}}) {
        gateway->last = pass.last;
        const BlueprintRuntimeState& state = pass.from < 0 ? initial : states[std::size_t(pass.from)];
        const qint64 now = kT0 + 30 * kMinute + at * 1000;
        const auto r = QCoro::waitFor(kept.executeOnce(c, false, pass.mode, state, now));
        BlueprintRuntimeService fresh({nullptr, gateway, indicators, nullptr});
        const auto expected = QCoro::waitFor(fresh.executeOnce(c, false, pass.mode, state, now));
        // Comparing the whole state text covers the stored variables and also whatever the nodes
        // remember for themselves.
        EXPECT_EQ(writeJson(Json(r.nextRuntimeState.toJson())), writeJson(Json(expected.nextRuntimeState.toJson())))
            << "pass " << at;
        states.push_back(r.nextRuntimeState);
        ++at;
    }
    // Pass 4 crosses over on the candles pass 5 sees again from a state where they do not.
    EXPECT_EQ(states[4].value("var.cross"), Json(true));
    // The service computed true on these same candles one pass earlier. Handing that result out
    // again would be wrong, since this state has no crossing.
    EXPECT_EQ(states[5].value("var.cross"), Json(false));
}

// Those candles with the newest close as the market's price: paper orders fill.
class PricedCandles final : public BlueprintRuntimeGateway
{
public:
    // The candles come from the plain gateway, held as a member, so tests set the newest close
    // through candles.last.
    ThirtyCandles candles{7};
    QCoro::Task<BlueprintRuntimeMarketSnapshot> buildMarketSnapshot(BlueprintRuntimeGatewayContext context,
                                                                    BlueprintRuntimeDataRequests requests,
                                                                    QStringList symbols) override
    {
        BlueprintRuntimeMarketSnapshot s = co_await candles.buildMarketSnapshot(context, requests, symbols);
        // The price and the newest candle always agree, so an order fills around the close the
        // conditions were evaluated on.
        for (const QString& symbol : symbols)
            s.lastPrices.insert(symbol, candles.last);
        co_return s;
    }
};

// Order nodes and triggers that are not told of an event and risk rules give the outputs they gave before for the
// same inputs, their messages in the language of the pass: a service that keeps them gives each pass the outputs
// and the state a new service gives, through fills and a change of language.
TEST_F(PassTest, KeptOutputsWithMessagesAreThoseOfThePassLanguage)
{
    // The bar event runs through edge, gate and once_per_bar to the entry, so most passes leave
    // these nodes without an event. The place_market node has no event link at all, and the close
    // node hangs directly on the bar.
    GraphBuilder g;
    g.node("bar", "event.on_bar_close", R"({"timeframe":"1m"})")
        .node("k", "market.get_ohlcv", R"({"limit":20,"timeframe":"1m"})")
        .node("up", "bool.expression", R"({"expression":"a > 104","variableCount":1})")
        .node("edge", "logic.edge_trigger")
        .node("gate", "logic.gate", R"({"cooldownSec":1})")
        .node("once", "logic.once_per_bar")
        .node("val", "risk.order_validation", R"({"minQty":0.0001})")
        .node("entry", "strategy.entry", R"({"qtyMode":"fixed","qty":1})")
        .node("close", "strategy.close")
        .node("market", "order.place_market", R"({"side":"BUY","qty":1})")
        .data("k", "close", "up", "a")
        .data("up", "result", "edge", "condition")
        .data("val", "intent", "entry", "riskInputs")
        .event("bar", "out", "edge", "eventIn")
        .event("edge", "eventOut", "gate", "eventIn")
        .event("gate", "eventOut", "once", "eventIn")
        .event("once", "eventOut", "entry", "eventIn")
        .event("bar", "out", "close", "eventIn");
    const auto c = uncompiled(g.doc());
    auto gateway = std::make_shared<PricedCandles>();
    auto indicators = std::make_shared<BlueprintIndicatorRegistry>();
    BlueprintRuntimeService kept({nullptr, gateway, indicators, nullptr});
    struct Pass
    {
        double last;
        qint64 atSeconds;  // after kT0 + 30 minutes
        const char* locale;
    };
    // The condition is a > 104. The change to 105 in pass 2 opens a position on a new bar, pass 6
    // closes it at 100 with a loss, and pass 7 opens another. The language changes at passes 4 and
    // 7, at pass 4 while the candles stay the same, so nothing but the language can alter the
    // messages there.
    const Pass passes[] = {{100, 10, "en_US"}, {100, 20, "en_US"}, {105, 60, "en_US"}, {105, 70, "en_US"},
                           {105, 80, "zh_CN"}, {105, 90, "zh_CN"}, {100, 120, "zh_CN"}, {105, 180, "en_US"},
                           {105, 190, "en_US"}};
    // Lists node, phase and outputs as text. The elapsed time is left out because it would differ
    // between the two services.
    auto outputsOf = [](const BlueprintRuntimeExecuteResult& r) {
        std::vector<std::string> out;
        for (const auto& t : r.nodeTraces)
            out.push_back(t.nodeId.toStdString() + ' ' + t.phase.toStdString() + ' ' + writeJson(Json(t.outputs)));
        return out;
    };
    BlueprintRuntimeState state;
    state.set("context.symbol", "BTCUSDT");
    state.set("context.interval", "1m");
    std::vector<std::string> entryMessages;
    int at = 0;
    for (const Pass& pass : passes) {
        const QString locale = QLatin1String(pass.locale);
        // The locale is set on the current translation host and not on a service, so it applies to
        // both passes below. "en_US" is split into "en" and "US".
        TranslationHost::current().setLocale(AppLocale{locale.left(2), locale.mid(3)});
        gateway->candles.last = pass.last;
        const qint64 now = kT0 + 30 * kMinute + pass.atSeconds * 1000;
        // The new service has to run first, because the kept one takes the state by move and
        // leaves nothing to read from it.
        BlueprintRuntimeService fresh({nullptr, gateway, indicators, nullptr});
        const auto expected = QCoro::waitFor(fresh.executeOnce(c, true, "paper", state, now));
        auto r = QCoro::waitFor(kept.executeOnce(c, true, "paper", std::move(state), now));
        EXPECT_EQ(outputsOf(r), outputsOf(expected)) << "pass " << at;
        EXPECT_EQ(writeJson(Json(r.nextRuntimeState.toJson())), writeJson(Json(expected.nextRuntimeState.toJson())))
            << "pass " << at;
        for (const auto& t : r.nodeTraces)
            if (t.nodeId == u"entry" && t.phase == u"data_prepass")
                entryMessages.push_back(writeJson(bpr::field(t.outputs, "_message")));
        state = std::move(r.nextRuntimeState);
        ++at;
    }
    // The orders filled, and the entry's messages followed the language.
    EXPECT_EQ(bpr::toDouble(state.value("stats.lossTrades")), 1);
    // A position is open at the end, which is the one from pass 7; the first was closed with the
    // loss counted above.
    EXPECT_GT(bpr::toDouble(state.value("position.BTCUSDT.qty")), 0);
    // One pre-pass trace of the entry per pass, so the indexes used below are pass numbers.
    ASSERT_EQ(entryMessages.size(), std::size(passes));
    EXPECT_NE(entryMessages[3], entryMessages[4]);
    // Passes 3 and 7 are both in English with Chinese ones between them, so the text has to come
    // back as it was.
    EXPECT_EQ(entryMessages[3], entryMessages[7]);
}

// A service that keeps the outputs of a chart node whose evaluation changed nothing leaves the state and scene a new
// service leaves from the same state, whatever changed since: the candles, the bar or the scene.
TEST_F(PassTest, ChartNodesThatChangedNothingLeaveWhatAFreshEvaluationLeaves)
{
    // Two plots, a fill between them that takes their references, and a table. Keeping one node's
    // outputs therefore has to work for nodes that depend on another's drawing as well.
    GraphBuilder g;
    g.node("bar", "event.on_bar_close", R"({"timeframe":"1m"})")
        .node("k", "market.get_ohlcv", R"({"limit":20,"timeframe":"1m"})")
        .node("ema", "indicator.ema", R"({"period":5})")
        .node("fast", "chart.plots", R"({"style":"line","color":"#FF22C55E"})")
        .node("close", "chart.plots", R"({"style":"line","color":"#FFF59E0B"})")
        .node("band", "chart.fill", R"({"color":"#1422C55E"})")
        .node("table", "chart.tables", R"({"itemCount":2,"columnCount":1})")
        .data("k", "close", "ema", "series")
        .data("ema", "value", "fast", "value")
        .data("k", "close", "close", "value")
        .data("fast", "plotRef", "band", "plot1")
        .data("close", "plotRef", "band", "plot2")
        .data("ema", "value", "table", "value1")
        .data("k", "close", "table", "value2")
        .event("bar", "out", "table", "eventIn");
    const auto c = uncompiled(g.doc());
    auto gateway = std::make_shared<ThirtyCandles>(7);
    auto indicators = std::make_shared<BlueprintIndicatorRegistry>();
    // One chart object serves both services, so a difference between their results comes from what
    // the kept service remembers.
    auto chart = std::make_shared<BlueprintChartOutputs>();
    BlueprintRuntimeService kept({nullptr, gateway, indicators, chart});
    struct Pass
    {
        double last;
        qint64 atSeconds;  // after kT0 + 30 minutes
        bool newScene;     // the scene is replaced before the pass
    };
    // The passes repeat the same candles several times before something changes: the close at
    // passes 3 and 12, the minute at passes 9 and 10, the scene at pass 6. Repeats are where a
    // node can be left out, and the pass after each change is where it must not be.
    const Pass passes[] = {{105, 10, false}, {105, 20, false}, {105, 30, false}, {107, 40, false}, {107, 45, false},
                           {107, 50, false}, {107, 52, true},  {107, 54, false}, {107, 56, false}, {107, 70, false},
                           {107, 80, false}, {107, 90, false}, {105, 100, false}, {105, 110, false}};
    BlueprintRuntimeState state;
    state.set("context.symbol", "BTCUSDT");
    state.set("context.interval", "1m");
    const QString sceneKey = QStringLiteral("chart.visual.scene");
    std::vector<std::string> scenes;
    // Given to sceneNodesWrittenSince after each pass and never reset, so the reading runs along
    // with the passes as it does for a mount.
    chart_outputs::SceneWriteMark writes;
    int at = 0;
    for (const Pass& pass : passes) {
        gateway->last = pass.last;
        // The plots lose their points while the candles stay the same. Going by its inputs alone,
        // a plot node would look unchanged and the scene would stay empty.
        if (pass.newScene) {
            // A scene taken from elsewhere: the plots' points dropped.
            JsonObject scene = state.value(sceneKey).as_object();
            for (Json& layer : scene["layers"].as_array())
                for (Json& node : layer.as_object()["nodes"].as_array())
                    if (JsonObject& n = node.as_object(); n.contains("points"))
                        n["points"] = JsonArray();
            state.set(sceneKey, std::move(scene));
        }
        const qint64 now = kT0 + 30 * kMinute + pass.atSeconds * 1000;
        // Made and run before the kept service, which takes the state by move in the call after
        // it.
        BlueprintRuntimeService fresh({nullptr, gateway, indicators, chart});
        const auto expected = QCoro::waitFor(fresh.executeOnce(c, false, "paper", state, now));
        // The kept service draws on the scene the last pass left, as a mount's passes do.
        auto r = QCoro::waitFor(kept.executeOnce(c, false, "paper", std::move(state), now));
        // The scene is part of the state, so this one comparison covers the drawing and whatever
        // the chart nodes keep for themselves.
        EXPECT_EQ(writeJson(Json(r.nextRuntimeState.toJson())), writeJson(Json(expected.nextRuntimeState.toJson())))
            << "pass " << at;
        scenes.push_back(writeJson(r.nextRuntimeState.value(sceneKey)));
        state = std::move(r.nextRuntimeState);
        // The reader of the scene's writes a mount's manager is.
        chart_outputs::sceneNodesWrittenSince(state, writes);
        ++at;
    }
    // New candles change the plots; a scene taken from elsewhere is drawn again.
    EXPECT_NE(scenes[2], scenes[3]);
    // Pass 6 started from a scene without points and has the candles of pass 5, so drawing again
    // has to restore the same scene.
    EXPECT_EQ(scenes[5], scenes[6]);
}

// ---- matching and risk ----

class MatchTest : public RuntimeTest
{
protected:
    // Runs the matching step alone on a list of ready-made intents, with the default execution
    // settings of the mode. The caller's state is changed by the fills, so a test reads the
    // position from s afterwards and a second call goes on from there.
    bpr::MatchResult match(BlueprintRuntimeState& s, std::vector<BlueprintRuntimeOrderIntent> intents,
                           const QString& mode = QStringLiteral("backtest"), qint64 now = kT0)
    {
        bpr::EngineDeps deps{&BlueprintNodeCatalog::instance(), &m_gateway, nullptr, nullptr};
        bpr::RuntimePass pass(deps, s, now, mode);
        // The snapshot has to be set before matching, since paper fills take their price from it.
        pass.snapshot = m_snapshot;
        return pass.matchOrderIntents(bpr::resolveExecutionConfig({}, mode), intents, {});
    }
    // The id is built from the order type, so two intents of one type would share an id; a test
    // that sends two has to give them ids of its own. The price is both requested and fill price,
    // and a market order leaves it at 0.
    static BlueprintRuntimeOrderIntent intent(const char* type, const char* side, double qty, double price = 0)
    {
        BlueprintRuntimeOrderIntent i;
        i.intentId = QStringLiteral("i_") + QLatin1String(type);
        i.sourceNodeId = "n";
        i.symbol = "BTCUSDT";
        i.side = side;
        i.qty = qty;
        i.requestedPrice = i.fillPrice = price;
        i.orderType = type;
        i.status = "INTENT";
        return i;
    }
    BlueprintRuntimeGateway m_gateway;
    // Filled in by the tests that need a market price. The test framework makes a new fixture for
    // each test, so prices do not carry over.
    BlueprintRuntimeMarketSnapshot m_snapshot;
};

TEST_F(MatchTest, BacktestLimitOrdersUseTheExecutionBarsRealRange)
{
    // Each bar is open, high, low, close. An order made on bar 0 is matched against bar 1, which
    // ranges from 97 to 100.5.
    BlueprintRuntimeState s = seedBacktest({{100, 101, 99, 100}, {100, 100.5, 97, 99}, {99, 99, 99, 99}});
    s.set("context.marketType", "futures");
    s.set("backtest.index", std::int64_t(0));
    // Bar 1 reaches 97: a buy limit at 97.5 (2.5 % below the open, far outside a band around it) fills.
    auto r = match(s, {intent("place_limit", "BUY", 1, 97.5)});
    ASSERT_EQ(r.intents.size(), 1u);
    EXPECT_EQ(r.intents[0].status, QStringLiteral("FILLED_LIMIT"));
    // The fill is at the limit itself and not at bar 1's low of 97, although the bar went further.
    EXPECT_EQ(r.intents[0].fillPrice, 97.5);
    // A sell limit above bar 1's high stays unfilled.
    r = match(s, {intent("place_limit", "SELL", 1, 101)});
    // Bar 0 did reach 101, but bar 1 stops at 100.5. A match against the bar of the signal would
    // have filled this order.
    EXPECT_EQ(r.intents[0].status, QStringLiteral("UNFILLED"));
    EXPECT_EQ(r.intents[0].reason, text("blueprint_runtime_order_reason_limit_not_touched"));
}

TEST_F(MatchTest, AMarketOrderOnTheLastBarStaysUnfilled)
{
    BlueprintRuntimeState s = seedBacktest({{100, 101, 99, 100}, {100, 101, 99, 100}});
    // Index 1 is the last of two bars, so there is no following bar to take an opening price from.
    s.set("backtest.index", std::int64_t(1));
    const auto r = match(s, {intent("place_market", "BUY", 1)});
    EXPECT_EQ(r.intents[0].status, QStringLiteral("UNFILLED"));
    EXPECT_EQ(r.intents[0].reason, text("blueprint_runtime_order_reason_no_execution_bar"));
    // An unfilled order is reported as such and must not touch the position.
    EXPECT_EQ(bpr::toDouble(s.value("position.BTCUSDT.qty")), 0);
}

// A size compounded past any finite amount ends the pass and leaves the position as it was.
TEST_F(MatchTest, AFillBeyondAFiniteAmountEndsThePass)
{
    // The first size is finite, but 1.7e304 x 30000 = 5.1e308 lies beyond the largest double,
    // about 1.8e308. It shows that the traded amount is checked and not just the size; the second
    // is infinite from the start.
    for (const double qty : {1.7e304, std::numeric_limits<double>::infinity()}) {
        BlueprintRuntimeState s = seedBacktest({{30000, 30001, 29999, 30000}, {30000, 30001, 29999, 30000}});
        s.set("backtest.index", std::int64_t(0));
        EXPECT_THROW(match(s, {intent("place_market", "BUY", qty)}), bpr::NodeEvaluationError) << qty;
        // Checked after the throw, so the failing amount must be noticed before the position is
        // written.
        EXPECT_EQ(bpr::toDouble(s.value("position.BTCUSDT.qty")), 0) << qty;
    }
}

// Two closes are sent at once against a position of 1. What a close may take is decided when its
// turn comes, not when the intent was made.
TEST_F(MatchTest, ClosesNeverGoBeyondThePositionFoundAtFillTime)
{
    BlueprintRuntimeState s = seedBacktest({{100, 101, 99, 100}, {100, 101, 99, 100}, {100, 101, 99, 100}});
    s.set("backtest.index", std::int64_t(0));
    s.set("position.BTCUSDT.qty", 1.0);
    s.set("position.BTCUSDT.avgPrice", 90.0);
    auto b = intent("close_position", "SELL", 1);
    // Both intents are built with the same type and would have the same id, so each gets one of
    // its own.
    b.intentId = "second";
    auto big = intent("close_position", "SELL", 5);
    big.intentId = "big";
    // The order of the list decides. The close of 5 comes first, is cut to the 1 that is there and
    // fills; the close of 1 then finds nothing left and is skipped.
    const auto r = match(s, {big, b});
    EXPECT_EQ(r.intents[0].status, QStringLiteral("FILLED_MARKET"));
    EXPECT_EQ(r.intents[0].qty, 1);
    EXPECT_EQ(r.intents[1].status, QStringLiteral("SKIPPED"));
    EXPECT_EQ(bpr::toDouble(s.value("position.BTCUSDT.qty")), 0);
}

// Covers both sources of a paper price: the snapshot's last price when there is one, and the mock
// price when the intent is marked as having no market data.
TEST_F(MatchTest, PaperFillsAtLastPriceWithSlippageElseAtTheMockPrice)
{
    BlueprintRuntimeState s;
    s.set("context.marketType", "futures");
    m_snapshot.lastPrices.insert("BTCUSDT", 100);
    auto r = match(s, {intent("place_market", "BUY", 2)}, "paper");
    EXPECT_EQ(r.intents[0].status, QStringLiteral("FILLED_MARKET"));
    // Slippage works against the order: 5 basis points on 100 make a buy cost 100.05. The fee of 4
    // basis points is taken on the slipped amount, 2 x 100.05 x 0.0004 = 0.08004.
    EXPECT_DOUBLE_EQ(r.intents[0].fillPrice, 100 * (1 + 5.0 / 10000));
    EXPECT_DOUBLE_EQ(r.intents[0].fee, 2 * 100.05 * 4 / 10000);
    auto mock = intent("place_market", "SELL", 1);
    // The mark is set on the intent, and the price is removed from the snapshot as well, so that
    // no market price is left to fall back on.
    mock.extra["marketDataReady"] = false;
    m_snapshot.lastPrices.clear();
    r = match(s, {mock}, "paper");
    EXPECT_EQ(r.intents[0].status, QStringLiteral("FILLED_MARKET"));
    // The mock price follows from time and symbol, so the test can compute it for kT0, the time
    // match() uses by default. A sell gets 5 basis points less.
    EXPECT_DOUBLE_EQ(r.intents[0].fillPrice, bpr::mockPrice(kT0, "BTCUSDT") * (1 - 5.0 / 10000));
}

TEST_F(MatchTest, RiskRules)
{
    BlueprintRuntimeState s;
    bpr::EngineDeps deps{&BlueprintNodeCatalog::instance(), &m_gateway, nullptr, nullptr};
    // Runs one rule on one order and returns whether the order got through, which shows in the
    // result as an intent that is an object. The node id is always "risk" and the state is shared,
    // so calls to the same rule see what earlier calls counted.
    auto rule = [&](const char* schema, const char* params, const JsonObject& in, qint64 now) {
        bpr::RuntimePass pass(deps, s, now, "paper");
        const JsonObject r = pass.applyRiskRuleWithConfig({}, in, json(params).get_object(), "risk", schema);
        return bpr::field(r, "intent").is_object();
    };
    const JsonObject buy = json(R"({"symbol":"BTCUSDT","side":"BUY","qty":1.0,"orderType":"place_market"})").get_object();
    // Rate: three per minute; the counters of earlier minutes stay.
    EXPECT_TRUE(rule("risk.max_order_rate", "{}", buy, 60000));
    EXPECT_TRUE(rule("risk.max_order_rate", "{}", buy, 60001));
    EXPECT_TRUE(rule("risk.max_order_rate", "{}", buy, 60002));
    EXPECT_FALSE(rule("risk.max_order_rate", "{}", buy, 60003));
    // The refused fourth order was counted too. The last part of the key is the minute, 60003 /
    // 60000 = 1, so each minute has a counter of its own.
    EXPECT_EQ(bpr::toInt(s.value("risk.rate.risk.1")), 4);
    EXPECT_TRUE(rule("risk.max_order_rate", "{}", buy, 120000));
    EXPECT_EQ(bpr::toInt(s.value("risk.rate.risk.1")), 4);
    // 120000 falls in minute 2, whose count starts again at one.
    EXPECT_EQ(bpr::toInt(s.value("risk.rate.risk.2")), 1);
    // Position size: the order's own quantity counts, whatever the position and the order type.
    const auto order = [](const char* side, double qty, const char* type) {
        return JsonObject{{"symbol", "BTCUSDT"}, {"side", side}, {"qty", qty}, {"orderType", type}};
    };
    struct SizeCase
    {
        double position;
        const char* side;
        double qty;
        const char* type;
        bool passes;
    };
    // The limit is 1. Holding 0.8 and buying 0.5 passes, because the sum of 1.3 is not looked at.
    // Exactly 1 passes and 1.0000001 does not. Selling 1.5 or closing 5 is refused as well, though
    // either would reduce a position.
    for (const SizeCase& c : {SizeCase{0.8, "BUY", 0.5, "place_market", true},
                              SizeCase{0.0, "BUY", 1.0, "place_market", true},
                              SizeCase{0.0, "BUY", 1.0000001, "place_limit", false},
                              SizeCase{0.8, "SELL", 1.5, "place_market", false},
                              SizeCase{5.0, "SELL", 5.0, "close_position", false}}) {
        s.set("position.BTCUSDT.qty", c.position);
        EXPECT_EQ(rule("risk.max_position_size", R"({"maxPositionQty":1})", order(c.side, c.qty, c.type), 0), c.passes)
            << c.side << ' ' << c.qty << ' ' << c.type;
    }
    // Puts the position back to zero so that the rules below do not run with the 5 left by the
    // last case.
    s.set("position.BTCUSDT.qty", 0.0);
    // Loss cooldown.
    s.set("risk.lastLossMs", 1000000);
    // With default parameters the pause lasts 300000 ms. One millisecond before its end the order
    // is refused, and at exactly 300000 it passes.
    EXPECT_FALSE(rule("risk.cooldown_after_loss", "{}", buy, 1000000 + 299999));
    EXPECT_TRUE(rule("risk.cooldown_after_loss", "{}", buy, 1000000 + 300000));
    EXPECT_FALSE(rule("risk.kill_switch", R"({"enabled":true})", buy, 0));
    EXPECT_FALSE(rule("risk.order_validation", "{}", json(R"({"qty":0.0005})").get_object(), 0));
}

// Params are copied after the computed keys and replace them; the leverage keys of a futures run come after.
TEST_F(MatchTest, NodeParamsReplaceComputedExtraKeys)
{
    BlueprintRuntimeState s;
    // A series of one close gives the backtest a price of 100 to size the order with.
    s.set("backtest.series.BTCUSDT", json("[100]"));
    bpr::EngineDeps deps{&BlueprintNodeCatalog::instance(), &m_gateway, nullptr, nullptr};
    bpr::RuntimePass pass(deps, s, kT0, "backtest");
    // openAmount, baseValue and leverage are names the engine computes itself; here they are given
    // as parameters with values it would not arrive at.
    const BlueprintNodeInstance node("o", "order.place_market", {}, {},
                                     json(R"({"side":"buy","qty":500,"openAmount":1,"baseValue":2,"leverage":99})").get_object());
    const auto schema = BlueprintNodeCatalog::instance().schemaForNode(node);
    const JsonObject intent = pass.buildOrderIntent({}, node, *schema);
    const JsonObject& extra = bpr::field(intent, "extra").get_object();
    EXPECT_EQ(bpr::toDouble(bpr::field(extra, "openAmount")), 1);
    EXPECT_EQ(bpr::toDouble(bpr::field(extra, "baseValue")), 2);
    // The parameter said 99 and the result is 1, so this key was written after the parameters were
    // copied. The two checks above show the opposite order for the other keys.
    EXPECT_EQ(bpr::toDouble(bpr::field(extra, "leverage")), 1);
    // The size of 500 is taken as a quote amount: 500 / 100 = 5 units.
    EXPECT_EQ(bpr::toDouble(bpr::field(intent, "qty")), 5);
}

// An entry the rules turn down keeps its intent as the rules found it, whatever a rule before wrote into it.
TEST_F(MatchTest, ATurnedDownEntryKeepsItsIntentFromBeforeTheRulesWrote)
{
    // Builds a rule in the form an entry receives it on its riskInputs: a description with schema
    // and parameters which the entry applies itself, one after another.
    const auto descriptor = [](const char* schema, const char* params) {
        return Json(JsonObject{{"__riskDescriptor", true}, {"riskNodeId", "r"}, {"riskSchemaId", schema},
                               {"params", json(params)}, {"inputs", JsonObject{}}});
    };
    const Json takeRule = descriptor("risk.stop_take_rule", R"({"stopLossPct":3})");
    const Json killSwitch = descriptor("risk.kill_switch", R"({"enabled":true})");
    const struct
    {
        // Applied in the order given. The second and third cases hold the same two rules the other
        // way round, because the stop rule writes into the intent before the switch refuses it in
        // one of them and not in the other.
        std::vector<Json> rules;
        bool approved;
        bool stopWritten;  // into the intent given, or into the one kept when turned down
    } cases[] = {
        {{takeRule}, true, true},
        {{takeRule, killSwitch}, false, false},
        {{killSwitch, takeRule}, false, false},
    };
    const BlueprintNodeInstance node("e", "strategy.entry", {}, {}, json(R"({"qty":1})").get_object());
    for (const auto& c : cases) {
        // A new state for each case, so nothing an earlier rule stored can influence the next one.
        BlueprintRuntimeState s;
        s.set("backtest.series.BTCUSDT", json("[100]"));
        bpr::EngineDeps deps{&BlueprintNodeCatalog::instance(), &m_gateway, nullptr, nullptr};
        bpr::RuntimePass pass(deps, s, kT0, "backtest");
        const Json rules(JsonArray(c.rules.begin(), c.rules.end()));
        bpr::StrategyOrderInputs given;
        // The inputs hold just a pointer, so the list of rules has to outlive the evaluation
        // below.
        given.riskInputs = &rules;
        const JsonObject out =
            pass.evaluateStrategyOrder(bpr::strategyOrderSetup("strategy.entry", node, BlueprintNodeCatalog::instance()), given);
        // An approved entry comes out under "intent", a refused one under "debugIntent". The
        // lookup follows the expected outcome, so a wrong decision fails at the next line.
        const Json& kept = bpr::field(out, c.approved ? "intent" : "debugIntent");
        ASSERT_TRUE(kept.is_object()) << c.rules.size();
        EXPECT_EQ(bpr::field(out, "intent").is_object(), c.approved);
        // In the second case the stop rule had already added stopLossPct when the switch refused
        // the entry. The intent kept for display must be without it, which means it is the form
        // from before the first rule wrote.
        EXPECT_EQ(bpr::field(kept.get_object(), "extra").get_object().contains("stopLossPct"), c.stopWritten) << c.rules.size();
    }
}

} // namespace
} // namespace morvi::test
