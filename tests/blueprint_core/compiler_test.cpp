/*
 * Runs small blueprint graphs through BlueprintCompilerService and checks the issues, their order
 * and wording, and the compiled result. A test builds its graph, usually with GraphBuilder, hands
 * it to the fixture's compile, and reads the result either as a whole list through describe or one
 * issue key at a time through find. Errors leave no compiled blueprint, while warnings can stand
 * beside one, so the tests check issues and success separately. The fixture switches the current
 * translation host to en_US during a test and then restores it, because several expectations are
 * literal English texts.
 */
#include <gtest/gtest.h>

#include "blueprint_core/services/compiler.h"
#include "common/i18n/translation.h"
#include "graph_builder.h"
#include "support/qstring_printer.h"

using namespace morvi;
using morvi::test::GraphBuilder;

namespace {

// Shared setup for the compiler tests. It owns no graph or result, so the locale is the one thing
// carried from SetUp to TearDown.
class CompilerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Translation::ensureRegistered();
        // Must be read before setLocale below, or TearDown would restore en_US instead of the
        // earlier locale.
        saved = TranslationHost::current().locale();
        TranslationHost::current().setLocale(AppLocale{"en", "US"});
    }
    // GoogleTest also runs this after a failed ASSERT in the test body, so an aborted test does
    // not leak its locale into the next one.
    void TearDown() override { TranslationHost::current().setLocale(saved); }

    // Creates a new service for each call, so two compiles in one test share no service object.
    BlueprintCompileResult compile(const GraphBuilder& g) const { return BlueprintCompilerService().compile(g.doc()); }
    // Handed back to the host as it was found, empty included.
    std::optional<AppLocale> saved;
};

// "code@node#connection" per issue, in the order found.
QStringList describe(const BlueprintCompileResult& r)
{
    // Both tags are optional and the node comes before the connection. A second wire c3 into ord
    // gives "compiler_input_port_no_multi_connection@ord#c3", while an issue about the whole
    // graph, such as a data cycle, is the bare key.
    QStringList out;
    for (const auto& i : r.issues) {
        QString s = i.textKey;
        if (i.nodeId)
            s += u'@' + *i.nodeId;
        if (i.connectionId)
            s += u'#' + *i.connectionId;
        out << s;
    }
    return out;
}

// Returns the first issue with this key, or null if there is none, which is why tests can use it
// directly as a condition. The pointer refers into r.issues, so it is valid only while that result
// lives.
const BlueprintCompileIssue* find(const BlueprintCompileResult& r, const QString& key)
{
    for (const auto& i : r.issues)
        if (i.textKey == key)
            return &i;
    return nullptr;
}

} // namespace

TEST_F(CompilerTest, CleanGraphCompiles)
{
    const auto r = compile(GraphBuilder::orderGraph());
    EXPECT_TRUE(r.success) << describe(r).join(", ").toStdString();
    EXPECT_TRUE(r.issues.empty());
    ASSERT_TRUE(r.compiled);
    // The risk node feeds the order node, so it has to come before it; src has no data input and
    // keeps its place at the front.
    EXPECT_EQ(r.compiled->dataTopoOrder, (QStringList{"src", "risk", "ord"}));
    EXPECT_EQ(r.compiled->subscriptionsOf("src"), QStringList{"ord"});
    EXPECT_EQ(r.compiled->riskNodeIds, QStringList{"risk"});
    ASSERT_EQ(r.compiled->graphs.size(), 1u);
    EXPECT_EQ(r.compiled->graphs[0].graphId, "graph_main");
    EXPECT_EQ(r.compiled->graphs[0].graphName, "Doc");
    // With a single graph, the order stored for that graph and the order stored for the whole
    // blueprint must agree.
    EXPECT_EQ(r.compiled->graphs[0].dataTopoOrder, r.compiled->dataTopoOrder);
}

// One case per issue the compiler raises: the graph, and the issues it must list, in order.
TEST_F(CompilerTest, EveryIssueWithItsCulprit)
{
    // The issues list is compared whole, so an extra, missing or reordered issue fails the case.
    // The success flag is separate because a graph with warnings still compiles.
    struct Case
    {
        const char* name;
        GraphBuilder graph;
        QStringList issues;
        bool success;
    };
    // Called once per case, so nodes and wires added for one case do not show up in another.
    auto base = GraphBuilder::orderGraph;
    std::vector<Case> cases;
    cases.push_back({"duplicate node", base().node("ord", "tool.add"), {"compiler_duplicate_node_id@ord"}, false});
    // One unknown schema has three effects: the node is reported, its wire c counts as having a
    // missing end, and x is then isolated because no usable wire is left.
    cases.push_back({"unknown schema",
                     base().node("x", "tool.nope").data("c", "x", "value", "ord", "when"),
                     {"compiler_schema_not_found@x", "compiler_connection_missing_node#c", "compiler_isolated_node_warning@x"},
                     false});
    // The unknown key foo is reported, but __variableKeys is not, so t gets one parameter issue
    // and not two. The wire from value to when is refused for its type, which leaves t isolated as
    // well.
    cases.push_back({"unknown and editor params", base().node("t", "tool.add", R"({"foo":1,"__variableKeys":"a"})")
                                                      .data("c", "t", "value", "ord", "when"),
                     {"compiler_unknown_node_param@t", "compiler_data_type_mismatch_insert_cast#c", "compiler_isolated_node_warning@t"},
                     false});
    // Issues come grouped by check: parameters first, then connections, then isolation. Node a has
    // a bad parameter but a valid wire, and riskInputs takes more than one wire, so a is not
    // isolated. Nodes b and s lose their only wires, c2 to a type mismatch and c3 because eventIn
    // is already taken, so both are.
    cases.push_back({"bool, integer and select types",
                     base().node("a", "risk.kill_switch", R"({"enabled":"yes"})")
                         .node("b", "tool.round", R"({"precision":2.5})")
                         .node("s", "event.on_bar", R"({"timeframe":"7m"})")
                         .data("c1", "a", "intent", "ord", "riskInputs")
                         .data("c2", "b", "value", "ord", "when")
                         .event("c3", "s", "out", "ord", "eventIn"),
                     {"compiler_param_type_invalid@a", "compiler_param_type_invalid@b", "compiler_param_type_invalid@s",
                      "compiler_data_type_mismatch_insert_cast#c2", "compiler_input_port_no_multi_connection@ord#c3",
                      "compiler_isolated_node_warning@b", "compiler_isolated_node_warning@s"},
                     false});
    // The upper bound is tested with the text "99999", so a number stored as a string must be
    // range checked like a real number. The wires keep both gates from being reported as isolated.
    cases.push_back({"range", base().node("g", "logic.gate", R"({"cooldownSec":0})").node("g2", "logic.gate", R"({"cooldownSec":"99999"})")
                                  .event("c1", "src", "out", "g", "eventIn").event("c2", "src", "out", "g2", "eventIn"),
                     {"compiler_param_below_min@g", "compiler_param_above_max@g2"}, false});
    // The invalid constant belongs to an input that is also wired, so the issue names both the
    // node k and the connection c1.
    cases.push_back({"inline constant points at its wire",
                     base().node("k", "logic.compare", R"({"rightConst":"abc"})").node("n", "tool.add")
                         .data("c1", "n", "value", "k", "right").data("c2", "k", "result", "ord", "when"),
                     {"compiler_param_type_invalid@k#c1"}, false});
    // A constant of blanks counts as not set, unlike "abc" in the case above, and the graph
    // compiles without any issue.
    cases.push_back({"empty inline constant is not tested",
                     base().node("k", "logic.compare", R"({"rightConst":"  "})").data("c2", "k", "result", "ord", "when"),
                     {}, true});
    // Each wire fails in its own way: c1 enters a chart node as an event, c2 names a port that
    // does not exist, and c3 is declared as data but leaves an event output. None of them counts
    // as a link, so p and t end up isolated.
    cases.push_back({"ports", base().node("p", "chart.plots").node("t", "tool.add")
                                  .event("c1", "src", "out", "p", "eventIn")
                                  .data("c2", "t", "nope", "ord", "when")
                                  .data("c3", "src", "out", "t", "a"),
                     {"compiler_legacy_chart_connection_ignored#c1", "compiler_connection_port_not_found#c2",
                      "compiler_connection_flow_kind_mismatch#c3", "compiler_isolated_node_warning@p",
                      "compiler_isolated_node_warning@t"},
                     false});
    // The conversion is allowed one way only: integer into number (c1) passes silently, number
    // into integer (c2) is refused. Node a stays linked through c1, so just t is isolated.
    cases.push_back({"types", base().node("a", "tool.add").node("i", "tool.cast_integer").node("t", "event.on_timer")
                                  .data("c1", "i", "value", "a", "a").data("c2", "a", "value", "t", "intervalSec"),
                     {"compiler_data_type_mismatch_insert_cast#c2", "compiler_isolated_node_warning@t"}, false});
    cases.push_back({"no event source", GraphBuilder().node("a", "tool.add"),
                     {"compiler_missing_event_source", "compiler_isolated_node_warning@a"}, false});
    // A cycle is reported once for the graph, with no node or connection attached. Both nodes have
    // valid wires, so no isolation warning follows.
    cases.push_back({"data cycle", base().node("a", "tool.add").node("b", "tool.add")
                                       .data("c1", "a", "value", "b", "a").data("c2", "b", "value", "a", "a"),
                     {"compiler_data_flow_cycle"}, false});
    cases.push_back({"event cycle without gate",
                     base().node("x", "logic.once_per_bar").node("y", "logic.if_else")
                         .event("c1", "x", "eventOut", "y", "eventIn").event("c2", "y", "trueOut", "x", "eventIn", BlueprintFlowKind::event),
                     {"compiler_event_flow_cycle_missing_gate"}, false});
    // The gate g is not part of the cycle and is not even wired, yet its presence turns the cycle
    // from an error into a warning. The graph therefore compiles with two issues listed.
    cases.push_back({"event cycle with a gate anywhere",
                     base().node("x", "logic.once_per_bar").node("y", "logic.if_else").node("g", "logic.gate")
                         .event("c1", "x", "eventOut", "y", "eventIn").event("c2", "y", "trueOut", "x", "eventIn"),
                     {"compiler_isolated_node_warning@g", "compiler_event_flow_cycle_with_gate"}, true});
    // With no risk node in the graph, a single issue without a node id covers both order nodes; o1
    // gets no missing risk input issue of its own. Compare the next case, where a risk node
    // exists.
    cases.push_back({"order without risk", GraphBuilder().node("src", "event.on_bar").node("o1", "order.place_market")
                                               .node("o2", "strategy.close").event("e", "src", "out", "o1", "eventIn"),
                     {"compiler_isolated_node_warning@o2", "compiler_order_node_without_risk"}, false});
    // Once a risk node exists, each order node is checked for its own inputs: o2 has risk but no
    // event, o3 has an event but no risk.
    cases.push_back({"order inputs", base().node("o2", "order.cancel_order").node("o3", "order.set_tpsl")
                                         .data("r2", "risk", "intent", "o2", "riskInputs")
                                         .event("e2", "src", "out", "o3", "eventIn"),
                     {"compiler_order_node_missing_event_input@o2", "compiler_order_node_missing_risk_input@o3"}, false});
    for (auto& c : cases) {
        const auto r = compile(c.graph);
        EXPECT_EQ(describe(r), c.issues) << c.name;
        EXPECT_EQ(r.success, c.success) << c.name;
        // A compiled blueprint must be present exactly when success is set, also for graphs that
        // only raise warnings.
        EXPECT_EQ(r.compiled.has_value(), c.success) << c.name;
    }
}

TEST_F(CompilerTest, MessagesCarryTheirParameters)
{
    GraphBuilder big = GraphBuilder::orderGraph();
    // The base graph has 3 nodes, so 298 more give 301, one above the limit of 300.
    for (int i = 0; i < 298; ++i)
        big.node(QStringLiteral("n%1").arg(i), "tool.add");
    // These repeat the base graph's own wire from src to ord under new ids. With its 2 connections
    // they make 803, so the limit counts duplicates that the port check later drops.
    for (int i = 0; i < 801; ++i)
        big.event(QStringLiteral("dup%1").arg(i), "src", "out", "ord", "eventIn");
    const auto r = compile(big);
    ASSERT_TRUE(find(r, "compiler_node_count_exceeded"));
    EXPECT_EQ(find(r, "compiler_node_count_exceeded")->message, "Node count exceeds limit (300): 301");
    EXPECT_EQ(find(r, "compiler_connection_count_exceeded")->message, "Connection count exceeds limit (800): 803");
    // The limits are reported, not enforced: the other checks still run over every node.
    int isolated = 0;
    for (const auto& i : r.issues)
        isolated += i.textKey == u"compiler_isolated_node_warning" ? 1 : 0;
    // Only the added nodes are unwired; the three base nodes are linked and do not count.
    EXPECT_EQ(isolated, 298);
    EXPECT_FALSE(find(r, "compiler_input_port_no_multi_connection"));  // exact duplicates are dropped

    const auto types = compile(GraphBuilder::orderGraph().node("a", "tool.add").node("t", "event.on_timer")
                                   .data("c", "a", "value", "t", "intervalSec"));
    // The type names inside the message are translated too, so the expected text is built from the
    // same labels instead of being written out.
    EXPECT_EQ(find(types, "compiler_data_type_mismatch_insert_cast")->message,
              lookUpTextWithParams("compiler_data_type_mismatch_insert_cast",
                                   {{"fromType", BlueprintValueTypeLabel::label(BlueprintValueType::number)},
                                    {"toType", BlueprintValueTypeLabel::label(BlueprintValueType::integer)}}));

    // Two gates hold the same value, once as a JSON number and once as text. Both are below the
    // minimum, but the message shows the number as 0.0 and the text as it was stored, 0.
    const auto min = compile(GraphBuilder::orderGraph().node("g", "logic.gate", R"({"cooldownSec":0})")
                                 .node("h", "logic.gate", R"({"cooldownSec":"0"})")
                                 .event("c1", "src", "out", "g", "eventIn").event("c2", "src", "out", "h", "eventIn"));
    ASSERT_EQ(min.issues.size(), 2u);
    EXPECT_EQ(min.issues[0].message, "Parameter out of range: Gate.cooldownSec=0.0 is below minimum 1");
    EXPECT_EQ(min.issues[1].message, "Parameter out of range: Gate.cooldownSec=0 is below minimum 1");
    // find returns a pointer into a temporary result here. That works because the temporary lives
    // until the comparison has been made; storing the pointer for a later line would leave it
    // dangling.
    EXPECT_EQ(find(compile(GraphBuilder().node("a", "risk.kill_switch", R"({"enabled":"yes"})")),
                   "compiler_param_type_invalid")->message,
              "Invalid parameter type: Kill Switch.enabled expects boolType");
}

TEST_F(CompilerTest, LegacyRules)
{
    // Order intent into a risk node, and a chain of risk nodes, feed the order node directly.
    GraphBuilder chain;
    chain.node("src", "event.on_bar").node("o", "strategy.entry").node("r1", "risk.kill_switch").node("r2", "risk.max_order_rate");
    // The wires run from order to risk, o to r1 to r2, the reverse of the usual direction. The
    // compiler has to read them as r1 and r2 each feeding o.
    chain.event("e", "src", "out", "o", "eventIn").data("c1", "o", "intent", "r1", "intent").data("c2", "r1", "intent", "r2", "intent");
    const auto r = compile(chain);
    EXPECT_TRUE(r.success) << describe(r).join(",").toStdString();
    EXPECT_EQ(r.compiled->document.connections()[1].toPortKey(), "intent");  // the document keeps what was stored
    // Node o was added second but comes last, which shows that both risk nodes are treated as its
    // inputs.
    EXPECT_EQ(r.compiled->dataTopoOrder, (QStringList{"src", "r1", "r2", "o"}));

    // Risk nodes without an order upstream stay as stored and fail as any other connection would.
    GraphBuilder loop = GraphBuilder::orderGraph();
    // The two risk nodes point at each other with no order node before them, so the wires are not
    // rewritten. They fail on the port name, and since refused wires form no links, no data cycle
    // is reported.
    loop.node("r2", "risk.max_order_rate").node("r3", "risk.kill_switch")
        .data("l1", "r2", "intent", "r3", "intent").data("l2", "r3", "intent", "r2", "intent");
    EXPECT_EQ(describe(compile(loop)), (QStringList{"compiler_connection_port_not_found#l1", "compiler_connection_port_not_found#l2",
                                                    "compiler_isolated_node_warning@r2", "compiler_isolated_node_warning@r3"}));

    // Old compare ports, shapes, locations and removed chart params.
    GraphBuilder old = GraphBuilder::orderGraph();
    // The old port names a and compareValue2 must still reach the compare node, and shape and
    // location values must match despite case and surrounding blanks. Only two nodes are meant to
    // fail: hexagon is not a known shape, and text is accepted on chart.shapes but not on
    // chart.plots.
    old.node("k", "logic.compare").node("n", "tool.add")
        .data("c1", "n", "value", "k", "a").data("c2", "n", "value", "k", "compareValue2").data("c3", "k", "result", "ord", "when")
        .node("sh", "chart.shapes", R"({"shape":" TRIANGLEUP ","location":"Above Bar","text":"x","textColor":"#fff"})")
        .node("pc", "chart.plotchar", R"({"location":" TOP ","char":"x"})")
        .node("bad", "chart.shapes", R"({"shape":"hexagon"})")
        .node("pl", "chart.plots", R"({"text":"x"})")
        .data("c4", "n", "value", "sh", "condition").data("c5", "n", "value", "pc", "value")
        .data("c6", "n", "value", "bad", "value").data("c7", "n", "value", "pl", "value");
    const auto o = compile(old);
    EXPECT_EQ(describe(o), (QStringList{"compiler_param_type_invalid@bad", "compiler_unknown_node_param@pl"}));
    const auto fixed = compile(GraphBuilder::orderGraph().node("k", "logic.compare").node("n", "tool.add")
                                   .data("c1", "n", "value", "k", "a").data("c3", "k", "result", "ord", "when"));
    ASSERT_TRUE(fixed.success);
    // Node n comes before k although it was added after it, so the wire through the old port name
    // a also counts for ordering. The order node waits for both risk and k.
    EXPECT_EQ(fixed.compiled->dataTopoOrder, (QStringList{"src", "risk", "n", "k", "ord"}));
}

TEST_F(CompilerTest, KahnOrderTieRuleAndSubscriptions)
{
    // Builds the same diamond twice, A to B and C, then both to D. Only the order in which the
    // connections are listed differs.
    auto graph = [](bool reversed) {
        GraphBuilder g;
        g.node("E", "event.on_bar").node("A", "tool.add").node("B", "tool.add").node("C", "tool.add").node("D", "tool.add");
        if (!reversed)
            g.data("1", "A", "value", "B", "a").data("2", "A", "value", "C", "a").data("3", "B", "value", "D", "a").data("4", "C", "value", "D", "b");
        else
            g.data("4", "C", "value", "D", "b").data("2", "A", "value", "C", "a").data("3", "B", "value", "D", "a").data("1", "A", "value", "B", "a");
        return g;
    };
    const auto forward = compile(graph(false));
    ASSERT_TRUE(forward.success);
    // Nodes without data inputs come first in the order they were added, here E and A. A then
    // releases B and C in the order its wires are listed, and D follows once both are done.
    EXPECT_EQ(forward.compiled->dataTopoOrder, (QStringList{"E", "A", "B", "C", "D"}));
    const auto backward = compile(graph(true));
    // Wire 2 (A to C) is now listed before wire 1 (A to B), so C is released first. Code that
    // reorders connections would change this result.
    EXPECT_EQ(backward.compiled->dataTopoOrder, (QStringList{"E", "A", "C", "B", "D"}));
    EXPECT_EQ(backward.compiled->subscriptionsOf("E"), QStringList{});
    // E triggers nothing, yet it still has an entry with an empty list.
    ASSERT_EQ(backward.compiled->eventSubscriptions.size(), 1);

    GraphBuilder events;
    events.node("S", "event.on_bar").node("T", "event.on_tick").node("X", "logic.if_else").node("Y", "logic.once_per_bar")
        .node("Z", "logic.once_per_bar").node("W", "logic.gate");
    events.event("1", "S", "out", "X", "eventIn").event("2", "X", "falseOut", "Z", "eventIn")
        .event("3", "X", "trueOut", "Y", "eventIn").event("4", "Y", "eventOut", "W", "eventIn", BlueprintFlowKind::event);
    const auto ev = compile(events);
    ASSERT_TRUE(ev.success) << describe(ev).join(",").toStdString();
    // The list holds every node reachable through events, not just the direct target X. Z comes
    // before Y because wire 2 is listed before wire 3, and W is reached through Y.
    EXPECT_EQ(ev.compiled->subscriptionsOf("S"), (QStringList{"X", "Z", "Y", "W"}));
    // Entries follow the order of the event nodes, and T keeps its own although nothing is wired
    // to it.
    EXPECT_EQ(ev.compiled->eventSubscriptions[1].first, "T");
    EXPECT_TRUE(ev.compiled->eventSubscriptions[1].second.isEmpty());
}

TEST_F(CompilerTest, RiskCopiesAndExposedParameters)
{
    GraphBuilder g = GraphBuilder::orderGraph();
    g.node("rate", "risk.max_order_rate", R"({"maxPerMinute":5})").data("r2", "rate", "intent", "ord", "riskInputs");
    g.node("ema", "indicator.ema").data("d", "ema", "value", "ord", "when");
    // The entries cover a padded node id, a null value, a blank label, a repeat, a nested mapping,
    // an unknown parameter, an unknown node and a plain number.
    g.metadata(R"({"parameterSchema":[
        {"nodeId":"ema ","paramKey":"period","value":null,"defaultValue":21,"label":"   "},
        {"nodeId":"ema","paramKey":"period","value":99},
        {"mapping":{"nodeId":"rate","paramKey":"maxPerMinute"},"label":"Rate","description":"d"},
        {"nodeId":"ema","paramKey":"nope"},{"nodeId":"ghost","paramKey":"period"},7]})");
    const auto r = compile(g);
    // ema.value (number) into a bool input is a type mismatch: drop that connection to compile.
    ASSERT_FALSE(r.success);
    // The same graph with ema left unwired, which costs no more than a warning.
    GraphBuilder ok = GraphBuilder::orderGraph();
    ok.node("rate", "risk.max_order_rate", R"({"maxPerMinute":5})").data("r2", "rate", "intent", "ord", "riskInputs");
    ok.node("ema", "indicator.ema");
    // The same entries now sit under customParameters. The extra parameterSchema entry for rate
    // must neither add a parameter nor move rate ahead of ema.
    ok.metadata(R"({"customParameters":[
        {"nodeId":"ema ","paramKey":"period","value":null,"defaultValue":21,"label":"   "},
        {"nodeId":"ema","paramKey":"period","value":99},
        {"mapping":{"nodeId":"rate","paramKey":"maxPerMinute"},"label":"Rate","description":"d"},
        {"nodeId":"ema","paramKey":"nope"},{"nodeId":"ghost","paramKey":"period"},7],
        "parameterSchema":[{"nodeId":"rate","paramKey":"maxPerMinute"}]})");
    const auto c = compile(ok);
    ASSERT_TRUE(c.success);
    EXPECT_EQ(c.compiled->riskNodeIds, (QStringList{"risk", "rate"}));
    // Rules are keyed by node id and hold the parameters set on the node itself, so risk, which
    // sets none, has an empty object.
    EXPECT_EQ(writeJson(c.compiled->riskRules), R"({"risk":{},"rate":{"maxPerMinute":5}})");
    const auto& e = c.compiled->exposedParameters;
    // Six entries shrink to two: the second ema.period is a repeat, nope and ghost match nothing,
    // and 7 is not an object.
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].nodeId, "ema");
    // The null value falls back to the entry's defaultValue of 21; the 99 from the repeated entry
    // must not win.
    EXPECT_EQ(writeJson(e[0].value), "21");
    EXPECT_EQ(writeJson(e[0].defaultValue), "21");
    // A label made of blanks counts as missing, so the translated parameter name is used.
    EXPECT_EQ(e[0].label, lookUpText("node_period_label"));
    EXPECT_EQ(e[0].type, "integer");
    EXPECT_EQ(writeJson(e[0].min), "2");
    EXPECT_EQ(e[1].label, "Rate");
    EXPECT_EQ(writeJson(e[1].value), "3");  // the schema default, not the node's own 5
    // Compares the full text, so key names, key order and the empty options list are all fixed by
    // this test.
    EXPECT_EQ(writeJson(e[1].toJson()),
              R"({"nodeId":"rate","nodeName":"Max Orders Rate","nodeSchemaId":"risk.max_order_rate","paramKey":"maxPerMinute",)"
              R"("label":"Rate","type":"integer","value":3,"defaultValue":3,"description":"d","options":[],"min":1,"max":100})");

    // A map instead of a list exposes nothing.
    ok.metadata(R"({"customParameters":{"nodeId":"ema","paramKey":"period"}})");
    EXPECT_TRUE(compile(ok).compiled->exposedParameters.empty());
}

TEST_F(CompilerTest, CompiledJsonRoundTripAndStrictKinds)
{
    const auto r = compile(GraphBuilder::orderGraph());
    const JsonObject json = r.compiled->toJson();
    const auto back = CompiledBlueprint::fromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dataTopoOrder, r.compiled->dataTopoOrder);
    EXPECT_EQ(back->eventSubscriptions, r.compiled->eventSubscriptions);
    // Comparing the text of a second serialisation also covers the fields that are not checked one
    // by one above.
    EXPECT_EQ(writeJson(back->toJson()), writeJson(json));

    const auto empty = CompiledBlueprint::fromJson({});
    ASSERT_TRUE(empty);
    // An empty object is accepted, and the document gets this default name even though the test
    // runs under en_US.
    EXPECT_EQ(empty->document.name(), "未命名蓝图");
    // The text must parse to a JSON object, as the parse result is used without a check.
    auto read = [](const char* text) {
        return CompiledBlueprint::fromJson(parseJson(text)->get_object());
    };
    // Inside a list of the right kind, odd elements are tolerated: scalars become text,
    // non-objects among graphs and parameters are dropped, and a null subscription list reads as
    // empty.
    const auto lenient = read(R"({"dataTopoOrder":[1,true,"a"],"graphs":[{"kind":"sub"},3],"eventSubscriptions":{"s":null},
                                 "exposedParameters":[1,"x",{"nodeId":"n","max":4}]})");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->dataTopoOrder, (QStringList{"1", "true", "a"}));
    EXPECT_EQ(lenient->graphs.size(), 1u);
    EXPECT_EQ(lenient->eventSubscriptions[0].second, QStringList{});
    ASSERT_EQ(lenient->exposedParameters.size(), 1u);
    // Only max was given, so min must be left out when writing, not written as null or zero.
    EXPECT_EQ(writeJson(lenient->exposedParameters[0].toJson()).find("\"min\""), std::string::npos);
    // A value of the wrong kind fails the whole read: a list where a map belongs, a map for a
    // list, or text for a number. A subscription of 1 is refused, although null was accepted
    // above.
    for (const char* bad : {R"({"document":[]})", R"({"graphs":{}})", R"({"eventSubscriptions":{"s":1}})",
                            R"({"riskRules":{"r":[]}})", R"({"exposedParameters":[{"min":"1"}]})", R"({"riskNodeIds":"a"})"}) {
        QString error;
        EXPECT_FALSE(CompiledBlueprint::fromJson(parseJson(bad)->get_object(), &error)) << bad;
    }
}

TEST_F(CompilerTest, DeepChainWithoutRecursion)
{
    // 100,000 nodes in one data chain, and an event chain as deep: no recursion, no stack overflow.
    BlueprintNodeList nodes;
    BlueprintConnectionList connections;
    nodes.emplace_back("src", "event.on_bar", BlueprintOffset{});
    const int n = 100000;
    for (int i = 0; i < n; ++i) {
        nodes.emplace_back(QStringLiteral("n%1").arg(i), "tool.add", BlueprintOffset{});
        // n0 gets no wire here, which leaves its input a free for the closing wire from the last
        // node. Otherwise that port would have two wires.
        if (i > 0)
            connections.emplace_back(QStringLiteral("c%1").arg(i), QStringLiteral("n%1").arg(i - 1), "value",
                                     QStringLiteral("n%1").arg(i), "a", BlueprintFlowKind::data);
    }
    for (int i = 0; i < n; ++i)
        nodes.emplace_back(QStringLiteral("g%1").arg(i), "logic.once_per_bar", BlueprintOffset{});
    connections.emplace_back("e0", "src", "out", "g0", "eventIn", BlueprintFlowKind::event);
    // Together with e0 this makes one event path from src through all 100,000 g nodes.
    for (int i = 1; i < n; ++i)
        connections.emplace_back(QStringLiteral("e%1").arg(i), QStringLiteral("g%1").arg(i - 1), "eventOut",
                                 QStringLiteral("g%1").arg(i), "eventIn", BlueprintFlowKind::event);
    // Close the data chain into a cycle so the depth-first test walks it whole.
    connections.emplace_back("back", QStringLiteral("n%1").arg(n - 1), "value", "n0", "a", BlueprintFlowKind::data);
    // The graph has 200,001 nodes, far above the limit of 300, but the limit does not stop the
    // later checks, so the cycle tests really walk both chains.
    const auto r = BlueprintCompilerService().compile(BlueprintDocument("d", "d", "1.0.0", 0, nodes, connections, {}));
    EXPECT_TRUE(find(r, "compiler_node_count_exceeded"));
    EXPECT_TRUE(find(r, "compiler_data_flow_cycle"));
    // The event chain is just as deep but stays open, so depth alone must not be taken for a
    // cycle.
    EXPECT_FALSE(find(r, "compiler_event_flow_cycle_missing_gate"));
}
