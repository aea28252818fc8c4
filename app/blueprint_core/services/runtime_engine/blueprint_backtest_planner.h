#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QHash>
#include <QString>

#include "blueprint_core/services/runtime_engine/blueprint_backtest_cells.h"
#include "blueprint_core/services/runtime_engine/blueprint_backtest_plan.h"
#include "blueprint_core/services/runtime_engine/runtime_engine.h"

namespace morvi::backtest_runner {

// A strategy entry or close evaluated on inputs the typed pass gives (by node index).
struct StrategyOrder
{
    StrategyOrderSetup setup;
    struct Link
    {
        std::string port;
        int node;
        int out;  // the typed source's output port; -1: a risk node's descriptor
        bool multi;
    };
    std::vector<Link> links;  // into the ports it reads, in the order the engine gathers them
    bool riskOnPlot = false;  // a risk node's descriptor links into the plot port
    std::vector<std::pair<std::string, Json>> defaults;
    static constexpr const char* kPorts[4] = {"symbol", "price", "plot", "riskInputs"};
    std::optional<Json> kept[4];  // a port's list of constant risk descriptors, once made
};

// Builds the runner's prepared plan once the engine ran the first bar, or finds why the graph leaves the typed pass,
// and owns what the plan is made of and points into (the defaults of the prepared graph, the registry indicators'
// ports, the strategy orders, the nodes of constant outputs, the engine's services for the trading bars).
class BacktestPlanner
{
public:
    // walkEvents: the typed pass's flags of the walk under way, sized here for the plan's walks.
    BacktestPlanner(BlueprintRuntimeService& service, const std::shared_ptr<const CompiledBlueprint>& compiled,
                    BacktestCells& store, std::vector<int>& walkEvents)
        : service(service), compiled(compiled), store(store), walkEvents(walkEvents)
    {
    }
    BacktestPlanner(const BacktestPlanner&) = delete;
    BacktestPlanner& operator=(const BacktestPlanner&) = delete;

    // The plan of the graph as the state stands after the first bar; false, with the refusal, when it does not fit.
    bool buildPlan(qint64 nowMs);
    // An entry or exit plot's typed outputs, from the outputs it gives on every bar.
    static void plotOutputs(FNode& n);

    std::optional<Plan> plan;
    QString refusal;
    ValuePool planPool;  // defaults of the prepared graph
    std::unordered_map<int, StrategyOrder> strategyOrders;
    QHash<QString, std::shared_ptr<const JsonObject>> constOutputs;  // the plan's nodes of constant outputs
    // The engine's services for a bar that trades (its pass over the state map).
    EngineDeps deps;
    bool appChart = false;  // the chart is the app's own
    // The output ports of the registry's indicators that run on typed values (the plan points into them).
    std::deque<std::vector<std::string>> indicatorPorts;
    std::deque<KindInfo> indicatorInfos;

private:
    bool refuse(const QString& why);
    // Nodes whose evaluation in the data pass changes nothing leave it: chart nodes without a chart and indicators
    // without a registry (no outputs), entry and exit plots and risk nodes with no typed input when outputs live
    // across bars (theirs are the same on every bar: set here once), and the registry's indicators keeping nothing in the state map whose outputs no
    // typed reader, chart node or engine step of the pass takes (a table's value without a chart), and so do bar
    // events, edge triggers, order and strategy nodes whose outputs none of them takes. The event flow still
    // evaluates any of them it reaches.
    void pruneDataPass(Plan& p);
    void planFlatClose(const GraphContext& g, FNode& n, const BlueprintNodeInstance& node, const JsonObject& defaults,
                       bool all);
    // Whether trading bars can stay typed: every value an order, strategy or risk node reads comes
    // from a typed node (risk nodes feeding order nodes aside).
    bool planTrading(Plan& p, const GraphContext& g, const QHash<QString, int>& index);
    // The strategy entries and closes whose inputs the typed pass gives their evaluation itself: the ports it reads
    // come from typed nodes or from risk nodes of a constant descriptor.
    void planStrategyOrders(Plan& p, const GraphContext& g, const QHash<QString, int>& index);

    BlueprintRuntimeService& service;
    const std::shared_ptr<const CompiledBlueprint>& compiled;
    BacktestCells& store;
    std::vector<int>& walkEvents;
};

} // namespace morvi::backtest_runner
