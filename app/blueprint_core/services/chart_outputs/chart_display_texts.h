#pragma once

// The scalar a display text is made from.

#include <string>

#include "global/json.h"

namespace morvi::chart_outputs {

// The value chartDisplayText(v) reads its text from: v itself, or the entry of a list or map it stands for,
// followed down to a scalar (or to a list or map that stands for none). The text depends on that value alone.
const Json& chartDisplayScalar(const Json& v);
// chartDisplayTextUtf8 of a value whose display scalar is `scalar`, from that scalar.
std::string chartDisplayScalarTextUtf8(const Json& scalar);
// The same text written over `text`, in its buffer where it fits.
void chartDisplayScalarTextUtf8(const Json& scalar, std::string& text);

} // namespace morvi::chart_outputs
