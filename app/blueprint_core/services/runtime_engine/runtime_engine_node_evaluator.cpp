// The pass: input collection, the node evaluator (event, market, logic, signal, state, math and tool nodes) and
// the event flow.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <QDateTime>

#include <boost/container/small_vector.hpp>

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"
#include "global/json_identity.h"

namespace morvi::blueprint_runtime {

namespace {

// Params are edited by users, so the callers below treat a null result as "not set" and bring
// their own default. The result is a reference and is used at once, not stored.
const Json& P(const BlueprintNodeInstance& node, std::string_view key)
{
    return field(node.params(), key);
}

// Boost.JSON keeps three number kinds: a parsed 5 is an int64, 5.0 a double, and values past the
// signed range are uint64. Testing one kind would miss the others. A numeric string such as "5" is
// not a number here; rangeTimestamp parses those itself.
bool isNumberJson(const Json& v)
{
    return v.is_int64() || v.is_uint64() || v.is_double();
}

// The fallback replaces null alone. An empty string that was really set comes back empty, so
// callers that choose by the text need a sensible last branch, as logic.compare has.
QString textOr(const Json& v, const char* fallback)
{
    return v.is_null() ? QString::fromLatin1(fallback) : textOf(v);
}

// A usable constant on the node beats the wired port: with rightConst 30 and a wired right of 45,
// logic.compare works with 30. Without one the input is read, and that is the port's default from
// the plan when nothing is connected.
double constOr(const BlueprintNodeInstance& node, std::string_view constKey, const JsonObject& inputs,
               std::string_view inputKey)
{
    const Json& c = P(node, constKey);
    if (hasUsableConstValue(c))
        return toDouble(c);
    return toDouble(field(inputs, inputKey));
}

// Total order of doubles: -0.0 below 0.0, NaN above every number.
bool totalLess(double a, double b)
{
    // A NaN on the left is below nothing, not even another NaN. This keeps the order strict: two
    // NaNs count as equal rather than each being below the other.
    if (std::isnan(a))
        return false;
    if (std::isnan(b))
        return true;
    // The operators see -0.0 and 0.0 as equal, so the sign bit has to decide between them before
    // the plain comparison is reached.
    if (a == 0 && b == 0)
        return std::signbit(a) && !std::signbit(b);
    return a < b;
}

// Expects lo not above hi in totalLess order; tool.clamp checks that before it calls. NaN ranks
// above hi and so becomes hi: with bounds 0 and 1 a NaN gives 1. A value of -0.0 with lo 0.0 gives
// 0.0.
double clampTotal(double v, double lo, double hi)
{
    if (totalLess(v, lo))
        return lo;
    if (totalLess(hi, v))
        return hi;
    return v;
}

bool inList(const QString& id, std::initializer_list<const char*> ids)
{
    for (const char* i : ids)
        if (id == QLatin1String(i))
            return true;
    return false;
}

// The schemas the chart outputs draw, looked up once per node.
bool isChartSchema(const QString& id)
{
    // Built on first use and shared by all passes after that. An id listed here is sent to the
    // chart outputs by evaluateNode before the logic, risk, order and state evaluators are asked,
    // so adding one takes the node away from them.
    static const QSet<QString> ids = [] {
        QSet<QString> out;
        for (const char* i : {"chart.color", "chart.background", "chart.bar_color", "chart.plots",
                              "strategy.plot_trend_line", "chart.fill", "chart.hline", "chart.levels", "chart.line",
                              "chart.box", "chart.tables", "chart.text", "chart.shapes", "chart.plotchar",
                              "chart.entry_plot", "chart.exit_plot"})
            out.insert(QString::fromLatin1(i));
        return out;
    }();
    return ids.contains(id);
}

} // namespace

// isBacktest reads this->mode because the parameter of the same name has already been moved from.
// For that to work the class has to declare mode ahead of isBacktest, as members are initialised
// in the order of their declaration.
RuntimePass::RuntimePass(const EngineDeps& deps, BlueprintRuntimeState& state, qint64 nowMs, QString mode)
    : deps(deps), state(state), nowMs(nowMs), mode(std::move(mode)), isBacktest(this->mode == u"backtest"),
      orders(*this), matching(*this, orders)
{
}

// Constant outputs, where a set is attached, come before those stored in this pass. Null means
// neither holds the node. The pointer leads into the store it came from, so it should be read
// before further outputs are stored.
const JsonObject* RuntimePass::outputsOf(const QString& nodeId) const
{
    if (constOutputs)
        if (const auto c = constOutputs->constFind(nodeId); c != constOutputs->cend())
            return c->get();
    const auto o = outputs.constFind(nodeId);
    return o == outputs.cend() ? nullptr : &*o;
}

// In a live pass the answer depends on what has run so far: evaluateGetOhlcv and the price look-up
// of evaluateMarketNode mark a symbol when they fall back on made-up data. Asked before those
// nodes ran, it says true. Backtests count as real whatever was marked.
bool isMarketDataReal(const RuntimePass& pass, const QString& symbol)
{
    return pass.isBacktest || !pass.mockDataSymbols.contains(symbol);
}

// Does the string work on ports and connections once, so that gathering inputs later is a walk
// over links and defaults. The plan keeps indices into its own vectors (multi, defaultFeeders), so
// links, multiKeys and defaults must not be reordered after it is made.
InputPlan makeInputPlan(const std::vector<BlueprintConnection>* incoming, const BlueprintNodeSchema& schema)
{
    InputPlan plan;
    for (const auto& p : schema.inputs)
        if (p.multi)
            plan.multiKeys.push_back(toStd(p.key));
    QStringList connected;
    if (incoming) {
        for (const BlueprintConnection& c : *incoming) {
            // Several links may end at one port, and the port is named once. The list later tells
            // a wired port from one that merely holds its default.
            if (!connected.contains(c.toPortKey()))
                connected.push_back(c.toPortKey());
            // The link's node index `from` keeps its own default here. linkValue therefore hands
            // the store both the index and the node id.
            InputPlan::Link link{c.fromNodeId(), toStd(c.fromPortKey()), toStd(c.toPortKey())};
            // The position in multiKeys becomes the index of the list the link feeds: with list
            // ports "a" and "b", a link into "b" gets 1. Links into single ports keep their
            // default, which the collectors tell apart by testing for 0 or more.
            const auto m = std::find(plan.multiKeys.begin(), plan.multiKeys.end(), link.toPort);
            if (m != plan.multiKeys.end())
                link.multi = int(m - plan.multiKeys.begin());
            plan.links.push_back(std::move(link));
        }
    }
    for (const auto& p : schema.inputs) {
        Json value;
        switch (p.valueType) {
        case BlueprintValueType::number:
        case BlueprintValueType::integer:
        case BlueprintValueType::doubleType:
        case BlueprintValueType::timestamp:
        case BlueprintValueType::price: value = std::int64_t(0); break;
        case BlueprintValueType::boolType: value = false; break;
        case BlueprintValueType::symbol: value = "BTCUSDT"; break;
        case BlueprintValueType::seriesNumber:
        case BlueprintValueType::ohlcvSeries: value = JsonArray{100.0, 101.0, 102.0}; break;
        default: break;
        }
        plan.defaults.emplace_back(toStd(p.key), std::move(value));
        // Lists which links end at this port, for example {0, 3}. The vector grows in step with
        // defaults, so index d means the same port in both. collectNodeInputsInto uses the default
        // when none of these links gave a value.
        std::vector<int>& feeders = plan.defaultFeeders.emplace_back();
        for (std::size_t i = 0; i < plan.links.size(); ++i)
            if (plan.links[i].toPort == plan.defaults.back().first)
                feeders.push_back(int(i));
        if (p.flowKind != BlueprintFlowKind::data)
            plan.takesEventIn = true;
    }
    // Two things are needed: an input that is not plain data, and a port keyed exactly "eventIn".
    // A node whose flow ports have other names is evaluated with the event flag but gets no
    // eventIn member.
    plan.takesEventIn = plan.takesEventIn && schema.inputByKey(QStringLiteral("eventIn"));
    // With nothing connected connectedPorts stays null, and the collectors then leave
    // "__connectedPorts" out of the inputs altogether.
    if (!connected.isEmpty()) {
        JsonArray a;
        for (const QString& k : connected)
            a.push_back(jstr(k));
        plan.connectedPorts = std::move(a);
    }
    return plan;
}

// Makes a whole plan for one call. Code that evaluates a node repeatedly should keep the plan and
// use the other overload.
JsonObject RuntimePass::collectNodeInputs(const std::vector<BlueprintConnection>* incoming,
                                          const BlueprintNodeSchema& schema) const
{
    return collectNodeInputs(makeInputPlan(incoming, schema));
}

// A connected output's value where it is there (a later one on the same port over an earlier one, list ports
// gathering theirs in order), then the lists, then each missing input's default.
const Json* RuntimePass::linkValue(const InputPlan::Link& link) const
{
    // Null covers two cases: the source node has stored nothing yet, or it stored outputs without
    // this port. The collectors treat both as "no value", so the port falls back to its default.
    const JsonObject* out = outputs.at(link.from, link.fromNodeId);
    return out ? out->if_contains(link.fromPort) : nullptr;
}

void RuntimePass::storeOutputs(int node, const QString& id, JsonObject&& out)
{
    // The entry is replaced as a whole, not merged: a port that an earlier evaluation gave and
    // this one does not is gone afterwards.
    outputs.entry(node, id) = std::move(out);
}

JsonObject RuntimePass::collectNodeInputs(const InputPlan& plan) const
{
    JsonObject inputs;
    // The two extra places are for "__connectedPorts", written below, and "eventIn", which
    // evaluateAndStore may add afterwards.
    inputs.reserve(plan.defaults.size() + 2);
    std::vector<JsonArray> multi(plan.multiKeys.size());
    for (const InputPlan::Link& link : plan.links) {
        const Json* v = linkValue(link);
        if (!v)
            continue;
        if (link.multi >= 0)
            multi[std::size_t(link.multi)].push_back(*v);
        else
            inputs[link.toPort] = *v;
    }
    // A list port whose links gave nothing is not written at all, so that the loop over the
    // defaults finds its key missing and can fill it.
    for (std::size_t i = 0; i < multi.size(); ++i)
        if (!multi[i].empty())
            inputs[plan.multiKeys[i]] = std::move(multi[i]);
    for (const auto& [key, value] : plan.defaults)
        if (!inputs.contains(key))
            inputs.emplace(key, value);
    // This key is not a port of the schema. resolveEventSourceActive reads it to tell whether
    // "enabled" or "intervalSec" is truly wired.
    if (!plan.connectedPorts.is_null())
        inputs["__connectedPorts"] = plan.connectedPorts;
    return inputs;
}

// Works in two steps: gather pointers to the wanted values, then bring the kept inputs in line
// with them. True means the inputs were already identical, which evaluateAndStore takes as leave
// to reuse outputs. The member order has to match collectNodeInputs with eventIn written after it.
// The pointers lead into the stored outputs, so nothing may be stored while this runs.
bool RuntimePass::collectNodeInputsInto(const InputPlan& plan, const Json* eventIn, JsonObject& inputs,
                                        std::vector<quint64>* versions) const
{
    // The members in the order collectNodeInputs writes them: a key keeps the place it was first written at. A list
    // port's member names the values it gathers; they are copied only where the kept inputs differ.
    // Held on the stack for the usual few ports: a node is evaluated many times a pass.
    using Values = boost::container::small_vector<const Json*, 4>;
    // Either value or list is set. For a list port value is null, and list points at the gathered
    // pointers.
    struct Member
    {
        std::string_view key;
        const Json* value;
        // 0 means the value has no version and must be compared by content.
        quint64 version = 0;
        const Values* list = nullptr;
    };
    boost::container::small_vector<Member, 16> members;
    members.reserve(plan.defaults.size() + 3);
    // A later link into the same port replaces the value but keeps the place of the first, just as
    // assignment to an existing key does in a JSON object. Appending instead would give a key
    // twice and shift the positions compared further down.
    auto put = [&](std::string_view key, const Json* value, quint64 version = 0, const Values* list = nullptr) {
        for (Member& m : members)
            if (m.key == key) {
                m.value = value;
                m.version = version;
                m.list = list;
                return;
            }
        members.push_back({key, value, version, list});
    };
    // Sized once and not grown afterwards, because members keep pointers to its elements.
    boost::container::small_vector<Values, 2> multi(plan.multiKeys.size());
    boost::container::small_vector<bool, 4> gathered(plan.multiKeys.size(), false);
    boost::container::small_vector<bool, 16> given(plan.links.size(), false);
    for (std::size_t l = 0; l < plan.links.size(); ++l) {
        const InputPlan::Link& link = plan.links[l];
        const Json* v = linkValue(link);
        if (!v)
            continue;
        given[l] = true;
        if (link.multi >= 0) {
            multi[std::size_t(link.multi)].push_back(v);
            // Versions are asked for arrays and objects, whose comparison may be long. Plain
            // numbers, flags and texts go in without one and are compared directly below.
            gathered[std::size_t(link.multi)] = true;
        } else if (versions && (v->is_array() || v->is_object())) {
            put(link.toPort, v, outputVersion(link.from));
        } else {
            put(link.toPort, v);
        }
    }
    for (std::size_t i = 0; i < multi.size(); ++i)
        if (gathered[i])
            put(plan.multiKeys[i], nullptr, 0, &multi[i]);
    // A default stands where no link into its port gave a value (a given value is a member of that key).
    for (std::size_t d = 0; d < plan.defaults.size(); ++d) {
        const std::vector<int>& feeders = plan.defaultFeeders[d];
        // The member can be appended without a search: if no feeder gave a value, no link has put
        // this key. Links into list ports set `given` as well, so a gathered list also keeps its
        // default out.
        if (std::none_of(feeders.begin(), feeders.end(), [&](int l) { return given[std::size_t(l)]; }))
            members.push_back({plan.defaults[d].first, &plan.defaults[d].second});
    }
    if (!plan.connectedPorts.is_null())
        put("__connectedPorts", &plan.connectedPorts);
    // Put last, and through the search, so that a data link into "eventIn" gives way to the real
    // flag but keeps its place. The caller's value must live until this method returns.
    if (eventIn)
        put("eventIn", eventIn);

    auto listOf = [](const Values& values) {
        JsonArray a;
        a.reserve(values.size());
        for (const Json* v : values)
            a.push_back(*v);
        return a;
    };
    // Members are compared by position, which works because a Boost.JSON object iterates in
    // insertion order. A versions vector of another length, such as one the caller has emptied,
    // also leads to the full rebuild.
    bool sameKeys = inputs.size() == members.size() && (!versions || versions->size() == members.size());
    for (std::size_t i = 0; sameKeys && i < members.size(); ++i)
        sameKeys = sameJsonText(inputs.begin()[i].key(), members[i].key);
    // Other keys or another order: the object is made afresh and reported as changed, even if some
    // values happen to be the same.
    if (!sameKeys) {
        inputs.clear();
        inputs.reserve(members.size());
        if (versions)
            versions->clear();
        for (const Member& m : members) {
            if (m.list)
                inputs.emplace(m.key, listOf(*m.list));
            else
                inputs.emplace(m.key, *m.value);
            if (versions)
                versions->push_back(m.version);
        }
        return false;
    }
    bool same = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        if (versions) {
            // Equal non-zero versions promise equal content, so the deep comparison is skipped.
            // The held number is updated before that test is acted on. With 7 held and 7 coming in
            // the value is skipped; with 8 it is compared, and if the content is the same the
            // inputs still count as unchanged.
            quint64& held = (*versions)[i];
            const bool known = m.version != 0 && held == m.version;
            held = m.version;
            if (known)
                continue;
        }
        Json& held = inputs.begin()[i].value();
        if (m.list) {
            const Values& values = *m.list;
            // A list of another length is copied whole. With the same length the elements are
            // compared one by one, so one changed value out of ten costs one assignment.
            if (!held.is_array() || held.get_array().size() != values.size()) {
                held = listOf(values);
                same = false;
                continue;
            }
            JsonArray& a = held.get_array();
            for (std::size_t k = 0; k < values.size(); ++k)
                if (!identicalJsonMember(a[k], *values[k])) {
                    assignJsonInPlace(a[k], *values[k]);
                    same = false;
                }
            continue;
        }
        // Writing into the held value lets its existing storage be used again. The flag turns
        // false as soon as one member differs and is not set back.
        if (!identicalJsonMember(held, *m.value)) {
            assignJsonInPlace(held, *m.value);
            same = false;
        }
    }
    return same;
}

bool givesOutputsOfInputsAlone(const BlueprintNodeSchema& schema, const BlueprintRuntimeIndicatorRegistry* indicators,
                               const BlueprintRuntimeChartOutputs* chart)
{
    // Indicators of the app's table that read their inputs and params only.
    static const QSet<QString> indicatorIds = [] {
        QSet<QString> out;
        for (const char* i : {"indicator.sma", "indicator.ema", "indicator.rsi", "indicator.atr", "indicator.bb",
                              "indicator.donchian", "indicator.adx"})
            out.insert(QString::fromLatin1(i));
        return out;
    }();
    // Nodes this evaluator works out of their inputs, params and event flag alone.
    static const QSet<QString> nodeIds = [] {
        QSet<QString> out;
        for (const char* i : {"bool.expression", "logic.bool_expr", "logic.ternary", "math.expression",
                              "tool.number_expr", "logic.compare", "logic.boolean_and", "logic.boolean_or",
                              "logic.boolean_not", "logic.select_value", "logic.if_else", "state.overbought",
                              "state.oversold", "state.midline", "tool.cast_number", "tool.cast_bool", "tool.add",
                              "tool.sub", "tool.mul", "tool.div"})
            out.insert(QString::fromLatin1(i));
        return out;
    }();
    // Another registry may evaluate any node its own way.
    if (indicators && !dynamic_cast<const BlueprintIndicatorRegistry*>(indicators))
        return false;
    // evaluateNode asks the registry first, so for an id the registry handles its own table
    // decides, even if the same id were listed among the evaluator's nodes.
    if (indicators && indicators->handles(schema.id))
        return indicatorIds.contains(schema.id);
    // The order plot templates are made of the node's params (with this engine's chart outputs or none).
    if (schema.id == u"chart.entry_plot" || schema.id == u"chart.exit_plot")
        return !chart || dynamic_cast<const BlueprintChartOutputs*>(chart);
    // Chart schemas are handed to the chart outputs, whose results may depend on what is drawn
    // already. The two order plot templates were dealt with above.
    return nodeIds.contains(schema.id) && !isChartSchema(schema.id);
}

bool isRiskRuleId(const QString& id)
{
    // Two callers rely on this set: outputsOfInputsAlone answers 3 for these ids, and
    // checkGivesOutputsOfInputsAlone lets a repeated check keep its stored outputs. A rule belongs
    // here as long as its outputs follow from inputs, params and the pass language.
    static const QSet<QString> ids = [] {
        QSet<QString> out;
        for (const char* i : {"risk.max_order_rate", "risk.kill_switch", "risk.order_validation", "risk.max_position_size",
                              "risk.cooldown_after_loss", "risk.daily_consecutive_loss_cooldown", "risk.stop_take_rule",
                              "strategy.atr_stop_block"})
            out.insert(QString::fromLatin1(i));
        return out;
    }();
    return ids.contains(id);
}

int outputsOfInputsAlone(const BlueprintNodeSchema& schema, const BlueprintRuntimeIndicatorRegistry* indicators,
                         const BlueprintRuntimeChartOutputs* chart)
{
    if (givesOutputsOfInputsAlone(schema, indicators, chart))
        return 3;
    // Order and strategy nodes that are not told of an event and triggers that cannot pass without one give what
    // their params say.
    static const QSet<QString> offIds = [] {
        // An id may stand here only if its event-off evaluation leaves the state alone and its
        // outputs do not move with the clock. state.counter does not qualify, since it writes its
        // value even without an event.
        QSet<QString> out;
        for (const char* i : {"order.place_market", "order.place_limit", "order.cancel_order", "order.close_position",
                              "order.set_tpsl", "strategy.entry_block", "strategy.exit_block", "strategy.entry",
                              "strategy.cancel", "strategy.close", "strategy.cancel_all", "strategy.close_all",
                              "strategy.exit", "logic.edge_trigger", "logic.gate", "logic.once_per_bar"})
            out.insert(QString::fromLatin1(i));
        return out;
    }();
    // Another registry may evaluate any node its own way.
    if (indicators && (!dynamic_cast<const BlueprintIndicatorRegistry*>(indicators) || indicators->handles(schema.id)))
        return 0;
    return isRiskRuleId(schema.id) ? 3 : offIds.contains(schema.id) ? 1 : 0;
}

// Hands the outputs that follow from inputs alone over to their slots, where the next pass can
// find them. The hand-over takes them out of this pass's store, so it belongs after the last
// reader of those outputs.
void RuntimePass::keepNodeOutputs()
{
    for (std::size_t i = 0; i < outputSlots.size(); ++i) {
        // A null slot means the node's last evaluation was not one that may be reused. Without a
        // prepared graph there is no id to look the outputs up by.
        if (!outputSlots[i] || !prepared || i >= prepared->schemasByNodeId.size())
            continue;
        KeptInputs::Slot& slot = *outputSlots[i];
        if (!outputs.take(int(i), prepared->schemasByNodeId[i].first, slot.outputs))
            continue;
        // A message is in the language of its pass.
        slot.outputsLanguage = slot.outputs.contains("_message") ? language : 0;
        // evaluateAndStore looks at this flag before it touches slot.outputs. It is set only after
        // the take succeeded, so a slot without outputs is not mistaken for a node that gave an
        // empty object.
        slot.hasOutputs = true;
    }
    outputSlots.clear();
}

// Evaluators are asked in a fixed order and the first that returns an object wins; an empty
// optional passes the id on. The order is part of the behaviour: the registry can take over a node
// before the built-in code sees it, and a chart schema goes no further than its own branch.
JsonObject RuntimePass::evaluateNode(bool eventIn, const JsonObject& inputs, const BlueprintNodeInstance& node,
                                     const BlueprintNodeSchema& schema)
{
    const QString& id = schema.id;
    if (deps.indicators)
        if (auto r = deps.indicators->evaluateNode(inputs, node.id(), node.params(), state, id))
            return std::move(*r);
    if (id.startsWith(u"event."))
        if (auto r = evaluateEventNode(id, eventIn, inputs, node))
            return std::move(*r);
    if (id.startsWith(u"market."))
        if (auto r = evaluateMarketNode(id, eventIn, inputs, node))
            return std::move(*r);
    if (isChartSchema(id)) {
        // Stands in when no chart outputs are attached: it answers the two order plot schemas with
        // a template and gives an empty object for the rest.
        static BlueprintRuntimeChartOutputs none;
        BlueprintRuntimeChartOutputs* chart = deps.chart ? deps.chart : &none;
        return chart->evaluateChartNode(id, eventIn, inputs, node, nowMs, state);
    }
    if (auto r = evaluateLogicNode(id, eventIn, inputs, node))
        return std::move(*r);
    if (auto r = orders.evaluateRiskNode(id, inputs, node))
        return std::move(*r);
    if (auto r = orders.evaluateOrderNode(id, eventIn, inputs, node, schema))
        return std::move(*r);
    if (auto r = evaluateStateNode(id, eventIn, inputs, node))
        return std::move(*r);
    // An id nobody handles is no error. The node yields just a message, so ports connected to it
    // find no value and use their defaults.
    return JsonObject{{"_message", jstr(tr("blueprint_runtime_node_passthrough_not_implemented"))}};
}

// ---- event nodes ----

std::optional<JsonObject> RuntimePass::evaluateEventNode(const QString& id, bool eventIn, const JsonObject& inputs,
                                                         const BlueprintNodeInstance& node)
{
    // These nodes merely repeat the flag. Whether a start, timer or bar source fires is settled,
    // and remembered in state, by resolveEventSourceActive, so evaluating the node again changes
    // nothing.
    if (inList(id, {"event.on_start", "event.on_stop", "event.on_tick", "event.on_bar", "event.on_bar_open",
                    "event.on_bar_close", "event.on_timer"}))
        return JsonObject{{"out", eventIn}, {"event", eventIn}, {"time", nowMs}};
    const bool order = id == u"event.on_order_update" || id == u"event.on_trade_transaction";
    const bool position = id == u"event.on_position_update";
    if (!order && !position)
        return std::nullopt;
    std::optional<JsonObject> entry;
    // The queue is asked with the event on only; an evaluation with it off leaves the node's
    // queued events where they are.
    if (eventIn)
        entry = nextQueuedEventForNode(inputs, order ? matchesOrderEventFilter : matchesPositionEventFilter, node.id(),
                                       order ? kOrderQueue : kPositionQueue, state);
    const bool event = entry.has_value();
    const char* msg = order ? (event ? "blueprint_runtime_order_receipt_event_received"
                                     : "blueprint_runtime_no_matching_order_receipt_event")
                            : (event ? "blueprint_runtime_position_update_event_received"
                                     : "blueprint_runtime_no_matching_position_update_event");
    // Without a matching entry the port gets an empty object instead of null, so nodes behind it
    // can look up fields in either case.
    return JsonObject{{"event", event}, {order ? "order" : "position", entry ? *entry : JsonObject{}},
                      {"_message", jstr(tr(msg))}};
}

// Decides whether a source fires and in most branches records that it did. A second call at the
// same time answers false for a start, timer or bar source, so the result of the first call has to
// be kept rather than asked for again.
bool RuntimePass::resolveEventSourceActive(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                           const BlueprintNodeSchema& schema)
{
    const QString& id = schema.id;
    // Needed because makeInputPlan fills unwired ports: an unwired bool "enabled" reads false and
    // would switch the source off. The port's value counts only when its key is in the list of
    // connected ports.
    auto connected = [&](const char* port) {
        const Json& c = field(inputs, "__connectedPorts");
        if (!c.is_array())
            return false;
        for (const Json& k : c.get_array())
            if (k.is_string() && k.get_string() == port)
                return true;
        return false;
    };
    auto enabled = [&] {
        if (!connected("enabled"))
            return true;
        // A wired value that cannot be read as a bool leaves the source enabled.
        return toNullableBool(field(inputs, "enabled")).value_or(true);
    };
    // Fires once for the lifetime of the state. The flag is set here, before the flow runs.
    if (id == u"event.on_start") {
        if (toBool(state.value(QStringLiteral("event.start.fired"))))
            return false;
        state.set(QStringLiteral("event.start.fired"), true);
        return true;
    }
    // Needs a requested stop that has not been answered yet. While the source is disabled nothing
    // is marked, so it can still fire once it is enabled again.
    if (id == u"event.on_stop") {
        if (!enabled() || !toBool(state.value(QStringLiteral("event.stop.requested")))
            || toBool(state.value(QStringLiteral("event.stop.fired"))))
            return false;
        state.set(QStringLiteral("event.stop.fired"), true);
        return true;
    }
    if (id == u"event.on_timer") {
        if (!enabled())
            return false;
        qint64 interval = 60;
        const Json& in = field(inputs, "intervalSec");
        // Serves as a default that tells "not readable" from a real 0. A wired but unreadable
        // interval falls back to the param, and that to 60.
        const qint64 sentinel = std::numeric_limits<qint64>::min();
        if (connected("intervalSec") && toInt(in, sentinel) != sentinel)
            interval = toInt(in);
        else
            interval = toInt(P(node, "intervalSec"), 60);
        // One second to one day. A 0 or a negative interval becomes 1, so the timer cannot fire
        // twice at the same nowMs.
        interval = std::clamp<qint64>(interval, 1, 86400);
        const QString key = QStringLiteral("event.timer.last.") + node.id();
        const qint64 last = toInt(state.value(key), 0);
        // A last time of 0 stands for "not fired yet", so a new timer fires at once. With 60 s and
        // a last time of 1,000,000 it stays quiet at 1,059,999 and fires at 1,060,000. The time of
        // the firing pass is stored, so lateness is not made up for.
        if (last > 0 && nowMs - last < interval * 1000)
            return false;
        state.set(key, nowMs);
        return true;
    }
    if (id == u"event.on_order_update" || id == u"event.on_trade_transaction")
        return hasPendingQueuedEventForNode(inputs, matchesOrderEventFilter, node.id(), kOrderQueue, state);
    if (id == u"event.on_position_update")
        return hasPendingQueuedEventForNode(inputs, matchesPositionEventFilter, node.id(), kPositionQueue, state);
    // Each kind of bar event has a prefix of its own and the key also holds the node id, so one
    // source noticing a new bar does not use it up for another.
    const char* prefix = id == u"event.on_bar"         ? "event.bar.lastBucket"
                         : id == u"event.on_bar_open"  ? "event.bar_open.lastBucket"
                         : id == u"event.on_bar_close" ? "event.bar_close.lastBucket"
                                                       : nullptr;
    // Sources without a bar bucket, event.on_tick among them, are active on each call.
    if (!prefix)
        return true;
    // The timeframe is taken from the input, then the param, then the running interval, then the
    // backtest's, and at last one minute. Blank text counts as not given for the first two.
    QString tf = textOf(field(inputs, "timeframe")).trimmed();
    if (tf.isEmpty())
        tf = textOf(P(node, "timeframe")).trimmed();
    if (tf.isEmpty()) {
        const Json& ci = state.value(QStringLiteral("context.interval"));
        const Json& bi = state.value(QStringLiteral("backtest.interval"));
        tf = !ci.is_null() ? textOf(ci).trimmed() : !bi.is_null() ? textOf(bi).trimmed() : QStringLiteral("1m");
    }
    tf = normalizeEventTimeframe(tf);
    qint64 ms = intervalToMilliseconds(tf);
    // Keeps an unreadable timeframe from dividing by zero below.
    if (ms < 1)
        ms = 60000;
    // Whole bars since the epoch. For 5m, 1,500,000 and 1,799,999 both give 5 and 1,800,000 gives
    // 6, so the event fires on the first pass that falls into the new bar, however late in it that
    // is.
    const qint64 bucket = nowMs / ms;
    const QString key = QString::fromLatin1(prefix) + u'.' + node.id() + u'.' + tf;
    // -1 cannot be a bucket of a non-negative time, so the first call fires. The timeframe is part
    // of the key: a node switched from 1m to 5m starts with no memory and fires anew.
    if (bucket == toInt(state.value(key), -1))
        return false;
    state.set(key, bucket);
    state.set(QStringLiteral("event.timeframe.") + node.id(), jstr(tf));
    return true;
}

// ---- market nodes ----

void RuntimePass::keepOhlcvOutputs()
{
    // Without a store that outlives the pass there is nobody to leave the outputs to.
    if (!keptInputs)
        return;
    for (auto it = ohlcvMadeOf.cbegin(); it != ohlcvMadeOf.cend(); ++it) {
        const auto out = outputs.find(it.key());
        if (out == outputs.end())
            continue;
        // The outputs go together with the candles they were made of. evaluateGetOhlcv hands them
        // on in a later pass only if both the pointer to the stored candles and the timeframe are
        // the same.
        KeptInputs::Ohlcv& kept = keptInputs->ohlcv[it.key()];
        kept.from = it->first;
        kept.timeframe = it->second;
        kept.outputs = std::move(*out);
        kept.version = prepared ? outputVersion(prepared->nodeIndex.value(it.key(), -1)) : 0;
        // The object was moved from just above, so the entry is removed rather than left for a
        // reader to find empty.
        outputs.erase(out);
    }
}

QString RuntimePass::marketNodeSymbol(const JsonObject& inputs) const
{
    // The node's own input comes first. Next is context.symbol, which market.symbol_selector
    // writes, so a selector evaluated earlier steers the market nodes whose input is null.
    const Json& in = field(inputs, "symbol");
    if (!in.is_null())
        return normalizeSymbolOf(in);
    const Json& c = state.value(QStringLiteral("context.symbol"));
    return !c.is_null() ? normalizeSymbolOf(c) : QStringLiteral("BTCUSDT");
}

QString RuntimePass::marketNodeTimeframe(const JsonObject& inputs, const BlueprintNodeInstance& node) const
{
    // Two values are worked out: what the node asks for (input, else param) and the interval the
    // run is based on. resolveOhlcvTimeframe settles the result from both.
    const Json& in = field(inputs, "timeframe");
    const Json& requested = in.is_null() ? P(node, "timeframe") : in;
    const Json& ci = state.value(QStringLiteral("context.interval"));
    const Json& bi = state.value(QStringLiteral("backtest.interval"));
    const QString base = !ci.is_null() ? textOf(ci) : !bi.is_null() ? textOf(bi) : context.backtestInterval;
    return resolveOhlcvTimeframe(base, requested);
}

namespace {

// The candles before they become JSON. An empty list means its source gave none; evaluateGetOhlcv
// fills the gaps before it makes the map, and the lists may differ in length until then.
struct OhlcvLists
{
    std::vector<double> open, high, low, close, volume;
    std::vector<qint64> time;
};

// Remembers which value this code put into the state and in which pass. If the state still holds
// that very pointer at another pass time, the candles are leftovers; if a caller has put in
// something new, the pointer differs and the mark no longer applies.
struct OhlcvWriteMark
{
    std::shared_ptr<const Json> value;
    qint64 passTimeMs = 0;
};

// The map a node made from its lists: the next pass that reads the same lists (most passes of a bar) hands it on
// instead of making it again.
struct OhlcvMade
{
    QString timeframe;
    // Shared and constant: the state, this record and the kept outputs can point to the same map,
    // and equal pointers are taken as equal candles.
    std::shared_ptr<const Json> stored;
    // The snapshot's payload that gave the map's lists, read with this limit and history flag; it gives them again.
    std::shared_ptr<const Json> givenBy;
    qint64 givenLimit = 0;
    bool givenFull = false;
};

// Compares bytes, not numbers: a NaN matches the same NaN, and -0.0 does not match 0.0, where ==
// would say the opposite both times. Kinds count too, so an integer 100 in the list does not match
// the double 100.0.
template <typename T>
bool sameBits(const std::vector<T>& v, const Json& list)
{
    if (!list.is_array() || list.get_array().size() != v.size())
        return false;
    const Json* e = list.get_array().data();
    for (std::size_t i = 0; i < v.size(); ++i) {
        if constexpr (std::is_same_v<T, double>) {
            if (!e[i].is_double())
                return false;
            const double d = e[i].get_double();
            if (std::memcmp(&d, &v[i], sizeof(double)) != 0)
                return false;
        } else if (!e[i].is_int64() || e[i].get_int64() != v[i]) {
            return false;
        }
    }
    return true;
}

// The map was made from these lists.
bool madeFrom(const Json& map, const OhlcvLists& l)
{
    // hlc3 and ohlc4 are left out because they follow from the lists compared here. The timeframe
    // is not in the map and has to be compared by the caller.
    if (!map.is_object())
        return false;
    const JsonObject& m = map.get_object();
    return sameBits(l.close, field(m, "close")) && sameBits(l.open, field(m, "open")) && sameBits(l.high, field(m, "high"))
           && sameBits(l.low, field(m, "low")) && sameBits(l.volume, field(m, "volume")) && sameBits(l.time, field(m, "time"));
}

// Whether the lists a payload gives (each list's last `limit` items, or all of them) are the map's, told without
// reading them: only a window of plain doubles and non-negative whole times is taken as it stands.
bool payloadGivesMap(const JsonObject& payload, const JsonObject& map, qint64 limit, bool full)
{
    // False means no more than "cannot tell quickly": the caller then reads the payload in the
    // normal way. So the test may refuse doubtful content, but must not accept lists the readers
    // would have turned into something else.
    for (const char* key : {"close", "open", "high", "low", "volume", "time"}) {
        const Json* list = payload.if_contains(key);
        const Json* kept = map.if_contains(key);
        if (!list || !kept || !list->is_array() || !kept->is_array())
            return false;
        const JsonArray& from = list->get_array();
        const JsonArray& to = kept->get_array();
        // The map holds the newest items, so the window starts at the end of the payload: 500
        // items with limit 200 are compared from index 300 on.
        const std::size_t n = full ? from.size() : std::min(from.size(), std::size_t(limit));
        if (n == 0 || to.size() != n)
            return false;
        const Json* a = from.data() + (from.size() - n);
        const Json* b = to.data();
        // "time" is the one key of the six that starts with a t; its items are whole numbers, the
        // others doubles.
        const bool times = key[0] == 't';
        for (std::size_t i = 0; i < n; ++i) {
            if (times) {
                if (!a[i].is_int64() || a[i].get_int64() < 0 || !b[i].is_int64() || a[i].get_int64() != b[i].get_int64())
                    return false;
                continue;
            }
            if (!a[i].is_double() || !b[i].is_double())
                return false;
            const double x = a[i].get_double();
            const double y = b[i].get_double();
            // A NaN is left to the readers, even if the map holds the same one.
            if (std::isnan(x) || std::memcmp(&x, &y, sizeof(double)) != 0)
                return false;
        }
    }
    return true;
}

// Outputs holding the keys of ohlcvOutputs in its order.
bool hasOhlcvOutputKeys(const JsonObject& out)
{
    // evaluateGetOhlcv writes over old outputs by position, so this order, the one in ohlcvOutputs
    // and the positions used there have to change together.
    static constexpr std::string_view keys[] = {"series", "open",  "high", "low",      "close", "hlc3",
                                                "ohlc4",  "volume", "time", "timeframe", "ohlcv"};
    if (out.size() != std::size(keys))
        return false;
    std::size_t i = 0;
    for (const auto& e : out)
        if (e.key() != keys[i++])
            return false;
    return true;
}

// The node's outputs over its map.
JsonObject ohlcvOutputs(const JsonObject& map, const QString& tf)
{
    JsonObject out;
    out.reserve(11);
    // "series" repeats the closes so that the node can be wired straight into an indicator. The
    // lists are copies: changing the outputs does not touch the shared map.
    out.emplace("series", map.at("close"));
    for (const char* k : {"open", "high", "low", "close", "hlc3", "ohlc4", "volume", "time"})
        out.emplace(k, map.at(k));
    out.emplace("timeframe", jstr(tf));
    out.emplace("ohlcv", map);
    return out;
}

} // namespace

// Finds candles, then turns them into the stored map and the node's outputs. A live pass tries the
// state, the snapshot's payloads, its bare closes and finally mock data. If the result equals the
// last map, that map and, where kept, the old outputs are handed on. The stored map and its mark
// in state are renewed either way.
JsonObject RuntimePass::evaluateGetOhlcv(const JsonObject& inputs, const BlueprintNodeInstance& node)
{
    const QString symbol = marketNodeSymbol(inputs);
    const QString tf = marketNodeTimeframe(inputs, node);
    const bool full = toBool(state.value(QStringLiteral("chart.visual.fullHistoryExecution")), false);
    // Defaults to 200 and is held within 20 to 1500, so a param of 5 still gives 20 candles.
    const qint64 limit = std::clamp<qint64>(toInt(P(node, "limit"), 200), 20, 1500);
    OhlcvLists l;
    // The snapshot's payload the lists come from, alone.
    std::shared_ptr<const Json> givenBy;
    // The keys of the last symbol and timeframe read on this thread (a pass reads the same ones again).
    struct Keys
    {
        QString symbol, tf, base;
        // Lies outside the clamped range, so the first comparison on a thread fails and fills the
        // keys.
        qint64 limit = -1;
        QString stored, made, mark;
        std::string snapshot, snapshotBase;  // of the market snapshot at the timeframe and at the pass's own
    };
    thread_local Keys keys;
    if (keys.limit != limit || keys.symbol != symbol || keys.tf != tf || keys.base != context.backtestInterval) {
        keys.symbol = symbol;
        keys.tf = tf;
        keys.base = context.backtestInterval;
        keys.limit = limit;
        // For example "market.ohlcv.BTCUSDT.5m". The other two state keys are built on it, so
        // candles, map record and mark of one symbol and timeframe stay together.
        keys.stored = QStringLiteral("market.ohlcv.") + symbol + u'.' + tf;
        keys.made = QStringLiteral("#ohlcv.made:") + keys.stored;
        keys.mark = QStringLiteral("#ohlcv:") + keys.stored;
        keys.snapshot = toStd(BlueprintRuntimeMarketSnapshot::ohlcvKey(symbol, tf, limit));
        keys.snapshotBase = toStd(BlueprintRuntimeMarketSnapshot::ohlcvKey(symbol, context.backtestInterval, limit));
    }
    const QString& stateKey = keys.stored;
    const QString& madeKey = keys.made;
    const Json tfJson = jstr(tf);
    // The lists are those of the map made last time (they are then not read).
    bool fromMade = false;
    if (isBacktest) {
        l.close = resolveBacktestSeriesSlice(QStringLiteral("close"), limit, state, symbol, tfJson);
        l.open = resolveBacktestSeriesSlice(QStringLiteral("open"), limit, state, symbol, tfJson);
        l.high = resolveBacktestSeriesSlice(QStringLiteral("high"), limit, state, symbol, tfJson);
        l.low = resolveBacktestSeriesSlice(QStringLiteral("low"), limit, state, symbol, tfJson);
        l.volume = resolveBacktestSeriesSlice(QStringLiteral("volume"), limit, state, symbol, tfJson);
        l.time = resolveBacktestTimelineSlice(limit, state, symbol, tfJson);
        // Missing open, high or low lists are filled with the closes, which gives flat candles
        // where open, high, low and close agree.
        if (l.open.empty())
            l.open = l.close;
        if (l.high.empty())
            l.high = l.close;
        if (l.low.empty())
            l.low = l.close;
        // The last candle gets the start of the bar that holds nowMs and the others count back
        // from it. With 1m, nowMs 185,000 and three closes the times are 60,000, 120,000 and
        // 180,000.
        if (l.time.empty() && !l.close.empty()) {
            qint64 m = intervalToMilliseconds(tf);
            if (m < 1)
                m = 60000;
            const qint64 a = m * (nowMs / m);
            const qint64 n = qint64(l.close.size());
            for (qint64 i = 0; i < n; ++i)
                l.time.push_back(a - (n - 1 - i) * m);
        }
    } else {
        // The map made last time, when a payload gives its lists again.
        const auto lastMade = std::static_pointer_cast<const OhlcvMade>(state.object(madeKey));
        // Either recognises the payload as the one behind the last map or reads it into the lists.
        // A value that is not an object is ignored, which leaves the lists empty for the next
        // source.
        auto apply = [&](const Json& payload) {
            if (!payload.is_object())
                return;
            const auto& p = payload.get_object();
            if (lastMade && lastMade->timeframe == tf && lastMade->stored->is_object()
                && payloadGivesMap(p, lastMade->stored->get_object(), limit, full)) {
                // The lists stay empty in this case. That is why the steps below ask fromMade
                // before they take an empty close list to mean "no data".
                fromMade = true;
                return;
            }
            l.open = readPayloadDoubleSeries(field(p, "open"));
            l.high = readPayloadDoubleSeries(field(p, "high"));
            l.low = readPayloadDoubleSeries(field(p, "low"));
            l.close = readPayloadDoubleSeries(field(p, "close"));
            l.volume = readPayloadDoubleSeries(field(p, "volume"));
            l.time = readPayloadIntSeries(field(p, "time"));
            // With full history on, the payload is used at its whole length and the limit does not
            // apply.
            if (!full) {
                // Drops the oldest items: of 500 with limit 200 the first 300 go. Shorter lists
                // stay as they are.
                auto tail = [limit](auto& v) {
                    if (qint64(v.size()) > limit)
                        v.erase(v.begin(), v.begin() + (qint64(v.size()) - limit));
                };
                tail(l.open), tail(l.high), tail(l.low), tail(l.close), tail(l.volume), tail(l.time);
            }
        };
        // A map this node stored in an earlier pass is no market data: only candles attached for
        // this pass (by the caller) or stored earlier in this pass count.
        const auto stored = state.shared(stateKey);
        if (stored && stored->is_object()) {
            const auto mark = std::static_pointer_cast<OhlcvWriteMark>(state.object(keys.mark));
            // Three things make candles stale: this code marked them, the state still holds that
            // same pointer, and the mark is from another pass time. Candles without a mark, or put
            // in since, count as attached by a caller.
            const bool stale = mark && mark->value == stored && mark->passTimeMs != nowMs;
            if (!stale)
                apply(*stored);
        }
        if (!fromMade && l.close.empty()) {
            std::shared_ptr<const Json> payload = snapshot.ohlcvPayloads.shared(keys.snapshot);
            // No payload at the node's timeframe: the one at the pass's own interval is tried
            // instead.
            if (!payload && tf != context.backtestInterval)
                payload = snapshot.ohlcvPayloads.shared(keys.snapshotBase);
            // The same payload pointer, limit and history flag gave the present map, so it is
            // reused without reading or comparing a single candle.
            if (payload && lastMade && lastMade->timeframe == tf && lastMade->givenBy == payload
                && lastMade->givenLimit == limit && lastMade->givenFull == full)
                fromMade = true;
            else if (payload)
                apply(*payload);
            // The payload is remembered only if it supplied all six lists or led back to the map.
            // Had some been synthesised, they would depend on nowMs as well, and the same payload
            // would not promise the same map next time.
            if (payload
                && (fromMade
                    || (!l.open.empty() && !l.high.empty() && !l.low.empty() && !l.close.empty() && !l.volume.empty()
                        && !l.time.empty())))
                givenBy = std::move(payload);
        }
        // The last real source has closes alone; the other lists are synthesised from them further
        // down.
        if (!fromMade && l.close.empty()) {
            auto closesOf = [&](const std::string& key) {
                const Json* c = snapshot.closeSeries.if_contains(key);
                return readPayloadDoubleSeries(c ? *c : nullJson());
            };
            l.close = closesOf(keys.snapshot);
            if (l.close.empty() && tf != context.backtestInterval)
                l.close = closesOf(keys.snapshotBase);
        }
    }
    // With no data from any source the node still gives a series, made up for this symbol and
    // time. The symbol is marked so that isMarketDataReal answers false for it in a live pass.
    if (!fromMade && l.close.empty()) {
        l.close = mockSeries(int(limit), nowMs, symbol);
        mockDataSymbols.insert(symbol);
    }
    // One missing list is enough for all five to be taken from candles built around the closes.
    // The closes themselves stay as they were read.
    if (!fromMade && (l.open.empty() || l.high.empty() || l.low.empty() || l.volume.empty() || l.time.empty())) {
        const JsonObject s = buildSyntheticOhlcvFromClose(l.close, nowMs, tf);
        l.open = readPayloadDoubleSeries(field(s, "open"));
        l.high = readPayloadDoubleSeries(field(s, "high"));
        l.low = readPayloadDoubleSeries(field(s, "low"));
        l.volume = readPayloadDoubleSeries(field(s, "volume"));
        l.time = readPayloadIntSeries(field(s, "time"));
    }
    // Backtest passes read new lists each bar: they keep nothing.
    const auto made = isBacktest ? nullptr : std::static_pointer_cast<const OhlcvMade>(state.object(madeKey));
    // The mark has to hold the very pointer that sits in the state, because the stale test of a
    // later pass compares the two.
    auto markPass = [&](const std::shared_ptr<const Json>& storedValue) {
        // The candles held already stay as they are.
        if (state.series(stateKey) || state.shared(stateKey) != storedValue)
            state.setShared(stateKey, storedValue);
        auto mark = std::make_shared<OhlcvWriteMark>();
        mark->value = storedValue;
        mark->passTimeMs = nowMs;
        state.setObject(keys.mark, mark);
    };
    // fromMade was decided against this same record, so the lists need no comparison then;
    // otherwise they are compared bit by bit. A new timeframe gives a new map even for equal
    // numbers.
    if (made && made->timeframe == tf && (fromMade || madeFrom(*made->stored, l))) {
        markPass(made->stored);
        // The lists came from another payload than the one on record but are the same. A new
        // record names that payload, so the next pass can go by the pointer. It is a copy because
        // the old record is shared and constant.
        if (givenBy && (made->givenBy != givenBy || made->givenLimit != limit || made->givenFull != full)) {
            auto next = std::make_shared<OhlcvMade>(*made);
            next->givenBy = std::move(givenBy);
            next->givenLimit = limit;
            next->givenFull = full;
            state.setObject(madeKey, std::move(next));
        }
        if (keptInputs) {
            // Registers the node for keepOhlcvOutputs, which looks here for what to carry over and
            // which candles it belongs to.
            ohlcvMadeOf.insert(node.id(), {made->stored, tf});
            // The outputs this node left last time, made of the same stored candles.
            const auto k = keptInputs->ohlcv.find(node.id());
            if (k != keptInputs->ohlcv.end() && k->from == made->stored && k->timeframe == tf && !k->outputs.empty()) {
                // The kept outputs are moved out and their entry removed; keepOhlcvOutputs puts
                // them back after the pass. The old version is passed on only while outputs are
                // being reused, otherwise they get a new number.
                JsonObject out = std::move(k->outputs);
                ohlcvVersion = reuseOutputs && k->version ? k->version : ++keptInputs->outputVersions;
                keptInputs->ohlcv.erase(k);
                return out;
            }
            ohlcvVersion = ++keptInputs->outputVersions;
        }
        return ohlcvOutputs(made->stored->get_object(), tf);
    }
    // The averages run as far as the shortest of the four price lists, so no index goes past an
    // end.
    const std::size_t n = std::min({l.open.size(), l.high.size(), l.low.size(), l.close.size()});
    std::vector<double> hlc3, ohlc4;
    hlc3.reserve(n);
    ohlc4.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // With open 9.5, high 12, low 9 and close 10.5, hlc3 is 31.5 / 3 = 10.5 and ohlc4 is 41 /
        // 4 = 10.25.
        hlc3.push_back((l.high[i] + l.low[i] + l.close[i]) / 3);
        ohlc4.push_back((l.open[i] + l.high[i] + l.low[i] + l.close[i]) / 4);
    }
    // The lists move into the map as they are made.
    JsonObject map;
    map.reserve(8);
    map.emplace("open", toJsonArray(l.open));
    map.emplace("high", toJsonArray(l.high));
    map.emplace("low", toJsonArray(l.low));
    map.emplace("close", toJsonArray(l.close));
    map.emplace("hlc3", toJsonArray(hlc3));
    map.emplace("ohlc4", toJsonArray(ohlc4));
    map.emplace("volume", toJsonArray(l.volume));
    map.emplace("time", toJsonArray(l.time));
    auto storedValue = std::make_shared<const Json>(std::move(map));
    markPass(storedValue);
    const JsonObject& storedMap = storedValue->get_object();
    JsonObject out;
    // The outputs this node left over older candles are written over in place: their lists are allocated already.
    if (keptInputs) {
        const auto k = keptInputs->ohlcv.find(node.id());
        if (k != keptInputs->ohlcv.end()) {
            out = std::move(k->outputs);
            keptInputs->ohlcv.erase(k);
        }
    }
    // Writing in place needs exactly the expected keys in their order. Outputs that were not kept
    // are an empty object and take this branch.
    if (!hasOhlcvOutputKeys(out)) {
        out = ohlcvOutputs(storedMap, tf);
    } else {
        // Positions follow ohlcvOutputs: 0 is the series, 1 to 8 are the lists, 9 is the timeframe
        // and 10 the whole map.
        auto at = [&](std::size_t i) -> Json& { return (out.begin() + i)->value(); };
        assignJsonInPlace(at(0), storedMap.at("close"));
        std::size_t i = 1;
        for (const char* key : {"open", "high", "low", "close", "hlc3", "ohlc4", "volume", "time"})
            assignJsonInPlace(at(i++), storedMap.at(key));
        assignJsonInPlace(at(9), jstr(tf));
        assignJsonInPlace(at(10), *storedValue);
    }
    if (!isBacktest) {
        if (keptInputs) {
            ohlcvMadeOf.insert(node.id(), {storedValue, tf});
            ohlcvVersion = ++keptInputs->outputVersions;
        }
        auto next = std::make_shared<OhlcvMade>();
        next->timeframe = tf;
        // The pointer is moved, not copied, so this has to come after its other uses above. The
        // map itself lives on, held by the state and by this record.
        next->stored = std::move(storedValue);
        if (givenBy) {
            next->givenBy = std::move(givenBy);
            next->givenLimit = limit;
            next->givenFull = full;
        }
        state.setObject(madeKey, std::move(next));
    }
    return out;
}

JsonObject RuntimePass::evaluateOpenInterest(const JsonObject& inputs, const BlueprintNodeInstance& node)
{
    // Used when no gateway is attached, so the analysis below can run without a null check.
    static BlueprintRuntimeGateway base;
    const BlueprintRuntimeGateway* gw = deps.gateway ? deps.gateway : &base;
    const QString symbol = marketNodeSymbol(inputs);
    const QString tf = marketNodeTimeframe(inputs, node);
    const qint64 limit = std::clamp<qint64>(toInt(P(node, "limit"), 50), 2, 500);
    const int cp = int(std::clamp<qint64>(toInt(P(node, "comparisonPoints"), 12), 2, 160));
    const double oiMin = std::clamp(toDouble(P(node, "minimumOiChangePercent"), 0.15), 0.0, 100.0);
    const double pxMin = std::clamp(toDouble(P(node, "minimumPriceChangePercent"), 0.1), 0.0, 100.0);
    // Outside futures the analysis is run on empty lists, so the node's outputs come from the same
    // place as with data.
    if (context.marketType != u"futures")
        return gw->analyzeOpenInterest({}, {}, {}, {}, cp, oiMin, pxMin);
    const QString suffix = symbol + u'.' + tf;
    const Json* payload = nullptr;
    if (isBacktest) {
        // A backtest reads its own key and has no fallback. A live pass looks in the state first
        // and turns to the snapshot if nothing usable is there.
        payload = state.find(QStringLiteral("backtest.openInterest.") + suffix);
    } else {
        payload = state.find(QStringLiteral("market.openInterest.") + suffix);
        if (!payload || !payload->is_object())
            payload = snapshot.openInterestPayloads.if_contains(
                toStd(BlueprintRuntimeMarketSnapshot::ohlcvKey(symbol, tf, limit)));
    }
    if (payload && !payload->is_object())
        payload = nullptr;
    // The pointer may lead into the same state entry that is written at the end; the copy gives
    // that write a value of its own.
    const Json payloadCopy = payload ? *payload : Json();
    std::vector<double> values;
    std::vector<qint64> times;
    if (payload) {
        const auto v = readDoubleSeries(field(payload->get_object(), "series"));
        const auto t = readIntSeries(field(payload->get_object(), "time"));
        const std::size_t k = std::min(v.size(), t.size());
        // Values and times are paired up to the shorter list, and the walk ends at the first time
        // after nowMs, so a backtest does not see later data. That relies on ascending times.
        for (std::size_t i = 0; i < k && t[i] <= nowMs; ++i) {
            values.push_back(v[i]);
            times.push_back(t[i]);
        }
        if (qint64(values.size()) > limit) {
            values.erase(values.begin(), values.end() - limit);
            times.erase(times.begin(), times.end() - limit);
        }
    }
    const QString src = payload && !field(payload->get_object(), "sourceTimeframe").is_null()
                            ? textOf(field(payload->get_object(), "sourceTimeframe"))
                            : tf;
    const qint64 tfMs = intervalToMilliseconds(tf);
    const qint64 srcMs = intervalToMilliseconds(src);
    // How many bars of the node's timeframe fit into one bar of the open interest data, rounded
    // up. With 5m prices and 15m data it is (900,000 + 299,999) / 300,000 = 3.
    const qint64 f = tfMs > 0 && tfMs < srcMs ? (srcMs + tfMs - 1) / tfMs : 1;
    // Enough closes to span the comparison: 12 points at factor 3 need 12 * 3 + 2 = 38. At factor
    // 1 the result is 14, which the lower bound lifts to 20.
    const qint64 priceLimit = std::clamp<qint64>(std::max<qint64>(cp + 2, cp * f + 2), 20, 1500);
    std::vector<double> closes;
    std::vector<qint64> closeTimes;
    if (isBacktest) {
        closes = resolveBacktestSeriesSlice(QStringLiteral("close"), priceLimit, state, symbol, jstr(tf));
        closeTimes = resolveBacktestTimelineSlice(priceLimit, state, symbol, jstr(tf));
    } else {
        const Json* p = snapshot.ohlcvPayloads.if_contains(toStd(BlueprintRuntimeMarketSnapshot::ohlcvKey(symbol, tf, priceLimit)));
        if (!p) {
            // The exact key includes the number of candles. If that one is missing, a payload of
            // the same symbol and timeframe with another length will do, and the first one found
            // is taken.
            const std::string prefix = toStd(symbol.toUpper() + u'|' + tf.toLower() + u'|');
            for (const auto& kv : snapshot.ohlcvPayloads)
                if (std::string_view(kv.key).substr(0, prefix.size()) == prefix) {
                    p = kv.value.get();
                    break;
                }
        }
        if (p && p->is_object()) {
            closes = readDoubleSeries(field(p->get_object(), "close"));
            closeTimes = readIntSeries(field(p->get_object(), "time"));
        }
    }
    JsonObject out = gw->analyzeOpenInterest(values, times, closes, closeTimes, cp, oiMin, pxMin);
    if (payload && !isBacktest)
        state.set(QStringLiteral("market.openInterest.") + suffix, payloadCopy);
    return out;
}

std::optional<JsonObject> RuntimePass::evaluateMarketNode(const QString& id, bool eventIn, const JsonObject& inputs,
                                                          const BlueprintNodeInstance& node)
{
    if (id == u"market.symbol_selector") {
        const QString c = normalizeSymbolOf(state.value(QStringLiteral("context.symbol")));
        const QString b = normalizeSymbolOf(state.value(QStringLiteral("backtest.primarySymbol")));
        // A backtest prefers its primary symbol, a live pass the symbol of the context; each falls
        // back on the other's before the fixed default.
        QString s = isBacktest ? b : c;
        if (s.isEmpty())
            s = c;
        if (s.isEmpty())
            s = b;
        if (s.isEmpty())
            s = QStringLiteral("BTCUSDT");
        // Written back so that marketNodeSymbol gives the same symbol to market nodes evaluated
        // after this one.
        state.set(QStringLiteral("context.symbol"), jstr(s));
        return JsonObject{{"eventOut", eventIn}, {"symbol", jstr(s)}};
    }
    if (id == u"market.get_ohlcv")
        return evaluateGetOhlcv(inputs, node);
    if (id == u"market.open_interest")
        return evaluateOpenInterest(inputs, node);
    // A snapshot price above 0 is used as it is; a missing one reads as 0 and leads to the
    // fallback. In a live pass that fallback marks the symbol as mock data, so merely asking for a
    // price can change what isMarketDataReal answers.
    auto price = [&](const QString& symbol) {
        const double snap = snapshot.lastPrices.value(normalizeSymbol(symbol), 0.0);
        if (snap > 0)
            return snap;
        if (!isBacktest)
            mockDataSymbols.insert(symbol);
        return resolveBacktestOrMockPrice(nowMs, mode, state, symbol);
    };
    if (id == u"market.last_price") {
        const QString s = marketNodeSymbol(inputs);
        const double p = price(s);
        state.set(QStringLiteral("market.lastPrice.") + s, p);
        return JsonObject{{"price", p}};
    }
    if (id == u"market.bid_ask") {
        const double p = price(marketNodeSymbol(inputs));
        // Half the spread is 0.02 % of the price, but at least 0.0001. At 50,000 that is 10,
        // giving 49,990 and 50,010; at 0.1 the lower bound applies.
        const double h = std::max(p * 0.0002, 0.0001);
        return JsonObject{{"bid", p - h}, {"ask", p + h}};
    }
    if (id == u"market.mark_price")
        return JsonObject{{"price", price(marketNodeSymbol(inputs)) * 1.0002}};
    if (id == u"market.account_snapshot") {
        const Json& c = state.value(QStringLiteral("context.symbol"));
        const QString symbol = normalizeSymbolOf(!c.is_null() ? c : state.value(QStringLiteral("backtest.primarySymbol")));
        const JsonObject flat{{"size", 0.0}, {"side", "flat"}};
        if (!isBacktest && !snapshot.account.empty()) {
            const Json& bal = field(snapshot.account, "balance");
            const Json& pos = field(snapshot.account, "position");
            JsonObject position = flat;
            if (pos.is_object()) {
                const QString ps = normalizeSymbolOf(field(pos.get_object(), "symbol"));
                // The position is dropped only when both symbols are known and differ. If one of
                // them is blank, the position is taken to belong to the node's symbol.
                if (!(!ps.isEmpty() && !symbol.isEmpty() && ps != symbol)) {
                    const JsonObject& src = pos.get_object().empty() ? flat : pos.get_object();
                    position = src;
                    // When the strategy sees positions in a converted view, quantity, size and
                    // side are all rewritten from the converted figure so that they agree with
                    // each other. The figure the account really holds stays readable under
                    // actualQty and actualSide.
                    if (shouldMirrorStrategyPositionView(state)) {
                        const double q = signedLivePositionQty(src);
                        const double v = toStrategyPositionViewQty(state, q);
                        position["qty"] = v;
                        position["size"] = std::abs(v);
                        position["positionAmt"] = v;
                        position["side"] = jstr(positionSideFromQty(v));
                        position["positionSide"] = jstr(positionSideFromQty(v, true));
                        position["actualQty"] = q;
                        position["actualSide"] = jstr(positionSideFromQty(q));
                    }
                }
            }
            return JsonObject{{"eventOut", eventIn},
                              {"balance", bal.is_null() ? Json(JsonObject{{"usdt", 0.0}}) : bal},
                              {"position", std::move(position)}};
        }
        // Backtests, and live passes without account data, get a fixed balance of 10,000 and a
        // flat position.
        return JsonObject{{"eventOut", eventIn}, {"balance", JsonObject{{"usdt", 10000.0}}}, {"position", flat}};
    }
    if (id == u"market.position_state") {
        const Json& in = field(inputs, "symbol");
        const Json& c = state.value(QStringLiteral("context.symbol"));
        const Json& b = state.value(QStringLiteral("backtest.primarySymbol"));
        // The first of input, context symbol and backtest symbol that is not null is used, then
        // the fixed default.
        const QString s = normalizeSymbolOf(!in.is_null() ? in : !c.is_null() ? c : !b.is_null() ? b : Json("BTCUSDT"));
        const QString base = QStringLiteral("position.") + s;
        const double actual = toDouble(state.value(base + QStringLiteral(".qty")));
        // qty and the profit are in the strategy's view, while actual is what the state holds.
        // Both are given out, so a node behind this one has to pick the right pair.
        const double qty = toStrategyPositionViewQty(state, actual);
        const double entry = toDouble(state.value(base + QStringLiteral(".avgPrice")));
        const qint64 openTime = toInt(state.value(base + QStringLiteral(".openTimeMs")));
        const bool isFlat = std::abs(qty) <= kEps;
        // Asked for even when the position is flat, so a live node without a snapshot price marks
        // its symbol as mock either way.
        const double p = price(s);
        double upnl = 0;
        // A signed quantity makes shorts come out right: -2 at entry 100 and price 90 gives (90 -
        // 100) * -2 = 20. On spot a negative quantity counts as 0. Without an entry price the
        // profit stays 0.
        if (!isFlat && std::abs(entry) > kEps)
            upnl = isSpotRuntimeMarket(state) ? (p - entry) * std::max(0.0, qty) : (p - entry) * qty;
        return JsonObject{{"qty", qty},
                          {"absQty", std::abs(qty)},
                          {"side", jstr(positionSideFromQty(qty))},
                          {"entryPrice", entry},
                          {"openTimeMs", openTime},
                          {"unrealizedPnl", upnl},
                          {"isFlat", isFlat},
                          {"actualQty", actual},
                          {"actualSide", jstr(positionSideFromQty(actual))}};
    }
    return std::nullopt;
}

// ---- logic, signal and strategy filter nodes ----

namespace {

// Gives milliseconds since the epoch, or nothing when the value cannot be used. The date filter
// reads "nothing" as an open end, or as the current time for its input.
std::optional<qint64> rangeTimestamp(const Json& v)
{
    if (v.is_null())
        return std::nullopt;
    auto fromNumber = [](qint64 n) -> std::optional<qint64> {
        if (n <= 0)
            return std::nullopt;
        // Values up to 99,999,999,999 are read as seconds: 1,700,000,000 becomes
        // 1,700,000,000,000, while that larger number is kept as it is.
        return n <= 99999999999LL ? n * 1000 : n;
    };
    if (isNumberJson(v)) {
        const double d = toDouble(v);
        // Converting a double outside the 64-bit range to an integer is undefined, so such values
        // are turned away before the cast.
        if (!std::isfinite(d) || std::abs(d) >= 9.2e18)
            return std::nullopt;
        return fromNumber(qint64(std::trunc(d)));
    }
    if (v.is_string()) {
        QString t = fromJsonString(v.get_string()).trimmed();
        if (t.isEmpty())
            return std::nullopt;
        bool ok = false;
        // Text that is a plain number follows the same seconds or milliseconds rule; only other
        // text is tried as a date.
        const qint64 n = t.toLongLong(&ok);
        if (ok)
            return fromNumber(n);
        // ISO dates have a T between date and time, so the first blank is replaced. A text without
        // a zone is read by Qt as local time.
        const qsizetype blank = t.indexOf(u' ');
        if (blank >= 0)
            t[blank] = u'T';
        QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
        if (!dt.isValid())
            dt = QDateTime::fromString(t, Qt::ISODate);
        if (!dt.isValid())
            return std::nullopt;
        return dt.toMSecsSinceEpoch();
    }
    return std::nullopt;
}

} // namespace

std::optional<JsonObject> RuntimePass::evaluateLogicNode(const QString& id, bool eventIn, const JsonObject& inputs,
                                                         const BlueprintNodeInstance& node)
{
    // The ids below, told apart from the others by one look-up.
    static const QSet<QString> ids = [] {
        // A branch below is reached only if its id is listed here. A new logic node needs both,
        // otherwise the method returns before its branch.
        QSet<QString> out;
        for (const char* i : {"logic.compare", "logic.boolean_and", "logic.boolean_or", "logic.boolean_not",
                              "logic.cross_over", "signal.cross_over", "logic.cross_under", "signal.cross_under",
                              "signal.enter_range", "signal.leave_range", "signal.breakout", "signal.breakdown",
                              "strategy.date_range_filter", "strategy.cross_signal", "strategy.trend_state",
                              "logic.edge_trigger", "logic.if_else", "bool.expression", "logic.bool_expr",
                              "logic.ternary", "logic.select_value", "logic.gate", "logic.once_per_bar"})
            out.insert(QString::fromLatin1(i));
        return out;
    }();
    if (!ids.contains(id))
        return std::nullopt;
    const QString nid = node.id();
    if (id == u"logic.compare") {
        const double left = toDouble(field(inputs, "left"));
        const double right = constOr(node, "rightConst", inputs, "right");
        const QString op = textOr(P(node, "operator"), ">");
        // Texts other than the four tested ones, an empty one included, end in the last branch and
        // compare with "greater than". A NaN on either side makes the result false whatever the
        // operator.
        bool r;
        if (op == u"<")
            r = left < right;
        else if (op == u">=")
            r = left >= right;
        else if (op == u"<=")
            r = left <= right;
        else if (op == u"==")
            r = left == right;
        else
            r = left > right;
        return JsonObject{{"result", r}};
    }
    if (id == u"logic.boolean_and")
        return JsonObject{{"result", toBool(field(inputs, "a")) && toBool(field(inputs, "b"))}};
    if (id == u"logic.boolean_or")
        return JsonObject{{"result", toBool(field(inputs, "a")) || toBool(field(inputs, "b"))}};
    if (id == u"logic.boolean_not")
        return JsonObject{{"result", !toBool(field(inputs, "value"))}};
    const bool over = id == u"logic.cross_over" || id == u"signal.cross_over";
    const bool under = id == u"logic.cross_under" || id == u"signal.cross_under";
    if (over || under) {
        const double a = toDouble(field(inputs, "a"));
        const double b = constOr(node, "constValue", inputs, "b");
        const QString ka = QStringLiteral("prevA.") + nid;
        const QString kb = QStringLiteral("prevB.") + nid;
        // On the first evaluation the present values stand in for the previous ones, and a <= b
        // together with a > b cannot hold, so no cross is reported.
        const double pa = toDouble(state.value(ka), a);
        const double pb = toDouble(state.value(kb), b);
        // The memory moves on with each evaluation, whether or not the event is on.
        state.set(ka, a);
        state.set(kb, b);
        // Touching counts as being on the old side: 10 against 10 followed by 11 against 10 is a
        // cross over. The reverse holds for a cross under.
        return JsonObject{{"result", over ? (pa <= pb && a > b) : (pa >= pb && a < b)}};
    }
    if (id == u"signal.enter_range" || id == u"signal.leave_range") {
        const double value = toDouble(field(inputs, "value"));
        double lower = constOr(node, "lowerConst", inputs, "lower");
        double upper = constOr(node, "upperConst", inputs, "upper");
        // Bounds given the wrong way round are swapped, so a lower of 70 and an upper of 30 still
        // mean 30 to 70. Both ends belong to the range.
        if (upper < lower)
            std::swap(lower, upper);
        const bool inside = lower <= value && value <= upper;
        const QString k = QStringLiteral("signal.range.in.") + nid;
        // With no memory the node takes itself to have been where it is now, so the first
        // evaluation gives neither an enter nor a leave. Later, going from 75 to 65 in a range of
        // 30 to 70 counts as entering.
        const bool was = toBool(state.value(k), inside);
        state.set(k, inside);
        return JsonObject{{"result", id == u"signal.enter_range" ? (inside && !was) : (was && !inside)}};
    }
    if (id == u"signal.breakout" || id == u"signal.breakdown") {
        const double value = toDouble(field(inputs, "value"));
        const double level = constOr(node, "levelConst", inputs, "level");
        const QString k = QStringLiteral("signal.level.prev.") + nid;
        // The first value serves as its own predecessor, so no signal arises. Only the value is
        // remembered, and both it and the new one are held against the present level: 99 then 101
        // at level 100 is a breakout.
        const double prev = toDouble(state.value(k), value);
        state.set(k, value);
        return JsonObject{{"result", id == u"signal.breakout" ? (prev <= level && value > level)
                                                              : (prev >= level && value < level)}};
    }
    if (id == u"strategy.date_range_filter") {
        const bool enabled = toBool(P(node, "enabled"), true);
        // An unusable time, and the 0 an unwired time port holds, fall back to the time of the
        // pass.
        const qint64 t = rangeTimestamp(field(inputs, "time")).value_or(nowMs);
        const auto start = rangeTimestamp(P(node, "startTime"));
        const auto end = rangeTimestamp(P(node, "endTime"));
        bool inRange = true;
        if (enabled) {
            if (start && t < *start)
                inRange = false;
            else if (end && t > *end)
                inRange = false;
        }
        // At exactly the end time both flags hold: the range includes its end, and the filter
        // already counts as expired. Without an end time it does not expire.
        const bool expired = enabled && end && t >= *end;
        const bool closeAfter = toBool(P(node, "closeAfterEnd"), true);
        const QString k = QStringLiteral("strategy.date_range.close_fired.") + nid;
        const bool fired = toBool(state.value(k), false);
        // closeOut is given once per expiry and needs an event to be given at all. The memory is
        // cleared as soon as the filter is no longer expired, so a later end time can lead to
        // another one.
        const bool closeOut = eventIn && closeAfter && expired && !fired;
        if (closeOut)
            state.set(k, true);
        if (!expired)
            state.set(k, false);
        return JsonObject{{"inRange", inRange}, {"expired", expired}, {"eventOut", eventIn && inRange}, {"closeOut", closeOut}};
    }
    if (id == u"strategy.cross_signal") {
        const double source = toDouble(field(inputs, "source"));
        const double basis = toDouble(field(inputs, "basis"));
        const double eps = toDouble(field(inputs, "epsilon"));
        const double upper = basis + eps;
        const double lower = basis - eps;
        const QString mode = textOr(P(node, "mode"), "typeA").trimmed().toLower();
        const bool sticky = toBool(P(node, "sticky"), true);
        const QString ks = QStringLiteral("strategy.cross_signal.prev_source.") + nid;
        const QString ku = QStringLiteral("strategy.cross_signal.prev_upper.") + nid;
        const QString kl = QStringLiteral("strategy.cross_signal.prev_lower.") + nid;
        // Source and both band edges are remembered, because the band moves with its basis: a
        // cross is judged against the edge of its own time. First-time defaults are the present
        // values.
        const double ps = toDouble(state.value(ks), source);
        const double pu = toDouble(state.value(ku), upper);
        const double pl = toDouble(state.value(kl), lower);
        state.set(ks, source);
        state.set(ku, upper);
        state.set(kl, lower);
        bool up, down;
        // "typeb" counts a pass through an edge in either direction. Other modes count only
        // leaving the band: with basis 100 and epsilon 0.5, going from 100 to 101 sets up and
        // going from 100 to 99 sets down.
        if (mode == u"typeb") {
            up = (ps <= pu && source > upper) || (ps >= pu && source < upper);
            down = (ps >= pl && source < lower) || (ps <= pl && source > lower);
        } else {
            up = ps <= pu && source > upper;
            down = ps >= pl && source < lower;
        }
        // With sticky on, which is the default, the flag stays up for as long as the source lies
        // outside the band, not just on the crossing itself.
        if (sticky) {
            up = up || source > upper;
            down = down || source < lower;
        }
        return JsonObject{{"upper", upper}, {"lower", lower}, {"changeUp", up}, {"changeDown", down}};
    }
    if (id == u"strategy.trend_state") {
        const bool up = toBool(field(inputs, "changeUp"));
        const bool down = toBool(field(inputs, "changeDown"));
        const QString longCode = textOr(P(node, "longCode"), "B");
        const QString shortCode = textOr(P(node, "shortCode"), "S");
        const QString kt = QStringLiteral("strategy.trend_state.text.") + nid;
        const QString kc = QStringLiteral("strategy.trend_state.code.") + nid;
        QString text = textOf(state.value(kt));
        qint64 code = toInt(state.value(kc));
        // The state latches: with neither change flag set the last text and code are kept. If both
        // are set, up wins. Until the first change the code is 0, which is neither long nor short.
        if (up) {
            code = 1;
            text = longCode;
        } else if (down) {
            code = -1;
            text = shortCode;
        }
        state.set(kt, jstr(text));
        state.set(kc, code);
        return JsonObject{{"state", jstr(text)}, {"stateCode", code}, {"isLong", code > 0}, {"isShort", code < 0}};
    }
    if (id == u"logic.edge_trigger") {
        const bool cond = toBool(field(inputs, "condition"));
        const QString k = QStringLiteral("edge.") + nid;
        const bool prev = toBool(state.value(k));
        // The memory moves on with an event only. A condition that turned true between events
        // therefore still counts as a rising edge at the next event, and an event while it stays
        // true gives nothing.
        if (eventIn)
            state.set(k, cond);
        return JsonObject{{"eventOut", eventIn && cond && !prev}};
    }
    if (id == u"logic.if_else") {
        const bool cond = toBool(field(inputs, "condition"));
        // With the event on exactly one branch is true, with it off neither. buildNodeTrace uses
        // this to leave the match open when both are false.
        return JsonObject{{"trueOut", eventIn && cond}, {"falseOut", eventIn && !cond}};
    }
    if (id == u"bool.expression" || id == u"logic.bool_expr") {
        const ExpressionResult r = evaluateBlueprintExpression(inputs, node);
        // A failed expression counts as false, and its text goes out as the message.
        JsonObject out{{"result", r.error ? false : exprToBool(r.value)}};
        if (r.error && !r.error->isEmpty())
            out["_message"] = jstr(*r.error);
        return out;
    }
    if (id == u"logic.ternary") {
        const ExpressionResult r = evaluateBlueprintExpression(inputs, node);
        // Unlike bool.expression the value goes out as it is, with no conversion to a bool.
        JsonObject out{{"result", r.value}};
        if (r.error && !r.error->isEmpty())
            out["_message"] = jstr(*r.error);
        return out;
    }
    if (id == u"logic.select_value")
        return JsonObject{{"result", toBool(field(inputs, "condition")) ? field(inputs, "trueValue")
                                                                        : field(inputs, "falseValue")}};
    if (id == u"logic.gate") {
        const qint64 cooldown = std::clamp<qint64>(toInt(P(node, "cooldownSec"), 10), 1, 3600);
        const QString k = QStringLiteral("gate.last.") + nid;
        const qint64 last = toInt(state.value(k), 0);
        // A difference past the 64-bit range is far above or below any cooldown.
        qint64 since = 0;
        const bool wide = __builtin_sub_overflow(nowMs, last, &since);
        // When the subtraction overflows, the sign of last tells the direction: a hugely negative
        // one lies far in the past and the gate opens. Otherwise a cooldown of 10 needs 10,000 ms
        // since the last pass through.
        const bool passed = eventIn && (wide ? last < 0 : since >= cooldown * 1000);
        // Refused attempts are not stored, so frequent events do not prolong the cooldown.
        if (passed)
            state.set(k, nowMs);
        return JsonObject{{"eventOut", passed},
                          {"_message", jstr(tr(passed ? "blueprint_runtime_gate_passed" : "blueprint_runtime_gate_cooling"))}};
    }
    if (id == u"logic.once_per_bar") {
        // The bar here is the clock minute of nowMs. 120,000 and 179,999 both give 2, and 180,000
        // gives 3 and may fire again.
        const qint64 minute = nowMs / 60000;
        const QString k = QStringLiteral("bar.once.") + nid;
        const bool fired = eventIn && minute != toInt(state.value(k), -1);
        if (fired)
            state.set(k, minute);
        return JsonObject{{"eventOut", fired},
                          {"_message", jstr(tr(fired ? "blueprint_runtime_first_trigger_this_bar"
                                                     : "blueprint_runtime_already_triggered_ignored"))}};
    }
    return std::nullopt;
}

// ---- state, math and tool nodes ----

std::optional<JsonObject> RuntimePass::evaluateStateNode(const QString& id, bool eventIn, const JsonObject& inputs,
                                                         const BlueprintNodeInstance& node)
{
    const QString nid = node.id();
    // Throws with node id and schema id in the text and does not return, so the code after a call
    // can rely on the check.
    auto fail = [&](const QString& what) {
        throw NodeEvaluationError(QStringLiteral("Node %1 (%2): %3").arg(nid, id, what).toStdString());
    };
    if (id == u"state.overbought" || id == u"state.oversold" || id == u"state.midline") {
        const double value = toDouble(field(inputs, "value"));
        const double threshold = toDouble(field(inputs, "threshold"), toDouble(P(node, "threshold"), 50.0));
        // A value equal to the threshold counts for all three nodes; only oversold looks
        // downwards.
        return JsonObject{{"result", id == u"state.oversold" ? value <= threshold : value >= threshold}};
    }
    if (id == u"state.var_set") {
        const QString name = textOr(P(node, "key"), "signal");
        // Variables are keyed by name and not by node, so nodes with the same key share one value.
        // The write does not wait for an event.
        state.set(QStringLiteral("var.") + name, field(inputs, "value"));
        return JsonObject{{"value", field(inputs, "value")}};
    }
    if (id == u"state.var_get")
        return JsonObject{{"value", state.value(QStringLiteral("var.") + textOr(P(node, "key"), "signal"))}};
    if (id == u"state.counter") {
        const qint64 initial = toInt(P(node, "initialValue"), 0);
        const qint64 step = toInt(P(node, "step"), 1);
        const QString k = QStringLiteral("counter.") + nid;
        const qint64 current = toInt(state.value(k), initial);
        qint64 next = current;
        // An overflow stops at the end of the 64-bit range instead of wrapping: the largest value
        // plus 1 stays the largest. A negative step stops at the smallest.
        if (eventIn && __builtin_add_overflow(current, step, &next))
            next = step > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        // Also written without an event. The start value is thus fixed at the first evaluation,
        // and a later change of initialValue has no effect on a counter already stored.
        state.set(k, next);
        return JsonObject{{"value", next}, {"eventOut", eventIn}};
    }
    if (id == u"state.persistent_set" || id == u"state.persistent_get") {
        const bool set = id == u"state.persistent_set";
        const QString name = textOr(P(node, "key"), "last_signal");
        const Json& bp = state.value(QStringLiteral("context.blueprintId"));
        // The name is joined to the blueprint id, for example "global::last_signal" when no id is
        // known, so two blueprints using the same name do not overwrite each other.
        const std::string storeKey = toStd((bp.is_null() ? QStringLiteral("global") : textOf(bp)) + QStringLiteral("::") + name);
        if (!set) {
            JsonObject& store = loadPersistentStore();
            const Json* v = store.if_contains(storeKey);
            // The fallback applies to a missing key. A null that was stored comes back as null.
            return JsonObject{{"value", v ? *v : P(node, "fallback")}};
        }
        const Json& value = field(inputs, "value");
        // Without an event the value passes through, but nothing is written, in memory or on disk.
        if (!eventIn)
            return JsonObject{{"value", value}, {"eventOut", false},
                              {"_message", jstr(tr("blueprint_runtime_persistent_write_skipped_no_event"))}};
        JsonObject& store = loadPersistentStore();
        store[storeKey] = jsonSafeValue(value);
        // Backtests keep their values in memory only.
        if (!isBacktest)
            savePersistentStore(store);
        return JsonObject{{"value", value}, {"eventOut", true},
                          {"_message", jstr(tr("blueprint_runtime_persistent_write_success"))}};
    }
    if (id == u"state.rolling_window") {
        const qint64 size = std::clamp<qint64>(toInt(P(node, "size"), 20), 1, 5000);
        const QString k = QStringLiteral("rolling.") + nid;
        // Works on a copy, so the series held in state stays untouched unless an event stores the
        // new window.
        std::vector<double> window = *stateSeries(state, k);
        if (eventIn) {
            window.push_back(toDouble(field(inputs, "value")));
            // Keeps the newest values: size 3 with 1, 2, 3 and a new 4 leaves 2, 3, 4. This also
            // trims a longer window after size was lowered.
            if (qint64(window.size()) > size)
                window.erase(window.begin(), window.end() - size);
            state.set(k, toJsonArray(window));
        }
        return JsonObject{{"values", toJsonArray(window)},
                          {"latest", window.empty() ? 0.0 : window.back()},
                          {"count", qint64(window.size())},
                          {"eventOut", eventIn}};
    }
    if (id == u"state.last_signal") {
        // The key comes from the param, so nodes with the same key share one last signal.
        const QString k = QStringLiteral("last_signal.") + textOr(P(node, "key"), "signal");
        const Json& signal = field(inputs, "signal");
        // Compared before the store below, since afterwards the two would be equal. Without an
        // event nothing is stored, and the same signal keeps reporting a change until an event
        // arrives.
        const bool changed = !deepEquals(state.value(k), signal);
        if (eventIn)
            state.set(k, jsonSafeValue(signal));
        return JsonObject{{"signal", signal}, {"changed", changed}, {"eventOut", eventIn && changed}};
    }
    if (id == u"math.expression" || id == u"tool.number_expr") {
        const ExpressionResult r = evaluateBlueprintExpression(inputs, node);
        std::optional<JsonObject> series;
        // Live passes also try the expression as a series; if that yields one, it takes the place
        // of the single number. Backtests and failed expressions give a plain number, 0 in case of
        // an error.
        if (!isBacktest && !r.error)
            series = evaluateBlueprintExpressionNumericSeries(inputs, node);
        JsonObject out{{"value", series ? Json(*series) : Json(r.error ? 0.0 : exprToDouble(r.value))}};
        if (r.error && !r.error->isEmpty())
            out["_message"] = jstr(*r.error);
        return out;
    }
    if (id == u"tool.cast_number")
        return JsonObject{{"value", toDouble(field(inputs, "value"))}};
    if (id == u"tool.cast_integer") {
        const Json& v = field(inputs, "value");
        // NaN and the infinities have no whole number to give, so the node fails here instead of
        // passing on an arbitrary one.
        if (v.is_double() && !std::isfinite(v.get_double()))
            fail(QStringLiteral("a non-finite number has no integer form"));
        return JsonObject{{"value", toInt(v)}};
    }
    if (id == u"tool.cast_bool")
        return JsonObject{{"value", toBool(field(inputs, "value"))}};
    if (id == u"tool.clamp" || id == u"tool.normalize") {
        const double value = toDouble(field(inputs, "value"));
        const double mn = toDouble(P(node, "min"), 0.0);
        const double mx = toDouble(P(node, "max"), 100.0);
        if (id == u"tool.clamp") {
            // The bounds are checked in the same total order the clamp uses, so a NaN as min with
            // a number as max fails too. Equal bounds are fine and give that bound.
            if (totalLess(mx, mn))
                fail(QStringLiteral("min lies above max"));
            return JsonObject{{"value", clampTotal(value, mn, mx)}};
        }
        const double range = std::abs(mx - mn);
        // With min 0 and max 100 a value of 25 gives 0.25, and results outside 0 to 1 are cut off.
        // Bounds that lie together give 0 instead of a division by nearly zero. A NaN range is let
        // through and ends as 1, because the clamp ranks NaN highest.
        if (range > kEps || std::isnan(range))
            return JsonObject{{"value", clampTotal((value - mn) / range, 0.0, 1.0)}};
        return JsonObject{{"value", 0.0}};
    }
    if (id == u"tool.add" || id == u"tool.sub" || id == u"tool.mul" || id == u"tool.div") {
        const double a = toDouble(field(inputs, "a"));
        const double b = toDouble(field(inputs, "b"));
        double r = id == u"tool.add" ? a + b : id == u"tool.sub" ? a - b : id == u"tool.mul" ? a * b : 0.0;
        // A divisor within kEps of zero gives 0, so no infinity reaches the nodes behind this one.
        if (id == u"tool.div")
            r = std::abs(b) <= kEps ? 0.0 : a / b;
        return JsonObject{{"value", r}};
    }
    if (id == u"tool.map_symbol") {
        const QString s = textOr(field(inputs, "symbol"), "BTCUSDT");
        return JsonObject{{"symbol", jstr(mapSymbol(s, textOr(P(node, "exchange"), "binance")))}};
    }
    if (id == u"tool.tag")
        return JsonObject{{"value", field(inputs, "value")}, {"tag", jstr(textOr(P(node, "tag"), ""))}};
    if (id == u"tool.round") {
        const double value = toDouble(field(inputs, "value"));
        if (!std::isfinite(value))
            fail(QStringLiteral("a non-finite number cannot be rounded"));
        const qint64 precision = std::clamp<qint64>(toInt(P(node, "precision"), 2), 0, 12);
        // For precision 2 the factor is 100: 1.239 becomes 123.9, rounds to 124 and ends as 1.24.
        // llround takes halves away from zero, so -2.5 at precision 0 gives -3.
        const double factor = std::pow(10.0, double(precision));
        const double product = value * factor;
        // Beyond the 64-bit range every double is already whole.
        const double r = std::abs(product) >= 9.2e18 ? value : double(std::llround(product)) / factor;
        return JsonObject{{"value", r}};
    }
    return std::nullopt;
}

// ---- the pass ----

namespace {

// What jsonSafeValue makes of a value, made of the value itself.
void makeJsonSafe(Json& v)
{
    // JSON has no way to write NaN or an infinity, so such doubles become null, at any depth. The
    // other scalar kinds need no change.
    switch (v.kind()) {
    case boost::json::kind::double_:
        if (!std::isfinite(v.get_double()))
            v = nullptr;
        break;
    case boost::json::kind::array:
        for (Json& e : v.get_array())
            makeJsonSafe(e);
        break;
    case boost::json::kind::object:
        for (auto& kv : v.get_object())
            makeJsonSafe(kv.value());
        break;
    default: break;
    }
}

// Taken by value so that a caller can either move its object in, as done for the inputs, or have
// it copied, as for the outputs.
JsonObject normalizeDebugObject(JsonObject o)
{
    for (auto& kv : o)
        makeJsonSafe(kv.value());
    return o;
}

// Takes the inputs: the pass has no use for them after the node's evaluation.
BlueprintRuntimeNodeTrace buildNodeTrace(qint64 elapsedUs, bool eventIn, JsonObject inputs,
                                         const BlueprintNodeInstance& node, const JsonObject& outputs, const char* phase,
                                         const BlueprintNodeSchema& schema)
{
    BlueprintRuntimeNodeTrace t;
    // The match is read from "condition", else from "result", else from the two branch outputs.
    // With both branches off, as when no event came, it stays unset rather than false.
    if (const Json* c = outputs.if_contains("condition"))
        t.conditionMatched = toNullableBool(*c);
    else if (const Json* r = outputs.if_contains("result"))
        t.conditionMatched = toNullableBool(*r);
    else if (outputs.contains("trueOut") || outputs.contains("falseOut")) {
        const bool tt = toBool(field(outputs, "trueOut"));
        const bool ff = toBool(field(outputs, "falseOut"));
        if (tt || ff)
            t.conditionMatched = tt && !ff;
    }
    t.emittedIntent = field(outputs, "intent").is_object();
    t.sideEffectTriggered = toBool(field(outputs, "eventOut")) || toBool(field(outputs, "_visualUpdated"));
    t.nodeId = node.id();
    t.nodeName = schema.name;
    t.schemaId = schema.id;
    t.category = blueprintName(schema.category);
    t.phase = QString::fromLatin1(phase);
    t.eventActive = eventIn;
    t.elapsedUs = elapsedUs;
    t.inputs = normalizeDebugObject(std::move(inputs));
    // Copied, because the outputs are still to be stored for the nodes that read them.
    t.outputs = normalizeDebugObject(outputs);
    return t;
}

bool hasNonDataInput(const BlueprintNodeSchema& s)
{
    return std::any_of(s.inputs.begin(), s.inputs.end(), [](const auto& p) { return p.flowKind != BlueprintFlowKind::data; });
}

} // namespace

namespace {

// The risk checks this evaluator describes out of their inputs, params and the language of the pass alone.
bool checkGivesOutputsOfInputsAlone(const BlueprintNodeSchema& schema, const BlueprintRuntimeIndicatorRegistry* indicators)
{
    // Another registry may evaluate any node its own way.
    if (indicators && (!dynamic_cast<const BlueprintIndicatorRegistry*>(indicators) || indicators->handles(schema.id)))
        return false;
    return isRiskRuleId(schema.id);
}

} // namespace

void RuntimePass::evaluateAndStore(const GraphContext& graph, const QString& id, bool eventIn, const char* phase,
                                   bool setEventIn)
{
    // An id without a node or a schema is skipped without an error; no outputs are stored for it.
    const auto nodeIt = graph.nodesById.constFind(id);
    const auto schemaIt = graph.schemasByNodeId.constFind(id);
    if (nodeIt == graph.nodesById.cend() || schemaIt == graph.schemasByNodeId.cend())
        return;
    const auto planIt = graph.inputPlans.constFind(id);
    // The step merely points at graph entries and at the caller's id, so it is good for this call
    // and must not be kept.
    const GraphContext::Step step{&id, &*nodeIt, schemaIt->get(), planIt == graph.inputPlans.cend() ? nullptr : &*planIt};
    evaluateAndStore(graph, step, eventIn, phase, setEventIn);
}

// Gathers the inputs, then takes the cheapest way to the outputs: leave the stored ones, take
// those the slot kept, repeat an unchanged chart result, or evaluate. Afterwards it settles slot
// and version for later readers, records the trace, and stores. The bookkeeping must describe the
// outputs really stored, otherwise later evaluations would reuse the wrong ones.
void RuntimePass::evaluateAndStore(const GraphContext& graph, const GraphContext::Step& step, bool eventIn,
                                   const char* phase, bool setEventIn)
{
    const QString& id = *step.id;
    // A held trace of this id reads the outputs and inputs about to be written over.
    if (deferTraces && std::any_of(deferredTraces.begin(), deferredTraces.end(),
                                   [&](const DeferredTrace& t) { return t.node->id() == id; }))
        buildDeferredTraces();
    const BlueprintNodeInstance& node = *step.node;
    const BlueprintNodeSchema& schema = *step.schema;
    std::optional<InputPlan> plan;
    if (!step.plan)
        plan = makeInputPlan(graph.incoming(id), schema);
    const InputPlan& use = step.plan ? *step.plan : *plan;
    // Both are needed: a caller that runs the event flow, and a node that has an event port.
    const bool withEventIn = setEventIn && use.takesEventIn;
    // The node's inputs of its last evaluation are brought up to date instead of made again, unless an evaluation
    // that has not returned holds them.
    KeptInputs::Slot* kept = nullptr;
    // Evaluations with and without an eventIn member have separate slots. Sharing one would change
    // the set of keys back and forth and force a rebuild each time.
    if (keptInputs && step.plan && step.plan->slot >= 0) {
        KeptInputs::Slot& slot = keptInputs->slotOf(withEventIn ? 1 : 0, *step.plan);
        if (!slot.inUse)
            kept = &slot;
    }
    // -1 stands for a node without a plan; the store then has just the id to go by.
    const int nodeAt = step.plan ? step.plan->node : -1;
    JsonObject made;
    bool sameInputs = false;
    if (kept) {
        // Versions known of the inputs hold only while every evaluation keeps them.
        if (!reuseOutputs && !kept->versions.empty())
            kept->versions.clear();
        // The inputs gathering keeps a pointer to this value, so it has to be a named local and
        // not a temporary.
        const Json flag(eventIn);
        sameInputs = collectNodeInputsInto(use, withEventIn ? &flag : nullptr, kept->inputs,
                                           reuseOutputs ? &kept->versions : nullptr);
    } else {
        made = collectNodeInputs(use);
        if (withEventIn)
            made["eventIn"] = eventIn;
    }
    const JsonObject& inputs = kept ? kept->inputs : made;
    // Marks the slot as taken for as long as its inputs are being read. The destructor gives it
    // back even when evaluateNode throws, as state nodes do on bad numbers; a slot left marked
    // would not be used again.
    struct Lend
    {
        KeptInputs::Slot* slot;
        explicit Lend(KeptInputs::Slot* s) : slot(s)
        {
            if (slot)
                slot->inUse = true;
        }
        ~Lend()
        {
            if (slot)
                slot->inUse = false;
        }
    } lend(kept);
    // The outputs the last pass kept for these inputs stand for an evaluation of a node that reads nothing else.
    bool ofInputsAlone = false;
    if (reuseOutputs && kept) {
        // A negative value means not worked out yet. The mask depends on schema, registry and
        // chart outputs, and is looked up once per slot.
        if (kept->ofInputsAlone < 0)
            kept->ofInputsAlone = outputsOfInputsAlone(schema, deps.indicators, deps.chart);
        ofInputsAlone = (kept->ofInputsAlone & (eventIn ? 2 : 1)) != 0;
    }
    // The inputs, the event flag and, if the outputs carry a message, the language have to match
    // the kept outputs. An outputsLanguage of 0 marks outputs without a message, which fit any
    // language.
    const bool reuse = ofInputsAlone && sameInputs && kept->hasOutputs && kept->outputsEventIn == eventIn
                       && (kept->outputsLanguage == 0 || kept->outputsLanguage == language);
    // Outputs that do not fit now are dropped at once, so they cannot be taken for current ones
    // later.
    if (kept && !reuse && kept->hasOutputs) {
        kept->hasOutputs = false;
        kept->outputs = JsonObject();
    }
    // A chart node of a mount pass whose last evaluation changed nothing gives its outputs again while it would find
    // what that one found.
    const bool watchChart = reuseOutputs && kept && schema.category == BlueprintNodeCategory::chart;
    // Equal inputs are not enough for a chart node, as it also works on state. The record of its
    // last evaluation is checked against the present state, time, event flag and phase.
    const bool unchangedChart = watchChart && !reuse && sameInputs
                                && chartEvaluationUnchanged(kept->unchanged, state, nowMs, eventIn, phase);
    // Only the nodes whose trace is kept are timed.
    const bool traced = trace && (!keepTrace || (*keepTrace)(schema, phase));
    // A check whose outputs follow from its inputs alone, made again on the inputs its last evaluation in this pass
    // read, leaves the outputs that one stored: no evaluation of the node came since.
    bool storedStand = false;
    // The stored outputs are this slot's own only if no evaluation without a slot came after it
    // and they are still in the store. A traced node is left out, since its trace needs a real
    // evaluation.
    if (kept && sameInputs && !reuse && !unchangedChart && !traced && kept->storedAt > lastEvaluationWithoutSlot
        && kept->storedEventIn == eventIn && storedOutputs(nodeAt, id)) {
        if (kept->checkOfInputsAlone < 0)
            kept->checkOfInputsAlone = checkGivesOutputsOfInputsAlone(schema, deps.indicators) ? 1 : 0;
        // The twin is the slot of the same node with the other choice of eventIn. If it stored
        // later, the outputs in the store are the twin's and cannot stand for this one.
        const KeptInputs::Slot* twin = keptInputs->findSlot(withEventIn ? 0 : 1, *step.plan);
        storedStand = kept->checkOfInputsAlone == 1 && (!twin || twin->storedAt < kept->storedAt);
    }
    // Marks the evaluation storing the node's outputs, in the order they are stored.
    const auto stamp = [&] {
        if (!keptInputs)
            return;
        // A rising number orders the evaluations. Each one is noted either in its slot or as the
        // last one without a slot; the test for standing outputs compares the two.
        const quint64 at = ++keptInputs->evaluations;
        if (kept) {
            kept->storedAt = at;
            kept->storedEventIn = eventIn;
        } else {
            lastEvaluationWithoutSlot = at;
        }
    };
    if (storedStand) {
        // Counts as an evaluation even though nothing was computed, so this slot stays the latest
        // writer.
        stamp();
        ohlcvVersion = 0;
        // Stored outputs of the inputs alone stay in their slot, of their version.
        if (!ofInputsAlone) {
            setOutputSlot(nodeAt, nullptr);
            if (reuseOutputs)
                setOutputVersion(nodeAt, 0);
        }
        return;
    }
    // The clock is read only for traced nodes; the others get an empty time point that is not
    // used.
    const auto start = traced ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    JsonObject out;
    if (reuse) {
        // Moved out, since the pass now owns them. keepNodeOutputs gives them back to the slot at
        // the end, and hasOutputs stays false until then.
        out = std::move(kept->outputs);
        kept->hasOutputs = false;
    } else if (unchangedChart) {
        // A copy, so that the record can serve the next pass as well.
        out = kept->unchanged.outputs;
    } else {
        ohlcvVersion = 0;
        // Watched while its inputs stay: new inputs mostly draw something new.
        std::optional<UnchangedChart> watch;
        if (watchChart) {
            // Cleared before the evaluation: if it throws or changes something, no old record is
            // left that could be repeated.
            kept->unchanged = UnchangedChart();
            if (sameInputs)
                watch = watchChartEvaluation(state, nowMs, eventIn, phase);
        }
        out = evaluateNode(eventIn, inputs, node, schema);
        // Only an evaluation that changed nothing can be replaced by its outputs; one that drew
        // something must run again.
        if (watch && chartEvaluationChangedNothing(*watch, state, out))
            kept->unchanged = std::move(*watch);
    }
    if (ofInputsAlone) {
        kept->outputsEventIn = eventIn;
        // Newly computed outputs get a new number, reused ones keep theirs. Nodes that read them
        // can then skip comparing large lists when the number is the same.
        if (!reuse)
            kept->outputsVersion = ++keptInputs->outputVersions;
        setOutputSlot(nodeAt, kept);
    } else {
        setOutputSlot(nodeAt, nullptr);
    }
    // Only outputs that stay the same values for as long as they keep their version have one.
    if (reuseOutputs) {
        if (ofInputsAlone)
            setOutputVersion(nodeAt, kept->outputsVersion);
        else if (ohlcvVersion && !reuse)
            setOutputVersion(nodeAt, ohlcvVersion);
        else
            setOutputVersion(nodeAt, 0);
    }
    // With deferral on, the inputs stay in their slot, or are moved along if there is none, and
    // the trace is built later. That is why a second evaluation of the same node first has the
    // held traces built.
    if (traced) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
        if (deferTraces)
            deferredTraces.push_back({us, eventIn, phase, &node, &schema, kept, kept ? JsonObject() : std::move(made)});
        else
            // The trace takes the inputs (kept ones are made afresh next time): copying them would cost as much.
            traces.push_back(buildNodeTrace(us, eventIn, std::move(kept ? kept->inputs : made), node, out, phase, schema));
    }
    // Comes after the evaluation, so a node that threw is not counted as having stored anything.
    stamp();
    // Last, because it moves the outputs away and the trace above still reads them.
    storeOutputs(nodeAt, id, std::move(out));
}

void RuntimePass::buildDeferredTraces()
{
    // Switched off first: from here on traces are built at once and follow the held ones, which
    // keeps them in the order of evaluation.
    deferTraces = false;
    for (DeferredTrace& t : deferredTraces) {
        const auto out = outputs.constFind(t.node->id());
        // Taking the inputs empties the slot. The next gathering then finds other keys and makes
        // them anew, so these inputs are not mistaken for unchanged ones.
        traces.push_back(buildNodeTrace(t.elapsedUs, t.eventIn, std::move(t.slot ? t.slot->inputs : t.made), *t.node,
                                        out != outputs.cend() ? *out : JsonObject(), t.phase, *t.schema));
    }
    deferredTraces.clear();
}

// Walks the flow breadth first from one source. A node reached by two links is evaluated twice,
// and the later evaluation's outputs stand, except for the order intents kept below.
void RuntimePass::runEventSource(const GraphContext& graph, const QString& sourceId)
{
    struct Cursor
    {
        QString id;
        bool eventIn;
    };
    std::vector<Cursor> work{{sourceId, true}};
    std::size_t taken = 0;
    // The cap on visits ends the walk in graphs whose flow runs in a circle.
    while (taken < work.size() && taken < std::size_t(kMaxVisitsPerSource)) {
        // A copy, because push_back below may move the vector's elements to new memory.
        const Cursor item = work[taken++];
        const auto schemaIt = graph.schemasByNodeId.constFind(item.id);
        if (schemaIt == graph.schemasByNodeId.cend() || !graph.nodesById.contains(item.id))
            continue;
        const BlueprintNodeSchema& schema = **schemaIt;
        // An order node reached again with the event off keeps the intent it made in this pass.
        const bool keep = !item.eventIn && isOrderCategory(schema) && outputs.contains(item.id)
                          && field(outputs[item.id], "intent").is_object();
        if (!keep)
            evaluateAndStore(graph, item.id, item.eventIn, "event_flow", true);
        const JsonObject& out = outputs[item.id];
        const auto flow = graph.outgoingFlowByNode.constFind(item.id);
        if (flow == graph.outgoingFlowByNode.cend())
            continue;
        for (const BlueprintConnection& c : *flow) {
            bool next = item.eventIn;
            // A bool on the link's port decides whether the event goes on: with a true condition
            // logic.if_else passes it along trueOut and turns it off along falseOut. A port
            // without a bool passes it on unchanged. Once off it stays off, but the nodes behind
            // are still visited with the flag off.
            if (item.eventIn) {
                const Json& v = field(out, toStd(c.fromPortKey()));
                if (v.is_bool())
                    next = v.get_bool();
            }
            work.push_back({c.toNodeId(), next});
        }
    }
    // Items left after the limit are dropped.
}

bool RuntimePass::shouldRefreshChartNodeAfterEventFlow(const GraphContext& graph,
                                                       const std::vector<BlueprintConnection>* incoming)
{
    if (!incoming)
        return false;
    for (const auto& c : *incoming) {
        const SchemaPtr s = graph.schemasByNodeId.value(c.fromNodeId());
        if (!s)
            continue;
        // Such sources may have other outputs after the event flow than before it, so a chart fed
        // by them has to be drawn again. Only direct sources are looked at, not those further
        // back.
        if (isOrderCategory(*s) || s->isRiskNode || s->isEventSource || hasNonDataInput(*s))
            return true;
    }
    return false;
}

void RuntimePass::refreshRiskNodeOutputs()
{
    // Evaluates the risk nodes again with the event off and without writing eventIn, so their
    // inputs reflect what is stored at the time of the call.
    for (const auto& g : prepared->graphContexts)
        for (const GraphContext::Step& step : g->steps)
            if (step.schema->isRiskNode)
                evaluateAndStore(*g, step, false, "risk_refresh", false);
}

void RuntimePass::refreshEventDrivenChartNodeOutputs()
{
    // Which steps are concerned is marked in the prepared graph, so nothing is worked out about
    // the links here. The event is off, as for the risk nodes.
    for (const auto& g : prepared->graphContexts)
        for (const GraphContext::Step& step : g->steps)
            if (step.refreshedAfterFlow)
                evaluateAndStore(*g, step, false, "chart_refresh", false);
}

void RuntimePass::refreshForcedChartVisualNodeOutputs()
{
    // Here the event is on, unlike in the two refreshes above, though no eventIn member is written
    // into the inputs.
    for (const auto& g : prepared->graphContexts)
        for (const GraphContext::Step& step : g->steps)
            if (step.schema->id == u"chart.tables")
                evaluateAndStore(*g, step, true, "chart_force_refresh", false);
}

} // namespace morvi::blueprint_runtime

namespace morvi {

using namespace blueprint_runtime;

// ---- chart outputs without a chart ----

JsonObject BlueprintRuntimeChartOutputs::evaluateChartNode(const QString& schemaId, bool, const JsonObject&,
                                                           const BlueprintNodeInstance& node, qint64,
                                                           BlueprintRuntimeState&)
{
    // Without a chart the order plot nodes still describe their template, so nodes wired to
    // plotRef or plotTemplate get an object. It is made of node id and params alone, which
    // givesOutputsOfInputsAlone relies on. Visibility is on unless the param says otherwise.
    if (schemaId == u"chart.entry_plot" || schemaId == u"chart.exit_plot") {
        const QString type = schemaId == u"chart.entry_plot" ? QStringLiteral("entry") : QStringLiteral("exit");
        return JsonObject{
            {"plotRef", JsonObject{{"kind", "order_plot"}, {"nodeId", jstr(node.id())}, {"templateType", jstr(type)}}},
            {"plotTemplate", JsonObject{{"kind", "order_plot_template"},
                                        {"nodeId", jstr(node.id())},
                                        {"templateType", jstr(type)},
                                        {"visible", toBool(field(node.params(), "visible"), true)}}}};
    }
    // Other chart nodes draw nothing here and give no outputs, not even a message.
    return {};
}

// Intentionally empty body for a run without a chart: callers can ask for a template to be drawn
// without checking first.
void BlueprintRuntimeChartOutputs::renderOrderPlotTemplate(qint64, const JsonObject&, BlueprintRuntimeState&,
                                                           const JsonObject&, double, double)
{
}

} // namespace morvi
