#pragma once

// The prepared graph of the backtest runner: its typed nodes (candles, indicators, chart nodes, expressions), the
// event flow and the typed helpers the pass runs on them.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/indicators/indicator_evaluators.h"
#include "blueprint_core/services/runtime_engine/blueprint_backtest_cells.h"
#include "blueprint_core/services/runtime_engine/blueprint_backtest_values.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"

namespace morvi::backtest_runner {

using namespace blueprint_runtime;

// Values an expression makes while it runs (the scalar of a JSON value); dropped after each pass.
inline ValuePool& scratchPool()
{
    thread_local ValuePool pool;
    return pool;
}

[[maybe_unused]] static double fToDoubleOther(const FValue& v, double fallback)
{
    switch (v.k) {
    case FValue::K::integer: return double(v.i);
    case FValue::K::number: return v.d;
    case FValue::K::boolean: return v.b ? 1.0 : 0.0;
    case FValue::K::text: return parseDecimal(v.s()).value_or(fallback);
    case FValue::K::dseries: return v.len > 0 ? v.dp()[v.len - 1] : fallback;
    case FValue::K::iseries: return v.len > 0 ? double(v.ip()[v.len - 1]) : fallback;
    case FValue::K::json: return toDouble(v.j(), fallback);
    case FValue::K::indicator: return indicatorLast(v);  // the map's "value"
    default: return fallback;
    }
}

[[maybe_unused]] static bool fToBoolOther(const FValue& v, bool fallback)
{
    switch (v.k) {
    case FValue::K::boolean: return v.b;
    case FValue::K::integer: return v.i != 0;
    case FValue::K::number: return v.d != 0 || std::isnan(v.d);
    case FValue::K::text: {
        const QString t = v.s().trimmed().toLower();
        if (t == u"true" || t == u"1")
            return true;
        if (t == u"false" || t == u"0")
            return false;
        return fallback;
    }
    case FValue::K::json: return toBool(v.j(), fallback);
    default: return fallback;
    }
}

// Numbers and truth values in line, every other kind through the full conversions above.
[[maybe_unused]] static inline __attribute__((always_inline)) double fToDouble(const FValue& v, double fallback)
{
    return v.k == FValue::K::number ? v.d : fToDoubleOther(v, fallback);
}

[[maybe_unused]] static inline __attribute__((always_inline)) bool fToBool(const FValue& v, bool fallback)
{
    return v.k == FValue::K::boolean ? v.b : fToBoolOther(v, fallback);
}

[[maybe_unused]] static qint64 fToInt(const FValue& v, qint64 fallback)
{
    switch (v.k) {
    case FValue::K::integer: return v.i;
    case FValue::K::boolean: return v.b ? 1 : 0;
    case FValue::K::absent:
    case FValue::K::null:
    case FValue::K::indicator: return fallback;  // a map
    default: return toInt(toJsonValue(v), fallback);
    }
}

// The scalar an expression sees.
[[maybe_unused]] static FValue fResolveScalar(const FValue& v)
{
    switch (v.k) {
    case FValue::K::dseries: return v.len > 0 ? FValue::number(v.dp()[v.len - 1]) : FValue::null();
    case FValue::K::iseries: return v.len > 0 ? FValue::integer(v.ip()[v.len - 1]) : FValue::null();
    case FValue::K::json: {
        ValuePool& pool = scratchPool();
        pool.scratch.push_back(exprResolveScalar(v.j()));
        const Json& r = pool.scratch.back();
        if (r.is_string()) {
            pool.texts.push_back(fromJsonString(r.get_string()));
            return FValue::text(&pool.texts.back());
        }
        return r.is_bool() ? FValue::boolean(r.get_bool()) : r.is_int64() ? FValue::integer(r.get_int64())
               : r.is_double() ? FValue::number(r.get_double()) : r.is_null() ? FValue::null() : FValue::json(&r);
    }
    case FValue::K::indicator: return FValue::number(indicatorLast(v));  // the map's "value"
    case FValue::K::absent:
    case FValue::K::opaque: return FValue::null();
    default: return v;
    }
}

[[maybe_unused]] static double fExprToDoubleOther(const FValue& value)
{
    // Numbers and series first, without making the scalar.
    switch (value.k) {
    case FValue::K::number: return value.d;
    case FValue::K::integer: return double(value.i);
    case FValue::K::boolean: return value.b ? 1.0 : 0.0;
    case FValue::K::dseries: return value.len > 0 ? value.dp()[value.len - 1] : 0.0;
    case FValue::K::iseries: return value.len > 0 ? double(value.ip()[value.len - 1]) : 0.0;
    case FValue::K::indicator: return indicatorLast(value);  // the map's "value", as fResolveScalar reads it
    default: break;
    }
    const FValue v = fResolveScalar(value);
    switch (v.k) {
    case FValue::K::integer: return double(v.i);
    case FValue::K::number: return v.d;
    case FValue::K::boolean: return v.b ? 1.0 : 0.0;
    case FValue::K::text:
        if (auto d = parseDecimal(v.s()))
            return *d;
        return v.s().trimmed().toLower() == u"true" ? 1.0 : 0.0;
    default: return 0.0;
    }
}

[[maybe_unused]] static bool fExprToBoolOther(const FValue& value)
{
    switch (value.k) {
    case FValue::K::boolean: return value.b;
    case FValue::K::integer: return value.i != 0;
    case FValue::K::number: return value.d != 0 || std::isnan(value.d);
    case FValue::K::dseries: {
        const double d = value.len > 0 ? value.dp()[value.len - 1] : 0.0;
        return value.len > 0 && (d != 0 || std::isnan(d));
    }
    case FValue::K::iseries: return value.len > 0 && value.ip()[value.len - 1] != 0;
    default: break;
    }
    const FValue v = fResolveScalar(value);
    switch (v.k) {
    case FValue::K::boolean: return v.b;
    case FValue::K::integer: return v.i != 0;
    case FValue::K::number: return v.d != 0 || std::isnan(v.d);
    case FValue::K::text: {
        const QString t = v.s().trimmed().toLower();
        return t == u"true" || t == u"1";
    }
    default: return false;
    }
}

[[maybe_unused]] static inline __attribute__((always_inline)) double fExprToDouble(const FValue& v)
{
    return v.k == FValue::K::number ? v.d : fExprToDoubleOther(v);
}

[[maybe_unused]] static inline __attribute__((always_inline)) bool fExprToBool(const FValue& v)
{
    return v.k == FValue::K::boolean ? v.b : fExprToBoolOther(v);
}

[[maybe_unused]] static bool fExprEquals(const FValue& a, const FValue& b)
{
    const FValue x = fResolveScalar(a);
    const FValue y = fResolveScalar(b);
    auto numeric = [](const FValue& v) {
        return v.k == FValue::K::integer || v.k == FValue::K::number || v.k == FValue::K::boolean
               || (v.k == FValue::K::text && parseDecimal(v.s()).has_value());
    };
    if (numeric(x) || numeric(y))
        return std::abs(fExprToDouble(x) - fExprToDouble(y)) < 1e-7;
    auto text = [](const FValue& v) { return v.k == FValue::K::text ? v.s().trimmed() : QString(); };
    return text(x) == text(y);
}

// ---- compiled expressions ----

struct ExprNode
{
    enum Op { constant, variable, notOp, neg, orOp, andOp, eq, ne, ge, le, gt, lt, add, sub, mul, div, mod, ternary };
    Op op = constant;
    int a = -1, b = -1, c = -1;
    FValue value;
    int var = -1;
};

// A step of an expression's program: the tree in postfix order, each operand already converted the way its
// operator reads it (truth values as 1 and 0), run over a stack of numbers. Equality and the remainder run on the
// tree (pushing its number or truth value).
// Fused steps read their operands themselves: two variables (VV), a variable and a constant (VC), or the top of the
// stack and a constant (SC), each the same operation on the same numbers as the steps they stand for.
// An and (or) whose left truth value is 0 (1) already has it as its result: skipFalse (skipTrue) after the left
// operand then jumps to the step after the operator (arg), leaving it on top.
struct ExprStep
{
    enum Op : std::uint8_t {
        push, number, truth, neg, add, sub, mul, div, notOp, andOp, orOp, ge, le, gt, lt, select, toTruth, treeNumber,
        treeTruth,
        addVV, subVV, mulVV, divVV, geVV, leVV, gtVV, ltVV,
        addVC, subVC, mulVC, divVC, geVC, leVC, gtVC, ltVC,
        addSC, subSC, mulSC, divSC, geSC, leSC, gtSC, ltSC,
        skipFalse, skipTrue,
        count
    };
    Op op = push;
    int arg = -1;  // a variable, a node of the tree, or the step a skip jumps to
    int arg2 = -1;  // the second variable of a VV step
    double value = 0;
};

struct CompiledExpression
{
    std::vector<ExprNode> nodes;
    int root = -1;
    static constexpr int kStack = 32;
    std::vector<ExprStep> program;  // empty: the tree is evaluated
};

// The program of the root read as a number or as a truth value; empty when its stack would run deeper than kStack.
class ExpressionLowering
{
public:
    explicit ExpressionLowering(CompiledExpression& e) : m_e(e) {}

    void lower(bool truth)
    {
        m_e.program.clear();
        if (truth)
            asTruth(m_e.root);
        else
            asNumber(m_e.root);
        if (m_overflow)
            m_e.program.clear();
        else
            fuse();
    }

private:
    void put(ExprStep::Op op, int pops, int pushes, int arg = -1, double value = 0)
    {
        m_depth += pushes - pops;
        m_overflow = m_overflow || m_depth > CompiledExpression::kStack;
        m_e.program.push_back({op, arg, -1, value});
    }
    // The binary operator's offset among add, sub, mul, div, ge, le, gt, lt; -1 for any other step.
    static int binaryOffset(ExprStep::Op op)
    {
        switch (op) {
        case ExprStep::add: return 0;
        case ExprStep::sub: return 1;
        case ExprStep::mul: return 2;
        case ExprStep::div: return 3;
        case ExprStep::ge: return 4;
        case ExprStep::le: return 5;
        case ExprStep::gt: return 6;
        case ExprStep::lt: return 7;
        default: return -1;
        }
    }
    // Operands read right before their operator go into it.
    void fuse()
    {
        const std::vector<ExprStep> in = std::move(m_e.program);
        std::vector<ExprStep>& out = m_e.program;
        out.clear();
        std::vector<int> moved(in.size() + 1, -1);  // where a step starts in the fused program
        moved[in.size()] = -2;
        for (std::size_t i = 0; i < in.size(); ++i) {
            moved[i] = int(out.size());
            const ExprStep& s = in[i];
            const int two = i + 2 < in.size() ? binaryOffset(in[i + 2].op) : -1;
            if (s.op == ExprStep::number && two >= 0 && in[i + 1].op == ExprStep::number) {
                out.push_back({ExprStep::Op(ExprStep::addVV + two), s.arg, in[i + 1].arg, 0});
                i += 2;
                continue;
            }
            if (s.op == ExprStep::number && two >= 0 && in[i + 1].op == ExprStep::push) {
                out.push_back({ExprStep::Op(ExprStep::addVC + two), s.arg, -1, in[i + 1].value});
                i += 2;
                continue;
            }
            const int one = i + 1 < in.size() ? binaryOffset(in[i + 1].op) : -1;
            if (s.op == ExprStep::push && one >= 0 && !out.empty()) {
                out.push_back({ExprStep::Op(ExprStep::addSC + one), -1, -1, s.value});
                i += 1;
                continue;
            }
            out.push_back(s);
        }
        // A skip lands after an and or an or, which no fused step takes in.
        moved[in.size()] = int(out.size());
        for (ExprStep& s : out)
            if (s.op == ExprStep::skipFalse || s.op == ExprStep::skipTrue)
                s.arg = moved[std::size_t(s.arg)];
        // A skip landing on a skip of its own kind (an and after an and, an or after an or) goes on with it: the top
        // it left is the one that skip tests. Taken from the end, each target's own skip is already its last.
        for (std::size_t i = out.size(); i-- > 0;) {
            ExprStep& s = out[i];
            if ((s.op == ExprStep::skipFalse || s.op == ExprStep::skipTrue) && std::size_t(s.arg) < out.size()
                && out[std::size_t(s.arg)].op == s.op)
                s.arg = out[std::size_t(s.arg)].arg;
        }
    }
    void asNumber(int at)
    {
        const ExprNode& e = m_e.nodes[std::size_t(at)];
        switch (e.op) {
        case ExprNode::constant: put(ExprStep::push, 0, 1, -1, fExprToDouble(e.value)); return;
        case ExprNode::variable: put(ExprStep::number, 0, 1, e.var); return;
        case ExprNode::neg: asNumber(e.a); put(ExprStep::neg, 1, 1); return;
        case ExprNode::add:
        case ExprNode::sub:
        case ExprNode::mul:
        case ExprNode::div: {
            asNumber(e.a);
            asNumber(e.b);
            const ExprStep::Op op = e.op == ExprNode::add ? ExprStep::add : e.op == ExprNode::sub ? ExprStep::sub
                                    : e.op == ExprNode::mul ? ExprStep::mul : ExprStep::div;
            put(op, 2, 1);
            return;
        }
        case ExprNode::ternary:
            asTruth(e.a);
            asNumber(e.b);
            asNumber(e.c);
            put(ExprStep::select, 3, 1);
            return;
        case ExprNode::mod:
        case ExprNode::eq:
        case ExprNode::ne: put(ExprStep::treeNumber, 0, 1, at); return;
        default: asTruth(at); return;  // the logical and comparing operators: 1 or 0
        }
    }
    void asTruth(int at)
    {
        const ExprNode& e = m_e.nodes[std::size_t(at)];
        switch (e.op) {
        case ExprNode::constant: put(ExprStep::push, 0, 1, -1, fExprToBool(e.value) ? 1.0 : 0.0); return;
        case ExprNode::variable: put(ExprStep::truth, 0, 1, e.var); return;
        case ExprNode::notOp: asTruth(e.a); put(ExprStep::notOp, 1, 1); return;
        case ExprNode::orOp:
        case ExprNode::andOp: {
            asTruth(e.a);
            const std::size_t skip = m_e.program.size();
            put(e.op == ExprNode::orOp ? ExprStep::skipTrue : ExprStep::skipFalse, 0, 0);
            asTruth(e.b);
            put(e.op == ExprNode::orOp ? ExprStep::orOp : ExprStep::andOp, 2, 1);
            m_e.program[skip].arg = int(m_e.program.size());
            return;
        }
        case ExprNode::ge:
        case ExprNode::le:
        case ExprNode::gt:
        case ExprNode::lt: {
            asNumber(e.a);
            asNumber(e.b);
            const ExprStep::Op op = e.op == ExprNode::ge ? ExprStep::ge : e.op == ExprNode::le ? ExprStep::le
                                    : e.op == ExprNode::gt ? ExprStep::gt : ExprStep::lt;
            put(op, 2, 1);
            return;
        }
        case ExprNode::ternary:
            asTruth(e.a);
            asTruth(e.b);
            asTruth(e.c);
            put(ExprStep::select, 3, 1);
            return;
        case ExprNode::eq:
        case ExprNode::ne: put(ExprStep::treeTruth, 0, 1, at); return;
        default:  // the arithmetic operators: a number
            asNumber(at);
            put(ExprStep::toTruth, 1, 1);
            return;
        }
    }

    CompiledExpression& m_e;
    int m_depth = 0;
    bool m_overflow = false;
};

// Parses with the evaluator's grammar and depth rule; any failure leaves the node to the engine.
class ExpressionCompiler
{
public:
    using Resolve = std::function<std::optional<int>(const QString&)>;  // variable index

    ExpressionCompiler(std::vector<ExpressionToken> tokens, Resolve resolve)
        : m_tokens(std::move(tokens)), m_resolve(std::move(resolve))
    {
    }

    std::optional<CompiledExpression> compile()
    {
        const int root = ternary();
        if (m_failed || peek().kind != ExpressionToken::eof)
            return std::nullopt;
        m_out.root = root;
        return std::move(m_out);
    }

private:
    const ExpressionToken& peek() const { return m_tokens[std::size_t(m_pos)]; }
    bool match(const char* text)
    {
        if (m_failed || peek().kind != ExpressionToken::op || peek().text != QLatin1String(text))
            return false;
        ++m_pos;
        return true;
    }
    int fail()
    {
        m_failed = true;
        return -1;
    }
    int add(ExprNode n)
    {
        m_out.nodes.push_back(std::move(n));
        return int(m_out.nodes.size()) - 1;
    }
    int bin(ExprNode::Op op, int a, int b)
    {
        ExprNode n;
        n.op = op;
        n.a = a;
        n.b = b;
        return add(std::move(n));
    }
    int ternary()
    {
        if (m_failed || ++m_depth > kMaxExpressionDepth)
            return fail();
        const int cond = orExpr();
        int r = cond;
        if (match("?")) {
            const int a = ternary();
            if (!match(":"))
                return fail();
            const int b = ternary();
            ExprNode n;
            n.op = ExprNode::ternary;
            n.a = cond;
            n.b = a;
            n.c = b;
            r = add(std::move(n));
        }
        --m_depth;
        return m_failed ? -1 : r;
    }
    // Left-associative binary operators, loosest first; each level's operators in matching order.
    struct BinaryOp
    {
        const char* text;
        ExprNode::Op op;
    };
    static const std::vector<std::vector<BinaryOp>>& binaryLevels()
    {
        static const std::vector<std::vector<BinaryOp>> levels = {
            {{"||", ExprNode::orOp}},
            {{"&&", ExprNode::andOp}},
            {{"==", ExprNode::eq}, {"!=", ExprNode::ne}},
            {{">=", ExprNode::ge}, {"<=", ExprNode::le}, {">", ExprNode::gt}, {"<", ExprNode::lt}},
            {{"+", ExprNode::add}, {"-", ExprNode::sub}},
            {{"*", ExprNode::mul}, {"/", ExprNode::div}, {"%", ExprNode::mod}},
        };
        return levels;
    }
    int orExpr() { return binary(0); }
    int binary(std::size_t level)
    {
        const auto& levels = binaryLevels();
        if (level == levels.size())
            return unary();
        int left = binary(level + 1);
        for (;;) {
            const BinaryOp* found = nullptr;
            for (const BinaryOp& o : levels[level])
                if (match(o.text)) {
                    found = &o;
                    break;
                }
            if (!found)
                return left;
            left = bin(found->op, left, binary(level + 1));
        }
    }
    int unary()
    {
        if (m_failed || ++m_depth > kMaxExpressionDepth)
            return fail();
        int r;
        if (match("!"))
            r = bin(ExprNode::notOp, unary(), -1);
        else if (match("-"))
            r = bin(ExprNode::neg, unary(), -1);
        else
            r = primary();
        --m_depth;
        return m_failed ? -1 : r;
    }
    int primary()
    {
        if (m_failed)
            return -1;
        const ExpressionToken t = peek();
        if (t.kind == ExpressionToken::number) {
            ++m_pos;
            ExprNode n;
            n.value = FValue::number(parseDecimal(t.text).value_or(0.0));
            return add(std::move(n));
        }
        if (t.kind == ExpressionToken::identifier) {
            ++m_pos;
            const QString lower = t.text.toLower();
            ExprNode n;
            if (lower == u"true" || lower == u"false") {
                n.value = FValue::boolean(lower == u"true");
                return add(std::move(n));
            }
            if (const auto v = m_resolve(t.text)) {
                if (*v < 0)
                    return fail();
                n.op = ExprNode::variable;
                n.var = *v;
                return add(std::move(n));
            }
            if (lower == u"pi" || lower == u"e") {
                n.value = FValue::number(lower == u"pi" ? 3.141592653589793 : 2.718281828459045);
                return add(std::move(n));
            }
            return fail();
        }
        if (match("(")) {
            const int v = ternary();
            if (!match(")"))
                return fail();
            return v;
        }
        return fail();
    }

    std::vector<ExpressionToken> m_tokens;
    Resolve m_resolve;
    CompiledExpression m_out;
    qsizetype m_pos = 0;
    int m_depth = 0;
    bool m_failed = false;
};

// ---- the prepared graph ----

enum class Kind {
    barEvent,
    symbolSelector,
    getOhlcv,
    positionState,
    compare,
    booleanAnd,
    booleanOr,
    booleanNot,
    crossOver,
    crossUnder,
    enterRange,
    leaveRange,
    breakout,
    breakdown,
    edgeTrigger,
    ifElse,
    boolExpression,
    mathExpression,
    selectValue,
    gate,
    oncePerBar,
    varSet,
    varGet,
    counter,
    toolAdd,
    toolSub,
    toolMul,
    toolDiv,
    castNumber,
    castBool,
    orderNode,      // order.*: acts whenever the event reaches it
    strategyNode,   // strategy functions: act when enabled, reached and "when" holds
    strategyBlock,  // entry and exit blocks
    riskNode,
    chartEmpty,     // chart nodes without a chart: no outputs
    chartCall,      // chart nodes drawn by the chart: evaluated by it once the bar stays typed, in the engine's order
    indicatorCall,  // other indicators of the app's registry: its evaluator on the typed values (and the state map)
    chartPlot,      // entry and exit plots without a chart: their reference and template
    passThrough,    // indicator nodes without an indicator registry
    indicator,      // stateless indicators of the app's registry, worked out on the typed values
};

struct KindInfo
{
    const char* schemaId;
    Kind kind;
    std::vector<const char*> outputs;
};

[[maybe_unused]] static const std::vector<KindInfo>& kindTable()
{
    static const std::vector<KindInfo> table = {
        {"event.on_bar", Kind::barEvent, {"out", "event", "time"}},
        {"event.on_bar_open", Kind::barEvent, {"out", "event", "time"}},
        {"event.on_bar_close", Kind::barEvent, {"out", "event", "time"}},
        {"market.symbol_selector", Kind::symbolSelector, {"eventOut", "symbol"}},
        {"market.get_ohlcv", Kind::getOhlcv, {"series", "open", "high", "low", "close", "hlc3", "ohlc4", "volume", "time", "timeframe", "ohlcv"}},
        {"market.position_state", Kind::positionState, {"qty", "absQty", "side", "entryPrice", "openTimeMs", "unrealizedPnl", "isFlat", "actualQty", "actualSide"}},
        {"logic.compare", Kind::compare, {"result"}},
        {"logic.boolean_and", Kind::booleanAnd, {"result"}},
        {"logic.boolean_or", Kind::booleanOr, {"result"}},
        {"logic.boolean_not", Kind::booleanNot, {"result"}},
        {"logic.cross_over", Kind::crossOver, {"result"}},
        {"signal.cross_over", Kind::crossOver, {"result"}},
        {"logic.cross_under", Kind::crossUnder, {"result"}},
        {"signal.cross_under", Kind::crossUnder, {"result"}},
        {"signal.enter_range", Kind::enterRange, {"result"}},
        {"signal.leave_range", Kind::leaveRange, {"result"}},
        {"signal.breakout", Kind::breakout, {"result"}},
        {"signal.breakdown", Kind::breakdown, {"result"}},
        {"logic.edge_trigger", Kind::edgeTrigger, {"eventOut"}},
        {"logic.if_else", Kind::ifElse, {"trueOut", "falseOut"}},
        {"bool.expression", Kind::boolExpression, {"result", "_message"}},
        {"logic.bool_expr", Kind::boolExpression, {"result", "_message"}},
        {"math.expression", Kind::mathExpression, {"value", "_message"}},
        {"tool.number_expr", Kind::mathExpression, {"value", "_message"}},
        {"logic.select_value", Kind::selectValue, {"result"}},
        {"logic.gate", Kind::gate, {"eventOut", "_message"}},
        {"logic.once_per_bar", Kind::oncePerBar, {"eventOut", "_message"}},
        {"state.var_set", Kind::varSet, {"value"}},
        {"state.var_get", Kind::varGet, {"value"}},
        {"state.counter", Kind::counter, {"value", "eventOut"}},
        {"tool.add", Kind::toolAdd, {"value"}},
        {"tool.sub", Kind::toolSub, {"value"}},
        {"tool.mul", Kind::toolMul, {"value"}},
        {"tool.div", Kind::toolDiv, {"value"}},
        {"tool.cast_number", Kind::castNumber, {"value"}},
        {"tool.cast_bool", Kind::castBool, {"value"}},
        {"order.place_market", Kind::orderNode, {"intent", "_message"}},
        {"order.place_limit", Kind::orderNode, {"intent", "_message"}},
        {"order.cancel_order", Kind::orderNode, {"intent", "_message"}},
        {"order.close_position", Kind::orderNode, {"intent", "_message"}},
        {"order.set_tpsl", Kind::orderNode, {"intent", "_message"}},
        {"strategy.entry", Kind::strategyNode, {"eventOut", "intent", "triggered", "label", "_message"}},
        {"strategy.cancel", Kind::strategyNode, {"eventOut", "intent", "triggered", "label", "_message"}},
        {"strategy.close", Kind::strategyNode, {"eventOut", "intent", "triggered", "label", "_message"}},
        {"strategy.cancel_all", Kind::strategyNode, {"eventOut", "intent", "triggered", "label", "_message"}},
        {"strategy.close_all", Kind::strategyNode, {"eventOut", "intent", "triggered", "label", "_message"}},
        {"strategy.exit", Kind::strategyNode, {"eventOut", "intent", "triggered", "label", "_message"}},
        {"strategy.entry_block", Kind::strategyBlock, {"intent", "_message"}},
        {"strategy.exit_block", Kind::strategyBlock, {"intent", "_message"}},
        {"risk.max_order_rate", Kind::riskNode, {"intent", "_message"}},
        {"risk.kill_switch", Kind::riskNode, {"intent", "_message"}},
        {"risk.order_validation", Kind::riskNode, {"intent", "_message"}},
        {"risk.max_position_size", Kind::riskNode, {"intent", "_message"}},
        {"risk.cooldown_after_loss", Kind::riskNode, {"intent", "_message"}},
        {"risk.daily_consecutive_loss_cooldown", Kind::riskNode, {"intent", "_message"}},
        {"risk.stop_take_rule", Kind::riskNode, {"intent", "_message"}},
        {"strategy.atr_stop_block", Kind::riskNode, {"intent", "_message"}},
        {"chart.entry_plot", Kind::chartPlot, {"plotRef", "plotTemplate"}},
        {"chart.exit_plot", Kind::chartPlot, {"plotRef", "plotTemplate"}},
        {"indicator.sma", Kind::indicator, {"value"}},
        {"indicator.ema", Kind::indicator, {"value"}},
        {"indicator.rsi", Kind::indicator, {"value"}},
        {"indicator.atr", Kind::indicator, {"value"}},
        {"indicator.bb", Kind::indicator, {"upper", "middle", "lower"}},
    };
    return table;
}

const std::initializer_list<const char*> kEmptyChartIds = {
    "chart.color", "chart.background", "chart.bar_color", "chart.plots", "strategy.plot_trend_line", "chart.fill",
    "chart.hline", "chart.levels",     "chart.line",      "chart.box",   "chart.tables",             "chart.text",
    "chart.shapes", "chart.plotchar"};

struct PortRef
{
    int node = -1;
    int port = -1;  // -1: the source never gives this port
};

struct Input
{
    std::vector<PortRef> sources;
    FValue fallback;  // the type default of an unconnected or empty port
    const FValue* only = nullptr;  // the one source's output cell, once the plan is complete
};

struct Flow
{
    int target = -1;  // -1: no such node
    int port = -1;    // output port of the source, -1 when it has none of that name
};

// A stateless indicator node: the last values of its outputs from the series it reads, the output
// maps only when something reads them as JSON (the registry's own evaluator then builds them).
struct IndicatorNode
{
    enum class Which { sma, ema, rsi, atr, bb } which = Which::sma;
    std::int64_t period = 0;
    QString nodeId;
    BlueprintIndicatorRegistry::Evaluator evaluator = nullptr;
    const JsonObject* params = nullptr;  // the node's, in the compiled document
    struct Port
    {
        double last = 0;
        const IndicatorNode* node = nullptr;
        const char* name = "";
    };
    Port ports[3];
    FValue input;  // the series input of this bar
    std::uint64_t evaluations = 0;  // counts the bars' evaluations: a new one makes the output map stale
    // The registry evaluator's output map of the evaluation it was built for, shared by every reader of it.
    mutable std::optional<JsonObject> map;
    mutable std::uint64_t mapFor = 0;
    // The bar's chart calls that take a port's value from the map when drawn (lent to each in turn, not copied):
    // the port, the call's value slot and its reference to the port; given a copy before the map is built again.
    struct Reader
    {
        const Port* port;
        std::optional<Json>* slot;
        const Port** ref;
    };
    mutable std::vector<Reader> readers;
    std::vector<double> scratch;  // the series when the input is not a window of doubles
    // Over windows of one candle series: the values of a block of consecutive windows at once (the
    // EMA's windows; for the others, the period's tails ending at consecutive bars).
    const double* base = nullptr;
    std::size_t baseLen = 0;
    qint64 window = 0;
    std::vector<double> block, block2;  // block2: Bollinger's deviation
    std::vector<double> scaled;         // the EMA's values times its alpha
    qint64 blockStart = -1;
    // Bollinger's mean and deviation of the period ending at each bar of the candle series, worked out once
    // per bar for the output maps (tailDone: how many bars from the first full period on hold them).
    mutable std::vector<double> tailMean, tailDeviation;
    mutable std::vector<bool> tailDone;

    // The map of Bollinger's outputs over a window of the candle series written into out (a map of the same
    // shape keeps its lists), the full periods read from the tails; false when the window lies elsewhere.
    bool bollingerMap(const double* x, std::size_t len, JsonObject& out) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(x);
        const auto from = reinterpret_cast<std::uintptr_t>(base);
        if (which != Which::bb || !base || len == 0 || at < from
            || at + len * sizeof(double) > from + baseLen * sizeof(double))
            return false;
        const std::size_t start = std::size_t(x - base);
        if (tailDone.empty()) {
            tailMean.assign(baseLen, 0);
            tailDeviation.assign(baseLen, 0);
            tailDone.assign(baseLen, false);
        }
        const std::size_t k = std::size_t(period);
        for (std::size_t b = start + k - 1; b < start + len; ++b)
            if (!tailDone[b]) {
                tailDeviation[b] = indicator_utils::stddevOf(base + (b + 1 - k), k, period, &tailMean[b]);
                tailDone[b] = true;
            }
        bollingerOutputsInto(out, x, len, period, tailMean.data() + start, tailDeviation.data() + start);
        return true;
    }
};


// The output map of the node's evaluation, built once for all its readers.
[[maybe_unused]] static void ensureMap(const IndicatorNode& n)
{
    if (n.map && n.mapFor == n.evaluations)
        return;
    for (const IndicatorNode::Reader& r : n.readers) {
        const Json* v = n.map ? n.map->if_contains(r.port->name) : nullptr;
        *r.slot = v ? *v : Json();
        *r.ref = nullptr;
    }
    n.readers.clear();
    if (n.input.k == FValue::K::dseries) {
        if (!n.map)
            n.map.emplace();
        if (n.bollingerMap(n.input.dp(), std::size_t(n.input.len), *n.map))
            n.mapFor = n.evaluations;
    }
    if (!n.map || n.mapFor != n.evaluations) {
        JsonObject inputs;
        IndicatorSeriesView typed{"series", nullptr, 0};
        const bool numbers = n.input.k == FValue::K::dseries;  // handed over in place
        if (numbers)
            typed = {"series", n.input.dp(), std::size_t(n.input.len)};
        else if (n.input.present())
            inputs["series"] = toJsonValue(n.input);
        BlueprintRuntimeState unused;  // these evaluators keep no state
        const BlueprintIndicatorContext context{n.nodeId, *n.params, inputs, unused,
                                                std::span<const IndicatorSeriesView>(&typed, numbers ? 1 : 0)};
        n.map = n.evaluator(context);
        n.mapFor = n.evaluations;
    }
}


// A chart node the chart draws, or an indicator the registry's evaluator works out: its inputs as the engine
// collects them (for a chart node: the typed values taken when the pass reaches it, the outputs of other chart
// nodes when the chart evaluates it).
struct ChartInput
{
    std::string to;   // the input port
    int node = -1;    // the source; -1: a node the pass does not evaluate
    int port = -1;    // a typed source's port (-1: a chart source, or a port the source never gives)
    std::string key;  // a chart source's output
    int multi = -1;   // the index of a multi port in multiKeys
    bool lend = false;  // an indicator's value is lent to the chart call, the only one at its key
    bool typable = false;  // an indicator's series input, the only one at its key: handed over as numbers
    // An indicator's value read by a node of the app's chart that reads nothing of it but its number (a plot's value
    // in a replay, the bounds and prices of boxes, levels, lines and horizontal lines, the values a table with its
    // labels on the left shows, the price of a marker or shape, a background's bars ago): given as a map of that
    // number alone, the map of all its outputs never built.
    bool numberOnly = false;
};

struct ChartNode
{
    const BlueprintNodeInstance* node = nullptr;
    SchemaPtr schema;
    std::vector<ChartInput> inputs;
    std::vector<std::pair<std::string, Json>> defaults;  // the type defaults of the schema's inputs, in its order
    std::vector<std::string> multiKeys;
    JsonArray connectedPorts;
    bool eventPort = false;   // on the event path its "eventIn" is set
    bool suppressed = false;  // its data-pass evaluation draws nothing
    bool refreshed = false;   // evaluated again after the event flow
    bool drawsNothingWithoutEvent = false;  // the app's chart draws nothing for it without an event, whatever its inputs
    BlueprintChartOutputs::Kind kind{};     // its schema's kind for the app's chart
    int quietWhenFalse = -1;  // the input whose flag false has the app's chart draw nothing for it, whatever the rest
    JsonObject quietInputs;   // that input alone, false, and its port connected
    std::shared_ptr<const JsonObject> out;  // its outputs of bar outBar (a plot's shared with its params)
    qint64 outBar = -1;
    // A plot of a number or a fill of two chart sources, without a colour input: the app's chart appends its point
    // typed where it can, given the value (a plot's) or the sources' references (a fill's) of these inputs.
    enum class Typed : char { none, plot, fill };
    Typed typed = Typed::none;
    int typedInputs[2] = {-1, -1};
    BlueprintIndicatorRegistry::Evaluator evaluator = nullptr;  // an indicator's
    bool keepsState = false;  // the indicator keeps its values under its own keys of the state map
    ValuePool pool;  // the texts of an indicator's typed outputs
    // Per input: the list of the last candle window lent to the chart, slid along to the next bar's window, and
    // the values it was made from.
    std::vector<Json> windows;
    std::vector<std::pair<const double*, std::size_t>> windowSources;
    // The inputs of its last chart call with "eventIn" set ([1]) and without ([0]), written over in place by a call
    // whose inputs have the same keys: which inputs had a value, where each one's key stands in the map and, for an
    // input of a multi port, its place in that port's list.
    struct Drawn
    {
        JsonObject map;
        std::vector<char> shape;
        std::vector<std::size_t> at, elements;
        bool inPlace = false;  // no multi port shares its key with another input
        // The source output a chart source's value at its own key was last copied from or found equal to: while
        // the source gives that very output (outputs are never changed once given), its slot holds that value.
        std::vector<std::shared_ptr<const JsonObject>> sourcedFrom;
        std::vector<char> ownKey;  // no other input writes the key
    };
    Drawn drawn[2];
    // ADX whose close, high and low are windows of one length of the candle lists: the values of a block of
    // consecutive windows worked out at once (the inputs' indices and lists; the block's window length and first
    // window's start).
    struct AdxRoll
    {
        std::int64_t period = 14;
        std::size_t inputs[3] = {};
        const double* base[3] = {};
        std::size_t baseLen = 0;
        std::size_t window = 0;  // the Get OHLCV limit: the length of every window but the first ones
        std::size_t len = 0;
        qint64 blockStart = -1;
        std::vector<double> block;
    };
    std::optional<AdxRoll> adx;
};

// The list of the doubles x[0, n) as toJsonValue makes it, from the list of an earlier window when it holds them
// shifted by one bar, or the same ones, or one fewer (taken over, else made anew).
// source: where kept was last made from, when it holds those values as made (the candle lists stay as they are for
// the run, so a window one bar on slides it without comparing); cleared until the caller sets it again.
[[maybe_unused]] static Json slidWindow(Json& kept, const double* x, std::size_t n, std::pair<const double*, std::size_t>& source)
{
    const auto same = [](const Json& j, double d) {
        return j.is_double() && std::bit_cast<std::uint64_t>(j.get_double()) == std::bit_cast<std::uint64_t>(d);
    };
    const auto [from, count] = std::exchange(source, {nullptr, 0});
    if (from && kept.is_array() && kept.get_array().size() == count) {
        JsonArray& a = kept.get_array();
        if (n > 0 && n == count && x == from + 1) {
            a.erase(a.begin());
            a.emplace_back(x[n - 1]);
            return std::move(kept);
        }
        if (n == count && x == from)
            return std::move(kept);
        if (n > 0 && n == count + 1 && x == from) {
            a.emplace_back(x[n - 1]);
            return std::move(kept);
        }
    }
    if (kept.is_array()) {
        JsonArray& a = kept.get_array();
        const auto matches = [&](std::size_t from, std::size_t count) {
            for (std::size_t i = 0; i < count; ++i)
                if (!same(a[from + i], x[i]))
                    return false;
            return true;
        };
        if (n > 0 && a.size() == n && matches(1, n - 1)) {
            a.erase(a.begin());
            a.emplace_back(x[n - 1]);
            return std::move(kept);
        }
        if (a.size() == n && matches(0, n))
            return std::move(kept);
        if (n > 0 && a.size() + 1 == n && matches(0, n - 1)) {
            a.emplace_back(x[n - 1]);
            return std::move(kept);
        }
    }
    JsonArray a;
    a.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        a.emplace_back(x[i]);
    return a;
}

// The number of a series value {"value": x, "series": [..., x]} (an indicator's output as its evaluator makes it),
// which reads as x whether its value or its list's last element is taken; null for any other value.
[[maybe_unused]] static const Json* seriesValueNumber(const Json& v)
{
    if (!v.is_object() || v.get_object().size() != 2)
        return nullptr;
    const auto* e = v.get_object().begin();
    if (e[0].key() != "value" || e[1].key() != "series" || !e[0].value().is_double() || !e[1].value().is_array())
        return nullptr;
    const JsonArray& series = e[1].value().get_array();
    if (series.empty() || !series.back().is_double()
        || std::bit_cast<std::uint64_t>(series.back().get_double()) != std::bit_cast<std::uint64_t>(e[0].value().get_double()))
        return nullptr;
    return &e[0].value();
}

struct FNode
{
    // What a pass reads at every bar comes first, in few cache lines.
    Kind kind = Kind::passThrough;
    bool hasConst = false, hasConst2 = false;
    bool whenConnected = false;
    bool enabled = true;
    bool orderCategory = false;
    bool keptIntent = false;                   // an intent made in this pass, kept when reached without the event
    bool idleWithoutEvent = false;             // reached without the event, its evaluation changes nothing read
    int op = 0;
    int slot1 = -1, slot2 = -1, slot3 = -1;
    // Parameters and state cells resolved once.
    double constValue = 0;
    double constValue2 = 0;
    qint64 p1 = 0, p2 = 0;
    std::vector<FValue> out;
    std::vector<Input> in;  // the inputs this kind reads, in its own order
    std::vector<Flow> flows;
    std::optional<CompiledExpression> expr;
    std::shared_ptr<OhlcvSource> ohlcv;
    std::shared_ptr<IndicatorNode> ind;
    std::shared_ptr<ChartNode> chart;
    // Bar events: the bucket length, the trigger name, the bucket last seen and its start.
    qint64 bucketMs = 60000;
    qint64 bucket = 0, bucketFrom = -1;
    // Position state: the symbol and the cells of its position.
    DoubleSeries priceSeries;
    QString symbol;
    QString id;
    QString schemaName;
    QString text;
    // Order, strategy and risk nodes when the typed pass trades: the typed values the engine's own
    // evaluation of the node reads (source node, its port, the port's name).
    const KindInfo* info = nullptr;
    struct JsonSource
    {
        int node;
        int port;
        std::string name;
    };
    std::vector<JsonSource> jsonSources;
    std::vector<int> riskSources;
    std::vector<FValue> captured;              // risk nodes: the source values of their last evaluation
    std::optional<JsonObject> cachedOutputs;   // risk nodes without connected inputs: their constant descriptor
    // An entry or exit plot: its outputs, the same on every bar (worked out from its params alone).
    std::shared_ptr<const JsonObject> constOut;
    // A close whose one risk rule is the order validation: with no position it asks for nothing and the
    // rule turns it down, so only the capital read it makes on the way is left (margin and liquidation).
    struct FlatClose
    {
        QString symbol;
        int qty = -1, contextSymbol = -1 /* when the symbol is the context's */, initial = -1, realized = -1, unrealized = -1, margin = -1, liquidated = -1;
    };
    std::optional<FlatClose> flatClose;
};

struct Plan
{
    std::vector<FNode> nodes;
    std::vector<int> order;                        // the data pass
    std::vector<int> sources;                      // event sources by priority
    // The event flow of each source, in the order it visits its items: every flow is followed whatever the values,
    // so the items are the same on every bar and only whether the event reached each one varies. An item's
    // followers (the targets of its node's flows, in their order) are the `count` steps from `followers` on.
    struct WalkStep
    {
        int node;
        int port;  // the port of the flow into this item on the node before it, -1 for none
        int followers = 0, count = 0;
    };
    struct Walk
    {
        std::vector<WalkStep> steps;
        std::size_t visited = 0;  // the steps evaluated, at most the visit limit (fewer than steps: over the limit)
    };
    std::vector<Walk> walks;  // by source
    // Protective exits.
    int protQty = -1, protStop = -1, protTarget = -1;
    DoubleSeries protOpen, protHigh, protLow;
    int statsDrawdown = -1, statsWins = -1, statsLosses = -1;
    // Trading bars: order and strategy nodes, intents, risk rules and matching run through the
    // engine's own steps on the state map, the rest of the pass stays typed.
    bool typedTrading = false;
    bool resetOutputs = true;
    std::vector<int> ohlcvNodes, acting;
    std::vector<int> chartRefresh;  // chart nodes evaluated again after the event flow, in the data order
    std::shared_ptr<const PreparedContext> prepared;
    ExecutionConfig execution;
};

// The steps of fillEmaBlock's sixteen-window groups over thirty-two windows at a time in eight four-lane registers:
// each lane the one window's own products and sums (no fused multiply-adds). Gives the windows done, a multiple of 32.
[[maybe_unused]] static __attribute__((target("avx2"), noinline)) std::size_t emaWindowsAvx2(const double* first, const double* scaled,
                                                                     double* out, std::size_t count, qint64 steps,
                                                                     double b)
{
    typedef double V4 __attribute__((vector_size(32)));
    typedef double V4u __attribute__((vector_size(32), aligned(8), may_alias));  // at any double
    constexpr std::size_t kLanes = 32;
    const V4 bv = {b, b, b, b};
    const auto at = [](const double* x) -> const V4u& { return *reinterpret_cast<const V4u*>(x); };
    std::size_t j = 0;
    for (; j + kLanes <= count; j += kLanes) {
        const double* w = first + j;
        const double* x = scaled + j;
        V4 e0 = at(w), e1 = at(w + 4), e2 = at(w + 8), e3 = at(w + 12), e4 = at(w + 16), e5 = at(w + 20),
           e6 = at(w + 24), e7 = at(w + 28);
        for (qint64 t = 1; t < steps; ++t) {
            const double* r = x + t;
            e0 = at(r) + e0 * bv;
            e1 = at(r + 4) + e1 * bv;
            e2 = at(r + 8) + e2 * bv;
            e3 = at(r + 12) + e3 * bv;
            e4 = at(r + 16) + e4 * bv;
            e5 = at(r + 20) + e5 * bv;
            e6 = at(r + 24) + e6 * bv;
            e7 = at(r + 28) + e7 * bv;
        }
        V4u* o = reinterpret_cast<V4u*>(out + j);
        o[0] = e0;
        o[1] = e1;
        o[2] = e2;
        o[3] = e3;
        o[4] = e4;
        o[5] = e5;
        o[6] = e6;
        o[7] = e7;
    }
    return j;
}

} // namespace morvi::backtest_runner
