#pragma once

#include <string>

#include "global/json.h"

namespace morvi {

// The values compact and separated by commas, as appendJson writes each.
void appendJsonElements(std::string& out, const Json* first, const Json* last);
// appendJsonNumber through this thread's table of the texts made last, for a text that carries values again.
void appendKnownJsonNumber(std::string& out, double d);
// Room knownJsonNumberTo needs at its buffer.
inline constexpr std::size_t kKnownJsonNumberRoom = 48;
// The text appendKnownJsonNumber appends, written at buf; returns its end.
char* knownJsonNumberTo(char* buf, double d);

} // namespace morvi
