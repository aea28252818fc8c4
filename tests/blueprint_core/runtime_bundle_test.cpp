/*
 * Takes one compiled sample graph through the runtime bundle: from compiler output to bundle, to
 * JSON and back, and on to a compiled blueprint with parameter overrides. The expectations are
 * tied to the order in which the sample adds its nodes and connections, because the bundle renames
 * both by position. A separate case feeds hand-written JSON to the reader to fix which gaps it
 * fills and which it refuses.
 */
#include <gtest/gtest.h>

#include "blueprint_core/models/runtime_bundle.h"
#include "blueprint_core/services/compiler.h"
#include "common/i18n/translation.h"
#include "graph_builder.h"
#include "support/qstring_printer.h"

using namespace morvi;
using morvi::test::GraphBuilder;

namespace {

// Node order sets the later ids: src, ord, risk and ema become n_1 to n_4. ema has no connection,
// yet customParameters refers to it. The check is an EXPECT because gtest's ASSERT macros need a
// function returning void.
CompiledBlueprint compiledSample()
{
    Translation::ensureRegistered();
    GraphBuilder g;
    g.node("src", "event.on_bar").node("ord", "strategy.entry").node("risk", "risk.max_order_rate", R"({"maxPerMinute":4})")
        .node("ema", "indicator.ema");
    g.event("c1", "src", "out", "ord", "eventIn").data("c2", "risk", "intent", "ord", "riskInputs");
    g.metadata(R"({"canvasGroups":[],"customParameters":[{"nodeId":"ema","paramKey":"period"}],"permissions":{},
                   "parameterSchema":[],"runtimeBundle":{},"template":"grid"})");
    const auto r = BlueprintCompilerService().compile(g.doc());
    EXPECT_TRUE(r.success);
    return *r.compiled;
}

} // namespace

TEST(BlueprintRuntimeBundle, PositionalIdsAndSanitisedMetadata)
{
    const auto b = BlueprintRuntimeBundle::fromCompiled(compiledSample());
    EXPECT_EQ(b.nodes[0].id, "n_1");
    EXPECT_EQ(b.nodes[3].id, "n_4");
    EXPECT_EQ(b.connections[1].id, "e_2");
    EXPECT_EQ(b.connections[1].fromNodeId, "n_3");
    EXPECT_EQ(b.connections[1].toNodeId, "n_2");
    // ord takes data from risk, so n_2 moves behind n_3; the others keep their node order.
    EXPECT_EQ(b.dataTopoOrder, (QStringList{"n_1", "n_3", "n_4", "n_2"}));
    EXPECT_EQ(b.eventSubscriptions[0].first, "n_1");
    EXPECT_EQ(b.eventSubscriptions[0].second, QStringList{"n_2"});
    EXPECT_EQ(b.riskNodeIds, QStringList{"n_3"});
    EXPECT_EQ(writeJson(b.riskRules), R"({"n_3":{"maxPerMinute":4}})");
    EXPECT_EQ(b.exposedParameters[0].nodeId, "n_4");
    // Of the six metadata keys in the sample only template survives; the customParameters entry
    // shows up in exposedParameters instead, with ema renamed to n_4.
    EXPECT_EQ(writeJson(b.metadata), R"({"template":"grid"})");
    ASSERT_EQ(b.graphs.size(), 1u);
    EXPECT_EQ(b.graphs[0].graphName, "main");

    const JsonObject json = b.toJson();
    // The first 48 characters pin the key order as well: format is written first.
    EXPECT_EQ(writeJson(json).substr(0, 48), R"({"format":"qixview-blueprint-runtime-v1","bluepr)");
    const auto back = BlueprintRuntimeBundle::fromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, b);
}

TEST(BlueprintRuntimeBundle, LenientReaderAndStrictKinds)
{
    // "id" stands in for the blueprint id, the unknown kind "wire" falls back to data, and the
    // entry 3 is dropped as it is no object. With no updatedAtMs in the JSON, the 77 passed in is
    // used.
    const auto b = BlueprintRuntimeBundle::fromJson(parseJson(R"({"id":"x","connections":[{"flowKind":"wire"},3]})")->get_object(),
                                                    nullptr, 77);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->blueprintId, "x");
    EXPECT_EQ(b->version, "0.1.0");
    EXPECT_EQ(b->entryGraphId, "graph_main");
    EXPECT_EQ(b->updatedAtMs, 77);
    ASSERT_EQ(b->connections.size(), 1u);
    EXPECT_EQ(b->connections[0].flowKind, BlueprintFlowKind::data);
    // A missing field gets a default, but one present with the wrong JSON type rejects the whole
    // bundle, even when it sits inside a node or a risk rule.
    for (const char* bad : {R"({"metadata":[]})", R"({"nodes":{}})", R"({"nodes":[{"params":[]}]})", R"({"updatedAtMs":"1"})",
                            R"({"riskRules":{"a":1}})", R"({"dataTopoOrder":"a"})"})
        EXPECT_FALSE(BlueprintRuntimeBundle::fromJson(parseJson(bad)->get_object())) << bad;
}

TEST(BlueprintRuntimeBundle, OverridesReachNodesAndRiskRules)
{
    const auto b = BlueprintRuntimeBundle::fromCompiled(compiledSample());
    // Four forms of override: an explicit null, which counts as a value; a nested mapping whose
    // padded " n_3 " still matches and whose defaultValue serves as the value; an unknown node
    // n_9, which leaves no trace in the results below; and a key the node did not have, which is
    // added.
    const auto params = parseJson(R"([{"nodeId":"n_4","paramKey":"period","value":null},
        {"mapping":{"nodeId":" n_3 ","paramKey":"maxPerMinute"},"defaultValue":9},
        {"nodeId":"n_9","paramKey":"x","value":1},{"nodeId":"n_3","paramKey":"extra","value":true}])")->get_array();
    const CompiledBlueprint c = b.toCompiledBlueprint(params);
    EXPECT_EQ(writeJson(c.document.nodes()[3].params()), R"({"period":null})");
    EXPECT_EQ(writeJson(c.document.nodes()[2].params()), R"({"maxPerMinute":9,"extra":true})");
    // Risk rules must follow the node's params, so 4 becomes 9 here too.
    EXPECT_EQ(writeJson(c.riskRules), R"({"n_3":{"maxPerMinute":9,"extra":true}})");
    EXPECT_EQ(c.document.graphs()[0].nodes().size(), 4u);
    EXPECT_EQ(c.document.nodes()[0].position(), (BlueprintOffset{0, 0}));
    // Without overrides the rebuilt document compiles as its source did.
    EXPECT_TRUE(BlueprintCompilerService().compile(b.toCompiledBlueprint().document).success);
}
