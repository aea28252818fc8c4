#pragma once

#include <memory>

#include <QString>
#include <QStringList>

#include "blueprint_core/models/compiled.h"
#include "blueprint_core/services/runtime_engine/runtime_engine.h"
#include "blueprint_core/services/runtime_engine/runtime_engine_models.h"

namespace morvi {

// Runs a backtest bar by bar with the results of BlueprintRuntimeService::executeBacktestPass
// (with "backtest.index" set to the bar). Bars run through a prepared form of the graph: node
// order resolved once, typed value slots instead of JSON maps, series read in place from the
// parsed candles, event queues held outside the state map until it is read. On a bar that trades,
// the order and strategy nodes, their risk rules, matching and accounting are the engine's own
// steps on the state map, fed with the typed values. Chart nodes are drawn by the chart once a bar
// can no longer go back to the engine, in the engine's order and with the inputs it would give them;
// the registry's indicators without state of their own run on the typed values. The first bar, and
// every graph holding a node or an input the prepared form does not cover, runs through the engine
// itself, so results never depend on which way a bar took.
class BlueprintBacktestRunner
{
public:
    // state: the backtest state as executeBacktestPass takes it (candles, capital, interval).
    BlueprintBacktestRunner(BlueprintRuntimeService& service, std::shared_ptr<const CompiledBlueprint> compiled,
                            BlueprintRuntimeState state, bool trace = false, bool allowFastPath = true);
    ~BlueprintBacktestRunner();
    BlueprintBacktestRunner(const BlueprintBacktestRunner&) = delete;
    BlueprintBacktestRunner& operator=(const BlueprintBacktestRunner&) = delete;

    // The pass of bar index at nowMs. The result carries no state (see state()). Throws as
    // executeBacktestPass does; the run cannot go on after that (the state went to the failed pass).
    BlueprintRuntimeExecuteResult step(qint64 index, qint64 nowMs);

    // The state after the last bar, as the engine alone would have left it.
    const BlueprintRuntimeState& state();
    // The same for the caller to read and change before the next bar, with the candle maps of the Get OHLCV
    // nodes and the order and position event queues left unwritten (state() writes them; the caller changes
    // neither): the runner reads its other values back from it at the next step.
    BlueprintRuntimeState& stateBetweenBars();
    // The same with only the keys beginning with one of `prefixes` brought up to date: the caller reads and
    // writes no other key before the next bar.
    BlueprintRuntimeState& stateBetweenBars(const QStringList& prefixes);
    // The keys the runner wrote into the state since the last step began (the bar's and stateBetweenBars'
    // writes), or null when it cannot name them all (a bar the engine ran, one that traded or drew on the chart).
    const QStringList* keysWrittenThisBar() const;
    // stateBetweenBars(prefixes) would bring only the bar's index up to date (the keys the bar wrote into the state
    // itself are named by keysWrittenThisBar).
    bool quietBetweenBars(const QStringList& prefixes) const;

    // The intents of the typed bars carry in their extra maps only the keys a replay's order views keep (and
    // what matching reads): for a caller that reads no other.
    void keepOrderViewKeysOnly();

    bool fastPathActive() const;
    // Why the prepared form does not apply (empty while it does or before the first bar).
    QString fastPathRefusal() const;
    qint64 fastBars() const;
    qint64 engineBars() const;
    qint64 typedTradingBars() const;  // typed bars whose intents and fills went through the engine's steps

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace morvi
