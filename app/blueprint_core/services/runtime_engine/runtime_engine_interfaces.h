#pragma once

#include <map>
#include <optional>
#include <set>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "blueprint_core/models/graph.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"

namespace morvi {

// Timeframe -> bar counts (or limits) asked for by the market nodes of a document.
using BlueprintRuntimeDataRequests = std::map<QString, std::set<qint64>>;

// What the engine asks of the rest of the program: context, market data, live orders.
// Live operations never throw: every failure comes back as a result that is not accepted.
class BlueprintRuntimeGateway
{
public:
    virtual ~BlueprintRuntimeGateway() = default;

    // Resolves the context of a pass and writes the context keys into state.
    virtual BlueprintRuntimeGatewayContext resolveContext(const JsonObject& metadata, const QString& runtimeMode,
                                                          BlueprintRuntimeState& state) const;
    virtual QCoro::Task<BlueprintRuntimeMarketSnapshot> buildMarketSnapshot(BlueprintRuntimeGatewayContext context,
                                                                            BlueprintRuntimeDataRequests ohlcvRequests,
                                                                            QStringList symbols);
    virtual QCoro::Task<JsonObject> buildOpenInterestSnapshot(BlueprintRuntimeGatewayContext context,
                                                              BlueprintRuntimeDataRequests requests, QStringList symbols);

    virtual QCoro::Task<BlueprintRuntimeLiveOrderResult>
    submitLiveOrder(BlueprintRuntimeGatewayContext context, JsonObject extra, QString intentId, QString orderType,
                    QString quantityUnit, double referencePrice, double quantity, bool close, QString side,
                    QString symbol);
    virtual QCoro::Task<BlueprintRuntimeLiveOrderResult> closeLivePosition(QString closeSide,
                                                                           BlueprintRuntimeGatewayContext context,
                                                                           QString intentId, QString symbol,
                                                                           double referencePrice);
    virtual QCoro::Task<BlueprintRuntimeLiveOrderResult>
    cancelLiveOrder(QString algoId, QString clientAlgoId, QString clientOrderId, BlueprintRuntimeGatewayContext context,
                    QString intentId, QString orderId, QString symbol);
    virtual QCoro::Task<BlueprintRuntimeLiveOrderResult> cancelAllLiveOrders(BlueprintRuntimeGatewayContext context,
                                                                             QString intentId, QString symbol);
    virtual QCoro::Task<BlueprintRuntimeLiveOrderResult>
    updateLivePositionTpSl(BlueprintRuntimeGatewayContext context, QString positionSide,
                           std::optional<double> stopLossPrice, QString symbol, std::optional<double> takeProfitPrice);

    // The open-interest analysis; this base gives the empty result for every input.
    virtual JsonObject analyzeOpenInterest(const std::vector<double>& values, const std::vector<qint64>& times,
                                           const std::vector<double>& closes, const std::vector<qint64>& closeTimes,
                                           int comparisonPoints, double minimumOiChangePercent,
                                           double minimumPriceChangePercent) const;
};

// Indicator evaluators: an output map for the ids they hold, nullopt for every other id.
class BlueprintRuntimeIndicatorRegistry
{
public:
    virtual ~BlueprintRuntimeIndicatorRegistry() = default;
    virtual std::optional<JsonObject> evaluateNode(const JsonObject& inputs, const QString& nodeId,
                                                   const JsonObject& params, BlueprintRuntimeState& state,
                                                   const QString& schemaId) = 0;
    // Whether evaluateNode gives a map for this id; a registry that cannot tell says true.
    virtual bool handles(const QString& schemaId) const
    {
        (void)schemaId;
        return true;
    }
};

// The chart node evaluators and the order-plot drawing. This base draws nothing: chart nodes
// give an empty output map, and the order-plot nodes give their reference and template.
class BlueprintRuntimeChartOutputs
{
public:
    virtual ~BlueprintRuntimeChartOutputs() = default;
    virtual JsonObject evaluateChartNode(const QString& schemaId, bool eventIn, const JsonObject& inputs,
                                         const BlueprintNodeInstance& node, qint64 nowMs, BlueprintRuntimeState& state);
    virtual void renderOrderPlotTemplate(qint64 timeMs, const JsonObject& intent, BlueprintRuntimeState& state,
                                         const JsonObject& plotTemplate, double prevQty, double fillPrice);
};

} // namespace morvi
