/*
 * Checks the rules of the live runtime's helper functions on small hand-built inputs: intervals,
 * restore decisions, order events, JSON values, chart scenes and execution logs. The tests share
 * no fixture or mutable state, so they can run in any order. JSON literals and three local helpers
 * supply the inputs; the scene tests build one-layer drawings with numbered points, so a point's
 * anchor tells where it came from. Where a function is a faster form of a simpler one, the simpler
 * form is run on the same input and the two results must agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "blueprint_app/services/live_runtime/live_runtime_support.h"
#include "support/qstring_printer.h"

using namespace morvi;
using namespace morvi::blueprint_live;

namespace {

// The text has to parse to an object, because the parse result is used without a check. The object
// is returned by value and so outlives the temporary it was read from.
JsonObject obj(const char* json)
{
    return parseJson(json)->get_object();
}

// Builds one layer "main" with one node "plot" whose points are anchored at from up to from +
// count - 1 and share one value. For example, pointsScene(900, 200, 2) has anchors 900 to 1099,
// all valued 2, so the value tells which pass a merged point came from.
JsonObject pointsScene(int from, int count, double value)
{
    JsonArray points;
    for (int i = from; i < from + count; ++i)
        points.push_back(JsonObject{{"anchor", JsonObject{{"type", "time"}, {"value", i}, {"snap", "nearest"}}}, {"value", value}});
    JsonObject node{{"id", "plot"}, {"kind", "plot"}, {"points", std::move(points)}};
    JsonObject layer{{"id", "main"}, {"nodes", JsonArray{std::move(node)}}};
    return JsonObject{{"layers", JsonArray{std::move(layer)}}};
}

// Returns a reference into the scene, so a caller that keeps the list must keep the scene in a
// named variable first. Passing a temporary works only when the list is read within the same
// expression, as with .size() below. Only the first node of the first layer is read.
const JsonArray& pointsOf(const JsonObject& scene)
{
    return scene.at("layers").get_array()[0].get_object().at("nodes").get_array()[0].get_object().at("points").get_array();
}

} // namespace

// Three readers of interval text differ on purpose in what they accept, so a change to one should
// not be copied blindly to the others: "1H" counts as a minute in milliseconds but is normalized
// to "1h" as an event timeframe.
TEST(LiveRuntimeRules, CadenceIntervalsAndTimeframes)
{
    struct Case
    {
        BlueprintTradeMountRuntimeMode mode;
        const char* interval;
        qint64 cadence;
    };
    using M = BlueprintTradeMountRuntimeMode;
    // The cadence follows the interval within bounds set by the mode. Live is held to at most 15
    // seconds, so 1m and 1d both give 15000; paper stays between 5 and 60 seconds, so 1s rises to
    // 5000 and 15m falls to 60000. Unreadable text gives the same result as a minute would: 15000
    // live and 60000 paper.
    for (const Case& c : {Case{M::live, "1s", 1000}, Case{M::live, "1m", 15000}, Case{M::live, "1d", 15000},
                          Case{M::live, "5s", 5000}, Case{M::paper, "1s", 5000}, Case{M::paper, "30s", 30000},
                          Case{M::paper, "15m", 60000}, Case{M::live, "abc", 15000}, Case{M::paper, "abc", 60000}})
        EXPECT_EQ(executionCadenceMs(c.mode, QString::fromLatin1(c.interval)), c.cadence) << c.interval;
    // A count and a unit, blanks between them and around them allowed; anything else is a minute.
    for (const auto& [in, ms] : std::vector<std::pair<const char*, qint64>>{
             {"15m", 900000},        {"1H", 60000},          {"0m", 60000},         {"1M", 2592000000LL},
             {" 15 m ", 900000},     {"2\t h", 7200000},     {"10s", 10000},        {"3d", 259200000},
             {"2w", 1209600000},     {"007m", 420000},       {"", 60000},           {"m", 60000},
             {"15", 60000},          {"x5m", 60000},         {"5mm", 60000},        {"5 m s", 60000},
             {"-5m", 60000},         {"1.5h", 60000},        {"99999999999999999999m", 60000},
             {"9999999999999M", 60000}, {"3558399706M", 60000}, {"3558399705M", 3558399705LL * 2592000000LL}})
        EXPECT_EQ(intervalToMilliseconds(QString::fromLatin1(in)), ms) << in;
    // Case matters for one letter only: "M" is a month and stays upper case, while other letters
    // are lowered. Blanks are dropped, so "5 M" becomes "5M", and text of blanks alone falls back
    // to "1m".
    for (const auto& [in, out] : std::vector<std::pair<const char*, const char*>>{
             {"5 M", "5M"}, {"1H", "1h"}, {"   ", "1m"}, {"1M", "1M"}, {" 15m ", "15m"}, {"Weekly", "weekly"}})
        EXPECT_EQ(normalizeEventTimeframeForRestore(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    // Separators and the swap suffix go and the rest is put in upper case, so different spellings
    // of one market compare equal.
    EXPECT_EQ(normalizeRuntimeSymbol(QStringLiteral("btc-usdt-swap")), QStringLiteral("BTCUSDT"));
}

// The restore priming of bar events and the on-start decision.
TEST(LiveRuntimeRules, RestorePrimingAndTheOnStartDecision)
{
    // Both nodes are built with an empty last argument, so the 15m in the keys expected below can
    // only come from the binding. One node waits on bars and the other on a timer, as the two are
    // primed differently: a bucket number for the bar, a time for the timer.
    const BlueprintDocument doc(QStringLiteral("d"), QStringLiteral("D"), QStringLiteral("1"), 0,
                                {BlueprintNodeInstance(QStringLiteral("bar"), QStringLiteral("event.on_bar"), {}),
                                 BlueprintNodeInstance(QStringLiteral("t"), QStringLiteral("event.on_timer"), {})},
                                {}, {});
    BlueprintMountRuntimeBinding binding{QStringLiteral("k"), QStringLiteral("BINANCE"), QStringLiteral("15m"),
                                         BlueprintTradeMountMarketType::futures};
    // This time lies 23,456 ms into its 15-minute bucket: 1,700,000,123,456 / 900,000 gives
    // 1,888,889 in whole numbers. Being off the boundary, it shows that the bucket is rounded
    // down.
    const qint64 now = 1'700'000'123'456;
    BlueprintRuntimeState pending;
    primeRuntimeStateForStartupRestore(true, doc, binding, pending, now);
    EXPECT_EQ(pending.value(QStringLiteral("event.bar.lastBucket.bar.15m")).to_number<qint64>(), now / 900000);
    EXPECT_EQ(JsonRead::asStr(pending.value(QStringLiteral("event.timeframe.bar"))), QStringLiteral("15m"));
    EXPECT_EQ(pending.value(QStringLiteral("event.timer.last.t")).to_number<qint64>(), now);
    EXPECT_TRUE(pending.value(QStringLiteral("runtime.restore.pendingOnStartDecision")).as_bool());
    // While the decision is pending, the start event must not be marked as fired, or a later
    // "allow" could no longer let it run.
    EXPECT_FALSE(pending.contains(QStringLiteral("event.start.fired")));

    BlueprintRuntimeState paper;
    // With false as the first argument there is no decision to wait for: the start event is marked
    // as fired at once, so a restore does not run it a second time.
    primeRuntimeStateForStartupRestore(false, doc, binding, paper, now);
    EXPECT_TRUE(paper.value(QStringLiteral("event.start.fired")).as_bool());

    // A decision that skips moves the stored buckets to the current one; allowing lets on-start fire.
    BlueprintRuntimeState skip = pending;
    // The decision comes three bars after the priming, so the stored bucket has to move from
    // 1,888,889 to 1,888,892. Left at the old number, the bars that passed while waiting would
    // look new. The count of 1 below is the number of bar buckets moved, not the number of bars
    // passed.
    applyRestoreOnStartDecision(QStringLiteral("skip_has_position"), skip, now + 3 * 900000);
    EXPECT_EQ(skip.value(QStringLiteral("event.bar.lastBucket.bar.15m")).to_number<qint64>(), (now + 3 * 900000) / 900000);
    EXPECT_EQ(skip.value(QStringLiteral("runtime.restore.suppressedInitialBarEventCount")).to_number<qint64>(), 1);
    EXPECT_TRUE(skip.value(QStringLiteral("event.start.fired")).as_bool());
    BlueprintRuntimeState allow = pending;
    // Allowing clears the pending flag but leaves the fired mark absent; that absence is what lets
    // the start event run.
    applyRestoreOnStartDecision(QStringLiteral("allow_no_position"), allow, now);
    EXPECT_FALSE(allow.contains(QStringLiteral("event.start.fired")));
    EXPECT_FALSE(allow.value(QStringLiteral("runtime.restore.pendingOnStartDecision")).as_bool());

    struct Row
    {
        const char* json;
        bool open;
    };
    // A position counts when its account matches, its normalized symbol matches and its size is
    // not negligible. The size may be a number or text and may be negative, so a short of "-0.5"
    // is open, while 1e-8 is treated as zero.
    for (const Row& r : {Row{R"({"accountKey":"k","platform":"BINANCE","symbol":"BTC-USDT-SWAP","qty":0.5})", true},
                         Row{R"({"accountKey":"k","platform":"BINANCE","symbol":"BTCUSDT","qty":"-0.5"})", true},
                         Row{R"({"accountKey":"k","platform":"BINANCE","symbol":"BTCUSDT","qty":0})", false},
                         Row{R"({"accountKey":"k","platform":"BINANCE","symbol":"BTCUSDT","qty":1e-8})", false},
                         Row{R"({"accountKey":"other","platform":"BINANCE","symbol":"BTCUSDT","qty":1})", false}})
        EXPECT_EQ(hasOpenPositionFor({*parseJson(r.json)}, binding, QStringLiteral("BTCUSDT")), r.open) << r.json;
}

// A paper spot mount can buy: it starts with the cash the sizing assumes.
TEST(LiveRuntimeRules, APaperSpotMountStartsWithCash)
{
    BlueprintTradeMount::Fields f;
    f.id = QStringLiteral("m");
    f.symbol = QStringLiteral("BTCUSDT");
    f.marketType = BlueprintTradeMountMarketType::spot;
    f.runtimeMode = BlueprintTradeMountRuntimeMode::paper;
    // The platform is left empty: the starting cash depends on the mount being paper, not on a
    // named exchange.
    const BlueprintMountRuntimeBinding spot{QStringLiteral("paper"), {}, QStringLiteral("1m"), BlueprintTradeMountMarketType::spot};
    EXPECT_EQ(initialRuntimeState(BlueprintTradeMount(f), spot).value(QStringLiteral("balance.usdt")).to_number<double>(), 10000.0);
    // A live mount must get no balance key at all, rather than a zero or the paper amount, so that
    // an invented balance is never mistaken for a real one.
    f.runtimeMode = BlueprintTradeMountRuntimeMode::live;
    EXPECT_FALSE(initialRuntimeState(BlueprintTradeMount(f), spot).contains(QStringLiteral("balance.usdt")));
}

TEST(LiveRuntimeRules, LenientReadersAndClientOrderIdTags)
{
    // The search goes down through nested maps, so a key two levels deep is still found when no
    // outer map has one. The clientOrderId beside it is not taken for a mount id.
    const Json nested = *parseJson(R"({"a":{"b":{"mountId":"deep"}},"clientOrderId":"mrb_x_y_z"})");
    EXPECT_EQ(findFirstText(nested, mountIdKeys()), QStringLiteral("deep"));
    // The outer map's match wins; within one map the earlier key.
    const Json two = *parseJson(R"({"inner":{"orderId":1},"orderId":2,"id":3})");
    EXPECT_EQ(findFirstText(two, exchangeOrderIdKeys()), QStringLiteral("2"));
    // A zero price counts as absent: "price" is the earlier key but holds "0", so the search goes
    // on to "p" and reads the text "12.5" as a number.
    EXPECT_EQ(findFirstDouble(*parseJson(R"({"price":"0","p":"12.5"})"), priceKeys()), 12.5);
    // Fractions are cut towards zero, so -3.9 gives -3 and not -4; text that is no number gives 0.
    EXPECT_EQ(toInt(Json(-3.9)), -3);
    EXPECT_EQ(toInt(Json("x")), 0);
    struct Tag
    {
        const char* id;
        const char* tag;
    };
    // The tag is the part between the first two underscores. Both prefixes "mrb" and "qv" are
    // accepted, in either case, but the second underscore is required: "mrb_78901234" gives no tag
    // although the digits are there.
    for (const Tag& t : {Tag{"mrb_78901234_0k2d_abc", "78901234"}, Tag{"MRB_78901234_0K2D_ABC", "78901234"},
                         Tag{"qv_78901234_0k2d", "78901234"}, Tag{"mrb_78901234", ""}, Tag{"xx_78901234_a", ""}})
        EXPECT_EQ(clientOrderIdMountTag(QString::fromLatin1(t.id)), QString::fromLatin1(t.tag)) << t.id;
    // A tag carries only the end of a mount id: 1712345678901234 ends in 78901234 and matches,
    // while 17123456 does not.
    EXPECT_TRUE(mountIdMatchesTag(QStringLiteral("mount_1712345678901234"), QStringLiteral("78901234")));
    EXPECT_FALSE(mountIdMatchesTag(QStringLiteral("mount_17123456"), QStringLiteral("78901234")));

    // The event's kind supplies a status only when the payload has none. Without a payload a
    // removal reads as LIVE_REMOVED; once the payload says "filled" under "X", that wins and is
    // put in upper case, so a filled order is not reported as merely removed.
    OrderServiceRuntimeEvent removed;
    removed.kind = OrderServiceRuntimeEventKind::orderRemoved;
    EXPECT_EQ(runtimeOrderStatus(removed, runtimeEventMap(removed)), QStringLiteral("LIVE_REMOVED"));
    removed.payload = obj(R"({"X":"filled"})");
    EXPECT_EQ(runtimeOrderStatus(removed, runtimeEventMap(removed)), QStringLiteral("FILLED"));
}

// One push more than the limit shows both rules at once: the oldest entry, n = 1, is dropped from
// the front, while the sequence number goes on to 501 instead of following the queue's size. A
// reader that remembers the last number it handled therefore never meets it again on a newer
// event.
TEST(LiveRuntimeRules, QueuesKeepTheNewest500AndSeqKeepsCounting)
{
    BlueprintRuntimeState state;
    for (int i = 1; i <= 501; ++i)
        pushRuntimeEvent(state, JsonObject{{"n", i}}, kOrderQueue);
    // This refers to the list inside the state, so the state must not be changed while q is in
    // use.
    const JsonArray& q = state.value(kOrderQueue).get_array();
    ASSERT_EQ(q.size(), 500u);
    EXPECT_EQ(q.front().at("n").to_number<int>(), 2);
    EXPECT_EQ(q.back().at("_seq").to_number<int>(), 501);
    EXPECT_EQ(state.value(QStringLiteral("event.queue.seq.event.queue.order_update")).to_number<int>(), 501);
}

// A value written over another one in place reads as the value itself: kinds, key order, lengths and bits.
TEST(LiveRuntimeRules, AValueWrittenInPlaceIsWrittenAlikeWithItsSource)
{
    // The pairs make the target shrink, grow, reorder its keys, gain a key that holds null, or
    // change kind, even at the root. Anything left over from the old value, such as the second and
    // third numbers when [1.0,2.0,3.0] becomes [4.0], would show as a difference.
    const char* cases[][2] = {
        {R"({"a":[1.0,2.0],"b":"x"})", R"({"a":[1.0,3.0],"b":"a text longer than the short ones"})"},
        {R"({"a":[1.0,2.0,3.0]})", R"({"a":[4.0]})"},
        {R"({"a":[1.0]})", R"({"a":[4.0,{"k":1},[2]]})"},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})"},
        {R"({"a":1})", R"({"a":1,"b":null})"},
        {R"({"a":1})", R"({"a":1.0})"},
        {R"({"a":0.0})", R"({"a":-0.0})"},
        {R"({"a":{"x":"t"}})", R"({"a":["t"]})"},
        {R"([{"anchor":{"value":1},"value":2.5}])", R"([{"anchor":{"value":2},"value":2.5},{"anchor":{"value":3},"value":1e300}])"},
        {R"("text")", R"({"now":"a map"})"},
    };
    for (const auto& [before, source] : cases) {
        Json target = *parseJson(before);
        const Json from = *parseJson(source);
        assignJsonInPlace(target, from);
        // Ordinary comparison of doubles takes 0.0 and -0.0 as equal, so the check uses the strict
        // comparison, which tells them apart.
        EXPECT_TRUE(identicalJson(target, from)) << before << " <- " << source << ": " << writeJson(target);
    }
}

// Values written alike or not, and two scenes compared at the nodes a pass wrote only (the others are known equal).
TEST(LiveRuntimeRules, IdenticalValuesAndScenesComparedAtTheirWrittenNodes)
{
    // Identical here means written to the same text, which is stricter than equal in meaning: key
    // order, integer against double and the sign of a zero all count.
    const struct
    {
        const char* a;
        const char* b;
        bool identical;
    } values[] = {
        {R"({"a":[1.0,"x"],"b":{"c":null,"d":true}})", R"({"a":[1.0,"x"],"b":{"c":null,"d":true}})", true},
        {R"({"a":1,"b":2})", R"({"b":2,"a":1})", false},
        {R"({"a":1})", R"({"a":1.0})", false},
        {R"({"a":0.0})", R"({"a":-0.0})", false},
        {R"({"a":[1,2]})", R"({"a":[1,2,3]})", false},
        // Texts of every length class, differing at their first, middle or last byte.
        {R"(["abc","abcd","abcdefg","abcdefgh","#FF67E8F9","abcdefghijklmnop","abcdefghijklmnopq"])",
         R"(["abc","abcd","abcdefg","abcdefgh","#FF67E8F9","abcdefghijklmnop","abcdefghijklmnopq"])", true},
        {R"(["abc"])", R"(["abd"])", false},
        {R"(["abcde"])", R"(["abXde"])", false},
        {R"(["abcdefghij"])", R"(["abcdeXghij"])", false},
        {R"(["abcdefghijklmnop"])", R"(["abcdefghijklmnoX"])", false},
        {R"(["abcdefghijklmnopqrstu"])", R"(["abcdefghijXlmnopqrstu"])", false},
        {R"({"nearesT":1})", R"({"nearest":1})", false},
    };
    for (const auto& c : values)
        EXPECT_EQ(identicalJson(*parseJson(c.a), *parseJson(c.b)), c.identical) << c.a << " vs " << c.b;

    // In the rows below, a written node is a pair of layer index and node index. In this scene {0,
    // 1} is node "b" and {1, 0} is node "c".
    const Json base = *parseJson(R"({"layers":[{"id":"p","nodes":[{"id":"a","points":[1.0]},{"id":"b","points":[2.0]}]},)"
                                 R"({"id":"q","nodes":[{"id":"c"}]}],"version":1})");
    const struct
    {
        const char* other;
        // Naming too few nodes here hides a change: the third scene has a different "b", but with
        // only {0, 0} and {1, 0} listed it passes as identical. The list must therefore cover
        // every node that the pass wrote.
        std::vector<std::pair<int, int>> written;
        bool identical;
    } scenes[] = {
        {R"({"layers":[{"id":"p","nodes":[{"id":"a","points":[1.0]},{"id":"b","points":[2.0]}]},{"id":"q","nodes":[{"id":"c"}]}],"version":1})",
         {{0, 1}, {1, 0}}, true},
        // A written node that changed; one not written is taken as equal.
        {R"({"layers":[{"id":"p","nodes":[{"id":"a","points":[1.0]},{"id":"b","points":[3.0]}]},{"id":"q","nodes":[{"id":"c"}]}],"version":1})",
         {{0, 1}}, false},
        {R"({"layers":[{"id":"p","nodes":[{"id":"a","points":[1.0]},{"id":"b","points":[3.0]}]},{"id":"q","nodes":[{"id":"c"}]}],"version":1})",
         {{0, 0}, {1, 0}}, true},
        {R"({"layers":[{"id":"p","nodes":[{"id":"a","points":[1.0]},{"id":"b","points":[2.0]}]},{"id":"q","nodes":[{"id":"d"}]}],"version":1})",
         {{1, 0}}, false},
        // Counts, the layers' own keys and the scene's other keys are always compared.
        {R"({"layers":[{"id":"p","nodes":[{"id":"a","points":[1.0]}]},{"id":"q","nodes":[{"id":"c"}]}],"version":1})", {}, false},
        {R"({"layers":[{"id":"p","nodes":[{"id":"a","points":[1.0]},{"id":"b","points":[2.0]}]}],"version":1})", {}, false},
        {R"({"layers":[{"id":"P","nodes":[{"id":"a","points":[1.0]},{"id":"b","points":[2.0]}]},{"id":"q","nodes":[{"id":"c"}]}],"version":1})", {}, false},
        {R"({"layers":[{"id":"p","nodes":[{"id":"a","points":[1.0]},{"id":"b","points":[2.0]}]},{"id":"q","nodes":[{"id":"c"}]}],"version":2})", {}, false},
    };
    for (const auto& c : scenes)
        EXPECT_EQ(identicalSceneWithWrittenNodes(*parseJson(c.other), base, c.written), c.identical) << c.other;
}

TEST(LiveRuntimeRules, ScenesKeepTheWiderHistory)
{
    // A pass that recomputed the last 200 points over 1,000 earlier ones keeps 1,000 plus the new anchors.
    const JsonObject merged = mergeChartVisualScenesPreservingWiderHistory(pointsScene(0, 1000, 1), pointsScene(900, 200, 2));
    // The two scenes overlap on anchors 900 to 999. The total is 1,000 earlier points plus the 100
    // new anchors 1000 to 1099, so the overlap is not counted twice. Position 899 is the last one
    // untouched by the new pass and keeps 1, while 950 lies in the overlap and takes the new value
    // 2.
    const JsonArray& points = pointsOf(merged);
    ASSERT_EQ(points.size(), 1100u);
    EXPECT_EQ(points[899].at("value").to_number<double>(), 1.0);
    EXPECT_EQ(points[950].at("value").to_number<double>(), 2.0);
    EXPECT_EQ(points.back().at("anchor").at("value").to_number<int>(), 1099);
    // A point without anchor keeps the previous list.
    JsonObject loose = pointsScene(0, 3, 1);
    loose["layers"].get_array()[0].get_object()["nodes"].get_array()[0].get_object()["points"].get_array().push_back(
        JsonObject{{"value", 5}});
    // The result has the three anchored points and the loose one, 4 in all; the two points of the
    // newer pass are not merged in, since a point without an anchor has no place in the order.
    EXPECT_EQ(pointsOf(mergeChartVisualScenesPreservingWiderHistory(loose, pointsScene(0, 2, 2))).size(), 4u);

    // A node finds its previous drawing by the text forms of its layer's id, its id and kind; of two previous
    // nodes under one key the later one counts.
    auto withIds = [](const std::vector<std::pair<Json, int>>& nodes, int from) {
        // Every node gets the same layer and kind, so the id alone decides whether a previous node
        // is found.
        JsonArray list;
        for (const auto& [id, count] : nodes) {
            JsonObject node = pointsScene(from, count, 1)["layers"].get_array()[0].get_object()["nodes"].get_array()[0].get_object();
            node["id"] = id;
            list.push_back(std::move(node));
        }
        return JsonObject{{"layers", JsonArray{JsonObject{{"id", "main"}, {"nodes", std::move(list)}}}}};
    };
    struct Match
    {
        std::vector<std::pair<Json, int>> previous;
        Json next;
        std::size_t points;
    };
    // The next node has 200 points from anchor 900, so 1100 means that 1,000 earlier points were
    // found and merged, and 200 means that nothing was kept. A number 7 finds the text "7". In the
    // last row the later "plot" has 100 points, which is no wider than the new 200, so the new
    // list stands alone.
    for (const Match& m : std::vector<Match>{Match{{{"plot", 1000}}, "plot", 1100u}, Match{{{"plot", 1000}}, "other", 200u},
                           Match{{{7, 1000}}, 7, 1100u}, Match{{{7, 1000}}, "7", 1100u},
                           Match{{{"pl\u00f6t", 1000}}, "pl\u00f6t", 1100u}, Match{{{"plot", 1000}, {"plot", 100}}, "plot", 200u}})
        EXPECT_EQ(pointsOf(mergeChartVisualScenesPreservingWiderHistory(withIds(m.previous, 0), withIds({{m.next, 200}}, 900))).size(),
                  m.points)
            << writeJson(m.next);

    // A running mount's scene keeps its whole history: no list is cut to its newest points.
    const JsonObject wide = pointsScene(0, 5990, 1);
    // Anchors 5900 to 5989 overlap the running scene and 5990 to 6099 are new, which makes 5990 +
    // 110 = 6100 points.
    const JsonObject next = pointsScene(5900, 200, 2);
    const JsonObject kept = effectiveChartVisualSceneAfterExecution(true, next, true, &wide);
    const JsonArray& grown = pointsOf(kept);
    ASSERT_EQ(grown.size(), 6100u);
    EXPECT_EQ(grown.front().at("anchor").at("value").to_number<int>(), 0);
    EXPECT_EQ(grown.back().at("anchor").at("value").to_number<int>(), 6099);
    // A pass that drew nothing keeps the running drawing; without a running snapshot it shows nothing.
    EXPECT_EQ(pointsOf(effectiveChartVisualSceneAfterExecution(true, {}, true, &wide)).size(), 5990u);
    // The running scene is still passed, but the false before it says that it does not count, so
    // an empty pass leaves an empty scene.
    EXPECT_TRUE(effectiveChartVisualSceneAfterExecution(true, {}, false, &wide).empty());
}

TEST(LiveRuntimeRules, OrderMarkersRebuiltFromRecords)
{
    // The rows are out of time order, and only the first three can be drawn. The others drop out
    // for their order type, their rejected status, or the lack of any time above zero.
    std::vector<Json> rows = {
        *parseJson(R"({"orderType":"close_position","status":"LIVE_ACCEPTED","side":"SELL","price":10,"updatedAtMs":3})"),
        *parseJson(R"({"orderType":"market","status":"LIVE_ACCEPTED","side":"SELL","price":11,"updatedAtMs":2})"),
        *parseJson(R"({"orderType":"limit","status":"LIVE_ACCEPTED","price":0,"rawJson":"{\"avgPrice\":\"12\"}","updatedAtMs":1})"),
        *parseJson(R"({"orderType":"set_tpsl","status":"LIVE_ACCEPTED","price":1,"updatedAtMs":4})"),
        *parseJson(R"({"orderType":"market","status":"LIVE_REJECTED","price":1,"updatedAtMs":5})"),
        *parseJson(R"({"orderType":"market","status":"LIVE_ACCEPTED","price":1,"updatedAtMs":0,"createdAtMs":0})"),
    };
    const JsonObject scene = restoredOrderPlotScene(QStringLiteral("m1"), rows);
    const JsonArray& items = scene.at("layers").get_array()[0].get_object().at("nodes").get_array()[0].get_object().at("items").get_array();
    // Each drawn record gives two items, a mark followed by its text, in order of time. The record
    // at time 1 fills items 0 and 1, the one at time 2 items 2 and 3, and the one at time 3 items
    // 4 and 5.
    ASSERT_EQ(items.size(), 6u);
    // The earliest record has no side and is read as a long entry. Its price is 0, so the 12
    // checked next comes from avgPrice, a number held as text inside the JSON text of rawJson.
    EXPECT_EQ(items[1].at("text").as_string(), "Enter Long");
    EXPECT_EQ(items[0].at("value").to_number<double>(), 12.0);
    EXPECT_EQ(items[3].at("text").as_string(), "Enter Short");
    // A sell that closes a position leaves a long, whereas the plain market sell above enters a
    // short: the order type decides how the side is read.
    EXPECT_EQ(items[5].at("text").as_string(), "Exit Long");
    // When no record can be drawn, the scene is empty altogether, not a layer with an empty node.
    EXPECT_TRUE(restoredOrderPlotScene(QStringLiteral("m1"), {rows[3], rows[4]}).empty());
}

TEST(LiveRuntimeRules, ExecutionSummaries)
{
    BlueprintRuntimeState state;
    // Bucket 100 of 15 minutes starts at 100 * 900,000 = 90,000,000 ms, exactly the time passed
    // below, so it is current and the next one starts at 90,900,000. The two keys after it lack a
    // node id or a timeframe and must be left out of the summary.
    state.set(QStringLiteral("event.bar_close.lastBucket.sig.15m"), 100);
    state.set(QStringLiteral("event.bar.lastBucket.15m"), 1);
    state.set(QStringLiteral("event.bar.lastBucket.sig."), 1);
    const JsonObject summary = executionEventStateSummary(90'000'000, state);
    const JsonArray& buckets = summary.at("eventBuckets").get_array();
    ASSERT_EQ(buckets.size(), 1u);
    const JsonObject& b = buckets[0].get_object();
    EXPECT_EQ(b.at("nodeId").as_string(), "sig");
    EXPECT_EQ(b.at("currentBucket").to_number<qint64>(), 100);
    EXPECT_TRUE(b.at("isCurrent").as_bool());
    EXPECT_EQ(b.at("lastBucketStartMs").to_number<qint64>(), 90'000'000);
    EXPECT_EQ(b.at("nextBucketStartMs").to_number<qint64>(), 90'900'000);

    BlueprintTradeMount::Fields f;
    f.symbol = QStringLiteral("btc-usdt");
    const BlueprintMountRuntimeBinding binding{QStringLiteral("k"), {}, QStringLiteral("1m"), BlueprintTradeMountMarketType::futures};
    // The state has bucket keys but no candles, hence hasOhlcv is false; the symbol is reported in
    // its normalized form.
    EXPECT_EQ(executionMarketSummary(BlueprintTradeMount(f), binding, state), obj(R"({"symbol":"BTCUSDT","interval":"1m","hasOhlcv":false})"));

    // Candles of a chart: closed bars only when asked, never a non-finite one.
    QList<qix::KLineEntity> candles = {{1, 2, 0.5, 1.5, 10, 120000}, {1, 2, 0.5, 1.5, 10, 0},
                                       {1, std::numeric_limits<double>::quiet_NaN(), 0.5, 1.5, 10, 60000}};
    // At time 150,000 the one-minute bar that opened at 120,000 still runs until 180,000, so
    // asking for closed bars leaves only the one at 0. Without that demand both are kept. The bar
    // at 60,000 is dropped either way for its NaN.
    const auto closed = ohlcvPayloadFromCandles(candles, true, QStringLiteral("1m"), 150000);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->at("time").get_array().size(), 1u);
    EXPECT_EQ(ohlcvPayloadFromCandles(candles, false, QStringLiteral("1m"), 150000)->at("time").get_array().size(), 2u);
}

TEST(LiveRuntimeRules, RuntimeBindingLeavesTheStateAsMergingItWould)
{
    BlueprintTradeMount::Fields f;
    f.id = QStringLiteral("m1");
    f.symbol = QStringLiteral("BTCUSDT");
    f.marketType = BlueprintTradeMountMarketType::futures;
    const BlueprintTradeMount mount(f);
    const BlueprintMountRuntimeBinding binding{QStringLiteral("Binance:id:1"), QStringLiteral("Binance"), QStringLiteral("15m"),
                                               BlueprintTradeMountMarketType::futures};
    const BlueprintRuntimeState empty;
    BlueprintRuntimeState bound = empty;
    mergeInto(bound, runtimeBindingState(mount, binding));
    // Values alike under another kind (a double for an integer), another text, and a typed list under a key.
    BlueprintRuntimeState otherKinds = bound;
    // The same leverage as a double would pass a loose number comparison, yet it is written
    // differently from an integer. Applying the binding has to replace it and not skip it as
    // unchanged.
    otherKinds.set(QStringLiteral("context.leverage"), double(bound.value(QStringLiteral("context.leverage")).to_number<qint64>()));
    otherKinds.set(QStringLiteral("context.interval"), "1h");
    // The parentheses of make_shared pick the vector constructor of count and value, so this is a
    // list with one element, 1. It sits under a key that the binding fills with a plain value.
    otherKinds.setSeries(QStringLiteral("risk.leverage"),
                         std::make_shared<const BlueprintRuntimeSeries>(std::make_shared<const std::vector<qint64>>(1, 1)));
    otherKinds.set(QStringLiteral("context.other"), 1);

    // The three starting points cover a first binding, a repeated one that changes nothing, and
    // one that must overwrite. The key "context.other" must survive, since merging leaves foreign
    // keys alone.
    for (const BlueprintRuntimeState* before : std::initializer_list<const BlueprintRuntimeState*>{&empty, &bound, &otherKinds}) {
        BlueprintRuntimeState merged = *before;
        mergeInto(merged, runtimeBindingState(mount, binding));
        BlueprintRuntimeState applied = *before;
        applyRuntimeBinding(applied, mount, binding);
        // Comparing the written text also catches a different key order or number kind.
        EXPECT_EQ(writeJson(Json(applied.toJson())), writeJson(Json(merged.toJson())));
        // A typed list left behind would shadow or contradict the plain value, so it has to be
        // gone after the binding is applied.
        EXPECT_FALSE(applied.series(QStringLiteral("risk.leverage")));
    }
}

// One function writes the log text straight away and the other builds a map that is then written.
// The two have to agree byte for byte, so a field added to or moved in one must be changed the
// same way in the other.
TEST(LiveRuntimeRules, ExecutionLogPayloadTextIsTheMapWritten)
{
    // JSON has no NaN, and NaN is not equal to itself. The test therefore compares texts, where
    // both forms must put the same thing in its place.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    BlueprintRuntimeState candles;
    candles.set(QStringLiteral("market.ohlcv.BTCUSDT.15m"),
                obj(R"({"open":[1,2],"high":[3],"low":[],"close":[1.5,2.25],"time":[60000,120000],"volume":"x"})"));
    // The run below happens at 90,000,000 ms, so 15m bucket 100 is the current one, while 1h
    // bucket 24 is one behind the current 25. The key between them has a quote in its node id,
    // which must be escaped, and a null instead of a number.
    candles.set(QStringLiteral("event.bar_close.lastBucket.sig.15m"), 100);
    candles.set(QStringLiteral("event.bar.lastBucket.a\"b.1m"), Json());
    candles.set(QStringLiteral("event.bar_open.lastBucket.o.1h"), 24);
    BlueprintRuntimeState nanClose;
    // The last close is NaN and the time list is empty, so neither form can take the last candle's
    // values for granted.
    nanClose.set(QStringLiteral("market.ohlcv.BTCUSDT.15m"), JsonObject{{"close", JsonArray{1.0, nan}}, {"time", JsonArray{}}});

    BlueprintRuntimeOrderIntent order;
    order.intentId = QStringLiteral("i1");
    order.symbol = QStringLiteral("BTCUSDT");
    order.side = QStringLiteral("BUY");
    order.qty = 0.1;
    order.fillPrice = nan;
    order.extra = JsonObject{{"note", "é\n"}, {"bad", nan}};
    BlueprintRuntimeNodeTrace trace;
    trace.nodeId = QStringLiteral("s1");
    trace.schemaId = QStringLiteral("strategy.entry");
    trace.phase = QStringLiteral("event_flow");
    trace.conditionMatched = true;
    trace.outputs = JsonObject{{"v", nan}};
    BlueprintRuntimeNodeTrace hidden = trace;
    hidden.schemaId = QStringLiteral("math.add");
    hidden.phase = QStringLiteral("data_prepass");
    // Long lists handed to several nodes: equal ones, and ones that differ only in the last number, in a number's
    // kind, in the sign of a zero or by a NaN.
    JsonArray series;
    // The base list is 0.0 to 19.0. Each variant after it changes a single element, so a writer
    // that reuses the text of an earlier list must compare every element, with its kind and sign,
    // before it does so.
    for (int i = 0; i < 20; ++i)
        series.emplace_back(double(i));
    JsonArray lastDiffers = series;
    lastDiffers.back() = 1.0;
    JsonArray whole = series;
    whole[3] = 3;
    JsonArray negativeZero = series;
    negativeZero[0] = -0.0;
    JsonArray withNan = series;
    withNan[5] = nan;
    BlueprintRuntimeNodeTrace sharedLists = trace;
    sharedLists.inputs = JsonObject{{"a", series}, {"b", JsonObject{{"value", 1}, {"series", series}}}, {"c", whole}, {"d", negativeZero}};
    sharedLists.outputs = JsonObject{{"v", series}};
    BlueprintRuntimeNodeTrace nearLists = trace;
    nearLists.nodeId = QStringLiteral("s2");
    nearLists.inputs = JsonObject{{"a", lastDiffers},
                                  {"b", JsonObject{{"series", withNan}, {"none", JsonObject{}}}},
                                  {"c", series},
                                  {"d", withNan},
                                  {"e", JsonObject{{"value", 2}, {"series", negativeZero}}}};
    // The next line's lists: the last one's numbers some places on with new ones after them, more of them, a NaN
    // among the shared ones, and one whose shared run breaks in the middle.
    JsonArray nextBar(series.begin() + 1, series.end());
    // This list is 1.0 to 20.0: the base moved on by one bar, still 20 long, with 19 numbers
    // shared.
    nextBar.emplace_back(20.0);
    JsonArray twoOn(series.begin() + 2, series.end());
    twoOn.emplace_back(20.5);
    // An integer after a double: the new numbers at the end must keep their own kind in the text.
    twoOn.emplace_back(21);
    JsonArray longer = series;
    longer.emplace_back(-0.0);
    JsonArray nanOn(withNan.begin() + 1, withNan.end());
    nanOn.emplace_back(nan);
    JsonArray broken = nextBar;
    // Position 10 held 11.0. The numbers before and after it still match the moved list, so
    // checking only the ends of the run would miss the change.
    broken[10] = 0.5;
    BlueprintRuntimeNodeTrace shiftedLists = trace;
    shiftedLists.nodeId = QStringLiteral("s3");
    shiftedLists.inputs = JsonObject{{"a", nextBar}, {"b", JsonObject{{"series", twoOn}}}, {"c", longer}, {"d", nanOn}};
    shiftedLists.outputs = JsonObject{{"v", broken}, {"w", nextBar}};

    struct Case
    {
        const char* name;
        QString trigger;
        std::vector<BlueprintRuntimeOrderIntent> orders;
        std::vector<BlueprintRuntimeNodeTrace> traces;
        const BlueprintRuntimeState* state;
        BlueprintTradeMountRuntimeMode mode;
    };
    const BlueprintRuntimeState none;
    // Order matters for the last two cases: the final one holds the previous one's lists moved on
    // by one or two places, as two log lines in a row would, so new cases belong before this pair.
    const std::vector<Case> cases = {
        {"no trigger, no candles", QStringLiteral("NoTrigger"), {}, {}, &none, BlueprintTradeMountRuntimeMode::paper},
        {"no trigger, buckets and candles", QStringLiteral("NoTrigger"), {}, {trace}, &candles, BlueprintTradeMountRuntimeMode::live},
        {"triggered with traces", QStringLiteral("开仓 \"x\""), {}, {hidden, trace}, &candles, BlueprintTradeMountRuntimeMode::live},
        {"triggered with orders", QStringLiteral("OnBarClose"), {order, order}, {trace}, &nanClose, BlueprintTradeMountRuntimeMode::paper},
        {"triggered with lists in several traces", QStringLiteral("OnBarClose"), {}, {sharedLists, nearLists, trace}, &candles,
         BlueprintTradeMountRuntimeMode::live},
        {"the next line's lists sharing numbers with the last one's", QStringLiteral("OnBarClose"), {}, {shiftedLists}, &candles,
         BlueprintTradeMountRuntimeMode::live},
    };
    BlueprintTradeMount::Fields f;
    f.symbol = QStringLiteral("btc-usdt");
    f.runtimeMode = BlueprintTradeMountRuntimeMode::paper;
    const BlueprintMountRuntimeBinding binding{QStringLiteral("Binance:id:1"), QStringLiteral("Binance"), QStringLiteral("15m"),
                                               BlueprintTradeMountMarketType::futures};
    for (const Case& c : cases) {
        f.runtimeMode = c.mode;
        const BlueprintTradeMount mount(f);
        BlueprintRuntimeExecuteResult r;
        r.timeMs = 90'000'000;
        r.trigger = c.trigger;
        r.orderIntents = c.orders;
        r.nodeTraces = c.traces;
        // The messages cover what the text writer has to treat with care: quotes, an empty text,
        // characters beyond ASCII and a tab.
        r.diagnostics = {{QStringLiteral("INFO"), QStringLiteral("loaded \"x\"")},
                         {QStringLiteral("WARN"), QString()},
                         {QStringLiteral("ERROR"), QStringLiteral("下单失败: é\t")}};
        // The function appends to what the string already holds, so each case starts with a new
        // one.
        std::string text;
        appendExecutionLogPayload(text, mount, binding, r, *c.state);
        EXPECT_EQ(text, writeJson(Json(executionLogPayload(mount, binding, r, *c.state)))) << c.name;
    }
}
