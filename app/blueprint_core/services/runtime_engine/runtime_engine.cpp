/*
 * Runs one pass of a compiled blueprint over a runtime state, either as a backtest bar or as a
 * coroutine that first fetches market data through the gateway. A compiled blueprint is turned
 * once into a prepared context (node order, input plans, data requests), which a small cache keeps
 * for later passes. Both entry points then share the same middle and end: data nodes are
 * evaluated, active event sources run, outputs are refreshed and order intents collected; matching
 * follows, and the result is assembled from the state. The state is moved into the pass and handed
 * back in the result, so a caller feeds each result into the next pass. The gateway's base methods
 * stand in where no trading services are attached: empty market data and rejected orders.
 */
#include "blueprint_core/services/runtime_engine/runtime_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QDateTime>

#include "blueprint_core/services/legacy_order_risk.h"
#include "blueprint_core/services/indicators/blueprint_indicator_registry.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_internal.h"

namespace morvi {

using namespace blueprint_runtime;

// ---- gateway base: context rules without the program's services ----

BlueprintRuntimeGatewayContext BlueprintRuntimeGateway::resolveContext(const JsonObject& metadata,
                                                                       const QString& runtimeMode,
                                                                       BlueprintRuntimeState& state) const
{
    // Builds the context from metadata first and the state second, then writes the resolved values
    // back under "context." keys so that nodes can read them from the state.
    BlueprintRuntimeGatewayContext c;
    c.runtimeMode = runtimeMode;
    // exec is a reference, so its fallback must be an object that outlives the expression; a
    // missing or non-object "execution" then reads as one without keys.
    static const JsonObject none;
    const Json& execution = field(metadata, "execution");
    const JsonObject& exec = execution.is_object() ? execution.get_object() : none;
    // The first candidate whose trimmed text is not empty wins, so a key holding only blanks falls
    // through to the next one just as a missing key does.
    auto firstText = [](std::initializer_list<const Json*> values) {
        for (const Json* v : values) {
            const QString t = v ? textOf(*v).trimmed() : QString();
            if (!t.isEmpty())
                return t;
        }
        return QString();
    };
    auto put = [&state](const QString& key, Json v) { state.setUnlessHeld(key, std::move(v)); };
    // These two are bound as references into the state. Both are used up, by accountKey and
    // mountId, before the first write to the state further down; keep that order when adding
    // writes.
    const Json& ctxAccount = state.value(QStringLiteral("context.accountKey"));
    const Json& ctxMount = state.value(QStringLiteral("context.mountId"));
    c.backtestInterval = firstText({&field(metadata, "interval"), &field(exec, "interval")});
    if (c.backtestInterval.isEmpty())
        c.backtestInterval = QStringLiteral("15m");
    // Here the execution block is asked before the top level, the reverse of the interval and
    // account lookups, and the general "type" key comes last.
    QString market = firstText({&field(exec, "marketType"), &field(metadata, "marketType"), &field(metadata, "type")});
    if (market.isEmpty())
        market = QStringLiteral("Futures");
    const QString lm = market.toLower();
    // Any text containing "future" in any case becomes "futures", for example "USDT-Futures";
    // whatever else is given, such as "margin", becomes "spot".
    c.marketType = lm.contains(u"futures") || lm.contains(u"future") ? QStringLiteral("futures") : QStringLiteral("spot");
    c.accountKey = firstText({&field(metadata, "accountKey"), &field(exec, "accountKey"), &ctxAccount});
    c.platform = textOf(state.value(QStringLiteral("context.platform"))).trimmed().toUpper();
    // Contract mode and leverage are looked up for futures alone; a spot context keeps the values
    // it was constructed with.
    if (c.marketType == u"futures") {
        const QString mode = firstText({&field(metadata, "contractMode"), &field(metadata, "mode"), &field(exec, "mode")}).toUpper();
        if (!mode.isEmpty())
            c.contractMode = mode;
        // The first key with a positive number decides, so a mount's leverage goes before the
        // general one and a zero or missing value is passed over. The result is held within 1 to
        // 125: 0.5 gives 1, 200 gives 125.
        for (const char* k : {"context.mountLeverage", "risk.mountLeverage", "context.leverage", "risk.leverage"}) {
            const double v = toDouble(state.value(QString::fromLatin1(k)), 0);
            if (v > 0) {
                c.leverage = std::clamp(v, 1.0, 125.0);
                break;
            }
        }
    }
    c.mountId = firstText({&field(metadata, "mountId"), &field(exec, "mountId"), &ctxMount});
    // Empty texts are not written, here and for the mount, platform and symbol, so a value that
    // could not be resolved does not blank a key of the state.
    if (!c.accountKey.isEmpty())
        state.setUnlessHeld(QStringLiteral("context.accountKey"), c.accountKey);
    if (!c.mountId.isEmpty())
        state.setUnlessHeld(QStringLiteral("context.mountId"), c.mountId);
    if (!c.platform.isEmpty())
        state.setUnlessHeld(QStringLiteral("context.platform"), c.platform);
    if (c.contractMode)
        state.setUnlessHeld(QStringLiteral("context.contractMode"), *c.contractMode);
    state.setUnlessHeld(QStringLiteral("context.interval"), c.backtestInterval);
    state.setUnlessHeld(QStringLiteral("context.marketType"), c.marketType);
    put(QStringLiteral("context.leverage"), c.leverage);
    // The state's own symbol goes before the one in the metadata. The symbol is not part of the
    // returned context: it travels in the state, where collectRuntimeSymbolsFromBase reads it.
    const QString own = normalizeSymbolOf(state.value(QStringLiteral("context.symbol")));
    const QString symbol = !own.isEmpty() ? own : firstText({&field(metadata, "symbol"), &field(exec, "symbol")});
    if (!symbol.isEmpty())
        state.setUnlessHeld(QStringLiteral("context.symbol"), symbol);
    return c;
}

QCoro::Task<BlueprintRuntimeMarketSnapshot> BlueprintRuntimeGateway::buildMarketSnapshot(BlueprintRuntimeGatewayContext,
                                                                                         BlueprintRuntimeDataRequests,
                                                                                         QStringList)
{
    // An empty snapshot lets a pass run without market services; executeOnce then simply reports
    // zero prices and series.
    co_return BlueprintRuntimeMarketSnapshot{};
}

QCoro::Task<JsonObject> BlueprintRuntimeGateway::buildOpenInterestSnapshot(BlueprintRuntimeGatewayContext,
                                                                           BlueprintRuntimeDataRequests, QStringList)
{
    co_return JsonObject{};
}

namespace {

// The base gateway's order calls answer with this rejection instead of throwing, so the caller
// gets a status and a translated reason as it would for an order refused elsewhere.
BlueprintRuntimeLiveOrderResult unavailable(const char* key)
{
    BlueprintRuntimeLiveOrderResult r;
    r.status = QStringLiteral("LIVE_REJECTED");
    r.reason = tr(key);
    return r;
}

} // namespace

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGateway::submitLiveOrder(BlueprintRuntimeGatewayContext,
                                                                                      JsonObject, QString, QString,
                                                                                      QString, double, double, bool,
                                                                                      QString, QString)
{
    co_return unavailable("runtime_gateway_order_service_unavailable_submit_live_order");
}

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGateway::closeLivePosition(QString,
                                                                                        BlueprintRuntimeGatewayContext,
                                                                                        QString, QString, double)
{
    co_return unavailable("runtime_gateway_order_service_unavailable_close_position");
}

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGateway::cancelLiveOrder(QString, QString, QString,
                                                                                      BlueprintRuntimeGatewayContext,
                                                                                      QString, QString, QString)
{
    co_return unavailable("runtime_gateway_order_service_unavailable_cancel_order");
}

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGateway::cancelAllLiveOrders(BlueprintRuntimeGatewayContext,
                                                                                          QString, QString)
{
    co_return unavailable("runtime_gateway_order_service_unavailable_cancel_order");
}

QCoro::Task<BlueprintRuntimeLiveOrderResult> BlueprintRuntimeGateway::updateLivePositionTpSl(
    BlueprintRuntimeGatewayContext, QString, std::optional<double>, QString, std::optional<double>)
{
    co_return unavailable("runtime_gateway_order_service_unavailable_tpsl");
}

JsonObject BlueprintRuntimeGateway::analyzeOpenInterest(const std::vector<double>&, const std::vector<qint64>&,
                                                        const std::vector<double>&, const std::vector<qint64>&, int,
                                                        double, double) const
{
    // Numbers are zero, flags false and "ready" is false, so a reader finds the keys present and
    // can tell "no analysis" from a real change of zero.
    return JsonObject{{"openInterest", 0.0},     {"series", JsonArray{}},    {"change", 0.0},
                      {"changePercent", 0.0},    {"priceChangePercent", 0.0}, {"oiIncreasing", false},
                      {"oiDecreasing", false},   {"priceUpOiUp", false},     {"priceUpOiDown", false},
                      {"priceDownOiUp", false},  {"priceDownOiDown", false}, {"state", "unavailable"},
                      {"ready", false}};
}

} // namespace morvi

namespace morvi::blueprint_runtime {

// ---- prepared contexts ----

const std::vector<BlueprintConnection>* GraphContext::incoming(const QString& id) const
{
    // Null means the node has no data connection. The pointer leads into the hash itself and holds
    // only as long as the hash is not changed.
    const auto it = incomingDataByNode.constFind(id);
    return it == incomingDataByNode.cend() ? nullptr : &it.value();
}

bool isOrderCategory(const BlueprintNodeSchema& s)
{
    return isLegacyOrderSourceCategory(s);
}

BlueprintConnectionList normalizeLegacyOrderRiskConnections(const BlueprintConnectionList& connections,
                                                            const QHash<QString, SchemaPtr>& schemas)
{
    // The normalized list consists of pointers, so the connections are copied out by value and the
    // returned list depends on neither the argument nor the normalizer's result. The lookup yields
    // a null schema for an unknown node id.
    const LegacyOrderRiskConnections normalized =
        normalizeLegacyOrderRiskWiring(connections, [&](const QString& id) { return schemas.value(id); });
    BlueprintConnectionList out;
    out.reserve(normalized.list.size());
    for (const BlueprintConnection* c : normalized.list)
        out.push_back(*c);
    return out;
}

// Lower numbers run first when one pass has several active event sources. The three update events
// share rank 6 and are ordered by node id in build(); schemas not named here come last with 8.
int eventSourcePriority(const QString& schemaId)
{
    if (schemaId == u"event.on_start")
        return 0;
    if (schemaId == u"event.on_bar_open")
        return 1;
    if (schemaId == u"event.on_bar")
        return 2;
    if (schemaId == u"event.on_bar_close")
        return 3;
    if (schemaId == u"event.on_tick")
        return 4;
    if (schemaId == u"event.on_timer")
        return 5;
    if (schemaId == u"event.on_order_update" || schemaId == u"event.on_trade_transaction"
        || schemaId == u"event.on_position_update")
        return 6;
    if (schemaId == u"event.on_stop")
        return 7;
    return 8;
}

QStringList collectDocumentStaticSymbols(const BlueprintDocument& document)
{
    // The execution block's symbol is asked only when the top level has none; default symbols
    // follow in their order. Comparison is done on normalized names: symbol BTCUSDT with defaults
    // ETHUSDT and BTCUSDT gives BTCUSDT, ETHUSDT.
    QStringList out;
    const JsonObject& meta = document.metadata();
    QString s = normalizeSymbolOf(field(meta, "symbol"));
    if (s.isEmpty() && field(meta, "execution").is_object())
        s = normalizeSymbolOf(field(field(meta, "execution").get_object(), "symbol"));
    if (!s.isEmpty())
        out.push_back(s);
    const Json& defaults = field(meta, "defaultSymbols");
    if (defaults.is_array())
        for (const Json& e : defaults.get_array()) {
            const QString n = normalizeSymbolOf(e);
            if (!n.isEmpty() && !out.contains(n))
                out.push_back(n);
        }
    return out;
}

namespace {

// Returns either the document's own node list or the caller's storage filled with the nodes of its
// graphs. Both the document and the storage must therefore outlive the use of the result.
const BlueprintNodeList& allNodes(const BlueprintDocument& document, BlueprintNodeList& storage)
{
    if (document.graphs().empty())
        return document.nodes();
    for (const auto& g : document.graphs())
        storage.insert(storage.end(), g.nodes().begin(), g.nodes().end());
    return storage;
}

QString requestTimeframe(const BlueprintNodeInstance& node, const QString& fallback)
{
    // A blank timeframe, "runtime" and "context" mean that the node follows the run, so the
    // fallback interval is taken for them.
    const QString t = textOf(field(node.params(), "timeframe")).trimmed().toLower();
    return normalizeEventTimeframe(t.isEmpty() || t == u"runtime" || t == u"context" ? fallback : t);
}

} // namespace

// Gathers candle counts by timeframe. Open interest nodes ask for candles too, because their
// analysis compares open interest with prices.
BlueprintRuntimeDataRequests collectDocumentOhlcvRequests(const QString& fallbackTimeframe, const BlueprintDocument& document)
{
    BlueprintRuntimeDataRequests out;
    BlueprintNodeList storage;
    for (const auto& n : allNodes(document, storage)) {
        const bool ohlcv = n.schemaId() == u"market.get_ohlcv";
        if (!ohlcv && n.schemaId() != u"market.open_interest")
            continue;
        const QString tf = requestTimeframe(n, fallbackTimeframe);
        qint64 count;
        if (ohlcv) {
            count = toInt(field(n.params(), "limit"), 200);
        } else {
            // An open interest source may have coarser steps than the node's timeframe, so more
            // candles are needed to span the same points. With a 1m node, a 5m source and 12
            // points, the factor is 300000 / 60000 = 5 and the count max(14, 62) = 62. The test d
            // > 0 keeps an interval of zero from being a divisor.
            const qint64 c = std::clamp<qint64>(toInt(field(n.params(), "comparisonPoints"), 12), 2, 160);
            const qint64 d = intervalToMilliseconds(tf);
            const qint64 e = intervalToMilliseconds(resolveOpenInterestSourceTimeframe(tf));
            const qint64 factor = d > 0 && d < e ? (e + d - 1) / d : 1;
            count = std::max(c + 2, c * factor + 2);
        }
        // The bounds apply to both kinds of node: a limit of 5 is requested as 20, a limit of 5000
        // as 1500. Equal timeframes collect under one key.
        out[tf].insert(std::clamp<qint64>(count, 20, 1500));
    }
    return out;
}

BlueprintRuntimeDataRequests collectDocumentOpenInterestRequests(const QString& fallbackTimeframe,
                                                                 const BlueprintDocument& document)
{
    // The same walk for open interest itself, with its own bounds: 50 points by default, at least
    // 2 so that a change can be computed, at most 500.
    BlueprintRuntimeDataRequests out;
    BlueprintNodeList storage;
    for (const auto& n : allNodes(document, storage))
        if (n.schemaId() == u"market.open_interest")
            out[requestTimeframe(n, fallbackTimeframe)].insert(
                std::clamp<qint64>(toInt(field(n.params(), "limit"), 50), 2, 500));
    return out;
}

QStringList collectRuntimeSymbolsFromBase(const QStringList& staticSymbols, const BlueprintRuntimeState& state)
{
    // A mounted run with a symbol trades that one symbol, so the document's static symbols are
    // left out. Otherwise the state's symbol is added to them.
    const QString s = normalizeSymbolOf(state.value(QStringLiteral("context.symbol")));
    if (!textOf(state.value(QStringLiteral("context.mountId"))).trimmed().isEmpty() && !s.isEmpty())
        return {s};
    QStringList out = staticSymbols;
    if (!s.isEmpty() && !out.contains(s))
        out.push_back(s);
    // The list is never returned empty: with neither static symbols nor one in the state, a
    // default symbol is used.
    if (out.isEmpty())
        out.push_back(QStringLiteral("BTCUSDT"));
    return out;
}

} // namespace morvi::blueprint_runtime

namespace morvi {

struct BlueprintRuntimeService::Impl
{
    BlueprintNodeCatalog* catalog = nullptr;
    std::shared_ptr<BlueprintRuntimeGateway> gateway;
    std::shared_ptr<BlueprintRuntimeIndicatorRegistry> indicators;
    std::shared_ptr<BlueprintRuntimeChartOutputs> chart;
    EngineDeps deps;
    Options options;

    // Ties a number to a living compiled blueprint. The weak reference does not prolong the
    // blueprint's life but tells when it has ended, after which its address may belong to another
    // object.
    struct Identity
    {
        std::weak_ptr<const CompiledBlueprint> ref;
        const CompiledBlueprint* ptr;
        int id;
    };
    std::vector<Identity> identities;
    // Only ever counts up, so the number of a blueprint that is gone is not given to a new one and
    // cannot match an old cache key.
    int nextId = 0;
    // The context is read-only and shared. The kept inputs are made once beside it and handed to
    // each pass that uses the entry, so what one pass keeps there is at hand for the next.
    struct Cached
    {
        QString key;
        std::shared_ptr<const PreparedContext> context;
        std::shared_ptr<KeptInputs> inputs;
    };
    // In order of insertion, oldest first; a hit does not move an entry.
    std::vector<Cached> cache;
    // Counts contexts ever built, including those already dropped from the cache, so it can exceed
    // the cache's size.
    int builds = 0;

    int compiledId(const std::shared_ptr<const CompiledBlueprint>& c)
    {
        // Expired entries go before the search: the comparison below is by address, and a dead
        // entry could match a new blueprint allocated at the same place.
        identities.erase(std::remove_if(identities.begin(), identities.end(), [](const Identity& i) { return i.ref.expired(); }),
                         identities.end());
        for (const auto& i : identities)
            if (i.ptr == c.get())
                return i.id;
        identities.push_back({c, c.get(), nextId});
        return nextId++;
    }

    std::shared_ptr<const PreparedContext> resolve(const std::shared_ptr<const CompiledBlueprint>& compiled)
    {
        return resolveCached(compiled).context;
    }

    // The returned reference leads into the cache vector and ends with the next insertion, so
    // callers copy the shared pointers out of it. The quick test compares ownership as well as
    // address: neither owner_before being true means the same control block, which a new blueprint
    // at a freed address would not have.
    const Cached& resolveCached(const std::shared_ptr<const CompiledBlueprint>& compiled)
    {
        // The blueprint of the last call, while it lives, has the context found for it then.
        if (last && compiled.get() == lastCompiled && !lastRef.owner_before(compiled) && !compiled.owner_before(lastRef))
            return *last;
        const Cached& found = findOrBuild(compiled);
        // Growth and erasing move the vector's elements, so this pointer is renewed right after
        // findOrBuild, the one place that changes the cache.
        last = &found;
        lastCompiled = compiled.get();
        lastRef = compiled;
        return found;
    }

    // While these match, the key is not computed again; that relies on a compiled blueprint
    // staying unchanged for as long as it lives.
    const Cached* last = nullptr;
    const CompiledBlueprint* lastCompiled = nullptr;
    std::weak_ptr<const CompiledBlueprint> lastRef;

    const Cached& findOrBuild(const std::shared_ptr<const CompiledBlueprint>& compiled)
    {
        // The number from compiledId tells apart two blueprints compiled from the same document,
        // whose other key parts may be equal.
        const BlueprintDocument& doc = compiled->document;
        const QString key = QString::number(compiledId(compiled)) + u'|' + doc.id() + u'|'
                            + QString::number(doc.updatedAtMs()) + u'|' + compiled->entryGraphId + u'|'
                            + QString::number(compiled->graphs.size());
        for (const Cached& c : cache)
            if (c.key == key)
                return c;
        // Built before anything is evicted, so a build that throws leaves the cache as it was.
        auto ctx = build(*compiled);
        ++builds;
        // The entry added first goes, regardless of its last use. A pass still working with it
        // holds its own shared pointers and is not affected.
        if (cache.size() >= std::size_t(kMaxPreparedContexts))
            cache.erase(cache.begin());
        cache.push_back({key, std::move(ctx), std::make_shared<KeptInputs>()});
        return cache.back();
    }

    // Prepares each graph in steps that lean on one another: schemas before the connections that
    // are normalized by them, node positions before the input plans that refer to them, and plans
    // before the steps that point at them.
    std::shared_ptr<const PreparedContext> build(const CompiledBlueprint& compiled)
    {
        auto ctx = std::make_shared<PreparedContext>();
        const BlueprintDocument& doc = compiled.document;
        // A document without graphs is treated as having one main graph made of its top-level
        // nodes, named by its entry graph id so that it is found as the main graph below.
        std::vector<BlueprintSubgraphDocument> graphs = doc.graphs();
        if (graphs.empty())
            graphs.emplace_back(doc.entryGraphId(), doc.name(), BlueprintGraphKind::main, doc.nodes(), doc.connections());
        // Gives each node id with a schema one position for the whole document. Input plans refer
        // to nodes by it, and passes place node outputs by it.
        QHash<QString, int>& schemaIndex = ctx->nodeIndex;
        for (const auto& g : graphs) {
            auto gc = std::make_shared<GraphContext>();
            gc->id = g.id();
            QStringList docOrder;
            for (const auto& n : g.nodes()) {
                // With a repeated id the last node replaces the earlier one, while docOrder keeps
                // the place of the first.
                gc->nodesById.insert(n.id(), n);
                if (!docOrder.contains(n.id()))
                    docOrder.push_back(n.id());
                // The removal matters for a repeated id: without it the last node would be paired
                // with the schema of the one it replaced.
                if (const SchemaPtr s = catalog->schemaForNode(n))
                    gc->schemasByNodeId.insert(n.id(), s);
                else
                    gc->schemasByNodeId.remove(n.id());
            }
            for (const auto& c : normalizeLegacyOrderRiskConnections(g.connections(), gc->schemasByNodeId)) {
                // Data connections are filed under the node that receives them, since inputs are
                // gathered per node. Flow connections are filed under the node they leave, since
                // events are followed forward.
                if (c.flowKind() == BlueprintFlowKind::data) {
                    gc->incomingDataByNode[c.toNodeId()].push_back(c);
                } else {
                    gc->outgoingFlowByNode[c.fromNodeId()].push_back(c);
                    gc->flowTargets.insert(c.toNodeId());
                }
            }
            const CompiledBlueprintGraph* cg = nullptr;
            for (const auto& x : compiled.graphs)
                if (x.graphId == g.id())
                    cg = &x;
            // The compiled order comes first, limited to ids this graph has; nodes missing from it
            // follow in document order, so each node gets a place. Compiled order b, a with
            // document nodes a, b, c gives b, a, c.
            if (cg)
                for (const QString& id : cg->dataTopoOrder)
                    if (gc->nodesById.contains(id) && !gc->dataOrder.contains(id))
                        gc->dataOrder.push_back(id);
            for (const QString& id : docOrder)
                if (!gc->dataOrder.contains(id))
                    gc->dataOrder.push_back(id);
            for (const QString& id : docOrder) {
                const SchemaPtr s = gc->schemasByNodeId.value(id);
                if (s && s->isEventSource)
                    gc->eventSourceIds.push_back(id);
            }
            for (const QString& id : docOrder) {
                const SchemaPtr s = gc->schemasByNodeId.value(id);
                if (!s)
                    continue;
                // An id already seen in an earlier graph keeps its position and only has its
                // schema replaced, so plans made before still point at the right entry.
                if (const auto it = schemaIndex.constFind(id); it != schemaIndex.cend())
                    ctx->schemasByNodeId[*it].second = s;
                else {
                    schemaIndex.insert(id, int(ctx->schemasByNodeId.size()));
                    ctx->schemasByNodeId.emplace_back(id, s);
                }
            }
            for (auto it = gc->schemasByNodeId.cbegin(); it != gc->schemasByNodeId.cend(); ++it) {
                if (!*it)
                    continue;
                // Source positions can be looked up here because the loop above has indexed this
                // graph's nodes; -1 marks a node without a position. Slots are counted on across
                // graphs, so planCount ends as the number of slots needed for the document.
                InputPlan plan = makeInputPlan(gc->incoming(it.key()), **it);
                plan.node = schemaIndex.value(it.key(), -1);
                plan.slot = ctx->planCount++;
                for (InputPlan::Link& link : plan.links)
                    link.from = schemaIndex.value(link.fromNodeId, -1);
                gc->inputPlans.insert(it.key(), std::move(plan));
            }
            // A step holds raw pointers to the id, node, schema and plan inside this graph's
            // containers. None of those containers may be changed after this loop, or the steps
            // would point at moved or freed entries.
            for (const QString& id : std::as_const(gc->dataOrder)) {
                const auto node = gc->nodesById.constFind(id);
                const auto schema = gc->schemasByNodeId.constFind(id);
                if (node == gc->nodesById.cend() || schema == gc->schemasByNodeId.cend() || !*schema)
                    continue;
                const auto plan = gc->inputPlans.constFind(id);
                GraphContext::Step step{&id, &*node, schema->get(), plan == gc->inputPlans.cend() ? nullptr : &*plan};
                const std::vector<BlueprintConnection>* incoming = gc->incoming(id);
                const bool refreshed = (*schema)->category == BlueprintNodeCategory::chart && incoming && !incoming->empty()
                                       && RuntimePass::shouldRefreshChartNodeAfterEventFlow(*gc, incoming);
                step.refreshedAfterFlow = refreshed;
                // Chart nodes that the event flow reaches, or that are refreshed after it, get
                // their real run later. The first evaluation still yields their outputs but runs
                // under the flag that suppresses side effects.
                step.suppressedInPrepass = (*schema)->category == BlueprintNodeCategory::chart
                                           && (gc->flowTargets.contains(id) || refreshed);
                gc->steps.push_back(step);
            }
            // Ids are unique in this list, so the tie-break by id makes the order independent of
            // where nodes stand in the document. The schemas cannot be null here: only ids with
            // one were added.
            std::stable_sort(gc->eventSourceIds.begin(), gc->eventSourceIds.end(), [&](const QString& a, const QString& b) {
                const int pa = eventSourcePriority(gc->schemasByNodeId.value(a)->id);
                const int pb = eventSourcePriority(gc->schemasByNodeId.value(b)->id);
                return pa != pb ? pa < pb : a < b;
            });
            // Taken before the pointer is moved into the list, which then owns the graph. It stays
            // null when no graph carries the entry id, and both kinds of pass check for that.
            if (g.id() == compiled.entryGraphId)
                ctx->mainGraph = gc.get();
            ctx->graphContexts.push_back(std::move(gc));
        }
        // Resolving against a throwaway state keeps the cached context free of any one run's
        // values; what resolveContext writes is discarded. The interval found here also serves as
        // the fallback timeframe of the data requests.
        BlueprintRuntimeState empty;
        static BlueprintRuntimeGateway base;
        ctx->backtestContext = (gateway ? gateway.get() : &base)->resolveContext(doc.metadata(), QStringLiteral("backtest"), empty);
        ctx->staticSymbols = collectDocumentStaticSymbols(doc);
        ctx->ohlcvRequests = collectDocumentOhlcvRequests(ctx->backtestContext.backtestInterval, doc);
        ctx->openInterestRequests = collectDocumentOpenInterestRequests(ctx->backtestContext.backtestInterval, doc);
        ctx->exitPlotNodeIds = connectedExitPlotNodeIds(doc);
        return ctx;
    }

    // The pass ends before any node runs: the state is returned as it was given, with an error
    // diagnostic and bar index -1.
    static BlueprintRuntimeExecuteResult missingMainGraph(qint64 now, const BlueprintRuntimeState& state)
    {
        BlueprintRuntimeExecuteResult r;
        r.timeMs = now;
        r.barIndex = -1;
        r.trigger = QStringLiteral("NoTrigger");
        r.diagnostics.push_back({QStringLiteral("ERROR"), tr("blueprint_runtime_main_graph_context_missing")});
        r.nextRuntimeState = state;
        return r;
    }

    // Steps from the context keys to the collected intents; returns the only-execution flag.
    struct Middle
    {
        std::vector<BlueprintRuntimeOrderIntent> intents;
        std::vector<JsonObject> exitTemplates;
        // When set, the callers skip matching. Intents reach the result through the match, so such
        // a pass returns none even if some were collected.
        bool onlyExecution = false;
        QString trigger;
    };

    // The part that both kinds of pass share. Its order carries the data: data nodes first, then
    // event sources that read their outputs, then refreshes of what the events changed, and
    // intents last. The caller must have set the prepared context with a main graph.
    static Middle runNodes(RuntimePass& p)
    {
        Middle m;
        BlueprintRuntimeState& s = p.state;
        s.setUnlessHeld(QStringLiteral("context.marketType"), p.context.marketType);
        if (p.context.contractMode && !p.context.contractMode->trimmed().isEmpty())
            s.setUnlessHeld(QStringLiteral("context.contractMode"), p.context.contractMode->trimmed());
        ensureBacktestSpotCashState(s);
        appendLivePositionSnapshotEvent(p.snapshot, p.nowMs, p.mode, s);

        // The traces of the nodes evaluated before the event sources wait for one of them to trigger.
        p.deferTraces = p.trace && p.traceTriggeredOnly;
        const GraphContext& main = *p.prepared->mainGraph;
        const QString suppressKey = QStringLiteral("_chart.visual.suppressSideEffects");
        // One value stands for every pass's flag: nothing writes a held value in place.
        static const std::shared_ptr<const Json> suppressed = std::make_shared<const Json>(true);
        for (const GraphContext::Step& step : main.steps) {
            if (!step.suppressedInPrepass) {
                p.evaluateAndStore(main, step, false, "data_prepass", false);
                continue;
            }
            // Keeps the value the key had, or null if it was absent, so that restoring can tell
            // "put back" from "remove".
            const std::shared_ptr<const Json> before = s.shared(suppressKey);
            const quint64 stampBefore = s.stamp();
            s.setShared(suppressKey, suppressed);
            const quint64 stampSet = s.stamp();
            auto restore = [&] {
                if (before)
                    s.setShared(suppressKey, before);
                else
                    s.remove(suppressKey);
            };
            // The flag must not outlive this node on any path: left in the state after a throw, it
            // would go on suppressing side effects.
            try {
                p.evaluateAndStore(main, step, false, "data_prepass", false);
            } catch (...) {
                restore();
                throw;
            }
            // Compared before restoring, because restoring writes to the state itself. Say the
            // stamp was 41 and setting the flag made it 42: still 42 after the node means that
            // nothing else was written, and 41 can be put back so the state counts as unchanged. A
            // node that wrote something leaves another stamp, which then stands.
            const bool untouched = s.stamp() == stampSet;
            restore();
            // The flag alone came and went: the state holds what it held before it.
            if (untouched && !before && stampBefore != 0)
                s.restoreStamp(stampBefore);
        }

        m.trigger = QStringLiteral("NoTrigger");
        // Each active source runs, in the sorted order, and not just the first. Inputs are
        // collected right before a source's own check, after the sources ahead of it have run.
        for (const QString& id : main.eventSourceIds) {
            const SchemaPtr schema = main.schemasByNodeId.value(id);
            const auto node = main.nodesById.constFind(id);
            if (!schema || node == main.nodesById.cend())
                continue;
            const auto plan = main.inputPlans.constFind(id);
            const JsonObject inputs = plan != main.inputPlans.cend() ? p.collectNodeInputs(*plan)
                                                                     : p.collectNodeInputs(main.incoming(id), *schema);
            if (!p.resolveEventSourceActive(inputs, *node, *schema))
                continue;
            // The first active source names the trigger. The waiting traces are built before its
            // flow runs, so they come ahead of the traces of that flow.
            if (m.trigger == u"NoTrigger") {
                m.trigger = schema->name;
                if (p.deferTraces)
                    p.buildDeferredTraces();
            }
            p.runEventSource(main, id);
        }
        // With no trigger the pass leaves no traces. Tracing is switched off before the refreshes
        // below, which would otherwise add some again.
        if (p.trace && p.traceTriggeredOnly && m.trigger == u"NoTrigger") {
            p.trace = false;
            p.deferTraces = false;
            p.deferredTraces.clear();
            p.traces.clear();
        }
        p.refreshRiskNodeOutputs();
        p.refreshEventDrivenChartNodeOutputs();
        // A request for one refresh: the key is removed first, so it neither repeats in the next
        // pass nor wipes out a request made during the refresh.
        if (toBool(s.value(QStringLiteral("chart.visual.forceRefresh")))) {
            s.remove(QStringLiteral("chart.visual.forceRefresh"));
            p.refreshForcedChartVisualNodeOutputs();
        }
        m.intents = p.collectOrderIntents();
        // Only a backtest's matching makes protective exits of the exit plots.
        if (p.isBacktest)
            m.exitTemplates = p.collectConnectedExitPlotTemplates();
        // Read before the keys are removed. Both flags belong to this pass alone and would
        // otherwise travel on with the returned state.
        m.onlyExecution = toBool(s.value(QStringLiteral("chart.visual.onlyExecution")));
        s.remove(QStringLiteral("chart.visual.onlyExecution"));
        s.remove(QStringLiteral("chart.visual.fullHistoryExecution"));
        return m;
    }

    // Turns the finished pass into a result. The state must still be in place, since events are
    // appended to it and statistics read from it; callers move it out afterwards.
    static BlueprintRuntimeExecuteResult finish(RuntimePass& p, const Middle& m, MatchResult match)
    {
        BlueprintRuntimeState& s = p.state;
        p.diagnostics.insert(p.diagnostics.end(), match.diagnostics.begin(), match.diagnostics.end());
        // The marker lives in the state, so the note on the fill rule appears once for as long as
        // the same state is carried from bar to bar.
        if (p.isBacktest && !toBool(s.value(QStringLiteral("runtime.backtest.matcherInfoLogged")))) {
            p.diagnostics.push_back({QStringLiteral("INFO"), tr("blueprint_runtime_backtest_fill_rule")});
            s.set(QStringLiteral("runtime.backtest.matcherInfoLogged"), true);
        }
        // Must come before the intents are moved into the result below.
        appendOrderAndPositionEvents(p.nowMs, match.intents, s);
        const double w = toDouble(s.value(QStringLiteral("stats.winTrades")));
        const double l = toDouble(s.value(QStringLiteral("stats.lossTrades")));
        BlueprintRuntimeExecuteResult r;
        r.timeMs = p.nowMs;
        r.barIndex = toInt(s.value(QStringLiteral("backtest.index")), -1);
        r.trigger = m.trigger;
        r.orderIntents = std::move(match.intents);
        r.estimatedPnlDelta = p.mode == u"live" ? 0.0 : match.pnlDelta;
        r.estimatedDrawdown = toDouble(s.value(QStringLiteral("stats.maxDrawdownPct")));
        // Without a closed win or loss the rate is 0 instead of a division by zero. Three wins and
        // one loss give 3 / 4 * 100 = 75.
        r.estimatedWinRate = w + l > 0 ? std::clamp(w / (w + l) * 100, 0.0, 100.0) : 0.0;
        r.diagnostics = std::move(p.diagnostics);
        r.nodeTraces = std::move(p.traces);
        return r;
    }
};

BlueprintRuntimeService::BlueprintRuntimeService() : BlueprintRuntimeService(Options{}) {}

BlueprintRuntimeService::BlueprintRuntimeService(Options options) : d(std::make_unique<Impl>())
{
    // The catalog is held as a plain pointer, so one passed in the options must outlive the
    // service. The gateway always exists after this; the indicators and the chart may stay null.
    d->catalog = options.catalog ? options.catalog : &BlueprintNodeCatalog::instance();
    d->gateway = options.gateway ? std::move(options.gateway) : std::make_shared<BlueprintRuntimeGateway>();
    d->indicators = std::move(options.indicators);
    d->chart = std::move(options.chart);
    // The plain pointers in deps are kept valid by the shared pointers stored just above, so they
    // are taken from the members and not from the options already moved from.
    d->deps = {d->catalog, d->gateway.get(), d->indicators.get(), d->chart.get()};
    // Rebuilt from the resolved members, so options() reports the catalog and gateway really in
    // use, defaults included.
    d->options = {d->catalog, d->gateway, d->indicators, d->chart, std::move(options.keepTrace),
                  options.traceTriggeredOnly};
}

std::shared_ptr<const PreparedContext> BlueprintRuntimeService::prepare(const std::shared_ptr<const CompiledBlueprint>& compiled)
{
    // The caller shares ownership of the context, which therefore stays usable after the cache has
    // dropped it.
    return d->resolve(compiled);
}

const BlueprintRuntimeService::Options& BlueprintRuntimeService::options() const
{
    return d->options;
}

BlueprintRuntimeService::~BlueprintRuntimeService() = default;

int BlueprintRuntimeService::preparedContextCount() const
{
    return int(d->cache.size());
}

int BlueprintRuntimeService::preparedContextBuildCount() const
{
    return d->builds;
}

BlueprintRuntimeExecuteResult BlueprintRuntimeService::executeBacktestPass(
    const std::shared_ptr<const CompiledBlueprint>& compiled, bool trace, const BlueprintRuntimeState& given,
    std::optional<qint64> nowMs)
{
    // Works on a copy, so the caller's state stays unchanged; the overload taking an rvalue avoids
    // that copy.
    return executeBacktestPass(compiled, trace, BlueprintRuntimeState(given), nowMs);
}

BlueprintRuntimeExecuteResult BlueprintRuntimeService::executeBacktestPass(
    const std::shared_ptr<const CompiledBlueprint>& compiled, bool trace, BlueprintRuntimeState&& given,
    std::optional<qint64> nowMs)
{
    const qint64 now = nowMs.value_or(QDateTime::currentMSecsSinceEpoch());
    const Impl::Cached& cached = d->resolveCached(compiled);
    // Own shared pointers, because the pass keeps plain pointers into both objects and the cache
    // entry may be replaced in the meantime.
    const std::shared_ptr<const PreparedContext> prepared = cached.context;
    const std::shared_ptr<KeptInputs> kept = cached.inputs;
    // Checked before the state is moved from, since the error result hands that state back.
    if (!prepared->mainGraph)
        return Impl::missingMainGraph(now, given);
    BlueprintRuntimeState state = std::move(given);
    RuntimePass p(d->deps, state, now, QStringLiteral("backtest"));
    p.trace = trace;
    p.keepTrace = d->options.keepTrace ? &d->options.keepTrace : nullptr;
    p.traceTriggeredOnly = d->options.traceTriggeredOnly;
    p.prepared = prepared.get();
    p.outputs.placeBy(&prepared->nodeIndex);
    p.keptInputs = kept.get();
    p.document = &compiled->document;
    state.set(QStringLiteral("context.blueprintId"), jstr(compiled->document.id()));
    state.set(QStringLiteral("context.runtimeMode"), "backtest");
    // A copy, so the changes below touch this pass and not the cached context that other passes
    // share.
    p.context = prepared->backtestContext;
    // An interval in the state replaces the one from the metadata, which lets one prepared context
    // serve runs at different intervals.
    if (const Json& bi = state.value(QStringLiteral("backtest.interval")); !bi.is_null())
        p.context.backtestInterval = textOf(bi);
    // A backtest pass starts with leverage 1 and no mount, whatever the metadata says.
    p.context.leverage = 1.0;
    p.context.mountId.clear();
    const Impl::Middle m = Impl::runNodes(p);
    // Left empty for a pass that only serves the chart: no fills and no profit change. Otherwise
    // matching runs even without intents, because the exit templates may still produce protective
    // exits.
    MatchResult match;
    if (!m.onlyExecution)
        match = p.matchOrderIntents(resolveExecutionConfig(compiled->document.metadata(), p.mode), m.intents, m.exitTemplates);
    BlueprintRuntimeExecuteResult r = Impl::finish(p, m, std::move(match));
    // Moved last: the pass works on this local state, and finish still reads and writes it.
    r.nextRuntimeState = std::move(state);
    return r;
}

QCoro::Task<BlueprintRuntimeExecuteResult> BlueprintRuntimeService::executeOnce(
    std::shared_ptr<const CompiledBlueprint> compiled, bool trace, QString runtimeMode, BlueprintRuntimeState given,
    std::optional<qint64> nowMs)
{
    const QString mode = runtimeMode == u"live" || runtimeMode == u"backtest" ? runtimeMode : runtimeMode;
    // A backtest needs nothing from the gateway's snapshots, so it completes here without awaiting
    // anything.
    if (mode == u"backtest")
        co_return executeBacktestPass(compiled, trace, std::move(given), nowMs);
    const qint64 now = nowMs.value_or(QDateTime::currentMSecsSinceEpoch());
    const Impl::Cached& cached = d->resolveCached(compiled);
    // These copies must last across the awaits below. Another call on the service may change the
    // cache while this one is suspended, and a reference into it would then be invalid.
    const std::shared_ptr<const PreparedContext> prepared = cached.context;
    const std::shared_ptr<KeptInputs> kept = cached.inputs;
    if (!prepared->mainGraph)
        co_return Impl::missingMainGraph(now, given);
    BlueprintRuntimeState state = std::move(given);
    RuntimePass p(d->deps, state, now, mode);
    p.trace = trace;
    p.keepTrace = d->options.keepTrace ? &d->options.keepTrace : nullptr;
    p.traceTriggeredOnly = d->options.traceTriggeredOnly;
    p.prepared = prepared.get();
    p.outputs.placeBy(&prepared->nodeIndex);
    p.keptInputs = kept.get();
    p.reuseOutputs = kept != nullptr;
    p.language = textLanguage();
    // Most nodes leave outputs: the maps are made at their size once instead of grown.
    const qsizetype nodes = qsizetype(prepared->schemasByNodeId.size());
    // One entry for each position in nodeIndex, starting with no output and version 0.
    p.outputSlots.assign(std::size_t(nodes), nullptr);
    p.outputVersions.assign(std::size_t(nodes), 0);
    p.document = &compiled->document;
    state.setUnlessHeld(QStringLiteral("context.blueprintId"), jstr(compiled->document.id()));
    state.setUnlessHeld(QStringLiteral("context.runtimeMode"), jstr(mode));
    // Resolved anew for each pass against the real state, unlike the cached backtest context. It
    // has to precede the symbol list, which reads the symbol and mount id written here.
    p.context = d->gateway->resolveContext(compiled->document.metadata(), mode, state);
    const QStringList symbols = collectRuntimeSymbolsFromBase(prepared->staticSymbols, state);
    p.snapshot = co_await d->gateway->buildMarketSnapshot(p.context, prepared->ohlcvRequests, symbols);
    // Fetched only when a node asks for open interest, and after the market snapshot, whose
    // assignment replaces the whole structure.
    if (!prepared->openInterestRequests.empty())
        p.snapshot.openInterestPayloads =
            co_await d->gateway->buildOpenInterestSnapshot(p.context, prepared->openInterestRequests, symbols);
    p.diagnostics.push_back({QStringLiteral("INFO"), QStringLiteral("Market snapshot loaded: symbol=")
                                                         + QString::number(p.snapshot.lastPrices.size())
                                                         + QStringLiteral(", kline=") + QString::number(p.snapshot.closeSeries.size())
                                                         + QStringLiteral(", openInterest=")
                                                         + QString::number(p.snapshot.openInterestPayloads.size())});
    if (!p.snapshot.account.empty())
        p.diagnostics.push_back({QStringLiteral("INFO"), QStringLiteral("Account snapshot attached to runtime context")});
    const Impl::Middle m = Impl::runNodes(p);
    MatchResult match;
    // Outside a backtest there are no protective exits: with no intent there is nothing to match.
    if (!m.onlyExecution && !m.intents.empty()) {
        // Live intents go to the gateway's order service and may suspend. Their profit change is
        // set to zero, as finish also reports it for live mode, since it is not simulated here.
        if (mode == u"live") {
            match = co_await p.matchOrderIntentsLive(m.intents);
            match.pnlDelta = 0;
        } else {
            // Other modes are matched by the same simulation as a backtest, with an empty list of
            // exit templates because runNodes collects those in a backtest alone.
            match = p.matchOrderIntents(resolveExecutionConfig(compiled->document.metadata(), mode), m.intents,
                                        m.exitTemplates);
        }
    }
    BlueprintRuntimeExecuteResult r = Impl::finish(p, m, std::move(match));
    // Outputs are kept for the next pass once nodes and matching are done, and before the state
    // leaves this function.
    p.keepOhlcvOutputs();
    p.keepNodeOutputs();
    r.nextRuntimeState = std::move(state);
    co_return r;
}

} // namespace morvi
