/*
 * Checks the blueprint document model by feeding it small JSON texts and comparing the result with
 * exact values or exact bytes. Most document tests go from text through obj() and read() to
 * BlueprintDocument::fromJson, then look at accessors or at the text written back. The rest cover
 * the vocabulary names, version ordering, option labels, canvas groups and the rewriting of older
 * chart nodes. Expected strings hold member order and number spelling, so a change in either fails
 * here even when the data is equal. The tests do not depend on each other; the one that switches
 * the shared translation host's locale puts it back.
 */
#include <gtest/gtest.h>

#include <limits>

#include "blueprint_core/models/graph.h"
#include "blueprint_core/models/node_schema.h"
#include "blueprint_core/models/version.h"
#include "blueprint_core/services/param_display.h"
#include "common/i18n/translation.h"
#include "support/qstring_printer.h"

using namespace morvi;

namespace {

// A non-fatal EXPECT is used because ASSERT needs a function returning void. Text that does not
// parse to an object is reported with the text itself, and the caller goes on with an empty object
// instead of dereferencing nothing.
JsonObject obj(const char* text)
{
    auto v = parseJson(text);
    EXPECT_TRUE(v && v->is_object()) << text;
    return v && v->is_object() ? v->get_object() : JsonObject{};
}

// The 1234 is the fallback time: it appears as updatedAtMs whenever the text holds no usable time,
// so tests can tell a value that was read from one that was filled in.
BlueprintDocument read(const char* text) { return BlueprintDocument::fromJson(obj(text), 1234); }

} // namespace

// Names are matched exactly, with neither case folding nor trimming, since they are what the JSON
// carries.
TEST(BlueprintVocabulary, NamesRoundTripExactly)
{
    EXPECT_EQ(blueprintName(BlueprintValueType::chartHLineRef), "chartHLineRef");
    EXPECT_EQ(blueprintName(BlueprintParamType::boolType), "boolType");
    EXPECT_EQ(blueprintValueTypeByName("boolType"), BlueprintValueType::boolType);
    // "booltype" differs from a real name only in one capital, and " data" only in a leading
    // blank. Both must come back without a value.
    EXPECT_FALSE(blueprintValueTypeByName("booltype"));
    EXPECT_FALSE(blueprintFlowKindByName(" data"));
    // Keys use snake case, so seriesNumber becomes series_number, while voidType loses its ending
    // and becomes void.
    EXPECT_EQ(blueprintLabelKey(BlueprintValueType::seriesNumber), "blueprint_value_type_series_number_label");
    EXPECT_EQ(blueprintLabelKey(BlueprintValueType::voidType), "blueprint_value_type_void_label");
    EXPECT_EQ(blueprintLabelKey(BlueprintNodeCategory::function), "blueprint_node_category_function_label");
    EXPECT_EQ(blueprintLabelKey(BlueprintFlowKind::ui), "blueprint_flow_kind_ui_label");
    // Pins the numeric value. An enumerator inserted ahead of event would shift it and fail here.
    EXPECT_EQ(int(BlueprintNodeCategory::event), 10);
    // Every severity has a name, the informational one too.
    for (const auto severity : {BlueprintIssueSeverity::error, BlueprintIssueSeverity::warning, BlueprintIssueSeverity::info})
        EXPECT_EQ(blueprintIssueSeverityByName(blueprintName(severity)), severity);
}

TEST(BlueprintVocabulary, LabelsFollowTheLanguage)
{
    Translation::ensureRegistered();
    auto& host = TranslationHost::current();
    // The host is shared by the whole process, so the locale found here is put back before the
    // checks run; otherwise later tests would see Chinese labels.
    const auto saved = host.locale();
    host.setLocale(AppLocale{"en", "US"});
    const QString en = BlueprintValueTypeLabel::label(BlueprintValueType::orderIntent);
    host.setLocale(AppLocale{"zh", "CN"});
    const QString zh = BlueprintValueTypeLabel::label(BlueprintValueType::orderIntent);
    host.setLocale(saved);
    // A label equal to its key would mean that the lookup found no translation. Comparing the two
    // languages then shows that the label is looked up on each call and not kept from the first.
    EXPECT_NE(en, "blueprint_value_type_order_intent_label");
    EXPECT_NE(en, zh);
}

// Surrounding blanks and one lowercase v are dropped, leading zeros go ("v01.002.3" gives 1.2.3),
// and a suffix after - or + is kept. There must be exactly three numbers; whatever does not fit
// becomes 0.1.0 as a whole and is not repaired in part.
TEST(BlueprintSemVer, Normalize)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"", "0.1.0"},
        {"1.0", "0.1.0"},
        {"V1.0.0", "0.1.0"},
        {"1.0 .0", "0.1.0"},
        {"  v2.0.10 ", "2.0.10"},
        {"1.0.0-", "0.1.0"},
        {"v01.002.3", "1.2.3"},
        {"v1.2.3-beta.1+exp.7", "1.2.3-beta.1+exp.7"},
        {"1.2.3+build", "1.2.3+build"},
        {"99999999999999999999.0.0", "0.1.0"},  // beyond 64 bits: no version
        {"1.2.3.4", "0.1.0"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(BlueprintSemVer::normalize(in), out) << in.toStdString();
    // JSON null and a number are no version text, so they take the same default as a malformed
    // string.
    EXPECT_EQ(BlueprintSemVer::normalize(Json()), "0.1.0");
    EXPECT_EQ(BlueprintSemVer::normalize(Json(7)), "0.1.0");
    // Validity is judged with the same tolerance for blanks and the v prefix as normalize, so a
    // valid text need not be in canonical form.
    EXPECT_TRUE(BlueprintSemVer::isValid(" v1.2.3 "));
    EXPECT_FALSE(BlueprintSemVer::isValid("1.2.3.4"));
}

// The order follows Semantic Versioning: a pre-release comes before its release, and pre-release
// parts are compared one by one.
TEST(BlueprintSemVer, PrecedenceOrder)
{
    const QStringList ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta.2",
                                   "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"};
    // Each neighbouring pair is compared in both directions, so a comparison that is right one way
    // but not antisymmetric is caught. The bound i + 1 < size keeps the second index inside the
    // list.
    for (qsizetype i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_EQ(BlueprintSemVer::compare(ascending[i], ascending[i + 1]), -1) << ascending[i].toStdString();
        EXPECT_EQ(BlueprintSemVer::compare(ascending[i + 1], ascending[i]), 1) << ascending[i].toStdString();
    }
    // Build metadata after + has no part in the order, so two different builds are equal.
    EXPECT_EQ(BlueprintSemVer::compare("1.0.0+a", "1.0.0+b"), 0);
    // Text that is no version is compared as its normalized form, which is 0.1.0, hence equal
    // here.
    EXPECT_EQ(BlueprintSemVer::compare("junk", "0.1.0"), 0);
    EXPECT_EQ(BlueprintSemVer::compare("1.10.0", "1.9.9"), 1);
    EXPECT_EQ(BlueprintSemVer::compare("01.0.0", "1.0.0"), 0);
    // Numeric parts compare as numbers: 2 is below 10, though as text "10" would come first. In
    // the next line a numeric part ranks below one with letters.
    EXPECT_EQ(BlueprintSemVer::compare("1.0.0-2", "1.0.0-10"), -1);
    EXPECT_EQ(BlueprintSemVer::compare("1.0.0-a", "1.0.0-1"), 1);
    EXPECT_TRUE(BlueprintSemVer::isNewerThan("1.0.0", "1.0.0-rc.9"));
    // The test is strict: an equal version is not newer.
    EXPECT_FALSE(BlueprintSemVer::isNewerThan("1.2.0", "1.2.0"));
}

// Both the option and the parameter key are trimmed, and the key " OrderType " works like
// orderType. A blank option gives an empty label.
TEST(BlueprintParamDisplay, SelectOptionLabels)
{
    EXPECT_EQ(formatBlueprintSelectOptionLabel(" LIMIT ", " OrderType "), "Limit");
    EXPECT_EQ(formatBlueprintSelectOptionLabel(" Stop ", "orderType"), "Stop");
    EXPECT_EQ(formatBlueprintSelectOptionLabel("Market", "side"), "Market");
    EXPECT_EQ(formatBlueprintSelectOptionLabel("percent", "qtyMode"), "Percent");
    EXPECT_EQ(formatBlueprintSelectOptionLabel("   ", "qtyMode"), "");
    // The expected text comes from the lookup and not from a literal, so the check holds in
    // whichever language is active.
    EXPECT_EQ(formatBlueprintSelectOptionLabel("TREND", "barQualityMode"), lookUpText("node_bar_quality_mode_trend"));
}

// Even an empty map yields a usable document: a default name, the caller's time, and one main
// graph whose id equals the entry graph id and whose name equals the document's.
TEST(BlueprintDocumentJson, EmptyMapGivesDefaults)
{
    const auto doc = read("{}");
    EXPECT_EQ(doc.id(), "");
    EXPECT_EQ(doc.name(), "未命名蓝图");
    EXPECT_EQ(doc.version(), "0.1.0");
    EXPECT_EQ(doc.updatedAtMs(), 1234);
    EXPECT_TRUE(doc.nodes().empty());
    EXPECT_TRUE(doc.metadata().empty());
    EXPECT_EQ(doc.entryGraphId(), "graph_main");
    ASSERT_EQ(doc.graphs().size(), 1u);
    EXPECT_EQ(doc.graphs()[0].id(), "graph_main");
    EXPECT_EQ(doc.graphs()[0].name(), "未命名蓝图");
    // A value that is no map reads as an empty one.
    EXPECT_EQ(BlueprintDocument::fromJson(Json(3), 1234), doc);
}

// Fixes the written form down to member order and number spelling, since equal data in a different
// spelling would change the bytes of a saved file.
TEST(BlueprintDocumentJson, EncodesByteForByte)
{
    // Each value tests one spelling: 14 stays an integer, 120.0 keeps its fraction so that it
    // reads back as a double, and 1e21 is written as 1e+21. The control character stays escaped
    // while é is written as plain UTF-8.
    JsonObject params = obj(R"({"period":14,"ratio":0.5,"big":1e21,"small":1e-7,"whole":120.0,"t":"a\"b\\c\n\u0001é"})");
    BlueprintNodeInstance n("n1", "indicator.rsi", {100, 40}, "", params);
    BlueprintConnection c("c1", "n0", "out", "n1", "eventIn", BlueprintFlowKind::event);
    // No entry graph or graph list is passed, so the document makes graph_main itself. That is why
    // the expected text below holds the nodes and connections twice, while the metadata x stays at
    // the top and the graph's own is empty.
    BlueprintDocument doc("d", "名", "1.0.0", 1700000000000, {n}, {c}, obj(R"({"x":[1,2.5]})"));
    const std::string expectedNode =
        R"({"id":"n1","schemaId":"indicator.rsi","position":{"dx":100.0,"dy":40.0},"note":"","params":)"
        R"({"period":14,"ratio":0.5,"big":1e+21,"small":1e-7,"whole":120.0,"t":"a\"b\\c\n\u0001é"}})";
    const std::string expectedConn =
        R"({"id":"c1","fromNodeId":"n0","fromPortKey":"out","toNodeId":"n1","toPortKey":"eventIn","flowKind":"event"})";
    const std::string expected = R"({"id":"d","name":"名","version":"1.0.0","updatedAtMs":1700000000000,"nodes":[)" +
                                 expectedNode + "],\"connections\":[" + expectedConn +
                                 R"(],"metadata":{"x":[1,2.5]},"entryGraphId":"graph_main","graphs":[{"id":"graph_main","name":"名","kind":"main","nodes":[)" +
                                 expectedNode + "],\"connections\":[" + expectedConn + R"(],"metadata":{}}]})";
    EXPECT_EQ(doc.encode(), expected);
    // Read back: equal fields and the same single main graph.
    EXPECT_EQ(BlueprintDocument::fromJson(*parseJson(doc.encode()), 1), doc);
}

// A memo carried across a run of edits gives the text a fresh encoding gives, whatever the edit did to the lists.
TEST(BlueprintDocumentJson, MemoEncodingEqualsAFreshOne)
{
    // Only the id, the x position and the params vary, so two nodes from this helper differ
    // exactly where a step says they do.
    auto node = [](const QString& id, double x, JsonObject params = {}) {
        return BlueprintNodeInstance(id, "math.add", {x, 10}, "", std::move(params));
    };
    auto wire = [](const QString& id, const QString& from, const QString& to) {
        return BlueprintConnection(id, from, "out", to, "in", BlueprintFlowKind::data);
    };
    const BlueprintNodeList start{node("a", 0, obj(R"({"k":1})")), node("b", 100), node("c", 200)};
    const BlueprintConnectionList wires{wire("w1", "a", "b"), wire("w2", "b", "c")};
    // One state of the lists in the run. The steps are encoded in order, so each meets whatever
    // the memo kept from the steps before it.
    struct Step
    {
        const char* what;
        BlueprintNodeList nodes;
        BlueprintConnectionList connections;
        // The indent is part of the written text, so a fragment kept for indent 2 must not be
        // reused for 4. The steps go 2, 4, 2 to try both changes.
        int indent = 2;
    };
    // The steps defeat shortcuts in the lookup. "removed and reordered" breaks matching by index;
    // "rewired under the same id" turns w2 from b to c into c to b, which breaks matching by id
    // alone; "same id twice" puts one id at two places; "emptied" and "refilled" check that
    // nothing stale returns.
    const std::vector<Step> steps = {
        {"first", start, wires},
        {"unchanged", start, wires},
        {"moved", {start[0], node("b", 101), start[2]}, wires},
        {"param", {node("a", 0, obj(R"({"k":2})")), node("b", 101), start[2]}, wires},
        {"note", {BlueprintNodeInstance("a", "math.add", {0, 10}, "hi", obj(R"({"k":2})")), node("b", 101), start[2]}, wires},
        {"inserted", {node("z", 5), start[0], node("b", 101), start[2]}, {wires[0], wire("w3", "z", "a"), wires[1]}},
        {"removed and reordered", {start[2], node("b", 101)}, {wires[1]}},
        {"same id twice", {start[2], start[2], node("b", 101)}, {wires[1], wires[1]}},
        {"rewired under the same id", {start[2], node("b", 101)}, {wire("w2", "c", "b")}},
        {"other indent", {start[2], node("b", 101)}, {wires[1]}, 4},
        {"back", {start[2], node("b", 101)}, {wires[1]}, 2},
        {"emptied", {}, {}},
        {"refilled", start, wires},
    };
    // Made once outside the loop on purpose: a memo made for each step would always be empty, and
    // the test would compare two fresh encodings.
    const auto memo = makeBlueprintEncodingMemo();
    for (const Step& step : steps) {
        const BlueprintDocument doc("d", "n", "1.0.0", 1, step.nodes, step.connections, obj(R"({"m":1})"));
        std::string fresh;
        // The overload without a memo gives the reference text.
        doc.appendJsonText(fresh, doc.metadata(), step.indent);
        std::string kept;
        doc.appendJsonText(kept, doc.metadata(), step.indent, *memo);
        EXPECT_EQ(kept, fresh) << step.what;
    }
}

// JSON has no spelling for NaN or infinity, so the replacement depends on the field: a position
// becomes 0.0, a parameter null, a padding its default (42.0 at the top) and a frame edge null.
TEST(BlueprintDocumentJson, NonFiniteNumbersAreNeverWritten)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    JsonObject params;
    params["p"] = nan;
    const BlueprintNodeInstance n("n", "x", {nan, inf}, "", params);
    EXPECT_EQ(writeJson(n.toJson()), R"({"id":"n","schemaId":"x","position":{"dx":0.0,"dy":0.0},"note":"","params":{"p":null}})");
    BlueprintCanvasGroup g("g", "t", "#000000", {});
    g.frameLeft = inf;
    g.paddingTop = nan;
    const std::string group = writeJson(g.toJson());
    EXPECT_NE(group.find(R"("paddingTop":42.0)"), std::string::npos) << group;
    EXPECT_NE(group.find(R"("frameLeft":null)"), std::string::npos) << group;
}

// "1.0" has two parts and is not padded to 1.0.0; after writing and reading back it is the default
// version.
TEST(BlueprintDocumentJson, NonCanonicalVersionReadsAsDefault)
{
    BlueprintDocument doc("d", "n", "1.0", 5, {}, {}, {});
    EXPECT_EQ(BlueprintDocument::fromJson(*parseJson(doc.encode()), 1).version(), "0.1.0");
}

// entryGraphId goes before the older-style mainGraphId, is trimmed, and when blank gives
// graph_main.
TEST(BlueprintDocumentJson, EntryGraphAndGraphFallback)
{
    EXPECT_EQ(read(R"({"mainGraphId":"g2"})").entryGraphId(), "g2");
    EXPECT_EQ(read(R"({"mainGraphId":"g2","entryGraphId":"g3"})").entryGraphId(), "g3");
    EXPECT_EQ(read(R"({"entryGraphId":"   "})").entryGraphId(), "graph_main");
    EXPECT_EQ(read(R"({"entryGraphId":" g1 "})").entryGraphId(), "g1");

    // The top level has a connection but no node, so both lists are taken from the entry graph g2
    // and the connection "top" is dropped. The two are never mixed, as wires from one level could
    // name nodes absent in the other. Afterwards only g2 is left, with its own metadata.
    const auto fromSecond = read(R"({"entryGraphId":"g2","connections":[{"id":"top"}],"graphs":[
        {"id":"g1","nodes":[{"id":"a"}],"metadata":{"m":1}},
        {"id":"g2","nodes":[{"id":"b"}],"connections":[{"id":"cb"}],"metadata":{"m":2}}]})");
    ASSERT_EQ(fromSecond.nodes().size(), 1u);
    EXPECT_EQ(fromSecond.nodes()[0].id(), "b");
    ASSERT_EQ(fromSecond.connections().size(), 1u);
    EXPECT_EQ(fromSecond.connections()[0].id(), "cb");
    ASSERT_EQ(fromSecond.graphs().size(), 1u);
    EXPECT_EQ(writeJson(fromSecond.graphs()[0].metadata()), R"({"m":2})");

    // No graph is called gx, so the first graph lends its nodes. The single graph left takes the
    // id gx, and g1's metadata is not carried over, since it belonged to another id.
    const auto fromFirst = read(R"({"entryGraphId":"gx","graphs":[{"id":"g1","nodes":[{"id":"a"}],"metadata":{"m":1}},{"id":"g2"}]})");
    ASSERT_EQ(fromFirst.nodes().size(), 1u);
    EXPECT_EQ(fromFirst.nodes()[0].id(), "a");
    EXPECT_TRUE(fromFirst.graphs()[0].metadata().empty());
    EXPECT_EQ(fromFirst.graphs()[0].id(), "gx");

    // One node at the top is enough for the top-level lists to win over those inside the graph.
    const auto topWins = read(R"({"nodes":[{"id":"top"}],"graphs":[{"id":"graph_main","nodes":[{"id":"inner"}]}]})");
    ASSERT_EQ(topWins.nodes().size(), 1u);
    EXPECT_EQ(topWins.nodes()[0].id(), "top");
}

// Fields of the wrong kind fall back one at a time; they do not make the whole document fail.
TEST(BlueprintDocumentJson, LenientFields)
{
    // A string of digits is trimmed and read, and 17.9 is cut to 17. Exponent text and a boolean
    // are not taken as a time, so the fallback 1234 stays.
    EXPECT_EQ(read(R"({"updatedAtMs":" 1700000000123 "})").updatedAtMs(), 1700000000123);
    EXPECT_EQ(read(R"({"updatedAtMs":17.9})").updatedAtMs(), 17);
    EXPECT_EQ(read(R"({"updatedAtMs":"1.7e12"})").updatedAtMs(), 1234);
    EXPECT_EQ(read(R"({"updatedAtMs":true})").updatedAtMs(), 1234);

    const auto doc = read(R"({"nodes":[{"id":"a"},{"id":"b","position":{"dx":"12.5","dy":true}},
        {"id":"c","position":{"dx":"NaN","dy":"inf"}},7,
        {"id":"d","params":[{"name":"period","defaultValue":9},{"value":3},{"key":" ","value":1},
                            {"key":"k","current":null},{"param":"period","data":11},"x"]}],
        "connections":[{"id":"e","flowKind":"ui"},{"id":"f","flowKind":"Event"}]})");
    // Five entries are given, but the bare 7 is no node and is skipped.
    ASSERT_EQ(doc.nodes().size(), 4u);
    EXPECT_EQ(doc.nodes()[0].position(), (BlueprintOffset{0, 0}));
    EXPECT_EQ(doc.nodes()[1].position(), (BlueprintOffset{12.5, 0}));
    EXPECT_EQ(doc.nodes()[2].position(), (BlueprintOffset{0, 0}));  // non-finite reads as absent
    // Params given as a list become a map. period is first set to 9 and later overwritten with 11
    // in its old place; the entry without a key, the one with a blank key and the bare "x" are
    // skipped; k keeps its explicit null.
    EXPECT_EQ(writeJson(doc.nodes()[3].params()), R"({"period":11,"k":null})");
    EXPECT_EQ(doc.connections()[0].flowKind(), BlueprintFlowKind::ui);
    // Flow kinds are case-sensitive, so "Event" is unknown and becomes data.
    EXPECT_EQ(doc.connections()[1].flowKind(), BlueprintFlowKind::data);
}

// Fields left out of the designated initializer keep their values. The main graph mirrors the
// document, so new nodes and a new name must reach it too, while its own metadata stays.
TEST(BlueprintDocumentJson, CopyWithFollowsMainGraph)
{
    const auto doc = read(R"({"id":"d","graphs":[{"id":"graph_main","metadata":{"keep":true}}],"nodes":[{"id":"a"}]})");
    const auto copy = doc.copyWith({.name = "N", .nodes = BlueprintNodeList{BlueprintNodeInstance("z", "x", {})}});
    EXPECT_EQ(copy.id(), "d");
    ASSERT_EQ(copy.graphs().size(), 1u);
    EXPECT_EQ(copy.graphs()[0].nodes()[0].id(), "z");
    EXPECT_EQ(copy.graphs()[0].name(), "N");
    EXPECT_EQ(writeJson(copy.graphs()[0].metadata()), R"({"keep":true})");
    // Document metadata and graph metadata are separate: changing the first leaves the graphs
    // equal.
    const auto onlyMeta = doc.copyWith({.metadata = obj(R"({"a":1})")});
    EXPECT_EQ(onlyMeta.nodes(), doc.nodes());
    EXPECT_EQ(onlyMeta.graphs(), doc.graphs());
    EXPECT_EQ(doc.entryGraph().id(), "graph_main");
}

TEST(BlueprintCanvasGroup, ReadAndWrite)
{
    const auto empty = BlueprintCanvasGroup::fromJson({});
    EXPECT_EQ(empty.title, "未命名区块");
    EXPECT_EQ(empty.color, "#2F80ED");
    EXPECT_FALSE(empty.frameRect());
    EXPECT_EQ(writeJson(empty.toJson()),
              R"({"id":"","title":"未命名区块","color":"#2F80ED","collapsed":false,"composite":false,)"
              R"("paddingLeft":20.0,"paddingTop":42.0,"paddingRight":20.0,"paddingBottom":20.0,)"
              R"("frameLeft":null,"frameTop":null,"frameWidth":null,"frameHeight":null,"nodeIds":[]})");

    // Numbers may come as text ("10" gives 10.0), but booleans may not, so "true" leaves collapsed
    // false. A padding of the wrong kind keeps its default. An empty title that is present stays
    // empty, unlike an absent one. Blank node ids are dropped, 7 becomes "7", and " a " is kept
    // with its blanks.
    const auto g = BlueprintCanvasGroup::fromJson(obj(R"({"title":"","collapsed":"true","composite":true,
        "paddingTop":"10","paddingLeft":false,"nodeIds":["  ",7," a "],
        "frameLeft":"1","frameTop":2,"frameWidth":"30","frameHeight":40})"));
    EXPECT_EQ(g.title, "");
    EXPECT_FALSE(g.collapsed);
    EXPECT_TRUE(g.composite);
    EXPECT_EQ(g.paddingTop, 10.0);
    EXPECT_EQ(g.paddingLeft, 20.0);
    EXPECT_EQ(g.nodeIds, (QStringList{"7", " a "}));
    ASSERT_TRUE(g.frameRect());
    EXPECT_EQ(*g.frameRect(), QRectF(1, 2, 30, 40));
    EXPECT_EQ(g.copyWith({.title = "t"}).frameRect(), g.frameRect());

    // A frame exists only when all four numbers are there and the size is usable: a width of 0
    // gives none, nor does a frame without its top.
    EXPECT_FALSE(BlueprintCanvasGroup::fromJson(obj(R"({"frameLeft":1,"frameTop":2,"frameWidth":0,"frameHeight":4})")).frameRect());
    EXPECT_FALSE(BlueprintCanvasGroup::fromJson(obj(R"({"frameLeft":1,"frameWidth":3,"frameHeight":4})")).frameRect());
}

// One older node could draw both a text and a shape. T only writes text and changes its schema; F
// has a blank shape and becomes a flag; P and Q use both and are split. Five nodes thus become
// seven, with the text half right after its shape half. The shape half keeps the old id, so
// existing wires to it stay valid.
TEST(BlueprintLegacyMigration, TextShapesSplit)
{
    const auto doc = read(R"({"nodes":[
        {"id":"T","schemaId":"chart.text_shapes","params":{"shape":" text ","color":"red"}},
        {"id":"F","schemaId":"chart.text_shapes","params":{"shape":"","barsAgo":" 3 "}},
        {"id":"P","schemaId":"chart.text_shapes","position":{"dx":5,"dy":10},"note":" hi ",
         "params":{"pane":" main ","shape":"circle","textColor":"#fff","color":" #000 ","textFallback":" x ","size":2,"barsAgo":2.7}},
        {"id":"P__text","schemaId":"chart.text"},
        {"id":"Q","schemaId":"chart.text_shapes","params":{}}],
      "connections":[
        {"id":"c1","fromNodeId":"s","fromPortKey":"o","toNodeId":"P","toPortKey":"text"},
        {"id":"c2","fromNodeId":"s","fromPortKey":"o","toNodeId":"P","toPortKey":"eventIn","flowKind":"event"},
        {"id":"c2__text","fromNodeId":"s","fromPortKey":"o","toNodeId":"x","toPortKey":"y"},
        {"id":"c3","fromNodeId":"s","fromPortKey":"o","toNodeId":"P","toPortKey":"color"},
        {"id":"c4","fromNodeId":"s","fromPortKey":"o","toNodeId":"Q","toPortKey":"text"}]})");
    const auto& n = doc.nodes();
    ASSERT_EQ(n.size(), 7u);
    EXPECT_EQ(n[0].schemaId(), "chart.text");
    EXPECT_EQ(n[0].id(), "T");
    EXPECT_EQ(n[1].schemaId(), "chart.shapes");
    EXPECT_EQ(writeJson(n[1].params()), R"({"shape":"flag","offset":-3})");
    EXPECT_EQ(n[2].id(), "P");
    EXPECT_EQ(n[2].note(), " hi ");
    // color stays with the shape, and 2.7 bars ago is cut to 2 and negated to the offset -2. The
    // text half takes textColor as its color and keeps barsAgo as it was.
    EXPECT_EQ(writeJson(n[2].params()), R"({"pane":"main","shape":"circle","color":"#000","size":2,"offset":-2})");
    // P__text is already used by another node in the input, so a number is added.
    EXPECT_EQ(n[3].id(), "P__text_1");
    EXPECT_EQ(n[3].schemaId(), "chart.text");
    // The text half is placed 92 below the shape half, 10 + 92 = 102, at the same dx.
    EXPECT_EQ(n[3].position(), (BlueprintOffset{5, 102}));
    EXPECT_EQ(n[3].note(), "hi\n文本由旧版 Text / Shapes 自动拆分");
    EXPECT_EQ(writeJson(n[3].params()), R"({"pane":"main","color":"#fff","textFallback":"x","size":2,"barsAgo":2.7})");
    EXPECT_EQ(n[4].id(), "P__text");
    EXPECT_EQ(n[5].id(), "Q");
    EXPECT_EQ(n[6].id(), "Q__text");
    EXPECT_EQ(n[6].note(), "由旧版 Text / Shapes 自动拆分");

    QStringList conns;
    for (const auto& c : doc.connections())
        conns << c.id() + ":" + c.toNodeId() + "." + c.toPortKey();
    // A wire to text moves to the text half and one to color stays. eventIn is needed by both
    // halves, so c2 stays and a copy is added; c2__text is taken by an unrelated wire, which makes
    // the copy c2__text_1. The copy also keeps the event flow kind.
    EXPECT_EQ(conns, (QStringList{"c1:P__text_1.text", "c2:P.eventIn", "c2__text_1:P__text_1.eventIn",
                                  "c2__text:x.y", "c3:P.color", "c4:Q__text.text"}));
    EXPECT_EQ(doc.connections()[2].flowKind(), BlueprintFlowKind::event);
}

// barsAgo counts backwards and offset forwards, so 3 becomes -3. A value that is no number
// ("soon") is removed without an offset. A node that already has an offset is left as it is, as
// are other schemas.
TEST(BlueprintLegacyMigration, ShapeOffsets)
{
    const auto doc = read(R"({"nodes":[
        {"id":"a","schemaId":"chart.shapes","params":{"size":1,"barsAgo":" 3 ","color":"x"}},
        {"id":"b","schemaId":"chart.shapes","params":{"barsAgo":"soon"}},
        {"id":"c","schemaId":"chart.shapes","params":{"barsAgo":4,"offset":1}},
        {"id":"d","schemaId":"chart.plots","params":{"barsAgo":4}},
        {"id":"e","schemaId":"chart.shapes","params":{"barsAgo":-9223372036854775808}},
        {"id":"f","schemaId":"chart.text_shapes","params":{"barsAgo":"-9223372036854775808"}}]})");
    EXPECT_EQ(writeJson(doc.nodes()[0].params()), R"({"size":1,"color":"x","offset":-3})");
    // The smallest 64-bit count is negated without overflow.
    EXPECT_EQ(writeJson(doc.nodes()[4].params()), R"({"offset":9223372036854775808})");
    // The result is 2^63, one more than a signed 64-bit integer can hold, so it is stored
    // unsigned. This node arrives by the other path, as text in a node of the older combined
    // schema.
    EXPECT_EQ(doc.nodes()[5].params().at("offset").as_uint64(), std::uint64_t(1) << 63);
    EXPECT_EQ(writeJson(doc.nodes()[1].params()), "{}");
    EXPECT_EQ(writeJson(doc.nodes()[2].params()), R"({"barsAgo":4,"offset":1})");
    EXPECT_EQ(writeJson(doc.nodes()[3].params()), R"({"barsAgo":4})");
}
