#pragma once

#include <functional>
#include <optional>
#include <stdexcept>

#include <QString>

#include <QCoro/QCoroTask>

#include "core/kline_entity.h"

namespace morvi {

// A candle request that failed on every attempt; what() is the last error.
class KlineHistoryError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What the home charts ask of the strategy runtime. Until a runtime installs them, no trade mount is
// running: no chart subscription is kept and no mounted chart output is refreshed.
struct HomeChartRuntimeHooks
{
    // True when a running trade mount uses the symbol, market type and interval; the runtime then keeps
    // the chart's kline reference under its own count.
    std::function<bool(const QString& interval, const QString& type, const QString& symbol)>
        retainChartKlineSubscriptionIfRunning;
    // Re-runs the chart output of the running mounts over the candles; answers how many did.
    std::function<QCoro::Task<int>(const QString& accountKey, const QString& platform, const qix::KLineList& candles,
                                   const QString& interval, const QString& type, const QString& symbol)>
        refreshMountedChartVisualSceneForHistory;
};

namespace HomeChartData {

inline constexpr int kPageSize = 500;
inline constexpr int kAttempts = 3;
inline constexpr qint64 kRetryStepMs = 350;

void setRuntimeHooks(HomeChartRuntimeHooks hooks);
const HomeChartRuntimeHooks& runtimeHooks();

// Re-runs the chart output of the logged-in account's running mounts over the candles (no account: an empty key
// and platform); how many did, 0 while no runtime is installed. What the runtime throws passes on.
QCoro::Task<int> rerunMountedChartOutputForHistory(qix::KLineList candles, QString interval, QString type,
                                                   QString symbol);

// At most 500 candles of the active market-data exchange, oldest first, ending at endTime when given.
// Up to three attempts, 350 ms times the attempt apart, while the answer is empty or fails. An empty
// list when the exchange has none; KlineHistoryError when the last attempt failed.
QCoro::Task<qix::KLineList> fetchKline(QString symbol, QString interval, std::optional<QString> mode, QString type,
                                       std::optional<qint64> endTime = std::nullopt);

} // namespace HomeChartData

} // namespace morvi
