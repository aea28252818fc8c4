// Preparation (legacy rewrite, symbols, data requests), chart suppression and refresh, and the
// backtest series with resampling and the visible index.

#include <algorithm>
#include <cmath>
#include <functional>

#include "blueprint_runtime/runtime_test_support.h"

namespace morvi::test {
namespace {

// Exercises how a blueprint run is prepared and how its runtime state stores and hands out values.
// The first tests take a graph or a connection list through the bpr helpers and compare the
// rewritten connections, symbols and data requests, then one runs a whole backtest pass with a
// recording chart. The middle ones set up pairs of states, one as JSON and one typed, or one
// changed and one copied, and require that readers cannot tell where they should not. The last one
// resamples base bars and moves backtest.index to see which bars show. Tests share no state: the
// fixture adds nothing to RuntimeTest, and each builds its own.
class PrepareTest : public RuntimeTest
{
};

TEST_F(PrepareTest, LegacyOrderToRiskWiringArrivesTurnedAround)
{
    auto& catalog = BlueprintNodeCatalog::instance();
    QHash<QString, bpr::SchemaPtr> schemas;
    // The first pair is spelled out because the loop's element type is deduced from it; the bare
    // braces after it convert to that type.
    for (const auto& [id, schema] : {std::pair{"ord", "order.place_market"}, {"a", "risk.kill_switch"}, {"b", "risk.max_order_rate"}})
        schemas.insert(id, catalog.schemaById(schema));
    // The old wiring runs from the order into a risk node and on to the next risk node. c3 repeats
    // the ends of c1 under another id, to show that duplicates are judged by their ends and not by
    // id.
    const BlueprintConnectionList legacy = {
        {"c1", "ord", "intent", "a", "intent", BlueprintFlowKind::data},
        {"c2", "a", "intent", "b", "intent", BlueprintFlowKind::data},
        {"c3", "ord", "intent", "a", "intent", BlueprintFlowKind::data},
    };
    const auto out = bpr::normalizeLegacyOrderRiskConnections(legacy, schemas);
    // Three connections go in and two come out: c1 and c3 both turn into a -> ord, and the first
    // one keeps its place and id.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], BlueprintConnection("c1", "a", "intent", "ord", "riskInputs", BlueprintFlowKind::data));
    // c2 ran from a to b and named no order at all. The order is found by walking upstream from a
    // along c1, so b ends up feeding ord directly instead of feeding a.
    EXPECT_EQ(out[1], BlueprintConnection("c2", "b", "intent", "ord", "riskInputs", BlueprintFlowKind::data));
}

// Upstream search goes depth first in connection order: R3 is reached from R1 first, so R4 guards O1.
TEST_F(PrepareTest, LegacyRiskChainJoinsTheFirstUpstreamOrder)
{
    auto& catalog = BlueprintNodeCatalog::instance();
    QHash<QString, bpr::SchemaPtr> schemas;
    for (const auto& [id, schema] : {std::pair{"o1", "order.place_market"}, {"o2", "order.place_limit"},
                                     {"r1", "risk.kill_switch"}, {"r2", "risk.max_order_rate"},
                                     {"r3", "risk.max_position_size"}, {"r4", "risk.order_validation"}})
        schemas.insert(id, catalog.schemaById(schema));
    // A schema id the catalog does not know would leave a null pointer in the map, and the rewrite
    // could then not tell o2 for an order. Stopping here makes that cause plain instead of failing
    // on the connection lists below.
    ASSERT_TRUE(schemas.value("o2"));
    // Two orders with a risk node each, r1 and r2, both leading into r3 and from there to r4. So
    // r3 has two ways upstream, and the order of c3 and c4 decides which one is tried first.
    const BlueprintConnectionList legacy = {
        {"c1", "o1", "intent", "r1", "intent", BlueprintFlowKind::data},
        {"c2", "o2", "intent", "r2", "intent", BlueprintFlowKind::data},
        {"c3", "r1", "intent", "r3", "intent", BlueprintFlowKind::data},
        {"c4", "r2", "intent", "r3", "intent", BlueprintFlowKind::data},
        {"c5", "r3", "intent", "r4", "intent", BlueprintFlowKind::data},
    };
    const auto out = bpr::normalizeLegacyOrderRiskConnections(legacy, schemas);
    // Each connection is resolved from its own source. c3 starts at r1 and gives r3 to o1; c4
    // starts at r2 and gives r3 to o2, so r3 guards both. c5 starts at r3, which goes by c3 to r1
    // and o1, and yields a single connection: r4 does not reach o2.
    const BlueprintConnectionList expected = {
        {"c1", "r1", "intent", "o1", "riskInputs", BlueprintFlowKind::data},
        {"c2", "r2", "intent", "o2", "riskInputs", BlueprintFlowKind::data},
        {"c3", "r3", "intent", "o1", "riskInputs", BlueprintFlowKind::data},
        {"c4", "r3", "intent", "o2", "riskInputs", BlueprintFlowKind::data},
        {"c5", "r4", "intent", "o1", "riskInputs", BlueprintFlowKind::data},
    };
    EXPECT_EQ(out, expected);
    // A loop of risk nodes with no order upstream stays as stored.
    const BlueprintConnectionList loop = {{"l1", "r1", "intent", "r2", "intent", BlueprintFlowKind::data},
                                          {"l2", "r2", "intent", "r1", "intent", BlueprintFlowKind::data}};
    // The upstream walk from r1 leads to r2 and back to r1, so it has to stop at nodes it has
    // already seen. With no order found there is nothing to turn around, and ids, ports and order
    // of the list must come back untouched.
    EXPECT_EQ(bpr::normalizeLegacyOrderRiskConnections(loop, schemas), loop);
}

TEST_F(PrepareTest, SymbolsAndDataRequestsOfADocument)
{
    GraphBuilder g;
    // The limits cover a small number, a number written as text and none at all. k1 and k3 name no
    // timeframe, so their requests land under the one passed in, 15m.
    g.node("k1", "market.get_ohlcv", R"({"limit":5})")
        .node("k2", "market.get_ohlcv", R"({"limit":"3000","timeframe":"1h"})")
        .node("k3", "market.get_ohlcv")
        .node("oi", "market.open_interest", R"({"timeframe":"1m"})");
    g.metadata(R"({"symbol":"btc-usdt","defaultSymbols":["ETHUSDT","","btcusdt"]})");
    const BlueprintDocument doc = g.doc();
    // The dash and the lower case are normalized away before comparing, so btc-usdt and btcusdt
    // count as one symbol. The metadata symbol comes first, the empty entry is dropped and ETHUSDT
    // follows.
    EXPECT_EQ(bpr::collectDocumentStaticSymbols(doc), (QStringList{"BTCUSDT", "ETHUSDT"}));
    const auto ohlcv = bpr::collectDocumentOhlcvRequests("15m", doc);
    // The limit of 5 and the missing limit come out as 20 and 200, so a small limit is raised.
    // Requests are gathered as a set per timeframe, which keeps different limits apart and merges
    // equal ones.
    EXPECT_EQ(ohlcv.at("15m"), (std::set<qint64>{20, 200}));
    // The text "3000" is read as a number and held down to 1500.
    EXPECT_EQ(ohlcv.at("1h"), (std::set<qint64>{1500}));
    EXPECT_EQ(ohlcv.at("1m"), (std::set<qint64>{62}));  // 12 points, 5m source: 12 x 5 + 2
    // The open-interest node asks for two things at its 1m timeframe: the 62 candles above and 50
    // points of open interest here.
    EXPECT_EQ(bpr::collectDocumentOpenInterestRequests("15m", doc).at("1m"), (std::set<qint64>{50}));

    // A state with a mount id stands for a blueprint mounted on a chart, where the context symbol
    // takes over from the symbols of the document.
    BlueprintRuntimeState mounted;
    mounted.set("context.mountId", "m1");
    mounted.set("context.symbol", "ETH-USDT");
    // The base list is replaced, not extended: BTCUSDT is gone from the result, and the context
    // symbol arrives without its dash.
    EXPECT_EQ(bpr::collectRuntimeSymbolsFromBase({"BTCUSDT"}, mounted), QStringList{"ETHUSDT"});
    // With neither base symbols nor a context the result is still not empty; BTCUSDT is the
    // fallback.
    EXPECT_EQ(bpr::collectRuntimeSymbolsFromBase({}, {}), QStringList{"BTCUSDT"});
    BlueprintRuntimeOrderIntent i;
    i.symbol = "SOLUSDT";
    // The mounted symbol wins over the intent's own SOLUSDT as well.
    EXPECT_EQ(bpr::resolveMatchedRuntimeOrderSymbol(i, mounted), QStringLiteral("ETHUSDT"));
}

// Records how the service calls the chart outputs and then passes the call on to the real
// implementation, so the pass behaves as it would without the recording.
class SuppressionChart : public BlueprintRuntimeChartOutputs
{
public:
    QStringList calls;  // node id, event flag and the suppression flag of each evaluation
    JsonObject evaluateChartNode(const QString& schemaId, bool eventIn, const JsonObject& inputs,
                                 const BlueprintNodeInstance& node, qint64 nowMs, BlueprintRuntimeState& state) override
    {
        // Recorded before the base class runs, so the entry shows the flag as the service set it
        // for this call. Flags print as 0 or 1: "fromOrder:0:1" is a call without the event and
        // with side effects suppressed.
        calls.push_back(QStringLiteral("%1:%2:%3").arg(node.id()).arg(eventIn).arg(bpr::toBool(state.value("_chart.visual.suppressSideEffects"))));
        return BlueprintRuntimeChartOutputs::evaluateChartNode(schemaId, eventIn, inputs, node, nowMs, state);
    }
};

TEST_F(PrepareTest, ChartNodesFedByTheEventFlowAreSuppressedFirstAndRefreshedAfter)
{
    GraphBuilder g = GraphBuilder::orderGraph();
    g.node("k", "market.get_ohlcv").node("fromMarket", "chart.plots").node("fromOrder", "chart.plots").node("table", "chart.tables");
    // fromMarket depends on candle data alone, while fromOrder reads an output of the order node,
    // which has its final value only once the event flow has run. The node called table has no
    // input connected.
    g.data("c1", "k", "close", "fromMarket", "value").data("c2", "ord", "triggered", "fromOrder", "value");
    // Held by a shared pointer here too, so the calls can still be read after the service has used
    // it.
    auto chart = std::make_shared<SuppressionChart>();
    BlueprintRuntimeService service({nullptr, nullptr, nullptr, chart});
    BlueprintRuntimeState s = seedBacktest(handCandles());
    s.set("backtest.index", std::int64_t(1));
    s.set("chart.visual.forceRefresh", true);
    // A value that is neither true nor false, so that putting the caller's value back can be told
    // from writing a plain false or removing the key. It reads as 0 in the recorded calls.
    s.set("_chart.visual.suppressSideEffects", "kept");
    const auto r = service.executeBacktestPass(uncompiled(g.doc()), false, s, kT0 + kMinute);
    EXPECT_TRUE(chart->calls.contains("fromMarket:0:0"));
    EXPECT_TRUE(chart->calls.contains("fromOrder:0:1"));  // pre-pass, suppressed
    EXPECT_EQ(chart->calls.count("fromOrder:0:0"), 1);    // the refresh, with the caller's own value back
    // The total of two, with one suppressed call and one unsuppressed call found above, rules out
    // a further evaluation of the node.
    EXPECT_EQ(chart->calls.filter(QStringLiteral("fromOrder:")).size(), 2);
    // A chart node not fed by the event flow needs no second look: its single unsuppressed call is
    // final.
    EXPECT_EQ(chart->calls.filter(QStringLiteral("fromMarket:")).size(), 1);
    EXPECT_TRUE(chart->calls.contains("table:1:0"));     // forced refresh with the event on
    // The pass overwrites this key while it suppresses, and must hand the state back with the
    // caller's value in it.
    EXPECT_EQ(r.nextRuntimeState.value("_chart.visual.suppressSideEffects"), Json("kept"));
    // The refresh request is used up by the pass. Left in the next state, it would force a refresh
    // on the following pass too.
    EXPECT_FALSE(r.nextRuntimeState.contains("chart.visual.forceRefresh"));
}

// A typed list in the state reads everywhere as the JSON list of its values would.
TEST_F(PrepareTest, TypedListsReadAsTheirJsonLists)
{
    const double nan = std::nan("");
    struct Case
    {
        const char* label;
        std::vector<double> doubles;
        std::vector<qint64> ints;
        bool isInts = false;
    };
    // Besides plain values the cases take in what could read differently in the two forms: a NaN,
    // a list without values, millisecond times too large for 32 bits, and a negative integer.
    const std::vector<Case> cases{
        {"doubles", {1.5, 2, -3, 1e300}},
        {"doubles with a NaN", {1, nan, 3}},
        {"no values", {}},
        {"integers", {}, {kT0, 0, 5}, true},
        {"integers with a negative one", {}, {5, -1, 7}, true},
    };
    const QString key = QStringLiteral("backtest.close.BTCUSDT");
    for (const Case& c : cases) {
        // Twin states that differ only in how the list under key is stored; the index is set alike
        // in both so that whole-state comparisons are not trivial.
        BlueprintRuntimeState json, typed;
        json.set("backtest.index", std::int64_t(1));
        typed.set("backtest.index", std::int64_t(1));
        if (c.isInts) {
            json.set(key, bpr::toJsonArray(c.ints));
            typed.setSeries(key, std::make_shared<const BlueprintRuntimeSeries>(std::make_shared<const std::vector<qint64>>(c.ints)));
        } else {
            json.set(key, bpr::toJsonArray(c.doubles));
            typed.setSeries(key, std::make_shared<const BlueprintRuntimeSeries>(std::make_shared<const std::vector<double>>(c.doubles)));
        }
        // Taken before the changes further down, to show later that they do not reach it.
        const BlueprintRuntimeState copy = typed;
        // Compared as text because a NaN is not equal to itself, so comparing values could fail
        // for two lists that read the same.
        EXPECT_EQ(writeJson(typed.value(key)), writeJson(json.value(key))) << c.label;
        EXPECT_EQ(writeJson(copy.toJson()), writeJson(json.toJson())) << c.label;
        EXPECT_EQ(typed.keys(), json.keys()) << c.label;
        EXPECT_EQ(typed.keysStartingWith("backtest.close."), QStringList{key}) << c.label;
        EXPECT_TRUE(typed.contains(key)) << c.label;
        EXPECT_EQ(typed.size(), json.size()) << c.label;
        // Expected for the NaN list as well, where comparing element by element with == would say
        // no. Against the JSON twin that case is left out below.
        EXPECT_TRUE(typed == copy) << c.label;
        if (std::none_of(c.doubles.begin(), c.doubles.end(), [](double d) { return std::isnan(d); })) {
            EXPECT_TRUE(typed == json && json == typed) << c.label;  // a NaN equals nothing
        }
        // Both readers run on both kinds of list, so doubles are also read as integers and
        // integers as doubles, and the typed path has to convert just as the JSON path does.
        EXPECT_EQ(*bpr::stateSeries(typed, key), *bpr::stateSeries(json, key)) << c.label;
        EXPECT_EQ(*bpr::stateIntSeries(typed, key), *bpr::stateIntSeries(json, key)) << c.label;
        BlueprintRuntimeState changed = typed;
        changed.set(key, 5);
        // A plain value replaces the typed list altogether. If the list stayed beside it, the key
        // would have two values and series() would give the old one.
        EXPECT_FALSE(changed.series(key)) << c.label;
        EXPECT_EQ(changed.value(key), Json(5)) << c.label;
        EXPECT_FALSE(changed == typed) << c.label;
        EXPECT_TRUE(copy.series(key)) << c.label;  // a copy keeps its own
        BlueprintRuntimeState removed = typed;
        EXPECT_TRUE(removed.remove(key)) << c.label;
        // Removal has to clear the key in whichever form it is stored, or a removed list would
        // still show up.
        EXPECT_FALSE(removed.contains(key)) << c.label;
        EXPECT_TRUE(removed.value(key).is_null()) << c.label;
    }
    // The candles of a backtest as typed lists: the bundle a pass reads is the one their JSON lists give,
    // also when the lists are of different lengths.
    BlueprintBacktestCandles k{{1, 2, 3, 4}, {2, 3, 4, 5}, {0.5, 1, 2, 3}, {1.5, 2.5, 3.5}, {}, {kT0, kT0 + kMinute, kT0 + 2 * kMinute, kT0 + 3 * kMinute}};
    BlueprintRuntimeState json;
    json.set("backtest.interval", "1m");
    for (const auto& [name, list] : {std::pair{"open", &k.open}, {"high", &k.high}, {"low", &k.low}, {"close", &k.close}})
        json.set(QStringLiteral("backtest.%1.BTCUSDT").arg(QLatin1String(name)), bpr::toJsonArray(*list));
    json.set("backtest.time.BTCUSDT", bpr::toJsonArray(k.time));
    BlueprintRuntimeState typed;
    typed.set("backtest.interval", "1m");
    setBacktestCandles(typed, "BTCUSDT", k);
    // The JSON state has no volume key, so the empty volume list is taken out here too and both
    // sides resolve the same set of lists.
    typed.remove("backtest.volume.BTCUSDT");
    const auto want = bpr::resolveBacktestOhlcvBundle(json, "BTCUSDT", Json());
    const auto have = bpr::resolveBacktestOhlcvBundle(typed, "BTCUSDT", Json());
    EXPECT_EQ(have->open.get(), want->open.get());
    EXPECT_EQ(have->high.get(), want->high.get());
    EXPECT_EQ(have->low.get(), want->low.get());
    EXPECT_EQ(have->close.get(), want->close.get());
    EXPECT_EQ(have->volume.get(), want->volume.get());
    EXPECT_EQ(have->openTimes.get(), want->openTimes.get());
    EXPECT_EQ(have->closeTimes.get(), want->closeTimes.get());
    // There are four opens but only three closes, and the bundle is cut to three bars. Checked on
    // the expected side so that the comparisons above cannot pass on two empty bundles.
    EXPECT_EQ(want->open.size(), 3u);
}

// Candle lists made typed read as the JSON lists they were, each its own: lists of the same doubles, of doubles
// apart only in a zero's sign, lists holding a value of another kind (which stay JSON) and empty ones; a list made
// typed no longer holds its JSON list.
TEST_F(PrepareTest, CandleListsMadeTypedReadAsTheirJsonLists)
{
    const JsonArray closes{1.5, 2.0, 0.0, 3.25};
    // Compares equal to the list above, since 0.0 == -0.0. If lists were matched by value, one
    // could be handed out in place of the other and the sign would be lost.
    const JsonArray negativeZero{1.5, 2.0, -0.0, 3.25};
    const JsonArray mixed{1.5, 2.0, "3", 3.25};
    const JsonArray integers{1, 2, 3, 4};
    const JsonArray times{std::int64_t(kT0), std::int64_t(kT0 + kMinute), std::int64_t(kT0 + 2 * kMinute), std::int64_t(kT0 + 3 * kMinute)};
    const JsonArray timesWithADouble{std::int64_t(kT0), 1.5, std::int64_t(kT0 + 2 * kMinute), std::int64_t(kT0 + 3 * kMinute)};
    struct Case
    {
        const char* key;
        JsonArray list;
        bool typed;
    };
    // A list becomes typed when its key is a candle key and its values are of the one kind that
    // key takes: doubles for prices, integers for times. One value of another kind, or integers
    // under a price key, keeps it JSON. The equity list holds only doubles but sits under no
    // candle key, so it is left alone.
    const std::vector<Case> cases{
        {"backtest.close.BTCUSDT", closes, true},
        {"backtest.series.BTCUSDT", closes, true},
        {"backtest.open.BTCUSDT", negativeZero, true},
        {"backtest.high.BTCUSDT", mixed, false},
        {"backtest.low.BTCUSDT", integers, false},
        {"backtest.volume.BTCUSDT", {}, true},
        {"backtest.time.BTCUSDT", times, true},
        {"backtest.close.ETHUSDT", negativeZero, true},
        {"backtest.time.ETHUSDT", timesWithADouble, false},
        {"backtest.equity.BTCUSDT", closes, false},
    };
    BlueprintRuntimeState json;
    for (const Case& c : cases)
        json.set(QString::fromLatin1(c.key), c.list);
    // The conversion works in place on a copy; the state it was copied from stays as the reference
    // for the comparisons.
    BlueprintRuntimeState typed = json;
    typeBacktestCandles(typed);
    for (const Case& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        EXPECT_EQ(typed.series(key) != nullptr, c.typed) << c.key;
        EXPECT_EQ(writeJson(typed.value(key)), writeJson(json.value(key))) << c.key;
        // The very doubles, to the sign of a zero (which the text does not show).
        if (const auto series = typed.series(key); series && series->doubles()) {
            ASSERT_EQ(series->doubles()->size(), c.list.size()) << c.key;
            for (std::size_t i = 0; i < c.list.size(); ++i)
                EXPECT_EQ(std::signbit((*series->doubles())[i]), std::signbit(c.list[i].get_double())) << c.key << " " << i;
        }
    }
    EXPECT_EQ(writeJson(typed.toJson()), writeJson(json.toJson()));

    // A list made typed is held once: the JSON list it was made of is let go (a long run's candles are large),
    // one left JSON is kept; either reads as before.
    BlueprintRuntimeState alone;
    // Weak pointers watch the lists without keeping them alive. Once an iteration ends the state
    // is the only owner, so a list expires exactly when the state lets go of it.
    std::vector<std::weak_ptr<const Json>> given;
    for (const Case& c : cases) {
        auto list = std::make_shared<const Json>(c.list);
        given.push_back(list);
        alone.setShared(QString::fromLatin1(c.key), std::move(list));
    }
    typeBacktestCandles(alone);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        // Works in both directions: a typed list must have released its JSON source, and a list
        // left as JSON must still be the very object that was given.
        EXPECT_EQ(given[k].expired(), cases[k].typed) << cases[k].key;
        EXPECT_EQ(writeJson(alone.value(QString::fromLatin1(cases[k].key))), writeJson(json.value(QString::fromLatin1(cases[k].key))))
            << cases[k].key;
    }
}

// The position and bar-event keys stay sorted and whole as keys are set, replaced, typed, copied and removed.
TEST_F(PrepareTest, SortedKeyListsFollowTheStateKeys)
{
    BlueprintRuntimeState s;
    // The reference answer, found by scanning the keys. It is sorted here so that the check does
    // not lean on the order in which the scan returns them.
    auto sortedScan = [](const BlueprintRuntimeState& st, const char* prefix) {
        QStringList k = st.keysStartingWith(prefix);
        std::sort(k.begin(), k.end());
        return k;
    };
    auto expectLists = [&](const BlueprintRuntimeState& st) {
        EXPECT_EQ(st.positionKeys(), sortedScan(st, "position."));
        EXPECT_EQ(st.eventBarKeys(), sortedScan(st, "event.bar"));
    };
    s.set("position.ETHUSDT.qty", 1);
    s.set("position.BTCUSDT.qty", 2);
    s.set("positions", 3);  // not a position key
    // Replacing a value must not list the key a second time, nor may the change of form a few
    // lines down, where ETHUSDT.qty becomes a typed list.
    s.set("position.BTCUSDT.qty", 4);
    s.setShared("position.BTCUSDT.avgPrice", std::make_shared<const Json>(5));
    s.setSeries("position.ETHUSDT.qty", std::make_shared<const BlueprintRuntimeSeries>(std::make_shared<const std::vector<double>>(std::vector<double>{1})));
    s.set("event.bar_close.lastBucket.b.1m", 7);
    s.set("event.bar.lastBucket.a.1m", 8);
    s.set("event.other", 9);
    EXPECT_EQ(s.positionKeys(), (QStringList{"position.BTCUSDT.avgPrice", "position.BTCUSDT.qty", "position.ETHUSDT.qty"}));
    // The dot sorts before the underscore, so event.bar.* comes before event.bar_close.*, although
    // it was set later. event.other does not start with event.bar and stays out.
    EXPECT_EQ(s.eventBarKeys(), (QStringList{"event.bar.lastBucket.a.1m", "event.bar_close.lastBucket.b.1m"}));
    const BlueprintRuntimeState copy = s;
    EXPECT_TRUE(s.remove("position.ETHUSDT.qty"));
    // Removing a position key that was not there reports false and must leave the lists as they
    // are.
    EXPECT_FALSE(s.remove("position.SOLUSDT.qty"));
    EXPECT_TRUE(s.remove("event.bar.lastBucket.a.1m"));
    s.set("position.ETHUSDT.avgPrice", 6);
    s.set("event.bar_open.lastBucket.c.5m", 10);
    expectLists(s);
    // The copy was made before the removals and additions, so its lists must still match its own
    // keys and not those of s.
    expectLists(copy);
    // The lists are not part of the JSON; reading a state back has to build them again from the
    // keys.
    const BlueprintRuntimeState restored = BlueprintRuntimeState::fromJson(s.toJson());
    EXPECT_EQ(restored.positionKeys(), s.positionKeys());
    EXPECT_EQ(restored.eventBarKeys(), s.eventBarKeys());
}

// A place found for a key gives the key's own slot again after keys come and go or the state is copied or moved,
// and what is written through it reaches no copy.
TEST_F(PrepareTest, APlaceFoundForAKeyStaysTheKeysOwn)
{
    const QString key = QStringLiteral("stats.equity");
    // What may happen between finding a place and using it again. A remembered position could go
    // stale when keys move, when the key is removed and comes back, or when the storage is shared
    // with a copy or moved.
    const struct
    {
        const char* name;
        std::function<void(BlueprintRuntimeState&, BlueprintRuntimeState&)> change;  // (state, a copy to keep)
        double kept;  // the value under key in the copy kept, NaN when none is made
    } cases[] = {
        {"nothing", [](BlueprintRuntimeState&, BlueprintRuntimeState&) {}, std::nan("")},
        {"keys added",
         [](BlueprintRuntimeState& s, BlueprintRuntimeState&) {
             // Enough new keys that a hash table has to grow, which can move the entries it
             // already holds.
             for (int i = 0; i < 200; ++i)
                 s.set(QStringLiteral("k%1").arg(i), i);
         },
         std::nan("")},
        {"another key removed", [](BlueprintRuntimeState& s, BlueprintRuntimeState&) { s.remove("other"); },
         std::nan("")},
        {"the key removed and set again",
         [&](BlueprintRuntimeState& s, BlueprintRuntimeState&) {
             s.remove(key);
             s.set(key, 1.0);
         },
         std::nan("")},
        {"the key set again", [&](BlueprintRuntimeState& s, BlueprintRuntimeState&) { s.set(key, 1.0); },
         std::nan("")},
        {"copied", [](BlueprintRuntimeState& s, BlueprintRuntimeState& copy) { copy = s; }, 1.0},
        {"copied, the copy written",
         [&](BlueprintRuntimeState& s, BlueprintRuntimeState& copy) {
             copy = s;
             copy.set("other", 3);
         },
         1.0},
        {"moved away and back",
         [](BlueprintRuntimeState& s, BlueprintRuntimeState&) {
             BlueprintRuntimeState moved = std::move(s);
             s = std::move(moved);
         },
         std::nan("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlueprintRuntimeState s;
        s.set(key, 1.0);
        s.set("other", 2);
        BlueprintRuntimeState::Place place;
        // The first call finds the key and fills in place; the same place is then carried across
        // the change.
        ASSERT_NE(s.sharedSlot(key, place), nullptr);
        BlueprintRuntimeState copy;
        c.change(s, copy);
        // The slot is asked for again instead of being kept from before the change: what survives
        // a change is the place, not the pointer.
        std::shared_ptr<const Json>* slot = s.sharedSlot(key, place);
        ASSERT_NE(slot, nullptr);
        // A lookup by key alone is the measure of the right slot. A stale place could point at
        // another key's value, and the write below would then land there.
        EXPECT_EQ(slot, s.sharedSlot(key));
        *slot = std::make_shared<const Json>(9.0);
        EXPECT_EQ(s.value(key), Json(9.0));
        if (!std::isnan(c.kept)) {
            // The copy was made while the key held 1.0 and must not see the 9.0 written through
            // the slot of s.
            EXPECT_EQ(copy.value(key), Json(c.kept));
        }
    }
    // A key typed holds no JSON value to place.
    BlueprintRuntimeState s;
    s.set(key, 1.0);
    BlueprintRuntimeState::Place place;
    ASSERT_NE(s.sharedSlot(key, place), nullptr);
    s.setSeries(key, std::make_shared<const BlueprintRuntimeSeries>(std::make_shared<const std::vector<double>>(std::vector<double>{1})));
    // The place was found while the key held JSON and must not give out that old slot now. Callers
    // have to expect null here.
    EXPECT_EQ(s.sharedSlot(key, place), nullptr);
}

// A read place gives what value() gives now, whatever came between two reads.
TEST_F(PrepareTest, AReadPlaceReadsTheKeysValueNow)
{
    const QString key = QStringLiteral("stats.equity");
    // Reading has more cases than writing through a slot: the key may be absent at the first read,
    // or gone or typed at the second, and the place has to notice.
    const struct
    {
        const char* name;
        bool present;  // whether key holds 1.0 at the first read
        std::function<void(BlueprintRuntimeState&, BlueprintRuntimeState&)> change;  // (state, a copy to keep)
    } cases[] = {
        {"nothing", true, [](BlueprintRuntimeState&, BlueprintRuntimeState&) {}},
        {"the key set again", true, [&](BlueprintRuntimeState& s, BlueprintRuntimeState&) { s.set(key, 5.0); }},
        {"the key removed", true, [&](BlueprintRuntimeState& s, BlueprintRuntimeState&) { s.remove(key); }},
        {"a key not there removed", true, [](BlueprintRuntimeState& s, BlueprintRuntimeState&) { s.remove("none"); }},
        {"another key removed", true, [](BlueprintRuntimeState& s, BlueprintRuntimeState&) { s.remove("other"); }},
        {"keys added",
         true,
         [](BlueprintRuntimeState& s, BlueprintRuntimeState&) {
             for (int i = 0; i < 200; ++i)
                 s.set(QStringLiteral("k%1").arg(i), i);
         }},
        {"the key made a typed list",
         true,
         [&](BlueprintRuntimeState& s, BlueprintRuntimeState&) {
             s.setSeries(key, std::make_shared<const BlueprintRuntimeSeries>(
                                  std::make_shared<const std::vector<double>>(std::vector<double>{4})));
         }},
        {"copied, the copy written",
         true,
         [&](BlueprintRuntimeState& s, BlueprintRuntimeState& copy) {
             // Writing the copy must not show through: s still reads 1.0, not 7.0.
             copy = s;
             copy.set(key, 7.0);
         }},
        {"copied, the state written",
         true,
         [&](BlueprintRuntimeState& s, BlueprintRuntimeState& copy) {
             // The other way round: s has to read the new 8.0, not the 1.0 that the copy still
             // holds.
             copy = s;
             s.set(key, 8.0);
         }},
        {"moved away and back",
         true,
         [](BlueprintRuntimeState& s, BlueprintRuntimeState&) {
             BlueprintRuntimeState moved = std::move(s);
             s = std::move(moved);
         }},
        {"not there, then set", false, [&](BlueprintRuntimeState& s, BlueprintRuntimeState&) { s.set(key, 6.0); }},
        {"not there, another key removed", false,
         [](BlueprintRuntimeState& s, BlueprintRuntimeState&) { s.remove("other"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlueprintRuntimeState s;
        if (c.present)
            s.set(key, 1.0);
        s.set("other", 2);
        BlueprintRuntimeState::ReadPlace place;
        // The first read fills the place. For the last two cases the key is absent, so what it may
        // remember is that nothing was found.
        EXPECT_EQ(s.value(key, place), s.value(key));
        BlueprintRuntimeState copy;
        c.change(s, copy);
        // Measured against a plain lookup and not a fixed number, so the same line serves for
        // changed, removed and typed values.
        EXPECT_EQ(s.value(key, place), s.value(key));
        EXPECT_EQ(s.value(key, place), s.value(key));  // read through the place found again
    }
}

// Every way of writing a state gives it a stamp of its own; a copy keeps the stamp of the values it holds.
TEST_F(PrepareTest, EveryWriteRenewsTheStateStamp)
{
    const QString key = QStringLiteral("stats.equity");
    // Handing out a slot counts as a write, since the state cannot see what the caller later
    // stores through the pointer. Setting an equal value counts too.
    const struct
    {
        const char* name;
        std::function<void(BlueprintRuntimeState&)> write;
    } writes[] = {
        {"set", [&](BlueprintRuntimeState& s) { s.set(key, 2.0); }},
        {"set alike", [&](BlueprintRuntimeState& s) { s.set(key, 1.0); }},
        {"shared", [&](BlueprintRuntimeState& s) { s.setShared(key, std::make_shared<const Json>(2.0)); }},
        {"typed",
         [&](BlueprintRuntimeState& s) {
             s.setSeries(key, std::make_shared<const BlueprintRuntimeSeries>(
                                  std::make_shared<const std::vector<double>>(std::vector<double>{1})));
         }},
        {"removed", [&](BlueprintRuntimeState& s) { s.remove(key); }},
        {"slot handed out", [&](BlueprintRuntimeState& s) { s.sharedSlot(key); }},
        {"placed slot handed out",
         [&](BlueprintRuntimeState& s) {
             BlueprintRuntimeState::Place place;
             s.sharedSlot(key, place);
             // Asking again through a place already found takes a shorter way, which must renew
             // the stamp as well; the caller may be about to write once more.
             const quint64 first = s.stamp();
             s.sharedSlot(key, place);
             EXPECT_NE(s.stamp(), first);
         }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        BlueprintRuntimeState s;
        s.set(key, 1.0);
        const BlueprintRuntimeState copy = s;
        EXPECT_EQ(copy.stamp(), s.stamp());
        w.write(s);
        EXPECT_NE(s.stamp(), copy.stamp());
        // Zero is what a state moved from reports, so a state holding values must not have it.
        EXPECT_NE(s.stamp(), 0u);
    }
    // Two states written apart never share a stamp; a state moved from keeps none.
    BlueprintRuntimeState a, b;
    a.set(key, 1.0);
    b.set(key, 1.0);
    // The contents are equal and the stamps still differ. An equal stamp therefore says that the
    // values are the same, while a different one does not say that they changed.
    EXPECT_NE(a.stamp(), b.stamp());
    const quint64 stamp = a.stamp();
    const BlueprintRuntimeState moved = std::move(a);
    EXPECT_EQ(moved.stamp(), stamp);
    EXPECT_EQ(a.stamp(), 0u);  // NOLINT(bugprone-use-after-move)
}

// A write that leaves every value as it was is none: the stamp stays, and readers holding the values see them kept.
TEST_F(PrepareTest, WritesThatChangeNothingKeepTheStateStamp)
{
    const QString key = QStringLiteral("context.platform");
    const auto held = std::make_shared<const Json>("BINANCE");
    // The counterpart of the test above: setUnlessHeld and setSharedUnlessHeld compare first,
    // where set and setShared renew the stamp even for an equal value.
    const struct
    {
        const char* name;
        std::function<void(BlueprintRuntimeState&)> write;
    } writes[] = {
        {"absent key removed", [](BlueprintRuntimeState& s) { EXPECT_FALSE(s.remove(QStringLiteral("chart.visual.onlyExecution"))); }},
        {"alike value", [&](BlueprintRuntimeState& s) { s.setUnlessHeld(key, Json("BINANCE")); }},
        {"alike text", [&](BlueprintRuntimeState& s) { s.setUnlessHeld(key, QStringLiteral("BINANCE")); }},
        {"held value shared", [&](BlueprintRuntimeState& s) { s.setSharedUnlessHeld(key, held); }},
        {"alike value shared", [&](BlueprintRuntimeState& s) { s.setSharedUnlessHeld(key, std::make_shared<const Json>("BINANCE")); }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        BlueprintRuntimeState s;
        s.setShared(key, held);
        const BlueprintRuntimeState copy = s;
        w.write(s);
        EXPECT_EQ(s.stamp(), copy.stamp());
        // Compares pointers: the state must keep the object it had, even when another with an
        // equal value was offered.
        EXPECT_EQ(s.shared(key), held);
        EXPECT_EQ(s.size(), copy.size());
    }
    // A text of another case is another value.
    BlueprintRuntimeState s;
    s.setShared(key, held);
    const quint64 before = s.stamp();
    s.setUnlessHeld(key, QStringLiteral("Binance"));
    EXPECT_NE(s.stamp(), before);
    EXPECT_EQ(s.value(key), Json("Binance"));
}

TEST_F(PrepareTest, ResampledBarsBecomeVisibleOnlyOnceClosed)
{
    // 15-minute base bars at 10:00, 10:15, 10:30, 10:45 and 11:00.
    const qint64 ten = 1700042400000;
    BlueprintRuntimeState s;
    s.set("backtest.interval", "15m");
    // Steps of 900000 ms are 15 minutes. The first time is a whole number of hours (1700042400000
    // / 3600000 = 472234), so the first four bars fill one hourly bar and the fifth opens the
    // next.
    s.set("backtest.time.BTCUSDT", json(QStringLiteral("[%1,%2,%3,%4,%5]").arg(ten).arg(ten + 900000).arg(ten + 1800000).arg(ten + 2700000).arg(ten + 3600000).toUtf8().constData()));
    s.set("backtest.close.BTCUSDT", json("[1,2,3,4,5]"));
    s.set("backtest.high.BTCUSDT", json("[1.5,2.5,9,4.5,5.5]"));
    const auto bundle = bpr::resolveBacktestOhlcvBundle(s, "BTCUSDT", json(R"("1h")"));
    // No index is set yet: the bundle holds the hourly bars of the whole run, the unfinished 11:00
    // one included. Hiding what is not closed is left to the slice.
    ASSERT_EQ(bundle->close.size(), 2u);
    EXPECT_EQ(bundle->openTimes[0], ten);
    EXPECT_EQ(bundle->closeTimes[0], ten + 3600000);
    // The largest of 1.5, 2.5, 9 and 4.5; the close below is that of the last of the four bars, 4.
    EXPECT_EQ(bundle->high[0], 9);
    EXPECT_EQ(bundle->close[0], 4);
    EXPECT_EQ(bundle->volume[0], 0);
    EXPECT_EQ(bundle->open[0], 1);  // no open series: the closes stand in
    s.set("backtest.index", std::int64_t(2));  // the 10:30 bar: the hourly bar is still open
    // The 10:30 bar ends at 10:45, before the hourly close at 11:00. Showing the hourly bar now
    // would let the run see the 10:45 bar ahead of time.
    EXPECT_TRUE(bpr::resolveBacktestSeriesSlice("close", 10, s, "BTCUSDT", json(R"("1h")")).empty());
    s.set("backtest.index", std::int64_t(3));  // the 10:45 bar completes it
    // The 10:45 bar ends at 11:00, which is the hourly close. Ten values are asked for and one is
    // returned, so the count is an upper bound.
    EXPECT_EQ(bpr::resolveBacktestSeriesSlice("close", 10, s, "BTCUSDT", json(R"("1h")")), std::vector<double>{4});
    // The base timeframe shows the current bar; a shorter one reads the base bars.
    EXPECT_EQ(bpr::resolveBacktestSeriesSlice("close", 2, s, "BTCUSDT", json(R"("runtime")")), (std::vector<double>{3, 4}));
    EXPECT_EQ(bpr::resolveBacktestSeriesSlice("close", 2, s, "BTCUSDT", json(R"("1m")")), (std::vector<double>{3, 4}));

    const JsonObject synthetic = bpr::buildSyntheticOhlcvFromClose({100, 100}, ten, "1m");
    // Both closes are 100, so the 0.06 above and below does not come from a price move; it is a
    // margin added to give the bar a range.
    EXPECT_DOUBLE_EQ(bpr::field(synthetic, "high").get_array()[1].as_double(), 100.06);
    EXPECT_DOUBLE_EQ(bpr::field(synthetic, "low").get_array()[1].as_double(), 99.94);
    EXPECT_DOUBLE_EQ(bpr::field(synthetic, "volume").get_array()[1].as_double(), 60);
    // The two times lie within the same second, and the generated series must not differ between
    // them.
    EXPECT_EQ(bpr::mockSeries(1, ten, "BTCUSDT"), bpr::mockSeries(1, ten + 999, "BTCUSDT"));
}

} // namespace
} // namespace morvi::test
