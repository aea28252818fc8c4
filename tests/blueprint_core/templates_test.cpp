/*
 * Checks the built-in blueprint templates from their version numbers through to a successful
 * compile. The blank document is built at a fixed time and compared field by field, while the five
 * named templates run through one table of expected names and sizes. For those, the metadata is
 * also matched against the nodes it refers to, so a node renamed or added in only one place shows
 * up here. The last test builds the same template twice to show that the result depends on nothing
 * but the id and the time.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"
#include "support/qstring_printer.h"

using namespace morvi;
using Lib = BlueprintTemplateLibrary;

TEST(BlueprintTemplates, VersionsAndDefaults)
{
    EXPECT_EQ(Lib::builtInVersionOf("tpl_simple_trend_trading"), 2026052305);
    EXPECT_EQ(Lib::builtInVersionOf("tpl_breakout_trading"), 2026052301);
    EXPECT_EQ(Lib::builtInVersionOf("blank"), std::nullopt);
    // The id is matched as given: a leading space is not trimmed away, so the lookup finds
    // nothing.
    EXPECT_EQ(Lib::builtInVersionOf(" tpl_demo_grid_trading"), std::nullopt);
    EXPECT_EQ(writeJson(Lib::defaultMetadata("blank")),
              R"({"template":"blank","templateVersion":1,"runtimeMode":"paper","author":"","description":""})");

    Translation::ensureRegistered();
    const auto blank = Lib::buildBlank(1700000000123);
    // The document id is "bp_" followed by the creation time in milliseconds, which is why a fixed
    // time gives a fixed id.
    EXPECT_EQ(blank.id(), "bp_1700000000123");
    EXPECT_EQ(blank.updatedAtMs(), 1700000000123);
    EXPECT_EQ(blank.name(), lookUpText("blueprint_template_blank_name"));
    ASSERT_EQ(blank.nodes().size(), 1u);
    EXPECT_EQ(blank.nodes()[0].id(), "node_onbar");
    EXPECT_EQ(blank.nodes()[0].position(), (BlueprintOffset{80, 120}));
    EXPECT_EQ(writeJson(blank.nodes()[0].params()), R"({"timeframe":"1m"})");
    EXPECT_TRUE(blank.connections().empty());
    EXPECT_EQ(writeJson(blank.metadata()), writeJson(Lib::defaultMetadata("blank")));

    const auto& list = Lib::builtIns();
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].id, "tpl_demo_grid_trading");
    EXPECT_EQ(list[0].name, lookUpText("blueprint_template_demo_grid_trading_name"));
    EXPECT_EQ(list[4].id, "tpl_breakout_trading");
}

TEST(BlueprintTemplates, EachTemplateHasItsShapeAndCompiles)
{
    Translation::ensureRegistered();
    struct Expect
    {
        const char* id;
        const char* name;
        std::size_t nodes;
        std::size_t connections;
        std::size_t parameters;
        bool symbol;
    };
    // The counts are exact, so adding or removing a node, connection or parameter in a template
    // means changing its row here too.
    const Expect table[] = {
        {"tpl_demo_grid_trading", "网格交易", 27, 45, 12, false},
        {"tpl_simple_trend_trading", "趋势交易", 38, 87, 19, true},
        {"tpl_demo_martingale", "马丁策略", 48, 88, 0, true},
        {"tpl_range_oscillation_trading", "震荡策略", 51, 109, 0, true},
        {"tpl_breakout_trading", "突破策略", 55, 112, 0, true},
    };
    for (const auto& e : table) {
        const auto doc = Lib::buildTemplate(e.id, 1700000000000);
        ASSERT_TRUE(doc) << e.id;
        EXPECT_EQ(doc->name(), e.name);
        EXPECT_EQ(doc->id(), "bp_1700000000000");
        EXPECT_EQ(doc->nodes().size(), e.nodes) << e.id;
        EXPECT_EQ(doc->connections().size(), e.connections) << e.id;
        EXPECT_EQ(doc->connections().front().id(), "e_1");
        // Connections are numbered from 1 without gaps at the ends: the 45 connections of the grid
        // template run from e_1 to e_45.
        EXPECT_EQ(doc->connections().back().id(), QStringLiteral("e_%1").arg(e.connections));
        const JsonObject& m = doc->metadata();
        EXPECT_EQ(m.at("template"), e.id);
        EXPECT_EQ(m.at("templateVersion").as_int64(), *Lib::builtInVersionOf(e.id));
        EXPECT_EQ(m.at("runtimeMode"), "backtest");
        EXPECT_EQ(m.contains("symbol"), e.symbol) << e.id;
        EXPECT_EQ(writeJson(m.at("execution")),
                  R"({"marketType":"futures","contractMode":"USDT","mode":"USDT","interval":"15m","initialCapital":10000.0,)"
                  R"("makerFeeBps":2.0,"takerFeeBps":5.0,"slippageBps":3.0})");

        // Three groups that hold every node exactly once.
        const JsonArray& groups = m.at("canvasGroups").as_array();
        ASSERT_EQ(groups.size(), 3u);
        QStringList grouped;
        for (const Json& g : groups)
            for (const Json& id : g.at("nodeIds").as_array())
                grouped << JsonRead::asStr(id);
        QStringList ids;
        for (const auto& n : doc->nodes())
            ids << n.id();
        // Both checks are needed. The set comparison alone would accept a node listed in two
        // groups, and the equal sizes rule that out.
        EXPECT_EQ(grouped.size(), ids.size()) << e.id;
        EXPECT_EQ(QSet<QString>(grouped.begin(), grouped.end()), QSet<QString>(ids.begin(), ids.end())) << e.id;

        // Project parameters mirror the node params they name.
        const auto* params = m.if_contains("customParameters");
        // A template without parameters may leave the key out or hold an empty array; both count
        // as 0.
        EXPECT_EQ(params ? params->as_array().size() : 0u, e.parameters) << e.id;
        if (params) {
            EXPECT_EQ(*params, m.at("parameterSchema"));
            for (const Json& p : params->as_array()) {
                const QString nodeId = JsonRead::str(p, "nodeId");
                const auto node = std::find_if(doc->nodes().begin(), doc->nodes().end(),
                                               [&](const auto& n) { return n.id() == nodeId; });
                ASSERT_NE(node, doc->nodes().end()) << nodeId.toStdString();
                const auto key = JsonRead::str(p, "paramKey").toStdString();
                // A parameter whose key is absent from the node's params is passed over; only keys
                // present on both sides must hold the same value.
                if (node->params().contains(key)) {
                    EXPECT_EQ(writeJson(node->params().at(key)), writeJson(p.at("value"))) << nodeId.toStdString() << key;
                }
            }
        }

        // Only issues of error severity are gathered, and they serve the failure message alone;
        // the verdict itself is the success flag.
        const auto r = BlueprintCompilerService().compile(*doc);
        QStringList errors;
        for (const auto& i : r.issues)
            if (i.severity == BlueprintIssueSeverity::error)
                errors << i.textKey + "@" + i.nodeId.value_or("") + "#" + i.connectionId.value_or("");
        EXPECT_TRUE(r.success) << e.id << ": " << errors.join(", ").toStdString();
    }
}

TEST(BlueprintTemplates, TwoBuildsDifferOnlyInIdAndTime)
{
    for (const QString& id : Lib::builtInIds()) {
        const auto a = *Lib::buildTemplate(id, 1000);
        const auto b = *Lib::buildTemplate(id, 2000);
        EXPECT_NE(a.id(), b.id());
        // Giving the first build the id and time of the second leaves the full comparison to find
        // a difference in any other field.
        EXPECT_EQ(a.copyWith({.id = b.id(), .updatedAtMs = b.updatedAtMs()}), b) << id.toStdString();
    }
    // The list entry's own build takes no time argument, so only nodes and connections are
    // compared here, not whole documents.
    const auto& tpl = Lib::builtIns()[1];
    const auto one = tpl.build();
    const auto two = tpl.build();
    EXPECT_EQ(one.nodes(), two.nodes());
    EXPECT_EQ(one.connections(), two.connections());
}
