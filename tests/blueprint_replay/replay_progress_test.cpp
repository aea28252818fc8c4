// What the replay worker sends back: the scene whole once and then as patches, the state delta, bounded debug
// values and the running statistics.
#include <functional>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"
#include "blueprint_replay/replay_test_support.h"
#include "common/i18n/translation.h"

using namespace morvi;
using namespace morvi::replay_progress;
using namespace morvi::test;

namespace {

// Plays the worker's side of a replay's progress against the receiver's: a tracker turns
// successive states into scene payloads, payload and statistics become a delta, and the delta is
// merged into a copy that must equal the worker's scene. The plain merge, the merge with a kept
// index and the indexed receiver have to agree, as do the delta written as text and the one built
// as a map. Trackers and indexes remember earlier messages, so calls must come in message order
// and every stream needs a tracker of its own. The remaining tests bound the debug values and
// check the running statistics, comparing the kept form with a full update bar by bar.
Json parsed(const char* text)
{
    auto v = parseJson(text);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
    // that has a result. A text that does not parse is reported here and then read as null.
    EXPECT_TRUE(v) << text;
    return v ? *v : Json();
}

// Point i has the integer t = i and the number v = start + i, so a longer list begins with exactly
// the points of a shorter one: points(103) is points(100) and three more. The cases of growing
// lists rest on this.
JsonArray points(int n, double start = 0)
{
    JsonArray a;
    for (int i = 0; i < n; ++i)
        a.emplace_back(JsonObject{{"t", std::int64_t(i)}, {"v", start + i}});
    return a;
}

// A scene with a plot layer (one plot node, one level node) and a box layer.
JsonObject baseScene()
{
    JsonObject plot{{"id", "p1"}, {"type", "plot"}, {"color", "#FF00FF00"}, {"points", points(100)}};
    JsonObject level{{"id", "lv"}, {"type", "level"}, {"levels", parsed(R"([{"price":1},{"price":2}])")}};
    JsonObject plots{{"id", "plots"}, {"label", "Plots"}, {"zIndex", 1}, {"nodes", JsonArray{plot, level}}};
    JsonObject box{{"id", "box"}, {"zIndex", 2},
                   {"nodes", JsonArray{JsonObject{{"id", "b1"}, {"boxes", parsed(R"([{"top":1}])")}}}}};
    return JsonObject{{"version", 1}, {"layers", JsonArray{plots, box}}};
}

// Finds a node by position, not by id. In the base scene (0, 0) is p1, (0, 1) is lv and (1, 0) is
// b1, and these places shift once a case moves layers or nodes. Both positions must exist. The
// reference points into the scene and does not outlive a change to the arrays that hold the node.
JsonObject& nodeIn(JsonObject& scene, std::size_t layer, std::size_t node)
{
    return scene["layers"].get_array()[layer].get_object()["nodes"].get_array()[node].get_object();
}

// The scene is set as a finished value and not drawn by the chart writers, so a tracker has no
// record of written nodes to go by and must compare the whole scene with what it sent before.
BlueprintRuntimeState withScene(const JsonObject& scene)
{
    BlueprintRuntimeState s;
    s.set("chart.visual.scene", scene);
    return s;
}

// Gives the patch of one node, or null if the payload does not touch it. A layer's patch may hold
// just an order and no nodes, hence the contains check before the nodes are read. The pointer is
// good as long as the payload lives.
const JsonObject* nodePatch(const Json& payload, const char* layer, const char* node)
{
    for (const Json& l : payload.at("layers").get_array())
        if (l.at("id") == layer && l.get_object().contains("nodes"))
            for (const Json& n : l.at("nodes").get_array())
                if (n.at("id") == node)
                    return &n.get_object();
    return nullptr;
}

// Null here means that the payload leaves the layer out, which is how a case shows that an
// untouched layer is not sent.
const JsonObject* layerPatch(const Json& payload, const char* layer)
{
    for (const Json& l : payload.at("layers").get_array())
        if (l.at("id") == layer)
            return &l.get_object();
    return nullptr;
}

// A missing object, a missing key and a value that is no boolean all read as false. A false result
// therefore does not show that the patch exists, so the cases assert the pointer first.
bool flag(const JsonObject* o, const char* key)
{
    const Json* v = o ? o->if_contains(key) : nullptr;
    return v && v->is_bool() && v->as_bool();
}

// The names of the lists that the receiver must replace instead of extending, or null when the
// patch has no such mark and its lists are tails to append.
Json replaceLists(const JsonObject* o)
{
    const Json* v = o ? o->if_contains("__replaceLists") : nullptr;
    return v ? *v : Json();
}

} // namespace

TEST(ReplayScenePayload, NoSceneGivesNoSceneKeyAndTheFirstSceneIsSentWholeThenNothingWhenUnchanged)
{
    ChartSceneProgressTracker tracker;
    BlueprintRuntimeState noScene;
    // A scene that is a text counts as no scene. The tracker must not take it for one:
    // hasFullScene stays false, so that the first real scene after it still goes out whole.
    noScene.set("chart.visual.scene", "not a map");
    const JsonObject none = buildReplayProgressRuntimeState(noScene, buildChartSceneProgressPayload(noScene, tracker));
    EXPECT_FALSE(none.contains("chart.visual.scene"));
    EXPECT_FALSE(none.contains("chart.visual.scene.patch"));
    EXPECT_FALSE(tracker.hasFullScene);

    const BlueprintRuntimeState s = withScene(baseScene());
    const JsonObject first = buildReplayProgressRuntimeState(s, buildChartSceneProgressPayload(s, tracker));
    ASSERT_TRUE(first.contains("chart.visual.scene"));
    EXPECT_EQ(first.at("chart.visual.scene"), Json(baseScene()));
    // The same state through the same tracker a second time: the tracker has already recorded this
    // scene as sent, so the delta has neither the whole scene nor a patch.
    const JsonObject again = buildReplayProgressRuntimeState(s, buildChartSceneProgressPayload(s, tracker));
    EXPECT_FALSE(again.contains("chart.visual.scene"));
    EXPECT_FALSE(again.contains("chart.visual.scene.patch"));
}

// Each change of the base scene, the patch it must give, and (for every case) the receiver's copy after the
// patch equal to the worker's scene.
TEST(ReplayScenePayload, EachKindOfChangeGivesItsPatchAndTheReceiverEndsWithTheWorkersScene)
{
    // A case edits the worker's scene after the first message has been sent. Its check then looks
    // at the payload alone, before any merge, while the comparison of scenes after the merges is
    // common to all cases.
    struct Case
    {
        const char* name;
        std::function<void(JsonObject&)> change;
        std::function<void(const Json& payload)> check;
    };
    const std::vector<Case> cases{
        {"points grew by three: only the new points",
         [](JsonObject& s) {
             // Of the 103 points, the first hundred are passed over because their t is below the
             // list's size. Then t = 100 meets size 100 and is appended, t = 101 meets 101, and
             // the list ends at 103 entries.
             JsonArray& p = nodeIn(s, 0, 0)["points"].get_array();
             for (const Json& e : points(103))
                 if (p.size() < 103 && e.at("t").as_int64() >= std::int64_t(p.size()))
                     p.push_back(e);
         },
         [](const Json& payload) {
             // Three points without a replace mark on the node or the list tell the receiver to
             // append them to the hundred it has.
             const JsonObject* n = nodePatch(payload, "plots", "p1");
             ASSERT_TRUE(n);
             EXPECT_EQ(n->at("points").get_array().size(), 3u);
             EXPECT_FALSE(flag(n, "replace"));
             EXPECT_TRUE(replaceLists(n).is_null());
             EXPECT_FALSE(nodePatch(payload, "plots", "lv")) << "an unchanged node is not sent";
         }},
        {"last point changed: the whole list, replaced",
         [](JsonObject& s) { nodeIn(s, 0, 0)["points"].get_array().back().get_object()["v"] = 7.5; },
         [](const Json& payload) {
             // The mark is what makes the full list right: without it the receiver would append
             // the hundred points to its own hundred and hold 200.
             const JsonObject* n = nodePatch(payload, "plots", "p1");
             ASSERT_TRUE(n);
             EXPECT_EQ(n->at("points").get_array().size(), 100u);
             EXPECT_EQ(replaceLists(n), parsed(R"(["points"])"));
         }},
        {"points shrank: the whole list, replaced",
         [](JsonObject& s) { nodeIn(s, 0, 0)["points"].get_array().resize(40); },
         [](const Json& payload) {
             // A shorter list cannot be expressed as a tail, so the 40 remaining points travel
             // whole with the same mark.
             const JsonObject* n = nodePatch(payload, "plots", "p1");
             ASSERT_TRUE(n);
             EXPECT_EQ(n->at("points").get_array().size(), 40u);
             EXPECT_EQ(replaceLists(n), parsed(R"(["points"])"));
         }},
        {"the last point changed while more were appended: replaced, not appended",
         [](JsonObject& s) {
             // The list is longer than before, but its last known entry differs too. Growth alone
             // must not be taken for a pure append: a tail of one point would leave the receiver
             // with the old v at t = 99.
             JsonArray& p = nodeIn(s, 0, 0)["points"].get_array();
             p.back().get_object()["v"] = -1.0;
             p.push_back(JsonObject{{"t", 100}, {"v", 1.0}});
         },
         [](const Json& payload) {
             const JsonObject* n = nodePatch(payload, "plots", "p1");
             ASSERT_TRUE(n);
             EXPECT_EQ(n->at("points").get_array().size(), 101u);
             EXPECT_EQ(replaceLists(n), parsed(R"(["points"])"));
         }},
        {"levels changed: the node replaced",
         [](JsonObject& s) { nodeIn(s, 0, 1)["levels"] = parsed(R"([{"price":3}])"); },
         [](const Json& payload) {
             // A change in levels marks the node itself and not just the list, unlike a changed
             // point.
             const JsonObject* n = nodePatch(payload, "plots", "lv");
             ASSERT_TRUE(n);
             EXPECT_TRUE(flag(n, "replace"));
             EXPECT_EQ(n->at("levels"), parsed(R"([{"price":3}])"));
         }},
        {"colour changed: the node replaced with its lists whole",
         [](JsonObject& s) { nodeIn(s, 0, 0)["color"] = "#FFFF0000"; },
         [](const Json& payload) {
             // The colour is an entry of the node itself, so the node is replaced. As a
             // replacement drops what the receiver had, the unchanged hundred points have to come
             // along.
             const JsonObject* n = nodePatch(payload, "plots", "p1");
             ASSERT_TRUE(n);
             EXPECT_TRUE(flag(n, "replace"));
             EXPECT_EQ(n->at("points").get_array().size(), 100u);
         }},
        {"points grew and a whole list of the same node changed: the node replaced with every list whole",
         [](JsonObject& s) {
             JsonObject& n = nodeIn(s, 0, 0);
             n["points"].get_array().push_back(JsonObject{{"t", 100}, {"v", 9.0}});
             n["levels"] = parsed(R"([{"price":5}])");
         },
         [](const Json& payload) {
             // Two changes that would be sent in different ways meet in one node, and the
             // replacement wins. The points must then be all 101: a tail of one beside the replace
             // mark would lose the first hundred.
             const JsonObject* n = nodePatch(payload, "plots", "p1");
             ASSERT_TRUE(n);
             EXPECT_TRUE(flag(n, "replace"));
             EXPECT_EQ(n->at("points").get_array().size(), 101u);
         }},
        {"layer label changed: the layer replaced whole",
         [](JsonObject& s) { s["layers"].get_array()[0].get_object()["label"] = "Renamed"; },
         [](const Json& payload) {
             // A replaced layer travels complete under the key "layer", both of its nodes
             // included, beside the mark and the id.
             const JsonObject* l = layerPatch(payload, "plots");
             ASSERT_TRUE(l);
             EXPECT_TRUE(flag(l, "replace"));
             EXPECT_EQ(l->at("layer").at("nodes").get_array().size(), 2u);
             EXPECT_FALSE(layerPatch(payload, "box"));
         }},
        {"a node taken off: the layer's order without it",
         [](JsonObject& s) {
             JsonArray& n = s["layers"].get_array()[0].get_object()["nodes"].get_array();
             n.erase(n.begin());
         },
         [](const Json& payload) {
             // The order doubles as the list of what remains: p1 is missing from it and so is
             // removed by the receiver. The layers themselves kept their places, so the payload
             // has no layer order.
             const JsonObject* l = layerPatch(payload, "plots");
             ASSERT_TRUE(l);
             EXPECT_EQ(l->at("nodeOrder"), parsed(R"(["lv"])"));
             EXPECT_FALSE(payload.get_object().contains("layerOrder"));
         }},
        {"a node drawn again at its layer's end: moved there",
         [](JsonObject& s) {
             JsonArray& n = s["layers"].get_array()[0].get_object()["nodes"].get_array();
             // The node is copied before the erase, which destroys the element at that place.
             Json moved = n[0];
             n.erase(n.begin());
             n.push_back(moved);
         },
         [](const Json& payload) {
             const JsonObject* l = layerPatch(payload, "plots");
             ASSERT_TRUE(l);
             EXPECT_EQ(l->at("nodeOrder"), parsed(R"(["lv","p1"])"));
         }},
        {"a layer taken off: the scene's order without it",
         [](JsonObject& s) { s["layers"].get_array().pop_back(); },
         [](const Json& payload) { EXPECT_EQ(payload.at("layerOrder"), parsed(R"(["plots"])")); }},
        {"a layer drawn again at the end, a point more: moved there and patched",
         [](JsonObject& s) {
             // After the move the plots layer stands at position 1, which is why its node is
             // reached by (1, 0). The payload has just the one new point, so the tracker must
             // match layers by id: matched by position, plots would be compared with box.
             JsonArray& layers = s["layers"].get_array();
             Json moved = layers[0];
             layers.erase(layers.begin());
             layers.push_back(moved);
             nodeIn(s, 1, 0)["points"].get_array().push_back(JsonObject{{"t", 100}, {"v", 4.0}});
         },
         [](const Json& payload) {
             EXPECT_EQ(payload.at("layerOrder"), parsed(R"(["box","plots"])"));
             const JsonObject* n = nodePatch(payload, "plots", "p1");
             ASSERT_TRUE(n);
             EXPECT_EQ(n->at("points").get_array().size(), 1u);
         }},
        {"a new node in an existing layer: sent as a replacement",
         [](JsonObject& s) {
             s["layers"].get_array()[1].get_object()["nodes"].get_array().push_back(
                 JsonObject{{"id", "b2"}, {"boxes", parsed(R"([{"top":9}])")}});
         },
         [](const Json& payload) {
             // The receiver has no b2 yet, so the node comes complete and marked as a replacement,
             // with nothing to merge it into.
             const JsonObject* n = nodePatch(payload, "box", "b2");
             ASSERT_TRUE(n);
             EXPECT_TRUE(flag(n, "replace"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading a scene moves a tracker on, so the map path and the text path need one each.
        // With a shared tracker the second call would find nothing changed and write no patch.
        ChartSceneProgressTracker tracker, asText;
        JsonObject scene = baseScene();
        JsonObject receiver, keptReceiver;
        SceneMergeIndex kept;
        ReplayProgressReceiver indexed;
        const JsonObject first =
            buildReplayProgressRuntimeState(withScene(scene), buildChartSceneProgressPayload(withScene(scene), tracker));
        std::string firstText;
        // This first text is not compared. The call is needed so that asText has the base scene
        // behind it, as the other tracker has; otherwise its next text would hold the whole scene
        // and not a patch.
        appendReplayProgressRuntimeState(firstText, withScene(scene), asText);
        applyReplayProgressDelta(receiver, first);
        applyReplayProgressDelta(keptReceiver, first, &kept);
        indexed.apply(first);
        c.change(scene);
        const BlueprintRuntimeState changed = withScene(scene);
        const Json payload = buildChartSceneProgressPayload(changed, tracker);
        ASSERT_TRUE(payload.is_object());
        EXPECT_EQ(payload.at("mode"), "patch");
        // An ASSERT that fails inside a check leaves just the lambda, so the merges below still
        // run and may report further differences for the same case.
        c.check(payload);
        const JsonObject delta = buildReplayProgressRuntimeState(changed, payload);
        std::string text;
        appendReplayProgressRuntimeState(text, changed, asText);
        // Compared as text, so the order of keys and the form of numbers must match as well, not
        // just the values.
        EXPECT_EQ(text, writeJson(delta)) << "the delta written as text";
        applyReplayProgressDelta(receiver, delta);
        applyReplayProgressDelta(keptReceiver, delta, &kept);
        indexed.apply(delta);
        EXPECT_EQ(receiver.at("chart.visual.scene"), Json(scene));
        EXPECT_EQ(keptReceiver.at("chart.visual.scene"), Json(scene)) << "the merge with a kept index";
        EXPECT_EQ(indexed.state().at("chart.visual.scene"), Json(scene)) << "the indexed receiver";
    }
}

// A patch merges as written, the same through the plain merge and the indexed receiver: a replace mark without a
// whole layer changes nothing, "mode" is read trimmed in any letter case, the list limits and the marks are never
// stored, a layer's own keys are set, and entries without an id are skipped.
TEST(ReplayScenePatch, PatchesMergeAsWritten)
{
    struct Case
    {
        const char* name;
        const char* patch;
        std::function<void(JsonObject&)> expect;  // the base scene made into the expected one
    };
    const std::vector<Case> cases = {
        {"a replace mark without a layer", R"({"mode":"patch","layers":[{"id":"box","replace":true}]})",
         [](JsonObject&) {}},
        {"a replace mark with a layer",
         R"({"mode":"patch","layers":[{"id":"box","replace":true,"layer":{"id":"box","nodes":[]}}]})",
         [](JsonObject& s) { s["layers"].get_array()[1] = JsonObject{{"id", "box"}, {"nodes", JsonArray{}}}; }},
        {"a replace mark as text merges", R"({"mode":"patch","layers":[{"id":"box","replace":"true","label":"Boxes"}]})",
         [](JsonObject& s) { s["layers"].get_array()[1].get_object()["label"] = "Boxes"; }},
        {"full in capitals with blanks", R"({"mode":" FULL ","scene":{"layers":[]}})",
         [](JsonObject& s) { s = JsonObject{{"layers", JsonArray{}}}; }},
        {"list limits and marks are not stored",
         R"({"mode":"patch","layers":[{"id":"plots","nodes":[{"id":"lv","__listLimits":{"levels":64},
             "__replaceLists":["levels"],"levels":[{"price":3}]},{"id":"new","__listLimits":{"points":5},"replace":true,"points":[]}]}]})",
         [](JsonObject& s) {
             // lv starts with two levels, price 1 and 2. The patch names levels as a list to
             // replace, so price 3 alone remains. The limits of 64 and 5 and the replace mark
             // leave no keys behind in lv or in the new node.
             nodeIn(s, 0, 1)["levels"] = parsed(R"([{"price":3}])");
             s["layers"].get_array()[0].get_object()["nodes"].get_array().push_back(
                 JsonObject{{"id", "new"}, {"points", JsonArray{}}});
         }},
        {"entries without an id are skipped",
         R"({"mode":"patch","layers":[{"id":"","nodes":[{"id":"x"}]},{"id":"box","nodes":[{"id":"","boxes":[{"top":5}]}]}]})",
         [](JsonObject&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonObject want = baseScene();
        c.expect(want);
        // These patches are written by hand and not made by a tracker, so they can hold
        // combinations such as a mark without its layer or a blank id.
        const JsonObject patch = parsed(c.patch).as_object();
        JsonObject plain = baseScene();
        applyChartScenePayload(plain, patch);
        EXPECT_TRUE(Json(plain) == Json(want)) << "the plain merge";
        JsonObject keptScene = baseScene();
        SceneMergeIndex kept;
        // A patch without layers changes nothing in the scene, but it lets the index meet the
        // scene first. The patch under test then runs against an index kept from an earlier merge
        // and not against a fresh one.
        applyChartScenePayload(keptScene, JsonObject{{"mode", "patch"}}, &kept);
        applyChartScenePayload(keptScene, patch, &kept);
        EXPECT_TRUE(Json(keptScene) == Json(want)) << "the merge with a kept index";
        // The receiver starts from a state that already has the scene, so a patch can be its first
        // message.
        ReplayProgressReceiver indexed(JsonObject{{"chart.visual.scene", baseScene()}});
        indexed.apply(JsonObject{{"chart.visual.scene.patch", patch}});
        EXPECT_TRUE(indexed.state().at("chart.visual.scene") == Json(want)) << "the indexed receiver";
    }
}

// Many node patches in one layer patch (a long run's order plots) land as the same patches one at a time do:
// new nodes appended in order, lists of known ones extended or replaced, a repeated id merged into the node it
// made, a node replaced whole; and a layer holding an id of another kind still finds it.
TEST(ReplayScenePatch, ManyNodePatchesLandAsOneAtATime)
{
    JsonArray nodes;
    for (int i = 0; i < 30; ++i) {
        // Thirty patches fall on twelve ids, so o0 to o5 are met three times and o6 to o11 twice.
        // o0, for instance, must end with the points t = 0, 12 and 24, in this order, though all
        // three patches stand in the same message.
        JsonObject n{{"id", "o" + std::to_string(i % 12)}, {"points", JsonArray{JsonObject{{"t", i}}}}};
        if (i == 5)
            n["__replaceLists"] = JsonArray{"points"};
        if (i == 7)
            n["replace"] = true;
        nodes.push_back(std::move(n));
    }
    // A number id among the text ids and a node the layer already has, b1, whose boxes grow from
    // one to two.
    nodes.push_back(JsonObject{{"id", 7}, {"label", "seven"}});
    nodes.push_back(JsonObject{{"id", "b1"}, {"boxes", parsed(R"([{"top":2}])")}});
    const JsonObject many{{"mode", "patch"}, {"layers", JsonArray{JsonObject{{"id", "box"}, {"nodes", nodes}}}}};
    // The reference: each patch is merged in a message of its own, so no lookup made for one patch
    // can be used for the next. Merging all of them at once has to give the same nodes in the same
    // order.
    JsonObject want = baseScene();
    for (const Json& n : nodes)
        applyChartScenePayload(want, JsonObject{{"mode", "patch"},
                                                {"layers", JsonArray{JsonObject{{"id", "box"}, {"nodes", JsonArray{n}}}}}});
    JsonObject plain = baseScene();
    applyChartScenePayload(plain, many);
    // Equality of JSON objects ignores the order of their keys but not the order of array
    // elements, so the order of the nodes is part of this check.
    EXPECT_TRUE(Json(plain) == Json(want)) << writeJson(Json(plain["layers"].get_array()[1]));
    // The same patches one at a time through an index kept from merge to merge.
    JsonObject keptScene = baseScene();
    SceneMergeIndex kept;
    for (const Json& n : nodes)
        applyChartScenePayload(keptScene, JsonObject{{"mode", "patch"},
                                                     {"layers", JsonArray{JsonObject{{"id", "box"}, {"nodes", JsonArray{n}}}}}},
                               &kept);
    EXPECT_TRUE(Json(keptScene) == Json(want)) << "the merge with a kept index";
    ReplayProgressReceiver indexed(JsonObject{{"chart.visual.scene", baseScene()}});
    indexed.apply(JsonObject{{"chart.visual.scene.patch", many}});
    EXPECT_TRUE(indexed.state().at("chart.visual.scene") == Json(want)) << "the indexed receiver";

    // A layer with a number id among its nodes is searched as before: the patch for "7" finds the node of id 7.
    JsonObject numbered = baseScene();
    // The node b1 gets the number 7 as its id, while the first patch below asks for the text "7".
    nodeIn(numbered, 1, 0)["id"] = 7;
    JsonArray patches;
    for (int i = 0; i < 10; ++i)
        patches.push_back(JsonObject{{"id", i == 0 ? "7" : "n" + std::to_string(i)}, {"boxes", parsed(R"([{"top":3}])")}});
    applyChartScenePayload(numbered, JsonObject{{"mode", "patch"},
                                                {"layers", JsonArray{JsonObject{{"id", "box"}, {"nodes", patches}}}}});
    // The patch for "7" adds one box to the one already there, which gives two. The other nine ids
    // are new, so the layer ends with 1 + 9 = 10 nodes; an eleventh would mean that "7" had been
    // added as a node of its own.
    EXPECT_EQ(nodeIn(numbered, 1, 0)["boxes"].as_array().size(), 2u);
    EXPECT_EQ(numbered["layers"].as_array()[1].as_object().at("nodes").as_array().size(), 10u);
}

// An index kept from merge to merge follows the scene through what moves its nodes: merged between messages into a
// state whose scene was reordered, replaced whole, had a layer replaced, or was dropped or replaced from outside, it
// lands every patch where the plain merge does.
TEST(ReplayScenePatch, AKeptIndexFollowsTheSceneThroughWhatMovesItsNodes)
{
    // Builds a delta that gives each named node of one layer a single point. The bar becomes the
    // point's t and differs from step to step, so a point that lands in the wrong node, or is
    // merged twice, shows in the comparison.
    const auto nodePatches = [](const char* layer, std::vector<std::string> ids, int bar) {
        JsonArray nodes;
        for (const std::string& id : ids)
            nodes.push_back(JsonObject{{"id", id}, {"points", JsonArray{JsonObject{{"t", bar}}}}});
        return JsonObject{{"chart.visual.scene.patch",
                           JsonObject{{"mode", "patch"}, {"layers", JsonArray{JsonObject{{"id", layer}, {"nodes", nodes}}}}}}};
    };
    const auto scenePatch = [](const char* text) { return JsonObject{{"chart.visual.scene.patch", parsed(text)}}; };
    // Each step: a delta, or (without one) a change made to the state from outside.
    struct Step
    {
        // Either delta or outside is set. The outside steps reach the state without the index
        // being told, so it has to notice on its next merge that the scene it remembers is gone.
        const char* name;
        std::optional<JsonObject> delta;
        std::function<void(JsonObject&)> outside;
    };
    // The steps pair a change of places with patches that need the new places. After two steps box
    // holds b1, o1, o2, o3, o4; the order then moves o2 from place 2 to place 4 and puts b1 where
    // o2 was. An index still using place 2 would add o2's next point to b1.
    const std::vector<Step> steps = {
        {"new order plots", nodePatches("box", {"o1", "o2", "o3"}, 1), {}},
        {"known and new ones", nodePatches("box", {"o2", "o4", "b1"}, 2), {}},
        {"the layer's nodes reordered", scenePatch(R"({"mode":"patch","layers":[{"id":"box","nodeOrder":["o4","o1","b1","o3","o2"]}]})"), {}},
        {"after the reorder", nodePatches("box", {"o1", "o2", "o5"}, 3), {}},
        {"the layers reordered", scenePatch(R"({"mode":"patch","layerOrder":["box","plots"]})"), {}},
        {"after the layers moved", nodePatches("box", {"o3", "o6"}, 4), {}},
        {"a layer replaced whole",
         scenePatch(R"({"mode":"patch","layers":[{"id":"box","replace":true,"layer":{"id":"box","nodes":[{"id":"o2"},{"id":"o9"}]}}]})"),
         {}},
        {"after the replaced layer", nodePatches("box", {"o9", "o2", "o1"}, 5), {}},
        {"a node taken off by its replacement",
         scenePatch(R"({"mode":"patch","layers":[{"id":"box","nodes":[{"id":"o1","replace":true,"label":"x"}]}]})"), {}},
        {"the scene dropped from outside", std::nullopt, [](JsonObject& state) { eraseKey(state, "chart.visual.scene"); }},
        {"patches of a scene made again", nodePatches("box", {"o1", "o2"}, 6), {}},
        {"more of them", nodePatches("box", {"o2", "o3"}, 7), {}},
        {"a full scene", JsonObject{{"chart.visual.scene", baseScene()}}, {}},
        {"after the full scene", nodePatches("box", {"b1", "o1"}, 8), {}},
        {"a full scene as a patch", JsonObject{{"chart.visual.scene.patch", JsonObject{{"mode", "full"}, {"scene", baseScene()}}}}, {}},
        {"after the full patch", nodePatches("box", {"o1", "b1", "o7"}, 9), {}},
        {"the state replaced from outside", std::nullopt, [](JsonObject& state) { state = JsonObject{{"x", 1}}; }},
        {"patches of the new state", nodePatches("box", {"o7", "o1"}, 10), {}},
    };
    JsonObject plain{{"chart.visual.scene", baseScene()}};
    // Both states start equal and take the same steps, so the kept index is the one difference
    // between them.
    JsonObject keptState = plain;
    SceneMergeIndex kept;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.delta) {
            applyReplayProgressDelta(plain, *step.delta);
            applyReplayProgressDelta(keptState, *step.delta, &kept);
        } else {
            step.outside(plain);
            step.outside(keptState);
        }
        // ASSERT stops the run at the first step that differs, since each later step builds on
        // this state and would only repeat the difference.
        ASSERT_TRUE(Json(keptState) == Json(plain)) << writeJson(Json(keptState)) << "\n" << writeJson(Json(plain));
    }
}

// The tracker of a scene the chart writers own reads only the nodes written since its last message; the
// tracker of a scene taken from elsewhere reads all of them. Over a replay of the grid template (plots, a fill,
// levels, a box, a table and one order-plot node per fill) both must send the same payloads, chunk by chunk.
TEST(ReplayScenePayload, WrittenNodesAloneGiveTheSamePayloadsAsTheWholeScene)
{
    Translation::ensureRegistered();
    const auto compiled = std::make_shared<const CompiledBlueprint>(compiledTemplate("tpl_demo_grid_trading"));
    BlueprintRuntimeService engine(bandsEngine()());
    BlueprintRuntimeState state = BlueprintRuntimeState::fromJson(swingSeed(600));
    const std::vector<qint64> timeline = quarterTimeline(600);
    // One tracker follows the engine's own state from message to message, the other is given a
    // rebuilt copy of the scene at the same bars. Both must be called for the same messages, as
    // each payload depends on what its tracker sent before.
    ChartSceneProgressTracker kept, whole;
    const QString sceneKey = QStringLiteral("chart.visual.scene");
    int patches = 0;
    for (int i = 0; i < 600; ++i) {
        state.set("backtest.index", std::int64_t(i));
        // The pass takes the state by move and the next state is taken back out of the result, so
        // the old one must not be read in between.
        auto r = engine.executeBacktestPass(compiled, false, std::move(state), timeline[std::size_t(i)]);
        state = std::move(r.nextRuntimeState);
        // Chunks of changing length, so that some messages meet several fills and some none.
        if (i % (3 + i % 7) != 0 && i != 599)
            continue;
        // The condition above lets bars 0, 8 and 21 through first, then others at uneven
        // distances: at bar 21, for example, 3 + 21 % 7 is 3, which divides 21. The last bar, 599,
        // is let through in any case so that the final scene is compared too.
        const Json fromLog = buildChartSceneProgressPayload(state, kept);
        // The scene goes through text and back into a fresh state. What arrives has the same
        // content but nothing of the chart writers' record of written nodes, so the second tracker
        // has to read it all.
        BlueprintRuntimeState copy;
        if (const Json& scene = state.value(sceneKey); scene.is_object())
            copy.set(sceneKey, *parseJson(writeJson(scene)));
        const Json fromScene = buildChartSceneProgressPayload(copy, whole);
        ASSERT_EQ(writeJson(fromLog), writeJson(fromScene)) << "bar " << i;
        patches += fromLog.is_object() && fromLog.at("mode") == "patch" ? 1 : 0;
    }
    // Two empty payloads would also be equal, so the test needs a minimum of real patches to prove
    // anything; the count of order plots below guards the same way.
    EXPECT_GE(patches, 50);
    const Json& scene = state.value(sceneKey);
    ASSERT_TRUE(scene.is_object());
    std::size_t orderPlots = 0;
    for (const Json& l : scene.at("layers").get_array())
        if (l.at("id") == "orderPlots")
            orderPlots = l.at("nodes").get_array().size();
    EXPECT_GE(orderPlots, 30u) << "the replay should draw many order plots";
}

// Marker items set aside once sent still travel with their list wherever a message sends it whole: a layer changed
// since, or the scene read whole.
TEST(ReplayScenePayload, ListsSentWholeCarryTheItemsSetAside)
{
    Translation::ensureRegistered();
    constexpr int kBars = 900;
    BlueprintRuntimeState state = BlueprintRuntimeState::fromJson(swingSeed(kBars));
    // This comes before the first bar is drawn, so the chart writers hold their points typed from
    // the start.
    chart_outputs::keepChartPointsTyped(state);
    BlueprintChartOutputs chart;
    const BlueprintNodeInstance text(QStringLiteral("t"), QStringLiteral("chart.text"), BlueprintOffset{}, QString(),
                                     JsonObject{{"textFallback", "Mean"}});
    const JsonObject inputs{{"value", 100.5}, {"__connectedPorts", JsonArray{"value"}}};
    // Draws the text node once for each bar in [from, to), which adds one marker item per bar. The
    // time is derived from the bar index, so the three ranges join without a gap.
    const auto draw = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            state.set("backtest.index", std::int64_t(i));
            chart.evaluateChartNode(QStringLiteral("chart.text"), false, inputs, text, kReplayT0 + i * kQuarterMs, state);
        }
    };
    ChartSceneProgressTracker tracker;
    ReplayProgressReceiver receiver;
    // The order inside matters: the delta is written first, the receiver merges it, and then the
    // items that the tracker has sent are set aside from the state. Setting them aside before the
    // delta is written would take out items that have not been sent yet.
    const auto send = [&] {
        std::string delta;
        appendReplayProgressRuntimeState(delta, state, tracker);
        receiver.apply(parsed(delta.c_str()).get_object());
        setAsideSentSceneItems(state, tracker);
    };
    draw(0, 300);
    send();
    draw(300, 600);
    send();
    // Counts the items that the scene itself still holds in its first node, not counting those set
    // aside.
    const auto own = [&] {
        return chart_outputs::ensureChartScene(state)["layers"].get_array()[0].get_object()["nodes"].get_array()[0].at("items").get_array().size();
    };
    // 600 items have been drawn and sent by now. Fewer than 300 left shows that setting aside
    // really took place, without which the rest of the test would prove nothing.
    ASSERT_LT(own(), 300u) << "the items sent are set aside";
    // The layer's own entries changed: it is sent whole.
    chart_outputs::ensureChartScene(state)["layers"].get_array()[0].get_object()["note"] = "means";
    // The layer's new entry forces the next message to send it whole. The scene holds just a part
    // of the first 600 items at this point, so those set aside must be put back into the message
    // beside the 300 drawn here.
    draw(600, 900);
    send();
    chart_outputs::writeTypedChartPoints(state);  // the scene read whole
    // Writing the typed points back has to bring in the items set aside as well: all 900 stand in
    // the node again.
    EXPECT_EQ(own(), std::size_t(kBars));
    // The layer's entries stand in another order there.
    EXPECT_TRUE(state.value("chart.visual.scene") == receiver.state().at("chart.visual.scene"));
}

TEST(ReplayProgressDelta, HoldsTheStatisticsThenThePositionsAndNothingElse)
{
    BlueprintRuntimeState s;
    s.set("backtest.index", 4);
    s.set("stats.equity", 10100.0);
    s.set("position.BTCUSDT.qty", 2.0);
    s.set("position.BTCUSDT.avgPrice", 100.0);
    s.set("backtest.close.BTCUSDT", JsonArray{1.0, 2.0});
    s.set("context.marketType", "futures");
    // A null payload stands for a message without a scene change, so the delta holds neither of
    // the scene's keys.
    const JsonObject delta = buildReplayProgressRuntimeState(s, nullptr);
    std::vector<std::string> keys;
    for (const auto& kv : delta)
        keys.emplace_back(kv.key());
    // The comparison covers the order too. The index and the statistics come in a fixed order and
    // are all present, though the state has just the equity; the others are null. The position's
    // keys follow sorted, avgPrice before qty, although qty was set first. The closes and the
    // market type are left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"backtest.index", "stats.realizedPnl", "stats.unrealizedPnl",
                                              "stats.maxDrawdownPct", "stats.totalFees", "stats.winTrades",
                                              "stats.lossTrades", "stats.equity", "stats.equityPeak",
                                              "stats.marginBalance", "stats.liquidated", "position.BTCUSDT.avgPrice",
                                              "position.BTCUSDT.qty"}));
    EXPECT_EQ(delta.at("stats.equity"), 10100.0);
    EXPECT_TRUE(delta.at("stats.realizedPnl").is_null());
}

// The delta as text is the text of the delta as a map, whatever values the scene holds: numbers of every size and
// sign, texts to escape, odd keys; sent whole first, then as new tails, then as a node sent whole.
TEST(ReplayProgressDelta, TheTextIsTheTextOfTheMapForEveryKindOfValue)
{
    const std::vector<Json> values{
        0.0,    -0.0,     1.0,      -3.0,         0.1,         -2.5,         1e-6,         9.99e-7,     1.5e-7,
        0.000123, 123456.789, 1e15 - 0.5, 1e15 + 0.5, 4503599627370495.5, 1e21, 1.7976931348623157e308,
        5e-324, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        std::int64_t(-42), std::uint64_t(18446744073709551615ull), true, false, nullptr, "plain",
        "quote \" back \\ slash", "line\nbreak\ttab\x01", "caf\xc3\xa9", JsonArray{}, JsonObject{}};
    JsonArray items;
    // Each value is used twice in a point, once under a plain key and once under a key with quotes
    // and a line break that must itself be escaped.
    for (std::size_t i = 0; i < values.size(); ++i)
        items.emplace_back(JsonObject{{"t", std::int64_t(i)}, {"v", values[i]}, {"odd \"key\"\n", values[i]}});
    JsonObject scene = baseScene();
    JsonObject& plot = nodeIn(scene, 0, 0);
    plot["label\x02"] = "t\xc3\xa9st \"x\"";
    plot["width"] = 0.3333333333333333;
    // The plot starts with the first five items. The second step appends the rest, so most of the
    // values pass through the writing of a tail, and the third changes the width, which sends them
    // again within a whole node.
    plot["points"] = JsonArray(items.begin(), items.begin() + 5);
    ChartSceneProgressTracker asText, asMap;
    const std::vector<std::function<void(JsonObject&)>> steps{
        [](JsonObject&) {},
        [&](JsonObject& s) {
            JsonArray& p = nodeIn(s, 0, 0)["points"].get_array();
            p.insert(p.end(), items.begin() + 5, items.end());
        },
        [](JsonObject& s) { nodeIn(s, 0, 0)["width"] = 1e-7; },
    };
    for (std::size_t k = 0; k < steps.size(); ++k) {
        steps[k](scene);
        BlueprintRuntimeState state = withScene(scene);
        state.set("stats.equity", 10100.25);
        state.set("position.BTCUSDT.qty", -0.000001);
        std::string text;
        appendReplayProgressRuntimeState(text, state, asText);
        const JsonObject map = buildReplayProgressRuntimeState(state, buildChartSceneProgressPayload(state, asMap));
        // The two are compared as text because a comparison of values would fail on NaN, which is
        // not equal to itself, and would not tell apart forms of the same number.
        EXPECT_EQ(text, writeJson(map)) << "step " << k;
    }
}

TEST(ReplayDebugCompaction, TextsListsAndMapsAreBounded)
{
    const QString long200(200, QLatin1Char('x'));
    JsonArray fifteen;
    for (int i = 0; i < 15; ++i)
        fifteen.emplace_back(i);
    JsonObject wide;
    // The keys are padded to two digits, k00 to k13, so that their sorted order is also the order
    // in which they were added.
    for (int i = 0; i < 14; ++i)
        wide[toStd(QStringLiteral("k%1").arg(i, 2, 10, QLatin1Char('0')))] = i;
    BlueprintRuntimeNodeTrace trace;
    trace.nodeId = "n";
    trace.inputs = JsonObject{{"text", toStd(long200)},
                              {"list", fifteen},
                              {"nested", JsonObject{{"inner", JsonObject{{"a", 1}, {"b", 2}}}, {"deep", JsonArray{1, 2, 3}}}},
                              {"wide", wide},
                              {"flag", true}};
    const BlueprintRuntimeNodeTrace c = compactReplayNodeTrace(trace);
    // A text of 200 characters keeps its first 180 and states its full length, so a reader can
    // tell that it was cut and by how much.
    EXPECT_EQ(c.inputs.at("text"), Json(toStd(QString(180, QLatin1Char('x')) + QStringLiteral("...[len:200]"))));
    const JsonArray& list = c.inputs.at("list").get_array();
    // Twelve of the fifteen entries stay and one text takes the place of the rest: 12 + 1 = 13,
    // with 15 - 12 = 3 named in the marker.
    ASSERT_EQ(list.size(), 13u);
    EXPECT_EQ(list[11], 11);
    EXPECT_EQ(list[12], "[more:3]");
    // A map or a list inside a nested map is not opened any further: its kind and size stand in
    // for it, so deep inputs cannot make a trace grow.
    EXPECT_EQ(c.inputs.at("nested").at("inner"), "[map:2]");
    EXPECT_EQ(c.inputs.at("nested").at("deep"), "[list:3]");
    // A wide map is bounded like a list, to twelve entries and a marker. Its marker has a key of
    // its own and names the full size, 14, whereas the list's marker names what was left out.
    EXPECT_EQ(c.inputs.at("wide").get_object().size(), 13u);
    EXPECT_EQ(c.inputs.at("wide").at("__truncated__"), "[map:14]");
    EXPECT_EQ(c.inputs.at("flag"), true);
}

TEST(ReplayDebugCompaction, ResultsKeepTheirFieldsButOnlyTheListedIntentExtrasAndNoState)
{
    BlueprintRuntimeExecuteResult r;
    r.timeMs = 5;
    r.barIndex = 3;
    r.trigger = "bar";
    r.estimatedPnlDelta = 1.5;
    BlueprintRuntimeOrderIntent intent;
    intent.intentId = "i1";
    intent.qty = 2;
    // The extras hold one key that is not among the kept ones, and the others in an order
    // different from the one in which they must come out.
    intent.extra = JsonObject{{"secret", "dropped"}, {"label", "L"}, {"openPrice", 100.0}, {"fee", 0.1}};
    r.orderIntents.push_back(intent);
    r.nodeTraces.push_back(BlueprintRuntimeNodeTrace{});
    r.nextRuntimeState.set("x", 1);
    // The diagnostics come from the argument, as r has none of its own, and the last argument
    // decides whether the node traces are kept.
    const BlueprintRuntimeExecuteResult c =
        compactReplayDebugResult(r, {BlueprintRuntimeDiagnostic{"WARN", "w"}}, false);
    EXPECT_EQ(c.timeMs, 5);
    EXPECT_EQ(c.barIndex, 3);
    EXPECT_EQ(c.trigger, "bar");
    EXPECT_EQ(c.estimatedPnlDelta, 1.5);
    ASSERT_EQ(c.orderIntents.size(), 1u);
    EXPECT_EQ(c.orderIntents[0].qty, 2);
    std::vector<std::string> extras;
    for (const auto& kv : c.orderIntents[0].extra)
        extras.emplace_back(kv.key());
    // The kept extras come in the order of the list of allowed keys, not in that of the intent:
    // label was given before openPrice and fee but ends up last.
    EXPECT_EQ(extras, (std::vector<std::string>{"openPrice", "fee", "label"}));
    EXPECT_EQ(c.diagnostics.size(), 1u);
    EXPECT_TRUE(c.nodeTraces.empty());
    // The state is left out of a debug result even though r has one, so a kept result does not
    // hold on to a whole state.
    EXPECT_EQ(c.nextRuntimeState.size(), 0);
    EXPECT_EQ(compactReplayDebugResult(r, {}, true).nodeTraces.size(), 1u);
}

TEST(ReplayDebugCompaction, AnIntentsExtraWrittenCompactedIsTheTextOfItsCompactMap)
{
    const std::string longText(200, 'x');
    JsonObject wide;
    for (int i = 0; i < 14; ++i)
        wide[std::to_string(i)] = i;
    // The cases cover an empty map, a map that loses all its keys, kept keys given out of order,
    // values that compacting shortens and texts that need escaping. In the second case the writer
    // must still produce a valid empty object.
    const std::vector<JsonObject> extras = {
        {},
        {{"secret", "dropped"}, {"other", 1}},
        {{"label", "L"}, {"openPrice", 100.0}, {"fee", 0.1}, {"secret", "dropped"}},
        // Kept keys of values compacting changes: a long text, a map of more than twelve entries, a nested list.
        {{"label", longText}, {"balance", wide}, {"equity", JsonArray{JsonArray{JsonArray{1}}}}, {"leverage", nullptr}},
        {{"orderType", "limit\n\"quoted\""}, {"positionOpenTimeMs", 7}, {"closeAmount", -0.5}, {"marketType", true}},
    };
    for (const JsonObject& extra : extras) {
        BlueprintRuntimeOrderIntent intent;
        intent.extra = extra;
        std::string text;
        appendCompactIntentExtra(text, extra);
        // The direct writer skips building the compact map, so its text is checked against the
        // slower way: compact the whole intent, then write its extra.
        EXPECT_EQ(text, writeJson(compactReplayOrderIntent(intent).extra)) << writeJson(extra);
    }
}

TEST(ReplayStatistics, EquityBaseUnrealizedResultMarginAndLiquidation)
{
    struct Case
    {
        const char* name;
        const char* market;
        std::optional<double> capital;
        double qty;
        double price;  // current close; the average price is 100
        double realized;
        double base;
        double unrealized;
        bool liquidated;
    };
    // The unrealized result is quantity times price less the average of 100: a short of 2 at 90
    // gives -2 * (90 - 100) = 20, a long of 3 at 110 gives 30. The market is compared trimmed and
    // without regard to letter case but as a whole word, so "spots" and a full-width first letter
    // count the short as futures do.
    const std::vector<Case> cases{
        {"spot takes a small capital unclamped", "spot", 500, 0, 100, 0, 500, 0, false},
        {"futures clamps the capital to 10", "futures", 5, 0, 100, 0, 10, 0, false},
        {"absent capital is 10000 on spot", "spot", std::nullopt, 0, 100, 0, 10000, 0, false},
        {"absent capital is 10000 on futures", "futures", std::nullopt, 0, 100, 0, 10000, 0, false},
        {"a short futures position gains when the price falls", "futures", 1000, -2, 90, 0, 1000, 20, false},
        {"a short on spot counts nothing", " SPOT ", 1000, -2, 90, 0, 1000, 0, false},
        {"spot between tabs and a line break", "\tSpot\n", 1000, -2, 90, 0, 1000, 0, false},
        {"spot after a no-break space", "\u00a0spot", 1000, -2, 90, 0, 1000, 0, false},
        {"full-width letters are not spot", "\uff53pot", 1000, -2, 90, 0, 1000, 20, false},
        {"a longer word is not spot", "spots", 1000, -2, 90, 0, 1000, 20, false},
        {"a long futures position", "futures", 1000, 3, 110, 0, 1000, 30, false},
        {"futures margin of exactly zero is a liquidation", "futures", 1000, 0, 100, -1000, 1000, 0, true},
        {"spot is never liquidated", "spot", 1000, 0, 100, -1000, 1000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlueprintRuntimeState s;
        s.set("context.marketType", c.market);
        if (c.capital)
            s.set("backtest.initialCapital", *c.capital);
        s.set("stats.realizedPnl", c.realized);
        s.set("position.BTCUSDT.qty", c.qty);
        s.set("position.BTCUSDT.avgPrice", 100.0);
        // The entry "bad" is no number and must not become the price. Together with the index
        // given as a text beyond the end, this leaves the case's price as the one to use.
        s.set("backtest.close.BTCUSDT", JsonArray{50.0, "bad", c.price});
        s.set("backtest.index", "9");  // beyond the list: the last price
        const double equity = updateRealtimeBacktestStats(s);
        EXPECT_DOUBLE_EQ(s.value("stats.equityBase").as_double(), c.base);
        EXPECT_DOUBLE_EQ(s.value("stats.unrealizedPnl").as_double(), c.unrealized);
        // The returned equity is the sum of the three parts. In the liquidation case this is 1000
        // - 1000 + 0 = 0, which on futures is enough to set the flag; spot at the same zero stays
        // unflagged.
        EXPECT_DOUBLE_EQ(equity, c.base + c.realized + c.unrealized);
        EXPECT_EQ(s.value("stats.liquidated").as_bool(), c.liquidated);
    }
}

// A typed price list reads as its JSON list does (the values that are no finite number left out), and positions
// coming and going between bars are summed as they stand.
TEST(ReplayStatistics, TypedPriceListsAndPositionsComingAndGoing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // The lists put a value that is no finite number at the index itself and before it, as these
    // are the places where leaving it out could make the two forms pick different prices.
    const struct { const char* name; std::vector<double> closes; const char* index; } lists[] = {
        {"finite closes", {90, 95, 120}, "1"},
        {"a close that is no number", {90, nan, 120}, "1"},
        {"an infinite close", {inf, 95, 120}, "1"},
        {"the index past the end", {90, 95, 120}, "9"},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        BlueprintRuntimeState typed, json;
        for (BlueprintRuntimeState* s : {&typed, &json}) {
            s->set("context.marketType", "futures");
            s->set("backtest.initialCapital", 1000.0);
            s->set("position.BTCUSDT.qty", 2.0);
            s->set("position.BTCUSDT.avgPrice", 100.0);
            s->set("backtest.index", l.index);
        }
        // The same closes go in once as a shared series of numbers and once as a JSON array. All
        // else in the two states is equal, so a difference in equity can come from reading the
        // list alone.
        typed.setSeries("backtest.close.BTCUSDT",
                        std::make_shared<const BlueprintRuntimeSeries>(std::make_shared<const std::vector<double>>(l.closes)));
        json.set("backtest.close.BTCUSDT", JsonArray(l.closes.begin(), l.closes.end()));
        EXPECT_EQ(updateRealtimeBacktestStats(typed), updateRealtimeBacktestStats(json));
        EXPECT_EQ(typed.value("stats.unrealizedPnl").as_double(), json.value("stats.unrealizedPnl").as_double());
    }

    BlueprintRuntimeState s;
    s.set("context.marketType", "futures");
    s.set("position.BTCUSDT.qty", 2.0);
    s.set("position.BTCUSDT.avgPrice", 100.0);
    s.set("backtest.close.BTCUSDT", JsonArray{110.0});
    // ETHUSDT has an average price and a close but no quantity yet, which is no open position: the
    // first sum must be BTCUSDT's 2 * (110 - 100) = 20 alone.
    s.set("position.ETHUSDT.avgPrice", 50.0);
    s.set("backtest.close.ETHUSDT", JsonArray{40.0});
    const auto unrealized = [&] {
        updateRealtimeBacktestStats(s);
        return s.value("stats.unrealizedPnl").as_double();
    };
    EXPECT_EQ(unrealized(), 20);
    s.set("position.ETHUSDT.qty", -1.0);
    // The short adds -1 * (40 - 50) = 10 to the 20 of the other symbol. With BTCUSDT's quantity at
    // zero the 10 is left, and without ETHUSDT's key nothing.
    EXPECT_EQ(unrealized(), 30) << "a position opened on another symbol";
    s.set("position.BTCUSDT.qty", 0.0);
    EXPECT_EQ(unrealized(), 10) << "a position closed";
    s.remove("position.ETHUSDT.qty");
    EXPECT_EQ(unrealized(), 0) << "a position's keys removed";
}

TEST(ReplayStatistics, TheMaximumDrawdownKeepsItsWorstValue)
{
    BlueprintRuntimeState s;
    s.set("context.marketType", "futures");
    s.set("backtest.initialCapital", 1000.0);
    // The first update sets the peak at 1000. A loss of 200 leaves 800, a drawdown of 20 percent;
    // at a loss of 100 the equity is 900 and the current drawdown would be 10, but the stored 20
    // must stay. The peak does not move, as the equity does not rise above it.
    for (const auto& [realized, drawdown] : std::vector<std::pair<double, double>>{{0, 0}, {-200, 20}, {-100, 20}}) {
        s.set("stats.realizedPnl", realized);
        updateRealtimeBacktestStats(s);
        EXPECT_DOUBLE_EQ(s.value("stats.maxDrawdownPct").as_double(), drawdown) << realized;
        EXPECT_DOUBLE_EQ(s.value("stats.equityPeak").as_double(), 1000);
    }
}

// The statistics kept from bar to bar write what a full update writes, bar by bar: while only the index moves
// (the price read from the list kept), and once a position, the result, a price list or an unnamed write changed
// what they read; a copy of the state taken before an update keeps its values.
TEST(ReplayStatistics, KeptStatisticsWriteWhatAFullUpdateWrites)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The last close falls far below the others, so a price kept from an earlier bar would show at
    // once when the index reaches 6.
    const std::vector<double> rising{90, 100, 120, 150, 160, 175, 40};
    const struct
    {
        const char* name;
        const char* market;
        std::optional<double> capital;
        bool typed;
        std::vector<double> closes;
    } cases[] = {
        {"futures over a typed list", "futures", 1000.0, true, rising},
        {"spot over a typed list", "spot", 1000.0, true, rising},
        {"spot without a capital", "spot", std::nullopt, true, rising},
        {"a typed list holding no number", "futures", 1000.0, true, {90, nan, 120, 150, 160, 175, 40}},
        {"a JSON list", "futures", 1000.0, false, rising},
    };
    const QStringList index{"backtest.index"};
    // One bar of the run: the change made to both states, and the keys named to the kept
    // statistics as written. Without names the statistics get a null pointer and must find out
    // from the state what has changed.
    struct Bar
    {
        std::function<void(BlueprintRuntimeState&)> change;
        std::optional<QStringList> written;  // nullopt: not known
    };
    const auto at = [](qint64 i) { return [i](BlueprintRuntimeState& s) { s.set("backtest.index", i); }; };
    // Runs both changes in order, so a bar can move the index and write something else before the
    // one update that follows.
    const auto and_ = [](auto a, auto b) { return [a, b](BlueprintRuntimeState& s) { a(s); b(s); }; };
    // The same bars serve every case. The index also stands still, runs backwards and passes the
    // end of the list, so the kept statistics cannot rely on it growing by one. The first bars
    // name their writes and most of the later ones do not.
    const std::vector<Bar> bars = {
        {at(0), index},
        {at(1), index},
        {and_(at(2), [](BlueprintRuntimeState& s) { s.set("chart.visual.scene", JsonObject{}); }),
         QStringList{"backtest.index", "chart.visual.scene"}},
        {and_(at(3), [](BlueprintRuntimeState& s) { s.set("position.BTCUSDT.qty", -12.0); }),
         QStringList{"backtest.index", "position.BTCUSDT.qty"}},
        {at(4), index},
        {at(4), index},  // nothing moved: the same statistics and equity again
        {at(5), index},  // a short this large is liquidated on futures
        {and_(at(5), [](BlueprintRuntimeState& s) { s.set("stats.realizedPnl", 900.0); }),
         QStringList{"stats.realizedPnl"}},
        {and_(at(6), [](BlueprintRuntimeState& s) { s.set("position.ETHUSDT.qty", 1.0); }), std::nullopt},
        {at(9), index},
        {and_(at(2), [](BlueprintRuntimeState& s) { s.remove("position.ETHUSDT.qty"); }),
         QStringList{"backtest.index", "position.ETHUSDT.qty"}},
        {at(1), index},
        {and_(at(3), [](BlueprintRuntimeState& s) { s.set("backtest.close.BTCUSDT", JsonArray{300.0}); }),
         QStringList{"backtest.index", "backtest.close.BTCUSDT"}},
        {at(4), index},
        // Writes not named: what changed is seen in the state itself.
        {at(5), std::nullopt},
        {at(4), std::nullopt},
        {and_(at(6), [](BlueprintRuntimeState& s) { s.set("stats.realizedPnl", 950.0); }), std::nullopt},
        {and_(at(2), [](BlueprintRuntimeState& s) { s.set("position.BTCUSDT.avgPrice", 110.0); }), std::nullopt},
        {and_(at(3), [](BlueprintRuntimeState& s) { s.set("stats.equityPeak", 50000.0); }), std::nullopt},
        {and_(at(1),
              [](BlueprintRuntimeState& s) {
                  // A typed list takes the place of the JSON list [300] set some bars before, and
                  // index 1 must now read 80. A price or a list kept from before would still give
                  // 300.
                  s.setSeries("backtest.close.BTCUSDT", std::make_shared<const BlueprintRuntimeSeries>(
                                                            std::make_shared<const std::vector<double>>(std::vector<double>{70, 80})));
              }),
         std::nullopt},
        {and_(at(0), [](BlueprintRuntimeState& s) { s.set("context.marketType", "spot"); }), std::nullopt},
        {at(1), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two states with the same content take the same changes: one is updated by the statistics
        // kept from bar to bar, the other by the full calculation.
        BlueprintRuntimeState kept, full;
        for (BlueprintRuntimeState* s : {&kept, &full}) {
            s->set("context.marketType", c.market);
            if (c.capital)
                s->set("backtest.initialCapital", *c.capital);
            s->set("position.BTCUSDT.qty", 2.0);
            s->set("position.BTCUSDT.avgPrice", 100.0);
            s->set("position.ETHUSDT.avgPrice", 50.0);
            // The average price and these closes stand from the start, but ETHUSDT has no quantity
            // until a bar sets it to 1. The index is 6 then, beyond these two closes, so the last
            // one counts: 1 * (45 - 50) = -5.
            s->set("backtest.close.ETHUSDT", JsonArray{40.0, 45.0});
            if (c.typed)
                s->setSeries("backtest.close.BTCUSDT", std::make_shared<const BlueprintRuntimeSeries>(
                                                          std::make_shared<const std::vector<double>>(c.closes)));
            else
                s->set("backtest.close.BTCUSDT", JsonArray(c.closes.begin(), c.closes.end()));
        }
        // One object lives through all the bars of a case, since what it keeps between them is
        // what is being tested; a new case starts with a fresh one.
        RealtimeBacktestStats stats;
        bool liquidated = false;
        for (std::size_t b = 0; b < bars.size(); ++b) {
            SCOPED_TRACE(b);
            bars[b].change(kept);
            bars[b].change(full);
            // On every other bar a copy shares the values the state holds: the update leaves it as it was (on the
            // others the state alone holds them).
            std::optional<BlueprintRuntimeState> copy;
            if (b % 2 == 1)
                copy = kept;
            const std::string copied = copy ? writeJson(copy->toJson()) : std::string();
            // The names must cover what the bar changed in the values the statistics read. An
            // empty optional becomes a null pointer, which means not known and is different from
            // an empty list.
            const double equity = stats.update(kept, bars[b].written ? &*bars[b].written : nullptr);
            EXPECT_EQ(equity, updateRealtimeBacktestStats(full));
            // The whole states are compared, not just the equity, so a statistic left unwritten,
            // or written with an old value, shows on the bar where it happens.
            EXPECT_EQ(writeJson(kept.toJson()), writeJson(full.toJson()));
            if (copy) {
                EXPECT_EQ(writeJson(copy->toJson()), copied);
            }
            EXPECT_EQ(stats.liquidated(), full.value("stats.liquidated").as_bool());
            // Gathers the flag over the run, as later bars may clear it. On futures the bar that
            // sets the close to 300 is enough: 1000 + 900 - 12 * (300 - 100) = -500. On spot the
            // same short counts nothing and the flag stays off.
            liquidated = liquidated || stats.liquidated();
        }
        EXPECT_EQ(liquidated, std::string_view(c.market) == "futures") << "the short is liquidated on futures";
    }
}

// An index holding the scene's long lists typed reads, its lists written back, as the plain merge after each step:
// tails of entries of every kind (maps within maps, whole and unsigned numbers, texts, flags, nulls, and entries it
// keeps as they came: lists, non-maps), a list replaced long or short, a node replaced, a node left out of an order,
// a layer replaced, a full scene; and it gives back the columns of what is dropped.
TEST(ReplayScenePatch, ATypedIndexReadsAsThePlainMergeThroughWhatChangesItsLists)
{
    // Builds a patch that gives one node of the plots layer further points. The entries are passed
    // as JSON text, so a step can hold mixed values in a single line.
    const auto tail = [](const char* node, const char* entries) {
        return JsonObject{{"chart.visual.scene.patch",
                           parsed((std::string(R"({"mode":"patch","layers":[{"id":"plots","nodes":[{"id":")") + node
                                   + R"(","points":)" + entries + "}]}]}")
                                      .c_str())}};
    };
    const auto scenePatch = [](const char* text) { return JsonObject{{"chart.visual.scene.patch", parsed(text)}}; };
    // Writes a list of n entries of one shape, with a map inside: entry 3 is
    // {"anchor":{"type":"time","value":3},"value":3.5}. Seventy of them are enough for the index
    // to hold the list typed, as the expected counts below show.
    const auto longList = [](int n) {
        std::string text = "[";
        for (int i = 0; i < n; ++i)
            text += (i ? "," : "") + std::string(R"({"anchor":{"type":"time","value":)") + std::to_string(i)
                    + R"(},"value":)" + std::to_string(i) + ".5}";
        return text + "]";
    };
    const std::string seventy = longList(70);
    const std::string replaceLong = R"({"mode":"patch","layers":[{"id":"plots","nodes":[{"id":"p1","__replaceLists":["points"],"points":)"
                                    + seventy + "}]}]}";
    // Entries of many shapes, each with texts: past a few shapes a list keeps its texts with its values.
    std::string manyShapes = "[";
    // The eighty entries use forty different first keys, k0 to k39, each twice, while "c" has the
    // same text throughout and "n" is a number.
    for (int i = 0; i < 80; ++i)
        manyShapes += (i ? "," : "") + std::string(R"({"k)") + std::to_string(i % 40) + R"(":"text )" + std::to_string(i)
                      + R"(","c":"#FF00FF00","n":)" + std::to_string(i) + "}";
    manyShapes += "]";
    const std::string newLong = R"({"mode":"patch","layers":[{"id":"plots","nodes":[{"id":"p2","type":"plot","points":)" + seventy
                                + "}]}]}";
    struct Step
    {
        const char* name;
        JsonObject delta;
        std::size_t columns;  // the columns held after it
    };
    // The count follows the long lists that patches have touched, not those that exist: after a
    // full scene it is 0, though p1 has a hundred points there, and the next tail onto p1 makes it
    // 1. It falls again when p2's list is replaced by one point (2 to 1), when p1's points become
    // the number 5 (1 to 0), and when an order or a replaced layer drops the node.
    const std::vector<Step> steps = {
        {"a tail onto a long list", tail("p1", R"([{"t":100,"v":1.25}])"), 1},
        {"entries of every kind",
         tail("p1", R"([{"t":101,"v":-3,"c":"#FF00FF00","on":true,"x":null,"big":18446744073709551615,"m":{"k":{"d":0.1}}},
                        {"t":102,"list":[1,2]},7,"text",{"v":1E300,"c":"#FF00FF00"},{},{"t":103,"v":2.5}])"),
         1},
        {"entries of many shapes", tail("p1", manyShapes.c_str()), 1},
        {"a long new node", scenePatch(newLong.c_str()), 2},
        {"a tail onto it", tail("p2", R"([{"anchor":{"type":"time","value":70},"value":70.5}])"), 2},
        {"a list replaced short", scenePatch(R"({"mode":"patch","layers":[{"id":"plots","nodes":[{"id":"p2","__replaceLists":["points"],"points":[{"t":1}]}]}]})"), 1},
        {"a list replaced long", scenePatch(replaceLong.c_str()), 1},
        {"a list replaced by a value", scenePatch(R"({"mode":"patch","layers":[{"id":"plots","nodes":[{"id":"p1","points":5}]}]})"), 0},
        {"a long list again", scenePatch(replaceLong.c_str()), 1},
        {"a node replaced", scenePatch(R"({"mode":"patch","layers":[{"id":"plots","nodes":[{"id":"p2","replace":true,"label":"x"}]}]})"), 1},
        {"a node left out of an order", scenePatch(R"({"mode":"patch","layers":[{"id":"plots","nodeOrder":["lv","p2"]}]})"), 0},
        {"a long node again", scenePatch(newLong.c_str()), 1},
        {"the layer replaced", scenePatch(R"({"mode":"patch","layers":[{"id":"plots","replace":true,"layer":{"id":"plots","nodes":[{"id":"p1"}]}}]})"), 0},
        {"long lists again", scenePatch(newLong.c_str()), 1},
        {"a full scene", JsonObject{{"chart.visual.scene", baseScene()}}, 0},
        {"tails after it", tail("p1", R"([{"t":100,"v":1.25}])"), 1},
        {"a full scene as a patch", JsonObject{{"chart.visual.scene.patch", JsonObject{{"mode", "full"}, {"scene", baseScene()}}}}, 0},
        {"tails after that", tail("p1", R"([{"t":100,"v":1.25}])"), 1},
    };
    JsonObject plain{{"chart.visual.scene", baseScene()}};
    JsonObject typed = plain;
    SceneMergeIndex index;
    // Must be asked for before the first merge here, as the first step already expects its list to
    // be held typed.
    index.holdListsTyped();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        applyReplayProgressDelta(plain, step.delta);
        applyReplayProgressDelta(typed, step.delta, &index);
        // The typed state does not hold the long lists as JSON, so it is read through
        // stateWithLists together with its index. The comparison is of text, which also catches
        // entries whose keys come back in another order.
        ASSERT_EQ(writeJson(Json(stateWithLists(typed, &index))), writeJson(Json(plain)));
        // A wrong text stops the run, a wrong count does not: the count shows whether columns of
        // dropped lists are given back, which the text cannot tell.
        EXPECT_EQ(index.columns()->count(), step.columns);
    }
}

// A layer of many nodes (a long run's order plots) held typed reads as the plain merge after each step: new nodes
// in many patches, a node merged or replaced, a blank id; and the ways its nodes are written back as JSON (to stay
// so): a patch with a number id, a node gaining a long list, an order.
TEST(ReplayScenePatch, ALayerOfManyNodesHeldTypedReadsAsThePlainMerge)
{
    // The patches go to a layer "orders" that the base scene lacks, so the first of them creates
    // it.
    const auto nodes = [](const std::string& body) {
        return JsonObject{{"chart.visual.scene.patch",
                           parsed((R"({"mode":"patch","layers":[{"id":"orders","nodes":[)" + body + "]}]}").c_str())}};
    };
    // Writes the nodes o<from> to o<to - 1>, separated by commas, each with one item: node 3 has
    // the value 103.25. Ranges that join give new ids, so a step adds nodes and does not merge
    // into earlier ones.
    const auto orderPlots = [](int from, int to) {
        std::string body;
        for (int i = from; i < to; ++i)
            body += (i > from ? "," : "") + std::string(R"({"id":"o)") + std::to_string(i)
                    + R"(","kind":"textShape","visible":true,"items":[{"anchor":{"type":"time","value":)" + std::to_string(i)
                    + R"(},"value":)" + std::to_string(100 + i) + R"(.25,"text":"Buy"}]})";
        return body;
    };
    std::string longItems = "[";
    // Seventy items, long enough for the list to be held typed by itself, which a layer whose
    // nodes are held typed does not allow for one of its nodes.
    for (int i = 0; i < 70; ++i)
        longItems += (i ? "," : "") + std::string(R"({"t":)") + std::to_string(i) + "}";
    longItems += "]";
    struct Step
    {
        const char* name;
        JsonObject delta;
        bool typed;  // the layer's nodes held typed after it
    };
    // Ten nodes stay JSON and three hundred are held typed, so the switch comes somewhere in
    // between as the layer grows. Merging into o3, replacing o4 and skipping a blank id must then
    // all work on the typed nodes without writing them back.
    std::vector<Step> steps = {
        {"a few nodes", nodes(orderPlots(0, 10)), false},
        {"many nodes", nodes(orderPlots(10, 300)), true},
        {"more in small patches", nodes(orderPlots(300, 305)), true},
        {"a node merged", nodes(R"({"id":"o3","items":[{"t":1}],"label":"x"})"), true},
        {"a node replaced", nodes(R"({"id":"o4","replace":true,"kind":"box"})"), true},
        {"a blank id skipped and a node added", nodes(R"({"id":"  "},{"id":"o305"})"), true},
        {"more after them", nodes(orderPlots(306, 310)), true},
    };
    // A fresh layer for each of the other ways out of typed.
    std::vector<Step> numbered = {
        {"many nodes", nodes(orderPlots(0, 300)), true},
        {"a number id", nodes(R"({"id":7,"label":"n"},{"id":"o1","label":"z"})"), false},
    };
    // The list of o2 grows from 1 item to 71, and the layer goes back to JSON in the middle of a
    // message, with a patch for o9 still to come that must find its node. The last step shows that
    // a further patch does not make the layer typed again.
    std::vector<Step> longList = {
        {"many nodes", nodes(orderPlots(0, 300)), true},
        {"a node gaining a long list", nodes(R"({"id":"o2","items":)" + longItems + "},{\"id\":\"o9\",\"label\":\"w\"}"), false},
        {"a tail onto it", nodes(R"({"id":"o2","items":[{"t":99}]})"), false},
    };
    // The order names two of the three hundred nodes, so the other 298 are dropped and the two
    // left stand with o2 first.
    std::vector<Step> ordered = {
        {"many nodes", nodes(orderPlots(0, 300)), true},
        {"an order", JsonObject{{"chart.visual.scene.patch", parsed(R"({"mode":"patch","layers":[{"id":"orders","nodeOrder":["o2","o1"]}]})")}}, false},
    };
    // Each run starts from a new base scene and a new index, because a layer once written back as
    // JSON stays so and could not show the next way out.
    for (const std::vector<Step>* run : {&steps, &numbered, &longList, &ordered}) {
        JsonObject plain{{"chart.visual.scene", baseScene()}};
        JsonObject typed = plain;
        SceneMergeIndex index;
        index.holdListsTyped();
        for (const Step& step : *run) {
            SCOPED_TRACE(step.name);
            applyReplayProgressDelta(plain, step.delta);
            applyReplayProgressDelta(typed, step.delta, &index);
            ASSERT_EQ(writeJson(Json(stateWithLists(typed, &index))), writeJson(Json(plain)));
            // The orders layer was appended after plots and box, so it is the last one in the
            // scene.
            const Json& layer = typed.at("chart.visual.scene").at("layers").as_array().back();
            // nodeIds gives null for nodes that stand as plain JSON. This tells the two forms
            // apart, which the text comparison above cannot do, as it must come out the same for
            // both.
            EXPECT_EQ(index.columns()->nodeIds(layer.at("nodes")) != nullptr, step.typed);
        }
    }
}
