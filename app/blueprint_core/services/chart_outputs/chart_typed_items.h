#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QtGlobal>

#include "global/json.h"

namespace morvi {
class BlueprintRuntimeState;
}

namespace morvi::chart_outputs {

struct SceneMemo;

// The one item of a node (a level, a box, a table) as its writer last drew it in a replay's bar, kept typed until
// a reader of the scene asks for it: `write` then writes it into the node as the writer would have.
struct TypedItem
{
    std::shared_ptr<const void> params;  // the writer's, the node being seated with them
    std::string nodeId;
    std::shared_ptr<const void> along;
    void (*write)(JsonObject& scene, SceneMemo& memo, const TypedItem& item) = nullptr;
    bool pending = false;  // drawn since last written
    double numbers[2] = {0, 0};
    qint64 times[2] = {0, 0};
    bool flag = false;
    std::optional<std::string> text;
    std::vector<Json> values;
};

// A fill's order plot drawn in a replay but not yet written: a node of its own, appended to its layer when written.
struct TypedOrderPlot
{
    std::shared_ptr<const void> look;  // what the template gives every fill
    std::string nodeId;
    qint64 shapeBar = 0, labelBar = 0;  // the anchors of the shapes and of the connector and label
    double fillPrice = 0, labelPrice = 0, connectorOffset = 0, labelOffset = 0;
    std::optional<std::string> label;  // none: no connector and no label
};

// The typed items of a scene (a few: one per node).
struct TypedItems
{
    std::vector<TypedItem> items;
    std::size_t pendingCount = 0;
    std::deque<TypedOrderPlot> orderPlots;  // in the order they were drawn
    // Of them: the first ones a reader of the scene's text already took from their records, the prints of all
    // their ids (two ids of one print only cost a plot written at once), and the least and the greatest bar any
    // item of theirs stands at.
    std::size_t orderPlotsSent = 0;
    std::unordered_set<std::uint64_t> orderPlotIds;
    qint64 orderPlotFirstBar = 0, orderPlotLastBar = -1;
    // The bars their items stand at with the plot's place, in the order noted; rising by bar while barsRise.
    std::vector<std::pair<qint64, std::size_t>> orderPlotBars;
    bool orderPlotBarsRise = true;
};

// The memo of the scene a bar's scope holds for the state when the state keeps its items typed, else null.
SceneMemo* typedItemsMemo(BlueprintRuntimeState& state);
// The item kept typed for these params (and what else it was kept along with), marked drawn: the caller writes its
// record there. Null when the node is not kept typed: the writer writes the node, then keepTypedItem.
TypedItem* deferredTypedItem(BlueprintRuntimeState& state, const void* params, const void* along = nullptr);
// After a writer wrote the node of nodeId itself inside a bar's scope: the node's older record is dropped and the
// node kept typed from now on with these params. Outside a scope nothing is pending (the runner writes the items
// before the engine's pass), and nothing is kept.
TypedItem* keepTypedItem(BlueprintRuntimeState& state, const std::shared_ptr<const void>& params,
                         const std::string& nodeId, void (*write)(JsonObject&, SceneMemo&, const TypedItem&),
                         std::shared_ptr<const void> along = nullptr);
// Drops the record of a node taken off or replaced.
void dropTypedItem(SceneMemo& memo, std::string_view nodeId);
// The node a typed item is written into (at its place `at`): where it is seated (seated true), else the node of its
// id the upsert would find; null when it is gone.
JsonObject* typedItemNode(JsonObject& scene, SceneMemo& memo, std::string_view layerLabel, std::string_view layerId,
                          int layerZIndex, std::string_view kind, const TypedItem& item, std::pair<int, int>& at,
                          bool& seated);
// Writes the pending items of the state's own scene into its nodes, in place, and the order plots waiting unless
// orderPlots is false.
void writeTypedChartItems(const BlueprintRuntimeState& state, bool orderPlots = true);
// The typed items of the state's own scene, null when the state holds no scene of its own.
TypedItems* typedItemsOf(const BlueprintRuntimeState& state);
// The layer the order plots waiting in the state's own scene go to, touched as their writing would touch it; null
// when there is none.
JsonObject* touchedTypedOrderPlotLayer(const BlueprintRuntimeState& state);
// A waiting order plot's node as it is written, without its id's text (left empty) and without its items; null
// when its look cannot tell.
const JsonObject* typedOrderPlotNode(const TypedOrderPlot& p);
// The items it is written with, and item i of them as appendJson writes it.
std::size_t typedOrderPlotItemCount(const TypedOrderPlot& p);
void appendTypedOrderPlotItem(std::string& out, const TypedOrderPlot& p, std::size_t i);
// Its items as they are written, in the common memory, and the pane its node is written with.
JsonArray typedOrderPlotItems(const TypedOrderPlot& p);
std::string_view typedOrderPlotPane(const TypedOrderPlot& p);
// Writes the order plots waiting in the memo into the scene it describes, in the order they were drawn.
void writeTypedOrderPlots(JsonObject& scene, SceneMemo& memo);
// The same where one of them has an item at the bar: before a reader of the bar's items.
void writeTypedOrderPlotsAt(JsonObject& scene, SceneMemo& memo, qint64 bar);
// The print orderPlotIds keeps of an id.
std::uint64_t orderPlotIdPrint(std::string_view id);
// Notes that an item was kept typed: until then no scene has one pending.
void noteTypedItemKept();

// The items of a replay's text-shape lists (and the points of its bar colours) that every reader has read but the
// last one and those at its time, taken out of the lists and kept typed beside the state's own scene; a reader of
// the whole scene has them written back first (writeTypedChartPoints). `sent` tells, by layer id, node id and list
// key, how many elements of the list (those set aside counted) its readers hold.
void setAsideReadTextItems(
    const BlueprintRuntimeState& state,
    const std::function<std::size_t(std::string_view layerId, std::string_view nodeId, std::string_view listKey)>& sent);
// The items set aside before the list of a node of the state's own scene (null: none), their count and item i as
// appendJson writes it, or made in sp.
struct SetAsideTextItems;
bool anyTextItemsSetAside(const BlueprintRuntimeState& state);
const SetAsideTextItems* setAsideTextItemsOf(const BlueprintRuntimeState& state, std::string_view layerId,
                                             std::string_view nodeId, std::string_view listKey);
std::size_t setAsideTextItemCount(const SetAsideTextItems& items);
void appendSetAsideTextItem(std::string& out, const SetAsideTextItems& items, std::size_t i);
JsonObject setAsideTextItem(const SetAsideTextItems& items, std::size_t i, const boost::json::storage_ptr& sp);

} // namespace morvi::chart_outputs
