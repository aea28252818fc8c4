#pragma once

#include <QString>

namespace morvi {

class BlueprintParamSchema;

// Text shown for one option of a select param; only the param's key is read.
QString formatBlueprintSelectOptionLabel(const QString& value, const QString& paramKey);
QString formatBlueprintSelectOptionLabel(const QString& value, const BlueprintParamSchema& param);

} // namespace morvi
