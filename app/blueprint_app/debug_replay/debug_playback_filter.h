#pragma once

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
};

// The strategy's chart scene as it stood at the shown bar: every item list of every node keeps only the items
// anchored at or before the shown bar that still reach into the history window, at most the kind's limit of
// them (the newest). Items filling their pane and a table's rows pass whole; every other entry is kept.
// The result's values are made in `storage` (the default resource when none is given).
JsonObject filterDebugPlaybackScene(const JsonObject& scene, const DebugPlaybackWindow& window,
                                    boost::json::storage_ptr storage = {});

// The most items one list of a node of that kind keeps.
int debugPlaybackItemLimit(const QString& kind, std::string_view key, int historyBars);

// History length in bars for a chart plot width and candle width (width unknown: 0).
int debugPlaybackHistoryBars(double viewportWidth, double candleWidth);

} // namespace morvi
