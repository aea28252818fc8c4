/*
 * Implements the blueprint model: nodes, connections, graphs, the document and canvas groups, with
 * their JSON reading and writing. Lists and maps sit behind shared pointers to const, so copies
 * are cheap and a change puts a new object in place of the old one. A document rebuilds its single
 * main graph from its own lists through setMainGraph, which lets the writers produce each list
 * once and reuse it for the graph. Document reading ends in read(), which gathers the lists,
 * upgrades legacy chart nodes and calls the constructor. The compact, indented and key-sorted
 * writers each spell out the members by hand, so a new member has to be added to every one of them
 * and to toJson().
 */
#include "blueprint_core/models/graph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <QDateTime>

#include "blueprint_core/models/json_text.h"
#include "blueprint_core/models/version.h"

namespace morvi {

namespace {

// The enum's integer value is the index, so the names must stand in the enum's order, and a new
// kind needs an entry here or the read runs past the array.
const char* flowKindName(BlueprintFlowKind kind)
{
    static const char* const kinds[] = {"data", "event", "ui"};
    return kinds[int(kind)];
}

const QString kGraphMain = QStringLiteral("graph_main");

// Absent members yield a shared static null, so callers can pass the result straight on and treat
// absent and null alike. Otherwise the reference points into obj and lasts only as long as that
// member does.
const Json& fieldOf(const JsonObject& obj, std::string_view key)
{
    static const Json none;
    const Json* v = obj.if_contains(key);
    return v ? *v : none;
}

// A non-finite number has no JSON form: the fallback is written instead.
Json finiteDouble(double d, double fallback = 0.0)
{
    return Json(std::isfinite(d) ? d : fallback);
}

// Both an unset and a non-finite number become null, since JSON can hold neither.
Json optionalDouble(const std::optional<double>& d)
{
    if (!d || !std::isfinite(*d))
        return nullptr;
    return Json(*d);
}

// Reads a node without ever failing: a position that is missing or not an object gives 0, 0. Ids
// and schema ids go through the text cache because the same texts come up again in other nodes and
// in connections.
BlueprintNodeInstance readNode(const JsonObject& json, BlueprintTextCache& texts)
{
    const Json* p = json.if_contains("position");
    const JsonObject* pos = p ? p->if_object() : nullptr;
    const BlueprintOffset offset{pos ? blueprintJsonDouble(fieldOf(*pos, "dx"), 0) : 0,
                                 pos ? blueprintJsonDouble(fieldOf(*pos, "dy"), 0) : 0};
    // Notes are seldom met twice: not worth keeping.
    return BlueprintNodeInstance(texts.field(json, "id"), texts.field(json, "schemaId"), offset,
                                 blueprintTextField(json, "note"),
                                 BlueprintNodeInstance::parseNodeParams(fieldOf(json, "params")));
}

// The flow kind is compared as raw bytes when it is a string, which avoids building a QString for
// each connection. A value of another kind goes through its text form, and a missing, null or
// unknown kind ends up as data.
BlueprintConnection readConnection(const JsonObject& json, BlueprintTextCache& texts)
{
    const Json* fk = json.if_contains("flowKind");
    std::optional<BlueprintFlowKind> kind;
    if (fk && fk->is_string()) {
        // A text is its own text form: its bytes name the kind.
        const std::string_view name = view(fk->get_string());
        kind = name == "data" ? std::optional(BlueprintFlowKind::data)
               : name == "event" ? std::optional(BlueprintFlowKind::event)
               : name == "ui" ? std::optional(BlueprintFlowKind::ui)
                              : std::nullopt;
    } else if (fk && !fk->is_null()) {
        kind = blueprintFlowKindByName(blueprintTextForm(*fk));
    }
    // A connection's own id is met once: not worth keeping.
    return BlueprintConnection(blueprintTextField(json, "id"), texts.field(json, "fromNodeId"),
                               texts.field(json, "fromPortKey"), texts.field(json, "toNodeId"),
                               texts.field(json, "toPortKey"), kind.value_or(BlueprintFlowKind::data));
}

// A member that is missing or not an array gives an empty list, and elements that are not objects
// are skipped, so the result can be shorter than the array.
template <typename T, typename Read>
std::vector<T> readList(const JsonObject& json, std::string_view key, Read read)
{
    std::vector<T> out;
    const Json* v = json.if_contains(key);
    if (!v || !v->is_array())
        return out;
    out.reserve(v->get_array().size());
    for (const Json& item : v->get_array())
        if (item.is_object())
            out.push_back(read(item.get_object()));
    return out;
}

// Binds one text cache to the reader so that all items of the list, and later lists read with the
// same cache, share it.
template <typename T>
std::vector<T> readList(const JsonObject& json, std::string_view key, BlueprintTextCache& texts,
                        T (*read)(const JsonObject&, BlueprintTextCache&))
{
    return readList<T>(json, key, [&](const JsonObject& item) { return read(item, texts); });
}

// The array and its items use the same storage. Boost.JSON can move a value only between equal
// storages; with different ones each push_back would turn into a deep copy.
template <typename T>
JsonArray writeList(const std::vector<T>& items, const boost::json::storage_ptr& sp)
{
    JsonArray a(sp);
    a.reserve(items.size());
    for (const T& item : items)
        a.push_back(item.toJson(sp));
    return a;
}

struct QStringHash
{
    std::size_t operator()(const QString& s) const noexcept { return qHash(s); }
};
using IdSet = std::unordered_set<QString, QStringHash>;

} // namespace

// ---- node ----

BlueprintNodeInstance::BlueprintNodeInstance(QString id, QString schemaId, BlueprintOffset position, QString note,
                                             JsonObject params)
    : m_id(std::move(id)), m_schemaId(std::move(schemaId)), m_position(position), m_note(std::move(note)),
      m_params(std::make_shared<const JsonObject>(std::move(params)))
{
}

// The copy shares the params object with the original until c.params replaces the pointer, so
// moving a node or editing its note doesn't copy its parameters. The id is carried over unchanged.
BlueprintNodeInstance BlueprintNodeInstance::copyWith(const Changes& c) const
{
    BlueprintNodeInstance n = *this;
    if (c.schemaId)
        n.m_schemaId = *c.schemaId;
    if (c.position)
        n.m_position = *c.position;
    if (c.note)
        n.m_note = *c.note;
    if (c.params)
        n.m_params = std::make_shared<const JsonObject>(*c.params);
    return n;
}

// All parts are built in sp, which lets pos be moved in without a copy; the params are copied into
// sp because the node keeps its own.
JsonObject BlueprintNodeInstance::toJson(boost::json::storage_ptr sp) const
{
    JsonObject pos(sp);
    pos.emplace("dx", finiteDouble(m_position.dx));
    pos.emplace("dy", finiteDouble(m_position.dy));
    JsonObject o(sp);
    o.reserve(5);
    o.emplace("id", jsonText(m_id, sp));
    o.emplace("schemaId", jsonText(m_schemaId, sp));
    o.emplace("position", std::move(pos));
    o.emplace("note", jsonText(m_note, sp));
    o.emplace("params", Json(*m_params, sp));
    return o;
}

// Accepts params as an object or as a list of entries. The list [{"name": "length", "default":
// 14}] becomes {"length": 14}: "key" is absent, so "name" gives the key, and "default" is the
// first value name found. Anything that is neither an object nor an array gives an empty object.
JsonObject BlueprintNodeInstance::parseNodeParams(const Json& value)
{
    if (const JsonObject* o = value.if_object())
        return JsonObject(*o, boost::json::storage_ptr());  // never the storage of the tree read
    JsonObject out;
    const JsonArray* list = value.if_array();
    if (!list)
        return out;
    static const char* const keyNames[] = {"key", "name", "id", "param", "field"};
    static const char* const valueNames[] = {"value", "defaultValue", "default", "current", "data"};
    for (const Json& item : *list) {
        const JsonObject* entry = item.if_object();
        if (!entry)
            continue;
        QString key;
        // The order of keyNames is the priority. A name whose text is blank doesn't count and the
        // search goes on; an entry without any usable name is dropped.
        for (const char* k : keyNames) {
            const Json* f = entry->if_contains(k);
            const QString t = f ? blueprintTrimmedText(*f) : QString();
            if (!t.isEmpty()) {
                key = t;
                break;
            }
        }
        if (key.isEmpty())
            continue;
        Json v = nullptr;
        // Here presence alone decides: an entry with "value" null and "default" 5 yields null,
        // because a null member still counts as found. An entry with none of the names is stored
        // as null too.
        for (const char* k : valueNames) {
            if (const Json* f = entry->if_contains(k)) {
                v = *f;
                break;
            }
        }
        const QByteArray k = key.toUtf8();
        // If two entries have the same key, the later value overwrites the earlier one.
        out[boost::json::string_view(k.constData(), std::size_t(k.size()))] = std::move(v);
    }
    return out;
}

BlueprintNodeInstance BlueprintNodeInstance::fromJson(const JsonObject& json)
{
    BlueprintTextCache texts;
    return readNode(json, texts);
}

// ---- connection ----

BlueprintConnection::BlueprintConnection(QString id, QString fromNodeId, QString fromPortKey, QString toNodeId,
                                         QString toPortKey, BlueprintFlowKind flowKind)
    : m_id(std::move(id)), m_fromNodeId(std::move(fromNodeId)), m_fromPortKey(std::move(fromPortKey)),
      m_toNodeId(std::move(toNodeId)), m_toPortKey(std::move(toPortKey)), m_flowKind(flowKind)
{
}

JsonObject BlueprintConnection::toJson(boost::json::storage_ptr sp) const
{
    JsonObject o(sp);
    o.reserve(6);
    o.emplace("id", jsonText(m_id, sp));
    o.emplace("fromNodeId", jsonText(m_fromNodeId, sp));
    o.emplace("fromPortKey", jsonText(m_fromPortKey, sp));
    o.emplace("toNodeId", jsonText(m_toNodeId, sp));
    o.emplace("toPortKey", jsonText(m_toPortKey, sp));
    o.emplace("flowKind", flowKindName(m_flowKind));
    return o;
}

BlueprintConnection BlueprintConnection::fromJson(const JsonObject& json)
{
    BlueprintTextCache texts;
    return readConnection(json, texts);
}

// ---- graph ----

BlueprintSubgraphDocument::BlueprintSubgraphDocument(QString id, QString name, BlueprintGraphKind kind,
                                                     BlueprintNodeList nodes, BlueprintConnectionList connections,
                                                     JsonObject metadata)
    : m_id(std::move(id)), m_name(std::move(name)), m_kind(kind),
      m_nodes(std::make_shared<const BlueprintNodeList>(std::move(nodes))),
      m_connections(std::make_shared<const BlueprintConnectionList>(std::move(connections))),
      m_metadata(std::make_shared<const JsonObject>(std::move(metadata)))
{
}

// Takes over lists that are already shared, without copying them. setMainGraph uses this so that
// the main graph points at the very lists the document holds.
BlueprintSubgraphDocument::BlueprintSubgraphDocument(QString id, QString name, BlueprintGraphKind kind,
                                                     std::shared_ptr<const BlueprintNodeList> nodes,
                                                     std::shared_ptr<const BlueprintConnectionList> connections,
                                                     std::shared_ptr<const JsonObject> metadata)
    : m_id(std::move(id)), m_name(std::move(name)), m_kind(kind), m_nodes(std::move(nodes)),
      m_connections(std::move(connections)), m_metadata(std::move(metadata))
{
}

// The node list is always replaced, while connections and metadata stay shared with this graph
// when nullopt is passed.
BlueprintSubgraphDocument BlueprintSubgraphDocument::copyWith(BlueprintNodeList nodes,
                                                              std::optional<BlueprintConnectionList> connections,
                                                              std::optional<JsonObject> metadata) const
{
    BlueprintSubgraphDocument g = *this;
    g.m_nodes = std::make_shared<const BlueprintNodeList>(std::move(nodes));
    if (connections)
        g.m_connections = std::make_shared<const BlueprintConnectionList>(std::move(*connections));
    if (metadata)
        g.m_metadata = std::make_shared<const JsonObject>(std::move(*metadata));
    return g;
}

JsonObject BlueprintSubgraphDocument::toJson(boost::json::storage_ptr sp) const
{
    JsonObject o(sp);
    o.reserve(6);
    o.emplace("id", jsonText(m_id, sp));
    o.emplace("name", jsonText(m_name, sp));
    o.emplace("kind", "main");
    o.emplace("nodes", writeList(*m_nodes, sp));
    o.emplace("connections", writeList(*m_connections, sp));
    o.emplace("metadata", Json(*m_metadata, sp));
    return o;
}

BlueprintSubgraphDocument BlueprintSubgraphDocument::fromJson(const JsonObject& json)
{
    const Json* k = json.if_contains("kind");
    const auto kind = k && !k->is_null() ? blueprintGraphKindByName(blueprintTextForm(*k)) : std::nullopt;
    return BlueprintSubgraphDocument(
        blueprintTextField(json, "id"), blueprintTextField(json, "name", QStringLiteral("未命名图")),
        kind.value_or(BlueprintGraphKind::main),
        readList<BlueprintNodeInstance>(json, "nodes", BlueprintNodeInstance::fromJson),
        readList<BlueprintConnection>(json, "connections", BlueprintConnection::fromJson),
        blueprintJsonMap(fieldOf(json, "metadata")));
}

// ---- document ----

BlueprintDocument::BlueprintDocument()
    : BlueprintDocument({}, QStringLiteral("未命名蓝图"), QStringLiteral("0.1.0"), 0, {}, {}, {})
{
}

BlueprintDocument::BlueprintDocument(QString id, QString name, QString version, qint64 updatedAtMs,
                                     BlueprintNodeList nodes, BlueprintConnectionList connections,
                                     JsonObject metadata, std::optional<QString> entryGraphId,
                                     std::optional<std::vector<BlueprintSubgraphDocument>> graphs)
    : m_id(std::move(id)), m_name(std::move(name)), m_version(std::move(version)), m_updatedAtMs(updatedAtMs),
      m_nodes(std::make_shared<const BlueprintNodeList>(std::move(nodes))),
      m_connections(std::make_shared<const BlueprintConnectionList>(std::move(connections))),
      m_metadata(std::make_shared<const JsonObject>(std::move(metadata))),
      m_entryGraphId(normalizeEntryGraphId(entryGraphId))
{
    // Must run in the body, after the initialisers: it reads the entry id, the name and both lists
    // to build the main graph.
    setMainGraph(graphs);
}

// Replaces the graph list with exactly one main graph made from the document's name and lists.
// From the graphs passed in, only the metadata of the first one whose id equals the entry id
// survives; their names, nodes and connections are ignored.
void BlueprintDocument::setMainGraph(const std::optional<std::vector<BlueprintSubgraphDocument>>& graphs)
{
    std::shared_ptr<const JsonObject> metadata;
    if (graphs) {
        for (const auto& g : *graphs) {
            if (g.id() == m_entryGraphId) {
                metadata = g.m_metadata;
                break;
            }
        }
    }
    // Without a matching graph the metadata becomes an empty object, so the pointer is not null
    // when the graph's writers dereference it.
    if (!metadata)
        metadata = std::make_shared<const JsonObject>();
    std::vector<BlueprintSubgraphDocument> main;
    main.push_back(BlueprintSubgraphDocument(m_entryGraphId, m_name, BlueprintGraphKind::main, m_nodes, m_connections,
                                             std::move(metadata)));
    m_graphs = std::move(main);
}

// Gives a non-empty, trimmed id: "  g1 " becomes "g1", while a missing or blank value becomes
// "graph_main".
QString BlueprintDocument::normalizeEntryGraphId(const std::optional<QString>& value)
{
    if (!value)
        return kGraphMain;
    const QString t = value->trimmed();
    return t.isEmpty() ? kGraphMain : t;
}

BlueprintSubgraphDocument BlueprintDocument::entryGraph() const
{
    for (const auto& g : m_graphs)
        if (g.id() == m_entryGraphId)
            return g;
    return BlueprintSubgraphDocument(m_entryGraphId, QStringLiteral("Main Graph"), BlueprintGraphKind::main, m_nodes,
                                     m_connections, std::make_shared<const JsonObject>());
}

BlueprintDocument BlueprintDocument::copyWith(const Changes& c) const
{
    // The other overload moves values out of its argument, so a const argument is copied first to
    // leave the caller's changes intact.
    Changes copy = c;
    return copyWith(std::move(copy));
}

BlueprintDocument BlueprintDocument::copyWith(Changes&& c) const
{
    // Copies only the short fields and the shared pointers. The main graph is rebuilt at the end
    // even when just the name changed, because it carries the document's name and pointers to its
    // lists and would otherwise keep the old ones.
    BlueprintDocument d = *this;
    if (c.id)
        d.m_id = std::move(*c.id);
    if (c.name)
        d.m_name = std::move(*c.name);
    if (c.version)
        d.m_version = std::move(*c.version);
    if (c.updatedAtMs)
        d.m_updatedAtMs = *c.updatedAtMs;
    if (c.nodes)
        d.m_nodes = std::make_shared<const BlueprintNodeList>(std::move(*c.nodes));
    if (c.connections)
        d.m_connections = std::make_shared<const BlueprintConnectionList>(std::move(*c.connections));
    if (c.metadata)
        d.m_metadata = std::make_shared<const JsonObject>(std::move(*c.metadata));
    // The main graph follows the new lists and keeps the metadata of the graph with the entry id.
    if (c.graphs)
        d.setMainGraph(c.graphs);
    else
        d.setMainGraph(m_graphs);
    return d;
}

JsonObject BlueprintDocument::toJson(boost::json::storage_ptr sp) const
{
    // Both arrays are written before the graphs because the main graph needs the same content;
    // copying a finished array avoids converting every text a second time.
    JsonArray nodes = writeList(*m_nodes, sp);
    JsonArray connections = writeList(*m_connections, sp);
    JsonArray graphs(sp);
    graphs.reserve(m_graphs.size());
    for (const auto& g : m_graphs) {
        // The main graph mirrors the document's lists: copy the arrays already written.
        if (detail::sameItems(g.m_nodes, m_nodes) && detail::sameItems(g.m_connections, m_connections)) {
            JsonObject o(sp);
            o.reserve(6);
            o.emplace("id", jsonText(g.id(), sp));
            o.emplace("name", jsonText(g.name(), sp));
            o.emplace("kind", "main");
            o.emplace("nodes", Json(nodes, sp));
            o.emplace("connections", Json(connections, sp));
            o.emplace("metadata", Json(g.metadata(), sp));
            graphs.push_back(std::move(o));
        } else {
            graphs.push_back(g.toJson(sp));
        }
    }
    JsonObject o(sp);
    o.reserve(9);
    o.emplace("id", jsonText(m_id, sp));
    o.emplace("name", jsonText(m_name, sp));
    o.emplace("version", jsonText(m_version, sp));
    o.emplace("updatedAtMs", std::int64_t(m_updatedAtMs));
    // The arrays may be moved only here, after the loop over the graphs has taken its copies from
    // them.
    o.emplace("nodes", std::move(nodes));
    o.emplace("connections", std::move(connections));
    o.emplace("metadata", Json(*m_metadata, sp));
    o.emplace("entryGraphId", jsonText(m_entryGraphId, sp));
    o.emplace("graphs", std::move(graphs));
    return o;
}

namespace {

// The compact text of toJson(), written straight from the model without building the tree.
void appendText(std::string& out, const QString& s)
{
    // Most ids and keys can take this short path: up to 256 characters, all ASCII, are narrowed on
    // the stack without an allocation. The view carries its length, so 256 characters fit without
    // a terminator. At the first other character the loop stops and the whole text is converted
    // below.
    char buf[256];
    const qsizetype n = s.size();
    if (n <= qsizetype(sizeof buf)) {
        const QChar* u = s.constData();
        qsizetype i = 0;
        for (; i < n && u[i].unicode() < 0x80; ++i)
            buf[i] = char(u[i].unicode());
        if (i == n) {
            appendJsonString(out, std::string_view(buf, std::size_t(n)));
            return;
        }
    }
    const QByteArray utf8 = s.toUtf8();
    appendJsonString(out, std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

// A member name with the punctuation before it.
void appendKey(std::string& out, std::string_view before, std::string_view key)
{
    // The name is written without escaping, so it must be a plain literal. Passing "{" as before
    // opens an object with its first member, and "," continues it.
    out += before;
    out += '"';
    out += key;
    out += "\":";
}

// A node's place; a coordinate that is not finite is written as 0.
void appendPosition(std::string& out, const BlueprintOffset& p)
{
    appendKey(out, "{", "dx");
    appendJsonNumber(out, std::isfinite(p.dx) ? p.dx : 0.0);
    appendKey(out, ",", "dy");
    appendJsonNumber(out, std::isfinite(p.dy) ? p.dy : 0.0);
    out += '}';
}

// The members follow the order of BlueprintNodeInstance::toJson(); a change to one has to be made
// in the other to keep both forms equal.
void appendNode(std::string& out, const BlueprintNodeInstance& n)
{
    appendKey(out, "{", "id");
    appendText(out, n.id());
    appendKey(out, ",", "schemaId");
    appendText(out, n.schemaId());
    appendKey(out, ",", "position");
    appendPosition(out, n.position());
    appendKey(out, ",", "note");
    appendText(out, n.note());
    appendKey(out, ",", "params");
    appendJson(out, n.params());
    out += '}';
}

void appendConnection(std::string& out, const BlueprintConnection& c)
{
    appendKey(out, "{", "id");
    appendText(out, c.id());
    appendKey(out, ",", "fromNodeId");
    appendText(out, c.fromNodeId());
    appendKey(out, ",", "fromPortKey");
    appendText(out, c.fromPortKey());
    appendKey(out, ",", "toNodeId");
    appendText(out, c.toNodeId());
    appendKey(out, ",", "toPortKey");
    appendText(out, c.toPortKey());
    appendKey(out, ",", "flowKind");
    appendJsonString(out, flowKindName(c.flowKind()));
    out += '}';
}

// The comma goes before each item except the first, so an empty list gives "[]".
template <typename T, typename Append>
std::string listText(const std::vector<T>& items, Append append)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += ',';
        append(out, items[i]);
    }
    out += ']';
    return out;
}

} // namespace

std::string BlueprintDocument::encode() const
{
    // The two lists are turned into text first because they are needed twice, at the top level and
    // inside the main graph.
    const std::string nodes = listText(*m_nodes, appendNode);
    const std::string connections = listText(*m_connections, appendConnection);
    std::string out;
    // Leaves room for both copies of the lists plus the small members: 10000 and 2000 bytes of
    // list text reserve 28096. This is only a guess at the size, and the string still grows if
    // large metadata needs more.
    out.reserve(2 * (nodes.size() + connections.size()) + 4096);
    appendKey(out, "{", "id");
    appendText(out, m_id);
    appendKey(out, ",", "name");
    appendText(out, m_name);
    appendKey(out, ",", "version");
    appendText(out, m_version);
    appendKey(out, ",", "updatedAtMs");
    appendJson(out, Json(std::int64_t(m_updatedAtMs)));
    appendKey(out, ",", "nodes");
    out += nodes;
    appendKey(out, ",", "connections");
    out += connections;
    appendKey(out, ",", "metadata");
    appendJson(out, *m_metadata);
    appendKey(out, ",", "entryGraphId");
    appendText(out, m_entryGraphId);
    appendKey(out, ",", "graphs");
    out += '[';
    for (std::size_t i = 0; i < m_graphs.size(); ++i) {
        const BlueprintSubgraphDocument& g = m_graphs[i];
        if (i)
            out += ',';
        appendKey(out, "{", "id");
        appendText(out, g.id());
        appendKey(out, ",", "name");
        appendText(out, g.name());
        appendKey(out, ",", "kind");
        out += "\"main\"";
        appendKey(out, ",", "nodes");
        // The main graph mirrors the document's lists: their text is written once.
        if (detail::sameItems(g.m_nodes, m_nodes))
            out += nodes;
        else
            out += listText(g.nodes(), appendNode);
        appendKey(out, ",", "connections");
        if (detail::sameItems(g.m_connections, m_connections))
            out += connections;
        else
            out += listText(g.connections(), appendConnection);
        appendKey(out, ",", "metadata");
        appendJson(out, g.metadata());
        out += '}';
    }
    // Closes the graphs array and the document itself.
    out += "]}";
    return out;
}

QByteArray BlueprintDocument::encodeBytes() const
{
    const std::string s = encode();
    return QByteArray(s.data(), qsizetype(s.size()));
}

namespace {

// Appends text with `extra` more spaces after each line break: every break the writer puts in
// an indented text is structural (strings escape theirs), so this moves the text deeper.
void appendReindented(std::string& out, std::string_view text, std::size_t extra)
{
    // The first line stays where it is, because it continues a line the caller has already
    // indented. With extra 4, a text of three lines indented 0, 2 and 0 comes out indented 0, 6
    // and 4. The text after the last line break is appended once the loop ends.
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string_view::npos; from = nl + 1) {
        out.append(text.data() + from, nl + 1 - from);
        out.append(extra, ' ');
    }
    out.append(text.data() + from, text.size() - from);
}

} // namespace

// An item with the text the last encoding wrote for it.
template <typename T>
struct BlueprintEncodedItem
{
    // The whole item is kept, not just its id, since a stored text may be reused only if every
    // part of the item is still equal.
    T item;
    std::string text;
    // The same text two levels deeper, as the main graph's copy of the list has it.
    std::string deeper;
};

// Carries item texts from one indented encoding to the next, so that only changed nodes and
// connections are written anew. The lists mirror the document encoded last and are valid for a
// single indent. The mutex must be held while a writer uses them.
struct BlueprintEncodingMemo
{
    std::mutex mutex;
    // No writer runs with a negative indent, so -1 can't match and the first encoding sets the
    // real value.
    int indent = -1;
    std::vector<BlueprintEncodedItem<BlueprintNodeInstance>> nodes;
    std::vector<BlueprintEncodedItem<BlueprintConnection>> connections;
};

// The memo's type is defined in this source file, so callers get it ready-made behind a shared
// pointer.
std::shared_ptr<BlueprintEncodingMemo> makeBlueprintEncodingMemo()
{
    return std::make_shared<BlueprintEncodingMemo>();
}

namespace {

// The indented text of toJson(), member by member as the project's writer lays it out.
class IndentedWriter
{
public:
    // The writer keeps a reference to out and a plain pointer to the memo, owning neither, so both
    // must outlive it. The indent must not be negative because it is converted to an unsigned
    // size; both appendJsonText overloads handle negative values before they get here.
    IndentedWriter(std::string& out, int indent, BlueprintEncodingMemo* memo = nullptr)
        : m_out(out), m_indent(std::size_t(indent)), m_memo(memo)
    {
    }

    // Writes the whole document, with the metadata argument in place of the document's own. The
    // lists are rendered into separate strings first, because their text appears at depth 1 in the
    // document and again at depth 3 in the main graph.
    void document(const BlueprintDocument& doc, const JsonObject& metadata)
    {
        std::string nodes;
        std::string connections;
        std::string deeperNodes;
        std::string deeperConnections;
        if (m_memo) {
            // Stored texts have their indentation baked in, so none of them fits another indent.
            // Clearing them makes keptList render every item again.
            if (m_memo->indent != int(m_indent)) {
                m_memo->nodes.clear();
                m_memo->connections.clear();
                m_memo->indent = int(m_indent);
            }
            keptList(nodes, deeperNodes, doc.nodes(), m_memo->nodes, &IndentedWriter::node);
            keptList(connections, deeperConnections, doc.connections(), m_memo->connections, &IndentedWriter::connection);
        } else {
            // Without a memo only the shallow text is produced; the graph's copy is derived from
            // it further down by adding spaces.
            list(nodes, doc.nodes(), 1, &IndentedWriter::node);
            list(connections, doc.connections(), 1, &IndentedWriter::connection);
        }
        m_out += '{';
        key(1, true, "id");
        appendText(m_out, doc.id());
        key(1, false, "name");
        appendText(m_out, doc.name());
        key(1, false, "version");
        appendText(m_out, doc.version());
        key(1, false, "updatedAtMs");
        appendJson(m_out, Json(std::int64_t(doc.updatedAtMs())));
        key(1, false, "nodes");
        m_out += nodes;
        key(1, false, "connections");
        m_out += connections;
        key(1, false, "metadata");
        value(m_out, metadata, 1);
        key(1, false, "entryGraphId");
        appendText(m_out, doc.entryGraphId());
        key(1, false, "graphs");
        const auto& graphs = doc.graphs();
        m_out += '[';
        for (std::size_t i = 0; i < graphs.size(); ++i) {
            const BlueprintSubgraphDocument& g = graphs[i];
            if (i)
                m_out += ',';
            newline(m_out, 2);
            m_out += '{';
            key(3, true, "id");
            appendText(m_out, g.id());
            key(3, false, "name");
            appendText(m_out, g.name());
            key(3, false, "kind");
            m_out += "\"main\"";
            // The main graph mirrors the document's lists: their text moves two levels deeper.
            key(3, false, "nodes");
            // Comparing addresses first settles the usual case of a shared list without looking at
            // its items; the comparison by content also catches equal lists stored apart. With an
            // indent of 2 the list moves from depth 1 to depth 3, which is 4 more spaces on each
            // line.
            if (m_memo && (&g.nodes() == &doc.nodes() || g.nodes() == doc.nodes()))
                m_out += deeperNodes;
            else if (&g.nodes() == &doc.nodes() || g.nodes() == doc.nodes())
                appendReindented(m_out, nodes, 2 * m_indent);
            else
                list(m_out, g.nodes(), 3, &IndentedWriter::node);
            key(3, false, "connections");
            if (m_memo && (&g.connections() == &doc.connections() || g.connections() == doc.connections()))
                m_out += deeperConnections;
            else if (&g.connections() == &doc.connections() || g.connections() == doc.connections())
                appendReindented(m_out, connections, 2 * m_indent);
            else
                list(m_out, g.connections(), 3, &IndentedWriter::connection);
            key(3, false, "metadata");
            value(m_out, g.metadata(), 3);
            newline(m_out, 2);
            m_out += '}';
        }
        // An empty list of graphs stays "[]" on one line, as list() does for other empty arrays.
        if (!graphs.empty())
            newline(m_out, 1);
        m_out += ']';
        newline(m_out, 0);
        m_out += '}';
    }

private:
    // Depth counts levels, not spaces: with an indent of 2, depth 3 starts the line with 6 spaces.
    void newline(std::string& out, std::size_t depth) const
    {
        out += '\n';
        out.append(m_indent * depth, ' ');
    }
    void key(std::size_t depth, bool first, std::string_view name) { key(m_out, depth, first, name); }
    // Takes the target string as an argument because items are also rendered into side strings and
    // not only into m_out.
    void key(std::string& out, std::size_t depth, bool first, std::string_view name) const
    {
        if (!first)
            out += ',';
        newline(out, depth);
        out += '"';
        out += name;
        out += "\": ";
    }
    // A map written at the given depth.
    void value(std::string& out, const JsonObject& v, std::size_t depth)
    {
        // With nothing to shift, the text can go straight to out and the detour through the
        // scratch buffer is skipped.
        if (v.empty() || depth == 0) {
            appendJson(out, v, int(m_indent));
            return;
        }
        // The map is laid out as if it stood at the left edge and then shifted to its depth. The
        // buffer is a member so that its memory can serve the next node's params; it has to be
        // emptied first or the previous map would be written again.
        m_scratch.clear();
        appendJson(m_scratch, v, int(m_indent));
        appendReindented(out, m_scratch, m_indent * depth);
    }
    // Each item starts on its own line at depth + 1. The item function gets that depth and writes
    // from its opening brace on, without the line break before it.
    template <typename T>
    void list(std::string& out, const std::vector<T>& items, std::size_t depth,
              void (IndentedWriter::*item)(std::string&, const T&, std::size_t))
    {
        out += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i)
                out += ',';
            newline(out, depth + 1);
            (this->*item)(out, items[i], depth + 1);
        }
        if (!items.empty())
            newline(out, depth);
        out += ']';
    }
    // A top-level list as list() writes it, and its copy two levels deeper, each item's texts taken from the memo
    // when its item is equal there (found at the same place or by id), the memo left holding this list.
    template <typename T>
    void keptList(std::string& out, std::string& deeper, const std::vector<T>& items, std::vector<BlueprintEncodedItem<T>>& kept,
                  void (IndentedWriter::*item)(std::string&, const T&, std::size_t))
    {
        // The new memo is collected here and swapped in at the end, so items no longer in the list
        // drop out of the memo.
        std::vector<BlueprintEncodedItem<T>> next;
        next.reserve(items.size());
        // Marks entries whose texts have been moved away. Without it, a second item with the same
        // id and content would be given an emptied text.
        std::vector<bool> taken(kept.size(), false);
        std::unordered_map<QString, std::size_t> byId;
        // Tries the same position first, which is enough when the list kept its order. If the id
        // matches there but the content differs, the item was edited and is rendered anew. Only a
        // different id at that position, or one already taken, leads to the search by id.
        auto previous = [&](std::size_t i, const T& it) -> BlueprintEncodedItem<T>* {
            if (i < kept.size() && !taken[i] && kept[i].item.id() == it.id())
                return kept[i].item == it ? &kept[i] : nullptr;
            // The index is built on the first miss, so encoding an unchanged list doesn't pay for
            // it. Removing the first of 100 nodes shifts the others by one place, and they are
            // then found by id. For repeated ids emplace keeps the first position.
            if (byId.empty() && !kept.empty())
                for (std::size_t k = 0; k < kept.size(); ++k)
                    byId.emplace(kept[k].item.id(), k);
            const auto found = byId.find(it.id());
            if (found == byId.end() || taken[found->second] || !(kept[found->second].item == it))
                return nullptr;
            return &kept[found->second];
        };
        out += '[';
        deeper += '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) {
                out += ',';
                deeper += ',';
            }
            // The two texts differ by two levels throughout: items stand at depth 2 in one and
            // depth 4 in the other, and the closing brackets at 1 and 3.
            newline(out, 2);
            newline(deeper, 4);
            BlueprintEncodedItem<T>* was = previous(i, items[i]);
            if (was) {
                // The pointer difference gives the entry's index, which holds because kept isn't
                // resized until the loop is over.
                taken[std::size_t(was - kept.data())] = true;
                next.push_back({items[i], std::move(was->text), std::move(was->deeper)});
            } else {
                // The item is rendered once at depth 2 and the deeper text is made by shifting it,
                // so both stay identical apart from the spaces.
                std::string text;
                (this->*item)(text, items[i], 2);
                std::string moved;
                appendReindented(moved, text, 2 * m_indent);
                next.push_back({items[i], std::move(text), std::move(moved)});
            }
            out += next.back().text;
            deeper += next.back().deeper;
        }
        if (!items.empty()) {
            newline(out, 1);
            newline(deeper, 3);
        }
        deeper += ']';
        out += ']';
        // Must come last, because the pointers returned by previous() refer to the old list.
        kept = std::move(next);
    }
    // The caller has already written the line break and spaces, so the opening brace goes out
    // directly and the closing one returns to the same depth. Members stand one level in and the
    // coordinates two.
    void node(std::string& out, const BlueprintNodeInstance& n, std::size_t depth)
    {
        out += '{';
        key(out, depth + 1, true, "id");
        appendText(out, n.id());
        key(out, depth + 1, false, "schemaId");
        appendText(out, n.schemaId());
        key(out, depth + 1, false, "position");
        out += '{';
        key(out, depth + 2, true, "dx");
        appendJsonNumber(out, std::isfinite(n.position().dx) ? n.position().dx : 0.0);
        key(out, depth + 2, false, "dy");
        appendJsonNumber(out, std::isfinite(n.position().dy) ? n.position().dy : 0.0);
        newline(out, depth + 1);
        out += '}';
        key(out, depth + 1, false, "note");
        appendText(out, n.note());
        key(out, depth + 1, false, "params");
        value(out, n.params(), depth + 1);
        newline(out, depth);
        out += '}';
    }
    void connection(std::string& out, const BlueprintConnection& c, std::size_t depth)
    {
        out += '{';
        key(out, depth + 1, true, "id");
        appendText(out, c.id());
        key(out, depth + 1, false, "fromNodeId");
        appendText(out, c.fromNodeId());
        key(out, depth + 1, false, "fromPortKey");
        appendText(out, c.fromPortKey());
        key(out, depth + 1, false, "toNodeId");
        appendText(out, c.toNodeId());
        key(out, depth + 1, false, "toPortKey");
        appendText(out, c.toPortKey());
        key(out, depth + 1, false, "flowKind");
        appendJsonString(out, flowKindName(c.flowKind()));
        newline(out, depth);
        out += '}';
    }

    std::string& m_out;
    std::size_t m_indent;
    // Null means that nothing is reused and the deeper copy of each list is made by reindenting.
    BlueprintEncodingMemo* m_memo;
    std::string m_scratch;
};

// Members of the fixed objects in the order of their names' bytes.
void appendSortedNode(std::string& out, const BlueprintNodeInstance& n, JsonKeyOrder sortedKeys)
{
    appendKey(out, "{", "id");
    appendText(out, n.id());
    appendKey(out, ",", "note");
    appendText(out, n.note());
    appendKey(out, ",", "params");
    // The fixed members are in order by hand, but the keys inside params are free and need
    // sortedKeys.
    appendJson(out, n.params(), -1, sortedKeys);
    appendKey(out, ",", "position");
    appendPosition(out, n.position());
    appendKey(out, ",", "schemaId");
    appendText(out, n.schemaId());
    out += '}';
}

// Byte order puts flowKind before fromNodeId because 'l' comes before 'r', and each NodeId before
// its PortKey because 'N' comes before 'P'. A new member has to be inserted at its place in this
// order.
void appendSortedConnection(std::string& out, const BlueprintConnection& c)
{
    appendKey(out, "{", "flowKind");
    appendJsonString(out, flowKindName(c.flowKind()));
    appendKey(out, ",", "fromNodeId");
    appendText(out, c.fromNodeId());
    appendKey(out, ",", "fromPortKey");
    appendText(out, c.fromPortKey());
    appendKey(out, ",", "id");
    appendText(out, c.id());
    appendKey(out, ",", "toNodeId");
    appendText(out, c.toNodeId());
    appendKey(out, ",", "toPortKey");
    appendText(out, c.toPortKey());
    out += '}';
}

} // namespace

void BlueprintDocument::appendJsonText(std::string& out, const JsonObject& metadata, int indent) const
{
    if (indent < 0) {
        // The compact form has no depth to follow: encode()'s layout with the other metadata.
        BlueprintDocument other = *this;
        // The copy still shares both lists, so encode() goes on writing them once. Only the
        // document's metadata is exchanged; the main graph keeps its own.
        other.m_metadata = std::make_shared<const JsonObject>(metadata);
        out += other.encode();
        return;
    }
    IndentedWriter(out, indent).document(*this, metadata);
}

void BlueprintDocument::appendJsonText(std::string& out, const JsonObject& metadata, int indent, BlueprintEncodingMemo& memo) const
{
    // Handled before the lock: the compact form doesn't use the memo, so its texts stay ready for
    // the next indented encoding.
    if (indent < 0) {
        appendJsonText(out, metadata, indent);
        return;
    }
    // Held for the whole writing, since the writer moves texts out of the memo and replaces its
    // lists. Threads that share a memo therefore take turns.
    const std::lock_guard<std::mutex> lock(memo.mutex);
    IndentedWriter(out, indent, &memo).document(*this, metadata);
}

// Writes a compact text whose members stand in byte order at every level, so the order in which
// keys were added doesn't show. The metadata argument replaces the document's own, while the
// graphs keep theirs. The order of the calls below is the sorted order, from connections to
// version, and must be kept when a member is added.
void BlueprintDocument::appendSortedJsonText(std::string& out, const JsonObject& metadata, JsonKeyOrder sortedKeys) const
{
    const std::string connections = listText(*m_connections, appendSortedConnection);
    appendKey(out, "{", "connections");
    out += connections;
    const std::string nodes = listText(*m_nodes, [&](std::string& o, const BlueprintNodeInstance& n) {
        appendSortedNode(o, n, sortedKeys);
    });
    appendKey(out, ",", "entryGraphId");
    appendText(out, m_entryGraphId);
    appendKey(out, ",", "graphs");
    out += '[';
    for (std::size_t i = 0; i < m_graphs.size(); ++i) {
        const BlueprintSubgraphDocument& g = m_graphs[i];
        if (i)
            out += ',';
        appendKey(out, "{", "connections");
        // The main graph mirrors the document's lists: their text is written once.
        if (detail::sameItems(g.m_connections, m_connections))
            out += connections;
        else
            out += listText(g.connections(), appendSortedConnection);
        appendKey(out, ",", "id");
        appendText(out, g.id());
        appendKey(out, ",", "kind");
        out += "\"main\"";
        appendKey(out, ",", "metadata");
        appendJson(out, g.metadata(), -1, sortedKeys);
        appendKey(out, ",", "name");
        appendText(out, g.name());
        appendKey(out, ",", "nodes");
        if (detail::sameItems(g.m_nodes, m_nodes))
            out += nodes;
        else
            out += listText(g.nodes(), [&](std::string& o, const BlueprintNodeInstance& n) {
                appendSortedNode(o, n, sortedKeys);
            });
        out += '}';
    }
    out += ']';
    appendKey(out, ",", "id");
    appendText(out, m_id);
    appendKey(out, ",", "metadata");
    appendJson(out, metadata, -1, sortedKeys);
    appendKey(out, ",", "name");
    appendText(out, m_name);
    appendKey(out, ",", "nodes");
    out += nodes;
    appendKey(out, ",", "updatedAtMs");
    appendJson(out, Json(std::int64_t(m_updatedAtMs)));
    appendKey(out, ",", "version");
    appendText(out, m_version);
    out += '}';
}

// Input that is not an object is read as an empty one and gives a default document, not a failure.
BlueprintDocument BlueprintDocument::fromJson(const Json& json, std::optional<qint64> nowMs)
{
    if (const JsonObject* o = json.if_object())
        return fromJson(*o, nowMs);
    return fromJson(JsonObject{}, nowMs);
}

BlueprintDocument BlueprintDocument::fromJson(const JsonObject& json, std::optional<qint64> nowMs)
{
    return read(json, nullptr, nowMs);
}

// If the lists were already built along with the tree, they are moved into the document and the
// tree supplies only the other members. Otherwise everything is read from the tree.
BlueprintDocument BlueprintDocument::fromDocumentTree(BlueprintDocumentTree&& parsed, std::optional<qint64> nowMs)
{
    if (const JsonObject* o = parsed.tree.if_object(); o && parsed.lists)
        return read(*o, &*parsed.lists, nowMs);
    return fromJson(parsed.tree, nowMs);
}

BlueprintDocument BlueprintDocument::fromJson(const JsonObject& json,
                                              std::pair<BlueprintNodeList, BlueprintConnectionList>&& lists,
                                              std::optional<qint64> nowMs)
{
    return read(json, &lists, nowMs);
}

// The common end of all the readers. It settles the entry id, collects the graphs' metadata, takes
// or reads the lists, falls back to a graph's lists, runs the migrations and only then builds the
// document. When lists is given, its contents are moved out.
BlueprintDocument BlueprintDocument::read(const JsonObject& json,
                                          std::pair<BlueprintNodeList, BlueprintConnectionList>* lists,
                                          std::optional<qint64> nowMs)
{
    QString entryText = kGraphMain;
    const Json* entry = json.if_contains("entryGraphId");
    // "mainGraphId" is consulted only when "entryGraphId" is missing or null; with neither, the id
    // stays "graph_main".
    if (!entry || entry->is_null())
        entry = json.if_contains("mainGraphId");
    if (entry && !entry->is_null())
        entryText = blueprintTextForm(*entry);

    // Graphs lend only their metadata to the main graph; their node lists are read only when the
    // top-level list is empty.
    std::vector<BlueprintSubgraphDocument> graphs;
    // Grows in step with graphs, so the same index names the same graph in both. The pointers lead
    // into json and are used only during this call.
    std::vector<const JsonObject*> graphJson;
    if (const Json* g = json.if_contains("graphs"); g && g->is_array()) {
        for (const Json& item : g->get_array()) {
            const JsonObject* o = item.if_object();
            if (!o)
                continue;
            graphJson.push_back(o);
            graphs.emplace_back(blueprintTextField(*o, "id"), QString(), BlueprintGraphKind::main, BlueprintNodeList{},
                                BlueprintConnectionList{}, blueprintJsonMap(fieldOf(*o, "metadata")));
        }
    }
    // Counts elements for sizing the cache and gives 0 for anything that is not an array. A
    // document with 100 nodes passes 2 * 100 + 32 = 232.
    auto listSize = [&](std::string_view key) {
        const Json* v = json.if_contains(key);
        return v && v->is_array() ? v->get_array().size() : 0;
    };
    // Nodes bring an id and a schema; connections mostly repeat node ids and port keys.
    BlueprintTextCache texts(lists ? 0 : 2 * listSize("nodes") + 32);
    BlueprintNodeList nodes;
    BlueprintConnectionList connections;
    if (lists) {
        nodes = std::move(lists->first);
        connections = std::move(lists->second);
    } else {
        nodes = readList<BlueprintNodeInstance>(json, "nodes", texts, readNode);
        connections = readList<BlueprintConnection>(json, "connections", texts, readConnection);
    }
    // The graph with the entry id is the source, or the first graph if no id matches. The
    // connections are taken from the same graph, replacing any top-level ones, because they refer
    // to nodes by id.
    if (nodes.empty() && !graphs.empty()) {
        std::size_t source = 0;
        for (std::size_t i = 0; i < graphs.size(); ++i) {
            if (graphs[i].id() == entryText) {
                source = i;
                break;
            }
        }
        nodes = readList<BlueprintNodeInstance>(*graphJson[source], "nodes", texts, readNode);
        connections = readList<BlueprintConnection>(*graphJson[source], "connections", texts, readConnection);
    }

    // Migrations only for documents holding older chart nodes (they copy every list).
    const auto anyNode = [&](auto pred) { return std::any_of(nodes.begin(), nodes.end(), pred); };
    // This pass runs before the one for shapes. The chart.shapes nodes it creates carry no
    // "barsAgo", so the second pass leaves them as they are.
    if (anyNode([](const BlueprintNodeInstance& n) { return n.schemaId() == u"chart.text_shapes"; })) {
        auto [migratedConnections, migratedNodes] = migrateLegacyChartTextShapes(connections, nodes);
        connections = std::move(migratedConnections);
        nodes = std::move(migratedNodes);
    }
    // Only shapes with "barsAgo" and no "offset" change.
    if (anyNode([](const BlueprintNodeInstance& n) {
            return n.schemaId() == u"chart.shapes" && n.params().contains("barsAgo") && !n.params().contains("offset");
        }))
        nodes = migrateLegacyChartShapes(nodes);

    // The time is used only if "updatedAtMs" can't be read as a number. Passing nowMs makes the
    // result independent of the clock.
    const qint64 now = nowMs ? *nowMs : QDateTime::currentMSecsSinceEpoch();
    return BlueprintDocument(blueprintTextField(json, "id"), blueprintTextField(json, "name", QStringLiteral("未命名蓝图")),
                             BlueprintSemVer::normalize(fieldOf(json, "version")),
                             blueprintJsonInt(fieldOf(json, "updatedAtMs"), now), std::move(nodes),
                             std::move(connections), blueprintJsonMap(fieldOf(json, "metadata")),
                             entryText, std::move(graphs));
}

// ---- legacy chart migration ----

namespace {

// A blank or missing shape name counts as "flag", which also means that such a node is not taken
// for a pure text node.
QString normalizeLegacyShape(const Json& v)
{
    const QString t = blueprintTrimmedText(v);
    return t.isEmpty() ? QStringLiteral("flag") : t;
}

// Values that are neither a number nor a string, such as true or a list, give no count, and the
// caller then sets no offset.
std::optional<std::int64_t> parseLegacyBarsAgo(const Json& v)
{
    if (v.is_number() || v.is_string())
        return blueprintJsonIntOrNull(v);
    return std::nullopt;
}

// Minus a bars-ago count; the smallest 64-bit count has no negative in range and becomes 2^63 unsigned.
Json offsetOfBarsAgo(std::int64_t bars)
{
    // Negating this value as a signed number would overflow, which is undefined behaviour in C++.
    if (bars == std::numeric_limits<std::int64_t>::min())
        return Json(std::uint64_t(1) << 63);
    return Json(-bars);
}

// Null pointers are allowed, so results of if_contains can be passed in unchecked; blank texts are
// passed over as well.
QString firstNonEmptyText(std::initializer_list<const Json*> values)
{
    for (const Json* v : values) {
        const QString t = v ? blueprintTrimmedText(*v) : QString();
        if (!t.isEmpty())
            return t;
    }
    return {};
}

const Json& param(const JsonObject& params, std::string_view key)
{
    return fieldOf(params, key);
}

// Leaves out null and blank text so that the target holds no empty parameters. The values 0 and
// false are real settings and are written.
void putIfPresent(JsonObject& target, std::string_view key, const Json& value)
{
    if (value.is_null())
        return;
    if (value.is_string() && fromJsonString(value.get_string()).trimmed().isEmpty())
        return;
    target[key] = value;
}

// Made to be passed to putIfPresent: an absent member gives null and a blank one gives empty text,
// and both are dropped there.
Json trimmedOrNull(const JsonObject& params, std::string_view key)
{
    const Json* v = params.if_contains(key);
    if (!v || v->is_null())
        return nullptr;
    return jsonText(blueprintTrimmedText(*v));
}

void copyVisualBaseParams(const JsonObject& legacy, JsonObject& target)
{
    putIfPresent(target, "pane", trimmedOrNull(legacy, "pane"));
    putIfPresent(target, "visible", param(legacy, "visible"));
    putIfPresent(target, "zIndex", param(legacy, "zIndex"));
    putIfPresent(target, "layer", trimmedOrNull(legacy, "layer"));
}

// Builds the parameters of the shape half. The count changes its sign on the way: "barsAgo" 3
// becomes "offset" -3, and an unreadable count leaves the offset out.
JsonObject buildShapeParams(const JsonObject& legacy)
{
    JsonObject out;
    copyVisualBaseParams(legacy, out);
    out["shape"] = jsonText(normalizeLegacyShape(param(legacy, "shape")));
    putIfPresent(out, "color", trimmedOrNull(legacy, "color"));
    putIfPresent(out, "size", param(legacy, "size"));
    if (const auto bars = parseLegacyBarsAgo(param(legacy, "barsAgo")))
        out["offset"] = offsetOfBarsAgo(*bars);
    return out;
}

// Builds the parameters of the text half. Unlike the shape, it keeps "barsAgo" under its name and
// with its sign. A non-blank "textColor" wins over "color", which otherwise serves as the text's
// colour too.
JsonObject buildTextParams(const JsonObject& legacy)
{
    JsonObject out;
    copyVisualBaseParams(legacy, out);
    const QString color = firstNonEmptyText({legacy.if_contains("textColor"), legacy.if_contains("color")});
    putIfPresent(out, "color", jsonText(color));
    putIfPresent(out, "textFallback", trimmedOrNull(legacy, "textFallback"));
    putIfPresent(out, "size", param(legacy, "size"));
    putIfPresent(out, "barsAgo", param(legacy, "barsAgo"));
    return out;
}

// Text can come from the node's own fallback or through a connection into its "text" port; either
// one is enough to justify a separate text node.
bool legacyHasText(const BlueprintConnectionList& connections, const QString& nodeId, const JsonObject& legacy)
{
    if (!blueprintTrimmedText(param(legacy, "textFallback")).isEmpty())
        return true;
    for (const auto& c : connections)
        if (c.toNodeId() == nodeId && c.toPortKey() == u"text")
            return true;
    return false;
}

// For base "n1" it tries "n1__text", then "n1__text_1", "n1__text_2" and so on. The chosen id is
// added to taken, so the next call can't hand it out again.
QString uniqueTwinId(const QString& base, IdSet& taken)
{
    QString id = base + QStringLiteral("__text");
    for (int n = 1; taken.count(id); ++n)
        id = base + QStringLiteral("__text_") + QString::number(n);
    taken.insert(id);
    return id;
}

} // namespace

// Replaces each chart.text_shapes node. One whose shape is "text" becomes a chart.text node; any
// other becomes a chart.shapes node and, if it has text, also gets a chart.text twin. The original
// id stays with the first node, so connections leaving it remain valid. Connections are handled in
// a second loop, once all the twins are known.
std::pair<BlueprintConnectionList, BlueprintNodeList>
BlueprintDocument::migrateLegacyChartTextShapes(const BlueprintConnectionList& connections,
                                                const BlueprintNodeList& nodes)
{
    bool any = false;
    for (const auto& n : nodes)
        any = any || n.schemaId() == u"chart.text_shapes";
    if (!any)
        return {connections, nodes};

    // All existing ids are gathered before the first twin is named, so a twin can't clash with a
    // node that comes later in the list.
    IdSet nodeIds;
    for (const auto& n : nodes)
        nodeIds.insert(n.id());
    // Maps a split node's id to its twin's. Nodes that were only converted are not in it, so their
    // connections pass through unchanged.
    std::unordered_map<QString, QString, QStringHash> textNodeOf;
    BlueprintNodeList outNodes;
    outNodes.reserve(nodes.size() + 4);
    for (const auto& n : nodes) {
        if (n.schemaId() != u"chart.text_shapes") {
            outNodes.push_back(n);
            continue;
        }
        const JsonObject& legacy = n.params();
        if (normalizeLegacyShape(param(legacy, "shape")) == u"text") {
            outNodes.emplace_back(n.id(), QStringLiteral("chart.text"), n.position(), n.note(), buildTextParams(legacy));
            continue;
        }
        outNodes.emplace_back(n.id(), QStringLiteral("chart.shapes"), n.position(), n.note(), buildShapeParams(legacy));
        if (!legacyHasText(connections, n.id(), legacy))
            continue;
        const QString twin = uniqueTwinId(n.id(), nodeIds);
        textNodeOf[n.id()] = twin;
        const QString note = n.note().trimmed();
        // The twin is placed 92 units further along dy so that it doesn't cover the shape: a node
        // at dy 100 gets its twin at dy 192.
        outNodes.emplace_back(twin, QStringLiteral("chart.text"),
                              BlueprintOffset{n.position().dx, n.position().dy + 92},
                              note.isEmpty() ? QStringLiteral("由旧版 Text / Shapes 自动拆分")
                                             : note + QStringLiteral("\n文本由旧版 Text / Shapes 自动拆分"),
                              buildTextParams(legacy));
    }

    IdSet connectionIds;
    for (const auto& c : connections)
        connectionIds.insert(c.id());
    BlueprintConnectionList outConnections;
    outConnections.reserve(connections.size() + 4);
    for (const auto& c : connections) {
        const auto it = textNodeOf.find(c.toNodeId());
        if (it == textNodeOf.end()) {
            outConnections.push_back(c);
            continue;
        }
        // A text connection is redirected to the twin and keeps its id, because the shape half no
        // longer deals with text.
        if (c.toPortKey() == u"text") {
            outConnections.emplace_back(c.id(), c.fromNodeId(), c.fromPortKey(), it->second, QStringLiteral("text"),
                                        c.flowKind());
            continue;
        }
        outConnections.push_back(c);
        // Both halves need these inputs, so the connection stays on the shape and a copy goes to
        // the twin. A connection "c1" into "value" is joined by "c1__text", or a numbered id if
        // that one is taken. Connections into other ports stay with the shape alone.
        if (c.toPortKey() == u"eventIn" || c.toPortKey() == u"value")
            outConnections.emplace_back(uniqueTwinId(c.id(), connectionIds), c.fromNodeId(), c.fromPortKey(),
                                        it->second, c.toPortKey(), c.flowKind());
    }
    return {std::move(outConnections), std::move(outNodes)};
}

// Turns "barsAgo" into "offset" with the opposite sign, so 5 becomes -5. Nodes that already have
// an offset are copied as they are. Since the old key is removed, running this again on the result
// changes nothing.
BlueprintNodeList BlueprintDocument::migrateLegacyChartShapes(const BlueprintNodeList& nodes)
{
    BlueprintNodeList out;
    out.reserve(nodes.size());
    for (const auto& n : nodes) {
        if (n.schemaId() != u"chart.shapes" || !n.params().contains("barsAgo") || n.params().contains("offset")) {
            out.push_back(n);
            continue;
        }
        JsonObject params = n.params();
        // The count has to be read before the key is erased. If it can't be read, the key still
        // goes and no offset is set.
        const auto bars = parseLegacyBarsAgo(params.at("barsAgo"));
        eraseKey(params, "barsAgo");
        if (bars)
            params["offset"] = offsetOfBarsAgo(*bars);
        out.push_back(n.copyWith({.params = std::move(params)}));
    }
    return out;
}

// ---- canvas group ----

BlueprintCanvasGroup::BlueprintCanvasGroup(QString id_, QString title_, QString color_, QStringList nodeIds_)
    : id(std::move(id_)), title(std::move(title_)), color(std::move(color_)), nodeIds(std::move(nodeIds_))
{
}

// A frame exists only when all four numbers are set and both sizes are above zero. The negated
// comparison also turns away NaN, which a plain test for <= 0 would let through.
std::optional<QRectF> BlueprintCanvasGroup::frameRect() const
{
    if (!frameLeft || !frameTop || !frameWidth || !frameHeight)
        return std::nullopt;
    if (!(*frameWidth > 0) || !(*frameHeight > 0))
        return std::nullopt;
    return QRectF(*frameLeft, *frameTop, *frameWidth, *frameHeight);
}

// For the frame fields an unset optional means "keep", so a frame can be moved or resized here but
// not removed. The id is not changed.
BlueprintCanvasGroup BlueprintCanvasGroup::copyWith(const Changes& c) const
{
    BlueprintCanvasGroup g = *this;
    if (c.title) g.title = *c.title;
    if (c.color) g.color = *c.color;
    if (c.collapsed) g.collapsed = *c.collapsed;
    if (c.composite) g.composite = *c.composite;
    if (c.paddingLeft) g.paddingLeft = *c.paddingLeft;
    if (c.paddingTop) g.paddingTop = *c.paddingTop;
    if (c.paddingRight) g.paddingRight = *c.paddingRight;
    if (c.paddingBottom) g.paddingBottom = *c.paddingBottom;
    if (c.frameLeft) g.frameLeft = c.frameLeft;
    if (c.frameTop) g.frameTop = c.frameTop;
    if (c.frameWidth) g.frameWidth = c.frameWidth;
    if (c.frameHeight) g.frameHeight = c.frameHeight;
    if (c.nodeIds) g.nodeIds = *c.nodeIds;
    return g;
}

JsonObject BlueprintCanvasGroup::toJson() const
{
    JsonArray ids;
    ids.reserve(std::size_t(nodeIds.size()));
    for (const QString& s : nodeIds)
        ids.push_back(jsonText(s));
    JsonObject o;
    o.reserve(14);
    o.emplace("id", jsonText(id));
    o.emplace("title", jsonText(title));
    o.emplace("color", jsonText(color));
    o.emplace("collapsed", collapsed);
    o.emplace("composite", composite);
    // The fallbacks match the defaults in fromJson(), so a padding that is not finite reads back
    // as the default one.
    o.emplace("paddingLeft", finiteDouble(paddingLeft, 20));
    o.emplace("paddingTop", finiteDouble(paddingTop, 42));
    o.emplace("paddingRight", finiteDouble(paddingRight, 20));
    o.emplace("paddingBottom", finiteDouble(paddingBottom, 20));
    o.emplace("frameLeft", optionalDouble(frameLeft));
    o.emplace("frameTop", optionalDouble(frameTop));
    o.emplace("frameWidth", optionalDouble(frameWidth));
    o.emplace("frameHeight", optionalDouble(frameHeight));
    o.emplace("nodeIds", std::move(ids));
    return o;
}

BlueprintCanvasGroup BlueprintCanvasGroup::fromJson(const JsonObject& json)
{
    QStringList ids;
    if (const Json* v = json.if_contains("nodeIds"); v && v->is_array()) {
        for (const Json& item : v->get_array()) {
            // Trimming only decides whether the id is blank. The id is stored exactly as written,
            // because changing it could break the match with the node's own id.
            const QString t = item.is_null() ? QString() : blueprintTextForm(item);
            if (!t.trimmed().isEmpty())
                ids.push_back(t);
        }
    }
    BlueprintCanvasGroup g(blueprintTextField(json, "id"), blueprintTextField(json, "title", QStringLiteral("未命名区块")),
                           blueprintTextField(json, "color", QStringLiteral("#2F80ED")), std::move(ids));
    // Only a JSON true switches the flag on; the text "true" or the number 1 leaves it off.
    const auto isTrue = [&](std::string_view k) {
        const Json* v = json.if_contains(k);
        return v && v->is_bool() && v->get_bool();
    };
    g.collapsed = isTrue("collapsed");
    g.composite = isTrue("composite");
    g.paddingLeft = blueprintJsonDouble(fieldOf(json, "paddingLeft"), 20);
    g.paddingTop = blueprintJsonDouble(fieldOf(json, "paddingTop"), 42);
    g.paddingRight = blueprintJsonDouble(fieldOf(json, "paddingRight"), 20);
    g.paddingBottom = blueprintJsonDouble(fieldOf(json, "paddingBottom"), 20);
    // A coordinate that can't be read stays unset and gets no default, and frameRect() then
    // reports no frame.
    g.frameLeft = blueprintJsonDoubleOrNull(fieldOf(json, "frameLeft"));
    g.frameTop = blueprintJsonDoubleOrNull(fieldOf(json, "frameTop"));
    g.frameWidth = blueprintJsonDoubleOrNull(fieldOf(json, "frameWidth"));
    g.frameHeight = blueprintJsonDoubleOrNull(fieldOf(json, "frameHeight"));
    return g;
}

} // namespace morvi
