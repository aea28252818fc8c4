#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "blueprint_app/execution/scene_list_columns.h"
#include "global/json.h"

namespace morvi {

// Where the replay's cursor stands and how far back the chart's history reaches.
struct DebugPlaybackWindow
{
    qint64 displayEndIndex = -1;   // the shown bar
    qint64 displayTimeMs = 0;      // its time
    qint64 windowStartBar = 0;     // first bar of the history window
    qint64 windowStartTimeMs = 0;  // its time
    int historyBars = 600;
    // What holds the scene's lists kept typed (a node's list may stand as a mark of one of them); null: all plain.
    const replay_progress::SceneListColumns* columns = nullptr;
};

// The strategy's chart scene as it stood at the shown bar: every item list of every node keeps only the items
// anchored at or before the shown bar that still reach into the history window, at most the kind's limit of
// them (the newest). Items filling their pane and a table's rows pass whole; every other entry
// is kept.
// The result's values are made in `storage` (the default resource when none is given).
JsonObject filterDebugPlaybackScene(const JsonObject& scene, const DebugPlaybackWindow& window,
                                    boost::json::storage_ptr storage = {});

// Whether a list (a node's kind as written, the list's key) is left for the caller to pick from.
using DebugPlaybackPick = std::function<bool(std::string_view kind, std::string_view key)>;

// A list left out of the result: its layer, node and list in the scene, and the positions of the entries the
// cut keeps, in order.
struct DebugPlaybackPickedList
{
    const JsonObject* layer = nullptr;
    const JsonObject* node = nullptr;
    std::string_view key;
    replay_progress::SceneListView list;
    std::vector<std::size_t> kept;
    // The node read out of a layer's typed nodes, which node and key point into (none for a node of the scene).
    std::shared_ptr<const Json> heldNode;
};

// The same cut, but every list `pick` names comes out empty and is told in `picked` instead.
JsonObject filterDebugPlaybackScene(const JsonObject& scene, const DebugPlaybackWindow& window,
                                    boost::json::storage_ptr storage, const DebugPlaybackPick& pick,
                                    std::vector<DebugPlaybackPickedList>& picked);

// The most items one list of a node of that kind keeps.
int debugPlaybackItemLimit(const QString& kind, std::string_view key, int historyBars);

// History length in bars for a chart plot width and candle width (width unknown: 0).
int debugPlaybackHistoryBars(double viewportWidth, double candleWidth);

} // namespace morvi
