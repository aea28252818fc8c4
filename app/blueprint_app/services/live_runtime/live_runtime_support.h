#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

#include "blueprint_app/models/blueprint_trade_mount.h"
#include "blueprint_app/services/blueprint_mount_compilation.h"
#include "blueprint_core/models/graph.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"
#include "common/services/order/order_types.h"
#include "core/kline_entity.h"
#include "global/json.h"
#include "global/json_identity.h"

namespace morvi::blueprint_live {

// --- time and cadence ---

// "^(\d+)\s*([smhdwM])$" (case-sensitive) in milliseconds; anything else one minute.
qint64 intervalToMilliseconds(const QString& interval);
// The interval length clamped to 1..15 s live and 5..60 s paper.
qint64 executionCadenceMs(BlueprintTradeMountRuntimeMode mode, const QString& interval);
// Trimmed; empty "1m"; "<n> <unit>" without blanks, "M" kept, other units lower case; else lower case.
QString normalizeEventTimeframeForRestore(const QString& timeframe);
// The symbol pair normalised, without a trailing "SWAP".
QString normalizeRuntimeSymbol(const QString& symbol);

// --- kline targets ---

struct KlineBinding
{
    QString interval;
    BlueprintTradeMountMarketType marketType = BlueprintTradeMountMarketType::futures;
    QString symbol;
    bool operator==(const KlineBinding&) const = default;
};

QString normalizeKlineInterval(const QString& interval);
BlueprintTradeMountMarketType normalizeKlineMarketType(const QString& type);
std::optional<KlineBinding> klineBinding(const QString& interval, const QString& marketType, const QString& symbol);
std::optional<KlineBinding> klineBindingForMount(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding);
QString klineSubscriptionKey(const KlineBinding& binding);
// The candles as {"open","high","low","close","volume","time"}: finite values and times from 0 only, closed bars
// only when asked (open time plus the bar length at most now), ascending; none when nothing is left.
std::optional<JsonObject> ohlcvPayloadFromCandles(const QList<qix::KLineEntity>& candles, bool closedOnly,
                                                  const QString& interval, qint64 nowMs);
void attachOhlcvPayload(const KlineBinding& binding, const JsonObject& payload, BlueprintRuntimeState& state,
                        const QString& source);

// --- runtime state of a mount ---

JsonObject runtimeBindingState(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding);
void mergeInto(BlueprintRuntimeState& state, const JsonObject& values);
// mergeInto(state, runtimeBindingState(mount, binding)), leaving the values the state holds alike as they are.
void applyRuntimeBinding(BlueprintRuntimeState& state, const BlueprintTradeMount& mount,
                         const BlueprintMountRuntimeBinding& binding);
// The values runtimeBindingState gives, by key, made once for a run.
using RuntimeBindingValues = std::vector<std::pair<QString, std::shared_ptr<const Json>>>;
RuntimeBindingValues runtimeBindingValues(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding);
// applyRuntimeBinding with the values made ahead: a value it writes is shared with them.
void applyRuntimeBinding(BlueprintRuntimeState& state, const RuntimeBindingValues& values);
// A paper spot mount starts with the cash the sizing assumes.
inline constexpr double kPaperSpotStartingCash = 10000.0;
BlueprintRuntimeState initialRuntimeState(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding);
void applyRuntimeConfigState(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding,
                             BlueprintRuntimeState& state);
// The restore keys of a mount started at application start.
void primeRuntimeStateForStartupRestore(bool pendingOnStartDecision, const BlueprintDocument& document,
                                        const BlueprintMountRuntimeBinding& binding, BlueprintRuntimeState& state,
                                        qint64 nowMs);
// Moves every stored bar bucket to the current one; the number of keys set.
int suppressRestoreBarEventsForCurrentBucket(BlueprintRuntimeState& state, qint64 nowMs);
// Applies a resolved on-start decision to the state (the pending flag must be true; it is cleared).
void applyRestoreOnStartDecision(const QString& decision, BlueprintRuntimeState& state, qint64 nowMs);
// "skip_has_position" when one of the rows is an open position of the account and symbol.
bool hasOpenPositionFor(const std::vector<Json>& positions, const BlueprintMountRuntimeBinding& binding,
                        const QString& mountSymbol);

// --- lenient readers of exchange payloads ---

QString valueText(const Json& v);
QString findFirstText(const Json& value, const QStringList& keys, int depth = 0);
double findFirstDouble(const Json& value, const QStringList& keys, int depth = 0);
qint64 toInt(const Json& v);
// Trimmed, upper case, A-Z and 0-9 only.
QString symbolKey(const QString& symbol);
const QStringList& mountIdKeys();
const QStringList& clientOrderIdKeys();
const QStringList& exchangeOrderIdKeys();
const QStringList& requestIdKeys();
const QStringList& symbolKeys();
const QStringList& sideKeys();
const QStringList& orderTypeKeys();
const QStringList& quantityKeys();
const QStringList& priceKeys();
const QStringList& statusKeys();

JsonObject runtimeEventMap(const OrderServiceRuntimeEvent& event);
QString runtimeOrderStatus(const OrderServiceRuntimeEvent& event, const JsonObject& eventMap);
// The mount key of a blueprint client order id ("mrb_<key>_..." or "qv_<key>_..."), or empty.
QString clientOrderIdMountTag(const QString& clientOrderId);
// Whether the mount id's letters and digits, lower-cased, end with the tag.
bool mountIdMatchesTag(const QString& mountId, const QString& tag);

inline const QString kOrderQueue = QStringLiteral("event.queue.order_update");
inline const QString kPositionQueue = QStringLiteral("event.queue.position_update");
inline constexpr int kMaxQueuedEvents = 500;
// Appends the event with the next "_seq" to the queue, keeping the newest 500.
void pushRuntimeEvent(BlueprintRuntimeState& state, const JsonObject& eventMap, const QString& queue);

// --- chart scenes ---

// A scene shared read-only between a mount's runtime state, its snapshot and the charts: never changed once made
// (a change makes a new one), so handing it on costs no copy.
using SharedScene = std::shared_ptr<const Json>;
// The map of the scene; an empty map when there is none or it is no map.
const JsonObject& sceneObject(const SharedScene& scene);
SharedScene shareScene(JsonObject scene);
// The state's "chart.visual.scene" as it is held (an empty map when it is no map).
SharedScene sharedChartVisualScene(const BlueprintRuntimeState& state);
// Equal JSON, walking two maps of the same key order side by side (the scenes of two passes); other maps are
// compared by key.
bool sameJson(const Json& a, const Json& b);
bool sameJson(const JsonObject& a, const JsonObject& b);
// identicalJson of two scenes whose nodes are known to be identical except at the (layer, node) places listed:
// the other nodes are only counted.
bool identicalSceneWithWrittenNodes(const Json& a, const Json& b, std::vector<std::pair<int, int>> written);

bool hasChartVisualContent(const JsonObject& scene);
JsonObject extractChartVisualScene(const BlueprintRuntimeState& state);
QString chartVisualNodeKey(const JsonObject& layer, const JsonObject& node);
QString chartVisualListItemKey(const Json& item, const QString& listName);
std::optional<JsonArray> mergeWiderChartVisualList(const Json& previous, const Json& next, const QString& listName);
JsonObject mergeChartVisualScenesPreservingWiderHistory(const JsonObject& previous, const JsonObject& next);
JsonObject mergeChartVisualScenes(const JsonObject& base, const JsonObject& addition);
// The scene to keep after a pass, given the mount's current snapshot (running, with that scene) if any.
JsonObject effectiveChartVisualSceneAfterExecution(bool stateHasSceneKey, const JsonObject& newScene,
                                                   bool snapshotRunning, const JsonObject* snapshotScene);
// The same over shared scenes: a scene that needs no merge is handed on as it is.
SharedScene mergeChartVisualScenesPreservingWiderHistory(const SharedScene& previous, const SharedScene& next);
SharedScene effectiveChartVisualSceneAfterExecution(bool stateHasSceneKey, const SharedScene& newScene,
                                                    bool snapshotRunning, const SharedScene* snapshotScene);
// Order markers rebuilt from live-order records (the table's rows).
JsonObject restoredOrderPlotScene(const QString& mountId, std::vector<Json> records);

// --- execution summaries ---

JsonObject executionMarketSummary(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding,
                                  const BlueprintRuntimeState& state);
JsonObject executionEventStateSummary(qint64 nowMs, const BlueprintRuntimeState& state);
// Whether the execution log shows a node trace of this schema, evaluated in an event flow or not.
bool executionLogKeepsTrace(const QString& schemaId, bool eventFlow);
JsonArray executionDebugNodeTraces(const BlueprintRuntimeExecuteResult& result);
JsonObject executionLogPayload(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding,
                               const BlueprintRuntimeExecuteResult& result);
// The same with the pass's next state given apart from its result.
JsonObject executionLogPayload(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding,
                               const BlueprintRuntimeExecuteResult& result, const BlueprintRuntimeState& nextState);
// The same payload written as its JSON text onto `out`, byte for byte as the JSON writer writes the map above.
void appendExecutionLogPayload(std::string& out, const BlueprintTradeMount& mount,
                               const BlueprintMountRuntimeBinding& binding, const BlueprintRuntimeExecuteResult& result,
                               const BlueprintRuntimeState& nextState);
// The payload's members that stay the same for a run, "runtimeMode" to "marketType", as their JSON text.
std::string executionLogRunMembers(const BlueprintTradeMount& mount, const BlueprintMountRuntimeBinding& binding);
// The payload with those members written ahead for the run.
void appendExecutionLogPayload(std::string& out, std::string_view runMembers, const BlueprintTradeMount& mount,
                               const BlueprintMountRuntimeBinding& binding, const BlueprintRuntimeExecuteResult& result,
                               const BlueprintRuntimeState& nextState);

} // namespace morvi::blueprint_live
