#pragma once

#include "blueprint_core/models/compiled.h"
#include "blueprint_core/services/node_catalog.h"

namespace morvi {

// Validates a blueprint document and compiles it into execution plans. Keeps no state
// between calls; every problem becomes an issue, none is thrown.
class BlueprintCompilerService
{
public:
    static constexpr int kMaxNodes = 300;
    static constexpr int kMaxConnections = 800;

    explicit BlueprintCompilerService(BlueprintNodeCatalog& catalog = BlueprintNodeCatalog::instance());

    BlueprintCompileResult compile(const BlueprintDocument& document) const;
    // Whether an output of the first type may feed an input of the second; the editor's wires follow it.
    static bool valueTypesCompatible(BlueprintValueType from, BlueprintValueType to);

private:
    BlueprintNodeCatalog& m_catalog;
};

} // namespace morvi
