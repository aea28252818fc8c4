// The backtest runner: a prepared, typed form of the pass for bars on which nothing trades, and
// the engine itself for every other bar.

#include "blueprint_core/services/runtime_engine/blueprint_backtest_runner.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <type_traits>
#include <functional>
#include <limits>

#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"

namespace morvi {

using namespace blueprint_runtime;

namespace {

// ---- typed values ----

// Trivially copyable: texts and JSON values point into storage that outlives the value (the
// prepared graph, or the pool of values read from the state, renewed after each engine bar).
struct FValue
{
    enum class K : std::uint8_t { absent, null, boolean, integer, number, text, dseries, iseries, json, opaque };
    K k = K::absent;
    bool b = false;
    qint64 i = 0;
    double d = 0;
    const void* p = nullptr;
    qint64 len = 0;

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
    static FValue doubles(const double* v, qint64 n)
    {
        FValue f;
        f.k = K::dseries;
        f.p = v;
        f.len = n;
        return f;
    }
    static FValue ints(const qint64* v, qint64 n)
    {
        FValue f;
        f.k = K::iseries;
        f.p = v;
        f.len = n;
        return f;
    }
    bool present() const { return k != K::absent; }
};
static_assert(std::is_trivially_copyable_v<FValue>);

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
    default: return Json();
    }
}

// Values an expression makes while it runs (the scalar of a JSON value); dropped after each pass.
ValuePool& scratchPool()
{
    thread_local ValuePool pool;
    return pool;
}

double fToDouble(const FValue& v, double fallback)
{
    switch (v.k) {
    case FValue::K::integer: return double(v.i);
    case FValue::K::number: return v.d;
    case FValue::K::boolean: return v.b ? 1.0 : 0.0;
    case FValue::K::text: return parseDecimal(v.s()).value_or(fallback);
    case FValue::K::dseries: return v.len > 0 ? v.dp()[v.len - 1] : fallback;
    case FValue::K::iseries: return v.len > 0 ? double(v.ip()[v.len - 1]) : fallback;
    case FValue::K::json: return toDouble(v.j(), fallback);
    default: return fallback;
    }
}

bool fToBool(const FValue& v, bool fallback)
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

qint64 fToInt(const FValue& v, qint64 fallback)
{
    switch (v.k) {
    case FValue::K::integer: return v.i;
    case FValue::K::boolean: return v.b ? 1 : 0;
    case FValue::K::absent:
    case FValue::K::null: return fallback;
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
    case FValue::K::absent:
    case FValue::K::opaque: return FValue::null();
    default: return v;
    }
}

double fExprToDouble(const FValue& value)
{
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

bool fExprToBool(const FValue& value)
{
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

struct CompiledExpression
{
    std::vector<ExprNode> nodes;
    int root = -1;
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
    int orExpr()
    {
        int left = andExpr();
        while (match("||"))
            left = bin(ExprNode::orOp, left, andExpr());
        return left;
    }
    int andExpr()
    {
        int left = equality();
        while (match("&&"))
            left = bin(ExprNode::andOp, left, equality());
        return left;
    }
    int equality()
    {
        int left = comparison();
        for (;;) {
            if (match("=="))
                left = bin(ExprNode::eq, left, comparison());
            else if (match("!="))
                left = bin(ExprNode::ne, left, comparison());
            else
                return left;
        }
    }
    int comparison()
    {
        int left = term();
        for (;;) {
            const ExprNode::Op op = match(">=") ? ExprNode::ge
                                    : match("<=") ? ExprNode::le
                                    : match(">")  ? ExprNode::gt
                                    : match("<")  ? ExprNode::lt
                                                  : ExprNode::constant;
            if (op == ExprNode::constant)
                return left;
            left = bin(op, left, term());
        }
    }
    int term()
    {
        int left = factor();
        for (;;) {
            if (match("+"))
                left = bin(ExprNode::add, left, factor());
            else if (match("-"))
                left = bin(ExprNode::sub, left, factor());
            else
                return left;
        }
    }
    int factor()
    {
        int left = unary();
        for (;;) {
            if (match("*"))
                left = bin(ExprNode::mul, left, unary());
            else if (match("/"))
                left = bin(ExprNode::div, left, unary());
            else if (match("%"))
                left = bin(ExprNode::mod, left, unary());
            else
                return left;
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
    chartPlot,      // entry and exit plots without a chart: their reference and template
    passThrough,    // indicator nodes without an indicator registry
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
};

struct Flow
{
    int target = -1;  // -1: no such node
    int port = -1;    // output port of the source, -1 when it has none of that name
};

struct OhlcvSource
{
    std::shared_ptr<const BacktestOhlcvBundle> bundle;
    std::vector<double> hlc3, ohlc4;
    IntSeries timeline;
    bool sameTimeframe = true;
    qint64 baseMs = 0;
    qint64 limit = 200;
    QString timeframe;
};

struct FNode
{
    Kind kind = Kind::passThrough;
    QString id;
    QString schemaName;
    std::vector<FValue> out;
    std::vector<Input> in;  // the inputs this kind reads, in its own order
    std::vector<Flow> flows;
    // Parameters and state cells resolved once.
    double constValue = 0;
    bool hasConst = false, hasConst2 = false;
    double constValue2 = 0;
    int op = 0;
    qint64 p1 = 0, p2 = 0;
    int slot1 = -1, slot2 = -1, slot3 = -1;
    bool whenConnected = false;
    bool enabled = true;
    QString text;
    std::optional<CompiledExpression> expr;
    std::shared_ptr<OhlcvSource> ohlcv;
    // Bar events: the bucket length, the trigger name.
    qint64 bucketMs = 60000;
    // Position state: the symbol and the cells of its position.
    QString symbol;
    DoubleSeries priceSeries;
};

struct Slot
{
    QString key;
    FValue v;
    bool dirty = false;
    bool journaled = false;
    std::shared_ptr<OhlcvSource> ohlcv;  // a Get OHLCV map, kept as its visible index until written out
};

struct Plan
{
    std::vector<FNode> nodes;
    std::vector<int> order;                        // the data pass
    std::vector<int> sources;                      // event sources by priority
    bool spot = false;
    bool mirror = false;
    // Protective exits.
    int protQty = -1, protStop = -1, protTarget = -1;
    DoubleSeries protOpen, protHigh, protLow;
    int statsDrawdown = -1, statsWins = -1, statsLosses = -1;
};

} // namespace

struct BlueprintBacktestRunner::Impl
{
    BlueprintRuntimeService& service;
    std::shared_ptr<const CompiledBlueprint> compiled;
    BlueprintRuntimeState state;
    bool trace = false;
    bool allowFast = true;
    bool planTried = false;
    std::optional<Plan> plan;
    QString refusal;
    qint64 fast = 0, engine = 0;

    ValuePool planPool;   // defaults of the prepared graph
    ValuePool statePool;  // values read from the state, renewed after each engine bar
    std::vector<Slot> cells;
    QHash<QString, int> slotIndex;
    std::vector<std::pair<int, std::pair<FValue, bool>>> saved;
    bool indexDirty = false;
    qint64 lastIndex = -1;
    struct WorkItem
    {
        int node;
        bool eventIn;
    };
    std::vector<WorkItem> work;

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

    void write(int slot, FValue v)
    {
        Slot& s = cells[std::size_t(slot)];
        if (!s.journaled) {
            s.journaled = true;
            saved.push_back({slot, {s.v, s.dirty}});
        }
        s.v = std::move(v);
        s.dirty = true;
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
        JsonArray t;
        for (qint64 x = from; x < to; ++x)
            t.emplace_back(std::int64_t(b.openTimes[std::size_t(x)]));
        return JsonObject{{"open", arr(b.open)},   {"high", arr(b.high)},   {"low", arr(b.low)},
                          {"close", arr(b.close)}, {"hlc3", arr(src.hlc3)}, {"ohlc4", arr(src.ohlc4)},
                          {"volume", arr(b.volume)}, {"time", std::move(t)}};
    }

    // Writes the cells the typed bars changed into the state map.
    void materialize()
    {
        for (Slot& s : cells) {
            if (!s.dirty)
                continue;
            s.dirty = false;
            if (s.ohlcv && s.v.k == FValue::K::integer) {
                auto p = std::make_shared<const Json>(ohlcvMap(*s.ohlcv, s.v.i));
                state.setShared(s.key, p);
                s.v = fromShared(p, statePool);
            } else if (s.v.k == FValue::K::absent) {
                state.remove(s.key);
            } else {
                state.set(s.key, toJsonValue(s.v));
            }
        }
        if (indexDirty) {
            state.set(QStringLiteral("backtest.index"), std::int64_t(lastIndex));
            indexDirty = false;
        }
    }

    // Reads every slot back after the engine ran a bar.
    void absorb()
    {
        statePool.clear();
        for (Slot& s : cells) {
            s.v = fromShared(state.shared(s.key), statePool);
            s.dirty = false;
        }
        if (plan) {
            plan->spot = isSpotRuntimeMarket(state);
            plan->mirror = shouldMirrorStrategyPositionView(state);
        }
    }

    BlueprintRuntimeExecuteResult engineStep(qint64 index, qint64 nowMs)
    {
        materialize();
        // Given up to the pass, so what only the runner holds (the chart scene) grows in place.
        BlueprintRuntimeState given = std::move(state);
        state = BlueprintRuntimeState();
        given.set(QStringLiteral("backtest.index"), std::int64_t(index));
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
        const EngineDeps deps{o.catalog, o.gateway.get(), nullptr, o.chart.get()};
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
            // The registry is offered every node first: what it evaluates only the engine runs.
            if (o.indicators && o.indicators->handles(sid))
                return refuse(QStringLiteral("an indicator registry evaluates node %1 (%2)").arg(n.id, sid));
            for (const auto& k : kindTable())
                if (sid == QLatin1String(k.schemaId))
                    infos[x] = &k;
            if (infos[x]) {
                n.kind = infos[x]->kind;
            } else if (std::any_of(kEmptyChartIds.begin(), kEmptyChartIds.end(), [&](const char* c) { return sid == QLatin1String(c); })) {
                n.kind = Kind::chartEmpty;
            } else if (sid.startsWith(u"indicator.")) {
                n.kind = Kind::passThrough;
            } else {
                return refuse(QStringLiteral("node %1 (%2) is not covered").arg(n.id, sid));
            }
            if ((n.kind == Kind::chartEmpty || n.kind == Kind::chartPlot) && o.chart)
                return refuse(QStringLiteral("a chart evaluates chart nodes"));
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
            return src.kind == Kind::riskNode || src.kind == Kind::chartPlot || src.kind == Kind::orderNode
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
                for (std::size_t k = 0; k < len; ++k) {
                    src->hlc3.push_back((b.high[k] + b.low[k] + b.close[k]) / 3);
                    src->ohlc4.push_back((b.open[k] + b.high[k] + b.low[k] + b.close[k]) / 4);
                }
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
                break;
            case Kind::strategyBlock:
                n.enabled = toBool(param("enabled"), true);
                break;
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
        p.spot = isSpotRuntimeMarket(state);
        p.mirror = shouldMirrorStrategyPositionView(state);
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
        plan = std::move(p);
        refusal.clear();
        return true;
    }

    // ---- the typed pass ----

    const FValue& read(const Plan& p, const Input& in) const
    {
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

    const FValue& slotValue(int slot) const { return cells[std::size_t(slot)].v; }

    // Evaluates one node; false when the bar needs the engine.
    bool eval(Plan& p, FNode& n, bool eventIn, qint64 index, qint64 nowMs)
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
        case Kind::getOhlcv: {
            const OhlcvSource& src = *n.ohlcv;
            const BacktestOhlcvBundle& b = *src.bundle;
            const qint64 len = qint64(b.openTimes.size());
            qint64 v;
            if (src.sameTimeframe) {
                v = std::clamp<qint64>(index, 0, len - 1);
            } else {
                const auto& tl = *src.timeline;
                if (tl.empty()) {
                    v = len - 1;
                } else {
                    const qint64 t = tl[std::size_t(std::clamp<qint64>(index, 0, qint64(tl.size()) - 1))];
                    const auto it = std::upper_bound(b.closeTimes.begin(), b.closeTimes.end(), t + src.baseMs);
                    v = qint64(it - b.closeTimes.begin()) - 1;
                }
                v = std::clamp<qint64>(v, -1, len - 1);
            }
            if (v < 0)
                return false;
            const qint64 from = std::max<qint64>(0, v - src.limit + 1);
            const qint64 count = v + 1 - from;
            const FValue close = FValue::doubles(b.close.data() + from, count);
            out[0] = close;
            out[1] = FValue::doubles(b.open.data() + from, count);
            out[2] = FValue::doubles(b.high.data() + from, count);
            out[3] = FValue::doubles(b.low.data() + from, count);
            out[4] = close;
            out[5] = FValue::doubles(src.hlc3.data() + from, count);
            out[6] = FValue::doubles(src.ohlc4.data() + from, count);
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
            out[0] = FValue::boolean(fExprToBool(evalExpr(p, n, n.expr->root)));
            return true;
        case Kind::mathExpression:
            out[0] = FValue::number(fExprToDouble(evalExpr(p, n, n.expr->root)));
            return true;
        case Kind::selectValue: {
            const FValue& v = fToBool(read(p, n.in[0]), false) ? read(p, n.in[1]) : read(p, n.in[2]);
            out[0] = v.present() ? v : FValue::null();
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
        case Kind::castNumber:
            out[0] = FValue::number(fToDouble(read(p, n.in[0]), 0));
            return true;
        case Kind::castBool:
            out[0] = FValue::boolean(fToBool(read(p, n.in[0]), false));
            return true;
        case Kind::orderNode:
            if (eventIn)
                return false;
            out[0] = FValue::null();
            out[1] = FValue::opaque();
            return true;
        case Kind::strategyNode: {
            const bool when = !n.whenConnected || fToBool(read(p, n.in[0]), true);
            if (n.enabled && eventIn && when)
                return false;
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
                return false;
            out[0] = FValue::null();
            out[1] = FValue::opaque();
            return true;
        case Kind::riskNode:
            out[0] = FValue::opaque();
            out[1] = FValue::opaque();
            return true;
        case Kind::chartPlot:
            out[0] = FValue::opaque();
            out[1] = FValue::opaque();
            return true;
        case Kind::chartEmpty:
        case Kind::passThrough: return true;
        }
        return true;
    }

    bool walk(Plan& p, int source, qint64 index, qint64 nowMs)
    {
        work.clear();
        work.push_back({source, true});
        std::size_t taken = 0;
        while (taken < work.size() && taken < std::size_t(kMaxVisitsPerSource)) {
            const WorkItem item = work[taken++];
            if (item.node < 0)
                continue;
            FNode& n = p.nodes[std::size_t(item.node)];
            if (!eval(p, n, item.eventIn, index, nowMs))
                return false;
            for (const Flow& f : n.flows) {
                bool next = item.eventIn;
                if (item.eventIn && f.port >= 0 && n.out[std::size_t(f.port)].k == FValue::K::boolean)
                    next = n.out[std::size_t(f.port)].b;
                work.push_back({f.target, next});
            }
        }
        return taken >= work.size();  // a cut walk warns: the engine's part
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

    bool fastStep(qint64 index, qint64 nowMs, BlueprintRuntimeExecuteResult& r)
    {
        Plan& p = *plan;
        if (!scratchPool().scratch.empty() || !scratchPool().texts.empty())
            scratchPool().clear();
        for (FNode& n : p.nodes)
            for (FValue& v : n.out)
                v = FValue();
        bool ok = true;
        for (int x : p.order)
            if (!eval(p, p.nodes[std::size_t(x)], false, index, nowMs)) {
                ok = false;
                break;
            }
        const QString* trigger = nullptr;
        if (ok)
            for (int s : p.sources) {
                FNode& n = p.nodes[std::size_t(s)];
                const qint64 bucket = nowMs / n.bucketMs;
                if (bucket == fToInt(slotValue(n.slot1), -1))
                    continue;
                write(n.slot1, FValue::integer(bucket));
                write(n.slot2, FValue::text(&n.text));
                if (!trigger)
                    trigger = &n.schemaName;
                if (!walk(p, s, index, nowMs)) {
                    ok = false;
                    break;
                }
            }
        if (ok && protectiveExitHit(p, index))
            ok = false;
        if (!ok) {
            rollback();
            return false;
        }
        commit();
        lastIndex = index;
        indexDirty = true;
        static const QString kNoTrigger = QStringLiteral("NoTrigger");
        r.timeMs = nowMs;
        r.barIndex = index;
        r.trigger = trigger ? *trigger : kNoTrigger;
        r.estimatedPnlDelta = 0;
        r.estimatedDrawdown = fToDouble(slotValue(p.statsDrawdown), 0);
        const double w = fToDouble(slotValue(p.statsWins), 0);
        const double l = fToDouble(slotValue(p.statsLosses), 0);
        r.estimatedWinRate = w + l > 0 ? std::clamp(w / (w + l) * 100, 0.0, 100.0) : 0.0;
        ++fast;
        return true;
    }
};

BlueprintBacktestRunner::BlueprintBacktestRunner(BlueprintRuntimeService& service,
                                                 std::shared_ptr<const CompiledBlueprint> compiled,
                                                 BlueprintRuntimeState state, bool trace, bool allowFastPath)
    : d(std::make_unique<Impl>(service, std::move(compiled), std::move(state), trace, allowFastPath))
{
}

BlueprintBacktestRunner::~BlueprintBacktestRunner() = default;

BlueprintRuntimeExecuteResult BlueprintBacktestRunner::step(qint64 index, qint64 nowMs)
{
    if (d->plan) {
        BlueprintRuntimeExecuteResult r;
        if (d->fastStep(index, nowMs, r))
            return r;
    }
    return d->engineStep(index, nowMs);
}

const BlueprintRuntimeState& BlueprintBacktestRunner::state()
{
    d->materialize();
    return d->state;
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

} // namespace morvi
