#pragma once

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

#include "blueprint_app/execution/backtest_open_interest.h"
#include "blueprint_app/execution/backtest_series.h"
#include "blueprint_core/models/graph.h"
#include "global/json.h"

namespace morvi {

// What a replay starts from: the runtime seed with every symbol's series cut to one window, and its bar times.
struct PreparedBacktestData
{
    JsonObject runtimeSeed;
    qint64 replayBars = 0;
    qint64 startIndex = 0;
    std::vector<qint64> timeline;
    int symbolCount = 0;
    int cacheHitCount = 0;
    int networkFetchCount = 0;
    qint64 requestedStart = 0;
    qint64 requestedEnd = 0;
};

// The account and risk settings a replay is seeded with.
struct BacktestSeedSettings
{
    QString interval;
    bool futures = false;
    QString contractMode;
    double initialCapital = 10000;
    double leverage = 1;
    bool reverseDirection = false;
};

namespace backtest_preparation {

inline constexpr qint64 kYearMs = 31'536'000'000;
inline constexpr int kMinCommonBars = 30;
inline constexpr int kMinReplayBars = 10;

// Metadata "symbol", the execution block's "symbol", then "defaultSymbols"; BTCUSDT when none. Throws for an
// "execution" that is no map or "defaultSymbols" that is no list.
QStringList collectSymbols(const BlueprintDocument& document);
int resolveDefaultBars(const QString& interval);
int resolveBarsByRange(qint64 endTime, qint64 startTime, const QString& interval);

struct LoadedSymbol
{
    QString symbol;
    BacktestSeriesBuffers series;
    bool fromCache = false;
    // Open-interest timeframe -> history.
    std::vector<std::pair<QString, BacktestOpenInterestSeriesData>> openInterest;
};

// Cuts the symbols to one window ending at their newest common bar, matched by time: a bar of another symbol
// at a time the primary symbol lacks is dropped, and a primary bar that another symbol lacks ends the window
// there only when it leaves too few bars. In range mode the window holds only bars opening from the requested
// start up to the requested end (0: no end). None when fewer than 30 common bars or 10 replay bars remain.
std::optional<PreparedBacktestData> buildPreparedData(std::vector<LoadedSymbol> symbols, const BacktestSeedSettings& settings,
                                                      bool rangeMode, qint64 requestedStart, int targetBars,
                                                      qint64 requestedEnd = 0);

} // namespace backtest_preparation

} // namespace morvi
