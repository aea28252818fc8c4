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
#include "blueprint_core/services/runtime_engine/blueprint_backtest_cells.h"
#include "blueprint_core/services/runtime_engine/blueprint_backtest_plan.h"
#include "blueprint_core/services/runtime_engine/blueprint_backtest_planner.h"
#include "blueprint_core/services/runtime_engine/blueprint_backtest_values.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"
#include "global/json_identity.h"

namespace morvi {

using namespace blueprint_runtime;
using namespace backtest_runner;

double backtest_runner::indicatorLast(const FValue& f)
{
    return static_cast<const IndicatorNode::Port*>(f.p)->last;
}

Json backtest_runner::indicatorJson(const FValue& f)
{
    const auto& port = *static_cast<const IndicatorNode::Port*>(f.p);
    const IndicatorNode& n = *port.node;
    ensureMap(n);
    if (const Json* v = n.map->if_contains(port.name))
        return *v;
    return Json();
}

struct BlueprintBacktestRunner::Impl
{
    BlueprintRuntimeService& service;
    std::shared_ptr<const CompiledBlueprint> compiled;
    bool trace = false;
    bool allowFast = true;
    bool orderViewKeysOnly = false;
    bool planTried = false;
    qint64 fast = 0, engine = 0, tradingBars = 0;

    BacktestCells store;  // the state map and the typed cells of its keys
    std::vector<int> walkEvents;  // whether the event reached each step of the walk under way
    BacktestPlanner planner;  // the plan and what it points into
    // A bar that trades: the engine's pass over the state map (only once nothing can send the bar
    // back to the engine).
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
    bool walking = false;
    bool drawing = false;   // the chart is drawing: a failure now is the run's
    bool reabsorb = false;  // the caller wrote the state between bars

    Impl(BlueprintRuntimeService& s, std::shared_ptr<const CompiledBlueprint> c, BlueprintRuntimeState st, bool t, bool a)
        : service(s), compiled(std::move(c)), trace(t), allowFast(a), store(std::move(st)),
          planner(service, compiled, store, walkEvents)
    {
    }

    BlueprintRuntimeExecuteResult engineStep(qint64 index, qint64 nowMs)
    {
        store.materialize();
        store.unknownWrites();
        // Given up to the pass, so what only the runner holds (the chart scene) grows in place.
        BlueprintRuntimeState given = std::move(store.state);
        store.state = BlueprintRuntimeState();
        given.set(store.indexKey(), std::int64_t(index));
        BlueprintRuntimeExecuteResult r = service.executeBacktestPass(compiled, trace, std::move(given), nowMs);
        store.state = std::move(r.nextRuntimeState);
        r.nextRuntimeState = BlueprintRuntimeState();
        ++engine;
        store.absorb();
        if (!planTried) {
            planTried = true;
            if (allowFast && !trace)
                planner.buildPlan(nowMs);
            else
                planner.refusal = trace ? QStringLiteral("traces are on") : QStringLiteral("the fast path is off");
        }
        return r;
    }

    // A flat close turned down by its validation rule: its outputs, and the capital read's writes.
    __attribute__((noinline)) bool flatCloseRejected(FNode& n)
    {
        const FNode::FlatClose& f = *n.flatClose;
        if (store.spot || fToDouble(slotValue(f.qty), 0) != 0)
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
        store.write(f.margin, FValue::number(margin));
        store.write(f.liquidated, FValue::boolean(margin <= kEps));
        static const QString kEmpty = QStringLiteral("");
        n.out[0] = FValue::boolean(false);
        n.out[1] = FValue::null();
        n.out[2] = FValue::boolean(false);
        n.out[3] = FValue::text(&kEmpty);
        n.out[4] = FValue::opaque();
        n.keptIntent = false;
        return true;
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

    const FValue& slotValue(int slot) const { return store.cells[std::size_t(slot)].v; }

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
            store.write(n.slot1, FValue::text(&n.symbol));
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
            store.write(n.slot1, FValue::number(a));
            store.write(n.slot2, FValue::number(b));
            out[0] = FValue::boolean(n.kind == Kind::crossOver ? (pa <= pb && a > b) : (pa >= pb && a < b));
            return true;
        }
        case Kind::edgeTrigger: {
            const bool cond = fToBool(read(p, n.in[0]), false);
            const bool prev = fToBool(slotValue(n.slot1), false);
            if (eventIn)
                store.write(n.slot1, FValue::boolean(cond));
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
            store.write(n.slot1, v);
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
            store.write(n.slot1, FValue::integer(v));
            return true;
        }
        case Kind::positionState: {
            const double actual = fToDouble(slotValue(n.slot1), 0);
            const double qty = store.mirror ? -actual : actual;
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
                upnl = store.spot ? (price - entry) * std::max(0.0, qty) : (price - entry) * qty;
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
            store.write(n.slot1, FValue::boolean(inside));
            out[0] = FValue::boolean(n.kind == Kind::enterRange ? (inside && !was) : (was && !inside));
            return true;
        }
        case Kind::breakout:
        case Kind::breakdown: {
            const double value = fToDouble(read(p, n.in[0]), 0);
            const double level = n.hasConst ? n.constValue : fToDouble(read(p, n.in[1]), 0);
            const double prev = fToDouble(slotValue(n.slot1), value);
            store.write(n.slot1, FValue::number(value));
            out[0] = FValue::boolean(n.kind == Kind::breakout ? (prev <= level && value > level) : (prev >= level && value < level));
            return true;
        }
        case Kind::gate: {
            const qint64 last = fToInt(slotValue(n.slot1), 0);
            qint64 since = 0;
            const bool wide = __builtin_sub_overflow(nowMs, last, &since);
            const bool passed = eventIn && (wide ? last < 0 : since >= n.p1 * 1000);
            if (passed)
                store.write(n.slot1, FValue::integer(nowMs));
            out[0] = FValue::boolean(passed);
            out[1] = FValue::opaque();
            return true;
        }
        case Kind::oncePerBar: {
            const qint64 minute = nowMs / 60000;
            const bool fired = eventIn && minute != fToInt(slotValue(n.slot1), -1);
            if (fired)
                store.write(n.slot1, FValue::integer(minute));
            out[0] = FValue::boolean(fired);
            out[1] = FValue::opaque();
            return true;
        }
        case Kind::counter: {
            const qint64 current = fToInt(slotValue(n.slot1), n.p1);
            qint64 next = current;
            if (eventIn && __builtin_add_overflow(current, n.p2, &next))
                next = n.p2 > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
            store.write(n.slot1, FValue::integer(next));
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
        case Kind::chartPlot: BacktestPlanner::plotOutputs(n); return true;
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
                        ind.block[j + 2 * r + std::size_t(l)] = rsiOfSums(gain, loss, k);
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
        store.unknownWrites();
        store.flush(index);
        if (pass)
            return;
        pass.emplace(planner.deps, store.state, nowMs, QStringLiteral("backtest"));
        RuntimePass& rp = *pass;
        rp.prepared = planner.plan->prepared.get();
        rp.outputs.placeBy(&planner.plan->prepared->nodeIndex);
        rp.document = &compiled->document;
        rp.context = planner.plan->prepared->backtestContext;
        if (const Json& bi = store.state.value(QStringLiteral("backtest.interval")); !bi.is_null())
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
        if (n.flatClose && flatCloseRejected(n))
            return true;
        if (!p.typedTrading)
            return false;
        beginTrading(index, nowMs);
        RuntimePass& rp = *pass;
        rp.orders.readExtraKeysOnly = orderViewKeysOnly;
        const JsonObject* stored = nullptr;  // the node's outputs, when stored here
        if (const auto typed = planner.strategyOrders.find(int(&n - p.nodes.data())); typed != planner.strategyOrders.end()) {
            StrategyOrder& t = typed->second;
            Json made[4];
            StrategyOrderInputs given;
            given.symbol = strategyOrderInput(p, t, 0, made[0]);
            given.price = strategyOrderInput(p, t, 1, made[1]);
            // The plot references lead only to a chart's templates: with no chart, a lean intent takes none.
            const bool plotRead = !rp.orders.readExtraKeysOnly || planner.deps.chart || t.riskOnPlot;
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
            store.unknownWrites();
            store.setIndex(index);
        }
        const BlueprintIndicatorContext context{n.id, cn.node->params(), inputs, cn.keepsState ? store.state : unused, typed};
        cn.out = std::make_shared<const JsonObject>(cn.evaluator(context));
        if (cn.keepsState)
            store.indexMayHaveChanged();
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
            return v && v->is_double() ? chart_outputs::appendTypedChartPlotPoint(*cn.node, v->get_double(), nowMs, store.state)
                                       : nullptr;
        }
        const auto ref = [&](int k) -> const Json* {
            const ChartInput& in = cn.inputs[std::size_t(k)];
            const ChartNode& src = *p.nodes[std::size_t(in.node)].chart;
            return src.outBar == index && src.out ? src.out->if_contains(in.key) : nullptr;
        };
        const Json* ref1 = ref(cn.typedInputs[0]);
        const Json* ref2 = ref(cn.typedInputs[1]);
        return ref1 && ref2 ? chart_outputs::appendTypedChartFillPairs(*cn.node, *ref1, *ref2, store.state) : nullptr;
    }

    // The chart nodes of the bar as the engine evaluates them: inputs collected in its order and with its
    // defaults, the data pass's side effects held back where it holds them.
    void drawCharts(Plan& p, qint64 index, qint64 nowMs)
    {
        if (chartCallCount == 0)
            return;
        // The chart nodes' writes are known from the state's log while it holds them.
        const bool logWrites = store.writesKnown;
        if (logWrites)
            store.state.startChangeLog(std::move(store.spareLog));
        drawing = true;
        static const QString suppressKey = QStringLiteral("_chart.visual.suppressSideEffects");
        store.setIndex(index);
        store.indexMayHaveChanged();  // the chart writes the state map as it likes
        // Only the chart nodes write the state until the bar's last one is drawn.
        if (barScope)
            barScope->enter();
        else
            barScope.emplace(store.state);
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
                cn.out = static_cast<BlueprintChartOutputs&>(*planner.deps.chart)
                             .evaluateChartNodeShared(cn.kind, cn.schema->id, c.eventIn, c.gated ? cn.quietInputs : none,
                                                      *cn.node, nowMs, store.state);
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
                before = store.state.shared(suppressKey);
                store.state.setShared(suppressKey, on);
            }
            // The app's chart hands out the outputs it keeps (a plot's, a drawn node's, a message) as they are.
            std::shared_ptr<const JsonObject> out =
                planner.appChart ? static_cast<BlueprintChartOutputs&>(*planner.deps.chart)
                               .evaluateChartNodeShared(cn.kind, cn.schema->id, c.eventIn, inputs, *cn.node, nowMs, store.state)
                         : std::make_shared<const JsonObject>(
                               planner.deps.chart->evaluateChartNode(cn.schema->id, c.eventIn, inputs, *cn.node, nowMs, store.state));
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
                    store.state.setShared(suppressKey, before);
                else
                    store.state.remove(suppressKey);
            }
            cn.out = std::move(out);
            cn.outBar = index;
        }
        leave.scope->leave();
        leave.scope = nullptr;
        if (logWrites) {
            if (std::optional<QStringList> changed = store.state.takeChangeLog()) {
                for (QString& key : *changed)
                    store.writes.push_back(std::move(key));
                store.spareLog = std::move(*changed);
            } else {
                store.unknownWrites();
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
        Plan& p = *planner.plan;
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
                store.write(n.slot1, FValue::integer(bucket));
                store.write(n.slot2, FValue::text(&n.text));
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
            store.rollback();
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
            rp.constOutputs = &planner.constOutputs;
            // The exit plot templates are read only for the protective exits.
            MatchResult match = rp.matchOrderIntents(p.execution, rp.collectOrderIntents(true),
                                                     exit ? rp.collectConnectedExitPlotTemplates() : std::vector<JsonObject>(),
                                                     exit);
            std::move(match.diagnostics.begin(), match.diagnostics.end(), std::back_inserter(diags));
            store.pushEvents(nowMs, match.intents);
            r.orderIntents = std::move(match.intents);
            r.estimatedPnlDelta = match.pnlDelta;
            pass.reset();
            store.absorb(true);
            store.lastIndex = index;
            store.indexDirty = false;
            ++tradingBars;
        } else {
            store.lastIndex = index;
            store.indexDirty = true;
        }
        store.commit();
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
    d->store.writes.clear();
    d->store.writesKnown = true;
    if (d->reabsorb) {
        d->reabsorb = false;
        d->store.absorbBetweenBars();
    }
    // One result, made in the caller's place: a typed bar fills it, else the engine's bar replaces it whole.
    BlueprintRuntimeExecuteResult r;
    if (d->planner.plan) {
        try {
            if (d->fastStep(index, nowMs, r))
                return r;
        } catch (...) {
            // Before anything reached the state map the engine runs the bar again and fails the way
            // it fails; after, the failure is the engine's own (its steps were running).
            if (d->pass || !d->store.journal || d->drawing) {
                d->pass.reset();
                d->drawing = d->walking = false;
                throw;
            }
            d->walking = false;
            d->store.rollback();
        }
        d->store.unknownWrites();
    }
    // The engine reads the scene as the state holds it.
    chart_outputs::writeTypedChartItems(d->store.state);
    r = d->engineStep(index, nowMs);
    return r;
}

void BlueprintBacktestRunner::keepOrderViewKeysOnly()
{
    d->orderViewKeysOnly = true;
}

const BlueprintRuntimeState& BlueprintBacktestRunner::state()
{
    d->store.materialize();
    chart_outputs::writeTypedChartItems(d->store.state);
    return d->store.state;
}

BlueprintRuntimeState& BlueprintBacktestRunner::stateBetweenBars()
{
    return stateBetweenBars({});
}

BlueprintRuntimeState& BlueprintBacktestRunner::stateBetweenBars(const QStringList& prefixes)
{
    if (prefixes != d->store.betweenPrefixes) {
        d->store.betweenPrefixes = prefixes;
        d->store.betweenCells.clear();
        d->store.betweenList.clear();
    }
    d->store.materialize(false);
    if (!d->reabsorb)  // asked again before the next bar: the log runs on
        d->store.state.startChangeLog(std::move(d->store.spareLog));
    d->reabsorb = true;
    return d->store.state;
}

const QStringList* BlueprintBacktestRunner::keysWrittenThisBar() const
{
    return d->store.writesKnown ? &d->store.writes : nullptr;
}

bool BlueprintBacktestRunner::quietBetweenBars(const QStringList& prefixes) const
{
    if (!d->store.writesKnown || d->reabsorb || prefixes.isEmpty() || prefixes != d->store.betweenPrefixes
        || d->store.betweenCells.size() != d->store.cells.size())
        return false;
    // The listed cells still to write are the dirty ones (a Get OHLCV map kept as its index stays unwritten between
    // bars).
    for (const std::size_t x : d->store.betweenList) {
        const Slot& s = d->store.cells[x];
        if (s.dirty && !(s.ohlcv && s.v.k == FValue::K::integer))
            return false;
    }
    return true;
}

bool BlueprintBacktestRunner::fastPathActive() const
{
    return d->planner.plan.has_value();
}

QString BlueprintBacktestRunner::fastPathRefusal() const
{
    return d->planner.refusal;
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
