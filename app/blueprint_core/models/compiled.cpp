/*
 * Turns compiled blueprints, their graphs and their exposed parameters into JSON and back. Reading
 * goes from the outside in: CompiledBlueprint::fromJson reads the document, then hands graph and
 * parameter objects to their own fromJson, and the first failure ends the whole read with nullopt
 * and a message in the caller's error string. Absent or null members become empty or default
 * values, and text members accept other kinds through their text form, whereas lists, maps and
 * limits of the wrong kind are errors.
 */
#include "blueprint_core/models/compiled.h"

#include <cmath>

#include "blueprint_core/models/json_text.h"

namespace morvi {

namespace {

JsonArray textArray(const QStringList& items)
{
    JsonArray a;
    a.reserve(std::size_t(items.size()));
    for (const QString& s : items)
        a.push_back(jsonText(s));
    return a;
}

JsonObject subscriptionsJson(const BlueprintEventSubscriptions& subs)
{
    JsonObject o;
    o.reserve(std::size_t(subs.size()));
    for (const auto& [id, list] : subs) {
        const QByteArray k = id.toUtf8();
        // The string_view points into k, so k must live until the member is stored. JSON member
        // names are unique: if the list holds the same id twice, the later entry replaces the
        // earlier one in the output.
        o[std::string_view(k.constData(), std::size_t(k.size()))] = textArray(list);
    }
    return o;
}

// Null is caught first so that it reads as empty text and not as the text form of null.
QString text(const Json& v) { return v.is_null() ? QString() : blueprintTextForm(v); }

QString textKey(const JsonObject& o, std::string_view key)
{
    const Json* v = o.if_contains(key);
    return v ? text(*v) : QString();
}

// Always returns false, so a reader can set the message and leave in one return statement. A null
// error pointer means the caller doesn't want the message.
bool fail(QString* error, const QString& what)
{
    if (error)
        *error = what;
    return false;
}

// Absent or null: ok and empty. An array: each element as text. Anything else: a format error.
bool readTextArray(const JsonObject& o, std::string_view key, QStringList* out, QString* error)
{
    const Json* v = o.if_contains(key);
    if (!v || v->is_null())
        return true;
    if (!v->is_array())
        return fail(error, QStringLiteral("%1 is not an array").arg(QString::fromUtf8(key.data(), qsizetype(key.size()))));
    // Null elements become empty strings and are not skipped, so the other elements keep their
    // positions.
    for (const Json& item : v->get_array())
        out->push_back(text(item));
    return true;
}

// Entries are appended in the object's own order. A null value gives the id an empty list, while
// any other value that is not an array fails the read.
bool readSubscriptions(const JsonObject& o, BlueprintEventSubscriptions* out, QString* error)
{
    const Json* v = o.if_contains("eventSubscriptions");
    if (!v || v->is_null())
        return true;
    if (!v->is_object())
        return fail(error, QStringLiteral("eventSubscriptions is not an object"));
    for (const auto& kv : v->get_object()) {
        QStringList list;
        if (kv.value().is_array()) {
            for (const Json& item : kv.value().get_array())
                list.push_back(text(item));
        } else if (!kv.value().is_null()) {
            return fail(error, QStringLiteral("eventSubscriptions value is not an array"));
        }
        out->push_back({QString::fromUtf8(kv.key().data(), qsizetype(kv.key().size())), list});
    }
    return true;
}

// On an absent or null member *out is left alone, so a freshly made parameter keeps its null
// limit. The number is copied as JSON, which keeps its integer or floating kind.
bool readOptionalNumber(const JsonObject& o, std::string_view key, Json* out, QString* error)
{
    const Json* v = o.if_contains(key);
    if (!v || v->is_null())
        return true;
    if (!v->is_number())
        return fail(error, QStringLiteral("min/max is not a number"));
    *out = *v;
    return true;
}

} // namespace

JsonObject BlueprintExposedParameter::toJson() const
{
    JsonObject o;
    o.emplace("nodeId", jsonText(nodeId));
    o.emplace("nodeName", jsonText(nodeName));
    o.emplace("nodeSchemaId", jsonText(nodeSchemaId));
    o.emplace("paramKey", jsonText(paramKey));
    o.emplace("label", jsonText(label));
    o.emplace("type", jsonText(type));
    o.emplace("value", value);
    o.emplace("defaultValue", defaultValue);
    o.emplace("description", jsonText(description));
    o.emplace("options", textArray(options));
    // A limit that is not a number is left out, and readOptionalNumber turns the missing member
    // back into null.
    if (min.is_number())
        o.emplace("min", min);
    if (max.is_number())
        o.emplace("max", max);
    return o;
}

std::optional<BlueprintExposedParameter> BlueprintExposedParameter::fromJson(const JsonObject& o, QString* error)
{
    BlueprintExposedParameter p;
    p.nodeId = textKey(o, "nodeId");
    p.nodeName = textKey(o, "nodeName");
    p.nodeSchemaId = textKey(o, "nodeSchemaId");
    p.paramKey = textKey(o, "paramKey");
    p.label = textKey(o, "label");
    p.type = textKey(o, "type");
    p.description = textKey(o, "description");
    if (const Json* v = o.if_contains("value"))
        p.value = *v;
    if (const Json* v = o.if_contains("defaultValue"))
        p.defaultValue = *v;
    // The checks stop at the first failure, so error describes that one, and the partly filled
    // parameter is discarded.
    if (!readTextArray(o, "options", &p.options, error) || !readOptionalNumber(o, "min", &p.min, error)
        || !readOptionalNumber(o, "max", &p.max, error))
        return std::nullopt;
    return p;
}

JsonObject CompiledBlueprintGraph::toJson() const
{
    JsonObject o;
    o.emplace("graphId", jsonText(graphId));
    o.emplace("graphName", jsonText(graphName));
    o.emplace("kind", jsonText(blueprintName(kind)));
    o.emplace("dataTopoOrder", textArray(dataTopoOrder));
    o.emplace("eventSubscriptions", subscriptionsJson(eventSubscriptions));
    return o;
}

std::optional<CompiledBlueprintGraph> CompiledBlueprintGraph::fromJson(const JsonObject& o, QString* error)
{
    CompiledBlueprintGraph g;
    g.graphId = textKey(o, "graphId");
    g.graphName = textKey(o, "graphName");
    // A missing or unknown kind name falls back to main and doesn't fail the read.
    g.kind = blueprintGraphKindByName(textKey(o, "kind")).value_or(BlueprintGraphKind::main);
    if (!readTextArray(o, "dataTopoOrder", &g.dataTopoOrder, error) || !readSubscriptions(o, &g.eventSubscriptions, error))
        return std::nullopt;
    return g;
}

// Searches in list order and returns the first match; an id that is not listed gives an empty
// list.
QStringList CompiledBlueprint::subscriptionsOf(const QString& sourceId) const
{
    for (const auto& [id, list] : eventSubscriptions)
        if (id == sourceId)
            return list;
    return {};
}

JsonObject CompiledBlueprint::toJson() const
{
    JsonObject o;
    o.emplace("document", document.toJson());
    o.emplace("entryGraphId", jsonText(entryGraphId));
    JsonArray g;
    for (const auto& graph : graphs)
        g.push_back(graph.toJson());
    o.emplace("graphs", std::move(g));
    o.emplace("dataTopoOrder", textArray(dataTopoOrder));
    o.emplace("eventSubscriptions", subscriptionsJson(eventSubscriptions));
    o.emplace("riskNodeIds", textArray(riskNodeIds));
    o.emplace("riskRules", riskRules);
    JsonArray e;
    for (const auto& p : exposedParameters)
        e.push_back(p.toJson());
    o.emplace("exposedParameters", std::move(e));
    return o;
}

std::optional<CompiledBlueprint> CompiledBlueprint::fromJson(const JsonObject& o, QString* error)
{
    CompiledBlueprint c;
    const Json* doc = o.if_contains("document");
    if (doc && !doc->is_null() && !doc->is_object()) {
        fail(error, QStringLiteral("document is not an object"));
        return std::nullopt;
    }
    // An absent or null document is read from an empty object, which yields a document with
    // default values. Its update time then falls back to the current clock, so two such reads can
    // compare unequal.
    c.document = BlueprintDocument::fromJson(doc && doc->is_object() ? doc->get_object() : JsonObject{});
    c.entryGraphId = textKey(o, "entryGraphId");
    if (const Json* v = o.if_contains("graphs"); v && !v->is_null()) {
        if (!v->is_array()) {
            fail(error, QStringLiteral("graphs is not an array"));
            return std::nullopt;
        }
        for (const Json& item : v->get_array()) {
            // Elements that are not objects are skipped silently, but an object with a bad member
            // inside fails the whole blueprint.
            if (!item.is_object())
                continue;
            auto g = CompiledBlueprintGraph::fromJson(item.get_object(), error);
            if (!g)
                return std::nullopt;
            c.graphs.push_back(std::move(*g));
        }
    }
    if (!readTextArray(o, "dataTopoOrder", &c.dataTopoOrder, error) || !readSubscriptions(o, &c.eventSubscriptions, error)
        || !readTextArray(o, "riskNodeIds", &c.riskNodeIds, error))
        return std::nullopt;
    if (const Json* v = o.if_contains("riskRules"); v && !v->is_null()) {
        if (!v->is_object()) {
            fail(error, QStringLiteral("riskRules is not an object"));
            return std::nullopt;
        }
        for (const auto& kv : v->get_object()) {
            // A null rule is kept as an empty object so that its node id stays in the map.
            if (kv.value().is_null()) {
                c.riskRules[kv.key()] = JsonObject{};
            } else if (kv.value().is_object()) {
                c.riskRules[kv.key()] = kv.value();
            } else {
                fail(error, QStringLiteral("riskRules value is not an object"));
                return std::nullopt;
            }
        }
    }
    if (const Json* v = o.if_contains("exposedParameters"); v && !v->is_null()) {
        if (!v->is_array()) {
            fail(error, QStringLiteral("exposedParameters is not an array"));
            return std::nullopt;
        }
        for (const Json& item : v->get_array()) {
            if (!item.is_object())
                continue;
            // Same policy as for graphs: a malformed object ends the read, and error already holds
            // the message set by the parameter's reader.
            auto p = BlueprintExposedParameter::fromJson(item.get_object(), error);
            if (!p)
                return std::nullopt;
            c.exposedParameters.push_back(std::move(*p));
        }
    }
    return c;
}

} // namespace morvi
