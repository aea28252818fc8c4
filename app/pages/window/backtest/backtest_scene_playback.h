#pragma once

#include <QString>

#include "blueprint_app/execution/scene_list_columns.h"
#include "global/json.h"

namespace morvi {

// The overlay as it stood at a playback bar: items whose starting anchor lies after the bar are cut off.
namespace BacktestScenePlayback {

// Lists that playback cuts, and the ones that only grow (signed by length and last entry).
bool isItemListKey(std::string_view key);
bool isGrowingListKey(std::string_view key);

bool isVisualAnchorReached(const Json& anchor, qint64 barIndex, qint64 barTimeMs);
bool isVisualItemVisibleAtPlayback(const Json& item, qint64 barIndex, qint64 barTimeMs);
// The number of leading visible items. From a known visible prefix `hint` taken at an earlier or equal bar the
// scan goes on forward; otherwise it starts at the first item.
std::size_t visiblePrefix(const replay_progress::SceneListView& items, qint64 barIndex, qint64 barTimeMs,
                          std::size_t hint = 0, bool hintIsEarlierBar = false);
std::size_t visiblePrefix(const JsonArray& items, qint64 barIndex, qint64 barTimeMs, std::size_t hint = 0,
                          bool hintIsEarlierBar = false);

// A new scene map with every item list cut for the bar (table rows are never cut).
// The scene's lists may stand as marks of columns (see SceneListView; null: all plain).
JsonObject filterRawSceneForPlayback(const JsonObject& scene, qint64 barIndex, qint64 barTimeMs,
                                     const replay_progress::SceneListColumns* columns = nullptr);
// An order-sensitive hash; lists under growing keys count only their length and last entry. A list standing as a
// mark of one of columns signs as the list.
quint64 visualSceneSignature(const Json& value, std::string_view ownerKey = {},
                             const replay_progress::SceneListColumns* columns = nullptr);

} // namespace BacktestScenePlayback

} // namespace morvi
