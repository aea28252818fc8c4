#pragma once

#include <vector>

#include "blueprint_app/editor/blueprint_execution_models.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"
#include "global/rx.h"

namespace morvi {

// Turns the order intents of a replay's passes into trade rows: one row per opening fill, newest first,
// completed in place when its position is closed. Stateless: all state is the list it is given.
class BlueprintOrderRecordReducer
{
public:
    static bool shouldRecordOrderIntent(const BlueprintRuntimeOrderIntent& intent);
    static BlueprintOrderRecord buildOrderRecord(const BlueprintRuntimeOrderIntent& intent, qint64 passTimeMs);
    // Applies one intent to the rows; returns whether they changed.
    static bool appendOrderRecord(const BlueprintRuntimeOrderIntent& intent, qint64 passTimeMs,
                                  std::vector<BlueprintOrderRecord>& records);
    static void appendOrderRecord(const BlueprintRuntimeOrderIntent& intent, qint64 passTimeMs,
                                  RxList<BlueprintOrderRecord>& records);
    static bool matchesAddPositionLabel(const QString& label);

private:
    static bool appendCloseRecord(const BlueprintOrderRecord& close, const QString& closingSide,
                                  std::vector<BlueprintOrderRecord>& records);
};

} // namespace morvi
