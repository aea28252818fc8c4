#pragma once

#include <vector>

#include <QString>

#include "global/json.h"

namespace morvi {

// The exchange catalogue: one string-keyed record per exchange.
namespace TradePlatform {

// The five records in catalogue order; each holds at least "name" and "value".
const std::vector<Json>& entries();
// True when the text equals, exactly, the "value" of one of the records.
bool isPlatformValue(const QString& value);

} // namespace TradePlatform

} // namespace morvi
