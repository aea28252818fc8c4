#pragma once

#include <string>

#include "global/json.h"

namespace morvi {

// The values compact and separated by commas, as appendJson writes each.
void appendJsonElements(std::string& out, const Json* first, const Json* last);

} // namespace morvi
