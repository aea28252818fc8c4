#pragma once

#include <QString>

#include "global/json.h"

namespace morvi {

// The overlay as it stood at a playback bar: items whose starting anchor lies after the bar are cut off.
namespace BacktestScenePlayback {

// Lists that playback cuts, and the ones that only grow (signed by length and last entry).
bool isItemListKey(std::string_view key);
bool isGrowingListKey(std::string_view key);

bool isVisualAnchorReached(const Json& anchor, qint64 barIndex, qint64 barTimeMs);
bool isVisualItemVisibleAtPlayback(const Json& item, qint64 barIndex, qint64 barTimeMs);
// The number of leading visible items. Items come in time order: from a known visible prefix `hint` taken at
// an earlier or equal bar the scan goes on forward; a smaller bar searches the prefix by halves.
std::size_t visiblePrefix(const JsonArray& items, qint64 barIndex, qint64 barTimeMs, std::size_t hint = 0,
                          bool hintIsEarlierBar = false);

// A new scene map with every item list cut for the bar (table rows are never cut).
JsonObject filterRawSceneForPlayback(const JsonObject& scene, qint64 barIndex, qint64 barTimeMs);
// An order-sensitive hash; lists under growing keys count only their length and last entry.
quint64 visualSceneSignature(const Json& value, std::string_view ownerKey = {});

} // namespace BacktestScenePlayback

} // namespace morvi
