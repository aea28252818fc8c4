/*
 * Turns a compiled blueprint into a bundle with short node and connection ids, writes and reads
 * that bundle as JSON, and builds a compiled blueprint from it again with parameter values laid
 * over the stored ones. fromCompiled numbers the nodes first and then passes node ids in plans,
 * orders, subscriptions, risk rules and exposed parameters through the same map, so they still
 * refer to one another. toJson and fromJson leave six keys to CompiledBlueprint's own writer and
 * reader. Overrides given to toCompiledBlueprint must name nodes by the bundle's ids.
 */
#include "blueprint_core/models/runtime_bundle.h"

#include <cmath>
#include <unordered_map>

#include <QDateTime>

#include "blueprint_core/models/json_text.h"
#include "blueprint_core/models/version.h"

namespace morvi {

namespace {

struct StrHash
{
    std::size_t operator()(const QString& s) const noexcept { return qHash(s); }
};
using IdMap = std::unordered_map<QString, QString, StrHash>;

// An id that is not in the map comes back unchanged, so a reference to an unknown node is kept
// rather than dropped.
QString mapId(const IdMap& map, const QString& id)
{
    const auto it = map.find(id);
    return it == map.end() ? id : it->second;
}

QStringList mapList(const IdMap& map, const QStringList& ids)
{
    QStringList out;
    out.reserve(ids.size());
    for (const QString& id : ids)
        out.push_back(mapId(map, id));
    return out;
}

// Both the subscription's own id and the ids in its list are node ids, so both are mapped; the
// order stays.
BlueprintEventSubscriptions mapSubscriptions(const IdMap& map, const BlueprintEventSubscriptions& subs)
{
    BlueprintEventSubscriptions out;
    for (const auto& [id, list] : subs)
        out.push_back({mapId(map, id), mapList(map, list)});
    return out;
}

// The view borrows the bytes: b must outlive it. A temporary from toUtf8() lasts until the end of
// the full expression, long enough for a map to copy the key.
std::string_view keyOf(const QByteArray& b) { return {b.constData(), std::size_t(b.size())}; }

// Null gives the empty text here, where blueprintTextForm alone would give "null".
QString text(const Json& v) { return v.is_null() ? QString() : blueprintTextForm(v); }

// Callers may pass no error. The result is always false; callers that return an optional ignore it
// and return nullopt themselves.
bool fail(QString* error, const char* what)
{
    if (error)
        *error = QString::fromLatin1(what);
    return false;
}

// An absent or null field gives nullptr and is no error; another kind also gives nullptr but sets
// *bad. The flag is never cleared here, so one flag can gather the outcome of several calls and be
// tested once, and the caller must start it at false.
const JsonObject* objectField(const JsonObject& o, std::string_view key, bool* bad)
{
    const Json* v = o.if_contains(key);
    if (!v || v->is_null())
        return nullptr;
    if (!v->is_object()) {
        *bad = true;
        return nullptr;
    }
    return &v->get_object();
}

// Same contract as objectField, for lists.
const JsonArray* arrayField(const JsonObject& o, std::string_view key, bool* bad)
{
    const Json* v = o.if_contains(key);
    if (!v || v->is_null())
        return nullptr;
    if (!v->is_array()) {
        *bad = true;
        return nullptr;
    }
    return &v->get_array();
}

// node id -> (param key -> value), in entry order; a later entry replaces an earlier value.
std::vector<std::pair<QString, JsonObject>> overridesByNode(const JsonArray& parameters)
{
    std::vector<std::pair<QString, JsonObject>> out;
    for (const Json& item : parameters) {
        const JsonObject* entry = item.if_object();
        if (!entry)
            continue;
        const Json* m = entry->if_contains("mapping");
        // Without a "mapping" object the entry stands in for it, so the second lookup in pick
        // simply finds nothing new.
        const JsonObject* mapping = m && m->is_object() ? &m->get_object() : entry;
        // The entry's own field wins; the mapping is asked when that field is absent or null. An
        // entry with paramKey "p" and mapping {"nodeId": "n_2", "paramKey": "q"} therefore gives
        // n_2 and p.
        auto pick = [&](std::string_view key) {
            const Json* v = entry->if_contains(key);
            if (!v || v->is_null())
                v = mapping->if_contains(key);
            return v && !v->is_null() ? blueprintTextForm(*v).trimmed() : QString();
        };
        const QString nodeId = pick("nodeId");
        const QString paramKey = pick("paramKey");
        if (nodeId.isEmpty() || paramKey.isEmpty())
            continue;
        // Presence decides, not content: an explicit null in "value" is taken as the override and
        // does not fall back to "defaultValue". With neither key the override is null. Both are
        // read from the entry, not from the mapping.
        Json value = nullptr;
        if (const Json* v = entry->if_contains("value"))
            value = *v;
        else if (const Json* d = entry->if_contains("defaultValue"))
            value = *d;
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == nodeId; });
        if (it == out.end()) {
            out.push_back({nodeId, {}});
            // push_back may move the storage, so the iterator is taken afresh.
            it = out.end() - 1;
        }
        it->second[keyOf(paramKey.toUtf8())] = std::move(value);
    }
    return out;
}

// Shallow: an override replaces the whole value under its key, nested maps included, and keys it
// does not name stay.
void layOver(JsonObject& target, const JsonObject& overrides)
{
    for (const auto& kv : overrides)
        target[kv.key()] = kv.value();
}

} // namespace

JsonObject BlueprintRuntimeNodePlan::toJson() const
{
    JsonObject o;
    o.emplace("id", jsonText(id));
    o.emplace("schemaId", jsonText(schemaId));
    o.emplace("params", params);
    return o;
}

// Fails only when params is present, not null and not a map; absent or null params leave the
// plan's map empty.
std::optional<BlueprintRuntimeNodePlan> BlueprintRuntimeNodePlan::fromJson(const JsonObject& o, QString* error)
{
    BlueprintRuntimeNodePlan p;
    p.id = blueprintTextField(o, "id");
    p.schemaId = blueprintTextField(o, "schemaId");
    bool bad = false;
    if (const JsonObject* params = objectField(o, "params", &bad))
        p.params = *params;
    if (bad) {
        fail(error, "node params is not an object");
        return std::nullopt;
    }
    return p;
}

// Goes through BlueprintConnection both ways, so a plan has the same JSON form as a document
// connection.
JsonObject BlueprintRuntimeConnectionPlan::toJson() const
{
    return toConnection().toJson();
}

BlueprintRuntimeConnectionPlan BlueprintRuntimeConnectionPlan::fromJson(const JsonObject& o)
{
    const BlueprintConnection c = BlueprintConnection::fromJson(o);
    return {c.id(), c.fromNodeId(), c.fromPortKey(), c.toNodeId(), c.toPortKey(), c.flowKind()};
}

BlueprintConnection BlueprintRuntimeConnectionPlan::toConnection() const
{
    return BlueprintConnection(id, fromNodeId, fromPortKey, toNodeId, toPortKey, flowKind);
}

BlueprintRuntimeBundle BlueprintRuntimeBundle::fromCompiled(const CompiledBlueprint& compiled)
{
    const BlueprintDocument& d = compiled.document;
    // The map must be complete before anything is translated, since a connection or list may name
    // any node. Nodes "a" and "b" become n_1 and n_2, by position in the document.
    IdMap map;
    for (std::size_t i = 0; i < d.nodes().size(); ++i)
        map[d.nodes()[i].id()] = QStringLiteral("n_%1").arg(i + 1);

    BlueprintRuntimeBundle b;
    b.blueprintId = d.id();
    b.name = d.name();
    b.version = d.version();
    b.updatedAtMs = d.updatedAtMs();
    b.entryGraphId = compiled.entryGraphId;
    b.metadata = d.metadata();
    // Erased from the bundle's copy; the compiled document keeps its metadata whole.
    for (const char* k : {"canvasGroups", "customParameters", "parameterSchema", "permissions", "runtimeBundle"})
        eraseKey(b.metadata, k);
    for (const auto& n : d.nodes())
        b.nodes.push_back({mapId(map, n.id()), n.schemaId(), n.params()});
    for (std::size_t i = 0; i < d.connections().size(); ++i) {
        const auto& c = d.connections()[i];
        b.connections.push_back({QStringLiteral("e_%1").arg(i + 1), mapId(map, c.fromNodeId()), c.fromPortKey(),
                                 mapId(map, c.toNodeId()), c.toPortKey(), c.flowKind()});
    }
    // Graph ids are kept as they are; only the node ids inside a graph are mapped.
    for (const auto& g : compiled.graphs)
        b.graphs.push_back({g.graphId, QStringLiteral("main"), g.kind, mapList(map, g.dataTopoOrder),
                            mapSubscriptions(map, g.eventSubscriptions)});
    b.dataTopoOrder = mapList(map, compiled.dataTopoOrder);
    b.eventSubscriptions = mapSubscriptions(map, compiled.eventSubscriptions);
    b.riskNodeIds = mapList(map, compiled.riskNodeIds);
    // Rules are keyed by node id, so the key itself is rebuilt and the value copied as it is.
    for (const auto& kv : compiled.riskRules) {
        const QString id = mapId(map, QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size())));
        b.riskRules[keyOf(id.toUtf8())] = kv.value();
    }
    // Taken by value so the node id can be changed without touching the compiled input.
    for (auto p : compiled.exposedParameters) {
        p.nodeId = mapId(map, p.nodeId);
        b.exposedParameters.push_back(std::move(p));
    }
    return b;
}

JsonObject BlueprintRuntimeBundle::toJson() const
{
    // A scratch value that carries just the fields needed to borrow the compiled blueprint's
    // writer; the rest of what it writes is not used.
    CompiledBlueprint shape;
    shape.graphs = graphs;
    shape.dataTopoOrder = dataTopoOrder;
    shape.eventSubscriptions = eventSubscriptions;
    shape.riskNodeIds = riskNodeIds;
    shape.riskRules = riskRules;
    shape.exposedParameters = exposedParameters;
    const JsonObject compiled = shape.toJson();

    JsonObject o;
    o.emplace("format", kFormat);
    o.emplace("blueprintId", jsonText(blueprintId));
    o.emplace("name", jsonText(name));
    o.emplace("version", jsonText(version));
    o.emplace("updatedAtMs", std::int64_t(updatedAtMs));
    o.emplace("entryGraphId", jsonText(entryGraphId));
    o.emplace("metadata", metadata);
    JsonArray n;
    for (const auto& p : nodes)
        n.push_back(p.toJson());
    o.emplace("nodes", std::move(n));
    JsonArray c;
    for (const auto& p : connections)
        c.push_back(p.toJson());
    o.emplace("connections", std::move(c));
    // at() throws on a missing key, so these names must match what CompiledBlueprint::toJson
    // writes. fromJson reads back the same six.
    for (const char* k : {"graphs", "dataTopoOrder", "eventSubscriptions", "riskNodeIds", "riskRules", "exposedParameters"})
        o.emplace(k, compiled.at(k));
    return o;
}

std::optional<BlueprintRuntimeBundle> BlueprintRuntimeBundle::fromJson(const JsonObject& o, QString* error,
                                                                       std::optional<qint64> nowMs)
{
    BlueprintRuntimeBundle b;
    // "id" is read when "blueprintId" is absent or null.
    const Json* id = o.if_contains("blueprintId");
    if (!id || id->is_null())
        id = o.if_contains("id");
    b.blueprintId = id ? text(*id) : QString();
    b.name = blueprintTextField(o, "name");
    // A missing version gets the same result as an explicit null one.
    b.version = BlueprintSemVer::normalize(Json());
    if (const Json* v = o.if_contains("version"))
        b.version = BlueprintSemVer::normalize(*v);
    b.entryGraphId = blueprintTextField(o, "entryGraphId", QStringLiteral("graph_main"));
    // A present value must be a number, so the text "1500" fails. A fraction is cut toward zero,
    // 1500.9 to 1500, and a number that gives no integer becomes 0. Absent or null takes nowMs, or
    // the clock when that is not given, so pass nowMs where the result must be repeatable.
    if (const Json* t = o.if_contains("updatedAtMs"); t && !t->is_null()) {
        if (!t->is_number()) {
            fail(error, "updatedAtMs is not a number");
            return std::nullopt;
        }
        const auto ms = blueprintJsonIntOrNull(*t);
        b.updatedAtMs = ms.value_or(0);
    } else {
        b.updatedAtMs = nowMs ? *nowMs : QDateTime::currentMSecsSinceEpoch();
    }
    // One flag covers metadata, nodes and connections and is tested after all three. List entries
    // that are not maps are skipped, while a node with bad params ends the read at once with its
    // own message.
    bool bad = false;
    if (const JsonObject* m = objectField(o, "metadata", &bad))
        b.metadata = *m;
    if (const JsonArray* list = arrayField(o, "nodes", &bad)) {
        for (const Json& item : *list) {
            if (!item.is_object())
                continue;
            auto plan = BlueprintRuntimeNodePlan::fromJson(item.get_object(), error);
            if (!plan)
                return std::nullopt;
            b.nodes.push_back(std::move(*plan));
        }
    }
    if (const JsonArray* list = arrayField(o, "connections", &bad))
        for (const Json& item : *list)
            if (item.is_object())
                b.connections.push_back(BlueprintRuntimeConnectionPlan::fromJson(item.get_object()));
    if (bad) {
        fail(error, "metadata, nodes or connections of the wrong kind");
        return std::nullopt;
    }
    // The compiled keys share the compiled blueprint's reader.
    JsonObject compiledKeys;
    // Absent keys stay absent, which leaves their handling to the compiled reader; its failure
    // ends this read as well.
    for (const char* k : {"graphs", "dataTopoOrder", "eventSubscriptions", "riskNodeIds", "riskRules", "exposedParameters"})
        if (const Json* v = o.if_contains(k))
            compiledKeys[k] = *v;
    auto compiled = CompiledBlueprint::fromJson(compiledKeys, error);
    if (!compiled)
        return std::nullopt;
    b.graphs = std::move(compiled->graphs);
    b.dataTopoOrder = compiled->dataTopoOrder;
    b.eventSubscriptions = compiled->eventSubscriptions;
    b.riskNodeIds = compiled->riskNodeIds;
    b.riskRules = compiled->riskRules;
    b.exposedParameters = std::move(compiled->exposedParameters);
    return b;
}

// Lays the parameters over copies, so the bundle is unchanged and can be used again with other
// values. With params {"p": 14} on n_1, an entry {"nodeId": "n_1", "paramKey": "p", "value": 20}
// gives {"p": 20}. Entries for an unknown node have no effect.
CompiledBlueprint BlueprintRuntimeBundle::toCompiledBlueprint(const JsonArray& parameters) const
{
    const auto overrides = overridesByNode(parameters);
    // The pointer leads into overrides, which must stay alive and unchanged while it is used.
    auto overridesOf = [&](const QString& id) -> const JsonObject* {
        for (const auto& [nodeId, values] : overrides)
            if (nodeId == id)
                return &values;
        return nullptr;
    };
    BlueprintNodeList docNodes;
    docNodes.reserve(nodes.size());
    for (const auto& plan : nodes) {
        JsonObject params = plan.params;
        if (const JsonObject* o = overridesOf(plan.id))
            layOver(params, *o);
        // The bundle holds no canvas position, so each node gets a default offset and an empty
        // text.
        docNodes.emplace_back(plan.id, plan.schemaId, BlueprintOffset{}, QString(), std::move(params));
    }
    BlueprintConnectionList docConnections;
    docConnections.reserve(connections.size());
    for (const auto& plan : connections)
        docConnections.push_back(plan.toConnection());
    JsonObject rules = riskRules;
    // The same overrides also go into the risk rules, so a node's params and its rule agree on
    // them. Only rules already present are changed: an override never adds one. A rule that is not
    // a map is replaced by an empty map first, since get_object needs one.
    for (auto& kv : rules) {
        if (const JsonObject* o = overridesOf(QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size())))) {
            if (!kv.value().is_object())
                kv.value() = JsonObject{};
            layOver(kv.value().get_object(), *o);
        }
    }
    CompiledBlueprint c;
    c.document = BlueprintDocument(blueprintId, name, version, updatedAtMs, std::move(docNodes), std::move(docConnections),
                                   metadata, entryGraphId);
    c.entryGraphId = entryGraphId;
    c.graphs = graphs;
    c.dataTopoOrder = dataTopoOrder;
    c.eventSubscriptions = eventSubscriptions;
    c.riskNodeIds = riskNodeIds;
    c.riskRules = std::move(rules);
    // Copied as stored: the overrides do not reach the exposed parameters.
    c.exposedParameters = exposedParameters;
    return c;
}

} // namespace morvi
