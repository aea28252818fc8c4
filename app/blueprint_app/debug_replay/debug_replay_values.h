#pragma once

#include <vector>

#include "global/json.h"

namespace morvi {

// Lenient readers of the replay's runtime state: numbers may come as texts, bad elements are dropped.
namespace DebugReplayValues {

// A number's integer part, a text's parsed integer, else the fallback.
qint64 toInt(const Json& value, qint64 fallback);
// Elements read with toInt(-1), keeping only values of 0 or more; anything but a list gives nothing.
std::vector<qint64> toIntList(const Json& value);
// A number, a parsed text, else NaN.
double toDouble(const Json& value);
// Elements read with toDouble, keeping only finite values.
std::vector<double> toDoubleList(const Json& value);
// true, a non-zero number, or the texts "true" and "1" in any case.
bool isTruthy(const Json& value);

} // namespace DebugReplayValues

// The ruler's labelled bars of a timeline of n bars: at most ten, first and last always among them.
std::vector<int> debugTimelineTickIndexes(int n);

} // namespace morvi
