#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_core/models/compiled.h"
#include "blueprint_core/models/graph.h"
#include "global/json.h"

namespace morvi {

class BlueprintCompilerService;

// With which account, exchange and interval a mount runs.
struct BlueprintMountRuntimeBinding
{
    QString accountKey;  // "paper" for a paper mount without any account
    QString accountPlatform;
    QString interval;
    BlueprintTradeMountMarketType marketType = BlueprintTradeMountMarketType::futures;
    bool operator==(const BlueprintMountRuntimeBinding&) const = default;
};

// What the binding reads of the app: the logged-in account, the stored accounts and the default interval.
struct BlueprintMountAccounts
{
    std::optional<Json> current;
    std::vector<Json> accounts;
    QString defaultInterval;
};

// None when the mount cannot run with these accounts: a live mount without any account, on another account than
// the logged-in one, or on a platform other than its account's (each said in a debug line).
std::optional<BlueprintMountRuntimeBinding> resolveBlueprintMountRuntimeBinding(const BlueprintDocument& document,
                                                                                const BlueprintTradeMount& mount,
                                                                                const BlueprintMountAccounts& accounts);
std::optional<Json> findBlueprintMountAccount(const QString& key, const QString& platformHint,
                                              const std::vector<Json>& accounts);
// The metadata's "interval", else its execution's, else the default interval, else "1m".
QString resolveBlueprintInterval(const BlueprintDocument& document, const QString& defaultInterval);
// The mount's runtime leverage: its leverage on futures, else 1.
// The name a mount shows for its blueprint: the document's display name, else a shipped template's copy never
// renamed in the language of the moment, else the document's name, else the untitled name.
QString blueprintMountDisplayName(const BlueprintDocument& document);

int blueprintMountRuntimeLeverage(const BlueprintTradeMount& mount, BlueprintTradeMountMarketType market);

// The document's exposed parameters ("customParameters", older "parameterSchema") with the mount's values.
JsonArray projectBlueprintParameterMapsWithMountValues(const JsonObject& metadata, const BlueprintTradeMount& mount);
JsonObject blueprintMetadataForMount(const JsonObject& metadata, const BlueprintTradeMount& mount,
                                     const JsonArray& parameters, const BlueprintMountRuntimeBinding& binding);
BlueprintDocument applyBlueprintParameterMapsToDocument(const BlueprintDocument& document, const JsonArray& parameters);
// The mount's compiled blueprint (rebuilt from its runtime package when the document carries one), or none when
// it does not compile; then the errors that stopped it are added to `issues` when given.
std::optional<CompiledBlueprint> compileBlueprintForMount(const BlueprintDocument& document,
                                                          const BlueprintTradeMount& mount,
                                                          const BlueprintMountRuntimeBinding& binding,
                                                          const BlueprintCompilerService& compiler,
                                                          std::vector<BlueprintCompileIssue>* issues = nullptr);

} // namespace morvi
