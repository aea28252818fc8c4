#pragma once

#include <memory>

#include <QHash>
#include <QString>
#include <QStringList>

#include "blueprint_app/editor/blueprint_run_session.h"
#include "blueprint_app/execution/backtest_kline_cache.h"
#include "blueprint_app/execution/backtest_kline_loader.h"
#include "blueprint_app/execution/backtest_open_interest.h"
#include "blueprint_app/services/backtest_isolate/blueprint_backtest_isolate_service.h"
#include "blueprint_app/services/backtest_isolate/blueprint_replay_progress.h"
#include "global/clock.h"

namespace morvi {

// What the execution half of the editor keeps for the whole process: the candle cache and loaders, the replay
// worker service, the run's stop and pause marks and the compile-error pulse.
struct BlueprintRunSession::ExecutionRuntime
{
    explicit ExecutionRuntime(BlueprintRunSession& owner);

    BacktestKlineCache klineCache;
    std::unique_ptr<BacktestKlineLoader> klines;
    std::unique_ptr<BacktestOpenInterestLoader> openInterest;
    BlueprintBacktestIsolateService isolate;
    QString pausedStatusText;
    bool replayStopRequested = false;
    ScopedTimer pulseTimer;
};

// One run's information-line counter: text -> count, in order of first arrival.
struct BlueprintRunSession::ReplayRun
{
    bool debugReplay = false;
    bool debugTrace = false;
    QHash<QString, int> infoCounts;
    QStringList infoOrder;
    // One diagnostic line per filled order intent, written when the run ends.
    QStringList fills;
};

} // namespace morvi
