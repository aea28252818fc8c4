#pragma once

// Internals of the blueprint runtime engine, shared by its source files and its tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "blueprint_core/models/compiled.h"
#include "blueprint_core/services/node_catalog.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_interfaces.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_pass_matching.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_pass_orders.h"
#include "common/i18n/translation.h"

namespace morvi::blueprint_runtime {

constexpr double kEps = 1e-7;
constexpr int kMaxVisitsPerSource = 280;
constexpr int kMaxQueueEntries = 500;
constexpr int kMaxPreparedContexts = 8;

// A node evaluation that cannot produce outputs; it ends the pass.
class NodeEvaluationError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// ---- value readers ----
qint64 toInt(const Json& v, qint64 fallback = 0);
double toDouble(const Json& v, double fallback = 0.0);
bool toBool(const Json& v, bool fallback = false);
std::optional<bool> toNullableBool(const Json& v);
double resolveIndexedNumericValue(const Json& v, qint64 index, double fallback);
bool resolveChartBooleanInputAtIndex(const Json& v, qint64 index);
bool hasUsableConstValue(const Json& v);
bool hasUsableInputValue(const Json& v);
QString normalizeSymbol(const QString& text);
QString normalizeSymbolOf(const Json& v);
QString mapSymbol(const QString& symbol, const QString& exchange);
// Text form: a text itself, null empty, numbers in their shortest form, others as JSON.
QString textOf(const Json& v);
Json jstr(const QString& s);
std::optional<double> parseDecimal(QStringView text);  // exponent, NaN and Infinity allowed
const Json& field(const JsonObject& o, std::string_view key);
inline const Json& field(const JsonObject& o, const char* key) { return field(o, std::string_view(key)); }
inline const Json& fieldQ(const JsonObject& o, const QString& key) { return field(o, std::string_view(toStd(key))); }
const Json& nullJson();

// A fixed key read where it is, its place in the state's map held (one per call site and thread).
struct HeldRead
{
    explicit HeldRead(QString k) : key(std::move(k)) {}
    const Json& operator()(const BlueprintRuntimeState& state) { return state.value(key, place); }
    QString key;
    BlueprintRuntimeState::ReadPlace place;
};

QString normalizeEventTimeframe(const QString& text);
qint64 intervalToMilliseconds(const QString& text);
QString resolveOhlcvTimeframe(const QString& base, const Json& requested);
QString resolveOpenInterestSourceTimeframe(const QString& timeframe);

std::vector<double> readPayloadDoubleSeries(const Json& v);
std::vector<qint64> readPayloadIntSeries(const Json& v);
std::vector<double> readDoubleSeries(const Json& v);
std::vector<qint64> readIntSeries(const Json& v);
JsonArray toJsonArray(const std::vector<double>& v);
JsonArray toJsonArray(const std::vector<qint64>& v);

// State series: a typed list of the state as it is, a JSON list parsed into one kept beside the map
// and parsed again only when the value changes.
using DoubleSeries = std::shared_ptr<const std::vector<double>>;
using IntSeries = std::shared_ptr<const std::vector<qint64>>;
DoubleSeries stateSeries(BlueprintRuntimeState& state, const QString& key);
IntSeries stateIntSeries(BlueprintRuntimeState& state, const QString& key);

Json jsonSafeValue(const Json& v);  // non-finite numbers become null
bool deepEquals(const Json& a, const Json& b);
// Written alike: the same kinds, numbers of the same bits, keys in the same order.
bool identicalJsonValue(const Json& a, const Json& b);
bool identicalJsonValue(const JsonObject& a, const JsonObject& b);

QString tr(const char* key);
// Names the language tr() gives its texts in on this thread: the same number, the same texts (never 0).
quint64 textLanguage();
QString trParams(const char* key, const TextParams& params);

// ---- backtest series and mock data ----
// A series of a bundle: shared with the state's series when it is all of one.
template <typename T>
class BundleSeries
{
public:
    BundleSeries() : m_v(none()) {}
    BundleSeries(std::shared_ptr<const std::vector<T>> v) : m_v(v ? std::move(v) : none()) {}
    BundleSeries(std::vector<T> v) : m_v(std::make_shared<const std::vector<T>>(std::move(v))) {}

    const std::vector<T>& get() const { return *m_v; }
    operator const std::vector<T>&() const { return *m_v; }
    std::size_t size() const { return m_v->size(); }
    bool empty() const { return m_v->empty(); }
    const T* data() const { return m_v->data(); }
    const T& operator[](std::size_t i) const { return (*m_v)[i]; }
    const T& back() const { return m_v->back(); }
    auto begin() const { return m_v->begin(); }
    auto end() const { return m_v->end(); }

private:
    static const std::shared_ptr<const std::vector<T>>& none()
    {
        static const auto v = std::make_shared<const std::vector<T>>();
        return v;
    }
    std::shared_ptr<const std::vector<T>> m_v;
};
struct BacktestOhlcvBundle
{
    BundleSeries<double> open, high, low, close, volume;
    BundleSeries<qint64> openTimes, closeTimes;
};
struct MockBar
{
    double open = 0, high = 0, low = 0, close = 0;
};

IntSeries resolveBacktestParsedTimeline(BlueprintRuntimeState& state, const QString& symbol);
std::shared_ptr<const BacktestOhlcvBundle> resolveBacktestOhlcvBundle(BlueprintRuntimeState& state, const QString& symbol,
                                                                      const Json& timeframe);
qint64 resolveBacktestBundleVisibleIndex(const BacktestOhlcvBundle& bundle, BlueprintRuntimeState& state,
                                         const QString& symbol, const Json& timeframe);
std::vector<double> resolveBacktestSeriesSlice(const QString& field, qint64 limit, BlueprintRuntimeState& state,
                                               const QString& symbol, const Json& timeframe);
std::vector<qint64> resolveBacktestTimelineSlice(qint64 limit, BlueprintRuntimeState& state, const QString& symbol,
                                                 const Json& timeframe);
JsonObject buildSyntheticOhlcvFromClose(const std::vector<double>& closes, qint64 nowMs, const QString& timeframe);
std::vector<double> mockSeries(int count, qint64 nowMs, const QString& symbol);
MockBar mockBar(qint64 nowMs, const QString& symbol);
double mockPrice(qint64 nowMs, const QString& symbol);
double resolveBacktestOrMockPrice(qint64 nowMs, const QString& runtimeMode, BlueprintRuntimeState& state,
                                  const QString& symbol);
double resolveMarketPrice(const BlueprintRuntimeMarketSnapshot& snapshot, const QString& symbol, double fallback);

// ---- event queues ----
extern const QString kOrderQueue;
extern const QString kPositionQueue;
using QueueFilter = bool (*)(const JsonObject& inputs, const JsonObject& entry);
JsonArray readEventQueue(BlueprintRuntimeState& state, const QString& queue);
void pushEventPayload(const JsonObject& payload, const QString& queue, BlueprintRuntimeState& state);
// The sequence of a queue whose entries are all numbered up to its sequence key (or that is empty):
// a push then only appends. nullopt when the queue must be read and renumbered first.
std::optional<qint64> numberedEventQueueSeq(const BlueprintRuntimeState& state, const QString& queue);
QString eventQueueSeqKey(const QString& queue);
bool hasPendingQueuedEventForNode(const JsonObject& inputs, QueueFilter filter, const QString& nodeId,
                                  const QString& queue, BlueprintRuntimeState& state);
std::optional<JsonObject> nextQueuedEventForNode(const JsonObject& inputs, QueueFilter filter, const QString& nodeId,
                                                 const QString& queue, BlueprintRuntimeState& state);
bool matchesOrderEventFilter(const JsonObject& inputs, const JsonObject& entry);
bool matchesPositionEventFilter(const JsonObject& inputs, const JsonObject& entry);
void appendOrderAndPositionEvents(qint64 nowMs, const std::vector<BlueprintRuntimeOrderIntent>& intents,
                                  BlueprintRuntimeState& state);
// What an order and a position update event carry, before they are made payloads.
struct OrderEventFacts
{
    QString intentId, sourceNodeId, symbol, side, orderType, status, reason;
    double qty = 0, requestedPrice = 0, fillPrice = 0, realizedPnl = 0, fee = 0;
    qint64 timeMs = 0;
};
struct PositionEventFacts
{
    QString symbol;
    double qty = 0, avgPrice = 0, actualQty = 0;  // qty: as the strategy sees it
    qint64 timeMs = 0;
};
OrderEventFacts orderEventFacts(const BlueprintRuntimeOrderIntent& intent, qint64 nowMs);
// One per symbol a fill of the intents changed, in their order, with the position the state now holds.
std::vector<PositionEventFacts> positionEventFacts(qint64 nowMs, const std::vector<BlueprintRuntimeOrderIntent>& intents,
                                                   const BlueprintRuntimeState& state);
// The queue entry of an event, made in sp's memory.
JsonObject eventPayload(const OrderEventFacts& f, boost::json::storage_ptr sp = {});
JsonObject eventPayload(const PositionEventFacts& f, boost::json::storage_ptr sp = {});
// The same with the entries handed to push (payload, queue key) instead of written into the state.
using EventPush = std::function<void(JsonObject&& payload, const QString& queue)>;
void appendOrderAndPositionEvents(qint64 nowMs, const std::vector<BlueprintRuntimeOrderIntent>& intents,
                                  const BlueprintRuntimeState& state, const EventPush& push);
void appendLivePositionSnapshotEvent(const BlueprintRuntimeMarketSnapshot& snapshot, qint64 nowMs,
                                     const QString& runtimeMode, BlueprintRuntimeState& state);
void syncLivePositionSnapshotToRuntimeState(qint64 nowMs, BlueprintRuntimeState& state, const QString& symbol,
                                            double entryPrice, double qty);
double signedLivePositionQty(const JsonObject& position);

// ---- positions, cash, statistics ----
// The state keys of a symbol's position ("position.<symbol>.qty" and so on) and backtest candles, made once per
// symbol on each thread.
struct SymbolKeys
{
    QString qty, avg, open, stop, take;  // .qty, .avgPrice, .openTimeMs, .stopLossPrice, .takeProfitPrice
    QString closes, opens, highs, lows, times;  // backtest.series/open/high/low/time.<symbol>
};
// Made once per symbol on each thread; the keys stay where they are while their caller runs.
const SymbolKeys& symbolKeys(const QString& symbol);
// normalizeSymbolOf / normalizeSymbol, remembered for the last text seen on this thread (orders of a run mostly
// name one symbol).
QString rememberedSymbolOf(const Json& v);
QString rememberedSymbol(const QString& text);
bool isSpotRuntimeMarket(const BlueprintRuntimeState& state);
bool isOpenOrderType(const QString& orderType);
double applyFillToPosition(bool isSpot, qint64 timeMs, BlueprintRuntimeState& state, const QString& side,
                           const QString& symbol, double fee, double price, double qty);
// The same with the position's qty, avgPrice and openTimeMs keys given.
double applyFillToPosition(bool isSpot, qint64 timeMs, BlueprintRuntimeState& state, const QString& side,
                           const QString& qtyKey, const QString& avgPriceKey, const QString& openTimeKey, double fee,
                           double price, double qty);
double resolveSpotCashBalance(BlueprintRuntimeState& state);
void writeSpotCashBalance(BlueprintRuntimeState& state, double value);
void ensureBacktestSpotCashState(BlueprintRuntimeState& state);
double resolveRuntimeFuturesLeverage(const BlueprintRuntimeState& state);
double resolveBacktestFuturesLeverage(const BlueprintRuntimeState& state);
bool shouldReverseMountOrderDirection(const BlueprintRuntimeState& state);
bool shouldMirrorStrategyPositionView(const BlueprintRuntimeState& state);
double toStrategyPositionViewQty(const BlueprintRuntimeState& state, double qty);
QString positionSideFromQty(double qty, bool upperCase = false);
QString resolveMountOrderDirectionSide(JsonObject& extra, const QString& orderType, const BlueprintRuntimeState& state,
                                       const QString& side);
QString resolveMatchedRuntimeOrderSymbol(const BlueprintRuntimeOrderIntent& intent, const BlueprintRuntimeState& state);
void accumulatePerformanceStats(qint64 timeMs, BlueprintRuntimeState& state, const QString& symbol, double fee,
                                double net, double newQty, double prevQty);
double resolveEquityBase(const BlueprintRuntimeState& state);
double resolveBacktestInitialCapital(const BlueprintRuntimeState& state);
void attachOrderAccountingSnapshot(JsonObject& extra, const BlueprintRuntimeState& state);
QString normalizeCloseOrderType(const Json& v);

// ---- expression language ----
struct ExpressionResult
{
    Json value;
    std::optional<QString> error;
};
Json exprResolveScalar(const Json& v);
double exprToDouble(const Json& v);
bool exprToBool(const Json& v);
bool exprEquals(const Json& a, const Json& b);
ExpressionResult evaluateExpression(const QString& expression, const JsonObject& variables);
// The tokens of a formula as the evaluator reads them ("and", "or", "not" as their operators, a
// closing eof token); nullopt for a fragment the language does not know.
struct ExpressionToken
{
    enum Kind { op, number, identifier, eof } kind;
    QString text;
};
std::optional<std::vector<ExpressionToken>> tokenizeExpression(const QString& formula);
constexpr int kMaxExpressionDepth = 64;
JsonObject buildExpressionVariables(const JsonObject& inputs, const BlueprintNodeInstance& node);
ExpressionResult evaluateBlueprintExpression(const JsonObject& inputs, const BlueprintNodeInstance& node);
std::optional<JsonObject> evaluateBlueprintExpressionNumericSeries(const JsonObject& inputs,
                                                                   const BlueprintNodeInstance& node);

// ---- persistent store ----
QString runtimePersistentRootDirectory();
QString persistentStorePath();
JsonObject& loadPersistentStore();
// False when the file could not be written (the old one is kept; logged and told).
bool savePersistentStore(const JsonObject& store);
void resetPersistentStoreForTest();  // drops the in-memory store so the next use reads the file

// ---- prepared contexts ----
using SchemaPtr = BlueprintNodeCatalog::SchemaPtr;

// How a node's inputs are gathered, read from its schema and its incoming data connections once.
struct InputPlan
{
    struct Link
    {
        QString fromNodeId;
        std::string fromPort, toPort;
        int multi = -1;  // the list of multiKeys it joins, or -1
        int from = -1;   // fromNodeId's place in the prepared context (PreparedContext::nodeIndex), or -1
    };
    std::vector<Link> links;
    std::vector<std::string> multiKeys;                 // the schema's list inputs, in its order
    std::vector<std::pair<std::string, Json>> defaults;  // each schema input with its value when nothing came
    std::vector<std::vector<int>> defaultFeeders;        // per default, the links into its port
    Json connectedPorts;                                 // null when nothing is connected
    bool takesEventIn = false;  // a flow input and an eventIn port: a node run in an event flow is told of it
    // In a prepared context: the node's place (PreparedContext::nodeIndex) and the plan's own (each plan has one),
    // else -1.
    int node = -1;
    int slot = -1;
};
InputPlan makeInputPlan(const std::vector<BlueprintConnection>* incoming, const BlueprintNodeSchema& schema);

// What a chart node's last evaluation in a mount pass read and gave when it changed nothing: an evaluation of the
// same inputs on the same state and scene, at the same bar and in the same language, would change nothing either
// and give the same outputs.
struct UnchangedChart
{
    bool valid = false;
    bool eventIn = false;
    const char* phase = nullptr;
    qint64 barLength = 60000, bar = 0;
    struct Held
    {
        QString key;
        std::shared_ptr<const Json> json;
        std::shared_ptr<const BlueprintRuntimeSeries> series;
    };
    // The state's values but the scene; lists found to hold the same values are one.
    std::shared_ptr<const std::vector<Held>> values;
    qsizetype size = 0;         // the state's size
    std::weak_ptr<const Json> scene;
    std::uint64_t logId = 0, logEnd = 0;  // the place in the scene's write log after it
    JsonObject skeleton;  // the scene but its nodes, see sceneSkeleton
    std::optional<AppLocale> locale, fallbackLocale;
    std::vector<std::pair<QString, const LanguageTable*>> translations;
    JsonObject outputs;
};

// The state and scene a chart node's evaluation is about to read, or nullopt when the scene's writes are not
// known (the evaluation is then not watched).
std::optional<UnchangedChart> watchChartEvaluation(const BlueprintRuntimeState& state, qint64 nowMs, bool eventIn,
                                                   const char* phase);
// Whether the watched evaluation left the state and scene as it found them; then `watch` holds its outputs.
bool chartEvaluationChangedNothing(UnchangedChart& watch, const BlueprintRuntimeState& state, const JsonObject& outputs);
// Whether an evaluation now would find what the one `last` describes found.
bool chartEvaluationUnchanged(UnchangedChart& last, const BlueprintRuntimeState& state, qint64 nowMs, bool eventIn,
                              const char* phase);

// The inputs each node was last given, kept from pass to pass by the service: a value written alike since is
// not copied again. One object per plan, apart for evaluations that are told of their event.
struct KeptInputs
{
    struct Slot
    {
        JsonObject inputs;
        bool inUse = false;  // lent to an evaluation that has not returned
        // The outputs the evaluation of these inputs gave, kept for a node whose outputs follow from its inputs
        // alone (see givesOutputsOfInputsAlone): the next pass that gives it the same inputs takes them.
        JsonObject outputs;
        bool hasOutputs = false;
        bool outputsEventIn = false;
        int ofInputsAlone = -1;  // outputsOfInputsAlone of its node, once known
        quint64 outputsVersion = 0;  // the version of those outputs
        quint64 outputsLanguage = 0;  // the textLanguage of their message (0: they hold none)
        // Per input, the version of the outputs its value was taken from (0: none known).
        std::vector<quint64> versions;
        UnchangedChart unchanged;  // of a chart node
        // The evaluation that last stored the node's outputs from these inputs (see `evaluations`), and its flag.
        quint64 storedAt = 0;
        bool storedEventIn = false;
        int checkOfInputsAlone = -1;  // checkGivesOutputsOfInputsAlone of its node, once known
    };
    // The versions given to node outputs: outputs of one version are the same values.
    quint64 outputVersions = 0;
    // Counts the evaluations of the passes that keep inputs here.
    quint64 evaluations = 0;
    // By the plan's slot number (InputPlan::slot); a slot stays where it is once made.
    std::vector<std::unique_ptr<Slot>> byPlan[2];
    Slot& slotOf(int side, const InputPlan& plan)
    {
        auto& held = byPlan[side];
        if (std::size_t(plan.slot) >= held.size())
            held.resize(std::size_t(plan.slot) + 1);
        auto& slot = held[std::size_t(plan.slot)];
        if (!slot)
            slot = std::make_unique<Slot>();
        return *slot;
    }
    const Slot* findSlot(int side, const InputPlan& plan) const
    {
        const auto& held = byPlan[side];
        return std::size_t(plan.slot) < held.size() ? held[std::size_t(plan.slot)].get() : nullptr;
    }
    // The outputs a candle node left at the end of the last pass, and the stored candles they were made of.
    struct Ohlcv
    {
        std::shared_ptr<const Json> from;
        QString timeframe;
        JsonObject outputs;
        quint64 version = 0;  // of the outputs, in a pass that gives versions
    };
    QHash<QString, Ohlcv> ohlcv;  // by node id
};

struct GraphContext
{
    QString id;
    QHash<QString, BlueprintNodeInstance> nodesById;
    QHash<QString, SchemaPtr> schemasByNodeId;
    QHash<QString, std::vector<BlueprintConnection>> incomingDataByNode;
    QHash<QString, std::vector<BlueprintConnection>> outgoingFlowByNode;
    QSet<QString> flowTargets;  // targets of event or ui connections
    QStringList dataOrder;
    QStringList eventSourceIds;
    QHash<QString, InputPlan> inputPlans;  // each node with a schema
    // Each node of dataOrder that has a schema, in that order, with what a pass would look up by its id.
    struct Step
    {
        const QString* id;
        const BlueprintNodeInstance* node;
        const BlueprintNodeSchema* schema;
        const InputPlan* plan;
        bool suppressedInPrepass = false;  // a chart node evaluated before the event flow without side effects
        bool refreshedAfterFlow = false;   // a chart node evaluated again after the event flow
    };
    std::vector<Step> steps;

    const std::vector<BlueprintConnection>* incoming(const QString& id) const;
};

struct PreparedContext
{
    std::vector<std::shared_ptr<const GraphContext>> graphContexts;
    const GraphContext* mainGraph = nullptr;
    std::vector<std::pair<QString, SchemaPtr>> schemasByNodeId;  // insertion order, later graphs replace
    QHash<QString, int> nodeIndex;  // each node's place in schemasByNodeId
    int planCount = 0;              // the plans of the graphs, numbered by InputPlan::slot
    QStringList staticSymbols;
    BlueprintRuntimeDataRequests ohlcvRequests;
    BlueprintRuntimeDataRequests openInterestRequests;
    BlueprintRuntimeGatewayContext backtestContext;
    QStringList exitPlotNodeIds;  // see connectedExitPlotNodeIds
};

// The exit plot nodes whose plot reference feeds an order node's plot input, in the order of their connections.
QStringList connectedExitPlotNodeIds(const BlueprintDocument& document);

BlueprintConnectionList normalizeLegacyOrderRiskConnections(const BlueprintConnectionList& connections,
                                                            const QHash<QString, SchemaPtr>& schemas);
int eventSourcePriority(const QString& schemaId);
// Order and function nodes.
bool isOrderCategory(const BlueprintNodeSchema& s);
QStringList collectDocumentStaticSymbols(const BlueprintDocument& document);
BlueprintRuntimeDataRequests collectDocumentOhlcvRequests(const QString& fallbackTimeframe,
                                                          const BlueprintDocument& document);
BlueprintRuntimeDataRequests collectDocumentOpenInterestRequests(const QString& fallbackTimeframe,
                                                                 const BlueprintDocument& document);
QStringList collectRuntimeSymbolsFromBase(const QStringList& staticSymbols, const BlueprintRuntimeState& state);

struct ExecutionConfig
{
    double slippageBps = 0;
    double makerFeeBps = 0;
    double takerFeeBps = 0;
};
ExecutionConfig resolveExecutionConfig(const JsonObject& metadata, const QString& mode);

struct MatchResult
{
    std::vector<BlueprintRuntimeOrderIntent> intents;
    double pnlDelta = 0;
    std::vector<BlueprintRuntimeDiagnostic> diagnostics;
};

// A risk rule's verdict on an intent and the text key of the message it gives.
struct RiskOutcome
{
    bool approved = true;
    const char* messageKey = nullptr;
};

// What an order intent is made of that comes from its order node and schema alone, worked out once.
struct OrderNodeSetup
{
    QString kind;  // the schema id without its "order." prefix
    QString configuredSide;
    Json configuredSideText, kindText, nodeIdText;
    QString intentPrefix;  // the intent id before the pass time
    std::string intentPrefixUtf8;
    double baseValue = 1;
    QString qtyMode;  // lower case
    Json qtyModeText;
    bool percent = false;
    double limitOffset = 0.1;  // a limit order's price offset
    // A close: its value, mode (lower case, and as written), limit flag and price offset.
    double closeValue = 100;
    QString closeMode;
    Json closeModeText;
    bool limitClose = false;
    double closeOffset = 0.1;
    std::vector<std::pair<std::string, Json>> params;  // the node's params an intent's extra map takes, in order
    std::vector<std::size_t> readParams;  // those of them a replay's order views and matching read
};
OrderNodeSetup orderNodeSetup(const BlueprintNodeInstance& node, const BlueprintNodeSchema& schema);

// A strategy entry, close or close-all node made ready once: what its evaluation reads of the node.
struct StrategyOrderSetup
{
    bool entry = false;
    QString requestedSide;  // an entry's; empty for a close
    // The order node the function places; null when the catalog lacks its schema (the intent is then an empty map).
    std::optional<OrderNodeSetup> order;
    Json label;
    JsonObject add;                // the keys the function adds to the intent's extra map, in order
    JsonObject readAdd;            // those of them a replay's order views and matching read
    const char* generated = nullptr;  // the text key of its message when it gives an intent
};
StrategyOrderSetup strategyOrderSetup(const QString& id, const BlueprintNodeInstance& node, BlueprintNodeCatalog& catalog);
// The inputs a strategy entry or close reads.
struct StrategyOrderInputs
{
    const Json* symbol = nullptr;
    const Json* price = nullptr;
    const Json* plot = nullptr;
    const Json* riskInputs = nullptr;
};

// The outputs of a pass's nodes by node id, read as a QHash of them. Once told the places of a prepared context's
// nodes (placeBy), it holds theirs by place: a node's place finds its outputs with no look-up.
class NodeOutputs
{
public:
    class Iter
    {
    public:
        Iter() = default;
        Iter(JsonObject* value, const QString* key) : m_value(value), m_key(key) {}
        const QString& key() const { return *m_key; }
        JsonObject& value() const { return *m_value; }
        JsonObject& operator*() const { return *m_value; }
        JsonObject* operator->() const { return m_value; }
        bool operator==(const Iter& o) const { return m_value == o.m_value; }

    private:
        JsonObject* m_value = nullptr;
        const QString* m_key = nullptr;
    };
    using iterator = Iter;
    using const_iterator = Iter;

    // Places by node id (the prepared context's nodeIndex, which outlives the outputs); outputs held before move to
    // their places.
    void placeBy(const QHash<QString, int>* index)
    {
        if (m_index == index)
            return;
        QHash<QString, JsonObject> other = std::move(m_other);
        std::vector<Placed> placed = std::move(m_placed);
        m_other.clear();
        m_placed.clear();
        m_index = index;
        m_placed.resize(index ? std::size_t(index->size()) : 0);
        for (auto it = other.begin(); it != other.end(); ++it)
            (*this)[it.key()] = std::move(it.value());
        for (Placed& e : placed)
            if (e.held)
                (*this)[e.id] = std::move(e.value);
    }
    JsonObject& operator[](const QString& id) { return entry(placeOf(id), id); }
    iterator find(const QString& id) const
    {
        const int place = placeOf(id);
        if (place >= 0) {
            const Placed& e = m_placed[std::size_t(place)];
            return e.held ? Iter(const_cast<JsonObject*>(&e.value), &e.id) : Iter();
        }
        const auto it = m_other.constFind(id);
        return it == m_other.cend() ? Iter() : Iter(const_cast<JsonObject*>(&it.value()), &it.key());
    }
    iterator constFind(const QString& id) const { return find(id); }
    iterator end() const { return Iter(); }
    iterator cend() const { return Iter(); }
    bool contains(const QString& id) const { return at(placeOf(id), id) != nullptr; }
    void erase(iterator it)
    {
        if (it == end())
            return;
        if (const int place = placeOf(it.key()); place >= 0) {
            Placed& e = m_placed[std::size_t(place)];
            if (e.held) {
                e.held = false;
                e.value = JsonObject();
            }
            return;
        }
        m_other.remove(it.key());
    }
    // The outputs of the node at `place` (its place in placeBy's index, or -1: found by id) with this id, or null.
    JsonObject* at(int place, const QString& id) const
    {
        if (!m_index || place < 0 || std::size_t(place) >= m_placed.size())
            place = placeOf(id);
        if (place >= 0) {
            const Placed& e = m_placed[std::size_t(place)];
            return e.held ? const_cast<JsonObject*>(&e.value) : nullptr;
        }
        const auto it = m_other.constFind(id);
        return it == m_other.cend() ? nullptr : const_cast<JsonObject*>(&it.value());
    }
    // Moves out the outputs of the node at `place` (as `at` finds them) and erases its entry; false when none.
    bool take(int place, const QString& id, JsonObject& to)
    {
        if (!m_index || place < 0 || std::size_t(place) >= m_placed.size())
            place = placeOf(id);
        if (place < 0) {
            const auto it = find(id);
            if (it == end())
                return false;
            to = std::move(*it);
            erase(it);
            return true;
        }
        Placed& e = m_placed[std::size_t(place)];
        if (!e.held)
            return false;
        to = std::move(e.value);
        e.held = false;
        return true;
    }
    // The entry of the node at `place`, made when missing.
    JsonObject& entry(int place, const QString& id)
    {
        if (!m_index || place < 0 || std::size_t(place) >= m_placed.size())
            place = placeOf(id);
        if (place >= 0) {
            Placed& e = m_placed[std::size_t(place)];
            if (!e.held) {
                e.held = true;
                if (e.id.isNull())
                    e.id = id;
            }
            return e.value;
        }
        auto it = m_other.find(id);
        if (it == m_other.end())
            it = m_other.emplace(id);
        return it.value();
    }

private:
    struct Placed
    {
        QString id;
        JsonObject value;
        bool held = false;
    };
    int placeOf(const QString& id) const
    {
        const int place = m_index ? m_index->value(id, -1) : -1;
        return place >= 0 && std::size_t(place) < m_placed.size() ? place : -1;
    }
    const QHash<QString, int>* m_index = nullptr;
    std::vector<Placed> m_placed;
    QHash<QString, JsonObject> m_other;  // ids without a place
};

struct EngineDeps
{
    BlueprintNodeCatalog* catalog = nullptr;
    BlueprintRuntimeGateway* gateway = nullptr;
    BlueprintRuntimeIndicatorRegistry* indicators = nullptr;
    BlueprintRuntimeChartOutputs* chart = nullptr;
};

// The working data of one pass and every step that reads it.
class RuntimePass
{
public:
    RuntimePass(const EngineDeps& deps, BlueprintRuntimeState& state, qint64 nowMs, QString mode);
    // Its parts hold references to its data.
    RuntimePass(const RuntimePass&) = delete;
    RuntimePass& operator=(const RuntimePass&) = delete;

    const EngineDeps& deps;
    BlueprintRuntimeState& state;
    qint64 nowMs;
    QString mode;
    bool isBacktest;
    bool trace = false;
    const std::function<bool(const BlueprintNodeSchema&, const char*)>* keepTrace = nullptr;  // null: every trace
    bool traceTriggeredOnly = false;  // a pass no event source triggers keeps no traces
    BlueprintRuntimeGatewayContext context;
    BlueprintRuntimeMarketSnapshot snapshot;
    const PreparedContext* prepared = nullptr;
    KeptInputs* keptInputs = nullptr;  // the prepared context's, or null: inputs made afresh
    const BlueprintDocument* document = nullptr;
    NodeOutputs outputs;
    // The outputs of nodes that give the same ones on every bar, read before `outputs` by the steps after the event
    // flow (null: none).
    const QHash<QString, std::shared_ptr<const JsonObject>>* constOutputs = nullptr;
    const JsonObject* outputsOf(const QString& nodeId) const;
    std::vector<BlueprintRuntimeDiagnostic> diagnostics;
    std::vector<BlueprintRuntimeNodeTrace> traces;
    // While set, the traces are held unbuilt in `deferredTraces` until buildDeferredTraces() (or dropped).
    bool deferTraces = false;
    struct DeferredTrace
    {
        qint64 elapsedUs;
        bool eventIn;
        const char* phase;
        const BlueprintNodeInstance* node;
        const BlueprintNodeSchema* schema;
        KeptInputs::Slot* slot;  // holds the inputs; null: `made` does
        JsonObject made;
    };
    std::vector<DeferredTrace> deferredTraces;
    // Builds the held traces in their order and stops holding new ones.
    void buildDeferredTraces();
    QSet<QString> mockDataSymbols;  // symbols whose candles or price came from mock data in this pass
    // Each candle node's stored candles and timeframe its outputs were made of, with kept inputs only.
    QHash<QString, std::pair<std::shared_ptr<const Json>, QString>> ohlcvMadeOf;
    // Hands the outputs of the candle nodes to the kept inputs for the next pass (the pass reads them no more).
    void keepOhlcvOutputs();
    // A pass whose evaluations of nodes that read their inputs alone take the outputs the last pass kept for the
    // same inputs; each such node's slot of its last evaluation in this pass, by node id.
    bool reuseOutputs = false;
    // By the node's place in the prepared context (InputPlan::node); a node without one has neither.
    std::vector<KeptInputs::Slot*> outputSlots;
    // In such a pass, the version of each node's outputs that has one (0: none), and that of the outputs the candle
    // node evaluated last gave.
    std::vector<quint64> outputVersions;
    quint64 outputVersion(int node) const
    {
        return node >= 0 && std::size_t(node) < outputVersions.size() ? outputVersions[std::size_t(node)] : 0;
    }
    void setOutputVersion(int node, quint64 version)
    {
        if (node < 0)
            return;
        if (std::size_t(node) >= outputVersions.size())
            outputVersions.resize(std::size_t(node) + 1, 0);
        outputVersions[std::size_t(node)] = version;
    }
    void setOutputSlot(int node, KeptInputs::Slot* slot)
    {
        if (node < 0)
            return;
        if (std::size_t(node) >= outputSlots.size()) {
            if (!slot)
                return;
            outputSlots.resize(std::size_t(node) + 1, nullptr);
        }
        outputSlots[std::size_t(node)] = slot;
    }
    // Whether the node (at its place, see NodeOutputs::at) left outputs in this pass; stores them.
    bool storedOutputs(int node, const QString& id) const { return outputs.at(node, id) != nullptr; }
    void storeOutputs(int node, const QString& id, JsonObject&& out);
    quint64 ohlcvVersion = 0;
    // The count of evaluations (KeptInputs::evaluations) as of the last one in this pass without a slot.
    quint64 lastEvaluationWithoutSlot = 0;
    // Hands those outputs to their slots for the next pass (the pass reads them no more).
    void keepNodeOutputs();
    quint64 language = 0;  // the textLanguage of such a pass

    // Evaluation.
    JsonObject collectNodeInputs(const std::vector<BlueprintConnection>* incoming, const BlueprintNodeSchema& schema) const;
    JsonObject collectNodeInputs(const InputPlan& plan) const;
    // The output a plan's link reads, if its node gave it.
    const Json* linkValue(const InputPlan::Link& link) const;
    // Makes `inputs` what collectNodeInputs(plan) gives, with eventIn written when given, keeping the values it
    // holds that are written alike.
    // True when `inputs` held those values already. With `versions` (those of the values `inputs` holds), a list or
    // map taken from outputs of the version it was taken from before is known to be the same.
    bool collectNodeInputsInto(const InputPlan& plan, const Json* eventIn, JsonObject& inputs,
                               std::vector<quint64>* versions = nullptr) const;
    JsonObject evaluateNode(bool eventIn, const JsonObject& inputs, const BlueprintNodeInstance& node,
                            const BlueprintNodeSchema& schema);
    void evaluateAndStore(const GraphContext& graph, const QString& id, bool eventIn, const char* phase,
                          bool setEventIn);
    // The same for a node the graph resolved before.
    void evaluateAndStore(const GraphContext& graph, const GraphContext::Step& step, bool eventIn, const char* phase,
                          bool setEventIn);
    bool resolveEventSourceActive(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                  const BlueprintNodeSchema& schema);
    void runEventSource(const GraphContext& graph, const QString& sourceId);
    void refreshRiskNodeOutputs();
    void refreshEventDrivenChartNodeOutputs();
    void refreshForcedChartVisualNodeOutputs();
    static bool shouldRefreshChartNodeAfterEventFlow(const GraphContext& graph,
                                                     const std::vector<BlueprintConnection>* incoming);

    // Intents and risk (the pass's orders part).
    JsonObject buildOrderIntent(const JsonObject& inputs, const BlueprintNodeInstance& node,
                                const BlueprintNodeSchema& schema)
    {
        return orders.buildOrderIntent(inputs, node, schema);
    }
    JsonObject evaluateStrategyOrder(const StrategyOrderSetup& setup, const JsonObject& inputs)
    {
        return orders.evaluateStrategyOrder(setup, inputs);
    }
    JsonObject evaluateStrategyOrder(const StrategyOrderSetup& setup, const StrategyOrderInputs& inputs)
    {
        return orders.evaluateStrategyOrder(setup, inputs);
    }
    JsonObject applyRiskRuleWithConfig(const JsonObject& riskInputs, const JsonObject& intent, const JsonObject& params,
                                       const QString& riskNodeId, const QString& schemaId)
    {
        return orders.applyRiskRuleWithConfig(riskInputs, intent, params, riskNodeId, schemaId);
    }
    std::vector<BlueprintRuntimeOrderIntent> collectOrderIntents(bool takeExtras = false)
    {
        return orders.collectOrderIntents(takeExtras);
    }
    std::vector<JsonObject> collectConnectedExitPlotTemplates() const { return orders.collectConnectedExitPlotTemplates(); }

    // Matching (the pass's matching part).
    MatchResult matchOrderIntents(const ExecutionConfig& config, std::vector<BlueprintRuntimeOrderIntent> intents,
                                  const std::vector<JsonObject>& exitPlotTemplates, bool exitsPossible = true)
    {
        return matching.matchOrderIntents(config, std::move(intents), exitPlotTemplates, exitsPossible);
    }
    QCoro::Task<MatchResult> matchOrderIntentsLive(std::vector<BlueprintRuntimeOrderIntent> intents)
    {
        return matching.matchOrderIntentsLive(std::move(intents));
    }

    // Made after the pass's data they read and write.
    PassOrders orders;
    PassMatching matching;

private:
    std::optional<JsonObject> evaluateEventNode(const QString& id, bool eventIn, const JsonObject& inputs,
                                                const BlueprintNodeInstance& node);
    std::optional<JsonObject> evaluateMarketNode(const QString& id, bool eventIn, const JsonObject& inputs,
                                                 const BlueprintNodeInstance& node);
    std::optional<JsonObject> evaluateLogicNode(const QString& id, bool eventIn, const JsonObject& inputs,
                                                const BlueprintNodeInstance& node);
    std::optional<JsonObject> evaluateStateNode(const QString& id, bool eventIn, const JsonObject& inputs,
                                                const BlueprintNodeInstance& node);
    JsonObject evaluateGetOhlcv(const JsonObject& inputs, const BlueprintNodeInstance& node);
    JsonObject evaluateOpenInterest(const JsonObject& inputs, const BlueprintNodeInstance& node);
    QString marketNodeSymbol(const JsonObject& inputs) const;
    QString marketNodeTimeframe(const JsonObject& inputs, const BlueprintNodeInstance& node) const;
};

bool isMarketDataReal(const RuntimePass& pass, const QString& symbol);

// Whether a node of the schema gives outputs that follow from its inputs, its params and the event flag alone
// (it reads nothing else and writes nothing), evaluated with these indicators and chart outputs.
bool givesOutputsOfInputsAlone(const BlueprintNodeSchema& schema, const BlueprintRuntimeIndicatorRegistry* indicators,
                               const BlueprintRuntimeChartOutputs* chart);
// The risk rules: they describe themselves by their inputs, params and the language of the pass alone.
bool isRiskRuleId(const QString& id);
// When a node of the schema gives such outputs, their messages in the language of the pass: bit 0 with its event
// off, bit 1 with it on.
int outputsOfInputsAlone(const BlueprintNodeSchema& schema, const BlueprintRuntimeIndicatorRegistry* indicators,
                         const BlueprintRuntimeChartOutputs* chart);

} // namespace morvi::blueprint_runtime
