// Worked examples of the formula language, the value readers, positions and statistics.

#include <cmath>

#include "blueprint_runtime/runtime_test_support.h"

namespace morvi::test {
namespace {

// Feeds hand-computed cases to the formula evaluator, the JSON value readers, the position
// bookkeeping and the performance statistics, and checks the numbers that come out. Formulas run
// either directly on a JSON object of variables or through a node whose params hold the expression
// and its aliases, and both routes must agree. Positions, cash and statistics live as dotted keys
// in a BlueprintRuntimeState: a call changes the state and the test reads the keys back. Within
// one state the order of calls matters, because a later fill or statistic builds on what the
// earlier ones left.
class WorkedExamplesTest : public RuntimeTest
{
};

// A table of formulas with either a value or an error expected. Several rows fix grouping: 2 - 3 -
// 4 is (2 - 3) - 4 = -5, and "a or b and c" with true, false, false is true because "and" binds
// tighter. 1 < 2 < 3 compares the result of the first comparison, so 3 > 2 > 1 becomes 1 > 1,
// which is false.
TEST_F(WorkedExamplesTest, Expressions)
{
    struct Case
    {
        // Division and remainder by zero give 0 instead of an error. The remainder takes no sign
        // from either side: -7 % 3 is 2 and 7 % -3 is 1. Equality of numbers allows a small
        // difference, since 0.1 + 0.2 == 0.3 holds although the two doubles differ.
        const char* formula;
        // In arithmetic a list counts as its last element, so [1,2,3] + 0 is 3, and an object
        // gives its "value" before its "close", so 7 and not 5. A variable named alone comes back
        // unconverted, list or object included. Names match in any case, and a variable Pi hides
        // the constant pi.
        const char* vars;
        const char* value;       // expected value as JSON, or null when an error is expected
        // Unknown names are reported even where the result is already settled: "true || zz" fails
        // on zz. "1e3" is read as the number 1 followed by a leftover e3, so there is no exponent
        // notation.
        const char* errorKey;    // text key of the expected error
        TextParams params;
    } cases[] = {
        {"1 + 2 * 3", "{}", "7.0", nullptr, {}},
        {"(1 + 2) * 3", "{}", "9.0", nullptr, {}},
        {"2 - 3 - 4", "{}", "-5.0", nullptr, {}},
        {"--5", "{}", "5.0", nullptr, {}},
        {"10 / 0", "{}", "0.0", nullptr, {}},
        {"10 % 0", "{}", "0.0", nullptr, {}},
        {"-7 % 3", "{}", "2.0", nullptr, {}},
        {"7 % -3", "{}", "1.0", nullptr, {}},
        {"a > b", R"({"a":"5","b":3})", "true", nullptr, {}},
        {"a + b", R"({"a":"5","b":3})", "8.0", nullptr, {}},
        {"a", R"({"a":"#FF22C55E"})", R"("#FF22C55E")", nullptr, {}},
        {"a ? b : c", R"({"a":0,"b":[1],"c":{"k":1}})", R"({"k":1})", nullptr, {}},
        {"not a and b", R"({"a":false,"b":true})", "true", nullptr, {}},
        {"a or b and c", R"({"a":true,"b":false,"c":false})", "true", nullptr, {}},
        {"a AND b", R"({"a":true,"b":false})", "false", nullptr, {}},
        {"TRUE", "{}", "true", nullptr, {}},
        {"PI", "{}", "3.141592653589793", nullptr, {}},
        {"pi", R"({"Pi":2})", "2", nullptr, {}},
        {"0.1 + 0.2 == 0.3", "{}", "true", nullptr, {}},
        {"1 < 2 < 3", "{}", "true", nullptr, {}},
        {"3 > 2 > 1", "{}", "false", nullptr, {}},
        {"a", R"({"a":[1,2,3]})", "[1,2,3]", nullptr, {}},
        {"a + 0", R"({"a":[1,2,3]})", "3.0", nullptr, {}},
        {"a + 0", R"({"a":{"close":5,"value":7}})", "7.0", nullptr, {}},
        {"a == b", R"({"a":"abc","b":true})", "false", nullptr, {}},
        {"a == b", R"({"a":" x ","b":"x"})", "true", nullptr, {}},
        {"a == b", R"({"a":"abc","b":"ABC"})", "false", nullptr, {}},
        {"", "{}", nullptr, "blueprint_runtime_expression_empty", {}},
        {"5.", "{}", nullptr, "blueprint_runtime_expression_unknown_fragment", {{"fragment", "."}}},
        {"a = 1", R"({"a":1})", nullptr, "blueprint_runtime_expression_unknown_fragment", {{"fragment", "="}}},
        {"1e3", "{}", nullptr, "blueprint_runtime_expression_expect_actual", {{"expected", "eof"}, {"actual", "e3"}}},
        {"(a + b", R"({"a":1,"b":2})", nullptr, "blueprint_runtime_expression_expect_actual", {{"expected", ")"}, {"actual", ""}}},
        {"a ?", R"({"a":1})", nullptr, "blueprint_runtime_expression_syntax_error_at", {{"token", ""}}},
        {"true || zz", "{}", nullptr, "blueprint_runtime_expression_unknown_variable", {{"key", "zz"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.formula);
        const auto r = bpr::evaluateExpression(QString::fromLatin1(c.formula), json(c.vars).get_object());
        if (c.errorKey) {
            ASSERT_TRUE(r.error);
            // The expected text is looked up by key with the same parameters, so the check does
            // not depend on the wording of the message.
            EXPECT_EQ(*r.error, lookUpTextWithParams(QString::fromLatin1(c.errorKey), c.params));
            // A failed evaluation still carries a value, the integer 0, so a caller has to look at
            // the error to tell it from a real zero.
            EXPECT_EQ(r.value, Json(std::int64_t(0)));
            continue;
        }
        EXPECT_FALSE(r.error) << r.error.value_or(QString()).toStdString();
        const Json expected = json(c.value);
        // Two numbers are compared as doubles, so an integer 2 and a 2.0 count as equal and tiny
        // rounding differences pass. Anything else must match as a JSON value.
        if (expected.is_number() && r.value.is_number())
            EXPECT_DOUBLE_EQ(r.value.to_number<double>(), expected.to_number<double>());
        else
            EXPECT_EQ(r.value, expected) << writeJson(r.value);
    }
}

TEST_F(WorkedExamplesTest, DeepNestingIsAnErrorNotAStackOverflow)
{
    // 5000 open brackets are far beyond the limit of 64 levels. The evaluator has to give up with
    // an error before its nesting exhausts the stack, which would end the whole test run.
    const QString deep = QString(5000, u'(') + u'1' + QString(5000, u')');
    const auto r = bpr::evaluateExpression(deep, {});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, lookUpTextWithParams("blueprint_runtime_expression_too_deep", {{"limit", "64"}}));
    // A chain of prefix operators nests without any bracket, so it needs a bound as well. Just the
    // presence of an error is checked here, not its text.
    const auto unary = bpr::evaluateExpression(QString(5000, u'!') + u'1', {});
    EXPECT_TRUE(unary.error);
    // 30 levels stay below the limit and must still evaluate.
    EXPECT_FALSE(bpr::evaluateExpression(QString(30, u'(') + u'1' + QString(30, u')'), {}).error);
}

// Series of different lengths are lined up at their newest ends. Here a has 10 values and b has 7,
// so the last seven of a, 4 to 10, each lose 1 and give 3 to 9. Lining them up at the front would
// end in 7 - 1 = 6 instead of the expected 9.
TEST_F(WorkedExamplesTest, NumericSeriesOfAFormula)
{
    const BlueprintNodeInstance node("m", "math.expression", {}, {}, json(R"({"expression":"a - b","variableCount":2})").get_object());
    const auto r = bpr::evaluateBlueprintExpressionNumericSeries(
        json(R"({"a":[1,2,3,4,5,6,7,8,9,10],"b":[1,1,1,1,1,1,1]})").get_object(), node);
    ASSERT_TRUE(r);
    EXPECT_EQ(bpr::field(*r, "series").get_array().size(), 7u);
    EXPECT_EQ(bpr::field(*r, "value").as_double(), 9.0);
    // A list of one value next to a plain number yields no series at all, so the caller gets an
    // empty result and not a series of length one.
    EXPECT_FALSE(bpr::evaluateBlueprintExpressionNumericSeries(json(R"({"a":[1],"b":2})").get_object(), node));
}

// A formula that only names a series is that series' window: the same values as each step evaluated, the window
// as long as the shortest series, values that are no numbers left out.
TEST_F(WorkedExamplesTest, NumericSeriesOfOneVariable)
{
    // The null goes before the window is cut: a becomes [1,2,4,5], b has three values, so the last
    // three of a remain, 2, 4 and 5. Cutting first would have left just 4 and 5. The series b
    // limits the length although no formula here names it.
    const JsonObject inputs = json(R"({"a":[1,2,null,4,5],"b":[7,8,9]})").get_object();
    // The first four spellings name the variable alone, by alias, in brackets, in capitals or by
    // its input name. "close * 1" has to calculate, and must arrive at the same series.
    for (const char* formula : {"close", "(close)", "CLOSE", "a", "close * 1"}) {
        SCOPED_TRACE(formula);
        JsonObject params = json(R"({"variableCount":2,"aliasA":"close"})").get_object();
        params["expression"] = formula;
        const BlueprintNodeInstance node("m", "tool.number_expr", {}, {}, params);
        const auto r = bpr::evaluateBlueprintExpressionNumericSeries(inputs, node);
        ASSERT_TRUE(r);
        EXPECT_EQ(bpr::field(*r, "series"), json("[2.0,4.0,5.0]"));
        EXPECT_EQ(bpr::field(*r, "value"), Json(5.0));
    }
}

// A node's aliases are read over its inputs as if written into a copy of them in order: a later alias over an
// earlier one of the same name and over an input, the inputs' names first when a name is matched in any case.
TEST_F(WorkedExamplesTest, AliasesReadOverTheInputs)
{
    // In the second row the alias b stands for input a, so b reads 5 and not the input's own 3. In
    // the third, both aliases are x and the later one gives 3. In the fifth, fast matches neither
    // Fast nor FAST exactly, and the input FAST wins with 9. An alias for an absent input defines
    // nothing, so z is an error, and an alias called pi does not hide the constant.
    struct Case
    {
        const char* params;
        const char* inputs;
        const char* value;  // null: an error
    } cases[] = {
        {R"({"expression":"fast - slow","variableCount":2,"aliasA":"fast","aliasB":"slow"})", R"({"a":5,"b":3})", "2.0"},
        {R"({"expression":"b","variableCount":2,"aliasA":"b"})", R"({"a":5,"b":3})", "5"},
        {R"({"expression":"x","variableCount":2,"aliasA":"x","aliasB":"x"})", R"({"a":5,"b":3})", "3"},
        {R"({"expression":"FAST * 2","variableCount":1,"aliasA":"Fast"})", R"({"a":4})", "8.0"},
        {R"({"expression":"fast","variableCount":2,"aliasA":"Fast"})", R"({"a":1,"b":2,"FAST":9})", "9"},
        {R"({"expression":"z","variableCount":3,"aliasC":"z"})", R"({"a":1,"b":2})", nullptr},
        {R"({"expression":"pi","variableCount":1,"aliasA":"pi"})", R"({"a":1})", "3.141592653589793"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        const BlueprintNodeInstance node("m", "math.expression", {}, {}, json(c.params).get_object());
        const JsonObject inputs = json(c.inputs).get_object();
        const auto r = bpr::evaluateBlueprintExpression(inputs, node);
        // The same formula is evaluated once more on a variables object built with the aliases
        // copied in. Value and error must both equal those of the direct reading, so a change to
        // the alias rules has to be made in both places.
        const auto copied = bpr::evaluateExpression(bpr::textOf(bpr::field(node.params(), "expression")),
                                                    bpr::buildExpressionVariables(inputs, node));
        EXPECT_EQ(r.value, copied.value);
        EXPECT_EQ(r.error, copied.error);
        if (!c.value) {
            EXPECT_TRUE(r.error);
            continue;
        }
        EXPECT_FALSE(r.error) << r.error.value_or(QString()).toStdString();
        EXPECT_EQ(r.value, json(c.value)) << writeJson(r.value);
    }
}

// Readers turn loosely typed JSON into numbers, flags, symbols and timeframes, and fall back to a
// default when a value cannot be read. The default is passed in several calls to tell a real
// result from a fallback.
TEST_F(WorkedExamplesTest, ValueReaders)
{
    // The text "12.5" is no integer and gives the default, while the number 12.9 is cut toward
    // zero. Integer texts may have spaces around them and may be hexadecimal.
    EXPECT_EQ(bpr::toInt(json(R"("12.5")"), -1), -1);
    EXPECT_EQ(bpr::toInt(json("12.9")), 12);
    EXPECT_EQ(bpr::toInt(json("-12.9")), -12);
    EXPECT_EQ(bpr::toInt(json("true")), 1);
    EXPECT_EQ(bpr::toInt(json(R"(" 0x1F ")")), 31);
    // A "value" key that is present decides even when it is null, so the series beside it is not
    // consulted and the default comes back. Without that key the last element of the series is
    // used.
    EXPECT_EQ(bpr::toDouble(json(R"({"value":null,"series":[1,2]})"), -1), -1);
    EXPECT_EQ(bpr::toDouble(json(R"({"series":[1,2]})")), 2.0);
    // An index outside the list is moved to the nearest end: 10 reads the last element and -4 the
    // first. An element that is no number gives the default.
    EXPECT_EQ(bpr::resolveIndexedNumericValue(json("[1.0,2.0,3.0]"), 10, -1), 3.0);
    EXPECT_EQ(bpr::resolveIndexedNumericValue(json("[1.0,2.0,3.0]"), -4, -1), 1.0);
    EXPECT_EQ(bpr::resolveIndexedNumericValue(json("[null,5]"), 0, -1), -1);
    EXPECT_TRUE(bpr::toBool(json(R"(" TRUE ")")));
    EXPECT_FALSE(bpr::toBool(json(R"("yes")")));
    EXPECT_TRUE(bpr::toBool(json(R"("yes")"), true));
    // The chart reader judges texts by their number: "0.0" is false and "2" is true, and a text
    // that is neither number nor flag word is false.
    EXPECT_FALSE(bpr::resolveChartBooleanInputAtIndex(json(R"("0.0")"), 0));
    EXPECT_TRUE(bpr::resolveChartBooleanInputAtIndex(json(R"("2")"), 0));
    EXPECT_FALSE(bpr::resolveChartBooleanInputAtIndex(json(R"("abc")"), 0));
    EXPECT_EQ(bpr::normalizeSymbol(QStringLiteral("  btc-usdt-swap ")), QStringLiteral("BTCUSDT"));
    // The suffix is dropped even when nothing stands before it, so a symbol can normalise to an
    // empty string.
    EXPECT_EQ(bpr::normalizeSymbol(QStringLiteral("SWAP")), QString());
    EXPECT_EQ(bpr::mapSymbol(QStringLiteral("btcusdt"), QStringLiteral("OKX")), QStringLiteral("btcusdt"));
    EXPECT_EQ(bpr::mapSymbol(QStringLiteral("btc-usdt"), QStringLiteral("bybit")), QStringLiteral("BTCUSDT"));
    BlueprintRuntimeState s;
    s.set("k", json(R"(["1","x",2])"));
    EXPECT_EQ(*bpr::stateSeries(s, "k"), (std::vector<double>{1.0, 2.0}));
    // Values that are dropped between kept ones, and the last one dropped.
    s.set("k", json(R"([1.5,null,-3,true,18446744073709551615,"2.5",[4],"x"])"));
    // Null and the text "x" are dropped and the rest close up, so positions in the result do not
    // match those in the list. True counts as 1, numeric texts are read, and a nested list gives
    // its last element.
    EXPECT_EQ(*bpr::stateSeries(s, "k"), (std::vector<double>{1.5, -3.0, 1.0, 18446744073709551615.0, 2.5, 4.0}));
    s.set("t", json(R"([5,-1,2.9,"7",null,true,-2.5,{}])"));
    // The integer reader also drops negative numbers, -1 and -2.5 here, and cuts 2.9 down to 2.
    EXPECT_EQ(*bpr::stateIntSeries(s, "t"), (std::vector<qint64>{5, 2, 7, 1}));

    // Case matters for the letter m: 15M stays as it is, while W and H become lower case. Leading
    // zeros and inner spaces go, and text that is not a number with a known unit falls back to 1m.
    const std::pair<const char*, const char*> timeframes[] = {
        {"15 m", "15m"}, {"15M", "15M"}, {"1W", "1w"}, {"0005h", "5h"}, {"abc", "1m"}, {"1H", "1h"}, {"2x", "1m"}, {"", "1m"}};
    for (const auto& [in, out] : timeframes)
        EXPECT_EQ(bpr::normalizeEventTimeframe(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    // A month counts as 30 days: 30 * 86400000 = 2592000000 milliseconds.
    EXPECT_EQ(bpr::intervalToMilliseconds("1M"), 2592000000LL);
    EXPECT_EQ(bpr::intervalToMilliseconds("0m"), 0);
    EXPECT_EQ(bpr::resolveOhlcvTimeframe("15m", json(R"("1M")")), QStringLiteral("1m"));
}

TEST_F(WorkedExamplesTest, PositionFills)
{
    // The gross result leaves the fee out. Selling 3 at 90 from a long of 1 at 100 closes 1 for a
    // gross of -10 and opens a short of 2 at 90 with a new open time. A spot sale stops at the
    // holdings: of 2 asked, 0.5 are sold, which brings 55 in cash less the fee. Cash does not fall
    // below 0 when price and fee exceed it.
    struct Case
    {
        const char* name;
        bool spot;
        double qty0, avg0;     // position before (spot: held)
        double cash0;          // spot cash before
        const char* side;
        double qty, price, fee;
        double gross, qty1, avg1;
        bool openTimeIsFill;   // openTimeMs becomes the fill time (false: stays, or 0 when flat)
        double cash1;
    } cases[] = {
        {"futures partial close", false, 2, 100, 0, "SELL", 1, 110, 0, 10, 1, 100, false, 0},
        {"futures reversal", false, 1, 100, 0, "SELL", 3, 90, 0, -10, -2, 90, true, 0},
        {"futures close to flat", false, 1, 100, 0, "SELL", 1, 120, 0, 20, 0, 0, false, 0},
        {"futures add to short", false, -1, 100, 0, "SELL", 1, 80, 0, 0, -2, 90, false, 0},
        {"spot sell beyond holdings", true, 0.5, 100, 1000, "SELL", 2, 110, 0.1, 5, 0, 0, false, 1000 + 55 - 0.1},
        {"spot buy fee beyond cash", true, 0, 0, 5, "BUY", 1, 10, 20, 0, 1, 10, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlueprintRuntimeState s;
        s.set("context.marketType", c.spot ? "spot" : "futures");
        // A flat start leaves the position keys out altogether, so these rows also cover a state
        // that has never held the symbol.
        if (c.qty0 != 0) {
            s.set("position.BTCUSDT.qty", c.qty0);
            s.set("position.BTCUSDT.avgPrice", c.avg0);
            // The old open time 5 differs from the fill time 99, which lets the check below tell a
            // kept time from a new one.
            s.set("position.BTCUSDT.openTimeMs", std::int64_t(5));
        }
        if (c.spot)
            bpr::writeSpotCashBalance(s, c.cash0);
        const double gross = bpr::applyFillToPosition(c.spot, 99, s, QString::fromLatin1(c.side), "BTCUSDT", c.fee, c.price, c.qty);
        EXPECT_DOUBLE_EQ(gross, c.gross);
        EXPECT_DOUBLE_EQ(bpr::toDouble(s.value("position.BTCUSDT.qty")), c.qty1);
        EXPECT_DOUBLE_EQ(bpr::toDouble(s.value("position.BTCUSDT.avgPrice")), c.avg1);
        const qint64 open = bpr::toInt(s.value("position.BTCUSDT.openTimeMs"));
        EXPECT_EQ(open, c.openTimeIsFill ? 99 : (std::abs(c.qty1) <= 1e-7 ? 0 : 5));
        if (c.spot) {
            EXPECT_NEAR(bpr::resolveSpotCashBalance(s), c.cash1, 1e-9);
            // The balance is stored under two spellings of the key, and both have to change
            // together.
            EXPECT_EQ(s.value("balance.usdt"), s.value("balance.USDT"));
        }
    }
    // Spot backtest cash is seeded from the initial capital once.
    BlueprintRuntimeState s;
    s.set("context.marketType", "spot");
    s.set("backtest.initialCapital", 5000);
    bpr::ensureBacktestSpotCashState(s);
    EXPECT_EQ(bpr::toDouble(s.value("balance.usdt")), 5000);
    EXPECT_EQ(bpr::toDouble(s.value("balance.USDT")), 5000);
    // Mount order direction.
    BlueprintRuntimeState m;
    m.set("risk.orderDirectionMode", "Opposite");
    JsonObject extra;
    // The reversed side is returned and the side first asked for is kept in extra. The same extra
    // goes into the next call, so a side that was already turned is not turned back.
    EXPECT_EQ(bpr::resolveMountOrderDirectionSide(extra, "place_market", m, "BUY"), QStringLiteral("SELL"));
    EXPECT_EQ(bpr::textOf(bpr::field(extra, "originalSide")), QStringLiteral("BUY"));
    EXPECT_EQ(bpr::resolveMountOrderDirectionSide(extra, "place_market", m, "SELL"), QStringLiteral("SELL"));  // once only
    // In this mode a short of 2 is shown to the strategy as a long of 2.
    EXPECT_EQ(bpr::toStrategyPositionViewQty(m, -2), 2);
    BlueprintRuntimeState lev;
    lev.set("backtest.leverage", 500);
    // Leverage is held between 1 and 125: 500 comes down to 125 and 0 goes up to 1.
    EXPECT_EQ(bpr::resolveBacktestFuturesLeverage(lev), 125);
    lev.set("backtest.leverage", 0);
    EXPECT_EQ(bpr::resolveBacktestFuturesLeverage(lev), 1);
}

// The market type and the order direction are read from texts in any case and spacing; only the words count.
TEST_F(WorkedExamplesTest, MarketTypeAndOrderDirectionWords)
{
    // Each value is written under both keys, so one row checks two readers at once and also that
    // the words of one do not count for the other. Values that are not texts match nothing, not
    // even a list holding the right word.
    struct Case
    {
        const char* label;
        Json value;
        bool spot;     // as context.marketType
        bool reverse;  // as risk.orderDirectionMode
    };
    const Case cases[] = {
        {"lower case", "spot", true, false},
        {"spaced and upper case", " \tSPOT\n", true, false},
        {"a wider space trims too", "spot\u3000", true, false},
        {"another word", "spots", false, false},
        {"reverse", " Reverse ", false, true},
        {"reversed", "REVERSED", false, true},
        {"opposite", "opposite", false, true},
        {"full-width letters are not the word", "\uFF33\uFF30\uFF2F\uFF34", false, false},
        {"a number", 1, false, false},
        {"true", true, false, false},
        {"a list", JsonArray{"spot"}, false, false},
        {"null", nullptr, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        BlueprintRuntimeState s;
        s.set("context.marketType", c.value);
        s.set("risk.orderDirectionMode", c.value);
        EXPECT_EQ(bpr::isSpotRuntimeMarket(s), c.spot);
        EXPECT_EQ(bpr::shouldReverseMountOrderDirection(s), c.reverse);
    }
    // Without a reversing mode word the first flag present decides.
    BlueprintRuntimeState s;
    s.set("risk.orderDirectionMode", "normal");
    EXPECT_FALSE(bpr::shouldReverseMountOrderDirection(s));
    s.set("risk.allowReverse", "true");
    EXPECT_TRUE(bpr::shouldReverseMountOrderDirection(s));
    // A flag set to false still counts as present. It is looked at before risk.allowReverse and
    // therefore overrules the true set there.
    s.set("risk.reverseOrderDirection", false);
    EXPECT_FALSE(bpr::shouldReverseMountOrderDirection(s));
}

// After time, state, symbol and fee, the calls pass the net result and then the position after and
// before the fill. The net results of one symbol gather in a bucket until the trade ends, and the
// sign of that sum decides between win and loss.
TEST_F(WorkedExamplesTest, PerformanceStatistics)
{
    BlueprintRuntimeState s;
    s.set("backtest.initialCapital", 10000);
    s.set("context.marketType", "futures");
    // Opening buy with fee 4.
    bpr::accumulatePerformanceStats(1, s, "BTCUSDT", 4, -4, 1, 0);
    EXPECT_DOUBLE_EQ(bpr::toDouble(s.value("stats.realizedPnl")), -4);
    EXPECT_DOUBLE_EQ(bpr::toDouble(s.value("stats.equity")), 9996);
    EXPECT_DOUBLE_EQ(bpr::toDouble(s.value("stats.equityPeak")), 10000);
    // Equity fell from the peak of 10000 to 9996, and 4 / 10000 is 0.04 percent. The initial
    // capital counts as the first peak.
    EXPECT_NEAR(bpr::toDouble(s.value("stats.maxDrawdownPct")), 0.04, 1e-12);
    EXPECT_DOUBLE_EQ(bpr::toDouble(s.value("stats.tradeBucketNet.BTCUSDT")), -4);
    // Closing with gross 100 and fee 4: net 96, bucket 92, a win.
    bpr::accumulatePerformanceStats(2, s, "BTCUSDT", 4, 96, 0, 1);
    EXPECT_FALSE(s.contains("stats.tradeBucketNet.BTCUSDT"));
    EXPECT_EQ(bpr::toDouble(s.value("stats.winTrades")), 1);
    EXPECT_DOUBLE_EQ(bpr::toDouble(s.value("stats.totalFees")), 8);
    // A trade whose fees exceed its gross profit is a loss and stamps the loss time.
    bpr::accumulatePerformanceStats(3, s, "BTCUSDT", 1, -1, 1, 0);
    bpr::accumulatePerformanceStats(4, s, "BTCUSDT", 1, -0.5, 0.5, 1);  // partial close: trade goes on
    // The bucket stands at -1.5, but half of the position is still open, so nothing is counted
    // yet.
    EXPECT_FALSE(s.contains("stats.lossTrades"));
    // The position goes from 0.5 to -1. Crossing zero ends the old trade, and its bucket closes at
    // -1 - 0.5 + 0.2 = -1.3 although this last fill was a gain by itself.
    bpr::accumulatePerformanceStats(5, s, "BTCUSDT", 1, 0.2, -1, 0.5);  // reversal ends it: -1.3
    EXPECT_EQ(bpr::toDouble(s.value("stats.lossTrades")), 1);
    EXPECT_EQ(bpr::toInt(s.value("risk.lastLossMs")), 5);
    EXPECT_FALSE(s.contains("stats.tradeBucketNet.BTCUSDT"));

    BlueprintRuntimeState tiny;
    tiny.set("backtest.initialCapital", 5);
    // With a capital of 5, the base is raised to 10 when no market type is set, while a spot
    // market keeps the 5.
    EXPECT_EQ(bpr::resolveEquityBase(tiny), 10);
    tiny.set("context.marketType", "spot");
    EXPECT_EQ(bpr::resolveEquityBase(tiny), 5);
}

} // namespace
} // namespace morvi::test
