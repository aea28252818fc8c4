/*
 * Checks a blueprint document and, when no error turns up, builds its compiled form: data order,
 * event subscriptions, risk rules and exposed parameters. The service makes a fresh Run for each
 * call, and Run::compile drives the steps in a fixed order. It first indexes nodes by id while
 * checking their params, then sorts the accepted connections into data and event edges, and then
 * runs graph-wide checks on those edges. Later steps address nodes by position in the shared
 * index, so index, edges and per-node flags must be filled before them. Problems are collected as
 * issues rather than ending the run, so one pass can report many.
 */
#include "blueprint_core/services/compiler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include <QRegularExpression>

#include "blueprint_core/models/json_text.h"
#include "blueprint_core/services/legacy_order_risk.h"
#include "common/i18n/translation.h"

namespace morvi {

namespace {

// A text literal as a view of known length (comparing with a plain literal measures it on every call).
template<qsizetype N>
constexpr QStringView lit(const char16_t (&s)[N])
{
    // N counts the terminating zero: u"a" has N = 2 and gives a view of length 1.
    return QStringView(s, N - 1);
}


using SchemaPtr = BlueprintNodeCatalog::SchemaPtr;

// Lets std::unordered_map and std::unordered_set hash QString keys through Qt's own qHash.
struct StrHash
{
    std::size_t operator()(const QString& s) const noexcept { return qHash(s); }
};
template <typename V>
using StrMap = std::unordered_map<QString, V, StrHash>;
using StrSet = std::unordered_set<QString, StrHash>;

// One indexed node. The node pointer refers into the document, so the document has to outlive the
// index.
struct Indexed
{
    const BlueprintNodeInstance* node = nullptr;
    SchemaPtr schema;  // null when the schema was not found
};

// Node id -> position; `order` and `entries` keep document order of the indexed ids.
struct Index
{
    // The stored position is valid for both order and entries, which grow in step; a node id that
    // occurs twice keeps the position of its first node.
    StrMap<int> positions;
    QStringList order;
    std::vector<Indexed> entries;
    // Nodes without a schema are left out here, so loops over this list can use the schema without
    // a null test.
    std::vector<std::pair<int, SchemaPtr>> schemaPositions;  // the schema index, in document order

    // Returns -1 for an id that is not indexed; callers must test for it before using the result
    // as a subscript.
    int positionOf(const QString& id) const
    {
        const auto it = positions.find(id);
        return it == positions.end() ? -1 : it->second;
    }
    // The pointer refers into entries and is good only while that vector does not grow. While
    // compile fills the index, an id gets its position before its entry exists, so lookups belong
    // after that loop.
    const Indexed* find(const QString& id) const
    {
        const int p = positionOf(id);
        return p < 0 ? nullptr : &entries[std::size_t(p)];
    }
    // Null covers two cases: the id is unknown, or the node is known but has no schema.
    SchemaPtr schemaOf(const QString& id) const
    {
        const Indexed* i = find(id);
        return i ? i->schema : nullptr;
    }
};

// Function nodes count as orders too, so validateOrderRiskFlow demands event and risk inputs from
// them as well.
bool isOrderCategory(const BlueprintNodeSchema& s)
{
    return s.category == BlueprintNodeCategory::order || s.category == BlueprintNodeCategory::function;
}

// ---- numbers of params ----

// A param value read as a number; `printed` is made only for messages.
struct Num
{
    double value = 0;
    // The text "5" prints as 5, while the JSON number 5 has this flag off and prints as 5.0.
    bool integral = false;  // parsed from an integer text or a boolean: printed without ".0"

    QString printed() const
    {
        if (integral)
            return QString::number(qint64(value));
        std::string s = formatJsNumber(value);
        // An exponent form such as 1e+21 is already clearly not an integer, so it gets no ".0"
        // either.
        if (s.find_first_of(".e") == std::string::npos)
            s += ".0";
        return QString::fromStdString(s);
    }
};

// Accepts a text only if, apart from blanks at the ends and a leading plus, it is a finite number
// from start to end.
std::optional<Num> numFromText(std::string_view t)
{
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!t.empty() && isBlank(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && isBlank(t.back()))
        t.remove_suffix(1);
    // std::from_chars does not accept a leading plus, so "+5" has to be cut to "5" first.
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    if (t.empty())
        return std::nullopt;
    const char* end = t.data() + t.size();
    std::int64_t i = 0;
    // Comparing r.ptr with the end rejects partial reads: "12abc" stops at the "a". For "12.5" the
    // integer read stops at the dot, and the text goes on to the double read below. An integer too
    // large for 64 bits also ends up there.
    if (auto r = std::from_chars(t.data(), end, i); r.ec == std::errc() && r.ptr == end)
        return Num{double(i), true};
    double d = 0;
    // from_chars reads "inf" and "nan" as valid doubles, so the finite test is what keeps them
    // out.
    if (auto r = std::from_chars(t.data(), end, d); r.ec == std::errc() && r.ptr == end && std::isfinite(d))
        return Num{d, false};
    return std::nullopt;
}

// Reads a param value as a number, or gives nothing if it has no numeric reading. The type matters
// just for arrays and objects, whose text form is tried for number and integer params alone.
std::optional<Num> asNum(const Json& v, BlueprintParamType type)
{
    switch (v.kind()) {
    case boost::json::kind::null: return std::nullopt;
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: {
        const double d = v.to_number<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        return Num{d, false};
    }
    case boost::json::kind::string: return numFromText(view(v.get_string()));
    case boost::json::kind::bool_: return Num{v.get_bool() ? 1.0 : 0.0, true};
    default:
        if (type == BlueprintParamType::number || type == BlueprintParamType::integer)
            return numFromText(blueprintTextForm(v).toStdString());
        return std::nullopt;
    }
}

// Decides whether a value fits the declared type, accepting text that reads as a value of that
// type. It converts nothing: the document keeps the value as it was stored.
bool matchesParamType(BlueprintParamType type, const Json& v, const QStringList& options)
{
    switch (type) {
    case BlueprintParamType::number: return asNum(v, type).has_value();
    case BlueprintParamType::integer: {
        const auto n = asNum(v, type);
        // Tests the value, not the notation: 5.0 and "5.0" pass as integers, 5.5 does not.
        return n && std::trunc(n->value) == n->value;
    }
    case BlueprintParamType::boolType: {
        // Numbers other than 0 and 1 pass as well; text is held to the four spellings below, after
        // trimming and lowering case.
        if (v.is_bool() || v.is_number())
            return true;
        if (!v.is_string())
            return false;
        const QString t = fromJsonString(v.get_string()).trimmed().toLower();
        return t == lit(u"true") || t == lit(u"false") || t == lit(u"1") || t == lit(u"0");
    }
    case BlueprintParamType::text: return !v.is_null();
    case BlueprintParamType::select:
        // An empty option list accepts any value. Otherwise null is looked up as an empty text, so
        // it passes only if the options contain an empty entry.
        return options.isEmpty() || options.contains(v.is_null() ? QString() : blueprintTextForm(v));
    }
    return false;
}

// Tells whether an output of one type may feed an input of another. The relation has a direction:
// integer may feed number, but number may not feed integer. The value any matches on either side.
bool isValueTypeCompatible(BlueprintValueType from, BlueprintValueType to)
{
    using V = BlueprintValueType;
    if (from == V::any || to == V::any || from == to)
        return true;
    switch (from) {
    case V::integer: return to == V::number || to == V::doubleType || to == V::price;
    case V::number: return to == V::doubleType || to == V::price;
    case V::doubleType: return to == V::number || to == V::price;
    case V::price: return to == V::number || to == V::doubleType;
    // A specific chart reference may feed the general chartVisualRef input, but not the other way
    // round.
    case V::chartPlotRef:
    case V::chartHLineRef: return to == V::chartVisualRef;
    default: return false;
    }
}

// ---- legacy rules ----

QString normalizeLegacyInputPort(const QString& schemaId, const QString& key)
{
    if (schemaId == lit(u"chart.shapes") && key == lit(u"condition"))
        return QStringLiteral("series");
    if (schemaId == lit(u"logic.compare")) {
        if (key == lit(u"a") || key == lit(u"compareValue1") || key == lit(u"value1"))
            return QStringLiteral("left");
        if (key == lit(u"b") || key == lit(u"compareValue2") || key == lit(u"value2"))
            return QStringLiteral("right");
    }
    return key;
}

// Consulted by compile only after a port lookup has failed. A match turns the port error into a
// warning, so the document can still compile, but the connection is dropped either way.
bool isLegacyChartVisualConnection(const BlueprintConnection& c, const BlueprintNodeSchema& from,
                                   const BlueprintNodeSchema& to)
{
    if (from.category == BlueprintNodeCategory::chart && (c.fromPortKey() == lit(u"eventOut") || c.fromPortKey() == lit(u"uiOut")))
        return true;
    if (to.category == BlueprintNodeCategory::chart && c.toPortKey() == lit(u"uiIn"))
        return true;
    if ((to.id == lit(u"chart.plotchar") || to.id == lit(u"chart.shapes") || to.id == lit(u"chart.plots") || to.id == lit(u"chart.text"))
        && c.toPortKey() == lit(u"eventIn"))
        return true;
    return to.id == lit(u"chart.text") && c.toPortKey() == lit(u"text");
}

// Names params that validateNodeParams passes over without the unknown-param warning.
bool isLegacyRemovedChartParam(const QString& key, const QString& schemaId)
{
    if (schemaId == lit(u"chart.plotchar"))
        return key == lit(u"char") || key == lit(u"textColor") || key == lit(u"size");
    if (schemaId == lit(u"chart.shapes"))
        return key == lit(u"text") || key == lit(u"textColor");
    return false;
}

// Translates older marker positions to the three current names. Text outside the lists comes back
// as it was, so the option check in matchesParamType still gets to judge it.
Json normalizeLegacyMarkerLocation(const QString& schemaId, const QString& key, const Json& v)
{
    if (key != lit(u"location") || v.is_null() || (schemaId != lit(u"chart.plotchar") && schemaId != lit(u"chart.shapes")))
        return v;
    QString t;
    // Blanks are removed inside the text as well as at its ends, so "Above Bar" becomes "abovebar"
    // and matches.
    for (QChar c : blueprintTextForm(v).toLower())
        if (!c.isSpace())
            t += c;
    static const QStringList above = {"top", "up", "above", "abovebar", "upper"};
    static const QStringList below = {"bottom", "down", "below", "belowbar", "lower"};
    static const QStringList absolute = {"absolute", "value", "price"};
    if (above.contains(t))
        return "abovebar";
    if (below.contains(t))
        return "belowbar";
    if (absolute.contains(t))
        return "absolute";
    return v;
}

// Translates older shape names for chart.shapes, such as "labelup" to "label_sharp". Values for
// other schemas or params, nulls and unlisted names are returned unchanged.
Json normalizeLegacyShape(const QString& schemaId, const QString& key, const Json& v)
{
    if (schemaId != lit(u"chart.shapes") || key != lit(u"shape") || v.is_null())
        return v;
    // Built on the first call and shared by later ones; nothing changes it after that.
    static const StrMap<QString> table = [] {
        StrMap<QString> m;
        m["flag"] = "flag_sharp";
        m["circle"] = "circle_sharp";
        m["square"] = "square_sharp";
        m["diamond"] = "favorite_sharp";
        for (const char* k : {"triangleup", "arrowup", "arrow_circle_up", "arrow_circle_up_sharp"})
            m[k] = "north_sharp";
        for (const char* k : {"triangledown", "arrowdown", "arrow_circle_down", "arrow_circle_down_sharp"})
            m[k] = "south_sharp";
        m["labelup"] = "label_sharp";
        m["labeldown"] = "label_sharp";
        m["text"] = "close_sharp";
        m["close"] = "close_sharp";
        for (const char* k : {"north_sharp", "close_sharp", "add_sharp", "arrow_drop_down_sharp", "arrow_drop_up_sharp",
                              "arrow_left_sharp", "arrow_right_sharp", "favorite_sharp", "grade_sharp", "label_sharp",
                              "alarm_sharp", "south_sharp", "north"})
            m[k] = "north_sharp";
        m["south"] = "south_sharp";
        m["up"] = "north_sharp";
        m["down"] = "south_sharp";
        m["arrowdropup"] = "arrow_drop_up_sharp";
        m["arrowdrop_up"] = "arrow_drop_up_sharp";
        m["arrowdropdown"] = "arrow_drop_down_sharp";
        m["arrowdrop_down"] = "arrow_drop_down_sharp";
        return m;
    }();
    // Case and outer blanks are ignored in the lookup, but blanks inside a name are kept and
    // prevent a match.
    const auto it = table.find(blueprintTextForm(v).trimmed().toLower());
    return it == table.end() ? v : jsonText(it->second);
}

// Finds the input port that a constant typed into a param belongs to, for example "constValue" of
// logic.cross_over belongs to port "b". An empty result means the param has no such port, and both
// callers test for that.
QString inlineConstInputPort(const QString& paramKey, const QString& schemaId)
{
    if (schemaId == lit(u"logic.compare") && paramKey == lit(u"rightConst"))
        return QStringLiteral("right");
    if ((schemaId == lit(u"logic.cross_over") || schemaId == lit(u"signal.cross_over") || schemaId == lit(u"logic.cross_under")
         || schemaId == lit(u"signal.cross_under"))
        && paramKey == lit(u"constValue"))
        return QStringLiteral("b");
    if (schemaId == lit(u"signal.enter_range") || schemaId == lit(u"signal.leave_range")) {
        if (paramKey == lit(u"lowerConst"))
            return QStringLiteral("lower");
        if (paramKey == lit(u"upperConst"))
            return QStringLiteral("upper");
    }
    if ((schemaId == lit(u"signal.breakout") || schemaId == lit(u"signal.breakdown")) && paramKey == lit(u"levelConst"))
        return QStringLiteral("level");
    return {};
}

// A blank text in a numeric param that has a matching input port counts as "no constant given".
// Without this exception it would fail matchesParamType, because blank text has no numeric
// reading. Numeric params without such a port get no exception.
bool isEmptyOptionalInlineConstValue(const BlueprintParamSchema& p, const BlueprintNodeSchema& s, const Json& raw)
{
    return raw.is_string() && fromJsonString(raw.get_string()).trimmed().isEmpty()
           && (p.type == BlueprintParamType::number || p.type == BlueprintParamType::integer)
           && !inlineConstInputPort(p.key, s.id).isEmpty();
}

// An accepted connection between two indexed nodes (positions in the index order).
struct Edge
{
    int from;
    int to;
};
using Adjacency = std::vector<std::vector<int>>;

// Successors keep the order of the edge list. topoSort and buildEventSubscriptions rely on that
// for a repeatable result. Positions in the edges must lie in 0 to n - 1.
Adjacency adjacency(int n, const std::vector<Edge>& edges)
{
    Adjacency next(static_cast<std::size_t>(n));
    for (const Edge& e : edges)
        next[std::size_t(e.from)].push_back(e.to);
    return next;
}

// Iterative depth-first cycle test.
bool hasCycle(int n, const std::vector<Edge>& edges)
{
    const Adjacency next = adjacency(n, edges);
    // A fresh node has not been visited, one onPath is on the current stack, and one that is done
    // has had its successors explored without finding a cycle.
    enum : char { fresh, onPath, done };
    std::vector<char> state(std::size_t(n), fresh);
    std::vector<std::pair<int, std::size_t>> stack;
    // Each unvisited node starts its own walk, because parts of the graph may not be connected.
    // Explicit stack entries replace recursion, so a long chain of nodes does not deepen the call
    // stack.
    for (int start = 0; start < n; ++start) {
        if (state[std::size_t(start)] != fresh)
            continue;
        state[std::size_t(start)] = onPath;
        stack.push_back({start, 0});
        while (!stack.empty()) {
            // These are references into the stack. The successor counter must advance before
            // push_back, since that may move the storage and leave both references dangling.
            auto& [node, i] = stack.back();
            const auto& succ = next[std::size_t(node)];
            if (i < succ.size()) {
                const int s = succ[i++];
                // Meeting a node on the current path closes a cycle. A node wired to itself is
                // caught here too, being onPath when its own edge is read.
                if (state[std::size_t(s)] == onPath)
                    return true;
                if (state[std::size_t(s)] == fresh) {
                    state[std::size_t(s)] = onPath;
                    stack.push_back({s, 0});
                }
            } else {
                state[std::size_t(node)] = done;
                stack.pop_back();
            }
        }
    }
    return false;
}

// Kahn's algorithm, first in first out; ties follow document order, then connection order.
QStringList topoSort(const QStringList& ids, const std::vector<Edge>& data)
{
    const int n = int(ids.size());
    const Adjacency next = adjacency(n, data);
    std::vector<int> indegree(std::size_t(n), 0);
    // Parallel edges between the same two nodes count separately here and are released separately
    // below, so the count still reaches zero exactly once.
    for (const Edge& e : data)
        ++indegree[std::size_t(e.to)];
    std::vector<int> queue;
    queue.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i)
        if (indegree[std::size_t(i)] == 0)
            queue.push_back(i);
    std::vector<char> placed(std::size_t(n), 0);
    QStringList order;
    order.reserve(n);
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const int v = queue[head];
        order.push_back(ids[v]);
        placed[std::size_t(v)] = 1;
        for (int s : next[std::size_t(v)])
            if (--indegree[std::size_t(s)] == 0)
                queue.push_back(s);
    }
    // Nodes on a cycle, or fed by one, never reach in-degree zero. They are appended in document
    // order so that the result holds all ids. Compile sorts only after the data edges have passed
    // hasCycle, so there the queue places them all.
    for (int i = 0; i < n; ++i)
        if (!placed[std::size_t(i)])
            order.push_back(ids[i]);
    return order;
}

// Lists, for each event source, the nodes its events can reach, nearest first. With edges A to B,
// A to C and B to D, source A gets B, C, D.
BlueprintEventSubscriptions buildEventSubscriptions(const std::vector<Edge>& events, const Index& index)
{
    const int n = int(index.order.size());
    const Adjacency next = adjacency(n, events);
    BlueprintEventSubscriptions subs;
    // Holds the number of the walk that last saw a node, so the vector need not be cleared for
    // each source. It starts at -1 because the first walk is number 0.
    std::vector<int> seen(std::size_t(n), -1);
    int walk = 0;
    for (const auto& [pos, schema] : index.schemaPositions) {
        if (!schema->isEventSource)
            continue;
        QStringList reached;
        std::vector<int> queue{pos};
        // Marking the source itself first keeps it out of its own list, even when an event cycle
        // leads back to it, and ensures the walk ends.
        seen[std::size_t(pos)] = walk;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            for (int s : next[std::size_t(queue[head])]) {
                if (seen[std::size_t(s)] == walk)
                    continue;
                seen[std::size_t(s)] = walk;
                reached.push_back(index.order[s]);
                queue.push_back(s);
            }
        }
        subs.push_back({index.order[pos], reached});
        ++walk;
    }
    return subs;
}

// Collects the custom parameters of the project with a node id, param key and combined id written
// at the top level. The metadata is left alone; the results are edited copies.
std::vector<JsonObject> projectCustomParameterMaps(const JsonObject& metadata)
{
    const Json* list = metadata.if_contains("customParameters");
    // The second key is used only if the first is missing or null. An empty customParameters array
    // therefore yields no parameters rather than falling back.
    if (!list || list->is_null())
        list = metadata.if_contains("parameterSchema");
    std::vector<JsonObject> out;
    if (!list || !list->is_array())
        return out;
    StrSet seen;
    for (const Json& item : list->get_array()) {
        const JsonObject* entry = item.if_object();
        if (!entry)
            continue;
        const Json* m = entry->if_contains("mapping");
        // Without a mapping object the entry stands in for it, so pick simply looks in the same
        // place twice.
        const JsonObject* mapping = m && m->is_object() ? &m->get_object() : entry;
        // The entry's own field wins over the one in mapping; a null counts as absent. The result
        // is trimmed, and empty if neither place has a value.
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
        const QString id = nodeId + QStringLiteral("::") + paramKey;
        // The first entry for a node and param wins, and later ones with the same pair are
        // dropped.
        if (!seen.insert(id).second)
            continue;
        JsonObject projected = *entry;
        projected["id"] = jsonText(id);
        projected["nodeId"] = jsonText(nodeId);
        projected["paramKey"] = jsonText(paramKey);
        out.push_back(std::move(projected));
    }
    return out;
}

// Joins the custom parameters with the node schemas. Entries whose node, schema or param cannot be
// found are left out without an issue, so a stale entry does not stop compilation.
std::vector<BlueprintExposedParameter> buildExposedParameters(const BlueprintDocument& document, const Index& index)
{
    std::vector<BlueprintExposedParameter> out;
    for (const JsonObject& entry : projectCustomParameterMaps(document.metadata())) {
        const QString nodeId = blueprintTextField(entry, "nodeId");
        const QString paramKey = blueprintTextField(entry, "paramKey");
        const Indexed* indexed = index.find(nodeId);
        if (!indexed || !indexed->schema || paramKey.isEmpty())
            continue;
        const BlueprintNodeSchema& schema = *indexed->schema;
        const BlueprintParamSchema* param = schema.paramByKey(paramKey);
        if (!param)
            continue;
        // The order of choice is the entry's value, its defaultValue, then the schema's default.
        // Null means "not set" in the first two, while false, 0 and an empty text are kept as real
        // values.
        Json value;
        const Json* v = entry.if_contains("value");
        if (v && !v->is_null())
            value = *v;
        else if (const Json* d = entry.if_contains("defaultValue"); d && !d->is_null())
            value = *d;
        else
            value = param->defaultValue;
        // Blank text counts as missing and gives the schema's wording; other text is returned
        // untrimmed.
        auto textOr = [&](std::string_view key, const QString& fallback) {
            const Json* t = entry.if_contains(key);
            const QString s = t && !t->is_null() ? blueprintTextForm(*t) : QString();
            return s.trimmed().isEmpty() ? fallback : s;
        };
        BlueprintExposedParameter p;
        p.nodeId = indexed->node->id();
        p.nodeName = schema.name;
        p.paramKey = param->key;
        p.label = textOr("label", param->label);
        p.value = value;
        p.nodeSchemaId = schema.id;
        p.type = blueprintName(param->type);
        p.defaultValue = value;
        p.description = textOr("description", param->description);
        p.options = param->options;
        // Bounds are copied only when numeric, so p.min and p.max otherwise stay as they were
        // constructed.
        if (param->min.is_number())
            p.min = param->min;
        if (param->max.is_number())
            p.max = param->max;
        out.push_back(std::move(p));
    }
    return out;
}

// Holds the state of a single compilation. Call compile once per object: it appends to the index
// and edges and moves the issues out at the end.
class Run
{
public:
    Run(const BlueprintDocument& doc, BlueprintNodeCatalog& catalog) : m_doc(doc), m_catalog(catalog) {}

    BlueprintCompileResult compile();

private:
    // Resolves the message text at once and keeps the key beside it. One issue of severity error
    // is enough to make the compilation fail; warnings leave success untouched.
    void issue(BlueprintIssueSeverity severity, const char* key, const TextParams& params = {},
               std::optional<QString> nodeId = {}, std::optional<QString> connectionId = {})
    {
        BlueprintCompileIssue i;
        i.severity = severity;
        i.textKey = QString::fromLatin1(key);
        i.message = lookUpTextWithParams(i.textKey, params);
        i.nodeId = std::move(nodeId);
        i.connectionId = std::move(connectionId);
        m_issues.push_back(std::move(i));
    }
    void error(const char* key, const TextParams& params = {}, std::optional<QString> nodeId = {},
               std::optional<QString> connectionId = {})
    {
        issue(BlueprintIssueSeverity::error, key, params, std::move(nodeId), std::move(connectionId));
    }
    void warning(const char* key, const TextParams& params = {}, std::optional<QString> nodeId = {},
                 std::optional<QString> connectionId = {})
    {
        issue(BlueprintIssueSeverity::warning, key, params, std::move(nodeId), std::move(connectionId));
    }

    void validateGraphLayers();
    void validateNodeParams(const BlueprintNodeInstance& node, const BlueprintNodeSchema& schema);
    std::optional<QString> inlineConstConnection(const BlueprintParamSchema& p, const BlueprintNodeSchema& s,
                                                 const QString& nodeId) const;
    void validateOrderRiskFlow();

    const BlueprintDocument& m_doc;
    BlueprintNodeCatalog& m_catalog;
    std::vector<BlueprintCompileIssue> m_issues;
    Index m_index;
    std::vector<Edge> m_data;
    std::vector<Edge> m_events;
    std::vector<char> m_hasRiskInput;  // by position: a data connection from a risk node into "riskInputs"
    // By position: an accepted connection that is not a data flow enters the node.
    // validateOrderRiskFlow reads both flag vectors after the connection loop.
    std::vector<char> m_hasEventInput;
    // Keyed by schema address, so the schemas must stay alive during the run; the index holds on
    // to them.
    std::unordered_map<const BlueprintNodeSchema*, std::vector<std::string>> m_paramKeys;
};

// A document without graphs gets a warning and can still compile. If there are graphs, ids must be
// unique, the entry id must be among them, and exactly one must be of kind main.
void Run::validateGraphLayers()
{
    const auto& graphs = m_doc.graphs();
    if (graphs.empty()) {
        warning("compiler_graph_snapshot_missing");
        return;
    }
    StrSet ids;
    int mains = 0;
    bool entryFound = false;
    for (const auto& g : graphs) {
        if (!ids.insert(g.id()).second)
            error("compiler_duplicate_graph_id", {{"graphId", g.id()}});
        if (g.kind() == BlueprintGraphKind::main)
            ++mains;
        entryFound = entryFound || g.id() == m_doc.entryGraphId();
    }
    if (!entryFound)
        error("compiler_entry_graph_missing", {{"graphId", m_doc.entryGraphId()}});
    if (mains != 1)
        error("compiler_main_graph_count_invalid", {{"count", QString::number(mains)}});
}

// Finds the connection that feeds the port behind a param, so that a param error can point to it
// as well. The first match in document order is returned, or nothing if the param has no port or
// the port is unconnected.
std::optional<QString> Run::inlineConstConnection(const BlueprintParamSchema& p, const BlueprintNodeSchema& s,
                                                  const QString& nodeId) const
{
    const QString port = inlineConstInputPort(p.key, s.id);
    if (port.isEmpty())
        return std::nullopt;
    for (const auto& c : m_doc.connections())
        if (c.toNodeId() == nodeId && c.toPortKey() == port)
            return c.id();
    return std::nullopt;
}

// A param key as UTF-8; short ASCII keys stay in the small-string buffer.
std::string utf8Key(const QString& key)
{
    std::string out;
    out.reserve(std::size_t(key.size()));
    for (QChar c : key) {
        // Copying one byte per character is right for ASCII only; the first other character drops
        // the partial copy and converts the entire key.
        if (c.unicode() >= 0x80)
            return key.toStdString();
        out.push_back(char(c.unicode()));
    }
    return out;
}

void Run::validateNodeParams(const BlueprintNodeInstance& node, const BlueprintNodeSchema& schema)
{
    // The schema's param keys as UTF-8, once per schema of the run.
    auto [cached, fresh] = m_paramKeys.try_emplace(&schema);
    if (fresh) {
        cached->second.reserve(schema.params.size());
        for (const auto& p : schema.params)
            cached->second.push_back(utf8Key(p.key));
    }
    const std::vector<std::string>& keys = cached->second;
    for (const auto& kv : node.params()) {
        const boost::json::string_view k = kv.key();
        const std::string_view kk(k.data(), k.size());
        // Stored keys starting with two underscores are accepted without a warning, whatever the
        // schema says.
        if (std::find(keys.begin(), keys.end(), kk) != keys.end() || k.starts_with("__"))
            continue;
        const QString key = QString::fromUtf8(k.data(), qsizetype(k.size()));
        if (isLegacyRemovedChartParam(key, schema.id))
            continue;
        warning("compiler_unknown_node_param", {{"nodeName", schema.name}, {"paramKey", key}}, node.id());
    }
    for (std::size_t pi = 0; pi < schema.params.size(); ++pi) {
        const BlueprintParamSchema& p = schema.params[pi];
        const Json* stored = node.params().if_contains(keys[pi]);
        // A param that is not stored is checked through its schema default, so a default that
        // breaks the type or bounds is reported for the node too.
        const Json& raw = stored ? *stored : p.defaultValue;
        Json rewritten;
        const Json* tested = &raw;
        if (p.key == lit(u"location") || p.key == lit(u"shape")) {
            // Each of the two functions ignores keys that are not its own, so chaining them
            // changes at most one kind of value. The rewritten copy serves the checks below and is
            // not stored in the document.
            rewritten = normalizeLegacyShape(schema.id, p.key, normalizeLegacyMarkerLocation(schema.id, p.key, raw));
            tested = &rewritten;
        }
        if (isEmptyOptionalInlineConstValue(p, schema, raw))
            continue;
        if (!matchesParamType(p.type, *tested, p.options)) {
            error("compiler_param_type_invalid",
                  {{"nodeName", schema.name}, {"paramKey", p.key}, {"expectedType", blueprintName(p.type)}}, node.id(),
                  inlineConstConnection(p, schema, node.id()));
            // A value of the wrong type is reported once and skips the bounds.
            continue;
        }
        // Only a bounded param needs its number.
        if (!p.min.is_number() && !p.max.is_number())
            continue;
        const auto v = asNum(*tested, p.type);
        // Params of other types may carry bounds as well; if their value has no numeric reading,
        // there is nothing to compare.
        if (!v)
            continue;
        // Bounds are inclusive: with a min of 1, the value 1 passes and 0.5 is reported.
        if (p.min.is_number() && v->value < p.min.to_number<double>())
            error("compiler_param_below_min",
                  {{"nodeName", schema.name}, {"paramKey", p.key}, {"value", v->printed()}, {"min", blueprintTextForm(p.min)}},
                  node.id());
        if (p.max.is_number() && v->value > p.max.to_number<double>())
            error("compiler_param_above_max",
                  {{"nodeName", schema.name}, {"paramKey", p.key}, {"value", v->printed()}, {"max", blueprintTextForm(p.max)}},
                  node.id(), inlineConstConnection(p, schema, node.id()));
    }
}

// Requires order nodes to have both an event input and a risk input. It reads flags set by the
// connection loop in compile, so it has to run after that loop.
void Run::validateOrderRiskFlow()
{
    std::vector<int> orders;
    bool anyRisk = false;
    for (const auto& [pos, schema] : m_index.schemaPositions) {
        if (isOrderCategory(*schema))
            orders.push_back(pos);
        anyRisk = anyRisk || schema->isRiskNode;
    }
    if (orders.empty())
        return;
    // With no risk node in the document, one general error replaces a separate message for each
    // order node.
    if (!anyRisk) {
        error("compiler_order_node_without_risk");
        return;
    }
    for (int pos : orders) {
        const QString& id = m_index.order[pos];
        if (!m_hasEventInput[std::size_t(pos)])
            error("compiler_order_node_missing_event_input", {}, id);
        if (!m_hasRiskInput[std::size_t(pos)])
            error("compiler_order_node_missing_risk_input", {}, id);
    }
}

BlueprintCompileResult Run::compile()
{
    const auto& nodes = m_doc.nodes();
    const auto& connections = m_doc.connections();
    // Exceeding a limit adds an error, but the remaining checks still run. The limits in the
    // messages are literal text, so a change to either constant needs a matching edit here.
    if (nodes.size() > std::size_t(BlueprintCompilerService::kMaxNodes))
        error("compiler_node_count_exceeded", {{"limit", "300"}, {"count", QString::number(nodes.size())}});
    if (connections.size() > std::size_t(BlueprintCompilerService::kMaxConnections))
        error("compiler_connection_count_exceeded", {{"limit", "800"}, {"count", QString::number(connections.size())}});
    validateGraphLayers();

    m_index.positions.reserve(nodes.size());
    m_index.entries.reserve(nodes.size());
    for (const auto& node : nodes) {
        // The size of order before the push is the position the new node is about to take. The
        // emplace leaves an existing id untouched, which is how duplicates are noticed.
        const auto [it, fresh] = m_index.positions.emplace(node.id(), int(m_index.order.size()));
        if (!fresh) {
            error("compiler_duplicate_node_id", {{"nodeId", node.id()}}, node.id());
            continue;
        }
        m_index.order.push_back(node.id());
        Indexed entry{&node, m_catalog.schemaForNode(node)};
        if (!entry.schema) {
            error("compiler_schema_not_found", {{"schemaId", node.schemaId()}}, node.id());
        } else {
            validateNodeParams(node, *entry.schema);
            m_index.schemaPositions.push_back({it->second, entry.schema});
        }
        // Nodes without a schema are stored too; skipping them would shift entries against order
        // and break the positions.
        m_index.entries.push_back(std::move(entry));
    }

    const int n = int(m_index.order.size());
    // Runs after the index is complete, since its callback looks up schemas there. The loop below
    // uses its list instead of the document's connections.
    const LegacyOrderRiskConnections normalized =
        normalizeLegacyOrderRiskWiring(connections, [this](const QString& id) { return m_index.schemaOf(id); });
    std::vector<std::vector<std::pair<QString, BlueprintFlowKind>>> portUse(static_cast<std::size_t>(n));
    std::vector<int> degree(std::size_t(n), 0);
    m_hasRiskInput.assign(std::size_t(n), 0);
    m_hasEventInput.assign(std::size_t(n), 0);
    // A connection must pass the checks for ends, ports, flow kind, value type and free input in
    // turn. The first failure drops it, so it adds no edge and no degree, and a node with only
    // dropped connections is also reported as isolated.
    for (const BlueprintConnection* cp : normalized.list) {
        const BlueprintConnection& c = *cp;
        const int fromPos = m_index.positionOf(c.fromNodeId());
        const int toPos = m_index.positionOf(c.toNodeId());
        const SchemaPtr from = fromPos < 0 ? nullptr : m_index.entries[std::size_t(fromPos)].schema;
        const SchemaPtr to = toPos < 0 ? nullptr : m_index.entries[std::size_t(toPos)].schema;
        if (!from || !to) {
            error("compiler_connection_missing_node", {{"connectionId", c.id()}}, {}, c.id());
            continue;
        }
        const QString key = normalizeLegacyInputPort(to->id, c.toPortKey());
        const BlueprintPortSchema* out = from->outputByKey(c.fromPortKey());
        const BlueprintPortSchema* in = to->inputByKey(key);
        if (!out || !in) {
            if (isLegacyChartVisualConnection(c, *from, *to))
                warning("compiler_legacy_chart_connection_ignored",
                        {{"fromNodeId", c.fromNodeId()}, {"fromPortKey", c.fromPortKey()}, {"toNodeId", c.toNodeId()},
                         {"toPortKey", c.toPortKey()}},
                        {}, c.id());
            else
                error("compiler_connection_port_not_found", {{"connectionId", c.id()}}, {}, c.id());
            continue;
        }
        if (c.flowKind() != out->flowKind || c.flowKind() != in->flowKind) {
            error("compiler_connection_flow_kind_mismatch", {{"connectionId", c.id()}}, {}, c.id());
            continue;
        }
        if (c.flowKind() == BlueprintFlowKind::data && !isValueTypeCompatible(out->valueType, in->valueType)) {
            error("compiler_data_type_mismatch_insert_cast",
                  {{"fromType", BlueprintValueTypeLabel::label(out->valueType)},
                   {"toType", BlueprintValueTypeLabel::label(in->valueType)}},
                  {}, c.id());
            continue;
        }
        if (!in->multi) {
            // Use is recorded under the normalized key. If "left" of logic.compare takes one
            // connection, then one to "a" and another to "left" collide here, and the later one is
            // refused.
            auto& used = portUse[std::size_t(toPos)];
            const std::pair<QString, BlueprintFlowKind> use{key, c.flowKind()};
            if (std::find(used.begin(), used.end(), use) != used.end()) {
                error("compiler_input_port_no_multi_connection", {{"nodeId", c.toNodeId()}, {"portKey", c.toPortKey()}},
                      c.toNodeId(), c.id());
                continue;
            }
            used.push_back(use);
        }
        ++degree[std::size_t(fromPos)];
        ++degree[std::size_t(toPos)];
        if (c.flowKind() == BlueprintFlowKind::data) {
            m_data.push_back({fromPos, toPos});
            // The port name alone is not enough: the flag also needs the connection to start at a
            // risk node.
            if (key == lit(u"riskInputs") && from->isRiskNode)
                m_hasRiskInput[std::size_t(toPos)] = 1;
        } else {
            m_events.push_back({fromPos, toPos});
            m_hasEventInput[std::size_t(toPos)] = 1;
        }
    }

    bool anySource = false;
    bool anyGate = false;
    for (const auto& [pos, schema] : m_index.schemaPositions) {
        anySource = anySource || schema->isEventSource;
        anyGate = anyGate || schema->id == lit(u"logic.gate");
    }
    if (!anySource)
        error("compiler_missing_event_source");

    // The loop below walks the document's nodes, where duplicate ids share one position; this flag
    // keeps the warning to one per id.
    std::vector<char> reported(std::size_t(n), 0);
    for (const auto& node : nodes) {
        const int pos = m_index.positionOf(node.id());
        if (degree[std::size_t(pos)] == 0 && !reported[std::size_t(pos)]) {
            reported[std::size_t(pos)] = 1;
            warning("compiler_isolated_node_warning", {}, node.id());
        }
    }

    if (hasCycle(n, m_data))
        error("compiler_data_flow_cycle");
    if (hasCycle(n, m_events)) {
        // A gate anywhere in the document lowers an event cycle to a warning, whereas a data cycle
        // is an error in any case.
        if (anyGate)
            warning("compiler_event_flow_cycle_with_gate");
        else
            error("compiler_event_flow_cycle_missing_gate");
    }
    validateOrderRiskFlow();

    BlueprintCompileResult result;
    // This has to come after the last check, and before the issues are moved into the result
    // below.
    result.success = std::none_of(m_issues.begin(), m_issues.end(),
                                  [](const auto& i) { return i.severity == BlueprintIssueSeverity::error; });
    if (result.success) {
        CompiledBlueprint c;
        c.document = m_doc;
        c.entryGraphId = m_doc.entryGraphId();
        c.dataTopoOrder = topoSort(m_index.order, m_data);
        c.eventSubscriptions = buildEventSubscriptions(m_events, m_index);
        // The default name remains only for a document without graphs. If there are graphs but
        // none has the entry id, validateGraphLayers has already raised an error and this branch
        // is not reached.
        QString graphName = QStringLiteral("Main Graph");
        for (const auto& g : m_doc.graphs()) {
            if (g.id() == m_doc.entryGraphId()) {
                graphName = g.name();
                break;
            }
        }
        c.graphs.push_back({m_doc.entryGraphId(), graphName, BlueprintGraphKind::main, c.dataTopoOrder,
                            c.eventSubscriptions});
        for (const auto& [pos, schema] : m_index.schemaPositions) {
            if (!schema->isRiskNode)
                continue;
            const QString& id = m_index.order[pos];
            c.riskNodeIds.push_back(id);
            // The key view below points into this buffer, so the buffer needs a name and must live
            // until the assignment is done.
            const QByteArray k = id.toUtf8();
            // Takes the params as stored on the node; schema defaults for missing ones are not
            // filled in.
            c.riskRules[std::string_view(k.constData(), std::size_t(k.size()))] =
                m_index.entries[std::size_t(pos)].node->params();
        }
        c.exposedParameters = buildExposedParameters(m_doc, m_index);
        result.compiled = std::move(c);
    }
    // Issues are handed over on success too, since warnings may be present. On failure
    // result.compiled is left unset.
    result.issues = std::move(m_issues);
    return result;
}

} // namespace

BlueprintCompilerService::BlueprintCompilerService(BlueprintNodeCatalog& catalog) : m_catalog(catalog) {}

// Exposes the rule used for data connections, so callers can test a pair of types without
// compiling a document.
bool BlueprintCompilerService::valueTypesCompatible(BlueprintValueType from, BlueprintValueType to)
{
    return isValueTypeCompatible(from, to);
}

BlueprintCompileResult BlueprintCompilerService::compile(const BlueprintDocument& document) const
{
    return Run(document, m_catalog).compile();
}

} // namespace morvi
