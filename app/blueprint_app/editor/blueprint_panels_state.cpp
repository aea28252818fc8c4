/*
 * Reads and writes the settings a blueprint carries in its metadata, and the node parameters
 * exposed at project level. Metadata setters take the active document, change a copy of its
 * metadata, pass it through normalizeMetadata, hand the new document to the controller and then
 * name the views to refresh. Exposed parameters are entries identified by node id and parameter
 * key, stored alike under customParameters and parameterSchema. Their values can be pushed down
 * into the nodes, or brought up to date from a node edit. No document is cached here; calls ask
 * the controller for the current one or are given one.
 */
#include "blueprint_app/editor/blueprint_panels_state.h"

#include <QDebug>
#include <algorithm>
#include <cmath>

#include "blueprint_app/editor/blueprint_controller.h"
#include "blueprint_app/editor/blueprint_controller_internal.h"
#include "blueprint_app/editor/blueprint_editor_hooks.h"
#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_core/models/version.h"
#include "common/i18n/translation.h"
#include "common/services/account/api_account_service.h"
#include "common/services/config_service.h"
#include "global/service_registry.h"

namespace morvi {

using blueprint_editor::jstr;
using blueprint_editor::lit;
using blueprint_editor::metaText;

// The editor and the run session are kept by reference and have to outlive this object.
BlueprintPanelsState::BlueprintPanelsState(BlueprintController& editor, const BlueprintRunSession& runSession)
    : m_editor(editor)
    , m_run(runSession)
    , m_catalog(BlueprintNodeCatalog::instance())
{
}

namespace {

using Params = QList<QPair<QString, QString>>;

// The pointer leads into the object itself, so it goes stale once keys are added to or erased from
// that object.
const Json* field(const JsonObject& o, std::string_view key)
{
    return o.if_contains(key);
}

// A missing key and a null value both give an empty string; callers cannot tell them apart.
QString textOrEmpty(const JsonObject& o, std::string_view key)
{
    const Json* v = field(o, key);
    return !v || v->is_null() ? QString() : blueprintTextForm(*v);
}

std::optional<double> numberOf(const Json* v)
{
    if (!v)
        return std::nullopt;
    return blueprintJsonDoubleOrNull(*v);
}

// The first present (not null) value among keys of the object.
const Json* firstPresent(std::initializer_list<std::pair<const JsonObject*, std::string_view>> keys)
{
    // The order of the list is the order of precedence. Missing and null fall through to the next
    // pair, but an empty string, 0 or false counts as present: a null leverage at the top and 20
    // in the block gives 20.
    for (const auto& [obj, key] : keys)
        if (const Json* v = obj->if_contains(key); v && !v->is_null())
            return v;
    return nullptr;
}

// Anything not recognised, a missing value included, counts as spot. This differs from
// normalizeProjectMarketScope, where unknown text becomes "all".
QString normalizeMarketType(const Json* v)
{
    const QString t = v ? blueprintTextForm(*v).trimmed().toLower() : QString();
    return t == lit("futures") || t == lit("future") || t == lit("contract") ? lit("futures") : lit("spot");
}

// Text other than USDT or COIN is replaced by the fallback, so with an empty fallback an unknown
// mode is cleared.
QString normalizeContractMode(const Json* v, const QString& fallback)
{
    const QString t = v ? blueprintTextForm(*v).trimmed().toUpper() : QString();
    if (t == lit("USDT") || t == lit("COIN"))
        return t;
    return fallback.trimmed().toUpper();
}

// The clamp comes after the fallback, so the result lies within lo and hi in either case. With the
// leverage limits of 1 and 125, an input of 200 gives 125, 0 gives 1 and a missing value gives 10.
double normalizeRanged(const Json* v, double fallback, double lo, double hi)
{
    return std::clamp(numberOf(v).value_or(fallback), lo, hi);
}

} // namespace

// ---- small shared operations -----------------------------------------------------------------------------------

qint64 BlueprintPanelsState::toInt(const Json& value, qint64 fallback)
{
    if (value.is_int64())
        return value.get_int64();
    if (value.is_uint64())
        return qint64(value.get_uint64());
    // Fractions are cut toward zero: 3.9 gives 3 and -3.9 gives -3. NaN and infinity have no
    // integer form and take the fallback.
    if (value.is_double())
        return std::isfinite(value.get_double()) ? qint64(std::trunc(value.get_double())) : fallback;
    // Text is stricter than a number: "3.5" takes the fallback, although the double 3.5 gives 3.
    // "0x1F" is read as hexadecimal and gives 31; base 10 is named for the rest, so "010" is 10
    // and not octal.
    if (value.is_string()) {
        const QString t = fromJsonString(value.get_string()).trimmed();
        bool ok = false;
        const qint64 n = t.startsWith(lit("0x"), Qt::CaseInsensitive) ? t.mid(2).toLongLong(&ok, 16) : t.toLongLong(&ok, 10);
        return ok ? n : fallback;
    }
    return fallback;
}

std::optional<double> BlueprintPanelsState::tryParseUserDouble(const QString& text)
{
    const QString t = text.trimmed();
    // A lone sign or point is what a field holds while a number is still being typed, so it counts
    // as no value yet.
    if (t.isEmpty() || t == lit("-") || t == lit("+") || t == lit(".") || t == lit("-.") || t == lit("+."))
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// ---- metadata ----------------------------------------------------------------------------------------------------

QString BlueprintPanelsState::normalizeProjectMarketScope(const std::optional<QString>& value)
{
    // Ignores case and surrounding spaces, folds "future" and "contract" into "futures", and turns
    // missing or unknown text into "all".
    const QString t = value.value_or(QString()).trimmed().toLower();
    if (t == lit("spot"))
        return t;
    if (t == lit("futures") || t == lit("future") || t == lit("contract"))
        return lit("futures");
    return lit("all");
}

// Brings metadata into one fixed shape, working on a copy. Keys it does not name pass through
// untouched, which is how displayName and visibility survive. All fallbacks are resolved first,
// and the shared trading settings are then written to the top level and to the execution block, so
// both places agree.
JsonObject BlueprintPanelsState::normalizeMetadata(const JsonObject& metadata) const
{
    JsonObject m = metadata;
    {
        // The mode has to match one of the three words exactly, with no trimming or change of
        // case: "LIVE" becomes "paper", as does a missing mode.
        const QString mode = m.contains("runtimeMode") ? textOrEmpty(m, "runtimeMode") : lit("paper");
        m["runtimeMode"] = jstr(mode == lit("backtest") || mode == lit("paper") || mode == lit("live") ? mode : lit("paper"));
    }
    m["author"] = jstr(textOrEmpty(m, "author"));
    m["description"] = jstr(textOrEmpty(m, "description"));
    // The presence of the key decides, not its value: an unknown text under projectMarketScope
    // becomes "all" and does not fall back to marketScope.
    m["projectMarketScope"] = jstr(normalizeProjectMarketScope(
        m.contains("projectMarketScope") ? metaText(m, "projectMarketScope") : metaText(m, "marketScope")));
    m["packageType"] = "source";
    m["sourceAvailable"] = true;
    // Read before either key is written, then stored under both, so a reader of one list sees the
    // same entries as a reader of the other.
    const JsonArray params = projectCustomParameterMapsFromMetadata(m);
    m["customParameters"] = params;
    m["parameterSchema"] = params;
    eraseKey(m, "permissions");

    // Starts from the existing execution object, so keys in it that are not handled below are
    // kept. Anything that is not an object is replaced by a fresh block.
    JsonObject block;
    if (const Json* e = field(m, "execution"); e && e->is_object())
        block = e->get_object();
    // A reference to m and not a copy. Pointers from firstPresent lead into m or block, so each
    // one is turned into a plain value before those objects are written again.
    const JsonObject& top = m;
    QString accountKey;
    {
        // A blank text at the top level still counts as present, so it hides the block's account
        // and leads to the default account of the run session.
        const Json* v = firstPresent({{&top, "accountKey"}, {&block, "accountKey"}});
        accountKey = v ? blueprintTextForm(*v).trimmed() : QString();
        if (accountKey.isEmpty())
            accountKey = m_run.resolveDefaultExecutionAccountKey().trimmed();
    }
    const QString marketType = normalizeMarketType(firstPresent({{&top, "marketType"}, {&block, "marketType"}, {&top, "type"}}));
    // Futures need a contract mode and fall back to USDT. Spot falls back to empty, yet an
    // explicit USDT or COIN is kept for spot too.
    const QString contractMode = marketType == lit("futures")
                                     ? normalizeContractMode(firstPresent({{&top, "contractMode"}, {&top, "mode"},
                                                                           {&block, "contractMode"}, {&block, "mode"}}),
                                                             lit("USDT"))
                                     : normalizeContractMode(firstPresent({{&top, "contractMode"}, {&top, "mode"},
                                                                           {&block, "contractMode"}, {&block, "mode"}}),
                                                             QString());
    QString interval;
    {
        // The interval is taken from the top level, then the block, then the configured default,
        // and finally "15m", so it does not end up empty.
        const Json* v = firstPresent({{&top, "interval"}, {&block, "interval"}});
        interval = v ? blueprintTextForm(*v).trimmed() : QString();
        if (interval.isEmpty()) {
            auto& registry = ServiceRegistry::instance();
            if (registry.isRegistered<ConfigService>())
                interval = registry.tryFind<ConfigService>()->defaultInterval().value().trimmed();
            if (interval.isEmpty())
                interval = lit("15m");
        }
    }
    // Capital defaults to 10000 and is held between 10 and 1e9; an input of 5 is stored as 10.
    const double capital = normalizeRanged(firstPresent({{&top, "initialCapital"}, {&block, "initialCapital"}}), 10000, 10, 1e9);
    eraseKey(m, "margin");
    eraseKey(block, "margin");
    const double leverage = normalizeRanged(firstPresent({{&top, "leverage"}, {&block, "leverage"}}), 10, 1, 125);
    const Json* direction = firstPresent({{&top, "orderDirectionMode"}, {&block, "orderDirectionMode"}});
    // A missing direction is passed on as a null Json, and any outcome other than reverse is
    // stored as "normal".
    const QString directionName =
        resolveBlueprintTradeMountOrderDirectionMode(direction ? *direction : Json()) == BlueprintTradeMountOrderDirectionMode::reverse
            ? lit("reverse")
            : lit("normal");
    // Fees are read from the execution block alone, each borrowing from the others when absent. A
    // block with just feeBps 5 gives 5 for all three. With just makerFeeBps 1, the taker borrows 1
    // and the general fee falls back to the taker's 1. With just takerFeeBps 4, the maker stays at
    // 2 and the general fee is 4.
    const double maker = normalizeRanged(firstPresent({{&block, "makerFeeBps"}, {&block, "feeBps"}}), 2, 0, 500);
    const double taker = normalizeRanged(firstPresent({{&block, "takerFeeBps"}, {&block, "feeBps"}, {&block, "makerFeeBps"}}), 2, 0, 500);
    const double fee = normalizeRanged(firstPresent({{&block, "feeBps"}, {&block, "takerFeeBps"}}), taker, 0, 500);
    // One writer serves both objects so that they cannot drift apart. The contract mode goes under
    // two keys, contractMode and mode, since both are read above.
    auto writeEight = [&](JsonObject& o) {
        o["accountKey"] = jstr(accountKey);
        o["marketType"] = jstr(marketType);
        o["contractMode"] = jstr(contractMode);
        o["mode"] = jstr(contractMode);
        o["interval"] = jstr(interval);
        o["initialCapital"] = capital;
        o["leverage"] = leverage;
        o["orderDirectionMode"] = jstr(directionName);
    };
    writeEight(m);
    writeEight(block);
    block["feeBps"] = fee;
    block["makerFeeBps"] = maker;
    block["takerFeeBps"] = taker;
    m["execution"] = std::move(block);
    return m;
}

// The callback edits a copy, and normalising comes after it, so whatever it writes is checked like
// stored metadata. Only the blueprint list is refreshed here; callers add the views they affect.
void BlueprintPanelsState::replaceMetadata(const BlueprintDocument& document, const std::function<void(JsonObject&)>& mutate)
{
    JsonObject metadata = document.metadata();
    mutate(metadata);
    BlueprintDocument::Changes c;
    c.metadata = normalizeMetadata(metadata);
    c.updatedAtMs = Clock::instance().epochMs();
    m_editor.replaceDocument(document.copyWith(std::move(c)), false);
    m_editor.update(lit("my_blueprint"));
}

// Without an active blueprint the callback is not run and no view is refreshed.
void BlueprintPanelsState::updateActiveMetadata(const std::function<void(JsonObject&)>& mutate)
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return;
    replaceMetadata(*document, mutate);
    m_editor.update(lit("property"));
    m_editor.update(lit("bottom_panel"));
}

QString BlueprintPanelsState::activeBlueprintName() const
{
    const auto d = m_editor.activeBlueprint();
    return d ? d->name() : QString();
}

QString BlueprintPanelsState::activeBlueprintVersion() const
{
    const auto d = m_editor.activeBlueprint();
    // The stored version is normalised on reading, so the text shown can differ from the text in
    // the document.
    return d ? BlueprintSemVer::normalize(d->version()) : lit("0.1.0");
}

QString BlueprintPanelsState::activeBlueprintAuthor() const
{
    const auto d = m_editor.activeBlueprint();
    return d ? textOrEmpty(d->metadata(), "author") : QString();
}

QString BlueprintPanelsState::activeBlueprintDescription() const
{
    const auto d = m_editor.activeBlueprint();
    return d ? textOrEmpty(d->metadata(), "description") : QString();
}

QString BlueprintPanelsState::activeProjectMarketScope() const
{
    const auto d = m_editor.activeBlueprint();
    if (!d)
        return lit("all");
    // Follows the same key choice as normalizeMetadata, so a document that has not been normalised
    // yet shows the scope it will get once it is.
    return normalizeProjectMarketScope(d->metadata().contains("projectMarketScope") ? metaText(d->metadata(), "projectMarketScope")
                                                                                     : metaText(d->metadata(), "marketScope"));
}

void BlueprintPanelsState::setBlueprintAuthor(const QString& author)
{
    updateActiveMetadata([&](JsonObject& m) { m["author"] = jstr(author.trimmed()); });
}

void BlueprintPanelsState::setBlueprintDescription(const QString& description)
{
    updateActiveMetadata([&](JsonObject& m) { m["description"] = jstr(description.trimmed()); });
}

void BlueprintPanelsState::setProjectMarketScope(const QString& scope)
{
    const QString normalized = normalizeProjectMarketScope(scope);
    // Both sides are in normalised form, so choosing "contract" while "futures" is stored changes
    // nothing and leaves the timestamp alone.
    if (normalized == activeProjectMarketScope())
        return;
    updateActiveMetadata([&](JsonObject& m) { m["projectMarketScope"] = jstr(normalized); });
}

void BlueprintPanelsState::setBlueprintVersionFromRaw(const QString& raw)
{
    const auto document = m_editor.activeBlueprint();
    const QString typed = raw.trimmed();
    // An invalid version is dropped silently: the document stays as it is and no view is
    // refreshed.
    if (!document || !BlueprintSemVer::isValid(typed))
        return;
    const QString version = BlueprintSemVer::normalize(typed);
    // The normalised input is compared with the stored text as it stands, so a stored version in
    // another spelling is rewritten.
    if (version == document->version())
        return;
    BlueprintDocument::Changes c;
    c.version = version;
    c.updatedAtMs = Clock::instance().epochMs();
    m_editor.replaceDocument(document->copyWith(std::move(c)), false);
    m_editor.update(lit("my_blueprint"));
    m_editor.update(lit("property"));
}

void BlueprintPanelsState::renameActiveBlueprint(const QString& newName)
{
    const auto document = m_editor.activeBlueprint();
    const QString name = newName.trimmed();
    if (!document || name.isEmpty() || name == document->name())
        return;
    // When displayName is blank, the display name is taken from the document before the rename and
    // stored, so it is worked out from the old name and not the new one.
    JsonObject metadata = document->metadata();
    if (textOrEmpty(metadata, "displayName").trimmed().isEmpty())
        metadata["displayName"] = jstr(m_editor.blueprintDisplayName(*document));
    BlueprintDocument::Changes c;
    c.name = name;
    c.metadata = normalizeMetadata(metadata);
    c.updatedAtMs = Clock::instance().epochMs();
    m_editor.replaceDocument(document->copyWith(std::move(c)), false);
    m_editor.update(lit("property"));
}

// ---- project parameters ---------------------------------------------------------------------------------------

namespace {

// Joins both parts into the key used to match entries: node "n1" and parameter "period" give
// "n1::period".
QString projectParameterId(const QString& nodeId, const QString& key)
{
    return nodeId + lit("::") + key;
}

// Accepts an entry whose node and parameter are named at its top level or in a nested mapping, and
// writes both forms back. The output starts empty, so keys not handled here are dropped. Without a
// node id or parameter key there is nothing to bind to, and the entry is refused.
std::optional<JsonObject> normalizeProjectCustomParameterMap(const JsonObject& entry)
{
    const JsonObject* mapping = nullptr;
    if (const Json* m = entry.if_contains("mapping"); m && m->is_object())
        mapping = &m->get_object();
    // The top level wins over the mapping. A null there falls through to the mapping, but a blank
    // string does not.
    auto read = [&](std::string_view key) {
        if (const Json* v = entry.if_contains(key); v && !v->is_null())
            return blueprintTextForm(*v).trimmed();
        if (mapping)
            if (const Json* v = mapping->if_contains(key); v && !v->is_null())
                return blueprintTextForm(*v).trimmed();
        return QString();
    };
    const QString nodeId = read("nodeId");
    const QString paramKey = read("paramKey");
    if (nodeId.isEmpty() || paramKey.isEmpty())
        return std::nullopt;
    const QString schemaId = read("nodeSchemaId");
    const QString nodeName = read("nodeName");
    JsonObject out;
    // The id is built anew and a stored one is ignored, so that lookups through projectParameterId
    // match.
    out["id"] = jstr(projectParameterId(nodeId, paramKey));
    out["label"] = jstr(textOrEmpty(entry, "label"));
    out["type"] = jstr(textOrEmpty(entry, "type"));
    // A present value wins even when it is null; defaultValue is used when the value key is
    // missing. Both keys then receive the same result, which keeps them equal from here on.
    Json value;
    if (const Json* v = entry.if_contains("value"))
        value = *v;
    else if (const Json* d = entry.if_contains("defaultValue"))
        value = *d;
    out["value"] = value;
    out["defaultValue"] = value;
    out["description"] = jstr(textOrEmpty(entry, "description"));
    JsonArray options;
    if (const Json* o = entry.if_contains("options"); o && o->is_array())
        for (const Json& item : o->get_array())
            options.push_back(jstr(blueprintTextForm(item)));
    out["options"] = std::move(options);
    // A bound that is not a number is left out of the entry instead of being converted.
    if (const Json* v = entry.if_contains("min"); v && v->is_number())
        out["min"] = *v;
    if (const Json* v = entry.if_contains("max"); v && v->is_number())
        out["max"] = *v;
    JsonObject map;
    map["nodeId"] = jstr(nodeId);
    map["nodeSchemaId"] = jstr(schemaId);
    map["nodeName"] = jstr(nodeName);
    map["paramKey"] = jstr(paramKey);
    out["mapping"] = std::move(map);
    out["nodeId"] = jstr(nodeId);
    out["nodeSchemaId"] = jstr(schemaId);
    out["nodeName"] = jstr(nodeName);
    out["paramKey"] = jstr(paramKey);
    return out;
}

QString entryId(const JsonObject& e)
{
    return textOrEmpty(e, "id");
}

Json entryValue(const JsonObject& e)
{
    if (const Json* v = e.if_contains("value"))
        return *v;
    if (const Json* v = e.if_contains("defaultValue"))
        return *v;
    return {};
}

// node id -> (param key -> value) of the entries.
QHash<QString, QHash<QString, Json>> groupEntryValues(const JsonArray& entries)
{
    // Reads nodeId and paramKey from the entry's top level and does not look into the mapping, so
    // entries should have been normalised first. For a repeated pair the last value wins.
    QHash<QString, QHash<QString, Json>> groups;
    for (const Json& e : entries) {
        if (!e.is_object())
            continue;
        const QString node = textOrEmpty(e.get_object(), "nodeId").trimmed();
        const QString key = textOrEmpty(e.get_object(), "paramKey").trimmed();
        if (node.isEmpty() || key.isEmpty())
            continue;
        groups[node].insert(key, entryValue(e.get_object()));
    }
    return groups;
}

// Lays the given values over a copy of the parameters and keeps the rest. The flag is raised when
// a value differs or is new, and it is not reset here, so the caller has to start it at false.
JsonObject paramsWith(const JsonObject& params, const QHash<QString, Json>& values, bool* changed)
{
    JsonObject out = params;
    for (auto it = values.begin(); it != values.end(); ++it) {
        // The byte array has to stay in a named variable, because the string view below points
        // into its memory.
        const QByteArray k = it.key().toUtf8();
        const std::string_view key(k.constData(), std::size_t(k.size()));
        const Json* current = out.if_contains(key);
        if (!current || *current != it.value()) {
            out[key] = it.value();
            *changed = true;
        }
    }
    return out;
}

} // namespace

JsonArray BlueprintPanelsState::projectCustomParameterMapsFromMetadata(const JsonObject& metadata)
{
    // parameterSchema is consulted only when customParameters is missing. If customParameters is
    // there but is no array, the result is empty.
    const Json* list = metadata.if_contains("customParameters");
    if (!list)
        list = metadata.if_contains("parameterSchema");
    JsonArray out;
    if (!list || !list->is_array())
        return out;
    QSet<QString> seen;
    // Entries that cannot be bound are skipped and the first of several with the same id is kept.
    // Each element of the result is therefore an object with a unique id, which is why callers use
    // get_object() without a test.
    for (const Json& item : list->get_array()) {
        if (!item.is_object())
            continue;
        auto entry = normalizeProjectCustomParameterMap(item.get_object());
        if (!entry)
            continue;
        const QString id = entryId(*entry);
        if (seen.contains(id))
            continue;
        seen.insert(id);
        out.push_back(std::move(*entry));
    }
    return out;
}

std::vector<BlueprintProjectParameterOption> BlueprintPanelsState::optionsForDocument(const BlueprintDocument& document,
                                                                                      bool exposedOnly)
{
    // Index of the exposed entries by id. The loops below walk the nodes and their schemas, so an
    // entry whose node or parameter no longer exists yields no option, and the output follows node
    // order and not entry order.
    QHash<QString, JsonObject> byId;
    for (const Json& e : projectCustomParameterMapsFromMetadata(document.metadata()))
        byId.insert(entryId(e.get_object()), e.get_object());
    std::vector<BlueprintProjectParameterOption> out;
    for (const BlueprintNodeInstance& node : document.nodes()) {
        // A node without a schema in the catalog has no parameter list to offer and is passed
        // over.
        const auto schema = BlueprintNodeCatalog::instance().schemaForNode(node);
        if (!schema)
            continue;
        for (const BlueprintParamSchema& p : schema->params) {
            const auto it = byId.constFind(projectParameterId(node.id(), p.key));
            const bool exposed = it != byId.constEnd();
            if (exposedOnly && !exposed)
                continue;
            BlueprintProjectParameterOption o;
            o.nodeId = node.id();
            o.nodeName = schema->name;
            o.nodeSchemaId = schema->id;
            o.param = p;
            o.exposed = exposed;
            // The entry's label replaces the schema's only if it is not blank; the description
            // follows the same rule.
            const QString label = exposed ? textOrEmpty(*it, "label").trimmed() : QString();
            o.label = label.isEmpty() ? p.label : label;
            const QString desc = exposed ? textOrEmpty(*it, "description").trimmed() : QString();
            o.description = desc.isEmpty() ? p.description : desc;
            // Candidates in order of precedence: the entry's value, its default, the node's own
            // parameter and the schema default. The first that is not null wins: a null entry, 14
            // on the node and 10 in the schema give 14.
            std::vector<Json> candidates;
            if (exposed) {
                if (const Json* v = it->if_contains("value"))
                    candidates.push_back(*v);
                if (const Json* v = it->if_contains("defaultValue"))
                    candidates.push_back(*v);
            }
            const QByteArray k = p.key.toUtf8();
            if (const Json* v = node.params().if_contains(std::string_view(k.constData(), std::size_t(k.size()))))
                candidates.push_back(*v);
            candidates.push_back(p.defaultValue);
            for (const Json& c : candidates)
                if (!c.is_null()) {
                    o.value = c;
                    break;
                }
            out.push_back(std::move(o));
        }
    }
    return out;
}

std::vector<BlueprintProjectParameterOption> BlueprintPanelsState::projectParameterOptions()
{
    // Lists exposed and unexposed parameters alike, for choosing among them;
    // activeProjectParameters() keeps just the exposed ones.
    const auto d = m_editor.activeBlueprint();
    return d ? optionsForDocument(*d, false) : std::vector<BlueprintProjectParameterOption>{};
}

std::vector<BlueprintProjectParameterOption> BlueprintPanelsState::activeProjectParameters()
{
    const auto d = m_editor.activeBlueprint();
    return d ? optionsForDocument(*d, true) : std::vector<BlueprintProjectParameterOption>{};
}

std::vector<BlueprintProjectParameterOption> BlueprintPanelsState::projectParametersForBlueprint(const QString& id)
{
    const auto d = m_editor.blueprintById(id);
    return d ? optionsForDocument(*d, true) : std::vector<BlueprintProjectParameterOption>{};
}

// Common last step of the edits to exposed parameters. With syncNodeParams the entry values are
// also copied into the nodes, and both changes reach the editor in one replaceDocument call, so no
// state with new entries and old node values is shown.
void BlueprintPanelsState::replaceActiveCustomParameters(const JsonArray& entries, const BlueprintDocument& document,
                                                        bool syncNodeParams)
{
    JsonObject metadata = document.metadata();
    // Both keys have to be replaced: normalizeMetadata reads customParameters first and would
    // otherwise bring the old list back.
    metadata["customParameters"] = entries;
    metadata["parameterSchema"] = entries;
    BlueprintDocument::Changes c;
    c.metadata = normalizeMetadata(metadata);
    c.updatedAtMs = Clock::instance().epochMs();
    BlueprintDocument next = document.copyWith(std::move(c));
    if (syncNodeParams) {
        const auto groups = groupEntryValues(entries);
        if (!groups.isEmpty()) {
            bool any = false;
            BlueprintNodeList nodes;
            for (const BlueprintNodeInstance& n : next.nodes()) {
                const auto g = groups.constFind(n.id());
                bool changed = false;
                // A node without entries gets an empty object here, but changed stays false, so
                // that object is dropped and the node goes into the list as it is.
                JsonObject params = g == groups.constEnd() ? JsonObject() : paramsWith(n.params(), *g, &changed);
                if (!changed) {
                    nodes.push_back(n);
                    continue;
                }
                any = true;
                BlueprintNodeInstance::Changes nc;
                nc.params = std::move(params);
                nodes.push_back(n.copyWith(nc));
            }
            // The node list is replaced only when a parameter really differed; otherwise the
            // document keeps its own list.
            if (any) {
                BlueprintDocument::Changes dc;
                dc.nodes = std::move(nodes);
                dc.updatedAtMs = Clock::instance().epochMs();
                next = next.copyWith(std::move(dc));
            }
        }
    }
    m_editor.replaceDocument(next, false);
    m_editor.update(lit("my_blueprint"));
    m_editor.update(lit("property"));
    m_editor.update(lit("canvas"));
    m_editor.update(lit("bottom_panel"));
}

// Adds or removes one entry and returns false if the node, schema or parameter is unknown or the
// state is already as asked. The new entry takes the node's present value, or the schema default
// if the node has none.
bool BlueprintPanelsState::setProjectParameterExposed(const QString& nodeId, const QString& paramKey, bool exposed)
{
    const auto document = m_editor.activeBlueprint();
    const auto node = m_editor.nodeById(nodeId);
    const auto schema = m_editor.schemaByNodeId(nodeId);
    if (!document || !node || !schema || !schema->paramByKey(paramKey))
        return false;
    const BlueprintParamSchema& p = *schema->paramByKey(paramKey);
    const QString id = projectParameterId(nodeId, paramKey);
    const JsonArray entries = projectCustomParameterMapsFromMetadata(document->metadata());
    const bool present = std::any_of(entries.begin(), entries.end(), [&](const Json& e) { return entryId(e.get_object()) == id; });
    if (present == exposed)
        return false;
    // Filtering out the id is what hides a parameter. When exposing, nothing matches and the new
    // entry goes to the end.
    JsonArray next;
    for (const Json& e : entries)
        if (entryId(e.get_object()) != id)
            next.push_back(e);
    if (exposed) {
        JsonObject entry;
        entry["id"] = jstr(id);
        entry["label"] = jstr(p.label);
        entry["type"] = jstr(blueprintName(p.type));
        // Keeps the UTF-8 bytes alive for the string view in the next statement.
        const QByteArray k = paramKey.toUtf8();
        const Json* current = node->params().if_contains(std::string_view(k.constData(), std::size_t(k.size())));
        const Json value = current ? *current : p.defaultValue;
        entry["value"] = value;
        entry["defaultValue"] = value;
        entry["description"] = jstr(p.description);
        JsonArray options;
        for (const QString& o : p.options)
            options.push_back(jstr(o));
        entry["options"] = std::move(options);
        if (!p.min.is_null())
            entry["min"] = p.min;
        if (!p.max.is_null())
            entry["max"] = p.max;
        JsonObject mapping;
        mapping["nodeId"] = jstr(nodeId);
        mapping["nodeSchemaId"] = jstr(schema->id);
        mapping["nodeName"] = jstr(schema->name);
        mapping["paramKey"] = jstr(paramKey);
        entry["mapping"] = mapping;
        entry["nodeId"] = jstr(nodeId);
        entry["nodeSchemaId"] = jstr(schema->id);
        entry["nodeName"] = jstr(schema->name);
        entry["paramKey"] = jstr(paramKey);
        next.push_back(std::move(entry));
    }
    // No sync is needed: a new entry took its value from the node, and hiding a parameter leaves
    // the node's value in place.
    replaceActiveCustomParameters(next, *document, false);
    return true;
}

bool BlueprintPanelsState::updateProjectParameterPresentation(const QString& nodeId, const QString& paramKey,
                                                             const QString& label, const QString& description)
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return false;
    QString newLabel = label.trimmed();
    // A blank label means going back to the schema's label, or to the bare parameter key if the
    // schema or the parameter cannot be found. The label stored by this path is thus not blank
    // unless one of those is.
    if (newLabel.isEmpty()) {
        const auto schema = m_editor.schemaByNodeId(nodeId);
        const BlueprintParamSchema* p = schema ? schema->paramByKey(paramKey) : nullptr;
        newLabel = p ? p->label : paramKey;
    }
    const QString newDescription = description.trimmed();
    const QString id = projectParameterId(nodeId, paramKey);
    bool changed = false;
    JsonArray entries = projectCustomParameterMapsFromMetadata(document->metadata());
    // Edits a local copy of the entries. If no entry has this id, or its texts are already equal,
    // nothing is flagged and the document is left alone.
    for (Json& e : entries) {
        JsonObject& o = e.get_object();
        if (entryId(o) != id || (textOrEmpty(o, "label") == newLabel && textOrEmpty(o, "description") == newDescription))
            continue;
        o["label"] = jstr(newLabel);
        o["description"] = jstr(newDescription);
        changed = true;
    }
    if (!changed)
        return false;
    replaceActiveCustomParameters(entries, *document, false);
    return true;
}

bool BlueprintPanelsState::updateProjectParameterValue(const QString& nodeId, const QString& paramKey, const Json& value)
{
    const auto document = m_editor.activeBlueprint();
    if (!document)
        return false;
    const QString id = projectParameterId(nodeId, paramKey);
    bool changed = false;
    JsonArray entries = projectCustomParameterMapsFromMetadata(document->metadata());
    for (Json& e : entries) {
        JsonObject& o = e.get_object();
        if (entryId(o) != id)
            continue;
        const Json* v = o.if_contains("value");
        const Json* d = o.if_contains("defaultValue");
        // Skipped only if both fields already hold the value, so an entry with just one of them
        // matching is still repaired.
        if (v && d && *v == value && *d == value)
            continue;
        o["value"] = value;
        o["defaultValue"] = value;
        changed = true;
    }
    if (!changed)
        return false;
    // Unlike the edits of labels and exposure, this one has to sync, or the node would keep
    // working with its old value.
    replaceActiveCustomParameters(entries, *document, true);
    return true;
}

Json BlueprintPanelsState::parseParamRawValue(const BlueprintParamSchema& param, const QString& raw)
{
    // Text that does not fit the type gives the schema default, so this function cannot report a
    // failure. typedParamValue covers the numeric cases where the caller has to know.
    switch (param.type) {
    case BlueprintParamType::number: {
        bool ok = false;
        const double v = raw.trimmed().toDouble(&ok);
        return ok && std::isfinite(v) ? Json(v) : param.defaultValue;
    }
    case BlueprintParamType::integer: {
        const Json v = Json(jstr(raw));
        // toInt reports a failure through its fallback, so the smallest 64-bit integer serves as
        // the mark for it. That one number typed by the user is treated as a failure too.
        const qint64 sentinel = std::numeric_limits<qint64>::min();
        const qint64 n = toInt(v, sentinel);
        return n == sentinel ? param.defaultValue : Json(n);
    }
    case BlueprintParamType::boolType:
        // Only the exact lower-case words count; "True" or "1" gives the default.
        if (raw == lit("true"))
            return true;
        if (raw == lit("false"))
            return false;
        return param.defaultValue;
    case BlueprintParamType::text:
        // Text is kept as typed, spaces included.
        return jstr(raw);
    case BlueprintParamType::select:
        // A choice outside the listed options falls back to the default, so an unlisted text is
        // not taken over from the input.
        return param.options.contains(raw) ? Json(jstr(raw)) : param.defaultValue;
    }
    return param.defaultValue;
}

// A typed value from what the user typed; nothing for a number or integer that does not parse.
std::optional<Json> BlueprintPanelsState::typedParamValue(const BlueprintParamSchema& param, const QString& raw)
{
    // Typing "12abc" into a number field gives no value, so the caller can keep the old one;
    // parseParamRawValue would put the default in its place.
    if (param.type == BlueprintParamType::number) {
        const auto v = BlueprintPanelsState::tryParseUserDouble(raw);
        return v ? std::optional<Json>(Json(*v)) : std::nullopt;
    }
    if (param.type == BlueprintParamType::integer) {
        const qint64 sentinel = std::numeric_limits<qint64>::min();
        const qint64 n = BlueprintPanelsState::toInt(Json(jstr(raw.trimmed())), sentinel);
        if (n == sentinel)
            return std::nullopt;
        return Json(n);
    }
    // The other types take the lenient path, where an unlisted option or an odd boolean becomes
    // the default.
    return BlueprintPanelsState::parseParamRawValue(param, raw);
}

bool BlueprintPanelsState::updateProjectParameterValueFromRaw(const QString& nodeId, const QString& raw,
                                                             const BlueprintParamSchema& param)
{
    const std::optional<Json> value = typedParamValue(param, raw);
    // Returns false both for text that does not parse and for a value that is already stored.
    return value && updateProjectParameterValue(nodeId, param.key, *value);
}

// The reverse of the sync into nodes: after an edit of a node parameter it builds metadata whose
// entry carries the new value. The document is not touched; the caller has to store the result. An
// empty optional means that the parameter is not exposed or that its entry already held the value,
// so the metadata can stay as it is.
std::optional<JsonObject> BlueprintPanelsState::buildMetadataWithSyncedProjectParameterValue(
    const BlueprintDocument& document, const BlueprintNodeInstance& node, const QString& key, const Json& value) const
{
    JsonArray entries = projectCustomParameterMapsFromMetadata(document.metadata());
    const QString id = projectParameterId(node.id(), key);
    if (std::none_of(entries.begin(), entries.end(), [&](const Json& e) { return entryId(e.get_object()) == id; }))
        return std::nullopt;
    const auto schema = m_catalog.schemaForNode(node);
    const BlueprintParamSchema* p = schema ? schema->paramByKey(key) : nullptr;
    bool changed = false;
    for (Json& e : entries) {
        JsonObject& o = e.get_object();
        if (entryId(o) != id)
            continue;
        const Json* v = o.if_contains("value");
        const Json* d = o.if_contains("defaultValue");
        if (!v || !d || *v != value || *d != value) {
            o["value"] = value;
            o["defaultValue"] = value;
            changed = true;
        }
        // Brings the entry's names and mapping in line with the current schema. These updates do
        // not raise the flag, so they are kept only when the value changed as well.
        if (schema) {
            o["nodeSchemaId"] = jstr(schema->id);
            o["nodeName"] = jstr(schema->name);
            o["paramKey"] = jstr(key);
            JsonObject mapping;
            // Starts from the existing mapping and then overwrites the four keys that bind the
            // entry.
            if (const Json* m = o.if_contains("mapping"); m && m->is_object())
                mapping = m->get_object();
            mapping["nodeId"] = jstr(node.id());
            mapping["nodeSchemaId"] = jstr(schema->id);
            mapping["nodeName"] = jstr(schema->name);
            mapping["paramKey"] = jstr(key);
            o["mapping"] = std::move(mapping);
        }
        if (p) {
            o["type"] = jstr(blueprintName(p->type));
            JsonArray options;
            for (const QString& opt : p->options)
                options.push_back(jstr(opt));
            o["options"] = std::move(options);
            // A bound the schema no longer has is erased, as an old limit would otherwise stay in
            // the entry.
            if (p->min.is_null())
                eraseKey(o, "min");
            else
                o["min"] = p->min;
            if (p->max.is_null())
                eraseKey(o, "max");
            else
                o["max"] = p->max;
        }
    }
    if (!changed)
        return std::nullopt;
    JsonObject metadata = document.metadata();
    metadata["customParameters"] = entries;
    metadata["parameterSchema"] = entries;
    return normalizeMetadata(metadata);
}

// Returns a document whose nodes carry the project-level values, in the main graph and in the
// subgraphs. It works on copies and does not call the editor, so the active document and its
// timestamp stay as they are.
BlueprintDocument BlueprintPanelsState::applyProjectParameterValuesToDocument(const BlueprintDocument& document) const
{
    const JsonArray entries = projectCustomParameterMapsFromMetadata(document.metadata());
    if (entries.empty())
        return document;
    // Without usable entries the input is returned unchanged, which spares copying the nodes.
    const auto groups = groupEntryValues(entries);
    if (groups.isEmpty())
        return document;
    auto apply = [&](const BlueprintNodeList& list) {
        BlueprintNodeList out;
        for (const BlueprintNodeInstance& n : list) {
            const auto g = groups.constFind(n.id());
            if (g == groups.constEnd()) {
                out.push_back(n);
                continue;
            }
            // Needed for the call to paramsWith; its result is not used, since a node with entries
            // is copied in either case.
            bool changed = false;
            BlueprintNodeInstance::Changes c;
            c.params = paramsWith(n.params(), *g, &changed);
            out.push_back(n.copyWith(c));
        }
        return out;
    };
    // Each subgraph gets a copy with its nodes run through the same function as the main graph, so
    // one entry reaches its node wherever that node sits.
    std::vector<BlueprintSubgraphDocument> graphs;
    for (const BlueprintSubgraphDocument& g : document.graphs())
        graphs.push_back(g.copyWith(apply(g.nodes())));
    BlueprintDocument::Changes c;
    c.nodes = apply(document.nodes());
    c.graphs = std::move(graphs);
    return document.copyWith(std::move(c));
}

std::optional<BlueprintNodeInstance> BlueprintPanelsState::selectedNode() const
{
    // Having an id selected does not promise a node: the lookup returns an optional, and the
    // result can be empty in both cases.
    const auto id = m_editor.state.selectedNodeId.value();
    return id ? m_editor.nodeById(*id) : std::nullopt;
}

BlueprintNodeCatalog::SchemaPtr BlueprintPanelsState::selectedNodeSchema() const
{
    const auto node = selectedNode();
    return node ? m_catalog.schemaForNode(*node) : nullptr;
}

QString BlueprintPanelsState::nodeNoteOf(const QString& nodeId) const
{
    const auto node = m_editor.nodeById(nodeId);
    // An unknown node and a node without a note both give an empty string.
    return node ? node->note() : QString();
}

std::vector<std::pair<BlueprintNodeCategory, std::vector<BlueprintNodeSchema>>> BlueprintPanelsState::groupedNodeSchemas()
{
    std::vector<std::pair<BlueprintNodeCategory, std::vector<BlueprintNodeSchema>>> out;
    // Categories appear in the order in which they are first met, and schemas keep their order
    // within a group. Items are moved out of the returned list, so filteredNodeSchemas has to hand
    // over a list of its own and not a shared one.
    for (BlueprintNodeSchema& s : m_editor.filteredNodeSchemas()) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& g) { return g.first == s.category; });
        if (it == out.end()) {
            out.emplace_back(s.category, std::vector<BlueprintNodeSchema>{});
            // Adding a group can move the whole vector in memory, so the iterator is taken again
            // from the vector before it is used.
            it = std::prev(out.end());
        }
        it->second.push_back(std::move(s));
    }
    return out;
}

void BlueprintPanelsState::setNodeSearchKeyword(const QString& text)
{
    // Just sets the observable state; it neither filters the list nor refreshes a view by name.
    m_editor.state.nodeSearchKeyword.set(text);
}

void BlueprintPanelsState::setNodeCategoryFilter(const std::optional<BlueprintNodeCategory>& category)
{
    m_editor.state.nodeCategoryFilter.set(category);
}

QString BlueprintPanelsState::normalizeBlueprintVisibility(const std::optional<QString>& value)
{
    // Only "protected", in any case and with spaces around it, is kept. Missing or misspelled
    // values become "public".
    return value.value_or(QString()).trimmed().toLower() == lit("protected") ? lit("protected") : lit("public");
}

QString BlueprintPanelsState::activeBlueprintVisibility() const
{
    const auto d = m_editor.activeBlueprint();
    // With no active blueprint the answer is "public", so this result alone does not show that a
    // document is open.
    return normalizeBlueprintVisibility(d ? metaText(d->metadata(), "visibility") : std::nullopt);
}

QStringList BlueprintPanelsState::blueprintVisibilityOptions()
{
    return {lit("public"), lit("protected")};
}

QString BlueprintPanelsState::blueprintVisibilityLabel(const QString& value)
{
    // Normalises first, so unknown text gets the label for public instead of a missing
    // translation.
    return lookUpText(normalizeBlueprintVisibility(value) == lit("protected") ? lit("blueprint_visibility_protected")
                                                                               : lit("blueprint_visibility_public"));
}

void BlueprintPanelsState::setBlueprintVisibility(const QString& value)
{
    const QString normalized = normalizeBlueprintVisibility(value);
    // The document is tested separately because the getter answers "public" even without one. An
    // unchanged choice leaves the document and its timestamp alone.
    if (!m_editor.activeBlueprint() || normalized == activeBlueprintVisibility())
        return;
    updateActiveMetadata([&](JsonObject& m) {
        m["visibility"] = jstr(normalized);
        // normalizeMetadata, which runs after this callback, sets the same two values, so changing
        // them here alone would have no effect.
        m["packageType"] = jstr(lit("source"));
        m["sourceAvailable"] = true;
    });
}

QStringList BlueprintPanelsState::projectMarketScopes()
{
    // These are the three values normalizeProjectMarketScope can return; a new scope has to be
    // added there and in the label lookup as well.
    return {lit("all"), lit("spot"), lit("futures")};
}

QString BlueprintPanelsState::projectMarketScopeLabel(const QString& value)
{
    const QString scope = normalizeProjectMarketScope(value);
    if (scope == lit("spot"))
        return lookUpText(lit("spot_label"));
    if (scope == lit("futures"))
        return lookUpText(lit("futures_label"));
    // Reached for "all", which also covers unknown or empty input after normalising.
    return lookUpText(lit("all_label"));
}

} // namespace morvi
