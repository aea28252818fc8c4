// The pieces a replay is folded from: the runtime-state merge and summary, order records, debug frames, bar
// counts, symbols and the seed of several symbols.

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/execution/backtest_data_preparation.h"
#include "blueprint_app/execution/backtest_debug_frames.h"
#include "blueprint_app/execution/backtest_runtime_figures.h"
#include "blueprint_app/execution/blueprint_order_record_reducer.h"
#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"
#include "common/i18n/translation.h"
#include "support/qstring_printer.h"

using namespace morvi;

namespace {

// The text has to be valid JSON with an object at its top: the parse result is dereferenced and
// read as an object without a check. The object is returned by value, because the parsed value is
// a temporary that is gone once the return statement has run.
JsonObject obj(const char* text)
{
    return parseJson(text)->get_object();
}

// Builds an order that counts as filled. Side and symbol are passed on as written, so a test can
// hand in "buy" or "ethusdt" to see how the reducer treats case. The extra text is parsed as JSON
// and carries entries such as leverage, marketType or positionOpenTimeMs.
BlueprintRuntimeOrderIntent intent(const char* side, double qty, double price, const char* extra = "{}",
                                   const char* type = "market", double fee = 0, const char* symbol = "BTCUSDT")
{
    BlueprintRuntimeOrderIntent i;
    i.symbol = QString::fromLatin1(symbol);
    i.side = QString::fromLatin1(side);
    i.qty = qty;
    i.fillPrice = price;
    i.orderType = QString::fromLatin1(type);
    // The status is a fill whatever the order type says, so a close_position order is taken as
    // done too. A test of another status overwrites this field after the call.
    i.status = QStringLiteral("FILLED_MARKET");
    i.fee = fee;
    i.extra = obj(extra);
    return i;
}

} // namespace

// Two deltas go into one state, and the checks look at what each leaves behind. Most keys are
// merged one by one, but the positions of a delta replace the ones held before, so ETHUSDT goes
// although no delta names it.
TEST(ReplayStateMerge, ScenesPatchesAndPositionsThatClosed)
{
    // The initial capital is in neither delta; it shows that a key outside the positions stays
    // when a delta does not mention it.
    JsonObject state = obj(R"({"backtest.initialCapital":1000,"position.ETHUSDT.qty":2,"position.ETHUSDT.avgPrice":10})");
    backtest_figures::mergeRuntimeState(
        state, obj(R"({"stats.equity":5,"chart.visual.scene":{"layers":[{"id":"l","nodes":[{"id":"n","kind":"plot"}]}]},
                      "position.BTCUSDT.qty":1})"));
    EXPECT_EQ(state.at("stats.equity").to_number<double>(), 5);
    ASSERT_TRUE(state.at("chart.visual.scene").is_object());
    // The worker sends every position it holds: ETHUSDT is no longer held.
    EXPECT_FALSE(state.contains("position.ETHUSDT.qty"));
    EXPECT_TRUE(state.contains("position.BTCUSDT.qty"));
    EXPECT_EQ(state.at("backtest.initialCapital").to_number<double>(), 1000);
    // A scene that is no map is ignored; a delta without a scene leaves it.
    backtest_figures::mergeRuntimeState(state, obj(R"({"stats.totalFees":1,"chart.visual.scene":7})"));
    ASSERT_TRUE(state.at("chart.visual.scene").is_object());
    // The 5 is from the first delta. The second one names totalFees alone, and a stat it does not
    // name keeps its value.
    EXPECT_EQ(state.at("stats.equity").to_number<double>(), 5);
    // Counted from the scene itself: one layer with the single node n gives 1, so the 7 sent as a
    // scene has not replaced it.
    EXPECT_EQ(backtest_debug_frames::buildChartDebugSummary(state).at("nodeCount").as_int64(), 1);
}

// A state merged with a kept index is moved into memory of its own: it stays where the caller holds it, reads as
// the state merged without one, and what is copied out of it outlives it, the index and the thread that merged.
TEST(ReplayStateMerge, AStateMergedWithAnIndexReadsAsOneMergedWithout)
{
    // The order matters, since each delta builds on the ids left by the ones before it: a whole
    // scene with node n, a patch that gives n its first point, a patch that adds a second point
    // and a new node m beside a position, a full replacement that leaves only layer k, and a patch
    // that puts node x into the still empty k.
    const char* deltas[] = {
        R"({"stats.equity":5,"chart.visual.scene":{"layers":[{"id":"l","nodes":[{"id":"n","kind":"plot","points":[]}]}]}})",
        R"({"chart.visual.scene.patch":{"mode":"patch","layers":[{"id":"l","nodes":[{"id":"n","points":[
            {"anchor":{"type":"time","value":1,"snap":"nearest"},"value":2.5,"color":"#FF22C55E"}]}]}]}})",
        R"({"position.BTCUSDT.qty":1,"chart.visual.scene.patch":{"mode":"patch","layers":[{"id":"l","nodes":[
            {"id":"n","points":[{"anchor":{"type":"time","value":2,"snap":"nearest"},"value":3,"color":"#FF22C55E"}]},
            {"id":"m","kind":"orders","items":[{"id":"o1","text":"Enter Long"}]}]}]}})",
        R"({"chart.visual.scene.patch":{"mode":"full","scene":{"layers":[{"id":"k","nodes":[]}]}}})",
        R"({"chart.visual.scene.patch":{"mode":"patch","layers":[{"id":"k","nodes":[{"id":"x","levels":[1,2]}]}]}})",
    };
    // Both states start from the same content. No delta touches the array of closes, so it has to
    // come through the merges as it was.
    const JsonObject seed = obj(R"({"backtest.initialCapital":1000,"backtest.close.BTCUSDT":[1,2,3]})");
    JsonObject plain = seed;
    // Declared outside the inner block, so that it can be read after the state it was copied from
    // and the index are gone.
    std::optional<JsonObject> copy;
    std::thread copier;
    {
        auto index = std::make_unique<replay_progress::SceneMergeIndex>();
        JsonObject held = seed;
        const JsonObject* at = &held;
        for (const char* d : deltas) {
            backtest_figures::mergeRuntimeState(plain, obj(d));
            backtest_figures::mergeRuntimeState(held, obj(d), index.get());
            ASSERT_EQ(&held, at);
            // Compared twice, as values and as text: two JSON objects are equal whatever the order
            // of their keys, while the written text also shows a difference in order.
            EXPECT_EQ(held, plain) << d;
            EXPECT_EQ(writeJson(Json(held)), writeJson(Json(plain))) << d;
        }
        // A default storage pointer stands for the default memory resource, so a different address
        // means that the merged state lives in a resource of its own.
        EXPECT_NE(held.storage().get(), boost::json::storage_ptr().get());
        copy = held;
        // A copy made and dropped on another thread.
        copier = std::thread([&held] { JsonObject other = held; other["chart.visual.scene"] = JsonObject{}; });
        // Joined before the index and the state are dropped, because the thread reads held through
        // a reference.
        copier.join();
        // The index goes first, while the state is still filled, and the state is emptied after
        // it. This order shows that the state can be released without the index that helped to
        // merge it.
        index.reset();
        held = JsonObject{};
        EXPECT_TRUE(held.empty());
    }
    // Read after the block has ended: the state, its index and the copying thread no longer exist,
    // and the copy still has to equal the plainly merged state.
    EXPECT_EQ(*copy, plain);
}

// Each case gives a small state and the five figures expected from it, in the order net profit,
// drawdown, win rate, closed trades, fees. A state that lacks the keys for a figure gives 0 for
// it.
TEST(ReplaySummary, FiguresFromTheRuntimeState)
{
    struct Case
    {
        const char* name;
        const char* state;
        BlueprintBacktestSummary expected;
    };
    // Open positions count towards the profit at the current close. In the first case index 1
    // picks 1900, and (1900 - 2000) x -2 gives 200. In the third, index 9 is past two closes, so
    // 12 is used and (12 - 11) x 3 gives 3; its closes are found under backtest.series. In the
    // fourth, "3" wins and 1 loss make 4 trades and a rate of 3 / 4 = 75, with numbers read from
    // text too.
    const Case cases[] = {
        {"short of 2 at 2000 marked at 1900",
         R"({"backtest.initialCapital":1000,"backtest.index":1,"backtest.close.ETHUSDT":[1950,1900],
             "position.ETHUSDT.qty":-2,"position.ETHUSDT.avgPrice":2000})",
         {200, 0, 0, 0, 0}},
        {"a quantity below 1e-7 adds nothing",
         R"({"backtest.initialCapital":1000,"backtest.close.ETHUSDT":[1900],"position.ETHUSDT.qty":0.00000005,
             "position.ETHUSDT.avgPrice":2000})",
         {0, 0, 0, 0, 0}},
        {"index past the end reads the last close",
         R"({"backtest.initialCapital":1000,"backtest.index":9,"backtest.series.BTCUSDT":[10,12],
             "position.BTCUSDT.qty":3,"position.BTCUSDT.avgPrice":11})",
         {3, 0, 0, 0, 0}},
        {"wins, losses and texts",
         R"({"stats.winTrades":"3","stats.lossTrades":1,"stats.totalFees":"1.5","stats.maxDrawdownPct":4.25})",
         {0, 4.25, 75, 4, 1.5}},
        {"no capital: base and balance use 10000", R"({"stats.realizedPnl":250})", {250, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BlueprintBacktestSummary s = backtest_figures::summaryFromRuntimeState(obj(c.state));
        // The profit is the result of arithmetic on doubles and gets a tolerance; the other
        // figures in the table are exact in binary and are compared as they are.
        EXPECT_NEAR(s.netProfit, c.expected.netProfit, 1e-9);
        EXPECT_EQ(s.maxDrawdownPct, c.expected.maxDrawdownPct);
        EXPECT_EQ(s.winRatePct, c.expected.winRatePct);
        EXPECT_EQ(s.closedTradeCount, c.expected.closedTradeCount);
        EXPECT_EQ(s.totalFees, c.expected.totalFees);
    }
    // Text is trimmed and compared without regard to case, so " TRUE " counts as true. The list
    // below shows that other words such as "yes" do not, and that null is false.
    for (const char* truthy : {R"({"v":true})", R"({"v":1})", R"({"v":"1"})", R"({"v":" TRUE "})"})
        EXPECT_TRUE(backtest_figures::toBool(obj(truthy).if_contains("v"))) << truthy;
    for (const char* falsy : {R"({"v":false})", R"({"v":0})", R"({"v":"yes"})", R"({"v":null})"})
        EXPECT_FALSE(backtest_figures::toBool(obj(falsy).if_contains("v"))) << falsy;
}

// GoogleTest builds a new fixture object for each test, so rows starts empty every time. The
// reducer's functions are static and work on the vector they are given, which lets a test use
// further lists of its own beside this one.
class OrderRecords : public ::testing::Test
{
protected:
    void SetUp() override { Translation::ensureRegistered(); }
    std::vector<BlueprintOrderRecord> rows;
};

// Takes one fill through the reducer and checks the row it makes, then asks its helpers directly
// which orders are recorded, how leverage and market type are brought into range, and which labels
// mean an addition.
TEST_F(OrderRecords, OpeningFillsWhatIsRecordedAndTheRemark)
{
    constexpr qint64 T = 1'700'000'000'000;
    EXPECT_TRUE(BlueprintOrderRecordReducer::appendOrderRecord(intent("buy", 2, 100), T, rows));
    ASSERT_EQ(rows.size(), 1u);
    const BlueprintOrderRecord& r = rows[0];
    EXPECT_EQ(r.timeMs, T);
    // Passed in as "buy": the record holds the side in capitals.
    EXPECT_EQ(r.side, QStringLiteral("BUY"));
    EXPECT_EQ(r.openPrice, 100);
    // The amount is quantity times price, 2 x 100.
    EXPECT_EQ(r.openAmount, 200);
    // Zero stands for a row that is still open.
    EXPECT_EQ(r.closeTimeMs, 0);
    EXPECT_EQ(r.leverage, 1);
    EXPECT_EQ(r.marketType, QStringLiteral("spot"));
    // The order brought no positionOpenTimeMs, so the time of the fill itself opens the cycle.
    // Leverage 1 and spot are likewise what a row gets when the extra entries are empty.
    EXPECT_EQ(r.cycleOpenTimeMs, T);
    EXPECT_TRUE(r.remark.isEmpty());

    // A limit fill is recorded as a market fill is, an order still pending is not, and neither is
    // a fill of 0.00000005.
    BlueprintRuntimeOrderIntent partial = intent("BUY", 0.5, 100);
    partial.status = QStringLiteral("FILLED_LIMIT");
    BlueprintRuntimeOrderIntent pending = intent("BUY", 1, 100);
    pending.status = QStringLiteral("PENDING");
    EXPECT_TRUE(BlueprintOrderRecordReducer::shouldRecordOrderIntent(partial));
    EXPECT_FALSE(BlueprintOrderRecordReducer::shouldRecordOrderIntent(pending));
    EXPECT_FALSE(BlueprintOrderRecordReducer::shouldRecordOrderIntent(intent("BUY", 0.00000005, 100)));

    // Leverage is capped: 200 becomes 125.
    EXPECT_EQ(BlueprintOrderRecordReducer::buildOrderRecord(intent("BUY", 1, 1, R"({"leverage":200,"marketType":"Contract"})"), T).leverage, 125);
    EXPECT_EQ(BlueprintOrderRecordReducer::buildOrderRecord(intent("BUY", 1, 1, R"({"marketType":"Contract"})"), T).marketType,
              QStringLiteral("futures"));
    // The word add has to stand by itself, in any case, between separators such as a hyphen, a
    // space or an underscore. Words that merely contain it, such as padding or added, do not
    // match.
    for (const char* label : {"grid-add", "add", "Add Position", "layer_add_2"})
        EXPECT_TRUE(BlueprintOrderRecordReducer::matchesAddPositionLabel(QString::fromLatin1(label))) << label;
    for (const char* label : {"address", "", "padding", "added"})
        EXPECT_FALSE(BlueprintOrderRecordReducer::matchesAddPositionLabel(QString::fromLatin1(label))) << label;
}

// A close does not add a row here; it completes the open rows of its cycle, which are found by
// positionOpenTimeMs. The later parts cover what happens when no cycle matches, and profit on a
// leveraged position.
TEST_F(OrderRecords, ClosesCompleteTheirCycleWithFeeShares)
{
    constexpr qint64 P = 1'700'000'000'000;
    BlueprintOrderRecordReducer::appendOrderRecord(intent("BUY", 1, 100, R"({"positionOpenTimeMs":1700000000000,"openTimeMs":1700000000000})"), P, rows);
    BlueprintOrderRecordReducer::appendOrderRecord(intent("BUY", 1, 110, R"({"positionOpenTimeMs":1700000000000,"openTimeMs":1700000060000})"), P + 60'000, rows);
    ASSERT_EQ(rows.size(), 2u);
    // New rows go to the front, so rows[0] is the fill at 110 and rows[1] the one at 100. Only the
    // later one carries the remark.
    EXPECT_FALSE(rows[0].remark.isEmpty()) << "the second fill adds to the position";
    EXPECT_TRUE(rows[1].remark.isEmpty());
    // Sells both fills at 120 for a fee of 0.4, which is shared by quantity: 0.2 for each row of
    // 1. The first fill earns 20 - 0.2 = 19.8 and the second 10 - 0.2 = 9.8.
    BlueprintOrderRecordReducer::appendOrderRecord(intent("SELL", 2, 120, R"({"positionOpenTimeMs":1700000000000})", "close_position", 0.4),
                                                   P + 120'000, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].closePrice, 120);
    EXPECT_NEAR(rows[1].realizedPnl, 20 - 0.2, 1e-12);
    EXPECT_NEAR(rows[0].realizedPnl, 10 - 0.2, 1e-12);
    EXPECT_NEAR(rows[0].fee + rows[1].fee, 0.4, 1e-12);
    EXPECT_EQ(rows[0].closeTimeMs, P + 120'000);
    // A later close of the same cycle finds nothing open.
    BlueprintOrderRecordReducer::appendOrderRecord(intent("SELL", 2, 130, R"({"positionOpenTimeMs":1700000000000})", "close_position"), P + 180'000, rows);
    EXPECT_EQ(rows[0].closePrice, 120);

    // A short closed by a BUY: gross = (entry - exit) x qty; symbols compare exactly.
    std::vector<BlueprintOrderRecord> shorts;
    BlueprintOrderRecordReducer::appendOrderRecord(intent("SELL", 2, 2000, "{}", "market", 0, "ETHUSDT"), P, shorts);
    BlueprintOrderRecordReducer::appendOrderRecord(intent("BUY", 2, 1900, "{}", "close_position", 0, "ethusdt"), P + 1, shorts);
    // The close before this named the symbol in small letters and therefore found no row to
    // complete.
    EXPECT_TRUE(shorts[0].isOpen());
    // No row has a cycle that opened at 5, so the close falls back to the symbol and direction:
    // (2000 - 1900) x 2 = 200.
    BlueprintOrderRecordReducer::appendOrderRecord(intent("BUY", 2, 1900, R"({"positionOpenTimeMs":5})", "close_position", 0, "ETHUSDT"), P + 2, shorts);
    EXPECT_NEAR(shorts[0].realizedPnl, 200, 1e-9) << "no cycle matches: every open short of the symbol closes";

    // A futures long of 1,000 at x10 whose margin returns 5 %: the price moves 0.5 %, the profit is 5.
    std::vector<BlueprintOrderRecord> lev;
    BlueprintOrderRecordReducer::appendOrderRecord(intent("BUY", 10, 100, R"({"leverage":10,"marketType":"futures"})"), P, lev);
    BlueprintOrderRecordReducer::appendOrderRecord(intent("SELL", 10, 100.5, "{}", "close_position"), P + 1, lev);
    EXPECT_NEAR(lev[0].realizedPnl, 5, 1e-9);
    // The amount is the full value 10 x 100, not the margin of 100 that leverage 10 leaves to pay.
    // Leverage does not multiply the profit either: 10 x 0.5 is 5.
    EXPECT_EQ(lev[0].openAmount, 1000);
    EXPECT_EQ(lev[0].leverage, 10);
}

// First the snapshot of a state, with its limits on long lists, then the frame list that
// appendFrames builds from passes: which passes leave a frame, when the last one is replaced, and
// where the list is cut.
TEST(DebugFrames, SnapshotsValuesReplacementAndTheCap)
{
    const JsonObject state = obj(R"({"backtest.index":7,"backtest.startIndex":10,"backtest.primarySymbol":" btcusdt ",
        "var.small":[1,2,3],"var.twenty":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20],
        "var.nested":{"a":1,"b":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]},
        "variable.x":1,"position.BTCUSDT.qty":1,"stats.equity":"12"})");
    // A copy, so that the list of 40 is in this snapshot alone and not in the state that the
    // frames below are built with.
    JsonObject big = state;
    JsonArray forty;
    for (int i = 0; i < 40; ++i)
        forty.emplace_back(i);
    big["var.forty"] = forty;
    const JsonObject snap = backtest_debug_frames::buildRuntimeSnapshot(big);
    // The bar is counted from the start index: 7 - 10 would be -3, and a bar before the start
    // reads as 0. The empty state further down gives -1, which keeps "no index" apart from "first
    // bar".
    EXPECT_EQ(snap.at("barIndex").as_int64(), 0);
    EXPECT_EQ(snap.at("primarySymbol").as_string(), "BTCUSDT");
    // The equity was the text "12" in the state and is a number here.
    EXPECT_EQ(snap.at("stats").at("equity").to_number<double>(), 12);
    const JsonObject& vars = snap.at("variables").as_object();
    // Length decides what happens to a list: one of 3 is kept, one of 17 or 20 is replaced by a
    // text with its length, also inside a nested object, and one of 40 is left out together with
    // its key.
    EXPECT_EQ(vars.at("var.twenty").as_string(), "[list:20]");
    EXPECT_FALSE(vars.contains("var.forty"));
    EXPECT_FALSE(vars.contains("variable.x"));
    EXPECT_TRUE(vars.at("var.small").is_array());
    EXPECT_EQ(vars.at("var.nested").at("b").as_string(), "[list:17]");
    EXPECT_TRUE(snap.at("positions").as_object().contains("position.BTCUSDT.qty"));
    EXPECT_FALSE(snap.at("chart").at("hasScene").as_bool());
    const JsonObject none = backtest_debug_frames::buildRuntimeSnapshot(JsonObject{});
    EXPECT_EQ(none.at("barIndex").as_int64(), -1);
    EXPECT_EQ(none.at("timeMs").as_int64(), 0);

    // Makes a pass with a given bar and time. The diagnostic decides whether it leaves a frame: a
    // pass that has nothing to report is not kept.
    auto result = [](qint64 bar, qint64 time, bool something) {
        BlueprintRuntimeExecuteResult r;
        r.barIndex = bar;
        r.timeMs = time;
        if (something)
            r.diagnostics.push_back({QStringLiteral("WARN"), QStringLiteral("x")});
        return r;
    };
    BlueprintBacktestDebugFrameList frames =
        backtest_debug_frames::appendFrames({}, {result(1, 10, false), result(2, 20, true)}, state);
    // Two passes went in, and the one for bar 1 had no diagnostic, so one frame is left.
    ASSERT_EQ(frames.size(), 1u);
    frames = backtest_debug_frames::appendFrames(frames, {result(2, 20, true)}, state);
    EXPECT_EQ(frames.size(), 1u) << "the same bar and time replaces the last frame";
    std::vector<BlueprintRuntimeExecuteResult> many;
    for (int i = 0; i < 1249; ++i)
        many.push_back(result(3 + i, 30 + i, true));
    // One frame is held and 1249 come in, 1250 in all, against a cap of 1200. The 50 oldest go:
    // bar 2 and bars 3 to 51. The list then starts at bar 52, which is 3 + 49, and ends at 1251.
    frames = backtest_debug_frames::appendFrames(frames, many, state);
    ASSERT_EQ(frames.size(), 1200u);
    EXPECT_EQ(frames.front().barIndex, 3 + 49);
    EXPECT_EQ(frames.back().barIndex, 3 + 1248);
}

// Lists share their frames, and a list made later, by adding, replacing the last or trimming past the cap,
// leaves every earlier one reading what it read.
TEST(DebugFrames, LaterListsLeaveEarlierOnesAsTheyWere)
{
    const JsonObject state = obj(R"({"backtest.index":3,"backtest.primarySymbol":"BTCUSDT"})");
    // One pass per bar, both ends included, each with a diagnostic so that it leaves a frame. The
    // time follows from the bar, so passing a bar again gives the same bar and time and replaces
    // its frame; the text then tells the two versions apart.
    auto passes = [](qint64 first, qint64 last, const char* text) {
        std::vector<BlueprintRuntimeExecuteResult> out;
        for (qint64 b = first; b <= last; ++b) {
            BlueprintRuntimeExecuteResult r;
            r.barIndex = b;
            r.timeMs = 1000 + b;
            r.diagnostics.push_back({QStringLiteral("INFO"), QString::fromLatin1(text)});
            out.push_back(std::move(r));
        }
        return out;
    };
    auto bars = [](const BlueprintBacktestDebugFrameList& l) {
        std::vector<qint64> out;
        for (std::size_t i = 0; i < l.size(); ++i)
            out.push_back(l[i].barIndex);
        return out;
    };
    auto range = [](qint64 first, qint64 last) {
        std::vector<qint64> out;
        for (qint64 b = first; b <= last; ++b)
            out.push_back(b);
        return out;
    };
    using backtest_debug_frames::appendFrames;
    const BlueprintBacktestDebugFrameList l0 = appendFrames({}, passes(0, 9, "a"), state);
    const BlueprintBacktestDebugFrameList l1 = appendFrames(l0, passes(10, 19, "a"), state);
    EXPECT_EQ(&l1[0], &l0[0]) << "frames are shared";
    // A second list grown from l0 after l1 was. It replaces bar 9 and adds bar 10, neither of
    // which may show up in l0 or l1.
    const BlueprintBacktestDebugFrameList branch = appendFrames(l0, passes(9, 10, "b"), state);
    const BlueprintBacktestDebugFrameList replaced = appendFrames(l1, passes(19, 19, "b"), state);
    EXPECT_EQ(bars(l0), range(0, 9));
    EXPECT_EQ(bars(l1), range(0, 19));
    EXPECT_EQ(bars(branch), range(0, 10));
    EXPECT_EQ(branch[9].diagnostics[0].message, u"b");
    EXPECT_EQ(l0[9].diagnostics[0].message, u"a");
    EXPECT_EQ(bars(replaced), range(0, 19));
    EXPECT_EQ(replaced.back().diagnostics[0].message, u"b");
    EXPECT_EQ(l1.back().diagnostics[0].message, u"a");

    // Past the cap, in messages of eight bars, with earlier lists kept along the way.
    std::vector<BlueprintBacktestDebugFrameList> kept{l1};
    // Every list is kept, and the checks start after the last one has been made, so a trim that
    // wrote into shared frames would show in an earlier list.
    for (qint64 b = 20; b < 3000; b += 8)
        kept.push_back(appendFrames(kept.back(), passes(b, b + 7, "a"), state));
    for (std::size_t k = 0; k < kept.size(); ++k) {
        // List k has had k messages of eight bars on top of the first 20. For k = 150 the last bar
        // is 20 + 1200 - 1 = 1219, and with 1200 frames the first is 20.
        const qint64 last = 20 + qint64(k) * 8 - 1;
        EXPECT_EQ(bars(kept[k]), range(std::max<qint64>(0, last - 1199), last)) << k;
    }
}

TEST(ReplayPreparation, BarCountsPacingAndSymbols)
{
    // Case matters in the unit: 1M is a month of 30 days, 1m a minute. Spaces around the text are
    // ignored, and whatever does not name a positive whole number of a known unit gives 0.
    const std::pair<const char*, qint64> intervals[] = {{"15m", 900'000}, {"1M", 2'592'000'000}, {"1m", 60'000}, {"2w", 1'209'600'000},
                                                        {" 1h ", 3'600'000}, {"0m", 0}, {"1x", 0}, {"m", 0}, {"", 0}, {"1.5h", 0}};
    for (const auto& [text, ms] : intervals)
        EXPECT_EQ(backtest_series::intervalToMilliseconds(QString::fromLatin1(text)), ms) << text;
    // A year of bars: 365 x 24 x 4 = 35,040 for 15m, and 52.1 weeks rounded up to 53. An interval
    // that cannot be read counts as a day, and 1s, which would need 31,536,000 bars, is cut to
    // 600,000.
    const std::pair<const char*, int> defaults[] = {{"15m", 35'040}, {"1h", 8'760}, {"1d", 365}, {"1w", 53}, {"bad", 365}, {"1s", 600'000}};
    for (const auto& [iv, bars] : defaults)
        EXPECT_EQ(backtest_preparation::resolveDefaultBars(QString::fromLatin1(iv)), bars) << iv;
    // Both ends of the range count, so 20 hours are 21 bars, and the two times may come in either
    // order. One millisecond more starts another bar and gives 22. An empty range still gives the
    // least number, 10.
    EXPECT_EQ(backtest_preparation::resolveBarsByRange(20 * 3'600'000, 0, QStringLiteral("1h")), 21);
    EXPECT_EQ(backtest_preparation::resolveBarsByRange(0, 20 * 3'600'000 + 1, QStringLiteral("1h")), 22);
    EXPECT_EQ(backtest_preparation::resolveBarsByRange(0, 0, QStringLiteral("1h")), 10);

    struct Pace
    {
        qint64 bars;
        bool debugReplay, trace;
        qint64 chunk, delay;
    };
    // Without a trace, a longer replay sends more bars at once and waits less between them; 400
    // and 401 lie on either side of the first step. A debug replay with a trace has no delay, and
    // its chunk grows from 4 to 32. A trace without debug replay goes bar by bar however long the
    // replay is.
    const Pace paces[] = {{400, false, false, 1, 18}, {401, false, false, 2, 16}, {2001, false, false, 5, 12},
                          {8001, false, false, 10, 10}, {24001, false, false, 20, 8}, {100, true, true, 4, 0},
                          {30000, true, true, 32, 0}, {30000, false, true, 1, 14}};
    for (const Pace& p : paces) {
        const auto [chunk, delay] = BlueprintController::replayPacingFor(p.bars, p.debugReplay, p.trace);
        EXPECT_EQ(chunk, p.chunk) << p.bars;
        EXPECT_EQ(delay, p.delay) << p.bars;
    }

    const BlueprintDocument doc(QStringLiteral("d"), QStringLiteral("d"), QStringLiteral("1.0.0"), 1, {}, {},
                                obj(R"({"symbol":"ethusdt ","execution":{"symbol":""},"defaultSymbols":["BTCUSDT","ethusdt",null]})"));
    // Symbols are trimmed, put in capitals and listed in the order they are first found. The empty
    // execution symbol, the null and the repeated ethusdt add nothing.
    EXPECT_EQ(backtest_preparation::collectSymbols(doc), (QStringList{QStringLiteral("ETHUSDT"), QStringLiteral("BTCUSDT")}));
    const BlueprintDocument none(QStringLiteral("d"), QStringLiteral("d"), QStringLiteral("1.0.0"), 1, {}, {}, JsonObject{});
    EXPECT_EQ(backtest_preparation::collectSymbols(none), QStringList{QStringLiteral("BTCUSDT")});
    const BlueprintDocument broken(QStringLiteral("d"), QStringLiteral("d"), QStringLiteral("1.0.0"), 1, {}, {},
                                   obj(R"({"defaultSymbols":"BTCUSDT"})"));
    // A list given as plain text is an error; it is neither read as one symbol nor replaced by the
    // default.
    EXPECT_THROW(backtest_preparation::collectSymbols(broken), std::runtime_error);
}

// Several symbols are aligned by time: a bar one of them lacks is left out for all, and the window ends at the
// newest bar they share.
TEST(ReplayPreparation, SymbolsAreAlignedByTimeNotByPosition)
{
    // Makes n bars a minute apart, without the one at skip. Prices are worked out from the bar's
    // time, so a price shows which minute it belongs to, even after the series has been cut or
    // shifted.
    auto series = [](int n, qint64 t0, std::optional<qint64> skip = {}) {
        BacktestSeriesBuffers s;
        for (int i = 0; i < n; ++i) {
            const qint64 t = t0 + qint64(i) * 60'000;
            if (skip && t == *skip)
                continue;
            for (auto* v : {&s.opens, &s.highs, &s.lows, &s.closes})
                v->push_back(double(t / 60'000 % 1000) + 1);
            s.volumes.push_back(1);
            s.timeline.push_back(t);
        }
        return s;
    };
    // Rounded down to a full minute, so that every bar opens on a minute boundary.
    constexpr qint64 t0 = 1'700'000'000'000 - 1'700'000'000'000 % 60'000;
    BacktestSeedSettings settings;
    settings.interval = QStringLiteral("1m");
    // B starts 300 bars before A and lacks one bar that A has.
    std::vector<backtest_preparation::LoadedSymbol> loaded;
    loaded.push_back({QStringLiteral("AUSDT"), series(500, t0 + 300 * 60'000), false, {}});
    loaded.push_back({QStringLiteral("BUSDT"), series(800, t0, t0 + 400 * 60'000), true, {}});
    const auto p = backtest_preparation::buildPreparedData(loaded, settings, false, 0, 700);
    ASSERT_TRUE(p);
    // A covers minutes 300 to 799 and B minutes 0 to 799 without 400. They share 500 - 1 = 499
    // bars, fewer than the 700 asked for.
    EXPECT_EQ(p->replayBars, 499);
    EXPECT_EQ(p->symbolCount, 2);
    EXPECT_EQ(p->cacheHitCount, 1);
    const JsonArray& ta = p->runtimeSeed.at("backtest.time.AUSDT").as_array();
    const JsonArray& tb = p->runtimeSeed.at("backtest.time.BUSDT").as_array();
    const JsonArray& cb = p->runtimeSeed.at("backtest.close.BUSDT").as_array();
    ASSERT_EQ(ta.size(), 499u);
    ASSERT_EQ(tb.size(), 499u);
    for (std::size_t i = 0; i < ta.size(); ++i) {
        ASSERT_EQ(ta[i], tb[i]) << i;
        // Equal times alone would not show that B's prices moved along with them. The close is
        // therefore worked out again from the time at the same position.
        ASSERT_EQ(cb[i].to_number<double>(), double(ta[i].as_int64() / 60'000 % 1000) + 1) << i;
    }
    EXPECT_EQ(p->runtimeSeed.at("backtest.primarySymbol").as_string(), "AUSDT");
    EXPECT_EQ(p->runtimeSeed.at("backtest.leverage").to_number<double>(), 1.0);

    // Too few common bars, or a range that starts after every bar, gives nothing.
    std::vector<backtest_preparation::LoadedSymbol> few{{QStringLiteral("AUSDT"), series(29, t0), false, {}}};
    EXPECT_FALSE(backtest_preparation::buildPreparedData(few, settings, false, 0, 120));
    std::vector<backtest_preparation::LoadedSymbol> thirty{{QStringLiteral("AUSDT"), series(30, t0), false, {}}};
    // Thirty bars are the fewest that will do, as the 29 above show. Having far fewer than the
    // 35,040 asked for is no obstacle.
    EXPECT_TRUE(backtest_preparation::buildPreparedData(thirty, settings, false, 0, 35'040));
    EXPECT_FALSE(backtest_preparation::buildPreparedData(thirty, settings, true, t0 + 31 * 60'000, 120));
    // The bars at minutes 25 to 29 are left, too few although the series itself is long enough:
    // the least number applies after the range has been cut.
    EXPECT_FALSE(backtest_preparation::buildPreparedData(thirty, settings, true, t0 + 25 * 60'000, 120)) << "5 replay bars";

    // A range keeps only the bars opening from its start up to its end, whatever else the source returned.
    struct Range
    {
        qint64 start;
        qint64 end;
        // Empty when the range is expected to give no data at all.
        std::optional<qint64> first;
        std::optional<qint64> last;
    };
    std::vector<backtest_preparation::LoadedSymbol> hundred{{QStringLiteral("AUSDT"), series(100, t0), false, {}}};
    // In the second row the end falls half a minute into bar 59, which opened before it and so
    // stays. In the last one minutes 0 to 28 make 29 bars, one too few.
    const Range ranges[] = {
        {t0 + 10 * 60'000, t0 + 59 * 60'000, t0 + 10 * 60'000, t0 + 59 * 60'000},       // the end bar itself is kept
        {t0 + 10 * 60'000, t0 + 59 * 60'000 + 30'000, t0 + 10 * 60'000, t0 + 59 * 60'000},
        {t0, t0 + 200 * 60'000, t0, t0 + 99 * 60'000},                                   // an end after the data
        {t0, 0, t0, t0 + 99 * 60'000},                                                   // no end
        {t0, t0 + 28 * 60'000, std::nullopt, std::nullopt},                              // fewer than 30 bars
    };
    for (const Range& r : ranges) {
        const auto p = backtest_preparation::buildPreparedData(hundred, settings, true, r.start, 120, r.end);
        ASSERT_EQ(p.has_value(), r.first.has_value()) << r.end;
        if (!p)
            continue;
        EXPECT_EQ(p->timeline.front(), *r.first) << r.end;
        EXPECT_EQ(p->timeline.back(), *r.last) << r.end;
        const JsonArray& closes = p->runtimeSeed.at("backtest.close.AUSDT").as_array();
        // Series and timeline have to be cut alike, or a position would mean a different bar in
        // each.
        EXPECT_EQ(closes.size(), p->timeline.size()) << r.end;
        EXPECT_EQ(p->runtimeSeed.at("backtest.time.AUSDT").as_array().back().as_int64(), *r.last) << r.end;
    }
}

// Open interest goes into the seed with its loaded timestamps, whatever its period.
TEST(ReplayPreparation, OpenInterestKeepsItsLoadedTimestamps)
{
    BacktestSeriesBuffers s;
    // Rounded down to a full hour, so that the first 15-minute bar and the first hourly value
    // share a time.
    constexpr qint64 t0 = 1'700'000'000'000 - 1'700'000'000'000 % 3'600'000;
    for (int i = 0; i < 40; ++i) {
        for (auto* v : {&s.opens, &s.highs, &s.lows, &s.closes})
            v->push_back(100);
        s.volumes.push_back(1);
        s.timeline.push_back(t0 + qint64(i) * 900'000);
    }
    BacktestSeedSettings settings;
    settings.interval = QStringLiteral("15m");
    settings.futures = true;
    backtest_preparation::LoadedSymbol sym{QStringLiteral("BTCUSDT"), s, false, {}};
    // One period is longer than the bars and one is shorter. Each is a pair of the period and its
    // values, times and source period, and gets a seed key of its own that ends in the period.
    sym.openInterest.push_back({QStringLiteral("1h"), {{5, 6}, {t0, t0 + 3'600'000}, QStringLiteral("1h")}});
    sym.openInterest.push_back({QStringLiteral("5m"), {{7}, {t0}, QStringLiteral("5m")}});
    const auto p = backtest_preparation::buildPreparedData({sym}, settings, false, 0, 120);
    ASSERT_TRUE(p);
    const JsonObject& hourly = p->runtimeSeed.at("backtest.openInterest.BTCUSDT.1h").as_object();
    EXPECT_EQ(hourly.at("time").as_array()[0].as_int64(), t0);
    EXPECT_EQ(hourly.at("time").as_array()[1].as_int64(), t0 + 3'600'000);
    EXPECT_EQ(hourly.at("sourceTimeframe").as_string(), "1h");
    EXPECT_EQ(p->runtimeSeed.at("backtest.openInterest.BTCUSDT.5m").at("time").as_array()[0].as_int64(), t0);
}

// A close of part of a position completes only what it closed, oldest fill first; the rest stays open and a later
// close completes it.
TEST_F(OrderRecords, APartialCloseCompletesOnlyWhatItClosed)
{
    constexpr qint64 P = 1'700'000'000'000;
    BlueprintOrderRecordReducer::appendOrderRecord(intent("BUY", 2, 100, R"({"positionOpenTimeMs":1700000000000,"openTimeMs":1700000000000})", "market", 0.2), P, rows);
    BlueprintOrderRecordReducer::appendOrderRecord(intent("BUY", 1, 110, R"({"positionOpenTimeMs":1700000000000,"openTimeMs":1700000060000})"), P + 60'000, rows);
    // Sells 1.5 of the 3 held. The oldest fill has 2, so it is split and the newer one is left
    // alone. The opening fee of 0.2 is split too: 0.15 goes with the 1.5 that closed and 0.05
    // stays with the remaining 0.5.
    BlueprintOrderRecordReducer::appendOrderRecord(intent("SELL", 1.5, 120, R"({"positionOpenTimeMs":1700000000000})", "close_position", 0.3),
                                                   P + 120'000, rows);
    ASSERT_EQ(rows.size(), 3u);
    // Newest first: the 1 at 110 (open), the 0.5 left of the first fill (open), the 1.5 closed of it.
    EXPECT_TRUE(rows[0].isOpen());
    EXPECT_EQ(rows[0].qty, 1);
    EXPECT_TRUE(rows[1].isOpen());
    EXPECT_NEAR(rows[1].qty, 0.5, 1e-12);
    EXPECT_NEAR(rows[1].fee, 0.05, 1e-12);
    EXPECT_FALSE(rows[2].isOpen());
    EXPECT_NEAR(rows[2].qty, 1.5, 1e-12);
    // The closed part bears its share of the opening fee and the whole closing fee: 30 - 0.15 -
    // 0.3 = 29.55.
    EXPECT_NEAR(rows[2].realizedPnl, 1.5 * 20 - 0.15 - 0.3, 1e-12);
    EXPECT_NEAR(rows[2].openAmount, 150, 1e-9);

    // Closes the remaining 0.5 and 1 completely, so no row is split and there are still three. The
    // fee of 0.3 goes 0.1 to the 0.5 and 0.2 to the 1.
    BlueprintOrderRecordReducer::appendOrderRecord(intent("SELL", 1.5, 130, R"({"positionOpenTimeMs":1700000000000})", "close_position", 0.3),
                                                   P + 180'000, rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].isOpen());
    EXPECT_NEAR(rows[0].realizedPnl, 20 - 0.2, 1e-12);
    EXPECT_NEAR(rows[1].realizedPnl, 0.5 * 30 - 0.05 - 0.1, 1e-12);
    double fees = 0;
    for (const auto& r : rows)
        fees += r.fee;
    // However the rows were split, their fees add up to what was paid: 0.2 on opening and 0.3 on
    // each close.
    EXPECT_NEAR(fees, 0.2 + 0.3 + 0.3, 1e-12);
}
