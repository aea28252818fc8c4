#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QString>

#include "blueprint_core/models/graph.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_interfaces.h"
#include "common/i18n/translation.h"
#include "global/json.h"

namespace morvi {

namespace chart_outputs {
// A table's items: the input key of each value and its label.
struct ChartTableItem
{
    std::string key;
    QString label;
    std::string labelUtf8;
};
using ChartTableItems = std::vector<ChartTableItem>;
} // namespace chart_outputs

// The chart nodes of a pass: they write the visual scene under "chart.visual.scene" of the
// runtime state and draw the order plots of filled intents. Thread-agnostic: everything a
// drawing keeps lives in the runtime state; an instance serves one run and remembers only its
// tables' items (keyed by the node's params).
class BlueprintChartOutputs final : public BlueprintRuntimeChartOutputs
{
public:
    JsonObject evaluateChartNode(const QString& schemaId, bool eventIn, const JsonObject& inputs,
                                 const BlueprintNodeInstance& node, qint64 nowMs, BlueprintRuntimeState& state) override;
    // The same output, shared where it is one the chart keeps (a drawn node's, a message's, a plot's): a caller
    // that keeps outputs per bar neither copies nor frees them.
    std::shared_ptr<const JsonObject> evaluateChartNodeShared(const QString& schemaId, bool eventIn,
                                                              const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                              qint64 nowMs, BlueprintRuntimeState& state);
    // A schema's kind as the chart tells its nodes apart, for a caller that evaluates its nodes again and again:
    // given back with the schema's id, no look-up by the id is made.
    enum class Kind : unsigned char;
    static Kind kindOf(const QString& schemaId);
    std::shared_ptr<const JsonObject> evaluateChartNodeShared(Kind kind, const QString& schemaId, bool eventIn,
                                                              const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                              qint64 nowMs, BlueprintRuntimeState& state);
    // Whether a node of this schema evaluated without an event draws nothing and gives the empty output, whatever
    // its inputs and the state hold.
    static bool drawsNothingWithoutEvent(const QString& schemaId);
    // The input whose flag false has a node of this schema draw nothing and give an output that depends on nothing
    // but its params, given a map of that flag and its port's connection alone: its key, empty for a schema without one.
    static std::string_view quietWhenFalse(const QString& schemaId);
    void renderOrderPlotTemplate(qint64 timeMs, const JsonObject& intent, BlueprintRuntimeState& state,
                                 const JsonObject& plotTemplate, double prevQty, double fillPrice) override;

private:
    std::shared_ptr<const chart_outputs::ChartTableItems> tableItems(const BlueprintNodeInstance& node);

    struct KeptTable
    {
        BlueprintNodeInstance node;  // holds the params read, so while kept their address names them
        JsonObject params;
        std::optional<AppLocale> locale;
        std::shared_ptr<const chart_outputs::ChartTableItems> items;
    };
    std::mutex m_tablesMutex;
    std::unordered_map<const JsonObject*, KeptTable> m_tables;
};

namespace chart_outputs {

inline constexpr const char* kSceneKey = "chart.visual.scene";
// The most bars a synthetic timeline spans.
inline constexpr int kLiveBarsKept = 6000;

// ---- scene document ----
JsonObject& ensureChartScene(BlueprintRuntimeState& state);
JsonArray& mutableMapList(JsonObject& map, std::string_view key);
JsonObject& upsertChartLayer(const QString& label, const QString& layerId, JsonObject& scene, int zIndex);
JsonObject& upsertChartNode(const QString& kind, const QString& layerId, const QString& layerLabel, int layerZIndex,
                            const QString& nodeId, const QString& pane, const QString& renderLayer,
                            BlueprintRuntimeState& state, bool visible, qint64 nodeZIndex);
void removeChartNode(const QString& layerId, const QString& nodeId, BlueprintRuntimeState& state);

bool resolveChartVisible(const Json& v);
QString resolveChartPane(const Json& v, const QString& fallback = QStringLiteral("main"));
QString resolveChartRenderLayer(const Json& v, const QString& fallback = QStringLiteral("overlay"));
QString resolveChartEnumText(const Json& v, const QString& fallback);
QString resolveChartColorText(const Json& v, const QString& fallback);
std::optional<QString> resolveOptionalText(const Json& v);
QString chartVisualString(const Json& v);
QString chartVisualAnchorKey(const Json& v);
bool isInputPortConnected(const JsonObject& inputs, std::string_view key);

// Readers' side of the document: what a drawing makes of a colour, pane and render layer.
std::optional<std::uint32_t> parseChartColor(const QString& text);  // ARGB
struct ChartPaneTarget
{
    enum Kind { main, chart, volume, indicator } kind = main;
    int indicatorIndex = 0;
};
ChartPaneTarget resolveChartPaneTarget(const QString& pane);
QString resolveChartRenderPass(const QString& nodeKind, const QString& layer);

// While alive, the chart nodes evaluated on the state on this thread read once what no chart node writes there (its
// own scene, the primary symbol's times, the bar index) instead of at each node. For a run of chart nodes on one
// thread that nothing but they write the state between, and that no copy of the state is made in.
class ChartBarScope
{
public:
    explicit ChartBarScope(BlueprintRuntimeState& state);
    ~ChartBarScope();
    ChartBarScope(const ChartBarScope&) = delete;
    ChartBarScope& operator=(const ChartBarScope&) = delete;
    // Between bars the scope is left (others may write the state then) and entered again for the next one on the
    // same thread: it reads the state anew, keeping only the symbol cache while the values it came from stay.
    void leave();
    void enter();

    struct Kept;

private:
    std::unique_ptr<Kept> m_kept;
    Kept* m_outer = nullptr;  // the scope this one is inside of, read again once this one ends
    bool m_entered = false;
};

// True for passes that are no replay.
bool isLiveChartScene(const BlueprintRuntimeState& state);

// A reader's place in the write log of a scene.
struct SceneWriteMark
{
    std::uint64_t id = 0;
    std::uint64_t count = 0;
};
// The positions of the nodes of the state's scene written since the mark, in scene order without repeats, and
// the mark moved on; nullopt when the log cannot tell (a scene taken from elsewhere, a new log): the reader then
// reads the whole scene, and the mark starts from now.
std::optional<std::vector<std::pair<int, int>>> sceneNodesWrittenSince(const BlueprintRuntimeState& state,
                                                                       SceneWriteMark& mark);
// Whether sceneNodesWrittenSince would tell the nodes written since the mark (nothing is read or moved).
bool sceneWritesKnownSince(const BlueprintRuntimeState& state, const SceneWriteMark& mark);

// A replay may keep the newest points of its plots typed, as (time, value) samples, instead of growing their nodes'
// "points" lists bar by bar. keepChartPointsTyped asks that of the scene the state's chart outputs make (before the
// first bar); a reader of the whole scene first has writeTypedChartPoints write them into the lists. A reader of
// lists (their lengths, tails and last elements) reads a plot node's points through typedChartPoints.
void keepChartPointsTyped(BlueprintRuntimeState& state);
void writeTypedChartPoints(const BlueprintRuntimeState& state);
struct TypedChartPoints
{
    std::size_t written = 0;  // the points the node's list holds: the first of the samples
    std::size_t count = 0;    // all of them
    // A plot's (time, value) samples, a point past the written ones being the shape with its time and value
    // written; or a fill's (time, upper, lower) ones.
    const std::vector<std::pair<qint64, double>>* samples = nullptr;
    const JsonObject* shape = nullptr;
    const void* fillSamples = nullptr;
    std::string_view head, middle, tail;  // a plot point's text around its time and value
    std::size_t size() const { return count; }
    // Point i past the written ones: its text as appendJson writes it, or made in sp.
    void appendPoint(std::string& out, std::size_t i) const;
    JsonObject point(std::size_t i, const boost::json::storage_ptr& sp) const;
};
// The typed points of the plot or fill node nodeId in the scene the state owns; nullopt when its list holds all of
// them.
struct TypedChartPointsIndex;
const TypedChartPointsIndex* typedChartPointsOf(const BlueprintRuntimeState& state);
std::optional<TypedChartPoints> typedChartPoints(const TypedChartPointsIndex* index, std::string_view nodeId);

// ---- time anchors ----
JsonObject chartAnchorForTimestamp(qint64 timestampMs);
JsonObject chartAnchorForBarsAgo(qint64 barsAgo, qint64 nowMs, BlueprintRuntimeState& state);
qint64 resolveChartTimestampForBarsAgo(qint64 barsAgo, qint64 nowMs, BlueprintRuntimeState& state);
QString resolveChartPrimarySymbol(const BlueprintRuntimeState& state);
QString resolveChartLiveIntervalKey(const BlueprintRuntimeState& state);
std::vector<qint64> resolveChartLiveTimeline(const QString& symbol, const BlueprintRuntimeState& state);
std::vector<double> resolveChartLiveOhlcvSeries(const QString& field, const QString& symbol,
                                                const BlueprintRuntimeState& state);
qint64 resolveChartSeriesIndexForTimestamp(qint64 timestampMs, const std::vector<qint64>& series);
std::optional<qint64> resolveChartRangeTimestamp(const Json& v);
JsonObject chartEventPassthrough(const std::optional<QString>& message = std::nullopt, bool visualUpdated = false);
int compareChartAnchors(const JsonObject& a, const JsonObject& b);
const JsonObject* asChartAnchor(const Json& v);
QString evaluateChartNodeColor(const QString& defaultColor, const Json& param, const JsonObject& inputs,
                               std::string_view portKey);

struct ChartRangeInputs
{
    std::optional<qint64> startTime;
    std::optional<qint64> endTime;
    qint64 startBarsAgo = 0;
    qint64 endBarsAgo = 0;
    bool barsGiven = false;
    QString rangeMode = QStringLiteral("bars");
};
struct ChartRange
{
    bool hasRange = false;  // false: full width (lines, levels) or per-bar (backgrounds)
    JsonObject start;
    JsonObject end;
};
ChartRange resolveChartRange(const ChartRangeInputs& in, qint64 nowMs, BlueprintRuntimeState& state);

// ---- text-shape items and stacking ----
double estimateChartShapeHalfExtentPx(const QString& shape, double size);
qint64 chartTextShapeValueSlot(double value);

struct TextShapeItemOptions
{
    std::optional<JsonObject> anchorOverride;
    std::optional<double> yOffsetPx;
    bool disableStackYOffset = false;
    QString replaceSlot;
    QString borderColor;
    std::optional<double> borderWidth;
    bool scaleWithBar = false;
    QString barBodyPlacement;
    QString barBodyHorizontalPlacement;
    std::optional<double> barBodyOutsideFraction;
    QString barExtremaPlacement;
    std::optional<double> rotationRadians;
};
JsonObject appendChartTextShapeItem(const QString& color, const QString& layerId, const QString& layerLabel,
                                    const BlueprintNodeInstance& node, qint64 nowMs, BlueprintRuntimeState& state,
                                    double size, double value, const QString& shape, const QString& text,
                                    const QString& textColor, const TextShapeItemOptions& options = {});
double resolveTextShapeStackYOffset(const JsonObject& anchor, const QString& barExtremaPlacement, const QString& pane,
                                    BlueprintRuntimeState& state, double requestedOffset, double halfExtent,
                                    double value);
struct StackExtent
{
    double halfExtentPx = 0;
    double offsetPx = 0;
};
double resolveTextShapeStackGroupDelta(const JsonObject& anchor, const QString& barExtremaPlacement, double direction,
                                       const std::vector<StackExtent>& group, const QString& excludedNodeId,
                                       const QString& pane, double value, BlueprintRuntimeState& state);
bool isSameChartTextShapeReplaceSlot(const JsonObject& existing, const JsonObject& item);
bool isSameChartTextShapeVisualItem(const JsonObject& existing, const JsonObject& item);
// Removes the items of one text-shape node that stand at an anchor.
void removeChartTextShapeItemsAt(const QString& layerId, const QString& nodeId, const JsonObject& anchor,
                                 BlueprintRuntimeState& state);

// ---- display texts and marker helpers ----
QString normalizeChartMarkerLocation(const Json& v, const QString& fallback);
QString formatCompactNumber(double v);
QString chartDisplayText(const Json& v);
std::optional<QString> chartDisplayTextOrNull(const Json& v);
QString composeChartTextLabel(const QString& fallback, const QString& numberText);

struct ChartShapeStyle
{
    QString color;
    QString shape;
    double size = 12;
    std::optional<QString> textColor;
};
ChartShapeStyle resolveChartShapeStyleInput(const QString& defaultColor, const QString& defaultShape,
                                            const std::optional<QString>& defaultTextColor, const Json& input,
                                            double defaultSize);
std::vector<ChartShapeStyle> resolveChartShapeStylesInput(const QString& defaultColor, const Json& input,
                                                          double defaultSize,
                                                          const std::optional<QString>& fallbackTextColor = {});
JsonObject buildChartShapeStyleOutput(const QString& color, const QString& shape, const std::optional<QString>& textColor,
                                      double size);

struct ChartMarkerPlacement
{
    bool absolute = false;
    qint64 timeMs = 0;
    double price = 0;
};
std::optional<ChartMarkerPlacement> resolveChartMarkerPlacement(const QString& location, qint64 nowMs, qint64 offset,
                                                                BlueprintRuntimeState& state, const Json& valueInput,
                                                                bool valueConnected, double valueParam,
                                                                double priceOffset);
ChartMarkerPlacement resolveChartMarkerPlacementAtTimestamp(qint64 timeMs, const QString& location,
                                                            BlueprintRuntimeState& state, double price);

// ---- order plots ----
JsonObject evaluateChartOrderPlotTemplate(const QString& defaultLocation, const BlueprintNodeInstance& node,
                                          const QString& templateType);
void renderOrderPlotTemplate(qint64 timeMs, const JsonObject& intent, BlueprintRuntimeState& state,
                             const JsonObject& plotTemplate, double prevQty, double fillPrice);
QString buildDefaultOrderPlotText(const JsonObject& intent, const QString& templateType, double prevQty);

// ---- tables ----
QString applyChartTransparency(const QString& color);

// ---- node evaluators ----
JsonObject evaluateChartText(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                             BlueprintRuntimeState& state);
JsonObject evaluateChartShape(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                              BlueprintRuntimeState& state);
JsonObject evaluateChartPlotChar(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                                 BlueprintRuntimeState& state);
// The output is shared: a drawn point hands out the one output kept with the node's params.
std::shared_ptr<const JsonObject> evaluateChartPlot(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                                    qint64 nowMs, BlueprintRuntimeState& state);
// A replay's point of a plot whose colour is not connected, drawn with the number given: appended as evaluateChartPlot
// appends it while the plot stands where it was found and its newest points stay typed, its output then; null,
// nothing written, where evaluateChartPlot would go another way.
std::shared_ptr<const JsonObject> appendTypedChartPlotPoint(const BlueprintNodeInstance& node, double value,
                                                            qint64 nowMs, BlueprintRuntimeState& state);
JsonObject evaluateStrategyPlotTrendLine(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                                         BlueprintRuntimeState& state);
JsonObject evaluateChartFill(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                             BlueprintRuntimeState& state);
// The same for a fill of two plots whose colour is not connected, given its references: its pairs of this bar
// written as evaluateChartFillShared writes them while the plots stand where it found them and its newest points
// stay typed; null where it would go another way (the fill's params may have been read).
std::shared_ptr<const JsonObject> appendTypedChartFillPairs(const BlueprintNodeInstance& node, const Json& ref1,
                                                            const Json& ref2, BlueprintRuntimeState& state);
JsonObject evaluateChartHLine(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                              BlueprintRuntimeState& state);
JsonObject evaluateChartLevel(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                              BlueprintRuntimeState& state);
JsonObject evaluateChartLine(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                             BlueprintRuntimeState& state);
JsonObject evaluateChartBox(const JsonObject& inputs, const BlueprintNodeInstance& node, qint64 nowMs,
                            BlueprintRuntimeState& state);
ChartTableItems chartTableItems(const BlueprintNodeInstance& node);
// items: the node's, when the caller keeps them.
JsonObject evaluateChartTable(bool triggered, const JsonObject& inputs, const BlueprintNodeInstance& node,
                              BlueprintRuntimeState& state, const ChartTableItems* items = nullptr);
JsonObject evaluateChartBarColor(bool triggered, const BlueprintNodeInstance& node, qint64 nowMs,
                                 BlueprintRuntimeState& state);
JsonObject evaluateChartBackground(bool triggered, const JsonObject& inputs, const BlueprintNodeInstance& node,
                                   qint64 nowMs, BlueprintRuntimeState& state);
JsonObject evaluateChartColor(const BlueprintNodeInstance& node);

} // namespace chart_outputs

} // namespace morvi
