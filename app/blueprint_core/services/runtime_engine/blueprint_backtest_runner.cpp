// The backtest runner: a prepared, typed form of the pass, with the engine's own order, risk and
// matching steps on bars that trade, and the engine itself where the typed form does not reach.

#include "blueprint_core/services/runtime_engine/blueprint_backtest_runner.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/json/monotonic_resource.hpp>

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/chart_outputs/chart_scene_storage.h"
#include "blueprint_core/services/chart_outputs/chart_typed_items.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/indicators/indicator_evaluators.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"
#include "global/json_identity.h"

namespace morvi {

using namespace blueprint_runtime;

namespace {

// ---- typed values ----

// Trivially copyable and 16 bytes: texts and JSON values point into storage that outlives the
// value (the prepared graph, or the pool of values read from the state, renewed after each engine
// bar). Only the member of the kind is read.
struct FValue
{
    // indicator: an indicator's series value of this bar (its map is built only when read as JSON).
    enum class K : std::uint8_t { absent, null, boolean, integer, number, text, dseries, iseries, json, opaque, indicator };
    K k = K::absent;
    std::int32_t len = 0;  // series: a window of at most the Get OHLCV limit
    union {
        bool b;
        qint64 i = 0;
        double d;
        const void* p;
    };

    const QString& s() const { return *static_cast<const QString*>(p); }
    const Json& j() const { return *static_cast<const Json*>(p); }
    const double* dp() const { return static_cast<const double*>(p); }
    const qint64* ip() const { return static_cast<const qint64*>(p); }

    static FValue boolean(bool v)
    {
        FValue f;
        f.k = K::boolean;
        f.b = v;
        return f;
    }
    static FValue integer(qint64 v)
    {
        FValue f;
        f.k = K::integer;
        f.i = v;
        return f;
    }
    static FValue number(double v)
    {
        FValue f;
        f.k = K::number;
        f.d = v;
        return f;
    }
    static FValue text(const QString* v)
    {
        FValue f;
        f.k = K::text;
        f.p = v;
        return f;
    }
    static FValue json(const Json* v)
    {
        FValue f;
        f.k = K::json;
        f.p = v;
        return f;
    }
    static FValue null()
    {
        FValue f;
        f.k = K::null;
        return f;
    }
    static FValue opaque()
    {
        FValue f;
        f.k = K::opaque;
        return f;
    }
    static FValue indicator(const void* port)
    {
        FValue f;
        f.k = K::indicator;
        f.p = port;
        return f;
    }
    static FValue doubles(const double* v, qint64 n)
    {
        FValue f;
        f.k = K::dseries;
        f.p = v;
        f.len = std::int32_t(n);
        return f;
    }
    static FValue ints(const qint64* v, qint64 n)
    {
        FValue f;
        f.k = K::iseries;
        f.p = v;
        f.len = std::int32_t(n);
        return f;
    }
    bool present() const { return k != K::absent; }
};
static_assert(std::is_trivially_copyable_v<FValue> && sizeof(FValue) == 16);

// Owners of the texts and JSON values typed values point at.
struct ValuePool
{
    std::deque<QString> texts;
    std::vector<std::shared_ptr<const Json>> jsons;
    std::deque<Json> scratch;

    void clear()
    {
        texts.clear();
        jsons.clear();
        scratch.clear();
    }
};

FValue fromShared(const std::shared_ptr<const Json>& p, ValuePool& pool)
{
    if (!p)
        return {};
    const Json& v = *p;
    switch (v.kind()) {
    case boost::json::kind::null: return FValue::null();
    case boost::json::kind::bool_: return FValue::boolean(v.get_bool());
    case boost::json::kind::int64: return FValue::integer(v.get_int64());
    case boost::json::kind::double_: return FValue::number(v.get_double());
    case boost::json::kind::string:
        pool.texts.push_back(fromJsonString(v.get_string()));
        return FValue::text(&pool.texts.back());
    default: pool.jsons.push_back(p); return FValue::json(p.get());
    }
}

FValue fromJsonValue(const Json& v, ValuePool& pool)
{
    return fromShared(std::make_shared<const Json>(v), pool);
}

// The last value and the output map of an indicator's series value (defined with the indicator nodes).
double indicatorLast(const FValue& f);
Json indicatorJson(const FValue& f);

Json toJsonValue(const FValue& f)
{
    switch (f.k) {
    case FValue::K::boolean: return f.b;
    case FValue::K::integer: return std::int64_t(f.i);
    case FValue::K::number: return f.d;
    case FValue::K::text: return jstr(f.s());
    case FValue::K::dseries: {
        JsonArray a;
        a.reserve(std::size_t(f.len));
        for (qint64 x = 0; x < f.len; ++x)
            a.emplace_back(f.dp()[x]);
        return a;
    }
    case FValue::K::iseries: {
        JsonArray a;
        a.reserve(std::size_t(f.len));
        for (qint64 x = 0; x < f.len; ++x)
            a.emplace_back(std::int64_t(f.ip()[x]));
        return a;
    }
    case FValue::K::json: return f.j();
    case FValue::K::indicator: return indicatorJson(f);
    default: return Json();
    }
}

// The UTF-8 of text is these bytes.
bool sameUtf8(const QString& text, std::string_view bytes)
{
    if (std::size_t(text.size()) == bytes.size()) {
        bool ascii = true;
        for (qsizetype i = 0; i < text.size() && ascii; ++i) {
            const char16_t c = text[i].unicode();
            if (c >= 0x80)
                ascii = false;
            else if (char(c) != bytes[std::size_t(i)])
                return false;
        }
        if (ascii)
            return true;
    }
    const QByteArray u = text.toUtf8();
    return std::string_view(u.constData(), std::size_t(u.size())) == bytes;
}

// The JSON value is the scalar f, to the bit.
bool holdsScalar(const Json& v, const FValue& f)
{
    switch (f.k) {
    case FValue::K::null: return v.is_null();
    case FValue::K::boolean: return v.is_bool() && v.get_bool() == f.b;
    case FValue::K::integer: return v.is_int64() && v.get_int64() == std::int64_t(f.i);
    case FValue::K::number: {
        if (!v.is_double())
            return false;
        const double d = v.get_double();
        return std::memcmp(&d, &f.d, sizeof d) == 0;
    }
    case FValue::K::text: return v.is_string() && sameUtf8(f.s(), view(v.get_string()));
    default: return false;
    }
}

// Values an expression makes while it runs (the scalar of a JSON value); dropped after each pass.
ValuePool& scratchPool()
{
    thread_local ValuePool pool;
    return pool;
}

double fToDoubleOther(const FValue& v, double fallback)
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

bool fToBoolOther(const FValue& v, bool fallback)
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
inline __attribute__((always_inline)) double fToDouble(const FValue& v, double fallback)
{
    return v.k == FValue::K::number ? v.d : fToDoubleOther(v, fallback);
}

inline __attribute__((always_inline)) bool fToBool(const FValue& v, bool fallback)
{
    return v.k == FValue::K::boolean ? v.b : fToBoolOther(v, fallback);
}

qint64 fToInt(const FValue& v, qint64 fallback)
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
FValue fResolveScalar(const FValue& v)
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

double fExprToDoubleOther(const FValue& value)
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

bool fExprToBoolOther(const FValue& value)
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

inline __attribute__((always_inline)) double fExprToDouble(const FValue& v)
{
    return v.k == FValue::K::number ? v.d : fExprToDoubleOther(v);
}

inline __attribute__((always_inline)) bool fExprToBool(const FValue& v)
{
    return v.k == FValue::K::boolean ? v.b : fExprToBoolOther(v);
}

bool fExprEquals(const FValue& a, const FValue& b)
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

const std::vector<KindInfo>& kindTable()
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

struct OhlcvSource
{
    std::shared_ptr<const BacktestOhlcvBundle> bundle;
    std::vector<double> hlc3, ohlc4;  // worked out over the whole bundle only when a typed reader takes them
    IntSeries timeline;
    bool sameTimeframe = true;
    qint64 baseMs = 0;
    qint64 limit = 200;
    QString timeframe;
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

double indicatorLast(const FValue& f)
{
    return static_cast<const IndicatorNode::Port*>(f.p)->last;
}

// The output map of the node's evaluation, built once for all its readers.
void ensureMap(const IndicatorNode& n)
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

Json indicatorJson(const FValue& f)
{
    const auto& port = *static_cast<const IndicatorNode::Port*>(f.p);
    const IndicatorNode& n = *port.node;
    ensureMap(n);
    if (const Json* v = n.map->if_contains(port.name))
        return *v;
    return Json();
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
Json slidWindow(Json& kept, const double* x, std::size_t n, std::pair<const double*, std::size_t>& source)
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
const Json* seriesValueNumber(const Json& v)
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

struct Slot
{
    QString key;
    FValue v;
    bool dirty = false;
    bool journaled = false;
    std::shared_ptr<OhlcvSource> ohlcv;  // a Get OHLCV map, kept as its visible index until written out
    BlueprintRuntimeState::Place place;  // where the state's map holds the key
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
    bool spot = false;
    bool mirror = false;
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

// An event queue held outside the state map between its readers: the pass only appends to it.
// Entries the typed bars add stay typed until the queue is written out.
struct HeldQueue
{
    struct Entry
    {
        std::variant<std::shared_ptr<const Json>, OrderEventFacts, PositionEventFacts> value;
        qint64 seq = 0;
    };
    QString key;
    bool loaded = false;  // entries and seq hold the queue (the state's copy may be behind)
    bool dirty = false;   // the state's copy is behind
    qint64 seq = 0;
    std::deque<Entry> entries;
};

// The steps of fillEmaBlock's sixteen-window groups over thirty-two windows at a time in eight four-lane registers:
// each lane the one window's own products and sums (no fused multiply-adds). Gives the windows done, a multiple of 32.
__attribute__((target("avx2"), noinline)) std::size_t emaWindowsAvx2(const double* first, const double* scaled,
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

} // namespace

struct BlueprintBacktestRunner::Impl
{
    BlueprintRuntimeService& service;
    std::shared_ptr<const CompiledBlueprint> compiled;
    BlueprintRuntimeState state;
    bool trace = false;
    bool allowFast = true;
    bool orderViewKeysOnly = false;
    bool planTried = false;
    std::optional<Plan> plan;
    QString refusal;
    qint64 fast = 0, engine = 0, tradingBars = 0;

    ValuePool planPool;   // defaults of the prepared graph
    ValuePool statePool;  // values read from the state, renewed after each engine bar
    std::vector<Slot> cells;
    QHash<QString, int> slotIndex;
    std::vector<std::pair<int, std::pair<FValue, bool>>> saved;
    bool indexDirty = false;
    // Typed writes are journaled only while a bar can still leave the typed pass halfway.
    bool journal = true;
    qint64 lastIndex = -1;
    std::vector<int> walkEvents;  // whether the event reached each step of the walk under way
    HeldQueue orderQueue{kOrderQueue}, positionQueue{kPositionQueue};
    // A strategy entry or close evaluated on inputs the typed pass gives (by node index).
    struct StrategyOrder
    {
        StrategyOrderSetup setup;
        struct Link
        {
            std::string port;
            int node;
            int out;  // the typed source's output port; -1: a risk node's descriptor
            bool multi;
        };
        std::vector<Link> links;  // into the ports it reads, in the order the engine gathers them
        bool riskOnPlot = false;  // a risk node's descriptor links into the plot port
        std::vector<std::pair<std::string, Json>> defaults;
        static constexpr const char* kPorts[4] = {"symbol", "price", "plot", "riskInputs"};
        std::optional<Json> kept[4];  // a port's list of constant risk descriptors, once made
    };
    std::unordered_map<int, StrategyOrder> strategyOrders;
    QHash<QString, std::shared_ptr<const JsonObject>> constOutputs;  // the plan's nodes of constant outputs
    // A bar that trades: the engine's pass over the state map (only once nothing can send the bar
    // back to the engine).
    EngineDeps deps;
    bool appChart = false;  // the chart is the app's own
    std::optional<RuntimePass> pass;
    std::vector<BlueprintRuntimeDiagnostic> diags;
    // The chart nodes the bar reached, with the typed values they read: drawn once nothing can send the bar
    // back to the engine (the scene is written in place, with no journal).
    struct ChartCall
    {
        int node;
        bool eventIn, setEventIn, suppress;
        // Only its output is taken, no input collected: no event for a node idle without one (idle), its gate
        // input false (gated).
        bool idle, gated;
        std::vector<std::optional<Json>> values;
        std::vector<const IndicatorNode::Port*> lent;  // the values read from an indicator's map when drawn
        std::vector<FValue> windows;  // the candle windows made into lists when drawn (see ChartNode::windows)
        // The inputs given as a map of a number alone: the number is kept in values, its map made when drawn
        // (written into the map the last call drew with, when it holds one).
        std::vector<char> numbers;
        // The values read from a registry indicator's outputs, with the outputs they lie in: copied into the
        // map the last call drew with when drawn (its lists kept), else copied into values.
        std::vector<const Json*> shared;
        std::vector<std::shared_ptr<const JsonObject>> sharedFrom;
    };
    // The bar's calls are the first chartCallCount; the ones after keep their lists' buffers for the next bars.
    std::vector<ChartCall> chartCalls;
    std::size_t chartCallCount = 0;
    std::vector<const IndicatorNode*> lenders;  // the indicators with readers among chartCalls

    void dropChartCalls()
    {
        for (const IndicatorNode* n : lenders)
            n->readers.clear();
        lenders.clear();
        chartCallCount = 0;
    }
    // The output ports of the registry's indicators that run on typed values (the plan points into them).
    std::deque<std::vector<std::string>> indicatorPorts;
    std::deque<KindInfo> indicatorInfos;
    bool walking = false;
    bool drawing = false;   // the chart is drawing: a failure now is the run's
    bool reabsorb = false;  // the caller wrote the state between bars
    // The keys written into the state since the step began, while each write is known (a typed bar that neither
    // trades nor draws writes only through materialize).
    bool writesKnown = false;
    QStringList writes;
    void unknownWrites()
    {
        writesKnown = false;
        writes.clear();
    }
    void noteWrite(const QString& key)
    {
        if (writesKnown)
            writes.push_back(key);
    }

    Impl(BlueprintRuntimeService& s, std::shared_ptr<const CompiledBlueprint> c, BlueprintRuntimeState st, bool t, bool a)
        : service(s), compiled(std::move(c)), state(std::move(st)), trace(t), allowFast(a)
    {
    }

    // ---- cells ----

    int slotFor(const QString& key)
    {
        if (const auto it = slotIndex.constFind(key); it != slotIndex.cend())
            return *it;
        Slot s;
        s.key = key;
        s.v = fromShared(state.shared(key), statePool);
        cells.push_back(std::move(s));
        slotIndex.insert(key, int(cells.size()) - 1);
        return int(cells.size()) - 1;
    }

    __attribute__((always_inline)) void write(int slot, FValue v)
    {
        Slot& s = cells[std::size_t(slot)];
        if (journal && !s.journaled)
            journalCell(slot);
        s.v = v;
        s.dirty = true;
    }

    __attribute__((noinline)) void journalCell(int slot)
    {
        Slot& s = cells[std::size_t(slot)];
        s.journaled = true;
        saved.push_back({slot, {s.v, s.dirty}});
    }

    void commit()
    {
        for (const auto& entry : saved)
            cells[std::size_t(entry.first)].journaled = false;
        saved.clear();
    }

    void rollback()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            Slot& s = cells[std::size_t(it->first)];
            s.v = std::move(it->second.first);
            s.dirty = it->second.second;
            s.journaled = false;
        }
        saved.clear();
    }

    static JsonObject ohlcvMap(const OhlcvSource& src, qint64 v)
    {
        const BacktestOhlcvBundle& b = *src.bundle;
        const qint64 from = std::max<qint64>(0, v - src.limit + 1);
        const qint64 to = v + 1;
        auto arr = [&](const std::vector<double>& s) {
            JsonArray a;
            a.reserve(std::size_t(to - from));
            for (qint64 x = from; x < std::min<qint64>(to, qint64(s.size())); ++x)
                a.emplace_back(s[std::size_t(x)]);
            return a;
        };
        JsonArray t, hlc3, ohlc4;
        hlc3.reserve(std::size_t(to - from));
        ohlc4.reserve(std::size_t(to - from));
        for (qint64 x = from; x < to; ++x) {
            const std::size_t k = std::size_t(x);
            t.emplace_back(std::int64_t(b.openTimes[k]));
            hlc3.emplace_back((b.high[k] + b.low[k] + b.close[k]) / 3);
            ohlc4.emplace_back((b.open[k] + b.high[k] + b.low[k] + b.close[k]) / 4);
        }
        return JsonObject{{"open", arr(b.open)},   {"high", arr(b.high)},   {"low", arr(b.low)},
                          {"close", arr(b.close)}, {"hlc3", std::move(hlc3)}, {"ohlc4", std::move(ohlc4)},
                          {"volume", arr(b.volume)}, {"time", std::move(t)}};
    }

    // The value this runner last wrote under "backtest.index": written over in place while only the state holds it.
    std::shared_ptr<Json> indexValue;
    // The state still holds indexValue under that key: nothing wrote the key since, nor replaced the state (checked
    // with no look-up).
    bool indexHeld = false;

    static const QString& indexKey()
    {
        static const QString key = QStringLiteral("backtest.index");
        return key;
    }

    void setIndex(qint64 index)
    {
        const QString& key = indexKey();
        noteWrite(key);
        if (indexHeld && indexValue.use_count() == 2 && state.ownsValues()) {
            *indexValue = std::int64_t(index);
            return;
        }
        std::shared_ptr<const Json>* slot = state.sharedSlot(key);
        indexHeld = true;
        if (slot && indexValue && slot->get() == indexValue.get() && indexValue.use_count() == 2) {
            *indexValue = std::int64_t(index);
            return;
        }
        indexValue = std::make_shared<Json>(std::int64_t(index));
        if (slot)
            *slot = indexValue;
        else
            state.setShared(key, indexValue);
    }

    // A write the runner does not follow key by key may have reached "backtest.index".
    void indexMayHaveChanged() { indexHeld = false; }

    // The cells whose keys a caller between bars reads (all while `betweenPrefixes` is empty).
    QStringList betweenPrefixes;
    std::vector<char> betweenCells;
    std::vector<std::size_t> betweenList;  // the cells betweenCells marks, in their order
    // A value the market and order-direction flags of the plan read was written since they were read.
    bool marketWritten = false;

    static bool readByMarketFlags(const QString& key)
    {
        return key.startsWith(u"context.") || key.startsWith(u"risk.");
    }

    void markBetweenCells()
    {
        while (betweenCells.size() < cells.size()) {
            const QString& key = cells[betweenCells.size()].key;
            const bool read = std::any_of(betweenPrefixes.cbegin(), betweenPrefixes.cend(),
                                          [&](const QString& p) { return key.startsWith(p); });
            if (read)
                betweenList.push_back(betweenCells.size());
            betweenCells.push_back(read);
        }
    }

    bool readBetweenBars(std::size_t cell)
    {
        if (betweenPrefixes.isEmpty())
            return true;
        markBetweenCells();
        return betweenCells[cell] != 0;
    }

    // Writes the cells the typed bars changed into the state map; without held the Get OHLCV maps and the
    // event queues the runner holds stay unwritten, and so do the cells no caller between bars reads; each cell
    // written holds what it reads back from the map (the next bar then reads again only what the caller changed).
    void materialize(bool held = true)
    {
        if (held)
            unknownWrites();
        // Between bars with prefixes given only the cells they mark are written.
        const bool listed = !held && !betweenPrefixes.isEmpty();
        if (listed)
            markBetweenCells();
        const std::size_t count = listed ? betweenList.size() : cells.size();
        for (std::size_t at = 0; at < count; ++at) {
            const std::size_t x = listed ? betweenList[at] : at;
            Slot& s = cells[x];
            if (!s.dirty)
                continue;
            if (!held && s.ohlcv && s.v.k == FValue::K::integer)
                continue;
            if (!held && !readBetweenBars(x))
                continue;
            s.dirty = false;
            noteWrite(s.key);
            marketWritten = marketWritten || readByMarketFlags(s.key);
            if (s.key == indexKey())
                indexMayHaveChanged();
            if (s.ohlcv && s.v.k == FValue::K::integer) {
                auto p = std::make_shared<const Json>(ohlcvMap(*s.ohlcv, s.v.i));
                state.setShared(s.key, p);
                s.v = fromShared(p, statePool);
            } else if (s.v.k == FValue::K::absent) {
                state.remove(s.key);
            } else if (!held) {
                // Most cells a bar writes hold again what the map holds: those keep the map's value.
                std::shared_ptr<const Json>* stored = state.sharedSlot(s.key, s.place);
                if (stored && *stored && holdsScalar(**stored, s.v)) {
                    if (s.v.k == FValue::K::text)
                        s.v = fromShared(*stored, statePool);
                    continue;
                }
                auto p = std::make_shared<const Json>(toJsonValue(s.v));
                if (stored)
                    *stored = p;
                else
                    state.setShared(s.key, p);
                s.v = fromShared(p, statePool);
            } else {
                state.set(s.key, toJsonValue(s.v));
            }
        }
        if (indexDirty) {
            setIndex(lastIndex);
            indexDirty = false;
            if (!held) {
                if (indexCellFor != cells.size()) {
                    const auto it = slotIndex.constFind(indexKey());
                    indexCell = it != slotIndex.cend() ? *it : -1;
                    indexCellFor = cells.size();
                }
                // The cell holds the index just set (the map's value is the one held), no look-up needed.
                if (indexCell >= 0) {
                    Slot& s = cells[std::size_t(indexCell)];
                    s.v = fromShared(indexValue, statePool);
                    s.dirty = false;
                }
            }
        }
        for (HeldQueue* q : {&orderQueue, &positionQueue}) {
            if (!q->dirty || !held)
                continue;
            JsonArray list(boost::json::make_shared_resource<boost::json::monotonic_resource>());
            list.reserve(q->entries.size());
            for (const auto& e : q->entries) {
                if (const auto* json = std::get_if<std::shared_ptr<const Json>>(&e.value)) {
                    list.push_back(**json);
                    continue;
                }
                const auto* order = std::get_if<OrderEventFacts>(&e.value);
                JsonObject o = order ? eventPayload(*order, list.storage()) : eventPayload(std::get<PositionEventFacts>(e.value), list.storage());
                o["_seq"] = e.seq;
                list.push_back(std::move(o));
            }
            state.set(q->key, std::move(list));
            state.set(eventQueueSeqKey(q->key), q->seq);
            q->dirty = false;
        }
    }

    // Writes the changed cells into the state map before the engine's steps read it, the Get OHLCV
    // maps left for later; each cell written is journaled so a failed bar can still go back.
    void flush(qint64 index)
    {
        for (std::size_t x = 0; x < cells.size(); ++x) {
            Slot& s = cells[x];
            if (!s.dirty || s.ohlcv)
                continue;
            if (journal && !s.journaled) {
                s.journaled = true;
                saved.push_back({int(x), {s.v, s.dirty}});
            }
            if (s.key == indexKey())
                indexMayHaveChanged();
            if (s.v.k == FValue::K::absent) {
                state.remove(s.key);
            } else if (std::shared_ptr<const Json>* slot = state.sharedSlot(s.key, s.place)) {
                // A JSON value held (one look-up): kept where it is this value and no one else holds it, else
                // replaced as set() would.
                if (!*slot || !holdsScalar(**slot, s.v) || slot->use_count() != 1)
                    *slot = std::make_shared<const Json>(toJsonValue(s.v));
            } else {
                state.set(s.key, toJsonValue(s.v));
            }
            s.dirty = false;
        }
        setIndex(index);
    }

    template <typename Facts>
    void push(HeldQueue& q, Facts&& facts)
    {
        if (!q.loaded) {
            const auto seq = numberedEventQueueSeq(state, q.key);
            if (!seq) {
                JsonObject payload = eventPayload(facts);
                pushEventPayload(payload, q.key, state);  // renumbered by the engine first
                return;
            }
            q.entries.clear();
            if (const Json& raw = state.value(q.key); raw.is_array())
                for (const Json& e : raw.get_array())
                    q.entries.push_back({std::make_shared<const Json>(e)});
            q.seq = *seq;
            q.loaded = true;
        }
        q.entries.push_back({std::forward<Facts>(facts), ++q.seq});
        while (q.entries.size() > std::size_t(kMaxQueueEntries))
            q.entries.pop_front();
        q.dirty = true;
    }

    // The order and position updates of a trading bar's intents (as appendOrderAndPositionEvents).
    void pushEvents(qint64 nowMs, const std::vector<BlueprintRuntimeOrderIntent>& intents)
    {
        if (intents.empty())
            return;
        for (const auto& i : intents)
            push(orderQueue, orderEventFacts(i, nowMs));
        for (PositionEventFacts& f : positionEventFacts(nowMs, intents, state))
            push(positionQueue, std::move(f));
    }

    void readBack(Slot& s)
    {
        s.v = fromShared(state.shared(s.key), statePool);
        s.dirty = false;
    }

    // The cell of "backtest.index" (-1: none), looked up again once cells were added.
    int indexCell = -1;
    std::size_t indexCellFor = std::size_t(-1);

    // The keys the caller wrote between bars lately, with their cells (-1: none) and whether the market flags read
    // them. A key is known by its text's buffer, held here so that no other text takes its place; the cells are
    // looked up again once cells were added.
    struct KnownKey
    {
        QString key;
        int cell;
        bool market;
    };
    std::vector<KnownKey> knownKeys;
    std::size_t knownKeysFor = 0;
    QStringList spareLog;  // a change log read, its room handed to the next one

    const KnownKey& knownKey(const QString& key)
    {
        constexpr std::size_t kKnown = 32;
        if (knownKeysFor != cells.size()) {
            knownKeys.clear();
            knownKeysFor = cells.size();
        }
        for (const KnownKey& k : knownKeys)
            if (k.key.constData() == key.constData() && k.key.size() == key.size())
                return k;
        const auto it = slotIndex.constFind(key);
        KnownKey k{key, it != slotIndex.cend() ? *it : -1, readByMarketFlags(key)};
        if (knownKeys.size() == kKnown)
            knownKeys.erase(knownKeys.begin());
        knownKeys.push_back(std::move(k));
        return knownKeys.back();
    }

    // After the caller had the state between bars: reads back the cells it wrote, or every cell when the state
    // cannot tell which (or the values read since the last full read fill the pool).
    void absorbBetweenBars()
    {
        constexpr std::size_t kPooled = 256;
        std::optional<QStringList> changed = state.takeChangeLog();
        if (!changed || statePool.texts.size() + statePool.jsons.size() > kPooled) {
            // Every cell is read back: those the caller was not given first go to the map.
            const QStringList given = std::exchange(betweenPrefixes, {});
            materialize(false);
            betweenPrefixes = given;
            absorb(true);
            return;
        }
        for (const QString& key : *changed) {
            if (key == indexKey())
                indexMayHaveChanged();
            const KnownKey& k = knownKey(key);
            marketWritten = marketWritten || k.market;
            if (k.cell >= 0) {
                Slot& s = cells[std::size_t(k.cell)];
                if (s.ohlcv && s.dirty)
                    continue;
                // Read where the key last stood while the map is this state's own (the log is stopped: no write
                // is logged).
                if (std::shared_ptr<const Json>* slot = state.ownsValues() ? state.sharedSlot(key, s.place) : nullptr) {
                    s.v = fromShared(*slot, statePool);
                    s.dirty = false;
                } else {
                    readBack(s);
                }
            }
        }
        spareLog = std::move(*changed);
        if (plan && marketWritten) {
            plan->spot = isSpotRuntimeMarket(state);
            plan->mirror = shouldMirrorStrategyPositionView(state);
        }
        marketWritten = false;
    }

    // Reads every slot back after the engine ran a bar, or after a trading bar's engine steps
    // (the Get OHLCV maps not yet written stay as they are, the held queues stay held).
    void absorb(bool afterTrading = false)
    {
        indexMayHaveChanged();
        statePool.clear();
        // Each key read where it last stood while the map is this state's own (no log runs within a step).
        const bool own = state.ownsValues();
        for (Slot& s : cells) {
            if (afterTrading && s.ohlcv && s.dirty)
                continue;
            if (std::shared_ptr<const Json>* slot = own ? state.sharedSlot(s.key, s.place) : nullptr)
                s.v = fromShared(*slot, statePool);
            else
                s.v = fromShared(state.shared(s.key), statePool);
            s.dirty = false;
        }
        if (!afterTrading)
            for (HeldQueue* q : {&orderQueue, &positionQueue}) {
                q->loaded = q->dirty = false;
                q->entries.clear();
            }
        if (plan) {
            plan->spot = isSpotRuntimeMarket(state);
            plan->mirror = shouldMirrorStrategyPositionView(state);
        }
        marketWritten = false;
    }

    BlueprintRuntimeExecuteResult engineStep(qint64 index, qint64 nowMs)
    {
        materialize();
        unknownWrites();
        // Given up to the pass, so what only the runner holds (the chart scene) grows in place.
        BlueprintRuntimeState given = std::move(state);
        state = BlueprintRuntimeState();
        given.set(indexKey(), std::int64_t(index));
        BlueprintRuntimeExecuteResult r = service.executeBacktestPass(compiled, trace, std::move(given), nowMs);
        state = std::move(r.nextRuntimeState);
        r.nextRuntimeState = BlueprintRuntimeState();
        ++engine;
        absorb();
        if (!planTried) {
            planTried = true;
            if (allowFast && !trace)
                buildPlan(nowMs);
            else
                refusal = trace ? QStringLiteral("traces are on") : QStringLiteral("the fast path is off");
        }
        return r;
    }

    // ---- building the plan ----

    bool refuse(const QString& why)
    {
        refusal = why;
        plan.reset();
        return false;
    }

    bool buildPlan(qint64 nowMs)
    {
        const BlueprintRuntimeService::Options& o = service.options();
        const auto prepared = service.prepare(compiled);
        if (!prepared || !prepared->mainGraph)
            return refuse(QStringLiteral("no main graph"));
        if (prepared->graphContexts.size() != 1)
            return refuse(QStringLiteral("more than one graph"));
        const GraphContext& g = *prepared->mainGraph;
        deps = EngineDeps{o.catalog, o.gateway.get(), o.indicators.get(), o.chart.get()};
        appChart = dynamic_cast<const BlueprintChartOutputs*>(o.chart.get()) != nullptr;
        BlueprintRuntimeState scratch = state;
        RuntimePass probe(deps, scratch, nowMs, QStringLiteral("backtest"));

        Plan p;
        QHash<QString, int> index;
        // Nodes the pass evaluates: those of the main graph with a schema.
        for (const QString& id : g.dataOrder) {
            const SchemaPtr schema = g.schemasByNodeId.value(id);
            if (!schema || !g.nodesById.contains(id) || index.contains(id))
                continue;
            index.insert(id, int(p.nodes.size()));
            FNode n;
            n.id = id;
            n.schemaName = schema->name;
            p.nodes.push_back(std::move(n));
        }
        for (const QString& id : g.dataOrder)
            if (const auto it = index.constFind(id); it != index.cend() && !std::count(p.order.begin(), p.order.end(), *it))
                p.order.push_back(*it);
        auto portsOf = [](const KindInfo* k) { return k ? k->outputs : std::vector<const char*>{}; };
        std::vector<const KindInfo*> infos(p.nodes.size(), nullptr);
        for (std::size_t x = 0; x < p.nodes.size(); ++x) {
            FNode& n = p.nodes[x];
            const SchemaPtr schema = g.schemasByNodeId.value(n.id);
            const QString& sid = schema->id;
            for (const auto& k : kindTable())
                if (sid == QLatin1String(k.schemaId))
                    infos[x] = &k;
            // The registry is offered every node first: what it evaluates only the engine runs, but for
            // the stateless indicators of the app's own registry.
            const bool ownIndicator = infos[x] && infos[x]->kind == Kind::indicator;
            const bool appRegistry = o.indicators && dynamic_cast<const BlueprintIndicatorRegistry*>(o.indicators.get());
            if (o.indicators && o.indicators->handles(sid) && !(ownIndicator && appRegistry)) {
                // The app's evaluators run on the typed values; those keeping values of their own in the state map
                // write them there as in the engine's pass.
                if (!appRegistry || !BlueprintIndicatorRegistry::find(sid))
                    return refuse(QStringLiteral("an indicator registry evaluates node %1 (%2)").arg(n.id, sid));
                auto& names = indicatorPorts.emplace_back();
                for (const auto& port : schema->outputs)
                    names.push_back(toStd(port.key));
                KindInfo& info = indicatorInfos.emplace_back(KindInfo{"", Kind::indicatorCall, {}});
                for (const std::string& name : names)
                    info.outputs.push_back(name.c_str());
                infos[x] = &info;
            }
            if (ownIndicator && !(o.indicators && o.indicators->handles(sid)))
                infos[x] = nullptr;  // the engine's own handling: passes nothing on
            n.info = infos[x];
            n.orderCategory = schema->category == BlueprintNodeCategory::order || schema->category == BlueprintNodeCategory::function;
            if (infos[x]) {
                n.kind = infos[x]->kind;
            } else if (std::any_of(kEmptyChartIds.begin(), kEmptyChartIds.end(), [&](const char* c) { return sid == QLatin1String(c); })) {
                n.kind = Kind::chartEmpty;
            } else if (sid.startsWith(u"indicator.")) {
                n.kind = Kind::passThrough;  // no registry: no outputs
            } else {
                return refuse(QStringLiteral("node %1 (%2) is not covered").arg(n.id, sid));
            }
            if (n.kind == Kind::chartEmpty && o.chart)
                n.kind = Kind::chartCall;
            n.out.assign(portsOf(infos[x]).size(), FValue());
        }
        auto portIndex = [&](int node, const QString& key) {
            const auto ports = portsOf(infos[std::size_t(node)]);
            for (std::size_t k = 0; k < ports.size(); ++k)
                if (key == QLatin1String(ports[k]))
                    return int(k);
            return -1;
        };
        // Values that no typed reader may take: maps the engine builds.
        auto opaquePort = [&](const PortRef& r) {
            if (r.node < 0 || r.port < 0)
                return false;
            const FNode& src = p.nodes[std::size_t(r.node)];
            const char* name = infos[std::size_t(r.node)]->outputs[std::size_t(r.port)];
            return src.kind == Kind::riskNode || src.kind == Kind::orderNode
                   || src.kind == Kind::strategyNode || src.kind == Kind::strategyBlock
                   || QLatin1String(name) == QLatin1String("ohlcv") || QLatin1String(name) == QLatin1String("_message");
        };

        for (std::size_t x = 0; x < p.nodes.size(); ++x) {
            FNode& n = p.nodes[x];
            const SchemaPtr schema = g.schemasByNodeId.value(n.id);
            const BlueprintNodeInstance& node = *g.nodesById.constFind(n.id);
            const std::vector<BlueprintConnection>* incoming = g.incoming(n.id);
            const JsonObject defaults = probe.collectNodeInputs(incoming, *schema);
            auto param = [&](const char* k) -> const Json& { return field(node.params(), k); };
            auto connected = [&](const QString& key) {
                if (incoming)
                    for (const auto& c : *incoming)
                        if (c.toPortKey() == key)
                            return true;
                return false;
            };
            bool refused = false;
            auto input = [&](const QString& key) {
                Input in;
                if (incoming)
                    for (const auto& c : *incoming) {
                        if (c.toPortKey() != key)
                            continue;
                        PortRef r;
                        if (const auto it = index.constFind(c.fromNodeId()); it != index.cend()) {
                            r.node = *it;
                            r.port = portIndex(*it, c.fromPortKey());
                        }
                        if (opaquePort(r))
                            refused = true;
                        if (r.node >= 0 && r.port >= 0)
                            in.sources.push_back(r);
                    }
                const BlueprintPortSchema* port = schema->inputByKey(key);
                if (port && port->multi && connected(key))
                    refused = true;
                if (const Json* d = defaults.if_contains(toStd(key)))
                    in.fallback = fromJsonValue(*d, planPool);
                else if (!connected(key))
                    in.fallback = FValue();  // no such port: the reader's own fallback applies
                else
                    refused = true;
                return in;
            };
            auto constParam = [&](const char* k, double& value) {
                if (hasUsableConstValue(param(k))) {
                    value = toDouble(param(k));
                    return true;
                }
                return false;
            };
            auto textOr = [&](const char* k, const char* fallback) {
                return param(k).is_null() ? QString::fromLatin1(fallback) : textOf(param(k));
            };
            // A symbol fixed for the run: unconnected (its default), or the symbol selector's.
            auto staticSymbol = [&](const QString& key, std::optional<QString>& out) {
                const Input in = input(key);
                for (const PortRef& r : in.sources)
                    if (p.nodes[std::size_t(r.node)].kind != Kind::symbolSelector)
                        return false;
                if (!in.sources.empty()) {
                    QString s = normalizeSymbolOf(state.value(QStringLiteral("backtest.primarySymbol")));
                    if (s.isEmpty())
                        s = normalizeSymbolOf(state.value(QStringLiteral("context.symbol")));
                    out = s.isEmpty() ? QStringLiteral("BTCUSDT") : s;
                    return true;
                }
                if (in.fallback.k == FValue::K::text)
                    out = normalizeSymbol(in.fallback.s());
                else if (in.fallback.k == FValue::K::absent || in.fallback.k == FValue::K::null)
                    out.reset();
                else
                    return false;
                return true;
            };
            const QString contextSymbol = normalizeSymbolOf(state.value(QStringLiteral("context.symbol")));

            switch (n.kind) {
            case Kind::chartPlot: {
                // Worked out from the node's params alone, by the app's chart as by none.
                static BlueprintRuntimeChartOutputs none;
                BlueprintRuntimeChartOutputs* chart = o.chart ? o.chart.get() : &none;
                if (o.chart && !dynamic_cast<const BlueprintChartOutputs*>(o.chart.get()))
                    return refuse(QStringLiteral("a chart of its own evaluates plot %1").arg(n.id));
                BlueprintRuntimeState unused;
                n.constOut = std::make_shared<const JsonObject>(chart->evaluateChartNode(schema->id, false, defaults, node, nowMs, unused));
                break;
            }
            case Kind::barEvent: {
                if (incoming && !incoming->empty())
                    return refuse(QStringLiteral("event %1 has data inputs").arg(n.id));
                QString tf = textOf(field(defaults, "timeframe")).trimmed();
                if (tf.isEmpty())
                    tf = textOf(param("timeframe")).trimmed();
                if (tf.isEmpty()) {
                    const Json& ci = state.value(QStringLiteral("context.interval"));
                    const Json& bi = state.value(QStringLiteral("backtest.interval"));
                    tf = !ci.is_null() ? textOf(ci).trimmed() : !bi.is_null() ? textOf(bi).trimmed() : QStringLiteral("1m");
                }
                tf = normalizeEventTimeframe(tf);
                n.bucketMs = intervalToMilliseconds(tf);
                if (n.bucketMs < 1)
                    n.bucketMs = 60000;
                const char* prefix = schema->id == u"event.on_bar"        ? "event.bar.lastBucket"
                                     : schema->id == u"event.on_bar_open" ? "event.bar_open.lastBucket"
                                                                          : "event.bar_close.lastBucket";
                n.slot1 = slotFor(QString::fromLatin1(prefix) + u'.' + n.id + u'.' + tf);
                n.slot2 = slotFor(QStringLiteral("event.timeframe.") + n.id);
                n.text = tf;
                break;
            }
            case Kind::symbolSelector: {
                QString s = normalizeSymbolOf(state.value(QStringLiteral("backtest.primarySymbol")));
                if (s.isEmpty())
                    s = contextSymbol;
                if (s.isEmpty())
                    s = QStringLiteral("BTCUSDT");
                n.symbol = s;
                n.slot1 = slotFor(QStringLiteral("context.symbol"));
                break;
            }
            case Kind::getOhlcv: {
                std::optional<QString> sym;
                if (!staticSymbol(QStringLiteral("symbol"), sym))
                    return refuse(QStringLiteral("node %1 takes a changing symbol").arg(n.id));
                const QString symbol = sym ? *sym : (!contextSymbol.isEmpty() ? contextSymbol : QStringLiteral("BTCUSDT"));
                if (connected(QStringLiteral("timeframe")))
                    return refuse(QStringLiteral("node %1 takes a changing timeframe").arg(n.id));
                const Json& tin = field(defaults, "timeframe");
                const Json& requested = tin.is_null() ? param("timeframe") : tin;
                const Json& ci = state.value(QStringLiteral("context.interval"));
                const Json& bi = state.value(QStringLiteral("backtest.interval"));
                const QString base = !ci.is_null() ? textOf(ci) : !bi.is_null() ? textOf(bi) : prepared->backtestContext.backtestInterval;
                const QString tf = resolveOhlcvTimeframe(base, requested);
                auto src = std::make_shared<OhlcvSource>();
                src->limit = std::clamp<qint64>(toInt(param("limit"), 200), 20, 1500);
                src->bundle = resolveBacktestOhlcvBundle(state, symbol, jstr(tf));
                if (src->bundle->close.empty())
                    return refuse(QStringLiteral("node %1 has no candles").arg(n.id));
                const BacktestOhlcvBundle& b = *src->bundle;
                const std::size_t len = std::min({b.open.size(), b.high.size(), b.low.size(), b.close.size()});
                if (len != b.close.size() || b.volume.size() != len || b.openTimes.size() != len)
                    return refuse(QStringLiteral("node %1 has uneven candles").arg(n.id));
                const QString sliceBase = resolveOhlcvTimeframe(QStringLiteral("1m"), state.value(QStringLiteral("backtest.interval")));
                const QString resolved = resolveOhlcvTimeframe(sliceBase, jstr(tf));
                src->sameTimeframe = resolved == sliceBase;
                src->baseMs = intervalToMilliseconds(sliceBase);
                src->timeline = stateIntSeries(state, QStringLiteral("backtest.time.") + symbol);
                src->timeframe = tf;
                n.ohlcv = src;
                n.slot1 = slotFor(QStringLiteral("market.ohlcv.") + symbol + u'.' + tf);
                cells[std::size_t(n.slot1)].ohlcv = src;
                break;
            }
            case Kind::positionState: {
                std::optional<QString> sym;
                if (!staticSymbol(QStringLiteral("symbol"), sym))
                    return refuse(QStringLiteral("node %1 takes a changing symbol").arg(n.id));
                QString s = sym ? *sym : contextSymbol;
                if (!sym && s.isEmpty())
                    s = normalizeSymbolOf(state.value(QStringLiteral("backtest.primarySymbol")));
                if (!sym && s.isEmpty())
                    s = QStringLiteral("BTCUSDT");
                n.symbol = s;
                const QString base = QStringLiteral("position.") + s;
                n.slot1 = slotFor(base + QStringLiteral(".qty"));
                n.slot2 = slotFor(base + QStringLiteral(".avgPrice"));
                n.slot3 = slotFor(base + QStringLiteral(".openTimeMs"));
                n.priceSeries = stateSeries(state, QStringLiteral("backtest.series.") + s);
                break;
            }
            case Kind::compare: {
                n.in.push_back(input(QStringLiteral("left")));
                n.hasConst = constParam("rightConst", n.constValue);
                n.in.push_back(input(QStringLiteral("right")));
                const QString op = textOr("operator", ">");
                n.op = op == u"<" ? 1 : op == u">=" ? 2 : op == u"<=" ? 3 : op == u"==" ? 4 : 0;
                break;
            }
            case Kind::booleanAnd:
            case Kind::booleanOr:
                n.in.push_back(input(QStringLiteral("a")));
                n.in.push_back(input(QStringLiteral("b")));
                break;
            case Kind::booleanNot:
            case Kind::castNumber:
            case Kind::castBool:
                n.in.push_back(input(QStringLiteral("value")));
                break;
            case Kind::crossOver:
            case Kind::crossUnder:
                n.in.push_back(input(QStringLiteral("a")));
                n.hasConst = constParam("constValue", n.constValue);
                n.in.push_back(input(QStringLiteral("b")));
                n.slot1 = slotFor(QStringLiteral("prevA.") + n.id);
                n.slot2 = slotFor(QStringLiteral("prevB.") + n.id);
                break;
            case Kind::enterRange:
            case Kind::leaveRange:
                n.in.push_back(input(QStringLiteral("value")));
                n.hasConst = constParam("lowerConst", n.constValue);
                n.in.push_back(input(QStringLiteral("lower")));
                n.hasConst2 = constParam("upperConst", n.constValue2);
                n.in.push_back(input(QStringLiteral("upper")));
                n.slot1 = slotFor(QStringLiteral("signal.range.in.") + n.id);
                break;
            case Kind::breakout:
            case Kind::breakdown:
                n.in.push_back(input(QStringLiteral("value")));
                n.hasConst = constParam("levelConst", n.constValue);
                n.in.push_back(input(QStringLiteral("level")));
                n.slot1 = slotFor(QStringLiteral("signal.level.prev.") + n.id);
                break;
            case Kind::edgeTrigger:
                n.in.push_back(input(QStringLiteral("condition")));
                n.slot1 = slotFor(QStringLiteral("edge.") + n.id);
                break;
            case Kind::ifElse:
                n.in.push_back(input(QStringLiteral("condition")));
                break;
            case Kind::selectValue:
                n.in.push_back(input(QStringLiteral("condition")));
                n.in.push_back(input(QStringLiteral("trueValue")));
                n.in.push_back(input(QStringLiteral("falseValue")));
                break;
            case Kind::boolExpression:
            case Kind::mathExpression: {
                if (g.flowTargets.contains(n.id))
                    return refuse(QStringLiteral("expression %1 sits on an event path").arg(n.id));
                // Variables: every input the node is given, then the aliases.
                QHash<QString, QString> names;  // variable -> input key
                QStringList keys;
                for (const auto& kv : defaults) {
                    const QString k = QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size()));
                    names.insert(k, k);
                    keys.push_back(k);
                }
                if (incoming)
                    for (const auto& c : *incoming)
                        if (!schema->inputByKey(c.toPortKey()))
                            return refuse(QStringLiteral("expression %1 takes an input it does not have").arg(n.id));
                const QStringList vars = BlueprintNodeCatalog::isDynamicExpressionNode(node.schemaId())
                                             ? BlueprintNodeCatalog::resolveDynamicExpressionVariableKeys(node.params(), node.schemaId())
                                             : BlueprintNodeCatalog::expressionVariableKeysForCount(8);
                for (const QString& key : vars) {
                    QString k = key.trimmed().toLower();
                    if (!k.isEmpty())
                        k[0] = k[0].toUpper();
                    const QString alias = textOf(field(node.params(), toStd(QStringLiteral("alias") + k))).trimmed();
                    const QString lower = alias.toLower();
                    if (alias.isEmpty() || lower == u"true" || lower == u"false" || lower == u"pi" || lower == u"e"
                        || lower == u"and" || lower == u"or" || lower == u"not")
                        continue;
                    if (!defaults.contains(toStd(key)))
                        continue;
                    if (!names.contains(alias))
                        keys.push_back(alias);
                    names.insert(alias, key);
                }
                std::vector<QString> varKeys;
                auto resolve = [&](const QString& ident) -> std::optional<int> {
                    QString name;
                    if (names.contains(ident)) {
                        name = ident;
                    } else {
                        int hits = 0;
                        for (const QString& k : keys)
                            if (k.compare(ident, Qt::CaseInsensitive) == 0) {
                                ++hits;
                                name = k;
                            }
                        if (hits == 0)
                            return std::nullopt;
                        if (hits > 1)
                            return -1;
                    }
                    const QString key = names.value(name);
                    if (key == u"__connectedPorts")
                        return -1;
                    const auto it = std::find(varKeys.begin(), varKeys.end(), key);
                    if (it != varKeys.end())
                        return int(it - varKeys.begin());
                    varKeys.push_back(key);
                    return int(varKeys.size()) - 1;
                };
                const Json* e = node.params().if_contains("expression");
                const QString formula = e ? textOf(*e) : QString();
                if (formula.trimmed().isEmpty())
                    return refuse(QStringLiteral("expression %1 is empty").arg(n.id));
                auto tokens = tokenizeExpression(formula);
                if (!tokens)
                    return refuse(QStringLiteral("expression %1 does not parse").arg(n.id));
                n.expr = ExpressionCompiler(std::move(*tokens), resolve).compile();
                if (!n.expr)
                    return refuse(QStringLiteral("expression %1 does not compile").arg(n.id));
                ExpressionLowering(*n.expr).lower(n.kind == Kind::boolExpression);
                for (const QString& key : varKeys)
                    n.in.push_back(input(key));
                break;
            }
            case Kind::gate:
                n.p1 = std::clamp<qint64>(toInt(param("cooldownSec"), 10), 1, 3600);
                n.slot1 = slotFor(QStringLiteral("gate.last.") + n.id);
                break;
            case Kind::oncePerBar:
                n.slot1 = slotFor(QStringLiteral("bar.once.") + n.id);
                break;
            case Kind::varSet:
                n.in.push_back(input(QStringLiteral("value")));
                n.slot1 = slotFor(QStringLiteral("var.") + textOr("key", "signal"));
                break;
            case Kind::varGet:
                n.slot1 = slotFor(QStringLiteral("var.") + textOr("key", "signal"));
                break;
            case Kind::counter:
                n.p1 = toInt(param("initialValue"), 0);
                n.p2 = toInt(param("step"), 1);
                n.slot1 = slotFor(QStringLiteral("counter.") + n.id);
                break;
            case Kind::toolAdd:
            case Kind::toolSub:
            case Kind::toolMul:
            case Kind::toolDiv:
                n.in.push_back(input(QStringLiteral("a")));
                n.in.push_back(input(QStringLiteral("b")));
                break;
            case Kind::strategyNode:
                n.enabled = toBool(param("enabled"), true);
                n.whenConnected = connected(QStringLiteral("when"));
                n.in.push_back(input(QStringLiteral("when")));
                if (schema->id == u"strategy.close" || schema->id == u"strategy.close_all")
                    planFlatClose(g, n, node, defaults, schema->id == u"strategy.close_all");
                break;
            case Kind::strategyBlock:
                n.enabled = toBool(param("enabled"), true);
                break;
            case Kind::indicatorCall:
            case Kind::chartCall: {
                const bool indicatorCall = n.kind == Kind::indicatorCall;
                if (indicatorCall && g.flowTargets.contains(n.id))
                    return refuse(QStringLiteral("indicator %1 sits on an event path").arg(n.id));
                auto cn = std::make_shared<ChartNode>();
                cn->node = &node;
                cn->schema = schema;
                if (indicatorCall) {
                    cn->evaluator = BlueprintIndicatorRegistry::find(schema->id);
                    static const QStringList keeping = {QStringLiteral("indicator.stoch"), QStringLiteral("indicator.stoch_rsi"),
                                                        QStringLiteral("indicator.parabolic_sar"),
                                                        QStringLiteral("indicator.supertrend"), QStringLiteral("indicator.obv")};
                    cn->keepsState = keeping.contains(schema->id);
                }
                for (const auto& port : schema->inputs)
                    if (port.multi)
                        cn->multiKeys.push_back(toStd(port.key));
                QStringList connectedKeys;
                if (incoming)
                    for (const auto& c : *incoming) {
                        if (!connectedKeys.contains(c.toPortKey()))
                            connectedKeys.push_back(c.toPortKey());
                        ChartInput in;
                        in.to = toStd(c.toPortKey());
                        for (std::size_t m = 0; m < cn->multiKeys.size(); ++m)
                            if (cn->multiKeys[m] == in.to)
                                in.multi = int(m);
                        if (const auto it = index.constFind(c.fromNodeId()); it != index.cend()) {
                            const FNode& src = p.nodes[std::size_t(*it)];
                            in.node = *it;
                            if (src.kind == Kind::chartCall) {
                                if (indicatorCall)
                                    return refuse(QStringLiteral("indicator %1 reads a chart node").arg(n.id));
                                in.key = toStd(c.fromPortKey());
                            } else {
                                const PortRef r{*it, portIndex(*it, c.fromPortKey())};
                                if (src.kind == Kind::chartPlot || src.kind == Kind::chartEmpty
                                    || src.kind == Kind::passThrough || r.port < 0 || opaquePort(r))
                                    return refuse(QStringLiteral("node %1 reads a value only the engine builds").arg(n.id));
                                in.port = r.port;
                            }
                        }
                        cn->inputs.push_back(std::move(in));
                    }
                for (const auto& port : schema->inputs) {
                    Json d;
                    switch (port.valueType) {
                    case BlueprintValueType::number:
                    case BlueprintValueType::integer:
                    case BlueprintValueType::doubleType:
                    case BlueprintValueType::timestamp:
                    case BlueprintValueType::price: d = std::int64_t(0); break;
                    case BlueprintValueType::boolType: d = false; break;
                    case BlueprintValueType::symbol: d = "BTCUSDT"; break;
                    case BlueprintValueType::seriesNumber:
                    case BlueprintValueType::ohlcvSeries: d = JsonArray{100.0, 101.0, 102.0}; break;
                    default: break;
                    }
                    cn->defaults.emplace_back(toStd(port.key), std::move(d));
                }
                for (const QString& k : connectedKeys)
                    cn->connectedPorts.push_back(jstr(k));
                cn->eventPort = std::any_of(schema->inputs.begin(), schema->inputs.end(),
                                            [](const auto& port) { return port.flowKind != BlueprintFlowKind::data; })
                                && schema->inputByKey(QStringLiteral("eventIn"));
                const bool chartCategory = !indicatorCall && schema->category == BlueprintNodeCategory::chart;
                cn->refreshed = chartCategory && incoming && !incoming->empty()
                                && RuntimePass::shouldRefreshChartNodeAfterEventFlow(g, incoming);
                cn->suppressed = chartCategory && (g.flowTargets.contains(n.id) || cn->refreshed);
                cn->drawsNothingWithoutEvent = appChart && BlueprintChartOutputs::drawsNothingWithoutEvent(schema->id);
                if (appChart)
                    cn->kind = BlueprintChartOutputs::kindOf(schema->id);
                const std::string_view gate = appChart ? BlueprintChartOutputs::quietWhenFalse(schema->id) : "";
                for (ChartInput& in : cn->inputs) {
                    const bool alone = in.port >= 0 && in.multi < 0
                                       && std::count_if(cn->inputs.begin(), cn->inputs.end(),
                                                        [&](const ChartInput& o) { return o.to == in.to; }) == 1;
                    if (alone && !gate.empty() && in.to == gate) {
                        cn->quietWhenFalse = int(&in - cn->inputs.data());
                        cn->quietInputs[in.to] = false;
                        cn->quietInputs["__connectedPorts"] = JsonArray{in.to.c_str()};
                    }
                    if (!indicatorCall) {
                        in.lend = alone && in.to != "eventIn";
                        const Json* labels = node.params().if_contains("labelPosition");
                        const bool leftLabels = !labels || textOf(*labels).trimmed() != u"top";
                        const auto reads = [&](const char* id, std::initializer_list<std::string_view> ports) {
                            return schema->id == QLatin1String(id)
                                   && std::find(ports.begin(), ports.end(), in.to) != ports.end();
                        };
                        in.numberOnly = in.lend && appChart
                                        && (reads("chart.plots", {"value"}) || reads("chart.box", {"top", "bottom"})
                                            || reads("chart.levels", {"value"}) || reads("chart.hline", {"price"})
                                            || reads("chart.line", {"startValue", "endValue"})
                                            || reads("chart.plotchar", {"value"}) || reads("chart.shapes", {"value"})
                                            || reads("chart.background", {"startValue", "endValue"})
                                            || (schema->id == u"chart.tables" && leftLabels && in.to.starts_with("value")));
                    }
                    else  // every evaluator but bar quality's reads its lists through the context's series readers
                        in.typable = alone && schema->id != u"indicator.bar_quality";
                }
                if (appChart && !cn->suppressed && !cn->eventPort) {
                    const auto at = [&](const char* port) {
                        for (std::size_t k = 0; k < cn->inputs.size(); ++k)
                            if (cn->inputs[k].to == port)
                                return int(k);
                        return -1;
                    };
                    const auto source = [&](int k) {
                        const ChartInput& in = cn->inputs[std::size_t(k)];
                        return in.port < 0 && in.node >= 0 && !in.key.empty() && in.multi < 0;
                    };
                    if (schema->id == u"chart.plots" && cn->inputs.size() == 1 && at("value") == 0
                        && cn->inputs[0].numberOnly) {
                        cn->typed = ChartNode::Typed::plot;
                        cn->typedInputs[0] = 0;
                    } else if (schema->id == u"chart.fill" && cn->inputs.size() == 2 && at("plot1") >= 0
                               && at("plot2") >= 0 && source(0) && source(1)) {
                        cn->typed = ChartNode::Typed::fill;
                        cn->typedInputs[0] = at("plot1");
                        cn->typedInputs[1] = at("plot2");
                    }
                }
                n.chart = std::move(cn);
                break;
            }
            case Kind::indicator: {
                if (g.flowTargets.contains(n.id))
                    return refuse(QStringLiteral("indicator %1 sits on an event path").arg(n.id));
                auto ind = std::make_shared<IndicatorNode>();
                ind->nodeId = n.id;
                ind->params = &node.params();
                ind->evaluator = BlueprintIndicatorRegistry::find(schema->id);
                if (!ind->evaluator)
                    return refuse(QStringLiteral("indicator %1 has no evaluator").arg(n.id));
                const JsonObject noInputs;
                BlueprintRuntimeState unused;
                const BlueprintIndicatorContext context{n.id, node.params(), noInputs, unused};
                using W = IndicatorNode::Which;
                const QString& id = schema->id;
                // Each evaluator's period parameter: fallback and range.
                ind->which = id == u"indicator.ema" ? W::ema : id == u"indicator.rsi" ? W::rsi
                             : id == u"indicator.atr" ? W::atr : id == u"indicator.bb" ? W::bb : W::sma;
                switch (ind->which) {
                case W::sma: ind->period = context.intParam("period", 20, 2, 500); break;
                case W::ema: ind->period = context.intParam("period", 21, 2, 500); break;
                case W::rsi: ind->period = context.intParam("period", 14, 2, 300); break;
                case W::atr: ind->period = context.intParam("period", 14, 2, 300); break;
                case W::bb: ind->period = context.intParam("period", 20, 2, 300); break;
                }
                for (std::size_t k = 0; k < n.info->outputs.size() && k < 3; ++k)
                    ind->ports[k] = {0.0, ind.get(), n.info->outputs[k]};
                n.ind = std::move(ind);
                n.in.push_back(input(QStringLiteral("series")));
                break;
            }
            default: break;
            }
            if (refused)
                return refuse(QStringLiteral("node %1 reads a value only the engine builds").arg(n.id));
            // Flows out of the node.
            if (const auto flow = g.outgoingFlowByNode.constFind(n.id); flow != g.outgoingFlowByNode.cend())
                for (const auto& c : *flow) {
                    Flow f;
                    if (const auto it = index.constFind(c.toNodeId()); it != index.cend())
                        f.target = *it;
                    f.port = portIndex(int(x), c.fromPortKey());
                    n.flows.push_back(f);
                }
        }
        for (const QString& id : g.eventSourceIds) {
            const auto it = index.constFind(id);
            if (it == index.cend())
                continue;
            if (p.nodes[std::size_t(*it)].kind != Kind::barEvent)
                return refuse(QStringLiteral("event source %1 is not a bar event").arg(id));
            p.sources.push_back(*it);
        }
        for (int source : p.sources) {
            Plan::Walk& w = p.walks.emplace_back();
            w.steps.push_back({source, -1});
            while (w.visited < w.steps.size() && w.visited < std::size_t(kMaxVisitsPerSource)) {
                const int node = w.steps[w.visited].node;
                w.steps[w.visited++].followers = int(w.steps.size());
                if (node < 0)
                    continue;
                const std::vector<Flow>& flows = p.nodes[std::size_t(node)].flows;
                w.steps[w.visited - 1].count = int(flows.size());
                for (const Flow& f : flows)
                    w.steps.push_back({f.target, f.port});
            }
            walkEvents.resize(std::max(walkEvents.size(), w.steps.size()));
        }
        p.spot = isSpotRuntimeMarket(state);
        p.mirror = shouldMirrorStrategyPositionView(state);
        p.prepared = prepared;
        p.execution = resolveExecutionConfig(compiled->document.metadata(), QStringLiteral("backtest"));
        p.typedTrading = planTrading(p, g, index);
        if (!p.typedTrading)
            for (FNode& n : p.nodes) {
                n.jsonSources.clear();
                n.riskSources.clear();
                n.captured.clear();
            }
        // Every typed node reads only nodes before it in the data pass: outputs need no reset per bar.
        p.resetOutputs = false;
        std::vector<int> position(p.nodes.size(), -1);
        for (std::size_t k = 0; k < p.order.size(); ++k)
            position[std::size_t(p.order[k])] = int(k);
        for (std::size_t x = 0; x < p.nodes.size(); ++x) {
            const FNode& n = p.nodes[x];
            if (n.kind == Kind::getOhlcv)
                p.ohlcvNodes.push_back(int(x));
            if (n.kind == Kind::orderNode || n.kind == Kind::strategyNode || n.kind == Kind::strategyBlock)
                p.acting.push_back(int(x));
            if (position[x] < 0)
                p.resetOutputs = true;
            auto before = [&](int src) { return src >= 0 && position[std::size_t(src)] >= 0 && position[std::size_t(src)] < position[x]; };
            for (const Input& in : n.in)
                for (const PortRef& r : in.sources)
                    p.resetOutputs = p.resetOutputs || !before(r.node);
            for (const FNode::JsonSource& src : n.jsonSources)
                p.resetOutputs = p.resetOutputs || !before(src.node);
            for (int r : n.riskSources)
                p.resetOutputs = p.resetOutputs || !before(r);
            if (n.chart)
                for (const ChartInput& in : n.chart->inputs)
                    if (in.port >= 0)
                        p.resetOutputs = p.resetOutputs || !before(in.node);
        }
        for (int x : p.order)
            if (p.nodes[std::size_t(x)].chart && p.nodes[std::size_t(x)].chart->refreshed)
                p.chartRefresh.push_back(x);
        journal = !p.typedTrading;
        // The bar mixes of a Get OHLCV source (its ports 5 and 6), when some typed reader takes them.
        auto mixesRead = [&](int node) {
            for (const FNode& n : p.nodes) {
                for (const Input& in : n.in)
                    for (const PortRef& r : in.sources)
                        if (r.node == node && (r.port == 5 || r.port == 6))
                            return true;
                for (const FNode::JsonSource& src : n.jsonSources)
                    if (src.node == node && (src.port == 5 || src.port == 6))
                        return true;
            }
            return false;
        };
        for (int x : p.ohlcvNodes) {
            OhlcvSource& src = *p.nodes[std::size_t(x)].ohlcv;
            if (!mixesRead(x))
                continue;
            const BacktestOhlcvBundle& b = *src.bundle;
            src.hlc3.reserve(b.close.size());
            src.ohlc4.reserve(b.close.size());
            for (std::size_t k = 0; k < b.close.size(); ++k) {
                src.hlc3.push_back((b.high[k] + b.low[k] + b.close[k]) / 3);
                src.ohlc4.push_back((b.open[k] + b.high[k] + b.low[k] + b.close[k]) / 4);
            }
        }
        // The candle list a Get OHLCV port hands out windows of (null for another port or source).
        const auto candleSeries = [&](int node, int port) -> const std::vector<double>* {
            const FNode& src = p.nodes[std::size_t(node)];
            if (src.kind != Kind::getOhlcv)
                return nullptr;
            const BacktestOhlcvBundle& b = *src.ohlcv->bundle;
            const std::vector<double>* series = port == 0 || port == 4 ? &b.close.get()
                                                : port == 1            ? &b.open.get()
                                                : port == 2            ? &b.high.get()
                                                : port == 3            ? &b.low.get()
                                                : port == 5            ? &src.ohlcv->hlc3
                                                : port == 6            ? &src.ohlcv->ohlc4
                                                : port == 7            ? &b.volume.get()
                                                                       : nullptr;
            return series && !series->empty() ? series : nullptr;
        };
        // An indicator reading one Get OHLCV series works out blocks of its windows at once.
        for (FNode& n : p.nodes) {
            if (!n.ind || n.in[0].sources.size() != 1)
                continue;
            const PortRef& r = n.in[0].sources[0];
            if (const std::vector<double>* series = candleSeries(r.node, r.port)) {
                n.ind->base = series->data();
                n.ind->baseLen = series->size();
                n.ind->window = p.nodes[std::size_t(r.node)].ohlcv->limit;
            }
        }
        // So does ADX reading its close, high and low from them.
        for (FNode& n : p.nodes) {
            if (n.kind != Kind::indicatorCall || n.chart->schema->id != u"indicator.adx")
                continue;
            ChartNode& cn = *n.chart;
            ChartNode::AdxRoll roll;
            bool covered = true;
            const char* names[3] = {"close", "high", "low"};
            for (std::size_t q = 0; q < 3 && covered; ++q) {
                const auto at = std::find_if(cn.inputs.begin(), cn.inputs.end(),
                                             [&](const ChartInput& in) { return in.typable && in.to == names[q]; });
                const std::vector<double>* series = at != cn.inputs.end() ? candleSeries(at->node, at->port) : nullptr;
                covered = series && (q == 0 || series->size() == roll.baseLen);
                if (covered) {
                    roll.inputs[q] = std::size_t(at - cn.inputs.begin());
                    roll.base[q] = series->data();
                    roll.baseLen = series->size();
                    if (q == 0)
                        roll.window = std::size_t(p.nodes[std::size_t(at->node)].ohlcv->limit);
                }
            }
            if (!covered)
                continue;
            const JsonObject noInputs;
            BlueprintRuntimeState unused;
            roll.period = BlueprintIndicatorContext{n.id, cn.node->params(), noInputs, unused}.intParam("period", 14, 2, 300);
            cn.adx = std::move(roll);
        }
        // A stored value outlives the bar; an indicator's series value lives only in its bar.
        std::function<bool(const PortRef&, std::size_t)> carriesIndicator = [&](const PortRef& r, std::size_t depth) {
            const FNode& src = p.nodes[std::size_t(r.node)];
            if (src.kind == Kind::indicator)
                return src.ind->which != IndicatorNode::Which::atr;
            if (src.kind == Kind::indicatorCall)
                return true;
            if (src.kind != Kind::selectValue)
                return false;
            if (depth > p.nodes.size())
                return true;
            for (std::size_t k = 1; k < src.in.size(); ++k)
                for (const PortRef& s : src.in[k].sources)
                    if (carriesIndicator(s, depth + 1))
                        return true;
            return false;
        };
        for (const FNode& n : p.nodes)
            if (n.kind == Kind::varSet)
                for (const PortRef& r : n.in[0].sources)
                    if (carriesIndicator(r, 0))
                        return refuse(QStringLiteral("node %1 stores an indicator's series").arg(n.id));
        for (FNode& n : p.nodes)
            for (Input& in : n.in)
                if (in.sources.size() == 1)
                    in.only = &p.nodes[std::size_t(in.sources[0].node)].out[std::size_t(in.sources[0].port)];
        {
            QString s = normalizeSymbolOf(state.value(QStringLiteral("context.symbol")));
            if (s.isEmpty())
                s = normalizeSymbolOf(state.value(QStringLiteral("backtest.primarySymbol")));
            if (s.isEmpty())
                s = QStringLiteral("BTCUSDT");
            const QString base = QStringLiteral("position.") + s;
            p.protQty = slotFor(base + QStringLiteral(".qty"));
            p.protStop = slotFor(base + QStringLiteral(".stopLossPrice"));
            p.protTarget = slotFor(base + QStringLiteral(".takeProfitPrice"));
            p.protOpen = stateSeries(state, QStringLiteral("backtest.open.") + s);
            p.protHigh = stateSeries(state, QStringLiteral("backtest.high.") + s);
            p.protLow = stateSeries(state, QStringLiteral("backtest.low.") + s);
        }
        p.statsDrawdown = slotFor(QStringLiteral("stats.maxDrawdownPct"));
        p.statsWins = slotFor(QStringLiteral("stats.winTrades"));
        p.statsLosses = slotFor(QStringLiteral("stats.lossTrades"));
        if (!state.contains(QStringLiteral("runtime.backtest.matcherInfoLogged")))
            return refuse(QStringLiteral("the first pass did not finish"));
        // The chart reads and writes its own keys in the state map while typed cells lag behind it.
        if (o.chart)
            for (const Slot& c : cells)
                if (c.key.startsWith(u"chart.") || c.key.startsWith(u"_chart.") || c.key.startsWith(u"#chart"))
                    return refuse(QStringLiteral("a typed cell holds the chart key %1").arg(c.key));
        // So do the indicators that keep their values there.
        if (std::any_of(p.nodes.begin(), p.nodes.end(), [](const FNode& n) { return n.chart && n.chart->keepsState; }))
            for (const Slot& c : cells)
                if (c.key.startsWith(u"indicator."))
                    return refuse(QStringLiteral("a typed cell holds the indicator key %1").arg(c.key));
        pruneDataPass(p);
        plan = std::move(p);
        refusal.clear();
        return true;
    }

    // Nodes whose evaluation in the data pass changes nothing leave it: chart nodes without a chart and indicators
    // without a registry (no outputs), entry and exit plots and risk nodes with no typed input when outputs live
    // across bars (theirs are the same on every bar: set here once), and the registry's indicators keeping nothing in the state map whose outputs no
    // typed reader, chart node or engine step of the pass takes (a table's value without a chart), and so do bar
    // events, edge triggers, order and strategy nodes whose outputs none of them takes. The event flow still
    // evaluates any of them it reaches.
    void pruneDataPass(Plan& p)
    {
        std::vector<char> read(p.nodes.size(), 0);
        const auto mark = [&](int node) {
            if (node >= 0 && std::size_t(node) < read.size())
                read[std::size_t(node)] = 1;
        };
        for (const FNode& n : p.nodes) {
            for (const Input& in : n.in)
                for (const PortRef& r : in.sources)
                    mark(r.node);
            for (const FNode::JsonSource& src : n.jsonSources)
                mark(src.node);
            for (int r : n.riskSources)
                mark(r);
            if (n.chart)
                for (const ChartInput& in : n.chart->inputs)
                    mark(in.node);
        }
        for (const auto& [node, t] : strategyOrders)
            for (const StrategyOrder::Link& l : t.links)
                mark(l.node);
        if (!p.resetOutputs)
            for (FNode& n : p.nodes) {
                if (n.kind == Kind::chartPlot)
                    plotOutputs(n);
                if (n.kind == Kind::riskNode && n.jsonSources.empty())
                    n.out[0] = n.out[1] = FValue::opaque();
            }
        // The event flow skips the same nodes where the event does not reach them.
        for (std::size_t x = 0; x < p.nodes.size(); ++x) {
            FNode& n = p.nodes[x];
            switch (n.kind) {
            case Kind::chartEmpty:
            case Kind::passThrough: n.idleWithoutEvent = true; break;
            case Kind::edgeTrigger:
            case Kind::orderNode:
            case Kind::strategyNode:
            case Kind::strategyBlock: n.idleWithoutEvent = !read[x]; break;
            default: break;
            }
        }
        std::erase_if(p.order, [&](int x) {
            const FNode& n = p.nodes[std::size_t(x)];
            switch (n.kind) {
            case Kind::chartEmpty:
            case Kind::passThrough: return true;
            // Without the event these write no cell; their outputs the walk reads only after evaluating them itself.
            case Kind::barEvent:
            case Kind::edgeTrigger:
            case Kind::orderNode:
            case Kind::strategyNode:
            case Kind::strategyBlock: return !read[std::size_t(x)];
            case Kind::chartPlot: return !p.resetOutputs;
            case Kind::riskNode: return !p.resetOutputs && n.jsonSources.empty();
            case Kind::indicatorCall: return !n.chart->keepsState && !read[std::size_t(x)];
            default: return false;
            }
        });
    }

    static void plotOutputs(FNode& n)
    {
        for (std::size_t k = 0; k < n.out.size(); ++k) {
            const Json* v = n.constOut->if_contains(n.info->outputs[k]);
            n.out[k] = v ? FValue::json(v) : FValue();
        }
    }

    void planFlatClose(const GraphContext& g, FNode& n, const BlueprintNodeInstance& node, const JsonObject& defaults,
                       bool all)
    {
        const std::vector<BlueprintConnection>* incoming = g.incoming(n.id);
        if (!incoming)
            return;
        const BlueprintNodeInstance* rule = nullptr;
        int rules = 0;
        for (const auto& c : *incoming) {
            if (c.toPortKey() == u"symbol" || c.toPortKey() == u"price")
                return;
            if (c.toPortKey() != u"riskInputs")
                continue;
            ++rules;
            const auto it = g.nodesById.constFind(c.fromNodeId());
            if (it != g.nodesById.cend() && it->schemaId() == u"risk.order_validation")
                rule = &*it;
        }
        if (rules != 1 || !rule || !(toDouble(field(rule->params(), "minQty"), 0.001) > 0))
            return;
        const Json* symbolIn = defaults.if_contains("symbol");
        const bool symbolGiven = symbolIn && hasUsableInputValue(*symbolIn);
        const Json& qty = field(node.params(), "qty");
        if (!all && !std::isfinite(std::abs(toDouble(qty.is_null() ? Json(100.0) : qty, 100.0))))
            return;
        if (!textOf(state.value(QStringLiteral("context.mountId"))).trimmed().isEmpty())
            return;
        FNode::FlatClose f;
        // The symbol: the input's own (its default), else the context's.
        if (symbolGiven)
            f.symbol = normalizeSymbolOf(*symbolIn);
        if (f.symbol.isEmpty()) {
            const QString context = normalizeSymbolOf(state.value(QStringLiteral("context.symbol")));
            f.symbol = context.isEmpty() ? QStringLiteral("BTCUSDT") : context;
            f.contextSymbol = slotFor(QStringLiteral("context.symbol"));
        }
        f.qty = slotFor(QStringLiteral("position.") + f.symbol + QStringLiteral(".qty"));
        f.initial = slotFor(QStringLiteral("backtest.initialCapital"));
        f.realized = slotFor(QStringLiteral("stats.realizedPnl"));
        f.unrealized = slotFor(QStringLiteral("stats.unrealizedPnl"));
        f.margin = slotFor(QStringLiteral("stats.marginBalance"));
        f.liquidated = slotFor(QStringLiteral("stats.liquidated"));
        n.flatClose = std::move(f);
    }

    // A flat close turned down by its validation rule: its outputs, and the capital read's writes.
    __attribute__((noinline)) bool flatCloseRejected(const Plan& p, FNode& n)
    {
        const FNode::FlatClose& f = *n.flatClose;
        if (p.spot || fToDouble(slotValue(f.qty), 0) != 0)
            return false;
        if (f.contextSymbol >= 0) {
            const FValue& context = slotValue(f.contextSymbol);
            const QString symbol = context.k == FValue::K::text ? normalizeSymbol(context.s())
                                   : context.present()          ? normalizeSymbolOf(toJsonValue(context))
                                                                : QString();
            if ((symbol.isEmpty() ? QStringLiteral("BTCUSDT") : symbol) != f.symbol)
                return false;
        }
        const double margin = std::clamp(fToDouble(slotValue(f.initial), 10000), 10.0, 1e9)
                              + fToDouble(slotValue(f.realized), 0) + fToDouble(slotValue(f.unrealized), 0);
        write(f.margin, FValue::number(margin));
        write(f.liquidated, FValue::boolean(margin <= kEps));
        static const QString kEmpty = QStringLiteral("");
        n.out[0] = FValue::boolean(false);
        n.out[1] = FValue::null();
        n.out[2] = FValue::boolean(false);
        n.out[3] = FValue::text(&kEmpty);
        n.out[4] = FValue::opaque();
        n.keptIntent = false;
        return true;
    }

    // Whether trading bars can stay typed: every value an order, strategy or risk node reads comes
    // from a typed node (risk nodes feeding order nodes aside).
    bool planTrading(Plan& p, const GraphContext& g, const QHash<QString, int>& index)
    {
        auto valueKind = [](Kind k) {
            return k != Kind::riskNode && k != Kind::orderNode && k != Kind::strategyNode && k != Kind::strategyBlock
                   && k != Kind::chartEmpty && k != Kind::chartCall && k != Kind::passThrough;
        };
        auto sourcesOf = [&](FNode& n, bool riskAllowed) {
            n.jsonSources.clear();
            n.riskSources.clear();
            if (const auto* incoming = g.incoming(n.id))
                for (const auto& c : *incoming) {
                    const auto it = index.constFind(c.fromNodeId());
                    if (it == index.cend())
                        continue;  // the engine finds no outputs there either
                    const FNode& src = p.nodes[std::size_t(*it)];
                    if (src.kind == Kind::riskNode && riskAllowed) {
                        if (!std::count(n.riskSources.begin(), n.riskSources.end(), *it))
                            n.riskSources.push_back(*it);
                        continue;
                    }
                    if (!valueKind(src.kind) || !src.info)
                        return false;
                    int port = -1;
                    for (std::size_t k = 0; k < src.info->outputs.size(); ++k)
                        if (c.fromPortKey() == QLatin1String(src.info->outputs[k]))
                            port = int(k);
                    if (port < 0)
                        continue;
                    if (c.fromPortKey() == u"ohlcv" || c.fromPortKey() == u"_message")
                        return false;
                    n.jsonSources.push_back({*it, port, toStd(c.fromPortKey())});
                }
            return true;
        };
        for (FNode& n : p.nodes) {
            const bool acting = n.kind == Kind::orderNode || n.kind == Kind::strategyNode || n.kind == Kind::strategyBlock;
            if ((acting && !sourcesOf(n, true)) || (n.kind == Kind::riskNode && !sourcesOf(n, false)))
                return false;
            n.captured.assign(n.jsonSources.size(), FValue());
        }
        planStrategyOrders(p, g, index);
        constOutputs.clear();
        for (const FNode& n : p.nodes)
            if (n.constOut)
                constOutputs.insert(n.id, n.constOut);
        return true;
    }

    // The strategy entries and closes whose inputs the typed pass gives their evaluation itself: the ports it reads
    // come from typed nodes or from risk nodes of a constant descriptor.
    void planStrategyOrders(Plan& p, const GraphContext& g, const QHash<QString, int>& index)
    {
        strategyOrders.clear();
        const auto read = [](const std::string& port) {
            return std::any_of(std::begin(StrategyOrder::kPorts), std::end(StrategyOrder::kPorts),
                               [&](const char* k) { return port == k; });
        };
        for (std::size_t x = 0; x < p.nodes.size(); ++x) {
            const FNode& n = p.nodes[x];
            if (n.kind != Kind::strategyNode || !n.info)
                continue;
            const std::string_view sid = n.info->schemaId;
            if (sid != "strategy.entry" && sid != "strategy.close" && sid != "strategy.close_all")
                continue;
            const auto node = g.nodesById.constFind(n.id);
            const auto inputPlan = g.inputPlans.constFind(n.id);
            if (node == g.nodesById.cend() || inputPlan == g.inputPlans.cend())
                continue;
            StrategyOrder t;
            bool typed = true;
            for (const InputPlan::Link& link : inputPlan->links) {
                if (!read(link.toPort))
                    continue;
                const auto it = index.constFind(link.fromNodeId);
                if (it == index.cend())
                    continue;  // the engine finds no outputs there either
                const FNode& src = p.nodes[std::size_t(*it)];
                if (src.kind == Kind::riskNode) {
                    typed = typed && link.fromPort == "intent" && src.jsonSources.empty();
                    t.links.push_back({link.toPort, *it, -1, link.multi >= 0});
                    continue;
                }
                int port = -1;
                for (std::size_t k = 0; src.info && k < src.info->outputs.size(); ++k)
                    if (link.fromPort == src.info->outputs[k])
                        port = int(k);
                if (port >= 0)
                    t.links.push_back({link.toPort, *it, port, link.multi >= 0});
            }
            for (const auto& [key, value] : inputPlan->defaults)
                if (read(key))
                    t.defaults.emplace_back(key, value);
            t.riskOnPlot = std::any_of(t.links.begin(), t.links.end(), [](const StrategyOrder::Link& l) {
                return l.out < 0 && l.port == StrategyOrder::kPorts[2];
            });
            if (!typed)
                continue;
            t.setup = strategyOrderSetup(QString::fromLatin1(n.info->schemaId), *node, *deps.catalog);
            strategyOrders.emplace(int(x), std::move(t));
        }
    }

    // The value of one input a strategy entry or close reads, as the engine collects it from the same values: the
    // last given on the port (a list port: all of them in order), else the port's default; null when none. Values
    // the typed pass holds as JSON are pointed at, the rest made into `made`; a list of risk descriptors alone is
    // made once.
    const Json* strategyOrderInput(const Plan& p, StrategyOrder& t, int port, Json& made)
    {
        if (t.kept[std::size_t(port)])
            return &*t.kept[std::size_t(port)];
        RuntimePass& rp = *pass;
        const std::string_view name = StrategyOrder::kPorts[port];
        const Json* last = nullptr;
        std::optional<JsonArray> list;
        bool constant = true;
        for (const StrategyOrder::Link& l : t.links) {
            if (l.port != name)
                continue;
            FNode& src = const_cast<FNode&>(p.nodes[std::size_t(l.node)]);
            const Json* v;
            if (l.out < 0) {
                if (!src.cachedOutputs) {
                    rp.evaluateAndStore(*p.prepared->mainGraph, src.id, false, "data_prepass", false);
                    src.cachedOutputs = rp.outputs[src.id];
                }
                v = src.cachedOutputs->if_contains("intent");
                if (!v)
                    continue;
            } else {
                constant = false;
                const FValue& f = src.out[std::size_t(l.out)];
                if (!f.present())
                    continue;
                if (f.k == FValue::K::json) {
                    v = &f.j();
                } else {
                    made = toJsonValue(f);
                    v = &made;
                }
            }
            if (l.multi) {
                if (!list)
                    list.emplace();
                list->push_back(*v);
            } else {
                last = v;
            }
        }
        if (list) {
            made = std::move(*list);
            if (constant) {
                t.kept[std::size_t(port)] = std::move(made);
                return &*t.kept[std::size_t(port)];
            }
            return &made;
        }
        if (last)
            return last;
        for (const auto& [key, value] : t.defaults)
            if (key == name)
                return &value;
        return nullptr;
    }

    // ---- the typed pass ----

    // The last bar of a Get OHLCV source visible at the backtest index; -1 when none is.
    static qint64 visibleIndex(const OhlcvSource& src, qint64 index)
    {
        const BacktestOhlcvBundle& b = *src.bundle;
        const qint64 len = qint64(b.openTimes.size());
        if (src.sameTimeframe)
            return std::clamp<qint64>(index, 0, len - 1);
        qint64 v;
        const auto& tl = *src.timeline;
        if (tl.empty()) {
            v = len - 1;
        } else {
            const qint64 t = tl[std::size_t(std::clamp<qint64>(index, 0, qint64(tl.size()) - 1))];
            const auto it = std::upper_bound(b.closeTimes.begin(), b.closeTimes.end(), t + src.baseMs);
            v = qint64(it - b.closeTimes.begin()) - 1;
        }
        return std::clamp<qint64>(v, -1, len - 1);
    }

    __attribute__((always_inline)) const FValue& read(const Plan& p, const Input& in) const
    {
        if (in.only)
            return in.only->present() ? *in.only : in.fallback;
        const FValue* v = nullptr;
        for (const PortRef& r : in.sources) {
            const FValue& o = p.nodes[std::size_t(r.node)].out[std::size_t(r.port)];
            if (o.present())
                v = &o;
        }
        return v ? *v : in.fallback;
    }

    FValue evalExpr(const Plan& p, const FNode& n, int at) const
    {
        const ExprNode& e = n.expr->nodes[std::size_t(at)];
        switch (e.op) {
        case ExprNode::constant: return e.value;
        case ExprNode::variable: return read(p, n.in[std::size_t(e.var)]);
        case ExprNode::notOp: return FValue::boolean(!fExprToBool(evalExpr(p, n, e.a)));
        case ExprNode::neg: return FValue::number(-fExprToDouble(evalExpr(p, n, e.a)));
        case ExprNode::ternary: {
            const FValue c = evalExpr(p, n, e.a);
            FValue a = evalExpr(p, n, e.b);
            FValue b = evalExpr(p, n, e.c);
            return fExprToBool(c) ? a : b;
        }
        default: break;
        }
        const FValue l = evalExpr(p, n, e.a);
        const FValue r = evalExpr(p, n, e.b);
        switch (e.op) {
        case ExprNode::orOp: {
            const bool x = fExprToBool(l);
            const bool y = fExprToBool(r);
            return FValue::boolean(x || y);
        }
        case ExprNode::andOp: {
            const bool x = fExprToBool(l);
            const bool y = fExprToBool(r);
            return FValue::boolean(x && y);
        }
        case ExprNode::eq: return FValue::boolean(fExprEquals(l, r));
        case ExprNode::ne: return FValue::boolean(!fExprEquals(l, r));
        case ExprNode::ge:
        case ExprNode::le:
        case ExprNode::gt:
        case ExprNode::lt: {
            const double a = fExprToDouble(l);
            const double b = fExprToDouble(r);
            bool res = false;
            if (!std::isnan(a) && !std::isnan(b))
                res = e.op == ExprNode::ge ? a >= b : e.op == ExprNode::le ? a <= b : e.op == ExprNode::gt ? a > b : a < b;
            return FValue::boolean(res);
        }
        case ExprNode::add: return FValue::number(fExprToDouble(l) + fExprToDouble(r));
        case ExprNode::sub: return FValue::number(fExprToDouble(l) - fExprToDouble(r));
        case ExprNode::mul: return FValue::number(fExprToDouble(l) * fExprToDouble(r));
        case ExprNode::div: {
            const double a = fExprToDouble(l);
            const double b = fExprToDouble(r);
            return FValue::number(b == 0 ? 0.0 : a / b);
        }
        case ExprNode::mod: {
            const double a = fExprToDouble(l);
            const double b = fExprToDouble(r);
            double res = 0;
            if (b != 0) {
                res = std::fmod(a, b);
                if (res < 0)
                    res += std::abs(b);
                if (res == 0)
                    res = 0.0;
            }
            return FValue::number(res);
        }
        default: return FValue::null();
        }
    }

    // fExprToDouble of a variable, with the candle windows and indicator values in line.
    __attribute__((always_inline)) double exprVar(const Plan& p, const FNode& n, int arg) const
    {
        const FValue& v = read(p, n.in[std::size_t(arg)]);
        switch (v.k) {
        case FValue::K::number: return v.d;
        case FValue::K::dseries: return v.len > 0 ? v.dp()[v.len - 1] : 0.0;
        case FValue::K::iseries: return v.len > 0 ? double(v.ip()[v.len - 1]) : 0.0;
        case FValue::K::indicator: return indicatorLast(v);
        default: return fExprToDoubleOther(v);
        }
    }

    // The expression's program run: the number exprNumber gives for the root, or 1 or 0 as exprBool gives true or
    // false, with the same operations on the same numbers. Each step jumps to the next from its own place; the top of
    // the stack stays in t, the values below it in st.
    __attribute__((noinline)) double runExpr(const Plan& p, const FNode& n) const
    {
        double st[CompiledExpression::kStack];
        double t = 0;
        int sp = 0;
        const ExprStep* const first = n.expr->program.data();
        const ExprStep* s = first;
        const ExprStep* const end = s + n.expr->program.size();
        static void* const labels[ExprStep::count] = {
            &&push, &&number, &&truth, &&neg, &&add, &&sub, &&mul, &&div, &&notOp, &&andOp, &&orOp, &&ge, &&le, &&gt,
            &&lt, &&select, &&toTruth, &&treeNumber, &&treeTruth,
            &&addVV, &&subVV, &&mulVV, &&divVV, &&geVV, &&leVV, &&gtVV, &&ltVV,
            &&addVC, &&subVC, &&mulVC, &&divVC, &&geVC, &&leVC, &&gtVC, &&ltVC,
            &&addSC, &&subSC, &&mulSC, &&divSC, &&geSC, &&leSC, &&gtSC, &&ltSC, &&skipFalse, &&skipTrue};
#define MORVI_EXPR_NEXT                 \
    do {                                \
        if (++s == end)                 \
            return t;                   \
        goto* labels[s->op];            \
    } while (0)
#define MORVI_EXPR_PUSH(v)              \
    do {                                \
        const double pushed = (v);      \
        st[sp++] = t;                   \
        t = pushed;                     \
    } while (0)
        if (s == end)
            return 0;
        goto* labels[s->op];
    push: MORVI_EXPR_PUSH(s->value); MORVI_EXPR_NEXT;
    number: MORVI_EXPR_PUSH(exprVar(p, n, s->arg)); MORVI_EXPR_NEXT;
    truth: MORVI_EXPR_PUSH(double(fExprToBool(read(p, n.in[std::size_t(s->arg)])))); MORVI_EXPR_NEXT;
    neg: t = -t; MORVI_EXPR_NEXT;
    add: t = st[--sp] + t; MORVI_EXPR_NEXT;
    sub: t = st[--sp] - t; MORVI_EXPR_NEXT;
    mul: t = st[--sp] * t; MORVI_EXPR_NEXT;
    div: {
        const double x = st[--sp];
        t = t == 0 ? 0.0 : x / t;
    }
    MORVI_EXPR_NEXT;
    // Truth values as numbers without branching on them: a comparison with a NaN is false, as the tree's test for
    // one gives, and a NaN is not 0 (true).
    notOp: t = double(t == 0); MORVI_EXPR_NEXT;
    andOp: t = double((st[--sp] != 0) & (t != 0)); MORVI_EXPR_NEXT;
    orOp: t = double((st[--sp] != 0) | (t != 0)); MORVI_EXPR_NEXT;
    ge: t = double(st[--sp] >= t); MORVI_EXPR_NEXT;
    le: t = double(st[--sp] <= t); MORVI_EXPR_NEXT;
    gt: t = double(st[--sp] > t); MORVI_EXPR_NEXT;
    lt: t = double(st[--sp] < t); MORVI_EXPR_NEXT;
    select: {
        const double a = st[--sp];
        t = st[--sp] != 0 ? a : t;
    }
    MORVI_EXPR_NEXT;
    toTruth: t = double(t != 0); MORVI_EXPR_NEXT;
    // The left truth value is 1 or 0 (the right one is read only for what it gives).
    skipFalse:
        if (t == 0)
            s = first + s->arg - 1;
        MORVI_EXPR_NEXT;
    skipTrue:
        if (t != 0)
            s = first + s->arg - 1;
        MORVI_EXPR_NEXT;
    treeNumber: MORVI_EXPR_PUSH(fExprToDouble(evalExpr(p, n, s->arg))); MORVI_EXPR_NEXT;
    treeTruth: MORVI_EXPR_PUSH(fExprToBool(evalExpr(p, n, s->arg)) ? 1.0 : 0.0); MORVI_EXPR_NEXT;
// A fused step on the operands x = a and y = b: its result pushed (push) or put in place of the top.
#define MORVI_EXPR_FUSED(label, push, a, b, result) \
    label: {                                        \
        const double x = (a);                       \
        const double y = (b);                       \
        if (push)                                   \
            MORVI_EXPR_PUSH(result);                \
        else                                        \
            t = (result);                           \
    }                                               \
    MORVI_EXPR_NEXT;
#define MORVI_EXPR_FUSED_SET(add, sub, mul, div, ge, le, gt, lt, push, a, b) \
    MORVI_EXPR_FUSED(add, push, a, b, x + y)                                 \
    MORVI_EXPR_FUSED(sub, push, a, b, x - y)                                 \
    MORVI_EXPR_FUSED(mul, push, a, b, x * y)                                 \
    MORVI_EXPR_FUSED(div, push, a, b, y == 0 ? 0.0 : x / y)                  \
    MORVI_EXPR_FUSED(ge, push, a, b, double(x >= y))                         \
    MORVI_EXPR_FUSED(le, push, a, b, double(x <= y))                         \
    MORVI_EXPR_FUSED(gt, push, a, b, double(x > y))                          \
    MORVI_EXPR_FUSED(lt, push, a, b, double(x < y))
        MORVI_EXPR_FUSED_SET(addVV, subVV, mulVV, divVV, geVV, leVV, gtVV, ltVV, true, exprVar(p, n, s->arg),
                             exprVar(p, n, s->arg2))
        MORVI_EXPR_FUSED_SET(addVC, subVC, mulVC, divVC, geVC, leVC, gtVC, ltVC, true, exprVar(p, n, s->arg), s->value)
        MORVI_EXPR_FUSED_SET(addSC, subSC, mulSC, divSC, geSC, leSC, gtSC, ltSC, false, t, s->value)
#undef MORVI_EXPR_FUSED_SET
#undef MORVI_EXPR_FUSED
#undef MORVI_EXPR_PUSH
#undef MORVI_EXPR_NEXT
    }

    // fExprToDouble (evalExpr (at)) without the values between: each operator converts its operands
    // itself, so only the leaves and the equality tests need typed values.
    double exprNumber(const Plan& p, const FNode& n, int at) const
    {
        const ExprNode& e = n.expr->nodes[std::size_t(at)];
        switch (e.op) {
        case ExprNode::constant: return fExprToDouble(e.value);
        case ExprNode::variable: return fExprToDouble(read(p, n.in[std::size_t(e.var)]));
        case ExprNode::neg: return -exprNumber(p, n, e.a);
        case ExprNode::add: return exprNumber(p, n, e.a) + exprNumber(p, n, e.b);
        case ExprNode::sub: return exprNumber(p, n, e.a) - exprNumber(p, n, e.b);
        case ExprNode::mul: return exprNumber(p, n, e.a) * exprNumber(p, n, e.b);
        case ExprNode::div: {
            const double a = exprNumber(p, n, e.a);
            const double b = exprNumber(p, n, e.b);
            return b == 0 ? 0.0 : a / b;
        }
        case ExprNode::ternary: return exprBool(p, n, e.a) ? exprNumber(p, n, e.b) : exprNumber(p, n, e.c);
        case ExprNode::mod:
        case ExprNode::eq:
        case ExprNode::ne: return fExprToDouble(evalExpr(p, n, at));
        default: return exprBool(p, n, at) ? 1.0 : 0.0;  // the logical and comparing operators
        }
    }

    // fExprToBool (evalExpr (at)), the same way.
    bool exprBool(const Plan& p, const FNode& n, int at) const
    {
        const ExprNode& e = n.expr->nodes[std::size_t(at)];
        switch (e.op) {
        case ExprNode::constant: return fExprToBool(e.value);
        case ExprNode::variable: return fExprToBool(read(p, n.in[std::size_t(e.var)]));
        case ExprNode::notOp: return !exprBool(p, n, e.a);
        case ExprNode::orOp: {
            const bool x = exprBool(p, n, e.a);
            return exprBool(p, n, e.b) || x;
        }
        case ExprNode::andOp: {
            const bool x = exprBool(p, n, e.a);
            return exprBool(p, n, e.b) && x;
        }
        case ExprNode::ge:
        case ExprNode::le:
        case ExprNode::gt:
        case ExprNode::lt: {
            const double a = exprNumber(p, n, e.a);
            const double b = exprNumber(p, n, e.b);
            if (std::isnan(a) || std::isnan(b))
                return false;
            return e.op == ExprNode::ge ? a >= b : e.op == ExprNode::le ? a <= b : e.op == ExprNode::gt ? a > b : a < b;
        }
        case ExprNode::ternary: return exprBool(p, n, e.a) ? exprBool(p, n, e.b) : exprBool(p, n, e.c);
        case ExprNode::eq:
        case ExprNode::ne: return fExprToBool(evalExpr(p, n, at));
        default: {  // the arithmetic operators: a number
            const double d = exprNumber(p, n, at);
            return d != 0 || std::isnan(d);
        }
        }
    }

    const FValue& slotValue(int slot) const { return cells[std::size_t(slot)].v; }

    // Evaluates one node; false when the bar needs the engine. The kinds a pass meets at most bars run in line, the
    // others through evalOther.
    __attribute__((always_inline)) bool eval(Plan& p, FNode& n, bool eventIn, qint64 index, qint64 nowMs)
    {
        auto& out = n.out;
        switch (n.kind) {
        case Kind::barEvent:
            out[0] = FValue::boolean(eventIn);
            out[1] = FValue::boolean(eventIn);
            out[2] = FValue::integer(nowMs);
            return true;
        case Kind::symbolSelector: {
            write(n.slot1, FValue::text(&n.symbol));
            out[0] = FValue::boolean(eventIn);
            out[1] = FValue::text(&n.symbol);
            return true;
        }
        case Kind::compare: {
            const double left = fToDouble(read(p, n.in[0]), 0);
            const double right = n.hasConst ? n.constValue : fToDouble(read(p, n.in[1]), 0);
            const bool r = n.op == 1 ? left < right : n.op == 2 ? left >= right : n.op == 3 ? left <= right
                                                    : n.op == 4 ? left == right : left > right;
            out[0] = FValue::boolean(r);
            return true;
        }
        case Kind::booleanAnd:
            out[0] = FValue::boolean(fToBool(read(p, n.in[0]), false) && fToBool(read(p, n.in[1]), false));
            return true;
        case Kind::booleanOr:
            out[0] = FValue::boolean(fToBool(read(p, n.in[0]), false) || fToBool(read(p, n.in[1]), false));
            return true;
        case Kind::booleanNot:
            out[0] = FValue::boolean(!fToBool(read(p, n.in[0]), false));
            return true;
        case Kind::crossOver:
        case Kind::crossUnder: {
            const double a = fToDouble(read(p, n.in[0]), 0);
            const double b = n.hasConst ? n.constValue : fToDouble(read(p, n.in[1]), 0);
            const double pa = fToDouble(slotValue(n.slot1), a);
            const double pb = fToDouble(slotValue(n.slot2), b);
            write(n.slot1, FValue::number(a));
            write(n.slot2, FValue::number(b));
            out[0] = FValue::boolean(n.kind == Kind::crossOver ? (pa <= pb && a > b) : (pa >= pb && a < b));
            return true;
        }
        case Kind::edgeTrigger: {
            const bool cond = fToBool(read(p, n.in[0]), false);
            const bool prev = fToBool(slotValue(n.slot1), false);
            if (eventIn)
                write(n.slot1, FValue::boolean(cond));
            out[0] = FValue::boolean(eventIn && cond && !prev);
            return true;
        }
        case Kind::ifElse: {
            const bool cond = fToBool(read(p, n.in[0]), false);
            out[0] = FValue::boolean(eventIn && cond);
            out[1] = FValue::boolean(eventIn && !cond);
            return true;
        }
        case Kind::boolExpression:
            out[0] = FValue::boolean(n.expr->program.empty() ? exprBool(p, n, n.expr->root) : runExpr(p, n) != 0);
            return true;
        case Kind::mathExpression: {
            const std::vector<ExprStep>& program = n.expr->program;
            // A lone variable (a candle window's last value, say) needs no program run.
            if (program.size() == 1 && program[0].op == ExprStep::number)
                out[0] = FValue::number(exprVar(p, n, program[0].arg));
            else
                out[0] = FValue::number(program.empty() ? exprNumber(p, n, n.expr->root) : runExpr(p, n));
            return true;
        }
        case Kind::selectValue: {
            const FValue& v = fToBool(read(p, n.in[0]), false) ? read(p, n.in[1]) : read(p, n.in[2]);
            out[0] = v.present() ? v : FValue::null();
            return true;
        }
        case Kind::varSet: {
            const FValue& in = read(p, n.in[0]);
            const FValue v = in.present() ? in : FValue::null();
            write(n.slot1, v);
            out[0] = v;
            return true;
        }
        case Kind::varGet: {
            const FValue& v = slotValue(n.slot1);
            out[0] = v.present() ? v : FValue::null();
            return true;
        }
        case Kind::castNumber:
            out[0] = FValue::number(fToDouble(read(p, n.in[0]), 0));
            return true;
        case Kind::castBool:
            out[0] = FValue::boolean(fToBool(read(p, n.in[0]), false));
            return true;
        case Kind::indicator: evalIndicator(p, n); return true;
        case Kind::chartEmpty:
        case Kind::passThrough: return true;

        default: return evalOther(p, n, eventIn, index, nowMs);
        }
        return true;
    }

    __attribute__((noinline)) bool evalOther(Plan& p, FNode& n, bool eventIn, qint64 index, qint64 nowMs)
    {
        auto& out = n.out;
        switch (n.kind) {
        case Kind::getOhlcv: {
            const OhlcvSource& src = *n.ohlcv;
            const BacktestOhlcvBundle& b = *src.bundle;
            const qint64 v = n.p1;  // the visible bar, found before the pass wrote anything
            const qint64 from = std::max<qint64>(0, v - src.limit + 1);
            const qint64 count = v + 1 - from;
            const FValue close = FValue::doubles(b.close.data() + from, count);
            out[0] = close;
            out[1] = FValue::doubles(b.open.data() + from, count);
            out[2] = FValue::doubles(b.high.data() + from, count);
            out[3] = FValue::doubles(b.low.data() + from, count);
            out[4] = close;
            out[5] = src.hlc3.empty() ? FValue() : FValue::doubles(src.hlc3.data() + from, count);
            out[6] = src.ohlc4.empty() ? FValue() : FValue::doubles(src.ohlc4.data() + from, count);
            out[7] = FValue::doubles(b.volume.data() + from, count);
            out[8] = FValue::ints(b.openTimes.data() + from, count);
            out[9] = FValue::text(&src.timeframe);
            out[10] = FValue::opaque();
            write(n.slot1, FValue::integer(v));
            return true;
        }
        case Kind::positionState: {
            const double actual = fToDouble(slotValue(n.slot1), 0);
            const double qty = p.mirror ? -actual : actual;
            const double entry = fToDouble(slotValue(n.slot2), 0);
            const qint64 openTime = fToInt(slotValue(n.slot3), 0);
            const bool flat = std::abs(qty) <= kEps;
            double price;
            if (!n.priceSeries->empty()) {
                const qint64 len = qint64(n.priceSeries->size());
                price = (*n.priceSeries)[std::size_t(std::clamp<qint64>(index, 0, len - 1))];
            } else {
                price = mockPrice(nowMs, n.symbol);
            }
            double upnl = 0;
            if (!flat && std::abs(entry) > kEps)
                upnl = p.spot ? (price - entry) * std::max(0.0, qty) : (price - entry) * qty;
            static const QString kLong = QStringLiteral("long"), kShort = QStringLiteral("short"), kFlat = QStringLiteral("flat");
            auto side = [&](double q) { return q > kEps ? &kLong : q < -kEps ? &kShort : &kFlat; };
            out[0] = FValue::number(qty);
            out[1] = FValue::number(std::abs(qty));
            out[2] = FValue::text(side(qty));
            out[3] = FValue::number(entry);
            out[4] = FValue::integer(openTime);
            out[5] = FValue::number(upnl);
            out[6] = FValue::boolean(flat);
            out[7] = FValue::number(actual);
            out[8] = FValue::text(side(actual));
            return true;
        }
        case Kind::enterRange:
        case Kind::leaveRange: {
            const double value = fToDouble(read(p, n.in[0]), 0);
            double lower = n.hasConst ? n.constValue : fToDouble(read(p, n.in[1]), 0);
            double upper = n.hasConst2 ? n.constValue2 : fToDouble(read(p, n.in[2]), 0);
            if (upper < lower)
                std::swap(lower, upper);
            const bool inside = lower <= value && value <= upper;
            const bool was = fToBool(slotValue(n.slot1), inside);
            write(n.slot1, FValue::boolean(inside));
            out[0] = FValue::boolean(n.kind == Kind::enterRange ? (inside && !was) : (was && !inside));
            return true;
        }
        case Kind::breakout:
        case Kind::breakdown: {
            const double value = fToDouble(read(p, n.in[0]), 0);
            const double level = n.hasConst ? n.constValue : fToDouble(read(p, n.in[1]), 0);
            const double prev = fToDouble(slotValue(n.slot1), value);
            write(n.slot1, FValue::number(value));
            out[0] = FValue::boolean(n.kind == Kind::breakout ? (prev <= level && value > level) : (prev >= level && value < level));
            return true;
        }
        case Kind::gate: {
            const qint64 last = fToInt(slotValue(n.slot1), 0);
            const bool passed = eventIn && (last <= 0 || nowMs - last >= n.p1 * 1000);
            if (passed)
                write(n.slot1, FValue::integer(nowMs));
            out[0] = FValue::boolean(passed);
            out[1] = FValue::opaque();
            return true;
        }
        case Kind::oncePerBar: {
            const qint64 minute = nowMs / 60000;
            const bool fired = eventIn && minute != fToInt(slotValue(n.slot1), -1);
            if (fired)
                write(n.slot1, FValue::integer(minute));
            out[0] = FValue::boolean(fired);
            out[1] = FValue::opaque();
            return true;
        }
        case Kind::counter: {
            const qint64 current = fToInt(slotValue(n.slot1), n.p1);
            qint64 next = current;
            if (eventIn && __builtin_add_overflow(current, n.p2, &next))
                next = n.p2 > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
            write(n.slot1, FValue::integer(next));
            out[0] = FValue::integer(next);
            out[1] = FValue::boolean(eventIn);
            return true;
        }
        case Kind::toolAdd:
        case Kind::toolSub:
        case Kind::toolMul:
        case Kind::toolDiv: {
            const double a = fToDouble(read(p, n.in[0]), 0);
            const double b = fToDouble(read(p, n.in[1]), 0);
            double r = n.kind == Kind::toolAdd ? a + b : n.kind == Kind::toolSub ? a - b : n.kind == Kind::toolMul ? a * b : 0.0;
            if (n.kind == Kind::toolDiv)
                r = std::abs(b) <= kEps ? 0.0 : a / b;
            out[0] = FValue::number(r);
            return true;
        }
        case Kind::orderNode:
            if (eventIn)
                return act(p, n, index, nowMs);
            out[0] = FValue::null();
            out[1] = FValue::opaque();
            return true;
        case Kind::strategyNode: {
            const bool when = !n.whenConnected || fToBool(read(p, n.in[0]), true);
            if (n.enabled && eventIn && when)
                return act(p, n, index, nowMs);
            static const QString kEmpty = QStringLiteral("");
            out[0] = FValue::boolean(false);
            out[1] = FValue::null();
            out[2] = FValue::boolean(false);
            out[3] = FValue::text(&kEmpty);
            out[4] = FValue::opaque();
            return true;
        }
        case Kind::strategyBlock:
            if (n.enabled && eventIn)
                return act(p, n, index, nowMs);
            out[0] = FValue::null();
            out[1] = FValue::opaque();
            return true;
        case Kind::riskNode:
            for (std::size_t k = 0; k < n.jsonSources.size(); ++k)
                n.captured[k] = p.nodes[std::size_t(n.jsonSources[k].node)].out[std::size_t(n.jsonSources[k].port)];
            out[0] = FValue::opaque();
            out[1] = FValue::opaque();
            return true;
        case Kind::chartPlot: plotOutputs(n); return true;
        case Kind::chartCall: recordChart(p, n, eventIn, walking, !walking && n.chart->suppressed); return true;
        case Kind::indicatorCall: evalIndicatorCall(p, n, index); return true;
        default: break;
        }
        return true;
    }

    __attribute__((noinline)) void evalIndicator(const Plan& p, FNode& n)
    {
        using namespace indicator_utils;
        using W = IndicatorNode::Which;
        IndicatorNode& ind = *n.ind;
        const FValue& in = read(p, n.in[0]);
        ind.input = in;
        ++ind.evaluations;
        // The evaluator's series input: a window of doubles as it is, anything else parsed as it parses it.
        const double* x;
        std::size_t len;
        if (in.k == FValue::K::dseries && in.len > 0) {
            x = in.dp();
            len = std::size_t(in.len);
        } else {
            ind.scratch = parseSeries(in.present() ? toJsonValue(in) : Json(), defaultSeries(), "close");
            x = ind.scratch.data();
            len = ind.scratch.size();
        }
        auto& out = n.out;
        // The value of the rolling block where the input is a window of the candle series, else worked out.
        const auto rolled = [&](auto workedOut) {
            const qint64 e = rollingEnd(ind, x, len);
            return e >= 0 ? ind.block[std::size_t(e - ind.blockStart)] : workedOut();
        };
        switch (ind.which) {
        case W::sma: ind.ports[0].last = rolled([&] { return smaOf(x, len, ind.period); }); break;
        case W::ema: ind.ports[0].last = emaLast(ind, x, len); break;
        case W::rsi: ind.ports[0].last = rolled([&] { return rsiOf(x, len, ind.period); }); break;
        case W::atr:  // a plain number
            out[0] = FValue::number(rolled([&] { return atrOf(x, len, ind.period); }));
            return;
        case W::bb: {
            double mean = 0, deviation;
            if (const qint64 e = rollingEnd(ind, x, len); e >= 0) {
                mean = ind.block[std::size_t(e - ind.blockStart)];
                deviation = ind.block2[std::size_t(e - ind.blockStart)];
            } else {
                deviation = stddevOf(x, len, ind.period, &mean);
            }
            ind.ports[0].last = mean + 2.0 * deviation;
            ind.ports[1].last = mean;
            ind.ports[2].last = mean - 2.0 * deviation;
            out[1] = FValue::indicator(&ind.ports[1]);
            out[2] = FValue::indicator(&ind.ports[2]);
            break;
        }
        }
        out[0] = FValue::indicator(&ind.ports[0]);
    }

    // Where the series input ends in the candle series, when the input is a window of it long enough
    // for a full period (the value then depends on that end alone), with the block holding it filled;
    // -1 otherwise.
    static qint64 rollingEnd(IndicatorNode& ind, const double* x, std::size_t len)
    {
        const std::size_t need = std::size_t(ind.period) + (ind.which == IndicatorNode::Which::rsi || ind.which == IndicatorNode::Which::atr);
        const auto at = reinterpret_cast<std::uintptr_t>(x);
        const auto from = reinterpret_cast<std::uintptr_t>(ind.base);
        if (!ind.base || len < need || at < from || at + len * sizeof(double) > from + ind.baseLen * sizeof(double))
            return -1;
        const qint64 end = qint64(x - ind.base) + qint64(len) - 1;
        if (ind.blockStart < 0 || end < ind.blockStart || end >= ind.blockStart + qint64(ind.block.size()))
            fillRollingBlock(ind, end);
        return end;
    }

    // The SMA, RSI, ATR or Bollinger values of the period's tails ending at end and after it, worked out
    // side by side: each lane takes the one tail's own steps in the evaluator's order, so each value is
    // the one the evaluator gives for that tail.
    static void fillRollingBlock(IndicatorNode& ind, qint64 end)
    {
        using namespace indicator_utils;
        using W = IndicatorNode::Which;
        constexpr std::size_t kBlock = 256, kPairs = 4;
        typedef double V2 __attribute__((vector_size(16)));
        typedef long long M2 __attribute__((vector_size(16)));
        const std::size_t count = std::min<std::size_t>(kBlock, ind.baseLen - std::size_t(end));
        const std::size_t k = std::size_t(ind.period);
        const double kd = double(k);
        ind.block.resize(count);
        if (ind.which == W::bb)
            ind.block2.resize(count);
        ind.blockStart = end;
        // The tail ending at bar e starts at e - k + 1; the changes of RSI and ATR read one bar before it.
        const double* first = ind.base + (end - qint64(k) + 1);
        auto load = [](const double* at) {
            V2 v;
            std::memcpy(&v, at, sizeof(V2));
            return v;
        };
        auto lane = [](const V2& v, int l) { return v[l]; };
        const V2 zero = {0.0, 0.0};
        const M2 magnitude = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
        std::size_t j = 0;
        for (; j + 2 * kPairs <= count; j += 2 * kPairs) {
            const double* w = first + j;
            V2 a[kPairs], b[kPairs];
            _Pragma("GCC unroll 4") for (std::size_t r = 0; r < kPairs; ++r)
                a[r] = b[r] = zero;
            switch (ind.which) {
            case W::sma:
            case W::bb:
                for (std::size_t t = 0; t < k; ++t)
                    _Pragma("GCC unroll 4") for (std::size_t r = 0; r < kPairs; ++r)
                        a[r] += load(w + t + 2 * r);
                if (ind.which == W::bb) {
                    V2 m[kPairs];
                    _Pragma("GCC unroll 4") for (std::size_t r = 0; r < kPairs; ++r)
                        m[r] = a[r] / kd;
                    for (std::size_t t = 0; t < k; ++t)
                        _Pragma("GCC unroll 4") for (std::size_t r = 0; r < kPairs; ++r) {
                            const V2 d = load(w + t + 2 * r) - m[r];
                            b[r] += d * d;
                        }
                    _Pragma("GCC unroll 4") for (std::size_t r = 0; r < kPairs; ++r)
                        _Pragma("GCC unroll 2") for (int l = 0; l < 2; ++l) {
                            ind.block[j + 2 * r + std::size_t(l)] = lane(m[r], l);
                            ind.block2[j + 2 * r + std::size_t(l)] = std::sqrt(lane(b[r], l) / kd);
                        }
                    continue;
                }
                _Pragma("GCC unroll 4") for (std::size_t r = 0; r < kPairs; ++r)
                    _Pragma("GCC unroll 2") for (int l = 0; l < 2; ++l)
                        ind.block[j + 2 * r + std::size_t(l)] = lane(a[r], l) / kd;
                continue;
            case W::rsi:
                for (std::size_t t = 0; t < k; ++t)
                    _Pragma("GCC unroll 4") for (std::size_t r = 0; r < kPairs; ++r) {
                        const V2 d = load(w + t + 2 * r) - load(w + t + 2 * r - 1);
                        a[r] += V2(M2(d) & M2(d >= zero));       // the rises
                        b[r] += V2(M2(-d) & M2(d < zero));       // the falls
                    }
                _Pragma("GCC unroll 4") for (std::size_t r = 0; r < kPairs; ++r)
                    _Pragma("GCC unroll 2") for (int l = 0; l < 2; ++l) {
                        const double gain = lane(a[r], l), loss = lane(b[r], l);
                        ind.block[j + 2 * r + std::size_t(l)] = !(loss <= kEpsilon) ? 100 * gain / (gain + loss) : 100;
                    }
                continue;
            case W::atr:
                for (std::size_t t = 0; t < k; ++t)
                    _Pragma("GCC unroll 4") for (std::size_t r = 0; r < kPairs; ++r)
                        a[r] += V2(M2(load(w + t + 2 * r) - load(w + t + 2 * r - 1)) & magnitude);
                _Pragma("GCC unroll 4") for (std::size_t r = 0; r < kPairs; ++r)
                    _Pragma("GCC unroll 2") for (int l = 0; l < 2; ++l)
                        ind.block[j + 2 * r + std::size_t(l)] = lane(a[r], l) / kd;
                continue;
            case W::ema: return;  // blocks of its own
            }
        }
        for (; j < count; ++j) {
            const double* w = first + j;
            switch (ind.which) {
            case W::sma: ind.block[j] = smaOf(w, k, ind.period); break;
            case W::bb: ind.block2[j] = stddevOf(w, k, ind.period, &ind.block[j]); break;
            case W::rsi: ind.block[j] = rsiOf(w - 1, k + 1, ind.period); break;
            case W::atr: ind.block[j] = atrOf(w - 1, k + 1, ind.period); break;
            case W::ema: return;
            }
        }
    }

    // The last EMA value over the window, as the evaluator's series ends: seeded with the first value.
    static double emaLast(IndicatorNode& ind, const double* x, std::size_t len)
    {
        using namespace indicator_utils;
        const auto at = reinterpret_cast<std::uintptr_t>(x);
        const auto from = reinterpret_cast<std::uintptr_t>(ind.base);
        if (ind.base && qint64(len) == ind.window && at >= from
            && at + len * sizeof(double) <= from + ind.baseLen * sizeof(double)) {
            const qint64 end = qint64(x - ind.base) + qint64(len) - 1;
            if (ind.blockStart < 0 || end < ind.blockStart || end >= ind.blockStart + qint64(ind.block.size()))
                fillEmaBlock(ind, end);
            return ind.block[std::size_t(end - ind.blockStart)];
        }
        const double a = emaAlpha(ind.period);
        double e = x[0];
        for (std::size_t i = 1; i < len; ++i)
            e = emaStep(e, x[i], a);
        return e;
    }

    // The EMA of the full windows ending at end and after it, worked out side by side: the same steps
    // in the same order for each window, so each value is the one the window alone gives.
    __attribute__((noinline)) static void fillEmaBlock(IndicatorNode& ind, qint64 end)
    {
        using namespace indicator_utils;
        constexpr std::size_t kBlock = 256, kLanes = 16;
        typedef double V2 __attribute__((vector_size(16)));
        const std::size_t count = std::min<std::size_t>(kBlock, ind.baseLen - std::size_t(end));
        ind.block.resize(count);
        ind.blockStart = end;
        const double a = emaAlpha(ind.period);
        const double b = 1 - a;
        const V2 bv = {b, b};
        const double* first = ind.base + (end - ind.window + 1);  // the first value of the first window
        const qint64 steps = ind.window;
        // Each value's share (value * alpha) is the same product in every window that reads it.
        ind.scaled.resize(count + std::size_t(steps) - 1);
        for (std::size_t i = 0; i < ind.scaled.size(); ++i)
            ind.scaled[i] = first[i] * a;
        auto load = [](const double* at) {
            V2 v;
            std::memcpy(&v, at, sizeof(V2));
            return v;
        };
        static const bool avx2 = __builtin_cpu_supports("avx2");
        std::size_t j = avx2 ? emaWindowsAvx2(first, ind.scaled.data(), ind.block.data(), count, steps, b) : 0;
        // Sixteen windows at a time in eight registers, each lane the one window's own steps.
        for (; j + kLanes <= count; j += kLanes) {
            const double* w = first + j;
            const double* x = ind.scaled.data() + j;
            V2 e0 = load(w), e1 = load(w + 2), e2 = load(w + 4), e3 = load(w + 6), e4 = load(w + 8), e5 = load(w + 10),
               e6 = load(w + 12), e7 = load(w + 14);
            for (qint64 t = 1; t < steps; ++t) {
                const double* r = x + t;
                e0 = load(r) + e0 * bv;
                e1 = load(r + 2) + e1 * bv;
                e2 = load(r + 4) + e2 * bv;
                e3 = load(r + 6) + e3 * bv;
                e4 = load(r + 8) + e4 * bv;
                e5 = load(r + 10) + e5 * bv;
                e6 = load(r + 12) + e6 * bv;
                e7 = load(r + 14) + e7 * bv;
            }
            double* out = ind.block.data() + j;
            for (const V2& e : {e0, e1, e2, e3, e4, e5, e6, e7}) {
                std::memcpy(out, &e, sizeof(V2));
                out += 2;
            }
        }
        for (; j < count; ++j) {
            const double* w = first + j;
            double e = w[0];
            for (qint64 t = 1; t < steps; ++t)
                e = emaStep(e, w[t], a);
            ind.block[j] = e;
        }
    }

    // The state map takes over for the rest of the bar: changed cells written, the engine's pass set up.
    void beginTrading(qint64 index, qint64 nowMs)
    {
        unknownWrites();
        flush(index);
        if (pass)
            return;
        pass.emplace(deps, state, nowMs, QStringLiteral("backtest"));
        RuntimePass& rp = *pass;
        rp.prepared = plan->prepared.get();
        rp.outputs.placeBy(&plan->prepared->nodeIndex);
        rp.document = &compiled->document;
        rp.context = plan->prepared->backtestContext;
        if (const Json& bi = state.value(QStringLiteral("backtest.interval")); !bi.is_null())
            rp.context.backtestInterval = textOf(bi);
        rp.context.leverage = 1.0;
        rp.context.mountId.clear();
    }

    void jsonOutputs(const Plan& p, const std::vector<FNode::JsonSource>& sources, const std::vector<FValue>* values)
    {
        for (std::size_t k = 0; k < sources.size(); ++k) {
            const FNode::JsonSource& src = sources[k];
            const FValue& v = values ? (*values)[k] : p.nodes[std::size_t(src.node)].out[std::size_t(src.port)];
            JsonObject& o = pass->outputs[p.nodes[std::size_t(src.node)].id];
            if (v.present())
                o[src.name] = toJsonValue(v);
            else
                o.erase(src.name);
        }
    }

    // An order or strategy node the event reaches: evaluated by the engine on the state map with the
    // typed values it reads, its outputs taken back into the typed pass.
    __attribute__((noinline)) bool act(Plan& p, FNode& n, qint64 index, qint64 nowMs)
    {
        if (n.flatClose && flatCloseRejected(p, n))
            return true;
        if (!p.typedTrading)
            return false;
        beginTrading(index, nowMs);
        RuntimePass& rp = *pass;
        rp.orders.readExtraKeysOnly = orderViewKeysOnly;
        const JsonObject* stored = nullptr;  // the node's outputs, when stored here
        if (const auto typed = strategyOrders.find(int(&n - p.nodes.data())); typed != strategyOrders.end()) {
            StrategyOrder& t = typed->second;
            Json made[4];
            StrategyOrderInputs given;
            given.symbol = strategyOrderInput(p, t, 0, made[0]);
            given.price = strategyOrderInput(p, t, 1, made[1]);
            // The plot references lead only to a chart's templates: with no chart, a lean intent takes none.
            const bool plotRead = !rp.orders.readExtraKeysOnly || deps.chart || t.riskOnPlot;
            given.plot = plotRead ? strategyOrderInput(p, t, 2, made[2]) : nullptr;
            given.riskInputs = strategyOrderInput(p, t, 3, made[3]);
            JsonObject out = rp.evaluateStrategyOrder(t.setup, given);
            stored = &(rp.outputs[n.id] = std::move(out));
        } else {
            for (int r : n.riskSources) {
                FNode& risk = p.nodes[std::size_t(r)];
                if (risk.cachedOutputs) {
                    rp.outputs[risk.id] = *risk.cachedOutputs;
                    continue;
                }
                jsonOutputs(p, risk.jsonSources, &risk.captured);
                rp.evaluateAndStore(*p.prepared->mainGraph, risk.id, false, "data_prepass", false);
                if (risk.jsonSources.empty())
                    risk.cachedOutputs = rp.outputs[risk.id];
            }
            jsonOutputs(p, n.jsonSources, nullptr);
            rp.evaluateAndStore(*p.prepared->mainGraph, n.id, true, "event_flow", true);
        }
        std::move(rp.diagnostics.begin(), rp.diagnostics.end(), std::back_inserter(diags));
        rp.diagnostics.clear();
        const JsonObject& o = stored ? *stored : rp.outputs[n.id];
        for (std::size_t k = 0; k < n.info->outputs.size(); ++k) {
            const std::string_view name = n.info->outputs[k];
            const Json* v = o.if_contains(name);
            if (name == "intent") {
                n.keptIntent = v && v->is_object();
                n.out[k] = v ? FValue::opaque() : FValue();
            } else if (name == "_message") {
                n.out[k] = v ? FValue::opaque() : FValue();
            } else if (v && (v->is_bool() || v->is_double() || v->is_int64() || v->is_null() || v->is_string())) {
                // A scalar or a text reads as fromJsonValue() reads it, with no shared copy made first.
                n.out[k] = fromShared(std::shared_ptr<const Json>(std::shared_ptr<const Json>(), v), scratchPool());
            } else {
                n.out[k] = v ? fromJsonValue(*v, scratchPool()) : FValue();
            }
        }
        return true;
    }

    void recordChart(const Plan& p, const FNode& n, bool eventIn, bool setEventIn, bool suppress)
    {
        if (chartCallCount == chartCalls.size())
            chartCalls.emplace_back();
        ChartCall& c = chartCalls[chartCallCount];  // its vectors keep their buffers as chartCalls grows
        c.node = int(&n - p.nodes.data());
        c.eventIn = eventIn;
        c.setEventIn = setEventIn;
        c.suppress = suppress;
        const ChartNode& cn = *n.chart;
        c.idle = !eventIn && cn.drawsNothingWithoutEvent;
        c.gated = false;
        if (!c.idle && cn.quietWhenFalse >= 0) {
            const ChartInput& in = cn.inputs[std::size_t(cn.quietWhenFalse)];
            const FValue& v = p.nodes[std::size_t(in.node)].out[std::size_t(in.port)];
            c.gated = v.k == FValue::K::boolean && !v.b;
        }
        if (c.idle || c.gated) {
            c.values.clear();
            c.lent.clear();
            c.windows.clear();
            c.numbers.clear();
            c.shared.clear();
            c.sharedFrom.clear();
            ++chartCallCount;
            return;
        }
        c.values.assign(cn.inputs.size(), std::nullopt);
        c.lent.assign(cn.inputs.size(), nullptr);
        c.windows.clear();
        c.numbers.clear();
        c.shared.clear();
        c.sharedFrom.clear();
        bool lends = false;
        for (std::size_t k = 0; k < cn.inputs.size(); ++k) {
            const ChartInput& in = cn.inputs[k];
            if (in.port < 0)
                continue;
            const FNode& src = p.nodes[std::size_t(in.node)];
            const FValue& v = src.out[std::size_t(in.port)];
            const bool registryOutput = v.k == FValue::K::json && src.kind == Kind::indicatorCall && src.chart->out;
            const Json* number = in.numberOnly && registryOutput ? seriesValueNumber(v.j()) : nullptr;
            if (number) {
                if (c.numbers.empty())
                    c.numbers.resize(cn.inputs.size());
                c.numbers[k] = 1;
                c.values[k] = *number;
            } else if (in.numberOnly && v.k == FValue::K::indicator) {
                if (c.numbers.empty())
                    c.numbers.resize(cn.inputs.size());
                c.numbers[k] = 1;
                c.values[k] = Json(indicatorLast(v));
            } else if (in.lend && v.k == FValue::K::indicator) {
                c.lent[k] = static_cast<const IndicatorNode::Port*>(v.p);
                lends = true;
            } else if (in.lend && v.k == FValue::K::dseries) {
                // A window of the candle lists, which stay as they are through the bar.
                if (c.windows.empty())
                    c.windows.resize(cn.inputs.size());
                c.windows[k] = v;
            } else if (registryOutput) {
                if (c.shared.empty()) {
                    c.shared.resize(cn.inputs.size(), nullptr);
                    c.sharedFrom.resize(cn.inputs.size());
                }
                c.shared[k] = &v.j();
                c.sharedFrom[k] = src.chart->out;
            } else if (v.present()) {
                c.values[k] = toJsonValue(v);
            }
        }
        ++chartCallCount;
        if (!lends)
            return;
        ChartCall& kept = c;
        for (std::size_t k = 0; k < kept.lent.size(); ++k)
            if (const IndicatorNode::Port* port = kept.lent[k]) {
                const IndicatorNode& ind = *port->node;
                ensureMap(ind);
                if (ind.readers.empty())
                    lenders.push_back(&ind);
                ind.readers.push_back({port, &kept.values[k], &kept.lent[k]});
            }
    }

    // A node's inputs as the engine collects them: the values taken (captured, moved from), else the typed values
    // now; the outputs chart sources gave in this bar; the type defaults of the ports without a value; the
    // connected ports.
    // typed: where an indicator's series inputs of doubles go instead, their keys left out of the map.
    static JsonObject collectInputs(const Plan& p, const ChartNode& cn, std::vector<std::optional<Json>>* captured,
                                    qint64 index, std::vector<IndicatorSeriesView>* typed = nullptr)
    {
        JsonObject inputs;
        inputs.reserve(cn.inputs.size() + cn.defaults.size() + 2);
        std::vector<JsonArray> multi(cn.multiKeys.size());
        Json now;
        for (std::size_t k = 0; k < cn.inputs.size(); ++k) {
            const ChartInput& in = cn.inputs[k];
            Json* v = nullptr;
            if (captured) {
                v = (*captured)[k] ? &*(*captured)[k] : nullptr;
            } else if (in.port >= 0) {
                if (const FValue& f = p.nodes[std::size_t(in.node)].out[std::size_t(in.port)]; f.present()) {
                    if (typed && in.typable && f.k == FValue::K::dseries) {
                        typed->push_back({in.to, f.dp(), std::size_t(f.len)});
                        continue;
                    }
                    now = toJsonValue(f);
                    v = &now;
                }
            }
            if (!v && in.port < 0 && in.node >= 0 && !in.key.empty()) {
                const ChartNode& src = *p.nodes[std::size_t(in.node)].chart;
                if (src.outBar == index && src.out)
                    if (const Json* out = src.out->if_contains(in.key)) {
                        now = *out;
                        v = &now;
                    }
            }
            if (!v)
                continue;
            // Each value is this evaluation's own (a captured one is read once): moved in.
            if (in.multi >= 0)
                multi[std::size_t(in.multi)].push_back(std::move(*v));
            else
                inputs[in.to] = std::move(*v);
        }
        for (std::size_t m = 0; m < multi.size(); ++m)
            if (!multi[m].empty())
                inputs[cn.multiKeys[m]] = std::move(multi[m]);
        for (const auto& [key, d] : cn.defaults)
            if (!inputs.contains(key)
                && !(typed && std::any_of(typed->begin(), typed->end(), [&](const IndicatorSeriesView& t) { return t.key == key; })))
                inputs[key] = d;
        if (!cn.connectedPorts.empty())
            inputs["__connectedPorts"] = cn.connectedPorts;
        return inputs;
    }

    // A chart call's inputs as collectInputs gives them, with its "eventIn": written over the map of the node's last
    // call when the same inputs have a value (the same keys, in the same order), else collected anew.
    static JsonObject& drawInputs(const Plan& p, ChartNode& cn, ChartCall& c, qint64 index)
    {
        const std::size_t count = cn.inputs.size();
        const bool eventIn = c.setEventIn && cn.eventPort;
        ChartNode::Drawn& d = cn.drawn[eventIn ? 1 : 0];
        thread_local std::vector<char> shape;
        shape.assign(count, 0);
        // The value of input k: the one taken, else a chart source's output of this bar.
        const auto shared = [&](std::size_t k) { return c.shared.empty() ? nullptr : c.shared[k]; };
        const auto sourced = [&](std::size_t k) -> const Json* {
            const ChartInput& in = cn.inputs[k];
            if (c.values[k] || shared(k) || in.port >= 0 || in.node < 0 || in.key.empty())
                return nullptr;
            const ChartNode& src = *p.nodes[std::size_t(in.node)].chart;
            return src.outBar == index && src.out ? src.out->if_contains(in.key) : nullptr;
        };
        for (std::size_t k = 0; k < count; ++k)
            shape[k] = c.values[k] || shared(k) || sourced(k);
        const auto isNumber = [&](std::size_t k) { return !c.numbers.empty() && c.numbers[k]; };
        if (!d.inPlace || shape != d.shape) {
            for (std::size_t k = 0; k < count; ++k)
                if (const Json* v = shared(k))
                    c.values[k] = *v;
            for (std::size_t k = 0; k < count; ++k)
                if (isNumber(k)) {
                    JsonObject number;
                    number.emplace("value", std::move(*c.values[k]));
                    c.values[k] = std::move(number);
                }
            d.map = collectInputs(p, cn, &c.values, index);
            if (eventIn)
                d.map["eventIn"] = c.eventIn;
            d.shape = shape;
            d.sourcedFrom.assign(count, nullptr);
            d.ownKey.assign(count, 0);
            for (std::size_t k = 0; k < count; ++k) {
                const ChartInput& in = cn.inputs[k];
                d.ownKey[k] = in.multi < 0 && in.to != "eventIn" && std::count_if(cn.inputs.begin(), cn.inputs.end(), [&](const ChartInput& o) {
                                  return o.to == in.to;
                              }) == 1;
            }
            d.at.assign(count + 1, 0);
            d.elements.assign(count, 0);
            d.inPlace = true;
            std::vector<std::size_t> taken(cn.multiKeys.size(), 0);
            for (std::size_t k = 0; k < count; ++k) {
                const ChartInput& in = cn.inputs[k];
                const bool multi = in.multi >= 0;
                if (!multi && std::find(cn.multiKeys.begin(), cn.multiKeys.end(), in.to) != cn.multiKeys.end())
                    d.inPlace = false;
                if (!shape[k])
                    continue;
                const std::string& key = multi ? cn.multiKeys[std::size_t(in.multi)] : in.to;
                const auto it = d.map.find(key);
                d.at[k] = std::size_t(it - d.map.begin());
                if (multi) {
                    d.elements[k] = taken[std::size_t(in.multi)]++;
                    if (it == d.map.end() || !it->value().is_array() || it->value().get_array().size() <= d.elements[k])
                        d.inPlace = false;
                }
            }
            if (eventIn)
                d.at[count] = std::size_t(d.map.find("eventIn") - d.map.begin());
            return d.map;
        }
        // In input order, as collectInputs assigns them: of two inputs at one key the later one's value stays.
        auto* entries = d.map.begin();
        for (std::size_t k = 0; k < count; ++k) {
            if (!shape[k])
                continue;
            Json& at = entries[d.at[k]].value();
            Json& slot = cn.inputs[k].multi >= 0 ? at.get_array()[d.elements[k]] : at;
            std::shared_ptr<const JsonObject>& sourcedFrom = d.sourcedFrom[k];
            if (c.values[k] || shared(k))
                sourcedFrom = nullptr;
            if (std::optional<Json>& v = c.values[k]; v && isNumber(k)) {
                if (slot.is_object() && slot.get_object().size() == 1 && slot.get_object().begin()->key() == "value") {
                    slot.get_object().begin()->value() = *v;
                } else {
                    JsonObject number;
                    number.emplace("value", *v);
                    slot = std::move(number);
                }
            } else if (v) {
                slot = std::move(*v);
            } else if (const Json* from = shared(k)) {
                assignJsonInPlace(slot, *from);
            } else {
                const std::shared_ptr<const JsonObject>& out = p.nodes[std::size_t(cn.inputs[k].node)].chart->out;
                if (sourcedFrom && sourcedFrom == out)
                    continue;
                // A source's output mostly stays the same from bar to bar: copied only when it changed.
                if (const Json& from = *sourced(k); !identicalJson(slot, from))
                    slot = from;
                sourcedFrom = d.ownKey[k] ? out : nullptr;
            }
        }
        if (eventIn)
            entries[d.at[count]].value() = c.eventIn;
        return d.map;
    }

    // An indicator of the app's registry: its evaluator on the inputs the engine would give it (and on the state
    // map, for one keeping values there), its outputs kept with the node for the bar.
    // ADX over windows of the candle lists, as its evaluator gives it for them; false when its inputs are not such
    // windows (of one length, at one place).
    static bool rolledAdx(const Plan& p, FNode& n, ChartNode::AdxRoll& r)
    {
        const double* x[3];
        std::size_t len = 0;
        for (std::size_t q = 0; q < 3; ++q) {
            const ChartInput& in = n.chart->inputs[r.inputs[q]];
            const FValue& f = p.nodes[std::size_t(in.node)].out[std::size_t(in.port)];
            if (f.k != FValue::K::dseries || f.len <= 0 || (q > 0 && std::size_t(f.len) != len))
                return false;
            len = std::size_t(f.len);
            x[q] = f.dp();
        }
        const auto at = reinterpret_cast<std::uintptr_t>(x[0]);
        const auto from = reinterpret_cast<std::uintptr_t>(r.base[0]);
        if (at < from || at + len * sizeof(double) > from + r.baseLen * sizeof(double))
            return false;
        const std::size_t start = std::size_t(x[0] - r.base[0]);
        if (x[1] != r.base[1] + start || x[2] != r.base[2] + start)
            return false;
        double v;
        if (len == r.len && r.blockStart >= 0 && qint64(start) >= r.blockStart
            && qint64(start) < r.blockStart + qint64(r.block.size())) {
            v = r.block[std::size_t(qint64(start) - r.blockStart)];
        } else if (len == r.window) {
            constexpr std::size_t kBlock = 256;
            r.block.resize(std::min(kBlock, r.baseLen - len - start + 1));
            indicator_utils::adxWindowsOf(x[0], x[1], x[2], len, r.block.size(), r.period, r.block.data());
            r.len = len;
            r.blockStart = qint64(start);
            v = r.block[0];
        } else {
            v = indicator_utils::adxOf(x[0], len, x[1], x[2], len, r.period);
        }
        // The evaluator's map holds "value" alone.
        for (std::size_t k = 0; k < n.out.size(); ++k)
            n.out[k] = std::string_view(n.info->outputs[k]) == "value" ? FValue::number(v) : FValue();
        n.chart->out.reset();
        return true;
    }

    __attribute__((noinline)) void evalIndicatorCall(const Plan& p, FNode& n, qint64 index)
    {
        ChartNode& cn = *n.chart;
        if (cn.adx && rolledAdx(p, n, *cn.adx))
            return;
        thread_local std::vector<IndicatorSeriesView> typed;
        typed.clear();
        const JsonObject inputs = collectInputs(p, cn, nullptr, -1, &typed);
        BlueprintRuntimeState unused;
        if (cn.keepsState) {
            // Its step is keyed by the bar: evaluated again in the bar (or by the engine after a typed bar went
            // back) it redoes the same step from the values kept before it.
            unknownWrites();
            setIndex(index);
        }
        const BlueprintIndicatorContext context{n.id, cn.node->params(), inputs, cn.keepsState ? state : unused, typed};
        cn.out = std::make_shared<const JsonObject>(cn.evaluator(context));
        if (cn.keepsState)
            indexMayHaveChanged();
        cn.pool.clear();
        for (std::size_t k = 0; k < n.out.size(); ++k) {
            const Json* v = cn.out->if_contains(n.info->outputs[k]);
            if (!v) {
                n.out[k] = FValue();
                continue;
            }
            switch (v->kind()) {
            case boost::json::kind::null: n.out[k] = FValue::null(); break;
            case boost::json::kind::bool_: n.out[k] = FValue::boolean(v->get_bool()); break;
            case boost::json::kind::int64: n.out[k] = FValue::integer(v->get_int64()); break;
            case boost::json::kind::double_: n.out[k] = FValue::number(v->get_double()); break;
            case boost::json::kind::string:
                cn.pool.texts.push_back(fromJsonString(v->get_string()));
                n.out[k] = FValue::text(&cn.pool.texts.back());
                break;
            default: n.out[k] = FValue::json(v); break;
            }
        }
    }

    // Entered for each bar's chart nodes, kept from bar to bar.
    std::optional<chart_outputs::ChartBarScope> barScope;

    // A typed plot's or fill's call appended by the app's chart; null when it goes the way of its inputs' map.
    std::shared_ptr<const JsonObject> drawTyped(const Plan& p, const ChartNode& cn, const ChartCall& c, qint64 index,
                                                qint64 nowMs)
    {
        if (cn.typed == ChartNode::Typed::plot) {
            const std::optional<Json>& v = c.values[std::size_t(cn.typedInputs[0])];
            return v && v->is_double() ? chart_outputs::appendTypedChartPlotPoint(*cn.node, v->get_double(), nowMs, state)
                                       : nullptr;
        }
        const auto ref = [&](int k) -> const Json* {
            const ChartInput& in = cn.inputs[std::size_t(k)];
            const ChartNode& src = *p.nodes[std::size_t(in.node)].chart;
            return src.outBar == index && src.out ? src.out->if_contains(in.key) : nullptr;
        };
        const Json* ref1 = ref(cn.typedInputs[0]);
        const Json* ref2 = ref(cn.typedInputs[1]);
        return ref1 && ref2 ? chart_outputs::appendTypedChartFillPairs(*cn.node, *ref1, *ref2, state) : nullptr;
    }

    // The chart nodes of the bar as the engine evaluates them: inputs collected in its order and with its
    // defaults, the data pass's side effects held back where it holds them.
    void drawCharts(Plan& p, qint64 index, qint64 nowMs)
    {
        if (chartCallCount == 0)
            return;
        // The chart nodes' writes are known from the state's log while it holds them.
        const bool logWrites = writesKnown;
        if (logWrites)
            state.startChangeLog(std::move(spareLog));
        drawing = true;
        static const QString suppressKey = QStringLiteral("_chart.visual.suppressSideEffects");
        setIndex(index);
        indexMayHaveChanged();  // the chart writes the state map as it likes
        // Only the chart nodes write the state until the bar's last one is drawn.
        if (barScope)
            barScope->enter();
        else
            barScope.emplace(state);
        struct Leave
        {
            chart_outputs::ChartBarScope* scope;
            ~Leave()
            {
                if (scope)
                    scope->leave();
            }
        } leave{&*barScope};
        for (std::size_t call = 0; call < chartCallCount; ++call) {
            ChartCall& c = chartCalls[call];
            ChartNode& cn = *p.nodes[std::size_t(c.node)].chart;
            if (c.idle || c.gated) {
                // Its output alone, the same whatever the other inputs and the side-effect flag.
                static const JsonObject none;
                cn.out = static_cast<BlueprintChartOutputs&>(*deps.chart)
                             .evaluateChartNodeShared(cn.kind, cn.schema->id, c.eventIn, c.gated ? cn.quietInputs : none,
                                                      *cn.node, nowMs, state);
                cn.outBar = index;
                continue;
            }
            if (cn.typed != ChartNode::Typed::none && !c.suppress)
                if (std::shared_ptr<const JsonObject> out = drawTyped(p, cn, c, index, nowMs)) {
                    cn.out = std::move(out);
                    cn.outBar = index;
                    continue;
                }
            for (std::size_t k = 0; k < c.lent.size(); ++k)
                if (const IndicatorNode::Port* port = c.lent[k]) {
                    Json* v = port->node->map->if_contains(port->name);
                    c.values[k] = v ? std::move(*v) : Json();
                }
            if (!c.windows.empty() && cn.windows.size() != cn.inputs.size()) {
                cn.windows.resize(cn.inputs.size());
                cn.windowSources.assign(cn.inputs.size(), {nullptr, 0});
            }
            for (std::size_t k = 0; k < c.windows.size(); ++k)
                if (c.windows[k].k == FValue::K::dseries)
                    c.values[k] = slidWindow(cn.windows[k], c.windows[k].dp(), std::size_t(c.windows[k].len),
                                             cn.windowSources[k]);
            JsonObject& inputs = drawInputs(p, cn, c, index);
            std::shared_ptr<const Json> before;
            if (c.suppress) {
                static const std::shared_ptr<const Json> on = std::make_shared<const Json>(true);
                before = state.shared(suppressKey);
                state.setShared(suppressKey, on);
            }
            // The app's chart hands out the outputs it keeps (a plot's, a drawn node's, a message) as they are.
            std::shared_ptr<const JsonObject> out =
                appChart ? static_cast<BlueprintChartOutputs&>(*deps.chart)
                               .evaluateChartNodeShared(cn.kind, cn.schema->id, c.eventIn, inputs, *cn.node, nowMs, state)
                         : std::make_shared<const JsonObject>(
                               deps.chart->evaluateChartNode(cn.schema->id, c.eventIn, inputs, *cn.node, nowMs, state));
            for (std::size_t k = 0; k < c.lent.size(); ++k)
                if (const IndicatorNode::Port* port = c.lent[k])
                    if (Json* v = port->node->map->if_contains(port->name))
                        *v = std::move(inputs[cn.inputs[k].to]);  // given back
            for (std::size_t k = 0; k < c.windows.size(); ++k)
                if (c.windows[k].k == FValue::K::dseries)
                    if (Json* v = inputs.if_contains(cn.inputs[k].to)) {
                        cn.windows[k] = std::move(*v);  // kept for the next bar
                        if (cn.windows[k].is_array() && cn.windows[k].get_array().size() == std::size_t(c.windows[k].len))
                            cn.windowSources[k] = {c.windows[k].dp(), std::size_t(c.windows[k].len)};
                    }
            if (c.suppress) {
                if (before)
                    state.setShared(suppressKey, before);
                else
                    state.remove(suppressKey);
            }
            cn.out = std::move(out);
            cn.outBar = index;
        }
        leave.scope->leave();
        leave.scope = nullptr;
        if (logWrites) {
            if (std::optional<QStringList> changed = state.takeChangeLog()) {
                for (QString& key : *changed)
                    writes.push_back(std::move(key));
                spareLog = std::move(*changed);
            } else {
                unknownWrites();
            }
        }
        dropChartCalls();
        drawing = false;
    }

    bool walk(Plan& p, std::size_t source, qint64 index, qint64 nowMs)
    {
        const Plan::Walk& w = p.walks[source];
        const Plan::WalkStep* const steps = w.steps.data();
        int* const events = walkEvents.data();
        events[0] = 1;
        for (std::size_t k = 0; k < w.visited; ++k) {
            const Plan::WalkStep& step = steps[k];
            if (step.node < 0)
                continue;
            const bool eventIn = events[k] != 0;
            FNode& n = p.nodes[std::size_t(step.node)];
            if (eventIn || (!n.idleWithoutEvent && (!n.orderCategory || !n.keptIntent)))
                if (!eval(p, n, eventIn, index, nowMs))
                    return false;
            const FValue* const out = n.out.data();
            for (std::size_t f = std::size_t(step.followers), end = f + std::size_t(step.count); f < end; ++f) {
                const int port = steps[f].port;
                bool next = eventIn;
                if (eventIn && port >= 0 && out[port].k == FValue::K::boolean)
                    next = out[port].b;
                events[f] = next;
            }
        }
        if (w.visited < w.steps.size())
            diags.push_back({QStringLiteral("WARN"),
                             trParams("blueprint_runtime_event_flow_visit_limit",
                                      {{QStringLiteral("node"), p.nodes[std::size_t(p.sources[source])].id},
                                       {QStringLiteral("limit"), QString::number(kMaxVisitsPerSource)}})});
        return true;
    }

    bool protectiveExitHit(const Plan& p, qint64 i) const
    {
        const double q = fToDouble(slotValue(p.protQty), 0);
        if (std::abs(q) <= kEps)
            return false;
        const double sl = fToDouble(slotValue(p.protStop), 0);
        const double tp = fToDouble(slotValue(p.protTarget), 0);
        if (!(sl > 0) && !(tp > 0))
            return false;
        for (const std::vector<double>* s : {p.protOpen.get(), p.protHigh.get(), p.protLow.get()})
            if (i < 0 || i >= qint64(s->size()))
                return false;
        const double h = (*p.protHigh)[std::size_t(i)], l = (*p.protLow)[std::size_t(i)];
        if (q > 0)
            return (sl > 0 && l <= sl) || (tp > 0 && h >= tp);
        return (sl > 0 && h >= sl) || (tp > 0 && l <= tp);
    }

    // nowMs / bucketMs, the division made only when the time leaves the bucket last seen and the next.
    static qint64 barBucket(FNode& n, qint64 nowMs)
    {
        if (nowMs >= 0 && n.bucketFrom >= 0) {
            if (nowMs >= n.bucketFrom && nowMs - n.bucketFrom < n.bucketMs)
                return n.bucket;
            if (nowMs - n.bucketFrom >= n.bucketMs && nowMs - n.bucketFrom < 2 * n.bucketMs) {
                n.bucketFrom += n.bucketMs;
                return ++n.bucket;
            }
        }
        n.bucket = nowMs / n.bucketMs;
        n.bucketFrom = nowMs >= 0 ? n.bucket * n.bucketMs : -1;
        return n.bucket;
    }

    bool fastStep(qint64 index, qint64 nowMs, BlueprintRuntimeExecuteResult& r)
    {
        Plan& p = *plan;
        if (ValuePool& scratch = scratchPool(); !scratch.scratch.empty() || !scratch.texts.empty() || !scratch.jsons.empty())
            scratch.clear();
        if (p.resetOutputs)
            for (FNode& n : p.nodes)
                for (FValue& v : n.out)
                    v = FValue();
        for (int x : p.acting)
            p.nodes[std::size_t(x)].keptIntent = false;
        diags.clear();
        dropChartCalls();
        for (int x : p.ohlcvNodes) {
            FNode& n = p.nodes[std::size_t(x)];
            n.p1 = visibleIndex(*n.ohlcv, index);
            if (n.p1 < 0)
                return false;  // no candle to show yet: the engine's part
        }
        bool ok = true;
        for (int x : p.order)
            if (!eval(p, p.nodes[std::size_t(x)], false, index, nowMs)) {
                ok = false;
                break;
            }
        const QString* trigger = nullptr;
        if (ok)
            for (std::size_t source = 0; source < p.sources.size(); ++source) {
                const int s = p.sources[source];
                FNode& n = p.nodes[std::size_t(s)];
                const qint64 bucket = barBucket(n, nowMs);
                if (bucket == fToInt(slotValue(n.slot1), -1))
                    continue;
                write(n.slot1, FValue::integer(bucket));
                write(n.slot2, FValue::text(&n.text));
                if (!trigger)
                    trigger = &n.schemaName;
                walking = true;
                const bool walked = walk(p, source, index, nowMs);
                walking = false;
                if (!walked) {
                    ok = false;
                    break;
                }
            }
        if (ok)
            for (int x : p.chartRefresh)
                recordChart(p, p.nodes[std::size_t(x)], false, false, false);
        const bool exit = ok && protectiveExitHit(p, index);
        if (exit && !p.typedTrading)
            ok = false;
        if (!ok) {
            rollback();
            return false;
        }
        drawCharts(p, index, nowMs);
        static const QString kNoTrigger = QStringLiteral("NoTrigger");
        r.timeMs = nowMs;
        r.barIndex = index;
        r.trigger = trigger ? *trigger : kNoTrigger;
        r.estimatedPnlDelta = 0;
        if (pass || exit) {
            // Intents, matching, fills and statistics: the engine's own steps on the state map.
            beginTrading(index, nowMs);
            RuntimePass& rp = *pass;
            rp.constOutputs = &constOutputs;
            // The exit plot templates are read only for the protective exits.
            MatchResult match = rp.matchOrderIntents(p.execution, rp.collectOrderIntents(true),
                                                     exit ? rp.collectConnectedExitPlotTemplates() : std::vector<JsonObject>(),
                                                     exit);
            std::move(match.diagnostics.begin(), match.diagnostics.end(), std::back_inserter(diags));
            pushEvents(nowMs, match.intents);
            r.orderIntents = std::move(match.intents);
            r.estimatedPnlDelta = match.pnlDelta;
            pass.reset();
            absorb(true);
            lastIndex = index;
            indexDirty = false;
            ++tradingBars;
        } else {
            lastIndex = index;
            indexDirty = true;
        }
        commit();
        r.diagnostics = std::move(diags);
        diags.clear();
        r.estimatedDrawdown = fToDouble(slotValue(p.statsDrawdown), 0);
        const double w = fToDouble(slotValue(p.statsWins), 0);
        const double l = fToDouble(slotValue(p.statsLosses), 0);
        r.estimatedWinRate = w + l > 0 ? std::clamp(w / (w + l) * 100, 0.0, 100.0) : 0.0;
        ++fast;
        return true;
    }
};

namespace {

// A backtest's scene only grows (a live one trims its old bars): it is made in memory freed all at once.
BlueprintRuntimeState withGrowingScene(BlueprintRuntimeState state)
{
    if (!state.contains(QString::fromLatin1(chart_outputs::kSceneKey)))
        chart_outputs::setGrowingSceneStorage(state, chart_outputs::makeGrowingSceneStorage());
    return state;
}

} // namespace

BlueprintBacktestRunner::BlueprintBacktestRunner(BlueprintRuntimeService& service,
                                                 std::shared_ptr<const CompiledBlueprint> compiled,
                                                 BlueprintRuntimeState state, bool trace, bool allowFastPath)
    : d(std::make_unique<Impl>(service, std::move(compiled), withGrowingScene(std::move(state)), trace, allowFastPath))
{
}

BlueprintBacktestRunner::~BlueprintBacktestRunner() = default;

BlueprintRuntimeExecuteResult BlueprintBacktestRunner::step(qint64 index, qint64 nowMs)
{
    d->writes.clear();
    d->writesKnown = true;
    if (d->reabsorb) {
        d->reabsorb = false;
        d->absorbBetweenBars();
    }
    // One result, made in the caller's place: a typed bar fills it, else the engine's bar replaces it whole.
    BlueprintRuntimeExecuteResult r;
    if (d->plan) {
        try {
            if (d->fastStep(index, nowMs, r))
                return r;
        } catch (...) {
            // Before anything reached the state map the engine runs the bar again and fails the way
            // it fails; after, the failure is the engine's own (its steps were running).
            if (d->pass || !d->journal || d->drawing) {
                d->pass.reset();
                d->drawing = d->walking = false;
                throw;
            }
            d->walking = false;
            d->rollback();
        }
        d->unknownWrites();
    }
    // The engine reads the scene as the state holds it.
    chart_outputs::writeTypedChartItems(d->state);
    r = d->engineStep(index, nowMs);
    return r;
}

void BlueprintBacktestRunner::keepOrderViewKeysOnly()
{
    d->orderViewKeysOnly = true;
}

const BlueprintRuntimeState& BlueprintBacktestRunner::state()
{
    d->materialize();
    chart_outputs::writeTypedChartItems(d->state);
    return d->state;
}

BlueprintRuntimeState& BlueprintBacktestRunner::stateBetweenBars()
{
    return stateBetweenBars({});
}

BlueprintRuntimeState& BlueprintBacktestRunner::stateBetweenBars(const QStringList& prefixes)
{
    if (prefixes != d->betweenPrefixes) {
        d->betweenPrefixes = prefixes;
        d->betweenCells.clear();
        d->betweenList.clear();
    }
    d->materialize(false);
    if (!d->reabsorb)  // asked again before the next bar: the log runs on
        d->state.startChangeLog(std::move(d->spareLog));
    d->reabsorb = true;
    return d->state;
}

const QStringList* BlueprintBacktestRunner::keysWrittenThisBar() const
{
    return d->writesKnown ? &d->writes : nullptr;
}

bool BlueprintBacktestRunner::quietBetweenBars(const QStringList& prefixes) const
{
    if (!d->writesKnown || d->reabsorb || prefixes.isEmpty() || prefixes != d->betweenPrefixes
        || d->betweenCells.size() != d->cells.size())
        return false;
    // The listed cells still to write are the dirty ones (a Get OHLCV map kept as its index stays unwritten between
    // bars).
    for (const std::size_t x : d->betweenList) {
        const Slot& s = d->cells[x];
        if (s.dirty && !(s.ohlcv && s.v.k == FValue::K::integer))
            return false;
    }
    return true;
}

bool BlueprintBacktestRunner::fastPathActive() const
{
    return d->plan.has_value();
}

QString BlueprintBacktestRunner::fastPathRefusal() const
{
    return d->refusal;
}

qint64 BlueprintBacktestRunner::fastBars() const
{
    return d->fast;
}

qint64 BlueprintBacktestRunner::engineBars() const
{
    return d->engine;
}

qint64 BlueprintBacktestRunner::typedTradingBars() const
{
    return d->tradingBars;
}

} // namespace morvi
