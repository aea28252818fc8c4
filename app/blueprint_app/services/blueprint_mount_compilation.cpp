/*
 * Turns a blueprint document and one trade mount into a compiled blueprint that carries the
 * mount's own account, interval, market, leverage and parameter values. The binding from
 * resolveBlueprintMountRuntimeBinding is an input of compileBlueprintForMount, so it has to be
 * resolved first. The compile step then projects the exposed parameters with the mount's values,
 * writes them and the binding into a copy of the metadata, and either rebuilds a packaged bundle
 * or puts the values into the nodes and compiles. Nothing is remembered between calls, and the
 * document and mount passed in stay as they were.
 */
#include "blueprint_app/services/blueprint_mount_compilation.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <QDir>

#include "blueprint_app/services/blueprint_workspace_service.h"
#include "blueprint_core/models/runtime_bundle.h"
#include "blueprint_core/services/compiler.h"
#include "blueprint_core/services/templates.h"
#include "common/i18n/translation.h"
#include "common/utils/account_key_utils.h"
#include "global/service_registry.h"

namespace morvi {

namespace {

// Stands in for a missing key. It lives at namespace level because fieldOf hands out references to
// it.
const Json kNull;

// The result points into the map or at kNull, so it must not outlive the map and the map must not
// be a temporary. A missing key and an explicit null look the same to the caller.
const Json& fieldOf(const JsonObject& map, std::string_view key)
{
    const Json* v = map.if_contains(key);
    return v ? *v : kNull;
}

// Null becomes an empty string, so callers can test for "not given" with isEmpty() alone.
QString textOf(const Json& v)
{
    return v.is_null() ? QString() : JsonRead::asStr(v);
}

Json text(const QString& s)
{
    return Json(s.toStdString());
}

QString platformOf(const std::optional<Json>& account)
{
    return account ? textOf(JsonRead::field(*account, "platform")).trimmed() : QString();
}

} // namespace

// Gives a copy of the first match, so the order of the accounts decides when several fit. A blank
// key finds nothing, whatever the platform hint.
std::optional<Json> findBlueprintMountAccount(const QString& key, const QString& platformHint,
                                              const std::vector<Json>& accounts)
{
    const QString k = key.trimmed();
    if (k.isEmpty())
        return std::nullopt;
    for (const Json& account : accounts)
        if (AccountKeyUtils::matchesAccount(account, k, platformHint))
            return account;
    return std::nullopt;
}

// Each candidate is trimmed before it is tested, so a blank one counts as missing: with "interval"
// at "  " and the execution's at " 5m ", the result is "5m".
QString resolveBlueprintInterval(const BlueprintDocument& document, const QString& defaultInterval)
{
    const JsonObject& meta = document.metadata();
    QString interval = textOf(fieldOf(meta, "interval")).trimmed();
    if (interval.isEmpty()) {
        const Json& execution = fieldOf(meta, "execution");
        // The metadata may lack "execution" or hold something else there; get_object() needs this
        // check first.
        if (execution.is_object())
            interval = textOf(fieldOf(execution.get_object(), "interval")).trimmed();
    }
    if (!interval.isEmpty())
        return interval;
    const QString fallback = defaultInterval.trimmed();
    return fallback.isEmpty() ? QStringLiteral("1m") : fallback;
}

// Works in three steps: pick the key to run under, refuse a live mount that belongs to another
// account, then find the account's record and compare platforms. The refusals apply to live
// mounts; a paper mount gets a binding in every case.
std::optional<BlueprintMountRuntimeBinding> resolveBlueprintMountRuntimeBinding(const BlueprintDocument& document,
                                                                                const BlueprintTradeMount& mount,
                                                                                const BlueprintMountAccounts& accounts)
{
    const bool live = mount.runtimeMode() == BlueprintTradeMountRuntimeMode::live;
    const QString currentKey = accounts.current ? AccountKeyUtils::resolve(*accounts.current) : QString();
    const QString currentPlatform = platformOf(accounts.current);
    const QString mountKey = mount.accountKey().trimmed();
    // The mount's own key goes before the logged-in account's. For a live mount, both being empty
    // ends the call below, before any comparison.
    const QString workingKey = mountKey.isEmpty() ? currentKey : mountKey;
    if (live && workingKey.isEmpty())
        return std::nullopt;
    const QString mountPlatform = mount.accountPlatform().trimmed();
    // A live mount without a key of its own follows the logged-in account, so there is nothing to
    // compare. The platforms are passed along with the keys because the match depends on both.
    if (live && !mountKey.isEmpty()
        && !AccountKeyUtils::keysReferToSameAccount(mountKey, currentKey, mountPlatform, currentPlatform)) {
        qDebug().noquote() << "[BlueprintLiveRuntime][account-mismatch] mountId=" + mount.id()
                                  + " mountAccountKey=" + mountKey + " mountPlatform=" + mountPlatform
                                  + " currentAccountKey=" + currentKey + " currentPlatform=" + currentPlatform;
        return std::nullopt;
    }
    // A mount with its own key is looked up in the stored accounts, not in the current one.
    // Finding no record is not a refusal: the platform then stays empty and the mount's key is
    // used as it is.
    const std::optional<Json> runtimeAccount
        = mountKey.isEmpty() ? accounts.current : findBlueprintMountAccount(mountKey, mountPlatform, accounts.accounts);
    const QString runtimePlatform = platformOf(runtimeAccount);
    // Platforms are compared without regard to case, and only when both are known: "abc" against
    // "ABC" passes, "abc" against "xyz" stops a live mount, and an empty one on either side
    // passes.
    if (!live || mountPlatform.isEmpty() || runtimePlatform.isEmpty()
        || mountPlatform.toUpper() == runtimePlatform.toUpper()) {
        BlueprintMountRuntimeBinding b;
        // The key resolved from the found record is preferred to the text stored in the mount, so
        // the binding carries the account's own form of it.
        b.accountKey = runtimeAccount ? AccountKeyUtils::resolve(*runtimeAccount) : workingKey;
        if (b.accountKey.isEmpty())
            b.accountKey = QStringLiteral("paper");
        // Comes from the account's record, not from the mount, so it is empty when no record was
        // found even if the mount names a platform.
        b.accountPlatform = runtimePlatform;
        b.interval = resolveBlueprintInterval(document, accounts.defaultInterval);
        b.marketType = mount.marketType();
        return b;
    }
    qDebug().noquote() << "[BlueprintLiveRuntime][platform-mismatch] mountId=" + mount.id() + " accountKey=" + workingKey
                              + " snapshotPlatform=" + mountPlatform + " runtimePlatform=" + runtimePlatform;
    return std::nullopt;
}

QString blueprintMountDisplayName(const BlueprintDocument& document)
{
    const QString shown = textOf(fieldOf(document.metadata(), "displayName")).trimmed();
    if (!shown.isEmpty())
        return shown;
    // A shipped template's copy that was never renamed is named in the language of the moment, as the resource
    // tree names it (its document carries the template's own name).
    if (auto* workspace = tryFind<BlueprintWorkspaceService>()) {
        // The path test below is written with forward slashes, so native separators are converted
        // first. An unknown document gives an empty path, which fails that test.
        const QString path = QDir::fromNativeSeparators(workspace->filePathFor(document.id()).value_or(QString()));
        // All three conditions must hold: the file lies in the template folder, the id has the
        // "tpl_" prefix, and the library knows the id. Otherwise the document's own name is used.
        const QString id = textOf(fieldOf(document.metadata(), "template")).trimmed();
        if (path.contains(QLatin1String("/blueprint/template/")) && id.startsWith(QLatin1String("tpl_"))
            && BlueprintTemplateLibrary::builtInIds().contains(id))
            return lookUpText(QStringLiteral("blueprint_template_") + id.mid(4) + QStringLiteral("_name"));
    }
    if (!document.name().trimmed().isEmpty())
        return document.name().trimmed();
    return lookUpText(QStringLiteral("untitled_blueprint_name"));
}

// A mount set to 20 gives 20 on futures and 1 on another market. The market is a parameter so that
// the binding's value decides.
int blueprintMountRuntimeLeverage(const BlueprintTradeMount& mount, BlueprintTradeMountMarketType market)
{
    return market == BlueprintTradeMountMarketType::futures ? mount.leverage() : 1;
}

// Builds one flat entry for each distinct node and parameter pair, in list order. Entries that are
// not objects, or lack either id, are left out.
JsonArray projectBlueprintParameterMapsWithMountValues(const JsonObject& metadata, const BlueprintTradeMount& mount)
{
    JsonArray out;
    const Json& custom = fieldOf(metadata, "customParameters");
    // Only an absent or null "customParameters" falls back to the older list. An empty array there
    // counts as given and yields no parameters.
    const Json& list = custom.is_null() ? fieldOf(metadata, "parameterSchema") : custom;
    if (!list.is_array())
        return out;
    QSet<QString> seen;
    for (const Json& element : list.get_array()) {
        if (!element.is_object())
            continue;
        const JsonObject& entry = element.get_object();
        const Json& mappingValue = fieldOf(entry, "mapping");
        // An entry without a mapping object serves as its own mapping, so the ids can stand
        // directly in the entry.
        const JsonObject& mapping = mappingValue.is_object() ? mappingValue.get_object() : entry;
        // The entry's own id, else (absent or null) the mapping's.
        const auto pick = [&](std::string_view key) {
            // Only null or absence falls through to the mapping. An empty string in the entry is
            // taken as it is, and the entry is then skipped below.
            const Json* v = entry.if_contains(key);
            return textOf(v && !v->is_null() ? *v : fieldOf(mapping, key)).trimmed();
        };
        const QString nodeId = pick("nodeId");
        const QString paramKey = pick("paramKey");
        // This is also the key under which the mount stores its values: node "n1" with parameter
        // "period" gives "n1::period". A change to the format would cut the mount's saved values
        // off from their parameters.
        const QString id = nodeId + QStringLiteral("::") + paramKey;
        if (nodeId.isEmpty() || paramKey.isEmpty() || seen.contains(id))
            continue;
        // The first entry for a pair wins; later duplicates are dropped.
        seen.insert(id);
        Json value;
        // The mount's value goes before the entry's "value", and that before "defaultValue".
        // Presence decides, not content, so a stored null also wins. With 14 as default, 20 in the
        // entry and 30 in the mount, the result is 30.
        if (const Json* chosen = mount.parameterValues().if_contains(id.toStdString()))
            value = *chosen;
        else if (const Json* own = entry.if_contains("value"))
            value = *own;
        else
            value = fieldOf(entry, "defaultValue");
        JsonObject projected = entry;
        projected["id"] = text(id);
        projected["nodeId"] = text(nodeId);
        projected["paramKey"] = text(paramKey);
        projected["value"] = value;
        // The default is overwritten too, so a reader that looks at either field gets the mount's
        // value.
        projected["defaultValue"] = value;
        // The trimmed ids are written back into the mapping as well, so both places name the same
        // node and parameter.
        JsonObject mappingCopy = mapping;
        mappingCopy["nodeId"] = text(nodeId);
        mappingCopy["paramKey"] = text(paramKey);
        projected["mapping"] = std::move(mappingCopy);
        out.push_back(std::move(projected));
    }
    return out;
}

// Starts from a full copy, so keys not set here survive. The mount and binding values are written
// twice, at the top level and under "execution", and the two sets must stay equal when a field is
// added or changed.
JsonObject blueprintMetadataForMount(const JsonObject& metadata, const BlueprintTradeMount& mount,
                                     const JsonArray& parameters, const BlueprintMountRuntimeBinding& binding)
{
    const int leverage = blueprintMountRuntimeLeverage(mount, binding.marketType);
    const QString direction = blueprintTradeMountName(mount.orderDirectionMode());
    const QString market = blueprintTradeMountName(binding.marketType);
    JsonObject out = metadata;
    out["runtimeMode"] = text(blueprintTradeMountName(mount.runtimeMode()));
    out["mountId"] = text(mount.id());
    out["symbol"] = text(mount.symbol());
    out["orderDirectionMode"] = text(direction);
    // One number goes under three names, here and again in the execution. A mount with leverage 10
    // on a market other than futures writes 1 in all of them.
    out["leverage"] = leverage;
    out["lever"] = leverage;
    out["mountLeverage"] = leverage;
    out["accountKey"] = text(binding.accountKey);
    out["marketType"] = text(market);
    out["interval"] = text(binding.interval);
    out["customParameters"] = parameters;
    out["parameterSchema"] = parameters;
    const Json& executionValue = fieldOf(metadata, "execution");
    // Existing execution settings are kept and overlaid; anything other than an object is replaced
    // by a new one.
    JsonObject execution = executionValue.is_object() ? executionValue.get_object() : JsonObject();
    execution["accountKey"] = text(binding.accountKey);
    execution["marketType"] = text(market);
    execution["interval"] = text(binding.interval);
    execution["mountId"] = text(mount.id());
    execution["symbol"] = text(mount.symbol());
    execution["orderDirectionMode"] = text(direction);
    execution["leverage"] = leverage;
    execution["lever"] = leverage;
    execution["mountLeverage"] = leverage;
    out["execution"] = std::move(execution);
    return out;
}

// Collects the values by node id first, then rebuilds the main nodes and those of each subgraph in
// one pass. An id that matches no node has no effect.
BlueprintDocument applyBlueprintParameterMapsToDocument(const BlueprintDocument& document, const JsonArray& parameters)
{
    QHash<QString, JsonObject> overrides;
    for (const Json& p : parameters) {
        if (!p.is_object())
            continue;
        const JsonObject& map = p.get_object();
        const QString nodeId = textOf(fieldOf(map, "nodeId"));
        const QString paramKey = textOf(fieldOf(map, "paramKey"));
        if (nodeId.isEmpty() || paramKey.isEmpty())
            continue;
        const Json* value = map.if_contains("value");
        // "value" wins when the key is present, even if it holds null. A repeated pair overwrites
        // the earlier one, unlike in the projection, which keeps the first.
        overrides[nodeId][paramKey.toStdString()] = value ? *value : fieldOf(map, "defaultValue");
    }
    if (overrides.isEmpty())
        return document;
    const auto apply = [&](const BlueprintNodeList& nodes) {
        BlueprintNodeList out = nodes;
        for (BlueprintNodeInstance& n : out) {
            const auto it = overrides.constFind(n.id());
            if (it == overrides.cend() || it->empty())
                continue;
            // Overrides are merged into the node's present params, so parameters that are not
            // exposed keep their values.
            JsonObject params = n.params();
            for (const auto& kv : *it)
                params[kv.key()] = kv.value();
            n = n.copyWith({.params = std::move(params)});
        }
        return out;
    };
    std::vector<BlueprintSubgraphDocument> graphs;
    graphs.reserve(document.graphs().size());
    // Nodes inside subgraphs can be exposed as well, so the same overrides are applied to every
    // graph.
    for (const BlueprintSubgraphDocument& g : document.graphs())
        graphs.push_back(g.copyWith(apply(g.nodes())));
    BlueprintDocument::Changes c;
    c.nodes = apply(document.nodes());
    c.graphs = std::move(graphs);
    return document.copyWith(c);
}

// The metadata is made before the two ways part, so a packaged and a freshly compiled blueprint
// carry the same mount fields.
std::optional<CompiledBlueprint> compileBlueprintForMount(const BlueprintDocument& document,
                                                          const BlueprintTradeMount& mount,
                                                          const BlueprintMountRuntimeBinding& binding,
                                                          const BlueprintCompilerService& compiler,
                                                          std::vector<BlueprintCompileIssue>* issues)
{
    const JsonArray parameters = projectBlueprintParameterMapsWithMountValues(document.metadata(), mount);
    const JsonObject metadata = blueprintMetadataForMount(document.metadata(), mount, parameters, binding);
    const Json& bundleValue = fieldOf(document.metadata(), "runtimeBundle");
    // A packaged blueprint does not go through the compiler: the parameters are given to the
    // bundle itself. A bundle that cannot be read ends the call without adding an issue.
    if (bundleValue.is_object()) {
        std::optional<BlueprintRuntimeBundle> bundle = BlueprintRuntimeBundle::fromJson(bundleValue.get_object());
        if (!bundle)
            return std::nullopt;
        CompiledBlueprint compiled = bundle->toCompiledBlueprint(parameters);
        BlueprintDocument::Changes c;
        c.metadata = metadata;
        // The bundle brings its own document, so the mount's metadata has to be put on it
        // afterwards.
        compiled.document = compiled.document.copyWith(c);
        return compiled;
    }
    BlueprintDocument::Changes c;
    c.metadata = metadata;
    // The values must be in the nodes before compiling, because the compiler is handed nothing but
    // this document.
    const BlueprintDocument prepared = applyBlueprintParameterMapsToDocument(document, parameters).copyWith(c);
    BlueprintCompileResult result = compiler.compile(prepared);
    if (!result.success || !result.compiled) {
        // Only errors are passed on; issues of other severities are dropped, and on success none
        // are reported at all.
        if (issues)
            for (const BlueprintCompileIssue& i : result.issues)
                if (i.severity == BlueprintIssueSeverity::error)
                    issues->push_back(i);
        return std::nullopt;
    }
    return std::move(result.compiled);
}

} // namespace morvi
