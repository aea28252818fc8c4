/*
 * Translates one prepared graph into a typed plan for backtest bars: nodes become positions in a
 * list, ports become numbers, and state keys become cell slots. buildPlan assembles the plan in a
 * local value and moves it into the member at its end, while refuse drops the plan and records a
 * reason. The steps depend on their order: node kinds first, then inputs and flows, then event
 * walks, trading sources, output-reset analysis and candle shortcuts, with pruning of the data
 * pass last. planTrading and planStrategyOrders describe what order-making nodes read,
 * planFlatClose prepares close nodes, and pruneDataPass with plotOutputs takes out work that need
 * not be repeated per bar. These steps share the state store, whose cells are created while
 * planning.
 */
#include "blueprint_core/services/runtime_engine/blueprint_backtest_planner.h"

#include "blueprint_core/services/chart_outputs/chart_outputs.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"

namespace morvi::backtest_runner {

// Returns false so that a failing check can end with a single return statement. It also drops an
// earlier plan and stops the store from following the market, so after a refusal no half-valid
// plan is left to run.
bool BacktestPlanner::refuse(const QString& why)
{
    refusal = why;
    plan.reset();
    store.followMarket = false;
    return false;
}

// Returns true with plan set and refusal empty, or false through refuse. Checks are spread over
// the whole body because many of them need facts from earlier steps, so the member plan is
// assigned in the last lines and nowhere earlier.
bool BacktestPlanner::buildPlan(qint64 nowMs)
{
    const BlueprintRuntimeService::Options& o = service.options();
    const auto prepared = service.prepare(compiled);
    if (!prepared || !prepared->mainGraph)
        return refuse(QStringLiteral("no main graph"));
    // Node positions, flows and walks below index the main graph alone, so a second graph context
    // would have no place in the plan.
    if (prepared->graphContexts.size() != 1)
        return refuse(QStringLiteral("more than one graph"));
    const GraphContext& g = *prepared->mainGraph;
    deps = EngineDeps{o.catalog, o.gateway.get(), o.indicators.get(), o.chart.get()};
    appChart = dynamic_cast<const BlueprintChartOutputs*>(o.chart.get()) != nullptr;
    // The probe pass gets its own copy of the state, which keeps whatever it does while collecting
    // inputs apart from store.state.
    BlueprintRuntimeState scratch = store.state;
    RuntimePass probe(deps, scratch, nowMs, QStringLiteral("backtest"));

    Plan p;
    // Maps a node id to its position in p.nodes. The node numbers in port references, flows, the
    // data order, walks and trading links are these positions, so p.nodes must not be reordered
    // once this is filled.
    QHash<QString, int> index;
    // Nodes the pass evaluates: those of the main graph with a schema.
    for (const QString& id : g.dataOrder) {
        const SchemaPtr schema = g.schemasByNodeId.value(id);
        // An id without a schema or node instance gets no position, and later lookups treat links
        // from it as having no source. A repeated id keeps its first position.
        if (!schema || !g.nodesById.contains(id) || index.contains(id))
            continue;
        index.insert(id, int(p.nodes.size()));
        FNode n;
        n.id = id;
        n.schemaName = schema->name;
        p.nodes.push_back(std::move(n));
    }
    // A repeated id enters the order once, at its first place: a data order of a, b, a gives nodes
    // a and b and the order 0, 1.
    for (const QString& id : g.dataOrder)
        if (const auto it = index.constFind(id); it != index.cend() && !std::count(p.order.begin(), p.order.end(), *it))
            p.order.push_back(*it);
    auto portsOf = [](const KindInfo* k) { return k ? k->outputs : std::vector<const char*>{}; };
    // Runs parallel to p.nodes. A null entry means that the node has no described output ports,
    // and portIndex then yields -1 for it.
    std::vector<const KindInfo*> infos(p.nodes.size(), nullptr);
    for (std::size_t x = 0; x < p.nodes.size(); ++x) {
        FNode& n = p.nodes[x];
        const SchemaPtr schema = g.schemasByNodeId.value(n.id);
        const QString& sid = schema->id;
        // The loop runs on after a match, so the last table row with this schema id would decide.
        for (const auto& k : kindTable())
            if (sid == QLatin1String(k.schemaId))
                infos[x] = &k;
        // The registry is offered every node first: what it evaluates only the engine runs, but for
        // the stateless indicators of the app's own registry.
        const bool ownIndicator = infos[x] && infos[x]->kind == Kind::indicator;
        // Tells the app's own registry from another implementation of the same interface. Only
        // with the app's own can the evaluators be looked up by schema id.
        const bool appRegistry = o.indicators && dynamic_cast<const BlueprintIndicatorRegistry*>(o.indicators.get());
        if (o.indicators && o.indicators->handles(sid) && !(ownIndicator && appRegistry)) {
            // The app's evaluators run on the typed values; those keeping values of their own in the state map
            // write them there as in the engine's pass.
            if (!appRegistry || !BlueprintIndicatorRegistry::find(sid))
                return refuse(QStringLiteral("an indicator registry evaluates node %1 (%2)").arg(n.id, sid));
            // The port descriptions keep raw character pointers into these strings, and short
            // strings hold their characters inside the object. The names are therefore all added
            // before the first pointer is taken, and neither container may move its elements as
            // later nodes are added.
            auto& names = indicatorPorts.emplace_back();
            for (const auto& port : schema->outputs)
                names.push_back(toStd(port.key));
            KindInfo& info = indicatorInfos.emplace_back(KindInfo{"", Kind::indicatorCall, {}});
            for (const std::string& name : names)
                info.outputs.push_back(name.c_str());
            infos[x] = &info;
        }
        // Without a description the node falls to the "indicator." prefix test below and becomes a
        // pass-through with no outputs.
        if (ownIndicator && !(o.indicators && o.indicators->handles(sid)))
            infos[x] = nullptr;  // the engine's own handling: passes nothing on
        n.info = infos[x];
        n.orderCategory = schema->category == BlueprintNodeCategory::order || schema->category == BlueprintNodeCategory::function;
        // The order of the tests matters: a described node takes its kind from the description,
        // then come the chart ids known to give nothing, then leftover indicators. Whatever
        // remains makes the whole plan fail instead of being skipped.
        if (infos[x]) {
            n.kind = infos[x]->kind;
        } else if (std::any_of(kEmptyChartIds.begin(), kEmptyChartIds.end(), [&](const char* c) { return sid == QLatin1String(c); })) {
            n.kind = Kind::chartEmpty;
        } else if (sid.startsWith(u"indicator.")) {
            n.kind = Kind::passThrough;  // no registry: no outputs
        } else {
            return refuse(QStringLiteral("node %1 (%2) is not covered").arg(n.id, sid));
        }
        // Such a chart node has no outputs of its own without a chart object, but with one it has
        // to be called, so the change of kind waits until the chart is known to exist.
        if (n.kind == Kind::chartEmpty && o.chart)
            n.kind = Kind::chartCall;
        // Sized once here, one value per output port. Addresses of these values are handed to
        // readers later on, so the list must keep its size from then on.
        n.out.assign(portsOf(infos[x]).size(), FValue());
    }
    // Gives the position of a port in the node's described outputs, or -1 for an unknown port. The
    // position is also the index into the node's out list.
    auto portIndex = [&](int node, const QString& key) {
        const auto ports = portsOf(infos[std::size_t(node)]);
        for (std::size_t k = 0; k < ports.size(); ++k)
            if (key == QLatin1String(ports[k]))
                return int(k);
        return -1;
    };
    // Values that no typed reader may take: maps the engine builds.
    auto opaquePort = [&](const PortRef& r) {
        // An unresolved reference carries no value, so it does not count as opaque; the test also
        // protects the indexing below from negative positions.
        if (r.node < 0 || r.port < 0)
            return false;
        const FNode& src = p.nodes[std::size_t(r.node)];
        const char* name = infos[std::size_t(r.node)]->outputs[std::size_t(r.port)];
        return src.kind == Kind::riskNode || src.kind == Kind::orderNode
               || src.kind == Kind::strategyNode || src.kind == Kind::strategyBlock
               || QLatin1String(name) == QLatin1String("ohlcv") || QLatin1String(name) == QLatin1String("_message");
    };

    // This needs its own loop after the kinds are settled, because a node may be linked to a
    // source that stands later in p.nodes and whose kind and ports must be known here.
    for (std::size_t x = 0; x < p.nodes.size(); ++x) {
        FNode& n = p.nodes[x];
        const SchemaPtr schema = g.schemasByNodeId.value(n.id);
        const BlueprintNodeInstance& node = *g.nodesById.constFind(n.id);
        const std::vector<BlueprintConnection>* incoming = g.incoming(n.id);
        // Holds the values that the input ports take without their links; they become the
        // fallbacks of the typed inputs.
        const JsonObject defaults = probe.collectNodeInputs(incoming, *schema);
        auto param = [&](const char* k) -> const Json& { return field(node.params(), k); };
        // Looks at the links themselves, so it is true even when the source node has no position
        // in the plan and yields no port reference.
        auto connected = [&](const QString& key) {
            if (incoming)
                for (const auto& c : *incoming)
                    if (c.toPortKey() == key)
                        return true;
            return false;
        };
        // The input helper returns an Input and cannot leave buildPlan itself, so it raises this
        // flag, which is tested once after the switch.
        bool refused = false;
        // Collects the typed sources of one port in link order, together with the value to use
        // when they give none. Unreadable sources and linked multi ports raise the refused flag.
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
                    // A link from an unknown node or port is left out rather than refused, so the
                    // fallback decides for it.
                    if (r.node >= 0 && r.port >= 0)
                        in.sources.push_back(r);
                }
            const BlueprintPortSchema* port = schema->inputByKey(key);
            // A port that gathers several links into a list has no typed form here. Unlinked, it
            // is still acceptable because only its default is read.
            if (port && port->multi && connected(key))
                refused = true;
            // Three cases: a collected default is converted with planPool, a port neither linked
            // nor given a default becomes an absent value, and a linked port without a default
            // refuses the plan, since there would be nothing to fall back on.
            if (const Json* d = defaults.if_contains(toStd(key)))
                in.fallback = fromJsonValue(*d, planPool);
            else if (!connected(key))
                in.fallback = FValue();  // no such port: the reader's own fallback applies
            else
                refused = true;
            return in;
        };
        // Leaves value untouched when the parameter holds no usable constant. The returned flag is
        // what tells a constant of 0 from no constant.
        auto constParam = [&](const char* k, double& value) {
            if (hasUsableConstValue(param(k))) {
                value = toDouble(param(k));
                return true;
            }
            return false;
        };
        // The fallback replaces a null parameter only; a parameter that is present but blank keeps
        // its blank text.
        auto textOr = [&](const char* k, const char* fallback) {
            return param(k).is_null() ? QString::fromLatin1(fallback) : textOf(param(k));
        };
        // A symbol fixed for the run: unconnected (its default), or the symbol selector's.
        auto staticSymbol = [&](const QString& key, std::optional<QString>& out) {
            // A false result means that the symbol might change from bar to bar, and the callers
            // refuse. A true result with an empty optional means that none was given, and each
            // caller then applies its own chain of substitutes.
            const Input in = input(key);
            for (const PortRef& r : in.sources)
                if (p.nodes[std::size_t(r.node)].kind != Kind::symbolSelector)
                    return false;
            // The selector's own symbol field may not be filled yet if it stands later in the
            // list, so the same chain is worked out again: primary symbol, context symbol, then
            // BTCUSDT. The two chains have to stay alike.
            if (!in.sources.empty()) {
                QString s = normalizeSymbolOf(store.state.value(QStringLiteral("backtest.primarySymbol")));
                if (s.isEmpty())
                    s = normalizeSymbolOf(store.state.value(QStringLiteral("context.symbol")));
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
        const QString contextSymbol = normalizeSymbolOf(store.state.value(QStringLiteral("context.symbol")));

        switch (n.kind) {
        case Kind::chartPlot: {
            // Worked out from the node's params alone, by the app's chart as by none.
            static BlueprintRuntimeChartOutputs none;
            BlueprintRuntimeChartOutputs* chart = o.chart ? o.chart.get() : &none;
            // Working the outputs out once is right for the app's chart and for no chart. Another
            // implementation might depend on more than the parameters, so it is refused.
            if (o.chart && !dynamic_cast<const BlueprintChartOutputs*>(o.chart.get()))
                return refuse(QStringLiteral("a chart of its own evaluates plot %1").arg(n.id));
            BlueprintRuntimeState unused;
            // Kept in a shared object because plotOutputs later stores pointers to values inside
            // it, which must live as long as the node's outputs.
            n.constOut = std::make_shared<const JsonObject>(chart->evaluateChartNode(schema->id, false, defaults, node, nowMs, unused));
            break;
        }
        case Kind::barEvent: {
            // The timeframe is settled here for the whole run, so an event with linked data inputs
            // cannot be planned.
            if (incoming && !incoming->empty())
                return refuse(QStringLiteral("event %1 has data inputs").arg(n.id));
            // The first non-blank text wins among the collected input and the node's parameter;
            // after those come the context interval, the backtest interval and one minute.
            QString tf = textOf(field(defaults, "timeframe")).trimmed();
            if (tf.isEmpty())
                tf = textOf(param("timeframe")).trimmed();
            if (tf.isEmpty()) {
                const Json& ci = store.state.value(QStringLiteral("context.interval"));
                const Json& bi = store.state.value(QStringLiteral("backtest.interval"));
                // The intervals are tested for null rather than for blank text, so a context
                // interval that is present wins even over a set backtest interval.
                tf = !ci.is_null() ? textOf(ci).trimmed() : !bi.is_null() ? textOf(bi).trimmed() : QStringLiteral("1m");
            }
            tf = normalizeEventTimeframe(tf);
            n.bucketMs = intervalToMilliseconds(tf);
            // An interval text that converts to nothing positive counts as one minute, 60000 ms,
            // which keeps the bucket length at 1 or more.
            if (n.bucketMs < 1)
                n.bucketMs = 60000;
            const char* prefix = schema->id == u"event.on_bar"        ? "event.bar.lastBucket"
                                 : schema->id == u"event.on_bar_open" ? "event.bar_open.lastBucket"
                                                                      : "event.bar_close.lastBucket";
            // The cell key joins event type, node id and timeframe: a plain bar event n1 on 5m
            // uses event.bar.lastBucket.n1.5m. Two events of one graph thus keep separate buckets.
            n.slot1 = store.slotFor(QString::fromLatin1(prefix) + u'.' + n.id + u'.' + tf);
            n.slot2 = store.slotFor(QStringLiteral("event.timeframe.") + n.id);
            n.text = tf;
            break;
        }
        case Kind::symbolSelector: {
            // Here the primary symbol goes before the context symbol, while the position node
            // below asks the context first. The difference matters when both are set and disagree.
            QString s = normalizeSymbolOf(store.state.value(QStringLiteral("backtest.primarySymbol")));
            if (s.isEmpty())
                s = contextSymbol;
            if (s.isEmpty())
                s = QStringLiteral("BTCUSDT");
            n.symbol = s;
            n.slot1 = store.slotFor(QStringLiteral("context.symbol"));
            break;
        }
        case Kind::getOhlcv: {
            std::optional<QString> sym;
            // The candle bundle is looked up once for the run, so symbol and timeframe must both
            // be constant; a linked timeframe is refused just below for the same reason.
            if (!staticSymbol(QStringLiteral("symbol"), sym))
                return refuse(QStringLiteral("node %1 takes a changing symbol").arg(n.id));
            const QString symbol = sym ? *sym : (!contextSymbol.isEmpty() ? contextSymbol : QStringLiteral("BTCUSDT"));
            if (connected(QStringLiteral("timeframe")))
                return refuse(QStringLiteral("node %1 takes a changing timeframe").arg(n.id));
            const Json& tin = field(defaults, "timeframe");
            const Json& requested = tin.is_null() ? param("timeframe") : tin;
            const Json& ci = store.state.value(QStringLiteral("context.interval"));
            const Json& bi = store.state.value(QStringLiteral("backtest.interval"));
            // The base against which the requested timeframe is resolved: context interval, then
            // backtest interval, then the interval kept with the prepared graph.
            const QString base = !ci.is_null() ? textOf(ci) : !bi.is_null() ? textOf(bi) : prepared->backtestContext.backtestInterval;
            const QString tf = resolveOhlcvTimeframe(base, requested);
            auto src = std::make_shared<OhlcvSource>();
            // The number of candles in a window, 200 if not given and held between 20 and 1500: a
            // limit of 5 becomes 20 and 5000 becomes 1500. The indicator shortcuts take their
            // window length from it.
            src->limit = std::clamp<qint64>(toInt(param("limit"), 200), 20, 1500);
            src->bundle = resolveBacktestOhlcvBundle(store.state, symbol, jstr(tf));
            if (src->bundle->close.empty())
                return refuse(QStringLiteral("node %1 has no candles").arg(n.id));
            const BacktestOhlcvBundle& b = *src->bundle;
            // Since len is the shortest of the four price lists, the next test lets open, high and
            // low be no shorter than close, and volume and times exactly as long. With 500 closes
            // and 499 highs, len is 499 and the plan is refused. Later loops rely on this when
            // they index by the length of close.
            const std::size_t len = std::min({b.open.size(), b.high.size(), b.low.size(), b.close.size()});
            if (len != b.close.size() || b.volume.size() != len || b.openTimes.size() != len)
                return refuse(QStringLiteral("node %1 has uneven candles").arg(n.id));
            const QString sliceBase = resolveOhlcvTimeframe(QStringLiteral("1m"), store.state.value(QStringLiteral("backtest.interval")));
            const QString resolved = resolveOhlcvTimeframe(sliceBase, jstr(tf));
            // Both sides go through the same resolver, so two spellings that resolve alike count
            // as one timeframe. The comparison is with the interval the backtest steps in, which
            // falls back on 1m.
            src->sameTimeframe = resolved == sliceBase;
            src->baseMs = intervalToMilliseconds(sliceBase);
            src->timeline = stateIntSeries(store.state, QStringLiteral("backtest.time.") + symbol);
            src->timeframe = tf;
            n.ohlcv = src;
            n.slot1 = store.slotFor(QStringLiteral("market.ohlcv.") + symbol + u'.' + tf);
            // The market cell and the node share one source object, so a reader coming through the
            // state key and one coming through the port see the same candles.
            store.cells[std::size_t(n.slot1)].ohlcv = src;
            break;
        }
        case Kind::positionState: {
            std::optional<QString> sym;
            if (!staticSymbol(QStringLiteral("symbol"), sym))
                return refuse(QStringLiteral("node %1 takes a changing symbol").arg(n.id));
            QString s = sym ? *sym : contextSymbol;
            // The substitutes apply only when the node was given no symbol at all; a given one is
            // kept as it is. The context symbol has been tried first in the line above.
            if (!sym && s.isEmpty())
                s = normalizeSymbolOf(store.state.value(QStringLiteral("backtest.primarySymbol")));
            if (!sym && s.isEmpty())
                s = QStringLiteral("BTCUSDT");
            n.symbol = s;
            const QString base = QStringLiteral("position.") + s;
            n.slot1 = store.slotFor(base + QStringLiteral(".qty"));
            n.slot2 = store.slotFor(base + QStringLiteral(".avgPrice"));
            n.slot3 = store.slotFor(base + QStringLiteral(".openTimeMs"));
            // The price list of the same symbol as the three position cells, so quantity, average
            // price and market price belong together.
            n.priceSeries = stateSeries(store.state, QStringLiteral("backtest.series.") + s);
            break;
        }
        case Kind::compare: {
            n.in.push_back(input(QStringLiteral("left")));
            n.hasConst = constParam("rightConst", n.constValue);
            // The right input is added even when a constant is set, so that position 1 of the
            // inputs is the right side in both cases. The crossing, range and level nodes below
            // follow the same rule.
            n.in.push_back(input(QStringLiteral("right")));
            const QString op = textOr("operator", ">");
            // Codes: 0 for greater, 1 for less, 2 for greater or equal, 3 for less or equal, 4 for
            // equal. A text not listed here also gives 0.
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
            // The previous values of both sides live in state cells named after the node, since a
            // crossing is judged against the bar before.
            n.slot1 = store.slotFor(QStringLiteral("prevA.") + n.id);
            n.slot2 = store.slotFor(QStringLiteral("prevB.") + n.id);
            break;
        case Kind::enterRange:
        case Kind::leaveRange:
            n.in.push_back(input(QStringLiteral("value")));
            // The input order is fixed as value, lower, upper, whether or not the bounds are
            // constants; the two flags say separately which bound has one.
            n.hasConst = constParam("lowerConst", n.constValue);
            n.in.push_back(input(QStringLiteral("lower")));
            n.hasConst2 = constParam("upperConst", n.constValue2);
            n.in.push_back(input(QStringLiteral("upper")));
            n.slot1 = store.slotFor(QStringLiteral("signal.range.in.") + n.id);
            break;
        case Kind::breakout:
        case Kind::breakdown:
            n.in.push_back(input(QStringLiteral("value")));
            n.hasConst = constParam("levelConst", n.constValue);
            n.in.push_back(input(QStringLiteral("level")));
            n.slot1 = store.slotFor(QStringLiteral("signal.level.prev.") + n.id);
            break;
        case Kind::edgeTrigger:
            n.in.push_back(input(QStringLiteral("condition")));
            n.slot1 = store.slotFor(QStringLiteral("edge.") + n.id);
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
            // Each input key first stands for itself, so a formula can use the port names before
            // aliases are added on top.
            for (const auto& kv : defaults) {
                const QString k = QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size()));
                names.insert(k, k);
                keys.push_back(k);
            }
            // A link to a port outside the schema would bring in a variable that the typed inputs
            // cannot describe.
            if (incoming)
                for (const auto& c : *incoming)
                    if (!schema->inputByKey(c.toPortKey()))
                        return refuse(QStringLiteral("expression %1 takes an input it does not have").arg(n.id));
            const QStringList vars = BlueprintNodeCatalog::isDynamicExpressionNode(node.schemaId())
                                         ? BlueprintNodeCatalog::resolveDynamicExpressionVariableKeys(node.params(), node.schemaId())
                                         : BlueprintNodeCatalog::expressionVariableKeysForCount(8);
            for (const QString& key : vars) {
                // Builds the parameter name that holds the alias: the key is trimmed and lowered,
                // then its first letter raised. The key a looks for aliasA, and inputB looks for
                // aliasInputb.
                QString k = key.trimmed().toLower();
                if (!k.isEmpty())
                    k[0] = k[0].toUpper();
                const QString alias = textOf(field(node.params(), toStd(QStringLiteral("alias") + k))).trimmed();
                const QString lower = alias.toLower();
                // A blank alias is no alias, and the others are words of the expression language.
                // Accepting one as a variable name would change what a formula such as "a and b"
                // means.
                if (alias.isEmpty() || lower == u"true" || lower == u"false" || lower == u"pi" || lower == u"e"
                    || lower == u"and" || lower == u"or" || lower == u"not")
                    continue;
                if (!defaults.contains(toStd(key)))
                    continue;
                // The key list feeds the search without regard to case, where a name listed twice
                // would count as two hits and be ambiguous. Hence the test before adding.
                if (!names.contains(alias))
                    keys.push_back(alias);
                // This replaces an entry of the same name: if input a has the alias b, then b in a
                // formula reads input a from here on, unless a later alias takes the name again.
                names.insert(alias, key);
            }
            // Filled by resolve while the formula compiles. A variable's number in the compiled
            // expression is its position here, and the node's inputs are added in the same order.
            std::vector<QString> varKeys;
            // Answers the compiler in three ways: a number from 0 up for a variable, no value for
            // an unknown name, and -1 for a name that cannot be used, being ambiguous or the list
            // of connected ports.
            auto resolve = [&](const QString& ident) -> std::optional<int> {
                QString name;
                if (names.contains(ident)) {
                    name = ident;
                } else {
                    // An exact match has gone first, so this covers spellings that differ in case.
                    // With the keys Fast and FAST, the name fast has two hits and gives -1; with
                    // Fast alone it resolves.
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
                // A variable used again keeps its first number: names met in the order a, b, a
                // give 0, 1, 0 and just two inputs. An alias and its port share a number too,
                // because keys are compared here, not names.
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
            // Must follow compile, since varKeys is filled by the resolver during it. Adding in
            // this order makes variable number k read input k.
            for (const QString& key : varKeys)
                n.in.push_back(input(key));
            break;
        }
        case Kind::gate:
            // The cooldown defaults to 10 and is held between 1 and 3600, so a setting of 0 still
            // leaves a pause of 1.
            n.p1 = std::clamp<qint64>(toInt(param("cooldownSec"), 10), 1, 3600);
            n.slot1 = store.slotFor(QStringLiteral("gate.last.") + n.id);
            break;
        case Kind::oncePerBar:
            n.slot1 = store.slotFor(QStringLiteral("bar.once.") + n.id);
            break;
        case Kind::varSet:
            n.in.push_back(input(QStringLiteral("value")));
            // The cell is named after the variable's key and not after the node, so a set and a
            // get with the same key meet in it. Both use the key "signal" when none is given, and
            // the two defaults must stay equal.
            n.slot1 = store.slotFor(QStringLiteral("var.") + textOr("key", "signal"));
            break;
        case Kind::varGet:
            n.slot1 = store.slotFor(QStringLiteral("var.") + textOr("key", "signal"));
            break;
        case Kind::counter:
            n.p1 = toInt(param("initialValue"), 0);
            n.p2 = toInt(param("step"), 1);
            n.slot1 = store.slotFor(QStringLiteral("counter.") + n.id);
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
            // Kept apart from the input because a link whose source has no typed value leaves the
            // source list empty; this flag still records that the port was linked.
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
            // Points into the prepared graph, which the plan holds on to through p.prepared.
            cn->node = &node;
            cn->schema = schema;
            if (indicatorCall) {
                cn->evaluator = BlueprintIndicatorRegistry::find(schema->id);
                // These evaluators carry values from bar to bar in the state map. The flag keeps
                // them in the data pass even when nobody reads them, and has the cells checked for
                // indicator keys further down.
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
                    // Stores which multi port the link belongs to, as a position in multiKeys.
                    // That list is complete before this loop begins, so the position is final.
                    for (std::size_t m = 0; m < cn->multiKeys.size(); ++m)
                        if (cn->multiKeys[m] == in.to)
                            in.multi = int(m);
                    if (const auto it = index.constFind(c.fromNodeId()); it != index.cend()) {
                        const FNode& src = p.nodes[std::size_t(*it)];
                        in.node = *it;
                        // Outputs of another chart call are found by name, while typed nodes are
                        // read by port number. A link thus has either a key or a port set, and
                        // later tests use this to tell the two apart.
                        if (src.kind == Kind::chartCall) {
                            if (indicatorCall)
                                return refuse(QStringLiteral("indicator %1 reads a chart node").arg(n.id));
                            in.key = toStd(c.fromPortKey());
                        } else {
                            const PortRef r{*it, portIndex(*it, c.fromPortKey())};
                            // These sources have no value that could be turned back into what the
                            // chart or evaluator expects, or have no such port at all, so the
                            // whole plan is refused instead of passing an empty value.
                            if (src.kind == Kind::chartPlot || src.kind == Kind::chartEmpty
                                || src.kind == Kind::passThrough || r.port < 0 || opaquePort(r))
                                return refuse(QStringLiteral("node %1 reads a value only the engine builds").arg(n.id));
                            in.port = r.port;
                        }
                    }
                    cn->inputs.push_back(std::move(in));
                }
            // Prepares one default per input port by its type: 0 for the number-like types, false
            // for a flag, BTCUSDT for a symbol and the list 100, 101, 102 for a series. Other
            // types keep a null value.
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
            // Each linked port is named once, in the order of its first link, however many links
            // lead to it.
            for (const QString& k : connectedKeys)
                cn->connectedPorts.push_back(jstr(k));
            // Two things are needed: an input that carries something other than data, and a port
            // actually named eventIn.
            cn->eventPort = std::any_of(schema->inputs.begin(), schema->inputs.end(),
                                        [](const auto& port) { return port.flowKind != BlueprintFlowKind::data; })
                            && schema->inputByKey(QStringLiteral("eventIn"));
            const bool chartCategory = !indicatorCall && schema->category == BlueprintNodeCategory::chart;
            cn->refreshed = chartCategory && incoming && !incoming->empty()
                            && RuntimePass::shouldRefreshChartNodeAfterEventFlow(g, incoming);
            // A chart node that an event flow targets, or that is refreshed after the flow, is
            // held back here. The refreshed ones are gathered into chartRefresh once the data
            // order is final.
            cn->suppressed = chartCategory && (g.flowTargets.contains(n.id) || cn->refreshed);
            cn->drawsNothingWithoutEvent = appChart && BlueprintChartOutputs::drawsNothingWithoutEvent(schema->id);
            if (appChart)
                cn->kind = BlueprintChartOutputs::kindOf(schema->id);
            const std::string_view gate = appChart ? BlueprintChartOutputs::quietWhenFalse(schema->id) : "";
            for (ChartInput& in : cn->inputs) {
                // True for a typed value that is the sole link to its port and does not go to a
                // multi port. Only such a value can be handled singly, because nothing has to be
                // merged with it.
                const bool alone = in.port >= 0 && in.multi < 0
                                   && std::count_if(cn->inputs.begin(), cn->inputs.end(),
                                                    [&](const ChartInput& o) { return o.to == in.to; }) == 1;
                if (alone && !gate.empty() && in.to == gate) {
                    // Remembers the position of the gating input and prepares the input object for
                    // the false case: the gate set to false, and a port list that names just this
                    // port.
                    cn->quietWhenFalse = int(&in - cn->inputs.data());
                    cn->quietInputs[in.to] = false;
                    cn->quietInputs["__connectedPorts"] = JsonArray{in.to.c_str()};
                }
                if (!indicatorCall) {
                    // The event input is left out although it may stand alone; the number-only
                    // mark below builds on this one and so excludes it too.
                    in.lend = alone && in.to != "eventIn";
                    const Json* labels = node.params().if_contains("labelPosition");
                    const bool leftLabels = !labels || textOf(*labels).trimmed() != u"top";
                    const auto reads = [&](const char* id, std::initializer_list<std::string_view> ports) {
                        return schema->id == QLatin1String(id)
                               && std::find(ports.begin(), ports.end(), in.to) != ports.end();
                    };
                    // Lists the ports of the app's own charts that are treated as plain numbers.
                    // Table values belong here unless the labels are on top; a missing
                    // labelPosition counts as not on top.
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
            // Typed drawing is prepared just for nodes that run in the ordinary data pass, with no
            // event port and no refresh after the flow.
            if (appChart && !cn->suppressed && !cn->eventPort) {
                const auto at = [&](const char* port) {
                    for (std::size_t k = 0; k < cn->inputs.size(); ++k)
                        if (cn->inputs[k].to == port)
                            return int(k);
                    return -1;
                };
                // The counterpart of a typed input: a link to another chart call, recognised by a
                // node and a key without a port number.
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
                    // Positions are looked up by port name because links may come in either order:
                    // if plot2 is linked first, the pair becomes 1, 0.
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
            // This context exists for its parameter reader, which applies the fallback and range;
            // the empty inputs and the throwaway state take no part in the result.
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
            // Fills at most three port entries. Each points back to the indicator object, whose
            // address does not change when the shared pointer is moved into the node.
            for (std::size_t k = 0; k < n.info->outputs.size() && k < 3; ++k)
                ind->ports[k] = {0.0, ind.get(), n.info->outputs[k]};
            n.ind = std::move(ind);
            n.in.push_back(input(QStringLiteral("series")));
            break;
        }
        default: break;
        }
        // Tested before the flows are added, so a node whose input helper met an unreadable source
        // ends the planning here.
        if (refused)
            return refuse(QStringLiteral("node %1 reads a value only the engine builds").arg(n.id));
        // Flows out of the node.
        if (const auto flow = g.outgoingFlowByNode.constFind(n.id); flow != g.outgoingFlowByNode.cend())
            for (const auto& c : *flow) {
                // A flow to a node without a position is still recorded, so the list of followers
                // keeps its length and order; only the target stays unresolved.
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
        // The walks below start from bar events only, so another kind of event source cannot be
        // driven by this plan. Sources without a position were skipped above.
        if (p.nodes[std::size_t(*it)].kind != Kind::barEvent)
            return refuse(QStringLiteral("event source %1 is not a bar event").arg(id));
        p.sources.push_back(*it);
    }
    // Unrolls the event flow breadth first, with the step list serving as its own queue. If the
    // source leads to a and b, and a leads to c, the steps are source, a, b, c; the source has its
    // 2 followers from position 1, a has 1 from position 3. A node reached by two ways gets two
    // steps.
    for (int source : p.sources) {
        Plan::Walk& w = p.walks.emplace_back();
        w.steps.push_back({source, -1});
        // The visit limit also ends a flow that runs in a circle, which would otherwise go on
        // adding steps.
        while (w.visited < w.steps.size() && w.visited < std::size_t(kMaxVisitsPerSource)) {
            const int node = w.steps[w.visited].node;
            // The list's current length is where this step's followers will start, so it must be
            // taken before they are added. The step is addressed by index again afterwards because
            // adding can move the list.
            w.steps[w.visited++].followers = int(w.steps.size());
            if (node < 0)
                continue;
            const std::vector<Flow>& flows = p.nodes[std::size_t(node)].flows;
            w.steps[w.visited - 1].count = int(flows.size());
            for (const Flow& f : flows)
                w.steps.push_back({f.target, f.port});
        }
        // Grown to the longest walk, so that one buffer serves the walks of each source.
        walkEvents.resize(std::max(walkEvents.size(), w.steps.size()));
    }
    store.readMarketFlags();
    p.prepared = prepared;
    p.execution = resolveExecutionConfig(compiled->document.metadata(), QStringLiteral("backtest"));
    p.typedTrading = planTrading(p, g, index);
    // Without typed trading these lists may be half filled, since planTrading stops at the first
    // node it cannot describe. They are emptied so that the checks and pruning below see no
    // leftovers.
    if (!p.typedTrading)
        for (FNode& n : p.nodes) {
            n.jsonSources.clear();
            n.riskSources.clear();
            n.captured.clear();
        }
    // Every typed node reads only nodes before it in the data pass: outputs need no reset per bar.
    p.resetOutputs = false;
    // The inverse of the order: an order of 2, 0, 1 gives the positions 1, 2, 0. A value of -1
    // marks a node that the data pass does not evaluate.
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
        // True when the source has been evaluated earlier in the same pass. A node reading itself,
        // or one in a circle, fails this, and its reader could then see the value of the previous
        // bar unless outputs are reset.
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
    // The store journals its changes exactly when trading could not be typed.
    store.journal = !p.typedTrading;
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
            // With open 10, high 12, low 9 and close 9, the first mix is 30 / 3 = 10 and the
            // second 40 / 4 = 10.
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
        // Ports 0 and 4 both hand out the close list; port 7 is volume, and the remaining ports
        // have no list.
        const std::vector<double>* series = port == 0 || port == 4 ? &b.close.get()
                                            : port == 1            ? &b.open.get()
                                            : port == 2            ? &b.high.get()
                                            : port == 3            ? &b.low.get()
                                            : port == 5            ? &src.ohlcv->hlc3
                                            : port == 6            ? &src.ohlcv->ohlc4
                                            : port == 7            ? &b.volume.get()
                                                                   : nullptr;
        // An empty list, such as a mix that was not filled, is reported as null so that no caller
        // takes a pointer into it.
        return series && !series->empty() ? series : nullptr;
    };
    // An indicator reading one Get OHLCV series works out blocks of its windows at once.
    for (FNode& n : p.nodes) {
        if (!n.ind || n.in[0].sources.size() != 1)
            continue;
        const PortRef& r = n.in[0].sources[0];
        if (const std::vector<double>* series = candleSeries(r.node, r.port)) {
            // Raw pointers into the candle lists: this has to come after the mixed lists are
            // filled, and the lists must not grow afterwards. The source's limit becomes the
            // window length.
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
        // Filled step by step and stored on the node only if close, high and low are all covered;
        // otherwise the node keeps its ordinary way.
        ChartNode::AdxRoll roll;
        bool covered = true;
        const char* names[3] = {"close", "high", "low"};
        for (std::size_t q = 0; q < 3 && covered; ++q) {
            const auto at = std::find_if(cn.inputs.begin(), cn.inputs.end(),
                                         [&](const ChartInput& in) { return in.typable && in.to == names[q]; });
            const std::vector<double>* series = at != cn.inputs.end() ? candleSeries(at->node, at->port) : nullptr;
            // Close comes first and sets the length; high and low must match it, because the three
            // lists are read side by side. The window is taken from the source of close as well.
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
        // A chain longer than the number of nodes must run in a circle. Answering true errs
        // towards refusing the plan.
        if (depth > p.nodes.size())
            return true;
        // Starts at 1 because input 0 is the condition, which decides the choice but is not itself
        // passed on.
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
        // Stop and target levels are watched for a single symbol: the context's, else the primary
        // one, else BTCUSDT. The cells and the open, high and low lists all use it.
        QString s = normalizeSymbolOf(store.state.value(QStringLiteral("context.symbol")));
        if (s.isEmpty())
            s = normalizeSymbolOf(store.state.value(QStringLiteral("backtest.primarySymbol")));
        if (s.isEmpty())
            s = QStringLiteral("BTCUSDT");
        const QString base = QStringLiteral("position.") + s;
        p.protQty = store.slotFor(base + QStringLiteral(".qty"));
        p.protStop = store.slotFor(base + QStringLiteral(".stopLossPrice"));
        p.protTarget = store.slotFor(base + QStringLiteral(".takeProfitPrice"));
        p.protOpen = stateSeries(store.state, QStringLiteral("backtest.open.") + s);
        p.protHigh = stateSeries(store.state, QStringLiteral("backtest.high.") + s);
        p.protLow = stateSeries(store.state, QStringLiteral("backtest.low.") + s);
    }
    // The last cells are created here. The key checks below scan the store's cells, so a new slot
    // request must come before them.
    p.statsDrawdown = store.slotFor(QStringLiteral("stats.maxDrawdownPct"));
    p.statsWins = store.slotFor(QStringLiteral("stats.winTrades"));
    p.statsLosses = store.slotFor(QStringLiteral("stats.lossTrades"));
    // The key has to be in the state already, which means that planning comes after a pass that
    // has set it.
    if (!store.state.contains(QStringLiteral("runtime.backtest.matcherInfoLogged")))
        return refuse(QStringLiteral("the first pass did not finish"));
    // The chart reads and writes its own keys in the state map while typed cells lag behind it.
    if (o.chart)
        for (const Slot& c : store.cells)
            if (c.key.startsWith(u"chart.") || c.key.startsWith(u"_chart.") || c.key.startsWith(u"#chart"))
                return refuse(QStringLiteral("a typed cell holds the chart key %1").arg(c.key));
    // So do the indicators that keep their values there.
    if (std::any_of(p.nodes.begin(), p.nodes.end(), [](const FNode& n) { return n.chart && n.chart->keepsState; }))
        for (const Slot& c : store.cells)
            if (c.key.startsWith(u"indicator."))
                return refuse(QStringLiteral("a typed cell holds the indicator key %1").arg(c.key));
    // Comes last because it relies on the finished links, strategy orders and reset decision, and
    // because the analysis above needs the full data order.
    pruneDataPass(p);
    // Moved and not copied: the inputs hold addresses of values inside the nodes, and a copy would
    // leave them pointing into the local plan.
    plan = std::move(p);
    store.followMarket = true;
    refusal.clear();
    return true;
}

// Marks the nodes that someone reads, writes outputs that stay the same once, then removes from
// the data order what has no effect there. Marking happens once over the full node list, so a
// reader that is itself removed still counts and the removal does not cascade.
void BacktestPlanner::pruneDataPass(Plan& p)
{
    std::vector<char> read(p.nodes.size(), 0);
    // Unresolved links carry a negative node number and are ignored.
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
    // Strategy orders hold links of their own, so their sources must be marked too, or a node that
    // feeds an order could be dropped.
    for (const auto& [node, t] : strategyOrders)
        for (const StrategyOrder::Link& l : t.links)
            mark(l.node);
    // Without a reset per bar, an output written now stays in place for the run. That is why the
    // plot nodes and the risk nodes without value sources can leave the order below; with a reset
    // they have to stay and write again.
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
        // These two have no described outputs, so there is nothing to read and no need for the
        // read mark that the next group depends on.
        case Kind::passThrough: n.idleWithoutEvent = true; break;
        case Kind::edgeTrigger:
        case Kind::orderNode:
        case Kind::strategyNode:
        case Kind::strategyBlock: n.idleWithoutEvent = !read[x]; break;
        default: break;
        }
    }
    // Kinds not named here stay in the order even when nobody reads them, among them variable sets
    // and counters, which have state cells.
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
        // An evaluator that keeps values of its own stays even unread, because skipping bars would
        // leave gaps in what it carries forward.
        case Kind::indicatorCall: return !n.chart->keepsState && !read[std::size_t(x)];
        default: return false;
        }
    });
}

// Copies nothing: an output refers to the value inside constOut, and a port missing there gets an
// absent value. The node must have both constOut and a port description.
void BacktestPlanner::plotOutputs(FNode& n)
{
    for (std::size_t k = 0; k < n.out.size(); ++k) {
        const Json* v = n.constOut->if_contains(n.info->outputs[k]);
        n.out[k] = v ? FValue::json(v) : FValue();
    }
}

// Prepares the cells by which a close node can find out that its position is flat. Where a
// condition is not met it returns with flatClose unset, which is no refusal: the node then simply
// goes without this shortcut.
void BacktestPlanner::planFlatClose(const GraphContext& g, FNode& n, const BlueprintNodeInstance& node,
                                    const JsonObject& defaults, bool all)
{
    const std::vector<BlueprintConnection>* incoming = g.incoming(n.id);
    if (!incoming)
        return;
    const BlueprintNodeInstance* rule = nullptr;
    int rules = 0;
    for (const auto& c : *incoming) {
        // A linked symbol or price can change during the run, while the symbol here is fixed in
        // the cell keys.
        if (c.toPortKey() == u"symbol" || c.toPortKey() == u"price")
            return;
        if (c.toPortKey() != u"riskInputs")
            continue;
        // Counts the links to riskInputs, whatever their source, so one validation rule beside
        // another risk node gives 2 and fails the test below.
        ++rules;
        const auto it = g.nodesById.constFind(c.fromNodeId());
        if (it != g.nodesById.cend() && it->schemaId() == u"risk.order_validation")
            rule = &*it;
    }
    // The negated comparison also turns away a minimum quantity that is not a number. A missing
    // minQty counts as 0.001 and passes.
    if (rules != 1 || !rule || !(toDouble(field(rule->params(), "minQty"), 0.001) > 0))
        return;
    const Json* symbolIn = defaults.if_contains("symbol");
    const bool symbolGiven = symbolIn && hasUsableInputValue(*symbolIn);
    const Json& qty = field(node.params(), "qty");
    // A missing quantity counts as 100. Closing everything does not use the quantity, so its value
    // is not checked in that case.
    if (!all && !std::isfinite(std::abs(toDouble(qty.is_null() ? Json(100.0) : qty, 100.0))))
        return;
    if (!textOf(store.state.value(QStringLiteral("context.mountId"))).trimmed().isEmpty())
        return;
    FNode::FlatClose f;
    // The symbol: the input's own (its default), else the context's.
    if (symbolGiven)
        f.symbol = normalizeSymbolOf(*symbolIn);
    // Also reached when a given symbol normalises to nothing. The context symbol's cell is
    // recorded in this case alone, which marks the symbol as taken from the context and not from
    // the node.
    if (f.symbol.isEmpty()) {
        const QString context = normalizeSymbolOf(store.state.value(QStringLiteral("context.symbol")));
        f.symbol = context.isEmpty() ? QStringLiteral("BTCUSDT") : context;
        f.contextSymbol = store.slotFor(QStringLiteral("context.symbol"));
    }
    f.qty = store.slotFor(QStringLiteral("position.") + f.symbol + QStringLiteral(".qty"));
    f.initial = store.slotFor(QStringLiteral("backtest.initialCapital"));
    f.realized = store.slotFor(QStringLiteral("stats.realizedPnl"));
    f.unrealized = store.slotFor(QStringLiteral("stats.unrealizedPnl"));
    f.margin = store.slotFor(QStringLiteral("stats.marginBalance"));
    f.liquidated = store.slotFor(QStringLiteral("stats.liquidated"));
    n.flatClose = std::move(f);
}

// Lists the typed sources of risk, order and strategy nodes. The first one that cannot be
// described makes it return false, and buildPlan then empties the lists and goes on without typed
// trading instead of refusing.
bool BacktestPlanner::planTrading(Plan& p, const GraphContext& g, const QHash<QString, int>& index)
{
    // Kinds whose outputs can be captured as plain values. Risk nodes are not among them and take
    // the separate path below.
    auto valueKind = [](Kind k) {
        return k != Kind::riskNode && k != Kind::orderNode && k != Kind::strategyNode && k != Kind::strategyBlock
               && k != Kind::chartEmpty && k != Kind::chartCall && k != Kind::passThrough;
    };
    // Rebuilds both source lists of a node from its links. False means that a link carries
    // something without a typed form; links from unknown nodes or ports are passed over.
    auto sourcesOf = [&](FNode& n, bool riskAllowed) {
        n.jsonSources.clear();
        n.riskSources.clear();
        if (const auto* incoming = g.incoming(n.id))
            for (const auto& c : *incoming) {
                const auto it = index.constFind(c.fromNodeId());
                if (it == index.cend())
                    continue;  // the engine finds no outputs there either
                const FNode& src = p.nodes[std::size_t(*it)];
                // Several links from one risk node are listed once. Where risk sources are not
                // allowed, as for a risk node itself, the link falls through to the kind test and
                // fails there.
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
                // The port name is kept beside its number, so the value can be handed over under
                // the name the link uses.
                n.jsonSources.push_back({*it, port, toStd(c.fromPortKey())});
            }
        return true;
    };
    for (FNode& n : p.nodes) {
        const bool acting = n.kind == Kind::orderNode || n.kind == Kind::strategyNode || n.kind == Kind::strategyBlock;
        if ((acting && !sourcesOf(n, true)) || (n.kind == Kind::riskNode && !sourcesOf(n, false)))
            return false;
        // One captured value per source, in the same order; the two lists are matched by position.
        n.captured.assign(n.jsonSources.size(), FValue());
    }
    planStrategyOrders(p, g, index);
    constOutputs.clear();
    for (const FNode& n : p.nodes)
        if (n.constOut)
            constOutputs.insert(n.id, n.constOut);
    return true;
}

// Describes entry and close nodes whose order can be worked out from typed values, keyed by node
// position. A node that does not qualify just gets no entry, and the others are still tried.
void BacktestPlanner::planStrategyOrders(Plan& p, const GraphContext& g, const QHash<QString, int>& index)
{
    strategyOrders.clear();
    // Limits links and defaults to the ports that a strategy order reads. Links to other ports
    // neither count nor spoil the typed form.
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
                // A risk link fits when it carries the intent and the risk node has no value
                // sources, so that its result is fixed. Otherwise the description is completed but
                // thrown away below.
                typed = typed && link.fromPort == "intent" && src.jsonSources.empty();
                // An output number of -1 marks a link from a risk node, and the riskOnPlot test
                // below recognises it by this.
                t.links.push_back({link.toPort, *it, -1, link.multi >= 0});
                continue;
            }
            int port = -1;
            for (std::size_t k = 0; src.info && k < src.info->outputs.size(); ++k)
                if (link.fromPort == src.info->outputs[k])
                    port = int(k);
            // A link from an unknown port is left out, just as planTrading passes over it.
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
        // Keyed by the position in p.nodes, which pruning leaves alone; it removes entries from
        // the data order only.
        strategyOrders.emplace(int(x), std::move(t));
    }
}

} // namespace morvi::backtest_runner
